/*
 * Starts from the struct's defaults and overwrites a field only when its registry value passes the
 * checks, so a key that cannot be opened yields the plain defaults. Nothing is cached; each call
 * reads the registry again.
 */
#include "DeviceSettings.h"

#include <windows.h>

namespace prcfg {

namespace {

// Leaves out untouched unless the value is a full REG_DWORD.
bool ReadDword(HKEY key, const WCHAR* name, DWORD& out) {
  DWORD type = 0, value = 0, size = sizeof(value);
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof(value))
    return false;
  out = value;
  return true;
}

}  // namespace

DeviceSettings LoadDeviceSettings() {
  DeviceSettings s;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Qumbera\\SNMP\\DeviceServices", 0, KEY_READ, &key) !=
      ERROR_SUCCESS)
    return s;
  DWORD v = 0;
  // The read must stay first in the condition: after a failed one, v still holds the previous
  // value.
  if (ReadDword(key, u"SnmpPort", v) && v >= 1 && v <= 65535) s.snmpPort = static_cast<uint16_t>(v);
  if (ReadDword(key, u"LoginPort", v) && v >= 1 && v <= 65535) s.loginPort = static_cast<uint16_t>(v);
  if (ReadDword(key, u"WalkTryTimeout", v) && v >= 1 && v <= 60) s.walkTryTimeout = static_cast<int>(v);
  if (ReadDword(key, u"WalkBound", v) && v >= 100 && v <= 600000) s.walkBound = std::chrono::milliseconds(v);
  if (ReadDword(key, u"LoginTimeout", v) && v >= 100 && v <= 120000) s.loginTimeout = std::chrono::milliseconds(v);
  RegCloseKey(key);
  return s;
}

}  // namespace prcfg
