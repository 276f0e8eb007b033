// The seams' behaviour until their parts replace them.
#include "CoreSeams.h"

#include <cstring>

#include "PdevLifecycle.h"
#include "PsPdev.h"
#include "PsWriter.h"

BOOL BeginPageOutput(PsPdev* pdev) {
  if (pdev->dwPageFlags & (kPageFlagOutputBegun | kPageFlagDocumentEnding)) return TRUE;
  if (pdev->dwJobFlags & kJobFlagNoMorePages) return TRUE;
  if (!(pdev->dwJobFlags & kJobFlagPageOpened) || pdev->fPrologGuard) return TRUE;
  pdev->dwPageFlags |= kPageFlagOutputBegun;
  if (IsJobAborted(pdev)) return FALSE;
  pdev->dwJobFlags = (pdev->dwJobFlags & ~kJobFlagContinuation) | kJobFlagPageOutputBegun;
  pdev->dwPageFlags &= ~(kPageFlagSheetBreak | kPageFlagDuplexChanged);
  return TRUE;
}

void ResetGraphicsState(PsPdev* pdev) { std::memset(pdev->adwGraphicsState, 0, sizeof pdev->adwGraphicsState); }

void WritePageTransform(PsPdev* pdev) {
  const INT32 r = EffectiveResolution(pdev);
  PsPrintf(pdev, "0 %d 72 mul %d div translate 72 %d div dup neg scale\n", pdev->pageGeometry[1], r, r);
}

void SaveStateForOrigin(PsPdev* pdev) { PsWrite(pdev, "gsave\n", 6, kDataKindKeep); }
void RestoreStateForOrigin(PsPdev* pdev) { PsWrite(pdev, "grestore\n", 9, kDataKindKeep); }

void InitSnapshots(PsPdev* pdev) { pdev->pSnapshots = nullptr; }
void MoveSnapshots(PsPdev* pdevNew, PsPdev* pdevOld) {
  pdevNew->pSnapshots = pdevOld->pSnapshots;
  pdevOld->pSnapshots = nullptr;
}
void FreeSnapshots(PsPdev* pdev) { pdev->pSnapshots = nullptr; }

DWORD BuildDeviceFontTable(PsPdev* pdev) {
  pdev->cDeviceFonts = 0;
  return 0;
}
BOOL LoadFontSubstitutionTable(PsPdev* pdev) {
  pdev->pFontSubstitutions = nullptr;
  return TRUE;
}
void ClearDownloadState(PsPdev* pdev) { pdev->pDownloadState = nullptr; }
void EmptyDeviceFontMatchCache(PsPdev*) {}
void FreeFontState(PsPdev* pdev) {
  pdev->pFontSubstitutions = nullptr;
  pdev->pDownloadState = nullptr;
  pdev->pSuppliedFonts = nullptr;
}
void QueryHostFlag(PsPdev* pdev) { pdev->fHostImposition = 1; }

void FlushRasterOpFilter(PsPdev*) {}
void FreeRasterOpFilter(PsPdev* pdev) { pdev->pRasterOpFilter = nullptr; }

void ExchangeOverlayState(PsPdev*, PsPdev*) {}
void FreeOverlaySegments(PsPdev*) {}
