// The PDEV's life cycle (enable, complete, surfaces, reset, disable) and the small
// PDEV helpers other parts of the core use.
#pragma once

#include <windows.h>
#include <winddi.h>

struct PsPdev;
struct DriverInstance;

// The core's length unit is 1/256 point: 18432 to the inch.
inline constexpr INT32 kUnitsPerInch = 18432;
// The resolution all conversions use: 72 in the 72-dpi EPS mode (job flag 16 set
// while the injection mark is clear), else the device resolution.
BOOL IsEpsMode(const PsPdev* pdev);
INT32 EffectiveResolution(const PsPdev* pdev);
INT32 UnitsToPixels(const PsPdev* pdev, INT32 units);
INT32 UnitsToMicrometres(INT32 units);
INT32 PixelsToUnits(const PsPdev* pdev, INT32 pixels);

// The page-geometry step (at enable and at every StartDoc).
void RunPageGeometry(PsPdev* pdev);
void BuildAdjustCurves(PsPdev* pdev);
// Fills GDIINFO (at most cjCaps bytes, at most its first 304 bytes) and DEVINFO (at
// most cjDevInfo bytes). DEVINFO fails when no palette can be made.
void FillGdiInfo(PsPdev* pdev, ULONG cjCaps, ULONG* pdevcaps);
BOOL FillDevInfo(PsPdev* pdev, ULONG cjDevInfo, DEVINFO* pdi);
inline constexpr ULONG kGdiInfoBytes = 304;

// The font-download default: a font-download job sets fUsePrinterFonts to 0 when the
// job's kind is 2, else to 1.
void ApplyFontDownloadJob(PsPdev* pdev);
// The device geometry of the settings checked before GDIINFO is filled: FALSE when
// the paper has no size, since no surface could be made for it.
BOOL CheckDeviceGeometry(PsPdev* pdev);

BOOL SetPageOrigin(PsPdev* pdev, INT32 x, INT32 y);
BOOL IsPageOriginZero(const PsPdev* pdev);
void ResetPageOrigin(PsPdev* pdev);
BOOL CopyWideString(const WCHAR* source, WCHAR** copy);
void MarkJobAborted(PsPdev* pdev);
BOOL IsDbcsFont(const IFIMETRICS* pifi);
void UpdatePageCounters(PsPdev* pdev, INT32 advance, BOOL reset);

// Drawing-hook events the core raises.
inline constexpr LONG kEventNoSettings = 38;
inline constexpr LONG kEventCurrentSettings = 41;

// Releases a PDEV built so far (the same teardown as PsDisablePDEV).
void DestroyPdev(PsPdev* pdev);
