// UTF-16 text, the ANSI code page (1252) and the string helpers of the C runtime.
#include <qz/platform.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

namespace {

// Code page 1252: bytes 0x80-0x9F differ from Latin-1; five of them are unassigned.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0xFFFF, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFF, 0x017D, 0xFFFF, 0xFFFF, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFF, 0x017E, 0x0178};

char16_t Cp1252ToUnicode(unsigned char b) {
  if (b >= 0x80 && b < 0xA0) {
    char16_t c = kCp1252High[b - 0x80];
    return c == 0xFFFF ? char16_t(b) : c;  // unassigned bytes map to the C1 control
  }
  return char16_t(b);
}

// The inverse of Cp1252ToUnicode. The table is searched before the C1 range is passed through, so
// U+20AC gives 0x80, and U+0081, which stands for an unassigned byte, goes back to 0x81. A result
// of -1 tells WideCharToMultiByte to write its default character.
int UnicodeToCp1252(char16_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return c;
  for (int i = 0; i < 32; ++i)
    if (kCp1252High[i] == c) return 0x80 + i;
  if (c >= 0x80 && c < 0xA0) return c;
  return -1;
}

// The size of the code point picks one to four bytes; the first byte carries the top bits and each
// later one six more. U+20AC takes the three-byte branch: 0xE0 | 2, 0x80 | 0x02 and 0x80 | 0x2C
// give E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

// Runs of UTF-16 units whose simple uppercase mapping is the unit plus `difference`:
// first, first + step, ... last.
struct UpperRun {
  // Both ends belong to the run.
  char16_t first, last;
  // With a step of 2, every second unit from `first` on has the mapping, so an alphabet that
  // alternates upper and lower case fits in one run. FoldUpper divides by it, so it must not be 0.
  uint16_t step;
  // Signed and wider than a unit, because the uppercase form may lie below or far above the
  // lowercase one.
  int32_t difference;
};
constexpr UpperRun kUpperRuns[] = {
#include "UpperCaseTable.inc"
};

// Lowers A-Z and the Latin-1 capitals 0xC0-0xDE, whose small forms lie 32 higher; 0xD7 in their
// midst is the multiplication sign and stays. Other units come back unchanged.
char16_t FoldLower(char16_t c) {
  if (c >= u'A' && c <= u'Z') return c + 32;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
  return c;
}

}  // namespace

namespace qz {

// Case, as Windows compares names (of printers, registry keys, files, modules, window
// classes): each UTF-16 unit of the Basic Multilingual Plane by its simple uppercase
// mapping of the Unicode Character Database ("Склад" and "СКЛАД", "σοφος" and "ΣΟΦΟΣ",
// "ａｂｃ" and "ＡＢＣ" are one name); a unit of a surrogate pair as it is. This is the one
// rule: ToUpper, EqualsNoCase, lstrcmpiW and the registry's key and value names fold by it.
char16_t FoldUpper(char16_t c) {
  if (c < 0x80) return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c;
  // Finds the first run that starts above c; the run before it is the one candidate that can hold
  // c. This needs kUpperRuns sorted by `first` and without overlaps, so a new entry must go in its
  // place.
  const UpperRun* run = std::upper_bound(std::begin(kUpperRuns), std::end(kUpperRuns), c,
                                         [](char16_t v, const UpperRun& r) { return v < r.first; });
  // c lies below the first run, and there is no earlier entry to step back to.
  if (run == std::begin(kUpperRuns)) return c;
  --run;
  // A unit behind the run's end, or between two of its steps, has no mapping here. In a run from
  // 0x101 with step 2, 0x102 leaves remainder 1 and is returned as it is.
  if (c > run->last || (c - run->first) % run->step != 0) return c;
  return char16_t(int32_t(c) + run->difference);
}

// Decodes UTF-8. The lead byte tells how many continuation bytes follow, and each of those adds
// six bits.
std::u16string Widen(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    unsigned char b = s[i];
    char32_t cp;
    int extra;
    if (b < 0x80) { cp = b; extra = 0; }
    else if ((b & 0xE0) == 0xC0) { cp = b & 0x1F; extra = 1; }
    else if ((b & 0xF0) == 0xE0) { cp = b & 0x0F; extra = 2; }
    else if ((b & 0xF8) == 0xF0) { cp = b & 0x07; extra = 3; }
    else { out += u'\xFFFD'; ++i; continue; }
    bool bad = false;
    for (int k = 1; k <= extra; ++k) {
      if (i + k >= s.size() || (static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) { bad = true; break; }
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    }
    // A broken sequence costs one U+FFFD and one byte; decoding starts again at the very next
    // byte, so good text behind it is kept. E2 82 41 gives U+FFFD for E2, U+FFFD for the stray 82,
    // then "A".
    if (bad) { out += u'\xFFFD'; ++i; continue; }
    i += extra + 1;
    // Code points above the BMP become a surrogate pair. For U+1F600 the rest is 0xF600: its upper
    // bits, 0x3D, give D83D and its low ten, 0x200, give DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += char16_t(0xD800 + (cp >> 10));
      out += char16_t(0xDC00 + (cp & 0x3FF));
    } else {
      out += char16_t(cp);
    }
  }
  return out;
}

std::string Narrow(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    // A high surrogate is joined with the next unit only when that unit exists and is a low one;
    // the extra ++i then skips it, so the pair comes out as one four-byte sequence.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    }
    AppendUtf8(out, c);
  }
  return out;
}

std::u16string ToUpper(std::u16string_view s) {
  std::u16string out(s);
  for (auto& c : out) c = FoldUpper(c);
  return out;
}

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
  // FoldUpper maps one unit to one unit, so texts of different length can't be equal and the loop
  // may index both with i.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldUpper(a[i]) != FoldUpper(b[i])) return false;
  return true;
}

}  // namespace qz

QZAPI UINT GetACP(void) { return 1252; }
QZAPI UINT GetOEMCP(void) { return 437; }

QZAPI int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR src, int cb, LPWSTR dst, int cch) {
  if (!src || cb == 0 || cch < 0 || (dst == nullptr && cch != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // A negative cb measures the text and takes its terminator along, so the terminator is converted
  // and counted in the result. With an explicit cb the output ends in a zero just when the input
  // did: "ab" gives 3 for -1 and 2 for 2.
  size_t len = cb < 0 ? std::strlen(src) + 1 : size_t(cb);
  std::u16string wide;
  if (codePage == CP_UTF8) {
    wide = qz::Widen(std::string_view(src, len));
    // Widen reports bad bytes as U+FFFD, so the strict flag looks for that unit in the result. The
    // second search, for the same character's encoding in the input, keeps text that spells it out
    // from being refused.
    if ((flags & MB_ERR_INVALID_CHARS) && wide.find(u'\xFFFD') != std::u16string::npos &&
        std::string_view(src, len).find("\xEF\xBF\xBD") == std::string_view::npos) {
      SetLastError(1113);  // ERROR_NO_UNICODE_TRANSLATION
      return 0;
    }
  } else {
    wide.reserve(len);
    for (size_t i = 0; i < len; ++i) wide += Cp1252ToUnicode(static_cast<unsigned char>(src[i]));
  }
  // A zero cch asks for the size in units; dst is not touched and may be null.
  if (cch == 0) return int(wide.size());
  // Too small a buffer gets nothing at all, not a shortened text.
  if (wide.size() > size_t(cch)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(dst, wide.data(), wide.size() * sizeof(WCHAR));
  return int(wide.size());
}

QZAPI size_t wcslen16(const WCHAR* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

QZAPI int WideCharToMultiByte(UINT codePage, DWORD, LPCWSTR src, int cch, LPSTR dst, int cb, LPCSTR defChar,
                              LPBOOL usedDefault) {
  if (!src || cch == 0 || cb < 0 || (dst == nullptr && cb != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // As in MultiByteToWideChar, a negative length includes the terminator in both the conversion
  // and the count.
  size_t len = cch < 0 ? wcslen16(src) + 1 : size_t(cch);
  std::string narrow;
  bool defaulted = false;
  if (codePage == CP_UTF8) {
    narrow = qz::Narrow(std::u16string_view(src, len));
  } else {
    char fallback = defChar ? *defChar : '?';
    narrow.reserve(len);
    for (size_t i = 0; i < len; ++i) {
      int b = UnicodeToCp1252(src[i]);
      if (b < 0) {
        defaulted = true;
        narrow += fallback;
      } else {
        narrow += char(b);
      }
    }
  }
  // Set before the size checks, so a caller that only asks for the size also learns whether
  // characters would be replaced. For UTF-8 it is false.
  if (usedDefault) *usedDefault = defaulted;
  if (cb == 0) return int(narrow.size());
  if (narrow.size() > size_t(cb)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(dst, narrow.data(), narrow.size());
  return int(narrow.size());
}

QZAPI int lstrlenW(LPCWSTR s) { return s ? int(wcslen16(s)) : 0; }
QZAPI int lstrlenA(LPCSTR s) { return s ? int(std::strlen(s)) : 0; }

QZAPI LPWSTR lstrcpyW(LPWSTR d, LPCWSTR s) {
  // A null on either side copies nothing. Otherwise d must have room for the text and its
  // terminator; nothing here checks it.
  if (!d || !s) return nullptr;
  size_t i = 0;
  for (; s[i]; ++i) d[i] = s[i];
  d[i] = 0;
  return d;
}

QZAPI LPWSTR lstrcpynW(LPWSTR d, LPCWSTR s, int n) {
  // n counts the terminator: "abcdef" with n = 4 leaves "abc" and a zero. With n of 0 or less
  // there is no room even for the zero, and d stays as it was.
  if (!d || !s || n <= 0) return d;
  int i = 0;
  for (; i < n - 1 && s[i]; ++i) d[i] = s[i];
  d[i] = 0;
  return d;
}

QZAPI LPWSTR lstrcatW(LPWSTR d, LPCWSTR s) {
  if (!d || !s) return nullptr;
  lstrcpyW(d + wcslen16(d), s);
  return d;
}

QZAPI int lstrcmpW(LPCWSTR a, LPCWSTR b) {
  if (!a) a = u"";
  if (!b) b = u"";
  while (*a && *a == *b) ++a, ++b;
  // The loop stops at the first difference or at a's end; a shorter text then compares its zero
  // with the other's next unit and so sorts first.
  return *a < *b ? -1 : (*a > *b ? 1 : 0);
}

// Folding up first makes the same units equal as EqualsNoCase does; the step to lower case then
// decides the order. It matters for the signs between "Z" and "a": "_" (0x5F) sorts before "A",
// which is compared as 0x61.
QZAPI int _wcsnicmp16(const WCHAR* a, const WCHAR* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    // Equal as FoldUpper finds them, in the order of their lower case.
    const char16_t x = FoldLower(qz::FoldUpper(a[i])), y = FoldLower(qz::FoldUpper(b[i]));
    if (x != y) return x < y ? -1 : 1;
    // Both texts ended together. Without this a count larger than the texts, such as the SIZE_MAX
    // of _wcsicmp16, would read past their ends.
    if (!x) return 0;
  }
  return 0;
}

QZAPI int _wcsicmp16(const WCHAR* a, const WCHAR* b) { return _wcsnicmp16(a, b, SIZE_MAX); }

QZAPI int lstrcmpiW(LPCWSTR a, LPCWSTR b) { return _wcsicmp16(a ? a : u"", b ? b : u""); }

QZAPI int lstrcmpiA(LPCSTR a, LPCSTR b) {
  if (!a) a = "";
  if (!b) b = "";
  for (;; ++a, ++b) {
    // The cast keeps bytes from 0x80 up positive, so that 0xC9 folds to 0xE9 instead of becoming a
    // large unit by sign extension.
    int x = FoldLower((unsigned char)*a), y = FoldLower((unsigned char)*b);
    if (x != y) return x < y ? -1 : 1;
    if (!x) return 0;
  }
}

QZAPI LPWSTR CharUpperW(LPWSTR s) {
  // A "pointer" with nothing above its low 16 bits is a single character passed by value; it is
  // folded and handed back in the same form, and not dereferenced. A real pointer is changed in
  // place.
  if (IS_INTRESOURCE(s)) return (LPWSTR)(ULONG_PTR)qz::FoldUpper((char16_t)(ULONG_PTR)s);
  for (WCHAR* p = s; *p; ++p) *p = qz::FoldUpper(*p);
  return s;
}

QZAPI LPWSTR CharLowerW(LPWSTR s) {
  if (IS_INTRESOURCE(s)) return (LPWSTR)(ULONG_PTR)FoldLower((char16_t)(ULONG_PTR)s);
  for (WCHAR* p = s; *p; ++p) *p = FoldLower(*p);
  return s;
}

// The next character; a string's end stays where it is. The ANSI code page (1252) has
// one byte per character.
QZAPI LPWSTR CharNextW(LPCWSTR s) { return const_cast<LPWSTR>(s && *s ? s + 1 : s); }
QZAPI LPSTR CharNextA(LPCSTR s) { return const_cast<LPSTR>(s && *s ? s + 1 : s); }

// ---------------------------------------------------------------- formatting
// The wide printf family: %s and %c take wide text (%hs, %hc narrow; %S narrow),
// %d %i %u %x %X %o %ld %lu %lx %I64d %p %%, flags "-+ 0#", width and precision
// (also '*').
namespace {

// Copies plain text to `out` and hands each number to snprintf with a narrow spec put together
// from the parsed flags, width and precision. Text and characters are padded here by hand.
// Arguments must be taken from ap in the order of the format: width, precision, value.
int FormatWide(std::u16string& out, const WCHAR* fmt, va_list ap) {
  for (const WCHAR* p = fmt; *p; ++p) {
    if (*p != u'%') {
      out += *p;
      continue;
    }
    ++p;
    if (*p == u'%') {
      out += u'%';
      continue;
    }
    std::string spec = "%";
    while (*p == u'-' || *p == u'+' || *p == u' ' || *p == u'0' || *p == u'#') spec += char(*p++);
    bool leftAlign = spec.find('-') != std::string::npos;
    // -1 means not given, which is not the same as 0: "%.0s" writes no text, "%s" all of it.
    int width = -1, precision = -1;
    if (*p == u'*') {
      width = va_arg(ap, int);
      ++p;
      // A negative '*' width means left alignment. The flag goes into spec for the numbers and
      // into leftAlign for text.
      if (width < 0) { leftAlign = true; width = -width; spec += '-'; }
    } else if (*p >= u'0' && *p <= u'9') {
      width = 0;
      while (*p >= u'0' && *p <= u'9') width = width * 10 + (*p++ - u'0');
    }
    if (*p == u'.') {
      ++p;
      precision = 0;
      if (*p == u'*') {
        precision = va_arg(ap, int);
        ++p;
      } else {
        while (*p >= u'0' && *p <= u'9') precision = precision * 10 + (*p++ - u'0');
      }
    }
    // kLong reads an int below, since a Windows long has 32 bits; reading a host long would take
    // 64 bits.
    enum { kNone, kShort, kLong, kLongLong, kSizeT } size = kNone;
    bool narrowText = false;
    if (*p == u'h') { size = kShort; narrowText = true; ++p; }
    else if (*p == u'l') { size = kLong; ++p; if (*p == u'l') { size = kLongLong; ++p; } }
    else if (*p == u'I' && p[1] == u'6' && p[2] == u'4') { size = kLongLong; p += 3; }
    else if (*p == u'z') { size = kSizeT; ++p; }
    WCHAR conv = *p;
    // The format ends inside a conversion: the unfinished part is dropped, and the loop must not
    // step past the terminator.
    if (!conv) break;
    char buf[128];
    // The numeric spec, without its type: "%-6.2x" becomes "%-6.2" here, and "llx" is added below
    // because each integer is first widened to 64 bits.
    std::string numSpec = spec;
    if (width >= 0) numSpec += std::to_string(width);
    if (precision >= 0) {
      numSpec += '.';
      numSpec += std::to_string(precision);
    }
    switch (conv) {
      case u'd':
      case u'i': {
        long long v = size == kLongLong ? va_arg(ap, long long) : size == kSizeT ? (long long)va_arg(ap, ssize_t) : va_arg(ap, int);
        // Variadic calls pass a short as an int, so "%hd" cuts it back: 70000 prints as 4464.
        if (size == kShort) v = (short)v;
        std::snprintf(buf, sizeof buf, (numSpec + "lld").c_str(), v);
        out += qz::Widen(buf);
        break;
      }
      case u'u':
      case u'x':
      case u'X':
      case u'o': {
        unsigned long long v = size == kLongLong ? va_arg(ap, unsigned long long)
                               : size == kSizeT  ? (unsigned long long)va_arg(ap, size_t)
                                                 : va_arg(ap, unsigned int);
        if (size == kShort) v = (unsigned short)v;
        std::snprintf(buf, sizeof buf, (numSpec + "ll" + char(conv)).c_str(), v);
        out += qz::Widen(buf);
        break;
      }
      case u'p': {
        std::snprintf(buf, sizeof buf, "%016llX", (unsigned long long)(uintptr_t)va_arg(ap, void*));
        out += qz::Widen(buf);
        break;
      }
      case u'f':
      case u'g':
      case u'e': {
        std::snprintf(buf, sizeof buf, (numSpec + char(conv)).c_str(), va_arg(ap, double));
        out += qz::Widen(buf);
        break;
      }
      case u'c':
      case u'C': {
        int v = va_arg(ap, int);
        std::u16string piece(1, narrowText || conv == u'C' ? Cp1252ToUnicode((unsigned char)v) : char16_t(v));
        if (width > 1 && !leftAlign) out.append(width - 1, u' ');
        out += piece;
        if (width > 1 && leftAlign) out.append(width - 1, u' ');
        break;
      }
      case u's':
      case u'S': {
        std::u16string piece;
        if (narrowText || conv == u'S') {
          const char* s = va_arg(ap, const char*);
          if (!s) s = "(null)";
          for (; *s; ++s) piece += Cp1252ToUnicode((unsigned char)*s);
        } else {
          const WCHAR* s = va_arg(ap, const WCHAR*);
          piece = s ? std::u16string(s) : std::u16string(u"(null)");
        }
        if (precision >= 0 && piece.size() > size_t(precision)) piece.resize(precision);
        if (width > 0 && piece.size() < size_t(width) && !leftAlign) out.append(width - piece.size(), u' ');
        out += piece;
        if (width > 0 && piece.size() < size_t(width) && leftAlign) out.append(width - piece.size(), u' ');
        break;
      }
      // An unknown letter is written out behind its percent sign, and no argument is taken for it.
      default:
        out += u'%';
        out += conv;
        break;
    }
  }
  return int(out.size());
}

}  // namespace

QZAPI int _vsnwprintf16(LPWSTR out, size_t count, LPCWSTR fmt, va_list ap) {
  std::u16string text;
  FormatWide(text, fmt, ap);
  // Too long a text fills all `count` units without a terminator and returns -1. A text of exactly
  // `count` units is copied whole, also without a terminator, but returns its length: "abcd" with
  // count 4 gives 4. Just a shorter text gets the closing zero.
  if (text.size() > count) {
    std::memcpy(out, text.data(), count * sizeof(WCHAR));
    return -1;
  }
  std::memcpy(out, text.data(), text.size() * sizeof(WCHAR));
  if (text.size() < count) out[text.size()] = 0;
  return int(text.size());
}

QZAPI int _snwprintf16(LPWSTR out, size_t count, LPCWSTR fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = _vsnwprintf16(out, count, fmt, ap);
  va_end(ap);
  return n;
}

// wsprintfW writes at most 1024 characters, as on Windows.
QZAPI int wvsprintfW(LPWSTR out, LPCWSTR fmt, va_list ap) {
  std::u16string text;
  FormatWide(text, fmt, ap);
  // 1023 characters and the terminator make up the limit of 1024, so `out` must have room for that
  // many when the text may be long.
  if (text.size() > 1023) text.resize(1023);
  std::memcpy(out, text.data(), text.size() * sizeof(WCHAR));
  out[text.size()] = 0;
  return int(text.size());
}

QZAPI int wsprintfW(LPWSTR out, LPCWSTR fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = wvsprintfW(out, fmt, ap);
  va_end(ap);
  return n;
}
