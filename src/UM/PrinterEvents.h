// The printer and driver events and the extended device settings file.
#pragma once

#include <winddiui.h>
#include <windows.h>

#include <string>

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
BOOL SetUserModeDriverValue(DriverInstance* instance, LPCWSTR printerName);
BOOL UpgradePrinterWorker(DriverInstance* instance, DWORD level, const DRIVER_UPGRADE_INFO_1* info);
void RegisterDependentFiles(DriverInstance* instance, DWORD version, BOOL fRegister);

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
