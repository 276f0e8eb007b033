// The sheet's settings variables, text overrides and item copies, reached as the UI DLL
// reaches them: through its own service table and through the core's function table, on a
// sheet state hung on a window.
#include "SettingsVars.h"

#include <gtest/gtest.h>
#include <qz/platform.h>

#include <cstring>
#include <vector>

#include "FuncTable.h"
#include "PrivateHeap.h"
#include "TempRoot.h"
#include "UiSession.h"
#include "mdlib/DriverInstance.h"
#include "mdlib/ModelData.h"
#include "mdlib/Settings.h"

// Exercises a sheet's two settings blocks, its replacement texts and its copies of page items,
// using real windows and no running printer dialog. Calls go through two tables: a service slot
// takes a window, the driver instance and the arguments, a core slot the window and the arguments.
// Both find the sheet through a state handle stored as a property on the frame, so tests pass the
// child page. The fixture must create the private heap and that state first. Tests then lock the
// state and compare its memory with what the calls returned, and a derived fixture adds page and
// dialog tables for the item edits.
UiServiceTable* WINAPI GetUiServiceTable();  // the UI DLL's table

namespace {

using namespace uicore;

constexpr DWORD kCb = 0x400;        // settings block of the tests
constexpr DWORD kPSBase = 0x100;    // location block 1 starts here
constexpr DWORD kSSBase = 0x200;    // location block 3 starts here
// Bits 14 and 15 of a location pick the block and the lower bits are the offset in it. Ss(0x10) is
// 0xC010 and lands at 0x200 + 0x10 = 0x210, while Buf(0x10) counts from the start of the buffer.
constexpr LONG Buf(DWORD off) { return LONG(off); }
constexpr LONG Ps(DWORD off) { return LONG(0x4000 | off); }
constexpr LONG Ss(DWORD off) { return LONG(0xC000 | off); }

// A sheet on a frame window with one child page.
class SheetTest : public qz::test::MachineTest {
 protected:
  // The heap is created before the sheet state and, in TearDown, destroyed after it.
  void SetUp() override {
    CreatePrivateHeap();
    // The model keeps the addresses of these still empty tables, so a derived fixture can fill
    // them after this SetUp has run.
    model_.pPageTable = reinterpret_cast<const ModelCountedList*>(&pageTable_);
    model_.pExtraItemTable = reinterpret_cast<const ModelCountedList*>(&extraTable_);
    inst_.pDescriptor = &model_;
    inst_.pUiFuncTable = CoreFuncTable();
    client_.assign(kCb, 0);
    defaults_.assign(kCb, 0);
    session_.pInstance = &inst_;
    session_.pWorking = client_.data();
    session_.pDefaults = defaults_.data();
    session_.cbSettings = kCb;
    session_.dwPSBase = kPSBase;
    session_.dwSSBase = kSSBase;
    frame_ = CreateWindowExW(0, u"Static", u"", WS_POPUP, 0, 0, 300, 200, nullptr, nullptr, nullptr, nullptr);
    page_ = CreateWindowExW(0, u"Static", u"", WS_CHILD, 0, 0, 300, 200, frame_, nullptr, nullptr, nullptr);
    // A child window cannot be created without its parent, so this check covers the frame as well.
    ASSERT_NE(page_, nullptr);
    // The client buffer is all zero at this point, so the working and committed blocks both start
    // as zeros, which the tests below count on.
    hState_ = NewSheetState(services_, &session_, kCb, client_.data());
    ASSERT_NE(hState_, nullptr);
    // The state hangs on the frame, not on the page: calls made with page_ must reach it through
    // the parent.
    SetPropW(frame_, kSheetStateProp, hState_);
  }
  // The property goes before the state is freed, so the frame never carries a handle to freed
  // memory.
  void TearDown() override {
    RemovePropW(frame_, kSheetStateProp);
    FreeSheetState(hState_);
    DestroyWindow(frame_);
    DestroyPrivateHeap();
  }

  // Arguments as the client passes them: one machine word each.
  static LONG_PTR Arg(LONG_PTR v) { return v; }
  // A literal nullptr matches neither the integer overload nor the pointer template, so it needs
  // its own overload to become a zero word.
  static LONG_PTR Arg(std::nullptr_t) { return 0; }
  template <typename T>
  static LONG_PTR Arg(T* p) {
    return reinterpret_cast<LONG_PTR>(p);
  }
  // A core function-table slot as the client calls it.
  template <typename... Args>
  LONG_PTR Core(int slot, Args... args) {
    // The function type is built from the arguments given, one LONG_PTR for each, so the compiler
    // cannot check them against the slot. A caller has to pass exactly as many as the slot takes.
    auto fn = qz::ProcAs<LONG_PTR(WINAPI*)(decltype(Arg(args))...)>(CoreFuncTable()->pfn[slot]);
    return fn(Arg(args)...);
  }
  // A UI DLL service slot that hands the call on to the core: (hwnd, instance, args...).
  template <typename... Args>
  LONG_PTR Service(int slot, HWND hwnd, Args... args) {
    // The window and the instance are put in front here, so callers pass just the slot's remaining
    // arguments.
    auto fn = qz::ProcAs<LONG_PTR(WINAPI*)(HWND, DriverInstance*, decltype(Arg(args))...)>(services_->pfn[slot]);
    return fn(hwnd, &inst_, Arg(args)...);
  }
  // Copying the bytes lets a test read any offset without regard to alignment; the caller must
  // keep offset + 4 within the block.
  static LONG At(const BYTE* block, DWORD offset) {
    LONG v;
    std::memcpy(&v, block + offset, 4);
    return v;
  }

  const UiServiceTable* services_ = GetUiServiceTable();
  ModelDescriptor model_{};
  PageTable pageTable_{};
  ExtraItemTable extraTable_{};
  DriverInstance inst_{};
  UiSession session_{};
  std::vector<BYTE> client_, defaults_;
  HWND frame_ = nullptr, page_ = nullptr;
  // Owned by the fixture and freed in TearDown; tests reach the state behind it through a
  // SheetLock.
  HGLOBAL hState_ = nullptr;
};

TEST_F(SheetTest, IntegersResolveTheirBlockAndStayInsideIt) {
  constexpr int kGetInt = 52, kSetInt = 53;  // the UI DLL's slots, forwarded to core slots 15 and 16
  struct Case {
    LONG location;
    DWORD offset;  // where the value lands; ~0: refused
  } cases[] = {
      {Buf(0x10), 0x10},       {Ps(0x10), kPSBase + 0x10}, {Ss(0x10), kSSBase + 0x10},
      {LONG(0x8000 | 0x20), 0x20},  // block 2 counts from the buffer start
      {Buf(kCb - 4), kCb - 4}, {Buf(kCb - 3), ~0u},        {Ss(kCb - kSSBase), ~0u}, {-1, ~0u},
  };
  // The cases share one state, so the accepted ones must land on different offsets: a repeated
  // offset would hand back the 6 left by the earlier case instead of 0. Of the refused ones,
  // Buf(kCb - 3) would end one byte past the block (0x3FD + 4 = 0x401) and Ss(0x200) starts right
  // at its end.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    SheetLock s(hState_);
    std::vector<BYTE> before(WorkingBlock(s.get()), WorkingBlock(s.get()) + kCb);
    // A refused write also answers 0, so the result alone cannot tell it from a first write; the
    // block comparison below does.
    EXPECT_EQ(Service(kSetInt, page_, c.location, 77, 0), 0);  // the previous value
    if (c.offset == ~0u) {
      EXPECT_EQ(std::memcmp(before.data(), WorkingBlock(s.get()), kCb), 0) << "nothing written";
      EXPECT_EQ(Service(kGetInt, page_, c.location, 0), 0);
      continue;
    }
    EXPECT_EQ(At(WorkingBlock(s.get()), c.offset), 77);
    EXPECT_EQ(At(CommittedBlock(s.get()), c.offset), 0) << "the committed block stays";
    // The last argument picks the block, 0 for working and 1 for committed. The calls leave 6 in
    // the working block and 5 in the committed one, and each set returns what its own block held
    // before.
    EXPECT_EQ(Service(kGetInt, page_, c.location, 0), 77);
    EXPECT_EQ(Service(kGetInt, page_, c.location, 1), 0);
    EXPECT_EQ(Service(kSetInt, page_, c.location, 5, 1), 0);
    EXPECT_EQ(Service(kSetInt, page_, c.location, 6, 0), 77);
    EXPECT_EQ(Service(kGetInt, page_, c.location, 1), 5);
  }

  // The client's buffer is read as it is, not the sheet's copies.
  std::memcpy(client_.data() + kSSBase + 8, "\x09\0\0\0", 4);
  SheetLock s(hState_);
  // The 9 was written to the client's buffer after the state had taken its copy, so the client
  // read sees it and the working block still holds 0.
  EXPECT_EQ(GetClientInt(s.get(), Ss(8)), 9);
  EXPECT_EQ(GetWorkingInt(s.get(), Ss(8)), 0);
  // Committing copies working over committed, so the 5 left at 0x10 by the first case becomes 6.
  // The revert then copies it back over the 1 written in between.
  CommitWorking(s.get());
  EXPECT_EQ(At(CommittedBlock(s.get()), 0x10), 6);
  SetWorkingInt(s.get(), Buf(0x10), 1);
  RevertWorking(s.get());
  EXPECT_EQ(GetWorkingInt(s.get(), Buf(0x10)), 6);

  // A window outside any sheet gets nothing.
  HWND stray = CreateWindowExW(0, u"Static", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  // The stray window has no sheet state on itself or on a parent, so the set is dropped and the
  // session query answers null.
  EXPECT_EQ(Service(kSetInt, stray, Buf(0x10), 3, 0), 0);
  EXPECT_EQ(Core(19, stray), 0);
  EXPECT_EQ(Core(19, page_), LONG_PTR(&session_));
  DestroyWindow(stray);
}

TEST_F(SheetTest, StringsAreKeptInPlaceAndBoundedByTheBlock) {
  constexpr int kGetString = 54, kSetString = 55;
  const WCHAR text[] = u"Tray 2";
  // The size is in bytes and includes the terminator: 7 characters, 14 bytes. The setter answers
  // with the address of the text inside the block, which the getter must return too.
  const LONG_PTR written = Service(kSetString, page_, Ss(0x40), LONG_PTR(text), sizeof text, 0);
  ASSERT_NE(written, 0);
  EXPECT_EQ(Service(kGetString, page_, Ss(0x40), 0), written);
  EXPECT_EQ(std::u16string(reinterpret_cast<const WCHAR*>(written)), text);
  EXPECT_EQ(reinterpret_cast<const WCHAR*>(Service(kGetString, page_, Ss(0x40), 1))[0], 0) << "committed untouched";

  // Bytes that would run past the block are refused whole.
  SheetLock s(hState_);
  std::vector<BYTE> before(WorkingBlock(s.get()), WorkingBlock(s.get()) + kCb);
  // Eight of the 14 bytes would fit, but 0x3F8 + 14 = 0x406 passes the end at 0x400, and the text
  // is not cut to fit.
  EXPECT_EQ(Service(kSetString, page_, Buf(kCb - 8), LONG_PTR(text), sizeof text, 0), 0);
  EXPECT_EQ(std::memcmp(before.data(), WorkingBlock(s.get()), kCb), 0);
  EXPECT_EQ(Service(kGetString, page_, Buf(kCb), 0), 0);
}

TEST_F(SheetTest, DefaultsComeFromTheGivenBufferOrTheClients) {
  SheetLock s(hState_);
  ItemRecord item{};
  item.lLocation = Ss(0x30);
  item.fResettable = TRUE;
  std::memcpy(defaults_.data() + kSSBase + 0x30, "\x04\0\0\0", 4);
  SetWorkingInt(s.get(), item.lLocation, 1);

  const BYTE* source;
  BYTE* working;
  // With no buffer given, the source pointer leads into the session's defaults. The result is the
  // resolved offset, 0x200 + 0x30 = 0x230, the same for source and working block.
  EXPECT_EQ(GetItemValuePtrs(s.get(), &item, nullptr, &source, &working), kSSBase + 0x30);
  EXPECT_EQ(source, defaults_.data() + kSSBase + 0x30);
  EXPECT_EQ(working, WorkingBlock(s.get()) + kSSBase + 0x30);

  // The answer tells whether the working value changed: 1 becomes 4 and gives TRUE, and the repeat
  // finds 4 already there and gives FALSE.
  EXPECT_TRUE(CopyItemDefault(s.get(), nullptr, &item));
  EXPECT_EQ(GetWorkingInt(s.get(), item.lLocation), 4);
  EXPECT_FALSE(CopyItemDefault(s.get(), nullptr, &item)) << "already the default";
  std::vector<BYTE> restored(kCb, 0);
  // Setting the lowest byte is enough, as the value is stored little-endian: 08 00 00 00 reads as
  // 8.
  restored[kSSBase + 0x30] = 8;
  EXPECT_TRUE(CopyItemDefault(s.get(), restored.data(), &item));
  EXPECT_EQ(GetWorkingInt(s.get(), item.lLocation), 8);

  ItemRecord notResettable = item;
  notResettable.fResettable = FALSE;
  ItemRecord noLocation = item;
  noLocation.lLocation = kNoLocation;
  ItemRecord outside = item;
  outside.lLocation = Buf(kCb - 2);
  // The working value is 8 and the client's default 4, so the item that is not resettable fails
  // because of its flag and not because the values agree. The outside item would need bytes up to
  // 0x402.
  for (const ItemRecord* i : {&notResettable, &noLocation, &outside})
    EXPECT_FALSE(CopyItemDefault(s.get(), nullptr, i));
}

TEST_F(SheetTest, TextOverridesReplaceTheSheetsStrings) {
  HMODULE module = LoadLibraryW(qz::test::TestModulePath(u"QzSheetStrings.so").c_str());
  ASSERT_NE(module, nullptr);
  SheetLock s(hState_);
  s->hResourceModule = module;
  // The text is copied at once because later lookups write into the same sheet buffer; a kept
  // pointer would show the newer text.
  auto text = [&](DWORD id, DWORD offset = 0) {
    const WCHAR* p = GetSheetStringBuf(s.get(), module, id, offset);
    return p ? std::u16string(p) : std::u16string(u"<null>");
  };
  EXPECT_EQ(text(100), u"Paper Size");
  // This id needs more than 16 bits, so it cannot be an ordinary string table id, and the lookup
  // must still find its text.
  EXPECT_EQ(text(0x10007), u"A text too long for the string table");
  EXPECT_EQ(text(0), u"");
  EXPECT_EQ(text(101, 5000), u"Orientation");
  // An offset has to be below the buffer size: 5000 still gives the text, the size itself gives
  // null.
  EXPECT_EQ(text(100, kSheetStringBufChars), u"<null>");
  // Puts a known text at offset 0, so that the failed lookup that follows can be seen to leave it
  // there.
  text(101);
  EXPECT_EQ(text(5000), u"Orientation") << "a missing block leaves the buffer as it was";

  static const WCHAR kCustom[] = u"Media";
  static const WCHAR kOther[] = u"Stock";
  // Slot 22 adds an override and refuses a second one for the same id or a null text. After the
  // refused kOther the first text must still be in force.
  EXPECT_TRUE(Core(22, page_, 100, kCustom));
  EXPECT_FALSE(Core(22, page_, 100, kOther)) << "one override per id";
  EXPECT_FALSE(Core(22, page_, 102, nullptr));
  EXPECT_EQ(text(100), u"Media");
  // The stored size counts bytes with the terminator, here 6 characters or 12 bytes.
  EXPECT_EQ(FindSheetOverride(s.get(), kOverrideText, 100)->size, sizeof kCustom);

  // "#n" captions resolved afterwards show the override too.
  HWND label = CreateWindowExW(0, u"Static", u"#100", WS_CHILD, 0, 0, 50, 10, page_, nullptr, nullptr, nullptr);
  ResolveHashText(label, s.get());
  WCHAR shown[32] = {};
  GetWindowTextW(label, shown, 32);
  EXPECT_EQ(std::u16string(shown), u"Media");

  // Slot 23 replaces an override, adds a missing one, or removes it when the text is null;
  // removing one that is not there fails. Slot 24 just removes, so its second call for 101 fails.
  EXPECT_TRUE(Core(23, page_, 100, kOther));
  EXPECT_EQ(text(100), u"Stock");
  EXPECT_TRUE(Core(23, page_, 100, nullptr)) << "a NULL text removes the override";
  EXPECT_EQ(text(100), u"Paper Size");
  EXPECT_FALSE(Core(23, page_, 101, nullptr));
  EXPECT_TRUE(Core(23, page_, 101, kCustom)) << "added when there was none";
  EXPECT_TRUE(Core(24, page_, 101));
  EXPECT_FALSE(Core(24, page_, 101));
  HWND stray = CreateWindowExW(0, u"Static", u"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  EXPECT_FALSE(Core(22, stray, 100, kCustom)) << "no sheet";
  DestroyWindow(stray);

  // The text is allocated for the caller, who must release it with PrivateFree; an id without a
  // string gives null and nothing to free.
  WCHAR* loaded = LoadStringAlloc(module, 101);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(std::u16string(loaded), u"Orientation");
  PrivateFree(loaded);
  EXPECT_EQ(LoadStringAlloc(module, 99), nullptr);
  FreeLibrary(module);
}

TEST(SheetStrings, DecimalsAreParsedUpToTheirStop) {
  // With a stop character, other non-digits are skipped and the stop itself is consumed: "1a2;9"
  // gives 12 after 4 characters. With stop 0, parsing ends in front of the first non-digit, so
  // "123,45" consumes 3. The unsigned parser skips a minus like any other character.
  struct Case {
    const char16_t* text;
    WCHAR stop;
    bool isSigned;
    LONG value;
    size_t consumed;
  } cases[] = {
      {u"123,45", 0, false, 123, 3},   {u"12,x", u',', false, 12, 3},  {u"1a2;9", u';', false, 12, 4},
      {u"-40,1", u',', true, -40, 4},  {u"-40,1", u',', false, 40, 4}, {u"77", u',', false, 77, 2},
      {u"x", 0, false, 0, 0},
  };
  for (const Case& c : cases) {
    // The parser moves this pointer forward, and its distance from the start of the text is the
    // consumed count.
    LPCWSTR p = c.text;
    const LONG v = c.isSigned ? ParseSignedDecimal(&p, c.stop) : ParseDecimal(&p, c.stop);
    EXPECT_EQ(v, c.value) << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
    EXPECT_EQ(size_t(p - c.text), c.consumed);
  }
}

TEST(SheetStrings, ScriptLocationsSkipOperatorsAndOperands) {
  CreatePrivateHeap();
  // Literals and operators are skipped; OpWStrLen and -46..-43 skip their operand; OpStore
  // collects its operand; anything else with bits 14-15 set is a location.
  const INT32 script[] = {Ss(4), 7, OpEq, Ps(8), OpWStrLen, Ss(12), OpAnd, -44, Ss(16), OpStore, 0x20,
                          Ss(4), OpUseA, Ps(8), OpNot, OpEnd, Ss(99)};
  // A null list makes the collector allocate one on the private heap, which the caller frees with
  // PrivateFree.
  LONG* list = nullptr;
  // FALSE keeps duplicates. The count leaves out the closing -1, so five locations fill six
  // entries. Ss(99) stands behind OpEnd and is never reached.
  EXPECT_EQ(CollectScriptLocations(script, &list, 0, FALSE), 5u);
  EXPECT_EQ(std::vector<LONG>(list, list + 6), (std::vector<LONG>{Ss(4), Ps(8), 0x20, Ss(4), Ps(8), -1}));
  // There is no script to scan, so this call just removes duplicates from the existing list: five
  // entries become three, in order of first occurrence. The -1 below is likewise a marker and not
  // an address to read.
  EXPECT_EQ(CollectScriptLocations(nullptr, &list, 1024, TRUE), 3u);
  EXPECT_EQ(std::vector<LONG>(list, list + 4), (std::vector<LONG>{Ss(4), Ps(8), 0x20, -1}));
  EXPECT_EQ(CollectScriptLocations(reinterpret_cast<const ConditionScript*>(-1), &list, 1024, TRUE), 3u);
  PrivateFree(list);

  // A full list takes no more; an operand cut off by the end is not read past it.
  LONG small[3] = {-1, 0, 0};
  // The leading -1 marks the caller's array as an empty list. The capacity of 3 includes the
  // terminator, which leaves room for two locations.
  LONG* p = small;
  EXPECT_EQ(CollectScriptLocations(script, &p, 3, FALSE), 2u);
  EXPECT_EQ(small[2], -1);
  const INT32 cut[] = {Ss(4), OpStore, OpEnd};
  LONG* q = nullptr;
  // OpStore expects an operand but meets OpEnd, so Ss(4) is the one location collected.
  EXPECT_EQ(CollectScriptLocations(cut, &q, 0, TRUE), 1u);
  PrivateFree(q);
  DestroyPrivateHeap();
}

// Items of page 3000: a list with three options and an image strip with two groups.
class ItemCopies : public SheetTest {
 protected:
  // The base SetUp comes first because it links the tables that are filled here. The layout behind
  // pOptions depends on the item's type: plain options for the list, group entries for the image
  // strip, where the option count is the number of groups.
  void SetUp() override {
    SheetTest::SetUp();
    options_[0] = {1, showIfA_};
    options_[1] = {2, nullptr};
    options_[2] = {3, showIfB_};
    groupOptions_[0] = {10, nullptr};
    groupOptions_[1] = {11, showIfB_};
    groups_[0] = {};
    groups_[1] = {};
    groups_[1].dwOptionCount = 2;
    groups_[1].pOptions = groupOptions_;
    groups_[1].pCondition = showIfA_;
    items_[0] = {};
    items_[0].dwTypeId = 5;
    items_[0].dwControlId = 10;
    items_[0].dwOptionCount = 3;
    items_[0].pOptions = options_;
    items_[0].pHideCondition = hideIfC_;
    items_[0].pVariables = originalVars_;
    items_[1] = {};
    items_[1].dwTypeId = kTypeImageStrip;
    items_[1].dwControlId = 11;
    items_[1].dwOptionCount = 2;
    items_[1].pOptions = groups_;
    pages_[0] = {};
    pages_[0].descriptor.dwTemplateId = 3000;
    pages_[0].descriptor.dwItemCount = 2;
    pages_[0].descriptor.pItems = items_;
    pageTable_ = {1, pages_, 0, 0, 0, 0, 0};
    dialogItem_ = {};
    dialogItem_.dwControlId = 20;
    dialogs_[0] = {};
    dialogs_[0].descriptor.dwTemplateId = 4100;
    dialogs_[0].descriptor.dwItemCount = 1;
    dialogs_[0].descriptor.pItems = &dialogItem_;
    extraTable_ = {1, dialogs_, 0, nullptr};
    // Taken after the items are complete; tests compare against it to show that edits leave the
    // built-in records alone.
    std::memcpy(originalItems_, items_, sizeof items_);
  }
  const ItemRecord* PageItems(DWORD* count) {
    SheetLock s(hState_);
    const ItemRecord* items;
    *count = GetPageItems(s.get(), &pages_[0].descriptor, &items);
    return items;
  }
  // Valid for a flat list alone, since it reads pOptions as plain options; an image strip's groups
  // have another layout.
  std::vector<LONG> Values(const ItemRecord& item) {
    std::vector<LONG> v;
    for (DWORD i = 0; i < item.dwOptionCount; ++i) v.push_back(static_cast<const ItemOption*>(item.pOptions)[i].lValue);
    return v;
  }
  // A variable list ends at -1, and a null list counts as empty.
  static std::vector<LONG> Vars(const LONG* list) {
    std::vector<LONG> v;
    while (list && *list != -1) v.push_back(*list++);
    return v;
  }

  const INT32 showIfA_[4] = {Ss(4), 1, OpEq, OpEnd};
  const INT32 showIfB_[4] = {Ss(8), 1, OpEq, OpEnd};
  const INT32 hideIfC_[6] = {Ss(12), Ss(4), OpAnd, OpEnd};
  // Names Ss(12) alone, so a list rebuilt from the conditions, which also has Ss(4) and Ss(8), can
  // be told from it.
  const LONG originalVars_[2] = {Ss(12), -1};
  ItemOption options_[3];
  ItemOption groupOptions_[2];
  GroupedOptionEntry groups_[2];
  ItemRecord items_[2];
  ItemRecord originalItems_[2];
  PageRecord pages_[1];
  ItemRecord dialogItem_;
  ConditionalDialog dialogs_[1];
};

TEST_F(ItemCopies, FlatOptionsAreEditedOnTheSheetsCopy) {
  const ItemOption added{9, nullptr};
  // Slot 25 inserts, 26 replaces and 27 deletes. The steps build on each other, so their order
  // matters: each expected list is the state left by the step before plus one edit. Replacing at 4
  // fails because four entries end at index 3, and replacing at 3 writes a 9 over a 9, so there
  // the result is the evidence.
  struct Step {
    int slot;
    LONG_PTR index;
    BOOL result;
    std::vector<LONG> values;
  } steps[] = {
      {25, -1, TRUE, {1, 2, 3, 9}},   // a position outside the list appends
      {25, 0, TRUE, {9, 1, 2, 3, 9}},  // position 0 comes first
      {25, 50, TRUE, {9, 1, 2, 3, 9, 9}},
      {27, 5, TRUE, {9, 1, 2, 3, 9}},
      {27, 0, TRUE, {1, 2, 3, 9}},
      {27, 7, TRUE, {1, 2, 3, 9}},   // past the end: nothing changes, and that is no failure
      {27, -1, FALSE, {1, 2, 3, 9}},
      {26, 4, FALSE, {1, 2, 3, 9}},
      {26, 3, TRUE, {1, 2, 3, 9}},
      {26, -1, FALSE, {1, 2, 3, 9}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << "slot " << s.slot << " index " << s.index);
    // Deleting takes no option, so slot 27 is called with one argument fewer.
    const LONG_PTR r = s.slot == 27 ? Core(27, page_, 3000, 10, 0, s.index)
                                    : Core(s.slot, page_, 3000, 10, 0, s.index, &added);
    EXPECT_EQ(r, s.result);
    DWORD count;
    const ItemRecord* items = PageItems(&count);
    ASSERT_EQ(count, 2u);
    EXPECT_NE(items, items_);
    EXPECT_EQ(Values(items[0]), s.values);
  }
  // The UI DLL's own table is never written.
  EXPECT_EQ(std::memcmp(items_, originalItems_, sizeof items_), 0);
  // Comparing the item records covers just their pointers to the options, so the option array
  // needs a check of its own.
  EXPECT_EQ(options_[0].lValue, 1);

  // The variable list is rebuilt from the conditions, first occurrence first.
  DWORD count;
  const ItemRecord* items = PageItems(&count);
  // The hide condition gives Ss(12) and Ss(4); the options then repeat Ss(4), which is dropped,
  // and add Ss(8).
  EXPECT_EQ(Vars(items[0].pVariables), (std::vector<LONG>{Ss(12), Ss(4), Ss(8)}));

  // Unknown pages, controls and a group number on a flat list fail.
  EXPECT_FALSE(Core(25, page_, 3001, 10, 0, 0, &added));
  EXPECT_FALSE(Core(25, page_, 3000, 99, 0, 0, &added));
  EXPECT_FALSE(Core(25, page_, 3000, 10, 1, 0, &added));
  // A conditional dialog's items are found by its key too.
  EXPECT_TRUE(Core(25, page_, 4100, 20, 0, 0, &added));
  // The insert went into the sheet's copy, so the built-in dialog item still has no options.
  EXPECT_EQ(dialogItem_.dwOptionCount, 0u);
}

TEST_F(ItemCopies, GroupedOptionsAreEditedPerGroup) {
  const ItemOption added{12, nullptr};
  EXPECT_FALSE(Core(25, page_, 3000, 11, 0, 0, &added)) << "group 0 cannot be addressed";
  EXPECT_FALSE(Core(25, page_, 3000, 11, 2, 0, &added)) << "past the groups";
  EXPECT_FALSE(Core(25, page_, 3000, 11, -1, 0, &added));
  // Index -1 appends, making the group 10, 11, 12. Deleting index 3 then fails, unlike on a flat
  // list, and deleting index 0 leaves 11, 12.
  EXPECT_TRUE(Core(25, page_, 3000, 11, 1, -1, &added));
  EXPECT_FALSE(Core(27, page_, 3000, 11, 1, 3)) << "a grouped delete must match an entry";
  EXPECT_TRUE(Core(27, page_, 3000, 11, 1, 0));

  DWORD count;
  const ItemRecord* items = PageItems(&count);
  const auto* groups = static_cast<const GroupedOptionEntry*>(items[1].pOptions);
  ASSERT_NE(groups, groups_);
  EXPECT_EQ(groups[1].dwOptionCount, 2u);
  EXPECT_EQ(groups[1].pOptions[0].lValue, 11);
  EXPECT_EQ(groups[1].pOptions[1].lValue, 12);
  // Ss(4) comes from the group's own condition and Ss(8) from option 11. The item has no
  // conditions itself, so its list is the same.
  EXPECT_EQ(Vars(groups[1].pVariables), (std::vector<LONG>{Ss(4), Ss(8)}));
  EXPECT_EQ(Vars(items[1].pVariables), (std::vector<LONG>{Ss(4), Ss(8)}));
  EXPECT_EQ(groups_[1].dwOptionCount, 2u);
  // The edited copy also ends up with two options, so the count above proves little; the unchanged
  // pointer shows the built-in group was not redirected.
  EXPECT_EQ(groups_[1].pOptions, groupOptions_);
}

TEST_F(ItemCopies, ConditionsAreSetOnTheCopy) {
  const INT32 disableIfD[4] = {Ps(20), 0, OpEq, OpEnd};
  EXPECT_TRUE(Core(29, page_, 3000, 10, 0, disableIfD));
  EXPECT_TRUE(Core(28, page_, 3000, 10, 0, nullptr));
  DWORD count;
  const ItemRecord* items = PageItems(&count);
  // The copy holds the caller's pointer and not a duplicate of the script, so a condition must
  // live as long as the sheet may evaluate it.
  EXPECT_EQ(items[0].pDisableCondition, disableIfD);
  EXPECT_EQ(items[0].pHideCondition, nullptr);
  // Clearing the hide condition takes Ss(12) out of the list. The new disable condition gives
  // Ps(20), and the options follow with Ss(4) and Ss(8).
  EXPECT_EQ(Vars(items[0].pVariables), (std::vector<LONG>{Ps(20), Ss(4), Ss(8)}));

  // A grouped item's entries get their lists on the sheet's copy of the groups.
  EXPECT_TRUE(Core(28, page_, 3000, 11, 0, disableIfD));
  items = PageItems(&count);
  const auto* groups = static_cast<const GroupedOptionEntry*>(items[1].pOptions);
  ASSERT_NE(groups, groups_);
  EXPECT_EQ(Vars(groups[1].pVariables), (std::vector<LONG>{Ss(4), Ss(8)}));
  EXPECT_EQ(Vars(items[1].pVariables), (std::vector<LONG>{Ps(20), Ss(4), Ss(8)}));
  EXPECT_EQ(groups_[1].pVariables, nullptr);

  // Slot 30 sets both conditions to the one that always holds, replacing the hide condition set
  // above; an unknown control fails.
  EXPECT_TRUE(Core(30, page_, 3000, 11));
  items = PageItems(&count);
  EXPECT_EQ(items[1].pHideCondition, kConditionAlways);
  EXPECT_EQ(items[1].pDisableCondition, kConditionAlways);
  EXPECT_FALSE(Core(30, page_, 3000, 12));
  EXPECT_EQ(std::memcmp(items_, originalItems_, sizeof items_), 0);
}

TEST_F(SheetTest, WorkAreaIsMarkedAndFreed) {
  EXPECT_TRUE(Core(45, page_));
  HGLOBAL area;
  {
    // The lock lasts for this inner block, so it is gone before slot 46 frees the area.
    SheetLock s(hState_);
    area = s->hWorkArea;
  }
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(GlobalSize(area), kSheetWorkAreaBytes);
  const auto* words = static_cast<const DWORD*>(GlobalLock(area));
  EXPECT_EQ(words[0], 2u);
  EXPECT_EQ(words[1], 0u);
  // The area must be unlocked again before slot 46 releases it, and words must not be used after
  // this.
  GlobalUnlock(area);
  EXPECT_TRUE(Core(46, page_));
  SheetLock s(hState_);
  // Freeing also clears the handle in the state, so no stale handle is left behind.
  EXPECT_EQ(s->hWorkArea, nullptr);
}

}  // namespace
