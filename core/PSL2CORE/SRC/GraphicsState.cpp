// Graphics-state emission.
#include "GraphicsState.h"

#include <cstring>

#include "DrvHeap.h"
#include "ModelGetters.h"
#include "PsPdev.h"
#include "PsWriter.h"
#include "SettingAccessors.h"

namespace {

// Words of the graphics-state block.
constexpr int kWordLink = 0;
constexpr int kWordFlags = 1;
constexpr int kWordLineWidth = 10;
constexpr int kWordColour = 11;
constexpr int kWordColourValid = 12;

struct Snapshot {
  Snapshot* pNext;
  DWORD words[79];
};

DWORD* Block(PsPdev* pdev) { return pdev->adwGraphicsState; }

INT32 Component(DWORD c) { return static_cast<INT32>(c > 128 ? c + 1 : c); }

}  // namespace

DWORD& GsFlags(PsPdev* pdev) { return Block(pdev)[kWordFlags]; }

BOOL EmitSolidColor(PsPdev* pdev, const COLORREF* color) {
  DWORD c = *color & 0xFFFFFF;
  if (pdev->iColourDecision == 0) pdev->iColourDecision = PsAllColoursToBlack(pdev) ? 1 : -1;
  if (pdev->iColourDecision > 0) return PsPrintf(pdev, c == 0xFFFFFF ? "1 g\n" : "0 g\n") > 0;
  DWORD r = c & 0xFF, g = (c >> 8) & 0xFF, b = (c >> 16) & 0xFF;
  if (pdev->fAdjustCurves) {
    r = pdev->abRedCurve[r];
    g = pdev->abGreenCurve[g];
    b = pdev->abBlueCurve[b];
  }
  const DWORD adjusted = r | (g << 8) | (b << 16);
  DWORD* w = Block(pdev);
  if (w[kWordColourValid] == 1 && w[kWordColour] == adjusted) return TRUE;
  w[kWordColour] = adjusted;
  w[kWordColourValid] = 1;
  if (PsIsColourDevmode(pdev) && PsGetColourModel(pdev) != 0) {
    if (r == g && g == b) return PsPrintf(pdev, "%f g\n", Component(r)) > 0;
    return PsPrintf(pdev, "%f %f %f r\n", Component(r), Component(g), Component(b)) > 0;
  }
  DWORD grey = (pdev->awGreyRed[r] + pdev->awGreyGreen[g] + pdev->awGreyBlue[b]) >> 8;
  if (grey > 128) ++grey;
  return PsPrintf(pdev, "%f g\n", static_cast<INT32>(grey)) > 0;
}

BOOL SetLineAttributes(PsPdev* pdev, const LINEATTRS* la, XFORMOBJ*) {
  if (la->fl & LA_GEOMETRIC) {
    PsPrintf(pdev, "%d j\n", la->iJoin == JOIN_ROUND ? 1 : la->iJoin == JOIN_BEVEL ? 2 : 0);
    PsPrintf(pdev, "%d setlinecap\n", la->iEndCap == ENDCAP_ROUND ? 1 : la->iEndCap == ENDCAP_SQUARE ? 2 : 0);
    FLOATL m = la->eMiterLimit < 1.0f ? 1.0f : la->eMiterLimit;
    PsPrintf(pdev, "%f setmiterlimit\n", static_cast<INT32>(m * 256));
    SetLineWidthFixed(pdev, static_cast<LONG>(la->elWidth.e * 256));
    if (la->pstyle == nullptr || la->cstyle == 0) return PsPrintf(pdev, "[]0 sd\n") >= 0;
    PsPrintf(pdev, "[");
    for (ULONG i = 0; i < la->cstyle; ++i) PsPrintf(pdev, "%f ", static_cast<INT32>(la->pstyle[i].e * 256));
    return PsPrintf(pdev, "]%f sd\n", static_cast<INT32>(la->elStyleState.e * 256)) >= 0;
  }
  SetLineWidthFixed(pdev, la->elWidth.l * 256);
  if (la->fl & LA_ALTERNATE) return PsPrintf(pdev, "[1] %f sd\n", la->elStyleState.l * 256) >= 0;
  if (la->pstyle == nullptr || la->cstyle == 0) return PsPrintf(pdev, "[]0 sd\n") >= 0;
  const INT32 u = pdev->wResolution / 25;
  PsPrintf(pdev, "[");
  for (ULONG i = 0; i < la->cstyle; ++i) PsPrintf(pdev, "%f ", la->pstyle[i].l * u * 256);
  return PsPrintf(pdev, "]%f sd\n", la->elStyleState.l * u * 256) >= 0;
}

BOOL ApplyWorldTransform(PsPdev* pdev, const LINEATTRS*, XFORMOBJ* xo) {
  GsFlags(pdev) &= ~GSF_MATRIX_CHANGED;
  XFORML m{};
  const ULONG kind = xo ? XFORMOBJ_iGetXform(xo, &m) : GX_IDENTITY;
  if (xo == nullptr || kind == GX_IDENTITY || kind == DDI_ERROR) return 0;
  INT32 r;
  if (kind == GX_SCALE)
    r = PsPrintf(pdev, "CM %f %f scale\n", static_cast<INT32>(m.eM11 * 256), static_cast<INT32>(m.eM22 * 256));
  else
    r = PsPrintf(pdev, "CM [%f %f %f %f %f %f] concat\n", static_cast<INT32>(m.eM11 * 256),
                 static_cast<INT32>(m.eM12 * 256), static_cast<INT32>(m.eM21 * 256), static_cast<INT32>(m.eM22 * 256),
                 static_cast<INT32>(m.eDx * 256), static_cast<INT32>(m.eDy * 256));
  GsFlags(pdev) |= GSF_MATRIX_CHANGED;
  return r > 0;
}

BOOL SetLineWidthFixed(PsPdev* pdev, LONG width) {
  DWORD* w = Block(pdev);
  if (static_cast<LONG>(w[kWordLineWidth]) == width) return TRUE;
  w[kWordLineWidth] = static_cast<DWORD>(width);
  return PsPrintf(pdev, "%f sl\n", width) > 0;
}

BOOL EmitMoveTo(PsPdev* pdev, const POINTL* p) { return PsPrintf(pdev, "%d %d M\n", p->x, p->y) > 0; }
BOOL EmitLineTo(PsPdev* pdev, const POINTL* p) { return PsPrintf(pdev, "%d %d L\n", p->x, p->y) > 0; }
BOOL EmitCurveTo(PsPdev* pdev, const POINTL* a, const POINTL* b, const POINTL* c) {
  return PsPrintf(pdev, "%d %d %d %d %d %d c\n", a->x, a->y, b->x, b->y, c->x, c->y) > 0;
}
BOOL EmitRectangle(PsPdev* pdev, const RECTL* r, BOOL clip) {
  return PsPrintf(pdev, clip ? "%d %d %d %d CB\n" : "%d %d %d %d B\n", r->right - r->left, r->bottom - r->top,
                  r->left, r->top) > 0;
}
BOOL EmitClipOperator(PsPdev* pdev, BOOL winding) { return PsPrintf(pdev, winding ? "clip\n" : "eoclip\n") > 0; }
BOOL EmitFillOperator(PsPdev* pdev, FLONG fl) { return PsPrintf(pdev, (fl & FP_WINDINGMODE) ? "f\n" : "e\n") > 0; }

BOOL SaveGraphicsState(PsPdev* pdev, BOOL gsave) {
  if (!gsave) return FALSE;
  auto* s = static_cast<Snapshot*>(DrvHeapAlloc(sizeof(Snapshot)));
  if (s == nullptr) return FALSE;
  std::memcpy(s->words, Block(pdev), sizeof s->words);
  s->pNext = static_cast<Snapshot*>(pdev->pSaveLevels);
  pdev->pSaveLevels = s;
  GsFlags(pdev) |= GSF_GSAVE_LEVEL;
  return PsPrintf(pdev, "gs\n") > 0;
}

BOOL RestoreGraphicsState(PsPdev* pdev, BOOL grestore) {
  auto* s = static_cast<Snapshot*>(pdev->pSaveLevels);
  if (s == nullptr || !grestore || !(GsFlags(pdev) & GSF_GSAVE_LEVEL)) return FALSE;
  std::memcpy(Block(pdev), s->words, sizeof s->words);
  pdev->pSaveLevels = s->pNext;
  DrvHeapFree(s);
  PsPrintf(pdev, "gr\n");
  return TRUE;
}

void ResetGraphicsStateCache(PsPdev* pdev) {
  DWORD* w = Block(pdev);
  w[kWordLineWidth] = 0;
  w[kWordColour] = 0;
  w[kWordColourValid] = 0;
  (void)kWordLink;
}

INT32 WritePsResource(PsPdev* pdev, DWORD id) {
  ULONG size = 0;
  const auto* p = static_cast<const BYTE*>(EngFindResource(pdev->hCoreModule, static_cast<int>(id), 259, &size));
  if (p == nullptr || size < 3) return 0;
  const DWORD n = p[0] | (p[1] << 8);
  if (n + 3 > size) return 0;
  return PsWrite(pdev, p + 2, n, kDataKindKeep);
}
