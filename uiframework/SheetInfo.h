// The sheet frame's record: hung on the property-sheet frame as "QZ_PI_PS" when the first
// page is created. Controls find it from any window of the sheet by walking up to the
// nearest ancestor that carries the property.
#pragma once

#include <windows.h>

#include "mdlib/UiServices.h"

namespace uicore {

class ThemeWrapper;
struct RtlLayout;

inline constexpr WCHAR kSheetInfoProperty[] = u"QZ_PI_PS";
inline constexpr DWORD kSheetInfoSignature = 262;
inline constexpr DWORD kSheetInfoSize = 84;  // the size field's value
inline constexpr int kSheetListenerSlots = 10;

// Moveable, zero-initialised global memory.
struct SheetInfo {
  DWORD dwSignature;  // kSheetInfoSignature
  DWORD dwSize;       // kSheetInfoSize
  DWORD dwPopupFlags;
  WNDPROC pfnPrevFrameProc;
  LONG nPageCount;
  HMODULE hIconModule;
  HWND hwndListeners[kSheetListenerSlots];
  const WCHAR* pszPrinterName;
  HMENU hMenuBar;
  const UiServiceTable* pServices;
  ThemeWrapper* pThemeContext;  // made on first use
  RtlLayout* pRtlLayout;        // only for a right-to-left sheet
};

// The "QZ_PI_PS" handle of the window or its nearest ancestor that has one; NULL when none.
HGLOBAL GetParentSheetInfo(HWND hwnd);

// The sheet record of the window's nearest ancestor, locked while the object lives.
class SheetInfoLock {
 public:
  explicit SheetInfoLock(HGLOBAL handle);
  static SheetInfoLock FromWindow(HWND hwnd) { return SheetInfoLock(GetParentSheetInfo(hwnd)); }
  ~SheetInfoLock();
  SheetInfoLock(SheetInfoLock&& other) noexcept : handle_(other.handle_), info_(other.info_) {
    other.handle_ = nullptr;
    other.info_ = nullptr;
  }
  SheetInfoLock(const SheetInfoLock&) = delete;
  SheetInfoLock& operator=(const SheetInfoLock&) = delete;

  SheetInfo* get() const { return info_; }
  SheetInfo* operator->() const { return info_; }
  explicit operator bool() const { return info_ != nullptr; }

 private:
  HGLOBAL handle_ = nullptr;
  SheetInfo* info_ = nullptr;
};

}  // namespace uicore
