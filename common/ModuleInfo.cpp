/*
 * Finds a module's information export by ordinal, or else by name, and calls it for the record.
 */
#include "ModuleInfo.h"

const ModuleInfoRecord* QueryModuleInfo(HMODULE module, WORD ordinal) {
  if (!module) return nullptr;
  FARPROC proc = ordinal ? GetProcAddress(module, MAKEINTRESOURCEA(ordinal)) : nullptr;
  if (!proc) proc = GetProcAddress(module, "ModuleInfo");
  if (!proc) return nullptr;
  return qz::ProcAs<PFN_ModuleInfo>(proc)();
}
