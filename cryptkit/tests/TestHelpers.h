// Small helpers shared by the kit's tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zrkt::test {

using Bytes = std::vector<uint8_t>;

Bytes FromHex(std::string_view hex);
std::string ToHex(const uint8_t* data, size_t size);
inline std::string ToHex(const Bytes& b) { return ToHex(b.data(), b.size()); }
Bytes RandomTestBytes(size_t n, uint32_t seed);

}  // namespace zrkt::test
