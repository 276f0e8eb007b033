// The DLL's exports, the DRVFN list built from the core's table, and the driver
// folder every module is loaded from.
#include <atomic>
#include <cstring>

#include "GraphicsDll.h"

namespace {

// The wrappers differ in signature, so each address goes through void* to become the one PFN type
// that DdiHook and DRVFN store.
#define HOOK(slot, index, wrapper) DdiHook{slot, index, reinterpret_cast<PFN>(reinterpret_cast<void*>(&wrapper))}

std::atomic<ULONG> g_engineVersion{0};
std::atomic<bool> g_enabled{false};
// DrvEnableDriver hands out a pointer to this array, so it has to outlive that call. Each enable
// that passes a record refills it in place.
DRVFN g_drvfn[kDdiHookCount];
// The core as the DRVFN list loaded it, held until a driver instance has loaded it
// for its PDEVs (or the driver is disabled): a module that stays loaded in between
// is not mapped and relocated a second time.
std::atomic<HMODULE> g_heldCore{nullptr};

// Takes over the caller's reference to the core: it is either parked in g_heldCore or given back
// at once, so at most one is held.
void HoldCore(HMODULE core) {
  HMODULE none = nullptr;
  if (!g_heldCore.compare_exchange_strong(none, core)) FreeLibrary(core);  // held already
}

}  // namespace

// The exchange empties the slot before the free, so one reference cannot be freed twice and a
// repeated call does nothing. LoadGraphicsModules calls this only after its own load of the core
// has succeeded, which keeps the module mapped throughout.
void ReleaseHeldCore() {
  if (HMODULE core = g_heldCore.exchange(nullptr)) FreeLibrary(core);
}

namespace {

// Must end in a backslash, because DriverModulePath appends the file name directly.
WCHAR g_driverDirectory[MAX_PATH] = u"\\SystemRoot\\system32\\spool\\drivers\\w32x86\\3\\";

// The path of a module of the driver folder; FALSE when it does not fit.
BOOL DriverModulePath(LPCWSTR fileName, WCHAR (&path)[MAX_PATH]) {
  if (fileName == nullptr || fileName[0] == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const size_t dirLength = std::char_traits<WCHAR>::length(g_driverDirectory);
  const size_t nameLength = std::char_traits<WCHAR>::length(fileName);
  // The >= keeps room for the terminator. With the initial folder of 44 characters and MAX_PATH at
  // 260, a name of 215 characters fits (259 in all) and one of 216 is refused.
  if (dirLength + nameLength >= MAX_PATH) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return FALSE;
  }
  std::memcpy(path, g_driverDirectory, dirLength * sizeof(WCHAR));
  std::memcpy(path + dirLength, fileName, (nameLength + 1) * sizeof(WCHAR));
  return TRUE;
}

typedef PsFuncTable* (WINAPI* PFN_GetCoreFuncTable)(HANDLE hModule);

}  // namespace

// The row order only sets the order of the DRVFN list, since each row carries its own slot and
// index. The row count must equal kDdiHookCount: a missing row would leave a zeroed entry with a
// null wrapper. DrvDisableDriver is listed when the core fills its PSF_ReleaseCoreGlobals slot.
const DdiHook g_DdiHookTable[kDdiHookCount] = {
    HOOK(PSF_EnablePDEV, INDEX_DrvEnablePDEV, DrvEnablePDEV),
    HOOK(PSF_ResetPDEV, INDEX_DrvResetPDEV, DrvResetPDEV),
    HOOK(PSF_CompletePDEV, INDEX_DrvCompletePDEV, DrvCompletePDEV),
    HOOK(PSF_DisablePDEV, INDEX_DrvDisablePDEV, DrvDisablePDEV),
    HOOK(PSF_EnableSurface, INDEX_DrvEnableSurface, DrvEnableSurface),
    HOOK(PSF_DisableSurface, INDEX_DrvDisableSurface, DrvDisableSurface),
    HOOK(PSF_TextOut, INDEX_DrvTextOut, DrvTextOut),
    HOOK(PSF_QueryFont, INDEX_DrvQueryFont, DrvQueryFont),
    HOOK(PSF_QueryFontTree, INDEX_DrvQueryFontTree, DrvQueryFontTree),
    HOOK(PSF_QueryFontData, INDEX_DrvQueryFontData, DrvQueryFontData),
    HOOK(PSF_GetGlyphMode, INDEX_DrvGetGlyphMode, DrvGetGlyphMode),
    HOOK(PSF_QueryAdvanceWidths, INDEX_DrvQueryAdvanceWidths, DrvQueryAdvanceWidths),
    HOOK(PSF_StartPage, INDEX_DrvStartPage, DrvStartPage),
    HOOK(PSF_StartDoc, INDEX_DrvStartDoc, DrvStartDoc),
    HOOK(PSF_EndDoc, INDEX_DrvEndDoc, DrvEndDoc),
    HOOK(PSF_SendPage, INDEX_DrvSendPage, DrvSendPage),
    HOOK(PSF_StartBanding, INDEX_DrvStartBanding, DrvStartBanding),
    HOOK(PSF_NextBand, INDEX_DrvNextBand, DrvNextBand),
    HOOK(PSF_RealizeBrush, INDEX_DrvRealizeBrush, DrvRealizeBrush),
    HOOK(PSF_DitherColor, INDEX_DrvDitherColor, DrvDitherColor),
    HOOK(PSF_Escape, INDEX_DrvEscape, DrvEscape),
    HOOK(PSF_DrawEscape, INDEX_DrvDrawEscape, DrvDrawEscape),
    HOOK(PSF_BitBlt, INDEX_DrvBitBlt, DrvBitBlt),
    HOOK(PSF_StretchBlt, INDEX_DrvStretchBlt, DrvStretchBlt),
    HOOK(PSF_CopyBits, INDEX_DrvCopyBits, DrvCopyBits),
    HOOK(PSF_Paint, INDEX_DrvPaint, DrvPaint),
    HOOK(PSF_StrokePath, INDEX_DrvStrokePath, DrvStrokePath),
    HOOK(PSF_FillPath, INDEX_DrvFillPath, DrvFillPath),
    HOOK(PSF_StrokeAndFillPath, INDEX_DrvStrokeAndFillPath, DrvStrokeAndFillPath),
    HOOK(PSF_FontManagement, INDEX_DrvFontManagement, DrvFontManagement),
    HOOK(PSF_QuerySpoolType, INDEX_DrvQuerySpoolType, DrvQuerySpoolType),
    HOOK(PSF_ReleaseCoreGlobals, INDEX_DrvDisableDriver, DrvDisableDriver),
    HOOK(PSF_AlphaBlend, INDEX_DrvAlphaBlend, DrvAlphaBlend),
    HOOK(PSF_GradientFill, INDEX_DrvGradientFill, DrvGradientFill),
    HOOK(PSF_IcmCheckBitmapBits, INDEX_DrvIcmCheckBitmapBits, DrvIcmCheckBitmapBits),
    HOOK(PSF_IcmCreateColorTransform, INDEX_DrvIcmCreateColorTransform, DrvIcmCreateColorTransform),
    HOOK(PSF_IcmDeleteColorTransform, INDEX_DrvIcmDeleteColorTransform, DrvIcmDeleteColorTransform),
    HOOK(PSF_PlgBlt, INDEX_DrvPlgBlt, DrvPlgBlt),
    HOOK(PSF_QueryDeviceSupport, INDEX_DrvQueryDeviceSupport, DrvQueryDeviceSupport),
    HOOK(PSF_QueryPerBandInfo, INDEX_DrvQueryPerBandInfo, DrvQueryPerBandInfo),
    HOOK(PSF_StretchBltROP, INDEX_DrvStretchBltROP, DrvStretchBltROP),
    HOOK(PSF_TransparentBlt, INDEX_DrvTransparentBlt, DrvTransparentBlt),
};

bool IsDriverEnabled() { return g_enabled.load(); }
ULONG GetKeptEngineVersion() { return g_engineVersion.load(); }

std::mutex& InstanceOperationsLock() {
  static std::mutex lock;
  return lock;
}

const WCHAR* GetDriverDirectory() { return g_driverDirectory; }

// The caller supplies the trailing backslash; it is neither checked nor added here.
BOOL SetDriverDirectory(LPCWSTR directory) {
  if (directory == nullptr) return FALSE;
  const size_t n = std::char_traits<WCHAR>::length(directory);
  if (n >= MAX_PATH) return FALSE;
  std::memcpy(g_driverDirectory, directory, (n + 1) * sizeof(WCHAR));
  return TRUE;
}

void SetDriverDirectoryFromModule(HMODULE module) {
  WCHAR path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(module, path, MAX_PATH);
  // GetModuleFileNameW returns 0 on failure and the buffer size when it truncates; both leave the
  // folder as it was.
  if (n == 0 || n >= MAX_PATH) return;
  // Finds the end of the folder part, backslash included. For C:\d\a.dll, n is 10 and cut stops at
  // 5, so the path is shortened to C:\d\.
  DWORD cut = n;
  while (cut > 0 && path[cut - 1] != u'\\') --cut;
  if (cut == 0) return;  // no folder in the path: keep the one there is
  path[cut] = 0;
  SetDriverDirectory(path);
}

HMODULE LoadDriverModule(LPCWSTR fileName) {
  WCHAR path[MAX_PATH];
  return DriverModulePath(fileName, path) ? LoadLibraryW(path) : nullptr;
}

HANDLE EngLoadDriverModule(LPCWSTR fileName) {
  WCHAR path[MAX_PATH];
  return DriverModulePath(fileName, path) ? EngLoadModule(path) : nullptr;
}

// Only the first model's core is asked, so its filled slots decide the list for the whole process.
ULONG BuildDrvFnList(DRVFN* out) {
  const ModelDescriptor* model = g_ModelTable.dwModelCount ? g_ModelTable.pEntries[0].pDescriptor : nullptr;
  if (model == nullptr || model->pModuleTable == nullptr || model->dwModuleCount <= MS_PsCore) return 0;
  const WCHAR* coreName = model->pModuleTable[MS_PsCore].pszFileName;
  HMODULE core = LoadDriverModule(coreName);
  // The core is loaded twice: the LoadLibraryW handle serves to find the export, and the
  // EngLoadModule handle is the one the export is given. If either load fails, table stays null,
  // and the clean-up below still frees the other.
  HANDLE coreForTable = EngLoadDriverModule(coreName);
  PsFuncTable* table = nullptr;
  if (core && coreForTable) {
    auto get = reinterpret_cast<PFN_GetCoreFuncTable>(reinterpret_cast<void*>(GetProcAddress(core, "GetFuncTable")));
    if (get) table = get(coreForTable);
  }
  // Empty slots are skipped without a gap, so an entry's position in out need not match its row in
  // g_DdiHookTable.
  ULONG count = 0;
  if (table) {
    for (const DdiHook& hook : g_DdiHookTable)
      if (PsFuncTableSlot(table, static_cast<int>(hook.dwCoreSlot)) != nullptr)
        out[count++] = DRVFN{hook.dwDdiIndex, hook.pfnWrapper};
    // The core set up its process-wide state for the table; nothing uses it yet.
    if (table->pfnReleaseCoreGlobals) table->pfnReleaseCoreGlobals();
  }
  // The table must not be used from here on; the core's release function had to run while both
  // loads were still in place.
  if (coreForTable) EngFreeModule(coreForTable);
  // A usable list passes the reference on to HoldCore; with an empty one it ends here.
  if (core && count > 0) HoldCore(core);
  else if (core) FreeLibrary(core);
  return count;
}

BOOL WINAPI DrvEnableDriver(ULONG iEngineVersion, ULONG cj, DRVENABLEDATA* pded) {
  if (iEngineVersion < DDI_DRIVER_VERSION_NT4) {
    SetLastError(ERROR_BAD_DRIVER_LEVEL);
    return FALSE;
  }
  g_engineVersion = iEngineVersion;
  // A null record skips the list, yet the driver still counts as enabled.
  if (pded != nullptr) {
    // The whole record is written: its two words and the list pointer.
    if (cj < sizeof(DRVENABLEDATA)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    const ULONG count = BuildDrvFnList(g_drvfn);
    pded->c = count;
    pded->iDriverVersion = DDI_DRIVER_VERSION_NT5;
    pded->pdrvfn = g_drvfn;
    // The record has been filled in even on this failure, with a count of 0, and g_enabled keeps
    // its earlier value.
    if (count == 0) return FALSE;
  }
  g_enabled = true;
  return TRUE;
}

// Safe to repeat: once g_enabled is false, a further call returns at once. The recorder and the
// core are told through the first cached instance alone, and before the instances are released,
// because their tables are reached through it.
VOID WINAPI DrvDisableDriver(VOID) {
  if (!g_enabled.load()) return;
  if (DriverInstance* first = FirstCachedInstance()) {
    if (auto jfDisable = reinterpret_cast<PFN_DrvDisableDriver>(
            JfFuncTableSlot(first->pRecorderTable, JFS_DisableDriver)))
      jfDisable();
    if (first->pCoreTable && first->pCoreTable->pfnReleaseCoreGlobals) first->pCoreTable->pfnReleaseCoreGlobals();
    ReleaseAllDriverInstances();
  }
  // Still needed when no instance ever loaded the core, since then nothing else has let go of the
  // held reference.
  ReleaseHeldCore();
  g_enabled = false;
}

BOOL WINAPI DrvQueryDriverInfo(DWORD dwMode, PVOID pBuffer, DWORD cbBuf, PDWORD pcbNeeded) {
  if (dwMode != DRVQUERY_USERMODE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The size is reported before the buffer is checked, so a call with a null buffer learns that 4
  // bytes are needed although it fails. A wrong mode leaves *pcbNeeded untouched.
  if (pcbNeeded) *pcbNeeded = sizeof(DWORD);
  if (pBuffer == nullptr || cbBuf < sizeof(DWORD)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  const DWORD userMode = 1;
  std::memcpy(pBuffer, &userMode, sizeof userMode);
  return TRUE;
}

void OnGraphicsDllAttach(HMODULE module) { SetDriverDirectoryFromModule(module); }

void OnGraphicsDllDetach() {
  if (g_enabled.load()) DrvDisableDriver();
  // BuildDrvFnList can leave the core held without the driver being enabled, so the release is
  // repeated here; after DrvDisableDriver it finds nothing to free.
  ReleaseHeldCore();
}
