#include "RenderedPictures.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include <qz/fileidentity.h>
#include <qz/machineroot.h>
#include <qz/platform.h>
#include <qz/userfile.h>

#include "UserOutput.h"

namespace qz {

namespace {

constexpr char kLedgerFolder[] = "picturefiles";
constexpr char kLockName[] = "lock";

std::string LastComponent(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The identity of the entry `name` of `folder` as an entry's text, when it is a plain
// file of this user's; empty otherwise.
std::string PictureIdentity(int folder, const std::string& name) {
  FileIdentity id;
  if (!ReadIdentity(folder, name.c_str(), AT_SYMLINK_NOFOLLOW, &id) || !S_ISREG(id.mode) || id.owner != ::geteuid())
    return {};
  char text[128];
  std::snprintf(text, sizeof text, "%x.%x.%llx.%llx.%x.%llx.%x", major(id.device), minor(id.device),
                (unsigned long long)id.inode, id.born ? (unsigned long long)id.birth.tv_sec : 0ull,
                id.born ? unsigned(id.birth.tv_nsec) : 0u, (unsigned long long)id.changed.tv_sec,
                unsigned(id.changed.tv_nsec));
  return text;
}

// The entries' prefix for the pictures of the folder `folder`: its own identity.
std::string FolderKey(int folder) {
  FileIdentity id;
  if (!ReadIdentity(folder, &id)) return {};
  char text[64];
  std::snprintf(text, sizeof text, "%llx.%llx@", (unsigned long long)id.device, (unsigned long long)id.inode);
  return text;
}

// The names in the folder `at` (O_PATH or not), "." and ".." aside.
std::vector<std::string> Names(int at) {
  std::vector<std::string> names;
  const int fd = ::openat(at, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return names;
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    ::close(fd);
    return names;
  }
  while (const dirent* e = ::readdir(d))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
  ::closedir(d);
  return names;
}

bool EndsWithPng(const std::string& name) {
  return name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0;
}

}  // namespace

RenderedPictures::~RenderedPictures() {
  if (folder_ >= 0) ::close(folder_);
  if (lock_ >= 0) ::close(lock_);  // the lock goes with its descriptor
  if (ledger_ >= 0) ::close(ledger_);
}

bool RenderedPictures::Hold(const std::string& job, std::string* error) {
  job_ = job;
  std::string problem;
  ledger_ = OpenRootFolder(kLedgerFolder, &problem);
  if (ledger_ < 0) {
    *error = "cannot keep account of the pictures: " + problem;
    return false;
  }
  lock_ = ::openat(ledger_, kLockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (lock_ < 0) {
    *error = "cannot keep account of the pictures in " + SystemRoot() + "/" + kLedgerFolder + ": " +
             std::strerror(errno);
    return false;
  }
  while (::flock(lock_, LOCK_EX) != 0)
    if (errno != EINTR) {
      *error = "cannot keep account of the pictures in " + SystemRoot() + "/" + kLedgerFolder + ": " +
               std::strerror(errno);
      return false;
    }
  // The folder the pictures are put in: the job's own (a job reached through a link
  // at its name lies elsewhere; its pictures are then not entered, and stay).
  FileOutcome outcome;
  std::string name;
  const int at = OpenUserFileFolder(job, &name, &outcome);
  if (at >= 0 && name == LastComponent(job)) {
    folder_ = at;
    key_ = FolderKey(folder_);
  } else if (at >= 0) {
    ::close(at);
  }
  return true;
}

void RenderedPictures::Enter(const std::string& picture) {
  if (folder_ < 0 || key_.empty()) return;
  const std::string identity = PictureIdentity(folder_, LastComponent(picture));
  if (!identity.empty()) (void)::mknodat(ledger_, (key_ + identity).c_str(), S_IFREG | 0600, 0);
}

void RenderedPictures::RemoveEarlier(const std::vector<std::string>& made) {
  if (folder_ < 0 || key_.empty()) return;
  std::set<std::string> entered;
  for (const std::string& entry : Names(ledger_))
    if (entry.compare(0, key_.size(), key_) == 0) entered.insert(entry);
  if (entered.empty()) return;
  std::set<std::string> keep;
  for (const std::string& p : made) keep.insert(LastComponent(p));
  // Another user who may change a folder without its sticky bit could put a file of
  // theirs at a picture's name between the look and the removal.
  struct stat folder {};
  const bool removes = ::fstat(folder_, &folder) == 0 && ((folder.st_mode & 022) == 0 || (folder.st_mode & S_ISVTX));
  std::set<std::string> there;
  for (const std::string& name : Names(folder_)) {
    if (!EndsWithPng(name)) continue;
    const std::string identity = PictureIdentity(folder_, name);
    if (identity.empty()) continue;
    const std::string entry = key_ + identity;
    if (removes && IsPictureOfJob(job_, name) && keep.count(name) == 0 && entered.count(entry) != 0 &&
        ::unlinkat(folder_, name.c_str(), 0) == 0)
      continue;
    there.insert(entry);
  }
  // Entries of pictures no longer there (replaced, removed, changed) are forgotten.
  for (const std::string& entry : entered)
    if (there.count(entry) == 0) (void)::unlinkat(ledger_, entry.c_str(), 0);
}

}  // namespace qz
