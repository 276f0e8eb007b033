// What the built-in controls and the dialog manager share: per-window state, the
// notifications to the parent, the font, the colours the parent picks and a few
// painting helpers for the flat look.
#pragma once

#include <commctrl.h>
#include <wingdi.h>

#include <string>

#include "User.h"

namespace qz::user {

// State every control keeps; each control adds its own.
struct ControlState : HandleObject {
  HFONT font = nullptr;
  bool redraw = true;
};

template <typename T>
std::shared_ptr<T> StateOf(HWND h) {
  auto w = Lookup<Window>(h, HandleKind::Window);
  return w ? std::dynamic_pointer_cast<T>(w->state) : nullptr;
}

// The control's state, made on first use (normally at WM_NCCREATE).
template <typename T>
std::shared_ptr<T> EnsureState(HWND h) {
  auto w = Lookup<Window>(h, HandleKind::Window);
  if (!w) return nullptr;
  auto s = std::dynamic_pointer_cast<T>(w->state);
  if (!s) {
    s = std::make_shared<T>();
    w->state = s;
  }
  return s;
}

DWORD StyleOf(HWND h);
int IdOf(HWND h);
std::u16string TextOf(HWND h);
// WM_COMMAND to the parent with the control's id and the code.
void NotifyCommand(HWND h, WORD code);
// WM_NOTIFY to the parent; the header's sender, id and code are filled in.
LRESULT NotifyParent(HWND h, NMHDR* header, UINT code);
// The font a control draws with: its own (WM_SETFONT), else the default GUI font.
HFONT FontOf(HWND h);
// Handles WM_SETFONT and WM_GETFONT for a control with a ControlState; TRUE when handled.
bool HandleFontMessage(HWND h, UINT m, WPARAM w, LPARAM l, LRESULT* result);
// Asks the parent for the brush (and the DC's colours) of a WM_CTLCOLOR* message.
HBRUSH ParentColors(HWND h, HDC dc, UINT ctlColorMessage);

// Painting through BeginPaint with the control's font selected and a transparent
// text background.
class PaintScope {
 public:
  explicit PaintScope(HWND h);
  ~PaintScope();
  PaintScope(const PaintScope&) = delete;
  PaintScope& operator=(const PaintScope&) = delete;
  HDC dc() const { return ps_.hdc; }
  RECT client() const { return client_; }

 private:
  HWND h_;
  PAINTSTRUCT ps_{};
  RECT client_{};
  HGDIOBJ oldFont_ = nullptr;
};

void FillSolid(HDC dc, const RECT& r, COLORREF c);
void FrameSolid(HDC dc, const RECT& r, COLORREF c);
void DrawLine(HDC dc, int x0, int y0, int x1, int y1, COLORREF c);
// Text in a rectangle with DrawTextW's flags, grey when disabled.
void DrawLabel(HDC dc, const std::u16string& text, RECT r, UINT format, bool enabled,
               COLORREF color = CLR_INVALID);
int TextWidth(HDC dc, const std::u16string& text);
int LineHeight(HDC dc);
// The line height of the control's font.
int FontLineHeight(HWND h);

// The mouse position of a mouse message.
inline POINT MousePoint(LPARAM l) { return POINT{GET_X_LPARAM(l), GET_Y_LPARAM(l)}; }

// Registers the built-in classes of each group (called once by EnsureSystemClasses).
void RegisterDialogClass();
void RegisterButtonClasses();
void RegisterEditClass();
void RegisterListClasses();
void RegisterScrollBarClass();
void RegisterCommonControlClasses();
void RegisterPropertySheetClasses();

}  // namespace qz::user
