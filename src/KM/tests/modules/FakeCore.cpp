// A small stand-in for the PostScript core: the same filled slots as the real table,
// PDEVs laid out as the core's, and every call written to the debug output as
// "core: <call>" so that tests can read the order of the calls.
#include <qz/exports.h>
#include <qz/platform.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "PsCoreShared.h"
#include "mdlib/ConditionScript.h"
#include "mdlib/DriverInstance.h"

namespace {

// One allocation holds this struct and, right behind it, two settings areas of equal size. The
// shared head comes first so that other modules can read a DHPDEV as a PsPdevHead; the two handles
// after it belong to this module.
struct FakePdev {
  PsPdevHead pdev;
  HDEV hdev;
  HSURF hsurf;
};

void Log(const std::string& line) { OutputDebugStringW(qz::Widen("core: " + line).c_str()); }

// Number of EnablePDEV calls still to be refused; each refused call takes one off, and at zero or
// below calls succeed.
LONG g_failEnable = 0;

FakePdev* Of(DHPDEV dhpdev) { return reinterpret_cast<FakePdev*>(dhpdev); }
// Gives null both for a null surface and for a surface without a PDEV, so callers that may see
// either must test the result.
FakePdev* Of(SURFOBJ* pso) { return pso ? Of(pso->dhpdev) : nullptr; }
// Tells the log whether the PDEV's psoCurrent already pointed to this surface when the call
// arrived, so a test can see if the caller set it beforehand. A null surface or PDEV adds nothing
// to the line.
std::string Current(SURFOBJ* pso) {
  FakePdev* p = Of(pso);
  return p && p->pdev.psoCurrent == pso ? " current" : "";
}

DHPDEV WINAPI FakeEnablePDEV(DriverInstance* inst, DEVMODEW* pdm, LPWSTR, ULONG, HSURF*, ULONG, ULONG*, ULONG, DEVINFO*,
                         HDEV, LPWSTR, HANDLE hDriver) {
  // The refusal comes before the allocation, so a failed call leaves nothing to free. After a
  // count of 2, two calls return null and the third builds a PDEV.
  if (g_failEnable > 0) {
    --g_failEnable;
    Log("EnablePDEV failed");
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  const DWORD size = inst->dwSettingsSize;
  // With a settings size of 1000, the current settings start at sizeof(FakePdev) and the previous
  // ones 1000 bytes later. The zero fill matters: hsurf must be null until a surface exists, and
  // psoCurrent and fJobDataCommitted must start clear for the log suffixes to mean anything.
  auto* p = static_cast<FakePdev*>(std::calloc(1, sizeof(FakePdev) + 2 * size));
  std::memcpy(p->pdev.dwSignature, kPsPdevSignature, 4);
  p->pdev.pInstance = inst;
  p->pdev.pFuncTable = nullptr;  // the graphics DLL fills it
  // Offsets count from the start of the block, while pSettings is the address of the same first
  // area; a change to the layout has to touch both.
  p->pdev.dwSettingsOffset = sizeof(FakePdev);
  p->pdev.cbSettings = size;
  p->pdev.dwPrevSettingsOffset = sizeof(FakePdev) + size;
  p->pdev.pSettings = reinterpret_cast<BYTE*>(p) + sizeof(FakePdev);
  p->pdev.hPrinter = hDriver;
  p->pdev.iPdevMode = 99;
  // Defaults go in first and the caller's DEVMODE is merged over them; the other order would wipe
  // out the caller's choices. The length covers the public and the private part, so 220 and 1000
  // give 1220. Without a DEVMODE or a merge function the defaults stand.
  std::memcpy(p->pdev.pSettings, inst->pDefaultSettings, size);
  if (pdm && inst->pfnMergeDevmode)
    inst->pfnMergeDevmode(inst, p->pdev.pSettings, pdm, DWORD(pdm->dmSize) + pdm->dmDriverExtra);
  Log("EnablePDEV");
  return reinterpret_cast<DHPDEV>(p);
}
BOOL WINAPI FakeResetPDEV(DHPDEV, DHPDEV) {
  Log("ResetPDEV");
  return TRUE;
}
VOID WINAPI FakeCompletePDEV(DHPDEV dhpdev, HDEV hdev) {
  // FakeEnableSurface associates the new surface with this handle, so this call has to come before
  // it.
  Of(dhpdev)->hdev = hdev;
  Log("CompletePDEV");
}
VOID WINAPI FakeDisablePDEV(DHPDEV dhpdev) {
  Log("DisablePDEV");
  FakePdev* p = Of(dhpdev);
  // Filling the head before the release makes a stale pointer likelier to show 0xDD bytes than
  // believable old values. The surface is not deleted here, so FakeDisableSurface, which reads
  // this block, has to run earlier.
  std::memset(p, 0xDD, sizeof(PsPdevHead));
  std::free(p);
}
HSURF WINAPI FakeEnableSurface(DHPDEV dhpdev) {
  FakePdev* p = Of(dhpdev);
  // The PDEV's own address doubles as the DHSURF. The association below passes no hook flags.
  p->hsurf = EngCreateDeviceSurface(reinterpret_cast<DHSURF>(p), SIZEL{100, 100}, BMF_24BPP);
  EngAssociateSurface(p->hsurf, p->hdev, 0);
  Log("EnableSurface");
  return p->hsurf;
}
VOID WINAPI FakeDisableSurface(DHPDEV dhpdev) {
  FakePdev* p = Of(dhpdev);
  // Clearing the handle afterwards lets a second call skip the deletion, though it still writes
  // its log line.
  if (p->hsurf) EngDeleteSurface(p->hsurf);
  p->hsurf = nullptr;
  Log("DisableSurface");
}
BOOL WINAPI FakeTextOut(SURFOBJ* pso, STROBJ*, FONTOBJ*, CLIPOBJ*, RECTL*, RECTL*, BRUSHOBJ*, BRUSHOBJ*, POINTL*,
                    MIX mix) {
  Log("TextOut mix=" + std::to_string(mix));
  // A mix of 0xBAD is the only one answered with FALSE, which lets a caller provoke a failed
  // TextOut.
  return mix != 0xBAD;
}
PIFIMETRICS WINAPI FakeQueryFont(DHPDEV, ULONG_PTR, ULONG, ULONG_PTR*) { return nullptr; }
PVOID WINAPI FakeQueryFontTree(DHPDEV, ULONG_PTR, ULONG, ULONG, ULONG_PTR*) {
  Log("QueryFontTree");
  return nullptr;
}
LONG WINAPI FakeQueryFontData(DHPDEV, FONTOBJ*, ULONG, HGLYPH, GLYPHDATA*, PVOID, ULONG) { return FD_ERROR; }
ULONG WINAPI FakeGetGlyphMode(DHPDEV, FONTOBJ*) { return FO_GLYPHBITS; }
BOOL WINAPI FakeQueryAdvanceWidths(DHPDEV, FONTOBJ*, ULONG, HGLYPH*, PVOID, ULONG) { return FALSE; }
BOOL WINAPI FakeStartDoc(SURFOBJ* pso, LPWSTR, DWORD jobId) {
  Log("StartDoc " + std::to_string(jobId) + Current(pso));
  return TRUE;
}
BOOL WINAPI FakeStartPage(SURFOBJ* pso) {
  FakePdev* p = Of(pso);
  // Reads the PDEV directly, so the surface must carry one. The suffix shows whether
  // fJobDataCommitted was set before the page began.
  Log(std::string("StartPage") + Current(pso) + (p->pdev.fJobDataCommitted ? " committed" : ""));
  return TRUE;
}
BOOL WINAPI FakeSendPage(SURFOBJ* pso) {
  Log("SendPage" + Current(pso));
  return TRUE;
}
BOOL WINAPI FakeEndDoc(SURFOBJ* pso, FLONG) {
  Log("EndDoc" + Current(pso));
  return TRUE;
}
BOOL WINAPI FakeBanding(SURFOBJ* pso, POINTL*) {
  Log("Banding" + Current(pso));
  return TRUE;
}
ULONG WINAPI FakeEscape(SURFOBJ* pso, ULONG iEsc, ULONG, PVOID, ULONG, PVOID) {
  // A surface object without an engine handle is marked as local; a null surface gets no mark. The
  // fixed answer 77 lets a caller check that the result was passed back unchanged.
  Log("Escape " + std::to_string(iEsc) + (pso && pso->hsurf == nullptr ? " local" : ""));
  return 77;
}
ULONG WINAPI FakeDrawEscape(SURFOBJ*, ULONG, CLIPOBJ*, RECTL*, ULONG, PVOID) { return 0; }
BOOL WINAPI FakeRealizeBrush(BRUSHOBJ*, SURFOBJ*, SURFOBJ*, SURFOBJ*, XLATEOBJ*, ULONG) { return FALSE; }
ULONG WINAPI FakeDitherColor(DHPDEV, ULONG, ULONG, ULONG*) { return DCR_HALFTONE; }
BOOL WINAPI FakeBitBlt(SURFOBJ*, SURFOBJ*, SURFOBJ*, CLIPOBJ*, XLATEOBJ*, RECTL*, POINTL*, POINTL*, BRUSHOBJ*, POINTL*,
                   ROP4) {
  Log("BitBlt");
  return TRUE;
}
BOOL WINAPI FakeStretchBlt(SURFOBJ*, SURFOBJ*, SURFOBJ*, CLIPOBJ*, XLATEOBJ*, COLORADJUSTMENT*, POINTL*, RECTL*, RECTL*,
                       POINTL*, ULONG) {
  return TRUE;
}
BOOL WINAPI FakeCopyBits(SURFOBJ* dst, SURFOBJ* src, CLIPOBJ*, XLATEOBJ*, RECTL*, POINTL*) {
  // Only the destination is examined: without a PDEV there, or with no destination at all, the
  // line says "src".
  Log(std::string("CopyBits") + (dst && dst->dhpdev ? " dst" : " src"));
  return TRUE;
}
BOOL WINAPI FakePaint(SURFOBJ*, CLIPOBJ*, BRUSHOBJ*, POINTL*, MIX) {
  Log("Paint");
  return TRUE;
}
BOOL WINAPI FakeStrokePath(SURFOBJ*, PATHOBJ*, CLIPOBJ*, XFORMOBJ*, BRUSHOBJ*, POINTL*, LINEATTRS*, MIX) { return TRUE; }
BOOL WINAPI FakeFillPath(SURFOBJ*, PATHOBJ*, CLIPOBJ*, BRUSHOBJ*, POINTL*, MIX, FLONG) { return TRUE; }
BOOL WINAPI FakeStrokeAndFillPath(SURFOBJ*, PATHOBJ*, CLIPOBJ*, XFORMOBJ*, BRUSHOBJ*, LINEATTRS*, BRUSHOBJ*, POINTL*, MIX,
                              FLONG) {
  return TRUE;
}
// A lone literal is its own value; a condition on the settings does not hold here,
// so that no job asks for the job-finishing recorder.
INT32 WINAPI FakeEvaluate(DriverInstance*, const ConditionScript* script, BYTE*, BYTE*, INT32) {
  // A missing script counts as a condition that holds. Below, {5, OpEnd} gives 5 and {0, OpEnd}
  // gives 0, while anything longer gives 0.
  if (script == nullptr) return 1;
  return script[1] == OpEnd ? script[0] : 0;
}
ULONG WINAPI FakeFontManagement(SURFOBJ*, FONTOBJ*, ULONG iMode, ULONG, PVOID, ULONG, PVOID) {
  Log("FontManagement " + std::to_string(iMode));
  return 1;
}
LONG WINAPI FakeValidateJf(DriverInstance*, BYTE*, BYTE*, DWORD*) { return 0; }
VOID WINAPI FakeReleaseGlobals(VOID) { Log("ReleaseCoreGlobals"); }
BOOL WINAPI FakeGradientFill(SURFOBJ*, CLIPOBJ*, XLATEOBJ*, TRIVERTEX*, ULONG, PVOID, ULONG, RECTL*, POINTL*, ULONG) {
  return TRUE;
}
BOOL WINAPI FakeStretchBltROP(SURFOBJ*, SURFOBJ*, SURFOBJ*, CLIPOBJ*, XLATEOBJ*, COLORADJUSTMENT*, POINTL*, RECTL*, RECTL*,
                          POINTL*, ULONG, BRUSHOBJ*, DWORD) {
  return TRUE;
}

// Entries are matched to slots by position. StartPage and SendPage share a signature, so swapping
// them would still compile and only the log would show it. FakeBanding fills two neighbouring
// slots, whose calls therefore read alike. Callers receive the address of this one table, so a
// module that wants its own entries must change a copy, as JfEnablePDEV does.
PsFuncTable g_table = {
    FakeEnablePDEV, FakeResetPDEV, FakeCompletePDEV, FakeDisablePDEV, FakeEnableSurface, FakeDisableSurface, FakeTextOut, FakeQueryFont,
    FakeQueryFontTree, FakeQueryFontData, FakeGetGlyphMode, FakeQueryAdvanceWidths, FakeStartDoc, FakeStartPage, FakeSendPage, FakeEndDoc, FakeBanding,
    FakeBanding, FakeEscape, FakeDrawEscape, FakeRealizeBrush, FakeDitherColor, FakeBitBlt, FakeStretchBlt, FakeCopyBits, FakePaint, FakeStrokePath,
    FakeFillPath, FakeStrokeAndFillPath, FakeEvaluate, FakeFontManagement, nullptr, {}, FakeValidateJf, FakeReleaseGlobals, nullptr,
    FakeGradientFill, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, FakeStretchBltROP, nullptr, nullptr,
};

PsFuncTable* WINAPI GetFuncTable(HANDLE h) {
  // The handle the graphics DLL passes is the engine's, not a module handle.
  Log(std::string("GetFuncTable ") + (qz::KindOfHandle(h) == qz::HandleKind::Module ? "module" : "engine"));
  return &g_table;
}

// Test control: the next `count` EnablePDEV calls fail.
void FailNextEnable(LONG count) { g_failEnable = count; }

BOOL WINAPI FakeCoreMain(HINSTANCE, DWORD reason, LPVOID) {
  // Apart from the calls, so that the call order reads the same however the module came.
  if (reason == DLL_PROCESS_ATTACH) OutputDebugStringW(u"core entry: attach");
  if (reason == DLL_PROCESS_DETACH) OutputDebugStringW(u"core entry: detach");
  return TRUE;
}

}  // namespace

QZ_BEGIN_EXPORTS
  QZ_EXPORT("DllMain", FakeCoreMain),
  QZ_EXPORT("GetFuncTable", GetFuncTable),
  QZ_EXPORT("FakeCoreFailNextEnable", FailNextEnable),
QZ_END_EXPORTS
