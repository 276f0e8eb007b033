/*
 * Draws a miniature sheet with a letter F on it and runs the window that shows it. The window
 * procedure keeps one state record per window, from WM_NCCREATE to WM_NCDESTROY, and
 * UIM_SETPREVIEW copies new values into it. Painting hands that state to Draw, which sizes the
 * sheet with PagePreviewBox, derives a content box from it and gets the corners of the F from
 * PreviewGlyphPolygon. Those two functions are pure geometry and need no window or device context.
 */
#include "PagePreview.h"

#include <algorithm>

#include "CoreWindowClass.h"
#include "ThemeContext.h"

namespace uicore {

namespace {

PagePreviewState* StateOf(HWND hwnd) { return WindowState<PagePreviewState>(hwnd); }

int Width(const RECT& r) { return r.right - r.left; }
int Height(const RECT& r) { return r.bottom - r.top; }

RECT Centred(int clientW, int clientH, int w, int h) {
  const int left = (clientW - w) / 2, top = (clientH - h) / 2;
  return RECT{left, top, left + w, top + h};
}

}  // namespace

// A portrait sheet of 4 by 5 is fitted first and only then turned. In a 200 x 200 area w is 150
// and h 187, which fits; in 200 x 100 the 187 is too high, so h becomes 75 and w 60. The swap
// stays inside the area: h is at most 15/16 of the width in the first case, and the width is at
// least the height in the second.
RECT PagePreviewBox(int width, int height, BOOL fLandscape) {
  int w = width * 3 / 4;
  int h = w * 50 / 40;
  if (h >= height) {
    h = height * 3 / 4;
    w = h * 40 / 50;
  }
  if (fLandscape) std::swap(w, h);
  return Centred(width, height, w, h);
}

std::array<POINT, 10> PreviewGlyphPolygon(RECT box, BOOL fLandscape, BOOL fMirror, INT32 rotation, INT32 scale) {
  // Keeps the low two bits, so 4 counts as 0 and -1 as 3.
  rotation &= 3;
  const bool sideways = rotation == 1 || rotation == 3;
  // The margins the glyph keeps inside the content box.
  int mx = 0, my = 0;
  if (sideways) {
    (fLandscape ? my : mx) = 15;
  } else if (fLandscape) {
    mx = my = 5;
  } else {
    mx = 10;
    my = 5;
  }
  box.left += mx;
  box.right -= mx;
  box.top += my;
  box.bottom -= my;
  if (scale != 100) {
    // Grown or shrunk around the centre; 64-bit so that no scale overflows.
    const LONGLONG cx = (LONGLONG(box.left) + box.right) / 2, cy = (LONGLONG(box.top) + box.bottom) / 2;
    const LONGLONG w = LONGLONG(Width(box)) * scale / 100, h = LONGLONG(Height(box)) * scale / 100;
    // The bound also keeps the int arithmetic below in range: w and h stay under 0x20000000, so 3
    // * h / 5 does not overflow.
    auto clamp = [](LONGLONG v) { return LONG(std::clamp<LONGLONG>(v, -0x0FFFFFFF, 0x0FFFFFFF)); };
    box = RECT{clamp(cx - w / 2), clamp(cy - h / 2), clamp(cx - w / 2 + w), clamp(cy - h / 2 + h)};
  }
  // The upright F in a box of w x h; a sideways F is drawn upright in the exchanged box
  // and then turned.
  const int w = sideways ? Height(box) : Width(box);
  const int h = sideways ? Width(box) : Height(box);
  const POINT upright[10] = {{0, 0},         {w, 0},         {w, h / 5},         {w / 5, h / 5},
                             {w / 5, 2 * h / 5}, {w / 2, 2 * h / 5}, {w / 2, 3 * h / 5}, {w / 5, 3 * h / 5},
                             {w / 5, h},     {0, h}};
  std::array<POINT, 10> out{};
  for (size_t i = 0; i < out.size(); ++i) {
    LONG u = upright[i].x, v = upright[i].y;
    // Mirroring comes before the turn, so it flips the F along its own width whatever the
    // rotation.
    if (fMirror) u = w - u;
    LONG x = u, y = v;
    // With w 100 and h 90, case 1 takes the top left corner (0, 0) to (0, 100), the bottom left of
    // a box 90 wide and 100 high.
    switch (rotation) {
      case 1: x = v, y = w - u; break;      // a quarter turn counter-clockwise: the stem at the bottom
      case 2: x = w - u, y = h - v; break;  // a half turn
      case 3: x = h - v, y = u; break;      // a quarter turn clockwise: the stem at the top
      default: break;
    }
    out[i] = POINT{box.left + x, box.top + y};
  }
  return out;
}

namespace {

void Draw(HWND hwnd, const void* state, HDC dc, RECT rc) {
  const PagePreviewState& s = *static_cast<const PagePreviewState*>(state);
  const PagePreviewValues& v = s.values;
  // 1. Background and border.
  DrawPreviewBackground(hwnd, dc, rc, s.nStyle);
  // 2. The page.
  const RECT page = PagePreviewBox(rc.right, rc.bottom, v.fLandscape);
  // Saves the clip region along with pen and brush; without the restore at the end, the clip set
  // below would outlive this call.
  const int saved = SaveDC(dc);
  SelectObject(dc, GetStockObject(BLACK_PEN));
  SelectObject(dc, GetStockObject(v.fNegative ? GRAY_BRUSH : WHITE_BRUSH));
  Rectangle(dc, page.left, page.top, page.right, page.bottom);
  // 3. What is printed stays on the page, off its edge unless edge to edge.
  const int inset = v.fEdgeToEdge ? 0 : 3;
  IntersectClipRect(dc, page.left + inset, page.top + inset, page.right - inset, page.bottom - inset);
  // 4. The content box.
  const bool sideways = (v.nRotation & 3) == 1 || (v.nRotation & 3) == 3;
  // At a quarter turn the sheet's sides are exchanged, because PreviewGlyphPolygon expects a box
  // that already has the turned shape.
  const RECT content = Centred(rc.right, rc.bottom, sideways ? Height(page) : Width(page),
                               sideways ? Width(page) : Height(page));
  // 5. A mirrored sheet shows mirroring the other way round.
  BOOL mirror = v.fMirror != 0;
  if (IsSheetDecorationSupported(hwnd)) mirror = !mirror;
  // 6. The glyph.
  const std::array<POINT, 10> glyph = PreviewGlyphPolygon(content, v.fLandscape, mirror, v.nRotation, v.nScale);
  SelectObject(dc, GetStockObject(NULL_PEN));
  SelectObject(dc, GetStockObject(v.fNegative ? WHITE_BRUSH : GRAY_BRUSH));
  Polygon(dc, glyph.data(), int(glyph.size()));
  RestoreDC(dc, saved);
}

void SetBit(DWORD* bits, DWORD bit, bool on) { *bits = on ? (*bits | bit) : (*bits & ~bit); }

}  // namespace

LRESULT CALLBACK PagePreviewWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_NCCREATE) {
    if (!CreateLocalWindowState<PagePreviewState>(hwnd)) return FALSE;
    PagePreviewState* s = StateOf(hwnd);
    s->nStyle = DWORD(reinterpret_cast<const CREATESTRUCTW*>(lParam)->style);
    // A scale of 0 would shrink the F to a point, so 100 stands until the first UIM_SETPREVIEW.
    s->values.nScale = 100;
    return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
  PagePreviewState* s = StateOf(hwnd);
  // Messages that arrive before WM_NCCREATE, such as WM_GETMINMAXINFO, find no state.
  if (s == nullptr) return DefWindowProcW(hwnd, msg, wParam, lParam);
  if (msg == UIM_SETPREVIEW) {
    const auto* values = reinterpret_cast<const PagePreviewValues*>(lParam);
    if (values == nullptr) return 1;
    s->values = *values;
    if (wParam) InvalidateRect(hwnd, nullptr, FALSE);
    return 0;
  }
  if (msg >= WM_USER && msg <= 0x7FFF) return 1;
  switch (msg) {
    case WM_ENABLE:
      SetBit(&s->fRuntime, kPageDisabled, !wParam);
      InvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    case WM_SETREDRAW:
      SetBit(&s->fRuntime, kPageRedraw, wParam != 0);
      InvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    case WM_SHOWWINDOW:
      SetBit(&s->fRuntime, kPageHidden, !wParam);
      break;
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT:
      PaintBuffered(hwnd, s, Draw);
      return 0;
    case WM_NCDESTROY:
      FreeLocalWindowState<PagePreviewState>(hwnd);
      break;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

BOOL WINAPI RegisterPagePreviewClass(HMODULE module, LPCWSTR prefix) {
  return RegisterCoreWindowClass(module, prefix, kPagePreviewSuffix, PagePreviewWndProc,
                                 reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1));
}

BOOL WINAPI UnregisterPagePreviewClass(HMODULE module, LPCWSTR prefix) {
  return UnregisterCoreWindowClass(module, prefix, kPagePreviewSuffix);
}

}  // namespace uicore
