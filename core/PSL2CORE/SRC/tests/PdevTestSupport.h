// Test support for the PDEV and its output path: a machine with one printer whose
// port is a file, a driver instance of the model whose host services are the
// settings library's own functions, and enabled PDEVs.
#pragma once

#include <cstdarg>

#include <qz/platform.h>
#include <qz/spooler.h>
#include <winspool.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CoreGlobals.h"
#include "CoreTestSupport.h"
#include "DrvHeap.h"
#include "ExpressionMachine.h"
#include "OutputFilter.h"
#include "PsWriter.h"
#include "PdevLifecycle.h"
#include "PsFuncTable.h"
#include "PsPdev.h"
#include "TempRoot.h"
#include "mdlib/DevmodeRules.h"
#include "mdlib/PrinterSettingsData.h"

// Gives a test all that a PDEV needs: a printer whose port is a file, an open spool job, a driver
// instance with its host entries filled and an editable copy of the module table. PdevTest builds
// these in SetUp, Enable lists the PDEVs it makes, and TearDown disables those still listed before
// it checks the heap and frees the modules. Captured diverts a PDEV's output into a string.
// Callbacks without an object pointer report through static or global variables. TestHookState is
// read through a pointer obtained from a hook module, so both sides must agree on its layout.
struct TestHookState {
  std::string calls;
  std::string bytes;
  int startDocNull = 0;
  int failWrites = 0;
  DWORD shortWrite = 0;
  int jobs = 0;
};

namespace coretest {

inline LONG WINAPI EvaluateWithCore(DriverInstance* instance, const ConditionScript* script, BYTE* a, BYTE* b,
                                    LONG parameter) {
  return CoreEvaluateScript(instance, script, a, b, parameter);
}

// Slot 55: answers 1 to the events listed, and remembers what it was asked.
inline std::vector<LONG> g_eventsAsked;
// Emptied by SetUp, so a test fills it in its own body, before the call that asks the events.
inline std::vector<LONG> g_eventsAnswered;
inline LONG WINAPI TestEventHook(DriverInstance*, void*, DWORD, LONG event, void* frame, DWORD) {
  // Recorded before the answer is looked up, so events answered with 0 are listed too.
  g_eventsAsked.push_back(event);
  for (LONG e : g_eventsAnswered)
    if (e == event) return 1;
  return 0;
}

// The writer's own formatting (its %f is a 1/256-point length), measured first and
// then written: both passes must agree.
inline std::string FormattedV(const char* format, va_list args) {
  va_list measure;
  // The first pass uses up the list it is given, so it works on a copy and the second pass gets
  // the untouched original.
  va_copy(measure, args);
  const size_t n = PsFormat(nullptr, 0, format, measure, FALSE);
  va_end(measure);
  // The measured length leaves out the terminating zero. One byte is added for it here and cut off
  // again after the second pass.
  std::string out(n + 1, '\0');
  EXPECT_EQ(PsFormat(out.data(), out.size(), format, args, FALSE), n);
  out.resize(n);
  return out;
}
inline std::string Formatted(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out = FormattedV(format, args);
  va_end(args);
  return out;
}

// Everything the output channel passes on, through a pass-through node on an emptied
// chain.
class Captured {
 public:
  // The PDEV's chain is only set aside, not flushed, so bytes it already holds do not appear in
  // the text.
  explicit Captured(PsPdev* pdev) : pdev_(pdev), saved_(pdev->output.pFilterChain) {
    pdev->output.pFilterChain = nullptr;
    current_ = &text_;
    PassThroughTarget target{Take, 7};
    OutputFilter* previous = nullptr;
    EXPECT_TRUE(PushOutputFilter(pdev, FILTER_PASSTHROUGH, &target, &previous));
  }
  ~Captured() {
    // The pass-through node goes before the saved chain returns; in the other order
    // PopAllOutputFilters would take down the PDEV's own nodes. current_ is cleared last, so
    // anything written while popping still arrives.
    PopAllOutputFilters(pdev_);
    pdev_->output.pFilterChain = saved_;
    current_ = nullptr;
  }
  // A copy would pop and restore the chain a second time.
  Captured(const Captured&) = delete;
  Captured& operator=(const Captured&) = delete;
  const std::string& text() const { return text_; }
  void clear() { text_.clear(); }

 private:
  static void Take(PsPdev*, DWORD context, const BYTE* pb, DWORD cb) {
    EXPECT_EQ(context, 7u);
    if (current_) current_->append(reinterpret_cast<const char*>(pb), cb);
  }
  // One target for the whole process, so only one Captured can collect at a time.
  static inline std::string* current_ = nullptr;
  PsPdev* pdev_;
  OutputFilter* saved_;
  std::string text_;
};

class PdevTest : public qz::test::MachineTest {
 protected:
  static constexpr const char16_t* kPrinter = u"Core Printer";

  void SetUp() override {
    GetFuncTable(nullptr);
    qz::PrinterSetup setup;
    setup.printerName = kPrinter;
    setup.driverName = u"QLambra 340 PS";
    setup.modelName = u"QLambra 340 PS";
    setup.portName = u"TEST1:";
    ASSERT_TRUE(qz::RegisterPrinter(setup));
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
    ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(kPrinter), &printer_, &defaults));
    DOC_INFO_1W doc{const_cast<LPWSTR>(u"Core test"), nullptr, const_cast<LPWSTR>(u"RAW")};
    // The spooler accepts data only within a started document. PortBytes ends this one; otherwise
    // TearDown aborts it.
    ASSERT_NE(StartDocPrinterW(printer_, 1, reinterpret_cast<LPBYTE>(&doc)), 0u);

    fonts_ = LoadLibraryW(qz::test::TestModulePath(u"QzCoreDevTables.DLL").c_str());
    ASSERT_NE(fonts_, nullptr);
    DriverInstance* in = instance_.get();
    in->hFontResource = fonts_;
    in->pfnMergeDevmode = MergeDevmode;
    in->pfnUpdatePrivateDevmode = UpdatePrivateDevmode;
    in->pfnUpdatePublicDevmode = UpdatePublicDevmode;
    in->pfnScriptOverride = EvaluateWithCore;
    in->pfnReadPrinterSettingsData = ReadPrinterSettingsData;
    in->pfnEventHook = TestEventHook;
    UpdatePrivateDevmode(in, in->pDefaultSettings);

    const ModelDescriptor* m = Model();
    modules_.assign(m->pModuleTable, m->pModuleTable + m->dwModuleCount);
    // Points into modules_, so the vector must not grow or be reassigned after this. The instance
    // is given the address of the member, which lives as long as the fixture.
    modulesPtr_ = modules_.data();
    instance_.OverrideItem(MI_ModuleTable, &modulesPtr_);
    SetHookName(nullptr);  // plain PostScript unless a test names a hook
    g_eventsAsked.clear();
    g_eventsAnswered.clear();
  }

  void TearDown() override {
    // The PDEVs go first, while the printer handle and the loaded modules they use still exist.
    for (PsPdev* p : pdevs_) PsDisablePDEV(reinterpret_cast<DHPDEV>(p));
    pdevs_.clear();
    DrvHeapStats stats;
    DrvHeapGetStats(&stats);
    EXPECT_EQ(stats.cLiveBlocks, 0u) << "blocks left on the core's heap";
    EXPECT_EQ(GetPdevCount(), 0);
    ReleaseCoreGlobals();
    // Clears an injected failure that a test left armed when it stopped early.
    DrvHeapFailAllocationAfter(-1);
    if (printer_) {
      AbortPrinter(printer_);
      ClosePrinter(printer_);
    }
    for (HMODULE h : hooks_) FreeLibrary(h);
    if (fonts_) FreeLibrary(fonts_);
  }

  // Names the spool hook of the model table (slot 14) and the folder the core looks
  // in; NULL: no hook.
  void SetHookName(const char16_t* name, bool testModuleFolder = true) {
    // Only the pointer is stored, so the name must outlive its use by the core, as a string
    // literal does.
    modules_[MS_SpoolHook].pszFileName = name;
    if (name == nullptr) return;
    const std::u16string path = testModuleFolder ? qz::test::TestModulePath(name) : qz::test::DeliverablePath(name);
    SetCoreDirectoryFromPath(path.c_str());
  }

  TestHookState* HookState(const char16_t* name) {
    // Loading the same path again yields the same module, so the core's hook and the test share
    // one state. The reference is kept until TearDown, so the state can still be read after the
    // core has released the hook.
    HMODULE h = LoadLibraryW(qz::test::TestModulePath(name).c_str());
    EXPECT_NE(h, nullptr);
    if (h == nullptr) return nullptr;
    hooks_.push_back(h);
    auto get = reinterpret_cast<TestHookState* (*)()>(reinterpret_cast<void*>(GetProcAddress(h, "TestHookState")));
    TestHookState* s = get ? get() : nullptr;
    if (s) *s = TestHookState{};
    return s;
  }

  PsPdev* Enable(DEVMODEW* pdm = nullptr, ULONG* caps = nullptr, ULONG cjCaps = 0, DEVINFO* di = nullptr,
                 ULONG cjDevInfo = 0) {
    ULONG localCaps[80] = {};
    DEVINFO localDi{};
    // Each size counts only together with its buffer: without a buffer the local one is passed
    // with its full size, and a buffer given without a size is passed with size 0.
    DHPDEV d = PsEnablePDEV(instance_.get(), pdm, nullptr, 0, nullptr, caps ? cjCaps : sizeof localCaps,
                            caps ? caps : localCaps, di ? cjDevInfo : sizeof localDi, di ? di : &localDi, nullptr,
                            nullptr, printer_);
    auto* pdev = reinterpret_cast<PsPdev*>(d);
    if (pdev) pdevs_.push_back(pdev);
    return pdev;
  }

  void Disable(PsPdev* pdev) {
    for (auto it = pdevs_.begin(); it != pdevs_.end(); ++it)
      if (*it == pdev) {
        // Taken off the list before the PDEV is disabled, so TearDown does not disable it again.
        pdevs_.erase(it);
        break;
      }
    PsDisablePDEV(reinterpret_cast<DHPDEV>(pdev));
  }

  // A DEVMODE of the model: the defaults with the given changes.
  std::vector<BYTE> Devmode() const {
    // Stops where the printer block begins, so neither that block nor the session block is part of
    // the result.
    return std::vector<BYTE>(instance_.pDefaultSettings(), instance_.pDefaultSettings() + kPrinterBlockOffset);
  }

  // What reached the printer's port once the spool job ended.
  std::string PortBytes() {
    // A second call finds the handle gone and just reads the file again. TearDown relies on the
    // same null to leave out its abort and close.
    if (printer_) {
      EndDocPrinter(printer_);
      ClosePrinter(printer_);
      printer_ = nullptr;
    }
    return qz::test::ReadHostFile(root_.path() + "/spooler/ports/TEST1.prn");
  }

  class Instance : public TestInstance {
   public:
    const BYTE* pDefaultSettings() const { return const_cast<Instance*>(this)->get()->pDefaultSettings; }
  };

  Instance instance_;
  HANDLE printer_ = nullptr;
  HMODULE fonts_ = nullptr;
  std::vector<HMODULE> hooks_;
  std::vector<ModuleTableEntry> modules_;
  const ModuleTableEntry* modulesPtr_ = nullptr;
  std::vector<PsPdev*> pdevs_;
};

}  // namespace coretest
