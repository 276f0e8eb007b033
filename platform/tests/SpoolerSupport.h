// Shared by the spooler tests: a machine with one printer registered.
#pragma once

#include <qz/platform.h>
#include <qz/spooler.h>
#include <winspool.h>

#include <gtest/gtest.h>

#include <string>

#include "TempRoot.h"

namespace qz::test {

// Registers one printer before a test body runs and gives tests short ways to describe and open
// further ones. A registration that fails in SetUp is fatal, so the body is skipped.
inline LPWSTR W(const char16_t* s) { return const_cast<LPWSTR>(s); }

class SpoolerTest : public MachineTest {
 protected:
  static constexpr const char16_t* kPrinter = u"Test Printer";
  static constexpr const char16_t* kModel = u"Test Model PS";

  void SetUp() override { ASSERT_TRUE(RegisterPrinter(Setup(kPrinter, u"TEST1:"))); }

  static PrinterSetup Setup(const char16_t* name, const char16_t* port) {
    PrinterSetup s;
    s.printerName = name;
    s.driverName = kModel;
    s.modelName = kModel;
    s.portName = port;
    return s;
  }

  // The check is not fatal: a failed open still returns h, so callers that depend on it test for
  // null.
  static HANDLE Open(const char16_t* name = kPrinter, ACCESS_MASK access = PRINTER_ALL_ACCESS) {
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, access};
    HANDLE h = nullptr;
    EXPECT_TRUE(OpenPrinterW(W(name), &h, &defaults)) << GetLastError();
    return h;
  }
};

}  // namespace qz::test
