// Printer drivers: the spooler keeps each driver's modules (graphics DLL, data file,
// user-interface DLL) in the registry, under the environment's driver key, as file
// names in the printer-driver folder.
#include <qz/platform.h>
#include <qz/spooler.h>
#include <winspool.h>
#include <winspooldrv.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The trailing backslash lets a driver's name be appended to make its key; EnumPrinterDriversW
// takes it off again to open the parent.
constexpr char16_t kDriversKey[] = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Environments\\Windows NT x86\\Drivers\\Version-3\\";

// The file part of a path.
std::u16string FileName(const WCHAR* path) {
  std::u16string s = path ? path : u"";
  // A path ending in a separator, like a null one, gives an empty name, which AddPrinterDriverW
  // refuses for the driver and configuration files. "C:ps.dll" gives "ps.dll".
  const size_t cut = s.find_last_of(u"\\/:");
  return cut == std::u16string::npos ? s : s.substr(cut + 1);
}

// The name becomes one component of a registry path, so a backslash in it would make nested keys.
// Up to 260 characters pass: the 261st, at index 260, fails, and so an accepted name and its
// terminator fit the MAX_PATH + 1 buffer of EnumPrinterDriversW.
bool ValidDriverName(const WCHAR* name) {
  if (name == nullptr || *name == 0) return false;
  size_t n = 0;
  for (; name[n]; ++n)
    if (name[n] == u'\\' || name[n] == u',' || n >= 260) return false;
  return true;
}

// Gives an empty string for a missing value, another type or a failed read, so callers cannot tell
// these from a stored empty string.
std::u16string ReadString(HKEY key, const char16_t* value) {
  DWORD type = 0, bytes = 0;
  if (RegQueryValueExW(key, value, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS || type != REG_SZ) return {};
  // The extra zeroed character ends the text even when the value was stored without a terminator.
  // The second query is still told the size first reported, so a value that grew in between fails
  // instead of overrunning the buffer.
  std::vector<WCHAR> buffer(bytes / sizeof(WCHAR) + 1, 0);
  if (RegQueryValueExW(key, value, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &bytes) != ERROR_SUCCESS)
    return {};
  // Built from the pointer, so the string stops at the first null; the stored terminator would
  // otherwise count in size() and in the buffer sizes worked out from it.
  return std::u16string(buffer.data());
}

bool WriteString(HKEY key, const char16_t* value, const std::u16string& s) {
  // The size is in bytes and takes in the terminator: "abc" is stored as 8 bytes, an empty string
  // as 2.
  return RegSetValueExW(key, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(s.c_str()),
                        DWORD((s.size() + 1) * sizeof(WCHAR))) == ERROR_SUCCESS;
}

// The dependent files as the registry keeps them: file names, a multi-string.
bool WriteDependentFiles(HKEY key, const WCHAR* list) {
  std::u16string names;
  for (const WCHAR* p = list; p != nullptr && *p != 0; p += std::char_traits<char16_t>::length(p) + 1) {
    const std::u16string name = FileName(p);
    // An empty entry would read as the end of the list and hide the names after it.
    if (!name.empty()) names += name + u'\0';
  }
  // The closing null ends the list: "a.dll" and "b.dll" make 6 + 6 + 1 = 13 characters, 26 bytes.
  // A null or empty list is stored as this one null.
  names += u'\0';
  return RegSetValueExW(key, u"Dependent Files", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(names.data()),
                        DWORD(names.size() * sizeof(WCHAR))) == ERROR_SUCCESS;
}

std::vector<std::u16string> ReadMultiString(HKEY key, const char16_t* value) {
  DWORD type = 0, bytes = 0;
  std::vector<std::u16string> out;
  if (RegQueryValueExW(key, value, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS || type != REG_MULTI_SZ)
    return out;
  // Two spare zeroed characters end both the last string and the list, so the walk below stops
  // inside the buffer even if the value lacks its own nulls.
  std::vector<WCHAR> buffer(bytes / sizeof(WCHAR) + 2, 0);
  if (RegQueryValueExW(key, value, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &bytes) != ERROR_SUCCESS)
    return out;
  for (const WCHAR* p = buffer.data(); *p != 0; p += std::char_traits<char16_t>::length(p) + 1) out.emplace_back(p);
  return out;
}

}  // namespace

QZAPI BOOL WINAPI AddPrinterDriverW(LPWSTR pName, DWORD Level, LPBYTE pDriverInfo) {
  if (pName && *pName) {
    SetLastError(ERROR_INVALID_NAME);
    return FALSE;
  }
  if (Level != 2 && Level != 3) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  // DRIVER_INFO_3W begins with the members of DRIVER_INFO_2W, so this pointer reads either level;
  // info3 is used only for the members that level 3 adds.
  const auto* info = reinterpret_cast<const DRIVER_INFO_2W*>(pDriverInfo);
  const auto* info3 = Level == 3 ? reinterpret_cast<const DRIVER_INFO_3W*>(pDriverInfo) : nullptr;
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
  // An existing key is opened rather than refused, so adding a driver under a name already present
  // updates its values.
  LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                   nullptr);
  if (status != ERROR_SUCCESS) {
    SetLastError(DWORD(status));
    return FALSE;
  }
  const DWORD version = 3;
  // The writes stop at the first that fails, and those made before it stay in the key. At level 2
  // info3 is null and the version is the last value written.
  const bool ok = WriteString(key, u"Driver", FileName(info->pDriverPath)) &&
                  WriteString(key, u"Data File", FileName(info->pDataFile)) &&
                  WriteString(key, u"Configuration File", FileName(info->pConfigFile)) &&
                  RegSetValueExW(key, u"Version", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&version),
                                 sizeof(version)) == ERROR_SUCCESS &&
                  (info3 == nullptr || (WriteString(key, u"Help File", FileName(info3->pHelpFile)) &&
                                        WriteDependentFiles(key, info3->pDependentFiles)));
  RegCloseKey(key);
  if (!ok) {
    SetLastError(ERROR_CANTWRITE);
    return FALSE;
  }
  qz::ReleaseDriverModules();  // a driver added or updated is loaded afresh
  return TRUE;
}

// Goes from the printer's handle to its driver's name, then to that driver's key. *pcbNeeded is
// set only once the driver is found: a caller that starts it at 0, as PrinterUi does, can tell an
// earlier failure from a size.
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
  // An empty name is caught first, since the path would then name the parent key and not a driver.
  if (name.empty() || RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    SetLastError(ERROR_UNKNOWN_PRINTER_DRIVER);
    return FALSE;
  }
  const std::u16string folder = qz::PrinterDriverFolder() + u"\\";
  const std::u16string driver = ReadString(key, u"Driver"), data = ReadString(key, u"Data File"),
                       config = ReadString(key, u"Configuration File");
  RegCloseKey(key);
  // The order must match `slots` below. A driver without a data file keeps an empty string here,
  // not the bare folder path.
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
  // The strings follow the structure in the caller's buffer and its pointers point at them, so
  // they last only as long as that buffer.
  auto* out = reinterpret_cast<WCHAR*>(pDriverInfo + sizeof(DRIVER_INFO_2W));
  LPWSTR* slots[5] = {&info->pName, &info->pEnvironment, &info->pDriverPath, &info->pDataFile, &info->pConfigFile};
  for (int i = 0; i < 5; ++i) {
    *slots[i] = out;
    std::memcpy(out, strings[i].c_str(), (strings[i].size() + 1) * sizeof(WCHAR));
    out += strings[i].size() + 1;
  }
  return TRUE;
}

QZAPI BOOL WINAPI EnumPrinterDriversW(LPWSTR pName, LPWSTR pEnvironment, DWORD Level, LPBYTE pDriverInfo,
                                      DWORD cbBuf, LPDWORD pcbNeeded, LPDWORD pcReturned) {
  if (pcbNeeded == nullptr || pcReturned == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *pcbNeeded = 0;
  *pcReturned = 0;
  if (pName && *pName) {
    SetLastError(ERROR_INVALID_NAME);
    return FALSE;
  }
  if (Level != 2 && Level != 3) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  if (pEnvironment && *pEnvironment && !qz::EqualsNoCase(pEnvironment, u"Windows NT x86")) {
    SetLastError(ERROR_INVALID_ENVIRONMENT);
    return FALSE;
  }
  // Each driver: its strings in the order of the record's members, the dependent files
  // as one multi-string.
  struct Driver {
    // Indexes 0 to 4 are the members both levels share; level 3 adds 5 help file, 6 monitor and 7
    // data type. The packing loop relies on these positions.
    std::vector<std::u16string> strings;
    std::u16string dependents;
  };
  std::vector<Driver> drivers;
  std::u16string folderKey(kDriversKey);
  folderKey.pop_back();
  HKEY root = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, folderKey.c_str(), 0, KEY_READ, &root) == ERROR_SUCCESS) {
    const std::u16string folder = qz::PrinterDriverFolder() + u"\\";
    auto full = [&](const std::u16string& file) { return file.empty() ? file : folder + file; };
    WCHAR name[MAX_PATH + 1];
    for (DWORD i = 0;; ++i) {
      // Set again on each pass, because RegEnumKeyExW replaces it with the length of the name it
      // found.
      DWORD chars = MAX_PATH + 1;
      if (RegEnumKeyExW(root, i, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      HKEY key = nullptr;
      // A driver whose key cannot be opened is left out, and the listing goes on.
      if (RegOpenKeyExW(root, name, 0, KEY_READ, &key) != ERROR_SUCCESS) continue;
      Driver d;
      d.strings = {name, u"Windows NT x86", full(ReadString(key, u"Driver")), full(ReadString(key, u"Data File")),
                   full(ReadString(key, u"Configuration File"))};
      if (Level == 3) {
        d.strings.push_back(full(ReadString(key, u"Help File")));
        for (const std::u16string& f : ReadMultiString(key, u"Dependent Files")) d.dependents += full(f) + u'\0';
        // With no dependent files this null stands alone, so the record points at an empty list
        // and not at null.
        d.dependents += u'\0';
        d.strings.push_back(u"");  // no monitor
        d.strings.push_back(u"RAW");
      }
      RegCloseKey(key);
      drivers.push_back(std::move(d));
    }
    RegCloseKey(root);
  }
  const DWORD record = Level == 3 ? sizeof(DRIVER_INFO_3W) : sizeof(DRIVER_INFO_2W);
  DWORD bytes = DWORD(drivers.size()) * record;
  for (const Driver& d : drivers) {
    for (const auto& str : d.strings) bytes += DWORD((str.size() + 1) * sizeof(WCHAR));
    // No + 1 here: the list already counts its nulls, and at level 2 it is empty and adds nothing.
    bytes += DWORD(d.dependents.size() * sizeof(WCHAR));
  }
  *pcbNeeded = bytes;
  if (pDriverInfo == nullptr || cbBuf < bytes) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  // All the records come first, as an array with a stride of `record` bytes, and the strings of
  // every driver follow the last one.
  auto* out = reinterpret_cast<WCHAR*>(pDriverInfo + drivers.size() * record);
  auto put = [&](const std::u16string& str, size_t chars) {
    WCHAR* at = out;
    std::memcpy(out, str.data(), chars * sizeof(WCHAR));
    out += chars;
    return at;
  };
  for (size_t i = 0; i < drivers.size(); ++i) {
    const Driver& d = drivers[i];
    // At level 2 only the leading members may be written through this pointer: the stride is then
    // the smaller structure's, and the level 3 members would fall on the next record or the
    // strings.
    auto* info = reinterpret_cast<DRIVER_INFO_3W*>(pDriverInfo + i * record);
    info->cVersion = 3;
    LPWSTR* slots[] = {&info->pName, &info->pEnvironment, &info->pDriverPath, &info->pDataFile, &info->pConfigFile};
    for (int k = 0; k < 5; ++k) *slots[k] = put(d.strings[size_t(k)], d.strings[size_t(k)].size() + 1);
    if (Level == 3) {
      info->pHelpFile = put(d.strings[5], d.strings[5].size() + 1);
      info->pDependentFiles = put(d.dependents, d.dependents.size());
      info->pMonitorName = put(d.strings[6], d.strings[6].size() + 1);
      info->pDefaultDataType = put(d.strings[7], d.strings[7].size() + 1);
    }
  }
  *pcReturned = DWORD(drivers.size());
  return TRUE;
}
