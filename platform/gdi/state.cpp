// A DC's state: coordinate spaces (map modes, window and viewport, the world
// transform), attributes, clipping, and the brushes and pens it hands the device.
#include <algorithm>
#include <cmath>

#include "../engine/Objects.h"
#include "Gdi.h"

namespace qz::gdi {

// A new context starts with stock objects, so a pen, brush and font are in place before the caller
// selects one. The pixel mapping defaults come from the state itself, not from here.
Dc::Dc(DcKind kind, std::unique_ptr<DcDevice> device) : kind_(kind), device_(std::move(device)) {
  state.pen = StockObject(BLACK_PEN);
  state.brush = StockObject(WHITE_BRUSH);
  state.font = StockObject(DEVICE_DEFAULT_FONT);
  // The state keeps each selected object twice, as the handle and as the resolved object.
  // RealizePen reads penObject directly, so code that changes the handle has to change the object
  // with it.
  state.penObject = Object<PenObject>(state.pen, OBJ_PEN);
  state.brushObject = Object<BrushObject>(state.brush, OBJ_BRUSH);
  state.fontObject = Object<FontObject>(state.font, OBJ_FONT);
  // SetColorAdjustment rejects a structure whose caSize differs from this, so filling it in here
  // lets a caller read the defaults, edit them and set them back.
  state.colorAdjustment.caSize = sizeof(COLORADJUSTMENT);
  state.colorAdjustment.caRedGamma = state.colorAdjustment.caGreenGamma = state.colorAdjustment.caBlueGamma = 10000;
  state.colorAdjustment.caReferenceWhite = 10000;
}

Dc::~Dc() = default;

// The last error is set here for a bad handle, which is why callers going through WithDc need only
// return their failure value.
std::shared_ptr<Dc> DcOf(HDC hdc) {
  auto dc = Lookup<Dc>(hdc, HandleKind::Dc);
  if (!dc) SetLastError(ERROR_INVALID_HANDLE);
  return dc;
}

// Maps page units to device units as (p - windowOrg) * viewportExt / windowExt + viewportOrg,
// folded into a scale and an offset. With window extent 100, viewport extent 200, window origin 10
// and viewport origin 5, the scale is 2 and the offset 5 - 20 = -15, so x = 10 lands on 5. The
// window extents must not be zero; SetMapMode and SetExtent keep them so.
Matrix Dc::PageTransform() const {
  Matrix m;
  m.m11 = double(state.viewportExt.cx) / state.windowExt.cx;
  m.m22 = double(state.viewportExt.cy) / state.windowExt.cy;
  m.dx = state.viewportOrg.x - state.windowOrg.x * m.m11;
  m.dy = state.viewportOrg.y - state.windowOrg.y * m.m22;
  return m;
}

void Dc::ToDevice(LONG x, LONG y, double* dx, double* dy) const { WorldToDevice().Apply(x, y, dx, dy); }

namespace {

// The device's size in micrometres (GDIINFO gives millimetres, or micrometres as a
// negative number) and in pixels.
void DeviceSize(const GDIINFO& gi, double* umX, double* umY, double* resX, double* resY) {
  // The unsigned field is reinterpreted as signed to tell the two units apart: 320 becomes 320000
  // micrometres, and -320000 also becomes 320000.
  auto um = [](ULONG v) { return LONG(v) < 0 ? -double(LONG(v)) : double(v) * 1000.0; };
  *umX = um(gi.ulHorzSize);
  *umY = um(gi.ulVertSize);
  *resX = gi.ulHorzRes ? gi.ulHorzRes : 1;
  *resY = gi.ulVertRes ? gi.ulVertRes : 1;
}

}  // namespace

// In MM_ISOTROPIC one logical unit has the same physical size on both axes: the
// viewport extent of the axis whose units came out larger shrinks to match.
void Dc::FixIsotropic() {
  // The setters call this after every change of mode or extent, so it has to do nothing in the
  // other modes.
  if (state.mapMode != MM_ISOTROPIC) return;
  double umX, umY, resX, resY;
  DeviceSize(device_->Info(), &umX, &umY, &resX, &resY);
  // This is the physical width of one logical unit in micrometres: pixels per unit times
  // micrometres per pixel. The absolute value lets mirrored axes compare by size alone.
  const double xdim = std::fabs(double(state.viewportExt.cx) * umX / (resX * state.windowExt.cx));
  const double ydim = std::fabs(double(state.viewportExt.cy) * umY / (resY * state.windowExt.cy));
  // A zero size gives no ratio to work with and would be a divisor below, so the extents stay as
  // they are.
  if (xdim == 0 || ydim == 0) return;
  // With square pixels, a 1 by 1 window and a 200 by 100 viewport, xdim is twice ydim, so the x
  // extent becomes 200 * 1 / 2 = 100. Equal sizes change nothing.
  if (xdim > ydim) {
    // The sign is taken before shrinking, because an extent that rounds to 0 has lost its
    // direction. It is then replaced by 1 or -1, which keeps the axis orientation and avoids a
    // page transform that collapses the axis.
    const LONG min = state.viewportExt.cx >= 0 ? 1 : -1;
    state.viewportExt.cx = LONG(std::floor(state.viewportExt.cx * ydim / xdim + 0.5));
    if (state.viewportExt.cx == 0) state.viewportExt.cx = min;
  } else if (ydim > xdim) {
    const LONG min = state.viewportExt.cy >= 0 ? 1 : -1;
    state.viewportExt.cy = LONG(std::floor(state.viewportExt.cy * xdim / ydim + 0.5));
    if (state.viewportExt.cy == 0) state.viewportExt.cy = min;
  }
}

// A device with a surface is bounded by its bitmap; one without falls back on the resolution the
// device reports. The rectangle starts at 0,0 and excludes its right and bottom edges.
RECTL Dc::SurfaceRect() const {
  if (SURFOBJ* so = device_->Surface()) return RECTL{0, 0, so->sizlBitmap.cx, so->sizlBitmap.cy};
  return RECTL{0, 0, LONG(device_->Info().ulHorzRes), LONG(device_->Info().ulVertRes)};
}

// Builds the clip for one drawing call whose extent in device units is bounds. No value means that
// nothing would be visible and the caller can skip the drawing; otherwise the clip carries draw
// bounds already cut to the surface.
std::optional<engine::Clip> Dc::ClipFor(const RECTL& bounds) const {
  const RECTL surface = SurfaceRect();
  RECTL b{std::max(bounds.left, surface.left), std::max(bounds.top, surface.top),
          std::min(bounds.right, surface.right), std::min(bounds.bottom, surface.bottom)};
  if (b.left >= b.right || b.top >= b.bottom) return std::nullopt;
  if (!state.clip) {
    // The trivial clip promises that no clipping is needed, which holds when cutting to the
    // surface changed nothing. On a 100 by 100 surface, bounds from -10 to 50 are cut to 0 to 50
    // and so need the rectangle clip below.
    if (b.left == bounds.left && b.top == bounds.top && b.right == bounds.right && b.bottom == bounds.bottom)
      return engine::Clip::Trivial(b);
    engine::Clip c = engine::Clip::Rect(surface);
    c.SetDrawBounds(b);
    return c;
  }
  // The application's clip may reach beyond the surface, so it is cut down before the engine sees
  // it.
  const RegionData r = RegionData::Combine(*state.clip, RegionData::FromRect(surface), RGN_AND);
  if (r.Empty()) return std::nullopt;
  const RECTL box = r.Box();
  // The drawing is narrowed to the box of the visible region. The two can be disjoint even though
  // each is non-empty, hence the second emptiness test.
  RECTL d{std::max(b.left, box.left), std::max(b.top, box.top), std::min(b.right, box.right),
          std::min(b.bottom, box.bottom)};
  if (d.left >= d.right || d.top >= d.bottom) return std::nullopt;
  // A region of one rectangle uses the simpler clip form, and the rectangle list is needed just
  // for the rest.
  engine::Clip c = r.rects.size() == 1 ? engine::Clip::Rect(r.rects.front()) : engine::Clip::Region(r.rects);
  c.SetDrawBounds(d);
  return c;
}

// The low byte of the result is the foreground mix and the next byte the background mix. A
// transparent background uses R2_NOP, which leaves the destination alone: R2_COPYPEN (13) gives
// 0x0D0D when opaque and 0x0B0D when transparent.
MIX Dc::Mix() const {
  const MIX fore = MIX(state.rop2);
  return fore | ((state.bkMode == OPAQUE ? fore : MIX(R2_NOP)) << 8);
}

// Turns a logical brush into one the device can use, with colours converted for this device.
// Hatches and monochrome patterns take colours from the current state, so the result is stale once
// those colours change. A null result means there is nothing to paint with.
std::unique_ptr<Dc::Paint> Dc::RealizeBrush(const BrushObject& b) const {
  auto paint = std::make_unique<Paint>();
  switch (b.style) {
    case BS_SOLID:
      paint->brush = engine::Brush::Solid(device_->DeviceColor(b.color), b.color);
      return paint;
    case BS_HATCHED:
      // Index 0 of the hatch is the gap and takes the background colour; index 1 is the line and
      // takes the brush's own colour. The table is stored in the Paint because the brush is built
      // from a pointer to it.
      paint->xlate = engine::Xlate::Table({device_->DeviceColor(state.bkColor), device_->DeviceColor(b.color)});
      paint->brush = engine::Brush::Pattern(device_->Realizer(), device_->Surface(), nullptr, nullptr,
                                            paint->xlate->get(), ULONG(b.hatch), b.color);
      return paint;
    case BS_PATTERN:
    case BS_DIBPATTERNPT: {
      if (!b.pattern || !b.pattern->surface || !b.pattern->surface->get()) return nullptr;
      const BitmapObject& bm = *b.pattern;
      if (bm.bitsPixel <= 8) {
        std::vector<ULONG> table;
        if (b.style == BS_PATTERN && bm.bitsPixel == 1) {
          // A monochrome bitmap paints its 0 bits in the text colour and its 1 bits in the background colour.
          table = {device_->DeviceColor(state.textColor), device_->DeviceColor(state.bkColor)};
        } else {
          // Other indexed patterns keep their own colours, including a monochrome one given as a
          // DIB.
          for (ULONG c : bm.colors) table.push_back(device_->DeviceColor(c));
        }
        // The table must cover every index a pixel can hold, so it is padded with its last colour.
        // A 4-bit bitmap with 10 colours gets 16 entries, the last six alike; one with no colours
        // gets zeros.
        table.resize(size_t(1) << bm.bitsPixel, table.empty() ? 0 : table.back());
        paint->xlate = engine::Xlate::Table(std::move(table));
      } else {
        paint->xlate = engine::Xlate::Trivial();
      }
      // HS_DDI_MAX lies just past the hatch numbers and so marks the brush as a bitmap pattern,
      // not a hatch.
      paint->brush = engine::Brush::Pattern(device_->Realizer(), device_->Surface(), bm.surface->get(), nullptr,
                                            paint->xlate->get(), HS_DDI_MAX, 0);
      return paint;
    }
  }
  return nullptr;  // BS_NULL: nothing is painted
}

// Builds what the device needs to stroke a path with the current pen: its paint, the transform and
// the line attributes. Geometric pens are measured in world units and scale with the transform,
// while cosmetic pens are measured in device units. Null means no stroke is drawn.
std::unique_ptr<Dc::Stroke> Dc::RealizePen() const {
  const PenObject* pen = state.penObject.get();
  if (pen == nullptr || pen->Null()) return nullptr;
  auto s = std::make_unique<Stroke>();
  BrushObject brush;
  // A simple pen paints with its plain colour; an extended pen carries a brush description of its
  // own.
  brush.style = pen->extended ? pen->brush.lbStyle : BS_SOLID;
  brush.color = pen->color;
  brush.hatch = pen->extended ? pen->brush.lbHatch : 0;
  s->paint = RealizeBrush(brush);
  if (!s->paint || !s->paint->brush) return nullptr;
  const Matrix m = WorldToDevice();
  XFORML x{FLOATL(m.m11), FLOATL(m.m12), FLOATL(m.m21), FLOATL(m.m22), FLOATL(m.dx), FLOATL(m.dy)};
  s->xform = engine::Xform(x);
  const DWORD kind = pen->style & PS_STYLE_MASK;
  LINEATTRS& la = s->attrs;
  // The width and dash lengths stay untransformed here, since the transform is handed over next to
  // them in the stroke. FLOAT_LONG is a union, and a geometric line uses its floating member.
  if (pen->Geometric()) {
    const double w = pen->width;
    la.fl = LA_GEOMETRIC;
    la.elWidth.e = FLOATL(w);
    la.eMiterLimit = state.miterLimit;
    if (pen->extended) {
      const DWORD join = pen->style & PS_JOIN_MASK, cap = pen->style & PS_ENDCAP_MASK;
      la.iJoin = join == PS_JOIN_MITER ? JOIN_MITER : join == PS_JOIN_BEVEL ? JOIN_BEVEL : JOIN_ROUND;
      la.iEndCap = cap == PS_ENDCAP_FLAT ? ENDCAP_BUTT : cap == PS_ENDCAP_SQUARE ? ENDCAP_SQUARE : ENDCAP_ROUND;
    } else {
      la.iJoin = JOIN_ROUND;
      la.iEndCap = ENDCAP_ROUND;
    }
    std::vector<double> dashes;
    // The stock styles scale with the width, as alternating dash and gap lengths: width 4 with
    // PS_DASHDOT gives 12, 4, 4, 4. User styles are taken as given, and a solid pen leaves the
    // list empty.
    switch (kind) {
      case PS_DASH: dashes = {3 * w, w}; break;
      case PS_DOT: dashes = {w, w}; break;
      case PS_DASHDOT: dashes = {3 * w, w, w, w}; break;
      case PS_DASHDOTDOT: dashes = {3 * w, w, w, w, w, w}; break;
      case PS_USERSTYLE: dashes.assign(pen->userStyle.begin(), pen->userStyle.end()); break;
    }
    for (double d : dashes) {
      FLOAT_LONG f;
      f.e = FLOATL(d);
      s->style.push_back(f);
    }
    const double scale = std::sqrt(std::fabs(m.Det()));
    // This is the reach of the line to each side of its path in device units, using the largest of
    // the three stretch factors plus one pixel of margin. A width of 10 under a uniform scale of 2
    // gives 10 * 2 / 2 + 1 = 11.
    s->halfWidth = w * std::max({std::hypot(m.m11, m.m12), std::hypot(m.m21, m.m22), scale}) / 2 + 1;
    // A mitred corner can stick out beyond the edge of the line by up to the miter limit, so the
    // reach grows by that factor: 11 becomes 110 with a limit of 10.
    if (la.iJoin == JOIN_MITER) s->halfWidth *= std::max(1.0f, state.miterLimit);
  } else {
    // A cosmetic line is one pixel wide whatever the transform, and the integer member of the
    // union holds its width and style lengths.
    la.elWidth.l = 1;
    la.iJoin = JOIN_ROUND;
    la.iEndCap = ENDCAP_ROUND;
    std::vector<LONG> units;
    switch (kind) {
      case PS_DASH: units = {6, 2}; break;
      case PS_DOT: units = {2, 2}; break;
      case PS_DASHDOT: units = {6, 2, 2, 2}; break;
      case PS_DASHDOTDOT: units = {6, 2, 2, 2, 2, 2}; break;
      case PS_USERSTYLE: units.assign(pen->userStyle.begin(), pen->userStyle.end()); break;
      // The alternate style is a flag without dash lengths, so the list stays empty and LA_STYLED
      // is not set for it.
      case PS_ALTERNATE: la.fl |= LA_ALTERNATE; break;
    }
    for (LONG u : units) {
      FLOAT_LONG f;
      f.l = u;
      s->style.push_back(f);
    }
    if (!units.empty()) la.fl |= LA_STYLED;
    s->halfWidth = 1;
  }
  la.cstyle = ULONG(s->style.size());
  // The attributes point into the vector owned by the same Stroke. This must follow the last
  // push_back, since growth could move the data, and the vector must stay unchanged while the
  // attributes are in use.
  la.pstyle = s->style.empty() ? nullptr : s->style.data();
  return s;
}

}  // namespace qz::gdi

using namespace qz;
using namespace qz::gdi;

namespace {

// Runs f on the context behind the handle, or returns failure with the last error already set by
// DcOf. The local shared pointer keeps the context alive until f returns.
template <typename T, typename F>
T WithDc(HDC hdc, T failure, F&& f) {
  auto dc = DcOf(hdc);
  if (!dc) return failure;
  return f(*dc);
}

}  // namespace

// ------------------------------------------------------------ saved states
QZAPI int WINAPI SaveDC(HDC hdc) {
  return WithDc(hdc, 0, [](Dc& dc) {
    // The current state is copied and stays in force. The returned level counts from 1, so it can
    // be passed to RestoreDC as it is.
    dc.saved.push_back(Dc::Saved{dc.state, dc.pathState, dc.path});
    return int(dc.saved.size());
  });
}

QZAPI BOOL WINAPI RestoreDC(HDC hdc, int nSavedDC) {
  return WithDc(hdc, FALSE, [&](Dc& dc) -> BOOL {
    const int count = int(dc.saved.size());
    // With three levels saved, -1 gives index 2, -3 gives index 0 and 2 gives index 1. Anything
    // outside the stack fails without touching the state.
    const int index = nSavedDC < 0 ? count + nSavedDC : nSavedDC - 1;  // -1: the last one saved
    if (nSavedDC == 0 || index < 0 || index >= count) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    Dc::Saved& back = dc.saved[size_t(index)];
    dc.state = std::move(back.state);
    dc.pathState = back.pathState;
    dc.path = std::move(back.path);
    // The restored level goes too, along with those saved after it, so moving out of it above was
    // harmless. Restoring level 2 of 3 leaves one.
    dc.saved.resize(size_t(index));
    return TRUE;
  });
}

// ------------------------------------------------------------ coordinate spaces
QZAPI int WINAPI SetMapMode(HDC hdc, int iMode) {
  return WithDc(hdc, 0, [&](Dc& dc) {
    if (iMode < MM_TEXT || iMode > MM_ANISOTROPIC) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    DcState& s = dc.state;
    const int old = s.mapMode;
    double umX, umY, resX, resY;
    DeviceSize(dc.device()->Info(), &umX, &umY, &resX, &resY);
    // Logical units per micrometre of each fixed mode.
    double perUm = 0;
    switch (iMode) {
      case MM_TEXT: s.windowExt = s.viewportExt = SIZE{1, 1}; break;
      case MM_LOMETRIC: perUm = 1.0 / 100; break;
      case MM_HIMETRIC: perUm = 1.0 / 10; break;
      case MM_LOENGLISH: perUm = 100.0 / 25400; break;
      case MM_HIENGLISH: perUm = 1000.0 / 25400; break;
      case MM_TWIPS: perUm = 1440.0 / 25400; break;
      default: break;  // the isotropic modes keep the extents they find
    }
    if (perUm != 0) {
      // The window becomes the device size in logical units and the viewport its size in pixels. A
      // device 320 mm and 1920 pixels wide in MM_LOMETRIC gives 3200 and 1920, or 0.6 pixel per
      // unit.
      s.windowExt = SIZE{LONG(std::lround(umX * perUm)), LONG(std::lround(umY * perUm))};
      // The negative height makes y grow upwards in the fixed metric and English modes.
      s.viewportExt = SIZE{LONG(resX), -LONG(resY)};
      // A tiny device may round to 0 units, and PageTransform divides by this extent.
      if (s.windowExt.cx == 0) s.windowExt.cx = 1;
      if (s.windowExt.cy == 0) s.windowExt.cy = 1;
    }
    s.mapMode = iMode;
    // The mode has to be stored first, because FixIsotropic checks it to decide whether to act.
    dc.FixIsotropic();
    return old;
  });
}

QZAPI int WINAPI GetMapMode(HDC hdc) { return WithDc(hdc, 0, [](Dc& dc) { return dc.state.mapMode; }); }

namespace {

// Shared by the window, viewport and brush origins, with the field chosen by member pointer. The
// old value is reported before the change, and offset adds to it in place of replacing it.
BOOL SetPoint(HDC hdc, POINT DcState::*member, int x, int y, LPPOINT old, bool offset) {
  return WithDc(hdc, FALSE, [&](Dc& dc) {
    POINT& p = dc.state.*member;
    if (old) *old = p;
    p = offset ? POINT{p.x + x, p.y + y} : POINT{x, y};
    return TRUE;
  });
}

// The old extent is written out even when the call is then ignored or rejected. A change of the
// window extent can also alter the viewport extent, through FixIsotropic.
BOOL SetExtent(HDC hdc, bool window, int x, int y, LPSIZE old) {
  return WithDc(hdc, FALSE, [&](Dc& dc) {
    SIZE& e = window ? dc.state.windowExt : dc.state.viewportExt;
    if (old) *old = e;
    if (dc.state.mapMode != MM_ISOTROPIC && dc.state.mapMode != MM_ANISOTROPIC) return TRUE;  // fixed modes ignore it
    // A zero window extent would be a divisor in PageTransform, and a zero viewport extent would
    // make the transform impossible to invert.
    if (x == 0 || y == 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    e = SIZE{x, y};
    dc.FixIsotropic();
    return TRUE;
  });
}

BOOL ScaleExtent(HDC hdc, bool window, int xn, int xd, int yn, int yd, LPSIZE old) {
  return WithDc(hdc, FALSE, [&](Dc& dc) {
    SIZE& e = window ? dc.state.windowExt : dc.state.viewportExt;
    if (old) *old = e;
    if (dc.state.mapMode != MM_ISOTROPIC && dc.state.mapMode != MM_ANISOTROPIC) return TRUE;
    // MulDiv returns -1 for a zero divisor, which would pass the zero test below as a valid
    // extent, so the divisors are checked first.
    if (xd == 0 || yd == 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    const LONG cx = MulDiv(e.cx, xn, xd), cy = MulDiv(e.cy, yn, yd);
    // MulDiv rounds to the nearest integer, so shrinking can reach 0: an extent of 1 scaled by 1/3
    // is refused and the old extent stays.
    if (cx == 0 || cy == 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    e = SIZE{cx, cy};
    dc.FixIsotropic();
    return TRUE;
  });
}

}  // namespace

QZAPI BOOL WINAPI SetWindowOrgEx(HDC hdc, int x, int y, LPPOINT lppt) {
  return SetPoint(hdc, &DcState::windowOrg, x, y, lppt, false);
}
QZAPI BOOL WINAPI SetViewportOrgEx(HDC hdc, int x, int y, LPPOINT lppt) {
  return SetPoint(hdc, &DcState::viewportOrg, x, y, lppt, false);
}
QZAPI BOOL WINAPI OffsetWindowOrgEx(HDC hdc, int x, int y, LPPOINT lppt) {
  return SetPoint(hdc, &DcState::windowOrg, x, y, lppt, true);
}
QZAPI BOOL WINAPI OffsetViewportOrgEx(HDC hdc, int x, int y, LPPOINT lppt) {
  return SetPoint(hdc, &DcState::viewportOrg, x, y, lppt, true);
}
QZAPI BOOL WINAPI SetWindowExtEx(HDC hdc, int x, int y, LPSIZE lpsz) { return SetExtent(hdc, true, x, y, lpsz); }
QZAPI BOOL WINAPI SetViewportExtEx(HDC hdc, int x, int y, LPSIZE lpsz) { return SetExtent(hdc, false, x, y, lpsz); }
QZAPI BOOL WINAPI ScaleWindowExtEx(HDC hdc, int xn, int xd, int yn, int yd, LPSIZE lpsz) {
  return ScaleExtent(hdc, true, xn, xd, yn, yd, lpsz);
}
QZAPI BOOL WINAPI ScaleViewportExtEx(HDC hdc, int xn, int xd, int yn, int yd, LPSIZE lpsz) {
  return ScaleExtent(hdc, false, xn, xd, yn, yd, lpsz);
}
// This getter and those like it return FALSE for a null output pointer without setting the last
// error.
QZAPI BOOL WINAPI GetWindowOrgEx(HDC hdc, LPPOINT lppt) {
  return WithDc(hdc, FALSE, [&](Dc& dc) { return lppt ? (*lppt = dc.state.windowOrg, TRUE) : FALSE; });
}
QZAPI BOOL WINAPI GetViewportOrgEx(HDC hdc, LPPOINT lppt) {
  return WithDc(hdc, FALSE, [&](Dc& dc) { return lppt ? (*lppt = dc.state.viewportOrg, TRUE) : FALSE; });
}
QZAPI BOOL WINAPI GetWindowExtEx(HDC hdc, LPSIZE lpsz) {
  return WithDc(hdc, FALSE, [&](Dc& dc) { return lpsz ? (*lpsz = dc.state.windowExt, TRUE) : FALSE; });
}
QZAPI BOOL WINAPI GetViewportExtEx(HDC hdc, LPSIZE lpsz) {
  return WithDc(hdc, FALSE, [&](Dc& dc) { return lpsz ? (*lpsz = dc.state.viewportExt, TRUE) : FALSE; });
}

// Since SetWorldTransform and ModifyWorldTransform demand the advanced mode, the refusal below
// keeps a world transform from staying active in the compatible mode. That refusal returns 0
// without setting the last error.
QZAPI int WINAPI SetGraphicsMode(HDC hdc, int iMode) {
  return WithDc(hdc, 0, [&](Dc& dc) {
    if (iMode != GM_COMPATIBLE && iMode != GM_ADVANCED) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    // Back to the compatible mode only once the world transform is the identity again.
    if (iMode == GM_COMPATIBLE && !dc.state.world.IsIdentity()) return 0;
    const int old = dc.state.graphicsMode;
    dc.state.graphicsMode = iMode;
    return old;
  });
}
QZAPI int WINAPI GetGraphicsMode(HDC hdc) { return WithDc(hdc, 0, [](Dc& dc) { return dc.state.graphicsMode; }); }

namespace {
// Accepts a transform when it is present, finite and invertible. Rows 1, 2 and 2, 4 have
// determinant 1*4 - 2*2 = 0 and are refused, because DPtoLP and GetClipBox need an inverse.
bool SoundXform(const XFORM* x) {
  if (x == nullptr) return false;
  const Matrix m = Matrix::From(*x);
  return std::isfinite(m.m11) && std::isfinite(m.m12) && std::isfinite(m.m21) && std::isfinite(m.m22) &&
         std::isfinite(m.dx) && std::isfinite(m.dy) && m.Det() != 0;
}
}  // namespace

QZAPI BOOL WINAPI SetWorldTransform(HDC hdc, const XFORM* lpxf) {
  return WithDc(hdc, FALSE, [&](Dc& dc) {
    if (dc.state.graphicsMode != GM_ADVANCED || !SoundXform(lpxf)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    dc.state.world = Matrix::From(*lpxf);
    return TRUE;
  });
}

QZAPI BOOL WINAPI GetWorldTransform(HDC hdc, LPXFORM lpxf) {
  return WithDc(hdc, FALSE, [&](Dc& dc) { return lpxf ? (*lpxf = dc.state.world.ToXform(), TRUE) : FALSE; });
}

QZAPI BOOL WINAPI ModifyWorldTransform(HDC hdc, const XFORM* lpxf, DWORD mode) {
  return WithDc(hdc, FALSE, [&](Dc& dc) {
    if (dc.state.graphicsMode != GM_ADVANCED) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    // Resetting ignores lpxf, so it may be null here, and the test has to come before the matrix
    // is checked.
    if (mode == MWT_IDENTITY) {
      dc.state.world = Matrix{};
      return TRUE;
    }
    if ((mode != MWT_LEFTMULTIPLY && mode != MWT_RIGHTMULTIPLY) || !SoundXform(lpxf)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    const Matrix x = Matrix::From(*lpxf);
    // The order matters: a left multiply applies the new matrix before the existing one. With a
    // world scale of 2 and a new shift of 10, x = 1 becomes 22 with a left multiply and 12 with a
    // right one.
    dc.state.world = mode == MWT_LEFTMULTIPLY ? x.Then(dc.state.world) : dc.state.world.Then(x);
    return TRUE;
  });
}

QZAPI BOOL WINAPI LPtoDP(HDC hdc, LPPOINT lppt, int c) {
  return WithDc(hdc, FALSE, [&](Dc& dc) {
    if (c < 0 || (c > 0 && lppt == nullptr)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    // The combined matrix is built once for the whole array, and points are converted in place.
    // Halves round away from zero, so 2.5 gives 3 and -2.5 gives -3.
    const Matrix m = dc.WorldToDevice();
    for (int i = 0; i < c; ++i) {
      double x, y;
      m.Apply(lppt[i].x, lppt[i].y, &x, &y);
      lppt[i] = POINT{LONG(std::lround(x)), LONG(std::lround(y))};
    }
    return TRUE;
  });
}

QZAPI BOOL WINAPI DPtoLP(HDC hdc, LPPOINT lppt, int c) {
  return WithDc(hdc, FALSE, [&](Dc& dc) {
    // Without an inverse the call fails before any point changes, even when the count is 0.
    const auto inverse = dc.WorldToDevice().Inverse();
    if (c < 0 || (c > 0 && lppt == nullptr) || !inverse) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    for (int i = 0; i < c; ++i) {
      double x, y;
      inverse->Apply(lppt[i].x, lppt[i].y, &x, &y);
      lppt[i] = POINT{LONG(std::lround(x)), LONG(std::lround(y))};
    }
    return TRUE;
  });
}

// ------------------------------------------------------------ attributes
namespace {

// Stores a new attribute and returns the old one. The caller works out valid beforehand, but it is
// tested after the handle lookup, so a bad handle reports ERROR_INVALID_HANDLE even if the value
// is wrong too.
template <typename T>
T Exchange(HDC hdc, T DcState::*member, T value, T failure, bool valid) {
  return WithDc(hdc, failure, [&](Dc& dc) {
    if (!valid) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return failure;
    }
    T old = dc.state.*member;
    dc.state.*member = value;
    return old;
  });
}

template <typename T>
T Read(HDC hdc, T DcState::*member, T failure) {
  return WithDc(hdc, failure, [&](Dc& dc) { return dc.state.*member; });
}

}  // namespace

QZAPI int WINAPI SetROP2(HDC hdc, int rop2) { return Exchange(hdc, &DcState::rop2, rop2, 0, rop2 >= R2_BLACK && rop2 <= R2_WHITE); }
QZAPI int WINAPI GetROP2(HDC hdc) { return Read(hdc, &DcState::rop2, 0); }
QZAPI int WINAPI SetBkMode(HDC hdc, int mode) {
  return Exchange(hdc, &DcState::bkMode, mode, 0, mode == OPAQUE || mode == TRANSPARENT);
}
QZAPI int WINAPI GetBkMode(HDC hdc) { return Read(hdc, &DcState::bkMode, 0); }
QZAPI COLORREF WINAPI SetBkColor(HDC hdc, COLORREF color) {
  // The top byte of a COLORREF tells its kind: 0 for plain RGB, 1 for a palette index and 2 for a
  // palette-relative RGB. Higher values are refused, CLR_INVALID among them.
  return Exchange<COLORREF>(hdc, &DcState::bkColor, color, CLR_INVALID, (color >> 24) <= 2);
}
QZAPI COLORREF WINAPI GetBkColor(HDC hdc) { return Read<COLORREF>(hdc, &DcState::bkColor, CLR_INVALID); }
QZAPI COLORREF WINAPI SetTextColor(HDC hdc, COLORREF color) {
  return Exchange<COLORREF>(hdc, &DcState::textColor, color, CLR_INVALID, (color >> 24) <= 2);
}
QZAPI COLORREF WINAPI GetTextColor(HDC hdc) { return Read<COLORREF>(hdc, &DcState::textColor, CLR_INVALID); }
QZAPI UINT WINAPI SetTextAlign(HDC hdc, UINT align) {
  // The mask 0x11F is the union of the alignment flags: 1 for updating the position, 6 for
  // horizontal, 0x18 for vertical and 0x100 for right-to-left reading. A bit outside it fails the
  // call.
  return Exchange<UINT>(hdc, &DcState::textAlign, align, GDI_ERROR, (align & ~0x11Fu) == 0);
}
QZAPI UINT WINAPI GetTextAlign(HDC hdc) { return Read<UINT>(hdc, &DcState::textAlign, GDI_ERROR); }
QZAPI int WINAPI SetPolyFillMode(HDC hdc, int mode) {
  return Exchange(hdc, &DcState::polyFillMode, mode, 0, mode == ALTERNATE || mode == WINDING);
}
QZAPI int WINAPI GetPolyFillMode(HDC hdc) { return Read(hdc, &DcState::polyFillMode, 0); }
QZAPI int WINAPI SetStretchBltMode(HDC hdc, int mode) {
  return Exchange(hdc, &DcState::stretchMode, mode, 0, mode >= BLACKONWHITE && mode <= HALFTONE);
}
QZAPI int WINAPI GetStretchBltMode(HDC hdc) { return Read(hdc, &DcState::stretchMode, 0); }
QZAPI int WINAPI SetTextCharacterExtra(HDC hdc, int extra) {
  // Every integer is accepted, so a stored 0x80000000 cannot be told from the failure value by the
  // result alone.
  return Exchange(hdc, &DcState::charExtra, extra, int(0x80000000), true);
}
QZAPI int WINAPI GetTextCharacterExtra(HDC hdc) { return Read(hdc, &DcState::charExtra, int(0x80000000)); }

QZAPI BOOL WINAPI SetMiterLimit(HDC hdc, FLOAT limit, FLOAT* old) {
  return WithDc(hdc, FALSE, [&](Dc& dc) {
    // Written as a negation so that NaN, which fails every comparison, is refused as well. In that
    // case old is not written.
    if (!(limit >= 1.0f)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    if (old) *old = dc.state.miterLimit;
    dc.state.miterLimit = limit;
    return TRUE;
  });
}
QZAPI BOOL WINAPI GetMiterLimit(HDC hdc, FLOAT* limit) {
  return WithDc(hdc, FALSE, [&](Dc& dc) { return limit ? (*limit = dc.state.miterLimit, TRUE) : FALSE; });
}
QZAPI BOOL WINAPI SetBrushOrgEx(HDC hdc, int x, int y, LPPOINT lppt) {
  return SetPoint(hdc, &DcState::brushOrg, x, y, lppt, false);
}
QZAPI BOOL WINAPI GetBrushOrgEx(HDC hdc, LPPOINT lppt) {
  return WithDc(hdc, FALSE, [&](Dc& dc) { return lppt ? (*lppt = dc.state.brushOrg, TRUE) : FALSE; });
}
QZAPI BOOL WINAPI GetCurrentPositionEx(HDC hdc, LPPOINT lppt) {
  return WithDc(hdc, FALSE, [&](Dc& dc) { return lppt ? (*lppt = dc.state.current, TRUE) : FALSE; });
}

QZAPI BOOL WINAPI SetColorAdjustment(HDC hdc, const COLORADJUSTMENT* ca) {
  return WithDc(hdc, FALSE, [&](Dc& dc) {
    // The null test comes first, since the rest of the chain reads through the pointer. The
    // structure is stored whole or not at all.
    const bool ok = ca && ca->caSize == sizeof(COLORADJUSTMENT) && ca->caIlluminantIndex <= ILLUMINANT_MAX_INDEX &&
                    ca->caRedGamma >= RGB_GAMMA_MIN && ca->caRedGamma <= RGB_GAMMA_MAX &&
                    ca->caGreenGamma >= RGB_GAMMA_MIN && ca->caGreenGamma <= RGB_GAMMA_MAX &&
                    ca->caBlueGamma >= RGB_GAMMA_MIN && ca->caBlueGamma <= RGB_GAMMA_MAX &&
                    ca->caReferenceBlack <= REFERENCE_BLACK_MAX && ca->caReferenceWhite >= REFERENCE_WHITE_MIN &&
                    ca->caReferenceWhite <= REFERENCE_WHITE_MAX && ca->caContrast >= COLOR_ADJ_MIN &&
                    ca->caContrast <= COLOR_ADJ_MAX && ca->caBrightness >= COLOR_ADJ_MIN &&
                    ca->caBrightness <= COLOR_ADJ_MAX && ca->caColorfulness >= COLOR_ADJ_MIN &&
                    ca->caColorfulness <= COLOR_ADJ_MAX && ca->caRedGreenTint >= COLOR_ADJ_MIN &&
                    ca->caRedGreenTint <= COLOR_ADJ_MAX;
    if (!ok) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    dc.state.colorAdjustment = *ca;
    return TRUE;
  });
}
QZAPI BOOL WINAPI GetColorAdjustment(HDC hdc, LPCOLORADJUSTMENT lpca) {
  return WithDc(hdc, FALSE, [&](Dc& dc) { return lpca ? (*lpca = dc.state.colorAdjustment, TRUE) : FALSE; });
}
QZAPI int WINAPI SetICMMode(HDC hdc, int mode) {
  return WithDc(hdc, 0, [&](Dc& dc) {
    // A query returns the current mode unchanged, while a successful set returns the new mode, not
    // the previous one as other setters here do.
    if (mode == ICM_QUERY) return dc.state.icmMode;
    if (mode != ICM_ON && mode != ICM_OFF && mode != ICM_DONE_OUTSIDEDC) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    dc.state.icmMode = mode;
    return mode;
  });
}
QZAPI BOOL WINAPI SetTextJustification(HDC hdc, int extra, int count) {
  return WithDc(hdc, FALSE, [&](Dc& dc) {
    if (count < 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    // A count of 0 turns justification off, so the extra is cleared too and no leftover width
    // remains in the state.
    dc.state.breakExtra = count ? extra : 0;
    dc.state.breakCount = count;
    return TRUE;
  });
}

// ------------------------------------------------------------ clipping
namespace {

// No stored clip means that the whole surface is open, but combining needs an actual region to
// start from.
RegionData CurrentClip(const Dc& dc) {
  return dc.state.clip ? *dc.state.clip : RegionData::FromRect(dc.SurfaceRect());
}

// A logical rectangle in device units (the box around its transformed corners).
RECTL DeviceRect(const Dc& dc, int left, int top, int right, int bottom) {
  // All four corners are needed because rotation or shear can put an extreme at any of them.
  // Taking the minimum and maximum also orders flipped edges: with y negated, 10 to 20 becomes -20
  // to -10.
  double xs[4], ys[4];
  dc.ToDevice(left, top, &xs[0], &ys[0]);
  dc.ToDevice(right, top, &xs[1], &ys[1]);
  dc.ToDevice(left, bottom, &xs[2], &ys[2]);
  dc.ToDevice(right, bottom, &xs[3], &ys[3]);
  return RECTL{LONG(std::lround(*std::min_element(xs, xs + 4))), LONG(std::lround(*std::min_element(ys, ys + 4))),
               LONG(std::lround(*std::max_element(xs, xs + 4))), LONG(std::lround(*std::max_element(ys, ys + 4)))};
}

// Even an empty region is stored as a clip and hides everything, unlike a missing clip, which
// hides nothing. The return value is the region's complexity code.
int SetClip(Dc& dc, RegionData region) {
  dc.state.clip = std::move(region);
  return dc.state.clip->Complexity();
}

}  // namespace

QZAPI int WINAPI SelectClipRgn(HDC hdc, HRGN hrgn) { return ExtSelectClipRgn(hdc, hrgn, RGN_COPY); }

// Region data is taken in device units and is not passed through the transform, unlike the
// rectangles of IntersectClipRect and ExcludeClipRect.
QZAPI int WINAPI ExtSelectClipRgn(HDC hdc, HRGN hrgn, int mode) {
  return WithDc(hdc, ERROR, [&](Dc& dc) {
    if (mode < RGN_AND || mode > RGN_COPY) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return ERROR;
    }
    // A null region with RGN_COPY removes the clip. The other modes need a second operand and so
    // fail.
    if (hrgn == nullptr) {
      if (mode != RGN_COPY) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return ERROR;
      }
      dc.state.clip.reset();
      return SIMPLEREGION;
    }
    auto r = Object<RegionObject>(hrgn, OBJ_REGION);
    if (!r) {
      SetLastError(ERROR_INVALID_HANDLE);
      return ERROR;
    }
    // A copy replaces the clip whatever it was, so the current one need not be worked out. The
    // clip gets its own region value, and r stays with the caller.
    if (mode == RGN_COPY) return SetClip(dc, r->data);
    return SetClip(dc, RegionData::Combine(CurrentClip(dc), r->data, mode));
  });
}

QZAPI int WINAPI IntersectClipRect(HDC hdc, int left, int top, int right, int bottom) {
  return WithDc(hdc, ERROR, [&](Dc& dc) {
    return SetClip(dc, RegionData::Combine(CurrentClip(dc),
                                           RegionData::FromRect(DeviceRect(dc, left, top, right, bottom)), RGN_AND));
  });
}

QZAPI int WINAPI ExcludeClipRect(HDC hdc, int left, int top, int right, int bottom) {
  return WithDc(hdc, ERROR, [&](Dc& dc) {
    // With no clip set, the rectangle is cut out of the full surface, and the result is kept as an
    // explicit clip from then on.
    return SetClip(dc, RegionData::Combine(CurrentClip(dc),
                                           RegionData::FromRect(DeviceRect(dc, left, top, right, bottom)), RGN_DIFF));
  });
}

QZAPI int WINAPI GetClipBox(HDC hdc, LPRECT lprect) {
  return WithDc(hdc, ERROR, [&](Dc& dc) {
    const auto inverse = dc.WorldToDevice().Inverse();
    if (lprect == nullptr || !inverse) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return ERROR;
    }
    // The stored clip may extend past the surface, so the reported box covers just the part that
    // can be drawn on.
    const RegionData r = RegionData::Combine(CurrentClip(dc), RegionData::FromRect(dc.SurfaceRect()), RGN_AND);
    const RECTL b = r.Box();
    // The box goes back to logical units through two opposite corners. A mirrored axis swaps their
    // order, as in the modes where y grows upwards, so the minimum and maximum restore it.
    double x0, y0, x1, y1;
    inverse->Apply(b.left, b.top, &x0, &y0);
    inverse->Apply(b.right, b.bottom, &x1, &y1);
    *lprect = RECT{LONG(std::lround(std::min(x0, x1))), LONG(std::lround(std::min(y0, y1))),
                   LONG(std::lround(std::max(x0, x1))), LONG(std::lround(std::max(y0, y1)))};
    return r.Complexity();
  });
}

// Returns 1 after overwriting the caller's region with the clip in device units, 0 when no clip is
// set, leaving that region untouched, and -1 on failure.
QZAPI int WINAPI GetClipRgn(HDC hdc, HRGN hrgn) {
  return WithDc(hdc, -1, [&](Dc& dc) {
    auto r = Object<RegionObject>(hrgn, OBJ_REGION);
    if (!r) {
      SetLastError(ERROR_INVALID_HANDLE);
      return -1;
    }
    if (!dc.state.clip) return 0;
    r->data = *dc.state.clip;
    return 1;
  });
}
