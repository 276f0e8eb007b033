// The core's table of 62 entry points (its layout is shared with the modules that
// call the core) and the entries that fill it.
#pragma once

#include <windows.h>
#include <winddi.h>

#include "mdlib/ConditionScript.h"
#include "PsCoreShared.h"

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
// Both PDEVs exist during this call, which is the point where state can pass from the old one to
// the new.
BOOL WINAPI PsResetPDEV(DHPDEV dhpdevOld, DHPDEV dhpdevNew);
// Follows a successful PsEnablePDEV; hdev is GDI's own handle for the finished PDEV, the one that
// engine calls expect.
VOID WINAPI PsCompletePDEV(DHPDEV dhpdev, HDEV hdev);
VOID WINAPI PsDisablePDEV(DHPDEV dhpdev);
// A null handle means failure. GDI asks for the surface after PsCompletePDEV and releases it
// through PsDisableSurface before PsDisablePDEV.
HSURF WINAPI PsEnableSurface(DHPDEV dhpdev);
VOID WINAPI PsDisableSurface(DHPDEV dhpdev);
BOOL WINAPI PsTextOut(SURFOBJ* pso, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco, RECTL* prclExtra, RECTL* prclOpaque,
                      BRUSHOBJ* pboFore, BRUSHOBJ* pboOpaque, POINTL* pptlOrg, MIX mix);
PIFIMETRICS WINAPI PsQueryFont(DHPDEV dhpdev, ULONG_PTR iFile, ULONG iFace, ULONG_PTR* pid);
PVOID WINAPI PsQueryFontTree(DHPDEV dhpdev, ULONG_PTR iFile, ULONG iFace, ULONG iMode, ULONG_PTR* pid);
// The result is a byte count or FD_ERROR, hence the signed type. GDI can pass a null pv to learn
// the size before it supplies a buffer.
LONG WINAPI PsQueryFontData(DHPDEV dhpdev, FONTOBJ* pfo, ULONG iMode, HGLYPH hg, GLYPHDATA* pgd, PVOID pv,
                            ULONG cjSize);
// phg and pvWidths run in parallel, cGlyphs entries each.
BOOL WINAPI PsQueryAdvanceWidths(DHPDEV dhpdev, FONTOBJ* pfo, ULONG iMode, HGLYPH* phg, PVOID pvWidths,
                                 ULONG cGlyphs);
// A job runs PsStartDoc, then PsStartPage and PsSendPage for each page, then PsEndDoc, whose fl
// carries ED_ABORTDOC when the job is cancelled. Page geometry is worked out again at every
// StartDoc.
BOOL WINAPI PsStartDoc(SURFOBJ* pso, LPWSTR pwszDocName, DWORD dwJobId);
BOOL WINAPI PsStartPage(SURFOBJ* pso);
BOOL WINAPI PsSendPage(SURFOBJ* pso);
BOOL WINAPI PsEndDoc(SURFOBJ* pso, FLONG fl);
// Fills slots 16 and 17 alike, and no argument tells which slot the call came through.
BOOL WINAPI PsBanding(SURFOBJ* pso, POINTL* pptl);
ULONG WINAPI PsEscape(SURFOBJ* pso, ULONG iEsc, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut);
ULONG WINAPI PsDrawEscape(SURFOBJ* pso, ULONG iEsc, CLIPOBJ* pco, RECTL* prcl, ULONG cjIn, PVOID pvIn);
// GDI calls this from inside a drawing entry, when that entry asks for a realized brush through
// BRUSHOBJ_pvGetRbrush, so it can run in the middle of another call.
BOOL WINAPI PsRealizeBrush(BRUSHOBJ* pbo, SURFOBJ* psoTarget, SURFOBJ* psoPattern, SURFOBJ* psoMask, XLATEOBJ* pxlo,
                           ULONG iHatch);
// The low byte of rop4 applies where the mask is 1, the next byte where it is 0. For example,
// 0xAACC copies the source (0xCC) under set mask bits and keeps the destination (0xAA) elsewhere.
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
// Takes the driver instance, not a PDEV. No size comes with settings or record, so caller and
// callee must agree on both layouts.
LONG WINAPI ValidateJobFinishingSettings(DriverInstance* instance, BYTE* settings, BYTE* record,
                                         DWORD* pfDownloadingFont);
// ulMode decides whether pMesh holds nMesh rectangles or triangles; their members are indexes into
// pVertex and must stay below nVertex.
BOOL WINAPI PsGradientFill(SURFOBJ* pso, CLIPOBJ* pco, XLATEOBJ* pxlo, TRIVERTEX* pVertex, ULONG nVertex, PVOID pMesh,
                           ULONG nMesh, RECTL* prclExtents, POINTL* pptlDitherOrg, ULONG ulMode);
// Has the parameters of PsStretchBlt plus a brush and a rop4 at the end, so the two cannot share
// one slot.
BOOL WINAPI PsStretchBltROP(SURFOBJ* psoDest, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo,
                            COLORADJUSTMENT* pca, POINTL* pptlHTOrg, RECTL* prclDest, RECTL* prclSrc,
                            POINTL* pptlMask, ULONG iMode, BRUSHOBJ* pbo, DWORD rop4);
