// Files, folders and temporary files on Windows paths.
#include <processthreadsapi.h>
#include <qz/platform.h>
#include <qz/spooler.h>

#include "FileSecurity.h"
#include "HandleIdentity.h"
#include "MadeTempFiles.h"
#include "PathWalk.h"

#include <qz/digits.h>
#include <qz/fileidentity.h>
#include <qz/holds.h>
#include <qz/machineroot.h>
#include <qz/ownname.h>
#include <qz/userfile.h>

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <map>
#include <optional>
#include <string_view>
#include <vector>
#include <mutex>

#ifndef FILE_ATTRIBUTE_DEVICE
#define FILE_ATTRIBUTE_DEVICE 0x00000040
#endif

namespace {

// The temporary files this process has made (GetTempFileNameW) and not yet deleted or
// moved: each is held by a shared lock of its own descriptor (a lock of the open file,
// so that it holds for every process that inherited it), so that no sweep of another
// process takes it away while it is at work; the file's identity as made beside it.
struct HeldFile {
  int fd = -1;
  qz::FileIdentity file;
};
std::mutex g_heldLock;
std::map<std::string, HeldFile>& HeldTempFiles() {
  static auto* held = new std::map<std::string, HeldFile>;  // never destroyed: files close at exit
  return *held;
}

// Lets go of the holds whose file is gone from its name: deleted, moved away or
// replaced by another process (a journal its player deleted, a file the spooler
// delivered over): the hold is for the file at work, not for the process's life.
void ReleaseFilesGone() {
  for (auto it = HeldTempFiles().begin(); it != HeldTempFiles().end();) {
    qz::FileIdentity named;
    if (qz::ReadIdentity(AT_FDCWD, it->first.c_str(), AT_SYMLINK_NOFOLLOW, &named) && named == it->second.file) {
      ++it;
      continue;
    }
    ::close(it->second.fd);
    it = HeldTempFiles().erase(it);
  }
}

// Holds the temporary file `path` of identity `file` through `fd`, a descriptor of it
// open for reading (taken over: kept while the hold lasts, else closed).
void HoldTempFile(const std::string& path, int fd, const qz::FileIdentity& file) {
  if (!qz::HoldFile(fd)) {
    ::close(fd);
    return;
  }
  std::lock_guard<std::mutex> guard(g_heldLock);
  ReleaseFilesGone();
  auto [it, added] = HeldTempFiles().emplace(path, HeldFile{fd, file});
  if (!added) {
    ::close(it->second.fd);
    it->second = HeldFile{fd, file};
  }
}

// The temporary files this thread hands to the next program it starts
// (HandTempFileHold), by their host paths.
thread_local std::vector<std::string> t_handed;

void ReleaseTempFile(const std::string& path) {
  std::lock_guard<std::mutex> guard(g_heldLock);
  auto it = HeldTempFiles().find(path);
  if (it == HeldTempFiles().end()) return;
  ::close(it->second.fd);
  HeldTempFiles().erase(it);
}

// The temporary files the system makes (GetTempFileNameW) in the machine's temporary
// folder are known by their identity, never by their names, which anyone may give a
// file of their own there: each has an entry in the root's own folder "tempfiles", an
// empty file named after the temporary file and its identity, its device, inode and
// birth time ("ZQW1A2B.TMP@fd01.5c3e2.1766000000.123456789"; the device and inode
// alone where the file system keeps no birth time). The birth time tells a file that
// was deleted apart from a later one given the same inode at the same name. An entry
// names no file (no second link), so a deleted file's disk is free at once; deleting
// the file drops its entry, and the sweep drops the entries whose name is gone or
// names another file.
//
// The entry is made before the file has its name (the file is made without one and
// linked to it once entered), so that no file the system made is ever without its
// entry, whenever its maker is stopped; while the file is put at its name the maker
// holds its entry under a lock, and no sweep drops an entry so held. A file that
// cannot be entered (no room for the entry) is not made.
constexpr char kMadeTempFolder[] = "tempfiles";

// Only a name GetTempFileNameW can give ("*.TMP") has an entry to look for.
bool HasTempFileName(const std::string& name) {
  return name.size() > 4 && qz::EqualsNoCase(qz::Widen(name.substr(name.size() - 4)), u".TMP");
}

// The entry of the file `name` (its last component) of identity `id`.
std::string MadeEntryName(std::string name, const qz::FileIdentity& id) {
  name.erase(0, name.rfind('/') + 1);
  char text[96];
  if (id.born)
    std::snprintf(text, sizeof text, "@%llx.%llx.%lld.%u", (unsigned long long)id.device,
                  (unsigned long long)id.inode, (long long)id.birth.tv_sec, unsigned(id.birth.tv_nsec));
  else
    std::snprintf(text, sizeof text, "@%llx.%llx", (unsigned long long)id.device, (unsigned long long)id.inode);
  return name + text;
}

// The file's name and identity an entry holds; false for any other name: an entry is
// read only in the very form MadeEntryName gives it (its numbers in digits alone).
bool ReadMadeEntry(const std::string& entry, std::string* name, qz::FileIdentity* id) {
  const size_t at = entry.rfind('@');
  if (at == 0 || at == std::string::npos) return false;
  *name = entry.substr(0, at);
  std::string_view fields[5];
  size_t count = 0;
  for (std::string_view rest = std::string_view(entry).substr(at + 1);; ++count) {
    if (count == 4) return false;
    const size_t dot = rest.find('.');
    fields[count] = rest.substr(0, dot);
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  uint64_t device = 0, inode = 0, seconds = 0, nanoseconds = 0;
  *id = {};
  id->born = count == 3;
  if ((count != 1 && count != 3) || !qz::ReadDigits(fields[0], &device, std::numeric_limits<dev_t>::max(), 16) ||
      !qz::ReadDigits(fields[1], &inode, std::numeric_limits<ino_t>::max(), 16) ||
      (id->born && (!qz::ReadDigits(fields[2], &seconds, std::numeric_limits<long long>::max()) ||
                    !qz::ReadDigits(fields[3], &nanoseconds, 999999999))))
    return false;
  id->device = dev_t(device);
  id->inode = ino_t(inode);
  id->birth = {time_t(seconds), long(nanoseconds)};
  return *name != "." && *name != ".." && name->find('/') == std::string::npos && MadeEntryName(*name, *id) == entry;
}

// An entry and the file it names are the same made file only where both know when the
// file was born, or neither does: an entry of a file system that keeps no birth time
// is not taken for one of a file that has it.
bool SameMadeFile(const qz::FileIdentity& found, const qz::FileIdentity& entered) {
  return found.born == entered.born && found == entered;
}

// The root's folder of entries (qz::HeldRootFolder): a descriptor the caller does not
// close, or -1 with errno set. The caller holds g_madeLock.
std::mutex g_madeLock;
int MadeTempFolder() { return qz::HeldRootFolder(kMadeTempFolder, nullptr); }

std::string HostFolder(std::u16string_view windowsFolder) {
  std::string host = qz::HostPath(windowsFolder);
  while (host.size() > 1 && host.back() == '/') host.pop_back();
  return host;
}

// Whether the host path `path` names an entry of the machine's temporary folder, its
// name in *name.
bool InMachineTemp(const std::string& path, std::string* name) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash + 1 == path.size()) return false;
  *name = path.substr(slash + 1);
  return path.compare(0, slash, HostFolder(qz::TempDirectory())) == 0;
}

using qz::LinkUnnamed;

// A file made without a name in the folder `name` of `at`, or -1 with errno set;
// *unsupported when the file system makes no file without a name.
int MakeUnnamed(int at, const char* name, mode_t access, bool* unsupported) {
  const int fd = ::openat(at, name, O_TMPFILE | access | O_CLOEXEC, 0600);
  *unsupported = fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL);
  return fd;
}

// Makes the entry `entry` in `entries`, held under a shared lock from before any sweep
// can see it: its descriptor (closed once the file it names is in place), or -1 with
// errno set.
int MakeHeldEntry(int entries, const std::string& entry) {
  bool unsupported = false;
  int fd = MakeUnnamed(entries, ".", O_WRONLY, &unsupported);
  if (fd >= 0) {
    if (!qz::HoldFile(fd) || !LinkUnnamed(fd, entries, entry.c_str())) {
      const int e = errno;
      ::close(fd);
      errno = e;
      return -1;
    }
    return fd;
  }
  if (!unsupported) return -1;
  // A file system without unnamed files: the lock follows the entry at once.
  fd = ::openat(entries, entry.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd >= 0) (void)qz::HoldFile(fd);
  return fd;
}

// Makes the temporary file `name` in the machine's temporary folder `temp` (a host
// path), entered first: a descriptor open for reading and writing with its identity in
// *id, or -1 with errno set (EEXIST: the name is taken). Where the file system cannot
// make a file without a name, the file is made at its name and entered at once.
int MakeEnteredTempFile(const std::string& temp, const std::string& name, qz::FileIdentity* id) {
  std::lock_guard<std::mutex> guard(g_madeLock);
  const int entries = MadeTempFolder();
  if (entries < 0) return -1;
  const std::string path = temp + "/" + name;
  bool unsupported = false;
  int fd = MakeUnnamed(AT_FDCWD, temp.c_str(), O_RDWR, &unsupported);
  const bool named = fd < 0 && unsupported;
  if (named) fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600);
  int e = fd < 0 ? errno : 0;
  std::string entry;
  int held = -1;
  if (e == 0 && !qz::ReadIdentity(fd, id)) e = errno;
  if (e == 0) {
    entry = MadeEntryName(name, *id);
    held = MakeHeldEntry(entries, entry);
    if (held < 0) e = errno;
  }
  if (e == 0 && !named && !LinkUnnamed(fd, AT_FDCWD, path.c_str())) e = errno;
  if (held >= 0) ::close(held);
  if (e != 0) {
    if (held >= 0) ::unlinkat(entries, entry.c_str(), 0);
    if (fd >= 0 && named) ::unlink(path.c_str());
    if (fd >= 0) ::close(fd);
  }
  errno = e;
  return e == 0 ? fd : -1;
}

void DropMadeEntry(const std::string& name, const qz::FileIdentity& id) {
  std::lock_guard<std::mutex> guard(g_madeLock);
  const int folder = MadeTempFolder();
  if (folder >= 0) (void)::unlinkat(folder, MadeEntryName(name, id).c_str(), 0);
}

// Deletes the file at the host path `path` (not a folder), and with it its hold and,
// when the system made it, its entry. 0, or the errno.
int DeleteFileAt(const std::string& path) {
  std::string name;
  qz::FileIdentity id;
  const bool temp = HasTempFileName(path) && InMachineTemp(path, &name) &&
                    qz::ReadIdentity(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, &id);
  if (::unlink(path.c_str()) != 0) return errno;
  ReleaseTempFile(path);
  if (temp && S_ISREG(id.mode)) DropMadeEntry(name, id);
  return 0;
}

struct File : qz::HandleObject {
  int fd = -1;
  std::string hostPath;
  bool deleteOnClose = false;
  bool borrowed = false;  // a standard handle: the process keeps the descriptor
  ~File() override {
    if (fd >= 0 && !borrowed) ::close(fd);
    if (deleteOnClose) (void)DeleteFileAt(hostPath);
  }
};

struct Find : qz::HandleObject {
  std::string folder;
  std::string pattern;
  DIR* dir = nullptr;
  ~Find() override {
    if (dir) closedir(dir);
  }
};

DWORD ErrnoToError(int e) {
  if (qz::IsOutOfRoom(e)) return ERROR_DISK_FULL;
  switch (e) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_FILE_EXISTS;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    default: return ERROR_ACCESS_DENIED;
  }
}

std::string ParentFolder(const std::string& p) {
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? "." : p.substr(0, slash);
}

bool FolderExists(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void FillFindData(const std::string& folder, const char* name, LPWIN32_FIND_DATAW data) {
  std::memset(data, 0, sizeof *data);
  struct stat st;
  std::string full = folder + "/" + name;
  if (stat(full.c_str(), &st) == 0) {
    data->dwFileAttributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
    data->nFileSizeHigh = DWORD(uint64_t(st.st_size) >> 32);
    data->nFileSizeLow = DWORD(st.st_size);
    uint64_t ft = (uint64_t(st.st_mtime) + 11644473600ull) * 10000000ull;
    data->ftLastWriteTime = {DWORD(ft), DWORD(ft >> 32)};
    data->ftCreationTime = data->ftLastAccessTime = data->ftLastWriteTime;
  }
  std::u16string wide = qz::Widen(name);
  if (wide.size() >= MAX_PATH) wide.resize(MAX_PATH - 1);
  std::memcpy(data->cFileName, wide.c_str(), (wide.size() + 1) * sizeof(WCHAR));
}

bool NextMatch(Find& f, LPWIN32_FIND_DATAW data) {
  std::u16string pattern = qz::ToUpper(qz::Widen(f.pattern));
  std::string upattern = qz::Narrow(pattern);
  while (dirent* e = readdir(f.dir)) {
    std::string upper = qz::Narrow(qz::ToUpper(qz::Widen(e->d_name)));
    bool match = fnmatch(upattern.c_str(), upper.c_str(), FNM_NOESCAPE) == 0;
    // "*.*" matches names without a dot too, as on Windows.
    if (!match && upattern == "*.*") match = true;
    if (match) {
      FillFindData(f.folder, e->d_name, data);
      return true;
    }
  }
  return false;
}

// Whether a host path lies in the machine's root, whose files and folders are the
// user's alone.
bool InRoot(const std::string& host) {
  const std::string root = qz::SystemRoot() + "/";
  return host.compare(0, root.size(), root) == 0;
}

}  // namespace

QZAPI HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                         DWORD flags, HANDLE) {
  if (!name || !*name) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  std::string path = qz::HostPath(name);
  if (!FolderExists(ParentFolder(path))) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  int oflags = O_CLOEXEC;
  bool r = access & GENERIC_READ, w = access & GENERIC_WRITE;
  oflags |= (r && w) ? O_RDWR : w ? O_WRONLY : O_RDONLY;
  bool existed = access == 0 ? true : ::access(path.c_str(), F_OK) == 0;
  switch (disposition) {
    case CREATE_NEW: oflags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: oflags |= O_CREAT | O_TRUNC; break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: oflags |= O_CREAT; break;
    case TRUNCATE_EXISTING: oflags |= O_TRUNC; break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return INVALID_HANDLE_VALUE;
  }
  // Opening never waits: a pipe without a writer opens at once, as on Windows.
  const bool ownerOnly = qz::IsOwnerOnly(security);
  const mode_t mode = ownerOnly || InRoot(path) ? 0600 : 0666;
  int fd = -1;
  if (w || (oflags & O_CREAT)) {
    // A file opened to be written is reached as every user's file is written
    // (qz/userfile.h): a link another user may have placed on the way is not followed.
    qz::FileOutcome walked;
    std::string entry;
    const int folder = qz::OpenUserFileFolder(path, &entry, &walked);
    if (folder < 0) {
      SetLastError(walked.error);
      return INVALID_HANDLE_VALUE;
    }
    fd = ::openat(folder, entry.c_str(), oflags | O_NONBLOCK | O_NOFOLLOW, mode);
    const int e = errno;
    ::close(folder);
    errno = e;
  } else {
    fd = ::open(path.c_str(), oflags | O_NONBLOCK, mode);
  }
  if (fd < 0) {
    SetLastError(ErrnoToError(errno));
    return INVALID_HANDLE_VALUE;
  }
  if (const int fl = fcntl(fd, F_GETFL); fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  struct stat st;
  const bool looked = fstat(fd, &st) == 0;
  // Also a file that was there, when it is one the user made: the user's plain file
  // with no other name (a hard link to a file elsewhere keeps that file's mode).
  if (ownerOnly && (oflags & O_CREAT) && looked && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
      st.st_uid == ::geteuid() && (st.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) == 0)
    st.st_mode = (st.st_mode & ~mode_t(07777)) | 0600;
  if (looked && S_ISDIR(st.st_mode)) {
    ::close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  // The file's owner rights are the user's rights on the stand-in machine, also when
  // the host process could read past them (a file without them is one the user's
  // account may not read).
  if (r && looked && S_ISREG(st.st_mode) && !(st.st_mode & S_IRUSR)) {
    ::close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  auto f = std::make_shared<File>();
  f->fd = fd;
  f->hostPath = path;
  f->deleteOnClose = flags & FILE_FLAG_DELETE_ON_CLOSE;
  HANDLE h = qz::AllocHandle(qz::HandleKind::File, f);
  // Windows reports an existing file for CREATE_ALWAYS and OPEN_ALWAYS this way.
  SetLastError((existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS)) ? ERROR_ALREADY_EXISTS
                                                                                        : NO_ERROR);
  return h;
}

QZAPI BOOL CreatePipe(PHANDLE readEnd, PHANDLE writeEnd, LPSECURITY_ATTRIBUTES, DWORD size) {
  if (readEnd == nullptr || writeEnd == nullptr) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
  *readEnd = *writeEnd = nullptr;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return SetLastError(ErrnoToError(errno)), FALSE;
  // A writer that fills the pipe before its reader starts would wait for ever.
  if (size != 0 && ::fcntl(fds[1], F_GETPIPE_SZ) < int(size) && ::fcntl(fds[1], F_SETPIPE_SZ, int(size)) < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return SetLastError(ERROR_NOT_ENOUGH_MEMORY), FALSE;
  }
  HANDLE ends[2];
  for (int i = 0; i < 2; ++i) {
    auto f = std::make_shared<File>();
    f->fd = fds[i];
    ends[i] = qz::AllocHandle(qz::HandleKind::File, f);
  }
  *readEnd = ends[0];
  *writeEnd = ends[1];
  return TRUE;
}

QZAPI BOOL PeekNamedPipe(HANDLE h, LPVOID buffer, DWORD size, LPDWORD read, LPDWORD available, LPDWORD left) {
  auto f = qz::Lookup<File>(h, qz::HandleKind::File);
  struct stat st;
  if (!f || fstat(f->fd, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)))
    return SetLastError(ERROR_INVALID_HANDLE), FALSE;
  if (buffer != nullptr || size != 0) return SetLastError(ERROR_NOT_SUPPORTED), FALSE;
  int held = 0;
  if (::ioctl(f->fd, FIONREAD, &held) != 0) return SetLastError(ErrnoToError(errno)), FALSE;
  if (read) *read = 0;
  if (available) *available = DWORD(std::max(held, 0));
  if (left) *left = 0;
  return TRUE;
}

QZAPI HANDLE GetStdHandle(DWORD which) {
  static std::mutex lock;
  static HANDLE handles[3] = {};
  const int fd = which == STD_INPUT_HANDLE ? 0 : which == STD_OUTPUT_HANDLE ? 1 : which == STD_ERROR_HANDLE ? 2 : -1;
  if (fd < 0) return SetLastError(ERROR_INVALID_PARAMETER), INVALID_HANDLE_VALUE;
  std::lock_guard<std::mutex> guard(lock);
  if (handles[fd] == nullptr || !qz::Lookup<File>(handles[fd], qz::HandleKind::File)) {
    auto f = std::make_shared<File>();
    f->fd = fd;
    f->borrowed = true;
    handles[fd] = qz::AllocHandle(qz::HandleKind::File, f);
  }
  return handles[fd];
}

QZAPI DWORD GetFileType(HANDLE h) {
  auto f = qz::Lookup<File>(h, qz::HandleKind::File);
  struct stat st;
  if (!f || fstat(f->fd, &st) != 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FILE_TYPE_UNKNOWN;
  }
  SetLastError(NO_ERROR);
  if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) return FILE_TYPE_DISK;
  if (S_ISCHR(st.st_mode)) return FILE_TYPE_CHAR;
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return FILE_TYPE_PIPE;
  return FILE_TYPE_UNKNOWN;
}

int qz::HostDescriptor(HANDLE h) {
  auto f = qz::Lookup<File>(h, qz::HandleKind::File);
  return f ? f->fd : -1;
}

QZAPI HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa, DWORD disposition,
                         DWORD flags, HANDLE tmpl) {
  if (!name) return CreateFileW(nullptr, access, share, sa, disposition, flags, tmpl);
  WCHAR wide[MAX_PATH * 4];
  int n = MultiByteToWideChar(CP_ACP, 0, name, -1, wide, MAX_PATH * 4);
  if (n <= 0) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return INVALID_HANDLE_VALUE;
  }
  return CreateFileW(wide, access, share, sa, disposition, flags, tmpl);
}

QZAPI BOOL ReadFile(HANDLE h, LPVOID buf, DWORD n, LPDWORD got, LPOVERLAPPED) {
  auto f = qz::Lookup<File>(h, qz::HandleKind::File);
  if (got) *got = 0;
  if (!f) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  DWORD total = 0;
  while (total < n) {
    ssize_t r = ::read(f->fd, static_cast<BYTE*>(buf) + total, n - total);
    if (r < 0) {
      if (errno == EINTR) continue;
      SetLastError(ERROR_READ_FAULT);
      return FALSE;
    }
    if (r == 0) break;
    total += DWORD(r);
  }
  if (got) *got = total;
  return TRUE;
}

QZAPI BOOL WriteFile(HANDLE h, LPCVOID buf, DWORD n, LPDWORD written, LPOVERLAPPED) {
  if (written) *written = 0;
  auto f = qz::Lookup<File>(h, qz::HandleKind::File);
  if (!f) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  DWORD total = 0;
  while (total < n) {
    ssize_t r = ::write(f->fd, static_cast<const BYTE*>(buf) + total, n - total);
    if (r < 0) {
      if (errno == EINTR) continue;
      if (written) *written = total;
      SetLastError(qz::IsOutOfRoom(errno) ? ERROR_DISK_FULL : ERROR_WRITE_FAULT);
      return FALSE;
    }
    total += DWORD(r);
  }
  if (written) *written = total;
  return TRUE;
}

QZAPI DWORD SetFilePointer(HANDLE h, LONG distance, PLONG high, DWORD method) {
  auto f = qz::Lookup<File>(h, qz::HandleKind::File);
  if (!f) {
    SetLastError(ERROR_INVALID_HANDLE);
    return INVALID_SET_FILE_POINTER;
  }
  int64_t offset = high ? (int64_t(*high) << 32) | uint32_t(distance) : int64_t(distance);
  int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR : SEEK_END;
  off_t pos = ::lseek(f->fd, offset, whence);
  if (pos < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  if (high) *high = LONG(uint64_t(pos) >> 32);
  SetLastError(NO_ERROR);
  return DWORD(pos);
}

QZAPI BOOL SetEndOfFile(HANDLE h) {
  auto f = qz::Lookup<File>(h, qz::HandleKind::File);
  if (!f) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
  off_t pos = ::lseek(f->fd, 0, SEEK_CUR);
  return ftruncate(f->fd, pos) == 0;
}

QZAPI DWORD GetFileSize(HANDLE h, LPDWORD high) {
  auto f = qz::Lookup<File>(h, qz::HandleKind::File);
  struct stat st;
  if (!f || fstat(f->fd, &st) != 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return INVALID_FILE_SIZE;
  }
  if (high) *high = DWORD(uint64_t(st.st_size) >> 32);
  return DWORD(st.st_size);
}

QZAPI BOOL FlushFileBuffers(HANDLE h) {
  auto f = qz::Lookup<File>(h, qz::HandleKind::File);
  if (!f) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
  return fsync(f->fd) == 0;
}

QZAPI BOOL DeleteFileW(LPCWSTR name) {
  if (!name) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
  std::string p = qz::HostPath(name);
  if (FolderExists(p)) return SetLastError(ERROR_ACCESS_DENIED), FALSE;
  if (const int e = DeleteFileAt(p); e != 0) return SetLastError(ErrnoToError(e)), FALSE;
  return TRUE;
}

QZAPI BOOL DeleteFileA(LPCSTR name) {
  if (!name) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
  WCHAR wide[MAX_PATH * 4];
  if (MultiByteToWideChar(CP_ACP, 0, name, -1, wide, MAX_PATH * 4) <= 0) return FALSE;
  return DeleteFileW(wide);
}

QZAPI BOOL CopyFileW(LPCWSTR from, LPCWSTR to, BOOL failIfExists) {
  HANDLE in = CreateFileW(from, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (in == INVALID_HANDLE_VALUE) return FALSE;
  HANDLE out = CreateFileW(to, GENERIC_WRITE, 0, nullptr, failIfExists ? CREATE_NEW : CREATE_ALWAYS, 0, nullptr);
  if (out == INVALID_HANDLE_VALUE) {
    CloseHandle(in);
    return FALSE;
  }
  BYTE buf[65536];
  DWORD got = 0;
  BOOL ok = TRUE;
  while (ok && ReadFile(in, buf, sizeof buf, &got, nullptr) && got > 0) {
    DWORD written;
    ok = WriteFile(out, buf, got, &written, nullptr);
  }
  CloseHandle(in);
  CloseHandle(out);
  return ok;
}

QZAPI BOOL MoveFileW(LPCWSTR from, LPCWSTR to) {
  std::string a = qz::HostPath(from), b = qz::HostPath(to);
  if (::access(b.c_str(), F_OK) == 0) return SetLastError(ERROR_ALREADY_EXISTS), FALSE;
  if (::rename(a.c_str(), b.c_str()) != 0) return SetLastError(ErrnoToError(errno)), FALSE;
  ReleaseTempFile(a);
  return TRUE;
}

QZAPI BOOL MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags) {
  if (!from || !to) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
  if (!(flags & MOVEFILE_REPLACE_EXISTING)) return MoveFileW(from, to);
  std::string a = qz::HostPath(from), b = qz::HostPath(to);
  if (FolderExists(b)) return SetLastError(ERROR_ACCESS_DENIED), FALSE;
  const qz::MadeTempFile made = qz::MadeTempFileAt(AT_FDCWD, b);
  if (::rename(a.c_str(), b.c_str()) != 0) return SetLastError(ErrnoToError(errno)), FALSE;
  ReleaseTempFile(a);
  qz::TakeMadeTempFilesPlace(made, true);
  if (flags & MOVEFILE_WRITE_THROUGH) {
    int dir = ::open(ParentFolder(b).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
  }
  return TRUE;
}

QZAPI BOOL LockFileEx(HANDLE h, DWORD flags, DWORD, DWORD, DWORD, LPOVERLAPPED) {
  auto f = qz::Lookup<File>(h, qz::HandleKind::File);
  if (!f) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
  const bool shared = !(flags & LOCKFILE_EXCLUSIVE_LOCK);
  if (flags & LOCKFILE_FAIL_IMMEDIATELY) {
    while (::flock(f->fd, (shared ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      return SetLastError(errno == EWOULDBLOCK ? ERROR_LOCK_VIOLATION : ErrnoToError(errno)), FALSE;
    }
    return TRUE;
  }
  // Waited for as every wait of the system is, naming its holder after a moment.
  if (!qz::WaitForLock(f->fd, f->hostPath, {}, nullptr, shared)) return SetLastError(ErrnoToError(errno)), FALSE;
  return TRUE;
}

QZAPI BOOL UnlockFileEx(HANDLE h, DWORD, DWORD, DWORD, LPOVERLAPPED) {
  auto f = qz::Lookup<File>(h, qz::HandleKind::File);
  if (!f) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
  if (::flock(f->fd, LOCK_UN) != 0) return SetLastError(ERROR_NOT_LOCKED), FALSE;
  return TRUE;
}

QZAPI DWORD GetFileAttributesW(LPCWSTR name) {
  if (!name) return INVALID_FILE_ATTRIBUTES;
  struct stat st;
  std::string host = qz::HostPath(name);
  if (stat(host.c_str(), &st) != 0) {
    const int error = errno;
    // A module's file is asked for by its Windows name ("X.DLL"), which is the
    // file "X.so" here, as the loader finds it; a program's ("X.EXE") is the file "X".
    std::string module = qz::HostModulePath(name);
    if (module == host || stat(module.c_str(), &st) != 0) module = qz::HostProgramPath(name);
    if (module.empty() || module == host || stat(module.c_str(), &st) != 0) {
      SetLastError(ErrnoToError(error));
      return INVALID_FILE_ATTRIBUTES;
    }
    host = std::move(module);
  }
  DWORD attrs = S_ISDIR(st.st_mode)   ? FILE_ATTRIBUTE_DIRECTORY
                : S_ISREG(st.st_mode) ? FILE_ATTRIBUTE_ARCHIVE
                                      : FILE_ATTRIBUTE_DEVICE;  // devices, pipes and sockets
  if (!(st.st_mode & S_IWUSR)) attrs |= FILE_ATTRIBUTE_READONLY;
  return attrs | qz::StoredFileAttributes(host);
}

QZAPI BOOL CreateDirectoryW(LPCWSTR name, LPSECURITY_ATTRIBUTES) {
  if (!name) return SetLastError(ERROR_PATH_NOT_FOUND), FALSE;
  const std::string path = qz::HostPath(name);
  if (::mkdir(path.c_str(), InRoot(path) ? 0700 : 0777) != 0)
    return SetLastError(errno == EEXIST ? ERROR_ALREADY_EXISTS : ErrnoToError(errno)), FALSE;
  return TRUE;
}

QZAPI BOOL RemoveDirectoryW(LPCWSTR name) {
  if (!name) return SetLastError(ERROR_PATH_NOT_FOUND), FALSE;
  if (::rmdir(qz::HostPath(name).c_str()) != 0) return SetLastError(ErrnoToError(errno)), FALSE;
  return TRUE;
}

QZAPI HANDLE FindFirstFileW(LPCWSTR spec, LPWIN32_FIND_DATAW data) {
  if (!spec || !data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::u16string s(spec);
  size_t slash = s.find_last_of(u"\\/");
  std::u16string folder = slash == std::u16string::npos ? u"." : s.substr(0, slash);
  auto f = std::make_shared<Find>();
  f->folder = qz::HostPath(folder.empty() ? u"\\" : folder);
  f->pattern = qz::Narrow(slash == std::u16string::npos ? s : s.substr(slash + 1));
  f->dir = opendir(f->folder.c_str());
  if (!f->dir) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  if (!NextMatch(*f, data)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  return qz::AllocHandle(qz::HandleKind::Find, f);
}

QZAPI BOOL FindNextFileW(HANDLE h, LPWIN32_FIND_DATAW data) {
  auto f = qz::Lookup<Find>(h, qz::HandleKind::Find);
  if (!f) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
  if (!NextMatch(*f, data)) return SetLastError(ERROR_NO_MORE_FILES), FALSE;
  return TRUE;
}

QZAPI BOOL FindClose(HANDLE h) {
  if (!qz::FreeHandle(h, qz::HandleKind::Find)) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
  return TRUE;
}

namespace {

// A temporary file the system made in the machine's temporary folder that nobody holds
// (its maker holds it until it deletes it or hands it to the program it starts, a
// journal to its player, which holds it from its start) and that has not changed for
// this long was left by a process that is gone.
constexpr time_t kAbandonedTempSeconds = 60;

// The maker of a file that carries the system's own name (qz/ownname.h): a write in
// progress (".part") or a file made whole to be put in place (".new", with SQLite's
// files beside a database), 0 for any other name.
pid_t MakerOf(const std::string& name) {
  const std::optional<qz::OwnName> own = qz::ParseOwnName(name);
  return own && (own->kind == "part" || own->kind == "new") ? own->maker : 0;
}

// Removes the file when it is still the same file as `st`.
void RemoveIfStill(const std::string& path, const struct stat& st) {
  qz::FileIdentity again;
  if (qz::ReadIdentity(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, &again) && again == qz::IdentityOf(st))
    ::unlink(path.c_str());
}

// Sweeps a folder of what processes that are gone left in it: the files named after
// their maker.
void SweepFolder(const std::string& folder) {
  DIR* d = ::opendir(folder.c_str());
  if (!d) return;
  const qz::LockTableLook look;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    const pid_t maker = MakerOf(name);
    if (maker == 0) continue;
    const std::string path = folder + "/" + name;
    struct stat st;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0 && !qz::InUse(fd, {qz::ProcessNamed(maker)}) && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        st.st_uid == ::geteuid())
      RemoveIfStill(path, st);
    if (fd >= 0) ::close(fd);
  }
  ::closedir(d);
}

// Drops the entry whose name is gone or names another file, unless its maker holds it
// (the file is on its way to its name): looked at again under the entry's lock.
void DropEntryOfNoFile(int entries, const std::string& entry, int temp, const std::string& name,
                       const qz::FileIdentity& made) {
  const int fd = ::openat(entries, entry.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  qz::FileIdentity now;
  if (fd >= 0 && !qz::InUse(fd) &&
      !(qz::ReadIdentity(temp, name.c_str(), AT_SYMLINK_NOFOLLOW, &now) && SameMadeFile(now, made)))
    ::unlinkat(entries, entry.c_str(), 0);
  if (fd >= 0) ::close(fd);
}

// Sweeps the machine's temporary folder of the temporary files the system made there
// (those whose names start with `prefix`, or all of them) that are in use by nobody
// (qz::InUse: their maker's hold, or the hold it handed to the program it started) and
// that have not changed for kAbandonedTempSeconds: only the very files entered when
// they were made, whatever else lies there under such a name. An entry whose name is
// gone or names another file (deleted, moved away, replaced) is dropped.
void SweepMadeTempFiles(std::u16string_view prefix) {
  std::lock_guard<std::mutex> guard(g_madeLock);
  const int entries = MadeTempFolder();
  if (entries < 0) return;
  DIR* d = qz::OpenListing(entries);
  if (!d) return;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
  ::closedir(d);
  if (names.empty()) return;
  const int temp = ::open(HostFolder(qz::TempDirectory()).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (temp < 0) return;
  const time_t now = ::time(nullptr);
  const qz::LockTableLook look;
  for (const std::string& entry : names) {
    std::string name;
    qz::FileIdentity made;
    if (!ReadMadeEntry(entry, &name, &made) ||
        (!prefix.empty() && (name.size() < prefix.size() ||
                             !qz::EqualsNoCase(qz::Widen(name.substr(0, prefix.size())), prefix))))
      continue;
    const int fd = ::openat(temp, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    qz::FileIdentity found;
    if (fd < 0 || !qz::ReadIdentity(fd, &found) || !SameMadeFile(found, made)) {
      if (fd >= 0 || errno == ENOENT || errno == ELOOP) DropEntryOfNoFile(entries, entry, temp, name, made);
      if (fd >= 0) ::close(fd);
      continue;
    }
    if (S_ISREG(found.mode) && found.owner == ::geteuid() && now - found.modified.tv_sec > kAbandonedTempSeconds &&
        !qz::InUse(fd)) {
      // Removed only while the name is still the file looked at.
      qz::FileIdentity again;
      if (qz::ReadIdentity(temp, name.c_str(), AT_SYMLINK_NOFOLLOW, &again) && SameMadeFile(again, made) &&
          ::unlinkat(temp, name.c_str(), 0) == 0)
        ::unlinkat(entries, entry.c_str(), 0);
    }
    ::close(fd);
  }
  ::close(temp);
}

}  // namespace

// "<path>\<prefix up to 3 chars><hex>.TMP". With uUnique 0 the name is made unique
// and the file created empty; otherwise the name is only formed.
QZAPI UINT GetTempFileNameW(LPCWSTR path, LPCWSTR prefix, UINT unique, LPWSTR out) {
  if (!path || !out) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::u16string folder(path);
  if (!folder.empty() && folder.back() != u'\\' && folder.back() != u'/') folder += u'\\';
  std::u16string pre = prefix ? std::u16string(prefix).substr(0, 3) : u"";
  if (!FolderExists(qz::HostPath(folder))) {
    SetLastError(ERROR_DIRECTORY);
    return 0;
  }
  auto form = [&](UINT n) {
    WCHAR hex[16];
    _snwprintf16(hex, 16, u"%X", n & 0xFFFF);
    return folder + pre + hex + u".TMP";
  };
  if (unique != 0) {
    std::u16string name = form(unique);
    if (name.size() >= MAX_PATH) return SetLastError(ERROR_BUFFER_OVERFLOW), 0;
    std::memcpy(out, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
    return unique & 0xFFFF;
  }
  static std::mutex lock;
  static UINT counter = 0;
  std::lock_guard<std::mutex> guard(lock);
  const bool machineTemp = HostFolder(folder) == HostFolder(qz::TempDirectory()) && !pre.empty() &&
                           pre.find_first_of(u"\\/") == std::u16string::npos;
  if (machineTemp) SweepMadeTempFiles(pre);
  if (!counter) counter = (GetTickCount() ^ GetCurrentProcessId()) & 0xFFFF;
  for (int tries = 0; tries < 0x10000; ++tries) {
    counter = (counter + 1) & 0xFFFF;
    if (!counter) continue;
    std::u16string name = form(counter);
    if (name.size() >= MAX_PATH) return SetLastError(ERROR_BUFFER_OVERFLOW), 0;
    // Temporary files hold the user's work (journals of jobs, their settings): owner-only.
    const std::string host = qz::HostPath(name);
    qz::FileIdentity made;
    int fd = machineTemp ? MakeEnteredTempFile(HostFolder(folder), host.substr(host.rfind('/') + 1), &made)
                         : ::open(host.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 && !machineTemp && !qz::ReadIdentity(fd, &made)) {
      const int e = errno;
      ::unlink(host.c_str());
      ::close(fd);
      fd = -1;
      errno = e;
    }
    if (fd < 0) {
      if (errno == EEXIST) continue;
      SetLastError(ErrnoToError(errno));
      return 0;
    }
    HoldTempFile(host, fd, made);
    std::memcpy(out, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
    return counter;
  }
  SetLastError(ERROR_FILE_EXISTS);
  return 0;
}

QZAPI BOOL CloseHandle(HANDLE h) {
  switch (qz::KindOfHandle(h)) {
    case qz::HandleKind::File:
    case qz::HandleKind::Event:
    case qz::HandleKind::Process:
    case qz::HandleKind::Other:
      qz::FreeHandle(h, qz::HandleKind::Any);
      return TRUE;
    default:
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
  }
}

namespace qz {

void RemoveLeftPlacements(const std::string& folder, const std::vector<std::string>& names, time_t maxAgeSeconds) {
  DIR* d = ::opendir(folder.c_str());
  if (!d) return;
  const time_t now = ::time(nullptr);
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    const std::optional<OwnName> own = ParseOwnName(name);
    if (!own || own->kind != "new" ||
        std::none_of(names.begin(), names.end(), [&own](const std::string& n) { return OwnNameIsFor(*own, n); }))
      continue;
    const std::string path = folder + "/" + name;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) || st.st_uid != ::geteuid())
      continue;
    if (now - st.st_mtime > maxAgeSeconds || !InUse(-1, {ProcessNamed(own->maker)})) RemoveIfStill(path, st);
  }
  ::closedir(d);
}

// Through the process's own view of its descriptors, or, without one, by the
// descriptor itself where the kernel lets it.
bool LinkUnnamed(int fd, int at, const char* name) {
  char proc[48];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  return ::linkat(AT_FDCWD, proc, at, name, AT_SYMLINK_FOLLOW) == 0 ||
         (errno == ENOENT && ::linkat(fd, "", at, name, AT_EMPTY_PATH) == 0);
}

MadeTempFile MadeTempFileAt(int folder, const std::string& name) {
  FileIdentity id;
  if (!HasTempFileName(name) || !ReadIdentity(folder, name.c_str(), AT_SYMLINK_NOFOLLOW, &id) || !S_ISREG(id.mode) ||
      id.owner != ::geteuid())
    return {};
  std::string heldAt;
  {
    const FileIdentity file{id.device, id.inode};
    std::lock_guard<std::mutex> guard(g_heldLock);
    for (const auto& [path, held] : HeldTempFiles())
      if (held.file == file) heldAt = path;
  }
  if (heldAt.empty()) return {};
  const std::string entry = MadeEntryName(name, id);
  std::lock_guard<std::mutex> guard(g_madeLock);
  const int entries = MadeTempFolder();
  struct stat st;
  if (entries < 0 || ::fstatat(entries, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return {};
  MadeTempFile made;
  made.name = name;
  made.entry = entry;
  made.folder = folder;
  made.heldAt = heldAt;
  return made;
}

bool EnterInMadeTempFilesPlace(MadeTempFile* made, int from, const std::string& fromName) {
  if (made->entry.empty()) return true;
  FileIdentity id;
  if (!ReadIdentity(from, fromName.c_str(), AT_SYMLINK_NOFOLLOW, &id)) return false;
  if (!S_ISREG(id.mode)) return true;
  std::lock_guard<std::mutex> guard(g_madeLock);
  const int entries = MadeTempFolder();
  if (entries < 0) return false;
  const std::string entry = MadeEntryName(made->name, id);
  if (entry == made->entry) return true;
  made->held = MakeHeldEntry(entries, entry);
  if (made->held < 0) return false;
  made->placed = entry;
  made->placedFile = id;
  return true;
}

void TakeMadeTempFilesPlace(const MadeTempFile& made, bool placed) {
  if (made.placed.empty()) return;
  {
    std::lock_guard<std::mutex> guard(g_madeLock);
    const int entries = MadeTempFolder();
    if (entries >= 0) (void)::unlinkat(entries, (placed ? made.entry : made.placed).c_str(), 0);
    ::close(made.held);
  }
  if (!placed) return;
  // The hold goes with the work to the file now at the name (a job delivered into its
  // journal): the process holds what it hands on as it held the file it made.
  const int fd = ::openat(made.folder, made.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  FileIdentity now;
  if (fd >= 0 && ReadIdentity(fd, &now) && SameMadeFile(now, made.placedFile)) HoldTempFile(made.heldAt, fd, now);
  else if (fd >= 0) ::close(fd);
}

bool HoldsMadeTempFile(std::u16string_view windowsPath) {
  const std::string path = HostPath(windowsPath);
  std::string name;
  return InMachineTemp(path, &name) && !MadeTempFileAt(AT_FDCWD, path).entry.empty();
}

bool HoldsTempFile(dev_t device, ino_t inode) {
  // A file held open keeps its inode: its device and inode are the file's alone.
  const FileIdentity file{device, inode};
  std::lock_guard<std::mutex> guard(g_heldLock);
  for (const auto& [path, held] : HeldTempFiles())
    if (held.file == file) return true;
  return false;
}

void ReleaseTempFileHold(std::u16string_view windowsPath) {
  ReleaseTempFile(HostPath(windowsPath));
  std::lock_guard<std::mutex> guard(g_heldLock);
  ReleaseFilesGone();
}

void HandTempFileHold(std::u16string_view windowsPath) {
  t_handed.push_back(HostPath(windowsPath));
}

std::vector<int> HoldsToHand() {
  std::vector<int> fds;
  std::lock_guard<std::mutex> guard(g_heldLock);
  ReleaseFilesGone();
  for (const std::string& path : t_handed)
    if (const auto it = HeldTempFiles().find(path); it != HeldTempFiles().end()) fds.push_back(it->second.fd);
  return fds;
}

void HoldsHanded(bool started) {
  const std::vector<std::string> handed = std::move(t_handed);
  t_handed.clear();
  if (started)
    for (const std::string& path : handed) ReleaseTempFile(path);
}

namespace {

// The maker of a temporary folder of `purpose` (MakeTempFolder), 0 for any other name.
pid_t TempFolderMaker(std::string_view name, std::string_view purpose) {
  const std::optional<OwnName> own = ParseOwnName(name);
  return own && own->kind == "work" && own->side.empty() && own->stem == purpose ? own->maker : 0;
}

// Removes what the folder `dir` holds, entry by entry, links taken away, never followed.
void EmptyFolder(int dir, int depth) {
  DIR* d = OpenListing(dir);
  if (d == nullptr) return;
  const int fd = ::dirfd(d);
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
  for (const std::string& name : names) {
    if (::unlinkat(fd, name.c_str(), 0) == 0 || (errno != EISDIR && errno != EPERM) || depth >= 8) continue;
    const int sub = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) continue;
    EmptyFolder(sub, depth + 1);
    ::close(sub);
    ::unlinkat(fd, name.c_str(), AT_REMOVEDIR);
  }
  ::closedir(d);
}

// Removes the folder `name` of `dir` and what it holds, when it is a folder of this
// user's.
void RemoveFolderIn(int dir, const std::string& name) {
  const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st;
  if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid()) {
    EmptyFolder(fd, 0);
    ::unlinkat(dir, name.c_str(), AT_REMOVEDIR);
  }
  ::close(fd);
}

// Removes the temporary folders in `dir` of `purpose` (of the maker `only`, or of any)
// whose maker is gone: this user's folders of exactly the form the maker gives them.
void SweepTempFolders(int dir, std::string_view purpose, pid_t only = 0) {
  DIR* d = OpenListing(dir);
  if (d == nullptr) return;
  const int fd = ::dirfd(d);
  std::vector<std::string> gone;
  while (dirent* e = ::readdir(d)) {
    const pid_t maker = TempFolderMaker(e->d_name, purpose);
    if (maker != 0 && (only == 0 || maker == only) && !InUse(-1, {ProcessNamed(maker)})) gone.emplace_back(e->d_name);
  }
  for (const std::string& name : gone) RemoveFolderIn(fd, name);
  ::closedir(d);
}

}  // namespace

std::string MakeTempFolder(std::string_view purpose, std::string* error) {
  if (std::find(std::begin(kTempFolderPurposes), std::end(kTempFolderPurposes), purpose) ==
      std::end(kTempFolderPurposes)) {
    if (error) *error = "no temporary folder is made for \"" + std::string(purpose) + "\"";
    return {};
  }
  const std::string temp = HostFolder(TempDirectory());
  if (const FileOutcome made = MakeUserFolder(temp); !made.ok()) {
    if (error) *error = made.words;
    return {};
  }
  static std::atomic<unsigned> serial{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string path = temp + "/" + MakeOwnName(purpose, "work", serial++);
    FileOutcome outcome;
    std::string name;
    const int dir = OpenUserFileFolder(path, &name, &outcome);
    if (dir < 0) {
      if (error) *error = outcome.words;
      return {};
    }
    if (attempt == 0) SweepTempFolders(dir, purpose);
    const int made = ::mkdirat(dir, name.c_str(), 0700);
    const int e = errno;
    ::close(dir);
    if (made == 0) return path;
    if (e != EEXIST) {
      if (error) *error = "cannot make a folder in " + temp + ": " + std::strerror(e);
      return {};
    }
  }
  if (error) *error = "cannot make a folder in " + temp + ": " + std::strerror(EEXIST);
  return {};
}

void RemoveTempFolder(const std::string& folder) {
  const size_t slash = folder.rfind('/');
  if (folder.empty() || slash == std::string::npos) return;
  const int dir = ::open(slash == 0 ? "/" : folder.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  RemoveFolderIn(dir, folder.substr(slash + 1));
  ::close(dir);
}

void RemoveTempFoldersOf(DWORD pid) {
  if (pid == 0) return;
  if (const int temp = ::open(HostFolder(TempDirectory()).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); temp >= 0) {
    for (const char* purpose : kTempFolderPurposes) SweepTempFolders(temp, purpose, pid_t(pid));
    ::close(temp);
  }
}

void RemoveAbandonedFiles() {
  const LockTableLook look;  // one look at the lock table for every sweep below
  SweepFolder(HostFolder(TempDirectory()));
  SweepMadeTempFiles({});
  if (const int temp = ::open(HostFolder(TempDirectory()).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); temp >= 0) {
    for (const char* purpose : kTempFolderPurposes) SweepTempFolders(temp, purpose);
    ::close(temp);
  }
  SweepFolder(SystemRoot() + "/security");
  SweepFolder(HostFolder(WindowsDirectory() + u"\\Fonts"));
  SweepFolder(SystemRoot() + "/registry");
}

}  // namespace qz

namespace qz {
bool ReadHandleIdentity(HANDLE h, FileIdentity* id) {
  auto f = qz::Lookup<File>(h, qz::HandleKind::File);
  if (!f) return SetLastError(ERROR_INVALID_HANDLE), false;
  if (!ReadIdentity(f->fd, id)) return SetLastError(ErrnoToError(errno)), false;
  return true;
}
}  // namespace qz
