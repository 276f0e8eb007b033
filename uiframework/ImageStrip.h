// The image strip: the core's window class for clickable pictures. A background picture
// with small overlay images (entries) laid over it, each standing for one value; a click
// selects the entry under the pointer (pixel-exactly, through the entry's mask) and
// deselects the others of its group. The class knows nothing of settings: it keeps
// entries, draws them, hit-tests them and tells its parent through WM_NOTIFY.
#pragma once

#include <windows.h>
#include <wingdi.h>
#include <winuser.h>

#include "CoreWindowClass.h"

namespace uicore {

inline constexpr WCHAR kImageStripSuffix[] = u"_Image";

// Window style bits (low word).
enum ImageStripStyle : DWORD {
  ISS_NOFOCUS = 0x0002,      // never takes the focus
  ISS_RAISED = 0x0004,       // raised 3-D border
  ISS_SUNKEN = 0x0008,       // sunken 3-D border (wins over raised)
  ISS_NOTIFY = 0x0010,       // sends notifications 1, 2, 3, 6 and 7 (4 always)
  ISS_DIB = 0x0020,          // device-independent bitmaps with palettes, drawn centred; no mouse selection
  ISS_TRANSPARENT = 0x0040,  // what lies under the control is the background
  ISS_DOUBLEEDGE = 0x0100,   // two-pixel border; background brush from WM_CTLCOLORLISTBOX
};

enum ImageStripMessage : UINT {
  IMSM_ADDITEMS = 1024,
  IMSM_INSERTITEMS = 1025,
  IMSM_DELETEITEM = 1026,
  IMSM_SELECTITEM = 1027,
  IMSM_GETSELCOUNT = 1028,
  IMSM_GETSELITEMS = 1029,
  IMSM_RESETCONTENT = 1030,
  IMSM_GETCOUNT = 1031,
  IMSM_GETITEMS = 1032,
  IMSM_CLEARGROUP = 1033,
  IMSM_SETITEMENABLED = 1034,
  IMSM_HITTEST = 1035,
};

enum ImageStripNotification : UINT {
  ISN_QUERYSELECT = 1,
  ISN_HOTTRACK = 2,
  ISN_PREDRAWITEM = 3,
  ISN_SELECTED = 4,
  ISN_TOOLTIP = 5,  // sent by the image control type on the strip's behalf
  ISN_POSTDRAWITEM = 6,
  ISN_POSTPAINT = 7,
};

// How a caller describes one entry or the background.
struct ImageStripItem {
  INT32 x;             // left edge relative to the background's left edge
  INT32 y;             // top edge relative to the background's top edge
  INT32 key;           // the entry's value
  INT32 group;         // at most one entry of a group is selected
  UINT32 hModule2;     // second module to load the bitmap from
  UINT32 hModule1;     // first module to load the bitmap from
  INT32 fThreeFrames;  // three frames side by side (normal, selected, mask), else two (selected, mask)
  UINT32 idBitmap;     // resource id (low word); with no module a ready HBITMAP or global DIB handle
  INT32 fEnabled;      // the mouse can hit the entry
  INT32 nOrder;        // drawing order, ascending
};
static_assert(sizeof(ImageStripItem) == 40);

// What the parent hears with WM_NOTIFY (wParam 0).
struct ImageStripNotify {
  NMHDR hdr;
  INT32 key, group;
  INT32 x, y, cx, cy;
  HDC hdc;
};

struct ImageStripEntry {
  INT32 x, y;
  INT32 left, top;  // of the frame rectangle, both 0
  INT32 cx, cy;     // frame size
  INT32 key, group;
  BOOL fThreeFrames;
  BOOL fSelected;
  HBITMAP hbm;
  HGLOBAL hDib;
  HPALETTE hpal;
  BOOL fEnabled;
  INT32 nOrder;
};

struct ImageStripState {
  DWORD nStyle;
  DWORD fRuntime;  // kStripDisabled ...
  BOOL fNeedsSort;
  HCURSOR hcurHover, hcurPressed;
  INT32 nCount, nCapacity;
  RECT rcBackground;
  HBITMAP hbmBackground;
  HGLOBAL hDibBackground;
  HPALETTE hpalBackground;
  WCHAR* pszText;
  ImageStripEntry* pEntries;
};

enum : DWORD {
  kStripDisabled = kRuntimeDisabled,
  kStripHidden = kRuntimeHidden,
  kStripCaptured = kRuntimeCaptured,
  kStripRedrawOff = 0x8,
  kStripFocused = 0x10,
};

inline constexpr COLORREF kTransparentKey = RGB(0, 128, 0);
inline constexpr int kImageStripCapacityStep = 5;

// Descriptor slots 14 and 15 of the image control type: the class "<prefix>_Image".
BOOL WINAPI RegisterImageStripClass(HMODULE module, LPCWSTR prefix);
BOOL WINAPI UnregisterImageStripClass(HMODULE module, LPCWSTR prefix);

LRESULT CALLBACK ImageStripWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// The palette of a packed DIB of 1, 4 or 8 bits per pixel; NULL for other depths and for a
// DIB whose header or colour table does not fit in `size` bytes.
HPALETTE CreateDibPalette(const BYTE* dib, SIZE_T size);

}  // namespace uicore
