// Brushes: realisation of the engine's brushes into the driver's record, and the
// fills that paint with them (solid colours, hatches, two-colour and many-colour
// patterns).
#include <algorithm>
#include <cstring>
#include <vector>

#include "GraphicsState.h"
#include "PsResources.h"
#include "ModelGetters.h"
#include "PdevLifecycle.h"
#include "PsPdev.h"
#include "PsWriter.h"
#include "SettingAccessors.h"
#include "VectorPaint.h"

namespace {

// An iSolidColor equal to this marks a brush that has no plain colour and must be used through its
// realised record.
constexpr ULONG kNotSolid = 0xFFFFFFFF;
constexpr ULONG kSolidHatch = HS_DDI_MAX;  // 6: painted as a solid in palette entry 1
// A pattern larger than this is refused at realisation.
constexpr ULONGLONG kMaxPatternBytes = 16u << 20;

// Bits per pixel as kept in the realised brush, not as found in the source: 16 and 32 bit pixels
// are stored as 24. Zero makes PsRealizeBrush refuse the format.
ULONG PatternBits(ULONG format) {
  switch (format) {
    case BMF_1BPP: return 1;
    case BMF_4BPP: return 4;
    case BMF_8BPP: return 8;
    case BMF_16BPP:
    case BMF_24BPP:
    case BMF_32BPP: return 24;
    default: return 0;
  }
}

// Zero stands for an indexed format, so callers also use the result to tell direct colours from
// palette indices.
ULONG SourcePixelBytes(ULONG format) {
  switch (format) {
    case BMF_16BPP: return 2;
    case BMF_24BPP: return 3;
    case BMF_32BPP: return 4;
    default: return 0;
  }
}

// The source surface's bytes of one row, from its top row on.
ULONG SourceRowBytes(ULONG format, LONG cx) {
  // The result has no row padding: 10 pixels at 1 bit give (10 + 7) / 8 = 2 bytes, 5 pixels at 24
  // bit give 15.
  const ULONG px = SourcePixelBytes(format);
  if (px != 0) return static_cast<ULONG>(cx) * px;
  return (static_cast<ULONG>(cx) * PatternBits(format) + 7) / 8;
}

// A colour the translation gives; one it cannot translate is black.
ULONG Translate(XLATEOBJ* pxlo, ULONG index) {
  // The failure value has to be tested before masking; masked to 24 bits it would turn into
  // 0xFFFFFF, which is white.
  const ULONG c = XLATEOBJ_iXlate(pxlo, index);
  return c == 0xFFFFFFFF ? 0 : (c & 0xFFFFFF);
}

bool TrivialXlate(const XLATEOBJ* pxlo) { return pxlo == nullptr || (pxlo->flXlate & XO_TRIVIAL); }

// Palette entry i of a realised brush; an index the palette does not hold is black.
COLORREF PaletteEntry(const RealizedBrush* rb, ULONG i) {
  return i < rb->cPalette ? (BrushPalette(rb)[i] & 0xFFFFFF) : 0;
}

BYTE Red(COLORREF c) { return static_cast<BYTE>(c & 0xFF); }
BYTE Green(COLORREF c) { return static_cast<BYTE>((c >> 8) & 0xFF); }
BYTE Blue(COLORREF c) { return static_cast<BYTE>((c >> 16) & 0xFF); }

// Remainder that is never negative, for m above zero. C++ gives -3 % 8 = -3; adding 8 and reducing
// again gives 5, the column wanted left of the origin.
LONG Mod(LONG a, LONG m) { return ((a % m) + m) % m; }

// The stored row that output row r shows, rows going out top row first.
const BYTE* StoredRow(const RealizedBrush* rb, LONG visualRow, ULONG rowBytes) {
  // rowBytes must be the padded stride used at realisation. PsRealizeBrush sets BMF_TOPDOWN on its
  // patterns, so for those the visual row is the memory row.
  const LONG memoryRow = (rb->fjBitmap & BMF_TOPDOWN) ? visualRow : rb->cy - 1 - visualRow;
  return BrushBits(rb) + static_cast<size_t>(memoryRow) * rowBytes;
}

COLORREF Pixel24(const BYTE* row, LONG x) {
  const BYTE* p = row + static_cast<size_t>(x) * 3;
  // The first byte is the low one, matching the order in which PsRealizeBrush writes translated
  // pixels and in which Red, Green and Blue take a colour apart.
  return p[0] | (p[1] << 8) | (p[2] << 16);
}

// The resolution the hatch spacing follows.
INT32 HatchResolution(PsPdev* pdev) { return EffectiveResolution(pdev); }

void WriteColourArray(PsPdev* pdev, COLORREF c) {
  // Each channel is scaled from 0..255 to 0..256 so that full intensity is exactly 1.0 with 8
  // fraction bits: 255 gives 256, and 128 gives 128, which is 0.5.
  PsPrintf(pdev, " [%f %f %f false]", Fix24_8{Red(c) * 256 / 255}, Fix24_8{Green(c) * 256 / 255},
           Fix24_8{Blue(c) * 256 / 255});
}

BOOL SendPatternProcsets(PsPdev* pdev) {
  // Each flag is set only after its resource has been written, so a failed write is tried again by
  // the next pattern fill, while a successful one is not repeated as long as the flag stands.
  if (!(pdev->dwJobFlags & kJobFlagUtilsSent)) {
    const DWORD id =
        IsEpsOrOverlayJob(pdev) ? kPsResourceUtilsEps : kPsResourceUtils;
    if (WritePsResource(pdev, id) <= 0) return FALSE;
    pdev->dwJobFlags |= kJobFlagUtilsSent;
  }
  if (!(pdev->dwJobFlags & kJobFlagPatternSent)) {
    if (WritePsResource(pdev, kPsResourcePattern) <= 0) return FALSE;
    pdev->dwJobFlags |= kJobFlagPatternSent;
  }
  return TRUE;
}

BOOL FillWithHatch(PsPdev* pdev, FLONG flOptions, const RealizedBrush* rb, POINTL* org, ROP4 rop4,
                   const RECTL* bounds, BOOL invert) {
  // Inverting a hatch exchanges its two colours; the colours themselves are not complemented.
  COLORREF hatch = PaletteEntry(rb, 1), back = PaletteEntry(rb, 0);
  if (invert) std::swap(hatch, back);
  // The hatch colour is set outside the save below, so the restore after the background fill
  // brings it back for the lines.
  EmitSolidColor(pdev, &hatch);
  // The second byte of the ROP4 is the background operation, and 0xAA means "leave the
  // destination". In that case the gaps between the lines stay untouched. Otherwise the background
  // is filled inside a save and restore, because a PostScript fill consumes the path that the clip
  // still needs.
  if (((rop4 >> 8) & 0xFF) != 0xAA) {
    if (!SaveGraphicsState(pdev, TRUE)) return FALSE;
    EmitSolidColor(pdev, &back);
    EmitFillOperator(pdev, flOptions);
    if (!RestoreGraphicsState(pdev, TRUE)) return FALSE;
  }
  if (!(GsFlags(pdev) & GSF_HATCH_PROCSET)) {
    if (WritePsResource(pdev, kPsResourceHatch) <= 0) return FALSE;
    GsFlags(pdev) |= GSF_HATCH_PROCSET;
  }
  if (!SaveGraphicsState(pdev, TRUE)) return FALSE;
  // The lines are drawn over a whole box and cut to the figure by this clip. Clipping keeps the
  // current path, so it is cleared before the lines are built.
  PsPrintf(pdev, "%s", (flOptions & FP_WINDINGMODE) ? "clip n " : "eoclip n ");
  SetLineWidthFixed(pdev, 0x93);
  // Line spacing in device units: a resolution of 600 gives 40. The lower limit of 1 keeps the
  // divisions and Mod below from dividing by zero.
  const LONG s = std::max<LONG>(1, HatchResolution(pdev) / 15);
  const LONG ox = org ? org->x : 0, oy = org ? org->y : 0;
  // The box starts on a grid line counted from the brush origin, so fills sharing an origin have
  // hatches that meet. With left 105, origin 0 and s 40, Mod gives 25 and l becomes 80.
  const LONG l = bounds->left - Mod(bounds->left - ox, s);
  const LONG t = bounds->top - Mod(bounds->top - oy, s);
  // The extent is rounded up to whole steps so the last line reaches the far edge: right 230 and l
  // 80 give (150 + 39) / 40 * 40 = 160. Reversed bounds end as 0.
  const LONG w = std::max<LONG>(0, (bounds->right - l + s - 1) / s * s);
  const LONG h = std::max<LONG>(0, (bounds->bottom - t + s - 1) / s * s);
  // Straight hatches need one line per step of height or width. Diagonals must sweep across both,
  // hence (w + h) / s: 160 and 120 with s 40 give 7. The htxfd lines start from the other vertical
  // edge, t + h.
  switch (rb->iHatch) {
    case HS_HORIZONTAL: PsPrintf(pdev, "%d %d %d %d %d htxh ", s, w, l, t, h / s); break;
    case HS_VERTICAL: PsPrintf(pdev, "%d %d %d %d %d htxv ", s, h, l, t, w / s); break;
    case HS_CROSS:
      PsPrintf(pdev, "%d %d %d %d %d htxh ", s, w, l, t, h / s);
      PsPrintf(pdev, "%d %d %d %d %d htxv ", s, h, l, t, w / s);
      break;
    case HS_BDIAGONAL: PsPrintf(pdev, "%d %d %d %d htxbd ", s, l, t, (w + h) / s); break;
    case HS_FDIAGONAL: PsPrintf(pdev, "%d %d %d %d htxfd ", s, l, t + h, (w + h) / s); break;
    case HS_DIAGCROSS:
      PsPrintf(pdev, "%d %d %d %d htxbd ", s, l, t, (w + h) / s);
      PsPrintf(pdev, "%d %d %d %d htxfd ", s, l, t + h, (w + h) / s);
      break;
    default: break;
  }
  return RestoreGraphicsState(pdev, TRUE);
}

// The one-bit mask of a 1-bit pattern, each row turned so that it starts at column
// px of stored row (r + py) mod cy; the turn is pixel by pixel, whatever the width.
void EmitOneBitMask(PsPdev* pdev, const RealizedBrush* rb, LONG px, LONG py, BOOL invert) {
  // Two strides are in play: stored rows are padded, output rows are packed to whole bytes. A
  // width of 10 gives 2 output bytes, the last 6 bits being filler.
  const ULONG rowBytes = BrushRowBytes(rb->cx, 1);
  const ULONG outBytes = (static_cast<ULONG>(rb->cx) + 7) / 8;
  std::vector<BYTE> out(static_cast<size_t>(outBytes) * rb->cy, 0);
  for (LONG r = 0; r < rb->cy; ++r) {
    // A plain remainder is enough here and for the columns because the caller passes px and py
    // already reduced by Mod, so neither is negative.
    const BYTE* row = StoredRow(rb, (r + py) % rb->cy, rowBytes);
    BYTE* dst = out.data() + static_cast<size_t>(r) * outBytes;
    for (LONG j = 0; j < rb->cx; ++j) {
      const LONG x = (j + px) % rb->cx;
      // The leftmost pixel is the highest bit of its byte. With cx 10 and px 3, output column 8
      // reads stored column 1, so bit 0x40 of byte 0 lands in bit 0x80 of byte 1.
      if (row[x >> 3] & (0x80 >> (x & 7))) dst[j >> 3] |= static_cast<BYTE>(0x80 >> (j & 7));
    }
    // Complementing the mask exchanges the two colours of the pattern; the filler bits at the row
    // end are flipped too.
    if (invert)
      for (ULONG k = 0; k < outBytes; ++k) dst[k] = static_cast<BYTE>(~dst[k]);
  }
  PsWriteHex(pdev, static_cast<DWORD>(out.size()), out.data(), kDataKindKeep);
}

BOOL FillWithPattern(PsPdev* pdev, FLONG flOptions, const RealizedBrush* rb, POINTL* org, ROP4 rop4,
                     const RECTL* bounds, BOOL invert, BOOL usePath) {
  if (rb->cx <= 0 || rb->cy <= 0) return FALSE;
  if (!SendPatternProcsets(pdev)) return FALSE;
  // The pattern's top-left pixel lies on the brush origin: device pixel (x, y) shows
  // stored pixel ((x - ox) mod cx, (y - oy) mod cy). The mask pattern's cell starts
  // at the page origin, the image pattern's at the figure's top-left corner.
  const LONG ox = org ? org->x : 0, oy = org ? org->y : 0;
  // Stored column and row shown at page position 0. With ox 3 and cx 8, Mod(-3, 8) = 5, so page
  // column 3 shows stored column 0 again.
  const LONG px = Mod(-ox, rb->cx), py = Mod(-oy, rb->cy);
  COLORREF c1 = 0, c2 = 0;
  const bool oneBit = rb->iFormat == BMF_1BPP;
  // This first call writes nothing: it only finds out whether a 24-bit pattern has at most two
  // colours and which they are. Such patterns go out as a one-bit mask; the others fall through to
  // the full image.
  const bool twoColours = !oneBit && EmitTwoColorBrushBits(pdev, FALSE, rb, &c1, &c2, px, py, invert);
  if (!oneBit && !twoColours) {
    // The phase is taken at the corner of the bounds, where the image cell begins: left 100, ox 3
    // and cx 8 give 97 mod 8 = 1.
    const LONG x0 = Mod(bounds->left - ox, rb->cx), y0 = Mod(bounds->top - oy, rb->cy);
    if (!EmitPatternBrushImage(pdev, rb, x0, y0, invert)) return TRUE;
    // The image data and procedure are already written, so these values follow them as further
    // operands and pbf has to come last. The first boolean is true for even-odd filling, the
    // second tells whether a path is to be used.
    PsPrintf(pdev, "%d %d %d %d", bounds->left, bounds->top, bounds->right, bounds->bottom);
    PsPrintf(pdev, " %d %d", rb->cx, rb->cy);
    PsPrintf(pdev, "%s", (flOptions & FP_WINDINGMODE) ? " false " : " true ");
    PsPrintf(pdev, "%s", usePath ? "true " : "false ");
    PsPrintf(pdev, "pbf\n");
    return TRUE;
  }
  // prf is given only a rectangle, so a figure with its own path must act as a clip. The save is
  // matched by the restore at the end, which removes that clip.
  if (usePath) {
    if (!SaveGraphicsState(pdev, TRUE)) return FALSE;
    EmitClipOperator(pdev, (flOptions & FP_WINDINGMODE) != 0);
  }
  // The box is given from its bottom edge with a negative height: top 10 and bottom 50 go out as y
  // 50, height -40.
  PsPrintf(pdev, "%d %d %d %d", bounds->left, bounds->bottom, bounds->right - bounds->left,
           bounds->top - bounds->bottom);
  COLORREF fore, back = 0;
  bool transparent = false;
  if (oneBit) {
    // Palette entry 0 belongs to the 0 bits of the mask and entry 1 to the 1 bits.
    fore = PaletteEntry(rb, 0);
    back = PaletteEntry(rb, 1);
    // Pattern AND destination over a black 0 colour: the 0 bits are painted black
    // and the 1 bits leave the page as it is.
    if (((rop4 >> 8) & 0xFF) == 0xA0 && fore == 0) transparent = true;
  } else {
    // The mask sets a bit where the pixel equals c1, so c1 takes the role of the 1 bits and c2
    // that of the 0 bits, as with a one-bit pattern.
    back = c1;
    fore = c2;
  }
  // The colour of the 0 bits is written first, then that of the 1 bits or null; the order must
  // agree with the mask.
  WriteColourArray(pdev, fore);
  if (transparent)
    PsPrintf(pdev, " null ");
  else {
    WriteColourArray(pdev, back);
    PsPrintf(pdev, " ");
  }
  PsPrintf(pdev, "%d %d", rb->cx, rb->cy);
  PsPrintf(pdev, "%s", PsGetBitmapSmoothing(pdev) ? " true " : " false ");
  PsPrintf(pdev, "<");
  if (oneBit)
    EmitOneBitMask(pdev, rb, px, py, invert);
  else
    EmitTwoColorBrushBits(pdev, TRUE, rb, &c1, &c2, px % rb->cx, py % rb->cy, invert);
  PsPrintf(pdev, "> prf\n");
  if (usePath) return RestoreGraphicsState(pdev, TRUE);
  return TRUE;
}

// Asking for the realised brush makes the engine call the driver's realisation if there is no
// record yet, so this can fail and callers must test for null.
const RealizedBrush* RealizedOf(BRUSHOBJ* pbo) {
  return static_cast<const RealizedBrush*>(BRUSHOBJ_pvGetRbrush(pbo));
}

}  // namespace

// ---------------------------------------------------------------- realisation
BOOL WINAPI PsRealizeBrush(BRUSHOBJ* pbo, SURFOBJ*, SURFOBJ* psoPattern, SURFOBJ*, XLATEOBJ* pxlo, ULONG iHatch) {
  if (pbo == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Below HS_DDI_MAX the brush is a plain hatch: no bitmap is needed, no bits are stored, and cx
  // and cy stay 0 in the record.
  const bool pattern = iHatch >= HS_DDI_MAX;
  ULONG bits = 0;
  LONG cx = 0, cy = 0;
  ULONG rowBytes = 0, cbBits = 0;
  ULONG sourceRowBytes = 0;
  if (pattern) {
    if (psoPattern == nullptr || psoPattern->pvScan0 == nullptr) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    bits = PatternBits(psoPattern->iBitmapFormat);
    cx = psoPattern->sizlBitmap.cx;
    cy = psoPattern->sizlBitmap.cy;
    if (bits == 0 || cx <= 0 || cy <= 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    // Rows are padded to 32 bits: 10 pixels at 24 bit are 240 bits, or 32 bytes. The sum is done
    // in 64 bits so that a huge bitmap cannot wrap round and slip under the size limit.
    const ULONGLONG total = ((static_cast<ULONGLONG>(cx) * bits + 31) / 32) * 4 * static_cast<ULONGLONG>(cy);
    sourceRowBytes = SourceRowBytes(psoPattern->iBitmapFormat, cx);
    // lDelta is negative for a bitmap stored bottom up. It is widened before the sign change,
    // since the smallest LONG has no positive counterpart. A stride shorter than one row of pixels
    // is refused.
    const ULONGLONG delta = psoPattern->lDelta < 0 ? -static_cast<LONGLONG>(psoPattern->lDelta) : psoPattern->lDelta;
    if (total > kMaxPatternBytes || delta < sourceRowBytes) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    rowBytes = BrushRowBytes(cx, bits);
    cbBits = static_cast<ULONG>(total);
  }
  // The palette: the translation's table when it has one, and for the indices a
  // hatch or an indexed pattern can hold beyond it, the translation's own answer.
  const ULONG tableEntries = (pxlo != nullptr && (pxlo->flXlate & XO_TABLE) && pxlo->pulXlate) ? pxlo->cEntries : 0;
  // Entries needed so that every possible index has one: 2 for a hatch, 2, 16 or 256 for 1, 4 or 8
  // bit patterns, and none for direct colours.
  const ULONG indexed = !pattern ? 2 : (bits <= 8 ? (1u << bits) : 0);
  const ULONG cPalette = std::min<ULONG>(std::max(tableEntries, indexed), 4096);
  // One block holds the header, then the pattern bits, then the palette. The padded rows make
  // cbBits a multiple of 4, which keeps the palette entries aligned.
  const ULONG cb = cbBits + sizeof(RealizedBrush) + cPalette * 4;
  auto* rb = static_cast<RealizedBrush*>(BRUSHOBJ_pvAllocRbrush(pbo, cb));
  if (rb == nullptr) return FALSE;
  // Clearing the block gives hatches their zero size and leaves the row padding of patterns at
  // zero.
  std::memset(rb, 0, cb);
  rb->iHatch = iHatch;
  rb->cPalette = cPalette;
  // The palette is found by its offset from the start of the record, so the record holds no
  // pointer into itself.
  rb->dwPaletteOffset = cbBits + sizeof(RealizedBrush);
  rb->cbBits = cbBits;
  auto* palette = reinterpret_cast<ULONG*>(reinterpret_cast<BYTE*>(rb) + rb->dwPaletteOffset);
  for (ULONG i = 0; i < cPalette; ++i)
    palette[i] = i < tableEntries ? (pxlo->pulXlate[i] & 0xFFFFFF) : Translate(pxlo, i);
  if (pattern) {
    rb->cx = cx;
    rb->cy = cy;
    rb->fjBitmap = psoPattern->fjBitmap | BMF_TOPDOWN;  // rows are kept top row first
    auto* dst = reinterpret_cast<BYTE*>(rb + 1);
    const auto* scan0 = static_cast<const BYTE*>(psoPattern->pvScan0);
    const ULONG format = psoPattern->iBitmapFormat;
    const ULONG pixelBytes = SourcePixelBytes(format);
    // Every direct format is recorded as 24 bit because the loop below leaves three bytes per
    // pixel, whatever the source had.
    rb->iFormat = pixelBytes != 0 ? BMF_24BPP : format;
    // Direct colours are translated to the device's colours unless the translation
    // leaves them as they are.
    const bool translate = pixelBytes != 0 && (format != BMF_24BPP || !TrivialXlate(pxlo));
    for (LONG y = 0; y < cy; ++y) {
      // pvScan0 is the top row and lDelta carries the sign, so this walk goes from top to bottom
      // for either storage order. That is what makes the BMF_TOPDOWN mark above true.
      const BYTE* src = scan0 + static_cast<LONGLONG>(y) * psoPattern->lDelta;
      BYTE* row = dst + static_cast<size_t>(y) * rowBytes;
      if (!translate) {
        // Only the pixel bytes are copied, not the source's padding. Indexed pixels stay indices;
        // their colours are already in the palette.
        std::memcpy(row, src, std::min(sourceRowBytes, rowBytes));
        continue;
      }
      for (LONG x = 0; x < cx; ++x) {
        const BYTE* p = src + static_cast<size_t>(x) * pixelBytes;
        ULONG v = 0;
        // The pixel is assembled low byte first: the bytes 0x34 0x12 become 0x1234, the value
        // handed to the translation.
        for (ULONG k = 0; k < pixelBytes; ++k) v |= static_cast<ULONG>(p[k]) << (8 * k);
        const ULONG c = Translate(pxlo, v);
        row[x * 3] = static_cast<BYTE>(c & 0xFF);
        row[x * 3 + 1] = static_cast<BYTE>((c >> 8) & 0xFF);
        row[x * 3 + 2] = static_cast<BYTE>((c >> 16) & 0xFF);
      }
    }
  }
  return TRUE;
}

// ---------------------------------------------------------------- fills
BOOL FillWithBrush(PsPdev* pdev, SURFOBJ*, FLONG flOptions, BRUSHOBJ* pbo, POINTL* pptlBrushOrg, ROP4 rop4,
                   const RECTL* bounds, BOOL invert, BOOL usePath) {
  if (pbo == nullptr || bounds == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (pbo->iSolidColor != kNotSolid) {
    const COLORREF c = pbo->iSolidColor & 0xFFFFFF;
    EmitSolidColor(pdev, &c);
    EmitFillOperator(pdev, flOptions);
    return TRUE;
  }
  const RealizedBrush* rb = RealizedOf(pbo);
  if (rb == nullptr) return FALSE;
  // This test has to come before the next one: kSolidHatch equals HS_DDI_MAX, so without it such a
  // brush would be painted as a pattern.
  if (rb->iHatch == kSolidHatch) {
    const COLORREF c = PaletteEntry(rb, 1);
    EmitSolidColor(pdev, &c);
    EmitFillOperator(pdev, flOptions);
    return TRUE;
  }
  if (rb->iHatch < HS_DDI_MAX) return FillWithHatch(pdev, flOptions, rb, pptlBrushOrg, rop4, bounds, invert);
  return FillWithPattern(pdev, flOptions, rb, pptlBrushOrg, rop4, bounds, invert, usePath);
}

BOOL FillRectWithBrush(PsPdev* pdev, SURFOBJ* pso, const RECTL* rect, BRUSHOBJ* pbo, POINTL* pptlBrushOrg,
                       ROP4 rop4, BOOL invert) {
  if (pbo == nullptr || rect == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Solid colours and hatches paint the current path, so a rectangle must be built for them.
  // Patterns work from the bounds alone and are called with usePath FALSE.
  bool pathNeeded = pbo->iSolidColor != kNotSolid;
  if (!pathNeeded) {
    const RealizedBrush* rb = RealizedOf(pbo);
    if (rb == nullptr) return FALSE;
    pathNeeded = rb->iHatch <= kSolidHatch;
  }
  if (pathNeeded) {
    PsPrintf(pdev, "n\n");
    // The right and bottom edges of the rectangle are exclusive, and the path is given the last
    // pixel inside: 10 to 20 goes out as 10 to 19. The fill still receives the unchanged rect as
    // its bounds.
    const RECTL r{rect->left, rect->top, rect->right - 1, rect->bottom - 1};
    EmitRectangle(pdev, &r, FALSE);
  }
  return FillWithBrush(pdev, pso, FP_WINDINGMODE, pbo, pptlBrushOrg, rop4, rect, invert, FALSE);
}

// Works in two passes. With emit FALSE it finds the colours and fails on a third one, leaving *pc1
// and *pc2 as they were. With emit TRUE it writes the mask from *pc1, so the caller must pass the
// colours found by the first pass.
BOOL EmitTwoColorBrushBits(PsPdev* pdev, BOOL emit, const RealizedBrush* rb, COLORREF* pc1, COLORREF* pc2, LONG x0,
                           LONG y0, BOOL invert) {
  if (rb == nullptr || rb->iFormat != BMF_24BPP || rb->cx <= 0 || rb->cy <= 0) return FALSE;
  const ULONG rowBytes = BrushRowBytes(rb->cx, 24);
  x0 = Mod(x0, rb->cx);
  y0 = Mod(y0, rb->cy);
  if (!emit) {
    bool first = true;
    COLORREF c1 = 0, c2 = 0;
    for (LONG r = 0; r < rb->cy; ++r) {
      const BYTE* row = StoredRow(rb, (r + y0) % rb->cy, rowBytes);
      for (LONG j = 0; j < rb->cx; ++j) {
        const COLORREF c = Pixel24(row, (j + x0) % rb->cx);
        // The first pixel sets both colours, so c2 == c1 means that no second colour has been met.
        // Pixels A A B A are accepted with c1 = A and c2 = B; a following C ends the scan. A
        // pattern of one colour yields two equal ones.
        if (first) {
          c1 = c2 = c;
          first = false;
        } else if (c != c1) {
          if (c2 == c1)
            c2 = c;
          else if (c != c2)
            return FALSE;
        }
      }
    }
    *pc1 = c1;
    *pc2 = c2;
    return TRUE;
  }
  const ULONG outBytes = (static_cast<ULONG>(rb->cx) + 7) / 8;
  std::vector<BYTE> out(static_cast<size_t>(outBytes) * rb->cy, 0);
  for (LONG r = 0; r < rb->cy; ++r) {
    // The start is the same as in the finding pass, and each output row is one full period of the
    // pattern, wrapping at cx and cy.
    const BYTE* row = StoredRow(rb, (r + y0) % rb->cy, rowBytes);
    BYTE* dst = out.data() + static_cast<size_t>(r) * outBytes;
    for (LONG j = 0; j < rb->cx; ++j)
      if (Pixel24(row, (j + x0) % rb->cx) == *pc1) dst[j >> 3] |= static_cast<BYTE>(0x80 >> (j & 7));
    if (invert)
      for (ULONG k = 0; k < outBytes; ++k) dst[k] = static_cast<BYTE>(~dst[k]);
  }
  PsWriteHex(pdev, static_cast<DWORD>(out.size()), out.data(), kDataKindKeep);
  return TRUE;
}

// Leaves a hex string and an image procedure in the output for the caller to complete with its
// operands and pbf. One-bit patterns are refused here, before anything is written.
BOOL EmitPatternBrushImage(PsPdev* pdev, const RealizedBrush* rb, LONG x0, LONG y0, BOOL invert) {
  if (rb == nullptr || rb->cx <= 0 || rb->cy <= 0) return FALSE;
  const ULONG format = rb->iFormat;
  if (format != BMF_4BPP && format != BMF_8BPP && format != BMF_24BPP) return FALSE;
  const ULONG bits = format == BMF_4BPP ? 4 : format == BMF_8BPP ? 8 : 24;
  const ULONG rowBytes = BrushRowBytes(rb->cx, bits);
  const bool colour = PsIsColourDevmode(pdev) != 0;
  x0 = Mod(x0, rb->cx);
  y0 = Mod(y0, rb->cy);
  std::vector<BYTE> out;
  out.reserve(static_cast<size_t>(rb->cx) * rb->cy * (colour ? 3 : 1));
  // XOR with 0xFF complements a byte and XOR with 0 leaves it alone, so one expression serves both
  // cases.
  const BYTE flip = invert ? 0xFF : 0x00;
  for (LONG r = 0; r < rb->cy; ++r) {
    const BYTE* row = StoredRow(rb, (r + y0) % rb->cy, rowBytes);
    for (LONG j = 0; j < rb->cx; ++j) {
      const LONG x = (j + x0) % rb->cx;
      // In a 4-bit row the even column is the high half of the byte: for a byte 0x2A, column 0 is
      // entry 2 and column 1 is entry 10.
      COLORREF c;
      if (format == BMF_24BPP)
        c = Pixel24(row, x);
      else if (format == BMF_8BPP)
        c = PaletteEntry(rb, row[x]);
      else
        c = PaletteEntry(rb, (x & 1) ? (row[x >> 1] & 0x0F) : (row[x >> 1] >> 4));
      if (colour) {
        out.push_back(Red(c) ^ flip);
        out.push_back(Green(c) ^ flip);
        out.push_back(Blue(c) ^ flip);
      } else {
        // The three table values are summed before the shift so their fractions are not lost one
        // by one; the limit of 255 keeps a sum that is too large from wrapping to a dark grey.
        const DWORD grey = (pdev->colour.awGreyRed[Red(c)] + pdev->colour.awGreyGreen[Green(c)] + pdev->colour.awGreyBlue[Blue(c)]) >> 8;
        out.push_back(static_cast<BYTE>(std::min<DWORD>(grey, 255)) ^ flip);
      }
    }
  }
  PsPrintf(pdev, "<");
  PsWriteHex(pdev, static_cast<DWORD>(out.size()), out.data(), kDataKindKeep);
  // The colour space, the Decode array and the bytes pushed per pixel all follow the same colour
  // flag. They must change together, or the image would read the wrong amount of data.
  PsPrintf(pdev, "%s", colour ? ">{colspABC setcolorspace\n" : ">{colspA setcolorspace\n");
  PsPrintf(pdev, "<</ImageType 1 /Width %d /Height %d /BitsPerComponent 8\n", rb->cx, rb->cy);
  PsPrintf(pdev, "%s", PsGetBitmapSmoothing(pdev) ? "/Interpolate true " : "/Interpolate false ");
  PsPrintf(pdev, "/ImageMatrix _i /DataSource _s /Decode %s>> image}bind\n", colour ? "[0 1 0 1 0 1]" : "[0 1]");
  return TRUE;
}
