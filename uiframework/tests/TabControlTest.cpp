// The core's tab control in a stand-in sheet: tab items kept by message, laid out in rows
// above the body (growing the window), clicks and keys that select with notification, a
// body that lets clicks through to the controls under it, and what it paints.
#include "TabControl.h"

#include <string>
#include <vector>

#include "ControlTypes.h"
#include "SheetFixture.h"

namespace {

using namespace uicore;

class TabControlTest : public test::SheetFixture {
 protected:
  void SetUp() override {
    SheetFixture::SetUp();
    ASSERT_TRUE(RegisterBuiltInClasses(nullptr, u"QZTEST"));
  }
  void TearDown() override {
    if (tabs_) DestroyWindow(tabs_);
    SheetFixture::TearDown();
  }
  void Make(DWORD style = 0) {
    tabs_ = CreateWindowExW(0, u"QZTEST_TabControl", u"", WS_CHILD | WS_VISIBLE | style, 20, 100, 300, 100, page_,
                            reinterpret_cast<HMENU>(66), nullptr, nullptr);
    ASSERT_NE(tabs_, nullptr);
  }
  LRESULT Send(UINT msg, WPARAM w = 0, LPARAM l = 0) { return SendMessageW(tabs_, msg, w, l); }
  LRESULT Add(const char16_t* label) { return Send(TCXM_ADDTAB, 0, reinterpret_cast<LPARAM>(label)); }
  RECT InParent() {
    RECT r;
    GetWindowRect(tabs_, &r);
    MapWindowPoints(nullptr, page_, reinterpret_cast<POINT*>(&r), 2);
    return r;
  }
  const TabControlState& State() { return *reinterpret_cast<TabControlState*>(GetWindowLongPtrW(tabs_, 0)); }
  RECT Tab(int i) { return State().pItems[i]->rcTab; }
  void ClickTab(int i) {
    const RECT r = Tab(i);
    qz::user::ClickWindow(tabs_, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
    qz::user::PumpMessages();
  }
  std::vector<UINT> Codes() {
    std::vector<UINT> codes;
    for (const test::Sent& s : sent_)
      if (s.msg == WM_COMMAND && s.from == tabs_) codes.push_back(s.code);
    return codes;
  }

  HWND tabs_ = nullptr;
};

TEST_F(TabControlTest, TabItemsAreKeptByMessage) {
  Make();
  EXPECT_TRUE(GetWindowLongW(tabs_, GWL_EXSTYLE) & WS_EX_TRANSPARENT);
  EXPECT_EQ(Send(TCXM_GETCURSEL), -1);
  EXPECT_EQ(Send(TCXM_ADDTAB, 0, 0), 0);  // no label: nothing
  EXPECT_EQ(Send(TCXM_GETCOUNT), 0);
  EXPECT_EQ(Add(u"Paper"), 0);
  EXPECT_EQ(Add(u"Layout"), 1);
  // The first tab is selected, but the selection reads -1 until it is set once.
  EXPECT_EQ(State().iCurSel, 0);
  EXPECT_EQ(Send(TCXM_GETCURSEL), -1);
  EXPECT_EQ(Send(TCXM_INSERTTAB, 1, reinterpret_cast<LPARAM>(u"Finishing")), 1);
  EXPECT_EQ(Send(TCXM_INSERTTAB, 99, reinterpret_cast<LPARAM>(u"Quality")), 3);  // out of range: appended
  EXPECT_EQ(Send(TCXM_GETITEMDATA, 2), -1);
  EXPECT_EQ(Send(TCXM_SETITEMDATA, 2, 1234), 1);
  EXPECT_EQ(Send(TCXM_SETITEMDATA, 7, 1), 0);
  EXPECT_EQ(Send(TCXM_GETITEMDATA, 2), 1234);
  EXPECT_EQ(Send(TCXM_GETITEMDATA, 9), -1);
  EXPECT_EQ(Send(TCXM_FINDDATA, 0, 1234), 2);
  EXPECT_EQ(Send(TCXM_FINDDATA, 0, 99), -1);
  EXPECT_EQ(Send(TCXM_FINDTEXT, 0, reinterpret_cast<LPARAM>(u"LAYOUT")), 2);
  EXPECT_EQ(Send(TCXM_FINDTEXT, 0, reinterpret_cast<LPARAM>(u"Colour")), -1);
  EXPECT_EQ(Send(TCXM_GETTEXTLEN, 1), 9);
  EXPECT_EQ(Send(TCXM_GETTEXTLEN, 8), 0);
  WCHAR text[16];
  EXPECT_EQ(Send(TCXM_GETTEXT, 3, reinterpret_cast<LPARAM>(text)), 1);
  EXPECT_EQ(std::u16string(text), u"Quality");
  EXPECT_EQ(Send(TCXM_GETTEXT, 4, reinterpret_cast<LPARAM>(text)), 0);

  EXPECT_EQ(Send(TCXM_SETCURSEL, 3), 1);
  EXPECT_EQ(Send(TCXM_SETCURSEL, 4), 0);
  EXPECT_EQ(Send(TCXM_GETCURSEL), 3);
  // Removing the last tab while it is current makes the previous one current.
  EXPECT_EQ(Send(TCXM_DELETETAB, 3), 1);
  EXPECT_EQ(Send(TCXM_GETCURSEL), 2);
  EXPECT_EQ(Send(TCXM_DELETETAB, 0), 1);  // the current index named the last tab: it moves back
  EXPECT_EQ(Send(TCXM_GETCURSEL), 1);
  Send(TCXM_SETCURSEL, 0);
  EXPECT_EQ(Send(TCXM_DELETETAB, 1), 1);  // otherwise it stays
  EXPECT_EQ(Send(TCXM_GETCURSEL), 0);
  EXPECT_EQ(Add(u"Layout"), 1);
  EXPECT_EQ(Send(TCXM_DELETETAB, 5), 0);
  EXPECT_EQ(Send(TCXM_GETCOUNT), 2);

  // At most twenty tab items.
  for (int i = 2; i < kMaxTabItems; ++i) EXPECT_EQ(Add(u"T"), i);
  EXPECT_EQ(Add(u"Twenty-first"), -1);
  EXPECT_EQ(Send(TCXM_GETCOUNT), kMaxTabItems);
  EXPECT_EQ(Send(TCXM_FINDTEXT, 0, reinterpret_cast<LPARAM>(u"Twenty-first")), -1);
  EXPECT_EQ(Send(WM_GETDLGCODE), DLGC_WANTARROWS);
}

TEST_F(TabControlTest, RowsGrowTheWindowUpwardFromTheBody) {
  Make();
  const LONG base = GetDialogBaseUnits();
  EXPECT_EQ(Send(TCXM_GETTABWIDTH), MulDiv(42, LOWORD(base), 4));
  EXPECT_EQ(Send(TCXM_GETTABHEIGHT), MulDiv(12, HIWORD(base), 8));
  Send(TCXM_SETTABWIDTH, 100);
  Send(TCXM_SETTABHEIGHT, 20);
  EXPECT_EQ(InParent().top, 100);  // no tab items: just the body
  Add(u"One");
  EXPECT_EQ(InParent().top, 80);
  EXPECT_EQ(InParent().bottom, 200);
  EXPECT_EQ(InParent().right - InParent().left, 300);
  Add(u"Two");
  Add(u"Three");
  EXPECT_EQ(State().nLines, 1);
  EXPECT_EQ(Tab(2).left, 205);
  // A fourth does not fit the 300 pixels: a second row, drawn above the first and
  // shifted right by half a tab; the window grows by one more tab height.
  Add(u"Four");
  EXPECT_EQ(State().nLines, 2);
  EXPECT_EQ(InParent().top, 60);
  EXPECT_EQ(Tab(0).top, 20);
  EXPECT_EQ(Tab(0).bottom, 40);  // the first row touches the body
  EXPECT_EQ(Tab(3).top, 0);
  EXPECT_EQ(Tab(3).left, 55);
  EXPECT_EQ(State().pItems[3]->rcText.left, 60);
  // Resized from outside: the new rectangle is the body.
  MoveWindow(tabs_, 20, 100, 450, 100, FALSE);
  EXPECT_EQ(State().nLines, 1);
  EXPECT_EQ(InParent().top, 80);
  EXPECT_EQ(State().rcBody.top, 100);
}

TEST_F(TabControlTest, VerticalTabsGrowTheWindowToTheLeft) {
  Make(TCXS_VERTICAL);
  Send(TCXM_SETTABWIDTH, 40);
  Send(TCXM_SETTABHEIGHT, 30);
  Add(u"A");
  Add(u"B");
  EXPECT_EQ(InParent().left, 20 - 40);
  EXPECT_EQ(InParent().top, 100);
  EXPECT_EQ(Tab(1).top, 35);
  EXPECT_EQ(Tab(1).left, 0);
  EXPECT_EQ(Tab(1).right, 40);
  // Drawn turned: the body's edge toward the tabs is its left side, open beside the
  // current tab; the tabs' outer edge is on the left.
  const qz::user::Picture pic = qz::user::RenderWindow(tabs_);
  const COLORREF light = GetSysColor(COLOR_BTNHIGHLIGHT);
  const RECT cur = Tab(0);
  EXPECT_EQ(pic.At(40, cur.bottom + 20), light);
  EXPECT_NE(pic.At(40, (cur.top + cur.bottom) / 2), light);
  EXPECT_EQ(pic.At(cur.left, cur.top + 10), light);
}

TEST_F(TabControlTest, DisabledLabelsAreGreyWithALightShadow) {
  Make();
  Send(TCXM_SETTABWIDTH, 120);
  Send(TCXM_SETTABHEIGHT, 30);
  Add(u"WWWW");
  auto count = [&](COLORREF colour) {
    const qz::user::Picture pic = qz::user::RenderWindow(tabs_);
    const RECT r = State().pItems[0]->rcText;
    int n = 0;
    for (int y = r.top; y < r.bottom + 4; ++y)
      for (int x = r.left; x < r.right; ++x)
        if (pic.At(x, y) == colour) ++n;
    return n;
  };
  const COLORREF grey = GetSysColor(COLOR_GRAYTEXT), text = GetSysColor(COLOR_BTNTEXT);
  EXPECT_GT(count(text), 5);
  EXPECT_EQ(count(grey), 0);
  const BOOL newShell = ModuleState().fNewShell;
  ModuleState().fNewShell = TRUE;
  EnableWindow(tabs_, FALSE);
  EXPECT_GT(count(grey), 5);
  EXPECT_EQ(count(text), 0);
  ModuleState().fNewShell = newShell;
}

TEST_F(TabControlTest, ClicksAndKeysSelectWithNotificationAndTheBodyLetsClicksThrough) {
  Make();
  Send(TCXM_SETTABWIDTH, 80);
  Send(TCXM_SETTABHEIGHT, 20);
  for (const char16_t* label : {u"One", u"Two", u"Three"}) Add(label);
  answer_ = [](const test::Sent&) -> LRESULT { return 0; };
  HWND under = CreateWindowExW(0, u"Button", u"Under", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 60, 130, 80, 30,
                               page_, reinterpret_cast<HMENU>(9), nullptr, nullptr);
  ClickTab(1);
  EXPECT_EQ(Codes(), (std::vector<UINT>{TCXN_SELCHANGING, TCXN_SELCHANGE}));
  EXPECT_EQ(sent_[0].id, 66u);
  EXPECT_EQ(State().iCurSel, 1);
  EXPECT_EQ(GetFocus(), tabs_);
  EXPECT_EQ(Send(TCXM_GETCURSEL), -1);  // still never set by message
  // The parent may refuse.
  sent_.clear();
  answer_ = [](const test::Sent& s) -> LRESULT { return s.code == TCXN_SELCHANGING ? 1 : 0; };
  ClickTab(2);
  EXPECT_EQ(Codes(), (std::vector<UINT>{TCXN_SELCHANGING}));
  EXPECT_EQ(State().iCurSel, 1);
  answer_ = [](const test::Sent&) -> LRESULT { return 0; };  // agrees from now on
  // A click on the current tab changes nothing.
  sent_.clear();
  ClickTab(1);
  EXPECT_TRUE(Codes().empty());
  // Arrow keys step round.
  Send(WM_KEYDOWN, VK_RIGHT);
  EXPECT_EQ(State().iCurSel, 2);
  Send(WM_KEYDOWN, VK_DOWN);
  EXPECT_EQ(State().iCurSel, 0);
  Send(WM_KEYDOWN, VK_LEFT);
  EXPECT_EQ(State().iCurSel, 2);
  Send(WM_KEYDOWN, VK_UP);
  EXPECT_EQ(State().iCurSel, 1);
  EXPECT_EQ(Codes().size(), 8u);

  // The body and the band between tab items let the click through.
  sent_.clear();
  qz::user::ClickWindow(under);
  qz::user::PumpMessages();
  ASSERT_FALSE(sent_.empty());
  EXPECT_EQ(sent_.back().from, under);
  EXPECT_EQ(sent_.back().code, UINT(BN_CLICKED));
  POINT between{290, 90};  // in the band, right of the last tab
  ClientToScreen(page_, &between);
  POINT inTabs = between;
  ScreenToClient(tabs_, &inTabs);
  EXPECT_EQ(Send(WM_NCHITTEST, 0, MAKELPARAM(between.x, between.y)), HTTRANSPARENT);
  const RECT t0 = Tab(0);
  POINT onTab{t0.left + 5, t0.top + 5};
  ClientToScreen(tabs_, &onTab);
  EXPECT_NE(Send(WM_NCHITTEST, 0, MAKELPARAM(onTab.x, onTab.y)), HTTRANSPARENT);
  DestroyWindow(under);
}

TEST_F(TabControlTest, PaintsTabsOpeningIntoTheBody) {
  Make();
  Send(TCXM_SETTABWIDTH, 80);
  Send(TCXM_SETTABHEIGHT, 24);
  Add(u"One");
  Add(u"Two");
  Send(TCXM_SETCURSEL, 1);
  const qz::user::Picture pic = qz::user::RenderWindow(tabs_);
  const COLORREF face = GetSysColor(COLOR_BTNFACE), light = GetSysColor(COLOR_BTNHIGHLIGHT),
                 shadow = GetSysColor(COLOR_BTNSHADOW), text = GetSysColor(COLOR_BTNTEXT);
  const RECT other = Tab(0), cur = Tab(1);
  const int band = 24;
  // The body's edge toward the tabs: light, with a shadow line outside it, open under the
  // current tab.
  EXPECT_EQ(pic.At(other.left + 10, band), light);
  EXPECT_EQ(pic.At(cur.right + 20, band), light);
  EXPECT_NE(pic.At((cur.left + cur.right) / 2, band), light);
  // The outer edges of the body.
  EXPECT_EQ(pic.At(150, 99 + band), text);
  EXPECT_EQ(pic.At(150, 98 + band), shadow);
  // Tabs: light leading edge; the other tab is 3 pixels shorter on top.
  EXPECT_EQ(pic.At(cur.left, cur.top + 10), light);
  EXPECT_EQ(pic.At(cur.left + 10, cur.top), light);
  EXPECT_EQ(pic.At(other.left + 10, other.top + 3), light);
  EXPECT_NE(pic.At(other.left + 10, other.top + 1), light);
  EXPECT_EQ(pic.At(cur.right - 1, cur.top + 10), text);
  EXPECT_EQ(pic.At(cur.right - 2, cur.top + 10), shadow);
  EXPECT_EQ(pic.At(cur.left + 3, cur.top + 3), face);
  // Labels leave dark pixels in both tabs.
  auto dark = [&](const RECT& r) {
    int n = 0;
    for (int y = r.top + 4; y < r.bottom; ++y)
      for (int x = r.left + 4; x < r.right - 4; ++x)
        if ((pic.At(x, y) & 0xFF) < 0x60) ++n;
    return n;
  };
  EXPECT_GT(dark(cur), 5);
  EXPECT_GT(dark(other), 5);
}

}  // namespace
