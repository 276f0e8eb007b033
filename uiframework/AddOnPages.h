// Add-on pages and dialogs. An add-on module brings pages of its own into the sheet (the
// builder runs them through AddOnPageProc) and modal dialogs (AddOnDialogBox with
// AddOnDialogProc). Both create the template's controls and hand every message to the
// add-on's own procedure. The add-on keeps its state in an AddOnHeader: a block in the
// sheet-state layout (so the sheet's helpers can read it) followed by the DriverInstance
// word and the add-on's data area; the add-on knows only the data area's address.
#pragma once

#include <windows.h>

#include "SheetBuilder.h"
#include "SheetState.h"
#include "mdlib/SheetTables.h"
#include "mdlib/UiServices.h"

struct DriverInstance;

namespace uicore {

class ThemeWrapper;
struct RtlLayout;

inline constexpr WCHAR kAddOnPageProp[] = u"QZ_UI_ADDONPAGEPS";
inline constexpr WCHAR kAddOnDialogProp[] = u"QZ_UI_ADDONDIALOGPS";

// The record an add-on page carries (global memory, its handle in kAddOnPageProp).
struct AddOnPageHost {
  PageInstance* pInstance;
  ThemeWrapper* pTheme;  // made on first use
  RtlLayout* pLayout;
  DriverInstance* pDriver;  // its address is the page's lParam for the add-on
};

// The parameter record an add-on hands AddOnDialogBox: one word of its own, then the
// descriptor of the dialog's page.
struct AddOnDialogParam {
  LONG_PTR lParam;
  PageDescriptor descriptor;
};

// The record an add-on dialog carries (global memory, its handle in kAddOnDialogProp).
struct AddOnDialogHost {
  DLGPROC pfnDialogProc;
  const AddOnDialogParam* pParam;
  ThemeWrapper* pTheme;
  RtlLayout* pLayout;
  DriverInstance* pDriver;  // its address is the dialog's WM_INITDIALOG lParam for the add-on
};

// The header in front of an add-on's data: the sheet-state layout (cbSettings 0), the
// DriverInstance word, then the data.
struct AddOnHeader {
  SheetState state;
  DriverInstance* pDriver;
};
inline BYTE* AddOnData(AddOnHeader* header) { return reinterpret_cast<BYTE*>(header + 1); }
// The header of a data area; NULL for NULL or for memory that is not one.
AddOnHeader* HeaderOfAddOnData(void* data);

// The dialog procedures.
INT_PTR CALLBACK AddOnPageProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK AddOnDialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Slots 31 to 40.
void* WINAPI CreateAddOnPage(const UiServiceTable* services, HWND hwndHost, DWORD cbData, DWORD templateId,
                             HMODULE hInstance);
void* WINAPI CreateAddOnDialog(const UiServiceTable* services, HWND hwndDialog, DWORD cbData, DWORD templateId,
                               HMODULE hInstance);
void WINAPI DestroyAddOnPage(void* data);
UiSession* WINAPI GetAddOnClientContext(void* data);
BOOL WINAPI IsAddOnPageLive(void* data);
BYTE* WINAPI GetAddOnWorkingBlock(void* data);
void WINAPI HideAddOnPage(void* data);
BOOL WINAPI EnableAddOnPage(void* data, HWND value, BOOL fEnable);
INT_PTR WINAPI AddOnDialogBox(LONG_PTR ignored, HMODULE hInstance, DWORD templateId, HWND hwndOwner,
                              DLGPROC pfnDialogProc, const AddOnDialogParam* paramRecord);
const PageDescriptor* WINAPI GetAddOnTemplate(void* data);

// Slots 43 and 44: the blocks after a sheet-state header (committed and working for a
// SheetState; both the DriverInstance word for an AddOnHeader).
BYTE* WINAPI GetStateOriginalBlock(SheetState* header);
BYTE* WINAPI GetStateWorkingBlock(SheetState* header);

// Slots 52 to 55: the theme and right-to-left questions of a control on an add-on page or
// dialog, answered from that window's host record.
BOOL WINAPI IsAddOnThemeActive(HWND hwndControl);
BOOL WINAPI DrawAddOnThemeBackground(HWND hwnd, HDC hdc, const RECT* rect);
BOOL WINAPI HasAddOnDecoration(HWND hwnd);
BOOL WINAPI IsAddOnDecorationSupported(HWND hwnd);

}  // namespace uicore
