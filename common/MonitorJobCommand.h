// The command line the UI DLL starts the job monitor with: the launcher, the
// device-configuration DLL's path and entry, the printer name and the job's
// submission identifier. The entry splits its argument text at commas, so a printer
// name holding one (or an empty name or identifier) is refused here, before
// anything is started.
#pragma once

#include <optional>
#include <string>

inline std::optional<std::string> MonitorJobCommandLine(const std::string& qz2cfgPath, const std::string& printerName,
                                                        const std::string& submissionId) {
  if (printerName.empty() || submissionId.empty() || printerName.find(',') != std::string::npos ||
      submissionId.find(',') != std::string::npos)
    return std::nullopt;
  return "rundll32.exe " + qz2cfgPath + ",_KwxMonitorJobA@16 " + printerName + "," + submissionId;
}
