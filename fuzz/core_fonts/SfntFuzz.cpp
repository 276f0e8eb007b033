// The TrueType reader of the Type 42 download: the bytes as a font file, read into
// a Type 42 state, then every glyph walked with its components and every code's
// advance width looked up; and the character map alone, as a whole-face download
// reads it (of CFF outlines too), every code's glyph looked up.
#include <cstdint>
#include <cstring>

#include "CoreGlobals.h"
#include "DrvHeap.h"
#include "FontDownload.h"
#include "PsFuncTable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = (GetFuncTable(nullptr), true);  // the core's heap
  (void)started;
  if (size == 0 || size > (1u << 22)) return 0;
  // A block of exactly the file's size, so that a read past it is caught.
  auto* file = static_cast<BYTE*>(DrvHeapAlloc(size));
  Type42State* s = CreateType42State();
  if (file == nullptr || s == nullptr) __builtin_trap();  // the heap must answer
  {
    std::memcpy(file, data, size);
    static const WCHAR face[] = {'F', 'u', 'z', 'z', 0};
    if (ParseTrueTypeForType42(s, file, DWORD(size), face)) {
      DownloadedFont font{};
      font.pType42 = s;
      for (DWORD g = 0; g < Type42GlyphCount(s); ++g) AddType42GlyphData(nullptr, &font, s, g);
      for (DWORD code = 0; code < 0x300; ++code) (void)Type42AdvanceWidth(&font, code);
    }
  }
  DeleteType42State(s);
  s = CreateType42State();
  if (s == nullptr) __builtin_trap();
  {
    static const WCHAR face[] = {'F', 'u', 'z', 'z', 0};
    if (ParseCharacterMapForType42(s, file, DWORD(size), face))
      for (DWORD code = 0; code < 256; ++code) (void)Type42CodeGlyph(s, code);
  }
  DeleteType42State(s);
  // The character map with the advance widths, as the metrics check reads them.
  s = CreateType42State();
  if (s == nullptr) __builtin_trap();
  {
    static const WCHAR face[] = {'F', 'u', 'z', 'z', 0};
    double widths[0x7F - 0x20];
    if (ParseCharacterMapForType42(s, file, DWORD(size), face, TRUE)) (void)Type42CodeWidths(s, 0x20, 0x7F - 0x20, widths);
  }
  DeleteType42State(s);
  DrvHeapFree(file);
  return 0;
}
