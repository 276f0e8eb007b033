// Print jobs: a document's bytes gather in a spool file and, when the document
// ends, go to the port's file (appended) or to the document's output file.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <cstring>

#include <mutex>
#include <string>

#include <qz/userfile.h>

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
// the port's file was reached in (`folder`, a descriptor), never through a link.
std::string AppendRecordName(const std::string& name) { return "." + name + ".append"; }

// Takes out what an append that never ended left in the port's file `out` (whose lock
// the caller holds). False when the port cannot be put back as it was.
bool TakeOutUnfinishedAppend(int out, int folder, const std::string& record) {
  const int fd = ::openat(folder, record.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  char text[32] = {};
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  struct stat rec;
  const bool own = ::fstat(fd, &rec) == 0 && S_ISREG(rec.st_mode) && rec.st_uid == ::geteuid();
  ::close(fd);
  char* end = nullptr;
  const long long before = n > 0 ? std::strtoll(text, &end, 10) : -1;
  struct stat st;
  if (own && before >= 0 && end != nullptr && *end == '\n' && ::fstat(out, &st) == 0 && S_ISREG(st.st_mode) &&
      before <= st.st_size && ::ftruncate(out, off_t(before)) != 0)
    return false;
  return ::unlinkat(folder, record.c_str(), 0) == 0 || errno == ENOENT;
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

// Appends the job to the port's file under an exclusive lock on it, so that jobs of
// several processes follow each other whole. A job that cannot be written whole is
// taken out again, and so is one whose process was killed while it wrote (by the next
// job, before it appends): the port keeps what it held before. The port's file is
// reached as every user's file is (qz/userfile.h): a plain file only. It is the
// spooler's own file (a FILE: port replaces its file instead, as a user's output).
qz::FileOutcome DeliverAppended(int in, const std::string& output) {
  MakeFolders(output.substr(0, output.rfind('/')));
  qz::FileOutcome outcome;
  int folder = -1;
  std::string name;
  const int out = qz::OpenUserFileToAppend(output, &outcome, &folder, &name, qz::Writer::SystemsOwn);
  if (out < 0) return outcome;
  auto failed = [&](int e) {
    return qz::FileOutcome{qz::WriteErrorFromErrno(e),
                           "cannot write " + output + " (it keeps what it held): " + qz::WriteErrorWords(e)};
  };
  while (::flock(out, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    outcome = failed(errno);
    ::close(out);
    ::close(folder);
    return outcome;
  }
  struct stat st;
  const std::string record = AppendRecordName(name);
  int e = 0;
  if (!TakeOutUnfinishedAppend(out, folder, record) || ::fstat(out, &st) != 0) e = errno ? errno : EIO;
  else if (!RecordAppend(folder, record, st.st_size)) e = errno;
  const bool recorded = e == 0;
  if (e == 0) e = qz::CopyFully(in, out);
  if (e == 0 && ::fsync(out) != 0 && errno != EINVAL) e = errno;
  // Whole, or taken out again: either way the record has done its work. A port that
  // cannot be cut back keeps its record for the next job.
  if (recorded && (e == 0 || ::ftruncate(out, st.st_size) == 0)) ::unlinkat(folder, record.c_str(), 0);
  if (::close(out) != 0 && e == 0) e = errno;
  ::close(folder);
  if (e == 0) return {};
  return failed(e);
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
  int in = ::open(job.spoolPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return qz::FileOutcome{ErrorFromErrno(errno), "cannot read the job's spool file " + job.spoolPath};
  struct stat st;
  if (job.toPort && ::fstat(in, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) {
    ::close(in);
    return {};
  }
  qz::FileOutcome outcome = job.append ? DeliverAppended(in, job.outputPath) : DeliverReplacing(job.spoolPath, job.outputPath);
  ::close(in);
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

}  // namespace

BOOL FinishJob(PrinterHandle& handle, bool deliver) {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  std::unique_ptr<Job> job = std::move(handle.job);
  if (!job) return TRUE;
  if (job->fd >= 0) ::close(job->fd);
  const qz::FileOutcome outcome = deliver ? Deliver(*job) : qz::FileOutcome{};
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

DWORD LastJobFailure() { return spool::g_lastFailure; }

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
    if (id == 0) return 0;
    std::string path = folder + "/" + std::to_string(id) + ".spl";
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
      SetLastError(ErrorFromErrno(errno));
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
    const DWORD err = ErrorFromErrno(errno);
    RecordFailure(err, {});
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
