// A module whose entry point refuses to attach.
#include <qz/exports.h>

static BOOL WINAPI FailingDllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_DETACH) OutputDebugStringW(u"QzFailing detach");
  return reason != DLL_PROCESS_ATTACH;
}

QZ_BEGIN_EXPORTS
  QZ_EXPORT("DllMain", FailingDllMain),
QZ_END_EXPORTS
