// Control type 36: a tab control that switches between item groups on one page. Option 0
// of the item gives the tab size (the core's own tab control only); every further option
// is one tab, present while its condition holds, whose label may start with a group prefix
// "g," naming item group g - 1 of the extra item table. The setting holds the selected tab
// index; the selected tab's group is shown and the other tabs' groups are removed. The
// control is either the core's own "_TabControl" or the system's "SysTabControl32".
#pragma once

#include <windows.h>

#include <string>

#include "ControlTypes.h"

namespace uicore {

inline constexpr DWORD kTypeTabGroup = 36;
inline constexpr WCHAR kSystemTabClass[] = u"SysTabControl32";
inline constexpr WCHAR kOldTabProcProp[] = u"QZ4JOLDTABPROC";
// Posted to the page on every paint of a subclassed system tab control: the page repaints
// the trackbars and icons lying over it.
inline constexpr UINT kTabPaintedMessage = WM_USER + 1;
static_assert(kTabPaintedMessage == 1025);

// A tab label split from its group prefix: one to three decimal digits and a comma at the
// very start. lGroup is the prefix's number (0 without a prefix).
struct TabLabel {
  LONG lGroup;
  std::u16string label;
};
TabLabel ParseTabLabel(LPCWSTR text);
// The tab size text "w,h" (ended by ';' or the end), in dialog units; FALSE when it is not one.
BOOL ParseTabSize(LPCWSTR text, LONG* width, LONG* height);

void WINAPI TabGroupInitItem(HWND hwndPage, const ItemRecord* item, SheetState* state, BOOL fFirst);
void WINAPI TabGroupUpdateItem(HWND hwndPage, const ItemRecord* item, SheetState* state);
int WINAPI TabGroupOnCommand(HWND hwndPage, const ItemRecord* item, SheetState* state, DWORD ctrlId, DWORD code,
                             LONG extra);
void WINAPI TabGroupApplyItem(HWND hwndPage, const ItemRecord* item, SheetState* state);
BOOL WINAPI TabGroupResetItem(HWND hwndPage, const ItemRecord* item, SheetState* state, BOOL fQuery,
                              const BYTE* defaults);
void WINAPI TabGroupDestroyItem(HWND hwndPage, const ItemRecord* item, SheetState* state);
int WINAPI TabGroupOnNotify(HWND hwndPage, const ItemRecord* item, SheetState* state, NMHDR* header);
LONG_PTR WINAPI TabGroupOnEvent1(HWND hwndCtl, const ItemRecord* item, SheetState* state, LONG_PTR defResult);
LONG_PTR WINAPI TabGroupOnEvent2(HWND hwndCtl, const ItemRecord* item, SheetState* state, LONG_PTR value,
                                 LONG_PTR data, LONG_PTR defResult);
// Fills descriptor slots of type 36 (the class slots 14 and 15 included).
void FillTabGroupType(ControlTypeDescriptor* type);

}  // namespace uicore
