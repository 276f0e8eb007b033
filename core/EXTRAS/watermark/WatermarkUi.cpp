// QZ2PS3WU, the UI member of the watermark add-on: its module entry points and the
// add-on table's hooks (the pages, the Layout page's commands, the document events).
#include <qz/exports.h>

#include "ModuleInfo.h"
#include "Watermark.h"
#include "WatermarkPage.h"

namespace {

const ModuleInfoRecord kModuleInfo = {
    "Module: QZ2PS3W", "Version: 2.0.0.7", {nullptr, nullptr, nullptr, nullptr, nullptr}, nullptr};

}  // namespace

extern "C" BOOL WINAPI WatermarkDllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  // The custom preview control's window class is never registered in this build
  // (no model names a preview provider), so detach has nothing to unregister.
  if (reason == DLL_PROCESS_ATTACH) g_watermarkModule = instance;
  return TRUE;
}

extern "C" const ModuleInfoRecord* ModuleInfo() { return &kModuleInfo; }

QZ_BEGIN_EXPORTS
  QZ_EXPORT_ORDINAL("DllMain", 1, WatermarkDllMain),
  QZ_EXPORT_ORDINAL("GetFuncTable", 2, GetFuncTable),
  QZ_EXPORT_ORDINAL("ModuleInfo", kModuleInfoOrdinalAddOn, ModuleInfo),
QZ_END_EXPORTS
