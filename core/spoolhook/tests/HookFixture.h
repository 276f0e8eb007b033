// A machine with one printer and a copy of the spool hook in a driver folder of
// its own, loaded as the core loads it; jobs run through the hook's exports to the
// printer's port file.
#pragma once

#include <qz/platform.h>
#include <qz/spooler.h>
#include <winspool.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "SpoolRecord.h"
#include "SpoolStream.h"
#include "TempRoot.h"

namespace spooltest {

template <typename T>
T Proc(HMODULE module, const char* name) {
  return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

struct HookEntries {
  PFN_DrvSplStartDoc StartDoc = nullptr;
  PFN_DrvSplStartPage StartPage = nullptr;
  PFN_DrvSplWritePrinter WritePrinter = nullptr;
  PFN_DrvSplEndPage EndPage = nullptr;
  PFN_DrvSplEndDoc EndDoc = nullptr;
  PFN_DrvSplClose Close = nullptr;
  PFN_DrvSplAbort Abort = nullptr;
};

struct JobResult {
  bool started = false;
  std::vector<BOOL> writes;      // each buffer's answer
  std::vector<DWORD> written;    // each buffer's written count
  std::string output;            // what reached the printer's port
  bool allWritten() const {
    for (BOOL w : writes)
      if (!w) return false;
    return true;
  }
};

class HookTest : public qz::test::MachineTest {
 protected:
  static constexpr const char16_t* kPrinter = u"Hook Printer";
  static constexpr const char16_t* kDriverFolder = u"C:\\HOOKDRV";

  void SetUp() override {
    qz::PrinterSetup s;
    s.printerName = kPrinter;
    s.driverName = u"QZ Test Driver";
    s.modelName = u"QZ Test Model";
    s.portName = u"HOOK1:";
    ASSERT_TRUE(qz::RegisterPrinter(s));
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
    ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(kPrinter), &printer_, &defaults));
    qz::ClearDebugLines();
    qz::SetMessageBoxResponder([this](std::u16string_view text, std::u16string_view caption, UINT) {
      boxes_.push_back(qz::Narrow(caption) + ": " + qz::Narrow(text));
      return IDOK;
    });
  }

  // The message boxes shown since the last call; a test that expects none leaves them
  // to TearDown, which fails on any.
  std::vector<std::string> TakeBoxes() {
    std::vector<std::string> shown;
    shown.swap(boxes_);
    return shown;
  }

  void TearDown() override {
    qz::SetMessageBoxResponder(nullptr);
    for (const std::string& box : boxes_) ADD_FAILURE() << "message box: " << box;
    if (printer_) ClosePrinter(printer_);
    UnloadHook();
  }

  std::string HostFolder(const char16_t* windowsFolder) const { return qz::HostPath(windowsFolder); }

  // Copies the hook (a deliverable, or a test module) into the driver folder, with
  // `filterModule` (a test module) as the printer UI DLL next to it, and loads it.
  void LoadHook(const char* filterModule = nullptr, const std::string& hookSource = "") {
    namespace fs = std::filesystem;
    std::string folder = HostFolder(kDriverFolder);
    fs::create_directories(folder);
    std::string hook = hookSource.empty() ? qz::test::OutputDir() + "/QZ2PS3S.so" : hookSource;
    // Fresh files each time, never rewritten in place under an earlier load.
    fs::remove(folder + "/QZ2PS3S.so");
    fs::remove(folder + "/QZ2PS3U.so");
    fs::copy_file(hook, folder + "/QZ2PS3S.so");
    if (filterModule) fs::copy_file(qz::test::TestModuleDir() + "/" + filterModule + ".so", folder + "/QZ2PS3U.so");
    hook_ = LoadLibraryW((std::u16string(kDriverFolder) + u"\\QZ2PS3S.DLL").c_str());
    ASSERT_NE(hook_, nullptr) << GetLastError();
    e_.StartDoc = Proc<PFN_DrvSplStartDoc>(hook_, "DrvSplStartDoc");
    e_.StartPage = Proc<PFN_DrvSplStartPage>(hook_, "DrvSplStartPage");
    e_.WritePrinter = Proc<PFN_DrvSplWritePrinter>(hook_, "DrvSplWritePrinter");
    e_.EndPage = Proc<PFN_DrvSplEndPage>(hook_, "DrvSplEndPage");
    e_.EndDoc = Proc<PFN_DrvSplEndDoc>(hook_, "DrvSplEndDoc");
    e_.Close = Proc<PFN_DrvSplClose>(hook_, "DrvSplClose");
    e_.Abort = Proc<PFN_DrvSplAbort>(hook_, "DrvSplAbort");
    ASSERT_TRUE(e_.StartDoc && e_.StartPage && e_.WritePrinter && e_.EndPage && e_.EndDoc && e_.Close && e_.Abort);
  }

  void UnloadHook() {
    if (filter_) FreeLibrary(filter_);
    filter_ = nullptr;
    if (hook_) FreeLibrary(hook_);
    hook_ = nullptr;
  }

  // The test filter module the hook loaded (the same module, one more reference).
  HMODULE Filter() {
    if (!filter_) filter_ = LoadLibraryW((std::u16string(kDriverFolder) + u"\\QZ2PS3U.DLL").c_str());
    return filter_;
  }
  std::string FilterEvents() {
    auto events = Proc<const char* (*)()>(Filter(), "TestFilterEvents");
    return events ? events() : "(no filter)";
  }

  std::string PortFile() const { return root_.path() + "/spooler/ports/HOOK1.prn"; }
  std::string PortBytes() const {
    std::error_code ec;
    if (!std::filesystem::exists(PortFile(), ec)) return {};
    return qz::test::ReadHostFile(PortFile());
  }

  DWORD StartSpoolerDoc() {
    DOC_INFO_1W doc{const_cast<LPWSTR>(u"hook test"), nullptr, const_cast<LPWSTR>(u"RAW")};
    return StartDocPrinterW(printer_, 1, reinterpret_cast<LPBYTE>(&doc));
  }

  // One job through the hook: each buffer to DrvSplWritePrinter, then EndDoc (or
  // Abort) and Close; answers what reached the port.
  JobResult RunJob(const std::vector<std::string>& buffers, bool abort = false) {
    JobResult r;
    size_t before = PortBytes().size();
    DWORD id = StartSpoolerDoc();
    EXPECT_NE(id, 0u);
    HANDLE job = e_.StartDoc(printer_, id);
    r.started = job != nullptr;
    if (job) {
      for (const std::string& b : buffers) {
        DWORD written = 12345;
        r.writes.push_back(e_.WritePrinter(job, const_cast<char*>(b.data()), DWORD(b.size()), &written));
        r.written.push_back(written);
      }
      EXPECT_TRUE(abort ? e_.Abort(job) : e_.EndDoc(job));
      EXPECT_TRUE(e_.Close(job));
    }
    EXPECT_TRUE(EndDocPrinter(printer_));
    std::string all = PortBytes();
    r.output = all.size() >= before ? all.substr(before) : all;
    return r;
  }
  JobResult RunStream(const std::string& whole) { return RunJob(std::vector<std::string>{whole}); }

  // Debug lines of the hook, joined.
  static std::string HookTrace() {
    std::string all;
    for (const auto& line : qz::DebugLines())
      if (line.rfind(u"QZ2PS3S: ", 0) == 0) all += qz::Narrow(line) + "\n";
    return all;
  }

  HANDLE printer_ = nullptr;
  std::vector<std::string> boxes_;
  HMODULE hook_ = nullptr;
  HMODULE filter_ = nullptr;
  HookEntries e_;
};

}  // namespace spooltest
