// QZ2PS3S, the spool hook: the exports the PostScript core binds at StartDoc, the
// module-information record and the entry point.
#include <qz/exports.h>
#include <qz/platform.h>

#include <string>
#include <type_traits>

#include "ModuleInfo.h"
#include "SpoolHook.h"

namespace {

// Opaque block of the module-information record: its size, then the layout
// version of the record stream this hook reads and the magic of its headers.
struct ModuleOpaqueBlock {
  DWORD size;
  DWORD streamVersion;
  DWORD recordMagic;
};
// Needs static storage, because kModuleInfo keeps its address.
const ModuleOpaqueBlock kOpaque = {sizeof(ModuleOpaqueBlock), 1, kSpoolRecordMagic};

const ModuleInfoRecord kModuleInfo = {
    "Module: User Mode Printer Driver",
    "Version: Spool Hook 4.1.2.31",
    {"Independent implementation of the spool hook of a PostScript Level 3 printer driver, "
     "provided as is, without warranty of any kind.",
     nullptr, nullptr, nullptr, nullptr},
    &kOpaque};

// Only process attach and detach do anything, and the answer is TRUE for each reason. The filter
// is not bound here but when an export calls BindSplFilter.
BOOL WINAPI HookDllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) SetSpoolHookModule(instance);
  if (reason == DLL_PROCESS_DETACH) UnbindSplFilter();
  return TRUE;
}

}  // namespace

extern "C" {

// The handle returned is the job itself, which the caller keeps until DrvSplClose. On failure no
// job is left behind, and null comes back with the last error set.
HANDLE WINAPI DrvSplStartDoc(HANDLE hPrinter, DWORD jobId) {
  SpoolHookJob* job = NewSpoolHookJob(hPrinter, jobId);
  if (!job) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  const SplFilterBinding& filter = BindSplFilter();
  if (filter.usable()) {
    // The extended start is preferred and also receives the printer handle. Neither SPLStartDoc
    // nor SPLWritePrinter is tested before use, so this relies on usable() vouching for them.
    HANDLE h = filter.SPLStartDocEx ? filter.SPLStartDocEx(job->writer, jobId, &job->table, hPrinter)
                                    : filter.SPLStartDoc(job->writer, jobId, &job->table);
    if (!h) {
      SpoolTrace(u"the spool filter refused job " + qz::Widen(std::to_string(jobId)));
      DeleteSpoolHookJob(job);
      // Set after the trace and the delete, since calls made in between may change the last error.
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    // Handle and function must change together: job bytes are written by calling output with
    // outputHandle. filterStarted then lets the page calls through to the filter.
    job->outputHandle = h;
    job->output = filter.SPLWritePrinter;
    job->filterStarted = true;
  } else if (filter.named) {
    GuardJob(job);
  }
  return job;
}

BOOL WINAPI DrvSplStartPage(HANDLE hJob) {
  SpoolHookJob* job = JobFromHandle(hJob);
  if (!job) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
  const SplFilterBinding& filter = BindSplFilter();
  // The filter gets the handle it returned at its own start, not hJob. Without a started filter,
  // or one lacking this entry, a page start succeeds and does nothing.
  if (job->filterStarted && filter.SPLStartPage) return filter.SPLStartPage(job->outputHandle);
  return TRUE;
}

BOOL WINAPI DrvSplEndPage(HANDLE hJob) {
  SpoolHookJob* job = JobFromHandle(hJob);
  if (!job) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
  const SplFilterBinding& filter = BindSplFilter();
  if (job->filterStarted && filter.SPLEndPage) return filter.SPLEndPage(job->outputHandle);
  return TRUE;
}

BOOL WINAPI DrvSplWritePrinter(HANDLE hJob, LPVOID pBuf, DWORD cbBuf, LPDWORD pcWritten) {
  // Cleared before the checks, so a refused call reports zero bytes.
  if (pcWritten) *pcWritten = 0;
  SpoolHookJob* job = JobFromHandle(hJob);
  if (!job) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
  if (!pBuf && cbBuf != 0) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
  // For a record stream the count reported is bytes consumed from pBuf, not bytes sent on: a
  // record that replays a spool file consumes only its header, whatever the file's size.
  return SpoolWritePrinter(job, static_cast<const BYTE*>(pBuf), cbBuf, pcWritten);
}

// Ends the job but does not delete it; the handle still has to go to DrvSplClose.
BOOL WINAPI DrvSplEndDoc(HANDLE hJob) {
  SpoolHookJob* job = JobFromHandle(hJob);
  if (!job) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
  // The cause stays the job's own: a refusal cancels it, a full disk is a full disk.
  if (!EndSpoolHookJob(job, false)) return FALSE;
  return TRUE;
}

BOOL WINAPI DrvSplAbort(HANDLE hJob) {
  SpoolHookJob* job = JobFromHandle(hJob);
  if (!job) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
  // The result is dropped, so an abort succeeds for any handle that names a job.
  EndSpoolHookJob(job, true);
  return TRUE;
}

BOOL WINAPI DrvSplClose(HANDLE hJob) {
  SpoolHookJob* job = JobFromHandle(hJob);
  if (!job) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
  // The one place that deletes a job whose handle the caller holds, so the close is due after an
  // end or an abort as well. The handle must not be used afterwards.
  DeleteSpoolHookJob(job);
  return TRUE;
}

const ModuleInfoRecord* ModuleInfo() { return &kModuleInfo; }

}  // extern "C"

// The signatures the core binds.
static_assert(std::is_same_v<decltype(&DrvSplStartDoc), PFN_DrvSplStartDoc>);
// A changed parameter or return type stops the build here, instead of letting the core call
// through a mismatched pointer.
static_assert(std::is_same_v<decltype(&DrvSplStartPage), PFN_DrvSplStartPage>);
static_assert(std::is_same_v<decltype(&DrvSplWritePrinter), PFN_DrvSplWritePrinter>);
static_assert(std::is_same_v<decltype(&DrvSplEndPage), PFN_DrvSplEndPage>);
static_assert(std::is_same_v<decltype(&DrvSplEndDoc), PFN_DrvSplEndDoc>);
static_assert(std::is_same_v<decltype(&DrvSplClose), PFN_DrvSplClose>);
static_assert(std::is_same_v<decltype(&DrvSplAbort), PFN_DrvSplAbort>);

// The string is the exported name and may differ from the function's own, as HookDllMain going out
// as DllMain shows.
QZ_BEGIN_EXPORTS
  QZ_EXPORT("DllMain", HookDllMain),
  QZ_EXPORT("DrvSplStartDoc", DrvSplStartDoc),
  QZ_EXPORT("DrvSplStartPage", DrvSplStartPage),
  QZ_EXPORT("DrvSplWritePrinter", DrvSplWritePrinter),
  QZ_EXPORT("DrvSplEndPage", DrvSplEndPage),
  QZ_EXPORT("DrvSplEndDoc", DrvSplEndDoc),
  QZ_EXPORT("DrvSplClose", DrvSplClose),
  QZ_EXPORT("DrvSplAbort", DrvSplAbort),
  QZ_EXPORT("ModuleInfo", ModuleInfo),
QZ_END_EXPORTS
