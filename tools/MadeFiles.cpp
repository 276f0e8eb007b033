#include "MadeFiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

#include <qz/digits.h>
#include <qz/ownname.h>
#include <qz/userfile.h>

namespace qz {

namespace {

constexpr char kHeader[] = "qz made 1\n";
constexpr size_t kMarkMost = 64 * 1024;  // far more than a folder of pictures enters

// An identity as the mark writes it: "<device>.<inode>.<born>.<birth seconds>.<birth nanoseconds>".
std::string IdentityText(const FileIdentity& id) {
  char text[96];
  std::snprintf(text, sizeof text, "%" PRIx64 ".%" PRIx64 ".%d.%" PRIx64 ".%lx", uint64_t(id.device),
                uint64_t(id.inode), id.born ? 1 : 0, id.born ? uint64_t(id.birth.tv_sec) : 0,
                id.born ? long(id.birth.tv_nsec) : 0L);
  return text;
}

// A name as a "for" line writes it: its backslashes and line ends escaped.
std::string Escaped(const std::string& name) {
  std::string text;
  for (const char c : name)
    if (c == '\\') text += "\\\\";
    else if (c == '\n') text += "\\n";
    else text += c;
  return text;
}

// One entry's lines: "<identity> <name>", then "for <identity> <escaped name>" for
// the file it was made for.
std::string Lines(const MadeFiles::Entry& entry) {
  std::string text = IdentityText(entry.id) + " " + entry.name + "\n";
  if (entry.madeFor) text += "for " + IdentityText(entry.madeFor->id) + " " + Escaped(entry.madeFor->name) + "\n";
  return text;
}

bool Hex(const std::string& text, size_t* at, char end, uint64_t* value) {
  const size_t stop = text.find(end, *at);
  if (stop == std::string::npos || !qz::ReadDigits(std::string_view(text).substr(*at, stop - *at), value, UINT64_MAX, 16))
    return false;
  *at = stop + 1;  // past the end
  return true;
}

// An identity's text from `*at` to the space after it, *at then past the space.
bool ReadIdentityText(const std::string& text, size_t* at, FileIdentity* id) {
  uint64_t device, inode, born, seconds, nanoseconds;
  if (!Hex(text, at, '.', &device) || !Hex(text, at, '.', &inode) || !Hex(text, at, '.', &born) ||
      !Hex(text, at, '.', &seconds) || !Hex(text, at, ' ', &nanoseconds) || born > 1 || nanoseconds >= 1000000000)
    return false;
  id->device = dev_t(device);
  id->inode = ino_t(inode);
  id->born = born == 1;
  id->birth = {time_t(seconds), long(nanoseconds)};
  return true;
}

// The name an escaped name stands for; false when it is no escaped name of a file
// (empty, "." or "..", or with a "/").
bool Unescaped(std::string_view text, std::string* name) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      *name += text[i];
      continue;
    }
    if (++i == text.size() || (text[i] != '\\' && text[i] != 'n')) return false;
    *name += text[i] == 'n' ? '\n' : '\\';
  }
  return !name->empty() && *name != "." && *name != ".." && name->find('/') == std::string::npos;
}

// The entries of a mark's text; false when it is not of the mark's form.
bool Parse(const std::string& text, std::vector<MadeFiles::Entry>* entries) {
  if (text.compare(0, sizeof kHeader - 1, kHeader) != 0) return false;
  for (size_t at = sizeof kHeader - 1; at < text.size();) {
    const bool madeFor = text.compare(at, 4, "for ") == 0;
    if (madeFor && (entries->empty() || entries->back().madeFor)) return false;  // for no entry, or twice
    if (madeFor) at += 4;
    FileIdentity id;
    if (!ReadIdentityText(text, &at, &id)) return false;
    const size_t end = text.find('\n', at);
    if (end == std::string::npos || end == at) return false;
    if (madeFor) {
      MadeFiles::For made{{}, id};
      if (!Unescaped(std::string_view(text).substr(at, end - at), &made.name)) return false;
      entries->back().madeFor = std::move(made);
    } else {
      entries->push_back({text.substr(at, end - at), id, std::nullopt});
    }
    at = end + 1;
  }
  return true;
}

// "the pictures folder <path>" of the folder open as `fd`, by the path it has now.
std::string FolderShown(int fd) {
  char link[40], path[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = ::readlink(link, path, sizeof path);
  std::string shown = "the pictures folder";
  if (n > 0 && size_t(n) < sizeof path) shown.append(" ").append(path, size_t(n));
  return shown;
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
  if (fd < 0) {
    others_ = errno != ENOENT;  // a link, or a file this user may not read
    return;
  }
  struct stat st {};
  std::string text;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
      qz::ReadWholeFile(fd, kMarkMost, &text) != qz::WholeFile::kRead)
    text.clear();
  ::close(fd);
  // The system's mark by its form alone: anything else at its name is another's.
  if (!Parse(text, &entries_)) {
    entries_.clear();
    others_ = true;
  }
}

MadeFiles::~MadeFiles() {
  if (folder_ >= 0) ::close(folder_);  // the lock goes with it
}

bool MadeFiles::Made(const std::string& name) const {
  if (folder_ < 0) return false;
  for (const Entry& entry : entries_) {
    if (entry.name != name) continue;
    FileIdentity now;
    return name == "." ? ReadIdentity(folder_, &now) && now == entry.id
                       : ReadIdentity(folder_, name.c_str(), AT_SYMLINK_NOFOLLOW, &now) && now == entry.id &&
                             now.owner == ::geteuid();
  }
  return false;
}

std::vector<std::string> MadeFiles::Entries() const {
  std::vector<std::string> names;
  for (const Entry& entry : entries_)
    if (entry.name != ".") names.push_back(entry.name);
  return names;
}

const MadeFiles::For* MadeFiles::MadeFor(const std::string& name) const {
  for (const Entry& entry : entries_)
    if (entry.name == name) return entry.madeFor ? &*entry.madeFor : nullptr;
  return nullptr;
}

bool MadeFiles::Enter(const std::string& name, const For* madeFor) {
  FileIdentity id;
  if (folder_ < 0 || !Acceptable(name) ||
      !(name == "." ? ReadIdentity(folder_, &id) : ReadIdentity(folder_, name.c_str(), AT_SYMLINK_NOFOLLOW, &id)))
    return false;
  Forget(name);
  entries_.push_back({name, id, madeFor && !madeFor->name.empty() ? std::optional<For>(*madeFor) : std::nullopt});
  return true;
}

void MadeFiles::Forget(const std::string& name) {
  for (size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].name == name) {
      entries_.erase(entries_.begin() + long(i));
      return;
    }
}

int MadeFiles::Save() {
  if (folder_ < 0) return EBADF;
  if (others_) return EEXIST;  // not the system's to replace or remove
  if (entries_.empty()) return ::unlinkat(folder_, kMark, 0) == 0 || errno == ENOENT ? 0 : errno;
  std::string text = kHeader;
  for (const Entry& entry : entries_) text += Lines(entry);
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
