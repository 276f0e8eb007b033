// QZ2PS3L: the language module. It holds the texts, dialog templates, pictures and
// PostScript snippets of every module of the driver; the other modules load it as a
// data module. This edition is English (United States), language 1033. Its code is
// the entry point, which keeps the instance handle, and the module-information record.
#include <qz/exports.h>

#include "ModuleInfo.h"

namespace {

HINSTANCE g_instance = nullptr;

const ModuleInfoRecord kModuleInfo = {
    "Module: QZ2PS3L",
    "Version: Language Resource (English, United States) ER 4.1.2.31",
    {"PostScript Level 3 printer driver for office multifunction printers.",
     "Language resources: texts, dialog templates, pictures and PostScript snippets.",
     "An independent implementation of the driver.",
     "Provided as is, without warranty of any kind.",
     "Printer and product names belong to their owners."},
    nullptr};

}  // namespace

extern "C" BOOL WINAPI DllInitialize(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) g_instance = instance;
  return TRUE;
}

extern "C" const ModuleInfoRecord* ModuleInfo() { return &kModuleInfo; }

QZ_BEGIN_EXPORTS
  QZ_EXPORT_ORDINAL("ModuleInfo", 2000, ModuleInfo),
  QZ_EXPORT_ORDINAL("DllInitialize", 2001, DllInitialize),
  QZ_EXPORT("DllMain", DllInitialize),
QZ_END_EXPORTS
