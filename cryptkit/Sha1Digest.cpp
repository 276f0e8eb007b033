/*
 * Computes SHA-1 over a complete buffer in one call and keeps a result in a small holder class.
 * Whole 64-byte blocks are hashed straight from the caller's memory; the remainder is padded in a
 * local buffer and hashed as one or two more blocks. The five chaining words carry the result from
 * block to block, so the blocks must be taken in order.
 */
#include "Sha1Digest.h"

#include <cstring>

#include "SecureDocStatus.h"
#include "Wipe.h"

namespace zrkt {
namespace {

// n must lie between 1 and 31, since a shift by 32 is undefined; the rounds use 1, 5 and 30.
inline uint32_t Rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline uint32_t LoadBe32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

inline void StoreBe32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

struct Sha1State {
  uint32_t h[5];
  uint32_t w[16];
};

// The message schedule lives in a 16-word ring; W[t] for t >= 16 is computed in place.
#define SHA1_W(t) (st.w[(t) & 15] = Rol(st.w[((t) + 13) & 15] ^ st.w[((t) + 8) & 15] ^ st.w[((t) + 2) & 15] ^ st.w[(t) & 15], 1))
// Chooses bit by bit: c where b is set, d where it is clear.
#define SHA1_F1(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define SHA1_F2(b, c, d) ((b) ^ (c) ^ (d))
// The majority of the three bits.
#define SHA1_F3(b, c, d) (((b) & (c)) | ((d) & ((b) | (c))))
#define SHA1_ROUND(a, b, c, d, e, f, k, w) \
  do {                                     \
    (e) += Rol((a), 5) + f((b), (c), (d)) + (k) + (w); \
    (b) = Rol((b), 30);                    \
  } while (0)
#define SHA1_R0(a, b, c, d, e, t) SHA1_ROUND(a, b, c, d, e, SHA1_F1, 0x5A827999u, st.w[t])
#define SHA1_R1(a, b, c, d, e, t) SHA1_ROUND(a, b, c, d, e, SHA1_F1, 0x5A827999u, SHA1_W(t))
#define SHA1_R2(a, b, c, d, e, t) SHA1_ROUND(a, b, c, d, e, SHA1_F2, 0x6ED9EBA1u, SHA1_W(t))
#define SHA1_R3(a, b, c, d, e, t) SHA1_ROUND(a, b, c, d, e, SHA1_F3, 0x8F1BBCDCu, SHA1_W(t))
#define SHA1_R4(a, b, c, d, e, t) SHA1_ROUND(a, b, c, d, e, SHA1_F2, 0xCA62C1D6u, SHA1_W(t))
// Five rounds rotate the roles of the working variables back to where they began.
#define SHA1_FIVE(R, t)          \
  R(a, b, c, d, e, (t) + 0);     \
  R(e, a, b, c, d, (t) + 1);     \
  R(d, e, a, b, c, (t) + 2);     \
  R(c, d, e, a, b, (t) + 3);     \
  R(b, c, d, e, a, (t) + 4)

void Sha1Block(Sha1State& st, const uint8_t* block) {
  for (int i = 0; i < 16; ++i) st.w[i] = LoadBe32(block + 4 * i);
  uint32_t a = st.h[0], b = st.h[1], c = st.h[2], d = st.h[3], e = st.h[4];
  SHA1_FIVE(SHA1_R0, 0);
  SHA1_FIVE(SHA1_R0, 5);
  SHA1_FIVE(SHA1_R0, 10);
  // Round 15 takes the last loaded message word. Rounds 16 to 19 keep the same function and
  // constant but need computed words, so this group of five is written out with the roles rotated
  // by hand.
  SHA1_R0(a, b, c, d, e, 15);
  // W[16] is made from ring words 13, 8, 2 and 0 and overwrites word 0, which no later round needs
  // in its old form.
  SHA1_R1(e, a, b, c, d, 16);
  SHA1_R1(d, e, a, b, c, 17);
  SHA1_R1(c, d, e, a, b, 18);
  SHA1_R1(b, c, d, e, a, 19);
  SHA1_FIVE(SHA1_R2, 20);
  SHA1_FIVE(SHA1_R2, 25);
  SHA1_FIVE(SHA1_R2, 30);
  SHA1_FIVE(SHA1_R2, 35);
  SHA1_FIVE(SHA1_R3, 40);
  SHA1_FIVE(SHA1_R3, 45);
  SHA1_FIVE(SHA1_R3, 50);
  SHA1_FIVE(SHA1_R3, 55);
  SHA1_FIVE(SHA1_R4, 60);
  SHA1_FIVE(SHA1_R4, 65);
  SHA1_FIVE(SHA1_R4, 70);
  SHA1_FIVE(SHA1_R4, 75);
  st.h[0] += a;
  st.h[1] += b;
  st.h[2] += c;
  st.h[3] += d;
  st.h[4] += e;
  a = b = c = d = e = 0;
}

}  // namespace

void Sha1(const uint8_t* data, size_t length, uint8_t digest[kSha1Size]) {
  Sha1State st = {{0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u}, {}};
  size_t whole = length / 64;
  for (size_t i = 0; i < whole; ++i) Sha1Block(st, data + 64 * i);

  // The tail, the 0x80 byte, zeros up to 56 mod 64 and the length in bits.
  uint8_t last[128] = {};
  size_t rest = length - whole * 64;
  // The guard keeps memcpy from being called with a null pointer when the input is empty.
  if (rest) std::memcpy(last, data + whole * 64, rest);
  last[rest] = 0x80;
  // The 0x80 byte and the 8 length bytes need 9 bytes of room: a rest of 55 still fits one block,
  // a rest of 56 takes two.
  size_t lastLength = rest < 56 ? 64 : 128;
  uint64_t bits = uint64_t(length) * 8;
  // The bit count is stored big-endian at the very end: 3 input bytes give 24 bits, so the last
  // byte is 0x18.
  for (int i = 0; i < 8; ++i) last[lastLength - 1 - i] = uint8_t(bits >> (8 * i));
  Sha1Block(st, last);
  if (lastLength == 128) Sha1Block(st, last + 64);

  // Written once the input is used up, so digest may overlap data, as the key derivation relies
  // on.
  for (int i = 0; i < 5; ++i) StoreBe32(digest + 4 * i, st.h[i]);
  SecureWipe(&st, sizeof st);
  SecureWipe(last, sizeof last);
}

int Sha1Digest::Compute(const uint8_t* data, size_t length) {
  if (!data) return kStatusNullArgument;
  Sha1(data, length, digest_);
  return kStatusOk;
}

int Sha1Digest::CopyTo(uint8_t* destination) const {
  if (!destination) return kStatusNullArgument;
  std::memcpy(destination, digest_, kSha1Size);
  return kStatusOk;
}

void Sha1Digest::Clear() { SecureWipe(digest_, sizeof digest_); }

}  // namespace zrkt
