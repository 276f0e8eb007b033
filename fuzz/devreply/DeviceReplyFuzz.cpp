// The texts the device services take from a device or from the registry: the login
// reply, an IPX address, OID text and a firmware version.
#include <cstddef>
#include <cstdint>
#include <string>

#include "DeviceLogin.h"
#include "DeviceServices.h"
#include "SnmpSession.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  prcfg::IsLoginReplyValid(text);
  unsigned char network[4], node[6];
  prcfg::ParseIpxAddress(text, network, node);
  prcfg::IsIpxAddressText(text);
  if (auto oid = prcfg::ParseOid(text)) prcfg::OidText(*oid);
  prcfg::IsFirmwareAtLeast(text);
  return 0;
}
