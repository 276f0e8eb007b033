// A type sheet whose page hands its controls' commands and scroll messages to the
// framework, as the page runtime does: a click on a real control reaches the item's type
// and runs the refresh that follows a change.
#pragma once

#include <string>
#include <vector>

#include "SheetInfo.h"
#include "ThemeContext.h"
#include "TypeSheetFixture.h"

namespace uicore::test {

inline std::u16string TextOf(HWND hwnd) {
  WCHAR text[300] = {};
  GetWindowTextW(hwnd, text, 300);
  return text;
}

class RoutedTypeSheet : public TypeSheet {
 protected:
  void SetUp() override {
    TypeSheet::SetUp();
    routed_ = this;
    // A page of its own class in place of the plain one.
    WNDCLASSW wc{};
    if (!GetClassInfoW(nullptr, u"QzRoutedPage", &wc)) {
      wc.lpfnWndProc = &RoutedTypeSheet::PageProc;
      wc.lpszClassName = u"QzRoutedPage";
      wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
      RegisterClassW(&wc);
    }
    DestroyWindow(page_);
    page_ = CreateWindowExW(0, u"QzRoutedPage", u"", WS_CHILD | WS_VISIBLE, 0, 0, 400, 300, frame_, nullptr,
                            nullptr, nullptr);
  }
  void TearDown() override {
    if (info_ != nullptr) {
      RemovePropW(frame_, kSheetInfoProperty);
      GlobalFree(info_);
    }
    if (page_ != nullptr) DestroyWindow(page_);
    page_ = nullptr;
    routed_ = nullptr;
    TypeSheet::TearDown();
  }

  // The items the page's messages are routed to.
  void Route(std::vector<ItemRecord> items) {
    items_ = std::move(items);
    descriptor_ = {};
    descriptor_.dwItemCount = DWORD(items_.size());
    descriptor_.pItems = items_.data();
    descriptor_.lOpenCounter = kNoLocation;
  }
  // A frame record with a right-to-left layout that the system does not mirror.
  void ReadRightToLeft() {
    info_ = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(SheetInfo));
    {
      SheetInfoLock info(info_);
      info->dwSignature = kSheetInfoSignature;
      info->dwSize = kSheetInfoSize;
      info->pRtlLayout = &layout_;
    }
    SetPropW(frame_, kSheetInfoProperty, info_);
  }

  std::vector<ItemRecord> items_;
  PageDescriptor descriptor_{};
  RtlLayout layout_{};
  HGLOBAL info_ = nullptr;

 private:
  static LRESULT CALLBACK PageProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    RoutedTypeSheet* self = routed_;
    if (self != nullptr) {
      switch (msg) {
        case WM_COMMAND:
          HandleItemCommand(self->state_, hwnd, LOWORD(wParam), HIWORD(wParam), 0, &self->descriptor_);
          return 0;
        case WM_HSCROLL:
        case WM_VSCROLL:
          HandleItemCommand(self->state_, hwnd, DWORD(GetDlgCtrlID(reinterpret_cast<HWND>(lParam))),
                            LOWORD(wParam), SHORT(HIWORD(wParam)), &self->descriptor_);
          return 0;
        default:
          break;
      }
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
  static inline RoutedTypeSheet* routed_ = nullptr;
};

}  // namespace uicore::test
