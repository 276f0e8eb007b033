// The document events as GDI raises them on a printer DC of this driver: the installed
// UI DLL (QZ2PS3U) gets them in GDI's order and passes them to its add-ons (a test
// add-on in the sample add-on's slot records them), prints to a file, hands the
// recorder its journal and starts the journal player (a test program in the player's
// place records its arguments), and runs the overlay step.
#include <gtest/gtest.h>

#include <qz/platform.h>
#include <qz/spooler.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wingdi.h>
#include <winspool.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Install.h"
#include "MacroCreateName.h"
#include "TempRoot.h"
#include "mdlib/SettingsBlocks.h"

namespace {

namespace fs = std::filesystem;

constexpr char16_t kPrinter[] = u"Event Printer";

// Places a test module in the driver folder under a name of the driver's (a linked
// file of the build is never written through).
void PlaceAs(const std::string& from, const std::string& name, bool executable = false) {
  const std::string to = qz::HostPath(qz::PrinterDriverFolder()) + "/" + name;
  fs::remove(to);
  fs::copy_file(from, to);
  if (executable) fs::permissions(to, fs::perms::owner_all, fs::perm_options::add);
}

class DocumentEvents : public qz::test::MachineTest {
 protected:
  // Installs the driver (its graphics DLL given by name) and a printer of it whose port
  // is a file; the printer-initialise event stores its settings.
  void Install(const char16_t* graphicsDll) {
    ASSERT_FALSE(qz::InstallDriverFiles(qz::test::OutputDir()).empty());
    PlaceAs(qz::test::TestModuleDir() + "/QzRecordingAddOn.so", "QZ2PS3ZU.so");
    PlaceAs(qz::test::TestModuleDir() + "/QzJournalDriver.so", "QZJFTEST.so");
    DRIVER_INFO_2W info{3, const_cast<LPWSTR>(qz::kModelName), const_cast<LPWSTR>(u"Windows NT x86"),
                        const_cast<LPWSTR>(graphicsDll), nullptr, const_cast<LPWSTR>(u"QZ2PS3U.DLL")};
    ASSERT_TRUE(AddPrinterDriverW(nullptr, 2, reinterpret_cast<LPBYTE>(&info)));
    qz::PrinterSetup setup = qz::DefaultPrinterSetup();
    setup.printerName = kPrinter;
    setup.portName = u"FILE:" + qz::WindowsPath(root_.path() + "/port.prn");
    ASSERT_TRUE(qz::RegisterPrinter(setup));
    ASSERT_TRUE(qz::RaisePrinterInitialize(kPrinter)) << GetLastError();
    addOn_ = LoadLibraryW((qz::PrinterDriverFolder() + u"\\QZ2PS3ZU.DLL").c_str());
    ASSERT_NE(addOn_, nullptr);
  }
  void TearDown() override {
    if (addOn_) FreeLibrary(addOn_);
  }

  std::string AddOnEvents() {
    auto f = reinterpret_cast<const char* (*)()>(reinterpret_cast<void*>(GetProcAddress(addOn_, "RecordedAddOnEvents")));
    return f ? f() : "";
  }
  std::string DriverLog() {
    HMODULE driver = LoadLibraryW((qz::PrinterDriverFolder() + u"\\QZJFTEST.DLL").c_str());
    auto f = reinterpret_cast<const char* (*)()>(reinterpret_cast<void*>(GetProcAddress(driver, "JournalDriverLog")));
    std::string log = f ? f() : "";
    FreeLibrary(driver);
    return log;
  }
  // The printer's DEVMODE as an application asks for it.
  std::vector<BYTE> Devmode() {
    LPWSTR name = const_cast<LPWSTR>(kPrinter);
    const LONG size = DocumentPropertiesW(nullptr, nullptr, name, nullptr, nullptr, 0);
    EXPECT_GE(size, LONG(sizeof(DocumentSettingsBlock)));
    std::vector<BYTE> dm(size_t(std::max<LONG>(size, 0)));
    EXPECT_GE(DocumentPropertiesW(nullptr, nullptr, name, reinterpret_cast<DEVMODEW*>(dm.data()), nullptr,
                                  DM_OUT_BUFFER),
              0);
    return dm;
  }
  // One document of `pages` empty pages; the answer of StartDoc.
  int PrintDocument(HDC dc, const char16_t* name, const char16_t* output, int pages) {
    DOCINFOW doc{sizeof(DOCINFOW), name, output, nullptr, 0};
    const int job = StartDocW(dc, &doc);
    if (job <= 0) return job;
    for (int i = 0; i < pages; ++i) {
      EXPECT_GT(StartPage(dc), 0);
      EXPECT_GT(EndPage(dc), 0);
    }
    EXPECT_GT(EndDoc(dc), 0);
    return job;
  }

  HMODULE addOn_ = nullptr;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t from = 0;
  for (size_t at = text.find('\n'); at != std::string::npos; from = at + 1, at = text.find('\n', from))
    lines.push_back(text.substr(from, at - from));
  return lines;
}

// The text between `key` and the next ';' of a log.
std::string Field(const std::string& log, const std::string& key, size_t nth = 0) {
  size_t at = log.find(key);
  for (; nth > 0 && at != std::string::npos; --nth) at = log.find(key, at + 1);
  if (at == std::string::npos) return {};
  at += key.size();
  return log.substr(at, log.find(';', at) - at);
}

bool WaitForFile(const std::string& path) {
  for (int i = 0; i < 500 && !fs::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return fs::exists(path);
}

TEST_F(DocumentEvents, ReachTheUiDllAndItsAddOnsInGdisOrder) {
  Install(u"QZ2PS3K.DLL");
  HDC dc = CreateDCW(u"WINSPOOL", kPrinter, nullptr, nullptr);
  ASSERT_NE(dc, nullptr) << GetLastError();
  const std::string file = root_.path() + "/jobs/ordered.prn";
  fs::create_directories(root_.path() + "/jobs");
  const std::u16string output = qz::WindowsPath(file);
  DOCINFOW doc{sizeof(DOCINFOW), u"Ordered", output.c_str(), nullptr, 0};
  ASSERT_GT(StartDocW(dc, &doc), 0) << GetLastError();
  // An application escape below 5000 is answered by the UI DLL alone (33 goes on to
  // the driver as 32801); one above reaches the add-ons.
  const WORD on = 1;
  ExtEscape(dc, 33, sizeof on, reinterpret_cast<LPCSTR>(&on), 0, nullptr);
  ExtEscape(dc, 20000, 0, nullptr, 0, nullptr);
  for (int page = 0; page < 2; ++page) {
    ASSERT_GT(StartPage(dc), 0);
    ASSERT_GT(EndPage(dc), 0);
  }
  ASSERT_GT(EndDoc(dc), 0);
  ASSERT_TRUE(DeleteDC(dc));
  EXPECT_EQ(AddOnEvents(),
            "event 1 no dc;event 2;event 5;event 13;event 11 escape 20000;event 6;event 7;event 6;event 7;"
            "event 8;event 12;event 10;");
  const std::string job = qz::test::ReadHostFile(file);
  EXPECT_NE(job.find("%%Pages: 2"), std::string::npos) << "the document went to the application's file";
  // The printer-initialise event named the spool hook.
  HANDLE h = nullptr;
  ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(kPrinter), &h, nullptr));
  WCHAR hook[64] = {};
  DWORD type = 0, needed = 0;
  EXPECT_EQ(GetPrinterDataW(h, const_cast<LPWSTR>(u"SPLUserModePrinterDriver"), &type, reinterpret_cast<LPBYTE>(hook),
                            sizeof hook, &needed),
            DWORD(ERROR_SUCCESS));
  EXPECT_EQ(std::u16string(hook), u"QZ2PS3S.DLL");
  ClosePrinter(h);
}

TEST_F(DocumentEvents, PrintToFileTakesTheJobsFileName) {
  Install(u"QZ2PS3K.DLL");
  const std::string file = root_.path() + "/to-file.prn";
  std::vector<BYTE> dm = Devmode();
  auto* ds = reinterpret_cast<DocumentSettingsBlock*>(dm.data());
  ds->iOutputDestination = 1;
  const std::u16string name = qz::WindowsPath(file);
  std::memcpy(ds->szFileName, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
  HDC dc = CreateDCW(u"WINSPOOL", kPrinter, nullptr, reinterpret_cast<DEVMODEW*>(dm.data()));
  ASSERT_NE(dc, nullptr);
  EXPECT_GT(PrintDocument(dc, u"To a file", nullptr, 1), 0) << GetLastError();
  DeleteDC(dc);
  EXPECT_FALSE(qz::test::ReadHostFile(file).empty());
  EXPECT_FALSE(fs::exists(root_.path() + "/port.prn")) << "nothing went to the port";
  // Without a file name the Save dialog would ask; this build has none, so the
  // document is cancelled as a cancelled dialog cancels it.
  ds->szFileName[0] = 0;
  dc = CreateDCW(u"WINSPOOL", kPrinter, nullptr, reinterpret_cast<DEVMODEW*>(dm.data()));
  ASSERT_NE(dc, nullptr);
  DOCINFOW doc{sizeof(DOCINFOW), u"No name", nullptr, nullptr, 0};
  EXPECT_LE(StartDocW(dc, &doc), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PRINT_CANCELLED));
  DeleteDC(dc);
}

TEST_F(DocumentEvents, AJournalledJobStartsThePlayerAndAnAbortDeletesTheJournal) {
  Install(u"QZJFTEST.DLL");
  PlaceAs(qz::test::TestModuleDir() + "/QzArgsRecorder", "QZ2PS3Q", true);
  const std::string args = root_.path() + "/player-args.txt";
  HDC dc = CreateDCW(u"WINSPOOL", kPrinter, nullptr, nullptr);
  ASSERT_NE(dc, nullptr);
  EXPECT_GT(PrintDocument(dc, u"Journalled", nullptr, 2), 0) << GetLastError();
  std::string log = DriverLog();
  EXPECT_NE(log.find("document Journalled;"), std::string::npos) << log;
  EXPECT_NE(log.find("file mode "), std::string::npos) << log;
  // The installed TrueType styles went to the recorder, as whole records.
  EXPECT_NE(log.find("fonts "), std::string::npos) << log;
  EXPECT_EQ(Field(log, "fonts ").find("odd"), std::string::npos) << log;
  const std::string journal = Field(log, "journal ");
  ASSERT_FALSE(journal.empty()) << log;
  EXPECT_NE(journal.find("ZQW"), std::string::npos) << journal;
  ASSERT_TRUE(WaitForFile(args));
  const std::vector<std::string> argv = Lines(qz::test::ReadHostFile(args));
  ASSERT_EQ(argv.size(), 4u) << qz::test::ReadHostFile(args);
  EXPECT_EQ(argv[0], qz::HostPath(qz::PrinterDriverFolder()) + "/QZ2PS3Q");
  EXPECT_EQ(argv[1], "-j" + journal);
  EXPECT_EQ(argv[2], "-lQZ2PS3L.DLL");
  EXPECT_EQ(argv[3], "-d");
  EXPECT_TRUE(fs::exists(qz::HostPath(qz::Widen(journal)))) << "the player deletes the journal, not the DLL";

  // An aborted document: its journal goes, and no player starts.
  fs::remove(args);
  DOCINFOW doc{sizeof(DOCINFOW), u"Aborted", nullptr, nullptr, 0};
  ASSERT_GT(StartDocW(dc, &doc), 0);
  ASSERT_GT(StartPage(dc), 0);
  const std::string aborted = Field(DriverLog(), "journal ", 1);
  ASSERT_FALSE(aborted.empty());
  EXPECT_TRUE(fs::exists(qz::HostPath(qz::Widen(aborted))));
  EXPECT_GT(AbortDoc(dc), 0);
  EXPECT_FALSE(fs::exists(qz::HostPath(qz::Widen(aborted))));

  // A player that cannot start: the journal nobody will play goes too.
  fs::remove(qz::HostPath(qz::PrinterDriverFolder()) + "/QZ2PS3Q");
  EXPECT_GT(PrintDocument(dc, u"Unplayed", nullptr, 1), 0);
  const std::string unplayed = Field(DriverLog(), "journal ", 2);
  ASSERT_FALSE(unplayed.empty());
  EXPECT_FALSE(fs::exists(qz::HostPath(qz::Widen(unplayed))));
  DeleteDC(dc);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(fs::exists(args));
}

TEST_F(DocumentEvents, APendingOverlayCaptureIsConfirmedAtStartDoc) {
  Install(u"QZJFTEST.DLL");
  const std::string capture = root_.path() + "/overlay.eps";
  ASSERT_EQ(qz::WriteMacroCreateName(kPrinter, qz::WindowsPath(capture)), ERROR_SUCCESS);
  std::vector<std::u16string> asked;
  qz::SetMessageBoxResponder([&asked](std::u16string_view text, std::u16string_view caption, UINT) {
    asked.push_back(std::u16string(caption) + u": " + std::u16string(text));
    return IDYES;
  });
  HDC dc = CreateDCW(u"WINSPOOL", kPrinter, nullptr, nullptr);
  ASSERT_NE(dc, nullptr);
  DOCINFOW doc{sizeof(DOCINFOW), u"Capture", nullptr, nullptr, 0};
  ASSERT_GT(StartDocW(dc, &doc), 0);
  qz::SetMessageBoxResponder(nullptr);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], u"Create New Page Overlay?: " + qz::WindowsPath(capture));
  std::vector<BYTE> job(16384);
  ASSERT_EQ(ExtEscape(dc, 15000, 0, nullptr, int(job.size()), reinterpret_cast<LPSTR>(job.data())), 1);
  const auto* ds = reinterpret_cast<const DocumentSettingsBlock*>(job.data());
  EXPECT_EQ(ds->iMacroMode, 1);
  EXPECT_EQ(std::u16string(ds->szMacro), qz::WindowsPath(capture));
  AbortDoc(dc);
  DeleteDC(dc);
}

}  // namespace
