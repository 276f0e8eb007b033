// File attributes beyond what windows.h declares.
#pragma once

#include <windows.h>

// FILE_ATTRIBUTE_READONLY is the owner's write permission; FILE_ATTRIBUTE_HIDDEN is kept
// with the file. Other attributes are accepted and not kept.
QZAPI BOOL SetFileAttributesW(LPCWSTR lpFileName, DWORD dwFileAttributes);
