// Settings of the device services, read from the machine's registry key
// "Software\Qumbera\SNMP\DeviceServices" (HKEY_LOCAL_MACHINE); a value that is absent
// or out of range keeps its default.
//
//   "SnmpPort"        REG_DWORD  the agent's UDP port (161)
//   "LoginPort"       REG_DWORD  the TCP port of the folder login (6666)
//   "WalkTryTimeout"  REG_DWORD  seconds per try of a column walk (3)
//   "WalkBound"       REG_DWORD  milliseconds a whole column walk may take (20000)
//   "LoginTimeout"    REG_DWORD  milliseconds for the login's connect and reply (5000)
#pragma once

#include <chrono>
#include <cstdint>

namespace prcfg {

struct DeviceSettings {
  uint16_t snmpPort = 161;
  uint16_t loginPort = 6666;
  int walkTryTimeout = 3;
  std::chrono::milliseconds walkBound{20000};
  std::chrono::milliseconds loginTimeout{5000};
};

DeviceSettings LoadDeviceSettings();

}  // namespace prcfg
