// The PostScript resources of the job (type 259: a 16-bit length, the text, a NUL)
// and the job prolog: the step that runs once per job before the first page output.
#pragma once

#include <windows.h>

#include <initializer_list>

struct PsPdev;

inline constexpr int kPsResourceType = 259;
inline constexpr DWORD kJobFlagPrologSent = 0x4000;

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
// Writes the resource as a format with the given 32-bit values. The resource may come
// from the device-resource module, so its text is trusted with nothing but "%d" (each
// takes the next value) and "%%": a resource with any other conversion, or with more
// "%d" than values, is refused (0, nothing written).
inline constexpr size_t kMaxPsResourceFormatValues = 8;
INT32 WritePsResourceFormat(PsPdev* pdev, DWORD id, std::initializer_list<INT32> values);
// Whether a format holds only "%d" and "%%" conversions, and how many "%d".
bool IsIntegerOnlyFormat(const char* format, size_t cb, size_t* count);
BOOL WriteJobProlog(PsPdev* pdev);
// The procedure set for the escapes that send it themselves.
BOOL WriteProcsetHeader(PsPdev* pdev, BOOL withErrorHandler);
// The landscape rotation of the 72-dpi EPS mode: 90 degrees with the paper height,
// else -90 degrees with the paper width (1/256 point).
BOOL WriteLandscapeRotation(PsPdev* pdev, INT32 direction, INT32 height, INT32 width);
