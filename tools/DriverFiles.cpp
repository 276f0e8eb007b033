#include "DriverFiles.h"

#include <qz/machineroot.h>
#include <qz/ownname.h>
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
// copy with the same bytes, a plain file of the user's or the system's.
bool AlreadyPlaced(const std::string& from, int dir, const std::string& name) {
  char link[4096];
  const ssize_t n = ::readlinkat(dir, name.c_str(), link, sizeof link);
  if (n >= 0) return size_t(n) < sizeof link && from == std::string(link, size_t(n));
  if (errno != EINVAL) return false;  // nothing there, or no entry to read
  // Opened without waiting (a pipe there has no writer) and judged on the descriptor.
  const int current = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  const Closer closeCurrent(current);
  struct stat b;
  if (current < 0 || ::fstat(current, &b) != 0 || !S_ISREG(b.st_mode) || (b.st_uid != ::geteuid() && b.st_uid != 0))
    return false;
  const int fa = OpenUserFileToRead(from, nullptr);
  const Closer closeA(fa);
  struct stat a;
  if (fa < 0 || ::fstat(fa, &a) != 0 || a.st_size != b.st_size) return false;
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

// The folder that holds `to`, reached as the system's own (qz/userfile.h: a folder of
// the user's that nobody else may change) and made, with any folder above it, when it
// cannot be reached: its descriptor, and the entry's name in it; -1 with the error when
// it cannot be reached. Its caller closes the descriptor.
int OpenPlacementFolder(const std::string& to, std::string* name, DWORD* error) {
  FileOutcome outcome;
  int dir = -1;
  int current = OpenUserFileToRead(to, &outcome, true, &dir, name);
  if (dir < 0) {
    MakeFolders(to.substr(0, to.rfind('/')));
    current = OpenUserFileToRead(to, &outcome, true, &dir, name);
  }
  if (current >= 0) ::close(current);
  if (dir < 0) {
    OutputDebugStringW((u"install: " + Widen(outcome.words)).c_str());
    *error = outcome.ok() ? DWORD(ERROR_ACCESS_DENIED) : outcome.error;
  }
  return dir;
}

// Places `from` as the entry `name` of the folder `dir` (whose path is `folder`): a
// link is made under a name of its own in the folder and renamed over the entry, so a
// reader sees the old file or the new one, never a part, and the source is only ever
// opened for reading. The entry is taken as it is: a link there is replaced, never
// followed. On a file system without links the file is copied by the one writer.
// ERROR_SUCCESS, or the error.
DWORD PlaceFileAt(const std::string& from, int dir, const std::string& folder, const std::string& name,
                  bool* placed) {
  // Files already in place stay: a run that changes nothing replaces nothing.
  if (AlreadyPlaced(from, dir, name)) return ERROR_SUCCESS;
  if (placed) *placed = true;
  static unsigned serial = 0;
  const std::string temp = MakeOwnName(name, "new", ++serial);
  ::unlinkat(dir, temp.c_str(), 0);
  if (::symlinkat(from.c_str(), dir, temp.c_str()) == 0) {
    if (::renameat(dir, temp.c_str(), dir, name.c_str()) == 0) return ERROR_SUCCESS;
    const int saved = errno;
    ::unlinkat(dir, temp.c_str(), 0);
    return ErrorFromErrno(saved);
  }
  // No link could be made: the file's bytes, written whole by the one writer (which
  // would follow a link at the entry: one there is left as it is).
  const int linkError = errno;
  struct stat there;
  if (::fstatat(dir, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(there.st_mode))
    return ErrorFromErrno(linkError);
  const FileOutcome written = WriteUserFile(
      folder + "/" + name,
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

// Places `from` at `to`, its folder walked first. ERROR_SUCCESS, or the error.
DWORD PlaceFile(const std::string& from, const std::string& to, bool* placed = nullptr) {
  std::string name;
  DWORD error = ERROR_SUCCESS;
  const int dir = OpenPlacementFolder(to, &name, &error);
  if (dir < 0) return error;
  const Closer closeDir(dir);
  return PlaceFileAt(from, dir, to.substr(0, to.rfind('/')), name, placed);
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
  // In the root's own folder, as its making left it (a root that could not be used
  // has none: nothing is made in it).
  const int root = HeldRootFor(SystemRoot() + "/install.lock", nullptr);
  if (root < 0) return;
  g_installFd = ::openat(root, "install.lock", O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  ::close(root);
  // A holder stopped (Ctrl-Z) holds every later job here: the wait is said, and goes on.
  if (g_installFd >= 0) (void)WaitForLock(g_installFd, SystemRoot() + "/install.lock", [] {
    return std::string("installing the printer");
  });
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
  const std::string target = HostPath(driverFolder);
  DIR* d = ::opendir(builtFolder.c_str());
  if (!d) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return {};
  }
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    if (e->d_type != DT_REG &&
        (::stat((builtFolder + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)))
      continue;
    names.push_back(std::move(name));
  }
  ::closedir(d);
  if (names.empty()) return driverFolder;
  // The driver folder is walked once, and every module placed through the descriptor
  // the walk gave: an installed driver costs a look at each of its entries.
  std::string first;
  DWORD error = ERROR_SUCCESS;
  const int dir = OpenPlacementFolder(target + "/" + names.front(), &first, &error);
  if (dir < 0) {
    SetLastError(error);
    return {};
  }
  const Closer closeDir(dir);
  for (const std::string& name : names) {
    const std::string from = builtFolder + "/" + name;
    if (const DWORD e = PlaceFileAt(from, dir, target, name, placed); e != ERROR_SUCCESS) {
      error = e;
      OutputDebugStringW((u"install: cannot place " + Widen(from) + u" in the driver folder").c_str());
    }
  }
  // What a killed install left of placing these files goes.
  RemoveLeftPlacements(target, names, kLeftPlacementSeconds);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return {};
  }
  return driverFolder;
}

bool DriverFilesInPlace(const std::string& builtFolder, const std::string& launcher, const std::u16string& name) {
  DIR* d = ::opendir(builtFolder.c_str());
  if (!d) return false;
  const std::string target = HostPath(PrinterDriverFolder());
  bool placed = true;
  const int dir = ::open(target.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  while (dirent* e = placed && dir >= 0 ? ::readdir(d) : nullptr) {
    const std::string file = e->d_name;
    struct stat st;
    if (file == "." || file == ".." || ::stat((builtFolder + "/" + file).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
      continue;
    placed = AlreadyPlaced(builtFolder + "/" + file, dir, file);
  }
  ::closedir(d);
  if (dir >= 0) ::close(dir);
  const int system = ::open(HostPath(SystemDirectory()).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  placed = placed && dir >= 0 && system >= 0 && AlreadyPlaced(launcher, system, Narrow(name));
  if (system >= 0) ::close(system);
  return placed;
}

bool InstallSystemProgram(const std::string& builtFile, const std::u16string& name) {
  InstallationLock lock;
  const std::string folder = HostPath(SystemDirectory());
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
