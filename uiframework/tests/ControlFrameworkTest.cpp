// The control-type framework on a sheet whose services are the UI DLL's own table: types
// registered as the add-ons register them, events through the session's sink, conditions
// evaluated by the UI DLL's script machine, and the refresh loop on real windows.
#include "ControlFramework.h"

#include <gtest/gtest.h>
#include <qz/platform.h>

#include <cstring>
#include <vector>

#include "DialogTemplates.h"
#include "FuncTable.h"
#include "ModuleState.h"
#include "PrivateHeap.h"
#include "SheetSession.h"
#include "SettingsVars.h"
#include "TempRoot.h"
#include "UiSession.h"
#include "mdlib/DriverInstance.h"
#include "mdlib/ModelData.h"
#include "mdlib/Settings.h"

// Declared outside the anonymous namespace on purpose: inside it, this would name a separate
// function with internal linkage and the link would fail.
UiServiceTable* WINAPI GetUiServiceTable();  // the UI DLL's table

namespace {

using namespace uicore;
using sheettest::Item;

// Sets the two top bits of a 16-bit location on a block offset: Ss(4) is 0xC004 and Ss(20) is
// 0xC014. The offset has to stay below 0x4000, or it would run into those bits. The result is
// positive, so it cannot be taken for the -1 that ends a variable list.
constexpr LONG Ss(DWORD off) { return LONG(0xC000 | off); }
constexpr DWORD kPage = 3000;

// ---------------------------------------------------------------- what the test types record
struct Record {
  std::vector<DWORD> updates;   // control ids, slot 2
  std::vector<DWORD> reloads;   // control ids, slot 1 with fFirst 0
  std::vector<UINT> notifies;   // codes, slot 8
  // ClassSlot adds two entries a call, the module and then the prefix, so one registration leaves
  // a size of 2.
  std::vector<LONG_PTR> params;  // slots 14 and 15
  std::vector<ControlEvent> events;  // delivered to the sink
  std::vector<WPARAM> listeners;
  std::vector<const ConditionalDialog*> dialogs;
  // What WriteValue returns to the framework: 1 for a change, -1 for a change that redisplays the
  // page first, 0 for no change.
  int commandResult = 1;
  LONG_PTR sinkAnswer = 0;
  // The default of 1 equals IDOK; a test sets IDCANCEL to have the change reverted.
  int changeAnswer = 1;
  // Stays -1 until a dialog has run, then 0 or 1 for whether the dialog had a child window.
  int dialogChildren = -1;
  int togglePasses = 0;
  bool oneMorePass = false;
};
// Borrowed, not owned. It must point to a live Record before a recording callback can run, since
// they dereference it unchecked.
Record* g_rec = nullptr;

// First-time initialisation is left out of the log, so reloads holds just the redisplays.
void WINAPI RecordInit(HWND, const ItemRecord* item, SheetState*, BOOL fFirst) {
  if (!fFirst) g_rec->reloads.push_back(item->dwControlId);
}
// Logs the item before applying its conditions, so updates shows the order of the refresh. Hiding
// an item and forcing its value happen in the call below; without it an item of this type would
// ignore its hide condition during a refresh.
void WINAPI RecordUpdate(HWND hwndPage, const ItemRecord* item, SheetState* state) {
  g_rec->updates.push_back(item->dwControlId);
  ApplyItemConditions(hwndPage, item, state);
}
// Stores the notification code as the setting, so a test chooses the new value through the code it
// sends: a command for item 60 with code 3 puts 3 into Ss(20).
int WINAPI WriteValue(HWND, const ItemRecord* item, SheetState* state, DWORD, DWORD code, LONG) {
  SetWorkingInt(state, item->lLocation, LONG(code));
  return g_rec->commandResult;
}
int WINAPI RecordNotify(HWND, const ItemRecord*, SheetState*, NMHDR* header) {
  g_rec->notifies.push_back(header->code);
  return 0;
}
// Serves both the register and the unregister slot. The arguments are logged as numbers and not
// dereferenced, which lets a test pass 11 and 22 in place of a real module and prefix.
BOOL WINAPI ClassSlot(HMODULE module, LPCWSTR prefix) {
  g_rec->params.push_back(reinterpret_cast<LONG_PTR>(module));
  g_rec->params.push_back(reinterpret_cast<LONG_PTR>(prefix));
  return TRUE;
}
BOOL WINAPI FailingClassSlot(HMODULE, LPCWSTR) { return FALSE; }
// Makes an item take part in a pass without a variable list or a changed value.
BOOL WINAPI Always(const ItemRecord*, SheetState*) { return TRUE; }
// Two items that undo each other within one pass, and one that asks for another pass.
void WINAPI SetOne(HWND, const ItemRecord* item, SheetState* state) {
  SetWorkingInt(state, item->lLocation, 1);
  // Both toggles raise the flag although the value ends where it began, so a loop that trusted the
  // flag instead of comparing the block would not stop.
  state->dwFlags |= kSheetChanged;
  // Counted here and not in SetZero, so the number equals the passes run rather than twice that.
  ++g_rec->togglePasses;
}
void WINAPI SetZero(HWND, const ItemRecord* item, SheetState* state) {
  SetWorkingInt(state, item->lLocation, 0);
  state->dwFlags |= kSheetChanged;
  if (g_rec->oneMorePass) {
    // Cleared before the extra pass is requested; otherwise SetZero would ask again in that pass
    // and the loop would go on.
    g_rec->oneMorePass = false;
    state->dwFlags |= kSheetOneMorePass;
  }
}
// Gives each argument its own decimal digit, so a swapped or lost argument shows in the sum: value
// 3, data 4 and default 5 make 345.
LONG_PTR WINAPI ValueEvent(HWND, const ItemRecord*, SheetState*, LONG_PTR value, LONG_PTR data, LONG_PTR def) {
  return value * 100 + data * 10 + def;
}
// The added 1000 tells an answer from this slot apart from a default that merely passed through: 5
// becomes 1005.
LONG_PTR WINAPI PlainEvent(HWND, const ItemRecord*, SheetState*, LONG_PTR def) { return def + 1000; }
LPCWSTR WINAPI OwnTooltip(HWND, const ItemRecord*, SheetState*, DWORD, POINT*) { return u"own tip"; }

// Copies the event before writing the answer, so the log shows it as it was sent. The copy is
// shallow: pItem, pSettings and lData still point at the sender's objects.
LONG WINAPI Sink(void*, ControlEvent* event, UiSession*) {
  g_rec->events.push_back(*event);
  // A tooltip event arrives as the larger ControlEventEx and takes its answer in lAnswer. The cast
  // is valid for that kind because the sender passes the larger structure.
  if (event->dwKind == kEventTooltip) reinterpret_cast<ControlEventEx*>(event)->lAnswer = g_rec->sinkAnswer;
  else event->lResult = g_rec->sinkAnswer;
  return 1;
}
int WINAPI ChangeMessages(SheetState*, HWND) { return g_rec->changeAnswer; }
void WINAPI Listeners(SheetState*, WPARAM w) { g_rec->listeners.push_back(w); }
// Static storage, because LoadText returns a pointer into it. The next call overwrites the text,
// so a result has to be compared before another is loaded.
WCHAR g_loaded[16];
LPCWSTR WINAPI LoadText(SheetState*, const ItemRecord*, DWORD id) {
  g_loaded[0] = u'#';
  // Keeps the last decimal digit of the id: 5 gives "#5", and 13 would give "#3", so the tests use
  // ids below 10.
  g_loaded[1] = WCHAR(u'0' + id % 10);
  g_loaded[2] = 0;
  return g_loaded;
}
INT_PTR CALLBACK DialogProc(HWND hwnd, UINT msg, WPARAM, LPARAM lParam) {
  if (msg != WM_INITDIALOG) return FALSE;
  g_rec->dialogs.push_back(reinterpret_cast<const ConditionalDialog*>(lParam));
  // Looked up before the dialog ends, while its child windows, if there were any, would still
  // exist.
  g_rec->dialogChildren = GetWindow(hwnd, GW_CHILD) == nullptr ? 0 : 1;
  // Ends the dialog during its initialisation, so the test goes on without user input.
  EndDialog(hwnd, 1);
  return TRUE;
}

std::vector<UINT> g_frameMessages;
LRESULT CALLBACK FrameProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == kPsmChanged) g_frameMessages.push_back(msg);
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// Gives each test a frame window with a page in it, a session over a zeroed settings block and the
// five test types. The sheet state hangs on the frame as a property, so calls that start from the
// page or a control can reach it.
class Framework : public qz::test::MachineTest {
 protected:
  // These lie above 1000 because a registered type with an id of 1000 or below is not found by the
  // lookup.
  static constexpr LONG kCommandType = 2001, kToggleOne = 2002, kToggleZero = 2003, kNotifyType = 2004,
                        kEventType = 2005;

  void SetUp() override {
    g_rec = &rec_;
    g_frameMessages.clear();
    CreatePrivateHeap();
    CoreModuleState& m = ModuleState();
    // The lock outlives a single test: TearDown leaves it and the flag in place, and the next
    // SetUp in the same process must not initialise it a second time.
    if (!m.fLocks) {
      InitializeCriticalSection(&m.registryLock);
      m.fLocks = TRUE;
    }
    // The order of this list matters, as it fills the hooks by position: change messages,
    // listeners, text loader, dialog procedure.
    RuntimeHooks() = {ChangeMessages, Listeners, LoadText, DialogProc};

    Register(kCommandType, {{kSlotInitItem, qz::ProcOf(RecordInit)},
                            {kSlotUpdateItem, qz::ProcOf(RecordUpdate)},
                            {kSlotOnCommand, qz::ProcOf(WriteValue)}});
    // Neither toggle has a command slot; they act through the update slot alone, and the
    // needs-update slot keeps them in the pass.
    Register(kToggleOne, {{kSlotUpdateItem, qz::ProcOf(SetOne)}, {kSlotNeedsUpdate, qz::ProcOf(Always)}});
    Register(kToggleZero, {{kSlotUpdateItem, qz::ProcOf(SetZero)}, {kSlotNeedsUpdate, qz::ProcOf(Always)}});
    Register(kNotifyType, {{kSlotOnNotify, qz::ProcOf(RecordNotify)}});
    // The event slots follow the kind, starting at kind 1, so +1 serves kind 2, the value change,
    // and +3 serves kEventDisabled. The kinds between and after stay empty, which the fallback
    // test relies on.
    Register(kEventType, {{kSlotOnEvent1 + 1, qz::ProcOf(ValueEvent)},
                          {kSlotOnEvent1 + 3, qz::ProcOf(PlainEvent)},
                          {kSlotGetTooltipText, qz::ProcOf(OwnTooltip)},
                          {kSlotOnCommand, qz::ProcOf(WriteValue)}});

    inst_.dwOffsetPS = kPrinterBlockOffset;
    inst_.dwOffsetSS = kSessionBlockOffset;
    inst_.dwSettingsSize = kSettingsBufferSize;
    inst_.pDescriptor = &model_;
    // The model keeps the address of extra_, so a test can fill the table later and the framework
    // sees it. Zeroed, it holds no dialogs.
    model_.pExtraItemTable = reinterpret_cast<const ModelCountedList*>(&extra_);
    // The session keeps the data pointer taken from this vector, so it must not be resized while
    // the test runs.
    client_.assign(kSettingsBufferSize, 0);
    session_.pInstance = &inst_;
    session_.pfnEventSink = Sink;
    session_.pWorking = client_.data();
    session_.cbSettings = kSettingsBufferSize;
    session_.cbDevmode = kSettingsBufferSize;  // the whole buffer counts as the DEVMODE
    session_.dwOffsetSS = kSessionBlockOffset;
    session_.dwPSBase = kPrinterBlockOffset;
    session_.dwSSBase = kSessionBlockOffset;
    session_.fDocumentSheet = TRUE;

    WNDCLASSW wc{};
    wc.lpfnWndProc = FrameProc;
    wc.lpszClassName = u"QzTestSheetFrame";
    RegisterClassW(&wc);
    // The frame has to be visible, because IsWindowVisible reports a child as hidden when one of
    // its parents is.
    frame_ = CreateWindowExW(0, u"QzTestSheetFrame", u"", WS_POPUP | WS_VISIBLE, 0, 0, 400, 300, nullptr, nullptr,
                             nullptr, nullptr);
    page_ = CreateWindowExW(0, u"Static", u"", WS_CHILD | WS_VISIBLE, 0, 0, 400, 300, frame_, nullptr, nullptr,
                            nullptr);
    hState_ = NewSheetState(GetUiServiceTable(), &session_, kSettingsBufferSize, client_.data());
    ASSERT_NE(hState_, nullptr);
    SetPropW(frame_, kSheetStateProp, hState_);
    // The handle stays locked for the whole test, which keeps state_ valid until TearDown unlocks
    // it.
    state_ = static_cast<SheetState*>(GlobalLock(hState_));
    state_->hwndFrame = frame_;
  }
  // Undoes SetUp so that the next test starts clean. The property goes before the state is freed
  // and before the frame is destroyed, so the window does not carry a handle to freed memory.
  void TearDown() override {
    GlobalUnlock(hState_);
    RemovePropW(frame_, kSheetStateProp);
    FreeSheetState(hState_);
    DestroyWindow(frame_);
    UnregisterClassW(u"QzTestSheetFrame", nullptr);
    // A type left registered would make the next SetUp fail, since a second registration of an id
    // returns FALSE and Register asserts TRUE. The id alone is enough to remove one.
    for (LONG id : {kCommandType, kToggleOne, kToggleZero, kNotifyType, kEventType}) {
      ControlTypeDescriptor d{};
      d.dwTypeId = id;
      UnregisterControlType(&d, 0, 0);
    }
    RuntimeHooks() = {};
    DestroyPrivateHeap();
    g_rec = nullptr;
  }

  static void Register(LONG id, std::initializer_list<std::pair<int, FARPROC>> slots) {
    ControlTypeDescriptor d{};
    d.dwTypeId = id;
    // Slot numbers start at 1 and the array at 0, so slot 2 goes to pfnSlot[1]. Slots not named
    // here stay null, and the core's default behaviour applies to them.
    for (auto [slot, fn] : slots) d.pfnSlot[slot - 1] = fn;
    ASSERT_TRUE(RegisterControlType(&d, 0, 0));
  }
  // For a child window the menu argument carries the control id. The control belongs to page_ and
  // is destroyed with the frame.
  HWND Control(DWORD id, DWORD style = WS_VISIBLE) {
    return CreateWindowExW(0, u"Button", u"", WS_CHILD | style, 0, 0, 40, 20, page_,
                           reinterpret_cast<HMENU>(ULONG_PTR(id)), nullptr, nullptr);
  }
  // Borrows the vector's storage: the items must outlive the descriptor, and adding to the vector
  // afterwards could leave pItems dangling.
  PageDescriptor Page(std::vector<ItemRecord>& items) {
    PageDescriptor d{};
    d.dwTemplateId = kPage;
    d.dwItemCount = DWORD(items.size());
    d.pItems = items.data();
    return d;
  }
  std::vector<DWORD> EventKinds() {
    std::vector<DWORD> kinds;
    for (const ControlEvent& e : rec_.events) kinds.push_back(e.dwKind);
    return kinds;
  }

  Record rec_;
  ModelDescriptor model_{};
  ExtraItemTable extra_{};
  DriverInstance inst_{};
  UiSession session_{};
  std::vector<BYTE> client_;
  HWND frame_ = nullptr, page_ = nullptr;
  HGLOBAL hState_ = nullptr;
  SheetState* state_ = nullptr;
};

// ---------------------------------------------------------------- registry

TEST(ControlTypeRegistry, ModulesRegisterThroughTheUiDllsServiceTable) {
  qz::test::TempRoot root;
  HMODULE core = LoadLibraryW(qz::test::DeliverablePath(u"QZ2PS3C.so").c_str());
  ASSERT_NE(core, nullptr);
  auto get = qz::ProcAs<PFN_GetUIFuncTable>(GetProcAddress(core, "GetUIFuncTable"));
  ASSERT_NE(get, nullptr);
  DriverInstance inst{};
  // The UI DLL's services take this instance, and its table is the one of the core module loaded
  // above, so the calls run against that module.
  inst.pUiFuncTable = get();
  typedef LONG_PTR(WINAPI * Slot)(DriverInstance*, LONG_PTR, LONG_PTR, LONG_PTR);
  auto reg = qz::ProcAs<Slot>(GetUiServiceTable()->pfn[107]);
  auto unreg = qz::ProcAs<Slot>(GetUiServiceTable()->pfn[108]);

  // A plain TEST has no fixture to set g_rec, so it points at a local here and is reset before
  // that local goes out of scope.
  Record rec;
  g_rec = &rec;
  ControlTypeDescriptor type{};
  type.dwTypeId = 6969;
  type.pfnSlot[kSlotRegisterWindowClass - 1] = qz::ProcOf(ClassSlot);
  type.pfnSlot[kSlotUnregisterWindowClass - 1] = qz::ProcOf(ClassSlot);
  auto d = reinterpret_cast<LONG_PTR>(&type);
  EXPECT_EQ(reg(&inst, d, 11, 22), TRUE);
  EXPECT_EQ(rec.params, (std::vector<LONG_PTR>{11, 22}));
  EXPECT_EQ(reg(&inst, d, 33, 44), FALSE) << "the same id twice";
  EXPECT_EQ(rec.params.size(), 2u) << "no second class registration";

  ControlTypeDescriptor failing{};
  failing.dwTypeId = 7000;
  failing.pfnSlot[kSlotRegisterWindowClass - 1] = qz::ProcOf(FailingClassSlot);
  EXPECT_EQ(reg(&inst, reinterpret_cast<LONG_PTR>(&failing), 0, 0), FALSE) << "the class slot answers";
  // Success here is the proof that the type was stored although its registration returned FALSE; a
  // caller that sees FALSE may still have to unregister.
  EXPECT_EQ(unreg(&inst, reinterpret_cast<LONG_PTR>(&failing), 0, 0), TRUE) << "but the type was kept";

  EXPECT_EQ(unreg(&inst, d, 55, 66), TRUE);
  EXPECT_EQ(rec.params, (std::vector<LONG_PTR>{11, 22, 55, 66}));
  EXPECT_EQ(unreg(&inst, d, 0, 0), FALSE);
  EXPECT_EQ(reg(&inst, d, 1, 2), TRUE) << "free again";
  // Type 6969 is still registered at this point, so a class slot called while the library unloads
  // would dereference null.
  g_rec = nullptr;
  EXPECT_TRUE(FreeLibrary(core)) << "detach frees what is still registered";
}

TEST_F(Framework, TypesAreFoundBuiltInRegisteredAndCached) {
  const ItemRecord builtIn = Item(7, 10), custom = Item(kEventType, 11), unknown = Item(48, 12);
  // The built-in table is indexed by type id, so type 7 is entry 7.
  EXPECT_EQ(FindControlType(&builtIn, state_), &BuiltInControlTypes()[7]);
  EXPECT_EQ(state_->pCachedType, &BuiltInControlTypes()[7]);
  const ControlTypeDescriptor* found = FindControlType(&custom, state_);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->dwTypeId, kEventType);
  EXPECT_EQ(state_->pCachedType, found);
  EXPECT_EQ(FindControlType(&unknown, state_), nullptr);
  EXPECT_EQ(state_->pCachedType, found) << "a miss keeps the cache";

  // A custom id of 1000 or below is stored but never found.
  ControlTypeDescriptor low{};
  low.dwTypeId = 1000;
  EXPECT_TRUE(RegisterControlType(&low, 0, 0));
  const ItemRecord lowItem = Item(1000, 13);
  EXPECT_EQ(FindControlType(&lowItem, state_), nullptr);
  // The refusal as a duplicate shows that the id was stored, although the lookup above did not
  // find it.
  EXPECT_FALSE(RegisterControlType(&low, 0, 0));
  // TearDown does not list 1000, so the test has to remove it itself.
  EXPECT_TRUE(UnregisterControlType(&low, 0, 0));
}

TEST_F(Framework, SlotsFallBackToTheCoresDefaults) {
  ItemRecord plain = Item(15, 20, Ss(8));
  const LONG vars[] = {Ss(8), Ss(12), -1};
  plain.pVariables = vars;
  EXPECT_TRUE(MatchControlId(&plain, state_, 20));
  EXPECT_FALSE(MatchControlId(&plain, state_, 21));
  // The default reset just answers with the flag it was given.
  EXPECT_TRUE(ResetItem(page_, &plain, state_, TRUE, nullptr));
  EXPECT_FALSE(ResetItem(page_, &plain, state_, FALSE, nullptr));
  EXPECT_EQ(OnItemCommand(page_, &plain, state_, 20, 0, 0), 0);
  EXPECT_FALSE(NeedsUpdate(&plain, state_));
  // Changes the committed side alone: Ss(12) is now 3 there and still 0 in the working block, and
  // a difference in one listed variable is enough to need an update.
  SetCommittedInt(state_, Ss(12), 3);
  EXPECT_TRUE(NeedsUpdate(&plain, state_));

  HWND button = Control(20);
  MakeReadOnly(page_, &plain, state_);
  EXPECT_FALSE(IsWindowEnabled(button));

  // Handed-back events: kind 2 carries value and data, other kinds only the default.
  const ItemRecord typed = Item(kEventType, 21);
  EXPECT_EQ(DispatchControlEvent(page_, &typed, state_, 3, kEventValueChanging, 4, 5), 345);
  EXPECT_EQ(DispatchControlEvent(page_, &typed, state_, 3, kEventDisabled, 4, 5), 1005);
  EXPECT_EQ(DispatchControlEvent(page_, &typed, state_, 3, kEventHidden, 4, 5), 5) << "no slot";
  EXPECT_EQ(DispatchControlEvent(page_, &typed, state_, 3, kEventTooltip, 4, 5), 5) << "outside 1 to 13";
  EXPECT_EQ(DispatchControlEvent(page_, &plain, state_, 3, kEventValueChanging, 4, 5), 5);

  // A notification to a type without slot 8 is taken as a command.
  const ItemRecord commandOnly = Item(kEventType, 22, Ss(16));
  // The fields are window, id and code, so WriteValue receives code 7 and stores it in Ss(16).
  NMHDR header{nullptr, 22, 7};
  std::vector<ItemRecord> items{commandOnly};
  const PageDescriptor page = Page(items);
  EXPECT_EQ(HandleItemNotify(&header, state_, page_, &page), 1);
  EXPECT_EQ(GetWorkingInt(state_, Ss(16)), 7);
}

// ---------------------------------------------------------------- events

TEST_F(Framework, EventsReachTheSessionsSinkAndComeBack) {
  const ItemRecord item = Item(kEventType, 30, kNoLocation, 77);
  HWND button = Control(30);
  rec_.sinkAnswer = 9;
  EXPECT_EQ(SendControlEvent(button, state_, 30, 4, 77, kEventValueChanging, &item, 123), 9);
  ASSERT_EQ(rec_.events.size(), 1u);
  const ControlEvent& e = rec_.events[0];
  EXPECT_EQ(e.lEventId, 77);
  EXPECT_EQ(e.hwndControl, button);
  EXPECT_EQ(e.dwControlId, 30u);
  EXPECT_EQ(e.lValue, 4);
  EXPECT_EQ(e.pSettings, WorkingBlock(state_));
  EXPECT_EQ(e.lReadOnly, 0);
  EXPECT_EQ(e.pItem, &item);
  EXPECT_EQ(e.lData, 123);

  state_->dwFlags |= kSheetReadOnly;
  SendControlEvent(button, state_, 30, 0, 77, kEventAction, &item, 0);
  EXPECT_EQ(rec_.events.back().lReadOnly, -1);
  BYTE other[4];
  SendControlEventEx(button, state_, 30, 0, 77, kEventDrawEntry, &item, 0, other);
  // The sheet is still read-only here; an event that brings its own settings block reports 0 all
  // the same. Just the address of that block is compared.
  EXPECT_EQ(rec_.events.back().lReadOnly, 0);
  EXPECT_EQ(rec_.events.back().pSettings, other);
  EXPECT_EQ(SendControlEvent(button, state_, 30, 0, 0, kEventAction, &item, 0), 0);
  EXPECT_EQ(rec_.events.size(), 3u) << "an event id of 0 sends nothing";

  // Page events count as answered 1 when no sink takes them.
  session_.pfnEventSink = nullptr;
  EXPECT_EQ(SendPageEvent(page_, state_, kPage, 5, kEventMayAct, 1, 0), 1);
  session_.pfnEventSink = Sink;
  // With a sink present its answer counts, even 0, so the 1 above stands for the missing sink and
  // not for a fixed result.
  rec_.sinkAnswer = 0;
  EXPECT_EQ(SendPageEvent(page_, state_, kPage, 5, kEventMayAct, 1, 0), 0);
  EXPECT_EQ(rec_.events.back().pItem, nullptr);
  EXPECT_EQ(rec_.events.back().dwControlId, kPage);

  // The UI DLL hands events back through slot 13.
  auto def = qz::ProcAs<LONG_PTR(WINAPI*)(ControlEvent*)>(CoreFuncTable()->pfn[13]);
  ControlEvent back{};
  back.hwndControl = button;
  back.pItem = &item;
  back.dwKind = kEventValueChanging;
  back.lValue = 2;
  back.lData = 1;
  back.lResult = 3;
  EXPECT_TRUE(def(&back));
  // The incoming lResult serves as the default: 2 * 100 + 1 * 10 + 3 = 213.
  EXPECT_EQ(back.lResult, 213);
  back.pItem = nullptr;
  EXPECT_FALSE(def(&back));
  // A refusal for a missing item still leaves an answer of 1 in the event.
  EXPECT_EQ(back.lResult, 1);
  EXPECT_FALSE(def(nullptr));
  // This popup lies outside the frame that carries the sheet state, so the event is refused
  // although its item is valid.
  HWND stray = CreateWindowExW(0, u"Static", u"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  back.hwndControl = stray;
  back.pItem = &item;
  EXPECT_FALSE(def(&back));
  DestroyWindow(stray);
}

TEST_F(Framework, TooltipsAskTheUiDllThenTheType) {
  static const WCHAR kTip[] = u"from the UI DLL";
  const ItemRecord typed = Item(kEventType, 40, kNoLocation, 8);
  ItemRecord plain = Item(15, 41, kNoLocation, 8);
  plain.dwTextId = 3;
  // The cases run down the order of sources: a text pointer from the sink, a string id from the
  // sink, the type's own slot, then the item's text id. An answer of 0 moves on to the next
  // source.
  struct Case {
    const ItemRecord* item;
    LONG_PTR answer;
    std::u16string text;
  } cases[] = {
      {&typed, reinterpret_cast<LONG_PTR>(kTip), kTip},
      {&typed, 5, u"#5"},            // a string id of the UI DLL
      {&typed, 0, u"own tip"},       // the type's slot 16
      {&plain, 0, u"#3"},            // the item's text id
  };
  for (const Case& c : cases) {
    rec_.sinkAnswer = c.answer;
    LPCWSTR text = GetItemTooltip(page_, c.item, state_, c.item->dwControlId, nullptr);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::u16string(text), c.text) << c.answer;
  }
  EXPECT_EQ(rec_.events.back().dwKind, kEventTooltip);
  // With the last source gone as well, the result is null and not an empty text.
  plain.dwTextId = 0;
  rec_.sinkAnswer = 0;
  EXPECT_EQ(GetItemTooltip(page_, &plain, state_, 41, nullptr), nullptr);
}

// ---------------------------------------------------------------- conditions

TEST_F(Framework, ConditionsHideAndDisableWithForcedValuesOnTheTransition) {
  // The script is in postfix order: variable, constant, operator, end. This one holds when Ss(4)
  // equals 1.
  const INT32 hideIf[] = {Ss(4), 1, OpEq, OpEnd};
  const INT32 disableIf[] = {Ss(4), 2, OpEq, OpEnd};
  ItemRecord item = Item(15, 50, Ss(8), 12);
  item.pHideCondition = hideIf;
  item.lHiddenValue = 5;
  item.pDisableCondition = disableIf;
  item.lDisabledValue = 6;
  HWND button = Control(50);

  // The steps build on each other and must keep this order. Hiding forces 5, and moving to
  // condition 2 shows the control, disables it and forces 6. Going back to 0 enables it but
  // restores nothing, so 6 remains.
  struct Step {
    LONG condition;
    bool visible, enabled;
    LONG value;
    std::vector<DWORD> events;
  } steps[] = {
      {0, true, true, 0, {}},
      {1, false, true, 5, {kEventHidden}},
      {1, false, true, 5, {}},  // already hidden: nothing again
      {2, true, false, 6, {kEventShown, kEventDisabled}},
      {0, true, true, 6, {kEventEnabled}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.condition);
    rec_.events.clear();
    state_->dwFlags = 0;
    SetWorkingInt(state_, Ss(4), s.condition);
    ApplyItemConditions(page_, &item, state_);
    EXPECT_EQ(IsWindowVisible(button) != FALSE, s.visible);
    EXPECT_EQ(IsWindowEnabled(button) != FALSE, s.enabled);
    EXPECT_EQ(GetWorkingInt(state_, Ss(8)), s.value);
    EXPECT_EQ(EventKinds(), s.events);
  }
  // A forced value is written only on the transition, and only when it differs.
  SetWorkingInt(state_, Ss(4), 1);
  // The value already equals lHiddenValue, so the change to hidden that follows has nothing to
  // write and the changed flag stays clear.
  SetWorkingInt(state_, Ss(8), 5);
  state_->dwFlags = 0;
  ApplyItemConditions(page_, &item, state_);
  EXPECT_EQ(state_->dwFlags & kSheetChanged, 0u);
  // The control is hidden by now, so there is no transition and 9 survives the next call.
  SetWorkingInt(state_, Ss(8), 9);
  ApplyItemConditions(page_, &item, state_);
  EXPECT_EQ(GetWorkingInt(state_, Ss(8)), 9);

  // A read-only control stays disabled whatever its condition says.
  state_->hReadOnlyBits = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 256);
  state_->cbReadOnlyBits = 256;
  // One bit stands for one control id: id 50 is byte 6, bit 2. The 256 bytes cover ids 0 to 2047.
  static_cast<BYTE*>(GlobalLock(state_->hReadOnlyBits))[50 / 8] |= 1 << (50 % 8);
  GlobalUnlock(state_->hReadOnlyBits);
  SetWorkingInt(state_, Ss(4), 0);
  ApplyItemConditions(page_, &item, state_);
  EXPECT_TRUE(IsWindowVisible(button));
  EXPECT_FALSE(IsWindowEnabled(button));
  GlobalFree(state_->hReadOnlyBits);
  // Cleared after the free so that later calls and the teardown do not use a released handle.
  state_->hReadOnlyBits = nullptr;

  // While a refresh pass holds a position handle, hiding waits for its end.
  SetWorkingInt(state_, Ss(4), 1);
  state_->hDeferPos = BeginDeferWindowPos(1);
  ApplyItemConditions(page_, &item, state_);
  EXPECT_TRUE(IsWindowVisible(button));
  // Uses the handle in the state, not the one first created, because DeferWindowPos may return a
  // different handle that has to replace the old one.
  EndDeferWindowPos(state_->hDeferPos);
  state_->hDeferPos = nullptr;
  EXPECT_FALSE(IsWindowVisible(button));
}

// ---------------------------------------------------------------- commands and the refresh loop

TEST_F(Framework, CommandsRefreshTheChangedItemsAndTellTheFrame) {
  const INT32 hideIf[] = {Ss(20), 3, OpEq, OpEnd};
  std::vector<ItemRecord> items = {Item(kCommandType, 60, Ss(20)), Item(kCommandType, 61, Ss(24)),
                                   Item(kCommandType, 62, Ss(28))};
  // Item 62 stores in Ss(28) but reads Ss(20), the setting item 60 writes. That is why a command
  // of item 60 also updates item 62, while item 61 is left out.
  const LONG vars60[] = {Ss(20), -1}, vars61[] = {Ss(24), -1}, vars62[] = {Ss(20), -1};
  items[0].pVariables = vars60;
  items[1].pVariables = vars61;
  items[2].pVariables = vars62;
  items[2].pHideCondition = hideIf;
  items[2].lHiddenValue = 4;
  for (DWORD id : {60, 61, 62}) Control(id);
  const PageDescriptor page = Page(items);

  EXPECT_EQ(HandleItemCommand(state_, page_, 99, 0, 0, &page), 0) << "no item owns the id";
  EXPECT_EQ(HandleItemCommand(state_, page_, 60, 3, 0, &page), 1);
  // The first pass updates the items reading the changed value; item 62 is hidden and forces
  // its value, so a second pass runs, and finds the block settled.
  EXPECT_EQ(rec_.updates, (std::vector<DWORD>{60, 62, 60, 62}));
  EXPECT_EQ(GetWorkingInt(state_, Ss(28)), 4);
  EXPECT_EQ(std::memcmp(WorkingBlock(state_), CommittedBlock(state_), kSettingsBufferSize), 0) << "committed";
  EXPECT_EQ(rec_.listeners, (std::vector<WPARAM>{0}));
  EXPECT_EQ(g_frameMessages.size(), 1u) << "PSM_CHANGED";
  EXPECT_TRUE(rec_.reloads.empty());

  // -1 redisplays every item first; 0 is no change at all.
  rec_.updates.clear();
  rec_.commandResult = -1;
  // The -1 is for the framework's own use; the caller still gets 1. Code 2 becomes the committed
  // value of Ss(24), which the revert further down returns to.
  EXPECT_EQ(HandleItemCommand(state_, page_, 61, 2, 0, &page), 1);
  EXPECT_EQ(rec_.reloads, (std::vector<DWORD>{60, 61, 62}));
  rec_.commandResult = 0;
  rec_.updates.clear();
  // WriteValue has put 8 into the working block here, but an answer of 0 means no refresh and no
  // commit follow.
  EXPECT_EQ(HandleItemCommand(state_, page_, 61, 8, 0, &page), 0);
  EXPECT_TRUE(rec_.updates.empty());

  // IDCANCEL to the change message reverts the change and redisplays the page.
  rec_.commandResult = 1;
  rec_.changeAnswer = IDCANCEL;
  rec_.reloads.clear();
  EXPECT_EQ(HandleItemCommand(state_, page_, 61, 5, 0, &page), 0);
  // Both the uncommitted 8 from the previous command and the 5 from this one are gone; 2 is the
  // last committed value.
  EXPECT_EQ(GetWorkingInt(state_, Ss(24)), 2) << "back to the committed value";
  EXPECT_EQ(rec_.reloads, (std::vector<DWORD>{60, 61, 62}));

  // A read-only sheet, or a working block equal to the client's, tells the frame nothing.
  rec_.changeAnswer = IDOK;
  g_frameMessages.clear();
  state_->dwFlags |= kSheetReadOnly;
  HandleItemCommand(state_, page_, 61, 6, 0, &page);
  EXPECT_TRUE(g_frameMessages.empty());
  // Cleared so that the silence checked next comes from the equal blocks and not from the
  // read-only flag.
  state_->dwFlags &= ~kSheetReadOnly;
  std::memcpy(client_.data(), WorkingBlock(state_), kSettingsBufferSize);
  // Code 6 is stored already, so the command leaves the working block equal to the copy just made.
  HandleItemCommand(state_, page_, 61, 6, 0, &page);
  EXPECT_TRUE(g_frameMessages.empty());
}

TEST_F(Framework, TheRefreshLoopEndsWhenAPassLeavesTheBlockAsItFoundIt) {
  // Both items write the same setting: it goes from 0 to 1 and back to 0 within a pass, so the
  // block ends as it began.
  std::vector<ItemRecord> items = {Item(kToggleOne, 70, Ss(40)), Item(kToggleZero, 71, Ss(40))};
  const PageDescriptor page = Page(items);
  RefreshPageControls(state_, page_, &page);
  EXPECT_EQ(rec_.togglePasses, 1);
  rec_.togglePasses = 0;
  // Asks for another pass although the block is unchanged, which separates the explicit request
  // from the comparison.
  rec_.oneMorePass = true;
  RefreshPageControls(state_, page_, &page);
  EXPECT_EQ(rec_.togglePasses, 2) << "one more pass when asked";
}

TEST_F(Framework, NotificationsOfAnUpDownControlGoToItsField) {
  // The up-down control's id is the field's id plus 2: for field 80 that is 82. An item that has
  // this id itself takes precedence.
  std::vector<ItemRecord> items = {Item(9, 80), Item(kNotifyType, 82)};
  const PageDescriptor page = Page(items);
  NMHDR header{nullptr, 82, 11};
  HandleItemNotify(&header, state_, page_, &page);
  EXPECT_EQ(rec_.notifies, (std::vector<UINT>{11})) << "the next item owns the id itself";
  items[1].dwControlId = 85;
  header.idFrom = 82;
  HandleItemNotify(&header, state_, page_, &page);
  EXPECT_EQ(rec_.notifies.size(), 1u) << "the numeric field took its up-down control's notification";
  header.idFrom = 85;
  HandleItemNotify(&header, state_, page_, &page);
  EXPECT_EQ(rec_.notifies.size(), 2u);
}

TEST_F(Framework, OnlyTheFirstConditionalDialogWhoseConditionHoldsIsShown) {
  HMODULE module = LoadLibraryW(qz::test::TestModulePath(u"QzSheetStrings.so").c_str());
  ASSERT_NE(module, nullptr);
  session_.hLanguage = module;
  const INT32 both[] = {Ss(48), 1, OpEq, OpEnd};
  ConditionalDialog dialogs[3] = {};
  dialogs[0].pCondition = nullptr;  // never shown
  dialogs[0].descriptor.dwTemplateId = 4101;
  // Shares its script with the third entry, so both hold at once and the order in the table
  // decides.
  dialogs[1].pCondition = both;
  dialogs[1].descriptor.dwTemplateId = 4100;
  dialogs[2].pCondition = both;
  dialogs[2].descriptor.dwTemplateId = 4101;
  extra_ = {3, dialogs, 0, nullptr};

  RunConditionalDialogs(state_);
  EXPECT_TRUE(rec_.dialogs.empty());
  SetWorkingInt(state_, Ss(48), 1);
  // Entry 20 takes just a window and finds the sheet state from there, which is why a popup
  // outside the frame gets FALSE below.
  auto show = qz::ProcAs<LONG_PTR(WINAPI*)(HWND)>(CoreFuncTable()->pfn[20]);
  EXPECT_TRUE(show(page_));
  ASSERT_EQ(rec_.dialogs.size(), 1u);
  EXPECT_EQ(rec_.dialogs[0], &dialogs[1]);
  EXPECT_EQ(rec_.dialogChildren, 0) << "the template's controls are left to the page runtime";
  // The value was set in the working block alone, so finding it on the committed side shows that
  // the call commits first.
  EXPECT_EQ(GetCommittedInt(state_, Ss(48)), 1) << "committed before the dialog";
  HWND stray = CreateWindowExW(0, u"Static", u"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  EXPECT_FALSE(show(stray));
  DestroyWindow(stray);
  FreeLibrary(module);
}

TEST(DialogTemplates, HeadersAreCopiedWithoutControlsAndCutTemplatesRefused) {
  // DLGTEMPLATEEX: version 1, 0xFFFF, help id, ex style, style with DS_SETFONT, 2 items,
  // x y cx cy, no menu, no class, title "T", font 8 400 0 1 "F", then an item.
  std::vector<WORD> ex = {1,      0xFFFF, 0, 0, 0, 0, DS_SETFONT, 0, 2, 0, 0, 100, 50,
                          0,      0,      u'T', 0, 8, 400, 0x0100, u'F', 0, 0xAAAA, 0xBBBB};
  const auto* bytes = reinterpret_cast<const BYTE*>(ex.data());
  // 13 words of fixed fields, 4 for menu, class and title, 5 for the font: 22 words. The two words
  // after that stand for an item and are not needed.
  const DWORD headerBytes = 22 * 2;
  TemplateCopy copy{};
  ASSERT_TRUE(CopyTemplateHeaderBytes(&copy, bytes, DWORD(ex.size() * 2)));
  ASSERT_NE(copy.pTemplate, nullptr);
  // Now a DLGTEMPLATE: style, no items, the size; then menu, class, title, point size and face.
  EXPECT_EQ(copy.pTemplate->style, DWORD(DS_SETFONT));
  EXPECT_EQ(copy.pTemplate->cdit, 0);
  EXPECT_EQ(copy.pTemplate->cx, 100);
  // The fixed part of a DLGTEMPLATE is 18 bytes, and the variable-length fields follow directly.
  const auto* words = reinterpret_cast<const WORD*>(reinterpret_cast<const BYTE*>(copy.pTemplate) + 18);
  const std::vector<WORD> rest(words, words + 7);
  EXPECT_EQ(rest, (std::vector<WORD>{0, 0, u'T', 0, 8, u'F', 0}));
  // 18 bytes plus 7 words make 32. Weight, italic and character set are dropped, as a DLGTEMPLATE
  // has no place for them.
  EXPECT_EQ(GlobalSize(copy.hGlobal), SIZE_T(18 + 14));
  FreeTemplateCopy(&copy);
  // Tries each length from 0 to 43 bytes, so the copy has to check its bounds in front of every
  // field, including inside the strings. A refusal must also leave pTemplate null.
  for (DWORD cut = 0; cut < headerBytes; ++cut) {
    EXPECT_FALSE(CopyTemplateHeaderBytes(&copy, bytes, cut)) << cut;
    EXPECT_EQ(copy.pTemplate, nullptr);
  }

  // DLGTEMPLATE with an ordinal menu and a class string, no font.
  std::vector<WORD> plain = {0, 0, 0, 0, 3, 0, 0, 10, 10, 0xFFFF, 7, u'C', 0, 0};
  ASSERT_TRUE(CopyTemplateHeaderBytes(&copy, reinterpret_cast<const BYTE*>(plain.data()), DWORD(plain.size() * 2)));
  // All 14 words are header here: 9 fixed, 2 for the ordinal menu, 2 for the class and 1 for the
  // empty title. The copy is 28 bytes long, and the item count of 3 becomes 0.
  EXPECT_EQ(GlobalSize(copy.hGlobal), plain.size() * 2);
  EXPECT_EQ(copy.pTemplate->cdit, 0);
  FreeTemplateCopy(&copy);
  EXPECT_FALSE(CopyTemplateHeaderBytes(&copy, nullptr, 100));
}

}  // namespace
