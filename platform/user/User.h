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
  // The client area in window coordinates (0,0 is the window's top-left): the window
  // rectangle less the frame and caption WM_NCCALCSIZE answered.
  RECT client{};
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
  // The frame and caption: pending WM_NCPAINT, the caption's active look (as the last
  // WM_NCACTIVATE handed to DefWindowProcW had it) and the pixels of the whole window
  // that GetWindowDC paints (the client area's own pixels lie over them).
  bool needsNcPaint = false;
  bool ncActive = false;
  std::shared_ptr<gdi::RasterSurface> framePixels;
  // The state the dialog manager and controls keep (null for plain windows).
  std::shared_ptr<HandleObject> state;
  // The menu bar (top-level windows) and the window's own copy of the system menu.
  HMENU menu = nullptr;
  HMENU systemMenu = nullptr;
};

std::shared_ptr<Window> WindowOf(HWND hwnd);  // NULL with ERROR_INVALID_WINDOW_HANDLE
// The frame and caption a window of these styles gets around its client area, as
// insets from the window rectangle's edges (DefWindowProcW's answer to WM_NCCALCSIZE).
RECT FrameInsets(DWORD style, DWORD exStyle);
// Whether the window has a non-client area (its client area is smaller than the window).
bool HasFrame(const Window& w);
// Asks the window for its client area (WM_NCCALCSIZE) after its rectangle changed.
void RecalcClient(HWND hwnd);
// Paints the default frame and caption (DefWindowProcW's WM_NCPAINT and WM_NCACTIVATE).
void PaintDefaultFrame(HWND hwnd);
// Sends WM_NCPAINT when the frame waits to be painted.
void SendPendingNcPaint(HWND hwnd);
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
// Whether windows paint now: always where they paint as they need it; where they paint
// only for pictures (PaintOnlyForPictures), only while a picture is being taken.
bool PaintsNow();
// Counted in WindowPaints().
void CountPaint();
void CountSurface();
// While one lives, the thread takes a picture: its windows paint.
class PicturePainting {
 public:
  PicturePainting();
  ~PicturePainting();
  PicturePainting(const PicturePainting&) = delete;
  PicturePainting& operator=(const PicturePainting&) = delete;
};

}  // namespace qz::user
