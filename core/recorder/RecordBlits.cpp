// Blits, bitmaps, brushes and pens in the journal: one JREC_BLIT per bit-block call
// with its source and mask bitmaps, the colour tables they use (shared within a
// page), the realised brushes and the pens that paths and text refer to.
#include <cmath>
#include <algorithm>
#include <cstring>
#include <new>

#include "JournalCoders.h"
#include "Recorder.h"

namespace recorder {
namespace {

// Bounds of what one colour table or bitmap may be.
inline constexpr DWORD kMaxTableEntries = 0xFFFF;
// Limit for the packed rows of one bitmap before coding. CodeBitmap multiplies in 64 bits to test
// it, before it allocates the row buffer.
inline constexpr ULONGLONG kMaxBitmapBytes = 0x7FFFFFFF;

struct ColorTable {
  // When positive it equals entries.size(); with -1 there are three entries, the red, green and
  // blue masks.
  int kind = 0;  // -1 masks, 0 none, n palette entries
  std::vector<DWORD> entries;
};

// A realised brush, as the engine keeps it for us.
struct JfRealizedBrush {
  // Zero until RecordBrush has written the brush, then the journal offset of that record. It
  // counts only while dwStamp equals the document's stamp.
  DWORD dwId;
  // After realisation this names the document whose size table holds the pattern's entry; after
  // recording, also the one dwId belongs to.
  DWORD dwStamp;
  DWORD dwColor;
  DWORD dwBackground;
  DWORD iHatch;
  INT32 iKind;
  DWORD cEntries;
  // Includes the 20-byte bitmap head; zero for a hatch.
  DWORD cbBitmap;
  // cEntries DWORDs, then the coded bitmap
};

DWORD* BrushEntries(JfRealizedBrush* rb) { return reinterpret_cast<DWORD*>(rb + 1); }
// cEntries must be set before this is called. The struct takes 32 bytes, so with two entries the
// bitmap starts at byte 40.
BYTE* BrushBitmap(JfRealizedBrush* rb) { return reinterpret_cast<BYTE*>(BrushEntries(rb) + rb->cEntries); }

// Exchanges the lowest and the third byte and clears the top one: 0x00112233 becomes 0x00332211.
DWORD Swapped(DWORD d) { return ((d & 0xFF) << 16) | (d & 0xFF00) | ((d >> 16) & 0xFF); }

// Finds which source bits feed each colour channel by translating single bits and watching which
// channel answers. Returns true as soon as one channel is known, so a mask may still be zero; the
// palette's bit fields are asked for only when probing finds none.
bool FindColorMasks(XLATEOBJ* pxlo, DWORD masks[3]) {
  const DWORD channels[3] = {0xFF, 0xFF00, 0xFF0000};
  bool found = false;
  masks[0] = masks[1] = masks[2] = 0;
  int i = 0;
  while (i < 24) {
    const ULONG t = XLATEOBJ_iXlate(pxlo, 1u << i);
    if (t == 0) {
      ++i;
      continue;
    }
    int channel = -1;
    for (int c = 0; c < 3; ++c)
      if (t & channels[c]) {
        channel = c;
        break;
      }
    if (channel < 0) {
      ++i;
      continue;
    }
    // Grow the mask one bit at a time until it gives the whole channel; a
    // translation that never does ends the search at bit 24.
    DWORD m = 1u << i;
    // Example for 5-5-5: bits 0 to 4 feed 0xFF0000, so m grows from 1 to 0x1F with j at 4,
    // masks[2] becomes 0x1F and the search goes on at bit 5.
    int j = i;
    while (XLATEOBJ_iXlate(pxlo, m) != channels[channel] && j < 23) {
      ++j;
      m |= 1u << j;
    }
    // Asked again because the loop also ends when j reaches 23 without the channel being full;
    // such a partial mask is dropped.
    if (XLATEOBJ_iXlate(pxlo, m) == channels[channel]) {
      masks[channel] = m;
      found = true;
    }
    i = j + 1;
  }
  if (found) return true;
  ULONG fields[3];
  if (XLATEOBJ_cGetPalette(pxlo, XO_SRCBITFIELDS, 3, fields) == 3) {
    for (int c = 0; c < 3; ++c) masks[c] = fields[c];
    return true;
  }
  return false;
}

// Chooses between no table, three masks and a palette. A kind of 0 tells the caller that the
// bitmap needs no table, and its record then carries table id 0.
void BuildColorTable(JfPdevState* s, XLATEOBJ* pxlo, ULONG format, ColorTable& t) {
  t = ColorTable{};
  if (pxlo == nullptr) return;
  DWORD n = ((pxlo->iSrcType & PAL_INDEXED) || (pxlo->flXlate & XO_TABLE)) ? pxlo->cEntries : 0;
  n = std::min(n, kMaxTableEntries);
  bool masksStep = true;
  // A trivial translation brings no table of its own, yet in palette mode the bitmap still gets
  // two entries; the mask search is skipped for it.
  if (n == 0 && pxlo->flXlate == XO_TRIVIAL && s->fPaletteMode) {
    n = 2;
    masksStep = false;
  }
  if (masksStep && (format == BMF_16BPP || format == BMF_32BPP)) {
    DWORD m[3];
    const DWORD standard16[3] = {0x7C00, 0x3E0, 0x1F}, standard32[3] = {0xFF0000, 0xFF00, 0xFF};
    const DWORD* standard = format == BMF_16BPP ? standard16 : standard32;
    // Only masks that differ from the usual 5-5-5 or 8-8-8 layout are stored. The usual ones fall
    // through and, without palette entries, leave kind at 0.
    if (FindColorMasks(pxlo, m) && std::memcmp(m, standard, sizeof m) != 0) {
      t.kind = -1;
      t.entries.assign(m, m + 3);
      return;
    }
  }
  if (n == 0) return;
  t.kind = int(n);
  // Zeroed first, as the palette may deliver fewer colours than n: with n 16 and 4 colours
  // returned, entries 4 to 15 stay 0.
  t.entries.assign(n, 0);
  if (s->fPaletteMode) {
    // Called without a buffer this only asks for the length; an answer of 0 makes n the size to
    // try.
    ULONG length = XLATEOBJ_cGetPalette(pxlo, XO_SRCPALETTE, 0, nullptr);
    if (length == 0) length = n;
    std::vector<ULONG> palette(std::min<ULONG>(length, n));
    const ULONG got = palette.empty() ? 0 : XLATEOBJ_cGetPalette(pxlo, XO_SRCPALETTE, ULONG(palette.size()), palette.data());
    if (got != 0) {
      for (ULONG i = 0; i < std::min<ULONG>(got, ULONG(palette.size())); ++i) {
        const ULONG e = palette[i];
        t.entries[i] = ((e & 0xFF) << 16) | (e & 0xFF00) | ((e >> 16) & 0xFF);
      }
      return;
    }
  }
  // Reached outside palette mode, or when the palette gave nothing. Without any vector each index
  // is translated on its own.
  const ULONG* vector = pxlo->pulXlate ? pxlo->pulXlate : XLATEOBJ_piVector(pxlo);
  const DWORD available = vector ? std::min<DWORD>(n, pxlo->cEntries ? pxlo->cEntries : n) : n;
  for (DWORD i = 0; i < n; ++i) {
    DWORD d = vector ? (i < available ? vector[i] : 0) : XLATEOBJ_iXlate(pxlo, i);
    if (s->fPaletteMode) d = PaletteColor(s, d);
    t.entries[i] = Swapped(d);
  }
}

// Gives the id of an equal table cached for this page or writes a new record. An id is the journal
// offset of the record's opcode; offset 0 belongs to the document header, so 0 is free to mean no
// table.
DWORD AddColorTable(JfPdevState* s, const ColorTable& t, DWORD* id) {
  // The sum may wrap; it only rules out unequal tables cheaply, and a candidate is still compared
  // entry by entry in its low 24 bits.
  DWORD sum = 0;
  for (DWORD e : t.entries) sum += e;
  const WORD count = WORD(t.kind == -1 ? 3 : t.kind);
  // Tells a reader of the record that its three entries are masks and not a palette of three
  // colours.
  const DWORD masks = t.kind == -1 ? 1 : 0;
  for (const JfColorTable& c : s->colorTables) {
    if (int(c.wCount) != t.kind || c.dwSum != sum || c.entries.size() != t.entries.size()) continue;
    bool same = true;
    for (size_t i = 0; same && i < t.entries.size(); ++i) same = ((c.entries[i] ^ t.entries[i]) & 0xFFFFFF) == 0;
    if (same) {
      *id = c.dwId;
      return 0;
    }
  }
  *id = s->w.cbWritten;
  if (DWORD e = WriteOpcode(s, journal::JREC_COLOR_TABLE)) return e;
  *id = s->w.cbWritten - 1;
  // The record repeats its own offset as its first field, as brush and pen records do.
  WriteU32(s, *id);
  WriteU16(s, count);
  WriteU32(s, masks);
  Write(s, t.entries.data(), DWORD(t.entries.size() * 4));
  try {
    // Newest first, because the search above runs from the front and the next bitmap often uses
    // the table just written.
    s->colorTables.insert(s->colorTables.begin(), JfColorTable{sum, *id, count, masks, t.entries});
  } catch (const std::bad_alloc&) {
    // Left out of the cache: the next use writes it again.
  }
  return s->w.dwError;
}

struct BitmapShape {
  WORD bits;
  WORD compression;
  // In pixels, with x1 and y1 just outside the area.
  LONG x0, y0, x1, y1;
};

// The part of a surface a bitmap record covers; false when it has no pixels or a
// format the journal cannot hold.
bool ShapeOf(SURFOBJ* pso, const RECTL* crop, BitmapShape& b) {
  switch (pso->iBitmapFormat) {
    case BMF_1BPP: b = {1, 0}; break;
    case BMF_4BPP: b = {4, 0}; break;
    case BMF_8BPP: b = {8, 0}; break;
    case BMF_16BPP: b = {16, 0}; break;
    case BMF_24BPP: b = {24, 0}; break;
    case BMF_32BPP: b = {32, 0}; break;
    // For run-length surfaces these are the values of a Windows bitmap header: 2 is BI_RLE4 and 1
    // is BI_RLE8.
    case BMF_4RLE: b = {4, 2}; break;
    case BMF_8RLE: b = {8, 1}; break;
    default: return false;
  }
  b.x0 = 0;
  b.y0 = 0;
  b.x1 = pso->sizlBitmap.cx;
  b.y1 = pso->sizlBitmap.cy;
  // Run-length rows have no fixed length, so no row or column can be addressed directly; such a
  // surface is always taken whole.
  if (crop && b.compression == 0) {
    b.x0 = std::max<LONG>(crop->left, 0);
    b.y0 = std::max<LONG>(crop->top, 0);
    b.x1 = std::min<LONG>(crop->right, pso->sizlBitmap.cx);
    b.y1 = std::min<LONG>(crop->bottom, pso->sizlBitmap.cy);
  }
  // Rows are copied from a whole byte on, so the left edge moves down to one: column 13 becomes 8
  // at 1 bit, column 5 becomes 4 at 4 bits. RecordBlit puts the lost pixels into the source
  // origin.
  if (b.bits == 1) b.x0 &= ~7;
  if (b.bits == 4) b.x0 &= ~1;
  // Clamping can turn the area inside out when the crop lies beside the surface; that counts as
  // empty.
  return b.x1 > b.x0 && b.y1 > b.y0;
}

// The bitmap as its record holds it: the 20-byte head and the coded data.
DWORD CodeBitmap(JfPdevState* s, SURFOBJ* pso, XLATEOBJ* pxlo, DWORD colorTable, const RECTL* crop,
                 journal::ByteSink& out) {
  BitmapShape b;
  if (!ShapeOf(pso, crop, b)) return ERROR_INVALID_PARAMETER;
  const bool topDown = (pso->fjBitmap & BMF_TOPDOWN) != 0;
  journal::JournalBitmapHead head{};
  // The count before the append is the index of the entry that the last line of this function
  // adds. Nothing in between may append a size, and an early return leaves the table untouched.
  head.dwSizeIndex = journal::BitmapSizeCount(&s->w);
  head.dwColorTable = colorTable;
  head.iWidth = b.x1 - b.x0;
  // A negative height marks top row first, as in a Windows bitmap header.
  head.iHeight = topDown ? -(b.y1 - b.y0) : b.y1 - b.y0;
  // A single row reads the same in either order, so -1 is stored as 1.
  if (head.iHeight == -1) head.iHeight = 1;
  head.wBitsPerPixel = b.bits;
  head.wCompression = b.compression;
  journal::WriteBitmapHead(out, head);
  if (b.compression != 0) {
    if (pso->pvBits == nullptr && pso->cjBits) return ERROR_INVALID_PARAMETER;
    out.Raw(pso->pvBits, pso->cjBits);
  } else {
    if (pso->pvScan0 == nullptr) return ERROR_INVALID_PARAMETER;
    const DWORD width = DWORD(b.x1 - b.x0), rows = DWORD(b.y1 - b.y0);
    const size_t rowBytes = journal::PackedRowBytes(width, b.bits);
    // Exact because ShapeOf put x0 on a byte border: column 8 at 1 bit gives byte 1, column 10 at
    // 24 bits gives byte 30.
    const size_t start = size_t(b.x0) * b.bits / 8;
    if (ULONGLONG(rowBytes) * rows > kMaxBitmapBytes) return ERROR_NOT_ENOUGH_MEMORY;
    // The rows in stored order: top row first for a top-down surface, else bottom first.
    std::vector<BYTE> rowsInOrder;
    try {
      rowsInOrder.resize(rowBytes * rows);
    } catch (const std::bad_alloc&) {
      return ERROR_NOT_ENOUGH_MEMORY;
    }
    for (DWORD k = 0; k < rows; ++k) {
      // For a bottom-up surface of three rows, k = 0 reads y = 2 and k = 2 reads y = 0.
      const LONG y = topDown ? b.y0 + LONG(k) : b.y1 - 1 - LONG(k);
      // pvScan0 is the top row and lDelta is negative when the rows are stored upwards in memory,
      // so the offset has to be signed.
      const BYTE* row = static_cast<const BYTE*>(pso->pvScan0) + LONGLONG(y) * pso->lDelta + start;
      std::memcpy(rowsInOrder.data() + size_t(k) * rowBytes, row, rowBytes);
    }
    // A 24-bit pixel normally has blue in its low byte, which translates to 0xFF0000. If 0xFF
    // comes back unchanged, the low byte is red already and the coder is told so.
    const bool reverse = b.bits == 24 && XLATEOBJ_iXlate(pxlo, 0xFF) == 0xFF;
    journal::EncodeBitmapTiles(rowsInOrder.data(), rowBytes, width, rows, b.bits, reverse, out);
  }
  if (out.size() - journal::kBitmapHeadSize > 0xFFFFFFFFull) return ERROR_NOT_ENOUGH_MEMORY;
  // Counts the coded data without its head, and completes the entry that dwSizeIndex in the head
  // points to.
  return journal::AppendBitmapSize(&s->w, DWORD(out.size() - journal::kBitmapHeadSize));
}

// A raster operation ignores the pattern when its two hex digits are equal: 0xCC copies the
// source, 0xF0 needs the brush. Two different operations without a mask also need it, since the
// brush then has to choose between them.
bool RopUsesPattern(DWORD rop4, bool mask) {
  const BYTE lo = BYTE(rop4), hi = BYTE(rop4 >> 8);
  return (lo >> 4) != (lo & 15) || (hi >> 4) != (hi & 15) || (lo != hi && !mask);
}

// Common path of the blit entries. Colour table, brush and clip go into the journal first because
// the blit record refers to them by id; then the bitmaps are coded in memory and the record is
// written in one run.
BOOL RecordBlit(int operation, SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo,
                COLORADJUSTMENT* pca, RECTL* prclTrg, RECTL* prclSrc, POINTL* pptlMask, BRUSHOBJ* pbo, DWORD rop4,
                ULONG mode) {
  JfPdevState* s = RecordingState(psoTrg);
  if (s == nullptr || prclTrg == nullptr) return FALSE;
  // Only a surface of type STYPE_BITMAP has pixels here to code; for another source the target
  // rectangle is erased instead.
  if (psoSrc && psoSrc->iType != STYPE_BITMAP) return EngEraseSurface(psoTrg, prclTrg, 0xFFFFFFFF);
  const bool crop = true;
  // Bits 0 and 1 hold the operation, 2 to 4 tell which optional parts follow, 5 to 7 hold the
  // stretch mode. A plain copy gives 0x05; a stretch in mode 4 gives 0x87.
  BYTE bits = BYTE((operation & 3) | (psoSrc ? 0x04 : 0) | (psoMask ? 0x08 : 0) | (pca ? 0x10 : 0) |
                   ((mode & 7) << 5));
  DWORD error = 0, colorTable = 0, brush = 0, clip = 0;
  // A source cropped to nothing, or a mask without pixels, leaves nothing to draw.
  BitmapShape shape;
  if (psoSrc && !ShapeOf(psoSrc, crop && prclSrc ? prclSrc : nullptr, shape)) return TRUE;
  if (psoMask && !ShapeOf(psoMask, nullptr, shape)) return TRUE;
  if (pxlo && psoSrc) {
    ColorTable t;
    BuildColorTable(s, pxlo, psoSrc->iBitmapFormat, t);
    if (t.kind != 0 && !t.entries.empty()) error = AddColorTable(s, t, &colorTable);
  }
  // A brush that cannot affect the result is neither realised nor recorded; its id stays 0.
  if (pbo && error == 0 && RopUsesPattern(rop4, psoMask != nullptr)) {
    error = RecordBrush(s, pbo, &brush);
    if (error == DWORD(-1)) return FALSE;
  }
  INT32 src[4] = {0, 0, 0, 0};
  if (prclSrc) {
    src[0] = prclSrc->left;
    src[1] = prclSrc->top;
    src[2] = prclSrc->right - prclSrc->left;
    src[3] = prclSrc->bottom - prclSrc->top;
    if (psoSrc && psoSrc->iBitmapFormat != BMF_4RLE && psoSrc->iBitmapFormat != BMF_8RLE && crop) {
      // The coded bitmap starts at the crop, so the origin is counted from there: left 13 at 1 bit
      // gives 5, because the bitmap begins at column 8.
      src[1] = 0;
      src[0] = psoSrc->iBitmapFormat == BMF_1BPP ? (prclSrc->left & 7)
               : psoSrc->iBitmapFormat == BMF_4BPP ? (prclSrc->left & 1) : 0;
      // ShapeOf clamps a negative left edge to column 0, whereas -3 & 7 would give 5.
      if (prclSrc->left < 0) src[0] = 0;
    }
  }
  const INT32 dst[4] = {prclTrg->left, prclTrg->top, prclTrg->right - prclTrg->left, prclTrg->bottom - prclTrg->top};
  INT32 maskOrigin[2] = {0, 0};
  if (psoMask) {
    if (pptlMask) {
      maskOrigin[0] = pptlMask->x;
      maskOrigin[1] = pptlMask->y;
    }
    // A mask too small for the target is laid on the clip's corner. With a mask 100 wide, target
    // left 50, width 400 and clip left 150, the origin becomes -100, so mask column 0 meets x =
    // 150.
    if (psoSrc == nullptr && pco != nullptr &&
        (psoMask->sizlBitmap.cx < LONGLONG(maskOrigin[0]) + dst[2] ||
         psoMask->sizlBitmap.cy < LONGLONG(maskOrigin[1]) + dst[3])) {
      maskOrigin[0] += prclTrg->left - pco->rclBounds.left;
      maskOrigin[1] += prclTrg->top - pco->rclBounds.top;
    }
  }
  if (error) return FALSE;
  if (RecordClip(s, pco, &clip)) return FALSE;
  journal::ByteSink h;
  h.U16(WORD(rop4));
  h.U8(bits);
  h.U32(clip);
  h.U32(brush);
  for (INT32 v : dst) h.I32(v);
  for (INT32 v : src) h.I32(v);
  h.I32(maskOrigin[0]);
  h.I32(maskOrigin[1]);
  // The whole COLORADJUSTMENT, twelve 16-bit fields; it is present only when bit 0x10 above is
  // set.
  if (pca) h.Raw(pca, 24);
  // The bitmaps are coded before anything of the record is written.
  journal::ByteSink source, mask;
  if (psoSrc && (error = CodeBitmap(s, psoSrc, pxlo, colorTable, crop ? prclSrc : nullptr, source))) return FALSE;
  if (psoMask && (error = CodeBitmap(s, psoMask, pxlo, 0, nullptr, mask))) return FALSE;
  WriteOpcode(s, journal::JREC_BLIT);
  Write(s, h.bytes().data(), DWORD(h.size()));
  Write(s, source.bytes().data(), DWORD(source.size()));
  Write(s, mask.bytes().data(), DWORD(mask.size()));
  // The writes are not checked one by one; the error kept in the writer's state decides for all of
  // them.
  return s->w.dwError == 0;
}

}  // namespace

// ClosePage calls this, so a table used again on the next page is written again there and gets a
// new id.
void FreePageColorTables(JfPdevState* s) { s->colorTables.clear(); }

// ---------------------------------------------------------------- the blit entries
BOOL WINAPI JfBitBlt(SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclTrg,
                     POINTL* pptlSrc, POINTL* pptlMask, BRUSHOBJ* pbo, POINTL*, ROP4 rop4) {
  // The call gives only the source's corner. Nothing is scaled, so its rectangle takes the
  // target's size.
  RECTL src{}, *psrc = nullptr;
  if (psoSrc && pptlSrc && prclTrg) {
    src = {pptlSrc->x, pptlSrc->y, pptlSrc->x + (prclTrg->right - prclTrg->left),
           pptlSrc->y + (prclTrg->bottom - prclTrg->top)};
    psrc = &src;
  }
  return RecordBlit(2, psoTrg, psoSrc, psoMask, pco, pxlo, nullptr, prclTrg, psrc, pptlMask, pbo, rop4, 0);
}

BOOL WINAPI JfCopyBits(SURFOBJ* psoDst, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclDst,
                       POINTL* pptlSrc) {
  RECTL src{}, *psrc = nullptr;
  if (psoSrc && pptlSrc && prclDst) {
    src = {pptlSrc->x, pptlSrc->y, pptlSrc->x + (prclDst->right - prclDst->left),
           pptlSrc->y + (prclDst->bottom - prclDst->top)};
    psrc = &src;
  }
  // 0xCCCC is a plain source copy for either state of a mask, so no brush is ever needed.
  return RecordBlit(1, psoDst, psoSrc, nullptr, pco, pxlo, nullptr, prclDst, psrc, nullptr, nullptr, 0xCCCC, 0);
}

BOOL WINAPI JfStretchBlt(SURFOBJ* psoDst, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo,
                         COLORADJUSTMENT* pca, POINTL*, RECTL* prclDst, RECTL* prclSrc, POINTL* pptlMask,
                         ULONG iMode) {
  // Without a mask this is a plain copy; with one, 0xCC copies the source for one mask state and
  // 0xAA leaves the target alone for the other.
  return RecordBlit(3, psoDst, psoSrc, psoMask, pco, pxlo, pca, prclDst, prclSrc, pptlMask, nullptr,
                    psoMask ? 0xCCAA : 0xCCCC, iMode);
}

BOOL WINAPI JfStretchBltROP(SURFOBJ* psoDst, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo,
                            COLORADJUSTMENT* pca, POINTL*, RECTL* prclDst, RECTL* prclSrc, POINTL* pptlMask,
                            ULONG iMode, BRUSHOBJ* pbo, DWORD rop4) {
  return RecordBlit(3, psoDst, psoSrc, psoMask, pco, pxlo, pca, prclDst, prclSrc, pptlMask, pbo, rop4, iMode);
}

BOOL WINAPI JfPaint(SURFOBJ*, CLIPOBJ*, BRUSHOBJ*, POINTL*, MIX) { return FALSE; }

// ---------------------------------------------------------------- brushes
BOOL WINAPI JfRealizeBrush(BRUSHOBJ* pbo, SURFOBJ* psoTarget, SURFOBJ* psoPattern, SURFOBJ*, XLATEOBJ* pxlo,
                           ULONG iHatch) {
  // Runs inside BRUSHOBJ_pvGetRbrush. It only prepares the brush, and a pattern gets its entry in
  // the size table; the brush record is written by RecordBrush when a drawing call first needs it.
  JfPdevState* s = RecordingState(psoTarget);
  if (s == nullptr || pbo == nullptr) return FALSE;
  ColorTable t;
  journal::ByteSink pattern;
  const bool isPattern = iHatch >= HS_DDI_MAX;
  if (isPattern) {
    if (psoPattern == nullptr) return FALSE;
    BuildColorTable(s, pxlo, psoPattern->iBitmapFormat, t);
    // Coded before the allocation because its size is part of the block's. The table id is 0 for
    // now; RecordBrush fills it in.
    if (CodeBitmap(s, psoPattern, pxlo, 0, nullptr, pattern) != 0) return FALSE;
  }
  const size_t bytes = sizeof(JfRealizedBrush) + t.entries.size() * 4 + pattern.size();
  if (bytes > 0xFFFFFFFFull) return FALSE;
  auto* rb = static_cast<JfRealizedBrush*>(BRUSHOBJ_pvAllocRbrush(pbo, ULONG(bytes)));
  if (rb == nullptr) return FALSE;
  // Also sets dwId to 0, which marks the brush as not yet recorded.
  std::memset(rb, 0, bytes);
  rb->iHatch = iHatch;
  rb->dwStamp = s->dwDocumentStamp;  // the stamp its pattern's size entry belongs to
  if (isPattern) {
    rb->iKind = t.kind;
    rb->cEntries = DWORD(t.entries.size());
    rb->cbBitmap = DWORD(pattern.size());
    // A pattern of direct colours has no colour table: nothing to copy, and no
    // table's address to copy from.
    if (!t.entries.empty()) std::memcpy(BrushEntries(rb), t.entries.data(), t.entries.size() * 4);
    if (pattern.size() != 0) std::memcpy(BrushBitmap(rb), pattern.bytes().data(), pattern.size());
  } else if (pxlo) {
    const ULONG* v = pxlo->pulXlate;
    // Index 1 is the foreground and index 0 the background of a hatch, read from the vector when
    // it is long enough.
    rb->dwColor = v && pxlo->cEntries > 1 ? v[1] : XLATEOBJ_iXlate(pxlo, 1);
    rb->dwBackground = v && pxlo->cEntries > 0 ? v[0] : XLATEOBJ_iXlate(pxlo, 0);
  } else {
    rb->dwColor = 0;
    rb->dwBackground = 0xFFFFFF;
  }
  // BrushColor armed the capture and JfDitherColor caught the colour asked for; it replaces the
  // translated one. Disarming here keeps it from being used for a second brush.
  if (s->fCaptureArmed && s->fCaptureCaught) {
    rb->dwColor = s->dwCapturedColor;
    s->fCaptureArmed = FALSE;
  }
  pbo->pvRbrush = rb;
  return TRUE;
}

ULONG WINAPI JfDitherColor(DHPDEV dhpdev, ULONG iMode, ULONG rgb, ULONG* pul) {
  JfPdevState* s = StateOf(reinterpret_cast<PsPdevHead*>(dhpdev));
  // The engine passes the wanted RGB here before it is reduced to a device colour, so this is
  // where BrushColor can learn it.
  if (s && s->fCaptureArmed) {
    s->fCaptureCaught = TRUE;
    s->dwCapturedColor = rgb & 0xFFFFFF;
  }
  PsFuncTable* core = s ? CoreTable(s) : nullptr;
  // DCR_SOLID leaves it to the engine to pick a solid colour.
  return core && core->pfnPsDitherColor ? core->pfnPsDitherColor(dhpdev, iMode, rgb, pul) : DCR_SOLID;
}

// Colour of a brush as one value: the solid colour, the one kept at realisation, or else one
// caught while the brush is realised now.
DWORD BrushColor(JfPdevState* s, BRUSHOBJ* pbo) {
  if (pbo->iSolidColor != 0xFFFFFFFF) return PaletteColor(s, pbo->iSolidColor);
  if (pbo->pvRbrush) return static_cast<JfRealizedBrush*>(pbo->pvRbrush)->dwColor;
  // Must be set before the next call, since JfDitherColor and JfRealizeBrush run within it.
  s->fCaptureArmed = TRUE;
  s->fCaptureCaught = FALSE;
  auto* rb = static_cast<JfRealizedBrush*>(BRUSHOBJ_pvGetRbrush(pbo));
  // Disarmed here too, in case the engine realised nothing; otherwise a later, unrelated brush
  // would take the colour.
  s->fCaptureArmed = FALSE;
  return rb ? rb->dwColor : 0;
}

DWORD RecordBrush(JfPdevState* s, BRUSHOBJ* pbo, DWORD* id) {
  *id = 0;
  if (pbo->iSolidColor != 0xFFFFFFFF) {
    *id = (PaletteColor(s, pbo->iSolidColor) & 0xFFFFFF) | journal::kSolidBrushBit;
    return 0;
  }
  auto* rb = static_cast<JfRealizedBrush*>(pbo->pvRbrush ? pbo->pvRbrush : BRUSHOBJ_pvGetRbrush(pbo));
  // No realised brush could be had. Callers see a value that is not a Windows error code, and
  // RecordBlit gives up at once.
  if (rb == nullptr) return DWORD(-1);
  // Offsets of an earlier document mean nothing in this one, so a brush that outlives its document
  // is recorded again.
  if (rb->dwId != 0 && rb->dwStamp == s->dwDocumentStamp) {
    *id = rb->dwId;
    return 0;
  }
  journal::ByteSink r;
  if (rb->iHatch < HS_DDI_MAX) {
    // Room for the record's own offset, patched in below once the opcode is written.
    r.U32(0);
    r.U8(2);
    r.U8(0);
    r.U32(PaletteColor(s, rb->dwColor));
    r.U32(PaletteColor(s, rb->dwBackground));
    r.U16(WORD(rb->iHatch));
  } else {
    ColorTable t;
    t.kind = rb->iKind;
    t.entries.assign(BrushEntries(rb), BrushEntries(rb) + rb->cEntries);
    DWORD table = 0;
    // Written ahead of the brush record, because the pattern's head must hold the table's id.
    if (DWORD e = AddColorTable(s, t, &table)) return e;
    // The patches below write into the first eight bytes of the head, so it has to be there.
    if (rb->cbBitmap < journal::kBitmapHeadSize) return ERROR_INVALID_PARAMETER;
    BYTE* bitmap = BrushBitmap(rb);
    std::memcpy(bitmap + 4, &table, 4);
    if (rb->dwStamp != s->dwDocumentStamp) {
      // Its size entry belongs to another document's table: it gets one in this one.
      const DWORD index = journal::BitmapSizeCount(&s->w);
      if (DWORD e = journal::AppendBitmapSize(&s->w, rb->cbBitmap - DWORD(journal::kBitmapHeadSize))) return e;
      std::memcpy(bitmap, &index, 4);
    }
    r.U32(0);
    r.U8(3);
    r.U8(0);
    r.U32(rb->cbBitmap);
    r.Raw(bitmap, rb->cbBitmap);
  }
  if (DWORD e = WriteOpcode(s, journal::JREC_BRUSH)) return e;
  // With the opcode at byte 500, cbWritten is 501 and the id 500.
  const DWORD own = s->w.cbWritten - 1;
  r.PatchU32(0, own);
  Write(s, r.bytes().data(), DWORD(r.size()));
  if (s->w.dwError) return s->w.dwError;
  // Kept only after a successful write, so a failed brush is never referred to.
  rb->dwId = own;
  rb->dwStamp = s->dwDocumentStamp;
  *id = own;
  return 0;
}

// Writes a new pen record on each call, with no reuse. The brush comes first, as the pen holds its
// id.
DWORD RecordPen(JfPdevState* s, BRUSHOBJ* pbo, LINEATTRS* la, XFORMOBJ* pxo, DWORD* id) {
  *id = 0;
  DWORD brush = 0;
  if (DWORD e = RecordBrush(s, pbo, &brush)) return e;
  LINEATTRS none{};
  // Without attributes the pen is cosmetic, with width 0 and no dashes.
  if (la == nullptr) la = &none;
  const DWORD styles = la->pstyle ? std::min<ULONG>(la->cstyle, 0x10000) : 0;
  journal::ByteSink r;
  DWORD style = 0;
  // elWidth is a union: an integer for a cosmetic line, a float for a geometric one.
  INT32 width = la->elWidth.l;
  bool transform = false;
  XFORML xf{};
  const bool geometric = (la->fl & LA_GEOMETRIC) != 0;
  if (geometric) {
    // The flags are those of ExtCreatePen. A mitred line with butt ends gives 0x12200; round joins
    // and round caps add nothing because their flags are 0.
    style = 0x10000;
    if (la->iJoin == JOIN_BEVEL) style += 0x1000;
    if (la->iJoin == JOIN_MITER) style += 0x2000;
    if (la->iEndCap == ENDCAP_SQUARE) style += 0x100;
    if (la->iEndCap == ENDCAP_BUTT) style += 0x200;
    const float w = la->elWidth.e;
    // Converting a NaN or a float beyond the integer range is undefined, so such a width becomes
    // 0. Others lose their fraction: 2.7 gives 2.
    width = std::isfinite(w) && std::fabs(w) < 2e9f ? INT32(w) : 0;
    if (pxo) {
      // A transform that cannot be had leaves the pen in device units.
      const ULONG complexity = XFORMOBJ_iGetXform(pxo, &xf);
      transform = complexity != 0 && complexity != DDI_ERROR;
    }
  }
  r.U32(0);
  r.U32(brush);
  r.U32(style);
  r.I32(width);
  DWORD miter;
  std::memcpy(&miter, &la->eMiterLimit, 4);
  r.U32(miter);
  // A 1 here announces the six matrix floats behind the dash lengths.
  r.U8(transform ? 1 : 0);
  r.U32(styles);
  for (DWORD i = 0; i < styles; ++i) {
    const FLOAT_LONG v = la->pstyle[i];
    // Dash lengths share the union with the width and are read by the same rule.
    r.I32(geometric ? (std::isfinite(v.e) && std::fabs(v.e) < 2e9f ? INT32(v.e) : 0) : v.l);
  }
  if (transform)
    for (float f : {xf.eM11, xf.eM12, xf.eM21, xf.eM22, xf.eDx, xf.eDy}) r.F32(f);
  if (DWORD e = WriteOpcode(s, journal::JREC_PEN)) return e;
  const DWORD own = s->w.cbWritten - 1;
  r.PatchU32(0, own);
  Write(s, r.bytes().data(), DWORD(r.size()));
  *id = own;
  return s->w.dwError;
}

}  // namespace recorder
