/*
 * Enciphers and deciphers single 8-byte blocks in place with three DES passes in
 * encipher-decipher-encipher order. The standard's bit tables are turned at compile time into
 * lookup tables that handle a whole byte, or an S-box together with its permutation, in one step.
 * SetKey expands 24 key bytes into three round-key schedules for each direction, and the two block
 * calls differ just in which set they hand to the shared routine. SetKey must succeed before a
 * block call, and End wipes the schedules and returns the engine to its unkeyed state.
 */
#include "TripleDesEngine.h"

#include <array>
#include <cstring>

#include "BlockCipher.h"
#include "SecureDocStatus.h"
#include "Wipe.h"

namespace zrkt {
namespace {

// ---------------------------------------------------------------- the standard's tables
// Bit numbers count from 1 at the most significant bit, as the standard writes them.

constexpr uint8_t kInitialPermutation[64] = {
    58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4, 62, 54, 46, 38, 30, 22, 14, 6,
    64, 56, 48, 40, 32, 24, 16, 8, 57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
    61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};

constexpr uint8_t kPermutationP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                                       2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

// Picks 56 of the 64 key bits; 8, 16 and so on up to 64, the lowest bit of each key byte, do not
// appear.
constexpr uint8_t kPermutedChoice1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                                          10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                                          63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                                          14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

constexpr uint8_t kPermutedChoice2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                                          26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                                          51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

// The shifts add up to 28, so both key halves are back at their starting position after the last
// round.
constexpr uint8_t kKeyShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// Each box is four rows of 16 laid end to end, so an entry is found at row * 16 + column.
constexpr uint8_t kSboxes[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,  0, 15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5,  3,  8,  4,  1,  14, 8,  13, 6, 2, 11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2,  4,  9,  1,  7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3, 4,  9,  7,  2,  13, 12, 0,  5, 10, 3, 13, 4,  7,  15, 2,
     8,  14, 12, 0,  1,  10, 6, 9,  11, 5,  0,  14, 7,  11, 10, 4, 13, 1, 5,  8,  12, 6,
     9,  3,  2,  15, 13, 8,  10, 1, 3,  15, 4,  2,  11, 6,  7,  12, 0,  5, 14, 9},
    {10, 0,  9,  14, 6,  3,  15, 5,  1,  13, 12, 7,  11, 4,  2, 8,  13, 7, 0,  9,  3,  4,
     6,  10, 2,  8,  5,  14, 12, 11, 15, 1,  13, 6,  4,  9,  8, 15, 3,  0, 11, 1,  2,  12,
     5,  10, 14, 7,  1,  10, 13, 0,  6,  9,  8,  7,  4,  15, 14, 3, 11, 5, 2,  12},
    {7,  13, 14, 3,  0,  6,  9,  10, 1,  2,  8,  5,  11, 12, 4, 15, 13, 8, 11, 5,  6,  15,
     0,  3,  4,  7,  2,  12, 1,  10, 14, 9,  10, 6,  9,  0,  12, 11, 7, 13, 15, 1,  3,  14,
     5,  2,  8,  4,  3,  15, 0,  6,  10, 1,  13, 8,  9,  4,  5,  11, 12, 7, 2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0,  14, 9,  14, 11, 2,  12, 4, 7,
     13, 1,  5,  0,  15, 10, 3,  9,  8,  6,  4,  2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0,  14, 11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11, 10, 15, 4,  2,  7, 12,
     9,  5,  6,  1,  13, 14, 0,  11, 3,  8,  9,  14, 15, 5,  2,  8,  12, 3,  7,  0,  4, 10,
     1,  13, 11, 6,  4,  3,  2,  12, 9,  5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0,  8,  13, 3,  12, 9,  7,  5,  10, 6,  1,  13, 0,  11, 7,  4, 9,
     1,  10, 14, 3,  5,  12, 2,  15, 8,  6,  1,  4,  11, 13, 12, 3,  7,  14, 10, 15, 6, 8,
     0,  5,  9,  2,  6,  11, 13, 8,  1,  4,  10, 7,  9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2,  8,  4,  6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,  1,  15, 13, 8,  10, 3,
     7,  4,  12, 5,  6,  11, 0,  14, 9,  2,  7,  11, 4,  1,  9,  12, 14, 2,  0,  6,  10, 13,
     15, 3,  5,  8,  2,  1,  14, 7,  4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11}};

// Moves bits by a table: output bit j takes input bit table[j].
constexpr uint64_t Permute(uint64_t in, int inBits, const uint8_t* table, int outBits) {
  uint64_t out = 0;
  for (int j = 0; j < outBits; ++j) {
    // Table entries count from 1 at the top, hence the shift by inBits - table[j]: the initial
    // permutation starts with 58, so the top output bit comes from a right shift by 64 - 58 = 6.
    uint64_t bit = (in >> (inBits - table[j])) & 1;
    out |= bit << (outBits - 1 - j);
  }
  return out;
}

constexpr std::array<uint8_t, 64> MakeFinalPermutation() {
  std::array<uint8_t, 64> fp{};
  // Inverts the initial permutation: its entry 0 is 58, so entry 57 here becomes 1 and input bit 1
  // goes back to place 58.
  for (int j = 0; j < 64; ++j) fp[kInitialPermutation[j] - 1] = uint8_t(j + 1);
  return fp;
}

constexpr std::array<uint8_t, 64> kFinalPermutation = MakeFinalPermutation();

// A 64-bit permutation as eight byte-indexed tables: the permuted value is the OR of
// one entry per input byte.
using ByteTables = std::array<std::array<uint64_t, 256>, 8>;

constexpr ByteTables MakeByteTables(const uint8_t* table) {
  ByteTables t{};
  // pos 0 is the most significant byte. Each input bit moves independently of the others, so the
  // permutation can be split by byte and the parts joined again with OR.
  for (int pos = 0; pos < 8; ++pos)
    for (int v = 0; v < 256; ++v) t[pos][v] = Permute(uint64_t(v) << (56 - 8 * pos), 64, table, 64);
  return t;
}

constexpr ByteTables kIpTables = MakeByteTables(kInitialPermutation);
constexpr ByteTables kFpTables = MakeByteTables(kFinalPermutation.data());

// The eight combined S-box and P tables, indexed by the S-box's 6-bit input.
constexpr std::array<std::array<uint32_t, 64>, 8> MakeSpTables() {
  std::array<std::array<uint32_t, 64>, 8> sp{};
  for (int i = 0; i < 8; ++i)
    for (int x = 0; x < 64; ++x) {
      // The outer two bits of the input choose the row and the middle four the column: x = 45
      // (101101) gives row 3 and column 6, which in the first box holds 1.
      int row = ((x >> 4) & 2) | (x & 1);
      int col = (x >> 1) & 0xF;
      // Puts the four output bits where the standard has them before P, the first box in the top
      // nibble and the eighth in the lowest.
      uint32_t s = uint32_t(kSboxes[i][row * 16 + col]) << (28 - 4 * i);
      sp[i][x] = uint32_t(Permute(s, 32, kPermutationP, 32));
    }
  return sp;
}

constexpr auto kSp = MakeSpTables();

inline uint64_t ApplyByteTables(const ByteTables& t, uint64_t x) {
  uint64_t out = 0;
  for (int pos = 0; pos < 8; ++pos) out |= t[pos][uint8_t(x >> (56 - 8 * pos))];
  return out;
}

inline uint32_t Rotl(uint32_t x, int n) { return n == 0 ? x : (x << n) | (x >> (32 - n)); }

// The cipher function: the expansion E takes six bits starting at bit 4i (bit 0 being
// bit 32) for group i, which a left rotation by 5 + 4i brings to the low end.
inline uint32_t Feistel(uint32_t r, const uint8_t* k) {
  // The masked rotation and the key group are both six bits wide, so the index stays below 64. The
  // boxes' outputs land on separate bits, so XOR merely joins them.
  return kSp[0][(Rotl(r, 5) & 0x3F) ^ k[0]] ^ kSp[1][(Rotl(r, 9) & 0x3F) ^ k[1]] ^
         kSp[2][(Rotl(r, 13) & 0x3F) ^ k[2]] ^ kSp[3][(Rotl(r, 17) & 0x3F) ^ k[3]] ^
         kSp[4][(Rotl(r, 21) & 0x3F) ^ k[4]] ^ kSp[5][(Rotl(r, 25) & 0x3F) ^ k[5]] ^
         kSp[6][(Rotl(r, 29) & 0x3F) ^ k[6]] ^ kSp[7][(Rotl(r, 1) & 0x3F) ^ k[7]];
}

// Sixteen rounds; the halves come out exchanged (R16, L16), which is what the next
// pass takes in, since the final and initial permutations between passes cancel.
inline void DesPass(uint32_t& l, uint32_t& r, const uint8_t (*schedule)[8]) {
  // Two rounds a turn: the halves swap roles in the code instead of being exchanged after each
  // round, which leaves L16 in l and R16 in r for the exchange below.
  for (int round = 0; round < 16; round += 2) {
    l ^= Feistel(r, schedule[round]);
    r ^= Feistel(l, schedule[round + 1]);
  }
  uint32_t t = l;
  l = r;
  r = t;
}

// Expands one 8-byte DES key into sixteen rounds of eight 6-bit groups, the form Feistel takes,
// and fills both directions in one run.
void BuildSchedule(const uint8_t* key8, uint8_t (*encipher)[8], uint8_t (*decipher)[8]) {
  uint64_t k = 0;
  for (int i = 0; i < 8; ++i) k = (k << 8) | key8[i];
  uint64_t cd = Permute(k, 64, kPermutedChoice1, 56);  // the parity bits drop out here
  uint32_t c = uint32_t(cd >> 28) & 0x0FFFFFFF;
  uint32_t d = uint32_t(cd) & 0x0FFFFFFF;
  for (int round = 0; round < 16; ++round) {
    int s = kKeyShifts[round];
    // A rotation within 28 bits; the mask drops what the left shift pushes past the top of the
    // half.
    c = ((c << s) | (c >> (28 - s))) & 0x0FFFFFFF;
    d = ((d << s) | (d >> (28 - s))) & 0x0FFFFFFF;
    uint64_t sub = Permute((uint64_t(c) << 28) | d, 56, kPermutedChoice2, 48);
    for (int g = 0; g < 8; ++g) {
      // Group 0 is the top six of the 48 bits (shift 42), group 7 the lowest (shift 0).
      uint8_t group = uint8_t((sub >> (42 - 6 * g)) & 0x3F);
      encipher[round][g] = group;
      // Deciphering is the same network with the round keys in reverse order, so round 0 here is
      // round 15 there.
      decipher[15 - round][g] = group;
    }
    sub = 0;
  }
  SecureWipe(&k, sizeof k);
  SecureWipe(&cd, sizeof cd);
  SecureWipe(&c, sizeof c);
  SecureWipe(&d, sizeof d);
}

inline uint64_t LoadBe64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

inline void StoreBe64(uint8_t* p, uint64_t v) {
  for (int i = 7; i >= 0; --i) {
    p[i] = uint8_t(v);
    v >>= 8;
  }
}

// Runs one block through three passes, in place. The initial and final permutations are applied
// once around all three; the schedules alone decide whether a pass enciphers or deciphers.
void Crypt3(uint8_t* block, const uint8_t (*const passes[3])[8]) {
  uint64_t x = ApplyByteTables(kIpTables, LoadBe64(block));
  uint32_t l = uint32_t(x >> 32), r = uint32_t(x);
  DesPass(l, r, passes[0]);
  DesPass(l, r, passes[1]);
  DesPass(l, r, passes[2]);
  StoreBe64(block, ApplyByteTables(kFpTables, (uint64_t(l) << 32) | r));
}

}  // namespace

int TripleDesEngine::SetKey(const CipherKey* key) {
  if (!key) return kStatusNullArgument;
  // Longer keys are accepted, but just their first 24 bytes are used. Both refusals come before
  // End, so a rejected key leaves the current one working.
  if (key->length < 24) return kStatusBadKeyBits;
  End();
  // EDE: K1 and K3 encipher and K2 deciphers on the way in; the reverse on the way out.
  BuildSchedule(key->bytes, encSchedule_[0], decSchedule_[2]);
  // The two targets are exchanged for K2, because the middle pass runs against the direction of
  // the outer two. With K1 equal to K2 the first two passes cancel and a single DES under K3
  // remains.
  BuildSchedule(key->bytes + 8, decSchedule_[1], encSchedule_[1]);
  // K3 goes to the first deciphering pass and K1 to the last, since the passes must be undone in
  // reverse order.
  BuildSchedule(key->bytes + 16, encSchedule_[2], decSchedule_[0]);
  keyed_ = 1;
  return kStatusOk;
}

int TripleDesEngine::EncipherBlock(uint8_t* block) const {
  if (!block) return kStatusNullArgument;
  if (!keyed_) return kStatusNotKeyed;
  const uint8_t(*const passes[3])[8] = {encSchedule_[0], encSchedule_[1], encSchedule_[2]};
  Crypt3(block, passes);
  return kStatusOk;
}

int TripleDesEngine::DecipherBlock(uint8_t* block) const {
  if (!block) return kStatusNullArgument;
  if (!keyed_) return kStatusNotKeyed;
  // These undo EncipherBlock pass by pass: decipher with K3, encipher with K2, decipher with K1.
  const uint8_t(*const passes[3])[8] = {decSchedule_[0], decSchedule_[1], decSchedule_[2]};
  Crypt3(block, passes);
  return kStatusOk;
}

void TripleDesEngine::End() {
  SecureWipe(encSchedule_, sizeof encSchedule_);
  SecureWipe(decSchedule_, sizeof decSchedule_);
  // Block calls answer kStatusNotKeyed from here until the next successful SetKey, so the wiped
  // schedules are not used as a key.
  keyed_ = 0;
}

}  // namespace zrkt
