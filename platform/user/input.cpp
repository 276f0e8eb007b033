// Injected input: clicks and keys posted where a person's input would arrive, with
// the cursor, the button and key state and the capture kept consistent; and hit
// testing.
#include <qz/user.h>

#include "Dialog.h"

namespace qz::user {
namespace {

bool Contains(HWND h, POINT screen) {
  RECT r;
  return GetWindowRect(h, &r) && PtInRect(&r, screen);
}

// The deepest visible, enabled child under a screen point that does not let hits
// through (group boxes and plain statics do).
HWND DeepestAt(HWND parent, POINT screen) {
  for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    DWORD style = StyleOf(c);
    if (!(style & WS_VISIBLE) || !Contains(c, screen)) continue;
    if (style & WS_DISABLED) continue;
    if (SendMessageW(c, WM_NCHITTEST, 0, MAKELPARAM(screen.x, screen.y)) == HTTRANSPARENT) continue;
    return DeepestAt(c, screen);
  }
  return parent;
}

void PostMouse(HWND target, UINT message, POINT screen, WPARAM keys) {
  POINT client = screen;
  ScreenToClient(target, &client);
  RECT area;
  GetClientRect(target, &area);
  if (!PtInRect(&area, client) && GetCapture() != target) {
    // On the frame or the caption: the non-client message, with the hit-test code and the
    // point on the screen.
    LRESULT hit = SendMessageW(target, WM_NCHITTEST, 0, MAKELPARAM(screen.x, screen.y));
    if (hit != HTCLIENT) {
      PostMessageW(target, message - WM_LBUTTONDOWN + WM_NCLBUTTONDOWN, WPARAM(hit), MAKELPARAM(screen.x, screen.y));
      return;
    }
  }
  PostMessageW(target, message, keys, MAKELPARAM(client.x, client.y));
}

}  // namespace

void InjectClick(int x, int y, bool right) {
  InjectMouseMove(x, y);
  POINT screen{x, y};
  HWND target = GetCapture();
  if (!target) target = WindowFromPoint(screen);
  if (!target) return;
  HWND root = GetAncestor(target, GA_ROOT);
  if (root && GetActiveWindow() != root && IsWindowEnabled(root)) {
    LRESULT how = SendMessageW(root, WM_MOUSEACTIVATE, (WPARAM)root, MAKELPARAM(HTCLIENT, WM_LBUTTONDOWN));
    if (how != 3 && how != 4) SetActiveWindow(root);  // MA_NOACTIVATE, MA_NOACTIVATEANDEAT
  }
  int button = right ? VK_RBUTTON : VK_LBUTTON;
  InjectKey(button, true);
  PostMouse(target, right ? WM_RBUTTONDOWN : WM_LBUTTONDOWN, screen, right ? MK_RBUTTON : MK_LBUTTON);
  PumpMessages();
  InjectKey(button, false);
  HWND up = GetCapture();
  if (!up) up = WindowFromPoint(screen);
  if (up) PostMouse(up, right ? WM_RBUTTONUP : WM_LBUTTONUP, screen, 0);
  PumpMessages();
}

void ClickWindow(HWND h, int x, int y) {
  RECT r;
  if (!GetClientRect(h, &r)) return;
  POINT p{x < 0 ? r.right / 2 : x, y < 0 ? r.bottom / 2 : y};
  ClientToScreen(h, &p);
  InjectClick(p.x, p.y);
}

void PressKey(int vk) {
  HWND target = GetFocus();
  if (!target) target = GetActiveWindow();
  InjectKey(vk, true);
  if (target) PostMessageW(target, WM_KEYDOWN, WPARAM(vk), 1);
  PumpMessages();
  InjectKey(vk, false);
  target = GetFocus() ? GetFocus() : GetActiveWindow();
  if (target) PostMessageW(target, WM_KEYUP, WPARAM(vk), LPARAM(0xC0000001));
  PumpMessages();
}

void TypeText(const std::u16string& text) {
  for (char16_t c : text) {
    HWND target = GetFocus();
    if (!target) return;
    PostMessageW(target, WM_CHAR, WPARAM(c), 1);
    PumpMessages();
  }
}

}  // namespace qz::user

using namespace qz::user;

QZAPI HWND WindowFromPoint(POINT screen) {
  for (HWND t = GetTopWindow(nullptr); t; t = GetWindow(t, GW_HWNDNEXT)) {
    DWORD style = StyleOf(t);
    if (!(style & WS_VISIBLE) || !Contains(t, screen)) continue;
    if (style & WS_DISABLED) return nullptr;  // a disabled window (under a modal one) takes no input
    return DeepestAt(t, screen);
  }
  return nullptr;
}

QZAPI HWND ChildWindowFromPoint(HWND parent, POINT client) {
  if (!IsWindow(parent)) return nullptr;
  RECT r;
  GetClientRect(parent, &r);
  if (!PtInRect(&r, client)) return nullptr;
  POINT screen = client;
  ClientToScreen(parent, &screen);
  for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
    if (Contains(c, screen)) return c;
  return parent;
}
