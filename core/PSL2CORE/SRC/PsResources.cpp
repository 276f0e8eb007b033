// PostScript resources and the job prolog.
#include "PsResources.h"

#include <cstdarg>
#include <cstring>

#include "CommandPlayer.h"
#include "CoreGlobals.h"
#include "DrvHeap.h"
#include "DscComments.h"
#include "JobControl.h"
#include "ModelGetters.h"
#include "PdevLifecycle.h"
#include "PsPdev.h"
#include "PsWriter.h"
#include "SettingAccessors.h"
#include "mdlib/DriverInstance.h"

const char* CheckedResource(HANDLE module, DWORD id, DWORD* length) {
  if (module == nullptr) return nullptr;
  ULONG size = 0;
  const auto* p = static_cast<const BYTE*>(EngFindResource(module, static_cast<int>(id), kPsResourceType, &size));
  if (p == nullptr || size < 3) return nullptr;
  const DWORD n = static_cast<DWORD>(p[0]) | (static_cast<DWORD>(p[1]) << 8);
  if (n + 3 != size) return nullptr;
  *length = n;
  return reinterpret_cast<const char*>(p + 2);
}

namespace {

BOOL IsLandscape(PsPdev* pdev) { return PsGetOrientation(pdev) != 0; }

}  // namespace

BOOL IsNoOutputJob(PsPdev* pdev) { return PsGetOutputDestination(pdev) == 2 || PsGetMacroMode(pdev) == 1; }

const char* FindPsResource(PsPdev* pdev, DWORD id, DWORD* length) {
  if (pdev == nullptr || length == nullptr) return nullptr;
  *length = 0;
  if (IsNoOutputJob(pdev)) {
    if (id == 1) id = 2;
    else if (id == 3) id = 22;
  }
  DWORD n = 0;
  const char* text = nullptr;
  DriverInstance* in = pdev->pInstance;
  if (in != nullptr && in->hFontResource != nullptr) text = CheckedResource(in->hFontResource, id, &n);
  if ((text == nullptr || n == 0) && in != nullptr && in->hLanguage != nullptr)
    text = CheckedResource(in->hLanguage, id, &n);
  if (text == nullptr || n == 0) {
    HANDLE core = pdev->hCoreModule != nullptr ? pdev->hCoreModule : GetCoreModuleHandle();
    text = CheckedResource(core, id, &n);
  }
  if (text == nullptr) return nullptr;
  *length = n;
  return text;
}

INT32 WritePsResource(PsPdev* pdev, DWORD id) {
  if (pdev == nullptr || IsJobAborted(pdev)) return 0;
  DWORD n = 0;
  const char* text = FindPsResource(pdev, id, &n);
  if (text == nullptr) return 0;
  const INT32 r = PsWrite(pdev, text, n, pdev->iDataKind);
  if (r > 0) NoteResourceLines(pdev, text, n);
  return r;
}

INT32 WritePsResourceFormat(PsPdev* pdev, DWORD id, ...) {
  if (pdev == nullptr || IsJobAborted(pdev)) return 0;
  DWORD n = 0;
  const char* text = FindPsResource(pdev, id, &n);
  if (text == nullptr) return 0;
  // The resource holds its text and a NUL; the format is read no further than that.
  if (std::memchr(text, 0, n) != nullptr) return 0;
  auto* format = static_cast<char*>(DrvHeapAlloc(n + 1));
  if (format == nullptr) return 0;
  std::memcpy(format, text, n);
  format[n] = 0;
  va_list args;
  va_start(args, id);
  const INT32 r = PsPrintfV(pdev, format, args);
  va_end(args);
  if (r > 0) NoteResourceLines(pdev, format, n);
  DrvHeapFree(format);
  return r;
}

BOOL WriteJobProlog(PsPdev* pdev) {
  if (pdev == nullptr) return FALSE;
  RunJobEvent(pdev, kJobEventSpoolStart);
  if (PsGetJobControl(pdev) == 0 && PsGetOutputDestination(pdev) != 2 && PsGetMacroMode(pdev) == 0)
    RunJobEvent(pdev, kJobEventModelStart);
  if (PsGetDownloadingFont(pdev) == 0) {
    RunJobEvent(pdev, kJobEventJobStart);
    if (IsNoOutputJob(pdev)) PsWriteString(pdev, "/showpage {} def\n0 0 moveto\n", kDataKindKeep);
    if (IsEpsMode(pdev)) {
      const bool bracket = PsGetDSC(pdev) != 0 || IsNoDeviceOutput(pdev);
      if (bracket) PsWriteString(pdev, "%%BeginSetup\n", kDataKindKeep);
      if (IsLandscape(pdev)) {
        const DWORD* m = pdev->adwDefaultPageState;
        const auto* angle = static_cast<const WORD*>(GetInstanceModelItem(pdev->pInstance, MI_LandscapeAngle));
        WriteLandscapeRotation(pdev, angle ? *angle : 90, static_cast<INT32>(m[29]), static_cast<INT32>(m[28]));
      }
      WriteInjections(pdev, 17);
      if (bracket) PsWriteString(pdev, "%%EndSetup\n", kDataKindKeep);
    }
  }
  pdev->dwJobFlags &= ~kJobFlagContinuation;
  return TRUE;
}

BOOL WriteProcsetHeader(PsPdev* pdev, BOOL withErrorHandler) {
  if (pdev == nullptr) return FALSE;
  if (PsGetSendHeader(pdev) != 0 && !(pdev->dwJobFlags & kJobFlagPrologSent)) {
    WritePsResource(pdev, 1);
    if (withErrorHandler && PsGetErrHandler(pdev) != 0) WritePsResource(pdev, 6);
    PsWriteString(pdev, "end\n", kDataKindKeep);
    PsWriteString(pdev, "%%EndResource\n", kDataKindKeep);
  }
  return PsPrintf(pdev, IsNoOutputJob(pdev) ? "QJX_EPS_97 begin %d select_cspace end \n"
                                            : "QJX_PS_97 begin %d select_cspace end \n",
                  PsGetColourModel(pdev));
}

BOOL WriteLandscapeRotation(PsPdev* pdev, INT32 direction, INT32 height, INT32 width) {
  if (pdev == nullptr) return FALSE;
  if (direction == 90) return PsPrintf(pdev, "90 rotate 0 -%f translate\n", height);
  return PsPrintf(pdev, "-90 rotate -%f 0 translate\n", width);
}
