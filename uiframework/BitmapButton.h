// The core's owner-drawn push button, class prefix + "_OwnerButton": it shows one of
// three bitmaps (normal, pressed, focused), lets its parent draw it through
// WM_DRAWITEM, and greys its bitmap itself when it is disabled.
#pragma once

#include <windows.h>
#include <wingdi.h>
#include <winuser.h>

namespace uicore {

inline constexpr WCHAR kOwnerButtonClassSuffix[] = u"_OwnerButton";

// Style bits of the class.
enum : DWORD {
  OBS_DEFAULT = 0x0001,      // the default button
  OBS_NOFOCUS = 0x0040,      // never takes the focus; a static for the dialog manager
  OBS_SPACECLICKS = 0x0080,  // the space key clicks
};

// wParam: the module holding the bitmaps; lParam: "normal,pressed,focus" as decimal
// bitmap ids. The old bitmaps go; an empty or missing text loads none.
inline constexpr UINT OBM_LOADBITMAPS = WM_USER;

// The per-window record, kept in the window's first extra long.
struct OwnerButtonState {
  INT32 cbSize;  // 56
  RECT rcClient;
  BOOL fPressed;      // the left button is captured, or BM_SETSTATE set it
  BOOL fFocused;      // the button has the focus
  BOOL fDrawPressed;  // drawn pushed: the pointer inside while pressed, or the space key
  HBITMAP hbmNormal, hbmFocus, hbmPressed;
};
inline constexpr INT32 kOwnerButtonStateSize = 56;

// An existing class is accepted; the class otherwise is registered with
// CS_HREDRAW | CS_VREDRAW | CS_GLOBALCLASS, the arrow cursor and the button face.
BOOL WINAPI RegisterOwnerButtonClass(HMODULE module, LPCWSTR prefix);
BOOL WINAPI UnregisterOwnerButtonClass(HMODULE module, LPCWSTR prefix);
LRESULT CALLBACK OwnerButtonWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Draws the button with an ODA_ action: the parent first, through WM_DRAWITEM; the
// button's own picture when the parent answers 0.
void OwnerButtonDraw(HWND hwnd, HDC hdc, UINT action);
// A one-bit-per-pixel copy of a bitmap (dark pixels 0, light ones 1); NULL on failure.
HBITMAP MakeMonochromeBitmap(HDC hdc, HBITMAP bitmap);

}  // namespace uicore
