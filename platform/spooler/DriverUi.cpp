// The application calls that the printer's UI DLL answers: device capabilities and
// document properties. Each call loads the user-interface DLL of the printer's driver
// (its configuration file, kept loaded by the spooler), as the spooler hands such
// calls to it.
#include <compstui.h>
#include <qz/fileidentity.h>
#include <qz/platform.h>
#include <qz/spooler.h>
#include <winddiui.h>

#include "Spooler.h"

#include <sys/stat.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace qz {
namespace {

// The file a kept DLL was loaded from, as it was then.
struct KeptUi {
  HMODULE module = nullptr;
  FileIdentity file;
};

std::mutex& KeptLock() {
  static auto* m = new std::mutex;
  return *m;
}
std::map<std::string, KeptUi>& Kept() {
  static auto* m = new std::map<std::string, KeptUi>;
  return *m;
}

}  // namespace

HMODULE LoadDriverModule(LPCWSTR moduleFile) {
  if (moduleFile == nullptr || *moduleFile == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const std::string host = HostModulePath(moduleFile);
  struct stat st {};
  const bool present = stat(host.c_str(), &st) == 0;
  HMODULE stale = nullptr;
  {
    std::lock_guard<std::mutex> guard(KeptLock());
    auto it = Kept().find(host);
    if (it != Kept().end() && !(present && IdentityOf(st).Unchanged(it->second.file))) {
      stale = it->second.module;
      Kept().erase(it);
    }
  }
  // A changed file is loaded afresh: the old DLL goes first unless a caller still holds it.
  if (stale) FreeLibrary(stale);
  HMODULE module = LoadLibraryW(moduleFile);
  if (module == nullptr || !present) return module;
  {
    std::lock_guard<std::mutex> guard(KeptLock());
    if (Kept().count(host)) return module;
  }
  HMODULE kept = LoadLibraryW(moduleFile);
  if (kept == nullptr) return module;
  std::lock_guard<std::mutex> guard(KeptLock());
  if (Kept().count(host) || kept != module) {
    FreeLibrary(kept);
    return module;
  }
  Kept()[host] = KeptUi{kept, IdentityOf(st)};
  return module;
}

void ReleaseDriverModules() {
  std::map<std::string, KeptUi> kept;
  {
    std::lock_guard<std::mutex> guard(KeptLock());
    kept.swap(Kept());
  }
  for (auto& [host, k] : kept) FreeLibrary(k.module);
}

}  // namespace qz

namespace {

// The printer's UI DLL, loaded for one call, and a printer handle (the caller's, or
// one opened by name and closed again).
class PrinterUi {
 public:
  PrinterUi(HANDLE hPrinter, LPCWSTR name) : hPrinter_(hPrinter) {
    if (hPrinter_ == nullptr && name != nullptr) {
      PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_USE};
      if (OpenPrinterW(const_cast<LPWSTR>(name), &hPrinter_, &defaults)) {
        owned_ = true;
      } else {
        hPrinter_ = nullptr;
        return;
      }
    }
    if (hPrinter_ == nullptr) return;
    DWORD needed = 0;
    GetPrinterDriverW(hPrinter_, nullptr, 2, nullptr, 0, &needed);
    if (needed < sizeof(DRIVER_INFO_2W)) return;
    std::vector<BYTE> info(needed);
    if (!GetPrinterDriverW(hPrinter_, nullptr, 2, info.data(), needed, &needed)) return;
    const auto* driver = reinterpret_cast<const DRIVER_INFO_2W*>(info.data());
    if (driver->pConfigFile && *driver->pConfigFile) module_ = qz::LoadDriverModule(driver->pConfigFile);
  }
  ~PrinterUi() {
    if (module_) FreeLibrary(module_);
    if (owned_) ClosePrinter(hPrinter_);
  }
  PrinterUi(const PrinterUi&) = delete;
  PrinterUi& operator=(const PrinterUi&) = delete;

  HANDLE printer() const { return hPrinter_; }
  template <typename F>
  F Export(const char* name) const {
    return module_ ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module_, name))) : nullptr;
  }

 private:
  HANDLE hPrinter_ = nullptr;
  bool owned_ = false;
  HMODULE module_ = nullptr;
};

}  // namespace

QZAPI DWORD WINAPI DeviceCapabilitiesW(LPCWSTR pDevice, LPCWSTR, WORD fwCapability, LPWSTR pOutput,
                                       const DEVMODEW* pDevMode) {
  if (pDevice == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return GDI_ERROR;
  }
  PrinterUi ui(nullptr, pDevice);
  auto caps = ui.Export<PFN_DrvDeviceCapabilities>("DrvDeviceCapabilities");
  if (caps == nullptr) {
    if (ui.printer() == nullptr) SetLastError(ERROR_INVALID_PRINTER_NAME);
    else SetLastError(ERROR_MOD_NOT_FOUND);
    return GDI_ERROR;
  }
  return caps(ui.printer(), const_cast<PWSTR>(pDevice), fwCapability, pOutput, const_cast<DEVMODEW*>(pDevMode));
}

QZAPI LONG WINAPI DocumentPropertiesW(HWND hWnd, HANDLE hPrinter, LPWSTR pDeviceName, PDEVMODEW pDevModeOutput,
                                      PDEVMODEW pDevModeInput, DWORD fMode) {
  PrinterUi ui(hPrinter, pDeviceName);
  auto sheets = ui.Export<PFN_DrvDocumentPropertySheets>("DrvDocumentPropertySheets");
  if (sheets == nullptr) {
    if (ui.printer() == nullptr) SetLastError(ERROR_INVALID_PRINTER_NAME);
    else SetLastError(ERROR_MOD_NOT_FOUND);
    return -1;
  }
  // The size of the driver's DEVMODE first; the output buffer holds that much.
  DOCUMENTPROPERTYHEADER header{sizeof(DOCUMENTPROPERTYHEADER), 0, ui.printer(), pDeviceName, nullptr, nullptr, 0, 0};
  const LONG size = sheets(nullptr, reinterpret_cast<LPARAM>(&header));
  if (size <= 0) return -1;
  if (fMode == 0) return size;
  header = {sizeof(DOCUMENTPROPERTYHEADER), 0, ui.printer(), pDeviceName, pDevModeInput, pDevModeOutput,
            static_cast<DWORD>(size), fMode};
  if (fMode & DM_IN_PROMPT) {
    // Prompting shows the driver's pages through the common property-sheet host.
    DWORD result = CPSUI_CANCEL;
    if (CommonPropertySheetUIW(hWnd, sheets, reinterpret_cast<LPARAM>(&header), &result) < 0) return -1;
    return result == CPSUI_CANCEL ? IDCANCEL : IDOK;
  }
  const LONG answer = sheets(nullptr, reinterpret_cast<LPARAM>(&header));
  if (answer <= 0) return -1;
  return answer;
}

QZAPI BOOL WINAPI PrinterProperties(HWND hWnd, HANDLE hPrinter) {
  const auto handle = qz::spool::HandleOf(hPrinter);
  if (handle == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  PrinterUi ui(hPrinter, nullptr);
  auto sheets = ui.Export<PFN_DrvDevicePropertySheets>("DrvDevicePropertySheets");
  if (sheets == nullptr) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
  }
  // A person who may not administer the printer sees its settings without changing them.
  DEVICEPROPERTYHEADER header{sizeof(DEVICEPROPERTYHEADER), WORD(handle->CanAdminister() ? 0 : PDH_READONLY),
                              hPrinter, const_cast<LPWSTR>(handle->name.c_str())};
  DWORD result = CPSUI_CANCEL;
  // A sheet cancelled by the person leaves no error (ERROR_SUCCESS); one whose settings
  // the driver could not keep leaves the error that lost them.
  if (CommonPropertySheetUIW(hWnd, sheets, reinterpret_cast<LPARAM>(&header), &result) < 0) return FALSE;
  return result == CPSUI_CANCEL ? FALSE : TRUE;
}
