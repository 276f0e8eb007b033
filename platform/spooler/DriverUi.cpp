// The application calls that the printer's UI DLL answers: device capabilities and
// document properties. Each call loads the user-interface DLL of the printer's driver
// (its configuration file), as the spooler hands such calls to it.
#include <compstui.h>
#include <winddiui.h>

#include <string>
#include <vector>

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
    if (driver->pConfigFile && *driver->pConfigFile) module_ = LoadLibraryW(driver->pConfigFile);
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
