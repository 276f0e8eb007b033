// The one writer of the user's files, and the walk of a path it takes.
#include <qz/digits.h>
#include <qz/fileidentity.h>
#include <qz/machineroot.h>
#include <qz/platform.h>
#include <qz/userfile.h>

#include <qz/holds.h>
#include <winbase.h>

#include <dirent.h>
#include <link.h>
#include <sys/file.h>
#include <fcntl.h>
#include <signal.h>
#include <limits.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "MadeTempFiles.h"
#include "PathWalk.h"

#include <qz/ownname.h>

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

// Whether `path` names a folder by its form: it ends in "/", "/." or "/.." (or is "."
// or ".."). No file is written or read by such a name, whatever lies there.
bool NamesAFolder(std::string_view path) {
  const size_t slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return last.empty() || last == "." || last == "..";
}

// Pushes the components of `path` so that the first is taken first ("." and empty
// components are no steps).
void PushComponents(const std::string& path, std::vector<std::string>* todo) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start && path.compare(start, end - start, ".") != 0) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) todo->push_back(*it);
}

}  // namespace

namespace {

// Whether a plain file is one the kernel makes up as it is read (/proc, /sys): its size
// says nothing of what it reads.
bool KernelsFile(int fd) {
  struct statfs fs;
  return ::fstatfs(fd, &fs) == 0 && (fs.f_type == PROC_SUPER_MAGIC || fs.f_type == SYSFS_MAGIC);
}

WholeFile NotAFile(std::string* bytes) {
  bytes->clear();
  errno = EACCES;
  return WholeFile::kNotAFile;
}

}  // namespace

WholeFile ReadWholeFile(int fd, size_t most, std::string* bytes, uint64_t* size) {
  bytes->clear();
  struct stat st {};
  if (::fstat(fd, &st) != 0) return WholeFile::kUnreadable;
  // A pipe, a device or a folder is named, never read as a file (empty, or endless).
  if (!S_ISREG(st.st_mode)) return NotAFile(bytes);
  if (uint64_t(st.st_size) > most) {
    if (size) *size = uint64_t(st.st_size);
    return WholeFile::kTooLarge;
  }
  // One byte past the limit is asked for: a file that grew is known by it.
  bytes->resize(std::min<uint64_t>(uint64_t(st.st_size), most) + 1);
  size_t got = 0;
  for (;;) {
    if (got == bytes->size()) {
      if (got > most) break;
      bytes->resize(std::min<size_t>(most + 1, std::max<size_t>(got * 2, 4096)));
    }
    const ssize_t n = ::read(fd, bytes->data() + got, bytes->size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      bytes->clear();
      errno = e;
      return WholeFile::kUnreadable;
    }
    if (n == 0) break;
    // A file of no size that reads bytes is looked at once: the kernel's own (/proc).
    if (st.st_size == 0 && got == 0 && KernelsFile(fd)) return NotAFile(bytes);
    got += size_t(n);
  }
  if (got > most) {
    bytes->clear();
    if (size) *size = std::max<uint64_t>(got, uint64_t(st.st_size));
    return WholeFile::kTooLarge;
  }
  bytes->resize(got);
  return WholeFile::kRead;
}

std::string FileKindWords(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return "a file";
  if (S_ISREG(st.st_mode)) return KernelsFile(fd) ? "what the kernel makes up as it is read" : "a file";
  return S_ISDIR(st.st_mode) ? "a folder" : S_ISFIFO(st.st_mode) ? "a pipe" : S_ISSOCK(st.st_mode) ? "a socket" : "a device";
}

std::string SizeWords(uint64_t bytes) {
  if (bytes != 0 && bytes % (uint64_t(1) << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  // Built by appending, group by group, which the optimiser's overlap check reads right.
  const std::string digits = std::to_string(bytes);
  std::string words;
  for (size_t at = 0; at < digits.size(); ++at) {
    if (at != 0 && (digits.size() - at) % 3 == 0) words += ',';
    words += digits[at];
  }
  words += bytes == 1 ? " byte" : " bytes";
  return words;
}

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
  // The host's words follow where they say more than the system's: not for a full
  // disk, a refusal, a missing entry, one that exists or a name too long.
  if (IsOutOfRoom(e) || e == EACCES || e == ENOENT || e == EEXIST || e == ENAMETOOLONG) return words;
  return words + " (" + std::strerror(e) + ")";
}

namespace {

FileOutcome Failed(DWORD error, std::string words) { return FileOutcome{error, std::move(words)}; }

FileOutcome FromWalk(const PathWalk& walk) {
  return Failed(walk.refused != PathWalk::Refused::Nothing ? DWORD(ERROR_ACCESS_DENIED) : WriteErrorFromErrno(walk.error),
                walk.words);
}

}  // namespace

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

namespace {

constexpr int kTempAttempts = 100;

// Removes the folder `name` of `dir` that a process made whole under a name of its own
// to give it its name (qzprint's folder of a job's pictures, made beside its place
// where it cannot be made in the machine root's TEMP) and that its maker, now gone,
// never named: the user's own folder, held by nobody. Its files go, then the folder, which
// stays when a folder is in it.
void RemoveAbandonedFolder(int dir, const char* name, pid_t maker) {
  const Fd folder(::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  if (folder.get() < 0 || ::fstat(folder.get(), &st) != 0 || st.st_uid != ::geteuid() ||
      InUse(folder.get(), {ProcessNamed(maker)}))
    return;
  if (DIR* d = OpenListing(folder.get())) {
    while (dirent* e = ::readdir(d)) {
      struct stat entry;
      if (::fstatat(folder.get(), e->d_name, &entry, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(entry.st_mode))
        ::unlinkat(folder.get(), e->d_name, 0);
    }
    ::closedir(d);
  }
  struct stat now;
  if (::fstatat(dir, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && IdentityOf(now) == IdentityOf(st))
    ::unlinkat(dir, name, AT_REMOVEDIR);
}

// Removes the part files of earlier writes in `dir`, of any name, whose process is gone
// (a process killed while it wrote one): known by the system's own mark for them
// (MakeTemp) and their maker, the user's own plain files only, so that a killed write
// leaves nothing once any later write lands in that folder. A writer holds its part
// file under a lock from before it has its name until it is renamed: a part file so
// held is in use whatever its name says (a writer of another pid namespace, whose id
// means nothing here, or one stopped). The folders a killed process made there under a
// name of its own and never named go too (RemoveAbandonedFolder).
void RemoveAbandonedParts(int dir) {
  DIR* d = OpenListing(dir);
  if (d == nullptr) return;
  const LockTableLook look;
  while (dirent* e = ::readdir(d)) {
    const std::optional<OwnName> own = ParseOwnName(e->d_name);
    if (own && own->kind == "new" && own->side.empty() && (e->d_type == DT_DIR || e->d_type == DT_UNKNOWN))
      RemoveAbandonedFolder(dir, e->d_name, own->maker);
    if (!own || own->kind != "part" || !own->side.empty() || own->serial >= kTempAttempts) continue;
    const Fd part(::openat(dir, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st, now;
    if (part.get() >= 0 && ::fstat(part.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
        !InUse(part.get(), {ProcessNamed(own->maker)}) && ::fstatat(dir, e->d_name, &now, AT_SYMLINK_NOFOLLOW) == 0 &&
        IdentityOf(now) == IdentityOf(st))
      ::unlinkat(dir, e->d_name, 0);
  }
  ::closedir(d);
}

// A new file of its own beside `name` in `dir`, under the system's own name for a
// write in progress (MakeOwnName(name, "part", n)), made exclusively, owner-only (then
// given `mode`), and held under a lock (RemoveAbandonedParts) before it has its name
// where the file system makes files without one. The descriptor, or -1 with errno set.
int MakeTemp(int dir, const std::string& name, mode_t mode, std::string* temp) {
  Fd unnamed(::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  if (unnamed.get() >= 0 && (!HoldFile(unnamed.get()) || ::fchmod(unnamed.get(), mode) != 0))
    return -1;
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    *temp = MakeOwnName(name, "part", unsigned(attempt));
    if (unnamed.get() >= 0) {
      if (LinkUnnamed(unnamed.get(), dir, temp->c_str())) return unnamed.release();
      if (errno != EEXIST) return -1;
      continue;
    }
    const int fd = ::openat(dir, temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      if (!HoldFile(fd) || ::fchmod(fd, mode) != 0) {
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
                        const std::function<int(int)>& fill, mode_t mode, bool synced = true,
                        const Placing& placing = {}) {
  if (FileOutcome problem = ReplaceProblem(dir, name, shown); !problem.ok()) return problem;
  RemoveAbandonedParts(dir);
  std::string temp;
  const int out = MakeTemp(dir, name, mode, &temp);
  if (out < 0) return Failed(WriteErrorFromErrno(errno), "cannot write " + shown + ": " + WriteErrorWords(errno));
  int e = fill(out);
  if (e == 0 && synced && ::fsync(out) != 0 && errno != EINVAL) e = errno;
  FileOutcome placed;
  if (e == 0 && placing && !(placed = placing(out)).ok()) {
    ::close(out);
    ::unlinkat(dir, temp.c_str(), 0);
    return placed;
  }
  if (::close(out) != 0 && e == 0) e = errno;
  MadeTempFile made = e == 0 ? MadeTempFileAt(dir, name) : MadeTempFile{};
  if (e == 0 && !EnterInMadeTempFilesPlace(&made, dir, temp)) e = errno;
  if (e == 0 && ::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) e = errno;
  TakeMadeTempFilesPlace(made, e == 0);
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

namespace {

std::string SystemsPlaceOf(int folder, const std::string& name, const struct stat* entry);

// One walk of a path (WalkPath): the folder reached, the components still to take
// (the next one last), and for a user's output the system's place each folder entered
// from "/" lies in (empty for the user's).
class Walker {
 public:
  Walker(const std::string& given, const PathWalkRules& rules) : given_(given), rules_(rules) {}
  PathWalk Run();

 private:
  enum class Step { Next, Done, Stop };
  Step Start();
  Step Push(const std::string& path);
  Step Take(const std::string& comp);
  Step Up(const std::string& here);
  Step Missing(int e, const std::string& comp, const std::string& here);
  Step Link(int entry, const struct stat& st, const std::string& comp, const std::string& here);
  Step Enter(Fd& entry, const struct stat& st, const std::string& comp, const std::string& here);
  bool RefusedFolder(const struct stat& st, const std::string& here);
  Step Fail(int e, std::string words);
  Step Refuse(PathWalk::Refused why, const std::string& at, std::string words);
  std::string PlaceHere() const { return places_.empty() ? std::string() : places_.back(); }

  const std::string& given_;
  const PathWalkRules& rules_;
  const uid_t me_ = ::geteuid();
  PathWalk walk_;
  Fd cur_;
  std::string shown_;
  std::vector<std::string> todo_;
  int links_ = 0;
  std::vector<std::string> places_;
};

Walker::Step Walker::Fail(int e, std::string words) {
  walk_.error = e;
  walk_.words = std::move(words);
  return Step::Stop;
}

Walker::Step Walker::Refuse(PathWalk::Refused why, const std::string& at, std::string words) {
  walk_.refused = why;
  walk_.refusedPath = at;
  return Fail(EACCES, std::move(words));
}

PathWalk Walker::Run() {
  Step step = Start();
  while (step == Step::Next && !todo_.empty()) {
    const std::string comp = todo_.back();
    todo_.pop_back();
    step = Take(comp);
  }
  if (step == Step::Stop) return walk_;
  if (rules_.output && !PlaceHere().empty()) {
    Refuse(PathWalk::Refused::SystemsPlace, shown_, given_ + " lies in " + PlaceHere() + ": it is not written");
    return walk_;
  }
  walk_.folder = cur_.release();
  walk_.folderShown = shown_;
  // A folder asked for by a path that ends at it ("..", "dir/..", "."): its own entry.
  if (!rules_.lastIsFolder && walk_.name.empty()) walk_.name = ".";
  return walk_;
}

// The first folder: "/" for a whole path, and for a relative one the current folder,
// or under the machine root's rules and for a user's output "/" again (the path is
// judged whole, from "/").
Walker::Step Walker::Start() {
  if (given_.empty()) return Fail(ENOENT, "an empty path");
  std::string path = given_;
  if (rules_.machineRoot && path[0] != '/') {
    std::string problem;
    path = AbsoluteRootPath(given_, &problem);
    if (path.empty()) return Fail(ENOENT, problem);
  } else if (rules_.output && path[0] != '/') {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr || cwd[0] != '/')
      return Fail(ENOENT, "the current folder cannot be named: give " + given_ + " from \"/\"");
    path = Join(cwd, path);
  }
  // A path into the machine root in use goes on from the root's held folder. A user's
  // output is judged whole, from "/": every folder on its way may be a place of the
  // system's.
  if (!rules_.machineRoot && !rules_.output) {
    std::string root;
    cur_.Reset(HeldRootFor(path, &root));
    if (cur_.get() >= 0) {
      shown_ = root;
      return Push(path.substr(root.size()));
    }
  }
  cur_.Reset(::open(path[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (cur_.get() < 0) return Fail(errno, std::string("cannot open the folder: ") + std::strerror(errno));
  char cwd[PATH_MAX];
  shown_ = path[0] == '/' ? "/" : ::getcwd(cwd, sizeof cwd) ? cwd : ".";
  return Push(path);
}

// Takes `path` as what is left to walk. What is left to walk never names a folder when
// a file is wanted.
Walker::Step Walker::Push(const std::string& path) {
  if (todo_.empty() && !rules_.lastIsFolder && !rules_.folderWanted && NamesAFolder(path))
    return Fail(EISDIR, given_ + " names a folder, not a file (a name ending in \"/\", \"/.\" or \"/..\")");
  PushComponents(path, &todo_);
  return Step::Next;
}

// The entry `comp` of the folder reached, whatever it is (a link is not followed, a
// pipe is not opened): everything is decided on its descriptor and done through it.
Walker::Step Walker::Take(const std::string& comp) {
  const std::string here = Join(shown_, comp);
  if (comp == "..") return Up(here);
  Fd entry(::openat(cur_.get(), comp.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (entry.get() < 0) return Missing(errno, comp, here);
  struct stat st;
  if (::fstat(entry.get(), &st) != 0) return Fail(errno, "cannot reach " + here + ": " + std::strerror(errno));
  if (S_ISLNK(st.st_mode)) return Link(entry.get(), st, comp, here);
  if (todo_.empty() && !rules_.lastIsFolder) {
    walk_.name = comp;
    return Step::Done;
  }
  return Enter(entry, st, comp, here);
}

// Up from the folder reached, as the kernel goes: never lexically across a link.
Walker::Step Walker::Up(const std::string& here) {
  Fd up(::openat(cur_.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat st;
  if (up.get() < 0 || ::fstat(up.get(), &st) != 0) return Fail(errno, "cannot reach " + here + ": " + std::strerror(errno));
  if (rules_.machineRoot && !todo_.empty() && RefusedFolder(st, Above(shown_))) return Step::Stop;
  cur_.Reset(up.release());
  shown_ = Above(shown_);
  if (!places_.empty()) places_.pop_back();
  return Step::Next;
}

// An entry that is not there: the file to be made, or a folder made on the way.
Walker::Step Walker::Missing(int e, const std::string& comp, const std::string& here) {
  if (e == ENOENT && todo_.empty() && !rules_.lastIsFolder) {
    walk_.name = comp;
    return Step::Done;
  }
  if (e != ENOENT || !rules_.makeFolders)
    return Fail(e, e == ENOENT ? "the folder " + here + " does not exist" : "cannot reach " + here + ": " + std::strerror(e));
  // A folder that the path leaves again by ".." is not made on the way.
  if (std::find(todo_.begin(), todo_.end(), "..") != todo_.end())
    return Fail(ENOENT, "the folder " + here + " does not exist (a folder the path leaves again by \"..\" is not made)");
  if (::mkdirat(cur_.get(), comp.c_str(), 0700) != 0 && errno != EEXIST)
    return Fail(errno, here + " cannot be made (" + std::strerror(errno) + ")");
  todo_.push_back(comp);  // entered as a folder now there
  return Step::Next;
}

// A link: followed only under MayFollowLink, never in a place of the system's on the
// way to a user's output, never when it names what a process holds.
Walker::Step Walker::Link(int entry, const struct stat& st, const std::string& comp, const std::string& here) {
  struct stat folder;
  if (::fstat(cur_.get(), &folder) != 0) return Fail(errno, std::strerror(errno));
  if (!MayFollowLink(st.st_uid, folder, me_)) {
    walk_.refusedOwner = st.st_uid;
    const bool othersFolder = folder.st_uid != me_ && folder.st_uid != 0;
    return Refuse(PathWalk::Refused::AnotherUsersLink, here,
                  "the link " + here + " belongs to another user (uid " + std::to_string(st.st_uid) + ") in " +
                      (othersFolder ? "a folder of another user's (uid " + std::to_string(folder.st_uid) + ")"
                                    : std::string("a folder others may change")) +
                      ": it is not followed");
  }
  if (++links_ > kMaxLinks) return Fail(ELOOP, given_ + ": too many links on the way");
  if (rules_.output) {
    std::string place = PlaceHere();
    if (place.empty()) place = SystemsPlaceOf(cur_.get(), comp, &st);
    if (!place.empty())
      return Refuse(PathWalk::Refused::SystemsPlace, here,
                    "the link " + here + " lies where the system keeps its files (" + place + "): it is not followed");
  }
  // Read through the descriptor looked at: a link swapped in meanwhile is not read.
  std::vector<char> target(size_t(st.st_size > 0 && st.st_size < PATH_MAX ? st.st_size : PATH_MAX) + 1);
  const ssize_t n = ::readlinkat(entry, "", target.data(), target.size());
  if (n <= 0 || size_t(n) >= target.size())
    return Fail(n < 0 ? errno : n == 0 ? ENOENT : ENAMETOOLONG, "cannot read the link " + here);
  const std::string to(target.data(), size_t(n));
  // A process's descriptors and folders (/proc/<pid>/fd/N, /dev/fd/N): the number is
  // given again to the next file opened, so what it names now is not what it named
  // when the command started.
  struct statfs fs;
  if (::fstatfs(cur_.get(), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC &&
      (to[0] == '/' || to.find(':') != std::string::npos))
    return Refuse(PathWalk::Refused::SystemsPlace, here,
                  given_ + " names what a process holds open (" + here +
                      "), whose number the system gives again: name the file itself");
  if (to[0] == '/') {
    cur_.Reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (cur_.get() < 0) return Fail(errno, std::strerror(errno));
    shown_.assign(1, '/');  // (assigning the literal trips a false -Wrestrict of gcc 12 at -O3)
    places_.clear();
  }
  return Push(to);
}

// A folder on the way, entered through the descriptor looked at.
Walker::Step Walker::Enter(Fd& entry, const struct stat& st, const std::string& comp, const std::string& here) {
  if (!S_ISDIR(st.st_mode)) return Fail(ENOTDIR, here + " is a file, not a folder");
  if (rules_.machineRoot && !todo_.empty() && RefusedFolder(st, here)) return Step::Stop;
  if (rules_.output) {
    std::string place = PlaceHere();
    if (place.empty()) place = SystemsPlaceOf(cur_.get(), comp, &st);
    places_.push_back(std::move(place));
  }
  cur_.Reset(entry.release());
  shown_ = here;
  return Step::Next;
}

// A folder on the way under the machine root's rules: the user's or the system's, and
// one that others may change only when its sticky bit keeps them from moving what is
// not theirs.
bool Walker::RefusedFolder(const struct stat& st, const std::string& here) {
  if (st.st_uid != me_ && st.st_uid != 0) {
    walk_.refusedOwner = st.st_uid;
    Refuse(PathWalk::Refused::AnotherUsersFolder, here, "the folder " + here + " belongs to another user");
    return true;
  }
  if (OthersMayChange(st) && !(st.st_mode & S_ISVTX)) {
    walk_.refusedMode = st.st_mode;
    Refuse(PathWalk::Refused::FolderOthersMayChange, here, "the folder " + here + " may be changed by other users");
    return true;
  }
  return false;
}

}  // namespace

PathWalk WalkPath(const std::string& path, const PathWalkRules& rules) { return Walker(path, rules).Run(); }

DWORD WriteErrorFromErrno(int e) {
  if (IsOutOfRoom(e)) return ERROR_DISK_FULL;
  switch (e) {
    case ENOENT:
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ELOOP:
    case EROFS: return ERROR_ACCESS_DENIED;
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

namespace {

int OpenHolder(const std::string& path, std::string* name, FileOutcome* outcome, Writer writer, bool folder) {
  PathWalkRules rules;
  rules.output = writer == Writer::UsersOutput;
  rules.folderWanted = folder;
  PathWalk walk = WalkPath(path, rules);
  if (walk.folder < 0) {
    if (outcome) *outcome = FromWalk(walk);
    return -1;
  }
  if (name) *name = walk.name;
  return walk.folder;
}

}  // namespace

int OpenUserFileFolder(const std::string& path, std::string* name, FileOutcome* outcome, Writer writer) {
  return OpenHolder(path, name, outcome, writer, false);
}

int OpenUserFolderHolder(const std::string& path, std::string* name, FileOutcome* outcome, Writer writer) {
  return OpenHolder(path, name, outcome, writer, true);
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

FileOutcome PlaceUserFile(const std::string& from, const std::string& path, Writer writer, const Placing& placing) {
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
    MadeTempFile made = MadeTempFileAt(dir.get(), name);
    if (::fchmod(in.get(), source.st_mode & 0700) == 0 && ::fsync(in.get()) == 0) {
      if (FileOutcome placed = placing ? placing(in.get()) : FileOutcome{}; !placed.ok()) return placed;
      const bool moved = EnterInMadeTempFilesPlace(&made, AT_FDCWD, from) &&
                         ::renameat(AT_FDCWD, from.c_str(), dir.get(), name.c_str()) == 0;
      TakeMadeTempFilesPlace(made, moved);
      if (moved) return {};
    }
  }
  return WriteBeside(dir.get(), name, path, [&in](int out) { return CopyFully(in.get(), out); }, 0600, true, placing);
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
  FileIdentity fa, fb;
  return ReadIdentity(AT_FDCWD, a.c_str(), 0, &fa) && ReadIdentity(AT_FDCWD, b.c_str(), 0, &fb) && fa == fb;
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
    if (::fstat(in.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || IdentityOf(opened) != IdentityOf(before))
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

// A machine root's own places, by their names in the root. Its output folder, its user
// folders on C: and its overlays are the user's to write.
constexpr const char* kRootFiles[] = {".qzdriver-root", "install.lock"};
constexpr const char* kRootFolders[] = {"registry", "security", "cache", "spooler", "tempfiles", "picturefiles"};
constexpr char kRootsWindows[] = "WINDOWS";  // in the root's "c"

// Whether the folder `at` is a machine root: it holds the marker a root's making
// leaves, or a registry database (a root made before the marker was), or it is the
// root this command is about to make.
bool IsMachineRoot(int at) {
  struct stat st;
  if (::fstatat(at, ".qzdriver-root", &st, AT_SYMLINK_NOFOLLOW) == 0 ||
      ::fstatat(at, "registry/registry.db", &st, AT_SYMLINK_NOFOLLOW) == 0)
    return true;
  const std::string toBe = SystemRootToBe();
  struct stat self;
  return !toBe.empty() && ::stat(toBe.c_str(), &st) == 0 && ::fstat(at, &self) == 0 && IdentityOf(st) == IdentityOf(self);
}

// Whether the folder `at` is a machine root's drive C: its "c".
bool IsRootsDriveC(int at) {
  Fd up(::openat(at, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat self, c;
  return up.get() >= 0 && IsMachineRoot(up.get()) && ::fstat(at, &self) == 0 &&
         ::fstatat(up.get(), "c", &c, AT_SYMLINK_NOFOLLOW) == 0 && IdentityOf(self) == IdentityOf(c);
}

// The folders the system runs or loads from: the build's own (its modules, whose
// files every root links to, its programs, its libraries; QZ_OUTPUT_DIR names another
// copy of the modules) and the folder of every object this process has loaded. Found
// once per process, and again when the process has loaded another object or names
// other modules. The files of the build's folders are listed when first asked for (a
// file there by another name).
class SystemFolders {
 public:
  static std::shared_ptr<const SystemFolders> Now();
  // What the folder of identity `id` is, in words with its path; empty for none of them.
  std::string Folder(const FileIdentity& id) const;
  // What the file of identity `id` is when it is a file of the build's folders or an
  // object the process loaded, in words with its path; empty for none.
  std::string File(const FileIdentity& id) const;

 private:
  struct Folder_ {
    FileIdentity id;
    std::string path;
    std::string what;  // the folder, in words
    std::string file;  // a file of it, in words; empty for a folder the process loads from
  };
  void Add(const std::string& path, std::string what, std::string file);
  std::vector<Folder_> folders_;
  std::vector<std::string> loaded_;
  mutable std::once_flag listed_;
  mutable std::vector<std::pair<FileIdentity, std::string>> files_;
};

// How many objects the process has loaded so far (a count that only grows).
unsigned long long ObjectsLoaded() {
  unsigned long long adds = 0;
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, size_t size, void* data) {
        if (size >= offsetof(dl_phdr_info, dlpi_subs)) *static_cast<unsigned long long*>(data) = info->dlpi_adds;
        return 1;
      },
      &adds);
  return adds;
}

void SystemFolders::Add(const std::string& path, std::string what, std::string file) {
  struct stat st;
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  for (const Folder_& f : folders_)
    if (f.id == IdentityOf(st)) return;
  folders_.push_back({IdentityOf(st), path, std::move(what), std::move(file)});
}

std::shared_ptr<const SystemFolders> SystemFolders::Now() {
  static std::mutex lock;
  static std::shared_ptr<const SystemFolders> found;
  static unsigned long long foundAt = 0;
  static std::string foundModules;
  const char* env = std::getenv("QZ_OUTPUT_DIR");
  const std::string modules = env ? env : "";
  const unsigned long long loaded = ObjectsLoaded();
  std::lock_guard<std::mutex> guard(lock);
  if (found && foundAt == loaded && foundModules == modules) return found;
  auto folders = std::make_shared<SystemFolders>();
  const std::string modulesWords = "the folder of the driver's built modules";
  folders->Add(modules, modulesWords, "the driver's module");
#ifdef QZ_BUILD_MODULE_DIR
  folders->Add(QZ_BUILD_MODULE_DIR, modulesWords, "the driver's module");
#endif
#ifdef QZ_BUILD_PROGRAM_DIR
  folders->Add(QZ_BUILD_PROGRAM_DIR, "the folder of the build's programs", "the build's program");
#endif
#ifdef QZ_BUILD_LIB_DIR
  folders->Add(QZ_BUILD_LIB_DIR, "the folder of the build's libraries", "the build's library");
#endif
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        if (info->dlpi_name != nullptr && info->dlpi_name[0] == '/')
          static_cast<std::vector<std::string>*>(data)->emplace_back(info->dlpi_name);
        return 0;
      },
      &folders->loaded_);
  char program[PATH_MAX];
  if (const ssize_t n = ::readlink("/proc/self/exe", program, sizeof program - 1); n > 0)
    folders->loaded_.emplace_back(program, size_t(n));
  for (const std::string& object : folders->loaded_)
    folders->Add(Above(object), "the folder this program loads " + object.substr(object.rfind('/') + 1) + " from",
                 {});
  found = folders;
  foundAt = loaded;
  foundModules = modules;
  return found;
}

std::string SystemFolders::Folder(const FileIdentity& id) const {
  for (const Folder_& f : folders_)
    if (f.id == id) return f.what + " (" + f.path + ")";
  return {};
}

std::string SystemFolders::File(const FileIdentity& id) const {
  std::call_once(listed_, [this] {
    auto add = [this](int at, const char* name, std::string words) {
      struct stat st;
      if (::fstatat(at, name, &st, 0) == 0 && S_ISREG(st.st_mode)) files_.emplace_back(IdentityOf(st), std::move(words));
    };
    for (const Folder_& f : folders_) {
      if (f.file.empty()) continue;
      DIR* d = ::opendir(f.path.c_str());
      if (d == nullptr) continue;
      while (dirent* e = ::readdir(d)) add(::dirfd(d), e->d_name, f.file + " " + e->d_name + " (of " + f.path + ")");
      ::closedir(d);
    }
    for (const std::string& object : loaded_) add(AT_FDCWD, object.c_str(), "the object this program loads, " + object);
  });
  for (const auto& [fileId, words] : files_)
    if (fileId == id) return words;
  return {};
}

// What place of the system's the entry `name` of `folder` is, in words; empty when it
// is none. `entry`: what is there, or nullptr when nothing is (a root's place that is
// not made yet is the root's all the same). Names are looked at first: a folder is
// asked whether it is a root only for a root's own names.
std::string SystemsPlaceOf(int folder, const std::string& name, const struct stat* entry) {
  if (entry != nullptr && S_ISDIR(entry->st_mode))
    if (std::string words = SystemFolders::Now()->Folder(IdentityOf(*entry)); !words.empty()) return words;
  const bool rootFile = std::find(std::begin(kRootFiles), std::end(kRootFiles), name) != std::end(kRootFiles);
  const bool rootFolder = std::find(std::begin(kRootFolders), std::end(kRootFolders), name) != std::end(kRootFolders);
  if ((rootFile || rootFolder) && IsMachineRoot(folder))
    return std::string("the machine root's own ") + (rootFile ? "file " : "folder ") + name;
  if (name == kRootsWindows && IsRootsDriveC(folder)) return "the machine root's own folder c/WINDOWS";
  return {};
}

// The system's own mark of a delivery in progress (HoldToDeliver): a writer's lock of
// the delivered file's open description on the first byte no hold covers.
constexpr off_t kDeliveryByte = kHeldBytes;

// A write lock of `length` bytes from `start` (0: to the end of any file), for F_OFD_*.
struct flock WriteLock(off_t start, off_t length) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = length;
  return lock;
}

// Whether another process holds the file `fd` reads under a lock: the system holds what
// it is using (a job's journal while its player waits, a spool file while its job
// lives, a temporary file while its maker works), whatever folder it lies in. A
// temporary file this process holds is its own at work (a journal its job is
// delivered into).
bool LockedByAProcess(int fd, const struct stat& st) {
  return !HoldsTempFile(st.st_dev, st.st_ino) && HeldByAProcess(fd);
}

// Whether a job delivers the file `fd` reads: the lock on the mark's byte is the mark
// (not a lock of a whole file some program took).
bool BeingDelivered(int fd) {
  struct flock probe = WriteLock(kDeliveryByte, 1);
  return ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type == F_WRLCK && probe.l_start == kDeliveryByte &&
         probe.l_len == 1;
}

// The inputs of a command: no output of its own lands on them, nor one of a process
// it hands them to (CommandInputs, KeepCommandInputs: the journal player, which
// delivers a job in a process of its own, gets them on its command line). An input
// this process opened stays open here for the process's life: its device and inode
// are its own while they are kept, never given to a file made after it was deleted.
std::mutex g_inputsLock;
std::vector<FileIdentity>& Inputs() {
  static auto* inputs = new std::vector<FileIdentity>;
  return *inputs;
}

bool IsInput(const FileIdentity& id) {
  std::lock_guard<std::mutex> guard(g_inputsLock);
  const std::vector<FileIdentity>& inputs = Inputs();
  return std::find(inputs.begin(), inputs.end(), id) != inputs.end();
}

}  // namespace

std::string OutputPlaceProblem(int at, const std::string& name, const std::string& shown) {
  // The processes' own files (a descriptor's number there is given again to the next
  // file opened) take no output.
  struct statfs fs;
  if (::fstatfs(at, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC)
    return shown + " names what a process holds open, in /proc: it is not written";
  struct stat entry;
  const bool there = ::fstatat(at, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0;
  if (const std::string place = SystemsPlaceOf(at, name, there ? &entry : nullptr); !place.empty())
    return shown + " is " + place + ": it is not written";
  if (!there || !S_ISREG(entry.st_mode)) return {};
  if (entry.st_nlink > 1)
    if (const std::string file = SystemFolders::Now()->File(IdentityOf(entry)); !file.empty())
      return shown + " is " + file + " by another name: it is not written";
  if (IsInput(IdentityOf(entry))) return shown + " is an input of this command: it is not written over";
  Fd held(::openat(at, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
  if (held.get() < 0) held.Reset(::openat(at, name.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
  if (held.get() < 0) return {};
  if (!BeingDelivered(held.get()))
    return LockedByAProcess(held.get(), entry)
               ? shown + " is in use by a process (the system's files at work are held so): it is not written over"
               : std::string();
  // Another job's, just put in place: its turn ends when it lets the file go (its hold
  // and its mark at once). What lies there then (that job's file, or a later one's) is
  // judged again.
  struct flock turn = WriteLock(kDeliveryByte, 1);
  if ((::fcntl(held.get(), F_GETFL) & O_ACCMODE) != O_WRONLY) turn.l_type = F_RDLCK;
  if (!WaitForLock(held.get(), shown, [] { return std::string("delivering a job there"); }, &turn))
    return "cannot wait for the job delivered to " + shown + ": " + std::strerror(errno);
  held.Reset();  // (its lock with it)
  return OutputPlaceProblem(at, name, shown);
}

bool HoldToDeliver(int fd) {
  struct flock mark = WriteLock(kDeliveryByte, 1);
  return HoldFile(fd) && ::fcntl(fd, F_OFD_SETLK, &mark) == 0;
}

void KeepOutputsOff(int fd) {
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
  std::lock_guard<std::mutex> guard(g_inputsLock);
  if (std::find(Inputs().begin(), Inputs().end(), IdentityOf(st)) != Inputs().end()) return;
  // Held, not only named: the copy of the descriptor is never closed. Without a
  // descriptor to spare the input is still kept from the outputs by its identity.
  (void)::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  Inputs().push_back(IdentityOf(st));
}

std::string CommandInputs() {
  std::lock_guard<std::mutex> guard(g_inputsLock);
  std::string text;
  for (const FileIdentity& input : Inputs()) {
    if (!text.empty()) text += ';';
    text += std::to_string(input.device);
    text += ':';
    text += std::to_string(input.inode);
  }
  return text;
}

bool KeepCommandInputs(const std::string& text) {
  // "device:inode" pairs separated by ';', in decimal digits alone (as CommandInputs
  // writes them); an empty text holds none.
  std::vector<FileIdentity> read;
  for (std::string_view rest = text; !rest.empty();) {
    const size_t end = rest.find(';');
    const std::string_view pair = rest.substr(0, end);
    const size_t colon = pair.find(':');
    uint64_t device = 0, inode = 0;
    if (colon == std::string_view::npos || read.size() >= 1024 ||
        !ReadDigits(pair.substr(0, colon), &device, std::numeric_limits<dev_t>::max()) ||
        !ReadDigits(pair.substr(colon + 1), &inode, std::numeric_limits<ino_t>::max()))
      return false;
    read.push_back(FileIdentity{dev_t(device), ino_t(inode)});
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
    if (rest.empty()) return false;  // a ';' that ends the text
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
