// Library services: settings for a printer, the settings-loaded hook, accessors by
// reference, and path, string and registry helpers.
#include "PrinterInfo.h"
#include "mdlib/LibraryServices.h"

#include <winspool.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "mdlib/DevmodeRules.h"
#include "mdlib/DriverInstanceBuilder.h"
#include "mdlib/PrinterSettingsData.h"
#include "ModuleLoader.h"

namespace qz_detail {
// The do-while gives one digit for 0. Digits come off the low end and go in at the front: 305
// grows as 5, 05, 305.
std::u16string Decimal(DWORD n) {
  std::u16string s;
  do {
    s.insert(s.begin(), char16_t(u'0' + n % 10));
    n /= 10;
  } while (n);
  return s;
}
}  // namespace qz_detail

namespace {

constexpr size_t kAppNameChars = sizeof(SessionSettingsBlock::szAppName) / sizeof(WCHAR);  // 64

bool IsSeparator(WCHAR c) { return c == u'\\' || c == u'/' || c == u':'; }

SettingLocation LocationOf(DriverInstance* inst, int32_t id) {
  return inst->pfnGetSettingLocation ? inst->pfnGetSettingLocation(id) : GetSettingLocation(id);
}

// The buffer's own header offsets, when they are the instance's.
bool OffsetsMatch(const DriverInstance* inst, const BYTE* settings) {
  const auto* d = reinterpret_cast<const DocumentSettingsBlock*>(settings);
  return d->iOffsetPS == static_cast<INT32>(inst->dwOffsetPS) && d->iOffsetSS == static_cast<INT32>(inst->dwOffsetSS);
}

// The document block starts at offset 0, so the location's offset is used as it is and the header
// offsets are not compared.
BYTE* DocumentField(DriverInstance* inst, BYTE* settings, int32_t id) {
  if (inst == nullptr || settings == nullptr) return nullptr;
  return settings + LocationOffset(LocationOf(inst, id));
}

// Adds the field's offset to the start of its block: with a printer block at 1150 and a field
// offset of 40 the result is settings + 1190. A buffer whose header offsets differ from the
// instance's has another layout and gives null.
BYTE* BlockField(DriverInstance* inst, BYTE* settings, int32_t id, bool session) {
  if (inst == nullptr || settings == nullptr || !OffsetsMatch(inst, settings)) return nullptr;
  const auto* d = reinterpret_cast<const DocumentSettingsBlock*>(settings);
  return settings + (session ? d->iOffsetSS : d->iOffsetPS) + LocationOffset(LocationOf(inst, id));
}

}  // namespace

// Writes the default settings first and, if asked, lays the stored ones over them. A buffer below
// dwSettingsSize gives FALSE and stays untouched; stored settings that cannot be read still give
// TRUE, with the defaults in place.
BOOL FillSettingsForPrinter(DriverInstance* instance, LPCWSTR printerName, BYTE* buffer, DWORD size, BOOL fTryStored) {
  if (instance == nullptr || buffer == nullptr || size < instance->dwSettingsSize) return FALSE;
  std::memcpy(buffer, instance->pDefaultSettings, instance->dwSettingsSize);
  if (fTryStored && printerName && instance->pHost && instance->pHost->pfnReadStoredSettings) {
    // The host reads into a copy, so a read that fails halfway leaves the defaults in buffer
    // intact.
    std::vector<BYTE> stored(buffer, buffer + instance->dwSettingsSize);
    if (instance->pHost->pfnReadStoredSettings(instance, printerName, stored.data()))
      std::memcpy(buffer, stored.data(), instance->dwOffsetSS);  // the session block stays the default one
  }
  return TRUE;
}

BOOL FillSettingsFromStore(DriverInstance* instance, LPCWSTR printerName, BYTE* buffer, DWORD size) {
  return FillSettingsForPrinter(instance, printerName, buffer, size, TRUE);
}

// The printer comes from the handle in the session block, and its name is fetched before
// FillSettingsForPrinter overwrites that block. The buffer must hold dwSettingsSize bytes; without
// printer information it stays as it was.
void WINAPI RefillDefaultSettings(DriverInstance* instance, BYTE* settings, DWORD) {
  if (instance == nullptr || settings == nullptr) return;
  HANDLE h = UlongToHandle(SessionBlock(instance, settings)->hPrinter);
  const PrinterInfo info = PrinterInfo::Read(h, 2);
  if (info.empty()) return;
  const std::u16string name = PrinterNameOf(h);
  FillSettingsForPrinter(instance, name.c_str(), settings, instance->dwSettingsSize, TRUE);
}

DWORD GetJobTicketHandle(HANDLE* handle) {
  if (handle) *handle = nullptr;
  return 0;
}

LONG ForwardOptionalCoreHook(DriverInstance* instance, LONG value, BYTE* session, LONG kind, HANDLE ticket) {
  const auto* table = instance ? static_cast<void* const*>(instance->pOptionalCoreTable) : nullptr;
  if (table == nullptr || table[0] == nullptr) return 0;
  return qz::ProcAs<PFN_OptionalCoreHook>(reinterpret_cast<FARPROC>(table[0]))(instance, value, session, kind,
                                                                              ticket);
}

void CallOptionalCoreHook(DriverInstance* instance, BYTE* settings) {
  HANDLE ticket = nullptr;
  if (instance == nullptr || settings == nullptr || GetJobTicketHandle(&ticket) == 0 || ticket == nullptr) return;
  const void* arg = GetModelItem(instance->pDescriptor, MI_OptionalCoreArgument);
  const LONG value = arg ? *static_cast<const LONG*>(arg) : 0;
  ForwardOptionalCoreHook(instance, value, reinterpret_cast<BYTE*>(SessionBlock(instance, settings)),
                          kOptionalCoreHookKind, ticket);
}

// Records the running program's file name and version once: a name already in the settings ends
// the call, so later loads keep the first one. If the version cannot be read, the name is stored
// with four zeros.
void StampHostApplication(DriverInstance* instance, BYTE* settings) {
  SessionSettingsBlock* s = SessionBlock(instance, settings);
  WCHAR* appName = reinterpret_cast<WCHAR*>(s->szAppName);
  if (appName[0] != 0) return;
  WCHAR path[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return;
  // At most 63 characters and the terminator.
  SafeCopyString(appName, kAppNameChars, GetFileNamePart(path));
  appName[kAppNameChars - 1] = 0;
  DWORD words[4] = {};
  // Version 6.1.7601.5 puts 6 in iAppVerH, 1 in iAppVerS, 7601 in iAppVerB and 5 in iAppVerL.
  GetHostAppVersion(words);
  s->iAppVerH = words[0];
  s->iAppVerS = words[1];
  s->iAppVerB = words[2];
  s->iAppVerL = words[3];
}

BOOL GetFileFixedVersion(LPCWSTR path, VS_FIXEDFILEINFO* info) {
  if (path == nullptr || info == nullptr) return FALSE;
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(path, &handle);
  if (size == 0) return FALSE;
  std::vector<BYTE> block(size);
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (!GetFileVersionInfoW(path, handle, size, block.data()) ||
      !VerQueryValueW(block.data(), u"\\", reinterpret_cast<LPVOID*>(&fixed), &length) || fixed == nullptr ||
      length < sizeof(VS_FIXEDFILEINFO))
    return FALSE;
  std::memcpy(info, fixed, sizeof *info);
  return TRUE;
}

BOOL GetHostAppVersion(DWORD words[4]) {
  words[0] = words[1] = words[2] = words[3] = 0;
  WCHAR path[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  VS_FIXEDFILEINFO info{};
  if (n == 0 || n >= MAX_PATH || !GetFileFixedVersion(path, &info)) return FALSE;
  words[0] = HIWORD(info.dwFileVersionMS);
  words[1] = LOWORD(info.dwFileVersionMS);
  words[2] = HIWORD(info.dwFileVersionLS);
  words[3] = LOWORD(info.dwFileVersionLS);
  return TRUE;
}

void WINAPI OnSettingsLoaded(DriverInstance* instance, BYTE* settings) {
  if (instance == nullptr || settings == nullptr) return;
  const void* arg = GetModelItem(instance->pDescriptor, MI_OptionalCoreArgument);
  if (arg && *static_cast<const DWORD*>(arg) != 0) CallOptionalCoreHook(instance, settings);
  StampHostApplication(instance, settings);
}

BOOL ProbeJobTicketModule(const DriverInstanceHost* host, LPCWSTR fileName) {
  if (host == nullptr || fileName == nullptr || fileName[0] == 0) return FALSE;
  HMODULE h = LoadInstanceModule(host, fileName);
  if (h == nullptr) return FALSE;
  const BOOL ok = GetProcAddress(h, "LoadJobTicketFileW") != nullptr && GetProcAddress(h, "SaveJDFJobTicketFileW") != nullptr;
  FreeLibrary(h);
  return ok;
}

namespace {
std::mutex g_jobTicketLock;
// One table serves the whole process. A non-null hModule means that a module is loaded, even if
// fBound is FALSE because an export was not found.
JobTicketEntryTable g_jobTicket;
}  // namespace

// The first module that loads stays for later calls, whichever instance they bring, and its result
// is repeated until ReleaseJobTicketModule. Failures before that point leave the table empty, so
// the next call tries again.
BOOL BindJobTicketModule(const DriverInstance* instance) {
  std::lock_guard<std::mutex> lock(g_jobTicketLock);
  if (g_jobTicket.hModule != nullptr) return g_jobTicket.fBound;
  const ModelDescriptor* d = instance ? instance->pDescriptor : nullptr;
  if (d == nullptr || d->pModuleTable == nullptr || d->dwModuleCount <= MS_JobTicket) return FALSE;
  const ModuleTableEntry& e = d->pModuleTable[MS_JobTicket];
  if (e.pszFileName == nullptr || e.pszFileName[0] == 0) return FALSE;
  HMODULE h = LoadInstanceModule(instance->pHost, e.pszFileName);
  if (h == nullptr) return FALSE;
  g_jobTicket.hModule = h;
  g_jobTicket.pfnLoadJobTicketFileW = GetProcAddress(h, "LoadJobTicketFileW");
  g_jobTicket.pfnSaveJDFJobTicketFileW = GetProcAddress(h, "SaveJDFJobTicketFileW");
  g_jobTicket.fBound = g_jobTicket.pfnLoadJobTicketFileW != nullptr && g_jobTicket.pfnSaveJDFJobTicketFileW != nullptr;
  return g_jobTicket.fBound;
}

const JobTicketEntryTable* GetJobTicketEntryTable() {
  std::lock_guard<std::mutex> lock(g_jobTicketLock);
  return g_jobTicket.hModule != nullptr ? &g_jobTicket : nullptr;
}

// Nothing is counted here, so one call unloads the module for every user. The emptied table lets
// BindJobTicketModule load again.
void ReleaseJobTicketModule() {
  std::lock_guard<std::mutex> lock(g_jobTicketLock);
  if (g_jobTicket.hModule != nullptr) FreeLibrary(g_jobTicket.hModule);
  g_jobTicket = JobTicketEntryTable{};
}

namespace {
HMODULE g_libraryModule = nullptr;
}  // namespace

BOOL OnProcessAttach(HINSTANCE instance) {
  g_libraryModule = instance;
  return TRUE;
}

HMODULE GetLibraryModule() { return g_libraryModule; }

// These accessors return an address inside the caller's buffer, or null when an argument is null.
// The last three also give null when the buffer's offsets differ from the instance's.
BYTE* GetMacroNamePtr(DriverInstance* i, BYTE* s) { return DocumentField(i, s, SID_szMacro); }
BYTE* GetMacroIdPtr(DriverInstance* i, BYTE* s) { return DocumentField(i, s, SID_iMacroID); }
BYTE* GetMacroModePtr(DriverInstance* i, BYTE* s) { return DocumentField(i, s, SID_iMacroMode); }
BYTE* GetMacroDestPtr(DriverInstance* i, BYTE* s) { return DocumentField(i, s, SID_iMacroDest); }
BYTE* GetMacroQueryPtr(DriverInstance* i, BYTE* s) { return DocumentField(i, s, SID_fMacroQuery); }
BYTE* GetEnableMacroQueryPtr(DriverInstance* i, BYTE* s) { return BlockField(i, s, SID_fEnableMacroQuery, true); }
BYTE* GetOverlayCountPtr(DriverInstance* i, BYTE* s) { return BlockField(i, s, SID_iMNumOfOverlays, true); }
BYTE* GetDefaultDirPtr(DriverInstance* i, BYTE* s) { return BlockField(i, s, SID_szDefaultDir, false); }

BYTE* ResolveSettingRef(const DriverInstance* instance, const SettingRef* ref, BYTE* settings) {
  if (instance == nullptr || ref == nullptr || settings == nullptr || !OffsetsMatch(instance, settings)) return nullptr;
  DWORD base;
  switch (ref->dwBlock) {
    case 1: base = 0; break;
    case 2: base = instance->dwOffsetPS; break;
    case 3: base = instance->dwOffsetSS; break;
    default: return nullptr;
  }
  // Subtracting the base, rather than adding it to the offset, keeps a huge offset from wrapping
  // round. With dwSettingsSize 2178 and a session base of 1570, offsets 0 to 607 pass and 608
  // gives null.
  if (ref->dwOffset >= instance->dwSettingsSize - base) return nullptr;
  return settings + base + ref->dwOffset;
}

// A name that starts with a backslash or has a colon in second place is used as it stands; any
// other goes under the Windows directory, so win.ini becomes C:\Windows\win.ini if Windows lies
// there. A path cut to fit gives FALSE.
BOOL ResolveWindowsPath(WCHAR* dst, size_t cch, LPCWSTR name) {
  if (dst == nullptr || cch == 0 || name == nullptr || name[0] == 0) return FALSE;
  if (name[0] == u'\\' || (name[0] != 0 && name[1] == u':')) return SafeCopyString(dst, cch, name) == 0;
  WCHAR dir[MAX_PATH];
  const UINT n = GetWindowsDirectoryW(dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return FALSE;
  return JoinPath(dst, cch, dir, name);
}

// Adds a backslash only if dir is not empty and does not end in a separator. The path is built in
// its own string, so dst may be the same buffer as dir or name.
BOOL JoinPath(WCHAR* dst, size_t cch, LPCWSTR dir, LPCWSTR name) {
  if (dst == nullptr || dir == nullptr || name == nullptr || cch == 0) return FALSE;
  std::u16string path = dir;
  if (!path.empty() && path.back() != u'\\' && path.back() != u'/') path += u'\\';
  path += name;
  return SafeCopyString(dst, cch, path.c_str()) == 0;
}

// A usable dst is always terminated. With cch 4, printer becomes pri and the result is
// kSafeCopyTruncated; 0 means that the whole string fitted. A null src gives an empty string and
// kSafeCopyTruncated too.
DWORD SafeCopyString(WCHAR* dst, size_t cch, LPCWSTR src) {
  if (dst == nullptr || cch == 0) return kSafeCopyTruncated;
  if (src == nullptr) {
    dst[0] = 0;
    return kSafeCopyTruncated;
  }
  size_t n = 0;
  while (src[n] != 0 && n + 1 < cch) {
    dst[n] = src[n];
    ++n;
  }
  dst[n] = 0;
  return src[n] == 0 ? 0 : kSafeCopyTruncated;
}

// With cch 0 or less the caller vouches that dst has room for the string and its terminator; the
// function cannot check that.
WCHAR* AnsiToWide(WCHAR* dst, const char* src, int cch) {
  if (dst == nullptr || src == nullptr) return dst;
  if (cch <= 0) cch = lstrlenA(src) + 1;
  int n = MultiByteToWideChar(CP_ACP, 0, src, -1, dst, cch);
  if (n <= 0) {
    // Too long for the destination: convert what fits.
    n = MultiByteToWideChar(CP_ACP, 0, src, lstrlenA(src), nullptr, 0);
    std::vector<WCHAR> all(n + 1);
    MultiByteToWideChar(CP_ACP, 0, src, lstrlenA(src), all.data(), n);
    // With cch 4 and the text printer, n is 7: three characters are copied and the fourth place is
    // left for the terminator set below.
    for (int i = 0; i < cch - 1 && i < n; ++i) dst[i] = all[i];
  }
  dst[cch - 1] = 0;
  return dst;
}

LPCWSTR GetFileNamePart(LPCWSTR path) {
  if (path == nullptr) return nullptr;
  LPCWSTR part = path;
  for (LPCWSTR p = path; *p; ++p)
    if (IsSeparator(*p)) part = p + 1;
  return part;
}

// Environment Windows x64, version 3 and driver X lead to Windows x64\Drivers\Version-3\X below
// the Environments key; without versioned the Version part is left out. The caller closes the key.
// After null, GetLastError has the reason.
HKEY OpenDriverRegKey(BOOL versioned, LPCWSTR environment, DWORD version, LPCWSTR driverName, REGSAM access) {
  if (environment == nullptr || driverName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::u16string path = u"System\\CurrentControlSet\\Control\\Print\\Environments\\";
  path += environment;
  path += u"\\Drivers";
  if (versioned) path += u"\\Version-" + qz_detail::Decimal(version);
  path += u"\\";
  path += driverName;
  if (path.size() > MAX_PATH) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return nullptr;
  }
  HKEY key = nullptr;
  LSTATUS err = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, access, &key);
  if (err != ERROR_SUCCESS) {
    SetLastError(err);
    return nullptr;
  }
  return key;
}

// The caller frees the result with HeapFree on the process heap. String data gets no added
// terminator. A value of 600 bytes fails with 256, reports 600 and fits on the second try; further
// tries allow for a value that grows between calls.
BYTE* QueryRegValueAlloc(HKEY key, LPCWSTR valueName, DWORD* type, DWORD* size) {
  DWORD cb = 256;
  for (int tries = 0; tries < 16; ++tries) {
    BYTE* buf = static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), 0, cb ? cb : 1));
    if (buf == nullptr) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    DWORD got = cb;
    LSTATUS err = RegQueryValueExW(key, valueName, nullptr, type, buf, &got);
    if (err == ERROR_SUCCESS) {
      if (size) *size = got;
      return buf;
    }
    HeapFree(GetProcessHeap(), 0, buf);
    // More data without a larger size would only repeat the same call, so it ends as
    // ERROR_INVALID_DATA.
    if (err != ERROR_MORE_DATA || got <= cb) {
      SetLastError(err == ERROR_MORE_DATA ? ERROR_INVALID_DATA : err);
      return nullptr;
    }
    cb = got;
  }
  SetLastError(ERROR_MORE_DATA);
  return nullptr;
}

namespace {

// Keeps the last visible window of the enumeration.
BOOL CALLBACK EnumVisibleWindowProc(HWND hwnd, LPARAM context) {
  // The walk goes on after each hit, so with z-order from the top the lowest visible window
  // remains.
  if (IsWindowVisible(hwnd)) *reinterpret_cast<HWND*>(context) = hwnd;
  return TRUE;
}

// The calling thread's top-level windows, in z-order, each given to the callback.
void EnumCallingThreadWindows(WNDENUMPROC callback, LPARAM context) {
  const DWORD thread = GetCurrentThreadId();
  for (HWND w = FindWindowExW(nullptr, nullptr, nullptr, nullptr); w != nullptr;
       w = FindWindowExW(nullptr, w, nullptr, nullptr))
    if (GetWindowThreadProcessId(w, nullptr) == thread && !callback(w, context)) return;
}

// The window's popup that is active (one it owns, directly or further up), else the
// window itself.
HWND LastActivePopupOf(HWND window) {
  // Climbs from the active window through its owners. If box B is owned by dialog D, and D by
  // window, an active B leads to D, the one that window owns directly.
  for (HWND a = GetActiveWindow(); a != nullptr && a != window; a = GetWindow(a, GW_OWNER))
    if (GetWindow(a, GW_OWNER) == window) return a;
  return window;
}

}  // namespace

// Prefers a visible window of the calling thread and reports that through pfThreadWindow.
// Otherwise it tries the active, foreground and focus windows in turn, and the flag is FALSE even
// if one is found. A child window is replaced by its parent until a window without WS_CHILD is
// reached.
HWND GetThreadOwnerWindow(BOOL* pfThreadWindow) {
  BOOL own = FALSE;
  HWND found = nullptr;
  EnumCallingThreadWindows(EnumVisibleWindowProc, reinterpret_cast<LPARAM>(&found));
  HWND window = nullptr;
  if (found != nullptr) {
    window = LastActivePopupOf(found);
    own = TRUE;
  } else {
    window = GetActiveWindow();
    if (window == nullptr) window = GetForegroundWindow();
    if (window == nullptr) window = GetFocus();
  }
  while (window != nullptr && (GetWindowLongW(window, GWL_STYLE) & WS_CHILD) != 0) {
    HWND parent = GetParent(window);
    if (parent == nullptr) break;
    window = parent;
  }
  if (pfThreadWindow) *pfThreadWindow = window != nullptr ? own : FALSE;
  return window;
}
