// SipHash-2-4: a keyed pseudo-random function of 64 bits over a message of any
// length, with a 128-bit key. Two compression rounds per 8-byte word, four to
// finish.
#include <cstdint>
#include <cstring>

#include <qz/platform.h>

namespace qz {

namespace {

uint64_t Le64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

uint64_t Rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
  uint64_t v0, v1, v2, v3;
  void Round() {
    v0 += v1;
    v1 = Rotl(v1, 13);
    v1 ^= v0;
    v0 = Rotl(v0, 32);
    v2 += v3;
    v3 = Rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = Rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = Rotl(v1, 17);
    v1 ^= v2;
    v2 = Rotl(v2, 32);
  }
  void Absorb(uint64_t m) {
    v3 ^= m;
    Round();
    Round();
    v0 ^= m;
  }
};

}  // namespace

uint64_t SipHash24(const uint8_t key[16], const void* data, size_t size) {
  const uint64_t k0 = Le64(key), k1 = Le64(key + 8);
  SipState s{k0 ^ 0x736f6d6570736575ull, k1 ^ 0x646f72616e646f6dull, k0 ^ 0x6c7967656e657261ull,
             k1 ^ 0x7465646279746573ull};
  const uint8_t* p = static_cast<const uint8_t*>(data);
  const size_t whole = size - size % 8;
  for (size_t i = 0; i < whole; i += 8) s.Absorb(Le64(p + i));
  // The last word: the remaining bytes, and the length's low byte on top.
  uint8_t last[8] = {};
  if (size % 8) std::memcpy(last, p + whole, size % 8);
  last[7] = static_cast<uint8_t>(size);
  s.Absorb(Le64(last));
  s.v2 ^= 0xff;
  for (int i = 0; i < 4; ++i) s.Round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace qz
