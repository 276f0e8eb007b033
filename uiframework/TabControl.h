// The core's own tab control. The rectangle a page template gives it is the tab body; the
// tab items are laid out outside it, in rows above (or columns to the left), and the
// window grows outward to hold them. The body lets the mouse through, so the controls
// placed under it stay usable. At most 20 tab items, each with a label and a value;
// selection changes are told to the parent with WM_COMMAND.
#pragma once

#include <windows.h>
#include <wingdi.h>
#include <winuser.h>

namespace uicore {

inline constexpr WCHAR kTabControlSuffix[] = u"_TabControl";
inline constexpr int kMaxTabItems = 20;

enum : DWORD { TCXS_VERTICAL = 0x0040 };  // tab items in columns on the left

enum TabControlMessage : UINT {
  TCXM_ADDTAB = 1024,
  TCXM_SETITEMDATA = 1025,
  TCXM_INSERTTAB = 1026,
  TCXM_DELETETAB = 1027,
  TCXM_FINDTEXT = 1028,
  TCXM_FINDDATA = 1029,
  TCXM_GETCOUNT = 1030,
  TCXM_GETCURSEL = 1031,
  TCXM_SETCURSEL = 1032,
  TCXM_GETTEXTLEN = 1033,
  TCXM_GETTEXT = 1034,
  TCXM_GETTABWIDTH = 1035,
  TCXM_GETTABHEIGHT = 1036,
  TCXM_SETTABWIDTH = 1037,
  TCXM_SETTABHEIGHT = 1038,
  TCXM_GETITEMDATA = 1039,
};

// WM_COMMAND codes (high word of wParam).
enum : WORD {
  TCXN_SELCHANGE = 0,    // the selection changed
  TCXN_SELCHANGING = 1,  // may it change? a nonzero answer cancels
};

struct TabControlItem {
  LONG lItemData;  // -1 when added
  RECT rcTab;      // client coordinates
  RECT rcText;     // rcTab inset by 5
  WCHAR* pszText;  // private-heap copy
};

struct TabControlState {
  INT32 iCurSel;
  INT32 cxTab, cyTab;
  INT32 cyBand, cxBand;
  INT32 nItems, nLines;
  HWND hwndSelf, hwndParent;
  BOOL fVertical;
  BOOL fSelSet;
  RECT rcBody;    // parent coordinates
  RECT rcWindow;  // the body with the band added
  HFONT hfontSelected, hfontNormal;
  TabControlItem* pItems[kMaxTabItems];
  BOOL fMoving;
};

BOOL WINAPI RegisterTabControlClass(HMODULE module, LPCWSTR prefix);
BOOL WINAPI UnregisterTabControlClass(HMODULE module, LPCWSTR prefix);
LRESULT CALLBACK TabControlWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

}  // namespace uicore
