// Registry values the tests set up.
#pragma once

#include <qz/platform.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace prcfg::test {

// Tests use these helpers to put string values and keys into the registry; each opens its own
// handle and closes it again. An existing key is opened and keeps its other values. A failed
// ASSERT_EQ returns from the helper alone, not from the calling test.
inline void SetRegText(HKEY root, const std::string& path, const std::string& name, const std::string& value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(root, qz::Widen(path).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  std::u16string v = qz::Widen(value);
  // The size is in bytes and counts the terminator: "abc" is stored as 4 characters, 8 bytes.
  ASSERT_EQ(RegSetValueExW(key, qz::Widen(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                           static_cast<DWORD>((v.size() + 1) * sizeof(char16_t))),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

inline void MakeRegKey(HKEY root, const std::string& path) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(root, qz::Widen(path).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

inline const std::string kDiscovery = "Software\\TARVO\\Qumbera TARVO Client\\RZ-DocMon\\PrinterDiscovery";
inline const std::string kTcpPorts = "SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Standard TCP/IP Port\\Ports\\";

}  // namespace prcfg::test
