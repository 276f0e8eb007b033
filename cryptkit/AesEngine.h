// AES (FIPS 197) with 128-, 192- and 256-bit keys.
//
// Two implementations behind one interface, chosen once per process: the processor's
// AES instructions where it has them, otherwise a portable one that is constant-time
// (no table is indexed by key- or data-dependent bytes; the S-box is computed as the
// field inverse followed by the affine map). Both give the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zrkt {

struct CipherKey;

enum class AesPath { kHardware, kPortable };

// The implementation in use. The environment variable ZRKT_AES=portable forces the
// portable one (the tests run both); on a processor without AES instructions the
// portable one is used whatever it says.
AesPath ActiveAesPath();
bool ProcessorHasAesInstructions();

class AesEngine {
 public:
  AesEngine() = default;
  ~AesEngine() { End(); }
  AesEngine(const AesEngine&) = delete;
  AesEngine& operator=(const AesEngine&) = delete;

  // Builds both round-key schedules. key NULL -> 25; key bits not 128, 192 or 256 -> 36.
  int SetKey(const CipherKey* key);
  int EncipherBlock(uint8_t* block) const;  // 16 bytes in place; not keyed -> 39, NULL -> 25
  int DecipherBlock(uint8_t* block) const;
  // count consecutive 16-byte blocks in place (ECB); the hardware path interleaves them.
  int EncipherBlocks(uint8_t* blocks, size_t count) const;
  int DecipherBlocks(uint8_t* blocks, size_t count) const;
  void End();  // wipes both schedules

  static constexpr uint32_t kBlockSize = 16;
  static constexpr uint32_t kMaxRounds = 14;

 private:
  int32_t keyed_ = 0;
  int32_t rounds_ = 0;
  AesPath path_ = AesPath::kPortable;
  // Round keys as the 16 bytes XORed into the state, round 0 first. The decryption
  // schedule is that of the equivalent inverse cipher.
  alignas(16) uint8_t encKeys_[16 * (kMaxRounds + 1)] = {};
  alignas(16) uint8_t decKeys_[16 * (kMaxRounds + 1)] = {};
};

}  // namespace zrkt
