// Reading n bytes of an opened file from an offset, for the tools that judge a file on
// what it claims before they read on.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace qz {

// Exactly `n` bytes of `fd` from `at` into `into`; false (errno set, or 0 for a file
// that ends before them) when they cannot all be read.
inline bool ReadFullyAt(int fd, uint64_t at, void* into, size_t n) {
  auto* to = static_cast<unsigned char*>(into);
  while (n > 0) {
    const ssize_t got = ::pread(fd, to, n, off_t(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    to += got;
    n -= size_t(got);
    at += uint64_t(got);
  }
  return true;
}

}  // namespace qz
