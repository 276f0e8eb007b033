#include <prsht.h>
#include <qz/exports.h>
#include <qz/platform.h>
#include <qz/spooler.h>

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "ModuleLoader.h"
#include "TempRoot.h"

using qz::test::MachineTest;

namespace {

int CountDebug(const std::u16string& line) {
  auto lines = qz::DebugLines();
  return int(std::count(lines.begin(), lines.end(), line));
}

}  // namespace

class Modules : public MachineTest {};

TEST_F(Modules, LoadsAWindowsModuleNameWhateverItsCase) {
  for (const char16_t* name : {u"QzProbe.DLL", u"qzprobe.dll", u"QZPROBE.DLL", u"QzProbe"}) {
    HMODULE h = LoadLibraryW((qz::test::TestModulePath(u"") + name).c_str());
    ASSERT_NE(h, nullptr) << qz::Narrow(name);
    EXPECT_LT(HandleToUlong(h) & 0xFFFFFFFFull, 0xFFFFFFFFull);
    EXPECT_TRUE(FreeLibrary(h));
  }
  // A bare name is found on the module search path.
  HMODULE h = LoadLibraryW(u"QZPROBE.DLL");
  ASSERT_NE(h, nullptr);
  FreeLibrary(h);
  SetLastError(0);
  EXPECT_EQ(LoadLibraryW(u"NoSuchModule.DLL"), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
}

TEST_F(Modules, ExportsByNameAndByOrdinal) {
  HMODULE h = LoadLibraryW(u"QzProbe.DLL");
  ASSERT_NE(h, nullptr);
  EXPECT_NE(GetProcAddress(h, "ProbeSetLastError"), nullptr);
  EXPECT_EQ(GetProcAddress(h, MAKEINTRESOURCEA(7)), GetProcAddress(h, "ProbeSetLastError"));
  auto ordinalOnly = qz::ProcAs<int (*)()>(GetProcAddress(h, MAKEINTRESOURCEA(9)));
  ASSERT_NE(ordinalOnly, nullptr);
  EXPECT_EQ(ordinalOnly(), 42);
  SetLastError(0);
  EXPECT_EQ(GetProcAddress(h, "ProbeOrdinalOnly"), nullptr);  // not exported by name
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PROC_NOT_FOUND));
  // The platform's own functions are not the module's exports.
  EXPECT_EQ(GetProcAddress(h, "LoadLibraryW"), nullptr);
  FreeLibrary(h);
}

TEST_F(Modules, EntryPointSeesAttachAndDetachOnceEach) {
  qz::ClearDebugLines();
  HMODULE a = LoadLibraryW(u"QzProbe.DLL");
  HMODULE b = LoadLibraryW((qz::test::TestModulePath(u"QZPROBE.dll")).c_str());
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);  // the same module, counted twice
  EXPECT_EQ(CountDebug(u"QzProbe attach"), 1);
  FreeLibrary(a);
  EXPECT_EQ(CountDebug(u"QzProbe detach"), 0);
  FreeLibrary(b);
  EXPECT_EQ(CountDebug(u"QzProbe detach"), 1);
  EXPECT_FALSE(FreeLibrary(b));
}

// Once the process has begun to end, a module freed for the last time stays loaded: it is
// the same, still attached module when it is loaded again, and its entry point sees the
// detach when the process exits, after everything the process did before.
TEST_F(Modules, AModuleFreedWhileTheProcessEndsIsDetachedAtItsExit) {
  EXPECT_EXIT(
      {
        setenv("QZ_DEBUG_OUTPUT", "1", 1);
        qz::ClearDebugLines();
        HMODULE a = LoadLibraryW(u"QzProbe.DLL");
        qz::EndingProcess();
        FreeLibrary(a);
        const bool found = GetModuleHandleW(u"QzProbe.DLL") != nullptr;
        HMODULE b = LoadLibraryW(u"QzProbe.DLL");
        FreeLibrary(b);
        std::fprintf(stderr, "same=%d found=%d attaches=%d detaches=%d\n", a == b, found, CountDebug(u"QzProbe attach"),
                     CountDebug(u"QzProbe detach"));
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "same=1 found=0 attaches=1 detaches=0\n\\[debug\\] QzProbe detach");
}

// A module that frees, at its detach, a module loaded before it: the modules loaded
// around it stay known, and it leaves nothing behind.
TEST_F(Modules, ADetachThatFreesAnEarlierModuleLeavesTheOthersKnown) {
  HMODULE before = LoadLibraryW(u"QzHostLibraryUser.DLL");
  HMODULE probe = LoadLibraryW(u"QzProbe.DLL");
  HMODULE after = LoadLibraryExW(qz::test::TestModulePath(u"QzFailing.DLL").c_str(), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(before, nullptr);
  ASSERT_NE(probe, nullptr);
  ASSERT_NE(after, nullptr);
  auto hold = reinterpret_cast<void (*)(HMODULE)>(reinterpret_cast<void*>(GetProcAddress(probe, "ProbeHoldUntilDetach")));
  ASSERT_NE(hold, nullptr);
  hold(before);  // the probe takes over the test's reference
  EXPECT_TRUE(FreeLibrary(probe));
  EXPECT_EQ(GetModuleHandleW(u"QzProbe"), nullptr);
  EXPECT_EQ(GetModuleHandleW(u"QzHostLibraryUser"), nullptr);
  EXPECT_FALSE(FreeLibrary(probe));
  EXPECT_TRUE(FreeLibrary(after)) << "the module loaded after it was lost";
}

// A bare name names the module of that name already loaded from this machine,
// wherever it came from; once it is gone the search path is looked at again.
TEST_F(Modules, BareNameFindsTheLoadedModuleBeforeTheSearchPath) {
  const std::filesystem::path elsewhere = std::filesystem::path(qz::SystemRoot()) / "c" / "qz-module-elsewhere";
  std::filesystem::create_directories(elsewhere);
  const std::string built = qz::HostModulePath(qz::test::TestModulePath(u"QzProbe.DLL"));
  std::filesystem::copy_file(built, elsewhere / "QzProbe.so", std::filesystem::copy_options::overwrite_existing);
  HMODULE copy = LoadLibraryW((qz::WindowsPath((elsewhere / "QzProbe.so").string())).c_str());
  ASSERT_NE(copy, nullptr);
  for (const char16_t* name : {u"QZPROBE.DLL", u"qzprobe", u"QzProbe.drv"}) {
    HMODULE again = LoadLibraryW(name);
    EXPECT_EQ(again, copy) << qz::Narrow(name);
    FreeLibrary(again);
  }
  // Its full name, as Windows spells it, names it too.
  std::u16string full = qz::WindowsPath((elsewhere / "QZPROBE").string());
  for (const std::u16string& name : {full, full + u".dll"}) {
    HMODULE again = LoadLibraryW(name.c_str());
    EXPECT_EQ(again, copy) << qz::Narrow(name);
    FreeLibrary(again);
  }
  EXPECT_EQ(LoadLibraryW(u"QzProbe.exe"), nullptr);  // another extension: searched, not found
  WCHAR path[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(copy, path, MAX_PATH), 0u);
  EXPECT_NE(qz::HostPath(path).find("qz-module-elsewhere"), std::string::npos);
  EXPECT_TRUE(FreeLibrary(copy));
  HMODULE searched = LoadLibraryW(u"QzProbe.DLL");
  ASSERT_NE(searched, nullptr);
  ASSERT_GT(GetModuleFileNameW(searched, path, MAX_PATH), 0u);
  EXPECT_EQ(qz::HostPath(path).find("qz-module-elsewhere"), std::string::npos);
  FreeLibrary(searched);
  std::filesystem::remove_all(elsewhere);
}

TEST_F(Modules, TheHostLibrariesOfAModuleStayLoadedAfterIt) {
  HMODULE h = LoadLibraryW(u"QzHostLibraryUser.DLL");
  ASSERT_NE(h, nullptr);
  auto inLibrary = qz::ProcAs<void* (*)()>(GetProcAddress(h, "HostLibraryFunction"));
  ASSERT_NE(inLibrary, nullptr);
  Dl_info info{};
  ASSERT_NE(dladdr(inLibrary(), &info), 0);
  const std::string library = info.dli_fname;
  EXPECT_EQ(library.find("QzHostLibraryUser"), std::string::npos) << library;
  WCHAR path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(h, path, MAX_PATH);
  ASSERT_GT(n, 0u);
  const std::string module = qz::HostPath(std::u16string(path, n));
  EXPECT_TRUE(FreeLibrary(h));
  // The module itself is gone, its library is not.
  EXPECT_EQ(GetModuleHandleW(u"QzHostLibraryUser"), nullptr);
  EXPECT_EQ(dlopen(module.c_str(), RTLD_LAZY | RTLD_NOLOAD), nullptr) << module;
  void* still = dlopen(library.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  EXPECT_NE(still, nullptr) << library;
  if (still) dlclose(still);
}

TEST_F(Modules, ARefusedAttachFailsTheLoad) {
  qz::ClearDebugLines();
  SetLastError(0);
  EXPECT_EQ(LoadLibraryW(u"QzFailing.DLL"), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_DLL_INIT_FAILED));
  EXPECT_EQ(CountDebug(u"QzFailing detach"), 1);
}

TEST_F(Modules, HandlesAndLastErrorCrossModules) {
  HMODULE h = LoadLibraryW(u"QzProbe.DLL");
  ASSERT_NE(h, nullptr);
  auto setError = qz::ProcAs<void (*)(DWORD)>(GetProcAddress(h, "ProbeSetLastError"));
  auto allocGlobal = qz::ProcAs<HGLOBAL (*)(DWORD)>(GetProcAddress(h, "ProbeAllocGlobal"));
  auto createFile = qz::ProcAs<HANDLE (*)(LPCWSTR)>(GetProcAddress(h, "ProbeCreateFile"));
  auto load = qz::ProcAs<HMODULE (*)(LPCWSTR)>(GetProcAddress(h, "ProbeLoad"));
  setError(1234);
  EXPECT_EQ(GetLastError(), 1234u);

  HGLOBAL g = allocGlobal(0xfeedu);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(HandleToUlong(g), (DWORD)(ULONG_PTR)g);  // a token fits a 4-byte slot
  EXPECT_EQ(*static_cast<DWORD*>(GlobalLock(g)), 0xfeedu);
  GlobalUnlock(g);
  GlobalFree(g);

  HANDLE f = createFile(u"C:\\TEMP\\from-module.txt");
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  DWORD written;
  EXPECT_TRUE(WriteFile(f, "x", 1, &written, nullptr));
  EXPECT_TRUE(CloseHandle(f));

  // A module loaded by another module is the same module for everyone.
  HMODULE viaModule = load(u"QzProbe.DLL");
  EXPECT_EQ(viaModule, h);
  FreeLibrary(viaModule);
  FreeLibrary(h);
}

TEST_F(Modules, ModuleFileNameAndLoadDriverModule) {
  HMODULE h = LoadLibraryW(u"QzProbe.DLL");
  ASSERT_NE(h, nullptr);
  WCHAR path[MAX_PATH];
  DWORD n = GetModuleFileNameW(h, path, MAX_PATH);
  ASSERT_GT(n, 0u);
  std::u16string full(path, n);
  EXPECT_EQ(full.substr(full.rfind(u'\\') + 1), u"QzProbe.so");
  EXPECT_EQ(qz::HostPath(full), qz::test::TestModuleDir() + "/QzProbe.so");
  // Too small a buffer truncates and reports it.
  WCHAR tiny[4];
  EXPECT_EQ(GetModuleFileNameW(h, tiny, 4), 4u);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  // The program's own name.
  EXPECT_GT(GetModuleFileNameW(nullptr, path, MAX_PATH), 0u);

  // A sibling module loads from the asking module's folder.
  HMODULE sibling = LoadDriverModule(h, u"QZFAILING.DLL");
  EXPECT_EQ(sibling, nullptr);  // found, but it refuses to attach
  EXPECT_EQ(GetLastError(), DWORD(ERROR_DLL_INIT_FAILED));
  HMODULE self = LoadDriverModule(h, u"QzProbe.dll");
  EXPECT_EQ(self, h);
  FreeLibrary(self);
  EXPECT_EQ(LoadDriverModule(h, u""), nullptr);
  // The name plus the module's own path must stay under 259 characters.
  std::u16string longName(259 - n, u'A');
  EXPECT_EQ(LoadDriverModule(h, longName.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILENAME_EXCED_RANGE));
  std::u16string fits(258 - n, u'A');
  SetLastError(0);
  EXPECT_EQ(LoadDriverModule(h, fits.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));  // tried, and simply absent
  FreeLibrary(h);
}

// The property-sheet libraries are carried by the platform: loaded by name, bound by
// GetProcAddress, counted and freed like any module.
TEST_F(Modules, SystemLibrariesOfThePlatformLoadByName) {
  HMODULE comctl = LoadLibraryW(u"COMCTL32.DLL");
  ASSERT_NE(comctl, nullptr);
  EXPECT_EQ(LoadLibraryW(u"comctl32"), comctl);
  EXPECT_EQ(GetProcAddress(comctl, "PropertySheetW"), qz::ProcOf(&PropertySheetW));
  EXPECT_EQ(GetProcAddress(comctl, "CreateActCtxW"), nullptr);
  EXPECT_EQ(GetModuleHandleW(u"COMCTL32.DLL"), comctl);
  HMODULE compstui = LoadLibraryW(u"COMPSTUI.DLL");
  ASSERT_NE(compstui, nullptr);
  EXPECT_NE(compstui, comctl);
  EXPECT_NE(GetProcAddress(compstui, "CommonPropertySheetUIW"), nullptr);
  EXPECT_EQ(LoadLibraryW(u"COMCTL32.EXE"), nullptr);
  EXPECT_TRUE(FreeLibrary(compstui));
  EXPECT_TRUE(FreeLibrary(comctl));
  EXPECT_EQ(GetModuleHandleW(u"COMCTL32.DLL"), comctl);  // one reference is left
  EXPECT_TRUE(FreeLibrary(comctl));
  EXPECT_EQ(GetModuleHandleW(u"COMCTL32.DLL"), nullptr);
  EXPECT_FALSE(FreeLibrary(comctl));
}

// The spooler keeps a driver's user-interface DLL loaded from one call to the next,
// and lets it go when its file changes and when its state is reset.
TEST_F(Modules, TheSpoolerKeepsDriverUiDllsUntilTheirFileChanges) {
  namespace fs = std::filesystem;
  const fs::path folder = qz::HostPath(qz::PrinterDriverFolder());
  const fs::path probe = fs::path(qz::test::TestModuleDir()) / "QzProbe.so";
  fs::copy_file(probe, folder / "QzProbe.so");
  const std::u16string config = qz::PrinterDriverFolder() + u"\\QZPROBE.DLL";
  qz::ClearDebugLines();
  HMODULE first = qz::LoadDriverModule(config.c_str());
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(FreeLibrary(first));
  HMODULE again = qz::LoadDriverModule(config.c_str());
  EXPECT_EQ(again, first);
  EXPECT_TRUE(FreeLibrary(again));
  EXPECT_EQ(CountDebug(u"QzProbe attach"), 1);
  EXPECT_EQ(CountDebug(u"QzProbe detach"), 0);

  // A new file in its place is loaded afresh.
  fs::copy_file(probe, folder / "QzProbe.new");
  fs::rename(folder / "QzProbe.new", folder / "QzProbe.so");
  HMODULE fresh = qz::LoadDriverModule(config.c_str());
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(CountDebug(u"QzProbe detach"), 1);
  EXPECT_EQ(CountDebug(u"QzProbe attach"), 2);
  EXPECT_TRUE(FreeLibrary(fresh));
  EXPECT_EQ(CountDebug(u"QzProbe detach"), 1);

  qz::ReleaseDriverModules();
  EXPECT_EQ(CountDebug(u"QzProbe detach"), 2);
  SetLastError(0);
  EXPECT_EQ(qz::LoadDriverModule(nullptr), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

// A bare name is never looked for in the current folder: a module planted there (here
// under the names the system loads by bare name) does not run, while the same file
// named by its full path loads.
TEST_F(Modules, AModulePlantedInTheCurrentFolderIsNotLoaded) {
  namespace fs = std::filesystem;
  const fs::path planted = fs::path(root_.path()) / "planted";
  fs::create_directories(planted);
  const std::string probe = qz::HostModulePath(qz::test::TestModulePath(u"QzProbe.DLL"));
  for (const char* name : {"MPR.so", "HTUI.so", "QzPlanted.so"}) fs::copy_file(probe, planted / name);
  const fs::path before = fs::current_path();
  fs::current_path(planted);
  qz::ClearDebugLines();
  for (const char16_t* name : {u"MPR.DLL", u"HTUI.DLL", u"QzPlanted.DLL", u"qzplanted"}) {
    HMODULE h = LoadLibraryW(name);
    EXPECT_TRUE(h == nullptr || GetProcAddress(h, "ProbeSetLastError") == nullptr) << qz::Narrow(name);
    if (h) FreeLibrary(h);
  }
  EXPECT_EQ(CountDebug(u"QzProbe attach"), 0);
  fs::current_path(before);
  HMODULE full = LoadLibraryW(qz::WindowsPath((planted / "QzPlanted.so").string()).c_str());
  EXPECT_NE(full, nullptr);
  if (full) FreeLibrary(full);
}
