/*
 * Implements a spinner window, a button with an upper and a lower half that moves a whole number
 * between two limits, and the sheet control type built on it. The creation text names the limits,
 * the step, a buddy edit whose window procedure is replaced, and an up-down control that mirrors
 * the spinner. Clicks, timer ticks and arrow keys all go through one step routine; private
 * messages read and set the same per-window state, which lives from WM_NCCREATE to WM_NCDESTROY.
 * The item functions carry the value between the window text and the sheet's working block.
 */
#include "Spinner.h"

#include <commctrl.h>

#include <algorithm>
#include <string>

#include "ControlFramework.h"
#include "CoreWindowClass.h"
#include "ModuleState.h"
#include "NumericEdit.h"
#include "SettingsVars.h"

namespace uicore {

namespace {

SpinnerState* StateOf(HWND hwnd) { return WindowState<SpinnerState>(hwnd); }

// Skips leading spaces, takes a minus sign only where one is allowed, then gathers the digits and
// passes over everything else: three spaces and -12 give -12, an empty field gives 0. The value
// stops at 0x7FFFFFFF, so a long run of digits cannot overflow and its negative still fits.
INT32 ParseField(const std::u16string& field, bool allowSign) {
  size_t at = 0;
  while (at < field.size() && field[at] == u' ') ++at;
  const bool negative = allowSign && at < field.size() && field[at] == u'-';
  int64_t value = 0;
  for (WCHAR c : field)
    if (c >= u'0' && c <= u'9') value = std::min<int64_t>(value * 10 + (c - u'0'), 0x7FFFFFFF);
  return INT32(negative ? -value : value);
}

}  // namespace

// The text 0,100,5,0,0,1001;1002 gives limits 0 and 100, step 5, no decimals, no flags, buddy 1001
// and up-down 1002. Missing fields read as 0, except that a step of 0 becomes 1 so that a press
// can move the value. Empty text keeps the defaults of SpinnerParams.
SpinnerParams ParseSpinnerParams(LPCWSTR text) {
  SpinnerParams p;
  if (text == nullptr || text[0] == 0) return p;
  std::u16string all(text);
  std::u16string upDown;
  const size_t semicolon = all.find(u';');
  if (semicolon != std::u16string::npos) {
    upDown = all.substr(semicolon + 1);
    all.resize(semicolon);
  }
  INT32 fields[6] = {};
  size_t start = 0;
  // A start equal to the size is still a valid, empty field, as after a trailing comma. One past
  // the size has to end the loop, because substr throws there.
  for (int i = 0; i < 6 && start <= all.size(); ++i) {
    size_t comma = all.find(u',', start);
    if (comma == std::u16string::npos) comma = all.size();
    fields[i] = ParseField(all.substr(start, comma - start), i < 2);
    start = comma + 1;
  }
  p.nMin = fields[0];
  p.nMax = fields[1];
  p.nStep = fields[2] == 0 ? 1 : fields[2];
  p.nDecimals = fields[3];
  p.nFlags = fields[4];
  p.idBuddy = DWORD(fields[5]);
  p.idUpDown = semicolon == std::u16string::npos ? 0 : ParseField(upDown, false);
  return p;
}

// Counts the digits of the wider limit, then adds one place for decimals and one for a negative
// minimum: -100 to 100 with one decimal gives 3 + 1 + 1 = 5. The threshold is 64-bit because its
// last step, to 9999999999, no longer fits in 32 bits.
int SpinnerBuddyTextLimit(INT32 nMin, INT32 nMax, INT32 nDecimals) {
  int digits = 1;
  for (int64_t threshold = 9; threshold <= 999999999; threshold = threshold * 10 + 9)
    if (nMax > threshold || nMin < -threshold) ++digits;
  if (nDecimals > 0) ++digits;
  if (nMin < 0) ++digits;
  return digits;
}

namespace {

HWND Sibling(HWND hwnd, INT32 id) {
  if (id <= 0) return nullptr;
  return GetDlgItem(GetParent(hwnd), id);
}

HWND UpDown(SpinnerState* s) { return Sibling(s->hwndSelf, s->idUpDown); }

// UDM_SETRANGE wants the maximum in the low word and the minimum in the high word. The range goes
// before the position, because an up-down control fits a new position into the range it has at
// that moment.
void MirrorRange(SpinnerState* s) {
  HWND ud = UpDown(s);
  if (ud == nullptr) return;
  SendMessageW(ud, UDM_SETRANGE, 0, MAKELONG(WORD(s->nMax), WORD(s->nMin)));
  SendMessageW(ud, UDM_SETPOS, 0, LPARAM(s->nValue));
}

void MirrorPosition(SpinnerState* s) {
  if (HWND ud = UpDown(s)) SendMessageW(ud, UDM_SETPOS, 0, LPARAM(s->nValue));
}

void MirrorStep(SpinnerState* s) {
  if (HWND ud = UpDown(s)) {
    UDACCEL accel{1, UINT(s->nStep)};
    SendMessageW(ud, UDM_SETACCEL, 1, reinterpret_cast<LPARAM>(&accel));
  }
}

void LimitBuddyText(SpinnerState* s) {
  if (s->hwndBuddy != nullptr)
    SendMessageW(s->hwndBuddy, EM_LIMITTEXT, WPARAM(SpinnerBuddyTextLimit(s->nMin, s->nMax, s->nDecimals)), 0);
}

// Leaves the text alone when the value lies outside the limits, which can happen while the range
// is invalid and values are not clamped. Text that already matches is not set again, which spares
// the buddy a change notification and a moved caret.
void WriteBuddyText(SpinnerState* s) {
  if (s->hwndBuddy == nullptr || s->nValue < s->nMin || s->nValue > s->nMax) return;
  WCHAR text[kDecimalTextChars];
  FormatDecimalSigned(s->nValue, text, s->nDecimals);
  // EM_GETLINE reads its capacity from the first word of the buffer and adds no terminator, hence
  // the extra character and the zero written at the returned length.
  WCHAR line[kDecimalTextChars + 1] = {};
  *reinterpret_cast<WORD*>(line) = kDecimalTextChars;
  const LRESULT n = SendMessageW(s->hwndBuddy, EM_GETLINE, 0, reinterpret_cast<LPARAM>(line));
  line[std::clamp<LRESULT>(n, 0, kDecimalTextChars)] = 0;
  if (std::u16string_view(line) == text) return;
  // The second comparison uses the whole window text, for a buddy that gives nothing useful for
  // EM_GETLINE.
  const int length = GetWindowTextLengthW(s->hwndBuddy);
  std::u16string whole(size_t(length) + 1, u'\0');
  whole.resize(size_t(std::max(0, GetWindowTextW(s->hwndBuddy, whole.data(), length + 1))));
  if (whole != text) SendMessageW(s->hwndBuddy, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
}

// With the limits the wrong way round this yields nMax, so callers test fRangeValid first.
INT32 Clamp(const SpinnerState* s, INT32 v) { return std::min(std::max(v, s->nMin), s->nMax); }

// The middle row belongs to the lower half: in a client area 21 high the upper half is rows 0 to 9
// and the lower half rows 10 to 20.
RECT Half(HWND hwnd, bool upper) {
  RECT rc;
  GetClientRect(hwnd, &rc);
  const int middle = rc.bottom / 2;
  if (upper) rc.bottom = middle;
  else rc.top = middle;
  return rc;
}

void RepaintHalf(HWND hwnd, bool upper) {
  const RECT rc = Half(hwnd, upper);
  InvalidateRect(hwnd, &rc, TRUE);
}

enum class StepBy { Click, Tick };

// Moves the value by one step, cut off at the limit: with 0 to 10 and step 4, going up from 8
// gives 10, and going down from there gives 6. The sum is 64-bit so that a large step near the end
// of the 32-bit range cannot wrap.
void Step(HWND hwnd, SpinnerState* s, bool up, StepBy by) {
  const INT32 before = s->nValue;
  const bool wasAtLimit = before == s->nMin || before == s->nMax;
  int64_t value = before;
  if (up && value < s->nMax) value += s->nStep;
  if (!up && value > s->nMin) value -= s->nStep;
  value = std::min<int64_t>(std::max<int64_t>(value, s->nMin), s->nMax);
  if (value != before) {
    s->nValue = INT32(value);
    WriteBuddyText(s);
    MirrorPosition(s);
  }
  const bool atLimit = s->nValue == s->nMin || s->nValue == s->nMax;
  // Leaving a limit gives the opposite half its normal arrow back, so a click made at a limit
  // repaints both halves; otherwise the clicked half is enough. Ticks change the picture only on
  // reaching a limit, where the arrow turns light.
  if (by == StepBy::Click) {
    if (wasAtLimit) InvalidateRect(hwnd, nullptr, TRUE);
    else RepaintHalf(hwnd, up);
  } else if (atLimit && value != before) {
    InvalidateRect(hwnd, nullptr, TRUE);
  }
}

// Ends a press however it came to its end, and does no harm when none is running. The timer's id
// is the control id, the same one WM_LBUTTONDOWN starts it with.
void EndPress(HWND hwnd, SpinnerState* s) {
  if (GetCapture() == hwnd) ReleaseCapture();
  if (s->fTimer) KillTimer(hwnd, UINT_PTR(GetDlgCtrlID(hwnd)));
  s->fTimer = FALSE;
  s->fRuntime &= ~(kSpinOutside | kSpinUpPressed | kSpinDownPressed);
}

// False also when neither half is pressed, so callers combine it with Pressed.
bool PressedUp(const SpinnerState* s) { return (s->fRuntime & kSpinUpPressed) != 0; }
bool Pressed(const SpinnerState* s) { return (s->fRuntime & (kSpinUpPressed | kSpinDownPressed)) != 0; }

// ---------------------------------------------------------------- painting

struct Colours {
  COLORREF face, text, shadow, light, frame;
};
Colours SystemColours() {
  return {GetSysColor(COLOR_BTNFACE), GetSysColor(COLOR_BTNTEXT), GetSysColor(COLOR_BTNSHADOW),
          GetSysColor(COLOR_BTNHIGHLIGHT), GetSysColor(COLOR_WINDOWFRAME)};
}

// LineTo leaves out its end point: the line covers x1 to x2 - 1, so 0 to w spans the full width.
void HLine(HDC dc, int x1, int x2, int y, HPEN pen) {
  HGDIOBJ old = SelectObject(dc, pen);
  MoveToEx(dc, x1, y, nullptr);
  LineTo(dc, x2, y);
  SelectObject(dc, old);
}
void VLine(HDC dc, int x, int y1, int y2, HPEN pen) {
  HGDIOBJ old = SelectObject(dc, pen);
  MoveToEx(dc, x, y1, nullptr);
  LineTo(dc, x, y2);
  SelectObject(dc, old);
}

// An arrow 7 pixels wide: apex up for the upper half, down for the lower.
void Arrow(HDC dc, int cx, int cy, bool up, HBRUSH fill, HPEN outline) {
  const int dir = up ? -1 : 1;
  // With cy 10 an up arrow has its base at y 11 and its apex at 8; a down arrow has them at 9 and
  // 12.
  POINT pts[3] = {{cx - 3, cy - dir * 1}, {cx + 3, cy - dir * 1}, {cx, cy + dir * 2}};
  HGDIOBJ oldBrush = SelectObject(dc, fill != nullptr ? static_cast<HGDIOBJ>(fill) : GetStockObject(NULL_BRUSH));
  HGDIOBJ oldPen = SelectObject(dc, outline);
  Polygon(dc, pts, 3);
  SelectObject(dc, oldPen);
  SelectObject(dc, oldBrush);
}

// Draws everything from the state on each call; BeginPaint clips the output to the invalid part,
// so repainting one half needs no special case. The face fill is the only background, since
// WM_ERASEBKGND does nothing.
void Paint(HWND hwnd, SpinnerState* s) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  RECT rc;
  GetClientRect(hwnd, &rc);
  const Colours c = SystemColours();
  HBRUSH face = CreateSolidBrush(c.face), text = CreateSolidBrush(c.text), light = CreateSolidBrush(c.light);
  HPEN facePen = CreatePen(PS_SOLID, 1, c.face), textPen = CreatePen(PS_SOLID, 1, c.text),
       shadowPen = CreatePen(PS_SOLID, 1, c.shadow), lightPen = CreatePen(PS_SOLID, 1, c.light),
       framePen = CreatePen(PS_SOLID, 1, c.frame);
  FillRect(dc, &rc, face);
  const int w = rc.right, h = rc.bottom, middle = h / 2;
  // Outline and the line across the middle.
  HLine(dc, 0, w, 0, framePen);
  HLine(dc, 0, w, h - 1, framePen);
  VLine(dc, 0, 0, h, framePen);
  VLine(dc, w - 1, 0, h, framePen);
  HLine(dc, 0, w, middle, framePen);

  const bool enabled = (s->fRuntime & kSpinDisabled) == 0;
  for (bool up : {true, false}) {
    // The inner rows of each half, both ends included: at height 20 the lines lie at 0, 10 and 19,
    // leaving rows 1 to 9 and 11 to 18.
    const int top = up ? 1 : middle + 1, bottom = up ? middle - 1 : h - 2;
    const bool canMove = up ? s->nValue < s->nMax : s->nValue > s->nMin;
    // A half looks pressed only while the mouse is over it and the value can still move that way;
    // at its limit it stays raised with a light arrow.
    const bool pressed = enabled && Pressed(s) && PressedUp(s) == up && (s->fRuntime & kSpinOutside) == 0 && canMove;
    if (pressed) {
      HLine(dc, 1, w - 1, top, shadowPen);
      VLine(dc, 1, top, bottom + 1, shadowPen);
    } else {
      // The light edges stop one pixel short, leaving the corners to the shadow edges.
      HLine(dc, 1, w - 2, top, lightPen);
      VLine(dc, 1, top, bottom, lightPen);
      HLine(dc, 1, w - 1, bottom, shadowPen);
      VLine(dc, w - 2, top, bottom + 1, shadowPen);
    }
    const int cx = w / 2 + (pressed ? 1 : 0), cy = (up ? h / 4 : 3 * h / 4) + (pressed ? 1 : 0);
    if (!enabled) {
      // The disabled look is a light arrow one pixel down and right, with an unfilled outline over
      // it.
      Arrow(dc, cx + 1, cy + 1, up, light, lightPen);
      Arrow(dc, cx, cy, up, nullptr, textPen);
      SetPixel(dc, cx + 1, cy + (up ? 2 : -2), c.light);
    } else if (!canMove) {
      Arrow(dc, cx, cy, up, light, lightPen);
    } else {
      Arrow(dc, cx, cy, up, text, textPen);
    }
  }
  for (HGDIOBJ o : {static_cast<HGDIOBJ>(face), static_cast<HGDIOBJ>(text), static_cast<HGDIOBJ>(light),
                    static_cast<HGDIOBJ>(facePen), static_cast<HGDIOBJ>(textPen), static_cast<HGDIOBJ>(shadowPen),
                    static_cast<HGDIOBJ>(lightPen), static_cast<HGDIOBJ>(framePen)})
    DeleteObject(o);
  EndPaint(hwnd, &ps);

  // The legacy 3-D look rings the visible spinner in its parent.
  if (ModuleState().fLegacyLook && (s->fRuntime & kSpinHidden) == 0 && IsWindowVisible(hwnd)) {
    HWND parent = GetParent(hwnd);
    RECT r;
    GetWindowRect(hwnd, &r);
    // Two points passed together are treated as a rectangle, so left and right stay in order even
    // in a mirrored parent.
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
    HDC pdc = GetDC(parent);
    const bool skipLeft = s->hwndBuddy != nullptr;
    auto ring = [&](RECT q, COLORREF topLeft, COLORREF bottomRight) {
      HPEN tl = CreatePen(PS_SOLID, 1, topLeft), br = CreatePen(PS_SOLID, 1, bottomRight);
      HLine(pdc, q.left, q.right, q.top, tl);
      if (!skipLeft) VLine(pdc, q.left, q.top, q.bottom, tl);
      VLine(pdc, q.right - 1, q.top, q.bottom, br);
      HLine(pdc, q.left, q.right, q.bottom - 1, br);
      DeleteObject(tl);
      DeleteObject(br);
    };
    // The first ring lies on the spinner's own edge, the second one pixel outside it on the
    // parent. That outer ring is what WM_WINDOWPOSCHANGED has to wipe when the spinner is hidden.
    ring(r, c.frame, RGB(192, 192, 192));
    InflateRect(&r, 1, 1);
    ring(r, RGB(128, 128, 128), RGB(255, 255, 255));
    ReleaseDC(parent, pdc);
  }
}

// ---------------------------------------------------------------- creation

LRESULT Create(HWND hwnd, const CREATESTRUCTW* cs) {
  SpinnerState* s = StateOf(hwnd);
  const SpinnerParams p = ParseSpinnerParams(cs->lpszName);
  s->hwndSelf = hwnd;
  s->nMin = p.nMin;
  s->nMax = p.nMax;
  s->nStep = p.nStep;
  s->nDecimals = p.nDecimals;
  s->nFlags = p.nFlags;
  s->idUpDown = p.idUpDown;
  s->fRangeValid = TRUE;
  s->fMasked = (cs->style & SPS_MASKED) != 0;
  s->nRepeatMs = kSpinFirstRepeatMs;
  // A registered message has the same number for everyone who registers the same string, and it
  // lies above the WM_USER range, clear of the edit's own messages.
  s->uEditMessage = RegisterWindowMessageW(kEditSubclassMessage);

  // The buddy is looked up just once, so it must exist before the spinner is created. The up-down
  // control is looked up by id at each use and may come later, but then it gets no settings until
  // the next change.
  HWND buddy = p.idBuddy != 0 ? GetDlgItem(cs->hwndParent, int(p.idBuddy)) : nullptr;
  if (buddy != nullptr && buddy != hwnd) {
    s->hwndBuddy = buddy;
    // The old procedure is saved before the swap so that Destroy can put it back. The attach
    // message comes after the swap, because it is meant for the new procedure, and after the
    // fields above are filled, because it hands over the state.
    s->pfnBuddyProc = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(buddy, GWLP_WNDPROC));
    SetWindowLongPtrW(buddy, GWLP_WNDPROC,
                      reinterpret_cast<LONG_PTR>(s->fMasked ? MaskedEditProc : NumericEditProc));
    SendMessageW(buddy, s->uEditMessage, NES_ATTACH, reinterpret_cast<LPARAM>(s));
    LimitBuddyText(s);
  }
  if (HWND ud = UpDown(s)) {
    if (s->hwndBuddy != nullptr) SendMessageW(ud, UDM_SETBUDDY, reinterpret_cast<WPARAM>(s->hwndBuddy), 0);
    MirrorRange(s);
    MirrorStep(s);
    MirrorPosition(s);
  }
  return 0;
}

void Destroy(HWND hwnd, SpinnerState* s) {
  EndPress(hwnd, s);
  // The buddy may already be gone when the parent is torn down. The detach goes out while the
  // replaced procedure is still in place, and before WM_NCDESTROY frees the state that the attach
  // message handed over.
  if (s->hwndBuddy != nullptr && IsWindow(s->hwndBuddy)) {
    SendMessageW(s->hwndBuddy, s->uEditMessage, NES_DETACH, 0);
    if (s->pfnBuddyProc != nullptr)
      SetWindowLongPtrW(s->hwndBuddy, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(s->pfnBuddyProc));
  }
  s->hwndBuddy = nullptr;
}

void SetRange(HWND hwnd, SpinnerState* s, INT32 nMin, INT32 nMax) {
  const bool changed = nMin != s->nMin || nMax != s->nMax;
  s->nMin = nMin;
  s->nMax = nMax;
  // Equal limits count as invalid too, and the value is then left unclamped. A clamped value, such
  // as 80 becoming 50 under 0 to 50, reaches the up-down control here but not the buddy text.
  s->fRangeValid = nMin < nMax;
  if (s->fRangeValid) s->nValue = Clamp(s, s->nValue);
  MirrorRange(s);
  LimitBuddyText(s);
  if (changed) InvalidateRect(hwnd, nullptr, TRUE);
}

LRESULT Private(HWND hwnd, SpinnerState* s, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case SPM_SETVALUEANDRANGE: {
      bool changed = false;
      // The limits come as signed 16-bit halves, minimum low and maximum high: 0x0064FFF6 means
      // -10 to 100. Zero means keep the present range, so 0 to 0 cannot be set this way.
      if (lParam != 0) {
        const INT32 nMin = SHORT(LOWORD(lParam)), nMax = SHORT(HIWORD(lParam));
        changed = nMin != s->nMin || nMax != s->nMax;
        s->nMin = nMin;
        s->nMax = nMax;
        s->fRangeValid = nMin < nMax;
      }
      INT32 value = INT32(wParam);
      if (s->fRangeValid) value = Clamp(s, value);
      changed = changed || value != s->nValue;
      s->nValue = value;
      MirrorRange(s);
      LimitBuddyText(s);
      if (changed) InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    }
    // Only the low 16 bits of each limit are returned; SPM_GETMIN and SPM_GETMAX give them whole.
    // The DWORD cast keeps a negative maximum from spreading its sign into a 64-bit result.
    case SPM_GETRANGE: return LRESULT(DWORD(MAKELONG(WORD(s->nMin), WORD(s->nMax))));
    case SPM_GETVALUE: return s->nValue;
    case SPM_SETVALUE: {
      INT32 value = INT32(wParam);
      if (s->fRangeValid) value = Clamp(s, value);
      const bool changed = value != s->nValue;
      s->nValue = value;
      // A caller that passes 0 in lParam changes the value without touching the buddy text.
      if (lParam != 0) WriteBuddyText(s);
      MirrorPosition(s);
      if (changed) InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    }
    case SPM_GETDECIMALS: return s->nDecimals;
    case SPM_GETFLAGS: return s->nFlags;
    case SPM_SETFLAGS: s->nFlags = INT32(wParam); return 0;
    case SPM_GETSHOWN: return s->fShown;
    case SPM_SETSHOWN: s->fShown = wParam != 0; return 0;
    case SPM_SETDECIMALS: {
      const bool changed = INT32(wParam) != s->nDecimals;
      s->nDecimals = INT32(wParam);
      if (lParam != 0) WriteBuddyText(s);
      if (changed) InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    }
    case SPM_GETMASKED: return s->fMasked;
    case SPM_GETUPDOWN: return reinterpret_cast<LRESULT>(UpDown(s));
    case SPM_GETSTEP: return s->nStep;
    case SPM_SETSTEP:
      s->nStep = INT32(wParam);
      MirrorStep(s);
      return 0;
    case SPM_SETRANGE: SetRange(hwnd, s, INT32(wParam), INT32(lParam)); return 0;
    case SPM_GETMIN: return s->nMin;
    case SPM_GETMAX: return s->nMax;
    default: return 0;
  }
}

}  // namespace

LRESULT CALLBACK SpinnerWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_NCCREATE) {
    // Returning FALSE here makes the window's creation fail, so WM_CREATE can count on having a
    // state.
    if (!CreateLocalWindowState<SpinnerState>(hwnd)) return FALSE;
    return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
  SpinnerState* s = StateOf(hwnd);
  // Some messages arrive before WM_NCCREATE, when there is no state yet.
  if (s == nullptr) return DefWindowProcW(hwnd, msg, wParam, lParam);
  // This whole range ends in Private, which answers 0 to numbers it does not know.
  if (msg >= WM_USER && msg <= 0x7FFF) return Private(hwnd, s, msg, wParam, lParam);
  switch (msg) {
    case WM_CREATE: return Create(hwnd, reinterpret_cast<const CREATESTRUCTW*>(lParam));
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: Paint(hwnd, s); return 0;
    case WM_LBUTTONDOWN: {
      RECT rc;
      GetClientRect(hwnd, &rc);
      const bool up = SHORT(HIWORD(lParam)) < rc.bottom / 2;
      s->fRuntime &= ~(kSpinOutside | kSpinUpPressed | kSpinDownPressed);
      s->fRuntime |= up ? kSpinUpPressed : kSpinDownPressed;
      Step(hwnd, s, up, StepBy::Click);
      SetCapture(hwnd);
      if (s->hwndBuddy != nullptr) SetFocus(s->hwndBuddy);
      s->nRepeatMs = kSpinFirstRepeatMs;
      // Setting a timer under an id already in use replaces it, so there is one timer per spinner,
      // and WM_TIMER changes its pace the same way.
      SetTimer(hwnd, UINT_PTR(GetDlgCtrlID(hwnd)), UINT(s->nRepeatMs), nullptr);
      s->fTimer = TRUE;
      return 0;
    }
    case WM_TIMER: {
      // Another window has taken the capture, so the button release may never arrive here and the
      // repeat has to stop by itself.
      if (GetCapture() != hwnd) {
        KillTimer(hwnd, wParam);
        s->fTimer = FALSE;
        return 0;
      }
      // Outside the pressed half the value rests and the delay returns to its starting length;
      // inside, each tick steps once and shortens the next delay until the fastest rate is
      // reached.
      if (s->fRuntime & kSpinOutside) {
        s->nRepeatMs = kSpinFirstRepeatMs;
      } else if (Pressed(s)) {
        Step(hwnd, s, PressedUp(s), StepBy::Tick);
        if (s->nRepeatMs > kSpinFastestRepeatMs) s->nRepeatMs -= kSpinRepeatStepMs;
      }
      SetTimer(hwnd, wParam, UINT(s->nRepeatMs), nullptr);
      return 0;
    }
    case WM_MOUSEMOVE:
      if (Pressed(s)) {
        // While captured, the mouse can be left of or above the window, so the coordinates must be
        // read as signed.
        const POINT pt{SHORT(LOWORD(lParam)), SHORT(HIWORD(lParam))};
        const RECT half = Half(hwnd, PressedUp(s));
        const DWORD outside = PtInRect(&half, pt) ? DWORD(0) : DWORD(kSpinOutside);
        if ((s->fRuntime & kSpinOutside) != outside) {
          s->fRuntime = (s->fRuntime & ~kSpinOutside) | outside;
          RepaintHalf(hwnd, PressedUp(s));
        }
      }
      return 0;
    case WM_LBUTTONUP:
      EndPress(hwnd, s);
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case WM_RBUTTONDOWN:
    case WM_CANCELMODE:
      EndPress(hwnd, s);
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case WM_KEYDOWN:
      // A key steps once like a click but sets no pressed flag, so it starts no repeat.
      if (wParam == VK_UP || wParam == VK_DOWN) Step(hwnd, s, wParam == VK_UP, StepBy::Click);
      return 0;
    case WM_ENABLE:
      if (wParam) s->fRuntime &= ~kSpinDisabled;
      else s->fRuntime |= kSpinDisabled;
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case WM_SHOWWINDOW:
      if (wParam) s->fRuntime &= ~kSpinHidden;
      else s->fRuntime |= kSpinHidden;
      break;
    case WM_WINDOWPOSCHANGED: {
      const auto* pos = reinterpret_cast<const WINDOWPOS*>(lParam);
      if (ModuleState().fLegacyLook && pos != nullptr && (pos->flags & SWP_HIDEWINDOW)) {
        HWND parent = GetParent(hwnd);
        RECT r;
        GetWindowRect(hwnd, &r);
        MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
        // The outer ring was drawn on the parent, so hiding the spinner would leave it behind; a
        // frame in the face colour covers it.
        InflateRect(&r, 1, 1);
        HDC pdc = GetDC(parent);
        HBRUSH faceBrush = CreateSolidBrush(GetSysColor(COLOR_BTNFACE));
        FrameRect(pdc, &r, faceBrush);
        DeleteObject(faceBrush);
        ReleaseDC(parent, pdc);
      }
      break;
    }
    case WM_DESTROY: Destroy(hwnd, s); return 0;
    // The state is freed with the window's last message, not in WM_DESTROY, because messages in
    // between still look it up.
    case WM_NCDESTROY:
      FreeLocalWindowState<SpinnerState>(hwnd);
      return DefWindowProcW(hwnd, msg, wParam, lParam);
    default: break;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

BOOL WINAPI RegisterSpinnerClass(HMODULE module, LPCWSTR prefix) {
  return RegisterCoreWindowClass(module, prefix, kSpinnerSuffix, SpinnerWndProc,
                                 reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1));
}

BOOL WINAPI UnregisterSpinnerClass(HMODULE module, LPCWSTR prefix) {
  return UnregisterCoreWindowClass(module, prefix, kSpinnerSuffix);
}

// ---------------------------------------------------------------- control type 21

void WINAPI SpinnerUpdateItem(HWND hwndPage, const ItemRecord* item, SheetState* state) {
  // Conditions are applied first, then the working value goes to the window text and to the
  // spinner. A value beyond the limits is clamped in the spinner alone; the text and the working
  // block keep it.
  ApplyItemConditions(hwndPage, item, state);
  HWND control = GetDlgItem(hwndPage, int(item->dwControlId));
  if (control == nullptr) return;
  const DWORD value = DWORD(GetWorkingInt(state, item->lLocation));
  WCHAR text[kDecimalTextChars];
  FormatDecimalUnsigned(value, text, 0);
  SetWindowTextW(control, text);
  SendMessageW(control, SPM_SETVALUE, WPARAM(value), 0);
}

void WINAPI SpinnerInitItem(HWND hwndPage, const ItemRecord* item, SheetState* state, BOOL fFirst) {
  // Does nothing on the first call; later calls are a plain update.
  if (!fFirst) SpinnerUpdateItem(hwndPage, item, state);
}

// Takes the window text into the working block and returns 1 only when that changed it. With 20
// stored, 25 is written and sets kSheetChanged, while empty text or -5 is ignored because the
// first character must be a digit.
int WINAPI SpinnerOnCommand(HWND hwndPage, const ItemRecord* item, SheetState* state, DWORD ctrlId, DWORD, LONG) {
  if (ctrlId != item->dwControlId) return 0;
  HWND control = GetDlgItem(hwndPage, int(ctrlId));
  WCHAR text[kDecimalTextChars] = {};
  if (control == nullptr || GetWindowTextW(control, text, kDecimalTextChars) <= 0 || text[0] < u'0' ||
      text[0] > u'9')
    return 0;
  const LONG value = LONG(ParseDecimalUnsigned(text, 0));
  // An equal value returns 0, so text that an update has just written does not count as a change.
  if (value == GetWorkingInt(state, item->lLocation) || GetWorkingPtr(state, item->lLocation) == nullptr) return 0;
  SetWorkingInt(state, item->lLocation, value);
  state->dwFlags |= kSheetChanged;
  return 1;
}

void FillSpinnerType(ControlTypeDescriptor* type) {
  // Slot numbers start at 1 and the array at 0, hence the subtraction.
  type->pfnSlot[kSlotInitItem - 1] = qz::ProcOf(SpinnerInitItem);
  type->pfnSlot[kSlotUpdateItem - 1] = qz::ProcOf(SpinnerUpdateItem);
  type->pfnSlot[kSlotOnCommand - 1] = qz::ProcOf(SpinnerOnCommand);
  type->pfnSlot[kSlotRegisterWindowClass - 1] = qz::ProcOf(RegisterSpinnerClass);
  type->pfnSlot[kSlotUnregisterWindowClass - 1] = qz::ProcOf(UnregisterSpinnerClass);
}

}  // namespace uicore
