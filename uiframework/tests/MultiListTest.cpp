// The ordered multi-selection list on a real multiple-selection list box, with entries from
// a client answering through the UI DLL's event sink.
#include "MultiList.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "TypeSheetFixture.h"

namespace uicore::test {
namespace {

constexpr DWORD kCtl = 400;
constexpr LONG kArray = Ss(16);

class MultiListTest : public TypeSheet {
 protected:
  void SetUp() override {
    TypeSheet::SetUp();
    ASSERT_TRUE(AddTextOverride(state_, 501, u"(none)"));
    list_ = Child(u"ListBox", kCtl, u"", WS_VISIBLE | LBS_NOTIFY | LBS_MULTIPLESEL, 0, 0, 150, 120);
    item_ = Item(kTypeMultiList, kCtl, kArray);
    item_.dwOptionCount = 1;
    item_.pOptions = kNone;
    item_.dwSize = 2;
    // The client offers its entries when asked and keeps them when keep_ says so.
    answer_ = [this](const ControlEvent& e) -> LONG_PTR {
      if (e.dwKind == kEventMayAct) return keep_ ? 1 : 0;
      if (e.dwKind != kEventAction) return 0;
      auto add = reinterpret_cast<PFN_MultiListAddEntry>(e.lValue);
      for (const auto& [value, text] : clientEntries_) {
        const MultiListClientEntry entry{value, text.c_str()};
        EXPECT_EQ(add(const_cast<ControlEvent*>(&e), &entry), 1);
      }
      return 0;
    };
  }
  void WithWorkArea() { ASSERT_TRUE(AllocSheetWorkArea(page_)); }
  std::vector<std::u16string> Texts() const {
    std::vector<std::u16string> out;
    const LRESULT n = SendMessageW(list_, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < n; ++i) {
      WCHAR text[128] = {};
      SendMessageW(list_, LB_GETTEXT, WPARAM(i), reinterpret_cast<LPARAM>(text));
      out.push_back(text);
    }
    return out;
  }
  std::vector<int> Selected() const {
    std::vector<int> out;
    const LRESULT n = SendMessageW(list_, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < n; ++i)
      if (SendMessageW(list_, LB_GETSEL, WPARAM(i), 0) > 0) out.push_back(int(i));
    return out;
  }
  std::vector<LONG> Stored(DWORD count) const {
    std::vector<LONG> out;
    for (DWORD i = 0; i < count; ++i) out.push_back(GetWorkingInt(state_, kArray + LONG(4 * i)));
    return out;
  }
  // The user toggles an entry; the list box reports the change.
  int Click(int index, bool select) {
    SendMessageW(list_, LB_SETSEL, select ? TRUE : FALSE, LPARAM(index));
    return OnItemCommand(page_, &item_, state_, kCtl, LBN_SELCHANGE, 0);
  }

  static constexpr ItemOption kNone[] = {{501, nullptr}};
  HWND list_ = nullptr;
  ItemRecord item_{};
  bool keep_ = false;
  std::vector<std::pair<DWORD, std::u16string>> clientEntries_ = {{10, u"A"}, {20, u"B"}, {30, u"C"}};
};

TEST_F(MultiListTest, SelectionsAreKeptInOrderUpToTheCapacityAndNoneStandsAlone) {
  WithWorkArea();
  InitItem(page_, &item_, state_, TRUE);
  EXPECT_TRUE(events_.empty());
  UpdateItem(page_, &item_, state_);
  EXPECT_EQ(EventKinds(), (std::vector<DWORD>{kEventMayAct, kEventAction}));
  EXPECT_EQ(Texts(), (std::vector<std::u16string>{u"(none)", u"A", u"B", u"C"}));
  EXPECT_EQ(Selected(), (std::vector<int>{0}));

  // Capacity 2: A, B, C keeps B and C; A is deselected.
  EXPECT_EQ(Click(1, true), 1);
  EXPECT_EQ(Stored(2), (std::vector<LONG>{10, 0}));
  EXPECT_EQ(Selected(), (std::vector<int>{1}));
  EXPECT_EQ(Click(2, true), 1);
  EXPECT_EQ(Stored(2), (std::vector<LONG>{10, 20}));
  EXPECT_EQ(Click(3, true), 1);
  EXPECT_EQ(Stored(2), (std::vector<LONG>{20, 30}));
  EXPECT_EQ(Selected(), (std::vector<int>{2, 3}));
  EXPECT_NE(state_->dwFlags & kSheetChanged, 0u);

  // Other notifications and a command that changes nothing answer 0.
  EXPECT_EQ(OnItemCommand(page_, &item_, state_, kCtl, LBN_DBLCLK, 0), 0);
  EXPECT_EQ(OnItemCommand(page_, &item_, state_, kCtl, LBN_SELCANCEL, 0), 0);

  // Deselecting the older member keeps the newer one first.
  EXPECT_EQ(Click(2, false), 1);
  EXPECT_EQ(Stored(2), (std::vector<LONG>{30, 0}));
  EXPECT_EQ(Click(1, true), 1);
  EXPECT_EQ(Stored(2), (std::vector<LONG>{30, 10}));

  // Choosing none clears the others and stores a single 0.
  EXPECT_EQ(Click(0, true), 1);
  EXPECT_EQ(Stored(2), (std::vector<LONG>{0, 0}));
  EXPECT_EQ(Selected(), (std::vector<int>{0}));

  // Deselecting everything selects none again.
  EXPECT_EQ(Click(2, true), 1);
  EXPECT_EQ(Selected(), (std::vector<int>{2}));
  EXPECT_EQ(Click(2, false), 1);
  EXPECT_EQ(Stored(2), (std::vector<LONG>{0, 0}));
  EXPECT_EQ(Selected(), (std::vector<int>{0}));
}

TEST_F(MultiListTest, UpdatesFollowTheSettingsAndAKeptListIsNotRefilled) {
  WithWorkArea();
  item_.dwSize = 3;
  UpdateItem(page_, &item_, state_);
  // Values that match no entry drop out; the order of the array is kept.
  SetWorkingInt(state_, kArray, 30);
  SetWorkingInt(state_, kArray + 4, 99);
  SetWorkingInt(state_, kArray + 8, 10);
  keep_ = true;
  events_.clear();
  clientEntries_.clear();  // a refill would empty the list
  UpdateItem(page_, &item_, state_);
  EXPECT_EQ(EventKinds(), (std::vector<DWORD>{kEventMayAct}));
  EXPECT_EQ(Texts().size(), 4u);
  EXPECT_EQ(Selected(), (std::vector<int>{1, 3}));
  // The next user change writes the set as it stands: C before A.
  EXPECT_EQ(Click(2, true), 1);
  EXPECT_EQ(Stored(3), (std::vector<LONG>{30, 10, 20}));

  // A client that declines keeping gets asked to fill again.
  keep_ = false;
  clientEntries_ = {{20, u"B"}};
  events_.clear();
  UpdateItem(page_, &item_, state_);
  EXPECT_EQ(EventKinds(), (std::vector<DWORD>{kEventMayAct, kEventAction}));
  EXPECT_EQ(Texts(), (std::vector<std::u16string>{u"(none)", u"B"}));
  EXPECT_EQ(Selected(), (std::vector<int>{1}));
}

TEST_F(MultiListTest, LongTextsAreCutAndTheListHoldsAtMost256Entries) {
  WithWorkArea();
  const std::u16string longText(60, u'x');
  clientEntries_ = {{1, longText}};
  for (DWORD v = 2; v <= 300; ++v) clientEntries_.push_back({v, u"e"});
  answer_ = [this, inner = answer_](const ControlEvent& e) -> LONG_PTR {
    if (e.dwKind != kEventAction) return inner(e);
    // The callback refuses entries past the last slot.
    auto add = reinterpret_cast<PFN_MultiListAddEntry>(e.lValue);
    int accepted = 0;
    for (const auto& [value, text] : clientEntries_) {
      const MultiListClientEntry entry{value, text.c_str()};
      accepted += add(const_cast<ControlEvent*>(&e), &entry);
    }
    EXPECT_EQ(accepted, kMultiListMaxEntries - 1);
    EXPECT_EQ(add(const_cast<ControlEvent*>(&e), nullptr), 0);
    return 0;
  };
  UpdateItem(page_, &item_, state_);
  const std::vector<std::u16string> texts = Texts();
  ASSERT_EQ(texts.size(), size_t(kMultiListMaxEntries));
  EXPECT_EQ(texts[1], std::u16string(41, u'x'));
}

TEST_F(MultiListTest, WithoutTheWorkAreaTheListShowsNothingAndIgnoresCommands) {
  UpdateItem(page_, &item_, state_);
  EXPECT_TRUE(events_.empty());
  EXPECT_TRUE(Texts().empty());
  SendMessageW(list_, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"stray"));
  EXPECT_EQ(Click(0, true), 0);
  EXPECT_EQ(Stored(2), (std::vector<LONG>{0, 0}));
}

TEST_F(MultiListTest, DefaultsCopyTheWholeArray) {
  WithWorkArea();
  item_.fResettable = TRUE;
  std::vector<BYTE> defaults(state_->cbSettings, 0);
  const DWORD offset = ResolveSettingLocation(kArray, state_);
  const LONG values[] = {20, 10};
  std::memcpy(defaults.data() + offset, values, sizeof values);
  SetWorkingInt(state_, kArray, 30);
  EXPECT_FALSE(ResetItem(page_, &item_, state_, TRUE, defaults.data()));  // no single-word copy
  EXPECT_EQ(Stored(2), (std::vector<LONG>{30, 0}));
  EXPECT_TRUE(ResetItem(page_, &item_, state_, FALSE, defaults.data()));
  EXPECT_EQ(Stored(2), (std::vector<LONG>{20, 10}));
  EXPECT_FALSE(ResetItem(page_, &item_, state_, FALSE, defaults.data()));  // already the default
  item_.fResettable = FALSE;
  SetWorkingInt(state_, kArray, 30);
  EXPECT_FALSE(ResetItem(page_, &item_, state_, FALSE, defaults.data()));
  // The reset array shows at the next update.
  item_.fResettable = TRUE;
  EXPECT_TRUE(ResetItem(page_, &item_, state_, FALSE, defaults.data()));
  UpdateItem(page_, &item_, state_);
  EXPECT_EQ(Selected(), (std::vector<int>{1, 2}));
}

}  // namespace
}  // namespace uicore::test
