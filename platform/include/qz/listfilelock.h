// The lock of a list file that several jobs change at once (the watermark list, the
// overlay list): a change reads the list, changes it and writes it back as one step
// under an exclusive lock on a small file beside the list ("<list>.lock"), since
// every write replaces the list's own file.
//
// A process takes a lock once: a thread that holds it and asks again (the steps of
// one change call each other; a job holds the overlay list while its watermark is
// added, in whichever module) counts one more hold and does not wait on itself. The
// lock is known by the lock file's identity (device and inode), whatever path names
// it, and the holds are counted here, in the one platform library every module of the
// process shares. Another thread, or another process, waits for it.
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
  void* hold_ = nullptr;  // the thread's hold of the lock: its file and how often it was taken
  bool held_ = false;
  DWORD error_ = ERROR_SUCCESS;
};

}  // namespace qz
