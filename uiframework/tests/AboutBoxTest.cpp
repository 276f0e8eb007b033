// The About box and the module display types on real sheets served by the UI DLL's service
// table: the modules the model's module table names, found in the printer-driver and system
// folders, listed with their roles and product versions, or with Ctrl and Shift held down
// with the lines of their ModuleInfo records; F1 through the keyboard hook; the printer name
// and About caption types.
#include <prsht.h>
#include <qz/user.h>
#include <winspool.h>

#include <filesystem>
#include <memory>

#include "AboutBox.h"
#include "Help.h"
#include "LegacyLook.h"
#include "ModuleDisplay.h"
#include "PageRuntime.h"
#include "SheetBuilder.h"
#include "SheetSession.h"

namespace {

using namespace sheettest;

constexpr DWORD kList = 410, kCombo = 411, kName = 412, kCaption = 413, kFrameStatic = 414;

std::vector<std::u16string> ListLines(HWND list, bool combo = false) {
  std::vector<std::u16string> out;
  const LRESULT n = SendMessageW(list, combo ? CB_GETCOUNT : LB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < n; ++i) {
    WCHAR buffer[256] = {};
    SendMessageW(list, combo ? CB_GETLBTEXT : LB_GETTEXT, WPARAM(i), LPARAM(buffer));
    out.push_back(buffer);
  }
  return out;
}

// What the About box showed.
struct AboutSeen {
  std::u16string caption, printer;
  std::vector<std::u16string> lines;
  bool hooked = false;
  std::vector<std::u16string> helpOnF1, helpOnShiftF1;
};

class About : public SheetSession {
 protected:
  void SetUp() override {
    SheetSession::SetUp();
    about_ = LoadLibraryW(qz::test::TestModulePath(u"QzAboutPages.so").c_str());
    ASSERT_NE(about_, nullptr);
    ModuleState().hModule = about_;
    session_.hLanguage = about_;
    session_.hDriverModule = about_;
    session_.pszSheetCaption = caption_;
    session_.pszPrinterName = printer_;
    session_.pszAboutCaption = aboutCaption_;
    // Slot 2 and slot 5 are the flagged ones; slot 3 names no file and slot 4 (the property
    // sheet) is never listed.
    modules_[0] = {u"ABOUTDBG.DLL", nullptr, 0, 801, nullptr};
    modules_[1] = {u"ABOUTPLN.DLL", nullptr, 0, 802, nullptr};
    modules_[2] = {u"MISSING.DLL", nullptr, 0, 803, nullptr};
    modules_[3] = {nullptr, nullptr, 0, 805, nullptr};
    modules_[4] = {u"ABOUTPLN.DLL", nullptr, 0, 806, nullptr};
    modules_[5] = {u"ABOUTPLN.DLL", nullptr, 0, 804, nullptr};
    model_.pModuleTable = modules_;
    model_.dwModuleCount = 6;
    pages_list_ = {TestPage(5003, 0)};
    pageTable_.dwPageCount = 1;
    pageTable_.pPages = pages_list_.data();
    // The debug build lies in the driver folder's "2", the plain one in the system folder.
    WCHAR driver[260] = {};
    DWORD needed = 0;
    ASSERT_TRUE(GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(driver), sizeof driver,
                                           &needed));
    const std::string driverHost = qz::HostPath(driver);
    const std::string system = qz::HostPath(qz::SystemDirectory());
    std::filesystem::create_directories(driverHost + "/2");
    std::filesystem::create_directories(system);
    std::filesystem::copy_file(qz::test::TestModuleDir() + "/QzAboutDebug.so", driverHost + "/2/ABOUTDBG.DLL",
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(qz::test::TestModuleDir() + "/QzAboutPlain.so", system + "/ABOUTPLN.DLL",
                               std::filesystem::copy_options::overwrite_existing);
    driver_ = driver;
    qz::ClearDebugLines();
  }
  void TearDown() override {
    qz::user::SetDialogResponder(nullptr);
    qz::user::InjectKey(VK_CONTROL, false);
    qz::user::InjectKey(VK_SHIFT, false);
    SheetSession::TearDown();
    if (about_ != nullptr) FreeLibrary(about_);
  }
  static std::vector<std::u16string> HelpLines() {
    std::vector<std::u16string> out;
    for (const auto& l : qz::DebugLines())
      if (l.rfind(u"WinHelp: ", 0) == 0) out.push_back(l);
    qz::ClearDebugLines();
    return out;
  }
  // Opens the sheet, presses About on its page and looks at the box.
  AboutSeen OpenAbout(bool ctrlShift) {
    AboutSeen seen;
    HWND sheet = nullptr;
    qz::user::SetDialogResponder([&](HWND dialog) {
      if (GetDlgItem(dialog, kAboutListControl) != nullptr) {
        WCHAR text[256] = {};
        GetWindowTextW(dialog, text, 256);
        seen.caption = text;
        GetDlgItemTextW(dialog, kAboutPrinterControl, text, 256);
        seen.printer = text;
        seen.lines = ListLines(GetDlgItem(dialog, kAboutListControl));
        qz::user::InjectKey(VK_CONTROL, false);
        qz::user::InjectKey(VK_SHIFT, false);
        {
          SheetLock s(sheet);
          seen.hooked = s->hKeyboardHook != nullptr && s->cHookUses == 1;
        }
        SetFocus(GetDlgItem(dialog, kAboutListControl));
        qz::ClearDebugLines();
        qz::user::PressKey(VK_F1);
        seen.helpOnF1 = HelpLines();
        qz::user::InjectKey(VK_SHIFT, true);
        qz::user::PressKey(VK_F1);
        qz::user::InjectKey(VK_SHIFT, false);
        seen.helpOnShiftF1 = HelpLines();
        qz::user::ClickWindow(GetDlgItem(dialog, IDOK));
        return;
      }
      sheet = dialog;
      HWND page = PropSheet_GetCurrentPageHwnd(dialog);
      if (ctrlShift) {
        qz::user::InjectKey(VK_CONTROL, true);
        qz::user::InjectKey(VK_SHIFT, true);
      }
      SendMessageW(page, WM_COMMAND, MAKEWPARAM(kAboutButtonId, BN_CLICKED), 0);
      {
        SheetLock s(sheet);
        EXPECT_EQ(s->hKeyboardHook, nullptr) << "the hook goes with the box";
        EXPECT_EQ(s->cHookUses, 0);
      }
      qz::user::ClickWindow(GetDlgItem(dialog, IDCANCEL));
    });
    BuildPropertySheet(Services(), &session_);
    return seen;
  }

  HMODULE about_ = nullptr;
  WCHAR caption_[32] = u"Office Printer";
  WCHAR printer_[32] = u"Office Printer on Floor 2";
  WCHAR aboutCaption_[32] = u"About Office Printer";
  ModuleTableEntry modules_[6] = {};
  std::vector<PageRecord> pages_list_;
  std::vector<ItemRecord> items_;
  std::u16string driver_;
};

// Every listed module shows its role, a tab and its product version (with the special build
// and "(debug)" as its flags say); a module found nowhere shows "(information missing)"
// alone; a role of two lines gives two list lines. F1 opens the help, Shift+F1 does not.
TEST_F(About, ListsEveryModuleWithItsVersion) {
  const AboutSeen seen = OpenAbout(false);
  EXPECT_EQ(seen.caption, u"About Office Printer");
  EXPECT_EQ(seen.printer, u"Office Printer on Floor 2");
  EXPECT_EQ(seen.lines, (std::vector<std::u16string>{u"Graphics Role\t7.2.0.1 lab (debug)", u"Interface Role",
                                                     u"Second line\t1.0.3", u"(information missing)",
                                                     u"Flagged Role\t1.0.3"}));
  EXPECT_TRUE(seen.hooked);
  ASSERT_EQ(seen.helpOnF1.size(), 1u);
  EXPECT_NE(seen.helpOnF1[0].find(u"ABOUT.HLP command 1"), std::u16string::npos) << qz::Narrow(seen.helpOnF1[0]);
  EXPECT_TRUE(seen.helpOnShiftF1.empty());
}

// With Ctrl and Shift held down the box lists, for every found module whose flag is clear,
// its role and the module and version lines of its ModuleInfo record, exported by ordinal
// 2000 or only by name.
TEST_F(About, CtrlShiftListsTheModuleInfoRecords) {
  const AboutSeen seen = OpenAbout(true);
  EXPECT_EQ(seen.lines,
            (std::vector<std::u16string>{u"Graphics Role", u"Module: QZDEBUG", u"Version: 7.2", u"Interface Role",
                                         u"Second line", u"Module: QZPLAIN", u"Version: 1.0"}));
}

// The module's own string 760 names a role of -1; the lines of a module list type split
// and widen as their kind says.
TEST_F(About, OwnRolesAndListExtents) {
  HGLOBAL h = NewSheetState(Services(), &session_, kSettingsBufferSize, nullptr);
  ASSERT_NE(h, nullptr);
  std::unique_ptr<void, void (*)(void*)> freeState(h, [](void* p) { FreeSheetState(static_cast<HGLOBAL>(p)); });
  SheetLock s(h);
  ASSERT_TRUE(s);
  s->hResourceModule = about_;
  const std::u16string debug = driver_ + u"\\2\\ABOUTDBG.DLL";
  EXPECT_EQ(ResolveModulePath(u"ABOUTDBG.DLL"), debug);
  EXPECT_EQ(ResolveModulePath(u"aboutpln.dll").empty(), false);
  EXPECT_EQ(ResolveModulePath(u"MISSING.DLL"), u"");
  EXPECT_EQ(ModuleRoleText(s.get(), kOwnRole, debug.c_str()), u"Own Role");
  EXPECT_EQ(ModuleRoleText(s.get(), 801, debug.c_str()), u"Graphics Role");
  EXPECT_EQ(GetModuleVersionText(s.get(), (qz::SystemDirectory() + u"\\ABOUTPLN.DLL").c_str()), u"1.0.3");
  EXPECT_EQ(GetModuleVersionText(s.get(), u"C:\\NOWHERE.DLL"), u"(information missing)");

  HWND host = CreateWindowExW(0, u"Static", u"", WS_POPUP, 0, 0, 300, 200, nullptr, nullptr, nullptr, nullptr);
  HWND narrow = CreateWindowExW(0, u"ListBox", u"", WS_CHILD | WS_VISIBLE | WS_HSCROLL, 0, 0, 60, 80, host, nullptr,
                                nullptr, nullptr);
  HWND combo = CreateWindowExW(0, u"ComboBox", u"", WS_CHILD | WS_VISIBLE | CBS_DROPDOWNLIST, 0, 90, 60, 80, host,
                               nullptr, nullptr, nullptr);
  RECT client{};
  GetClientRect(narrow, &client);
  HDC dc = GetDC(narrow);
  SIZE plain{};
  const std::u16string wide = u"A rather long module role";
  GetTextExtentPoint32W(dc, wide.c_str(), int(wide.size()), &plain);
  const INT stop = 100;
  const int tabbed = LOWORD(GetTabbedTextExtentW(dc, (u"x\t" + wide).c_str(), int(wide.size()) + 2, 1, &stop));
  ReleaseDC(narrow, dc);

  int widest = 0;
  AddListLines(narrow, ModuleListKind::kAboutList, u"\n" + wide + u"\n\nab\n", &widest);
  EXPECT_EQ(ListLines(narrow), (std::vector<std::u16string>{wide, u"ab"}));
  EXPECT_EQ(SendMessageW(narrow, LB_GETHORIZONTALEXTENT, 0, 0), plain.cx + 4);
  SendMessageW(narrow, LB_RESETCONTENT, 0, 0);
  widest = 0;
  AddListLines(narrow, ModuleListKind::kTypeList, u"x\t" + wide, &widest);
  EXPECT_EQ(SendMessageW(narrow, LB_GETHORIZONTALEXTENT, 0, 0), tabbed + client.right / 2);
  widest = 0;
  AddListLines(combo, ModuleListKind::kTypeCombo, u"one\ntwo", &widest);
  EXPECT_EQ(ListLines(combo, true), (std::vector<std::u16string>{u"one", u"two"}));
  DestroyWindow(host);
}

// Types 41 and 42 list the modules in a list box (a tab between role and version) and a combo
// box (four blanks); 43 shows the printer's name; 44 the About caption in a text control, or
// as the page's caption when its control is a frame or missing. When the UI DLL answers
// event 7, it gets event 1 and the control is left alone.
TEST_F(About, DisplayTypesShowModulesPrinterAndCaption) {
  items_ = {Item(kTypeModuleList, kList, kNoLocation, 7), Item(kTypeModuleCombo, kCombo), Item(kTypePrinterName, kName),
            Item(kTypeAboutCaption, kCaption)};
  pages_list_[0].descriptor.dwItemCount = DWORD(items_.size());
  pages_list_[0].descriptor.pItems = items_.data();
  std::vector<std::u16string> list, combo;
  std::u16string name, caption, pageCaption;
  auto look = [&](HWND sheet) {
    HWND page = PropSheet_GetCurrentPageHwnd(sheet);
    list = ListLines(GetDlgItem(page, int(kList)));
    combo = ListLines(GetDlgItem(page, int(kCombo)), true);
    name = WindowText(GetDlgItem(page, int(kName)));
    caption = WindowText(GetDlgItem(page, int(kCaption)));
    pageCaption = WindowText(page);
    qz::user::ClickWindow(GetDlgItem(sheet, IDCANCEL));
  };
  qz::user::SetDialogResponder(look);
  BuildPropertySheet(Services(), &session_);
  EXPECT_EQ(list, (std::vector<std::u16string>{u"Graphics Role\t7.2.0.1 lab (debug)", u"Interface Role",
                                               u"Second line\t1.0.3", u"(information missing)",
                                               u"Flagged Role\t1.0.3"}));
  EXPECT_EQ(combo, (std::vector<std::u16string>{u"Graphics Role    7.2.0.1 lab (debug)", u"Interface Role",
                                                u"Second line    1.0.3", u"(information missing)",
                                                u"Flagged Role    1.0.3"}));
  EXPECT_EQ(name, u"Office Printer on Floor 2");
  EXPECT_EQ(caption, u"About Office Printer");
  EXPECT_NE(pageCaption, u"About Office Printer");

  // The caption on a frame static, or without a control, becomes the page's own.
  for (DWORD id : {kFrameStatic, kNoControlId}) {
    items_[3].dwControlId = id;
    BuildPropertySheet(Services(), &session_);
    EXPECT_EQ(pageCaption, u"About Office Printer") << id;
  }

  // The UI DLL takes event 7 for the list: it hears event 1 and the list stays empty.
  items_[3].dwControlId = kCaption;
  g_sinkAnswers = true;
  g_sinkAnswer = 1;
  events_.clear();
  BuildPropertySheet(Services(), &session_);
  EXPECT_TRUE(list.empty());
  std::vector<DWORD> kinds;
  for (const ControlEvent& e : events_)
    if (e.dwControlId == kList) kinds.push_back(e.dwKind);
  ASSERT_GE(kinds.size(), 2u);
  EXPECT_EQ(kinds[0], DWORD(kEventMayAct));
  EXPECT_EQ(kinds[1], DWORD(kEventAction));
}

// On the old shell the core's own sheet and its About box wear the legacy look: the colours
// are built as the sheet starts, the About box's controls are dressed, and a change of the
// system colours while the box is open renews them.
TEST_F(About, OnTheOldShellTheSheetAndTheAboutBoxWearTheLegacyLook) {
  HMODULE core = LoadLibraryExW(qz::test::DeliverablePath(u"QZ2PS3C.so").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(core, nullptr);
  CoreModuleState& m = ModuleState();
  const HMODULE savedModule = m.hModule;
  m.hModule = core;  // the glyphs come from the core's own resources
  m.fNewShell = FALSE;
  bool builtAtStart = false, aboutDressed = false;
  COLORREF renewedFace = 0;
  const COLORREF newFace = RGB(201, 181, 161);
  qz::user::SetDialogResponder([&](HWND dialog) {
    if (GetDlgItem(dialog, kAboutListControl) != nullptr) {
      HWND ok = GetDlgItem(dialog, IDOK);
      aboutDressed = ok != nullptr && GetPropW(ok, kLegacyProcProperty) != nullptr;
      const INT id = COLOR_BTNFACE;
      const COLORREF old = GetSysColor(id);
      SetSysColors(1, &id, &newFace);
      renewedFace = LegacyLook().colours[kLegacyFace];
      SetSysColors(1, &id, &old);
      qz::user::ClickWindow(ok);
      return;
    }
    builtAtStart = LegacyLook().fBuilt != FALSE;
    SendMessageW(PropSheet_GetCurrentPageHwnd(dialog), WM_COMMAND, MAKEWPARAM(kAboutButtonId, BN_CLICKED), 0);
    qz::user::ClickWindow(GetDlgItem(dialog, IDCANCEL));
  });
  BuildPropertySheet(Services(), &session_);
  m.hModule = savedModule;
  m.fLegacyLook = FALSE;
  LegacyLookFree();
  LegacyLookReset();
  FreeLibrary(core);
  EXPECT_TRUE(builtAtStart);
  EXPECT_TRUE(aboutDressed);
  EXPECT_EQ(renewedFace, newFace);
}

}  // namespace
