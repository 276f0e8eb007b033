// The PostScript resources of the job (type 259: a 16-bit length, the text, a NUL)
// and the job prolog: the step that runs once per job before the first page output.
#pragma once

#include <windows.h>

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
// Writes the resource as a format with the given 32-bit values.
INT32 WritePsResourceFormat(PsPdev* pdev, DWORD id, ...);
BOOL WriteJobProlog(PsPdev* pdev);
// The procedure set for the escapes that send it themselves.
BOOL WriteProcsetHeader(PsPdev* pdev, BOOL withErrorHandler);
// The landscape rotation of the 72-dpi EPS mode: 90 degrees with the paper height,
// else -90 degrees with the paper width (1/256 point).
BOOL WriteLandscapeRotation(PsPdev* pdev, INT32 direction, INT32 height, INT32 width);
// iOutputDestination 2 or iMacroMode 1: an EPS file or an overlay is being made.
BOOL IsNoOutputJob(PsPdev* pdev);
