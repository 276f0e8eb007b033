// Sizes of the engine's glyph-set records (FD_GLYPHSET and its runs), for the glyph
// sets the core builds for device fonts.
#pragma once

#include <windows.h>
#include <winddi.h>

#include <cstddef>

// Bytes of a glyph set's header and runs (cjThis).
inline constexpr size_t GlyphSetHeaderBytes(size_t runs) {
  return offsetof(FD_GLYPHSET, awcrun) + runs * sizeof(WCRUN);
}
