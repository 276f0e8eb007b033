// Fuzz support: a folder of the target's own for the stand-in machine it reads its
// inputs on, made under $TMPDIR, else in memory (/dev/shm), else under /tmp, readable
// by the user alone; and what ends each input. A memory file system keeps the
// targets that write files going: a disk makes every synced write wait for it.
#pragma once

#include <qz/platform.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace qz::fuzz {

// A new folder named after `stem` (qz-<stem>-XXXXXX); empty when none could be made.
inline std::string MakeFolder(const char* stem) {
  const char* tmp = getenv("TMPDIR");
  std::string path = tmp != nullptr && tmp[0] == '/' ? tmp : access("/dev/shm", W_OK | X_OK) == 0 ? "/dev/shm" : "/tmp";
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  path += std::string("/qz-") + stem + "-XXXXXX";
  if (mkdtemp(path.data()) == nullptr) return {};
  return path;
}

// Held for an input: as it ends, what the input left in the process that the next
// one does not need goes (the system's debug lines, which the stand-in machine keeps
// in memory), so that an input leaves no allocation behind and the fuzzer runs its
// leak check, dearer than most inputs, only after one that really leaks.
struct Input {
  Input() = default;
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;
  ~Input() { qz::ClearDebugLines(); }
};

}  // namespace qz::fuzz
