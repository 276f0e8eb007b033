// Fuzz support: a folder of the target's own for the stand-in machine it reads its
// inputs on, made under $TMPDIR (a memory file system there keeps thousands of runs a
// second going) or /tmp, readable by the user alone.
#pragma once

#include <stdlib.h>

#include <string>

namespace qz::fuzz {

// A new folder named after `stem` (qz-<stem>-XXXXXX); empty when none could be made.
inline std::string MakeFolder(const char* stem) {
  const char* tmp = getenv("TMPDIR");
  std::string path = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  path += std::string("/qz-") + stem + "-XXXXXX";
  if (mkdtemp(path.data()) == nullptr) return {};
  return path;
}

}  // namespace qz::fuzz
