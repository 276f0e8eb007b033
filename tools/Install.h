// Installing the driver on the stand-in machine, as a setup program would.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace qz {

// The folder the build put the driver's modules in (QZ_OUTPUT_DIR overrides).
std::string BuiltModuleFolder();

// Places every built module (and the player program) in the printer-driver folder
// (GetPrinterDriverDirectoryW's) by linking it there. Returns the driver folder as a
// Windows path; empty on failure.
std::u16string InstallDriverFiles(const std::string& builtFolder);

}  // namespace qz
