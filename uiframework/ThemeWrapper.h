// The visual-style wrapper: the core never links the theme library. A wrapper loads
// "UxTheme.dll" the first time it needs it, binds each function by name on its first use
// and answers harmlessly when the library or the function is missing, so the core runs
// the same with and without visual styles.
#pragma once

#include <windows.h>

namespace uicore {

typedef HANDLE HTHEME;

typedef HTHEME(WINAPI* PFN_OpenThemeData)(HWND hwnd, LPCWSTR classList);
typedef HRESULT(WINAPI* PFN_CloseThemeData)(HTHEME theme);
typedef BOOL(WINAPI* PFN_IsThemeActive)(void);
typedef HRESULT(WINAPI* PFN_SetWindowTheme)(HWND hwnd, LPCWSTR subAppName, LPCWSTR subIdList);
typedef HRESULT(WINAPI* PFN_DrawThemeParentBackground)(HWND hwnd, HDC hdc, const RECT* rect);

// The class list a sheet opens its wrapper with.
inline constexpr WCHAR kSheetThemeClasses[] = u"Window,Dialog,TabCtrl";

class ThemeWrapper {
 public:
  // Clears the object and opens theme data for the window and class list.
  ThemeWrapper(HWND hwnd, LPCWSTR classList);
  // Closes the theme handle; the library stays loaded.
  ~ThemeWrapper();
  ThemeWrapper(const ThemeWrapper&) = delete;
  ThemeWrapper& operator=(const ThemeWrapper&) = delete;

  // Closes what is open and opens theme data anew: TRUE when a handle was obtained.
  BOOL OpenTheme(HWND hwnd, LPCWSTR classList);
  // CloseThemeData's result when a handle was open, else 0 without any call.
  HRESULT CloseTheme();
  BOOL IsThemeOpen() const { return theme_ != nullptr; }
  HTHEME Theme() const { return theme_; }

  BOOL IsThemeActive();
  HRESULT SetWindowTheme(HWND hwnd, LPCWSTR subAppName, LPCWSTR subIdList);
  HRESULT DrawThemeParentBackground(HWND hwnd, HDC hdc, const RECT* rect);

 private:
  // The entry point, bound on first use; the fallback when the library or entry is missing.
  FARPROC Bind(FARPROC& slot, LPCSTR name, FARPROC fallback);

  HTHEME theme_ = nullptr;
  HMODULE library_ = nullptr;
  BOOL loadTried_ = FALSE;
  struct {
    FARPROC open, close, active, setTheme, drawParent;
  } bound_{};
};

// A wrapper in private-heap memory, or NULL when the heap is exhausted.
ThemeWrapper* CreateThemeWrapper(HWND hwnd, LPCWSTR classList);
void DestroyThemeWrapper(ThemeWrapper* wrapper);

}  // namespace uicore
