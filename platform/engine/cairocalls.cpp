// cairo's functions, looked up when a process first paints pixels.
#define QZ_CAIRO_TABLE_ONLY
#include "CairoCalls.h"

#include <qz/hostlibrary.h>

#ifndef QZ_CAIRO_LIBRARY
#define QZ_CAIRO_LIBRARY "libcairo.so.2"
#endif

namespace qz::cairo {

Functions g_functions;

namespace {

HostLibrary& Library() {
#define QZ_CAIRO_BIND(name) QZ_HOST_FUNCTION(g_functions, name)
  static auto* library =
      new HostLibrary("cairo", {QZ_CAIRO_LIBRARY, "libcairo.so.2"}, {QZ_CAIRO_FUNCTIONS(QZ_CAIRO_BIND)});
#undef QZ_CAIRO_BIND
  return *library;
}

}  // namespace

bool Bind() { return Library().Bind(); }

const std::string& Error() { return Library().Error(); }

bool Loaded() { return Library().Bound(); }

}  // namespace qz::cairo
