// The lock of a list file that several jobs change at once (the watermark list, the
// overlay list): a change reads the list, changes it and writes it back as one step
// under an exclusive lock on a small file beside the list ("<list>.lock"), since
// every write replaces the list's own file. A thread that holds the lock may take it
// again (the steps of one change call each other).
#pragma once

#include <windows.h>

#include <string>

namespace qz {

class ListFileLock {
 public:
  explicit ListFileLock(const std::u16string& listPath);
  ~ListFileLock();
  ListFileLock(const ListFileLock&) = delete;
  ListFileLock& operator=(const ListFileLock&) = delete;

  // Whether the lock is held; when not, the last error says why.
  bool held() const { return held_; }
  DWORD error() const { return error_; }

 private:
  HANDLE file_ = INVALID_HANDLE_VALUE;
  bool held_ = false;
  bool nested_ = false;  // taken again by the thread that holds it
  bool first_ = false;   // the thread's first hold of this list
  DWORD error_ = ERROR_SUCCESS;
};

}  // namespace qz
