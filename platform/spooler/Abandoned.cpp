// What the processes of ended jobs left in the spooler's folders, and its sweep
// (Abandoned.h): a spool file, a record and what it names go once nobody uses them
// (qz::InUse), a port a record was appending to settled first.
#include "Abandoned.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <qz/fileidentity.h>
#include <qz/holds.h>
#include <qz/platform.h>
#include <qz/processes.h>
#include <qz/userfile.h>

#include "../base/PathWalk.h"
#include "Records.h"
#include "Spooler.h"

namespace qz::spool {

namespace {

constexpr char kSweptMark[] = ".swept";
// A spool file or a record unchanged for this long and in use by nobody was left by
// processes that are gone.
constexpr time_t kAbandonedAfterSeconds = 60;

// Removes the spool file at `path` when nobody holds it and it has not changed for
// `unchangedSeconds`.
void RemoveUnusedSpoolFile(const std::string& path, time_t unchangedSeconds) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st, now;
  // Still the same file (not a new job's under a reused name) when it goes.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == Me() &&
      ::time(nullptr) - st.st_mtime >= unchangedSeconds && !qz::InUse(fd) && ::stat(path.c_str(), &now) == 0 &&
      qz::IdentityOf(now) == qz::IdentityOf(st))
    ::unlink(path.c_str());
  ::close(fd);
}

// Whether the record open as `fd` is in use: held by the process that keeps it, or
// naming a process that lives (the one that keeps it, or the one that started it and
// reads it once it ends).
bool RecordInUse(int fd) {
  char text[512];
  const ssize_t n = ::pread(fd, text, sizeof text, 0);
  std::string_view lines(text, n > 0 ? size_t(n) : 0);
  qz::ProcessMark named[2];  // its keeper and its starter, as its first lines name them
  int count = 0;
  for (const std::string_view word : {std::string_view("process "), std::string_view("starter ")}) {
    const size_t end = lines.find('\n');
    if (end == std::string_view::npos || lines.substr(0, word.size()) != word ||
        !qz::ReadProcessMark(lines.substr(word.size(), end - word.size()), &named[count]))
      break;
    ++count;
    lines.remove_prefix(end + 1);
  }
  return qz::InUse(fd, {named[0], named[1]});
}

// Removes the record of `token` and the bytes kept with it, and the spool files of
// the jobs it started and never delivered, once each port it was appending to is
// settled (`wait`: for the port's lock): false, and nothing removed, when one is not.
bool RemoveRecordOf(const std::string& token, bool wait) {
  std::vector<qz::ProcessJob> jobs;
  qz::ReadJobRecord(token, &jobs);
  // A port the process was appending to first, while the record still tells whether
  // the job it left there was delivered.
  for (const qz::ProcessJob& job : jobs)
    if (job.appending && !SettlePort(job.output, wait)) return false;
  std::string problem;
  const int records = RecordsFolderFd(&problem);
  for (const qz::ProcessJob& job : jobs) {
    if (records >= 0) ::unlinkat(records, (token + "." + std::to_string(job.id)).c_str(), 0);
    if (!job.delivered) RemoveUnusedSpoolFile(JobsFolder() + "/" + std::to_string(job.id) + ".spl", 0);
  }
  if (records >= 0) ::unlinkat(records, token.c_str(), 0);
  return true;
}

}  // namespace

// Spool files of jobs whose process is gone: a printing process holds a lock on its
// spool file from its making until it is removed, delivered or not (running or
// stopped, a process holds its locks), so a file nobody holds that has not changed
// for a while is what a crashed job left. It is removed.
void RemoveAbandonedSpoolFiles(const std::string& folder) {
  DIR* d = ::opendir(folder.c_str());
  if (!d) return;
  const qz::LockTableLook look;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name.size() >= 5 && name.compare(name.size() - 4, 4, ".spl") == 0)
      RemoveUnusedSpoolFile(folder + "/" + name, kAbandonedAfterSeconds);
  }
  ::closedir(d);
}

// What is in the records folder that nobody uses any more goes, whatever form its
// names have (records an earlier version left among them): a record in use by nobody
// (RecordInUse) and unchanged for a minute (or stamped more than a minute ahead), and
// every other entry unchanged so long, unless it goes with a record still in use (a
// job's kept bytes, <token>.<id>, with the record <token>). A record that names a port
// it was appending to goes only once that port is settled (SettlePort, without waiting
// for another job's lock), while it still tells whether its job was delivered. A sweep
// is made at most once a minute on a root (the folder's mark tells when the last was):
// one look at the mark for every other job, on every road.
void RemoveAbandonedRecords() {
  const time_t now = ::time(nullptr);
  auto old = [now](const struct stat& st) {
    return now - st.st_mtime > kAbandonedAfterSeconds || st.st_mtime - now > kAbandonedAfterSeconds;
  };
  struct stat st;
  const std::string mark = RecordsFolder() + "/" + kSweptMark;
  if (::lstat(mark.c_str(), &st) == 0 && !old(st)) return;
  std::string problem;
  const int records = RecordsFolderFd(&problem);
  const int touch =
      records < 0 ? -1 : ::openat(records, kSweptMark, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (touch < 0) return;
  const bool plain = ::fstat(touch, &st) == 0 && S_ISREG(st.st_mode);
  if (plain) ::futimens(touch, nullptr);
  ::close(touch);
  DIR* d = plain ? OpenListing(records) : nullptr;
  if (d == nullptr) return;
  std::vector<std::pair<std::string, std::string>> gone;  // (name, the record it goes with)
  std::vector<std::string> live;                          // records in use or recent
  const qz::LockTableLook look;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == ".." || name == kSweptMark ||
        ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode) || st.st_uid != Me())
      continue;
    const std::string record = name.substr(0, name.find('.'));
    bool unused = old(st);
    if (record == name && unused) {
      const int fd = ::openat(::dirfd(d), e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      unused = fd < 0 || !RecordInUse(fd);
      if (fd >= 0) ::close(fd);
    }
    if (record == name && !unused) live.push_back(name);
    if (unused) gone.emplace_back(name, record);
  }
  ::closedir(d);
  // The records first: one whose port cannot be settled now stays, with what goes with it.
  for (const auto& [name, record] : gone)
    if (name == record && qz::IsJobToken(name) && !RemoveRecordOf(name, false)) live.push_back(name);
  for (const auto& [name, record] : gone)
    if (std::find(live.begin(), live.end(), record) == live.end()) ::unlinkat(records, name.c_str(), 0);
}

}  // namespace qz::spool

namespace qz {

void RemoveJobRecord(const std::string& token, DWORD pid) {
  if (!IsJobToken(token)) return;
  std::lock_guard<std::recursive_mutex> guard(spool::Lock());
  spool::RemoveRecordOf(token, true);
  if (pid != 0 && !qz::InUse(-1, {qz::ProcessNamed(pid_t(pid))})) RemoveTempFoldersOf(pid);
}

}  // namespace qz
