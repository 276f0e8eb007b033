// An HTML host for the core's tests: registers the window class "QzFakeHtmlHost" while it
// is loaded, logs every host message with the values of its argument list (read through
// the list's operation table and its fixed layout), and answers property requests from a
// table the test fills.
#include <qz/exports.h>
#include <windows.h>
#include <winuser.h>

#include <map>
#include <string>
#include <vector>

#include "HtmlArgs.h"

namespace {

using uicore::HtmlArgList;

constexpr WCHAR kClass[] = u"QzFakeHtmlHost";
HMODULE g_module = nullptr;
std::vector<std::u16string> g_log;
std::map<std::u16string, std::u16string> g_answers;

std::u16string Number(LONG v) {
  WCHAR buf[16];
  wsprintfW(buf, u"%d", v);
  return buf;
}

// "message|s:text|i:number..." for the list's values.
std::u16string Describe(UINT msg, HtmlArgList* list) {
  std::u16string line = Number(LONG(msg));
  for (LONG i = 0; i < list->count && i < 3; ++i) {
    if (list->values[i]->kind == uicore::kHtmlArgString)
      line += u"|s:" + std::u16string(list->ops->GetString(list, int(i)));
    else
      line += u"|i:" + Number(list->ops->GetInt(list, int(i)));
  }
  return line;
}

LRESULT CALLBACK HostProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg >= 2025 && msg <= 2039 && lParam != 0) {
    auto* list = reinterpret_cast<HtmlArgList*>(lParam);
    g_log.push_back(Describe(msg, list));
    if (msg == 2028 && list->count > 0) {
      auto it = g_answers.find(list->ops->GetString(list, 0));
      if (it != g_answers.end()) list->ops->SetNameString(list, it->second.c_str());
    }
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    g_module = instance;
    WNDCLASSW wc{};
    wc.style = CS_GLOBALCLASS;
    wc.lpfnWndProc = HostProc;
    wc.hInstance = instance;
    wc.lpszClassName = kClass;
    return RegisterClassW(&wc) != 0;
  }
  if (reason == DLL_PROCESS_DETACH) UnregisterClassW(kClass, instance);
  return TRUE;
}

int FakeHtmlLogCount() { return int(g_log.size()); }
LPCWSTR FakeHtmlLogEntry(int i) { return i >= 0 && size_t(i) < g_log.size() ? g_log[size_t(i)].c_str() : nullptr; }
void FakeHtmlReset() {
  g_log.clear();
  g_answers.clear();
}
// The host's answer to a request for the property; NULL: it does not know the property.
void FakeHtmlAnswer(LPCWSTR name, LPCWSTR value) {
  if (value == nullptr)
    g_answers.erase(name);
  else
    g_answers[name] = value;
}

}  // namespace

QZ_BEGIN_EXPORTS
QZ_EXPORT("DllMain", DllMain),
QZ_EXPORT("FakeHtmlLogCount", FakeHtmlLogCount),
QZ_EXPORT("FakeHtmlLogEntry", FakeHtmlLogEntry),
QZ_EXPORT("FakeHtmlReset", FakeHtmlReset),
QZ_EXPORT("FakeHtmlAnswer", FakeHtmlAnswer),
QZ_END_EXPORTS
