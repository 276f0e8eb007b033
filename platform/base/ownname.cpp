// The system's own names for what it makes for a while (qz/ownname.h).
#include <qz/ownname.h>
#include <qz/digits.h>

#include <qz/holds.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>

namespace qz {

namespace {

// Builds and parses hidden file names that carry their maker's process id, and tells whether a
// marked process still runs, and waits for file locks while naming the holder. MakeOwnName and
// ParseOwnName share one spelling, so a change to one needs the same change in the other;
// ProcessMarkText and ReadProcessMark are such a pair too. A process mark joins the id with a
// start time and a pid namespace, because an id alone can be reused; ProcessLives compares all
// three with what /proc shows now. WaitForLock queues in the kernel while a second thread reports
// through SayWaiting.
constexpr std::string_view kMark = ".qz~";
constexpr std::string_view kSides[] = {"-journal", "-wal", "-shm"};

// Plain decimal (qz::ReadDigits, and no leading zero: a name has one spelling) of at
// most `largest`; nothing otherwise.
std::optional<unsigned long long> Decimal(std::string_view digits, unsigned long long largest) {
  uint64_t value = 0;
  if ((digits.size() > 1 && digits[0] == '0') || !qz::ReadDigits(digits, &value, largest)) return std::nullopt;
  return value;
}

std::string_view CutStem(std::string_view stem) { return stem.substr(0, kOwnNameStemMost); }

}  // namespace

// Stem "a.db", kind "tmp", serial 7 and maker 42 give ".a.db.qz~42-7.tmp". ParseOwnName accepts
// the result only if the stem is not empty, the kind is all lower-case letters and the maker is
// above zero.
std::string MakeOwnName(std::string_view stem, std::string_view kind, unsigned long long serial, pid_t maker) {
  std::string name = ".";
  name += CutStem(stem);
  name += kMark;
  name += std::to_string(maker) + "-" + std::to_string(serial) + ".";
  name += kind;
  return name;
}

std::string MakeOwnName(std::string_view stem, std::string_view kind, unsigned long long serial) {
  return MakeOwnName(stem, kind, serial, ::getpid());
}

// Works from the end inwards: ".a.db.qz~42-7.tmp-journal" loses "-journal", then "tmp" after the
// last dot, and "a.db.qz~42-7" is left to split at the mark.
std::optional<OwnName> ParseOwnName(std::string_view entry) {
  if (entry.size() < 2 || entry[0] != '.') return std::nullopt;
  OwnName own;
  // The side ending must go first: its '-' would make the kind fail the letters-only test below.
  for (const std::string_view side : kSides)
    if (entry.size() > side.size() && entry.substr(entry.size() - side.size()) == side) {
      own.side = entry.substr(entry.size() - side.size());
      entry.remove_suffix(side.size());
      break;
    }
  const size_t dot = entry.rfind('.');
  // The only dot left is the leading one, so there is no kind.
  if (dot == 0) return std::nullopt;
  own.kind = entry.substr(dot + 1);
  if (own.kind.empty() || own.kind.find_first_not_of("abcdefghijklmnopqrstuvwxyz") != std::string_view::npos)
    return std::nullopt;
  const std::string_view body = entry.substr(1, dot - 1);  // "<stem>.qz~<pid>-<n>"
  // The last mark counts, as a stem may itself contain the same characters.
  const size_t mark = body.rfind(kMark);
  if (mark == std::string_view::npos || mark == 0) return std::nullopt;
  own.stem = body.substr(0, mark);
  const std::string_view numbers = body.substr(mark + kMark.size());
  const size_t dash = numbers.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto pid = Decimal(numbers.substr(0, dash), unsigned(std::numeric_limits<pid_t>::max()));
  const auto serial = Decimal(numbers.substr(dash + 1), std::numeric_limits<unsigned long long>::max() / 10);
  if (!pid || !serial || *pid == 0) return std::nullopt;
  own.maker = pid_t(*pid);
  own.serial = *serial;
  return own;
}

// The name is cut as MakeOwnName cuts it, so long names that agree in their first kOwnNameStemMost
// characters all match.
bool OwnNameIsFor(const OwnName& own, std::string_view name) { return own.stem == CutStem(name); }

namespace {

// The inode number identifies the pid namespace; 0 stands for unknown.
unsigned long long ThisSpace() {
  struct stat st;
  return ::stat("/proc/self/ns/pid", &st) == 0 ? (unsigned long long)st.st_ino : 0;
}

// The start and state of process `pid` of this namespace (/proc/<pid>/stat); false
// when there is none.
bool ReadStart(pid_t pid, unsigned long long* start, char* state) {
  char path[40], text[1024];
  std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return false;
  text[n] = 0;
  // The program's name, in parentheses, may hold anything: the fields follow its last ')'.
  const char* at = std::strrchr(text, ')');
  if (at == nullptr || at[1] != ' ') return false;
  *state = at[2];
  at += 2;
  // Starts at the state, field 3, and steps over 19 spaces to field 22, the start time.
  for (int field = 3; field < 22; ++field) {
    at = std::strchr(at, ' ');
    if (at == nullptr) return false;
    ++at;
  }
  char* end = nullptr;
  *start = std::strtoull(at, &end, 10);
  return end != at;
}

}  // namespace

// The mark is read once and kept. After a fork the child still holds its parent's copy, so it
// reads its own mark anew at each call.
ProcessMark ThisProcessMark() {
  static const ProcessMark me = [] {
    ProcessMark mark = ProcessMarkOf(::getpid());
    mark.space = ThisSpace();
    return mark;
  }();
  // A child made by fork has an id of its own.
  if (me.pid != ::getpid()) {
    ProcessMark mark = ProcessMarkOf(::getpid());
    mark.space = ThisSpace();
    return mark;
  }
  return me;
}

// A start of 0 means it could not be read; ProcessLives then goes by the id alone.
ProcessMark ProcessMarkOf(pid_t pid) {
  ProcessMark mark{pid, 0, 0};
  char state = 0;
  if (!ReadStart(pid, &mark.start, &state)) mark.start = 0;
  mark.space = ThisSpace();
  return mark;
}

std::string ProcessMarkText(const ProcessMark& mark) {
  return std::to_string(mark.pid) + " " + std::to_string(mark.start) + " " + std::to_string(mark.space);
}

// Takes the three numbers in the order ProcessMarkText writes them, with one space between. The
// third field is all the remaining text, and the mark is left untouched on failure.
bool ReadProcessMark(std::string_view text, ProcessMark* mark) {
  unsigned long long fields[3];
  for (int i = 0; i < 3; ++i) {
    const size_t space = i < 2 ? text.find(' ') : text.size();
    if (space == std::string_view::npos) return false;
    const auto value = Decimal(text.substr(0, space), i == 0 ? unsigned(std::numeric_limits<pid_t>::max())
                                                              : std::numeric_limits<unsigned long long>::max() / 10);
    if (!value) return false;
    fields[i] = *value;
    text.remove_prefix(i < 2 ? space + 1 : space);
  }
  if (fields[0] == 0) return false;
  *mark = ProcessMark{pid_t(fields[0]), fields[1], fields[2]};
  return true;
}

bool ProcessLives(const ProcessMark& mark) {
  if (mark.pid <= 0) return false;
  static const unsigned long long here = ThisSpace();
  // An id from another namespace cannot be looked up here, so its process counts as living.
  if (mark.space != 0 && mark.space != here) return true;
  unsigned long long start = 0;
  char state = 0;
  // Without a readable stat entry, only ESRCH proves the process gone; a refusal such as EPERM
  // still means it exists.
  if (!ReadStart(mark.pid, &start, &state)) return !(::kill(mark.pid, 0) != 0 && errno == ESRCH);
  // A zombie has ended; a process started after the mark was made is another.
  if (state == 'Z' || state == 'X') return false;
  return mark.start == 0 || start == mark.start;
}

namespace {

std::string ProgramName(pid_t pid) {
  char path[40], name[64] = {};
  std::snprintf(path, sizeof path, "/proc/%d/comm", int(pid));
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "gone";
  const ssize_t n = ::read(fd, name, sizeof name - 1);
  ::close(fd);
  std::string text(name, n > 0 ? size_t(n) : 0);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

// With a known holder the text reads like "process 42 (backup, copying)"; the job is asked for
// only then, and an empty one is left out.
void SayWaiting(pid_t holder, const std::string& what, const std::function<std::string()>& doing) {
  std::string who = holder > 0 ? "process " + std::to_string(holder) + " (" + ProgramName(holder) : "another process";
  if (holder > 0) {
    const std::string job = doing ? doing() : std::string();
    who += (job.empty() ? "" : ", " + job) + ")";
  }
  const std::string line = std::string(program_invocation_short_name) + ": waiting for " + who + ", which holds " +
                           what + " (a process that is stopped holds it until it goes on); Ctrl-C gives up\n";
  (void)!::write(STDERR_FILENO, line.data(), line.size());
}

// Returns true once the lock is held, or false with errno set. Without a range it locks the whole
// file by flock; with one, the kind of lock comes from the range itself, and shared is not used.
bool WaitForLock(int fd, const std::string& what, const std::function<std::string()>& doing,
                 const struct flock* range, bool shared) {
  // The lock, taken without waiting or waiting for it in the kernel's queue.
  auto take = [fd, range, shared](bool wait) {
    if (range == nullptr) return ::flock(fd, (shared ? LOCK_SH : LOCK_EX) | (wait ? 0 : LOCK_NB)) == 0;
    struct flock l = *range;
    return ::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &l) == 0;
  };
  for (;;) {
    if (take(false)) return true;
    if (errno != EINTR) break;
  }
  // These codes mean that another holder has the lock; any other error ends the call at once.
  if (errno != EWOULDBLOCK && errno != EAGAIN && errno != EACCES) return false;
  // One wait in the queue; beside it, a watcher says after a moment who holds the lock,
  // unless the wait has ended by then.
  struct Watch {
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
  } watch;
  std::thread watcher([&] {
    std::unique_lock<std::mutex> hold(watch.lock);
    // A wait that ends within two seconds prints nothing.
    if (watch.ended.wait_for(hold, std::chrono::seconds(2), [&] { return watch.done; })) return;
    // The holder, looked for again for a moment while the lock changes hands (found
    // between two holders, or held where this process may not look).
    pid_t holder = 0;
    // Up to 20 looks with 50 ms between them, about a second in all; if none finds a holder, the
    // message says "another process".
    for (int look = 0; holder == 0 && look < 20; ++look) {
      if (look > 0 && watch.ended.wait_for(hold, std::chrono::milliseconds(50), [&] { return watch.done; })) return;
      // Released during the lookup so that the waiting thread can set done meanwhile; done is
      // therefore checked again after relocking.
      hold.unlock();
      struct stat st;
      if (range != nullptr) {
        struct flock wanted = *range;
        holder = RangeHolder(fd, wanted);
      } else {
        holder = ::fstat(fd, &st) == 0 ? LockHolder(st, shared) : 0;
      }
      hold.lock();
      if (watch.done) return;
    }
    // Runs on the watcher thread with watch.lock held, so doing must be callable from there, and
    // WaitForLock does not return until the message is written.
    SayWaiting(holder, what, doing);
  });
  bool taken;
  // A signal handler that interrupts the wait does not end it.
  while (!(taken = take(true)) && errno == EINTR) {
  }
  // Saved because the unlocking and joining below may change errno, which the caller reads after a
  // failure.
  const int error = errno;
  {
    std::lock_guard<std::mutex> hold(watch.lock);
    watch.done = true;
  }
  watch.ended.notify_one();
  // The watcher uses locals of this call by reference, so it must finish before they go away.
  watcher.join();
  errno = error;
  return taken;
}

}  // namespace qz
