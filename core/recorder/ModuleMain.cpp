// The module QZ2PS3J: its exports and its module information.
#include <qz/exports.h>

#include "ModuleInfo.h"
#include "Recorder.h"

namespace {

const ModuleInfoRecord kModuleInfo = {
    "Module: Job Finishing Recorder",
    "Version: QJX4700 PSL2 Job Finishing Recorder 1.0.0.0",
    {"Records print jobs into job journals for the journal player.", nullptr, nullptr, nullptr, nullptr},
    nullptr,
};

}  // namespace

// Hands out the address of static storage: a caller must not free it and may read it only while
// the module stays loaded. The descriptions not filled in are null, so test each one.
extern "C" const ModuleInfoRecord* ModuleInfo() { return &kModuleInfo; }

QZ_BEGIN_EXPORTS
  QZ_EXPORT_ORDINAL("GetFuncTable", 1, recorder::GetJfFuncTable),
  QZ_EXPORT_ORDINAL("ModuleInfo", 2000, ModuleInfo),
  QZ_EXPORT_ORDINAL("_jfWriteDev@16", 3, recorder::jfWriteDev),
QZ_END_EXPORTS
