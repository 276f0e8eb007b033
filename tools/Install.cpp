#include "Install.h"

#include <winbase.h>
#include <winddiui.h>
#include <qz/hostlibrary.h>
#include <qz/platform.h>
#include <qz/userfile.h>
#include <winspool.h>

#include <cstdlib>

#include "ShownText.h"
#include "mdlib/DriverInstanceBuilder.h"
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

namespace {

constexpr char16_t kUiDll[] = u"QZ2PS3U.DLL";
constexpr char16_t kGraphicsDll[] = u"QZ2PS3K.DLL";

}  // namespace

DriverUiModule::DriverUiModule() : module_(LoadLibraryW((PrinterDriverFolder() + u"\\" + kUiDll).c_str())) {
  // Each event makes a driver instance of its own, which loads these and frees them
  // when it goes: held here, they are loaded once for every event and the job.
  // The list is the one the UI DLL's own instance builder loads from the model's table.
  if (module_)
    for (const char16_t* name : UiInstanceModuleFiles(FindModelIndex(kModelName)))
      if (HMODULE m = LoadLibraryW((PrinterDriverFolder() + u"\\" + name).c_str())) held_.push_back(m);
}

DriverUiModule::~DriverUiModule() {
  for (auto it = held_.rbegin(); it != held_.rend(); ++it) FreeLibrary(*it);
  if (module_) FreeLibrary(module_);
}

std::string ErrorWords(DWORD error) {
  std::string words = SystemErrorWords(error);
  // A host library opened on first use that could not be loaded says which and why
  // (SQLite's absence is the registry's ERROR_CANTOPEN).
  if (error == ERROR_MOD_NOT_FOUND || error == ERROR_PROC_NOT_FOUND || error == ERROR_CANTOPEN)
    if (const std::string cause = HostLibraryFailure(); !cause.empty()) words += ": " + cause;
  // The registry's own errors name its database.
  if (error == ERROR_CANTWRITE || error == ERROR_CANTREAD)
    words += ": " + Shown(SystemRoot() + "/registry/registry.db");
  if (error == ERROR_BADDB)
    words += "; the database " + SystemRoot() + "/registry/registry.db is left as it is: move it away to start afresh";
  return words;
}

DWORD DocumentError(DWORD error) {
  const DWORD spooled = LastJobFailure();
  return spooled != ERROR_SUCCESS ? spooled : error;
}

std::string DocumentErrorWords(DWORD error) {
  const DWORD spooled = LastJobFailure();
  const std::string words = LastJobFailureWords();
  // The error's number once: the spooler's words may end with it already.
  const std::string number = "(error " + std::to_string(spooled) + ")";
  if (spooled != ERROR_SUCCESS && !words.empty())
    return words.size() >= number.size() && words.compare(words.size() - number.size(), number.size(), number) == 0
               ? words
               : words + " " + number;
  return ErrorWords(DocumentError(error));
}

bool RegisterPrinterDriver() {
  DRIVER_INFO_2W info{3, const_cast<LPWSTR>(kModelName), const_cast<LPWSTR>(u"Windows NT x86"),
                      const_cast<LPWSTR>(kGraphicsDll), nullptr, const_cast<LPWSTR>(kUiDll)};
  if (!AddPrinterDriverW(nullptr, 2, reinterpret_cast<LPBYTE>(&info))) return false;
  typedef BOOL(WINAPI * PFN_DrvDriverEvent)(DWORD event, DWORD level, LPBYTE info, LPARAM lParam);
  DriverUiModule ui;
  if (auto event = ui.Export<PFN_DrvDriverEvent>("DrvDriverEvent"))
    event(DRIVER_EVENT_INITIALIZE, 2, reinterpret_cast<LPBYTE>(&info), 0);
  return true;
}

bool InstallDriver(const std::string& builtFolder, std::optional<DriverUiModule>& ui, std::string* failure) {
  auto failed = [failure](const std::string& what) {
    if (failure) *failure = what + ": " + ErrorWords(GetLastError());
    return false;
  };
  bool placed = false;
  if (InstallDriverFiles(builtFolder, &placed).empty()) return failed("cannot install the driver from " + builtFolder);
  ui.emplace();
  // Registering raises the driver's initialise event through its UI DLL: only a driver
  // that is new or whose files changed is registered again.
  if ((placed || !PrinterDriverRegistered()) && !RegisterPrinterDriver()) return failed("cannot register the driver");
  return true;
}

bool PrinterDriverRegistered() {
  const std::u16string path =
      std::u16string(u"SYSTEM\\CurrentControlSet\\Control\\Print\\Environments\\Windows NT x86\\Drivers\\Version-3\\") +
      kModelName;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  auto is = [key](const char16_t* value, const char16_t* expected) {
    WCHAR buffer[MAX_PATH] = {};
    DWORD type = 0, bytes = sizeof buffer - sizeof(WCHAR);
    return RegQueryValueExW(key, value, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes) == ERROR_SUCCESS &&
           type == REG_SZ && std::u16string(buffer) == expected;
  };
  const bool same = is(u"Driver", kGraphicsDll) && is(u"Configuration File", kUiDll);
  RegCloseKey(key);
  return same;
}

bool RaisePrinterInitialize(const std::u16string& printerName) {
  typedef BOOL(WINAPI * PFN_DrvPrinterEvent)(LPWSTR name, INT event, DWORD flags, LPARAM lParam);
  DriverUiModule ui;
  auto event = ui.Export<PFN_DrvPrinterEvent>("DrvPrinterEvent");
  if (event == nullptr) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return false;
  }
  constexpr INT kPrinterEventInitialize = 3;
  return event(const_cast<LPWSTR>(printerName.c_str()), kPrinterEventInitialize, 0, 0) != FALSE;
}

bool PrinterInitialized(const std::u16string& printerName) {
  HANDLE printer = nullptr;
  if (!OpenPrinterW(const_cast<LPWSTR>(printerName.c_str()), &printer, nullptr)) return false;
  DWORD stored = 0, type = 0, needed = 0;
  const bool settings = ReadPrinterSettingsData(printer, &stored, nullptr, 0) && stored > 0;
  const DWORD hook =
      GetPrinterDataW(printer, const_cast<LPWSTR>(u"SPLUserModePrinterDriver"), &type, nullptr, 0, &needed);
  ClosePrinter(printer);
  return settings && (hook == ERROR_SUCCESS || hook == ERROR_MORE_DATA) && needed > 0;
}

bool InstallFilePrinter(const std::u16string& printerName, const std::string& portFile) {
  PrinterSetup setup = DefaultPrinterSetup();
  setup.printerName = printerName;
  setup.portName = u"FILE:" + WindowsPath(portFile);
  InstallationLock installing;
  std::optional<DriverUiModule> ui;  // once for every event
  return InstallDriver(BuiltModuleFolder(), ui, nullptr) && RegisterPrinter(setup) &&
         RaisePrinterInitialize(printerName) && installing.Commit();
}

}  // namespace qz
