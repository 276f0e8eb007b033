// Driver instances built from real module files installed in a temporary driver
// folder: layout on both sides, the cache and reference counts from several
// threads, and failed builds that leave no module loaded.
#include <gtest/gtest.h>

#include <qz/platform.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "TempRoot.h"
#include "mdlib/DevmodeRules.h"
#include "mdlib/DriverInstanceBuilder.h"
#include "mdlib/LibraryServices.h"

namespace {

namespace fs = std::filesystem;

// GetServices hands out its address and Override copies its slots, so a test can tell by pointer
// whether an instance was bound to this host.
UiServiceTable g_services;
UiServiceTable* WINAPI GetServices() { return &g_services; }
// Writes through inst->pUiFuncTable, so the UI core's function table has to be in place before the
// host's override step runs.
BOOL WINAPI Override(DriverInstance* inst) {
  for (int i = 0; i < kUiFuncTableOverrideSlots; ++i) inst->pUiFuncTable->pfn[i] = g_services.pfn[i];
  return TRUE;
}
// Stands in for the graphics side's own load step: it succeeds and loads nothing. A graphics host
// that leaves this pointer unset gets E_HANDLE, as FailedBuildsLeaveNoModuleLoaded shows.
HRESULT NoGraphicsModules(DriverInstance*) { return S_OK; }

// GetModuleHandleW takes no reference, so asking does not itself keep a module loaded and the
// unload checks stay valid.
bool Loaded(const char16_t* name) { return GetModuleHandleW(name) != nullptr; }

// Fills a driver folder with module files and describes two hosts, UI and graphics, anchored in
// it. Tests add, remove or swap files with Install before they build, since a build takes its
// modules from the folder as it is then.
class DriverInstances : public qz::test::MachineTest {
 protected:
  void SetUp() override {
    folder_ = root_.path() + "/driver";
    fs::create_directories(folder_);
    Install(qz::test::OutputDir() + "/QZ2PS3L.so", "QZ2PS3L.so");
    Install(qz::test::OutputDir() + "/QZ2PS3X.so", "QZ2PS3X.so");
    Install(qz::test::OutputDir() + "/QZ2PS3WU.so", "QZ2PS3WU.so");
    Install(qz::test::OutputDir() + "/QZ2PS3WK.so", "QZ2PS3WK.so");
    // The fake takes the UI core's file name, so builds bind to it; its FakeUiCoreCalls export
    // lets the cache test count the bindings.
    Install(qz::test::TestModuleDir() + "/QzFakeUiCore.so", "QZ2PS3C.so");
    // An ordinary module whose handle ties both hosts to this folder: the driver's files are
    // looked for beside it, not beside the test program.
    Install(qz::test::TestModuleDir() + "/QzPaperNames.so", "ANCHOR.so");
    anchor_ = LoadLibraryW(qz::WindowsPath(folder_ + "/ANCHOR.so").c_str());
    ASSERT_NE(anchor_, nullptr);
    ui_ = {DS_Ui, anchor_, GetServices, Override};
    // The members not listed start out null, so the graphics host has no UI services or override;
    // its load step is set by name on the next line.
    gdi_ = {DS_Graphics, anchor_};
    gdi_.pfnLoadGraphicsModules = NoGraphicsModules;
  }
  void TearDown() override {
    // Instances go first, while the anchor module is still loaded. The host pointer is then
    // cleared because it may point at ui_, which dies with the fixture.
    ReleaseAllDriverInstances();
    SetDriverInstanceHost(nullptr);
    FreeLibrary(anchor_);
  }
  // Overwriting is needed: tests put a different module under a name SetUp has already used, to
  // make a build fail at a chosen point.
  void Install(const std::string& from, const std::string& as) {
    fs::copy_file(from, folder_ + "/" + as, fs::copy_options::overwrite_existing);
  }
  // With cache left FALSE the caller owns the result and gives it back with ReleaseDriverInstance.
  // On failure the result is null and hr holds the reason.
  DriverInstance* Build(const DriverInstanceHost& host, HRESULT* hr, BOOL cache = FALSE) {
    return CreateDriverInstanceEx(&host, 0, u"Test", cache, nullptr, hr);
  }

  std::string folder_;
  HMODULE anchor_ = nullptr;
  // Kept as members because SetDriverInstanceHost is given the address of ui_, which must stay
  // valid until TearDown clears it.
  DriverInstanceHost ui_{}, gdi_{};
};

TEST_F(DriverInstances, BothSidesLayOutTheSettingsAlike) {
  // The sample add-on's files are there too, with blocks of every kind.
  Install(qz::test::TestModuleDir() + "/QzFakeAddOn.so", "QZ2PS3ZU.so");
  Install(qz::test::TestModuleDir() + "/QzFakeAddOn.so", "QZ2PS3ZK.so");
  HRESULT hr = E_FAIL;
  DriverInstance* u = Build(ui_, &hr);
  ASSERT_NE(u, nullptr) << std::hex << hr;
  DriverInstance* g = Build(gdi_, &hr);
  ASSERT_NE(g, nullptr) << std::hex << hr;
  EXPECT_EQ(u->dwSignature, 106u);
  EXPECT_EQ(u->dwHeaderSize, 244u);
  EXPECT_EQ(u->cAddOns, 2u);
  // The document part comes first: 3168 bytes of its own, 28 for the watermark add-on and 12 for
  // the sample one, so the printer part starts at 3208.
  EXPECT_EQ(u->dwOffsetPS, 3168u + 28 + 12);
  // The printer part has 2212 bytes of its own (5380 - 3168), ending at 3208 + 2212 = 5420. The
  // sample add-on's 16-byte printer block follows, so the session part starts at 5436.
  EXPECT_EQ(u->dwOffsetSS, 5380u + 28 + 12 + 16);
  // The session part has 2520 bytes of its own (7900 - 5380), ending at 7956; the sample add-on's
  // 8-byte session block brings the total to 7964.
  EXPECT_EQ(u->dwSettingsSize, 7900u + 28 + 12 + 16 + 8);  // the add-on printer block grows the size too
  for (DriverInstance* i : {u, g}) {
    const AddOnModuleRecord* r = GetAddOnRecords(i);
    EXPECT_EQ(r[0].dwSignature, 104u);
    EXPECT_EQ(r[0].pFuncTable->dwModuleId, kWatermarkAddOnId);
    EXPECT_EQ(r[0].pFuncTable->cbDsBlock, 28u);
    EXPECT_EQ(r[0].dwOffsetDS, 3168u);
    // Add-on document blocks lie back to back in record order: the watermark's 28 bytes at 3168
    // put the next block at 3196.
    EXPECT_EQ(r[1].dwOffsetDS, 3196u);
    EXPECT_EQ(r[1].dwOffsetPS, 5420u);
    EXPECT_EQ(r[1].dwOffsetSS, 7900u + 28 + 12 + 16);
    EXPECT_EQ(i->pDefaultSettings[r[1].dwOffsetPS], 0xA1);  // the add-on's default printer block
    EXPECT_EQ(i->pDefaultSettings[r[1].dwOffsetSS], 0x5E);
    const DocumentSettingsBlock* d = DocumentBlock(i->pDefaultSettings);
    // dmDriverExtra counts what follows the 220-byte public DEVMODEW, so it grows with the add-on
    // document blocks: 3208 - 220 = 2988.
    EXPECT_EQ(d->dmDriverExtra, 3168 + 28 + 12 - 220);
    EXPECT_EQ(FindWatermarkDocBlock(i->pDefaultSettings, i)->bTransparent, 1);
  }
  // Settings made on one side are read on the other by these offsets, so a difference in any of
  // them would make the two sides read different fields.
  EXPECT_EQ(g->dwOffsetPS, u->dwOffsetPS);
  EXPECT_EQ(g->dwOffsetSS, u->dwOffsetSS);
  EXPECT_EQ(g->dwSettingsSize, u->dwSettingsSize);
  EXPECT_NE(u->pUiFuncTable, nullptr);
  EXPECT_EQ(u->pUiServiceTable, &g_services);
  EXPECT_EQ(g->pUiServiceTable, nullptr);
  EXPECT_NE(u->pfnAddDataFile, nullptr);
  EXPECT_EQ(g->pfnAddDataFile, nullptr);
  ReleaseDriverInstance(u);
  ReleaseDriverInstance(g);
  // Checked after both releases, since a module that either instance still held would stay loaded.
  for (const char16_t* m : {u"QZ2PS3C", u"QZ2PS3L", u"QZ2PS3X", u"QZ2PS3WU", u"QZ2PS3WK", u"QZ2PS3ZU"})
    EXPECT_FALSE(Loaded(m)) << qz::Narrow(m);
}

TEST_F(DriverInstances, MissingAddOnFilesTakeNoRoom) {
  HRESULT hr = E_FAIL;
  DriverInstance* u = Build(ui_, &hr);
  ASSERT_NE(u, nullptr) << std::hex << hr;
  const AddOnModuleRecord* r = GetAddOnRecords(u);
  // The record stays in its place although the file is absent, so code that walks the records has
  // to test hModule or pFuncTable before using one.
  EXPECT_EQ(r[1].hModule, nullptr);
  EXPECT_EQ(r[1].pFuncTable, nullptr);
  EXPECT_EQ(r[1].dwOffsetDS, 0u);
  EXPECT_EQ(u->dwSettingsSize, 7900u + 28);
  EXPECT_EQ(GetFullDevmodeSize(), 3168u);  // the program's folder holds no add-on
  // With the host set, the size is worked out from the test's folder, where the watermark add-on
  // is present: 3168 + 28 = 3196.
  SetDriverInstanceHost(&ui_);
  EXPECT_EQ(GetFullDevmodeSize(), 3168u + 28);
  ReleaseDriverInstance(u);
}

// The modules a program keeps loaded beside the UI DLL (the installer's list) are the
// ones a UI-side instance loads: each listed one is loaded by the build, and every
// module the instance holds is listed.
TEST_F(DriverInstances, TheListedUiModulesAreTheOnesAnInstanceLoads) {
  Install(qz::test::TestModuleDir() + "/QzFakeAddOn.so", "QZ2PS3ZU.so");
  // Indexes just outside the model table, -1 and the model count itself, give an empty list
  // instead of a read past the table.
  EXPECT_TRUE(UiInstanceModuleFiles(-1).empty());
  EXPECT_TRUE(UiInstanceModuleFiles(static_cast<int>(g_ModelTable.dwModelCount)).empty());
  const std::vector<LPCWSTR> files = UiInstanceModuleFiles(0);
  ASSERT_FALSE(files.empty());
  // Nothing listed may be loaded beforehand; otherwise the checks after the build could not credit
  // the load to the instance.
  for (LPCWSTR f : files) EXPECT_FALSE(Loaded(f)) << qz::Narrow(f);
  HRESULT hr = E_FAIL;
  DriverInstance* u = Build(ui_, &hr);
  ASSERT_NE(u, nullptr) << std::hex << hr;
  std::vector<HMODULE> listed;
  for (LPCWSTR f : files) {
    listed.push_back(GetModuleHandleW(f));
    EXPECT_NE(listed.back(), nullptr) << qz::Narrow(f) << " is listed but the instance did not load it";
  }
  std::vector<HMODULE> held = {u->hInterfaceCore, u->hOptionalCore, u->hLanguage, u->hFontResource};
  const AddOnModuleRecord* r = GetAddOnRecords(u);
  for (DWORD i = 0; i < u->cAddOns; ++i) held.push_back(r[i].hModule);
  // Modules that are optional or absent leave null handles, which would spoil both the search and
  // the count below.
  held.erase(std::remove(held.begin(), held.end(), nullptr), held.end());
  for (HMODULE h : held) EXPECT_NE(std::find(listed.begin(), listed.end(), h), listed.end()) << "held but not listed";
  // The loop above proves that what is held is listed; equal counts add the other direction, so a
  // listed file that is loaded but not held by the instance fails here.
  EXPECT_EQ(held.size(), files.size());
  ReleaseDriverInstance(u);
}

TEST_F(DriverInstances, FailedBuildsLeaveNoModuleLoaded) {
  // Starts as success, so the first failed build must really write an error code for the check to
  // pass.
  HRESULT hr = S_OK;
  // Without QZ2PS3X no instance is built on either side.
  fs::remove(folder_ + "/QZ2PS3X.so");
  EXPECT_EQ(Build(ui_, &hr), nullptr);
  EXPECT_EQ(hr, E_HANDLE);
  EXPECT_EQ(Build(gdi_, &hr), nullptr);
  EXPECT_EQ(hr, E_HANDLE);
  // These files are present, so any of them loaded before the build gave up must have been freed
  // again.
  for (const char16_t* m : {u"QZ2PS3C", u"QZ2PS3L", u"QZ2PS3WU", u"QZ2PS3WK"}) EXPECT_FALSE(Loaded(m)) << qz::Narrow(m);
  // Put back so that the cases below fail for their own reason and not for the missing file.
  Install(qz::test::OutputDir() + "/QZ2PS3X.so", "QZ2PS3X.so");
  // The UI side without the UI DLL's services, and the graphics side without its own step.
  DriverInstanceHost bare{DS_Ui, anchor_};
  EXPECT_EQ(Build(bare, &hr), nullptr);
  EXPECT_EQ(hr, E_POINTER);
  DriverInstanceHost noCore{DS_Graphics, anchor_};
  // A missing graphics step gives the same code as a missing module, E_HANDLE, whereas missing UI
  // services give E_POINTER.
  EXPECT_EQ(Build(noCore, &hr), nullptr);
  EXPECT_EQ(hr, E_HANDLE);
  // A UI core without GetUIFuncTable.
  Install(qz::test::OutputDir() + "/QZ2PS3X.so", "QZ2PS3C.so");
  EXPECT_EQ(Build(ui_, &hr), nullptr);
  EXPECT_EQ(hr, E_POINTER);
  // An add-on without GetFuncTable stops the walk.
  Install(qz::test::TestModuleDir() + "/QzFakeUiCore.so", "QZ2PS3C.so");
  Install(qz::test::OutputDir() + "/QZ2PS3X.so", "QZ2PS3ZU.so");
  EXPECT_EQ(Build(ui_, &hr), nullptr);
  EXPECT_EQ(hr, E_POINTER);
  for (const char16_t* m : {u"QZ2PS3C", u"QZ2PS3L", u"QZ2PS3X", u"QZ2PS3WU", u"QZ2PS3ZU"})
    EXPECT_FALSE(Loaded(m)) << qz::Narrow(m);
  // The broken add-on is still installed, so E_INVALIDARG instead of E_POINTER shows that the null
  // name is refused before the add-on walk.
  EXPECT_EQ(CreateDriverInstanceEx(&ui_, 0, nullptr, FALSE, nullptr, &hr), nullptr);
  EXPECT_EQ(hr, E_INVALIDARG);
}

TEST_F(DriverInstances, CacheAndReferencesFromSeveralThreads) {
  // GetDriverInstance takes no host argument, so the one it builds with has to be set beforehand.
  SetDriverInstanceHost(&ui_);
  HRESULT hr = E_FAIL;
  DriverInstance* uncached = Build(ui_, &hr);
  ASSERT_NE(uncached, nullptr);
  // Copies the document part, the bytes before dwOffsetPS, while the instance still owns them.
  // That is 3168 + 28 = 3196 bytes here, as the sample add-on is not installed.
  std::vector<BYTE> devmode(uncached->pDefaultSettings, uncached->pDefaultSettings + uncached->dwOffsetPS);
  // Released before the threads start so that the UI core unloads; a core kept loaded would carry
  // this build's call into the count checked below.
  ReleaseDriverInstance(uncached);
  // Sized before the threads start; thread t writes element t alone, so no lock is needed.
  std::vector<DriverInstance*> seen(8, nullptr);
  std::vector<std::thread> threads;
  // t is captured by value because the loop goes on changing it while the threads run.
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        DriverInstance* inst = GetDriverInstance(nullptr, reinterpret_cast<const DEVMODEW*>(devmode.data()), nullptr,
                                                 DWORD(devmode.size()));
        seen[t] = inst;
        // Add, release, add leaves one reference more per round, and the release in between
        // exercises the count going down while other threads raise it.
        AddDriverInstanceReference(inst);
        ReleaseDriverInstanceReference(inst);
        AddDriverInstanceReference(inst);
      }
    });
  for (auto& t : threads) t.join();
  ASSERT_NE(seen[0], nullptr);
  for (DriverInstance* s : seen) EXPECT_EQ(s, seen[0]);
  // 8 threads times 50 rounds make 400. The lookups themselves add nothing, and a lost update
  // between threads would show as a different number.
  EXPECT_EQ(seen[0]->cReferences, 8 * 50);
  EXPECT_EQ(PeekCachedDriverInstance(0), seen[0]);
  // The UI core was bound once.
  HMODULE core = GetModuleHandleW(u"QZ2PS3C");
  ASSERT_NE(core, nullptr);
  auto calls = qz::ProcAs<LONG (*)()>(GetProcAddress(core, "FakeUiCoreCalls"));
  EXPECT_EQ(calls(), 1);
  // DEVMODEs that name no model.
  auto* d = reinterpret_cast<DocumentSettingsBlock*>(devmode.data());
  // 220 + 335 = 555 bytes, which does not agree with the 3196 bytes passed in, so no model
  // matches.
  d->dmDriverExtra = static_cast<WORD>(555 - 220);
  EXPECT_EQ(FindModelOfDevmode(reinterpret_cast<DEVMODEW*>(devmode.data()), DWORD(devmode.size())), -1);
  d->dmDriverExtra = static_cast<WORD>(devmode.size() - 220);
  // The size is right again, so the printer index is the one thing that rules the model out. The
  // next case restores it and spoils the device name instead.
  d->iPrinterIndex = 1;
  EXPECT_EQ(FindModelOfDevmode(reinterpret_cast<DEVMODEW*>(devmode.data()), DWORD(devmode.size())), -1);
  d->iPrinterIndex = 0;
  d->szDeviceName[3] = u'X';
  EXPECT_EQ(GetDriverInstance(nullptr, reinterpret_cast<DEVMODEW*>(devmode.data()), nullptr, DWORD(devmode.size())),
            nullptr);
  // The 400 references are still outstanding: this call drops the cached instance and unloads its
  // modules regardless of the count.
  ReleaseAllDriverInstances();
  EXPECT_EQ(PeekCachedDriverInstance(0), nullptr);
  EXPECT_FALSE(Loaded(u"QZ2PS3C"));
}

TEST(LibraryServices, PathsStringsAndTheHostStamp) {
  WCHAR buf[64];
  ASSERT_TRUE(JoinPath(buf, 64, u"C:\\dir\\", u"a.txt"));
  EXPECT_EQ(std::u16string(buf), u"C:\\dir\\a.txt");
  ASSERT_TRUE(JoinPath(buf, 64, u"C:\\dir", u"a.txt"));
  EXPECT_EQ(std::u16string(buf), u"C:\\dir\\a.txt");
  // The size counts the terminator: room for 4 holds three characters and a null. The cut is
  // reported, while a full copy returns 0.
  EXPECT_EQ(SafeCopyString(buf, 4, u"0123456789"), kSafeCopyTruncated);
  EXPECT_EQ(std::u16string(buf), u"012");
  EXPECT_EQ(SafeCopyString(buf, 64, u"ok"), 0u);
  // Backslash, slash and colon all end a folder part; the last separator here is the colon, which
  // leaves d.exe.
  EXPECT_EQ(std::u16string(GetFileNamePart(u"C:\\a\\b/c:d.exe")), u"d.exe");
  EXPECT_EQ(std::u16string(AnsiToWide(buf, "abcdef", 4)), u"abc");
  // A bare file name is placed in the Windows folder, while a path with a drive is passed through
  // unchanged.
  ASSERT_TRUE(ResolveWindowsPath(buf, 64, u"x.dat"));
  EXPECT_EQ(std::u16string(buf), u"C:\\WINDOWS\\x.dat");
  ASSERT_TRUE(ResolveWindowsPath(buf, 64, u"D:\\x.dat"));
  EXPECT_EQ(std::u16string(buf), u"D:\\x.dat");
}

TEST_F(DriverInstances, AccessorsTrustOnlyTheInstancesOffsets) {
  HRESULT hr = E_FAIL;
  DriverInstance* u = Build(ui_, &hr);
  ASSERT_NE(u, nullptr);
  std::vector<BYTE> s(u->pDefaultSettings, u->pDefaultSettings + u->dwSettingsSize);
  SessionSettingsBlock* session = SessionBlock(u, s.data());
  EXPECT_EQ(GetOverlayCountPtr(u, s.data()), reinterpret_cast<BYTE*>(&session->iMNumOfOverlays));
  const SettingRef ref{3, offsetof(SessionSettingsBlock, hPrinter)};
  EXPECT_EQ(ResolveSettingRef(u, &ref, s.data()), reinterpret_cast<BYTE*>(&session->hPrinter));
  // Offset 100000 lies far beyond the 7928 bytes of these settings, so the reference resolves to
  // null and not to an address outside the buffer.
  const SettingRef far{2, 100000};
  EXPECT_EQ(ResolveSettingRef(u, &far, s.data()), nullptr);
  // The settings now claim a session offset that differs from the instance's. Both accessors must
  // return null instead of following 60000 out of the buffer.
  DocumentBlock(s.data())->iOffsetSS = 60000;
  EXPECT_EQ(GetOverlayCountPtr(u, s.data()), nullptr);
  EXPECT_EQ(ResolveSettingRef(u, &ref, s.data()), nullptr);
  // The host application's name: at most 63 characters and a terminator; a name
  // already there stays.
  std::vector<BYTE> t(u->pDefaultSettings, u->pDefaultSettings + u->dwSettingsSize);
  // Points into t, so the later check through app sees what the copy and StampHostApplication
  // leave there.
  const WCHAR* app = reinterpret_cast<const WCHAR*>(SessionBlock(u, t.data())->szAppName);
  EXPECT_EQ(std::u16string(app), u"mdlib_tests");
  // With the four words of the program's file version (its own version block says 5.6.7.8).
  const SessionSettingsBlock* stamped = SessionBlock(u, t.data());
  EXPECT_EQ((std::vector<DWORD>{DWORD(stamped->iAppVerH), DWORD(stamped->iAppVerS), DWORD(stamped->iAppVerB),
                                 DWORD(stamped->iAppVerL)}),
            (std::vector<DWORD>{5, 6, 7, 8}));
  // 10 bytes are four 2-byte characters and their terminator; without the terminator the tail of
  // the longer old name would remain.
  std::memcpy(SessionBlock(u, t.data())->szAppName, u"Word", 10);
  StampHostApplication(u, t.data());
  EXPECT_EQ(std::u16string(app), u"Word");
  ReleaseDriverInstance(u);
}

TEST_F(DriverInstances, JobTicketModuleIsBoundOnceAndKept) {
  Install(qz::test::TestModuleDir() + "/QzFakeJobTicket.so", "QZJT.so");
  Install(qz::test::TestModuleDir() + "/QzPaperNames.so", "NOTJT.so");
  // Probing loads the module, looks for its entry points and frees it again, whether or not they
  // are found; the Loaded checks cover both outcomes.
  EXPECT_TRUE(ProbeJobTicketModule(&ui_, u"QZJT.DLL"));
  EXPECT_FALSE(Loaded(u"QZJT"));
  EXPECT_FALSE(ProbeJobTicketModule(&ui_, u"NOTJT.DLL"));  // no entry points
  EXPECT_FALSE(Loaded(u"NOTJT"));
  EXPECT_FALSE(ProbeJobTicketModule(&ui_, u"ABSENT.DLL"));
  EXPECT_FALSE(ProbeJobTicketModule(&ui_, u""));
  // This model names no job-ticket module: nothing is bound.
  HRESULT hr = E_FAIL;
  DriverInstance* u = Build(ui_, &hr);
  ASSERT_NE(u, nullptr);
  EXPECT_FALSE(BindJobTicketModule(u));
  EXPECT_EQ(GetJobTicketEntryTable(), nullptr);

  // A model that names one: the first instance binds it and the table keeps it loaded.
  ModelDescriptor model = *u->pDescriptor;
  std::vector<ModuleTableEntry> modules(model.pModuleTable, model.pModuleTable + model.dwModuleCount);
  // Grows the table far enough to have a job-ticket slot and never shrinks it; added slots have no
  // file name.
  modules.resize(std::max<size_t>(modules.size(), MS_JobTicket + 1), ModuleTableEntry{nullptr, nullptr, 0, -1, nullptr});
  modules[MS_JobTicket].pszFileName = u"QZJT.DLL";
  // Points into the vector, which therefore must not be resized while model is in use.
  model.pModuleTable = modules.data();
  model.dwModuleCount = DWORD(modules.size());
  // A shallow copy that shares its pointers and module handles with u, so u alone is released;
  // releasing both would free them twice.
  DriverInstance named = *u;
  named.pDescriptor = &model;
  EXPECT_TRUE(BindJobTicketModule(&named));
  EXPECT_TRUE(BindJobTicketModule(&named)) << "once: the same table";
  const JobTicketEntryTable* table = GetJobTicketEntryTable();
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->hModule, GetModuleHandleW(u"QZJT"));
  EXPECT_EQ(table->pfnLoadJobTicketFileW, GetProcAddress(table->hModule, "LoadJobTicketFileW"));
  EXPECT_EQ(table->pfnSaveJDFJobTicketFileW, GetProcAddress(table->hModule, "SaveJDFJobTicketFileW"));
  EXPECT_TRUE(table->fBound);
  ReleaseDriverInstance(u);
  EXPECT_TRUE(Loaded(u"QZJT")) << "kept beyond the instance";
  // Binding succeeded twice, yet one release unloads the module, so the second call cannot have
  // taken another reference.
  ReleaseJobTicketModule();
  EXPECT_FALSE(Loaded(u"QZJT")) << "one reference, freed once";
  EXPECT_EQ(GetJobTicketEntryTable(), nullptr);
}

// The optional core's hook gets the five arguments as they were given.
struct HookCall {
  DriverInstance* instance = nullptr;
  LONG value = 0;
  BYTE* session = nullptr;
  LONG kind = 0;
  HANDLE ticket = nullptr;
  int calls = 0;
};
HookCall g_hookCall;
LONG WINAPI RecordHook(DriverInstance* instance, LONG value, BYTE* session, LONG kind, HANDLE ticket) {
  // The right side is built before the assignment, so the old call count is read before the record
  // is overwritten.
  g_hookCall = {instance, value, session, kind, ticket, g_hookCall.calls + 1};
  // A value other than 0, which is what the forwarder returns when there is no hook to call.
  return 77;
}

TEST(LibraryServices, TheOptionalCoreHookGetsItsArgumentsPassedOn) {
  DriverInstance instance{};
  BYTE session[8] = {};
  HANDLE ticket = reinterpret_cast<HANDLE>(0x5150);
  EXPECT_EQ(ForwardOptionalCoreHook(&instance, 1, session, kOptionalCoreHookKind, ticket), 0) << "no optional core";
  void* table[2] = {nullptr, nullptr};
  instance.pOptionalCoreTable = table;
  EXPECT_EQ(ForwardOptionalCoreHook(&instance, 1, session, kOptionalCoreHookKind, ticket), 0) << "empty slot";
  // The hook sits in slot 0 of the table; slot 1 stays null.
  table[0] = reinterpret_cast<void*>(&RecordHook);
  EXPECT_EQ(ForwardOptionalCoreHook(&instance, 9, session, kOptionalCoreHookKind, ticket), 77);
  EXPECT_EQ(g_hookCall.calls, 1);
  EXPECT_EQ(g_hookCall.instance, &instance);
  EXPECT_EQ(g_hookCall.value, 9);
  EXPECT_EQ(g_hookCall.session, session);
  EXPECT_EQ(g_hookCall.kind, 4);
  EXPECT_EQ(g_hookCall.ticket, ticket);
  // No job-ticket handle is ever had: the settings-loaded path does not reach the hook.
  HANDLE none = reinterpret_cast<HANDLE>(1);
  EXPECT_EQ(GetJobTicketHandle(&none), 0u);
  EXPECT_EQ(none, nullptr);
}

TEST(LibraryServices, FileVersionsOfTheProgramAndOfModules) {
  WCHAR self[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  VS_FIXEDFILEINFO info{};
  ASSERT_TRUE(GetFileFixedVersion(self, &info));
  EXPECT_EQ(info.dwFileVersionMS, 0x00050006u);
  EXPECT_EQ(info.dwFileVersionLS, 0x00070008u);
  EXPECT_EQ(info.dwProductVersionMS, 0x00050006u);
  DWORD words[4];
  ASSERT_TRUE(GetHostAppVersion(words));
  // The words come in reading order, so index 3 is the low half of dwFileVersionLS.
  EXPECT_EQ(words[3], 8u);
  // A deliverable's own block; a module without one and a missing file have none.
  ASSERT_TRUE(GetFileFixedVersion(qz::test::DeliverablePath(u"QZ2PS3L.DLL").c_str(), &info));
  EXPECT_EQ(info.dwFileVersionMS, 0x00040001u);
  EXPECT_EQ(info.dwFileVersionLS, 0x0002001Fu);
  EXPECT_FALSE(GetFileFixedVersion(qz::test::TestModulePath(u"QzPaperNames.dll").c_str(), &info));
  EXPECT_FALSE(GetFileFixedVersion(u"C:\\nothing\\here.dll", &info));
}

}  // namespace
