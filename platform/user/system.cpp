// System colours and metrics of the headless display: a flat, light scheme.
#include "Controls.h"

#include <wingdi.h>

#include <mutex>
#include <vector>

#include "../gdi/Gdi.h"

namespace {

COLORREF kColors[] = {
    RGB(200, 200, 200),  // scroll bar
    RGB(58, 110, 165),   // background
    RGB(0, 84, 166),     // active caption
    RGB(128, 128, 128),  // inactive caption
    RGB(240, 240, 240),  // menu
    RGB(255, 255, 255),  // window
    RGB(100, 100, 100),  // window frame
    RGB(0, 0, 0),        // menu text
    RGB(0, 0, 0),        // window text
    RGB(255, 255, 255),  // caption text
    RGB(212, 208, 200),  // active border
    RGB(212, 208, 200),  // inactive border
    RGB(128, 128, 128),  // application workspace
    RGB(0, 102, 204),    // highlight
    RGB(255, 255, 255),  // highlight text
    RGB(236, 236, 236),  // button face
    RGB(160, 160, 160),  // button shadow
    RGB(128, 128, 128),  // grey text
    RGB(0, 0, 0),        // button text
    RGB(212, 208, 200),  // inactive caption text
    RGB(255, 255, 255),  // button highlight
    RGB(64, 64, 64),     // dark shadow
    RGB(227, 227, 227),  // light
    RGB(0, 0, 0),        // info text
    RGB(255, 255, 225),  // info background
};
constexpr int kCount = int(sizeof kColors / sizeof kColors[0]);

std::mutex g_colorLock;
HBRUSH g_colorBrushes[kCount] = {};

}  // namespace

QZAPI DWORD GetSysColor(int index) {
  if (index < 0 || index >= kCount) return 0;
  std::lock_guard<std::mutex> guard(g_colorLock);
  return kColors[index];
}

QZAPI HBRUSH GetSysColorBrush(int index) {
  if (index < 0 || index >= kCount) return nullptr;
  std::lock_guard<std::mutex> guard(g_colorLock);
  if (!g_colorBrushes[index]) g_colorBrushes[index] = CreateSolidBrush(kColors[index]);
  return g_colorBrushes[index];
}

// The system-colour brushes keep their handles and take the new colours; every top-level
// window then hears WM_SYSCOLORCHANGE and is repainted.
QZAPI BOOL SetSysColors(int count, const INT* elements, const COLORREF* values) {
  if (count < 0 || (count > 0 && (elements == nullptr || values == nullptr))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> guard(g_colorLock);
    for (int i = 0; i < count; ++i) {
      const int index = elements[i];
      if (index < 0 || index >= kCount) continue;
      kColors[index] = values[i] & 0x00FFFFFF;
      if (auto brush = qz::gdi::Object<qz::gdi::BrushObject>(g_colorBrushes[index], OBJ_BRUSH))
        brush->color = kColors[index];
    }
  }
  std::vector<HWND> windows;
  for (HWND h = FindWindowExW(nullptr, nullptr, nullptr, nullptr); h != nullptr;
       h = FindWindowExW(nullptr, h, nullptr, nullptr))
    windows.push_back(h);
  for (HWND h : windows) {
    if (!IsWindow(h)) continue;
    SendMessageW(h, WM_SYSCOLORCHANGE, 0, 0);
    RedrawWindow(h, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
  }
  return TRUE;
}

QZAPI int GetSystemMetrics(int index) {
  switch (index) {
    case SM_CXSCREEN: case SM_CXFULLSCREEN: return 1024;
    case SM_CYSCREEN: case SM_CYFULLSCREEN: return 768;
    case SM_CXVSCROLL: case SM_CYHSCROLL: return 16;
    case SM_CYCAPTION: return 20;
    case SM_CXSIZE: case SM_CYSIZE: return 18;  // the caption's boxes
    case SM_CXBORDER: case SM_CYBORDER: return 1;
    case SM_CXDLGFRAME: case SM_CYDLGFRAME: case SM_CXFRAME: case SM_CYFRAME: return 3;
    case SM_CXEDGE: case SM_CYEDGE: return 2;
    case SM_CXICON: case SM_CYICON: case SM_CXCURSOR: case SM_CYCURSOR: return 32;
    case SM_CXSMICON: case SM_CYSMICON: return 16;
    case SM_CYMENU: return 19;
    case SM_CXDOUBLECLK: case SM_CYDOUBLECLK: return 4;
  }
  return 0;
}

namespace qz::user {
void EnsureSystemClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterDialogClass();
    RegisterButtonClasses();
    RegisterEditClass();
    RegisterListClasses();
    RegisterScrollBarClass();
    RegisterCommonControlClasses();
    RegisterPropertySheetClasses();
  });
}
}  // namespace qz::user
