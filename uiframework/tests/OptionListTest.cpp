// Option lists and combo boxes bound to a setting, on a sheet served by the UI DLL's table.
#include "OptionList.h"

#include <string>
#include <vector>

#include "TypeSheetFixture.h"
#include "mdlib/ConditionScript.h"

namespace uicore::test {
namespace {

constexpr DWORD kCtl = 200;
constexpr LONG kValue = Ss(4);
constexpr LONG kSwitch = Ss(8);

struct Entry {
  std::u16string text;
  DWORD data;
  bool operator==(const Entry&) const = default;
};

class OptionListTest : public TypeSheet {
 protected:
  HWND MakeControl(DWORD type) {
    const bool combo = OptionListKindOf(type).fCombo;
    control_ = Child(combo ? u"ComboBox" : u"ListBox", kCtl, u"",
                     WS_VISIBLE | (combo ? DWORD(CBS_DROPDOWNLIST) : DWORD(LBS_NOTIFY)), 0, 0, 120, 80);
    fCombo_ = combo;
    return control_;
  }
  std::vector<Entry> Entries() const {
    std::vector<Entry> out;
    const LRESULT n = SendMessageW(control_, fCombo_ ? CB_GETCOUNT : LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < n; ++i) {
      WCHAR text[128] = {};
      SendMessageW(control_, fCombo_ ? CB_GETLBTEXT : LB_GETTEXT, WPARAM(i), reinterpret_cast<LPARAM>(text));
      out.push_back({text, DWORD(SendMessageW(control_, fCombo_ ? CB_GETITEMDATA : LB_GETITEMDATA, WPARAM(i), 0))});
    }
    return out;
  }
  LRESULT Selection() const { return SendMessageW(control_, fCombo_ ? CB_GETCURSEL : LB_GETCURSEL, 0, 0); }
  void Texts(std::initializer_list<std::pair<LONG, LPCWSTR>> texts) {
    for (const auto& [id, text] : texts) ASSERT_TRUE(AddTextOverride(state_, id, text));
  }

  HWND control_ = nullptr;
  bool fCombo_ = false;
  const ItemRecord* item_ = nullptr;
};

// The first option is offered only while the switch is 0, the third only while it is not 2.
const INT32 kWhileOff[] = {kSwitch, 0, OpEq, OpEnd};
const INT32 kUnlessTwo[] = {kSwitch, 2, OpEq, OpNot, OpEnd};
const ItemOption kOptions[] = {{501, kWhileOff}, {502, nullptr}, {503, kUnlessTwo}, {504, nullptr}};

TEST_F(OptionListTest, EntriesFollowTheOptionConditionsAndTheSelectionFollowsTheSetting) {
  for (DWORD type : {kTypeOptionList, kTypeOptionCombo}) {
    SCOPED_TRACE(type);
    Texts({{501, u"Letter"}, {502, u"A4"}, {503, u"Legal"}, {504, u"B5"}});
    MakeControl(type);
    ItemRecord item = Item(type, kCtl, kValue);
    item.dwOptionCount = 4;
    item.pOptions = kOptions;
    SetWorkingInt(state_, kSwitch, 0);
    SetWorkingInt(state_, kValue, 2);
    InitItem(page_, &item, state_, FALSE);
    EXPECT_EQ(Entries(), (std::vector<Entry>{{u"Letter", 0}, {u"A4", 1}, {u"Legal", 2}, {u"B5", 3}}));
    EXPECT_EQ(Selection(), 2);
    EXPECT_EQ(GetWorkingInt(state_, kValue), 2);

    // The selected option's condition fails: its entry goes and the first entry is chosen
    // and stored.
    state_->dwFlags = 0;
    SetWorkingInt(state_, kSwitch, 2);
    UpdateItem(page_, &item, state_);
    EXPECT_EQ(Entries(), (std::vector<Entry>{{u"A4", 1}, {u"B5", 3}}));
    EXPECT_EQ(Selection(), 0);
    EXPECT_EQ(GetWorkingInt(state_, kValue), 1);
    EXPECT_NE(state_->dwFlags & kSheetChanged, 0u);

    // Entries come back in option order.
    SetWorkingInt(state_, kSwitch, 0);
    UpdateItem(page_, &item, state_);
    EXPECT_EQ(Entries(), (std::vector<Entry>{{u"Letter", 0}, {u"A4", 1}, {u"Legal", 2}, {u"B5", 3}}));
    EXPECT_EQ(Selection(), 1);

    // The user's choice is stored as the option's position; other codes and ids do nothing.
    SendMessageW(control_, fCombo_ ? CB_SETCURSEL : LB_SETCURSEL, 2, 0);
    EXPECT_EQ(OnItemCommand(page_, &item, state_, kCtl, 4, 0), 0);
    EXPECT_EQ(OnItemCommand(page_, &item, state_, kCtl + 1, 1, 0), 0);
    EXPECT_EQ(GetWorkingInt(state_, kValue), 1);
    EXPECT_EQ(OnItemCommand(page_, &item, state_, kCtl, 1, 0), 1);
    EXPECT_EQ(GetWorkingInt(state_, kValue), 2);
    EXPECT_EQ(OnItemCommand(page_, &item, state_, kCtl, 1, 0), 0);  // no change

    // Reset without fQuery re-selects the setting's entry; with it the core copies the default.
    SetWorkingInt(state_, kValue, 0);
    EXPECT_FALSE(ResetItem(page_, &item, state_, FALSE, nullptr));
    EXPECT_EQ(Selection(), 0);
    EXPECT_TRUE(ResetItem(page_, &item, state_, TRUE, nullptr));
    DestroyWindow(control_);
    RemoveTextOverride(state_, 501);
    RemoveTextOverride(state_, 502);
    RemoveTextOverride(state_, 503);
    RemoveTextOverride(state_, 504);
  }
}

TEST_F(OptionListTest, ItemsWithAnEventIdMayLeaveFillingAndChoosingToTheClient) {
  Texts({{501, u"Letter"}, {502, u"A4"}, {503, u"Legal"}});
  MakeControl(kTypeOptionList);
  ItemRecord item = Item(kTypeOptionList, kCtl, kValue, 7);
  item.dwOptionCount = 3;  // the first three
  item.pOptions = kOptions;
  // The client declines the fill (kind 7 answers 0): no action is sent and the list fills
  // itself from its options.
  UpdateItem(page_, &item, state_);
  EXPECT_EQ(EventKinds(), (std::vector<DWORD>{kEventMayAct}));
  EXPECT_EQ(Entries().size(), 3u);
  SendMessageW(control_, LB_RESETCONTENT, 0, 0);

  // The client fills by handing back kind 1, which the type answers with its own fill.
  answer_ = [&](const ControlEvent& e) -> LONG_PTR {
    if (e.dwKind == kEventMayAct) return 1;
    if (e.dwKind == kEventAction) return DispatchControlEvent(e.hwndControl, item_, state_, 0, kEventAction, 0, 0);
    if (e.dwKind == kEventValueChanging) return e.lValue == LBN_SELCHANGE ? 1 : 0;
    if (e.dwKind == kEventReset) return 1;
    return 0;
  };
  item_ = &item;
  events_.clear();
  SetWorkingInt(state_, kValue, 1);
  UpdateItem(page_, &item, state_);
  EXPECT_EQ(EventKinds(), (std::vector<DWORD>{kEventMayAct, kEventAction}));
  EXPECT_EQ(Entries().size(), 3u);
  EXPECT_EQ(Selection(), 1);

  // Commands go to the client as kind 2; its nonzero answer marks the sheet changed.
  state_->dwFlags = 0;
  EXPECT_EQ(OnItemCommand(page_, &item, state_, kCtl, LBN_SELCHANGE, 0), 1);
  EXPECT_NE(state_->dwFlags & kSheetChanged, 0u);
  // A client that keeps the reset to itself: the core copies no default.
  EXPECT_FALSE(ResetItem(page_, &item, state_, TRUE, nullptr));
  events_.clear();
  ApplyItem(page_, &item, state_);
  DestroyItem(page_, &item, state_);
  EXPECT_EQ(EventKinds(), (std::vector<DWORD>{kEventApply, kEventDestroyed}));
}

TEST_F(OptionListTest, IniSectionEntriesKeepTheirNumbersAndSkipEmptyItems) {
  const std::u16string path = u"C:\\options.ini";
  ASSERT_TRUE(WritePrivateProfileStringW(u"Trays", u"NumberOfItems", u"3", path.c_str()));
  ASSERT_TRUE(WritePrivateProfileStringW(u"Trays", u"Item0", u"Upper", path.c_str()));
  ASSERT_TRUE(WritePrivateProfileStringW(u"Trays", u"Item2", u"Lower", path.c_str()));
  Texts({{601, path.c_str()}, {602, u"Trays"}});
  const ItemOption options[] = {{601, nullptr}, {602, nullptr}};
  for (DWORD type : {kTypeIniList, kTypeIniCombo}) {
    SCOPED_TRACE(type);
    MakeControl(type);
    ItemRecord item = Item(type, kCtl, kValue);
    item.dwOptionCount = 2;
    item.pOptions = options;
    SetWorkingInt(state_, kValue, 2);
    UpdateItem(page_, &item, state_);
    EXPECT_EQ(Entries(), (std::vector<Entry>{{u"Upper", 0}, {u"Lower", 2}}));
    EXPECT_EQ(Selection(), 1);
    // A new item appears in its place; entries are never removed.
    ASSERT_TRUE(WritePrivateProfileStringW(u"Trays", u"Item1", u"Middle", path.c_str()));
    ASSERT_TRUE(WritePrivateProfileStringW(u"Trays", u"Item0", u"", path.c_str()));
    UpdateItem(page_, &item, state_);
    EXPECT_EQ(Entries(), (std::vector<Entry>{{u"Upper", 0}, {u"Middle", 1}, {u"Lower", 2}}));
    EXPECT_EQ(Selection(), 2);
    DestroyWindow(control_);
    ASSERT_TRUE(WritePrivateProfileStringW(u"Trays", u"Item1", nullptr, path.c_str()));
    ASSERT_TRUE(WritePrivateProfileStringW(u"Trays", u"Item0", u"Upper", path.c_str()));
  }
}

TEST_F(OptionListTest, ItemTextsReferToTheLanguageModulesStrings) {
  HMODULE icons = LoadLibraryW(qz::test::TestModulePath(u"QzOptionTexts.so").c_str());
  HMODULE language = LoadLibraryW(qz::test::TestModulePath(u"QzSheetStrings.so").c_str());
  ASSERT_NE(icons, nullptr);
  ASSERT_NE(language, nullptr);
  struct Case {
    DWORD id;
    HMODULE icons;
    LPCWSTR expected;
  } cases[] = {
      {300, icons, u"Tray 2,Paper Size"},     // a label, the comma and the referenced text
      {301, icons, u"Orientation"},           // a bare number names the language module's string
      {302, icons, u"Manual, 0 sheets"},      // a comma before 0 refers to nothing
      {100, icons, u"Paper Size"},            // not in the UI DLL: the language module's
      {100, nullptr, u"Paper Size"},          // without a UI DLL module
      {65543, icons, u"A text too long for the string table"},  // a type-256 resource
      {999, icons, u""},                      // found nowhere
  };
  for (const Case& c : cases) {
    LPCWSTR text = LoadItemText(state_, c.icons, language, c.id, 1);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::u16string(text), c.expected) << c.id;
  }
  // The three slots keep their texts apart; an override wins over both modules.
  ASSERT_TRUE(AddTextOverride(state_, 301, u"Custom"));
  LPCWSTR first = LoadItemText(state_, icons, language, 300, 0);
  LPCWSTR second = LoadItemText(state_, icons, language, 301, 1);
  EXPECT_EQ(std::u16string(first), u"Tray 2,Paper Size");
  EXPECT_EQ(std::u16string(second), u"Custom");
  EXPECT_EQ(LoadItemText(state_, icons, language, 300, 3), nullptr);
  FreeLibrary(icons);
  FreeLibrary(language);
}

TEST_F(OptionListTest, ADroppedDownComboShowsNoTooltip) {
  Texts({{700, u"Choose the tray"}});
  MakeControl(kTypeOptionCombo);
  ItemRecord item = Item(kTypeOptionCombo, kCtl, kValue);
  item.dwTextId = 700;
  LPCWSTR text = GetTooltipText(page_, &item, state_, kCtl, nullptr);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::u16string(text), u"Choose the tray");
  SendMessageW(control_, CB_SHOWDROPDOWN, TRUE, 0);
  ASSERT_NE(SendMessageW(control_, CB_GETDROPPEDSTATE, 0, 0), 0);
  EXPECT_EQ(GetTooltipText(page_, &item, state_, kCtl, nullptr), nullptr);
}

}  // namespace
}  // namespace uicore::test
