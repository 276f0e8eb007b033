// The module-information record every module of the package returns from its
// ModuleInfo export, for the About box.
#pragma once

#include <windows.h>

struct ModuleInfoRecord {
  const char* pszModule;       // "Module: " and the module's name (ANSI)
  const char* pszVersion;      // "Version: " and the version (ANSI)
  const char* pszNotice[5];    // notice lines; NULL where a module has fewer
  const void* pOpaque;         // opaque block belonging to the notice, may be NULL
};
static_assert(sizeof(ModuleInfoRecord) == 8 * sizeof(void*));

typedef const ModuleInfoRecord* (*PFN_ModuleInfo)(void);

// Ordinals under which modules number their ModuleInfo export.
enum : WORD {
  kModuleInfoOrdinalCore = 2,
  kModuleInfoOrdinalAddOn = 3,
  kModuleInfoOrdinalUi = 2000,
};

// The record of a module: the ordinal first (2000 unless told), then the name.
// NULL when the module exports neither or the export returns NULL.
const ModuleInfoRecord* QueryModuleInfo(HMODULE module, WORD ordinal = kModuleInfoOrdinalUi);
