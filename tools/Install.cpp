#include "Install.h"

#include <qz/platform.h>
#include <winspool.h>

#include <cstdlib>
#include <vector>

#include "mdlib/AddOn.h"
#include "mdlib/ModelData.h"
#include "mdlib/PrinterSettingsData.h"

namespace qz {

std::string BuiltModuleFolder() {
  if (const char* env = std::getenv("QZ_OUTPUT_DIR"); env && *env) return env;
  return QZ_OUTPUT_DIR_DEFAULT;
}

PrinterSetup DefaultPrinterSetup() {
  PrinterSetup setup;
  setup.printerName = kDefaultPrinterName;
  setup.driverName = kModelName;
  setup.modelName = kModelName;
  setup.portName = kDefaultPortName;
  return setup;
}

bool RegisterPrinterDriver() {
  DRIVER_INFO_2W info{3, const_cast<LPWSTR>(kModelName), const_cast<LPWSTR>(u"Windows NT x86"),
                      const_cast<LPWSTR>(u"QZ2PS3K.DLL"), nullptr, const_cast<LPWSTR>(u"QZ2PS3U.DLL")};
  return AddPrinterDriverW(nullptr, 2, reinterpret_cast<LPBYTE>(&info)) != FALSE;
}

bool StorePrinterDefaults(const std::u16string& printerName) {
  const int model = FindModelIndex(kModelName);
  if (model < 0) {
    SetLastError(ERROR_UNKNOWN_PRINTER_DRIVER);
    return false;
  }
  const ModelDescriptor* d = g_ModelTable.pEntries[model].pDescriptor;
  const auto* block = reinterpret_cast<const BYTE*>(d->pDefaultPrinterBlock);
  std::vector<BYTE> data(block, block + sizeof(PrinterSettingsBlock));
  // The add-ons' printer blocks follow in the order of the add-on records; an add-on
  // whose module is absent has none. The UI member serves the printer's settings.
  const std::u16string folder = PrinterDriverFolder();
  for (int i = 0; i < GetAddOnCount(d); ++i) {
    AddOnEntries entries{};
    if (!GetAddOnEntries(d, i, &entries)) continue;
    const ModuleTableEntry& e = d->pModuleTable[entries.iUiEntry];
    if (e.pszFileName == nullptr || e.pszFileName[0] == 0) continue;
    HMODULE h = LoadLibraryW((folder + u"\\" + e.pszFileName).c_str());
    if (h == nullptr) continue;
    auto get = reinterpret_cast<PFN_GetFuncTable>(reinterpret_cast<void*>(GetProcAddress(h, "GetFuncTable")));
    if (const AddOnFuncTable* t = get ? get() : nullptr) {
      const auto* defaults = static_cast<const BYTE*>(t->pDefaultPsBlock);
      const size_t at = data.size();
      data.resize(at + t->cbPsBlock, 0);
      if (defaults != nullptr && t->cbPsBlock != 0) std::copy(defaults, defaults + t->cbPsBlock, data.begin() + at);
    }
    FreeLibrary(h);
  }
  HANDLE printer = nullptr;
  PRINTER_DEFAULTSW access{nullptr, nullptr, PRINTER_ALL_ACCESS};
  if (!OpenPrinterW(const_cast<LPWSTR>(printerName.c_str()), &printer, &access)) return false;
  const BOOL ok = WritePrinterSettingsData(printer, data.data(), static_cast<DWORD>(data.size()));
  const DWORD error = GetLastError();
  ClosePrinter(printer);
  SetLastError(error);
  return ok != FALSE;
}

bool InstallFilePrinter(const std::u16string& printerName, const std::string& portFile) {
  PrinterSetup setup = DefaultPrinterSetup();
  setup.printerName = printerName;
  setup.portName = u"FILE:" + WindowsPath(portFile);
  return !InstallDriverFiles(BuiltModuleFolder()).empty() && RegisterPrinterDriver() && RegisterPrinter(setup) &&
         StorePrinterDefaults(printerName);
}

}  // namespace qz
