// The control-type framework: finding an item's control type (built in, or registered by a
// module at run time), calling its slots with the core's defaults, the control events
// items report to the UI DLL and the events the UI DLL hands back, the hide and disable
// conditions of an item, and the refresh loop that runs after every change until the
// settings are stable.
#pragma once

#include <windows.h>

#include <vector>

#include "ControlTypes.h"
#include "SheetState.h"
#include "mdlib/ControlEvent.h"
#include "mdlib/SheetTables.h"

namespace uicore {

// What the page runtime, the sheet frame and the item texts lend the framework. The
// members start filled (message list A, the item-text loader and the conditional-dialog
// procedure) except the listeners' notice, which the sheet frame lends. Every member may
// be NULL; the framework then does without it as noted.
struct PageRuntimeHooks {
  // Message list A after a change: the button the user chose (1 without it).
  int(WINAPI* pfnCheckChangeMessages)(SheetState* state, HWND hwndPage);
  // Tells the sheet's listener windows that the settings changed (message 2027, wParam).
  void(WINAPI* pfnNotifyListeners)(SheetState* state, WPARAM wParam);
  // The text of an item's text id (no text without it).
  LPCWSTR(WINAPI* pfnLoadItemText)(SheetState* state, const ItemRecord* item, DWORD textId);
  // The dialog procedure of conditional dialogs (no dialog is shown without it).
  DLGPROC pfnConditionalDialogProc;
};
PageRuntimeHooks& RuntimeHooks();

// The entry points of the function table answer a whole machine word, as the client reads
// every slot's answer.

// ---------------------------------------------------------------- registry and look-up
// Slot 41: a private copy of the descriptor keyed by its type id; FALSE when the id is
// already registered. Then slot 14 with the two parameters decides, when the type has it.
LONG_PTR WINAPI RegisterControlType(const ControlTypeDescriptor* descriptor, LONG_PTR param1, LONG_PTR param2);
// Slot 42: slot 15 with the parameters, then the id leaves the registry (FALSE when it was
// not registered).
LONG_PTR WINAPI UnregisterControlType(const ControlTypeDescriptor* descriptor, LONG_PTR param1,
                                      LONG_PTR param2);
// The registered copy of a custom type (ids above 1000 only), or NULL.
const ControlTypeDescriptor* FindRegisteredControlType(LONG typeId);
// Empties the registry (at DLL detach).
void FreeControlTypeRegistry();
// The item's type: the sheet's cached descriptor, the registry (above 1000) or the built-in
// table; a hit is cached in the sheet. NULL when the type is unknown.
const ControlTypeDescriptor* FindControlType(const ItemRecord* item, SheetState* state);

// ---------------------------------------------------------------- slot dispatchers
void InitItem(HWND hwndPage, const ItemRecord* item, SheetState* state, BOOL fFirst);
void UpdateItem(HWND hwndPage, const ItemRecord* item, SheetState* state);
int OnItemCommand(HWND hwndPage, const ItemRecord* item, SheetState* state, DWORD ctrlId, DWORD code, LONG extra);
BOOL MatchControlId(const ItemRecord* item, SheetState* state, DWORD ctrlId);
void ApplyItem(HWND hwndPage, const ItemRecord* item, SheetState* state);
BOOL ResetItem(HWND hwndPage, const ItemRecord* item, SheetState* state, BOOL fQuery, const BYTE* defaults);
void DestroyItem(HWND hwndPage, const ItemRecord* item, SheetState* state);
int OnItemNotify(HWND hwndPage, const ItemRecord* item, SheetState* state, NMHDR* header);
BOOL NeedsUpdate(const ItemRecord* item, SheetState* state);
LRESULT OnMeasureItem(HWND hwndPage, const ItemRecord* item, SheetState* state, DWORD ctrlId,
                      MEASUREITEMSTRUCT* measure);
LRESULT OnDrawItem(HWND hwndPage, const ItemRecord* item, SheetState* state, DWORD ctrlId, DRAWITEMSTRUCT* draw);
void MakeReadOnly(HWND hwndPage, const ItemRecord* item, SheetState* state);
HBRUSH OnCtlColor(HWND hwndPage, const ItemRecord* item, SheetState* state, HDC hdc, UINT message);
LPCWSTR GetTooltipText(HWND hwndPage, const ItemRecord* item, SheetState* state, DWORD ctrlId, POINT* mouse);
void OnKillActive(HWND hwndPage, const ItemRecord* item, SheetState* state);
// The default of slot 9: a location of the item's variable list (ended by -1) holds a
// different 32-bit value in the working block than in the committed block.
BOOL VariablesChanged(const ItemRecord* item, SheetState* state);
// A handed-back event of kind 1 to 13 goes to slot 18 + kind; otherwise (or without the
// type or the slot) the default result.
LONG_PTR DispatchControlEvent(HWND hwndCtl, const ItemRecord* item, SheetState* state, LONG_PTR value, DWORD kind,
                              LONG_PTR data, LONG_PTR defResult);

// ---------------------------------------------------------------- control events
// Slot 13: the UI DLL hands an event back. FALSE for NULL, without a sheet on the control's
// top-level window, or for an event without an item (whose result becomes 1).
LONG_PTR WINAPI DefControlEventProc(ControlEvent* event);
// Reports an item's event to the UI DLL; the sink's answer. An event id of 0 or less
// sends nothing and answers 0.
LONG_PTR SendControlEvent(HWND hwnd, SheetState* state, DWORD ctrlId, LONG_PTR value, LONG eventId, DWORD kind,
                          const ItemRecord* item, LONG_PTR data);
// The same with the caller's settings block and no read-only mark (kinds 12 and 13).
LONG_PTR SendControlEventEx(HWND hwnd, SheetState* state, DWORD ctrlId, LONG_PTR value, LONG eventId, DWORD kind,
                            const ItemRecord* item, LONG_PTR data, BYTE* settings);
// Kind 14: the answer (a text above 0xFFFF, else a string id; 0 none).
LONG_PTR SendTooltipEvent(HWND hwnd, SheetState* state, DWORD ctrlId, LONG eventId, const ItemRecord* item,
                          const POINT* mouse);
// Kind 15 for one entry of the item's list.
LONG_PTR SendListEntryEvent(HWND hwnd, const ItemRecord* item, SheetState* state, LONG_PTR value, LONG_PTR data);
// A page, dialog or group event (no item, the template id as control id): 1 when no sink
// takes it.
LONG_PTR SendPageEvent(HWND hwnd, SheetState* state, DWORD templateId, LONG eventId, DWORD kind, LONG_PTR value,
                       LONG_PTR data);
// The tooltip text of an item: the UI DLL's answer to kind 14, else slot 16's.
LPCWSTR GetItemTooltip(HWND hwndPage, const ItemRecord* item, SheetState* state, DWORD ctrlId, POINT* mouse);

// ---------------------------------------------------------------- conditions and refresh
// Hides, shows, disables and enables the item's control by its conditions, forcing the
// item's hidden or disabled value on the transition.
void ApplyItemConditions(HWND hwndPage, const ItemRecord* item, SheetState* state);
// ShowWindow, or a deferred show or hide while a refresh pass holds a position handle.
void ShowItemWindow(HWND hwnd, int cmd, SheetState* state);
BOOL IsReadOnlyControl(SheetState* state, DWORD ctrlId);
// The items of the page followed by those of its shown item groups.
std::vector<const ItemRecord*> PageItemsWithGroups(SheetState* state, HWND hwndPage,
                                                   const PageDescriptor* descriptor);
// Slot 1 (not first) for every item: the controls show the working block again.
void ReloadPageItems(SheetState* state, HWND hwndPage, const PageDescriptor* descriptor);
// Slot 2 for every item, then the listeners with wParam 1.
void UpdatePageItems(SheetState* state, HWND hwndPage, const PageDescriptor* descriptor);
// Whether the working block differs from the client's buffer where the sheet's kind
// looks: the DEVMODE block of a document sheet, the printer block of a device sheet.
BOOL WorkingDiffersFromClient(SheetState* state);
void RefreshPageControls(SheetState* state, HWND hwndPage, const PageDescriptor* descriptor);
// Shows the first conditional dialog whose condition holds, if any.
void RunConditionalDialogs(SheetState* state);
LONG_PTR WINAPI ShowConditionalDialog(HWND hwnd);  // slot 20
int HandleItemCommand(SheetState* state, HWND hwndPage, DWORD ctrlId, DWORD code, LONG extra,
                      const PageDescriptor* descriptor);
int HandleItemNotify(NMHDR* header, SheetState* state, HWND hwndPage, const PageDescriptor* descriptor);

inline constexpr UINT kListenerMessage = 2027;
inline constexpr UINT kPsmChanged = 1128;
inline constexpr UINT kDeferHide = SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_HIDEWINDOW;  // 151
inline constexpr UINT kDeferShow = SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW;  // 87
static_assert(kDeferHide == 151 && kDeferShow == 87);

}  // namespace uicore
