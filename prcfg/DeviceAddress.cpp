/*
 * Turns a printer name into an address for reaching its device. ResolveDeviceAddress tries a fixed
 * order of sources, from the name's own shape through spooler lists to registry port settings, and
 * the first hit ends the search. Its return code tells FindDeviceAddress whether the text is final
 * (2), still needs resolving (1) or could not be found (0). Text of kind 1 then goes through
 * HostToDottedIp and, failing that, the registry lookup for mapped names. Spooler queries go
 * through ActiveCatalogue, so SetCatalogue must run before a lookup that is meant to use another
 * catalogue.
 */
#include "DeviceAddress.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <qz/platform.h>
#include <winspool.h>

#include <algorithm>
#include <cctype>

#include "RegistryText.h"

namespace prcfg {

namespace {

// The first three paths end in a backslash because a port name is appended directly. The IPP path
// gets its separator where it is used, and the NDS path takes one from the port name itself.
constexpr const char* kQrpnPorts = "SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\QRPN Port\\Ports\\";
constexpr const char* kTcpPorts = "SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Standard TCP/IP Port\\Ports\\";
constexpr const char* kLprPorts = "SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\LPR Port\\Ports\\";
constexpr const char* kIppPorts = "SYSTEM\\CurrentControlSet\\Control\\Print\\Providers\\Internet Print Provider\\Ports";
constexpr const char* kNdsConnections = "Software\\Novell\\Print\\NDSConnections";

PrinterCatalogue gSpoolerCatalogue;
// Not owned: whoever sets it must keep the object alive until it is replaced. Null selects
// gSpoolerCatalogue.
PrinterCatalogue* gCatalogue = nullptr;

bool EqualNoCase(const std::string& a, const std::string& b) {
  // The size test comes first because std::equal walks b for the length of a and would run past a
  // shorter b.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// A backslash in second place counts too, so "a\b" passes as well as "\\srv\q".
bool StartsWithBackslash(const std::string& s) {
  return (!s.empty() && s[0] == '\\') || (s.size() > 1 && s[1] == '\\');
}

// The characters after the leading backslashes up to the next backslash or the end.
std::string ServerPart(const std::string& s) {
  // "\\srv\q" gives "srv", and so does "srv\q". Text made only of backslashes, or empty text,
  // gives an empty result.
  size_t start = s.find_first_not_of('\\');
  if (start == std::string::npos) return {};
  size_t end = s.find('\\', start);
  return s.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

bool DigitsAndDots(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
}

std::optional<std::string> Discovery(HKEY root, const std::string& valueName) {
  auto v = ReadRegistryText(root, qz::Narrow(kDiscoveryKey), valueName);
  // An empty value counts as absent, so callers go on to their next source instead of returning a
  // blank address.
  if (!v || v->empty()) return std::nullopt;
  return v;
}

std::string NonEmpty(const std::optional<std::string>& v) { return v ? *v : std::string(); }

}  // namespace

std::optional<std::vector<CataloguePrinter>> PrinterCatalogue::Enumerate(List list) {
  DWORD flags = 0;
  switch (list) {
    case List::Network: flags = PRINTER_ENUM_NETWORK; break;
    case List::Local: flags = PRINTER_ENUM_LOCAL; break;
    case List::Connections: flags = PRINTER_ENUM_CONNECTIONS; break;
    case List::All:
      flags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS | PRINTER_ENUM_NAME | PRINTER_ENUM_REMOTE |
              PRINTER_ENUM_SHARED | PRINTER_ENUM_NETWORK;
      break;
  }
  // The first call, with a one-byte buffer, is there for the size it reports in needed. The 1000
  // spare bytes let the second call succeed if the list grows a little in between; if that call
  // fails, the result is nullopt, which callers treat differently from an empty list.
  DWORD needed = 0, count = 0;
  BYTE probe[1];
  EnumPrintersW(flags, nullptr, 2, probe, 1, &needed, &count);
  std::vector<BYTE> buffer(needed + 1000);
  if (!EnumPrintersW(flags, nullptr, 2, buffer.data(), static_cast<DWORD>(buffer.size()), &needed, &count))
    return std::nullopt;
  std::vector<CataloguePrinter> out;
  // The records and the strings they point to live in buffer, so names and ports are converted to
  // strings of their own before it goes away. A null pointer leaves the field empty.
  const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
  for (DWORD i = 0; i < count; ++i) {
    CataloguePrinter p;
    if (info[i].pPrinterName) p.name = qz::Narrow(info[i].pPrinterName);
    if (info[i].pPortName) p.port = qz::Narrow(info[i].pPortName);
    p.attributes = info[i].Attributes;
    // Connections are the printers of other servers, named by their UNC path.
    if (list == List::Connections && !(p.name.size() > 1 && p.name[0] == '\\' && p.name[1] == '\\')) continue;
    out.push_back(std::move(p));
  }
  return out;
}

std::optional<std::string> PrinterCatalogue::PortOfPrinter(const std::string& printerName) {
  std::u16string wide = qz::Widen(printerName);
  HANDLE printer = nullptr;
  if (!OpenPrinterW(wide.data(), &printer, nullptr)) return std::nullopt;
  // Asks for the size first, then fetches the record. A failure in either step leaves port unset
  // but still reaches ClosePrinter, so the handle is not leaked.
  DWORD needed = 0;
  GetPrinterW(printer, 2, nullptr, 0, &needed);
  std::optional<std::string> port;
  if (needed) {
    std::vector<BYTE> buffer(needed);
    if (GetPrinterW(printer, 2, buffer.data(), needed, &needed)) {
      const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
      if (info->pPortName) port = qz::Narrow(info->pPortName);
    }
  }
  ClosePrinter(printer);
  return port;
}

PrinterCatalogue& ActiveCatalogue() { return gCatalogue ? *gCatalogue : gSpoolerCatalogue; }
void SetCatalogue(PrinterCatalogue* catalogue) { gCatalogue = catalogue; }

int GetNameSpaceProviderKind() { return 4; }

bool FindIpxDeviceBySap(const std::string&, std::string&) { return false; }
bool ProbeIpxDeviceName(const std::string&, const std::string&) { return false; }

std::optional<std::string> HostToDottedIp(const std::string& host) {
  if (host.empty()) return std::nullopt;
  // Restricting the family to IPv4 is what makes the cast to sockaddr_in below valid. Of several
  // addresses, the first is used.
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) {
    // When the resolver fails, dotted text is still accepted and returned in normal form.
    in_addr a{};
    if (inet_pton(AF_INET, host.c_str(), &a) != 1) return std::nullopt;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, text, sizeof(text));
    return std::string(text);
  }
  char text[INET_ADDRSTRLEN] = {};
  const auto* sin = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  inet_ntop(AF_INET, &sin->sin_addr, text, sizeof(text));
  // Must follow inet_ntop, since sin points into the list being freed.
  freeaddrinfo(found);
  return std::string(text);
}

bool LookupMappedPrinterAddress(const std::string&, const std::string& name, std::string& address) {
  // Goes from the most specific source to the loosest: the user's own value for the name, then the
  // machine's value for the drive's full remote path, then a match on the last path component
  // alone.
  if (auto v = Discovery(HKEY_CURRENT_USER, name)) {
    address = *v;
    return true;
  }
  std::string drive = name;
  // "Z:" becomes "Z", the form of the subkey under Network.
  if (!drive.empty() && drive.back() == ':') drive.pop_back();
  auto remote = ReadRegistryText(HKEY_CURRENT_USER, "Network\\" + drive, "RemotePath");
  if (!remote) return false;
  if (auto v = Discovery(HKEY_LOCAL_MACHINE, *remote)) {
    address = *v;
    return true;
  }
  auto lastComponent = [](const std::string& s) {
    size_t slash = s.rfind('\\');
    return slash == std::string::npos ? s : s.substr(slash + 1);
  };
  const std::string wanted = lastComponent(*remote);
  for (const auto& [valueName, data] : ReadRegistryTexts(HKEY_LOCAL_MACHINE, qz::Narrow(kDiscoveryKey))) {
    std::string component = lastComponent(valueName);
    // Only the value name has its spaces replaced: a value "\\srv\Big Laser" matches a remote path
    // "\\other\big_laser", because the server part and case are ignored.
    std::replace(component.begin(), component.end(), ' ', '_');
    if (EqualNoCase(component, wanted)) {
      address = data;
      return true;
    }
  }
  return false;
}

bool LookupNdsPrinterAddress(const std::string& portName, std::string& address) {
  // Also protects substr(1) below, which throws on an empty string.
  if (portName.empty()) return false;
  // Dropping one leading backslash leaves the other as separator: "\\TREE\q" is looked up as
  // "NDSConnections\TREE\q". The discovery value, however, is read under the full port name.
  // address is written only on success, so a caller's earlier value survives a failed lookup.
  if (!RegistryKeyExists(HKEY_LOCAL_MACHINE, kNdsConnections + portName.substr(1))) return false;
  auto v = Discovery(HKEY_LOCAL_MACHINE, portName);
  if (!v) return false;
  address = *v;
  return true;
}

// name is changed in place, and the caller sees the shortened form. port carries what a matched
// printer was attached to from one step to later ones. A failed enumeration stops the search with
// 0, while an empty list merely moves on to the next step.
int ResolveDeviceAddress(std::string& name, std::string& address) {
  PrinterCatalogue& catalogue = ActiveCatalogue();
  address.clear();
  std::string port;

  // 1. A print server, named with a trailing comma.
  if (!name.empty() && name.back() == ',') {
    // "srv1," yields "srv1" for both name and address, before any spooler or registry access.
    name.pop_back();
    address = name;
    return 1;
  }
  // 2. A redirected client printer.
  if (name.find("Client\\") != std::string::npos && name.find("#\\") != std::string::npos) {
    if (auto v = Discovery(HKEY_LOCAL_MACHINE, name)) {
      address = *v;
      return 2;
    }
    // The full name has had its chance, so the later steps search for the printer's own part:
    // "Client\PC1#\Laser" becomes "Laser".
    name = name.substr(name.find("#\\") + 2);
  }
  // 3. A UNC name the discovery key knows.
  if (GetNameSpaceProviderKind() >= 2 && name.size() > 1 && name[0] == '\\' && name[1] == '\\') {
    if (auto v = Discovery(HKEY_LOCAL_MACHINE, name)) {
      address = *v;
      return 2;
    }
  }
  auto nds = [&]() {
    // 12. The port of an NDS connection may have a discovery value of its own.
    return LookupNdsPrinterAddress(port, address) ? 2 : 1;
  };
  // 4. Network printers.
  auto network = catalogue.Enumerate(PrinterCatalogue::List::Network);
  if (!network) return 0;
  bool matched = false;
  for (const auto& p : *network) {
    // A match without the network attribute records its port but lets the loop run on, so a later
    // entry of the same name that has the attribute can still supply the server.
    if (!EqualNoCase(p.name, name)) continue;
    port = p.port;
    matched = true;
    if (p.attributes & PRINTER_ATTRIBUTE_NETWORK) {
      address = ServerPart(p.port);
      break;
    }
  }
  if (matched) return nds();
  // 5. Local printers.
  auto local = catalogue.Enumerate(PrinterCatalogue::List::Local);
  if (!local) return 0;
  bool localMatched = false;
  for (const auto& p : *local) {
    if (!EqualNoCase(p.name, name)) continue;
    port = p.port;
    localMatched = true;
    // A port such as "\\srv\q" names its server, so "srv" stands as the address unless nds() finds
    // a discovery value for the port.
    if (StartsWithBackslash(port)) {
      address = ServerPart(port);
      return nds();
    }
    if (auto v = Discovery(HKEY_LOCAL_MACHINE, port)) {
      address = *v;
      return 2;
    }
    // Only the first local printer of that name counts. Its port stays set for the QRPN, TCP/IP
    // and LPR lookups and for the last fallback.
    break;
  }
  // 6. The URL of a QRPN port, when its host is an IP address.
  if (localMatched) {
    const std::string url = NonEmpty(ReadRegistryText(HKEY_LOCAL_MACHINE, kQrpnPorts + port, "Url"));
    size_t slash = url.find('/');
    if (slash != std::string::npos) {
      size_t start = url.find_first_not_of('/', slash);
      if (start != std::string::npos) {
        size_t end = url.find('/', start);
        std::string host = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (DigitsAndDots(host)) {
          address = host;
          return 2;
        }
      }
    }
  }
  // 7. Printer connections.
  auto connections = catalogue.Enumerate(PrinterCatalogue::List::Connections);
  if (!connections) return 0;
  for (const auto& p : *connections) {
    if (!EqualNoCase(p.name, name)) continue;
    // Puts the connection's UNC name in place of any local port, so nds() looks up that name.
    port = p.name;
    if (StartsWithBackslash(p.name)) address = ServerPart(p.name);
    return nds();
  }
  // Network and connection matches have returned by now, so a port here comes from the local list.
  if (!port.empty()) {
    // 8. A Standard TCP/IP port.
    const std::string ip = NonEmpty(ReadRegistryText(HKEY_LOCAL_MACHINE, kTcpPorts + port, "IPAddress"));
    if (!ip.empty()) {
      address = ip;
      return 2;
    }
    const std::string host = NonEmpty(ReadRegistryText(HKEY_LOCAL_MACHINE, kTcpPorts + port, "HostName"));
    if (!host.empty()) {
      address = host;
      return 1;
    }
    // 9. An LPR port.
    const std::string server = NonEmpty(ReadRegistryText(HKEY_LOCAL_MACHINE, kLprPorts + port, "Server Name"));
    if (!server.empty()) {
      address = server;
      return DigitsAndDots(server) ? 2 : 1;
    }
  }
  // 10. Every printer the spooler can list.
  auto all = catalogue.Enumerate(PrinterCatalogue::List::All);
  if (!all) return 0;
  for (const auto& p : *all) {
    if (!EqualNoCase(p.name, name)) continue;
    port = p.port;
    if (StartsWithBackslash(port)) address = ServerPart(port);
    return nds();
  }
  // 11. An Internet Printing port.
  if (auto ipp = catalogue.PortOfPrinter(name)) {
    const std::string prefix = "http://";
    if (RegistryKeyExists(HKEY_LOCAL_MACHINE, std::string(kIppPorts) + "\\" + *ipp) &&
        ipp->compare(0, prefix.size(), prefix) == 0) {
      std::string rest = ipp->substr(prefix.size());
      size_t colon = rest.find(':');
      if (colon != std::string::npos) {
        address = rest.substr(0, colon);
        return nds();
      }
    }
  }
  // 13. A UNC name: its server.
  if (name.size() > 1 && name[0] == '\\' && name[1] == '\\') {
    address = ServerPart(name);
    return 1;
  }
  // 14. The port last taken, if any.
  address = port;
  // With no port recorded, this returns 1 with an empty address, which HostToDottedIp rejects.
  return 1;
}

std::optional<std::string> FindDeviceAddress(const std::string& printerName) {
  std::string name = printerName;
  std::string text;
  const int kind = ResolveDeviceAddress(name, text);
  if (kind == 0) return std::nullopt;
  if (kind == 2) return text;
  // Kind 1 text may be a host name or a port. A local port "Z:" that does not resolve as a host is
  // next tried as a mapped drive.
  if (auto ip = HostToDottedIp(text)) return ip;
  std::string ipx;
  // The SAP lookup returns false here, so the mapped lookup runs each time this line is reached.
  // Its result is judged by whether ipx was filled, not by its return value.
  if (!FindIpxDeviceBySap(text, ipx)) LookupMappedPrinterAddress(name, text, ipx);
  if (ipx.empty()) return std::nullopt;
  return ipx;
}

}  // namespace prcfg
