// cairo, bound when the first raster surface or drawing fall-back needs it.
//
// Most processes of the system only print: they never paint pixels of their own, and
// mapping cairo at start would map its X11 and xcb libraries with it. So the platform
// layer does not link cairo; it opens the library on first use and calls it through
// this table. Sources that paint include this header instead of <cairo.h> and call
// cairo's functions by their usual names.
#pragma once

#include <cairo.h>

#include <string>

namespace qz::cairo {

// Every cairo function the platform layer calls. A call to one missing here fails
// to link (the platform library leaves no cairo symbol to the loader).
#define QZ_CAIRO_FUNCTIONS(X) \
  X(cairo_clip) \
  X(cairo_close_path) \
  X(cairo_create) \
  X(cairo_curve_to) \
  X(cairo_destroy) \
  X(cairo_fill) \
  X(cairo_get_source) \
  X(cairo_image_surface_create) \
  X(cairo_image_surface_create_for_data) \
  X(cairo_image_surface_get_data) \
  X(cairo_image_surface_get_stride) \
  X(cairo_line_to) \
  X(cairo_matrix_init_translate) \
  X(cairo_move_to) \
  X(cairo_paint) \
  X(cairo_pattern_create_for_surface) \
  X(cairo_pattern_destroy) \
  X(cairo_pattern_set_extend) \
  X(cairo_pattern_set_filter) \
  X(cairo_pattern_set_matrix) \
  X(cairo_rectangle) \
  X(cairo_scale) \
  X(cairo_set_antialias) \
  X(cairo_set_fill_rule) \
  X(cairo_set_line_cap) \
  X(cairo_set_line_join) \
  X(cairo_set_line_width) \
  X(cairo_set_operator) \
  X(cairo_set_source) \
  X(cairo_set_source_rgb) \
  X(cairo_set_source_surface) \
  X(cairo_stroke) \
  X(cairo_surface_destroy) \
  X(cairo_surface_flush) \
  X(cairo_surface_mark_dirty) \
  X(cairo_surface_status) \
  X(cairo_surface_write_to_png_stream) \
  X(cairo_translate) \

struct Functions {
#define QZ_CAIRO_MEMBER(name) decltype(&::name) name = nullptr;
  QZ_CAIRO_FUNCTIONS(QZ_CAIRO_MEMBER)
#undef QZ_CAIRO_MEMBER
};

// Opens cairo and fills the table, once for the process; later calls answer at once.
// False when cairo cannot be loaded: the last error is set and Error() (and
// qz::HostLibraryFailure()) says why. Every surface is made after this answered true
// (RasterSurface, the engine's stretching), and every other function of the table
// takes a surface, a context or a pattern made from one, so those calls pay for no
// check of their own.
bool Bind();

// Why cairo could not be loaded; empty while it has not failed.
const std::string& Error();

// The table; filled once Bind has answered true.
extern Functions g_functions;
inline const Functions& Calls() { return g_functions; }

// Whether this process has loaded cairo yet (for tests and diagnostics).
bool Loaded();

}  // namespace qz::cairo

// The loader itself sees the table's names as they are.
#ifndef QZ_CAIRO_TABLE_ONLY
#define cairo_clip (::qz::cairo::Calls().cairo_clip)
#define cairo_close_path (::qz::cairo::Calls().cairo_close_path)
#define cairo_create (::qz::cairo::Calls().cairo_create)
#define cairo_curve_to (::qz::cairo::Calls().cairo_curve_to)
#define cairo_destroy (::qz::cairo::Calls().cairo_destroy)
#define cairo_fill (::qz::cairo::Calls().cairo_fill)
#define cairo_get_source (::qz::cairo::Calls().cairo_get_source)
#define cairo_image_surface_create (::qz::cairo::Calls().cairo_image_surface_create)
#define cairo_image_surface_create_for_data (::qz::cairo::Calls().cairo_image_surface_create_for_data)
#define cairo_image_surface_get_data (::qz::cairo::Calls().cairo_image_surface_get_data)
#define cairo_image_surface_get_stride (::qz::cairo::Calls().cairo_image_surface_get_stride)
#define cairo_line_to (::qz::cairo::Calls().cairo_line_to)
#define cairo_matrix_init_translate (::qz::cairo::Calls().cairo_matrix_init_translate)
#define cairo_move_to (::qz::cairo::Calls().cairo_move_to)
#define cairo_paint (::qz::cairo::Calls().cairo_paint)
#define cairo_pattern_create_for_surface (::qz::cairo::Calls().cairo_pattern_create_for_surface)
#define cairo_pattern_destroy (::qz::cairo::Calls().cairo_pattern_destroy)
#define cairo_pattern_set_extend (::qz::cairo::Calls().cairo_pattern_set_extend)
#define cairo_pattern_set_filter (::qz::cairo::Calls().cairo_pattern_set_filter)
#define cairo_pattern_set_matrix (::qz::cairo::Calls().cairo_pattern_set_matrix)
#define cairo_rectangle (::qz::cairo::Calls().cairo_rectangle)
#define cairo_scale (::qz::cairo::Calls().cairo_scale)
#define cairo_set_antialias (::qz::cairo::Calls().cairo_set_antialias)
#define cairo_set_fill_rule (::qz::cairo::Calls().cairo_set_fill_rule)
#define cairo_set_line_cap (::qz::cairo::Calls().cairo_set_line_cap)
#define cairo_set_line_join (::qz::cairo::Calls().cairo_set_line_join)
#define cairo_set_line_width (::qz::cairo::Calls().cairo_set_line_width)
#define cairo_set_operator (::qz::cairo::Calls().cairo_set_operator)
#define cairo_set_source (::qz::cairo::Calls().cairo_set_source)
#define cairo_set_source_rgb (::qz::cairo::Calls().cairo_set_source_rgb)
#define cairo_set_source_surface (::qz::cairo::Calls().cairo_set_source_surface)
#define cairo_stroke (::qz::cairo::Calls().cairo_stroke)
#define cairo_surface_destroy (::qz::cairo::Calls().cairo_surface_destroy)
#define cairo_surface_flush (::qz::cairo::Calls().cairo_surface_flush)
#define cairo_surface_mark_dirty (::qz::cairo::Calls().cairo_surface_mark_dirty)
#define cairo_surface_status (::qz::cairo::Calls().cairo_surface_status)
#define cairo_surface_write_to_png_stream (::qz::cairo::Calls().cairo_surface_write_to_png_stream)
#define cairo_translate (::qz::cairo::Calls().cairo_translate)
#endif
