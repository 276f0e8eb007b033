// The names the system gives what it makes for a while: a write in progress beside a
// file, a file made whole under a name of its own before it is put in place, a
// process's folder of its own work. One form, made and read here only:
//
//   ".<stem>.qz~<pid>-<n>.<kind>"
//
// <stem> is the file it stands for (or a work folder's purpose), <pid> the process that
// made it and <n> that process's count, both plain decimal, <kind> lower-case letters
// ("part", "new", "work"). A database made under such a name has SQLite's files beside
// it: the name followed by "-journal", "-wal" or "-shm".
//
// Every sweep of what a process that is gone left goes by this mark and by nothing
// else: a name of any other form, however like one ("plan.new-2024-06.txt"), is the
// user's and is left alone.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qz {

struct OwnName {
  std::string stem;               // the file or purpose it is for
  pid_t maker = 0;                // the process that made it
  unsigned long long serial = 0;  // the maker's count
  std::string kind;               // "part", "new", "work"
  std::string side;               // "", or SQLite's "-journal", "-wal", "-shm"
};

// The longest stem a name keeps (a longer one is cut), so that it fits in a folder.
inline constexpr size_t kOwnNameStemMost = 200;

// The name process `maker` gives its `serial`-th file or folder of `kind` for `stem`.
std::string MakeOwnName(std::string_view stem, std::string_view kind, unsigned long long serial, pid_t maker);
// The same, for this process.
std::string MakeOwnName(std::string_view stem, std::string_view kind, unsigned long long serial);

// The parts of `entry` when it is exactly such a name; nothing for any other name.
std::optional<OwnName> ParseOwnName(std::string_view entry);

// Whether the parsed name stands for the file `name` (whose stem was cut as the maker
// cut it).
bool OwnNameIsFor(const OwnName& own, std::string_view name);

// A process as a file of the system names its maker or holder: its id, when it
// started (clock ticks after the machine started) and its pid namespace. The id alone
// is another process once the maker has ended and the id was given again; in another
// pid namespace the id names another process altogether.
struct ProcessMark {
  pid_t pid = 0;
  unsigned long long start = 0;  // 0: not known
  unsigned long long space = 0;  // the pid namespace's inode; 0: this process's
};
// This process.
ProcessMark ThisProcessMark();
// Process `pid` of this process's pid namespace as it is now; a mark of pid alone when
// there is none.
ProcessMark ProcessMarkOf(pid_t pid);
// "<pid> <start> <space>", and its reading (false for any other text).
std::string ProcessMarkText(const ProcessMark& mark);
bool ReadProcessMark(std::string_view text, ProcessMark* mark);

// Whether the process a mark names lives, as every sweep judges the processes what
// it found names (qz/holds.h's InUse). A process lives while it has not ended, running or stopped (Ctrl-Z, a
// machine's sleep): a process of another pid namespace is never judged gone from
// here, and one whose id another process has now (started later) is gone. The id
// alone (a name that carries no more) is judged in this process's namespace.
bool ProcessLives(const ProcessMark& mark);

// Takes the exclusive lock (flock; `shared`: the shared one) of the file open as `fd`,
// waiting for it as long as it takes: one wait, in the kernel's queue of the lock's
// waiters. A wait of more than about two seconds is said on standard error, once,
// naming the process that holds the lock, however it holds it (the process with the
// locked description among its open files, not the one that took the lock when that
// one has ended) and, as `doing` tells for it (may be empty), what it does:
// "<program>: waiting for process <pid> (<name>, <doing>), which holds <what> (a process
// that is stopped holds it until it goes on); Ctrl-C gives up". False with errno set
// when the lock cannot be taken. With `range`, the lock waited for and taken is that
// lock of the descriptor's open description (F_OFD_SETLKW) instead.
bool WaitForLock(int fd, const std::string& what, const std::function<std::string()>& doing,
                 const struct flock* range = nullptr, bool shared = false);

// The line of a wait (WaitForLock's) for `holder` (0: none could be found, "another
// process"), said on standard error; for waits that cannot wait in the kernel's queue
// (SQLite's own locks, which it asks for again and again).
void SayWaiting(pid_t holder, const std::string& what, const std::function<std::string()>& doing);

}  // namespace qz
