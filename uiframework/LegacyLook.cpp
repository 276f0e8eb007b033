/*
 * Repaints standard dialog controls in a 3-D look by replacing their window procedures. The window
 * hook or LegacyLookNotify finds a dialog, LegacyLookApply hooks it and its children, and every
 * hooked window keeps its former procedure in a window property, through which messages are passed
 * on. The painters share the colours, brushes and glyph bitmap in g_look, which LegacyLookColours
 * builds and LegacyLookFree deletes. Until it is built, colours come from the system and fills
 * without a brush are skipped. Unhooking checks that a window's current procedure still belongs to
 * the look before putting the old one back.
 */
#include "LegacyLook.h"
#include "LegacyFrame.h"

#include <wingdi.h>

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <initializer_list>
#include <mutex>
#include <vector>

#include "ModuleState.h"
#include "PageRuntime.h"

namespace uicore {

namespace {

LegacyLookState g_look;

// The position in this table is the colour's index in g_look.colours: LegacyLookColours and the
// fallback in Colour both go by it, so the order must match the colour indices.
constexpr int kSysColourIds[8] = {COLOR_BTNHIGHLIGHT, COLOR_BTNFACE,   COLOR_BTNSHADOW, COLOR_BTNTEXT,
                                  COLOR_WINDOW,       COLOR_WINDOWTEXT, COLOR_GRAYTEXT,  COLOR_WINDOWFRAME};

// Null when the window is not hooked, or no longer.
WNDPROC PreviousProc(HWND hwnd) { return reinterpret_cast<WNDPROC>(GetPropW(hwnd, kLegacyProcProperty)); }

// The default procedure is the fallback for a window whose property is already gone, so a message
// still gets an answer after Unhook.
LRESULT PassOn(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  WNDPROC prev = PreviousProc(hwnd);
  return prev != nullptr ? CallWindowProcW(prev, hwnd, msg, wParam, lParam) : DefWindowProcW(hwnd, msg, wParam, lParam);
}

// Compares without regard to case, as window class names do. A class name longer than 31
// characters is cut by the buffer, which cannot make it equal to the short names asked for here.
bool SameClass(HWND hwnd, const char16_t* name) {
  WCHAR cls[32] = {};
  if (GetClassNameW(hwnd, cls, 32) <= 0) return false;
  const WCHAR* a = cls;
  const char16_t* b = name;
  for (; *a != 0 && *b != 0; ++a, ++b)
    if (std::towlower(wint_t(*a)) != std::towlower(wint_t(*b))) return false;
  return *a == 0 && *b == 0;
}

// A second call does nothing: storing the look's own procedure as the previous one would make
// PassOn call itself without end. The property is set before the procedure is swapped, so the
// first message to arrive already finds where to go.
void Hook(HWND hwnd, WNDPROC proc) {
  if (GetPropW(hwnd, kLegacyProcProperty) != nullptr) return;
  const LONG_PTR prev = GetWindowLongPtrW(hwnd, GWLP_WNDPROC);
  SetPropW(hwnd, kLegacyProcProperty, reinterpret_cast<HANDLE>(prev));
  SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(proc));
}

// Covers the procedures for controls. LegacyDialogProc is not in the list; LegacyLookRelease
// compares with it separately.
bool IsLegacyProc(LONG_PTR proc) {
  for (WNDPROC p : {LegacyEditProc, LegacyListBoxProc, LegacyComboBoxProc, LegacyStaticProc, LegacyButtonProc})
    if (proc == reinterpret_cast<LONG_PTR>(p)) return true;
  return false;
}

// The caller must have checked that the window's current procedure is one of the look's. Otherwise
// a procedure installed later by other code would be cut out of the chain.
void Unhook(HWND hwnd) {
  SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(PreviousProc(hwnd)));
  RemovePropW(hwnd, kLegacyProcProperty);
}

// Before the look is built, the first eight indices give live system colours and the fixed ones
// after them give black.
COLORREF Colour(int i) {
  if (g_look.fBuilt) return g_look.colours[i];
  return i < 8 ? GetSysColor(kSysColourIds[i]) : COLORREF(0);
}

// LineTo leaves out the end point, so callers pass exclusive right and bottom edges: a line from x
// 10 to x 20 paints pixels 10 to 19.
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
  // A null source window means screen coordinates, and the rectangle is mapped as its two corner
  // points.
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
    // From here the rings go around the whole combo box, in the parent of the box, while the caret
    // handled below is still that of the child being painted.
    target = parent;
    parent = GetParent(parent);
    if (parent == nullptr) return;
  } else if (SameClass(hwnd, u"combobox") && (style & 3) == CBS_SIMPLE) {
    // A simple combo box draws no rings from its own painting; its children do it through the
    // branch above.
    return;
  }
  RECT r = RectInParent(target, parent);
  // The caret of an edit would be drawn over and left behind.
  const BOOL caretHidden = HideCaret(hwnd);
  // The outer ring lies outside the control's window, where a DC of the control could not draw, so
  // both rings are drawn through the parent's DC.
  HDC dc = GetDC(parent);
  const LONG targetStyle = LONG(GetWindowLongPtrW(target, GWL_STYLE));
  const bool scroll = (targetStyle & WS_VSCROLL) != 0;
  const bool dropDownList = (targetStyle & 3) == CBS_DROPDOWNLIST && SameClass(target, u"combobox");
  // Inner ring.
  Line(dc, r.left, r.top, r.right, r.top, Colour(kLegacyFrame));
  Line(dc, r.left, r.top, r.left, r.bottom, Colour(kLegacyFrame));
  // With a scroll bar the light right side is left out, as it would run over the control's right
  // edge beside the bar.
  if (!scroll) Line(dc, r.right - 1, r.top, r.right - 1, r.bottom, RGB(192, 192, 192));
  Line(dc, r.left, r.bottom - 1, r.right, r.bottom - 1, RGB(192, 192, 192));
  // The scroll bar (or a drop-down list's button) runs down the right edge, inside the
  // control's border: a window-frame line sets it off from the content, as the inner ring's
  // dark side does at the top and left.
  if (scroll || dropDownList) {
    const bool border = (targetStyle & WS_BORDER) != 0 ||
                        (GetWindowLongPtrW(target, GWL_EXSTYLE) & WS_EX_CLIENTEDGE) != 0;
    // For a control with its right edge at 200, a border and a 17-pixel scroll bar, x is 200 - 1 -
    // 17 - 1 = 181: the bar takes columns 182 to 198, the border 199, and the line falls just left
    // of the bar.
    const int x = r.right - (border ? 1 : 0) - GetSystemMetrics(SM_CXVSCROLL) - 1;
    const RECT line{x, r.top + 1, x + 1, r.bottom - 1};
    // A control too narrow or too flat for the line goes without it.
    if (x > r.left && line.bottom > line.top) {
      HBRUSH brush = CreateSolidBrush(Colour(kLegacyFrame));
      FillRect(dc, &line, brush);
      DeleteObject(brush);
    }
  }
  // Outer ring.
  InflateRect(&r, 1, 1);
  // The white sides are drawn after the grey ones, so the top right and bottom left corners, which
  // both touch, end up white.
  Line(dc, r.left, r.top, r.right, r.top, RGB(128, 128, 128));
  Line(dc, r.left, r.top, r.left, r.bottom, RGB(128, 128, 128));
  Line(dc, r.right - 1, r.top, r.right - 1, r.bottom, RGB(255, 255, 255));
  Line(dc, r.left, r.bottom - 1, r.right, r.bottom - 1, RGB(255, 255, 255));
  ReleaseDC(parent, dc);
  // Hiding the caret is counted by the system, so it is shown again just when the call above
  // succeeded; an extra ShowCaret would upset the count.
  if (caretHidden) ShowCaret(hwnd);
}

// Shared by edits, list boxes and combo boxes. Since the outer ring lies on the parent, moving,
// resizing or hiding the control must also clean up a strip of the parent that the system does not
// know about.
LRESULT FramedControlProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_PAINT: {
      // The previous procedure paints first; afterwards the rings go on top, where its painting
      // can no longer cover them.
      const LRESULT r = PassOn(hwnd, msg, wParam, lParam);
      LegacyBorderPaint(hwnd);
      return r;
    }
    case WM_WINDOWPOSCHANGING: {
      HWND parent = GetParent(hwnd);
      if (parent != nullptr) {
        // The window is still at its old place when this message comes, so this invalidates the
        // old rectangle with its outer ring, and the parent erases what the control leaves behind.
        RECT r = RectInParent(hwnd, parent);
        InflateRect(&r, 1, 1);
        InvalidateRect(parent, &r, TRUE);
      }
      break;
    }
    case WM_WINDOWPOSCHANGED: {
      const auto* pos = reinterpret_cast<const WINDOWPOS*>(lParam);
      HWND parent = GetParent(hwnd);
      // A hidden control gets no further WM_PAINT, so its place and ring are filled at once with
      // the look's background. Without a built look there is no brush and this is skipped.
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
  // The state is asked of the previous procedure directly, without another pass through
  // LegacyButtonProc.
  const LRESULT state = CallWindowProcW(PreviousProc(hwnd), hwnd, BM_GETSTATE, 0, 0);
  const bool pushed = (state & BST_PUSHED) != 0;
  // A disabled default button is drawn with the single outline of an ordinary one.
  const bool isDefault = (style & BS_TYPEMASK) == BS_DEFPUSHBUTTON && enabled;
  HBRUSH frame = CreateSolidBrush(Colour(kLegacyFrame));
  FrameRect(dc, &r, frame);
  RECT in = r;
  InflateRect(&in, -1, -1);
  // The second outline moves the face, bevel and text in by one more pixel, so a default button's
  // content starts 2 pixels from its edge instead of 1.
  if (isDefault) {
    FrameRect(dc, &in, frame);
    InflateRect(&in, -1, -1);
  }
  DeleteObject(frame);
  // The outline's corners take the DC's current brush, so that the button looks rounded.
  for (const POINT& c : {POINT{r.left, r.top}, POINT{r.right - 1, r.top}, POINT{r.left, r.bottom - 1},
                         POINT{r.right - 1, r.bottom - 1}})
    PatBlt(dc, c.x, c.y, 1, 1, PATCOPY);
  HBRUSH face = CreateSolidBrush(Colour(kLegacyFace));
  FillRect(dc, &in, face);
  DeleteObject(face);
  // A pushed button has one shadow line at the top and left. A raised one has a bevel two pixels
  // wide, the second turn of the loop lying one pixel inside the first, with shadow drawn last so
  // that it wins the shared corners.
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
  // The text moves one pixel right and down with the push; the focus rectangle below stays where
  // it is.
  if (pushed) OffsetRect(&tr, 1, 1);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, enabled ? Colour(kLegacyText) : Colour(kLegacyGrayText));
  DrawTextW(dc, text, -1, &tr, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  if ((state & BST_FOCUS) != 0) {
    InflateRect(&in, -2, -2);
    DrawFocusRect(dc, &in);
  }
}

// The button types are numbers and not flags, so the style must already be masked with
// BS_TYPEMASK.
bool IsCheckKind(LONG kind) {
  return kind == BS_CHECKBOX || kind == BS_AUTOCHECKBOX || kind == BS_3STATE || kind == BS_AUTO3STATE ||
         kind == BS_RADIOBUTTON || kind == BS_AUTORADIOBUTTON;
}

// What a check box, three-state box or radio button repaints.
constexpr UINT kPartGlyph = 1, kPartText = 2, kPartAll = 3;

// The brush the parent gives the button's background, else the dialog background.
HBRUSH ButtonBackground(HWND hwnd, HDC dc) {
  // While answering, the parent may also change the DC's text colour, which is why the painters
  // set theirs after this call. The brush stays the parent's and must not be deleted here.
  HWND parent = GetParent(hwnd);
  HBRUSH brush = parent != nullptr ? reinterpret_cast<HBRUSH>(SendMessageW(parent, WM_CTLCOLORSTATIC,
                                                                             reinterpret_cast<WPARAM>(dc),
                                                                             reinterpret_cast<LPARAM>(hwnd)))
                                   : nullptr;
  return brush != nullptr ? brush : g_look.hbrBackground;
}

// A null brush means that neither the parent nor the look has one; the area is then left as it is.
void FillWith(HDC dc, const RECT& r, HBRUSH brush) {
  if (brush != nullptr && r.right > r.left && r.bottom > r.top) FillRect(dc, &r, brush);
}

// The glyph's cell in the glyph bitmap: the row by kind and check state, the column by check,
// pushed and disabled state. A disabled button is drawn as not pushed: the pushed columns
// of a disabled checked button would lie past the bitmap's right edge.
POINT GlyphCell(LONG kind, UINT check, bool pushed, bool enabled) {
  const bool radio = kind == BS_RADIOBUTTON || kind == BS_AUTORADIOBUTTON;
  const bool threeState = kind == BS_3STATE || kind == BS_AUTO3STATE;
  // Row 0 holds check boxes, row 1 radio buttons and row 2 the indeterminate three-state box. The
  // radio test comes first, so a radio button stays in its row whatever its check state.
  const int row = radio ? kLegacyGlyphHeight : (threeState && check == BST_INDETERMINATE ? 2 * kLegacyGlyphHeight : 0);
  const int c = check != BST_UNCHECKED ? 1 : 0;
  // An enabled button uses column 0 unchecked and 1 checked, and 2 or 3 while pushed. A disabled
  // one uses 2 + 2 * c: column 2 unchecked, shared with the pushed unchecked button, and column 4
  // checked or indeterminate.
  const int x = enabled ? kLegacyGlyphWidth * ((pushed ? 2 : 0) + c) : kLegacyGlyphWidth * c + kLegacyGlyphWidth * (2 + c);
  return POINT{x, row};
}

// A check box, three-state box or radio button: the glyph vertically centred at the left (at
// the right with BS_LEFTTEXT), the text 4 pixels past it, the focus rectangle around the text.
void LegacyCheckPaint(HWND hwnd, HDC dc, UINT parts) {
  // The parts mask lets LegacyButtonProc repaint the glyph or the text alone; each part first
  // clears its own band, so neither depends on the other being redrawn.
  RECT r;
  GetClientRect(hwnd, &r);
  const LONG style = LONG(GetWindowLongPtrW(hwnd, GWL_STYLE));
  const LONG kind = style & BS_TYPEMASK;
  const bool enabled = IsWindowEnabled(hwnd) != FALSE;
  const LRESULT state = CallWindowProcW(PreviousProc(hwnd), hwnd, BM_GETSTATE, 0, 0);
  const bool leftText = (style & BS_LEFTTEXT) != 0;
  HGDIOBJ oldFont = nullptr;
  if (HFONT font = reinterpret_cast<HFONT>(SendMessageW(hwnd, WM_GETFONT, 0, 0))) oldFont = SelectObject(dc, font);
  HBRUSH back = ButtonBackground(hwnd, dc);
  const int glyphLeft = leftText ? r.right - kLegacyGlyphWidth : r.left;
  // The spare height is halved and rounded down: in a client area 7 pixels taller than the glyph,
  // the glyph starts 3 pixels down.
  const int glyphTop = r.top + (r.bottom - r.top - kLegacyGlyphHeight) / 2;
  const RECT glyphBand{glyphLeft, r.top, glyphLeft + kLegacyGlyphWidth, r.bottom};
  if ((parts & kPartGlyph) != 0) {
    FillWith(dc, glyphBand, back);
    if (g_look.hbmGlyphs != nullptr) {
      // The low two bits of the button state are the check state: unchecked, checked or
      // indeterminate.
      const POINT cell = GlyphCell(kind, UINT(state & 3), (state & BST_PUSHED) != 0, enabled);
      HDC mem = CreateCompatibleDC(dc);
      HGDIOBJ old = SelectObject(mem, g_look.hbmGlyphs);
      BitBlt(dc, glyphLeft, glyphTop, kLegacyGlyphWidth, kLegacyGlyphHeight, mem, cell.x, cell.y, SRCCOPY);
      SelectObject(mem, old);
      DeleteDC(mem);
    }
  }
  if ((parts & kPartText) != 0) {
    // The band to clear reaches up to the glyph, while the text keeps 4 pixels away; the gap is
    // cleared with the text because the focus rectangle extends into it.
    const RECT band = leftText ? RECT{r.left, r.top, glyphBand.left, r.bottom} : RECT{glyphBand.right, r.top, r.right, r.bottom};
    FillWith(dc, band, back);
    const RECT text = leftText ? RECT{r.left, r.top, glyphBand.left - 4, r.bottom}
                               : RECT{glyphBand.right + 4, r.top, r.right, r.bottom};
    WCHAR buffer[256] = {};
    const int length = GetWindowTextW(hwnd, buffer, 256);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, enabled ? Colour(kLegacyText) : Colour(kLegacyGrayText));
    RECT drawn = text;
    DrawTextW(dc, buffer, -1, &drawn, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
    if ((state & BST_FOCUS) != 0 && length > 0) {
      // DrawTextW with DT_CALCRECT draws nothing and shrinks the rectangle to the text's size, so
      // it works on a copy.
      RECT calc = text;
      DrawTextW(dc, buffer, -1, &calc, DT_CALCRECT | DT_SINGLELINE);
      const int h = calc.bottom - calc.top;
      // The rectangle stands one pixel off the text. In a band 20 pixels high with text 13 high,
      // its top is (20 - 13) / 2 - 1 = 2 and its bottom 2 + 13 + 2 = 17.
      RECT focus{text.left - 1, text.top + (text.bottom - text.top - h) / 2 - 1, calc.right + 1, 0};
      focus.bottom = focus.top + h + 2;
      // Kept within the band, the rectangle is wiped completely by the next repaint of the text
      // part, with no trace left over the glyph.
      IntersectRect(&focus, &focus, &band);
      DrawFocusRect(dc, &focus);
    }
  }
  if (oldFont != nullptr) SelectObject(dc, oldFont);
}

// A group box: an etched frame from half a text height below the top, the text over it 4
// pixels from the left.
void LegacyGroupPaint(HWND hwnd, HDC dc) {
  RECT r;
  GetClientRect(hwnd, &r);
  HGDIOBJ oldFont = nullptr;
  if (HFONT font = reinterpret_cast<HFONT>(SendMessageW(hwnd, WM_GETFONT, 0, 0))) oldFont = SelectObject(dc, font);
  SIZE line = {};
  GetTextExtentPoint32W(dc, u"My\u00A6^,", 5, &line);
  const int top = r.top + line.cy / 2;
  HBRUSH grey = CreateSolidBrush(RGB(128, 128, 128));
  HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
  // The white frame is the grey one moved by one pixel right and down. In a box 100 pixels wide,
  // grey spans columns 0 to 98 and white 1 to 99, so both stay inside the client area.
  const RECT etched{r.left, top, r.right - 1, r.bottom - 1};
  const RECT light{r.left + 1, top + 1, r.right, r.bottom};
  FrameRect(dc, &etched, grey);
  FrameRect(dc, &light, white);
  DeleteObject(grey);
  DeleteObject(white);
  WCHAR buffer[256] = {};
  if (GetWindowTextW(hwnd, buffer, 256) > 0) {
    RECT text{r.left + 4, r.top, r.right, r.top + line.cy};
    RECT calc = text;
    DrawTextW(dc, buffer, -1, &calc, DT_CALCRECT | DT_SINGLELINE);
    text.right = std::min(calc.right, r.right);
    // Clears the piece of frame behind the caption, so it must follow the two FrameRect calls. A
    // box without text keeps an unbroken line.
    FillWith(dc, text, ButtonBackground(hwnd, dc));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, IsWindowEnabled(hwnd) ? Colour(kLegacyText) : Colour(kLegacyGrayText));
    DrawTextW(dc, buffer, -1, &text, DT_LEFT | DT_TOP | DT_SINGLELINE);
  }
  if (oldFont != nullptr) SelectObject(dc, oldFont);
}

// The parts mask matters for check boxes and radio buttons; push buttons and group boxes are drawn
// whole. Any other kind would be painted as a check box, so the caller must filter those out
// first, as LegacyButtonProc does.
void LegacyButtonPaint(HWND hwnd, HDC dc, UINT parts) {
  const LONG kind = LONG(GetWindowLongPtrW(hwnd, GWL_STYLE)) & BS_TYPEMASK;
  if (kind == BS_PUSHBUTTON || kind == BS_DEFPUSHBUTTON) LegacyPushButtonPaint(hwnd, dc);
  else if (kind == BS_GROUPBOX) LegacyGroupPaint(hwnd, dc);
  else LegacyCheckPaint(hwnd, dc, parts);
}

}  // namespace

// Gives the live record and not a copy. The handles in it are deleted at the next rebuild, so
// callers should not keep them.
const LegacyLookState& LegacyLook() { return g_look; }

// Builds all new brushes and the glyph bitmap before letting go of the old ones: on failure it
// returns FALSE and an earlier look stays in use. Unchanged colours return TRUE at once and keep
// the existing handles.
BOOL LegacyLookColours(HMODULE hModule) {
  COLORREF c[kLegacyColourCount];
  for (int i = 0; i < 8; ++i) c[i] = GetSysColor(kSysColourIds[i]);
  c[kLegacyBlack] = RGB(0, 0, 0);
  c[kLegacyLightGrey] = RGB(192, 192, 192);
  c[kLegacyDarkGrey] = RGB(128, 128, 128);
  c[kLegacyWhite] = RGB(255, 255, 255);
  // Disabled text must stay readable. If the system's grey text is black or equals the face, it
  // becomes mid grey, or black on a face that is itself mid grey: a face and grey text of 192 give
  // 128, a face of 128 with the same grey text gives 0.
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
  HBITMAP glyphs = LoadGlyphBitmap(hModule, c[kLegacyFrame]);
  bool ok = glyphs != nullptr;
  for (HBRUSH h : b) ok = ok && h != nullptr;
  if (!ok) {
    for (HBRUSH d : b)
      if (d != nullptr) DeleteObject(d);
    if (glyphs != nullptr) DeleteObject(glyphs);
    return FALSE;
  }
  // This clears fBuilt as well as the handles, so it comes before the new values are stored.
  LegacyLookFree();
  for (int i = 0; i < kLegacyColourCount; ++i) g_look.colours[i] = c[i];
  g_look.hbrHighlight = b[0];
  g_look.hbrFace = b[1];
  g_look.hbrShadow = b[2];
  g_look.hbrBackground = b[3];
  g_look.hbrBackground2 = b[4];
  g_look.hbmGlyphs = glyphs;
  g_look.fBuilt = TRUE;
  return TRUE;
}

// Does nothing while the look is off. With a null window the colours are refreshed but nothing is
// redrawn.
void LegacyLookColoursChanged(HWND hwnd) {
  if (!ModuleState().fLegacyLook) return;
  LegacyLookColours(ModuleState().hModule);
  if (hwnd != nullptr) RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

// Turns a packed 4-bit DIB of exactly the expected size into a 32-bit bitmap that the caller owns,
// with two palette entries replaced. Any other format, or data too short for its header, colour
// table or rows, gives null.
HBITMAP GlyphBitmapFromDib(const BYTE* dib, size_t size, COLORREF frame) {
  BITMAPINFOHEADER h;
  if (dib == nullptr || size < sizeof h) return nullptr;
  std::memcpy(&h, dib, sizeof h);
  const int width = kLegacyGlyphWidth * kLegacyGlyphColumns, height = kLegacyGlyphHeight * kLegacyGlyphRows;
  if (h.biSize < sizeof h || h.biSize > size || h.biWidth != width || (h.biHeight != height && h.biHeight != -height) ||
      h.biPlanes != 1 || h.biBitCount != 4 || h.biCompression != BI_RGB || (h.biClrUsed != 0 && h.biClrUsed != 16))
    return nullptr;
  const size_t tableAt = h.biSize, bitsAt = tableAt + 16 * sizeof(RGBQUAD);
  // Rows are padded to 32 bits: 65 pixels of 4 bits are 260 bits, which round up to 9 double words
  // or 36 bytes.
  const size_t stride = (size_t(width) * 4 + 31) / 32 * 4;
  // The first test guards the second: with bitsAt beyond size, the unsigned subtraction would wrap
  // to a huge number and let short data through.
  if (bitsAt > size || size - bitsAt < stride * size_t(height)) return nullptr;
  COLORREF palette[16];
  for (int i = 0; i < 16; ++i) {
    RGBQUAD q;
    std::memcpy(&q, dib + tableAt + size_t(i) * sizeof q, sizeof q);
    palette[i] = RGB(q.rgbRed, q.rgbGreen, q.rgbBlue);
  }
  // Entry 10 takes the frame colour, so the bitmap depends on it and has to be loaded again when
  // the colours change.
  palette[10] = frame;
  palette[11] = RGB(255, 255, 255);

  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // rows top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap == nullptr || bits == nullptr) {
    if (bitmap != nullptr) DeleteObject(bitmap);
    return nullptr;
  }
  auto* out = static_cast<DWORD*>(bits);
  for (int y = 0; y < height; ++y) {
    const int row = h.biHeight > 0 ? height - 1 - y : y;  // bottom-up unless the height is negative
    const BYTE* in = dib + bitsAt + size_t(row) * stride;
    for (int x = 0; x < width; ++x) {
      // Each byte holds two pixels, the left one in the high half: 0xA3 gives index 10 and then 3.
      const int index = (in[x / 2] >> ((x & 1) != 0 ? 0 : 4)) & 0xF;
      const COLORREF c = palette[index];
      // A COLORREF has red in its lowest byte, the 32-bit bitmap has blue there, so red and blue
      // change places: 0x0000FF becomes 0xFF0000.
      out[size_t(y) * size_t(width) + size_t(x)] = (DWORD(GetRValue(c)) << 16) | (DWORD(GetGValue(c)) << 8) | GetBValue(c);
    }
  }
  return bitmap;
}

HBITMAP LoadGlyphBitmap(HMODULE hModule, COLORREF frame) {
  HRSRC found = FindResourceW(hModule, MAKEINTRESOURCEW(kLegacyGlyphBitmapId), MAKEINTRESOURCEW(2) /* RT_BITMAP */);
  if (found == nullptr) return nullptr;
  HGLOBAL loaded = LoadResource(hModule, found);
  const DWORD size = SizeofResource(hModule, found);
  const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
  // The resource data belongs to the module and is not freed here; the bitmap holds its own
  // converted copy of the pixels.
  return data != nullptr ? GlyphBitmapFromDib(static_cast<const BYTE*>(data), size, frame) : nullptr;
}

// Can be called repeatedly, since each handle is cleared after deletion. The colours stay in the
// record, but with fBuilt off Colour no longer reads them.
void LegacyLookFree() {
  for (HBRUSH* h : {&g_look.hbrHighlight, &g_look.hbrFace, &g_look.hbrShadow, &g_look.hbrBackground,
                    &g_look.hbrBackground2}) {
    if (*h != nullptr) DeleteObject(*h);
    *h = nullptr;
  }
  if (g_look.hbmGlyphs != nullptr) DeleteObject(g_look.hbmGlyphs);
  g_look.hbmGlyphs = nullptr;
  g_look.fBuilt = FALSE;
}

// Unlike LegacyLookFree this deletes nothing, so it suits a record whose handles no longer need
// deleting.
void LegacyLookReset() { g_look = LegacyLookState{}; }

// Picks the procedure by window class and leaves classes it does not know alone.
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
    // A combo box that has no children yet gets just its own procedure.
    HWND first = GetWindow(child, GW_CHILD);
    if (style == CBS_SIMPLE && first != nullptr) {
      Hook(first, LegacyListBoxProc);
      if (HWND next = GetWindow(first, GW_HWNDNEXT)) Hook(next, LegacyEditProc);
    } else if (style == CBS_DROPDOWN && first != nullptr) {
      Hook(first, LegacyEditProc);
    }
  }
}

// With fSelf false the children are hooked but the window keeps its procedure, so LegacyDialogProc
// will not release them later and someone must call LegacyLookRelease.
void LegacyLookApply(HWND hwnd, BOOL fSelf) {
  if (hwnd == nullptr || GetPropW(hwnd, kLegacyProcProperty) != nullptr) return;
  for (HWND c = GetWindow(hwnd, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) LegacyLookSubclass(c);
  if (fSelf) Hook(hwnd, LegacyDialogProc);
}

// Returns TRUE when the window itself was unhooked, not for its children. A window that other code
// has subclassed since keeps both its procedure and its property, because the look's procedure is
// still in that chain and needs the property to pass messages on.
BOOL LegacyLookRelease(HWND hwnd) {
  if (hwnd == nullptr) return FALSE;
  for (HWND c = GetWindow(hwnd, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
    if (GetPropW(c, kLegacyProcProperty) == nullptr) continue;
    // The inner loop reaches the edit and list inside a combo box, which LegacyLookSubclass hooked
    // along with it.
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
      // The message is not passed on, since the system would draw its own caption over this one.
      // TRUE lets the change of activation go ahead.
      LegacyCaptionPaint(hwnd, wParam != 0 ? TRUE : FALSE);
      return TRUE;
    case WM_NCPAINT:
      if (LegacyFramePaint(hwnd)) return 0;
      return PassOn(hwnd, msg, wParam, lParam);
    case WM_DESTROY: {
      // The previous procedure is read before the release, which removes the property it is kept
      // in; PassOn would then find nothing and skip the dialog's own handling of WM_DESTROY.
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
  // The four kinds drawn below all have the low two bits clear. Centred and right-aligned text and
  // icons do not, and are left to the system.
  if ((style & 3) != 0) return PassOn(hwnd, msg, wParam, lParam);
  if (msg == WM_ENABLE) {
    // The repaint comes later as WM_PAINT, by which time the new enabled state decides the text
    // colour.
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
    // The second pass lies one pixel lower right, so its grey covers the first pass's white
    // exactly: the grey frame ends up with grey at offsets 0 and 1 and white at 2. What falls
    // outside the client area is clipped.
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
    // The two values differ just in DT_WORDBREAK, which SS_LEFTNOWORDWRAP goes without.
    UINT flags = kind == SS_LEFTNOWORDWRAP ? 0x0140 : 0x0150;
    if (style & SS_NOPREFIX) flags |= DT_NOPREFIX;
    // An enabled label keeps the text colour the parent set while answering WM_CTLCOLORSTATIC.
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
  // Push buttons, check boxes, three-state boxes, radio buttons and group boxes are drawn by
  // the look; the other kinds keep the system's drawing.
  const bool push = kind == BS_PUSHBUTTON || kind == BS_DEFPUSHBUTTON;
  if (!push && kind != BS_GROUPBOX && !IsCheckKind(kind)) return PassOn(hwnd, msg, wParam, lParam);
  if (msg == WM_PAINT) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    LegacyButtonPaint(hwnd, dc, kPartAll);
    EndPaint(hwnd, &ps);
    return 0;
  }
  // What changes with the message: the check state, the focus rectangle, or both.
  UINT parts = 0;
  switch (msg) {
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      parts = kind == BS_GROUPBOX ? 0 : kPartText;
      break;
    case WM_ENABLE:
      parts = kPartAll;
      break;
    case BM_SETCHECK:
    case BM_SETSTATE:
      parts = kind == BS_GROUPBOX ? 0 : kPartGlyph;
      break;
    default:
      break;
  }
  if (parts == 0) {
    // The text must be changed before the repaint is asked for, so WM_SETTEXT is passed on first
    // and the control invalidated afterwards.
    const LRESULT r = PassOn(hwnd, msg, wParam, lParam);
    if (msg == WM_SETTEXT) InvalidateRect(hwnd, nullptr, TRUE);
    return r;
  }
  // The previous procedure paints nothing: what it asks to repaint is dropped (unless a
  // repaint was already due) and the changed parts are painted here.
  const BOOL due = GetUpdateRect(hwnd, nullptr, FALSE);
  const auto glyphState = [hwnd] { return CallWindowProcW(PreviousProc(hwnd), hwnd, BM_GETSTATE, 0, 0) & (3 | BST_PUSHED); };
  const LRESULT before = kind == BS_GROUPBOX ? 0 : glyphState();
  const LRESULT r = PassOn(hwnd, msg, wParam, lParam);
  // Handling the message may have destroyed the window, after which nothing here may touch it.
  if (!IsWindow(hwnd)) return r;
  // An automatic radio button that loses the focus while still pushed has its pushed state
  // cleared, through the previous procedure so that this one is not entered again.
  if (msg == WM_KILLFOCUS && kind == BS_AUTORADIOBUTTON && (glyphState() & BST_PUSHED) != 0)
    CallWindowProcW(PreviousProc(hwnd), hwnd, BM_SETSTATE, FALSE, 0);
  // A focus message can change the glyph too, for instance when the pushed state was just cleared;
  // comparing the states adds the glyph to a repaint that started with the text alone.
  if (kind != BS_GROUPBOX && glyphState() != before) parts |= kPartGlyph;
  if (!due) ValidateRect(hwnd, nullptr);
  if (IsWindowVisible(hwnd)) {
    HDC dc = GetDC(hwnd);
    LegacyButtonPaint(hwnd, dc, parts);
    ReleaseDC(hwnd, dc);
  }
  return r;
}

namespace {

// One slot serves one thread: uses counts the installs on that thread, and a null hook marks a
// free slot.
struct HookSlot {
  HHOOK hook = nullptr;
  DWORD thread = 0;
  int uses = 0;
};
std::mutex g_hookLock;
// The number of slots limits how many threads can have the hook at the same time.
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
  // A value this small is a class atom and not a pointer, so it must not be read as a string.
  if (name <= 0xFFFF) return false;
  const char16_t* s = cs->lpszClass;
  const char16_t* want = u"#32770";
  for (; *s != 0 && *s == *want; ++s, ++want) {
  }
  // Both strings must end together: "#3277" and "#327701" both fail here.
  return *s == 0 && *want == 0;
}

}  // namespace

// Counts nested installs on the calling thread and sets one system hook for them. Just this thread
// adds slots under its own id, so letting go of the lock between the search and the store cannot
// lead to a second slot for it.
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
  // With no free slot the new hook could not be found again for removal, so it is taken out at
  // once.
  UnhookWindowsHookEx(hook);
  return FALSE;
}

// Must run on the thread that installed the hook, once for each successful install: after two
// installs the first call lowers uses to 1 and the second frees the slot and unhooks.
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
      // The dialog may have been destroyed since it was noted, so its handle is checked first.
      if (IsWindow(dialog)) LegacyLookApply(dialog, TRUE);
    } else if (cbt != nullptr && IsDialogClass(cbt->lpcs)) {
      // The dialog is still being created at this point, so it is just remembered until the next
      // window is created.
      g_pendingDialog = reinterpret_cast<HWND>(wParam);
    } else if (cbt != nullptr && cbt->lpcs != nullptr && cbt->lpcs->hwndParent != nullptr &&
               GetWindowLongPtrW(cbt->lpcs->hwndParent, GWLP_WNDPROC) == reinterpret_cast<LONG_PTR>(LegacyDialogProc)) {
      // Later controls of a dressed dialog are dressed as they come.
      LegacyLookSubclass(reinterpret_cast<HWND>(wParam));
    }
  }
  // The answer is that of the next hook; this one does not itself prevent a window from being
  // created.
  return CallNextHookEx(self, code, wParam, lParam);
}

// A top-level dialog is hooked itself and lets go in LegacyDialogProc on WM_DESTROY. A child
// dialog has just its controls hooked, so they are released here. If the window hook has already
// dressed the dialog, LegacyLookApply returns at once.
LONG_PTR WINAPI LegacyLookNotify(HWND hwnd, LONG_PTR code, LONG_PTR) {
  if (!ModuleState().fLegacyLook || hwnd == nullptr) return 0;
  const bool child = (GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_CHILD) != 0;
  if (code == WM_INITDIALOG) LegacyLookApply(hwnd, child ? FALSE : TRUE);
  else if (code == WM_DESTROY && child) LegacyLookRelease(hwnd);
  return 0;
}

}  // namespace uicore
