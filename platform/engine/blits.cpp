// The engine's drawing fall-backs. A driver hands back to the engine what it cannot
// draw itself; for a device surface the engine renders the operation into a bitmap
// (with cairo where pixels are scaled or shaded) and gives that bitmap back to the
// driver through its DrvCopyBits, so that the result reaches the page. A device
// surface has no pixels to read: the destination counts as white paper.
#include "CairoCalls.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "Objects.h"

namespace {

using qz::engine::detail::DriverFunctionOf;

// Nested fall-backs (the driver's DrvCopyBits may hand work back again) stop here.
thread_local int t_depth = 0;
constexpr int kMaxDepth = 3;

struct DepthGuard {
  DepthGuard() { ++t_depth; }
  ~DepthGuard() { --t_depth; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;
};

// The largest bitmap a fall-back renders.
constexpr LONGLONG kMaxPixels = 64LL * 1024 * 1024;

ULONG BitsPerPixel(ULONG format) { return qz::engine::detail::BitsPerPixelOf(format); }

RECTL Ordered(const RECTL& r) {
  return RECTL{std::min(r.left, r.right), std::min(r.top, r.bottom), std::max(r.left, r.right),
               std::max(r.top, r.bottom)};
}

RECTL Intersect(const RECTL& a, const RECTL& b) {
  RECTL r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
  if (r.right < r.left) r.right = r.left;
  if (r.bottom < r.top) r.bottom = r.top;
  return r;
}

bool Empty(const RECTL& r) { return r.right <= r.left || r.bottom <= r.top; }

// A source bitmap whose rows can be read: the stride holds a row and, when the
// block is known, every row lies inside it.
bool Readable(const SURFOBJ* pso) {
  if (pso == nullptr || pso->iType != STYPE_BITMAP || pso->pvScan0 == nullptr) return false;
  const ULONG bpp = BitsPerPixel(pso->iBitmapFormat);
  if (bpp == 0 || pso->sizlBitmap.cx <= 0 || pso->sizlBitmap.cy <= 0) return false;
  const LONGLONG packed = (LONGLONG(pso->sizlBitmap.cx) * bpp + 7) / 8;
  const LONGLONG stride = pso->lDelta < 0 ? -LONGLONG(pso->lDelta) : LONGLONG(pso->lDelta);
  if (stride < packed) return false;
  if (pso->pvBits && pso->cjBits) {
    const LONGLONG scan0 = static_cast<const BYTE*>(pso->pvScan0) - static_cast<const BYTE*>(pso->pvBits);
    for (LONGLONG off : {scan0, scan0 + LONGLONG(pso->sizlBitmap.cy - 1) * pso->lDelta})
      if (off < 0 || off + packed > LONGLONG(pso->cjBits)) return false;
  }
  return true;
}

// A source pixel as 0x00BBGGRR; x and y must lie inside the bitmap.
ULONG ReadPixel(const SURFOBJ* pso, XLATEOBJ* pxlo, LONG x, LONG y) {
  const BYTE* row = static_cast<const BYTE*>(pso->pvScan0) + LONG_PTR(y) * pso->lDelta;
  ULONG v = 0;
  switch (pso->iBitmapFormat) {
    case BMF_1BPP: v = (row[x >> 3] >> (7 - (x & 7))) & 1; break;
    case BMF_4BPP: v = (x & 1) ? (row[x >> 1] & 15) : (row[x >> 1] >> 4); break;
    case BMF_8BPP: v = row[x]; break;
    case BMF_16BPP: v = row[2 * x] | (ULONG(row[2 * x + 1]) << 8); break;
    case BMF_24BPP: v = row[3 * x] | (ULONG(row[3 * x + 1]) << 8) | (ULONG(row[3 * x + 2]) << 16); break;
    case BMF_32BPP: v = row[4 * x] | (ULONG(row[4 * x + 1]) << 8) | (ULONG(row[4 * x + 2]) << 16); break;
    default: break;
  }
  if (pxlo != nullptr && !(pxlo->flXlate & XO_TRIVIAL)) return XLATEOBJ_iXlate(pxlo, v) & 0xFFFFFF;
  switch (pso->iBitmapFormat) {
    case BMF_1BPP: return v ? 0xFFFFFF : 0;
    case BMF_4BPP: return (v * 17) * 0x010101;
    case BMF_8BPP: return v * 0x010101;
    default: return v & 0xFFFFFF;
  }
}

bool MaskBit(const SURFOBJ* mask, LONG x, LONG y) {
  if (mask == nullptr || !Readable(mask) || mask->iBitmapFormat != BMF_1BPP) return true;
  if (x < 0 || y < 0 || x >= mask->sizlBitmap.cx || y >= mask->sizlBitmap.cy) return true;
  const BYTE* row = static_cast<const BYTE*>(mask->pvScan0) + LONG_PTR(y) * mask->lDelta;
  return ((row[x >> 3] >> (7 - (x & 7))) & 1) != 0;
}

// A raster operation of three operands on 24-bit colours.
ULONG Rop3(BYTE rop, ULONG p, ULONG s, ULONG d) {
  ULONG r = 0;
  for (int i = 0; i < 8; ++i) {
    if (!((rop >> i) & 1)) continue;
    const ULONG pi = (i & 4) ? p : ~p, si = (i & 2) ? s : ~s, di = (i & 1) ? d : ~d;
    r |= pi & si & di;
  }
  return r & 0xFFFFFF;
}

ULONG BrushColour(BRUSHOBJ* pbo) {
  if (pbo == nullptr || pbo->iSolidColor == 0xFFFFFFFF) return 0;  // a pattern the engine cannot read: black
  return pbo->iSolidColor & 0xFFFFFF;
}

// A 24-bit picture (R, G, B bytes, top row first) of the part of the device surface
// that an operation covers.
struct Picture {
  RECTL area{};
  std::vector<ULONG> pixels;  // 0x00BBGGRR
  LONG width() const { return area.right - area.left; }
  LONG height() const { return area.bottom - area.top; }
  ULONG& at(LONG x, LONG y) { return pixels[size_t(y) * size_t(width()) + size_t(x)]; }
};

bool MakePicture(Picture& pic, const RECTL& area) {
  pic.area = area;
  const LONGLONG n = LONGLONG(pic.width()) * pic.height();
  if (n <= 0 || n > kMaxPixels) return false;
  pic.pixels.assign(size_t(n), 0xFFFFFF);
  return true;
}

// Hands the picture to the driver: a bitmap in the device's format (one bit per
// pixel, dithered, for a one-bit device; else 24 bits) through DrvCopyBits.
BOOL HandBackBand(SURFOBJ* psoDevice, CLIPOBJ* pco, const RECTL& band, std::vector<BYTE>& row,
                  const std::function<void(LONG, BYTE*)>& fill);
BOOL HandBack(SURFOBJ* psoDevice, CLIPOBJ* pco, Picture& pic) {
  std::vector<BYTE> row;
  return HandBackBand(psoDevice, pco, pic.area, row, [&pic](LONG y, BYTE* rgb) {
    const ULONG* c = &pic.at(0, y - pic.area.top);
    for (LONG x = 0; x < pic.width(); ++x, rgb += 3) {
      rgb[0] = BYTE(c[x]);
      rgb[1] = BYTE(c[x] >> 8);
      rgb[2] = BYTE(c[x] >> 16);
    }
  });
}

// The area of the device surface a call may touch.
RECTL DeviceArea(const SURFOBJ* pso, const RECTL& target, const CLIPOBJ* pco) {
  RECTL area = Intersect(Ordered(target), RECTL{0, 0, pso->sizlBitmap.cx, pso->sizlBitmap.cy});
  if (pco != nullptr && pco->iDComplexity != DC_TRIVIAL) area = Intersect(area, pco->rclBounds);
  return area;
}

bool IsDevice(const SURFOBJ* pso) { return pso != nullptr && pso->iType == STYPE_DEVICE; }

// The common start of a fall-back on a device surface: the checks, the area the
// call covers and a white picture of it. Done: nothing is left to draw.
enum class Start { Go, Done, Fail };
Start BeginOnDevice(SURFOBJ* pso, const RECTL* target, CLIPOBJ* pco, Picture& pic) {
  if (pso == nullptr || target == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return Start::Fail;
  }
  if (!IsDevice(pso) || t_depth >= kMaxDepth) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return Start::Fail;
  }
  const RECTL area = DeviceArea(pso, *target, pco);
  if (Empty(area)) return Start::Done;
  if (!MakePicture(pic, area)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return Start::Fail;
  }
  return Start::Go;
}

// A cairo RGB24 image of the picture's size into the picture.
void TakeCairoPixels(cairo_surface_t* surface, Picture& pic) {
  cairo_surface_flush(surface);
  const BYTE* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (LONG y = 0; y < pic.height(); ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(data + size_t(y) * stride);
    for (LONG x = 0; x < pic.width(); ++x) {
      const uint32_t v = row[x];
      pic.at(x, y) = ((v >> 16) & 0xFF) | (v & 0xFF00) | ((v & 0xFF) << 16);
    }
  }
}

// Scales the source rectangle onto the picture with cairo.
bool StretchInto(Picture& pic, SURFOBJ* psoSrc, XLATEOBJ* pxlo, const RECTL& target, const RECTL& source,
                 bool smooth) {
  if (!qz::cairo::Bind()) return false;  // the last error says cairo cannot be loaded
  const RECTL s = Ordered(source);
  const LONG sw = s.right - s.left, sh = s.bottom - s.top;
  if (sw <= 0 || sh <= 0 || LONGLONG(sw) * sh > kMaxPixels) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  cairo_surface_t* src = cairo_image_surface_create(CAIRO_FORMAT_RGB24, sw, sh);
  cairo_surface_t* dst = cairo_image_surface_create(CAIRO_FORMAT_RGB24, pic.width(), pic.height());
  bool ok = cairo_surface_status(src) == CAIRO_STATUS_SUCCESS && cairo_surface_status(dst) == CAIRO_STATUS_SUCCESS;
  if (ok) {
    cairo_surface_flush(src);
    BYTE* data = cairo_image_surface_get_data(src);
    const int stride = cairo_image_surface_get_stride(src);
    for (LONG y = 0; y < sh; ++y) {
      auto* row = reinterpret_cast<uint32_t*>(data + size_t(y) * stride);
      for (LONG x = 0; x < sw; ++x) {
        const LONG sx = s.left + x, sy = s.top + y;
        ULONG c = 0xFFFFFF;
        if (sx >= 0 && sy >= 0 && sx < psoSrc->sizlBitmap.cx && sy < psoSrc->sizlBitmap.cy)
          c = ReadPixel(psoSrc, pxlo, sx, sy);
        row[x] = 0xFF000000u | ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
      }
    }
    cairo_surface_mark_dirty(src);
    cairo_t* cr = cairo_create(dst);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    const RECTL t = target;  // may be mirrored
    const double sx = double(t.right - t.left) / sw, sy = double(t.bottom - t.top) / sh;
    cairo_translate(cr, double(t.left - pic.area.left), double(t.top - pic.area.top));
    cairo_scale(cr, sx, sy);
    cairo_set_source_surface(cr, src, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), smooth ? CAIRO_FILTER_GOOD : CAIRO_FILTER_NEAREST);
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_rectangle(cr, 0, 0, sw, sh);
    cairo_fill(cr);
    cairo_destroy(cr);
    TakeCairoPixels(dst, pic);
  }
  cairo_surface_destroy(src);
  cairo_surface_destroy(dst);
  if (!ok) SetLastError(ERROR_INVALID_PARAMETER);
  return ok;
}

}  // namespace

namespace qz::engine::detail {

// EngEraseSurface on a device surface without an erase handler of its own.
BOOL EraseDeviceSurface(SURFOBJ* pso, const RECTL& rect, ULONG iColor) {
  if (t_depth >= kMaxDepth) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  DepthGuard guard;
  const RECTL area = DeviceArea(pso, rect, nullptr);
  if (Empty(area)) return TRUE;
  Picture pic;
  if (!MakePicture(pic, area)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  std::fill(pic.pixels.begin(), pic.pixels.end(), iColor & 0xFFFFFF);
  return HandBack(pso, nullptr, pic);
}

}  // namespace qz::engine::detail

namespace {

// The rectangles a clip lets through within `area`.
std::vector<RECTL> ClipRects(CLIPOBJ* pco, const RECTL& area) {
  std::vector<RECTL> rects;
  if (pco == nullptr || pco->iDComplexity == DC_TRIVIAL) {
    rects.push_back(area);
  } else if (pco->iDComplexity == DC_RECT) {
    rects.push_back(Intersect(area, pco->rclBounds));
  } else {
    ENUMRECTS one;  // a rectangle at a time
    CLIPOBJ_cEnumStart(pco, TRUE, CT_RECTANGLES, CD_ANY, 0);
    for (BOOL more = TRUE; more;) {
      more = CLIPOBJ_bEnum(pco, sizeof one, reinterpret_cast<ULONG*>(&one));
      if (one.c == 1) rects.push_back(Intersect(area, one.arcl[0]));
    }
  }
  rects.erase(std::remove_if(rects.begin(), rects.end(), [](const RECTL& r) { return Empty(r); }), rects.end());
  return rects;
}

// Runs of changed pixels, row by row, rows with the same runs merged.
class ChangedArea {
 public:
  void Row(LONG y, const std::vector<std::pair<LONG, LONG>>& runs) {
    if (!runs.empty() && runs == last_ && lastY_ == y - 1) {
      for (size_t i = 0; i < runs.size(); ++i) rects_[rects_.size() - runs.size() + i].bottom = y + 1;
    } else {
      for (const auto& [x0, x1] : runs) rects_.push_back(RECTL{x0, y, x1, y + 1});
    }
    last_ = runs;
    lastY_ = y;
  }
  const std::vector<RECTL>& rects() const { return rects_; }

 private:
  std::vector<RECTL> rects_;
  std::vector<std::pair<LONG, LONG>> last_;
  LONG lastY_ = INT_MIN;
};

}  // namespace

QZAPI BOOL EngBitBlt(SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclTrg,
                     POINTL* pptlSrc, POINTL* pptlMask, BRUSHOBJ* pbo, POINTL*, ROP4 rop4) {
  Picture pic;
  switch (BeginOnDevice(psoTrg, prclTrg, pco, pic)) {
    case Start::Fail: return FALSE;
    case Start::Done: return TRUE;
    case Start::Go: break;
  }
  DepthGuard guard;
  const RECTL trg = Ordered(*prclTrg);
  const RECTL area = pic.area;
  const BYTE fore = BYTE(rop4), back = BYTE(rop4 >> 8);
  const bool needsSource = ((fore >> 2) & 0x33) != (fore & 0x33) || ((back >> 2) & 0x33) != (back & 0x33);
  if (needsSource && !Readable(psoSrc)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const POINTL src = pptlSrc ? *pptlSrc : POINTL{0, 0};
  const POINTL msk = pptlMask ? *pptlMask : src;
  const ULONG p = BrushColour(pbo);
  // Pixels the operation leaves alone (0xAA, where the mask chooses it) are not
  // handed back: the device cannot be read, and a picture of them would paint white
  // over what lies there.
  const bool leaves = fore == 0xAA || back == 0xAA;
  ChangedArea changed;
  std::vector<std::pair<LONG, LONG>> runs;
  for (LONG y = 0; y < pic.height(); ++y) {
    runs.clear();
    for (LONG x = 0; x < pic.width(); ++x) {
      const LONG dx = area.left + x - trg.left, dy = area.top + y - trg.top;
      const BYTE rop = MaskBit(psoMask, msk.x + dx, msk.y + dy) ? fore : back;
      if (leaves) {
        if (rop == 0xAA) continue;
        if (!runs.empty() && runs.back().second == area.left + x) ++runs.back().second;
        else runs.emplace_back(area.left + x, area.left + x + 1);
      }
      ULONG s = 0xFFFFFF;
      if (needsSource) {
        const LONG sx = src.x + dx, sy = src.y + dy;
        if (sx >= 0 && sy >= 0 && sx < psoSrc->sizlBitmap.cx && sy < psoSrc->sizlBitmap.cy)
          s = ReadPixel(psoSrc, pxlo, sx, sy);
      }
      pic.at(x, y) = Rop3(rop, p, s, 0xFFFFFF);
    }
    if (leaves) changed.Row(area.top + y, runs);
  }
  if (!leaves) return HandBack(psoTrg, pco, pic);
  std::vector<RECTL> through;
  for (const RECTL& c : ClipRects(pco, area))
    for (const RECTL& r : changed.rects())
      if (const RECTL both = Intersect(c, r); !Empty(both)) through.push_back(both);
  if (through.empty()) return TRUE;
  qz::engine::Clip clip = qz::engine::Clip::Region(through);
  return HandBack(psoTrg, clip.get(), pic);
}

QZAPI BOOL EngStretchBlt(SURFOBJ* psoDest, SURFOBJ* psoSrc, SURFOBJ*, CLIPOBJ* pco, XLATEOBJ* pxlo,
                         COLORADJUSTMENT*, POINTL*, RECTL* prclDest, RECTL* prclSrc, POINTL*, ULONG iMode) {
  if (!Readable(psoSrc)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Picture pic;
  switch (BeginOnDevice(psoDest, prclDest, pco, pic)) {
    case Start::Fail: return FALSE;
    case Start::Done: return TRUE;
    case Start::Go: break;
  }
  DepthGuard guard;
  const RECTL source = prclSrc ? *prclSrc : RECTL{0, 0, psoSrc->sizlBitmap.cx, psoSrc->sizlBitmap.cy};
  if (!StretchInto(pic, psoSrc, pxlo, *prclDest, source, iMode == HALFTONE)) return FALSE;
  return HandBack(psoDest, pco, pic);
}

QZAPI BOOL EngStretchBltROP(SURFOBJ* psoDest, SURFOBJ* psoSrc, SURFOBJ*, CLIPOBJ* pco, XLATEOBJ* pxlo,
                            COLORADJUSTMENT*, POINTL*, RECTL* prclDest, RECTL* prclSrc, POINTL*, ULONG iMode,
                            BRUSHOBJ* pbo, DWORD rop4) {
  Picture pic;
  switch (BeginOnDevice(psoDest, prclDest, pco, pic)) {
    case Start::Fail: return FALSE;
    case Start::Done: return TRUE;
    case Start::Go: break;
  }
  DepthGuard guard;
  if (Readable(psoSrc)) {
    const RECTL source = prclSrc ? *prclSrc : RECTL{0, 0, psoSrc->sizlBitmap.cx, psoSrc->sizlBitmap.cy};
    if (!StretchInto(pic, psoSrc, pxlo, *prclDest, source, iMode == HALFTONE)) return FALSE;
  }
  const ULONG p = BrushColour(pbo);
  const BYTE rop = BYTE(rop4);
  for (ULONG& c : pic.pixels) c = Rop3(rop, p, c, 0xFFFFFF);
  return HandBack(psoDest, pco, pic);
}

namespace {

// The bytes of one band of a gradient: the band is rendered, handed to the driver
// and freed before the next one, so that a gradient of any size needs no more.
constexpr LONGLONG kGradientBandBytes = 512 * 1024;

// A channel of a vertex colour (0 to 0xFF00) as a byte.
double Channel(COLOR16 c) { return double(c) / 65280.0 * 255.0; }

// The colour at a pixel centre of a gradient: rectangles vary along one axis, a
// triangle inside its corners. Writes R, G, B and answers whether the pixel is
// inside the element (rectangles: always).
struct TriangleShade {
  double x[3], y[3], c[3][3];  // corners and their colours
  double area;                 // twice the signed area
  explicit TriangleShade(const TRIVERTEX* v[3]) {
    for (int k = 0; k < 3; ++k) {
      x[k] = double(v[k]->x), y[k] = double(v[k]->y);
      c[k][0] = Channel(v[k]->Red), c[k][1] = Channel(v[k]->Green), c[k][2] = Channel(v[k]->Blue);
    }
    area = (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]);
  }
  // The columns [from, to) of row `py` whose centres lie inside.
  bool Span(LONG py, LONG* from, LONG* to) const {
    if (area == 0) return false;
    const double cy = py + 0.5;
    double lo = -1e300, hi = 1e300;
    for (int k = 0; k < 3; ++k) {
      const int a = k, b = (k + 1) % 3;
      // Inside: the edge function of (a, b) has the area's sign: e(x) = p + q x.
      const double q = -(y[b] - y[a]), p = (x[b] - x[a]) * (cy - y[a]) + (y[b] - y[a]) * x[a];
      const double qs = area > 0 ? q : -q, ps = area > 0 ? p : -p;
      if (qs == 0) {
        if (ps < 0) return false;
      } else if (qs > 0) {
        lo = std::max(lo, -ps / qs);
      } else {
        hi = std::min(hi, -ps / qs);
      }
    }
    // Centres x + 0.5 in [lo, hi].
    const double first = std::ceil(std::max(lo, -1e9) - 0.5), last = std::floor(std::min(hi, 1e9) - 0.5);
    if (last < first) return false;
    *from = LONG(first);
    *to = LONG(last) + 1;
    return true;
  }
  void Colour(LONG px, LONG py, BYTE* out) const {
    const double cx = px + 0.5, cy = py + 0.5;
    const double w1 = ((cx - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (cy - y[0])) / area;
    const double w2 = ((x[1] - x[0]) * (cy - y[0]) - (cx - x[0]) * (y[1] - y[0])) / area;
    const double w0 = 1 - w1 - w2;
    for (int i = 0; i < 3; ++i)
      out[i] = BYTE(std::clamp(w0 * c[0][i] + w1 * c[1][i] + w2 * c[2][i] + 0.5, 0.0, 255.0));
  }
};

// A rectangle's colour along its axis at pixel centre `at`.
void RampColour(const TRIVERTEX& a, const TRIVERTEX& b, bool horizontal, LONG at, BYTE* out) {
  const double from = horizontal ? a.x : a.y, to = horizontal ? b.x : b.y;
  const double t = to == from ? 0 : std::clamp((at + 0.5 - from) / (to - from), 0.0, 1.0);
  const COLOR16 ca[3] = {a.Red, a.Green, a.Blue}, cb[3] = {b.Red, b.Green, b.Blue};
  for (int i = 0; i < 3; ++i)
    out[i] = BYTE(std::clamp(Channel(ca[i]) + (Channel(cb[i]) - Channel(ca[i])) * t + 0.5, 0.0, 255.0));
}

// Hands one band of the device surface to the driver as a bitmap in its format, the
// rows filled by `fill` (device row, R, G, B bytes; white where it paints nothing).
BOOL HandBackBand(SURFOBJ* psoDevice, CLIPOBJ* pco, const RECTL& band, std::vector<BYTE>& row,
                  const std::function<void(LONG, BYTE*)>& fill) {
  auto copyBits =
      reinterpret_cast<PFN_DrvCopyBits>(reinterpret_cast<void*>(DriverFunctionOf(psoDevice, INDEX_DrvCopyBits)));
  if (copyBits == nullptr) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  const bool oneBit = psoDevice->iBitmapFormat == BMF_1BPP;
  const SIZEL size{band.right - band.left, band.bottom - band.top};
  qz::engine::Bitmap bitmap(size, oneBit ? BMF_1BPP : BMF_24BPP);
  SURFOBJ* so = bitmap.get();
  if (so == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  static constexpr int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  if (oneBit) row.resize(size_t(size.cx) * 3);
  for (LONG y = 0; y < size.cy; ++y) {
    BYTE* out = static_cast<BYTE*>(so->pvScan0) + LONG_PTR(y) * so->lDelta;
    BYTE* rgb = oneBit ? row.data() : out;
    std::memset(rgb, 0xFF, size_t(size.cx) * 3);
    fill(band.top + y, rgb);
    if (!oneBit) continue;
    for (LONG x = 0; x < size.cx; ++x) {
      const int grey = (rgb[3 * x] * 77 + rgb[3 * x + 1] * 151 + rgb[3 * x + 2] * 28) >> 8;
      if (grey >= kBayer[(band.top + y) & 3][(band.left + x) & 3] * 16 + 8) out[x >> 3] |= BYTE(0x80 >> (x & 7));
    }
  }
  RECTL dst = band;
  POINTL origin{0, 0};
  if (oneBit) {
    qz::engine::Xlate table = qz::engine::Xlate::Table({0x000000, 0xFFFFFF});
    return copyBits(psoDevice, so, pco, table.get(), &dst, &origin);
  }
  return copyBits(psoDevice, so, pco, nullptr, &dst, &origin);
}

// Smooth shading needs no more than every other device pixel in each direction: for
// a driver that stretches bitmaps (and a device with more than one bit a pixel) a band
// is rendered at half the device's resolution and the driver scales it onto the band.
BOOL HandBackHalfBand(SURFOBJ* psoDevice, CLIPOBJ* pco, const RECTL& band, std::vector<BYTE>& row,
                      const std::function<void(LONG, BYTE*)>& fill) {
  auto stretch = reinterpret_cast<PFN_DrvStretchBlt>(
      reinterpret_cast<void*>(DriverFunctionOf(psoDevice, INDEX_DrvStretchBlt)));
  if (stretch == nullptr || psoDevice->iBitmapFormat == BMF_1BPP) return HandBackBand(psoDevice, pco, band, row, fill);
  const LONG width = band.right - band.left, height = band.bottom - band.top;
  const SIZEL size{(width + 1) / 2, (height + 1) / 2};
  qz::engine::Bitmap bitmap(size, BMF_24BPP);
  SURFOBJ* so = bitmap.get();
  if (so == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  row.resize(size_t(width) * 3);
  for (LONG y = 0; y < size.cy; ++y) {
    std::memset(row.data(), 0xFF, row.size());
    fill(band.top + 2 * y, row.data());
    BYTE* out = static_cast<BYTE*>(so->pvScan0) + LONG_PTR(y) * so->lDelta;
    for (LONG x = 0; x < size.cx; ++x) std::memcpy(out + 3 * size_t(x), row.data() + 6 * size_t(x), 3);
  }
  RECTL dst = band, src{0, 0, size.cx, size.cy};
  return stretch(psoDevice, so, nullptr, pco, nullptr, nullptr, nullptr, &dst, &src, nullptr, COLORONCOLOR);
}

// The rows of `area` in bands of bounded size; each band narrowed to the columns
// `span` says are painted in its rows (none: the band is skipped).
template <typename Span, typename Fill>
BOOL PaintInBands(SURFOBJ* pso, CLIPOBJ* pco, const RECTL& area, Span span, Fill fill) {
  const LONG width = area.right - area.left;
  const LONG rows = LONG(std::clamp<LONGLONG>(kGradientBandBytes / (LONGLONG(width) * 3), 1, area.bottom - area.top));
  std::vector<BYTE> row;
  for (LONG top = area.top; top < area.bottom; top += rows) {
    RECTL band{area.right, top, area.left, std::min(area.bottom, top + rows)};
    for (LONG y = band.top; y < band.bottom; ++y) {
      LONG from = 0, to = 0;
      if (!span(y, &from, &to)) continue;
      band.left = std::min(band.left, std::max(from, area.left));
      band.right = std::max(band.right, std::min(to, area.right));
    }
    if (band.right <= band.left) continue;
    if (!HandBackHalfBand(pso, pco, band, row, [&](LONG y, BYTE* rgb) { fill(y, band.left, band.right, rgb); }))
      return FALSE;
  }
  return TRUE;
}

}  // namespace

// Gradients are rendered a band at a time straight into the bitmap handed to the
// driver, each band only as wide as what it paints.
QZAPI BOOL EngGradientFill(SURFOBJ* psoDest, CLIPOBJ* pco, XLATEOBJ*, TRIVERTEX* pVertex, ULONG nVertex, PVOID pMesh,
                           ULONG nMesh, RECTL* prclExtents, POINTL*, ULONG ulMode) {
  if (psoDest == nullptr || prclExtents == nullptr || (nVertex && !pVertex) || (nMesh && !pMesh)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!IsDevice(psoDest) || t_depth >= kMaxDepth) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  if (ulMode > GRADIENT_FILL_TRIANGLE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const ULONG per = ulMode == GRADIENT_FILL_TRIANGLE ? 3 : 2;
  const auto* indices = static_cast<const ULONG*>(pMesh);
  for (ULONG i = 0; i < nMesh * per; ++i)
    if (indices[i] >= nVertex) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
  DepthGuard guard;
  const RECTL area = DeviceArea(psoDest, *prclExtents, pco);
  if (Empty(area) || nMesh == 0) return TRUE;

  if (ulMode == GRADIENT_FILL_TRIANGLE) {
    const auto* triangles = static_cast<const GRADIENT_TRIANGLE*>(pMesh);
    std::vector<TriangleShade> shades;
    shades.reserve(nMesh);
    for (ULONG i = 0; i < nMesh; ++i) {
      const TRIVERTEX* v[3] = {&pVertex[triangles[i].Vertex1], &pVertex[triangles[i].Vertex2],
                               &pVertex[triangles[i].Vertex3]};
      shades.emplace_back(v);
    }
    auto span = [&](LONG y, LONG* from, LONG* to) {
      bool any = false;
      for (const TriangleShade& t : shades) {
        LONG a = 0, b = 0;
        if (!t.Span(y, &a, &b)) continue;
        *from = any ? std::min(*from, a) : a;
        *to = any ? std::max(*to, b) : b;
        any = true;
      }
      return any;
    };
    return PaintInBands(psoDest, pco, area, span, [&](LONG y, LONG left, LONG right, BYTE* rgb) {
      for (const TriangleShade& t : shades) {  // later triangles paint over earlier ones
        LONG a = 0, b = 0;
        if (!t.Span(y, &a, &b)) continue;
        for (LONG x = std::max(a, left); x < std::min(b, right); ++x) t.Colour(x, y, rgb + 3 * size_t(x - left));
      }
    });
  }

  // Rectangles: each one's colours along its axis, painted in order.
  const auto* rects = static_cast<const GRADIENT_RECT*>(pMesh);
  const bool horizontal = ulMode == GRADIENT_FILL_RECT_H;
  auto bounds = [&](ULONG i) {
    const TRIVERTEX &a = pVertex[rects[i].UpperLeft], &b = pVertex[rects[i].LowerRight];
    return RECTL{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
  };
  auto span = [&](LONG y, LONG* from, LONG* to) {
    bool any = false;
    for (ULONG i = 0; i < nMesh; ++i) {
      const RECTL r = bounds(i);
      if (y < r.top || y >= r.bottom || r.left >= r.right) continue;
      *from = any ? std::min(*from, r.left) : r.left;
      *to = any ? std::max(*to, r.right) : r.right;
      any = true;
    }
    return any;
  };
  return PaintInBands(psoDest, pco, area, span, [&](LONG y, LONG left, LONG right, BYTE* rgb) {
    for (ULONG i = 0; i < nMesh; ++i) {
      const RECTL r = bounds(i);
      if (y < r.top || y >= r.bottom) continue;
      const TRIVERTEX &a = pVertex[rects[i].UpperLeft], &b = pVertex[rects[i].LowerRight];
      const LONG x0 = std::max(r.left, left), x1 = std::min(r.right, right);
      if (x0 >= x1) continue;
      if (horizontal) {
        for (LONG x = x0; x < x1; ++x) RampColour(a, b, true, x, rgb + 3 * size_t(x - left));
      } else {
        BYTE c[3];
        RampColour(a, b, false, y, c);
        for (LONG x = x0; x < x1; ++x) std::memcpy(rgb + 3 * size_t(x - left), c, 3);
      }
    }
  });
}
