#include <qz/listfilelock.h>

#include <list>

#include "HandleIdentity.h"

namespace qz {

namespace {
struct Hold {
  FileIdentity lock;
  HANDLE file;  // the handle the lock was taken on
  int count;
};
// The locks this thread holds. One list for the whole process: every module reaches it
// through this library.
thread_local std::list<Hold> t_holds;
}  // namespace

ListFileLock::ListFileLock(const std::u16string& listPath) {
  if (listPath.empty()) {
    error_ = ERROR_PATH_NOT_FOUND;
    SetLastError(error_);
    return;
  }
  const std::u16string lock = listPath + u".lock";
  HANDLE file = CreateFileW(lock.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error_ = GetLastError();
    SetLastError(error_);
    return;
  }
  FileIdentity id;
  if (!ReadHandleIdentity(file, &id)) {
    error_ = GetLastError();
    CloseHandle(file);
    SetLastError(error_);
    return;
  }
  for (Hold& h : t_holds)
    if (h.lock == id) {
      // Held by this thread already: one more hold, no second lock.
      CloseHandle(file);
      ++h.count;
      hold_ = &h;
      held_ = true;
      return;
    }
  OVERLAPPED whole{};
  if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, &whole)) {
    error_ = GetLastError();
    CloseHandle(file);
    SetLastError(error_);
    return;
  }
  t_holds.push_back(Hold{id, file, 1});
  hold_ = &t_holds.back();
  held_ = true;
}

ListFileLock::~ListFileLock() {
  auto* hold = static_cast<Hold*>(hold_);
  if (hold == nullptr || --hold->count > 0) return;
  // The last hold of the thread's: the lock ends.
  OVERLAPPED whole{};
  UnlockFileEx(hold->file, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, &whole);
  CloseHandle(hold->file);
  t_holds.remove_if([hold](const Hold& h) { return &h == hold; });
}

}  // namespace qz
