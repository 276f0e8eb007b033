// A module for the About box tests: its ModuleInfo record by name only (QZ_ABOUT_BY_NAME) or
// under ordinal 2000, and the version block and own role string of its resource script.
#include <qz/exports.h>

#include "ModuleInfo.h"

namespace {

#ifdef QZ_ABOUT_BY_NAME
const ModuleInfoRecord kInfo = {"Module: QZDEBUG", "Version: 7.2", {nullptr, nullptr, nullptr, nullptr, nullptr},
                                nullptr};
#else
const ModuleInfoRecord kInfo = {"Module: QZPLAIN", "Version: 1.0", {nullptr, nullptr, nullptr, nullptr, nullptr},
                                nullptr};
#endif
const ModuleInfoRecord* ModuleInfo() { return &kInfo; }

}  // namespace

QZ_BEGIN_EXPORTS
#ifdef QZ_ABOUT_BY_NAME
  QZ_EXPORT("ModuleInfo", ModuleInfo),
#else
  QZ_EXPORT_ORDINAL("ModuleInfo", 2000, ModuleInfo),
#endif
QZ_END_EXPORTS
