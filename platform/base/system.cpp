// OS version, locale, debug output, message boxes, processes.
#include <qz/ownname.h>
#include <qz/platform.h>
#include <qz/processes.h>
#include <qz/rights.h>
#include <processthreadsapi.h>
#include <winbase.h>

#include "FileSecurity.h"
#include "MadeTempFiles.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>

extern char** environ;

namespace qz {
namespace {

struct OsVersion {
  DWORD major = 5, minor = 1, build = 2600;  // Windows XP
};
OsVersion g_version;
int g_country = 1;

std::mutex g_debugLock;
std::vector<std::u16string>& DebugStore() {
  // Allocated once and not destroyed, so code that runs during the process's exit can still add
  // lines.
  static auto* v = new std::vector<std::u16string>;
  return *v;
}

std::mutex g_responderLock;
MessageBoxResponder& Responder() {
  static auto* r = new MessageBoxResponder;
  return *r;
}

// The answer when no responder is set. The low four bits of `type` hold the set of buttons; icon
// and default-button flags lie above them and are masked off.
int DefaultAnswer(UINT type) {
  switch (type & 0xF) {
    case MB_ABORTRETRYIGNORE: return IDABORT;
    case MB_YESNOCANCEL:
    case MB_YESNO: return IDYES;
    case MB_RETRYCANCEL: return IDRETRY;
    default: return IDOK;
  }
}

}  // namespace

void SetOsVersion(DWORD major, DWORD minor, DWORD build) { g_version = {major, minor, build}; }
void SetLocaleCountry(int country) { g_country = country; }

void AddDebugLine(std::u16string line) {
  if (std::getenv("QZ_DEBUG_OUTPUT")) std::fprintf(stderr, "[debug] %s\n", Narrow(line).c_str());
  std::lock_guard<std::mutex> guard(g_debugLock);
  auto& store = DebugStore();
  // At 100000 lines the older half goes in one step. Dropping a single line per call would move
  // the whole vector each time the store is full.
  if (store.size() >= 100000) store.erase(store.begin(), store.begin() + 50000);
  store.push_back(std::move(line));
}

// Returns a copy, so the caller can walk it while other threads add lines.
std::vector<std::u16string> DebugLines() {
  std::lock_guard<std::mutex> guard(g_debugLock);
  return DebugStore();
}

void ClearDebugLines() {
  std::lock_guard<std::mutex> guard(g_debugLock);
  // The store's memory goes too: a fuzzing harness that clears it after each input
  // sees every allocation of the input freed.
  std::vector<std::u16string>().swap(DebugStore());
}

void SetMessageBoxResponder(MessageBoxResponder responder) {
  std::lock_guard<std::mutex> guard(g_responderLock);
  Responder() = std::move(responder);
}

// ------------------------------------------------------------ processes
struct Process : HandleObject {
  pid_t pid = -1;
  // Once true, pid must not be waited for again: the kernel may have given the number to another
  // process.
  bool exited = false;
  // Stays STILL_ACTIVE until Reap collects the process; GetExitCodeProcess hands it out as it is.
  DWORD exitCode = STILL_ACTIVE;
  std::mutex lock;
};

namespace {

// Collects the child's exit status at most once and keeps it in `p`, since the kernel gives it out
// a single time. True means the process has ended, now or earlier; false means it still runs, or
// waitpid failed.
bool Reap(Process& p, bool block) {
  std::lock_guard<std::mutex> guard(p.lock);
  if (p.exited) return true;
  int status = 0;
  pid_t r = waitpid(p.pid, &status, block ? 0 : WNOHANG);
  if (r == p.pid) {
    p.exited = true;
    // A normal exit keeps its code; death by a signal gives 128 plus the signal's number, as
    // shells do, so signal 9 becomes 137.
    p.exitCode = WIFEXITED(status) ? DWORD(WEXITSTATUS(status)) : DWORD(128 + WTERMSIG(status));
    return true;
  }
  return false;
}

// The C runtime's rules for splitting a command line: blanks separate arguments,
// double quotes group, 2n backslashes before a quote give n and a quote toggle,
// 2n+1 give n and a literal quote.
std::vector<std::u16string> SplitCommandLine(std::u16string_view line) {
  std::vector<std::u16string> args;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == u' ' || line[i] == u'\t')) ++i;
    if (i >= line.size()) break;
    std::u16string arg;
    bool quoted = false;
    // Blanks end the argument only outside quotes; inside them they are part of it.
    while (i < line.size() && (quoted || (line[i] != u' ' && line[i] != u'\t'))) {
      if (line[i] == u'\\') {
        size_t n = 0;
        while (i < line.size() && line[i] == u'\\') ++n, ++i;
        if (i < line.size() && line[i] == u'"') {
          // Three backslashes before a quote: n / 2 gives one backslash, and the odd one makes the
          // quote literal. With an even count the quote stays unread, and the next pass takes it
          // as a toggle.
          arg.append(n / 2, u'\\');
          if (n % 2) {
            arg += u'"';
            ++i;
          }
        } else {
          // Backslashes not followed by a quote are plain text, so "C:\dir\file" keeps each of its
          // own.
          arg.append(n, u'\\');
        }
      } else if (line[i] == u'"') {
        // Inside quotes a doubled quote stands for one literal quote, and the quoted part goes on.
        if (quoted && i + 1 < line.size() && line[i + 1] == u'"') {
          arg += u'"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        arg += line[i++];
      }
    }
    // Reached for "" too, which gives an empty argument instead of none.
    args.push_back(arg);
  }
  return args;
}

}  // namespace

// Turns a Windows program name into the path of an existing host file, or into an empty string,
// which CreateProcessW takes as not found. A name that exists as given wins over the one without
// ".exe". Folders don't count, hence the test for a regular file.
std::string HostProgramPath(std::u16string_view name) {
  std::string host = HostPath(name);
  struct stat st;
  if (stat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return host;
  // "X.exe" is the program file "X".
  if (host.size() > 4 && EqualsNoCase(Widen(host.substr(host.size() - 4)), u".exe")) {
    std::string stem = host.substr(0, host.size() - 4);
    if (stat(stem.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return stem;
  }
  return {};
}

DWORD WaitForProcess(HANDLE h, DWORD ms) {
  auto p = Lookup<Process>(h, HandleKind::Process);
  // SetLastError is not called here, so the caller sees the last error of whatever ran before.
  if (!p) return WAIT_FAILED;
  if (ms == INFINITE) return Reap(*p, true) ? WAIT_OBJECT_0 : WAIT_FAILED;
  // The wait is a poll with 2 ms of sleep between the looks. The unsigned difference stays right
  // when the tick count wraps, and with ms = 0 the process is looked at once before WAIT_TIMEOUT.
  DWORD start = GetTickCount();
  while (!Reap(*p, false)) {
    if (GetTickCount() - start >= ms) return WAIT_TIMEOUT;
    usleep(2000);
  }
  return WAIT_OBJECT_0;
}

std::vector<std::u16string> CommandLineArguments(std::u16string_view line) { return SplitCommandLine(line); }

namespace {
std::mutex g_startedLock;
std::vector<StartedProcess>& Started() {
  static auto* started = new std::vector<StartedProcess>;
  return *started;
}
unsigned long g_startedCount = 0;  // guarded by g_startedLock
constexpr size_t kStartedKept = 64;

void NoteStartedProcess(StartedProcess started) {
  std::lock_guard<std::mutex> guard(g_startedLock);
  // Serials start at 1 and grow by one under the lock, so the list is sorted by them, and the
  // count ProcessesStarted returns equals the serial of the latest start.
  started.serial = ++g_startedCount;
  std::vector<StartedProcess>& all = Started();
  // Drops the oldest entry once 64 are kept. g_startedCount is not lowered with it, so marks taken
  // earlier stay valid.
  if (all.size() >= kStartedKept) all.erase(all.begin());
  all.push_back(std::move(started));
}
}  // namespace

unsigned long ProcessesStarted() {
  std::lock_guard<std::mutex> guard(g_startedLock);
  return g_startedCount;
}

// Take a mark with ProcessesStarted, run the code in question, then pass the mark here: a mark of
// 5 gives the starts with serial 6 and up. When more than 64 have been started since, just the
// latest 64 are still there.
std::vector<StartedProcess> ProcessesStartedAfter(unsigned long mark) {
  std::lock_guard<std::mutex> guard(g_startedLock);
  std::vector<StartedProcess> after;
  for (const StartedProcess& p : Started())
    if (p.serial > mark) after.push_back(p);
  return after;
}

namespace {
std::atomic<int> g_administrator{-1};  // -1: from the environment
}  // namespace

bool UserIsAdministrator() {
  // Loaded once, so both the test and the answer use the same value even if another thread calls
  // SetUserIsAdministrator in between.
  const int set = g_administrator.load();
  if (set >= 0) return set != 0;
  const char* rights = std::getenv("QZ_USER_RIGHTS");
  // Without the variable, or with another text in it, the user counts as an administrator; just
  // the exact word "user" takes the rights away.
  return !(rights && std::string(rights) == "user");
}

void SetUserIsAdministrator(bool administrator) { g_administrator.store(administrator ? 1 : 0); }

}  // namespace qz

QZAPI BOOL GetVersionExW(LPOSVERSIONINFOW info) {
  // The caller states by the size which structure it has passed; another size is refused, because
  // the fields to fill would be unknown.
  if (!info || (info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOW) &&
                info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOEXW))) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  info->dwMajorVersion = qz::g_version.major;
  info->dwMinorVersion = qz::g_version.minor;
  info->dwBuildNumber = qz::g_version.build;
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  std::memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
  // The extra fields exist just in the larger structure; writing them for the smaller one would
  // overrun the caller's memory.
  if (info->dwOSVersionInfoSize == sizeof(OSVERSIONINFOEXW)) {
    auto* ex = reinterpret_cast<OSVERSIONINFOEXW*>(info);
    ex->wServicePackMajor = ex->wServicePackMinor = 0;
    ex->wSuiteMask = 0;
    ex->wProductType = 1;
    ex->wReserved = 0;
  }
  return TRUE;
}

QZAPI DWORD GetVersion(void) {
  // Major version in the low byte, minor in the next, build in the high word: 5.1.2600 gives
  // 0x0A280105.
  return qz::g_version.major | (qz::g_version.minor << 8) | (qz::g_version.build << 16);
}

QZAPI int GetLocaleInfoW(LCID, DWORD type, LPWSTR out, int cch) {
  std::u16string value;
  // Flags such as LOCALE_NOUSEROVERRIDE lie in the high word and are dropped; there are no user
  // overrides to ignore.
  switch (type & 0xFFFF) {
    case LOCALE_ICOUNTRY: value = qz::Widen(std::to_string(qz::g_country)); break;
    case LOCALE_ILANGUAGE: value = u"0409"; break;
    // In Windows' terms "1" is the U.S. system of measures and "0" the metric one, so every
    // country but 1 is metric.
    case LOCALE_IMEASURE: value = qz::g_country == 1 ? u"1" : u"0"; break;
    case LOCALE_SDECIMAL: value = u"."; break;
    case LOCALE_SDATE: value = u"/"; break;
    case LOCALE_STIME: value = u":"; break;
    case LOCALE_SSHORTDATE: value = u"M/d/yyyy"; break;
    case LOCALE_SLONGDATE: value = u"dddd, MMMM dd, yyyy"; break;
    case LOCALE_STIMEFORMAT: value = u"h:mm:ss tt"; break;
    case LOCALE_S1159: value = u"AM"; break;
    case LOCALE_S2359: value = u"PM"; break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return 0;
  }
  // A zero cch asks for the size. Sizes here include the terminator, so "AM" gives 3.
  if (cch == 0) return int(value.size() + 1);
  if (!out || cch <= int(value.size())) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(out, value.c_str(), (value.size() + 1) * sizeof(WCHAR));
  return int(value.size() + 1);
}

QZAPI int GetLocaleInfoA(LCID locale, DWORD type, LPSTR out, int cch) {
  // Larger than any value GetLocaleInfoW knows, so the buffer can't be what makes the call fail.
  WCHAR wide[256];
  int n = GetLocaleInfoW(locale, type, wide, 256);
  if (n <= 0) return 0;
  return WideCharToMultiByte(CP_ACP, 0, wide, -1, out, cch, nullptr, nullptr);
}

QZAPI LCID GetUserDefaultLCID(void) { return 1033; }
QZAPI LANGID GetUserDefaultLangID(void) { return 1033; }
QZAPI LANGID GetSystemDefaultLangID(void) { return 1033; }

namespace {

struct ErrorText {
  DWORD error;
  const char16_t* text;
};
// The message texts of the errors the platform hands out.
constexpr ErrorText kErrorTexts[] = {
    {ERROR_SUCCESS, u"The operation completed successfully."},
    {ERROR_INVALID_FUNCTION, u"Incorrect function."},
    {ERROR_FILE_NOT_FOUND, u"The system cannot find the file specified."},
    {ERROR_PATH_NOT_FOUND, u"The system cannot find the path specified."},
    {ERROR_ACCESS_DENIED, u"Access is denied."},
    {ERROR_INVALID_HANDLE, u"The handle is invalid."},
    {ERROR_NOT_ENOUGH_MEMORY, u"Not enough memory is available to process this command."},
    {ERROR_INVALID_DATA, u"The data is invalid."},
    {ERROR_OUTOFMEMORY, u"Not enough memory is available to complete this operation."},
    {ERROR_NO_MORE_FILES, u"There are no more files."},
    {ERROR_WRITE_FAULT, u"The system cannot write to the specified device."},
    {ERROR_READ_FAULT, u"The system cannot read from the specified device."},
    {ERROR_LOCK_VIOLATION, u"The process cannot access the file because another process has locked a portion of the file."},
    {ERROR_HANDLE_EOF, u"Reached the end of the file."},
    {ERROR_NOT_SUPPORTED, u"The request is not supported."},
    {ERROR_PRINT_CANCELLED, u"Your file waiting to be printed was deleted."},
    {ERROR_FILE_EXISTS, u"The file exists."},
    {ERROR_INVALID_PARAMETER, u"The parameter is incorrect."},
    {ERROR_BUFFER_OVERFLOW, u"The file name is too long."},
    {ERROR_DISK_FULL, u"There is not enough space on the disk."},
    {ERROR_FILE_TOO_LARGE, u"The file size exceeds the limit allowed and cannot be saved."},
    {ERROR_CALL_NOT_IMPLEMENTED, u"This function is not supported on this system."},
    {ERROR_INSUFFICIENT_BUFFER, u"The data area passed to a system call is too small."},
    {ERROR_INVALID_NAME, u"The filename, directory name, or volume label syntax is incorrect."},
    {ERROR_INVALID_LEVEL, u"The system call level is not correct."},
    {ERROR_MOD_NOT_FOUND, u"The specified module could not be found."},
    {ERROR_PROC_NOT_FOUND, u"The specified procedure could not be found."},
    {ERROR_BUSY, u"The requested resource is in use."},
    {193, u"The file is not a valid module."},
    {ERROR_MORE_DATA, u"More data is available."},
    {ERROR_NO_MORE_ITEMS, u"No more data is available."},
    {ERROR_DIRECTORY, u"The directory name is invalid."},
    {ERROR_NOACCESS, u"Invalid access to memory location."},
    {ERROR_BADDB, u"The configuration registry database is corrupt."},
    {ERROR_BADKEY, u"The configuration registry key is invalid."},
    {ERROR_CANTOPEN, u"The configuration registry key could not be opened."},
    {ERROR_CANTREAD, u"The configuration registry key could not be read."},
    {ERROR_CANTWRITE, u"The configuration registry key could not be written."},
    {ERROR_KEY_DELETED, u"Illegal operation attempted on a registry key that has been marked for deletion."},
    {ERROR_DLL_INIT_FAILED, u"A dynamic link library (DLL) initialization routine failed."},
    {ERROR_CANCELLED, u"The operation was canceled by the user."},
    {ERROR_TIMEOUT, u"This operation returned because the timeout period expired."},
    {ERROR_UNKNOWN_PRINTER_DRIVER, u"The printer driver is unknown."},
    {ERROR_INVALID_PRINTER_NAME, u"The printer name is invalid."},
    {ERROR_PRINTER_ALREADY_EXISTS, u"The printer already exists."},
    {1906, u"The state of the printer is invalid."},
    {ERROR_SPL_NO_STARTDOC, u"A StartDocPrinter call was not issued."},
    {3004, u"An AddJob call was not issued."},
    {3012, u"The printer driver was not found."},
};

}  // namespace

QZAPI DWORD FormatMessageW(DWORD flags, LPCVOID, DWORD id, DWORD, LPWSTR buffer, DWORD size, va_list*) {
  // Knows the system's messages alone and writes into the caller's buffer; text from a module or a
  // string is refused.
  if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM) || buffer == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  for (const ErrorText& e : kErrorTexts) {
    if (e.error != id) continue;
    const std::u16string_view text = e.text;
    // `size` counts units with the terminator, the result below leaves it out: "Access is denied."
    // needs 18 and returns 17. Too small a buffer is left untouched.
    if (text.size() + 1 > size) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return 0;
    }
    std::memcpy(buffer, text.data(), text.size() * sizeof(WCHAR));
    buffer[text.size()] = 0;
    return DWORD(text.size());
  }
  SetLastError(ERROR_MR_MID_NOT_FOUND);
  return 0;
}

QZAPI void OutputDebugStringW(LPCWSTR s) {
  if (s) qz::AddDebugLine(s);
}

QZAPI void OutputDebugStringA(LPCSTR s) {
  if (!s) return;
  std::u16string wide;
  // Each byte becomes the unit of the same number. The unsigned cast keeps bytes from 0x80 up from
  // being sign-extended to 0xFF80 and above.
  for (const char* p = s; *p; ++p) wide += char16_t((unsigned char)*p);
  qz::AddDebugLine(wide);
}

QZAPI BOOL GetComputerNameW(LPWSTR buf, LPDWORD size) {
  const std::u16string name = u"QZHOST";
  if (!size) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
  // The size means two things, as on Windows: on failure the room needed with the terminator, 7
  // for "QZHOST", on success the length without it, 6.
  if (!buf || *size <= name.size()) {
    *size = DWORD(name.size() + 1);
    SetLastError(ERROR_BUFFER_OVERFLOW);
    return FALSE;
  }
  std::memcpy(buf, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
  *size = DWORD(name.size());
  return TRUE;
}

QZAPI BOOL GetUserNameW(LPWSTR buf, LPDWORD size) {
  const char* env = std::getenv("QZ_USER_NAME");
  std::u16string name = qz::Widen(env && *env ? env : "User");
  if (!size) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
  // Unlike GetComputerNameW, both outcomes count the terminator: "User" gives 5 whether it fit or
  // not.
  if (!buf || *size <= name.size()) {
    *size = DWORD(name.size() + 1);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(buf, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
  *size = DWORD(name.size() + 1);
  return TRUE;
}

QZAPI DWORD ExpandEnvironmentStringsW(LPCWSTR src, LPWSTR dst, DWORD size) {
  if (!src) return 0;
  std::u16string in(src), out;
  for (size_t i = 0; i < in.size(); ++i) {
    // Looks for the partner of an opening percent sign. One without a partner is plain text, so
    // "50%" comes out unchanged.
    size_t close = in[i] == u'%' ? in.find(u'%', i + 1) : std::u16string::npos;
    if (close == std::u16string::npos) {
      out += in[i];
      continue;
    }
    std::u16string name = in.substr(i + 1, close - i - 1);
    std::u16string value;
    if (qz::EqualsNoCase(name, u"SystemRoot") || qz::EqualsNoCase(name, u"windir")) value = qz::WindowsDirectory();
    else if (qz::EqualsNoCase(name, u"TEMP") || qz::EqualsNoCase(name, u"TMP")) value = u"C:\\TEMP";
    else if (const char* env = std::getenv(qz::Narrow(name).c_str())) value = qz::Widen(env);
    else value = u"%" + name + u"%";
    out += value;
    // Goes on behind the closing percent sign. The inserted value is not scanned, so percent signs
    // in it are not expanded again.
    i = close;
  }
  // dst is written just when the whole text and its terminator fit. The result is the size needed
  // in either case, so a caller compares it with its own size to tell whether anything was
  // written.
  if (dst && size > out.size()) std::memcpy(dst, out.c_str(), (out.size() + 1) * sizeof(WCHAR));
  return DWORD(out.size() + 1);
}

namespace qz::user {
HWND OpenMessageBoxWindow(HWND owner, std::u16string_view text, std::u16string_view caption, UINT type);
void CloseMessageBoxWindow(HWND box);
}  // namespace qz::user

QZAPI int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  qz::MessageBoxResponder responder;
  {
    std::lock_guard<std::mutex> guard(qz::g_responderLock);
    // Copied so that the lock is free while the responder runs: it may open another box or set a
    // new responder, which would otherwise block on the same mutex.
    responder = qz::Responder();
  }
  std::u16string t = text ? text : u"", c = caption ? caption : u"";
  // The window exists while the responder decides, so the responder can find it; it is closed
  // before the answer goes back.
  HWND box = qz::user::OpenMessageBoxWindow(owner, t, c, type);
  int answer = 0;
  if (responder) {
    answer = responder(t, c, type);
  } else {
    std::fprintf(stderr, "[message box] %s: %s\n", qz::Narrow(c).c_str(), qz::Narrow(t).c_str());
    answer = qz::DefaultAnswer(type);
  }
  qz::user::CloseMessageBoxWindow(box);
  return answer;
}

QZAPI int MessageBoxA(HWND hwnd, LPCSTR text, LPCSTR caption, UINT type) {
  auto widen = [](LPCSTR s) {
    std::u16string w;
    // The test of s makes a null text an empty one, and MessageBoxW thus gets valid pointers.
    for (; s && *s; ++s) w += char16_t((unsigned char)*s);
    return w;
  };
  std::u16string t = widen(text), c = widen(caption);
  return MessageBoxW(hwnd, t.c_str(), c.c_str(), type);
}

QZAPI BOOL CreateProcessW(LPCWSTR application, LPWSTR commandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES,
                          BOOL inheritHandles, DWORD, LPVOID, LPCWSTR currentDirectory, LPSTARTUPINFOW startup,
                          LPPROCESS_INFORMATION info) {
  // The standard handles the program is given (a NULL one: this process's own); no
  // other handle of this process reaches it, only the holds of the temporary files
  // handed to it (qz::HandTempFileHold), which stay here when it does not start.
  bool spawned = false;
  // Its destructor reports the outcome at each return from here on. It holds `spawned` by
  // reference, so it sees the value at the moment of leaving: false on the early errors, and true
  // once posix_spawn has worked.
  struct Handing {
    const bool& spawned;
    ~Handing() { qz::HoldsHanded(spawned); }
  } handing{spawned};
  // -1 leaves the descriptor as the child inherits it from this process.
  int standard[3] = {-1, -1, -1};
  if (startup && (startup->dwFlags & STARTF_USESTDHANDLES)) {
    // Handing over standard handles is a form of inheritance, so the flag without inheritHandles
    // is refused.
    if (!inheritHandles) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
    const HANDLE given[3] = {startup->hStdInput, startup->hStdOutput, startup->hStdError};
    for (int i = 0; i < 3; ++i) {
      if (given[i] == nullptr || given[i] == INVALID_HANDLE_VALUE) continue;
      standard[i] = qz::HostDescriptor(given[i]);
      if (standard[i] < 0) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
    }
  }
  std::vector<std::u16string> args = qz::SplitCommandLine(commandLine ? commandLine : u"");
  // The application's name wins; without one the first word of the command line names the program.
  std::u16string program = application ? std::u16string(application) : (args.empty() ? u"" : args[0]);
  if (program.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Keeps args[0] in place for an empty command line, so the loop that copies from index 1 holds
  // for both cases.
  if (args.empty()) args.push_back(program);
  std::string file = qz::HostProgramPath(program);
  // A bare name not found as given is one of the system's programs: looked for in
  // the system folder, then the Windows folder.
  if (program.find_first_of(u"\\/:") == std::u16string::npos) {
    for (const std::u16string& folder : {qz::SystemDirectory(), qz::WindowsDirectory()}) {
      // The first hit ends the search, so a program found as given, or in the system folder, hides
      // one of the same name in the Windows folder.
      if (!file.empty()) break;
      file = qz::HostProgramPath(folder + u"\\" + program);
    }
  }
  if (file.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  std::vector<std::string> narrow;
  // The child's first argument is the host path that was found, not the word from the command
  // line.
  narrow.push_back(file);
  for (size_t i = 1; i < args.size(); ++i) narrow.push_back(qz::Narrow(args[i]));
  std::vector<char*> argv;
  // These pointers lead into the strings of `narrow`, so it must be complete before this loop and
  // stay unchanged until posix_spawn has returned.
  for (auto& a : narrow) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int i = 0; i < 3; ++i)
    if (standard[i] >= 0 && standard[i] != i) posix_spawn_file_actions_adddup2(&actions, standard[i], i);
  std::string cwd;
  if (currentDirectory) {
    cwd = qz::HostPath(currentDirectory);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  }
  // The child sees the same stand-in machine.
  setenv("QZ_SYSTEM_ROOT", qz::SystemRoot().c_str(), 1);
  pid_t pid;
  qz::StartedProcess started;
  // The child is told which process started it (its pid, start time and pid
  // namespace): a record it keeps names its starter by that, even when the starter
  // has ended before the child looked at its parent.
  static const std::string kStartedBy = "QZ_STARTED_BY=";
  // envp points into this string, so envText must live until posix_spawn has returned.
  std::vector<std::string> envText{kStartedBy + qz::ProcessMarkText(qz::ThisProcessMark())};
  std::vector<char*> envp{envText.back().data()};
  // This process may have such a variable from its own starter. It is left out, so the child finds
  // one entry, and that one names this process.
  for (char** e = environ; e != nullptr && *e != nullptr; ++e)
    if (std::strncmp(*e, kStartedBy.c_str(), kStartedBy.size()) != 0) envp.push_back(*e);
  envp.push_back(nullptr);
  // The temporary files handed to the program go with it: it inherits the descriptors
  // that hold them (a dup onto itself keeps a descriptor open across the start).
  for (const int held : qz::HoldsToHand()) posix_spawn_file_actions_adddup2(&actions, held, held);
  int rc = posix_spawn(&pid, file.c_str(), &actions, nullptr, argv.data(), envp.data());
  // posix_spawn returns the error itself, not through errno. The flag must be set before the
  // return below, because `handing` reads it on the way out.
  spawned = rc == 0;
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  started.pid = DWORD(pid);
  started.program = file;
  started.arguments.assign(narrow.begin() + 1, narrow.end());
  qz::NoteStartedProcess(std::move(started));
  auto p = std::make_shared<qz::Process>();
  p->pid = pid;
  HANDLE h = qz::AllocHandle(qz::HandleKind::Process, p);
  if (info) {
    info->hProcess = h;
    // A plain handle with nothing behind it, so that callers can close hThread as usual. Its kind
    // is Other, and WaitForSingleObject fails on it.
    info->hThread = qz::AllocHandle(qz::HandleKind::Other, std::make_shared<qz::HandleObject>());
    info->dwProcessId = DWORD(pid);
    // On Linux the first thread of a process has the pid as its thread id.
    info->dwThreadId = DWORD(pid);
  }
  return TRUE;
}

QZAPI BOOL GetExitCodeProcess(HANDLE h, LPDWORD code) {
  auto p = qz::Lookup<qz::Process>(h, qz::HandleKind::Process);
  if (!p || !code) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
  // Without this look a process that nobody has waited for would report STILL_ACTIVE after its
  // end. Reap must have released p->lock before the next line takes it, as std::mutex is not
  // recursive.
  qz::Reap(*p, false);
  std::lock_guard<std::mutex> guard(p->lock);
  *code = p->exitCode;
  return TRUE;
}

QZAPI LPWSTR GetCommandLineW(void) {
  // Built on the first call and kept, so later calls return the same pointer. The buffer is
  // writable and shared: a caller's change shows up for the next one.
  static std::u16string line = [] {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::u16string out;
    size_t start = 0;
    while (start < all.size()) {
      // The kernel separates the arguments with zero bytes; a last one without a zero ends with
      // the data.
      size_t end = all.find('\0', start);
      if (end == std::string::npos) end = all.size();
      std::u16string arg = qz::Widen(all.substr(start, end - start));
      if (!out.empty()) out += u' ';
      // Arguments with blanks or quotes are quoted so that they split back into one, and an empty
      // one is written as "" so that it isn't lost.
      if (arg.find_first_of(u" \t\"") != std::u16string::npos || arg.empty()) {
        out += u'"';
        for (char16_t c : arg) {
          if (c == u'"') out += u'\\';
          out += c;
        }
        out += u'"';
      } else {
        out += arg;
      }
      start = end + 1;
    }
    return out;
  }();
  return line.data();
}
