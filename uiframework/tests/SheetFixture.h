// A stand-in property sheet for the core's window classes: a frame window carrying a
// SheetInfo ("QZ_PI_PS") and a page inside it that records what its controls send
// (WM_NOTIFY and WM_COMMAND) and answers notifications as the test says. The fake theme
// library can be put where LoadLibrary finds "UxTheme.dll".
#pragma once

#include <gtest/gtest.h>
#include <qz/user.h>
#include <windows.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ModuleState.h"
#include "PrivateHeap.h"
#include "SheetInfo.h"
#include "TempRoot.h"
#include "ThemeContext.h"

namespace uicore::test {

// The colour the fake theme library paints the parent background in.
inline constexpr COLORREF kThemedBackground = RGB(0x20, 0x60, 0xA0);

struct Sent {
  UINT msg;     // WM_NOTIFY or WM_COMMAND
  UINT code;    // the notification code (WM_COMMAND: the high word of wParam)
  UINT_PTR id;  // the control id
  HWND from;
  std::vector<BYTE> record;  // WM_NOTIFY: the whole record the control sent
};

class SheetFixture : public qz::test::MachineTest {
 protected:
  void SetUp() override {
    CreatePrivateHeap();
    current_ = this;
    RegisterOnce();
    frame_ = CreateWindowExW(0, u"QzTestFrame", u"Sheet", WS_POPUP | WS_VISIBLE, 0, 0, 400, 300, nullptr, nullptr,
                             nullptr, nullptr);
    page_ = CreateWindowExW(0, u"QzTestPage", u"", WS_CHILD | WS_VISIBLE, 0, 0, 400, 300, frame_, nullptr, nullptr,
                            nullptr);
    info_ = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(SheetInfo));
    {
      SheetInfoLock info(info_);
      info->dwSignature = kSheetInfoSignature;
      info->dwSize = kSheetInfoSize;
    }
    SetPropW(frame_, kSheetInfoProperty, info_);
  }
  void TearDown() override {
    if (info_ != nullptr) {
      {
        SheetInfoLock info(info_);
        DestroyThemeContext(info.get());
        DestroyRtlLayout(info->pRtlLayout);
      }
      RemovePropW(frame_, kSheetInfoProperty);
      GlobalFree(info_);
    }
    DestroyWindow(frame_);
    current_ = nullptr;
    DestroyPrivateHeap();
  }

  // Puts the fake theme library into the machine's system folder.
  void InstallThemeLibrary() {
    const std::string system = qz::HostPath(qz::SystemDirectory());
    std::filesystem::create_directories(system);
    std::filesystem::copy_file(qz::test::TestModuleDir() + "/QzFakeUxTheme.so", system + "/UxTheme.so",
                               std::filesystem::copy_options::overwrite_existing);
  }
  void SetLayout(RtlLayout* layout) {
    SheetInfoLock info(info_);
    info->pRtlLayout = layout;
  }

  static LRESULT CALLBACK PageProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    SheetFixture* self = current_;
    if (self != nullptr && (m == WM_NOTIFY || m == WM_COMMAND)) {
      Sent s{m, 0, 0, nullptr, {}};
      if (m == WM_COMMAND) {
        s.code = HIWORD(w);
        s.id = LOWORD(w);
        s.from = reinterpret_cast<HWND>(l);
      } else {
        const auto* hdr = reinterpret_cast<const NMHDR*>(l);
        s.code = hdr->code;
        s.id = hdr->idFrom;
        s.from = hdr->hwndFrom;
        s.record.assign(reinterpret_cast<const BYTE*>(l), reinterpret_cast<const BYTE*>(l) + self->recordSize_);
      }
      self->sent_.push_back(s);
      return self->answer_ ? self->answer_(s) : 1;
    }
    if (self != nullptr && m == WM_CTLCOLORLISTBOX && self->listBrush_ != nullptr)
      return reinterpret_cast<LRESULT>(self->listBrush_);
    return DefWindowProcW(h, m, w, l);
  }

  // What the page heard, and how it answers (1 when no answer is set).
  std::vector<Sent> sent_;
  std::function<LRESULT(const Sent&)> answer_;
  size_t recordSize_ = sizeof(NMHDR);
  HBRUSH listBrush_ = nullptr;  // the page's WM_CTLCOLORLISTBOX answer

  HWND frame_ = nullptr, page_ = nullptr;
  HGLOBAL info_ = nullptr;

 private:
  static void RegisterOnce() {
    WNDCLASSW wc{};
    if (!GetClassInfoW(nullptr, u"QzTestFrame", &wc)) {
      wc.lpfnWndProc = DefWindowProcW;
      wc.lpszClassName = u"QzTestFrame";
      wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
      RegisterClassW(&wc);
      wc.lpfnWndProc = PageProc;
      wc.lpszClassName = u"QzTestPage";
      RegisterClassW(&wc);
    }
  }
  static inline SheetFixture* current_ = nullptr;
};

}  // namespace uicore::test
