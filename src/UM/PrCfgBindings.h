// The prompts DLL (QZ2PrCfg) and the device-configuration DLL (QZ2Cfg), never linked:
// each use loads the DLL from the printer-driver folder by its full path, binds one
// export by name, calls it and frees the DLL again. Around them, the services the
// control handlers and the start-of-document prompts share.
#pragma once

#include <windows.h>

#include <string>

#include "mdlib/DriverInstance.h"
#include "mdlib/SettingsBlocks.h"

// The two DLLs' file names.
inline constexpr const char16_t* kPrCfgFileName = u"QZ2PrCfg.dll";
inline constexpr const char16_t* kCfgFileName = u"QZ2Cfg.dll";

// The full path of "QZ2PrCfg.dll" in the printer-driver folder (260 characters). 1.
BOOL GetPrCfgPath(WCHAR* path);
// which 1: "QZ2Cfg.dll", 2: "QZ2PrCfg.dll", otherwise the folder with its trailing
// '\'. 1.
BOOL GetDriverDllPath(WCHAR* path, int which);

// One use of one of the two DLLs: loaded by full path, freed with the object.
class DriverDllUse {
 public:
  explicit DriverDllUse(int which);  // 1: QZ2Cfg, 2: QZ2PrCfg
  ~DriverDllUse();
  DriverDllUse(const DriverDllUse&) = delete;
  DriverDllUse& operator=(const DriverDllUse&) = delete;
  bool loaded() const { return module_ != nullptr; }
  // The export of that exact name, or NULL.
  template <typename F>
  F Bind(const char* name) const {
    return module_ ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module_, name))) : nullptr;
  }

 private:
  HMODULE module_ = nullptr;
};

// The unexpected-error box of the control handlers (7339 with the caption 7336).
void ShowUnexpectedError(const DriverInstance* instance, HWND owner);

// The pass phrase of a secure job into DS szPassphrase: 1 entered; 0 failed or
// cancelled (a cancel empties szPassphrase).
int PromptPassphrase(const DriverInstance* instance, DocumentSettingsBlock* ds);
// Hands the printer's SNMP settings to the prompts DLL, which keeps them for the user.
BOOL SetSnmpParameters(const DriverInstance* instance, const PrinterSettingsBlock* ps,
                       const SessionSettingsBlock* ss);
// Reads the SNMP v3 user and password from PS szIDFileName into the PS block. The
// messages are owned by `page`; *result becomes -1 (redisplay the page).
BOOL ReadSnmpIdFile(const DriverInstance* instance, HWND page, PrinterSettingsBlock* ps, LONG* result);
// An open-file dialog for an SNMP ID file (path of 256 characters).
BOOL PromptSnmpIdFile(WCHAR* path);
// The printer text the prompts DLL takes as a printer name (256 bytes): the local
// printer's name, else its server's or port's host followed by ','.
BOOL GetDeviceAddressText(const DriverInstance* instance, char* text, HANDLE hPrinter);
// DS szUID from the network's user name.
BOOL GetNetworkUserName(DocumentSettingsBlock* ds);
// Starts the job monitor for the job's submission id; always 0.
void SetJobMonitorPrinter(LPCWSTR printerName);
int StartJobMonitor(const DocumentSettingsBlock* ds, const DriverInstance* instance);
