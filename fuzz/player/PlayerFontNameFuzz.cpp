// An embedded TrueType file's name table: measured, then renamed in place.
#include <cstdint>
#include <vector>

#include "Player.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<BYTE> font(data, data + size);
  const size_t shortest = player::ShortestFontName(font);
  player::RenameFontNames(font, std::u16string(shortest ? std::min<size_t>(shortest, 31) : 3, u'A'));
  player::RenameFontNames(font, u"~AB");
  return 0;
}
