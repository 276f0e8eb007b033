// A recorded bitmap: the first four bytes are its stored size (the bitmap-size table's
// one entry), the rest its head and data; colour table 1 exists, with 4 entries.
#include <cstdint>
#include <cstring>
#include <vector>

#include "Player.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  DWORD stored;
  std::memcpy(&stored, data, 4);
  std::vector<BYTE> bytes(data + 4, data + size);
  journal::ByteReader in(bytes.data(), bytes.size());
  player::ColourTable table;
  table.entries = {0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00};
  player::DibImage image;
  std::string why;
  if (player::ReadRecordedBitmap(in, {stored}, [&](DWORD id) { return id == 1 ? &table : nullptr; }, image, why)) {
    player::DibImage turned;
    player::RotateBitmap(image, 90, turned);
  }
  return 0;
}
