// Installs a printer that uses this driver on the stand-in machine: places the
// built modules in the printer-driver folder and registers the driver and the printer.
//
//   qzinstall [--root FOLDER] [--from FOLDER] [--name PRINTER] [--port PORT]
//             [--driver NAME] [--model NAME]
#include <qz/platform.h>
#include <qz/machineroot.h>
#include <qz/spooler.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "Install.h"
#include "ShownText.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: qzinstall [--root FOLDER] [--from FOLDER] [--name PRINTER] [--port PORT]\n"
               "                 [--driver NAME] [--model NAME]\n"
               "  --root    the stand-in machine's root (default: QZ_SYSTEM_ROOT or the per-user folder)\n"
               "  --from    the folder of the built modules (default: the build's output folder)\n"
               "  --name    the printer's name (default \"%s\")\n"
               "  --port    its port: \"FILE:\" and a path, or a name whose jobs go to spooler/ports\n"
               "            (default \"%s\")\n"
               "  --driver, --model   default \"%s\"\n",
               qz::Narrow(qz::kDefaultPrinterName).c_str(), qz::Narrow(qz::kDefaultPortName).c_str(),
               qz::Narrow(qz::kModelName).c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  qz::PrinterSetup setup = qz::DefaultPrinterSetup();
  std::string from = qz::BuiltModuleFolder();
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") return Usage(), 0;
    if (i + 1 >= argc) return Usage();
    std::string value = argv[++i];
    if (arg == "--root") {
      qz::SetSystemRoot(value);
    } else if (arg == "--from") {
      from = value;
    } else if (arg == "--name") {
      setup.printerName = qz::Widen(value);
    } else if (arg == "--port") {
      setup.portName = qz::Widen(value);
    } else if (arg == "--driver") {
      setup.driverName = qz::Widen(value);
    } else if (arg == "--model") {
      setup.modelName = qz::Widen(value);
    } else {
      return Usage();
    }
  }
  if (const std::string problem = qz::SystemRootProblem(); !problem.empty()) {
    std::fprintf(stderr, "qzinstall: %s\n", problem.c_str());
    return 1;
  }
  qz::InstallationLock installing;
  // The driver is installed as a job installs it, its UI DLL loaded once for the
  // driver's and the printer's events: a job after this installs nothing.
  std::optional<qz::DriverUiModule> ui;
  std::string failure;
  if (!qz::InstallDriver(from, ui, &failure)) {
    std::fprintf(stderr, "qzinstall: %s\n", failure.c_str());
    return 1;
  }
  if (!qz::RegisterPrinter(setup) || !qz::InstallSystemProgram(QZ_LAUNCHER_DEFAULT, u"rundll32") ||
      !qz::RaisePrinterInitialize(setup.printerName) || !installing.Commit()) {
    std::fprintf(stderr, "qzinstall: cannot install %s from %s: %s\n",
                 qz::Quoted(qz::Narrow(setup.printerName)).c_str(), from.c_str(), qz::ErrorWords(GetLastError()).c_str());
    return 1;
  }
  std::string output = qz::PortOutputPath(setup.portName);
  std::printf("Printer \"%s\" installed\n  driver: %s\n  modules: %s\n  port: %s%s%s\n",
              qz::Narrow(setup.printerName).c_str(), qz::Narrow(setup.driverName).c_str(),
              qz::Narrow(qz::PrinterDriverFolder()).c_str(), qz::Narrow(setup.portName).c_str(),
              output.empty() ? "" : " -> ", output.c_str());
  return 0;
}
