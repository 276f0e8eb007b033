/*
 * Keeps a printer's capture files in the registry and names the lock file of its overlay list. The
 * registry functions build their key with MacroInfoKeyPath and give up when it comes back empty.
 * One value holds the path chosen last; the Captures subkey holds a value per path, where the name
 * is the path and there is no data. Each registry call opens its own handle with just the right it
 * needs and closes it before returning.
 */
#include "MacroCreateName.h"

#include <qz/platform.h>

#include <vector>

namespace qz {

namespace {

constexpr char16_t kPrintersKey[] = u"System\\CurrentControlSet\\Control\\Print\\Printers\\";
constexpr char16_t kMacroInfo[] = u"\\MacroInfo";
constexpr char16_t kCaptures[] = u"\\Captures";

}  // namespace

std::u16string MacroInfoKeyPath(std::u16string_view printerName) {
  if (printerName.empty()) return {};
  std::u16string path = kPrintersKey;
  // A backslash would split the name into nested keys, so \\srv\hp becomes ",,srv,hp" and stays
  // one key.
  for (char16_t c : printerName) path += c == u'\\' ? u',' : c;
  // The fixed parts take 48 and 10 characters and the NUL one more, so a name of up to 255
  // characters fits the capacity of 314.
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
  // The first query only measures. Fewer than 2 bytes cannot hold a character and read as no
  // capture.
  if (RegQueryValueExW(h, kMacroCreateNameValue, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && size >= 2) {
    std::vector<BYTE> bytes(size);
    DWORD got = size;
    if (RegQueryValueExW(h, kMacroCreateNameValue, nullptr, &type, bytes.data(), &got) == ERROR_SUCCESS) {
      // Both bounds matter: the value may have shrunk since it was measured, and an odd last byte
      // is dropped. A value that grew fails the second query and reads as empty.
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
  // An empty path stores zero bytes, which ReadMacroCreateName reads back as no capture.
  err = RegSetValueExW(h, kMacroCreateNameValue, 0, REG_BINARY, bytes.data(), DWORD(bytes.size()));
  RegCloseKey(h);
  return err;
}

LSTATUS AddPendingCapture(std::u16string_view printerName, std::u16string_view path) {
  const std::u16string key = MacroInfoKeyPath(printerName);
  if (key.empty() || path.empty()) return ERROR_BAD_LENGTH;
  HKEY h = nullptr;
  LSTATUS err = RegCreateKeyExW(HKEY_LOCAL_MACHINE, (key + kCaptures).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                KEY_SET_VALUE, nullptr, &h, nullptr);
  if (err != ERROR_SUCCESS) return err;
  // Adding the same path again just rewrites the same value, so there are no duplicates to count.
  err = RegSetValueExW(h, std::u16string(path).c_str(), 0, REG_NONE, nullptr, 0);
  RegCloseKey(h);
  return err;
}

bool IsPendingCapture(std::u16string_view printerName, std::u16string_view path) {
  const std::u16string key = MacroInfoKeyPath(printerName);
  if (key.empty() || path.empty()) return false;
  HKEY h = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (key + kCaptures).c_str(), 0, KEY_QUERY_VALUE, &h) != ERROR_SUCCESS)
    return false;
  // With no type, data or size asked for, the query only tests that the value exists. Registry
  // value names compare without regard to case, so the path matches in any case.
  const bool pending = RegQueryValueExW(h, std::u16string(path).c_str(), nullptr, nullptr, nullptr, nullptr) ==
                       ERROR_SUCCESS;
  RegCloseKey(h);
  return pending;
}

void RemovePendingCapture(std::u16string_view printerName, std::u16string_view path) {
  const std::u16string key = MacroInfoKeyPath(printerName);
  if (key.empty() || path.empty()) return;
  HKEY h = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (key + kCaptures).c_str(), 0, KEY_SET_VALUE, &h) != ERROR_SUCCESS) return;
  // The result is ignored: removing a path that is not listed does nothing.
  RegDeleteValueW(h, std::u16string(path).c_str());
  RegCloseKey(h);
}

std::u16string OverlayListLockPath(std::u16string_view printerName) {
  const std::u16string folder = WindowsPath(SystemRoot() + "/spooler/overlay-lists");
  // CreateDirectoryW makes one level at a time, so the parent comes first. Folders that already
  // exist make the calls fail, which is ignored.
  CreateDirectoryW(WindowsPath(SystemRoot() + "/spooler").c_str(), nullptr);
  CreateDirectoryW(folder.c_str(), nullptr);
  std::u16string name;
  for (char16_t c : printerName) {
    const bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
                       c == u'-' || c == u'_' || c == u' ';
    name += plain ? c : u'_';
  }
  return folder + u"\\" + name;
}

}  // namespace qz
