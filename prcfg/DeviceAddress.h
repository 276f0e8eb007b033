// Finding the device's network address from what the UI DLL knows of a printer: its
// name, its port, or the print server it is shared from.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace prcfg {

// A printer as the spooler lists it.
struct CataloguePrinter {
  std::string name;  // UTF-8
  std::string port;
  DWORD attributes = 0;
};

// The spooler's lists of printers. The default lists what the platform's spooler
// knows; tests put a catalogue of their own in its place.
class PrinterCatalogue {
 public:
  enum class List { Network, Local, Connections, All };
  virtual ~PrinterCatalogue() = default;
  // nullopt when the enumeration fails.
  virtual std::optional<std::vector<CataloguePrinter>> Enumerate(List list);
  // The port of the printer opened by that name, or nullopt.
  virtual std::optional<std::string> PortOfPrinter(const std::string& printerName);
};

// The catalogue the device services use (the spooler's, unless a test set another).
PrinterCatalogue& ActiveCatalogue();
void SetCatalogue(PrinterCatalogue* catalogue);  // nullptr: the spooler's again

// The discovery key of the maker's client software, whose values map printer names,
// port names and UNC paths to device addresses.
inline constexpr const char16_t* kDiscoveryKey = u"Software\\TARVO\\Qumbera TARVO Client\\RZ-DocMon\\PrinterDiscovery";

// 2: the address is an IP address (or a discovery value); 1: a host or server name or
// other text; 0: nothing found. The name loses a trailing comma, and a redirected
// client printer's name is cut to its own part.
int ResolveDeviceAddress(std::string& name, std::string& address);

// The dotted IPv4 text of a host name or dotted text; nullopt when it does not resolve.
std::optional<std::string> HostToDottedIp(const std::string& host);

// The kind of name-space providers installed: 1 to 4. No IPX name-space provider
// exists on this platform, so it is the NT family without one: 4.
int GetNameSpaceProviderKind();

// This system reaches no IPX devices: the lookups by SAP and the name probe find none.
bool FindIpxDeviceBySap(const std::string& name, std::string& address);
bool ProbeIpxDeviceName(const std::string& ipxAddress, const std::string& name);

// Addresses from the discovery key: by a mapped drive's remote path or by name
// (LookupMappedPrinterAddress; the printer name is not used), by an NDS port.
bool LookupMappedPrinterAddress(const std::string& printerName, const std::string& name, std::string& address);
bool LookupNdsPrinterAddress(const std::string& portName, std::string& address);

// The address chain the callers run: the address to talk to (dotted IPv4, a
// discovery value or an IPX address), or nullopt when there is no device.
std::optional<std::string> FindDeviceAddress(const std::string& printerName);

}  // namespace prcfg
