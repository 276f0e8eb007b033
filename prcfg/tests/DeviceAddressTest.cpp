// Address resolution step by step, on a printer catalogue of the test's own.
#include <gtest/gtest.h>

#include <winspool.h>

#include "DeviceAddress.h"
#include "TempRoot.h"
#include "TestRegistry.h"

namespace prcfg {
namespace {

using test::SetRegText;

// The three port prefixes end in a backslash so that a test can append the port name directly;
// kNds does not, and its user adds one.
const std::string kQrpn = "SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\QRPN Port\\Ports\\";
const std::string kLpr = "SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\LPR Port\\Ports\\";
const std::string kIpp = "SYSTEM\\CurrentControlSet\\Control\\Print\\Providers\\Internet Print Provider\\Ports\\";
const std::string kNds = "Software\\Novell\\Print\\NDSConnections";

// Stands in for the system's printer lists. A test fills the vectors it needs and the rest stay
// empty, which means "enumerated, nothing found". That differs from nullopt, which means the
// enumeration itself failed.
class FakeCatalogue : public PrinterCatalogue {
 public:
  std::vector<CataloguePrinter> network, local, connections, all;
  // Handed back for whatever printer name is asked; nullopt until a test sets it.
  std::optional<std::string> opened;
  bool failLocal = false;
  std::optional<std::vector<CataloguePrinter>> Enumerate(List list) override {
    switch (list) {
      case List::Network: return network;
      case List::Local:
        if (failLocal) return std::nullopt;
        return local;
      case List::Connections: return connections;
      case List::All: return all;
    }
    return std::nullopt;
  }
  std::optional<std::string> PortOfPrinter(const std::string&) override { return opened; }
};

// The catalogue is installed as a pointer to a member of the fixture, so TearDown must take it out
// again before the fixture is destroyed.
class DeviceAddressTest : public qz::test::MachineTest {
 protected:
  void SetUp() override { SetCatalogue(&catalogue_); }
  void TearDown() override { SetCatalogue(nullptr); }
  int Resolve(std::string name) {
    // Resolving rewrites the name as well as the address, so both are kept in members for the test
    // to inspect. address_ is not cleared between calls: check it only after a call that is
    // expected to write it.
    name_ = name;
    return ResolveDeviceAddress(name_, address_);
  }
  FakeCatalogue catalogue_;
  std::string name_, address_;
};

// The trailing comma is dropped from the name and from the address. In most cases here the result
// is 2 when the address is a dotted IP and 1 when it is a name.
TEST_F(DeviceAddressTest, ServerAndRedirectedClientNames) {
  EXPECT_EQ(Resolve("PRINTSRV,"), 1);
  EXPECT_EQ(address_, "PRINTSRV");
  EXPECT_EQ(name_, "PRINTSRV");

  // The discovery value is named by the whole redirected name. PC8 has no such value, so the
  // result falls to 1 and the name is cut to its last component.
  SetRegText(HKEY_LOCAL_MACHINE, test::kDiscovery, "Client\\PC7#\\Office", "10.9.9.9");
  EXPECT_EQ(Resolve("Client\\PC7#\\Office"), 2);
  EXPECT_EQ(address_, "10.9.9.9");
  EXPECT_EQ(Resolve("Client\\PC8#\\Office"), 1);
  EXPECT_EQ(name_, "Office");
}

TEST_F(DeviceAddressTest, PortMonitorKeys) {
  catalogue_.local = {{"Office", "IP_10.0.0.5", PRINTER_ATTRIBUTE_LOCAL}};
  SetRegText(HKEY_LOCAL_MACHINE, test::kTcpPorts + "IP_10.0.0.5", "IPAddress", "10.0.0.5");
  // Asked for in lower case while the catalogue holds "Office": printer names match without regard
  // to case.
  EXPECT_EQ(Resolve("office"), 2);
  EXPECT_EQ(address_, "10.0.0.5");

  // An empty IPAddress counts as absent, so HostName decides and the result changes from 2 to 1.
  SetRegText(HKEY_LOCAL_MACHINE, test::kTcpPorts + "IP_10.0.0.5", "IPAddress", "");
  SetRegText(HKEY_LOCAL_MACHINE, test::kTcpPorts + "IP_10.0.0.5", "HostName", "printer1");
  EXPECT_EQ(Resolve("Office"), 1);
  EXPECT_EQ(address_, "printer1");

  catalogue_.local = {{"Lpr", "LPR9", PRINTER_ATTRIBUTE_LOCAL}};
  SetRegText(HKEY_LOCAL_MACHINE, kLpr + "LPR9", "Server Name", "10.1.1.9");
  EXPECT_EQ(Resolve("Lpr"), 2);
  EXPECT_EQ(address_, "10.1.1.9");
  // The same registry value holds a host name this time; the text found decides between 1 and 2,
  // not the kind of port.
  SetRegText(HKEY_LOCAL_MACHINE, kLpr + "LPR9", "Server Name", "srv9");
  EXPECT_EQ(Resolve("Lpr"), 1);
  EXPECT_EQ(address_, "srv9");

  // A QRPN port: only an IP host is taken; otherwise the search goes on to the port.
  catalogue_.local = {{"Rp", "RP1", PRINTER_ATTRIBUTE_LOCAL}};
  SetRegText(HKEY_LOCAL_MACHINE, kQrpn + "RP1", "Url", "http://printer1/ipp");
  EXPECT_EQ(Resolve("Rp"), 1);
  EXPECT_EQ(address_, "RP1");
  SetRegText(HKEY_LOCAL_MACHINE, kQrpn + "RP1", "Url", "http://10.2.3.4/ipp");
  EXPECT_EQ(Resolve("Rp"), 2);
  EXPECT_EQ(address_, "10.2.3.4");
  // A discovery value named by the port wins before the port monitors.
  SetRegText(HKEY_LOCAL_MACHINE, test::kDiscovery, "RP1", "10.7.7.7");
  EXPECT_EQ(Resolve("Rp"), 2);
  EXPECT_EQ(address_, "10.7.7.7");
}

TEST_F(DeviceAddressTest, UncPortsAndNdsConnections) {
  // The server is the part between the leading backslashes and the next one, here SRV.
  catalogue_.local = {{"Shared", "\\\\SRV\\Queue", PRINTER_ATTRIBUTE_LOCAL}};
  EXPECT_EQ(Resolve("Shared"), 1);
  EXPECT_EQ(address_, "SRV");
  // Once the NDS key for this server and queue exists and a discovery value carries the full UNC
  // port name, the value's address replaces the bare server name.
  test::MakeRegKey(HKEY_LOCAL_MACHINE, kNds + "\\SRV\\Queue");
  SetRegText(HKEY_LOCAL_MACHINE, test::kDiscovery, "\\\\SRV\\Queue", "10.4.4.4");
  EXPECT_EQ(Resolve("Shared"), 2);
  EXPECT_EQ(address_, "10.4.4.4");

  // Network printers with the network attribute: the server of their port.
  catalogue_.network = {{"Net", "\\\\NETSRV\\q", PRINTER_ATTRIBUTE_NETWORK}};
  EXPECT_EQ(Resolve("NET"), 1);
  EXPECT_EQ(address_, "NETSRV");
  // A connection: the server of its name.
  catalogue_.connections = {{"\\\\CSRV\\laser", "ignored", 0}};
  EXPECT_EQ(Resolve("\\\\csrv\\LASER"), 1);
  EXPECT_EQ(address_, "CSRV");
  // A UNC name nothing knows: its server.
  EXPECT_EQ(Resolve("\\\\OTHER\\q"), 1);
  EXPECT_EQ(address_, "OTHER");
  // A failing enumeration ends the search.
  catalogue_.failLocal = true;
  EXPECT_EQ(Resolve("Shared"), 0);
}

// The port comes from opening the printer, since no list contains "Ipp". Its URL must also exist
// as a key under the provider's ports. Here the result is 1 even when the host is a dotted IP.
TEST_F(DeviceAddressTest, InternetPrintingPorts) {
  catalogue_.opened = "http://10.3.3.3:631/printers/x";
  test::MakeRegKey(HKEY_LOCAL_MACHINE, kIpp + "http://10.3.3.3:631/printers/x");
  EXPECT_EQ(Resolve("Ipp"), 1);
  EXPECT_EQ(address_, "10.3.3.3");
  catalogue_.opened = "http://10.3.3.3/printers/x";
  test::MakeRegKey(HKEY_LOCAL_MACHINE, kIpp + "http://10.3.3.3/printers/x");
  EXPECT_EQ(Resolve("Ipp"), 1);
  EXPECT_EQ(address_, "");
}

TEST_F(DeviceAddressTest, TheChainEndsInAnAddressToTalkTo) {
  catalogue_.local = {{"ByName", "HN", PRINTER_ATTRIBUTE_LOCAL}, {"Ipx", "IPXPORT", PRINTER_ATTRIBUTE_LOCAL}};
  SetRegText(HKEY_LOCAL_MACHINE, test::kTcpPorts + "HN", "HostName", "localhost");
  EXPECT_EQ(FindDeviceAddress("ByName"), "127.0.0.1");
  SetRegText(HKEY_LOCAL_MACHINE, test::kDiscovery, "IPXPORT", "0000abcd:0080f1020304");
  EXPECT_EQ(FindDeviceAddress("Ipx"), "0000abcd:0080f1020304");
  EXPECT_FALSE(FindDeviceAddress("Unknown"));  // an empty name resolves to nothing
  EXPECT_EQ(HostToDottedIp("127.0.0.1"), "127.0.0.1");
  EXPECT_FALSE(HostToDottedIp(""));
}

TEST_F(DeviceAddressTest, MappedDrivesAndDiscoveryNames) {
  std::string out;
  SetRegText(HKEY_CURRENT_USER, test::kDiscovery, "LPT3:", "10.5.5.5");
  EXPECT_TRUE(LookupMappedPrinterAddress("", "LPT3:", out));
  EXPECT_EQ(out, "10.5.5.5");
  // K: maps to \\FS\Office_Printer. The discovery value names another server, PS, and has a space
  // in place of the underscore, yet it matches because only the last component is compared.
  SetRegText(HKEY_CURRENT_USER, "Network\\K", "RemotePath", "\\\\FS\\Office_Printer");
  SetRegText(HKEY_LOCAL_MACHINE, test::kDiscovery, "\\\\PS\\Office Printer", "0000abcd-0080f1020304");
  EXPECT_TRUE(LookupMappedPrinterAddress("", "K:", out));  // by the last component, spaces as underscores
  EXPECT_EQ(out, "0000abcd-0080f1020304");
  // J: has neither a discovery value nor a mapped drive, so the lookup reports failure.
  EXPECT_FALSE(LookupMappedPrinterAddress("", "J:", out));
}

}  // namespace
}  // namespace prcfg
