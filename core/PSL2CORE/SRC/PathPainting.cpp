// Paths and their painting: the engine's path calls as PostScript paths, painted
// with the fill, stroke and clip operators.
#include <cstring>

#include "CoreSeams.h"
#include "GraphicsState.h"
#include "ModelGetters.h"
#include "PsFuncTable.h"
#include "PsPdev.h"
#include "PsWriter.h"
#include "VectorPaint.h"

namespace {

// Turns the engine's path objects into PostScript path operators and paints them. The entries
// follow one course: a gate on the job's state, argument checks, a clip, the path itself, the
// paint and the restore of the clip. While the page flag for an open path is set, they add their
// segments to the path being gathered and leave out the painting. EmitPathObject is the shared
// writer, and PsPaint reaches it by filling the clip's own path.
constexpr MIX kMixNop = 0x0B0B;
// Stands in where a stroke has no brush, or a brush without a solid colour (iSolidColor is
// 0xFFFFFFFF).
constexpr COLORREF kMiddleGray = 0x7F7F7F;

// The tests every painting entry starts with: an aborted job fails, a suppressed
// or PostScript-centric one succeeds without output.
enum class Gate { Draw, Succeed, Fail };
// The null test comes first because the later ones read the PDEV. An abort outranks suppression:
// an aborted job reports failure even while its drawing is suppressed.
Gate EntryGate(PsPdev* pdev) {
  if (pdev == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return Gate::Fail;
  }
  if (IsJobAborted(pdev)) return Gate::Fail;
  if ((pdev->dwJobFlags & kJobFlagsDrawingSuppressed) || pdev->wrapper.iPostScriptIdentity == 1) return Gate::Succeed;
  return Gate::Draw;
}

bool PathOpen(const PsPdev* pdev) { return (pdev->dwPageFlags & kPageFlagPathOpen) != 0; }

// A complex clip that the model leaves to the engine.
bool EngineClips(const PsPdev* pdev, const CLIPOBJ* pco) {
  // Callers return FALSE on this, before they have written anything. It is never true while a path
  // is being gathered, whose segments must reach the output.
  return !PathOpen(pdev) && pco != nullptr && pco->iDComplexity == DC_COMPLEX && pdev->fComplexClipFallback != 0;
}

// elWidth holds a float only for a geometric pen, so the flag is tested before e is read. A width
// of exactly 1.0 is not wide.
bool WideGeometricPen(const LINEATTRS* la) { return la != nullptr && (la->fl & LA_GEOMETRIC) && la->elWidth.e > 1.0f; }

// Path points are 28.4 fixed point, 16 steps to a pixel. The shift rounds down: 40 (2.5 pixels)
// gives 2, and -8 (-0.5) gives -1.
POINTL Device(const POINTFIX& p) { return POINTL{p.x >> 4, p.y >> 4}; }

// The added 1 makes right and bottom exclusive: an xRight of 160 is pixel 10 and gives 11.
RECTL PathBounds(PATHOBJ* ppo) {
  RECTFX b{};
  PATHOBJ_vGetBounds(ppo, &b);
  return RECTL{b.xLeft >> 4, b.yTop >> 4, (b.xRight >> 4) + 1, (b.yBottom >> 4) + 1};
}

COLORREF StrokeColour(const BRUSHOBJ* pbo) {
  return (pbo != nullptr && pbo->iSolidColor != 0xFFFFFFFF) ? pbo->iSolidColor : kMiddleGray;
}

// Strokes what was written so far and goes on from the current point.
void SplitStroke(PsPdev* pdev, XFORMOBJ* pxo, LINEATTRS* pla) {
  // Must run before the stroke is written, as it prepares the pen. Only a geometric pen is scaled
  // by the world transform.
  if (pla != nullptr && (pla->fl & LA_GEOMETRIC)) ApplyWorldTransform(pdev, pla, pxo);
  PsPrintf(pdev, "a\n");
  PsPrintf(pdev, "s\n");
  PsPrintf(pdev, "M\n");
  if (GsFlags(pdev) & GSF_MATRIX_CHANGED) {
    PsPrintf(pdev, "SM\n");
    GsFlags(pdev) &= ~GSF_MATRIX_CHANGED;
  }
}

// The last or only stroke of a path. It ends like SplitStroke but does not carry the current point
// over. Clearing the flag keeps a later stroke from writing "SM" again for the same change.
void Stroke(PsPdev* pdev, XFORMOBJ* pxo, LINEATTRS* pla) {
  if (pla != nullptr && (pla->fl & LA_GEOMETRIC)) ApplyWorldTransform(pdev, pla, pxo);
  PsPrintf(pdev, "s\n");
  if (GsFlags(pdev) & GSF_MATRIX_CHANGED) {
    PsPrintf(pdev, "SM\n");
    GsFlags(pdev) &= ~GSF_MATRIX_CHANGED;
  }
}

}  // namespace

ROP4 MixToRop4(MIX mix) {
  // Indexed by a mix code of 1 to 16, where 16 wraps to entry 0. The low byte is the foreground
  // and the high byte the background: 0x0D0D (copy pen) picks 0xF0 twice and gives 0xF0F0, while
  // 0x0B0B gives 0xAAAA, which leaves the page as it is.
  static constexpr BYTE kRop3[16] = {0xFF, 0x00, 0x05, 0x0A, 0x0F, 0x50, 0x55, 0x5A,
                                     0x5F, 0xA0, 0xA5, 0xAA, 0xAF, 0xF0, 0xF5, 0xFA};
  return (static_cast<ROP4>(kRop3[(mix >> 8) & 15]) << 8) | kRop3[mix & 15];
}

BOOL EmitRectanglePath(PsPdev* pdev, const POINTFIX pts[4]) {
  // The first edge must be horizontal and the sides must alternate. Nothing is written before this
  // test, so on FALSE the caller can still send the figure as lines.
  if (pts[0].y != pts[1].y || pts[1].x != pts[2].x || pts[2].y != pts[3].y || pts[3].x != pts[0].x) return FALSE;
  // Left and top come from the second point. In pixels, (30,10), (10,10), (10,40), (30,40) give
  // left 10, top 10, right 30, bottom 40.
  const RECTL r{pts[1].x >> 4, pts[1].y >> 4, pts[0].x >> 4, pts[2].y >> 4};
  EmitRectangle(pdev, &r, FALSE);
  return TRUE;
}

BOOL EmitPathObject(PsPdev* pdev, PATHOBJ* ppo, BOOL split, XFORMOBJ* pxo, LINEATTRS* pla) {
  if (ppo == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  INT32 limit = PsGetPathPointLimit(pdev);
  if (limit <= 0) limit = kDefaultPathPointLimit;
  INT32 count = 0;
  // Outside an open path each call starts afresh. Inside one, only the first call writes "n", so
  // that later calls add to the same path.
  if (!PathOpen(pdev)) {
    PsPrintf(pdev, "n\n");
  } else if (!(pdev->dwPageFlags & kPageFlagPathNewpathWritten)) {
    PsPrintf(pdev, "n\n");
    pdev->dwPageFlags |= kPageFlagPathNewpathWritten;
  }
  // A split paints what is there so far, so it is barred while a path is being gathered. Fill
  // callers pass FALSE because a fill needs its whole outline at once.
  const bool splitting = split && !PathOpen(pdev);
  // A long stroke goes out in pieces of the limit's worth of points each; the pieces
  // meet where one stroke ends and the next begins.
  auto splitIfDue = [&] {
    // Tested between segments, so a curve's three points stay together and a piece may run past
    // the limit.
    if (splitting && count >= limit) {
      SplitStroke(pdev, pxo, pla);
      count = 0;
    }
  };
  const bool oneFigureOfFour = ppo->cCurves == 4;

  PATHOBJ_vEnumStart(ppo);
  PATHDATA pd{};
  BOOL more;
  do {
    // Cleared on each turn, so a call that delivers nothing leaves a count of 0 and the record is
    // skipped. The "continue" still evaluates the loop's condition.
    pd = PATHDATA{};
    more = PATHOBJ_bEnum(ppo, &pd);
    if (pd.count == 0 || pd.pptfx == nullptr) continue;
    const POINTFIX* pts = pd.pptfx;
    const ULONG n = pd.count;
    ULONG i = 0;
    if (pd.flags & PD_BEGINSUBPATH) {
      if (oneFigureOfFour && n == 4 && !(pd.flags & PD_BEZIERS) && (pd.flags & PD_CLOSEFIGURE) &&
          EmitRectanglePath(pdev, pts)) {
        count += 4;
        i = 4;
      } else {
        const POINTL p = Device(pts[0]);
        EmitMoveTo(pdev, &p);
        count += 1;
        i = 1;
      }
    }
    // After the optional start point, curves take three points each: a first record of 7 is one
    // move and two curves. Any remainder would make the loop read past the record.
    if ((pd.flags & PD_BEZIERS) && (n - i) % 3 != 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    if (i == n) splitIfDue();
    while (i < n) {
      splitIfDue();
      if (pd.flags & PD_BEZIERS) {
        const POINTL a = Device(pts[i]), b = Device(pts[i + 1]), c = Device(pts[i + 2]);
        EmitCurveTo(pdev, &a, &b, &c);
        i += 3;
        count += 3;
      } else {
        const POINTL p = Device(pts[i]);
        EmitLineTo(pdev, &p);
        i += 1;
        count += 1;
      }
    }
    // A figure can span several records; only the one that ends it may close it.
    if ((pd.flags & PD_ENDSUBPATH) && (pd.flags & PD_CLOSEFIGURE)) PsPrintf(pdev, "cp\n");
  } while (more);
  return TRUE;
}

// ---------------------------------------------------------------- painting handlers
BOOL WINAPI PsDoStrokePath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo, BRUSHOBJ* pbo, POINTL*,
                           LINEATTRS* pla, MIX mix) {
  PsPdev* pdev = PsPdevFrom(pso);
  switch (EntryGate(pdev)) {
    case Gate::Fail: return FALSE;
    case Gate::Succeed: return TRUE;
    case Gate::Draw: break;
  }
  if (ppo == nullptr || pla == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (WideGeometricPen(pla) && EngineClips(pdev, pco)) return FALSE;
  // Without paint the path is still written, but pen, colour and stroke are left out.
  const bool paint = pbo != nullptr && mix != kMixNop && !PathOpen(pdev);
  if (paint) {
    if (!SetLineAttributes(pdev, pla, pxo)) return FALSE;
    const COLORREF colour = StrokeColour(pbo);
    EmitSolidColor(pdev, &colour);
  }
  RECTFX b{};
  PATHOBJ_vGetBounds(ppo, &b);
  const RECTL bounds{b.xLeft >> 4, b.yTop >> 4, (b.xRight + 16) >> 4, (b.yBottom + 16) >> 4};
  BOOL clipFailed = FALSE;
  const BOOL clipped = BeginClip(pdev, pco, nullptr, &bounds, &clipFailed);
  if (clipFailed) return FALSE;
  // From here on a clip may be in force, so the failure path has to restore it too.
  if (!EmitPathObject(pdev, ppo, TRUE, pxo, pla)) {
    if (clipped) RestoreGraphicsState(pdev, TRUE);
    return FALSE;
  }
  if (paint) Stroke(pdev, pxo, pla);
  if (clipped) RestoreGraphicsState(pdev, TRUE);
  return TRUE;
}

BOOL WINAPI PsDoFillPath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* pptlBrushOrg, MIX mix,
                         FLONG flOptions) {
  PsPdev* pdev = PsPdevFrom(pso);
  switch (EntryGate(pdev)) {
    case Gate::Fail: return FALSE;
    case Gate::Succeed: return TRUE;
    case Gate::Draw: break;
  }
  // A mix that changes nothing needs no output, unless the path is being gathered for later use.
  if (mix == kMixNop && !PathOpen(pdev)) return TRUE;
  if (ppo == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (EngineClips(pdev, pco)) return FALSE;
  const RECTL bounds = PathBounds(ppo);
  BOOL clipFailed = FALSE;
  const BOOL clipped = BeginClip(pdev, pco, nullptr, &bounds, &clipFailed);
  if (clipFailed) return FALSE;
  BOOL ok = EmitPathObject(pdev, ppo, FALSE, nullptr, nullptr);
  if (!ok) {
    SetLastError(ERROR_INVALID_PARAMETER);
  } else if (!PathOpen(pdev)) {
    ok = FillWithBrush(pdev, pso, flOptions, pbo, pptlBrushOrg, MixToRop4(mix), &bounds, FALSE, TRUE);
  }
  if (clipped) RestoreGraphicsState(pdev, TRUE);
  return ok;
}

BOOL WINAPI PsDoStrokeAndFillPath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo, BRUSHOBJ* pboStroke,
                                  LINEATTRS* pla, BRUSHOBJ* pboFill, POINTL* pptlBrushOrg, MIX mixFill,
                                  FLONG flOptions) {
  PsPdev* pdev = PsPdevFrom(pso);
  switch (EntryGate(pdev)) {
    case Gate::Fail: return FALSE;
    case Gate::Succeed: return TRUE;
    case Gate::Draw: break;
  }
  if (mixFill == kMixNop) return PsDoStrokePath(pso, ppo, pco, pxo, pboStroke, pptlBrushOrg, pla, kMixNop);
  if (ppo == nullptr || pla == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (EngineClips(pdev, pco)) return FALSE;
  const bool paint = !PathOpen(pdev);
  if (paint) {
    if (!SetLineAttributes(pdev, pla, pxo)) return FALSE;
    const COLORREF colour = StrokeColour(pboStroke);
    EmitSolidColor(pdev, &colour);
  }
  const RECTL bounds = PathBounds(ppo);
  BOOL clipFailed = FALSE;
  const BOOL clipped = BeginClip(pdev, pco, nullptr, &bounds, &clipFailed);
  if (clipFailed) return FALSE;
  BOOL ok = EmitPathObject(pdev, ppo, FALSE, nullptr, nullptr);
  if (!ok) {
    SetLastError(ERROR_INVALID_PARAMETER);
  } else if (paint) {
    // The fill inside its own level: the "gr" brings back the path and the stroke
    // colour.
    ok = SaveGraphicsState(pdev, TRUE);
    if (ok) {
      ok = FillWithBrush(pdev, pso, flOptions, pboFill, pptlBrushOrg, MixToRop4(mixFill), &bounds, FALSE, TRUE);
      // Runs even after a failed fill, to keep saves and restores paired. If it fails, path and
      // colour are not back, so the stroke is skipped.
      if (!RestoreGraphicsState(pdev, TRUE)) ok = FALSE;
    }
    if (ok) Stroke(pdev, pxo, pla);
  }
  if (clipped) RestoreGraphicsState(pdev, TRUE);
  return ok;
}

// ---------------------------------------------------------------- table entries
BOOL WINAPI PsPaint(SURFOBJ* pso, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* pptlBrushOrg, MIX mix) {
  PsPdev* pdev = PsPdevFrom(pso);
  if (pdev == nullptr || pco == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  FlushRasterOpFilter(pdev);
  PATHOBJ* ppo = CLIPOBJ_ppoGetPath(pco);
  if (ppo == nullptr) return FALSE;
  // The clip is passed as null because its shape is already the path being filled.
  const BOOL ok = PsDoFillPath(pso, ppo, nullptr, pbo, pptlBrushOrg, mix, FP_ALTERNATEMODE);
  // The path from CLIPOBJ_ppoGetPath belongs to the caller and is released whether or not the fill
  // succeeded.
  EngDeletePath(ppo);
  return ok;
}
