// The driver's main job, driven as an application would drive it: install a
// printer that uses the driver on the stand-in machine, load its modules the way
// they load each other, and report what each one is.
#include <qz/platform.h>
#include <qz/spooler.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "Deliverables.h"
#include "Install.h"
#include "ModuleInfo.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--root") == 0 && i + 1 < argc) qz::SetSystemRoot(argv[++i]);
  }
  const qz::PrinterSetup printer = qz::DefaultPrinterSetup();
  if (!qz::InstallPrinter(qz::BuiltModuleFolder(), printer)) {
    std::fprintf(stderr, "qzprint: cannot install the driver from %s (error %u)\n", qz::BuiltModuleFolder().c_str(),
                 GetLastError());
    return 1;
  }
  const std::u16string driverFolder = qz::PrinterDriverFolder();
  std::printf("Driver installed in %s\n", qz::Narrow(driverFolder).c_str());
  std::printf("Printer \"%s\" (%s) on %s\n", qz::Narrow(printer.printerName).c_str(),
              qz::Narrow(printer.driverName).c_str(), qz::Narrow(printer.portName).c_str());
  int failures = 0;
  for (const char16_t* name : kDeliverables) {
    std::u16string path = driverFolder + u"\\" + name + u".DLL";
    HMODULE module = LoadLibraryW(path.c_str());
    if (!module) {
      std::printf("%s: cannot be loaded (error %u)\n", qz::Narrow(name).c_str(), GetLastError());
      ++failures;
      continue;
    }
    const ModuleInfoRecord* info = QueryModuleInfo(module);
    if (!info) {
      std::printf("%s: no module information\n", qz::Narrow(name).c_str());
    } else {
      std::printf("%s:\n  %s\n  %s\n", qz::Narrow(name).c_str(), info->pszModule ? info->pszModule : "",
                  info->pszVersion ? info->pszVersion : "");
    }
    FreeLibrary(module);
  }
  return failures == 0 ? 0 : 1;
}
