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
#include <climits>
#include <cstdlib>
#include <ctime>
#include <cstring>

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <qz/digits.h>
#include <qz/fileidentity.h>
#include <qz/holds.h>
#include <qz/machineroot.h>
#include <qz/ownname.h>
#include <qz/processes.h>
#include <qz/userfile.h>
#include <winbase.h>

#include "../base/PathWalk.h"
#include "../base/RegistryStore.h"
#include "Abandoned.h"
#include "Records.h"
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
// before the job and, for a job recorded under a token, the token and the job's id;
// written and synced before the first byte of the job and removed when the job is in
// (or taken out again). A record found by a job that holds the port's lock is what a
// process killed while appending left: the port is cut back to that size before the
// next job goes on, unless the job it names was recorded as delivered (its process
// ended after that line and before the record went). The record lies in the folder
// the port's file was reached in (`folder`, a descriptor), never through a link. Its
// name: AppendRecordName (Spooler.h).
struct AppendRecord {
  long long before = -1;  // -1: names no size (cut short, not a file of this user's)
  std::string token;      // empty: a job recorded under no token
  unsigned long long id = 0;
};

constexpr size_t kAppendRecordMost = 80;

// What an append record's text says: "<size>\n" or "<size> <token> <id>\n", and no
// more; false for any other text (a record cut short among them).
bool ParseAppendRecord(const std::string& text, AppendRecord* record) {
  unsigned long long size = 0, id = 0;
  size_t at = ReadNumber(text, 0, &size);
  if (at == std::string::npos || size > static_cast<unsigned long long>(LLONG_MAX)) return false;
  std::string token;
  if (text[at] == ' ') {
    token = text.substr(at + 1, 32);
    at = qz::IsJobToken(token) && at + 33 < text.size() && text[at + 33] == ' ' ? ReadNumber(text, at + 34, &id)
                                                                                 : std::string::npos;
    if (at == std::string::npos || id == 0 || id > kMaxJobId) return false;
  }
  if (text[at] != '\n' || at + 1 != text.size()) return false;
  *record = AppendRecord{static_cast<long long>(size), token, id};
  return true;
}

// What the append record `record` beside a port's file (in `folder`) says: false when
// there is none (or it cannot be opened: errno says why), else true with *found (a
// size of -1 for a record that names none, or not a file of this user's).
bool ReadAppendRecord(int folder, const std::string& record, AppendRecord* found) {
  *found = AppendRecord{};
  const int fd = ::openat(folder, record.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat rec;
  const bool own = ::fstat(fd, &rec) == 0 && S_ISREG(rec.st_mode) && rec.st_uid == ::geteuid();
  // A record is one line of a size, a token and an id: one longer is none.
  std::string text;
  const bool read = own && qz::ReadWholeFile(fd, kAppendRecordMost, &text) == qz::WholeFile::kRead;
  ::close(fd);
  if (!read || !ParseAppendRecord(text, found)) *found = AppendRecord{};
  return true;
}

// Takes out an append that never ended: the port's file `out` (whose lock the caller
// holds) is cut back to the size its record found (`before`) and the record goes. A
// record that names no size goes alone. False when the port cannot be put back as it
// was (the record stays for the next job).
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
  AppendRecord found;
  if (!ReadAppendRecord(folder, record, &found)) return errno == ENOENT;
  // The job is in whole: its process ended after it recorded the delivery.
  if (!found.token.empty() && RecordedDelivered(found.token, found.id))
    return ::unlinkat(folder, record.c_str(), 0) == 0 || errno == ENOENT;
  return CutBackAppend(out, folder, record, found.before);
}

// A port's file that was not appended to, and why.
qz::FileOutcome AppendFailed(const std::string& output, int e) {
  return qz::FileOutcome{qz::WriteErrorFromErrno(e),
                         "cannot write " + output + " (it keeps what it held): " + qz::WriteErrorWords(e)};
}

// The port's file `output` reached as the spooler appends to it, and held under its
// lock (exclusive; `wait`: waited for, said on standard error after a while): the
// descriptor, or -1 with *outcome (ERROR_BUSY when it is another's and not waited
// for). *folder and *name as OpenUserFileToAppend gives them; the caller closes both
// descriptors.
int LockPortFile(const std::string& output, qz::FileOutcome* outcome, int* folder, std::string* name,
                 bool wait = true) {
  const int out = qz::OpenUserFileToAppend(output, outcome, folder, name, qz::Writer::SystemsOwn);
  if (out < 0) return -1;
  // The job on the port now, as its append record names it.
  auto doing = [folder, name] {
    AppendRecord record;
    const bool found = ReadAppendRecord(*folder, AppendRecordName(*name), &record) && record.id != 0;
    return found ? "job " + std::to_string(record.id) : std::string("appending to it");
  };
  const bool locked = wait ? qz::WaitForLock(out, "the port " + output, doing) : ::flock(out, LOCK_EX | LOCK_NB) == 0;
  if (!locked) {
    *outcome = wait || errno != EWOULDBLOCK ? AppendFailed(output, errno)
                                            : qz::FileOutcome{ERROR_BUSY, output + " is another job's now"};
    ::close(out);
    ::close(*folder);
    return -1;
  }
  return out;
}

// Writes the record that the port held `before` bytes when this append began, and
// which job of which token it is. A record cut short (no line end) is no record.
bool RecordAppend(int folder, const std::string& record, off_t before, const Job& job) {
  const int fd = ::openat(folder, record.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                          0600);
  if (fd < 0) return false;
  struct stat st;
  std::string text = std::to_string(static_cast<long long>(before));
  if (!JobToken().empty()) text += " " + JobToken() + " " + std::to_string(job.id);
  text += "\n";
  int e = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? qz::WriteFully(fd, text.data(), text.size()) : EACCES;
  if (e == 0 && ::fsync(fd) != 0) e = errno;
  ::close(fd);
  if (e != 0) {
    ::unlinkat(folder, record.c_str(), 0);
    errno = e;
  }
  return e == 0;
}

// Appends the job to the port's file under an exclusive lock on it, so that jobs of
// several processes follow each other whole. A job that cannot be written whole is
// taken out again, and so is one whose process was killed while it wrote (by the next
// job, before it appends): the port keeps what it held before. The port's file is
// reached as every user's file is (qz/userfile.h): a plain file only. It is the
// spooler's own file (a FILE: port replaces its file instead, as a user's output).
// A job recorded under a token says in its record where its bytes go before the first
// of them ("appending", so that its starter finds the port to finish what an ended
// process left there) and is recorded as delivered, on disk, before its append
// record goes: that line is the point where the job is printed.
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
  else if (!RecordAppend(folder, record, st.st_size, job)) e = errno;
  const bool recorded = e == 0;
  std::string unrecorded;
  if (e == 0) {
    std::string size(" ");
    size += std::to_string(st.st_size);
    unrecorded = RecordJob(RecordLine("appending", job.id, size, output));
  }
  if (e == 0 && unrecorded.empty()) e = qz::CopyFully(in, out);
  if (e == 0 && unrecorded.empty() && ::fsync(out) != 0 && errno != EINVAL) e = errno;
  if (e == 0 && unrecorded.empty()) {
    const qz::FileOutcome kept = KeepJobBytes(job);
    unrecorded = kept.ok() ? RecordDelivered(job, true) : kept.words;
  }
  if (!unrecorded.empty() && e == 0) e = EIO;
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
// port), it never lands on what the system keeps or on the job's own input. Just
// before the file goes into place its bytes are kept and the file is named in the
// record ("placing"): a starter whose player ended between the move and its
// delivered line finds the job by that very file at the output.
qz::FileOutcome DeliverReplacing(const Job& job) {
  qz::FileOutcome outcome =
      qz::PlaceUserFile(job.spoolPath, job.outputPath, qz::Writer::UsersOutput, [&job](int placed) {
        struct stat st;
        if (JobToken().empty()) return qz::FileOutcome{};
        if (::fstat(placed, &st) != 0)
          return qz::FileOutcome{qz::WriteErrorFromErrno(errno), "cannot write " + job.outputPath + ": " +
                                                                     qz::WriteErrorWords(errno)};
        qz::FileOutcome kept = KeepJobBytes(job);
        const qz::FileIdentity file = qz::IdentityOf(st);
        std::string numbers(" ");
        numbers += std::to_string(file.device);
        numbers += ' ';
        numbers += std::to_string(file.inode);
        if (const std::string unrecorded = kept.ok() ? RecordJob(RecordLine("placing", job.id, numbers, job.outputPath))
                                                     : std::string();
            !unrecorded.empty())
          kept = qz::FileOutcome{ERROR_WRITE_FAULT, "nothing was written to " + job.outputPath + ": " + unrecorded};
        return kept;
      });
  if (!outcome.ok()) return outcome;
  if (const std::string unrecorded = RecordDelivered(job); !unrecorded.empty())
    outcome = {ERROR_WRITE_FAULT, "the job was delivered whole to " + job.outputPath + ", but " + unrecorded};
  return outcome;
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
  qz::FileOutcome outcome;
  if (job.toPort && ::fstat(in, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) {
    ::close(in);
    outcome = KeepJobBytes(job);
    if (const std::string unrecorded = outcome.ok() ? RecordDelivered(job) : std::string(); !unrecorded.empty())
      outcome = {ERROR_WRITE_FAULT, unrecorded};
    return outcome;
  }
  outcome = job.append ? DeliverAppended(in, job) : DeliverReplacing(job);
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

}  // namespace

bool SettlePort(const std::string& output, bool wait) {
  qz::FileOutcome outcome;
  int folder = -1;
  std::string name;
  const int out = LockPortFile(output, &outcome, &folder, &name, wait);
  if (out < 0) return outcome.error == ERROR_PATH_NOT_FOUND || outcome.error == ERROR_FILE_NOT_FOUND;
  const bool settled = TakeOutUnfinishedAppend(out, folder, AppendRecordName(name));
  ::close(out);
  ::close(folder);
  return settled;
}

BOOL FinishJob(PrinterHandle& handle, bool deliver) {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  std::unique_ptr<Job> job = std::move(handle.job);
  if (!job) return TRUE;
  qz::FileOutcome outcome;
  if (deliver) {
    outcome = Deliver(*job);
    if (!outcome.ok()) DropJobBytes(*job);
  }
  const DWORD err = outcome.error;
  ::unlink(job->spoolPath.c_str());
  // The spool file's hold is kept until here, however long the delivery waited; a job
  // for the output it was moved to waits until here.
  if (job->fd >= 0) ::close(job->fd);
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

namespace {

// The job a document starts on a printer: where it goes, from the document's output
// file or the printer's port (a FILE: port's file is replaced, any other port's file
// gathers jobs). NULL with the last error set.
std::unique_ptr<Job> NewJob(const PrinterState& state, const DOC_INFO_1W& doc) {
  auto job = std::make_unique<Job>();
  if (doc.pOutputFile && *doc.pOutputFile) {
    job->outputPath = qz::HostPath(doc.pOutputFile);
  } else {
    job->outputPath = qz::PortOutputPath(state.record.portName);
    job->toPort = true;
    job->append = qz::PortGathersJobs(state.record.portName);
  }
  if (job->outputPath.empty()) {
    // "FILE:" alone: the document must name its output file.
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return job;
}

// Gives the job its number and its spool file in `folder` (made owner-only, and held
// under a lock while the job lives). False with the failure recorded and the last
// error set.
bool MakeSpoolFile(Job& job, const std::string& folder) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const DWORD id = NextJobId();
    if (id == 0) {
      // The job's number is kept in the registry: a registry that cannot take it (a
      // full disk) is named with its cause.
      const DWORD err = GetLastError();
      RecordFailure(err, "cannot keep the job's number in the registry's database " + qz::SystemRoot() +
                             "/registry/registry.db: " + qz::SystemErrorWords(err));
      SetLastError(err);
      return false;
    }
    const std::string path = folder + "/" + std::to_string(id) + ".spl";
    // Recorded before its spool file is made: a process ended at any moment after
    // leaves no spool file its record does not name.
    if (const std::string unrecorded = RecordJob("started " + std::to_string(id) + "\n"); !unrecorded.empty()) {
      RecordFailure(ERROR_WRITE_FAULT, unrecorded);
      SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    // Open to read too, so that its hold is shared: a job delivered into a file its
    // process holds (its journal) is held in that file's place beside this hold.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      (void)qz::HoldToDeliver(fd);  // held while the job lives
      job.id = id;
      job.fd = fd;
      job.spoolPath = path;
      return true;
    }
    if (errno != EEXIST) {
      const int e = errno;
      const DWORD err = ErrorFromErrno(e);
      RecordFailure(err, "cannot make the job's spool file in " + folder + ": " + qz::WriteErrorWords(e));
      SetLastError(err);
      return false;
    }
  }
  SetLastError(ERROR_SPL_NO_ADDJOB);
  return false;
}

}  // namespace

QZAPI DWORD WINAPI StartDocPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pDocInfo) {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  std::shared_ptr<PrinterHandle> handle = HandleOf(hPrinter);
  if (!handle) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if (Level != 1 || !pDocInfo || handle->job) {
    SetLastError(Level != 1 ? ERROR_INVALID_LEVEL : !pDocInfo ? ERROR_INVALID_PARAMETER : ERROR_INVALID_PRINTER_STATE);
    return 0;
  }
  DWORD err = 0;
  std::shared_ptr<const PrinterState> state = StateOf(handle->key, &err);
  if (!state) {
    SetLastError(err);
    return 0;
  }
  std::unique_ptr<Job> job = NewJob(*state, *reinterpret_cast<const DOC_INFO_1W*>(pDocInfo));
  if (!job) return 0;
  // What killed jobs left goes first, on every road.
  const std::string folder = JobsFolder();
  MakeFolders(folder);
  RemoveAbandonedSpoolFiles(folder);
  RemoveAbandonedRecords();
  qz::RemoveAbandonedFiles();
  if (!MakeSpoolFile(*job, folder)) return 0;
  const DWORD id = job->id;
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
