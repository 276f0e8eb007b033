// Control type 36 on a real dialog page with both tab controls: tabs follow the options'
// conditions, the selected tab's item group is shown and the others' removed, and the
// selection is kept in the setting through the UI DLL's service table.
#include "TabGroup.h"

#include <commctrl.h>

#include <map>
#include <string>

#include "DialogTemplates.h"
#include "SheetSession.h"
#include "TabControl.h"
#include "mdlib/ConditionScript.h"

namespace {

using namespace sheettest;

constexpr DWORD kTabsId = 900;
constexpr LONG kSelected = Ss(40);
constexpr LONG kHideLast = Ss(44);

std::map<DWORD, std::u16string> g_texts;
LPCWSTR WINAPI LoadText(SheetState*, const ItemRecord*, DWORD id) {
  auto it = g_texts.find(id);
  return it == g_texts.end() ? nullptr : it->second.c_str();
}

struct TabKind {
  LPCWSTR cls;
  bool system;
};
const TabKind kKinds[] = {{u"QZTEST_TabControl", false}, {kSystemTabClass, true}};

class TabGroupTest : public SheetSession {
 protected:
  void SetUp() override {
    SheetSession::SetUp();
    ASSERT_TRUE(RegisterBuiltInClasses(nullptr, u"QZTEST"));
    g_texts = {{1, u"40,12;"}, {2, u"1,Layout"}, {3, u"Paper"}, {4, u"2,Finish"}};
    RuntimeHooks().pfnLoadItemText = LoadText;
    groups_[0] = {5100, 0, -1, 0, -1, nullptr, 0, nullptr};
    groups_[1] = {5101, 0, -1, 0, -1, nullptr, 0, nullptr};
    extra_ = {0, nullptr, 2, groups_};
    options_[0] = {1, nullptr};
    options_[1] = {2, nullptr};
    options_[2] = {3, nullptr};
    options_[3] = {4, hideLast_};
    item_ = Item(LONG(kTypeTabGroup), kTabsId, kSelected);
    item_.dwOptionCount = 4;
    item_.pOptions = options_;
  }
  void TearDown() override {
    if (page_ != nullptr) {
      DestroyGroupTable(page_, state_);
      DestroyWindow(page_);
    }
    if (frame_ != nullptr) DestroyWindow(frame_);
    if (hState_ != nullptr) {
      GlobalUnlock(hState_);
      FreeSheetState(hState_);
    }
    page_ = frame_ = tabs_ = nullptr;
    hState_ = nullptr;
    state_ = nullptr;
    events_.clear();
    g_sinkAnswers = false;
    RuntimeHooks() = {};
    UnregisterBuiltInClasses(nullptr, u"QZTEST");
    SheetSession::TearDown();
  }
  // The page as the sheet makes it, with the tab control, then the type's first and
  // second calls; the stored selection is `selected`.
  void Start(const TabKind& kind, LONG selected) {
    hState_ = NewSheetState(Services(), &session_, kSettingsBufferSize, client_.data());
    ASSERT_NE(hState_, nullptr);
    state_ = static_cast<SheetState*>(GlobalLock(hState_));
    state_->hResourceModule = pages_;
    page_ = MakeEmptyPage(pages_, 5000, hState_, &frame_);
    ASSERT_NE(page_, nullptr);
    CreateGroupTable(page_, state_);
    tabs_ = CreateWindowExW(0, kind.cls, u"", WS_CHILD | WS_VISIBLE, 10, 40, 300, 120, page_,
                            reinterpret_cast<HMENU>(ULONG_PTR(kTabsId)), nullptr, nullptr);
    ASSERT_NE(tabs_, nullptr);
    SetWorkingInt(state_, kSelected, selected);
    InitItem(page_, &item_, state_, TRUE);
    UpdateItem(page_, &item_, state_);
  }
  bool Shown(DWORD id) const {
    HWND h = GetDlgItem(page_, int(id));
    return h != nullptr && IsStyleVisible(h);
  }
  int Count(bool system) const {
    return int(SendMessageW(tabs_, system ? UINT(TCM_GETITEMCOUNT) : UINT(TCXM_GETCOUNT), 0, 0));
  }
  int Current(bool system) const { return int(SendMessageW(tabs_, system ? UINT(TCM_GETCURSEL) : UINT(TCXM_GETCURSEL), 0, 0)); }
  std::u16string Label(bool system, int index) const {
    WCHAR text[64] = {};
    if (!system) {
      SendMessageW(tabs_, TCXM_GETTEXT, WPARAM(index), reinterpret_cast<LPARAM>(text));
    } else {
      TCITEMW tab{};
      tab.mask = TCIF_TEXT;
      tab.pszText = text;
      tab.cchTextMax = 64;
      SendMessageW(tabs_, TCM_GETITEMW, WPARAM(index), reinterpret_cast<LPARAM>(&tab));
    }
    return text;
  }
  // The user picks tab `index`: the control's selection moves and the page hears of it.
  int UserSelects(bool system, int index) {
    if (system) {
      SendMessageW(tabs_, TCM_SETCURSEL, WPARAM(index), 0);
      NMHDR header{tabs_, kTabsId, UINT(TCN_SELCHANGE)};
      return OnItemNotify(page_, &item_, state_, &header);
    }
    SendMessageW(tabs_, TCXM_SETCURSEL, WPARAM(index), 0);
    return OnItemCommand(page_, &item_, state_, kTabsId, TCXN_SELCHANGE, 0);
  }

  const INT32 hideLast_[4] = {kHideLast, 0, OpEq, OpEnd};
  ItemGroup groups_[2]{};
  ItemOption options_[4]{};
  ItemRecord item_{};
  HGLOBAL hState_ = nullptr;
  SheetState* state_ = nullptr;
  HWND frame_ = nullptr, page_ = nullptr, tabs_ = nullptr;
};

TEST(TabGroupText, GroupPrefixAndTabSize) {
  struct Case {
    LPCWSTR text;
    LONG group;
    LPCWSTR label;
  } cases[] = {{u"2,Layout", 2, u"Layout"}, {u"12,Paper", 12, u"Paper"},     {u"123,X", 123, u"X"},
               {u"1234,Paper", 0, u"1234,Paper"}, {u",Paper", 0, u",Paper"}, {u"7Paper", 0, u"7Paper"},
               {u"", 0, u""}};
  for (const Case& c : cases) {
    const TabLabel parsed = ParseTabLabel(c.text);
    EXPECT_EQ(parsed.lGroup, c.group) << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
    EXPECT_EQ(parsed.label, std::u16string(c.label));
  }
  LONG w = 0, h = 0;
  EXPECT_TRUE(ParseTabSize(u"40,12", &w, &h));
  EXPECT_EQ(w, 40);
  EXPECT_EQ(h, 12);
  EXPECT_TRUE(ParseTabSize(u"8,9;rest", &w, &h));
  EXPECT_EQ(h, 9);
  for (LPCWSTR bad : {u"40x12", u"40,", u",12", u"40,12x", u""}) EXPECT_FALSE(ParseTabSize(bad, &w, &h));
}

// The stored third tab is selected at page start and only its group is shown; labels
// lose their group prefix and stand in option order.
TEST_F(TabGroupTest, StoredTabIsSelectedAtStartWithItsGroup) {
  for (const TabKind& kind : kKinds) {
    SCOPED_TRACE(kind.system ? "system" : "own");
    Start(kind, 2);
    ASSERT_EQ(Count(kind.system), 3);
    EXPECT_EQ(Label(kind.system, 0), u"Layout");
    EXPECT_EQ(Label(kind.system, 1), u"Paper");
    EXPECT_EQ(Label(kind.system, 2), u"Finish");
    EXPECT_EQ(Current(kind.system), 2);
    EXPECT_TRUE(Shown(210));
    EXPECT_FALSE(Shown(200));
    EXPECT_EQ(GetWorkingInt(state_, kSelected), 2);
    if (!kind.system) {
      const LONG units = GetDialogBaseUnits();
      EXPECT_EQ(SendMessageW(tabs_, TCXM_GETTABWIDTH, 0, 0), 40 * LOWORD(DWORD(units)) / 4);
      EXPECT_EQ(SendMessageW(tabs_, TCXM_GETTABHEIGHT, 0, 0), 12 * HIWORD(DWORD(units)) / 8);
    }
    TearDown();
    SetUp();
  }
}

// The system control selects its first tab by itself; the first tab's group still shows.
TEST_F(TabGroupTest, FirstTabOfAFreshControlShowsItsGroup) {
  for (const TabKind& kind : kKinds) {
    SCOPED_TRACE(kind.system ? "system" : "own");
    Start(kind, 0);
    EXPECT_EQ(Current(kind.system), 0);
    EXPECT_TRUE(Shown(200));
    EXPECT_FALSE(Shown(210));
    TearDown();
    SetUp();
  }
}

// The selected tab's condition fails: its tab goes, the first tab is selected and stored.
TEST_F(TabGroupTest, SelectedTabWhoseConditionFailsGivesWayToTheFirst) {
  for (const TabKind& kind : kKinds) {
    SCOPED_TRACE(kind.system ? "system" : "own");
    Start(kind, 2);
    ASSERT_TRUE(Shown(210));
    state_->dwFlags &= ~kSheetChanged;
    SetWorkingInt(state_, kHideLast, 1);
    UpdateItem(page_, &item_, state_);
    EXPECT_EQ(Count(kind.system), 2);
    EXPECT_EQ(Current(kind.system), 0);
    EXPECT_EQ(GetWorkingInt(state_, kSelected), 0);
    EXPECT_NE(state_->dwFlags & kSheetChanged, 0u);
    EXPECT_TRUE(Shown(200));
    EXPECT_FALSE(Shown(210));
    // The condition holds again: the tab comes back at its place, the selection stays.
    SetWorkingInt(state_, kHideLast, 0);
    UpdateItem(page_, &item_, state_);
    ASSERT_EQ(Count(kind.system), 3);
    EXPECT_EQ(Label(kind.system, 2), u"Finish");
    EXPECT_EQ(Current(kind.system), 0);
    TearDown();
    SetUp();
  }
}

// The user switches tabs: groups follow, the setting is stored and the sheet changed.
TEST_F(TabGroupTest, UserSwitchStoresTheTabAndSwapsGroups) {
  for (const TabKind& kind : kKinds) {
    SCOPED_TRACE(kind.system ? "system" : "own");
    Start(kind, 0);
    ASSERT_TRUE(Shown(200));
    state_->dwFlags &= ~kSheetChanged;
    EXPECT_EQ(UserSelects(kind.system, 2), 1);
    EXPECT_EQ(GetWorkingInt(state_, kSelected), 2);
    EXPECT_NE(state_->dwFlags & kSheetChanged, 0u);
    EXPECT_TRUE(Shown(210));
    EXPECT_FALSE(Shown(200));
    // A tab without a group hides both.
    EXPECT_EQ(UserSelects(kind.system, 1), 1);
    EXPECT_FALSE(Shown(210));
    EXPECT_FALSE(Shown(200));
    // The same tab again changes nothing.
    EXPECT_EQ(UserSelects(kind.system, 1), 0);
    TearDown();
    SetUp();
  }
}

// With an event id the UI DLL hears of the change and decides; apply, reset and the end of
// the page are told too. The system control is subclassed for as long as the page lives.
TEST_F(TabGroupTest, EventsGoToTheUiDllAndTheSubclassIsUndone) {
  for (const TabKind& kind : kKinds) {
    SCOPED_TRACE(kind.system ? "system" : "own");
    item_.lEventId = 61;
    Start(kind, 0);
    if (kind.system) {
      ASSERT_NE(GetPropW(tabs_, kOldTabProcProp), nullptr);
      MSG msg;
      while (PeekMessageW(&msg, page_, kTabPaintedMessage, kTabPaintedMessage, PM_REMOVE)) {}
      SendMessageW(tabs_, WM_PAINT, 0, 0);
      EXPECT_TRUE(PeekMessageW(&msg, page_, kTabPaintedMessage, kTabPaintedMessage, PM_REMOVE));
    }
    events_.clear();
    g_sinkAnswers = true;
    g_sinkAnswer = 5;
    EXPECT_EQ(UserSelects(kind.system, 1), 5);
    ASSERT_EQ(events_.size(), 1u);
    EXPECT_EQ(events_[0].dwKind, DWORD(kEventValueChanging));
    EXPECT_EQ(events_[0].lValue, kind.system ? LONG_PTR(LONG(TCN_SELCHANGE)) : LONG_PTR(TCXN_SELCHANGE));
    EXPECT_EQ(GetWorkingInt(state_, kSelected), 0);  // the UI DLL handles it

    events_.clear();
    ApplyItem(page_, &item_, state_);
    EXPECT_TRUE(ResetItem(page_, &item_, state_, TRUE, defaults_.data()));
    EXPECT_FALSE(ResetItem(page_, &item_, state_, FALSE, defaults_.data()));
    DestroyItem(page_, &item_, state_);
    std::vector<DWORD> kinds;
    for (const ControlEvent& e : events_) kinds.push_back(e.dwKind);
    EXPECT_EQ(kinds, (std::vector<DWORD>{kEventApply, kEventReset, kEventDestroyed}));
    EXPECT_EQ(GetPropW(tabs_, kOldTabProcProp), nullptr);
    if (kind.system) {
      MSG msg;
      SendMessageW(tabs_, WM_PAINT, 0, 0);
      EXPECT_FALSE(PeekMessageW(&msg, page_, kTabPaintedMessage, kTabPaintedMessage, PM_REMOVE));
    }
    item_.lEventId = 0;
    EXPECT_FALSE(ResetItem(page_, &item_, state_, TRUE, defaults_.data()));
    TearDown();
    SetUp();
  }
}

}  // namespace
