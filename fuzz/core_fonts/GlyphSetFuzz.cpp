// The glyph-set reader: a packed glyph set (resource type 260) converted into the
// engine's form, then every run walked.
#include <cstdint>
#include <cstring>
#include <memory>

#include "CoreGlobals.h"
#include "DeviceFonts.h"
#include "DrvHeap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = (GetFuncTable(nullptr), true);
  (void)started;
  std::unique_ptr<uint8_t[]> block(new uint8_t[size ? size : 1]);
  if (size) std::memcpy(block.get(), data, size);
  FD_GLYPHSET* set = ConvertPackedGlyphSet(block.get(), size);
  if (set == nullptr) return 0;
  ULONG total = 0;
  for (ULONG r = 0; r < set->cRuns; ++r)
    for (USHORT k = 0; k < set->awcrun[r].cGlyphs; ++k) total += set->awcrun[r].phg[k] != 0 ? 1 : 0;
  if (total > set->cGlyphsSupported) __builtin_trap();
  DrvHeapFree(set);
  return 0;
}
