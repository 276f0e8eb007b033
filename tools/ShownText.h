// How the command-line programs take and show texts from outside: UTF-8 counted in
// characters, control characters shown as '*' and bytes that are not UTF-8 as \xNN
// (nothing written to the terminal moves its cursor or changes its state), and a value
// quoted in a line cut at a readable length.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace qz {

// The bytes of the UTF-8 character that starts at s[i]; 0 when none starts there
// (a stray continuation byte, an overlong or cut sequence).
inline size_t Utf8CharacterBytes(const std::string& s, size_t i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (n == 0 || i + n > s.size() || (n == 2 && c < 0xC2) || c > 0xF4) return 0;
  for (size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return 0;
  // Overlong forms, UTF-16 surrogates and code points past U+10FFFF are no characters.
  const unsigned char next = static_cast<unsigned char>(s[i + 1 < s.size() ? i + 1 : i]);
  if ((c == 0xE0 && next < 0xA0) || (c == 0xED && next >= 0xA0) || (c == 0xF0 && next < 0x90) ||
      (c == 0xF4 && next >= 0x90))
    return 0;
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

// The UTF-16 units a UTF-8 text takes (a character past U+FFFF, such as an emoji,
// takes two), as the driver's fixed text fields hold it.
inline size_t Utf16Units(const std::string& s) {
  size_t units = 0;
  for (size_t i = 0, n; i < s.size(); i += n ? n : 1) units += (n = Utf8CharacterBytes(s, i)) == 4 ? 2 : 1;
  return units;
}

// The code point of the UTF-8 character of `n` bytes at s[i] (n from Utf8CharacterBytes).
inline char32_t Utf8CodePoint(const std::string& s, size_t i, size_t n) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  char32_t v = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
  for (size_t k = 1; k < n; ++k) v = v << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return v;
}

// The characters that turn the direction of the text after them (the embeddings,
// overrides and isolates, and the marks): a terminal shows the rest of a line reversed
// or moved after one, so that the words a line says are not those it shows.
inline bool IsDirectionControl(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// A text as a line shows it: its control characters (C0, DEL and the C1 characters a
// terminal may take as commands) become '*', a character that turns the text's
// direction is shown by its number (\u202E), and a byte that starts no UTF-8
// character is shown as \xNN (nothing but UTF-8 text reaches the terminal, and what
// it shows reads in the order the text has).
inline std::string Shown(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string shown;
  shown.reserve(text.size());
  for (size_t i = 0, n; i < text.size(); i += n ? n : 1) {
    n = Utf8CharacterBytes(text, i);
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (n == 0) {
      shown.append("\\x").push_back(kHex[c >> 4]);
      shown.push_back(kHex[c & 15]);
    } else if (c < 0x20 || c == 0x7F || (n == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0)) {
      shown.push_back('*');
    } else if (const char32_t code = Utf8CodePoint(text, i, n); IsDirectionControl(code)) {
      shown.append("\\u");
      for (int shift = 12; shift >= 0; shift -= 4) shown.push_back(kHex[(code >> shift) & 15]);
    } else {
      shown.append(text, i, n);
    }
  }
  return shown;
}

// The characters a quoted value shows before it is cut.
inline constexpr size_t kQuotedCharacters = 60;

// The bytes of a value's first kQuotedCharacters characters.
inline size_t QuotedBytes(const std::string& value) {
  size_t end = 0;
  for (size_t count = 0; end < value.size() && count < kQuotedCharacters; ++count) {
    const size_t n = Utf8CharacterBytes(value, end);
    end += n ? n : 1;
  }
  return end;
}

// Of a value cut, the characters shown before the "…"; the rest of kQuotedCharacters
// are its last ones.
inline constexpr size_t kQuotedHeadCharacters = 20;

// A value (a path, a name, a text the user gave) as a line's words show it: shown, and
// when longer than kQuotedCharacters characters cut in the middle with "…": its start,
// and its end, where a path's file and the "/" a line may be about are.
inline std::string ShownValue(const std::string& value) {
  if (QuotedBytes(value) >= value.size()) return Shown(value);
  size_t head = 0;
  for (size_t count = 0; count < kQuotedHeadCharacters; ++count) {
    const size_t n = Utf8CharacterBytes(value, head);
    head += n ? n : 1;
  }
  size_t tail = value.size();
  for (size_t count = 0; count < kQuotedCharacters - kQuotedHeadCharacters && tail > head; ++count) {
    --tail;
    // Back to the first byte of its character.
    while (tail > head && (static_cast<unsigned char>(value[tail]) & 0xC0) == 0x80) --tail;
  }
  return Shown(value.substr(0, head)) + "\xE2\x80\xA6" + Shown(value.substr(tail));
}

// A value as a line quotes it: in double quotes, as ShownValue shows it.
inline std::string Quoted(const std::string& value) { return '"' + ShownValue(value) + '"'; }

// Words made elsewhere (the file writer's, the driver's) that name values the user
// gave (a path, or a folder or file along it): shown, and wherever they repeat more of
// a value's beginning than ShownValue shows, that part is cut as ShownValue cuts it.
inline std::string ShownWords(const std::string& words, const std::vector<std::string>& values) {
  // Each value longer than it is shown, as given and as shown (words may have shown it
  // already), with the bytes of it that are shown.
  std::vector<std::pair<std::string, size_t>> long_values;
  for (const std::string& given : values)
    for (const std::string& value : {given, Shown(given)})
      if (const size_t cut = QuotedBytes(value); cut < value.size()) long_values.emplace_back(value, cut);
  if (long_values.empty()) return Shown(words);
  std::string shown;
  size_t from = 0;
  for (size_t i = 0; i < words.size();) {
    size_t repeated = 0;
    for (const auto& [value, cut] : long_values) {
      size_t same = 0;
      while (same < value.size() && i + same < words.size() && words[i + same] == value[same]) ++same;
      if (same > cut && same > repeated) repeated = same;
    }
    if (repeated == 0) {
      ++i;
      continue;
    }
    shown.append(Shown(words.substr(from, i - from))).append(ShownValue(words.substr(i, repeated)));
    from = i += repeated;
  }
  return shown.append(Shown(words.substr(from)));
}

inline std::string ShownWords(const std::string& words, const std::string& value) {
  return ShownWords(words, std::vector<std::string>{value});
}

// The values the command line gave (its paths and names): every line written through
// Say shows them cut wherever its words name them.
inline std::vector<std::string>& SaidValues() {
  static std::vector<std::string> values;
  return values;
}

// Writes a line (an error, a note; its newline added) formatted as printf formats it, shown, with the
// command line's values in it cut: nothing but UTF-8 text reaches the terminal, and
// no value given, however long, makes the line longer than a person reads.
[[gnu::format(printf, 2, 3)]] inline void Say(FILE* to, const char* format, ...) {
  va_list args, again;
  va_start(args, format);
  va_copy(again, args);
  const int size = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string line(size > 0 ? size_t(size) : 0, '\0');
  if (size > 0) std::vsnprintf(line.data(), line.size() + 1, format, again);
  va_end(again);
  const std::string shown = ShownWords(line, SaidValues());
  std::fwrite(shown.data(), 1, shown.size(), to);
  std::fputc('\n', to);
}

}  // namespace qz
