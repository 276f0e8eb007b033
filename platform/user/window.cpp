// Window classes, windows and their walks, texts, longs, properties, positions,
// showing, enabling, focus and activation.
#include "User.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace qz::user {
namespace {

// One table of registered classes for all threads, guarded by its lock. Atoms are handed out
// upward from 0xC000, so the first class gets 0xC000 and the next 0xC001, and unregistering a
// class does not give its atom back.
struct ClassTable {
  std::mutex lock;
  std::vector<std::shared_ptr<WindowClass>> classes;
  ATOM nextAtom = 0xC000;
};
ClassTable& classes() {
  // The table is allocated once and not destroyed, so code that runs while the process shuts down
  // can still reach it.
  static auto* t = new ClassTable;
  return *t;
}

// Focus, activation and capture are kept per thread as plain handles that own nothing, so
// Release() must clear those naming a window before its handle is freed.
struct Activity {
  HWND focus = nullptr, active = nullptr, capture = nullptr;
};
thread_local Activity t_activity;

// The send is synchronous: the procedure runs before this returns and may move, restyle or destroy
// the window. That is why callers test IsWindow() again before they go on.
void Send(HWND h, UINT m, WPARAM w = 0, LPARAM l = 0) { SendMessageW(h, m, w, l); }

bool IsTopLevel(const Window& w) { return (w.style & WS_CHILD) == 0; }

// Top-level windows in z-order, top first.
std::vector<HWND>& TopLevel() {
  static auto* v = new std::vector<HWND>;
  return *v;
}

// Returns the live list, not a copy, so callers reorder windows by editing it in place. The choice
// depends on w.parent alone: with no parent, or one that no longer resolves, it is the top-level
// list.
std::vector<HWND>& SiblingsOf(const Window& w) {
  if (w.parent) {
    if (auto p = WindowOf(w.parent)) return p->children;
  }
  return TopLevel();
}

// Must run while w.parent still names the old parent, because SiblingsOf() picks the list from it.
// A window missing from the list is no error.
void Unlink(Window& w) {
  auto& s = SiblingsOf(w);
  s.erase(std::remove(s.begin(), s.end(), w.handle), s.end());
}

// The whole value must fit: with 12 extra bytes and an 8-byte value, index 4 passes (4 + 8 = 12)
// and index 5 gives null. The result may be unaligned, so callers go through memcpy instead of
// dereferencing it.
LONG_PTR* ExtraAt(std::vector<BYTE>& extra, int index, size_t bytes) {
  if (index < 0 || size_t(index) + bytes > extra.size()) return nullptr;
  return reinterpret_cast<LONG_PTR*>(extra.data() + index);
}

}  // namespace

// Sets the last error when the handle does not resolve; code that expects a miss calls Lookup()
// directly to leave the error alone. The returned shared_ptr keeps the Window object readable even
// if a message frees its handle meanwhile.
std::shared_ptr<Window> WindowOf(HWND hwnd) {
  auto w = Lookup<Window>(hwnd, HandleKind::Window);
  if (!w) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return w;
}

// Turns either form of class name into a string. Values up to 0xFFFF are atoms and must not be
// read as pointers; null gives an empty name.
std::u16string ClassName(LPCWSTR nameOrAtom) {
  if (!nameOrAtom) return {};
  if ((ULONG_PTR)nameOrAtom <= 0xFFFF) {
    ATOM atom = ATOM((ULONG_PTR)nameOrAtom);
    ClassTable& t = classes();
    std::lock_guard<std::mutex> guard(t.lock);
    for (auto& c : t.classes)
      if (c->atom == atom) return c->name;
    // An atom no class owns becomes its decimal text, 5 giving "#5". A class registered under such
    // a number is stored by that text, so later lookups by the same number match it.
    return u"#" + Widen(std::to_string(atom));
  }
  return std::u16string(nameOrAtom);
}

// Names compare without regard to case. It takes the table lock itself, and the mutex is not
// recursive, so a caller must not already hold it. The last error is left to the caller.
std::shared_ptr<WindowClass> FindClass(std::u16string_view name) {
  ClassTable& t = classes();
  std::lock_guard<std::mutex> guard(t.lock);
  for (auto& c : t.classes)
    if (EqualsNoCase(c->name, name)) return c;
  return nullptr;
}

// Registering a name twice is harmless, since the second call returns at once. The system mark is
// what makes UnregisterClassW() refuse the class.
void RegisterSystemClass(const std::u16string& name, WNDPROC proc, int wndExtra, UINT style) {
  if (FindClass(name)) return;
  auto c = std::make_shared<WindowClass>();
  c->name = name;
  c->proc = proc;
  c->wndExtra = wndExtra;
  c->style = style | CS_GLOBALCLASS;
  c->system = true;
  ClassTable& t = classes();
  std::lock_guard<std::mutex> guard(t.lock);
  c->atom = t.nextAtom++;
  t.classes.push_back(std::move(c));
}

}  // namespace qz::user

using namespace qz;
using namespace qz::user;

// ------------------------------------------------------------ classes

QZAPI ATOM RegisterClassExW(const WNDCLASSEXW* wc) {
  // cbSize must match exactly, and each extra byte count must lie from 0 to 40000. The counts are
  // signed, so this check has to come before they are turned into sizes for allocation.
  if (!wc || wc->cbSize != sizeof(WNDCLASSEXW) || !wc->lpszClassName || !wc->lpfnWndProc || wc->cbClsExtra < 0 ||
      wc->cbWndExtra < 0 || wc->cbClsExtra > 40000 || wc->cbWndExtra > 40000)
    return SetLastError(ERROR_INVALID_PARAMETER), 0;
  std::u16string name = ClassName(wc->lpszClassName);
  // Comes before the lock is taken below, because FindClass() locks the same mutex.
  if (FindClass(name)) return SetLastError(ERROR_CLASS_ALREADY_EXISTS), 0;
  auto c = std::make_shared<WindowClass>();
  c->name = name;
  c->style = wc->style;
  c->proc = wc->lpfnWndProc;
  c->clsExtra = wc->cbClsExtra;
  c->wndExtra = wc->cbWndExtra;
  c->instance = wc->hInstance;
  c->icon = wc->hIcon;
  c->iconSmall = wc->hIconSm;
  c->cursor = wc->hCursor;
  c->background = wc->hbrBackground;
  // Values up to 0xFFFF are resource numbers, not pointers, and copying one as a string would read
  // a bad address. Only a real string is kept.
  if (wc->lpszMenuName && (ULONG_PTR)wc->lpszMenuName > 0xFFFF) c->menuName = wc->lpszMenuName;
  c->extra.assign(size_t(wc->cbClsExtra), 0);
  ClassTable& t = classes();
  std::lock_guard<std::mutex> guard(t.lock);
  c->atom = t.nextAtom++;
  t.classes.push_back(c);
  return c->atom;
}

// Widens the older structure, filling in cbSize so the exact-size check passes and leaving the
// small icon null. The null test must come first because the fields are read here.
QZAPI ATOM RegisterClassW(const WNDCLASSW* wc) {
  if (!wc) return SetLastError(ERROR_INVALID_PARAMETER), 0;
  WNDCLASSEXW ex{sizeof(WNDCLASSEXW), wc->style, wc->lpfnWndProc, wc->cbClsExtra, wc->cbWndExtra,
                 wc->hInstance, wc->hIcon, wc->hCursor, wc->hbrBackground, wc->lpszMenuName,
                 wc->lpszClassName, nullptr};
  return RegisterClassExW(&ex);
}

QZAPI BOOL UnregisterClassW(LPCWSTR name, HINSTANCE) {
  std::u16string n = ClassName(name);
  // This reference counts as one of the two the use count allows; each living window of the class
  // holds another, so a single window makes the count 3 and the call fails.
  auto c = FindClass(n);
  if (!c || c->system) return SetLastError(ERROR_CLASS_DOES_NOT_EXIST), FALSE;
  if (c.use_count() > 2) return SetLastError(ERROR_CLASS_HAS_WINDOWS), FALSE;  // the table, c, and windows
  ClassTable& t = classes();
  std::lock_guard<std::mutex> guard(t.lock);
  t.classes.erase(std::remove(t.classes.begin(), t.classes.end(), c), t.classes.end());
  return TRUE;
}

// The name pointers handed back point into the class's own strings, so they stay good only while
// the class does. Callers must not free them or keep them past unregistering.
QZAPI BOOL GetClassInfoExW(HINSTANCE, LPCWSTR name, LPWNDCLASSEXW wc) {
  // The built-in classes must be in the table before the lookup, or asking for one as the first
  // call would fail.
  EnsureSystemClasses();
  auto c = FindClass(ClassName(name));
  if (!c || !wc) return SetLastError(ERROR_CLASS_DOES_NOT_EXIST), FALSE;
  wc->cbSize = sizeof(*wc);
  wc->style = c->style;
  wc->lpfnWndProc = c->proc;
  wc->cbClsExtra = c->clsExtra;
  wc->cbWndExtra = c->wndExtra;
  wc->hInstance = c->instance;
  wc->hIcon = c->icon;
  wc->hCursor = c->cursor;
  wc->hbrBackground = c->background;
  wc->lpszMenuName = c->menuName.empty() ? nullptr : c->menuName.c_str();
  wc->lpszClassName = c->name.c_str();
  wc->hIconSm = c->iconSmall;
  return TRUE;
}

QZAPI BOOL GetClassInfoW(HINSTANCE instance, LPCWSTR name, LPWNDCLASSW wc) {
  // Works through the extended form and copies the shared fields, so both calls find the same
  // classes and hand out the same string pointers.
  WNDCLASSEXW ex{};
  if (!wc) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
  if (!GetClassInfoExW(instance, name, &ex)) return FALSE;
  wc->style = ex.style;
  wc->lpfnWndProc = ex.lpfnWndProc;
  wc->cbClsExtra = ex.cbClsExtra;
  wc->cbWndExtra = ex.cbWndExtra;
  wc->hInstance = ex.hInstance;
  wc->hIcon = ex.hIcon;
  wc->hCursor = ex.hCursor;
  wc->hbrBackground = ex.hbrBackground;
  wc->lpszMenuName = ex.lpszMenuName;
  wc->lpszClassName = ex.lpszClassName;
  return TRUE;
}

QZAPI int GetClassNameW(HWND hwnd, LPWSTR out, int max) {
  auto w = WindowOf(hwnd);
  if (!w || !out || max <= 0) return 0;
  // Leaves room for the terminator: with max 4, "Button" is cut to "But" and 3 is returned, the
  // count without the terminator.
  int n = std::min<int>(int(w->cls->name.size()), max - 1);
  std::memcpy(out, w->cls->name.data(), size_t(n) * sizeof(WCHAR));
  out[n] = 0;
  return n;
}

// A non-negative index is a byte offset into the class's extra bytes, which its windows share;
// negative indexes select named fields.
QZAPI ULONG_PTR GetClassLongPtrW(HWND hwnd, int index) {
  auto w = WindowOf(hwnd);
  if (!w) return 0;
  WindowClass& c = *w->cls;
  if (index >= 0) {
    LONG_PTR* p = ExtraAt(c.extra, index, sizeof(LONG_PTR));
    if (!p) return SetLastError(ERROR_INVALID_INDEX), 0;
    LONG_PTR v;
    // Copied bytewise, since the offset need not be a multiple of the value's size.
    std::memcpy(&v, p, sizeof v);
    return ULONG_PTR(v);
  }
  switch (index) {
    case GCLP_HBRBACKGROUND: return (ULONG_PTR)c.background;
    case GCLP_HCURSOR: return (ULONG_PTR)c.cursor;
    case GCLP_HICON: return (ULONG_PTR)c.icon;
    case GCLP_HMODULE: return (ULONG_PTR)c.instance;
    case GCL_CBWNDEXTRA: return ULONG_PTR(c.wndExtra);
    case GCL_CBCLSEXTRA: return ULONG_PTR(c.clsExtra);
    case GCLP_WNDPROC: return (ULONG_PTR)c.proc;
    case GCL_STYLE: return c.style;
    case GCW_ATOM: return c.atom;
  }
  return SetLastError(ERROR_INVALID_INDEX), 0;
}

// The change is made on the class and so is seen through every window of it. A new procedure is
// the exception: CreateWindowExW() copies it into each window, so it reaches only windows created
// later.
QZAPI ULONG_PTR SetClassLongPtrW(HWND hwnd, int index, LONG_PTR value) {
  auto w = WindowOf(hwnd);
  if (!w) return 0;
  WindowClass& c = *w->cls;
  // Read before the write so the previous value can be returned. Fields that can be read but not
  // set, such as the atom, reach the default case and fail.
  ULONG_PTR old = GetClassLongPtrW(hwnd, index);
  if (index >= 0) {
    LONG_PTR* p = ExtraAt(c.extra, index, sizeof(LONG_PTR));
    if (!p) return SetLastError(ERROR_INVALID_INDEX), 0;
    std::memcpy(p, &value, sizeof value);
    return old;
  }
  switch (index) {
    case GCLP_HBRBACKGROUND: c.background = (HBRUSH)value; break;
    case GCLP_HCURSOR: c.cursor = (HCURSOR)value; break;
    case GCLP_HICON: c.icon = (HICON)value; break;
    case GCLP_WNDPROC: c.proc = (WNDPROC)value; break;
    case GCL_STYLE: c.style = UINT(value); break;
    default: return SetLastError(ERROR_INVALID_INDEX), 0;
  }
  return old;
}

// ------------------------------------------------------------ creation and destruction

QZAPI HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y,
                           int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  // Creation sends WM_GETMINMAXINFO where the style calls for it, then WM_NCCREATE, WM_NCCALCSIZE,
  // WM_CREATE, WM_SIZE and WM_MOVE, and shows the window last. Any of these may destroy the
  // window, hence the repeated IsWindow() tests.
  EnsureSystemClasses();
  auto cls = FindClass(ClassName(className));
  if (!cls) return SetLastError(ERROR_CANNOT_FIND_WND_CLASS), nullptr;
  // A message-only parent is treated as no parent, so the window joins the top-level list, and
  // asking for WS_CHILD with it fails below.
  if (parent == HWND_MESSAGE) parent = nullptr;
  std::shared_ptr<Window> parentWindow;
  if (parent) {
    parentWindow = WindowOf(parent);
    // A parent already being destroyed takes no new children, since its child list is being torn
    // down.
    if (!parentWindow || parentWindow->destroying) return SetLastError(ERROR_INVALID_WINDOW_HANDLE), nullptr;
  } else if (style & WS_CHILD) {
    return SetLastError(ERROR_TLW_WITH_WSCHILD), nullptr;
  }
  auto w = std::make_shared<Window>();
  w->cls = cls;
  // The window gets its own copy of the procedure, so GWLP_WNDPROC can replace it for this window
  // without touching the class.
  w->proc = cls->proc;
  w->style = style;
  w->exStyle = exStyle;
  w->instance = instance;
  w->thread = GetCurrentThreadId();
  w->extra.assign(size_t(cls->wndExtra), 0);
  if (style & WS_CHILD) {
    w->parent = parent;
    // For a child the menu argument carries its control id, not a menu handle.
    w->id = (LONG_PTR)menu;
  } else if (parentWindow) {
    // A top-level window's "parent" is its owner (the owner's root, as Windows takes it).
    HWND root = GetAncestor(parent, GA_ROOT);
    w->owner = root ? root : parent;
  }
  // A default x discards y too, and a default width discards the height, whatever the caller
  // passed for them.
  if (x == CW_USEDEFAULT) x = y = 0;
  if (width == CW_USEDEFAULT) width = 640, height = 480;
  if (width < 0) width = 0;
  if (height < 0) height = 0;
  w->rect = RECT{x, y, x + width, y + height};
  // Until the procedure has answered WM_NCCALCSIZE the client area is the whole window;
  // RecalcClient() narrows it after WM_NCCREATE.
  w->client = RECT{0, 0, width, height};
  // The handle must exist before linking and before any message, because the sibling lists and the
  // messages both name the window by it.
  w->handle = (HWND)AllocHandle(HandleKind::Window, w);
  HWND h = w->handle;
  // Linked in before the first message so walks from inside WM_NCCREATE see it.
  auto& siblings = SiblingsOf(*w);
  siblings.insert(siblings.begin(), h);
  if (w->parent) {
    // Children go to the bottom of the z-order: after their earlier siblings.
    siblings.erase(siblings.begin());
    siblings.push_back(h);
  }

  CREATESTRUCTW cs{param, instance, menu, parent, height, width, y, x, LONG(style), windowName, className, exStyle};
  if (!(style & WS_CHILD) && menu != nullptr && IsMenu(menu)) w->menu = menu;
  // The computer-based-training hooks hear of the window first and may refuse it.
  if (HasHooks(WH_CBT)) {
    CBT_CREATEWNDW cbt{&cs, HWND_TOP};
    if (CallHooks(WH_CBT, HCBT_CREATEWND, (WPARAM)h, (LPARAM)&cbt) != 0) {
      // The procedure has had no message yet, so the window is taken apart by hand here;
      // DestroyWindow() would send it WM_DESTROY and WM_NCDESTROY.
      w->menu = nullptr;
      Unlink(*w);
      FreeHandle(h, HandleKind::Window);
      return nullptr;
    }
    // The hook may accept the window and still have destroyed it while it ran.
    if (!IsWindow(h)) return nullptr;
  }
  // True for a sizing frame or an overlapped window: WS_POPUP alone is skipped, WS_POPUP with
  // WS_THICKFRAME is not. The message comes before WM_NCCREATE, so a procedure that sets up its
  // state there must cope with getting this one first.
  if ((style & WS_THICKFRAME) || !(style & (WS_POPUP | WS_CHILD))) {
    MINMAXINFO mmi{};
    mmi.ptMaxSize = POINT{1024, 768};
    mmi.ptMaxTrackSize = POINT{1024, 768};
    Send(h, WM_GETMINMAXINFO, 0, (LPARAM)&mmi);
  }
  // Zero from WM_NCCREATE, or -1 from WM_CREATE below, refuses the window. It is then destroyed
  // the normal way, so the procedure can release what it had set up.
  if (!SendMessageW(h, WM_NCCREATE, 0, (LPARAM)&cs)) {
    DestroyWindow(h);
    return nullptr;
  }
  RecalcClient(h);
  if (!IsWindow(h)) return nullptr;
  if (SendMessageW(h, WM_CREATE, 0, (LPARAM)&cs) == -1) {
    DestroyWindow(h);
    return nullptr;
  }
  if (!IsWindow(h)) return nullptr;
  // Set only once WM_CREATE has succeeded. DestroyWindow() tests it so that a parent is not told
  // of the end of a child whose creation it never heard of.
  w->created = true;
  Send(h, WM_SIZE, SIZE_RESTORED, MAKELPARAM(w->client.right - w->client.left, w->client.bottom - w->client.top));
  Send(h, WM_MOVE, 0, MAKELPARAM(x + w->client.left, y + w->client.top));
  if (w->parent && !(exStyle & WS_EX_NOPARENTNOTIFY))
    Send(w->parent, WM_PARENTNOTIFY, MAKEWPARAM(WM_CREATE, (WORD)w->id), (LPARAM)h);
  if (!IsWindow(h)) return nullptr;
  if (style & WS_VISIBLE) {
    // ShowWindow() does nothing when the visible bit already has the wanted value, so it is
    // cleared first to get the real change with its messages and activation.
    w->style &= ~WS_VISIBLE;
    ShowWindow(h, SW_SHOW);
  }
  return IsWindow(h) ? h : nullptr;
}

namespace {

// Goes from the top down: a parent hears WM_DESTROY while its children still exist. The child list
// is read after that message, so children the handler removed are left out, and copied because
// later handlers may change it.
void SendDestroy(HWND h) {
  auto w = WindowOf(h);
  if (!w) return;
  Send(h, WM_DESTROY);
  std::vector<HWND> kids = w->children;
  for (HWND c : kids) SendDestroy(c);
}

// Goes from the bottom up, after SendDestroy() has covered the tree: children are gone before
// their parent gets WM_NCDESTROY. The handle is still valid during that message and is freed last.
void Release(HWND h) {
  auto w = WindowOf(h);
  if (!w) return;
  std::vector<HWND> kids = w->children;
  for (HWND c : kids) Release(c);
  KillTimersOf(h);
  Send(h, WM_NCDESTROY);
  DestroyWindowMenus(*w);
  // The list entry must go before the handle is freed, or walks would meet a dead handle.
  Unlink(*w);
  if (t_activity.focus == h) t_activity.focus = nullptr;
  if (t_activity.active == h) t_activity.active = nullptr;
  if (t_activity.capture == h) t_activity.capture = nullptr;
  FreeHandle(h, HandleKind::Window);
}

}  // namespace

QZAPI BOOL DestroyWindow(HWND h) {
  auto w = WindowOf(h);
  if (!w) return FALSE;
  // A WM_DESTROY handler that calls DestroyWindow() on its own window ends here and does not start
  // a second teardown.
  if (w->destroying) return TRUE;
  // The hook is asked before the destroying mark is set, so a refusal leaves the window fully
  // usable.
  if (HasHooks(WH_CBT) && CallHooks(WH_CBT, HCBT_DESTROYWND, (WPARAM)h, 0) != 0) return FALSE;
  w->destroying = true;
  // Owned windows go first.
  std::vector<HWND> owned;
  // Collected first and destroyed afterwards, because each destruction removes entries from the
  // list being walked.
  for (HWND t : TopLevel())
    if (auto o = WindowOf(t); o && o->owner == h) owned.push_back(t);
  for (HWND o : owned) DestroyWindow(o);
  if (w->style & WS_VISIBLE)
    SetWindowPos(h, nullptr, 0, 0, 0, 0,
                 SWP_HIDEWINDOW | SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER);
  // Focus and activation leave the window and its children.
  if (t_activity.focus && (t_activity.focus == h || IsChild(h, t_activity.focus))) {
    HWND f = t_activity.focus;
    // Cleared before the message, so GetFocus() inside the WM_KILLFOCUS handler gives null and not
    // the window that is going away.
    t_activity.focus = nullptr;
    Send(f, WM_KILLFOCUS);
  }
  if (t_activity.active == h) {
    Send(h, WM_NCACTIVATE, FALSE);
    Send(h, WM_ACTIVATE, WA_INACTIVE);
    // Cleared before the owner is activated; otherwise SetActiveWindow() would see this window as
    // the old one and send it the deactivation messages again.
    t_activity.active = nullptr;
    if (w->owner && IsWindow(w->owner)) SetActiveWindow(w->owner);
  }
  if (w->parent && w->created && !(w->exStyle & WS_EX_NOPARENTNOTIFY))
    Send(w->parent, WM_PARENTNOTIFY, MAKEWPARAM(WM_DESTROY, (WORD)w->id), (LPARAM)h);
  SendDestroy(h);
  Release(h);
  return TRUE;
}

QZAPI BOOL IsWindow(HWND h) { return Lookup<Window>(h, HandleKind::Window) != nullptr; }

// ------------------------------------------------------------ walks

QZAPI HWND GetParent(HWND h) {
  auto w = WindowOf(h);
  if (!w) return nullptr;
  // The two links are kept apart: a child reports its parent, a top-level window its owner, which
  // is null if it has none.
  return (w->style & WS_CHILD) ? w->parent : w->owner;
}

// Finds descendants at any depth by climbing from the lower window. A window is not its own child,
// and the climb stops at the first window without WS_CHILD, so owners are not followed.
QZAPI BOOL IsChild(HWND parent, HWND h) {
  auto w = Lookup<Window>(h, HandleKind::Window);
  while (w && (w->style & WS_CHILD) && w->parent) {
    if (w->parent == parent) return TRUE;
    w = Lookup<Window>(w->parent, HandleKind::Window);
  }
  return FALSE;
}

QZAPI HWND GetAncestor(HWND h, UINT flags) {
  auto w = WindowOf(h);
  if (!w) return nullptr;
  switch (flags) {
    case GA_PARENT: return w->parent;
    case GA_ROOT:
    case GA_ROOTOWNER: {
      HWND cur = h;
      // For a button in a dialog that a main window owns, GA_ROOT stops at the dialog, while
      // GA_ROOTOWNER follows the owner link on to the main window.
      while (auto x = Lookup<Window>(cur, HandleKind::Window)) {
        if (x->parent) cur = x->parent;
        else if (flags == GA_ROOTOWNER && x->owner) cur = x->owner;
        else break;
      }
      return cur;
    }
  }
  return nullptr;
}

QZAPI HWND SetParent(HWND child, HWND parent) {
  auto w = WindowOf(child);
  if (!w) return nullptr;
  // A window may not go under itself or one of its descendants: that would close a loop in the
  // parent links, and walks such as GetAncestor() would not end.
  if (parent && (!WindowOf(parent) || parent == child || IsChild(child, parent)))
    return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
  HWND old = w->parent;
  // Unlinked while the old parent is still recorded; after the assignment below the wrong list
  // would be searched and the old one would keep the handle.
  Unlink(*w);
  w->parent = parent;
  // The style bit follows the new link, since GetParent() and IsChild() trust WS_CHILD to tell a
  // child from a top-level window.
  if (parent) w->style |= WS_CHILD;
  else w->style &= ~WS_CHILD;
  // SiblingsOf() now gives the new parent's list, and the window enters at its top.
  SiblingsOf(*w).insert(SiblingsOf(*w).begin(), child);
  return old;
}

// Neighbours come from the position in the sibling list, which is the z-order with the top first.
// Stepping past either end gives null.
QZAPI HWND GetWindow(HWND h, UINT cmd) {
  auto w = WindowOf(h);
  if (!w) return nullptr;
  if (cmd == GW_CHILD) return w->children.empty() ? nullptr : w->children.front();
  if (cmd == GW_OWNER) return w->owner;
  auto& s = SiblingsOf(*w);
  auto it = std::find(s.begin(), s.end(), h);
  if (it == s.end()) return nullptr;
  switch (cmd) {
    case GW_HWNDFIRST: return s.front();
    case GW_HWNDLAST: return s.back();
    case GW_HWNDNEXT: return (it + 1) == s.end() ? nullptr : *(it + 1);
    case GW_HWNDPREV: return it == s.begin() ? nullptr : *(it - 1);
  }
  return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
}

QZAPI HWND GetTopWindow(HWND h) {
  if (!h) return TopLevel().empty() ? nullptr : TopLevel().front();
  return GetWindow(h, GW_CHILD);
}

// No window object stands for the desktop. GetTopWindow() and FindWindowExW() read a null parent
// as the top-level list, so the result can be passed to them.
QZAPI HWND GetDesktopWindow(void) { return nullptr; }

// Searches direct children only, starting just after the given window, so passing each result back
// in steps through the matches. A null class or title matches anything; the class ignores case,
// the title must match exactly.
QZAPI HWND FindWindowExW(HWND parent, HWND after, LPCWSTR cls, LPCWSTR title) {
  std::vector<HWND> list;
  if (parent) {
    auto p = WindowOf(parent);
    if (!p) return nullptr;
    list = p->children;
  } else {
    list = TopLevel();
  }
  auto it = list.begin();
  if (after) {
    it = std::find(list.begin(), list.end(), after);
    if (it == list.end()) return nullptr;
    ++it;
  }
  std::u16string className = ClassName(cls);
  for (; it != list.end(); ++it) {
    auto w = WindowOf(*it);
    if (!w) continue;
    if (cls && !EqualsNoCase(w->cls->name, className)) continue;
    // Compares the stored text directly and sends no WM_GETTEXT, so the search runs no window
    // procedure.
    if (title && w->text != std::u16string_view(title)) continue;
    return *it;
  }
  return nullptr;
}

QZAPI BOOL EnumChildWindows(HWND parent, WNDENUMPROC fn, LPARAM l) {
  auto p = WindowOf(parent);
  if (!p || !fn) return FALSE;
  // Walks a copy because the callback may create, destroy or reorder windows; those destroyed
  // since the copy was made are skipped. Each child is reported before its own children.
  std::vector<HWND> kids = p->children;
  for (HWND k : kids) {
    if (!IsWindow(k)) continue;
    if (!fn(k, l)) return FALSE;
    if (!EnumChildWindows(k, fn, l) && GetLastError() == 0) return FALSE;
  }
  return TRUE;
}

QZAPI DWORD GetWindowThreadProcessId(HWND h, LPDWORD pid) {
  auto w = WindowOf(h);
  if (!w) return 0;
  if (pid) *pid = GetCurrentProcessId();
  return w->thread;
}

// ------------------------------------------------------------ longs

QZAPI LONG_PTR GetWindowLongPtrW(HWND h, int index) {
  auto w = WindowOf(h);
  if (!w) return 0;
  if (index >= 0) {
    LONG_PTR* p = ExtraAt(w->extra, index, sizeof(LONG_PTR));
    // With 12 extra bytes, index 8 has no room for an 8-byte value but does for 4 bytes, so the
    // short form is read and sign-extended: a stored -1 comes back as -1. Index 9 fits neither and
    // fails.
    if (!p) {
      // A 32-bit value at the end of the extra bytes.
      if (index >= 0 && size_t(index) + 4 <= w->extra.size()) {
        LONG v;
        std::memcpy(&v, w->extra.data() + index, 4);
        return v;
      }
      return SetLastError(ERROR_INVALID_INDEX), 0;
    }
    LONG_PTR v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  switch (index) {
    case GWLP_WNDPROC: return (LONG_PTR)w->proc;
    case GWLP_HINSTANCE: return (LONG_PTR)w->instance;
    case GWLP_HWNDPARENT: return (LONG_PTR)GetParent(h);
    case GWLP_USERDATA: return w->userData;
    case GWLP_ID: return w->id;
    case GWL_STYLE: return LONG(w->style);
    case GWL_EXSTYLE: return LONG(w->exStyle);
  }
  return SetLastError(ERROR_INVALID_INDEX), 0;
}

QZAPI LONG_PTR SetWindowLongPtrW(HWND h, int index, LONG_PTR value) {
  auto w = WindowOf(h);
  if (!w) return 0;
  if (index >= 0) {
    // Chooses the width by the same rule as the read: 8 bytes where they fit, else 4. At index 8
    // of 12 bytes only 4 are written, so nothing past the end is touched.
    size_t bytes = size_t(index) + sizeof(LONG_PTR) <= w->extra.size() ? sizeof(LONG_PTR) : 4;
    if (size_t(index) + bytes > w->extra.size()) return SetLastError(ERROR_INVALID_INDEX), 0;
    LONG_PTR old = GetWindowLongPtrW(h, index);
    std::memcpy(w->extra.data() + index, &value, bytes);
    return old;
  }
  LONG_PTR old = GetWindowLongPtrW(h, index);
  // Zero can be a true old value, so the error is cleared to let callers tell that from a failure,
  // which sets it.
  SetLastError(0);
  switch (index) {
    case GWLP_WNDPROC: w->proc = (WNDPROC)value; break;
    case GWLP_HINSTANCE: w->instance = (HINSTANCE)value; break;
    case GWLP_USERDATA: w->userData = value; break;
    case GWLP_ID: w->id = value; break;
    case GWLP_HWNDPARENT:
      // A child moves through SetParent(), which also updates both child lists. For a top-level
      // window only the owner link changes and its place in the z-order stays.
      if (w->style & WS_CHILD) return SetParent(h, (HWND)value) ? old : 0;
      w->owner = (HWND)value;
      break;
    case GWL_STYLE:
    case GWL_EXSTYLE: {
      // Old style first, then new, the layout of STYLESTRUCT that handlers expect. What is stored
      // is read back from here after WM_STYLECHANGING, so a handler can alter the new style before
      // it takes effect.
      struct { DWORD oldStyle, newStyle; } ss{DWORD(old), DWORD(value)};
      WPARAM which = WPARAM(index);
      Send(h, WM_STYLECHANGING, which, (LPARAM)&ss);
      if (index == GWL_STYLE) w->style = ss.newStyle;
      else w->exStyle = ss.newStyle;
      Send(h, WM_STYLECHANGED, which, (LPARAM)&ss);
      break;
    }
    default: return SetLastError(ERROR_INVALID_INDEX), 0;
  }
  return old;
}

QZAPI LONG GetWindowLongW(HWND h, int index) { return LONG(GetWindowLongPtrW(h, index)); }
QZAPI LONG SetWindowLongW(HWND h, int index, LONG value) { return LONG(SetWindowLongPtrW(h, index, value)); }

QZAPI int GetDlgCtrlID(HWND h) {
  auto w = WindowOf(h);
  return w && (w->style & WS_CHILD) ? int(w->id) : 0;
}

// ------------------------------------------------------------ texts

QZAPI BOOL SetWindowTextW(HWND h, LPCWSTR text) {
  if (!WindowOf(h)) return FALSE;
  // Text is set and read through messages, so a procedure that keeps its own text can answer for
  // it.
  return SendMessageW(h, WM_SETTEXT, 0, (LPARAM)text) != 0;
}

QZAPI int GetWindowTextW(HWND h, LPWSTR out, int max) {
  if (!WindowOf(h) || !out || max <= 0) return 0;
  // Makes the buffer an empty string first, in case the procedure ignores WM_GETTEXT and writes
  // nothing.
  out[0] = 0;
  return int(SendMessageW(h, WM_GETTEXT, WPARAM(max), (LPARAM)out));
}

QZAPI int GetWindowTextLengthW(HWND h) {
  if (!WindowOf(h)) return 0;
  return int(SendMessageW(h, WM_GETTEXTLENGTH, 0, 0));
}

// ------------------------------------------------------------ properties

namespace {
// Gives names and atoms one form of key: "Icon" and "ICON" become the same, and the number 5
// becomes "#5", the same key as that string. Callers rule out null first, which would otherwise
// read as number 0.
std::u16string PropKey(LPCWSTR name) {
  if ((ULONG_PTR)name <= 0xFFFF) return u"#" + Widen(std::to_string((ULONG_PTR)name));
  return ToUpper(name);
}
}  // namespace

QZAPI BOOL SetPropW(HWND h, LPCWSTR name, HANDLE data) {
  auto w = WindowOf(h);
  if (!w || !name) return FALSE;
  std::u16string key = PropKey(name);
  for (auto& p : w->props)
    if (p.first == key) return p.second = data, TRUE;
  w->props.emplace_back(key, data);
  return TRUE;
}

QZAPI HANDLE GetPropW(HWND h, LPCWSTR name) {
  auto w = WindowOf(h);
  if (!w || !name) return nullptr;
  std::u16string key = PropKey(name);
  for (auto& p : w->props)
    if (p.first == key) return p.second;
  return nullptr;
}

QZAPI HANDLE RemovePropW(HWND h, LPCWSTR name) {
  auto w = WindowOf(h);
  if (!w || !name) return nullptr;
  std::u16string key = PropKey(name);
  for (auto it = w->props.begin(); it != w->props.end(); ++it)
    if (it->first == key) {
      HANDLE v = it->second;
      w->props.erase(it);
      return v;
    }
  return nullptr;
}

// ------------------------------------------------------------ geometry

namespace {
POINT Origin(HWND h) {  // the client origin in screen coordinates
  POINT o{0, 0};
  // A child's rect is relative to its parent's client area, so each level adds its own position
  // and its client offset. A child at 20 without a frame, in a window at 100 whose client starts
  // at 8, gets 20 + 0 + 100 + 8 = 128. An invalid handle gives 0, 0.
  for (auto w = Lookup<Window>(h, HandleKind::Window); w; w = Lookup<Window>(w->parent, HandleKind::Window)) {
    o.x += w->rect.left + w->client.left;
    o.y += w->rect.top + w->client.top;
    if (!w->parent) break;
  }
  return o;
}

bool HasDialogFrame(DWORD style, DWORD exStyle) {
  return (exStyle & WS_EX_DLGMODALFRAME) || ((style & WS_DLGFRAME) && !(style & WS_THICKFRAME));
}
}  // namespace

namespace qz::user {

// As Windows lays a frame out: a sizing frame, else a dialog frame (a caption brings
// one), else a thin border; a caption bar across the top inside the frame.
RECT FrameInsets(DWORD style, DWORD exStyle) {
  int frame = 0;
  if (style & WS_THICKFRAME) frame = GetSystemMetrics(SM_CXFRAME);
  else if (HasDialogFrame(style, exStyle)) frame = GetSystemMetrics(SM_CXDLGFRAME);
  else if (style & WS_BORDER) frame = GetSystemMetrics(SM_CXBORDER);
  RECT in{frame, frame, frame, frame};
  // WS_CAPTION is two bits, WS_BORDER and WS_DLGFRAME, so both must be present; a plain nonzero
  // test would give a caption bar to a window with only a border.
  if ((style & WS_CAPTION) == WS_CAPTION) in.top += GetSystemMetrics(SM_CYCAPTION);
  return in;
}

// Judged by the result, not the style: a client area that fills the window exactly means there is
// no frame to paint.
bool HasFrame(const Window& w) {
  return w.client.left != 0 || w.client.top != 0 || w.client.right != w.rect.right - w.rect.left ||
         w.client.bottom != w.rect.bottom - w.rect.top;
}

// Asks the procedure for the client area and stores it relative to the window's corner. If the
// window spans 100 to 500 and the answer is 108 to 492, 8 to 392 is stored.
void RecalcClient(HWND h) {
  auto w = Lookup<Window>(h, HandleKind::Window);
  if (!w) return;
  NCCALCSIZE_PARAMS calc{};
  calc.rgrc[0] = w->rect;
  Send(h, WM_NCCALCSIZE, FALSE, (LPARAM)&calc);
  if (!IsWindow(h)) return;
  // The answer is kept within the window rectangle, whatever the procedure wrote.
  const RECT& r = w->rect;
  RECT c = calc.rgrc[0];
  c.left = std::clamp(c.left, r.left, r.right);
  // Clamped from the left edge already fixed above, so the width cannot turn negative; the bottom
  // follows the top in the same way.
  c.right = std::clamp(c.right, c.left, r.right);
  c.top = std::clamp(c.top, r.top, r.bottom);
  c.bottom = std::clamp(c.bottom, c.top, r.bottom);
  OffsetRect(&c, -r.left, -r.top);
  w->client = c;
}

}  // namespace qz::user

QZAPI BOOL AdjustWindowRectEx(LPRECT r, DWORD style, BOOL, DWORD exStyle) {
  if (!r) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
  RECT in = FrameInsets(style, exStyle);
  r->left -= in.left;
  r->top -= in.top;
  r->right += in.right;
  r->bottom += in.bottom;
  return TRUE;
}

QZAPI BOOL AdjustWindowRect(LPRECT r, DWORD style, BOOL menu) { return AdjustWindowRectEx(r, style, menu, 0); }

QZAPI BOOL IsIconic(HWND h) {
  auto w = WindowOf(h);
  return w && (w->style & WS_MINIMIZE) != 0;
}

QZAPI BOOL IsZoomed(HWND h) {
  auto w = WindowOf(h);
  return w && (w->style & WS_MAXIMIZE) != 0;
}

QZAPI BOOL GetWindowRect(HWND h, LPRECT r) {
  auto w = WindowOf(h);
  if (!w || !r) return FALSE;
  // A child's stored position is relative to its parent's client area, so the parent's origin is
  // added to reach the screen; a top-level rect is there already.
  POINT o = w->parent ? Origin(w->parent) : POINT{0, 0};
  *r = w->rect;
  OffsetRect(r, o.x, o.y);
  return TRUE;
}

QZAPI BOOL GetClientRect(HWND h, LPRECT r) {
  auto w = WindowOf(h);
  if (!w || !r) return FALSE;
  *r = RECT{0, 0, w->client.right - w->client.left, w->client.bottom - w->client.top};
  return TRUE;
}

QZAPI BOOL ClientToScreen(HWND h, LPPOINT p) {
  if (!WindowOf(h) || !p) return FALSE;
  POINT o = Origin(h);
  p->x += o.x;
  p->y += o.y;
  return TRUE;
}

QZAPI BOOL ScreenToClient(HWND h, LPPOINT p) {
  if (!WindowOf(h) || !p) return FALSE;
  POINT o = Origin(h);
  p->x -= o.x;
  p->y -= o.y;
  return TRUE;
}

QZAPI int MapWindowPoints(HWND from, HWND to, LPPOINT pts, UINT n) {
  // A null window stands for the screen, with origin 0, 0.
  POINT a = from ? Origin(from) : POINT{0, 0};
  POINT b = to ? Origin(to) : POINT{0, 0};
  if ((from && !WindowOf(from)) || (to && !WindowOf(to))) return 0;
  for (UINT i = 0; i < n; ++i) {
    pts[i].x += a.x - b.x;
    pts[i].y += a.y - b.y;
  }
  // The result packs the shift, x in the low word and y in the high word, so 0 also means that
  // nothing moved. Clearing the error lets a caller tell that from an invalid window.
  SetLastError(0);
  return MAKELONG(WORD(a.x - b.x), WORD(a.y - b.y));
}

QZAPI BOOL SetWindowPos(HWND h, HWND after, int x, int y, int cx, int cy, UINT flags) {
  auto w = WindowOf(h);
  if (!w) return FALSE;
  // Showing and hiding count only as real changes, judged before any message is sent, so asking to
  // show a visible window causes no repaint by itself.
  bool show = (flags & SWP_SHOWWINDOW) && !(w->style & WS_VISIBLE);
  bool hide = (flags & SWP_HIDEWINDOW) && (w->style & WS_VISIBLE);
  WINDOWPOS pos{h, after, x, y, cx, cy, flags};
  // The parts to be left alone are filled with the current values. The handler of
  // WM_WINDOWPOSCHANGING then sees true numbers, and the rectangle can be stored below without
  // another case.
  if (flags & SWP_NOMOVE) pos.x = w->rect.left, pos.y = w->rect.top;
  if (flags & SWP_NOSIZE) pos.cx = w->rect.right - w->rect.left, pos.cy = w->rect.bottom - w->rect.top;
  if (!(flags & SWP_NOSENDCHANGING)) Send(h, WM_WINDOWPOSCHANGING, 0, (LPARAM)&pos);
  if (!IsWindow(h)) return FALSE;
  RECT old = w->rect;
  // Taken from pos, not the arguments, so changes the handler made apply. Negative sizes become 0,
  // which keeps right and bottom from falling below left and top.
  w->rect = RECT{pos.x, pos.y, pos.x + std::max(0, pos.cx), pos.y + std::max(0, pos.cy)};
  if (!(flags & SWP_NOZORDER)) {
    auto& s = SiblingsOf(*w);
    s.erase(std::remove(s.begin(), s.end(), h), s.end());
    if (pos.hwndInsertAfter == HWND_BOTTOM) {
      s.push_back(h);
    } else {
      // The window lands just below the one named: moving C after A in A, B, C gives A, C, B. A
      // handle not among the siblings, HWND_TOP included, puts it at the top.
      auto it = std::find(s.begin(), s.end(), pos.hwndInsertAfter);
      s.insert(it == s.end() ? s.begin() : it + 1, h);
    }
  }
  if (show) w->style |= WS_VISIBLE;
  if (hide) w->style &= ~WS_VISIBLE;
  bool moved = old.left != w->rect.left || old.top != w->rect.top;
  bool sized = (old.right - old.left) != (w->rect.right - w->rect.left) ||
               (old.bottom - old.top) != (w->rect.bottom - w->rect.top);
  // From here the flags report what really happened, not what was asked, so the procedure can tell
  // a true move or resize from a repeated position.
  if (!moved) pos.flags |= SWP_NOMOVE;
  if (!sized) pos.flags |= SWP_NOSIZE;
  RECT oldClient = w->client;
  if (sized || (flags & SWP_FRAMECHANGED)) {
    RecalcClient(h);
    if (!IsWindow(h)) return FALSE;
  }
  bool clientSized = (oldClient.right - oldClient.left) != (w->client.right - w->client.left) ||
                     (oldClient.bottom - oldClient.top) != (w->client.bottom - w->client.top);
  // The client area can change while the outer rectangle stays, as when a caption is added and
  // SWP_FRAMECHANGED is passed. That still has to be reported as a size or move.
  if (clientSized) pos.flags &= ~SWP_NOSIZE;
  if (oldClient.left != w->client.left || oldClient.top != w->client.top) pos.flags &= ~SWP_NOMOVE;
  Send(h, WM_WINDOWPOSCHANGED, 0, (LPARAM)&pos);
  if (!IsWindow(h)) return FALSE;
  if ((show || sized || clientSized) && IsWindow(h)) InvalidateRect(h, nullptr, TRUE);
  // The frame is painted at once, as the window appears or its frame changes.
  if ((show || sized || (flags & SWP_FRAMECHANGED)) && HasFrame(*w)) {
    // Marked even when it cannot be painted now, so the request remains pending for a window that
    // is hidden or told not to redraw.
    w->needsNcPaint = true;
    if (!(flags & SWP_NOREDRAW) && IsWindowVisible(h)) SendPendingNcPaint(h);
  }
  if (hide && w->parent) {
    // The old rectangle is already in the parent's client coordinates, so it names exactly the
    // area the hidden child uncovers.
    RECT r = old;
    InvalidateRect(w->parent, &r, TRUE);
  }
  return TRUE;
}

QZAPI BOOL MoveWindow(HWND h, int x, int y, int cx, int cy, BOOL repaint) {
  return SetWindowPos(h, nullptr, x, y, cx, cy, SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

namespace {
// Holds the postponed moves between the begin and end calls, behind a handle of its own.
struct DeferList : HandleObject {
  std::vector<WINDOWPOS> moves;
};
}  // namespace

QZAPI HDWP BeginDeferWindowPos(int n) {
  // The count is only checked for sign; the list grows as moves are added, so a batch may exceed
  // it.
  if (n < 0) return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
  return AllocHandle(HandleKind::Other, std::make_shared<DeferList>());
}

QZAPI HDWP DeferWindowPos(HDWP d, HWND h, HWND after, int x, int y, int cx, int cy, UINT flags) {
  auto list = Lookup<DeferList>(d, HandleKind::Other);
  if (!list) return SetLastError(ERROR_INVALID_DWP_HANDLE), nullptr;
  // One bad window cancels the whole batch and frees its handle, so after a null result the caller
  // must not use the old handle or end the batch.
  if (!WindowOf(h)) {
    FreeHandle(d, HandleKind::Other);
    return nullptr;
  }
  list->moves.push_back(WINDOWPOS{h, after, x, y, cx, cy, flags});
  return d;
}

QZAPI BOOL EndDeferWindowPos(HDWP d) {
  auto list = Lookup<DeferList>(d, HandleKind::Other);
  if (!list) return SetLastError(ERROR_INVALID_DWP_HANDLE), FALSE;
  // The handle is freed before any message goes out, so a handler cannot add to the list while it
  // is walked; the local reference keeps the moves alive. They are applied in the order added, and
  // one that fails does not stop the rest.
  FreeHandle(d, HandleKind::Other);
  for (auto& m : list->moves) SetWindowPos(m.hwnd, m.hwndInsertAfter, m.x, m.y, m.cx, m.cy, m.flags);
  return TRUE;
}

QZAPI BOOL BringWindowToTop(HWND h) {
  return SetWindowPos(h, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

// ------------------------------------------------------------ show, enable, focus, activation

QZAPI BOOL ShowWindow(HWND h, int cmd) {
  auto w = WindowOf(h);
  if (!w) return FALSE;
  BOOL was = (w->style & WS_VISIBLE) != 0;
  bool show = cmd != SW_HIDE && cmd != SW_MINIMIZE;
  // No change means no messages and no activation either; showing a visible window does not bring
  // it the activation.
  if (bool(was) == show) return was;
  Send(h, WM_SHOWWINDOW, show, 0);
  if (!IsWindow(h)) return was;
  bool activate = show && IsTopLevel(*w) && cmd != SW_SHOWNA && cmd != SW_SHOWNOACTIVATE &&
                  cmd != SW_SHOWMINNOACTIVE;
  SetWindowPos(h, nullptr, 0, 0, 0, 0,
               (show ? SWP_SHOWWINDOW : SWP_HIDEWINDOW) | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER |
                   (activate ? 0 : SWP_NOACTIVATE));
  if (activate && IsWindow(h)) SetActiveWindow(h);
  if (!show && t_activity.active == h) {
    HWND next = w->owner && IsWindow(w->owner) ? w->owner : nullptr;
    if (next) SetActiveWindow(next);
    else {
      // With no owner to take over, activation is given up, and it is cleared before the messages
      // so their handlers no longer see this window as active.
      t_activity.active = nullptr;
      Send(h, WM_NCACTIVATE, FALSE);
      Send(h, WM_ACTIVATE, WA_INACTIVE);
    }
  }
  return was;
}

// A window counts as visible only if its ancestors are too: a child with the bit set inside a
// hidden parent gives FALSE.
QZAPI BOOL IsWindowVisible(HWND h) {
  for (auto w = Lookup<Window>(h, HandleKind::Window); w; w = Lookup<Window>(w->parent, HandleKind::Window)) {
    if (!(w->style & WS_VISIBLE)) return FALSE;
    if (!w->parent) return TRUE;
  }
  return FALSE;
}

QZAPI BOOL EnableWindow(HWND h, BOOL enable) {
  auto w = WindowOf(h);
  if (!w) return FALSE;
  BOOL wasDisabled = (w->style & WS_DISABLED) != 0;
  // Returns early when the state already fits. The result tells whether the window was disabled
  // before, not whether the call succeeded.
  if (bool(enable) == !wasDisabled) return wasDisabled;
  // Focus leaves the window, or a child holding it, before the disabled bit is set, since disabled
  // windows are not given focus.
  if (!enable && t_activity.focus && (t_activity.focus == h || IsChild(h, t_activity.focus))) SetFocus(nullptr);
  if (enable) w->style &= ~WS_DISABLED;
  else w->style |= WS_DISABLED;
  Send(h, WM_ENABLE, enable ? TRUE : FALSE);
  InvalidateRect(h, nullptr, TRUE);
  return wasDisabled;
}

QZAPI BOOL IsWindowEnabled(HWND h) {
  auto w = WindowOf(h);
  return w && !(w->style & WS_DISABLED);
}

QZAPI HWND GetFocus(void) { return t_activity.focus; }
QZAPI HWND GetActiveWindow(void) { return t_activity.active; }
QZAPI HWND GetForegroundWindow(void) { return t_activity.active; }
// SetActiveWindow() returns the previous window, which is null when none was active; the second
// test keeps that from reading as a failure.
QZAPI BOOL SetForegroundWindow(HWND h) { return SetActiveWindow(h) != nullptr || GetActiveWindow() == h; }

QZAPI HWND SetActiveWindow(HWND h) {
  HWND old = t_activity.active;
  if (h) {
    auto w = WindowOf(h);
    if (!w) return nullptr;
    // Only a root window can be active, so activating a button activates the window it sits in.
    h = GetAncestor(h, GA_ROOT);
  }
  if (old == h) return old;
  if (old && IsWindow(old)) {
    Send(old, WM_NCACTIVATE, FALSE, (LPARAM)h);
    Send(old, WM_ACTIVATE, WA_INACTIVE, (LPARAM)h);
  }
  // Changed between the two groups of messages: the old window still finds itself active while it
  // is told to go, and the new one finds itself active when told to come. Null ends here with
  // nothing active.
  t_activity.active = h;
  if (!h) return old;
  if (!old) Send(h, WM_ACTIVATEAPP, TRUE, 0);
  Send(h, WM_NCACTIVATE, TRUE, (LPARAM)old);
  Send(h, WM_ACTIVATE, WA_ACTIVE, (LPARAM)old);
  return old;
}

QZAPI HWND SetFocus(HWND h) {
  HWND old = t_activity.focus;
  if (h) {
    auto w = WindowOf(h);
    if (!w) return nullptr;
    // A disabled window is refused before anything changes, so focus and activation stay where
    // they are.
    if (w->style & WS_DISABLED) return nullptr;
    HWND root = GetAncestor(h, GA_ROOT);
    // The root is activated first, and its activation handlers may set focus themselves, which is
    // why the old value is read again.
    if (root != t_activity.active) SetActiveWindow(root);
    if (t_activity.focus != old) old = t_activity.focus;  // activation may have moved it
  }
  if (old == h) return old;
  t_activity.focus = h;
  if (old && IsWindow(old)) Send(old, WM_KILLFOCUS, (WPARAM)h);
  // A WM_KILLFOCUS handler may have moved the focus elsewhere or destroyed this window; then it
  // must not be told that it has the focus.
  if (h && t_activity.focus == h && IsWindow(h)) Send(h, WM_SETFOCUS, (WPARAM)old);
  return old;
}

QZAPI HWND SetCapture(HWND h) {
  HWND old = t_activity.capture;
  if (h && !WindowOf(h)) return nullptr;
  t_activity.capture = h;
  // Only the window losing the capture is told, and taking it again for the same window sends
  // nothing.
  if (old && old != h && IsWindow(old)) Send(old, WM_CAPTURECHANGED, 0, (LPARAM)h);
  return old;
}

QZAPI HWND GetCapture(void) { return t_activity.capture; }

QZAPI BOOL ReleaseCapture(void) {
  HWND old = t_activity.capture;
  // Cleared before the message, so a handler that calls ReleaseCapture() again finds nothing to
  // release and the calls do not recurse.
  t_activity.capture = nullptr;
  if (old && IsWindow(old)) Send(old, WM_CAPTURECHANGED, 0, 0);
  return TRUE;
}

// ------------------------------------------------------------ rectangles

QZAPI BOOL SetRect(LPRECT r, int l, int t, int rr, int b) {
  if (!r) return FALSE;
  *r = RECT{l, t, rr, b};
  return TRUE;
}
QZAPI BOOL SetRectEmpty(LPRECT r) { return SetRect(r, 0, 0, 0, 0); }
// Zero width or height counts as empty, as does null: left 5 with right 5 is empty.
QZAPI BOOL IsRectEmpty(const RECT* r) { return !r || r->left >= r->right || r->top >= r->bottom; }
QZAPI BOOL OffsetRect(LPRECT r, int dx, int dy) {
  if (!r) return FALSE;
  r->left += dx, r->right += dx, r->top += dy, r->bottom += dy;
  return TRUE;
}
// Moves both sides, so the width changes by twice dx: 10 to 20 with dx -3 becomes 13 to 17.
QZAPI BOOL InflateRect(LPRECT r, int dx, int dy) {
  if (!r) return FALSE;
  r->left -= dx, r->right += dx, r->top -= dy, r->bottom += dy;
  return TRUE;
}
QZAPI BOOL IntersectRect(LPRECT d, const RECT* a, const RECT* b) {
  if (!d || !a || !b) return FALSE;
  // Built in a local first, so the destination may be one of the sources. Rectangles that only
  // touch, 0 to 10 and 10 to 20, do not intersect, and the destination is then set to zeros.
  RECT r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
         std::min(a->bottom, b->bottom)};
  if (IsRectEmpty(&r)) return SetRectEmpty(d), FALSE;
  *d = r;
  return TRUE;
}
QZAPI BOOL UnionRect(LPRECT d, const RECT* a, const RECT* b) {
  if (!d || !a || !b) return FALSE;
  // An empty rectangle adds nothing, so its coordinates must not stretch the union. If both are
  // empty the second is copied and the result is FALSE.
  if (IsRectEmpty(a)) return *d = *b, !IsRectEmpty(b);
  if (IsRectEmpty(b)) return *d = *a, TRUE;
  *d = RECT{std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
            std::max(a->bottom, b->bottom)};
  return TRUE;
}
QZAPI BOOL PtInRect(const RECT* r, POINT p) {
  // Left and top are inside, right and bottom outside, so of two adjoining rectangles only one
  // claims a point on the shared edge.
  return r && p.x >= r->left && p.x < r->right && p.y >= r->top && p.y < r->bottom;
}
QZAPI BOOL EqualRect(const RECT* a, const RECT* b) {
  return a && b && a->left == b->left && a->top == b->top && a->right == b->right && a->bottom == b->bottom;
}
QZAPI BOOL CopyRect(LPRECT d, const RECT* s) {
  if (!d || !s) return FALSE;
  *d = *s;
  return TRUE;
}
