/*
 * Reaches the theme functions through pointers that Bind looks up and caches in bound_, one slot
 * per function. OpenTheme and CloseTheme look after the single theme handle an object owns, and
 * the other calls simply forward their arguments. Objects live in private-heap memory, so they are
 * made and destroyed by the pair of functions at the end.
 */
#include "ThemeWrapper.h"

#include <new>

#include <qz/platform.h>

#include "PrivateHeap.h"

namespace uicore {
namespace {

// The fallbacks report failure. A null theme here keeps IsThemeOpen false.
HTHEME WINAPI NoOpenThemeData(HWND, LPCWSTR) { return nullptr; }
HRESULT WINAPI NoCloseThemeData(HTHEME) { return E_FAIL; }
BOOL WINAPI NoIsThemeActive() { return FALSE; }
HRESULT WINAPI NoSetWindowTheme(HWND, LPCWSTR, LPCWSTR) { return E_FAIL; }
HRESULT WINAPI NoDrawThemeParentBackground(HWND, HDC, const RECT*) { return E_FAIL; }

}  // namespace

ThemeWrapper::ThemeWrapper(HWND hwnd, LPCWSTR classList) { OpenTheme(hwnd, classList); }

ThemeWrapper::~ThemeWrapper() { CloseTheme(); }

FARPROC ThemeWrapper::Bind(FARPROC& slot, LPCSTR name, FARPROC fallback) {
  if (slot != nullptr) return slot;
  if (!loadTried_) {
    loadTried_ = TRUE;
    library_ = LoadLibraryW(u"UxTheme.dll");
  }
  FARPROC f = library_ ? GetProcAddress(library_, name) : nullptr;
  // The fallback is cached as well, so a missing function is looked up once; loadTried_ does the
  // same for a library that failed to load.
  slot = f ? f : fallback;
  return slot;
}

BOOL ThemeWrapper::OpenTheme(HWND hwnd, LPCWSTR classList) {
  // Releases the previous handle first, since theme_ can hold just one.
  CloseTheme();
  auto open = qz::ProcAs<PFN_OpenThemeData>(Bind(bound_.open, "OpenThemeData", qz::ProcOf(NoOpenThemeData)));
  theme_ = open(hwnd, classList);
  return theme_ != nullptr;
}

HRESULT ThemeWrapper::CloseTheme() {
  if (theme_ == nullptr) return 0;
  auto close = qz::ProcAs<PFN_CloseThemeData>(Bind(bound_.close, "CloseThemeData", qz::ProcOf(NoCloseThemeData)));
  const HRESULT hr = close(theme_);
  theme_ = nullptr;
  return hr;
}

BOOL ThemeWrapper::IsThemeActive() {
  return qz::ProcAs<PFN_IsThemeActive>(Bind(bound_.active, "IsThemeActive", qz::ProcOf(NoIsThemeActive)))();
}

HRESULT ThemeWrapper::SetWindowTheme(HWND hwnd, LPCWSTR subAppName, LPCWSTR subIdList) {
  auto f = qz::ProcAs<PFN_SetWindowTheme>(Bind(bound_.setTheme, "SetWindowTheme", qz::ProcOf(NoSetWindowTheme)));
  return f(hwnd, subAppName, subIdList);
}

HRESULT ThemeWrapper::DrawThemeParentBackground(HWND hwnd, HDC hdc, const RECT* rect) {
  auto f = qz::ProcAs<PFN_DrawThemeParentBackground>(
      Bind(bound_.drawParent, "DrawThemeParentBackground", qz::ProcOf(NoDrawThemeParentBackground)));
  return f(hwnd, hdc, rect);
}

ThemeWrapper* CreateThemeWrapper(HWND hwnd, LPCWSTR classList) {
  void* memory = PrivateAlloc(sizeof(ThemeWrapper));
  // A non-null result does not mean that theme data was opened; IsThemeOpen tells.
  return memory ? new (memory) ThemeWrapper(hwnd, classList) : nullptr;
}

void DestroyThemeWrapper(ThemeWrapper* wrapper) {
  if (wrapper == nullptr) return;
  // Placement new needs this explicit destructor call, which closes the theme before the memory
  // goes.
  wrapper->~ThemeWrapper();
  PrivateFree(wrapper);
}

}  // namespace uicore
