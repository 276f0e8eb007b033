// The numeric field types (9, 31, 33) and the paper-range types (30, 32) on real edits,
// spinners and up-down controls, with the paper units, resolution and custom-paper
// limits answered by the UI DLL's service table from the model descriptor.
#include "NumericField.h"

#include <string>

#include "NumericEdit.h"
#include "Spinner.h"
#include "TypeSheetFixture.h"

namespace {

using namespace uicore;
using test::Ss;

constexpr DWORD kEdit = 3006;
// One setting word backs the fields in these tests. The paper types keep dots in it, the plain
// numeric type the displayed number without its decimal point.
constexpr LONG kWidth = Ss(60);

std::u16string Text(HWND hwnd) {
  WCHAR text[64] = {};
  GetWindowTextW(hwnd, text, 64);
  return text;
}

// Holds an edit, a spinner and, on request, an up-down control that together act as one item. At
// 300 dots per inch a display unit is a hundredth of an inch, 3 dots, or a tenth of a millimetre,
// about 1.18 dots.
class NumericFieldTest : public test::TypeSheet {
 protected:
  void SetUp() override {
    TypeSheet::SetUp();
    ASSERT_TRUE(RegisterBuiltInClasses(nullptr, u"QZTEST"));
    model_.dwResolution = 300;
    model_.minCustomSize = {300, 600};     // 1 x 2 inches
    model_.maxCustomSize = {3600, 5400};   // 12 x 18 inches
    SetUnits(true);
  }
  // The base teardown goes first because Windows refuses to unregister a class while windows of it
  // still exist.
  void TearDown() override {
    TypeSheet::TearDown();
    UnregisterBuiltInClasses(nullptr, u"QZTEST");
  }
  void SetUnits(bool inches) { SetWorkingInt(state_, GetSettingLocation(SID_iPaperUnits), inches ? 1 : 0); }
  // The spinner takes its parameters from its window text. The first two numbers are its range,
  // the fourth the count of decimals, the fifth a flags word, and the last part the ids of its
  // partners: 3006 is the edit and 3008, after a semicolon, the up-down control. The ids made here
  // must therefore agree with the string the test passes.
  void Make(LPCWSTR params, DWORD spinnerStyle = 0, bool upDown = false) {
    edit_ = Child(u"Edit", kEdit, u"", WS_VISIBLE | WS_BORDER, 10, 10, 60, 20);
    spin_ = Child(u"QZTEST_Spinner", kEdit + 1, params, WS_VISIBLE | spinnerStyle, 70, 10, 16, 20);
    if (upDown) ud_ = Child(UPDOWN_CLASSW, kEdit + 2, u"", WS_VISIBLE, 90, 10, 16, 20);
    ASSERT_NE(spin_, nullptr);
  }
  LONG Setting() { return GetWorkingInt(state_, kWidth); }
  LONG SpinValue() { return LONG(SendMessageW(spin_, SPM_GETVALUE, 0, 0)); }
  // Calls the item's handler directly, so a test sees its own result. For a field without an event
  // id that is 1 when the setting changed and 0 when it did not.
  int Command(const ItemRecord& item, DWORD code, DWORD id = kEdit) {
    return OnItemCommand(page_, &item, state_, id, code, 0);
  }

  HWND edit_ = nullptr, spin_ = nullptr, ud_ = nullptr;
};

TEST_F(NumericFieldTest, ConversionsFollowThePaperUnits) {
  EXPECT_EQ(ToDisplayUnits(state_, 2550), 850);
  EXPECT_EQ(FromDisplayUnits(state_, 600), 1800);
  // The third argument picks the unit of the result, display units for FALSE and dots for TRUE;
  // the fourth picks the width limits for TRUE and the height limits for FALSE. So 1900 against
  // the height limits is cut to 1800 and comes back as 1800 * 300 / 100 = 5400 dots.
  EXPECT_EQ(ClampPaperDimension(state_, 100, FALSE, TRUE), 100) << "1 inch at least";
  EXPECT_EQ(ClampPaperDimension(state_, 1900, TRUE, FALSE), 5400) << "19 inches is too high";
  SetUnits(false);
  // In millimetres 2550 dots are 2550 * 254 / 300 = 2159 tenths. The division leaves no remainder,
  // which is why the way back gives 2550 again.
  EXPECT_EQ(ToDisplayUnits(state_, 2550), 2159);
  EXPECT_EQ(FromDisplayUnits(state_, 2159), 2550);
  EXPECT_EQ(ClampPaperDimension(state_, 2159, TRUE, TRUE), 2550);
}

TEST_F(NumericFieldTest, WidthInInchesIsShownAndTypedTextIsStoredInDots) {
  Make(u"0,10000,10,2,0,3006");
  const ItemRecord item = Item(kTypePaperWidthField, kEdit, kWidth);
  SetWorkingInt(state_, kWidth, 2550);
  InitItem(page_, &item, state_, TRUE);
  EXPECT_EQ(Text(edit_), u"") << "nothing on the first call";
  InitItem(page_, &item, state_, FALSE);
  EXPECT_EQ(Text(edit_), u"8.50");
  EXPECT_EQ(SpinValue(), 850);
  // The paper type replaces the 0 to 10000 of the parameters with the model's limits in display
  // units: 300 dots become 100 and 3600 become 1200, minimum in the low word.
  EXPECT_EQ(SendMessageW(spin_, SPM_GETRANGE, 0, 0), MAKELONG(100, 1200)) << "the custom-paper width limits";
  EXPECT_EQ(SendMessageW(spin_, SPM_GETSHOWN, 0, 0), TRUE);
  EXPECT_EQ(Setting(), 2550);
  // Showing a value that is already within the limits must neither mark the sheet as changed nor
  // leave the updating flag set, or later typing would be ignored.
  EXPECT_EQ(state_->dwFlags & (kSheetChanged | kSheetUpdating), 0u);

  SetWindowTextW(edit_, u"6.00");
  // The text 6.00 is read with two decimals as 600, and 600 * 300 / 100 gives 1800 dots.
  EXPECT_EQ(Command(item, EN_CHANGE), 1);
  EXPECT_EQ(Setting(), 1800);
  EXPECT_NE(state_->dwFlags & kSheetChanged, 0u);
  EXPECT_EQ(SpinValue(), 600);
  EXPECT_EQ(Command(item, EN_CHANGE), 0) << "the same text again changes nothing";
  // Too wide: stored as the maximum.
  SetWindowTextW(edit_, u"20");
  // A text without a decimal point still counts in whole inches: 20 is 2000 display units, cut to
  // 1200 and stored as 3600 dots.
  EXPECT_EQ(Command(item, EN_CHANGE), 1);
  EXPECT_EQ(Setting(), 3600);
  EXPECT_EQ(Text(edit_), u"12.00") << "the free-typing buddy is rewritten";
  // While the field writes its own text, changes are not the user's.
  state_->dwFlags |= kSheetUpdating;
  // Without the updating flag this text would be stored as 1500 dots.
  SetWindowTextW(edit_, u"5");
  EXPECT_EQ(Command(item, EN_CHANGE), 0);
  EXPECT_EQ(Setting(), 3600);
  state_->dwFlags &= ~kSheetUpdating;
  // Both controls belong to the item.
  EXPECT_TRUE(MatchControlId(&item, state_, kEdit + 1));
  // The parameters name no up-down control here, and the id it would have does not match.
  EXPECT_FALSE(MatchControlId(&item, state_, kEdit + 2));
}

TEST_F(NumericFieldTest, MillimetresRoundTripAndTooSmallIsShownAsTheMinimum) {
  SetUnits(false);
  Make(u"0,99999,1,1,0,3006");
  const ItemRecord item = Item(kTypePaperWidthField, kEdit, kWidth);
  SetWorkingInt(state_, kWidth, 2550);
  UpdateItem(page_, &item, state_);
  EXPECT_EQ(Text(edit_), u"215.9");
  // The field's own text must convert back to the stored value, otherwise merely showing a setting
  // would count as a change by the user.
  EXPECT_EQ(Command(item, EN_CHANGE), 0) << "215.9 mm is 2550 dots again";
  EXPECT_EQ(Setting(), 2550);

  // A setting below the minimum shows the minimum and is stored back.
  SetWorkingInt(state_, kWidth, 100);
  // Clearing the flags makes sure that a changed flag found below comes from this update. Unlike a
  // plain display, correcting a setting that is out of range does mark the sheet.
  state_->dwFlags = 0;
  UpdateItem(page_, &item, state_);
  EXPECT_EQ(Text(edit_), u"25.4");
  EXPECT_EQ(Setting(), 300);
  EXPECT_NE(state_->dwFlags & kSheetChanged, 0u);
}

TEST_F(NumericFieldTest, HeightUsesTheHeightLimits) {
  Make(u"0,10000,10,2,0,3006");
  const ItemRecord item = Item(kTypePaperHeightField, kEdit, kWidth);
  SetWorkingInt(state_, kWidth, 4500);
  UpdateItem(page_, &item, state_);
  EXPECT_EQ(Text(edit_), u"15.00");
  // A value outside the range is shown (and stored) as the range's minimum.
  SetWorkingInt(state_, kWidth, 9000);
  // 9000 dots are 3000 display units, above the maximum of 1800, yet the field falls back to the
  // minimum of 200 rather than the nearest limit. Typed text behaves differently: in the width
  // test, 20 inches becomes the maximum.
  UpdateItem(page_, &item, state_);
  EXPECT_EQ(Text(edit_), u"2.00");
  EXPECT_EQ(Setting(), 600);
  EXPECT_EQ(SendMessageW(spin_, SPM_GETRANGE, 0, 0), MAKELONG(200, 1800));
}

TEST_F(NumericFieldTest, HideAndDisableConditionsGovernAllThreeControls) {
  Make(u"0,100,1,0,0,3006;3008", 0, true);
  // The conditions are postfix scripts: setting, constant, comparison, end. One setting drives
  // both, so 1 hides the field, 2 disables it and 0 does neither.
  const INT32 hideIf[] = {Ss(8), 1, OpEq, OpEnd};
  const INT32 disableIf[] = {Ss(8), 2, OpEq, OpEnd};
  ItemRecord item = Item(kTypeNumericField, kEdit, kWidth, 5);
  item.pHideCondition = hideIf;
  item.pDisableCondition = disableIf;
  item.lDisabledValue = 40;
  SetWorkingInt(state_, kWidth, 12);
  UpdateItem(page_, &item, state_);
  EXPECT_EQ(Text(edit_), u"12");
  EXPECT_EQ(EventKinds(), (std::vector<DWORD>{kEventMayAct}));

  // Hidden with the value -1: the setting stays.
  events_.clear();
  SetWorkingInt(state_, Ss(8), 1);
  UpdateItem(page_, &item, state_);
  EXPECT_FALSE(IsWindowVisible(edit_));
  EXPECT_FALSE(IsWindowVisible(spin_));
  EXPECT_FALSE(IsWindowVisible(ud_));
  EXPECT_EQ(Setting(), 12);
  EXPECT_EQ(Text(edit_), u"12");
  // A hidden field reports that it was hidden and does not go on to ask the client about its
  // display.
  EXPECT_EQ(EventKinds(), (std::vector<DWORD>{kEventHidden}));
  EXPECT_EQ(state_->dwFlags & kSheetUpdating, 0u);

  // Shown again: the up-down control rather than the spinner; then disabled with its value in the text.
  events_.clear();
  SetWorkingInt(state_, Ss(8), 2);
  UpdateItem(page_, &item, state_);
  EXPECT_TRUE(IsWindowVisible(edit_));
  EXPECT_TRUE(IsWindowVisible(ud_));
  EXPECT_FALSE(IsWindowVisible(spin_));
  EXPECT_FALSE(IsWindowEnabled(edit_));
  EXPECT_FALSE(IsWindowEnabled(spin_));
  EXPECT_FALSE(IsWindowEnabled(ud_));
  // Going from hidden straight to disabled passes through both changes, so both are reported, in
  // this order and before the question about the display.
  EXPECT_EQ(EventKinds(), (std::vector<DWORD>{kEventShown, kEventDisabled, kEventMayAct}));

  events_.clear();
  SetWorkingInt(state_, Ss(8), 0);
  UpdateItem(page_, &item, state_);
  EXPECT_TRUE(IsWindowEnabled(edit_));
  EXPECT_TRUE(IsWindowEnabled(ud_));
  // The visibility did not change this time, so no shown event is repeated.
  EXPECT_EQ(EventKinds(), (std::vector<DWORD>{kEventEnabled, kEventMayAct}));

  // Read-only disables the controls although the disable condition is false at this point.
  MakeReadOnly(page_, &item, state_);
  EXPECT_FALSE(IsWindowEnabled(edit_));
  EXPECT_FALSE(IsWindowEnabled(spin_));
}

TEST_F(NumericFieldTest, TheUpDownMovesTheValueAndTheTextFollows) {
  Make(u"0,100,1,0,0,3006;3008", 0, true);
  const ItemRecord item = Item(kTypeNumericField, kEdit, kWidth);
  SetWorkingInt(state_, kWidth, 20);
  UpdateItem(page_, &item, state_);
  // The page descriptor points into this vector, which has to outlive the calls that use the page.
  const std::vector<ItemRecord> items{item};
  PageDescriptor page{};
  page.dwItemCount = 1;
  page.pItems = items.data();

  NMUPDOWN nm{};
  nm.hdr = {ud_, kEdit + 2, UDN_DELTAPOS};
  nm.iDelta = 5;
  // This call takes the route through the page's item table; the later ones address the item
  // directly. The new value is 20 + 5 = 25.
  HandleItemNotify(&nm.hdr, state_, page_, &page);
  // Pumping lets anything the handler posted be processed before the text and the spinner are
  // read.
  qz::user::PumpMessages();
  EXPECT_EQ(Setting(), 25);
  EXPECT_EQ(Text(edit_), u"25");
  EXPECT_EQ(SpinValue(), 25);
  nm.iDelta = 500;
  EXPECT_EQ(OnItemNotify(page_, &item, state_, &nm.hdr), 1);
  qz::user::PumpMessages();
  EXPECT_EQ(Setting(), 100) << "clamped to the spinner's range";
  EXPECT_EQ(Text(edit_), u"100");
  // 100 + 500 is cut to 100 again. The result reports a change of the setting, not the arrival of
  // a notification.
  EXPECT_EQ(OnItemNotify(page_, &item, state_, &nm.hdr), 0) << "already at the top";
  nm.hdr.idFrom = kEdit;
  // A step of -1 would give 99 if the handler accepted it, so the 0 below can only come from the
  // id.
  nm.iDelta = -1;
  EXPECT_EQ(OnItemNotify(page_, &item, state_, &nm.hdr), 0) << "only the up-down control's notifications";

  // Scaled: the delta counts in display units.
  const ItemRecord width = Item(kTypePaperWidthField, kEdit, kWidth);
  SetWorkingInt(state_, kWidth, 2550);
  nm.hdr.idFrom = kEdit + 2;
  nm.iDelta = 50;
  // 2550 dots are 850 display units, 850 + 50 = 900, and 900 * 300 / 100 = 2700 dots.
  EXPECT_EQ(OnItemNotify(page_, &width, state_, &nm.hdr), 1);
  EXPECT_EQ(Setting(), 2700) << "8.50 + 0.50 inches";
}

TEST_F(NumericFieldTest, WithAnEventIdTheClientDecidesAndHandsBack) {
  Make(u"0,100,1,0,1,3006", SPS_MASKED);
  const ItemRecord item = Item(kTypeNumericField, kEdit, kWidth, 7);
  SetWorkingInt(state_, kWidth, 30);
  // The client takes the display: event 1, handed back, shows the value.
  answer_ = [&](const ControlEvent& e) -> LONG_PTR {
    if (e.dwKind == kEventMayAct) return 1;
    // Dispatching the same event back runs the field's own display, which the answer 1 had handed
    // to the client.
    if (e.dwKind == kEventAction) DispatchControlEvent(e.hwndControl, &item, state_, 0, kEventAction, 0, 0);
    return 0;
  };
  UpdateItem(page_, &item, state_);
  EXPECT_EQ(EventKinds(), (std::vector<DWORD>{kEventMayAct, kEventAction}));
  EXPECT_EQ(Text(edit_), u"30");
  EXPECT_EQ(GetPropW(spin_, MAKEINTATOM(kShowValueAtom)), nullptr) << "the value's property is gone again";

  // A typed change goes to the client as kind 2 with the code; handed back it is applied.
  events_.clear();
  answer_ = [](const ControlEvent&) -> LONG_PTR { return 0; };
  SetWindowTextW(edit_, u"45");
  // The result is the client's answer, and the setting stays 30 although the edit already reads
  // 45. The change waits until the event is dispatched back.
  EXPECT_EQ(Command(item, EN_CHANGE), 0);
  ASSERT_EQ(EventKinds(), (std::vector<DWORD>{kEventValueChanging}));
  EXPECT_EQ(events_[0].lValue, LONG_PTR(EN_CHANGE));
  EXPECT_EQ(Setting(), 30);
  EXPECT_EQ(DispatchControlEvent(edit_, &item, state_, EN_CHANGE, kEventValueChanging, 0, 0), 1);
  EXPECT_EQ(Setting(), 45);
  answer_ = [](const ControlEvent&) -> LONG_PTR { return 1; };
  state_->dwFlags = 0;
  // The client's answer 1 becomes the result and marks the sheet as changed. The flags were
  // cleared just before, so the mark cannot be left over from the typed change.
  EXPECT_EQ(Command(item, EN_KILLFOCUS), 1) << "any code goes to the client";
  EXPECT_NE(state_->dwFlags & kSheetChanged, 0u);

  // Focus on a masked field selects the whole text.
  SetWindowTextW(edit_, u"45");
  Command(item, EN_SETFOCUS);
  // The selection is checked after the pump, so a selection made through a posted message counts
  // too.
  qz::user::PumpMessages();
  // The starting value 9 differs from both expected ends, which proves that the edit filled them
  // in.
  DWORD a = 9, b = 9;
  SendMessageW(edit_, EM_GETSEL, reinterpret_cast<WPARAM>(&a), reinterpret_cast<LPARAM>(&b));
  EXPECT_EQ(a, 0u);
  EXPECT_EQ(b, 2u);

  // Reset clears the shown flag in the query call only.
  EXPECT_TRUE(ResetItem(page_, &item, state_, TRUE, nullptr));
  EXPECT_EQ(SendMessageW(spin_, SPM_GETSHOWN, 0, 0), FALSE);
  EXPECT_FALSE(ResetItem(page_, &item, state_, FALSE, nullptr));
}

TEST_F(NumericFieldTest, AShownFieldWithAFlagsWordKeepsTheUsersText) {
  Make(u"0,10000,10,2,1,3006");
  const ItemRecord item = Item(kTypeNumericField, kEdit, kWidth);
  SetWorkingInt(state_, kWidth, 125);
  UpdateItem(page_, &item, state_);
  EXPECT_EQ(Text(edit_), u"1.25");
  // The flag keeps the new text from being stored as a change, so the edit and the setting now
  // differ on purpose.
  state_->dwFlags |= kSheetUpdating;
  SetWindowTextW(edit_, u"7.5");
  state_->dwFlags &= ~kSheetUpdating;
  SetWorkingInt(state_, kWidth, 300);
  // The setting alone would show as 3.00. The update keeps the typed number instead and only
  // brings it to two decimals.
  UpdateItem(page_, &item, state_);
  EXPECT_EQ(Text(edit_), u"7.50") << "the user's text wins";
  // The flags word also keeps a typed text as it is while storing it.
  SetWindowTextW(edit_, u"9");
  EXPECT_EQ(Command(item, EN_CHANGE), 1);
  EXPECT_EQ(Setting(), 900);
  // With a flags word of 0, as in the width test, a typed text was rewritten; here 9 does not turn
  // into 9.00.
  EXPECT_EQ(Text(edit_), u"9");
}

TEST_F(NumericFieldTest, PaperRangesShowTheLimitsAndFollowTheirConditions) {
  // The creation order fixes the order of the siblings: label, lower limit, dash, upper limit,
  // unit. The item names just 4001, and the ids of the dash and the unit do not follow from it, so
  // changing this order would change which windows count as its neighbours.
  HWND label = Child(u"Static", 4000, u"Width:");
  HWND lo = Child(u"Static", 4001, u"");
  HWND dash = Child(u"Static", 4010, u"-");
  HWND hi = Child(u"Static", 4002, u"");
  HWND unit = Child(u"Static", 4011, u"in");
  const INT32 disableIf[] = {Ss(8), 2, OpEq, OpEnd};
  const INT32 hideIf[] = {Ss(8), 1, OpEq, OpEnd};
  ItemRecord width = Item(kTypePaperWidthRange, 4001);
  width.pDisableCondition = disableIf;
  width.pHideCondition = hideIf;
  UpdateItem(page_, &width, state_);
  // The limits appear as whole display units without a decimal point, so 100 stands for 1 inch.
  EXPECT_EQ(Text(lo), u"100");
  EXPECT_EQ(Text(hi), u"1200");
  SetUnits(false);
  UpdateItem(page_, &width, state_);
  // 300 dots are 300 * 254 / 300 = 254 tenths of a millimetre, and 3600 dots are 3048.
  EXPECT_EQ(Text(lo), u"254");
  EXPECT_EQ(Text(hi), u"3048");
  const ItemRecord height = Item(kTypePaperHeightRange, 4001);
  UpdateItem(page_, &height, state_);
  EXPECT_EQ(Text(lo), u"508");
  EXPECT_EQ(Text(hi), u"4572");

  SetWorkingInt(state_, Ss(8), 1);
  UpdateItem(page_, &width, state_);
  for (HWND h : {label, lo, dash, hi, unit}) EXPECT_FALSE(IsWindowVisible(h));
  SetWorkingInt(state_, Ss(8), 2);
  UpdateItem(page_, &width, state_);
  for (HWND h : {label, lo, dash, hi, unit}) {
    EXPECT_TRUE(IsWindowVisible(h));
    EXPECT_FALSE(IsWindowEnabled(h));
  }
  SetWorkingInt(state_, Ss(8), 0);
  UpdateItem(page_, &width, state_);
  for (HWND h : {label, lo, dash, hi, unit}) EXPECT_TRUE(IsWindowEnabled(h));

  // A read-only sheet disables both numbers of either type with their neighbours.
  for (const ItemRecord* item : {static_cast<const ItemRecord*>(&width), &height}) {
    // Enabling the windows again before the call keeps the second pass from succeeding on what the
    // first one disabled.
    for (HWND h : {label, lo, dash, hi, unit}) EnableWindow(h, TRUE);
    MakeReadOnly(page_, item, state_);
    for (HWND h : {label, lo, dash, hi, unit}) EXPECT_FALSE(IsWindowEnabled(h));
  }
}

}  // namespace
