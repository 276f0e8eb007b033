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
// Slot 0 of the optional core's table: (instance, the model's item-83 value, the
// session block, kind 4, the job-ticket handle).
using PFN_OptionalCoreHook = LONG(WINAPI*)(DriverInstance* instance, LONG value, BYTE* session, LONG kind,
                                           HANDLE ticket);
inline constexpr LONG kOptionalCoreHookKind = 4;
// Passes its five arguments on to slot 0 of the instance's optional core; 0 when the
// instance has no optional core or the slot is empty.
LONG ForwardOptionalCoreHook(DriverInstance* instance, LONG value, BYTE* session, LONG kind, HANDLE ticket);
// With a job-ticket handle, the optional core's hook for the settings' session block.
void CallOptionalCoreHook(DriverInstance* instance, BYTE* settings);

// The job-ticket module and the entry points the driver binds in it.
struct JobTicketEntryTable {
  HMODULE hModule;
  FARPROC pfnLoadJobTicketFileW;
  FARPROC pfnSaveJDFJobTicketFileW;
  BOOL fBound;  // both entry points are there
};
// Once per process, for the first instance whose model names a job-ticket module
// (module entry 26): loads it and keeps it with its entry table. TRUE when the module
// is bound with its entry points; FALSE when the model names none (as the shipped
// model) or it cannot be loaded. Later calls answer what the first binding gave.
BOOL BindJobTicketModule(const DriverInstance* instance);
// The table bound, or NULL when no module is.
const JobTicketEntryTable* GetJobTicketEntryTable();
// Frees the module kept by BindJobTicketModule (the UI DLL's process detach).
void ReleaseJobTicketModule();

// The settings library's step at the process attach of the DLL that carries it:
// keeps the DLL's module handle. Always TRUE.
BOOL OnProcessAttach(HINSTANCE instance);
// The module handle OnProcessAttach kept; NULL before it.
HMODULE GetLibraryModule();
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
