// The extended device settings file (EXD): the driver's option layout for a model's
// setup module, and the administrator's preset settings (EDS) it turns into a new
// printer's defaults.
#include <qz/platform.h>
#include <qz/userfile.h>
#include <unistd.h>
#include <winspool.h>

#include <cstring>
#include <string>
#include <vector>

#include "PrinterEvents.h"
#include "UiDll.h"
#include "mdlib/SheetTables.h"
#include "mdlib/LibraryServices.h"

namespace {

// Moves an administrator's preset settings from a file in the driver folder to the printers that
// use the driver. CaptureExDevSettings stores the file's bytes in the driver's registry key when
// the driver is installed. ImportExDevSettings later writes them to a temporary file for a
// printer, at most once per kind of event, and ApplyExDevSettingsFile passes them to the model's
// setup module. That module gets a second temporary file, the EXD, which WriteExDevSettingsFile
// builds from the model's tables and which names the settings file. Both temporary files are
// deleted after use.
constexpr int kEdsSlot = 25;
// The descriptor's entry for the setup module, the DLL that ApplyExDevSettingsFile loads from the
// driver folder.
constexpr int kSetupModuleSlot = 28;
// The binary value in the driver's registry key that carries the captured settings file from
// CaptureExDevSettings to ImportExDevSettings.
const char16_t kEdsValue[] = u"QZ4JEDS";
// A DWORD in the printer's own data: bit 1 is set after the import for the initialize event, bit 2
// after the one for any other event.
const char16_t kEdsPrinterInit[] = u"EDSPrinterInit";

void Trace(const std::u16string& text) { OutputDebugStringW((u"QZ2PS3U: device settings: " + text + u"\r\n").c_str()); }

// The EXD bytes, built in memory and written in one piece.
class ExdWriter {
 public:
  // Low byte first: 0x1234 is written as 34 12. A value over 0xFFFF marks the whole file as
  // failed, so a caller must test ok() before using the bytes.
  void U16(DWORD v) {
    if (v > 0xFFFF) ok_ = false;
    bytes_.push_back(BYTE(v));
    bytes_.push_back(BYTE(v >> 8));
  }
  // A 32-bit length, then the ANSI characters without a terminator: "AB" becomes 02 00 00 00 41
  // 42. NULL and the empty string both become a length of 0.
  void Text(LPCWSTR s) {
    if (s == nullptr || *s == 0) return U32(0);
    const int n = WideCharToMultiByte(CP_ACP, 0, s, -1, nullptr, 0, nullptr, nullptr);
    // The count includes the terminator because the input length is -1, so "AB" gives 3. A failed
    // conversion gives 0 and is caught here too.
    if (n <= 1 || size_t(n - 1) > kExdStringMax) {
      ok_ = false;  // a string too long fails the file rather than being cut
      return;
    }
    std::string a(size_t(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, s, -1, a.data(), n, nullptr, nullptr);
    U32(DWORD(n - 1));
    bytes_.insert(bytes_.end(), a.begin(), a.begin() + (n - 1));
  }
  bool ok() const { return ok_; }
  const std::vector<BYTE>& bytes() const { return bytes_; }

 private:
  void U32(DWORD v) {
    for (int i = 0; i < 4; ++i) bytes_.push_back(BYTE(v >> (8 * i)));
  }
  std::vector<BYTE> bytes_;
  // Once false it stays false, so callers can write everything and test once at the end.
  bool ok_ = true;
};

// Leaves either the complete file or none: a short write or a failed close deletes it. An existing
// file is replaced, and an empty vector gives an empty file.
bool WriteWholeFile(LPCWSTR path, const std::vector<BYTE>& bytes, DWORD attributes) {
  HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, attributes, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = bytes.empty() || (WriteFile(h, bytes.data(), DWORD(bytes.size()), &written, nullptr) &&
                                    written == bytes.size());
  const bool closed = CloseHandle(h) != FALSE;
  if (!ok || !closed) DeleteFileW(path);
  return ok && closed;
}

// A settings file, read whole through the one bounded reader of every whole file (a
// pipe, a device or a folder is not read), of less than 64 MiB.
bool ReadWholeFile(LPCWSTR path, std::vector<BYTE>* bytes) {
  const int fd = qz::OpenUserFileToRead(qz::HostPath(path), nullptr);
  if (fd < 0) return false;
  std::string text;
  const bool read = qz::ReadWholeFile(fd, (size_t(64) << 20) - 1, &text) == qz::WholeFile::kRead;
  ::close(fd);
  // The output is changed only on success. Success does not promise content, so the callers test
  // for an empty result themselves.
  if (read) bytes->assign(text.begin(), text.end());
  return read;
}

std::u16string TempFolder() {
  WCHAR folder[MAX_PATH] = {};
  const DWORD n = GetTempPathW(MAX_PATH, folder);
  // GetTempFileNameW accepts a folder of at most MAX_PATH - 14 = 246 characters. The same test
  // catches a path that did not fit, since GetTempPathW then returns the larger size it needs.
  if (n == 0 || n > 246) return {};
  // GetTempPathW does not check that the folder exists. The result is ignored because failing on
  // an existing folder is the normal case.
  CreateDirectoryW(folder, nullptr);
  return folder;
}

std::u16string VersionedDriverFolder() {
  WCHAR folder[MAX_PATH] = {};
  DWORD bytes = 0;
  if (!GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(folder), sizeof folder, &bytes))
    return {};
  return std::u16string(folder) + u"\\3\\";
}

}  // namespace

// The file has no tags or offsets, so the order of the writes is its format and a reader must
// follow the same order. ApplyExDevSettingsFile passes the settings path and the model name as the
// two strings; QZ4JCreateExDevSettings passes NULL for both, which leaves two zero lengths in
// their place.
BOOL WriteExDevSettingsFile(DriverInstance* instance, LPCWSTR path, LPCWSTR first, LPCWSTR second) {
  if (instance == nullptr || instance->pDescriptor == nullptr || path == nullptr) return FALSE;
  const ModelDescriptor* d = instance->pDescriptor;
  ExdWriter w;
  w.U16(d->dwDriverVersion);
  w.Text(first);
  w.Text(second);
  w.U16(g_ModelTable.dwModelCount);
  for (DWORD i = 0; i < g_ModelTable.dwModelCount; ++i) w.Text(g_ModelTable.pEntries[i].szModelName);
  const ModuleTableEntry* language = GetModuleTableEntry(d, MS_Language);
  // A model without a language module still writes an empty string, so the fields after it keep
  // their place.
  w.Text(IsModuleNamed(language) ? language->pszFileName : nullptr);
  // The conditional dialogs of the model: per dialog its kind, template and items, per
  // item its control type and control id.
  const auto* extra = reinterpret_cast<const ExtraItemTable*>(d->pExtraItemTable);
  // A missing table counts as no dialogs, and the count of 0 is still written. The item count of
  // each dialog is treated the same way.
  const DWORD dialogs = extra != nullptr && extra->pDialogs != nullptr ? extra->dwDialogCount : 0;
  w.U16(WORD(dialogs));
  for (DWORD i = 0; i < dialogs; ++i) {
    const PageDescriptor& page = extra->pDialogs[i].descriptor;
    const DWORD items = page.pItems != nullptr ? page.dwItemCount : 0;
    w.U16(WORD(page.dwFlags));
    w.U16(WORD(page.dwTemplateId));
    w.U16(WORD(items));
    for (DWORD k = 0; k < items; ++k) {
      w.U16(WORD(page.pItems[k].dwTypeId));
      w.U16(WORD(page.pItems[k].dwControlId));
    }
  }
  // Tested before the file is opened, so a failed build does not touch the path.
  if (!w.ok()) {
    Trace(u"a string of the EXD file is too long");
    return FALSE;
  }
  return WriteWholeFile(path, w.bytes(), FILE_ATTRIBUTE_TEMPORARY) ? TRUE : FALSE;
}

// The entry for callers with an ANSI path. It returns 1 when the file was written and 0 otherwise.
extern "C" int WINAPI QZ4JCreateExDevSettings(LPCSTR path) {
  if (path == nullptr || *path == 0) return 0;
  // The length includes the terminator, so the longest path accepted has MAX_PATH - 1 characters.
  const int n = MultiByteToWideChar(CP_ACP, 0, path, -1, nullptr, 0);
  if (n <= 0 || n > MAX_PATH) return 0;
  std::u16string wide(size_t(n), u'\0');
  MultiByteToWideChar(CP_ACP, 0, path, -1, wide.data(), n);
  // No printer is given, so the first model of the table supplies the driver version, the language
  // module and the dialogs. The names of all models are written in any case.
  DriverInstance* instance = CreateDriverInstanceForDriver(g_ModelTable.pEntries[0].szModelName);
  if (instance == nullptr) return 0;
  const BOOL ok = WriteExDevSettingsFile(instance, wide.c_str(), nullptr, nullptr);
  ReleaseDriverInstance(instance);
  return ok ? 1 : 0;
}

void CaptureExDevSettings(DriverInstance* instance, DWORD version) {
  const ModuleTableEntry* eds = GetModuleTableEntry(instance->pDescriptor, kEdsSlot);
  if (HKEY key = OpenDriverRegKey(TRUE, u"Windows NT x86", version, instance->pszModelName, KEY_ALL_ACCESS)) {
    // The old value goes first, before the checks that can return early. A driver reinstalled
    // without a settings file therefore does not hand the previous presets to new printers.
    RegDeleteValueW(key, kEdsValue);
    RegCloseKey(key);
  }
  if (!IsModuleNamed(eds)) return;
  // The settings file is taken from the driver's own folder, where the setup placed it.
  const std::u16string path = VersionedDriverFolder() + eds->pszFileName;
  std::vector<BYTE> bytes;
  // A path that is too long, or a file that is unreadable or empty, ends the capture with the
  // value absent, which ImportExDevSettings treats as nothing to import.
  if (path.size() >= MAX_PATH || !ReadWholeFile(path.c_str(), &bytes) || bytes.empty()) return;
  HKEY key = OpenDriverRegKey(TRUE, u"Windows NT x86", version, instance->pszModelName, KEY_SET_VALUE);
  if (key == nullptr) return;
  if (RegSetValueExW(key, kEdsValue, 0, REG_BINARY, bytes.data(), DWORD(bytes.size())) != ERROR_SUCCESS)
    Trace(u"the settings file cannot be stored");
  RegCloseKey(key);
}

// 0 on success. Each negative code stands for one step that failed, from the arguments (-1, -2)
// through the settings file (-3, -4) and the temporary file (-9, -10) to the module and the final
// load. Keep them distinct, as they are the only report of the cause.
LONG ApplyExDevSettingsFile(DriverInstance* instance, LPCWSTR edsPath, LPCWSTR printerName) {
  if (instance == nullptr || instance->pDescriptor == nullptr) return -1;
  const ModuleTableEntry* setup = GetModuleTableEntry(instance->pDescriptor, kSetupModuleSlot);
  if (edsPath == nullptr || printerName == nullptr || !IsModuleNamed(setup)) return -2;
  std::vector<BYTE> eds;
  if (!ReadWholeFile(edsPath, &eds)) return -3;
  if (eds.empty()) return -4;
  const std::u16string folder = TempFolder();
  if (folder.empty()) return -9;
  WCHAR exd[MAX_PATH] = {};
  // With a unique number of 0 this call creates the file, so every later path must reach the
  // DeleteFileW at the end.
  if (!GetTempFileNameW(folder.c_str(), u"EXD", 0, exd)) return -10;
  LONG result = 0;
  // The EXD carries the path of the settings file, not its contents, so that file must exist until
  // the setup module has returned.
  if (!WriteExDevSettingsFile(instance, exd, edsPath, instance->pszModelName)) {
    result = -6;
  } else {
    const std::u16string module = VersionedDriverFolder() + setup->pszFileName;
    const DWORD attributes = GetFileAttributesW(module.c_str());
    // The file is checked before loading, so a missing module (-11) can be told from one that
    // cannot be loaded, lacks the export or reports an error (-12).
    if (module.size() >= MAX_PATH || attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      result = -11;
    } else {
      typedef LONG(WINAPI * PFN_SetExDevSettings)(LPCWSTR exdPath, LPCWSTR printerName);
      HMODULE h = LoadLibraryW(module.c_str());
      auto apply = h ? reinterpret_cast<PFN_SetExDevSettings>(
                           reinterpret_cast<void*>(GetProcAddress(h, "QZ4JSetExDevSettings32")))
                     : nullptr;
      if (apply == nullptr || apply(exd, printerName) != 0) result = -12;
      if (h) FreeLibrary(h);
      // Loads the printer's defaults into a scratch block once the module has succeeded. The block
      // is then dropped; only whether the load worked affects the result.
      if (result == 0) {
        BYTE* buffer = AllocZeroed(instance->dwSettingsSize);
        if (buffer == nullptr) result = -14;
        else if (!LoadDriverDefaultSettings(instance, printerName, buffer)) result = -13;
        FreeBlock(buffer);
      }
    }
  }
  DeleteFileW(exd);
  return result;
}

LONG ImportExDevSettings(DriverInstance* instance, LPCWSTR printerName, INT event) {
  if (instance == nullptr || printerName == nullptr) return 0;
  // Each kind of event has its own bit. With 1 stored after the initialize event, another event
  // tests 1 & 2 = 0, imports again and stores 3; from then on neither imports.
  const DWORD bit = event == PRINTER_EVENT_INITIALIZE ? 1 : 2;
  OpenedPrinter opened(printerName, PRINTER_ALL_ACCESS);
  const HANDLE printer = opened.get();
  if (printer == nullptr) return 0;
  DWORD type = 0, done = 0, needed = 0;
  if (GetPrinterDataW(printer, const_cast<LPWSTR>(kEdsPrinterInit), &type, reinterpret_cast<LPBYTE>(&done),
                      sizeof done, &needed) != ERROR_SUCCESS)
    done = 0;
  LONG result = 0;
  if ((done & bit) == 0) {
    const ModuleTableEntry* eds = GetModuleTableEntry(instance->pDescriptor, kEdsSlot);
    if (IsModuleNamed(eds)) {
      std::vector<BYTE> bytes;
      if (HKEY key = OpenDriverRegKey(TRUE, u"Windows NT x86", 3, instance->pszModelName, KEY_QUERY_VALUE)) {
        DWORD size = 0, t = 0;
        // The first query gets the size, the second the bytes. Without a stored value the vector
        // stays empty and the import is skipped with a result of 0.
        if (RegQueryValueExW(key, kEdsValue, nullptr, &t, nullptr, &size) == ERROR_SUCCESS && size > 0) {
          bytes.resize(size);
          if (RegQueryValueExW(key, kEdsValue, nullptr, &t, bytes.data(), &size) != ERROR_SUCCESS) bytes.clear();
          // The second query may report fewer bytes than the first; the vector is cut to that
          // size. After a failed read it is already empty and stays so.
          bytes.resize(std::min<size_t>(bytes.size(), size));
        }
        RegCloseKey(key);
      }
      const std::u16string folder = TempFolder();
      WCHAR path[MAX_PATH] = {};
      if (!bytes.empty() && !folder.empty() && GetTempFileNameW(folder.c_str(), u"EDS", 0, path)) {
        if (WriteWholeFile(path, bytes, FILE_ATTRIBUTE_TEMPORARY)) result = ApplyExDevSettingsFile(instance, path, printerName);
        // GetTempFileNameW has already created the file, so it is deleted even when nothing could
        // be written to it.
        DeleteFileW(path);
      }
    }
    // Set whatever the outcome, also when the model has no settings file or applying it failed, so
    // the import is tried once per bit and not at every event.
    done |= bit;
    SetPrinterDataW(printer, const_cast<LPWSTR>(kEdsPrinterInit), REG_DWORD, reinterpret_cast<LPBYTE>(&done),
                    sizeof done);
  }
  return result;
}
