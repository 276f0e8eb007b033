// QZ2PS3WU, the UI member of the watermark add-on: its function table. The page,
// command and document-event hooks are still empty.
#include <qz/exports.h>

#include "AddOnTable.h"
#include "ModuleInfo.h"

namespace {

AddOnFuncTable g_table = MakeWatermarkFuncTable();

const ModuleInfoRecord kModuleInfo = {
    "Module: QZ2PS3W", "Version: 0.1 (function table)", {nullptr, nullptr, nullptr, nullptr, nullptr}, nullptr};

}  // namespace

extern "C" AddOnFuncTable* WINAPI GetFuncTable() { return &g_table; }
extern "C" const ModuleInfoRecord* ModuleInfo() { return &kModuleInfo; }

QZ_BEGIN_EXPORTS
  QZ_EXPORT("GetFuncTable", GetFuncTable),
  QZ_EXPORT_ORDINAL("ModuleInfo", kModuleInfoOrdinalAddOn, ModuleInfo),
QZ_END_EXPORTS
