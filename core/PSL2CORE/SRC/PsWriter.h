// The PostScript writer: every byte the core produces goes through these writers to
// the head of the PDEV's output filter chain. On the way they make sure the page
// output has begun and that the application pass-through wrapper is in the state the
// write's data kind asks for. Also the core's number and string formatting helpers.
#pragma once

#include <windows.h>

#include <cstdarg>
#include <cstddef>

struct PsPdev;

// The write path before the bytes go out: nothing once the job is aborted (FALSE),
// the page output begun, the wrapper switched to `kind` (-1 keeps the current kind).
BOOL PsBeginWrite(PsPdev* pdev, INT32 kind);

// Raw writers: the channel's result, 0 when nothing could be written.
INT32 PsWrite(PsPdev* pdev, const void* bytes, DWORD cb, INT32 kind);
INT32 PsWriteString(PsPdev* pdev, const char* text, INT32 kind);
// Formats and writes with the PDEV's current data kind; -1 when no buffer can be had.
INT32 PsPrintf(PsPdev* pdev, const char* format, ...);
INT32 PsPrintfV(PsPdev* pdev, const char* format, va_list args);

// Formatters. Each writes at most cbBuffer - 1 bytes and a NUL (nothing with a NULL
// buffer or size 0) and returns the full length of the result, so that a caller can
// measure first and format into a buffer of the right size.
size_t PsFormat(char* buffer, size_t cbBuffer, const char* format, va_list args, BOOL fullBooleans);
size_t PsFormatBinary(char* buffer, size_t cbBuffer, const char* format, va_list args, BOOL fullBooleans);
size_t FormatStringV(char* buffer, size_t cbBuffer, const char* format, va_list args);
size_t FormatString(char* buffer, size_t cbBuffer, const char* format, ...);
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
