// AES (FIPS 197) with 128-, 192- and 256-bit keys: one block at a time.
#pragma once

#include <cstdint>

namespace zrkt {

struct CipherKey;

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
  void End();  // wipes both schedules

  static constexpr uint32_t kBlockSize = 16;

 private:
  int32_t keyed_ = 0;
  int32_t rounds_ = 0;
  uint32_t encKeys_[60] = {};
  uint32_t decKeys_[60] = {};
};

}  // namespace zrkt
