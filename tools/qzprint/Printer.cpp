// The printer: the one --printer names, or the default one installed here on the
// first run with the driver's files placed; and its papers and bins listed.
#include "Printer.h"

#include <winspool.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <qz/platform.h>
#include <qz/rights.h>

#include "DriverFiles.h"
#include "ShownText.h"

namespace qzprint {

bool PrinterExists(const std::u16string& name) {
  HANDLE h = nullptr;
  if (!OpenPrinterW(const_cast<LPWSTR>(name.c_str()), &h, nullptr)) return false;
  ClosePrinter(h);
  return true;
}

namespace {

// The name an installed printer has, which a name differing from it only in case finds;
// empty when no printer has the name.
std::u16string OwnName(const std::u16string& name) {
  HANDLE h = nullptr;
  if (!OpenPrinterW(const_cast<LPWSTR>(name.c_str()), &h, nullptr)) return {};
  std::u16string own;
  DWORD needed = 0;
  GetPrinterW(h, 4, nullptr, 0, &needed);
  std::vector<BYTE> info(std::max<DWORD>(needed, sizeof(PRINTER_INFO_4W)));
  if (GetPrinterW(h, 4, info.data(), DWORD(info.size()), &needed)) {
    const auto* printer = reinterpret_cast<const PRINTER_INFO_4W*>(info.data());
    if (printer->pPrinterName != nullptr) own = printer->pPrinterName;
  }
  ClosePrinter(h);
  return own.empty() ? name : own;
}

}  // namespace

// The printer the job is for: the one --printer names, installed by the user (qzinstall
// --name), or the default one, installed here on the first run. A printer is called by
// its own name, whatever the case --printer gives it in. A printer of another name that
// is not installed is named before anything is installed.
int CheckPrinter(const Request& request, qz::PrinterSetup* printer) {
  if (request.printer.empty()) return 0;
  if (const std::u16string own = OwnName(request.printer); !own.empty()) {
    printer->printerName = own;
    return 0;
  }
  if (qz::EqualsNoCase(request.printer, printer->printerName)) return 0;
  const std::string name = qz::Quoted(qz::Narrow(request.printer));
  qz::Say(stderr, "qzprint: --printer %s: no printer of that name is installed (qzinstall --name %s installs one)",
          name.c_str(), name.c_str());
  return 1;
}

// The driver's files are placed when they differ from the built ones (a rebuilt driver
// replaces the old; an unchanged one stays as it is); the printer is installed once,
// with its port a file, and keeps its settings. An ordinary user prints on the printer
// as an administrator installed it: placing the driver and registering it are an
// administrator's. One installation at a time on a machine root: jobs started together
// on a new root install once, and a job finds the installation whole. The UI DLL, once
// its file is placed, stays loaded (*driverUi) from the installation's events to the
// job: a new machine root loads it once, as a warm one does.
int InstallPrinter(qz::PrinterSetup* printer, std::optional<qz::DriverUiModule>* driverUi) {
  // Looked at first without the installation lock: a job with nothing to install never
  // waits for another's installation (or for a job stopped while it installs).
  uint8_t keyed[16];
  if (PrinterExists(printer->printerName) && qz::PrinterInitialized(printer->printerName) &&
      qz::MachineKeyedDigest(nullptr, 0, keyed) &&
      (!qz::UserIsAdministrator() || (qz::PrinterDriverRegistered() &&
                                      qz::DriverFilesInPlace(qz::BuiltModuleFolder(), QZ_LAUNCHER_DEFAULT, u"rundll32"))))
    return 0;
  const bool installed = !qz::UserIsAdministrator() && PrinterExists(printer->printerName);
  qz::InstallationLock installing;
  std::string failure;
  if (!installed && !qz::InstallDriver(qz::BuiltModuleFolder(), *driverUi, &failure)) {
    qz::Say(stderr, "qzprint: %s", failure.c_str());
    return 1;
  }
  if (!installed && !qz::InstallSystemProgram(QZ_LAUNCHER_DEFAULT, u"rundll32")) {
    qz::Say(stderr, "qzprint: cannot place the program launcher in the system folder: %s",
            qz::ErrorWords(GetLastError()).c_str());
    return 1;
  }
  const std::string name = qz::Narrow(printer->printerName);
  if (!PrinterExists(printer->printerName)) {
    printer->portName = u"FILE:" + qz::WindowsPath(qz::SystemRoot() + "/output/qzprint.prn");
    if (!qz::RegisterPrinter(*printer) || !qz::RaisePrinterInitialize(printer->printerName)) {
      qz::Say(stderr, "qzprint: cannot install the printer \"%s\": %s", name.c_str(),
              qz::ErrorWords(GetLastError()).c_str());
      return 1;
    }
    std::printf("Printer \"%s\" installed (driver %s)\n", name.c_str(), qz::Narrow(printer->driverName).c_str());
  } else if (!qz::PrinterInitialized(printer->printerName)) {
    // An install that died between registering the printer and its initialise event:
    // the event now, or the job would print on a printer without its data.
    if (!qz::RaisePrinterInitialize(printer->printerName) || !qz::PrinterInitialized(printer->printerName)) {
      qz::Say(stderr, "qzprint: the printer \"%s\" was not completely installed and cannot be initialised: %s",
              name.c_str(), qz::ErrorWords(GetLastError()).c_str());
      return 1;
    }
    std::printf("Printer \"%s\" was not completely installed: initialised again\n", name.c_str());
  }
  // A root that has protected nothing yet (it has no machine key: a new root) has the
  // user's settings protected as the job starts: the cipher is readied meanwhile,
  // beside the rest of the installation and the job's setup.
  uint8_t digest[16];
  if (!qz::MachineKeyedDigest(nullptr, 0, digest)) qz::PrepareDataProtection();
  // The installation's registry changes are one transaction, committed here.
  if (!installing.Commit()) {
    qz::Say(stderr, "qzprint: cannot store the installation: %s", qz::ErrorWords(GetLastError()).c_str());
    return 1;
  }
  return 0;
}

// The papers or the bins of a printer, as DeviceCapabilitiesW answers them.
int ListCapabilities(const std::u16string& printer, bool papers) {
  const LPCWSTR name = printer.c_str();
  const DWORD n = DeviceCapabilitiesW(name, nullptr, papers ? DC_PAPERS : DC_BINS, nullptr, nullptr);
  if (n == GDI_ERROR) {
    qz::Say(stderr, "qzprint: the printer does not answer its capabilities: %s",
                 qz::ErrorWords(GetLastError()).c_str());
    return 1;
  }
  const size_t nameChars = papers ? 64 : 24;
  std::vector<WORD> ids(n);
  std::vector<WCHAR> names(n * nameChars);
  std::vector<POINT> sizes(n);
  if (n > 0) {
    if (DeviceCapabilitiesW(name, nullptr, papers ? DC_PAPERS : DC_BINS, reinterpret_cast<LPWSTR>(ids.data()),
                            nullptr) != n ||
        DeviceCapabilitiesW(name, nullptr, papers ? DC_PAPERNAMES : DC_BINNAMES, names.data(), nullptr) != n ||
        (papers &&
         DeviceCapabilitiesW(name, nullptr, DC_PAPERSIZE, reinterpret_cast<LPWSTR>(sizes.data()), nullptr) != n)) {
      qz::Say(stderr, "qzprint: the printer's capability lists disagree");
      return 1;
    }
  }
  // The sizes are the driver's own (DC_PAPERSIZE): its sheets' 300 dpi dots in 0.1 mm,
  // which may differ from a name's nominal millimetres by 0.1 mm.
  std::printf(papers ? "%u papers of \"%s\" (id, width x height in 0.1 mm as the driver measures its 300 dpi sheet, "
                       "name):\n"
                     : "%u paper sources of \"%s\" (id, name):\n",
              n, qz::Narrow(printer).c_str());
  for (DWORD i = 0; i < n; ++i) {
    const std::string label = qz::Narrow(std::u16string(&names[i * nameChars]));
    if (papers)
      std::printf("  %4u  %5ld x %-5ld  %s\n", ids[i], static_cast<long>(sizes[i].x), static_cast<long>(sizes[i].y),
                  label.c_str());
    else
      std::printf("  %4u  %s\n", ids[i], label.c_str());
  }
  return 0;
}
}  // namespace qzprint
