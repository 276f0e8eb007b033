/*
 * Binds a multiple-selection list box to an array of 32-bit settings while remembering the order
 * in which entries were chosen. An update either keeps the list, if the client says it is still
 * valid, or refills it through a client event; Reselect then reads the members from the stored
 * array and Sync settles them against the list box. A user command runs Sync alone and writes the
 * members back to the array. Entries, members and counts live in the sheet's work area, locked for
 * the length of each operation, and the two member arrays run in parallel and must change
 * together.
 */
#include "MultiList.h"

#include <algorithm>
#include <cstring>

#include "ControlFramework.h"
#include "OptionList.h"
#include "ServiceBridge.h"
#include "SettingsVars.h"

namespace uicore {

namespace {

// Zero has two roles: it is the value of the none entry and it ends the stored array, so Reselect
// stops reading at the first zero.
constexpr LONG kNoneValue = 0;

// The sheet's work area, locked for the lifetime of the object.
class WorkArea {
 public:
  // A null state, an absent block or a failed lock leaves get() null, so callers test it before
  // use; the destructor unlocks only what was locked here.
  explicit WorkArea(SheetState* state) : handle_(state != nullptr ? state->hWorkArea : nullptr) {
    if (handle_ != nullptr) area_ = static_cast<MultiListState*>(GlobalLock(handle_));
  }
  ~WorkArea() {
    if (area_ != nullptr) GlobalUnlock(handle_);
  }
  // A copy would unlock the block a second time in its destructor.
  WorkArea(const WorkArea&) = delete;
  WorkArea& operator=(const WorkArea&) = delete;
  MultiListState* get() const { return area_; }

 private:
  HGLOBAL handle_;
  MultiListState* area_ = nullptr;
};

// The values of the setting array that lie inside the working block.
DWORD CapacityOf(const ItemRecord* item, SheetState* state) {
  // The item's size counts values, not bytes, and is cut to the whole values left in the block:
  // with 100 bytes of settings, offset 90 and size 8, the result is (100 - 90) / 4 = 2. An offset
  // at or past the end gives 0, which also keeps the subtraction from wrapping.
  if (item->lLocation == kNoLocation) return 0;
  const DWORD offset = ResolveSettingLocation(item->lLocation, state);
  if (offset >= state->cbSettings) return 0;
  return std::min<DWORD>(item->dwSize, (state->cbSettings - offset) / 4);
}

LONG ArrayValue(const BYTE* array, DWORD i) {
  LONG v;
  // memcpy reads the value without requiring the setting's offset to be a multiple of 4.
  std::memcpy(&v, array + 4 * size_t(i), 4);
  return v;
}

// The list box, the work area and the item.
struct MultiList {
  // The pointers are borrowed: area is valid only while the caller's WorkArea object lives. The
  // methods are const yet change the work area through this pointer.
  HWND list;
  MultiListState* area;
  const ItemRecord* item;
  SheetState* state;

  // The counts come from memory the client also gets a pointer to, so they are clamped before they
  // bound a loop over the fixed arrays.
  int EntryCount() const { return std::clamp<int>(area->cEntries, 0, kMultiListMaxEntries); }
  int MemberCount() const { return std::clamp<int>(area->cSelected, 0, kMultiListMaxEntries); }
  // LB_GETSEL answers LB_ERR, a negative number, for a bad index; testing for more than 0 counts
  // that as not selected.
  bool ListSelected(INT32 index) const { return index >= 0 && SendMessageW(list, LB_GETSEL, WPARAM(index), 0) > 0; }
  void SetListSelected(INT32 index, bool selected) const {
    // The test matters because LB_SETSEL takes index -1 as the whole list, while here -1 marks an
    // entry that is not in the list box.
    if (index >= 0) SendMessageW(list, LB_SETSEL, selected ? TRUE : FALSE, LPARAM(index));
  }
  // The entry shown at a list index, or NULL.
  const MultiListEntry* EntryAt(INT32 index) const {
    for (int i = 0; i < EntryCount(); ++i)
      if (area->entries[i].lListIndex == index) return &area->entries[i];
    return nullptr;
  }
  const MultiListEntry* EntryOf(LONG value) const {
    for (int i = 0; i < EntryCount(); ++i)
      if (area->entries[i].lValue == value) return &area->entries[i];
    return nullptr;
  }
  bool IsMember(INT32 index) const {
    for (int m = 0; m < MemberCount(); ++m)
      if (area->iSelectedIndexes[m] == index) return true;
    return false;
  }
  void Append(LONG value, INT32 index) const {
    const int n = MemberCount();
    if (n >= kMultiListMaxEntries) return;
    area->lSelectedValues[n] = value;
    area->iSelectedIndexes[n] = index;
    area->cSelected = n + 1;
  }
  void Drop(int m, bool deselect) const {
    const int n = MemberCount();
    if (m < 0 || m >= n) return;
    // The list box is changed before the arrays close up, since afterwards slot m holds the next
    // member's index. Moving both arrays down keeps the remaining members in selection order.
    if (deselect) SetListSelected(area->iSelectedIndexes[m], false);
    std::memmove(&area->lSelectedValues[m], &area->lSelectedValues[m + 1], sizeof(INT32) * size_t(n - m - 1));
    std::memmove(&area->iSelectedIndexes[m], &area->iSelectedIndexes[m + 1], sizeof(INT32) * size_t(n - m - 1));
    area->cSelected = n - 1;
  }
  void UpdateBounds() const {
    area->iFirstSelected = -1;
    area->iLastSelected = -1;
    for (int m = 0; m < MemberCount(); ++m) {
      const INT32 index = area->iSelectedIndexes[m];
      // Members without a list index do not count; if none has one, both bounds stay -1 and
      // Rebuild does not scroll.
      if (index < 0) continue;
      if (area->iFirstSelected < 0 || index < area->iFirstSelected) area->iFirstSelected = index;
      if (index > area->iLastSelected) area->iLastSelected = index;
    }
  }
};

void Reselect(const MultiList& ml, DWORD capacity) {
  // Index -1 clears the whole list box, so that what is selected afterwards comes from the stored
  // array alone.
  SendMessageW(ml.list, LB_SETSEL, FALSE, -1);
  ml.area->cSelected = 0;
  if (const BYTE* array = GetWorkingPtr(ml.state, ml.item->lLocation)) {
    for (DWORD i = 0; i < capacity; ++i) {
      const LONG value = ArrayValue(array, i);
      // Stored order becomes member order. Values the list does not offer and repeated values are
      // skipped: {7, 3, 7, 0, 9} gives the members 7 and 3, as long as both have entries.
      if (value == kNoneValue) break;
      const MultiListEntry* entry = ml.EntryOf(value);
      if (entry == nullptr || ml.IsMember(entry->lListIndex)) continue;
      ml.Append(value, entry->lListIndex);
    }
  }
  // The none entry never stands beside real entries.
  if (ml.MemberCount() > 1) {
    for (int m = ml.MemberCount() - 1; m >= 0; --m)
      if (ml.area->lSelectedValues[m] == kNoneValue) ml.Drop(m, false);
  }
  for (int m = 0; m < ml.MemberCount(); ++m) ml.SetListSelected(ml.area->iSelectedIndexes[m], true);
  ml.UpdateBounds();
}

// Brings the members into line with the list box, then drops the oldest until they fit the
// capacity. With capacity 3 and members 5, 8, 2, selecting 9 removes 5 and deselects it in the
// list, leaving 8, 2, 9. The settings are not written here.
void Sync(const MultiList& ml, DWORD capacity) {
  MultiListState* area = ml.area;
  const MultiListEntry* none = ml.EntryOf(kNoneValue);
  // Choosing the none entry clears every real member.
  if (none != nullptr && ml.ListSelected(none->lListIndex)) {
    // Running from the last member down lets Drop close the gap without moving a member that is
    // still to be visited.
    for (int m = ml.MemberCount() - 1; m >= 0; --m)
      if (area->lSelectedValues[m] != kNoneValue) ml.Drop(m, true);
  }
  // Members the user deselected.
  for (int m = ml.MemberCount() - 1; m >= 0; --m)
    if (!ml.ListSelected(area->iSelectedIndexes[m])) ml.Drop(m, false);
  // Newly selected entries join at the end, in list order.
  for (int i = 0; i < ml.EntryCount(); ++i) {
    const MultiListEntry& entry = area->entries[i];
    if (!ml.ListSelected(entry.lListIndex) || ml.IsMember(entry.lListIndex)) continue;
    if (entry.lValue == kNoneValue && ml.MemberCount() >= 2) {
      ml.SetListSelected(entry.lListIndex, false);
      continue;
    }
    if (ml.MemberCount() >= kMultiListMaxEntries) {
      int victim = 0;
      for (int m = 0; m < ml.MemberCount(); ++m) {
        if (area->lSelectedValues[m] == kNoneValue) {
          victim = m;
          break;
        }
      }
      ml.Drop(victim, true);
    }
    ml.Append(entry.lValue, entry.lListIndex);
  }
  // An empty selection is held as one member of value 0. Without a none entry its index is -1, so
  // the list box stays unchanged and the next Sync drops and re-creates it.
  if (ml.MemberCount() == 0) {
    const INT32 index = none != nullptr ? none->lListIndex : -1;
    ml.Append(kNoneValue, index);
    ml.SetListSelected(index, true);
  }
  // Covers a real entry picked while the none entry was the selection: both are selected in the
  // list box at this point, and the none entry gives way.
  if (ml.MemberCount() > 1) {
    for (int m = ml.MemberCount() - 1; m >= 0; --m)
      if (area->lSelectedValues[m] == kNoneValue) ml.Drop(m, true);
  }
  while (DWORD(ml.MemberCount()) > capacity && ml.MemberCount() > 0) ml.Drop(0, true);
  ml.UpdateBounds();
}

// The list's events go to the client whether or not the item has an event id.
LONG_PTR ListEvent(HWND hwnd, const ItemRecord* item, SheetState* state, DWORD kind, LONG_PTR value,
                   MultiListState* area, DWORD writePosition) {
  // The same record serves question and enumeration. The callback advances dwReserved in this
  // local record, so the final count must be read back after delivery; for the other kinds it is
  // ignored.
  ControlEvent e{};
  e.lEventId = item->lEventId;
  e.hwndControl = hwnd;
  e.dwControlId = item->dwControlId;
  e.dwKind = kind;
  e.lValue = value;
  e.pSettings = WorkingBlock(state);
  e.lReadOnly = (state->dwFlags & kSheetReadOnly) != 0 ? -1 : 0;
  e.pItem = item;
  e.dwReserved = writePosition;
  e.lData = reinterpret_cast<LONG_PTR>(area);
  DeliverControlEvent(state->pServices, state->pClient, &e);
  if (kind == kEventAction) area->cEntries = INT32(std::min<DWORD>(e.dwReserved, kMultiListMaxEntries));
  return e.lResult;
}

void CopyText(WCHAR* dest, LPCWSTR text) {
  int n = 0;
  // Longer text is cut at 41 characters, which leaves room for the terminator in the 42-character
  // field; a null text becomes an empty one.
  if (text != nullptr)
    for (; n < kMultiListTextChars && text[n] != 0; ++n) dest[n] = text[n];
  dest[n] = 0;
}

void Rebuild(const MultiList& ml, DWORD capacity) {
  MultiListState* area = ml.area;
  area->cEntries = 0;
  area->cSelected = 0;
  const auto* options = static_cast<const ItemOption*>(ml.item->pOptions);
  if (options != nullptr && ml.item->dwOptionCount > 0) {
    LPCWSTR text =
        LoadItemText(ml.state, ml.state->hIconModule, ml.state->hResourceModule, DWORD(options[0].lValue), 0);
    CopyText(area->entries[0].szText, text);
    // The option's lValue selects the text to load; the entry itself gets value 0. The client's
    // entries then start at position 1, or at 0 when the item has no options.
    area->entries[0].lValue = kNoneValue;
    area->entries[0].lListIndex = -1;
    area->cEntries = 1;
  }
  ListEvent(ml.list, ml.item, ml.state, kEventAction, reinterpret_cast<LONG_PTR>(&MultiListAddEntry), area,
            DWORD(area->cEntries));

  SendMessageW(ml.list, LB_RESETCONTENT, 0, 0);
  SendMessageW(ml.list, WM_SETREDRAW, FALSE, 0);
  for (int i = 0; i < ml.EntryCount(); ++i) {
    MultiListEntry& entry = area->entries[i];
    // The client could reach the entries directly, so each text is terminated again before the
    // list box reads it.
    entry.szText[kMultiListTextChars] = 0;
    const LRESULT index = SendMessageW(ml.list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(entry.szText));
    // The selection messages need the index the list box gave, not the entry's number. A failed
    // add is kept as -1, which ListSelected and SetListSelected pass over.
    entry.lListIndex = index >= 0 ? INT32(index) : -1;
  }
  Reselect(ml, capacity);
  SendMessageW(ml.list, WM_SETREDRAW, TRUE, 0);
  if (area->iFirstSelected >= 0) SendMessageW(ml.list, LB_SETTOPINDEX, WPARAM(area->iFirstSelected), 0);
  // Drawing was off while the list was filled, so the whole box has to be repainted now.
  InvalidateRect(ml.list, nullptr, TRUE);
  area->lFillState = 1;
}

}  // namespace

LONG WINAPI MultiListAddEntry(ControlEvent* event, const MultiListClientEntry* entry) {
  // The work area pointer in the event is good only while Rebuild is delivering it, so the client
  // must not keep the record for later calls.
  if (event == nullptr || entry == nullptr || event->lData == 0) return 0;
  auto* area = reinterpret_cast<MultiListState*>(event->lData);
  const DWORD at = event->dwReserved;
  if (at >= DWORD(kMultiListMaxEntries)) return 0;
  MultiListEntry& slot = area->entries[at];
  CopyText(slot.szText, entry->pszText);
  slot.lValue = INT32(entry->dwValue);
  slot.lListIndex = -1;
  // Only the position in the event moves on; ListEvent turns it into cEntries once the client
  // returns.
  event->dwReserved = at + 1;
  return 1;
}

void MultiListUpdate(HWND hwndPage, const ItemRecord* item, SheetState* state) {
  WorkArea area(state);
  HWND list = GetDlgItem(hwndPage, int(item->dwControlId));
  if (area.get() == nullptr || list == nullptr) return;
  const MultiList ml{list, area.get(), item, state};
  const DWORD capacity = CapacityOf(item, state);
  if (area.get()->lFillState != 0) {
    // The client's answer becomes the new fill state: nonzero keeps the entries and only refreshes
    // the selection, zero falls through to a rebuild, which sets the state to 1 again.
    area.get()->lFillState = INT32(ListEvent(list, item, state, kEventMayAct, 0, area.get(), 0));
    if (area.get()->lFillState != 0) {
      Reselect(ml, capacity);
      Sync(ml, capacity);
      return;
    }
  }
  Rebuild(ml, capacity);
  Sync(ml, capacity);
}

int MultiListCommand(HWND hwndPage, const ItemRecord* item, SheetState* state, DWORD ctrlId, DWORD code) {
  if (ctrlId != item->dwControlId || (code != LBN_SELCHANGE && code != LBN_SELCANCEL)) return 0;
  WorkArea area(state);
  HWND list = GetDlgItem(hwndPage, int(ctrlId));
  if (area.get() == nullptr || list == nullptr) return 0;
  const MultiList ml{list, area.get(), item, state};
  const DWORD capacity = CapacityOf(item, state);
  Sync(ml, capacity);
  BYTE* array = GetWorkingPtr(state, item->lLocation);
  if (array == nullptr) return 0;
  bool changed = false;
  for (DWORD i = 0; i < capacity; ++i) {
    // Slots past the last member are zeroed so that old values do not come back: members 8 and 2
    // with capacity 4 store 8, 2, 0, 0. Comparing first means the sheet is marked changed only
    // when a stored value differs.
    const LONG value = LONG(i) < ml.MemberCount() ? area.get()->lSelectedValues[i] : 0;
    if (ArrayValue(array, i) == value) continue;
    std::memcpy(array + 4 * size_t(i), &value, 4);
    changed = true;
  }
  if (!changed) return 0;
  state->dwFlags |= kSheetChanged;
  return 1;
}

BOOL MultiListReset(HWND, const ItemRecord* item, SheetState* state, BOOL fQuery, const BYTE* defaults) {
  if (fQuery || item->lLocation == kNoLocation || !item->fResettable) return FALSE;
  const BYTE* source = nullptr;
  BYTE* working = nullptr;
  GetItemValuePtrs(state, item, defaults, &source, &working);
  const size_t cb = size_t(CapacityOf(item, state)) * 4;
  // Only the part inside the working block is compared and copied. TRUE means the values really
  // changed; the list box shows them after the next MultiListUpdate.
  if (source == nullptr || working == nullptr || cb == 0 || std::memcmp(source, working, cb) == 0) return FALSE;
  std::memcpy(working, source, cb);
  return TRUE;
}

namespace {

struct Slots {
  static void WINAPI Init(HWND hwndPage, const ItemRecord* item, SheetState* state, BOOL fFirst) {
    // The first call does nothing; a later one does the same work as Update.
    if (fFirst) return;
    ApplyItemConditions(hwndPage, item, state);
    MultiListUpdate(hwndPage, item, state);
  }
  static void WINAPI Update(HWND hwndPage, const ItemRecord* item, SheetState* state) {
    ApplyItemConditions(hwndPage, item, state);
    MultiListUpdate(hwndPage, item, state);
  }
  static int WINAPI Command(HWND hwndPage, const ItemRecord* item, SheetState* state, DWORD ctrlId, DWORD code, LONG) {
    return MultiListCommand(hwndPage, item, state, ctrlId, code);
  }
  static BOOL WINAPI Reset(HWND hwndPage, const ItemRecord* item, SheetState* state, BOOL fQuery,
                           const BYTE* defaults) {
    return MultiListReset(hwndPage, item, state, fQuery, defaults);
  }
};

}  // namespace

void FillMultiListType(ControlTypeDescriptor* types, size_t count) {
  // A table too short to hold type 14 is left alone. The slot constants count from 1, hence the -
  // 1 in each index.
  if (count <= kTypeMultiList) return;
  ControlTypeDescriptor* type = &types[kTypeMultiList];
  type->pfnSlot[kSlotInitItem - 1] = qz::ProcOf(Slots::Init);
  type->pfnSlot[kSlotUpdateItem - 1] = qz::ProcOf(Slots::Update);
  type->pfnSlot[kSlotOnCommand - 1] = qz::ProcOf(Slots::Command);
  type->pfnSlot[kSlotResetItem - 1] = qz::ProcOf(Slots::Reset);
}

}  // namespace uicore
