#include "MadeFiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include <qz/digits.h>
#include <qz/ownname.h>
#include <qz/userfile.h>

namespace qz {

namespace {

constexpr char kHeader[] = "qz made 1\n";
constexpr size_t kMarkMost = 64 * 1024;  // far more than a folder of pictures enters

// One entry's line: "<device>.<inode>.<born>.<birth seconds>.<birth nanoseconds> <name>".
std::string Line(const std::string& name, const FileIdentity& id) {
  char text[96];
  std::snprintf(text, sizeof text, "%" PRIx64 ".%" PRIx64 ".%d.%" PRIx64 ".%lx ", uint64_t(id.device),
                uint64_t(id.inode), id.born ? 1 : 0, id.born ? uint64_t(id.birth.tv_sec) : 0,
                id.born ? long(id.birth.tv_nsec) : 0L);
  return text + name + "\n";
}

bool Hex(const std::string& text, size_t* at, char end, uint64_t* value) {
  const size_t stop = text.find(end, *at);
  if (stop == std::string::npos || !qz::ReadDigits(std::string_view(text).substr(*at, stop - *at), value, UINT64_MAX, 16))
    return false;
  *at = stop + 1;  // past the end
  return true;
}

// The entries of a mark's text; false when it is not of the mark's form.
bool Parse(const std::string& text, std::vector<std::pair<std::string, FileIdentity>>* entries) {
  if (text.compare(0, sizeof kHeader - 1, kHeader) != 0) return false;
  for (size_t at = sizeof kHeader - 1; at < text.size();) {
    uint64_t device, inode, born, seconds, nanoseconds;
    if (!Hex(text, &at, '.', &device) || !Hex(text, &at, '.', &inode) || !Hex(text, &at, '.', &born) ||
        !Hex(text, &at, '.', &seconds) || !Hex(text, &at, ' ', &nanoseconds) || born > 1 || nanoseconds >= 1000000000)
      return false;
    const size_t end = text.find('\n', at);
    if (end == std::string::npos || end == at) return false;
    FileIdentity id;
    id.device = dev_t(device);
    id.inode = ino_t(inode);
    id.born = born == 1;
    id.birth = {time_t(seconds), long(nanoseconds)};
    entries->emplace_back(text.substr(at, end - at), id);
    at = end + 1;
  }
  return true;
}

// "the pictures folder <path>" of the folder open as `fd`, by the path it has now.
std::string FolderShown(int fd) {
  char link[40], path[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = ::readlink(link, path, sizeof path);
  return "the pictures folder" + (n > 0 && size_t(n) < sizeof path ? " " + std::string(path, size_t(n)) : std::string());
}

bool Acceptable(const std::string& name) {
  return !name.empty() && name.find('\n') == std::string::npos && name != MadeFiles::kMark;
}

}  // namespace

MadeFiles::MadeFiles(int folder) {
  folder_ = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_ < 0) return;
  // Another job at work on the folder is waited for as every wait is, named after a
  // moment (a job stopped with Ctrl-Z while it draws holds the folder until it goes on).
  if (::flock(folder_, LOCK_EX | LOCK_NB) != 0 &&
      !WaitForLock(folder_, FolderShown(folder_),
                   [] { return std::string("making the pictures there"); })) {
    ::close(folder_);
    folder_ = -1;
    return;
  }
  const int fd = ::openat(folder_, kMark, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st {};
  std::string text;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
      qz::ReadWholeFile(fd, kMarkMost, &text) != qz::WholeFile::kRead)
    text.clear();
  ::close(fd);
  if (!Parse(text, &entries_)) entries_.clear();
}

MadeFiles::~MadeFiles() {
  if (folder_ >= 0) ::close(folder_);  // the lock goes with it
}

bool MadeFiles::Made(const std::string& name) const {
  if (folder_ < 0) return false;
  for (const auto& [entered, id] : entries_) {
    if (entered != name) continue;
    FileIdentity now;
    return name == "." ? ReadIdentity(folder_, &now) && now == id
                       : ReadIdentity(folder_, name.c_str(), AT_SYMLINK_NOFOLLOW, &now) && now == id &&
                             now.owner == ::geteuid();
  }
  return false;
}

std::vector<std::string> MadeFiles::Entries() const {
  std::vector<std::string> names;
  for (const auto& entry : entries_)
    if (entry.first != ".") names.push_back(entry.first);
  return names;
}

bool MadeFiles::Enter(const std::string& name) {
  FileIdentity id;
  if (folder_ < 0 || !Acceptable(name) ||
      !(name == "." ? ReadIdentity(folder_, &id) : ReadIdentity(folder_, name.c_str(), AT_SYMLINK_NOFOLLOW, &id)))
    return false;
  Forget(name);
  entries_.emplace_back(name, id);
  return true;
}

void MadeFiles::Forget(const std::string& name) {
  for (size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].first == name) {
      entries_.erase(entries_.begin() + long(i));
      return;
    }
}

int MadeFiles::Save() {
  if (folder_ < 0) return EBADF;
  if (entries_.empty()) return ::unlinkat(folder_, kMark, 0) == 0 || errno == ENOENT ? 0 : errno;
  std::string text = kHeader;
  for (const auto& [name, id] : entries_) text += Line(name, id);
  static unsigned long long serial = 0;
  const std::string beside = MakeOwnName(kMark + 1, "new", serial++);
  const int fd = ::openat(folder_, beside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  int e = 0;
  for (size_t done = 0; e == 0 && done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) e = n < 0 ? errno : EIO;
    else done += size_t(n);
  }
  if (::close(fd) != 0 && e == 0) e = errno;
  if (e == 0 && ::renameat(folder_, beside.c_str(), folder_, kMark) != 0) e = errno;
  if (e != 0) ::unlinkat(folder_, beside.c_str(), 0);
  return e;
}

}  // namespace qz
