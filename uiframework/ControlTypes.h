// Control types: the record of functions the page runtime calls for every item of a page.
// The core carries the built-in types 0 to 47; modules register further types above 1000.
#pragma once

#include <windows.h>

#include <span>

#include "mdlib/SheetTables.h"

namespace uicore {

inline constexpr int kControlTypeSlots = 31;  // numbered 1 to 31
inline constexpr int kBuiltInControlTypes = 48;
enum : int {
  kSlotInitItem = 1,
  kSlotUpdateItem = 2,
  kSlotOnCommand = 3,
  kSlotMatchControlId = 4,
  kSlotApplyItem = 5,
  kSlotResetItem = 6,
  kSlotDestroyItem = 7,
  kSlotOnNotify = 8,
  kSlotNeedsUpdate = 9,
  kSlotOnMeasureItem = 10,
  kSlotOnDrawItem = 11,
  kSlotMakeReadOnly = 12,
  kSlotOnCtlColor = 13,
  kSlotRegisterWindowClass = 14,    // (module, class prefix) -> BOOL
  kSlotUnregisterWindowClass = 15,  // (module, class prefix) -> BOOL
  kSlotGetTooltipText = 16,
  kSlotOnKillActive = 18,
  kSlotOnEvent1 = 19,  // slot 18 + k handles a handed-back event of kind k (1 to 13)
};
inline constexpr LONG kFirstCustomControlType = 1001;  // registered types have ids above 1000

struct ControlTypeDescriptor {
  LONG dwTypeId;
  FARPROC pfnSlot[kControlTypeSlots];  // slot n at index n - 1; NULL: the core's default

  FARPROC Slot(int n) const { return pfnSlot[n - 1]; }
};

typedef BOOL(WINAPI* PFN_RegisterWindowClass)(HMODULE module, LPCWSTR prefix);
typedef BOOL(WINAPI* PFN_UnregisterWindowClass)(HMODULE module, LPCWSTR prefix);

struct SheetState;

// The slots' functions. hwndPage is the page or dialog, item the control's ItemRecord.
typedef void(WINAPI* PFN_InitItem)(HWND hwndPage, const ItemRecord* item, SheetState* state, BOOL fFirst);
typedef void(WINAPI* PFN_ItemAction)(HWND hwndPage, const ItemRecord* item, SheetState* state);  // 2, 5, 7, 12, 18
typedef int(WINAPI* PFN_OnCommand)(HWND hwndPage, const ItemRecord* item, SheetState* state, DWORD ctrlId, DWORD code,
                                   LONG extra);
typedef BOOL(WINAPI* PFN_MatchControlId)(const ItemRecord* item, DWORD ctrlId);
typedef BOOL(WINAPI* PFN_ResetItem)(HWND hwndPage, const ItemRecord* item, SheetState* state, BOOL fQuery,
                                    const BYTE* defaults);
typedef int(WINAPI* PFN_OnNotify)(HWND hwndPage, const ItemRecord* item, SheetState* state, NMHDR* header);
typedef BOOL(WINAPI* PFN_NeedsUpdate)(const ItemRecord* item, SheetState* state);
typedef LRESULT(WINAPI* PFN_OnMeasureItem)(HWND hwndPage, const ItemRecord* item, SheetState* state, DWORD ctrlId,
                                          MEASUREITEMSTRUCT* measure);
typedef LRESULT(WINAPI* PFN_OnDrawItem)(HWND hwndPage, const ItemRecord* item, SheetState* state, DWORD ctrlId,
                                       DRAWITEMSTRUCT* draw);
typedef HBRUSH(WINAPI* PFN_OnCtlColor)(HWND hwndPage, const ItemRecord* item, SheetState* state, HDC hdc,
                                       UINT message);
typedef LPCWSTR(WINAPI* PFN_GetTooltipText)(HWND hwndPage, const ItemRecord* item, SheetState* state, DWORD ctrlId,
                                            POINT* mouse);
// Handed-back events: kind 2 carries the value and data, the other kinds only the default.
typedef LONG_PTR(WINAPI* PFN_OnValueEvent)(HWND hwndCtl, const ItemRecord* item, SheetState* state, LONG_PTR value,
                                           LONG_PTR data, LONG_PTR defResult);
typedef LONG_PTR(WINAPI* PFN_OnEvent)(HWND hwndCtl, const ItemRecord* item, SheetState* state, LONG_PTR defResult);

// The built-in types in ascending id order.
std::span<const ControlTypeDescriptor> BuiltInControlTypes();

// Calls slot 14 (or 15) of every type that has one, in order, with the module and prefix;
// stops at the first call that answers FALSE and then answers FALSE (TRUE otherwise, also
// when no type has the slot).
BOOL CallWindowClassSlots(std::span<const ControlTypeDescriptor> types, int slot, HMODULE module, LPCWSTR prefix);
BOOL RegisterBuiltInClasses(HMODULE module, LPCWSTR prefix);
BOOL UnregisterBuiltInClasses(HMODULE module, LPCWSTR prefix);

}  // namespace uicore
