// Scroll bars and trackbars bound to a setting, on real controls of a page that routes
// their scroll messages to the framework, with the UI DLL's table behind the sheet.
#include "ScrollTypes.h"

#include <commctrl.h>
#include <qz/user.h>

#include <string>

#include "RoutedTypeSheet.h"
#include "mdlib/ConditionScript.h"

namespace uicore::test {
namespace {

constexpr DWORD kBar = 300;
constexpr LONG kValue = Ss(4);
constexpr LONG kSwitch = Ss(8);

TEST(ScrollBarParamsTest, TemplateTextsReadAsUpToTenSignedNumbers) {
  struct Case {
    LPCWSTR text;
    ScrollBarParams expected;
  } cases[] = {
      {u"10,400,10,5010,0,0,0,0,37", {{10, 400, 10, 5010, 0, 0, 0, 0, 37, 0}}},
      {u"-50,+50,10,5013;7,8", {{-50, 50, 10, 5013}}},       // the semicolon ends the list
      {u" 1 0,x2,3", {{10, 2, 3}}},                           // other characters are skipped
      {u"1,2,3,4,5,6,7,8,9,10,11,12", {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}},
      {u"99999999999,-", {{0x7FFFFFFF, 0}}},                  // too many digits stop at the largest
      {u"", {}},
  };
  for (const Case& c : cases) {
    ScrollBarParams params;
    ParseScrollBarParams(c.text, &params);
    for (int i = 0; i < kScrollParamCount; ++i)
      EXPECT_EQ(params.values[i], c.expected.values[i]) << "case " << (&c - cases) << " number " << i;
  }
}

class ScrollTypesTest : public RoutedTypeSheet {
 protected:
  HWND Bar(DWORD type, LPCWSTR params, DWORD style = 0) {
    const bool track = type == kTypeTrackbar || type == kTypeTrackbarText;
    return Child(track ? TRACKBAR_CLASSW : u"ScrollBar", kBar, params, WS_VISIBLE | style, 10, 10, 200, 20);
  }
  LONG Position(HWND bar, DWORD type) const {
    const bool track = type == kTypeTrackbar || type == kTypeTrackbarText;
    return track ? LONG(SendMessageW(bar, TBM_GETPOS, 0, 0)) : LONG(GetScrollPos(bar, SB_CTL));
  }
  // A scroll message as the bar sends it; the command's answer.
  int Scroll(const ItemRecord& item, DWORD code, LONG thumb = 0) {
    return OnItemCommand(page_, &item, state_, item.dwControlId, code, thumb);
  }
};

TEST_F(ScrollTypesTest, FormattedValuesUseTheUsersSeparatorAndKeepTheSignInFront) {
  struct Case {
    LONG value, decimals;
    WCHAR suffix;
    LPCWSTR expected;
  } cases[] = {
      {-50, 0, u'%', u"-50%"}, {1234, 1, u'%', u"123.4%"}, {5, 2, u'"', u"0.05\""},
      {-5, 1, u'%', u"-0.5%"}, {1234, 3, u'%', u"1.234%"}, {42, 7, u'x', u"42x"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatScrollValue(c.value, c.decimals, c.suffix), c.expected);
  ASSERT_TRUE(WritePrivateProfileStringW(u"Intl", u"sDecimal", u",", nullptr));  // WIN.INI
  EXPECT_EQ(FormatScrollValue(1234, 1, u'%'), u"123,4%");
}

// The scroll bar with its value text: the template's range, the setting's position, and
// every step the bar reports, clamped to the range.
TEST_F(ScrollTypesTest, ScrollBarStepsStoreTheClampedValueAndRewriteTheValueText) {
  HWND bar = Bar(kTypeScrollBarText, u"-50,50,10,5013,0,0,0,0,37");
  HWND text = Child(u"Static", 5013, u"");
  ItemRecord item = Item(kTypeScrollBarText, kBar, kValue);
  Route({item});
  SetWorkingInt(state_, kValue, -50);
  InitItem(page_, &item, state_, TRUE);
  InitItem(page_, &item, state_, FALSE);
  int lo = 0, hi = 0;
  GetScrollRange(bar, SB_CTL, &lo, &hi);
  EXPECT_EQ(lo, -50);
  EXPECT_EQ(hi, 50);
  EXPECT_EQ(Position(bar, kTypeScrollBarText), -50);
  EXPECT_EQ(TextOf(text), u"-50%");

  struct Step {
    LONG from;
    DWORD code;
    LONG thumb;
    int answer;
    LONG to;
  } steps[] = {
      {-50, SB_LINEUP, 0, 0, -50},   {-50, SB_LINEDOWN, 0, 1, -49}, {0, SB_PAGEUP, 0, 1, -10},
      {45, SB_PAGEDOWN, 0, 1, 50},   {50, SB_LINEDOWN, 0, 0, 50},   {3, SB_THUMBTRACK, 17, 1, 17},
      {3, SB_THUMBPOSITION, 99, 1, 50}, {3, SB_TOP, 0, 1, -50},     {3, SB_BOTTOM, 0, 1, 50},
      {3, SB_ENDSCROLL, 0, 0, 3},
  };
  for (const Step& s : steps) {
    SetWorkingInt(state_, kValue, s.from);
    EXPECT_EQ(Scroll(item, s.code, s.thumb), s.answer) << s.code << " from " << s.from;
    EXPECT_EQ(GetWorkingInt(state_, kValue), s.to) << s.code << " from " << s.from;
    if (s.answer != 0) {
      EXPECT_EQ(Position(bar, kTypeScrollBarText), s.to);
      EXPECT_EQ(TextOf(text), FormatScrollValue(s.to, 0, u'%'));
    }
  }

  // A click on the bar's right arrow reaches the type through the page.
  SetWorkingInt(state_, kValue, 0);
  UpdateItem(page_, &item, state_);
  qz::user::ClickWindow(bar, 195, 10);
  qz::user::PumpMessages();
  EXPECT_EQ(GetWorkingInt(state_, kValue), 1);
  EXPECT_EQ(TextOf(text), u"1%");

  // Destroying the item frees the bar's numbers.
  EXPECT_NE(GetPropW(bar, kScrollParamsProp), nullptr);
  DestroyItem(page_, &item, state_);
  EXPECT_EQ(GetPropW(bar, kScrollParamsProp), nullptr);
}

TEST_F(ScrollTypesTest, PageStepsOnAWideBarClampAtTheEnds) {
  HWND bar = Bar(kTypeScrollBar, u"10,400,10,5010,0,0,0,0,37");
  ItemRecord item = Item(kTypeScrollBar, kBar, kValue);
  SetWorkingInt(state_, kValue, 395);
  UpdateItem(page_, &item, state_);
  EXPECT_EQ(Position(bar, kTypeScrollBar), 395);
  EXPECT_EQ(Scroll(item, SB_PAGEDOWN), 1);
  EXPECT_EQ(GetWorkingInt(state_, kValue), 400);
  SetWorkingInt(state_, kValue, 15);
  EXPECT_EQ(Scroll(item, SB_PAGEUP), 1);
  EXPECT_EQ(GetWorkingInt(state_, kValue), 10);
  EXPECT_EQ(Position(bar, kTypeScrollBar), 10);
  DestroyItem(page_, &item, state_);
}

// In a right-to-left sheet on a system that does not mirror, a horizontal bar runs from
// right to left: its steps and thumb positions are reversed, and it is subclassed so that
// it shows its position mirrored. A vertical bar is left as it is.
TEST_F(ScrollTypesTest, RightToLeftSheetsReverseHorizontalBars) {
  ReadRightToLeft();
  for (DWORD type : {kTypeScrollBar, kTypeTrackbar}) {
    SCOPED_TRACE(type);
    HWND bar = Bar(type, u"0,100,10");
    ItemRecord item = Item(type, kBar, kValue);
    InitItem(page_, &item, state_, TRUE);
    EXPECT_NE(GetPropW(bar, kOldScrollProcProperty), nullptr);
    SetWorkingInt(state_, kValue, 30);
    InitItem(page_, &item, state_, FALSE);
    EXPECT_EQ(Position(bar, type), 30);  // read back through the mirroring subclass

    struct Step {
      DWORD code;
      LONG thumb;
      LONG to;
    } steps[] = {{SB_LINEUP, 0, 31}, {SB_LINEDOWN, 0, 30}, {SB_PAGEUP, 0, 40}, {SB_PAGEDOWN, 0, 30},
                 {SB_THUMBTRACK, 20, 80}, {SB_TOP, 0, 0}, {SB_BOTTOM, 0, 100}};
    for (const Step& s : steps) {
      Scroll(item, s.code, s.thumb);
      EXPECT_EQ(GetWorkingInt(state_, kValue), s.to) << s.code;
    }
    DestroyItem(page_, &item, state_);
    EXPECT_EQ(GetPropW(bar, kOldScrollProcProperty), nullptr);
    DestroyWindow(bar);

    HWND vertical = Bar(type, u"0,100,10", type == kTypeTrackbar ? TBS_VERT : SBS_VERT);
    InitItem(page_, &item, state_, TRUE);
    EXPECT_EQ(GetPropW(vertical, kOldScrollProcProperty), nullptr);
    SetWorkingInt(state_, kValue, 30);
    Scroll(item, SB_LINEUP);
    EXPECT_EQ(GetWorkingInt(state_, kValue), 29);
    DestroyItem(page_, &item, state_);
    DestroyWindow(vertical);
  }
}

// A trackbar with its value text and companions: the template's range, page and ticks;
// the conditions hide and disable the companions with the bar and force their values.
TEST_F(ScrollTypesTest, TrackbarCompanionsFollowTheBarsConditions) {
  static const INT32 kWhenOne[] = {kSwitch, 1, OpEq, OpEnd};
  static const INT32 kWhenTwo[] = {kSwitch, 2, OpEq, OpEnd};
  HWND bar = Bar(kTypeTrackbarText, u"0,20,5,5,6001,6002,0,0,1,0");
  HWND text = Child(u"Static", 6001, u"");
  HWND label = Child(u"Static", 6002, u"Darkness");
  ItemRecord item = Item(kTypeTrackbarText, kBar, kValue);
  item.pDisableCondition = reinterpret_cast<const ConditionScript*>(kWhenOne);
  item.lDisabledValue = 4;
  item.pHideCondition = reinterpret_cast<const ConditionScript*>(kWhenTwo);
  item.lHiddenValue = 7;
  SetWorkingInt(state_, kValue, 15);
  UpdateItem(page_, &item, state_);
  EXPECT_EQ(SendMessageW(bar, TBM_GETRANGEMAX, 0, 0), 20);
  EXPECT_EQ(SendMessageW(bar, TBM_GETPAGESIZE, 0, 0), 5);
  EXPECT_EQ(Position(bar, kTypeTrackbarText), 15);
  EXPECT_EQ(TextOf(text), u"1.5%");

  SetWorkingInt(state_, kSwitch, 1);
  UpdateItem(page_, &item, state_);
  EXPECT_EQ(GetWorkingInt(state_, kValue), 4);
  EXPECT_NE(state_->dwFlags & kSheetChanged, 0u);
  EXPECT_EQ(Position(bar, kTypeTrackbarText), 4);
  EXPECT_EQ(TextOf(text), u"0.4%");
  for (HWND h : {bar, text, label}) EXPECT_FALSE(IsWindowEnabled(h));

  SetWorkingInt(state_, kSwitch, 2);
  UpdateItem(page_, &item, state_);
  EXPECT_EQ(GetWorkingInt(state_, kValue), 7);
  for (HWND h : {bar, text, label}) {
    EXPECT_FALSE(IsWindowVisible(h));
    EXPECT_TRUE(IsWindowEnabled(h));
  }
  SetWorkingInt(state_, kSwitch, 0);
  UpdateItem(page_, &item, state_);
  for (HWND h : {bar, text, label}) EXPECT_TRUE(IsWindowVisible(h));
  EXPECT_TRUE(events_.empty());  // the type's own conditions report nothing

  // Read-only: the bar and its companions are disabled.
  MakeReadOnly(page_, &item, state_);
  for (HWND h : {bar, text, label}) EXPECT_FALSE(IsWindowEnabled(h));
  DestroyItem(page_, &item, state_);
}

// With an event id the client decides: kind 7 then kind 1 places the bar (its default
// is the type's own placing), and a scroll goes to the client as kind 2 with the code
// and the thumb position.
TEST_F(ScrollTypesTest, ClientsPlaceTheBarAndJudgeItsSteps) {
  HWND bar = Bar(kTypeTrackbar, u"0,100,10");
  ItemRecord item = Item(kTypeTrackbar, kBar, kValue, 9);
  LONG thumbSeen = -1;
  answer_ = [&](const ControlEvent& e) -> LONG_PTR {
    if (e.dwKind == kEventMayAct) return 1;
    if (e.dwKind == kEventAction) return DispatchControlEvent(e.hwndControl, &item, state_, 0, kEventAction, 0, 0);
    if (e.dwKind == kEventValueChanging) {
      thumbSeen = *reinterpret_cast<const LONG*>(e.lData);
      return DispatchControlEvent(e.hwndControl, &item, state_, e.lValue, kEventValueChanging, e.lData, 0);
    }
    return 0;
  };
  SetWorkingInt(state_, kValue, 60);
  UpdateItem(page_, &item, state_);
  EXPECT_EQ(EventKinds(), (std::vector<DWORD>{kEventMayAct, kEventAction}));
  EXPECT_EQ(Position(bar, kTypeTrackbar), 60);

  state_->dwFlags = 0;
  EXPECT_EQ(Scroll(item, TB_THUMBPOSITION, 75), 1);
  EXPECT_EQ(thumbSeen, 75);
  EXPECT_EQ(events_.back().lValue, LONG_PTR(TB_THUMBPOSITION));
  EXPECT_EQ(GetWorkingInt(state_, kValue), 75);
  EXPECT_NE(state_->dwFlags & kSheetChanged, 0u);

  // A client that declines leaves the value.
  answer_ = nullptr;
  EXPECT_EQ(Scroll(item, TB_LINEDOWN), 0);
  EXPECT_EQ(GetWorkingInt(state_, kValue), 75);
  DestroyItem(page_, &item, state_);
}

}  // namespace
}  // namespace uicore::test
