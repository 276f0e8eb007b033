// The property-sheet frame: its SheetInfo record (made with the first page, gone with the
// last), the popup flags kept per printer as "Popup", the frame's decoration from the page
// table (icons, logo, menu bar, single-page layout), its subclass and the listener windows
// that hear of value and position changes.
#pragma once

#include <windows.h>

#include "SheetBuilder.h"
#include "SheetInfo.h"
#include "SheetState.h"

namespace uicore {

// Frame messages of the core.
inline constexpr UINT kFrameRefreshMessage = 2024;   // wParam page or 0, lParam SheetState or 0
inline constexpr UINT kFrameListenerMessage = 2025;  // wParam nonzero register / 0 unregister, lParam window
inline constexpr UINT kFramePositionMessage = 2026;  // to listeners: wParam 1 after, 0 before; lParam WINDOWPOS*
inline constexpr UINT kFrameValuesMessage = 2027;    // to listeners: wParam 1 full update, 0 refresh

// Popup flags.
inline constexpr DWORD kPopupTooltips = 0x1;  // menu item 301
inline constexpr DWORD kPopupMessages = 0x2;  // menu item 302
inline constexpr DWORD kPopupThird = 0x4;     // menu item 303
inline constexpr DWORD kPopupLoaded = 0x8;    // the flags go back to the printer at the end
inline constexpr UINT kPopupMenuId = 300;
inline constexpr UINT kPopupCaptionStringId = 740;
inline constexpr int kLogoControlId = 12340;
inline constexpr int kLogoAnchorFallbackId = 12323;
inline constexpr DWORD kPageFlagExtraFilter = 0x20;

// The frame's record, locked by the caller's SheetInfoLock: made (and the frame decorated and
// subclassed) when `instance` is given and the frame has none. The handle; NULL without one.
HGLOBAL GetSheetInfo(HWND hwndFrame, const PageInstance* instance);
// The last page is gone: the popup flags go back to the printer, the subclass comes off and
// the record is freed.
void DestroySheetInfo(HWND hwndFrame);
// From hwnd's parent upward, the first window with a SheetInfo: message 2027 (wParam,
// working block) to each listener except `except`.
void NotifyValueListeners(SheetState* state, HWND hwnd, WPARAM wParam, HWND except);

LRESULT CALLBACK PageFrameWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Lends the control framework the listener notification.
void InstallFrameHooks();

}  // namespace uicore
