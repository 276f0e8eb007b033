// Reading a pass phrase the way the system's own password programs do: from a
// terminal with a prompt and without echo, else (a pipe, a file) the first line as
// it comes.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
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

namespace passphrase_detail {

// The terminal whose echo is off while a pass phrase is read, and its settings before.
inline volatile sig_atomic_t quietFd = -1;
// Where the prompt went, while its line is open: a signal that ends the program ends
// the line first, so that what follows starts a line of its own.
inline volatile sig_atomic_t promptFd = -1;
inline termios loud{};
inline termios quiet{};
// The signals that end or stop the program while it reads, and what they did before.
inline constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU};
inline struct sigaction before[sizeof kSignals / sizeof kSignals[0]];

// The terminal gets its echo back, then the signal does what it did before: a stop
// stops (and the echo goes off again when the program continues), anything else ends
// the program as it would have.
inline void Restore(int signal) {
  const int saved = errno;
  const int fd = quietFd;
  if (fd >= 0) ::tcsetattr(fd, TCSANOW, &loud);
  const bool stop = signal == SIGTSTP || signal == SIGTTIN || signal == SIGTTOU;
  if (promptFd >= 0 && !stop) {
    const ssize_t written = ::write(promptFd, "\n", 1);
    (void)written;
  }
  size_t i = 0;
  while (kSignals[i] != signal) ++i;
  struct sigaction mine{};
  ::sigaction(signal, &before[i], &mine);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  // Still here: the signal was ignored or handled, or a stop was continued.
  ::sigaction(signal, &mine, nullptr);
  if (fd >= 0) ::tcsetattr(fd, TCSANOW, &quiet);
  errno = saved;
}

// Echo off on `fd` from construction to destruction, restored on every way out:
// a return, an exception, and the signals above.
class QuietTerminal {
 public:
  QuietTerminal(int fd, const termios& saved) {
    loud = saved;
    quiet = saved;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    quiet.c_lflag |= ECHONL;
    quietFd = fd;
    struct sigaction restore{};
    restore.sa_handler = Restore;
    sigemptyset(&restore.sa_mask);
    for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
      ::sigaction(kSignals[i], nullptr, &before[i]);
      // A signal the program ignores stays ignored (a job run in the background, say).
      if (before[i].sa_handler != SIG_IGN) ::sigaction(kSignals[i], &restore, nullptr);
    }
    ::tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  ~QuietTerminal() {
    ::tcsetattr(quietFd, TCSAFLUSH, &loud);
    for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i)
      if (before[i].sa_handler != SIG_IGN) ::sigaction(kSignals[i], &before[i], nullptr);
    quietFd = -1;
  }
  QuietTerminal(const QuietTerminal&) = delete;
  QuietTerminal& operator=(const QuietTerminal&) = delete;
};

}  // namespace passphrase_detail

// The first line read from `fd` (its end of line dropped), at most `limit` bytes.
// When `fd` is a terminal, `prompt` is written to the terminal first and the line is
// read with echo switched off (and switched back on afterwards, also when the read
// fails, and before a signal ends or stops the program).
inline PassphraseRead ReadPassphraseLine(int fd, const char* prompt, std::string* out,
                                         size_t limit = kPassphraseLineLimit) {
  out->clear();
  termios saved{};
  const bool terminal = ::isatty(fd) == 1 && ::tcgetattr(fd, &saved) == 0;
  std::optional<passphrase_detail::QuietTerminal> echoOff;
  int tty = -1;
  if (terminal) {
    // Echo off first: nothing typed once the prompt shows is echoed.
    echoOff.emplace(fd, saved);
    // The prompt goes to the terminal itself, so that a redirected output keeps
    // only the program's answers.
    tty = ::open("/dev/tty", O_WRONLY | O_CLOEXEC);
    passphrase_detail::promptFd = tty >= 0 ? tty : 2;
    const ssize_t written = ::write(passphrase_detail::promptFd, prompt, std::char_traits<char>::length(prompt));
    (void)written;
  }
  bool tooLong = false, lineEnded = false;
  for (;;) {
    char c = 0;
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') {
      lineEnded = n > 0;
      break;
    }
    if (out->size() >= limit) {
      tooLong = true;
      break;
    }
    out->push_back(c);
  }
  if (terminal) {
    // An end of input typed at the prompt (Ctrl-D) echoes no line break: the prompt's
    // line is ended here.
    if (!lineEnded && !tooLong) {
      const ssize_t written = ::write(passphrase_detail::promptFd, "\n", 1);
      (void)written;
    }
    passphrase_detail::promptFd = -1;
    if (tty >= 0) ::close(tty);
  }
  echoOff.reset();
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
