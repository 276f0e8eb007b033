// The installed-options query: the device's address from the printer's port, the
// device-configuration DLL's retrieval, and its answers mapped into the printer block.
#include "InstalledOptions.h"

#include <winspool.h>

#include <cstring>

#include "DeviceCfgBlock.h"
#include "JobControls.h"
#include "PrCfgBindings.h"
#include "PrintProfiles.h"

namespace {

// Asks a printer which options are installed and copies the answers into the printer settings
// block. QueryInstalledOptions gets the port and name from the spooler, turns the port into a
// device address, and has the configuration DLL fill a block with the device's codes. WriteAnswers
// then translates those codes into the page's own numbering with the tray mapping functions. The
// settings get the answers only after a successful retrieval; a failed one writes fixed values
// instead and marks controls on the page as not available.
enum : UINT {
  kStrUnexpected = 7339,
  kStrRetrievalFailed = 7359,
};

constexpr const char16_t* kTcpPortsKey = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Standard TCP/IP Port\\Ports\\";
constexpr DWORD kPortValueBytes = 255;
constexpr size_t kAddressChars = 258;  // with the comma and the terminator: the field's 260
// The name is cut to one byte less than this, which leaves a terminator in the zeroed block.
constexpr size_t kPrinterNameBytes = 260;

// The page's controls that name the finisher, the punch unit and the pedestal.
constexpr size_t kUnavailablePositions[] = {4, 6, 12};

// A text value of a key; false when it is missing, too long or not text.
bool ReadTextValue(HKEY key, const char16_t* name, std::u16string* value) {
  // The buffer is larger than the 255 bytes offered to the registry call and starts out zeroed, so
  // even a value stored without a terminator ends in one. A longer value makes the call fail.
  WCHAR buffer[kPortValueBytes / sizeof(WCHAR) + 2] = {};
  DWORD type = 0, size = kPortValueBytes;
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS)
    return false;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
  size_t n = 0;
  while (n < size / sizeof(WCHAR) && buffer[n] != 0) ++n;
  *value = std::u16string(buffer, n);
  return true;
}

}  // namespace

std::u16string DeviceAddressOfPort(const std::u16string& port) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (std::u16string(kTcpPortsKey) + port).c_str(), 0, KEY_READ, &key) ==
      ERROR_SUCCESS) {
    std::u16string address;
    // An entry without a readable IPAddress falls back to the port name. When IPAddress is present
    // but empty, the HostName value is tried before that fallback.
    if (!ReadTextValue(key, u"IPAddress", &address)) address = port;
    else if (address.empty() && !ReadTextValue(key, u"HostName", &address)) address = port;
    RegCloseKey(key);
    return address;
  }
  // For a share such as \\srv\queue the server name is returned: the next backslash is at position
  // 5, so three characters from position 2 give "srv". Without a further backslash the port is
  // returned whole.
  if (port.compare(0, 2, u"\\\\") == 0) {
    const size_t end = port.find(u'\\', 2);
    return end == std::u16string::npos ? port : port.substr(2, end - 2);
  }
  return port;
}

INT32 MapTrayPaperSize(INT32 code) {
  // Codes 1 to 15 are the same on both sides; 20 to 23 are renumbered, for example 21 to 17, and
  // an unlisted code becomes 0.
  if (code >= 1 && code <= 15) return code;
  switch (code) {
    case 20: return 19;
    case 21: return 17;
    case 22: return 16;
    case 23: return 18;
    default: return 0;
  }
}

INT32 MapTrayPaperType(INT32 code) {
  // Codes 5 and 6 change places, and 101 and 102 share one type. Unlisted codes such as 10 or 104
  // become 0.
  if ((code >= 0 && code <= 4) || (code >= 7 && code <= 9)) return code;
  switch (code) {
    case 5: return 6;
    case 6: return 5;
    case 100: return 13;
    case 101:
    case 102: return 14;
    case 103: return 15;
    case 105: return 10;
    case 106: return 11;
    case 107: return 12;
    default: return 0;
  }
}

namespace {

void WriteAnswers(const DeviceCfgBlock& b, PrinterSettingsBlock* ps) {
  ps->iExtLCF = b.iCfgExtLCF;
  ps->iInserter = b.iCfgInserter;
  // Device values 1 and 2 count as type 0 and value 3 as type 1. With another value szPedestal
  // keeps what it held.
  if (b.iCfgPedestal == 1 || b.iCfgPedestal == 2) {
    ps->iPedestalType = ps->szPedestal = 0;
  } else if (b.iCfgPedestal == 3) {
    ps->iPedestalType = ps->szPedestal = 1;
  } else {
    ps->iPedestalType = 0;
  }
  // The page numbers finishers one lower than the device, with 0 and 1 both giving 0. Device value
  // 3 therefore becomes 2 and also sets the saddle-stitch flag.
  ps->szFinisher = b.iCfgFinisher == 0 ? 0 : b.iCfgFinisher - 1;
  ps->boIsSaddleStitch = b.iCfgFinisher == 3 ? 1 : 0;
  switch (b.iCfgPunchUnit) {
    case 0:
    case 1:
    case 2: ps->HoleUnit = ps->szPunchUnit = b.iCfgPunchUnit; break;
    // The page has 3 and 4 the other way round from the device. For an unlisted code only HoleUnit
    // is reset.
    case 4: ps->HoleUnit = ps->szPunchUnit = 3; break;
    case 3: ps->HoleUnit = ps->szPunchUnit = 4; break;
    default: ps->HoleUnit = 0; break;
  }
  // Entry 1 of the device's trays is not on the page.
  struct Tray {
    int entry;
    INT32* size;
    INT32* type;
  };
  const Tray trays[] = {
      {0, &ps->iComboBoxUpperCassette, &ps->iComboBoxUCPaperType},
      {2, &ps->iComboBoxLowerCassette, &ps->iComboBoxLCPaperType},
      {3, &ps->iComboBoxPedestalUpper, &ps->iComboBoxPUPaperType},
      {4, &ps->iComboBoxPedestalLower, &ps->iComboBoxPLPaperType},
      {5, &ps->iComboBoxTandemLCF, &ps->iComboBoxTLCFPaperType},
      {6, &ps->iComboBoxExternalLCF, &ps->iComboBoxExternalLCFPaperType},
  };
  for (const Tray& t : trays) {
    *t.size = MapTrayPaperSize(b.aiCfgTrayPaperSize[t.entry]);
    *t.type = MapTrayPaperType(b.aiCfgTrayPaperType[t.entry]);
  }
  ps->iJSStatus = b.iCfgJSStatus;
}

}  // namespace

BOOL QueryInstalledOptions(HWND page, DriverInstance* instance, BYTE* settings, int) {
  if (instance == nullptr || settings == nullptr) return FALSE;
  if (instance->hLanguage) LoadUiString(instance->hLanguage, 0, nullptr, 0);
  PrinterSettingsBlock* ps = PsOf(instance, settings);
  const HANDLE printer = UlongToHandle(SsOf(instance, settings)->hPrinter);
  PrinterInfo2 info(printer);
  if (info.get() == nullptr) {
    ShowUiMessage(kStrUnexpected);
    return FALSE;
  }
  const std::u16string port = info.get()->pPortName ? info.get()->pPortName : u"";
  // The address is cut first so that it still fits the field with the comma and the terminator.
  const std::u16string address = DeviceAddressOfPort(port).substr(0, kAddressChars);
  WriteWideField(QZ_FIELD(ps, szDefaultDir), address + u",");

  DeviceCfgBlock block{};
  const std::u16string name = info.get()->pPrinterName ? info.get()->pPrinterName : u"";
  const std::string oemName = NarrowText(name, CP_OEMCP, name.size() * 4 + 1).substr(0, kPrinterNameBytes - 1);
  std::memcpy(block.szCfgPrinterName, oemName.data(), oemName.size());
  block.iCfgInitArg = 0;

  DriverDllUse cfg(1);
  if (!cfg.loaded()) {
    ShowUiMessage(kStrUnexpected);
    return FALSE;
  }
  PageControls controls(page, instance);  // reports its own failure
  if (!controls.ok()) return FALSE;
  // The decorated name is that of a stdcall function with 8 bytes of arguments, here the block and
  // the printer handle, so the binding fits a 32-bit DLL.
  auto retrieve = cfg.Bind<PFN_GetRZ3DeviceCfg>("_GetRZ3DeviceCfg@8");
  if (retrieve == nullptr) {
    ShowUiMessage(kStrUnexpected);
    return FALSE;
  }
  // Only a return of 1 means that the block was filled. In the other cases it is not mapped, and
  // the finisher and punch fields are set to 2.
  if (retrieve(&block, printer) != 1) {
    ps->HoleUnit = ps->szFinisher = ps->szPunchUnit = 2;
    ShowUiMessage(kStrRetrievalFailed);
    for (size_t position : kUnavailablePositions)
      if (HWND control = controls.At(position)) SetWindowTextW(control, u"Not Available");
    InvalidateRect(page, nullptr, TRUE);
    return FALSE;
  }
  WriteAnswers(block, ps);
  // The page is repainted so that it shows the values just written.
  InvalidateRect(page, nullptr, TRUE);
  return TRUE;
}
