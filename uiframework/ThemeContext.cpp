/*
 * Finds the SheetInfo record that a sheet hangs on its window as a property, locks it for the
 * length of one call, and works with the two things kept in it: the theme wrapper and the
 * right-to-left layout. The theme calls look at the control's grandparent alone, while the
 * decoration queries go through SheetInfoLock::FromWindow. The layout's fMirror flag then splits
 * the right-to-left work. With it, windows get WS_EX_LAYOUTRTL; without it, they get reading-order
 * and alignment styles, and scroll bars and trackbars are subclassed to turn their positions
 * round.
 */
#include "ThemeContext.h"

#include <commctrl.h>
#include <prsht.h>

#include <new>

#include "ModuleState.h"
#include "PrivateHeap.h"
#include "SheetInfo.h"
#include "ThemeWrapper.h"

namespace uicore {

// ---------------------------------------------------------------- sheet record
HGLOBAL GetParentSheetInfo(HWND hwnd) {
  // The walk begins at the window itself, so a sheet's own handle works too. GetParent gives the
  // owner of an owned popup, so the search can pass from a dialog to the window that owns it.
  for (HWND w = hwnd; w != nullptr; w = GetParent(w))
    if (HANDLE h = GetPropW(w, kSheetInfoProperty)) return static_cast<HGLOBAL>(h);
  return nullptr;
}

SheetInfoLock::SheetInfoLock(HGLOBAL handle) : handle_(handle) {
  if (handle_ != nullptr) info_ = static_cast<SheetInfo*>(GlobalLock(handle_));
  // A handle that could not be locked is dropped, so the destructor unlocks exactly what was
  // locked here.
  if (info_ == nullptr) handle_ = nullptr;
}

SheetInfoLock::~SheetInfoLock() {
  if (handle_ != nullptr) GlobalUnlock(handle_);
}

// ---------------------------------------------------------------- theme context
namespace {

// The sheet of the control's grandparent (the page's frame), which must carry the record
// itself.
SheetInfoLock GrandparentSheet(HWND hwndControl) {
  HWND parent = hwndControl ? GetParent(hwndControl) : nullptr;
  HWND grandparent = parent ? GetParent(parent) : nullptr;
  // The lock is built directly in the caller's variable, so the record stays locked until the
  // caller's scope ends.
  return SheetInfoLock(grandparent ? static_cast<HGLOBAL>(GetPropW(grandparent, kSheetInfoProperty)) : nullptr);
}

}  // namespace

BOOL WINAPI IsPageThemed(HWND hwndControl) {
  SheetInfoLock info = GrandparentSheet(hwndControl);
  if (!info) return FALSE;
  // The wrapper is made once, and later controls of the sheet share it. It is kept even when no
  // theme data could be opened, so the answer is then FALSE without another attempt here.
  if (info->pThemeContext == nullptr) info->pThemeContext = CreateThemeWrapper(hwndControl, kSheetThemeClasses);
  ThemeWrapper* theme = info->pThemeContext;
  return theme != nullptr && theme->IsThemeOpen() && theme->IsThemeActive();
}

BOOL WINAPI DrawPageThemeBackground(HWND hwnd, HDC hdc, const RECT* rect) {
  SheetInfoLock info = GrandparentSheet(hwnd);
  // Painting does not create the wrapper: until IsPageThemed or SetPageWindowTheme has made one,
  // the answer is FALSE.
  if (!info || info->pThemeContext == nullptr) return FALSE;
  return SUCCEEDED(info->pThemeContext->DrawThemeParentBackground(hwnd, hdc, rect));
}

HRESULT SetPageWindowTheme(HWND hwnd, LPCWSTR subAppName, LPCWSTR subIdList) {
  SheetInfoLock info = GrandparentSheet(hwnd);
  if (!info) return E_FAIL;
  // The wrapper is needed just for its bound SetWindowTheme entry; whether its theme data opened
  // does not matter here.
  if (info->pThemeContext == nullptr) info->pThemeContext = CreateThemeWrapper(hwnd, kSheetThemeClasses);
  return info->pThemeContext ? info->pThemeContext->SetWindowTheme(hwnd, subAppName, subIdList) : E_FAIL;
}

void DestroyThemeContext(SheetInfo* info) {
  if (info == nullptr) return;
  DestroyThemeWrapper(info->pThemeContext);
  // Clearing the pointer makes a second call harmless, and keeps the record from pointing at freed
  // memory.
  info->pThemeContext = nullptr;
}

// ---------------------------------------------------------------- layout
BOOL OsMirrorsWindows(DWORD osClass) {
  return osClass == kOsWindows98 || osClass == kOsWindowsMe || osClass == kOsWindows2000 || osClass == kOsWindowsXP;
}

// A NULL result covers both a sheet that reads left to right and a failed allocation. The page,
// dialog and subclassing functions below accept it and then do nothing.
RtlLayout* CreateRtlLayout(const Services* services, UiSession* session) {
  if (!ModuleState().fNewShell) return nullptr;
  if (!IsRightToLeft(services, session) || !WantsSheetDecoration(services, session)) return nullptr;
  void* memory = PrivateAlloc(sizeof(RtlLayout));
  if (memory == nullptr) return nullptr;
  auto* layout = new (memory) RtlLayout{};
  layout->dwOsClass = GetOsClass();
  layout->fMirror = OsMirrorsWindows(layout->dwOsClass);
  // PrepareRtlPage compares this count with the tab control's to decide whether the frame may be
  // changed as well.
  layout->nExpectedPages = GetReportedPageCount(services, session);
  layout->pfnMessageBox = nullptr;
  return layout;
}

// RtlLayout holds plain values alone, so its memory goes back without a destructor call.
void DestroyRtlLayout(RtlLayout* layout) { PrivateFree(layout); }

BOOL WINAPI HasSheetDecoration(HWND hwnd) {
  SheetInfoLock info = SheetInfoLock::FromWindow(hwnd);
  return info && info->pRtlLayout != nullptr;
}

BOOL WINAPI IsSheetDecorationSupported(HWND hwnd) {
  SheetInfoLock info = SheetInfoLock::FromWindow(hwnd);
  // FALSE stands both for no layout and for a layout that flips control by control;
  // HasSheetDecoration tells the two apart.
  return info && info->pRtlLayout != nullptr && info->pRtlLayout->fMirror;
}

namespace {

// Bits are added to the style the window already has, and none are cleared. The null test lets
// callers pass on a window that was not found.
void AddExStyle(HWND hwnd, DWORD bits) {
  if (hwnd != nullptr) SetWindowLongW(hwnd, GWL_EXSTYLE, LONG(DWORD(GetWindowLongW(hwnd, GWL_EXSTYLE)) | bits));
}

}  // namespace

void PrepareRtlPage(const RtlLayout* layout, HWND page) {
  if (layout == nullptr || page == nullptr) return;
  const DWORD mirrorOrReading = layout->fMirror ? WS_EX_LAYOUTRTL : WS_EX_RTLREADING;
  HWND frame = GetParent(page);
  HWND tab = frame ? reinterpret_cast<HWND>(SendMessageW(frame, PSM_GETTABCONTROL, 0, 0)) : nullptr;
  // The frame is shared by all its pages, so it is changed only when the tab control holds exactly
  // the expected number. With nExpectedPages 3 and 5 tabs, the frame, tab control and buttons stay
  // as they are and the page alone is changed.
  if (tab != nullptr && SendMessageW(tab, TCM_GETITEMCOUNT, 0, 0) == layout->nExpectedPages) {
    AddExStyle(frame, layout->fMirror ? WS_EX_LAYOUTRTL : WS_EX_RIGHT | WS_EX_RTLREADING);
    AddExStyle(tab, mirrorOrReading);
    HWND button = GetDlgItem(frame, IDOK);
    // Takes the OK button and up to three windows that follow it in z-order, stopping early when
    // there is no next one.
    for (int i = 0; i < 4 && button != nullptr; ++i, button = GetWindow(button, GW_HWNDNEXT))
      AddExStyle(button, mirrorOrReading);
  }
  AddExStyle(page, mirrorOrReading);
}

void PrepareRtlDialog(const RtlLayout* layout, HWND dialog) {
  if (layout == nullptr) return;
  AddExStyle(dialog, layout->fMirror ? WS_EX_LAYOUTRTL : WS_EX_RIGHT | WS_EX_RTLREADING);
}

// The type is one number in the low bits, not a set of flags, so it is compared and replaced as a
// whole. SS_LEFT is 0 and SS_RIGHT 2: 0x50000000 becomes 0x50000002 and the reverse. Other types,
// such as SS_CENTER, come back unchanged.
DWORD FlipStaticAlignment(DWORD style) {
  switch (style & SS_TYPEMASK) {
    case SS_LEFT: return (style & ~SS_TYPEMASK) | SS_RIGHT;
    case SS_RIGHT: return (style & ~SS_TYPEMASK) | SS_LEFT;
  }
  return style;
}

namespace {

// BS_LEFT and BS_RIGHT exchanged when exactly one is set; with neither, `neither`.
DWORD SwapHorizontalAlignment(DWORD style, DWORD neither) {
  // Both bits together mean BS_CENTER, which has no side to swap. With one set, the XOR clears it
  // and sets the other: 0x100 becomes 0x200.
  const DWORD bits = style & (BS_LEFT | BS_RIGHT);
  if (bits == BS_LEFT || bits == BS_RIGHT) return style ^ (BS_LEFT | BS_RIGHT);
  if (bits == 0) return style | neither;
  return style;
}

}  // namespace

// Must be called for the template's controls in order, with the same cursor throughout. A control
// whose id is not the next item's is taken as a further part of the current item, whose type then
// decides what is changed. With items 100 and 110, controls 101 and 102 are handled under item
// 100, and control 110 moves the cursor on.
BOOL AdjustControlForRtl(RtlItemCursor* cursor, DWORD controlId, DWORD* style, DWORD* exStyle) {
  if (cursor == nullptr || style == nullptr || exStyle == nullptr) return FALSE;
  // 0xFFFF is IDC_STATIC (-1) cut to 16 bits. Such a label belongs to no item, so it is flipped
  // without moving the cursor.
  if (controlId == 0xFFFF) {
    *style = FlipStaticAlignment(*style);
    *exStyle |= WS_EX_RTLREADING;
    return TRUE;
  }
  const LONG count = LONG(cursor->pItems ? cursor->dwCount : 0);
  // The first control may match an item anywhere in the array; later ones are compared with the
  // next item alone. If the first finds nothing, iCurrent stays -1 and controls are left alone
  // until one matches item 0.
  if (!cursor->fStarted) {
    cursor->fStarted = TRUE;
    cursor->iCurrent = -1;
    for (LONG i = 0; i < count; ++i)
      if (cursor->pItems[i].dwControlId == controlId) {
        cursor->iCurrent = i;
        break;
      }
  } else if (cursor->iCurrent + 1 < count && cursor->pItems[cursor->iCurrent + 1].dwControlId == controlId) {
    ++cursor->iCurrent;
  }
  if (cursor->iCurrent < 0) return FALSE;
  const ItemRecord& item = cursor->pItems[cursor->iCurrent];
  // Tells the item's own control from the companions that follow it under higher ids.
  const bool own = controlId == item.dwControlId;
  switch (item.dwTypeId) {
    case 0: case 30: case 32: case 43:
      *style = FlipStaticAlignment(*style);
      break;
    // BS_LEFTTEXT is toggled, which moves the text to the other side of the button. A style with
    // no alignment gets BS_RIGHT: 0x3 becomes 0x223.
    case 3: case 4: case 7:
      *style = SwapHorizontalAlignment(*style ^ BS_LEFTTEXT, BS_RIGHT);
      break;
    // As above, but a style without alignment stays without one: 0x3 becomes 0x23.
    case 19: case 20: case 24: case 25:
      *style = SwapHorizontalAlignment(*style ^ BS_LEFTTEXT, 0);
      break;
    case 5: case 6: case 14: case 26: case 27: case 28: case 29: case 41: case 42:
      *exStyle ^= WS_EX_RIGHT | WS_EX_LEFTSCROLLBAR;
      break;
    case 8: case 9: case 31: case 33:
      // For type 8 every control of the item is treated this way; for the other types just the
      // item's own control is, and the one two ids further on is handled as an up-down control.
      if (own || item.dwTypeId == 8) {
        *exStyle ^= WS_EX_LEFTSCROLLBAR;
        *style ^= ES_RIGHT;
      } else if (controlId == item.dwControlId + 2) {
        // The up-down control moves to the other side of its buddy. Without an alignment bit it is
        // put on the left; with both bits set it is left alone.
        const DWORD bits = *style & (UDS_ALIGNRIGHT | UDS_ALIGNLEFT);
        if (bits == 0) *style |= UDS_ALIGNLEFT;
        else if (bits != (UDS_ALIGNRIGHT | UDS_ALIGNLEFT)) *style ^= UDS_ALIGNRIGHT | UDS_ALIGNLEFT;
      }
      break;
    case 10:
      if (own) *style ^= ES_RIGHT;
      break;
    case 22: case 40:
      if (controlId == item.dwControlId + 1) *style = FlipStaticAlignment(*style);
      break;
    // These types keep their alignment and get the reading order alone.
    case 35: case 36: case 46:
      break;
    default:
      // Leaves before the reading-order bit is added, so a control of an unlisted type keeps both
      // styles untouched.
      return FALSE;
  }
  *exStyle |= WS_EX_RTLREADING;
  return TRUE;
}

int RtlMessageBox(const RtlLayout* layout, HWND hwnd, LPCWSTR text, LPCWSTR caption, UINT type) {
  type |= MB_RTLREADING;
  const DWORD os = layout ? layout->dwOsClass : GetOsClass();
  // A range test, so it depends on the numeric order of the kOs values.
  if (os >= kOsWindows95 && os <= kOsWindowsNT4) type |= MB_RIGHT;
  if (layout != nullptr && layout->pfnMessageBox != nullptr) return layout->pfnMessageBox(hwnd, text, caption, type);
  return MessageBoxW(hwnd, text, caption, type);
}

// ---------------------------------------------------------------- mirrored positions
namespace {

WNDPROC OldProc(HWND hwnd) { return reinterpret_cast<WNDPROC>(GetPropW(hwnd, kOldScrollProcProperty)); }

void ScrollRange(HWND hwnd, WNDPROC old, int* min, int* max) {
  *min = *max = 0;
  // Asks the old procedure directly, which gives the control's real range without passing through
  // the subclass again.
  CallWindowProcW(old, hwnd, SBM_GETRANGE, reinterpret_cast<WPARAM>(min), reinterpret_cast<LPARAM>(max));
}

// nPos and nTrackPos of a SCROLLINFO mirrored in its own range (with SIF_RANGE) or the bar's.
void MirrorScrollInfo(SCROLLINFO* si, int barMin, int barMax) {
  // A position p becomes lo + hi - p: in a range of 10 to 50, 20 becomes 40. Applying it twice
  // gives p back, so one function serves both setting and reading.
  const int lo = (si->fMask & SIF_RANGE) ? si->nMin : barMin;
  const int hi = (si->fMask & SIF_RANGE) ? si->nMax : barMax;
  if (si->fMask & SIF_POS) si->nPos = lo + hi - si->nPos;
  if (si->fMask & SIF_TRACKPOS) si->nTrackPos = lo + hi - si->nTrackPos;
}

// Callers see positions counted from the right while the control underneath keeps its ordinary
// ones. Messages that carry no position pass straight through.
LRESULT CALLBACK RtlScrollBarProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  WNDPROC old = OldProc(hwnd);
  if (old == nullptr) return DefWindowProcW(hwnd, msg, wParam, lParam);
  int min = 0, max = 0;
  switch (msg) {
    case SBM_SETPOS:
      ScrollRange(hwnd, old, &min, &max);
      return CallWindowProcW(old, hwnd, msg, WPARAM(min + max - int(wParam)), lParam);
    case SBM_GETPOS:
      ScrollRange(hwnd, old, &min, &max);
      return min + max - int(CallWindowProcW(old, hwnd, msg, wParam, lParam));
    case SBM_SETSCROLLINFO: {
      const auto* given = reinterpret_cast<const SCROLLINFO*>(lParam);
      if (given == nullptr) break;
      // Works on a copy, so the caller's structure keeps the values it was given.
      SCROLLINFO si = *given;
      ScrollRange(hwnd, old, &min, &max);
      MirrorScrollInfo(&si, min, max);
      return CallWindowProcW(old, hwnd, msg, wParam, reinterpret_cast<LPARAM>(&si));
    }
    case SBM_GETSCROLLINFO: {
      auto* si = reinterpret_cast<SCROLLINFO*>(lParam);
      // The old procedure fills the structure first; its positions are then mirrored in place,
      // provided the call succeeded.
      const LRESULT result = CallWindowProcW(old, hwnd, msg, wParam, lParam);
      if (si != nullptr && result) {
        ScrollRange(hwnd, old, &min, &max);
        MirrorScrollInfo(si, min, max);
      }
      return result;
    }
  }
  return CallWindowProcW(old, hwnd, msg, wParam, lParam);
}

LRESULT CALLBACK RtlTrackbarProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  WNDPROC old = OldProc(hwnd);
  if (old == nullptr) return DefWindowProcW(hwnd, msg, wParam, lParam);
  // TBM_SETPOS carries the position in lParam, and wParam is the redraw flag, which is passed on
  // unchanged. In a range of 0 to 10, position 3 becomes 7.
  if (msg == TBM_GETPOS || msg == TBM_SETPOS) {
    const int min = int(CallWindowProcW(old, hwnd, TBM_GETRANGEMIN, 0, 0));
    const int max = int(CallWindowProcW(old, hwnd, TBM_GETRANGEMAX, 0, 0));
    if (msg == TBM_GETPOS) return min + max - int(CallWindowProcW(old, hwnd, msg, wParam, lParam));
    return CallWindowProcW(old, hwnd, msg, wParam, LPARAM(min + max - int(lParam)));
  }
  return CallWindowProcW(old, hwnd, msg, wParam, lParam);
}

BOOL Subclass(const RtlLayout* layout, HWND hwnd, DWORD verticalBit, WNDPROC proc) {
  if (layout == nullptr || layout->fMirror || hwnd == nullptr) return FALSE;
  if (GetWindowLongW(hwnd, GWL_STYLE) & LONG(verticalBit)) return FALSE;
  if (GetPropW(hwnd, kOldScrollProcProperty) != nullptr) return FALSE;  // already
  auto old = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(hwnd, GWLP_WNDPROC));
  // The old procedure is stored before the new one is installed, because the new one looks it up
  // on each message. If it cannot be stored, the window is left as it was.
  if (old == nullptr || !SetPropW(hwnd, kOldScrollProcProperty, reinterpret_cast<HANDLE>(old))) return FALSE;
  SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(proc));
  return TRUE;
}

}  // namespace

BOOL SubclassScrollBarRtl(const RtlLayout* layout, HWND scrollBar) {
  return Subclass(layout, scrollBar, SBS_VERT, RtlScrollBarProc);
}

BOOL SubclassTrackbarRtl(const RtlLayout* layout, HWND trackbar) {
  return Subclass(layout, trackbar, TBS_VERT, RtlTrackbarProc);
}

BOOL UnsubclassRtl(HWND hwnd) {
  // The property is the record of the old procedure, so it is read before it is removed. Its
  // absence means that the window was not subclassed here.
  WNDPROC old = OldProc(hwnd);
  if (old == nullptr) return FALSE;
  RemovePropW(hwnd, kOldScrollProcProperty);
  SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(old));
  return TRUE;
}

}  // namespace uicore
