// A stand-in machine with the driver installed and one printer of the shipped
// model; the UI DLL's code linked in and serving as the UI side.
#pragma once

#include <gtest/gtest.h>
#include <qz/platform.h>
#include <qz/spooler.h>

#include <filesystem>
#include <string>
#include <vector>

#include "DriverFiles.h"
#include "TempRoot.h"
#include "UiDll.h"

// Builds a machine on which driver UI code can run against an installed printer. SetUp stages the
// modules, installs the printer, registers the driver's file names, then loads one module and
// hands a host built on it to the instance code. Tests then take an instance from Instance() and
// pass it to Settings(). TearDown releases in the opposite order.
class InstalledPrinter : public qz::test::MachineTest {
 protected:
  static constexpr const char16_t* kPrinter = u"Office Printer";

  void SetUp() override {
    namespace fs = std::filesystem;
    const std::string staging = root_.path() + "/staging";
    fs::create_directories(staging);
    const std::string out = qz::test::OutputDir();
    for (const char* m : {"QZ2PS3U.so", "QZ2PS3C.so", "QZ2PS3L.so", "QZ2PS3X.so", "QZ2PS3WU.so", "QZ2PS3WK.so"})
      fs::copy_file(out + "/" + m, staging + "/" + m);
    qz::PrinterSetup setup;
    setup.printerName = kPrinter;
    setup.driverName = g_ModelTable.pEntries[0].szModelName;
    setup.modelName = g_ModelTable.pEntries[0].szModelName;
    setup.portName = u"UITEST:";
    ASSERT_TRUE(qz::InstallPrinter(staging, setup)) << GetLastError();
    // Structure version 3, matching level 2 in the call below; the null environment means the
    // current one.
    DRIVER_INFO_2W driver{3, const_cast<LPWSTR>(setup.driverName.c_str()), nullptr,
                          const_cast<LPWSTR>(u"QZ2PS3K.DLL"), nullptr, const_cast<LPWSTR>(u"QZ2PS3U.DLL")};
    ASSERT_TRUE(AddPrinterDriverW(nullptr, 2, reinterpret_cast<LPBYTE>(&driver))) << GetLastError();
    anchor_ = LoadLibraryW((qz::PrinterDriverFolder() + u"\\QZ2PS3L.DLL").c_str());
    ASSERT_NE(anchor_, nullptr);
    host_ = MakeUiHost(anchor_);
    // Registered by address, so the host is a member that outlives SetUp.
    SetDriverInstanceHost(&host_);
  }
  void TearDown() override {
    // Instances go first, while the host is registered and its module still loaded.
    ReleaseAllDriverInstances();
    SetDriverInstanceHost(nullptr);
    // Null when SetUp stopped at an earlier assertion, since TearDown still runs then.
    if (anchor_) FreeLibrary(anchor_);
  }

  DriverInstance* Instance() {
    DriverInstance* i = GetDriverInstance(kPrinter, nullptr, nullptr);
    EXPECT_NE(i, nullptr);
    return i;
  }
  // The printer's settings as the queries see them.
  std::vector<BYTE> Settings(DriverInstance* i, const DEVMODEW* dm = nullptr) {
    // Sized by the instance itself, so i must not be null.
    std::vector<BYTE> s(i->dwSettingsSize);
    GetPrinterSettings(i, nullptr, s.data(), kPrinter, dm);
    return s;
  }

  HMODULE anchor_ = nullptr;
  DriverInstanceHost host_{};
};
