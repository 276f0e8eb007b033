// The printer and driver events: a new printer's stored settings, the spool hook's
// name as printer data, an upgraded printer's settings in the current layout, the
// model's companion files registered or unregistered, and the extended device
// settings that an administrator's setup hands a new printer.
#include "PrinterEvents.h"

#include <qz/platform.h>
#include <winspool.h>

#include <cstring>
#include <string>
#include <vector>

#include "DocumentEvents.h"
#include "UiDll.h"
#include "mdlib/PrinterSettingsData.h"

namespace {

void Trace(const std::u16string& text) { OutputDebugStringW((u"QZ2PS3U: " + text + u"\r\n").c_str()); }

// How long a registration program may run.
constexpr DWORD kRegistrationWaitMs = 60000;

}  // namespace

BOOL PrinterEventWorker(DriverInstance* instance, LPCWSTR printerName, INT event, DWORD, LPARAM) {
  if (event != PRINTER_EVENT_INITIALIZE && event != PRINTER_EVENT_CACHE_REFRESH) return TRUE;
  OpenedPrinter printer(printerName, PRINTER_ALL_ACCESS);
  if (printer.get() == nullptr) return TRUE;
  BYTE* buffer = AllocZeroed(instance->dwSettingsSize);
  if (buffer == nullptr) return TRUE;
  std::memcpy(buffer, instance->pDefaultSettings, instance->dwSettingsSize);
  // The administrator's defaults when the printer has them, else the built-in ones.
  LoadDefaultPrinterSettings(instance, printer.get(), printerName, buffer + instance->dwOffsetPS);
  if (event == PRINTER_EVENT_INITIALIZE) {
    const DWORD psSize = instance->dwOffsetSS - instance->dwOffsetPS;
    if (!WritePrinterSettingsData(printer.get(), buffer + instance->dwOffsetPS, psSize))
      Trace(u"printer event: the printer's settings cannot be stored (error " +
            qz::Widen(std::to_string(GetLastError())) + u")");
  }
  FreeBlock(buffer);
  return TRUE;
}

BOOL SetUserModeDriverValue(DriverInstance* instance, LPCWSTR printerName) {
  OpenedPrinter printer(printerName, PRINTER_ALL_ACCESS);
  if (printer.get() == nullptr) return FALSE;
  const ModuleTableEntry* hook = GetModuleTableEntry(instance->pDescriptor, MS_SpoolHook);
  LPWSTR value = const_cast<LPWSTR>(u"SPLUserModePrinterDriver");
  if (IsModuleNamed(hook)) {
    const DWORD bytes = DWORD((std::char_traits<char16_t>::length(hook->pszFileName) + 1) * sizeof(WCHAR));
    SetPrinterDataW(printer.get(), value, REG_SZ,
                    reinterpret_cast<LPBYTE>(const_cast<WCHAR*>(hook->pszFileName)), bytes);
  } else {
    DeletePrinterDataW(printer.get(), value);
  }
  return TRUE;
}

BOOL UpgradePrinterWorker(DriverInstance* instance, DWORD level, const DRIVER_UPGRADE_INFO_1* info) {
  if (level != 1 || info == nullptr) return FALSE;
  OpenedPrinter printer(info->pPrinterName, PRINTER_ALL_ACCESS);
  if (printer.get() == nullptr) return TRUE;
  const DWORD psSize = instance->dwOffsetSS - instance->dwOffsetPS;
  std::vector<BYTE> block(instance->pDefaultSettings + instance->dwOffsetPS,
                          instance->pDefaultSettings + instance->dwOffsetSS);
  DWORD stored = 0;
  if (ReadPrinterSettingsData(printer.get(), &stored, nullptr, 0) && stored > 0 && stored <= psSize) {
    std::vector<BYTE> old(stored);
    DWORD got = stored;
    if (ReadPrinterSettingsData(printer.get(), &got, old.data(), stored) && got == stored)
      std::memcpy(block.data(), old.data(), stored);  // an older, shorter block keeps the new fields' defaults
  }
  WritePrinterSettingsData(printer.get(), block.data(), psSize);
  return TRUE;
}

void RegisterModuleFile(const std::u16string& path, BOOL fRegister) {
  WCHAR system[MAX_PATH] = {};
  const UINT n = GetSystemDirectoryW(system, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return;
  const std::u16string program = std::u16string(system) + u"\\RUNDLL32.EXE";
  const std::u16string args[] = {path + (fRegister ? u",DllRegisterServer" : u",DllUnregisterServer")};
  if (!RunProgram(program, args, 1, false, kRegistrationWaitMs)) Trace(u"driver event: cannot register " + path);
}

void RegisterDependentFiles(DriverInstance* instance, DWORD version, BOOL fRegister) {
  const ModelDescriptor* d = instance->pDescriptor;
  const ModuleTableEntry* first = GetModuleTableEntry(d, 19);
  const ModuleTableEntry* program = GetModuleTableEntry(d, 21);
  const ModuleTableEntry* second = GetModuleTableEntry(d, 22);
  if (!IsModuleNamed(first) && !IsModuleNamed(program) && !IsModuleNamed(second)) return;  // nothing to register
  if (!fRegister) {
    // This build's spooler cannot list the other installed drivers that may still use
    // the files: they stay registered.
    Trace(u"driver event: the companion files stay registered (other drivers may use them)");
    return;
  }
  WCHAR folder[MAX_PATH] = {};
  DWORD bytes = 0;
  if (!GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(folder), sizeof folder, &bytes))
    return;
  std::u16string dir = folder;
  if (dir.empty()) return;
  if (dir.back() != u'\\') dir += u'\\';
  dir += qz::Widen(std::to_string(version)) + u"\\";
  if (IsModuleNamed(first)) RegisterModuleFile(dir + first->pszFileName, fRegister);
  if (IsModuleNamed(program)) {
    const std::u16string path = dir + program->pszFileName;
    if (path.size() >= 5) RegisterModuleFile(path.substr(0, path.size() - 5) + u"P.DLL", fRegister);
    const std::u16string args[] = {u"/regserver"};
    if (!RunProgram(path, args, 1, false, kRegistrationWaitMs)) Trace(u"driver event: cannot register " + path);
  }
  if (IsModuleNamed(second)) RegisterModuleFile(dir + second->pszFileName, fRegister);
}

BOOL PrinterEventBody(DriverInstance* instance, LPCWSTR printerName, INT event, DWORD flags, LPARAM lParam) {
  // The watermark list file holds the user's own watermarks: a printer event leaves it alone.
  BOOL result = PrinterEventWorker(instance, printerName, event, flags, lParam);
  const bool creation = event == PRINTER_EVENT_ADD_CONNECTION || event == PRINTER_EVENT_INITIALIZE;
  if (result) {
    if (creation) SetUserModeDriverValue(instance, printerName);
    result = PrinterEventHook(instance, printerName, event, flags, lParam);
  }
  if (creation) ImportExDevSettings(instance, printerName, event);
  return result;
}
