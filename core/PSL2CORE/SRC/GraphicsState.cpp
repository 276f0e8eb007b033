// Graphics-state emission and its cache.
#include "GraphicsState.h"

#include <cmath>
#include <cstring>

#include "CoreSeams.h"
#include "FontDownload.h"
#include "DrvHeap.h"
#include "DscComments.h"
#include "ModelGetters.h"
#include "PdevLifecycle.h"
#include "PsPdev.h"
#include "PsWriter.h"
#include "SettingAccessors.h"
#include "TextOut.h"

namespace {

// Writes the PostScript for colours, line attributes, matrices, paths and save levels, leaving out
// colour and line settings that the cached block shows are already in force. SaveGraphicsState
// pushes a copy of the block onto pSaveLevels and RestoreGraphicsState pops it while writing the
// matching operator, so cache and printer move together. The block points to three heap pieces,
// the dash style, the font states and the downloaded-font bits, and each bytewise copy of it must
// settle who owns them. FlushFonts closes open levels with output where it can; FreeGraphicsState
// drops them without any.
GraphicsStateBlock& Block(PsPdev* pdev) { return pdev->gsBlock; }
GraphicsStateSnapshot*& SaveLevels(PsPdev* pdev) { return pdev->pSaveLevels; }

// ---------------------------------------------------------------- font-state list
void FreeFontStates(FontStateNode* node) {
  while (node != nullptr) {
    FontStateNode* next = node->pNext;
    DrvHeapFree(node);
    node = next;
  }
}

// A deep copy; FALSE (and nothing kept) when memory runs out.
BOOL CopyFontStates(const FontStateNode* from, FontStateNode** out) {
  *out = nullptr;
  // tail is the link to fill next, so the copy keeps the source's order without a second walk.
  FontStateNode** tail = out;
  for (; from != nullptr; from = from->pNext) {
    auto* n = static_cast<FontStateNode*>(DrvHeapAlloc(sizeof(FontStateNode)));
    if (n == nullptr) {
      FreeFontStates(*out);
      *out = nullptr;
      return FALSE;
    }
    *n = *from;
    // The node was copied whole, link included. Without this reset, a later failed allocation
    // would make FreeFontStates run on into the source list and free it.
    n->pNext = nullptr;
    *tail = n;
    tail = &n->pNext;
  }
  return TRUE;
}

// ---------------------------------------------------------------- downloaded-font bits
DWORD FontBitWords(const PsPdev* pdev) { return (pdev->fonts.cFonts + 31) / 32; }
// The block has no set of its own until a FontSV save gives it one, so until then reads and clears
// go to the PDEV's set.
DWORD* CurrentFontBits(PsPdev* pdev) {
  DWORD* bits = Block(pdev).pDownloadedFontBits;
  return bits != nullptr ? bits : pdev->fonts.pDownloadedFontBits;
}
// The block's bit set when it is a save level's copy (not the PDEV's own).
void ReleaseBlockFontBits(PsPdev* pdev) {
  DWORD* bits = Block(pdev).pDownloadedFontBits;
  if (bits != nullptr && bits != pdev->fonts.pDownloadedFontBits) DrvHeapFree(bits);
  Block(pdev).pDownloadedFontBits = nullptr;
}

// Only the pointer is cleared and cstyle keeps its old value, which is why SetLineAttributes
// counts a null pstyle as zero entries.
void ReleaseStyleCopy(GraphicsStateBlock& b) {
  DrvHeapFree(b.laCache.pstyle);
  b.laCache.pstyle = nullptr;
}

// Pops the innermost save level into the block, freeing what the live block owned:
// its font-state list, its style copy and, when it is not the level's own, its
// downloaded-font bit set.
void PopSaveLevel(PsPdev* pdev) {
  // The caller must have checked that a level exists, since snap is used at once.
  GraphicsStateSnapshot* snap = SaveLevels(pdev);
  GraphicsStateBlock& blk = Block(pdev);
  FreeFontStates(blk.pFontStates);
  ReleaseStyleCopy(blk);
  // After a gsave both blocks hold the same bit set, which must survive the pop; after a FontSV
  // save the live block has its own copy, which ends here.
  if (blk.pDownloadedFontBits != snap->block.pDownloadedFontBits) ReleaseBlockFontBits(pdev);
  // This hands the snapshot's pointers to the live block, so the frees come before it and
  // afterwards only the snapshot node itself is released, not what it pointed to.
  std::memcpy(&blk, &snap->block, sizeof blk);
  blk.pLink = nullptr;
  SaveLevels(pdev) = snap->pNext;
  DrvHeapFree(snap);
}

constexpr XFORML kIdentity = {1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f};

// The graphics state's saves and restores are the driver's own: one written while an
// application's PostScript stretch is open closes that stretch first, so that the
// stretch's own restore never takes the driver's save for its own.
BOOL Write(PsPdev* pdev, const char* text) { return PsWrite(pdev, text, static_cast<DWORD>(std::strlen(text)), kDataKindDriver); }

BOOL PatternMode(const PsPdev* pdev) { return pdev->fWatermarkPatternMode != 0; }

}  // namespace

// Gives 24.8 fixed point: 1.5 becomes 384 and -0.75 becomes -192. A NaN gives 0, and values out of
// range stop at the LONG limits, as converting them directly would be undefined: 10000000.0 would
// need 2560000000 and gives 0x7FFFFFFF.
LONG FloatToFixed8(FLOATL value) {
  const double v = static_cast<double>(value) * 256.0;
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return 0x7FFFFFFF;
  if (v <= -2147483648.0) return static_cast<LONG>(0x80000000u);
  return static_cast<LONG>(v);  // towards zero
}

BOOL HasOpenSaveLevel(const PsPdev* pdev) { return pdev->pSaveLevels != nullptr; }

// ---------------------------------------------------------------- colour
BOOL EmitSolidColor(PsPdev* pdev, const COLORREF* color) {
  if (pdev == nullptr || color == nullptr) return FALSE;
  // Zero means not yet decided, so the setting is read once and then remembered as 1 or -1.
  if (pdev->colour.iColourDecision == 0) pdev->colour.iColourDecision = PsGetAllColoursToBlack(pdev) != 0 ? 1 : -1;
  if (pdev->colour.iColourDecision > 0) {
    // Only full white stays white; even RGB(255,255,254) prints black. The top byte of the
    // COLORREF is masked off first. This branch neither reads nor updates the colour cache.
    const bool white = (*color & 0x00FFFFFF) == 0x00FFFFFF;
    if (PatternMode(pdev)) return PsPrintf(pdev, "%d mypattern setcolor\n", white ? 1 : 0);
    return Write(pdev, white ? "1 g\n" : "0 g\n");
  }
  DWORD r = GetRValue(*color), g = GetGValue(*color), b = GetBValue(*color);
  if (pdev->colour.fAdjustCurves) {
    r = pdev->colour.abRedCurve[r];
    g = pdev->colour.abGreenCurve[g];
    b = pdev->colour.abBlueCurve[b];
  }
  const DWORD adjusted = RGB(r, g, b);
  GraphicsStateBlock& blk = Block(pdev);
  // The comparison uses the colour after the curves, so two inputs that the curves map to one
  // value count as the same. Pattern mode writes its colour every time.
  if (blk.fColourValid == 1 && blk.dwColour == adjusted && !PatternMode(pdev)) return TRUE;
  blk.dwColour = adjusted;
  blk.fColourValid = 1;
  // Stretches 0-255 to 0-256 so that full intensity is exactly 1.0 in 24.8: 255 becomes 256, 129
  // becomes 130, and 128 stays one half.
  auto up = [](DWORD c) { return c > 128 ? c + 1 : c; };
  r = up(r);
  g = up(g);
  b = up(b);
  const bool pattern = PatternMode(pdev);
  BOOL ok;
  // Three equal components need only the one-number gray operator. In pattern mode just the
  // operands are written here, with dup dup making three of one, and the setcolor follows at the
  // end.
  if (PsIsColourDevmode(pdev) && PsGetColourModel(pdev) != 0) {
    if (r == g && g == b)
      ok = PsPrintf(pdev, "%f%s", Fix24_8{static_cast<INT32>(r)}, pattern ? " dup dup" : " g\n");
    else
      ok = PsPrintf(pdev, "%f %f %f%s", Fix24_8{static_cast<INT32>(r)}, Fix24_8{static_cast<INT32>(g)},
                    Fix24_8{static_cast<INT32>(b)}, pattern ? "" : " r\n");
  } else {
    auto clamp = [](DWORD c) { return c > 255 ? 255u : c; };
    // The stretch above can yield 256, so clamp brings the table index back to 255. The gray
    // result is then stretched in the same way.
    DWORD gray = (DWORD(pdev->colour.awGreyRed[clamp(r)]) + pdev->colour.awGreyGreen[clamp(g)] + pdev->colour.awGreyBlue[clamp(b)]) >> 8;
    if (gray > 128) ++gray;
    ok = PsPrintf(pdev, "%f%s", Fix24_8{static_cast<INT32>(gray)}, pattern ? "" : " g\n");
  }
  if (pattern) ok = Write(pdev, " mypattern setcolor\n");
  return ok;
}

// ---------------------------------------------------------------- lines
BOOL SetLineWidthFixed(PsPdev* pdev, LONG width) {
  if (pdev == nullptr) return FALSE;
  GraphicsStateBlock& blk = Block(pdev);
  if (blk.lLineWidth == width) return TRUE;
  blk.lLineWidth = width;
  return PsPrintf(pdev, "%f sl\n", Fix24_8{width});
}

BOOL SetLineAttributes(PsPdev* pdev, const LINEATTRS* la, XFORMOBJ*) {
  if (pdev == nullptr || la == nullptr) return FALSE;
  GraphicsStateBlock& blk = Block(pdev);
  LINEATTRS& cache = blk.laCache;
  // A null pstyle means a solid line, whatever cstyle says.
  const ULONG count = la->pstyle != nullptr ? la->cstyle : 0;
  if (la->fl & LA_GEOMETRIC) {
    if (la->iJoin != cache.iJoin) {
      cache.iJoin = la->iJoin;
      // PostScript numbers joins 0 miter, 1 round, 2 bevel, and caps 0 butt, 1 round, 2 square.
      // The engine's codes differ, so they are mapped by name and anything else becomes 0.
      PsPrintf(pdev, "%d j\n", la->iJoin == JOIN_ROUND ? 1 : la->iJoin == JOIN_BEVEL ? 2 : 0);
    }
    if (la->iEndCap != cache.iEndCap) {
      cache.iEndCap = la->iEndCap;
      PsPrintf(pdev, "%d setlinecap\n", la->iEndCap == ENDCAP_ROUND ? 1 : la->iEndCap == ENDCAP_SQUARE ? 2 : 0);
    }
    // PostScript does not accept a miter limit below 1, so 0.5 is written and cached as 1.0.
    const FLOATL miter = la->eMiterLimit < 1.0f ? 1.0f : la->eMiterLimit;  // a NaN stays and always differs
    if (!(miter == cache.eMiterLimit)) {
      cache.eMiterLimit = miter;
      PsPrintf(pdev, "%f setmiterlimit\n", Fix24_8{FloatToFixed8(miter)});
    }
    SetLineWidthFixed(pdev, FloatToFixed8(la->elWidth.e));
    // Geometric lines hold width, style and style state as floats, so the e members are compared
    // here; the cosmetic branch uses the l members of the same unions.
    bool same = count == (cache.pstyle != nullptr ? cache.cstyle : 0) && la->elStyleState.e == cache.elStyleState.e;
    for (ULONG i = 0; same && i < count; ++i) same = la->pstyle[i].e == cache.pstyle[i].e;
    if (same) return TRUE;
    if (count == 0) {
      PsPrintf(pdev, "[]0 sd\n");
    } else {
      PsPrintf(pdev, "[");
      for (ULONG i = 0; i < count; ++i) PsPrintf(pdev, "%f ", Fix24_8{FloatToFixed8(la->pstyle[i].e)});
      PsPrintf(pdev, "]%f sd\n", Fix24_8{FloatToFixed8(la->elStyleState.e)});
    }
    // The clamped miter limit has to outlive the structure copy. If the caller's 0.5 were stored,
    // it would differ from the clamped 1.0 on the next call and be written again.
    const LONG join = cache.iJoin, cap = cache.iEndCap;
    const FLOATL keptMiter = cache.eMiterLimit;
    ReleaseStyleCopy(blk);
    cache = *la;
    cache.iJoin = join;
    cache.iEndCap = cap;
    cache.eMiterLimit = keptMiter;
    cache.cstyle = count;
    // The structure copy has just brought in the caller's pointer. It is cleared before the
    // allocation, so that a failure cannot leave the cache holding, and later freeing, an array it
    // does not own.
    cache.pstyle = nullptr;
    auto* copy = static_cast<FLOAT_LONG*>(DrvHeapAllocZeroed(sizeof(FLOAT_LONG) * (count > 0 ? count : 1)));
    if (copy == nullptr) return FALSE;
    for (ULONG i = 0; i < count; ++i) copy[i] = la->pstyle[i];
    cache.pstyle = copy;
    return TRUE;
  }

  // Cosmetic lines.
  SetLineWidthFixed(pdev, la->elWidth.l * 256);
  if (la->fl & LA_ALTERNATE) {
    PsPrintf(pdev, "[1] ");
    return PsPrintf(pdev, "%f sd\n", Fix24_8{la->elStyleState.l * 256});
  }
  // A geometric cache holds floats in these unions, so its bits cannot be compared as integers.
  // ResetGraphicsStateCache sets LA_GEOMETRIC too, which makes the first styled or solid cosmetic
  // line after it write its dash.
  bool same = (cache.fl & LA_GEOMETRIC) == 0 && count == (cache.pstyle != nullptr ? cache.cstyle : 0) &&
              la->elStyleState.l == cache.elStyleState.l;
  for (ULONG i = 0; same && i < count; ++i) same = la->pstyle[i].l == cache.pstyle[i].l;
  if (same) return TRUE;
  if (count == 0) {
    PsPrintf(pdev, "[]0 sd\n");
  } else {
    // At 600 dots per inch a unit is 24 pixels, so a style entry of 3 gives 72 pixels, or 18432 in
    // 24.8.
    const LONG unit = EffectiveResolution(pdev) / 25;  // one style unit is a 25th of an inch
    PsPrintf(pdev, "[");
    for (ULONG i = 0; i < count; ++i) PsPrintf(pdev, "%f ", Fix24_8{la->pstyle[i].l * unit * 256});
    PsPrintf(pdev, "]%f sd\n", Fix24_8{la->elStyleState.l * unit * 256});
  }
  auto* copy = static_cast<FLOAT_LONG*>(DrvHeapAllocZeroed(sizeof(FLOAT_LONG) * (count > 0 ? count : 1)));
  if (copy == nullptr) return FALSE;
  for (ULONG i = 0; i < count; ++i) copy[i] = la->pstyle[i];
  ReleaseStyleCopy(blk);
  // Join, cap and miter limit are left alone: nothing was written for them on this branch, so the
  // cache must go on showing the earlier values.
  cache.fl = la->fl;
  cache.elWidth = la->elWidth;
  cache.cstyle = count;
  cache.elStyleState = la->elStyleState;
  cache.pstyle = copy;
  return TRUE;
}

// A zero result need not be a failure: it is also what an identity transform gives, for which no
// matrix is written. GSF_MATRIX_CHANGED is cleared first and set again only when one has been
// written.
BOOL ApplyWorldTransform(PsPdev* pdev, const LINEATTRS*, XFORMOBJ* xo) {
  if (pdev == nullptr) return FALSE;
  GraphicsStateBlock& blk = Block(pdev);
  XFORML m{};
  const ULONG complexity = xo != nullptr ? XFORMOBJ_iGetXform(xo, &m) : DDI_ERROR;
  if (complexity != DDI_ERROR) blk.xformWorld = m;
  blk.dwGsFlags &= ~GSF_MATRIX_CHANGED;
  if (complexity == DDI_ERROR || complexity == GX_IDENTITY) return 0;
  INT32 r;
  // A pure scale needs two factors. Everything else that is not the identity, a plain offset
  // included, takes the full six-number form so that its translation is kept.
  if (complexity == GX_SCALE) {
    r = PsPrintf(pdev, "CM %f %f scale\n", Fix24_8{FloatToFixed8(m.eM11)}, Fix24_8{FloatToFixed8(m.eM22)});
  } else {
    PsPrintf(pdev, "CM [");
    PsPrintf(pdev, "%f %f %f %f %f %f", Fix24_8{FloatToFixed8(m.eM11)}, Fix24_8{FloatToFixed8(m.eM12)},
             Fix24_8{FloatToFixed8(m.eM21)}, Fix24_8{FloatToFixed8(m.eM22)}, Fix24_8{FloatToFixed8(m.eDx)},
             Fix24_8{FloatToFixed8(m.eDy)});
    r = PsPrintf(pdev, "] concat\n");
  }
  blk.dwGsFlags |= GSF_MATRIX_CHANGED;
  return r;
}

// ---------------------------------------------------------------- path and paint
// Coordinates are whole device pixels; the callers shift the engine's 28.4 values.

BOOL EmitMoveTo(PsPdev* pdev, const POINTL* p) { return p && PsPrintf(pdev, "%d %d M\n", p->x, p->y); }
BOOL EmitLineTo(PsPdev* pdev, const POINTL* p) { return p && PsPrintf(pdev, "%d %d L\n", p->x, p->y); }
BOOL EmitCurveTo(PsPdev* pdev, const POINTL* a, const POINTL* b, const POINTL* c) {
  if (!a || !b || !c) return FALSE;
  return PsPrintf(pdev, "%d %d %d %d %d %d c\n", a->x, a->y, b->x, b->y, c->x, c->y);
}
// Operands are width, height, left, top: a rectangle with left 10, top 20, right 110 and bottom 70
// is written as 100 50 10 20.
BOOL EmitRectangle(PsPdev* pdev, const RECTL* r, BOOL clip) {
  if (r == nullptr) return FALSE;
  return PsPrintf(pdev, "%d %d %d %d %s", r->right - r->left, r->bottom - r->top, r->left, r->top,
                  clip ? "CB\n" : "B\n");
}
BOOL EmitClipOperator(PsPdev* pdev, BOOL winding) { return Write(pdev, winding ? "clip\n" : "eoclip\n"); }
BOOL EmitFillOperator(PsPdev* pdev, FLONG flOptions) {
  if (pdev == nullptr) return FALSE;
  if (pdev->iWatermarkOutlineWidth != 0) {
    // The outline sets its width without going through SetLineWidthFixed, so the cached width is
    // marked unknown and the next request is written even if it equals the old one.
    Block(pdev).lLineWidth = -1;
    return PsPrintf(pdev, "%f slwmark s\n", Fix24_8{pdev->iWatermarkOutlineWidth * 256});
  }
  return Write(pdev, (flOptions & FP_WINDINGMODE) ? "f\n" : "e\n");
}

// ---------------------------------------------------------------- save levels
BOOL SaveGraphicsState(PsPdev* pdev, BOOL gsave) {
  if (pdev == nullptr) return FALSE;
  GraphicsStateBlock& blk = Block(pdev);
  if (!gsave && (blk.dwGsFlags & GSF_FONTSV_OPEN)) return FALSE;  // font save levels do not nest
  DWORD* bitsCopy = nullptr;
  if (!gsave) {
    // The level's own copy of the downloaded-font bits, made before anything changes.
    const DWORD words = FontBitWords(pdev);
    // Room for at least one word, even with no fonts; 40 fonts need (40 + 31) / 32 = 2 words.
    bitsCopy = static_cast<DWORD*>(DrvHeapAlloc(words > 0 ? words * sizeof(DWORD) : sizeof(DWORD)));
    if (bitsCopy == nullptr) return FALSE;
    const DWORD* bits = CurrentFontBits(pdev);
    if (bits != nullptr && words > 0)
      std::memcpy(bitsCopy, bits, words * sizeof(DWORD));
    else
      std::memset(bitsCopy, 0, words > 0 ? words * sizeof(DWORD) : sizeof(DWORD));
  }
  auto* snap = static_cast<GraphicsStateSnapshot*>(DrvHeapAlloc(sizeof(GraphicsStateSnapshot)));
  if (snap == nullptr) {
    DrvHeapFree(bitsCopy);
    return FALSE;
  }
  // At this point both blocks point to the same style and font-state list; the steps below give
  // each side its own.
  std::memcpy(&snap->block, &blk, sizeof blk);
  snap->fGsave = gsave;
  // The style copy belongs to the snapshot now; the live block keeps an equal copy.
  if (blk.laCache.pstyle != nullptr) {
    // SetLineAttributes allocates at least one element even for a solid line, so one is copied
    // when cstyle is 0.
    const ULONG n = blk.laCache.cstyle > 0 ? blk.laCache.cstyle : 1;
    auto* style = static_cast<FLOAT_LONG*>(DrvHeapAlloc(sizeof(FLOAT_LONG) * n));
    if (style == nullptr) {
      DrvHeapFree(snap);
      DrvHeapFree(bitsCopy);
      return FALSE;
    }
    std::memcpy(style, blk.laCache.pstyle, sizeof(FLOAT_LONG) * n);
    blk.laCache.pstyle = style;
  }
  if (!CopyFontStates(blk.pFontStates, &snap->block.pFontStates)) {
    // Undoes the style swap: the live block's new copy is freed and it takes back the original
    // that the snapshot was holding.
    ReleaseStyleCopy(blk);
    blk.laCache.pstyle = snap->block.laCache.pstyle;
    DrvHeapFree(snap);
    DrvHeapFree(bitsCopy);
    return FALSE;
  }
  snap->pNext = SaveLevels(pdev);
  snap->block.pLink = snap->pNext;
  SaveLevels(pdev) = snap;
  if (gsave) {
    blk.dwGsFlags &= ~GSF_RESOURCE_MARKS;
    blk.dwGsFlags |= GSF_GSAVE_LEVEL;
    return Write(pdev, "gs\n");
  }
  blk.dwGsFlags &= ~GSF_GSAVE_LEVEL;
  blk.dwGsFlags &= ~GSF_RESOURCE_MARKS;
  // Records which resources had been sent before the save, as bits 0x800 to 0x8000, which together
  // make up GSF_RESOURCE_MARKS. RestoreGraphicsState reads them back.
  for (int i = 0; i < 5; ++i)
    if (pdev->dwJobFlags & kResourceSentJobFlags[i]) blk.dwGsFlags |= 0x800u << i;
  blk.dwGsFlags |= GSF_FONTSV_OPEN;
  const BOOL r = PsPrintf(pdev, "%s /FontSV save put\n", "QJX_PS_97");
  // From here on, font bits set or cleared touch only this level's copy; the older set waits in
  // the snapshot.
  blk.pDownloadedFontBits = bitsCopy;
  return r;
}

// A gsave level can be closed only when it is the innermost. Closing the FontSV level first closes
// the gsave levels opened inside it, with one gr for each.
BOOL RestoreGraphicsState(PsPdev* pdev, BOOL grestore) {
  if (pdev == nullptr || SaveLevels(pdev) == nullptr) return FALSE;
  GraphicsStateBlock& blk = Block(pdev);
  if (grestore) {
    if (!(blk.dwGsFlags & GSF_GSAVE_LEVEL)) return FALSE;
  } else {
    if (!(blk.dwGsFlags & GSF_FONTSV_OPEN)) return FALSE;
    while ((blk.dwGsFlags & GSF_GSAVE_LEVEL) && SaveLevels(pdev) != nullptr)
      if (!RestoreGraphicsState(pdev, TRUE)) break;
  }
  if (SaveLevels(pdev) == nullptr) return FALSE;
  // Must be read after the inner gsave levels are gone, since their marks were cleared, and before
  // the pop, which replaces the flags.
  const DWORD fontSvMarks = blk.dwGsFlags;  // the marks the FontSV save set
  PopSaveLevel(pdev);
  if (grestore) return Write(pdev, "gr\n");
  // A PostScript restore discards what was defined since the save, so resources sent inside the
  // level are marked unsent. For i = 2 the flag stays only if mark 0x2000 was set when the level
  // opened.
  for (int i = 0; i < 5; ++i)
    if ((pdev->dwJobFlags & kResourceSentJobFlags[i]) && !(fontSvMarks & (0x800u << i)))
      pdev->dwJobFlags &= ~kResourceSentJobFlags[i];
  const BOOL r = Write(pdev, "FontSV restore\n");
  // Runs after the pop, so the bits it clears are those of the level now current.
  ForgetDownloadedFonts(pdev);
  return r;
}

BOOL FlushFonts(PsPdev* pdev) {
  if (pdev == nullptr) return FALSE;
  BOOL r = FlushDownloadedFonts(pdev);
  // Each pass takes off at least one level, by a restore or by a bare pop, so the loop ends even
  // when a restore is refused.
  while (SaveLevels(pdev) != nullptr) {
    const BOOL gs = (Block(pdev).dwGsFlags & GSF_GSAVE_LEVEL) != 0;
    if (!gs && !(Block(pdev).dwGsFlags & GSF_FONTSV_OPEN)) {
      // A level whose kind the flags lost: drop it without output rather than loop.
      PopSaveLevel(pdev);
      continue;
    }
    const GraphicsStateSnapshot* before = SaveLevels(pdev);
    r = RestoreGraphicsState(pdev, gs);
    if (SaveLevels(pdev) == before) PopSaveLevel(pdev);  // refused: dropped without output
  }
  return r;
}

void ForgetDownloadedFonts(PsPdev* pdev) {
  if (pdev == nullptr) return;
  ClearDownloadState(pdev);
  DWORD* bits = CurrentFontBits(pdev);
  if (bits != nullptr && FontBitWords(pdev) > 0) std::memset(bits, 0, FontBitWords(pdev) * sizeof(DWORD));
}

BOOL EmitBeginEPSF(PsPdev* pdev) {
  if (pdev == nullptr) return FALSE;
  GraphicsStateBlock& blk = Block(pdev);
  // The flag is part of the block, so returning to a level saved before the definitions clears it
  // and the next figure sends them again. After FontSV restore this is necessary, as the printer
  // has dropped them.
  if (!(blk.dwGsFlags & GSF_EPSF_DEFINED)) {
    // The figure is a document of its own on the page, as an overlay is: its showpage
    // does nothing and its page-device requests are dropped (the host owns the page
    // device; a request would start the page afresh and wipe what it holds).
    static const char* const kLines[8] = {
        "/BeginEPSF {/b4_Inc_state save def /dict_count countdictstack def",
        "/op_count count 1 sub def userdict begin /showpage {} def /setpagedevice {pop} def",
        "0 setgray 0 setlinecap 1 setlinewidth 0 setlinejoin",
        "10 setmiterlimit [] 0 setdash newpath",
        "/languagelevel where {pop languagelevel 1 ne",
        "{false setstrokeadjust false setoverprint} if } if } bind def",
        "/EndEPSF {count op_count sub {pop} repeat",
        "countdictstack dict_count sub {end} repeat b4_Inc_state restore} bind def",
    };
    // A structured job brackets them: a page that carries them is read as a whole.
    const bool bracket = PsGetDSC(pdev) > 0;
    if (bracket) {
      Write(pdev, "\n%%BeginResource: procset QJX_EPSF 1.0 0\n");
      NoteDscResource(pdev, kDscResourceSupplied, "procset", "QJX_EPSF 1.0 0");
    }
    // BeginEPSF records the depth of the operand and dictionary stacks, and EndEPSF removes
    // whatever the figure left there before its restore, which can fail if newer objects remain on
    // a stack.
    for (const char* line : kLines) {
      Write(pdev, line);
      Write(pdev, "\n");
    }
    if (bracket) Write(pdev, "%%EndResource\n");
    blk.dwGsFlags |= GSF_EPSF_DEFINED;
  }
  return Write(pdev, "BeginEPSF\n");
}

// Must follow an EmitBeginEPSF, whose counts and save object the EndEPSF procedure uses.
BOOL EmitEndEPSF(PsPdev* pdev) { return pdev && Write(pdev, "EndEPSF\n"); }

void ResetGraphicsStateCache(PsPdev* pdev) {
  if (pdev == nullptr) return;
  GraphicsStateBlock& blk = Block(pdev);
  // Released before the structure is overwritten, which would lose the only pointer to the copy.
  ReleaseStyleCopy(blk);
  blk.laCache = LINEATTRS{};
  blk.laCache.fl = LA_GEOMETRIC;
  blk.laCache.iJoin = JOIN_MITER;
  blk.laCache.iEndCap = ENDCAP_BUTT;
  blk.laCache.elWidth.e = 0.0f;
  blk.laCache.eMiterLimit = 10.0f;
  blk.lLineWidth = 0;
  blk.dwColour = 0;
  // dwColour 0 is also black, so without this flag the first black would be taken as already set.
  blk.fColourValid = 0;
  blk.adwFontId[0] = blk.adwFontId[1] = 0;
  const FLOATL identity[6] = {1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f};
  std::memcpy(blk.aeFontMatrix, identity, sizeof identity);
  std::memcpy(blk.aeFontMatrix2, identity, sizeof identity);
  blk.xformWorld = kIdentity;
  blk.wEmSize = 0;
  blk.dwTextScale = 2560;
  FreeFontStates(blk.pFontStates);
  blk.pFontStates = nullptr;
}

void ResetGraphicsState(PsPdev* pdev) {
  if (pdev == nullptr) return;
  ResetGraphicsStateCache(pdev);
  // This also clears the level bits, and RestoreGraphicsState refuses to close a level without
  // them, so no save level should be open here.
  Block(pdev).dwGsFlags = 0;
}

void FreeGraphicsState(PsPdev* pdev) {
  if (pdev == nullptr) return;
  while (SaveLevels(pdev) != nullptr) PopSaveLevel(pdev);
  // With every level popped, the live block owns the last list and style copy. The PDEV's own font
  // bits are not freed by the calls below.
  FreeFontStates(Block(pdev).pFontStates);
  Block(pdev).pFontStates = nullptr;
  ReleaseStyleCopy(Block(pdev));
  ReleaseBlockFontBits(pdev);
}
