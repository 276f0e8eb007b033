// The printer's installed options read from the device: the device-configuration DLL
// retrieves them and the answers go into the printer block of the settings.
#pragma once

#include <windows.h>

#include <string>

#include "mdlib/DriverInstance.h"

// The address of the device behind a port: the Standard TCP/IP port's IP address or
// host name, the server of a "\\server\queue" port, else the port name itself.
std::u16string DeviceAddressOfPort(const std::u16string& port);

// Asks the device for its options for the printer of the session (SS hPrinter) and
// writes them into the printer block; `page` is the configuration page whose controls
// show "Not Available" when the retrieval fails. mode 1: the page opens; 2: its button.
// FALSE on any failure, after its message.
BOOL QueryInstalledOptions(HWND page, DriverInstance* instance, BYTE* settings, int mode);

// Device codes to the configuration page's list positions.
INT32 MapTrayPaperSize(INT32 code);
INT32 MapTrayPaperType(INT32 code);
