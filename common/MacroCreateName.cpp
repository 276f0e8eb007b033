#include "MacroCreateName.h"

#include <vector>

namespace qz {

namespace {

constexpr char16_t kPrintersKey[] = u"System\\CurrentControlSet\\Control\\Print\\Printers\\";
constexpr char16_t kMacroInfo[] = u"\\MacroInfo";

}  // namespace

std::u16string MacroInfoKeyPath(std::u16string_view printerName) {
  if (printerName.empty()) return {};
  std::u16string path = kPrintersKey;
  for (char16_t c : printerName) path += c == u'\\' ? u',' : c;
  path += kMacroInfo;
  // The path and its terminating NUL must fit the capacity.
  return path.size() + 1 > kMacroInfoKeyCapacity ? std::u16string() : path;
}

std::u16string ReadMacroCreateName(std::u16string_view printerName) {
  const std::u16string key = MacroInfoKeyPath(printerName);
  if (key.empty()) return {};
  HKEY h = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_QUERY_VALUE, &h) != ERROR_SUCCESS) return {};
  std::u16string path;
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(h, kMacroCreateNameValue, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && size >= 2) {
    std::vector<BYTE> bytes(size);
    DWORD got = size;
    if (RegQueryValueExW(h, kMacroCreateNameValue, nullptr, &type, bytes.data(), &got) == ERROR_SUCCESS) {
      for (size_t i = 0; i + 1 < got && i + 1 < bytes.size(); i += 2) {
        const char16_t c = char16_t(bytes[i] | bytes[i + 1] << 8);
        if (c == 0) break;
        path.push_back(c);
      }
    }
  }
  RegCloseKey(h);
  return path;
}

LSTATUS WriteMacroCreateName(std::u16string_view printerName, std::u16string_view path) {
  const std::u16string key = MacroInfoKeyPath(printerName);
  if (key.empty()) return ERROR_BAD_LENGTH;
  HKEY h = nullptr;
  LSTATUS err = RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                                nullptr, &h, nullptr);
  if (err != ERROR_SUCCESS) return err;
  std::vector<BYTE> bytes;
  bytes.reserve(path.size() * 2);
  for (char16_t c : path) {
    bytes.push_back(BYTE(c & 0xFF));
    bytes.push_back(BYTE(c >> 8));
  }
  err = RegSetValueExW(h, kMacroCreateNameValue, 0, REG_BINARY, bytes.data(), DWORD(bytes.size()));
  RegCloseKey(h);
  return err;
}

}  // namespace qz
