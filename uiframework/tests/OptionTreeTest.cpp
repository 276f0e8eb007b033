// Control types 35 and 47 on a real dialog page: the option tree's lines follow the
// entries' conditions and values, the selected line's item group is shown, changed values
// are painted in their colour; the script-only type runs its options' scripts.
#include "OptionTree.h"

#include <commctrl.h>
#include <qz/user.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "DialogTemplates.h"
#include "SheetSession.h"
#include "mdlib/ConditionScript.h"

namespace {

using namespace sheettest;

constexpr DWORD kTreeId = 950;
// These are setting locations. kSelected holds the key of the chosen line, not its index. kSwitch
// drives the staple entry's condition, and kTarget serves as a watched variable and as the
// location a script stores to.
constexpr LONG kSelected = Ss(40), kCopies = Ss(44), kDuplex = Ss(48), kStaple = Ss(52), kSwitch = Ss(56),
               kTarget = Ss(60);
// The script is postfix: push the switch, push 0, compare. It is true only while kSwitch is 0, so
// storing 1 there takes the staple line away.
const INT32 kWhileOff[] = {kSwitch, 0, OpEq, OpEnd};

// A header reads key, kind, parent. A label reads icon, selected icon, text, group, and its text
// may hold commas itself: "Paper, size:<x>" survives whole because only the last field, 2, is
// taken as the group. With no group field the result is 0.
TEST(OptionTreeTexts, HeadersAndLabelsAreParsed) {
  const TreeHeader h = ParseTreeHeader(u"12,1,3;");
  EXPECT_EQ(h.key, 12);
  EXPECT_EQ(h.kind, kTreeBranch);
  EXPECT_EQ(h.parent, 3);
  const TreeLabel l = ParseTreeLabel(u"4,5,Paper, size:<x>,2;");
  EXPECT_EQ(l.icon, 4);
  EXPECT_EQ(l.selectedIcon, 5);
  EXPECT_EQ(l.label, u"Paper, size:<x>");
  EXPECT_EQ(l.group, 2);
  const TreeLabel bare = ParseTreeLabel(u"1,1,Plain");
  EXPECT_EQ(bare.label, u"Plain");
  EXPECT_EQ(bare.group, 0);
}

// The digits after the point tell how many decimal places the stored integer carries: "%.2" turns
// 1234 into 12,34, and "%.3" pads 5 to 0,005. The separator is the caller's. Zero or four places
// leave the number whole, and a width such as the 5 in "%5" adds no padding.
TEST(OptionTreeTexts, NumberFieldsFollowTheirPercentForms) {
  struct Case {
    const char16_t* field;
    LONG value;
    const char16_t* text;
  } cases[] = {
      {u"%d", 3, u"3"},          {u" %d", -3, u"-3"},      {u"%.2", 1234, u"12,34"}, {u"%3.1", -15, u"-1,5"},
      {u"%.3", 5, u"0,005"},     {u"%5", 42, u"42"},        {u"%.0", 7, u"7"},        {u"%.4", 7, u"7"},
      {u"%x", 255, u"ff"},       {u"%u", 4, u"4"},
      // Conversions that print no integer give the plain number.
      {u"%s", 5, u"5"},          {u"%0", 6, u"6"},          {u"%", 8, u"8"},
  };
  for (const Case& c : cases) {
    std::u16string out;
    EXPECT_TRUE(FormatTreeNumber(c.field, c.value, u",", &out)) << std::string(c.field, c.field + 3);
    EXPECT_EQ(out, c.text);
  }
  std::u16string out;
  // A field without a percent sign, or an empty one, is refused with FALSE, which tells it apart
  // from a percent form that falls back to the plain number.
  EXPECT_FALSE(FormatTreeNumber(u"x", 1, u".", &out));
  EXPECT_FALSE(FormatTreeNumber(u"", 1, u".", &out));
}

// The first flag picks between two palettes, so a colour has no meaning by itself: red marks a
// changed, unfocused value in the first palette but an unchanged, focused one when the flag is
// TRUE. Read-only replaces the colour in both.
TEST(OptionTreeTexts, ValueColoursFollowTheWindowColour) {
  struct Case {
    BOOL black, changed, focused, readOnly;
    COLORREF colour;
  } cases[] = {
      {FALSE, TRUE, TRUE, FALSE, RGB(255, 0, 255)},  {FALSE, TRUE, FALSE, FALSE, RGB(255, 0, 0)},
      {FALSE, FALSE, TRUE, FALSE, RGB(0, 255, 255)}, {FALSE, FALSE, FALSE, FALSE, RGB(0, 0, 255)},
      {FALSE, TRUE, TRUE, TRUE, RGB(192, 192, 192)}, {FALSE, FALSE, FALSE, TRUE, RGB(0, 0, 127)},
      {TRUE, TRUE, TRUE, FALSE, RGB(0, 0, 255)},     {TRUE, TRUE, FALSE, FALSE, RGB(0, 255, 255)},
      {TRUE, FALSE, TRUE, FALSE, RGB(255, 0, 0)},    {TRUE, FALSE, FALSE, FALSE, RGB(255, 0, 255)},
      {TRUE, FALSE, FALSE, TRUE, RGB(192, 0, 192)},
  };
  for (const Case& c : cases) EXPECT_EQ(TreeValueColour(c.black, c.changed, c.focused, c.readOnly), c.colour);
}

// Builds a sheet state, an empty dialog page and a tree view, with five entries bound to settings.
// Tests write settings first, call Start, then compare the tree's lines, parameters and selection.
// The item, groups and entries are members because the state and item refer to them by pointer
// until TearDown.
class OptionTreeTest : public SheetSession {
 protected:
  // Order matters here: the page is made from the state handle, the group table needs the page,
  // and the tree is the page's child under the id the item names.
  void SetUp() override {
    SheetSession::SetUp();
    icons_ = LoadLibraryW(qz::test::TestModulePath(u"QzTreeIcons.DLL").c_str());
    ASSERT_NE(icons_, nullptr);
    // Group numbers in label texts count from 1: group 1 is this record, recognised in the tests
    // by control 200, and group 2 is the next one, recognised by control 210. Group 0 shows
    // neither.
    groups_[0] = {5100, 0, -1, 0, -1, nullptr, 0, nullptr};
    groups_[1] = {5101, 0, -1, 0, -1, nullptr, 0, nullptr};
    extra_ = {0, nullptr, 2, groups_};
    item_ = Item(LONG(kTypeOptionTree), kTreeId, kSelected);
    item_.dwOptionCount = 5;
    item_.pOptions = entries_;
    hState_ = NewSheetState(Services(), &session_, kSettingsBufferSize, client_.data());
    ASSERT_NE(hState_, nullptr);
    // The handle stays locked for the whole test, so state_ remains a valid pointer until TearDown
    // unlocks it.
    state_ = static_cast<SheetState*>(GlobalLock(hState_));
    state_->hResourceModule = pages_;
    state_->hIconModule = icons_;
    for (const auto& [id, text] : kTexts) ASSERT_TRUE(AddTextOverride(state_, id, text));
    page_ = MakeEmptyPage(pages_, 5000, hState_, &frame_);
    ASSERT_NE(page_, nullptr);
    CreateGroupTable(page_, state_);
    tree_ = CreateWindowExW(0, WC_TREEVIEWW, u"", WS_CHILD | WS_VISIBLE, 10, 10, 280, 150, page_,
                            reinterpret_cast<HMENU>(ULONG_PTR(kTreeId)), nullptr, nullptr);
    ASSERT_NE(tree_, nullptr);
    // Taken before any InitItem or UpdateItem call, so that a later test can tell whether the tree
    // was subclassed and whether the original procedure came back.
    originalProc_ = GetWindowLongPtrW(tree_, GWLP_WNDPROC);
  }
  // Runs even when an assertion stops SetUp halfway, hence the null checks. The item and the group
  // table go while page and state still exist, and the state is unlocked before it is freed.
  void TearDown() override {
    if (page_ != nullptr) {
      DestroyItem(page_, &item_, state_);
      DestroyGroupTable(page_, state_);
      DestroyWindow(page_);
    }
    if (frame_ != nullptr) DestroyWindow(frame_);
    if (hState_ != nullptr) {
      GlobalUnlock(hState_);
      FreeSheetState(hState_);
    }
    if (icons_ != nullptr) FreeLibrary(icons_);
    SheetSession::TearDown();
  }
  // Settings the first display depends on must be written before this call, because the lines and
  // the initial selection are made from them.
  void Start() {
    InitItem(page_, &item_, state_, TRUE);
    UpdateItem(page_, &item_, state_);
  }
  struct Line {
    std::u16string text;
    int depth;
    bool operator==(const Line&) const = default;
  };
  // Walks depth first, adding a parent before its children, so the result has the order of a fully
  // expanded tree whatever is really expanded. Top-level lines have depth 0.
  void Collect(HTREEITEM parent, int depth, std::vector<Line>* out) const {
    for (auto h = reinterpret_cast<HTREEITEM>(SendMessageW(tree_, TVM_GETNEXTITEM, TVGN_CHILD, reinterpret_cast<LPARAM>(parent)));
         h != nullptr;
         h = reinterpret_cast<HTREEITEM>(SendMessageW(tree_, TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(h)))) {
      out->push_back({Text(h), depth});
      Collect(h, depth + 1, out);
    }
  }
  std::vector<Line> Lines() const {
    std::vector<Line> out;
    Collect(TVI_ROOT, 0, &out);
    return out;
  }
  std::u16string Text(HTREEITEM h) const {
    WCHAR text[128] = {};
    TVITEMW it{};
    it.mask = TVIF_HANDLE | TVIF_TEXT;
    it.hItem = h;
    it.pszText = text;
    it.cchTextMax = 128;
    SendMessageW(tree_, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&it));
    return text;
  }
  TVITEMW ItemOf(HTREEITEM h) const {
    TVITEMW it{};
    it.mask = TVIF_HANDLE | TVIF_PARAM | TVIF_IMAGE | TVIF_SELECTEDIMAGE;
    it.hItem = h;
    SendMessageW(tree_, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&it));
    return it;
  }
  // The line whose text starts with the prefix.
  HTREEITEM Find(const std::u16string& prefix, HTREEITEM parent = TVI_ROOT) const {
    // Searches depth first, so a line is tested before its children and the first match wins. A
    // prefix such as "Duplex" finds the line whatever value stands between its brackets.
    for (auto h = reinterpret_cast<HTREEITEM>(SendMessageW(tree_, TVM_GETNEXTITEM, TVGN_CHILD, reinterpret_cast<LPARAM>(parent)));
         h != nullptr;
         h = reinterpret_cast<HTREEITEM>(SendMessageW(tree_, TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(h)))) {
      if (Text(h).rfind(prefix, 0) == 0) return h;
      if (HTREEITEM inner = Find(prefix, h)) return inner;
    }
    return nullptr;
  }
  HTREEITEM Selection() const {
    return reinterpret_cast<HTREEITEM>(SendMessageW(tree_, TVM_GETNEXTITEM, TVGN_CARET, 0));
  }
  bool Shown(DWORD id) const {
    // A control that does not exist also counts as not shown, so a FALSE result does not tell a
    // hidden group from one never created.
    HWND h = GetDlgItem(page_, int(id));
    return h != nullptr && IsStyleVisible(h);
  }

  // Each entry takes a header text, a label text and then one text per value, starting at value 0.
  // For the duplex entry, value 1 picks text 824, "2,1,On", which gives "Duplex:< On >" along with
  // its own two icons.
  static constexpr std::pair<LONG, LPCWSTR> kTexts[] = {
      {801, u"1,2,0;"},   {802, u"1,1,Printer,0;"},                                       // top-level branch
      {811, u"2,0,1;"},   {812, u"2,2,Copies:<%d>,1;"},                                    // group 1
      {821, u"3,0,1;"},   {822, u"1,1,Duplex:<x>,2;"}, {823, u"1,2,Off"}, {824, u"2,1,On"},  // group 2
      {831, u"4,0,9;"},   {832, u"1,1,Lost,0;"},                                           // parent 9 is missing
      {841, u"5,0,0;"},   {842, u"1,1,Staple:<x>,0;"}, {843, u"1,1,A"},  {844, u"1,1,B"}, {845, u"1,1,C"},
  };
  static constexpr ItemOption kPrinter[] = {{801, nullptr}, {802, nullptr}};
  static constexpr ItemOption kCopiesPairs[] = {{811, nullptr}, {812, nullptr}};
  static constexpr ItemOption kDuplexPairs[] = {{821, nullptr}, {822, nullptr}, {823, nullptr}, {824, nullptr}};
  static constexpr ItemOption kLost[] = {{831, nullptr}, {832, nullptr}};
  static constexpr ItemOption kStaplePairs[] = {{841, nullptr}, {842, nullptr}, {843, nullptr}, {844, nullptr},
                                                {845, nullptr}};
  // Variable lists end with -1. The staple entry has two separate lists, so a change in either one
  // can be tested alone.
  static constexpr LONG kVarsA[] = {kSwitch, -1};
  static constexpr LONG kVarsB[] = {kTarget, -1};
  // The leading number must match the length of the option array: 2 means header and label only, 4
  // adds two value texts and 5 adds three. Entries without a value of their own use kNoLocation.
  TreeEntry entries_[5] = {
      {2, kPrinter, kNoLocation, nullptr, nullptr, 0, nullptr, nullptr, {}},
      {2, kCopiesPairs, kCopies, nullptr, nullptr, 0, nullptr, nullptr, {}},
      {4, kDuplexPairs, kDuplex, nullptr, nullptr, 0, nullptr, nullptr, {}},
      {2, kLost, kNoLocation, nullptr, nullptr, 0, nullptr, nullptr, {}},
      {5, kStaplePairs, kStaple, kWhileOff, kVarsA, 0, nullptr, kVarsB, {}},
  };
  ItemGroup groups_[2]{};
  ItemRecord item_{};
  HMODULE icons_ = nullptr;
  HGLOBAL hState_ = nullptr;
  SheetState* state_ = nullptr;
  HWND frame_ = nullptr, page_ = nullptr, tree_ = nullptr;
  LONG_PTR originalProc_ = 0;
  WNDPROC pageProc_ = nullptr;
  int notices_ = 0, changes_ = 0;

  // A window procedure gets no object pointer, so the fixture is found through a window property,
  // which must be set before this procedure is installed. Returning 0 for the selection notice
  // lets the tree go on with the change; other messages go to the page's former procedure.
  static LRESULT CALLBACK RoutingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<OptionTreeTest*>(GetPropW(hwnd, u"QZTEST_SELF"));
    if (msg == WM_NOTIFY && reinterpret_cast<NMHDR*>(lParam)->code == UINT(TVN_SELCHANGINGW)) {
      ++self->notices_;
      self->changes_ += OnItemNotify(hwnd, &self->item_, self->state_, reinterpret_cast<NMHDR*>(lParam));
      return 0;
    }
    return CallWindowProcW(self->pageProc_, hwnd, msg, wParam, lParam);
  }
};

TEST_F(OptionTreeTest, LinesFollowTheEntriesAndTheSelectionShowsItsGroup) {
  SetWorkingInt(state_, kCopies, 3);
  SetWorkingInt(state_, kDuplex, 1);
  SetWorkingInt(state_, kStaple, 7);  // outside the three values, no event id: the label stays
  // Key 3 is the duplex entry, from its header "3,0,1;".
  SetWorkingInt(state_, kSelected, 3);
  // Makes the present values the baseline that changes are measured against; without it the copies
  // line could already carry the changed mark checked below.
  CommitWorking(state_);
  Start();
  // The entry with key 4 is absent because its parent, key 9, does not exist. The other leaves
  // name key 1 as parent and so stand one level below Printer.
  EXPECT_EQ(Lines(), (std::vector<Line>{{u"Printer", 0}, {u"Copies:< 3 >", 1}, {u"Duplex:< On >", 1},
                                        {u"Staple:<x>", 1}}));
  const DWORD style = DWORD(GetWindowLongPtrW(tree_, GWL_STYLE));
  EXPECT_EQ(style & (TVS_HASBUTTONS | TVS_HASLINES), DWORD(TVS_HASBUTTONS | TVS_HASLINES));
  // The stored key's line is selected and its group shown.
  EXPECT_EQ(Text(Selection()), u"Duplex:< On >");
  EXPECT_TRUE(Shown(210));
  EXPECT_FALSE(Shown(200));
  EXPECT_NE(state_->dwFlags & kSheetOneMorePass, 0u);
  // The value option's icons replace the label's: icon 2 then icon 1, both loaded once.
  const TVITEMW duplex = ItemOf(Find(u"Duplex"));
  const TVITEMW copies = ItemOf(Find(u"Copies"));
  // The copies label names icon 2 for both states, so equality here proves that duplex took icon 2
  // from "2,1,On" and not icon 1 from its label.
  EXPECT_EQ(duplex.iImage, copies.iImage);
  EXPECT_NE(duplex.iImage, duplex.iSelectedImage);
  EXPECT_GE(duplex.iImage, 0);
  auto images = reinterpret_cast<HIMAGELIST>(SendMessageW(tree_, TVM_GETIMAGELIST, TVSIL_NORMAL, 0));
  EXPECT_EQ(ImageList_GetImageCount(images), 2);
  // The key and the field's place in the line's parameter; nothing changed yet.
  EXPECT_EQ(TreeParamKey(copies.lParam), 2);
  // Bit 0 is the changed mark, the next eight bits hold the index of the opening bracket and the
  // nine after that the index of the closing one. In "Copies:< 3 >" these are 7 and 11.
  EXPECT_EQ((copies.lParam >> 1) & 0xFF, 7);   // "<"
  EXPECT_EQ((copies.lParam >> 9) & 0x1FF, 11);  // ">"
  EXPECT_EQ(copies.lParam & 1, 0);

  // The user picks the copies line: its key is stored and its group replaces the other.
  NMTREEVIEWW nm{};
  nm.hdr = {tree_, kTreeId, UINT(TVN_SELCHANGINGW)};
  // Only the new line's parameter is filled in, and the tree's real selection stays on duplex, so
  // the stored key 2 can only come from this parameter.
  nm.itemNew.lParam = copies.lParam;
  EXPECT_EQ(OnItemNotify(page_, &item_, state_, &nm.hdr), 1);
  EXPECT_EQ(GetWorkingInt(state_, kSelected), 2);
  EXPECT_TRUE(Shown(200));
  EXPECT_FALSE(Shown(210));
  EXPECT_EQ(OnItemNotify(page_, &item_, state_, &nm.hdr), 0);  // already stored
  nm.hdr.code = UINT(TVN_SELCHANGEDW);
  EXPECT_EQ(OnItemNotify(page_, &item_, state_, &nm.hdr), 0);

  // A changed value is marked; a failing condition removes its line.
  CommitWorking(state_);
  SetWorkingInt(state_, kCopies, 4);
  // Two effects are tested in one update: copies goes from the committed 3 to 4 and gets the mark,
  // while the switch makes the staple condition false.
  SetWorkingInt(state_, kSwitch, 1);
  UpdateItem(page_, &item_, state_);
  EXPECT_EQ(Lines(), (std::vector<Line>{{u"Printer", 0}, {u"Copies:< 4 >", 1}, {u"Duplex:< On >", 1}}));
  EXPECT_EQ(ItemOf(Find(u"Copies")).lParam & 1, 1);
  // It comes back in key order.
  SetWorkingInt(state_, kSwitch, 0);
  // Value 0 lies within the three staple texts, so the line now shows A in place of the raw "<x>"
  // it had for 7.
  SetWorkingInt(state_, kStaple, 0);
  UpdateItem(page_, &item_, state_);
  EXPECT_EQ(Lines(), (std::vector<Line>{{u"Printer", 0}, {u"Copies:< 4 >", 1}, {u"Duplex:< On >", 1},
                                        {u"Staple:< A >", 1}}));
}

TEST_F(OptionTreeTest, ASelectionThatIsNotShownGivesWayToTheFirstLine) {
  // The page hands the tree's notices to the item, as the page runtime does.
  SetPropW(page_, u"QZTEST_SELF", reinterpret_cast<HANDLE>(this));
  pageProc_ = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(page_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&OptionTreeTest::RoutingProc)));
  SetWorkingInt(state_, kSelected, 4);  // the lost entry
  Start();
  // The synchronisation's own selection is no change of the user's.
  EXPECT_EQ(notices_, 1);
  EXPECT_EQ(changes_, 0);
  EXPECT_EQ(Text(Selection()), u"Printer");
  EXPECT_EQ(GetWorkingInt(state_, kSelected), 1);
  EXPECT_FALSE(Shown(200));
  EXPECT_FALSE(Shown(210));
}

TEST_F(OptionTreeTest, ChangedValuesArePaintedInTheirColour) {
  // Selects Printer, which has no value, so the value lines are painted in their unselected
  // colours: blue when unchanged, red when changed.
  SetWorkingInt(state_, kSelected, 1);
  Start();
  // Counts pixels within 60 of the colour in each channel, which allows for blended glyph edges.
  // Pixels keep red in the high byte, a COLORREF in the low one, so the channels are compared
  // separately.
  auto count = [&](COLORREF colour) {
    const qz::user::Picture pic = qz::user::RenderWindow(tree_);
    int n = 0;
    for (uint32_t p : pic.pixels) {
      const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
      n += std::abs(r - GetRValue(colour)) < 60 && std::abs(g - GetGValue(colour)) < 60 &&
           std::abs(b - GetBValue(colour)) < 60;
    }
    return n;
  };
  EXPECT_GT(count(RGB(0, 0, 255)), 0);  // unchanged values
  EXPECT_EQ(count(RGB(255, 0, 0)), 0);
  CommitWorking(state_);
  SetWorkingInt(state_, kCopies, 9);
  UpdateItem(page_, &item_, state_);
  EXPECT_GT(count(RGB(255, 0, 0)), 0);  // the changed copies
}

TEST_F(OptionTreeTest, NeedsAnUpdateWhenAnEntrysVariablesChange) {
  Start();
  // Start may itself store a selection; committing takes that into the baseline, so the first
  // check begins with nothing changed.
  CommitWorking(state_);
  EXPECT_FALSE(NeedsUpdate(&item_, state_));
  for (LONG location : {kSwitch, kTarget}) {
    SetWorkingInt(state_, location, 5);
    EXPECT_TRUE(NeedsUpdate(&item_, state_)) << location;
    // Undoes the change so that the next location is tested alone.
    RevertWorking(state_);
  }
}

TEST_F(OptionTreeTest, EventsGoToTheUiDllAndDestroyUndoesTheSubclass) {
  item_.lEventId = 33;
  InitItem(page_, &item_, state_, TRUE);
  UpdateItem(page_, &item_, state_);  // the client declines: no lines
  // Unlike an option list, which fills itself when the client declines, the tree stays empty, and
  // no action event follows the question.
  EXPECT_EQ(SendMessageW(tree_, TVM_GETCOUNT, 0, 0), 0);
  NMHDR header{tree_, kTreeId, UINT(NM_CLICK)};
  OnItemNotify(page_, &item_, state_, &header);
  EXPECT_TRUE(ResetItem(page_, &item_, state_, TRUE, nullptr) == FALSE);
  ApplyItem(page_, &item_, state_);
  std::vector<DWORD> kinds;
  for (const ControlEvent& e : events_) kinds.push_back(e.dwKind);
  EXPECT_EQ(kinds, (std::vector<DWORD>{kEventInitialised, kEventMayAct, kEventValueChanging, kEventReset,
                                       kEventApply}));
  // Notification codes are negative numbers held as unsigned: NM_CLICK is -2. The cast through
  // LONG keeps the sign when widened to 64 bits, where a direct cast would give 4294967294.
  EXPECT_EQ(events_[2].lValue, LONG_PTR(LONG(NM_CLICK)));

  // Without an event id the tree is subclassed; destruction puts it back and frees the state.
  item_.lEventId = 0;
  // InitItem ran while an event id was set, so the subclass expected below is put in place by the
  // update itself.
  UpdateItem(page_, &item_, state_);
  EXPECT_NE(GetWindowLongPtrW(tree_, GWLP_WNDPROC), originalProc_);
  EXPECT_NE(GetPropW(tree_, kTreeStateProp), nullptr);
  EXPECT_TRUE(ResetItem(page_, &item_, state_, TRUE, nullptr));
  EXPECT_FALSE(ResetItem(page_, &item_, state_, FALSE, nullptr));
  // Setting the id again before destruction shows that the cleanup does not depend on the current
  // id, and that the client still gets its destroyed event.
  item_.lEventId = 33;
  DestroyItem(page_, &item_, state_);
  EXPECT_EQ(GetWindowLongPtrW(tree_, GWLP_WNDPROC), originalProc_);
  EXPECT_EQ(GetPropW(tree_, kTreeStateProp), nullptr);
  EXPECT_EQ(events_.back().dwKind, DWORD(kEventDestroyed));
}

TEST_F(OptionTreeTest, EntriesPastTheTableAreShownOnce) {
  // A top-level branch with 520 leaves: the table records 512 lines in all.
  constexpr int kLeaves = 520;
  std::vector<std::u16string> headers;
  std::vector<std::vector<ItemOption>> pairs(kLeaves + 1);
  std::vector<TreeEntry> entries(kLeaves + 1);
  // Reserving up front keeps the strings from moving, so pointers already passed to
  // AddTextOverride stay valid as more headers are added.
  headers.reserve(kLeaves);
  pairs[0] = {{801, nullptr}, {802, nullptr}};
  for (int i = 0; i < kLeaves; ++i) {
    // Gives leaf i the key 100 + i under parent 1, so keys run from 100 to 619 and cannot clash
    // with the branch. The text is plain ASCII, so widening it character by character is exact.
    std::string h = std::to_string(100 + i) + ",0,1;";
    headers.emplace_back(h.begin(), h.end());
    ASSERT_TRUE(AddTextOverride(state_, 2000 + i, headers.back().c_str()));
    pairs[size_t(i) + 1] = {{2000 + i, nullptr}, {812, nullptr}};
  }
  for (size_t i = 0; i < entries.size(); ++i)
    entries[i] = {DWORD(pairs[i].size()), pairs[i].data(), i == 0 ? kNoLocation : kCopies, nullptr, nullptr,
                  0, nullptr, nullptr, {}};
  item_.dwOptionCount = DWORD(entries.size());
  item_.pOptions = entries.data();
  Start();
  // With the branch there are 521 lines, 9 more than the table records. The second update must
  // recognise those 9 as present, or the count would grow.
  EXPECT_EQ(SendMessageW(tree_, TVM_GETCOUNT, 0, 0), kLeaves + 1);
  UpdateItem(page_, &item_, state_);
  EXPECT_EQ(SendMessageW(tree_, TVM_GETCOUNT, 0, 0), kLeaves + 1);
  // Destroys the item while the local arrays still exist, then points it back at the members,
  // because TearDown calls DestroyItem on it again after these locals are gone.
  DestroyItem(page_, &item_, state_);
  item_.pOptions = entries_;
  item_.dwOptionCount = 5;
}

TEST_F(OptionTreeTest, ScriptOnlyItemsRunTheirOptionsScripts) {
  // Puts 42 in kTarget when run. It sits in the option's condition slot, but here it is run for
  // what it stores.
  const INT32 store[] = {42, OpStore, kTarget, 1, OpEnd};
  const ItemOption options[] = {{0, store}};
  ItemRecord item = Item(LONG(kTypeScriptOnly), 0);
  item.dwOptionCount = 1;
  item.pOptions = options;
  // With TRUE as the last argument the initialisation leaves the scripts alone; only the call with
  // FALSE runs them.
  InitItem(page_, &item, state_, TRUE);
  EXPECT_EQ(GetWorkingInt(state_, kTarget), 0);
  InitItem(page_, &item, state_, FALSE);
  EXPECT_EQ(GetWorkingInt(state_, kTarget), 42);
  // An update runs them only for an item with variables or conditions.
  SetWorkingInt(state_, kTarget, 0);
  UpdateItem(page_, &item, state_);
  EXPECT_EQ(GetWorkingInt(state_, kTarget), 0);
  static constexpr LONG kVars[] = {kSwitch, -1};
  // Having a variable list is enough: kSwitch has not changed, yet the update runs the script and
  // 42 returns.
  item.pVariables = kVars;
  UpdateItem(page_, &item, state_);
  EXPECT_EQ(GetWorkingInt(state_, kTarget), 42);
}

}  // namespace
