// Images and blits: the bitmap entries sorted by raster operation into what
// PostScript can paint (a fill, an image, an image mask, a masked pair), the image
// operators with their colour spaces and encoded rows, and the engine fall-backs for
// the rest.
#pragma once

#include <windows.h>
#include <winddi.h>

struct PsPdev;

// A rectangle with its edges in order (left <= right, top <= bottom).
inline RECTL OrderedRect(const RECTL& r) {
  return RECTL{r.left < r.right ? r.left : r.right, r.top < r.bottom ? r.top : r.bottom,
               r.left < r.right ? r.right : r.left, r.top < r.bottom ? r.bottom : r.top};
}

inline constexpr DWORD kPsResourceImages = 5;

// The rop4 of a masked pair (a held one-bit mask completed by its image).
inline constexpr ROP4 kRopMaskedPair = 0x10000000;

// What WriteImage writes.
enum ImageMode : int {
  kImagePlain = 0,
  kImageSubFile = 1,     // kept by the printer as the stored pattern's procedure
  kImageAfterAnd = 2,    // the mask of a pair whose mask came first (SRCAND, then SRCPAINT)
  kImageAfterPaint = 3,  // the mask of a pair whose image came first
  kImageAddToPath = 4,   // the target rectangle joins the open path; nothing is painted
};

// The encoding codes the model's image-encoding choice answers: the compression of
// the rows. DCT takes the place of RunLength for 8-bit grey and 24-bit colour rows.
inline constexpr INT32 kImageEncodingRunLength = 0;
inline constexpr INT32 kImageEncodingLzw = 1;
inline constexpr INT32 kImageEncodingFlate = 2;
// Any other code: no compression.

// ---------------------------------------------------------------- argument records
// A BitBlt call's arguments after its target surface, in their DDI order, and one
// extra word (1: add the target to the open path instead of painting).
struct BitBltArgs {
  SURFOBJ* psoSrc;
  SURFOBJ* psoMask;
  CLIPOBJ* pco;
  XLATEOBJ* pxlo;
  RECTL* prclTrg;
  POINTL* pptlSrc;
  POINTL* pptlMask;
  BRUSHOBJ* pbo;
  POINTL* pptlBrush;
  ROP4 rop4;
  ULONG_PTR extra;
};

// A StretchBltROP call's twelve arguments after its target surface.
struct StretchBltROPArgs {
  SURFOBJ* psoSrc;
  SURFOBJ* psoMask;
  CLIPOBJ* pco;
  XLATEOBJ* pxlo;
  COLORADJUSTMENT* pca;
  POINTL* pptlHTOrg;
  RECTL* prclDest;
  RECTL* prclSrc;
  POINTL* pptlMask;
  ULONG iMode;
  BRUSHOBJ* pbo;
  DWORD rop4;
};

// ---------------------------------------------------------------- handlers
// The core's own BitBlt and StretchBltROP, behind the raster-op filter.
BOOL PsDoBitBlt(SURFOBJ* psoTrg, BitBltArgs* args);
BOOL PsDoStretchBltROP(SURFOBJ* psoDst, StretchBltROPArgs* args);

BOOL BlitCore(SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclTrg,
              POINTL* pptlSrc, POINTL* pptlMask, BRUSHOBJ* pbo, POINTL* pptlBrush, ROP4 rop4, int mode);
BOOL CopyBitsCore(SURFOBJ* psoDst, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclDst, POINTL* pptlSrc,
                  ROP4 rop4, int mode);
BOOL StretchBltCore(SURFOBJ* psoDst, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo,
                    COLORADJUSTMENT* pca, POINTL* pptlHTOrg, RECTL* prclDst, RECTL* prclSrc, POINTL* pptlMask,
                    ULONG iMode, int mode);

// One image operator with its data: `width` x `height` source pixels from `src`,
// painted onto *prclDst. The source must be a plain bitmap whose rows hold the area.
BOOL WriteImage(PsPdev* pdev, SURFOBJ* psoSrc, LONG width, LONG height, POINTL src, const RECTL* prclDst,
                XLATEOBJ* pxlo, ROP4 rop4, int mode);

// How a source is painted: operator, colour space and decode array.
struct ImageLook {
  BOOL fMask;              // image mask (" %d imsk\n"), else image ("di\n")
  BOOL fIndexed;           // an Indexed colour space with the table below
  BOOL fSetColour;         // the mask is painted in crColour (EmitSolidColor)
  BOOL fGreyText;          // "%f sg\n" of iGrey (24.8 fixed) as the colour space text
  INT32 iGrey;
  COLORREF crColour;
  const char* pszSpace;    // "cGrey\n", "cCol\n" or NULL
  const char* pszDecode;   // "[1 0] ", "[0 1] ", "[0 1 0 1 0 1] " or NULL for "[0 %l] "
  ULONG cBits;             // bits per component written
  BOOL fInvertTable;       // every table component becomes 255 minus itself
};
// Chooses the look for a source of `bits` per pixel; FALSE for a one-bit source
// without a two-entry table and for formats that cannot be written.
BOOL AnalyzeImagePalette(PsPdev* pdev, ULONG bits, XLATEOBJ* pxlo, ROP4 rop4, ImageLook* look);

// Splits matching source and target rectangles into cx x cy tiles and calls `tile`
// with each (target tile, source tile); FALSE as soon as a call fails.
typedef BOOL (*PFN_TILE)(void* context, const RECTL* target, const RECTL* source);
BOOL TileBlit(const RECTL* source, const RECTL* target, LONG cx, LONG cy, PFN_TILE tile, void* context);
