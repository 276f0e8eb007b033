// Building, caching and destroying driver instances.
#include "PrinterInfo.h"
#include "mdlib/DriverInstanceBuilder.h"

#include <winspool.h>

#include <cstring>
#include <vector>

#include "ModuleLoader.h"
#include "mdlib/DevmodeRules.h"
#include "mdlib/LibraryServices.h"
#include "mdlib/PrinterSettingsData.h"

namespace {

constexpr int kMaxModels = 16;
constexpr int kSides = 2;

// Each pair of host side and model has its own slot, so a UI instance and a graphics instance of
// one model do not replace each other. The cache's destructor frees no instances;
// ReleaseAllDriverInstances does that.
struct InstanceCache {
  CRITICAL_SECTION lock;
  DriverInstance* slots[kSides][kMaxModels] = {};
  InstanceCache() { InitializeCriticalSection(&lock); }
  // A module that carries the library may be unloaded: its lock goes with it.
  ~InstanceCache() { DeleteCriticalSection(&lock); }
};
InstanceCache& Cache() {
  static InstanceCache cache;
  return cache;
}
// Holds the cache's critical section for a scope. The same thread may enter it again, and
// GetDriverInstance depends on that: it holds the lock while CreateDriverInstanceEx takes it a
// second time to store the new instance.
struct CacheLock {
  CacheLock() { EnterCriticalSection(&Cache().lock); }
  ~CacheLock() { LeaveCriticalSection(&Cache().lock); }
};

const DriverInstanceHost* g_host = nullptr;
// The host used while none is set. It is filled once, on the first call, and keeps the module
// handle read then, so OnProcessAttach must have stored that handle before the first call that
// needs a host.
DriverInstanceHost& DefaultHost() {
  // The modules lie beside the DLL that carries the library.
  static DriverInstanceHost host{DS_Ui, GetLibraryModule()};
  return host;
}
// Instances point here through pszGraphicsDll, so the buffer needs static storage. The name copied
// into it must fit 16 characters with its terminator.
WCHAR g_graphicsDll[16];

const DriverInstanceHost* CurrentHost() { return g_host ? g_host : &DefaultHost(); }

// ---------------------------------------------------------------- default slots
LONG WINAPI DefaultUiOpenHook(DriverInstance*, void*, BYTE*) { return 1; }
void WINAPI DefaultUiCloseHook(DriverInstance*, void*, BYTE*, BOOL) {}
LONG WINAPI DefaultEventHook(DriverInstance*, void*, DWORD, LONG, void*, DWORD) { return 0; }
LONG WINAPI DefaultJobQueryHook(DriverInstance*, void*, void*, void*, LONG, void*) { return 0; }
LONG WINAPI DefaultActionHook(DriverInstance*, void*, BYTE*, LONG, LONG, LONG) { return 0; }
LONG WINAPI DefaultBitmapHook(DriverInstance*, void*, void*, void*, void*, void*, void*, void*, void*, void*, void*,
                              ULONG) {
  return 0;
}

void FreeModule(HMODULE& h) {
  if (h) FreeLibrary(h);
  h = nullptr;
}

// Unloads every module an instance (or a half-built one) holds.
void UnloadModules(DriverInstance* inst, const DriverInstanceHost* host) {
  FreeModule(inst->hCore);
  FreeModule(inst->hRecorder);
  FreeModule(inst->hSpareModule);
  FreeModule(inst->hLanguage);
  FreeModule(inst->hFontResource);
  FreeModule(inst->hOptionalCore);
  FreeModule(inst->hInterfaceCore);
  if (inst->hCoreForTable) {
    if (host && host->pfnFreeEngineModule)
      host->pfnFreeEngineModule(inst->hCoreForTable);
    else
      FreeLibrary(inst->hCoreForTable);
    inst->hCoreForTable = nullptr;
  }
  // Records that LoadAddOns did not reach still hold the null handle of the zeroed block, and
  // FreeModule skips them.
  AddOnModuleRecord* r = GetAddOnRecords(inst);
  for (DWORD i = 0; i < inst->cAddOns; ++i) FreeModule(r[i].hModule);
}

// The order matters: the host is told while the modules and the block still exist, then the
// modules go, then the memory. The default settings lie in the same block and go with it. Null is
// accepted, so ReleaseAllDriverInstances can pass empty slots.
void Destroy(DriverInstance* inst) {
  if (inst == nullptr) return;
  if (inst->pHost && inst->pHost->pfnInstanceGoing) inst->pHost->pfnInstanceGoing(inst);
  UnloadModules(inst, inst->pHost);
  GlobalFree(GlobalHandle(inst));
}

HRESULT LoadRequired(const DriverInstanceHost* host, const ModelDescriptor* d, int index, HMODULE* out) {
  const ModuleTableEntry* e = GetModuleTableEntry(d, index);
  if (!IsModuleNamed(e)) return E_HANDLE;
  *out = LoadInstanceModule(host, e->pszFileName);
  return *out ? S_OK : E_HANDLE;
}

// The UI side's own step: the UI core and the UI DLL's services.
HRESULT BindInterfaceCore(DriverInstance* inst, const DriverInstanceHost* host) {
  HRESULT hr = LoadRequired(host, inst->pDescriptor, MS_UiCore, &inst->hInterfaceCore);
  if (FAILED(hr)) return hr;
  auto get = qz::ProcAs<PFN_GetUIFuncTable>(GetProcAddress(inst->hInterfaceCore, "GetUIFuncTable"));
  if (get == nullptr || (inst->pUiFuncTable = get()) == nullptr) return E_POINTER;
  if (host->pfnGetUiServiceTable == nullptr || (inst->pUiServiceTable = host->pfnGetUiServiceTable()) == nullptr) {
    OutputDebugStringW(u"mdlib: the printer UI DLL's service table is not there\r\n");
    return E_POINTER;
  }
  if (host->pfnOverrideUiFuncTableSlots == nullptr || !host->pfnOverrideUiFuncTableSlots(inst)) return E_FAIL;
  return S_OK;
}

// When the model names no second core the result is S_OK and pOptionalCoreTable stays null, which
// ForwardOptionalCoreHook answers with 0. A named core that does not load, or gives no table,
// fails the whole instance.
HRESULT BindOptionalCore(DriverInstance* inst, const DriverInstanceHost* host) {
  const ModuleTableEntry* e = GetModuleTableEntry(inst->pDescriptor, MS_SecondCore);
  if (!IsModuleNamed(e)) return S_OK;
  inst->hOptionalCore = LoadInstanceModule(host, e->pszFileName);
  if (inst->hOptionalCore == nullptr) return E_HANDLE;
  typedef void* (WINAPI * PFN_GetTable)();
  auto get = qz::ProcAs<PFN_GetTable>(GetProcAddress(inst->hOptionalCore, "GetFuncTable"));
  if (get == nullptr || (inst->pOptionalCoreTable = get()) == nullptr) return E_POINTER;
  return S_OK;
}

// Loads the add-ons first and lays out their blocks afterwards, because the block sizes come from
// their tables. On entry dwOffsetPS, dwOffsetSS and dwSettingsSize hold the model's own layout; on
// success they include the add-ons.
HRESULT LoadAddOns(DriverInstance* inst, const DriverInstanceHost* host) {
  AddOnModuleRecord* r = GetAddOnRecords(inst);
  for (DWORD i = 0; i < inst->cAddOns; ++i) {
    // Signature and size are written before the first continue, so a record carries them even when
    // its add-on has no entry or no module.
    r[i].dwSignature = kAddOnRecordSignature;
    r[i].cbSize = kAddOnRecordSize;
    AddOnEntries entries{};
    if (!GetAddOnEntries(inst->pDescriptor, static_cast<int>(i), &entries)) continue;
    const ModuleTableEntry* e =
        GetModuleTableEntry(inst->pDescriptor, host->side == DS_Ui ? entries.iUiEntry : entries.iGraphicsEntry);
    if (e == nullptr) continue;
    r[i].iRoleStringId = e->dwRoleStringId;
    r[i].pGate = e->pGate;
    if (!IsModuleNamed(e)) continue;
    // A missing add-on file is not an error: the record stays without module and table.
    r[i].hModule = LoadInstanceModule(host, e->pszFileName);
    if (r[i].hModule == nullptr) continue;
    auto get = qz::ProcAs<PFN_GetFuncTable>(GetProcAddress(r[i].hModule, "GetFuncTable"));
    // A module that loads but gives no table is an error, unlike a missing file.
    if (get == nullptr || (r[i].pFuncTable = get()) == nullptr) return E_POINTER;
  }
  // Lay out the blocks: document blocks after the DEVMODE, then printer blocks after
  // the printer block, then session blocks at the end.
  for (DWORD i = 0; i < inst->cAddOns; ++i) {
    const AddOnFuncTable* t = r[i].pFuncTable;
    if (t == nullptr) continue;
    // Example: dwOffsetPS 1000, dwOffsetSS 1400, dwSettingsSize 2000 and two add-ons with document
    // blocks of 100 and 50 bytes. They get dwOffsetDS 1000 and 1100, and the three values become
    // 1150, 1550 and 2150, since everything behind the document blocks shifts.
    r[i].dwOffsetDS = inst->dwOffsetPS;
    inst->dwOffsetPS += t->cbDsBlock;
    inst->dwOffsetSS += t->cbDsBlock;
    inst->dwSettingsSize += t->cbDsBlock;
  }
  for (DWORD i = 0; i < inst->cAddOns; ++i) {
    // With printer blocks of 20 and 0 bytes the example goes on: the records get 1550 and 1570,
    // dwOffsetSS ends at 1570 and dwSettingsSize at 2170. A record without a table gets an offset
    // too, but reserves no space.
    r[i].dwOffsetPS = inst->dwOffsetSS;
    if (const AddOnFuncTable* t = r[i].pFuncTable) {
      inst->dwOffsetSS += t->cbPsBlock;
      inst->dwSettingsSize += t->cbPsBlock;
    }
  }
  for (DWORD i = 0; i < inst->cAddOns; ++i) {
    // Session blocks go at the very end, so dwOffsetSS no longer moves. With 8 and 0 bytes the
    // records get 2170 and 2178, and the total is 2178.
    r[i].dwOffsetSS = inst->dwSettingsSize;
    if (const AddOnFuncTable* t = r[i].pFuncTable) inst->dwSettingsSize += t->cbSsBlock;
  }
  // Setting locations carry 14-bit offsets; a layout beyond them cannot be addressed.
  if (inst->dwOffsetSS > 0x3FFF || inst->dwSettingsSize > 0x3FFF + inst->dwOffsetSS) return E_INVALIDARG;
  return S_OK;
}

void InstallSlots(DriverInstance* inst, const DriverInstanceHost* host) {
  inst->pfnGetModelItem = GetModelItem;
  inst->pfnMergeDevmode = MergeDevmode;
  inst->pfnUpdatePrivateDevmode = UpdatePrivateDevmode;
  inst->pfnUpdatePublicDevmode = UpdatePublicDevmode;
  inst->pfnGetSettingLocation = GetSettingLocation;
  inst->pfnUiOpenHook = DefaultUiOpenHook;
  inst->pfnUiCloseHook = DefaultUiCloseHook;
  inst->pfnMapPublicOrientation = MapPublicOrientation;
  inst->pfnMapPublicPaperSize = MapPublicPaperSize;
  inst->pfnMapPublicPaperSource = MapPublicPaperSource;
  inst->pfnMapPublicCopies = MapPublicCopies;
  inst->pfnMapPublicDuplex = MapPublicDuplex;
  inst->pfnJobQueryHook = host->pfnJobQueryHook ? host->pfnJobQueryHook : DefaultJobQueryHook;
  inst->pfnEventHook = DefaultEventHook;
  inst->pfnWritePrinterSettingsData = WritePrinterSettingsData;
  inst->pfnReadPrinterSettingsData = ReadPrinterSettingsData;
  inst->pfnOnSettingsLoaded = OnSettingsLoaded;
  if (host->side == DS_Ui) {
    inst->pfnRefillDefaultSettings = RefillDefaultSettings;
    inst->pfnHandleControlEvent = host->pfnHandleControlEvent;
    inst->pfnAddPrinterDataFile = AddPrinterDataFile;
    inst->pfnAddDataFile = AddDataFile;
  } else {
    inst->pfnActionHook = DefaultActionHook;
    inst->pfnBitmapHook = DefaultBitmapHook;
    // Comes after the defaults, so a slot that the host sets here replaces the default one.
    if (host->pfnInstallGraphicsSlots) host->pfnInstallGraphicsSlots(inst);
  }
}

}  // namespace

// Only the pointer is stored, and instances keep it in pHost until Destroy uses it, so the host
// object must outlive them. Null brings back the default host.
void SetDriverInstanceHost(const DriverInstanceHost* host) { g_host = host; }
const DriverInstanceHost* GetDriverInstanceHost() { return CurrentHost(); }

HMODULE LoadInstanceModule(const DriverInstanceHost* host, LPCWSTR fileName) {
  return LoadDriverModule(host ? host->hOwnModule : nullptr, fileName);
}

// Loads nothing. The returned pointers are those of the model's module table, not copies, and an
// index outside the model table gives an empty list.
std::vector<LPCWSTR> UiInstanceModuleFiles(int modelIndex) {
  std::vector<LPCWSTR> files;
  if (modelIndex < 0 || modelIndex >= static_cast<int>(g_ModelTable.dwModelCount)) return files;
  const ModelDescriptor* d = g_ModelTable.pEntries[modelIndex].pDescriptor;
  // As CreateDriverInstanceEx loads them: BindInterfaceCore, BindOptionalCore, the two
  // resource modules, LoadAddOns.
  for (int index : {int(MS_UiCore), int(MS_SecondCore), int(MS_Language), int(MS_FontResource)}) {
    const ModuleTableEntry* e = GetModuleTableEntry(d, index);
    if (IsModuleNamed(e)) files.push_back(e->pszFileName);
  }
  for (int i = 0; i < GetAddOnCount(d); ++i) {
    AddOnEntries entries{};
    if (!GetAddOnEntries(d, i, &entries)) continue;
    const ModuleTableEntry* e = GetModuleTableEntry(d, entries.iUiEntry);
    if (IsModuleNamed(e)) files.push_back(e->pszFileName);
  }
  return files;
}

// Version 5.0 gives OSV_Win2000, 5.1 OSV_WinXP and any other 5.x OSV_Server2003. Everything from 6
// up shares OSV_Vista, so 6.1 and 10.0 are not told apart.
HRESULT GetOsVersionCode(DWORD* out) {
  if (out == nullptr) return E_INVALIDARG;
  OSVERSIONINFOW v{};
  v.dwOSVersionInfoSize = sizeof(v);
  if (!GetVersionExW(&v)) {
    *out = 0;
    return E_FAIL;
  }
  if (v.dwMajorVersion == 5)
    *out = v.dwMinorVersion == 0 ? OSV_Win2000 : v.dwMinorVersion == 1 ? OSV_WinXP : OSV_Server2003;
  else if (v.dwMajorVersion >= 6)
    *out = OSV_Vista;
  else
    *out = OSV_NT4;
  return S_OK;
}

// Builds the instance in a temporary block and moves it to its final one when all modules are
// loaded, since the add-ons decide how large the settings are. On failure it unloads what the
// instance holds, returns null and puts the reason in phr if given. An instance made with fCache
// FALSE belongs to the caller, who ends it with ReleaseDriverInstance.
DriverInstance* CreateDriverInstanceEx(const DriverInstanceHost* host, int modelIndex, const void* source,
                                       BOOL fCache, HANDLE hPrinter, HRESULT* phr) {
  HRESULT hr = S_OK;
  if (phr == nullptr) phr = &hr;
  if (host == nullptr || source == nullptr || modelIndex < 0 ||
      modelIndex >= static_cast<int>(g_ModelTable.dwModelCount) || modelIndex >= kMaxModels) {
    *phr = E_INVALIDARG;
    return nullptr;
  }
  const ModelTableEntry& model = g_ModelTable.pEntries[modelIndex];
  const ModelDescriptor* d = model.pDescriptor;
  const DWORD n = static_cast<DWORD>(GetAddOnCount(d));
  // The first block: header and add-on records while the modules load.
  std::vector<BYTE> first(DriverInstanceRecordsSize(n), 0);
  // Host functions called during loading receive this temporary address and must not keep it,
  // because the finished instance lives elsewhere.
  DriverInstance* t = reinterpret_cast<DriverInstance*>(first.data());
  *phr = GetOsVersionCode(&t->dwOsVersion);
  if (FAILED(*phr)) return nullptr;
  t->dwSignature = kDriverInstanceSignature;
  t->dwHeaderSize = kDriverInstanceHeaderSize;
  t->iModel = modelIndex;
  t->iPrinterClass = d->dwPrinterClass;
  std::memcpy(g_graphicsDll, kGraphicsDllName, sizeof(kGraphicsDllName));
  t->pszGraphicsDll = g_graphicsDll;
  t->pDescriptor = d;
  t->pszModelName = model.szModelName;
  t->dwOffsetPS = d->dwDevmodeSize;
  t->dwSettingsSize = d->dwSettingsBufferSize;
  t->dwOffsetSS = d->dwSessionBlockOffset;
  t->cAddOns = n;
  t->dwInstanceFlag = d->dwInstanceFlag;
  t->pHost = host;

  if (host->side == DS_Ui) {
    *phr = BindInterfaceCore(t, host);
  } else if (host->pfnLoadGraphicsModules) {
    t->pUiServiceTable = nullptr;
    *phr = host->pfnLoadGraphicsModules(t);
  } else {
    OutputDebugStringW(u"mdlib: the graphics side cannot load the core here\r\n");
    *phr = E_HANDLE;
  }
  if (SUCCEEDED(*phr)) *phr = BindOptionalCore(t, host);
  if (SUCCEEDED(*phr)) *phr = LoadRequired(host, d, MS_Language, &t->hLanguage);
  if (SUCCEEDED(*phr)) *phr = LoadRequired(host, d, MS_FontResource, &t->hFontResource);
  if (SUCCEEDED(*phr)) {
    // A borrowed handle: UnloadModules does not free it.
    t->hOwnModule = host->hOwnModule;
    *phr = LoadAddOns(t, host);
  }
  if (FAILED(*phr)) {
    UnloadModules(t, host);
    return nullptr;
  }
  // The final block: header, records and the default settings.
  const size_t recordsSize = DriverInstanceRecordsSize(n);
  // One zeroed block holds the header, the records and the settings. Its size can be taken only
  // now, after LoadAddOns has added the add-on blocks to dwSettingsSize.
  HGLOBAL block = GlobalAlloc(GPTR, recordsSize + t->dwSettingsSize);
  DriverInstance* inst = block ? static_cast<DriverInstance*>(GlobalLock(block)) : nullptr;
  if (inst == nullptr) {
    UnloadModules(t, host);
    *phr = E_OUTOFMEMORY;
    return nullptr;
  }
  std::memcpy(inst, first.data(), recordsSize);
  inst->pDefaultSettings = reinterpret_cast<BYTE*>(inst) + recordsSize;
  InstallSlots(inst, host);
  InitDefaultSettings(inst, modelIndex);
  UpdatePrivateDevmode(inst, inst->pDefaultSettings);
  if (fCache) {
    CacheLock lock;
    Cache().slots[host->side][modelIndex] = inst;
  }
  // The result is ignored, so a model without a job ticket module still gets its instance.
  BindJobTicketModule(inst);
  *phr = S_OK;
  return inst;
}

DriverInstance* CreateDriverInstance(int modelIndex, const void* source, BOOL fCache, HANDLE hPrinter) {
  return CreateDriverInstanceEx(CurrentHost(), modelIndex, source, fCache, hPrinter, nullptr);
}

// Gives the model index stored in the DEVMODE, or -1 if it fits no model. The index lies in the
// private part, so the sizes are tested before it is read. With cbDevmode 0 only the structure's
// own size fields are tested.
int FindModelOfDevmode(const DEVMODEW* devmode, DWORD cbDevmode) {
  if (devmode == nullptr) return -1;
  if (cbDevmode != 0 && cbDevmode < kMinPrivateDevmodeSize) return -1;
  if (DWORD(devmode->dmSize) + devmode->dmDriverExtra < kMinPrivateDevmodeSize) return -1;
  const auto* d = reinterpret_cast<const DocumentSettingsBlock*>(devmode);
  const INT32 index = d->iPrinterIndex;
  if (index < 0 || index >= static_cast<INT32>(g_ModelTable.dwModelCount)) return -1;
  const WCHAR* name = g_ModelTable.pEntries[index].szModelName;
  // An index in range is not enough: the stored name must equal the model's name, terminator
  // included.
  for (size_t i = 0; i < std::size(d->szDeviceName); ++i) {
    if (d->szDeviceName[i] != name[i]) return -1;
    if (name[i] == 0) return index;
  }
  return -1;
}

// Takes the model from the first source given, in the order handle, name, DEVMODE. A handle that
// cannot be read ends the search; the name is not tried instead. The cache keeps the instance, so
// the pointer holds until ReleaseDriverInstance or ReleaseAllDriverInstances destroys it.
DriverInstance* GetDriverInstance(LPCWSTR printerName, const DEVMODEW* devmode, HANDLE hPrinter, DWORD cbDevmode) {
  int model = -1;
  std::u16string sourceName;  // a copy: nothing points into the freed PRINTER_INFO_2
  const void* source = nullptr;
  auto fromPrinter = [&](HANDLE h) -> bool {
    const PrinterInfo printer = PrinterInfo::Read(h, 2);
    const auto* info = printer.As<PRINTER_INFO_2W>();
    if (info == nullptr) return false;
    model = FindModelIndex(info->pDriverName);
    sourceName = info->pPrinterName ? info->pPrinterName : u"";
    source = sourceName.c_str();
    return true;
  };
  if (hPrinter) {
    if (!fromPrinter(hPrinter)) return nullptr;
  } else if (printerName) {
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, READ_CONTROL | PRINTER_ACCESS_USE};
    HANDLE h = nullptr;
    if (!OpenPrinterW(const_cast<LPWSTR>(printerName), &h, &defaults)) return nullptr;
    const bool ok = fromPrinter(h);
    ClosePrinter(h);
    if (!ok) return nullptr;
  } else if (devmode) {
    model = FindModelOfDevmode(devmode, cbDevmode);
    source = devmode;
  }
  if (model < 0 || model >= kMaxModels) return nullptr;
  const DriverInstanceHost* host = CurrentHost();
  // Lookup and creation share one lock, so a second thread asking for the same model waits and
  // then finds the finished instance instead of building another.
  CacheLock lock;
  DriverInstance* inst = Cache().slots[host->side][model];
  if (inst == nullptr) inst = CreateDriverInstanceEx(host, model, source, TRUE, hPrinter, nullptr);
  return inst;
}

DriverInstance* PeekCachedDriverInstance(int modelIndex) {
  if (modelIndex < 0 || modelIndex >= kMaxModels) return nullptr;
  CacheLock lock;
  return Cache().slots[CurrentHost()->side][modelIndex];
}

// The instance is not cached: each call builds a new one, which the caller must pass to
// ReleaseDriverInstance.
DriverInstance* CreateDriverInstanceForDriver(LPCWSTR driverName) {
  const int model = FindModelIndex(driverName);
  if (model < 0) return nullptr;
  return CreateDriverInstance(model, driverName, FALSE, nullptr);
}

BOOL IsSupportedDriverName(LPCWSTR driverName) { return FindModelIndex(driverName) >= 0; }

// Clears the slot before destroying, both under the lock, so GetDriverInstance cannot find a
// pointer to freed memory. An instance that was not cached matches no slot and is just destroyed.
void ReleaseDriverInstance(DriverInstance* instance) {
  if (instance == nullptr) return;
  CacheLock lock;
  for (auto& side : Cache().slots)
    for (auto& slot : side)
      if (slot == instance) slot = nullptr;
  Destroy(instance);
}

// Reaches cached instances only; those made with fCache FALSE remain with their owners.
void ReleaseAllDriverInstances() {
  CacheLock lock;
  for (auto& side : Cache().slots)
    for (auto& slot : side) {
      Destroy(slot);
      slot = nullptr;
    }
}

// Counts under the cache lock and returns the new count, or 0 for null. The count by itself
// destroys nothing.
LONG AddDriverInstanceReference(DriverInstance* instance) {
  CacheLock lock;
  return instance ? ++instance->cReferences : 0;
}

LONG ReleaseDriverInstanceReference(DriverInstance* instance) {
  CacheLock lock;
  return instance && instance->cReferences > 0 ? --instance->cReferences : 0;
}

// Finds without an instance where the printer block starts on the UI side: the model's DEVMODE
// size plus the document block of each add-on that loads. With 1000 bytes and add-on blocks of 100
// and 50 the result is 1150, the same as dwOffsetPS after LoadAddOns.
DWORD GetFullDevmodeSize(int modelIndex) {
  if (modelIndex < 0 || modelIndex >= static_cast<int>(g_ModelTable.dwModelCount)) return 0;
  const ModelDescriptor* d = g_ModelTable.pEntries[modelIndex].pDescriptor;
  const DriverInstanceHost* host = CurrentHost();
  DWORD size = d->dwDevmodeSize;
  for (int i = 0; i < GetAddOnCount(d); ++i) {
    AddOnEntries entries{};
    if (!GetAddOnEntries(d, i, &entries)) continue;
    const ModuleTableEntry* e = GetModuleTableEntry(d, entries.iUiEntry);
    if (!IsModuleNamed(e)) continue;
    HMODULE h = LoadInstanceModule(host, e->pszFileName);
    if (h == nullptr) continue;
    auto get = qz::ProcAs<PFN_GetFuncTable>(GetProcAddress(h, "GetFuncTable"));
    if (const AddOnFuncTable* t = get ? get() : nullptr) size += t->cbDsBlock;
    FreeLibrary(h);
  }
  return size;
}
