// The sample document's first page drawn with cairo, as the driver's main job draws it
// through GDI: shared by the page-count benchmark and the one-page cairo program the
// whole-process comparison starts.
#pragma once

#include <cairo.h>

#include <string>

namespace bench {

// The page's printable area in device units and the resolution, as the printer DC
// reports them (the cairo pages are drawn in the same units).
struct PageGeometry {
  double dpi = 600, width = 4900, height = 6400, offsetX = 100, offsetY = 100;
};
extern PageGeometry g_page;

// The cairo pages are drawn in the printer's device units, from the printable area's
// corner, on a letter page.
void DeviceSpace(cairo_t* cr);
void Colour(cairo_t* cr, int r, int g, int b);
// Text at a baseline in a face, `size` device units high.
void Text(cairo_t* cr, const char* face, bool bold, bool italic, double size, double x, double y,
          const std::string& text, double angle = 0);
void SamplePage(cairo_t* cr, int page);
// The first page's EPS figure and pass-through bar, as the PostScript they carry draws.
void SampleEscapes(cairo_t* cr);

}  // namespace bench
