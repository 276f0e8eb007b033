// Window hooks: per-thread hook chains. WH_KEYBOARD procedures hear the key messages a
// thread takes from its queue (PeekMessageW and GetMessageW with PM_REMOVE); a procedure
// that answers nonzero discards the message. Other hook kinds are kept in their chains so
// that CallNextHookEx walks them, but nothing here calls them on its own.
#include <qz/platform.h>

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
