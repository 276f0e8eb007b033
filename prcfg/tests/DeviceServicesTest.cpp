// The department-code check and the tab-stock table against simulated devices.
#include <gtest/gtest.h>

#include <qz/platform.h>
#include <qz/spooler.h>

#include <cstring>
#include <deque>
#include <memory>

#include "DeviceServices.h"
#include "DeviceSimulator.h"
#include "TempRoot.h"
#include "TestRegistry.h"

namespace prcfg {
namespace {

using test::SnmpAgent;

// Department management on, codes listed, a model without the SET check; and a tab
// stock table of two rows followed by a sibling table.
const std::string kListDevice =
    ".2.3.50.1.2.3.1.3.1 string other-model\n"
    ".2.3.50.1.2.3.1.4.1 string 9.9\n"
    ".2.3.50.1.3.21.1.1.3.1 string 11111\n"
    ".2.3.50.1.3.21.1.1.3.2 string 22222\n"
    ".2.3.50.1.3.21.1.1.13.1 string 3\n"
    ".2.3.50.1.3.21.1.1.14.1 string 3\n"
    ".2.3.50.1.3.23.1.1.2.1 integer 1\n"
    ".2.3.50.1.3.23.1.1.2.2 integer 4\n"
    ".2.3.50.1.3.23.1.1.3.1 string Blank 5-tab\n"
    ".2.3.50.1.3.23.1.1.3.2 string Long name " + std::string(120, 'x') + "\n" +
    ".2.3.50.1.3.23.1.1.5.1 integer 5\n"
    ".2.3.50.1.3.23.1.1.5.2 integer 8\n"
    ".2.3.50.1.3.23.1.1.6.1 integer 61\n"
    ".2.3.50.1.3.23.1.1.6.2 integer 62\n"
    ".2.3.50.1.3.23.1.1.7.1 integer 71\n"
    ".2.3.50.1.3.23.1.1.7.2 integer 72\n"
    ".2.3.50.1.3.23.1.1.8.1 integer 81\n"
    ".2.3.50.1.3.23.1.1.8.2 integer 82\n"
    ".2.3.50.1.3.23.1.1.9.1 integer 13000\n"
    ".2.3.50.1.3.23.1.1.9.2 integer 12500\n"
    ".2.3.50.1.3.23.1.2.1.1 integer 99\n";

// Department management on, the model that checks a code by a SET.
const char* kSetDevice =
    ".2.3.50.1.2.3.1.3.1 string VQD2-RB7340\n"
    ".2.3.50.1.2.3.1.4.1 string 1.1.5.2\n"
    ".2.3.50.1.3.21.1.1.3.1 string 11111\n"
    ".2.3.50.1.3.21.1.1.3.2 string 22222\n"
    ".2.3.50.1.3.21.1.1.13.1 string 3\n"
    ".2.3.50.1.3.21.1.1.14.1 string 3\n"
    "accept .2.3.50.1.2.4.1.15.1.1 .2.3.50.1.3.21.1.1.3\n";

// Flag A on, flag B off.
const char* kOffDevice =
    ".2.3.50.1.3.21.1.1.13.1 string 2\n"
    ".2.3.50.1.3.21.1.1.14.1 string 3\n";

std::deque<const char*> gAnswers;  // nullptr: the user aborts
int gPrompts = 0;

// Plays the user at the code prompt. An empty queue aborts just like a nullptr entry, so a check
// that prompts more often than the script expects still ends. On abort the code buffer is left
// untouched.
int ScriptedPrompt(char* code) {
  ++gPrompts;
  if (gAnswers.empty()) return 0;
  const char* answer = gAnswers.front();
  gAnswers.pop_front();
  if (!answer) return 0;
  strcpy(code, answer);
  return 1;
}

// The three agents are shared by the whole suite because each one starts an snmpd process and
// waits until it answers. The tests switch between them by changing the port setting.
class DeviceServicesTest : public qz::test::MachineTest {
 protected:
  static void SetUpTestSuite() {
    list_ = std::make_unique<SnmpAgent>(kListDevice);
    set_ = std::make_unique<SnmpAgent>(kSetDevice);
    off_ = std::make_unique<SnmpAgent>(kOffDevice);
  }
  // Resetting here stops the daemons and removes their folders when the suite ends, rather than
  // during static destruction.
  static void TearDownTestSuite() {
    list_.reset();
    set_.reset();
    off_.reset();
  }
  void SetUp() override {
    // The agent's constructor cannot return a failure. Without snmpd or python3 on the machine,
    // each test of this fixture stops here.
    ASSERT_TRUE(list_->running() && set_->running() && off_->running());
    // The printer's Standard TCP/IP port names the loopback device.
    qz::PrinterSetup p;
    // Together with the registry value below, this makes "Office" lead to its port and the port to
    // 127.0.0.1. Which simulated device answers there is decided later, by UseForSessions.
    p.printerName = u"Office";
    p.driverName = u"QZ Test Driver";
    p.portName = u"IP_127.0.0.1";
    ASSERT_TRUE(qz::RegisterPrinter(p));
    test::SetRegText(HKEY_LOCAL_MACHINE, test::kTcpPorts + "IP_127.0.0.1", "IPAddress", "127.0.0.1");
    SetDepartmentCodePrompt(ScriptedPrompt);
    gAnswers.clear();
    gPrompts = 0;
    std::memset(code_, 0, sizeof(code_));
  }
  void TearDown() override { SetDepartmentCodePrompt(nullptr); }
  // Points the sessions at the device first, then runs the check. code_ is both input and output,
  // so afterwards it holds the last code the prompt supplied, or the original if nobody was asked.
  int Check(const SnmpAgent& device, const char* code, const SnmpCredentials& c = {1, "public", "", ""}) {
    device.UseForSessions();
    strcpy(code_, code);
    return IsValidDeptCode("Office", code_, c);
  }
  static std::unique_ptr<SnmpAgent> list_, set_, off_;
  char code_[256];
};
std::unique_ptr<SnmpAgent> DeviceServicesTest::list_, DeviceServicesTest::set_, DeviceServicesTest::off_;

// The check compares the code with the device's list and prompts again until one matches or the
// user aborts. For 99999 the script gives 33333, also unlisted, then 11111, which passes: two
// prompts, and code_ ends as 11111.
TEST_F(DeviceServicesTest, ListedCodesPassAndOthersArePromptedFor) {
  EXPECT_EQ(Check(*list_, "22222"), 1);
  EXPECT_EQ(gPrompts, 0);
  // Over v3 as well.
  EXPECT_EQ(Check(*list_, "11111", {3, "", test::kV3User, test::kV3Password}), 1);
  EXPECT_EQ(gPrompts, 0);

  gAnswers = {"33333", "11111"};
  EXPECT_EQ(Check(*list_, "99999"), 1);
  EXPECT_STREQ(code_, "11111");
  EXPECT_EQ(gPrompts, 2);

  gAnswers = {"44444", nullptr};
  EXPECT_EQ(Check(*list_, "99999"), 0);
  EXPECT_STREQ(code_, "44444");  // the code of the last prompt before the abort

  // Wrong v3 credentials: the device cannot be asked, the code goes unchecked.
  gPrompts = 0;
  EXPECT_EQ(Check(*list_, "99999", {3, "", test::kV3User, "notthepassword"}), 1);
  EXPECT_EQ(gPrompts, 0);
}

TEST_F(DeviceServicesTest, TheSetCheckModelJudgesTheCodeItself) {
  // Judging a code by a SET needs write access, and the simulated agent gives that to the
  // "private" community only.
  const SnmpCredentials writer{1, "private", "", ""};
  EXPECT_EQ(Check(*set_, "22222", writer), 1);
  EXPECT_EQ(gPrompts, 0);
  gAnswers = {"11111"};
  EXPECT_EQ(Check(*set_, "99999", writer), 1);
  EXPECT_STREQ(code_, "11111");
  EXPECT_EQ(gPrompts, 1);
  gAnswers = {nullptr};
  EXPECT_EQ(Check(*set_, "99999", writer), 0);
  // A community that may not set: every code is refused until the user aborts.
  gAnswers = {"22222", nullptr};
  // Check falls back to "public", which may only read. Both 11111 and 22222 are in the device's
  // list and are still refused, so on this model the list does not decide.
  EXPECT_EQ(Check(*set_, "11111"), 0);
}

TEST_F(DeviceServicesTest, UncheckedWhenManagementIsOffOrThereIsNoDevice) {
  // One of the two flags being off is enough to skip the check: 99999 passes with no prompt.
  EXPECT_EQ(Check(*off_, "99999"), 1);
  EXPECT_EQ(gPrompts, 0);
  // Check asks for "Office" every time, so the unknown printer needs a direct call with code_
  // filled by hand.
  strcpy(code_, "99999");
  EXPECT_EQ(IsValidDeptCode("No such printer", code_, {1, "public", "", ""}), 1);
  EXPECT_EQ(IsValidDeptCode("Office", code_, {2, "public", "", ""}), 1);  // no such SNMP version
  EXPECT_EQ(gPrompts, 0);
}

TEST_F(DeviceServicesTest, TabStockTable) {
  list_->UseForSessions();
  TabStockTable t = ReadTabStockTable("Office", {1, "public", "", ""});
  // A fatal assertion, as is the one on the row count, because the records are indexed below.
  ASSERT_TRUE(t.available);
  // The sibling table's entry follows straight after the last column; two records show that the
  // walk stops at the end of its own table.
  ASSERT_EQ(t.records.size(), 2u);
  // Set by the second row, whose stock type is 4.
  EXPECT_TRUE(t.hasType4);
  EXPECT_EQ(t.records[0].stockType, 1);
  EXPECT_STREQ(t.records[0].name, "Blank 5-tab");
  EXPECT_EQ(t.records[0].tabsPerBank, 5);
  EXPECT_EQ(t.records[0].column6, 61);
  EXPECT_EQ(t.records[0].column7, 71);
  EXPECT_EQ(t.records[0].column8, 81);
  EXPECT_EQ(t.records[0].defaultShift, 13000);
  EXPECT_EQ(t.records[1].defaultShift, 12500);
  // The stored name has 130 characters, 10 from "Long name " and 120 more, and is cut to 99.
  EXPECT_EQ(strlen(t.records[1].name), 99u);

  // A device without the table: the message, and the built-in list stands in.
  std::vector<std::string> shown;
  // Records each message box and answers OK at once, so nothing waits for a user. The lambda holds
  // a reference to a local, so the responder has to be removed before the test returns.
  qz::SetMessageBoxResponder([&](std::u16string_view text, std::u16string_view caption, UINT) {
    shown.push_back(qz::Narrow(caption) + ": " + qz::Narrow(text));
    return IDOK;
  });
  off_->UseForSessions();
  t = ReadTabStockTable("Office", {1, "public", "", ""});
  EXPECT_FALSE(t.available);
  EXPECT_TRUE(t.records.empty());
  t = ReadTabStockTable("No such printer", {1, "public", "", ""});
  EXPECT_FALSE(t.available);
  qz::SetMessageBoxResponder(nullptr);
  // A device without the table and a printer without a device give the same message, once each.
  EXPECT_EQ(shown, (std::vector<std::string>(2, "Error: Could not connect to the QZ1020 device.")));
}

TEST(FirmwareTest, ComparedNumberByNumber) {
  struct Case {
    const char* version;
    int atLeast;
  } cases[] = {{"1.1.5.2", 1}, {"1.1.10.0", 1}, {"1.2", 1},   {"2", 1},      {"1.1.5.1", 0},
               {"1.1.4.9", 0}, {"", 0},         {"1.1.5.2x", 1}, {"1.1.5", 0}, {"+1.1.6", 1}, {"a.1", 0}};
  for (const auto& c : cases) EXPECT_EQ(IsFirmwareAtLeast(c.version), c.atLeast) << c.version;
}

}  // namespace
}  // namespace prcfg
