// Test support for the graphics DLL: a temporary driver folder holding the DLL, its
// resource modules and a core (the real one, a small stand-in that logs its calls,
// or none), with one printer installed on it; and the calls the stand-ins logged.
#pragma once

#include <gtest/gtest.h>
#include <qz/platform.h>
#include <qz/spooler.h>
#include <winspool.h>

#include <filesystem>
#include <string>
#include <vector>

#include <qz/engine.h>

#include <cstring>
#include <memory>

#include "DriverFiles.h"

#include "GraphicsDll.h"
#include "TempRoot.h"
#include "mdlib/DevmodeRules.h"
#include "mdlib/ModelData.h"

namespace gfxtest {

namespace fs = std::filesystem;

// The debug lines that start with `prefix` ("core: ", "rec: "), prefix taken off.
inline std::vector<std::string> Calls(const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::u16string& line : qz::DebugLines()) {
    std::string s = qz::Narrow(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    if (s.rfind(prefix, 0) == 0) out.push_back(s.substr(prefix.size()));
  }
  return out;
}
inline std::vector<std::string> CoreCalls() { return Calls("core: "); }
inline std::vector<std::string> RecorderCalls() { return Calls("rec: "); }

inline const char16_t* ModelName() { return g_ModelTable.pEntries[0].szModelName; }

enum class CoreKind { Fake, Real, None };

class DriverFolderTest : public qz::test::MachineTest {
 protected:
  static constexpr const char16_t* kPrinter = u"Office Printer";

  // Copies the DLL, the resource modules, the chosen core and the recorder (with
  // `recorder` the stand-in, else the real one) into a staging folder, installs them as the printer driver and
  // registers the printer.
  void Stage(CoreKind core, bool recorder = false) {
    staging_ = root_.path() + "/staging";
    fs::create_directories(staging_);
    const std::string out = qz::test::OutputDir(), mods = qz::test::TestModuleDir();
    for (const char* m : {"QZ2PS3K.so", "QZ2PS3L.so", "QZ2PS3X.so", "QZ2PS3WK.so", "QZ2PS3WU.so"}) Put(out + "/" + m, m);
    if (core == CoreKind::Real) Put(out + "/QZ2PS3P.so", "QZ2PS3P.so");
    if (core == CoreKind::Fake) Put(mods + "/QzFakeCore.so", "QZ2PS3P.so");
    // The model names the recorder: the real one, or the stand-in.
    Put(recorder ? mods + "/QzFakeRecorder.so" : out + "/QZ2PS3J.so", "QZ2PS3J.so");
    qz::PrinterSetup setup;
    setup.printerName = kPrinter;
    setup.driverName = ModelName();
    setup.modelName = ModelName();
    setup.portName = u"GFXTEST:";
    ASSERT_TRUE(qz::InstallPrinter(staging_, setup)) << GetLastError();
    folder_ = qz::PrinterDriverFolder();
    qz::ClearDebugLines();
  }
  void Put(const std::string& from, const std::string& as) {
    fs::copy_file(from, staging_ + "/" + as, fs::copy_options::overwrite_existing);
  }
  // Takes a file out of the installed driver folder.
  void RemoveFromDriverFolder(const std::string& name) { fs::remove(qz::HostPath(folder_) + "/" + name); }
  // Adds a file to the installed driver folder.
  void AddToDriverFolder(const std::string& from, const std::string& as) {
    fs::copy_file(from, qz::HostPath(folder_) + "/" + as, fs::copy_options::overwrite_existing);
  }
  std::u16string InFolder(const std::u16string& name) const { return folder_ + u"\\" + name; }

  static HANDLE OpenTestPrinter() {
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
    HANDLE h = nullptr;
    EXPECT_TRUE(OpenPrinterW(const_cast<LPWSTR>(kPrinter), &h, &defaults)) << GetLastError();
    return h;
  }

  std::string staging_;
  std::u16string folder_;  // the driver folder, a Windows path without the last backslash
};

// A copy of the built-in model whose module entry 8 names the stand-in recorder and
// whose job-finishing descriptor carries the N-up table.
struct RecorderModel {
  ModelDescriptor descriptor;
  std::vector<ModuleTableEntry> modules;
  JfModelDescriptor jf{};
  const JfModelDescriptor* perModel[1] = {&jf};
  JfNupEntry nup[10] = {{2, 1, 0}, {2, 1, 0}, {4, 2, 0}, {4, 2, 0}, {4, 2, 0},
                        {4, 2, 0}, {6, 2, 0}, {8, 2, 0}, {9, 3, 0}, {16, 4, 0}};

  RecorderModel() {
    const ModelDescriptor* real = g_ModelTable.pEntries[0].pDescriptor;
    descriptor = *real;
    modules.assign(real->pModuleTable, real->pModuleTable + real->dwModuleCount);
    modules[MS_JobFinishing].pModuleData = perModel;
    descriptor.pModuleTable = modules.data();
    jf.dwTag = kJfModelDescriptorTag;
    jf.dwSize = kJfModelDescriptorSize;
    jf.dwFlags = kJfNoManualDuplex;
    jf.pNupTable = nup;
  }
};

// The DLL's code linked into the test: the driver folder of DriverFolderTest is the
// driver directory, the instances are built with the graphics side's host (with
// `model` in place of the built-in one when given), and DrvEnableDriver has run.
class InProcessTest : public DriverFolderTest {
 protected:
  void Start(CoreKind core, const ModelDescriptor* model = nullptr, bool recorder = false) {
    Stage(core, recorder);
    ASSERT_TRUE(SetDriverDirectory((folder_ + u"\\").c_str()));
    anchor_ = LoadLibraryW(InFolder(u"QZ2PS3X.DLL").c_str());
    ASSERT_NE(anchor_, nullptr);
    host_ = MakeGraphicsHost(anchor_);
    model_ = model;
    if (model) host_.pfnLoadGraphicsModules = LoadWithModel;
    SetDriverInstanceHost(&host_);
    DRVENABLEDATA ded{};
    ASSERT_TRUE(DrvEnableDriver(ENGINE_VERSION, sizeof ded, &ded));
    printer_ = OpenTestPrinter();
    qz::ClearDebugLines();
  }
  void TearDown() override {
    for (auto& dc : dcs_) Close(*dc);
    DrvDisableDriver();
    if (printer_) ClosePrinter(printer_);
    SetDriverInstanceHost(nullptr);
    if (anchor_) FreeLibrary(anchor_);
    model_ = nullptr;
  }

  // A PDEV with its completed device and locked surface, as the engine holds it.
  struct Dc {
    qz::engine::Device device;
    PsPdevHead* pdev = nullptr;
    HSURF surface = nullptr;
    SURFOBJ* so = nullptr;
  };
  Dc& Open(DEVMODEW* devmode = nullptr) {
    dcs_.push_back(std::make_unique<Dc>());
    Dc& dc = *dcs_.back();
    GDIINFO caps{};
    DEVINFO info{};
    std::u16string name = kPrinter;
    dc.pdev = reinterpret_cast<PsPdevHead*>(DrvEnablePDEV(devmode, nullptr, 0, nullptr, sizeof caps,
                                                      reinterpret_cast<ULONG*>(&caps), sizeof info, &info,
                                                      dc.device.handle(), name.data(), printer_));
    if (dc.pdev == nullptr) return dc;
    dc.device.SetDhpdev(reinterpret_cast<DHPDEV>(dc.pdev));
    DrvCompletePDEV(reinterpret_cast<DHPDEV>(dc.pdev), dc.device.handle());
    dc.surface = DrvEnableSurface(reinterpret_cast<DHPDEV>(dc.pdev));
    if (dc.surface) dc.so = EngLockSurface(dc.surface);
    return dc;
  }
  void Close(Dc& dc) {
    if (dc.so) EngUnlockSurface(dc.so);
    if (dc.surface) DrvDisableSurface(reinterpret_cast<DHPDEV>(dc.pdev));
    if (dc.pdev) DrvDisablePDEV(reinterpret_cast<DHPDEV>(dc.pdev));
    dc.so = nullptr;
    dc.surface = nullptr;
    dc.pdev = nullptr;
  }
  DriverInstance* Instance() { return PeekCachedDriverInstance(0); }

  // A public DEVMODE (220 bytes) with the replay marker, or with the marker's bytes
  // but without the flags that make it one.
  static std::vector<BYTE> PublicDevmode(bool marker, DWORD fields = DM_DISPLAYFLAGS) {
    std::vector<BYTE> buffer(sizeof(DEVMODEW), 0);
    auto* dm = reinterpret_cast<DEVMODEW*>(buffer.data());
    dm->dmSpecVersion = 0x401;
    dm->dmSize = sizeof(DEVMODEW);
    if (marker) {
      dm->dmFields = fields;
      std::memcpy(buffer.data() + kReplayMarkerOffset, kReplayMarker, sizeof kReplayMarker);
    }
    return buffer;
  }

  HMODULE anchor_ = nullptr;
  HANDLE printer_ = nullptr;
  DriverInstanceHost host_{};
  std::vector<std::unique_ptr<Dc>> dcs_;
  static inline const ModelDescriptor* model_ = nullptr;

 private:
  static HRESULT LoadWithModel(DriverInstance* instance) {
    instance->pDescriptor = model_;
    return LoadGraphicsModules(instance);
  }
};

}  // namespace gfxtest
