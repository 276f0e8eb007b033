/*
 * Maps item records to control types, calls the types' slots with fallbacks, and settles a page
 * after each change. A command or notification enters through HandleItemCommand or
 * HandleItemNotify, is matched to one item, and goes to that item's type. A nonzero answer leads
 * through AfterChange to RefreshPageControls, which repeats update passes until the working block
 * is stable, then shows a conditional dialog if one applies and commits. The passes communicate
 * through the sheet state: kSheetChanged reports a forced value, hDeferPos collects window moves,
 * and pCachedType remembers the last type found. Run-time types live in a separate tree guarded by
 * the registry lock.
 */
#include "ControlFramework.h"

#include <algorithm>
#include <cstring>

#include "BalancedTree.h"
#include "DialogTemplates.h"
#include "PageRuntime.h"
#include "FuncTable.h"
#include "ModuleState.h"
#include "OptionList.h"
#include "PrivateHeap.h"
#include "ServiceBridge.h"
#include "SettingsVars.h"

namespace uicore {

namespace {
// An item's text by its id: the sheet's override, the UI DLL's string, the language
// module's (the first text slot; callers copy what they keep).
LPCWSTR WINAPI ItemText(SheetState* state, const ItemRecord*, DWORD textId) {
  // Callers may come without a sheet; they get no text, since both module handles are read from
  // the state.
  return state != nullptr ? LoadItemText(state, state->hIconModule, state->hResourceModule, textId, 0) : nullptr;
}
}  // namespace

// Returns a reference to one function-local table, so a hook stored here takes effect for every
// sheet in the process. The listener hook starts as nullptr, which is why NotifyListeners tests it
// before each call.
PageRuntimeHooks& RuntimeHooks() {
  static PageRuntimeHooks hooks{CheckChangeMessages, nullptr, ItemText, ConditionalDialogProc};
  return hooks;
}

// ---------------------------------------------------------------- registry and look-up

namespace {

// A null root is the empty tree; insert and delete take the address of this pointer because they
// may have to change the root.
TreeNode* g_registry = nullptr;  // ControlTypeDescriptor records, guarded by the registry lock

// Orders by type id alone, so a search key needs no other field filled. The ids are compared
// rather than subtracted because a difference of two LONGs can overflow and give the wrong sign.
int WINAPI CompareTypeIds(const void* a, const void* b) {
  const LONG x = static_cast<const ControlTypeDescriptor*>(a)->dwTypeId;
  const LONG y = static_cast<const ControlTypeDescriptor*>(b)->dwTypeId;
  return x < y ? -1 : x > y ? 1 : 0;
}

// Holds the registry's critical section for the life of a scope, so early returns release it too.
// The section must be initialised before the first registration or look-up and must outlive
// FreeControlTypeRegistry.
class RegistryLock {
 public:
  RegistryLock() { EnterCriticalSection(&ModuleState().registryLock); }
  ~RegistryLock() { LeaveCriticalSection(&ModuleState().registryLock); }
  RegistryLock(const RegistryLock&) = delete;
  RegistryLock& operator=(const RegistryLock&) = delete;
};

// Accepts a null type so that the dispatchers need a single test for both an unknown type and an
// empty slot. F must be the exact signature of the slot's function; the cast checks nothing.
template <typename F>
F SlotOf(const ControlTypeDescriptor* type, int slot) {
  return type != nullptr ? qz::ProcAs<F>(type->Slot(slot)) : nullptr;
}

}  // namespace

LONG_PTR WINAPI RegisterControlType(const ControlTypeDescriptor* descriptor, LONG_PTR param1, LONG_PTR param2) {
  if (descriptor == nullptr) return FALSE;
  {
    // The inner block ends the lock before the type's own callback runs, so module code is not
    // called with the registry held. A non-null result from the insert means the id is already
    // taken, and the callback is then not run.
    RegistryLock lock;
    if (TreeInsert(&g_registry, descriptor, sizeof *descriptor, CompareTypeIds) != nullptr) return FALSE;
  }
  if (auto fn = SlotOf<PFN_RegisterWindowClass>(descriptor, kSlotRegisterWindowClass))
    return fn(reinterpret_cast<HMODULE>(param1), reinterpret_cast<LPCWSTR>(param2));
  return TRUE;
}

LONG_PTR WINAPI UnregisterControlType(const ControlTypeDescriptor* descriptor, LONG_PTR param1,
                                      LONG_PTR param2) {
  if (descriptor == nullptr) return FALSE;
  // The callback comes from the caller's descriptor, not from the registered copy, and runs before
  // the look-up. It is therefore called even when the id turns out not to be registered and the
  // answer is FALSE.
  if (auto fn = SlotOf<PFN_UnregisterWindowClass>(descriptor, kSlotUnregisterWindowClass))
    fn(reinterpret_cast<HMODULE>(param1), reinterpret_cast<LPCWSTR>(param2));
  RegistryLock lock;
  return TreeDelete(&g_registry, descriptor, CompareTypeIds);
}

const ControlTypeDescriptor* FindRegisteredControlType(LONG typeId) {
  // Built-in ids are turned away before the lock is taken; they are never searched for in the
  // tree.
  if (typeId < kFirstCustomControlType) return nullptr;
  ControlTypeDescriptor key{};
  key.dwTypeId = typeId;
  RegistryLock lock;
  return static_cast<const ControlTypeDescriptor*>(TreeFind(g_registry, &key, CompareTypeIds));
}

void FreeControlTypeRegistry() {
  RegistryLock lock;
  TreeFree(&g_registry);
}

const ControlTypeDescriptor* FindControlType(const ItemRecord* item, SheetState* state) {
  if (item == nullptr) return nullptr;
  const LONG id = LONG(item->dwTypeId);
  // A page often holds runs of items of one type, and this single-entry cache spares them the
  // search. It is checked by id, so an item of another type falls through and replaces the entry
  // below.
  if (state != nullptr && state->pCachedType != nullptr && state->pCachedType->dwTypeId == id)
    return state->pCachedType;
  const ControlTypeDescriptor* found = nullptr;
  if (id >= kFirstCustomControlType) {
    found = FindRegisteredControlType(id);
  } else {
    const auto types = BuiltInControlTypes();
    // The binary search needs the built-in table sorted by ascending dwTypeId; a new entry out of
    // order can make other types unfindable. For an absent id the search stops at the next larger
    // one, hence the equality test that follows.
    const auto it = std::lower_bound(types.begin(), types.end(), id,
                                     [](const ControlTypeDescriptor& t, LONG v) { return t.dwTypeId < v; });
    if (it != types.end() && it->dwTypeId == id) found = &*it;
  }
  if (found != nullptr && state != nullptr) state->pCachedType = found;
  return found;
}

// ---------------------------------------------------------------- slot dispatchers

namespace {

// Look-up and slot fetch in one step for the dispatchers below. It yields nullptr for a null item,
// an unknown type or an empty slot, and each dispatcher then applies its own default.
template <typename F>
F ItemSlot(const ItemRecord* item, SheetState* state, int slot) {
  return SlotOf<F>(FindControlType(item, state), slot);
}

HWND ControlOf(HWND hwndPage, const ItemRecord* item) { return GetDlgItem(hwndPage, int(item->dwControlId)); }

}  // namespace

void InitItem(HWND hwndPage, const ItemRecord* item, SheetState* state, BOOL fFirst) {
  if (auto fn = ItemSlot<PFN_InitItem>(item, state, kSlotInitItem)) fn(hwndPage, item, state, fFirst);
}
void UpdateItem(HWND hwndPage, const ItemRecord* item, SheetState* state) {
  if (auto fn = ItemSlot<PFN_ItemAction>(item, state, kSlotUpdateItem)) fn(hwndPage, item, state);
}
int OnItemCommand(HWND hwndPage, const ItemRecord* item, SheetState* state, DWORD ctrlId, DWORD code, LONG extra) {
  auto fn = ItemSlot<PFN_OnCommand>(item, state, kSlotOnCommand);
  return fn ? fn(hwndPage, item, state, ctrlId, code, extra) : 0;
}
BOOL MatchControlId(const ItemRecord* item, SheetState* state, DWORD ctrlId) {
  auto fn = ItemSlot<PFN_MatchControlId>(item, state, kSlotMatchControlId);
  // Without a slot an item answers just for its own control id. Types made of several controls
  // need the slot to claim the ids of the others.
  return fn ? fn(item, ctrlId) : ctrlId == item->dwControlId;
}
void ApplyItem(HWND hwndPage, const ItemRecord* item, SheetState* state) {
  if (auto fn = ItemSlot<PFN_ItemAction>(item, state, kSlotApplyItem)) fn(hwndPage, item, state);
}
BOOL ResetItem(HWND hwndPage, const ItemRecord* item, SheetState* state, BOOL fQuery, const BYTE* defaults) {
  auto fn = ItemSlot<PFN_ResetItem>(item, state, kSlotResetItem);
  // Without a slot the answer is fQuery itself: TRUE to a query, and FALSE to an actual reset,
  // where nothing was done.
  return fn ? fn(hwndPage, item, state, fQuery, defaults) : fQuery;
}
void DestroyItem(HWND hwndPage, const ItemRecord* item, SheetState* state) {
  if (auto fn = ItemSlot<PFN_ItemAction>(item, state, kSlotDestroyItem)) fn(hwndPage, item, state);
}
int OnItemNotify(HWND hwndPage, const ItemRecord* item, SheetState* state, NMHDR* header) {
  if (auto fn = ItemSlot<PFN_OnNotify>(item, state, kSlotOnNotify)) return fn(hwndPage, item, state, header);
  // A type without its own notification handling takes the notification as a command.
  return OnItemCommand(hwndPage, item, state, DWORD(header->idFrom), header->code, 0);
}
BOOL VariablesChanged(const ItemRecord* item, SheetState* state) {
  // An item without a variable list counts as unchanged, so a type that has no NeedsUpdate slot is
  // not updated during refresh passes for such an item.
  if (item->pVariables == nullptr) return FALSE;
  for (const LONG* v = item->pVariables; *v != kEndOfVariables; ++v)
    if (GetWorkingInt(state, *v) != GetCommittedInt(state, *v)) return TRUE;
  return FALSE;
}
BOOL NeedsUpdate(const ItemRecord* item, SheetState* state) {
  auto fn = ItemSlot<PFN_NeedsUpdate>(item, state, kSlotNeedsUpdate);
  return fn ? fn(item, state) : VariablesChanged(item, state);
}
LRESULT OnMeasureItem(HWND hwndPage, const ItemRecord* item, SheetState* state, DWORD ctrlId,
                      MEASUREITEMSTRUCT* measure) {
  auto fn = ItemSlot<PFN_OnMeasureItem>(item, state, kSlotOnMeasureItem);
  return fn ? fn(hwndPage, item, state, ctrlId, measure) : 0;
}
LRESULT OnDrawItem(HWND hwndPage, const ItemRecord* item, SheetState* state, DWORD ctrlId, DRAWITEMSTRUCT* draw) {
  auto fn = ItemSlot<PFN_OnDrawItem>(item, state, kSlotOnDrawItem);
  return fn ? fn(hwndPage, item, state, ctrlId, draw) : 0;
}
void MakeReadOnly(HWND hwndPage, const ItemRecord* item, SheetState* state) {
  // A type with its own slot takes over completely; the control is disabled here only when there
  // is none.
  if (auto fn = ItemSlot<PFN_ItemAction>(item, state, kSlotMakeReadOnly)) return fn(hwndPage, item, state);
  if (HWND control = ControlOf(hwndPage, item)) EnableWindow(control, FALSE);
}
HBRUSH OnCtlColor(HWND hwndPage, const ItemRecord* item, SheetState* state, HDC hdc, UINT message) {
  auto fn = ItemSlot<PFN_OnCtlColor>(item, state, kSlotOnCtlColor);
  return fn ? fn(hwndPage, item, state, hdc, message) : nullptr;
}
LPCWSTR GetTooltipText(HWND hwndPage, const ItemRecord* item, SheetState* state, DWORD ctrlId, POINT* mouse) {
  if (auto fn = ItemSlot<PFN_GetTooltipText>(item, state, kSlotGetTooltipText))
    return fn(hwndPage, item, state, ctrlId, mouse);
  const DWORD textId = item->dwTextId;
  // The range test keeps 0 (no text) and 0xFFFF or larger values away from the loader, as they are
  // not usable string ids here.
  if (textId >= 1 && textId <= 0xFFFE && RuntimeHooks().pfnLoadItemText != nullptr)
    return RuntimeHooks().pfnLoadItemText(state, item, textId);
  return nullptr;
}
void OnKillActive(HWND hwndPage, const ItemRecord* item, SheetState* state) {
  if (auto fn = ItemSlot<PFN_ItemAction>(item, state, kSlotOnKillActive)) fn(hwndPage, item, state);
}

LONG_PTR DispatchControlEvent(HWND hwndCtl, const ItemRecord* item, SheetState* state, LONG_PTR value, DWORD kind,
                              LONG_PTR data, LONG_PTR defResult) {
  if (kind < kEventAction || kind > kEventDrawEntry) return defResult;
  // Kinds map to consecutive slots, kind 1 to kSlotOnEvent1 itself and kind 2 to the one after it.
  // The order of the event kinds and of the slots must therefore stay in step. The range test
  // above keeps the sum inside the event slots.
  const int slot = kSlotOnEvent1 - 1 + int(kind);
  // This kind alone has a slot signature that takes the value and the data; the other kinds get
  // just the default result. Calling a slot through the wrong signature would misread its
  // arguments.
  if (kind == kEventValueChanging) {
    auto fn = ItemSlot<PFN_OnValueEvent>(item, state, slot);
    return fn ? fn(hwndCtl, item, state, value, data, defResult) : defResult;
  }
  auto fn = ItemSlot<PFN_OnEvent>(item, state, slot);
  return fn ? fn(hwndCtl, item, state, defResult) : defResult;
}

// ---------------------------------------------------------------- control events

LONG_PTR WINAPI DefControlEventProc(ControlEvent* event) {
  if (event == nullptr) return FALSE;
  // Climbs from the control to the first window without WS_CHILD, because the sheet state hangs as
  // a property on that window. The result already in the event serves as the default and is
  // overwritten with the type's answer.
  HWND top = event->hwndControl;
  while (top != nullptr && (GetWindowLongW(top, GWL_STYLE) & WS_CHILD) != 0) top = GetParent(top);
  if (top == nullptr) return FALSE;
  SheetLock state(static_cast<HGLOBAL>(GetPropW(top, kSheetStateProp)));
  if (!state) return FALSE;
  if (event->pItem == nullptr) {
    event->lResult = 1;
    return FALSE;
  }
  event->lResult = DispatchControlEvent(event->hwndControl, event->pItem, state.get(), event->lValue, event->dwKind,
                                        event->lData, event->lResult);
  return TRUE;
}

namespace {

// The opening fields both event records share.
template <typename E>
void FillEvent(E& e, HWND hwnd, SheetState* state, DWORD ctrlId, LONG eventId, DWORD kind, const ItemRecord* item) {
  e.lEventId = eventId;
  e.hwndControl = hwnd;
  e.dwControlId = ctrlId;
  e.dwKind = kind;
  e.pSettings = WorkingBlock(state);
  e.lReadOnly = (state->dwFlags & kSheetReadOnly) != 0 ? -1 : 0;
  e.pItem = item;
}

// Value and data are set here and not in FillEvent because the tooltip record, which shares that
// helper, is filled without them. The record is zeroed first, so lResult is 0 if the sink leaves
// it alone.
ControlEvent MakeEvent(HWND hwnd, SheetState* state, DWORD ctrlId, LONG_PTR value, LONG eventId, DWORD kind,
                       const ItemRecord* item, LONG_PTR data) {
  ControlEvent e{};
  FillEvent(e, hwnd, state, ctrlId, eventId, kind, item);
  e.lValue = value;
  e.lData = data;
  return e;
}

}  // namespace

LONG_PTR SendControlEvent(HWND hwnd, SheetState* state, DWORD ctrlId, LONG_PTR value, LONG eventId, DWORD kind,
                          const ItemRecord* item, LONG_PTR data) {
  if (state == nullptr || eventId <= 0) return 0;
  ControlEvent e = MakeEvent(hwnd, state, ctrlId, value, eventId, kind, item, data);
  DeliverControlEvent(state->pServices, state->pClient, &e);
  return e.lResult;
}

LONG_PTR SendControlEventEx(HWND hwnd, SheetState* state, DWORD ctrlId, LONG_PTR value, LONG eventId, DWORD kind,
                            const ItemRecord* item, LONG_PTR data, BYTE* settings) {
  if (state == nullptr || eventId <= 0) return 0;
  ControlEvent e = MakeEvent(hwnd, state, ctrlId, value, eventId, kind, item, data);
  // Both fields must be replaced after MakeEvent, which has filled them from the sheet's working
  // block and read-only flag.
  e.pSettings = settings;
  e.lReadOnly = 0;
  DeliverControlEvent(state->pServices, state->pClient, &e);
  return e.lResult;
}

LONG_PTR SendTooltipEvent(HWND hwnd, SheetState* state, DWORD ctrlId, LONG eventId, const ItemRecord* item,
                          const POINT* mouse) {
  if (state == nullptr || eventId <= 0) return 0;
  ControlEventEx e{};
  FillEvent(e, hwnd, state, ctrlId, eventId, kEventTooltip, item);
  e.pMouse = mouse;
  // The sink receives the longer tooltip record through a ControlEvent pointer, so the two
  // structures must keep the same opening fields. The kind tells the receiver which record it has,
  // and the answer is read from lAnswer instead of lResult.
  DeliverControlEvent(state->pServices, state->pClient, reinterpret_cast<ControlEvent*>(&e));
  return e.lAnswer;
}

LONG_PTR SendListEntryEvent(HWND hwnd, const ItemRecord* item, SheetState* state, LONG_PTR value, LONG_PTR data) {
  return SendControlEvent(hwnd, state, item->dwControlId, value, item->lEventId, kEventListEntry, item, data);
}

LONG_PTR SendPageEvent(HWND hwnd, SheetState* state, DWORD templateId, LONG eventId, DWORD kind, LONG_PTR value,
                       LONG_PTR data) {
  if (state == nullptr || eventId <= 0) return 0;
  ControlEvent e = MakeEvent(hwnd, state, templateId, value, eventId, kind, nullptr, data);
  e.lReadOnly = 0;
  // Without a sink the answer is 1, unlike the item events, which return the untouched lResult. An
  // event id of 0 or less has already answered 0 above.
  if (DeliverControlEvent(state->pServices, state->pClient, &e) == 0) return 1;
  return e.lResult;
}

LPCWSTR GetItemTooltip(HWND hwndPage, const ItemRecord* item, SheetState* state, DWORD ctrlId, POINT* mouse) {
  const LONG_PTR answer = SendTooltipEvent(hwndPage, state, ctrlId, item->lEventId, item, mouse);
  // One machine word carries either a pointer or a string id. The unsigned comparison keeps
  // addresses with the top bit set on the pointer side; values up to 0xFFFF are ids, and 0 or
  // 0xFFFF falls back to the type's own tooltip.
  if (ULONG_PTR(answer) > 0xFFFF) return reinterpret_cast<LPCWSTR>(answer);
  const DWORD id = LOWORD(answer);
  if (id >= 1 && id <= 0xFFFE && RuntimeHooks().pfnLoadItemText != nullptr)
    return RuntimeHooks().pfnLoadItemText(state, item, id);
  return GetTooltipText(hwndPage, item, state, ctrlId, mouse);
}

// ---------------------------------------------------------------- conditions

BOOL IsReadOnlyControl(SheetState* state, DWORD ctrlId) {
  // One bit per control id, lowest bit first: id 1037 is bit 5 of byte 129, since 129 * 8 + 5 =
  // 1037. Ids beyond the end of the map, or a sheet without a map, count as not read-only.
  if (state->hReadOnlyBits == nullptr || ctrlId / 8 >= state->cbReadOnlyBits) return FALSE;
  const auto* bits = static_cast<const BYTE*>(GlobalLock(state->hReadOnlyBits));
  if (bits == nullptr) return FALSE;
  const BOOL set = (bits[ctrlId / 8] >> (ctrlId % 8)) & 1;
  GlobalUnlock(state->hReadOnlyBits);
  return set;
}

void ShowItemWindow(HWND hwnd, int cmd, SheetState* state) {
  if (state->hDeferPos != nullptr && (cmd == SW_HIDE || cmd == SW_SHOWNORMAL)) {
    // DeferWindowPos may return a different handle, so the result must replace the old one. If it
    // fails the handle becomes null, later calls use ShowWindow directly, and the refresh pass
    // skips EndDeferWindowPos.
    state->hDeferPos =
        DeferWindowPos(state->hDeferPos, hwnd, nullptr, 0, 0, 0, 0, cmd == SW_HIDE ? kDeferHide : kDeferShow);
    return;
  }
  ShowWindow(hwnd, cmd);
}

namespace {

// A missing condition counts as not holding, so an item without conditions is shown and enabled.
// Both setting blocks are passed, which lets a condition look at the committed values as well as
// the working ones.
bool Holds(const ConditionScript* condition, SheetState* state) {
  return condition != nullptr &&
         EvaluateCondition(state->pServices, state->pClient, condition, WorkingBlock(state), CommittedBlock(state));
}

// Writes the forced value on a transition when the item has one that differs.
void ForceValue(const ItemRecord* item, LONG forced, SheetState* state) {
  // Items without a location, or whose forced value is kLeaveValue, keep their setting. A value
  // that already matches returns before the flag is set; otherwise kSheetChanged would ask the
  // refresh loop for a pass with nothing to do.
  if (item->lLocation == kNoLocation || forced == kLeaveValue) return;
  if (GetWorkingInt(state, item->lLocation) == forced) return;
  if (GetWorkingPtr(state, item->lLocation) == nullptr) return;
  SetWorkingInt(state, item->lLocation, forced);
  state->dwFlags |= kSheetChanged;
}

void ItemEvent(HWND control, const ItemRecord* item, SheetState* state, DWORD kind) {
  SendControlEvent(control, state, item->dwControlId, 0, item->lEventId, kind, item, 0);
}

}  // namespace

// Brings visibility and enabling in line with the two conditions, acting only on transitions.
// Forced values and events thus occur once when the state flips, not on each refresh pass. The
// forced value is written before the window changes and before the event goes out, so the receiver
// already sees the new setting.
void ApplyItemConditions(HWND hwndPage, const ItemRecord* item, SheetState* state) {
  HWND control = ControlOf(hwndPage, item);
  if (control == nullptr) return;
  if (DefSlotReturnZero2(reinterpret_cast<LONG_PTR>(state), LONG_PTR(item->dwControlId))) return;

  // Reads the control's own style bit. IsWindowVisible would also depend on the parents, so every
  // item of a page that is not showing would look hidden.
  const bool visible = (GetWindowLongW(control, GWL_STYLE) & WS_VISIBLE) != 0;
  if (Holds(item->pHideCondition, state)) {
    if (visible) {
      ForceValue(item, item->lHiddenValue, state);
      ShowItemWindow(control, SW_HIDE, state);
      ItemEvent(control, item, state, kEventHidden);
    }
  } else if (!visible) {
    ShowItemWindow(control, SW_SHOWNORMAL, state);
    ItemEvent(control, item, state, kEventShown);
  }

  // A control marked read-only stays disabled whatever its condition says. It gets neither the
  // forced value nor an event, and the return keeps the code below from enabling it again.
  if (IsReadOnlyControl(state, item->dwControlId)) {
    EnableWindow(control, FALSE);
    return;
  }
  const bool enabled = IsWindowEnabled(control) != FALSE;
  if (Holds(item->pDisableCondition, state)) {
    if (enabled) {
      ForceValue(item, item->lDisabledValue, state);
      EnableWindow(control, FALSE);
      ItemEvent(control, item, state, kEventDisabled);
    }
  } else if (!enabled) {
    EnableWindow(control, TRUE);
    ItemEvent(control, item, state, kEventEnabled);
  }
}

// ---------------------------------------------------------------- page loops

std::vector<const ItemRecord*> PageItemsWithGroups(SheetState* state, HWND hwndPage,
                                                   const PageDescriptor* descriptor) {
  std::vector<const ItemRecord*> items;
  if (descriptor != nullptr) {
    const ItemRecord* own = nullptr;
    const DWORD count = GetPageItems(state, descriptor, &own);
    for (DWORD i = 0; i < count; ++i) items.push_back(&own[i]);
  }
  // Group items are appended after the page's own, and the handlers take the first match, so a
  // page item wins when both claim the same control id.
  AppendShownGroupItems(hwndPage, &items);
  return items;
}

void ReloadPageItems(SheetState* state, HWND hwndPage, const PageDescriptor* descriptor) {
  for (const ItemRecord* item : PageItemsWithGroups(state, hwndPage, descriptor)) InitItem(hwndPage, item, state, FALSE);
}

namespace {

void NotifyListeners(SheetState* state, WPARAM wParam) {
  if (RuntimeHooks().pfnNotifyListeners != nullptr) RuntimeHooks().pfnNotifyListeners(state, wParam);
}

}  // namespace

void UpdatePageItems(SheetState* state, HWND hwndPage, const PageDescriptor* descriptor) {
  for (const ItemRecord* item : PageItemsWithGroups(state, hwndPage, descriptor)) UpdateItem(hwndPage, item, state);
  NotifyListeners(state, 1);
}

BOOL WorkingDiffersFromClient(SheetState* state) {
  const Services* t = state->pServices;
  UiSession* client = state->pClient;
  // The comparison is made against the client's own buffer, not the committed block. A sheet that
  // is neither a document nor a device sheet has nothing to compare and reports no difference.
  const BYTE* buffer = GetWorkingSettings(t, client);
  if (buffer == nullptr) return FALSE;
  DWORD from = 0, cb = 0;
  if (IsDocumentSheet(t, client)) {
    cb = GetDevModeSize(t, client);
  } else if (IsDeviceSheet(t, client)) {
    from = GetPSBlockBase(t, client);
    const DWORD ss = GetSSBlockOffset(t, client), devmode = GetDevModeSize(t, client);
    // The printer block's length is the distance between two offsets; the guard turns a reversed
    // pair into 0 instead of a huge unsigned number. With cb at 0 the memcmp finds no difference.
    cb = ss > devmode ? ss - devmode : 0;
  } else {
    return FALSE;
  }
  // Only what lies inside the sheet's blocks is compared.
  if (from >= state->cbSettings) return FALSE;
  cb = std::min(cb, state->cbSettings - from);
  return std::memcmp(WorkingBlock(state) + from, buffer + from, cb) != 0;
}

// Updating an item can force a value that changes the conditions of others, so passes repeat until
// one changes nothing. If hiding an item turns its setting from 1 to 0, pass one sets
// kSheetChanged and differs from the snapshot; pass two updates the dependent items, and if it
// forces nothing the loop ends. CommitWorking comes after the loop because the default NeedsUpdate
// finds its items by comparing working with committed values.
void RefreshPageControls(SheetState* state, HWND hwndPage, const PageDescriptor* descriptor) {
  const std::vector<const ItemRecord*> items = PageItemsWithGroups(state, hwndPage, descriptor);
  auto* snapshot = static_cast<BYTE*>(PrivateAlloc(state->cbSettings));
  if (snapshot == nullptr) return;
  BYTE* working = WorkingBlock(state);
  for (;;) {
    state->dwFlags &= ~kSheetChanged;
    std::memcpy(snapshot, working, state->cbSettings);
    // Collects the shows and hides of one pass so that they appear together. The item count is a
    // starting size that the system can enlarge. The handle is cleared after the pass so that
    // later calls act at once.
    state->hDeferPos = BeginDeferWindowPos(int(items.size()));
    for (const ItemRecord* item : items)
      if (NeedsUpdate(item, state)) UpdateItem(hwndPage, item, state);
    if (state->hDeferPos != nullptr) EndDeferWindowPos(state->hDeferPos);
    state->hDeferPos = nullptr;
    if ((state->dwFlags & kSheetChanged) == 0) break;
    // A requested extra pass is granted even when the bytes are unchanged, so this test must
    // precede the comparison. Clearing the flag makes each request good for one pass.
    if ((state->dwFlags & kSheetOneMorePass) != 0) {
      state->dwFlags &= ~kSheetOneMorePass;
      continue;
    }
    // Stops when the flag was raised but the block ended the pass as it began, for example after
    // two writes that cancel out.
    if (std::memcmp(working, snapshot, state->cbSettings) == 0) break;
  }
  // A fresh snapshot of the settled block: the listeners, the dialog and the commit may still
  // change settings, and the comparison at the end then updates all items.
  std::memcpy(snapshot, working, state->cbSettings);
  NotifyListeners(state, 0);
  RunConditionalDialogs(state);
  CommitWorking(state);
  if (std::memcmp(working, snapshot, state->cbSettings) != 0) UpdatePageItems(state, hwndPage, descriptor);
  PrivateFree(snapshot);
}

// ---------------------------------------------------------------- conditional dialogs

void RunConditionalDialogs(SheetState* state) {
  const auto* extra = static_cast<const ExtraItemTable*>(GetExtraItemTable(state->pServices, state->pClient));
  if (extra == nullptr || extra->pDialogs == nullptr) return;
  for (DWORD i = 0; i < extra->dwDialogCount; ++i) {
    const ConditionalDialog& dialog = extra->pDialogs[i];
    if (!Holds(dialog.pCondition, state)) continue;
    // Committed before the dialog opens, so the dialog starts with the working and committed
    // blocks settled. At most one dialog is shown per call: each path from here leaves the
    // function.
    CommitWorking(state);
    DLGPROC proc = RuntimeHooks().pfnConditionalDialogProc;
    HMODULE module = GetResourceModule(state->pServices, state->pClient);
    // A description that fails the check ends the run; later dialogs are not tried.
    if (!CheckPageDescription(module, &dialog.descriptor, GetPSBlockBase(state->pServices, state->pClient),
                              GetSSBlockBase(state->pServices, state->pClient), state->cbSettings))
      return;
    TemplateCopy copy{};
    LoadTemplateCopy(&copy, module, TemplateIdOf(dialog.descriptor), FALSE);
    if (proc != nullptr && copy.pTemplate != nullptr)
      DialogBoxIndirectParamW(module, copy.pTemplate, state->hwndFrame, proc, reinterpret_cast<LPARAM>(&dialog));
    FreeTemplateCopy(&copy);
    return;
  }
}

LONG_PTR WINAPI ShowConditionalDialog(HWND hwnd) {
  SheetLock state(hwnd);
  if (!state) return FALSE;
  RunConditionalDialogs(state.get());
  return TRUE;
}

// ---------------------------------------------------------------- commands and notifications

namespace {

// The answer of a change that a type reported (r nonzero): the page settles and the frame
// learns of it. The command's final answer.
int AfterChange(SheetState* state, HWND hwndPage, const PageDescriptor* descriptor, int r) {
  // The messages are asked for only after a real change. With r at 0 the answer is 1, which cannot
  // be taken for IDCANCEL.
  const int answer = r != 0 && RuntimeHooks().pfnCheckChangeMessages != nullptr
                         ? RuntimeHooks().pfnCheckChangeMessages(state, hwndPage)
                         : 1;
  if (answer == IDCANCEL) {
    // The order matters: the working block is restored first, then the controls are reloaded from
    // it. The command ends as if nothing had changed, and the frame is not told.
    RevertWorking(state);
    state->dwFlags &= ~kSheetChanged;
    ReloadPageItems(state, hwndPage, descriptor);
    return 0;
  }
  if (r != 0) state->dwFlags |= kSheetChanged;
  else state->dwFlags &= ~kSheetChanged;
  if (r == 0) return 0;
  RefreshPageControls(state, hwndPage, descriptor);
  // The frame gets the property sheet's PSM_CHANGED, which enables Apply, only if the settings
  // differ from the client's after the refresh. A change that settled back to the old values sends
  // nothing.
  if ((state->dwFlags & kSheetReadOnly) == 0 && !GetExtraFilterFlag(state->pServices, state->pClient) &&
      WorkingDiffersFromClient(state))
    SendMessageW(state->hwndFrame, kPsmChanged, 0, 0);
  return 1;
}

bool IsSpinnerType(const ItemRecord* item) {
  return item->dwTypeId == 9 || item->dwTypeId == 31 || item->dwTypeId == 33;
}

}  // namespace

int HandleItemCommand(SheetState* state, HWND hwndPage, DWORD ctrlId, DWORD code, LONG extra,
                      const PageDescriptor* descriptor) {
  const std::vector<const ItemRecord*> items = PageItemsWithGroups(state, hwndPage, descriptor);
  const auto it = std::find_if(items.begin(), items.end(),
                               [&](const ItemRecord* item) { return MatchControlId(item, state, ctrlId); });
  if (it == items.end()) return 0;
  const int r = OnItemCommand(hwndPage, *it, state, ctrlId, code, extra);
  // An answer of -1 asks for all controls to be loaded again; being nonzero, it still passes
  // through AfterChange as a change.
  if (r == -1) ReloadPageItems(state, hwndPage, descriptor);
  return AfterChange(state, hwndPage, descriptor, r);
}

int HandleItemNotify(NMHDR* header, SheetState* state, HWND hwndPage, const PageDescriptor* descriptor) {
  if (header == nullptr) return 0;
  const DWORD id = DWORD(header->idFrom);
  const std::vector<const ItemRecord*> items = PageItemsWithGroups(state, hwndPage, descriptor);
  const ItemRecord* owner = nullptr;
  for (size_t i = 0; i < items.size() && owner == nullptr; ++i) {
    // A spinner's up-down control has the field's id plus 2: for field 100 it is 102. If the next
    // item claims 102 itself, the spinner gives way and the loop's next turn finds that item.
    if (MatchControlId(items[i], state, id)) {
      owner = items[i];
    } else if (IsSpinnerType(items[i]) && items[i]->dwControlId + 2 == id &&
               !(i + 1 < items.size() && MatchControlId(items[i + 1], state, id))) {
      owner = items[i];  // the field's up-down control
    }
  }
  if (owner == nullptr) return 0;
  const int r = OnItemNotify(hwndPage, owner, state, header);
  return AfterChange(state, hwndPage, descriptor, r);
}

}  // namespace uicore
