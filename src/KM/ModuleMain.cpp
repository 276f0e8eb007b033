// The module QZ2PS3K: its entry point and its three exports.
#include <qz/exports.h>

#include "GraphicsDll.h"
#include "ModuleInfo.h"

namespace {

// The record of the compiled-in library; the DLL keeps it without exporting it.
[[maybe_unused]] __attribute__((used)) const ModuleInfoRecord kLibraryInfo = {
    "Module: Printer graphics DLL static library",
    "Version: QJX4700 PSL3 Graphics DLL: ER 4.1.2.31",
    {"Printer graphics DLL of the PostScript printer driver.",
     "Licensed for use with the printers this driver supports.", nullptr, nullptr, nullptr},
    nullptr,
};

DriverInstanceHost g_host;

BOOL WINAPI GraphicsDllMain(HINSTANCE hinst, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    OnGraphicsDllAttach(hinst);
    g_host = MakeGraphicsHost(hinst);
    SetDriverInstanceHost(&g_host);
  } else if (reason == DLL_PROCESS_DETACH) {
    OnGraphicsDllDetach();
    SetDriverInstanceHost(nullptr);
  }
  return TRUE;
}

}  // namespace

QZ_BEGIN_EXPORTS
  QZ_EXPORT("DllMain", GraphicsDllMain),
  QZ_EXPORT("DrvEnableDriver", DrvEnableDriver),
  QZ_EXPORT("DrvDisableDriver", DrvDisableDriver),
  QZ_EXPORT("DrvQueryDriverInfo", DrvQueryDriverInfo),
QZ_END_EXPORTS
