// What the core's own window classes share: registration under the class prefix, the
// per-window state pointer in the window's extra bytes, and the one-pixel 3-D edges they
// draw.
#pragma once

#include <windows.h>
#include <wingdi.h>
#include <winuser.h>

namespace uicore {

// Every class keeps its state pointer at index 0 of the window's extra bytes.
inline constexpr int kCoreWindowBytes = sizeof(LONG_PTR);

template <typename State>
State* WindowState(HWND hwnd) {
  return reinterpret_cast<State*>(GetWindowLongPtrW(hwnd, 0));
}

// Registers "<prefix><suffix>" with CS_HREDRAW | CS_VREDRAW | CS_GLOBALCLASS, the arrow
// cursor and the background given; a class that already exists counts as registered.
BOOL RegisterCoreWindowClass(HMODULE module, LPCWSTR prefix, LPCWSTR suffix, WNDPROC proc, HBRUSH background);
// Unregisters it when it exists (TRUE when there is nothing to do).
BOOL UnregisterCoreWindowClass(HMODULE module, LPCWSTR prefix, LPCWSTR suffix);

// A rectangle's edge: its top and left lines in one colour, its bottom and right lines in
// the other (both inside the rectangle).
void DrawEdgeLines(HDC dc, RECT r, COLORREF topLeft, COLORREF bottomRight);

}  // namespace uicore
