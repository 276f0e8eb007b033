// Help, tooltips and message boxes of the sheet: the sheet's help file (WinHelp, or HTML
// Help for a ".chm" name), the core's own tooltip window that shows an item's text when the
// mouse rests on a control, the message boxes owned by the sheet's frame, and the keyboard
// hook that brings F1 to the core's modal dialogs.
#pragma once

#include <windows.h>

#include "SheetBuilder.h"
#include "SheetState.h"
#include "mdlib/SheetTables.h"

namespace uicore {

inline constexpr UINT_PTR kTooltipTimerId = 1000;
inline constexpr UINT kTooltipTimerMs = 750;
inline constexpr WCHAR kTooltipClassSuffix[] = u"_Tooltip";
inline constexpr WCHAR kHtmlHelpLibrary[] = u"HHCTRL.OCX";

// HTML Help commands the WinHelp commands map to.
enum HtmlHelpCommand : UINT {
  kHhDisplayTopic = 0,
  kHhHelpContext = 15,
  kHhTpHelpContextMenu = 16,
  kHhTpHelpWmHelp = 17,
  kHhCloseAll = 18,
};
typedef HWND(WINAPI* PFN_HtmlHelpW)(HWND hwndCaller, LPCWSTR file, UINT command, DWORD_PTR data);

// A WinHelp command (HELP_CONTEXT, HELP_QUIT, HELP_CONTENTS, HELP_CONTEXTMENU, HELP_WM_HELP)
// on the sheet's help file, sheet string 700 of the resource module: a ".chm" name (any
// case) goes to HTML Help as written, any other name to WinHelp in the folder of the
// resource module's file. 0 without a help file name.
LONG_PTR ShowHelp(SheetState* state, HWND hwnd, UINT command, ULONG_PTR data);
// HtmlHelpW with the command mapped; 0 for another command or without HHCTRL.OCX's HtmlHelpW.
LONG_PTR CallHtmlHelp(HWND hwnd, LPCWSTR file, UINT command, ULONG_PTR data);
// Help on the control with the focus when it belongs to an item with a help context, else
// on the page's help context; nothing when neither has one.
LONG_PTR ShowItemHelp(SheetState* state, HWND page, const PageDescriptor* descriptor);

// ---------------------------------------------------------------- tooltips
// Control type 37's window-class slots: "<prefix>_Tooltip".
BOOL WINAPI RegisterTooltipClass(HMODULE module, LPCWSTR prefix);
BOOL WINAPI UnregisterTooltipClass(HMODULE module, LPCWSTR prefix);
LRESULT CALLBACK TooltipWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// The tooltip window of a state (a sheet state or an add-on header, both of the SheetState
// layout), owned by `owner`, hidden and of size 0. The state's tooltip font is made with it.
HWND CreateTooltipWindow(HGLOBAL hState, HWND owner);
// Hides the state's tooltip window when it is visible.
void HideTooltip(SheetState* state);
// One tick of the tooltip timer: shows the text of the item under a resting cursor, or hides.
void TooltipTick(SheetState* state, HWND tooltip);
// Among the page's items whose controls are visible and contain the screen point, the
// innermost; its control window in *control. NULL when none.
const ItemRecord* FindItemAtPoint(SheetState* state, HWND page, const PageDescriptor* descriptor, POINT screen,
                                  HWND* control);

// ---------------------------------------------------------------- message boxes
// Slot 49: a message box owned by the frame of the sheet that owns hwnd; 0 without a sheet.
LONG_PTR WINAPI SheetMessageBox(HWND hwnd, LPCWSTR text, LPCWSTR caption, UINT type);
// The mouse capture is cancelled first; a right-to-left sheet shows its own message box.
int SheetMessageBoxCore(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);

// ---------------------------------------------------------------- keyboard hook
// F1 going down without Ctrl or Shift in the active dialog of the core that carries a
// SheetState in DWL_USER becomes WM_KEYDOWN to that dialog and is consumed.
LRESULT CALLBACK SheetKeyboardHook(int code, WPARAM wParam, LPARAM lParam);
// Installs the thread's hook when the state has none, and counts a use.
void AcquireSheetKeyboardHook(SheetState* state, HMODULE module);
// Releases a use; the hook goes at 0.
void ReleaseSheetKeyboardHook(SheetState* state);

}  // namespace uicore
