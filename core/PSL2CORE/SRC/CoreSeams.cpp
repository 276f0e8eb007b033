// The seams' behaviour until their parts replace them.
#include "CoreSeams.h"

#include <cstring>

#include "CommandPlayer.h"
#include "DeviceFonts.h"
#include "DrvHeap.h"
#include "DscComments.h"
#include "FontDownload.h"
#include "GraphicsState.h"
#include "PdevLifecycle.h"
#include "PsPdev.h"
#include "PsWriter.h"
#include "TextOut.h"

// Forwards the seams for page transform and origin state to the command player and graphics-state
// code, and frees a PDEV's font state in one pass. The overlay seams do nothing.
void WritePageTransform(PsPdev* pdev) { WritePagePlacement(pdev); }

void SaveStateForOrigin(PsPdev* pdev) { SaveGraphicsState(pdev, TRUE); }
void RestoreStateForOrigin(PsPdev* pdev) { RestoreGraphicsState(pdev, TRUE); }

void FreeFontState(PsPdev* pdev) {
  FreeTextState(pdev);
  DrvHeapFree(pdev->fonts.pFontSubstitutions);
  pdev->fonts.pFontSubstitutions = nullptr;
  FreeDownloadState(pdev);
  FreeSuppliedFonts(pdev);
  // Goes before the font database, because soft-font entries point at records inside the
  // database's buffer.
  FreeDeviceFontTable(pdev);
  FreeFontDatabase(pdev);
  DrvHeapFree(pdev->fonts.pSoftFontFaceRecord);
  pdev->fonts.pSoftFontFaceRecord = nullptr;
}


void ExchangeOverlayState(PsPdev*, PsPdev*) {}
void FreeOverlaySegments(PsPdev*) {}
