// Control type 45 against a stand-in HTML host module: the module is loaded from the folder
// of a stand-in core module, its window sits on the page, and it logs every message the
// core sends with the values of the argument list. Settings and conditions go through the
// UI DLL's service table.
#include "HtmlHost.h"

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "PageRuntime.h"
#include "TypeSheetFixture.h"

namespace {

using namespace uicore;
using test::Ss;
using Log = std::vector<std::u16string>;

// Item texts by id. SetUp refills the whole map for each test, so a test may replace an entry
// without affecting the next one.
std::map<DWORD, std::u16string> g_texts;
// An id without an entry gives an empty string, never null. A found text is returned as a pointer
// into the map, so it goes stale once that entry is assigned again.
LPCWSTR WINAPI Text(SheetState*, const ItemRecord*, DWORD id) {
  auto it = g_texts.find(id);
  return it == g_texts.end() ? u"" : it->second.c_str();
}

std::u16string PathOf(HMODULE module) {
  WCHAR path[MAX_PATH] = {};
  GetModuleFileNameW(module, path, MAX_PATH);
  return path;
}

// The pairs the client's service 64 gives in the tests that want them.
const HtmlControlData* g_pairs = nullptr;
// Reads g_pairs at the time of the call, so a test can set the pairs before or after hooking this
// into slot 64, as long as both are done before InitItem.
LONG_PTR WINAPI PairsService(UiSession*) { return reinterpret_cast<LONG_PTR>(g_pairs); }

// The locations the core last asked the client to restore, and the client's restore: the
// UI DLL's own, behind a recorder of the list it is given.
std::vector<DWORD> g_restoreList;
// The list ends at the first 0, and a null list is recorded as empty. The record is cleared on
// entry, so it holds the last request only.
void WINAPI RecordRestoreList(DriverInstance* instance, BYTE* settings, const DWORD* locations) {
  g_restoreList.clear();
  for (const DWORD* l = locations; l != nullptr && *l != 0; ++l) g_restoreList.push_back(*l);
  // The call goes through the UI DLL's own table and not the fixture's copy: slot 11 of the copy
  // is this very function, and calling it there would recurse without end.
  qz::ProcAs<void(WINAPI*)(DriverInstance*, BYTE*, const DWORD*)>(GetUiServiceTable()->pfn[11])(instance, settings,
                                                                                                 locations);
}

constexpr DWORD kHostId = 45;
// Integer settings lie four apart, the width that the tests copy for one value, so that none
// overlaps its neighbour.
constexpr LONG kDuplex = Ss(4), kDuplexShort = Ss(8), kDuplexLocked = Ss(12), kCopies = Ss(16), kOwner = Ss(200),
               kSecret = Ss(100);

// A leaf of {string id, no condition} pairs.
HtmlNode Leaf(const ItemOption* pairs, DWORD count) {
  // Only the address of the pairs is stored, so the array must live as long as the node. The same
  // holds for the children given to Node.
  HtmlNode n{};
  n.dwChildCount = count;
  n.pChildren = pairs;
  n.lLocation = kNoLocation;
  return n;
}
HtmlNode Node(const HtmlNode* children, DWORD count, LONG location = kNoLocation) {
  HtmlNode n{};
  n.dwChildCount = count;
  n.pChildren = children;
  n.lLocation = location;
  return n;
}

// The description tree of the tests' item:
//   Duplex (choice; None, Long, Short) with a sub-value of Long and one of its own,
//   Copies (integer 1 to 999), Owner (text of at most 16 characters), Secret (never sent),
//   Other (type 5: its name only).
struct Tree {
  // Conditions are written operands first: the setting, the value, then the operator. This one
  // holds when kDuplexShort equals 1. The nodes below point at sibling members, so a copied Tree
  // would still refer to the arrays of the one it was copied from.
  const INT32 shortShown[4] = {kDuplexShort, 1, OpEq, OpEnd};
  const INT32 locked[4] = {kDuplexLocked, 1, OpEq, OpEnd};
  // The item's own header: 10 is the start document, 12 the text sent with the refresh after an
  // update, 13 a pair of numbers and 14 the list with mode, icon size and item text ids.
  const ItemOption header[5] = {{10, nullptr}, {11, nullptr}, {12, nullptr}, {13, nullptr}, {14, nullptr}};
  // Duplex
  const ItemOption duplexName[1] = {{20, nullptr}};
  // A pair of name and value becomes a sub-value: on the header it goes out as Duplex.Label, while
  // the same shape under a choice goes out below that choice, as Duplex.Long.Icon does.
  const ItemOption labelPairs[2] = {{21, nullptr}, {22, nullptr}};
  const HtmlNode duplexHeader[2] = {Leaf(duplexName, 1), Leaf(labelPairs, 2)};
  const ItemOption noneName[1] = {{23, nullptr}}, longName[1] = {{24, nullptr}}, shortName[1] = {{25, nullptr}};
  const ItemOption iconPairs[2] = {{26, nullptr}, {27, nullptr}};
  const HtmlNode none[1] = {Leaf(noneName, 1)};
  const HtmlNode longChoice[2] = {Leaf(longName, 1), Leaf(iconPairs, 2)};
  const HtmlNode shortChoice[1] = {Leaf(shortName, 1)};
  // Element 0 describes the property and the rest are its choices, so a stored value of 0, 1 or 2
  // means None, Long or Short. The array is not const because the constructor still adds a
  // condition to Short.
  HtmlNode duplex[4] = {Node(duplexHeader, 2), Node(none, 1), Node(longChoice, 2), Node(shortChoice, 1)};
  // Copies
  const ItemOption copiesPairs[2] = {{30, nullptr}, {31, nullptr}};
  // The second text, "1,999,1", supplies MinValue, MaxValue and IncStep in that order.
  const HtmlNode copiesLeaf[1] = {Leaf(copiesPairs, 2)};
  const HtmlNode copiesHeader[1] = {Node(copiesLeaf, 1)};
  // Owner
  const ItemOption ownerPairs[2] = {{40, nullptr}, {41, nullptr}};
  const HtmlNode ownerLeaf[1] = {Leaf(ownerPairs, 2)};
  const HtmlNode ownerHeader[1] = {Node(ownerLeaf, 1)};
  // Secret
  const ItemOption secretName[1] = {{50, nullptr}};
  const ItemOption notePairs[2] = {{51, nullptr}, {52, nullptr}};
  const HtmlNode secretHeaderChildren[2] = {Leaf(secretName, 1), Leaf(notePairs, 2)};
  const HtmlNode secretHeader[1] = {Node(secretHeaderChildren, 2)};
  // Other
  const ItemOption otherName[1] = {{60, nullptr}};
  const HtmlNode otherLeaf[1] = {Leaf(otherName, 1)};
  const HtmlNode otherHeader[1] = {Node(otherLeaf, 1)};

  // Element 0 is the item's header and elements 1 to 5 are the properties, in the order in which
  // they are pushed, asked for and listed for a restore. OpenHost's option count must match this
  // size.
  HtmlNode options[6];

  Tree() {
    duplex[0] = Node(duplexHeader, 2);
    // On a choice the condition governs Show: Short is shown only while kDuplexShort is 1.
    duplex[3].pCondition = shortShown;
    options[0] = Leaf(header, 5);
    options[1] = Node(duplex, 4, kDuplex);
    // When this condition holds the host is told Disable True; the value itself is still sent.
    options[1].pDisableCondition = locked;
    options[1].fStoreOnReset = 1;
    options[2] = Node(copiesHeader, 1, kCopies);
    // On a property, unlike on a choice, a condition that holds means hidden, so Copies goes out
    // with Hide True in every push.
    options[2].pCondition = kConditionAlways;
    options[2].fStoreOnReset = 1;
    options[3] = Node(ownerHeader, 1, kOwner);
    // The capacity is not a count of characters: with 8 here the tests find 15 characters and the
    // NUL kept.
    options[3].dwCapacity = 8;
    options[3].fStoreOnReset = 1;
    options[4] = Node(secretHeader, 1, kSecret);
    // Marked for reset although its type keeps it from the host: its location appears in the list
    // given to the client, but ResetItem leaves its value alone.
    options[4].fStoreOnReset = 1;
    // Without fStoreOnReset, this property stays out of the restore list.
    options[5] = Node(otherHeader, 1, Ss(104));
  }
};

class HtmlHostTest : public test::TypeSheet {
 protected:
  void SetUp() override {
    TypeSheet::SetUp();
    // A property's first text is its type number and its name: 0 choice, 1 integer, 2 text, 4
    // never sent, 5 name only. In text 14 the numbers are mode 2, icon size 16 by 24, then six
    // text ids, where 80 and 81 have texts and the zeros give empty ones. Id 11 has no entry, so
    // it reads as empty.
    g_texts = {{10, u"https://host.test/start"}, {12, u"again"}, {13, u"7, 9"}, {14, u"2,16,24,80,81,0,0,0,0"},
               {80, u"First"}, {81, u"Second"},
               {20, u"0,Duplex"}, {21, u"Label"}, {22, u"Two-sided"}, {23, u"None"}, {24, u"Long"},
               {25, u"Short"}, {26, u"Icon"}, {27, u"long.png"},
               {30, u"1,Copies"}, {31, u"1,999,1"}, {40, u"2,Owner"}, {41, u"15"},
               {50, u"4,Secret"}, {51, u"Note"}, {52, u"kept"}, {60, u"5,Other"}};
    RuntimeHooks().pfnLoadItemText = Text;
    folder_ = u"C:\\QZCORE";
    std::filesystem::create_directories(qz::HostPath(folder_));
    // A copy of the table, so that a test can replace single slots without changing the UI DLL's
    // table, which RecordRestoreList still calls.
    services_ = *GetUiServiceTable();
    state_->pServices = &services_;
  }
  void TearDown() override {
    // The item goes first, because its record hangs on the window as a property. The host module
    // is freed only after its window is gone, and the core last. Tests that have already destroyed
    // the item come through here again.
    if (host_ != nullptr) {
      DestroyItem(page_, &item_, state_);
      DestroyWindow(host_);
    }
    TypeSheet::TearDown();
    FreeHtmlHostModule(nullptr, nullptr);
    if (core_ != nullptr) FreeLibrary(core_);
    // The pairs are a local of the test that set them, so the pointer must not outlive it.
    g_pairs = nullptr;
  }

  // Overwrites an existing file, because a test may put a different core into the same folder
  // under the same name.
  void Place(const std::string& testModule, const std::u16string& as) {
    std::filesystem::copy_file(qz::test::TestModuleDir() + "/" + testModule + ".so",
                               qz::HostPath(folder_ + u"\\" + as),
                               std::filesystem::copy_options::overwrite_existing);
  }
  // A stand-in core module in the folder; its string 743 (when it has one) names the host.
  void LoadCore(const std::string& testModule) {
    Place(testModule, u"CORE.so");
    core_ = LoadLibraryW((folder_ + u"\\CORE.DLL").c_str());
    ASSERT_NE(core_, nullptr);
    // This succeeds even when no host module is found. Whether one was loaded shows only in
    // HtmlHostModule().
    ASSERT_TRUE(LoadHtmlHostModule(core_, u"QZTEST"));
  }
  // The order matters: the host's file must be in the folder before the core loads, since the host
  // is looked for at that moment, and the window can be created only after the module has
  // registered its class.
  void OpenHost() {
    Place("QzFakeHtmlHost", u"QZHOSTED.so");
    LoadCore("QzHtmlCoreStrings");
    ASSERT_NE(HtmlHostModule(), nullptr);
    HMODULE h = HtmlHostModule();
    count_ = qz::ProcAs<int (*)()>(GetProcAddress(h, "FakeHtmlLogCount"));
    entry_ = qz::ProcAs<LPCWSTR (*)(int)>(GetProcAddress(h, "FakeHtmlLogEntry"));
    reset_ = qz::ProcAs<void (*)()>(GetProcAddress(h, "FakeHtmlReset"));
    answer_host_ = qz::ProcAs<void (*)(LPCWSTR, LPCWSTR)>(GetProcAddress(h, "FakeHtmlAnswer"));
    ASSERT_TRUE(count_ && entry_ && reset_ && answer_host_);
    reset_();
    host_ = Child(u"QzFakeHtmlHost", kHostId, u"", WS_VISIBLE, 0, 0, 300, 200);
    ASSERT_NE(host_, nullptr);
    // The item carries the id of the child window made above. Its location, Ss(120), belongs to
    // none of the properties; the update test uses it as the item's own value.
    item_ = Item(kTypeHtmlHost, kHostId, Ss(120));
    item_.dwOptionCount = 6;
    item_.pOptions = tree_.options;
  }
  // Copies the entries before the reset empties the log, so each call returns just the messages
  // since the previous one.
  Log TakeLog() {
    Log out;
    for (int i = 0; i < count_(); ++i) out.push_back(entry_(i));
    reset_();
    return out;
  }
  // Plays the host's part by handing the notification straight to OnItemNotify. The result is 1
  // when a setting was stored and 0 when the value was refused or unchanged.
  int Notify(LPCWSTR name, LPCWSTR value) {
    NMHTMLPROPERTY nm{};
    nm.hdr.hwndFrom = host_;
    nm.hdr.idFrom = kHostId;
    nm.hdr.code = kHtmlNotifyPropertyChanged;
    nm.pszName = name;
    nm.pszValue = value;
    return OnItemNotify(page_, &item_, state_, &nm.hdr);
  }
  std::u16string Owner() { return reinterpret_cast<LPCWSTR>(GetWorkingPtr(state_, kOwner)); }
  void SetOwner(const std::u16string& text) {
    // The size is in bytes and includes the NUL: "Ann" takes 4 characters, 8 bytes.
    SetWorkingBytes(state_, kOwner, text.c_str(), DWORD((text.size() + 1) * sizeof(WCHAR)));
  }

  std::u16string folder_;
  HMODULE core_ = nullptr;
  UiServiceTable services_{};
  Tree tree_;
  ItemRecord item_{};
  HWND host_ = nullptr;
  // These point into the host module, so they are usable only after OpenHost and while that module
  // stays loaded.
  int (*count_)() = nullptr;
  LPCWSTR (*entry_)(int) = nullptr;
  void (*reset_)() = nullptr;
  void (*answer_host_)(LPCWSTR, LPCWSTR) = nullptr;
};

TEST_F(HtmlHostTest, TheHostModuleIsNamedByTheCoresStringAndMayBeMissing) {
  WNDCLASSW wc{};
  // Missing: the core starts all the same, and a host control has no class to be made from.
  LoadCore("QzHtmlCoreStrings");
  EXPECT_EQ(HtmlHostModule(), nullptr);
  EXPECT_FALSE(GetClassInfoW(nullptr, u"QzFakeHtmlHost", &wc));
  ItemRecord item = Item(kTypeHtmlHost, kHostId);
  // No window with this id and no record exist here, so the three calls check that an item without
  // its host is passed over.
  InitItem(page_, &item, state_, TRUE);
  UpdateItem(page_, &item, state_);
  OnKillActive(page_, &item, state_);
  FreeHtmlHostModule(nullptr, nullptr);
  FreeLibrary(core_);
  // Cleared so that TearDown does not free the core a second time. The core is released before
  // LoadCore copies over its file again.
  core_ = nullptr;

  // The module string 743 names, from the core's own folder; while it is loaded its class exists.
  Place("QzFakeHtmlHost", u"QZHOSTED.so");
  LoadCore("QzHtmlCoreStrings");
  EXPECT_NE(HtmlHostModule(), nullptr);
  EXPECT_TRUE(GetClassInfoW(nullptr, u"QzFakeHtmlHost", &wc));
  const ControlTypeDescriptor& type = BuiltInControlTypes()[kTypeHtmlHost];
  ASSERT_NE(type.Slot(kSlotUnregisterWindowClass), nullptr);
  // The type's unregister slot is the other way to unload the host: both the module and its window
  // class are gone afterwards.
  EXPECT_TRUE(qz::ProcAs<PFN_UnregisterWindowClass>(type.Slot(kSlotUnregisterWindowClass))(core_, u"QZTEST"));
  EXPECT_EQ(HtmlHostModule(), nullptr);
  EXPECT_FALSE(GetClassInfoW(nullptr, u"QzFakeHtmlHost", &wc));
  FreeLibrary(core_);
  core_ = nullptr;

  // A core without the string looks for the module's usual name.
  Place("QzFakeHtmlHost", u"ROZUROVE.so");
  LoadCore("QzSheetStrings");
  EXPECT_NE(HtmlHostModule(), nullptr);
}

TEST_F(HtmlHostTest, SetUpConfiguresTheHostOpensTheDocumentAndPushesEveryProperty) {
  // Laid out as the client's data is read: a count, then pairs of name and value. The pair with a
  // null value is counted but not sent, so three pairs give two messages.
  const struct {
    DWORD count;
    struct {
      LPCWSTR a, b;
    } pairs[3];
  } pairs = {3, {{u"lang", u"en"}, {u"skip", nullptr}, {u"theme", u"plain"}}};
  g_pairs = reinterpret_cast<const HtmlControlData*>(&pairs);
  services_.pfn[64] = qz::ProcOf(PairsService);
  OpenHost();
  // Two different modules, so that the log shows which path went out as resources and which as
  // icons.
  state_->hResourceModule = core_;
  state_->hIconModule = HtmlHostModule();
  // Index 1 is Long. The lock disables Duplex, and kDuplexShort is left at 0, which hides Short.
  SetWorkingInt(state_, kDuplex, 1);
  SetWorkingInt(state_, kDuplexLocked, 1);
  // Outside the range of 1 to 999 on purpose: the value goes out as -3, not clamped.
  SetWorkingInt(state_, kCopies, -3);
  SetOwner(u"Ann");
  // Taken before InitItem, which adds the clip styles to the page as well as to the host.
  const LONG pageStyle = GetWindowLongW(page_, GWL_STYLE);

  InitItem(page_, &item_, state_, TRUE);

  EXPECT_EQ(DWORD(GetWindowLongW(host_, GWL_STYLE)) & kHtmlClipStyles, kHtmlClipStyles);
  EXPECT_EQ(DWORD(GetWindowLongW(page_, GWL_STYLE)), DWORD(pageStyle) | kHtmlClipStyles);
  // An entry is the message number followed by its arguments, s: for a string and i: for an
  // integer. Text 13, "7, 9", is split over two messages: 7 goes with 2035 and 9 with 2034. The
  // whole list is compared, so order counts and an extra message fails.
  const Log expected = {
      u"2038|s:" + PathOf(core_),
      u"2039|s:lang|s:en",
      u"2039|s:theme|s:plain",
      u"2035|i:7",
      u"2033|i:2",
      u"2036|i:120|s:First",
      u"2036|i:121|s:Second",
      u"2036|i:122|s:",
      u"2036|i:123|s:",
      u"2036|i:124|s:",
      u"2036|i:125|s:",
      u"2037|s:" + PathOf(HtmlHostModule()) + u"|i:16|i:24",
      u"2034|i:9",
      u"2025|s:https://host.test/start",
      u"2029|s:defaultURL|s:https://host.test/start",
      u"2029|s:searchURL",
      // Duplex: value, states, choices, then each choice's visibility and sub-values.
      u"2029|s:Duplex|s:Long",
      u"2029|s:Duplex.Disable|s:True",
      u"2029|s:Duplex.Hide|s:False",
      u"2029|s:Duplex.Count|s:3",
      u"2029|s:Duplex.Group1|s:None",
      u"2029|s:Duplex.Group2|s:Long",
      u"2029|s:Duplex.Group3|s:Short",
      u"2029|s:Duplex.None.Show|s:True",
      u"2029|s:Duplex.Long.Show|s:True",
      u"2029|s:Duplex.Long.Icon|s:long.png",
      u"2029|s:Duplex.Short.Show|s:False",
      u"2029|s:Copies|s:-3",
      u"2029|s:Copies.MinValue|s:1",
      u"2029|s:Copies.MaxValue|s:999",
      u"2029|s:Copies.IncStep|s:1",
      u"2029|s:Copies.Disable|s:False",
      u"2029|s:Copies.Hide|s:True",
      u"2029|s:Owner|s:Ann",
      u"2029|s:Owner.MaxLength|s:15",
      u"2029|s:Owner.Disable|s:False",
      u"2029|s:Owner.Hide|s:False",
      u"2029|s:Other",
      u"2029|s:Other.Disable|s:False",
      u"2029|s:Other.Hide|s:False",
      // Every property's own sub-values, the one never sent included.
      u"2029|s:Duplex.Label|s:Two-sided",
      u"2029|s:Secret.Note|s:kept",
  };
  EXPECT_EQ(TakeLog(), expected);

  // Mode 1 sends empty item texts; mode 0 neither texts nor the icon module.
  for (auto [mode, texts] : {std::pair{u"1,0,0,80", 6}, std::pair{u"0,5,5,80", 0}}) {
    // Dropping the record makes the next InitItem configure the host from the start. With it in
    // place a later call would only send an update.
    HtmlDestroyItem(page_, &item_, state_);
    g_texts[14] = mode;
    InitItem(page_, &item_, state_, TRUE);
    int itemTexts = 0, icon = 0;
    for (const std::u16string& line : TakeLog()) {
      if (line.starts_with(u"2036|")) {
        ++itemTexts;
        // Mode 1 lists id 80, which has a text, yet the six texts still go out empty.
        EXPECT_TRUE(line.ends_with(u"|s:")) << std::string(line.begin(), line.end());
      }
      icon += line.starts_with(u"2037|");
    }
    EXPECT_EQ(itemTexts, texts);
    // The number of texts stands in for the mode here: none means mode 0, where the icon module is
    // not sent although the list gives a size of 5 by 5.
    EXPECT_EQ(icon, texts == 0 ? 0 : 1);
  }
}

TEST_F(HtmlHostTest, UpdatesPushValuesAndStatesThenRefresh) {
  OpenHost();
  InitItem(page_, &item_, state_, TRUE);
  TakeLog();

  // Five is no choice of three: the value goes out empty.
  SetWorkingInt(state_, kDuplex, 5);
  // Satisfies the condition of the choice Short, so its Show changes from False to True.
  SetWorkingInt(state_, kDuplexShort, 1);
  SetWorkingInt(state_, kCopies, 12);
  UpdateItem(page_, &item_, state_);
  // An update repeats values and states but not the choice names, ranges or sub-values, and ends
  // with 2026 carrying text 12.
  const Log expected = {
      u"2029|s:Duplex|s:",
      u"2029|s:Duplex.Disable|s:False",
      u"2029|s:Duplex.Hide|s:False",
      u"2029|s:Duplex.None.Show|s:True",
      u"2029|s:Duplex.Long.Show|s:True",
      u"2029|s:Duplex.Short.Show|s:True",
      u"2029|s:Copies|s:12",
      u"2029|s:Copies.Disable|s:False",
      u"2029|s:Copies.Hide|s:True",
      u"2029|s:Owner|s:",
      u"2029|s:Owner.Disable|s:False",
      u"2029|s:Owner.Hide|s:False",
      u"2029|s:Other",
      u"2029|s:Other.Disable|s:False",
      u"2029|s:Other.Hide|s:False",
      u"2026|s:again",
  };
  EXPECT_EQ(TakeLog(), expected);
  InitItem(page_, &item_, state_, FALSE);
  EXPECT_EQ(TakeLog(), expected) << "a later InitItem updates as well";

  // Without the host's record (destroyed) an update sends nothing.
  DestroyItem(page_, &item_, state_);
  // The window itself still exists; only the record on it is gone, and that is enough to stop the
  // messages.
  EXPECT_EQ(GetPropW(host_, kHtmlHostProperty), nullptr);
  UpdateItem(page_, &item_, state_);
  EXPECT_TRUE(TakeLog().empty());
}

TEST_F(HtmlHostTest, TheHostsChangesAndAnswersBecomeSettings) {
  OpenHost();
  InitItem(page_, &item_, state_, TRUE);
  SetWorkingInt(state_, kDuplex, 2);
  SetWorkingInt(state_, kCopies, 4);
  SetWorkingInt(state_, kSecret, 6);

  // The rows run in order on the same settings, so each one expects what the rows before it left
  // behind. Numbers are read up to the first character that is no digit ("25x" gives 25), held to
  // the largest 32-bit value, and not limited to the property's range.
  struct Case {
    LPCWSTR name, value;
    int result;
    LONG duplex, copies;
    std::u16string owner;
  } cases[] = {
      {u"Duplex", u"Long", 1, 1, 4, u""},
      {u"Duplex", u"Long", 0, 1, 4, u""},              // unchanged
      {u"Duplex", u"Sideways", 1, 0, 4, u""},          // no such choice: the first
      {u"Copies", u"-12", 1, 0, -12, u""},
      {u"Copies", u"25x", 1, 0, 25, u""},
      {u"Copies", u"99999999999", 1, 0, 2147483647, u""},
      {u"Owner", u"Bob", 1, 0, 2147483647, u"Bob"},
      {u"Owner", u"Bob", 0, 0, 2147483647, u"Bob"},
      {u"Owner", u"A name far too long for it", 1, 0, 2147483647, u"A name far too "},  // 16 with the NUL
      {u"Secret", u"1", 0, 0, 2147483647, u"A name far too "},  // never taken
      {u"Unknown", u"1", 0, 0, 2147483647, u"A name far too "},
      {u"Duplex", nullptr, 0, 0, 2147483647, u"A name far too "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name, c.name + lstrlenW(c.name)));
    // Cleared for each row, so that the flag tells of this row's store alone.
    state_->dwFlags &= ~DWORD(kSheetChanged);
    EXPECT_EQ(Notify(c.name, c.value), c.result);
    EXPECT_EQ(GetWorkingInt(state_, kDuplex), c.duplex);
    EXPECT_EQ(GetWorkingInt(state_, kCopies), c.copies);
    EXPECT_EQ(Owner(), c.owner);
    EXPECT_EQ((state_->dwFlags & kSheetChanged) != 0, c.result == 1) << "every store marks the sheet changed";
  }
  // Still the value set at the start, although the host reported "1" for it.
  EXPECT_EQ(GetWorkingInt(state_, kSecret), 6);
  NMHDR other{host_, kHostId, 2};
  EXPECT_EQ(OnItemNotify(page_, &item_, state_, &other), 0) << "only code 1 carries a change";

  // Leaving the page asks for every sent property; what the host does not know stays.
  TakeLog();
  // Short is the third choice, so the answer is stored as index 2. Owner gets no answer and keeps
  // its text.
  answer_host_(u"Duplex", u"Short");
  answer_host_(u"Copies", u"7");
  OnKillActive(page_, &item_, state_);
  EXPECT_EQ(TakeLog(), (Log{u"2028|s:Duplex", u"2028|s:Copies", u"2028|s:Owner", u"2028|s:Other"}));
  EXPECT_EQ(GetWorkingInt(state_, kDuplex), 2);
  EXPECT_EQ(GetWorkingInt(state_, kCopies), 7);
  EXPECT_EQ(Owner(), u"A name far too ");
}

// The Defaults button asks the client to restore the locations of the item's properties that
// are stored on reset (a property never sent among them), and the reset then takes the
// restored values.
TEST_F(HtmlHostTest, DefaultsAskTheClientForThePropertiesStoredOnReset) {
  OpenHost();
  InitItem(page_, &item_, state_, TRUE);
  // A function pointer can be made only from a lambda without captures, so the sheet is reached
  // through a static, set anew on each run.
  static SheetState* sheet = nullptr;
  sheet = state_;
  inst_.pfnRefillDefaultSettings = [](DriverInstance*, BYTE* settings, DWORD) {
    const LONG two = 2, one = 1;
    // Writes at the resolved offset within the buffer it is given, not through the working
    // settings.
    std::memcpy(settings + ResolveSettingLocation(kDuplex, sheet), &two, 4);
    std::memcpy(settings + ResolveSettingLocation(kCopies, sheet), &one, 4);
  };
  services_.pfn[11] = qz::ProcOf(RecordRestoreList);
  PageDescriptor page{};
  page.dwItemCount = 1;
  page.pItems = &item_;
  page.lOpenCounter = kNoLocation;
  SetWorkingInt(state_, kDuplex, 0);
  SetWorkingInt(state_, kCopies, 5);
  EXPECT_TRUE(RestoreDefaults(page_, state_, &page));
  // The order is that of the description tree. Secret is in the list and Other is not.
  EXPECT_EQ(g_restoreList, (std::vector<DWORD>{DWORD(kDuplex), DWORD(kCopies), DWORD(kOwner), DWORD(kSecret)}));
  EXPECT_EQ(GetWorkingInt(state_, kDuplex), 2);
  EXPECT_EQ(GetWorkingInt(state_, kCopies), 1);
  // The callback is removed before the sheet it reads is set to null.
  inst_.pfnRefillDefaultSettings = nullptr;
  sheet = nullptr;
}

TEST_F(HtmlHostTest, DefaultsRestoreTheStoredPropertiesAndTheUpdateTestComparesLocations) {
  OpenHost();
  InitItem(page_, &item_, state_, TRUE);
  std::vector<BYTE> defaults(state_->cbSettings, 0);
  auto put = [&](LONG location, LONG value) {
    // Resolves the location as the runtime does, so the values lie where ResetItem looks for them
    // in the defaults.
    std::memcpy(&defaults[ResolveSettingLocation(location, state_)], &value, 4);
  };
  put(kDuplex, 2);
  put(kCopies, 1);
  put(kSecret, 9);
  const std::u16string owner = u"Default owner name";
  // 18 characters and the NUL make 38 bytes, longer than the property keeps, so that the cut can
  // be seen.
  std::memcpy(&defaults[ResolveSettingLocation(kOwner, state_)], owner.c_str(), (owner.size() + 1) * 2);
  SetWorkingInt(state_, kDuplex, 0);
  SetWorkingInt(state_, kCopies, 5);

  // With TRUE nothing is stored, and the answer is false even though the defaults differ from the
  // working values.
  EXPECT_FALSE(ResetItem(page_, &item_, state_, TRUE, defaults.data())) << "the query copies nothing";
  EXPECT_EQ(GetWorkingInt(state_, kDuplex), 0);
  EXPECT_TRUE(ResetItem(page_, &item_, state_, FALSE, defaults.data()));
  EXPECT_EQ(GetWorkingInt(state_, kDuplex), 2);
  EXPECT_EQ(GetWorkingInt(state_, kCopies), 1);
  EXPECT_EQ(Owner(), u"Default owner n") << "cut to the copy limit";
  EXPECT_EQ(GetWorkingInt(state_, kSecret), 0) << "a property never sent is not restored";
  // The owner was cut to 15 characters, yet it no longer counts as different from the longer
  // default.
  EXPECT_FALSE(ResetItem(page_, &item_, state_, FALSE, defaults.data())) << "nothing left to change";

  // The update test: the first changed variable's location against the item's value.
  const LONG variables[] = {kDuplexShort, kCopies, kEndOfVariables};
  item_.pVariables = variables;
  // Makes the working values the baseline, so that neither variable counts as changed.
  CommitWorking(state_);
  EXPECT_FALSE(NeedsUpdate(&item_, state_));
  SetWorkingInt(state_, kCopies, 3);
  // kDuplexShort is unchanged, so kCopies is the first changed variable. The item's value, 77, is
  // not its location, so an update is needed and the item's value is set to 0.
  SetWorkingInt(state_, item_.lLocation, 77);
  EXPECT_TRUE(NeedsUpdate(&item_, state_));
  EXPECT_EQ(GetWorkingInt(state_, item_.lLocation), 0);
  // Now the item's value equals the location of the changed variable, so no update is asked for
  // although Copies still differs from the baseline.
  SetWorkingInt(state_, item_.lLocation, kCopies);
  EXPECT_FALSE(NeedsUpdate(&item_, state_));
}

}  // namespace
