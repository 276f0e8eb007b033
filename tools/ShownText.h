// How the command-line programs take and show texts from outside: UTF-8 counted in
// characters, control characters shown as '*' (nothing written to the terminal moves
// its cursor or changes its state), and a value quoted in a line cut at a readable
// length.
#pragma once

#include <cstddef>
#include <string>

namespace qz {

// The bytes of the UTF-8 character that starts at s[i]; 0 when none starts there
// (a stray continuation byte, an overlong or cut sequence).
inline size_t Utf8CharacterBytes(const std::string& s, size_t i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (n == 0 || i + n > s.size() || (n == 2 && c < 0xC2)) return 0;
  for (size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return 0;
  return n;
}

// Whether the bytes are UTF-8 text.
inline bool IsUtf8(const std::string& s) {
  for (size_t i = 0, n; i < s.size(); i += n)
    if ((n = Utf8CharacterBytes(s, i)) == 0) return false;
  return true;
}

// The characters of a text, a byte that starts no UTF-8 character counting as one.
inline size_t CharacterCount(const std::string& s) {
  size_t count = 0;
  for (size_t i = 0, n; i < s.size(); i += n ? n : 1, ++count) n = Utf8CharacterBytes(s, i);
  return count;
}

// A text as a line shows it: its control characters become '*'.
inline std::string Shown(const std::string& text) {
  std::string shown = text;
  for (char& c : shown)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '*';
  return shown;
}

// The characters a quoted value shows before it is cut.
inline constexpr size_t kQuotedCharacters = 60;

// A value as a line quotes it: in double quotes, shown, and cut after
// kQuotedCharacters characters with "…" when it is longer.
inline std::string Quoted(const std::string& value) {
  size_t end = 0, count = 0;
  while (end < value.size() && count < kQuotedCharacters) {
    const size_t n = Utf8CharacterBytes(value, end);
    end += n ? n : 1;
    ++count;
  }
  std::string quoted(1, '"');
  quoted.append(Shown(value.substr(0, end)));
  if (end < value.size()) quoted.append("\xE2\x80\xA6");
  quoted.push_back('"');
  return quoted;
}

}  // namespace qz
