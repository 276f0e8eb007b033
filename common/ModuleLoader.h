// Loading a module of the package from the folder of the module that asks.
#pragma once

#include <windows.h>

// Loads `fileName` from the folder of `self` (the calling module): the name must
// not be empty, and the length of the name plus the length of the full own path
// must stay below 259 characters. NULL on failure, with the last error set.
HMODULE LoadDriverModule(HMODULE self, LPCWSTR fileName);

// The module that contains this code (the module a static library is linked into).
HMODULE ThisModule();
