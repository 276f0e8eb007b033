// The core's table of 62 entry points, handed out by GetFuncTable. The graphics DLL
// builds its DRVFN list from the filled slots; the job-finishing recorder copies the
// table and writes its own entries over some slots. An empty slot holds NULL.
#pragma once

#include <windows.h>
#include <winddi.h>

#include <cstddef>

#include "mdlib/ConditionScript.h"

struct DriverInstance;

// Slot 0: the driver instance first, then the eleven DrvEnablePDEV arguments.
typedef DHPDEV(WINAPI* PFN_PsEnablePDEV)(DriverInstance* instance, DEVMODEW* pdm, LPWSTR pwszLogAddress, ULONG cPat,
                                         HSURF* phsurfPatterns, ULONG cjCaps, ULONG* pdevcaps, ULONG cjDevInfo,
                                         DEVINFO* pdi, HDEV hdev, LPWSTR pwszDeviceName, HANDLE hDriver);
// Slot 29: the core's condition-script evaluator.
typedef INT32(WINAPI* PFN_CoreEvaluateScript)(DriverInstance* instance, const ConditionScript* script, BYTE* bufferA,
                                              BYTE* bufferB, INT32 parameter);
// Slot 49: the finishing-record check the recorder calls.
typedef LONG(WINAPI* PFN_ValidateJobFinishingSettings)(DriverInstance* instance, BYTE* settings, BYTE* record,
                                                       DWORD* pfDownloadingFont);
// Slot 50: module teardown.
typedef VOID(WINAPI* PFN_ReleaseCoreGlobals)(VOID);
// Slots 16 and 17 hold one function.
typedef BOOL(WINAPI* PFN_PsBanding)(SURFOBJ* pso, POINTL* pptl);

struct PsFuncTable {
  PFN_PsEnablePDEV pfnPsEnablePDEV;                    // 0  DrvEnablePDEV
  PFN_DrvResetPDEV pfnPsResetPDEV;                     // 1  DrvResetPDEV
  PFN_DrvCompletePDEV pfnPsCompletePDEV;               // 2  DrvCompletePDEV
  PFN_DrvDisablePDEV pfnPsDisablePDEV;                 // 3  DrvDisablePDEV
  PFN_DrvEnableSurface pfnPsEnableSurface;             // 4  DrvEnableSurface
  PFN_DrvDisableSurface pfnPsDisableSurface;           // 5  DrvDisableSurface
  PFN_DrvTextOut pfnPsTextOut;                         // 6  DrvTextOut
  PFN_DrvQueryFont pfnPsQueryFont;                     // 7  DrvQueryFont
  PFN_DrvQueryFontTree pfnPsQueryFontTree;             // 8  DrvQueryFontTree
  PFN_DrvQueryFontData pfnPsQueryFontData;             // 9  DrvQueryFontData
  PFN_DrvGetGlyphMode pfnPsGetGlyphMode;               // 10 DrvGetGlyphMode
  PFN_DrvQueryAdvanceWidths pfnPsQueryAdvanceWidths;   // 11 DrvQueryAdvanceWidths
  PFN_DrvStartDoc pfnPsStartDoc;                       // 12 DrvStartDoc
  PFN_DrvStartPage pfnPsStartPage;                     // 13 DrvStartPage
  PFN_DrvSendPage pfnPsSendPage;                       // 14 DrvSendPage
  PFN_DrvEndDoc pfnPsEndDoc;                           // 15 DrvEndDoc
  PFN_PsBanding pfnPsStartBanding;                     // 16 DrvStartBanding (PsBanding)
  PFN_PsBanding pfnPsNextBand;                         // 17 DrvNextBand (PsBanding)
  PFN_DrvEscape pfnPsEscape;                           // 18 DrvEscape
  PFN_DrvDrawEscape pfnPsDrawEscape;                   // 19 DrvDrawEscape
  PFN_DrvRealizeBrush pfnPsRealizeBrush;               // 20 DrvRealizeBrush
  PFN_DrvDitherColor pfnPsDitherColor;                 // 21 DrvDitherColor
  PFN_DrvBitBlt pfnPsBitBlt;                           // 22 DrvBitBlt
  PFN_DrvStretchBlt pfnPsStretchBlt;                   // 23 DrvStretchBlt
  PFN_DrvCopyBits pfnPsCopyBits;                       // 24 DrvCopyBits
  PFN_DrvPaint pfnPsPaint;                             // 25 DrvPaint
  PFN_DrvStrokePath pfnPsStrokePath;                   // 26 DrvStrokePath
  PFN_DrvFillPath pfnPsFillPath;                       // 27 DrvFillPath
  PFN_DrvStrokeAndFillPath pfnPsStrokeAndFillPath;     // 28 DrvStrokeAndFillPath
  PFN_CoreEvaluateScript pfnCoreEvaluateScript;        // 29 private
  PFN_DrvFontManagement pfnPsFontManagement;           // 30 DrvFontManagement
  PFN_DrvQuerySpoolType pfnPsQuerySpoolType;           // 31 DrvQuerySpoolType (empty)
  void* pReserved32[17];                               // 32-48 empty
  PFN_ValidateJobFinishingSettings pfnValidateJobFinishingSettings;  // 49 private
  PFN_ReleaseCoreGlobals pfnReleaseCoreGlobals;        // 50 private
  PFN_DrvAlphaBlend pfnPsAlphaBlend;                   // 51 DrvAlphaBlend (empty)
  PFN_DrvGradientFill pfnPsGradientFill;               // 52 DrvGradientFill
  void* pfnPsIcmCheckBitmapBits;                       // 53 DrvIcmCheckBitmapBits (empty)
  void* pfnPsIcmCreateColorTransform;                  // 54 DrvIcmCreateColorTransform (empty)
  void* pfnPsIcmDeleteColorTransform;                  // 55 DrvIcmDeleteColorTransform (empty)
  PFN_DrvPlgBlt pfnPsPlgBlt;                           // 56 DrvPlgBlt (empty)
  void* pfnPsQueryDeviceSupport;                       // 57 DrvQueryDeviceSupport (empty)
  void* pfnPsQueryPerBandInfo;                         // 58 DrvQueryPerBandInfo (empty)
  PFN_DrvStretchBltROP pfnPsStretchBltROP;             // 59 DrvStretchBltROP
  PFN_DrvTransparentBlt pfnPsTransparentBlt;           // 60 DrvTransparentBlt (empty)
  void* pReserved61;                                   // 61 private (empty)
};

inline constexpr int kPsFuncTableSlots = 62;
static_assert(sizeof(PsFuncTable) == kPsFuncTableSlots * sizeof(void*));
static_assert(offsetof(PsFuncTable, pfnCoreEvaluateScript) == 29 * sizeof(void*));
static_assert(offsetof(PsFuncTable, pReserved32) == 32 * sizeof(void*));
static_assert(offsetof(PsFuncTable, pfnValidateJobFinishingSettings) == 49 * sizeof(void*));
static_assert(offsetof(PsFuncTable, pfnReleaseCoreGlobals) == 50 * sizeof(void*));
static_assert(offsetof(PsFuncTable, pfnPsGradientFill) == 52 * sizeof(void*));
static_assert(offsetof(PsFuncTable, pfnPsStretchBltROP) == 59 * sizeof(void*));
static_assert(offsetof(PsFuncTable, pReserved61) == 61 * sizeof(void*));

// The address in slot `slot` (0..61) of a table, or NULL.
inline void* PsFuncTableSlot(const PsFuncTable* table, int slot) {
  if (table == nullptr || slot < 0 || slot >= kPsFuncTableSlots) return nullptr;
  return reinterpret_cast<void* const*>(table)[slot];
}

// The module's one table; it never changes at run time.
extern const PsFuncTable g_PsFuncTable;

// ---------------------------------------------------------------- entries
// Entries that answer constants.
ULONG WINAPI PsGetGlyphMode(DHPDEV dhpdev, FONTOBJ* pfo);                       // slot 10: FO_GLYPHBITS
ULONG WINAPI PsDitherColor(DHPDEV dhpdev, ULONG iMode, ULONG rgb, ULONG* pul);  // slot 21: DCR_HALFTONE

// Entries still to come answer failure with ERROR_NOT_SUPPORTED, so that the engine
// or the graphics DLL falls back; none of them pretends to have done its work.
DHPDEV WINAPI PsEnablePDEV(DriverInstance* instance, DEVMODEW* pdm, LPWSTR pwszLogAddress, ULONG cPat,
                           HSURF* phsurfPatterns, ULONG cjCaps, ULONG* pdevcaps, ULONG cjDevInfo, DEVINFO* pdi,
                           HDEV hdev, LPWSTR pwszDeviceName, HANDLE hDriver);
BOOL WINAPI PsResetPDEV(DHPDEV dhpdevOld, DHPDEV dhpdevNew);
VOID WINAPI PsCompletePDEV(DHPDEV dhpdev, HDEV hdev);
VOID WINAPI PsDisablePDEV(DHPDEV dhpdev);
HSURF WINAPI PsEnableSurface(DHPDEV dhpdev);
VOID WINAPI PsDisableSurface(DHPDEV dhpdev);
BOOL WINAPI PsTextOut(SURFOBJ* pso, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco, RECTL* prclExtra, RECTL* prclOpaque,
                      BRUSHOBJ* pboFore, BRUSHOBJ* pboOpaque, POINTL* pptlOrg, MIX mix);
PIFIMETRICS WINAPI PsQueryFont(DHPDEV dhpdev, ULONG_PTR iFile, ULONG iFace, ULONG_PTR* pid);
PVOID WINAPI PsQueryFontTree(DHPDEV dhpdev, ULONG_PTR iFile, ULONG iFace, ULONG iMode, ULONG_PTR* pid);
LONG WINAPI PsQueryFontData(DHPDEV dhpdev, FONTOBJ* pfo, ULONG iMode, HGLYPH hg, GLYPHDATA* pgd, PVOID pv,
                            ULONG cjSize);
BOOL WINAPI PsQueryAdvanceWidths(DHPDEV dhpdev, FONTOBJ* pfo, ULONG iMode, HGLYPH* phg, PVOID pvWidths,
                                 ULONG cGlyphs);
BOOL WINAPI PsStartDoc(SURFOBJ* pso, LPWSTR pwszDocName, DWORD dwJobId);
BOOL WINAPI PsStartPage(SURFOBJ* pso);
BOOL WINAPI PsSendPage(SURFOBJ* pso);
BOOL WINAPI PsEndDoc(SURFOBJ* pso, FLONG fl);
BOOL WINAPI PsBanding(SURFOBJ* pso, POINTL* pptl);
ULONG WINAPI PsEscape(SURFOBJ* pso, ULONG iEsc, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut);
ULONG WINAPI PsDrawEscape(SURFOBJ* pso, ULONG iEsc, CLIPOBJ* pco, RECTL* prcl, ULONG cjIn, PVOID pvIn);
BOOL WINAPI PsRealizeBrush(BRUSHOBJ* pbo, SURFOBJ* psoTarget, SURFOBJ* psoPattern, SURFOBJ* psoMask, XLATEOBJ* pxlo,
                           ULONG iHatch);
BOOL WINAPI PsBitBlt(SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo,
                     RECTL* prclTrg, POINTL* pptlSrc, POINTL* pptlMask, BRUSHOBJ* pbo, POINTL* pptlBrush, ROP4 rop4);
BOOL WINAPI PsStretchBlt(SURFOBJ* psoDest, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo,
                         COLORADJUSTMENT* pca, POINTL* pptlHTOrg, RECTL* prclDest, RECTL* prclSrc, POINTL* pptlMask,
                         ULONG iMode);
BOOL WINAPI PsCopyBits(SURFOBJ* psoDest, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclDest,
                       POINTL* pptlSrc);
BOOL WINAPI PsPaint(SURFOBJ* pso, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* pptlBrushOrg, MIX mix);
BOOL WINAPI PsStrokePath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo, BRUSHOBJ* pbo,
                         POINTL* pptlBrushOrg, LINEATTRS* plineattrs, MIX mix);
BOOL WINAPI PsFillPath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* pptlBrushOrg, MIX mix,
                       FLONG flOptions);
BOOL WINAPI PsStrokeAndFillPath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo, BRUSHOBJ* pboStroke,
                                LINEATTRS* plineattrs, BRUSHOBJ* pboFill, POINTL* pptlBrushOrg, MIX mixFill,
                                FLONG flOptions);
ULONG WINAPI PsFontManagement(SURFOBJ* pso, FONTOBJ* pfo, ULONG iMode, ULONG cjIn, PVOID pvIn, ULONG cjOut,
                              PVOID pvOut);
LONG WINAPI ValidateJobFinishingSettings(DriverInstance* instance, BYTE* settings, BYTE* record,
                                         DWORD* pfDownloadingFont);
BOOL WINAPI PsGradientFill(SURFOBJ* pso, CLIPOBJ* pco, XLATEOBJ* pxlo, TRIVERTEX* pVertex, ULONG nVertex, PVOID pMesh,
                           ULONG nMesh, RECTL* prclExtents, POINTL* pptlDitherOrg, ULONG ulMode);
BOOL WINAPI PsStretchBltROP(SURFOBJ* psoDest, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo,
                            COLORADJUSTMENT* pca, POINTL* pptlHTOrg, RECTL* prclDest, RECTL* prclSrc,
                            POINTL* pptlMask, ULONG iMode, BRUSHOBJ* pbo, DWORD rop4);
