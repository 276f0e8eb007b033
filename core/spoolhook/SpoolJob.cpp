// The job record and the spool filter binding: the work behind the hook's exports.
#include <qz/platform.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "ModuleLoader.h"
#include "SpoolHook.h"

namespace {

HMODULE g_hookModule = nullptr;
std::mutex g_filterLock;
SplFilterBinding g_filter;
bool g_filterBound = false;  // binding tried (once per process)

constexpr int kFilterNameString = 1000;
constexpr int kFilterNameMax = 256;

// What the UI DLL's filter looks for: the data-security line inside the PJL header,
// which ends with the ENTER LANGUAGE line (or after this many bytes).
const char kSecurityLine[] = "@PJL COMMENT VRBX DATA SECURITY";
const char kEnterLanguageLine[] = "@PJL ENTER LANGUAGE";
constexpr size_t kHeldHeaderCap = 64 * 1024;
const char kUel[] = "\x1b%-12345X";
const char kPjl[] = "@PJL";

// Where a line starting with key begins before end, or npos.
size_t FindLine(const std::string& text, size_t end, const char* key) {
  const size_t n = std::strlen(key);
  for (size_t at = text.find(key); at != std::string::npos && at + n <= end; at = text.find(key, at + 1))
    if (at == 0 || text[at - 1] == '\n') return at;
  return std::string::npos;
}

// Sends the held bytes on, or refuses the job when its header asks for a secure job.
bool ReleaseHeldHeader(SpoolHookJob* job) {
  job->guarded = false;
  std::string held;
  held.swap(job->held);
  const size_t enter = FindLine(held, held.size(), kEnterLanguageLine);
  const size_t headerEnd = enter == std::string::npos ? held.size() : held.find('\n', enter);
  if (FindLine(held, headerEnd == std::string::npos ? held.size() : headerEnd, kSecurityLine) != std::string::npos) {
    job->refused = true;
    SpoolTrace(u"job " + qz::Widen(std::to_string(job->jobId)) +
               u": a secure job cannot be enciphered without the spool filter: it is refused");
    return false;
  }
  if (held.empty()) return true;
  DWORD done = 0;
  // The writer's own error (a full disk) stays the job's.
  if (!WriterWrite(job->writer, held.data(), DWORD(held.size()), &done)) {
    if (GetLastError() == NO_ERROR) SetLastError(ERROR_WRITE_FAULT);
    return false;
  }
  if (done != held.size()) return SetLastError(ERROR_WRITE_FAULT), false;
  return true;
}

template <typename T>
T Bind(HMODULE module, const char* name) {
  return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

void SetSpoolHookModule(HMODULE module) { g_hookModule = module; }

const SplFilterBinding& BindSplFilter() {
  std::lock_guard<std::mutex> guard(g_filterLock);
  if (g_filterBound) return g_filter;
  g_filterBound = true;
  HMODULE self = g_hookModule ? g_hookModule : ThisModule();
  WCHAR name[kFilterNameMax + 1] = {};
  int n = LoadStringW(self, kFilterNameString, name, kFilterNameMax + 1);
  if (n <= 0 || lstrcmpW(name, u"XXXXXXXX.XXX") == 0) return g_filter;
  g_filter.named = true;
  HMODULE module = LoadDriverModule(self, name);
  if (!module) {
    SpoolTrace(u"no spool filter " + std::u16string(name) + ErrorText(GetLastError()) + u": jobs go to the printer");
    return g_filter;
  }
  g_filter.module = module;
  g_filter.SPLStartDoc = Bind<PFN_SPLStartDoc>(module, "SPLStartDoc");
  g_filter.SPLStartDocEx = Bind<PFN_SPLStartDocEx>(module, "SPLStartDocEx");
  g_filter.SPLEndDoc = Bind<PFN_SPLEndDoc>(module, "SPLEndDoc");
  g_filter.SPLAbortDoc = Bind<PFN_SPLAbortDoc>(module, "SPLAbortDoc");
  g_filter.SPLStartPage = Bind<PFN_SPLStartPage>(module, "SPLStartPage");
  g_filter.SPLEndPage = Bind<PFN_SPLEndPage>(module, "SPLEndPage");
  g_filter.SPLWritePrinter = Bind<PFN_SPLWritePrinter>(module, "SPLWritePrinter");
  g_filter.SPLGetPrinter = Bind<PFN_SPLGetPrinter>(module, "SPLGetPrinter");
  if (!g_filter.usable())
    SpoolTrace(std::u16string(name) + u" exports no complete spool filter: jobs go to the printer");
  return g_filter;
}

void UnbindSplFilter() {
  std::lock_guard<std::mutex> guard(g_filterLock);
  HMODULE module = g_filter.module;
  g_filter = SplFilterBinding{};
  g_filterBound = false;
  if (module) FreeLibrary(module);
}

void GuardJob(SpoolHookJob* job) {
  job->guarded = true;
  job->outputHandle = job;
  job->output = GuardedWrite;
}

BOOL WINAPI GuardedWrite(HANDLE hJob, LPVOID pBuf, DWORD cbBuf, LPDWORD pcWritten) {
  auto* job = static_cast<SpoolHookJob*>(hJob);
  if (pcWritten) *pcWritten = 0;
  if (!job || job->refused) return SetLastError(ERROR_ACCESS_DENIED), FALSE;
  if (!job->guarded) return WriterWrite(job->writer, pBuf, cbBuf, pcWritten);
  job->held.append(static_cast<const char*>(pBuf), cbBuf);
  // Only a job that opens with PJL has a header to look into.
  const std::string& h = job->held;
  const size_t lead = std::min(h.size(), sizeof kUel - 1), pjl = std::min(h.size(), sizeof kPjl - 1);
  const bool mayBePjl = h.compare(0, lead, kUel, lead) == 0 || h.compare(0, pjl, kPjl, pjl) == 0;
  if (!mayBePjl && !ReleaseHeldHeader(job))
    return SetLastError(job->refused ? ERROR_ACCESS_DENIED : GetLastError()), FALSE;
  if (!job->guarded) {
    if (pcWritten) *pcWritten = cbBuf;
    return TRUE;
  }
  const size_t enter = FindLine(job->held, job->held.size(), kEnterLanguageLine);
  const bool ended = enter != std::string::npos && job->held.find('\n', enter) != std::string::npos;
  if ((ended || job->held.size() >= kHeldHeaderCap) && !ReleaseHeldHeader(job))
    return SetLastError(job->refused ? ERROR_ACCESS_DENIED : GetLastError()), FALSE;
  if (pcWritten) *pcWritten = cbBuf;
  return TRUE;
}

SpoolHookJob* NewSpoolHookJob(HANDLE printer, DWORD jobId) {
  auto* job = new (std::nothrow) SpoolHookJob;
  if (!job) return nullptr;
  job->writer = new (std::nothrow) OutputWriter(printer, jobId);
  if (!job->writer || !InitSpoolJob(job)) {
    delete job->writer;
    delete job;
    return nullptr;
  }
  job->outputHandle = job->writer;
  job->output = WriterWrite;
  job->jobId = jobId;
  job->state = kJobStarted;
  job->ok = TRUE;
  FillSplFuncTable(&job->table);
  return job;
}

SpoolHookJob* JobFromHandle(HANDLE handle) {
  auto* job = static_cast<SpoolHookJob*>(handle);
  if (!job || job->signature[0] != 'G' || job->signature[1] != 'S' || job->signature[2] != 'R' ||
      job->signature[3] != 'D')
    return nullptr;
  return job;
}

bool EndSpoolHookJob(SpoolHookJob* job, bool abort) {
  if (job->state & (kJobEnded | kJobAborted)) {
    if (job->state & kJobAborted) SetLastError(ERROR_PRINT_CANCELLED);
    return (job->state & kJobAborted) == 0;
  }
  job->state |= abort ? kJobAborted : kJobEnded;
  if (!abort && SpoolStreamIncomplete(job))
    SpoolTrace(u"job " + qz::Widen(std::to_string(job->jobId)) + u": the record stream ended inside a record");
  if (job->filterStarted) {
    job->filterStarted = false;
    const SplFilterBinding& filter = BindSplFilter();
    if (abort && filter.SPLAbortDoc) filter.SPLAbortDoc(job->outputHandle);
    // A filter that refuses the job's end (a secure job it could not encipher) gets
    // the job aborted: nothing of it is printed.
    if (!abort && filter.SPLEndDoc && !filter.SPLEndDoc(job->outputHandle)) {
      SpoolTrace(u"job " + qz::Widen(std::to_string(job->jobId)) + u": the spool filter refused the job");
      abort = true;
      job->state = (job->state & ~kJobEnded) | kJobAborted;
    }
  }
  // A short job whose header never ended is decided now; a refused one is aborted.
  if (!abort && ((job->guarded && !ReleaseHeldHeader(job)) || job->refused)) {
    abort = true;
    job->state = (job->state & ~kJobEnded) | kJobAborted;
  }
  // Why the job's end failed: a write its output did not take (a full disk, written by
  // the hook or the filter) keeps that error, so the spooler's words for it reach the
  // user; an abort or a refusal cancels the job.
  DWORD failure = ERROR_PRINT_CANCELLED;
  if (job->writer) {
    if (job->writer->failure() != ERROR_SUCCESS) failure = job->writer->failure();
    if (abort)
      job->writer->Abort();
    else
      job->writer->Close();
    delete job->writer;
    job->writer = nullptr;
  }
  job->outputHandle = nullptr;
  if (abort) SetLastError(failure);
  return !abort;
}

void DeleteSpoolHookJob(SpoolHookJob* job) {
  // A job closed without its end: the filter still holds it, so end it there.
  if (job->filterStarted) {
    job->filterStarted = false;
    const SplFilterBinding& filter = BindSplFilter();
    if (filter.SPLAbortDoc) filter.SPLAbortDoc(job->outputHandle);
  }
  if (job->writer) {
    job->writer->Close();
    delete job->writer;
    job->writer = nullptr;
  }
  ReleaseSpoolFiles(job);
  job->signature[0] = 0;
  delete job;
}
