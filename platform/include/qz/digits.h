// Numbers read from text that comes from outside the process (records, names of
// entries, command lines): the digits of their base alone, at least one, with no sign,
// blank or prefix, and no larger than the most the field holds. Anything else makes
// the text no number, never a number read from part of it or cut to a limit.
#pragma once

#include <cstdint>
#include <string_view>

namespace qz {

// `text` as a number of `base` (10, or 16 in lower-case digits as the system writes
// them) no larger than `most`; false for any other text.
inline bool ReadDigits(std::string_view text, uint64_t* value, uint64_t most = UINT64_MAX, unsigned base = 10) {
  if (text.empty()) return false;
  uint64_t v = 0;
  for (const char c : text) {
    unsigned digit;
    if (c >= '0' && c <= '9') digit = unsigned(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f') digit = unsigned(c - 'a') + 10;
    else return false;
    if (digit > most || v > (most - digit) / base) return false;
    v = v * base + digit;
  }
  *value = v;
  return true;
}

}  // namespace qz
