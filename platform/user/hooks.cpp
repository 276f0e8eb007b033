// Window hooks: per-thread hook chains. WH_KEYBOARD procedures hear the key messages a
// thread takes from its queue (PeekMessageW and GetMessageW with PM_REMOVE); a procedure
// that answers nonzero discards the message. Other hook kinds are kept in their chains so
// that CallNextHookEx walks them; WH_CBT procedures hear windows being created and
// destroyed (the window manager calls them). The caret and grey text live here too.
#include <qz/platform.h>
#include <wingdi.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "User.h"

namespace qz::user {
namespace {

struct Hook : HandleObject {
  int kind = 0;
  HOOKPROC proc = nullptr;
  DWORD thread = 0;
};

struct Chains {
  std::mutex lock;
  std::vector<HHOOK> hooks;  // the newest first
};
Chains& chains() {
  static auto* c = new Chains;
  return *c;
}

struct Caret {
  HWND owner = nullptr;
  int width = 0, height = 0;
  POINT pos{};
  int hidden = 0;
};
thread_local Caret t_caret;


std::shared_ptr<Hook> HookOf(HHOOK h) { return Lookup<Hook>(reinterpret_cast<HANDLE>(h), HandleKind::Hook); }

// The next hook of the same kind and thread after `after` (the first one for NULL).
HHOOK NextHook(int kind, DWORD thread, HHOOK after) {
  std::lock_guard<std::mutex> guard(chains().lock);
  auto& hooks = chains().hooks;
  auto it = hooks.begin();
  if (after != nullptr) {
    it = std::find(hooks.begin(), hooks.end(), after);
    if (it == hooks.end()) return nullptr;
    ++it;
  }
  for (; it != hooks.end(); ++it) {
    auto hook = HookOf(*it);
    if (hook && hook->kind == kind && hook->thread == thread) return *it;
  }
  return nullptr;
}

LRESULT CallFrom(HHOOK h, int code, WPARAM w, LPARAM l) {
  auto hook = HookOf(h);
  if (!hook || !hook->proc) return 0;
  return hook->proc(code, w, l);
}

}  // namespace

bool KeyboardHooksDiscard(const MSG& msg) {
  if (msg.message != WM_KEYDOWN && msg.message != WM_KEYUP && msg.message != WM_SYSKEYDOWN &&
      msg.message != WM_SYSKEYUP)
    return false;
  HHOOK first = NextHook(WH_KEYBOARD, GetCurrentThreadId(), nullptr);
  return first != nullptr && CallFrom(first, HC_ACTION, msg.wParam, msg.lParam) != 0;
}

LRESULT CallHooks(int kind, int code, WPARAM wParam, LPARAM lParam) {
  HHOOK first = NextHook(kind, GetCurrentThreadId(), nullptr);
  return first != nullptr ? CallFrom(first, code, wParam, lParam) : 0;
}

bool HasHooks(int kind) { return NextHook(kind, GetCurrentThreadId(), nullptr) != nullptr; }

}  // namespace qz::user

using namespace qz;
using namespace qz::user;

QZAPI HHOOK SetWindowsHookExW(int kind, HOOKPROC proc, HINSTANCE, DWORD thread) {
  if (proc == nullptr || kind < WH_MIN || kind > WH_MAX) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto hook = std::make_shared<Hook>();
  hook->kind = kind;
  hook->proc = proc;
  hook->thread = thread != 0 ? thread : GetCurrentThreadId();
  auto h = reinterpret_cast<HHOOK>(AllocHandle(HandleKind::Hook, hook));
  if (h == nullptr) return nullptr;
  std::lock_guard<std::mutex> guard(chains().lock);
  chains().hooks.insert(chains().hooks.begin(), h);
  return h;
}

QZAPI BOOL UnhookWindowsHookEx(HHOOK h) {
  {
    std::lock_guard<std::mutex> guard(chains().lock);
    auto& hooks = chains().hooks;
    auto it = std::find(hooks.begin(), hooks.end(), h);
    if (it == hooks.end()) {
      SetLastError(ERROR_INVALID_HOOK_HANDLE);
      return FALSE;
    }
    hooks.erase(it);
  }
  FreeHandle(reinterpret_cast<HANDLE>(h), HandleKind::Hook);
  return TRUE;
}

QZAPI LRESULT CallNextHookEx(HHOOK h, int code, WPARAM w, LPARAM l) {
  auto hook = HookOf(h);
  if (!hook) return 0;
  HHOOK next = NextHook(hook->kind, hook->thread, h);
  return next != nullptr ? CallFrom(next, code, w, l) : 0;
}

// ------------------------------------------------------------ caret

QZAPI BOOL CreateCaret(HWND hwnd, HBITMAP bitmap, int width, int height) {
  auto w = WindowOf(hwnd);
  if (!w || w->thread != GetCurrentThreadId()) return FALSE;
  t_caret = Caret{};
  t_caret.owner = hwnd;
  if (bitmap != nullptr && bitmap != reinterpret_cast<HBITMAP>(1)) {
    BITMAP bm{};
    if (GetObjectW(bitmap, sizeof bm, &bm) == 0) return FALSE;
    width = bm.bmWidth;
    height = bm.bmHeight;
  }
  t_caret.width = width > 0 ? width : GetSystemMetrics(SM_CXBORDER);
  t_caret.height = height > 0 ? height : GetSystemMetrics(SM_CYBORDER);
  t_caret.hidden = 1;  // a new caret starts hidden
  return TRUE;
}

QZAPI BOOL DestroyCaret(void) {
  if (t_caret.owner == nullptr) return FALSE;
  t_caret = Caret{};
  return TRUE;
}

QZAPI BOOL HideCaret(HWND hwnd) {
  if (t_caret.owner == nullptr || (hwnd != nullptr && hwnd != t_caret.owner)) return FALSE;
  ++t_caret.hidden;
  return TRUE;
}

QZAPI BOOL ShowCaret(HWND hwnd) {
  if (t_caret.owner == nullptr || (hwnd != nullptr && hwnd != t_caret.owner) || t_caret.hidden == 0) return FALSE;
  --t_caret.hidden;
  return TRUE;
}

QZAPI BOOL SetCaretPos(int x, int y) {
  if (t_caret.owner == nullptr) return FALSE;
  t_caret.pos = POINT{x, y};
  return TRUE;
}

QZAPI BOOL GetCaretPos(LPPOINT p) {
  if (p == nullptr) return FALSE;
  *p = t_caret.pos;
  return TRUE;
}

// ------------------------------------------------------------ grey text

QZAPI BOOL GrayStringW(HDC dc, HBRUSH, GRAYSTRINGPROC output, LPARAM data, int count, int x, int y, int, int) {
  if (dc == nullptr) return FALSE;
  // The text is drawn in the grey-text colour straight onto the device context: the
  // displays here always have a solid grey.
  const COLORREF old = SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
  BOOL ok = FALSE;
  if (output != nullptr) {
    const POINT origin{x, y};
    POINT previous{};
    SetViewportOrgEx(dc, origin.x, origin.y, &previous);
    ok = output(dc, data, count);
    SetViewportOrgEx(dc, previous.x, previous.y, nullptr);
  } else {
    auto text = reinterpret_cast<LPCWSTR>(data);
    if (text != nullptr) {
      if (count <= 0)
        for (count = 0; text[count] != 0;) ++count;
      ok = TextOutW(dc, x, y, text, count);
    }
  }
  SetTextColor(dc, old);
  return ok;
}

// ------------------------------------------------------------ message-box windows

namespace qz::user {

// While computer-based-training hooks are installed a message box is made as a real
// dialog window (caption, text and its buttons) for the time it is asked, so the hooks
// hear of its creation as they would on Windows. NULL without such hooks.
HWND OpenMessageBoxWindow(HWND owner, std::u16string_view text, std::u16string_view caption, UINT type) {
  if (!HasHooks(WH_CBT)) return nullptr;
  const std::u16string title(caption), body(text);
  HWND box = CreateWindowExW(WS_EX_DLGMODALFRAME, u"#32770", title.c_str(),
                             WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, 100, 100, 320, 120, owner, nullptr,
                             nullptr, nullptr);
  if (box == nullptr) return nullptr;
  CreateWindowExW(0, u"Static", body.c_str(), WS_CHILD | WS_VISIBLE | SS_LEFT, 12, 12, 296, 40, box,
                  reinterpret_cast<HMENU>(0xFFFF), nullptr, nullptr);
  struct Button {
    int id;
    const char16_t* text;
  };
  std::vector<Button> buttons;
  switch (type & 0xF) {
    case MB_OKCANCEL: buttons = {{IDOK, u"OK"}, {IDCANCEL, u"Cancel"}}; break;
    case MB_YESNOCANCEL: buttons = {{IDYES, u"&Yes"}, {IDNO, u"&No"}, {IDCANCEL, u"Cancel"}}; break;
    case MB_YESNO: buttons = {{IDYES, u"&Yes"}, {IDNO, u"&No"}}; break;
    case MB_RETRYCANCEL: buttons = {{IDRETRY, u"&Retry"}, {IDCANCEL, u"Cancel"}}; break;
    default: buttons = {{IDOK, u"OK"}}; break;
  }
  int x = 12;
  for (const Button& b : buttons) {
    CreateWindowExW(0, u"Button", b.text, WS_CHILD | WS_VISIBLE | WS_TABSTOP | (x == 12 ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON),
                    x, 64, 75, 23, box, reinterpret_cast<HMENU>(static_cast<INT_PTR>(b.id)), nullptr, nullptr);
    x += 83;
  }
  if (IsWindow(box)) ShowWindow(box, SW_SHOWNORMAL);
  return IsWindow(box) ? box : nullptr;
}

void CloseMessageBoxWindow(HWND box) {
  if (box != nullptr && IsWindow(box)) DestroyWindow(box);
}

}  // namespace qz::user
