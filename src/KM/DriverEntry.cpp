// The DLL's exports, the DRVFN list built from the core's table, and the driver
// folder every module is loaded from.
#include <atomic>
#include <cstring>

#include "GraphicsDll.h"

namespace {

#define HOOK(slot, index, wrapper) DdiHook{slot, index, reinterpret_cast<PFN>(reinterpret_cast<void*>(&wrapper))}

std::atomic<ULONG> g_engineVersion{0};
std::atomic<bool> g_enabled{false};
DRVFN g_drvfn[kDdiHookCount];
// The core as the DRVFN list loaded it, held until a driver instance has loaded it
// for its PDEVs (or the driver is disabled): a module that stays loaded in between
// is not mapped and relocated a second time.
std::atomic<HMODULE> g_heldCore{nullptr};

void HoldCore(HMODULE core) {
  HMODULE none = nullptr;
  if (!g_heldCore.compare_exchange_strong(none, core)) FreeLibrary(core);  // held already
}

}  // namespace

void ReleaseHeldCore() {
  if (HMODULE core = g_heldCore.exchange(nullptr)) FreeLibrary(core);
}

namespace {

WCHAR g_driverDirectory[MAX_PATH] = u"\\SystemRoot\\system32\\spool\\drivers\\w32x86\\3\\";

// The path of a module of the driver folder; FALSE when it does not fit.
BOOL DriverModulePath(LPCWSTR fileName, WCHAR (&path)[MAX_PATH]) {
  if (fileName == nullptr || fileName[0] == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const size_t dirLength = std::char_traits<WCHAR>::length(g_driverDirectory);
  const size_t nameLength = std::char_traits<WCHAR>::length(fileName);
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

const DdiHook g_DdiHookTable[kDdiHookCount] = {
    HOOK(0, INDEX_DrvEnablePDEV, DrvEnablePDEV),
    HOOK(1, INDEX_DrvResetPDEV, DrvResetPDEV),
    HOOK(2, INDEX_DrvCompletePDEV, DrvCompletePDEV),
    HOOK(3, INDEX_DrvDisablePDEV, DrvDisablePDEV),
    HOOK(4, INDEX_DrvEnableSurface, DrvEnableSurface),
    HOOK(5, INDEX_DrvDisableSurface, DrvDisableSurface),
    HOOK(6, INDEX_DrvTextOut, DrvTextOut),
    HOOK(7, INDEX_DrvQueryFont, DrvQueryFont),
    HOOK(8, INDEX_DrvQueryFontTree, DrvQueryFontTree),
    HOOK(9, INDEX_DrvQueryFontData, DrvQueryFontData),
    HOOK(10, INDEX_DrvGetGlyphMode, DrvGetGlyphMode),
    HOOK(11, INDEX_DrvQueryAdvanceWidths, DrvQueryAdvanceWidths),
    HOOK(13, INDEX_DrvStartPage, DrvStartPage),
    HOOK(12, INDEX_DrvStartDoc, DrvStartDoc),
    HOOK(15, INDEX_DrvEndDoc, DrvEndDoc),
    HOOK(14, INDEX_DrvSendPage, DrvSendPage),
    HOOK(16, INDEX_DrvStartBanding, DrvStartBanding),
    HOOK(17, INDEX_DrvNextBand, DrvNextBand),
    HOOK(20, INDEX_DrvRealizeBrush, DrvRealizeBrush),
    HOOK(21, INDEX_DrvDitherColor, DrvDitherColor),
    HOOK(18, INDEX_DrvEscape, DrvEscape),
    HOOK(19, INDEX_DrvDrawEscape, DrvDrawEscape),
    HOOK(22, INDEX_DrvBitBlt, DrvBitBlt),
    HOOK(23, INDEX_DrvStretchBlt, DrvStretchBlt),
    HOOK(24, INDEX_DrvCopyBits, DrvCopyBits),
    HOOK(25, INDEX_DrvPaint, DrvPaint),
    HOOK(26, INDEX_DrvStrokePath, DrvStrokePath),
    HOOK(27, INDEX_DrvFillPath, DrvFillPath),
    HOOK(28, INDEX_DrvStrokeAndFillPath, DrvStrokeAndFillPath),
    HOOK(30, INDEX_DrvFontManagement, DrvFontManagement),
    HOOK(31, INDEX_DrvQuerySpoolType, DrvQuerySpoolType),
    HOOK(50, INDEX_DrvDisableDriver, DrvDisableDriver),
    HOOK(51, INDEX_DrvAlphaBlend, DrvAlphaBlend),
    HOOK(52, INDEX_DrvGradientFill, DrvGradientFill),
    HOOK(53, INDEX_DrvIcmCheckBitmapBits, DrvIcmCheckBitmapBits),
    HOOK(54, INDEX_DrvIcmCreateColorTransform, DrvIcmCreateColorTransform),
    HOOK(55, INDEX_DrvIcmDeleteColorTransform, DrvIcmDeleteColorTransform),
    HOOK(56, INDEX_DrvPlgBlt, DrvPlgBlt),
    HOOK(57, INDEX_DrvQueryDeviceSupport, DrvQueryDeviceSupport),
    HOOK(58, INDEX_DrvQueryPerBandInfo, DrvQueryPerBandInfo),
    HOOK(59, INDEX_DrvStretchBltROP, DrvStretchBltROP),
    HOOK(60, INDEX_DrvTransparentBlt, DrvTransparentBlt),
};

bool IsDriverEnabled() { return g_enabled.load(); }
ULONG GetKeptEngineVersion() { return g_engineVersion.load(); }

std::mutex& InstanceOperationsLock() {
  static std::mutex lock;
  return lock;
}

const WCHAR* GetDriverDirectory() { return g_driverDirectory; }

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
  if (n == 0 || n >= MAX_PATH) return;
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

ULONG BuildDrvFnList(DRVFN* out) {
  const ModelDescriptor* model = g_ModelTable.dwModelCount ? g_ModelTable.pEntries[0].pDescriptor : nullptr;
  if (model == nullptr || model->pModuleTable == nullptr || model->dwModuleCount <= MS_PsCore) return 0;
  const WCHAR* coreName = model->pModuleTable[MS_PsCore].pszFileName;
  HMODULE core = LoadDriverModule(coreName);
  HANDLE coreForTable = EngLoadDriverModule(coreName);
  PsFuncTable* table = nullptr;
  if (core && coreForTable) {
    auto get = reinterpret_cast<PFN_GetCoreFuncTable>(reinterpret_cast<void*>(GetProcAddress(core, "GetFuncTable")));
    if (get) table = get(coreForTable);
  }
  ULONG count = 0;
  if (table) {
    for (const DdiHook& hook : g_DdiHookTable)
      if (PsFuncTableSlot(table, static_cast<int>(hook.dwCoreSlot)) != nullptr)
        out[count++] = DRVFN{hook.dwDdiIndex, hook.pfnWrapper};
    // The core set up its process-wide state for the table; nothing uses it yet.
    if (table->pfnReleaseCoreGlobals) table->pfnReleaseCoreGlobals();
  }
  if (coreForTable) EngFreeModule(coreForTable);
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
    if (count == 0) return FALSE;
  }
  g_enabled = true;
  return TRUE;
}

VOID WINAPI DrvDisableDriver(VOID) {
  if (!g_enabled.load()) return;
  if (DriverInstance* first = FirstCachedInstance()) {
    if (auto jfDisable = reinterpret_cast<PFN_DrvDisableDriver>(
            JfFuncTableSlot(first->pRecorderTable, JFS_DisableDriver)))
      jfDisable();
    if (first->pCoreTable && first->pCoreTable->pfnReleaseCoreGlobals) first->pCoreTable->pfnReleaseCoreGlobals();
    ReleaseAllDriverInstances();
  }
  ReleaseHeldCore();
  g_enabled = false;
}

BOOL WINAPI DrvQueryDriverInfo(DWORD dwMode, PVOID pBuffer, DWORD cbBuf, PDWORD pcbNeeded) {
  if (dwMode != DRVQUERY_USERMODE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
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
  ReleaseHeldCore();
}
