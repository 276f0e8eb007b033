// SHA-1 (FIPS 180-1) and the kit's digest holder.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zrkt {

constexpr uint32_t kSha1Size = 20;

// Computes the SHA-1 of length bytes at data into digest[20]. The working state and
// the block buffer are wiped before it returns.
void Sha1(const uint8_t* data, size_t length, uint8_t digest[kSha1Size]);

class Sha1Digest {
 public:
  Sha1Digest() = default;
  ~Sha1Digest() { Clear(); }
  Sha1Digest(const Sha1Digest&) = delete;
  Sha1Digest& operator=(const Sha1Digest&) = delete;

  int Compute(const uint8_t* data, size_t length);  // data NULL -> 25
  int CopyTo(uint8_t* destination) const;           // NULL -> 25
  uint32_t Size() const { return size_; }
  const uint8_t* Bytes() const { return digest_; }
  void Clear();

 private:
  uint8_t digest_[kSha1Size] = {};
  uint32_t size_ = kSha1Size;
};

}  // namespace zrkt
