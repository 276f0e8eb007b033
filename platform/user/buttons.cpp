// Buttons (push, default, check box, three-state, radio, group box, owner-drawn)
// and statics (text, frames, etched lines, bitmaps, icons, owner-drawn).
#include "Controls.h"

namespace qz::user {
namespace {

// Two window procedures, one for buttons and one for statics, run on state made at WM_NCCREATE and
// looked up again for later messages. Mouse and space-bar input sets flags and invalidates the
// window; a completed press goes to Click, which changes the check and then tells the parent.
// Painting reads the flags, text and style afresh, so a change of state shows only after an
// InvalidateRect. What the parent contributes, colours and owner drawing, is asked for by message
// during the paint.
struct ButtonState : ControlState {
  UINT check = BST_UNCHECKED;
  bool pushed = false;
  bool focused = false;
  // Set by a mouse press and not by the space bar, so a button release that did not start here is
  // ignored.
  bool tracking = false;
  // Nothing here deletes the handle: BM_SETIMAGE gives the old one back to its sender.
  HANDLE image = nullptr;
};

// The type is a number in the low style bits, not a set of flags, so it is compared with ==. It is
// read from the live style, so a BM_SETSTYLE counts from the next message on.
UINT TypeOf(HWND h) { return StyleOf(h) & BS_TYPEMASK; }
bool IsCheck(UINT t) { return t == BS_CHECKBOX || t == BS_AUTOCHECKBOX || t == BS_3STATE || t == BS_AUTO3STATE; }
bool IsRadio(UINT t) { return t == BS_RADIOBUTTON || t == BS_AUTORADIOBUTTON; }
bool IsPush(UINT t) { return t == BS_PUSHBUTTON || t == BS_DEFPUSHBUTTON || t == BS_USERBUTTON || t == BS_PUSHBOX; }

// Kinds without a mark ignore the call. A value the type cannot show becomes BST_CHECKED: 2 is
// stored as 1 in a BS_AUTOCHECKBOX but stays 2 in a BS_AUTO3STATE. An unchanged value returns
// before any repaint or style change.
void SetCheck(HWND h, ButtonState& s, UINT check) {
  UINT t = TypeOf(h);
  if (!IsCheck(t) && !IsRadio(t)) return;
  if (check > BST_INDETERMINATE || (check == BST_INDETERMINATE && t != BS_3STATE && t != BS_AUTO3STATE))
    check = BST_CHECKED;
  if (s.check == check) return;
  s.check = check;
  if (IsRadio(t)) {
    // A checked radio button is the one the tab key stops at in its group.
    DWORD style = StyleOf(h);
    DWORD want = check ? (style | WS_TABSTOP) : (style & ~WS_TABSTOP);
    // Only the automatic kind moves its tab stop along with the check.
    if (want != style && t == BS_AUTORADIOBUTTON) SetWindowLongW(h, GWL_STYLE, LONG(want));
  }
  InvalidateRect(h, nullptr, TRUE);
}

// The other automatic radio buttons of the group lose their check.
void UncheckGroup(HWND h) {
  // Walks back to the nearest sibling with WS_GROUP, or to the first sibling, then forward to the
  // next WS_GROUP. With siblings A (group), B, C, D (group) and a click on C, the walk starts at
  // A, clears A and B and stops at D.
  HWND parent = GetParent(h);
  HWND first = h;
  for (HWND p = h; p; p = GetWindow(p, GW_HWNDPREV)) {
    first = p;
    if (StyleOf(p) & WS_GROUP) break;
  }
  for (HWND c = first; c; c = GetWindow(c, GW_HWNDNEXT)) {
    // The starting window usually carries WS_GROUP itself, so it must not end the walk.
    if (c != first && (StyleOf(c) & WS_GROUP)) break;
    // The low style bits mean something else in other classes, so the window must also answer as a
    // radio button. The check is cleared by message so that the sibling's own procedure updates
    // its state and tab stop.
    if (c != h && GetParent(c) == parent && TypeOf(c) == BS_AUTORADIOBUTTON &&
        SendMessageW(c, WM_GETDLGCODE, 0, 0) & DLGC_RADIOBUTTON)
      SendMessageW(c, BM_SETCHECK, BST_UNCHECKED, 0);
  }
}

// The state changes before the parent is told, so a BN_CLICKED handler that asks for the check
// gets the new one. The non-automatic kinds only notify and leave the check to the parent.
void Click(HWND h, ButtonState& s) {
  switch (TypeOf(h)) {
    case BS_AUTOCHECKBOX: SetCheck(h, s, s.check ? BST_UNCHECKED : BST_CHECKED); break;
    // Steps 0, 1, 2 and back to 0: unchecked, checked, indeterminate.
    case BS_AUTO3STATE: SetCheck(h, s, (s.check + 1) % 3); break;
    case BS_AUTORADIOBUTTON:
      SetCheck(h, s, BST_CHECKED);
      UncheckGroup(h);
      break;
  }
  NotifyCommand(h, BN_CLICKED);
}

// Owner-drawn, push and group box kinds each draw and return; what is left is drawn as a mark with
// text. The paint scope lives to the end of the function, so the early returns end the paint too.
void PaintButton(HWND h, ButtonState& s) {
  PaintScope p(h);
  HDC dc = p.dc();
  if (!dc) return;
  RECT r = p.client();
  UINT t = TypeOf(h);
  DWORD style = StyleOf(h);
  bool enabled = !(style & WS_DISABLED);
  std::u16string text = TextOf(h);
  if (t == BS_OWNERDRAW) {
    // The parent is always asked for the entire item, with the pushed, focused and disabled flags
    // as they are now.
    DRAWITEMSTRUCT di{ODT_BUTTON, UINT(IdOf(h)), 0, ODA_DRAWENTIRE,
                      UINT((s.pushed ? ODS_SELECTED : 0) | (s.focused ? ODS_FOCUS : 0) | (enabled ? 0 : ODS_DISABLED)),
                      h, dc, r, 0};
    SendMessageW(GetParent(h), WM_DRAWITEM, WPARAM(IdOf(h)), (LPARAM)&di);
    return;
  }
  if (IsPush(t)) {
    // The message is sent so that the parent hears it, but the face is filled with system colours
    // and not with the brush it returns.
    HBRUSH face = ParentColors(h, dc, WM_CTLCOLORBTN);
    (void)face;
    FillSolid(dc, r, s.pushed ? GetSysColor(COLOR_3DLIGHT) : GetSysColor(COLOR_BTNFACE));
    bool isDefault = t == BS_DEFPUSHBUTTON;
    FrameSolid(dc, r, GetSysColor(isDefault ? COLOR_3DDKSHADOW : COLOR_BTNSHADOW));
    // A second frame one pixel further in gives the default button its thicker border.
    if (isDefault) {
      RECT in = r;
      InflateRect(&in, -1, -1);
      FrameSolid(dc, in, GetSysColor(COLOR_3DDKSHADOW));
    }
    RECT tr = r;
    // The label moves one pixel right and down while the button is pressed.
    if (s.pushed) OffsetRect(&tr, 1, 1);
    DrawLabel(dc, text, tr, DT_CENTER | DT_VCENTER | DT_SINGLELINE, enabled, GetSysColor(COLOR_BTNTEXT));
    if (s.focused) {
      RECT f = r;
      InflateRect(&f, -3, -3);
      DrawFocusRect(dc, &f);
    }
    return;
  }
  HBRUSH back = ParentColors(h, dc, WM_CTLCOLORSTATIC);
  // Set after the parent has answered, because its handler may have changed the mode of this DC.
  SetBkMode(dc, TRANSPARENT);
  if (t == BS_GROUPBOX) {
    FillRect(dc, &r, back);
    int lh = LineHeight(dc);
    // The top edge runs through the middle of the caption: with a line height of 16 it lies 8
    // pixels below the client's top.
    RECT frame{r.left, r.top + lh / 2, r.right, r.bottom};
    FrameSolid(dc, frame, GetSysColor(COLOR_BTNSHADOW));
    if (!text.empty()) {
      RECT tr{r.left + 6, r.top, r.right - 6, r.top + lh};
      RECT calc = tr;
      DrawTextW(dc, text.c_str(), int(text.size()), &calc, DT_CALCRECT | DT_SINGLELINE);
      // Clears the frame behind the caption, two pixels beyond it on both sides. In a client 100
      // wide, a text 30 wide is measured as 6 to 36, so the gap is 4 to 38; a long text is capped
      // at the caption's own right edge.
      RECT gap{tr.left - 2, tr.top, std::min(tr.right, calc.right + 2), tr.bottom};
      FillRect(dc, &gap, back);
      DrawLabel(dc, text, tr, DT_LEFT | DT_TOP | DT_SINGLELINE, enabled);
    }
    return;
  }
  // Check boxes and radio buttons: the mark, then the text beside it.
  FillRect(dc, &r, back);
  const int box = 13;
  bool leftText = (style & BS_LEFTTEXT) != 0;
  // Centres the mark in the height: a client 20 high puts it (20 - 13) / 2 = 3 pixels down.
  int top = r.top + (r.bottom - r.top - box) / 2;
  int left = leftText ? r.right - box : r.left;
  RECT mark{left, top, left + box, top + box};
  COLORREF ink = GetSysColor(enabled ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT);
  if (IsRadio(t)) {
    HBRUSH white = CreateSolidBrush(GetSysColor(enabled ? COLOR_WINDOW : COLOR_BTNFACE));
    HPEN edge = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNSHADOW));
    HGDIOBJ ob = SelectObject(dc, white), op = SelectObject(dc, edge);
    Ellipse(dc, mark.left, mark.top, mark.right, mark.bottom);
    // The old brush and pen go back first, since a GDI object must not be deleted while a DC has
    // it selected.
    SelectObject(dc, ob);
    SelectObject(dc, op);
    DeleteObject(white);
    DeleteObject(edge);
    if (s.check) {
      // Four pixels in from each side leaves a dot 5 wide in the 13 pixel mark.
      RECT dot{mark.left + 4, mark.top + 4, mark.right - 4, mark.bottom - 4};
      HBRUSH b = CreateSolidBrush(ink);
      HPEN pn = CreatePen(PS_SOLID, 1, ink);
      ob = SelectObject(dc, b), op = SelectObject(dc, pn);
      Ellipse(dc, dot.left, dot.top, dot.right, dot.bottom);
      SelectObject(dc, ob);
      SelectObject(dc, op);
      DeleteObject(b);
      DeleteObject(pn);
    }
  } else {
    FillSolid(dc, mark, GetSysColor(enabled ? COLOR_WINDOW : COLOR_BTNFACE));
    FrameSolid(dc, mark, GetSysColor(COLOR_BTNSHADOW));
    if (s.check == BST_CHECKED) {
      // A tick, three pixels thick.
      for (int k = 0; k < 3; ++k) {
        // Measured from the mark's corner, the stroke falls from (3,5) to (5,7) and rises to
        // (10,2); the later rounds repeat it one and two pixels lower.
        DrawLine(dc, mark.left + 3, mark.top + 5 + k, mark.left + 5, mark.top + 7 + k, ink);
        DrawLine(dc, mark.left + 5, mark.top + 7 + k, mark.left + 10, mark.top + 2 + k, ink);
      }
    } else if (s.check == BST_INDETERMINATE) {
      RECT in = mark;
      InflateRect(&in, -3, -3);
      FillSolid(dc, in, GetSysColor(COLOR_GRAYTEXT));
    }
  }
  // Four pixels separate text and mark, so with the mark at 0 the text starts at 17.
  RECT tr = leftText ? RECT{r.left, r.top, r.right - box - 4, r.bottom} : RECT{r.left + box + 4, r.top, r.right, r.bottom};
  UINT format = (style & BS_MULTILINE) ? DT_WORDBREAK : (DT_SINGLELINE | DT_VCENTER);
  // BS_CENTER is BS_LEFT and BS_RIGHT together, so a test of the BS_RIGHT bit alone would match
  // centred text as well.
  if ((style & BS_CENTER) == BS_RIGHT) format |= DT_RIGHT;
  DrawLabel(dc, text, tr, format, enabled);
  if (s.focused && !text.empty()) {
    RECT calc = tr;
    DrawTextW(dc, text.c_str(), int(text.size()), &calc, DT_CALCRECT | DT_SINGLELINE);
    int lh = calc.bottom - calc.top;
    // The focus rectangle surrounds the measured text by one pixel, not the whole client. For a
    // client 20 high and text 16 high, it runs from 0 + 2 - 1 = 1 to 1 + 18 = 19.
    RECT f{tr.left - 1, tr.top + (tr.bottom - tr.top - lh) / 2 - 1, calc.right + 1, 0};
    f.bottom = f.top + lh + 2;
    DrawFocusRect(dc, &f);
  }
}

LRESULT CALLBACK ButtonProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_NCCREATE) {
    EnsureState<ButtonState>(h);
    // A group box shows what lies inside it.
    if ((reinterpret_cast<CREATESTRUCTW*>(l)->style & BS_TYPEMASK) == BS_GROUPBOX)
      if (auto win = WindowOf(h)) win->exStyle |= WS_EX_TRANSPARENT;
  }
  // This shared pointer keeps the state alive to the end of the call, even if a parent destroys
  // the window while it handles a notification.
  auto s = StateOf<ButtonState>(h);
  if (!s) return DefWindowProcW(h, m, w, l);
  LRESULT fontResult;
  if (HandleFontMessage(h, m, w, l, &fontResult)) return fontResult;
  UINT t = TypeOf(h);
  switch (m) {
    case WM_GETDLGCODE:
      // The dialog manager reads these codes to find the default button, and UncheckGroup relies
      // on DLGC_RADIOBUTTON. An owner-drawn button answers as a push button.
      if (t == BS_GROUPBOX) return DLGC_STATIC;
      if (IsRadio(t)) return DLGC_BUTTON | DLGC_RADIOBUTTON;
      if (t == BS_DEFPUSHBUTTON) return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
      if (IsPush(t) || t == BS_OWNERDRAW) return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
      return DLGC_BUTTON;
    case WM_NCHITTEST:
      // A group box lets the mouse through to the controls lying inside it.
      return t == BS_GROUPBOX ? HTTRANSPARENT : HTCLIENT;
    case BM_GETCHECK: return s->check;
    case BM_SETCHECK: SetCheck(h, *s, UINT(w)); return 0;
    case BM_GETSTATE: return s->check | (s->pushed ? BST_PUSHED : 0) | (s->focused ? BST_FOCUS : 0);
    case BM_SETSTATE:
      s->pushed = w != 0;
      InvalidateRect(h, nullptr, TRUE);
      return 0;
    case BM_SETSTYLE: {
      auto win = WindowOf(h);
      // Replaces only the type bits, so flags such as WS_TABSTOP and BS_NOTIFY survive. The
      // repaint is left to the sender's lParam.
      win->style = (win->style & ~DWORD(BS_TYPEMASK)) | (DWORD(w) & BS_TYPEMASK);
      if (l) InvalidateRect(h, nullptr, TRUE);
      return 0;
    }
    case BM_SETIMAGE: {
      HANDLE old = s->image;
      s->image = (HANDLE)l;
      InvalidateRect(h, nullptr, TRUE);
      return (LRESULT)old;
    }
    case BM_GETIMAGE: return (LRESULT)s->image;
    case BM_CLICK:
      // Clicks at once, without showing the button pressed; a disabled button does nothing.
      if (IsWindowEnabled(h) && t != BS_GROUPBOX) Click(h, *s);
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      if (t == BS_GROUPBOX) return 0;
      if (GetFocus() != h) SetFocus(h);
      // With the capture, the release arrives here even when the mouse has left the button.
      SetCapture(h);
      s->tracking = true;
      s->pushed = true;
      InvalidateRect(h, nullptr, TRUE);
      return 0;
    case WM_LBUTTONUP: {
      if (!s->tracking) return 0;
      // The flags are saved and cleared before ReleaseCapture, which sends WM_CAPTURECHANGED back
      // to this procedure; with tracking still set, that would count as a cancelled press.
      s->tracking = false;
      bool was = s->pushed;
      s->pushed = false;
      if (GetCapture() == h) ReleaseCapture();
      InvalidateRect(h, nullptr, TRUE);
      RECT r;
      GetClientRect(h, &r);
      // Letting go outside the client area cancels the press, as does losing the focus meanwhile,
      // which clears the pushed flag.
      if (was && PtInRect(&r, MousePoint(l))) Click(h, *s);
      return 0;
    }
    case WM_CAPTURECHANGED:
      // Another window has taken the capture, so the press ends without a click.
      if (s->tracking && (HWND)l != h) {
        s->tracking = false;
        s->pushed = false;
        InvalidateRect(h, nullptr, TRUE);
      }
      return 0;
    case WM_KEYDOWN:
      // The space bar clicks on release; repeated key-down messages merely set the flag again.
      if (w == VK_SPACE && t != BS_GROUPBOX) {
        s->pushed = true;
        InvalidateRect(h, nullptr, TRUE);
      }
      return 0;
    case WM_KEYUP:
      // The flag is gone if the focus left between key down and key up, so no click follows.
      if (w == VK_SPACE && s->pushed) {
        s->pushed = false;
        InvalidateRect(h, nullptr, TRUE);
        Click(h, *s);
      }
      return 0;
    case WM_CHAR: return 0;
    case WM_SETFOCUS:
      s->focused = true;
      InvalidateRect(h, nullptr, TRUE);
      // Focus changes are reported only on request by BS_NOTIFY, while BN_CLICKED needs no such
      // style.
      if (StyleOf(h) & BS_NOTIFY) NotifyCommand(h, BN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      s->focused = false;
      s->pushed = false;
      InvalidateRect(h, nullptr, TRUE);
      if (StyleOf(h) & BS_NOTIFY) NotifyCommand(h, BN_KILLFOCUS);
      return 0;
    case WM_ENABLE: InvalidateRect(h, nullptr, TRUE); return 0;
    // Reports the background as erased because painting fills it, which avoids a separate erase
    // before each paint.
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: PaintButton(h, *s); return 0;
  }
  return DefWindowProcW(h, m, w, l);
}

// ------------------------------------------------------------ statics

struct StaticState : ControlState {
  // Loaded from a resource at creation or set by message. It is not deleted here; a message that
  // replaces it returns the old handle.
  HANDLE image = nullptr;
  UINT imageType = IMAGE_BITMAP;
};

// A null image draws nothing. Icons and cursors go to the top left corner whether or not centring
// was asked for.
void PaintImage(HDC dc, HANDLE image, UINT type, const RECT& r, bool centre) {
  if (!image) return;
  if (type == IMAGE_ICON || type == IMAGE_CURSOR) {
    DrawIcon(dc, r.left, r.top, (HICON)image);
    return;
  }
  BITMAP bm{};
  if (!GetObjectW(image, sizeof bm, &bm)) return;
  HDC mem = CreateCompatibleDC(dc);
  HGDIOBJ old = SelectObject(mem, image);
  int x = r.left, y = r.top;
  if (centre) {
    // A bitmap larger than the area gets a negative offset and loses the same amount on both
    // sides: 140 wide in 100 starts at -20.
    x = r.left + ((r.right - r.left) - bm.bmWidth) / 2;
    y = r.top + ((r.bottom - r.top) - bm.bmHeight) / 2;
  }
  // Selecting fails when the handle is no bitmap or is selected into another DC; then there is
  // nothing to copy.
  if (old && old != HGDI_ERROR) BitBlt(dc, x, y, bm.bmWidth, bm.bmHeight, mem, 0, 0, SRCCOPY);
  SelectObject(mem, old);
  DeleteDC(mem);
}

void PaintStatic(HWND h, StaticState& s) {
  PaintScope p(h);
  HDC dc = p.dc();
  if (!dc) return;
  RECT r = p.client();
  DWORD style = StyleOf(h);
  UINT type = style & SS_TYPEMASK;
  bool enabled = !(style & WS_DISABLED);
  std::u16string text = TextOf(h);
  // Runs only for kinds that show the parent's background, so solid rectangles and etched lines
  // send no WM_CTLCOLORSTATIC. It also lets the parent set the DC's colours, so it must come
  // before the label.
  auto back = [&] { FillRect(dc, &r, ParentColors(h, dc, WM_CTLCOLORSTATIC)); };
  switch (type) {
    case SS_OWNERDRAW: {
      DRAWITEMSTRUCT di{ODT_STATIC, UINT(IdOf(h)), 0, ODA_DRAWENTIRE, UINT(enabled ? 0 : ODS_DISABLED), h, dc, r, 0};
      SendMessageW(GetParent(h), WM_DRAWITEM, WPARAM(IdOf(h)), (LPARAM)&di);
      return;
    }
    case SS_BLACKRECT: FillSolid(dc, r, GetSysColor(COLOR_WINDOWFRAME)); return;
    case SS_GRAYRECT: FillSolid(dc, r, GetSysColor(COLOR_BTNSHADOW)); return;
    case SS_WHITERECT: FillSolid(dc, r, GetSysColor(COLOR_WINDOW)); return;
    case SS_BLACKFRAME: back(); FrameSolid(dc, r, GetSysColor(COLOR_WINDOWFRAME)); return;
    case SS_GRAYFRAME: back(); FrameSolid(dc, r, GetSysColor(COLOR_BTNSHADOW)); return;
    case SS_WHITEFRAME: back(); FrameSolid(dc, r, GetSysColor(COLOR_WINDOW)); return;
    case SS_ETCHEDHORZ:
      // A dark line with a light one beside it looks like a groove; the rest of the client is left
      // untouched.
      DrawLine(dc, r.left, r.top, r.right, r.top, GetSysColor(COLOR_BTNSHADOW));
      DrawLine(dc, r.left, r.top + 1, r.right, r.top + 1, GetSysColor(COLOR_BTNHIGHLIGHT));
      return;
    case SS_ETCHEDVERT:
      DrawLine(dc, r.left, r.top, r.left, r.bottom, GetSysColor(COLOR_BTNSHADOW));
      DrawLine(dc, r.left + 1, r.top, r.left + 1, r.bottom, GetSysColor(COLOR_BTNHIGHLIGHT));
      return;
    case SS_ETCHEDFRAME: back(); DrawEdge(dc, &r, EDGE_ETCHED, BF_RECT); return;
    case SS_BITMAP:
    case SS_ICON:
    case SS_ENHMETAFILE:
      back();
      PaintImage(dc, s.image, s.imageType, r, (style & SS_CENTERIMAGE) != 0);
      return;
  }
  back();
  UINT format = (style & SS_NOPREFIX) ? DT_NOPREFIX : 0;
  if (type == SS_CENTER) format |= DT_CENTER | DT_WORDBREAK;
  else if (type == SS_RIGHT) format |= DT_RIGHT | DT_WORDBREAK;
  else if (type == SS_LEFT) format |= DT_LEFT | DT_WORDBREAK;
  else format |= DT_LEFT | DT_SINGLELINE;
  // For text this style means vertical centring, which DrawTextW does only on a single line, so it
  // overrides the word wrapping chosen above.
  if (style & SS_CENTERIMAGE) format |= DT_VCENTER | DT_SINGLELINE;
  if (style & SS_ENDELLIPSIS) format |= DT_END_ELLIPSIS;
  DrawLabel(dc, text, r, format | DT_EXPANDTABS, enabled);
  if (style & SS_SUNKEN) DrawEdge(dc, &r, BDR_SUNKENOUTER, BF_RECT);
}

LRESULT CALLBACK StaticProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_NCCREATE) {
    auto s = EnsureState<StaticState>(h);
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(l);
    DWORD type = DWORD(cs->style) & SS_TYPEMASK;
    // A picture's text names the resource that holds it.
    if (cs->lpszName && (ULONG_PTR)cs->lpszName > 0xFFFF && cs->lpszName[0] == 0xFFFF) {
      // The name is the marker 0xFFFF followed by the id: 0xFFFF, 101 loads resource 101.
      LPCWSTR id = MAKEINTRESOURCEW(cs->lpszName[1]);
      if (type == SS_BITMAP) s->image = LoadBitmapW(cs->hInstance, id);
      else if (type == SS_ICON) s->image = LoadIconW(cs->hInstance, id), s->imageType = IMAGE_ICON;
      // The default procedure gets a copy with an empty name, so the marker and id do not become
      // the window's text and the caller's structure stays unchanged.
      CREATESTRUCTW copy = *cs;
      copy.lpszName = u"";
      return DefWindowProcW(h, m, w, (LPARAM)&copy);
    }
    // A pointer value up to 0xFFFF is an integer id and not a readable string, so that is tested
    // before the first character.
    if (type == SS_ICON && cs->lpszName && (ULONG_PTR)cs->lpszName > 0xFFFF && cs->lpszName[0]) {
      s->image = LoadIconW(cs->hInstance, cs->lpszName);
      s->imageType = IMAGE_ICON;
    }
    return DefWindowProcW(h, m, w, l);
  }
  auto s = StateOf<StaticState>(h);
  if (!s) return DefWindowProcW(h, m, w, l);
  LRESULT fontResult;
  if (HandleFontMessage(h, m, w, l, &fontResult)) return fontResult;
  switch (m) {
    case WM_GETDLGCODE: return DLGC_STATIC;
    // Without SS_NOTIFY the mouse passes through to whatever lies beneath.
    case WM_NCHITTEST: return (StyleOf(h) & SS_NOTIFY) ? HTCLIENT : HTTRANSPARENT;
    case WM_LBUTTONDOWN:
      if (StyleOf(h) & SS_NOTIFY) NotifyCommand(h, STN_CLICKED);
      return 0;
    case WM_LBUTTONDBLCLK:
      if (StyleOf(h) & SS_NOTIFY) NotifyCommand(h, STN_DBLCLK);
      return 0;
    case STM_SETIMAGE:
    case STM_SETICON: {
      HANDLE old = s->image;
      // STM_SETICON carries the handle in wParam; STM_SETIMAGE carries it in lParam and the image
      // type in wParam.
      s->image = (HANDLE)(m == STM_SETICON ? w : (WPARAM)l);
      s->imageType = m == STM_SETICON ? IMAGE_ICON : UINT(w);
      InvalidateRect(h, nullptr, TRUE);
      return (LRESULT)old;
    }
    case STM_GETIMAGE:
    case STM_GETICON: return (LRESULT)s->image;
    case WM_ENABLE: InvalidateRect(h, nullptr, TRUE); return 0;
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: PaintStatic(h, *s); return 0;
  }
  return DefWindowProcW(h, m, w, l);
}

}  // namespace

void RegisterButtonClasses() {
  // CS_DBLCLKS is what makes a fast second press arrive as WM_LBUTTONDBLCLK, which both procedures
  // handle.
  RegisterSystemClass(u"Button", ButtonProc, 0, CS_DBLCLKS | CS_PARENTDC);
  RegisterSystemClass(u"Static", StaticProc, 0, CS_DBLCLKS | CS_PARENTDC);
}

}  // namespace qz::user
