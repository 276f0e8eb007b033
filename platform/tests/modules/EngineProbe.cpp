// A module that the engine tests load as data: resources only, and an entry point
// that reports when it runs.
#include <qz/exports.h>

static BOOL WINAPI EngineProbeDllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) OutputDebugStringW(u"QzEngineProbe attach");
  if (reason == DLL_PROCESS_DETACH) OutputDebugStringW(u"QzEngineProbe detach");
  return TRUE;
}

QZ_BEGIN_EXPORTS
  QZ_EXPORT("DllMain", EngineProbeDllMain),
QZ_END_EXPORTS
