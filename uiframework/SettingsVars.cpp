/*
 * Turns a location number into a byte offset, checks it against the block size, and reads or
 * writes the sheet's working or committed block there. Overrides are kept in one tree per sheet:
 * texts looked up before resources, and item arrays copied on the first edit. The edit entry
 * points lock the sheet by window, find the item in that copy, swap in a new option array or
 * condition, and then rebuild the list of locations the conditions use. Replaced arrays and lists
 * stay in the sheet's allocation chain until FreeSheetAllocations releases them together.
 */
#include "SettingsVars.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "BalancedTree.h"
#include "PrivateHeap.h"
#include "ServiceBridge.h"
#include "mdlib/Settings.h"

namespace uicore {

// ---------------------------------------------------------------- block access

namespace {

constexpr DWORD kNoOffset = ~DWORD(0);

// The address of cb bytes at the location in a block of the sheet's size, or NULL.
BYTE* At(SheetState* state, BYTE* block, LONG location, DWORD cb) {
  // This test must come before the resolving step, since the no-location value would otherwise be
  // treated as an ordinary tagged offset.
  if (state == nullptr || block == nullptr || location == kNoLocation) return nullptr;
  const DWORD offset = ResolveSettingLocation(location, state);
  // The sum is made in 64 bits because a 32-bit one could wrap: offset 0xFFFFFFFE plus 4 would
  // become 2 and pass. With a block of 100 bytes, a four-byte value fits at offset 96 but not at
  // 97.
  if (uint64_t(offset) + cb > state->cbSettings) return nullptr;
  return block + offset;
}

LONG ReadInt(const BYTE* p) {
  if (p == nullptr) return 0;
  LONG v;
  // Copied bytewise because nothing forces an offset to be a multiple of four.
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Returns the value that was there before. A refused write also gives 0, so the result alone does
// not tell a caller whether anything was stored.
LONG WriteInt(BYTE* p, LONG value) {
  if (p == nullptr) return 0;
  const LONG previous = ReadInt(p);
  std::memcpy(p, &value, sizeof value);
  return previous;
}

BYTE* ClientBuffer(SheetState* state) { return GetWorkingSettings(state->pServices, state->pClient); }

}  // namespace

// Printer and session locations are relative to a base that the services supply for this client,
// so the same location can resolve differently for another client. The result is not range-checked
// here; At and GetItemValuePtrs compare it with cbSettings before using it.
DWORD ResolveSettingLocation(LONG location, SheetState* state) {
  const DWORD loc = DWORD(location);
  switch (LocationBlock(loc)) {
    case SB_Printer: return GetPSBlockBase(state->pServices, state->pClient) + LocationOffset(loc);
    case SB_Session: return GetSSBlockBase(state->pServices, state->pClient) + LocationOffset(loc);
    default: return LocationOffset(loc);
  }
}

LONG GetWorkingInt(SheetState* s, LONG location) {
  return s ? ReadInt(At(s, WorkingBlock(s), location, 4)) : 0;
}
LONG GetCommittedInt(SheetState* s, LONG location) {
  return s ? ReadInt(At(s, CommittedBlock(s), location, 4)) : 0;
}
// The bound applied is still the sheet's cbSettings, so the client's buffer must be at least that
// large.
LONG GetClientInt(SheetState* s, LONG location) { return s ? ReadInt(At(s, ClientBuffer(s), location, 4)) : 0; }
LONG SetWorkingInt(SheetState* s, LONG location, LONG value) {
  return s ? WriteInt(At(s, WorkingBlock(s), location, 4), value) : 0;
}
LONG SetCommittedInt(SheetState* s, LONG location, LONG value) {
  return s ? WriteInt(At(s, CommittedBlock(s), location, 4), value) : 0;
}
// Just one byte is checked to lie in the block. A caller that reads a longer value through the
// pointer has to keep within the block itself.
BYTE* GetWorkingPtr(SheetState* s, LONG location) { return s ? At(s, WorkingBlock(s), location, 1) : nullptr; }
BYTE* GetCommittedPtr(SheetState* s, LONG location) { return s ? At(s, CommittedBlock(s), location, 1) : nullptr; }

BYTE* SetWorkingBytes(SheetState* s, LONG location, const void* source, DWORD cb) {
  if (s == nullptr || source == nullptr) return nullptr;
  BYTE* p = At(s, WorkingBlock(s), location, cb);
  // The source may itself lie in this block, for example a pointer from GetWorkingPtr, so the
  // ranges may overlap and memcpy would not do.
  if (p != nullptr) std::memmove(p, source, cb);
  return p;
}
BYTE* SetCommittedBytes(SheetState* s, LONG location, const void* source, DWORD cb) {
  if (s == nullptr || source == nullptr) return nullptr;
  BYTE* p = At(s, CommittedBlock(s), location, cb);
  if (p != nullptr) std::memmove(p, source, cb);
  return p;
}

// Unlike the accessors above, the commit and revert functions need a non-null state. They copy the
// whole block, so they also overwrite values that no item refers to.
void CommitWorking(SheetState* s) { std::memcpy(CommittedBlock(s), WorkingBlock(s), s->cbSettings); }
void RevertWorking(SheetState* s) { std::memcpy(WorkingBlock(s), CommittedBlock(s), s->cbSettings); }

DWORD GetItemValuePtrs(SheetState* s, const ItemRecord* item, const BYTE* buffer, const BYTE** source,
                       BYTE** working) {
  *source = nullptr;
  *working = nullptr;
  if (item->lLocation == kNoLocation) return kNoOffset;
  const DWORD offset = ResolveSettingLocation(item->lLocation, s);
  // The fallback can be null too; then the working address is still set below while the source
  // stays null, which is why CopyItemDefault tests both.
  if (buffer == nullptr) buffer = GetDefaultSettingsBuffer(s->pServices, s->pClient);
  if (uint64_t(offset) + 4 <= s->cbSettings) {
    *working = WorkingBlock(s) + offset;
    if (buffer != nullptr) *source = buffer + offset;
  }
  return offset;
}

BOOL CopyItemDefault(SheetState* s, const BYTE* buffer, const ItemRecord* item) {
  if (item->lLocation == kNoLocation || !item->fResettable) return FALSE;
  const BYTE* source;
  BYTE* working;
  GetItemValuePtrs(s, item, buffer, &source, &working);
  // Comparing first keeps TRUE for a real change: a value already at its default gives FALSE, just
  // like an item that cannot be reset.
  if (source == nullptr || working == nullptr || std::memcmp(source, working, 4) == 0) return FALSE;
  std::memcpy(working, source, 4);
  return TRUE;
}

// ---------------------------------------------------------------- sheet allocations

void* SheetAlloc(SheetState* s, SIZE_T cb) {
  // The header size is taken from the limit instead of being added to cb, because the addition
  // could wrap for a huge cb and let a tiny block through.
  if (cb > PrivateHeap::kLargestRequest - sizeof(SheetAllocation)) return nullptr;
  auto* a = static_cast<SheetAllocation*>(PrivateAlloc(sizeof(SheetAllocation) + cb));
  if (a == nullptr) return nullptr;
  std::memset(a + 1, 0, cb);
  a->cb = cb;
  // The allocations form a ring. A single one points to itself both ways; after A and then B,
  // A.next and A.previous are both B. The head's previous link is thus the tail, and appending
  // needs no walk.
  if (s->pAllocations == nullptr) {
    a->next = a->previous = a;
    s->pAllocations = a;
  } else {
    SheetAllocation* head = s->pAllocations;
    a->next = head;
    a->previous = head->previous;
    head->previous->next = a;
    head->previous = a;
  }
  // The caller gets the address just past the header, which is not the address the private heap
  // handed out, so it must not be passed to PrivateFree.
  return a + 1;
}

// Item copies recorded in the override tree live in these allocations, so no item override may be
// looked up through an old record after this call.
void FreeSheetAllocations(SheetState* s) {
  SheetAllocation* head = s->pAllocations;
  if (head == nullptr) return;
  SheetAllocation* a = head;
  do {
    // The link is read before its node is freed. The loop test later compares against the head's
    // address without dereferencing it, since the head is the first node to go.
    SheetAllocation* next = a->next;
    PrivateFree(a);
    a = next;
  } while (a != head);
  // Clearing the head makes a second call do nothing and lets SheetAlloc start a new ring.
  s->pAllocations = nullptr;
}

// ---------------------------------------------------------------- overrides

namespace {

int WINAPI CompareOverrides(const void* a, const void* b) {
  const auto* x = static_cast<const SheetOverride*>(a);
  const auto* y = static_cast<const SheetOverride*>(b);
  // Compared with less-than, not by subtraction, because the difference of two LONG values can
  // overflow and reverse the order.
  if (x->kind != y->kind) return x->kind < y->kind ? -1 : 1;
  if (x->id != y->id) return x->id < y->id ? -1 : 1;
  return 0;
}

DWORD TextBytes(LPCWSTR text) {
  SIZE_T n = 0;
  while (text[n] != 0) ++n;
  // Counts the terminator too: a two-character text gives 6 bytes.
  return DWORD((n + 1) * sizeof(WCHAR));
}

}  // namespace

SheetOverride* FindSheetOverride(SheetState* s, LONG kind, LONG id) {
  // The comparison looks at kind and id alone, so size and data are just fillers in a search key.
  const SheetOverride key{id, kind, 0, nullptr};
  return static_cast<SheetOverride*>(TreeFind(s->pOverrides, &key, CompareOverrides));
}

BOOL AddTextOverride(SheetState* s, LONG stringId, LPCWSTR text) {
  // An override without a text would leave nothing to show.
  if (text == nullptr) return FALSE;
  // The record keeps the caller's pointer, so the text must stay valid and unmoved for as long as
  // the override exists. The cast is needed because the data field is shared with item copies,
  // which are writable.
  const SheetOverride record{stringId, kOverrideText, TextBytes(text), const_cast<WCHAR*>(text)};
  return TreeInsert(&s->pOverrides, &record, sizeof record, CompareOverrides) == nullptr;
}

// Combines three cases: without a record the text is added, a null text removes an existing
// record, and otherwise the record is changed in place. A null text with no record gives FALSE.
BOOL SetTextOverride(SheetState* s, LONG stringId, LPCWSTR text) {
  SheetOverride* o = FindSheetOverride(s, kOverrideText, stringId);
  if (o == nullptr) return text != nullptr && AddTextOverride(s, stringId, text);
  if (text == nullptr) {
    const SheetOverride key = *o;  // the record goes with its node
    return TreeDelete(&s->pOverrides, &key, CompareOverrides);
  }
  // Kind and id stay untouched, so the node keeps its right place in the tree. The size must
  // change with the pointer, because GetSheetStringBuf limits its copy by it.
  o->data = const_cast<WCHAR*>(text);
  o->size = TextBytes(text);
  return TRUE;
}

BOOL RemoveTextOverride(SheetState* s, LONG stringId) {
  const SheetOverride key{stringId, kOverrideText, 0, nullptr};
  return TreeDelete(&s->pOverrides, &key, CompareOverrides);
}

// Only the tree is released here: override texts belong to their callers, and item copies belong
// to the sheet's allocation ring.
void FreeSheetOverrides(SheetState* s) { TreeFree(&s->pOverrides); }

// ---------------------------------------------------------------- sheet strings

namespace {

// Copies at most max - 1 characters of text (fewer when the text ends first) and ends them.
void CopyText(WCHAR* to, const WCHAR* text, SIZE_T available, SIZE_T max) {
  SIZE_T n = 0;
  // Testing n + 1 keeps one place for the terminator: with max 4, "abcdef" becomes "abc". The
  // available limit covers a text that has no terminator of its own. max must be at least 1.
  while (n + 1 < max && n < available && text[n] != 0) {
    to[n] = text[n];
    ++n;
  }
  to[n] = 0;
}

}  // namespace

BOOL StringBlockExists(HMODULE module, DWORD stringId) {
  // String tables are stored in blocks of 16 ids, numbered from 1. Id 100 gives 100 / 16 + 1 = 7,
  // the block that holds ids 96 to 111.
  return FindResourceW(module, MAKEINTRESOURCEW(stringId / 16 + 1), RT_STRING) != nullptr;
}

WCHAR* GetSheetStringBuf(SheetState* s, HMODULE module, DWORD stringId, DWORD offset) {
  // Refusing the offset first also keeps the subtraction for max below from wrapping, and leaves
  // room for at least a terminator.
  if (offset >= kSheetStringBufChars) return nullptr;
  // The buffer is made once and shared by later calls, so a result lasts until another call writes
  // over the same range. A caller that needs several strings at once must place them at offsets
  // far enough apart.
  if (s->pStringBuf == nullptr) {
    s->pStringBuf = static_cast<WCHAR*>(PrivateAlloc(kSheetStringBufBytes));
    if (s->pStringBuf == nullptr) return nullptr;
    std::memset(s->pStringBuf, 0, kSheetStringBufBytes);
  }
  WCHAR* buf = s->pStringBuf + offset;
  // Near the end of the buffer the remaining room is the limit: offset 28000 leaves 28672 - 28000
  // = 672 characters instead of 4096.
  const SIZE_T max = std::min<SIZE_T>(kMaxSheetStringChars, kSheetStringBufChars - offset);

  // The override is tried before the id is classified, so it can replace a string of either
  // resource kind, and even the empty string of id 0.
  if (const SheetOverride* o = FindSheetOverride(s, kOverrideText, LONG(stringId))) {
    CopyText(buf, static_cast<const WCHAR*>(o->data), o->size / sizeof(WCHAR), max);
  } else if (stringId == 0) {
    buf[0] = 0;
  } else if (stringId > kLargestStringTableId) {
    // Id 0x10005, for example, names resource 5 of this type.
    HRSRC info = FindResourceW(module, MAKEINTRESOURCEW(LOWORD(stringId)), MAKEINTRESOURCEW(kStringResourceType));
    HGLOBAL data = info ? LoadResource(module, info) : nullptr;
    const auto* text = data ? static_cast<const WCHAR*>(LockResource(data)) : nullptr;
    // The resource's size bounds the copy, because raw resource data need not end with a zero.
    if (text != nullptr) CopyText(buf, text, SizeofResource(module, info) / sizeof(WCHAR), max);
  } else if (StringBlockExists(module, stringId)) {
    LoadStringW(module, stringId, buf, int(max));
  }
  return buf;
}

WCHAR* LoadStringAlloc(HMODULE module, UINT stringId) {
  auto* buf = static_cast<WCHAR*>(PrivateAlloc(kLoadStringAllocBytes));
  if (buf == nullptr) return nullptr;
  // LoadStringW returns 0 for an empty string as well as for a missing one, so both end in NULL.
  // On success the caller owns the buffer and releases it with PrivateFree.
  if (LoadStringW(module, stringId, buf, int(kLoadStringAllocBytes / sizeof(WCHAR))) == 0) {
    PrivateFree(buf);
    return nullptr;
  }
  return buf;
}

// With stop 0, "12ab" gives 12 and leaves "ab". With a comma as stop, "1x2,7" also gives 12, as
// the x is skipped, and leaves "7".
LONG ParseDecimal(LPCWSTR* text, WCHAR stop) {
  const WCHAR* p = *text;
  LONG value = 0;
  auto digit = [](WCHAR c) { return c >= u'0' && c <= u'9'; };
  if (stop == 0) {
    while (digit(*p)) value = value * 10 + (*p++ - u'0');
  } else {
    for (; *p != 0 && *p != stop; ++p)
      if (digit(*p)) value = value * 10 + (*p - u'0');
    // The pointer moves on only from a real stop character. At the end of the text it stays on the
    // terminator, so further calls return 0 instead of running past it.
    if (*p == stop) ++p;
  }
  *text = p;
  return value;
}

LONG ParseSignedDecimal(LPCWSTR* text, WCHAR stop) {
  // The sign counts only as the very first character: "-5,3" with a comma gives -5, but " -5,3"
  // gives 5, because the scan skips the minus like any other non-digit.
  const bool negative = **text == u'-';
  if (negative) ++*text;
  const LONG value = ParseDecimal(text, stop);
  return negative ? -value : value;
}

// "#102" is replaced by string 102, and a bare "#" parses as id 0. The lookup writes at offset 0
// of the shared string buffer, so it overwrites a string a caller still holds there.
void ResolveHashText(HWND hwnd, SheetState* s) {
  WCHAR text[32];
  if (GetWindowTextW(hwnd, text, int(std::size(text))) == 0 || text[0] != u'#') return;
  LPCWSTR p = text + 1;
  const DWORD id = DWORD(ParseDecimal(&p, 0));
  if (const WCHAR* resolved = GetSheetStringBuf(s, s->hResourceModule, id, 0)) SetWindowTextW(hwnd, resolved);
}

// ---------------------------------------------------------------- item copies

namespace {

// Ordinary pages are searched before the extra dialogs, so a page wins if both use the same
// template id. The result points into the table itself, not to a copy.
const PageDescriptor* FindPageByKey(SheetState* s, DWORD pageKey) {
  if (const PageTable* table = GetPageTable(s->pServices, s->pClient)) {
    for (DWORD i = 0; i < table->dwPageCount; ++i)
      if (table->pPages[i].descriptor.dwTemplateId == pageKey) return &table->pPages[i].descriptor;
  }
  if (const auto* extra = static_cast<const ExtraItemTable*>(GetExtraItemTable(s->pServices, s->pClient))) {
    for (DWORD i = 0; i < extra->dwDialogCount; ++i)
      if (extra->pDialogs[i].descriptor.dwTemplateId == pageKey) return &extra->pDialogs[i].descriptor;
  }
  return nullptr;
}

}  // namespace

DWORD GetItemsForUpdate(SheetState* s, DWORD pageKey, ItemRecord** items) {
  *items = nullptr;
  // An existing copy is handed out again, so successive edits build on each other instead of
  // starting from the original table.
  if (const SheetOverride* o = FindSheetOverride(s, kOverrideItems, LONG(pageKey))) {
    *items = static_cast<ItemRecord*>(o->data);
    return o->size;
  }
  const PageDescriptor* page = FindPageByKey(s, pageKey);
  if (page == nullptr) return 0;
  const DWORD count = page->pItems != nullptr ? page->dwItemCount : 0;
  // Room for at least one record is requested so that a page without items still gets a valid
  // pointer to record.
  auto* copy = static_cast<ItemRecord*>(SheetAlloc(s, std::max<SIZE_T>(1, count) * sizeof(ItemRecord)));
  if (copy == nullptr) return 0;
  // The copy is shallow: options, conditions and variable lists still point to the original
  // tables. They must be replaced, not written through, as EditOptions does with its new arrays.
  if (count != 0) std::memcpy(copy, page->pItems, count * sizeof(ItemRecord));
  const SheetOverride record{LONG(pageKey), kOverrideItems, count, copy};
  // If the insertion fails, the copy is not lost; it stays in the allocation ring and is freed
  // with the rest.
  if (TreeInsert(&s->pOverrides, &record, sizeof record, CompareOverrides) != nullptr) return 0;
  *items = copy;
  return count;
}

DWORD GetPageItems(SheetState* s, const PageDescriptor* descriptor, const ItemRecord** items) {
  // A copy recorded with count 0 is passed over, and the descriptor's own items are used.
  if (const SheetOverride* o = FindSheetOverride(s, kOverrideItems, LONG(descriptor->dwTemplateId));
      o != nullptr && o->size != 0) {
    *items = static_cast<const ItemRecord*>(o->data);
    return o->size;
  }
  *items = descriptor->pItems;
  return descriptor->pItems != nullptr ? descriptor->dwItemCount : 0;
}

// Appends to what the list already holds, so several scripts can be gathered by repeated calls. A
// null script adds nothing, which lets a caller run just the duplicate removal.
DWORD CollectScriptLocations(const ConditionScript* script, LONG** list, DWORD capacity, BOOL fDedupe) {
  if (*list == nullptr) {
    *list = static_cast<LONG*>(PrivateAlloc(kLocationListBytes));
    if (*list == nullptr) return 0;
    (*list)[0] = kEndOfVariables;
    capacity = kLocationListBytes / sizeof(LONG);
  }
  LONG* l = *list;
  DWORD count = 0;
  while (count < capacity && l[count] != kEndOfVariables) ++count;
  if (count == capacity) return count;  // not ended: nothing can be added safely
  const auto value = reinterpret_cast<intptr_t>(script);
  // Null and -1 are markers and not addresses, so they must not be read as scripts.
  if (value != 0 && value != -1) {
    auto add = [&](LONG t) {
      // One place is kept for the end mark: a capacity of 1024 takes 1023 locations. The mark is
      // rewritten after each addition, so the list is properly ended even if the scan breaks off.
      if (count + 1 >= capacity) return false;
      l[count++] = t;
      l[count] = kEndOfVariables;
      return true;
    };
    for (const INT32* p = script;; ++p) {
      const INT32 t = *p;
      if (t == OpEnd) break;
      if ((t & 0xC000) == 0) continue;  // a literal
      // Small negative operator codes also have bits from 0xC000 set (-23 is 0xFFFFFFE9), so they
      // pass the literal test above and have to be sorted out by value before the rest is taken
      // for a location.
      if ((t <= OpEq && t >= OpLe) || t == OpUseB || t == OpUseA || (t <= OpBitAnd && t >= OpMod) || t == -23 ||
          t == OpHostFlag)
        continue;
      // These operators take the next word as an operand that is not a location to record, so both
      // words are skipped. Without the step, the operand would be judged as a token of its own.
      if (t == OpWStrLen || (t <= -43 && t >= -46)) {
        if (p[1] == OpEnd) break;  // the operand would lie past the end
        ++p;
        continue;
      }
      if (t == OpStore) {
        if (p[1] == OpEnd) break;
        ++p;
        // The operand is added without the literal test, so the target of a store gets into the
        // list whatever its tag bits are.
        if (!add(*p)) break;
        continue;
      }
      if (!add(t)) break;
    }
  }
  // Removes duplicates in place and keeps the first occurrence: 7, 9, 7 becomes 7, 9. The write
  // position never passes the read position, so no unread entry is lost.
  if (fDedupe) {
    DWORD kept = 0;
    for (DWORD i = 0; i < count; ++i)
      if (std::find(l, l + kept, l[i]) == l + kept) l[kept++] = l[i];
    count = kept;
    l[count] = kEndOfVariables;
  }
  return count;
}

namespace {

// The list of locations the scripts read, copied to a sheet allocation; NULL when empty.
class LocationCollector {
 public:
  // The gathered list is scratch memory that ends with the collector; what Finish returns is a
  // separate sheet allocation and outlives it.
  ~LocationCollector() { PrivateFree(list_); }
  // Duplicates are left in while gathering and removed once in Finish, so repeats use up capacity
  // until then.
  void Add(const ConditionScript* script) { CollectScriptLocations(script, &list_, kCapacity, FALSE); }
  void AddOptions(const ItemOption* options, DWORD count) {
    if (options == nullptr) return;
    for (DWORD i = 0; i < count; ++i) Add(options[i].pCondition);
  }
  const LONG* Finish(SheetState* s) {
    if (list_ == nullptr) return nullptr;
    const DWORD count = CollectScriptLocations(nullptr, &list_, kCapacity, TRUE);
    if (count == 0) return nullptr;
    // The extra element carries the end mark along with the locations.
    auto* copy = static_cast<LONG*>(SheetAlloc(s, (count + 1) * sizeof(LONG)));
    if (copy != nullptr) std::memcpy(copy, list_, (count + 1) * sizeof(LONG));
    return copy;
  }

 private:
  static constexpr DWORD kCapacity = kLocationListBytes / sizeof(LONG);
  LONG* list_ = nullptr;
};

}  // namespace

// The item must be the sheet's own copy, because its fields are written. Locations come from the
// disable and hide conditions and from the conditions of all options.
void RebuildVariableList(SheetState* s, ItemRecord* item, BOOL fGrouped) {
  LocationCollector all;
  all.Add(item->pDisableCondition);
  all.Add(item->pHideCondition);
  if (!fGrouped) {
    all.AddOptions(static_cast<const ItemOption*>(item->pOptions), item->dwOptionCount);
  } else if (item->pOptions != nullptr && item->dwOptionCount != 0) {
    // Each entry gets its own list, written into the sheet's copy of the entries: the
    // UI DLL's table is never written.
    const SIZE_T cb = SIZE_T(item->dwOptionCount) * sizeof(GroupedOptionEntry);
    auto* entries = static_cast<GroupedOptionEntry*>(SheetAlloc(s, cb));
    if (entries == nullptr) return;
    std::memcpy(entries, item->pOptions, cb);
    item->pOptions = entries;
    for (DWORD i = 0; i < item->dwOptionCount; ++i) {
      GroupedOptionEntry& e = entries[i];
      all.Add(e.pCondition);
      all.AddOptions(e.pOptions, e.dwOptionCount);
      // An entry's locations go into both lists: if entry 0 reads X and entry 1 reads Y, the
      // item's list has X and Y while each entry's list has just its own.
      LocationCollector own;
      own.Add(e.pCondition);
      own.AddOptions(e.pOptions, e.dwOptionCount);
      if (const LONG* list = own.Finish(s)) e.pVariables = list;
    }
  }
  // With nothing collected, or no memory for the copy, the previous list stays in place.
  if (const LONG* list = all.Finish(s)) item->pVariables = list;
}

// ---------------------------------------------------------------- function-table slots

namespace {

// Keeps the low 32 bits, so a 64-bit argument of 0xFFFFFFFF and one of -1 both become the location
// -1.
LONG Loc(LONG_PTR location) { return LONG(location); }

// The first item of the page's copy with the control id; NULL when there is none.
ItemRecord* FindCopiedItem(SheetState* s, LONG_PTR pageKey, LONG_PTR controlId) {
  ItemRecord* items = nullptr;
  // Looking up an item already creates the page's copy, even when the control id is then not
  // found.
  const DWORD count = GetItemsForUpdate(s, DWORD(pageKey), &items);
  for (DWORD i = 0; i < count; ++i)
    if (items[i].dwControlId == DWORD(controlId)) return &items[i];
  return nullptr;
}

enum class OptionEdit { Insert, Replace, Delete };

// Applies the edit to an option array; the new array is a sheet allocation. FALSE when the
// index is refused; `changed` FALSE when the array stays as it is.
BOOL EditOptions(SheetState* s, OptionEdit edit, const ItemOption* options, DWORD count, LONG_PTR index,
                 const ItemOption* option, bool grouped, const ItemOption** newOptions, DWORD* newCount) {
  *newOptions = options;
  *newCount = count;
  switch (edit) {
    case OptionEdit::Insert: {
      // The old array is never changed, as it may be the UI DLL's table or still be in use; it
      // simply stops being referenced by the item.
      auto* a = static_cast<ItemOption*>(SheetAlloc(s, (SIZE_T(count) + 1) * sizeof(ItemOption)));
      if (a == nullptr) return FALSE;
      // An index outside the array, such as -1, appends. With 3 options and index 1, one option is
      // copied, the new one goes to place 1, and the other two follow.
      const DWORD at = index >= 0 && index < LONG_PTR(count) ? DWORD(index) : count;
      if (at != 0) std::memcpy(a, options, at * sizeof(ItemOption));
      a[at] = *option;
      if (count > at) std::memcpy(a + at + 1, options + at, (count - at) * sizeof(ItemOption));
      *newOptions = a;
      *newCount = count + 1;
      return TRUE;
    }
    case OptionEdit::Replace: {
      if (index < 0 || index >= LONG_PTR(count)) return FALSE;
      auto* a = static_cast<ItemOption*>(SheetAlloc(s, SIZE_T(count) * sizeof(ItemOption)));
      if (a == nullptr) return FALSE;
      std::memcpy(a, options, count * sizeof(ItemOption));
      // The option is copied by value, but its condition pointer is not followed, so that script
      // must outlive the item's use of it.
      a[index] = *option;
      *newOptions = a;
      return TRUE;
    }
    case OptionEdit::Delete: {
      if (index < 0) return FALSE;
      // Deleting past the end counts as done for a plain item but is refused for a grouped one.
      if (index >= LONG_PTR(count)) return grouped ? FALSE : TRUE;
      // Deleting the last remaining option still yields a non-null array, with count 0.
      auto* a = static_cast<ItemOption*>(SheetAlloc(s, std::max<SIZE_T>(1, count - 1) * sizeof(ItemOption)));
      if (a == nullptr) return FALSE;
      std::memcpy(a, options, size_t(index) * sizeof(ItemOption));
      // With 4 options and index 1, one option is copied before the gap and 4 - 1 - 1 = 2 after
      // it.
      std::memcpy(a + index, options + index + 1, (count - DWORD(index) - 1) * sizeof(ItemOption));
      *newOptions = a;
      *newCount = count - 1;
      return TRUE;
    }
  }
  return FALSE;
}

LONG_PTR EditItemOption(HWND hwnd, OptionEdit edit, LONG_PTR pageKey, LONG_PTR controlId, LONG_PTR group,
                        LONG_PTR index, LONG_PTR option) {
  const auto* newOption = reinterpret_cast<const ItemOption*>(option);
  if (edit != OptionEdit::Delete && newOption == nullptr) return FALSE;
  SheetLock s(hwnd);
  if (!s) return FALSE;
  ItemRecord* item = FindCopiedItem(s.get(), pageKey, controlId);
  if (item == nullptr) return FALSE;
  // The option table's shape is the type's: a group number addresses grouped entries only.
  const bool grouped = HasGroupedOptions(*item);
  if ((group != 0) != grouped) return FALSE;

  if (!grouped) {
    const ItemOption* options;
    DWORD count;
    if (!EditOptions(s.get(), edit, static_cast<const ItemOption*>(item->pOptions), item->dwOptionCount, index,
                     newOption, false, &options, &count))
      return FALSE;
    item->pOptions = options;
    item->dwOptionCount = count;
    RebuildVariableList(s.get(), item, FALSE);
    return TRUE;
  }

  if (group < 0 || group >= LONG_PTR(item->dwOptionCount) || item->pOptions == nullptr) return FALSE;
  const DWORD entries = item->dwOptionCount;
  // The edit works on a fresh entry table that the item receives only after EditOptions succeeds,
  // so a refused index or failed allocation leaves the item as it was.
  auto* copy = static_cast<GroupedOptionEntry*>(SheetAlloc(s.get(), entries * sizeof(GroupedOptionEntry)));
  if (copy == nullptr) return FALSE;
  std::memcpy(copy, item->pOptions, entries * sizeof(GroupedOptionEntry));
  GroupedOptionEntry& e = copy[group];
  const ItemOption* options;
  DWORD count;
  if (!EditOptions(s.get(), edit, e.pOptions, e.dwOptionCount, index, newOption, true, &options, &count))
    return FALSE;
  e.pOptions = options;
  e.dwOptionCount = count;
  item->pOptions = copy;
  RebuildVariableList(s.get(), item, TRUE);
  return TRUE;
}

LONG_PTR SetItemCondition(HWND hwnd, LONG_PTR pageKey, LONG_PTR controlId, LONG_PTR condition, bool hide) {
  SheetLock s(hwnd);
  if (!s) return FALSE;
  ItemRecord* item = FindCopiedItem(s.get(), pageKey, controlId);
  if (item == nullptr) return FALSE;
  // The script is referenced, not copied, so the caller must keep it alive while the sheet can
  // evaluate it.
  const auto* script = reinterpret_cast<const ConditionScript*>(condition);
  (hide ? item->pHideCondition : item->pDisableCondition) = script;
  RebuildVariableList(s.get(), item, HasGroupedOptions(*item));
  return TRUE;
}

}  // namespace

LONG_PTR WINAPI GetSheetInt(HWND hwnd, LONG_PTR location, LONG_PTR which) {
  SheetLock s(hwnd);
  if (!s) return 0;
  // Only 1 selects the committed block; any other value means the working block.
  return which == 1 ? GetCommittedInt(s.get(), Loc(location)) : GetWorkingInt(s.get(), Loc(location));
}

LONG_PTR WINAPI SetSheetInt(HWND hwnd, LONG_PTR location, LONG_PTR value, LONG_PTR which) {
  SheetLock s(hwnd);
  if (!s) return 0;
  return which == 1 ? SetCommittedInt(s.get(), Loc(location), LONG(value))
                    : SetWorkingInt(s.get(), Loc(location), LONG(value));
}

LONG_PTR WINAPI GetSheetString(HWND hwnd, LONG_PTR location, LONG_PTR which) {
  SheetLock s(hwnd);
  if (!s) return 0;
  BYTE* p = which == 1 ? GetCommittedPtr(s.get(), Loc(location)) : GetWorkingPtr(s.get(), Loc(location));
  // This is an address inside the block, not a copy, so later writes, commits or reverts show
  // through it.
  return reinterpret_cast<LONG_PTR>(p);
}

LONG_PTR WINAPI SetSheetString(HWND hwnd, LONG_PTR location, LONG_PTR buffer, LONG_PTR cb, LONG_PTR which) {
  SheetLock s(hwnd);
  if (!s || cb < 0 || cb > LONG_PTR(0xFFFFFFFF)) return 0;
  const auto* source = reinterpret_cast<const void*>(buffer);
  BYTE* p = which == 1 ? SetCommittedBytes(s.get(), Loc(location), source, DWORD(cb))
                       : SetWorkingBytes(s.get(), Loc(location), source, DWORD(cb));
  return reinterpret_cast<LONG_PTR>(p);
}

LONG_PTR WINAPI GetSheetClientContext(HWND hwnd) {
  SheetLock s(hwnd);
  return s ? reinterpret_cast<LONG_PTR>(s->pClient) : 0;
}

LONG_PTR WINAPI AddStringOverride(HWND hwnd, LONG_PTR stringId, LONG_PTR text) {
  SheetLock s(hwnd);
  return s ? AddTextOverride(s.get(), LONG(stringId), reinterpret_cast<LPCWSTR>(text)) : FALSE;
}

LONG_PTR WINAPI SetStringOverride(HWND hwnd, LONG_PTR stringId, LONG_PTR text) {
  SheetLock s(hwnd);
  return s ? SetTextOverride(s.get(), LONG(stringId), reinterpret_cast<LPCWSTR>(text)) : FALSE;
}

LONG_PTR WINAPI RemoveStringOverride(HWND hwnd, LONG_PTR stringId) {
  SheetLock s(hwnd);
  return s ? RemoveTextOverride(s.get(), LONG(stringId)) : FALSE;
}

LONG_PTR WINAPI InsertItemOption(HWND hwnd, LONG_PTR pageKey, LONG_PTR controlId, LONG_PTR group, LONG_PTR position,
                                 LONG_PTR option) {
  return EditItemOption(hwnd, OptionEdit::Insert, pageKey, controlId, group, position, option);
}

LONG_PTR WINAPI ReplaceItemOption(HWND hwnd, LONG_PTR pageKey, LONG_PTR controlId, LONG_PTR group, LONG_PTR index,
                                  LONG_PTR option) {
  return EditItemOption(hwnd, OptionEdit::Replace, pageKey, controlId, group, index, option);
}

LONG_PTR WINAPI DeleteItemOption(HWND hwnd, LONG_PTR pageKey, LONG_PTR controlId, LONG_PTR group, LONG_PTR index) {
  // The missing option is passed as 0, which EditItemOption accepts for a deletion alone.
  return EditItemOption(hwnd, OptionEdit::Delete, pageKey, controlId, group, index, 0);
}

LONG_PTR WINAPI SetItemHideCondition(HWND hwnd, LONG_PTR pageKey, LONG_PTR controlId, LONG_PTR, LONG_PTR condition) {
  return SetItemCondition(hwnd, pageKey, controlId, condition, true);
}

LONG_PTR WINAPI SetItemDisableCondition(HWND hwnd, LONG_PTR pageKey, LONG_PTR controlId, LONG_PTR,
                                        LONG_PTR condition) {
  return SetItemCondition(hwnd, pageKey, controlId, condition, false);
}

LONG_PTR WINAPI HideAndDisableItem(HWND hwnd, LONG_PTR pageKey, LONG_PTR controlId) {
  SheetLock s(hwnd);
  if (!s) return FALSE;
  ItemRecord* item = FindCopiedItem(s.get(), pageKey, controlId);
  if (item == nullptr) return FALSE;
  // Both conditions become a constant marker instead of a script, and the variable list is left as
  // it was, unlike in SetItemCondition.
  item->pHideCondition = kConditionAlways;
  item->pDisableCondition = kConditionAlways;
  return TRUE;
}

LONG_PTR WINAPI AllocSheetWorkArea(HWND hwnd) {
  SheetLock s(hwnd);
  if (!s) return FALSE;
  // The new area is made before the old one is released, so a failed allocation leaves the sheet
  // with the area it had.
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, kSheetWorkAreaBytes);
  if (h == nullptr) return FALSE;
  if (auto* p = static_cast<DWORD*>(GlobalLock(h))) {
    *p = kSheetWorkAreaMark;
    GlobalUnlock(h);
  }
  // A handle to the earlier area becomes invalid here, so callers must not keep one across this
  // call.
  if (s->hWorkArea != nullptr) GlobalFree(s->hWorkArea);
  s->hWorkArea = h;
  return TRUE;
}

LONG_PTR WINAPI FreeSheetWorkArea(HWND hwnd) {
  SheetLock s(hwnd);
  if (!s) return FALSE;
  if (s->hWorkArea != nullptr) GlobalFree(s->hWorkArea);
  // Clearing the handle prevents a second release by a later call. Having no area to free still
  // counts as success.
  s->hWorkArea = nullptr;
  return TRUE;
}

}  // namespace uicore
