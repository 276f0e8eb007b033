// The seams' behaviour until their parts replace them.
#include "CoreSeams.h"

#include <cstring>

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
  FreeSuppliedFonts(pdev);
}
void QueryHostFlag(PsPdev* pdev) { pdev->fHostImposition = 1; }


void ExchangeOverlayState(PsPdev*, PsPdev*) {}
void FreeOverlaySegments(PsPdev*) {}
