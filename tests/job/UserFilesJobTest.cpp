// Jobs that use the user's files, end to end through qzprint (GDI on the installed
// printer, the driver, the spool hook, the job file) and Ghostscript: a page overlay
// captured, added to the printer's list by an administrator and printed under a
// document; overlays that are no readable file failing their job; print to a file
// named in the driver's Save dialog.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <winspool.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Ascii85Text.h"
#include "GhostscriptRun.h"
#include "MacroCreateName.h"
#include "OverlayListData.h"
#include "QzPrintRun.h"
#include "SetUpTools.h"
#include "TempRoot.h"

#include <qz/spooler.h>

namespace gs = qz::test::gs;

namespace {

namespace fs = std::filesystem;
using Result = qz::test::QzPrintResult;
using qz::test::QzPrint;

constexpr char16_t kPrinter[] = u"QZ Printer";
constexpr char kUel[] = "\x1b%-12345X";

using qz::test::Count;

// Sets an environment variable for the programs the test runs, for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) { setenv(name, value, 1); }
  ~ScopedEnv() { unsetenv(name_); }

 private:
  const char* name_;
};

class UserFilesJob : public qz::test::MachineTest {
 protected:
  // The printer's overlay list as it is stored now.
  std::vector<BYTE> ListBytes() {
    qz::ResetSpoolerCache();
    HANDLE h = nullptr;
    EXPECT_TRUE(OpenPrinterW(const_cast<LPWSTR>(kPrinter), &h, nullptr));
    DWORD type = 0, needed = 0;
    GetPrinterDataExW(h, u"MacroInfo", u"MacroData", &type, nullptr, 0, &needed);
    std::vector<BYTE> bytes(needed);
    if (needed) GetPrinterDataExW(h, u"MacroInfo", u"MacroData", &type, bytes.data(), needed, &needed);
    ClosePrinter(h);
    return bytes;
  }
  std::vector<qz::OverlayListEntry> List() {
    const std::vector<BYTE> bytes = ListBytes();
    std::vector<qz::OverlayListEntry> entries;
    EXPECT_TRUE(qz::ParseOverlayList(bytes.data(), bytes.size(), &entries));
    return entries;
  }
  // Stores the list as an administrator would.
  void StoreList(const std::vector<BYTE>& bytes) {
    qz::ResetSpoolerCache();
    PRINTER_DEFAULTSW admin{nullptr, nullptr, PRINTER_ACCESS_ADMINISTER};
    HANDLE h = nullptr;
    ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(kPrinter), &h, &admin));
    ASSERT_EQ(SetPrinterDataExW(h, u"MacroInfo", u"MacroData", REG_BINARY, const_cast<BYTE*>(bytes.data()),
                                DWORD(bytes.size())),
              DWORD(ERROR_SUCCESS));
    ClosePrinter(h);
  }
  std::string Host(const std::u16string& windowsPath) { return qz::HostPath(windowsPath); }
  // Captures the overlay "Letterhead" as an administrator; its file's bytes.
  std::string Capture() {
    const Result run = QzPrint({"--capture-overlay", "Letterhead"}, root_.path());
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("It is overlay 1 of the printer's overlay list"), std::string::npos) << run.output;
    return qz::test::ReadHostFile(Host(u"C:\\Overlays\\Letterhead.eps"));
  }
  gs::Raster Page(const std::string& job, int n) {
    gs::Options options;
    options.device = gs::Device::Gray;
    const gs::Result r = gs::Run(job, options);
    EXPECT_TRUE(r.Clean()) << r.Describe();
    if (int(r.rasters.size()) <= n) {
      ADD_FAILURE() << "no page " << n + 1;
      return {};
    }
    return r.rasters[size_t(n)];
  }
};

// On the second page (the vector paint page, which has no figure of its own) the
// overlay (the first page of the sample, with its dark EPS figure at 61..159 across,
// 560..658 down) shows; where the page paints, the page's marks lie over it.
void ExpectOverlayUnderSecondPage(const gs::Raster& plain, const gs::Raster& overlaid) {
  ASSERT_EQ(plain.width, overlaid.width);
  ASSERT_EQ(plain.height, overlaid.height);
  EXPECT_GT(plain.Gray(69, 609), 200) << "no figure on the plain page";
  EXPECT_LT(overlaid.Gray(69, 609), 100) << "the overlay's figure";
  EXPECT_LT(overlaid.Gray(110, 568), 100) << "the overlay's figure";
  size_t marks = 0, kept = 0;
  for (int y = 0; y < plain.height; ++y)
    for (int x = 0; x < plain.width; ++x)
      if (plain.Gray(x, y) < 128) {
        ++marks;
        kept += std::abs(overlaid.Gray(x, y) - plain.Gray(x, y)) <= 24;
      }
  ASSERT_GT(marks, 1000u);
  EXPECT_GT(double(kept) / double(marks), 0.98) << "the page's own marks lie over the overlay";
}

// The overlays a job carries: the ASCII85 text after each form's reading or each
// page's drawing of one, decoded.
std::vector<std::string> CarriedOverlays(const std::string& job) {
  std::vector<std::string> found;
  for (const char* start : {"/readdata get exec", "\ndoMacro\n"})
    for (size_t at = job.find(start); at != std::string::npos; at = job.find(start, at + 1)) {
      const size_t text = job.find('\n', at + 1) + 1, end = job.find("~>", text);
      if (end == std::string::npos) break;
      std::string bytes;
      found.push_back(spooltest::DecodeAscii85(job.substr(text, end + 2 - text), &bytes) ? bytes : "(no ASCII85)");
    }
  return found;
}

// The letters the job's watermarks show, in order. A transparent watermark is drawn a
// letter at a time through the pattern ("(R)x y M TT" in the bold face; "BTT" where the
// bold is simulated); a solid one (the Layout page's style) as its whole text at its
// letters' places ("(ROADMARK)[…]x y M Txy").
std::string WatermarkLetters(const std::string& job) {
  std::string letters;
  for (size_t at = job.find(" M "); at != std::string::npos; at = job.find(" M ", at + 1)) {
    const size_t end = job.find('\n', at);
    const std::string show = job.substr(at + 3, end == std::string::npos ? std::string::npos : end - at - 3);
    const size_t line = job.rfind('\n', at) + 1;
    if (show == "Txy" && job.compare(line, 1, "(") == 0) {
      const size_t close = job.find(")[", line);
      if (close != std::string::npos && close < at) letters += job.substr(line + 1, close - line - 1);
      continue;
    }
    if (show != "TT" && show != "BTT") continue;
    if (job.compare(line, 1, "(") == 0 && job.compare(line + 2, 1, ")") == 0) letters += job[line + 1];
  }
  return letters;
}

TEST_F(UserFilesJob, AnOverlayIsCapturedListedAndPrintedUnderTheDocument) {
  // The capture job has nothing for the printer: the job its port holds stays.
  ASSERT_EQ(QzPrint({"--pages", "1"}, root_.path()).status, 0);
  const std::string port = root_.path() + "/output/qzprint.prn";
  const std::string before = qz::test::ReadHostFile(port);
  ASSERT_FALSE(before.empty());
  const std::string overlay = Capture();
  EXPECT_EQ(qz::test::ReadHostFile(port), before) << "the capture left the port file alone";
  ASSERT_EQ(overlay.rfind("%!PS-Adobe-3.0 EPSF-3.0\n", 0), 0u) << "the capture is the job's EPS";
  std::vector<qz::OverlayListEntry> list = List();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].title, u"Letterhead");
  EXPECT_EQ(list[0].path, u"C:\\Overlays\\Letterhead.eps");
  EXPECT_EQ(list[0].destination, 0u);

  {
    // An ordinary user may not add an overlay: nothing prints, the list stays.
    ScopedEnv user("QZ_USER_RIGHTS", "user");
    const Result denied = QzPrint({"--capture-overlay", "Other"}, root_.path());
    EXPECT_EQ(denied.status, 1);
    EXPECT_NE(denied.output.find("access denied"), std::string::npos) << denied.output;
    EXPECT_EQ(denied.output.find("Printed"), std::string::npos);
    EXPECT_FALSE(fs::exists(Host(u"C:\\Overlays\\Other.eps")));
    EXPECT_EQ(List().size(), 1u);
    // The same user prints with the overlay the administrator listed.
    const std::string file = root_.path() + "/jobs/user.prn";
    const Result printed = QzPrint({"--overlay", "Letterhead", "--pages", "1", "--output", file}, root_.path());
    EXPECT_EQ(printed.status, 0) << printed.output;
    EXPECT_EQ(CarriedOverlays(qz::test::ReadHostFile(file)), std::vector<std::string>{overlay});
  }

  const std::string plainFile = root_.path() + "/jobs/plain.prn", overlaidFile = root_.path() + "/jobs/overlaid.prn";
  ASSERT_EQ(QzPrint({"--pages", "2", "--output", plainFile}, root_.path()).status, 0);
  const Result run = QzPrint({"--overlay", "Letterhead", "--pages", "2", "--output", overlaidFile}, root_.path());
  ASSERT_EQ(run.status, 0) << run.output;
  const std::string job = qz::test::ReadHostFile(overlaidFile);
  // Its size known at StartDoc, the overlay is sent once as a form and drawn on each page.
  EXPECT_EQ(CarriedOverlays(job), std::vector<std::string>{overlay});
  EXPECT_NE(job.find("~>\nEndDoc\n% EOD_Marker_qjx_nt_ps_1997\n/in_form true def\n"), std::string::npos);
  EXPECT_EQ(Count(job, "\ndoForm\n"), 2u);
  EXPECT_EQ(job.find("/SVMACRO save def"), std::string::npos);
  ExpectOverlayUnderSecondPage(Page(qz::test::ReadHostFile(plainFile), 1), Page(job, 1));

  // The overlay, by its name or by its file, goes with the job on every road: to the
  // file the Save dialog names as to the job's output, with the watermark beside it.
  const struct {
    const char* name;
    std::vector<std::string> args;
  } roads[] = {
      {"listed, printed to a file", {"--overlay", "Letterhead", "--print-to-file"}},
      {"picked, printed to a file", {"--overlay-file", "C:\\Overlays\\Letterhead.eps", "--print-to-file"}},
      {"picked, to the output", {"--overlay-file", "C:\\Overlays\\Letterhead.eps", "--output"}},
  };
  int n = 0;
  for (const auto& road : roads) {
    SCOPED_TRACE(road.name);
    const std::string file = root_.path() + "/jobs/road" + std::to_string(++n) + ".prn";
    std::vector<std::string> args = road.args;
    args.insert(args.end(), {file, "--pages", "2", "--watermark", "ROADMARK"});
    const Result printed = QzPrint(args, root_.path());
    ASSERT_EQ(printed.status, 0) << printed.output;
    EXPECT_NE(printed.output.find("Watermark \"ROADMARK\" is item "), std::string::npos) << printed.output;
    const std::string bytes = qz::test::ReadHostFile(file);
    EXPECT_EQ(CarriedOverlays(bytes), std::vector<std::string>{overlay});
    EXPECT_EQ(Count(bytes, "\ndoForm\n"), 2u);
    EXPECT_EQ(Count(WatermarkLetters(bytes), "ROADMARK"), 2u) << "the watermark on each page";
  }
  // With finishing too: the player prints each of its sides over the overlay.
  for (const char* finishing : {"--nup", "--booklet"}) {
    SCOPED_TRACE(finishing);
    const std::string file = root_.path() + "/jobs/finished" + std::to_string(++n) + ".prn";
    std::vector<std::string> args = {"--overlay-file", "C:\\Overlays\\Letterhead.eps", finishing};
    if (std::string(finishing) == "--nup") args.push_back("2");
    args.insert(args.end(), {"--pages", "4", "--output", file});
    const Result printed = QzPrint(args, root_.path());
    ASSERT_EQ(printed.status, 0) << printed.output;
    const std::string bytes = qz::test::ReadHostFile(file);
    EXPECT_EQ(CarriedOverlays(bytes), std::vector<std::string>{overlay});
    EXPECT_EQ(Count(bytes, "\ndoForm\n"), 2u) << "the overlay under each of the two sides";
  }
}

// An overlay whose size the driver does not know beforehand (one the printer keeps in
// its memory) goes with every page between a save and a restore.
TEST_F(UserFilesJob, AnOverlayOfUnknownSizeGoesWithEveryPage) {
  const std::string overlay = Capture();
  std::vector<BYTE> bytes = ListBytes();
  ASSERT_TRUE(qz::AppendOverlayRecord(bytes, u"C:\\Overlays\\Letterhead.eps", u"Kept", 2, 1));
  StoreList(bytes);
  const std::string plainFile = root_.path() + "/jobs/plain.prn", overlaidFile = root_.path() + "/jobs/kept.prn";
  ASSERT_EQ(QzPrint({"--pages", "2", "--output", plainFile}, root_.path()).status, 0);
  const Result run = QzPrint({"--overlay", "Kept", "--pages", "2", "--output", overlaidFile}, root_.path());
  ASSERT_EQ(run.status, 0) << run.output;
  const std::string job = qz::test::ReadHostFile(overlaidFile);
  EXPECT_EQ(CarriedOverlays(job), std::vector<std::string>(2, overlay));
  EXPECT_EQ(Count(job, "/SVMACRO save def\ndoMacro\n"), 2u);
  EXPECT_EQ(Count(job, "~>\nSVMACRO restore\n"), 2u);
  EXPECT_EQ(job.find("/in_form true def"), std::string::npos) << "no form";
  ExpectOverlayUnderSecondPage(Page(qz::test::ReadHostFile(plainFile), 1), Page(job, 1));
}

// Overlays that are no file the user can read fail the job with the hook's trace;
// qzprint reports the failure and no job file. A file picked by its path prints.
TEST_F(UserFilesJob, OverlaysThatAreNoReadableFileFailTheJob) {
  const std::string overlay = Capture();
  const std::string picked = root_.path() + "/mine/picked.eps";
  fs::create_directories(root_.path() + "/mine/folder");
  fs::copy_file(Host(u"C:\\Overlays\\Letterhead.eps"), picked);
  const std::string picked_job = root_.path() + "/jobs/picked.prn";
  const Result ok = QzPrint({"--overlay-file", picked, "--pages", "1", "--output", picked_job}, root_.path());
  ASSERT_EQ(ok.status, 0) << ok.output;
  EXPECT_EQ(CarriedOverlays(qz::test::ReadHostFile(picked_job)).size(), 1u);
  // The path --capture-overlay names is the machine's own path.
  const Result windows = QzPrint({"--overlay-file", "C:\\Overlays\\Letterhead.eps", "--pages", "1", "--output",
                                  root_.path() + "/jobs/windows.prn"},
                                 root_.path());
  EXPECT_EQ(windows.status, 0) << windows.output;
  // Files that are no whole PostScript document.
  std::ofstream(root_.path() + "/mine/empty.eps").close();
  std::ofstream(root_.path() + "/mine/cut.eps", std::ios::binary) << overlay.substr(0, overlay.size() / 2);

  const std::string locked = root_.path() + "/mine/locked.eps";
  fs::copy_file(picked, locked);
  fs::permissions(locked, fs::perms::none);
  std::vector<BYTE> bytes = ListBytes();
  ASSERT_TRUE(qz::AppendOverlayRecord(bytes, qz::WindowsPath(locked), u"Locked", 2, 0));
  ASSERT_TRUE(qz::AppendOverlayRecord(bytes, qz::WindowsPath(root_.path() + "/mine/folder"), u"Folder", 3, 0));
  // Listed files that are no whole document reach the hook: qzprint checks a listed
  // overlay's name, the hook its file.
  ASSERT_TRUE(qz::AppendOverlayRecord(bytes, qz::WindowsPath(root_.path() + "/mine/gone.eps"), u"Gone", 4, 0));
  ASSERT_TRUE(qz::AppendOverlayRecord(bytes, qz::WindowsPath(root_.path() + "/mine/empty.eps"), u"Empty", 5, 0));
  ASSERT_TRUE(qz::AppendOverlayRecord(bytes, qz::WindowsPath(root_.path() + "/mine/cut.eps"), u"Cut", 6, 0));
  StoreList(bytes);
  ScopedEnv trace("QZ_DEBUG_OUTPUT", "1");
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {"listed, unreadable to the user", {"--overlay", "Locked"}, "the submitting user cannot read this listed overlay"},
      {"listed, a folder", {"--overlay", "Folder"}, ": a folder"},
      {"listed, missing", {"--overlay", "Gone"}, "cannot read the overlay"},
      {"listed, empty", {"--overlay", "Empty"}, "empty.eps: the file is empty"},
      {"listed, cut short", {"--overlay", "Cut"}, "cut.eps: the document is cut short"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = root_.path() + "/jobs/bad" + std::to_string(++n) + ".prn";
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--pages", "2", "--output", file});
    const Result run = QzPrint(args, root_.path());
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("QZ2PS3S: job "), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("qzprint: the driver failed the document"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("Job file:"), std::string::npos) << "nothing reported printed";
  }
  // A picked file that is none (a folder, a device, a missing file, one that is no
  // whole document) is named by qzprint itself, as the Load Overlay dialog refuses it,
  // before anything prints.
  const std::pair<std::string, std::string> refused[] = {
      {root_.path() + "/mine/folder", " is a folder"},
      {"/dev/zero", " is a device"},
      {root_.path() + "/mine/gone.eps", " does not exist"},
      {root_.path() + "/mine/empty.eps", " is no overlay file: the file is empty"},
      {root_.path() + "/mine/cut.eps", " is no overlay file: the document is cut short"}};
  for (const auto& [picked, says] : refused) {
    SCOPED_TRACE(picked);
    const Result run = QzPrint({"--overlay-file", picked, "--pages", "2"}, root_.path());
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_NE(run.output.find("qzprint: --overlay-file: " + picked + says), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("Job file:"), std::string::npos) << "nothing printed";
  }

  // A damaged or empty list: qzprint says so before anything prints.
  std::vector<BYTE> damaged = ListBytes();
  damaged[0] = 0xF1;
  StoreList(damaged);
  Result run = QzPrint({"--overlay", "Letterhead"}, root_.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find("the printer's overlay list is damaged"), std::string::npos) << run.output;
  StoreList(std::vector<BYTE>(20, 0));
  run = QzPrint({"--overlay", "Letterhead"}, root_.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find("has no overlay \"Letterhead\""), std::string::npos) << run.output;
}

// Print to file: the driver's Save dialog, answered by the platform's common-dialog
// responder, names the file; the whole job lands there. Cancelled: no file.
TEST_F(UserFilesJob, PrintToAFileNamedInTheSaveDialog) {
  const std::string file = root_.path() + "/mine/printed.prn";
  const Result run = QzPrint({"--print-to-file", file, "--pages", "2"}, root_.path());
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("Job file: " + file), std::string::npos) << run.output;
  const std::string job = qz::test::ReadHostFile(file);
  EXPECT_EQ(job.rfind(kUel, 0), 0u);
  const std::string end = "%%EOF\n" + std::string(kUel) + "@PJL EOJ\n" + kUel;
  ASSERT_GE(job.size(), end.size());
  EXPECT_EQ(job.substr(job.size() - end.size()), end) << "the whole job";
  gs::Options options;
  const gs::Result r = gs::Run(job, options);
  EXPECT_TRUE(r.Clean()) << r.Describe();
  EXPECT_GE(r.pages, 1);

  const std::string cancelled = root_.path() + "/mine/cancelled.prn";
  const Result cancel = QzPrint({"--print-to-file", cancelled, "--cancel-save"}, root_.path());
  EXPECT_EQ(cancel.status, 1);
  EXPECT_NE(cancel.output.find("qzprint: cancelled in the Save dialog"), std::string::npos) << cancel.output;
  EXPECT_FALSE(fs::exists(cancelled));
  EXPECT_EQ(cancel.output.find("Job file:"), std::string::npos);
}

using qz::test::ListedPictures;

// Beside a job, on every road that renders it, the user's own files stay as they were
// whatever their names ("Q3 report-1.png", "café-7.png", "月報-2024.png" beside the
// job): the pictures go in a folder the system makes and marks as its own, "<stem>-pages".
// Beside a job stand its own pictures or none: a later, shorter job's pictures replace
// the earlier ones, and a job not rendered (--no-render, a secure job) leaves none of an
// earlier job's. A folder of that name the system did not make is the user's: the job
// prints (exit 0) without pictures, saying why, and nothing in the folder changes.
TEST_F(UserFilesJob, ThePicturesBesideAJobTakeNothingOfTheUsersAndAreOnlyItsOwn) {
  ASSERT_TRUE(qz::test::Installed({"gs"})) << "the pages are rendered";
  const std::string root = root_.path();
  const struct Road {
    std::string name, stem;
    std::vector<std::string> longer, shorter;  // the options of the two jobs
    bool secure;                               // a secure job goes this road too
  } roads[] = {
      {"--output", root + "/Documents/Q3 report", {"--pages", "3", "--output", root + "/Documents/Q3 report.prn"},
       {"--pages", "1", "--output", root + "/Documents/Q3 report.prn"}, true},
      {"--print-to-file", root + "/Docs/café", {"--pages", "3", "--print-to-file", root + "/Docs/café.ps"},
       {"--pages", "1", "--print-to-file", root + "/Docs/café.ps"}, false},
      {"a booklet", root + "/B/月報", {"--booklet", "--pages", "8", "--output", root + "/B/月報.prn"},
       {"--booklet", "--pages", "4", "--output", root + "/B/月報.prn"}, true},
      {"the printer's port", root + "/output/qzprint", {"--pages", "3"}, {"--pages", "1"}, true},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    std::filesystem::create_directories(std::filesystem::path(road.stem).parent_path());
    const std::string pictures = road.stem + "-pages";
    std::vector<std::string> users;
    for (const char* n : {"-1.png", "-2.png", "-7.png", "-2024.png"}) users.push_back(road.stem + n);
    for (const std::string& file : users) std::ofstream(file) << "the user's " << file;
    auto usersKept = [&] {
      for (const std::string& file : users) EXPECT_EQ(qz::test::ReadHostFile(file), "the user's " + file);
    };
    auto print = [&](const std::vector<std::string>& options, const std::vector<std::string>& more = {}) {
      std::vector<std::string> all = {QZ_QZPRINT, "--root", root};
      all.insert(all.end(), options.begin(), options.end());
      all.insert(all.end(), more.begin(), more.end());
      const qz::test::QzPrintResult run = qz::test::RunProgram(all, root + "/p.log");
      EXPECT_EQ(run.status, 0) << run.output;
      return run;
    };
    const qz::test::QzPrintResult longer = print(road.longer);
    const std::vector<std::string> first = ListedPictures(longer.output);
    ASSERT_GE(first.size(), 2u) << longer.output;
    for (const std::string& p : first) {
      EXPECT_EQ(qz::test::ReadHostFile(p).substr(1, 3), "PNG") << p;
      EXPECT_EQ(p.rfind(pictures + "/", 0), 0u) << p;
    }
    usersKept();
    const qz::test::QzPrintResult shorter = print(road.shorter);
    const std::vector<std::string> second = ListedPictures(shorter.output);
    ASSERT_FALSE(second.empty()) << shorter.output;
    ASSERT_LT(second.size(), first.size()) << shorter.output;
    for (const std::string& p : second) EXPECT_TRUE(std::filesystem::exists(p)) << p;
    for (const std::string& p : first) EXPECT_FALSE(std::filesystem::exists(p)) << p << ", the earlier job's, is gone";
    usersKept();
    // Jobs that are not rendered: none of the earlier pictures stay.
    std::vector<std::vector<std::string>> unrendered = {{"--no-render"}};
    if (road.secure) unrendered.push_back({"--secure", "Zx9#kQ2w"});
    for (const std::vector<std::string>& how : unrendered) {
      SCOPED_TRACE(how.front());
      ASSERT_FALSE(ListedPictures(print(road.shorter).output).empty());
      const qz::test::QzPrintResult plain = print(road.shorter, how);
      EXPECT_TRUE(ListedPictures(plain.output).empty()) << plain.output;
      EXPECT_FALSE(std::filesystem::exists(pictures)) << "no earlier job's pictures are left";
    }
    usersKept();
    // The user's own folder of that name.
    std::filesystem::create_directories(pictures + "/job-1");
    users.push_back(pictures + "/page-1.png");
    users.push_back(pictures + "/job-1/page-1.png");
    for (const std::string& file : {users[users.size() - 2], users.back()}) std::ofstream(file) << "the user's " << file;
    const qz::test::QzPrintResult beside = print(road.longer);
    EXPECT_TRUE(ListedPictures(beside.output).empty()) << beside.output;
    EXPECT_NE(beside.output.find("No pictures of the pages: " + pictures + " is not a folder the system made"),
              std::string::npos)
        << beside.output;
    usersKept();
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(pictures), {}), 2) << "nothing is added";
  }
}

// A file named inside a folder of pictures the system made beside a job (in a job's
// folder there, or beside the job folders) would go with the pictures when the next job
// to that file takes the ended jobs' folders away: such an output is refused before
// anything is printed, on each road that names a file. A copy of that folder (its
// mark copied with it) is the user's: a file is printed there, and stays.
TEST_F(UserFilesJob, AFileInAFolderOfPicturesIsRefused) {
  ASSERT_TRUE(qz::test::Installed({"gs"})) << "the pages are rendered";
  const std::string root = root_.path(), week = root + "/W/week.prn", pictures = root + "/W/week-pages";
  std::filesystem::create_directories(root + "/W");
  const qz::test::QzPrintResult rendered =
      qz::test::RunProgram({QZ_QZPRINT, "--root", root, "--pages", "1", "--output", week}, root + "/p.log");
  ASSERT_EQ(rendered.status, 0) << rendered.output;
  const std::vector<std::string> listed = ListedPictures(rendered.output);
  ASSERT_EQ(listed.size(), 1u) << rendered.output;
  const std::string job = std::filesystem::path(listed[0]).parent_path().string();
  std::filesystem::copy(pictures, root + "/W/copy-pages", std::filesystem::copy_options::recursive);
  const struct {
    std::vector<std::string> args;
    std::string file;
    bool refused;
  } cases[] = {
      {{"--output", job + "/keep.prn"}, job + "/keep.prn", true},
      {{"--print-to-file", pictures + "/keep.ps"}, pictures + "/keep.ps", true},
      {{"--watermark", "W", "--watermark-preview", job + "/keep.png"}, job + "/keep.png", true},
      {{"--output", root + "/W/copy-pages/keep.prn"}, root + "/W/copy-pages/keep.prn", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + c.file);
    std::vector<std::string> all = {QZ_QZPRINT, "--root", root, "--no-render", "--pages", "1"};
    all.insert(all.end(), c.args.begin(), c.args.end());
    const qz::test::QzPrintResult run = qz::test::RunProgram(all, root + "/p.log");
    if (c.refused) {
      EXPECT_EQ(run.status, 1) << run.output;
      EXPECT_NE(run.output.find(c.file + " lies in a folder of pictures the system made"), std::string::npos)
          << run.output;
      EXPECT_FALSE(std::filesystem::exists(c.file));
    } else {
      EXPECT_EQ(run.status, 0) << run.output;
      EXPECT_TRUE(std::filesystem::exists(c.file));
    }
  }
  // The next job to that file takes the ended job's pictures; the copy stays whole.
  const qz::test::QzPrintResult next =
      qz::test::RunProgram({QZ_QZPRINT, "--root", root, "--pages", "1", "--output", week}, root + "/p.log");
  ASSERT_EQ(next.status, 0) << next.output;
  EXPECT_TRUE(std::filesystem::exists(root + "/W/copy-pages/keep.prn"));
}

// The pictures' folders are known by the very folders the system made, never by their
// names: a copy put back at the name of one (restored from a backup with cp -a: the
// same name, times and mark) is the user's, and the jobs that replace the pictures
// beside the job leave it as it is.
TEST_F(UserFilesJob, APicturesFolderRestoredFromACopyIsTheUsers) {
  ASSERT_TRUE(qz::test::Installed({"gs"})) << "the pages are rendered";
  const std::string root = root_.path(), output = root + "/Documents/week.prn", pictures = root + "/Documents/week-pages";
  fs::create_directories(root + "/Documents");
  auto print = [&](const char* pages) {
    return qz::test::RunProgram({QZ_QZPRINT, "--root", root, "--pages", pages, "--output", output}, root + "/p.log");
  };
  const struct {
    const char* what;
    bool wholeFolder;  // the pictures' folder itself, or a job's folder in it
  } cases[] = {{"a job's folder of pictures", false}, {"the pictures' folder", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(pictures);
    const Result first = print("2");
    ASSERT_EQ(first.status, 0) << first.output;
    const std::vector<std::string> made = ListedPictures(first.output);
    ASSERT_EQ(made.size(), 2u) << first.output;
    const std::string restored = c.wholeFolder ? pictures : fs::path(made[0]).parent_path().string();
    ASSERT_EQ(std::system(("cp -a '" + restored + "' '" + root + "/backup' && rm -r '" + restored + "' && cp -a '" +
                           root + "/backup' '" + restored + "' && rm -r '" + root + "/backup'")
                              .c_str()),
              0);
    const Result second = print("1");
    EXPECT_EQ(second.status, 0) << second.output;
    for (const std::string& p : made) EXPECT_TRUE(fs::exists(p)) << p << " of the restored copy was taken";
  }
}

// A job's pictures are its own file's, not its stem's: "week.prn" and "week.ps" share
// "week-pages", and in either order each file's pictures stay while it holds their
// job. A later job to one file, rendered or not, takes that file's pictures alone; the
// pictures of a file no longer there go with the next job beside them.
TEST_F(UserFilesJob, AJobsPicturesAreItsOwnFilesNotItsStems) {
  ASSERT_TRUE(qz::test::Installed({"gs"})) << "the pages are rendered";
  const std::string root = root_.path();
  for (const bool prnFirst : {true, false}) {
    SCOPED_TRACE(prnFirst ? "week.prn first" : "week.ps first");
    const std::string folder = root + (prnFirst ? "/prn-first" : "/ps-first"), prn = folder + "/week.prn",
                      ps = folder + "/week.ps";
    fs::create_directories(folder);
    auto print = [&](const std::string& file, const char* pages, bool render = true) {
      std::vector<std::string> args = {QZ_QZPRINT, "--root", root, "--pages", pages, "--output", file};
      if (!render) args.push_back("--no-render");
      const Result run = qz::test::RunProgram(args, root + "/p.log");
      EXPECT_EQ(run.status, 0) << run.output;
      return ListedPictures(run.output);
    };
    auto all = [](const std::vector<std::string>& pictures, bool there) {
      for (const std::string& p : pictures) EXPECT_EQ(fs::exists(p), there) << p;
    };
    std::vector<std::string> ofPrn, ofPs;
    if (prnFirst) {
      ofPrn = print(prn, "2");
      ofPs = print(ps, "1");
    } else {
      ofPs = print(ps, "1");
      ofPrn = print(prn, "2");
    }
    ASSERT_EQ(ofPrn.size(), 2u);
    ASSERT_EQ(ofPs.size(), 1u);
    for (const std::string& p : {ofPrn[0], ofPrn[1], ofPs[0]})
      EXPECT_EQ(p.rfind(folder + "/week-pages/job-", 0), 0u) << p;
    all(ofPrn, true);
    all(ofPs, true);
    // week.ps's next job renders nothing: its file's pictures go, week.prn's stay.
    EXPECT_TRUE(print(ps, "1", false).empty());
    all(ofPs, false);
    all(ofPrn, true);
    // week.prn's next job replaces its file's pictures.
    const std::vector<std::string> again = print(prn, "1");
    ASSERT_EQ(again.size(), 1u);
    all(ofPrn, false);
    // week.prn removed: its pictures go with the next job beside them.
    fs::remove(prn);
    const std::vector<std::string> last = print(ps, "1");
    ASSERT_EQ(last.size(), 1u);
    all(again, false);
    all(last, true);
  }
}

// A job killed as it gives its pictures' folder its name leaves that folder, made and
// marked, under a name of its own: in its work folder in the root's TEMP where the job
// file lies on the root's file system, beside the job file where it lies on another.
// The next job to that file takes it away, and nothing of the killed job is left.
TEST_F(UserFilesJob, APicturesFolderAKilledJobWasNamingGoesWithTheNextJob) {
  ASSERT_TRUE(qz::test::Installed({"gs", "strace"}));
  const std::string root = root_.path(), strace = qz::test::Which("strace");
  if (const Result probe = qz::test::RunProgram({strace, "-o", "/dev/null", "/bin/true"}, root + "/probe.log");
      probe.status != 0)
    GTEST_SKIP() << "strace cannot trace a process here: " << probe.output;
  // Another file system: a folder in /dev/shm, when that is not the root's.
  std::string other = "/dev/shm/qzpictures-XXXXXX";
  struct stat rootFs {}, otherFs {};
  if (::mkdtemp(other.data()) == nullptr) other.clear();
  struct Removed {
    std::string path;
    ~Removed() {
      std::error_code ignored;
      if (!path.empty()) fs::remove_all(path, ignored);
    }
  } removed{other};
  if (!other.empty() && (::stat(root.c_str(), &rootFs) != 0 || ::stat(other.c_str(), &otherFs) != 0 ||
                         rootFs.st_dev == otherFs.st_dev))
    other.clear();
  // The leak checker cannot run under a tracer.
  struct Restored {
    const bool was = std::getenv("ASAN_OPTIONS") != nullptr;
    const std::string kept = was ? std::getenv("ASAN_OPTIONS") : "";
    ~Restored() { was ? ::setenv("ASAN_OPTIONS", kept.c_str(), 1) : ::unsetenv("ASAN_OPTIONS"); }
  } restored;
  ::setenv("ASAN_OPTIONS", (restored.kept + ":detect_leaks=0").c_str(), 1);
  const struct {
    const char* what;
    std::string folder;
    const char* killedAt;  // which renameat2 of the job's: the move from its work folder, or the name beside
  } cases[] = {{"on the root's file system", root + "/W", "1"}, {"on another file system", other, "2"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.folder.empty()) {
      std::printf("(%s: no folder on a file system other than the root's; not tried)\n", c.what);
      continue;
    }
    const bool beside = c.folder == other;
    fs::create_directories(c.folder);
    const std::string week = c.folder + "/week.prn";
    auto left = [](const std::string& folder, const std::string& prefix) {
      std::vector<std::string> found;
      for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().rfind(prefix, 0) == 0) found.push_back(e.path().string());
      return found;
    };
    auto leftBeside = [&] { return left(c.folder, ".week-pages.qz~"); };
    auto leftInTemp = [&] { return left(root + "/c/TEMP", ".qzprint-pages.qz~"); };
    const Result killed =
        qz::test::RunProgram({strace, "-qq", "-o", "/dev/null", "-e", "trace=renameat2", "-e",
                              std::string("inject=renameat2:signal=SIGKILL:when=") + c.killedAt, QZ_QZPRINT, "--root",
                              root, "--pages", "1", "--output", week},
                             root + "/killed.log");
    EXPECT_NE(killed.status, 0) << killed.output;
    EXPECT_FALSE(fs::exists(c.folder + "/week-pages")) << "killed before the folder had its name";
    if (beside) {
      EXPECT_EQ(leftBeside().size(), 1u);
    } else {
      EXPECT_TRUE(leftBeside().empty()) << leftBeside().front();
      ASSERT_EQ(leftInTemp().size(), 1u);
      EXPECT_TRUE(fs::is_directory(leftInTemp().front() + "/pictures")) << "made and marked in the job's work folder";
    }
    const Result next =
        qz::test::RunProgram({QZ_QZPRINT, "--root", root, "--pages", "1", "--output", week}, root + "/next.log");
    EXPECT_EQ(next.status, 0) << next.output;
    const std::vector<std::string> listed = ListedPictures(next.output);
    ASSERT_EQ(listed.size(), 1u) << next.output;
    EXPECT_EQ(listed[0].rfind(c.folder + "/week-pages/job-", 0), 0u) << listed[0];
    for (const std::string& path : leftBeside()) ADD_FAILURE() << path << " is left";
    for (const std::string& path : leftInTemp()) ADD_FAILURE() << path << " is left";
  }
}

// The files a sheet's run writes that are known before it opens (its listing, the
// DEVMODE, the pictures of the pages its changes name) are judged before anything is
// made: a file of the user's at one of them refuses the run, and no root is made.
TEST_F(UserFilesJob, ASheetsKnownFilesAreJudgedBeforeAnythingIsMade) {
  const std::string root = root_.path(), fresh = root + "/fresh", changes = root + "/changes.txt";
  std::ofstream(changes) << "[Layout]\n3003=1\n";
  for (const char* name : {"preferences.txt", "preferences.devmode", "Layout.png", ".qz-made"}) {
    SCOPED_TRACE(name);
    const std::string folder = root + "/sheet-" + name;
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/" + name) << "the user's";
    const qz::test::QzPrintResult refused = qz::test::RunProgram(
        {QZ_QZPRINT, "--root", fresh, "--preferences-png", folder, "--preferences-set", changes}, root + "/sheet.log");
    EXPECT_EQ(refused.status, 1) << refused.output;
    EXPECT_NE(refused.output.find("qzprint: --preferences-png: " + folder + "/" + name + " is not a file the system made"),
              std::string::npos)
        << refused.output;
    EXPECT_FALSE(std::filesystem::exists(fresh)) << "no root is made";
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1) << "the sheet wrote nothing";
    EXPECT_EQ(qz::test::ReadHostFile(folder + "/" + name), "the user's");
  }
}

// Every output a run writes and every list it changes is judged before the first is
// written: a picture of the user's at the name of a page's picture refuses a sheet's
// run with a watermark (and its preview) before the preview is drawn or the watermark
// joins the user's list.
TEST_F(UserFilesJob, ASheetsRunWritesNothingBeforeItsPagesPicturesAreJudged) {
  const std::string root = root_.path(), folder = root + "/Pictures", preview = root + "/prev.png";
  const std::string list = root + "/c/Documents and Settings/User/My Documents/QZWATER.INI";
  std::filesystem::create_directories(folder);
  std::ofstream(folder + "/Quality.png") << "the user's photo";
  std::string wide;
  for (char c : std::string("ZQNEWMARK")) wide += std::string{c, '\0'};
  for (const bool previewed : {true, false}) {
    SCOPED_TRACE(previewed);
    std::vector<std::string> args = {QZ_QZPRINT, "--root", root, "--watermark", "ZQNEWMARK", "--preferences-png", folder};
    if (previewed) args.insert(args.end(), {"--watermark-preview", preview});
    const qz::test::QzPrintResult refused = qz::test::RunProgram(args, root + "/sheet.log");
    EXPECT_EQ(refused.status, 1) << refused.output;
    EXPECT_NE(refused.output.find("qzprint: --preferences-png: " + folder + "/Quality.png is not a file the system made"),
              std::string::npos)
        << refused.output;
    EXPECT_FALSE(std::filesystem::exists(preview)) << "the preview was drawn";
    const std::string held = qz::test::ReadHostFile(list);
    EXPECT_EQ(held.find(wide), std::string::npos) << "the watermark joined the list";
    EXPECT_EQ(held.find("ZQNEWMARK"), std::string::npos) << "the watermark joined the list";
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1) << "the sheet wrote nothing";
  }
}

// A pass phrase is a secret: the DEVMODE Printing Preferences write beside their
// pictures (a picture of the choices, kept with the user's files) holds none, while the
// choice of a private enciphered job stays in it.
TEST_F(UserFilesJob, TheSheetsDevmodeHoldsNoPassPhrase) {
  const std::string root = root_.path(), folder = root + "/sheet", changes = root + "/changes.txt";
  const std::string phrase = root + "/phrase.txt";
  std::ofstream(changes) << "# nothing changed\n";
  std::ofstream(phrase) << "Kp4#mWz9\n";
  const qz::test::QzPrintResult run = qz::test::RunProgram(
      {QZ_QZPRINT, "--root", root, "--secure", "-", "--preferences-png", folder, "--preferences-set", changes},
      root + "/sheet.log", phrase);
  ASSERT_EQ(run.status, 0) << run.output;
  const std::string devmode = qz::test::ReadHostFile(folder + "/preferences.devmode");
  ASSERT_GE(devmode.size(), 3148u + 20u);
  EXPECT_EQ(devmode.find("Kp4#mWz9"), std::string::npos) << "the pass phrase is in the file";
  EXPECT_EQ(devmode.substr(3148, 20), std::string(20, '\0'));
  INT32 jobType = 0, enciphered = 0;
  std::memcpy(&jobType, devmode.data() + 1908, sizeof jobType);
  std::memcpy(&enciphered, devmode.data() + 3144, sizeof enciphered);
  EXPECT_EQ(jobType, 2) << "the private job chosen stays";
  EXPECT_EQ(enciphered, 1);
  // Printed as it is, it would be a secure job without its secret: refused in words.
  const qz::test::QzPrintResult printed = qz::test::RunProgram(
      {QZ_QZPRINT, "--root", root, "--no-render", "--devmode", folder + "/preferences.devmode", "--output",
       root + "/job.prn"},
      root + "/print.log");
  EXPECT_EQ(printed.status, 2) << printed.output;
  EXPECT_NE(printed.output.find("chooses a private enciphered job without its pass phrase"), std::string::npos)
      << printed.output;
}

// A sheet's pictures never take a file of the user's in the folder named for them: a
// picture of the user's at a page's name stays as it was and the run says so; the
// sheet's own pictures of an earlier run are replaced.
TEST_F(UserFilesJob, ASheetsPicturesTakeNoFileOfTheUsers) {
  const std::string root = root_.path();
  for (const auto& [option, picture] : {std::pair{"--preferences-png", "Layout.png"}, {"--properties-png", "SNMP.png"}}) {
    SCOPED_TRACE(option);
    const std::string folder = root + "/Pictures" + option;
    std::filesystem::create_directories(folder);
    const std::string users = folder + "/" + picture, notes = folder + "/notes.txt";
    std::ofstream(users) << "the user's photo";
    std::ofstream(notes) << "the user's notes";
    const qz::test::QzPrintResult refused = qz::test::RunProgram({QZ_QZPRINT, "--root", root, option, folder},
                                                                 root + "/sheet.log");
    EXPECT_EQ(refused.status, 1) << refused.output;
    EXPECT_NE(refused.output.find(users + " is not a file the system made"), std::string::npos) << refused.output;
    EXPECT_EQ(qz::test::ReadHostFile(users), "the user's photo");
    // Every file the sheet writes is judged before the first: nothing was written.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 2) << "the sheet wrote nothing";
    std::filesystem::remove(users);
    for (int run = 0; run < 2; ++run) {
      const qz::test::QzPrintResult made = qz::test::RunProgram({QZ_QZPRINT, "--root", root, option, folder},
                                                                root + "/sheet.log");
      EXPECT_EQ(made.status, 0) << made.output;
      EXPECT_EQ(qz::test::ReadHostFile(users).substr(1, 3), "PNG");
    }
    EXPECT_EQ(qz::test::ReadHostFile(notes), "the user's notes");
  }
}

}  // namespace

// A process takes a lock once: a capture with a watermark holds the overlay list while
// its watermark joins the watermark list, whose lock the steps of that change take again,
// and the run ends (it never waits on a lock it holds itself).
TEST_F(UserFilesJob, ACaptureWithAWatermarkTakesEachLockOnce) {
  const std::string log = root_.path() + "/capture.log";
  const pid_t run = qz::test::StartProgram(
      {QZ_QZPRINT, "--root", root_.path(), "--no-render", "--capture-overlay", "Stamp", "--watermark", "DRAFT"}, log);
  ASSERT_GT(run, 0);
  // Until it ends: a process left alone on a new root that waits on a lock for a while
  // waits on itself.
  int waiting = 0;
  auto running = [run] {
    siginfo_t info{};
    return ::waitid(P_PID, id_t(run), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
  };
  while (running() && waiting < 100) {
    waiting = qz::test::WaitsForALock(run) ? waiting + 1 : 0;
    ::usleep(20000);
  }
  if (waiting >= 100) ::kill(run, SIGKILL);
  const Result r = qz::test::WaitForProgram(run, log);
  EXPECT_LT(waiting, 100) << "waited on a lock of its own";
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("It is overlay 1 of the printer's overlay list"), std::string::npos) << r.output;
  // The watermark joined its list while the overlay list was held.
  WCHAR item[300] = {};
  GetPrivateProfileStringW(u"QUMBERA q-LAMBRA340-460 QZ-PSL3", u"Item1", u"", item, 300,
                           u"C:\\Documents and Settings\\User\\My Documents\\QZWATER.INI");
  EXPECT_EQ(std::u16string(item).substr(std::u16string(item).find_last_of(u',') + 1), u"DRAFT");
}

// Overlays captured at once, each by its own qzprint: every capture job writes its own
// file, and the list holds each overlay once, under an id of its own.
TEST_F(UserFilesJob, OverlaysCapturedAtOnceEachKeepTheirOwnFileAndId) {
  ASSERT_EQ(QzPrint({"--pages", "1", "--output", root_.path() + "/first.prn"}, root_.path()).status, 0);
  constexpr int kCaptures = 4;
  std::vector<pid_t> runs;
  for (int i = 0; i < kCaptures; ++i)
    runs.push_back(qz::test::StartProgram({QZ_QZPRINT, "--root", root_.path(), "--no-render", "--capture-overlay",
                                           "Sheet " + std::to_string(i)},
                                          root_.path() + "/capture" + std::to_string(i) + ".log"));
  for (int i = 0; i < kCaptures; ++i) {
    const Result r = qz::test::WaitForProgram(runs[size_t(i)], root_.path() + "/capture" + std::to_string(i) + ".log");
    EXPECT_EQ(r.status, 0) << r.output;
  }
  const std::vector<qz::OverlayListEntry> list = List();
  ASSERT_EQ(list.size(), size_t(kCaptures));
  std::set<DWORD> ids;
  std::set<std::u16string> titles;
  for (const qz::OverlayListEntry& e : list) {
    EXPECT_TRUE(ids.insert(e.id).second) << "id " << e.id << " given twice";
    titles.insert(e.title);
    EXPECT_EQ(e.path, u"C:\\Overlays\\" + e.title + u".eps");
    const std::string eps = qz::test::ReadHostFile(Host(e.path));
    EXPECT_EQ(eps.rfind("%!PS-Adobe-3.0 EPSF-3.0\n", 0), 0u) << qz::Narrow(e.path);
    EXPECT_FALSE(qz::IsPendingCapture(kPrinter, e.path)) << "still pending: " << qz::Narrow(e.path);
  }
  EXPECT_EQ(titles.size(), size_t(kCaptures));
}
