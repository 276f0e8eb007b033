// The secure-print spool filter: the SPL* exports the spool hook (QZ2PS3S) binds in
// this DLL. A job whose PJL header carries the data-security comment leaves enciphered
// through the encryption kit ZRKTdll; every other job passes unchanged.
#pragma once

#include <windows.h>

#include "SplFuncTable.h"

extern "C" {
HANDLE WINAPI SPLStartDoc(HANDLE hWriter, DWORD jobId, const SplFuncTable* table);
BOOL WINAPI SPLWritePrinter(HANDLE hFilter, LPVOID pBuf, DWORD cbBuf, LPDWORD pcWritten);
BOOL WINAPI SPLEndDoc(HANDLE hFilter);
BOOL WINAPI SPLAbortDoc(HANDLE hFilter);
HANDLE WINAPI SPLGetPrinter(HANDLE hFilter);
}

// The kit's module name, "ZRKTdll.DLL" by default (tests name a missing one).
void SetSplKitModuleName(LPCWSTR name);

// The most bytes held back while the PJL header has not ended.
constexpr size_t kSplHeaderCap = 64 * 1024;
// The size of the blocks the job data is enciphered in.
constexpr size_t kSplBlockSize = 8192;
