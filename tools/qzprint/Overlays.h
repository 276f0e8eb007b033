// The overlay under the job's pages: a file named on the command line, or one of the
// printer's list by its name; and an overlay captured into that list.
#pragma once

#include <string>

#include "CommandLine.h"

namespace qzprint {

// Why the host file `path` is no overlay file; empty when it is one.
std::string OverlayFileProblem(const std::string& path);
// The overlay a name picks is one of the printer's list; 0, or the exit status.
int CheckOverlayName(const Request& request, const std::u16string& printer);
// The overlay selected in the job's DEVMODE; 0, or the exit status.
int SelectOverlay(Request& request, const std::u16string& printerName);
// --capture-overlay: the sample's first page made an overlay of the printer's list.
int CaptureOverlayOf(const Request& request, const std::u16string& printerName);

}  // namespace qzprint
