// The UI DLL's uses of the prompts DLL: found in the printer-driver folder by full
// path, bound by name for one call, and the services built on it.
#include <gtest/gtest.h>

#include <qz/platform.h>
#include <qz/spooler.h>
#include <qz/user.h>
#include <windows.h>
#include <winspool.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "PrCfgBindings.h"
#include "ShellSupport.h"
#include "TempRoot.h"

namespace {

// Each message box is kept as "caption|text". It sits at namespace scope so that the captureless
// lambda in SetUp can reach it, and SetUp empties it so that every test counts from zero.
std::vector<std::string> g_messages;

// Gives each test a loaded language DLL in instance_ and a responder that answers message boxes
// with IDOK while recording them. The prompts DLL is not installed here, so a test sees it as
// absent until it calls InstallPrCfg.
class PrCfgBindingsTest : public qz::test::MachineTest {
 protected:
  void SetUp() override {
    language_ = LoadLibraryW(qz::test::DeliverablePath(u"QZ2PS3L.DLL").c_str());
    ASSERT_NE(language_, nullptr);
    instance_.hLanguage = language_;
    g_messages.clear();
    qz::SetMessageBoxResponder([](std::u16string_view text, std::u16string_view caption, UINT) {
      g_messages.push_back(qz::Narrow(caption) + "|" + qz::Narrow(text));
      return IDOK;
    });
  }
  // Runs even when an assertion in SetUp fails, hence the null check. The responders and the OS
  // version are set through free functions and outlive the fixture, so they are put back here for
  // the next test.
  void TearDown() override {
    qz::user::SetDialogResponder(nullptr);
    qz::SetMessageBoxResponder(nullptr);
    qz::SetOsVersion(5, 1, 2600);
    if (language_) FreeLibrary(language_);
  }
  // The prompts DLL where the spooler keeps the driver's files (version folder `folder`).
  static void InstallPrCfg(const char16_t* folder = u"3") {
    std::filesystem::path host =
        qz::HostPath(std::u16string(u"C:\\WINDOWS\\system32\\spool\\drivers\\w32x86\\") + folder);
    // copy_file does not create missing parent folders, so the version folder must exist first.
    std::filesystem::create_directories(host);
    std::filesystem::copy_file(std::filesystem::path(qz::test::OutputDir()) / "QZ2PrCfg.so", host / "QZ2PrCfg.so",
                               std::filesystem::copy_options::overwrite_existing);
  }
  HMODULE language_ = nullptr;
  DriverInstance instance_{};
};

TEST_F(PrCfgBindingsTest, DriverFolderPaths) {
  WCHAR path[MAX_PATH];
  // Nothing has been installed yet, so the path is composed whether or not the file is there.
  ASSERT_TRUE(GetPrCfgPath(path));
  EXPECT_EQ(std::u16string(path), u"C:\\WINDOWS\\system32\\spool\\drivers\\w32x86\\3\\QZ2PrCfg.dll");
  // The second argument chooses the result: 1 appends the file name, 0 stops after the folder's
  // trailing backslash.
  GetDriverDllPath(path, 1);
  EXPECT_EQ(std::u16string(path), u"C:\\WINDOWS\\system32\\spool\\drivers\\w32x86\\3\\QZ2Cfg.dll");
  GetDriverDllPath(path, 0);
  EXPECT_EQ(std::u16string(path), u"C:\\WINDOWS\\system32\\spool\\drivers\\w32x86\\3\\");
  // NT 4 takes the "2" folder only when the file lies there.
  qz::SetOsVersion(4, 0, 1381);
  InstallPrCfg(u"3");
  GetPrCfgPath(path);
  EXPECT_EQ(std::u16string(path), u"C:\\WINDOWS\\system32\\spool\\drivers\\w32x86\\3\\QZ2PrCfg.dll");
  // Both folders now hold the file, and "2" wins.
  InstallPrCfg(u"2");
  GetPrCfgPath(path);
  EXPECT_EQ(std::u16string(path), u"C:\\WINDOWS\\system32\\spool\\drivers\\w32x86\\2\\QZ2PrCfg.dll");
}

TEST_F(PrCfgBindingsTest, PassphraseLandsInTheSettingsOrIsEmptied) {
  DocumentSettingsBlock ds{};
  // Copies nine characters without a terminator; the zeroed block supplies it.
  std::memcpy(ds.szPassphrase, "old!pass1", 9);
  // Without the DLL: the unexpected-error box, nothing changes.
  EXPECT_EQ(PromptPassphrase(&instance_, &ds), 0);
  ASSERT_EQ(g_messages.size(), 1u);
  EXPECT_EQ(g_messages[0], "Error|An unexpected error has occured.");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(ds.szPassphrase)), "old!pass1");

  InstallPrCfg();
  // Both fields get the same text before OK is clicked.
  qz::user::SetDialogResponder([](HWND d) {
    SetDlgItemTextW(d, 4113, u"abcd12#x");
    SetDlgItemTextW(d, 4114, u"abcd12#x");
    qz::user::ClickWindow(GetDlgItem(d, IDOK));
  });
  EXPECT_EQ(PromptPassphrase(&instance_, &ds), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(ds.szPassphrase)), "abcd12#x");
  // The new passphrase is one character shorter than the old. Index 8 held the '1' of "old!pass1",
  // so without a terminator there the text would read "abcd12#x1".
  EXPECT_EQ(ds.szPassphrase[8], 0);

  qz::user::SetDialogResponder(nullptr);  // nobody answers: cancelled
  EXPECT_EQ(PromptPassphrase(&instance_, &ds), 0);
  // Cancelling returns 0, just as a missing DLL does, but here the stored passphrase is emptied
  // rather than kept.
  EXPECT_EQ(ds.szPassphrase[0], 0);
}

TEST_F(PrCfgBindingsTest, SnmpSettingsAndThePrinterText) {
  qz::PrinterSetup p;
  p.printerName = u"Office";
  p.driverName = u"QZ Test Driver";
  p.portName = u"IP_127.0.0.1";
  ASSERT_TRUE(qz::RegisterPrinter(p));
  HANDLE printer = nullptr;
  ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(u"Office"), &printer, nullptr));

  char text[256];
  // With the buffer full of 'x', the comparison below holds only if the call writes its own
  // terminator.
  std::memset(text, 'x', sizeof text);
  EXPECT_TRUE(GetDeviceAddressText(&instance_, text, printer));
  EXPECT_STREQ(text, "Office");

  InstallPrCfg();
  PrinterSettingsBlock ps{};
  SessionSettingsBlock ss{};
  // The block carries the handle as a 32-bit value, so the printer stays open until both
  // SetSnmpParameters calls are done.
  ss.hPrinter = HandleToUlong(printer);
  EXPECT_TRUE(SetSnmpParameters(&instance_, &ps, &ss));
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Qumbera\\SNMP\\SNMPPDParams\\Office", 0, KEY_READ, &key),
            ERROR_SUCCESS);
  DWORD version = 0, type = 0, size = sizeof version;
  EXPECT_EQ(RegQueryValueExW(key, u"Version", nullptr, &type, reinterpret_cast<LPBYTE>(&version), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(version, 1u);
  RegCloseKey(key);
  // iSNMPVersion is not the version number itself: 0 was stored as Version 1, and 1 is stored as
  // 3.
  ps.iSNMPVersion = 1;
  // Six UTF-16 units and the terminator, 7 * 2 = 14 bytes.
  std::memcpy(ps.szUserId, u"qzuser", 14);
  EXPECT_TRUE(SetSnmpParameters(&instance_, &ps, &ss));
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Qumbera\\SNMP\\SNMPPDParams\\Office", 0, KEY_READ, &key),
            ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExW(key, u"Version", nullptr, &type, reinterpret_cast<LPBYTE>(&version), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(version, 3u);
  RegCloseKey(key);
  ClosePrinter(printer);
}

TEST_F(PrCfgBindingsTest, AnUnreadableIdFileIsReportedAndForgotten) {
  InstallPrCfg();
  PrinterSettingsBlock ps{};
  const char16_t name[] = u"C:\\missing.id";
  std::memcpy(ps.szIDFileName, name, sizeof name);
  // Starts at 0 so that the -1 below must come from the call.
  LONG result = 0;
  EXPECT_FALSE(ReadSnmpIdFile(&instance_, nullptr, &ps, &result));
  EXPECT_EQ(result, -1);
  EXPECT_EQ(ps.szIDFileName[0], 0);
  ASSERT_EQ(g_messages.size(), 1u);
  EXPECT_EQ(g_messages[0], "Error|ID File is Invalid");
}

TEST_F(PrCfgBindingsTest, JobMonitorRefusesAPrinterNameThatSplitsItsArguments) {
  DocumentSettingsBlock ds{};
  std::memcpy(ds.szSubmissionID, "ABC123", 6);
  SetJobMonitorPrinter(u"Office,Annex");
  EXPECT_EQ(StartJobMonitor(&ds, &instance_), 0);
  ASSERT_EQ(g_messages.size(), 1u);
  // The return value is 0 for a successful start too, so the box is what shows the refusal.
  // Nothing before the bar means an empty caption.
  EXPECT_EQ(g_messages[0], "|Error while calling KwxMonitorJob");
  // The name is held outside the fixture, so it is cleared for later tests.
  SetJobMonitorPrinter(nullptr);
}


// The job monitor's launcher is the system folder's; one of that name in the current
// folder is never started, and a machine without one prints on.
TEST_F(PrCfgBindingsTest, JobMonitorStartsTheSystemFoldersLauncher) {
  namespace fs = std::filesystem;
  const std::string recorder = qz::test::TestModuleDir() + "/QzArgsRecorder";
  const fs::path elsewhere = fs::path(qz::SystemRoot()) / "work";
  fs::create_directories(elsewhere);
  fs::copy_file(recorder, elsewhere / "rundll32.exe");
  DocumentSettingsBlock ds{};
  std::memcpy(ds.szSubmissionID, "ABC123", 6);
  SetJobMonitorPrinter(u"Office");
  const fs::path before = fs::current_path();
  // The current folder belongs to the whole process; it is restored before the results are
  // checked.
  fs::current_path(elsewhere);
  qz::ClearDebugLines();
  EXPECT_EQ(StartJobMonitor(&ds, &instance_), 0);
  fs::current_path(before);
  EXPECT_EQ(qz::test::RecordedProgram(300), "") << "the current folder's launcher ran";
  // No launcher in the system folder: one debug line for the job, no box to answer.
  EXPECT_TRUE(g_messages.empty());
  const std::vector<std::u16string> lines = qz::DebugLines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::u16string& l) { return l.find(u"no launcher") != std::u16string::npos; }),
            1);

  g_messages.clear();
  // The recorder reports the path it was started from, which tells this copy from the one in the
  // work folder.
  const std::string inSystem = qz::HostPath(qz::SystemDirectory()) + "/rundll32.exe";
  fs::create_directories(fs::path(inSystem).parent_path());
  fs::copy_file(recorder, inSystem, fs::copy_options::overwrite_existing);
  EXPECT_EQ(StartJobMonitor(&ds, &instance_), 0);
  EXPECT_EQ(qz::test::RecordedProgram(), inSystem);
  EXPECT_TRUE(g_messages.empty());
  SetJobMonitorPrinter(nullptr);
}

}  // namespace
