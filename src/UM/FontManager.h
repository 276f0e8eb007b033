// The font-manager button: starts the separately installed font manager program.
#pragma once

#include <windows.h>

#include <string>

#include "mdlib/DriverInstance.h"

// The program's file name; it is looked for only in the system folder and then in the
// Windows folder, never in the current folder or along the search path.
inline constexpr const char16_t* kFontManagerProgram = u"AgfaFmgr.exe";

// The full path of the installed font manager, or "" when neither folder holds it.
std::u16string FindFontManager();

// Starts the font manager by its full path, shown. When it is not installed or does not
// start, says "AGFA Font Manager not installed" in a message box owned by `page`.
void StartFontManager(const DriverInstance* instance, HWND page);
