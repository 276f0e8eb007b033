// The seams' behaviour until their parts replace them.
#include "CoreSeams.h"

#include <cstring>

#include "DeviceFonts.h"
#include "DrvHeap.h"
#include "DscComments.h"
#include "PdevLifecycle.h"
#include "PsPdev.h"
#include "PsWriter.h"

void WritePageTransform(PsPdev* pdev) {
  const INT32 r = EffectiveResolution(pdev);
  PsPrintf(pdev, "0 %d 72 mul %d div translate 72 %d div dup neg scale\n", pdev->pageGeometry[1], r, r);
}

void SaveStateForOrigin(PsPdev* pdev) { PsWrite(pdev, "gsave\n", 6, kDataKindKeep); }
void RestoreStateForOrigin(PsPdev* pdev) { PsWrite(pdev, "grestore\n", 9, kDataKindKeep); }

BOOL LoadFontSubstitutionTable(PsPdev* pdev) {
  pdev->pFontSubstitutions = nullptr;
  return TRUE;
}
void ClearDownloadState(PsPdev* pdev) { pdev->pDownloadState = nullptr; }
void EmptyDeviceFontMatchCache(PsPdev*) {}
void FreeFontState(PsPdev* pdev) {
  pdev->pFontSubstitutions = nullptr;
  pdev->pDownloadState = nullptr;
  FreeSuppliedFonts(pdev);
  FreeDeviceFontTable(pdev);
  FreeFontDatabase(pdev);
  DrvHeapFree(pdev->pSoftFontFaceRecord);
  pdev->pSoftFontFaceRecord = nullptr;
}

void FlushRasterOpFilter(PsPdev*) {}
void FreeRasterOpFilter(PsPdev* pdev) { pdev->pRasterOpFilter = nullptr; }

void ExchangeOverlayState(PsPdev*, PsPdev*) {}
void FreeOverlaySegments(PsPdev*) {}
