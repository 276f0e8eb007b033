// The core's forwarders against the printer UI DLL's own service table, on a session
// record filled in by hand.
#include "ServiceBridge.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "UiSession.h"
#include "mdlib/DriverInstance.h"
#include "mdlib/Settings.h"

UiServiceTable* WINAPI GetUiServiceTable();  // the UI DLL's table

namespace {

using namespace uicore;

class Bridge : public ::testing::Test {
 protected:
  void SetUp() override {
    inst_.dwOffsetPS = kPrinterBlockOffset;
    inst_.dwOffsetSS = kSessionBlockOffset;
    inst_.dwSettingsSize = kSettingsBufferSize;
    working_.assign(kSettingsBufferSize, 0);
    committed_.assign(kSettingsBufferSize, 0);
    session_.pInstance = &inst_;
    session_.pWorking = working_.data();
    session_.cbSettings = kSettingsBufferSize;
  }
  void Put(std::vector<BYTE>& buf, size_t sessionOffset, INT32 v) {
    std::memcpy(buf.data() + kSessionBlockOffset + sessionOffset, &v, 4);
  }
  static INT32 Session(size_t offset) { return static_cast<INT32>(0xC000 | offset); }

  const Services* t_ = GetUiServiceTable();
  DriverInstance inst_{};
  UiSession session_{};
  std::vector<BYTE> working_, committed_;
};

TEST_F(Bridge, ConditionsRunOnTheRightBuffers) {
  // "the value at 400 differs between the two buffers".
  const std::vector<INT32> differs = {OpUseB, Session(400), OpUseA, Session(400), OpNe, OpEnd};
  Put(working_, 400, 5);
  Put(committed_, 400, 3);
  EXPECT_TRUE(EvaluateCondition(t_, &session_, differs.data(), working_.data(), committed_.data()));
  Put(committed_, 400, 5);
  EXPECT_FALSE(EvaluateCondition(t_, &session_, differs.data(), working_.data(), committed_.data()));

  // Before a sheet state exists the client's working settings are both buffers.
  Put(committed_, 400, 3);
  EXPECT_EQ(EvaluatePageCondition(t_, &session_, differs.data()), 0);
  const std::vector<INT32> isSeven = {Session(400), 7, OpEq, OpEnd};
  EXPECT_EQ(EvaluatePageCondition(t_, &session_, isSeven.data()), 0);
  Put(working_, 400, 7);
  EXPECT_EQ(EvaluatePageCondition(t_, &session_, isSeven.data()), 1);

  // 0 and -1 hold without asking the client; nothing is asked without a table.
  const std::vector<INT32> never = {1, 0, OpEq, OpEnd};
  for (LONG_PTR sentinel : {LONG_PTR(0), LONG_PTR(-1)})
    EXPECT_TRUE(EvaluateCondition(nullptr, nullptr, reinterpret_cast<const ConditionScript*>(sentinel), nullptr,
                                  nullptr));
  EXPECT_FALSE(EvaluateCondition(t_, &session_, never.data(), working_.data(), committed_.data()));
  EXPECT_EQ(EvaluatePageCondition(nullptr, &session_, isSeven.data()), 0);
  EXPECT_EQ(EvaluateScript(nullptr, &session_, isSeven.data(), working_.data(), nullptr, 0), 0);
}

TEST_F(Bridge, EngineServicesFetchTheInstanceEveryCall) {
  const std::vector<INT32> offsetCheck = {Session(20), 1, OpEq, OpEnd};
  Put(working_, 20, 1);
  EXPECT_EQ(EvaluateScript(t_, &session_, offsetCheck.data(), working_.data(), nullptr, 0), 1);
  // A new instance with its session block elsewhere is seen at once.
  DriverInstance other = inst_;
  other.dwOffsetSS = kSessionBlockOffset + 8;
  session_.pInstance = &other;
  EXPECT_EQ(EvaluateScript(t_, &session_, offsetCheck.data(), working_.data(), nullptr, 0), 0);
  Put(working_, 28, 1);
  EXPECT_EQ(EvaluateScript(t_, &session_, offsetCheck.data(), working_.data(), nullptr, 0), 1);

  // Without a table: the option hook allows, the feature and defaults questions say no.
  LONG out = 0;
  EXPECT_TRUE(QueryOptionHook(nullptr, &session_, working_.data(), 3, &out));
  EXPECT_EQ(QueryFeatureValue(nullptr, &session_, working_.data(), 1, 2), 0);
  EXPECT_FALSE(HasRestoreDefaults(nullptr, &session_));
  EXPECT_FALSE(HasRestoreDefaults(t_, &session_));  // an instance without a refill function
  const DWORD none[] = {0};
  RestoreDefaultSettings(nullptr, &session_, working_.data(), none);
  // Layout queries outside their shape ask nothing.
  EXPECT_EQ(QueryLayout(t_, &session_, kIsPaperSizeAllowed, working_.data()), 0);
  EXPECT_EQ(QueryLayoutLocation(t_, &session_, kIsPortrait), 0);
}

TEST_F(Bridge, SheetServicesReadAndSetTheSession) {
  WCHAR printer[] = u"Office Printer";
  WCHAR caption[] = u"Office Printer Properties";
  BYTE defaults[4] = {};
  session_.pszPrinterName = printer;
  session_.pszSheetCaption = caption;
  session_.pDefaults = defaults;
  session_.cbDevmode = 1234;
  session_.dwOffsetSS = kSessionBlockOffset;
  session_.dwPSBase = 11;
  session_.dwSSBase = 22;
  session_.fDocumentSheet = TRUE;
  session_.uCodePage = 1256;

  EXPECT_EQ(GetDriverContext(t_, &session_), &inst_);
  EXPECT_EQ(GetPrinterDisplayName(t_, &session_), printer);
  EXPECT_EQ(GetSheetCaption(t_, &session_), caption);
  EXPECT_EQ(GetWorkingSettings(t_, &session_), working_.data());
  EXPECT_EQ(GetDefaultSettingsBuffer(t_, &session_), defaults);
  EXPECT_EQ(GetDevModeSize(t_, &session_), 1234u);
  EXPECT_EQ(GetSSBlockOffset(t_, &session_), kSessionBlockOffset);
  EXPECT_EQ(GetSettingsBufferSize(t_, &session_), kSettingsBufferSize);
  EXPECT_EQ(GetPSBlockBase(t_, &session_), 11u);
  EXPECT_EQ(GetSSBlockBase(t_, &session_), 22u);
  EXPECT_TRUE(IsDocumentSheet(t_, &session_));
  EXPECT_FALSE(IsDeviceSheet(t_, &session_));
  EXPECT_TRUE(IsRightToLeft(t_, &session_));
  EXPECT_FALSE(HasComPropSheet(t_, &session_));
  EXPECT_EQ(GetPageTable(t_, &session_), nullptr);  // the hand-made instance has no model

  int list = 0;
  SetExtraPageList(t_, &session_, &list);
  SetExtraPageCount(t_, &session_, 3);
  SetReportedPageCount(t_, &session_, 5);
  SetSheetAccepted(t_, &session_, 1);
  EXPECT_EQ(GetExtraPageList(t_, &session_), &list);
  EXPECT_EQ(GetExtraPageCount(t_, &session_), 3);
  EXPECT_EQ(GetReportedPageCount(t_, &session_), 5);
  EXPECT_EQ(session_.lAccepted, 1);

  EXPECT_FALSE(IsUpdating(t_, &session_));
  ChangeUpdateNesting(t_, &session_, TRUE);
  EXPECT_TRUE(IsUpdating(t_, &session_));
  ChangeUpdateNesting(t_, &session_, FALSE);
  EXPECT_FALSE(IsUpdating(t_, &session_));

  // Without a table every question has the empty answer and the per-printer integer its default.
  EXPECT_EQ(GetDriverContext(nullptr, &session_), nullptr);
  EXPECT_EQ(GetSettingsBufferSize(nullptr, &session_), 0u);
  EXPECT_EQ(GetPrinterIntValue(nullptr, printer, u"Popup", 7), 7);
  EXPECT_FALSE(SetPrinterIntValue(nullptr, printer, u"Popup", 1));
}

}  // namespace
