// Print jobs: a document's bytes gather in a spool file and, when the document
// ends, go to the port's file (appended) or to the document's output file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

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
std::atomic<DWORD> g_nextJobId{1};

DWORD ErrorFromErrno(int e) {
  switch (e) {
    case ENOENT: return ERROR_PATH_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case ENOSPC: return ERROR_DISK_FULL;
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

// Copies the spool file to the output. A Win32 error.
DWORD Deliver(const Job& job) {
  int in = ::open(job.spoolPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return ErrorFromErrno(errno);
  if (job.append) MakeFolders(job.outputPath.substr(0, job.outputPath.rfind('/')));
  int out = ::open(job.outputPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (job.append ? O_APPEND : O_TRUNC), 0666);
  if (out < 0) {
    DWORD err = ErrorFromErrno(errno);
    ::close(in);
    return err;
  }
  DWORD err = ERROR_SUCCESS;
  BYTE buf[65536];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = ERROR_READ_FAULT;
    if (n <= 0) break;
    if (!WriteAll(out, buf, size_t(n), nullptr)) {
      err = ErrorFromErrno(errno);
      break;
    }
  }
  ::close(in);
  if (::close(out) != 0 && err == ERROR_SUCCESS) err = ErrorFromErrno(errno);
  return err;
}

}  // namespace

BOOL FinishJob(PrinterHandle& handle, bool deliver) {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  std::unique_ptr<Job> job = std::move(handle.job);
  if (!job) return TRUE;
  if (job->fd >= 0) ::close(job->fd);
  DWORD err = deliver ? Deliver(*job) : ERROR_SUCCESS;
  ::unlink(job->spoolPath.c_str());
  CountJob(handle.key, -1);
  if (err != ERROR_SUCCESS) {
    AddDebugLine(u"spooler: job " + Widen(std::to_string(job->id)) + u" could not be delivered to " +
                 Widen(job->outputPath));
    SetLastError(err);
    return FALSE;
  }
  return TRUE;
}

void ClearWriteFaults() { g_faults = WriteFaults{}; }

}  // namespace qz::spool

namespace qz {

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
  for (int attempt = 0; attempt < 100000; ++attempt) {
    DWORD id = g_nextJobId.fetch_add(1);
    if (id == 0) continue;
    std::string path = folder + "/" + std::to_string(id) + ".spl";
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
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
    SetLastError(ErrorFromErrno(errno));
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
