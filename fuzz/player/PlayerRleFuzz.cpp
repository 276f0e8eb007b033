// RLE data: byte 0 picks 4 or 8 bits per pixel, bytes 1 and 2 the width and height
// (1 to 64), the rest is the RLE stream.
#include <cstdint>
#include <vector>

#include "Player.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const WORD bits = (data[0] & 1) ? 4 : 8;
  const LONG width = 1 + data[1] % 64, height = 1 + data[2] % 64;
  const size_t stride = (size_t(width) * bits + 31) / 32 * 4;
  std::vector<BYTE> out(stride * size_t(height));
  std::vector<BYTE> rle(data + 3, data + size);
  player::ExpandRleBitmap(out.data(), out.size(), rle.data(), rle.size(), width, height, bits, stride);
  return 0;
}
