// The sheet's theme context and right-to-left layout, both kept in its SheetInfo.
//
// The theme context is a ThemeWrapper opened on first use for the control that asks, with
// the class list "Window,Dialog,TabCtrl"; through it controls paint their parent's themed
// background. The right-to-left layout exists for a Hebrew or Arabic language module: on
// systems that mirror windows (WS_EX_LAYOUTRTL) the sheet is mirrored as a whole; elsewhere
// every control is flipped and right-aligned one by one, and horizontal scroll bars and
// trackbars are subclassed so that their positions run from right to left.
#pragma once

#include <windows.h>

#include "ServiceBridge.h"
#include "mdlib/SheetTables.h"

namespace uicore {

class ThemeWrapper;
struct SheetInfo;

typedef int(WINAPI* PFN_RtlMessageBox)(HWND hwnd, LPCWSTR text, LPCWSTR caption, UINT type);

// Private-heap memory.
struct RtlLayout {
  BOOL fMirror;             // the system mirrors windows: WS_EX_LAYOUTRTL is used
  LONG nExpectedPages;      // the page count reported when the layout was made
  PFN_RtlMessageBox pfnMessageBox;  // NULL: MessageBoxW
  DWORD dwOsClass;
};

inline constexpr WCHAR kOldScrollProcProperty[] = u"QZ4JOLDSBPROC";

// ---------------------------------------------------------------- theme context
// Slot 47: the control's grandparent must carry a SheetInfo; its theme context is made
// when there is none. TRUE when the theme data is open and the theme is active.
BOOL WINAPI IsPageThemed(HWND hwndControl);
// Slot 48: DrawThemeParentBackground through the theme context of the control's
// grandparent's sheet; FALSE when there is none or the drawing failed.
BOOL WINAPI DrawPageThemeBackground(HWND hwnd, HDC hdc, const RECT* rect);
// SetWindowTheme through the same context; E_FAIL when there is none.
HRESULT SetPageWindowTheme(HWND hwnd, LPCWSTR subAppName, LPCWSTR subIdList);
// Closes and frees a sheet's theme context (when the SheetInfo goes).
void DestroyThemeContext(SheetInfo* info);

// ---------------------------------------------------------------- right-to-left layout
// The mirror flag for an OS class: Windows 98, Me, 2000 and XP mirror windows.
BOOL OsMirrorsWindows(DWORD osClass);
// The layout of a new sheet, or NULL when the sheet reads left to right: it exists only with
// the new shell, a right-to-left language module and the client's wish for decoration.
RtlLayout* CreateRtlLayout(const Services* services, UiSession* session);
void DestroyRtlLayout(RtlLayout* layout);

// Slot 50: TRUE when the window's sheet has a right-to-left layout.
BOOL WINAPI HasSheetDecoration(HWND hwnd);
// Slot 51: the layout's mirror flag; FALSE without a layout.
BOOL WINAPI IsSheetDecorationSupported(HWND hwnd);

// A page's WM_INITDIALOG: the page reads right to left, and so do the frame, its tab
// control and its buttons when the tab control holds every page that was expected.
void PrepareRtlPage(const RtlLayout* layout, HWND page);
// Conditional dialogs and the About box.
void PrepareRtlDialog(const RtlLayout* layout, HWND dialog);

// Adjusting a template's controls one by one (only without the mirror flag). The cursor
// follows the page's items through the template's controls in order.
struct RtlItemCursor {
  const ItemRecord* pItems = nullptr;
  DWORD dwCount = 0;
  LONG iCurrent = -1;  // the current item; -1 none
  BOOL fStarted = FALSE;
};
// x := parent client width - x - width.
inline int FlipControlX(int parentClientWidth, int x, int width) { return parentClientWidth - x - width; }
// Styles of one control before its creation, by its item's type; FALSE when the control was
// left as it is.
BOOL AdjustControlForRtl(RtlItemCursor* cursor, DWORD controlId, DWORD* style, DWORD* exStyle);
// The alignment of a static control flipped: SS_LEFT and SS_RIGHT exchanged.
DWORD FlipStaticAlignment(DWORD style);

// MessageBoxW (or the layout's function) reading right to left.
int RtlMessageBox(const RtlLayout* layout, HWND hwnd, LPCWSTR text, LPCWSTR caption, UINT type);

// Horizontal scroll bars and trackbars whose positions run from right to left; only for a
// layout without the mirror flag. FALSE when nothing was subclassed.
BOOL SubclassScrollBarRtl(const RtlLayout* layout, HWND scrollBar);
BOOL SubclassTrackbarRtl(const RtlLayout* layout, HWND trackbar);
// Removes the property and puts the old procedure back.
BOOL UnsubclassRtl(HWND hwnd);

}  // namespace uicore
