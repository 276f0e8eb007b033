/*
 * Tests module start-up: classifying the operating system, choosing the window-class prefix,
 * walking the class registration slots, attach and detach, and the exported function table. The
 * first tests pass versions, modules and small descriptor tables straight to the functions. The
 * StartUp tests instead fake the system version and drive a whole attach, or load the built module
 * and go through its exports. Attach must come before the state, handle and heap checks, and each
 * attach is paired with a detach so the next round starts clean.
 */
#include "ControlTypes.h"
#include "FuncTable.h"
#include "ModuleInfo.h"
#include "ModuleState.h"
#include "PrivateHeap.h"
#include "TrackedHandles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TempRoot.h"

namespace {

using namespace uicore;

// Build number and service pack text stay zero, so the class can depend only on the three
// arguments.
OSVERSIONINFOW Version(DWORD major, DWORD minor, DWORD platform) {
  OSVERSIONINFOW v{};
  v.dwOSVersionInfoSize = kOsVersionInfoSize;
  v.dwMajorVersion = major;
  v.dwMinorVersion = minor;
  v.dwPlatformId = platform;
  return v;
}

// Major, minor and platform must all match a known row: 4.0 is Windows 95 on one platform and NT 4
// on another, while 4.3 on NT falls to kOsOther.
TEST(OsClasses, VersionAndPlatformGiveTheClass) {
  static_assert(sizeof(OSVERSIONINFOW) == kOsVersionInfoSize);
  constexpr DWORD kWin = VER_PLATFORM_WIN32_WINDOWS, kNT = VER_PLATFORM_WIN32_NT, kWin32s = VER_PLATFORM_WIN32s;
  struct Case {
    DWORD major, minor, platform, osClass;
  } cases[] = {
      {4, 0, kWin, kOsWindows95},  {4, 0, kNT, kOsWindowsNT4},  {4, 0, kWin32s, kOsOther},
      {4, 10, kWin, kOsWindows98}, {4, 90, kWin, kOsWindowsMe}, {5, 0, kNT, kOsWindows2000},
      {5, 1, kNT, kOsWindowsXP},   {5, 2, kNT, kOsWindowsServer2003},
      {4, 3, kNT, kOsOther},       {5, 3, kNT, kOsOther},       {6, 0, kNT, kOsOther},
      {3, 95, kWin, kOsOther},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClassifyOs(TRUE, TRUE, Version(c.major, c.minor, c.platform)), c.osClass)
        << c.major << "." << c.minor << " platform " << c.platform;
    // Without the new shell the version no longer matters: every row, even the unknown ones, gives
    // kOsOldShell.
    EXPECT_EQ(ClassifyOs(FALSE, TRUE, Version(c.major, c.minor, c.platform)), DWORD(kOsOldShell));
  }
  // 5.1 on NT is XP in the table above, but a FALSE second argument turns it into kOsOther.
  EXPECT_EQ(ClassifyOs(TRUE, FALSE, Version(5, 1, kNT)), DWORD(kOsOther));
}

// The packed version holds the major number in the low byte and the minor in the next: 0x5F03 is
// 3.95 and passes, 0x5E03 is 3.94 and does not. Without the extended version, 4.0 and 4.10 also
// give FALSE, because their minor bytes, 0 and 10, are below 95.
TEST(OsClasses, NewShellNeedsTheExtendedVersionOr395) {
  struct Case {
    BOOL versionEx;
    DWORD packed;
    BOOL newShell;
  } cases[] = {
      {TRUE, 0x0105, TRUE},   {FALSE, 0x5F03, TRUE},  {FALSE, 0x6003, TRUE},
      {FALSE, 0x5E03, FALSE}, {FALSE, 0x0004, FALSE}, {FALSE, 0x0A04, FALSE},
  };
  for (const Case& c : cases) EXPECT_EQ(HasNewShell(c.versionEx, c.packed), c.newShell) << std::hex << c.packed;
}

TEST(ClassPrefix, StringThousandOfTheModuleElseConfig) {
  qz::test::TempRoot root;
  // Loading as a data file gives access to the resources without running the module's entry point.
  HMODULE core = LoadLibraryExW(qz::test::DeliverablePath(u"QZ2PS3C.so").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  HMODULE other = LoadLibraryExW(qz::test::TestModulePath(u"QzPaperNames.so").c_str(), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_TRUE(core && other);
  WCHAR buffer[kClassPrefixChars];
  LoadClassPrefix(core, buffer);
  EXPECT_EQ(std::u16string(buffer), u"QZ2PS3C_4_1_2_31");
  // The buffer still holds the longer first prefix, so the fallback must overwrite it and end the
  // string itself.
  LoadClassPrefix(other, buffer);
  EXPECT_EQ(std::u16string(buffer), u"CONFIG");
  FreeLibrary(core);
  FreeLibrary(other);
}

// Window-class slots of test types: each records its call; type 2's fails.
std::vector<std::u16string> g_calls;
BOOL WINAPI RegisterOk(HMODULE, LPCWSTR prefix) {
  g_calls.push_back(std::u16string(prefix) + u"_Ok");
  return TRUE;
}
BOOL WINAPI RegisterFails(HMODULE, LPCWSTR prefix) {
  g_calls.push_back(std::u16string(prefix) + u"_Fails");
  return FALSE;
}

TEST(WindowClassSlots, WalkStopsAtTheFirstFailure) {
  // Zeroed descriptors leave every slot null, and the walk must pass over a null slot without
  // counting it as a failure. Slot constants count from 1, hence the - 1 on each index.
  ControlTypeDescriptor types[4] = {};
  for (LONG i = 0; i < 4; ++i) types[i].dwTypeId = i;
  types[0].pfnSlot[kSlotRegisterWindowClass - 1] = qz::ProcOf(RegisterOk);
  // Type 1 has no window class.
  types[2].pfnSlot[kSlotRegisterWindowClass - 1] = qz::ProcOf(RegisterFails);
  // This slot would succeed, but type 2 fails first, so it must leave no entry in g_calls.
  types[3].pfnSlot[kSlotRegisterWindowClass - 1] = qz::ProcOf(RegisterOk);
  // RegisterOk serves here just to record the call; type 3 alone has an unregister slot, so one
  // entry is expected.
  types[3].pfnSlot[kSlotUnregisterWindowClass - 1] = qz::ProcOf(RegisterOk);
  g_calls.clear();
  EXPECT_FALSE(CallWindowClassSlots(types, kSlotRegisterWindowClass, nullptr, u"CONFIG"));
  EXPECT_EQ(g_calls, (std::vector<std::u16string>{u"CONFIG_Ok", u"CONFIG_Fails"}));
  g_calls.clear();
  EXPECT_TRUE(CallWindowClassSlots(types, kSlotUnregisterWindowClass, nullptr, u"P"));
  EXPECT_EQ(g_calls, (std::vector<std::u16string>{u"P_Ok"}));
  // The built-in table: 48 types in ascending id order.
  auto builtIns = BuiltInControlTypes();
  ASSERT_EQ(builtIns.size(), size_t(kBuiltInControlTypes));
  // Position and id must agree, so a type inserted out of order fails here.
  for (size_t i = 0; i < builtIns.size(); ++i) EXPECT_EQ(builtIns[i].dwTypeId, LONG(i));
}

class StartUp : public qz::test::MachineTest {
 protected:
  // The attach test ends with the version set to 4.0, so 5.1 is put back for whatever runs next.
  void TearDown() override { qz::SetOsVersion(5, 1, 2600); }
};

TEST_F(StartUp, AttachSetsTheShellFlagsMessagesAndOsClassAndDetachReleasesHandles) {
  const struct {
    DWORD major, minor, osClass;
  } systems[] = {{5, 0, kOsWindows2000}, {5, 1, kOsWindowsXP}, {5, 2, kOsWindowsServer2003}};
  // Each round expects a different class, so the value remembered in one round must not survive
  // into the next attach.
  for (const auto& system : systems) {
    qz::SetOsVersion(system.major, system.minor, 2195);
    ASSERT_TRUE(CoreProcessAttach(GetModuleHandleW(nullptr)));
    const CoreModuleState& s = ModuleState();
    EXPECT_TRUE(s.fNewShell);
    EXPECT_FALSE(s.fLegacyLook);
    EXPECT_EQ(s.uHelpMessage, RegisterWindowMessageW(u"commdlg_help"));
    EXPECT_EQ(s.uPopupMessage, RegisterWindowMessageW(u"Popup_Message"));
    EXPECT_EQ(GetOsClass(), system.osClass);
    // 4.0 would give another class if it were worked out again; the unchanged answer shows the
    // first result is kept.
    qz::SetOsVersion(4, 0, 950);
    EXPECT_EQ(GetOsClass(), system.osClass);  // computed once
    // The test program has no string 1000.
    EXPECT_EQ(std::u16string(GetClassPrefix(s.hModule)), u"CONFIG");

    // What the core still holds at detach is released then.
    void* block = PrivateAlloc(100);
    EXPECT_NE(block, nullptr);
    HGLOBAL global = GlobalAlloc(GMEM_MOVEABLE, 32);
    // The block is still locked when detach runs, so the release has to cope with a lock that is
    // still held.
    GlobalLock(global);
    ASSERT_TRUE(TrackHandle(kTrackGlobal, global));
    CoreProcessDetach();
    // GlobalSize gives 0 for a handle that is no longer valid, which shows the block was freed.
    EXPECT_EQ(GlobalSize(global), 0u);
    EXPECT_EQ(PrivateAlloc(100), nullptr);  // the heap is gone
  }
}

TEST_F(StartUp, TheModuleHandsOutOneTableWithTheClientStubs) {
  HMODULE core = LoadLibraryW(qz::test::DeliverablePath(u"QZ2PS3C.so").c_str());
  ASSERT_NE(core, nullptr);
  auto get = qz::ProcAs<PFN_GetUIFuncTable>(GetProcAddress(core, "GetUIFuncTable"));
  ASSERT_NE(get, nullptr);
  UiFuncTable* table = get();
  ASSERT_NE(table, nullptr);
  // Callers share one table, so a second call must return the same pointer, not a fresh copy.
  EXPECT_EQ(get(), table);

  // A FARPROC carries no signature, so each stub is cast to a type with its own argument count
  // before the call.
  typedef LONG_PTR (*F1)(LONG_PTR);
  typedef LONG_PTR (*F2)(LONG_PTR, LONG_PTR);
  typedef LONG_PTR (*F3)(LONG_PTR, LONG_PTR, LONG_PTR);
  typedef LONG_PTR (*F4)(LONG_PTR, LONG_PTR, LONG_PTR, LONG_PTR);
  typedef LONG_PTR (*F5)(LONG_PTR, LONG_PTR, LONG_PTR, LONG_PTR, LONG_PTR);
  auto& pfn = table->pfn;
  EXPECT_EQ(qz::ProcAs<F5>(pfn[0])(1, 2, 3, 4, 5), 0);
  EXPECT_EQ(qz::ProcAs<F5>(pfn[1])(1, 2, 3, 4, 5), 0);
  EXPECT_EQ(qz::ProcAs<F2>(pfn[2])(1, 2), 0);
  EXPECT_EQ(qz::ProcAs<F3>(pfn[3])(1, 2, 3), 0);
  // Slot 4 is the one stub among the first nine that answers 1 instead of 0.
  EXPECT_EQ(qz::ProcAs<F4>(pfn[4])(1, 2, 3, 4), 1);
  EXPECT_EQ(qz::ProcAs<F4>(pfn[5])(1, 2, 3, 4), 0);
  EXPECT_EQ(qz::ProcAs<F4>(pfn[6])(1, 2, 3, 4), 0);
  EXPECT_EQ(qz::ProcAs<F3>(pfn[7])(1, 2, 3), 0);
  EXPECT_EQ(qz::ProcAs<F1>(pfn[8])(1), 0);
  // The core's own entry points are in their slots (each tested with its functions).
  for (int slot : {9, 10, 11, 12, 13, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 41, 42, 45, 46,
                   47, 48, 50, 51})
    EXPECT_NE(pfn[slot], nullptr) << slot;

  // A client's services stay in place for the next caller.
  const FARPROC mine = qz::ProcOf(DefSlotReturnZero1);
  pfn[0] = mine;
  // Asking for the table again must not refill it with the default stubs, or the client's entry
  // would be lost.
  EXPECT_EQ(get()->pfn[0], mine);

  const ModuleInfoRecord* info = QueryModuleInfo(core);
  ASSERT_NE(info, nullptr);
  EXPECT_STREQ(info->pszModule, "Module: QZ2PS3C");
  EXPECT_STREQ(info->pszVersion, "Version: UI-Core Module: ER 1.9.0.10 Time Stamp: 14:28:52 Mar  2 2006");
  EXPECT_TRUE(FreeLibrary(core));
}

}  // namespace
