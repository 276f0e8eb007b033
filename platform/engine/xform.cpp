// Transforms (XFORMOBJ): world to device, applied to points.
#include "Objects.h"

#include <cmath>


namespace qz::engine {

using detail::XformImpl;

struct Xform::Impl {
  XformImpl xform;
};

Xform::Xform() : impl_(std::make_unique<Impl>()) {}
Xform::Xform(const XFORML& m) : impl_(std::make_unique<Impl>()) { impl_->xform.m = m; }
Xform::~Xform() = default;
Xform::Xform(Xform&&) noexcept = default;
Xform& Xform::operator=(Xform&&) noexcept = default;
XFORMOBJ* Xform::get() const { return &impl_->xform; }

}  // namespace qz::engine

using qz::engine::detail::As;
using qz::engine::detail::Kind;
using qz::engine::detail::XformImpl;

namespace {

ULONG Complexity(const XFORML& m) {
  bool unit = m.eM11 == 1 && m.eM12 == 0 && m.eM21 == 0 && m.eM22 == 1;
  if (unit) return (m.eDx == 0 && m.eDy == 0) ? GX_IDENTITY : GX_OFFSET;
  if (m.eM12 == 0 && m.eM21 == 0) return GX_SCALE;
  return GX_GENERAL;
}

// Rounded to the nearest integer, halves away from zero; false when out of range.
bool ToLong(double v, LONG* out) {
  double r = std::round(v);
  if (!std::isfinite(r) || r < -2147483648.0 || r > 2147483647.0) return false;
  *out = LONG(r);
  return true;
}

}  // namespace

QZAPI ULONG XFORMOBJ_iGetXform(XFORMOBJ* pxo, XFORML* pxform) {
  XformImpl* x = As<XformImpl>(pxo, Kind::Xform);
  if (!x) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return DDI_ERROR;
  }
  if (pxform) *pxform = x->m;
  return Complexity(x->m);
}

QZAPI ULONG XFORMOBJ_iGetFloatObjXform(XFORMOBJ* pxo, FLOATOBJ_XFORM* pxfo) {
  XFORML m;
  ULONG complexity = XFORMOBJ_iGetXform(pxo, &m);
  if (complexity != DDI_ERROR && pxfo) *pxfo = FLOATOBJ_XFORM{m.eM11, m.eM12, m.eM21, m.eM22, m.eDx, m.eDy};
  return complexity;
}

// x' = x eM11 + y eM21 + eDx, y' = x eM12 + y eM22 + eDy. XF_LTOFX gives 28.4
// device points; XF_INV_FXTOL takes them back to whole world units.
QZAPI BOOL XFORMOBJ_bApplyXform(XFORMOBJ* pxo, ULONG iMode, ULONG cPoints, PVOID pvIn, PVOID pvOut) {
  XformImpl* x = As<XformImpl>(pxo, Kind::Xform);
  if (!x || (cPoints && (!pvIn || !pvOut)) || iMode > XF_INV_FXTOL) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const XFORML& m = x->m;
  double a = m.eM11, b = m.eM12, c = m.eM21, d = m.eM22, dx = m.eDx, dy = m.eDy;
  bool inverse = iMode == XF_INV_LTOL || iMode == XF_INV_FXTOL;
  if (inverse) {
    double det = a * d - b * c;
    if (det == 0 || !std::isfinite(det)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    // The inverse of the linear part; the offset is taken off first.
    double ia = d / det, ib = -b / det, ic = -c / det, id = a / det;
    a = ia, b = ib, c = ic, d = id;
  }
  // Both point kinds are pairs of LONGs, so in and out may be the same array.
  const LONG* in = static_cast<const LONG*>(pvIn);
  LONG* out = static_cast<LONG*>(pvOut);
  for (ULONG i = 0; i < cPoints; ++i) {
    double px = in[2 * i], py = in[2 * i + 1];
    if (iMode == XF_INV_FXTOL) px /= 16.0, py /= 16.0;
    if (inverse) px -= dx, py -= dy;
    double rx = px * a + py * c, ry = px * b + py * d;
    if (!inverse) rx += dx, ry += dy;
    if (iMode == XF_LTOFX) rx *= 16.0, ry *= 16.0;
    LONG ox, oy;
    if (!ToLong(rx, &ox) || !ToLong(ry, &oy)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    out[2 * i] = ox;
    out[2 * i + 1] = oy;
  }
  return TRUE;
}
