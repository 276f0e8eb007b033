// FreeType's functions, looked up when a process first opens a face.
#define QZ_FREETYPE_TABLE_ONLY
#include "FreeTypeCalls.h"

#include <qz/platform.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#ifndef QZ_FREETYPE_LIBRARY
#define QZ_FREETYPE_LIBRARY "libfreetype.so"
#endif

namespace qz::freetype {
namespace {

std::atomic<bool> loaded{false};

Functions Load() {
  // FreeType stays loaded for the rest of the process: the faces opened through it
  // live as long as the caches that hold them.
  Functions functions;
  std::string why;
#define QZ_FREETYPE_BIND(name) QZ_HOST_FUNCTION(functions, name)
  if (!BindHostLibrary(QZ_FREETYPE_LIBRARY, {QZ_FREETYPE_FUNCTIONS(QZ_FREETYPE_BIND)}, &why)) {
    std::fprintf(stderr, "qzplatform: cannot load %s: %s\n", QZ_FREETYPE_LIBRARY, why.c_str());
    std::abort();
  }
#undef QZ_FREETYPE_BIND
  loaded.store(true, std::memory_order_release);
  return functions;
}

}  // namespace

const Functions& Calls() {
  static const Functions functions = Load();
  return functions;
}

bool Loaded() { return loaded.load(std::memory_order_acquire); }

}  // namespace qz::freetype
