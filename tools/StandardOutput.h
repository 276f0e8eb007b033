// The end of a program's run: what it wrote on standard output must have reached it.
// A listing, a usage text or a summary cut short (a full disk, a closed pipe) is not
// what was asked: the program fails, with one line naming the cause.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace qz {

// The program's exit status once its standard output is written out: `status`, or
// when that output could not be written whole, the status of a failure (`status`
// itself when it already is one) after a line on standard error.
inline int EndStandardOutput(const char* program, int status) {
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  const int e = errno;
  if (flushed && !std::ferror(stdout)) return status;
  std::fprintf(stderr, "%s: cannot write to standard output: %s\n", program,
               e != 0 ? std::strerror(e) : "an earlier write failed");
  return status != 0 ? status : 1;
}

}  // namespace qz
