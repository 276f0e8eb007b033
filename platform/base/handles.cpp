// The process-wide handle table and the thread's last error.
#include <qz/platform.h>

#include <mutex>
#include <unordered_map>

namespace qz {
namespace {

// Maps numeric tokens to shared objects, and keeps an error code per thread. AllocHandle stores an
// object under a free token, LookupHandle hands out another reference, and FreeHandle drops the
// table's own, all under one lock. An object thus outlives its handle while a caller still holds a
// looked-up reference.
struct Slot {
  HandleKind kind;
  std::shared_ptr<HandleObject> object;
};

struct Table {
  std::mutex lock;
  std::unordered_map<DWORD, Slot> slots;
  DWORD next = 0x1000;
};

Table& table() {
  static Table* t = new Table;  // never destroyed: modules may release handles at exit
  return *t;
}

}  // namespace

HANDLE AllocHandle(HandleKind kind, std::shared_ptr<HandleObject> object) {
  Table& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  DWORD token;
  // Tokens run 0x1000, 0x1004, ... and restart on reaching 0x7FFFFFF0, so after a wrap the loop
  // must skip those still in use.
  do {
    token = t.next;
    t.next += 4;
    if (t.next >= 0x7FFFFFF0u) t.next = 0x1000;
  } while (t.slots.count(token) != 0);
  t.slots.emplace(token, Slot{kind, std::move(object)});
  return UlongToHandle(token);
}

std::shared_ptr<HandleObject> LookupHandle(HANDLE h, HandleKind kind) {
  Table& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  auto it = t.slots.find(HandleToUlong(h));
  if (it == t.slots.end() || (kind != HandleKind::Any && it->second.kind != kind)) return nullptr;
  if ((ULONG_PTR)h >> 32) return nullptr;  // a token never uses the upper half
  return it->second.object;
}

bool FreeHandle(HANDLE h, HandleKind kind) {
  // Declared before the guard, so destroyed after it unlocks: a destructor that frees another
  // handle would otherwise deadlock on this non-recursive mutex.
  std::shared_ptr<HandleObject> dying;  // released outside the lock
  Table& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  if ((ULONG_PTR)h >> 32) return false;
  auto it = t.slots.find(HandleToUlong(h));
  if (it == t.slots.end() || (kind != HandleKind::Any && it->second.kind != kind)) return false;
  dying = std::move(it->second.object);
  t.slots.erase(it);
  return true;
}

HandleKind KindOfHandle(HANDLE h) {
  Table& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  auto it = t.slots.find(HandleToUlong(h));
  // Any doubles as the answer for an unknown handle.
  if (it == t.slots.end() || ((ULONG_PTR)h >> 32)) return HandleKind::Any;
  return it->second.kind;
}

}  // namespace qz

namespace {
// Starts at 0 in each thread.
thread_local DWORD t_lastError = 0;
}

QZAPI DWORD GetLastError(void) { return t_lastError; }
QZAPI void SetLastError(DWORD dwErrCode) { t_lastError = dwErrCode; }
