// The owner-drawn bitmap button.
#include "BitmapButton.h"

#include <cstring>
#include <vector>

#include "CoreWindowClass.h"

namespace uicore {

// The size counts 8-byte handles: 4 for cbSize, 16 for the rectangle, 12 for the three flags and
// 24 for the three bitmaps make 56, with no padding. WM_CREATE stores the same constant in cbSize,
// so a new field must change both the struct and the constant.
static_assert(sizeof(OwnerButtonState) == kOwnerButtonStateSize);

namespace {

// Looked up afresh after a call that can run the parent's code: a null or different result tells
// the caller that the record it held is gone.
OwnerButtonState* StateOf(HWND hwnd) { return WindowState<OwnerButtonState>(hwnd); }

DWORD StyleOf(HWND hwnd) { return DWORD(GetWindowLongW(hwnd, GWL_STYLE)); }

// Each slot is cleared as well as deleted, because LoadButtonBitmaps fills just the slots that
// have an id and drawing takes a non-null slot as a live bitmap.
void DeleteBitmaps(OwnerButtonState* s) {
  for (HBITMAP* b : {&s->hbmNormal, &s->hbmFocus, &s->hbmPressed}) {
    if (*b) DeleteObject(*b);
    *b = nullptr;
  }
}

void Repaint(HWND hwnd) { InvalidateRect(hwnd, nullptr, FALSE); }

// Draws at once, outside WM_PAINT, for a press, a release or a focus change.
void DrawNow(HWND hwnd, UINT action) {
  HDC hdc = GetDC(hwnd);
  if (hdc == nullptr) return;
  // Drawing sends WM_DRAWITEM to the parent, whose handler may destroy this window. A caller that
  // goes on using the record after DrawNow must fetch it again with StateOf.
  OwnerButtonDraw(hwnd, hdc, action);
  ReleaseDC(hwnd, hdc);
}

void NotifyClick(HWND hwnd) {
  HWND parent = GetParent(hwnd);
  if (parent == nullptr) return;
  const int id = GetDlgCtrlID(hwnd);
  // The send returns after the parent has handled the click, and the handler may have destroyed
  // the button by then.
  SendMessageW(parent, WM_COMMAND, MAKEWPARAM(WORD(id), BN_CLICKED), reinterpret_cast<LPARAM>(hwnd));
}

// The three ids of "normal,pressed,focus"; a field that is missing or not a number in
// 1 to 65535 is 0, which names no bitmap.
void ParseBitmapIds(LPCWSTR text, UINT ids[3]) {
  ids[0] = ids[1] = ids[2] = 0;
  if (text == nullptr) return;
  // For "101,,103" the first field stops at the comma with 101, the second sees a comma at once
  // and has no digits, so it is 0, and the third gives 103. Text after the third field is ignored.
  for (int field = 0; field < 3 && *text; ++field) {
    while (*text == u' ') ++text;
    UINT value = 0;
    bool digits = false, bad = false;
    for (; *text && *text != u','; ++text) {
      if (*text >= u'0' && *text <= u'9' && !bad) {
        value = value * 10 + UINT(*text - u'0');
        digits = true;
        // Once the value passes 65535 no further digit is added, so the UINT cannot overflow
        // however long the number is: 70000 turns bad at its last digit and the field becomes 0.
        if (value > 0xFFFF) bad = true;
      } else if (*text != u' ') {
        bad = true;
      }
    }
    ids[field] = digits && !bad ? value : 0;
    if (*text == u',') ++text;
  }
}

void LoadButtonBitmaps(HWND hwnd, OwnerButtonState* s, HINSTANCE module, LPCWSTR text) {
  // The old bitmaps go first, so a field that is 0 or a bitmap that fails to load leaves an empty
  // slot and not the previous picture.
  DeleteBitmaps(s);
  UINT ids[3];
  ParseBitmapIds(text, ids);
  // The text's order is normal, pressed, focus, while the record declares focus before pressed;
  // this table maps the one to the other.
  HBITMAP* slots[3] = {&s->hbmNormal, &s->hbmPressed, &s->hbmFocus};
  for (int i = 0; i < 3; ++i)
    if (ids[i] != 0) *slots[i] = LoadBitmapW(module, MAKEINTRESOURCEW(ids[i]));
  Repaint(hwnd);
}

// A bottom-up two-colour DIB of a bitmap's size, its rows read with GetDIBits.
struct OneBitDib {
  // BITMAPINFO itself declares a single colour entry, but a one-bit DIB has two. This layout gives
  // GetDIBits room to write both behind the header.
  struct {
    BITMAPINFOHEADER header;
    RGBQUAD colours[2];
  } info{};
  std::vector<BYTE> bits;

  // DIB rows are padded to 32 bits: a width of 32 gives 63 / 32 = 1 unit or 4 bytes a row, a width
  // of 33 gives 2 units or 8 bytes. Width and height must be positive, as they are converted to
  // size_t.
  OneBitDib(int width, int height) : bits((size_t(width) + 31) / 32 * 4 * size_t(height)) {
    info.header.biSize = sizeof(BITMAPINFOHEADER);
    info.header.biWidth = width;
    info.header.biHeight = height;
    info.header.biPlanes = 1;
    info.header.biBitCount = 1;
    info.header.biCompression = BI_RGB;
  }
  BITMAPINFO* Info() { return reinterpret_cast<BITMAPINFO*>(&info); }
  // Fills the rows and the colour table together. Fewer rows than the height count as failure.
  bool Read(HDC hdc, HBITMAP bitmap) {
    const int height = info.header.biHeight;
    return GetDIBits(hdc, bitmap, 0, UINT(height), bits.data(), Info(), DIB_RGB_COLORS) == height;
  }
};

// Copies a monochrome bitmap with its 0 bits in the text colour and its 1 bits in the
// background colour of the DC, as a blit of it from a memory DC does. This platform's
// memory DCs take no monochrome bitmap, so the bits go through a two-colour DIB whose
// table holds those colours.
void DrawMonochrome(HDC hdc, int x, int y, HBITMAP mono, int width, int height) {
  OneBitDib dib(width, height);
  if (!dib.Read(hdc, mono)) return;
  // The colours must be set after Read, since GetDIBits writes its own table over them. A COLORREF
  // holds red in its low byte and an RGBQUAD starts with blue, hence the reordering.
  for (int i = 0; i < 2; ++i) {
    const COLORREF c = i == 0 ? GetTextColor(hdc) : GetBkColor(hdc);
    dib.info.colours[i] = RGBQUAD{GetBValue(c), GetGValue(c), GetRValue(c), 0};
  }
  SetDIBitsToDevice(hdc, x, y, DWORD(width), DWORD(height), 0, 0, 0, UINT(height), dib.bits.data(), dib.Info(),
                    DIB_RGB_COLORS);
}

void OwnerButtonDrawDefault(HWND hwnd, OwnerButtonState* s, HDC hdc) {
  // Pressed wins over focused. An empty slot is not replaced by the normal bitmap: nothing is
  // drawn then, not even the frame.
  HBITMAP bitmap = s->fDrawPressed ? s->hbmPressed : s->fFocused ? s->hbmFocus : s->hbmNormal;
  if (bitmap == nullptr) return;
  BITMAP info{};
  if (GetObjectW(bitmap, sizeof info, &info) == 0) return;
  const bool enabled = IsWindowEnabled(hwnd) != FALSE;
  const bool isDefault = (StyleOf(hwnd) & OBS_DEFAULT) != 0;
  const RECT& rc = s->rcClient;
  // A monochrome source shows its 0 bits in the text colour and its 1 bits in the
  // background colour: a greyed bitmap's dark parts in the shadow, its light parts in the face.
  const COLORREF oldText = SetTextColor(hdc, GetSysColor(enabled ? COLOR_BTNFACE : COLOR_BTNSHADOW));
  const COLORREF oldBack = SetBkColor(hdc, GetSysColor(enabled ? COLOR_BTNSHADOW : COLOR_BTNFACE));
  if (enabled) {
    if (HDC memory = CreateCompatibleDC(hdc)) {
      HGDIOBJ old = SelectObject(memory, bitmap);
      BitBlt(hdc, rc.left, rc.top, info.bmWidth, info.bmHeight, memory, 0, 0, SRCCOPY);
      // The bitmap belongs to the record and must be free of the memory DC before that DC is
      // deleted, or a later DeleteObject on it would fail.
      SelectObject(memory, old);
      DeleteDC(memory);
    }
  } else if (HBITMAP mono = MakeMonochromeBitmap(hdc, bitmap)) {
    DrawMonochrome(hdc, rc.left, rc.top, mono, info.bmWidth, info.bmHeight);
    DeleteObject(mono);
  }
  SetTextColor(hdc, oldText);
  SetBkColor(hdc, oldBack);
  // The frame takes the shadow colour when the button is enabled and default, or neither, and the
  // face colour in the two mixed cases.
  const int frameColour = enabled == isDefault ? COLOR_BTNSHADOW : COLOR_BTNFACE;
  // One pixel larger on each side, so the line runs around the picture and not over it: for a
  // bitmap 16 wide at left 0 the right-hand line falls on column 16, just past the last picture
  // column. The system brush is shared and is not deleted.
  RECT frame{rc.left - 1, rc.top - 1, rc.left + info.bmWidth + 1, rc.top + info.bmHeight + 1};
  FrameRect(hdc, &frame, GetSysColorBrush(frameColour));
}

LRESULT OnGetDlgCode(HWND hwnd, OwnerButtonState* s) {
  if (s == nullptr) return 0;
  const DWORD style = StyleOf(hwnd);
  // The default bit is tested first, so a button with both bits still reports itself as a default
  // push button.
  LRESULT code = (style & OBS_DEFAULT) ? DLGC_DEFPUSHBUTTON
                 : (style & OBS_NOFOCUS) ? DLGC_STATIC
                                         : DLGC_UNDEFPUSHBUTTON;
  // Without this code the dialog manager would keep the space character, and the WM_CHAR case
  // could not turn it into a click.
  if (style & OBS_SPACECLICKS) code |= DLGC_WANTCHARS;
  return code;
}

void OnSetStyle(HWND hwnd, WPARAM wParam) {
  const DWORD style = StyleOf(hwnd);
  if (wParam == 1) {
    if (!(style & OBS_DEFAULT)) {
      SetWindowLongW(hwnd, GWL_STYLE, LONG(style | OBS_DEFAULT));
      Repaint(hwnd);
    }
    return;
  }
  DWORD next = style & ~DWORD(OBS_DEFAULT);
  // The value is compared whole: 0x40 or 0x80 adds that one bit and leaves the other as it was,
  // while 0xC0 adds neither.
  if (wParam == OBS_NOFOCUS || wParam == OBS_SPACECLICKS) next |= DWORD(wParam);
  if (next != style) SetWindowLongW(hwnd, GWL_STYLE, LONG(next));
  // Tests the style from before the change, because the default bit is the one style bit that
  // alters the picture, through the frame colour.
  if (style & OBS_DEFAULT) Repaint(hwnd);
}

}  // namespace

// The colours are reduced by reading the bitmap as a one-bit DIB, and the same rows and table then
// fill a new monochrome bitmap. The caller owns the result and must delete it.
HBITMAP MakeMonochromeBitmap(HDC hdc, HBITMAP bitmap) {
  BITMAP info{};
  if (bitmap == nullptr || GetObjectW(bitmap, sizeof info, &info) == 0 || info.bmWidth <= 0 || info.bmHeight <= 0)
    return nullptr;
  OneBitDib dib(info.bmWidth, info.bmHeight);
  if (!dib.Read(hdc, bitmap)) return nullptr;
  HBITMAP mono = CreateBitmap(info.bmWidth, info.bmHeight, 1, 1, nullptr);
  if (mono == nullptr) return nullptr;
  if (SetDIBits(hdc, mono, 0, UINT(info.bmHeight), dib.bits.data(), dib.Info(), DIB_RGB_COLORS) != info.bmHeight) {
    DeleteObject(mono);
    return nullptr;
  }
  return mono;
}

void OwnerButtonDraw(HWND hwnd, HDC hdc, UINT action) {
  OwnerButtonState* s = StateOf(hwnd);
  if (s == nullptr) {
    RECT rc{};
    GetClientRect(hwnd, &rc);
    FillRect(hdc, &rc, GetSysColorBrush(COLOR_WINDOW));
    return;
  }
  DRAWITEMSTRUCT dis{};
  dis.CtlType = ODT_BUTTON;
  dis.CtlID = UINT(GetDlgCtrlID(hwnd));
  dis.itemID = 0;
  dis.itemAction = action;
  if (!IsWindowEnabled(hwnd)) dis.itemState |= ODS_DISABLED;
  if (s->fFocused) dis.itemState |= ODS_FOCUS;
  // Reports how the button looks, not whether it is held: while a captured press has the pointer
  // outside, the parent is asked to draw it released.
  if (s->fDrawPressed) dis.itemState |= ODS_SELECTED;
  dis.hwndItem = hwnd;
  dis.hDC = hdc;
  dis.rcItem = s->rcClient;
  dis.itemData = 0;
  HWND parent = GetParent(hwnd);
  const LRESULT drawn = parent ? SendMessageW(parent, WM_DRAWITEM, WPARAM(dis.CtlID), reinterpret_cast<LPARAM>(&dis)) : 0;
  // The parent may have destroyed the button while drawing it.
  if (drawn == 0 && StateOf(hwnd) == s) OwnerButtonDrawDefault(hwnd, s, hdc);
}

LRESULT CALLBACK OwnerButtonWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // Fetched once per message, so it is null before WM_NCCREATE has made the record and after
  // WM_DESTROY has freed it; the cases below check for that.
  OwnerButtonState* s = StateOf(hwnd);
  switch (msg) {
    case WM_NCCREATE:
      // Returning FALSE here makes the window's creation fail, as -1 does in WM_CREATE.
      if (!CreateLocalWindowState<OwnerButtonState>(hwnd)) return FALSE;
      break;
    case WM_CREATE:
      if (s == nullptr) return -1;
      std::memset(s, 0, sizeof *s);
      s->cbSize = kOwnerButtonStateSize;
      GetClientRect(hwnd, &s->rcClient);
      return 0;
    case WM_DESTROY:
      if (s != nullptr) {
        DeleteBitmaps(s);
        FreeLocalWindowState<OwnerButtonState>(hwnd);
      }
      return 0;
    case OBM_LOADBITMAPS:
      if (s != nullptr) LoadButtonBitmaps(hwnd, s, reinterpret_cast<HINSTANCE>(wParam), reinterpret_cast<LPCWSTR>(lParam));
      return 0;
    case WM_GETDLGCODE: return OnGetDlgCode(hwnd, s);
    case BM_GETSTATE:
      if (s == nullptr) return 0;
      return (s->fPressed ? BST_PUSHED : 0) | (s->fFocused ? BST_FOCUS : 0);
    case BM_SETSTATE:
      // Both sides are reduced to true or false, so a repeated call with another non-zero wParam
      // causes no repaint.
      if (s != nullptr && (s->fPressed != FALSE) != (wParam != 0)) {
        s->fPressed = wParam != 0;
        Repaint(hwnd);
      }
      return 0;
    case BM_SETSTYLE: OnSetStyle(hwnd, wParam); return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC hdc = BeginPaint(hwnd, &ps);
      if (hdc) OwnerButtonDraw(hwnd, hdc, ODA_DRAWENTIRE);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_ERASEBKGND: return 1;
    case WM_LBUTTONDOWN:
      if (s == nullptr) break;
      // The capture brings the moves and the button-up here even when the pointer has left the
      // window.
      SetCapture(hwnd);
      if (!(StyleOf(hwnd) & OBS_NOFOCUS)) {
        SetFocus(hwnd);
        // SetFocus runs focus handlers in this and other windows before it returns, and one of
        // them may destroy the button.
        if ((s = StateOf(hwnd)) == nullptr) return 0;
        s->fFocused = TRUE;
      }
      s->fPressed = s->fDrawPressed = TRUE;
      DrawNow(hwnd, ODA_SELECT);
      return 0;
    case WM_MOUSEMOVE:
      if (s != nullptr && s->fPressed) {
        // The signed macros matter under capture: left of or above the window the coordinates are
        // negative.
        const POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        const BOOL inside = PtInRect(&s->rcClient, pt) ? TRUE : FALSE;
        // Draws only when the pointer crosses the edge, not on each move.
        if (inside != s->fDrawPressed) {
          s->fDrawPressed = inside;
          DrawNow(hwnd, ODA_SELECT);
        }
      }
      return 0;
    case WM_LBUTTONUP:
      if (s != nullptr && s->fPressed) {
        const POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        ReleaseCapture();
        // Cleared before the draw and the click, so the picture is the released one and mouse
        // moves arriving during the parent's handler find no press.
        s->fPressed = s->fDrawPressed = FALSE;
        // Drawn released wherever the button went up; a click only inside.
        DrawNow(hwnd, ODA_SELECT);
        if (StateOf(hwnd) == s && PtInRect(&s->rcClient, pt)) NotifyClick(hwnd);
      }
      return 0;
    case WM_CHAR:
      if (s != nullptr && wParam == u' ' && (StyleOf(hwnd) & OBS_SPACECLICKS) && s->fFocused) {
        // The button stays drawn pushed for as long as the parent handles the click. fPressed is
        // left alone, as there is no capture here.
        s->fDrawPressed = TRUE;
        DrawNow(hwnd, ODA_SELECT);
        NotifyClick(hwnd);
        if ((s = StateOf(hwnd)) != nullptr) {
          s->fDrawPressed = FALSE;
          DrawNow(hwnd, ODA_SELECT);
        }
      }
      break;
    case WM_SETFOCUS:
      // The fFocused test avoids drawing twice when the focus is already recorded.
      if (s != nullptr && !(StyleOf(hwnd) & OBS_NOFOCUS) && !s->fFocused) {
        s->fFocused = TRUE;
        DrawNow(hwnd, ODA_FOCUS);
      }
      return 0;
    case WM_KILLFOCUS:
      if (s != nullptr) {
        s->fFocused = FALSE;
        DrawNow(hwnd, ODA_FOCUS);
      }
      return 0;
    case WM_SYSCOMMAND:
      // The system uses the low four bits of the command itself, so they are masked off before the
      // comparison.
      if ((wParam & 0xFFF0) == SC_CLOSE) return 0;
      break;
    case WM_SIZE:
      if (s != nullptr) {
        // Drawing and hit tests use this cached rectangle, so it is refreshed before the repaint.
        GetClientRect(hwnd, &s->rcClient);
        Repaint(hwnd);
      }
      return 0;
    case WM_ENABLE: Repaint(hwnd); return 0;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

BOOL WINAPI RegisterOwnerButtonClass(HMODULE module, LPCWSTR prefix) {
  return RegisterCoreWindowClass(module, prefix, kOwnerButtonClassSuffix, OwnerButtonWndProc,
                                 reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1)));
}

BOOL WINAPI UnregisterOwnerButtonClass(HMODULE module, LPCWSTR prefix) {
  return UnregisterCoreWindowClass(module, prefix, kOwnerButtonClassSuffix);
}

}  // namespace uicore
