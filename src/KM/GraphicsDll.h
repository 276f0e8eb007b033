// The printer graphics DLL QZ2PS3K: its three exports, the DDI wrappers it hands to
// the graphics engine, and the graphics side of the driver instance. The code is the
// static library qzgfx; the module adds its entry point and export table.
#pragma once

#include <windows.h>
#include <winddi.h>

#include <mutex>

#include "PsCoreShared.h"
#include "mdlib/DriverInstanceBuilder.h"
#include "mdlib/JobFinishingEscapes.h"
#include "mdlib/JobFinishingModel.h"

// ---------------------------------------------------------------- driver entry
// One {core slot, DDI index, wrapper} triplet of the hook table.
struct DdiHook {
  DWORD dwCoreSlot;
  DWORD dwDdiIndex;
  PFN pfnWrapper;
};
inline constexpr int kDdiHookCount = 42;
extern const DdiHook g_DdiHookTable[kDdiHookCount];

BOOL WINAPI DrvEnableDriver(ULONG iEngineVersion, ULONG cj, DRVENABLEDATA* pded);
VOID WINAPI DrvDisableDriver(VOID);
BOOL WINAPI DrvQueryDriverInfo(DWORD dwMode, PVOID pBuffer, DWORD cbBuf, PDWORD pcbNeeded);

// Fills `out` (room for kDdiHookCount entries) from the core's table: one entry for
// each triplet whose core slot is filled. 0 when the core cannot be had.
ULONG BuildDrvFnList(DRVFN* out);

bool IsDriverEnabled();
// Lets go of the core that the DRVFN list kept loaded for the first driver instance.
void ReleaseHeldCore();
ULONG GetKeptEngineVersion();
// Guards re-enabling and the PDEV reference counts of the instances.
std::mutex& InstanceOperationsLock();

// The folder every module of the driver is loaded from (a Windows path ending in a
// backslash): at first "\SystemRoot\system32\spool\drivers\w32x86\3\", then the
// DLL's own folder.
const WCHAR* GetDriverDirectory();
void SetDriverDirectoryFromModule(HMODULE module);
// Sets the folder from a Windows path; FALSE (nothing changed) when it does not fit.
BOOL SetDriverDirectory(LPCWSTR directory);

// A module of the driver folder, loaded with LoadLibraryW or with EngLoadModule;
// NULL for a NULL or empty name or a path that does not fit in MAX_PATH characters.
HMODULE LoadDriverModule(LPCWSTR fileName);
HANDLE EngLoadDriverModule(LPCWSTR fileName);

// What the DLL does at process attach and detach.
void OnGraphicsDllAttach(HMODULE module);
void OnGraphicsDllDetach();

// ---------------------------------------------------------------- the graphics-side instance
// The side description the DLL builds its instances with; hOwnModule is the DLL.
DriverInstanceHost MakeGraphicsHost(HMODULE ownModule);
// The graphics side's step of instance building: the core (twice), and the recorder
// when the model has a job-finishing descriptor.
HRESULT LoadGraphicsModules(DriverInstance* instance);
void InstallGraphicsSlots(DriverInstance* instance);
LONG WINAPI EvaluateScriptViaCore(DriverInstance* instance, const ConditionScript* script, BYTE* bufferA,
                                  BYTE* bufferB, LONG parameter);
// Slot 54 on this side.
LONG WINAPI AnswerJobQuery(DriverInstance* instance, void* pdev, void* devmode, void* reserved, LONG kind,
                           void* answer);
// Slot 55 on this side: answers event 41, the metrics check of device-font matching
// (mdlib/FontMetricsQuery.h), and no other event.
LONG WINAPI AnswerGraphicsEvent(DriverInstance* instance, void* context, DWORD reserved, LONG eventId, void* frame,
                                DWORD cbFrame);
// The score of a printer font standing in for a TrueType face: -1 when their classes
// (serif, sans serif, script, symbol; fixed or proportional pitch) differ or their
// average widths differ by more than 1/kStandInWidthTolerance of the printer font's,
// else 1000 less the difference in thousandths. The printer's fonts and the faces of
// the same metrics (Liberation, URW) agree to 0.1 %; the nearest face of other
// metrics (DejaVu Sans to AvantGarde-Book) differs by 4 %. Where the summaries carry
// their characters' widths, each must agree within kStandInGlyphTolerance
// ten-thousandths of the em as well (the faces of the same metrics agree to a quarter
// of a thousandth; a face whose widths could not be read stands in for nothing); the
// average alone would let through faces that set a line at other lengths.
inline constexpr LONG kStandInWidthTolerance = 50;  // 2 %
inline constexpr LONG kStandInGlyphTolerance = 10;  // a thousandth of the em
struct FontMetricsSummary;
LONG ScoreFontStandIn(const FontMetricsSummary& trueType, const FontMetricsSummary& device);
// Escapes 15206 and 15212, and 15234.
ULONG ForwardQueryEscape(PsPdevHead* pdev, ULONG iEsc, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut);
ULONG StoreAppInfoEscape(ULONG cjIn, PVOID pvIn, PsPdevHead* pdev);
// Clears fEMFEnabled in the DEVMODE when the overlay capture file cannot be read.
void CheckMacroFileAtEnable(DriverInstance* instance, DEVMODEW* devmode, HANDLE hPrinter);
// The first cached instance of this side, or NULL; whether any has PDEVs left.
DriverInstance* FirstCachedInstance();
bool AnyInstanceReferenced();

// The recorder's table: slots read by this DLL.
enum JfFuncTableSlot : int {
  JFS_EnablePDEV = 0,
  JFS_ResetPDEV = 1,
  JFS_DisableDriver = 30,
};
inline void* JfFuncTableSlot(const JfFuncTable* table, int slot) {
  return table ? reinterpret_cast<void* const*>(table)[slot] : nullptr;
}

// ---------------------------------------------------------------- escapes
enum GraphicsDllEscape : ULONG {
  ESC_COMMIT_JOB_DATA = 15030,
};
inline constexpr ULONG kAppInfoEscapeSize = 144;

// ---------------------------------------------------------------- PDEVs and drawing events
// The replay marker of a DEVMODE: a display field flagged and "QJX DSPL" at byte 180.
inline constexpr char kReplayMarker[8] = {'Q', 'J', 'X', ' ', 'D', 'S', 'P', 'L'};
inline constexpr DWORD kReplayMarkerOffset = 180;
bool HasReplayMarker(const DEVMODEW* devmode);

// The live PDEVs of the process: added at enable, removed at disable.
void RegisterPdev(PsPdevHead* pdev);
void UnregisterPdev(PsPdevHead* pdev);
// A registered PDEV with the signature, or NULL (the last error is not touched).
PsPdevHead* FindLivePdev(DHPDEV dhpdev);
// The PDEV the calling thread's last wrapper worked on, while it lives.
PsPdevHead* GetCurrentPdev();
void SetCurrentPdev(PsPdevHead* pdev);
// A valid PDEV becomes the current one; the answer is the current PDEV's instance.
DriverInstance* GetCurrentInstance(DHPDEV dhpdev);

// Drawing events through the instance's event hook (slot 55).
enum DrawingEventId : LONG {
  DRAWEVT_QUERY = 0,
  DRAWEVT_BITBLT = 7,
  DRAWEVT_COPYBITS = 9,
  DRAWEVT_FILLPATH = 11,
  DRAWEVT_PAINT = 13,
  DRAWEVT_STRETCHBLT = 15,
  DRAWEVT_STROKEPATH = 17,
  DRAWEVT_STROKEANDFILLPATH = 19,
  DRAWEVT_TEXTOUT = 21,
  DRAWEVT_ALPHABLEND = 26,
  DRAWEVT_GRADIENTFILL = 28,
  DRAWEVT_PLGBLT = 30,
  DRAWEVT_STRETCHBLTROP = 32,
  DRAWEVT_TRANSPARENTBLT = 34,
};
enum DrawingEventFlags : ULONG_PTR {
  EVF_PRE = 0x1,
  EVF_RESULT_SET = 0x2,
  EVF_RESULT_TRUE = 0x4,
  EVF_SKIP_CALL = 0x8,
  EVF_ARGS_CHANGED = 0x10,
};
// The flags, then the DDI arguments in DDI order; every slot holds a pointer or a
// number at full pointer width.
inline constexpr int kMaxDrawingEventArgs = 13;
struct DrawingEventFrame {
  ULONG_PTR flags;
  ULONG_PTR args[kMaxDrawingEventArgs];
};
// The index of an event id in fHookWanted (-1 for an id without a flag).
int HookWantedIndex(LONG eventId);
BOOL CallEventHook(PsPdevHead* pdev, LONG eventId, DrawingEventFrame* frame);
void QueryEventHooks(PsPdevHead* pdev);

// ---------------------------------------------------------------- the wrappers
DHPDEV WINAPI DrvEnablePDEV(DEVMODEW* pdm, LPWSTR pwszLogAddress, ULONG cPat, HSURF* phsurfPatterns, ULONG cjCaps,
                            ULONG* pdevcaps, ULONG cjDevInfo, DEVINFO* pdi, HDEV hdev, LPWSTR pwszDeviceName,
                            HANDLE hDriver);
BOOL WINAPI DrvResetPDEV(DHPDEV dhpdevOld, DHPDEV dhpdevNew);
VOID WINAPI DrvCompletePDEV(DHPDEV dhpdev, HDEV hdev);
VOID WINAPI DrvDisablePDEV(DHPDEV dhpdev);
HSURF WINAPI DrvEnableSurface(DHPDEV dhpdev);
VOID WINAPI DrvDisableSurface(DHPDEV dhpdev);
BOOL WINAPI DrvTextOut(SURFOBJ* pso, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco, RECTL* prclExtra, RECTL* prclOpaque,
                       BRUSHOBJ* pboFore, BRUSHOBJ* pboOpaque, POINTL* pptlOrg, MIX mix);
PIFIMETRICS WINAPI DrvQueryFont(DHPDEV dhpdev, ULONG_PTR iFile, ULONG iFace, ULONG_PTR* pid);
PVOID WINAPI DrvQueryFontTree(DHPDEV dhpdev, ULONG_PTR iFile, ULONG iFace, ULONG iMode, ULONG_PTR* pid);
LONG WINAPI DrvQueryFontData(DHPDEV dhpdev, FONTOBJ* pfo, ULONG iMode, HGLYPH hg, GLYPHDATA* pgd, PVOID pv,
                             ULONG cjSize);
ULONG WINAPI DrvGetGlyphMode(DHPDEV dhpdev, FONTOBJ* pfo);
BOOL WINAPI DrvQueryAdvanceWidths(DHPDEV dhpdev, FONTOBJ* pfo, ULONG iMode, HGLYPH* phg, PVOID pvWidths,
                                  ULONG cGlyphs);
BOOL WINAPI DrvStartPage(SURFOBJ* pso);
BOOL WINAPI DrvStartDoc(SURFOBJ* pso, LPWSTR pwszDocName, DWORD dwJobId);
BOOL WINAPI DrvEndDoc(SURFOBJ* pso, FLONG fl);
BOOL WINAPI DrvSendPage(SURFOBJ* pso);
BOOL WINAPI DrvStartBanding(SURFOBJ* pso, POINTL* pptl);
BOOL WINAPI DrvNextBand(SURFOBJ* pso, POINTL* pptl);
BOOL WINAPI DrvRealizeBrush(BRUSHOBJ* pbo, SURFOBJ* psoTarget, SURFOBJ* psoPattern, SURFOBJ* psoMask, XLATEOBJ* pxlo,
                            ULONG iHatch);
ULONG WINAPI DrvDitherColor(DHPDEV dhpdev, ULONG iMode, ULONG rgb, ULONG* pul);
ULONG WINAPI DrvEscape(SURFOBJ* pso, ULONG iEsc, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut);
ULONG WINAPI DrvDrawEscape(SURFOBJ* pso, ULONG iEsc, CLIPOBJ* pco, RECTL* prcl, ULONG cjIn, PVOID pvIn);
BOOL WINAPI DrvBitBlt(SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo,
                      RECTL* prclTrg, POINTL* pptlSrc, POINTL* pptlMask, BRUSHOBJ* pbo, POINTL* pptlBrush,
                      ROP4 rop4);
BOOL WINAPI DrvStretchBlt(SURFOBJ* psoDest, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo,
                          COLORADJUSTMENT* pca, POINTL* pptlHTOrg, RECTL* prclDest, RECTL* prclSrc, POINTL* pptlMask,
                          ULONG iMode);
BOOL WINAPI DrvCopyBits(SURFOBJ* psoDest, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclDest,
                        POINTL* pptlSrc);
BOOL WINAPI DrvPaint(SURFOBJ* pso, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* pptlBrushOrg, MIX mix);
BOOL WINAPI DrvStrokePath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo, BRUSHOBJ* pbo,
                          POINTL* pptlBrushOrg, LINEATTRS* plineattrs, MIX mix);
BOOL WINAPI DrvFillPath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* pptlBrushOrg, MIX mix,
                        FLONG flOptions);
BOOL WINAPI DrvStrokeAndFillPath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo, BRUSHOBJ* pboStroke,
                                 LINEATTRS* plineattrs, BRUSHOBJ* pboFill, POINTL* pptlBrushOrg, MIX mixFill,
                                 FLONG flOptions);
ULONG WINAPI DrvFontManagement(SURFOBJ* pso, FONTOBJ* pfo, ULONG iMode, ULONG cjIn, PVOID pvIn, ULONG cjOut,
                               PVOID pvOut);
BOOL WINAPI DrvQuerySpoolType(DHPDEV dhpdev, LPWSTR pwchType);
BOOL WINAPI DrvAlphaBlend(SURFOBJ* psoDest, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclDest,
                          RECTL* prclSrc, BLENDOBJ* pBlendObj);
BOOL WINAPI DrvGradientFill(SURFOBJ* pso, CLIPOBJ* pco, XLATEOBJ* pxlo, TRIVERTEX* pVertex, ULONG nVertex,
                            PVOID pMesh, ULONG nMesh, RECTL* prclExtents, POINTL* pptlDitherOrg, ULONG ulMode);
BOOL WINAPI DrvIcmCheckBitmapBits(DHPDEV dhpdev, HANDLE hColorTransform, SURFOBJ* pso, PBYTE paResults);
HANDLE WINAPI DrvIcmCreateColorTransform(DHPDEV dhpdev, PVOID pLogColorSpace, PVOID pvSourceProfile,
                                         ULONG cjSourceProfile, PVOID pvDestProfile, ULONG cjDestProfile,
                                         PVOID pvTargetProfile, ULONG cjTargetProfile, DWORD dwReserved);
BOOL WINAPI DrvIcmDeleteColorTransform(DHPDEV dhpdev, HANDLE hcmXform);
BOOL WINAPI DrvPlgBlt(SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ* psoMsk, CLIPOBJ* pco, XLATEOBJ* pxlo,
                      COLORADJUSTMENT* pca, POINTL* pptlBrushOrg, POINTFIX* pptfx, RECTL* prcl, POINTL* pptl,
                      ULONG iMode);
BOOL WINAPI DrvQueryDeviceSupport(SURFOBJ* pso, XLATEOBJ* pxlo, XFORMOBJ* pxo, ULONG iType, ULONG cjIn, PVOID pvIn,
                                  ULONG cjOut, PVOID pvOut);
ULONG WINAPI DrvQueryPerBandInfo(SURFOBJ* pso, PERBANDINFO* pbi);
BOOL WINAPI DrvStretchBltROP(SURFOBJ* psoDest, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo,
                             COLORADJUSTMENT* pca, POINTL* pptlHTOrg, RECTL* prclDest, RECTL* prclSrc,
                             POINTL* pptlMask, ULONG iMode, BRUSHOBJ* pbo, DWORD rop4);
BOOL WINAPI DrvTransparentBlt(SURFOBJ* psoDst, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclDst,
                              RECTL* prclSrc, ULONG iTransColor, ULONG ulReserved);
