// The prompts module loaded on a fresh machine, and a scripted person who answers its
// dialogs: one step per dialog shown, in order (a dialog without a step is left
// alone and hears Cancel), and every message box seen as "caption|text".
#pragma once

#include <gtest/gtest.h>

#include <qz/platform.h>
#include <qz/user.h>
#include <windows.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "TempRoot.h"

namespace prcfg::test {

struct Person {
  std::deque<std::function<void(HWND)>> steps;
  std::vector<std::string> messages;
};

inline Person*& CurrentPerson() {
  static Person* person = nullptr;
  return person;
}

inline std::string ItemText(HWND dialog, int id) {
  WCHAR text[512] = {};
  GetDlgItemTextW(dialog, id, text, 512);
  return qz::Narrow(text);
}

inline std::string WindowText(HWND h) {
  WCHAR text[256] = {};
  GetWindowTextW(h, text, 256);
  return qz::Narrow(text);
}

// Typed at the control, over what it held.
inline void Type(HWND dialog, int id, const std::u16string& text) {
  SendMessageW(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(dialog, id)), TRUE);
  SendMessageW(GetDlgItem(dialog, id), EM_SETSEL, 0, -1);
  qz::user::TypeText(text);
}

inline void Click(HWND dialog, int id) { qz::user::ClickWindow(GetDlgItem(dialog, id)); }

// Presses a button whatever its state, as Enter or an accelerator would reach the
// dialog's handler.
inline void Command(HWND dialog, int id) {
  SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

class PromptModuleTest : public qz::test::MachineTest {
 protected:
  void SetUp() override {
    module_ = LoadLibraryW(qz::test::DeliverablePath(u"QZ2PrCfg.DLL").c_str());
    ASSERT_NE(module_, nullptr);
    CurrentPerson() = &person_;
    qz::user::SetDialogResponder([](HWND dialog) {
      Person* person = CurrentPerson();
      if (person->steps.empty()) return;
      auto step = std::move(person->steps.front());
      person->steps.pop_front();
      step(dialog);
    });
    qz::SetMessageBoxResponder([](std::u16string_view text, std::u16string_view caption, UINT) {
      CurrentPerson()->messages.push_back(qz::Narrow(caption) + "|" + qz::Narrow(text));
      return IDOK;
    });
  }
  void TearDown() override {
    qz::user::SetDialogResponder(nullptr);
    qz::SetMessageBoxResponder(nullptr);
    CurrentPerson() = nullptr;
    if (module_) FreeLibrary(module_);
  }
  template <typename F>
  F Bind(const char* name) {
    auto f = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
    EXPECT_NE(f, nullptr) << name;
    return f;
  }
  void Then(std::function<void(HWND)> step) { person_.steps.push_back(std::move(step)); }

  HMODULE module_ = nullptr;
  Person person_;
};

// The caption the prompts' message boxes carry, with the separator.
inline const std::string kCaption = "QUMBERA q-LAMBRA340-460|";

}  // namespace prcfg::test
