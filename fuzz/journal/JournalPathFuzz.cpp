// Arbitrary bytes as path data.
#include <cstdint>
#include <vector>

#include "JournalCoders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A heap copy of exactly the input's size, so a memory checker can notice reads past its end.
  std::vector<BYTE> bytes(data, data + size);
  std::vector<journal::PathChunk> chunks;
  journal::DecodePathData(bytes.data(), bytes.size(), chunks, 1u << 16);
  return 0;
}
