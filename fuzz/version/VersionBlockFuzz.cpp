// Walks arbitrary bytes as a version block, as VerQueryValueW does for a block that
// GetFileVersionInfoW copied out of a module.
//
// Input: the block. Its length word is set to the number of bytes there are (as
// GetFileVersionInfoW sets it for its copy), so a read past them is caught.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 0xFFFF) return 0;
  std::vector<BYTE> block(data, data + size);
  block[0] = BYTE(size & 0xFF);
  block[1] = BYTE(size >> 8);
  for (const char16_t* path : {u"\\", u"\\StringFileInfo\\040904b0\\FileVersion", u"\\VarFileInfo\\Translation",
                               u"\\StringFileInfo", u"\\a\\b\\c\\d"}) {
    LPVOID value = nullptr;
    UINT length = 0;
    if (VerQueryValueW(block.data(), path, &value, &length) && value) {
      const auto* p = static_cast<const BYTE*>(value);
      if (p < block.data() || p > block.data() + block.size()) __builtin_trap();
      // Touch what the answer claims: at most the rest of the block.
      volatile BYTE sink = 0;
      const size_t left = size_t(block.data() + block.size() - p);
      for (size_t i = 0; i < std::min<size_t>(left, length); ++i) sink = sink ^ p[i];
      (void)sink;
    }
  }
  return 0;
}
