// An HTML Help library for the core's tests: each call is written to the debug output as
// "HtmlHelp: <file> command <n> data <n>", and answers a nonzero window.
#include <qz/exports.h>

#include <windows.h>

#include <string>

namespace {

HWND HtmlHelpW(HWND, LPCWSTR file, UINT command, DWORD_PTR data) {
  std::u16string line = u"HtmlHelp: " + std::u16string(file != nullptr ? file : u"") + u" command ";
  for (char c : std::to_string(command)) line += char16_t(c);
  line += u" data ";
  for (char c : std::to_string(data)) line += char16_t(c);
  OutputDebugStringW(line.c_str());
  return reinterpret_cast<HWND>(uintptr_t(0x4711));
}

}  // namespace

QZ_BEGIN_EXPORTS
  QZ_EXPORT("HtmlHelpW", HtmlHelpW),
QZ_END_EXPORTS
