// The spool plug-in bridge.
#include "SpoolPlugin.h"

#include <new>

#include "CoreGlobals.h"
#include "DrvHeap.h"
#include "PdevLifecycle.h"
#include "PsPdev.h"
#include "SettingAccessors.h"
#include "SpoolStream.h"

// Carries a job's bytes to a hook DLL through a small state machine. StartSpoolPlugin leads from
// New to NoHook, or through LoadTried and Bound to Started, and only in Started do writes and page
// calls reach the hook. EndSpoolPlugin falls back to Bound with the job handle kept, so that the
// next start or DestroySpoolPlugin can close it. StartJobOutput ties this to a PDEV and marks the
// job aborted when a step fails.
SpoolPlugin::~SpoolPlugin() = default;

namespace {

// An export the module lacks comes back as NULL, which the callers test before use.
template <typename T>
T Bind(HMODULE module, const char* name) {
  return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// Directory and name joined into a 260-character buffer; FALSE when either does not
// fit, so that nothing is loaded from a cut path.
BOOL BuildHookPath(const WCHAR* directory, const WCHAR* name, WCHAR (&path)[MAX_PATH]) {
  // Without a folder the hook would be searched for by its bare name: refused.
  if (directory == nullptr || directory[0] == 0) return FALSE;
  size_t n = 0;
  for (; directory[n] != 0; ++n) {
    // One place stays free for the terminator: 259 characters fit, the 260th is refused. Nothing
    // is put between the two parts, so the directory must bring its own trailing separator.
    if (n + 1 >= MAX_PATH) return FALSE;
    path[n] = directory[n];
  }
  for (size_t i = 0; name[i] != 0; ++i, ++n) {
    if (n + 1 >= MAX_PATH) return FALSE;
    path[n] = name[i];
  }
  path[n] = 0;
  return TRUE;
}

}  // namespace

SpoolPlugin* CreateSpoolPlugin() {
  void* block = DrvHeapAlloc(sizeof(SpoolPlugin));
  if (block == nullptr) return nullptr;
  // Built in place on the driver heap, so it must go through DestroySpoolPlugin, which runs the
  // destructor by hand and frees the block; a plain delete would not match.
  return new (block) SpoolPlugin();
}

BOOL StartSpoolPlugin(SpoolPlugin* p, const WCHAR* directory, const WCHAR* hookName, HANDLE hPrinter, DWORD jobId) {
  if (p == nullptr) return FALSE;
  if (p->state == SPS_New) {
    if (hookName == nullptr || hookName[0] == 0) {
      p->state = SPS_NoHook;
    } else {
      // Set before the load, so a failed one stays in this state: later calls skip the block, try
      // nothing again and return FALSE.
      p->state = SPS_LoadTried;
      WCHAR path[MAX_PATH];
      if (BuildHookPath(directory, hookName, path)) p->hModule = LoadLibraryW(path);
      if (p->hModule != nullptr) {
        p->pfnAbort = Bind<PFN_DrvSplAbort>(p->hModule, "DrvSplAbort");
        p->pfnClose = Bind<PFN_DrvSplClose>(p->hModule, "DrvSplClose");
        p->pfnEndDoc = Bind<PFN_DrvSplEndDoc>(p->hModule, "DrvSplEndDoc");
        p->pfnEndPage = Bind<PFN_DrvSplEndPage>(p->hModule, "DrvSplEndPage");
        p->pfnStartDoc = Bind<PFN_DrvSplStartDoc>(p->hModule, "DrvSplStartDoc");
        p->pfnStartPage = Bind<PFN_DrvSplStartPage>(p->hModule, "DrvSplStartPage");
        p->pfnWritePrinter = Bind<PFN_DrvSplWritePrinter>(p->hModule, "DrvSplWritePrinter");
        // Abort, StartPage and EndPage may be missing; their callers check for NULL.
        if (p->pfnClose && p->pfnEndDoc && p->pfnStartDoc && p->pfnWritePrinter) p->state = SPS_Bound;
      }
    }
  }
  if (p->state == SPS_Bound) {
    // A later StartDoc reuses the loaded hook; the ended job is closed first so that
    // the hook does not keep it.
    if (p->hJob != nullptr) p->pfnClose(p->hJob);
    // When the hook gives no job the state stays Bound, so the call returns FALSE but a later one
    // can try again. A call while already Started skips this and returns TRUE.
    p->hJob = p->pfnStartDoc(hPrinter, jobId);
    if (p->hJob != nullptr) p->state = SPS_Started;
  }
  return p->state == SPS_Started || p->state == SPS_NoHook;
}

BOOL SpoolPluginStarted(const SpoolPlugin* p) { return p != nullptr && p->state == SPS_Started; }

BOOL SpoolPluginWrite(SpoolPlugin* p, const BYTE* pb, DWORD cb, DWORD* written) {
  if (written) *written = 0;
  if (!SpoolPluginStarted(p)) return FALSE;
  DWORD done = 0;
  const BOOL ok = p->pfnWritePrinter(p->hJob, const_cast<BYTE*>(pb), cb, &done);
  if (written) *written = done;
  // A negative result from the hook counts as failure, not as a nonzero TRUE.
  return ok > 0;
}

BOOL SpoolPluginWriteAll(SpoolPlugin* p, const BYTE* pb, DWORD cb) {
  while (cb > 0) {
    DWORD written = 0;
    // Of 100 bytes with 60 taken, the next pass offers the last 40. A count of 0 would loop
    // forever, and one above cb would wrap the unsigned remainder.
    if (!SpoolPluginWrite(p, pb, cb, &written) || written == 0 || written > cb) {
      if (GetLastError() == ERROR_SUCCESS) SetLastError(ERROR_WRITE_FAULT);
      return FALSE;
    }
    pb += written;
    cb -= written;
  }
  return TRUE;
}

BOOL SpoolPluginStartPage(SpoolPlugin* p) {
  // FALSE also covers a hook without this entry, so the result alone does not prove that the hook
  // failed.
  if (!SpoolPluginStarted(p) || p->pfnStartPage == nullptr) return FALSE;
  return p->pfnStartPage(p->hJob);
}

BOOL SpoolPluginEndPage(SpoolPlugin* p) {
  if (!SpoolPluginStarted(p) || p->pfnEndPage == nullptr) return FALSE;
  return p->pfnEndPage(p->hJob);
}

BOOL EndSpoolPlugin(SpoolPlugin* p, BOOL abort) {
  // With no job running there is nothing to end, which counts as success; a repeated call does not
  // reach the hook again.
  if (!SpoolPluginStarted(p)) return TRUE;
  BOOL ended = TRUE;
  if (abort) {
    if (p->pfnAbort) p->pfnAbort(p->hJob);
  } else {
    ended = p->pfnEndDoc(p->hJob);
  }
  p->state = SPS_Bound;  // the job handle stays for Close
  return ended;
}

void DestroySpoolPlugin(SpoolPlugin* p) {
  if (p == nullptr) return;
  // Close has to come before FreeLibrary, because its code lies in the module being unloaded.
  if ((p->state == SPS_Bound || p->state == SPS_Started) && p->hJob != nullptr && p->pfnClose) p->pfnClose(p->hJob);
  if (p->hModule) FreeLibrary(p->hModule);
  p->hModule = nullptr;
  p->hJob = nullptr;
  p->state = SPS_Destroyed;
  p->~SpoolPlugin();
  DrvHeapFree(p);
}

const WCHAR* GetSpoolHookName(PsPdev* pdev) {
  if (pdev == nullptr || pdev->pInstance == nullptr) return nullptr;
  auto* count = static_cast<const DWORD*>(GetInstanceModelItem(pdev->pInstance, MI_ModuleCount));
  auto* table = static_cast<const ModuleTableEntry* const*>(GetInstanceModelItem(pdev->pInstance, MI_ModuleTable));
  // The count must exceed the slot number: a table of 14 entries ends at slot 13 and so has no
  // hook slot.
  if (count == nullptr || table == nullptr || *table == nullptr || *count <= DWORD(MS_SpoolHook)) return nullptr;
  const WCHAR* name = (*table)[MS_SpoolHook].pszFileName;
  return name != nullptr && name[0] != 0 ? name : nullptr;
}

BOOL StartJobOutput(PsPdev* pdev, DWORD jobId) {
  if (pdev == nullptr) return FALSE;
  if (pdev->output.pSpoolPlugin == nullptr) pdev->output.pSpoolPlugin = CreateSpoolPlugin();
  BOOL ok = pdev->output.pSpoolPlugin != nullptr &&
            StartSpoolPlugin(pdev->output.pSpoolPlugin, GetCoreDirectory(), GetSpoolHookName(pdev), pdev->hPrinter, jobId);
  // Sent only after the start: a full buffer is flushed to make room for the record, and the hook
  // needs a job by then to take those bytes.
  if (ok) ok = SendRedirectOnce(pdev);
  if (!ok) MarkJobAborted(pdev);
  return ok;
}
