// PostScript resources and the job prolog.
#include "PsResources.h"

#include <algorithm>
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

// Gives a pointer into the module's own resource data, so there is nothing to free. `length` is
// set only on success; callers start it at 0 and read 0 as nothing found.
const char* CheckedResource(HANDLE module, DWORD id, DWORD* length) {
  if (module == nullptr) return nullptr;
  ULONG size = 0;
  const auto* p = static_cast<const BYTE*>(EngFindResource(module, static_cast<int>(id), kPsResourceType, &size));
  if (p == nullptr || size < 3) return nullptr;
  // The length word is stored low byte first: bytes 0x2C 0x01 mean 300, and the resource must then
  // be 303 bytes long.
  const DWORD n = static_cast<DWORD>(p[0]) | (static_cast<DWORD>(p[1]) << 8);
  if (n + 3 != size) return nullptr;
  *length = n;
  return reinterpret_cast<const char*>(p + 2);
}

namespace {

BOOL IsLandscape(PsPdev* pdev) { return PsGetOrientation(pdev) != 0; }

}  // namespace


const char* FindPsResource(PsPdev* pdev, DWORD id, DWORD* length) {
  if (pdev == nullptr || length == nullptr) return nullptr;
  *length = 0;
  // The ids are swapped before the search, so all three modules are asked for the replacement.
  if (IsEpsOrOverlayJob(pdev)) {
    if (id == 1) id = 2;
    else if (id == 3) id = 22;
  }
  DWORD n = 0;
  const char* text = nullptr;
  DriverInstance* in = pdev->pInstance;
  if (in != nullptr && in->hFontResource != nullptr) text = CheckedResource(in->hFontResource, id, &n);
  // An empty text counts as missing here and the search moves on. The core comes last, so an empty
  // text found there is returned with length 0.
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
  const INT32 r = PsWrite(pdev, text, n, pdev->wrapper.iDataKind);
  // PsWrite returns 1 on success, not a byte count, so the test is only for failure and the length
  // noted is `n`.
  if (r > 0) NoteResourceLines(pdev, text, n);
  return r;
}

// `count` is set only when the answer is true. "%d %% %d" gives 2; a lone '%' at the end is
// refused.
bool IsIntegerOnlyFormat(const char* format, size_t cb, size_t* count) {
  size_t n = 0;
  for (size_t i = 0; i < cb; ++i) {
    if (format[i] != '%') continue;
    if (i + 1 >= cb) return false;
    const char c = format[++i];
    if (c == 'd') {
      ++n;
    } else if (c != '%') {
      return false;
    }
  }
  *count = n;
  return true;
}

bool IsPostScriptNameToken(const char* name) {
  if (name == nullptr) return false;
  size_t n = 0;
  for (const char* p = name; *p; ++p, ++n) {
    const unsigned char c = static_cast<unsigned char>(*p);
    // The length test lets 127 characters through and refuses the 128th, which keeps to
    // PostScript's name limit.
    if (c < 0x21 || c > 0x7e || std::strchr("()<>[]{}/%", c) != nullptr || n >= 127) return false;
  }
  return n > 0;
}

// Works in two passes: the first checks the whole format against the values, the second writes it.
// Values left over after the last conversion are ignored.
INT32 WritePsResourceFormat(PsPdev* pdev, DWORD id, std::initializer_list<PsFormatArg> values) {
  if (pdev == nullptr || IsJobAborted(pdev) || values.size() > kMaxPsResourceFormatValues) return 0;
  DWORD n = 0;
  const char* text = FindPsResource(pdev, id, &n);
  if (text == nullptr) return 0;
  // The resource holds its text and a NUL; the format is read no further than that.
  if (std::memchr(text, 0, n) != nullptr) return 0;
  // Every conversion is matched with its value before anything is written.
  const PsFormatArg* arg = values.begin();
  for (DWORD i = 0; i < n; ++i) {
    if (text[i] != '%') continue;
    if (i + 1 >= n) return 0;
    const char c = text[++i];
    if (c == '%') continue;
    if (arg == values.end()) return 0;
    // A number given for "%s" has a null name, which IsPostScriptNameToken refuses.
    if (c == 'd' ? arg->name != nullptr : (c != 's' || !IsPostScriptNameToken(arg->name))) return 0;
    ++arg;
  }
  // Written a piece at a time, each piece a literal stretch and at most one conversion,
  // so every value reaches the writer as its own kind.
  auto* piece = static_cast<char*>(DrvHeapAlloc(n + 1));
  // The longest piece is the whole text, so n + 1 bytes hold any piece and its NUL.
  if (piece == nullptr) return 0;
  INT32 total = 0;
  arg = values.begin();
  DWORD start = 0;
  // The round at i == n writes the tail after the last conversion. For "a %d b" (n = 6) the pieces
  // are "a %d", then " b". A negative result ends the loop.
  for (DWORD i = 0; i <= n && total >= 0; ++i) {
    // Reading text[i + 1] stays in range because the first pass refused a '%' at the end.
    const bool conversion = i < n && text[i] == '%' && text[i + 1] != '%';
    if (i < n && text[i] == '%' && !conversion) {
      // Both characters of "%%" stay in the piece for the formatter to reduce. Skipping the second
      // keeps "%%d" from being taken for a conversion.
      ++i;
      continue;
    }
    if (!conversion && i < n) continue;
    const DWORD end = conversion ? i + 2 : n;
    std::memcpy(piece, text + start, end - start);
    piece[end - start] = 0;
    INT32 r = 0;
    if (!conversion) r = PsPrintfRuntime(pdev, piece);
    else if (arg->name != nullptr) r = PsPrintfRuntime(pdev, piece, (arg++)->name);
    else r = PsPrintfRuntime(pdev, piece, (arg++)->value);
    total = r < 0 ? r : total + r;
    if (!conversion) break;
    start = end;
    // The loop's own increment then lands on the first character after the conversion.
    i = end - 1;
  }
  DrvHeapFree(piece);
  if (total > 0) NoteResourceLines(pdev, text, n);
  return total;
}

// Results of the events and writes are not checked; once a job is aborted, PsBeginWrite turns
// further output away.
BOOL WriteJobProlog(PsPdev* pdev) {
  if (pdev == nullptr) return FALSE;
  RunJobEvent(pdev, kJobEventSpoolStart);
  if (PsGetJobControl(pdev) == 0 && PsGetOutputDestination(pdev) != 2 && PsGetMacroMode(pdev) == 0)
    RunJobEvent(pdev, kJobEventModelStart);
  if (PsGetDownloadingFont(pdev) == 0) {
    RunJobEvent(pdev, kJobEventJobStart);
    if (IsEpsOrOverlayJob(pdev)) PsWriteString(pdev, "/showpage {} def\n0 0 moveto\n", kDataKindKeep);
    if (IsEpsMode(pdev)) {
      // Decided once, so that the opening and closing setup comments stay paired.
      const bool bracket = PsGetDSC(pdev) != 0 || IsNoDeviceOutput(pdev);
      if (bracket) PsWriteString(pdev, "%%BeginSetup\n", kDataKindKeep);
      if (IsLandscape(pdev)) {
        const DWORD* m = pdev->page.adwDefaultPageState;
        const auto* angle = static_cast<const WORD*>(GetInstanceModelItem(pdev->pInstance, MI_LandscapeAngle));
        // Word 29 is passed as the height and word 28 as the width; without a model angle, 90 is
        // used.
        WriteLandscapeRotation(pdev, angle ? *angle : 90, static_cast<INT32>(m[29]), static_cast<INT32>(m[28]));
      }
      WriteInjections(pdev, 17);
      if (bracket) PsWriteString(pdev, "%%EndSetup\n", kDataKindKeep);
    }
  }
  // Cleared last, so the events above still run with the continuation mark in place.
  pdev->dwJobFlags &= ~kJobFlagContinuation;
  return TRUE;
}

BOOL WriteProcsetHeader(PsPdev* pdev, BOOL withErrorHandler) {
  if (pdev == nullptr) return FALSE;
  // The sent flag is tested here but not set.
  if (PsGetSendHeader(pdev) != 0 && !(pdev->dwJobFlags & kJobFlagPrologSent)) {
    WritePsResource(pdev, 1);
    if (withErrorHandler && PsGetErrHandler(pdev) != 0) WritePsResource(pdev, 6);
    PsWriteString(pdev, "end\n", kDataKindKeep);
    PsWriteString(pdev, "%%EndResource\n", kDataKindKeep);
  }
  // Written even when the procedure set was skipped, so the dictionary named here must already be
  // defined in the output.
  return PsPrintf(pdev, "%s begin %d select_cspace end \n", IsEpsOrOverlayJob(pdev) ? "QJX_EPS_97" : "QJX_PS_97",
                  PsGetColourModel(pdev));
}

BOOL WriteLandscapeRotation(PsPdev* pdev, INT32 direction, INT32 height, INT32 width) {
  if (pdev == nullptr) return FALSE;
  // The minus sign is part of the format, so the sizes must not be negative. A height of 202752
  // (792 x 256) gives "90 rotate 0 -792 translate".
  if (direction == 90) return PsPrintf(pdev, "90 rotate 0 -%f translate\n", Fix24_8{height});
  return PsPrintf(pdev, "-90 rotate -%f 0 translate\n", Fix24_8{width});
}
