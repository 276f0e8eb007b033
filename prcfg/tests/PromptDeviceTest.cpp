// The prompts that talk to the device, through the module's exports: the folder
// login against a loopback login peer, and the department-code prompt that the
// check runs when the simulated device refuses a code.
#include <gtest/gtest.h>

#include <qz/platform.h>
#include <qz/spooler.h>
#include <qz/user.h>
#include <windows.h>

#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DeviceSimulator.h"
#include "ScriptedPerson.h"
#include "TestRegistry.h"

namespace prcfg {
namespace {

// Runs the folder login, the department-code check and the tab dialogs against servers on the
// loopback address. A test queues a script with Then and calls the export; the export opens its
// dialog, and the script plays the person in it, so it has to be queued before the call. A dialog
// without a script ends as cancelled. A simulated device is reached only after UseForLogin or
// UseForSessions has stored its port in the settings. Outcomes are read from the caller's buffers,
// from the messages the scripted person collected and, for the login, from the request the peer
// recorded.
typedef int(WINAPI* PFN_FolderLogin)(char*, char*, const char*, void*, int);
// Differs from the form above in taking its last argument by address.
typedef int(WINAPI* PFN_FolderLogin16)(char*, char*, const char*, void*, int*);
// Arguments in order: mode, page list out, stock, cassette and shift (each in and out), page list
// in, printer name, then the SNMP access values.
typedef int(WINAPI* PFN_TabPrinting)(DWORD, char*, int*, int*, char*, char*, char*, int, char*, char*, char*);
typedef int(WINAPI* PFN_IsValidDeptCode)(unsigned char*, unsigned char*, int, unsigned char*, unsigned char*,
                                         unsigned char*);

using test::Click;
using test::ItemText;
using test::Type;
using test::WindowText;

// The prompts module with a printer whose Standard TCP/IP port names the loopback device.
class PromptDeviceTest : public test::PromptModuleTest {
 protected:
  void SetUp() override {
    PromptModuleTest::SetUp();
    qz::PrinterSetup p;
    p.printerName = u"Office";
    p.driverName = u"QZ Test Driver";
    p.portName = u"IP_127.0.0.1";
    ASSERT_TRUE(qz::RegisterPrinter(p));
    test::SetRegText(HKEY_LOCAL_MACHINE, test::kTcpPorts + "IP_127.0.0.1", "IPAddress", "127.0.0.1");
  }
};

const std::string& kCaption = test::kCaption;

TEST_F(PromptDeviceTest, FolderLoginAtTheDevice) {
  // A ReturnValue of 0 is the device's refusal; the second half of the test answers 1 and is let
  // in.
  test::LoginPeer refusing({"<ReturnValue>0</ReturnValue>"});
  refusing.UseForLogin();
  auto login = Bind<PFN_FolderLogin>("_IsVettamoUser@20");
  char user[256] = "u", password[256] = "p";
  Then([](HWND d) {
    EXPECT_EQ(SendMessageW(GetDlgItem(d, 4004), EM_GETPASSWORDCHAR, 0, 0), LRESULT(u'*'));
    // The caller's "u" is not carried into the field, so this click fails on an empty name and
    // sends nothing to the device.
    qz::user::ClickWindow(GetDlgItem(d, 4008));  // no user name yet
    Type(d, 4001, u"anna");
    Type(d, 4004, u"secret");
    // Enter in a dialog arrives as IDOK whatever button is shown. The login button is 4008, so
    // IDOK must neither close the dialog nor send a request.
    SendMessageW(d, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);  // Enter: nothing happens
    EXPECT_TRUE(IsWindow(d));
    qz::user::ClickWindow(GetDlgItem(d, 4008));  // refused
    // A refusal keeps the dialog open for another try; only the cancel below ends it, and the
    // buffers stay as they were.
    EXPECT_EQ(WindowText(d), "ZephyrixComposer Login");
    qz::user::ClickWindow(GetDlgItem(d, IDCANCEL));
  });
  EXPECT_EQ(login(user, password, "Office", nullptr, 2), 0);
  EXPECT_STREQ(user, "u");
  ASSERT_EQ(person_.messages.size(), 2u);
  EXPECT_EQ(person_.messages[0], kCaption + "Please enter a valid username.");
  EXPECT_EQ(person_.messages[1], kCaption + "Please login as an 'Administrator' to access this folder.");
  auto requests = refusing.Requests();
  ASSERT_EQ(requests.size(), 1u);  // Enter sent nothing
  // The request is eight decimal digits of length, then the text. The text has 41 + 25 + 27 = 93
  // characters, and the terminating zero is sent and counted, which makes 94.
  EXPECT_EQ(requests[0],
            std::string("00000094<Request>ValidateUserPriveledge</Request><UserName>anna</UserName>"
                        "<Password>secret</Password>") +
                '\0');

  test::LoginPeer welcoming({"<ReturnValue>1</ReturnValue>"});
  // The new peer listens on a port of its own, so the setting has to be written again.
  welcoming.UseForLogin();
  person_.messages.clear();
  Then([](HWND d) {
    Type(d, 4001, u"anna");
    Type(d, 4004, u"secret");
    qz::user::ClickWindow(GetDlgItem(d, 4008));
  });
  EXPECT_EQ(login(user, password, "Office", nullptr, 1), 1);
  // Only an accepted login copies the typed name and password into the caller's buffers.
  EXPECT_STREQ(user, "anna");
  EXPECT_STREQ(password, "secret");
  EXPECT_TRUE(person_.messages.empty());
}

TEST_F(PromptDeviceTest, FolderLoginCancelledLeavesTheBuffers) {
  // A printer the spooler does not know still names a device to try: the dialog
  // opens, and nobody answers it.
  char user[256] = "u", password[256] = "p";
  int folder = 1;
  EXPECT_EQ(Bind<PFN_FolderLogin>("_IsVettamoUser@20")(user, password, "Nowhere", nullptr, 1), 0);
  EXPECT_EQ(Bind<PFN_FolderLogin16>("_IsVettamoUser16@20")(user, password, "Nowhere", nullptr, &folder), 0);
  // Checked after both calls, so neither form may write to the buffers when the dialog is
  // cancelled.
  EXPECT_STREQ(user, "u");
  EXPECT_STREQ(password, "p");
}

TEST_F(PromptDeviceTest, TheDeviceRefusesACodeAndTheUserTypesAnother) {
  // Each data line is an object identifier, a type and a value. The device lists the codes 11111
  // and 22222, so 99999 and 12345 are refused and bring up the prompt.
  test::SnmpAgent device(
      ".2.3.50.1.2.3.1.3.1 string other-model\n"
      ".2.3.50.1.2.3.1.4.1 string 9.9\n"
      ".2.3.50.1.3.21.1.1.3.1 string 11111\n"
      ".2.3.50.1.3.21.1.1.3.2 string 22222\n"
      ".2.3.50.1.3.21.1.1.13.1 string 3\n"
      ".2.3.50.1.3.21.1.1.14.1 string 3\n");
  // Without a reachable device the check lets a code through unchecked and no prompt would open,
  // so going on would only produce misleading failures.
  ASSERT_TRUE(device.running());
  device.UseForSessions();
  auto check = Bind<PFN_IsValidDeptCode>("IsValidDeptCode");
  unsigned char printer[] = "Office", community[] = "public";
  unsigned char code[256] = "99999";
  Then([](HWND d) {
    EXPECT_EQ(WindowText(d), "Invalid Department Code");
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(d, IDOK)));  // the refused code has 5 characters
    Type(d, 4003, u"22222");
    qz::user::ClickWindow(GetDlgItem(d, IDOK));
  });
  EXPECT_EQ(check(printer, code, 1, community, nullptr, nullptr), 1);
  // The code buffer is in and out: the caller goes on with the code that was typed, not the one
  // that was refused.
  EXPECT_STREQ(reinterpret_cast<char*>(code), "22222");
  // Aborting the prompt stops the job.
  Then([](HWND d) { qz::user::ClickWindow(GetDlgItem(d, IDCANCEL)); });
  unsigned char wrong[256] = "12345";
  // 12345 is not in the device's list either. Cancelling gives 0 and leaves the refused code in
  // the buffer.
  EXPECT_EQ(check(printer, wrong, 1, community, nullptr, nullptr), 0);
  EXPECT_STREQ(reinterpret_cast<char*>(wrong), "12345");
}


// ------------------------------------------------------------ tab printing

std::string ComboText(HWND d, int id) {
  HWND combo = GetDlgItem(d, id);
  int index = int(SendMessageW(combo, CB_GETCURSEL, 0, 0));
  // CB_GETCURSEL gives a negative value when nothing is selected; asking for the text of that
  // index would fail.
  if (index < 0) return "";
  WCHAR text[256] = {};
  // CB_GETLBTEXT is not told the size of the buffer, so 256 characters must stay enough for the
  // longest stock name.
  SendMessageW(combo, CB_GETLBTEXT, WPARAM(index), reinterpret_cast<LPARAM>(text));
  return qz::Narrow(text);
}

void Choose(HWND d, int id, int index) {
  HWND combo = GetDlgItem(d, id);
  SendMessageW(combo, CB_SETCURSEL, WPARAM(index), 0);
  // CB_SETCURSEL does not notify the parent. Without this message the dialog would show the new
  // entry but not react to it.
  SendMessageW(d, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(combo));
}

std::string Item(HWND d, int id) { return ItemText(d, id); }

// Rows count from 0 here, while the labels in the dialog count from 1.
void Page(HWND d, int row, const char16_t* page) { SetDlgItemTextW(d, 7001 + row, page); }

// What one call hands back. Stock, cassette and shift start with the values passed in, so an
// unchanged field means that the export kept it.
struct TabCall {
  int result = 0;
  std::string pagesOut;
  int stock = 0, cassette = 0;
  std::string shift;
};

class TabPrintingTest : public PromptDeviceTest {
 protected:
  // The default printer is unknown to the spooler, so the dialogs fall back to the built-in stocks
  // and report that no device was reached.
  TabCall Run(DWORD mode, const char* pagesIn, const char* shift, int stock = 0, int cassette = 1,
              const char* printer = "Nowhere") {
    auto tab = Bind<PFN_TabPrinting>("TabPrinting");
    char out[512];
    // Marks the buffer, so that a mode which writes no page list can be told from one that writes
    // an empty list.
    std::strcpy(out, "untouched");
    char shiftText[40] = {};
    // The buffer is zeroed and one byte is held back, so the text stays terminated even if it is
    // cut.
    std::strncpy(shiftText, shift, sizeof shiftText - 1);
    // The export takes char pointers that are not const, so it gets writable copies instead of the
    // literals.
    std::vector<char> in(pagesIn, pagesIn + std::strlen(pagesIn) + 1);
    std::vector<char> name(printer, printer + std::strlen(printer) + 1);
    char community[] = "public";
    TabCall call;
    call.stock = stock;
    call.cassette = cassette;
    call.result = tab(mode, out, &call.stock, &call.cassette, shiftText, in.data(), name.data(), 1, community,
                      nullptr, nullptr);
    call.pagesOut = out;
    call.shift = shiftText;
    return call;
  }
};

// The first message of a run without a device. Tests using the default printer therefore look for
// their own message at index 1, while those with a simulated device expect no message.
const std::string kNoDevice = "Error|Could not connect to the QZ1020 device.";

TEST_F(TabPrintingTest, PrimaryDialogWithTheBuiltInStocks) {
  Then([](HWND d) {
    EXPECT_EQ(WindowText(d), "Primary Tab Dialog");
    EXPECT_EQ(SendMessageW(GetDlgItem(d, 1003), CB_GETCOUNT, 0, 0), 5);
    EXPECT_EQ(ComboText(d, 1003), "Blanks-USA Copy Tabs, (8-tab banks) LT+1/2 Tab");  // mode 1 keeps index 1
    EXPECT_EQ(ComboText(d, 1024), "Bypass Feeder");
    // The unit comes from the incoming shift text, "0.507in".
    EXPECT_EQ(ComboText(d, 4112), "inches");
    EXPECT_EQ(Item(d, 4110), "0.507");
    EXPECT_EQ(Item(d, 4111), "( 0.0 - 1.19 inches )");
    Choose(d, 4112, 0);
    // This is not a plain conversion, as 0.507 inches would be 12.878 mm: the default of one unit
    // becomes the default of the other. In the same way the limit of 30 mm turns into 1.190
    // inches, not 1.181.
    EXPECT_EQ(Item(d, 4110), "13.000");
    EXPECT_EQ(Item(d, 4111), "( 0.0 - 30.0 mm )");
    SetDlgItemTextW(d, 4110, u"30");
    Choose(d, 4112, 1);
    EXPECT_EQ(Item(d, 4110), "1.190");
    Choose(d, 4112, 0);
    EXPECT_EQ(Item(d, 4110), "30.000");
    SetDlgItemTextW(d, 4110, u"1a");  // not a number: the unit's default
    // Read back without leaving the field or pressing OK, so the correction happens as the text
    // changes.
    EXPECT_EQ(Item(d, 4110), "13.000");
    SetDlgItemTextW(d, 4110, u"1.2.3");
    EXPECT_EQ(Item(d, 4110), "13.000");
    SetDlgItemTextW(d, 4110, u"12.5");
    qz::user::ClickWindow(GetDlgItem(d, IDOK));
  });
  TabCall call = Run(1, "", "0.507in,13000.000", 1, 1);
  EXPECT_EQ(call.result, 1);
  EXPECT_EQ(call.pagesOut, "untouched");  // the primary dialog writes no page list
  // The shift is written twice: as shown with its unit, and in thousandths of a millimetre, 12.5 x
  // 1000 = 12500.000.
  EXPECT_EQ(call.shift, "12.500mm,12500.000");
  EXPECT_EQ(call.stock, 1);
  EXPECT_EQ(call.cassette, 1);
  ASSERT_FALSE(person_.messages.empty());
  EXPECT_EQ(person_.messages[0], kNoDevice);

  // Both runs pass stock 1, yet modes 2 and 3 each preselect a stock of their own. "2in" lies
  // above the 1.19 limit, so the inch default is shown; an empty shift gives the millimetre
  // default.
  struct Case {
    DWORD mode;
    const char* shift;
    const char* stock;
    const char* shown;
  } cases[] = {
      {2, "2in", "KOKUYO A4-S (5-tab banks)", "0.507"},
      {3, "", "Blanks-USA Copy Tabs, (5-tab banks) LT+1/2 Tab", "13.000"},
  };
  for (const Case& c : cases) {
    Then([c](HWND d) {
      EXPECT_EQ(ComboText(d, 1003), c.stock);
      EXPECT_EQ(Item(d, 4110), c.shown);
      // Unlike "1a", an empty field is not replaced by the default while typing, so it reaches OK
      // and is refused there.
      SetDlgItemTextW(d, 4110, u"");
      qz::user::ClickWindow(GetDlgItem(d, IDOK));  // empty: Invalid Value, still open
      EXPECT_TRUE(IsWindow(d));
      qz::user::ClickWindow(GetDlgItem(d, IDCANCEL));
    });
    person_.messages.clear();
    Run(c.mode, "", c.shift, 1, 0);
    ASSERT_EQ(person_.messages.size(), 2u);
    EXPECT_EQ(person_.messages[1], "Error|Invalid Value");
  }
}

TEST_F(TabPrintingTest, IncomingPagesAndCancel) {
  Then([](HWND d) {
    EXPECT_EQ(WindowText(d), "Tab Printing");
    EXPECT_EQ(Item(d, 7001), "3");
    EXPECT_EQ(ComboText(d, 8001), "Insert Before");
    EXPECT_EQ(Item(d, 7002), "5");
    EXPECT_EQ(ComboText(d, 8002), "Use For");
    EXPECT_EQ(Item(d, 7003), "7");
    EXPECT_EQ(ComboText(d, 8003), "Insert Before");
    EXPECT_EQ(Item(d, 4108), "5");  // the 5-tab stock
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(d, 4108)));
    EXPECT_EQ(Item(d, 4087), "Tab 1");
    EXPECT_EQ(Item(d, 4088), "Tab 2");
    EXPECT_EQ(Item(d, 4089), "Tab 3");
    EXPECT_EQ(Item(d, 10001), "Bank 1");
    EXPECT_TRUE(IsWindowVisible(GetDlgItem(d, 10001)));
    // Three entries fit into the first bank of five, so only one bank label is shown.
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(d, 10002)));
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(d, 10003)));
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(d, 7004)));  // the first empty row
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(d, 7005)));
    Page(d, 0, u"12");
    qz::user::ClickWindow(GetDlgItem(d, IDCANCEL));
  });
  TabCall call = Run(0, "3I,5,7I", "", 0, 0);
  // Cancel hands back the incoming list without the 12 typed into the first row. The output buffer
  // is still written, and an empty incoming shift comes back as the default.
  EXPECT_EQ(call.pagesOut, "3I,5,7I");
  EXPECT_EQ(call.shift, "13.000mm,13000.000");
}

TEST_F(TabPrintingTest, PagesAreSortedAndGapsClosed) {
  struct Case {
    std::vector<const char16_t*> pages;
    int changedRow;
    const char16_t* changedTo;
    std::string out;
    std::string warning;
  } cases[] = {
      {{u"3", u"5", u"7"}, 0, u"9", "5I,7I,9I", "Warning|Page numbers sorted"},
      {{u"3", u"4", u"5"}, 1, u"", "3I,5I", "Warning|1 Page numbers left blank"},
  };
  for (const Case& c : cases) {
    Then([c](HWND d) {
      for (size_t i = 0; i < c.pages.size(); ++i) {
        // A row opens only once the one before it is filled, so the pages go in from the top, and
        // a gap can only come from clearing a row afterwards.
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(d, 7001 + int(i))));
        Page(d, int(i), c.pages[i]);
      }
      Page(d, c.changedRow, c.changedTo);
      qz::user::ClickWindow(GetDlgItem(d, IDOK));
    });
    person_.messages.clear();
    TabCall call = Run(0, "", "", 0, 0);
    EXPECT_EQ(call.pagesOut, c.out);
    ASSERT_EQ(person_.messages.size(), 2u);
    EXPECT_EQ(person_.messages[1], c.warning);
  }
}

TEST_F(TabPrintingTest, TabsPerBankFollowTheStock) {
  std::string many;
  // 85 entries, five more than the dialog keeps, and with a trailing comma that must not count as
  // another entry.
  for (int i = 1; i <= 85; ++i) many += std::to_string(i) + "I,";
  Then([](HWND d) {
    EXPECT_EQ(Item(d, 7008), "8");
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(d, 4018)));  // more than 7 entries
    Choose(d, 1003, 1);  // 8-tab banks
    EXPECT_EQ(Item(d, 4108), "8");
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(d, 4108)));
    Choose(d, 1003, 4);  // Custom Tab
    EXPECT_EQ(Item(d, 4108), "5");
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(d, 4108)));
    SetDlgItemTextW(d, 4108, u"14");
    EXPECT_EQ(Item(d, 4088), "Tab 2");
    Choose(d, 1003, 1);  // 14 is the custom marker: the edit stays open with 5
    EXPECT_EQ(Item(d, 4108), "5");
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(d, 4108)));
    // Scrolling shows the next block of eight.
    SendMessageW(d, WM_VSCROLL, MAKEWPARAM(SB_LINEDOWN, 0), reinterpret_cast<LPARAM>(GetDlgItem(d, 4018)));
    // One line down moves a whole block of eight, so the first row now shows entry 8, counted from
    // 0. With 5 tabs a bank, 8 / 5 = 1 remainder 3, which gives Bank 2 and Tab 4.
    EXPECT_EQ(Item(d, 7001), "9");
    EXPECT_EQ(Item(d, 4087), "Tab 4");  // entry 8 with 5 tabs a bank
    EXPECT_EQ(Item(d, 10001), "Bank 2");
    SetDlgItemTextW(d, 4108, u"0");
    qz::user::ClickWindow(GetDlgItem(d, IDOK));  // 0 tabs a bank: Invalid Value
    EXPECT_TRUE(IsWindow(d));
    SetDlgItemTextW(d, 4108, u"8");
    qz::user::ClickWindow(GetDlgItem(d, IDOK));
  });
  TabCall call = Run(0, many.c_str(), "", 0, 0);
  std::string first80;
  for (int i = 1; i <= 80; ++i) first80 += std::to_string(i) + "I" + (i < 80 ? "," : "");
  // The entries 81 to 85 are dropped, and the list ends without a comma.
  EXPECT_EQ(call.pagesOut, first80);
  EXPECT_EQ(call.stock, 1);
}

TEST_F(TabPrintingTest, TheDeviceTableNamesTheStocks) {
  // The last number of each identifier is the row. Column 2 is the stock type, 3 the name, 5 the
  // tabs a bank and 9 the shift in thousandths of a millimetre, so 12500 is shown as 12.500.
  test::SnmpAgent device(
      ".2.3.50.1.3.23.1.1.2.1 integer 1\n"
      ".2.3.50.1.3.23.1.1.2.2 integer 4\n"
      ".2.3.50.1.3.23.1.1.3.1 string Blank 5-tab\n"
      ".2.3.50.1.3.23.1.1.3.2 string Device 6-tab\n"
      ".2.3.50.1.3.23.1.1.5.1 integer 5\n"
      ".2.3.50.1.3.23.1.1.5.2 integer 6\n"
      ".2.3.50.1.3.23.1.1.6.1 integer 61\n"
      ".2.3.50.1.3.23.1.1.6.2 integer 62\n"
      ".2.3.50.1.3.23.1.1.7.1 integer 71\n"
      ".2.3.50.1.3.23.1.1.7.2 integer 72\n"
      ".2.3.50.1.3.23.1.1.8.1 integer 81\n"
      ".2.3.50.1.3.23.1.1.8.2 integer 82\n"
      ".2.3.50.1.3.23.1.1.9.1 integer 13000\n"
      ".2.3.50.1.3.23.1.1.9.2 integer 12500\n");
  ASSERT_TRUE(device.running());
  device.UseForSessions();
  Then([](HWND d) {
    // The device's two stocks replace the five built-in ones instead of being added to them.
    EXPECT_EQ(SendMessageW(GetDlgItem(d, 1003), CB_GETCOUNT, 0, 0), 2);
    EXPECT_EQ(ComboText(d, 1003), "Blank 5-tab");
    EXPECT_EQ(Item(d, 4108), "8");  // stock type 1: 8 tabs a bank
    Choose(d, 1003, 1);             // type 4: the device's tabs a bank and shift
    EXPECT_EQ(Item(d, 4108), "6");
    EXPECT_EQ(Item(d, 4109), "12.500");
    Page(d, 0, u"2");
    // Index 1 is Use For, which is why the page comes back as "2" without the I.
    Choose(d, 8001, 1);
    qz::user::ClickWindow(GetDlgItem(d, IDOK));
  });
  TabCall call = Run(0, "", "", 0, 0, "Office");
  // The streamed text is evaluated only when the expectation fails, so an empty list is never
  // indexed.
  EXPECT_TRUE(person_.messages.empty()) << person_.messages[0];
  EXPECT_EQ(call.pagesOut, "2");
  EXPECT_EQ(call.shift, "12.500mm,12500.000");
}

// The device's tabs a bank out of range: bounded as a typed value is.
TEST_F(TabPrintingTest, TheDevicesTabsPerBankAreBounded) {
  // The two counts are the largest and the smallest 32-bit integer. Both must end as the default
  // of 5.
  test::SnmpAgent device(
      ".2.3.50.1.3.23.1.1.2.1 integer 4\n"
      ".2.3.50.1.3.23.1.1.2.2 integer 3\n"
      ".2.3.50.1.3.23.1.1.3.1 string Many tabs\n"
      ".2.3.50.1.3.23.1.1.3.2 string Fewer than none\n"
      ".2.3.50.1.3.23.1.1.5.1 integer 2147483647\n"
      ".2.3.50.1.3.23.1.1.5.2 integer -2147483648\n"
      ".2.3.50.1.3.23.1.1.9.1 integer 13000\n"
      ".2.3.50.1.3.23.1.1.9.2 integer 12500\n");
  ASSERT_TRUE(device.running());
  device.UseForSessions();
  Then([](HWND d) {
    for (int stock : {0, 1}) {
      Choose(d, 1003, stock);
      EXPECT_EQ(Item(d, 4108), "5") << stock;
      // The tab labels are worked out from the tabs a bank, so this shows that the bounded number
      // is used there too: the second row is Tab 2.
      EXPECT_EQ(Item(d, 4088), "Tab 2") << stock;
    }
    qz::user::ClickWindow(GetDlgItem(d, IDCANCEL));
  });
  Run(0, "", "", 0, 0, "Office");
  EXPECT_TRUE(person_.messages.empty()) << person_.messages[0];
}

}  // namespace
}  // namespace prcfg
