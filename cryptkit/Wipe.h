// Wiping of secrets and the kit's own byte buffers.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

namespace zrkt {

// Zeroes bytes in a way the compiler may not drop as a dead store.
inline void SecureWipe(void* p, size_t n) {
  if (p && n) explicit_bzero(p, n);
}

// Compares two byte strings without an early exit, so that the time taken does not
// tell where they first differ.
inline bool ConstantTimeEqual(const uint8_t* a, const uint8_t* b, size_t n) {
  volatile uint8_t diff = 0;
  for (size_t i = 0; i < n; ++i) diff = uint8_t(diff | (a[i] ^ b[i]));
  return diff == 0;
}

// A heap buffer of the kit: its bytes are wiped before it is freed.
class KitBuffer {
 public:
  KitBuffer() = default;
  ~KitBuffer() { Reset(); }
  KitBuffer(const KitBuffer&) = delete;
  KitBuffer& operator=(const KitBuffer&) = delete;
  KitBuffer(KitBuffer&& other) noexcept : data_(other.data_), size_(other.size_) {
    other.data_ = nullptr;
    other.size_ = 0;
  }
  KitBuffer& operator=(KitBuffer&& other) noexcept {
    if (this != &other) {
      Reset();
      data_ = other.data_;
      size_ = other.size_;
      other.data_ = nullptr;
      other.size_ = 0;
    }
    return *this;
  }

  // A fresh buffer of size bytes (zeroed); false when memory runs out.
  bool Allocate(size_t size) {
    Reset();
    if (size == 0) return true;
    data_ = new (std::nothrow) uint8_t[size]();
    if (!data_) return false;
    size_ = size;
    return true;
  }
  // Wipes and frees the bytes.
  void Reset() {
    if (data_) {
      SecureWipe(data_, size_);
      delete[] data_;
    }
    data_ = nullptr;
    size_ = 0;
  }

  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return data_ == nullptr; }

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace zrkt
