// The document events as GDI raises them on a printer DC of this driver: the installed
// UI DLL (QZ2PS3U) gets them in GDI's order and passes them to its add-ons (a test
// add-on in the sample add-on's slot records them), prints to a file, hands the
// recorder its journal and starts the journal player (a test program in the player's
// place records its arguments), and runs the overlay step.
#include <gtest/gtest.h>

#include <qz/platform.h>
#include <qz/processes.h>
#include <qz/spooler.h>
#include <qz/userfile.h>
#include <qz/user.h>
#include <commdlg.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wingdi.h>
#include <winspool.h>

#include <chrono>
#include <ctime>
#include <functional>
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

// The department-code test repeats this name inside its expected log lines, so the two must change
// together.
constexpr char16_t kPrinter[] = u"Event Printer";

// Places a test module in the driver folder under a name of the driver's (a linked
// file of the build is never written through).
void PlaceAs(const std::string& from, const std::string& name, bool executable = false) {
  const std::string to = qz::HostPath(qz::PrinterDriverFolder()) + "/" + name;
  // copy_file without options throws when the target exists, so the removal also lets a test
  // replace a module that is already installed.
  fs::remove(to);
  fs::copy_file(from, to);
  if (executable) fs::permissions(to, fs::perms::owner_all, fs::perm_options::add);
}

// A test calls Install, creates a DC, prints and then reads what happened: from the output files,
// from the test add-on's event record and from the journal driver's log. The two logs live inside
// their modules, so a module must stay loaded from the printing until its log is read.
class DocumentEvents : public qz::test::MachineTest {
 protected:
  // Installs the driver (its graphics DLL given by name) and a printer of it whose port
  // is a file; the printer-initialise event stores its settings.
  void Install(const char16_t* graphicsDll) {
    ASSERT_FALSE(qz::InstallDriverFiles(qz::test::OutputDir()).empty());
    // Placed after the driver's own files, so that the test add-on is the one left under this
    // name.
    PlaceAs(qz::test::TestModuleDir() + "/QzRecordingAddOn.so", "QZ2PS3ZU.so");
    // Placed for each test, but it takes part in printing only when graphicsDll names it.
    PlaceAs(qz::test::TestModuleDir() + "/QzJournalDriver.so", "QZJFTEST.so");
    DRIVER_INFO_2W info{3, const_cast<LPWSTR>(qz::kModelName), const_cast<LPWSTR>(u"Windows NT x86"),
                        const_cast<LPWSTR>(graphicsDll), nullptr, const_cast<LPWSTR>(u"QZ2PS3U.DLL")};
    ASSERT_TRUE(AddPrinterDriverW(nullptr, 2, reinterpret_cast<LPBYTE>(&info)));
    qz::PrinterSetup setup = qz::DefaultPrinterSetup();
    setup.printerName = kPrinter;
    // Tests that send a job elsewhere check that port.prn does not exist, which shows that nothing
    // reached the port.
    setup.portName = u"FILE:" + qz::WindowsPath(root_.path() + "/port.prn");
    ASSERT_TRUE(qz::RegisterPrinter(setup));
    // Raised after the registration because the event needs a printer to store its settings with;
    // the DEVMODEs the tests ask for come later.
    ASSERT_TRUE(qz::RaisePrinterInitialize(kPrinter)) << GetLastError();
    // Loaded by its full path and held until TearDown, so the recorded events outlast the DC whose
    // deletion is itself one of them.
    addOn_ = LoadLibraryW((qz::PrinterDriverFolder() + u"\\QZ2PS3ZU.DLL").c_str());
    ASSERT_NE(addOn_, nullptr);
  }
  // The handle is still null when Install stopped before loading the add-on.
  void TearDown() override {
    if (addOn_) FreeLibrary(addOn_);
  }

  std::string AddOnEvents() {
    auto f = reinterpret_cast<const char* (*)()>(reinterpret_cast<void*>(GetProcAddress(addOn_, "RecordedAddOnEvents")));
    return f ? f() : "";
  }
  std::string DriverLog() {
    // This adds a reference to the driver a DC already uses, so the log is that of the running
    // driver. The tests read it before they delete the DC. The text is copied before FreeLibrary,
    // because the returned pointer belongs to the module.
    HMODULE driver = LoadLibraryW((qz::PrinterDriverFolder() + u"\\QZJFTEST.DLL").c_str());
    auto f = reinterpret_cast<const char* (*)()>(reinterpret_cast<void*>(GetProcAddress(driver, "JournalDriverLog")));
    std::string log = f ? f() : "";
    FreeLibrary(driver);
    return log;
  }
  // The printer's DEVMODE as an application asks for it.
  std::vector<BYTE> Devmode() {
    LPWSTR name = const_cast<LPWSTR>(kPrinter);
    // With mode 0 the call answers only the size, which covers the driver's private data behind
    // the public DEVMODE; the second call fills a buffer of that size.
    const LONG size = DocumentPropertiesW(nullptr, nullptr, name, nullptr, nullptr, 0);
    EXPECT_GE(size, LONG(sizeof(DocumentSettingsBlock)));
    // A negative answer is an error; taken as 0, it cannot turn into a huge unsigned size.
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
    // Returning at once leaves the last error as StartDoc set it, so callers can still read the
    // reason.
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

// Only text closed by a newline becomes a line: "a\nb" gives just "a".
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
  // Without a closing ';' the count becomes very large and substr stops at the end of the log.
  return log.substr(at, log.find(';', at) - at);
}

bool WaitForFile(const std::string& path) {
  // The file is written by another process, so the test polls: at most 500 waits of 20 ms, about
  // ten seconds, ending as soon as the file exists.
  for (int i = 0; i < 500 && !fs::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return fs::exists(path);
}

TEST_F(DocumentEvents, ReachTheUiDllAndItsAddOnsInGdisOrder) {
  Install(u"QZ2PS3K.DLL");
  HDC dc = CreateDCW(u"WINSPOOL", kPrinter, nullptr, nullptr);
  ASSERT_NE(dc, nullptr) << GetLastError();
  const std::string file = root_.path() + "/jobs/ordered.prn";
  // The folder is made first so that the job's file can be created in it.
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
  // Events 1 and 2 surround CreateDC, 5 and 13 StartDoc, and 8 and 12 EndDoc; 6 and 7 start and
  // end each of the two pages, 11 is the escape and 10 is DeleteDC. Escape 33 leaves no entry
  // because it stays with the UI DLL. The record is read after DeleteDC so that event 10 is in it.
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
  // The buffer size is given in bytes, not characters, as the spooler expects.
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
  // The added 1 takes the terminating NUL along.
  std::memcpy(ds->szFileName, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
  HDC dc = CreateDCW(u"WINSPOOL", kPrinter, nullptr, reinterpret_cast<DEVMODEW*>(dm.data()));
  ASSERT_NE(dc, nullptr);
  // The EPS destination asks for its file at StartDoc.
  qz::user::SetCommonDialogResponder([&name](qz::user::CommonDialog, void* record) {
    auto* ofn = static_cast<OPENFILENAMEW*>(record);
    std::memcpy(ofn->lpstrFile, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
    return true;
  });
  EXPECT_GT(PrintDocument(dc, u"To a file", nullptr, 1), 0) << GetLastError();
  qz::user::SetCommonDialogResponder(nullptr);
  DeleteDC(dc);
  EXPECT_FALSE(qz::test::ReadHostFile(file).empty());
  EXPECT_FALSE(fs::exists(root_.path() + "/port.prn")) << "nothing went to the port";
  // Nobody answers the Save dialog: the document is cancelled.
  ds->szFileName[0] = 0;
  // The DC gets its settings when it is created, so the emptied name needs a new one.
  dc = CreateDCW(u"WINSPOOL", kPrinter, nullptr, reinterpret_cast<DEVMODEW*>(dm.data()));
  ASSERT_NE(dc, nullptr);
  DOCINFOW doc{sizeof(DOCINFOW), u"No name", nullptr, nullptr, 0};
  EXPECT_LE(StartDocW(dc, &doc), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PRINT_CANCELLED));
  DeleteDC(dc);
}

// The two file destinations each ask once: value 1 (EPS output) always through the
// EPS dialog, value 2 (the file output) through the Save dialog only when the settings
// name no file. A cancelled dialog fails StartDoc and leaves no file.
TEST_F(DocumentEvents, AFileOutputJobIsAskedOnce) {
  Install(u"QZ2PS3K.DLL");
  fs::create_directories(root_.path() + "/out");
  const std::u16string chosen = qz::WindowsPath(root_.path() + "/out/chosen.prn");
  const std::u16string preset = qz::WindowsPath(root_.path() + "/out/preset.prn");
  // The dialog record and its strings belong to the caller and last only for the call, so the
  // fields are copied for the checks made after printing.
  struct Asked {
    std::u16string title, initial, extension, filter;
    DWORD flags = 0, capacity = 0;
    HWND owner = nullptr;
  };
  std::vector<Asked> asked;
  // Captured by reference: each round below sets whether the dialog is accepted.
  bool answer = true;
  qz::user::SetCommonDialogResponder([&](qz::user::CommonDialog kind, void* record) {
    auto* ofn = static_cast<OPENFILENAMEW*>(record);
    EXPECT_EQ(kind, qz::user::CommonDialog::Save);
    Asked a{ofn->lpstrTitle, ofn->lpstrFile, ofn->lpstrDefExt ? ofn->lpstrDefExt : u"", {}, ofn->Flags, ofn->nMaxFile,
            ofn->hwndOwner};
    // The filter is a run of NUL-terminated strings closed by an empty one. Joining them with bars
    // makes it comparable as one string.
    for (const WCHAR* f = ofn->lpstrFilter; f && *f; f += std::char_traits<char16_t>::length(f) + 1)
      a.filter += std::u16string(f) + u"|";
    asked.push_back(a);
    if (!answer) return false;
    std::memcpy(ofn->lpstrFile, chosen.c_str(), (chosen.size() + 1) * sizeof(WCHAR));
    return true;
  });
  // Two destinations, two answers and two name states give eight rounds. Six of them show a
  // dialog: the four with destination 1 and the two with destination 2 and no name.
  for (INT32 destination : {1, 2})
    for (bool answered : {true, false})
      for (bool named : {true, false}) {
        SCOPED_TRACE(testing::Message() << "destination " << destination << (answered ? ", answered" : ", cancelled")
                                        << (named ? ", name in the settings" : ", no name"));
        // Both possible targets are removed, so a file left by the previous round cannot pass for
        // this one's output.
        for (const char* f : {"/out/chosen.prn", "/out/preset.prn"}) fs::remove(root_.path() + f);
        asked.clear();
        answer = answered;
        std::vector<BYTE> dm = Devmode();
        auto* ds = reinterpret_cast<DocumentSettingsBlock*>(dm.data());
        ds->iOutputDestination = destination;
        // Cleared first, so that the unnamed rounds really start without a name and no old text
        // follows a preset one.
        std::memset(ds->szFileName, 0, sizeof ds->szFileName);
        if (named) std::memcpy(ds->szFileName, preset.c_str(), (preset.size() + 1) * sizeof(WCHAR));
        HDC dc = CreateDCW(u"WINSPOOL", kPrinter, nullptr, reinterpret_cast<DEVMODEW*>(dm.data()));
        ASSERT_NE(dc, nullptr);
        const int job = PrintDocument(dc, u"To a file", nullptr, 2);
        // Read before DeleteDC, which may change the last error.
        const DWORD error = GetLastError();
        DeleteDC(dc);
        const bool asks = destination == 1 || !named;
        ASSERT_EQ(asked.size(), asks ? 1u : 0u);
        // Without a dialog the preset name is used, even in a round marked cancelled. With a
        // dialog the job goes to the chosen file, or nowhere when it is cancelled, which the empty
        // string stands for.
        const std::string landed = !asks ? "/out/preset.prn" : answered ? "/out/chosen.prn" : "";
        if (landed.empty()) {
          EXPECT_LE(job, 0);
          EXPECT_EQ(error, DWORD(ERROR_PRINT_CANCELLED));
          EXPECT_FALSE(fs::exists(root_.path() + "/out/chosen.prn"));
        } else {
          EXPECT_GT(job, 0) << error;
          const std::string out = qz::test::ReadHostFile(root_.path() + landed);
          // The whole job: its trailer, and its end of file at the end.
          EXPECT_NE(out.find("%%Trailer"), std::string::npos);
          // Searching from the end finds the last marker. The next check allows 40 bytes from its
          // first character, so at most 35 bytes may follow the five of the marker itself.
          ASSERT_NE(out.rfind("%%EOF"), std::string::npos);
          EXPECT_LE(out.size() - out.rfind("%%EOF"), 40u) << out.substr(out.rfind("%%EOF"));
        }
        EXPECT_FALSE(fs::exists(root_.path() + "/port.prn")) << "nothing went to the port";
        // The remaining checks look at the recorded dialog, and this round has none.
        if (!asks) continue;
        if (destination == 1) {
          EXPECT_EQ(asked[0].title, u"Print To EPS Files");
          continue;
        }
        // The Save dialog: the language module's title, extension, filter and name.
        EXPECT_EQ(asked[0].title, u"Print to File");
        EXPECT_EQ(asked[0].extension, u"eps");
        EXPECT_EQ(asked[0].filter, u"EPS Files|*.eps|Prn Files|*.prn|All Files|*.*|");
        EXPECT_EQ(asked[0].initial, u"Output");
        EXPECT_EQ(asked[0].flags, DWORD(0x28880E));
        EXPECT_EQ(asked[0].capacity, 260u);
        EXPECT_EQ(asked[0].owner, nullptr) << "no window: the dialog has no owner";
      }
  // The responder refers to locals of this test, so it is removed before they go out of scope.
  qz::user::SetCommonDialogResponder(nullptr);
}

// Answers of the Save dialog that name no file the job can go to: too long for the
// dialog's buffer (the dialog fails and says so), a folder, a device (a box names it
// and why). StartDoc fails, nothing is written, nothing crashes.
TEST_F(DocumentEvents, ASaveAnswerThatIsNoFileFailsTheDocument) {
  Install(u"QZ2PS3K.DLL");
  fs::create_directories(root_.path() + "/out/folder");
  std::vector<std::string> boxes;
  qz::SetMessageBoxResponder([&](std::u16string_view text, std::u16string_view caption, UINT type) {
    // Only stop boxes are collected; any other box is answered with OK and left out of the
    // comparison.
    if (type & MB_ICONSTOP) boxes.push_back(qz::Narrow(caption) + "|" + qz::Narrow(text));
    return IDOK;
  });
  const std::u16string folder = qz::WindowsPath(root_.path() + "/out/folder");
  // The boxes are recorded as caption, bar and text, so the caption is part of the expected
  // string.
  const std::string refused = "Print to File|The document cannot be printed to the file ";
  const struct {
    const char* name;
    std::u16string answer;
    std::string box;
  } cases[] = {
      {"longer than the buffer", qz::WindowsPath(root_.path() + "/out/") + std::u16string(300, u'x') + u".prn",
       "Print To File|Common Dialog Load File Failure"},
      {"a folder", folder, refused + qz::Narrow(folder) + ": it is a folder."},
      {"a folder with its backslash", folder + u"\\", refused + qz::Narrow(folder) + "\\: it is a folder."},
      {"a device name", qz::WindowsPath(root_.path() + "/out/NUL.prn"),
       refused + qz::Narrow(qz::WindowsPath(root_.path() + "/out/NUL.prn")) + ": it is a device."},
      {"a device", u"Z:\\dev\\null", refused + "Z:\\dev\\null: it is a device."},
      {"the device namespace", u"\\\\.\\LPT1", refused + "\\\\.\\LPT1: it is not the full path of a file."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    boxes.clear();
    // Lines traced in an earlier case would otherwise satisfy the trace check of this one.
    qz::ClearDebugLines();
    qz::user::SetCommonDialogResponder([&](qz::user::CommonDialog, void* record) {
      auto* ofn = static_cast<OPENFILENAMEW*>(record);
      // An answer that does not fit is cut at the buffer's size and left without a NUL, as the
      // 300-character name is. One that fits is terminated by the next step.
      const size_t n = std::min<size_t>(c.answer.size(), ofn->nMaxFile);
      std::memcpy(ofn->lpstrFile, c.answer.data(), n * sizeof(WCHAR));
      if (n < ofn->nMaxFile) ofn->lpstrFile[n] = 0;
      return true;
    });
    std::vector<BYTE> dm = Devmode();
    auto* ds = reinterpret_cast<DocumentSettingsBlock*>(dm.data());
    ds->iOutputDestination = 2;
    // Destination 2 opens the dialog only when the settings name no file, so the name is cleared.
    std::memset(ds->szFileName, 0, sizeof ds->szFileName);
    HDC dc = CreateDCW(u"WINSPOOL", kPrinter, nullptr, reinterpret_cast<DEVMODEW*>(dm.data()));
    ASSERT_NE(dc, nullptr);
    DOCINFOW doc{sizeof(DOCINFOW), u"Nowhere", nullptr, nullptr, 0};
    EXPECT_LE(StartDocW(dc, &doc), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PRINT_CANCELLED));
    DeleteDC(dc);
    // Comparing the whole list also catches a second box for the same failure.
    EXPECT_EQ(boxes, std::vector<std::string>{c.box});
    bool traced = false;
    for (const std::u16string& line : qz::DebugLines()) traced = traced || line.find(u"QZ2PS3U") != std::u16string::npos;
    EXPECT_TRUE(traced) << "the reason is traced";
    EXPECT_FALSE(fs::exists(root_.path() + "/port.prn"));
    // The folder given as an answer must survive the failed job.
    EXPECT_TRUE(fs::is_directory(root_.path() + "/out/folder"));
  }
  qz::user::SetCommonDialogResponder(nullptr);
  qz::SetMessageBoxResponder(nullptr);
}

TEST_F(DocumentEvents, AJournalledJobStartsThePlayerAndAnAbortDeletesTheJournal) {
  Install(u"QZJFTEST.DLL");
  // Needs the execute permission because the UI DLL starts it as a program of its own.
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
  // Field also gives an empty string when the key is absent, so this check means something only
  // after the one above has found the key.
  EXPECT_EQ(Field(log, "fonts ").find("odd"), std::string::npos) << log;
  const std::string journal = Field(log, "journal ");
  ASSERT_FALSE(journal.empty()) << log;
  EXPECT_NE(journal.find("ZQW"), std::string::npos) << journal;
  // The player runs as a separate process and may write its arguments after EndDoc has returned.
  ASSERT_TRUE(WaitForFile(args));
  const std::vector<std::string> argv = Lines(qz::test::ReadHostFile(args));
  ASSERT_EQ(argv.size(), 6u) << qz::test::ReadHostFile(args);
  EXPECT_EQ(argv[0], qz::HostPath(qz::PrinterDriverFolder()) + "/QZ2PS3Q");
  // The journal named on the command line must be the one the driver logged for this job.
  EXPECT_EQ(argv[1], "-j" + journal);
  EXPECT_EQ(argv[2], "-lQZ2PS3L.DLL");
  EXPECT_EQ(argv[3], "-d");
  // The job's token and the command's inputs are handed over with the journal.
  EXPECT_TRUE(argv[4].rfind("-t", 0) == 0 && qz::IsJobToken(argv[4].substr(2))) << argv[4];
  EXPECT_EQ(argv[5], "-i" + qz::CommandInputs());
  // The test program in the player's place deletes nothing, so a journal that is still here shows
  // that the UI DLL left it alone.
  EXPECT_TRUE(fs::exists(qz::HostPath(qz::Widen(journal)))) << "the player deletes the journal, not the DLL";

  // An aborted document: its journal goes, and no player starts.
  fs::remove(args);
  DOCINFOW doc{sizeof(DOCINFOW), u"Aborted", nullptr, nullptr, 0};
  ASSERT_GT(StartDocW(dc, &doc), 0);
  ASSERT_GT(StartPage(dc), 0);
  // Index 1 is the second journal in the log, after that of the printed job. Its name is read
  // while the document is open, so that the file can be checked on both sides of the abort.
  const std::string aborted = Field(DriverLog(), "journal ", 1);
  ASSERT_FALSE(aborted.empty());
  EXPECT_TRUE(fs::exists(qz::HostPath(qz::Widen(aborted))));
  EXPECT_GT(AbortDoc(dc), 0);
  EXPECT_FALSE(fs::exists(qz::HostPath(qz::Widen(aborted))));

  // A player that cannot start: the journal nobody will play goes too.
  fs::remove(qz::HostPath(qz::PrinterDriverFolder()) + "/QZ2PS3Q");
  // Printing still succeeds when the player cannot be started; only the journal is cleaned up.
  EXPECT_GT(PrintDocument(dc, u"Unplayed", nullptr, 1), 0);
  // Index 2 is the third journal, after the printed and the aborted one.
  const std::string unplayed = Field(DriverLog(), "journal ", 2);
  ASSERT_FALSE(unplayed.empty());
  EXPECT_FALSE(fs::exists(qz::HostPath(qz::Widen(unplayed))));
  DeleteDC(dc);
  // Gives a player started by mistake a moment to write its file before the last check.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(fs::exists(args));
}

TEST_F(DocumentEvents, AnOverlayCaptureIsChosenAndConfirmedAtStartDoc) {
  Install(u"QZJFTEST.DLL");
  const std::string capture = root_.path() + "/overlay.eps";
  std::vector<std::u16string> asked;
  qz::SetMessageBoxResponder([&asked](std::u16string_view text, std::u16string_view caption, UINT) {
    // Only the overlay question is recorded, but the yes goes to any box, so another one cannot
    // hold up StartDoc.
    if (caption == u"Create New Page Overlay?") asked.push_back(std::u16string(caption) + u": " + std::u16string(text));
    return IDYES;
  });
  const std::u16string chosen = qz::WindowsPath(capture);
  qz::user::SetCommonDialogResponder([&chosen](qz::user::CommonDialog, void* record) {
    auto* ofn = static_cast<OPENFILENAMEW*>(record);
    std::memcpy(ofn->lpstrFile, chosen.c_str(), (chosen.size() + 1) * sizeof(WCHAR));
    return true;
  });
  std::vector<BYTE> dm = Devmode();
  // Job type 4 makes the job an overlay capture.
  reinterpret_cast<DocumentSettingsBlock*>(dm.data())->iJobType = 4;
  HDC dc = CreateDCW(u"WINSPOOL", kPrinter, nullptr, reinterpret_cast<DEVMODEW*>(dm.data()));
  ASSERT_NE(dc, nullptr);
  DOCINFOW doc{sizeof(DOCINFOW), u"Capture", nullptr, nullptr, 0};
  ASSERT_GT(StartDocW(dc, &doc), 0);
  // The prompts come during StartDoc, so both responders can go as soon as it has returned; they
  // refer to locals of this test.
  qz::SetMessageBoxResponder(nullptr);
  qz::user::SetCommonDialogResponder(nullptr);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], u"Create New Page Overlay?: " + qz::WindowsPath(capture));
  std::vector<BYTE> job(16384);
  // Escape 15000 copies the running job's data out of the DC. The confirmed file must appear there
  // as the job's macro, not just in the dialog.
  ASSERT_EQ(ExtEscape(dc, 15000, 0, nullptr, int(job.size()), reinterpret_cast<LPSTR>(job.data())), 1);
  const auto* ds = reinterpret_cast<const DocumentSettingsBlock*>(job.data());
  EXPECT_EQ(ds->iMacroMode, 1);
  EXPECT_EQ(std::u16string(ds->szMacro), qz::WindowsPath(capture));
  AbortDoc(dc);
  DeleteDC(dc);
}


// ---------------------------------------------------------------- start-of-document job prompts
// The job's options settled at StartDoc: the prompts a job's settings call for, and
// the stamps every job receives.
class JobPrompts : public DocumentEvents {
 protected:
  void SetUp() override {
    Install(u"QZ2PS3K.DLL");
    qz::SetMessageBoxResponder([this](std::u16string_view text, std::u16string_view caption, UINT) {
      messages_.push_back(qz::Narrow(std::u16string(caption)) + "|" + qz::Narrow(std::u16string(text)));
      return IDOK;
    });
    qz::user::SetCommonDialogResponder([this](qz::user::CommonDialog kind, void* record) {
      auto* ofn = static_cast<OPENFILENAMEW*>(record);
      // Recorded before the answer is decided, so a cancelled dialog counts as asked too.
      saveDialogs_.push_back(ofn->lpstrTitle ? qz::Narrow(ofn->lpstrTitle) : "");
      // With chooseFile_ false the dialog ends as if the user had cancelled it.
      if (kind != qz::user::CommonDialog::Save || !chooseFile_) return false;
      // The proposed name is taken now, because the same buffer receives the chosen one below.
      initialFile_ = qz::Narrow(ofn->lpstrFile);
      filter_.clear();
      for (const char16_t* f = ofn->lpstrFilter; f && *f; f += std::char_traits<char16_t>::length(f) + 1)
        filter_ += std::u16string(f) + u'|';
      flags_ = ofn->Flags;
      maxFile_ = ofn->nMaxFile;
      filterIndex_ = ofn->nFilterIndex;
      defExt_ = ofn->lpstrDefExt ? qz::Narrow(ofn->lpstrDefExt) : "";
      const std::u16string name = qz::WindowsPath(root_.path() + "/chosen.eps");
      std::memcpy(ofn->lpstrFile, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
      return true;
    });
  }
  void TearDown() override {
    // The responders set in SetUp refer to this fixture, so they are removed before it is
    // destroyed.
    qz::SetMessageBoxResponder(nullptr);
    qz::user::SetCommonDialogResponder(nullptr);
    qz::user::SetDialogResponder(nullptr);
    DocumentEvents::TearDown();
  }
  static std::vector<BYTE> JobOf(HDC dc) {
    // The size is asked for first; an answer of 0 or less gives an empty vector and no read.
    const int size = ExtEscape(dc, 15002, 0, nullptr, 0, nullptr);
    std::vector<BYTE> job(size_t(std::max(size, 0)));
    if (size > 0) EXPECT_EQ(ExtEscape(dc, 15000, 0, nullptr, size, reinterpret_cast<LPSTR>(job.data())), 1);
    return job;
  }
  static DocumentSettingsBlock& Ds(std::vector<BYTE>& job) { return *reinterpret_cast<DocumentSettingsBlock*>(job.data()); }
  // The printer block has no fixed place: its offset stands in the document block at the start of
  // the same buffer. The session block is found the same way.
  static PrinterSettingsBlock& Ps(std::vector<BYTE>& job) {
    return *reinterpret_cast<PrinterSettingsBlock*>(job.data() + Ds(job).iOffsetPS);
  }
  static SessionSettingsBlock& Ss(std::vector<BYTE>& job) {
    return *reinterpret_cast<SessionSettingsBlock*>(job.data() + Ds(job).iOffsetSS);
  }
  static void SetCode(BYTE* field, const char16_t* code) {
    // The field has 12 bytes, room for five UTF-16 characters and a NUL: "12345" takes 10 bytes
    // and the clearing leaves the rest 0. A longer code would not fit.
    std::memset(field, 0, 12);
    std::memcpy(field, code, std::char_traits<char16_t>::length(code) * sizeof(WCHAR));
  }
  // For fields holding single-byte text, such as the temporary codes, unlike the UTF-16 codes
  // SetCode writes. The size limits the search when a field has no NUL.
  static std::string Text(const BYTE* field, size_t size) {
    return std::string(reinterpret_cast<const char*>(field), strnlen(reinterpret_cast<const char*>(field), size));
  }
  // A DC of the printer whose job data `change` has set (written back with escape
  // 15001 before the document starts).
  HDC JobDc(const std::function<void(std::vector<BYTE>&)>& change, const char16_t* printer = kPrinter) {
    HDC dc = CreateDCW(u"WINSPOOL", printer, nullptr, nullptr);
    EXPECT_NE(dc, nullptr);
    std::vector<BYTE> job = JobOf(dc);
    EXPECT_GE(job.size(), sizeof(DocumentSettingsBlock));
    change(job);
    // The changed data must be written before StartDoc, because the prompts and stamps work on the
    // job data of the DC.
    EXPECT_EQ(ExtEscape(dc, 15001, int(job.size()), reinterpret_cast<LPCSTR>(job.data()), 0, nullptr), 1);
    return dc;
  }
  // StartDoc's answer; the document is aborted again.
  int Start(HDC dc, std::vector<BYTE>* job = nullptr) {
    DOCINFOW doc{sizeof(DOCINFOW), u"Prompted", nullptr, nullptr, 0};
    const int answer = StartDocW(dc, &doc);
    // Kept at once, since the escapes and the abort that follow may replace the last error.
    lastError_ = GetLastError();
    // Read while the document is still open, so that the values set at StartDoc are in it.
    if (job) *job = JobOf(dc);
    if (answer > 0) AbortDoc(dc);
    return answer;
  }
  void RemoveFromDriverFolder(const char* file) { fs::remove(qz::HostPath(qz::PrinterDriverFolder()) + "/" + file); }

  std::vector<std::string> messages_, saveDialogs_;
  bool chooseFile_ = true;
  std::string initialFile_, defExt_;
  std::u16string filter_;
  DWORD flags_ = 0, maxFile_ = 0, filterIndex_ = 0, lastError_ = 0;
};

// The box has no caption, so the recorded text begins with the bar.
constexpr char kMonitorFailed[] = "|Error while calling KwxMonitorJob";
// Compared letter by letter, so the spelling has to stay as the box shows it.
constexpr char kUnexpected[] = "Error|An unexpected error has occured.";

TEST_F(JobPrompts, APlainJobAsksNothingAndIsStamped) {
  PlaceAs(qz::test::TestModuleDir() + "/QzUserNameMpr.so", "MPR.so");
  HDC dc = JobDc([](std::vector<BYTE>&) {});
  std::vector<BYTE> job;
  // Taken on both sides of StartDoc, so the stamped time can be checked as a range without a fixed
  // clock.
  const int32_t before = int32_t(std::time(nullptr));
  ASSERT_GT(Start(dc, &job), 0) << lastError_;
  const int32_t after = int32_t(std::time(nullptr));
  DeleteDC(dc);
  EXPECT_TRUE(saveDialogs_.empty());
  // The job monitor was started; its launcher is absent here, which asks nothing.
  EXPECT_TRUE(messages_.empty());
  DocumentSettingsBlock& ds = Ds(job);
  // The user name as single-byte text: 199 bytes and the NUL, the rest cleared.
  const auto* uid = reinterpret_cast<const BYTE*>(ds.szUID);
  // The name from the test library becomes one byte 0xE9 and then 198 times 'u': 199 bytes in all,
  // so the byte at index 199 is the NUL and the field is 0 from there on.
  EXPECT_EQ(uid[0], 0xE9);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(uid) + 1, 198), std::string(198, 'u'));
  for (size_t i = 199; i < sizeof ds.szUID; ++i) ASSERT_EQ(uid[i], 0) << i;
  EXPECT_GE(ds.szPrintTime, before);
  EXPECT_LE(ds.szPrintTime, after);
  const std::string id = Text(ds.szSubmissionID, sizeof ds.szSubmissionID);
  EXPECT_EQ(id.size(), 36u) << id;
  EXPECT_EQ(ds.szSubmissionID[51], 0);

  // Without the configuration DLL the job goes on without a submission id.
  messages_.clear();
  RemoveFromDriverFolder("QZ2Cfg.so");
  dc = JobDc([](std::vector<BYTE>&) {});
  ASSERT_GT(Start(dc, &job), 0) << lastError_;
  DeleteDC(dc);
  // Both messages are expected in this order, the general error first, and StartDoc still
  // succeeds.
  EXPECT_EQ(messages_, (std::vector<std::string>{kUnexpected, kMonitorFailed}));
  EXPECT_EQ(Ds(job).szSubmissionID[0], 0);
}

TEST_F(JobPrompts, AReplayedJobIsNeitherAskedNorStamped) {
  HDC dc = JobDc([](std::vector<BYTE>& job) {
    Ds(job).iJobType = 2;
    // With the same job type, a number of fewer than five digits normally brings up the question,
    // as the document-number test shows.
    SetCode(Ds(job).szDIN, u"12");
    Ps(job).iUseBiDirectional = 1;
    // This value marks the job as replayed. It alone keeps the job from being asked and stamped,
    // although its other settings call for both.
    Ss(job).iJobFinishType = 2;
  });
  std::vector<BYTE> job;
  ASSERT_GT(Start(dc, &job), 0) << lastError_;
  DeleteDC(dc);
  // The streamed text is evaluated only when the check fails, and then there is a first message.
  EXPECT_TRUE(messages_.empty()) << messages_[0];
  EXPECT_TRUE(saveDialogs_.empty());
  EXPECT_EQ(Ds(job).szPrintTime, 0);
  EXPECT_EQ(Ds(job).szSubmissionID[0], 0);
  EXPECT_EQ(Ds(job).szTempDIN[0], 0);
}

TEST_F(JobPrompts, PrintToAnEpsFileAsksForTheFile) {
  for (bool ok : {true, false}) {
    SCOPED_TRACE(ok);
    saveDialogs_.clear();
    chooseFile_ = ok;
    HDC dc = JobDc([](std::vector<BYTE>& job) { Ds(job).iOutputDestination = 1; });
    std::vector<BYTE> job;
    const int answer = Start(dc, &job);
    DeleteDC(dc);
    // Asked exactly once in both rounds; the answer decides only whether the job goes on.
    ASSERT_EQ(saveDialogs_, std::vector<std::string>{"Print To EPS Files"});
    if (!ok) {
      EXPECT_LE(answer, 0);
      EXPECT_EQ(lastError_, DWORD(ERROR_PRINT_CANCELLED));
      continue;
    }
    ASSERT_GT(answer, 0) << lastError_;
    // The chosen name must get back into the job data, since the settings named no file before.
    EXPECT_EQ(std::u16string(Ds(job).szFileName), qz::WindowsPath(root_.path() + "/chosen.eps"));
    EXPECT_EQ(initialFile_, "Output.eps");
    EXPECT_EQ(defExt_, "eps");
    EXPECT_EQ(maxFile_, 256u);
    EXPECT_EQ(filterIndex_, 1u);
    EXPECT_EQ(flags_, DWORD(OFN_EXPLORER | OFN_OVERWRITEPROMPT));
    EXPECT_EQ(filter_, u"EPS Files (*.eps)|*.eps|Printer Files (*.prn)|*.prn|AllFiles (*.*)|*.*|");
  }
}

TEST_F(JobPrompts, TheDocumentNumberIsAskedOnlyWhenIncomplete) {
  // The four cases in turn: a full number is taken as it is, a short one is completed by the user,
  // a short one with encryption is not asked for and leaves the temporary number empty, and a
  // cancelled question cancels the job.
  struct Case {
    const char16_t* din;
    int encrypt;
    const char16_t* typed;  // nullptr: cancelled
    bool asked;
    const char* temp;
    bool started;
  } cases[] = {
      {u"12345", 0, nullptr, false, "12345", true},
      {u"1234", 0, u"12349", true, "12349", true},
      {u"1234", 1, nullptr, false, "", true},  // encrypted with a pass phrase instead
      {u"", 0, nullptr, true, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(qz::Narrow(c.din) + " encrypt " + std::to_string(c.encrypt));
    std::string shown;
    bool asked = false;
    // Called with the open dialog's window. It notes what the number field shows, then either
    // types a number and clicks OK, or returns without a click, which counts as a cancel.
    qz::user::SetDialogResponder([&](HWND d) {
      asked = true;
      WCHAR text[16] = {};
      GetDlgItemTextW(d, 4001, text, 16);
      shown = qz::Narrow(text);
      if (c.typed) {
        SetDlgItemTextW(d, 4001, c.typed);
        qz::user::ClickWindow(GetDlgItem(d, IDOK));
      }
    });
    HDC dc = JobDc([&c](std::vector<BYTE>& job) {
      Ds(job).iJobType = 2;
      Ds(job).iEncryptONOFF = c.encrypt;
      SetCode(Ds(job).szDIN, c.din);
    });
    std::vector<BYTE> job;
    const int answer = Start(dc, &job);
    DeleteDC(dc);
    EXPECT_EQ(asked, c.asked);
    // The dialog must start from the incomplete number already in the job, not from an empty
    // field.
    if (c.asked) EXPECT_EQ(shown, qz::Narrow(c.din));
    if (!c.started) {
      EXPECT_LE(answer, 0);
      EXPECT_EQ(lastError_, DWORD(ERROR_PRINT_CANCELLED));
      continue;
    }
    ASSERT_GT(answer, 0) << lastError_;
    EXPECT_EQ(Text(Ds(job).szTempDIN, 12), c.temp);
  }
  // Without the prompts DLL the question is skipped with a message; the job goes on.
  RemoveFromDriverFolder("QZ2PrCfg.so");
  messages_.clear();
  HDC dc = JobDc([](std::vector<BYTE>& job) {
    Ds(job).iJobType = 2;
    SetCode(Ds(job).szDIN, u"77");
  });
  std::vector<BYTE> job;
  EXPECT_GT(Start(dc, &job), 0) << lastError_;
  DeleteDC(dc);
  ASSERT_FALSE(messages_.empty());
  // Only the first message is compared; others may follow it.
  EXPECT_EQ(messages_[0], kUnexpected);
  // Nobody could complete the number, so the job carries the two digits it had.
  EXPECT_EQ(Text(Ds(job).szTempDIN, 12), "77");
}

TEST_F(JobPrompts, TheDepartmentCodeIsTakenWhenTheDeviceChecksIt) {
  struct Case {
    int jobType, bidirectional;
    // The first case has the code taken; each of the other two changes one condition, the job type
    // or the two-way communication, and gets an empty temporary code.
    const char* temp;
  } cases[] = {{0, 1, "98765"}, {5, 1, ""}, {0, 0, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.jobType) + " " + std::to_string(c.bidirectional));
    HDC dc = JobDc([&c](std::vector<BYTE>& job) {
      Ds(job).iJobType = c.jobType;
      SetCode(Ds(job).szAccessCode, u"98765");
      Ps(job).iUseBiDirectional = c.bidirectional;
    });
    std::vector<BYTE> job;
    // A printer without a device address has its code taken as it stands.
    ASSERT_GT(Start(dc, &job), 0) << lastError_;
    EXPECT_EQ(Text(Ds(job).szTempAccCode, 12), c.temp);
    DeleteDC(dc);
  }
}

TEST_F(JobPrompts, TheDepartmentCodeCheckGetsThePrintersSnmpSettings) {
  // Replaces the installed module of that name before the DC is made, so that the check reaches
  // the recorder.
  PlaceAs(qz::test::TestModuleDir() + "/QzDeptCodeRecorder.so", "QZ2PrCfg.so");
  struct Case {
    const char16_t* code;
    int snmpVersion;
    // The fields are printer, code, SNMP version, community, user and password. Setting 0 is
    // passed on as version 1 with user and password empty, although the job holds both; setting 1
    // is passed on as version 3 with them.
    const char* logged;  // what the check was given
    // The recorder answers a code other than the one it was given, so finding 24680 in the job
    // shows that the check's answer is used and not the typed code.
    const char* temp;    // nullptr: the job is cancelled
  } cases[] = {
      {u"13579", 0, "Event Printer|13579|1|pub lic||", "24680"},
      {u"1234", 1, "Event Printer|1234|3|pub lic|qzuser|s3cret", "24680"},
      {u"00000", 0, "Event Printer|00000|1|pub lic||", nullptr},
  };
  const std::string log = root_.path() + "/deptcode.log";
  for (const Case& c : cases) {
    SCOPED_TRACE(qz::Narrow(c.code));
    // Without the removal the log could still hold the line of the case before.
    fs::remove(log);
    HDC dc = JobDc([&c](std::vector<BYTE>& job) {
      SetCode(Ds(job).szAccessCode, c.code);
      PrinterSettingsBlock& ps = Ps(job);
      ps.iUseBiDirectional = 1;
      ps.iSNMPVersion = c.snmpVersion;
      // The copy below takes 14 bytes, which is exactly the seven characters of "pub lic" without
      // a NUL, so this clearing supplies the end. The user and the password have six characters
      // each, and their 14 bytes include the NUL.
      std::memset(ps.szCommunityName, 0, sizeof ps.szCommunityName);
      std::memcpy(ps.szCommunityName, u"pub lic", 14);
      std::memcpy(ps.szUserId, u"qzuser", 14);
      std::memcpy(ps.szPassword, u"s3cret", 14);
    });
    std::vector<BYTE> job;
    const int answer = Start(dc, &job);
    DeleteDC(dc);
    // The check is made once for each case, also for the one whose job is then cancelled.
    EXPECT_EQ(qz::test::ReadHostFile(log), std::string(c.logged) + "\n");
    if (c.temp == nullptr) {
      EXPECT_LE(answer, 0);
      EXPECT_EQ(lastError_, DWORD(ERROR_PRINT_CANCELLED));
      continue;
    }
    ASSERT_GT(answer, 0) << lastError_;
    EXPECT_EQ(Text(Ds(job).szTempAccCode, 12), c.temp);
  }
}

TEST_F(JobPrompts, AnOverlayCaptureIsRefusedOnAServerConnection) {
  qz::PrinterSetup setup = qz::DefaultPrinterSetup();
  setup.printerName = u"Shared Printer";
  setup.portName = u"\\\\server\\office";
  // The network attribute and the server port make this printer a connection to a server, unlike
  // the one Install registered.
  setup.attributes = PRINTER_ATTRIBUTE_NETWORK;
  ASSERT_TRUE(qz::RegisterPrinter(setup));
  ASSERT_TRUE(qz::RaisePrinterInitialize(u"Shared Printer")) << GetLastError();
  HDC dc = JobDc([](std::vector<BYTE>& job) { Ds(job).iJobType = 4; }, u"Shared Printer");
  EXPECT_LE(Start(dc), 0);
  EXPECT_EQ(lastError_, DWORD(ERROR_PRINT_CANCELLED));
  DeleteDC(dc);
  // The refusal comes before any file is asked for.
  EXPECT_TRUE(saveDialogs_.empty());
  ASSERT_EQ(messages_.size(), 1u);
  // The caption is the model name cut to its first 31 characters.
  EXPECT_EQ(messages_[0], qz::Narrow(qz::kModelName).substr(0, 31) + "|Can not create overlay on a network printer server.");

  // On the local printer the capture file is asked for; a cancel cancels the job.
  chooseFile_ = false;
  dc = JobDc([](std::vector<BYTE>& job) { Ds(job).iJobType = 4; });
  EXPECT_LE(Start(dc), 0);
  EXPECT_EQ(lastError_, DWORD(ERROR_PRINT_CANCELLED));
  DeleteDC(dc);
  EXPECT_EQ(saveDialogs_, std::vector<std::string>{"Create Page Overlay"});
  // A cancelled capture must leave no file name stored for the printer.
  EXPECT_EQ(qz::ReadMacroCreateName(kPrinter), u"");
}

TEST_F(JobPrompts, AResetDcKeepsThePromptedValues) {
  PlaceAs(qz::test::TestModuleDir() + "/QzUserNameMpr.so", "MPR.so");
  HDC dc = JobDc([](std::vector<BYTE>& job) {
    // The number is complete and the code is taken without a device check, so StartDoc needs no
    // answer from the user.
    Ds(job).iJobType = 2;
    SetCode(Ds(job).szDIN, u"54321");
    SetCode(Ds(job).szAccessCode, u"13579");
    Ps(job).iUseBiDirectional = 1;
  });
  DOCINFOW doc{sizeof(DOCINFOW), u"Reset", nullptr, nullptr, 0};
  ASSERT_GT(StartDocW(dc, &doc), 0) << GetLastError();
  std::vector<BYTE> started = JobOf(dc);
  ASSERT_EQ(Text(Ds(started).szTempDIN, 12), "54321");
  // A fresh DEVMODE of the printer has none of the values settled at StartDoc, so those found
  // after the reset were carried over from the job.
  std::vector<BYTE> dm = Devmode();
  reinterpret_cast<DEVMODEW*>(dm.data())->dmOrientation = DMORIENT_LANDSCAPE;
  // A successful reset answers the same DC handle.
  ASSERT_EQ(ResetDCW(dc, reinterpret_cast<DEVMODEW*>(dm.data())), dc);
  std::vector<BYTE> reset = JobOf(dc);
  EXPECT_EQ(Text(Ds(reset).szTempDIN, 12), "54321");
  EXPECT_EQ(Text(Ds(reset).szTempAccCode, 12), "13579");
  EXPECT_EQ(Ds(reset).szPrintTime, Ds(started).szPrintTime);
  EXPECT_EQ(std::memcmp(Ds(reset).szUID, Ds(started).szUID, sizeof Ds(reset).szUID), 0);
  // The 52 bytes cover the id and its tail up to index 51, the byte the plain-job test expects to
  // be 0.
  EXPECT_EQ(std::memcmp(Ds(reset).szSubmissionID, Ds(started).szSubmissionID, 52), 0);
  AbortDoc(dc);
  DeleteDC(dc);
}

}  // namespace
