// How a process of the system holds what it uses (qz/holds.h).
#include <qz/holds.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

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

}  // namespace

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

namespace {

// Whether a process holds the file (device and inode of `st`) by a flock, as the
// kernel lists the locks; *holder its id where this pid namespace sees it, else 0.
bool FlockOn(const struct stat& st, pid_t* holder) {
  *holder = 0;
  FILE* locks = std::fopen("/proc/locks", "re");
  if (locks == nullptr) return false;
  char line[256];
  bool found = false;
  while (!found && std::fgets(line, sizeof line, locks)) {
    char kind[16], mode[16], access[16];
    int pid = 0;
    unsigned major = 0, minor = 0;
    unsigned long long inode = 0;
    // A waiter's line ("<n>: -> FLOCK ...") holds nothing and does not read so.
    found = std::sscanf(line, "%*d: %15s %15s %15s %d %x:%x:%llu", kind, mode, access, &pid, &major, &minor,
                        &inode) == 7 &&
            std::strcmp(kind, "FLOCK") == 0 && inode == (unsigned long long)st.st_ino &&
            major == ::major(st.st_dev) && minor == ::minor(st.st_dev);
    if (found && pid > 0) *holder = pid_t(pid);
  }
  std::fclose(locks);
  return found;
}

}  // namespace

pid_t LockHolder(const struct stat& st) {
  pid_t holder = 0;
  FlockOn(st, &holder);
  return holder;
}

bool HeldByAProcess(int fd) {
  // Every lock of a description or a process (HoldFile's among them) answers the
  // question of the lock a writer would take; a flock is found as the kernel lists it.
  struct flock probe = HeldBytes(F_WRLCK);
  if (::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK) return true;
  struct stat st;
  pid_t holder = 0;
  return ::fstat(fd, &st) == 0 && FlockOn(st, &holder);
}

bool InUse(int fd, std::initializer_list<ProcessMark> users) {
  for (const ProcessMark& user : users)
    if (ProcessLives(user)) return true;
  return fd >= 0 && HeldByAProcess(fd);
}

}  // namespace qz
