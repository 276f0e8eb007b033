// The one writer of the user's files, and the walk of a path it takes.
#include <qz/fileidentity.h>
#include <qz/machineroot.h>
#include <qz/platform.h>
#include <qz/userfile.h>
#include <winbase.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <limits.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

#include "PathWalk.h"

namespace qz {

namespace {

constexpr int kMaxLinks = 40;  // as the kernel allows in one path

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Reset(); }
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

std::string Join(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder == "/" ? "/" + name : folder + "/" + name;
}

std::string Above(const std::string& folder) {
  const size_t slash = folder.rfind('/');
  if (slash == std::string::npos) return folder + "/..";
  return slash == 0 ? "/" : folder.substr(0, slash);
}

// Pushes the components of `path` so that the first is taken first.
void PushComponents(const std::string& path, std::vector<std::string>* todo) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) todo->push_back(*it);
}

bool OnlyEmptyLeft(const std::vector<std::string>& todo) {
  for (const std::string& c : todo)
    if (!c.empty() && c != ".") return false;
  return true;
}

}  // namespace

std::string SystemErrorMessage(DWORD error) {
  WCHAR text[512] = {};
  if (FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text, 512,
                     nullptr) == 0)
    return {};
  std::string words = Narrow(text);
  while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == ' ')) words.pop_back();
  return words;
}

std::string SystemErrorWords(DWORD error) {
  const std::string words = SystemErrorMessage(error);
  return (words.empty() ? std::string() : words + " ") + "(error " + std::to_string(error) + ")";
}

std::string WriteErrorWords(int e) {
  const std::string words = SystemErrorMessage(WriteErrorFromErrno(e));
  if (words.empty()) return std::strerror(e);
  if (e == ENOSPC || e == EDQUOT || e == EFBIG) return words;
  return words + " (" + std::strerror(e) + ")";
}

namespace {

FileOutcome Failed(DWORD error, std::string words) { return FileOutcome{error, std::move(words)}; }

FileOutcome FromWalk(const PathWalk& walk) {
  return Failed(walk.refused != PathWalk::Refused::Nothing ? DWORD(ERROR_ACCESS_DENIED) : WriteErrorFromErrno(walk.error),
                walk.words);
}

// Why the entry `name` of the folder `dir` may not be replaced by this user's file,
// or nothing: it must be a plain file (a pipe, a device or a folder gets nothing)
// that this user may write, and not another user's in a folder others may change.
FileOutcome ReplaceProblem(int dir, const std::string& name, const std::string& shown) {
  struct stat st;
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return Failed(WriteErrorFromErrno(errno), "cannot write " + shown + ": " + WriteErrorWords(errno));
  }
  if (S_ISDIR(st.st_mode)) return Failed(ERROR_ACCESS_DENIED, shown + " is a folder, not a file");
  if (!S_ISREG(st.st_mode))
    return Failed(ERROR_ACCESS_DENIED, shown + " is " + (S_ISFIFO(st.st_mode) ? "a pipe" : S_ISSOCK(st.st_mode) ? "a socket" : "a device") +
                                           ", not a file: nothing is written to it");
  struct stat folder;
  if (st.st_uid != ::geteuid() && ::fstat(dir, &folder) == 0 && OthersMayChange(folder))
    return Failed(ERROR_ACCESS_DENIED, shown + " belongs to another user (uid " + std::to_string(st.st_uid) +
                                           ") in a folder others may change: it is not replaced");
  if (::faccessat(dir, name.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0)
    return Failed(ERROR_ACCESS_DENIED, "cannot write " + shown + ": " + WriteErrorWords(errno));
  return {};
}

constexpr int kTempAttempts = 100;

}  // namespace

pid_t OwnNameMaker(std::string_view entry, std::string_view stem, std::string_view suffix, long long most) {
  if (entry.size() < suffix.size() + 5 || entry[0] != '.' ||
      entry.compare(entry.size() - suffix.size(), suffix.size(), suffix) != 0)
    return 0;
  const std::string_view body = entry.substr(1, entry.size() - 1 - suffix.size());
  std::string_view tail;
  if (!stem.empty()) {
    if (body.size() <= stem.size() + 1 || body.compare(0, stem.size(), stem) != 0 || body[stem.size()] != '.') return 0;
    tail = body.substr(stem.size() + 1);
  } else {
    const size_t dot = body.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return 0;
    tail = body.substr(dot + 1);
  }
  const size_t dash = tail.find('-');
  if (dash == std::string_view::npos) return 0;
  auto number = [](std::string_view digits, long long largest) -> long long {
    if (digits.empty() || digits.size() > 10 || (digits[0] == '0' && digits.size() > 1)) return -1;
    long long value = 0;
    for (const char c : digits) {
      if (c < '0' || c > '9') return -1;
      value = value * 10 + (c - '0');
    }
    return value <= largest ? value : -1;
  };
  const long long pid = number(tail.substr(0, dash), std::numeric_limits<pid_t>::max());
  const long long n = number(tail.substr(dash + 1), most);
  return pid > 0 && n >= 0 ? pid_t(pid) : 0;
}

namespace {

// Removes the part files of earlier writes of `name` in `dir` whose process is gone (a
// process killed while it wrote one): names of exactly the form MakeTemp gives, the
// user's own plain files only.
void RemoveAbandonedParts(int dir, const std::string& name) {
  DIR* d = OpenListing(dir);
  if (d == nullptr) return;
  // Only parts of this very name: a part file of another name that begins with this
  // one (".report.2024-06-01.prn.<pid>-0.part" beside "report") is not one.
  const std::string stem = name.size() > 200 ? name.substr(0, 200) : name;
  while (dirent* e = ::readdir(d)) {
    const std::string entry = e->d_name;
    const pid_t pid = OwnNameMaker(entry, stem, ".part", kTempAttempts - 1);
    if (pid <= 0 || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
    struct stat st;
    if (::fstatat(dir, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid())
      ::unlinkat(dir, entry.c_str(), 0);
  }
  ::closedir(d);
}

// A new file of its own beside `name` in `dir`: ".<name>.<pid>-<n>.part", made
// exclusively, owner-only (then given `mode`). The descriptor, or -1 with errno set.
int MakeTemp(int dir, const std::string& name, mode_t mode, std::string* temp) {
  // A name at the longest a folder takes leaves no room for the additions.
  const std::string stem = name.size() > 200 ? name.substr(0, 200) : name;
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    *temp = "." + stem + "." + std::to_string(::getpid()) + "-" + std::to_string(attempt) + ".part";
    const int fd = ::openat(dir, temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      if (::fchmod(fd, mode) != 0) {
        const int e = errno;
        ::close(fd);
        ::unlinkat(dir, temp->c_str(), 0);
        errno = e;
        return -1;
      }
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

// Writes through a temporary file beside the target in the walked folder and renames
// it over the target; `synced`: the bytes reach the disk before the rename.
FileOutcome WriteBeside(int dir, const std::string& name, const std::string& shown,
                        const std::function<int(int)>& fill, mode_t mode, bool synced = true) {
  if (FileOutcome problem = ReplaceProblem(dir, name, shown); !problem.ok()) return problem;
  RemoveAbandonedParts(dir, name);
  std::string temp;
  const int out = MakeTemp(dir, name, mode, &temp);
  if (out < 0) return Failed(WriteErrorFromErrno(errno), "cannot write " + shown + ": " + WriteErrorWords(errno));
  int e = fill(out);
  if (e == 0 && synced && ::fsync(out) != 0 && errno != EINVAL) e = errno;
  if (::close(out) != 0 && e == 0) e = errno;
  if (e == 0 && ::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) e = errno;
  if (e != 0) {
    ::unlinkat(dir, temp.c_str(), 0);
    return Failed(WriteErrorFromErrno(e), "cannot write " + shown + " (it keeps what it held): " + WriteErrorWords(e));
  }
  return {};
}

}  // namespace

DIR* OpenListing(int folder) {
  const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) ::close(fd);
  return d;
}

PathWalk WalkPath(const std::string& given, const PathWalkRules& rules) {
  PathWalk walk;
  const uid_t me = ::geteuid();
  auto fail = [&walk](int e, std::string words) {
    walk.error = e;
    walk.words = std::move(words);
    if (walk.folder >= 0) ::close(walk.folder);
    walk.folder = -1;
    return walk;
  };
  if (given.empty()) return fail(ENOENT, "an empty path");
  if (!rules.lastIsFolder && given.back() == '/')
    return fail(EISDIR, given + " ends with \"/\", which names a folder, not a file");
  std::string path = given;
  if (rules.machineRoot && path[0] != '/') {
    std::string problem;
    path = AbsoluteRootPath(given, &problem);
    if (path.empty()) return fail(ENOENT, problem);
  }
  // A path into the machine root in use goes on from the root's held folder.
  std::string shown;
  Fd cur(rules.machineRoot ? -1 : HeldRootFor(path, &shown));
  if (cur.get() >= 0) {
    path.erase(0, shown.size());
  } else {
    cur.Reset(::open(path[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (cur.get() < 0) return fail(errno, std::string("cannot open the folder: ") + std::strerror(errno));
    char cwd[PATH_MAX];
    shown = path[0] == '/' ? "/" : ::getcwd(cwd, sizeof cwd) ? cwd : ".";
  }
  // A folder on the way under the machine root's rules: the user's or the system's,
  // and one that others may change only when its sticky bit keeps them from moving
  // what is not theirs.
  auto refusedFolder = [&](const struct stat& st, const std::string& here) {
    if (st.st_uid != me && st.st_uid != 0) {
      walk.refused = PathWalk::Refused::AnotherUsersFolder;
      walk.refusedPath = here;
      walk.refusedOwner = st.st_uid;
      fail(EACCES, "the folder " + here + " belongs to another user");
      return true;
    }
    if (OthersMayChange(st) && !(st.st_mode & S_ISVTX)) {
      walk.refused = PathWalk::Refused::FolderOthersMayChange;
      walk.refusedPath = here;
      walk.refusedMode = st.st_mode;
      fail(EACCES, "the folder " + here + " may be changed by other users");
      return true;
    }
    return false;
  };
  std::vector<std::string> todo;
  PushComponents(path, &todo);
  int links = 0;
  while (!todo.empty()) {
    const std::string comp = todo.back();
    todo.pop_back();
    if (comp.empty() || comp == ".") continue;
    const bool last = OnlyEmptyLeft(todo);
    const std::string here = Join(shown, comp);
    if (comp == "..") {
      // Up from the folder reached, as the kernel goes: never lexically across a link.
      if (last && !rules.lastIsFolder) return fail(EISDIR, given + " is a folder");
      Fd up(::openat(cur.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
      struct stat st;
      if (up.get() < 0 || ::fstat(up.get(), &st) != 0) return fail(errno, "cannot reach " + here + ": " + std::strerror(errno));
      if (rules.machineRoot && !last && refusedFolder(st, Above(shown))) return walk;
      cur.Reset(up.release());
      shown = Above(shown);
      continue;
    }
    // The entry itself, whatever it is (a link is not followed, a pipe is not opened):
    // everything below is decided on this descriptor and done through it.
    Fd entry(::openat(cur.get(), comp.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (entry.get() < 0) {
      const int e = errno;
      if (e == ENOENT && last && !rules.lastIsFolder) {
        walk.name = comp;
        break;
      }
      if (e != ENOENT || !rules.makeFolders)
        return fail(e, (e == ENOENT ? "the folder " + here + " does not exist"
                                    : "cannot reach " + here + ": " + std::strerror(e)));
      // A folder that the path leaves again by ".." is not made on the way.
      for (const std::string& later : todo)
        if (later == "..")
          return fail(ENOENT, "the folder " + here + " does not exist (a folder the path leaves again by \"..\" is not made)");
      if (::mkdirat(cur.get(), comp.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(errno, here + " cannot be made (" + std::strerror(errno) + ")");
      todo.push_back(comp);  // entered as a folder now there
      continue;
    }
    struct stat st;
    if (::fstat(entry.get(), &st) != 0) return fail(errno, "cannot reach " + here + ": " + std::strerror(errno));
    if (S_ISLNK(st.st_mode)) {
      struct stat folder;
      if (::fstat(cur.get(), &folder) != 0) return fail(errno, std::strerror(errno));
      if (!MayFollowLink(st.st_uid, folder, me)) {
        walk.refused = PathWalk::Refused::AnotherUsersLink;
        walk.refusedPath = here;
        walk.refusedOwner = st.st_uid;
        const bool othersFolder = folder.st_uid != me && folder.st_uid != 0;
        return fail(EACCES, "the link " + here + " belongs to another user (uid " + std::to_string(st.st_uid) + ") in " +
                                (othersFolder ? "a folder of another user's (uid " + std::to_string(folder.st_uid) + ")"
                                              : std::string("a folder others may change")) +
                                ": it is not followed");
      }
      if (++links > kMaxLinks) return fail(ELOOP, given + ": too many links on the way");
      if (rules.output) {
        if (std::string problem = OutputPlaceProblem(cur.get(), comp, here); !problem.empty()) {
          walk.refused = PathWalk::Refused::SystemsPlace;
          walk.refusedPath = here;
          return fail(EACCES, "the link " + here + " lies where the system keeps its files (" + problem + ")");
        }
      }
      // Read through the descriptor looked at: a link swapped in meanwhile is not read.
      std::vector<char> target(size_t(st.st_size > 0 && st.st_size < PATH_MAX ? st.st_size : PATH_MAX) + 1);
      const ssize_t n = ::readlinkat(entry.get(), "", target.data(), target.size());
      if (n <= 0 || size_t(n) >= target.size())
        return fail(n < 0 ? errno : n == 0 ? ENOENT : ENAMETOOLONG, "cannot read the link " + here);
      const std::string to(target.data(), size_t(n));
      // A process's descriptors and folders (/proc/<pid>/fd/N, /dev/fd/N): the number
      // is given again to the next file opened, so what it names now is not what it
      // named when the command started.
      struct statfs fs;
      if (::fstatfs(cur.get(), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC &&
          (to[0] == '/' || to.find(':') != std::string::npos)) {
        walk.refused = PathWalk::Refused::SystemsPlace;
        walk.refusedPath = here;
        return fail(EACCES, given + " names what a process holds open (" + here +
                                "), whose number the system gives again: name the file itself");
      }
      if (to[0] == '/') {
        cur.Reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (cur.get() < 0) return fail(errno, std::strerror(errno));
        shown.assign(1, '/');  // (assigning the literal trips a false -Wrestrict of gcc 12 at -O3)
      }
      PushComponents(to, &todo);
      continue;
    }
    if (last && !rules.lastIsFolder) {
      walk.name = comp;
      break;
    }
    if (!S_ISDIR(st.st_mode)) return fail(ENOTDIR, here + " is a file, not a folder");
    if (rules.machineRoot && !last && refusedFolder(st, here)) return walk;
    // The folder looked at is the folder entered.
    cur.Reset(entry.release());
    shown = here;
  }
  walk.folder = cur.release();
  walk.folderShown = shown;
  return walk;
}

DWORD WriteErrorFromErrno(int e) {
  switch (e) {
    case ENOENT:
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ELOOP:
    case EROFS: return ERROR_ACCESS_DENIED;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return ERROR_DISK_FULL;
    case EEXIST: return ERROR_FILE_EXISTS;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    default: return ERROR_WRITE_FAULT;
  }
}

int WriteFully(int fd, const void* data, size_t size) {
  const auto* p = static_cast<const char*>(data);
  size_t done = 0;
  while (done < size) {
    const ssize_t w = ::write(fd, p + done, size - done);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return errno;
    if (w == 0) return ENOSPC;
    done += size_t(w);
  }
  return 0;
}

int CopyFully(int in, int out) {
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    if (const int e = WriteFully(out, buf, size_t(n)); e != 0) return e;
  }
}

int OpenUserFileFolder(const std::string& path, std::string* name, FileOutcome* outcome, Writer writer) {
  PathWalkRules rules;
  rules.output = writer == Writer::UsersOutput;
  PathWalk walk = WalkPath(path, rules);
  if (walk.folder < 0) {
    if (outcome) *outcome = FromWalk(walk);
    return -1;
  }
  if (name) *name = walk.name;
  return walk.folder;
}

namespace {

// Walks to the folder of the file `path` names, for `writer`: a user's output is then
// judged on the entry reached (OutputPlaceProblem). The folder's descriptor, or -1
// with *outcome saying why.
int OpenOutputFolder(const std::string& path, std::string* name, FileOutcome* outcome, Writer writer) {
  const int dir = OpenUserFileFolder(path, name, outcome, writer);
  if (dir < 0 || writer != Writer::UsersOutput) return dir;
  if (const std::string problem = OutputPlaceProblem(dir, *name, path); !problem.empty()) {
    ::close(dir);
    *outcome = Failed(ERROR_ACCESS_DENIED, problem);
    return -1;
  }
  return dir;
}

FileOutcome WriteWalked(const std::string& path, const std::function<int(int fd)>& fill, mode_t mode, bool synced,
                        Writer writer) {
  FileOutcome outcome;
  std::string name;
  Fd dir(OpenOutputFolder(path, &name, &outcome, writer));
  if (dir.get() < 0) return outcome;
  return WriteBeside(dir.get(), name, path, fill, mode, synced);
}

}  // namespace

FileOutcome WriteUserFile(const std::string& path, const std::function<int(int fd)>& fill, mode_t mode,
                          Writer writer) {
  return WriteWalked(path, fill, mode, true, writer);
}

FileOutcome WriteUserFile(const std::string& path, std::string_view bytes, mode_t mode, Writer writer) {
  return WriteUserFile(path, [bytes](int fd) { return WriteFully(fd, bytes.data(), bytes.size()); }, mode, writer);
}

FileOutcome WriteUserCacheFile(const std::string& path, std::string_view bytes) {
  return WriteWalked(path, [bytes](int fd) { return WriteFully(fd, bytes.data(), bytes.size()); }, 0600, false,
                     Writer::SystemsOwn);
}

FileOutcome PlaceUserFile(const std::string& from, const std::string& path, Writer writer) {
  Fd in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat source;
  if (in.get() < 0 || ::fstat(in.get(), &source) != 0)
    return Failed(WriteErrorFromErrno(errno), "cannot read " + from + ": " + WriteErrorWords(errno));
  FileOutcome outcome;
  std::string name;
  Fd dir(OpenOutputFolder(path, &name, &outcome, writer));
  if (dir.get() < 0) return outcome;
  struct stat folder;
  if (S_ISREG(source.st_mode) && source.st_uid == ::geteuid() && source.st_nlink == 1 &&
      ::fstat(dir.get(), &folder) == 0 && folder.st_dev == source.st_dev) {
    if (FileOutcome problem = ReplaceProblem(dir.get(), name, path); !problem.ok()) return problem;
    // The finished file is moved whole, owner-only; a rename that cannot be made (a
    // folder the file cannot leave) falls back to the copy.
    if (::fchmod(in.get(), source.st_mode & 0700) == 0 && ::fsync(in.get()) == 0 &&
        ::renameat(AT_FDCWD, from.c_str(), dir.get(), name.c_str()) == 0)
      return {};
  }
  return WriteBeside(dir.get(), name, path, [&in](int out) { return CopyFully(in.get(), out); }, 0600);
}

FileOutcome MakeUserFolder(const std::string& path) {
  PathWalkRules rules;
  rules.lastIsFolder = true;
  rules.makeFolders = true;
  const PathWalk walk = WalkPath(path, rules);
  if (walk.folder < 0) return FromWalk(walk);
  ::close(walk.folder);
  return {};
}

int OpenUserFileToAppend(const std::string& path, FileOutcome* outcome, int* folder, std::string* name,
                         Writer writer) {
  FileOutcome walked;
  std::string entry;
  Fd dir(OpenOutputFolder(path, &entry, &walked, writer));
  if (dir.get() < 0) {
    if (outcome) *outcome = walked;
    return -1;
  }
  // Opened without waiting (a pipe put there has no reader to wait for), then looked
  // at: only a plain file is appended to.
  Fd out(::openat(dir.get(), entry.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                  0600));
  if (out.get() < 0) {
    const int e = errno;
    if (outcome)
      *outcome = Failed(e == ENXIO ? DWORD(ERROR_ACCESS_DENIED) : WriteErrorFromErrno(e),
                        e == ENXIO ? path + " is a pipe, not a file: nothing is written to it"
                                   : "cannot write " + path + ": " + WriteErrorWords(e));
    return -1;
  }
  // What was opened is what is looked at (a name swapped after the walk is not): a
  // plain file with no other name, the user's own, or another user's only in a folder
  // nobody else may change.
  struct stat st, held;
  if (::fstat(out.get(), &st) != 0 || ::fstat(dir.get(), &held) != 0) {
    if (outcome) *outcome = Failed(WriteErrorFromErrno(errno), "cannot write " + path + ": " + WriteErrorWords(errno));
    return -1;
  }
  std::string problem;
  if (!S_ISREG(st.st_mode))
    problem = path + " is not a file: nothing is written to it";
  else if (st.st_nlink != 1)
    problem = path + " has other names (hard links): nothing is appended to it";
  else if (st.st_uid != ::geteuid() && OthersMayChange(held))
    problem = path + " belongs to another user (uid " + std::to_string(st.st_uid) +
              ") in a folder others may change: nothing is appended to it";
  if (!problem.empty()) {
    if (outcome) *outcome = Failed(ERROR_ACCESS_DENIED, problem);
    return -1;
  }
  const int flags = ::fcntl(out.get(), F_GETFL);
  if (flags >= 0) ::fcntl(out.get(), F_SETFL, flags & ~O_NONBLOCK);
  if (folder) *folder = dir.release();
  if (name) *name = entry;
  return out.release();
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// ------------------------------------------------------------ reading

namespace {

std::string KindOf(mode_t mode) {
  return S_ISDIR(mode) ? "a folder" : S_ISFIFO(mode) ? "a pipe" : S_ISSOCK(mode) ? "a socket" : S_ISLNK(mode) ? "a link" : "a device";
}

// The folder a kept file lies in: the user's or the system's, and nobody else's to
// change. An empty answer when it is such a one.
std::string KeptFolderProblem(const struct stat& st, const std::string& shown) {
  if (st.st_uid != ::geteuid() && st.st_uid != 0)
    return "the folder " + shown + " belongs to another user (uid " + std::to_string(st.st_uid) +
           "): what is kept in it is not used";
  if (OthersMayChange(st)) return "the folder " + shown + " may be changed by other users: what is kept in it is not used";
  return {};
}

}  // namespace

int OpenUserFileToRead(const std::string& path, FileOutcome* outcome, bool kept, int* folder, std::string* name) {
  auto fail = [outcome](FileOutcome why) {
    if (outcome) *outcome = std::move(why);
    return -1;
  };
  std::string entry;
  Fd dir;
  if (kept) {
    // The folder is walked to as a folder; the file's own name is then taken as it is.
    const size_t slash = path.rfind('/');
    entry = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string above = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (entry.empty() || entry == "." || entry == "..")
      return fail(Failed(ERROR_PATH_NOT_FOUND, path + " names a folder, not a file"));
    PathWalkRules rules;
    rules.lastIsFolder = true;
    const PathWalk walk = WalkPath(above, rules);
    if (walk.folder < 0) return fail(FromWalk(walk));
    dir.Reset(walk.folder);
    struct stat st;
    if (::fstat(dir.get(), &st) != 0) return fail(Failed(ERROR_ACCESS_DENIED, "cannot look at " + above + ": " + std::strerror(errno)));
    if (const std::string problem = KeptFolderProblem(st, above); !problem.empty())
      return fail(Failed(ERROR_ACCESS_DENIED, problem));
  } else {
    FileOutcome walked;
    dir.Reset(OpenUserFileFolder(path, &entry, &walked));
    if (dir.get() < 0) return fail(walked);
  }
  const int fd = [&]() -> int {
    // Looked at before it is opened (a device is not opened at all), opened without
    // waiting and without following a link, and the descriptor looked at again: what
    // is read is what was looked at.
    struct stat before, opened;
    if (::fstatat(dir.get(), entry.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0) {
      const int e = errno;
      return fail(e == ENOENT ? Failed(ERROR_FILE_NOT_FOUND, path + " does not exist")
                              : Failed(WriteErrorFromErrno(e), "cannot read " + path + ": " + std::strerror(e)));
    }
    if (!S_ISREG(before.st_mode))
      return fail(Failed(ERROR_ACCESS_DENIED, path + " is " + KindOf(before.st_mode) + ", not a file: it is not read"));
    Fd in(::openat(dir.get(), entry.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    if (in.get() < 0) {
      const int e = errno;
      return fail(Failed(e == ENOENT ? DWORD(ERROR_FILE_NOT_FOUND) : WriteErrorFromErrno(e),
                         "cannot read " + path + ": " + std::strerror(e)));
    }
    if (::fstat(in.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != before.st_dev ||
        opened.st_ino != before.st_ino)
      return fail(Failed(ERROR_ACCESS_DENIED, path + " changed while it was opened: it is not read"));
    if (kept && opened.st_uid != ::geteuid() && opened.st_uid != 0)
      return fail(Failed(ERROR_ACCESS_DENIED, path + " belongs to another user (uid " + std::to_string(opened.st_uid) +
                                                  "): it is not taken for this system's own"));
    const int flags = ::fcntl(in.get(), F_GETFL);
    if (flags >= 0) ::fcntl(in.get(), F_SETFL, flags & ~O_NONBLOCK);
    return in.release();
  }();
  if (folder) *folder = dir.release();
  if (name) *name = entry;
  return fd;
}

// ------------------------------------------------------------ what the system keeps

namespace {

// A machine root's own places, by their path in the root: a user's output never lands
// in them (a job written over the registry's database leaves a root whose next job
// finds its registry damaged). The root's output folder, its user folders on C: and
// its overlays are the user's to write.
constexpr const char* kRootFiles[] = {".qzdriver-root", "install.lock"};
constexpr const char* kRootFolders[] = {"registry", "security", "cache", "spooler", "c/WINDOWS"};

// Whether the folder `at` is a machine root: it holds the marker a root's making
// leaves, or a registry database (a root made before the marker was), or it is the
// root this command is about to make.
bool IsMachineRoot(int at, const struct stat& self) {
  struct stat st;
  if (::fstatat(at, ".qzdriver-root", &st, AT_SYMLINK_NOFOLLOW) == 0 ||
      ::fstatat(at, "registry/registry.db", &st, AT_SYMLINK_NOFOLLOW) == 0)
    return true;
  const std::string toBe = SystemRootToBe();
  return !toBe.empty() && ::stat(toBe.c_str(), &st) == 0 && IdentityOf(st) == IdentityOf(self);
}

// The build's own folders: its modules (QZ_OUTPUT_DIR names another copy of them) and
// its programs (the launcher the job monitor is started through).
struct BuildFolder {
  std::string path;
  const char* folder;  // what it is, in words
  const char* file;    // what a file of it is
};
std::vector<BuildFolder> BuildFolders() {
  std::vector<BuildFolder> folders;
  if (const char* env = std::getenv("QZ_OUTPUT_DIR"); env && *env)
    folders.push_back({env, "the folder of the driver's built modules", "the driver's module"});
#ifdef QZ_BUILD_MODULE_DIR
  folders.push_back({QZ_BUILD_MODULE_DIR, "the folder of the driver's built modules", "the driver's module"});
#endif
#ifdef QZ_BUILD_PROGRAM_DIR
  folders.push_back({QZ_BUILD_PROGRAM_DIR, "the folder of the build's programs", "the build's program"});
#endif
  return folders;
}

// The inputs of a command: no output of its own lands on them, nor one of a process
// it hands them to (CommandInputs, KeepCommandInputs: the journal player, which
// delivers a job in a process of its own, gets them on its command line).
std::mutex g_inputsLock;
std::vector<FileIdentity>& Inputs() {
  static auto* inputs = new std::vector<FileIdentity>;
  return *inputs;
}

}  // namespace

std::string OutputPlaceProblem(int at, const std::string& name, const std::string& shown) {
  // The processes' own files (a descriptor's number there is given again to the next
  // file opened) take no output.
  struct statfs fs;
  if (::fstatfs(at, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC)
    return shown + " names what a process holds open, in /proc: it is not written";
  // The folders from `at` up to "/", each with the identity the next one up sees.
  std::vector<FileIdentity> chain;
  Fd cur(::openat(at, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  std::string problem;
  for (int level = 0; cur.get() >= 0 && level < 4096 && problem.empty(); ++level) {
    struct stat st;
    if (::fstat(cur.get(), &st) != 0) break;
    chain.push_back(IdentityOf(st));
    if (IsMachineRoot(cur.get(), st)) {
      const std::string root = "the machine root's";
      if (level == 0) {
        for (const char* file : kRootFiles)
          if (name == file) problem = shown + " is " + root + " own file " + file;
        // A root's folder that is not there yet (the caches are made when first kept)
        // is the root's all the same.
        for (const char* folder : kRootFolders)
          if (problem.empty() && name == folder) problem = shown + " is " + root + " own folder " + folder;
      }
      for (const char* folder : kRootFolders) {
        struct stat place;
        if (!problem.empty() || ::fstatat(cur.get(), folder, &place, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISDIR(place.st_mode))
          continue;
        for (size_t below = 0; problem.empty() && below + 1 < chain.size(); ++below)
          if (chain[below] == IdentityOf(place)) problem = shown + " lies in " + root + " own folder " + folder;
      }
    }
    Fd up(::openat(cur.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat above;
    if (up.get() < 0 || ::fstat(up.get(), &above) != 0 || IdentityOf(above) == chain.back()) break;
    cur.Reset(up.release());
  }
  if (!problem.empty()) return problem + ": it is not written";
  // The build's folders: every file there is linked into a root (its driver folder,
  // its launcher), so a file written there becomes the driver's, and one written over
  // a module or the launcher breaks every root.
  struct stat entry;
  const bool there = !name.empty() && ::fstatat(at, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0;
  for (const BuildFolder& build : BuildFolders()) {
    struct stat folder;
    if (chain.empty() || ::stat(build.path.c_str(), &folder) != 0) continue;
    if (chain.front() == IdentityOf(folder))
      return shown + " lies in " + build.folder + " (" + build.path + "): it is not written";
    if (!there) continue;
    std::string found;
    if (DIR* d = ::opendir(build.path.c_str())) {
      while (dirent* e = ::readdir(d)) {
        struct stat file;
        if (::fstatat(::dirfd(d), e->d_name, &file, 0) == 0 && S_ISREG(file.st_mode) &&
            IdentityOf(file) == IdentityOf(entry))
          found = e->d_name;
      }
      ::closedir(d);
    }
    if (!found.empty())
      return shown + " is " + build.file + " " + found + " (of " + build.path + ", by another name): it is not written";
  }
  if (there) {
    std::lock_guard<std::mutex> guard(g_inputsLock);
    for (const FileIdentity& input : Inputs())
      if (input == IdentityOf(entry)) return shown + " is an input of this command: it is not written over";
  }
  return {};
}

void KeepOutputsOff(int fd) {
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
  std::lock_guard<std::mutex> guard(g_inputsLock);
  if (std::find(Inputs().begin(), Inputs().end(), IdentityOf(st)) == Inputs().end()) Inputs().push_back(IdentityOf(st));
}

std::string CommandInputs() {
  std::lock_guard<std::mutex> guard(g_inputsLock);
  std::string text;
  for (const FileIdentity& input : Inputs())
    text += (text.empty() ? "" : ";") + std::to_string(input.device) + ":" + std::to_string(input.inode);
  return text;
}

bool KeepCommandInputs(const std::string& text) {
  std::vector<FileIdentity> read;
  for (const char* at = text.c_str(); *at != '\0';) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long device = std::strtoull(at, &end, 10);
    if (errno != 0 || end == at || *end != ':') return false;
    at = end + 1;
    const unsigned long long inode = std::strtoull(at, &end, 10);
    if (errno != 0 || end == at || (*end != ';' && *end != '\0') || read.size() >= 1024) return false;
    read.push_back(FileIdentity{dev_t(device), ino_t(inode)});
    at = *end == ';' ? end + 1 : end;
  }
  std::lock_guard<std::mutex> guard(g_inputsLock);
  for (const FileIdentity& input : read)
    if (std::find(Inputs().begin(), Inputs().end(), input) == Inputs().end()) Inputs().push_back(input);
  return true;
}

int OpenUserInput(const std::string& path, FileOutcome* outcome) {
  const int fd = OpenUserFileToRead(path, outcome);
  KeepOutputsOff(fd);
  return fd;
}

std::string ResolvedUserPath(const std::string& path, FileOutcome* outcome) {
  // The part up to the last ".." is walked; what follows it holds no "..".
  size_t cut = std::string::npos;
  for (size_t at = 0; (at = path.find("..", at)) != std::string::npos; at += 2)
    if ((at == 0 || path[at - 1] == '/') && (at + 2 == path.size() || path[at + 2] == '/')) cut = at + 2;
  if (cut == std::string::npos) return path;
  PathWalkRules rules;
  rules.lastIsFolder = true;
  PathWalk walk = WalkPath(path.substr(0, cut), rules);
  if (walk.folder < 0) {
    if (outcome) *outcome = FromWalk(walk);
    return {};
  }
  ::close(walk.folder);
  const std::string rest = path.substr(cut);
  if (rest.empty() || rest == "/") return walk.folderShown + (rest.empty() ? "" : walk.folderShown == "/" ? "" : "/");
  return walk.folderShown == "/" ? rest : walk.folderShown + rest;
}

}  // namespace qz
