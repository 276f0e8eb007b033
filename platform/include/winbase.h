// Message texts: FormatMessageW for the system's errors.
#pragma once

#include <windows.h>

#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000

// The system's message text for an error (FORMAT_MESSAGE_FROM_SYSTEM), in the
// caller's buffer; its length in characters, or 0 (ERROR_MR_MID_NOT_FOUND for an
// error without a text, ERROR_INSUFFICIENT_BUFFER when it does not fit).
QZAPI DWORD FormatMessageW(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId, LPWSTR lpBuffer,
                           DWORD nSize, va_list* Arguments);
