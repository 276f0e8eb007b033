// The engine's drawing fall-backs. A driver hands back to the engine what it cannot
// draw itself; for a device surface the engine renders the operation into a bitmap
// (with cairo where pixels are scaled or shaded) and gives that bitmap back to the
// driver through its DrvCopyBits, so that the result reaches the page. A device
// surface has no pixels to read: the destination counts as white paper.
#include <cairo.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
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
BOOL HandBack(SURFOBJ* psoDevice, CLIPOBJ* pco, Picture& pic) {
  auto copyBits =
      reinterpret_cast<PFN_DrvCopyBits>(reinterpret_cast<void*>(DriverFunctionOf(psoDevice, INDEX_DrvCopyBits)));
  if (copyBits == nullptr) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  const bool oneBit = psoDevice->iBitmapFormat == BMF_1BPP;
  const SIZEL size{pic.width(), pic.height()};
  qz::engine::Bitmap bitmap(size, oneBit ? BMF_1BPP : BMF_24BPP);
  SURFOBJ* so = bitmap.get();
  if (so == nullptr) return FALSE;
  static constexpr int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  for (LONG y = 0; y < size.cy; ++y) {
    BYTE* row = static_cast<BYTE*>(so->pvScan0) + LONG_PTR(y) * so->lDelta;
    for (LONG x = 0; x < size.cx; ++x) {
      const ULONG c = pic.at(x, y);
      const int r = int(c & 0xFF), g = int((c >> 8) & 0xFF), b = int((c >> 16) & 0xFF);
      if (oneBit) {
        const int grey = (r * 77 + g * 151 + b * 28) >> 8;
        const int threshold = kBayer[(pic.area.top + y) & 3][(pic.area.left + x) & 3] * 16 + 8;
        if (grey >= threshold) row[x >> 3] |= BYTE(0x80 >> (x & 7));
      } else {
        row[3 * x] = BYTE(r);
        row[3 * x + 1] = BYTE(g);
        row[3 * x + 2] = BYTE(b);
      }
    }
  }
  RECTL dst = pic.area;
  POINTL origin{0, 0};
  if (oneBit) {
    qz::engine::Xlate table = qz::engine::Xlate::Table({0x000000, 0xFFFFFF});
    return copyBits(psoDevice, so, pco, table.get(), &dst, &origin);
  }
  return copyBits(psoDevice, so, pco, nullptr, &dst, &origin);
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
  const RECTL s = Ordered(source);
  const LONG sw = s.right - s.left, sh = s.bottom - s.top;
  if (sw <= 0 || sh <= 0 || LONGLONG(sw) * sh > kMaxPixels) return false;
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
  if (!StretchInto(pic, psoSrc, pxlo, *prclDest, source, iMode == HALFTONE)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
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
    if (!StretchInto(pic, psoSrc, pxlo, *prclDest, source, iMode == HALFTONE)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
  }
  const ULONG p = BrushColour(pbo);
  const BYTE rop = BYTE(rop4);
  for (ULONG& c : pic.pixels) c = Rop3(rop, p, c, 0xFFFFFF);
  return HandBack(psoDest, pco, pic);
}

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
  DepthGuard guard;
  const RECTL area = DeviceArea(psoDest, *prclExtents, pco);
  if (Empty(area) || nMesh == 0) return TRUE;
  const LONGLONG pixels = LONGLONG(area.right - area.left) * (area.bottom - area.top);
  if (pixels > kMaxPixels) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, area.right - area.left, area.bottom - area.top);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_translate(cr, -double(area.left), -double(area.top));
  auto channel = [](COLOR16 c) { return double(c) / 65280.0; };
  bool bad = false;
  if (ulMode == GRADIENT_FILL_RECT_H || ulMode == GRADIENT_FILL_RECT_V) {
    const auto* rects = static_cast<const GRADIENT_RECT*>(pMesh);
    for (ULONG i = 0; i < nMesh; ++i) {
      if (rects[i].UpperLeft >= nVertex || rects[i].LowerRight >= nVertex) {
        bad = true;
        break;
      }
      const TRIVERTEX& a = pVertex[rects[i].UpperLeft];
      const TRIVERTEX& b = pVertex[rects[i].LowerRight];
      cairo_pattern_t* g = ulMode == GRADIENT_FILL_RECT_H ? cairo_pattern_create_linear(a.x, 0, b.x, 0)
                                                          : cairo_pattern_create_linear(0, a.y, 0, b.y);
      cairo_pattern_add_color_stop_rgb(g, 0, channel(a.Red), channel(a.Green), channel(a.Blue));
      cairo_pattern_add_color_stop_rgb(g, 1, channel(b.Red), channel(b.Green), channel(b.Blue));
      cairo_set_source(cr, g);
      cairo_rectangle(cr, std::min(a.x, b.x), std::min(a.y, b.y), std::abs(double(b.x) - a.x),
                      std::abs(double(b.y) - a.y));
      cairo_fill(cr);
      cairo_pattern_destroy(g);
    }
  } else if (ulMode == GRADIENT_FILL_TRIANGLE) {
    const auto* triangles = static_cast<const GRADIENT_TRIANGLE*>(pMesh);
    cairo_pattern_t* mesh = cairo_pattern_create_mesh();
    for (ULONG i = 0; i < nMesh; ++i) {
      const ULONG idx[3] = {triangles[i].Vertex1, triangles[i].Vertex2, triangles[i].Vertex3};
      if (idx[0] >= nVertex || idx[1] >= nVertex || idx[2] >= nVertex) {
        bad = true;
        break;
      }
      cairo_mesh_pattern_begin_patch(mesh);
      cairo_mesh_pattern_move_to(mesh, pVertex[idx[0]].x, pVertex[idx[0]].y);
      cairo_mesh_pattern_line_to(mesh, pVertex[idx[1]].x, pVertex[idx[1]].y);
      cairo_mesh_pattern_line_to(mesh, pVertex[idx[2]].x, pVertex[idx[2]].y);
      for (int k = 0; k < 3; ++k) {
        const TRIVERTEX& v = pVertex[idx[k]];
        cairo_mesh_pattern_set_corner_color_rgb(mesh, unsigned(k), channel(v.Red), channel(v.Green),
                                                channel(v.Blue));
      }
      const TRIVERTEX& first = pVertex[idx[0]];
      cairo_mesh_pattern_set_corner_color_rgb(mesh, 3, channel(first.Red), channel(first.Green), channel(first.Blue));
      cairo_mesh_pattern_end_patch(mesh);
    }
    if (!bad) {
      cairo_set_source(cr, mesh);
      cairo_paint(cr);
    }
    cairo_pattern_destroy(mesh);
  } else {
    bad = true;
  }
  cairo_destroy(cr);
  BOOL result = FALSE;
  if (bad) {
    SetLastError(ERROR_INVALID_PARAMETER);
  } else {
    Picture pic;
    if (!MakePicture(pic, area)) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    } else {
      TakeCairoPixels(surface, pic);
      result = HandBack(psoDest, pco, pic);
    }
  }
  cairo_surface_destroy(surface);
  return result;
}
