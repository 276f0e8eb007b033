// The printer and driver events and the extended device settings file.
#pragma once

#include <winddiui.h>
#include <windows.h>
#include <winspool.h>
#include <winspooldrv.h>

#include <optional>
#include <string>
#include <vector>

#include "mdlib/DriverInstance.h"

#ifndef PRINTER_EVENT_ADD_CONNECTION
#define PRINTER_EVENT_ADD_CONNECTION 1
#define PRINTER_EVENT_DELETE_CONNECTION 2
#define PRINTER_EVENT_INITIALIZE 3
#define PRINTER_EVENT_DELETE 4
#define PRINTER_EVENT_CACHE_REFRESH 5
#endif

BOOL PrinterEventBody(DriverInstance* instance, LPCWSTR printerName, INT event, DWORD flags, LPARAM lParam);
BOOL PrinterEventWorker(DriverInstance* instance, LPCWSTR printerName, INT event, DWORD flags, LPARAM lParam);
// Removes the model's section from the watermark list file of the Windows folder, the
// place where the list was kept before it moved to each user's documents.
void RemoveStaleWatermarkSection(DriverInstance* instance);
BOOL SetUserModeDriverValue(DriverInstance* instance, LPCWSTR printerName);
BOOL UpgradePrinterWorker(DriverInstance* instance, DWORD level, const DRIVER_UPGRADE_INFO_1* info);
void RegisterDependentFiles(DriverInstance* instance, DWORD version, BOOL fRegister);

// ---------------------------------------------------------------- dependent files
// What one installed driver uses: its own files, its dependent files and the names of
// its "QZ4JDependentFiles" value, and its versioned directory (the driver directory of
// its environment, a backslash and its version). Not valid when its key cannot be opened.
struct DriverFileUsage {
  const DRIVER_INFO_3W* driver = nullptr;
  bool valid = false;
  std::vector<std::u16string> extraFiles;  // "QZ4JDependentFiles"
  std::u16string directory;
};
// One loaded record per driver of a list, made on first use and kept for the event.
using DriverUsageCache = std::vector<std::optional<DriverFileUsage>>;
DriverFileUsage LoadDriverFileUsage(BOOL versioned, const DRIVER_INFO_3W& driver);
// The installed drivers of the environment at the level (FreeBlock releases the block);
// NULL with *count 0 when there are none or they cannot be listed.
BYTE* EnumPrinterDriversAlloc(LPWSTR server, LPWSTR environment, DWORD level, DWORD* count);
// FALSE as soon as a listed driver of the version is one of this DLL's models.
BOOL IsNoOtherModelDriver(const DRIVER_INFO_3W* list, DWORD count, DWORD version);
// How many listed drivers use the file (its full path).
DWORD CountDriversUsingFile(BOOL versioned, const DRIVER_INFO_3W* list, DWORD count, const std::u16string& path,
                            DriverUsageCache* cache);
// Registers or unregisters a COM server through RUNDLL32; unregistering leaves a file
// that another listed driver uses.
void RegisterModuleFile(const std::u16string& path, BOOL fRegister, const DRIVER_INFO_3W* list, DWORD count,
                        DriverUsageCache* cache);

// ---------------------------------------------------------------- extended device settings
// The longest string of the EXD file, in ANSI bytes.
inline constexpr size_t kExdStringMax = 259;
// Writes the EXD description of the instance's model; FALSE (and no file left) when a
// string is too long or a write fails.
BOOL WriteExDevSettingsFile(DriverInstance* instance, LPCWSTR path, LPCWSTR first, LPCWSTR second);
extern "C" int WINAPI QZ4JCreateExDevSettings(LPCSTR path);
// Driver installation: stores the EDS file found at its one configured place (the
// model's file name in the versioned driver folder) as "QZ4JEDS" of the driver's key.
void CaptureExDevSettings(DriverInstance* instance, DWORD version);
// Printer creation or connection: hands the stored EDS file to the model's setup module.
LONG ImportExDevSettings(DriverInstance* instance, LPCWSTR printerName, INT event);
LONG ApplyExDevSettingsFile(DriverInstance* instance, LPCWSTR edsPath, LPCWSTR printerName);
