// The PostScript writer: every byte the core produces goes through these writers to
// the head of the PDEV's output filter chain. On the way they make sure the page
// output has begun and that the application pass-through wrapper is in the state the
// write's data kind asks for. Also the core's number and string formatting helpers.
//
// The write rule. Writes are fire and forget: a write that fails (the channel refuses
// the bytes, an encoder fails, no buffer can be had) marks the job aborted
// (MarkJobAborted), and the abort is sticky: from then on PsBeginWrite refuses every
// write, so nothing more of the job goes out. Code that writes therefore does not
// check each write; an entry point that answers for its output checks the abort once,
// at its end (`return !IsJobAborted(pdev);`), and code that must not go on after a
// failure (a loop over rows, a download) checks it where it would go on.
//
// The format letters of PsPrintf, FormatString and the formatters below (the
// project's own, not the C library's):
//   %d %l  a signed 32-bit value (INT32, LONG), in decimal; %l is %d by another name.
//   %u     an unsigned 32-bit value (DWORD), in decimal.
//   %x %X  an unsigned 32-bit value in upper-case hex, at least two digits.
//   %c     one byte, passed as an integer.
//   %s     a NUL-ended text; NULL writes nothing.
//   %b     a BOOL: "T" or "F" in PostScript text; "true" or "false" once the job has
//          carried application PostScript (fullBooleans) and always in FormatString.
//   %f     a 24.8 fixed-point value (Fix24_8: the value times 256), with at most three
//          decimals rounded and no trailing zeros: 384 is "1.5", -512 is "-2", 1 is
//          "0.004".
//   Any other letter stands for itself ("%%" is "%"); a '%' at the very end is dropped.
// With binary tokens (PsPrintf inside a page when the binary mode is on, and
// PsFormatBinary) %d, %l and %u are written as binary integer tokens, and a space
// right after one is dropped; a PsPrintf format that starts with "%%" (a structuring
// comment) is always text.
//
// PsPrintf and FormatString check their format against their arguments when they are
// compiled: each letter must get an argument of its kind, in number and order, and a
// floating-point value is no argument of any letter.
#pragma once

#include <windows.h>

#include <cstdarg>
#include <cstddef>
#include <type_traits>

struct PsPdev;

// A 24.8 fixed-point value, the argument of %f: `raw` is the value times 256.
struct Fix24_8 {
  INT32 raw;
};

namespace pswriter_detail {

enum class ArgKind { Integer, Boolean, Text, Fixed, None };

template <class T>
consteval ArgKind KindOf() {
  if constexpr (std::is_same_v<T, Fix24_8>)
    return ArgKind::Fixed;
  else if constexpr (std::is_same_v<T, bool>)
    return ArgKind::Boolean;
  else if constexpr ((std::is_integral_v<T> || std::is_enum_v<T>) && sizeof(T) <= 4)
    return ArgKind::Integer;
  else if constexpr (std::is_same_v<T, const char*> || std::is_same_v<T, char*>)
    return ArgKind::Text;
  else
    return ArgKind::None;  // floating point, 64-bit integers, anything else
}

template <class T>
inline constexpr bool kFormattable = KindOf<T>() != ArgKind::None;

consteval bool LetterTakes(char letter, ArgKind kind) {
  switch (letter) {
    case 'd':
    case 'l':
    case 'u':
    case 'x':
    case 'X':
    case 'c':
    case 'b': return kind == ArgKind::Integer || kind == ArgKind::Boolean;
    case 's': return kind == ArgKind::Text;
    case 'f': return kind == ArgKind::Fixed;
    default: return false;
  }
}

consteval bool TakesArgument(char letter) {
  for (const char* p = "dluxXcbsf"; *p != 0; ++p)
    if (*p == letter) return true;
  return false;
}

consteval bool FormatMatches(const char* format, const ArgKind* kinds, size_t count) {
  size_t used = 0;
  for (const char* p = format; *p != 0; ++p) {
    if (*p != '%') continue;
    const char letter = *++p;
    if (letter == 0) break;
    if (!TakesArgument(letter)) continue;
    if (used == count || !LetterTakes(letter, kinds[used])) return false;
    ++used;
  }
  return used == count;
}

// Not constexpr: a format that does not match its arguments stops the compilation here.
void FormatDoesNotMatchItsArguments();

// What a checked argument is passed on as through the C variable arguments.
template <class T>
constexpr auto Passed(T v) {
  if constexpr (std::is_same_v<T, Fix24_8>)
    return v.raw;
  else if constexpr (std::is_same_v<T, bool>)
    return BOOL(v ? TRUE : FALSE);
  else if constexpr (std::is_enum_v<T>)
    return static_cast<INT32>(v);
  else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>)
    return static_cast<INT32>(v);
  else if constexpr (std::is_integral_v<T>)
    return static_cast<DWORD>(v);
  else
    return v;
}

INT32 PsPrintfArgs(PsPdev* pdev, const char* format, ...);
size_t FormatStringArgs(char* buffer, size_t cbBuffer, const char* format, ...);

}  // namespace pswriter_detail

// A format checked against the argument types `Args` when it is compiled.
template <class... Args>
class PsFormatText {
 public:
  consteval PsFormatText(const char* text) : text_(text) {  // NOLINT: converts from a literal on purpose
    constexpr pswriter_detail::ArgKind kinds[] = {pswriter_detail::KindOf<Args>()..., pswriter_detail::ArgKind::None};
    if (!pswriter_detail::FormatMatches(text, kinds, sizeof...(Args)))
      pswriter_detail::FormatDoesNotMatchItsArguments();
  }
  const char* text() const { return text_; }

 private:
  const char* text_;
};

// The write path before the bytes go out: nothing once the job is aborted (FALSE),
// the page output begun, the wrapper switched to `kind` (-1 keeps the current kind).
BOOL PsBeginWrite(PsPdev* pdev, INT32 kind);

// Raw writers: the channel's result, 0 when nothing could be written.
INT32 PsWrite(PsPdev* pdev, const void* bytes, DWORD cb, INT32 kind);
INT32 PsWriteString(PsPdev* pdev, const char* text, INT32 kind);
// Formats and writes with the PDEV's current data kind: the channel's result, 0 when
// nothing could be written, -1 when no buffer could be had.
template <class... Args>
  requires(pswriter_detail::kFormattable<Args> && ...)
INT32 PsPrintf(PsPdev* pdev, PsFormatText<std::type_identity_t<Args>...> format, Args... args) {
  return pswriter_detail::PsPrintfArgs(pdev, format.text(), pswriter_detail::Passed(args)...);
}
// The same for a format known only at run time (a model's template): the arguments
// are checked, the format is not.
template <class... Args>
  requires(pswriter_detail::kFormattable<Args> && ...)
INT32 PsPrintfRuntime(PsPdev* pdev, const char* format, Args... args) {
  return pswriter_detail::PsPrintfArgs(pdev, format, pswriter_detail::Passed(args)...);
}
INT32 PsPrintfV(PsPdev* pdev, const char* format, va_list args);

// Formatters. Each writes at most cbBuffer - 1 bytes and a NUL (nothing with a NULL
// buffer or size 0) and returns the full length of the result, so that a caller can
// measure first and format into a buffer of the right size.
size_t PsFormat(char* buffer, size_t cbBuffer, const char* format, va_list args, BOOL fullBooleans);
size_t PsFormatBinary(char* buffer, size_t cbBuffer, const char* format, va_list args, BOOL fullBooleans);
size_t FormatStringV(char* buffer, size_t cbBuffer, const char* format, va_list args);
template <class... Args>
  requires(pswriter_detail::kFormattable<Args> && ...)
size_t FormatString(char* buffer, size_t cbBuffer, PsFormatText<std::type_identity_t<Args>...> format, Args... args) {
  return pswriter_detail::FormatStringArgs(buffer, cbBuffer, format.text(), pswriter_detail::Passed(args)...);
}
// Decimal text of a signed 32-bit value and its NUL (at most 12 bytes); returns the
// position after the last digit.
char* FormatDecimal(char* buffer, INT32 value);

// Writes model text in which every <..> group of hex digit pairs becomes the bytes it
// spells (length 0: NUL-ended). A group ends at '>' wherever it stands; an odd last
// digit counts as its high half. Only for the model's own texts: text from outside
// (titles, settings strings) goes through PsWrite, never here. Returns 1 also when
// the job is aborted or the page output cannot begin.
INT32 PsWriteHexLiteral(PsPdev* pdev, const char* text, DWORD cb);
// Bytes as upper-case hex digits in lines of 128 characters.
INT32 PsWriteHex(PsPdev* pdev, DWORD cb, const BYTE* bytes, INT32 kind);
INT32 PsWriteNumbers(PsPdev* pdev, DWORD count, ...);
INT32 PsWriteNumberArray(PsPdev* pdev, const INT32* values, DWORD count);
INT32 PsWrite64(PsPdev* pdev, DWORD low, DWORD high);

// String helpers with the system code page. count / cb 0 means the text's length + 1;
// the last element of that count is set to 0.
void AnsiToWide(WCHAR* buffer, const char* text, DWORD count);
void WideToAnsi(char* buffer, const WCHAR* text, DWORD cb);
// Copies at most size - 1 bytes, stops after a NUL and zero-fills the rest.
void CopyBounded(char* buffer, const char* text, size_t size);

// The write-device flag that marks data to skip in the no-output mode.
inline constexpr DWORD kWriteDevSkipInNoOutput = 0x400;
// The pass-through wrapper's texts.
inline constexpr char kPassThroughStart[] = "\ntrue _qz4jPT_START\n";
inline constexpr char kPassThroughEnd[] = "\n_qz4jPT_END\n";
