#include "UserOutput.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include <qz/fileidentity.h>
#include <qz/userfile.h>

#include "Install.h"
#include "ShownText.h"

namespace qz {

namespace {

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
  const int holder = OpenUserFileFolder(path, &name, &walked, Writer::UsersOutput);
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
  // The writer's own rule, asked before anything is made.
  problem_ = ShownWords(OutputPlaceProblem(at_, name_, path), path);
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
      IdentityOf(entry) == IdentityOf(in))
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
    if (written(e->d_name) && ::fstatat(::dirfd(d), e->d_name, &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
        IdentityOf(entry) == IdentityOf(in))
      found = true;
  ::closedir(d);
  return found;
}

bool OutputPlace::SameEntry(const OutputPlace& other) const {
  struct stat a, b;
  return at_ >= 0 && other.at_ >= 0 && name_ == other.name_ && ::fstat(at_, &a) == 0 && ::fstat(other.at_, &b) == 0 &&
         IdentityOf(a) == IdentityOf(b);
}

bool IsPictureOfJob(const std::string& job, const std::string& name) {
  const size_t slash = job.find_last_of('/');
  std::string stem = slash == std::string::npos ? job : job.substr(slash + 1);
  if (const size_t dot = stem.find_last_of('.'); dot != std::string::npos && dot > 0) stem.resize(dot);
  if (name.size() <= stem.size() + 5 || name.compare(0, stem.size() + 1, stem + "-") != 0 ||
      name.compare(name.size() - 4, 4, ".png") != 0 || name[stem.size() + 1] == '0')
    return false;
  for (size_t i = stem.size() + 1; i + 4 < name.size(); ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  return true;
}

}  // namespace qz
