// The module QZ2PS3P: its exports, its entry point and its module information.
#include <qz/exports.h>

#include "CoreGlobals.h"
#include "ModuleInfo.h"
#include "PsFuncTable.h"
#include "PsPdev.h"

namespace {

// An opaque block that belongs to the notice: the core's build identity.
const BYTE kOpaqueBlock[] = {'Q', 'Z', 'P', 'S', 3, 7, 0, 0};

const ModuleInfoRecord kModuleInfo = {
    "Module: PS Core",
    "Version: QJX4700 PSL2 DDK: ER 4.1.2.31  PSL2 Core: ER 3.7.0.0 Time Stamp: 18:58:13 Sep 14 2006",
    {"PostScript rendering core of the printer driver.",
     "Licensed for use with the printers this driver supports.", nullptr, nullptr, nullptr},
    kOpaqueBlock,
};

BOOL WINAPI CoreDllMain(HINSTANCE hinst, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) SetCoreDirectoryFromModule(hinst);
  return TRUE;
}

}  // namespace

extern "C" const ModuleInfoRecord* ModuleInfo() { return &kModuleInfo; }

QZ_BEGIN_EXPORTS
  QZ_EXPORT("DllMain", CoreDllMain),
  QZ_EXPORT_ORDINAL("GetFuncTable", 1, GetFuncTable),
  QZ_EXPORT_ORDINAL("ModuleInfo", 2, ModuleInfo),
  QZ_EXPORT_ORDINAL("_pdlWriteDev@16", 3, pdlWriteDev),
QZ_END_EXPORTS
