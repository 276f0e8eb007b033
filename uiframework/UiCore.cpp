// The UI core QZ2PS3C: its entry point, its module record and the function table through
// which the printer UI DLL reaches it.
#include <qz/exports.h>

#include "FuncTable.h"
#include "ModuleInfo.h"
#include "ModuleState.h"

namespace {

const ModuleInfoRecord kModuleInfo = {"Module: QZ2PS3C",
                                      "Version: UI-Core Module: ER 1.9.0.10 Time Stamp: 14:28:52 Mar  2 2006",
                                      {nullptr, nullptr, nullptr, nullptr, nullptr},
                                      nullptr};

const ModuleInfoRecord* ModuleInfo() { return &kModuleInfo; }
UiFuncTable* WINAPI GetUIFuncTable() { return uicore::CoreFuncTable(); }

BOOL WINAPI CoreDllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) return uicore::CoreProcessAttach(instance);
  if (reason == DLL_PROCESS_DETACH) uicore::CoreProcessDetach();
  return TRUE;
}

}  // namespace

QZ_BEGIN_EXPORTS
  QZ_EXPORT("DllMain", CoreDllMain),
  QZ_EXPORT_ORDINAL("ModuleInfo", 2000, ModuleInfo),
  QZ_EXPORT("GetUIFuncTable", GetUIFuncTable),
QZ_END_EXPORTS
