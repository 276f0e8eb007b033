// Seams: the places where the PDEV life cycle and the output path call into parts
// of the core that are built elsewhere (job control, graphics state, snapshots,
// fonts, the raster-op filter). Each seam has a fixed, stated behaviour until its
// part replaces it; none reports work it did not do.
#pragma once

#include <windows.h>
#include <winddi.h>

struct PsPdev;

// ---- job and page control (JobControl.cpp)
// The page-output step every write runs while page flag 6 is clear.
BOOL BeginPageOutput(PsPdev* pdev);

// ---- graphics state
// The graphics-state cache to its defaults (GraphicsState.cpp).
void ResetGraphicsState(PsPdev* pdev);
// The page's own transform after "matrix initmatrix\n": the page's placement on the
// sheet and the driver's device-pixel space (CommandPlayer's WritePagePlacement).
void WritePageTransform(PsPdev* pdev);
// The graphics state around a page origin, saved and restored through the
// graphics-state emission so that its caches stay true.
void SaveStateForOrigin(PsPdev* pdev);
void RestoreStateForOrigin(PsPdev* pdev);

// ---- snapshots (Snapshots.cpp)
void InitSnapshots(PsPdev* pdev);
void MoveSnapshots(PsPdev* pdevNew, PsPdev* pdevOld);
void FreeSnapshots(PsPdev* pdev);

// ---- fonts
// The device-font table (DeviceFonts.cpp); the substitution table and the match
// cache (TextOut.h); the download state (FontDownload.h). FreeFontState frees them
// all with the PDEV.
DWORD BuildDeviceFontTable(PsPdev* pdev);
void FreeFontState(PsPdev* pdev);
// The host-imposition flag: the instance's answer to query 4, 1 when it gives none
// (FontQueries.cpp).
void QueryHostFlag(PsPdev* pdev);

// ---- raster-op filter
// The PDEV's raster-op filter (RopFilter.cpp): sends on what it holds; frees it.
void FlushRasterOpFilter(PsPdev* pdev);
void FreeRasterOpFilter(PsPdev* pdev);
// Hands an escape to the raster-op filter when one is installed: TRUE with its
// answer in *pResult; FALSE when the PDEV has none, so the core's own handler
// answers.
BOOL PassEscapeToRasterOpFilter(SURFOBJ* pso, ULONG iEsc, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut,
                                ULONG* pResult);

// ---- overlays
// Seam: the PDEV holds no overlay segments or overlay state.
void ExchangeOverlayState(PsPdev* pdevNew, PsPdev* pdevOld);
void FreeOverlaySegments(PsPdev* pdev);
