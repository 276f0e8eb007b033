#include "DriverFiles.h"

#include <qz/platform.h>
#include <qz/registry.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>
#include <sys/file.h>

namespace qz {

namespace {

DWORD ErrorFromErrno(int e) {
  switch (e) {
    case ENOENT: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case ENOSPC: return ERROR_DISK_FULL;
    default: return ERROR_CANTWRITE;
  }
}

void MakeFolders(const std::string& path) {
  for (size_t pos = path.find('/', 1);; pos = path.find('/', pos + 1)) {
    ::mkdir(path.substr(0, pos).c_str(), 0700);
    if (pos == std::string::npos) break;
  }
}

// Whether `to` already is `from`: a link to it, or a copy with the same bytes.
bool AlreadyPlaced(const std::string& from, const std::string& to) {
  char link[4096];
  const ssize_t n = ::readlink(to.c_str(), link, sizeof link);
  if (n >= 0) return size_t(n) < sizeof link && from == std::string(link, size_t(n));
  struct stat a, b;
  if (::stat(from.c_str(), &a) != 0 || ::stat(to.c_str(), &b) != 0 || !S_ISREG(b.st_mode) || a.st_size != b.st_size)
    return false;
  int fa = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  int fb = ::open(to.c_str(), O_RDONLY | O_CLOEXEC);
  bool same = fa >= 0 && fb >= 0;
  char x[65536], y[65536];
  while (same) {
    const ssize_t ra = ::read(fa, x, sizeof x);
    const ssize_t rb = ra > 0 ? ::read(fb, y, size_t(ra)) : 0;
    if (ra <= 0) {
      same = ra == 0;
      break;
    }
    same = rb == ra && std::memcmp(x, y, size_t(ra)) == 0;
  }
  if (fa >= 0) ::close(fa);
  if (fb >= 0) ::close(fb);
  return same;
}

// Copies `from` into the new file `fd`. False with errno set.
bool CopyInto(const std::string& from, int out) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  bool ok = true;
  char buf[65536];
  while (ok) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    for (ssize_t done = 0; ok && done < n;) {
      ssize_t w = ::write(out, buf + done, size_t(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w == 0) errno = ENOSPC;
      ok = w > 0;
      if (ok) done += w;
    }
  }
  const int saved = errno;
  ::close(in);
  errno = saved;
  return ok;
}

// Places `from` at `to`: a link (or, on a file system without links, a copy) is made
// under a name of its own in the destination folder and renamed over `to` when it is
// whole, so a reader of `to` sees the old file or the new one, never a part, and the
// source is only ever opened for reading (a link at `to` is replaced, never written
// through).
bool PlaceFile(const std::string& from, const std::string& to, bool* placed = nullptr) {
  // Files already in place stay: a run that changes nothing replaces nothing.
  if (AlreadyPlaced(from, to)) return true;
  if (placed) *placed = true;
  static unsigned serial = 0;
  const std::string temp = to + ".new-" + std::to_string(::getpid()) + "-" + std::to_string(++serial);
  ::unlink(temp.c_str());
  if (::symlink(from.c_str(), temp.c_str()) != 0) {
    int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (out < 0) return false;
    bool ok = CopyInto(from, out);
    int saved = errno;
    if (::close(out) != 0 && ok) {
      ok = false;
      saved = errno;
    }
    if (!ok) {
      ::unlink(temp.c_str());
      errno = saved;
      return false;
    }
  }
  if (::rename(temp.c_str(), to.c_str()) != 0) {
    const int saved = errno;
    ::unlink(temp.c_str());
    errno = saved;
    return false;
  }
  return true;
}

// No install takes this long: a placement left older than this is a killed install's,
// whichever process has its maker's id now.
constexpr time_t kLeftPlacementSeconds = 3600;

// The process's hold on the machine's installation lock (a file lock, so that it
// holds across processes); nested holders share it.
std::recursive_mutex g_installMutex;
int g_installDepth = 0;
int g_installFd = -1;

}  // namespace

InstallationLock::InstallationLock() {
  g_installMutex.lock();
  BeginRegistryTransaction();
  if (g_installDepth++ > 0) return;
  const std::string root = SystemRoot();
  MakeFolders(root);
  g_installFd = ::open((root + "/install.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (g_installFd >= 0)
    while (::flock(g_installFd, LOCK_EX) != 0 && errno == EINTR) {
    }
}

bool InstallationLock::Commit() {
  if (ended_) return true;
  ended_ = true;
  const LSTATUS e = EndRegistryTransaction();
  if (e == ERROR_SUCCESS) return true;
  SetLastError(e);
  return false;
}

InstallationLock::~InstallationLock() {
  if (!ended_) EndRegistryTransaction();
  if (--g_installDepth == 0 && g_installFd >= 0) {
    ::close(g_installFd);  // releases the lock
    g_installFd = -1;
  }
  g_installMutex.unlock();
}

std::u16string InstallDriverFiles(const std::string& builtFolder, bool* placed) {
  if (placed) *placed = false;
  InstallationLock lock;
  const std::u16string driverFolder = PrinterDriverFolder();
  std::string target = HostPath(driverFolder);
  MakeFolders(target);
  DIR* d = ::opendir(builtFolder.c_str());
  if (!d) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return {};
  }
  DWORD error = ERROR_SUCCESS;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string from = builtFolder + "/" + name;
    struct stat st;
    if (::stat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    names.push_back(name);
    if (!PlaceFile(from, target + "/" + name, placed)) {
      error = ErrorFromErrno(errno);
      OutputDebugStringW((u"install: cannot place " + Widen(from) + u" in the driver folder").c_str());
    }
  }
  ::closedir(d);
  // What a killed install left of placing these files goes.
  RemoveLeftPlacements(target, names, kLeftPlacementSeconds);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return {};
  }
  return driverFolder;
}

bool InstallSystemProgram(const std::string& builtFile, const std::u16string& name) {
  InstallationLock lock;
  const std::string folder = HostPath(SystemDirectory());
  MakeFolders(folder);
  RemoveLeftPlacements(folder, {Narrow(name)}, kLeftPlacementSeconds);
  if (PlaceFile(builtFile, folder + "/" + Narrow(name))) return true;
  SetLastError(ErrorFromErrno(errno));
  return false;
}

bool InstallPrinter(const std::string& builtFolder, const PrinterSetup& setup) {
  InstallationLock lock;
  if (InstallDriverFiles(builtFolder).empty()) return false;
  return RegisterPrinter(setup);
}

}  // namespace qz
