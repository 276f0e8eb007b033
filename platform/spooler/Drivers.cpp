// Printer drivers: the spooler keeps each driver's modules (graphics DLL, data file,
// user-interface DLL) in the registry, under the environment's driver key, as file
// names in the printer-driver folder.
#include <qz/platform.h>
#include <qz/spooler.h>
#include <winspool.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr char16_t kDriversKey[] = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Environments\\Windows NT x86\\Drivers\\Version-3\\";

// The file part of a path.
std::u16string FileName(const WCHAR* path) {
  std::u16string s = path ? path : u"";
  const size_t cut = s.find_last_of(u"\\/:");
  return cut == std::u16string::npos ? s : s.substr(cut + 1);
}

bool ValidDriverName(const WCHAR* name) {
  if (name == nullptr || *name == 0) return false;
  size_t n = 0;
  for (; name[n]; ++n)
    if (name[n] == u'\\' || name[n] == u',' || n >= 260) return false;
  return true;
}

std::u16string ReadString(HKEY key, const char16_t* value) {
  DWORD type = 0, bytes = 0;
  if (RegQueryValueExW(key, value, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS || type != REG_SZ) return {};
  std::vector<WCHAR> buffer(bytes / sizeof(WCHAR) + 1, 0);
  if (RegQueryValueExW(key, value, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &bytes) != ERROR_SUCCESS)
    return {};
  return std::u16string(buffer.data());
}

bool WriteString(HKEY key, const char16_t* value, const std::u16string& s) {
  return RegSetValueExW(key, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(s.c_str()),
                        DWORD((s.size() + 1) * sizeof(WCHAR))) == ERROR_SUCCESS;
}

}  // namespace

QZAPI BOOL WINAPI AddPrinterDriverW(LPWSTR pName, DWORD Level, LPBYTE pDriverInfo) {
  if (pName && *pName) {
    SetLastError(ERROR_INVALID_NAME);
    return FALSE;
  }
  if (Level != 2) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  const auto* info = reinterpret_cast<const DRIVER_INFO_2W*>(pDriverInfo);
  if (info == nullptr || !ValidDriverName(info->pName) || FileName(info->pDriverPath).empty() ||
      FileName(info->pConfigFile).empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (info->pEnvironment && *info->pEnvironment && !qz::EqualsNoCase(info->pEnvironment, u"Windows NT x86")) {
    SetLastError(ERROR_INVALID_ENVIRONMENT);
    return FALSE;
  }
  HKEY key = nullptr;
  const std::u16string path = std::u16string(kDriversKey) + info->pName;
  LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                   nullptr);
  if (status != ERROR_SUCCESS) {
    SetLastError(DWORD(status));
    return FALSE;
  }
  const DWORD version = 3;
  const bool ok = WriteString(key, u"Driver", FileName(info->pDriverPath)) &&
                  WriteString(key, u"Data File", FileName(info->pDataFile)) &&
                  WriteString(key, u"Configuration File", FileName(info->pConfigFile)) &&
                  RegSetValueExW(key, u"Version", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&version),
                                 sizeof(version)) == ERROR_SUCCESS;
  RegCloseKey(key);
  if (!ok) {
    SetLastError(ERROR_CANTWRITE);
    return FALSE;
  }
  qz::ReleaseDriverModules();  // a driver added or updated is loaded afresh
  return TRUE;
}

QZAPI BOOL WINAPI GetPrinterDriverW(HANDLE hPrinter, LPWSTR pEnvironment, DWORD Level, LPBYTE pDriverInfo,
                                    DWORD cbBuf, LPDWORD pcbNeeded) {
  if (pcbNeeded == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (Level != 2) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  if (pEnvironment && *pEnvironment && !qz::EqualsNoCase(pEnvironment, u"Windows NT x86")) {
    SetLastError(ERROR_INVALID_ENVIRONMENT);
    return FALSE;
  }
  DWORD needed = 0;
  GetPrinterW(hPrinter, 2, nullptr, 0, &needed);
  if (needed == 0) return FALSE;  // not a printer handle: GetPrinterW set the error
  std::vector<BYTE> printer(needed);
  if (!GetPrinterW(hPrinter, 2, printer.data(), needed, &needed)) return FALSE;
  const auto* p2 = reinterpret_cast<const PRINTER_INFO_2W*>(printer.data());
  const std::u16string name = p2->pDriverName ? p2->pDriverName : u"";
  HKEY key = nullptr;
  const std::u16string path = std::u16string(kDriversKey) + name;
  if (name.empty() || RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    SetLastError(ERROR_UNKNOWN_PRINTER_DRIVER);
    return FALSE;
  }
  const std::u16string folder = qz::PrinterDriverFolder() + u"\\";
  const std::u16string driver = ReadString(key, u"Driver"), data = ReadString(key, u"Data File"),
                       config = ReadString(key, u"Configuration File");
  RegCloseKey(key);
  const std::u16string strings[5] = {name, u"Windows NT x86", folder + driver, data.empty() ? u"" : folder + data,
                                     folder + config};
  DWORD bytes = sizeof(DRIVER_INFO_2W);
  for (const auto& s : strings) bytes += DWORD((s.size() + 1) * sizeof(WCHAR));
  *pcbNeeded = bytes;
  if (pDriverInfo == nullptr || cbBuf < bytes) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  auto* info = reinterpret_cast<DRIVER_INFO_2W*>(pDriverInfo);
  info->cVersion = 3;
  auto* out = reinterpret_cast<WCHAR*>(pDriverInfo + sizeof(DRIVER_INFO_2W));
  LPWSTR* slots[5] = {&info->pName, &info->pEnvironment, &info->pDriverPath, &info->pDataFile, &info->pConfigFile};
  for (int i = 0; i < 5; ++i) {
    *slots[i] = out;
    std::memcpy(out, strings[i].c_str(), (strings[i].size() + 1) * sizeof(WCHAR));
    out += strings[i].size() + 1;
  }
  return TRUE;
}
