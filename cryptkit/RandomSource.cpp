/*
 * Draws bytes from the operating system with getrandom and turns failures into the kit's statuses;
 * the single-byte and 32-bit calls both rest on the one filling loop.
 */
#include "RandomSource.h"

#include <sys/random.h>

#include <cerrno>

#include "SecureDocStatus.h"

namespace zrkt {

int RandomSource::RandomBytes(uint8_t* buffer, size_t length) {
  if (!buffer) return kStatusNullArgument;
  if (length == 0) return kStatusRandomZeroLength;
  size_t done = 0;
  // getrandom may give fewer bytes than asked or be interrupted by a signal, so each turn asks for
  // just the remainder.
  while (done < length) {
    ssize_t got = getrandom(buffer + done, length - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return kStatusRandomUnavailable;
    }
    done += size_t(got);
  }
  return kStatusOk;
}

int RandomSource::RandomByte(uint8_t* out) { return RandomBytes(out, 1); }

int RandomSource::Random32(uint32_t* out) {
  if (!out) return kStatusNullArgument;
  uint8_t b[4];
  int status = RandomBytes(b, sizeof b);
  if (status != kStatusOk) return status;
  *out = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
  return kStatusOk;
}

}  // namespace zrkt
