// A small module that platform tests load at run time.
#include <qz/exports.h>

// A module the probe frees when it is detached (a module releasing what it holds).
static HMODULE g_heldUntilDetach = nullptr;

static BOOL WINAPI ProbeDllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) OutputDebugStringW(u"QzProbe attach");
  // FreeLibrary runs while this module is itself being detached, so one unload is nested in
  // another. Clearing the handle keeps a later detach from releasing it twice.
  if (reason == DLL_PROCESS_DETACH) {
    OutputDebugStringW(u"QzProbe detach");
    if (g_heldUntilDetach) FreeLibrary(g_heldUntilDetach);
    g_heldUntilDetach = nullptr;
  }
  return TRUE;
}

// Hands the caller's reference to the probe, which gives it up at detach.
extern "C" void ProbeHoldUntilDetach(HMODULE module) { g_heldUntilDetach = module; }

extern "C" void ProbeSetLastError(DWORD code) { SetLastError(code); }
extern "C" HGLOBAL ProbeAllocGlobal(DWORD value) {
  // GHND asks for a movable, zeroed block, so the handle has to be locked to reach its memory. The
  // caller owns the returned handle.
  HGLOBAL h = GlobalAlloc(GHND, sizeof(DWORD));
  *static_cast<DWORD*>(GlobalLock(h)) = value;
  GlobalUnlock(h);
  return h;
}
extern "C" HANDLE ProbeCreateFile(LPCWSTR path) {
  return CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
}
extern "C" int ProbeOrdinalOnly() { return 42; }
extern "C" HMODULE ProbeLoad(LPCWSTR name) { return LoadLibraryW(name); }

// Ordinal 9 is exported with a null name, so it is looked up by number.
QZ_BEGIN_EXPORTS
  QZ_EXPORT("DllMain", ProbeDllMain),
  QZ_EXPORT_ORDINAL("ProbeSetLastError", 7, ProbeSetLastError),
  QZ_EXPORT("ProbeAllocGlobal", ProbeAllocGlobal),
  QZ_EXPORT("ProbeCreateFile", ProbeCreateFile),
  QZ_EXPORT_ORDINAL(nullptr, 9, ProbeOrdinalOnly),
  QZ_EXPORT("ProbeLoad", ProbeLoad),
  QZ_EXPORT("ProbeHoldUntilDetach", ProbeHoldUntilDetach),
QZ_END_EXPORTS
