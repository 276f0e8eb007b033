// The module ZRKTdll: its export table.
#include <qz/exports.h>

#include "ZRKTdll.h"

static BOOL WINAPI ZrktDllMain(HINSTANCE, DWORD reason, LPVOID) {
  // The sessions do not outlive the module.
  if (reason == DLL_PROCESS_DETACH) ZRKT_Destroy();
  return TRUE;
}

QZ_BEGIN_EXPORTS
  QZ_EXPORT("DllMain", ZrktDllMain),
  QZ_EXPORT("ZRKT_Initialize", ZRKT_Initialize),
  QZ_EXPORT("ZRKT_Encrypt", ZRKT_Encrypt),
  QZ_EXPORT("ZRKT_Decrypt", ZRKT_Decrypt),
  QZ_EXPORT("ZRKT_IsPassphraseRequired", ZRKT_IsPassphraseRequired),
  QZ_EXPORT("ZRKT_Destroy", ZRKT_Destroy),
  QZ_EXPORT("ZRKT_GetBlockSize", ZRKT_GetBlockSize),
QZ_END_EXPORTS
