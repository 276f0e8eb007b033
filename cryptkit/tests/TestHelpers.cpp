/*
 * Converts between bytes and hex text and makes repeatable pseudo-random input for tests.
 */
#include "TestHelpers.h"

#include <random>
#include <stdexcept>

namespace zrkt::test {

Bytes FromHex(std::string_view hex) {
  Bytes out;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::invalid_argument("bad hex");
  };
  // The first digit of a pair waits in hi, which is -1 when none waits: "4f" gives 4 << 4 | 15 =
  // 0x4F. Spaces may stand anywhere, and a lone last digit adds no byte.
  int hi = -1;
  for (char c : hex) {
    if (c == ' ') continue;
    if (hi < 0) {
      hi = nibble(c);
    } else {
      out.push_back(uint8_t(hi << 4 | nibble(c)));
      hi = -1;
    }
  }
  return out;
}

std::string ToHex(const uint8_t* data, size_t size) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < size; ++i) {
    s += digits[data[i] >> 4];
    s += digits[data[i] & 15];
  }
  return s;
}

Bytes RandomTestBytes(size_t n, uint32_t seed) {
  // The standard fixes this generator's sequence, so a seed gives the same bytes on every
  // platform.
  std::mt19937 gen(seed);
  Bytes b(n);
  for (auto& x : b) x = uint8_t(gen());
  return b;
}

}  // namespace zrkt::test
