// The UI core until its pages are written: its module record and a function table
// whose slots are all empty, so that the printer UI DLL can bind it and answer
// every call that shows no window. Callers treat an empty slot as "nothing done".
#include <qz/exports.h>

#include "ModuleInfo.h"
#include "mdlib/UiServices.h"

namespace {

const ModuleInfoRecord kModuleInfo = {
    "Module: QZ2PS3C", "Version: 0.0 (no pages yet)", {nullptr, nullptr, nullptr, nullptr, nullptr}, nullptr};

UiFuncTable g_table;

const ModuleInfoRecord* ModuleInfo() { return &kModuleInfo; }
UiFuncTable* WINAPI GetUIFuncTable() { return &g_table; }

}  // namespace

QZ_BEGIN_EXPORTS
  QZ_EXPORT_ORDINAL("ModuleInfo", 2000, ModuleInfo),
  QZ_EXPORT("GetUIFuncTable", GetUIFuncTable),
QZ_END_EXPORTS
