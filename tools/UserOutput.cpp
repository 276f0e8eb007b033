#include "UserOutput.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include <qz/userfile.h>

#include "Install.h"
#include "ShownText.h"

namespace qz {

namespace {

struct Identity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const Identity& o) const { return device == o.device && inode == o.inode; }
};

Identity Of(const struct stat& st) { return {st.st_dev, st.st_ino}; }

// A machine root's own places, by their path in the root: the program's outputs never
// land in them (a job written over the registry's database leaves a root whose next
// job finds its registry damaged). The root's output folder, its user folders on C:
// and its overlays are the user's to write.
constexpr const char* kRootFiles[] = {".qzdriver-root", "install.lock"};
constexpr const char* kRootFolders[] = {"registry", "security", "cache", "spooler", "c/WINDOWS"};

// Whether the folder `at` is a machine root: it holds the marker a root's making
// leaves, or a registry database (a root made before the marker was).
bool IsMachineRoot(int at) {
  struct stat st;
  return ::fstatat(at, ".qzdriver-root", &st, AT_SYMLINK_NOFOLLOW) == 0 ||
         ::fstatat(at, "registry/registry.db", &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Why an entry `name` of the folder `at` (at the end of the path `shown`) may not be
// written: the places of every machine root the folder lies in, and the driver's
// built modules. Empty when it may.
std::string SystemPlaceProblem(int at, const std::string& name, const std::string& shown) {
  // The folders from `at` up to "/", each with the identity the next one up sees.
  std::vector<Identity> chain;
  int cur = ::openat(at, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  std::string problem;
  for (int level = 0; cur >= 0 && level < 4096 && problem.empty(); ++level) {
    struct stat st;
    if (::fstat(cur, &st) != 0) break;
    chain.push_back(Of(st));
    if (IsMachineRoot(cur)) {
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
        if (!problem.empty() || ::fstatat(cur, folder, &place, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(place.st_mode))
          continue;
        for (size_t below = 0; problem.empty() && below + 1 < chain.size(); ++below)
          if (chain[below] == Of(place)) problem = shown + " lies in " + root + " own folder " + folder;
      }
    }
    const int up = ::openat(cur, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat above;
    const bool top = up < 0 || ::fstat(up, &above) != 0 || Of(above) == chain.back();
    ::close(cur);
    cur = -1;
    if (top) {
      if (up >= 0) ::close(up);
      break;
    }
    cur = up;
  }
  if (cur >= 0) ::close(cur);
  if (!problem.empty()) return problem + ": it is not written";
  // The built modules: every file there is placed in a root's driver folder (linked
  // where it can be), so a file written there becomes a module of the driver, and one
  // written over a module breaks every root's driver.
  const std::string modules = BuiltModuleFolder();
  struct stat folder;
  if (chain.empty() || ::stat(modules.c_str(), &folder) != 0) return {};
  if (chain.front() == Of(folder))
    return shown + " lies in the folder of the driver's built modules (" + modules + "): it is not written";
  struct stat entry;
  if (name.empty() || ::fstatat(at, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) return {};
  std::string found;
  if (DIR* d = ::opendir(modules.c_str())) {
    while (dirent* e = ::readdir(d)) {
      struct stat module;
      if (::fstatat(::dirfd(d), e->d_name, &module, 0) == 0 && S_ISREG(module.st_mode) && Of(module) == Of(entry))
        found = e->d_name;
    }
    ::closedir(d);
  }
  if (!found.empty())
    return shown + " is the driver's module " + found + " (of " + modules + ", by another name): it is not written";
  return {};
}

// What the entry `name` of `at` is, when it is not a file the program may replace.
std::string EntryProblem(int at, const std::string& name, const std::string& shown, bool wantFolder) {
  struct stat st;
  if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return "cannot reach " + shown + ": " + std::strerror(errno);
  }
  if (wantFolder) return S_ISDIR(st.st_mode) ? std::string() : shown + " is a file, not a folder";
  if (S_ISDIR(st.st_mode)) return shown + " is a folder";
  if (S_ISFIFO(st.st_mode)) return shown + " is a pipe, not a file";
  if (S_ISSOCK(st.st_mode)) return shown + " is a socket, not a file";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return shown + " is a device, not a file";
  if (!S_ISREG(st.st_mode)) return shown + " is not a file";
  // As the writer: another user's file in a folder others may change is not replaced.
  struct stat folder;
  if (st.st_uid != ::geteuid() && ::fstat(at, &folder) == 0 && (folder.st_mode & (S_IWGRP | S_IWOTH)))
    return shown + " belongs to another user (uid " + std::to_string(st.st_uid) +
           ") in a folder others may change: it is not replaced";
  if (::faccessat(at, name.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0)
    return "cannot write " + shown + ": " + std::strerror(errno);
  return {};
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

OutputPlace::OutputPlace(const std::string& path, bool folder) : path_(path), folder_(folder) {
  // The path as the problem's words show it: a value the user gave, shown and cut.
  const std::string shown = ShownValue(path);
  FileOutcome walked;
  std::string name;
  const int holder = OpenUserFileFolder(path, &name, &walked);
  if (holder < 0) {
    problem_ = walked.words.empty() ? shown + " cannot be reached" : ShownWords(walked.words, path);
    return;
  }
  problem_ = EntryProblem(holder, name, shown, folder);
  struct stat st;
  if (problem_.empty() && folder && ::fstatat(holder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    // A folder there: its pictures are written in it.
    at_ = ::openat(holder, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(holder);
    if (at_ < 0) problem_ = "cannot reach " + shown + ": " + std::strerror(errno);
  } else {
    // A file, or a folder of pictures made here.
    at_ = holder;
    name_ = name;
  }
  if (!problem_.empty()) return;
  // The folder the entries are made in must take new ones (the writer makes each file
  // beside its place first).
  if (::faccessat(at_, ".", W_OK | X_OK, AT_EACCESS) != 0) {
    problem_ = "the folder " + (folder && name_.empty() ? shown : ShownValue(FolderOf(path))) + " cannot be written: " +
               std::strerror(errno);
    return;
  }
  problem_ = SystemPlaceProblem(at_, name_, shown);
}

OutputPlace::~OutputPlace() {
  if (at_ >= 0) ::close(at_);
}

bool OutputPlace::Replaces(const std::string& input,
                           const std::function<bool(const std::string& name)>& written) const {
  struct stat in;
  if (at_ < 0 || input.empty() || ::stat(input.c_str(), &in) != 0) return false;
  struct stat entry;
  if (!name_.empty() && !folder_ && ::fstatat(at_, name_.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
      Of(entry) == Of(in))
    return true;
  if (!written || (folder_ && !name_.empty())) return false;  // a folder of pictures still to be made holds nothing
  const int listing = ::openat(at_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return false;
  DIR* d = ::fdopendir(listing);
  if (d == nullptr) {
    ::close(listing);
    return false;
  }
  bool found = false;
  while (dirent* e = ::readdir(d))
    if (written(e->d_name) && ::fstatat(::dirfd(d), e->d_name, &entry, AT_SYMLINK_NOFOLLOW) == 0 && Of(entry) == Of(in))
      found = true;
  ::closedir(d);
  return found;
}

bool OutputPlace::SameEntry(const OutputPlace& other) const {
  struct stat a, b;
  return at_ >= 0 && other.at_ >= 0 && name_ == other.name_ && ::fstat(at_, &a) == 0 && ::fstat(other.at_, &b) == 0 &&
         Of(a) == Of(b);
}

bool IsPictureOfJob(const std::string& job, const std::string& name) {
  const size_t slash = job.find_last_of('/');
  std::string stem = slash == std::string::npos ? job : job.substr(slash + 1);
  if (const size_t dot = stem.find_last_of('.'); dot != std::string::npos && dot > 0) stem.resize(dot);
  if (name.size() <= stem.size() + 5 || name.compare(0, stem.size() + 1, stem + "-") != 0 ||
      name.compare(name.size() - 4, 4, ".png") != 0)
    return false;
  for (size_t i = stem.size() + 1; i + 4 < name.size(); ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  return true;
}

}  // namespace qz
