// Random bytes for the kit: key seeds, MAC filler, the header's and the stream
// records' random fields and the filler of a last partial block. They come from the
// operating system's generator; the kit keeps no generator state of its own and
// touches no process-wide one.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zrkt {

class RandomSource {
 public:
  // One random byte, or a 32-bit value whose first byte drawn is the most
  // significant. Both answer a status; out is left alone on failure.
  int RandomByte(uint8_t* out);
  int Random32(uint32_t* out);
  // Fills length bytes. buffer NULL -> 25; length 0 -> 11004 and nothing written;
  // the system generator failing -> 11005.
  int RandomBytes(uint8_t* buffer, size_t length);
};

}  // namespace zrkt
