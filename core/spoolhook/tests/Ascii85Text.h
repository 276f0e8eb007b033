// An ASCII85 reader for the tests, written apart from the hook's writer: white space
// skipped, "z" for four zero bytes, "~>" ends the data and only white space follows.
#pragma once

#include <cstdint>
#include <string>

namespace spooltest {

inline bool DecodeAscii85(const std::string& text, std::string* out) {
  out->clear();
  uint64_t v = 0;
  int n = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
    if (c == '~') {
      if (i + 1 >= text.size() || text[i + 1] != '>' || n == 1) return false;
      if (n > 0) {
        for (int k = n; k < 5; ++k) v = v * 85 + 84;
        for (int k = 0; k < n - 1; ++k) out->push_back(char(v >> (24 - 8 * k)));
      }
      return text.find_first_not_of(" \n", i + 2) == std::string::npos;
    }
    if (c == 'z' && n == 0) {
      out->append(4, '\0');
      continue;
    }
    if (c < '!' || c > 'u') return false;
    v = v * 85 + uint64_t(c - '!');
    if (++n == 5) {
      if (v > 0xFFFFFFFFu) return false;
      for (int k = 0; k < 4; ++k) out->push_back(char(v >> (24 - 8 * k)));
      v = 0;
      n = 0;
    }
  }
  return false;  // no end
}

}  // namespace spooltest
