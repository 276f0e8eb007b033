// The printer and driver events: a new printer's stored settings, the spool hook's
// name as printer data, an upgraded printer's settings in the current layout, the
// model's companion files registered or unregistered, and the extended device
// settings that an administrator's setup hands a new printer.
#include "PrinterEvents.h"

#include <qz/platform.h>
#include <winspool.h>

#include <cstring>
#include <string>
#include <vector>

#include "DocumentEvents.h"
#include "UiDll.h"
#include "mdlib/LibraryServices.h"
#include "mdlib/PrinterSettingsData.h"

namespace {

void Trace(const std::u16string& text) { OutputDebugStringW((u"QZ2PS3U: " + text + u"\r\n").c_str()); }

// The language module's name of the watermark list file.
constexpr UINT kWatermarkListFileString = 19049;

// How long a registration program may run.
constexpr DWORD kRegistrationWaitMs = 60000;

}  // namespace

// Only the initialise and cache refresh events store anything; for others the answer is TRUE at
// once. FALSE comes only from a failed store during initialise. A printer that cannot be opened,
// or a failed allocation, still gives TRUE, and a refresh that cannot store is only traced.
BOOL PrinterEventWorker(DriverInstance* instance, LPCWSTR printerName, INT event, DWORD, LPARAM) {
  if (event != PRINTER_EVENT_INITIALIZE && event != PRINTER_EVENT_CACHE_REFRESH) return TRUE;
  // A cache refresh runs as the spooler itself where the spooler lets a driver do so.
  HMODULE spooler = nullptr;
  HANDLE token = nullptr;
  using PFN_Revert = HANDLE(WINAPI*)();
  using PFN_Impersonate = BOOL(WINAPI*)(HANDLE);
  PFN_Impersonate impersonate = nullptr;
  if (event == PRINTER_EVENT_CACHE_REFRESH) {
    WCHAR system[MAX_PATH] = {};
    const UINT n = GetSystemDirectoryW(system, MAX_PATH);
    // "\spoolss.dll" has 12 characters, so the longest folder accepted is 247: 247 + 12 = 259,
    // which with the terminator fills MAX_PATH exactly.
    if (n > 0 && n < MAX_PATH - 12) spooler = LoadLibraryW((std::u16string(system, n) + u"\\spoolss.dll").c_str());
    if (spooler != nullptr) {
      // The returned token stands for the client being served. It is kept so that the same
      // identity can be put back once the printer work is done.
      if (auto revert = qz::ProcAs<PFN_Revert>(GetProcAddress(spooler, "RevertToPrinterSelf")))
        token = revert();
      impersonate = qz::ProcAs<PFN_Impersonate>(GetProcAddress(spooler, "ImpersonatePrinterClient"));
    }
  }
  // Without the spooler's own identity a refresh needs the right to administer the
  // printer to store anything, as the initialise event does.
  const ACCESS_MASK access = spooler != nullptr ? 0 : PRINTER_ALL_ACCESS;
  DWORD storeError = ERROR_SUCCESS;
  {
    // The inner scope destroys the opened printer before the client's identity is restored and the
    // spooler library is released.
    OpenedPrinter printer(printerName, access);
    BYTE* buffer = printer.get() != nullptr ? AllocZeroed(instance->dwSettingsSize) : nullptr;
    if (buffer != nullptr) {
      // The whole default block is the starting point, so whatever the loaders below do not fill
      // in keeps its built-in value.
      std::memcpy(buffer, instance->pDefaultSettings, instance->dwSettingsSize);
      // The printer's block lies between the two offsets: with dwOffsetPS 1000 and dwOffsetSS 1400
      // it is the 400 bytes from 1000 on.
      const DWORD psSize = instance->dwOffsetSS - instance->dwOffsetPS;
      if (event == PRINTER_EVENT_INITIALIZE) {
        // The administrator's defaults when the printer has them, else the built-in ones.
        LoadDefaultPrinterSettings(instance, printer.get(), printerName, buffer + instance->dwOffsetPS);
        // A printer that cannot keep its settings is not initialised: the event fails
        // with the error that lost them.
        if (!WritePrinterSettingsData(printer.get(), buffer + instance->dwOffsetPS, psSize)) {
          // The error is taken before the trace and the clean-up can overwrite it. A failure that
          // left no error becomes ERROR_CANTWRITE, because storeError at ERROR_SUCCESS would make
          // the event succeed.
          storeError = GetLastError() != ERROR_SUCCESS ? GetLastError() : DWORD(ERROR_CANTWRITE);
          Trace(u"printer event: the printer's settings cannot be stored (error " +
                qz::Widen(std::to_string(storeError)) + u")");
        }
      } else if (!LoadDriverDefaultSettings(instance, printerName, buffer) && access == PRINTER_ALL_ACCESS) {
        // A printer without an administrator's defaults gets its printer block again
        // when it has lost it; a block the printer keeps holds its own choices and stays.
        DWORD stored = 0;
        // The call without a buffer asks only for the stored size. A block of another length
        // counts as lost too: with psSize 400, a stored block of 380 bytes is replaced by the
        // defaults.
        if (!ReadPrinterSettingsData(printer.get(), &stored, nullptr, 0) || stored != psSize)
          if (!WritePrinterSettingsData(printer.get(), buffer + instance->dwOffsetPS, psSize))
            Trace(u"cache refresh: the printer's settings cannot be stored (error " +
                  qz::Widen(std::to_string(GetLastError())) + u")");
      }
      FreeBlock(buffer);
    }
  }
  // This must come before FreeLibrary, since the function pointer leads into that library.
  if (token != nullptr && impersonate != nullptr) impersonate(token);
  if (spooler != nullptr) FreeLibrary(spooler);
  if (storeError != ERROR_SUCCESS) {
    // Set last, because the clean-up calls above may change the thread's last error.
    SetLastError(storeError);
    return FALSE;
  }
  return TRUE;
}

// Removes the model's section from the watermark list file of the Windows folder: the
// list lives with each user now, and an old section there is never read again.
void RemoveStaleWatermarkSection(DriverInstance* instance) {
  if (instance == nullptr || instance->hLanguage == nullptr || instance->pszModelName == nullptr) return;
  WCHAR file[261] = {};
  if (LoadStringW(instance->hLanguage, kWatermarkListFileString, file, 261) <= 0) return;
  WCHAR keys[64] = {};
  // A null key name asks for the names of the section's keys. Only whether there are any matters,
  // so a list cut at 64 characters does no harm, and 0 means there is nothing to remove.
  if (GetPrivateProfileStringW(instance->pszModelName, nullptr, u"", keys, 64, file) == 0) return;
  // A null key name here deletes the whole section, not a single value.
  if (!WritePrivateProfileStringW(instance->pszModelName, nullptr, nullptr, file))
    Trace(u"printer event: the old watermark list section cannot be removed");
}

// The answer tells only whether the printer could be opened; the results of setting or deleting
// the value are not passed on.
BOOL SetUserModeDriverValue(DriverInstance* instance, LPCWSTR printerName) {
  OpenedPrinter printer(printerName, PRINTER_ALL_ACCESS);
  if (printer.get() == nullptr) return FALSE;
  const ModuleTableEntry* hook = GetModuleTableEntry(instance->pDescriptor, MS_SpoolHook);
  LPWSTR value = const_cast<LPWSTR>(u"SPLUserModePrinterDriver");
  if (IsModuleNamed(hook)) {
    // The size is in bytes and includes the terminator: a name of 7 characters gives (7 + 1) * 2 =
    // 16.
    const DWORD bytes = DWORD((std::char_traits<char16_t>::length(hook->pszFileName) + 1) * sizeof(WCHAR));
    SetPrinterDataW(printer.get(), value, REG_SZ,
                    reinterpret_cast<LPBYTE>(const_cast<WCHAR*>(hook->pszFileName)), bytes);
  } else {
    // A model without a named spool hook must not keep a value that was set on this printer
    // before.
    DeletePrinterDataW(printer.get(), value);
  }
  return TRUE;
}

// A level other than 1 or a null info is refused with FALSE, while a printer that cannot be opened
// is passed over with TRUE.
BOOL UpgradePrinterWorker(DriverInstance* instance, DWORD level, const DRIVER_UPGRADE_INFO_1* info) {
  if (level != 1 || info == nullptr) return FALSE;
  OpenedPrinter printer(info->pPrinterName, PRINTER_ALL_ACCESS);
  if (printer.get() == nullptr) return TRUE;
  const DWORD psSize = instance->dwOffsetSS - instance->dwOffsetPS;
  std::vector<BYTE> block(instance->pDefaultSettings + instance->dwOffsetPS,
                          instance->pDefaultSettings + instance->dwOffsetSS);
  DWORD stored = 0;
  // A stored block longer than the current layout is not used at all, and the printer gets the
  // defaults. With psSize 400 and 300 bytes stored, bytes 0 to 299 come from the printer and 300
  // to 399 from the defaults.
  if (ReadPrinterSettingsData(printer.get(), &stored, nullptr, 0) && stored > 0 && stored <= psSize) {
    std::vector<BYTE> old(stored);
    // The second read reports its own length, and the data is merged only when that equals the
    // first, so a block that changed between the two calls is left out.
    DWORD got = stored;
    if (ReadPrinterSettingsData(printer.get(), &got, old.data(), stored) && got == stored)
      std::memcpy(block.data(), old.data(), stored);  // an older, shorter block keeps the new fields' defaults
  }
  // FALSE with the last error when the printer cannot keep its upgraded settings.
  return WritePrinterSettingsData(printer.get(), block.data(), psSize);
}

// ---------------------------------------------------------------- dependent files
BYTE* EnumPrinterDriversAlloc(LPWSTR server, LPWSTR environment, DWORD level, DWORD* count) {
  *count = 0;
  DWORD needed = 0, returned = 0;
  // Success without a buffer means there is nothing to list. Otherwise only
  // ERROR_INSUFFICIENT_BUFFER makes the needed size usable.
  if (EnumPrinterDriversW(server, environment, level, nullptr, 0, &needed, &returned) || needed == 0 ||
      GetLastError() != ERROR_INSUFFICIENT_BUFFER)
    return nullptr;
  BYTE* block = AllocZeroed(needed);
  if (block == nullptr) return nullptr;
  if (!EnumPrinterDriversW(server, environment, level, block, needed, &needed, &returned)) {
    FreeBlock(block);
    return nullptr;
  }
  *count = returned;
  // The strings of the entries lie in this same block, so no entry may be used after it is freed.
  return block;
}

// The record keeps a pointer to the given entry, so the driver list must stay in memory and in the
// same order as long as the record is used.
DriverFileUsage LoadDriverFileUsage(BOOL versioned, const DRIVER_INFO_3W& driver) {
  DriverFileUsage u;
  u.driver = &driver;
  HKEY key = OpenDriverRegKey(versioned, driver.pEnvironment, driver.cVersion, driver.pName, KEY_READ);
  if (key == nullptr) return u;
  u.valid = true;
  DWORD type = 0, size = 0;
  if (BYTE* value = QueryRegValueAlloc(key, u"QZ4JDependentFiles", &type, &size)) {
    if (type == REG_MULTI_SZ) {
      const auto* text = reinterpret_cast<const WCHAR*>(value);
      const size_t chars = size / sizeof(WCHAR);
      // Walks the strings up to the empty one that ends the list. For "a.dll", "b.dll" the starts
      // are 0 and 6, and the null at 12 stops it. The bound on chars also stops a value that lacks
      // its final null.
      for (size_t at = 0; at < chars && text[at] != 0;) {
        size_t end = at;
        while (end < chars && text[end] != 0) ++end;
        u.extraFiles.emplace_back(text + at, end - at);
        at = end + 1;
      }
    }
    HeapFree(GetProcessHeap(), 0, value);
  }
  RegCloseKey(key);
  WCHAR folder[MAX_PATH] = {};
  DWORD bytes = 0;
  if (GetPrinterDriverDirectoryW(nullptr, driver.pEnvironment, 1, reinterpret_cast<LPBYTE>(folder), sizeof folder,
                                 &bytes))
    u.directory = std::u16string(folder) + u"\\" + qz::Widen(std::to_string(driver.cVersion));
  return u;
}

BOOL IsNoOtherModelDriver(const DRIVER_INFO_3W* list, DWORD count, DWORD version) {
  for (DWORD i = 0; i < count; ++i)
    if (list[i].cVersion == version && list[i].pName != nullptr && IsSupportedDriverName(list[i].pName)) return FALSE;
  return TRUE;
}

namespace {

// A name matches either as the full path itself or after the driver's versioned directory is put
// in front, ignoring case. A record that is not valid counts as using nothing.
bool UsesFile(const DriverFileUsage& u, const std::u16string& path) {
  if (!u.valid) return false;
  auto same = [&](const std::u16string& name) {
    if (name.empty()) return false;
    if (qz::EqualsNoCase(name, path)) return true;
    return !u.directory.empty() && qz::EqualsNoCase(u.directory + u"\\" + name, path);
  };
  const DRIVER_INFO_3W& d = *u.driver;
  for (LPCWSTR file : {d.pDriverPath, d.pDataFile, d.pConfigFile, d.pHelpFile})
    if (file != nullptr && same(file)) return true;
  // The dependent files are strings laid end to end and closed by an empty one, so each step skips
  // a string and its terminator.
  for (LPCWSTR p = d.pDependentFiles; p != nullptr && *p != 0; p += std::char_traits<char16_t>::length(p) + 1)
    if (same(p)) return true;
  for (const std::u16string& name : u.extraFiles)
    if (same(name)) return true;
  return false;
}

}  // namespace

DWORD CountDriversUsingFile(BOOL versioned, const DRIVER_INFO_3W* list, DWORD count, const std::u16string& path,
                            DriverUsageCache* cache) {
  DWORD users = 0;
  // Cache slots go by list index, so one cache may serve only one list, whose entries must not be
  // moved between calls.
  if (cache != nullptr && cache->size() < count) cache->resize(count);
  for (DWORD i = 0; i < count; ++i) {
    DriverFileUsage loaded;
    const DriverFileUsage* u = &loaded;
    if (cache != nullptr) {
      if (!(*cache)[i]) (*cache)[i] = LoadDriverFileUsage(versioned, list[i]);
      u = &*(*cache)[i];
    } else {
      loaded = LoadDriverFileUsage(versioned, list[i]);
    }
    if (UsesFile(*u, path)) ++users;
  }
  return users;
}

void RegisterModuleFile(const std::u16string& path, BOOL fRegister, const DRIVER_INFO_3W* list, DWORD count,
                        DriverUsageCache* cache) {
  // Only unregistering asks about other users; registering goes ahead whatever the list holds.
  if (!fRegister && CountDriversUsingFile(TRUE, list, count, path, cache) > 0) {
    Trace(u"driver event: another driver still uses " + path);
    return;
  }
  WCHAR system[MAX_PATH] = {};
  const UINT n = GetSystemDirectoryW(system, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return;
  const std::u16string program = std::u16string(system) + u"\\RUNDLL32.EXE";
  // RUNDLL32 takes the DLL and the exported function as one argument joined by a comma, such as
  // "x.dll,DllRegisterServer".
  const std::u16string args[] = {path + (fRegister ? u",DllRegisterServer" : u",DllUnregisterServer")};
  if (!RunProgram(program, args, 1, false, kRegistrationWaitMs, true))
    Trace(u"driver event: cannot register " + path);
}

void RegisterDependentFiles(DriverInstance* instance, DWORD version, BOOL fRegister) {
  const ModelDescriptor* d = instance->pDescriptor;
  const ModuleTableEntry* first = GetModuleTableEntry(d, 19);
  const ModuleTableEntry* program = GetModuleTableEntry(d, 21);
  const ModuleTableEntry* second = GetModuleTableEntry(d, 22);
  if (!IsModuleNamed(first) && !IsModuleNamed(program) && !IsModuleNamed(second)) return;  // nothing to register
  // When registering, the list stays null with count 0, so every count of other users comes out as
  // 0.
  DWORD count = 0;
  BYTE* block = nullptr;
  DRIVER_INFO_3W* list = nullptr;
  if (!fRegister) {
    // The other installed drivers: the one being removed is left out of the list.
    block = EnumPrinterDriversAlloc(nullptr, nullptr, 3, &count);
    list = reinterpret_cast<DRIVER_INFO_3W*>(block);
    // A removed entry is overwritten by the last one, and the index stays put so that the moved
    // entry is examined too. With three drivers and a match at 0, entry 2 moves to 0, count
    // becomes 2 and index 0 is tested again.
    for (DWORD i = 0; i < count;) {
      if (list[i].cVersion == version && list[i].pName != nullptr && instance->pszModelName != nullptr &&
          qz::EqualsNoCase(list[i].pName, instance->pszModelName))
        list[i] = list[--count];
      else
        ++i;
    }
    if (!IsNoOtherModelDriver(list, count, version)) {
      FreeBlock(block);
      return;  // another model of this driver still uses the files
    }
  }
  // Created only after the list has been compacted, because its records are found by index and
  // point at the entries.
  DriverUsageCache cache;
  WCHAR folder[MAX_PATH] = {};
  DWORD bytes = 0;
  // Four bytes are two characters, the least that a non-empty folder and its terminator need.
  if (GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(folder), sizeof folder, &bytes) &&
      bytes >= 4 && folder[0] != 0) {
    std::u16string dir = folder;
    if (dir.back() != u'\\') dir += u'\\';
    dir += qz::Widen(std::to_string(version)) + u"\\";
    if (IsModuleNamed(first)) RegisterModuleFile(dir + first->pszFileName, fRegister, list, count, &cache);
    if (IsModuleNamed(program)) {
      const std::u16string path = dir + program->pszFileName;
      // The last five characters give way to "P.DLL", so the letter before a three-letter
      // extension goes as well: "abcd1.exe" becomes "abcdP.DLL".
      if (path.size() >= 5)
        RegisterModuleFile(path.substr(0, path.size() - 5) + u"P.DLL", fRegister, list, count, &cache);
      // The program registers itself through its own switch instead of RUNDLL32, so the check for
      // other users that RegisterModuleFile makes is repeated here.
      if (fRegister || CountDriversUsingFile(TRUE, list, count, path, &cache) == 0) {
        const std::u16string args[] = {fRegister ? u"/regserver" : u"/unregserver"};
        if (!RunProgram(path, args, 1, false, kRegistrationWaitMs, true))
          Trace(u"driver event: cannot register " + path);
      }
    }
    if (IsModuleNamed(second)) RegisterModuleFile(dir + second->pszFileName, fRegister, list, count, &cache);
  }
  FreeBlock(block);
}

// The spool hook value and the event hook follow only when the worker succeeded, and the hook's
// answer then becomes the result. The extended device settings are imported on creation even after
// a failure, and their answer does not change the result.
BOOL PrinterEventBody(DriverInstance* instance, LPCWSTR printerName, INT event, DWORD flags, LPARAM lParam) {
  const bool creation = event == PRINTER_EVENT_ADD_CONNECTION || event == PRINTER_EVENT_INITIALIZE;
  if (creation) RemoveStaleWatermarkSection(instance);
  BOOL result = PrinterEventWorker(instance, printerName, event, flags, lParam);
  if (result) {
    if (creation) SetUserModeDriverValue(instance, printerName);
    result = PrinterEventHook(instance, printerName, event, flags, lParam);
  }
  if (creation) ImportExDevSettings(instance, printerName, event);
  return result;
}
