// The printer the job is for: checked, installed (once), and its capabilities listed.
#pragma once

#include <optional>
#include <string>

#include <qz/spooler.h>

#include "CommandLine.h"
#include "Install.h"

namespace qzprint {

// A printer of that name is installed.
bool PrinterExists(const std::u16string& name);
// The printer --printer names is installed; 0, or the exit status after the message.
int CheckPrinter(const Request& request, qz::PrinterSetup* printer);
// The driver's files placed and the printer installed, once; 0, or the exit status.
int InstallPrinter(qz::PrinterSetup* printer, std::optional<qz::DriverUiModule>* driverUi);
// The papers or the bins of a printer, as DeviceCapabilitiesW answers them.
int ListCapabilities(const std::u16string& printer, bool papers);

}  // namespace qzprint
