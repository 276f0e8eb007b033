// Job and page control: StartDoc, StartPage, SendPage, EndDoc and the page-output
// step every write runs first.
#include "JobControl.h"

#include <cstring>

#include "CommandPlayer.h"
#include "CoreSeams.h"
#include "DrvHeap.h"
#include "DscComments.h"
#include "GraphicsState.h"
#include "ModelGetters.h"
#include "OutputFilter.h"
#include "PdevLifecycle.h"
#include "PsFuncTable.h"
#include "PsPdev.h"
#include "PsResources.h"
#include "PsWriter.h"
#include "SettingAccessors.h"
#include "SetupFonts.h"
#include "SpoolPlugin.h"
#include "mdlib/DriverInstance.h"

namespace {

bool IsFontDownloadJob(PsPdev* pdev) { return PsGetDownloadingFont(pdev) != 0; }

void KeepPreviousInStep(PsPdev* pdev) {
  if (pdev->fKeepPrevInStepJob) std::memcpy(PdevPrevSettings(pdev), PdevSettings(pdev), pdev->cbSettings);
}

// The title, in UTF-8: a character of the model's replacement set, or a control
// character, becomes an asterisk (a lone surrogate a question mark); at most 158 bytes,
// never a character cut, and a NUL. It is kept as text: each place it is written
// escapes it by that place's rule (PJL, DSC, PostScript string).
void BuildTitle(PsPdev* pdev, const WCHAR* name) {
  const char* set = PsGetTitleForbiddenChars(pdev);
  if (set != nullptr && set[0] == 0) set = nullptr;  // an empty set counts as none
  char* out = pdev->szTitle;
  size_t n = 0;
  for (const WCHAR* p = name; *p != 0; ++p) {
    char32_t c = *p;
    if (c >= 0xD800 && c <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
      ++p;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = '?';
    }
    char bytes[4];
    size_t k = 0;
    if (c < 0x80) {
      // Control characters never reach a PJL or DSC line, whatever the set says.
      const bool replaced = (set != nullptr && std::strchr(set, char(c)) != nullptr) || c < 32 || c == 127;
      bytes[k++] = replaced ? '*' : char(c);
    } else if (c < 0x800) {
      bytes[k++] = char(0xC0 | (c >> 6));
      bytes[k++] = char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      bytes[k++] = char(0xE0 | (c >> 12));
      bytes[k++] = char(0x80 | ((c >> 6) & 0x3F));
      bytes[k++] = char(0x80 | (c & 0x3F));
    } else {
      bytes[k++] = char(0xF0 | (c >> 18));
      bytes[k++] = char(0x80 | ((c >> 12) & 0x3F));
      bytes[k++] = char(0x80 | ((c >> 6) & 0x3F));
      bytes[k++] = char(0x80 | (c & 0x3F));
    }
    // The C1 controls (U+0080 to U+009F) are control characters too.
    if (c >= 0x80 && c < 0xA0) {
      bytes[0] = '*';
      k = 1;
    }
    if (n + k > 158) break;
    std::memcpy(out + n, bytes, k);
    n += k;
  }
  out[n] = 0;
}

}  // namespace

BOOL IsPerPageMode(PsPdev* pdev) { return PsGetPerPage(pdev) != 0 || PsGetDSC(pdev) >= 2; }

// A job that claims to be structured must survive a print server's page selection,
// reordering and imposition: each page carries the procedures it calls. Every job
// claims it (its "%!PS-Adobe-3.0" header and %%Page comments are written in every
// fDSC mode), so every job's pages stand alone.
BOOL PagesStandAlone(PsPdev* pdev) { return pdev != nullptr; }

const CommandSequence* GetJobEventList(PsPdev* pdev, DWORD event) {
  if (pdev == nullptr || pdev->pInstance == nullptr) return nullptr;
  DWORD item = 0;
  switch (event) {
    case kJobEventJobStart: item = MI_JobStartCommands; break;
    case kJobEventJobEnd: item = MI_JobEndCommands; break;
    case kJobEventSheetStart: item = MI_SheetStartCommands; break;
    case kJobEventSheetEnd: item = MI_SheetEndCommands; break;
    case kJobEventUnused: item = MI_SpareEventCommands; break;
    default: break;
  }
  if (item != 0) {
    const auto* list = static_cast<const CommandSequence* const*>(GetInstanceModelItem(pdev->pInstance, item));
    return list ? *list : nullptr;
  }
  const CoreModelRecord* r = GetCoreModelRecord(pdev->pInstance);
  if (r == nullptr) return nullptr;
  switch (event) {
    case kJobEventModelStart: return r->pJobEvent32769;
    case kJobEventSpoolStart:
    case kJobEventSpoolEnd:
    case kJobEventPageBegin:
    case kJobEventPageEnd: return r->pJobEvents[event - kJobEventSpoolStart];
    default: return nullptr;
  }
}

void RunJobEvent(PsPdev* pdev, DWORD event) {
  if (pdev == nullptr || IsJobAborted(pdev)) return;
  const CommandSequence* list = GetJobEventList(pdev, event);
  if (list != nullptr) RunCommandList(pdev, list);
}

BOOL IsNoDeviceOutput(PsPdev* pdev) {
  return IsEpsOrOverlayJob(pdev) || IsEpsMode(pdev);
}

BOOL IsNewSheet(PsPdev* pdev) {
  if (pdev->page.iNupMode == 0) pdev->page.iNupMode = PsHasPageStartCommands(pdev) ? -1 : 1;
  if (pdev->page.iNupMode == 1 || pdev->page.iNupPosition == 0 || PsGetPagesPerSheet(pdev) <= 1) return TRUE;
  if ((pdev->dwJobFlags & kJobFlagContinuation) &&
      (pdev->dwPageFlags & (kPageFlagSheetBreak | kPageFlagDuplexChanged)))
    return TRUE;
  return FALSE;
}

BOOL BeginPageOutput(PsPdev* pdev) {
  if (pdev == nullptr) return FALSE;
  if (pdev->dwPageFlags & (kPageFlagOutputBegun | kPageFlagDocumentEnding)) return TRUE;
  if (pdev->dwJobFlags & kJobFlagNoMorePages) return TRUE;
  if (!(pdev->dwJobFlags & kJobFlagPageOpened) || pdev->dsc.fPrologGuard) return TRUE;
  pdev->dwPageFlags |= kPageFlagOutputBegun;
  if (IsJobAborted(pdev)) return FALSE;
  const bool skip = (pdev->dwJobFlags & (kJobFlagPageOutputBegun | kJobFlagAppDriven | kJobFlagAppStructured)) ||
                    IsEpsMode(pdev);
  if (!skip) {
    if (!(pdev->dwJobFlags & kJobFlagPrologSent)) {
      pdev->dsc.fPrologGuard = 1;
      const BOOL ok = WriteJobProlog(pdev);
      pdev->dsc.fPrologGuard = 0;
      if (!ok) return FALSE;
      pdev->dwJobFlags |= kJobFlagPrologSent;
    }
    const bool quiet = (pdev->dwPageFlags & kPageFlagHeaderPage) || IsFontDownloadJob(pdev);
    // The page's "%%Page:" comes first of its lists: the sheet's page setup, when a
    // sheet begins, belongs to this page.
    pdev->dsc.fPageLabelDue = quiet ? 0 : 1;
    pdev->dsc.dwPageLabel = pdev->page.cPages + 1;
    if (IsNewSheet(pdev)) {
      if (!quiet) RunJobEvent(pdev, kJobEventSheetStart);
      ++pdev->iSheet;
      pdev->dwPageFlags |= kPageFlagSheetOpen;
    }
    ++pdev->page.cPages;
    if (!quiet) RunJobEvent(pdev, kJobEventPageBegin);
    pdev->dsc.fPageLabelDue = 0;
    if (pdev->dwPageFlags & kPageFlagSheetBreak) {
      pdev->page.iNupPosition = 0;
    } else {
      ++pdev->page.iNupPosition;
      if (pdev->page.iNupPosition >= PsGetPagesPerSheet(pdev)) pdev->page.iNupPosition = 0;
    }
    if (pdev->page.iNupPosition == 0) ++pdev->page.cSheetCounter;
  }
  pdev->dwJobFlags = (pdev->dwJobFlags & ~kJobFlagContinuation) | kJobFlagPageOutputBegun;
  pdev->dwPageFlags &= ~(kPageFlagSheetBreak | kPageFlagDuplexChanged);
  KeepPreviousInStep(pdev);
  return !IsJobAborted(pdev);
}

BOOL WINAPI PsStartDoc(SURFOBJ* pso, LPWSTR pwszDocName, DWORD dwJobId) {
  PsPdev* pdev = PsPdevFrom(pso);
  if (pdev == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  pdev->dwJobFlags |= kJobFlagDocumentStarted;
  pdev->gsBlock.dwGsFlags = 0;
  pdev->wrapper.fLeadingDataScan = 1;
  RunPageGeometry(pdev);
  const bool continuing = (pdev->dwJobFlags & kJobFlagContinuation) != 0;
  if (!continuing) {
    pdev->dwJobFlags &= ~kJobFlagsClearedAtStartDoc;
    pdev->iSheet = 0;
    pdev->page.iNupPosition = 0;
    pdev->page.cSheetCounter = 0;
    pdev->page.cPages = 0;
    pdev->page.dwDuplexSheetMark = 0;
    pdev->dwPageFlags = 0;
    pdev->dsc.fSetupEnded = 0;
    pdev->page.iNupMode = 0;
    // A new document on the same DC defines the pass-through wrapper's procedures
    // again: the printer forgot them with the last job.
    pdev->wrapper.fWrapperProcsSent = 0;
    DiscardSetupFonts(pdev);
    if (!StartJobOutput(pdev, dwJobId)) {
      MarkJobAborted(pdev);
      return FALSE;
    }
    if (pwszDocName != nullptr) BuildTitle(pdev, pwszDocName);
    else pdev->szTitle[0] = 0;
  }
  pdev->output.fTbcpWish = PsGetOutputProtocol(pdev) == 1 && !pdev->output.fFilterSection && PsGetTbcpSwitch(pdev) ? 1 : 0;
  pdev->output.fBinaryTokens = PsGetBinaryTokenSetting(pdev) != 0 ? 1 : 0;
  if (!continuing) KeepPreviousInStep(pdev);
  if (pdev->dsc.fPrologAtStartDoc && !IsEpsMode(pdev)) {
    pdev->dsc.fPrologGuard = 1;
    WriteJobProlog(pdev);
    pdev->dsc.fPrologGuard = 0;
    pdev->dwJobFlags |= kJobFlagPrologSent;
  }
  return TRUE;
}

BOOL WINAPI PsStartPage(SURFOBJ* pso) {
  PsPdev* pdev = PsPdevFrom(pso);
  if (pdev == nullptr) return FALSE;
  FlushRasterOpFilter(pdev);
  SpoolPluginStartPage(pdev->output.pSpoolPlugin);
  ++pdev->page.cStartPages;
  pdev->dwJobFlags = (pdev->dwJobFlags & ~kJobFlagIgnoreDrawing) | kJobFlagPageOpened;
  if (!BeginPageOutput(pdev) || IsJobAborted(pdev)) return FALSE;
  pdev->page.fInPage = 1;
  return TRUE;
}

BOOL WINAPI PsSendPage(SURFOBJ* pso) {
  PsPdev* pdev = PsPdevFrom(pso);
  if (pdev == nullptr) return TRUE;
  FlushRasterOpFilter(pdev);
  pdev->page.fInPage = 0;
  if (IsFontDownloadJob(pdev) || (pdev->dwJobFlags & (kJobFlagAppDriven | kJobFlagNoMorePages)) ||
      !(pdev->dwJobFlags & kJobFlagPageOpened) || IsEpsMode(pdev))
    return TRUE;
  PsPrintf(pdev, "/fNUpDone %d def\r\n", pdev->page.iNupPosition < 1 ? 1 : 0);
  if (pdev->page.iNupPosition < 1) ++pdev->page.cSheetCounter;
  if (pdev->page.iNupPosition < 0) {
    PsWriteString(pdev, "showpage\n", kDataKindKeep);
    pdev->page.iNupPosition = 0;
  } else {
    RunJobEvent(pdev, kJobEventPageEnd);
  }
  if (pdev->page.iNupPosition == 0 || pdev->page.iNupMode == 1) {
    pdev->dwPageFlags &= ~kPageFlagSheetOpen;
    if (IsEpsOrOverlayJob(pdev)) {
      if (pdev->dwJobFlags & kJobFlagUtilsSent)
        pdev->dwJobFlags &= ~(kJobFlagUtilsSent | kJobFlagReencodeSent | kJobFlagImagesSent);
      pdev->dwJobFlags |= kJobFlagNoMorePages;
    }
    RunJobEvent(pdev, kJobEventSheetEnd);
  }
  // The page's header promised its resources: its trailer lists them.
  EmitPageTrailer(pdev);
  // A page that stands alone sends again what it needs: the procedure sets, the
  // re-encoding, hatch and EPS procedures and the pass-through wrapper. (The fonts
  // stay once per job, in the document setup.)
  const bool standAlone = PagesStandAlone(pdev);
  if (standAlone) {
    pdev->dwJobFlags &= ~kJobFlagsResourcesSent;
    pdev->wrapper.fWrapperProcsSent = 0;
  }
  ResetGraphicsStateCache(pdev);
  if (standAlone) pdev->gsBlock.dwGsFlags &= ~GSF_PAGE_RESOURCES;
  pdev->dwPageFlags &= ~kPageFlagOutputBegun;
  pdev->dwJobFlags &= ~kJobFlagPageOutputBegun;
  if (pdev->fKeepPrevInStepPage) std::memcpy(PdevPrevSettings(pdev), PdevSettings(pdev), pdev->cbSettings);
  UpdatePageCounters(pdev, 1, FALSE);
  SpoolPluginEndPage(pdev->output.pSpoolPlugin);
  return TRUE;
}

BOOL WINAPI PsEndDoc(SURFOBJ* pso, FLONG fl) {
  PsPdev* pdev = PsPdevFrom(pso);
  if (pdev == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  FlushRasterOpFilter(pdev);
  // The held pages go out behind the fonts of the setup; an aborted job drops them.
  // Pages the spooler or its hook refuses now fail the document, as they would have
  // failed their page.
  BOOL released = TRUE;
  DWORD releaseError = ERROR_SUCCESS;
  if ((fl & 1) != 0 || IsJobAborted(pdev)) {
    DiscardSetupFonts(pdev);
  } else if (!ReleaseSetupFonts(pdev)) {
    released = FALSE;
    releaseError = GetLastError();
  }
  pdev->dwPageFlags |= kPageFlagDocumentEnding;
  if (HasOpenSaveLevel(pdev)) FlushFonts(pdev);
  if (!IsFontDownloadJob(pdev) && (pdev->dwJobFlags & kJobFlagPrologSent)) {
    if (pdev->dwPageFlags & kPageFlagSheetOpen) {
      pdev->page.iNupPosition = -1;
      PsSendPage(pso);
    }
    if (pdev->page.iNupPosition != 0 || IsNoDeviceOutput(pdev)) PsWriteString(pdev, "showpage\n", kDataKindKeep);
    RunJobEvent(pdev, kJobEventJobEnd);
  }
  if (!(pdev->dwJobFlags & kJobFlagAppDriven) && PsGetMacroMode(pdev) == 0 && PsGetOutputDestination(pdev) != 2 &&
      PsGetJobControl(pdev) == 0) {
    const char* text = PsGetEndOfJobText(pdev);
    if (text == nullptr)
      PsWrite(pdev, "\x1b%-12345X", 9, kDataKindKeep);
    else if (text[0] != 0)
      PsWriteHexLiteral(pdev, text, 0);
  }
  FlushOutputChannel(pdev);
  RunJobEvent(pdev, kJobEventSpoolEnd);
  const BOOL ended = EndSpoolPlugin(pdev->output.pSpoolPlugin, (fl & 1) != 0 || IsJobAborted(pdev));
  const DWORD endError = ended ? ERROR_SUCCESS : GetLastError();
  DrvHeapFree(pdev->output.pwszRedirectName);
  pdev->output.pwszRedirectName = nullptr;
  pdev->output.fRedirectSent = 0;
  pdev->dwJobFlags &= ~kJobFlagsClearedAtEndDoc;
  pdev->dwPageFlags &= ~kPageFlagsClearedAtEndDoc;
  FreeSuppliedFonts(pdev);
  FreeDscResources(pdev);
  ForgetDownloadedFonts(pdev);
  std::memset(PdevPrevSettings(pdev), 0xFF, pdev->cbSettings);
  // The spool hook refused the end (a secure job its filter could not encipher) or
  // could not write it (a full disk): the document fails with the hook's cause, and GDI
  // aborts the spooler's job.
  if (!ended) {
    SetLastError(endError != ERROR_SUCCESS ? endError : ERROR_PRINT_CANCELLED);
    return FALSE;
  }
  if (!released) {
    SetLastError(releaseError != ERROR_SUCCESS ? releaseError : ERROR_WRITE_FAULT);
    return FALSE;
  }
  return TRUE;
}
