// Opening documents and addresses with their registered programs, and WinExec.
#include <shellapi.h>
#include <windows.h>

#include <string>
#include <vector>

namespace {

// The default value of a key under HKEY_CLASSES_ROOT, when it is a string.
bool ClassValue(const std::u16string& key, std::u16string* value) {
  HKEY h = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
  // The first query asks just for the type and the size in bytes. A value too small for one
  // character is refused here, before a buffer is made.
  DWORD type = 0, cb = 0;
  bool ok = RegQueryValueExW(h, nullptr, nullptr, &type, nullptr, &cb) == ERROR_SUCCESS &&
            (type == REG_SZ || type == REG_EXPAND_SZ) && cb >= sizeof(WCHAR);
  if (ok) {
    // One unit more than the value needs, all zero, so text stored without its terminator still
    // ends: "abc" in 6 bytes gets 4 units.
    std::vector<WCHAR> buf(cb / sizeof(WCHAR) + 1, 0);
    ok = RegQueryValueExW(h, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &cb) == ERROR_SUCCESS;
    if (ok) *value = buf.data();
  }
  RegCloseKey(h);
  // An empty default value counts as none, so a caller can build a key from the result without
  // testing it again.
  return ok && !value->empty();
}

// "scheme:" of an address: two or more letters, digits, "+", "-" or "." before the colon
// (one letter is a drive).
bool SchemeOf(const std::u16string& file, std::u16string* scheme) {
  const size_t colon = file.find(u':');
  // A colon at index 1, as in "C:\a.txt", is a drive and leaves the text a path; "ab:" is the
  // shortest scheme.
  if (colon == std::u16string::npos || colon < 2) return false;
  for (size_t i = 0; i < colon; ++i) {
    const char16_t c = file[i];
    const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
    if (!letter && !(i > 0 && ((c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.'))) return false;
  }
  *scheme = file.substr(0, colon);
  return true;
}

HINSTANCE Result(INT_PTR code) { return reinterpret_cast<HINSTANCE>(code); }

}  // namespace

QZAPI HINSTANCE WINAPI ShellExecuteW(HWND, LPCWSTR operation, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory,
                                     INT) {
  if (file == nullptr || *file == 0) return Result(SE_ERR_FNF);
  const std::u16string target(file);
  std::u16string cls;
  if (!SchemeOf(target, &cls)) {
    // Only a path is looked up on disk. An address skips this, and its scheme serves as the class
    // name directly.
    if (GetFileAttributesW(file) == INVALID_FILE_ATTRIBUTES) return Result(SE_ERR_FNF);
    // The separators are in the search so that a dot in a folder's name is not taken for an
    // extension: for "C:\a.b\file" the last match is the backslash, and there is no association.
    const size_t dot = target.find_last_of(u".\\/");
    if (dot == std::u16string::npos || target[dot] != u'.') return Result(SE_ERR_NOASSOC);
    if (!ClassValue(target.substr(dot), &cls)) return Result(SE_ERR_NOASSOC);
  }
  const std::u16string verb = operation != nullptr && *operation != 0 ? operation : u"open";
  std::u16string command;
  if (!ClassValue(cls + u"\\shell\\" + verb + u"\\command", &command)) return Result(SE_ERR_NOASSOC);

  bool placed = false;
  for (const char16_t* mark : {u"%1", u"%L", u"%l"}) {
    // The search resumes behind the inserted text, so a "%1" that the target itself contains is
    // not replaced again by this mark.
    for (size_t at = command.find(mark); at != std::u16string::npos; at = command.find(mark, at + target.size())) {
      command.replace(at, 2, target);
      placed = true;
    }
  }
  if (!placed) command += u" \"" + target + u"\"";
  if (parameters != nullptr && *parameters != 0) command += u" " + std::u16string(parameters);

  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, directory, &si, &pi))
    return Result(SE_ERR_FNF);
  // Nobody waits for the program here; closing the two handles gives up this process's references
  // and leaves the program running.
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  // By the convention of ShellExecute a result above 32 means success, and the SE_ERR codes lie
  // below that.
  return Result(42);
}

QZAPI UINT WinExec(LPCSTR commandLine, UINT) {
  if (commandLine == nullptr || *commandLine == 0) return 0;
  const int n = MultiByteToWideChar(CP_ACP, 0, commandLine, -1, nullptr, 0);
  if (n <= 0) return ERROR_FILE_NOT_FOUND;
  std::vector<WCHAR> wide(size_t(n) + 1, 0);
  MultiByteToWideChar(CP_ACP, 0, commandLine, -1, wide.data(), n);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, wide.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return ERROR_FILE_NOT_FOUND;
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  return 33;
}
