/*
 * Gets pass phrases, SNMP settings and SNMP IDs through an on-demand prompts DLL, starts a job
 * monitor, and supplies printer and user names to the code around them. A call that needs the DLL
 * holds it in a local DriverDllUse, binds an export, passes settings fields as bounded code-page
 * text and puts what comes back into the caller's block. PrinterInfo2 supplies the printer record
 * where a call needs one. The printer name is the one state kept between calls:
 * SetJobMonitorPrinter must run before StartJobMonitor, or the document block's device name is
 * used.
 */
#include "PrCfgBindings.h"

#include <commdlg.h>
#include <qz/platform.h>
#include <winspool.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "JobControls.h"
#include "MonitorJobCommand.h"

namespace {

// Exports of QZ2PrCfg, stdcall, as the prompts DLL declares them.
typedef int(WINAPI* PFN_ValidatePassphrase)(char* passphrase);
// The number after @ in a stdcall export name is the byte size of its arguments on 32-bit x86.
// Five arguments of 4 bytes make the 20 of _SetSNMPParams@20, so a changed signature needs a
// changed export name as well.
typedef unsigned char(WINAPI* PFN_SetSNMPParams)(DWORD version, const char* printerName, const char* community,
                                                 const char* user, const char* password);
typedef unsigned char(WINAPI* PFN_GetIDfromFile)(const char* path, char* user, char* password);


// The job monitor's printer, as the start-of-document prompts stored it.
std::u16string& JobMonitorPrinter() {
  static std::u16string name;  // goes with the module
  return name;
}

std::u16string LanguageText(const DriverInstance* instance, UINT id) {
  const WCHAR* text = nullptr;
  HMODULE language = instance ? instance->hLanguage : nullptr;
  // With a buffer size of 0, LoadStringW stores a pointer to the resource text itself and returns
  // its length. That text need not end in a NUL, so the copy below must use n.
  int n = language ? LoadStringW(language, id, reinterpret_cast<LPWSTR>(&text), 0) : 0;
  return n > 0 && text ? std::u16string(text, size_t(n)) : std::u16string();
}

// A wide text of at most `chars` characters of a field that need not end in a NUL.
std::u16string BoundedWide(const WCHAR* field, size_t chars) {
  size_t n = 0;
  while (n < chars && field[n]) ++n;
  return std::u16string(field, n);
}

// The same for a byte field that holds UTF-16 text.
std::u16string WideOfBytes(const BYTE* field, size_t bytes) {
  // The bytes are copied into WCHAR storage because a BYTE array need not be aligned for WCHAR. An
  // odd last byte is dropped.
  std::vector<WCHAR> wide(bytes / sizeof(WCHAR));
  std::memcpy(wide.data(), field, wide.size() * sizeof(WCHAR));
  return BoundedWide(wide.data(), wide.size());
}

// Wide text in a code page, cut to `bytes` bytes with its NUL.
std::string ToCodePage(const std::u16string& text, UINT codePage, size_t bytes) {
  if (text.empty() || bytes == 0) return {};
  std::vector<char> out(bytes, '\0');
  // One byte is held back for the terminator, so a limit of 256 gives at most 255 bytes of text. A
  // conversion that returns 0 gives an empty string.
  int n = WideCharToMultiByte(codePage, 0, text.data(), int(text.size()), out.data(), int(bytes - 1), nullptr,
                              nullptr);
  return std::string(out.data(), size_t(n > 0 ? n : 0));
}

void Scrub(std::string& text) {
  // Writing through a volatile pointer keeps the compiler from dropping the zeroing as dead
  // stores. It must come before clear(), which changes the length the loop runs over.
  volatile char* p = text.data();
  for (size_t i = 0; i < text.size(); ++i) p[i] = 0;
  text.clear();
}

// Whether a module lies at a path: the platform keeps "X.DLL" as the file "X.so".
bool ModuleFileExists(const std::u16string& path) {
  std::error_code error;
  // The overload with an error_code does not throw for a file-system error; such a path counts as
  // not existing.
  return std::filesystem::exists(qz::HostModulePath(path), error);
}

}  // namespace

PrinterInfo2::PrinterInfo2(HANDLE printer) {
  DWORD needed = 0;
  // The first call has no buffer and only reports the size needed. If that stays 0, the object
  // holds no record and noMemory_ is not set, which lets callers tell a failed query from a failed
  // allocation.
  GetPrinterW(printer, 2, nullptr, 0, &needed);
  if (needed == 0) return;
  block_ = GlobalAlloc(GMEM_MOVEABLE, needed);
  if (!block_) {
    noMemory_ = true;
    return;
  }
  info_ = static_cast<PRINTER_INFO_2W*>(GlobalLock(block_));
  if (!info_) {
    noMemory_ = true;
    return;
  }
  if (!GetPrinterW(printer, 2, reinterpret_cast<LPBYTE>(info_), needed, &needed)) {
    // The block is unlocked here and info_ cleared, so that the destructor frees the block without
    // unlocking it a second time.
    GlobalUnlock(block_);
    info_ = nullptr;
  }
}

PrinterInfo2::~PrinterInfo2() {
  if (info_) GlobalUnlock(block_);
  if (block_) GlobalFree(block_);
}

BOOL GetDriverDllPath(WCHAR* path, int which) {
  if (!path) return FALSE;
  WCHAR system[256] = {};
  GetSystemDirectoryW(system, 255);
  std::u16string folder = system;
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;
  GetVersionExW(&version);
  // Any value of `which` other than 1 selects the prompts DLL's name, even when just the folder is
  // wanted, because the folder test below needs a file to look for.
  const char16_t* file = which == 1 ? kCfgFileName : kPrCfgFileName;
  if (version.dwPlatformId == VER_PLATFORM_WIN32_NT) {
    std::u16string three = folder + u"\\spool\\drivers\\w32x86\\3\\";
    if (version.dwMajorVersion > 4) {
      folder = three;
    } else {
      std::u16string two = folder + u"\\spool\\drivers\\w32x86\\2\\";
      // On NT with a major version of 4 or less, folder 2 is used only if the file is there. Later
      // versions take folder 3 without looking.
      folder = ModuleFileExists(two + file) ? two : three;
    }
  } else {
    folder += u"\\";
  }
  std::u16string full = which == 1 || which == 2 ? folder + file : folder;
  // At most 259 characters are copied, which leaves room for the terminator in a buffer of
  // MAX_PATH. A longer path is cut, not refused.
  size_t n = full.size() < MAX_PATH - 1 ? full.size() : MAX_PATH - 1;
  std::memcpy(path, full.data(), n * sizeof(WCHAR));
  path[n] = 0;
  return TRUE;
}

// The prompts DLL is loaded by its full path, so the loader needs neither a copy of a
// library in the system folder nor a change of the process's current directory.
BOOL GetPrCfgPath(WCHAR* path) { return GetDriverDllPath(path, 2); }

DriverDllUse::DriverDllUse(int which) {
  WCHAR path[MAX_PATH];
  GetDriverDllPath(path, which);
  // A failed load leaves module_ null. Bind then returns null too, so a caller that checks its
  // bound function covers both a missing DLL and a missing export.
  module_ = LoadLibraryW(path);
}

DriverDllUse::~DriverDllUse() {
  if (module_) FreeLibrary(module_);
}

void ShowUnexpectedError(const DriverInstance* instance, HWND owner) {
  MessageBoxW(owner, LanguageText(instance, 7339).c_str(), LanguageText(instance, 7336).c_str(), MB_OK);
}

int PromptPassphrase(const DriverInstance* instance, DocumentSettingsBlock* ds) {
  if (!ds) return 0;
  DriverDllUse prcfg(2);
  auto validate = prcfg.Bind<PFN_ValidatePassphrase>("_ValidatePassphrase@4");
  if (!validate) {
    ShowUnexpectedError(instance, nullptr);
    return 0;
  }
  char entered[512] = {};
  int answer = validate(entered);
  // Only -1 counts as a cancel. Any other answer stores the text, even an empty one.
  if (answer == -1) {
    std::memset(ds->szPassphrase, 0, sizeof ds->szPassphrase);
    return 0;
  }
  entered[sizeof entered - 1] = 0;
  // The length stops one byte short of the field, and the whole field is zeroed before the copy. A
  // long entry is cut, stays terminated and leaves no tail of an earlier phrase.
  size_t n = strnlen(entered, sizeof ds->szPassphrase - 1);
  std::memset(ds->szPassphrase, 0, sizeof ds->szPassphrase);
  std::memcpy(ds->szPassphrase, entered, n);
  // The local copy of the phrase is wiped through a volatile pointer so that the writes are not
  // optimised away.
  volatile char* p = entered;
  for (size_t i = 0; i < sizeof entered; ++i) p[i] = 0;
  return 1;
}

BOOL SetSnmpParameters(const DriverInstance* instance, const PrinterSettingsBlock* ps,
                       const SessionSettingsBlock* ss) {
  if (!ps || !ss) return FALSE;
  DriverDllUse prcfg(2);
  if (!prcfg.loaded()) {
    ShowUnexpectedError(instance, nullptr);
    return FALSE;
  }
  auto setParams = prcfg.Bind<PFN_SetSNMPParams>("_SetSNMPParams@20");
  // A missing DLL shows the error box above, while a missing export or printer name just returns
  // FALSE.
  if (!setParams) return FALSE;
  PrinterInfo2 info(UlongToHandle(ss->hPrinter));
  if (!info.get() || !info.get()->pPrinterName) return FALSE;
  std::string printer = ToCodePage(info.get()->pPrinterName, CP_OEMCP, 256);
  // Backslashes become commas in the name passed on: "\\srv\lp" is sent as ",,srv,lp".
  for (char& c : printer)
    if (c == '\\') c = ',';
  std::string community = ToCodePage(WideOfBytes(ps->szCommunityName, sizeof ps->szCommunityName), CP_OEMCP, 64);
  DWORD version = 1;
  std::string user, password;
  if (ps->iSNMPVersion != 0) {
    version = 3;
    // A nonzero iSNMPVersion sends version 3 with the user, the password and the default
    // community, whatever community the block holds. Version 1 sends the block's own community, or
    // the default if it is empty, with empty user and password.
    community = ToCodePage(GetDefaultCommunity(), CP_OEMCP, 64);
    user = ToCodePage(BoundedWide(ps->szUserId, 66), CP_OEMCP, 64);
    password = ToCodePage(BoundedWide(ps->szPassword, 66), CP_OEMCP, 64);
  } else if (community.empty()) {
    community = ToCodePage(GetDefaultCommunity(), CP_OEMCP, 64);
  }
  BOOL ok = setParams(version, printer.c_str(), community.c_str(), user.c_str(), password.c_str()) ? TRUE : FALSE;
  Scrub(password);
  Scrub(community);
  return ok;
}

BOOL ReadSnmpIdFile(const DriverInstance* instance, HWND page, PrinterSettingsBlock* ps, LONG* result) {
  if (!ps) return FALSE;
  DriverDllUse prcfg(2);
  auto read = prcfg.Bind<PFN_GetIDfromFile>("_GetIDfromFile@12");
  if (!read) {
    ShowUnexpectedError(instance, page);
    return FALSE;
  }
  std::string path = ToCodePage(WideOfBytes(ps->szIDFileName, sizeof ps->szIDFileName), CP_ACP, 256);
  // The export is given no buffer sizes, so both buffers are far larger than the 64 characters
  // kept, and their last bytes are forced to zero before they are read as strings.
  std::vector<char> user(1024, '\0'), password(1024, '\0');
  BOOL ok = read(path.c_str(), user.data(), password.data()) ? TRUE : FALSE;
  user.back() = password.back() = 0;
  if (ok) {
    std::memset(ps->szUserId, 0, sizeof ps->szUserId);
    std::memset(ps->szPassword, 0, sizeof ps->szPassword);
    MultiByteToWideChar(CP_ACP, 0, user.data(), -1, ps->szUserId, 64);
    MultiByteToWideChar(CP_ACP, 0, password.data(), -1, ps->szPassword, 64);
    // The conversions may write indexes 0 to 63, so index 64 always ends the text.
    ps->szUserId[64] = ps->szPassword[64] = 0;
  } else {
    MessageBoxW(page, LanguageText(instance, 7239).c_str(), LanguageText(instance, 7336).c_str(), MB_OK);
    // A file that could not be read is forgotten, but the user and password already in the block
    // are kept.
    std::memset(ps->szIDFileName, 0, sizeof ps->szIDFileName);
  }
  for (char& c : password) c = 0;
  // The result is set after success and after a failed read alike; the early returns above leave
  // it untouched.
  if (result) *result = -1;
  return ok;
}

BOOL PromptSnmpIdFile(WCHAR* path) {
  if (!path) return FALSE;
  path[0] = 0;
  // The literal's own final NUL follows the written one, which gives the double terminator a
  // dialog filter must end with.
  static const char16_t kFilter[] = u"SNMP ID Files (*.id)\0*.id\0";
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = GetActiveWindow();
  ofn.lpstrFilter = kFilter;
  ofn.lpstrFile = path;
  ofn.nMaxFile = 256;
  ofn.lpstrTitle = u"SNMP ID File";
  ofn.lpstrDefExt = u"id";
  ofn.Flags = OFN_FILEMUSTEXIST;
  return GetOpenFileNameW(&ofn);
}

BOOL GetDeviceAddressText(const DriverInstance* instance, char* text, HANDLE hPrinter) {
  if (!text) return FALSE;
  PrinterInfo2 info(hPrinter);
  if (info.noMemory()) {
    MessageBoxW(nullptr, LanguageText(instance, 7353).c_str(), LanguageText(instance, 7336).c_str(), MB_OK);
    return FALSE;
  }
  const PRINTER_INFO_2W* p = info.get();
  if (!p) return FALSE;
  std::string out;
  if (!p->pServerName) {
    // A printer without a server name is local, and its name is passed on without the trailing
    // comma.
    out = ToCodePage(p->pPrinterName ? p->pPrinterName : u"", CP_ACP, 256);
  } else {
    std::u16string port = p->pPortName ? p->pPortName : u"";
    std::u16string host;
    if (lstrcmpiW(port.c_str(), u"Vrbx") == 0) {
      host = p->pServerName;
      if (host.rfind(u"\\\\", 0) == 0) host.erase(0, 2);
    } else {
      host = port;
      // A port such as "\\host\queue" is reduced to "host" and leaves as "host,". A port without
      // the leading backslashes is used whole.
      if (host.rfind(u"\\\\", 0) == 0) {
        host.erase(0, 2);
        size_t cut = host.find(u'\\');
        if (cut != std::u16string::npos) host.resize(cut);
      }
    }
    out = ToCodePage(host + u",", CP_ACP, 256);
  }
  // ToCodePage gives at most 255 bytes here, so the copy with its NUL fits the 256 bytes the
  // caller must provide.
  std::memcpy(text, out.c_str(), out.size() + 1);
  return TRUE;
}

BOOL GetNetworkUserName(DocumentSettingsBlock* ds) {
  if (!ds) return FALSE;
  typedef DWORD(WINAPI * PFN_WNetGetUserW)(LPCWSTR, LPWSTR, LPDWORD);
  HMODULE mpr = LoadLibraryW(u"MPR.DLL");
  if (!mpr) return FALSE;
  auto getUser = reinterpret_cast<PFN_WNetGetUserW>(reinterpret_cast<void*>(GetProcAddress(mpr, "WNetGetUserW")));
  BOOL ok = FALSE;
  if (getUser) {
    // The size is in characters, not bytes, and includes the terminator.
    DWORD size = 260;
    getUser(nullptr, ds->szUID, &size);
    ds->szUID[259] = 0;
    ok = ds->szUID[0] != 0;
  }
  FreeLibrary(mpr);
  return ok;
}

void SetJobMonitorPrinter(LPCWSTR printerName) { JobMonitorPrinter() = printerName ? printerName : u""; }

int StartJobMonitor(const DocumentSettingsBlock* ds, const DriverInstance* instance) {
  if (!ds) return 0;
  WCHAR path[MAX_PATH];
  GetDriverDllPath(path, 1);
  // The submission id may fill its field without a NUL, so its length is bounded by the field.
  size_t idLength = strnlen(reinterpret_cast<const char*>(ds->szSubmissionID), sizeof ds->szSubmissionID);
  std::string submission(reinterpret_cast<const char*>(ds->szSubmissionID), idLength);
  std::u16string printer = JobMonitorPrinter();
  if (printer.empty()) printer = BoundedWide(ds->dmDeviceName, 32);
  // Each part in the OEM code page; a part that would split the monitor's arguments
  // (a comma) is refused by the command line's builder.
  std::optional<std::string> line = MonitorJobCommandLine(ToCodePage(path, CP_OEMCP, 500),
                                                          ToCodePage(printer, CP_OEMCP, 500), submission);
  bool started = false;
  bool noLauncher = false;
  std::u16string launcherPath;
  if (line && line->size() < 500) {
    // CreateProcessW may write to its command line, so it gets a mutable buffer. No OEM byte
    // yields more than one character, so size() + 1 is enough.
    std::vector<WCHAR> command(line->size() + 1, 0);
    MultiByteToWideChar(CP_OEMCP, 0, line->c_str(), -1, command.data(), int(command.size()));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_SHOW;
    PROCESS_INFORMATION pi{};
    // The launcher is the system folder's: a bare name would be looked for in the
    // current folder first, where anything may lie.
    WCHAR system[MAX_PATH] = {};
    const UINT n = GetSystemDirectoryW(system, MAX_PATH);
    const std::u16string launcher = std::u16string(system, n < MAX_PATH ? n : 0) + u"\\rundll32.exe";
    launcherPath = launcher;
    if (n > 0 && n < MAX_PATH &&
        CreateProcessW(launcher.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
      started = true;
      // The monitor runs on by itself; closing both handles does not end it.
      if (pi.hThread) CloseHandle(pi.hThread);
      if (pi.hProcess) CloseHandle(pi.hProcess);
    } else if (n > 0 && n < MAX_PATH) {
      const DWORD error = GetLastError();
      // The error code must be read before another API call can replace it. Only a missing file or
      // path counts as no launcher; other failures, and a refused or overlong command line, lead
      // to the message box.
      noLauncher = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    }
  }
  // A machine without the launcher has no job monitor at all: that is no fault of
  // this job, and a box on every job would stop every print until answered.
  if (noLauncher)
    OutputDebugStringW((u"job monitor not started: no launcher " + launcherPath).c_str());
  else if (!started)
    MessageBoxW(nullptr, LanguageText(instance, 7355).c_str(), u"", MB_OK);
  return 0;
}
