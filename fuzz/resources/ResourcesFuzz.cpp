// Fuzz target: the resource functions over resource contents from the input. The
// program's own resource table (the one a module's resource compiler writes) has
// up to eight entries; an input is a list of entries, each a kind byte, a 16-bit
// size and the resource's bytes, in a buffer of exactly that size. The kind picks
// the type (string block, PostScript text, device table, a named type) and the
// name (a number, or a text). Every entry is then looked up through FindResourceW,
// FindResourceExW and EngFindResource; the strings of the blocks are loaded by id
// through buffers of several sizes and by pointer; the PostScript resources are
// checked as the core checks them.
#include <qz/engine.h>
#include <qz/exports.h>
#include <qz/platform.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "PsResources.h"

extern "C" {
__attribute__((visibility("default"))) QzResourceEntry QzModuleResources[9];
}

namespace {
volatile unsigned g_sink;  // the bytes read go here, so that the reads happen
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const WCHAR* const kNames[] = {u"ABOUTBOX", u"METAFILE", u"LFACEDNLE", u"#7"};
  std::vector<std::unique_ptr<BYTE[]>> held;
  size_t n = 0;
  for (size_t at = 0; n < 8 && at + 3 <= size; ++n) {
    const uint8_t kind = data[at];
    const size_t want = size_t(data[at + 1]) | (size_t(data[at + 2]) << 8);
    at += 3;
    const size_t len = std::min(want, size - at);
    held.emplace_back(new BYTE[len ? len : 1]);
    if (len) std::memcpy(held.back().get(), data + at, len);
    at += len;
    QzResourceEntry& e = QzModuleResources[n];
    e = QzResourceEntry{};
    static const DWORD kTypes[] = {6, 6, 259, 263};
    if ((kind & 0x30) == 0x30) {
      e.typeName = kNames[kind & 1];  // a type named by text
    } else {
      e.typeId = kTypes[(kind >> 4) & 3];
    }
    if (kind & 0x40) {
      e.nameName = kNames[2 + (kind & 1)];
    } else {
      e.nameId = (kind & 0x0F) + 1u;
    }
    e.language = (kind & 0x80) ? 0x407 : 0x409;
    e.data = held.back().get();
    e.size = DWORD(len);
  }
  QzResourceEntry* end = QzModuleResources + n;
  *end = QzResourceEntry{};

  HMODULE self = GetModuleHandleW(nullptr);
  // Strings: every slot of the first two blocks, and one of each further block.
  for (UINT id = 0; id < 16 * 16; id += id < 32 ? 1 : 7) {
    WCHAR small[3], large[300];
    const int a = LoadStringW(self, id, small, 3);
    const int b = LoadStringW(self, id, large, 300);
    if (a < 0 || a > 2 || b < 0 || b > 299 || small[a] != 0 || large[b] != 0) __builtin_trap();
    const WCHAR* text = nullptr;
    const int c = LoadStringW(self, id, reinterpret_cast<LPWSTR>(&text), 0);
    if (c < 0 || (c > 0 && text == nullptr)) __builtin_trap();
  }
  for (size_t i = 0; i < n; ++i) {
    const QzResourceEntry& e = QzModuleResources[i];
    const LPCWSTR type = e.typeName ? e.typeName : MAKEINTRESOURCEW(e.typeId);
    const LPCWSTR name = e.nameName ? e.nameName : MAKEINTRESOURCEW(e.nameId);
    for (HRSRC r : {FindResourceW(self, name, type), FindResourceExW(self, type, name, e.language),
                    FindResourceExW(self, type, u"#7", 0)}) {
      if (!r) continue;
      const BYTE* p = static_cast<const BYTE*>(LockResource(LoadResource(self, r)));
      const DWORD got = SizeofResource(self, r);
      for (DWORD k = 0; p && k < got; ++k) g_sink = g_sink + p[k];
    }
    if (e.typeId) {
      ULONG got = 0;
      const BYTE* p = static_cast<const BYTE*>(EngFindResource(self, int(e.nameId), int(e.typeId), &got));
      for (ULONG k = 0; p && k < got; ++k) g_sink = g_sink + p[k];
    }
    if (e.typeId == 259) {
      DWORD length = 0;
      if (const char* text = CheckedResource(self, e.nameId, &length)) {
        for (DWORD k = 0; k < length; ++k) g_sink = g_sink + BYTE(text[k]);
      }
    }
  }
  for (size_t i = 0; i < n; ++i) QzModuleResources[i] = QzResourceEntry{};
  return 0;
}
