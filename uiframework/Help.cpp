/*
 * Serves help requests, tooltips, message boxes and the F1 key for the sheets. Help goes from an
 * item or page context through ShowHelp to HTML Help or WinHelp, depending on the file name.
 * Tooltips are driven by a timer: each tick of the tooltip window checks input, mouse and item
 * under the cursor, then shows or hides the window, whose text and font live in the SheetState.
 * The window must be created with the state's global handle, which its procedure locks for each
 * message that needs it. The keyboard hook is counted per state, so acquire and release calls must
 * pair up.
 */
#include "Help.h"

#include <qz/platform.h>
#include <wingdi.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "ControlFramework.h"
#include "CoreWindowClass.h"
#include "LegacyLook.h"
#include "ModuleState.h"
#include "PrivateHeap.h"
#include "SettingsVars.h"
#include "SheetFrame.h"
#include "SheetInfo.h"
#include "ThemeContext.h"
#include "TrackedHandles.h"

namespace uicore {
namespace {

constexpr int kHelpPathChars = MAX_PATH;
// Added to the measured text size. Centred text gets 3 pixels on each side; vertically
// PaintTooltip starts 2 pixels down, which leaves 3 below.
constexpr int kTooltipFrameWidth = 6, kTooltipFrameHeight = 5;

// The HTML Help binding of the process: loaded on first use, kept on the tracked-handle
// list once HtmlHelpW was found (and looked for again at the next use otherwise).
struct HtmlHelpBinding {
  // Both fields are set together after a successful lookup, or both are null.
  HMODULE module = nullptr;
  PFN_HtmlHelpW pfn = nullptr;
};
HtmlHelpBinding g_htmlHelp;

// The key state at the moment the last tooltip window was made: a key already down then
// does not count as the user's input.
BYTE g_keysAtTooltipCreation[256] = {};

// The thread's keyboard hook, for passing calls on.
HHOOK g_lastKeyboardHook = nullptr;

// Returns the cached function only while the library is still loaded at the same handle; otherwise
// it loads and looks up again. NULL means that HTML Help is not available now.
PFN_HtmlHelpW BindHtmlHelp() {
  // The binding goes stale when the tracked handles are released (module detach).
  if (g_htmlHelp.pfn != nullptr && GetModuleHandleW(kHtmlHelpLibrary) == g_htmlHelp.module) return g_htmlHelp.pfn;
  // Dropped before the new attempt, so a failure below cannot leave a stale function pointer
  // behind.
  g_htmlHelp = {};
  HMODULE module = LoadLibraryW(kHtmlHelpLibrary);
  if (module == nullptr) return nullptr;
  auto pfn = qz::ProcAs<PFN_HtmlHelpW>(GetProcAddress(module, "HtmlHelpW"));
  if (pfn == nullptr) {
    FreeLibrary(module);
    return nullptr;
  }
  // From here the tracked-handle list owns the library reference, so this function must not free
  // it.
  TrackHandle(kTrackLibrary, module);
  g_htmlHelp = {module, pfn};
  return pfn;
}

// Folds only A to Z, so the result does not depend on the locale. For "PRINT.CHM" and ".chm" the
// comparison starts at index 9 - 4 = 5, and 'C' (67) becomes 'c' (99). The size test first keeps
// that index from wrapping below zero.
bool EndsWithNoCase(const std::u16string& s, std::u16string_view tail) {
  if (s.size() < tail.size()) return false;
  for (size_t i = 0; i < tail.size(); ++i) {
    char16_t a = s[s.size() - tail.size() + i], b = tail[i];
    if (a >= u'A' && a <= u'Z') a = char16_t(a + 32);
    if (b >= u'A' && b <= u'Z') b = char16_t(b + 32);
    if (a != b) return false;
  }
  return true;
}

// Uses the same suffix as RegisterTooltipClass; the prefix given at registration must match this
// one, or the window cannot be created.
std::u16string TooltipClassName() {
  return std::u16string(GetClassPrefix(ModuleState().hModule)) + kTooltipClassSuffix;
}

// IsChild is false for the window itself, hence the separate comparison.
bool IsSameOrDescendant(HWND ancestor, HWND hwnd) { return hwnd == ancestor || IsChild(ancestor, hwnd); }

const PageDescriptor* DescriptorOf(HWND page) {
  return static_cast<const PageDescriptor*>(GetPropW(page, kPageDescriptorProp));
}

void Hide(HWND tooltip) {
  if (tooltip != nullptr && IsWindowVisible(tooltip)) ShowWindow(tooltip, SW_HIDE);
}

// Clears the pointer after freeing, so a later paint draws no text and a second call does nothing.
void FreeLastText(SheetState* state) {
  if (state->pszLastTooltip != nullptr) PrivateFree(const_cast<WCHAR*>(state->pszLastTooltip));
  state->pszLastTooltip = nullptr;
}

// No mouse button is down and no key went down since the tooltip window was made.
bool InputIsQuiet() {
  // The mouse buttons are tested apart from the snapshot, so one already held when the window was
  // made still counts as input.
  if ((GetKeyState(VK_LBUTTON) & 0x8000) != 0 || (GetKeyState(VK_RBUTTON) & 0x8000) != 0) return false;
  BYTE now[256] = {};
  if (!GetKeyboardState(now)) return true;
  // Only the high bit means "down"; the low toggle bit is ignored, so an active Caps Lock does not
  // suppress tooltips.
  for (int vk = 0; vk < 256; ++vk)
    if ((now[vk] & 0x80) != 0 && (g_keysAtTooltipCreation[vk] & 0x80) == 0) return false;
  return true;
}

// Asked on every tick that finds the input quiet, so a change of the flag takes effect at the next
// one. Without sheet information for the current page the answer is no.
bool TooltipsWanted(SheetState* state) {
  SheetInfoLock info = SheetInfoLock::FromWindow(state->hwndCurrentPage);
  return info && (info->dwPopupFlags & kPopupTooltips) != 0;
}

// Sizes, places and shows the window, and stores a private copy of the text for PaintTooltip. The
// caller must have freed the previous copy, because the pointer is overwritten here.
void ShowTooltipAt(SheetState* state, HWND tooltip, LPCWSTR text, POINT cursor) {
  HDC dc = GetDC(tooltip);
  // Measured with the font that PaintTooltip draws with; another font would give a box that does
  // not fit the text.
  HGDIOBJ old = state->hTooltipFont != nullptr ? SelectObject(dc, state->hTooltipFont) : nullptr;
  RECT r{0, 0, 0, 0};
  DrawTextW(dc, text, -1, &r, DT_CENTER | DT_CALCRECT | DT_EXTERNALLEADING);
  if (old != nullptr) SelectObject(dc, old);
  ReleaseDC(tooltip, dc);
  const int width = int(r.right - r.left) + kTooltipFrameWidth;
  const int height = int(r.bottom - r.top) + kTooltipFrameHeight;
  // Places the box just below and to the right of the cursor. With a 32 by 32 cursor the offsets
  // are 12 and 15, so a cursor at (500, 300) gives (512, 315).
  int x = std::max(0, int(cursor.x) + GetSystemMetrics(SM_CXCURSOR) / 2 - 4);
  int y = std::max(0, int(cursor.y) + GetSystemMetrics(SM_CYCURSOR) / 2 - 1);
  HDC screen = GetDC(nullptr);
  const int screenWidth = GetDeviceCaps(screen, HORZRES), screenHeight = GetDeviceCaps(screen, VERTRES);
  ReleaseDC(nullptr, screen);
  // Pushes the box back from the right edge: at width 106 and x 1850 on a 1920 pixel screen, x
  // becomes 1814. A box wider than the screen starts at 0, so the beginning of its text stays
  // visible.
  if (x + width > screenWidth) x = std::max(0, screenWidth - width);
  if (y + height > screenHeight) y = std::max(0, screenHeight - height);
  const size_t chars = size_t(lstrlenW(text)) + 1;
  auto* copy = static_cast<WCHAR*>(PrivateAlloc(chars * sizeof(WCHAR)));
  if (copy != nullptr) std::memcpy(copy, text, chars * sizeof(WCHAR));
  // Set before the window is shown, since showing it can cause a paint. If the allocation failed
  // this is NULL and only the empty frame is drawn.
  state->pszLastTooltip = copy;
  SetWindowPos(tooltip, HWND_TOPMOST, x, y, width, height, SWP_NOACTIVATE | SWP_SHOWWINDOW);
  // The window may already be visible with the same size but other text, so a repaint is forced.
  InvalidateRect(tooltip, nullptr, TRUE);
}

void PaintTooltip(HWND hwnd, SheetState* state) {
  PAINTSTRUCT ps{};
  HDC dc = BeginPaint(hwnd, &ps);
  if (dc == nullptr) return;
  RECT r{};
  GetClientRect(hwnd, &r);
  const bool newShell = ModuleState().fNewShell != FALSE;
  HPEN pen = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_WINDOWFRAME));
  HBRUSH brush = CreateSolidBrush(newShell ? GetSysColor(COLOR_INFOBK) : RGB(255, 255, 128));
  HGDIOBJ oldPen = SelectObject(dc, pen);
  HGDIOBJ oldBrush = SelectObject(dc, brush);
  Rectangle(dc, r.left, r.top, r.right, r.bottom);
  // The old objects go back first, because a pen or brush must not be deleted while it is selected
  // into a device context.
  SelectObject(dc, oldBrush);
  SelectObject(dc, oldPen);
  DeleteObject(brush);
  DeleteObject(pen);
  if (state != nullptr && state->pszLastTooltip != nullptr) {
    SetTextColor(dc, GetSysColor(newShell ? COLOR_INFOTEXT : COLOR_BTNTEXT));
    SetBkMode(dc, TRANSPARENT);
    HGDIOBJ oldFont = state->hTooltipFont != nullptr ? SelectObject(dc, state->hTooltipFont) : nullptr;
    RECT text = r;
    text.top += 2;
    DrawTextW(dc, state->pszLastTooltip, -1, &text, DT_CENTER | DT_EXTERNALLEADING);
    if (oldFont != nullptr) SelectObject(dc, oldFont);
  }
  EndPaint(hwnd, &ps);
}

HFONT CreateTooltipFont(const SheetState* state) {
  LOGFONTW lf{};
  HDC screen = GetDC(nullptr);
  // A negative height asks for the character height without internal leading. 8 points at 96 dots
  // per inch give 8 * 96 / 72 = 10.67, which MulDiv rounds to 11, so the height is -11.
  lf.lfHeight = -MulDiv(state->lFontPointSize, GetDeviceCaps(screen, LOGPIXELSY), 72);
  ReleaseDC(nullptr, screen);
  lf.lfCharSet = DEFAULT_CHARSET;
  // Cuts a longer face name to LF_FACESIZE - 1 characters and still terminates it.
  lstrcpynW(lf.lfFaceName, state->szFontFace, LF_FACESIZE);
  return CreateFontIndirectW(&lf);
}

}  // namespace

// ---------------------------------------------------------------- help

LONG_PTR CallHtmlHelp(HWND hwnd, LPCWSTR file, UINT command, ULONG_PTR data) {
  // Translates the WinHelp command to its HTML Help counterpart. Other commands return 0 before
  // the library is loaded.
  UINT mapped = 0;
  switch (command) {
    case HELP_CONTEXT: mapped = kHhHelpContext; break;
    case HELP_QUIT: mapped = kHhCloseAll; break;
    case HELP_CONTENTS: mapped = kHhDisplayTopic; break;
    case HELP_CONTEXTMENU: mapped = kHhTpHelpContextMenu; break;
    case HELP_WM_HELP: mapped = kHhTpHelpWmHelp; break;
    default: return 0;
  }
  PFN_HtmlHelpW pfn = BindHtmlHelp();
  if (pfn == nullptr) return 0;
  return reinterpret_cast<LONG_PTR>(pfn(hwnd, file, mapped, data));
}

// The extension decides the viewer: a name ending in .chm goes to HTML Help as it stands, while
// others go to WinHelp with the resource module's directory in front. A missing or empty name
// means there is no help, and 0 is returned.
LONG_PTR ShowHelp(SheetState* state, HWND hwnd, UINT command, ULONG_PTR data) {
  if (state == nullptr) return 0;
  const WCHAR* name = GetSheetStringBuf(state, state->hResourceModule, kHelpFileStringId, 0);
  if (name == nullptr || *name == 0) return 0;
  const std::u16string file(name);
  if (EndsWithNoCase(file, u".chm")) return CallHtmlHelp(hwnd, file.c_str(), command, data);
  WCHAR path[kHelpPathChars + 1] = {};
  const DWORD n = GetModuleFileNameW(state->hResourceModule, path, kHelpPathChars);
  std::u16string full(path, std::min<DWORD>(n, kHelpPathChars));
  const size_t slash = full.rfind(u'\\');
  // Keeps the backslash: "C:\App\res.dll" with "a.hlp" gives "C:\App\a.hlp". If the module path
  // could not be read there is no backslash, and the bare file name is used.
  full = slash == std::u16string::npos ? file : full.substr(0, slash + 1) + file;
  return WinHelpW(hwnd, full.c_str(), command, data);
}

LONG_PTR ShowItemHelp(SheetState* state, HWND page, const PageDescriptor* descriptor) {
  if (state == nullptr || descriptor == nullptr) return 0;
  // The page's context is the default; the focused control's item replaces it below if it has one
  // of its own.
  LONG context = descriptor->lHelpContext;
  HWND focus = GetFocus();
  if (focus != nullptr && IsChild(page, focus)) {
    const DWORD id = DWORD(GetDlgCtrlID(focus));
    for (const ItemRecord* item : PageItemsWithGroups(state, page, descriptor))
      if (MatchControlId(item, state, id) && item->dwHelpContext != 0) {
        context = LONG(item->dwHelpContext);
        break;
      }
  }
  // Both 0 and -1 mean that there is no topic.
  if (context == -1 || context == 0) return 0;
  return ShowHelp(state, page, HELP_CONTEXT, ULONG_PTR(context));
}

// ---------------------------------------------------------------- tooltips

BOOL WINAPI RegisterTooltipClass(HMODULE module, LPCWSTR prefix) {
  return RegisterCoreWindowClass(module, prefix, kTooltipClassSuffix, TooltipWndProc, reinterpret_cast<HBRUSH>(1));
}

BOOL WINAPI UnregisterTooltipClass(HMODULE module, LPCWSTR prefix) {
  return UnregisterCoreWindowClass(module, prefix, kTooltipClassSuffix);
}

// Creates the window hidden and with no size; the timer started in WM_CREATE later sizes and shows
// it. hState must stay valid as long as the window, since the procedure locks it again for
// painting, timer ticks and destruction.
HWND CreateTooltipWindow(HGLOBAL hState, HWND owner) {
  const std::u16string cls = TooltipClassName();
  return CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, cls.c_str(), u"", WS_POPUP | WS_DISABLED, 0, 0, 0, 0,
                         owner, nullptr, ModuleState().hModule, hState);
}

void HideTooltip(SheetState* state) {
  if (state != nullptr) Hide(state->hwndTooltip);
}

// Compares rectangles rather than asking the system for the window, so disabled controls are found
// too. A button inside a group box wins over the box in either order; of two equal rectangles the
// later item wins, and of two that merely overlap the first stays. Without a hit both the result
// and *control are NULL.
const ItemRecord* FindItemAtPoint(SheetState* state, HWND page, const PageDescriptor* descriptor, POINT screen,
                                  HWND* control) {
  const ItemRecord* best = nullptr;
  HWND bestWindow = nullptr;
  RECT bestRect{};
  for (const ItemRecord* item : PageItemsWithGroups(state, page, descriptor)) {
    HWND w = GetDlgItem(page, int(item->dwControlId));
    RECT r{};
    if (w == nullptr || !IsWindowVisible(w) || !GetWindowRect(w, &r) || !PtInRect(&r, screen)) continue;
    // The innermost: a rectangle that lies inside the best one found so far.
    if (best == nullptr || (r.left >= bestRect.left && r.top >= bestRect.top && r.right <= bestRect.right &&
                            r.bottom <= bestRect.bottom)) {
      best = item;
      bestWindow = w;
      bestRect = r;
    }
  }
  if (control != nullptr) *control = bestWindow;
  return best;
}

// One timer step. The tooltip appears only when the input is quiet, the mouse has rested and the
// frame is active with the cursor over it. While these hold, each tick fetches the text again, so
// a changed text shows up without a mouse move.
void TooltipTick(SheetState* state, HWND tooltip) {
  const bool quiet = InputIsQuiet();
  if (!quiet || !TooltipsWanted(state)) {
    Hide(tooltip);
    return;
  }
  POINT cursor{};
  GetCursorPos(&cursor);
  const int dx = std::abs(int(cursor.x - state->ptLastMouse.x)), dy = std::abs(int(cursor.y - state->ptLastMouse.y));
  if (dx >= GetSystemMetrics(SM_CXDOUBLECLK) || dy >= GetSystemMetrics(SM_CYDOUBLECLK)) {
    // The reference point moves only on a real move. With a limit of 4, a drift of 3 pixels counts
    // as rest, but small drifts add up against the same point until they reach 4.
    state->ptLastMouse = cursor;
    Hide(tooltip);
    return;
  }
  HWND frame = state->hwndFrame;
  HWND under = WindowFromPoint(cursor);
  if (frame == nullptr || GetActiveWindow() != frame || under == nullptr || !IsSameOrDescendant(frame, under)) {
    Hide(tooltip);
    return;
  }
  HWND page = state->hwndCurrentPage;
  // An add-on's page or dialog carries no descriptor of its own: its header keeps it.
  const PageDescriptor* descriptor = page != nullptr ? DescriptorOf(page) : nullptr;
  if (descriptor == nullptr && page != nullptr) descriptor = state->pCurrentPage;
  if (descriptor == nullptr) {
    Hide(tooltip);
    return;
  }
  DWORD ctrlId = DWORD(GetDlgCtrlID(under));
  const ItemRecord* found = nullptr;
  // WindowFromPoint skips disabled windows and can return the page itself, whose id is 0. The
  // items' rectangles then tell which control is under the cursor.
  if (ctrlId == 0) {
    HWND control = nullptr;
    found = FindItemAtPoint(state, page, descriptor, cursor, &control);
    if (control == nullptr) return;
    ctrlId = found->dwControlId;
  }
  HWND top = GetWindow(page, GW_CHILD);
  if (top != nullptr && (GetWindowLongW(top, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0) {
    Hide(tooltip);
    return;
  }
  // Must come before ShowTooltipAt, which stores a new copy. If no text follows, the tooltip is
  // hidden with nothing stored.
  FreeLastText(state);
  const ItemRecord* item = found;
  // Needed only when the id came from the window itself; the search by rectangle has already given
  // the item.
  if (item == nullptr)
    for (const ItemRecord* candidate : PageItemsWithGroups(state, page, descriptor))
      if (MatchControlId(candidate, state, ctrlId)) {
        item = candidate;
        break;
      }
  LPCWSTR text = item != nullptr ? GetItemTooltip(page, item, state, ctrlId, &cursor) : nullptr;
  if (text != nullptr && *text != 0) ShowTooltipAt(state, tooltip, text, cursor);
  else Hide(tooltip);
}

LRESULT CALLBACK TooltipWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto stateHandle = [&] { return reinterpret_cast<HGLOBAL>(GetWindowLongPtrW(hwnd, 0)); };
  switch (msg) {
    case WM_CREATE: {
      const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lParam);
      HGLOBAL h = static_cast<HGLOBAL>(cs->lpCreateParams);
      // Stored first, because every later message reads the state handle from this window slot.
      SetWindowLongPtrW(hwnd, 0, reinterpret_cast<LONG_PTR>(h));
      SetTimer(hwnd, kTooltipTimerId, kTooltipTimerMs, nullptr);
      {
        SheetLock s(h);
        if (s) s->hTooltipFont = CreateTooltipFont(s.get());
      }
      GetKeyboardState(g_keysAtTooltipCreation);
      SheetInfoLock info = SheetInfoLock::FromWindow(cs->hwndParent);
      // With a layout that does not mirror, only the reading order is turned.
      if (info && info->pRtlLayout != nullptr && !info->pRtlLayout->fMirror)
        SetWindowLongW(hwnd, GWL_EXSTYLE, GetWindowLongW(hwnd, GWL_EXSTYLE) | WS_EX_RTLREADING);
      return 0;
    }
    case WM_DESTROY: {
      // Frees the text and font kept in the state, but not the state itself, which the window does
      // not own.
      SheetLock s(stateHandle());
      if (s) {
        FreeLastText(s.get());
        if (s->hTooltipFont != nullptr) DeleteObject(s->hTooltipFont);
        s->hTooltipFont = nullptr;
      }
      KillTimer(hwnd, kTooltipTimerId);
      return 0;
    }
    case WM_SETFOCUS:
      return 1;
    case WM_NCHITTEST:
      // Lets hit testing pass to the window below in the same thread, so the tooltip does not
      // become the window under the cursor.
      return HTTRANSPARENT;
    case WM_SHOWWINDOW:
      // Setting a timer with the same id replaces it, so a full interval passes after each show or
      // hide.
      SetTimer(hwnd, kTooltipTimerId, kTooltipTimerMs, nullptr);
      return 0;
    case WM_PAINT: {
      SheetLock s(stateHandle());
      PaintTooltip(hwnd, s.get());
      return 0;
    }
    case WM_TIMER: {
      if (wParam != kTooltipTimerId) return 0;
      SheetLock s(stateHandle());
      if (s) TooltipTick(s.get(), hwnd);
      return 0;
    }
    default:
      return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
}

// ---------------------------------------------------------------- message boxes

int SheetMessageBoxCore(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  // Makes the window holding the mouse capture end its drag or menu mode before the modal box
  // takes over the input.
  if (HWND capture = GetCapture()) SendMessageW(capture, WM_CANCELMODE, 0, 0);
  // With the legacy look the box is dressed in it as it is created.
  HMODULE ownerModule = owner != nullptr ? reinterpret_cast<HMODULE>(GetWindowLongPtrW(owner, GWLP_HINSTANCE)) : nullptr;
  const bool legacyHook = ModuleState().fLegacyLook &&
                          LegacyHookInstall(ownerModule != nullptr ? ownerModule : ModuleState().hModule);
  const RtlLayout* layout = nullptr;
  {
    SheetInfoLock info = SheetInfoLock::FromWindow(owner);
    if (info) layout = info->pRtlLayout;
  }
  const int answer = layout != nullptr ? RtlMessageBox(layout, owner, text, caption, type)
                                       : MessageBoxW(owner, text, caption, type);
  // Removed only if the installation above succeeded, so the two calls stay paired.
  if (legacyHook) LegacyHookRemove();
  return answer;
}

// Takes any window that leads to a sheet state and makes the sheet's frame the owner. The state is
// unlocked before the box opens, and 0 is returned when no state is found.
LONG_PTR WINAPI SheetMessageBox(HWND hwnd, LPCWSTR text, LPCWSTR caption, UINT type) {
  HWND frame = nullptr;
  {
    SheetLock s(FindSheetState(hwnd));
    if (!s) return 0;
    frame = s->hwndFrame;
  }
  return SheetMessageBoxCore(frame, text, caption, type);
}

// ---------------------------------------------------------------- keyboard hook

namespace {
// The SheetState in DWL_USER of an active dialog whose procedure is the core's; NULL otherwise.
const SheetState* CoreDialogState(HWND active) {
  if (active == nullptr) return nullptr;
  WCHAR cls[16] = {};
  // A class name too long for the buffer is cut to 15 characters and so cannot equal "#32770".
  if (GetClassNameW(active, cls, 16) == 0 || lstrcmpW(cls, u"#32770") != 0) return nullptr;
  const auto proc = reinterpret_cast<const void*>(GetWindowLongPtrW(active, DWLP_DLGPROC));
  // Checked before DWLP_USER is read, since another module's dialog may keep anything there. The
  // signature then confirms that the value is a sheet state.
  if (proc == nullptr || qz::ModuleFromAddress(proc) != qz::ModuleFromAddress(reinterpret_cast<const void*>(&SheetKeyboardHook)))
    return nullptr;
  const auto* state = reinterpret_cast<const SheetState*>(GetWindowLongPtrW(active, DWLP_USER));
  return state != nullptr && state->dwSignature == kSheetStateSignature ? state : nullptr;
}
}  // namespace

LRESULT CALLBACK SheetKeyboardHook(int code, WPARAM wParam, LPARAM lParam) {
  HWND active = GetActiveWindow();
  const SheetState* state = code == HC_ACTION ? CoreDialogState(active) : nullptr;
  if (state == nullptr) return CallNextHookEx(g_lastKeyboardHook, code, wParam, lParam);
  // Bit 31 is set on release and bit 29 while ALT is down, so this means a press without ALT.
  // Auto-repeat, in bit 30, still counts.
  const bool goingDown = (lParam & 0xA0000000) == 0;
  if (wParam == VK_F1 && goingDown && (GetKeyState(VK_CONTROL) & 0x8000) == 0 &&
      (GetKeyState(VK_SHIFT) & 0x8000) == 0) {
    // Sends F1 to the dialog instead of the focused control; returning 1 then swallows the
    // original key.
    SendMessageW(active, WM_KEYDOWN, wParam, lParam);
    return 1;
  }
  return CallNextHookEx(state->hKeyboardHook, code, wParam, lParam);
}

// Must run on the dialog's thread, because the hook covers only the calling thread. The use is
// counted even when the hook could not be set, and the next call then tries again.
void AcquireSheetKeyboardHook(SheetState* state, HMODULE module) {
  if (state->hKeyboardHook == nullptr) {
    state->hKeyboardHook = SetWindowsHookExW(WH_KEYBOARD, SheetKeyboardHook, module, GetCurrentThreadId());
    g_lastKeyboardHook = state->hKeyboardHook;
  }
  ++state->cHookUses;
}

// After two acquires the first release leaves the count at 1 and the hook in place; the second
// removes it. The count never goes below zero.
void ReleaseSheetKeyboardHook(SheetState* state) {
  if (state->cHookUses > 0) --state->cHookUses;
  if (state->cHookUses > 0 || state->hKeyboardHook == nullptr) return;
  UnhookWindowsHookEx(state->hKeyboardHook);
  // Another state may have set its hook later, so the shared handle is cleared only if it is this
  // one.
  if (g_lastKeyboardHook == state->hKeyboardHook) g_lastKeyboardHook = nullptr;
  state->hKeyboardHook = nullptr;
}

}  // namespace uicore
