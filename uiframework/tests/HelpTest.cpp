// Help, tooltips and message boxes on real property sheets served by the UI DLL's service
// table: the help file the sheet's string 700 names (WinHelp, or HTML Help through a
// stand-in HHCTRL.OCX), the tooltip window driven by its timer on the virtual clock and by
// injected mouse and key input, and the sheet's message boxes.
#include <prsht.h>
#include <qz/user.h>

#include <filesystem>

#include "FuncTable.h"
#include "Help.h"
#include "PageRuntime.h"
#include "SheetBuilder.h"
#include "SheetFrame.h"
#include "SheetSession.h"
#include "TextFields.h"

namespace {

using namespace sheettest;

constexpr LONG kTipType = 3201;  // a control type whose tooltip text is its own
constexpr DWORD kStaple = 120, kEdit = 121;
constexpr LONG kPageHelp = 77, kStapleHelp = 55;

LPCWSTR WINAPI TipText(HWND, const ItemRecord*, SheetState*, DWORD ctrlId, POINT*) {
  return ctrlId == kStaple ? u"Staple the set" : nullptr;
}

struct Box {
  std::u16string text, caption;
  UINT type;
};

std::vector<UINT> g_cancelled;
LRESULT CALLBACK CaptureProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_CANCELMODE) g_cancelled.push_back(m);
  return DefWindowProcW(h, m, w, l);
}

class Help : public SheetSession {
 protected:
  void SetUp() override {
    SheetSession::SetUp();
    ModuleState().hModule = pages_;
    ASSERT_TRUE(RegisterTooltipClass(pages_, GetClassPrefix(ModuleState().hModule)));
    ControlTypeDescriptor d{};
    d.dwTypeId = kTipType;
    d.pfnSlot[kSlotGetTooltipText - 1] = qz::ProcOf(TipText);
    ASSERT_TRUE(RegisterControlType(&d, 0, 0));
    session_.pszSheetCaption = caption_;
    session_.pszPrinterName = caption_;
    items_ = {Item(kTipType, kStaple), Item(kTipType, kEdit)};
    items_[0].dwHelpContext = kStapleHelp;
    pages_list_ = {TestPage(5003, 0)};
    PageDescriptor& page = pages_list_[0].descriptor;
    page.lHelpContext = kPageHelp;
    page.pHelpIds = helpIds_;
    page.dwItemCount = DWORD(items_.size());
    page.pItems = items_.data();
    pageTable_.dwPageCount = 1;
    pageTable_.pPages = pages_list_.data();
    WCHAR path[MAX_PATH] = {};
    GetModuleFileNameW(pages_, path, MAX_PATH);
    helpPath_ = path;
    helpPath_ = helpPath_.substr(0, helpPath_.rfind(u'\\') + 1) + u"SHEET.HLP";
    qz::ClearDebugLines();
  }
  void TearDown() override {
    qz::user::SetDialogResponder(nullptr);
    qz::SetMessageBoxResponder(nullptr);
    UnregisterTooltipClass(pages_, GetClassPrefix(ModuleState().hModule));
    SheetSession::TearDown();
  }
  static void InstallHtmlHelp() {
    const std::string system = qz::HostPath(qz::SystemDirectory());
    std::filesystem::create_directories(system);
    std::filesystem::copy_file(qz::test::TestModuleDir() + "/QzFakeHtmlHelp.so", system + "/HHCTRL.so",
                               std::filesystem::copy_options::overwrite_existing);
  }
  // The help lines written since the last clear.
  static std::vector<std::u16string> HelpLines() {
    std::vector<std::u16string> out;
    for (const auto& l : qz::DebugLines())
      if (l.rfind(u"WinHelp: ", 0) == 0 || l.rfind(u"HtmlHelp: ", 0) == 0) out.push_back(l);
    qz::ClearDebugLines();
    return out;
  }
  std::u16string WinHelpLine(int command, ULONG_PTR data) const {
    return u"WinHelp: " + helpPath_ + u" command " + qz::Widen(std::to_string(command)) + u" data " +
           qz::Widen(std::to_string(data));
  }
  static POINT CentreOf(HWND control) {
    RECT r{};
    GetWindowRect(control, &r);
    return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  }
  static void Tick() {
    qz::user::AdvanceClock(kTooltipTimerMs);
    qz::user::PumpMessages();
  }

  WCHAR caption_[32] = u"Office Printer";
  DWORD helpIds_[3] = {kStaple, 900, 0};
  std::vector<ItemRecord> items_;
  std::vector<PageRecord> pages_list_;
  std::u16string helpPath_;
};

// The Help button, F1 on the new shell (WM_HELP), PSN_HELP and the page's end reach WinHelp
// with the help file beside the language module; the focused item's context wins over the
// page's.
TEST_F(Help, PageHelpGoesToWinHelpBesideTheLanguageModule) {
  std::vector<std::u16string> button, item, wmHelp, psnHelp;
  qz::user::SetDialogResponder([&](HWND sheet) {
    HWND page = PropSheet_GetCurrentPageHwnd(sheet);
    qz::ClearDebugLines();
    SetFocus(GetDlgItem(page, int(kEdit)));
    SendMessageW(page, WM_COMMAND, MAKEWPARAM(kHelpButtonId, BN_CLICKED), LPARAM(GetDlgItem(page, 306)));
    button = HelpLines();
    SetFocus(GetDlgItem(page, int(kStaple)));
    SendMessageW(page, WM_COMMAND, MAKEWPARAM(kHelpButtonId, BN_CLICKED), LPARAM(GetDlgItem(page, 306)));
    item = HelpLines();
    HELPINFO info{sizeof(HELPINFO), HELPINFO_WINDOW, int(kStaple), GetDlgItem(page, int(kStaple)), 0, {}};
    SendMessageW(page, WM_HELP, 0, LPARAM(&info));
    wmHelp = HelpLines();
    NMHDR header{sheet, 0, UINT(PSN_HELP)};
    SendMessageW(page, WM_NOTIFY, 0, LPARAM(&header));
    psnHelp = HelpLines();
    qz::user::ClickWindow(GetDlgItem(sheet, IDCANCEL));
  });
  BuildPropertySheet(Services(), &session_);
  EXPECT_EQ(button, std::vector<std::u16string>{WinHelpLine(HELP_CONTEXT, kPageHelp)});
  EXPECT_EQ(item, std::vector<std::u16string>{WinHelpLine(HELP_CONTEXT, kStapleHelp)});
  EXPECT_EQ(wmHelp, std::vector<std::u16string>{WinHelpLine(HELP_WM_HELP, reinterpret_cast<ULONG_PTR>(helpIds_))});
  EXPECT_EQ(psnHelp, std::vector<std::u16string>{WinHelpLine(HELP_CONTEXT, kPageHelp)});
  EXPECT_EQ(HelpLines(), std::vector<std::u16string>{WinHelpLine(HELP_QUIT, 0)}) << "the page's end";
}

// A ".chm" name (any case) in the sheet's override of string 700 opens HTML Help with the
// commands mapped; without HHCTRL.OCX every request answers 0. The override belongs to its
// sheet only.
TEST_F(Help, ChmNamesGoToHtmlHelpWhenItIsThere) {
  std::vector<LONG_PTR> missing, present;
  std::vector<std::u16string> lines;
  qz::user::SetDialogResponder([&](HWND sheet) {
    HWND page = PropSheet_GetCurrentPageHwnd(sheet);
    SheetLock s(sheet);
    ASSERT_TRUE(AddTextOverride(s.get(), LONG(kHelpFileStringId), u"Guide.CHM"));
    for (UINT command : {1u, 12u}) missing.push_back(ShowHelp(s.get(), page, command, 5));
    EXPECT_TRUE(HelpLines().empty());
    InstallHtmlHelp();
    for (UINT command : {1u, 2u, 3u, 10u, 12u, 4u})  // context, quit, contents, context menu, WM_HELP, other
      present.push_back(ShowHelp(s.get(), page, command, 9));
    lines = HelpLines();
    qz::user::ClickWindow(GetDlgItem(sheet, IDCANCEL));
  });
  BuildPropertySheet(Services(), &session_);
  EXPECT_EQ(missing, (std::vector<LONG_PTR>{0, 0}));
  EXPECT_EQ(present, (std::vector<LONG_PTR>{0x4711, 0x4711, 0x4711, 0x4711, 0x4711, 0}));
  EXPECT_EQ(lines, (std::vector<std::u16string>{
                       u"HtmlHelp: Guide.CHM command 15 data 9", u"HtmlHelp: Guide.CHM command 18 data 9",
                       u"HtmlHelp: Guide.CHM command 0 data 9", u"HtmlHelp: Guide.CHM command 16 data 9",
                       u"HtmlHelp: Guide.CHM command 17 data 9"}));
  // The page's end asks HTML Help to close.
  EXPECT_EQ(HelpLines(), std::vector<std::u16string>{u"HtmlHelp: Guide.CHM command 18 data 0"});

  // The next sheet has no override: WinHelp again.
  qz::user::SetDialogResponder([&](HWND sheet) {
    HWND page = PropSheet_GetCurrentPageHwnd(sheet);
    SendMessageW(page, WM_COMMAND, MAKEWPARAM(kHelpButtonId, BN_CLICKED), 0);
    lines = HelpLines();
    qz::user::ClickWindow(GetDlgItem(sheet, IDCANCEL));
  });
  BuildPropertySheet(Services(), &session_);
  EXPECT_EQ(lines, std::vector<std::u16string>{WinHelpLine(HELP_CONTEXT, kPageHelp)});
}

// The tooltip shows the item's text once the cursor has rested for a tick, beside the
// cursor; a held button, a moving cursor, an item without text and the popup flag's being
// off keep it hidden.
TEST_F(Help, TooltipShowsWhereTheCursorRests) {
  struct Seen {
    bool visible;
    std::u16string text;
    RECT rect;
  };
  std::vector<Seen> seen;
  HWND tooltip = nullptr;
  DWORD exStyle = 0, style = 0;
  COLORREF inside = CLR_INVALID;
  qz::user::SetDialogResponder([&](HWND sheet) {
    HWND page = PropSheet_GetCurrentPageHwnd(sheet);
    SheetLock s(sheet);
    ASSERT_TRUE(s);
    tooltip = s->hwndTooltip;
    ASSERT_NE(tooltip, nullptr);
    style = DWORD(GetWindowLongW(tooltip, GWL_STYLE));
    exStyle = DWORD(GetWindowLongW(tooltip, GWL_EXSTYLE));
    auto look = [&] {
      RECT r{};
      GetWindowRect(tooltip, &r);
      seen.push_back({IsWindowVisible(tooltip) != FALSE,
                      s->pszLastTooltip != nullptr ? std::u16string(s->pszLastTooltip) : u"", r});
    };
    const POINT staple = CentreOf(GetDlgItem(page, int(kStaple)));
    qz::user::InjectMouseMove(staple.x, staple.y);
    Tick();  // 0: the position is recorded
    look();
    Tick();  // 1: rested for a tick
    look();
    inside = qz::user::RenderWindow(tooltip).At(3, 3);
    qz::user::InjectKey(VK_LBUTTON, true);
    Tick();  // 2: a button is held
    look();
    qz::user::InjectKey(VK_LBUTTON, false);
    Tick();  // 3: released, still resting
    look();
    for (int i = 1; i <= 2; ++i) {  // 4, 5: moving
      qz::user::InjectMouseMove(staple.x + 6 * i, staple.y);
      Tick();
      look();
    }
    const POINT edit = CentreOf(GetDlgItem(page, int(kEdit)));
    qz::user::InjectMouseMove(edit.x, edit.y);
    Tick();
    Tick();  // 6: resting on an item without text
    look();
    qz::user::InjectMouseMove(staple.x, staple.y);
    Tick();
    SendMessageW(sheet, WM_SYSCOMMAND, 301, 0);  // tooltips off
    Tick();  // 7: resting, but the flag is off
    look();
    qz::user::ClickWindow(GetDlgItem(sheet, IDCANCEL));
  });
  BuildPropertySheet(Services(), &session_);
  EXPECT_EQ(style & (WS_POPUP | WS_DISABLED), DWORD(WS_POPUP | WS_DISABLED));
  EXPECT_EQ(exStyle & (WS_EX_TOOLWINDOW | WS_EX_TOPMOST), DWORD(WS_EX_TOOLWINDOW | WS_EX_TOPMOST));
  ASSERT_EQ(seen.size(), 8u);
  EXPECT_FALSE(seen[0].visible);
  ASSERT_TRUE(seen[1].visible);
  EXPECT_EQ(seen[1].text, u"Staple the set");
  EXPECT_EQ(inside, GetSysColor(COLOR_INFOBK));
  // Half the cursor's size right of and below the cursor, less 4 and 1.
  EXPECT_GT(seen[1].rect.right - seen[1].rect.left, 6);
  EXPECT_GT(seen[1].rect.bottom - seen[1].rect.top, 5);
  const bool visible[8] = {false, true, false, true, false, false, false, false};
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i].visible, visible[i]) << "look " << i;
  EXPECT_EQ(seen[3].rect.left, seen[1].rect.left);
  EXPECT_FALSE(IsWindow(tooltip)) << "the tooltip goes with the sheet";
}

// An item whose type gives no tooltip text of its own shows the text of its text id.
TEST_F(Help, TooltipFallsBackToTheItemsTextId) {
  constexpr LONG kPlainType = 3202;
  ControlTypeDescriptor plain{};
  plain.dwTypeId = kPlainType;
  ASSERT_TRUE(RegisterControlType(&plain, 0, 0));
  items_[1].dwTypeId = DWORD(kPlainType);
  items_[1].dwTextId = 101;  // "Finishing" in the pages' string table
  std::u16string shown;
  bool visible = false;
  qz::user::SetDialogResponder([&](HWND sheet) {
    HWND page = PropSheet_GetCurrentPageHwnd(sheet);
    SheetLock s(sheet);
    ASSERT_TRUE(s);
    const POINT edit = CentreOf(GetDlgItem(page, int(kEdit)));
    qz::user::InjectMouseMove(edit.x, edit.y);
    Tick();
    Tick();
    visible = IsWindowVisible(s->hwndTooltip) != FALSE;
    shown = s->pszLastTooltip != nullptr ? std::u16string(s->pszLastTooltip) : u"";
    qz::user::ClickWindow(GetDlgItem(sheet, IDCANCEL));
  });
  BuildPropertySheet(Services(), &session_);
  UnregisterControlType(&plain, 0, 0);
  EXPECT_TRUE(visible);
  EXPECT_EQ(shown, u"Finishing");
}

// The tooltip sits beside the cursor and is moved back inside the screen at its edge.
TEST_F(Help, TooltipStaysOnTheScreen) {
  std::vector<RECT> rects;
  qz::user::SetDialogResponder([&](HWND sheet) {
    HWND page = PropSheet_GetCurrentPageHwnd(sheet);
    SheetLock s(sheet);
    HWND staple = GetDlgItem(page, int(kStaple));
    for (int x : {0, 1}) {
      // The frame moves so that the control lies where the test wants the cursor.
      RECT sheetRect{}, control{};
      GetWindowRect(sheet, &sheetRect);
      GetWindowRect(staple, &control);
      const POINT want = x == 0 ? POINT{100, 100} : POINT{1020, 764};
      const POINT at{control.left + 2, control.top + 2};
      SetWindowPos(sheet, nullptr, sheetRect.left + want.x - at.x, sheetRect.top + want.y - at.y, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER);
      qz::user::InjectMouseMove(want.x, want.y);
      Tick();
      Tick();
      RECT r{};
      GetWindowRect(s->hwndTooltip, &r);
      rects.push_back(IsWindowVisible(s->hwndTooltip) ? r : RECT{-1, -1, -1, -1});
    }
    qz::user::ClickWindow(GetDlgItem(sheet, IDCANCEL));
  });
  BuildPropertySheet(Services(), &session_);
  ASSERT_EQ(rects.size(), 2u);
  EXPECT_EQ(rects[0].left, 100 + GetSystemMetrics(SM_CXCURSOR) / 2 - 4);
  EXPECT_EQ(rects[0].top, 100 + GetSystemMetrics(SM_CYCURSOR) / 2 - 1);
  EXPECT_EQ(rects[1].right, GetSystemMetrics(SM_CXSCREEN));
  EXPECT_EQ(rects[1].bottom, GetSystemMetrics(SM_CYSCREEN));
}

// The Help button of a file field's Save dialog reaches the frame, which hands it to the
// current page: help on the context the field's dialog text names. Without an open dialog
// the message asks for nothing.
TEST_F(Help, FileDialogHelpButtonShowsTheFieldsHelp) {
  const ItemOption options[4] = {{810, nullptr}, {811, nullptr}, {812, nullptr}, {813, nullptr}};
  ItemRecord field = Item(kTypeFileField, 103, Ss(64));  // edit 103 and its button 104
  field.dwSize = 40;
  field.dwOptionCount = 4;
  field.pOptions = options;
  pages_list_[0] = TestPage(5000, 0);
  pages_list_[0].descriptor.dwItemCount = 1;
  pages_list_[0].descriptor.pItems = &field;
  ModuleState().uHelpMessage = RegisterWindowMessageW(u"commdlg_help");  // as the module's start does
  bool pressed = false;
  std::vector<std::u16string> during, outside;
  qz::user::SetCommonDialogResponder([&](qz::user::CommonDialog, void*) {
    qz::ClearDebugLines();
    pressed = qz::user::PressCommonDialogHelp();
    during = HelpLines();
    return false;
  });
  qz::user::SetDialogResponder([&](HWND sheet) {
    HWND page = PropSheet_GetCurrentPageHwnd(sheet);
    {
      SheetLock s(sheet);
      ASSERT_TRUE(AddTextOverride(s.get(), 810, u"30;"));
      ASSERT_TRUE(AddTextOverride(s.get(), 811, u"1,4321,Save the list as"));
      ASSERT_TRUE(AddTextOverride(s.get(), 812, u"TXT|"));
      ASSERT_TRUE(AddTextOverride(s.get(), 813, u"Text files|*.txt|"));
    }
    SendMessageW(page, WM_COMMAND, MAKEWPARAM(104, BN_CLICKED), LPARAM(GetDlgItem(page, 104)));
    qz::ClearDebugLines();
    SendMessageW(sheet, ModuleState().uHelpMessage, 0, 0);
    outside = HelpLines();
    qz::user::ClickWindow(GetDlgItem(sheet, IDCANCEL));
  });
  BuildPropertySheet(Services(), &session_);
  qz::user::SetCommonDialogResponder(nullptr);
  EXPECT_TRUE(pressed) << "the field asks for a Help button";
  EXPECT_EQ(during, std::vector<std::u16string>{WinHelpLine(HELP_CONTEXT, 4321)});
  EXPECT_TRUE(outside.empty());
  ModuleState().uHelpMessage = 0;
}

// Slot 49 shows a message box for any window of a sheet, cancelling a mouse capture first;
// a window outside every sheet gets 0 and no box.
TEST_F(Help, SheetMessageBoxNeedsASheet) {
  std::vector<Box> boxes;
  qz::SetMessageBoxResponder([&](std::u16string_view text, std::u16string_view caption, UINT type) {
    boxes.push_back({std::u16string(text), std::u16string(caption), type});
    return IDNO;
  });
  WNDCLASSW wc{};
  wc.lpfnWndProc = CaptureProc;
  wc.lpszClassName = u"QzHelpCapture";
  RegisterClassW(&wc);
  HWND outsider = CreateWindowExW(0, u"QzHelpCapture", u"", WS_POPUP | WS_VISIBLE, 0, 0, 20, 20, nullptr, nullptr,
                                  nullptr, nullptr);
  auto slot = qz::ProcAs<LONG_PTR(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT)>(CoreFuncTable()->pfn[49]);
  ASSERT_NE(slot, nullptr);
  g_cancelled.clear();
  LONG_PTR inSheet = -1;
  qz::user::SetDialogResponder([&](HWND sheet) {
    HWND page = PropSheet_GetCurrentPageHwnd(sheet);
    SetCapture(outsider);
    inSheet = slot(GetDlgItem(page, int(kStaple)), u"Really?", u"Office Printer", MB_YESNO);
    qz::user::ClickWindow(GetDlgItem(sheet, IDCANCEL));
  });
  BuildPropertySheet(Services(), &session_);
  EXPECT_EQ(inSheet, IDNO);
  EXPECT_EQ(g_cancelled.size(), 1u);
  EXPECT_EQ(slot(outsider, u"Lost", u"", MB_OK), 0);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, u"Really?");
  EXPECT_EQ(boxes[0].caption, u"Office Printer");
  EXPECT_EQ(boxes[0].type, UINT(MB_YESNO));
  ReleaseCapture();
  DestroyWindow(outsider);
}

}  // namespace
