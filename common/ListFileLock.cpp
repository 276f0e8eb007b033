/*
 * Takes the file lock on a thread's first hold of a list and tracks repeats in thread-local state.
 * The first guard clears that state, so it must outlive the nested ones.
 */
#include "ListFileLock.h"

namespace qz {
namespace {
// The list whose lock this thread holds, and how often it has taken it.
thread_local std::u16string t_list;
thread_local int t_depth = 0;
}  // namespace

ListFileLock::ListFileLock(const std::u16string& listPath) {
  // Locking again through a second handle would leave the thread waiting on itself, so a repeat
  // only raises the depth.
  if (t_depth > 0 && t_list == listPath) {
    nested_ = held_ = true;
    ++t_depth;
    return;
  }
  if (listPath.empty()) {
    error_ = ERROR_PATH_NOT_FOUND;
    SetLastError(error_);
    return;
  }
  const std::u16string lock = listPath + u".lock";
  // Sharing lets other jobs open the file and wait in LockFileEx instead of failing here.
  file_ = CreateFileW(lock.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN, nullptr);
  if (file_ == INVALID_HANDLE_VALUE) {
    error_ = GetLastError();
    SetLastError(error_);
    return;
  }
  OVERLAPPED whole{};
  if (!LockFileEx(file_, LOCKFILE_EXCLUSIVE_LOCK, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, &whole)) {
    error_ = GetLastError();
    CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
    // CloseHandle may have changed the last error, so the saved one is set again.
    SetLastError(error_);
    return;
  }
  held_ = true;
  if (t_depth == 0) {
    t_list = listPath;
    t_depth = 1;
    first_ = true;
  }
}

ListFileLock::~ListFileLock() {
  if (nested_ || first_) --t_depth;
  if (first_) t_list.clear();
  if (file_ != INVALID_HANDLE_VALUE) {
    OVERLAPPED whole{};
    UnlockFileEx(file_, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, &whole);
    CloseHandle(file_);
  }
}

}  // namespace qz
