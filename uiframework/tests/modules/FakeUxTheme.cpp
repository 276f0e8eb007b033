// A theme library for the core's tests: it counts the calls it answers. Built twice,
// once without DrawThemeParentBackground.
#include <qz/exports.h>

#include <windows.h>
#include <wingdi.h>
#include <winuser.h>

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
// Paints the rectangle in one colour that no control uses, so that tests see where the
// themed background went.
HRESULT DrawThemeParentBackground(HWND, HDC hdc, const RECT* rect) {
  ++g_draws;
  if (hdc != nullptr && rect != nullptr) {
    HBRUSH brush = CreateSolidBrush(RGB(0x20, 0x60, 0xA0));
    FillRect(hdc, rect, brush);
    DeleteObject(brush);
  }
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
