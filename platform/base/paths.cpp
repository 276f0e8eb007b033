// The stand-in machine's root folder and the translation of Windows paths.
#include <qz/fileidentity.h>
#include <qz/platform.h>
#include <qz/machineroot.h>
#include <qz/userfile.h>
#include <shlobj.h>

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <string_view>
#include <vector>

#include "PathWalk.h"

namespace qz {

void ResetRegistryCache();  // registry.cpp
void ResetSpoolerCache();   // spooler

namespace {

std::mutex g_rootLock;
std::string& RootStorage() {
  static auto* s = new std::string;
  return *s;
}

// The user's own data folder: XDG_DATA_HOME, else HOME's, else the home folder the
// password database gives the user (a service started without HOME). Never a folder
// every user shares.
std::string DefaultRoot() {
  if (const char* env = std::getenv("QZ_SYSTEM_ROOT"); env && *env) return env;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return std::string(xdg) + "/qzdriver";
  if (const char* home = std::getenv("HOME"); home && *home) return std::string(home) + "/.local/share/qzdriver";
  std::string home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size_t(size > 0 ? size : 16384));
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/')
    home = found->pw_dir;
  // A user without a home folder (none named, or the one named is not there) gets a
  // folder named for the user alone; one that another user made first is refused as
  // any root of another user is.
  struct stat st;
  if (home.empty() || home == "/" || ::stat(home.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return "/tmp/qzdriver-" + std::to_string(::geteuid());
  return home + "/.local/share/qzdriver";
}

std::string CurrentFolder(int* error) {
  std::vector<char> buffer(PATH_MAX);
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
      *error = 0;
      return buffer.data();
    }
    if (errno != ERANGE || buffer.size() > (size_t(1) << 20)) break;
    buffer.resize(buffer.size() * 2);
  }
  *error = errno;
  return {};
}

std::string& RootProblemStorage() {
  static auto* s = new std::string;
  return *s;
}

// The root in use as EnsureLayout reached it: its path and a descriptor of the folder
// (O_PATH), held for the process's life (or until another root is set), or -1. A walk
// into the root starts from it (HeldRootFor): the folders above the root are looked at
// once per process, and the folder stays the one looked at whatever happens to the
// path above it.
std::mutex g_heldLock;  // apart from g_rootLock: EnsureLayout walks while holding that
std::string& HeldRootPath() {
  static auto* s = new std::string;
  return *s;
}
int g_rootFolder = -1;

void SetHeldRoot(int folder, const std::string& path) {
  std::lock_guard<std::mutex> guard(g_heldLock);
  if (g_rootFolder >= 0) ::close(g_rootFolder);
  g_rootFolder = folder;
  HeldRootPath() = folder >= 0 ? path : std::string();
}

std::string ModeText(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", unsigned(mode & 07777));
  return text;
}

// A machine root is known by the file its making leaves in it. A root made before
// that file was left is known by its registry's database (registry/registry.db, the
// user's plain file). Any other folder that holds anything is not a machine root:
// nothing in it is made or changed.
constexpr const char* kRootMarker = ".qzdriver-root";

bool IsUsersPlainFile(int folder, const char* name) {
  struct stat st;
  return ::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

// The root's registry folder (O_PATH), never through a link; -1 when there is none.
int RegistryFolder(int root) { return ::openat(root, "registry", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }

bool HoldsRegistry(int root) {
  const int registry = RegistryFolder(root);
  const bool holds = registry >= 0 && IsUsersPlainFile(registry, "registry.db");
  if (registry >= 0) ::close(registry);
  return holds;
}

bool IsEmptyFolder(int folder) {
  DIR* d = OpenListing(folder);
  if (d == nullptr) return false;
  bool empty = true;
  while (dirent* e = ::readdir(d))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
      empty = false;
      break;
    }
  ::closedir(d);
  return empty;
}

// Makes the entry `name` of `folder` owner-only when it is what the system made there:
// this user's (`me`), of the root's file system (`device`), a folder or a plain file
// with no other name (a hard link to a file elsewhere keeps that file's mode). It is
// opened without following a link and judged by that descriptor. A descriptor of the
// folder when `name` is one (O_PATH), else -1.
int Tighten(int folder, const char* name, dev_t device, uid_t me, bool makeFolder) {
  int fd = ::openat(folder, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT && makeFolder && ::mkdirat(folder, name, 0700) == 0)
    fd = ::openat(folder, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || st.st_dev != device || st.st_uid != me ||
      !(S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && st.st_nlink == 1))) {
    ::close(fd);
    return -1;
  }
  // The mode is changed through a descriptor of the very file looked at (opened again
  // without following a link or waiting, and known by its identity).
  if (st.st_mode & 077) {
    const int open = ::openat(folder, name,
                              (S_ISDIR(st.st_mode) ? O_DIRECTORY : 0) | O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    struct stat opened;
    if (open >= 0 && ::fstat(open, &opened) == 0 && IdentityOf(opened) == IdentityOf(st) &&
        opened.st_uid == st.st_uid && (S_ISDIR(opened.st_mode) || opened.st_nlink == 1))
      (void)::fchmod(open, opened.st_mode & 07700 & ~mode_t(S_ISUID | S_ISGID));
    if (open >= 0) ::close(open);
  }
  if (!S_ISDIR(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The folder `path` (relative, "a/b") under `folder`, each component made where it is
// missing and tightened as Tighten does: a descriptor of it (O_PATH), or -1 when a
// component is not a folder of the user's own on the root's file system (a link, a
// file, another user's folder).
int TightenPath(int folder, const std::string& path, dev_t device) {
  const uid_t me = ::geteuid();
  int at = ::dup(folder);
  std::string rest = path;
  while (at >= 0 && !rest.empty()) {
    const size_t slash = rest.find('/');
    const std::string name = rest.substr(0, slash);
    rest = slash == std::string::npos ? "" : rest.substr(slash + 1);
    const int next = Tighten(at, name.c_str(), device, me, true);
    ::close(at);
    at = next;
  }
  return at;
}

// Makes the root (the user's alone) and its layout; a root that is not the user's
// alone, or a folder that holds something and is not a machine root, is refused
// (RootProblemStorage holds why) and nothing is made or changed in it.
//
// The root's path is walked a component at a time: no folder on the way may be
// another user's, nor one others may change unless its sticky bit keeps them from
// moving what is not theirs (as /tmp's does), and no link on the way may be another
// user's. Nobody but the user and the system can then change where the path leads;
// the root is used by the link-free path the walk reached, and its descriptor is
// held. Only the layout's own folders and files are made owner-only (never a tree,
// never through a link, never on another file system).
std::string EnsureLayout(const std::string& given) {
  std::string& problem = RootProblemStorage();
  problem.clear();
  SetHeldRoot(-1, {});
  // Walked from "/" whichever way it was given: a relative root's current folder and
  // the folders above it are looked at as an absolute root's are.
  const std::string root = AbsoluteRootPath(given, &problem);
  if (root.empty()) return given;
  const uid_t me = ::geteuid();
  const std::string advice = ": print on a root of your own (qzprint --root FOLDER, or QZ_SYSTEM_ROOT)";
  PathWalkRules rules;
  rules.machineRoot = true;
  rules.makeFolders = true;
  rules.folderWanted = true;  // "root/", "." and ".." name the root as "root" does
  PathWalk walk = WalkPath(root, rules);
  if (walk.folder < 0) {
    switch (walk.refused) {
      case PathWalk::Refused::AnotherUsersLink:
        problem = "the link " + walk.refusedPath + " on the way to the machine's root " + root +
                  " belongs to another user (uid " + std::to_string(walk.refusedOwner) + ")" + advice;
        break;
      case PathWalk::Refused::AnotherUsersFolder:
        problem = "the folder " + walk.refusedPath + ", which holds the machine's root " + root +
                  ", belongs to another user (uid " + std::to_string(walk.refusedOwner) + ")" + advice;
        break;
      case PathWalk::Refused::FolderOthersMayChange:
        problem = "the folder " + walk.refusedPath + ", which holds the machine's root " + root +
                  ", may be changed by other users (mode " + ModeText(walk.refusedMode) + ")" + advice;
        break;
      case PathWalk::Refused::SystemsPlace:
      case PathWalk::Refused::Nothing:
        problem = "the machine's root " + root + " cannot be made (" +
                  (walk.words.empty() ? std::string(std::strerror(walk.error)) : walk.words) + ")";
        break;
    }
    return root;
  }
  // The walk stopped at the folder that holds the root: the root itself is made or
  // entered here, never through a link. (A path that ends at the root itself, "dir/.."
  // or ".", has the root as its own entry ".".)
  const int holder = walk.folder;
  struct stat st;
  if (::fstatat(holder, walk.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    // Another process may make it at the same moment: then it is looked at as made.
    if (errno != ENOENT || (::mkdirat(holder, walk.name.c_str(), 0700) != 0 && errno != EEXIST) ||
        ::fstatat(holder, walk.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      problem = "the machine's root " + root + " cannot be made (" + std::strerror(errno) + ")";
      ::close(holder);
      return root;
    }
  }
  if (!S_ISDIR(st.st_mode)) {
    ::close(holder);
    problem = "the machine's root " + root + " is not a folder" + advice;
    return root;
  }
  if (st.st_uid != me) {
    ::close(holder);
    problem = "the machine's root " + root + " belongs to another user (uid " + std::to_string(st.st_uid) + ")" + advice;
    return root;
  }
  if (OthersMayChange(st)) {
    ::close(holder);
    problem = "the machine's root " + root + " may be changed by other users (mode " + ModeText(st.st_mode) +
              "); make it the user's alone (chmod 700) or" + advice.substr(1);
    return root;
  }
  const int folder = ::openat(holder, walk.name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  ::close(holder);
  struct stat opened;
  if (folder < 0 || ::fstat(folder, &opened) != 0 || IdentityOf(opened) != IdentityOf(st)) {
    if (folder >= 0) ::close(folder);
    problem = "the machine's root " + root + " changed while it was looked at" + advice;
    return root;
  }
  // Emptiness is looked at first: the marker is the first thing a root's making puts
  // in it, so a folder another process is making right now, found not empty, has it.
  if (!IsEmptyFolder(folder) && !IsUsersPlainFile(folder, kRootMarker) && !HoldsRegistry(folder)) {
    ::close(folder);
    problem = "the folder " + root + " holds files and is not a machine root (it has no " + kRootMarker +
              "): nothing in it is changed; print on an empty or new folder, or" + advice.substr(1);
    return root;
  }
  // The marker first: a root whose making stops halfway is still known as one.
  if (const int marker = ::openat(folder, kRootMarker, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      marker >= 0) {
    static const char kText[] = "The stand-in machine's root: its layout is the driver system's own.\n";
    (void)WriteFully(marker, kText, sizeof kText - 1);
    ::close(marker);
  }
  // The root itself, then the layout's folders (each folder once, the folders below it
  // reached through its descriptor) and files.
  if (const int self = Tighten(folder, ".", st.st_dev, me, false); self >= 0) ::close(self);
  static const char* const kLayout[] = {"c/WINDOWS/system32/spool/drivers/w32x86/3", "c/TEMP",
                                        "c/Documents and Settings/User/My Documents", "c/Overlays", "registry"};
  std::map<std::string, int> layout;  // a folder of the layout by its path in the root, -1 when refused
  for (const char* path : kLayout) {
    int at = folder;
    for (size_t start = 0; at >= 0;) {
      const size_t end = std::string_view(path).find('/', start);
      const std::string within(path, end == std::string::npos ? std::strlen(path) : end);
      auto [it, fresh] = layout.try_emplace(within, -1);
      if (fresh) it->second = Tighten(at, within.c_str() + start, st.st_dev, me, true);
      // A folder of the layout that a full disk leaves unmade is said as a full disk
      // (every later step would only find it missing).
      if (fresh && it->second < 0 && IsOutOfRoom(errno) && problem.empty())
        problem = "the machine root's folder " + root + "/" + within + " cannot be made: " + WriteErrorWords(errno);
      at = it->second;
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  (void)Tighten(folder, kRootMarker, st.st_dev, me, false);
  if (const int registry = layout["registry"]; registry >= 0)
    for (const char* file : {"registry.db", "registry.db-wal", "registry.db-shm", "registry.db-journal", "registry.db-open",
                             "registry.db-write"})
      (void)Tighten(registry, file, st.st_dev, me, false);
  for (const auto& [path, fd] : layout)
    if (fd >= 0) ::close(fd);
  // The root by the path the walk reached: no link on it to be changed later.
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", folder);
  std::vector<char> real(PATH_MAX + 1);
  const ssize_t n = ::readlink(link, real.data(), PATH_MAX);
  struct stat there;
  std::string reached = root;
  if (n > 0 && real[0] == '/') {
    std::string named(real.data(), size_t(n));
    if (::lstat(named.c_str(), &there) == 0 && IdentityOf(there) == IdentityOf(st))
      reached = std::move(named);
  }
  SetHeldRoot(folder, reached);
  return reached;
}

bool Exists(const std::string& p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0;
}

// A folder's entries as last read. A listing is used again only while the folder's
// identity and status-change time are what they were and that time lay well before
// the listing was read: any change of the folder's entries after that sets a later
// status-change time, even on file systems whose clocks tick coarsely.
struct Listing {
  FileIdentity folder;  // as read
  bool settled = false;
  std::vector<std::pair<std::u16string, std::string>> names;  // as compared, as stored
};

std::mutex g_listingLock;
std::map<std::string, Listing>& Listings() {
  static auto* m = new std::map<std::string, Listing>;
  return *m;
}

constexpr size_t kMaxListings = 64;
constexpr long kSettleSeconds = 1;

// The entry of `dir` whose name equals `name` without regard to case, or `name`.
std::string MatchComponent(const std::string& dir, const std::string& name) {
  std::string exact = dir == "/" ? "/" + name : dir + "/" + name;
  if (Exists(exact)) return name;
  struct stat folder;
  if (stat(dir.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) return name;
  const std::u16string want = Widen(name);
  auto search = [&want](const std::vector<std::pair<std::u16string, std::string>>& names) -> const std::string* {
    for (const auto& entry : names)
      if (EqualsNoCase(entry.first, want)) return &entry.second;
    return nullptr;
  };
  {
    std::lock_guard<std::mutex> guard(g_listingLock);
    auto it = Listings().find(dir);
    if (it != Listings().end() && it->second.settled && IdentityOf(folder).Unchanged(it->second.folder)) {
      const std::string* found = search(it->second.names);
      return found ? *found : name;
    }
  }
  DIR* d = opendir(dir.c_str());
  if (!d) return name;
  Listing listing;
  listing.folder = IdentityOf(folder);
  while (dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    listing.names.emplace_back(Widen(e->d_name), e->d_name);
  }
  closedir(d);
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  listing.settled = now.tv_sec - folder.st_ctim.tv_sec > kSettleSeconds;
  const std::string* found = search(listing.names);
  std::string result = found ? *found : name;
  std::lock_guard<std::mutex> guard(g_listingLock);
  if (Listings().size() >= kMaxListings) Listings().clear();
  Listings()[dir] = std::move(listing);
  return result;
}

}  // namespace

std::string AbsoluteRootPath(const std::string& root, std::string* problem) {
  if (root.empty()) {
    if (problem) *problem = "the machine's root has an empty name: name a folder (qzprint --root FOLDER, or QZ_SYSTEM_ROOT)";
    return {};
  }
  if (root[0] == '/') return root;
  int error = 0;
  const std::string here = CurrentFolder(&error);
  if (here.empty() || here[0] != '/') {
    if (problem)
      *problem = "the machine's root " + root + " is named from the current folder, which cannot be named (" +
                 std::strerror(error ? error : ENOENT) + "): name the root by its whole path";
    return {};
  }
  return here == "/" ? "/" + root : here + "/" + root;
}

int HeldRootFor(const std::string& path, std::string* root) {
  std::lock_guard<std::mutex> guard(g_heldLock);
  const std::string& held = HeldRootPath();
  // Below the root: a name in it that is more than "." and "..", so that the root is
  // entered on the way, not taken as the walk's last entry or left again.
  if (g_rootFolder < 0 || held.empty() || path.size() <= held.size() + 1 || path.compare(0, held.size(), held) != 0 ||
      path[held.size()] != '/' || path.find_first_not_of("/.", held.size()) == std::string::npos)
    return -1;
  const int fd = ::fcntl(g_rootFolder, F_DUPFD_CLOEXEC, 0);
  if (fd >= 0 && root) *root = held;
  return fd;
}

std::string SystemRoot() {
  std::lock_guard<std::mutex> guard(g_rootLock);
  std::string& root = RootStorage();
  if (root.empty()) {
    root = EnsureLayout(DefaultRoot());
  }
  return root;
}

namespace {
std::string& ExpectedRootStorage() {
  static auto* s = new std::string;
  return *s;
}
}  // namespace

void ExpectSystemRoot(const std::string& root) {
  std::lock_guard<std::mutex> guard(g_rootLock);
  ExpectedRootStorage() = root;
}

std::string SystemRootToBe() {
  std::string root;
  {
    std::lock_guard<std::mutex> guard(g_rootLock);
    root = !ExpectedRootStorage().empty() ? ExpectedRootStorage() : RootStorage();
  }
  if (root.empty()) root = DefaultRoot();
  return AbsoluteRootPath(root);
}

namespace {
// The words for a root that is gone (SystemRootGone); g_rootLock held.
std::string GoneRootWords(const std::string& root) {
  struct stat st;
  if (g_rootFolder < 0 || ::fstat(g_rootFolder, &st) != 0 || st.st_nlink > 0) return {};
  return "the machine root " + root + " is gone: it was removed while the program ran";
}
}  // namespace

std::string SystemRootGone() {
  const std::string root = SystemRoot();
  std::lock_guard<std::mutex> guard(g_rootLock);
  return GoneRootWords(root);
}

int OpenRootFolder(const std::string& path, std::string* problem) {
  const std::string root = SystemRoot();
  std::lock_guard<std::mutex> guard(g_rootLock);
  struct stat st;
  const int at = g_rootFolder >= 0 && ::fstat(g_rootFolder, &st) == 0 ? TightenPath(g_rootFolder, path, st.st_dev) : -1;
  if (at < 0 && problem) {
    const std::string gone = GoneRootWords(root);
    *problem = !RootProblemStorage().empty() ? RootProblemStorage()
               : !gone.empty()               ? gone
                                             : "the folder " + root + "/" + path +
                                     " is not the root's own (a link, a file or another user's folder stands on its way)";
  }
  return at;
}

namespace {
// The root's own folders held for the process (HeldRootFolder), by their paths in the
// root, with the root they were reached in.
struct HeldFolder {
  std::string root;
  int fd = -1;
};
std::mutex g_heldFoldersLock;
std::map<std::string, HeldFolder>& HeldFolders() {
  static auto* held = new std::map<std::string, HeldFolder>;  // never destroyed: kept for the process
  return *held;
}
}  // namespace

int HeldRootFolder(const std::string& path, std::string* problem) {
  const std::string root = SystemRoot();
  std::lock_guard<std::mutex> guard(g_heldFoldersLock);
  HeldFolder& held = HeldFolders()[path];
  struct stat st;
  if (held.fd >= 0 && held.root == root && ::fstat(held.fd, &st) == 0 && st.st_nlink > 0) return held.fd;
  if (held.fd >= 0) ::close(held.fd);
  held.fd = OpenRootFolder(path, problem);
  const int e = errno;
  held.root = held.fd >= 0 ? root : std::string();
  errno = e;
  return held.fd;
}

std::string SystemRootProblem() {
  SystemRoot();
  std::lock_guard<std::mutex> guard(g_rootLock);
  return RootProblemStorage();
}

void SetSystemRoot(const std::string& root) {
  {
    std::lock_guard<std::mutex> guard(g_rootLock);
    ExpectedRootStorage().clear();
    RootStorage() = EnsureLayout(root.empty() ? DefaultRoot() : root);
  }
  ResetRegistryCache();
  ResetSpoolerCache();
}

std::string HostPath(std::u16string_view path) {
  if (path.empty()) return {};
  if (path[0] == u'/') return Narrow(path);
  std::string base;
  std::u16string_view rest = path;
  // A host path (drive Z:, or one taken from the current folder) is the host's, where
  // names are exact: only the machine's own drives match names without regard to case.
  bool exact = false;
  if (path.size() >= 2 && path[1] == u':' &&
      ((path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z'))) {
    char letter = char(path[0] | 0x20);
    base = letter == 'z' ? std::string("/") : SystemRoot() + "/" + letter;
    exact = letter == 'z';
    rest = path.substr(2);
  } else if (path.size() >= 2 && (path[0] == u'\\' && path[1] == u'\\')) {
    base = SystemRoot() + "/unc";
    rest = path.substr(2);
  } else if (path[0] == u'\\') {
    base = SystemRoot() + "/c";
  } else {
    char cwd[4096];
    base = getcwd(cwd, sizeof cwd) ? cwd : ".";
    exact = true;
  }
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= rest.size()) {
    size_t end = rest.find_first_of(u"\\/", start);
    if (end == std::u16string_view::npos) end = rest.size();
    std::u16string_view comp = rest.substr(start, end - start);
    if (comp == u".." && exact) {
      parts.push_back("..");  // left to the walk, which goes up from the folder reached
    } else if (comp == u"..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!comp.empty() && comp != u".") {
      parts.push_back(Narrow(comp));
    }
    start = end + 1;
  }
  // Where the path's folders exist as written, each of them would match as written:
  // one look at the whole path (or at its folder) spares a look at every folder.
  auto join = [](const std::string& dir, const std::string& name) { return (dir == "/" ? "" : dir) + "/" + name; };
  if (exact) {
    std::string out = base;
    for (const auto& p : parts) out = join(out, p);
    return out.empty() ? "/" : out;
  }
  std::string folder = base;
  for (size_t i = 0; i + 1 < parts.size(); ++i) folder = join(folder, parts[i]);
  if (!parts.empty()) {
    const std::string whole = join(folder, parts.back());
    if (Exists(whole)) return whole;
    if (parts.size() > 1 && Exists(folder)) return join(folder, MatchComponent(folder, parts.back()));
  }
  std::string out = base;
  for (const auto& p : parts) out = join(out, MatchComponent(out.empty() ? "/" : out, p));
  return out.empty() ? "/" : out;
}

std::string HostModulePath(std::u16string_view path) {
  std::string host = HostPath(path);
  if (Exists(host)) return host;
  size_t slash = host.rfind('/');
  size_t dot = host.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
    std::string ext = host.substr(dot);
    if (EqualsNoCase(Widen(ext), u".dll") || EqualsNoCase(Widen(ext), u".drv") || EqualsNoCase(Widen(ext), u".ocx")) {
      std::string dir = host.substr(0, slash);
      std::string so = MatchComponent(dir.empty() ? "/" : dir, host.substr(slash + 1, dot - slash - 1) + ".so");
      return dir + "/" + so;
    }
  } else if (slash != std::string::npos) {
    // Windows appends ".DLL" to a name without an extension.
    std::string dir = host.substr(0, slash);
    return dir + "/" + MatchComponent(dir.empty() ? "/" : dir, host.substr(slash + 1) + ".so");
  }
  return host;
}

std::u16string WindowsPath(const std::string& host) { return WindowsPath(host, SystemRoot()); }

std::u16string WindowsPath(const std::string& host, const std::string& root) {
  if (host.size() >= root.size() + 2 && host.compare(0, root.size(), root) == 0 && host[root.size()] == '/') {
    std::string rest = host.substr(root.size() + 1);
    if (rest.size() >= 1 && rest[0] >= 'a' && rest[0] <= 'y' && (rest.size() == 1 || rest[1] == '/')) {
      std::u16string out;
      out += char16_t(rest[0] - 32);
      out += u":";
      std::u16string tail = Widen(rest.substr(1));
      for (auto& c : tail)
        if (c == u'/') c = u'\\';
      out += tail.empty() ? u"\\" : tail;
      return out;
    }
  }
  std::u16string out = u"Z:" + Widen(host);
  for (auto& c : out)
    if (c == u'/') c = u'\\';
  return out;
}

std::u16string SystemDirectory() { return u"C:\\WINDOWS\\system32"; }
std::u16string WindowsDirectory() { return u"C:\\WINDOWS"; }
std::u16string TempDirectory() { return u"C:\\TEMP\\"; }
std::u16string UserDocumentsDirectory() { return u"C:\\Documents and Settings\\User\\My Documents"; }

}  // namespace qz

namespace {
DWORD CopyOut(const std::u16string& s, LPWSTR buf, DWORD size) {
  if (!buf || size <= s.size()) return DWORD(s.size() + 1);
  std::memcpy(buf, s.c_str(), (s.size() + 1) * sizeof(WCHAR));
  return DWORD(s.size());
}
}  // namespace

QZAPI UINT GetSystemDirectoryW(LPWSTR buf, UINT size) { return CopyOut(qz::SystemDirectory(), buf, size); }
QZAPI UINT GetWindowsDirectoryW(LPWSTR buf, UINT size) { return CopyOut(qz::WindowsDirectory(), buf, size); }
QZAPI DWORD GetTempPathW(DWORD size, LPWSTR buf) {
  qz::SystemRoot();  // makes sure the folder exists
  return CopyOut(qz::TempDirectory(), buf, size);
}

QZAPI DWORD GetCurrentDirectoryW(DWORD size, LPWSTR buf) {
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd)) return 0;
  return CopyOut(qz::WindowsPath(cwd), buf, size);
}

QZAPI DWORD GetFullPathNameW(LPCWSTR name, DWORD size, LPWSTR buf, LPWSTR* filePart) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::u16string full = qz::WindowsPath(qz::HostPath(name));
  DWORD n = CopyOut(full, buf, size);
  if (filePart && buf && n < size) {
    size_t slash = full.rfind(u'\\');
    *filePart = slash == std::u16string::npos ? buf : buf + slash + 1;
  }
  return n;
}

QZAPI DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buf, DWORD size) {
  const char* v = std::getenv(qz::Narrow(name).c_str());
  if (!v) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  return CopyOut(qz::Widen(v), buf, size);
}

QZAPI HRESULT WINAPI SHGetFolderPathW(HWND, int csidl, HANDLE, DWORD, LPWSTR path) {
  if (!path) return E_INVALIDARG;
  path[0] = 0;
  std::u16string folder;
  switch (csidl & 0xFF) {
    case CSIDL_PERSONAL: folder = qz::UserDocumentsDirectory(); break;
    case CSIDL_WINDOWS: folder = qz::WindowsDirectory(); break;
    case CSIDL_SYSTEM: folder = qz::SystemDirectory(); break;
    default: return E_INVALIDARG;
  }
  if (folder.size() >= MAX_PATH) return E_FAIL;
  if (csidl & CSIDL_FLAG_CREATE) {
    std::error_code ec;
    std::filesystem::create_directories(qz::HostPath(folder), ec);
    if (ec) return E_FAIL;
  }
  std::memcpy(path, folder.c_str(), (folder.size() + 1) * sizeof(WCHAR));
  return S_OK;
}
