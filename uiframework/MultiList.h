// The ordered multi-selection list: control type 14 binds a multiple-selection list box to
// an array of 32-bit values at the item's location (the item's size counts the values).
// The client supplies the entries at run time; the core keeps the selected values in the
// order the user selected them, up to the array's capacity, the oldest dropping out first.
// A first entry with value 0 (the item's first option's text) stands for nothing selected.
#pragma once

#include <windows.h>

#include <cstddef>

#include "ControlTypes.h"
#include "mdlib/ControlEvent.h"

namespace uicore {

enum : DWORD { kTypeMultiList = 14 };

inline constexpr int kMultiListMaxEntries = 256;
inline constexpr int kMultiListTextChars = 41;  // without the terminating zero

struct MultiListEntry {
  WCHAR szText[kMultiListTextChars + 1];
  INT32 lValue;
  INT32 lListIndex;
};
static_assert(sizeof(MultiListEntry) == 92);

// The sheet's work area (AllocSheetWorkArea) as the list type keeps it.
struct MultiListState {
  INT32 lFillState;  // 0: rebuild at the next update; else ask the client whether the list is still valid
  INT32 cEntries;
  INT32 cSelected;
  INT32 iFirstSelected;  // list indexes of the selected entries
  INT32 iLastSelected;
  MultiListEntry entries[kMultiListMaxEntries];
  INT32 lSelectedValues[kMultiListMaxEntries];   // in selection order
  INT32 iSelectedIndexes[kMultiListMaxEntries];  // their list indexes
};
static_assert(sizeof(MultiListState) == 25620);
static_assert(offsetof(MultiListState, entries) == 20);
static_assert(offsetof(MultiListState, lSelectedValues) == 20 + 256 * 92);
static_assert(offsetof(MultiListState, iSelectedIndexes) == 20 + 256 * 92 + 1024);

// What the client hands the enumeration callback for each entry.
struct MultiListClientEntry {
  DWORD dwValue;  // nonzero; 0 is the none entry
  LPCWSTR pszText;
};

// The enumeration callback. Event kind 1 of a list carries it as its value, the work area as
// its data and the callback's write position (the next entry's number) in the reserved word;
// the client calls it once per entry with that event record. Answers 1 (0 for bad arguments
// or a full list).
LONG WINAPI MultiListAddEntry(ControlEvent* event, const MultiListClientEntry* entry);
typedef LONG(WINAPI* PFN_MultiListAddEntry)(ControlEvent* event, const MultiListClientEntry* entry);

void MultiListUpdate(HWND hwndPage, const ItemRecord* item, SheetState* state);
// LBN_SELCHANGE and LBN_SELCANCEL store the selection: 1 when the setting changed.
int MultiListCommand(HWND hwndPage, const ItemRecord* item, SheetState* state, DWORD ctrlId, DWORD code);
BOOL MultiListReset(HWND hwndPage, const ItemRecord* item, SheetState* state, BOOL fQuery, const BYTE* defaults);

// Fill the descriptor slots of type 14.
void FillMultiListType(ControlTypeDescriptor* types, size_t count);

}  // namespace uicore
