// cairo's functions, looked up when a process first paints pixels.
#define QZ_CAIRO_TABLE_ONLY
#include "CairoCalls.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace qz::cairo {
namespace {

// The library's run-time name (its soname), as the dynamic loader would look for it.
constexpr char kLibrary[] = "libcairo.so.2";

std::atomic<bool> loaded{false};

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "qzplatform: cannot load %s: %s\n", kLibrary, what ? what : "unknown error");
  std::abort();
}

Functions Load() {
  // cairo stays loaded for the rest of the process: its surfaces may outlive any
  // one caller, and it keeps caches of its own.
  void* library = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (!library) Fail(dlerror());
  Functions functions;
#undef QZ_CAIRO_LOOKUP
#define QZ_CAIRO_LOOKUP(name)                                                     \
  functions.name = reinterpret_cast<decltype(functions.name)>(dlsym(library, #name)); \
  if (!functions.name) Fail("missing " #name);
  QZ_CAIRO_FUNCTIONS(QZ_CAIRO_LOOKUP)
#undef QZ_CAIRO_LOOKUP
  loaded.store(true, std::memory_order_release);
  return functions;
}

}  // namespace

const Functions& Calls() {
  static const Functions functions = Load();
  return functions;
}

bool Loaded() { return loaded.load(std::memory_order_acquire); }

}  // namespace qz::cairo
