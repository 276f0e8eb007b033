// The UI DLL's exports: finding the printer's driver instance and handing each call
// to its worker; the table of device contexts that document events reuse.
#include <mutex>
#include <cstring>
#include <string>

#include "ButtonServices.h"
#include "DocumentEvents.h"
#include "JobControls.h"
#include "PrinterEvents.h"
#include "UiDll.h"
#include "mdlib/LibraryServices.h"
#include "mdlib/UserPapers.h"

namespace {

// Exports the entry points that the spooler and GDI call in the driver's UI DLL, and keeps the
// small amount of state they share. Most exports check their arguments, get the DriverInstance of
// the printer and pass the call to a worker. Document events first look in a locked table keyed by
// HDC, which is filled once a DC has been created and cleared when it is deleted, so the events in
// between need not ask the spooler for the printer name. DrvDocumentEvent also balances
// LoadLibraryW and FreeLibrary over the life of a DC. The attach handler must have stored the
// module handle before that balance can work.
HMODULE g_module = nullptr;
// Counts the terminator, so a name found in the table comes back with at most 259 characters.
constexpr size_t kPrinterNameChars = 260;

// ---------------------------------------------------------------- device contexts
struct DocumentDcEntry {
  // NULL marks a free slot; RecordDocumentDc looks for it, and ForgetDocumentDc restores it by
  // assigning an empty entry.
  HDC hdc;
  DriverInstance* instance;
  std::u16string printerName;
};
// Guards every access to g_dcTable. It is not recursive, so none of the table functions may call
// another while holding it.
std::mutex g_dcLock;
DocumentDcEntry g_dcTable[kDocumentDcEntries];

// The printer name of a handle (PRINTER_INFO_2); empty when it cannot be read.
std::u16string PrinterNameOf(HANDLE hPrinter) {
  // The name points into this block, so it is copied to a string before the block is freed.
  BYTE* info = GetPrinterInfoAlloc(hPrinter, 2);
  if (info == nullptr) return {};
  const auto* p2 = reinterpret_cast<const PRINTER_INFO_2W*>(info);
  std::u16string name = p2->pPrinterName ? p2->pPrinterName : u"";
  FreeBlock(info);
  return name;
}

}  // namespace

// Takes the first free slot. FALSE when an argument is NULL, the table is full or the name cannot
// be copied; the DC then still works, because DrvDocumentEvent falls back to asking for the
// printer by its handle.
BOOL RecordDocumentDc(HDC hdc, DriverInstance* instance, LPCWSTR printerName) {
  if (hdc == nullptr || printerName == nullptr) return FALSE;
  std::lock_guard<std::mutex> lock(g_dcLock);
  for (DocumentDcEntry& e : g_dcTable) {
    if (e.hdc != nullptr) continue;
    try {
      // The name is assigned first because it is the only step that can throw. hdc is still NULL
      // at that point, so a failure leaves the slot free.
      e.printerName = printerName;
    } catch (...) {
      return FALSE;
    }
    e.hdc = hdc;
    e.instance = instance;
    return TRUE;
  }
  return FALSE;
}

// Copies the results out under the lock, so the caller never holds a pointer into the table. Both
// outputs are optional and stay untouched when the DC is not found.
BOOL FindDocumentDc(HDC hdc, DriverInstance** instance, WCHAR* name, size_t cchName) {
  if (hdc == nullptr) return FALSE;
  std::lock_guard<std::mutex> lock(g_dcLock);
  for (const DocumentDcEntry& e : g_dcTable) {
    if (e.hdc != hdc) continue;
    if (instance) *instance = e.instance;
    if (name && cchName) {
      // Leaves room for the terminator and cuts a longer name: with cchName 260, a name of 300
      // characters gives 259 and a zero.
      const size_t n = std::min(e.printerName.size(), cchName - 1);
      std::memcpy(name, e.printerName.data(), n * sizeof(WCHAR));
      name[n] = 0;
    }
    return TRUE;
  }
  return FALSE;
}

void ForgetDocumentDc(HDC hdc) {
  if (hdc == nullptr) return;
  std::lock_guard<std::mutex> lock(g_dcLock);
  for (DocumentDcEntry& e : g_dcTable) {
    if (e.hdc != hdc) continue;
    // Assigning an empty entry also releases the name string and makes the slot available to
    // RecordDocumentDc.
    e = DocumentDcEntry{};
    return;
  }
}

// ---------------------------------------------------------------- the DLL
HMODULE GetUiDllModule() { return g_module; }

void OnUiDllAttach(HMODULE module) { g_module = module; }

// Table entries hold plain instance pointers, which mean nothing once the instances are released,
// so the table is emptied here too.
void OnUiDllDetach() {
  ReleaseAllDriverInstances();
  ReleaseJobTicketModule();
  FreeUserPapers();
  std::lock_guard<std::mutex> lock(g_dcLock);
  for (DocumentDcEntry& e : g_dcTable) e = DocumentDcEntry{};
}

namespace {
// The form of ReadStoredSettings that MakeUiHost hands out for callers with only a printer name.
// It asks for PRINTER_ACCESS_USE alone, so a user without administrative rights can open the
// printer, and it closes the handle whatever the result.
BOOL ReadStoredSettingsByName(DriverInstance* instance, LPCWSTR printerName, BYTE* settings) {
  if (printerName == nullptr) return FALSE;
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_USE};
  HANDLE h = nullptr;
  if (!OpenPrinterW(const_cast<LPWSTR>(printerName), &h, &defaults)) return FALSE;
  const BOOL ok = ReadStoredSettings(instance, h, settings);
  ClosePrinter(h);
  return ok;
}
}  // namespace

// The callbacks through which the instance code reaches the UI side. Each is a plain function
// pointer, so a changed signature here has to match the field of DriverInstanceHost.
DriverInstanceHost MakeUiHost(HMODULE ownModule) {
  DriverInstanceHost host{DS_Ui, ownModule};
  host.pfnGetUiServiceTable = GetUiServiceTable;
  host.pfnOverrideUiFuncTableSlots = OverrideUiFuncTableSlots;
  host.pfnEvaluateScript = EvaluateScript;
  host.pfnReadStoredSettings = ReadStoredSettingsByName;
  host.pfnJobQueryHook = DefaultJobPromptHook;
  host.pfnHandleControlEvent = HandleControlEvent;
  host.pfnInstanceGoing = ReleaseHalftoneUi;
  return host;
}

BOOL WINAPI OverrideUiFuncTableSlots(DriverInstance* instance) {
  if (instance == nullptr || instance->pUiFuncTable == nullptr) return FALSE;
  const UiServiceTable* services = GetUiServiceTableConst();
  // Only the first kUiFuncTableOverrideSlots entries are replaced, each by the service of the same
  // index; later slots keep what the instance already had. The order of the two tables must
  // therefore agree.
  for (int i = 0; i < kUiFuncTableOverrideSlots; ++i) instance->pUiFuncTable->pfn[i] = services->pfn[i];
  return TRUE;
}

// ---------------------------------------------------------------- model hooks
BOOL DevQueryPrintHook(DriverInstance*, PDEVQUERYPRINT_INFO) { return TRUE; }
BOOL PrinterEventHook(DriverInstance*, LPCWSTR, INT, DWORD, LPARAM) { return TRUE; }

// ---------------------------------------------------------------- exports
BOOL WINAPI DevQueryPrintEx(PDEVQUERYPRINT_INFO info) {
  // The instance is looked up from the DEVMODE and the handle, since this call brings no printer
  // name.
  if (info == nullptr || info->pDevMode == nullptr) return FALSE;
  DriverInstance* instance = GetDriverInstance(nullptr, info->pDevMode, info->hPrinter);
  if (instance == nullptr) return FALSE;
  return DevQueryPrintHook(instance, info);
}

BOOL WINAPI DrvConvertDevMode(LPWSTR printerName, PDEVMODEW pdmIn, PDEVMODEW pdmOut, PLONG pcbNeeded, DWORD fMode) {
  // The size is returned through pcbNeeded, so nothing can be answered without it.
  if (pcbNeeded == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The size query: a caller passing 0 gets the full DEVMODE size and ERROR_INSUFFICIENT_BUFFER,
  // then calls again with a buffer. It is answered before the name is checked because the size
  // depends on no printer.
  if (fMode == CDM_DRIVER_DEFAULT && *pcbNeeded == 0) {
    *pcbNeeded = static_cast<LONG>(GetFullDevmodeSize());
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  if (printerName == nullptr) return FALSE;
  DriverInstance* instance = GetDriverInstance(printerName, pdmIn, nullptr);
  if (instance == nullptr) return FALSE;
  if (fMode != CDM_DRIVER_DEFAULT) return ConvertDevModeWorker(instance, printerName, pdmIn, pdmOut, pcbNeeded, fMode);
  // The administrator's defaults are the base of this one call; the cached instance,
  // which other threads share, keeps its built-in defaults.
  BYTE* base = AllocZeroed(instance->dwSettingsSize);
  if (base == nullptr) return FALSE;
  // Starts from the built-in defaults, which LoadDriverDefaultSettings then works on for this
  // printer. The copy must be dwSettingsSize long, the size of the block it came from.
  std::memcpy(base, instance->pDefaultSettings, instance->dwSettingsSize);
  LoadDriverDefaultSettings(instance, printerName, base);
  const BOOL ok = ConvertDevModeWorker(instance, printerName, pdmIn, pdmOut, pcbNeeded, fMode, base);
  FreeBlock(base);
  return ok;
}

DWORD WINAPI DrvDeviceCapabilities(HANDLE hPrinter, PWSTR deviceName, WORD index, void* output, DEVMODEW* devmode) {
  // GDI_ERROR is all bits set, which a caller reading the result as signed sees as -1, the failure
  // value of DeviceCapabilities.
  if (deviceName == nullptr) return GDI_ERROR;
  DriverInstance* instance = GetDriverInstance(deviceName, devmode, hPrinter);
  if (instance == nullptr) return GDI_ERROR;
  return DeviceCapabilitiesWorker(instance, hPrinter, index, deviceName, output, devmode);
}

LONG WINAPI DrvDocumentPropertySheets(PPROPSHEETUI_INFO info, LPARAM lParam) {
  // With a PROPSHEETUI_INFO the header travels in its lParamInit; without one, lParam is the
  // header itself. Only the header is needed here to find the instance; the worker receives both
  // arguments unchanged.
  auto* header = reinterpret_cast<DOCUMENTPROPERTYHEADER*>(info ? info->lParamInit : lParam);
  if (header == nullptr) return 0;
  DriverInstance* instance = GetDriverInstance(header->pszPrinterName, header->pdmIn, header->hPrinter);
  if (instance == nullptr) return 0;
  return DocumentPropertySheetsWorker(instance, info, lParam);
}

LONG WINAPI DrvDevicePropertySheets(PPROPSHEETUI_INFO info, LPARAM lParam) {
  auto* header = reinterpret_cast<DEVICEPROPERTYHEADER*>(info ? info->lParamInit : lParam);
  if (header == nullptr) return 0;
  // Device sheets carry no DEVMODE, so the instance is found by name and handle alone.
  DriverInstance* instance = GetDriverInstance(header->pszPrinterName, nullptr, header->hPrinter);
  if (instance == nullptr) return 0;
  return DevicePropertySheetsWorker(instance, info, lParam);
}

BOOL WINAPI DrvPrinterEvent(LPWSTR printerName, INT event, DWORD flags, LPARAM lParam) {
  if (printerName == nullptr) return FALSE;
  DriverInstance* instance = GetDriverInstance(printerName, nullptr, nullptr);
  if (instance == nullptr) return FALSE;
  return PrinterEventBody(instance, printerName, event, flags, lParam);
}

namespace {
// Document events being handled on this thread. The escapes that the handlers and the
// add-ons send to their own DC come back as ESCAPE events: those are not handled again
// (an add-on's gate would read the job data, whose escape comes back, and so on).
thread_local int t_eventDepth = 0;
// Counts by scope, so the depth is restored on each return path of DrvDocumentEvent, the early
// ones included.
struct EventDepth {
  EventDepth() { ++t_eventDepth; }
  ~EventDepth() { --t_eventDepth; }
};
}  // namespace

INT WINAPI DrvDocumentEvent(HANDLE hPrinter, HDC hdc, INT event, ULONG cbIn, PVOID pvIn, ULONG cbOut, PVOID pvOut) {
  // The event is in the low word. The switch below uses this value, while the hook gets the full
  // event with its upper bits.
  const int kind = event & 0xFFFF;
  if (kind == DOCUMENTEVENT_ESCAPE && t_eventDepth > 0) return DOCUMENTEVENT_UNSUPPORTED;
  // Raised only after the nested test, and for events of all kinds, so an escape sent while
  // handling STARTDOC is turned away as well.
  EventDepth depth;
  if (kind == DOCUMENTEVENT_ESCAPE && cbIn >= sizeof(DOCEVENT_ESCAPE) && pvIn != nullptr) {
    const auto* e = static_cast<const DOCEVENT_ESCAPE*>(pvIn);
    // The application's EPS-printing escape reaches the driver under its private code.
    if (e->iEscape == kEpsPrintingEscape && hdc != nullptr && e->cjInput >= 0)
      ExtEscape(hdc, ESC_UI_EPS_PRINTING, e->cjInput, static_cast<LPCSTR>(e->pvInData), int(cbOut),
                static_cast<LPSTR>(pvOut));
    // Escapes below 5000, with bit 0x8000 ignored, need no driver instance. For example 33 passes,
    // and so does 32801, since 32801 - 32768 = 33; 15000 goes on to the hook.
    if ((e->iEscape & ~0x8000) < 5000) return DOCUMENTEVENT_SUCCESS;
  }
  DriverInstance* instance = nullptr;
  WCHAR found[kPrinterNameChars] = {};
  std::u16string name;
  // A DC not yet recorded, as during the creation events, takes the slower path through the
  // printer handle.
  if (hdc != nullptr && FindDocumentDc(hdc, &instance, found, kPrinterNameChars)) {
    name = found;
  } else {
    name = PrinterNameOf(hPrinter);
    instance = name.empty() ? nullptr : GetDriverInstance(nullptr, nullptr, hPrinter);
  }
  int answer = DOCUMENTEVENT_UNSUPPORTED;
  // Without an instance or a name the answer stays unsupported, but the bookkeeping below still
  // runs.
  if (instance != nullptr && !name.empty())
    answer = DocumentEventHook(instance, name.c_str(), hPrinter, hdc, event, cbIn, pvIn, cbOut, pvOut);
  HMODULE self = GetUiDllModule();
  // Done after the hook, so the handlers of DELETEDC still find the DC's table entry and kept
  // strings.
  switch (kind) {
    case DOCUMENTEVENT_CREATEDCPRE:
      // The DLL stays loaded while the DC lives.
      if (answer == DOCUMENTEVENT_SUCCESS && self != nullptr) {
        WCHAR path[MAX_PATH] = {};
        const DWORD n = GetModuleFileNameW(self, path, MAX_PATH);
        // GetModuleFileNameW returns the buffer size when it cuts the path, hence the test for
        // less than MAX_PATH. Loading the same path again only raises the reference count.
        if (n > 0 && n < MAX_PATH) LoadLibraryW(path);
      }
      break;
    case DOCUMENTEVENT_CREATEDCPOST:
      // A NULL DC here means that creation failed. No DELETEDC will follow, so the reference taken
      // before creation is dropped now.
      if (hdc == nullptr) {
        if (self != nullptr) FreeLibrary(self);
      } else if (instance != nullptr) {
        RecordDocumentDc(hdc, instance, name.c_str());
      }
      break;
    case DOCUMENTEVENT_DELETEDC:
      ForgetDocumentDc(hdc);
      FreeDocumentStrings(hdc);
      // Uses the local instance pointer, fetched before the table entry was cleared.
      if (self != nullptr && instance != nullptr) FreeLibrary(self);
      break;
    default: break;
  }
  return answer;
}

BOOL WINAPI DrvUpgradePrinter(DWORD level, LPBYTE info) {
  const auto* upgrade = reinterpret_cast<const DRIVER_UPGRADE_INFO_1*>(info);
  if (upgrade == nullptr || upgrade->pPrinterName == nullptr) return TRUE;
  DriverInstance* instance = GetDriverInstance(upgrade->pPrinterName, nullptr, nullptr);
  if (instance == nullptr) return TRUE;
  const BOOL ok = UpgradePrinterWorker(instance, level, upgrade);
  // Level 1 sets the value even when the worker reports failure; other levels need its success.
  if (ok || level == 1) SetUserModeDriverValue(instance, upgrade->pPrinterName);
  return ok;
}

BOOL WINAPI DrvDriverEvent(DWORD event, DWORD level, LPBYTE driverInfo, LPARAM) {
  if (driverInfo == nullptr || (event != DRIVER_EVENT_INITIALIZE && event != DRIVER_EVENT_DELETE) || level < 1 ||
      level > 6)
    return FALSE;
  LPCWSTR name = nullptr;
  // DRIVER_INFO_1 holds only a name, so version 3 is assumed for it. Levels 2 to 6 all begin with
  // the version and the name, which is why one cast to DRIVER_INFO_2W serves them.
  DWORD version = 3;
  if (level == 1) {
    name = reinterpret_cast<const DRIVER_INFO_1W*>(driverInfo)->pName;
  } else {
    const auto* info = reinterpret_cast<const DRIVER_INFO_2W*>(driverInfo);
    name = info->pName;
    version = info->cVersion;
  }
  if (name == nullptr || !IsSupportedDriverName(name)) return FALSE;
  // This instance is made for the driver name alone, with no printer involved, and is released
  // before returning.
  DriverInstance* instance = CreateDriverInstanceForDriver(name);
  if (instance == nullptr) return FALSE;
  RegisterDependentFiles(instance, version, event == DRIVER_EVENT_INITIALIZE);
  // Only an installation captures the settings file; a deletion just updates the dependent files.
  if (event == DRIVER_EVENT_INITIALIZE) CaptureExDevSettings(instance, version);
  ReleaseDriverInstance(instance);
  return TRUE;
}
