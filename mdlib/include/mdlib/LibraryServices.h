// Small services of the settings library: filling a settings buffer for a printer,
// the settings-loaded hook, setting accessors by reference, and path, string and
// registry helpers.
#pragma once

#include <windows.h>

#include <string>

#include "mdlib/DriverInstance.h"

namespace qz_detail {
std::u16string Decimal(DWORD n);
}

inline constexpr DWORD kSafeCopyTruncated = 22;

BOOL FillSettingsForPrinter(DriverInstance* instance, LPCWSTR printerName, BYTE* buffer, DWORD size, BOOL fTryStored);
BOOL FillSettingsFromStore(DriverInstance* instance, LPCWSTR printerName, BYTE* buffer, DWORD size);
void WINAPI RefillDefaultSettings(DriverInstance* instance, BYTE* settings, DWORD reserved);
void WINAPI OnSettingsLoaded(DriverInstance* instance, BYTE* settings);
void StampHostApplication(DriverInstance* instance, BYTE* settings);
// Answers 0: no job-ticket handle, so the optional core's hook is never called.
DWORD GetJobTicketHandle(HANDLE* handle);
void CallOptionalCoreHook(DriverInstance* instance, BYTE* settings);
// Loads the job-ticket module of module entry 26 once per process, when the entry names one.
BOOL BindJobTicketModule(const DriverInstance* instance);

// Overlay fields, addressed through slot 36. The session and printer ones count from
// the buffer's own iOffsetSS / iOffsetPS, which must equal the instance's: NULL otherwise.
BYTE* GetMacroNamePtr(DriverInstance* instance, BYTE* settings);
BYTE* GetMacroIdPtr(DriverInstance* instance, BYTE* settings);
BYTE* GetMacroModePtr(DriverInstance* instance, BYTE* settings);
BYTE* GetMacroDestPtr(DriverInstance* instance, BYTE* settings);
BYTE* GetMacroQueryPtr(DriverInstance* instance, BYTE* settings);
BYTE* GetEnableMacroQueryPtr(DriverInstance* instance, BYTE* settings);
BYTE* GetOverlayCountPtr(DriverInstance* instance, BYTE* settings);
BYTE* GetDefaultDirPtr(DriverInstance* instance, BYTE* settings);
// {block, offset}: 1 from the buffer start, 2 from iOffsetPS, 3 from iOffsetSS; NULL
// for another block, a buffer whose offsets differ from the instance's, or an
// offset outside the buffer.
BYTE* ResolveSettingRef(const DriverInstance* instance, const SettingRef* ref, BYTE* settings);

BOOL ResolveWindowsPath(WCHAR* dst, size_t cch, LPCWSTR name);
BOOL JoinPath(WCHAR* dst, size_t cch, LPCWSTR dir, LPCWSTR name);
DWORD SafeCopyString(WCHAR* dst, size_t cch, LPCWSTR src);
WCHAR* AnsiToWide(WCHAR* dst, const char* src, int cch);
LPCWSTR GetFileNamePart(LPCWSTR path);
HKEY OpenDriverRegKey(BOOL versioned, LPCWSTR environment, DWORD version, LPCWSTR driverName, REGSAM access);
// A heap block (HeapFree on the process heap) holding the value; NULL with the last
// error set.
BYTE* QueryRegValueAlloc(HKEY key, LPCWSTR valueName, DWORD* type, DWORD* size);
