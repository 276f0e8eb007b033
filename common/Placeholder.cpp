// Stands in for a module whose own code has not been written yet: it carries
// only its module-information record, so nothing mistakes it for a working module.
#include <qz/exports.h>

#include "ModuleInfo.h"

#ifndef QZ_NO_EXPORTS
static const ModuleInfoRecord kModuleInfo = {
    QZ_MODULE_LINE, "Version: 0.0 (not yet built)", {nullptr, nullptr, nullptr, nullptr, nullptr}, nullptr};

extern "C" const ModuleInfoRecord* ModuleInfo() { return &kModuleInfo; }

QZ_BEGIN_EXPORTS
  QZ_EXPORT_ORDINAL("ModuleInfo", QZ_MODULE_ORDINAL, ModuleInfo),
QZ_END_EXPORTS
#else
QZ_BEGIN_EXPORTS
QZ_END_EXPORTS
#endif
