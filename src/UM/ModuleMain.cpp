// The module QZ2PS3U: its entry point and its exports.
#include <qz/exports.h>

#include "ButtonServices.h"
#include "ModuleInfo.h"
#include "PrinterEvents.h"
#include "PrintProfiles.h"
#include "SpoolFilter.h"
#include "UiDll.h"
#include "mdlib/LibraryServices.h"

namespace {

const ModuleInfoRecord kModuleInfo = {
    "Module: Printer interface DLL static library",
    "Version: QJX4700 PSL2 DDK: ER 4.1.2.31  Mini Driver Libraries: ER 3.0.0.16 Time Stamp: 18:54:16 Sep 14 2006",
    {"Printer interface DLL of the PostScript printer driver.",
     "Licensed for use with the printers this driver supports.", nullptr, nullptr, nullptr},
    nullptr,
};

DriverInstanceHost g_host;

BOOL WINAPI UiDllMain(HINSTANCE hinst, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    OnUiDllAttach(hinst);
    OnProcessAttach(hinst);
    InstallButtonServices();
    g_host = MakeUiHost(hinst);
    SetDriverInstanceHost(&g_host);
    SetPrintProfileServices(GetPrintProfileServices());
  } else if (reason == DLL_PROCESS_DETACH) {
    SetPrintProfileServices(nullptr);
    OnUiDllDetach();
    SetDriverInstanceHost(nullptr);
  }
  return TRUE;
}

const ModuleInfoRecord* WINAPI ModuleInfo() { return &kModuleInfo; }

}  // namespace

QZ_BEGIN_EXPORTS
  QZ_EXPORT_ORDINAL("DevQueryPrintEx", 2, DevQueryPrintEx),
  QZ_EXPORT_ORDINAL("DrvConvertDevMode", 3, DrvConvertDevMode),
  QZ_EXPORT_ORDINAL("DrvDeviceCapabilities", 4, DrvDeviceCapabilities),
  QZ_EXPORT_ORDINAL("DrvDevicePropertySheets", 5, DrvDevicePropertySheets),
  QZ_EXPORT_ORDINAL("DrvDocumentPropertySheets", 6, DrvDocumentPropertySheets),
  QZ_EXPORT_ORDINAL("DrvPrinterEvent", 7, DrvPrinterEvent),
  QZ_EXPORT_ORDINAL("DrvDocumentEvent", 8, DrvDocumentEvent),
  QZ_EXPORT_ORDINAL("DrvUpgradePrinter", 9, DrvUpgradePrinter),
  QZ_EXPORT_ORDINAL("DrvDriverEvent", 10, DrvDriverEvent),
  QZ_EXPORT_ORDINAL("QZ4JCreateExDevSettings", 11, QZ4JCreateExDevSettings),
  QZ_EXPORT_ORDINAL("DllMain", 12, UiDllMain),
  QZ_EXPORT_ORDINAL("ModuleInfo", 13, ModuleInfo),
  QZ_EXPORT("SPLStartDoc", SPLStartDoc),
  QZ_EXPORT("SPLWritePrinter", SPLWritePrinter),
  QZ_EXPORT("SPLEndDoc", SPLEndDoc),
  QZ_EXPORT("SPLAbortDoc", SPLAbortDoc),
  QZ_EXPORT("SPLGetPrinter", SPLGetPrinter),
QZ_END_EXPORTS
