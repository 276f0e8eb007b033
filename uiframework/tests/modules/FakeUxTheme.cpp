// A theme library for the wrapper's tests: it counts the calls it answers. Built twice,
// once without DrawThemeParentBackground.
#include <qz/exports.h>

#include <windows.h>

namespace {

LONG g_opens = 0, g_closes = 0, g_draws = 0;
char g_theme;  // the address handed out as the theme handle

HANDLE OpenThemeData(HWND, LPCWSTR classList) {
  ++g_opens;
  return classList && classList[0] ? &g_theme : nullptr;
}
HRESULT CloseThemeData(HANDLE theme) {
  ++g_closes;
  return theme == &g_theme ? S_OK : E_FAIL;
}
BOOL IsThemeActive() { return TRUE; }
HRESULT SetWindowTheme(HWND, LPCWSTR, LPCWSTR) { return S_OK; }
#ifndef QZ_WITHOUT_DRAW
HRESULT DrawThemeParentBackground(HWND, HDC, const RECT*) {
  ++g_draws;
  return S_OK;
}
#endif
LONG FakeThemeOpens() { return g_opens; }
LONG FakeThemeCloses() { return g_closes; }
LONG FakeThemeDraws() { return g_draws; }

}  // namespace

QZ_BEGIN_EXPORTS
  QZ_EXPORT("OpenThemeData", OpenThemeData),
  QZ_EXPORT("CloseThemeData", CloseThemeData),
  QZ_EXPORT("IsThemeActive", IsThemeActive),
  QZ_EXPORT("SetWindowTheme", SetWindowTheme),
#ifndef QZ_WITHOUT_DRAW
  QZ_EXPORT("DrawThemeParentBackground", DrawThemeParentBackground),
#endif
  QZ_EXPORT("FakeThemeOpens", FakeThemeOpens),
  QZ_EXPORT("FakeThemeCloses", FakeThemeCloses),
  QZ_EXPORT("FakeThemeDraws", FakeThemeDraws),
QZ_END_EXPORTS
