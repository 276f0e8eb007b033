/*
 * Keeps a SheetInfo block for a property-sheet frame window and subclasses the frame, so that it
 * can carry extra menus, icons and a logo and pass messages between pages and listeners.
 * GetSheetInfo creates the block on the first call that brings an instance, and its handle is
 * stored as a window property through which the other functions find it again. PageFrameWndProc
 * handles a few messages and passes most others to the procedure saved in the block.
 * DestroySheetInfo saves the popup flags and undoes the subclassing, so it must run while the
 * frame window still exists.
 */
#include "SheetFrame.h"

#include <commctrl.h>
#include <prsht.h>
#include <wingdi.h>

#include <initializer_list>

#include "ControlFramework.h"
#include "LegacyLook.h"
#include "ModuleState.h"
#include "PageRuntime.h"
#include "ServiceBridge.h"
#include "SettingsVars.h"
#include "ThemeContext.h"
#include "TrackedHandles.h"

namespace uicore {

namespace {

constexpr int kTabTextChars = 256;
// WM_SETICON's icon kinds, the keyboard-menu system command and the F10 key.
constexpr WPARAM kIconSmall = 0;
constexpr WPARAM kIconBig = 1;
constexpr WPARAM kScKeyMenu = 0xF100;
constexpr int kVkF10 = 0x79;

const PageDescriptor* DescriptorOf(HWND page) {
  return static_cast<const PageDescriptor*>(GetPropW(page, kPageDescriptorProp));
}

// Passes null through, so steps can be chained without testing each one.
HWND NextWindow(HWND w) { return w != nullptr ? GetWindow(w, GW_HWNDNEXT) : nullptr; }

// The popup submenu (menu 300 of the resource module) on the frame's system menu, its
// check marks from the printer's "Popup" flags. Without the menu every flag stays on and
// nothing goes back to the printer.
void BuildPopupMenu(HWND frame, SheetInfo* info, const PageTable* table, HMODULE resources, const PageInstance* pi) {
  HMENU popup = resources != nullptr ? LoadMenuW(resources, MAKEINTRESOURCEW(kPopupMenuId)) : nullptr;
  if (popup == nullptr) {
    // Returns without kPopupLoaded, the bit DestroySheetInfo looks for before it writes the flags
    // to the printer.
    info->dwPopupFlags = kPopupTooltips | kPopupMessages | kPopupThird;
    return;
  }
  // With FALSE GetSystemMenu gives the frame its own copy of the menu, which can be changed
  // without affecting other windows.
  HMENU system = GetSystemMenu(frame, FALSE);
  if (system != nullptr) {
    WCHAR caption[kTabTextChars] = {};
    LoadStringW(resources, kPopupCaptionStringId, caption, kTabTextChars);
    AppendMenuW(system, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(system, MF_POPUP | MF_STRING, reinterpret_cast<UINT_PTR>(popup), caption);
  } else {
    // An appended popup is destroyed together with the system menu. Without a system menu it has
    // no owner and has to be destroyed here.
    DestroyMenu(popup);
  }
  DWORD flags = DWORD(GetPrinterIntValue(info->pServices, info->pszPrinterName, u"Popup", 7));
  bool extraFilterPage = false;
  if (table != nullptr && table->pPages != nullptr)
    for (DWORD i = 0; i < table->dwPageCount; ++i)
      if ((table->pPages[i].descriptor.dwFlags & kPageFlagExtraFilter) != 0) extraFilterPage = true;
  bool wrote = false;
  // Writes back the value just read, which changes nothing but shows whether the printer's
  // settings can be written. It is tried only if the table has a page with kPageFlagExtraFilter,
  // and the third menu item is enabled only if it succeeds.
  if (extraFilterPage) wrote = SetPrinterIntValue(info->pServices, info->pszPrinterName, u"Popup", LONG(flags)) != FALSE;
  info->dwPopupFlags = flags & 7;
  if (system != nullptr) {
    // Bit 0 belongs to item 301, bit 1 to 302 and bit 2 to 303, so flags of 5 check the first and
    // third items.
    for (UINT bit = 0; bit < 3; ++bit)
      CheckMenuItem(system, kPopupMenuId + 1 + bit,
                    MF_BYCOMMAND | ((info->dwPopupFlags & (1u << bit)) != 0 ? MF_CHECKED : MF_UNCHECKED));
    EnableMenuItem(system, kPopupMenuId + 3, MF_BYCOMMAND | (wrote ? MF_ENABLED : MF_GRAYED));
    // The second item is grayed when the three lists together hold no message; a null list counts
    // as empty.
    DWORD messages = 0;
    for (const SheetMessageList* list : {GetMessageListA(pi->pServices, pi->pClient),
                                         GetMessageListB(pi->pServices, pi->pClient),
                                         GetMessageListC(pi->pServices, pi->pClient)})
      if (list != nullptr) messages += list->dwCount;
    EnableMenuItem(system, kPopupMenuId + 2, MF_BYCOMMAND | (messages != 0 ? MF_ENABLED : MF_GRAYED));
  }
  info->dwPopupFlags |= kPopupLoaded;
}

// The page table's menu bar on the frame (new shell only); TRUE when one was set.
bool SetMenuBar(HWND frame, SheetInfo* info, const PageTable* table, HMODULE resources) {
  if (info == nullptr || table == nullptr || table->dwMenuId == 0 || resources == nullptr) return false;
  HMENU bar = LoadMenuW(resources, MAKEINTRESOURCEW(table->dwMenuId));
  if (bar == nullptr) return false;
  // A menu bar set on the frame is destroyed with it, but one that SetMenu refused still belongs
  // to this function.
  if (!SetMenu(frame, bar)) {
    DestroyMenu(bar);
    return false;
  }
  // PaintMenuSeparator draws its line only when this handle is set.
  info->hMenuBar = bar;
  return true;
}

HICON LoadSheetIcon(HMODULE module, DWORD id, int size) {
  if (module == nullptr) return nullptr;
  return static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(id), IMAGE_ICON, size, size, 0));
}

void SetSheetIcons(HWND frame, const PageTable* table, HMODULE resources, HMODULE icons) {
  if (table == nullptr || table->dwSheetIconId == 0) return;
  // Remembers which module had the large icon, so the small one is taken from the same place and
  // the two match. If there is no small icon, the large one serves for both.
  HMODULE from = resources;
  HICON big = LoadSheetIcon(resources, table->dwSheetIconId, 32);
  if (big == nullptr) {
    from = icons;
    big = LoadSheetIcon(icons, table->dwSheetIconId, 32);
  }
  if (big == nullptr) return;
  HICON small = LoadSheetIcon(from, table->dwSheetIconId, 16);
  SendMessageW(frame, WM_SETICON, kIconBig, reinterpret_cast<LPARAM>(big));
  SendMessageW(frame, WM_SETICON, kIconSmall, reinterpret_cast<LPARAM>(small != nullptr ? small : big));
}

// Places the logo in the free area left of the OK button, from the button's top edge down to the
// bottom of the client area. A control that already has the logo id means the work is done, so a
// second call adds nothing.
void AddLogoBitmap(HWND frame, const PageTable* table, HMODULE resources, HMODULE icons) {
  if (table == nullptr || table->dwLogoBitmapId == 0 || GetDlgItem(frame, kLogoControlId) != nullptr) return;
  HWND anchor = GetDlgItem(frame, IDOK);
  if (anchor == nullptr) anchor = GetDlgItem(frame, kLogoAnchorFallbackId);
  if (anchor == nullptr) return;
  RECT a{}, client{};
  GetWindowRect(anchor, &a);
  // The rectangle is converted as two points from screen to frame coordinates, in which a.left is
  // the width free to the left of the button.
  MapWindowPoints(nullptr, frame, reinterpret_cast<POINT*>(&a), 2);
  GetClientRect(frame, &client);
  const int areaWidth = a.left, areaTop = a.top, areaHeight = client.bottom - a.top;
  if (areaWidth <= 0 || areaHeight <= 0) return;
  HBITMAP bitmap = resources != nullptr ? LoadBitmapW(resources, MAKEINTRESOURCEW(table->dwLogoBitmapId)) : nullptr;
  if (bitmap == nullptr && icons != nullptr) bitmap = LoadBitmapW(icons, MAKEINTRESOURCEW(table->dwLogoBitmapId));
  if (bitmap == nullptr) return;
  BITMAP bm{};
  GetObjectW(bitmap, sizeof bm, &bm);
  const int x = (areaWidth - bm.bmWidth) / 2;
  // For an area 40 high starting at 300, a bitmap 20 high is centred at 310. One 50 high does not
  // fit and starts at 290, so its lower edge meets the bottom of the area and it extends upwards.
  const int y = bm.bmHeight < areaHeight ? areaTop + (areaHeight - bm.bmHeight) / 2 : areaTop + areaHeight - bm.bmHeight;
  HWND logo = CreateWindowExW(0, u"Static", u"", 0x5000000E, x, y, bm.bmWidth, bm.bmHeight, frame,
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(kLogoControlId)), nullptr, nullptr);
  // No control has taken the bitmap, so it is deleted here.
  if (logo == nullptr) {
    DeleteObject(bitmap);
    return;
  }
  SendMessageW(logo, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap));
}

// GetWindowRect reports screen coordinates while SetWindowPos expects a child's position relative
// to its parent, hence the mapping before the offset is added. A null window is ignored, so
// callers can pass a missing control.
void MoveBy(HWND w, int dx, int dy) {
  if (w == nullptr) return;
  RECT r{};
  GetWindowRect(w, &r);
  MapWindowPoints(nullptr, GetParent(w), reinterpret_cast<POINT*>(&r), 2);
  SetWindowPos(w, nullptr, r.left + dx, r.top + dy, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// A sheet of one page needs no tab: the frame takes the tab's text when it has none, the
// tab goes and the frame shrinks around the page and its buttons.
void SinglePageLayout(HWND frame) {
  HWND tab = reinterpret_cast<HWND>(SendMessageW(frame, PSM_GETTABCONTROL, 0, 0));
  // A sheet without a tab control, or with any number of tabs other than one, keeps its normal
  // layout.
  if (tab == nullptr || SendMessageW(tab, TCM_GETITEMCOUNT, 0, 0) != 1) return;
  if (GetWindowTextLengthW(frame) == 0) {
    WCHAR text[kTabTextChars] = {};
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = text;
    item.cchTextMax = kTabTextChars;
    if (SendMessageW(tab, TCM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item)) != 0) SetWindowTextW(frame, text);
  }
  RECT itemRect{}, tabRect{}, frameRect{};
  SendMessageW(tab, TCM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&itemRect));
  GetWindowRect(tab, &tabRect);
  MapWindowPoints(nullptr, frame, reinterpret_cast<POINT*>(&tabRect), 2);
  GetWindowRect(frame, &frameRect);
  const int cx = GetSystemMetrics(SM_CXDLGFRAME), cy = GetSystemMetrics(SM_CYDLGFRAME);
  const int dx = -(frameRect.left + cx);
  const int dy = -(tabRect.top + (itemRect.bottom - itemRect.top) + 2 * cy);
  ShowWindow(tab, SW_HIDE);
  MoveBy(tab, dx, dy);
  HWND w = GetDlgItem(frame, IDOK);
  // Moves OK and up to three windows after it in z-order by the same offset as the tab, stopping
  // early when there are fewer.
  for (int i = 0; i < 4 && w != nullptr; ++i, w = NextWindow(w)) MoveBy(w, dx, dy);
  SetWindowPos(frame, nullptr, 0, 0, (frameRect.right - frameRect.left) - cx,
               (frameRect.bottom - frameRect.top) - (3 * cy + itemRect.top + itemRect.bottom),
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Hides the buttons by shortening the frame and leaves the controls themselves in place. With the
// frame's top at 100, the OK button's at 400 and a border of 3, the new height is 303, so the
// button row falls outside the window.
void CutButtonRow(HWND frame) {
  HWND ok = GetDlgItem(frame, IDOK);
  if (ok == nullptr) return;
  RECT f{}, o{};
  GetWindowRect(frame, &f);
  GetWindowRect(ok, &o);
  SetWindowPos(frame, nullptr, 0, 0, f.right - f.left, o.top - f.top + GetSystemMetrics(SM_CYDLGFRAME),
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  // Depends on the order of the sheet's buttons: the window three places after OK is taken as the
  // Apply button. If the chain ends earlier, no text is set.
  HWND apply = NextWindow(NextWindow(NextWindow(ok)));
  if (apply != nullptr) SetWindowTextW(apply, u"[Apply]");
}

// Fits NotifyValueListeners to the runtime hook's signature: it starts from the current page and
// leaves out no listener.
void WINAPI NotifyFromState(SheetState* state, WPARAM wParam) {
  if (state != nullptr) NotifyValueListeners(state, state->hwndCurrentPage, wParam, nullptr);
}

HGLOBAL CreateSheetInfo(HWND frame, const PageInstance* pi) {
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(SheetInfo));
  if (h == nullptr) return nullptr;
  TrackHandle(kTrackGlobal, h);
  // Set before the block is filled, so a later GetSheetInfo on this frame finds this block and
  // does not create a second one.
  SetPropW(frame, kSheetInfoProperty, h);
  const PageTable* table = nullptr;
  HMODULE resources = nullptr;
  {
    SheetInfoLock info(h);
    // A block that cannot be locked is still returned, but the frame is then neither dressed nor
    // subclassed.
    if (!info) return h;
    info->dwSignature = kSheetInfoSignature;
    info->dwSize = kSheetInfoSize;
    info->pServices = pi->pServices;
    info->hIconModule = GetDriverModule(pi->pServices, pi->pClient);
    // The driver module is preferred; the instance's own icon module fills in when the session has
    // none.
    if (info->hIconModule == nullptr) info->hIconModule = pi->hIconModule;
    info->pszPrinterName = GetPrinterDisplayName(pi->pServices, pi->pClient);
    info->pRtlLayout = CreateRtlLayout(pi->pServices, pi->pClient);
    table = GetPageTable(pi->pServices, pi->pClient);
    resources = pi->hResourceModule;
    // GetParent also returns the owner of a popup window, so only a sheet with neither parent nor
    // owner is brought to the top.
    if (GetParent(frame) == nullptr) BringWindowToTop(frame);
    BuildPopupMenu(frame, info.get(), table, resources, pi);
  }
  const BOOL newShell = ModuleState().fNewShell;
  HMODULE icons = SheetInfoLock(h)->hIconModule;
  if (newShell && table != nullptr && table->fSinglePage) SinglePageLayout(frame);
  SetSheetIcons(frame, table, resources, icons);
  const bool menuBar = newShell && SetMenuBar(frame, SheetInfoLock(h).get(), table, resources);
  if (table != nullptr && table->fCutButtonRow) {
    CutButtonRow(frame);
  } else {
    if (menuBar) {
      RECT f{};
      GetWindowRect(frame, &f);
      // The menu bar takes its row from the client area, so the frame grows by the same height to
      // leave the page and buttons their room.
      SetWindowPos(frame, nullptr, 0, 0, f.right - f.left, f.bottom - f.top + GetSystemMetrics(SM_CYMENU),
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    if (newShell) AddLogoBitmap(frame, table, resources, icons);
  }
  // Done after the layout work, so the messages caused by the resizing above still go straight to
  // the sheet's original procedure.
  auto previous = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(frame, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&PageFrameWndProc)));
  SheetInfoLock(h)->pfnPrevFrameProc = previous;
  // The hook is shared by all frames and is filled only when empty, so an existing one is kept.
  if (RuntimeHooks().pfnNotifyListeners == nullptr) RuntimeHooks().pfnNotifyListeners = NotifyFromState;
  return h;
}

// Copies the saved procedure and gives up the lock before the call, since that call can send
// further messages to this frame. A frame without a block or a saved procedure falls back to
// DefWindowProcW.
LRESULT Previous(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  WNDPROC previous = nullptr;
  {
    SheetInfoLock info(static_cast<HGLOBAL>(GetPropW(hwnd, kSheetInfoProperty)));
    if (info) previous = info->pfnPrevFrameProc;
  }
  return previous != nullptr ? CallWindowProcW(previous, hwnd, msg, wParam, lParam)
                             : DefWindowProcW(hwnd, msg, wParam, lParam);
}

// A nonzero add takes the first free slot and zero clears the first slot holding the listener. The
// result is 1 if a slot changed, 0 if the table was full or the window not found. Duplicates are
// not detected: a window added twice gets each message twice and has to be removed twice.
LRESULT RegisterListener(HWND frame, WPARAM add, HWND listener) {
  SheetInfoLock info(static_cast<HGLOBAL>(GetPropW(frame, kSheetInfoProperty)));
  if (!info || listener == nullptr) return 0;
  for (HWND& slot : info->hwndListeners) {
    if (add != 0 && slot == nullptr) {
      slot = listener;
      return 1;
    }
    if (add == 0 && slot == listener) {
      slot = nullptr;
      return 1;
    }
  }
  return 0;
}

// Sends from a copy of the slots with the lock released, so a listener may register or unregister
// while it handles the message. A listener removed during the round still receives this message.
void TellListeners(HWND frame, UINT msg, WPARAM wParam, LPARAM lParam, HWND except) {
  HWND listeners[kSheetListenerSlots] = {};
  {
    SheetInfoLock info(static_cast<HGLOBAL>(GetPropW(frame, kSheetInfoProperty)));
    if (!info) return;
    for (int i = 0; i < kSheetListenerSlots; ++i) listeners[i] = info->hwndListeners[i];
  }
  for (HWND w : listeners)
    if (w != nullptr && w != except) SendMessageW(w, msg, wParam, lParam);
}

LRESULT Refresh(HWND frame, WPARAM wParam, LPARAM lParam) {
  // With both parameters set, wParam is the page window and lParam its SheetState, and that page
  // is refreshed even if it is not the current one. A page without a descriptor has only its hash
  // text resolved.
  if (wParam != 0 && lParam != 0) {
    auto* state = reinterpret_cast<SheetState*>(lParam);
    HWND page = reinterpret_cast<HWND>(wParam);
    ResolveHashText(page, state);
    if (const PageDescriptor* d = DescriptorOf(page)) {
      InitPageItems(page, state, d, TRUE);
      UpdatePageItems(state, page, d);
    }
    return 1;
  }
  // Otherwise the frame's current page is meant: wParam 0 reloads its items and a nonzero wParam
  // initialises them again. Without a current page nothing happens, and the answer is still 1.
  SheetLock s(frame);
  if (s && s->hwndCurrentPage != nullptr) {
    HWND page = s->hwndCurrentPage;
    if (const PageDescriptor* d = DescriptorOf(page)) {
      if (wParam == 0)
        ReloadPageItems(s.get(), page, d);
      else
        InitPageItems(page, s.get(), d, TRUE);
    }
  }
  return 1;
}

LRESULT SysCommand(HWND hwnd, WPARAM wParam, LPARAM lParam) {
  const UINT command = UINT(wParam & 0xFFFF);
  if (command >= kPopupMenuId + 1 && command <= kPopupMenuId + 3) {
    // Commands 301, 302 and 303 give the bits 1, 2 and 4, the same assignment BuildPopupMenu uses
    // for the check marks.
    const DWORD bit = 1u << (command - kPopupMenuId - 1);
    bool on = false;
    {
      SheetInfoLock info(static_cast<HGLOBAL>(GetPropW(hwnd, kSheetInfoProperty)));
      if (info) {
        // Only the block changes here; the printer's value is written when DestroySheetInfo runs.
        info->dwPopupFlags ^= bit;
        on = (info->dwPopupFlags & bit) != 0;
      }
    }
    if (HMENU system = GetSystemMenu(hwnd, FALSE))
      CheckMenuItem(system, command, MF_BYCOMMAND | (on ? MF_CHECKED : MF_UNCHECKED));
  } else if ((wParam & 0xFFF0) == kScKeyMenu && (GetKeyState(VK_SHIFT) & 0x8000) != 0 &&
             (GetKeyState(kVkF10) & 0x8000) != 0 && ModuleState().uPopupMessage != 0) {
    // Reached for Shift+F10, which Windows reports as a keyboard-menu command. The popup message
    // goes to the window with the focus, or to the current page when no window of this thread has
    // it.
    HWND target = GetFocus();
    if (target == nullptr) {
      SheetLock s(hwnd);
      if (s) target = s->hwndCurrentPage;
    }
    POINT cursor{};
    GetCursorPos(&cursor);
    if (target != nullptr) PostMessageW(target, ModuleState().uPopupMessage, 0, cursor.x);
  } else {
    return Previous(hwnd, WM_SYSCOMMAND, wParam, lParam);
  }
  // Runs only for commands handled above, because those passed on have already returned. It
  // redraws the frame's border and caption on the old shell.
  if (!ModuleState().fNewShell) SendMessageW(hwnd, WM_NCPAINT, 1, 0);
  return 0;
}

void PaintMenuSeparator(HWND hwnd) {
  HMENU bar = nullptr;
  {
    SheetInfoLock info(static_cast<HGLOBAL>(GetPropW(hwnd, kSheetInfoProperty)));
    if (info) bar = info->hMenuBar;
  }
  if (bar == nullptr) return;
  RECT client{};
  GetClientRect(hwnd, &client);
  // The previous procedure has already finished its own painting of the update region, so the line
  // is drawn with a plain window DC.
  HDC dc = GetDC(hwnd);
  // Two rows one pixel high, a shadow colour above a highlight colour, look like an engraved line
  // below the menu bar.
  RECT line{0, 0, client.right, 1};
  FillRect(dc, &line, GetSysColorBrush(COLOR_BTNSHADOW));
  line = {0, 1, client.right, 2};
  FillRect(dc, &line, GetSysColorBrush(COLOR_BTNHIGHLIGHT));
  ReleaseDC(hwnd, dc);
}

}  // namespace

// With a null instance this is a pure lookup that may return null. Otherwise the first call
// creates the block, and later calls return the same one without dressing the frame again.
HGLOBAL GetSheetInfo(HWND hwndFrame, const PageInstance* instance) {
  if (HGLOBAL h = static_cast<HGLOBAL>(GetPropW(hwndFrame, kSheetInfoProperty))) return h;
  if (instance == nullptr) return nullptr;
  return CreateSheetInfo(hwndFrame, instance);
}

void DestroySheetInfo(HWND hwndFrame) {
  HGLOBAL h = static_cast<HGLOBAL>(GetPropW(hwndFrame, kSheetInfoProperty));
  if (h == nullptr) return;
  {
    SheetInfoLock info(h);
    if (info) {
      if ((info->dwPopupFlags & kPopupLoaded) != 0)
        SetPrinterIntValue(info->pServices, info->pszPrinterName, u"Popup", LONG(info->dwPopupFlags & 7));
      // The old procedure is restored only while this one is still the outermost. If another
      // subclass was installed later, overwriting it would cut that one out of the chain.
      if (reinterpret_cast<WNDPROC>(GetWindowLongPtrW(hwndFrame, GWLP_WNDPROC)) == &PageFrameWndProc)
        SetWindowLongPtrW(hwndFrame, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(info->pfnPrevFrameProc));
      DestroyThemeContext(info.get());
      DestroyRtlLayout(info->pRtlLayout);
      info->pRtlLayout = nullptr;
    }
  }
  // Removed before the block is given up, so a later lookup finds null and not a stale handle, and
  // a second call to this function returns at once.
  RemovePropW(hwndFrame, kSheetInfoProperty);
  UntrackHandle(kTrackGlobal, h, TRUE);
}

void NotifyValueListeners(SheetState* state, HWND hwnd, WPARAM wParam, HWND except) {
  if (state == nullptr || hwnd == nullptr) return;
  // Climbs from the window's parent to the nearest ancestor that has a SheetInfo and tells only
  // that frame's listeners. If no ancestor has one, nothing is sent. Passing the sender as except
  // keeps it from hearing its own change.
  for (HWND w = GetParent(hwnd); w != nullptr; w = GetParent(w)) {
    if (GetPropW(w, kSheetInfoProperty) == nullptr) continue;
    TellListeners(w, kFrameValuesMessage, wParam, reinterpret_cast<LPARAM>(WorkingBlock(state)), except);
    return;
  }
}

LRESULT CALLBACK PageFrameWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // A frame whose block is already gone can still arrive here through a later subclass, and no
  // saved procedure is left to call.
  if (GetPropW(hwnd, kSheetInfoProperty) == nullptr) return DefWindowProcW(hwnd, msg, wParam, lParam);
  // A help message id of 0 must not match, because 0 is WM_NULL.
  if (msg != 0 && msg == ModuleState().uHelpMessage) {
    SheetLock s(hwnd);
    HWND page = s ? s->hwndCurrentPage : nullptr;
    // The window test covers a current page that has been destroyed while the state still names
    // it; the answer is then 0.
    return page != nullptr && IsWindow(page) ? SendMessageW(page, msg, wParam, lParam) : 0;
  }
  switch (msg) {
    case WM_PAINT: {
      // The sheet paints first, otherwise it would paint over the separator line.
      const LRESULT r = Previous(hwnd, msg, wParam, lParam);
      PaintMenuSeparator(hwnd);
      return r;
    }
    case WM_SYSCOLORCHANGE:
      if (ModuleState().fLegacyLook) LegacyLookColours(ModuleState().hModule);
      return DefWindowProcW(hwnd, msg, wParam, lParam);
    case WM_WINDOWPOSCHANGING:
    case WM_WINDOWPOSCHANGED:
      // Listeners are told before the frame's own procedure runs, with wParam 0 for a move about
      // to happen and 1 for one that is done. lParam is the WINDOWPOS pointer of the original
      // message, valid only during the send.
      TellListeners(hwnd, kFramePositionMessage, msg == WM_WINDOWPOSCHANGED ? 1 : 0, lParam, nullptr);
      return Previous(hwnd, msg, wParam, lParam);
    case WM_SYSCOMMAND:
      return SysCommand(hwnd, wParam, lParam);
    case kFrameRefreshMessage:
      return Refresh(hwnd, wParam, lParam);
    case kFrameListenerMessage:
      return RegisterListener(hwnd, wParam, reinterpret_cast<HWND>(lParam));
    default:
      return Previous(hwnd, msg, wParam, lParam);
  }
}

}  // namespace uicore
