#include "LegacyLook.h"
#include "LegacyFrame.h"

#include <wingdi.h>

#include <cwctype>
#include <initializer_list>
#include <mutex>

#include "ModuleState.h"
#include "PageRuntime.h"

namespace uicore {

namespace {

LegacyLookState g_look;

constexpr int kSysColourIds[8] = {COLOR_BTNHIGHLIGHT, COLOR_BTNFACE,   COLOR_BTNSHADOW, COLOR_BTNTEXT,
                                  COLOR_WINDOW,       COLOR_WINDOWTEXT, COLOR_GRAYTEXT,  COLOR_WINDOWFRAME};

WNDPROC PreviousProc(HWND hwnd) { return reinterpret_cast<WNDPROC>(GetPropW(hwnd, kLegacyProcProperty)); }

LRESULT PassOn(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  WNDPROC prev = PreviousProc(hwnd);
  return prev != nullptr ? CallWindowProcW(prev, hwnd, msg, wParam, lParam) : DefWindowProcW(hwnd, msg, wParam, lParam);
}

bool SameClass(HWND hwnd, const char16_t* name) {
  WCHAR cls[32] = {};
  if (GetClassNameW(hwnd, cls, 32) <= 0) return false;
  const WCHAR* a = cls;
  const char16_t* b = name;
  for (; *a != 0 && *b != 0; ++a, ++b)
    if (std::towlower(wint_t(*a)) != std::towlower(wint_t(*b))) return false;
  return *a == 0 && *b == 0;
}

void Hook(HWND hwnd, WNDPROC proc) {
  if (GetPropW(hwnd, kLegacyProcProperty) != nullptr) return;
  const LONG_PTR prev = GetWindowLongPtrW(hwnd, GWLP_WNDPROC);
  SetPropW(hwnd, kLegacyProcProperty, reinterpret_cast<HANDLE>(prev));
  SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(proc));
}

bool IsLegacyProc(LONG_PTR proc) {
  for (WNDPROC p : {LegacyEditProc, LegacyListBoxProc, LegacyComboBoxProc, LegacyStaticProc, LegacyButtonProc})
    if (proc == reinterpret_cast<LONG_PTR>(p)) return true;
  return false;
}

void Unhook(HWND hwnd) {
  SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(PreviousProc(hwnd)));
  RemovePropW(hwnd, kLegacyProcProperty);
}

COLORREF Colour(int i) {
  if (g_look.fBuilt) return g_look.colours[i];
  return i < 8 ? GetSysColor(kSysColourIds[i]) : COLORREF(0);
}

void Line(HDC dc, int x1, int y1, int x2, int y2, COLORREF c) {
  HPEN pen = CreatePen(PS_SOLID, 1, c);
  HGDIOBJ old = SelectObject(dc, pen);
  MoveToEx(dc, x1, y1, nullptr);
  LineTo(dc, x2, y2);
  SelectObject(dc, old);
  DeleteObject(pen);
}

// The control's window rectangle in its parent's client coordinates.
RECT RectInParent(HWND hwnd, HWND parent) {
  RECT r;
  GetWindowRect(hwnd, &r);
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// Two rings around the control in its parent: the inner one on the window rectangle, the
// outer one a pixel outside it.
void LegacyBorderPaint(HWND hwnd) {
  HWND parent = GetParent(hwnd);
  if (parent == nullptr || !IsWindowVisible(hwnd)) return;
  const LONG style = LONG(GetWindowLongPtrW(hwnd, GWL_STYLE));
  HWND target = hwnd;
  // The edit and list children of a combo box are ringed as the combo box.
  const int id = GetDlgCtrlID(hwnd);
  if ((id == 1000 || id == 1001) && SameClass(parent, u"combobox")) {
    target = parent;
    parent = GetParent(parent);
    if (parent == nullptr) return;
  } else if (SameClass(hwnd, u"combobox") && (style & 3) == CBS_SIMPLE) {
    return;
  }
  RECT r = RectInParent(target, parent);
  HDC dc = GetDC(parent);
  const bool scroll = (GetWindowLongPtrW(target, GWL_STYLE) & WS_VSCROLL) != 0;
  // Inner ring.
  Line(dc, r.left, r.top, r.right, r.top, Colour(kLegacyFrame));
  Line(dc, r.left, r.top, r.left, r.bottom, Colour(kLegacyFrame));
  if (!scroll) Line(dc, r.right - 1, r.top, r.right - 1, r.bottom, RGB(192, 192, 192));
  Line(dc, r.left, r.bottom - 1, r.right, r.bottom - 1, RGB(192, 192, 192));
  // Outer ring.
  InflateRect(&r, 1, 1);
  Line(dc, r.left, r.top, r.right, r.top, RGB(128, 128, 128));
  Line(dc, r.left, r.top, r.left, r.bottom, RGB(128, 128, 128));
  Line(dc, r.right - 1, r.top, r.right - 1, r.bottom, RGB(255, 255, 255));
  Line(dc, r.left, r.bottom - 1, r.right, r.bottom - 1, RGB(255, 255, 255));
  ReleaseDC(parent, dc);
}

LRESULT FramedControlProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_PAINT: {
      const LRESULT r = PassOn(hwnd, msg, wParam, lParam);
      LegacyBorderPaint(hwnd);
      return r;
    }
    case WM_WINDOWPOSCHANGING: {
      HWND parent = GetParent(hwnd);
      if (parent != nullptr) {
        RECT r = RectInParent(hwnd, parent);
        InflateRect(&r, 1, 1);
        InvalidateRect(parent, &r, TRUE);
      }
      break;
    }
    case WM_WINDOWPOSCHANGED: {
      const auto* pos = reinterpret_cast<const WINDOWPOS*>(lParam);
      HWND parent = GetParent(hwnd);
      if (pos != nullptr && (pos->flags & SWP_HIDEWINDOW) && parent != nullptr && g_look.hbrBackground != nullptr) {
        RECT r = RectInParent(hwnd, parent);
        InflateRect(&r, 1, 1);
        HDC dc = GetDC(parent);
        FillRect(dc, &r, g_look.hbrBackground);
        ReleaseDC(parent, dc);
      }
      break;
    }
    default:
      break;
  }
  return PassOn(hwnd, msg, wParam, lParam);
}

// A push button drawn in the look: outline, raised (or pushed) bevel, face and centred text.
void LegacyPushButtonPaint(HWND hwnd, HDC dc) {
  RECT r;
  GetClientRect(hwnd, &r);
  const LONG style = LONG(GetWindowLongPtrW(hwnd, GWL_STYLE));
  const bool enabled = IsWindowEnabled(hwnd) != FALSE;
  const bool pushed = (CallWindowProcW(PreviousProc(hwnd), hwnd, BM_GETSTATE, 0, 0) & BST_PUSHED) != 0;
  const bool isDefault = (style & BS_TYPEMASK) == BS_DEFPUSHBUTTON && enabled;
  HBRUSH frame = CreateSolidBrush(Colour(kLegacyFrame));
  FrameRect(dc, &r, frame);
  RECT in = r;
  InflateRect(&in, -1, -1);
  if (isDefault) {
    FrameRect(dc, &in, frame);
    InflateRect(&in, -1, -1);
  }
  DeleteObject(frame);
  HBRUSH face = CreateSolidBrush(Colour(kLegacyFace));
  FillRect(dc, &in, face);
  DeleteObject(face);
  if (pushed) {
    Line(dc, in.left, in.top, in.right, in.top, Colour(kLegacyShadow));
    Line(dc, in.left, in.top, in.left, in.bottom, Colour(kLegacyShadow));
  } else {
    for (int i = 0; i < 2; ++i) {
      Line(dc, in.left + i, in.top + i, in.right - i, in.top + i, Colour(kLegacyHighlight));
      Line(dc, in.left + i, in.top + i, in.left + i, in.bottom - i, Colour(kLegacyHighlight));
      Line(dc, in.right - 1 - i, in.top + i, in.right - 1 - i, in.bottom - i, Colour(kLegacyShadow));
      Line(dc, in.left + i, in.bottom - 1 - i, in.right - i, in.bottom - 1 - i, Colour(kLegacyShadow));
    }
  }
  WCHAR text[256] = {};
  GetWindowTextW(hwnd, text, 256);
  RECT tr = in;
  if (pushed) OffsetRect(&tr, 1, 1);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, enabled ? Colour(kLegacyText) : Colour(kLegacyGrayText));
  DrawTextW(dc, text, -1, &tr, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  if (GetFocus() == hwnd) {
    InflateRect(&in, -2, -2);
    DrawFocusRect(dc, &in);
  }
}

}  // namespace

const LegacyLookState& LegacyLook() { return g_look; }

BOOL LegacyLookColours(HMODULE) {
  COLORREF c[kLegacyColourCount];
  for (int i = 0; i < 8; ++i) c[i] = GetSysColor(kSysColourIds[i]);
  c[kLegacyBlack] = RGB(0, 0, 0);
  c[kLegacyLightGrey] = RGB(192, 192, 192);
  c[kLegacyDarkGrey] = RGB(128, 128, 128);
  c[kLegacyWhite] = RGB(255, 255, 255);
  if (c[kLegacyGrayText] == 0 || c[kLegacyGrayText] == c[kLegacyFace])
    c[kLegacyGrayText] = c[kLegacyFace] == RGB(128, 128, 128) ? RGB(0, 0, 0) : RGB(128, 128, 128);
  if (g_look.fBuilt) {
    bool same = true;
    for (int i = 0; i < kLegacyColourCount; ++i) same = same && g_look.colours[i] == c[i];
    if (same) return TRUE;
  }
  HBRUSH b[5] = {CreateSolidBrush(c[kLegacyHighlight]), CreateSolidBrush(c[kLegacyFace]),
                 CreateSolidBrush(c[kLegacyShadow]), CreateSolidBrush(RGB(192, 192, 192)),
                 CreateSolidBrush(RGB(192, 192, 192))};
  for (HBRUSH h : b)
    if (h == nullptr) {
      for (HBRUSH d : b)
        if (d != nullptr) DeleteObject(d);
      return FALSE;
    }
  LegacyLookFree();
  for (int i = 0; i < kLegacyColourCount; ++i) g_look.colours[i] = c[i];
  g_look.hbrHighlight = b[0];
  g_look.hbrFace = b[1];
  g_look.hbrShadow = b[2];
  g_look.hbrBackground = b[3];
  g_look.hbrBackground2 = b[4];
  g_look.fBuilt = TRUE;
  return TRUE;
}

void LegacyLookFree() {
  for (HBRUSH* h : {&g_look.hbrHighlight, &g_look.hbrFace, &g_look.hbrShadow, &g_look.hbrBackground,
                    &g_look.hbrBackground2}) {
    if (*h != nullptr) DeleteObject(*h);
    *h = nullptr;
  }
  g_look.fBuilt = FALSE;
}

void LegacyLookReset() { g_look = LegacyLookState{}; }

void LegacyLookSubclass(HWND child) {
  if (child == nullptr || GetPropW(child, kLegacyProcProperty) != nullptr) return;
  if (SameClass(child, u"edit")) Hook(child, LegacyEditProc);
  else if (SameClass(child, u"button")) Hook(child, LegacyButtonProc);
  else if (SameClass(child, u"listbox")) Hook(child, LegacyListBoxProc);
  else if (SameClass(child, u"static")) Hook(child, LegacyStaticProc);
  else if (SameClass(child, u"combobox")) {
    Hook(child, LegacyComboBoxProc);
    // Its children are subclassed too: the simple style's list and edit, the drop-down's edit.
    const LONG style = LONG(GetWindowLongPtrW(child, GWL_STYLE)) & 3;
    HWND first = GetWindow(child, GW_CHILD);
    if (style == CBS_SIMPLE && first != nullptr) {
      Hook(first, LegacyListBoxProc);
      if (HWND next = GetWindow(first, GW_HWNDNEXT)) Hook(next, LegacyEditProc);
    } else if (style == CBS_DROPDOWN && first != nullptr) {
      Hook(first, LegacyEditProc);
    }
  }
}

void LegacyLookApply(HWND hwnd, BOOL fSelf) {
  if (hwnd == nullptr || GetPropW(hwnd, kLegacyProcProperty) != nullptr) return;
  for (HWND c = GetWindow(hwnd, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) LegacyLookSubclass(c);
  if (fSelf) Hook(hwnd, LegacyDialogProc);
}

BOOL LegacyLookRelease(HWND hwnd) {
  if (hwnd == nullptr) return FALSE;
  for (HWND c = GetWindow(hwnd, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
    if (GetPropW(c, kLegacyProcProperty) == nullptr) continue;
    for (HWND g = GetWindow(c, GW_CHILD); g != nullptr; g = GetWindow(g, GW_HWNDNEXT))
      if (GetPropW(g, kLegacyProcProperty) != nullptr && IsLegacyProc(GetWindowLongPtrW(g, GWLP_WNDPROC))) Unhook(g);
    if (IsLegacyProc(GetWindowLongPtrW(c, GWLP_WNDPROC))) Unhook(c);
  }
  if (GetPropW(hwnd, kLegacyProcProperty) != nullptr &&
      GetWindowLongPtrW(hwnd, GWLP_WNDPROC) == reinterpret_cast<LONG_PTR>(LegacyDialogProc)) {
    Unhook(hwnd);
    return TRUE;
  }
  return FALSE;
}

LRESULT CALLBACK LegacyDialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_NCACTIVATE:
      LegacyCaptionPaint(hwnd, wParam != 0 ? TRUE : FALSE);
      return TRUE;
    case WM_NCPAINT:
      if (LegacyFramePaint(hwnd)) return 0;
      return PassOn(hwnd, msg, wParam, lParam);
    case WM_DESTROY: {
      WNDPROC prev = PreviousProc(hwnd);
      LegacyLookRelease(hwnd);
      return prev != nullptr ? CallWindowProcW(prev, hwnd, msg, wParam, lParam)
                             : DefWindowProcW(hwnd, msg, wParam, lParam);
    }
    default:
      return PassOn(hwnd, msg, wParam, lParam);
  }
}

LRESULT CALLBACK LegacyEditProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return FramedControlProc(hwnd, msg, wParam, lParam);
}
LRESULT CALLBACK LegacyListBoxProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return FramedControlProc(hwnd, msg, wParam, lParam);
}
LRESULT CALLBACK LegacyComboBoxProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return FramedControlProc(hwnd, msg, wParam, lParam);
}

LRESULT CALLBACK LegacyStaticProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  const LONG style = LONG(GetWindowLongPtrW(hwnd, GWL_STYLE));
  if ((style & 3) != 0) return PassOn(hwnd, msg, wParam, lParam);
  if (msg == WM_ENABLE) {
    InvalidateRect(hwnd, nullptr, TRUE);
    return PassOn(hwnd, msg, wParam, lParam);
  }
  if (msg != WM_PAINT) return PassOn(hwnd, msg, wParam, lParam);
  const LONG kind = style & 0x1F;
  if (kind != SS_LEFT && kind != SS_LEFTNOWORDWRAP && kind != SS_BLACKRECT && kind != SS_GRAYFRAME)
    return PassOn(hwnd, msg, wParam, lParam);
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  RECT r;
  GetClientRect(hwnd, &r);
  if (kind == SS_BLACKRECT || kind == SS_GRAYFRAME) {
    // Etched lines: grey, then white one pixel lower right (the grey frame twice).
    const int passes = kind == SS_GRAYFRAME ? 2 : 1;
    for (int p = 0; p < passes; ++p) {
      RECT q = r;
      if (p == 1) OffsetRect(&q, 1, 1);
      HBRUSH grey = CreateSolidBrush(RGB(128, 128, 128));
      HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
      RECT w = q;
      OffsetRect(&w, 1, 1);
      FrameRect(dc, &w, white);
      FrameRect(dc, &q, grey);
      DeleteObject(grey);
      DeleteObject(white);
    }
  } else {
    HWND parent = GetParent(hwnd);
    HBRUSH brush = parent != nullptr ? reinterpret_cast<HBRUSH>(SendMessageW(
                                           parent, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                                           reinterpret_cast<LPARAM>(hwnd)))
                                     : nullptr;
    if (brush == nullptr) brush = g_look.hbrBackground;
    if (brush != nullptr) FillRect(dc, &r, brush);
    UINT flags = kind == SS_LEFTNOWORDWRAP ? 0x0140 : 0x0150;
    if (style & SS_NOPREFIX) flags |= DT_NOPREFIX;
    if (!IsWindowEnabled(hwnd)) SetTextColor(dc, Colour(kLegacyGrayText));
    SetBkMode(dc, TRANSPARENT);
    WCHAR text[512] = {};
    GetWindowTextW(hwnd, text, 512);
    DrawTextW(dc, text, -1, &r, flags);
  }
  EndPaint(hwnd, &ps);
  return 0;
}

LRESULT CALLBACK LegacyButtonProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  const LONG style = LONG(GetWindowLongPtrW(hwnd, GWL_STYLE));
  const LONG kind = style & BS_TYPEMASK;
  // Only push buttons are drawn by the look here; the other kinds keep the system's drawing.
  if (kind != BS_PUSHBUTTON && kind != BS_DEFPUSHBUTTON) return PassOn(hwnd, msg, wParam, lParam);
  if (msg == WM_PAINT) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    LegacyPushButtonPaint(hwnd, dc);
    EndPaint(hwnd, &ps);
    return 0;
  }
  const LRESULT r = PassOn(hwnd, msg, wParam, lParam);
  switch (msg) {
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
    case WM_ENABLE:
    case BM_SETSTATE:
    case WM_SETTEXT:
      InvalidateRect(hwnd, nullptr, TRUE);
      break;
    default:
      break;
  }
  return r;
}

namespace {

struct HookSlot {
  HHOOK hook = nullptr;
  DWORD thread = 0;
  int uses = 0;
};
std::mutex g_hookLock;
HookSlot g_hooks[kLegacyHookSlots];
HWND g_pendingDialog = nullptr;  // a dialog whose first control is still to come

HHOOK ThreadHook() {
  const DWORD self = GetCurrentThreadId();
  std::lock_guard<std::mutex> guard(g_hookLock);
  for (const HookSlot& s : g_hooks)
    if (s.hook != nullptr && s.thread == self) return s.hook;
  return nullptr;
}

bool IsDialogClass(const CREATESTRUCTW* cs) {
  if (cs == nullptr) return false;
  const ULONG_PTR name = reinterpret_cast<ULONG_PTR>(cs->lpszClass);
  if (name == 32770) return true;
  if (name <= 0xFFFF) return false;
  const char16_t* s = cs->lpszClass;
  const char16_t* want = u"#32770";
  for (; *s != 0 && *s == *want; ++s, ++want) {
  }
  return *s == 0 && *want == 0;
}

}  // namespace

BOOL LegacyHookInstall(HMODULE hModule) {
  const DWORD self = GetCurrentThreadId();
  {
    std::lock_guard<std::mutex> guard(g_hookLock);
    for (HookSlot& s : g_hooks)
      if (s.hook != nullptr && s.thread == self) {
        ++s.uses;
        return TRUE;
      }
  }
  HHOOK hook = SetWindowsHookExW(WH_CBT, LegacyCbtHookProc, hModule, self);
  if (hook == nullptr) return FALSE;
  std::lock_guard<std::mutex> guard(g_hookLock);
  for (HookSlot& s : g_hooks)
    if (s.hook == nullptr) {
      s = HookSlot{hook, self, 1};
      return TRUE;
    }
  UnhookWindowsHookEx(hook);
  return FALSE;
}

void LegacyHookRemove() {
  const DWORD self = GetCurrentThreadId();
  HHOOK done = nullptr;
  {
    std::lock_guard<std::mutex> guard(g_hookLock);
    for (HookSlot& s : g_hooks)
      if (s.hook != nullptr && s.thread == self && --s.uses <= 0) {
        done = s.hook;
        s = HookSlot{};
      }
  }
  if (done != nullptr) UnhookWindowsHookEx(done);
}

LRESULT CALLBACK LegacyCbtHookProc(int code, WPARAM wParam, LPARAM lParam) {
  HHOOK self = ThreadHook();
  if (code == HCBT_CREATEWND && ModuleState().fLegacyLook) {
    const auto* cbt = reinterpret_cast<const CBT_CREATEWNDW*>(lParam);
    if (g_pendingDialog != nullptr) {
      // The dialog's first control: the dialog is complete enough to be dressed.
      HWND dialog = g_pendingDialog;
      g_pendingDialog = nullptr;
      if (IsWindow(dialog)) LegacyLookApply(dialog, TRUE);
    } else if (cbt != nullptr && IsDialogClass(cbt->lpcs)) {
      g_pendingDialog = reinterpret_cast<HWND>(wParam);
    } else if (cbt != nullptr && cbt->lpcs != nullptr && cbt->lpcs->hwndParent != nullptr &&
               GetWindowLongPtrW(cbt->lpcs->hwndParent, GWLP_WNDPROC) == reinterpret_cast<LONG_PTR>(LegacyDialogProc)) {
      // Later controls of a dressed dialog are dressed as they come.
      LegacyLookSubclass(reinterpret_cast<HWND>(wParam));
    }
  }
  return CallNextHookEx(self, code, wParam, lParam);
}

LONG_PTR WINAPI LegacyLookNotify(HWND hwnd, LONG_PTR code, LONG_PTR) {
  if (!ModuleState().fLegacyLook || hwnd == nullptr) return 0;
  const bool child = (GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_CHILD) != 0;
  if (code == WM_INITDIALOG) LegacyLookApply(hwnd, child ? FALSE : TRUE);
  else if (code == WM_DESTROY && child) LegacyLookRelease(hwnd);
  return 0;
}

}  // namespace uicore
