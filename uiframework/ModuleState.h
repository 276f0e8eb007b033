// The UI core's module-wide state, written at DLL attach (and at the first call of
// GetOsClass and GetClassPrefix) and read everywhere without a lock: the module handle,
// the prefix of the core's window classes, the registered message ids, the shell flags and
// the OS class; and the start-up and shutdown done in the DLL entry point.
#pragma once

#include <windows.h>

namespace uicore {

inline constexpr int kClassPrefixChars = 256;
inline constexpr UINT kClassPrefixStringId = 1000;
inline constexpr WCHAR kDefaultClassPrefix[] = u"CONFIG";
inline constexpr DWORD kOsVersionInfoSize = 276;  // the size GetVersionExW is called with

// The systems the core tells apart.
enum OsClass : DWORD {
  kOsOther = 0,
  kOsOldShell = 1,
  kOsWindows95 = 2,
  kOsWindows98 = 3,
  kOsWindowsMe = 4,
  kOsWindowsNT4 = 5,
  kOsWindows2000 = 6,
  kOsWindowsXP = 7,
  kOsWindowsServer2003 = 8,
};

struct CoreModuleState {
  HMODULE hModule = nullptr;
  WCHAR szClassPrefix[kClassPrefixChars] = {};
  UINT uHelpMessage = 0;   // "commdlg_help"
  UINT uPopupMessage = 0;  // "Popup_Message"
  BOOL fNewShell = FALSE;
  BOOL fLegacyLook = FALSE;
  DWORD dwPackedVersion = 0;
  BOOL fVersionEx = FALSE;
  OSVERSIONINFOW version = {};
  BOOL fOsClassKnown = FALSE;
  DWORD osClass = kOsOther;
  CRITICAL_SECTION registryLock = {};  // the custom control-type registry
  BOOL fLocks = FALSE;
};

CoreModuleState& ModuleState();

// DLL_PROCESS_ATTACH: FALSE when a window message or a built-in window class could not be
// registered (start-up still runs to its end).
BOOL CoreProcessAttach(HMODULE module);
// DLL_PROCESS_DETACH.
void CoreProcessDetach();

// The class prefix, loaded from the module's string 1000 on the first call ("CONFIG" when
// the string cannot be loaded); later calls return it unchanged.
LPCWSTR GetClassPrefix(HMODULE module);
// The prefix a module's string table gives, into a buffer of kClassPrefixChars.
void LoadClassPrefix(HMODULE module, WCHAR* buffer);

// The OS class, computed on the first call and kept.
DWORD GetOsClass();
// The OS class of a system: without the new shell 1; otherwise by the version GetVersionExW
// reported (versionOk FALSE when it failed).
DWORD ClassifyOs(BOOL newShell, BOOL versionOk, const OSVERSIONINFOW& version);
// Whether the system has the new shell: GetVersionExW works, or the packed version says
// 3.95 or later within major version 3.
BOOL HasNewShell(BOOL versionExOk, DWORD packedVersion);

}  // namespace uicore
