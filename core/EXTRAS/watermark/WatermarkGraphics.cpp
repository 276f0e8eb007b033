// QZ2PS3WK, the graphics member of the watermark add-on: the same table as the UI
// member's (version, module id, block sizes, default document block) without hooks,
// so that the graphics side keeps the add-on's block of every DEVMODE.
#include <qz/exports.h>

#include "AddOnTable.h"
#include "ModuleInfo.h"

namespace {

AddOnFuncTable g_table = MakeWatermarkFuncTable();

const ModuleInfoRecord kModuleInfo = {
    "Module: QZ2PS3WK", "Version: 0.1 (function table)", {nullptr, nullptr, nullptr, nullptr, nullptr}, nullptr};

}  // namespace

extern "C" AddOnFuncTable* WINAPI GetFuncTable() { return &g_table; }
extern "C" const ModuleInfoRecord* ModuleInfo() { return &kModuleInfo; }

QZ_BEGIN_EXPORTS
  QZ_EXPORT("GetFuncTable", GetFuncTable),
  QZ_EXPORT_ORDINAL("ModuleInfo", kModuleInfoOrdinalAddOn, ModuleInfo),
QZ_END_EXPORTS
