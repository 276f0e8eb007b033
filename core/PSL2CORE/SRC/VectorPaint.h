// Vector paint: the clip of a drawing call, paths and their painting operators,
// brushes realised by the driver and the fills that use them (solid colours, the six
// hatch styles, two-colour and many-colour patterns).
#pragma once

#include <windows.h>
#include <winddi.h>

#include <cstddef>

#include "JobControl.h"
#include "PsPdev.h"

// ---------------------------------------------------------------- PDEV state read here
// The graphics-state flags word (GSF_*).
inline DWORD& GsFlags(PsPdev* pdev) { return pdev->gsBlock.dwGsFlags; }

// The PostScript resources the fills send.
inline constexpr DWORD kPsResourceUtils = 3;
inline constexpr DWORD kPsResourceUtilsEps = 22;
inline constexpr DWORD kPsResourcePattern = 4;
inline constexpr DWORD kPsResourceHatch = 8;

// The path-point limit when the model gives none.
inline constexpr INT32 kDefaultPathPointLimit = 1500;

// ---------------------------------------------------------------- clips
// Sets the clip of a drawing call inside a new "gs" level. TRUE when a level was
// opened (the caller closes it with RestoreGraphicsState (grestore) after drawing),
// FALSE when no clip was needed. `pdrawBounds` (may be NULL) is the device rectangle
// the drawing covers; `pclipBounds` (may be NULL) receives the bounds of the clip
// written. A clip that could not be set at all (no save level could be opened) sets
// *pfFailed (when given): the caller must then not draw, and fails the call so that
// the engine renders it.
BOOL BeginClip(PsPdev* pdev, CLIPOBJ* pco, RECTL* pclipBounds, const RECTL* pdrawBounds, BOOL* pfFailed = nullptr);
BOOL EmitClipObject(PsPdev* pdev, CLIPOBJ* pco, RECTL* pclipBounds, const RECTL* pdrawBounds,
                    BOOL* pfFailed = nullptr);

// ---------------------------------------------------------------- paths
// Writes the path ("n" and the subpaths). `split` allows a long stroke to be stroked
// in pieces of the model's path-point limit; `pxo` and `pla` serve those pieces.
// FALSE (ERROR_INVALID_PARAMETER) for a Bezier run whose point count is not a
// multiple of 3.
BOOL EmitPathObject(PsPdev* pdev, PATHOBJ* ppo, BOOL split, XFORMOBJ* pxo, LINEATTRS* pla);
// Writes a four-point subpath as a rectangle when its first edge is horizontal and
// the points go round; FALSE (nothing written) otherwise.
BOOL EmitRectanglePath(PsPdev* pdev, const POINTFIX pts[4]);
// A MIX (foreground and background R2 codes) as the raster operation with the pen as
// pattern.
ROP4 MixToRop4(MIX mix);

// The painting handlers behind the table's entries.
BOOL WINAPI PsDoFillPath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* pptlBrushOrg, MIX mix,
                         FLONG flOptions);
BOOL WINAPI PsDoStrokePath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo, BRUSHOBJ* pbo,
                           POINTL* pptlBrushOrg, LINEATTRS* plineattrs, MIX mix);
BOOL WINAPI PsDoStrokeAndFillPath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo, BRUSHOBJ* pboStroke,
                                  LINEATTRS* plineattrs, BRUSHOBJ* pboFill, POINTL* pptlBrushOrg, MIX mixFill,
                                  FLONG flOptions);

// ---------------------------------------------------------------- brushes
// What PsRealizeBrush keeps for a brush (allocated with BRUSHOBJ_pvAllocRbrush; the
// engine owns and frees it): the header, the pattern bits, the palette.
struct RealizedBrush {
  LONG cx;                 // pattern size in pixels (pattern brushes)
  LONG cy;
  ULONG iFormat;           // BMF_1BPP, BMF_4BPP, BMF_8BPP or BMF_24BPP
  ULONG fjBitmap;          // BMF_TOPDOWN: row 0 is the top row
  ULONG cPalette;          // palette entries behind the bits
  ULONG dwPaletteOffset;   // from the record start: the size of the bits + 32
  ULONG iHatch;            // 0-5 hatch styles, 6 and up patterns
  ULONG cbBits;            // bytes of pattern bits behind the header
};
static_assert(sizeof(RealizedBrush) == 32);

// Rows of a realised pattern are padded to 32 bits.
inline ULONG BrushRowBytes(LONG cx, ULONG bits) { return ((static_cast<ULONG>(cx) * bits + 31) / 32) * 4; }
inline const BYTE* BrushBits(const RealizedBrush* rb) { return reinterpret_cast<const BYTE*>(rb + 1); }
inline const ULONG* BrushPalette(const RealizedBrush* rb) {
  return reinterpret_cast<const ULONG*>(reinterpret_cast<const BYTE*>(rb) + rb->dwPaletteOffset);
}

// Paints with a brush. `usePath` TRUE: the figure is the current path (its device
// bounds in `bounds`); FALSE: the figure is `bounds`. `invert` swaps the two hatch
// colours and inverts pattern pixels. FP_WINDINGMODE selects the non-zero winding
// rule, otherwise even-odd.
BOOL FillWithBrush(PsPdev* pdev, SURFOBJ* pso, FLONG flOptions, BRUSHOBJ* pbo, POINTL* pptlBrushOrg, ROP4 rop4,
                   const RECTL* bounds, BOOL invert, BOOL usePath);
// Paints a rectangle (for the blits).
BOOL FillRectWithBrush(PsPdev* pdev, SURFOBJ* pso, const RECTL* rect, BRUSHOBJ* pbo, POINTL* pptlBrushOrg,
                       ROP4 rop4, BOOL invert);
// For a 24-bit pattern only: without `emit`, TRUE when it has at most two colours
// (returned in *pc1, *pc2, *pc1 being the first seen); with `emit`, writes the
// one-bit mask (1 where a pixel is *pc1) starting at column x0 and row y0.
BOOL EmitTwoColorBrushBits(PsPdev* pdev, BOOL emit, const RealizedBrush* rb, COLORREF* pc1, COLORREF* pc2, LONG x0,
                           LONG y0, BOOL invert);
// Writes a 4-, 8- or 24-bit pattern as a hex string and its image procedure,
// starting at column x0 and row y0; FALSE for other formats.
BOOL EmitPatternBrushImage(PsPdev* pdev, const RealizedBrush* rb, LONG x0, LONG y0, BOOL invert);
