/*
 * Gives the core's window classes their common behaviour: registration under a prefixed name,
 * cursors, enable and show bookkeeping, edges and flicker-free painting. A class procedure passes
 * messages to HandleRuntimeMessage first and goes on itself when the answer is FALSE. For painting
 * it hands PaintBuffered a draw function, which gets either a memory DC or the screen and need not
 * know which.
 */
#include "CoreWindowClass.h"

#include <algorithm>
#include <string>

#include "ModuleState.h"
#include "ThemeContext.h"

namespace uicore {
namespace {

std::u16string ClassName(LPCWSTR prefix, LPCWSTR suffix) {
  return std::u16string(prefix ? prefix : u"") + (suffix ? suffix : u"");
}

}  // namespace

BOOL RegisterCoreWindowClass(HMODULE module, LPCWSTR prefix, LPCWSTR suffix, WNDPROC proc, HBRUSH background) {
  const std::u16string name = ClassName(prefix, suffix);
  WNDCLASSW wc{};
  // An existing class is left as it stands, procedure and background included, so a second call
  // succeeds without registering again.
  if (GetClassInfoW(module, name.c_str(), &wc)) return TRUE;
  wc.style = CS_HREDRAW | CS_VREDRAW | CS_GLOBALCLASS;
  wc.lpfnWndProc = proc;
  wc.cbWndExtra = kCoreWindowBytes;
  wc.hInstance = module;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = background;
  wc.lpszClassName = name.c_str();
  return RegisterClassW(&wc) != 0;
}

BOOL UnregisterCoreWindowClass(HMODULE module, LPCWSTR prefix, LPCWSTR suffix) {
  const std::u16string name = ClassName(prefix, suffix);
  WNDCLASSW wc{};
  if (!GetClassInfoW(module, name.c_str(), &wc)) return TRUE;
  // Windows refuses this while a window of the class still exists, so the windows have to be
  // destroyed first.
  return UnregisterClassW(name.c_str(), module);
}

void LoadClassCursors(HCURSOR* hover, HCURSOR* pressed) {
  HMODULE core = ModuleState().hModule;
  *hover = LoadCursorW(core, MAKEINTRESOURCEW(kCursorHover));
  *pressed = LoadCursorW(core, MAKEINTRESOURCEW(kCursorPressed));
}

void DestroyClassCursors(HCURSOR* hover, HCURSOR* pressed) {
  for (HCURSOR* c : {hover, pressed}) {
    if (*c) DestroyCursor(*c);
    *c = nullptr;
  }
}

BOOL HandleRuntimeMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, DWORD* runtime, LRESULT* result) {
  // Windows passes a nonzero wParam for enabled or shown, while the bits record the opposite,
  // hence the negations below.
  auto set = [&](DWORD bit, bool on) { *runtime = on ? (*runtime | bit) : (*runtime & ~bit); };
  switch (msg) {
    case WM_ENABLE:
      set(kRuntimeDisabled, !wParam);
      InvalidateRect(hwnd, nullptr, FALSE);
      *result = 0;
      return TRUE;
    case WM_SHOWWINDOW:
      set(kRuntimeHidden, !wParam);
      *result = DefWindowProcW(hwnd, msg, wParam, lParam);
      return TRUE;
    case WM_CANCELMODE:
      ReleaseCapture();
      set(kRuntimeCaptured, false);
      *result = 0;
      return TRUE;
  }
  return FALSE;
}

void DrawEdgeLines(HDC dc, RECT r, COLORREF topLeft, COLORREF bottomRight) {
  HPEN tl = CreatePen(PS_SOLID, 1, topLeft), br = CreatePen(PS_SOLID, 1, bottomRight);
  HGDIOBJ old = SelectObject(dc, tl);
  // LineTo leaves out its end point, so the targets lie one pixel past the last one drawn. The
  // second pair of lines runs over the bottom-left and top-right corners, which end up in the
  // bottomRight colour.
  MoveToEx(dc, r.left, r.bottom - 1, nullptr);
  LineTo(dc, r.left, r.top);
  LineTo(dc, r.right, r.top);
  SelectObject(dc, br);
  MoveToEx(dc, r.left, r.bottom - 1, nullptr);
  LineTo(dc, r.right - 1, r.bottom - 1);
  LineTo(dc, r.right - 1, r.top - 1);
  SelectObject(dc, old);
  DeleteObject(tl);
  DeleteObject(br);
}

void DrawPreviewBackground(HWND hwnd, HDC dc, RECT rc, DWORD style) {
  if (IsPageThemed(hwnd)) {
    DrawPageThemeBackground(hwnd, dc, &rc);
    return;
  }
  FillRect(dc, &rc, GetSysColorBrush(COLOR_BTNFACE));
  const COLORREF light = GetSysColor(COLOR_BTNHIGHLIGHT), shadow = GetSysColor(COLOR_BTNSHADOW);
  if (style & 0x0004) DrawEdgeLines(dc, rc, light, shadow);
  else if (style & 0x0008) DrawEdgeLines(dc, rc, shadow, light);
}

void PaintBuffered(HWND hwnd, const void* state, PFN_DrawClient draw) {
  PAINTSTRUCT ps;
  HDC screen = BeginPaint(hwnd, &ps);
  if (screen == nullptr) return;
  RECT rc;
  GetClientRect(hwnd, &rc);
  HDC mem = CreateCompatibleDC(screen);
  // An empty client area still asks for 1 by 1.
  HBITMAP canvas =
      mem ? CreateCompatibleBitmap(screen, std::max<int>(rc.right, 1), std::max<int>(rc.bottom, 1)) : nullptr;
  if (canvas == nullptr) {
    if (mem) DeleteDC(mem);
    draw(hwnd, state, screen, rc);
  } else {
    HGDIOBJ old = SelectObject(mem, canvas);
    draw(hwnd, state, mem, rc);
    BitBlt(screen, 0, 0, rc.right, rc.bottom, mem, 0, 0, SRCCOPY);
    // A bitmap cannot be deleted while it is selected into a DC, so the old one goes back first.
    SelectObject(mem, old);
    DeleteObject(canvas);
    DeleteDC(mem);
  }
  EndPaint(hwnd, &ps);
}

}  // namespace uicore
