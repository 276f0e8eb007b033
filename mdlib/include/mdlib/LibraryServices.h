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
// Fills an empty szAppName of the session block with the program's file name, and
// iAppVerH/S/B/L with the four words of its file version (0 when it has none).
void StampHostApplication(DriverInstance* instance, BYTE* settings);
// The VS_FIXEDFILEINFO of a file's version block; FALSE when it has none.
BOOL GetFileFixedVersion(LPCWSTR path, VS_FIXEDFILEINFO* info);
// The four words of the running program's file version, most significant first;
// FALSE (and zeros) when it has no version block.
BOOL GetHostAppVersion(DWORD words[4]);
// Answers 0: no job-ticket handle, so the optional core's hook is never called.
DWORD GetJobTicketHandle(HANDLE* handle);
void CallOptionalCoreHook(DriverInstance* instance, BYTE* settings);
// Once per process, when module entry 26 names a job-ticket module: TRUE when that
// module is there with its entry points. Nothing calls them (GetJobTicketHandle hands
// out no handle), so the module is not kept loaded.
BOOL BindJobTicketModule(const DriverInstance* instance);
// Loads a job-ticket module from the host's folder, checks its entry points
// LoadJobTicketFileW and SaveJDFJobTicketFileW, and frees it again.
BOOL ProbeJobTicketModule(const DriverInstanceHost* host, LPCWSTR fileName);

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

// The window a message box or a dialog of the calling thread belongs with. The last
// visible top-level window of the calling thread (its last active popup when it has
// one) with *pfThreadWindow = TRUE; else the active, the foreground or the focus
// window with *pfThreadWindow = FALSE. A child window gives way to its first parent
// without WS_CHILD. NULL when there is no window at all.
HWND GetThreadOwnerWindow(BOOL* pfThreadWindow);
