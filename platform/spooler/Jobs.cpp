// Print jobs: a document's bytes gather in a spool file and, when the document
// ends, go to the port's file (appended) or to the document's output file.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <cstring>

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <qz/machineroot.h>
#include <qz/ownname.h>
#include <qz/processes.h>
#include <qz/userfile.h>
#include <winbase.h>

#include "../base/PathWalk.h"
#include "../base/RegistryStore.h"
#include "Spooler.h"

namespace qz::spool {

namespace {

struct WriteFaults {
  DWORD failCalls = 0;
  DWORD failError = ERROR_WRITE_FAULT;
  DWORD shortCalls = 0;
  DWORD shortBytes = 0;
};
WriteFaults g_faults;  // guarded by Lock()
std::atomic<DWORD> g_lastFailure{ERROR_SUCCESS};
int g_deliveredJob = -1;  // the spool file of the last job delivered; guarded by Lock()
std::mutex g_lastFailureWordsLock;
std::string& LastFailureWords() {
  static auto* s = new std::string;
  return *s;
}

std::string& LastOutput() {
  static auto* s = new std::string;
  return *s;
}

// Keeps the failure of a job and its cause in words for the program that printed it.
void RecordFailure(DWORD err, const std::string& words) {
  std::lock_guard<std::mutex> guard(g_lastFailureWordsLock);
  g_lastFailure = err;
  LastFailureWords() = words;
}
// A spool file unchanged for this long and held by no process was left by a crash.
constexpr time_t kAbandonedAfterSeconds = 60;

DWORD ErrorFromErrno(int e) {
  switch (e) {
    case ENOENT: return ERROR_PATH_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return ERROR_DISK_FULL;
    default: return ERROR_WRITE_FAULT;
  }
}

bool WriteAll(int fd, const BYTE* p, size_t n, size_t* written) {
  size_t done = 0;
  while (done < n) {
    ssize_t w = ::write(fd, p + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      if (w == 0) errno = ENOSPC;
      break;
    }
    done += size_t(w);
  }
  if (written) *written = done;
  return done == n;
}

// The record of an append in progress, beside the port's file: the port's size
// before the job, written and synced before the first byte of the job and removed
// when the job is in (or taken out again). A record found by a job that
// holds the port's lock is what a process killed while appending left: the port is
// cut back to that size before the next job goes on. The record lies in the folder
// the port's file was reached in (`folder`, a descriptor), never through a link. Its
// name: AppendRecordName (Spooler.h).

// What the append record `record` beside a port's file (in `folder`) says: false when
// there is none (or it cannot be opened: errno says why), else true with *before the
// port's size before the append it records, or -1 for a record that names none (cut
// short, not a file of this user's). Records of every earlier version read so: the
// size and a line end.
bool ReadAppendRecord(int folder, const std::string& record, long long* before) {
  *before = -1;
  const int fd = ::openat(folder, record.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  char text[32] = {};
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  struct stat rec;
  const bool own = ::fstat(fd, &rec) == 0 && S_ISREG(rec.st_mode) && rec.st_uid == ::geteuid();
  ::close(fd);
  char* end = nullptr;
  const long long size = n > 0 && text[0] >= '0' && text[0] <= '9' ? std::strtoll(text, &end, 10) : -1;
  if (own && size >= 0 && end != nullptr && *end == '\n') *before = size;
  return true;
}

// Takes out an append that never ended: the port's file `out` (whose lock the caller
// holds) is cut back to the size its record found (`before`, from ReadAppendRecord)
// and the record goes. A record that names no size goes alone. False when the port
// cannot be put back as it was (the record stays for the next job).
bool CutBackAppend(int out, int folder, const std::string& record, long long before) {
  struct stat st;
  if (before >= 0 && ::fstat(out, &st) == 0 && S_ISREG(st.st_mode) && before <= st.st_size &&
      ::ftruncate(out, off_t(before)) != 0)
    return false;
  return ::unlinkat(folder, record.c_str(), 0) == 0 || errno == ENOENT;
}

// Takes out what an append that never ended left in the port's file `out` (whose lock
// the caller holds). False when the port cannot be put back as it was.
bool TakeOutUnfinishedAppend(int out, int folder, const std::string& record) {
  long long before = -1;
  if (!ReadAppendRecord(folder, record, &before)) return errno == ENOENT;
  return CutBackAppend(out, folder, record, before);
}

// A port's file that was not appended to, and why.
qz::FileOutcome AppendFailed(const std::string& output, int e) {
  return qz::FileOutcome{qz::WriteErrorFromErrno(e),
                         "cannot write " + output + " (it keeps what it held): " + qz::WriteErrorWords(e)};
}

// The port's file `output` reached as the spooler appends to it, and held under its
// lock (exclusive, waited for): the descriptor, or -1 with *outcome. *folder and
// *name as OpenUserFileToAppend gives them; the caller closes both descriptors.
int LockPortFile(const std::string& output, qz::FileOutcome* outcome, int* folder, std::string* name) {
  const int out = qz::OpenUserFileToAppend(output, outcome, folder, name, qz::Writer::SystemsOwn);
  if (out < 0) return -1;
  while (::flock(out, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    *outcome = AppendFailed(output, errno);
    ::close(out);
    ::close(*folder);
    return -1;
  }
  return out;
}

// Writes the record that the port held `before` bytes when this append began. A
// record cut short (no line end) is no record.
bool RecordAppend(int folder, const std::string& record, off_t before) {
  const int fd = ::openat(folder, record.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                          0600);
  if (fd < 0) return false;
  struct stat st;
  const std::string text = std::to_string(static_cast<long long>(before)) + "\n";
  int e = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? qz::WriteFully(fd, text.data(), text.size()) : EACCES;
  if (e == 0 && ::fsync(fd) != 0) e = errno;
  ::close(fd);
  if (e != 0) {
    ::unlinkat(folder, record.c_str(), 0);
    errno = e;
  }
  return e == 0;
}

std::string RecordJob(const std::string& line);

// Appends the job to the port's file under an exclusive lock on it, so that jobs of
// several processes follow each other whole. A job that cannot be written whole is
// taken out again, and so is one whose process was killed while it wrote (by the next
// job, before it appends): the port keeps what it held before. The port's file is
// reached as every user's file is (qz/userfile.h): a plain file only. It is the
// spooler's own file (a FILE: port replaces its file instead, as a user's output).
// Where the job's bytes go is in the job's own record before the first of them
// ("appending <id> <offset> <n> <output of n bytes>": the port's size before the job
// and its host path, framed as a delivery's line is): the starter of a process ended
// before it recorded the delivery tells by it whether the job landed
// (SettleAppendedJob).
qz::FileOutcome DeliverAppended(int in, const Job& job) {
  const std::string& output = job.outputPath;
  MakeFolders(output.substr(0, output.rfind('/')));
  qz::FileOutcome outcome;
  int folder = -1;
  std::string name;
  const int out = LockPortFile(output, &outcome, &folder, &name);
  if (out < 0) return outcome;
  struct stat st;
  const std::string record = AppendRecordName(name);
  int e = 0;
  if (!TakeOutUnfinishedAppend(out, folder, record) || ::fstat(out, &st) != 0) e = errno ? errno : EIO;
  else if (!RecordAppend(folder, record, st.st_size)) e = errno;
  const bool recorded = e == 0;
  std::string unrecorded;
  if (e == 0) {
    unrecorded = RecordJob("appending " + std::to_string(job.id) + " " + std::to_string(st.st_size) + " " +
                           std::to_string(output.size()) + " " + output + "\n");
    if (!unrecorded.empty()) e = EIO;
  }
  if (e == 0) e = qz::CopyFully(in, out);
  if (e == 0 && ::fsync(out) != 0 && errno != EINVAL) e = errno;
  // Whole, or taken out again: either way the record has done its work. A port that
  // cannot be cut back keeps its record for the next job.
  if (recorded && (e == 0 || ::ftruncate(out, st.st_size) == 0)) ::unlinkat(folder, record.c_str(), 0);
  if (::close(out) != 0 && e == 0) e = errno;
  ::close(folder);
  if (e == 0) return {};
  if (!unrecorded.empty())
    return qz::FileOutcome{ERROR_WRITE_FAULT, "nothing was appended to " + output + ": " + unrecorded};
  return AppendFailed(output, e);
}

// Puts the job where the document named, whole: the output holds the earlier job or
// this one, never a part, whatever happens on the way (a full disk, the process
// killed). The finished spool file is moved there when it lies on the output's file
// system, else copied beside it and renamed over it (qz/userfile.h). The job is the
// user's alone (owner-only), as the application's document is, and a user's output:
// whichever road named the file (a document's print to file, a DEVMODE, a FILE:
// port), it never lands on what the system keeps or on the job's own input.
qz::FileOutcome DeliverReplacing(const std::string& spool, const std::string& output) {
  return qz::PlaceUserFile(spool, output);
}

// Puts the spool file where the job goes. A job that has nothing for the printer's
// port (an overlay capture writes its file, not the port) delivers nothing: the port
// keeps what it holds. A file the document named is made, empty or not.
qz::FileOutcome Deliver(const Job& job) {
  if (g_deliveredJob >= 0) ::close(g_deliveredJob);
  g_deliveredJob = -1;
  int in = ::open(job.spoolPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return qz::FileOutcome{ErrorFromErrno(errno), "cannot read the job's spool file " + job.spoolPath};
  struct stat st;
  if (job.toPort && ::fstat(in, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) {
    ::close(in);
    return {};
  }
  qz::FileOutcome outcome = job.append ? DeliverAppended(in, job) : DeliverReplacing(job.spoolPath, job.outputPath);
  // The job's bytes stay readable through its own descriptor (the spool file, gone
  // from the spooler's folder or moved into place): TakeDeliveredJob hands them out.
  if (outcome.ok() && ::lseek(in, 0, SEEK_SET) == 0) g_deliveredJob = std::exchange(in, -1);
  if (in >= 0) ::close(in);
  return outcome;
}

// The next job id of the machine: one counter for every process printing on the
// root, kept in the registry and taken inside its write transaction. Ids run from 1
// to kMaxJobId and then start at 1 again (a document's id is also StartDoc's answer,
// a positive int). 0 with the last error set when the registry cannot give one.
constexpr DWORD kMaxJobId = 0x7FFFFFFF;
DWORD NextJobId() {
  DWORD id = 0;
  const LSTATUS e = reg::Transact(true, [&](reg::Tx& tx) -> LSTATUS {
    reg::KeyId key = 0;
    if (LSTATUS e = tx.Open(u"SYSTEM\\CurrentControlSet\\Control\\Print\\Jobs", true, &key)) return e;
    reg::StoredValue value;
    bool found = false;
    if (LSTATUS e = tx.Value(key, u"NextJobId", &value, &found)) return e;
    DWORD next = 1;
    if (found && value.type == REG_DWORD && value.data.size() == 4) std::memcpy(&next, value.data.data(), 4);
    if (next == 0 || next > kMaxJobId) next = 1;
    id = next;
    ++next;
    if (next > kMaxJobId) next = 1;
    value.name = u"NextJobId";
    value.type = REG_DWORD;
    value.data.assign(reinterpret_cast<const BYTE*>(&next), reinterpret_cast<const BYTE*>(&next) + 4);
    return tx.Set(key, value);
  });
  if (e != ERROR_SUCCESS) {
    SetLastError(DWORD(e));
    return 0;
  }
  return id;
}

// Spool files of jobs whose process is gone: a printing process holds a lock on its
// spool file for the job's life, so a file nobody holds that has not changed for a
// while is what a crashed job left. It is removed.
void RemoveAbandonedSpoolFiles(const std::string& folder) {
  DIR* d = ::opendir(folder.c_str());
  if (!d) return;
  const time_t now = ::time(nullptr);
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name.size() < 5 || name.compare(name.size() - 4, 4, ".spl") != 0) continue;
    const std::string path = folder + "/" + name;
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && now - st.st_mtime > kAbandonedAfterSeconds &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      struct stat now_st;
      // Still the same file (not a new job's under a reused name): remove it.
      if (::stat(path.c_str(), &now_st) == 0 && now_st.st_ino == st.st_ino && now_st.st_dev == st.st_dev)
        ::unlink(path.c_str());
    }
    ::close(fd);
  }
  ::closedir(d);
}

// The record of a job's process: <root>/spooler/records/<token>, kept only by a
// process that was handed a token (SetJobToken: the journal player, by the program
// that started it and waits for it). A line for each job the process started
// ("started <id>") and each it delivered ("delivered <id> <n> <output>", the host path
// the job went to, given as its n bytes, so no name makes a line of its own). The
// bytes of each job delivered stay beside it as <token>.<id> (a second name of its
// spool file, made before the delivery): the starter reads its pictures there and
// tells a delivery that landed from one that did not. Nothing but the process's own
// token names its record: a record of another process, pid namespace or clock counts
// for nothing. The process creates its record (never takes over a file found there)
// and holds a shared lock on it for its life.
constexpr char kRecordsFolder[] = "spooler/records";
constexpr char kSweptMark[] = ".swept";

std::string& JobToken() {
  static auto* s = new std::string;
  return *s;
}

std::string RecordsFolder() { return SpoolerFolder() + "/records"; }

uid_t Me() {
  static const uid_t me = ::geteuid();
  return me;
}

// The records folder of the current root (O_PATH), reached as the root's own folders
// are (OpenRootFolder); kept for the process while the root stays (the caller holds
// Lock()). -1 with *problem.
int RecordsFolderFd(std::string* problem) {
  static std::string heldFor;
  static int held = -1;
  const std::string root = SystemRoot();
  if (held >= 0 && heldFor == root) return held;
  if (held >= 0) ::close(held);
  held = qz::OpenRootFolder(kRecordsFolder, problem);
  heldFor = held >= 0 ? root : std::string();
  return held;
}

// The decimal number at text[at] (digits only, no more than fit): the place after it,
// or npos when there is none there.
size_t ReadNumber(const std::string& text, size_t at, unsigned long long* value) {
  size_t end = at;
  *value = 0;
  while (end < text.size() && end - at < 19 && text[end] >= '0' && text[end] <= '9')
    *value = *value * 10 + unsigned(text[end++] - '0');
  return end == at || end >= text.size() || (text[end] >= '0' && text[end] <= '9') ? std::string::npos : end;
}

// Whether `name` is a record's (a token) or a job's kept bytes (<token>.<digits>); the
// token in *token.
bool RecordName(const std::string& name, std::string* token) {
  const size_t dot = name.find('.');
  const std::string head = name.substr(0, dot);
  if (!qz::IsJobToken(head)) return false;
  if (dot != std::string::npos &&
      (dot + 1 == name.size() || name.size() - dot > 11 || name.find_first_not_of("0123456789", dot + 1) != std::string::npos))
    return false;
  *token = head;
  return true;
}

// Records of processes that are gone (nobody holds their lock) and that have not
// changed for a minute, and the kept bytes of jobs whose record is gone so, are
// removed. A sweep is made at most once a minute on a root (the folder's mark tells
// when the last was): one look at the mark for every other job.
void RemoveAbandonedRecords(int records) {
  const time_t now = ::time(nullptr);
  struct stat mark;
  if (::fstatat(records, kSweptMark, &mark, AT_SYMLINK_NOFOLLOW) == 0 && now - mark.st_mtime <= kAbandonedAfterSeconds &&
      mark.st_mtime <= now)
    return;
  const int touch = ::openat(records, kSweptMark, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (touch < 0) return;
  struct stat st;
  const bool plain = ::fstat(touch, &st) == 0 && S_ISREG(st.st_mode);
  if (plain) ::futimens(touch, nullptr);
  ::close(touch);
  DIR* d = plain ? OpenListing(records) : nullptr;
  if (d == nullptr) return;
  std::vector<std::pair<std::string, std::string>> old;  // (name, token)
  std::vector<std::string> live;                         // tokens whose record is held or recent
  while (dirent* e = ::readdir(d)) {
    std::string token;
    if (!RecordName(e->d_name, &token)) continue;
    const bool record = token == e->d_name;
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) || st.st_uid != Me())
      continue;
    bool gone = now - st.st_mtime > kAbandonedAfterSeconds;
    if (record && gone) {
      const int fd = ::openat(::dirfd(d), e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      gone = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
      if (fd >= 0) ::close(fd);
    }
    if (record && !gone) live.push_back(token);
    if (gone) old.emplace_back(e->d_name, token);
  }
  for (const auto& [name, token] : old)
    if (std::find(live.begin(), live.end(), token) == live.end()) ::unlinkat(::dirfd(d), name.c_str(), 0);
  ::closedir(d);
}

// The file `name` of the records folder, opened to read as the system's own: a plain
// file of the user's with no other name, never through a link, never waited on. -1
// with *problem (empty when there is no such file).
int OpenRecordFile(int records, const std::string& name, std::string* problem) {
  const std::string shown = RecordsFolder() + "/" + name;
  const int fd = ::openat(records, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    if (e == ENOENT) problem->clear();
    else if (e == ELOOP) *problem = "the spooler's record " + shown + " is a link: it is not read";
    else *problem = "the spooler's record " + shown + " cannot be read: " + qz::WriteErrorWords(e);
    return -1;
  }
  struct stat st;
  std::string why;
  if (::fstat(fd, &st) != 0) why = "cannot be looked at: " + qz::WriteErrorWords(errno);
  else if (!S_ISREG(st.st_mode)) why = std::string("is ") + (S_ISFIFO(st.st_mode) ? "a pipe" : S_ISDIR(st.st_mode) ? "a folder" : "a device") + ", not a file: it is not read";
  else if (st.st_uid != Me()) why = "belongs to another user (uid " + std::to_string(st.st_uid) + "): it is not read";
  else if (st.st_nlink != 1 && name.find('.') == std::string::npos) why = "has other names (hard links): it is not read";
  if (why.empty()) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
  }
  ::close(fd);
  *problem = "the spooler's record " + shown + " " + why;
  return -1;
}

// Adds a line to this process's record (the caller holds Lock()); empty, or why it
// could not be written. A process without a token keeps no record.
std::string RecordJob(const std::string& line) {
  static pid_t recordedBy = 0;
  static std::string recordedIn;
  static int held = -1;
  const std::string& token = JobToken();
  if (token.empty()) return {};
  std::string problem;
  const int records = RecordsFolderFd(&problem);
  if (records < 0) return "the spooler's records cannot be kept: " + problem;
  const std::string root = SystemRoot();
  if (held < 0 || recordedBy != ::getpid() || recordedIn != root) {
    if (held >= 0) ::close(held);
    held = -1;
    RemoveAbandonedRecords(records);
    const int fd =
        ::openat(records, token.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                 0600);
    if (fd < 0)
      return "cannot make the job's record " + RecordsFolder() + "/" + token + ": " +
             (errno == EEXIST ? std::string("something is there already") : qz::WriteErrorWords(errno));
    (void)::flock(fd, LOCK_SH | LOCK_NB);  // held while the process lives: no sweep takes it
    held = fd;
    recordedBy = ::getpid();
    recordedIn = root;
  }
  if (const int e = qz::WriteFully(held, line.data(), line.size()); e != 0)
    return "cannot write the job's record " + RecordsFolder() + "/" + token + ": " + qz::WriteErrorWords(e);
  return {};
}

// Keeps the job's bytes beside its record (a second name of its spool file), for the
// starter; empty, or why not. Nothing without a token.
std::string KeepJobBytes(const Job& job) {
  if (JobToken().empty()) return {};
  std::string problem;
  const int records = RecordsFolderFd(&problem);
  if (records < 0) return "the spooler's records cannot be kept: " + problem;
  const std::string name = JobToken() + "." + std::to_string(job.id);
  if (::linkat(AT_FDCWD, job.spoolPath.c_str(), records, name.c_str(), 0) != 0)
    return "cannot keep the job's bytes as " + RecordsFolder() + "/" + name + ": " + qz::WriteErrorWords(errno);
  return {};
}

void DropJobBytes(const Job& job) {
  std::string problem;
  if (JobToken().empty()) return;
  if (const int records = RecordsFolderFd(&problem); records >= 0)
    ::unlinkat(records, (JobToken() + "." + std::to_string(job.id)).c_str(), 0);
}

}  // namespace

BOOL FinishJob(PrinterHandle& handle, bool deliver) {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  std::unique_ptr<Job> job = std::move(handle.job);
  if (!job) return TRUE;
  if (job->fd >= 0) ::close(job->fd);
  qz::FileOutcome outcome;
  if (deliver) {
    // The job's bytes are kept for its starter before it goes out: whatever ends the
    // process from here, the starter can tell whether they landed.
    const std::string kept = KeepJobBytes(*job);
    outcome = kept.empty() ? Deliver(*job) : qz::FileOutcome{ERROR_WRITE_FAULT, kept};
    if (!outcome.ok()) {
      DropJobBytes(*job);
    } else if (const std::string unrecorded = RecordJob("delivered " + std::to_string(job->id) + " " +
                                                        std::to_string(job->outputPath.size()) + " " +
                                                        job->outputPath + "\n");
               !unrecorded.empty()) {
      outcome = {ERROR_WRITE_FAULT, "the job was delivered whole to " + job->outputPath + ", but " + unrecorded};
    }
  }
  const DWORD err = outcome.error;
  ::unlink(job->spoolPath.c_str());
  CountJob(handle.key, -1);
  if (err != ERROR_SUCCESS) {
    RecordFailure(err, outcome.words);
    AddDebugLine(u"spooler: job " + Widen(std::to_string(job->id)) + u" could not be delivered to " +
                 Widen(job->outputPath) + (outcome.words.empty() ? u"" : u": " + Widen(outcome.words)));
    SetLastError(err);
    return FALSE;
  }
  if (deliver) {
    std::lock_guard<std::mutex> words(g_lastFailureWordsLock);
    LastOutput() = job->outputPath;
  }
  return TRUE;
}

void ClearWriteFaults() { g_faults = WriteFaults{}; }

}  // namespace qz::spool

namespace qz {

std::string NewJobToken() {
  unsigned char bits[16];
  for (size_t got = 0; got < sizeof bits;) {
    const ssize_t n = ::getrandom(bits + got, sizeof bits - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {};
    got += size_t(n);
  }
  static const char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bits) {
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  return token;
}

bool IsJobToken(std::string_view text) {
  return text.size() == 32 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

bool SetJobToken(const std::string& token) {
  if (!token.empty() && !IsJobToken(token)) return false;
  std::lock_guard<std::recursive_mutex> guard(spool::Lock());
  spool::JobToken() = token;
  return true;
}

std::string ReadJobRecord(const std::string& token, std::vector<ProcessJob>* jobs) {
  jobs->clear();
  if (!IsJobToken(token)) return "no job token to read a record by";
  std::lock_guard<std::recursive_mutex> guard(spool::Lock());
  std::string problem;
  const int records = spool::RecordsFolderFd(&problem);
  if (records < 0) return "the spooler's records cannot be read: " + problem;
  const int fd = spool::OpenRecordFile(records, token, &problem);
  if (fd < 0) return problem;
  struct stat st;
  std::string text;
  if (::fstat(fd, &st) == 0 && st.st_size <= (1 << 20)) {
    text.resize(size_t(st.st_size));
    size_t got = 0;
    while (got < text.size()) {
      const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += size_t(n);
    }
    text.resize(got);
  } else {
    problem = "the spooler's record " + spool::RecordsFolder() + "/" + token + " is larger than a record may be";
  }
  ::close(fd);
  if (!problem.empty()) return problem;
  // "started <id>", "appending <id> <offset> <n> <output of n bytes>" and "delivered
  // <id> <n> <output of n bytes>", each ended by a line end; a line cut short (the
  // process ended while writing it) is no record, and nothing after a line that does
  // not read so counts.
  for (size_t at = 0; at < text.size();) {
    const size_t space = text.find(' ', at);
    if (space == std::string::npos) break;
    const std::string word = text.substr(at, space - at);
    unsigned long long id = 0, offset = 0, n = 0;
    size_t after = spool::ReadNumber(text, space + 1, &id);
    if (after == std::string::npos || id == 0 || id > spool::kMaxJobId) break;
    auto known = std::find_if(jobs->begin(), jobs->end(), [id](const ProcessJob& j) { return j.id == id; });
    ProcessJob fresh;
    fresh.id = DWORD(id);
    if (word == "started" && text[after] == '\n') {
      if (known == jobs->end()) jobs->push_back(fresh);
      at = after + 1;
      continue;
    }
    if (word == "appending" && text[after] == ' ') after = spool::ReadNumber(text, after + 1, &offset);
    else if (word != "delivered") break;
    if (after == std::string::npos || text[after] != ' ') break;
    size_t from = spool::ReadNumber(text, after + 1, &n);
    if (from == std::string::npos || text[from] != ' ' || n >= text.size() - from - 1 || text[from + 1 + n] != '\n')
      break;
    ++from;
    if (known == jobs->end()) known = jobs->insert(jobs->end(), fresh);
    (word == "delivered" ? known->delivered : known->appending) = true;
    if (word == "appending") known->offset = offset;
    known->output = text.substr(from, size_t(n));
    at = from + size_t(n) + 1;
  }
  return {};
}

int OpenJobBytes(const std::string& token, DWORD id, std::string* problem) {
  std::lock_guard<std::recursive_mutex> guard(spool::Lock());
  const int records = spool::RecordsFolderFd(problem);
  if (records < 0) return -1;
  const int fd = spool::OpenRecordFile(records, token + "." + std::to_string(id), problem);
  if (fd < 0 && problem->empty())
    *problem = "the spooler kept no bytes of job " + std::to_string(id) + " in " + spool::RecordsFolder();
  return fd;
}

bool HoldsBytesAt(int fd, unsigned long long at, int bytes) {
  struct stat there, job;
  if (::fstat(fd, &there) != 0 || ::fstat(bytes, &job) != 0 || at > static_cast<unsigned long long>(there.st_size) ||
      static_cast<unsigned long long>(job.st_size) > static_cast<unsigned long long>(there.st_size) - at)
    return false;
  char a[65536], b[65536];
  for (off_t done = 0; done < job.st_size;) {
    const size_t want = size_t(std::min<off_t>(job.st_size - done, off_t(sizeof a)));
    const ssize_t n = ::pread(fd, a, want, off_t(at) + done), m = n > 0 ? ::pread(bytes, b, size_t(n), done) : -1;
    if (n <= 0 || m != n || std::memcmp(a, b, size_t(n)) != 0) return false;
    done += n;
  }
  return true;
}

bool SettleAppendedJob(const ProcessJob& job, int bytes) {
  if (!job.appending || job.output.empty()) return false;
  qz::FileOutcome outcome;
  int folder = -1;
  std::string name;
  const int out = spool::LockPortFile(job.output, &outcome, &folder, &name);
  if (out < 0) return false;
  const std::string record = spool::AppendRecordName(name);
  long long before = -1;
  const bool recorded = spool::ReadAppendRecord(folder, record, &before);
  // The port read through a descriptor of its own, of the file that is locked.
  const int port = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat locked, read, kept;
  const bool same = port >= 0 && ::fstat(out, &locked) == 0 && ::fstat(port, &read) == 0 &&
                    locked.st_dev == read.st_dev && locked.st_ino == read.st_ino && bytes >= 0 &&
                    ::fstat(bytes, &kept) == 0;
  const unsigned long long end = same ? job.offset + static_cast<unsigned long long>(kept.st_size) : 0;
  // The job's bytes at its place, and its append ended: no record of an unfinished
  // one beside the port, or this job's own with the port ending where the job does
  // (its process ended before it took the record away), or a later job's past it.
  const bool landed =
      same && HoldsBytesAt(port, job.offset, bytes) &&
      (!recorded || (before >= 0 && static_cast<unsigned long long>(before) >= end) ||
       (before >= 0 && static_cast<unsigned long long>(before) == job.offset &&
        static_cast<unsigned long long>(locked.st_size) == end));
  // What the ended process left is finished now, as the next job would: its own
  // record goes with the job in place; an unfinished append is taken out.
  if (recorded && landed && static_cast<unsigned long long>(before) == job.offset)
    ::unlinkat(folder, record.c_str(), 0);
  else if (recorded)
    spool::CutBackAppend(out, folder, record, before);
  if (port >= 0) ::close(port);
  ::close(out);
  ::close(folder);
  return landed;
}

void RemoveJobRecord(const std::string& token, DWORD pid) {
  if (!IsJobToken(token)) return;
  std::lock_guard<std::recursive_mutex> guard(spool::Lock());
  std::vector<ProcessJob> jobs;
  ReadJobRecord(token, &jobs);
  std::string problem;
  const int records = spool::RecordsFolderFd(&problem);
  for (const ProcessJob& job : jobs) {
    if (records >= 0) ::unlinkat(records, (token + "." + std::to_string(job.id)).c_str(), 0);
    if (job.delivered) continue;
    const std::string path = spool::JobsFolder() + "/" + std::to_string(job.id) + ".spl";
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st, now;
    // Nobody holds it (its job died with the process), and it is still that file.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == spool::Me() &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::stat(path.c_str(), &now) == 0 && now.st_ino == st.st_ino &&
        now.st_dev == st.st_dev)
      ::unlink(path.c_str());
    ::close(fd);
  }
  if (records >= 0) ::unlinkat(records, token.c_str(), 0);
  if (pid != 0 && qz::ProcessGone(pid_t(pid))) RemoveTempFoldersOf(pid);
}

DWORD LastJobFailure() { return spool::g_lastFailure; }

int TakeDeliveredJob() {
  std::lock_guard<std::recursive_mutex> guard(spool::Lock());
  return std::exchange(spool::g_deliveredJob, -1);
}

std::string LastJobOutput() {
  std::lock_guard<std::mutex> guard(spool::g_lastFailureWordsLock);
  return spool::LastOutput();
}

std::string LastJobFailureWords() {
  if (spool::g_lastFailure == ERROR_SUCCESS) return {};
  std::lock_guard<std::mutex> guard(spool::g_lastFailureWordsLock);
  return spool::LastFailureWords();
}

void FailNextPrinterWrites(DWORD calls, DWORD error) {
  std::lock_guard<std::recursive_mutex> guard(spool::Lock());
  spool::ClearWriteFaults();
  spool::g_faults.failCalls = calls;
  spool::g_faults.failError = error;
}

void ShortenNextPrinterWrites(DWORD calls, DWORD maxBytes) {
  std::lock_guard<std::recursive_mutex> guard(spool::Lock());
  spool::ClearWriteFaults();
  spool::g_faults.shortCalls = calls;
  spool::g_faults.shortBytes = maxBytes;
}

}  // namespace qz

using namespace qz::spool;

namespace {

// The handle with a document in progress, or NULL with the last error set.
std::shared_ptr<PrinterHandle> JobHandle(HANDLE h) {
  std::shared_ptr<PrinterHandle> handle = HandleOf(h);
  if (!handle) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (!handle->job) {
    SetLastError(ERROR_SPL_NO_STARTDOC);
    return nullptr;
  }
  return handle;
}

}  // namespace

QZAPI DWORD WINAPI StartDocPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pDocInfo) {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  std::shared_ptr<PrinterHandle> handle = HandleOf(hPrinter);
  if (!handle) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if (Level != 1) {
    SetLastError(ERROR_INVALID_LEVEL);
    return 0;
  }
  if (!pDocInfo) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (handle->job) {
    SetLastError(ERROR_INVALID_PRINTER_STATE);
    return 0;
  }
  DWORD err = 0;
  std::shared_ptr<PrinterState> state = StateOf(handle->key, &err);
  if (!state) {
    SetLastError(err);
    return 0;
  }
  const auto* doc = reinterpret_cast<const DOC_INFO_1W*>(pDocInfo);
  auto job = std::make_unique<Job>();
  if (doc->pOutputFile && *doc->pOutputFile) {
    job->outputPath = qz::HostPath(doc->pOutputFile);
    job->append = false;
  } else {
    job->outputPath = qz::PortOutputPath(state->record.portName);
    job->toPort = true;
    job->append = !(state->record.portName.size() >= 5 &&
                    qz::EqualsNoCase(std::u16string_view(state->record.portName).substr(0, 5), u"FILE:"));
  }
  if (job->outputPath.empty()) {
    // "FILE:" alone: the document must name its output file.
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string folder = JobsFolder();
  MakeFolders(folder);
  RemoveAbandonedSpoolFiles(folder);
  qz::RemoveAbandonedFiles();
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const DWORD id = NextJobId();
    if (id == 0) {
      // The job's number is kept in the registry: a registry that cannot take it (a
      // full disk) is named with its cause.
      const DWORD err = GetLastError();
      RecordFailure(err, "cannot keep the job's number in the registry's database " + qz::SystemRoot() +
                             "/registry/registry.db: " + qz::SystemErrorWords(err));
      SetLastError(err);
      return 0;
    }
    std::string path = folder + "/" + std::to_string(id) + ".spl";
    // Recorded before its spool file is made: a process ended at any moment after
    // leaves no spool file its record does not name.
    if (const std::string unrecorded = RecordJob("started " + std::to_string(id) + "\n"); !unrecorded.empty()) {
      RecordFailure(ERROR_WRITE_FAULT, unrecorded);
      SetLastError(ERROR_WRITE_FAULT);
      return 0;
    }
    // The job's bytes are the user's: owner-only.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      (void)::flock(fd, LOCK_EX | LOCK_NB);  // held while the job lives
      job->id = id;
      job->fd = fd;
      job->spoolPath = path;
      break;
    }
    if (errno != EEXIST) {
      const int e = errno;
      const DWORD err = ErrorFromErrno(e);
      RecordFailure(err, "cannot make the job's spool file in " + folder + ": " + qz::WriteErrorWords(e));
      SetLastError(err);
      return 0;
    }
  }
  if (job->fd < 0) {
    SetLastError(ERROR_SPL_NO_ADDJOB);
    return 0;
  }
  DWORD id = job->id;
  handle->job = std::move(job);
  CountJob(handle->key, +1);
  return id;
}

QZAPI BOOL WINAPI StartPagePrinter(HANDLE hPrinter) {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  std::shared_ptr<PrinterHandle> handle = JobHandle(hPrinter);
  if (!handle) return FALSE;
  handle->job->inPage = true;
  return TRUE;
}

QZAPI BOOL WINAPI EndPagePrinter(HANDLE hPrinter) {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  std::shared_ptr<PrinterHandle> handle = JobHandle(hPrinter);
  if (!handle) return FALSE;
  if (handle->job->inPage) ++handle->job->pages;
  handle->job->inPage = false;
  return TRUE;
}

QZAPI BOOL WINAPI WritePrinter(HANDLE hPrinter, LPVOID pBuf, DWORD cbBuf, LPDWORD pcWritten) {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  if (pcWritten) *pcWritten = 0;
  std::shared_ptr<PrinterHandle> handle = JobHandle(hPrinter);
  if (!handle) return FALSE;
  if (!pcWritten || (!pBuf && cbBuf != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  WriteFaults& faults = g_faults;
  if (faults.failCalls > 0) {
    --faults.failCalls;
    SetLastError(faults.failError);
    return FALSE;
  }
  DWORD count = cbBuf;
  if (faults.shortCalls > 0) {
    --faults.shortCalls;
    count = std::min(count, faults.shortBytes);
  }
  size_t written = 0;
  bool ok = WriteAll(handle->job->fd, static_cast<const BYTE*>(pBuf), count, &written);
  *pcWritten = DWORD(written);
  if (!ok) {
    const int e = errno;
    const DWORD err = ErrorFromErrno(e);
    RecordFailure(err, "cannot write the job's spool file " + handle->job->spoolPath + ": " + qz::WriteErrorWords(e));
    SetLastError(err);
    return FALSE;
  }
  return TRUE;
}

QZAPI BOOL WINAPI EndDocPrinter(HANDLE hPrinter) {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  std::shared_ptr<PrinterHandle> handle = JobHandle(hPrinter);
  if (!handle) return FALSE;
  return FinishJob(*handle, true);
}

QZAPI BOOL WINAPI AbortPrinter(HANDLE hPrinter) {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  std::shared_ptr<PrinterHandle> handle = JobHandle(hPrinter);
  if (!handle) return FALSE;
  return FinishJob(*handle, false);
}
