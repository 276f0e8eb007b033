// The clip of a drawing call: nothing when the clip cannot cut the drawing, a
// rectangle, or the region's outline; always inside a "gs" level of its own.
#include <algorithm>

#include "GradientFill.h"
#include "GraphicsState.h"
#include "PsPdev.h"
#include "PsWriter.h"
#include "VectorPaint.h"

namespace {

bool Contains(const RECTL& outer, const RECTL& inner) {
  return outer.left <= inner.left && outer.top <= inner.top && outer.right >= inner.right &&
         outer.bottom >= inner.bottom;
}

// The region as its rectangles, for when its outline cannot be had or written: each
// rectangle a closed figure; the rectangles of a region do not overlap, so either
// rule gives the region. No rectangle at all leaves an empty path, which clips
// everything away, as the empty region does.
void EmitRegionRectangles(PsPdev* pdev, CLIPOBJ* pco, RECTL* bounds) {
  PsPrintf(pdev, "n\n");
  CLIPOBJ_cEnumStart(pco, TRUE, CT_RECTANGLES, CD_ANY, 0);
  struct {
    ULONG c;
    RECTL arcl[16];
  } batch;
  bool any = false;
  RECTL all{0, 0, 0, 0};
  BOOL more;
  do {
    batch.c = 0;
    more = CLIPOBJ_bEnum(pco, sizeof batch, reinterpret_cast<ULONG*>(&batch));
    for (ULONG i = 0; i < std::min<ULONG>(batch.c, 16); ++i) {
      const RECTL& r = batch.arcl[i];
      if (r.left >= r.right || r.top >= r.bottom) continue;
      EmitRectangle(pdev, &r, FALSE);
      PsPrintf(pdev, "cp\n");
      if (!any) {
        all = r;
        any = true;
      } else {
        all.left = std::min(all.left, r.left);
        all.top = std::min(all.top, r.top);
        all.right = std::max(all.right, r.right);
        all.bottom = std::max(all.bottom, r.bottom);
      }
    }
  } while (more);
  if (bounds) *bounds = any ? all : RECTL{0, 0, 0, 0};
}

}  // namespace

BOOL EmitClipObject(PsPdev* pdev, CLIPOBJ* pco, RECTL* pclipBounds, const RECTL* pdrawBounds, BOOL* pfFailed) {
  if (pfFailed) *pfFailed = FALSE;
  if (pco == nullptr || (pdev->dwPageFlags & kPageFlagPathOpen) || pco->iDComplexity == DC_TRIVIAL) return FALSE;
  if (pco->iDComplexity == DC_RECT) {
    if (pdrawBounds != nullptr && Contains(pco->rclBounds, *pdrawBounds)) return FALSE;
    if (!SaveGraphicsState(pdev, TRUE)) {
      if (pfFailed) *pfFailed = TRUE;
      return FALSE;
    }
    PsPrintf(pdev, "n\n");
    EmitRectangle(pdev, &pco->rclBounds, TRUE);
    if (pclipBounds) *pclipBounds = pco->rclBounds;
    return TRUE;
  }
  if (pco->iDComplexity != DC_COMPLEX) return FALSE;
  if (!SaveGraphicsState(pdev, TRUE)) {
    if (pfFailed) *pfFailed = TRUE;
    return FALSE;
  }
  PATHOBJ* ppo = CLIPOBJ_ppoGetPath(pco);
  if (ppo != nullptr && EmitPathObject(pdev, ppo, FALSE, nullptr, nullptr)) {
    RECTFX b;
    PATHOBJ_vGetBounds(ppo, &b);
    if (pclipBounds) *pclipBounds = RECTL{b.xLeft >> 4, b.yTop >> 4, (b.xRight >> 4) + 1, (b.yBottom >> 4) + 1};
  } else {
    // Without its outline the region is set from its rectangles: a drawing never
    // goes out less clipped than the region asks.
    EmitRegionRectangles(pdev, pco, pclipBounds);
  }
  if (ppo != nullptr) EngDeletePath(ppo);
  PsPrintf(pdev, "eoclip\n");
  return TRUE;
}

BOOL BeginClip(PsPdev* pdev, CLIPOBJ* pco, RECTL* pclipBounds, const RECTL* pdrawBounds, BOOL* pfFailed) {
  BOOL opened = EmitClipObject(pdev, pco, pclipBounds, pdrawBounds, pfFailed);
  if (pdev->pGradientMeshClip == nullptr || (pfFailed && *pfFailed)) return opened;
  // While a triangle gradient is rendered, everything drawn stays inside the
  // triangles, whatever the call's own clip.
  if (!opened && !SaveGraphicsState(pdev, TRUE)) {
    if (pfFailed) *pfFailed = TRUE;
    return FALSE;
  }
  PsPrintf(pdev, "n\n");
  EmitGradientMeshPath(pdev);
  PsPrintf(pdev, "clip\n");
  return TRUE;
}
