// The spool plug-in bridge: at StartDoc the core loads the spool hook that the model
// table names (slot 14) from its own folder, binds its DrvSpl* exports and starts a
// hook job; every buffer of the spool stream then goes through the hook. A model
// without a hook name prints straight to WritePrinter.
#pragma once

#include <windows.h>

#include "SpoolRecord.h"

struct PsPdev;

enum SpoolPluginState : DWORD {
  SPS_New = 0,
  SPS_LoadTried = 1,   // a hook name was given and loading was tried
  SPS_Bound = 2,       // the required entries were found, or the hook job ended
  SPS_Started = 3,     // a hook job exists
  SPS_Destroyed = 4,
  SPS_NoHook = 5,      // no hook configured
};

class SpoolPlugin {
 public:
  SpoolPlugin() = default;
  virtual ~SpoolPlugin();
  SpoolPlugin(const SpoolPlugin&) = delete;
  SpoolPlugin& operator=(const SpoolPlugin&) = delete;

  DWORD state = SPS_New;
  HMODULE hModule = nullptr;
  HANDLE hJob = nullptr;
  PFN_DrvSplStartDoc pfnStartDoc = nullptr;
  PFN_DrvSplStartPage pfnStartPage = nullptr;
  PFN_DrvSplWritePrinter pfnWritePrinter = nullptr;
  PFN_DrvSplEndPage pfnEndPage = nullptr;
  PFN_DrvSplEndDoc pfnEndDoc = nullptr;
  PFN_DrvSplClose pfnClose = nullptr;
  PFN_DrvSplAbort pfnAbort = nullptr;
};

SpoolPlugin* CreateSpoolPlugin();
// Loads (once) and starts a hook job. TRUE when a job was started or no hook is
// named (hookName NULL or empty); FALSE when a hook is named but its file, a required
// export or the hook job cannot be had: the caller then fails the job, never falling
// back to WritePrinter.
BOOL StartSpoolPlugin(SpoolPlugin* plugin, const WCHAR* directory, const WCHAR* hookName, HANDLE hPrinter,
                      DWORD jobId);
// One call of the hook's write entry: TRUE when it reports success.
BOOL SpoolPluginWrite(SpoolPlugin* plugin, const BYTE* pb, DWORD cb, DWORD* written);
// Every byte through the hook: a short write is continued; a write that fails or
// takes nothing fails.
BOOL SpoolPluginWriteAll(SpoolPlugin* plugin, const BYTE* pb, DWORD cb);
BOOL SpoolPluginStarted(const SpoolPlugin* plugin);
BOOL SpoolPluginStartPage(SpoolPlugin* plugin);
BOOL SpoolPluginEndPage(SpoolPlugin* plugin);
// Ends the hook job (abort: the hook's Abort when it has one, else no call).
// FALSE when the hook could not end the job as printed (it aborted it instead).
BOOL EndSpoolPlugin(SpoolPlugin* plugin, BOOL abort);
void DestroySpoolPlugin(SpoolPlugin* plugin);

// The job's start as StartDoc runs it: makes the PDEV's plug-in when it has none,
// starts it with the core's folder, the model's hook name, the printer handle and
// the job id, and sends the redirect record once. FALSE marks the job aborted.
BOOL StartJobOutput(PsPdev* pdev, DWORD jobId);
// The model's spool hook file name (module table slot 14), or NULL.
const WCHAR* GetSpoolHookName(PsPdev* pdev);
