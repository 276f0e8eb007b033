// Critical sections, events, interlocked arithmetic, time.
#include <qz/platform.h>

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <thread>

// Recursive, because a thread may enter a critical section it already holds; it must leave as many
// times as it entered. The mutex belongs to `cs` until DeleteCriticalSection.
QZAPI void InitializeCriticalSection(LPCRITICAL_SECTION cs) { cs->impl = new std::recursive_mutex; }
QZAPI void DeleteCriticalSection(LPCRITICAL_SECTION cs) {
  delete static_cast<std::recursive_mutex*>(cs->impl);
  cs->impl = nullptr;
}
QZAPI void EnterCriticalSection(LPCRITICAL_SECTION cs) { static_cast<std::recursive_mutex*>(cs->impl)->lock(); }
QZAPI void LeaveCriticalSection(LPCRITICAL_SECTION cs) { static_cast<std::recursive_mutex*>(cs->impl)->unlock(); }
QZAPI BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs) {
  return static_cast<std::recursive_mutex*>(cs->impl)->try_lock();
}

// Increment and decrement return the new value, so a reference count can be tested for 0 on the
// result; InterlockedExchange returns the old one.
QZAPI LONG InterlockedIncrement(LONG volatile* p) { return __atomic_add_fetch(p, 1, __ATOMIC_SEQ_CST); }
QZAPI LONG InterlockedDecrement(LONG volatile* p) { return __atomic_sub_fetch(p, 1, __ATOMIC_SEQ_CST); }
QZAPI LONG InterlockedExchange(LONG volatile* p, LONG v) { return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST); }

namespace {
struct Event : qz::HandleObject {
  // Guards `signalled`. `manual` is set before the handle exists and not changed afterwards, so it
  // needs no lock.
  std::mutex m;
  std::condition_variable cv;
  bool manual = false;
  bool signalled = false;
};
}  // namespace

QZAPI HANDLE CreateEventW(void*, BOOL manualReset, BOOL initialState, LPCWSTR) {
  auto e = std::make_shared<Event>();
  e->manual = manualReset;
  e->signalled = initialState;
  return qz::AllocHandle(qz::HandleKind::Event, e);
}

QZAPI BOOL SetEvent(HANDLE h) {
  auto e = qz::Lookup<Event>(h, qz::HandleKind::Event);
  if (!e) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
  std::lock_guard<std::mutex> g(e->m);
  e->signalled = true;
  // Wakes every waiter even for an auto-reset event. The first to get the lock clears the flag in
  // WaitForSingleObject; the others find it false and go on waiting.
  e->cv.notify_all();
  return TRUE;
}

QZAPI BOOL ResetEvent(HANDLE h) {
  auto e = qz::Lookup<Event>(h, qz::HandleKind::Event);
  if (!e) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
  std::lock_guard<std::mutex> g(e->m);
  e->signalled = false;
  return TRUE;
}

namespace qz {
// Processes register their waiter here (see process.cpp).
DWORD WaitForProcess(HANDLE h, DWORD ms);
}

QZAPI DWORD WaitForSingleObject(HANDLE h, DWORD ms) {
  if (auto e = qz::Lookup<Event>(h, qz::HandleKind::Event)) {
    std::unique_lock<std::mutex> g(e->m);
    // Tested before the first sleep and after each wake, so an event set earlier is not missed and
    // a spurious wake does not end the wait.
    auto ready = [&] { return e->signalled; };
    // INFINITE has to be singled out: as a plain number of milliseconds it would end after some 49
    // days. A wait of 0 just tests the flag.
    if (ms == INFINITE) {
      e->cv.wait(g, ready);
    } else if (!e->cv.wait_for(g, std::chrono::milliseconds(ms), ready)) {
      return WAIT_TIMEOUT;
    }
    // Still under the lock that saw the flag set, so one SetEvent releases one waiter of an
    // auto-reset event. A manual one stays set until ResetEvent.
    if (!e->manual) e->signalled = false;
    return WAIT_OBJECT_0;
  }
  if (qz::KindOfHandle(h) == qz::HandleKind::Process) return qz::WaitForProcess(h, ms);
  SetLastError(ERROR_INVALID_HANDLE);
  return WAIT_FAILED;
}

QZAPI void Sleep(DWORD ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

QZAPI DWORD GetTickCount(void) {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // The cast wraps to 0 after 2^32 ms, about 49.7 days. Unsigned differences of two ticks remain
  // right across the wrap.
  return DWORD(uint64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000);
}

namespace {
// The calling thread's id, asked of the kernel once per thread: the window manager asks
// it on every message. A child made by fork() is a thread of its own and asks again.
thread_local DWORD t_threadId = 0;
// fork() copies the caller's thread-local id into the child, where it would name the parent's
// thread; zero makes the child ask again.
void ForgetThreadId() { t_threadId = 0; }
}  // namespace

QZAPI DWORD GetCurrentThreadId(void) {
  if (t_threadId == 0) {
    // A static's initializer runs once per process, so the handler is registered a single time
    // however many threads come here.
    static const int registered = pthread_atfork(nullptr, nullptr, ForgetThreadId);
    (void)registered;
    t_threadId = DWORD(syscall(SYS_gettid));
  }
  return t_threadId;
}
QZAPI DWORD GetCurrentProcessId(void) { return DWORD(getpid()); }

namespace {
void FillSystemTime(LPSYSTEMTIME st, bool local) {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  tm t;
  if (local) localtime_r(&ts.tv_sec, &t);
  else gmtime_r(&ts.tv_sec, &t);
  // The C library counts years from 1900 and months from 0; SYSTEMTIME takes the full year and
  // months from 1.
  st->wYear = WORD(t.tm_year + 1900);
  st->wMonth = WORD(t.tm_mon + 1);
  st->wDayOfWeek = WORD(t.tm_wday);
  st->wDay = WORD(t.tm_mday);
  st->wHour = WORD(t.tm_hour);
  st->wMinute = WORD(t.tm_min);
  st->wSecond = WORD(t.tm_sec);
  st->wMilliseconds = WORD(ts.tv_nsec / 1000000);
}
}  // namespace

namespace qz {
namespace {
std::mutex g_fixedTimeLock;
bool g_hasFixedTime = false;
SYSTEMTIME g_fixedTime{};
}  // namespace

// Sets the time GetLocalTime reports until the next call; null goes back to the real clock. The
// flag and the time change under one lock, so a reader gets a matching pair. GetSystemTime does
// not look at it.
void SetFixedLocalTime(const SYSTEMTIME* localTime) {
  std::lock_guard<std::mutex> guard(g_fixedTimeLock);
  g_hasFixedTime = localTime != nullptr;
  if (localTime) g_fixedTime = *localTime;
}
}  // namespace qz

QZAPI void GetLocalTime(LPSYSTEMTIME st) {
  {
    std::lock_guard<std::mutex> guard(qz::g_fixedTimeLock);
    if (qz::g_hasFixedTime) {
      *st = qz::g_fixedTime;
      return;
    }
  }
  FillSystemTime(st, true);
}
QZAPI void GetSystemTime(LPSYSTEMTIME st) { FillSystemTime(st, false); }
