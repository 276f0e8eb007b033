#include "DriverFiles.h"

#include <qz/platform.h>
#include <qz/registry.h>
#include <qz/userfile.h>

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

// Folders are made as every user's folder is (qz/userfile.h).
void MakeFolders(const std::string& path) { (void)MakeUserFolder(path); }

class Closer {
 public:
  explicit Closer(int fd) : fd_(fd) {}
  ~Closer() {
    if (fd_ >= 0) ::close(fd_);
  }
  Closer(const Closer&) = delete;
  Closer& operator=(const Closer&) = delete;

 private:
  int fd_;
};

// Whether the entry `name` of the folder `dir` already is `from`: a link to it, or a
// copy with the same bytes (`current`: the entry opened as a plain file, or -1).
bool AlreadyPlaced(const std::string& from, int dir, const std::string& name, int current) {
  char link[4096];
  const ssize_t n = ::readlinkat(dir, name.c_str(), link, sizeof link);
  if (n >= 0) return size_t(n) < sizeof link && from == std::string(link, size_t(n));
  if (current < 0) return false;
  const int fa = OpenUserFileToRead(from, nullptr);
  const Closer closeA(fa);
  struct stat a, b;
  if (fa < 0 || ::fstat(fa, &a) != 0 || ::fstat(current, &b) != 0 || a.st_size != b.st_size) return false;
  char x[65536], y[65536];
  for (;;) {
    const ssize_t ra = ::read(fa, x, sizeof x);
    if (ra <= 0) return ra == 0;
    ssize_t rb = 0;
    while (rb < ra) {
      const ssize_t got = ::read(current, y + rb, size_t(ra - rb));
      if (got <= 0) return false;
      rb += got;
    }
    if (std::memcmp(x, y, size_t(ra)) != 0) return false;
  }
}

// Places `from` at `to`: a link is made under a name of its own in the destination
// folder and renamed over `to`, so a reader of `to` sees the old file or the new one,
// never a part, and the source is only ever opened for reading. The destination folder
// is reached as the system's own (qz/userfile.h: a folder of the user's that nobody
// else may change) and its entry is taken as it is: a link there is replaced, never
// followed. On a file system without links the file is copied by the one writer.
// ERROR_SUCCESS, or the error.
DWORD PlaceFile(const std::string& from, const std::string& to, bool* placed = nullptr) {
  FileOutcome outcome;
  int dir = -1;
  std::string name;
  const int current = OpenUserFileToRead(to, &outcome, true, &dir, &name);
  const Closer closeDir(dir), closeCurrent(current);
  if (dir < 0) {
    OutputDebugStringW((u"install: " + Widen(outcome.words)).c_str());
    return outcome.ok() ? DWORD(ERROR_ACCESS_DENIED) : outcome.error;
  }
  // Files already in place stay: a run that changes nothing replaces nothing.
  if (AlreadyPlaced(from, dir, name, current)) return ERROR_SUCCESS;
  if (placed) *placed = true;
  static unsigned serial = 0;
  const std::string temp = name + ".new-" + std::to_string(::getpid()) + "-" + std::to_string(++serial);
  ::unlinkat(dir, temp.c_str(), 0);
  if (::symlinkat(from.c_str(), dir, temp.c_str()) == 0) {
    if (::renameat(dir, temp.c_str(), dir, name.c_str()) == 0) return ERROR_SUCCESS;
    const int saved = errno;
    ::unlinkat(dir, temp.c_str(), 0);
    return ErrorFromErrno(saved);
  }
  // No link could be made: the file's bytes, written whole by the one writer (which
  // would follow a link at `to`: one there is left as it is).
  const int linkError = errno;
  struct stat there;
  if (::fstatat(dir, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(there.st_mode))
    return ErrorFromErrno(linkError);
  const FileOutcome written = WriteUserFile(
      to,
      [&from](int out) {
        const int in = OpenUserFileToRead(from, nullptr);
        if (in < 0) return EACCES;
        const int e = CopyFully(in, out);
        ::close(in);
        return e;
      },
      0700, Writer::SystemsOwn);
  return written.error;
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
    if (const DWORD e = PlaceFile(from, target + "/" + name, placed); e != ERROR_SUCCESS) {
      error = e;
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
  const DWORD e = PlaceFile(builtFile, folder + "/" + Narrow(name));
  if (e == ERROR_SUCCESS) return true;
  SetLastError(e);
  return false;
}

bool InstallPrinter(const std::string& builtFolder, const PrinterSetup& setup) {
  InstallationLock lock;
  if (InstallDriverFiles(builtFolder).empty()) return false;
  return RegisterPrinter(setup);
}

}  // namespace qz
