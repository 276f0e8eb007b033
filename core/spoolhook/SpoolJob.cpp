// The job record and the spool filter binding: the work behind the hook's exports.
#include <qz/platform.h>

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
  if (job->state & (kJobEnded | kJobAborted)) return (job->state & kJobAborted) == 0;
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
  if (job->writer) {
    if (abort)
      job->writer->Abort();
    else
      job->writer->Close();
    delete job->writer;
    job->writer = nullptr;
  }
  job->outputHandle = nullptr;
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
