// Reading a pass phrase the way the system's own password programs do: from a
// terminal with a prompt and without echo, else (a pipe, a file) the first line as
// it comes.
#pragma once

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

namespace qz {

// What reading a pass phrase came to.
enum class PassphraseRead {
  Read,     // a line, in *out
  Nothing,  // nothing could be read (an empty line, or none)
  TooLong,  // the line is longer than the limit: *out holds nothing of it
};

// The most bytes a pass phrase line may hold (a pass phrase is 8 characters).
inline constexpr size_t kPassphraseLineLimit = 256;

// The first line read from `fd` (its end of line dropped), at most `limit` bytes.
// When `fd` is a terminal, `prompt` is written to the terminal first and the line is
// read with echo switched off (and switched back on afterwards, also when the read
// fails).
inline PassphraseRead ReadPassphraseLine(int fd, const char* prompt, std::string* out,
                                         size_t limit = kPassphraseLineLimit) {
  out->clear();
  termios saved{};
  const bool terminal = ::isatty(fd) == 1 && ::tcgetattr(fd, &saved) == 0;
  if (terminal) {
    // The prompt goes to the terminal itself, so that a redirected output keeps
    // only the program's answers.
    const int tty = ::open("/dev/tty", O_WRONLY | O_CLOEXEC);
    const ssize_t written = ::write(tty >= 0 ? tty : 2, prompt, std::char_traits<char>::length(prompt));
    (void)written;
    if (tty >= 0) ::close(tty);
    termios quiet = saved;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    quiet.c_lflag |= ECHONL;
    ::tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  bool tooLong = false;
  for (;;) {
    char c = 0;
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') break;
    if (out->size() >= limit) {
      tooLong = true;
      break;
    }
    out->push_back(c);
  }
  if (terminal) ::tcsetattr(fd, TCSAFLUSH, &saved);
  if (!out->empty() && out->back() == '\r') out->pop_back();
  if (tooLong) {
    // Nothing of a secret that was refused is kept.
    std::fill(out->begin(), out->end(), '\0');
    out->clear();
    return PassphraseRead::TooLong;
  }
  return out->empty() ? PassphraseRead::Nothing : PassphraseRead::Read;
}

}  // namespace qz
