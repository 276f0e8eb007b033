// The sheet frame on real property sheets served by the UI DLL's service table: the popup
// flags kept per printer, the listener windows, the frame's subclass and its one-page layout.
#include <commctrl.h>
#include <prsht.h>
#include <qz/user.h>

#include "PageRuntime.h"
#include "SheetBuilder.h"
#include "SheetFrame.h"
#include "SheetSession.h"

namespace {

using namespace sheettest;

struct Heard {
  HWND window;
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
};
std::vector<Heard> g_heard;

LRESULT CALLBACK ListenerProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == kFramePositionMessage || msg == kFrameValuesMessage) g_heard.push_back({hwnd, msg, wParam, lParam});
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

class Frame : public SheetSession {
 protected:
  void SetUp() override {
    SheetSession::SetUp();
    ModuleState().hModule = pages_;
    session_.pszSheetCaption = caption_;
    session_.pszPrinterName = printer_;
    g_heard.clear();
    WNDCLASSW wc{};
    wc.lpfnWndProc = ListenerProc;
    wc.lpszClassName = u"QzFrameListener";
    RegisterClassW(&wc);
  }
  void TearDown() override {
    qz::user::SetDialogResponder(nullptr);
    SheetSession::TearDown();
  }
  void UsePages(std::vector<PageRecord>& pages) {
    pageTable_.dwPageCount = DWORD(pages.size());
    pageTable_.pPages = pages.data();
  }
  static HWND Listener() {
    return CreateWindowExW(0, u"QzFrameListener", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  }
  LONG Popup(LONG fallback = -1) { return GetPrinterIntValue(Services(), printer_, u"Popup", fallback); }

  WCHAR caption_[32] = u"Office Printer";
  WCHAR printer_[32] = u"Office Printer";
};

// A printer without "Popup" starts with every flag on; unchecking the messages turns them off
// for the sheet and, once it closes, for the printer's next sheet.
TEST_F(Frame, PopupFlagsStartOnAndGoBackToThePrinter) {
  std::vector<PageRecord> pages = {TestPage(5003, 0), TestPage(5005, 0)};
  UsePages(pages);
  ASSERT_EQ(Popup(), -1);
  DWORD first = 0, afterToggle = 0;
  qz::user::SetDialogResponder([&](HWND sheet) {
    first = SheetInfoLock::FromWindow(sheet)->dwPopupFlags;
    SendMessageW(sheet, WM_SYSCOMMAND, 302, 0);
    afterToggle = SheetInfoLock::FromWindow(sheet)->dwPopupFlags;
    qz::user::ClickWindow(GetDlgItem(sheet, IDCANCEL));
  });
  BuildPropertySheet(Services(), &session_);
  EXPECT_EQ(first, kPopupTooltips | kPopupMessages | kPopupThird | kPopupLoaded);
  EXPECT_EQ(afterToggle, kPopupTooltips | kPopupThird | kPopupLoaded);
  EXPECT_EQ(Popup(), 5);
  EXPECT_EQ(IsPopupEnabled(Services(), printer_), 4);

  // The next sheet starts from the stored value; the third flag goes off and the value follows.
  qz::user::SetDialogResponder([&](HWND sheet) {
    first = SheetInfoLock::FromWindow(sheet)->dwPopupFlags;
    SendMessageW(sheet, WM_SYSCOMMAND, 303, 0);
    SendMessageW(sheet, WM_SYSCOMMAND, 301, 0);
    qz::user::ClickWindow(GetDlgItem(sheet, IDCANCEL));
  });
  BuildPropertySheet(Services(), &session_);
  EXPECT_EQ(first, 5u | kPopupLoaded);
  EXPECT_EQ(Popup(), 0);
  EXPECT_EQ(IsPopupEnabled(Services(), printer_), 0);
}

// Ten listeners fit, the eleventh does not; they hear the frame move and the values change,
// and the subclass and record go with the last page.
TEST_F(Frame, ListenersHearPositionAndValueChanges) {
  std::vector<PageRecord> pages = {TestPage(5003, 0), TestPage(5005, 0)};
  UsePages(pages);
  std::vector<HWND> listeners;
  for (int i = 0; i < kSheetListenerSlots + 1; ++i) listeners.push_back(Listener());
  HWND frame = nullptr;
  std::vector<LRESULT> answers;
  BYTE* working = nullptr;
  std::vector<Heard> heardOnRefresh;
  qz::user::SetDialogResponder([&](HWND sheet) {
    frame = sheet;
    EXPECT_EQ(reinterpret_cast<WNDPROC>(GetWindowLongPtrW(sheet, GWLP_WNDPROC)), &PageFrameWndProc);
    for (HWND l : listeners) answers.push_back(SendMessageW(sheet, kFrameListenerMessage, 1, LPARAM(l)));
    // Out again: a window not registered is refused; the freed slot takes the eleventh.
    answers.push_back(SendMessageW(sheet, kFrameListenerMessage, 0, LPARAM(listeners[10])));
    answers.push_back(SendMessageW(sheet, kFrameListenerMessage, 0, LPARAM(listeners[0])));
    answers.push_back(SendMessageW(sheet, kFrameListenerMessage, 1, LPARAM(listeners[10])));

    g_heard.clear();
    SetWindowPos(sheet, nullptr, 30, 40, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    EXPECT_EQ(g_heard.size(), size_t(2 * kSheetListenerSlots));
    for (size_t i = 0; i < g_heard.size(); ++i) {
      EXPECT_EQ(g_heard[i].msg, kFramePositionMessage);
      EXPECT_EQ(g_heard[i].wParam, i < size_t(kSheetListenerSlots) ? 0u : 1u) << "before, then after";
      EXPECT_NE(g_heard[i].window, listeners[0]);
    }

    // A full refresh of the current page tells the listeners with the working block.
    g_heard.clear();
    HWND page = PropSheet_GetCurrentPageHwnd(sheet);
    SheetLock s(sheet);
    working = WorkingBlock(s.get());
    EXPECT_EQ(SendMessageW(sheet, kFrameRefreshMessage, WPARAM(page), LPARAM(s.get())), 1);
    heardOnRefresh = g_heard;
    qz::user::ClickWindow(GetDlgItem(sheet, IDCANCEL));
  });
  BuildPropertySheet(Services(), &session_);
  std::vector<LRESULT> expected(kSheetListenerSlots, 1);
  expected.insert(expected.end(), {0, 0, 1, 1});
  EXPECT_EQ(answers, expected);
  ASSERT_EQ(heardOnRefresh.size(), size_t(kSheetListenerSlots));
  for (const Heard& h : heardOnRefresh) {
    EXPECT_EQ(h.msg, kFrameValuesMessage);
    EXPECT_EQ(h.wParam, 1u);
    EXPECT_EQ(reinterpret_cast<BYTE*>(h.lParam), working);
  }
  EXPECT_FALSE(IsWindow(frame));
  for (HWND l : listeners) DestroyWindow(l);
}

// The record on a plain window: made only with a page instance, the frame subclassed and
// given back its own procedure at the end, the flags written back, nothing left on it.
TEST_F(Frame, RecordComesAndGoesWithTheSubclass) {
  HWND frame = CreateWindowExW(0, u"Static", u"", WS_POPUP, 0, 0, 300, 200, nullptr, nullptr, nullptr, nullptr);
  const LONG_PTR own = GetWindowLongPtrW(frame, GWLP_WNDPROC);
  EXPECT_EQ(GetSheetInfo(frame, nullptr), nullptr);
  PageDescriptor d{};
  PageInstance pi{};
  pi.pDescriptor = &d;
  pi.pClient = &session_;
  pi.pServices = Services();
  pi.hResourceModule = pages_;
  ASSERT_TRUE(SetPrinterIntValue(Services(), printer_, u"Popup", 0x1A));  // bits above 2 are dropped
  HGLOBAL h = GetSheetInfo(frame, &pi);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GetSheetInfo(frame, &pi), h);
  {
    SheetInfoLock info(h);
    EXPECT_EQ(info->dwSignature, kSheetInfoSignature);
    EXPECT_EQ(info->dwSize, kSheetInfoSize);
    EXPECT_EQ(info->dwPopupFlags, kPopupMessages | kPopupLoaded);
    EXPECT_EQ(info->hIconModule, pages_);
    EXPECT_EQ(info->pszPrinterName, printer_);
  }
  EXPECT_NE(GetWindowLongPtrW(frame, GWLP_WNDPROC), own);
  HWND child = CreateWindowExW(0, u"Static", u"", WS_CHILD, 0, 0, 10, 10, frame, nullptr, nullptr, nullptr);
  EXPECT_EQ(GetParentSheetInfo(child), h);
  // Refresh requests without a sheet state still answer 1.
  EXPECT_EQ(SendMessageW(frame, kFrameRefreshMessage, 0, 0), 1);
  EXPECT_EQ(SendMessageW(frame, WM_SYSCOMMAND, 301, 0), 0);
  DestroySheetInfo(frame);
  EXPECT_EQ(GetWindowLongPtrW(frame, GWLP_WNDPROC), own);
  EXPECT_EQ(GetPropW(frame, kSheetInfoProperty), nullptr);
  EXPECT_EQ(Popup(), 3);
  EXPECT_EQ(SendMessageW(frame, kFrameListenerMessage, 1, LPARAM(child)), 0);
  DestroyWindow(frame);
}

// The one-page layout hides the tab of a sheet that has one page and shrinks the frame; a
// sheet of two keeps both.
TEST_F(Frame, SinglePageFlagHidesTheTabOfAOnePageSheetOnly) {
  pageTable_.fSinglePage = TRUE;
  BOOL tabVisible[2] = {};
  LONG height[2] = {};
  for (size_t count : {size_t(1), size_t(2)}) {
    std::vector<PageRecord> pages = {TestPage(5003, 0), TestPage(5005, 0)};
    pages.resize(count);
    UsePages(pages);
    qz::user::SetDialogResponder([&](HWND sheet) {
      tabVisible[count - 1] = IsWindowVisible(PropSheet_GetTabControl(sheet));
      RECT r{};
      GetWindowRect(sheet, &r);
      height[count - 1] = r.bottom - r.top;
      qz::user::ClickWindow(GetDlgItem(sheet, IDCANCEL));
    });
    BuildPropertySheet(Services(), &session_);
  }
  EXPECT_FALSE(tabVisible[0]);
  EXPECT_TRUE(tabVisible[1]);
  EXPECT_LT(height[0], height[1]);
}

}  // namespace

namespace {

using namespace sheettest;

std::u16string MenuText(HMENU menu, UINT which, UINT flags) {
  WCHAR text[64] = {};
  GetMenuStringW(menu, which, text, 64, flags);
  return text;
}

// The popup hangs on the sheet's system menu with the printer's flags as check marks;
// choosing an item flips its flag and its mark, a greyed item cannot be chosen.
TEST_F(Frame, PopupSubmenuOnTheSystemMenuCarriesTheFlags) {
  std::vector<PageRecord> pages = {TestPage(5003, 0), TestPage(5005, 0)};
  UsePages(pages);
  ASSERT_TRUE(SetPrinterIntValue(Services(), printer_, u"Popup", 5));
  std::u16string caption;
  UINT states[3] = {}, statesAfter[3] = {};
  bool choseThird = true;
  DWORD flagsAfter = 0;
  qz::user::SetDialogResponder([&](HWND sheet) {
    HMENU system = GetSystemMenu(sheet, FALSE);
    ASSERT_NE(system, nullptr);
    const int last = GetMenuItemCount(system) - 1;
    ASSERT_GT(last, 0);
    EXPECT_EQ(GetMenuState(system, UINT(last - 1), MF_BYPOSITION), UINT(MF_SEPARATOR));
    caption = MenuText(system, UINT(last), MF_BYPOSITION);
    for (UINT i = 0; i < 3; ++i) states[i] = GetMenuState(system, 301 + i, MF_BYCOMMAND);
    EXPECT_TRUE(qz::user::ChooseMenuItem(sheet, 301));
    choseThird = qz::user::ChooseMenuItem(sheet, 303);
    for (UINT i = 0; i < 3; ++i) statesAfter[i] = GetMenuState(system, 301 + i, MF_BYCOMMAND);
    flagsAfter = SheetInfoLock::FromWindow(sheet)->dwPopupFlags;
    qz::user::ClickWindow(GetDlgItem(sheet, IDCANCEL));
  });
  BuildPropertySheet(Services(), &session_);
  EXPECT_EQ(caption, u"&Popup Options");
  // No page asks for the third option and the session has no messages: both greyed.
  EXPECT_EQ(states[0], UINT(MF_CHECKED));
  EXPECT_EQ(states[1], UINT(MF_GRAYED));
  EXPECT_EQ(states[2], UINT(MF_CHECKED | MF_GRAYED));
  EXPECT_FALSE(choseThird);
  EXPECT_EQ(statesAfter[0], UINT(MF_UNCHECKED));
  EXPECT_EQ(statesAfter[2], UINT(MF_CHECKED | MF_GRAYED));
  EXPECT_EQ(flagsAfter, kPopupThird | kPopupLoaded);
  EXPECT_EQ(Popup(), 4);
}

// A page table's menu bar goes on the frame, which grows by a menu height for it.
TEST_F(Frame, PageTableMenuBarGoesOnTheFrame) {
  LONG height[2] = {};
  UINT refresh = 0;
  for (DWORD menuId : {DWORD(0), DWORD(5400)}) {
    std::vector<PageRecord> pages = {TestPage(5003, 0), TestPage(5005, 0)};
    UsePages(pages);
    pageTable_.dwMenuId = menuId;
    qz::user::SetDialogResponder([&](HWND sheet) {
      RECT r{};
      GetWindowRect(sheet, &r);
      height[menuId != 0] = r.bottom - r.top;
      HMENU bar = GetMenu(sheet);
      EXPECT_EQ(bar != nullptr, menuId != 0);
      if (bar != nullptr) {
        EXPECT_EQ(MenuText(bar, 0, MF_BYPOSITION), u"&View");
        refresh = GetMenuState(bar, 5401, MF_BYCOMMAND);
        EXPECT_EQ(SheetInfoLock::FromWindow(sheet)->hMenuBar, bar);
      }
      qz::user::ClickWindow(GetDlgItem(sheet, IDCANCEL));
    });
    BuildPropertySheet(Services(), &session_);
  }
  EXPECT_EQ(refresh, UINT(MF_ENABLED));
  EXPECT_EQ(height[1] - height[0], GetSystemMetrics(SM_CYMENU));
}

// A resource module without menu 300 leaves the system menu alone, keeps every flag on
// and gives the printer nothing back.
TEST_F(Frame, WithoutThePopupMenuTheSystemMenuStaysAndFlagsStayOn) {
  HMODULE plain = LoadLibraryW(qz::test::TestModulePath(u"QzOptionTexts.so").c_str());
  ASSERT_NE(plain, nullptr);
  HWND frame = CreateWindowExW(0, u"Static", u"", WS_POPUP | WS_CAPTION | WS_SYSMENU, 0, 0, 300, 200, nullptr,
                               nullptr, nullptr, nullptr);
  const int before = GetMenuItemCount(GetSystemMenu(frame, FALSE));
  PageDescriptor d{};
  PageInstance pi{};
  pi.pDescriptor = &d;
  pi.pClient = &session_;
  pi.pServices = Services();
  pi.hResourceModule = plain;
  HGLOBAL h = GetSheetInfo(frame, &pi);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(SheetInfoLock(h)->dwPopupFlags, kPopupTooltips | kPopupMessages | kPopupThird);
  EXPECT_EQ(GetMenuItemCount(GetSystemMenu(frame, FALSE)), before);
  DestroySheetInfo(frame);
  EXPECT_EQ(Popup(), -1);
  DestroyWindow(frame);
  FreeLibrary(plain);
}

}  // namespace
