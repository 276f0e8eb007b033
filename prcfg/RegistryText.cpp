#include "RegistryText.h"

#include <qz/platform.h>

#include <cstring>

namespace prcfg {

namespace {

std::optional<std::string> TextOf(DWORD type, const std::vector<BYTE>& data, DWORD size) {
  if (type != REG_SZ && type != REG_EXPAND_SZ) return std::nullopt;
  std::u16string text(size / sizeof(char16_t), u'\0');
  if (!text.empty()) memcpy(text.data(), data.data(), text.size() * sizeof(char16_t));
  size_t nul = text.find(u'\0');
  if (nul != std::u16string::npos) text.resize(nul);
  return qz::Narrow(text);
}

}  // namespace

std::optional<std::string> ReadRegistryText(HKEY root, const std::string& keyPath, const std::string& valueName) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, qz::Widen(keyPath).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
  const std::u16string name = qz::Widen(valueName);
  DWORD type = 0, size = 0;
  std::optional<std::string> result;
  if (RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
    std::vector<BYTE> data(size + sizeof(char16_t));
    if (RegQueryValueExW(key, name.c_str(), nullptr, &type, data.data(), &size) == ERROR_SUCCESS)
      result = TextOf(type, data, size);
  }
  RegCloseKey(key);
  return result;
}

std::vector<std::pair<std::string, std::string>> ReadRegistryTexts(HKEY root, const std::string& keyPath) {
  std::vector<std::pair<std::string, std::string>> out;
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, qz::Widen(keyPath).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return out;
  for (DWORD i = 0;; ++i) {
    std::vector<WCHAR> name(16384);
    DWORD nameLength = static_cast<DWORD>(name.size());
    DWORD type = 0, size = 0;
    if (RegEnumValueW(key, i, name.data(), &nameLength, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) break;
    std::vector<BYTE> data(size + sizeof(char16_t));
    nameLength = static_cast<DWORD>(name.size());
    if (RegEnumValueW(key, i, name.data(), &nameLength, nullptr, &type, data.data(), &size) != ERROR_SUCCESS) break;
    if (auto text = TextOf(type, data, size))
      out.emplace_back(qz::Narrow(std::u16string(name.data(), nameLength)), *text);
  }
  RegCloseKey(key);
  return out;
}

bool RegistryKeyExists(HKEY root, const std::string& keyPath) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, qz::Widen(keyPath).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

}  // namespace prcfg
