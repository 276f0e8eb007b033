// The raster device: a DC that paints into an image in memory (a cairo image
// surface over 32-bit pixels), for windows, memory DCs and previews.
#pragma once

#include "Gdi.h"

#include <memory>
#include <string>

typedef struct _cairo_surface cairo_surface_t;

namespace qz::gdi {

// Pixels a raster DC paints into: 32 bits a pixel, 0x00RRGGBB, top-down. A surface of
// its own makes its pixels (and loads cairo) when it is first drawn on or looked at: a
// DC that only measures text makes none.
class RasterSurface {
 public:
  RasterSurface(LONG width, LONG height, COLORREF fill = RGB(255, 255, 255));
  // Over a 32-bit bitmap's own pixels (a bitmap selected into a memory DC).
  explicit RasterSurface(std::shared_ptr<BitmapObject> bitmap);
  ~RasterSurface();
  RasterSurface(const RasterSurface&) = delete;
  RasterSurface& operator=(const RasterSurface&) = delete;

  LONG width() const { return width_; }
  LONG height() const { return height_; }
  SURFOBJ* surfobj() const {
    Make();
    return bitmap_ ? bitmap_->get() : selected_->surface->get();
  }
  // NULL when cairo could not be loaded: nothing is drawn on such a surface.
  cairo_surface_t* cairo() const {
    Make();
    return cairo_;
  }
  // COLORREF of a pixel; CLR_INVALID outside.
  COLORREF Pixel(LONG x, LONG y) const;
  // Copies another surface's pixels in at (x, y), clipped to this surface.
  void Compose(const RasterSurface& other, LONG x, LONG y);
  bool WritePng(const std::string& hostPath) const;
  void Flush();      // before touching the pixels directly
  void MarkDirty();  // after
  // Rows stored bottom-up (a DIB section with a positive height): cairo's rows run
  // the other way round.
  bool flipped() const { return flipped_; }

 private:
  // Makes the pixels, filled, and cairo's surface over them, once.
  void Make() const;

  LONG width_, height_;
  COLORREF fill_ = RGB(255, 255, 255);
  mutable bool made_ = false;
  mutable std::unique_ptr<engine::Bitmap> bitmap_;
  std::shared_ptr<BitmapObject> selected_;
  mutable cairo_surface_t* cairo_ = nullptr;
  bool flipped_ = false;
};

// A raster DC over the surface; the DC keeps the surface alive.
HDC CreateRasterDc(std::shared_ptr<RasterSurface> surface);
// The surface behind a raster DC; NULL for any other DC.
std::shared_ptr<RasterSurface> RasterSurfaceOf(HDC hdc);
// Selects a bitmap into a raster DC: the DC paints into the bitmap from then on.
// FALSE for a bitmap that is not 32 bits a pixel.
bool SelectRasterBitmap(Dc& dc, HGDIOBJ handle, const std::shared_ptr<BitmapObject>& bitmap);

}  // namespace qz::gdi
