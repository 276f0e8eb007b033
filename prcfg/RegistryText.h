// Text values of the registry, read as UTF-8 strings of any length.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace prcfg {

// A REG_SZ or REG_EXPAND_SZ value; nullopt when the key or value is missing or of
// another type.
std::optional<std::string> ReadRegistryText(HKEY root, const std::string& keyPath, const std::string& valueName);
// Every text value of the key: (name, data) in the key's order.
std::vector<std::pair<std::string, std::string>> ReadRegistryTexts(HKEY root, const std::string& keyPath);
bool RegistryKeyExists(HKEY root, const std::string& keyPath);

}  // namespace prcfg
