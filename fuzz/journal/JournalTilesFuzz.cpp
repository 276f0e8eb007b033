// A bitmap tile stream: the first byte picks the depth, the next three the width and
// rows; the rest is the stream.
#include <cstdint>
#include <vector>

#include "JournalCoders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  static const WORD kDepths[] = {1, 4, 8, 16, 24, 32};
  const WORD bpp = kDepths[data[0] % 6];
  const DWORD width = 1 + (DWORD(data[1]) | (DWORD(data[2] & 0x03) << 8));
  const DWORD rows = 1 + data[3];
  const size_t stride = journal::PackedRowBytes(width, bpp);
  std::vector<BYTE> out(stride * rows);
  std::vector<BYTE> stream(data + 4, data + size);
  journal::DecodeBitmapTiles(stream.data(), stream.size(), width, rows, bpp, out.data(), stride);
  return 0;
}
