// Check boxes, option texts and owner-drawn buttons bound to a setting, on real controls of
// a page that routes their commands to the framework, with the UI DLL's table behind the
// sheet.
#include "ButtonTypes.h"

#include <qz/user.h>

#include <string>

#include "BitmapButton.h"
#include "CoreWindowClass.h"
#include "OptionListBitmaps.h"
#include "RoutedTypeSheet.h"
#include "ValueText.h"
#include "mdlib/ConditionScript.h"

namespace uicore::test {
namespace {

constexpr DWORD kCtl = 400;
constexpr LONG kValue = Ss(4);
constexpr LONG kSwitch = Ss(8);

class ButtonTypesTest : public RoutedTypeSheet {};

// A check box shows whether the setting is above 0 and stores 1 or 0 when clicked; a
// disabled one still follows the setting.
TEST_F(ButtonTypesTest, CheckBoxesFollowAndStoreTheSetting) {
  ASSERT_TRUE(AddTextOverride(state_, 120, u"Staple"));
  HWND box = Child(u"Button", kCtl, u"#120", WS_VISIBLE | BS_AUTOCHECKBOX, 10, 10, 100, 20);
  ItemRecord item = Item(kTypeCheckBox, kCtl, kValue);
  Route({item});
  InitItem(page_, &item, state_, TRUE);
  EXPECT_EQ(TextOf(box), u"Staple");
  SetWorkingInt(state_, kValue, 5);
  InitItem(page_, &item, state_, FALSE);
  EXPECT_EQ(IsDlgButtonChecked(page_, kCtl), UINT(BST_CHECKED));

  qz::user::ClickWindow(box);
  qz::user::PumpMessages();
  EXPECT_EQ(GetWorkingInt(state_, kValue), 0);
  qz::user::ClickWindow(box);
  qz::user::PumpMessages();
  EXPECT_EQ(GetWorkingInt(state_, kValue), 1);
  // Only clicks of its own control count.
  EXPECT_EQ(OnItemCommand(page_, &item, state_, kCtl, BN_SETFOCUS, 0), 0);
  EXPECT_EQ(OnItemCommand(page_, &item, state_, kCtl + 1, BN_CLICKED, 0), 0);
  EXPECT_EQ(OnItemCommand(page_, &item, state_, kCtl, BN_CLICKED, 0), 0);  // unchanged

  static const INT32 kWhenOne[] = {kSwitch, 1, OpEq, OpEnd};
  item.pDisableCondition = reinterpret_cast<const ConditionScript*>(kWhenOne);
  SetWorkingInt(state_, kSwitch, 1);
  UpdateItem(page_, &item, state_);
  EXPECT_FALSE(IsWindowEnabled(box));
  SetWorkingInt(state_, kValue, 0);
  UpdateItem(page_, &item, state_);
  EXPECT_EQ(IsDlgButtonChecked(page_, kCtl), UINT(BST_UNCHECKED));
  EXPECT_FALSE(IsWindowEnabled(box));
}

TEST_F(ButtonTypesTest, CheckBoxClicksGoToTheClientWithTheControlId) {
  Child(u"Button", kCtl, u"", WS_VISIBLE | BS_AUTOCHECKBOX);
  ItemRecord item = Item(kTypeCheckBox, kCtl, kValue, 12);
  DWORD idSeen = 0;
  LONG_PTR answer = 0;
  answer_ = [&](const ControlEvent& e) -> LONG_PTR {
    idSeen = *reinterpret_cast<const DWORD*>(e.lData);
    return answer;
  };
  CheckDlgButton(page_, kCtl, BST_CHECKED);
  EXPECT_EQ(OnItemCommand(page_, &item, state_, kCtl, BN_CLICKED, 0), 0);
  EXPECT_EQ(idSeen, kCtl);
  EXPECT_EQ(GetWorkingInt(state_, kValue), 0);  // the client kept it
  // The client hands the event back: the type stores the check state.
  answer_ = [&](const ControlEvent& e) -> LONG_PTR {
    return DispatchControlEvent(e.hwndControl, &item, state_, e.lValue, e.dwKind, e.lData, 0);
  };
  state_->dwFlags = 0;
  EXPECT_EQ(OnItemCommand(page_, &item, state_, kCtl, BN_CLICKED, 0), 1);
  EXPECT_EQ(GetWorkingInt(state_, kValue), 1);
  EXPECT_NE(state_->dwFlags & kSheetChanged, 0u);
}

// The first option whose condition is given and holds names the text; a control whose
// template text was empty is emptied again when none holds, others keep their text.
TEST_F(ButtonTypesTest, OptionTextsShowTheFirstOptionThatHolds) {
  static const INT32 kWhenOne[] = {kSwitch, 1, OpEq, OpEnd};
  static const INT32 kWhenTwo[] = {kSwitch, 2, OpEq, OpEnd};
  const ItemOption options[] = {{500, nullptr},  // no condition: never chosen
                                {501, reinterpret_cast<const ConditionScript*>(kWhenOne)},
                                {502, reinterpret_cast<const ConditionScript*>(kWhenTwo)}};
  ASSERT_TRUE(AddTextOverride(state_, 500, u"Never"));
  ASSERT_TRUE(AddTextOverride(state_, 501, u"Stapled"));
  ASSERT_TRUE(AddTextOverride(state_, 502, u"Punched"));
  for (DWORD type : {kTypeOptionText, kTypeOptionText2, kTypeClickText}) {
    for (LPCWSTR templateText : {u"", u"Plain"}) {
      SCOPED_TRACE(std::to_string(type) + (templateText[0] ? " with text" : " empty"));
      HWND label = Child(u"Static", kCtl, templateText);
      ItemRecord item = Item(type, kCtl, kValue);
      item.dwOptionCount = 3;
      item.pOptions = options;
      SetWorkingInt(state_, kSwitch, 0);
      InitItem(page_, &item, state_, TRUE);
      EXPECT_EQ(GetPropW(label, kNoDefaultTextProp) != nullptr, templateText[0] == 0);
      InitItem(page_, &item, state_, FALSE);
      EXPECT_EQ(TextOf(label), templateText);
      SetWorkingInt(state_, kSwitch, 2);
      InitItem(page_, &item, state_, FALSE);
      EXPECT_EQ(TextOf(label), u"Punched");
      EXPECT_EQ(GetPropW(label, kNoDefaultTextProp), nullptr);
      SetWorkingInt(state_, kSwitch, 1);
      InitItem(page_, &item, state_, FALSE);
      EXPECT_EQ(TextOf(label), u"Stapled");
      // Once an option has shown, the control keeps the last text.
      SetWorkingInt(state_, kSwitch, 0);
      InitItem(page_, &item, state_, FALSE);
      EXPECT_EQ(TextOf(label), u"Stapled");
      DestroyWindow(label);
    }
  }
  // An empty template text that never showed an option stays empty.
  HWND label = Child(u"Static", kCtl, u"");
  ItemRecord item = Item(kTypeOptionText, kCtl);
  item.dwOptionCount = 3;
  item.pOptions = options;
  InitItem(page_, &item, state_, TRUE);
  SetWindowTextW(label, u"Leftover");
  InitItem(page_, &item, state_, FALSE);
  EXPECT_EQ(TextOf(label), u"");
}

// Without an event id a click counts in the setting (type 24 and the owner button by
// their own handler) and the command answers 1 whatever the code; with one the code goes
// to the client. The other events are only reported.
TEST_F(ButtonTypesTest, OptionTextCommandsCountClicksOrAskTheClient) {
  static const INT32 kWhenOne[] = {kSwitch, 1, OpEq, OpEnd};
  Child(u"Button", kCtl, u"Count");
  for (DWORD type : {kTypeOptionText, kTypeClickText}) {
    SCOPED_TRACE(type);
    ItemRecord item = Item(type, kCtl, kValue);
    SetWorkingInt(state_, kValue, 3);
    EXPECT_EQ(OnItemCommand(page_, &item, state_, kCtl, BN_CLICKED, 0), 1);
    EXPECT_EQ(GetWorkingInt(state_, kValue), 4);
    EXPECT_EQ(OnItemCommand(page_, &item, state_, kCtl, BN_SETFOCUS, 0), 1);
    EXPECT_EQ(GetWorkingInt(state_, kValue), 4);
  }

  ItemRecord item = Item(kTypeClickText, kCtl, kValue, 5);
  DWORD idSeen = 0;
  answer_ = [&](const ControlEvent& e) -> LONG_PTR {
    if (e.dwKind != kEventValueChanging) return e.dwKind == kEventReset ? 1 : 0;
    idSeen = *reinterpret_cast<const DWORD*>(e.lData);
    return DispatchControlEvent(e.hwndControl, &item, state_, e.lValue, e.dwKind, e.lData, 0);
  };
  SetWorkingInt(state_, kValue, 0);
  EXPECT_EQ(OnItemCommand(page_, &item, state_, kCtl, BN_CLICKED, 0), 1);
  EXPECT_EQ(GetWorkingInt(state_, kValue), 1);
  EXPECT_EQ(OnItemCommand(page_, &item, state_, kCtl, BN_SETFOCUS, 0), 0);
  ASSERT_FALSE(events_.empty());
  EXPECT_EQ(events_.back().lValue, LONG_PTR(BN_SETFOCUS));
  EXPECT_EQ(idSeen, kCtl);

  // Updates look at the conditions only when the item has some, then ask kind 7.
  events_.clear();
  UpdateItem(page_, &item, state_);
  item.pHideCondition = reinterpret_cast<const ConditionScript*>(kWhenOne);
  SetWorkingInt(state_, kSwitch, 1);
  UpdateItem(page_, &item, state_);
  EXPECT_EQ(EventKinds(), (std::vector<DWORD>{kEventMayAct, kEventHidden, kEventMayAct}));

  events_.clear();
  ApplyItem(page_, &item, state_);
  EXPECT_TRUE(ResetItem(page_, &item, state_, TRUE, nullptr));  // whatever the client says
  EXPECT_FALSE(ResetItem(page_, &item, state_, FALSE, nullptr));
  DestroyItem(page_, &item, state_);
  InitItem(page_, &item, state_, TRUE);
  EXPECT_EQ(EventKinds(), (std::vector<DWORD>{kEventApply, kEventReset, kEventDestroyed, kEventInitialised}));
}

// The owner button loads the pictures that the first holding option names in the UI
// DLL's module; with an event id the client shows, measures and draws it.
TEST_F(ButtonTypesTest, OwnerButtonsShowTheChosenOptionsPictures) {
  static const INT32 kWhenOne[] = {kSwitch, 1, OpEq, OpEnd};
  HMODULE pictures = LoadLibraryW(qz::test::TestModulePath(u"QzButtonBitmaps.DLL").c_str());
  ASSERT_NE(pictures, nullptr);
  ASSERT_TRUE(RegisterOwnerButtonClass(nullptr, u"CONFIG"));
  state_->hIconModule = pictures;
  ASSERT_TRUE(AddTextOverride(state_, 700, u"101,102,103"));
  ASSERT_TRUE(AddTextOverride(state_, 701, u"102"));
  HWND button = Child(u"CONFIG_OwnerButton", kCtl, u"", WS_VISIBLE, 10, 10, 40, 30);
  ASSERT_NE(button, nullptr);
  const ItemOption options[] = {{701, reinterpret_cast<const ConditionScript*>(kWhenOne)}, {700, nullptr}};
  ItemRecord item = Item(kTypeOwnerButton, kCtl, kValue);
  item.dwOptionCount = 2;
  item.pOptions = options;
  InitItem(page_, &item, state_, FALSE);
  const OwnerButtonState* s = WindowState<OwnerButtonState>(button);
  ASSERT_NE(s, nullptr);
  EXPECT_NE(s->hbmNormal, nullptr);
  EXPECT_NE(s->hbmPressed, nullptr);
  SetWorkingInt(state_, kSwitch, 1);
  InitItem(page_, &item, state_, FALSE);
  EXPECT_NE(s->hbmNormal, nullptr);
  EXPECT_EQ(s->hbmPressed, nullptr);  // option 701 names only the normal picture

  // A click counts.
  SetWorkingInt(state_, kValue, 0);
  Route({item});
  EXPECT_EQ(OnItemCommand(page_, &item, state_, kCtl, BN_CLICKED, 0), 1);
  EXPECT_EQ(GetWorkingInt(state_, kValue), 1);

  item.lEventId = 8;
  answer_ = [](const ControlEvent& e) -> LONG_PTR { return e.dwKind == kEventMeasureEntry ? 25 : 0; };
  InitItem(page_, &item, state_, FALSE);
  EXPECT_EQ(EventKinds(), (std::vector<DWORD>{kEventAction}));
  MEASUREITEMSTRUCT measure{};
  DRAWITEMSTRUCT draw{};
  EXPECT_EQ(OnMeasureItem(page_, &item, state_, kCtl, &measure), 25);
  EXPECT_EQ(OnDrawItem(page_, &item, state_, kCtl, &draw), 0);  // the button draws itself
  EXPECT_EQ(events_[1].lValue, LONG_PTR(kCtl));
  EXPECT_EQ(events_[1].lData, reinterpret_cast<LONG_PTR>(&measure));
  EXPECT_EQ(events_[2].lData, reinterpret_cast<LONG_PTR>(&draw));

  DestroyWindow(button);
  EXPECT_TRUE(UnregisterOwnerButtonClass(nullptr, u"CONFIG"));
  FreeLibrary(pictures);
}

// An owner button the client does not draw is drawn by the owner-drawn list painter when it
// carries a strip of images: the cell the entry data names, beside the text band. A client
// that draws keeps the painter away; without a strip nothing is drawn.
TEST_F(ButtonTypesTest, OwnerButtonsTheClientDoesNotDrawFallBackToTheListPainter) {
  HWND button = Child(u"Button", kCtl, u"", WS_VISIBLE | BS_OWNERDRAW, 10, 10, 40, 30);
  ASSERT_NE(button, nullptr);
  ItemRecord item = Item(kTypeOwnerButton, kCtl, kValue);
  HDC screen = GetDC(nullptr);
  HDC target = CreateCompatibleDC(screen);
  HBITMAP canvas = CreateCompatibleBitmap(screen, 40, 30);
  HBITMAP strip = CreateCompatibleBitmap(screen, 16, 6);
  ReleaseDC(nullptr, screen);
  HGDIOBJ oldCanvas = SelectObject(target, canvas);
  {
    // Cell 0 blue, cell 1 red.
    HDC cells = CreateCompatibleDC(target);
    HGDIOBJ old = SelectObject(cells, strip);
    for (int cell = 0; cell < 2; ++cell) {
      HBRUSH b = CreateSolidBrush(cell == 0 ? RGB(0, 0, 255) : RGB(255, 0, 0));
      RECT r{cell * 8, 0, cell * 8 + 8, 6};
      FillRect(cells, &r, b);
      DeleteObject(b);
    }
    SelectObject(cells, old);
    DeleteDC(cells);
  }
  const COLORREF blank = RGB(1, 2, 3);
  auto clear = [&] {
    HBRUSH b = CreateSolidBrush(blank);
    RECT r{0, 0, 40, 30};
    FillRect(target, &r, b);
    DeleteObject(b);
  };
  DRAWITEMSTRUCT draw{};
  draw.CtlType = ODT_BUTTON;
  draw.CtlID = kCtl;
  draw.itemAction = ODA_DRAWENTIRE;
  draw.hwndItem = button;
  draw.hDC = target;
  draw.rcItem = RECT{0, 0, 40, 30};
  draw.itemData = MAKELONG(0, 1);  // image 1

  clear();
  EXPECT_EQ(OnDrawItem(page_, &item, state_, kCtl, &draw), 0) << "no strip: nothing to draw";
  EXPECT_EQ(GetPixel(target, 3, 14), blank);

  auto* info = static_cast<ListBitmapInfo*>(LocalAlloc(LPTR, sizeof(ListBitmapInfo)));
  ASSERT_NE(info, nullptr);
  *info = ListBitmapInfo{16, 6, 8, 2, 0, 4, 1, 10, FALSE, strip, nullptr, 0};
  ASSERT_TRUE(SetPropW(button, kListBitmapProp, info));
  clear();
  EXPECT_EQ(OnDrawItem(page_, &item, state_, kCtl, &draw), TRUE);
  EXPECT_EQ(GetPixel(target, 3, 14), RGB(255, 0, 0)) << "cell 1, 2 pixels from the left, centred";
  EXPECT_NE(GetPixel(target, 38, 1), blank) << "the entry's background is filled";

  // A client that draws the button answers for it.
  item.lEventId = 8;
  answer_ = [](const ControlEvent& e) -> LONG_PTR { return e.dwKind == kEventDrawEntry ? 7 : 0; };
  clear();
  EXPECT_EQ(OnDrawItem(page_, &item, state_, kCtl, &draw), 7);
  EXPECT_EQ(GetPixel(target, 3, 14), blank);
  // One that does not leaves it to the painter.
  answer_ = [](const ControlEvent&) -> LONG_PTR { return 0; };
  EXPECT_EQ(OnDrawItem(page_, &item, state_, kCtl, &draw), TRUE);
  EXPECT_EQ(GetPixel(target, 3, 14), RGB(255, 0, 0));

  FreeListBitmaps(button);  // the strip goes with it
  SelectObject(target, oldCanvas);
  DeleteObject(canvas);
  DeleteDC(target);
  DestroyWindow(button);
}

}  // namespace
}  // namespace uicore::test
