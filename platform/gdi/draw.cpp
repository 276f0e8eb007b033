// Drawing on a DC: paths (recorded in device space as GDI records them), lines and
// shapes, and raster calls. Each drawing reaches the device as a DDI call with the
// path in 28.4 device coordinates, the clip as a CLIPOBJ and the pen and brush as
// BRUSHOBJs; where the device refuses a combined call the parts are sent apart.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "Gdi.h"

namespace qz::gdi {

namespace {

// Device coordinates are kept within GDI's 28-bit space: an application's far
// corner lands on its edge, where the clip to the surface takes it; differences of
// two coordinates stay within a LONG and a coordinate in 28.4 within a FIX.
constexpr double kDeviceLimit = double((1 << 27) - 1);

// Written as a negated comparison because NaN fails every comparison: it takes the first return,
// where `v <= -kDeviceLimit` would have let it through to `lround`. Other values round to the
// nearest whole pixel, halves away from zero.
LONG DeviceCoordinate(double v) {
  if (!(v > -kDeviceLimit)) return LONG(-kDeviceLimit);  // NaN too
  if (v > kDeviceLimit) return LONG(kDeviceLimit);
  return LONG(std::lround(v));
}

// Keeps the fraction, unlike `DeviceCoordinate`, since the result still has to be scaled to 28.4.
// NaN becomes 0 here, not the lower limit, and must be caught first because `std::clamp` would
// pass it on.
double ClampDevice(double v) { return std::isnan(v) ? 0 : std::clamp(v, -kDeviceLimit, kDeviceLimit); }

}  // namespace

// Walks the recorded points once, building the engine path and, where asked, a whole-pixel box
// around it. The box rounds outward and takes one more pixel at the right and bottom, which are
// exclusive: x from 2.25 to 7.5 gives left 2 and right 9. An empty path gives {0, 0, 1, 1}, so
// callers that use the bounds should test for emptiness first, as `Paint` does.
engine::Path ToEnginePath(const PathData& path, RECTL* bounds) {
  engine::Path p;
  double minX = 0, minY = 0, maxX = 0, maxY = 0;
  // 28.4 means sixteenths of a pixel: 2.25 becomes 36. At the clamp limit the product is
  // 2147483632, which still fits a 32-bit FIX, so the points must be clamped before they get here.
  auto fix = [](double x, double y) { return POINTFIX{FIX(std::lround(x * 16)), FIX(std::lround(y * 16))}; };
  // Points beyond the device space land on its edge (the clip takes what is off the
  // surface): their fixed-point form and the bounds stay within range.
  auto px = [&](size_t i) { return ClampDevice(path.x[i]); };
  auto py = [&](size_t i) { return ClampDevice(path.y[i]); };
  for (size_t i = 0; i < path.types.size(); ++i) {
    const double x = px(i), y = py(i);
    // The first point seeds the extremes; starting from the zeros above would stretch the box to
    // the origin for a figure that lies far from it.
    if (i == 0) {
      minX = maxX = x;
      minY = maxY = y;
    }
    minX = std::min(minX, x);
    maxX = std::max(maxX, x);
    minY = std::min(minY, y);
    maxY = std::max(maxY, y);
    const BYTE type = path.types[i] & ~PT_CLOSEFIGURE;
    if (type == PT_MOVETO) {
      p.MoveTo(fix(x, y));
    } else if (type == PT_BEZIERTO && i + 2 < path.types.size()) {
      // Takes three points at once: two controls and the end. If fewer than two points follow, the
      // test above fails and the point is joined by a line, so the arrays are never read past
      // their end.
      p.BezierTo(fix(x, y), fix(px(i + 1), py(i + 1)), fix(px(i + 2), py(i + 2)));
      for (size_t k = 1; k <= 2; ++k) {
        // The control points count towards the box too. A Bezier lies within the hull of its four
        // points, so the box holds the whole curve, though it may be larger than needed.
        minX = std::min(minX, px(i + k));
        maxX = std::max(maxX, px(i + k));
        minY = std::min(minY, py(i + k));
        maxY = std::max(maxY, py(i + k));
      }
      // The loop adds the third step itself. From here `path.types[i]` is the curve's end point,
      // so the close flag is read below from the last point of the three.
      i += 2;
    } else {
      p.LineTo(fix(x, y));
    }
    if (path.types[i] & PT_CLOSEFIGURE) p.Close();
  }
  if (bounds)
    *bounds = RECTL{LONG(std::floor(minX)), LONG(std::floor(minY)), LONG(std::ceil(maxX)) + 1,
                    LONG(std::ceil(maxY)) + 1};
  return p;
}

// Fills a device rectangle with the brush, first as a pattern blit without source or mask. If the
// device refuses, the same box goes out as a closed four-point path with the equivalent copy mix.
// `box` is exclusive at the right and bottom, and `brush` must not be null for the pattern copy to
// have something to paint.
BOOL FillBox(Dc& dc, const RECTL& box, const engine::Clip& clip, BRUSHOBJ* brush, POINTL brushOrg) {
  RECTL target = box;
  if (dc.device()->BitBlt(nullptr, nullptr, clip.get(), nullptr, &target, nullptr, nullptr, brush, &brushOrg,
                          ROP4_PATCOPY))
    return TRUE;
  PathData rect;
  rect.Add(box.left, box.top, PT_MOVETO);
  rect.Add(box.right, box.top, PT_LINETO);
  rect.Add(box.right, box.bottom, PT_LINETO);
  rect.Add(box.left, box.bottom, PT_LINETO | PT_CLOSEFIGURE);
  engine::Path path = ToEnginePath(rect, nullptr);
  return dc.device()->FillPath(path.get(), clip.get(), brush, &brushOrg, MIX_COPYPEN, FP_ALTERNATEMODE);
}

}  // namespace qz::gdi

using namespace qz;
using namespace qz::gdi;

namespace {

// The value is 4/3 * (sqrt(2) - 1), the distance of the control points from the ends of a quarter
// arc of radius 1. `AddArc` reaches the same number for a 90 degree step through its tangent
// formula.
constexpr double kKappa = 0.5522847498307936;  // quarter circle as one Bezier

// Runs `f` on the DC behind the handle, or returns `failure` when there is none. `T` is deduced
// from `failure`, so each caller picks its own error value: FALSE for most, 0 for calls that
// return a count, -1 for `GetPath`.
template <typename T, typename F>
T WithDc(HDC hdc, T failure, F&& f) {
  auto dc = DcOf(hdc);
  if (!dc) return failure;
  return f(*dc);
}

// Tells whether output can go to the device, and sets the last error when it cannot. It is asked
// only when something is about to be drawn, so an information DC can still record a path.
bool Drawable(Dc& dc) {
  if (dc.kind() == DcKind::Information || dc.device()->Surface() == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  return true;
}

// Points in logical space, recorded into a path in device space.
struct Figure {
  // The points are already in device space: `Add` maps each one as it arrives. A change to
  // `toDevice` therefore affects only later points, which is why `BoxFor` has to run before the
  // first `Add`.
  PathData data;
  Matrix toDevice;
  explicit Figure(const Dc& d) : toDevice(d.WorldToDevice()) {}
  void Add(double x, double y, BYTE type) {
    double dx, dy;
    toDevice.Apply(x, y, &dx, &dy);
    data.Add(dx, dy, type);
  }
  // Marks the last point instead of adding one, so closing does not change the point count. It
  // does nothing on a figure without points.
  void Close() {
    if (!data.types.empty()) data.types.back() |= PT_CLOSEFIGURE;
  }
};

// The box of a shape given by a bounding rectangle, in the space its figure is
// built in. In the compatible graphics mode the box goes to device space (whole
// pixels, ordered) without its right and bottom edges, as GDI draws rectangles
// there, and the figure is built in device space; an empty box draws nothing. In
// the advanced mode the box stays logical and whole.
struct ShapeBox {
  // In the compatible mode l <= r and t <= b hold. In the advanced mode the corners stay as the
  // caller gave them and may be reversed, so code that needs an order or a positive size has to
  // see to it itself.
  double l, t, r, b;
  double sx = 1, sy = 1;  // logical to the figure's space, for sizes given with the box
};
// Returns no box when the shape is empty, and in the compatible mode also switches `f` to device
// space. A box from 10 to 20 under an identity mapping comes back as 10 to 19.
std::optional<ShapeBox> BoxFor(const Dc& dc, Figure& f, int l, int t, int r, int b) {
  if (dc.state.graphicsMode != GM_COMPATIBLE) return ShapeBox{double(l), double(t), double(r), double(b)};
  double x0, y0, x1, y1;
  dc.ToDevice(l, t, &x0, &y0);
  dc.ToDevice(r, b, &x1, &y1);
  // Rounding comes before the test for emptiness, so a box that shrinks to nothing on the pixel
  // grid is dropped: edges at 10.2 and 10.4 both become 10.
  const double ax = std::round(x0), ay = std::round(y0), bx = std::round(x1), by = std::round(y1);
  if (ax == bx || ay == by) return std::nullopt;
  // The mapping is taken from the DC, as the figure's own matrix is replaced on the next line.
  // With the identity there, corners that are already in device space are not mapped a second
  // time.
  const Matrix m = dc.WorldToDevice();
  f.toDevice = Matrix{};
  // The two `hypot` values are the lengths to which a logical unit along x and along y is mapped,
  // whatever the rotation. With m11 = 2 and m12 = 0, a corner width of 8 becomes 16 pixels.
  return ShapeBox{std::min(ax, bx), std::min(ay, by), std::max(ax, bx) - 1, std::max(ay, by) - 1,
                  std::hypot(m.m11, m.m12), std::hypot(m.m21, m.m22)};
}

// Paints a path: fill with the DC's brush, stroke with its pen, or both.
BOOL Paint(Dc& dc, const PathData& path, bool fill, bool stroke, bool ellipse = false,
           const BrushObject* brushOverride = nullptr) {
  // Nothing to draw counts as success. This also keeps the placeholder bounds of an empty path
  // from reaching the clip.
  if (path.Empty()) return TRUE;
  RECTL bounds;
  engine::Path ep = ToEnginePath(path, &bounds);
  ep.SetEllipse(ellipse);
  std::unique_ptr<Dc::Paint> brush;
  if (fill) {
    // `FillRect` hands in its own brush this way; the other callers paint with the one selected in
    // the DC.
    const BrushObject* b = brushOverride ? brushOverride : dc.state.brushObject.get();
    if (b) brush = dc.RealizeBrush(*b);
    // A realization without a brush object has nothing to paint with. Dropping it here lets the
    // tests below treat it like no fill at all.
    if (brush && !brush->brush) brush.reset();
  }
  std::unique_ptr<Dc::Stroke> pen = stroke ? dc.RealizePen() : nullptr;
  if (!brush && !pen) return TRUE;
  if (pen) {
    // The outline reaches half the pen's width beyond the path, rounded up: 2.5 widens the box by
    // 3 on each side. Without it the clip, computed from these bounds, could leave out the outer
    // part of a wide line. The width is capped before the conversion so that it fits a LONG.
    const LONG grow = LONG(std::ceil(std::min(pen->halfWidth, kDeviceLimit)));
    bounds = RECTL{bounds.left - grow, bounds.top - grow, bounds.right + grow, bounds.bottom + grow};
  }
  auto clip = dc.ClipFor(bounds);
  if (!clip) return TRUE;  // nothing of it is visible
  POINTL org{dc.state.brushOrg.x, dc.state.brushOrg.y};
  const FLONG mode = dc.state.polyFillMode == WINDING ? FP_WINDINGMODE : FP_ALTERNATEMODE;
  const MIX mix = dc.Mix();
  DcDevice* device = dc.device();
  if (brush && pen) {
    // One call for both parts lets the device combine them. Only TRUE ends the work here; any
    // other result leads to the two separate calls below.
    if (device->StrokeAndFillPath(ep.get(), clip->get(), pen->xform->get(), pen->paint->brush->get(), &pen->attrs,
                                  brush->brush->get(), &org, mix, mode))
      return TRUE;
    // Refused: the fill and the outline go one after the other.
    engine::Path again = ToEnginePath(path, nullptr);
    // Each of the separate calls gets a path built anew from the recorded points, so neither
    // relies on the state in which the refused call left its path object. The fill goes first, so
    // that the outline lies on top.
    again.SetEllipse(ellipse);
    const BOOL filled = device->FillPath(again.get(), clip->get(), brush->brush->get(), &org, mix, mode);
    engine::Path outline = ToEnginePath(path, nullptr);
    const BOOL stroked = device->StrokePath(outline.get(), clip->get(), pen->xform->get(), pen->paint->brush->get(),
                                            &org, &pen->attrs, mix);
    // The outline is sent even if the fill failed, but the result is TRUE only when both
    // succeeded.
    return filled && stroked;
  }
  if (brush) return device->FillPath(ep.get(), clip->get(), brush->brush->get(), &org, mix, mode);
  return device->StrokePath(ep.get(), clip->get(), pen->xform->get(), pen->paint->brush->get(), &org, &pen->attrs,
                            mix);
}

// A path under construction takes the figure; otherwise it is painted at once.
BOOL Emit(Dc& dc, Figure& f, bool fill, bool stroke, bool ellipse = false) {
  // While a path is open the points are only copied, already in device space, and `fill`, `stroke`
  // and `ellipse` are not used: how the path is painted is decided by the call that later consumes
  // it. A closed path does not record, so shapes drawn after `EndPath` are painted.
  if (dc.pathState == Dc::PathState::Open) {
    const PathData& d = f.data;
    for (size_t i = 0; i < d.types.size(); ++i) dc.path.Add(d.x[i], d.y[i], d.types[i]);
    return TRUE;
  }
  if (!Drawable(dc)) return FALSE;
  return Paint(dc, f.data, fill, stroke, ellipse);
}

// The count is 64 bits wide so that both signed and unsigned callers fit: a DWORD of 0xFFFFFFFF
// arrives as 4294967295 and is refused as too large, a negative int as too small. Null points are
// refused even with a minimum of 0.
bool CheckPoints(const POINT* apt, long long count, long long minimum) {
  if (apt == nullptr || count < minimum || count > 0x1000000) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return true;
}

// The points of several figures: each count at least two, the total checked.
template <typename N>
bool CheckFigureCounts(const POINT* apt, const N* counts, long long figures, long long* total) {
  // The limit on the number of figures is tested before the array is read. With at most 1048576
  // counts of 32 bits each, the 64-bit sum cannot overflow, and `CheckPoints` then limits the
  // total.
  if (counts == nullptr || figures <= 0 || figures > 0x100000) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  *total = 0;
  for (long long i = 0; i < figures; ++i) {
    if (counts[i] < 2) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
    *total += counts[i];
  }
  return CheckPoints(apt, *total, 2);
}

// The current figure of an open path starts at the current position when it has no start yet.
void StartFigure(Dc& dc) {
  // Has to run before the caller moves the current position, because that position becomes the
  // start. Outside an open path it does nothing, and the line functions put the start into their
  // own figure instead.
  if (dc.pathState != Dc::PathState::Open) return;
  // A closed figure cannot be continued, so a line that follows one needs a start of its own, just
  // as in an empty path. If the last point is not closed, the figure simply goes on.
  if (dc.path.Empty() || (dc.path.types.back() & PT_CLOSEFIGURE)) {
    double x, y;
    dc.ToDevice(dc.state.current.x, dc.state.current.y, &x, &y);
    dc.path.Add(x, y, PT_MOVETO);
  }
}

// An elliptical arc in logical space as Beziers (at most a quarter each), from angle a0
// sweeping by `sweep` radians; the first point is added as `firstType`.
void AddArc(Figure& f, double cx, double cy, double rx, double ry, double a0, double sweep, BYTE firstType) {
  // The type of the first point decides how the arc is joined to what came before: PT_MOVETO
  // begins a new figure, PT_LINETO draws a line to the arc's start, as a pie does from its centre.
  f.Add(cx + rx * std::cos(a0), cy + ry * std::sin(a0), firstType);
  // The small subtraction absorbs rounding, so that a full turn gives 4 segments and not 5. A
  // sweep of 135 degrees is 1.5 quarters and gives 2 segments of 67.5 degrees; a zero sweep still
  // gives one.
  const int segments = std::max(1, int(std::ceil(std::fabs(sweep) / (M_PI / 2) - 1e-9)));
  // `k` is the length of the tangents for a unit circle, about 0.5523 for a quarter. It takes the
  // sign of `step`, so a negative sweep turns the control points the other way without a separate
  // case.
  const double step = sweep / segments, k = 4.0 / 3.0 * std::tan(step / 4);
  for (int i = 0; i < segments; ++i) {
    const double s = a0 + step * i, e = s + step;
    const double x0 = std::cos(s), y0 = std::sin(s), x1 = std::cos(e), y1 = std::sin(e);
    // The controls lie along the tangents: forward from the start of the segment, backward from
    // its end. They are worked out on the unit circle and then scaled by `rx` and `ry`, which
    // gives the ellipse.
    f.Add(cx + rx * (x0 - k * y0), cy + ry * (y0 + k * x0), PT_BEZIERTO);
    f.Add(cx + rx * (x1 + k * y1), cy + ry * (y1 - k * x1), PT_BEZIERTO);
    f.Add(cx + rx * x1, cy + ry * y1, PT_BEZIERTO);
  }
}

enum class ArcKind { Arc, Pie, Chord };

// Builds the curve common to `Arc`, `Pie` and `Chord`. The two radial points only give directions
// from the centre and need not lie on the ellipse; `kind` decides how the ends are joined and
// whether the shape is filled.
BOOL ArcShape(HDC hdc, int l, int t, int r, int b, int xs, int ys, int xe, int ye, ArcKind kind) {
  return WithDc(hdc, FALSE, [&](Dc& dc) -> BOOL {
    Figure f(dc);
    const auto box = BoxFor(dc, f, l, t, r, b);
    if (!box) return TRUE;
    const double cx = (box->l + box->r) / 2, cy = (box->t + box->b) / 2, rx = std::fabs(box->r - box->l) / 2,
                 ry = std::fabs(box->b - box->t) / 2;
    // Both radii are divisors below. In the compatible mode a box one pixel wide ends up here,
    // since it loses its right edge: 10 to 11 becomes 10 to 10.
    if (rx == 0 || ry == 0) return TRUE;
    // The radial points in the figure's space.
    double sx = xs, sy = ys, ex = xe, ey = ye;
    // The points must be in the same space as the box, and `BoxFor` has moved that to device space
    // in this mode. In the advanced mode both stay logical.
    if (dc.state.graphicsMode == GM_COMPATIBLE) {
      dc.ToDevice(xs, ys, &sx, &sy);
      dc.ToDevice(xe, ye, &ex, &ey);
    }
    // Angles on the ellipse (parametric) toward the radial points.
    const double a0 = std::atan2((sy - cy) / ry, (sx - cx) / rx), a1 = std::atan2((ey - cy) / ry, (ex - cx) / rx);
    // Arcs run counter-clockwise as the page shows them: against the angle in a
    // y-down device space, with it where the mapping turns y up.
    const bool decreasing = f.toDevice.Det() > 0;
    // The difference of the two angles may have the wrong sign for the direction, and a full turn
    // corrects it. With a0 = 0 and a1 = 90 degrees in a decreasing sweep, 90 becomes -270, which
    // is three quarters. Equal angles give a whole ellipse and not an empty arc, hence the tests
    // that include zero.
    double sweep = a1 - a0;
    if (decreasing) {
      if (sweep >= 0) sweep -= 2 * M_PI;
    } else if (sweep <= 0) {
      sweep += 2 * M_PI;
    }
    // The figure begins at the centre, and the arc's first point is joined to it by a line; the
    // closing below adds the second radius. A chord has no centre point, so its closing line runs
    // straight between the ends of the arc.
    if (kind == ArcKind::Pie) {
      f.Add(cx, cy, PT_MOVETO);
      AddArc(f, cx, cy, rx, ry, a0, sweep, PT_LINETO);
    } else {
      AddArc(f, cx, cy, rx, ry, a0, sweep, PT_MOVETO);
    }
    if (kind != ArcKind::Arc) f.Close();
    return Emit(dc, f, kind != ArcKind::Arc, true);
  });
}

}  // namespace

// ------------------------------------------------------------ paths
QZAPI BOOL WINAPI BeginPath(HDC hdc) {
  // Starts afresh from any state, dropping points recorded or closed earlier. No start point is
  // added yet: `StartFigure` does that when the first line needs one.
  return WithDc(hdc, FALSE, [](Dc& dc) {
    dc.path = PathData{};
    dc.pathState = Dc::PathState::Open;
    return TRUE;
  });
}

// The points stay in the DC until `UsePath` or `SelectClipPath` takes them, or `BeginPath` or
// `AbortPath` drops them. `GetPath` can read them meanwhile.
QZAPI BOOL WINAPI EndPath(HDC hdc) {
  return WithDc(hdc, FALSE, [](Dc& dc) {
    if (dc.pathState != Dc::PathState::Open) {
      SetLastError(ERROR_CAN_NOT_COMPLETE);
      return FALSE;
    }
    dc.pathState = Dc::PathState::Closed;
    return TRUE;
  });
}

// Succeeds in any state, including when no path was begun.
QZAPI BOOL WINAPI AbortPath(HDC hdc) {
  return WithDc(hdc, FALSE, [](Dc& dc) {
    dc.path = PathData{};
    dc.pathState = Dc::PathState::None;
    return TRUE;
  });
}

QZAPI BOOL WINAPI CloseFigure(HDC hdc) {
  return WithDc(hdc, FALSE, [](Dc& dc) {
    if (dc.pathState != Dc::PathState::Open || dc.path.Empty()) {
      SetLastError(ERROR_CAN_NOT_COMPLETE);
      return FALSE;
    }
    // The current position stays where it is. If a line follows without a move, `StartFigure` sees
    // the flag and begins the next figure at that position, not at the start of the closed one.
    dc.path.types.back() |= PT_CLOSEFIGURE;
    return TRUE;
  });
}

namespace {

// Requires a path ended with `EndPath`, and consumes it: after this call the DC has no path,
// whether or not the painting succeeds.
BOOL UsePath(HDC hdc, bool fill, bool stroke) {
  return WithDc(hdc, FALSE, [&](Dc& dc) -> BOOL {
    if (dc.pathState != Dc::PathState::Closed) {
      SetLastError(ERROR_CAN_NOT_COMPLETE);
      return FALSE;
    }
    // The path is taken out before the checks and the drawing, so that no failure below leaves it
    // behind. The assignment that follows puts the member into a known empty state, since a
    // moved-from object has none that can be relied on.
    PathData path = std::move(dc.path);
    dc.path = PathData{};
    dc.pathState = Dc::PathState::None;
    if (!Drawable(dc)) return FALSE;
    // The last point before each PT_MOVETO and the very last point get the flag: in move, line,
    // line, move, line, line these are points 2 and 5. `StrokeAndFillPath` passes here too, so its
    // outline gets the closing lines as well.
    if (fill)  // a filled path closes its open figures
      for (size_t i = 0; i < path.types.size(); ++i)
        if (i + 1 == path.types.size() || (path.types[i + 1] & ~PT_CLOSEFIGURE) == PT_MOVETO)
          path.types[i] |= PT_CLOSEFIGURE;
    return Paint(dc, path, fill, stroke);
  });
}

}  // namespace

// Without a fill, figures that were left open stay open, so the outline has no line back to the
// start.
QZAPI BOOL WINAPI StrokePath(HDC hdc) { return UsePath(hdc, false, true); }
QZAPI BOOL WINAPI FillPath(HDC hdc) { return UsePath(hdc, true, false); }
QZAPI BOOL WINAPI StrokeAndFillPath(HDC hdc) { return UsePath(hdc, true, true); }

QZAPI BOOL WINAPI SelectClipPath(HDC hdc, int mode) {
  return WithDc(hdc, FALSE, [&](Dc& dc) -> BOOL {
    // The region modes from RGN_AND to RGN_COPY are consecutive, so a range test is enough. It
    // comes before the path is taken: a call with a bad mode leaves the path in place for another
    // try.
    if (dc.pathState != Dc::PathState::Closed || mode < RGN_AND || mode > RGN_COPY) {
      SetLastError(dc.pathState != Dc::PathState::Closed ? ERROR_CAN_NOT_COMPLETE : ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    // The path's area as a region: its outline flattened and scanned row by row
    // in device pixels, by the DC's fill mode.
    PathData path = std::move(dc.path);
    dc.path = PathData{};
    dc.pathState = Dc::PathState::None;
    std::vector<std::pair<double, double>> poly;  // flattened figures, NaN between them
    struct Edge { double x0, y0, x1, y1; };
    std::vector<Edge> edges;
    double sx = 0, sy = 0, px = 0, py = 0;
    // An area needs closed outlines, so each figure gets an edge back to its start, whether or not
    // it carries the close flag. No edge is added when the figure already ends there.
    auto close = [&]() {
      if (px != sx || py != sy) edges.push_back({px, py, sx, sy});
    };
    for (size_t i = 0; i < path.types.size(); ++i) {
      const BYTE type = path.types[i] & ~PT_CLOSEFIGURE;
      if (type == PT_MOVETO) {
        // A move ends the figure before it, which has to be closed before its start point is
        // overwritten. At the first point there is no such figure.
        if (i) close();
        sx = px = path.x[i];
        sy = py = path.y[i];
      } else if (type == PT_BEZIERTO && i + 2 < path.types.size()) {
        const double x1 = path.x[i], y1 = path.y[i], x2 = path.x[i + 1], y2 = path.y[i + 1], x3 = path.x[i + 2],
                     y3 = path.y[i + 2];
        for (int k = 1; k <= 16; ++k) {
          const double t = k / 16.0, u = 1 - t;
          const double x = u * u * u * px + 3 * u * u * t * x1 + 3 * u * t * t * x2 + t * t * t * x3;
          const double y = u * u * u * py + 3 * u * u * t * y1 + 3 * u * t * t * y2 + t * t * t * y3;
          edges.push_back({px, py, x, y});
          px = x;
          py = y;
        }
        i += 2;
      } else {
        edges.push_back({px, py, path.x[i], path.y[i]});
        px = path.x[i];
        py = path.y[i];
      }
    }
    // The last figure has no move after it and is closed here.
    if (!path.types.empty()) close();
    RegionData area;
    if (!edges.empty()) {
      double top = edges[0].y0, bottom = edges[0].y0;
      for (const Edge& e : edges) {
        top = std::min({top, e.y0, e.y1});
        bottom = std::max({bottom, e.y0, e.y1});
      }
      const RECTL surface = dc.SurfaceRect();
      // Only rows on the surface are scanned, so a path that reaches far above or below it costs
      // no extra rows.
      const LONG y0 = std::max(surface.top, LONG(std::floor(top))), y1 = std::min(surface.bottom, LONG(std::ceil(bottom)));
      for (LONG y = y0; y < y1; ++y) {
        // A row is sampled at the height of its pixel centres.
        const double cy = y + 0.5;
        std::vector<std::pair<double, int>> xs;
        for (const Edge& e : edges) {
          // Half-open at the lower end: where two edges meet exactly on the sample line, a vertex
          // that passes through counts once, not twice. A horizontal edge never satisfies either
          // test, so the division below has no zero divisor.
          if ((e.y0 <= cy && e.y1 > cy) || (e.y1 <= cy && e.y0 > cy)) {
            // The crossing is interpolated along the edge: from (0, 0) to (10, 10), row 2 is
            // sampled at 2.5 and crossed at x = 2.5. The second value is the edge's direction, +1
            // downwards and -1 upwards.
            const double x = e.x0 + (cy - e.y0) * (e.x1 - e.x0) / (e.y1 - e.y0);
            xs.emplace_back(x, e.y1 > e.y0 ? 1 : -1);
          }
        }
        std::sort(xs.begin(), xs.end());
        int winding = 0;
        for (size_t i = 0; i + 1 < xs.size(); ++i) {
          // With WINDING the directions are summed, otherwise the value flips between 0 and 1. For
          // two nested squares drawn in the same direction the sums are 1, 2, 1 and the inside is
          // filled; the flip gives 1, 0, 1 and leaves a hole.
          winding = dc.state.polyFillMode == WINDING ? winding + xs[i].second : winding ^ 1;
          if (winding == 0) continue;
          // The span is half-open after rounding: crossings at 2.6 and 7.4 give the pixels 3 to 6.
          // Spans that round to nothing are skipped.
          const LONG a = LONG(std::lround(xs[i].first)), b = LONG(std::lround(xs[i + 1].first));
          if (a < b) area = RegionData::Combine(area, RegionData::FromRect(RECTL{a, y, b, y + 1}), RGN_OR);
        }
      }
    }
    // A DC without a clip is treated as clipped to its surface, so that RGN_AND, RGN_DIFF and the
    // other modes have an area to work on. RGN_COPY ignores it, and an empty path then gives an
    // empty clip, which is not the same as no clip.
    RegionData current = dc.state.clip ? *dc.state.clip : RegionData::FromRect(dc.SurfaceRect());
    dc.state.clip = mode == RGN_COPY ? area : RegionData::Combine(current, area, mode);
    return TRUE;
  });
}

// Reads the closed path without consuming it. The points go back to logical space through the
// mapping in force now, so they differ from those passed in if it changed since the recording.
QZAPI int WINAPI GetPath(HDC hdc, LPPOINT apt, LPBYTE aj, int cpt) {
  return WithDc(hdc, -1, [&](Dc& dc) {
    if (dc.pathState != Dc::PathState::Closed) {
      SetLastError(ERROR_CAN_NOT_COMPLETE);
      return -1;
    }
    const int n = int(dc.path.types.size());
    // A size of 0 asks only for the number of points, so the buffers may be null. Otherwise they
    // must hold all points: nothing is written to a buffer that is too small.
    if (cpt == 0) return n;
    if (cpt < n || apt == nullptr || aj == nullptr) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return -1;
    }
    // A mapping that flattens the plane has no inverse, and no logical points can be given.
    const auto inverse = dc.WorldToDevice().Inverse();
    if (!inverse) {
      SetLastError(ERROR_CAN_NOT_COMPLETE);
      return -1;
    }
    for (int i = 0; i < n; ++i) {
      double x, y;
      inverse->Apply(dc.path.x[size_t(i)], dc.path.y[size_t(i)], &x, &y);
      // Fractions are lost here: under a scale of 2, device x = 5 is 2.5 in logical space and is
      // returned as 3.
      apt[i] = POINT{LONG(std::lround(x)), LONG(std::lround(y))};
      aj[i] = dc.path.types[size_t(i)];
    }
    return n;
  });
}

// ------------------------------------------------------------ lines and curves
QZAPI BOOL WINAPI MoveToEx(HDC hdc, int x, int y, LPPOINT lppt) {
  return WithDc(hdc, FALSE, [&](Dc& dc) {
    // The old position is handed out before it is replaced.
    if (lppt) *lppt = dc.state.current;
    dc.state.current = POINT{x, y};
    // In an open path the move is recorded at once, so the path and the current position stay in
    // step and the next line needs no start from `StartFigure`.
    if (dc.pathState == Dc::PathState::Open) {
      double dx, dy;
      dc.ToDevice(x, y, &dx, &dy);
      dc.path.Add(dx, dy, PT_MOVETO);
    }
    return TRUE;
  });
}

// A line is a polyline of one point, so the start point, the recording and the new current
// position are handled in one place.
QZAPI BOOL WINAPI LineTo(HDC hdc, int x, int y) {
  POINT p{x, y};
  return PolylineTo(hdc, &p, 1);
}

QZAPI BOOL WINAPI PolylineTo(HDC hdc, const POINT* apt, DWORD cpt) {
  return WithDc(hdc, FALSE, [&](Dc& dc) -> BOOL {
    if (!CheckPoints(apt, cpt, 1)) return FALSE;
    Figure f(dc);
    // The start point comes from one of two places: in an open path from `StartFigure`, which adds
    // it only when the figure needs one, otherwise from the next line. Adding it in both cases
    // would break a recorded polyline into separate figures.
    StartFigure(dc);
    if (dc.pathState != Dc::PathState::Open) f.Add(dc.state.current.x, dc.state.current.y, PT_MOVETO);
    for (DWORD i = 0; i < cpt; ++i) f.Add(apt[i].x, apt[i].y, PT_LINETO);
    // The position moves before the drawing, and so stays moved even if the device fails. The
    // minimum of one point checked above makes the index valid.
    dc.state.current = apt[cpt - 1];
    return Emit(dc, f, false, true);
  });
}

QZAPI BOOL WINAPI PolyBezierTo(HDC hdc, const POINT* apt, DWORD cpt) {
  return WithDc(hdc, FALSE, [&](Dc& dc) -> BOOL {
    // Each curve uses three points, two controls and an end, and starts where the previous one
    // ended: 6 points are two curves.
    if (!CheckPoints(apt, cpt, 3) || cpt % 3 != 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    Figure f(dc);
    StartFigure(dc);
    if (dc.pathState != Dc::PathState::Open) f.Add(dc.state.current.x, dc.state.current.y, PT_MOVETO);
    for (DWORD i = 0; i < cpt; ++i) f.Add(apt[i].x, apt[i].y, PT_BEZIERTO);
    dc.state.current = apt[cpt - 1];
    return Emit(dc, f, false, true);
  });
}

// Brings its own start point, so the current position is neither read nor moved. The count is one
// more than a multiple of three: 7 points are a start and two curves.
QZAPI BOOL WINAPI PolyBezier(HDC hdc, const POINT* apt, DWORD cpt) {
  return WithDc(hdc, FALSE, [&](Dc& dc) -> BOOL {
    if (!CheckPoints(apt, cpt, 4) || (cpt - 1) % 3 != 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    Figure f(dc);
    f.Add(apt[0].x, apt[0].y, PT_MOVETO);
    for (DWORD i = 1; i < cpt; ++i) f.Add(apt[i].x, apt[i].y, PT_BEZIERTO);
    return Emit(dc, f, false, true);
  });
}

QZAPI BOOL WINAPI PolyDraw(HDC hdc, const POINT* apt, const BYTE* aj, int cpt) {
  return WithDc(hdc, FALSE, [&](Dc& dc) -> BOOL {
    // A count of 0 is accepted, and the types may be null then, but the points may not.
    if (!CheckPoints(apt, cpt, 0) || (cpt > 0 && aj == nullptr)) return FALSE;
    // The types are checked before anything is drawn: Beziers come in threes.
    for (int i = 0; i < cpt; ++i) {
      const BYTE t = aj[i] & ~PT_CLOSEFIGURE;
      if (t == PT_BEZIERTO) {
        // All three points of a curve must be present and of the Bezier type; the close flag is
        // masked out of the comparison, as it may accompany the type. The check runs over the
        // whole array first, so a bad entry at the end leaves the path and the current position
        // untouched.
        if (i + 2 >= cpt || (aj[i + 1] & ~PT_CLOSEFIGURE) != PT_BEZIERTO || (aj[i + 2] & ~PT_CLOSEFIGURE) != PT_BEZIERTO) {
          SetLastError(ERROR_INVALID_PARAMETER);
          return FALSE;
        }
        i += 2;
      } else if (t != PT_MOVETO && t != PT_LINETO) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
      }
    }
    Figure f(dc);
    StartFigure(dc);
    // Remembers where closing a figure takes the current position. It begins as the current
    // position and changes with each PT_MOVETO.
    POINT start = dc.state.current;
    if (dc.pathState != Dc::PathState::Open) f.Add(start.x, start.y, PT_MOVETO);
    for (int i = 0; i < cpt; ++i) {
      const BYTE t = aj[i] & ~PT_CLOSEFIGURE;
      if (t == PT_MOVETO) start = apt[i];
      // The point is added without its flag, and `Close` then sets the flag on it. After move (0,
      // 0), line (10, 0) and line (10, 10) with the flag, the current position is (0, 0); without
      // the flag it would be (10, 10).
      f.Add(apt[i].x, apt[i].y, t);
      if (aj[i] & PT_CLOSEFIGURE) {
        f.Close();
        dc.state.current = start;
      } else {
        dc.state.current = apt[i];
      }
    }
    return Emit(dc, f, false, true);
  });
}

// ------------------------------------------------------------ shapes
QZAPI BOOL WINAPI Polyline(HDC hdc, const POINT* apt, int cpt) {
  return WithDc(hdc, FALSE, [&](Dc& dc) -> BOOL {
    // Unlike `PolylineTo`, this needs two points, since the first is the start, and leaves the
    // current position alone.
    if (!CheckPoints(apt, cpt, 2)) return FALSE;
    Figure f(dc);
    for (int i = 0; i < cpt; ++i) f.Add(apt[i].x, apt[i].y, i ? PT_LINETO : PT_MOVETO);
    return Emit(dc, f, false, true);
  });
}

QZAPI BOOL WINAPI PolyPolyline(HDC hdc, const POINT* apt, const DWORD* asz, DWORD csz) {
  return WithDc(hdc, FALSE, [&](Dc& dc) -> BOOL {
    long long total = 0;
    if (!CheckFigureCounts(apt, asz, csz, &total)) return FALSE;
    Figure f(dc);
    // `at` runs on across the figures, because their points lie one after another in a single
    // array. Counts of 2 and 3 use points 0 to 1 and 2 to 4, and each figure's first point becomes
    // a move.
    size_t at = 0;
    for (DWORD i = 0; i < csz; ++i)
      for (DWORD k = 0; k < asz[i]; ++k, ++at) f.Add(apt[at].x, apt[at].y, k ? PT_LINETO : PT_MOVETO);
    return Emit(dc, f, false, true);
  });
}

// The count goes through as a list of one, so `CheckFigureCounts` also refuses a negative count or
// a single point here.
QZAPI BOOL WINAPI Polygon(HDC hdc, const POINT* apt, int cpt) {
  INT count = cpt;
  return PolyPolygon(hdc, apt, &count, 1);
}

QZAPI BOOL WINAPI PolyPolygon(HDC hdc, const POINT* apt, const INT* asz, int csz) {
  return WithDc(hdc, FALSE, [&](Dc& dc) -> BOOL {
    long long total = 0;
    if (!CheckFigureCounts(apt, asz, csz, &total)) return FALSE;
    // All polygons go into one figure and are painted as one path, so the fill mode decides about
    // overlaps and holes. Painting them one at a time would fill the holes.
    Figure f(dc);
    size_t at = 0;
    for (int i = 0; i < csz; ++i) {
      for (int k = 0; k < asz[i]; ++k, ++at) f.Add(apt[at].x, apt[at].y, k ? PT_LINETO : PT_MOVETO);
      f.Close();
    }
    return Emit(dc, f, true, true);
  });
}

QZAPI BOOL WINAPI Rectangle(HDC hdc, int left, int top, int right, int bottom) {
  return WithDc(hdc, FALSE, [&](Dc& dc) -> BOOL {
    Figure f(dc);
    const auto box = BoxFor(dc, f, left, top, right, bottom);
    // An empty box succeeds without drawing, and adds nothing to an open path either.
    if (!box) return TRUE;
    f.Add(box->l, box->t, PT_MOVETO);
    f.Add(box->r, box->t, PT_LINETO);
    f.Add(box->r, box->b, PT_LINETO);
    f.Add(box->l, box->b, PT_LINETO);
    f.Close();
    return Emit(dc, f, true, true);
  });
}

QZAPI BOOL WINAPI Ellipse(HDC hdc, int left, int top, int right, int bottom) {
  return WithDc(hdc, FALSE, [&](Dc& dc) -> BOOL {
    Figure f(dc);
    const auto box = BoxFor(dc, f, left, top, right, bottom);
    if (!box) return TRUE;
    const double cx = (box->l + box->r) / 2, cy = (box->t + box->b) / 2, rx = (box->r - box->l) / 2,
                 ry = (box->b - box->t) / 2;
    // A full turn gives four quarter curves beginning at the end of the x radius. The last
    // argument of `Emit` below marks the path as an ellipse for the device, which happens only
    // when it is painted at once and not when it is recorded.
    AddArc(f, cx, cy, rx, ry, 0, 2 * M_PI, PT_MOVETO);
    f.Close();
    return Emit(dc, f, true, true, true);
  });
}

QZAPI BOOL WINAPI RoundRect(HDC hdc, int left, int top, int right, int bottom, int width, int height) {
  return WithDc(hdc, FALSE, [&](Dc& dc) -> BOOL {
    Figure f(dc);
    const auto box = BoxFor(dc, f, left, top, right, bottom);
    if (!box) return TRUE;
    // The corner arithmetic below needs left < right and top < bottom, which `BoxFor` guarantees
    // only in the compatible mode.
    const double l = std::min(box->l, box->r), r = std::max(box->l, box->r), t = std::min(box->t, box->b),
                 b = std::max(box->t, box->b);
    // `width` and `height` are those of the whole corner ellipse, so half of each is the radius,
    // whatever its sign. The cap at half the side keeps opposite corners from overlapping: a
    // corner width of 30 on a side of 20 gives 10, not 15.
    const double rx = std::min(std::fabs(width) * box->sx / 2.0, (r - l) / 2),
                 ry = std::min(std::fabs(height) * box->sy / 2.0, (b - t) / 2);
    const double kx = rx * kKappa, ky = ry * kKappa;
    // The outline runs along the top, right, bottom and left edges, with one Bezier at each
    // corner. Each curve starts at the point before it, so the order of the points matters. With a
    // zero corner size the curves shrink to the corner points and a plain rectangle remains.
    f.Add(l + rx, t, PT_MOVETO);
    f.Add(r - rx, t, PT_LINETO);
    f.Add(r - rx + kx, t, PT_BEZIERTO);
    f.Add(r, t + ry - ky, PT_BEZIERTO);
    f.Add(r, t + ry, PT_BEZIERTO);
    f.Add(r, b - ry, PT_LINETO);
    f.Add(r, b - ry + ky, PT_BEZIERTO);
    f.Add(r - rx + kx, b, PT_BEZIERTO);
    f.Add(r - rx, b, PT_BEZIERTO);
    f.Add(l + rx, b, PT_LINETO);
    f.Add(l + rx - kx, b, PT_BEZIERTO);
    f.Add(l, b - ry + ky, PT_BEZIERTO);
    f.Add(l, b - ry, PT_BEZIERTO);
    f.Add(l, t + ry, PT_LINETO);
    f.Add(l, t + ry - ky, PT_BEZIERTO);
    f.Add(l + rx - kx, t, PT_BEZIERTO);
    f.Add(l + rx, t, PT_BEZIERTO);
    f.Close();
    return Emit(dc, f, true, true);
  });
}

// For this function and the two below, the first two points give the bounding box, the third the
// direction of the arc's start and the fourth that of its end.
QZAPI BOOL WINAPI Arc(HDC hdc, int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4) {
  return ArcShape(hdc, x1, y1, x2, y2, x3, y3, x4, y4, ArcKind::Arc);
}
QZAPI BOOL WINAPI Pie(HDC hdc, int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4) {
  return ArcShape(hdc, x1, y1, x2, y2, x3, y3, x4, y4, ArcKind::Pie);
}
QZAPI BOOL WINAPI Chord(HDC hdc, int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4) {
  return ArcShape(hdc, x1, y1, x2, y2, x3, y3, x4, y4, ArcKind::Chord);
}

// Paints at once even while a path is open, since it goes to `Paint` and not through `Emit`. The
// rectangle is mapped with its full right and bottom edges and not shortened as `BoxFor` does, and
// no outline is drawn.
QZAPI int WINAPI FillRect(HDC hdc, const RECT* lprc, HBRUSH hbr) {
  return WithDc(hdc, 0, [&](Dc& dc) -> int {
    std::shared_ptr<BrushObject> brush = Object<BrushObject>(hbr, OBJ_BRUSH);
    if (!brush || lprc == nullptr) {
      SetLastError(brush ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
      return 0;
    }
    if (!Drawable(dc)) return 0;
    Figure f(dc);
    f.Add(lprc->left, lprc->top, PT_MOVETO);
    f.Add(lprc->right, lprc->top, PT_LINETO);
    f.Add(lprc->right, lprc->bottom, PT_LINETO);
    f.Add(lprc->left, lprc->bottom, PT_LINETO);
    f.Close();
    return Paint(dc, f.data, true, false, false, brush.get());
  });
}

// ------------------------------------------------------------ raster
namespace {

// A logical point (in 64 bits: an origin plus an extent) in device space.
POINTL DevicePoint(const Dc& dc, long long x, long long y) {
  double dx, dy;
  // A double holds sums of two 32-bit values exactly, so nothing is lost before the mapping.
  dc.WorldToDevice().Apply(double(x), double(y), &dx, &dy);
  return POINTL{DeviceCoordinate(dx), DeviceCoordinate(dy)};
}

// A logical rectangle's corners in device space (not reordered: a negative extent mirrors).
RECTL DeviceCorners(const Dc& dc, int x, int y, int w, int h) {
  // The extent is added in 64 bits: x = 2147483647 with w = 10 would overflow an int. The far
  // corner is then limited by `DeviceCoordinate`.
  const POINTL a = DevicePoint(dc, x, y), b = DevicePoint(dc, (long long)x + w, (long long)y + h);
  return RECTL{a.x, a.y, b.x, b.y};
}

// Clips and emptiness tests need an ordered rectangle. Where mirroring matters, the unordered one
// is kept beside it.
RECTL Ordered(const RECTL& r) {
  return RECTL{std::min(r.left, r.right), std::min(r.top, r.bottom), std::max(r.left, r.right),
               std::max(r.top, r.bottom)};
}

// The third byte of a raster operation is a truth table over pattern, source and destination.
// Shifting by 2 compares the entries that differ only in the source; if they are all equal, the
// source has no influence. SRCCOPY (0xCC) differs there, PATCOPY (0xF0) does not. The mask leaves
// out bits that come in from the neighbouring bytes.
bool RopNeedsSource(DWORD rop) { return (((rop >> 2) ^ rop) & 0x330000) != 0; }
// The same comparison for the pattern, whose entries lie 4 bits apart: 0xF0 depends on it, 0xCC
// does not.
bool RopNeedsPattern(DWORD rop) { return (((rop >> 4) ^ rop) & 0x0F0000) != 0; }
// Puts the same operation in the foreground and the background byte, so that it holds with or
// without a mask: 0xCC becomes 0xCCCC.
ROP4 Rop4(DWORD rop3) {
  const ROP4 r = (rop3 >> 16) & 0xFF;
  return r | (r << 8);
}

// The colours of a source bitmap on the device. A monochrome device bitmap paints
// its 0 bits in the text colour and its 1 bits in the background colour, as GDI
// blits one to a colour device; a DIB's own colour table holds otherwise.
engine::Xlate SourceXlate(const Dc& dc, const BitmapObject& bitmap) {
  if (bitmap.bitsPixel <= 8) {
    std::vector<ULONG> table;
    if (bitmap.monochromeDevice) {
      // The order is that of the pixel values: entry 0 is the text colour, entry 1 the background
      // colour.
      table = {dc.device()->DeviceColor(dc.state.textColor), dc.device()->DeviceColor(dc.state.bkColor)};
    } else {
      for (ULONG c : bitmap.colors) table.push_back(dc.device()->DeviceColor(c));
    }
    // Pixels index the table directly, so it needs an entry for each possible value. A 4-bit DIB
    // with 10 colours gets 16 entries, the last six being 0.
    table.resize(size_t(1) << bitmap.bitsPixel, 0);
    return engine::Xlate::Table(std::move(table));
  }
  if (HPALETTE device = dc.device()->DevInfo().hpalDefault) {
    // DIB pixels hold blue in their low byte: translated to the device's palette.
    HPALETTE bgr = EngCreatePalette(PAL_BGR, 0, nullptr, 0, 0, 0);
    std::optional<engine::Xlate> xlate = engine::Xlate::Between(bgr, device);
    // The palette serves only to build the translation and is deleted whether or not that worked.
    // If it did not, the pixels go out untranslated below.
    if (bgr) EngDeletePalette(bgr);
    if (xlate) return std::move(*xlate);
  }
  return engine::Xlate::Trivial();
}

// A DIB drawn into a device rectangle: one to one through DrvBitBlt, scaled through
// DrvStretchBlt.
BOOL DrawBitmap(Dc& dc, BitmapObject& bitmap, RECTL dest, RECTL src, DWORD rop) {
  SURFOBJ* so = bitmap.surface ? bitmap.surface->get() : nullptr;
  if (so == nullptr) return FALSE;
  // The clip needs ordered corners, while the device gets `dest` as it is, because its direction
  // tells whether to mirror.
  const RECTL ordered = Ordered(dest);
  auto clip = dc.ClipFor(ordered);
  if (!clip) return TRUE;
  std::optional<engine::Xlate> xlate = SourceXlate(dc, bitmap);
  std::unique_ptr<Dc::Paint> brush;
  // The brush is realized only if the operation uses it. Without one the device receives a null
  // brush.
  if (RopNeedsPattern(rop) && dc.state.brushObject) brush = dc.RealizeBrush(*dc.state.brushObject);
  BRUSHOBJ* pbo = brush && brush->brush ? brush->brush->get() : nullptr;
  POINTL org{dc.state.brushOrg.x, dc.state.brushOrg.y};
  // The extents are compared with their signs: a mirrored target of -100 does not match a source
  // of 100 and so goes to the stretching call.
  const bool same = dest.right - dest.left == src.right - src.left && dest.bottom - dest.top == src.bottom - src.top;
  if (same) {
    POINTL from{src.left, src.top};
    if (dc.device()->BitBlt(so, nullptr, clip->get(), xlate->get(), &dest, &from, nullptr, pbo, &org, Rop4(rop)))
      return TRUE;
  }
  // Reached when the sizes differ, and also when the device refused the one to one blit. The
  // stretch call then serves as the second attempt at the same size.
  COLORADJUSTMENT ca = dc.state.colorAdjustment;
  POINTL htOrg{0, 0};
  return dc.device()->StretchBlt(so, nullptr, clip->get(), xlate->get(), &ca, &htOrg, &dest, &src, nullptr,
                                 ULONG(dc.state.stretchMode), pbo, Rop4(rop));
}

}  // namespace

QZAPI BOOL WINAPI PatBlt(HDC hdc, int x, int y, int w, int h, DWORD rop) {
  return WithDc(hdc, FALSE, [&](Dc& dc) -> BOOL {
    if (RopNeedsSource(rop)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    if (!Drawable(dc)) return FALSE;
    // A negative width or height is allowed and just names the opposite corner: a pattern is not
    // mirrored.
    RECTL dest = Ordered(DeviceCorners(dc, x, y, w, h));
    if (dest.left == dest.right || dest.top == dest.bottom) return TRUE;
    // A pattern has no source to keep in step: only what lies on the surface is sent.
    const RECTL surface = dc.SurfaceRect();
    // The brush origin is passed separately and is not moved by this cut, so the pattern keeps its
    // alignment.
    dest = RECTL{std::max(dest.left, surface.left), std::max(dest.top, surface.top),
                 std::min(dest.right, surface.right), std::min(dest.bottom, surface.bottom)};
    if (dest.left >= dest.right || dest.top >= dest.bottom) return TRUE;
    auto clip = dc.ClipFor(dest);
    if (!clip) return TRUE;
    std::unique_ptr<Dc::Paint> brush;
    if (RopNeedsPattern(rop)) {
      if (dc.state.brushObject) brush = dc.RealizeBrush(*dc.state.brushObject);
      if (!brush || !brush->brush) return TRUE;  // a null brush paints nothing
    }
    POINTL org{dc.state.brushOrg.x, dc.state.brushOrg.y};
    // A plain pattern copy has the path fill as its second way. The brush exists here, because
    // 0xF0 depends on the pattern and a missing brush has returned above.
    if ((rop >> 16 & 0xFF) == 0xF0) return FillBox(dc, dest, *clip, brush->brush->get(), org);
    // Operations such as inverting the destination (0x55) do not use the pattern and go out with a
    // null brush.
    return dc.device()->BitBlt(nullptr, nullptr, clip->get(), nullptr, &dest, nullptr, nullptr,
                               brush ? brush->brush->get() : nullptr, &org, Rop4(rop));
  });
}

// The same logical size on both sides does not mean the same size in pixels, as each DC has its
// own mapping. `DrawBitmap` compares the device rectangles and stretches if they differ.
QZAPI BOOL WINAPI BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop) {
  return StretchBlt(hdc, x, y, cx, cy, hdcSrc, x1, y1, cx, cy, rop);
}

QZAPI BOOL WINAPI StretchBlt(HDC hdcDest, int xDest, int yDest, int wDest, int hDest, HDC hdcSrc, int xSrc, int ySrc,
                             int wSrc, int hSrc, DWORD rop) {
  // Decided before the source is looked up, so for such operations `hdcSrc` may be null.
  if (!RopNeedsSource(rop)) return PatBlt(hdcDest, xDest, yDest, wDest, hDest, rop);
  auto dest = DcOf(hdcDest);
  if (!dest) return FALSE;
  auto src = DcOf(hdcSrc);
  if (!src) return FALSE;
  // Only a DC that holds a bitmap can be read from; a printer DC cannot.
  auto bitmap = Object<BitmapObject>(src->state.bitmap, OBJ_BITMAP);
  if (!bitmap) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!Drawable(*dest)) return FALSE;
  // The source rectangle goes through the mapping of the source DC, the target through that of the
  // destination. Both end in pixels of their own surface.
  const RECTL srcRect = DeviceCorners(*src, xSrc, ySrc, wSrc, hSrc);
  return DrawBitmap(*dest, *bitmap, DeviceCorners(*dest, xDest, yDest, wDest, hDest), Ordered(srcRect), rop);
}

QZAPI BOOL WINAPI MaskBlt(HDC hdcDest, int xDest, int yDest, int width, int height, HDC hdcSrc, int xSrc, int ySrc,
                          HBITMAP hbmMask, int xMask, int yMask, DWORD rop) {
  // The foreground operation (where the mask is 1) in the third byte, the
  // background one (where it is 0) in the fourth.
  const DWORD fore = rop & 0x00FF0000, back = (rop >> 8) & 0x00FF0000;
  // Without a mask, or with the same operation on both sides, the mask has no effect. As an
  // example of the split, 0xAACC0020 gives 0x00CC0000 as foreground, a source copy, and 0x00AA0000
  // as background, which leaves the destination alone.
  if (hbmMask == nullptr || fore == back)
    return StretchBlt(hdcDest, xDest, yDest, width, height, hdcSrc, xSrc, ySrc, width, height, fore);
  auto dest = DcOf(hdcDest);
  if (!dest) return FALSE;
  auto mask = Object<BitmapObject>(hbmMask, OBJ_BITMAP);
  if (!mask) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // The mask is read bit by bit further down, so it must be one bit deep and cover the whole
  // rectangle. The sums are made in 64 bits so that a large offset cannot wrap round and pass.
  if (mask->bitsPixel != 1 || !mask->surface || width <= 0 || height <= 0 || xMask < 0 || yMask < 0 ||
      (long long)xMask + width > mask->width || (long long)yMask + height > mask->height) {
    SetLastError(ERROR_INVALID_PARAMETER);  // a monochrome mask that covers the rectangle
    return FALSE;
  }
  std::shared_ptr<BitmapObject> source;
  RECTL srcRect{0, 0, width, height};
  // The source is needed if either operation uses it; otherwise `hdcSrc` is not looked at and
  // `source` stays null.
  if (RopNeedsSource(fore) || RopNeedsSource(back)) {
    auto src = DcOf(hdcSrc);
    if (!src) return FALSE;
    source = Object<BitmapObject>(src->state.bitmap, OBJ_BITMAP);
    if (!source || !source->surface) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    // Only the origin is mapped. The size counts as pixels of the source bitmap, one for each mask
    // bit, and has to lie wholly inside it.
    const POINTL at = DevicePoint(*src, xSrc, ySrc);
    if (at.x < 0 || at.y < 0 || (long long)at.x + width > source->width || (long long)at.y + height > source->height) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    srcRect = RECTL{at.x, at.y, at.x + width, at.y + height};
  }
  if (!Drawable(*dest)) return FALSE;
  Dc& dc = *dest;
  const RECTL target = DeviceCorners(dc, xDest, yDest, width, height);
  const RECTL ordered = Ordered(target);
  if (ordered.left == ordered.right || ordered.top == ordered.bottom) return TRUE;
  // One to one the device takes the mask itself.
  if (target.right - target.left == width && target.bottom - target.top == height) {
    auto clip = dc.ClipFor(ordered);
    if (!clip) return TRUE;
    std::optional<engine::Xlate> xlate;
    if (source) xlate = SourceXlate(dc, *source);
    std::unique_ptr<Dc::Paint> brush;
    if ((RopNeedsPattern(fore) || RopNeedsPattern(back)) && dc.state.brushObject)
      brush = dc.RealizeBrush(*dc.state.brushObject);
    BRUSHOBJ* pbo = brush && brush->brush ? brush->brush->get() : nullptr;
    POINTL org{dc.state.brushOrg.x, dc.state.brushOrg.y}, from{srcRect.left, srcRect.top}, at{xMask, yMask};
    RECTL rect = target;
    // The device expects the foreground operation in the low byte and the background one in the
    // next: 0xCC and 0xAA give 0xAACC.
    const ROP4 rop4 = ROP4((fore >> 16) | (back >> 8));
    // A refusal is not an error yet: control falls through to the clip method below.
    if (dc.device()->BitBlt(source ? source->surface->get() : nullptr, mask->surface->get(), clip->get(),
                            xlate ? xlate->get() : nullptr, &rect, source ? &from : nullptr, &at, pbo, &org, rop4))
      return TRUE;
  }
  // Otherwise (scaled, or refused) the mask becomes a clip: the foreground
  // operation inside its 1 bits, the background one outside them.
  SURFOBJ* ms = mask->surface->get();
  RegionData ones;
  for (int y = 0; y < height; ++y) {
    // `pvScan0` is the top row and `lDelta` the signed step to the next, so this works for bitmaps
    // stored in either direction.
    const BYTE* row = static_cast<const BYTE*>(ms->pvScan0) + (yMask + y) * ms->lDelta;
    int x = 0;
    while (x < width) {
      // The leftmost pixel is the highest bit of a byte. For xMask + i = 10 this reads byte 1 and
      // shifts by 5.
      auto bit = [&](int i) { return (row[(xMask + i) >> 3] >> (7 - ((xMask + i) & 7))) & 1; };
      if (!bit(x)) {
        ++x;
        continue;
      }
      const int start = x;
      while (x < width && bit(x)) ++x;
      // Each run of 1 bits becomes one rectangle, mapped like the target: at xDest 0 and a scale
      // of 2, the run from 3 to 5 covers pixels 6 to 10. Mapping both ends from logical
      // coordinates lets neighbouring runs and rows meet without gaps.
      const POINTL a = DevicePoint(dc, (long long)xDest + start, (long long)yDest + y);
      const POINTL b = DevicePoint(dc, (long long)xDest + x, (long long)yDest + y + 1);
      ones.rects.push_back(Ordered(RECTL{a.x, a.y, b.x, b.y}));
    }
  }
  ones = RegionData::Combine(ones, RegionData{}, RGN_OR);  // bands in order, coalesced
  // The DC's own clip is borrowed for the two parts, as neither `DrawBitmap` nor `PatBlt` takes a
  // clip as an argument. It has to be put back on the way out, so no return may be added between
  // here and the restore.
  const std::optional<RegionData> saved = dc.state.clip;
  const RegionData current = saved ? *saved : RegionData::FromRect(dc.SurfaceRect());
  BOOL ok = TRUE;
  for (const auto& [part, op] : {std::pair{RGN_AND, fore}, std::pair{RGN_DIFF, back}}) {
    if (op == 0x00AA0000) continue;  // leaves the destination as it is
    // Both parts start from the original clip, not from the one left by the first part. Together
    // they cover it once, without overlap.
    dc.state.clip = RegionData::Combine(current, ones, part);
    const DWORD rop3 = op | 0x0000FFFF;  // the operation index is what counts
    if (RopNeedsSource(rop3)) {
      if (!DrawBitmap(dc, *source, target, srcRect, rop3)) ok = FALSE;
    } else if (!PatBlt(hdcDest, xDest, yDest, width, height, rop3)) {
      ok = FALSE;
    }
  }
  // A failed part only clears `ok`, so the loop runs to its end and the clip is restored in either
  // case. An absent clip becomes absent again, not a region of the surface's size.
  dc.state.clip = saved;
  return ok;
}

QZAPI int WINAPI StretchDIBits(HDC hdc, int xDest, int yDest, int DestWidth, int DestHeight, int xSrc, int ySrc,
                               int SrcWidth, int SrcHeight, const VOID* lpBits, const BITMAPINFO* lpbmi, UINT iUsage,
                               DWORD rop) {
  return WithDc(hdc, 0, [&](Dc& dc) -> int {
    const size_t header = DibHeaderBytes(lpbmi, iUsage);
    if (header == 0 || lpBits == nullptr) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    const BITMAPINFOHEADER& h = lpbmi->bmiHeader;
    // Widened before the sign is changed, as the lowest LONG has no positive counterpart in 32
    // bits.
    const long long height = h.biHeight < 0 ? -(long long)h.biHeight : h.biHeight;
    // Rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits and take 16 bytes, so 10 rows
    // take 160. A negative width counts as 0.
    const size_t bytes = (size_t(std::max<LONG>(h.biWidth, 0)) * h.biBitCount + 31) / 32 * 4 * size_t(height);
    auto bitmap = BitmapFromDib(lpbmi, header, lpBits, bytes, iUsage);
    if (!bitmap) return 0;
    if (!Drawable(dc)) return 0;
    // The source rectangle counts from the bottom of a bottom-up DIB; it is clipped
    // to the DIB in 64 bits.
    const long long top = h.biHeight < 0 ? ySrc : height - ((long long)ySrc + SrcHeight);
    // `top` counts rows from the upper edge of the picture. In a bottom-up DIB of height 100, ySrc
    // 10 with SrcHeight 20 gives rows 70 to 90.
    long long x0 = xSrc, x1 = (long long)xSrc + SrcWidth, y0 = top, y1 = top + SrcHeight;
    // Negative extents are put in order before the limits are applied, which assume x0 <= x1 and
    // y0 <= y1.
    if (x0 > x1) std::swap(x0, x1);
    if (y0 > y1) std::swap(y0, y1);
    x0 = std::max(x0, 0LL);
    y0 = std::max(y0, 0LL);
    x1 = std::min<long long>(x1, bitmap->width);
    y1 = std::min(y1, height);
    if (x0 >= x1 || y0 >= y1) return 0;
    const RECTL src{LONG(x0), LONG(y0), LONG(x1), LONG(y1)};
    if (!DrawBitmap(dc, *bitmap, DeviceCorners(dc, xDest, yDest, DestWidth, DestHeight), src, rop)) return 0;
    // The result is the height of the whole DIB, not the number of rows in the source rectangle.
    return int(height);
  });
}

QZAPI int WINAPI SetDIBitsToDevice(HDC hdc, int xDest, int yDest, DWORD w, DWORD h, int xSrc, int ySrc, UINT StartScan,
                                   UINT cLines, const VOID* lpvBits, const BITMAPINFO* lpbmi, UINT ColorUse) {
  return WithDc(hdc, 0, [&](Dc& dc) -> int {
    const size_t header = DibHeaderBytes(lpbmi, ColorUse);
    if (header == 0 || lpvBits == nullptr || cLines == 0 || cLines > 65536 || w > 65536 || h > 65536) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    // The caller's bits hold the scans [StartScan, StartScan + cLines): a DIB of its own.
    std::vector<BYTE> info(header);
    // The header is copied because its height is changed below, and the caller's structure is
    // const.
    std::memcpy(info.data(), lpbmi, header);
    auto* partial = reinterpret_cast<BITMAPINFO*>(info.data());
    const bool topDown = lpbmi->bmiHeader.biHeight < 0;
    // The height becomes that of the band, and its sign is kept, as it gives the order of the
    // rows. The byte count below then covers just the scans passed in.
    partial->bmiHeader.biHeight = topDown ? -LONG(cLines) : LONG(cLines);
    const BITMAPINFOHEADER& ph = partial->bmiHeader;
    const size_t bytes = (size_t(std::max<LONG>(ph.biWidth, 0)) * ph.biBitCount + 31) / 32 * 4 * cLines;
    auto bitmap = BitmapFromDib(partial, header, lpvBits, bytes, ColorUse);
    if (!bitmap) return 0;
    if (!Drawable(dc)) return 0;
    // The rows both wanted and present: ySrc 0 and h 100 with StartScan 40 and 20 lines give 40 to
    // 60. A band that misses the rectangle is not an error, so a caller sending an image in bands
    // gets its line count back.
    const long long lo = std::max<long long>(ySrc, StartScan), hi = std::min<long long>(ySrc + (long long)h, (long long)StartScan + cLines);
    if (lo >= hi) return int(cLines);
    RECTL src;
    long long destTop;
    const long long right = std::min<long long>((long long)xSrc + w, bitmap->width);
    if (xSrc < 0 || xSrc >= right) return int(cLines);
    // Both branches turn scan numbers into rows of the band and find the offset from the target's
    // top. In a bottom-up DIB scan 0 is the lowest, so the numbers are mirrored. With h 100,
    // StartScan 40 and 20 lines, the band's rows 0 to 20 land 40 pixels below the top.
    if (topDown) {
      src = RECTL{xSrc, LONG(lo - StartScan), LONG(right), LONG(hi - StartScan)};
      destTop = lo - ySrc;
    } else {
      src = RECTL{xSrc, LONG(cLines - (hi - StartScan)), LONG(right), LONG(cLines - (lo - StartScan))};
      destTop = (long long)ySrc + h - hi;
    }
    // The origin is logical, the size is in pixels.
    const POINTL at = DevicePoint(dc, xDest, yDest);
    // `destTop` is added after the mapping because it counts device pixels. The target is then
    // given the size of the source, which lets `DrawBitmap` take the one to one way.
    const LONG x0 = at.x, y0 = DeviceCoordinate(double(at.y) + double(destTop));
    const RECTL dest{x0, y0, DeviceCoordinate(double(x0) + (src.right - src.left)),
                     DeviceCoordinate(double(y0) + (src.bottom - src.top))};
    if (!DrawBitmap(dc, *bitmap, dest, src, SRCCOPY)) return 0;
    return int(cLines);
  });
}

QZAPI BOOL WINAPI GradientFill(HDC hdc, PTRIVERTEX pVertex, ULONG nVertex, PVOID pMesh, ULONG nMesh, ULONG ulMode) {
  return WithDc(hdc, FALSE, [&](Dc& dc) -> BOOL {
    const ULONG mode = ulMode & GRADIENT_FILL_OP_FLAG;
    if (pVertex == nullptr || pMesh == nullptr || nVertex == 0 || nMesh == 0 || nVertex > 0x100000 ||
        nMesh > 0x100000 || mode > GRADIENT_FILL_TRIANGLE) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    // Every mesh entry names vertices that exist.
    const ULONG per = mode == GRADIENT_FILL_TRIANGLE ? 3 : 2;
    // Both kinds of mesh entry consist of ULONG indices alone, three for a triangle and two for a
    // rectangle, so the mesh can be checked as one flat array. With at most 1048576 entries the
    // product stays within 32 bits.
    const ULONG* indices = static_cast<const ULONG*>(pMesh);
    for (ULONG i = 0; i < nMesh * per; ++i)
      if (indices[i] >= nVertex) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
      }
    if (!Drawable(dc)) return FALSE;
    // The vertices are mapped in a copy, so the caller's array is unchanged. Their order stays the
    // same, which is why the mesh can be passed on as it is.
    std::vector<TRIVERTEX> device(pVertex, pVertex + nVertex);
    // Starts inverted so that the first vertex sets all four sides; there is at least one, as
    // checked above. The right and bottom sides are exclusive, hence the added 1.
    RECTL bounds{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
    for (TRIVERTEX& v : device) {
      double x, y;
      dc.ToDevice(v.x, v.y, &x, &y);
      v.x = LONG(std::lround(x));
      v.y = LONG(std::lround(y));
      bounds = RECTL{std::min(bounds.left, v.x), std::min(bounds.top, v.y), std::max(bounds.right, v.x + 1),
                     std::max(bounds.bottom, v.y + 1)};
    }
    auto clip = dc.ClipFor(bounds);
    if (!clip) return TRUE;
    engine::Xlate xlate = engine::Xlate::Trivial();
    POINTL dither{0, 0};
    return dc.device()->GradientFill(clip->get(), xlate.get(), device.data(), nVertex, pMesh, nMesh, &bounds, &dither,
                                     mode);
  });
}
