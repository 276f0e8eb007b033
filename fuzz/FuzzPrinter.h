// Fuzz support: a stand-in machine in a folder of its own with the built driver
// installed as a printer whose port is a host file, as a setup program installs it.
// The driver's modules stay loaded to the end of the process: the fuzzer keeps the
// coverage counters of a module it saw, and a module unloaded and loaded again would
// leave them pointing at nothing.
#pragma once

#include <qz/platform.h>
#include <qz/spooler.h>
#include <stdlib.h>
#include <wingdi.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "FuzzFolder.h"
#include "DriverFiles.h"
#include "Install.h"

namespace qz::fuzz {

struct InstalledPrinter {
  std::string root;
  std::string port;
  bool ready = false;

  explicit InstalledPrinter(const char* target) { ready = Setup(target); }

  bool Setup(const char* target) {
    root = qz::fuzz::MakeFolder("fuzzprinter");
    if (root.empty()) return Fail(target, "making its folder");
    port = root + "/port.prn";
    setenv("QZ_OUTPUT_DIR", QZ_FUZZ_MODULE_DIR, 0);
    setenv("QZ_MODULE_PATH", QZ_FUZZ_MODULE_DIR, 0);
    qz::SetSystemRoot(root);
    // The files first, then the modules loaded from where the printer finds them,
    // before the driver's events load and free them.
    if (qz::InstallDriverFiles(qz::BuiltModuleFolder()).empty()) return Fail(target, "placing the driver's files");
    const std::u16string folderW = qz::PrinterDriverFolder() + u"\\";
    for (const char16_t* m : {u"QZ2PS3K.DLL", u"QZ2PS3U.DLL", u"QZ2PS3L.DLL", u"QZ2PS3X.DLL", u"QZ2PS3C.DLL",
                              u"QZ2PS3WK.DLL", u"QZ2PS3WU.DLL", u"QZ2PS3P.DLL", u"QZ2PS3J.DLL", u"QZ2PS3S.DLL",
                              u"QZ2Cfg.DLL", u"QZ2PrCfg.DLL"})
      LoadLibraryW((folderW + m).c_str());
    qz::PrinterSetup setup = qz::DefaultPrinterSetup();
    setup.portName = u"FILE:" + qz::WindowsPath(port);
    if (!qz::RegisterPrinterDriver() || !qz::RegisterPrinter(setup) ||
        !qz::RaisePrinterInitialize(setup.printerName))
      return Fail(target, "installing the printer");
    // Message boxes (a job the port monitor cannot follow) answer at once, unseen.
    qz::SetMessageBoxResponder([](std::u16string_view, std::u16string_view, UINT) { return IDOK; });
    return true;
  }
  static bool Fail(const char* target, const char* step) {
    std::fprintf(stderr, "%s: the stand-in machine failed at %s (error %u)\n", target, step, GetLastError());
    return false;
  }
  ~InstalledPrinter() {
    std::error_code ec;
    if (!root.empty()) std::filesystem::remove_all(root, ec);
  }
};

// A DC of the installed printer that a target keeps for the process, as an
// application keeps one for its jobs: enabling the driver's device for each input
// costs more than the input's page. Deleted as the process ends, before the leak
// check: the device keeps what it made in the driver's own heap, where the leak
// check does not look for pointers.
struct KeptDc {
  HDC dc = CreateDCW(u"WINSPOOL", qz::kDefaultPrinterName, nullptr, nullptr);
  KeptDc() = default;
  KeptDc(const KeptDc&) = delete;
  KeptDc& operator=(const KeptDc&) = delete;
  ~KeptDc() {
    if (dc) DeleteDC(dc);
  }
};

}  // namespace qz::fuzz
