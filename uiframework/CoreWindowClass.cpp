#include "CoreWindowClass.h"

#include <string>

#include "ModuleState.h"

namespace uicore {
namespace {

std::u16string ClassName(LPCWSTR prefix, LPCWSTR suffix) {
  return std::u16string(prefix ? prefix : u"") + (suffix ? suffix : u"");
}

}  // namespace

BOOL RegisterCoreWindowClass(HMODULE module, LPCWSTR prefix, LPCWSTR suffix, WNDPROC proc, HBRUSH background) {
  const std::u16string name = ClassName(prefix, suffix);
  WNDCLASSW wc{};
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

}  // namespace uicore
