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

// Per-window state in zero-filled local memory: made at WM_NCCREATE (FALSE when it cannot
// be had, which fails the creation) and freed at WM_NCDESTROY.
template <typename State>
BOOL CreateLocalWindowState(HWND hwnd) {
  auto* s = static_cast<State*>(LocalAlloc(LPTR, sizeof(State)));
  if (s == nullptr) return FALSE;
  SetWindowLongPtrW(hwnd, 0, reinterpret_cast<LONG_PTR>(s));
  return TRUE;
}
template <typename State>
void FreeLocalWindowState(HWND hwnd) {
  State* s = WindowState<State>(hwnd);
  SetWindowLongPtrW(hwnd, 0, 0);
  LocalFree(s);
}

// The hover and pressed cursors: resources 201 and 200 of the core's own module.
inline constexpr int kCursorPressed = 200, kCursorHover = 201;
void LoadClassCursors(HCURSOR* hover, HCURSOR* pressed);
void DestroyClassCursors(HCURSOR* hover, HCURSOR* pressed);

// Run-time bits the clickable classes keep.
inline constexpr DWORD kRuntimeDisabled = 0x1, kRuntimeHidden = 0x2, kRuntimeCaptured = 0x4;
// WM_ENABLE (the disabled bit, and a repaint), WM_SHOWWINDOW (the hidden bit) and
// WM_CANCELMODE (the capture released); FALSE for any other message.
BOOL HandleRuntimeMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, DWORD* runtime, LRESULT* result);

// A rectangle's edge: its top and left lines in one colour, its bottom and right lines in
// the other (both inside the rectangle).
void DrawEdgeLines(HDC dc, RECT r, COLORREF topLeft, COLORREF bottomRight);

// The background of a preview class: the themed parent background on a themed page, else
// the face colour with a raised (style 0x0004, first) or sunken (0x0008) edge.
void DrawPreviewBackground(HWND hwnd, HDC dc, RECT rc, DWORD style);
// WM_PAINT drawn into a memory bitmap of the client size and copied to the screen (straight
// onto the screen when no bitmap can be had).
typedef void (*PFN_DrawClient)(HWND hwnd, const void* state, HDC dc, RECT client);
void PaintBuffered(HWND hwnd, const void* state, PFN_DrawClient draw);

}  // namespace uicore
