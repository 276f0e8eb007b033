// Inside the window manager: the objects behind window handles and the classes.
#pragma once

#include <qz/platform.h>
#include <qz/user.h>
#include <winuser.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qz::gdi {
class RasterSurface;
}

namespace qz::user {

struct WindowClass {
  std::u16string name;  // as registered
  ATOM atom = 0;
  UINT style = 0;
  WNDPROC proc = nullptr;
  int clsExtra = 0, wndExtra = 0;
  HINSTANCE instance = nullptr;
  HICON icon = nullptr, iconSmall = nullptr;
  HCURSOR cursor = nullptr;
  HBRUSH background = nullptr;
  std::u16string menuName;
  std::vector<BYTE> extra;
  bool system = false;  // the built-in control classes
};

struct Window : HandleObject {
  HWND handle = nullptr;
  std::shared_ptr<WindowClass> cls;
  WNDPROC proc = nullptr;
  DWORD style = 0, exStyle = 0;
  LONG_PTR id = 0;
  LONG_PTR userData = 0;
  HINSTANCE instance = nullptr;
  HWND parent = nullptr;  // children only
  HWND owner = nullptr;   // top-level windows only
  std::vector<HWND> children;  // z-order, top first
  std::u16string text;
  RECT rect{};  // window rectangle in the parent's client coordinates (screen for top-level)
  std::vector<BYTE> extra;
  std::vector<std::pair<std::u16string, HANDLE>> props;  // upper-case names; atoms as "#n"
  DWORD thread = 0;
  bool destroying = false;
  bool created = false;
  // Painting.
  bool needsPaint = false;
  bool needsErase = false;
  RECT update{};  // client coordinates, a bounding box
  // The pixels the window last painted (its client area).
  std::shared_ptr<gdi::RasterSurface> pixels;
  // The state the dialog manager and controls keep (null for plain windows).
  std::shared_ptr<HandleObject> state;
  // The menu bar (top-level windows) and the window's own copy of the system menu.
  HMENU menu = nullptr;
  HMENU systemMenu = nullptr;
};

std::shared_ptr<Window> WindowOf(HWND hwnd);  // NULL with ERROR_INVALID_WINDOW_HANDLE
std::shared_ptr<WindowClass> FindClass(std::u16string_view name);
// Registers one of the built-in classes (controls, dialogs).
void RegisterSystemClass(const std::u16string& name, WNDPROC proc, int wndExtra, UINT style = 0);
std::u16string ClassName(LPCWSTR nameOrAtom);
void KillTimersOf(HWND hwnd);
// How long until the first timer of `root` or of a window inside it comes due (its
// WM_TIMER not yet queued); false when it has none.
bool NextTimerWithin(HWND root, DWORD* wait);
// Registers the built-in classes on first use.
void EnsureSystemClasses();
// Calls the hooks of a kind installed for this thread (then the global ones), newest
// first; 0 without hooks.
LRESULT CallHooks(int idHook, int code, WPARAM wParam, LPARAM lParam);
bool HasHooks(int idHook);
// The menus a window owns go with it.
void DestroyWindowMenus(Window& w);
// A message box (or common dialog) as a window while CBT hooks listen; NULL otherwise.
HWND OpenMessageBoxWindow(HWND owner, std::u16string_view text, std::u16string_view caption, UINT type);
void CloseMessageBoxWindow(HWND box);
// Whether the thread's keyboard hooks discard a key message taken from the queue.
bool KeyboardHooksDiscard(const MSG& msg);

}  // namespace qz::user
