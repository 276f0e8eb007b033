// Test support: the printer's UI-side instance with a copy of the UI core's function
// table the test may change, the printer's settings and the message boxes shown.
#pragma once

#include <qz/platform.h>

#include <string>
#include <vector>

#include "JobControls.h"
#include "PrintProfiles.h"
#include "UiFixture.h"

class InstanceFixture : public InstalledPrinter {
 protected:
  void SetUp() override {
    InstalledPrinter::SetUp();
    if (HasFatalFailure()) return;
    inst_ = Instance();
    ASSERT_NE(inst_, nullptr);
    ASSERT_NE(inst_->pUiFuncTable, nullptr);
    core_ = inst_->pUiFuncTable;
    table_ = *core_;
    inst_->pUiFuncTable = &table_;
    settings_ = Settings(inst_);
    LoadUiString(inst_->hLanguage, 0, nullptr, 0);
    qz::SetMessageBoxResponder([this](std::u16string_view text, std::u16string_view caption, UINT) {
      messages_.push_back(qz::Narrow(caption) + "|" + qz::Narrow(text));
      return answer_;
    });
  }
  void TearDown() override {
    qz::SetMessageBoxResponder(nullptr);
    if (inst_) inst_->pUiFuncTable = core_;
    InstalledPrinter::TearDown();
  }
  DocumentSettingsBlock* Ds() { return DsOf(settings_.data()); }
  PrinterSettingsBlock* Ps() { return PsOf(inst_, settings_.data()); }
  SessionSettingsBlock* Ss() { return SsOf(inst_, settings_.data()); }

  DriverInstance* inst_ = nullptr;
  UiFuncTable* core_ = nullptr;
  UiFuncTable table_{};
  std::vector<BYTE> settings_;
  std::vector<std::string> messages_;  // "caption|text"
  int answer_ = IDOK;                   // what the message boxes answer
};
