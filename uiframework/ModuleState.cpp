/*
 * Keeps the module's process-wide state in one static object, set up at attach and torn down at
 * detach. Attach creates the locks and the private heap before it registers window classes, then
 * settles which shell is present. The class prefix and the OS class are worked out on first use
 * and cached, so GetOsClass must wait until attach has set fNewShell.
 */
#include "ModuleState.h"

#include <cstring>

#include "ControlFramework.h"
#include "ControlTypes.h"
#include "PrivateHeap.h"
#include "TrackedHandles.h"

namespace uicore {

CoreModuleState& ModuleState() {
  static CoreModuleState state;
  return state;
}

void LoadClassPrefix(HMODULE module, WCHAR* buffer) {
  if (LoadStringW(module, kClassPrefixStringId, buffer, kClassPrefixChars) == 0)
    std::memcpy(buffer, kDefaultClassPrefix, sizeof kDefaultClassPrefix);
}

LPCWSTR GetClassPrefix(HMODULE module) {
  CoreModuleState& s = ModuleState();
  // An empty prefix means not loaded yet; once it is filled, later calls ignore their module
  // argument.
  if (s.szClassPrefix[0] == 0) LoadClassPrefix(module, s.szClassPrefix);
  return s.szClassPrefix;
}

BOOL HasNewShell(BOOL versionExOk, DWORD packedVersion) {
  // The low byte is the major version: 0x5F03 reads as 3.95 and passes, 0x3303 as 3.51 and fails
  // unless versionExOk is set.
  const DWORD major = LOBYTE(LOWORD(packedVersion)), minor = HIBYTE(LOWORD(packedVersion));
  return versionExOk || (major == 3 && minor >= 95);
}

DWORD ClassifyOs(BOOL newShell, BOOL versionOk, const OSVERSIONINFOW& v) {
  if (!newShell) return kOsOldShell;
  if (!versionOk) return kOsOther;
  if (v.dwMajorVersion == 4) {
    switch (v.dwMinorVersion) {
      case 0:
        // Version 4.0 is shared by two systems, so only the platform id tells them apart.
        return v.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS ? kOsWindows95
               : v.dwPlatformId == VER_PLATFORM_WIN32_NT    ? kOsWindowsNT4
                                                            : kOsOther;
      case 10: return kOsWindows98;
      case 90: return kOsWindowsMe;
      default: return kOsOther;
    }
  }
  if (v.dwMajorVersion == 5) {
    switch (v.dwMinorVersion) {
      case 0: return kOsWindows2000;
      case 1: return kOsWindowsXP;
      case 2: return kOsWindowsServer2003;
      default: return kOsOther;
    }
  }
  return kOsOther;
}

DWORD GetOsClass() {
  CoreModuleState& s = ModuleState();
  if (!s.fOsClassKnown) {
    OSVERSIONINFOW v{};
    v.dwOSVersionInfoSize = kOsVersionInfoSize;
    // On an old shell v stays zeroed, which is harmless because ClassifyOs returns before reading
    // it.
    const BOOL ok = s.fNewShell ? GetVersionExW(&v) : FALSE;
    s.osClass = ClassifyOs(s.fNewShell, ok, v);
    s.fOsClassKnown = TRUE;
  }
  return s.osClass;
}

BOOL CoreProcessAttach(HMODULE module) {
  CoreModuleState& s = ModuleState();
  // Drops any prefix and OS class cached before this attach.
  s = CoreModuleState{};
  BOOL ok = TRUE;
  s.hModule = module;
  CreateTrackedHandleLock();
  InitializeCriticalSection(&s.registryLock);
  s.fLocks = TRUE;
  CreatePrivateHeap();

  s.dwPackedVersion = GetVersion();
  s.version = {};
  s.version.dwOSVersionInfoSize = kOsVersionInfoSize;
  s.fVersionEx = GetVersionExW(&s.version);

  s.uHelpMessage = RegisterWindowMessageW(u"commdlg_help");
  s.uPopupMessage = RegisterWindowMessageW(u"Popup_Message");
  // A failure is only recorded, so the shell flags below are still set.
  if (s.uHelpMessage == 0 || s.uPopupMessage == 0) ok = FALSE;

  // The built-in classes are registered while the legacy look is still on.
  s.fLegacyLook = TRUE;
  if (!RegisterBuiltInClasses(module, GetClassPrefix(module))) ok = FALSE;

  s.fNewShell = HasNewShell(s.fVersionEx, s.dwPackedVersion);
  s.fLegacyLook = !s.fNewShell;
  return ok;
}

void CoreProcessDetach() {
  CoreModuleState& s = ModuleState();
  ReleaseTrackedHandles();
  UnregisterBuiltInClasses(s.hModule, GetClassPrefix(s.hModule));
  // The registry is freed while its lock and the private heap still exist.
  if (s.fLocks) FreeControlTypeRegistry();
  DestroyPrivateHeap();
  DeleteTrackedHandleLock();
  if (s.fLocks) {
    DeleteCriticalSection(&s.registryLock);
    s.fLocks = FALSE;
  }
}

}  // namespace uicore
