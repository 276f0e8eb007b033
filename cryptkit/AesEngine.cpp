#include "AesEngine.h"

#include <cstdlib>
#include <cstring>

#include <immintrin.h>

#include "BlockCipher.h"
#include "SecureDocStatus.h"
#include "Wipe.h"

namespace zrkt {
namespace {

// ---------------------------------------------------------------- portable, constant-time
// Bytes are worked on eight at a time in a 64-bit word (one lane a byte); every
// operation is the same whatever the values, so nothing depends on secret data.

constexpr uint64_t kLanes01 = 0x0101010101010101ull;
constexpr uint64_t kLanes7F = 0x7F7F7F7F7F7F7F7Full;

inline uint64_t XTime8(uint64_t x) { return ((x & kLanes7F) << 1) ^ (((x >> 7) & kLanes01) * 0x1B); }

// Each lane of a times the same lane of b in GF(2^8) modulo x^8 + x^4 + x^3 + x + 1.
inline uint64_t GfMul8(uint64_t a, uint64_t b) {
  uint64_t r = 0;
  for (int i = 0; i < 8; ++i) {
    r ^= a & (((b >> i) & kLanes01) * 0xFF);
    a = XTime8(a);
  }
  return r;
}

// x^254 is the inverse of x (and 0 for 0): x^2, x^3, x^6, x^7, x^12, x^24, x^48, x^96,
// x^120, x^127, x^254.
inline uint64_t GfInverse8(uint64_t x) {
  uint64_t x2 = GfMul8(x, x), x3 = GfMul8(x2, x), x6 = GfMul8(x3, x3), x7 = GfMul8(x6, x);
  uint64_t x12 = GfMul8(x6, x6), x24 = GfMul8(x12, x12), x48 = GfMul8(x24, x24), x96 = GfMul8(x48, x48);
  uint64_t x127 = GfMul8(GfMul8(x96, x24), x7);
  return GfMul8(x127, x127);
}

template <int n>
inline uint64_t Rotl8(uint64_t x) {
  constexpr uint64_t hi = kLanes01 * ((0xFFu << n) & 0xFFu), lo = kLanes01 * (0xFFu >> (8 - n));
  return ((x << n) & hi) | ((x >> (8 - n)) & lo);
}

inline uint64_t SubBytes8(uint64_t x) {
  uint64_t b = GfInverse8(x);
  return b ^ Rotl8<1>(b) ^ Rotl8<2>(b) ^ Rotl8<3>(b) ^ Rotl8<4>(b) ^ (kLanes01 * 0x63);
}

inline uint64_t InvSubBytes8(uint64_t s) {
  return GfInverse8(Rotl8<1>(s) ^ Rotl8<3>(s) ^ Rotl8<6>(s) ^ (kLanes01 * 0x05));
}

inline uint32_t Rotr32(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
inline uint32_t XTime4(uint32_t x) { return uint32_t(XTime8(x)); }

// One column as a little-endian word (row 0 in the low byte).
inline uint32_t MixColumn(uint32_t w) {
  uint32_t r1 = Rotr32(w, 8);
  return XTime4(w ^ r1) ^ r1 ^ Rotr32(w, 16) ^ Rotr32(w, 24);
}

inline uint32_t InvMixColumn(uint32_t w) {
  // InvMixColumns is MixColumns after adding 4(a0 ^ a2) to rows 0 and 2, 4(a1 ^ a3) to 1 and 3.
  return MixColumn(w ^ XTime4(XTime4(w ^ Rotr32(w, 16))));
}

struct State {
  uint8_t b[16];
};

inline void Load(State& s, const uint8_t* p) { std::memcpy(s.b, p, 16); }
inline void Store(const State& s, uint8_t* p) { std::memcpy(p, s.b, 16); }

inline void AddRoundKey(State& s, const uint8_t* k) {
  for (int i = 0; i < 16; ++i) s.b[i] ^= k[i];
}

template <bool inverse>
inline void SubAll(State& s) {
  uint64_t lo, hi;
  std::memcpy(&lo, s.b, 8);
  std::memcpy(&hi, s.b + 8, 8);
  lo = inverse ? InvSubBytes8(lo) : SubBytes8(lo);
  hi = inverse ? InvSubBytes8(hi) : SubBytes8(hi);
  std::memcpy(s.b, &lo, 8);
  std::memcpy(s.b + 8, &hi, 8);
}

// Byte r + 4c is row r of column c; row r moves left by r columns (right when inverse).
template <bool inverse>
inline void ShiftRows(State& s) {
  State t;
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) {
      int from = inverse ? (c + 4 - r) % 4 : (c + r) % 4;
      t.b[r + 4 * c] = s.b[r + 4 * from];
    }
  s = t;
}

template <bool inverse>
inline void MixAll(State& s) {
  for (int c = 0; c < 4; ++c) {
    uint32_t w;
    std::memcpy(&w, s.b + 4 * c, 4);
    w = inverse ? InvMixColumn(w) : MixColumn(w);
    std::memcpy(s.b + 4 * c, &w, 4);
  }
}

void PortableEncipher(const uint8_t* rk, int rounds, uint8_t* block) {
  State s;
  Load(s, block);
  AddRoundKey(s, rk);
  for (int r = 1; r < rounds; ++r) {
    SubAll<false>(s);
    ShiftRows<false>(s);
    MixAll<false>(s);
    AddRoundKey(s, rk + 16 * r);
  }
  SubAll<false>(s);
  ShiftRows<false>(s);
  AddRoundKey(s, rk + 16 * rounds);
  Store(s, block);
  SecureWipe(&s, sizeof s);
}

// The equivalent inverse cipher, with the decryption schedule.
void PortableDecipher(const uint8_t* rk, int rounds, uint8_t* block) {
  State s;
  Load(s, block);
  AddRoundKey(s, rk);
  for (int r = 1; r < rounds; ++r) {
    SubAll<true>(s);
    ShiftRows<true>(s);
    MixAll<true>(s);
    AddRoundKey(s, rk + 16 * r);
  }
  SubAll<true>(s);
  ShiftRows<true>(s);
  AddRoundKey(s, rk + 16 * rounds);
  Store(s, block);
  SecureWipe(&s, sizeof s);
}

inline uint32_t SubWord(uint32_t w) { return uint32_t(SubBytes8(w)); }

// ---------------------------------------------------------------- processor instructions
#define QZ_AES_TARGET __attribute__((target("aes,sse2")))

template <int lanes>
QZ_AES_TARGET inline void HardwareEncipherLanes(const __m128i* k, int rounds, uint8_t* p) {
  __m128i s[lanes];
  for (int i = 0; i < lanes; ++i)
    s[i] = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i)), k[0]);
  for (int r = 1; r < rounds; ++r)
    for (int i = 0; i < lanes; ++i) s[i] = _mm_aesenc_si128(s[i], k[r]);
  for (int i = 0; i < lanes; ++i)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16 * i), _mm_aesenclast_si128(s[i], k[rounds]));
}

template <int lanes>
QZ_AES_TARGET inline void HardwareDecipherLanes(const __m128i* k, int rounds, uint8_t* p) {
  __m128i s[lanes];
  for (int i = 0; i < lanes; ++i)
    s[i] = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i)), k[0]);
  for (int r = 1; r < rounds; ++r)
    for (int i = 0; i < lanes; ++i) s[i] = _mm_aesdec_si128(s[i], k[r]);
  for (int i = 0; i < lanes; ++i)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16 * i), _mm_aesdeclast_si128(s[i], k[rounds]));
}

template <bool decipher>
QZ_AES_TARGET void HardwareBlocks(const uint8_t* schedule, int rounds, uint8_t* p, size_t count) {
  __m128i k[AesEngine::kMaxRounds + 1] = {};  // every round key the rounds use is loaded below
  for (int r = 0; r <= rounds; ++r) k[r] = _mm_load_si128(reinterpret_cast<const __m128i*>(schedule + 16 * r));
  for (; count >= 8; count -= 8, p += 128)
    decipher ? HardwareDecipherLanes<8>(k, rounds, p) : HardwareEncipherLanes<8>(k, rounds, p);
  for (; count > 0; --count, p += 16)
    decipher ? HardwareDecipherLanes<1>(k, rounds, p) : HardwareEncipherLanes<1>(k, rounds, p);
  for (int r = 0; r <= rounds; ++r) k[r] = _mm_setzero_si128();
}

AesPath ChoosePath() {
  if (!ProcessorHasAesInstructions()) return AesPath::kPortable;
  const char* forced = std::getenv("ZRKT_AES");
  if (forced && std::strcmp(forced, "portable") == 0) return AesPath::kPortable;
  return AesPath::kHardware;
}

}  // namespace

bool ProcessorHasAesInstructions() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse2");
}

AesPath ActiveAesPath() {
  static const AesPath path = ChoosePath();
  return path;
}

int AesEngine::SetKey(const CipherKey* key) {
  if (!key) return kStatusNullArgument;
  if (key->length != 16 && key->length != 24 && key->length != 32) return kStatusBadKeyBits;
  End();
  const uint32_t nk = key->length / 4;
  rounds_ = int32_t(nk + 6);
  path_ = ActiveAesPath();
  const uint32_t total = 4 * (uint32_t(rounds_) + 1);

  // Key expansion on little-endian words of the key's bytes: word i is bytes 4i..4i+3.
  uint32_t w[4 * (kMaxRounds + 1)];
  std::memcpy(w, key->bytes, 4 * nk);
  uint32_t rcon = 1;
  for (uint32_t i = nk; i < total; ++i) {
    uint32_t t = w[i - 1];
    if (i % nk == 0) {
      t = SubWord(Rotr32(t, 8)) ^ rcon;
      rcon = XTime4(rcon);
    } else if (nk > 6 && i % nk == 4) {
      t = SubWord(t);
    }
    w[i] = w[i - nk] ^ t;
  }
  std::memcpy(encKeys_, w, 4 * total);

  // The equivalent inverse cipher: the round keys in reverse order, InvMixColumns
  // applied to all but the first and the last.
  const uint32_t nr = uint32_t(rounds_);
  uint32_t d[4 * (kMaxRounds + 1)];
  for (uint32_t j = 0; j < 4; ++j) {
    d[j] = w[4 * nr + j];
    d[4 * nr + j] = w[j];
  }
  for (uint32_t r = 1; r < nr; ++r)
    for (uint32_t j = 0; j < 4; ++j) d[4 * r + j] = InvMixColumn(w[4 * (nr - r) + j]);
  std::memcpy(decKeys_, d, 4 * total);
  SecureWipe(w, sizeof w);
  SecureWipe(d, sizeof d);
  keyed_ = 1;
  return kStatusOk;
}

int AesEngine::EncipherBlocks(uint8_t* blocks, size_t count) const {
  if (!blocks) return kStatusNullArgument;
  if (!keyed_) return kStatusNotKeyed;
  if (path_ == AesPath::kHardware) {
    HardwareBlocks<false>(encKeys_, rounds_, blocks, count);
  } else {
    for (size_t i = 0; i < count; ++i) PortableEncipher(encKeys_, rounds_, blocks + 16 * i);
  }
  return kStatusOk;
}

int AesEngine::DecipherBlocks(uint8_t* blocks, size_t count) const {
  if (!blocks) return kStatusNullArgument;
  if (!keyed_) return kStatusNotKeyed;
  if (path_ == AesPath::kHardware) {
    HardwareBlocks<true>(decKeys_, rounds_, blocks, count);
  } else {
    for (size_t i = 0; i < count; ++i) PortableDecipher(decKeys_, rounds_, blocks + 16 * i);
  }
  return kStatusOk;
}

int AesEngine::EncipherBlock(uint8_t* block) const { return EncipherBlocks(block, 1); }
int AesEngine::DecipherBlock(uint8_t* block) const { return DecipherBlocks(block, 1); }

void AesEngine::End() {
  SecureWipe(encKeys_, sizeof encKeys_);
  SecureWipe(decKeys_, sizeof decKeys_);
  keyed_ = 0;
  rounds_ = 0;
}

}  // namespace zrkt
