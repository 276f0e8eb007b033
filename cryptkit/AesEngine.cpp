#include "AesEngine.h"

#include <array>

#include "BlockCipher.h"
#include "SecureDocStatus.h"
#include "Wipe.h"

namespace zrkt {
namespace {

// ---------------------------------------------------------------- tables
// The S-box, its inverse and the four round tables of each direction are built at
// compile time from the field arithmetic of GF(2^8) modulo x^8 + x^4 + x^3 + x + 1.

constexpr uint8_t XTime(uint8_t x) { return uint8_t((x << 1) ^ ((x & 0x80) ? 0x1B : 0x00)); }

constexpr uint8_t GfMul(uint8_t a, uint8_t b) {
  uint8_t r = 0;
  while (b) {
    if (b & 1) r ^= a;
    a = XTime(a);
    b >>= 1;
  }
  return r;
}

// Powers of the generator 3 and their logarithms give the multiplicative inverse:
// x^-1 = 3^(255 - log3 x).
struct GfLogTables {
  std::array<uint8_t, 256> exp{};
  std::array<uint8_t, 256> log{};
};

constexpr GfLogTables MakeGfLogTables() {
  GfLogTables t;
  uint8_t x = 1;
  for (int i = 0; i < 255; ++i) {
    t.exp[i] = x;
    t.log[x] = uint8_t(i);
    x = uint8_t(x ^ XTime(x));  // x * 3
  }
  return t;
}

constexpr uint8_t GfInverse(const GfLogTables& t, uint8_t x) {
  return x == 0 ? 0 : t.exp[(255 - t.log[x]) % 255];
}

constexpr uint8_t Rotl8(uint8_t x, int n) { return uint8_t((x << n) | (x >> (8 - n))); }

constexpr std::array<uint8_t, 256> MakeSbox() {
  constexpr GfLogTables logs = MakeGfLogTables();
  std::array<uint8_t, 256> s{};
  for (int i = 0; i < 256; ++i) {
    uint8_t b = GfInverse(logs, uint8_t(i));
    s[i] = uint8_t(b ^ Rotl8(b, 1) ^ Rotl8(b, 2) ^ Rotl8(b, 3) ^ Rotl8(b, 4) ^ 0x63);
  }
  return s;
}

constexpr std::array<uint8_t, 256> kSbox = MakeSbox();

constexpr std::array<uint8_t, 256> MakeInverseSbox() {
  std::array<uint8_t, 256> s{};
  for (int i = 0; i < 256; ++i) s[kSbox[i]] = uint8_t(i);
  return s;
}

constexpr std::array<uint8_t, 256> kInverseSbox = MakeInverseSbox();

constexpr uint32_t Rotr32(uint32_t x, int n) { return n == 0 ? x : (x >> n) | (x << (32 - n)); }

// Te0[x]: column (2s, s, s, 3s) of SubBytes then MixColumns; Te1..Te3 rotate it.
constexpr std::array<std::array<uint32_t, 256>, 4> MakeEncTables() {
  std::array<std::array<uint32_t, 256>, 4> t{};
  for (int i = 0; i < 256; ++i) {
    uint8_t s = kSbox[i];
    uint32_t w = (uint32_t(GfMul(s, 2)) << 24) | (uint32_t(s) << 16) | (uint32_t(s) << 8) | uint32_t(GfMul(s, 3));
    for (int k = 0; k < 4; ++k) t[k][i] = Rotr32(w, 8 * k);
  }
  return t;
}

// Td0[x]: column (14s, 9s, 13s, 11s) of InvSubBytes then InvMixColumns.
constexpr std::array<std::array<uint32_t, 256>, 4> MakeDecTables() {
  std::array<std::array<uint32_t, 256>, 4> t{};
  for (int i = 0; i < 256; ++i) {
    uint8_t s = kInverseSbox[i];
    uint32_t w = (uint32_t(GfMul(s, 14)) << 24) | (uint32_t(GfMul(s, 9)) << 16) | (uint32_t(GfMul(s, 13)) << 8) |
                 uint32_t(GfMul(s, 11));
    for (int k = 0; k < 4; ++k) t[k][i] = Rotr32(w, 8 * k);
  }
  return t;
}

constexpr auto kTe = MakeEncTables();
constexpr auto kTd = MakeDecTables();

// ---------------------------------------------------------------- helpers
inline uint32_t LoadBe32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

inline void StoreBe32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

inline uint32_t SubWord(uint32_t w) {
  return (uint32_t(kSbox[w >> 24]) << 24) | (uint32_t(kSbox[(w >> 16) & 0xFF]) << 16) |
         (uint32_t(kSbox[(w >> 8) & 0xFF]) << 8) | uint32_t(kSbox[w & 0xFF]);
}

inline uint32_t InvMixColumn(uint32_t w) {
  // Td applies InvSubBytes first; undo it with the S-box so only InvMixColumns remains.
  return kTd[0][kSbox[w >> 24]] ^ kTd[1][kSbox[(w >> 16) & 0xFF]] ^ kTd[2][kSbox[(w >> 8) & 0xFF]] ^
         kTd[3][kSbox[w & 0xFF]];
}

inline uint8_t B0(uint32_t w) { return uint8_t(w >> 24); }
inline uint8_t B1(uint32_t w) { return uint8_t(w >> 16); }
inline uint8_t B2(uint32_t w) { return uint8_t(w >> 8); }
inline uint8_t B3(uint32_t w) { return uint8_t(w); }

}  // namespace

int AesEngine::SetKey(const CipherKey* key) {
  if (!key) return kStatusNullArgument;
  const uint32_t nk = key->length / 4;
  if (key->length != 16 && key->length != 24 && key->length != 32) return kStatusBadKeyBits;
  End();
  rounds_ = int32_t(nk + 6);
  const uint32_t total = 4 * (uint32_t(rounds_) + 1);

  for (uint32_t i = 0; i < nk; ++i) encKeys_[i] = LoadBe32(key->bytes + 4 * i);
  uint8_t rcon = 1;
  for (uint32_t i = nk; i < total; ++i) {
    uint32_t t = encKeys_[i - 1];
    if (i % nk == 0) {
      t = SubWord((t << 8) | (t >> 24)) ^ (uint32_t(rcon) << 24);
      rcon = XTime(rcon);
    } else if (nk > 6 && i % nk == 4) {
      t = SubWord(t);
    }
    encKeys_[i] = encKeys_[i - nk] ^ t;
  }

  // The equivalent inverse cipher: the round keys in reverse order, InvMixColumns
  // applied to all but the first and the last.
  const uint32_t nr = uint32_t(rounds_);
  for (uint32_t j = 0; j < 4; ++j) {
    decKeys_[j] = encKeys_[4 * nr + j];
    decKeys_[4 * nr + j] = encKeys_[j];
  }
  for (uint32_t r = 1; r < nr; ++r)
    for (uint32_t j = 0; j < 4; ++j) decKeys_[4 * r + j] = InvMixColumn(encKeys_[4 * (nr - r) + j]);
  keyed_ = 1;
  return kStatusOk;
}

int AesEngine::EncipherBlock(uint8_t* block) const {
  if (!block) return kStatusNullArgument;
  if (!keyed_) return kStatusNotKeyed;
  const uint32_t* rk = encKeys_;
  uint32_t s0 = LoadBe32(block) ^ rk[0], s1 = LoadBe32(block + 4) ^ rk[1];
  uint32_t s2 = LoadBe32(block + 8) ^ rk[2], s3 = LoadBe32(block + 12) ^ rk[3];
  for (int r = 1; r < rounds_; ++r) {
    rk += 4;
    uint32_t t0 = kTe[0][B0(s0)] ^ kTe[1][B1(s1)] ^ kTe[2][B2(s2)] ^ kTe[3][B3(s3)] ^ rk[0];
    uint32_t t1 = kTe[0][B0(s1)] ^ kTe[1][B1(s2)] ^ kTe[2][B2(s3)] ^ kTe[3][B3(s0)] ^ rk[1];
    uint32_t t2 = kTe[0][B0(s2)] ^ kTe[1][B1(s3)] ^ kTe[2][B2(s0)] ^ kTe[3][B3(s1)] ^ rk[2];
    uint32_t t3 = kTe[0][B0(s3)] ^ kTe[1][B1(s0)] ^ kTe[2][B2(s1)] ^ kTe[3][B3(s2)] ^ rk[3];
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  rk += 4;
  auto last = [&](uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t k) {
    return ((uint32_t(kSbox[B0(a)]) << 24) | (uint32_t(kSbox[B1(b)]) << 16) | (uint32_t(kSbox[B2(c)]) << 8) |
            uint32_t(kSbox[B3(d)])) ^ k;
  };
  StoreBe32(block, last(s0, s1, s2, s3, rk[0]));
  StoreBe32(block + 4, last(s1, s2, s3, s0, rk[1]));
  StoreBe32(block + 8, last(s2, s3, s0, s1, rk[2]));
  StoreBe32(block + 12, last(s3, s0, s1, s2, rk[3]));
  return kStatusOk;
}

int AesEngine::DecipherBlock(uint8_t* block) const {
  if (!block) return kStatusNullArgument;
  if (!keyed_) return kStatusNotKeyed;
  const uint32_t* rk = decKeys_;
  uint32_t s0 = LoadBe32(block) ^ rk[0], s1 = LoadBe32(block + 4) ^ rk[1];
  uint32_t s2 = LoadBe32(block + 8) ^ rk[2], s3 = LoadBe32(block + 12) ^ rk[3];
  for (int r = 1; r < rounds_; ++r) {
    rk += 4;
    uint32_t t0 = kTd[0][B0(s0)] ^ kTd[1][B1(s3)] ^ kTd[2][B2(s2)] ^ kTd[3][B3(s1)] ^ rk[0];
    uint32_t t1 = kTd[0][B0(s1)] ^ kTd[1][B1(s0)] ^ kTd[2][B2(s3)] ^ kTd[3][B3(s2)] ^ rk[1];
    uint32_t t2 = kTd[0][B0(s2)] ^ kTd[1][B1(s1)] ^ kTd[2][B2(s0)] ^ kTd[3][B3(s3)] ^ rk[2];
    uint32_t t3 = kTd[0][B0(s3)] ^ kTd[1][B1(s2)] ^ kTd[2][B2(s1)] ^ kTd[3][B3(s0)] ^ rk[3];
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  rk += 4;
  auto last = [&](uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t k) {
    return ((uint32_t(kInverseSbox[B0(a)]) << 24) | (uint32_t(kInverseSbox[B1(b)]) << 16) |
            (uint32_t(kInverseSbox[B2(c)]) << 8) | uint32_t(kInverseSbox[B3(d)])) ^ k;
  };
  StoreBe32(block, last(s0, s3, s2, s1, rk[0]));
  StoreBe32(block + 4, last(s1, s0, s3, s2, rk[1]));
  StoreBe32(block + 8, last(s2, s1, s0, s3, rk[2]));
  StoreBe32(block + 12, last(s3, s2, s1, s0, rk[3]));
  return kStatusOk;
}

void AesEngine::End() {
  SecureWipe(encKeys_, sizeof encKeys_);
  SecureWipe(decKeys_, sizeof decKeys_);
  keyed_ = 0;
  rounds_ = 0;
}

}  // namespace zrkt
