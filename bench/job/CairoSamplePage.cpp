/*
 * Draws a sample page and its extra figures with cairo, placing everything from the shared g_page
 * geometry. DeviceSpace must be applied to the context first, since the page coordinates are
 * device units measured from the printable corner. SampleEscapes steps out of that space for its
 * bar, which is placed in points.
 */
#include "CairoSamplePage.h"

#include <algorithm>
#include <cmath>

namespace bench {

PageGeometry g_page;

void DeviceSpace(cairo_t* cr) {
  // Scaling comes first so that the offsets count as device units: at 600 dpi, 100 units become 12
  // points.
  cairo_scale(cr, 72.0 / g_page.dpi, 72.0 / g_page.dpi);
  cairo_translate(cr, g_page.offsetX, g_page.offsetY);
}

void Colour(cairo_t* cr, int r, int g, int b) { cairo_set_source_rgb(cr, r / 255.0, g / 255.0, b / 255.0); }

void Text(cairo_t* cr, const char* face, bool bold, bool italic, double size, double x, double y,
          const std::string& text, double angle) {
  cairo_select_font_face(cr, face, italic ? CAIRO_FONT_SLANT_ITALIC : CAIRO_FONT_SLANT_NORMAL,
                         bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
  cairo_save(cr);
  cairo_move_to(cr, x, y);
  // Cairo's y axis points down, so the negated angle turns text counterclockwise. The current
  // point is already set and stays the text's start.
  if (angle != 0) cairo_rotate(cr, -angle);
  cairo_show_text(cr, text.c_str());
  cairo_restore(cr);
}

void SamplePage(cairo_t* cr, int page) {
  const double w = g_page.width, h = g_page.height, m = std::floor(std::min(w, h) / 12), pt = g_page.dpi / 72;
  Colour(cr, 0x20, 0x50, 0xA0);
  cairo_rectangle(cr, m, m, w - 2 * m, h / 8);
  cairo_fill(cr);
  // Each page lowers the circle by m / 4, up to a limit that keeps it m / 2 clear of the bottom
  // line. With the default geometry the centre starts at 3200, moves 102 a page and stops at 4808.
  const double r = std::floor(std::min(w, h) / 5), cx = w / 2,
               cy = std::min(std::floor(h / 2 + page * m / 4), h - m - std::floor(m / 2) - r);
  Colour(cr, 0xD0, 0x20, 0x20);
  cairo_arc(cr, cx, cy, r, 0, 2 * M_PI);
  cairo_fill(cr);
  Colour(cr, 0, 0, 0);
  cairo_set_line_width(cr, 12);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  cairo_move_to(cr, m, h - m);
  cairo_line_to(cr, w - m, h - m);
  cairo_stroke(cr);
  Colour(cr, 255, 255, 255);
  Text(cr, "Helvetica", true, false, 24 * pt, m + 12 * pt, m + 12 * pt + 24 * pt * 0.9,
       "QZ sample document, page " + std::to_string(page + 1));
  Colour(cr, 0, 0, 0);
  Text(cr, "Times New Roman", false, false, 12 * pt, m, m + h / 8 + 12 * pt + 12 * pt * 0.9,
       "Printed through GDI on a printer device context.");
}

void SampleEscapes(cairo_t* cr) {
  const double w = g_page.width, h = g_page.height, left = std::floor(std::min(w, h) / 12),
               top = std::floor(h * 5 / 7);
  const double side = std::floor(std::min(w, h) / 6), s = side / 100;
  // In points, unlike left and top: the default width gives min(430, 588 - 160) = 428.
  const double barLeft = std::min(430.0, std::floor(w * 72 / g_page.dpi) - 160);
  cairo_save(cr);
  cairo_translate(cr, left, top);
  cairo_scale(cr, s, s);
  cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
  cairo_rectangle(cr, 0, 0, 100, 100);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_rectangle(cr, 30, 30, 40, 40);
  cairo_fill(cr);
  cairo_restore(cr);
  cairo_save(cr);
  // Drops the device scaling, so the bar is in surface points from the top left; the restore below
  // brings the caller's matrix back.
  cairo_identity_matrix(cr);
  cairo_set_source_rgb(cr, 0.5, 0.5, 0.5);
  cairo_rectangle(cr, barLeft, 792 - 180, 120, 30);
  cairo_fill(cr);
  cairo_restore(cr);
}

}  // namespace bench
