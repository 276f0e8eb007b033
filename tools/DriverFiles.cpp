#include "DriverFiles.h"

#include <qz/platform.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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
    ::mkdir(path.substr(0, pos).c_str(), 0777);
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

bool PlaceFile(const std::string& from, const std::string& to, bool* placed = nullptr) {
  // Files already in place stay: a run that changes nothing replaces nothing.
  if (AlreadyPlaced(from, to)) return true;
  if (placed) *placed = true;
  ::unlink(to.c_str());
  if (::symlink(from.c_str(), to.c_str()) == 0) return true;
  // A file system without links: copy.
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
  bool ok = out >= 0;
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
      ok = w > 0;
      if (ok) done += w;
    }
  }
  ::close(in);
  if (out >= 0 && ::close(out) != 0) ok = false;
  if (!ok) ::unlink(to.c_str());
  return ok;
}

}  // namespace

std::u16string InstallDriverFiles(const std::string& builtFolder, bool* placed) {
  if (placed) *placed = false;
  const std::u16string driverFolder = PrinterDriverFolder();
  std::string target = HostPath(driverFolder);
  MakeFolders(target);
  DIR* d = ::opendir(builtFolder.c_str());
  if (!d) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return {};
  }
  DWORD error = ERROR_SUCCESS;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string from = builtFolder + "/" + name;
    struct stat st;
    if (::stat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (!PlaceFile(from, target + "/" + name, placed)) {
      error = ErrorFromErrno(errno);
      OutputDebugStringW((u"install: cannot place " + Widen(from) + u" in the driver folder").c_str());
    }
  }
  ::closedir(d);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return {};
  }
  return driverFolder;
}

bool InstallSystemProgram(const std::string& builtFile, const std::u16string& name) {
  const std::string folder = HostPath(SystemDirectory());
  MakeFolders(folder);
  if (PlaceFile(builtFile, folder + "/" + Narrow(name))) return true;
  SetLastError(ErrorFromErrno(errno));
  return false;
}

bool InstallPrinter(const std::string& builtFolder, const PrinterSetup& setup) {
  if (InstallDriverFiles(builtFolder).empty()) return false;
  return RegisterPrinter(setup);
}

}  // namespace qz
