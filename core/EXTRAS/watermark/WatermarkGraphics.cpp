// QZ2PS3WK, the graphics member of the watermark add-on: the same table as the UI
// member's, so that the graphics side lays out and keeps the add-on's block of every
// DEVMODE as the UI side does.
#include <qz/exports.h>

#include "ModuleInfo.h"
#include "Watermark.h"

namespace {

const ModuleInfoRecord kModuleInfo = {
    "Module: QZ2PS3WK", "Version: 2.0.0.7", {nullptr, nullptr, nullptr, nullptr, nullptr}, nullptr};

}  // namespace

extern "C" const ModuleInfoRecord* ModuleInfo() { return &kModuleInfo; }

QZ_BEGIN_EXPORTS
  QZ_EXPORT_ORDINAL("GetFuncTable", 2, GetFuncTable),
  QZ_EXPORT_ORDINAL("ModuleInfo", kModuleInfoOrdinalAddOn, ModuleInfo),
QZ_END_EXPORTS
