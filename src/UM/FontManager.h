// The font-manager button: starts the separately installed font manager program.
#pragma once

#include <windows.h>

#include "mdlib/DriverInstance.h"

// Starts the font manager "AgfaFmgr.exe" from the system folder, else from the Windows
// folder (never from the current folder or along the search path), by its full path,
// shown. When neither folder holds it or it does not start, says "AGFA Font Manager not
// installed" in a message box owned by `page`.
void StartFontManager(const DriverInstance* instance, HWND page);
