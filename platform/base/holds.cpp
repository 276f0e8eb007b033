// How a process of the system holds what it uses (qz/holds.h).
#include <qz/holds.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace qz {

namespace {

// A lock of the held bytes (kHeldBytes), of `type`, through the descriptor's open
// description.
struct flock HeldBytes(short type) {
  struct flock l {};
  l.l_type = type;
  l.l_whence = SEEK_SET;
  l.l_len = kHeldBytes;
  return l;
}

// A lock as the kernel lists it, in /proc/locks or a descriptor's fdinfo: "<n>: FLOCK
// ADVISORY WRITE <pid> <major>:<minor>:<inode> <start> <end>" (a waiter's line, "<n>:
// -> FLOCK ...", holds nothing and does not read so).
struct Listed {
  char kind[16] = {};  // FLOCK, POSIX, OFDLCK, ...
  bool write = false;
  long long pid = 0;  // -1 for a lock of an open description
  unsigned major = 0, minor = 0;
  unsigned long long inode = 0;
  long long start = 0;
};

bool ReadListed(const char* line, Listed* l) {
  char access[16];
  if (std::sscanf(line, "%*d: %15s %*s %15s %lld %x:%x:%llu %lld", l->kind, access, &l->pid, &l->major, &l->minor,
                  &l->inode, &l->start) != 7)
    return false;
  l->write = std::strcmp(access, "WRITE") == 0;
  return true;
}

bool OnFile(const Listed& l, const struct stat& st) {
  return l.inode == (unsigned long long)st.st_ino && l.major == ::major(st.st_dev) && l.minor == ::minor(st.st_dev);
}

// The machine's lock table, read whole in one go (one read of /proc/locks takes the
// kernel's lock of every file lock once); empty when it cannot be read.
std::string ReadLockTable() {
  std::string text;
  const int fd = ::open("/proc/locks", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char chunk[16384];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(chunk, size_t(n));
  }
  ::close(fd);
  return text;
}

// Calls `each` with every lock the table text lists, until it answers true.
template <class Each>
void ForEachListed(const std::string& table, Each&& each) {
  for (size_t at = 0; at < table.size();) {
    size_t end = table.find('\n', at);
    if (end == std::string::npos) end = table.size();
    Listed l;
    if (ReadListed(std::string(table, at, end - at).c_str(), &l) && each(l)) return;
    at = end + 1;
  }
}

thread_local LockTableLook* t_look = nullptr;

}  // namespace

struct LockTableLook::Table {
  std::vector<std::pair<dev_t, ino_t>> flocked;  // sorted
};

LockTableLook::LockTableLook() : outer_(t_look) { t_look = this; }

LockTableLook::~LockTableLook() {
  t_look = outer_;
  delete table_;
}

namespace {

// Whether a process holds the file (device and inode of `st`) by a flock, as the
// kernel lists the locks: from the look of the sweep in progress when there is one
// (read when its first question needs it), else from a read of its own.
bool FlockedAsListed(const struct stat& st) {
  if (const LockTableLook::Table* table = LockTableLook::Current()) {
    const auto key = std::make_pair(st.st_dev, st.st_ino);
    return std::binary_search(table->flocked.begin(), table->flocked.end(), key);
  }
  bool found = false;
  ForEachListed(ReadLockTable(), [&](const Listed& l) {
    return found = std::strcmp(l.kind, "FLOCK") == 0 && OnFile(l, st);
  });
  return found;
}

}  // namespace

LockTableLook::Table* LockTableLook::Current() {
  LockTableLook* look = t_look;
  if (look == nullptr) return nullptr;
  while (look->outer_ != nullptr) look = look->outer_;  // one look for a sweep of sweeps
  if (look->table_ == nullptr) {
    look->table_ = new Table;
    ForEachListed(ReadLockTable(), [look](const Listed& l) {
      if (std::strcmp(l.kind, "FLOCK") == 0)
        look->table_->flocked.emplace_back(::makedev(l.major, l.minor), ino_t(l.inode));
      return false;
    });
    std::sort(look->table_->flocked.begin(), look->table_->flocked.end());
  }
  return look->table_;
}

bool HoldFile(int fd) {
  const int mode = ::fcntl(fd, F_GETFL);
  if (mode < 0) return false;
  const int access = mode & O_ACCMODE;
  if (access != O_RDONLY && access != O_WRONLY && access != O_RDWR) return errno = EBADF, false;
  struct flock l = HeldBytes(access == O_WRONLY ? F_WRLCK : F_RDLCK);
  int rc;
  do rc = ::fcntl(fd, F_OFD_SETLK, &l);
  while (rc != 0 && errno == EINTR);
  return rc == 0;
}

bool HeldByAProcess(int fd) {
  // Every lock of a description or a process (HoldFile's among them) answers the
  // question of the lock a writer would take, asked of the file alone; only a flock,
  // which that question does not see, is looked for in the kernel's list.
  struct flock probe = HeldBytes(F_WRLCK);
  if (::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK) return true;
  struct stat st;
  return ::fstat(fd, &st) == 0 && FlockedAsListed(st);
}

bool InUse(int fd, std::initializer_list<ProcessMark> users) {
  for (const ProcessMark& user : users)
    if (ProcessLives(user)) return true;
  return fd >= 0 && HeldByAProcess(fd);
}

namespace {

// Whether process `pid` (a name in /proc) has the file open under a lock that `match`
// accepts, as its descriptors' fdinfo lists their locks.
template <class Match>
bool HoldsListedLock(const char* pid, const Match& match) {
  const std::string fdinfo = std::string("/proc/") + pid + "/fdinfo";
  DIR* fds = ::opendir(fdinfo.c_str());
  if (fds == nullptr) return false;
  bool holds = false;
  while (const dirent* f = holds ? nullptr : ::readdir(fds)) {
    if (f->d_name[0] == '.') continue;
    const int fd = ::openat(::dirfd(fds), f->d_name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char text[4096];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) continue;
    text[n] = 0;
    for (const char* line = std::strstr(text, "lock:"); !holds && line != nullptr;
         line = std::strstr(line + 5, "lock:")) {
      Listed l;
      holds = ReadListed(line + 5, &l) && match(l);
    }
  }
  ::closedir(fds);
  return holds;
}

// The process holding a lock that `match` accepts: `first` when it is one (checked
// against its own open files), else the first of the processes this one may look at
// found holding it; 0 when none is.
template <class Match>
pid_t ListedHolder(pid_t first, const Match& match) {
  if (first > 0 && HoldsListedLock(std::to_string(first).c_str(), match)) return first;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return 0;
  pid_t holder = 0;
  while (const dirent* p = holder == 0 ? ::readdir(proc) : nullptr)
    if (p->d_name[0] >= '1' && p->d_name[0] <= '9' && std::atoi(p->d_name) != first &&
        HoldsListedLock(p->d_name, match))
      holder = pid_t(std::atoi(p->d_name));
  ::closedir(proc);
  return holder;
}

}  // namespace

pid_t LockHolder(const struct stat& st, bool writers) {
  // The kernel lists a flock under the process that took it, which may have ended
  // while a program it started holds the lock on: the holder is the process with the
  // lock among its open files.
  pid_t taker = 0;
  auto flocked = [&st, writers](const Listed& l) {
    return std::strcmp(l.kind, "FLOCK") == 0 && OnFile(l, st) && (l.write || !writers);
  };
  ForEachListed(ReadLockTable(), [&](const Listed& l) {
    if (!flocked(l)) return false;
    taker = pid_t(l.pid);
    return true;
  });
  return taker == 0 ? 0 : ListedHolder(taker, flocked);
}

pid_t ProcessLockHolder(const struct stat& st) {
  const long long self = ::getpid();
  pid_t holder = 0;
  ForEachListed(ReadLockTable(), [&](const Listed& l) {
    if (std::strcmp(l.kind, "POSIX") == 0 && l.write && l.pid > 0 && l.pid != self && OnFile(l, st))
      holder = pid_t(l.pid);
    return holder != 0;
  });
  return holder;
}

pid_t RangeHolder(int fd, const struct flock& wanted) {
  struct flock probe = wanted;
  struct stat st;
  if (::fcntl(fd, F_OFD_GETLK, &probe) != 0 || probe.l_type == F_UNLCK || ::fstat(fd, &st) != 0) return 0;
  // A process's own lock names it; a lock of an open description names no process, and
  // is found by its start among the processes' open files.
  if (probe.l_pid > 0) return probe.l_pid;
  const long long start = probe.l_start;
  return ListedHolder(0, [&st, start](const Listed& l) {
    return std::strcmp(l.kind, "OFDLCK") == 0 && OnFile(l, st) && l.start == start;
  });
}

}  // namespace qz
