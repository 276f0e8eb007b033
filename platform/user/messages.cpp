// Messages: sending, the per-thread queues, the default window procedure, timers on
// the virtual clock, invalidation and painting, and the injected input state.
#include "User.h"

#include <winuserex.h>

#include <wingdi.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace qz::user {
namespace {

// A timer on the virtual clock. `due` is the clock value of its next tick, and `thread` is the
// queue that receives its WM_TIMER.
struct Timer {
  HWND hwnd;
  UINT_PTR id;
  DWORD elapse;
  DWORD due;
  TIMERPROC proc;
  DWORD thread;
  // While this is set, further ticks add no message, so a slow reader finds one WM_TIMER per timer
  // and not a backlog.
  bool posted = false;  // a WM_TIMER waits in the queue
};

// Quitting is a flag rather than a queued message, so messages posted before or after
// PostQuitMessage are still delivered first.
struct Queue {
  std::deque<MSG> posted;
  bool quit = false;
  int quitCode = 0;
};

// What all threads share. `lock` guards each field and is not recursive, so code that holds it
// must not call Now, GetKeyState or other functions here that take it.
struct State {
  std::mutex lock;
  std::unordered_map<DWORD, Queue> queues;
  std::vector<Timer> timers;
  // Virtual milliseconds. They move only in AdvanceClock and wrap around like a tick count.
  DWORD clock = 0;
  UINT_PTR nextTimerId = 0x7FF0;
  POINT cursor{0, 0};
  // Per virtual key, 0x80 means the key is down and 0x01 is its toggle state.
  BYTE keys[256] = {};
};
State& state() {
  // Allocated once and never freed, so it stays usable while static objects are destroyed at exit.
  static auto* s = new State;
  return *s;
}

// The message this thread last got from its queue; GetMessagePos and GetMessageTime answer from
// it.
thread_local MSG t_lastMessage{};

std::atomic<bool> g_onlyForPictures{false};
// A counter and not a flag, so PicturePainting objects can nest. It is per thread: taking a
// picture on one thread does not switch painting on for the others.
thread_local int t_picturing = 0;
std::atomic<unsigned long> g_paints{0}, g_surfaces{0};

// A window filter also lets its descendants' messages through, but not thread messages, whose
// window is null. A range of 0 to 0 means no limit on the message number.
bool Matches(const MSG& m, HWND h, UINT lo, UINT hi) {
  if (h && m.hwnd != h && !IsChild(h, m.hwnd)) return false;
  if (lo == 0 && hi == 0) return true;
  return m.message >= lo && m.message <= hi;
}

// The first window of the thread that needs painting (parents before children).
HWND FindPaint(HWND h, DWORD thread, HWND filter) {
  auto w = Lookup<Window>(h, HandleKind::Window);
  if (!w) return nullptr;
  if (w->thread == thread && (w->needsPaint || w->needsNcPaint) && (!filter || filter == h || IsChild(filter, h)))
    return h;
  for (HWND c : w->children)
    if (HWND f = FindPaint(c, thread, filter)) return f;
  return nullptr;
}

}  // namespace

void PaintOnlyForPictures(bool onlyForPictures) { g_onlyForPictures = onlyForPictures; }

// True while this thread is taking a picture, and at other times unless painting is restricted to
// pictures.
bool PaintsNow() { return t_picturing > 0 || !g_onlyForPictures; }

PicturePainting::PicturePainting() { ++t_picturing; }
PicturePainting::~PicturePainting() { --t_picturing; }

void CountPaint() { ++g_paints; }
void CountSurface() { ++g_surfaces; }

WindowPaintCounts WindowPaints() { return WindowPaintCounts{g_paints.load(), g_surfaces.load()}; }

DWORD Now() {
  std::lock_guard<std::mutex> guard(state().lock);
  return state().clock;
}

// Moves the clock and queues a WM_TIMER for each timer that came due, on any thread. Afterwards
// every `due` lies ahead of the clock, which the unsigned subtractions in GetMessageW and
// NextTimerWithin rely on.
void AdvanceClock(DWORD ms) {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  s.clock += ms;
  for (auto& t : s.timers) {
    // The signed difference survives a wrap of the clock: with clock 5 and due 0xFFFFFFFB it is
    // 10, so the timer is due. The next loop skips missed ticks: with elapse 10, due 10 and clock
    // 35, `due` ends at 40 and a single message goes out. The minimum step of 1 keeps that loop
    // finite.
    if (int32_t(s.clock - t.due) < 0) continue;
    while (int32_t(s.clock - t.due) >= 0) t.due += std::max<DWORD>(t.elapse, 1);
    if (t.posted) continue;
    t.posted = true;
    MSG m{t.hwnd, WM_TIMER, t.id, (LPARAM)t.proc, s.clock, s.cursor};
    s.queues[t.thread].posted.push_back(m);
  }
}

// Removes the window's timers and also every message still queued for it, of any kind and in any
// thread's queue, so none arrives for a handle that is gone.
void KillTimersOf(HWND h) {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  s.timers.erase(std::remove_if(s.timers.begin(), s.timers.end(), [&](const Timer& t) { return t.hwnd == h; }),
                 s.timers.end());
  for (auto& q : s.queues)
    q.second.posted.erase(std::remove_if(q.second.posted.begin(), q.second.posted.end(),
                                         [&](const MSG& m) { return m.hwnd == h; }),
                          q.second.posted.end());
}

// Finds the shortest time until a timer of this thread fires in `root` or below it. `wait` is
// written only when the result is true. Timers whose message is already queued are passed over.
bool NextTimerWithin(HWND root, DWORD* wait) {
  // Times are copied out first, so the window tree is walked after the lock has been released.
  std::vector<std::pair<HWND, DWORD>> pending;
  {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    for (const auto& t : s.timers)
      if (t.hwnd && !t.posted && t.thread == GetCurrentThreadId()) pending.emplace_back(t.hwnd, t.due - s.clock);
  }
  bool any = false;
  for (const auto& [hwnd, left] : pending)
    if (hwnd == root || IsChild(root, hwnd))
      if (!any || left < *wait) *wait = left, any = true;
  return any;
}

// Only the stored position changes. No WM_MOUSEMOVE is queued, but messages posted from now on
// carry the new point.
void InjectMouseMove(int x, int y) {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  s.cursor = POINT{x, y};
}

void InjectKey(int vk, bool down) {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  BYTE& k = s.keys[vk & 0xFF];
  // Starting from 0x00, press gives 0x81, release 0x01, the next press 0x80 and its release 0x00.
  if (down) k = BYTE((k & 1) ^ 1) | 0x80;  // the low bit toggles on each press
  else k &= 0x01;
}

}  // namespace qz::user

using namespace qz;
using namespace qz::user;

// ------------------------------------------------------------ sending

QZAPI LRESULT CallWindowProcW(WNDPROC proc, HWND h, UINT m, WPARAM w, LPARAM l) {
  if (!proc) return 0;
  return proc(h, m, w, l);
}

namespace {
// The top-level windows as they stand, top first: a broadcast reaches each of them
// (also hidden, disabled and owned ones), never a child window.
std::vector<HWND> BroadcastTargets() {
  std::vector<HWND> out;
  for (HWND t = GetTopWindow(nullptr); t != nullptr; t = GetWindow(t, GW_HWNDNEXT)) out.push_back(t);
  return out;
}
}  // namespace

// Calls the window procedure directly on the calling thread, whichever thread owns the window. The
// state lock is not held, so the procedure may itself send, post or set timers.
QZAPI LRESULT SendMessageW(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (h == HWND_BROADCAST) {
    for (HWND t : BroadcastTargets())
      if (IsWindow(t)) SendMessageW(t, m, w, l);  // a window may go while others are told
    return 0;
  }
  auto win = WindowOf(h);
  if (!win) return 0;
  // Read anew for each send, so a replaced procedure takes effect from the next message on.
  WNDPROC proc = win->proc;
  if (!proc) return 0;
  return proc(h, m, w, l);
}

// Every window here answers on its own call, so no window can hang the sender: the
// timeout is never reached.
QZAPI LRESULT SendMessageTimeoutW(HWND h, UINT m, WPARAM w, LPARAM l, UINT flags, UINT timeout,
                                  DWORD_PTR* result) {
  if (result) *result = 0;
  if (h != HWND_BROADCAST && !IsWindow(h)) return SetLastError(ERROR_INVALID_WINDOW_HANDLE), 0;
  const LRESULT answer = SendMessageW(h, m, w, l);
  // A broadcast has no single answer, so `result` stays 0 for it.
  if (result && h != HWND_BROADCAST) *result = DWORD_PTR(answer);
  return 1;
}

QZAPI BOOL PostMessageW(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (h == HWND_BROADCAST) {
    for (HWND t : BroadcastTargets()) PostMessageW(t, m, w, l);
    return TRUE;
  }
  // Without a window the message goes to the caller's own queue; with one, it goes to the thread
  // that owns the window.
  DWORD thread = GetCurrentThreadId();
  if (h) {
    auto win = WindowOf(h);
    if (!win) return FALSE;
    thread = win->thread;
  }
  State& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  // Time and cursor are stamped when the message is posted, not when it is read.
  s.queues[thread].posted.push_back(MSG{h, m, w, l, s.clock, s.cursor});
  return TRUE;
}

QZAPI BOOL PostThreadMessageW(DWORD thread, UINT m, WPARAM w, LPARAM l) {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  // The queue is created on first use, so a thread can be posted to before it has read any
  // message.
  s.queues[thread].posted.push_back(MSG{nullptr, m, w, l, s.clock, s.cursor});
  return TRUE;
}

QZAPI VOID PostQuitMessage(int code) {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  Queue& q = s.queues[GetCurrentThreadId()];
  q.quit = true;
  q.quitCode = code;
}

namespace {
// Looks once for a message in order of priority: posted messages, then quit, then painting.
// `t_lastMessage` is set for posted and paint messages even when they are only peeked at.
BOOL PeekOnce(LPMSG msg, HWND h, UINT lo, UINT hi, UINT remove) {
  DWORD thread = GetCurrentThreadId();
  State& s = state();
  {
    std::lock_guard<std::mutex> guard(s.lock);
    Queue& q = s.queues[thread];
    for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
      if (!Matches(*it, h, lo, hi)) continue;
      *msg = *it;
      if (remove & PM_REMOVE) {
        // Taking the WM_TIMER out lets AdvanceClock queue the timer's next tick. Without this the
        // timer would fire once and then stay silent.
        if (it->message == WM_TIMER)
          for (auto& t : s.timers)
            if (t.hwnd == it->hwnd && t.id == it->wParam) t.posted = false;
        q.posted.erase(it);
      }
      t_lastMessage = *msg;
      return TRUE;
    }
    // Quit shows up only when no message range is given, and a peek without PM_REMOVE leaves it
    // set.
    if (q.quit && lo == 0 && hi == 0) {
      *msg = MSG{nullptr, WM_QUIT, WPARAM(q.quitCode), 0, s.clock, s.cursor};
      if (remove & PM_REMOVE) q.quit = false;
      return TRUE;
    }
  }
  // Nothing posted: a window that needs painting gets WM_PAINT (it stays until painted).
  // (Where windows paint only for pictures, it stays marked for the picture.)
  if ((lo == 0 && hi == 0 ? true : (WM_PAINT >= lo && WM_PAINT <= hi)) && PaintsNow()) {
    std::vector<HWND> tops;
    for (HWND t = GetTopWindow(nullptr); t; t = GetWindow(t, GW_HWNDNEXT)) tops.push_back(t);
    for (HWND t : tops) {
      if (HWND p = FindPaint(t, thread, h)) {
        *msg = MSG{p, WM_PAINT, 0, 0, Now(), {}};
        t_lastMessage = *msg;
        return TRUE;
      }
    }
  }
  return FALSE;
}
}  // namespace

// A key message taken from the queue goes past the thread's keyboard hooks first; one they
// discard is not returned.
QZAPI BOOL PeekMessageW(LPMSG msg, HWND h, UINT lo, UINT hi, UINT remove) {
  if (!msg) return FALSE;
  for (;;) {
    if (!PeekOnce(msg, h, lo, hi, remove)) return FALSE;
    // A discarded key has already left the queue, so the loop goes on to the next message. Without
    // PM_REMOVE the hooks are not asked.
    if (!(remove & PM_REMOVE) || !KeyboardHooksDiscard(*msg)) return TRUE;
  }
}

// Nothing here ever waits: with an empty queue the virtual clock jumps to the next
// timer of the thread; with no timer either, the thread is told to quit.
QZAPI BOOL GetMessageW(LPMSG msg, HWND h, UINT lo, UINT hi) {
  if (!msg) return -1;
  // Each round without a message moves the clock to the nearest timer, which marks at least one
  // timer as posted and so drops it from the next search. Even if the filter rejects WM_TIMER, the
  // loop therefore ends when this thread has no unposted timer left.
  for (;;) {
    if (PeekMessageW(msg, h, lo, hi, PM_REMOVE)) return msg->message != WM_QUIT;
    DWORD wait = 0;
    bool any = false;
    {
      State& s = state();
      std::lock_guard<std::mutex> guard(s.lock);
      for (auto& t : s.timers)
        if (t.thread == GetCurrentThreadId() && !t.posted) {
          // With the clock at 20 and timers due at 30 and 50, `wait` becomes 10 and just the first
          // one fires.
          DWORD left = t.due - s.clock;
          if (!any || left < wait) wait = left;
          any = true;
        }
    }
    if (!any) {
      *msg = MSG{nullptr, WM_QUIT, 0, 0, Now(), {}};
      return FALSE;
    }
    AdvanceClock(wait);
  }
}

QZAPI BOOL TranslateMessage(const MSG* m) {
  if (!m || (m->message != WM_KEYDOWN && m->message != WM_SYSKEYDOWN)) return FALSE;
  WPARAM vk = m->wParam;
  WCHAR ch = 0;
  // The shift state is the one at the time of this call, not the one when the key message was
  // posted.
  bool shift = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
  // Virtual keys for letters equal the capital letters, and adding 32 gives the small one: 65 'A'
  // becomes 97 'a'. Keys outside these three cases produce no character.
  if (vk >= 'A' && vk <= 'Z') ch = WCHAR(shift ? vk : vk + 32);
  else if ((vk >= '0' && vk <= '9') || vk == VK_SPACE) ch = WCHAR(vk);
  else if (vk == VK_RETURN || vk == VK_BACK || vk == VK_ESCAPE || vk == VK_TAB) ch = WCHAR(vk);
  if (!ch) return FALSE;
  // The character is appended to the queue, so it arrives after messages already waiting there.
  PostMessageW(m->hwnd, m->message == WM_KEYDOWN ? WM_CHAR : WM_SYSCHAR, ch, m->lParam);
  return TRUE;
}

QZAPI LRESULT DispatchMessageW(const MSG* m) {
  if (!m) return 0;
  // A timer with a callback bypasses the window procedure. This comes before the test for a null
  // window because timers without a window reach their callback here.
  if (m->message == WM_TIMER && m->lParam) {
    ((TIMERPROC)m->lParam)(m->hwnd, WM_TIMER, m->wParam, m->time);
    return 0;
  }
  if (!m->hwnd) return 0;
  if (m->message == WM_PAINT) {
    auto win = Lookup<Window>(m->hwnd, HandleKind::Window);
    // Worked out before the frame is painted, as the code that runs there may change both flags.
    // If only the frame was pending, the window gets no WM_PAINT.
    const bool frameOnly = win && !win->needsPaint && win->needsNcPaint;
    SendPendingNcPaint(m->hwnd);
    if (frameOnly) return 0;
    // The window may destroy itself while painting, so it is looked up again by handle afterwards.
    LRESULT r = SendMessageW(m->hwnd, WM_PAINT, 0, 0);
    // A window procedure that did not paint is taken as painted, so WM_PAINT ends.
    if (auto w = Lookup<Window>(m->hwnd, HandleKind::Window); w && w->needsPaint) ValidateRect(m->hwnd, nullptr);
    return r;
  }
  return SendMessageW(m->hwnd, m->message, m->wParam, m->lParam);
}

QZAPI DWORD GetMessagePos(void) { return DWORD(MAKELONG(WORD(t_lastMessage.pt.x), WORD(t_lastMessage.pt.y))); }
QZAPI LONG GetMessageTime(void) { return LONG(t_lastMessage.time); }

// ------------------------------------------------------------ the default procedure

QZAPI LRESULT DefWindowProcW(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  auto w = WindowOf(h);
  if (!w) return 0;
  switch (m) {
    case WM_NCCREATE: {
      auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
      // Values up to 0xFFFF are resource ordinals and not pointers, so they are not read as text.
      if (cs && cs->lpszName && (ULONG_PTR)cs->lpszName > 0xFFFF) w->text = cs->lpszName;
      return TRUE;
    }
    case WM_SETTEXT:
      w->text = lp ? std::u16string(reinterpret_cast<LPCWSTR>(lp)) : std::u16string();
      InvalidateRect(h, nullptr, TRUE);
      // The caption shows the new text at once.
      if ((w->style & WS_CAPTION) == WS_CAPTION && HasFrame(*w)) {
        w->needsNcPaint = true;
        if (IsWindowVisible(h)) SendPendingNcPaint(h);
      }
      return TRUE;
    case WM_GETTEXT: {
      auto* out = reinterpret_cast<LPWSTR>(lp);
      if (!out || wp == 0) return 0;
      // `wp` counts the terminator: with 4 and the text "Hello", "Hel" is copied and 3 is
      // returned.
      size_t n = std::min<size_t>(w->text.size(), size_t(wp) - 1);
      std::memcpy(out, w->text.data(), n * sizeof(WCHAR));
      out[n] = 0;
      return LRESULT(n);
    }
    case WM_GETTEXTLENGTH: return LRESULT(w->text.size());
    case WM_CLOSE: DestroyWindow(h); return 0;
    case WM_ERASEBKGND: {
      HBRUSH brush = w->cls->background;
      // Returning 0 says that nothing was erased; BeginPaint then reports `fErase` as TRUE to the
      // painter.
      if (!brush || !wp) return 0;
      RECT r;
      GetClientRect(h, &r);
      return FillRect((HDC)wp, &r, brush) ? 1 : 0;
    }
    // BeginPaint clears the update area, so a window that draws nothing stops asking for WM_PAINT.
    case WM_PAINT: {
      PAINTSTRUCT ps;
      BeginPaint(h, &ps);
      EndPaint(h, &ps);
      return 0;
    }
    // WM_SIZE and WM_MOVE are derived here, so a procedure that handles this message without
    // passing it on gets neither from this path.
    case WM_WINDOWPOSCHANGED: {
      auto* pos = reinterpret_cast<WINDOWPOS*>(lp);
      if (!pos) return 0;
      if (!(pos->flags & SWP_NOSIZE))
        SendMessageW(h, WM_SIZE, SIZE_RESTORED,
                     MAKELPARAM(w->client.right - w->client.left, w->client.bottom - w->client.top));
      // Where the client area now lies in the parent's client area (on the screen for a
      // top-level window).
      if (!(pos->flags & SWP_NOMOVE))
        SendMessageW(h, WM_MOVE, 0, MAKELPARAM(w->rect.left + w->client.left, w->rect.top + w->client.top));
      return 0;
    }
    case WM_NCCALCSIZE: {
      // The client area is the window less its frame and caption.
      auto* calc = reinterpret_cast<NCCALCSIZE_PARAMS*>(lp);
      if (!calc) return 0;
      RECT in = FrameInsets(w->style, w->exStyle);
      // The first rectangle is the window's on entry and the client area's on return. It also sits
      // at the start of the structure, so this works when `lp` points to a plain RECT.
      RECT& r = calc->rgrc[0];
      r.left += in.left;
      r.top += in.top;
      // Keeps the client area from turning inside out: a window from 0 to 10 with insets of 8 on
      // both sides gives 8 to 8, width 0.
      r.right = std::max(r.left, r.right - in.right);
      r.bottom = std::max(r.top, r.bottom - in.bottom);
      return 0;
    }
    case WM_NCPAINT:
      if (HasFrame(*w) && !(w->style & WS_MINIMIZE)) PaintDefaultFrame(h);
      return 0;
    case WM_NCACTIVATE:
      // The caption takes the active or inactive colours at once.
      w->ncActive = wp != 0;
      // Where painting waits for pictures, the changed caption is only marked; otherwise it is
      // painted without waiting for a WM_NCPAINT.
      if (HasFrame(*w) && IsWindowVisible(h) && !(w->style & WS_MINIMIZE)) {
        if (PaintsNow()) PaintDefaultFrame(h);
        else w->needsNcPaint = true;
      }
      return TRUE;
    case WM_MOUSEACTIVATE: return 1;  // MA_ACTIVATE
    case WM_ACTIVATE:
      if (LOWORD(wp) != WA_INACTIVE && !(w->style & WS_MINIMIZE)) SetFocus(h);
      return 0;
    case WM_SYSCOMMAND:
      // Closing goes through WM_CLOSE, so the window's procedure can refuse it. The mask removes
      // the low four bits, which do not belong to the command.
      if ((wp & 0xFFF0) == SC_CLOSE) SendMessageW(h, WM_CLOSE, 0, 0);
      return 0;
    case WM_NOTIFYFORMAT: return 2;  // NFR_UNICODE
    case WM_NCHITTEST: {
      if (!HasFrame(*w)) return HTCLIENT;
      // The coordinates are signed 16-bit values, so points left of or above the screen origin
      // stay negative.
      POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      RECT window, client;
      GetWindowRect(h, &window);
      if (!PtInRect(&window, p)) return HTNOWHERE;
      GetClientRect(h, &client);
      MapWindowPoints(h, nullptr, reinterpret_cast<POINT*>(&client), 2);
      if (PtInRect(&client, p)) return HTCLIENT;
      RECT in = FrameInsets(w->style, w->exStyle);
      int frame = in.left;
      // The caption lies inside the frame and above the client area. With the window at (100,100),
      // a frame of 4 and the client top at 130, (150,110) is caption, while (101,110) falls
      // through to the border.
      if ((w->style & WS_CAPTION) == WS_CAPTION && p.y >= window.top + frame && p.y < client.top &&
          p.x >= window.left + frame && p.x < window.right - frame)
        return HTCAPTION;
      return HTBORDER;
    }
    case WM_GETFONT: return 0;
    case WM_HELP:
    case WM_CONTEXTMENU:
      // The parent's default handling passes it on in turn, so the message climbs until a window
      // handles it or there is no parent.
      if (w->parent) return SendMessageW(w->parent, m, wp, lp);
      return 0;
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
      // The text background gets the same system color as the brush returned below, so text does
      // not stand out as a block. The brush belongs to the system and must not be deleted.
      SetBkColor((HDC)wp, GetSysColor(m == WM_CTLCOLOREDIT || m == WM_CTLCOLORLISTBOX ? COLOR_WINDOW : COLOR_3DFACE));
      SetTextColor((HDC)wp, GetSysColor(COLOR_WINDOWTEXT));
      return (LRESULT)GetSysColorBrush(m == WM_CTLCOLOREDIT || m == WM_CTLCOLORLISTBOX ? COLOR_WINDOW : COLOR_3DFACE);
  }
  return 0;
}

// ------------------------------------------------------------ timers

QZAPI UINT_PTR SetTimer(HWND h, UINT_PTR id, UINT elapse, TIMERPROC proc) {
  // An id belongs to its window, so two windows can use the same one. A timer without a window
  // gets a fresh id, and the one passed in is ignored.
  if (h && !WindowOf(h)) return 0;
  elapse = std::clamp<UINT>(elapse, 10, 0x7FFFFFFF);  // USER_TIMER_MINIMUM
  State& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  if (!h) id = s.nextTimerId++;
  for (auto& t : s.timers)
    if (t.hwnd == h && t.id == id) {
      // Setting an existing timer again restarts its period from now; a WM_TIMER already queued
      // for it stays there.
      t.elapse = elapse;
      t.due = s.clock + elapse;
      t.proc = proc;
      return h ? 1 : id;
    }
  s.timers.push_back(Timer{h, id, elapse, s.clock + elapse, proc, GetCurrentThreadId()});
  // Zero means failure, so a timer set with id 0 reports 1.
  return h ? (id ? id : 1) : id;
}

QZAPI BOOL KillTimer(HWND h, UINT_PTR id) {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  auto it = std::find_if(s.timers.begin(), s.timers.end(), [&](const Timer& t) { return t.hwnd == h && t.id == id; });
  if (it == s.timers.end()) return FALSE;
  s.timers.erase(it);
  // A tick already queued is removed as well, so no WM_TIMER for this id arrives after the call.
  for (auto& q : s.queues)
    q.second.posted.erase(std::remove_if(q.second.posted.begin(), q.second.posted.end(),
                                         [&](const MSG& m) {
                                           return m.message == WM_TIMER && m.hwnd == h && m.wParam == id;
                                         }),
                          q.second.posted.end());
  return TRUE;
}

// ------------------------------------------------------------ painting

namespace {
// Marks the window and, if asked, its visible children as needing paint; nothing is sent here. `r`
// is in client coordinates, and null means the whole client area.
void Invalidate(HWND h, const RECT* r, bool erase, bool children, bool frame = false) {
  auto w = Lookup<Window>(h, HandleKind::Window);
  if (!w) return;
  // Done before the area is tested, so the frame is repainted even if the client part is empty or
  // missed.
  if (frame && HasFrame(*w)) w->needsNcPaint = true;
  RECT client;
  GetClientRect(h, &client);
  RECT area = client;
  if (r && !IntersectRect(&area, r, &client)) return;
  if (IsRectEmpty(&area)) return;
  // The update area is a single rectangle: (0,0,10,10) joined with (90,90,100,100) becomes
  // (0,0,100,100). Without a pending paint the old rectangle is meaningless and is replaced.
  if (w->needsPaint) UnionRect(&w->update, &w->update, &area);
  else w->update = area;
  w->needsPaint = true;
  if (erase) w->needsErase = true;
  if (!children) return;
  for (HWND c : w->children) {
    auto cw = Lookup<Window>(c, HandleKind::Window);
    if (!cw || !(cw->style & WS_VISIBLE)) continue;
    RECT cr;
    // The child's `rect` is in this window's client coordinates and includes the child's frame.
    // With its left at 20 and its client area 2 further in, x 50 here becomes 28 in the child.
    if (!IntersectRect(&cr, &area, &cw->rect)) continue;
    // From the parent's client area to the child's.
    OffsetRect(&cr, -(cw->rect.left + cw->client.left), -(cw->rect.top + cw->client.top));
    Invalidate(c, &cr, erase, true, true);
  }
}
}  // namespace

QZAPI BOOL InvalidateRect(HWND h, const RECT* r, BOOL erase) {
  auto w = WindowOf(h);
  if (!w) return FALSE;
  Invalidate(h, r, erase, !(w->style & WS_CLIPCHILDREN));
  return TRUE;
}

QZAPI BOOL ValidateRect(HWND h, const RECT* r) {
  auto w = WindowOf(h);
  if (!w) return FALSE;
  // Validation clears everything or nothing, as the rest after a partial one need not be a
  // rectangle. With (0,0,100,100) pending, validating the top half leaves it all pending. A frame
  // still to be painted is unaffected.
  if (!r || (r->left <= w->update.left && r->top <= w->update.top && r->right >= w->update.right &&
             r->bottom >= w->update.bottom)) {
    w->needsPaint = false;
    w->needsErase = false;
    w->update = RECT{};
  }
  return TRUE;
}

QZAPI BOOL GetUpdateRect(HWND h, LPRECT r, BOOL) {
  auto w = WindowOf(h);
  if (!w) return FALSE;
  if (r) *r = w->needsPaint ? w->update : RECT{};
  return w->needsPaint;
}

QZAPI BOOL RedrawWindow(HWND h, const RECT* r, HRGN, UINT flags) {
  auto w = WindowOf(h);
  if (!w) return FALSE;
  // RDW_ALLCHILDREN wins over the window's style; with neither child flag given, WS_CLIPCHILDREN
  // decides, as in InvalidateRect.
  bool children = (flags & RDW_ALLCHILDREN) || (!(flags & RDW_NOCHILDREN) && !(w->style & WS_CLIPCHILDREN));
  if (flags & RDW_INVALIDATE) Invalidate(h, r, (flags & RDW_ERASE) != 0, children, (flags & RDW_FRAME) != 0);
  if (flags & RDW_VALIDATE) ValidateRect(h, r);
  // Comes last so that it paints what the invalidation above has just marked.
  if (flags & RDW_UPDATENOW) UpdateWindow(h);
  return TRUE;
}

QZAPI BOOL UpdateWindow(HWND h) {
  auto w = WindowOf(h);
  if (!w) return FALSE;
  if (!PaintsNow()) return TRUE;  // painted when its picture is taken
  SendPendingNcPaint(h);
  // Painting the frame runs window procedures, which may destroy this window, so the handle is
  // tested again before going on.
  if (!IsWindow(h)) return FALSE;
  if (w->needsPaint) {
    SendMessageW(h, WM_PAINT, 0, 0);
    // If the procedure did not call BeginPaint, the area is cleared here, so the paint request
    // does not remain.
    if (IsWindow(h) && w->needsPaint) ValidateRect(h, nullptr);
  }
  // A copy, because painting a child may change the list. A child that has gone by then is
  // skipped, since UpdateWindow does not find it.
  std::vector<HWND> kids = w->children;
  for (HWND c : kids) UpdateWindow(c);
  return TRUE;
}

namespace qz::user {
HDC WindowDc(HWND h);        // the window's DC (draw.cpp of the raster device)
void ReleaseWindowDc(HWND h, HDC dc);
}  // namespace qz::user

QZAPI HDC BeginPaint(HWND h, LPPAINTSTRUCT ps) {
  auto w = WindowOf(h);
  if (!w || !ps) return nullptr;
  SendPendingNcPaint(h);
  std::memset(ps, 0, sizeof *ps);
  // The area has to be copied before it is reset below.
  ps->rcPaint = w->needsPaint ? w->update : RECT{};
  bool erase = w->needsErase;
  // Cleared before WM_ERASEBKGND is sent, so an invalidation made while erasing or painting stays
  // pending and brings another WM_PAINT.
  w->needsPaint = false;
  w->needsErase = false;
  w->update = RECT{};
  CountPaint();
  ps->hdc = WindowDc(h);
  // `fErase` tells the caller whether the background is still to be drawn: FALSE once the window
  // has erased it, TRUE if its procedure returned 0.
  if (erase && ps->hdc) ps->fErase = SendMessageW(h, WM_ERASEBKGND, (WPARAM)ps->hdc, 0) ? FALSE : TRUE;
  else ps->fErase = erase;
  return ps->hdc;
}

QZAPI BOOL EndPaint(HWND h, const PAINTSTRUCT* ps) {
  // Gives back the DC that BeginPaint obtained, so each BeginPaint needs its EndPaint.
  if (ps && ps->hdc) ReleaseWindowDc(h, ps->hdc);
  return TRUE;
}

// ------------------------------------------------------------ input state

QZAPI BOOL GetCursorPos(LPPOINT p) {
  if (!p) return FALSE;
  std::lock_guard<std::mutex> guard(state().lock);
  *p = state().cursor;
  return TRUE;
}

QZAPI BOOL SetCursorPos(int x, int y) {
  InjectMouseMove(x, y);
  return TRUE;
}

QZAPI SHORT GetKeyState(int vk) {
  std::lock_guard<std::mutex> guard(state().lock);
  BYTE k = state().keys[vk & 0xFF];
  // Held and toggled, 0x81, becomes 0x8001, which is negative as a SHORT; released but toggled,
  // 0x01, becomes 1.
  return SHORT((k & 0x80 ? 0x8000 : 0) | (k & 1));
}

// Shares the state of GetKeyState but drops the toggle bit.
QZAPI SHORT GetAsyncKeyState(int vk) { return SHORT(GetKeyState(vk) & 0x8000); }

QZAPI BOOL GetKeyboardState(PBYTE keys) {
  if (keys == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> guard(state().lock);
  // The caller's buffer must hold 256 bytes; they are copied in the stored form, with 0x80 for
  // down and 0x01 for toggled.
  std::memcpy(keys, state().keys, sizeof state().keys);
  return TRUE;
}

// Registered messages: one id from 0xC000 to 0xFFFF per name, the same for every spelling
// of the name regardless of case, for the life of the process.
QZAPI UINT RegisterWindowMessageW(LPCWSTR name) {
  if (name == nullptr || *name == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  static std::mutex lock;
  static auto* names = new std::vector<std::u16string>;
  std::lock_guard<std::mutex> guard(lock);
  // The index in the list is the id less 0xC000, so entries must not be removed or reordered.
  for (size_t i = 0; i < names->size(); ++i)
    if (EqualsNoCase((*names)[i], name)) return UINT(0xC000 + i);
  // With 0x4000 names the last id is 0xC000 + 0x3FFF = 0xFFFF, the end of the range.
  if (names->size() >= 0x4000) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  names->push_back(name);
  return UINT(0xC000 + names->size() - 1);
}
