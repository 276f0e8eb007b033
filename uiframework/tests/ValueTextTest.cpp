// Value texts and radio groups on real statics and radio buttons, on a sheet served by the
// UI DLL's table.
#include "ValueText.h"

#include <string>
#include <vector>

#include "TypeSheetFixture.h"
#include "mdlib/ConditionScript.h"

namespace uicore::test {
namespace {

// Drives value text and radio group items through InitItem, UpdateItem and the command and event
// calls, then checks the windows, the working settings and the recorded events. The tests steer
// the items through two settings: kSwitch feeds the conditions that allow, disable or hide things,
// and kValue holds the index of a group's chosen button. A change to a setting reaches the
// controls only with the next update, so each step sets, updates and then checks. Many steps start
// from what the step before left behind, so their order matters.
constexpr LONG kValue = Ss(4);
constexpr LONG kSwitch = Ss(8);

// Conditions are written operands first: the location, the constant, the comparison, then OpEnd.
// The location stands for the setting's current value, so with the switch at 0 this one compares 0
// with 0 and holds.
const INT32 kSwitchIs0[] = {kSwitch, 0, OpEq, OpEnd};
const INT32 kSwitchIs1[] = {kSwitch, 1, OpEq, OpEnd};
const INT32 kSwitchIs3[] = {kSwitch, 3, OpEq, OpEnd};
const INT32 kSwitchIs4[] = {kSwitch, 4, OpEq, OpEnd};
// OpNot reverses the result of the comparison before it, so this holds for 0 or 7 and fails for 1.
const INT32 kSwitchNot1[] = {kSwitch, 1, OpEq, OpNot, OpEnd};
const INT32 kSwitchIs9[] = {kSwitch, 9, OpEq, OpEnd};

// Reads at most 127 characters, as the last place in the buffer is kept for the terminator.
std::u16string TextOf(HWND hwnd) {
  WCHAR text[128] = {};
  GetWindowTextW(hwnd, text, 128);
  return text;
}

class ValueTextTest : public TypeSheet {};

// Both text types go through the same steps. The two statics share their options and differ in
// whether they start with a caption; that decides if kNoDefaultTextProp is set, and the property
// decides what happens when no option holds.
TEST_F(ValueTextTest, StaticsShowTheFirstHoldingOptionAndAnEmptyOneIsEmptiedOnlyUntilItShowedOne) {
  ASSERT_TRUE(AddTextOverride(state_, 501, u"Letter"));
  ASSERT_TRUE(AddTextOverride(state_, 502, u"A4"));
  ASSERT_TRUE(AddTextOverride(state_, 503, u"Summary"));
  // Text 501 is listed twice so that two options hold at once when the switch is 1. With 0 only
  // the first option holds, and with 7 none does.
  const ItemOption options[] = {{501, kSwitchIs0}, {502, kSwitchIs1}, {501, kSwitchIs1}};
  for (DWORD type : {kTypeValueText, kTypeValueTextAlt}) {
    SCOPED_TRACE(type);
    HWND own = Child(u"Static", 100, u"#503");
    HWND empty = Child(u"Static", 101, u"");
    ItemRecord ownItem = Item(type, 100);
    ItemRecord emptyItem = Item(type, 101);
    for (ItemRecord* item : {&ownItem, &emptyItem}) {
      item->dwOptionCount = 3;
      item->pOptions = options;
    }
    SetWorkingInt(state_, kSwitch, 7);
    // With TRUE the call prepares the control: it resolves the caption and marks a static that has
    // no text. With FALSE, used for the empty static further down, it also brings the shown text
    // up to date.
    InitItem(page_, &ownItem, state_, TRUE);
    InitItem(page_, &emptyItem, state_, TRUE);
    EXPECT_EQ(TextOf(own), u"Summary");  // the caption resolved through the sheet strings
    EXPECT_EQ(GetPropW(own, kNoDefaultTextProp), nullptr);
    EXPECT_NE(GetPropW(empty, kNoDefaultTextProp), nullptr);

    // No option holds: the static with a text keeps it, the one without stays empty.
    SetWindowTextW(empty, u"stale");
    UpdateItem(page_, &ownItem, state_);
    UpdateItem(page_, &emptyItem, state_);
    EXPECT_EQ(TextOf(own), u"Summary");
    // The text set by hand is gone, so a marked static is actively emptied and not just left as it
    // was.
    EXPECT_EQ(TextOf(empty), u"");

    // The first holding option wins (502 before the later 501).
    SetWorkingInt(state_, kSwitch, 1);
    UpdateItem(page_, &ownItem, state_);
    InitItem(page_, &emptyItem, state_, FALSE);
    EXPECT_EQ(TextOf(own), u"A4");
    EXPECT_EQ(TextOf(empty), u"A4");
    // Showing an option's text takes the mark off, which is why the next update without a holding
    // option keeps A4 here.
    EXPECT_EQ(GetPropW(empty, kNoDefaultTextProp), nullptr);

    // Once an option text was shown, both keep the last text when none holds.
    SetWorkingInt(state_, kSwitch, 7);
    UpdateItem(page_, &ownItem, state_);
    UpdateItem(page_, &emptyItem, state_);
    EXPECT_EQ(TextOf(own), u"A4");
    EXPECT_EQ(TextOf(empty), u"A4");

    // The type's hide condition is applied with the text.
    ownItem.pHideCondition = kSwitchIs9;
    SetWorkingInt(state_, kSwitch, 9);
    UpdateItem(page_, &ownItem, state_);
    EXPECT_EQ(GetWindowLongW(own, GWL_STYLE) & WS_VISIBLE, 0);

    // The mark went when A4 was shown, so it is put back by hand to prove that DestroyItem removes
    // it while the window still exists.
    SetPropW(empty, kNoDefaultTextProp, reinterpret_cast<HANDLE>(1));
    DestroyItem(page_, &emptyItem, state_);
    EXPECT_EQ(GetPropW(empty, kNoDefaultTextProp), nullptr);
    DestroyWindow(own);
    DestroyWindow(empty);
  }
}

TEST_F(ValueTextTest, AStaticWithoutConditionsOrOptionsIsLeftAlone) {
  HWND label = Child(u"Static", 100, u"Fixed");
  ItemRecord item = Item(kTypeValueText, 100);
  // With nothing to choose from, the update must not touch the window, so even a text set behind
  // the framework's back survives.
  InitItem(page_, &item, state_, TRUE);
  SetWindowTextW(label, u"Changed by hand");
  UpdateItem(page_, &item, state_);
  EXPECT_EQ(TextOf(label), u"Changed by hand");
}

constexpr DWORD kFirst = 300;

// One item stands for a run of buttons with consecutive ids from kFirst. Index j links button
// kFirst + j, option j and the stored value j, so a group needs as many options as buttons.
class RadioGroupTest : public TypeSheet {
 protected:
  void MakeButtons(DWORD count) {
    buttons_.clear();
    for (DWORD j = 0; j < count; ++j)
      buttons_.push_back(Child(u"Button", kFirst + j, u"", WS_VISIBLE | WS_TABSTOP | BS_RADIOBUTTON, 0,
                               int(j) * 20));
  }
  // The index of the checked button, -1 for none, -2 for more than one.
  int Checked() const {
    int found = -1;
    for (size_t j = 0; j < buttons_.size(); ++j) {
      if (SendMessageW(buttons_[j], BM_GETCHECK, 0, 0) != BST_CHECKED) continue;
      found = found < 0 ? int(j) : -2;
    }
    return found;
  }
  std::vector<bool> Enabled() const {
    std::vector<bool> out;
    for (HWND b : buttons_) out.push_back(IsWindowEnabled(b) != FALSE);
    return out;
  }
  std::vector<bool> Visible() const {
    std::vector<bool> out;
    // The style bit is read because IsWindowVisible would also depend on the parent windows.
    for (HWND b : buttons_) out.push_back((GetWindowLongW(b, GWL_STYLE) & WS_VISIBLE) != 0);
    return out;
  }
  ItemRecord Group(const ItemOption* options, DWORD count, LONG eventId = 0) {
    ItemRecord item = Item(kTypeRadioGroup, kFirst, kValue, eventId);
    item.dwOptionCount = count;
    item.pOptions = options;
    return item;
  }
  std::vector<HWND> buttons_;
};

// Button 1 is offered unless the switch is 1.
const ItemOption kThree[] = {{0, nullptr}, {0, kSwitchNot1}, {0, nullptr}};

TEST_F(RadioGroupTest, TheSettingsButtonIsCheckedAndADisallowedOneFallsBackToTheFirstAllowed) {
  MakeButtons(3);
  SetWindowTextW(buttons_[2], u"#503");
  ASSERT_TRUE(AddTextOverride(state_, 503, u"Both sides"));
  ItemRecord item = Group(kThree, 3);
  SetWorkingInt(state_, kValue, 1);
  InitItem(page_, &item, state_, TRUE);
  EXPECT_EQ(TextOf(buttons_[2]), u"Both sides");
  EXPECT_EQ(Checked(), -1);  // nothing before the first update
  InitItem(page_, &item, state_, FALSE);
  EXPECT_EQ(Checked(), 1);
  EXPECT_EQ(Enabled(), (std::vector<bool>{true, true, true}));
  // Checking the button of a setting that is already allowed changes nothing, so the sheet must
  // not count as changed.
  EXPECT_EQ(state_->dwFlags & kSheetChanged, 0u);

  // The setting's button loses its condition: it is disabled and the first allowed one is
  // checked and stored.
  SetWorkingInt(state_, kSwitch, 1);
  // The switch at 1 makes kSwitchNot1 false, so the stored 1 now points at a disabled button.
  // Button 0 has no condition and comes first, so 0 replaces it.
  UpdateItem(page_, &item, state_);
  EXPECT_EQ(Enabled(), (std::vector<bool>{true, false, true}));
  EXPECT_EQ(Checked(), 0);
  EXPECT_EQ(GetWorkingInt(state_, kValue), 0);
  EXPECT_NE(state_->dwFlags & kSheetChanged, 0u);

  // Every condition false: no button checked, the setting unchanged.
  const ItemOption none[] = {{0, kSwitchIs9}, {0, kSwitchIs9}, {0, kSwitchIs9}};
  ItemRecord closed = Group(none, 3);
  SetWorkingInt(state_, kValue, 2);
  // Cleared so that the check below sees only what this update does.
  state_->dwFlags = 0;
  UpdateItem(page_, &closed, state_);
  EXPECT_EQ(Checked(), -1);
  EXPECT_EQ(Enabled(), (std::vector<bool>{false, false, false}));
  EXPECT_EQ(GetWorkingInt(state_, kValue), 2);
  EXPECT_EQ(state_->dwFlags & kSheetChanged, 0u);
}

// Global because the hook is a plain function that is handed nothing of the test. A negative value
// makes it decline to answer.
LONG g_hookAnswer = -1;
BOOL WINAPI HookAnswer(DriverInstance*, BYTE*, LONG, LONG* out) {
  if (g_hookAnswer < 0) return FALSE;
  *out = g_hookAnswer;
  return TRUE;
}

TEST_F(RadioGroupTest, TheOptionHookChoosesTheReplacementWhenItsButtonIsEnabled) {
  // Slot 9 is replaced in a copy, so the DLL's shared table keeps its own hook for other tests.
  UiServiceTable services = *GetUiServiceTable();
  services.pfn[9] = qz::ProcOf(HookAnswer);
  state_->pServices = &services;
  MakeButtons(3);
  ItemRecord item = Group(kThree, 3);
  SetWorkingInt(state_, kSwitch, 1);
  struct Case {
    LONG hook;
    LONG stored;
  } cases[] = {{2, 2}, {1, 0}, {7, 0}, {-1, 0}};  // enabled; disabled; outside the group; no answer
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hook);
    g_hookAnswer = c.hook;
    // Each round must start on disabled button 1 again, because the update before replaced the
    // value. From there a hook answer of 2 is enabled and taken, while 1 is disabled and 7 lies
    // beyond the three buttons, so both give way to button 0.
    SetWorkingInt(state_, kValue, 1);
    UpdateItem(page_, &item, state_);
    EXPECT_EQ(GetWorkingInt(state_, kValue), c.stored);
    EXPECT_EQ(Checked(), c.stored);
  }
  g_hookAnswer = -1;
}

// Takes one group through enabled, disabled and hidden and back again. Events report transitions
// and not states, so each step depends on where the last one ended.
TEST_F(RadioGroupTest, DisableAndHideConditionsForceTheirValuesAndReportTheTransitions) {
  MakeButtons(3);
  ItemOption options[] = {{0, nullptr}, {0, nullptr}, {0, nullptr}};
  ItemRecord item = Group(options, 3, 40);
  item.pDisableCondition = kSwitchIs3;
  // This value takes the check off without storing anything. The setting keeps its 1, and so
  // button 1 can come back once the group is enabled.
  item.lDisabledValue = kCheckNoButton;
  item.pHideCondition = kSwitchIs4;
  item.lHiddenValue = 2;
  SetWorkingInt(state_, kValue, 1);
  UpdateItem(page_, &item, state_);
  EXPECT_EQ(Checked(), 1);
  EXPECT_TRUE(events_.empty());

  // Disabled with "no button": none checked, the setting kept, one disabled event.
  SetWorkingInt(state_, kSwitch, 3);
  UpdateItem(page_, &item, state_);
  EXPECT_EQ(Checked(), -1);
  EXPECT_EQ(Enabled(), (std::vector<bool>{false, false, false}));
  EXPECT_EQ(GetWorkingInt(state_, kValue), 1);
  EXPECT_EQ(EventKinds(), (std::vector<DWORD>{kEventDisabled}));
  UpdateItem(page_, &item, state_);  // no second transition
  EXPECT_EQ(EventKinds(), (std::vector<DWORD>{kEventDisabled}));

  // Enabled again: the setting's button comes back.
  events_.clear();
  SetWorkingInt(state_, kSwitch, 0);
  UpdateItem(page_, &item, state_);
  EXPECT_EQ(EventKinds(), (std::vector<DWORD>{kEventEnabled}));
  EXPECT_EQ(Checked(), 1);
  EXPECT_EQ(Enabled(), (std::vector<bool>{true, true, true}));

  // A disabled value of its own is forced and stored.
  item.lDisabledValue = 0;
  SetWorkingInt(state_, kSwitch, 3);
  state_->dwFlags = 0;
  UpdateItem(page_, &item, state_);
  EXPECT_EQ(Checked(), 0);
  // Unlike kCheckNoButton, 0 names a real button and overwrites the stored 1, so enabling the
  // group later cannot bring button 1 back.
  EXPECT_EQ(GetWorkingInt(state_, kValue), 0);
  EXPECT_NE(state_->dwFlags & kSheetChanged, 0u);

  // Hidden: the hidden value is forced and every button goes; shown again afterwards.
  events_.clear();
  SetWorkingInt(state_, kSwitch, 4);
  UpdateItem(page_, &item, state_);
  EXPECT_EQ(Visible(), (std::vector<bool>{false, false, false}));
  EXPECT_EQ(GetWorkingInt(state_, kValue), 2);
  EXPECT_EQ(Checked(), 2);
  SetWorkingInt(state_, kSwitch, 0);
  UpdateItem(page_, &item, state_);
  EXPECT_EQ(Visible(), (std::vector<bool>{true, true, true}));
  // The group was still disabled when it was hidden. Although the disable condition is already
  // false at 4, the enabled event comes only after the group is shown again.
  EXPECT_EQ(EventKinds(), (std::vector<DWORD>{kEventHidden, kEventShown, kEventEnabled}));
}

TEST_F(RadioGroupTest, ReadOnlyGroupsShowTheSettingDisabled) {
  MakeButtons(2);
  const ItemOption options[] = {{0, nullptr}, {0, nullptr}};
  ItemRecord item = Group(options, 2);
  state_->hReadOnlyBits = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 64);
  state_->cbReadOnlyBits = 64;
  auto* bits = static_cast<BYTE*>(GlobalLock(state_->hReadOnlyBits));
  // There is one bit per control id: 300 is byte 37, bit 4, as 37 * 8 + 4 = 300. The 64 bytes
  // cover ids up to 511. Only the first button's bit is set, yet the whole group must be disabled.
  bits[kFirst / 8] |= BYTE(1u << (kFirst % 8));
  GlobalUnlock(state_->hReadOnlyBits);
  SetWorkingInt(state_, kValue, 1);
  UpdateItem(page_, &item, state_);
  EXPECT_EQ(Checked(), 1);
  EXPECT_EQ(Enabled(), (std::vector<bool>{false, false}));
  GlobalFree(state_->hReadOnlyBits);
  // Cleared as well as freed, because the sheet state lives on until TearDown and must not keep a
  // dead handle.
  state_->hReadOnlyBits = nullptr;
  state_->cbReadOnlyBits = 0;
}

TEST_F(RadioGroupTest, ClicksStoreTheButtonsIndexAndTheFocusFollowsTheCheck) {
  MakeButtons(3);
  ItemRecord item = Group(kThree, 3);
  UpdateItem(page_, &item, state_);
  // Three buttons cover ids 300 to 302, so 303 and 299 are the nearest ids outside the group.
  EXPECT_TRUE(MatchControlId(&item, state_, kFirst + 2));
  EXPECT_FALSE(MatchControlId(&item, state_, kFirst + 3));
  EXPECT_FALSE(MatchControlId(&item, state_, kFirst - 1));

  // The result tells whether the setting changed: 0 for a focus notice, 1 for the click that moves
  // it from 0 to 2, and 0 again for the same click repeated.
  EXPECT_EQ(OnItemCommand(page_, &item, state_, kFirst + 2, BN_SETFOCUS, 0), 0);
  EXPECT_EQ(OnItemCommand(page_, &item, state_, kFirst + 2, BN_CLICKED, 0), 1);
  EXPECT_EQ(GetWorkingInt(state_, kValue), 2);
  EXPECT_EQ(Checked(), 2);
  EXPECT_EQ(OnItemCommand(page_, &item, state_, kFirst + 2, BN_CLICKED, 0), 0);  // no change

  // The value changes elsewhere while button 2 has the focus: the focus moves with the check.
  SetFocus(buttons_[2]);
  // The focus check at the end means nothing unless button 2 really had the focus first.
  ASSERT_EQ(GetFocus(), buttons_[2]);
  SetWorkingInt(state_, kValue, 0);
  UpdateItem(page_, &item, state_);
  EXPECT_EQ(Checked(), 0);
  EXPECT_EQ(GetFocus(), buttons_[0]);
}

TEST_F(RadioGroupTest, WithAnEventIdTheClientDecidesAndMayHandTheClickBack) {
  MakeButtons(2);
  const ItemOption options[] = {{0, nullptr}, {0, nullptr}};
  ItemRecord item = Group(options, 2, 12);
  // Button 1 looks its tooltip up under 700 + 1 = 701, the text supplied below.
  item.dwTextId = 700;
  ASSERT_TRUE(AddTextOverride(state_, 701, u"Print on both sides"));
  // The click goes out as kEventValueChanging before anything is stored. This answer passes it
  // back through DispatchControlEvent, which stores the index, and the result travels back in
  // lResult. Other kinds are answered with 0.
  answer_ = [&](const ControlEvent& e) -> LONG_PTR {
    if (e.dwKind != kEventValueChanging) return 0;
    return DispatchControlEvent(e.hwndControl, e.pItem, state_, e.lValue, e.dwKind, e.lData, 0);
  };
  UpdateItem(page_, &item, state_);
  events_.clear();
  state_->dwFlags = 0;
  EXPECT_EQ(OnItemCommand(page_, &item, state_, kFirst + 1, BN_CLICKED, 0), 1);
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0].dwKind, DWORD(kEventValueChanging));
  // The event carries the notification code in lValue and the clicked button's id in lData, so the
  // button can be told apart when the click is handed back.
  EXPECT_EQ(events_[0].lValue, BN_CLICKED);
  EXPECT_EQ(events_[0].lData, LONG_PTR(kFirst + 1));
  EXPECT_EQ(GetWorkingInt(state_, kValue), 1);
  EXPECT_EQ(Checked(), 1);
  EXPECT_NE(state_->dwFlags & kSheetChanged, 0u);

  // Each button has its own tooltip: the item's text id plus its index.
  LPCWSTR tip = GetTooltipText(page_, &item, state_, kFirst + 1, nullptr);
  ASSERT_NE(tip, nullptr);
  EXPECT_EQ(std::u16string(tip), u"Print on both sides");
}

}  // namespace
}  // namespace uicore::test
