// FreeType's functions, looked up when a process first opens a face.
#define QZ_FREETYPE_TABLE_ONLY
#include "FreeTypeCalls.h"

#include <qz/hostlibrary.h>

#ifndef QZ_FREETYPE_LIBRARY
#define QZ_FREETYPE_LIBRARY "libfreetype.so.6"
#endif

namespace qz::freetype {

Functions g_functions;

namespace {

HostLibrary& Library() {
#define QZ_FREETYPE_BIND(name) QZ_HOST_FUNCTION(g_functions, name)
  // Built on first use and never deleted, so code running during process exit can still reach the
  // library and its error text.
  static auto* library =
      new HostLibrary("FreeType", {QZ_FREETYPE_LIBRARY, "libfreetype.so.6"}, {QZ_FREETYPE_FUNCTIONS(QZ_FREETYPE_BIND)});
#undef QZ_FREETYPE_BIND
  return *library;
}

}  // namespace

FT_Error Init(FT_Library* library) {
  // Without a successful bind there is no FT_Init_FreeType to call, so the caller gets a null
  // library and an ordinary FreeType error code.
  if (!Library().Bind()) {
    *library = nullptr;
    return FT_Err_Cannot_Open_Resource;
  }
  return g_functions.FT_Init_FreeType(library);
}

bool Bind() { return Library().Bind(); }

const std::string& Error() { return Library().Error(); }

bool Loaded() { return Library().Bound(); }

}  // namespace qz::freetype
