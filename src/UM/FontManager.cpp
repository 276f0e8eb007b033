// The font manager is a program of its own that may or may not be installed beside the
// system's programs. A bare program name would be searched for in the current folder
// and along the search path as well, where anyone could place a program of that name,
// so the button looks the program up in the system's own folders only and starts it by
// its full, quoted path.
#include "FontManager.h"

#include <shellapi.h>

#include <string>

#include "JobControls.h"

namespace {

constexpr UINT kStrFontManagerMissing = 7347;
constexpr const char16_t* kFontManagerProgram = u"AgfaFmgr.exe";

// The file in a folder that GetSystemDirectoryW or GetWindowsDirectoryW names, when it
// is there and is not a folder.
std::u16string InFolder(UINT (*folderOf)(LPWSTR, UINT)) {
  WCHAR folder[MAX_PATH] = {};
  const UINT n = folderOf(folder, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return {};
  std::u16string path(folder, n);
  if (path.back() != u'\\') path += u'\\';
  path += kFontManagerProgram;
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return {};
  return path;
}

// WinExec's command line for a program path: the path in quotes, in the ANSI code page.
// Empty when a character of the path has no ANSI form (the line would name another file).
std::string QuotedCommandLine(const std::u16string& path) {
  const std::u16string quoted = u"\"" + path + u"\"";
  BOOL defaulted = FALSE;
  const int n = WideCharToMultiByte(CP_ACP, 0, quoted.c_str(), int(quoted.size()), nullptr, 0, nullptr, &defaulted);
  if (n <= 0 || defaulted) return {};
  std::string line(size_t(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, quoted.c_str(), int(quoted.size()), line.data(), n, nullptr, &defaulted);
  return defaulted ? std::string() : line;
}

// The installed font manager's full path, "" when neither folder holds it.
std::u16string FindFontManager() {
  std::u16string path = InFolder(GetSystemDirectoryW);
  if (path.empty()) path = InFolder(GetWindowsDirectoryW);
  return path;
}

}  // namespace

void StartFontManager(const DriverInstance* instance, HWND page) {
  const std::u16string path = FindFontManager();
  const std::string line = path.empty() ? std::string() : QuotedCommandLine(path);
  if (line.empty() || WinExec(line.c_str(), SW_SHOW) < 32) ShowErrorMessage(instance, page, kStrFontManagerMissing);
}
