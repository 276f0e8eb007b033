// The PostScript resources of the job (type 259: a 16-bit length, the text, a NUL)
// and the job prolog: the step that runs once per job before the first page output.
#pragma once

#include <windows.h>

#include <initializer_list>

struct PsPdev;

inline constexpr int kPsResourceType = 259;

// The text of resource `id` and its length. Ids 1 and 3 stand for 2 and 22 in the
// no-output mode. Looked for in the device-resource module, then the language module,
// then the core; a resource under 3 bytes, or whose length word does not match its
// size, is not taken. NULL when none is found.
const char* FindPsResource(PsPdev* pdev, DWORD id, DWORD* length);
// A PostScript resource (type 259) of one module when it is well formed, N + 3
// bytes of which the first two are the length N: the text and N; NULL otherwise.
const char* CheckedResource(HANDLE module, DWORD id, DWORD* length);
// Writes the resource; 0 when the job is aborted or the resource is missing.
INT32 WritePsResource(PsPdev* pdev, DWORD id);
// One value for a resource format: a 32-bit number for "%d", or a PostScript name
// (written without its slash) for "%s".
struct PsFormatArg {
  PsFormatArg(INT32 v) : value(v) {}
  PsFormatArg(const char* n) : name(n) {}
  INT32 value = 0;
  const char* name = nullptr;
};
// Writes the resource as a format with the given values. The resource may come from
// the device-resource module, so its text is trusted with nothing but "%d", "%s" and
// "%%", each conversion taking the next value of its own kind: a number for "%d", a
// name of printable characters without PostScript delimiters for "%s". A resource with
// any other conversion, a conversion that meets a value of the other kind or a bad
// name, or more conversions than values, is refused (0, nothing written).
inline constexpr size_t kMaxPsResourceFormatValues = 8;
INT32 WritePsResourceFormat(PsPdev* pdev, DWORD id, std::initializer_list<PsFormatArg> values);
// Whether a name can stand in a PostScript program as one name token.
bool IsPostScriptNameToken(const char* name);
// Whether a format holds only "%d" and "%%" conversions, and how many "%d".
bool IsIntegerOnlyFormat(const char* format, size_t cb, size_t* count);
BOOL WriteJobProlog(PsPdev* pdev);
// The procedure set for the escapes that send it themselves.
BOOL WriteProcsetHeader(PsPdev* pdev, BOOL withErrorHandler);
// The landscape rotation of the 72-dpi EPS mode: 90 degrees with the paper height,
// else -90 degrees with the paper width (1/256 point).
BOOL WriteLandscapeRotation(PsPdev* pdev, INT32 direction, INT32 height, INT32 width);
