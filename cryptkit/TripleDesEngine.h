// Triple-DES (FIPS 46-3), EDE with three independent keys: one block at a time.
#pragma once

#include <cstdint>

namespace zrkt {

struct CipherKey;

class TripleDesEngine {
 public:
  TripleDesEngine() = default;
  ~TripleDesEngine() { End(); }
  TripleDesEngine(const TripleDesEngine&) = delete;
  TripleDesEngine& operator=(const TripleDesEngine&) = delete;

  // Builds both schedules. key NULL -> 25; key shorter than 24 bytes -> 36.
  int SetKey(const CipherKey* key);
  int EncipherBlock(uint8_t* block) const;  // 8 bytes in place; not keyed -> 39, NULL -> 25
  int DecipherBlock(uint8_t* block) const;
  void End();  // wipes both schedules

  static constexpr uint32_t kBlockSize = 8;

 private:
  // One DES key schedule: 16 round keys, each eight 6-bit groups.
  using Schedule = uint8_t[16][8];

  int32_t keyed_ = 0;
  Schedule encSchedule_[3] = {};  // K1 enciphering, K2 deciphering, K3 enciphering
  Schedule decSchedule_[3] = {};  // K3 deciphering, K2 enciphering, K1 deciphering
};

}  // namespace zrkt
