// The kit's key holder and its ECB cipher over whole buffers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Wipe.h"

namespace zrkt {

constexpr uint32_t kMaxKeyLength = 32;

// A key of 0 to 32 bytes; only the first length bytes are used.
struct CipherKey {
  uint32_t length = 0;
  uint8_t bytes[kMaxKeyLength] = {};

  CipherKey() = default;
  ~CipherKey() { Clear(); }
  CipherKey(const CipherKey&) = delete;
  CipherKey& operator=(const CipherKey&) = delete;

  int SetLength(uint32_t n);             // n > 32 -> 4
  uint32_t Length() const { return length; }
  int SetByte(uint32_t i, uint8_t b);    // i >= 32 -> 44
  const uint8_t* Bytes() const { return bytes; }
  int CopyFrom(const CipherKey* other);  // NULL -> 25
  void Clear();
};

enum CipherAlgorithm : int32_t {
  kAlgorithmNone = 0,
  kAlgorithmTripleDes = 1,
  kAlgorithmAes = 2,
};

enum CipherDirection : int32_t {
  kEncipher = 0,
  kDecipher = 1,
};

// Block size in bytes of an algorithm, 0 for none.
uint32_t BlockSizeOf(int32_t algorithm);

// Enciphers or deciphers source into a new buffer of sourceLength rounded up to
// whole blocks, each block on its own (ECB). The tail of a last partial block is
// filled with random bytes. The source is never changed.
// source NULL -> 25; sourceLength 0 -> 32; algorithm not set -> 2; a key of a size
// the algorithm does not take -> 36; no memory -> 40; keying the engine -> 8; the
// filler -> the random source's status.
int CipherBufferEcb(int32_t algorithm, const CipherKey& key, CipherDirection direction, const uint8_t* source,
                    size_t sourceLength, KitBuffer& out);

class BlockCipher {
 public:
  int SetAlgorithm(int32_t a);          // not 1 or 2 -> 2
  int32_t Algorithm() const { return algorithm_; }
  int SetKey(const CipherKey* key);     // NULL -> 25
  const CipherKey& Key() const { return key_; }
  int Encipher(const uint8_t* source, size_t sourceLength, KitBuffer& out) const;
  int Decipher(const uint8_t* source, size_t sourceLength, KitBuffer& out) const;
  void End();

 private:
  int32_t algorithm_ = kAlgorithmNone;
  CipherKey key_;
};

}  // namespace zrkt
