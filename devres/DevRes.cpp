// QZ2PS3X, the device-font and device-table resource module that every driver
// instance loads: a resource-only module whose table holds what its scripts give.
#include <qz/exports.h>

#include "ModuleInfo.h"

namespace {
const ModuleInfoRecord kModuleInfo = {
    "Module: QZ2PS3X", "Version: 0.1 (resources)", {nullptr, nullptr, nullptr, nullptr, nullptr}, nullptr};
}  // namespace

extern "C" const ModuleInfoRecord* ModuleInfo() { return &kModuleInfo; }

QZ_BEGIN_EXPORTS
  QZ_EXPORT_ORDINAL("ModuleInfo", kModuleInfoOrdinalUi, ModuleInfo),
QZ_END_EXPORTS
