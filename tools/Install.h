// Installing the driver on the stand-in machine, as a setup program would.
#pragma once

#include <qz/spooler.h>
#include <winbase.h>

#include "DriverFiles.h"

#include <optional>
#include <string>
#include <vector>

namespace qz {

// The driver's model (the name its model table gives), which a printer that uses
// this driver names as its driver.
inline constexpr char16_t kModelName[] = u"QUMBERA q-LAMBRA340-460 QZ-PSL3";
// The printer the main job installs and prints to.
inline constexpr char16_t kDefaultPrinterName[] = u"QZ Printer";
inline constexpr char16_t kDefaultPortName[] = u"QZ1:";

// The folder the build put the driver's modules in (QZ_OUTPUT_DIR overrides).
std::string BuiltModuleFolder();

// The default printer: kDefaultPrinterName on kDefaultPortName, driver and model kModelName.
PrinterSetup DefaultPrinterSetup();

// The driver's user-interface DLL, loaded from the printer-driver folder for as long as
// this lives, with the modules its driver instances load: an installation that raises
// several of its events, and a job printed after it in the same process, load them once.
class DriverUiModule {
 public:
  DriverUiModule();
  ~DriverUiModule();
  DriverUiModule(const DriverUiModule&) = delete;
  DriverUiModule& operator=(const DriverUiModule&) = delete;
  template <typename F>
  F Export(const char* name) const {
    return module_ ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module_, name))) : nullptr;
  }

 private:
  HMODULE module_;
  std::vector<HMODULE> held_;  // the modules its instances load
};

// The driver's modules as the spooler knows them: the graphics DLL and the
// user-interface DLL of the model's driver, registered under kModelName, so that a
// printer DC on a printer of this driver finds them; then, as the spooler does, the
// UI DLL's driver-initialise event. FALSE with the last error set.
bool RegisterPrinterDriver();

// This build's driver on the machine root, as a setup program installs it: its files
// placed from builtFolder, then, with the UI DLL loaded into `ui` (kept by the caller,
// so that the printer's events and jobs after it load the DLL once), the driver
// registered and its initialise event raised when a file was placed anew or it is not
// registered yet. Under the caller's InstallationLock. FALSE with *failure saying what
// failed, in words.
bool InstallDriver(const std::string& builtFolder, std::optional<DriverUiModule>& ui, std::string* failure);

// Whether the model's driver is registered with the modules RegisterPrinterDriver
// registers: a run that placed no new file then leaves the driver as it is, and
// loads its UI DLL only for the job.
bool PrinterDriverRegistered();

// Raises the printer-initialise event at the printer's UI DLL, as the spooler does
// when a printer is added: the UI DLL stores the printer's settings (the
// administrator's defaults when present, else the built-in ones) and names the spool
// hook. FALSE with the last error set when the UI DLL cannot be reached or the event
// fails.
bool RaisePrinterInitialize(const std::u16string& printerName);

// Whether the printer has what its initialise event gives it: its stored settings (the
// administrator's defaults when the setup handed any) and the name of the model's spool
// hook. A printer registered by an install that died before the event has neither.
bool PrinterInitialized(const std::u16string& printerName);

// A Win32 error as a tool reports it: the system's words for it and its number
// ("There is not enough space on the disk. (error 112)").
std::string ErrorWords(DWORD error);

// The error a failed document reports: the cause the spooler met (a full disk, a
// folder that cannot be written) where the driver cancelled the job because of it,
// else `error`.
DWORD DocumentError(DWORD error);
// The cause of a document's failure in words: the spooler's own words for a job it
// could not deliver (naming the file), else ErrorWords of DocumentError.
std::string DocumentErrorWords(DWORD error);

// The driver's files placed and registered, and a printer of the default setup named
// `printerName` whose port is the host file `portFile`, with its defaults stored.
bool InstallFilePrinter(const std::u16string& printerName, const std::string& portFile);

}  // namespace qz
