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
#include "MadeFiles.h"
#include "ShownText.h"

namespace qz {

namespace {

// What the entry `name` of `at` is when the program may not write it: the writer's own
// rules for a file it replaces and for the place of a user's output; a folder of
// pictures is a folder (made when missing) in a place of the user's.
std::string EntryProblem(int at, const std::string& name, const std::string& path, bool wantFolder) {
  const std::string shown = ShownValue(path);
  struct stat st;
  if (wantFolder && ::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode))
    return shown + " is a file, not a folder";
  if (!wantFolder)
    if (const FileOutcome replaced = ReplaceProblem(at, name, shown); !replaced.ok()) return replaced.words;
  return ShownWords(OutputPlaceProblem(at, name, path), path);
}

// Whether the folder `inner`, or a folder it lies in as ".." climbs, is one `wanted`
// picks (given a descriptor of it and its identity).
bool LiesIn(int inner, const std::function<bool(int at, const FileIdentity& id)>& wanted) {
  int at = ::openat(inner, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  bool found = false;
  for (int depth = 0; at >= 0 && !found && depth < 4096; ++depth) {
    FileIdentity here;
    if (!ReadIdentity(at, &here)) break;
    found = wanted(at, here);
    const int up = ::openat(at, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    FileIdentity above;
    const bool top = up < 0 || !ReadIdentity(up, &above) || above == here;
    ::close(at);
    at = -1;
    if (!top) at = up;
    else if (up >= 0) ::close(up);
  }
  if (at >= 0) ::close(at);
  return found;
}

// Whether the folder `inner` is the folder `outer` or lies in it.
bool LiesIn(int inner, const FileIdentity& outer) {
  return LiesIn(inner, [&outer](int, const FileIdentity& id) { return id == outer; });
}

// Whether the folder `at` is a folder of pictures the system made (its mark enters the
// folder itself): what lies in it goes with the jobs whose pictures it holds.
bool IsMadePicturesFolder(int at) {
  struct stat st;
  return ::fstatat(at, MadeFiles::kMark, &st, AT_SYMLINK_NOFOLLOW) == 0 && MadeFiles(at).MadeTheFolder();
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
  // A folder is named in any of a folder's forms ("dir/", ".", ".."); a file's name
  // never names a folder.
  const int holder = folder ? OpenUserFolderHolder(path, &name, &walked, Writer::UsersOutput)
                            : OpenUserFileFolder(path, &name, &walked, Writer::UsersOutput);
  if (holder < 0) {
    problem_ = walked.words.empty() ? shown + " cannot be reached" : ShownWords(walked.words, path);
    return;
  }
  problem_ = EntryProblem(holder, name, path, folder);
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
  // A file in a folder of pictures the system made would go with the pictures: the
  // next job beside it takes that folder away, whatever lies in it.
  if (!folder && LiesIn(at_, [](int at, const FileIdentity&) { return IsMadePicturesFolder(at); })) {
    problem_ = shown + " lies in a folder of pictures the system made, which goes with the jobs whose pictures it "
                       "holds: it is not written";
    return;
  }
  // The folder the entries are made in must take new ones (the writer makes each file
  // beside its place first).
  if (::faccessat(at_, ".", W_OK | X_OK, AT_EACCESS) != 0)
    problem_ = "the folder " + (folder && name_.empty() ? shown : ShownValue(FolderOf(path))) + " cannot be written: " +
               std::strerror(errno);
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
  // A folder the program writes in is written as a whole: an input in it, at any
  // depth, is one it may replace.
  const int inputFolder = ::open(FolderOf(input).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  bool found = false;
  while (dirent* e = ::readdir(d))
    if (written(e->d_name) && ::fstatat(::dirfd(d), e->d_name, &entry, AT_SYMLINK_NOFOLLOW) == 0)
      found = found || IdentityOf(entry) == IdentityOf(in) ||
              (S_ISDIR(entry.st_mode) && inputFolder >= 0 && LiesIn(inputFolder, IdentityOf(entry)));
  ::closedir(d);
  if (inputFolder >= 0) ::close(inputFolder);
  return found;
}

bool OutputPlace::SameEntry(const OutputPlace& other) const {
  struct stat a, b;
  return at_ >= 0 && other.at_ >= 0 && name_ == other.name_ && ::fstat(at_, &a) == 0 && ::fstat(other.at_, &b) == 0 &&
         IdentityOf(a) == IdentityOf(b);
}

std::string InFolder(const std::string& folder, const std::string& name) {
  return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

bool OutputPlace::Within(const OutputPlace& folder) const {
  FileIdentity outer;
  return at_ >= 0 && folder.at_ >= 0 && folder.name_.empty() && ReadIdentity(folder.at_, &outer) && LiesIn(at_, outer);
}

}  // namespace qz
