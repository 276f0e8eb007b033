// Settings variables: controls keep no values of their own; every value lives at a
// SettingLocation of the sheet's settings block, which the sheet state holds twice
// (committed and working). Here: resolving and reading and writing locations in the two
// blocks and in the client's buffer, the sheet's own allocations, the sheet strings with
// their per-sheet text overrides, and the per-sheet copies of item tables that the UI DLL
// may change while the sheet is open. The function-table entry points that give the UI DLL
// and the add-ons the same access are declared at the end.
#pragma once

#include <windows.h>

#include "SheetState.h"
#include "mdlib/ConditionScript.h"
#include "mdlib/SheetTables.h"

namespace uicore {

// ---------------------------------------------------------------- records
// An entry of the per-sheet override tree, ordered by kind and then by id.
struct SheetOverride {
  LONG id;     // string id (kind 1) or page key (kind 2)
  LONG kind;   // SheetOverrideKind
  DWORD size;  // kind 1: the text's length in bytes with its terminating zero; kind 2: the item count
  void* data;  // kind 1: the caller's text (not copied); kind 2: the sheet's copy of the items
};
enum SheetOverrideKind : LONG { kOverrideText = 1, kOverrideItems = 2 };

// The options of an item whose type keeps them in groups (the image-strip binding and the
// option tree): one entry per group, each with its own options, condition and variables.
struct GroupedOptionEntry {
  DWORD dwOptionCount;
  const ItemOption* pOptions;
  LONG lLocation;                   // SettingLocation of the group's value; -1: none
  const ConditionScript* pCondition;
  const LONG* pVariables;           // ended by -1
  DWORD dwEnableCount;
  const void* pEnables;
  const LONG* pVariables2;          // ended by -1
  DWORD dwReserved[3];
};
enum : DWORD { kTypeImageStrip = 12, kTypeOptionTree = 35 };
inline bool HasGroupedOptions(const ItemRecord& item) {
  return item.dwTypeId == kTypeImageStrip || item.dwTypeId == kTypeOptionTree;
}

inline constexpr DWORD kSheetStringBufBytes = 0xE000;
inline constexpr DWORD kSheetStringBufChars = kSheetStringBufBytes / sizeof(WCHAR);
inline constexpr int kMaxSheetStringChars = 4096;  // with the terminating zero
inline constexpr DWORD kStringResourceType = 256;   // texts too long for the string table
inline constexpr DWORD kLargestStringTableId = 0x10000;
inline constexpr SIZE_T kLoadStringAllocBytes = 8192;
inline constexpr SIZE_T kLocationListBytes = 4096;  // 1023 locations and the -1
inline constexpr DWORD kSheetWorkAreaBytes = 25620;
inline constexpr DWORD kSheetWorkAreaMark = 2;

// ---------------------------------------------------------------- block access
// A location whose 32-bit value would not lie wholly inside the block (or -1) reads 0 or
// NULL and writes nothing.
DWORD ResolveSettingLocation(LONG location, SheetState* state);
LONG GetWorkingInt(SheetState* state, LONG location);
LONG GetCommittedInt(SheetState* state, LONG location);
LONG GetClientInt(SheetState* state, LONG location);  // the client's settings buffer
LONG SetWorkingInt(SheetState* state, LONG location, LONG value);  // -> the previous value
LONG SetCommittedInt(SheetState* state, LONG location, LONG value);
BYTE* GetWorkingPtr(SheetState* state, LONG location);
BYTE* GetCommittedPtr(SheetState* state, LONG location);
// Copies cb bytes to the location; NULL (and nothing written) when they would not fit.
BYTE* SetWorkingBytes(SheetState* state, LONG location, const void* source, DWORD cb);
BYTE* SetCommittedBytes(SheetState* state, LONG location, const void* source, DWORD cb);
void CommitWorking(SheetState* state);  // committed := working
void RevertWorking(SheetState* state);  // working := committed
// The item's resolved offset, with the addresses of its 32-bit value in `buffer` (the
// client's default settings when NULL) and in the working block; both NULL when the item
// has no location or the value lies outside the block ((DWORD)-1 returned without a location).
DWORD GetItemValuePtrs(SheetState* state, const ItemRecord* item, const BYTE* buffer, const BYTE** source,
                       BYTE** working);
// Copies the item's 32-bit default from `buffer` (or the client's defaults) into the working
// block: TRUE when the value changed. FALSE for items without a location or not resettable.
BOOL CopyItemDefault(SheetState* state, const BYTE* buffer, const ItemRecord* item);

// ---------------------------------------------------------------- sheet allocations
// Zeroed private-heap memory freed with the sheet; NULL when the heap is exhausted.
void* SheetAlloc(SheetState* state, SIZE_T cb);
void FreeSheetAllocations(SheetState* state);

// ---------------------------------------------------------------- overrides and strings
SheetOverride* FindSheetOverride(SheetState* state, LONG kind, LONG id);
BOOL AddTextOverride(SheetState* state, LONG stringId, LPCWSTR text);
BOOL SetTextOverride(SheetState* state, LONG stringId, LPCWSTR text);
BOOL RemoveTextOverride(SheetState* state, LONG stringId);
void FreeSheetOverrides(SheetState* state);

// The text of a string id in the sheet's string buffer at a character offset: the sheet's
// override, an empty string for id 0, a type-256 resource for ids above 0x10000 (by their
// low 16 bits), else the module's string table. When nothing is found the buffer keeps
// what it held. NULL when the buffer cannot be made or the offset lies outside it.
WCHAR* GetSheetStringBuf(SheetState* state, HMODULE module, DWORD stringId, DWORD offset);
// Whether the string-table block that would hold the id exists in the module.
BOOL StringBlockExists(HMODULE module, DWORD stringId);
// A new private-heap buffer of 8192 bytes holding the string; NULL when it does not exist.
WCHAR* LoadStringAlloc(HMODULE module, UINT stringId);
// The value of the decimal digits at *text. Stop character 0: stops at the first
// non-digit. Otherwise non-digits are skipped up to the stop character, which is stepped
// over (the end of the text stops the scan as well). *text is left after what was read.
LONG ParseDecimal(LPCWSTR* text, WCHAR stop);
LONG ParseSignedDecimal(LPCWSTR* text, WCHAR stop);  // also a leading "-"
// A window text "#n" becomes the sheet's string n of the resource module.
void ResolveHashText(HWND hwnd, SheetState* state);

// ---------------------------------------------------------------- item copies
// The sheet's private copy of the items of the page or conditional dialog whose template id
// is pageKey, made on first use; the count (0 when there is no such page).
DWORD GetItemsForUpdate(SheetState* state, DWORD pageKey, ItemRecord** items);
// The items the page loops work on: the sheet's copy when it has one with items, else
// the descriptor's own.
DWORD GetPageItems(SheetState* state, const PageDescriptor* descriptor, const ItemRecord** items);
// The item's variable list becomes the locations its conditions read (see the source).
void RebuildVariableList(SheetState* state, ItemRecord* item, BOOL fGrouped);
// Adds the locations a script reads to *list (ended by -1, at most `capacity` entries
// with the -1; a missing list is made: 4096 bytes of private heap). The new count.
DWORD CollectScriptLocations(const ConditionScript* script, LONG** list, DWORD capacity, BOOL fDedupe);

// ---------------------------------------------------------------- function-table slots
// hwnd is any window of the sheet. Integer arguments come as the client passes them.
LONG_PTR WINAPI GetSheetInt(HWND hwnd, LONG_PTR location, LONG_PTR which);                       // 15
LONG_PTR WINAPI SetSheetInt(HWND hwnd, LONG_PTR location, LONG_PTR value, LONG_PTR which);       // 16
LONG_PTR WINAPI GetSheetString(HWND hwnd, LONG_PTR location, LONG_PTR which);                    // 17
LONG_PTR WINAPI SetSheetString(HWND hwnd, LONG_PTR location, LONG_PTR buffer, LONG_PTR cb, LONG_PTR which);  // 18
LONG_PTR WINAPI GetSheetClientContext(HWND hwnd);                                                 // 19
LONG_PTR WINAPI AddStringOverride(HWND hwnd, LONG_PTR stringId, LONG_PTR text);                  // 22
LONG_PTR WINAPI SetStringOverride(HWND hwnd, LONG_PTR stringId, LONG_PTR text);                  // 23
LONG_PTR WINAPI RemoveStringOverride(HWND hwnd, LONG_PTR stringId);                              // 24
LONG_PTR WINAPI InsertItemOption(HWND hwnd, LONG_PTR pageKey, LONG_PTR controlId, LONG_PTR group, LONG_PTR position,
                                 LONG_PTR option);  // 25
LONG_PTR WINAPI ReplaceItemOption(HWND hwnd, LONG_PTR pageKey, LONG_PTR controlId, LONG_PTR group, LONG_PTR index,
                                  LONG_PTR option);  // 26
LONG_PTR WINAPI DeleteItemOption(HWND hwnd, LONG_PTR pageKey, LONG_PTR controlId, LONG_PTR group,
                                 LONG_PTR index);  // 27
LONG_PTR WINAPI SetItemHideCondition(HWND hwnd, LONG_PTR pageKey, LONG_PTR controlId, LONG_PTR ignored,
                                     LONG_PTR condition);  // 28
LONG_PTR WINAPI SetItemDisableCondition(HWND hwnd, LONG_PTR pageKey, LONG_PTR controlId, LONG_PTR ignored,
                                        LONG_PTR condition);  // 29
LONG_PTR WINAPI HideAndDisableItem(HWND hwnd, LONG_PTR pageKey, LONG_PTR controlId);  // 30
LONG_PTR WINAPI AllocSheetWorkArea(HWND hwnd);                                         // 45
LONG_PTR WINAPI FreeSheetWorkArea(HWND hwnd);                                          // 46

}  // namespace uicore
