// An installed printer whose settings name it, with the services behind the pages'
// buttons installed; events reach them through the job-settings handlers.
#pragma once

#include "ButtonServices.h"
#include "UiFixture.h"
#include "mdlib/SettingsBlocks.h"

class PrinterWithButtons : public InstalledPrinter {
 protected:
  void SetUp() override {
    InstalledPrinter::SetUp();
    if (HasFatalFailure()) return;
    inst_ = Instance();
    ASSERT_NE(inst_, nullptr);
    settings_ = Settings(inst_);
    WriteWideField(QZ_FIELD(DsOf(settings_.data()), dmDeviceName), kPrinter);  // as the sheet's DEVMODE names it
    InstallButtonServices();
  }
  void TearDown() override {
    SetJobControlServices(nullptr);
    InstalledPrinter::TearDown();
  }
  LONG Send(LONG eventId, DWORD kind, HWND control, LONG_PTR* result = nullptr) {
    ControlEvent e{};
    e.lEventId = eventId;
    e.dwKind = kind;
    e.hwndControl = control;
    e.pSettings = settings_.data();
    const LONG answer = HandleJobControlEvent(nullptr, &e, inst_, settings_.data());
    if (result) *result = e.lResult;
    return answer;
  }

  DriverInstance* inst_ = nullptr;
  std::vector<BYTE> settings_;
};
