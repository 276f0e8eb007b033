// The sample document printed in the finishing layouts through the sheet's own road, as
// a person takes it: qzprint shows Printing Preferences and takes the person's changes
// (--preferences-png, --preferences-set), then prints with the DEVMODE the sheet handed
// back (--devmode). The driver records the sample (its EPS figure and pass-through block
// among its drawing), the journal player lays the pages out, and every page comes out
// whole in its cell: read back by Ghostscript cell by cell, and again after the print
// server's filter took the job apart.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <algorithm>
#include <cstdio>
#include <tuple>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "GhostscriptRun.h"
#include "QzPrintRun.h"
#include "SecureJobReader.h"
#include "TempRoot.h"
#include "mdlib/SettingsBlocks.h"

namespace gs = qz::test::gs;

namespace {

using qz::test::QzPrint;

using qz::test::Count;

// Whether the cell in column `col` and row `row` of a sheet cut into `cols` by `rows`
// equal cells shows something; an eighth of each side is left out, so that a frame or
// a neighbour's edge does not count.
bool Inked(const gs::Raster& r, int col, int row, int cols, int rows) {
  const int w = r.width / cols, h = r.height / rows;
  const int x0 = col * w + w / 8, x1 = (col + 1) * w - w / 8, y0 = row * h + h / 8, y1 = (row + 1) * h - h / 8;
  int inked = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x)
      if (r.Gray(x, y) < 235) ++inked;
  return inked * 100 > (x1 - x0) * (y1 - y0);
}

struct Layout {
  const char* name;
  std::string changes;  // the person's changes on the sheet; empty: the 2-up sheet's DEVMODE, changed
  // What an application changes in that DEVMODE for a layout the sheet has no control
  // for (the sheet's own pages set the layout from its Layout page).
  std::function<void(DocumentSettingsBlock&)> edit;
  int pages;
  int cols, rows;                        // the cells of a sheet as Ghostscript shows it
  std::vector<std::vector<int>> sheets;  // per sheet, the page in each cell, row by row (0: none)
  bool figure = false;                   // the first page's EPS figure is looked for in its cell
};

class SheetRoad : public qz::test::MachineTest {
 protected:
  void SetUp() override {
    // The journal player runs as a child process; its leaks are its own tests' business.
    const char* asan = std::getenv("ASAN_OPTIONS");
    ::setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":detect_leaks=0").c_str(), 1);
  }
  // qzprint started on the test's machine with the arguments; its output goes to `log`.
  pid_t Start(const std::vector<std::string>& args, const std::string& log) {
    std::vector<std::string> all = {QZ_QZPRINT, "--root", root_.path(), "--no-render"};
    all.insert(all.end(), args.begin(), args.end());
    return qz::test::StartProgram(all, log);
  }
  // Every sheet of a rendering shows the layout's pages in their cells.
  void ExpectSheets(const gs::Result& r, const Layout& l, const char* how) {
    EXPECT_TRUE(r.Clean()) << how << "\n" << r.Describe();
    ASSERT_EQ(r.rasters.size(), l.sheets.size()) << how;
    for (size_t s = 0; s < l.sheets.size(); ++s)
      for (int row = 0; row < l.rows; ++row)
        for (int col = 0; col < l.cols; ++col) {
          const int page = l.sheets[s][size_t(row * l.cols + col)];
          EXPECT_EQ(Inked(r.rasters[s], col, row, l.cols, l.rows), page != 0)
              << how << ": sheet " << s + 1 << ", cell " << col + 1 << "," << row + 1 << " (page " << page << ")";
        }
  }
  // The first page's EPS figure inks the sheet, in that page's cell: the job against
  // the same job with the figure's dark square taken out, pixel by pixel.
  void ExpectFigure(const gs::Result& r, const std::string& job, const gs::Options& options, const Layout& l) {
    const std::string square = "50 20 100 100 rectfill";
    const size_t at = job.find(square);
    ASSERT_NE(at, std::string::npos) << "the figure is in the job";
    std::string without = job;
    without.replace(at, square.size(), std::string(square.size(), ' '));
    const gs::Result bare = gs::Run(without, options);
    ASSERT_EQ(bare.rasters.size(), r.rasters.size());
    int inked = 0, astray = 0;
    for (size_t s = 0; s < r.rasters.size(); ++s) {
      const gs::Raster &a = r.rasters[s], &b = bare.rasters[s];
      for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
          if (a.Gray(x, y) + 60 > b.Gray(x, y)) continue;
          const int col = x * l.cols / a.width, row = y * l.rows / a.height;
          if (s == 0 && l.sheets[0][size_t(row * l.cols + col)] == 1) ++inked;
          else ++astray;
        }
    }
    EXPECT_GT(inked, 20) << l.name << ": the figure's ink in the first page's cell";
    EXPECT_EQ(astray, 0) << l.name << ": the figure's ink outside the first page's cell";
  }
};

TEST_F(SheetRoad, EveryPageOfTheSampleComesOutWholeInEveryLayout) {
  // Landscape sides come out as portrait sheets turned a quarter: a side's left half
  // lies in the sheet's lower half. A page printed whole on a sheet of its own (a
  // cover, a reversed page) fills both of a sheet's halves; a poster's tile, its sheet.
  const std::vector<Layout> layouts = {
      {"2-up", "[Layout]\n3003=1\n3022=2 Left to Right\n", {}, 3, 1, 2, {{2, 1}, {0, 3}}},
      {"4-up with borders", "[Layout]\n3003=1\n3022=4 Left to Right\n3023=1\n", {}, 5, 2, 2,
       {{1, 2, 3, 4}, {5, 0, 0, 0}}, true},
      {"16-up", "[Layout]\n3003=1\n3022=16\n", {}, 6, 4, 4, {{1, 2, 3, 4, 5, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}},
      {"booklet", "[Layout]\n3002=1\n", {}, 4, 1, 2, {{1, 4}, {3, 2}}, true},
      // The cover: a sheet of its own from the lower drawer, its back blank.
      {"booklet with a cover", "[Layout]\n3002=1\n[Paper]\n2011=1\n2013=Lower Drawer\n2014=Simplex Print\n", {}, 4,
       1, 2, {{1, 1}, {0, 0}, {1, 4}, {3, 2}}},
      // A cover printed on both sides: the second page on the front cover's back; the
      // back cover the page before the last inside, the last outside.
      {"booklet with a cover on both sides", "[Layout]\n3002=1\n[Paper]\n2011=1\n2014=Duplex Print\n", {}, 4, 1, 2,
       {{1, 1}, {2, 2}, {1, 4}, {3, 2}}},
      {"back cover on both sides", "[Setup]\n1016=Long Edge\n[Paper]\n2015=1\n2018=Duplex Print\n", {}, 3, 1, 2,
       {{1, 1}, {2, 2}, {3, 3}, {0, 0}, {2, 2}, {3, 3}}},
      {"poster",
       {},
       [](DocumentSettingsBlock& d) {
         d.iLayoutType = 0, d.iMultiImage = 0, d.iJFOption = 5, d.iScale = 200;
         d.dmScale = 100;
         d.dmFields &= ~DWORD(DM_SCALE);
       },
       1, 1, 1, {{1}, {1}, {1}, {1}}},
      {"reverse",
       {},
       [](DocumentSettingsBlock& d) { d.iLayoutType = 0, d.iMultiImage = 0, d.iJFOption = 0, d.iPrnOrder = 1; },
       5, 1, 2, {{5, 5}, {4, 4}, {3, 3}, {2, 2}, {1, 1}}},
  };
  auto folder = [&](size_t i) { return root_.path() + "/road" + std::to_string(i + 1); };
  // The sheets first, then the jobs: each set at once, as several people would.
  std::vector<pid_t> running;
  for (size_t i = 0; i < layouts.size(); ++i) {
    if (layouts[i].changes.empty()) continue;
    std::ofstream(folder(i) + ".txt", std::ios::binary) << layouts[i].changes;
    running.push_back(
        Start({"--preferences-png", folder(i), "--preferences-set", folder(i) + ".txt"}, folder(i) + ".sheet.log"));
  }
  for (size_t i = 0, k = 0; i < layouts.size(); ++i) {
    if (layouts[i].changes.empty()) continue;
    const auto run = qz::test::WaitForProgram(running[k++], folder(i) + ".sheet.log");
    ASSERT_EQ(run.status, 0) << layouts[i].name << "\n" << run.output;
  }
  running.clear();
  for (size_t i = 0; i < layouts.size(); ++i) {
    std::string devmode = folder(i) + "/preferences.devmode";
    if (layouts[i].edit) {
      std::string bytes = qz::test::ReadHostFile(folder(0) + "/preferences.devmode");
      ASSERT_GE(bytes.size(), sizeof(DocumentSettingsBlock));
      DocumentSettingsBlock d;
      std::memcpy(&d, bytes.data(), sizeof d);
      layouts[i].edit(d);
      std::memcpy(bytes.data(), &d, sizeof d);
      devmode = folder(i) + ".devmode";
      std::ofstream(devmode, std::ios::binary) << bytes;
    }
    running.push_back(Start({"--devmode", devmode, "--pages", std::to_string(layouts[i].pages), "--output",
                             folder(i) + ".prn"},
                            folder(i) + ".print.log"));
  }
  for (size_t i = 0; i < layouts.size(); ++i) {
    const Layout& l = layouts[i];
    SCOPED_TRACE(l.name);
    const auto run = qz::test::WaitForProgram(running[i], folder(i) + ".print.log");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output.find("drawing call"), std::string::npos) << run.output;
    const std::string bytes = qz::test::ReadHostFile(folder(i) + ".prn");
    // The application's PostScript is a document of its own, closed before the
    // driver's drawing goes on.
    EXPECT_EQ(Count(bytes, "\ntrue _qz4jPT_START\n"), Count(bytes, "\n_qz4jPT_END\n"));
    EXPECT_EQ(Count(bytes, "\n%%BeginDocument"), Count(bytes, "\n%%EndDocument"));
    gs::Options options;
    options.device = gs::Device::Gray;
    options.resolution = 24;
    const gs::Result rendered = gs::Run(bytes, options);
    ExpectSheets(rendered, l, "the job");
    if (l.figure) ExpectFigure(rendered, bytes, options, l);
    if (::access(qz::test::kPrintServerFilter, X_OK) != 0) continue;
    const std::string ps = folder(i) + ".ps";
    std::ofstream(ps, std::ios::binary) << qz::test::PostScriptOf(bytes);
    const auto filtered = qz::test::FilterForPrintServer(ps, "", folder(i) + ".filtered.ps");
    ASSERT_EQ(filtered.status, 0);
    ExpectSheets(gs::Run(filtered.output, options), l, "after the print server's filter");
  }
  // The reversed job's first sheet is the fifth page, its last the first: their
  // headings come in that order.
  gs::Options text;
  text.device = gs::Device::Text;
  const gs::Result reversed = gs::Run(qz::test::ReadHostFile(folder(layouts.size() - 1) + ".prn"), text);
  const size_t fifth = reversed.text.find("QZ sample document, page 5"),
               first = reversed.text.find("QZ sample document, page 1");
  ASSERT_NE(first, std::string::npos) << reversed.text.substr(0, 2000);
  EXPECT_LT(fifth, first);

  // "Use Printer Fonts for all TrueType Fonts" turned off through the job's data (as
  // --no-printer-fonts does) holds in the job the player prints: the text page's face
  // of Times-Roman's widths is downloaded, not printed in Times-Roman.
  for (const bool printerFonts : {true, false}) {
    SCOPED_TRACE(printerFonts ? "the printer's fonts" : "--no-printer-fonts");
    const std::string file = root_.path() + "/fonts.prn";
    std::vector<std::string> args = {"--devmode", root_.path() + "/road1/preferences.devmode", "--pages", "4",
                                     "--output", file};
    if (!printerFonts) args.push_back("--no-printer-fonts");
    const auto run = QzPrint(args, root_.path());
    ASSERT_EQ(run.status, 0) << run.output;
    gs::Options options;
    options.device = gs::Device::Text;
    options.extraArgs = {"-dTextFormat=0"};
    const gs::Result r = gs::Run(qz::test::ReadHostFile(file), options);
    ASSERT_TRUE(r.Clean()) << r.Describe();
    EXPECT_EQ(r.text.find("font=\"Liberation") != std::string::npos, !printerFonts);
  }

  // A player that cannot deliver fails the job printed with the sheet's DEVMODE, as it
  // fails one that asks for finishing on the command line: the port file is a folder.
  const std::string port = root_.path() + "/output/qzprint.prn";
  std::filesystem::create_directories(port);
  { std::ofstream(port + "/keep") << "x"; }
  const auto run = QzPrint({"--devmode", root_.path() + "/road1/preferences.devmode", "--pages", "2"}, root_.path());
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("qzprint: the journal player failed (exit status 1)"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("Printed"), std::string::npos) << run.output;
}


// A secure job is known by the job, whatever road set it: printed from the DEVMODE the
// sheet made with --secure, and rendering not turned off, it is printed whole and not
// rendered (its bytes are for the device), on the plain road and through the player.
// A watermark chosen on the Layout page goes on every page of every sheet, the page
// whose application PostScript and EPS figure came first too: read back by Ghostscript,
// each sheet shows it once for each of its pages, all at one size and on the sheet.
TEST_F(SheetRoad, EveryPageOfEverySheetCarriesTheWatermark) {
  const struct {
    const char* name;
    std::string layout;
    int pages, perSheet;
  } cases[] = {
      {"2-up", "3003=1\n3022=2 Left to Right\n", 4, 2},
      {"4-up", "3003=1\n3022=4 Left to Right\n", 8, 4},
      {"booklet", "3002=1\n", 4, 2},
  };
  gs::Options text;
  text.device = gs::Device::Text;
  text.extraArgs = {"-dTextFormat=0"};  // each run of text with its place and size
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = root_.path() + "/marked" + std::to_string(++n);
    std::ofstream(folder + ".txt", std::ios::binary) << "[Layout]\n" << c.layout << "3025=DRAFT\n";
    const auto sheet =
        qz::test::WaitForProgram(Start({"--preferences-png", folder, "--preferences-set", folder + ".txt"},
                                       folder + ".sheet.log"),
                                 folder + ".sheet.log");
    ASSERT_EQ(sheet.status, 0) << sheet.output;
    const auto run = qz::test::WaitForProgram(
        Start({"--devmode", folder + "/preferences.devmode", "--pages", std::to_string(c.pages), "--output",
               folder + ".prn"},
              folder + ".print.log"),
        folder + ".print.log");
    ASSERT_EQ(run.status, 0) << run.output;
    const gs::Result r = gs::Run(qz::test::ReadHostFile(folder + ".prn"), text);
    ASSERT_TRUE(r.Clean()) << r.Describe();
    // The watermark's runs of each sheet: their text, size and box.
    std::istringstream lines(r.text);
    std::vector<std::vector<std::tuple<double, double, double>>> sheets;  // size, left, top
    std::string line, word;
    double size = 0, x = 0, y = 0;
    for (bool inSpan = false; std::getline(lines, line);) {
      if (line.find("<page") != std::string::npos) sheets.emplace_back();
      if (line.rfind("<span ", 0) == 0) {
        double x1, y1;
        ASSERT_EQ(std::sscanf(line.c_str(), "<span bbox=\"%lf %lf %lf %lf\"", &x, &y, &x1, &y1), 4) << line;
        size = std::atof(line.substr(line.find("size=\"") + 6).c_str());
        inSpan = true, word.clear();
      } else if (inSpan && line.rfind("<char ", 0) == 0) {
        const size_t at = line.find(" c=\"");
        if (at != std::string::npos) word += line.substr(at + 4, line.find('"', at + 4) - at - 4);
      } else if (inSpan && line.rfind("</span>", 0) == 0) {
        inSpan = false;
        if (word == "DRAFT" && !sheets.empty()) sheets.back().emplace_back(size, x, y);
      }
    }
    ASSERT_EQ(sheets.size(), size_t(c.pages / c.perSheet));
    for (size_t s = 0; s < sheets.size(); ++s) {
      ASSERT_EQ(sheets[s].size(), size_t(c.perSheet)) << "sheet " << s + 1;
      for (const auto& [runSize, left, top] : sheets[s]) {
        EXPECT_NEAR(runSize, std::get<0>(sheets[0][0]), 0.01) << "sheet " << s + 1;
        EXPECT_GE(left, 0) << "sheet " << s + 1;
        EXPECT_GE(top, 0) << "sheet " << s + 1;
        EXPECT_LE(left, 612) << "sheet " << s + 1;
        EXPECT_LE(top, 792) << "sheet " << s + 1;
      }
    }
  }
}

// A watermark deleted on the Layout page (chosen, then Delete clicked) is deleted, and
// the sheet says the change was taken: the list no longer offers it. A DEVMODE that
// chose it before prints no other item in its place (the list's next one moved up):
// one line says the list does not hold it, on this root and on another.
TEST_F(SheetRoad, AWatermarkDeletedOnTheSheetIsTakenAsMade) {
  const std::string folder = root_.path() + "/deleted", chosen = root_.path() + "/chosen.devmode";
  auto sheet = [&](const std::string& changes) {
    std::ofstream(folder + ".txt", std::ios::binary) << changes;
    return qz::test::WaitForProgram(
        Start({"--preferences-png", folder, "--preferences-set", folder + ".txt"}, folder + ".log"), folder + ".log");
  };
  auto print = [&](const std::string& root) {
    const std::string log = root_.path() + "/print.log", job = root_.path() + "/chosen.prn";
    const auto run = qz::test::RunProgram(
        {QZ_QZPRINT, "--root", root, "--no-render", "--devmode", chosen, "--pages", "1", "--output", job}, log);
    gs::Options text;
    text.device = gs::Device::Text;
    return std::make_pair(run, gs::Run(qz::test::ReadHostFile(job), text).text);
  };
  ASSERT_EQ(sheet("[Layout]\n3025=DRAFT\n").status, 0);
  std::filesystem::copy_file(folder + "/preferences.devmode", chosen);
  const auto before = print(root_.path());
  EXPECT_EQ(before.first.status, 0) << before.first.output;
  EXPECT_EQ(before.first.output.find("watermark"), std::string::npos) << before.first.output;
  EXPECT_NE(before.second.find("DRAFT"), std::string::npos);
  const auto deleted = sheet("[Layout]\n3025=DRAFT\n3028=click\n");
  EXPECT_EQ(deleted.status, 0) << deleted.output;
  EXPECT_NE(deleted.output.find("Changes taken"), std::string::npos) << deleted.output;
  const auto again = sheet("[Layout]\n3025=DRAFT\n");
  EXPECT_EQ(again.status, 1) << again.output;
  EXPECT_NE(again.output.find("control 3025 offers no \"DRAFT\""), std::string::npos) << again.output;
  const std::string other = root_.path() + "/other";
  for (const std::string& root : {root_.path(), other}) {
    const auto after = print(root);
    EXPECT_EQ(after.first.status, 0) << after.first.output;
    EXPECT_NE(after.first.output.find("Note: the DEVMODE's watermark (item 3 of its list) is not in the watermark list"),
              std::string::npos)
        << after.first.output;
    EXPECT_EQ(after.second.find("ORIGINAL"), std::string::npos) << "the item now third is not printed";
  }
}

// A watermark chosen on the Layout page whose letters no face of the machine holds
// gets the same note printed with the sheet's DEVMODE as with --watermark, naming the
// letters that print as boxes (the line that draws it says which).
TEST_F(SheetRoad, AWatermarkWithLettersNoFaceHoldsIsNotedOnTheDevmodesRoad) {
  const struct {
    std::string text, charset, letters;
  } rows[] = {
      {"\u0E23\u0E48\u0E32\u0E07", ":charset=0E23",
       "letters \u0E23 (U+0E23), \u0E48 (U+0E48), \u0E32 (U+0E32) and \u0E07 (U+0E07) print"},
      {"\u0645\u0633\u0648\u062F\u06C1", ":charset=06C1", "letter \u06C1 (U+06C1) prints"},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    if (!qz::test::RunProgram({"fc-list", row.charset, "family"}, root_.path() + "/fc.log").output.empty()) continue;
    const std::string note = "Note: the watermark's " + row.letters +
                             " as the missing-glyph box: no face of this machine holds";
    const std::string job = root_.path() + "/boxes.prn", folder = root_.path() + "/boxes" + std::to_string(++n);
    // The job that adds the text to the list, then the sheet choosing it.
    const auto added = QzPrint({"--watermark", row.text, "--no-render", "--pages", "1", "--output", job}, root_.path());
    ASSERT_EQ(added.status, 0) << added.output;
    EXPECT_NE(added.output.find(note), std::string::npos) << added.output;
    std::ofstream(folder + ".txt", std::ios::binary) << "[Layout]\n3025=" << row.text << "\n";
    const auto sheet = QzPrint({"--preferences-png", folder, "--preferences-set", folder + ".txt"}, root_.path());
    ASSERT_EQ(sheet.status, 0) << sheet.output;
    const auto printed = QzPrint(
        {"--devmode", folder + "/preferences.devmode", "--no-render", "--pages", "1", "--output", job}, root_.path());
    EXPECT_EQ(printed.status, 0) << printed.output;
    EXPECT_NE(printed.output.find(note), std::string::npos) << printed.output;
  }
}

TEST_F(SheetRoad, ASecureJobFromTheSheetsDevmodeIsNotRendered) {
  const std::string folder = root_.path() + "/secure", changes = root_.path() + "/secure.txt";
  std::ofstream(changes, std::ios::binary) << "[Setup]\n1036=12345\n";
  const auto sheet =
      QzPrint({"--secure", "Zx9#kQ2w", "--preferences-png", folder, "--preferences-set", changes}, root_.path());
  ASSERT_EQ(sheet.status, 0) << sheet.output;
  for (const bool booklet : {false, true}) {
    SCOPED_TRACE(booklet ? "a booklet" : "plain");
    std::string devmode = qz::test::ReadHostFile(folder + "/preferences.devmode");
    ASSERT_GE(devmode.size(), sizeof(DocumentSettingsBlock));
    DocumentSettingsBlock d;
    std::memcpy(&d, devmode.data(), sizeof d);
    // The sheet's file keeps no pass phrase: it is put back as the DEVMODE an
    // application holds for its job carries it.
    ASSERT_EQ(d.szPassphrase[0], 0) << "the pass phrase is in the sheet's file";
    std::memcpy(d.szPassphrase, "Zx9#kQ2w", 8);
    if (booklet) {
      d.iJFOption = 2;
      d.iLayoutType = 1;
    }
    std::memcpy(devmode.data(), &d, sizeof d);
    const std::string file = root_.path() + "/secure.prn", given = root_.path() + "/secure.devmode";
    { std::ofstream(given, std::ios::binary) << devmode; }
    const auto run = qz::test::RunProgram(
        {QZ_QZPRINT, "--root", root_.path(), "--devmode", given, "--pages", "2", "--output", file},
        root_.path() + "/secure.log");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("Secure job: the job file holds secure documents"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("Pages rendered"), std::string::npos) << run.output;
    EXPECT_FALSE(std::filesystem::exists(root_.path() + "/secure-pages"));
    const std::string job = qz::test::ReadHostFile(file);
    std::string error;
    const auto plain = qz::ReadSecureJob(std::vector<uint8_t>(job.begin(), job.end()), "Zx9#kQ2w", &error);
    ASSERT_TRUE(plain.has_value()) << error;
    EXPECT_NE(std::string(plain->data.begin(), plain->data.end()).find("%!PS"), std::string::npos);
  }
}

// The value the listing of a sheet gives a control of a page ("(none)" when the page
// or the control is not listed).
std::string Listed(const std::string& listing, const std::string& page, int id) {
  const size_t at = listing.find("[" + page + "] ");
  if (at == std::string::npos) return "(none)";
  const size_t end = std::min(listing.find("\n[", at + 1), listing.size());
  char head[24];
  std::snprintf(head, sizeof head, "\n  %6d  ", id);
  const size_t line = listing.find(head, at);
  if (line == std::string::npos || line > end) return "(none)";
  const std::string text = listing.substr(line + 1, listing.find('\n', line + 1) - line - 1);
  const size_t eq = text.find("  = ");
  return eq == std::string::npos ? "" : text.substr(eq + 4);
}

DocumentSettingsBlock DevmodeOf(const std::string& file) {
  DocumentSettingsBlock d{};
  const std::string bytes = qz::test::ReadHostFile(file);
  EXPECT_GE(bytes.size(), sizeof d) << file;
  if (bytes.size() >= sizeof d) std::memcpy(&d, bytes.data(), sizeof d);
  return d;
}

// A pass phrase left in a DEVMODE with "Normal Print" chosen (the job type changed back
// on the sheet after a secure job's settings; the sheet's file keeps no phrase, so it is
// put back as an application's DEVMODE would keep it) makes no secure job: the driver
// prints it in clear, and qzprint says so by rendering its pages, never calling it secure.
TEST_F(SheetRoad, APassPhraseLeftBesideNormalPrintMakesNoSecureJob) {
  const std::string folder = root_.path() + "/normal", changes = root_.path() + "/normal.txt";
  std::ofstream(changes, std::ios::binary) << "[Setup]\n1036=12345\n1001=Normal Print\n";
  const auto sheet =
      QzPrint({"--secure", "Zx9#kQ2w", "--preferences-png", folder, "--preferences-set", changes}, root_.path());
  ASSERT_EQ(sheet.status, 0) << sheet.output;
  const auto keepPhrase = [](const std::string& file) {
    std::string bytes = qz::test::ReadHostFile(file);
    ASSERT_GE(bytes.size(), sizeof(DocumentSettingsBlock));
    const size_t at = offsetof(DocumentSettingsBlock, szPassphrase);
    ASSERT_EQ(bytes.substr(at, 8), std::string(8, '\0')) << "the pass phrase is in the sheet's file";
    bytes.replace(at, 8, "Zx9#kQ2w");
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  };
  keepPhrase(folder + "/preferences.devmode");
  const DocumentSettingsBlock d = DevmodeOf(folder + "/preferences.devmode");
  ASSERT_EQ(std::string(reinterpret_cast<const char*>(d.szPassphrase)), "Zx9#kQ2w") << "the pass phrase is left in it";
  const std::string file = root_.path() + "/normal.prn";
  const auto run = qz::test::RunProgram({QZ_QZPRINT, "--root", root_.path(), "--devmode", folder + "/preferences.devmode",
                                         "--pages", "2", "--output", file},
                                        root_.path() + "/normal.log");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output.find("Secure job"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("Pages rendered"), std::string::npos) << run.output;
  const std::vector<std::string> listed = qz::test::ListedPictures(run.output);
  ASSERT_EQ(listed.size(), 2u) << run.output;
  EXPECT_TRUE(std::filesystem::exists(listed.back())) << run.output;
  const std::string job = qz::test::ReadHostFile(file);
  EXPECT_EQ(job.find("DATA SECURITY"), std::string::npos);
  EXPECT_EQ(Count(job, "%%Page:"), 2u) << "the job is in clear";
  // Through a journal the same: the driver's journal and the UI DLL that hands a
  // secure journal's secrets to the player ask the model's one rule, and print it whole.
  const std::string booklet = root_.path() + "/normal-booklet.prn", bookFolder = root_.path() + "/normal-book";
  std::ofstream(bookFolder + ".txt", std::ios::binary) << "[Setup]\n1036=12345\n1001=Normal Print\n[Layout]\n3002=1\n";
  const auto bookSheet = QzPrint(
      {"--secure", "Zx9#kQ2w", "--preferences-png", bookFolder, "--preferences-set", bookFolder + ".txt"}, root_.path());
  ASSERT_EQ(bookSheet.status, 0) << bookSheet.output;
  keepPhrase(bookFolder + "/preferences.devmode");
  const auto played = qz::test::RunProgram({QZ_QZPRINT, "--root", root_.path(), "--devmode",
                                            bookFolder + "/preferences.devmode", "--pages", "4", "--no-render",
                                            "--output", booklet},
                                           root_.path() + "/booklet.log");
  ASSERT_EQ(played.status, 0) << played.output;
  EXPECT_EQ(played.output.find("Secure job"), std::string::npos) << played.output;
  const std::string sheets = qz::test::ReadHostFile(booklet);
  EXPECT_EQ(sheets.find("DATA SECURITY"), std::string::npos);
  EXPECT_EQ(Count(sheets, "%%Page:"), 2u) << "the booklet's two sides, in clear";
}

// A file of changes that changes nothing still ends the sheet with OK: the DEVMODE
// written is the one the listing shows, never an earlier run's left beside it, and
// --devmode prints what the listing shows.
TEST_F(SheetRoad, AFileWithNoChangeWritesTheDevmodeTheListingShows) {
  const std::string folder = root_.path() + "/copies", seven = root_.path() + "/seven.txt",
                    none = root_.path() + "/none.txt";
  std::ofstream(seven, std::ios::binary) << "[Setup]\n1020=7\n";
  std::ofstream(none, std::ios::binary) << "# nothing to change\n[Setup]\n";
  const auto first = QzPrint({"--preferences-png", folder, "--preferences-set", seven}, root_.path());
  ASSERT_EQ(first.status, 0) << first.output;
  ASSERT_EQ(DevmodeOf(folder + "/preferences.devmode").dmCopies, 7);
  const auto run = QzPrint({"--preferences-png", folder, "--preferences-set", none}, root_.path());
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("the DEVMODE is " + folder + "/preferences.devmode"), std::string::npos) << run.output;
  const std::string listing = qz::test::ReadHostFile(folder + "/preferences.txt");
  EXPECT_NE(listing.find("1020  Edit  \"1\"  = 1"), std::string::npos) << listing;
  EXPECT_EQ(DevmodeOf(folder + "/preferences.devmode").dmCopies, 1);
  const std::string file = root_.path() + "/copies.prn";
  const auto printed = QzPrint({"--devmode", folder + "/preferences.devmode", "--pages", "1", "--output", file}, root_.path());
  ASSERT_EQ(printed.status, 0) << printed.output;
  EXPECT_EQ(qz::test::ReadHostFile(file).find("NumCopies 7"), std::string::npos);
}

// Every job option the sheet's road takes is shown on the sheet as its own control
// shows it, and is in the DEVMODE the sheet hands back after a change elsewhere: the
// sheet starts from the job's DEVMODE as every road composes it, and sets on OK what
// its controls show. (The change is in a file that starts with a byte-order mark, as
// editors on Windows write UTF-8.)
TEST_F(SheetRoad, EveryJobOptionIsShownAndHandedBack) {
  const struct {
    std::vector<std::string> args;
    std::vector<std::tuple<const char*, int, const char*>> shown;  // page, control, value
    std::function<bool(const DocumentSettingsBlock&)> kept;
  } cases[] = {
      {{"--nup", "4", "--no-printer-fonts", "--copies", "3", "--orientation", "landscape", "--duplex", "short",
        "--paper", "a3"},
       {{"Layout", 3001, "0"},
        {"Layout", 3003, "1"},
        {"Layout", 3022, "4 Left to Right"},
        {"Fonts", 4007, "0"},
        {"Setup", 1020, "3"},
        {"Setup", 1013, "Landscape"},
        {"Setup", 1016, "Short Edge"},
        {"Paper", 2002, "A3 (297 x 420 mm)"}},
       [](const DocumentSettingsBlock& d) {
         return d.iLayoutType == 2 && d.iJFOption == 1 && d.iMultiImage == 3 && (d.dmFields & DM_TTOPTION) &&
                d.dmTTOption == DMTT_DOWNLOAD && d.dmCopies == 3 && d.dmOrientation == DMORIENT_LANDSCAPE &&
                d.dmDuplex == DMDUP_HORIZONTAL && d.dmPaperSize == DMPAPER_A3;
       }},
      {{"--nup", "9"},
       {{"Layout", 3003, "1"}, {"Layout", 3022, "9"}},
       [](const DocumentSettingsBlock& d) { return d.iLayoutType == 2 && d.iJFOption == 1 && d.iMultiImage == 9; }},
      {{"--booklet", "--cover"},
       {{"Layout", 3001, "0"}, {"Layout", 3002, "1"}, {"Paper", 2011, "1"}},
       [](const DocumentSettingsBlock& d) {
         return d.iLayoutType == 1 && d.iJFOption == 2 && d.iFrontCover == 1 && d.iFrontCoverPrnOpt == 1;
       }},
      {{},
       {{"Layout", 3001, "1"}, {"Fonts", 4007, "1"}},
       [](const DocumentSettingsBlock& d) { return d.iLayoutType == 0 && d.dmTTOption != DMTT_DOWNLOAD; }},
  };
  const std::string changes = root_.path() + "/changes.txt";
  std::ofstream(changes, std::ios::binary) << "\xEF\xBB\xBF[Setup]\r\n1036=12345\r\n";
  int n = 0;
  for (const auto& c : cases) {
    std::string name;
    for (const std::string& a : c.args) name += a + " ";
    SCOPED_TRACE(name);
    const std::string folder = root_.path() + "/options" + std::to_string(++n);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--preferences-png", folder, "--preferences-set", changes});
    const auto run = QzPrint(args, root_.path());
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("Changes taken"), std::string::npos) << run.output;
    const std::string listing = qz::test::ReadHostFile(folder + "/preferences.txt");
    for (const auto& [page, id, value] : c.shown) EXPECT_EQ(Listed(listing, page, id), value) << page << " " << id;
    EXPECT_EQ(Listed(listing, "Setup", 1036), "12345");
    const DocumentSettingsBlock d = DevmodeOf(folder + "/preferences.devmode");
    EXPECT_TRUE(c.kept(d));
    EXPECT_EQ(d.iAccessCode, 12345);
  }
  // The options the sheet has no control for are refused before anything is made.
  for (const char* option : {"--poster", "--reverse"}) {
    std::vector<std::string> args = {option};
    if (std::string(option) == "--poster") args.push_back("200");
    args.insert(args.end(), {"--preferences-png", root_.path() + "/refused"});
    const auto run = QzPrint(args, root_.path());
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_NE(run.output.find(std::string(option) + " has no control on Printing Preferences"), std::string::npos)
        << run.output;
    EXPECT_FALSE(std::filesystem::exists(root_.path() + "/refused"));
  }
}

// What the listing shows is what the DEVMODE holds: a value that the control cannot
// hold as it is given is refused in words and the sheet is cancelled, and nothing is
// handed back.
TEST_F(SheetRoad, AValueTheControlCannotHoldIsRefused) {
  const struct {
    std::string change;
    const char* words;  // empty: taken
  } cases[] = {
      {"1036=9876543210", "control 1036 holds at most 5 characters, not \"9876543210\""},
      {"1036=abc", "control 1036 does not take \"abc\""},
      {"1020=-5", "control 1020 takes a number from 1 to 9999, not \"-5\""},
      {"1020=12.5", "control 1020 takes a number from 1 to 9999, not \"12.5\""},
      // A list's choice is not found by the part of the value before a NUL.
      {std::string("1013=Landscape\0junk", 19),
       "control 1013 cannot hold \"Landscape*junk\": it has a NUL character inside"},
      {"1020=9999", ""},
      {"1036=98765", ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    const std::string folder = root_.path() + "/values" + std::to_string(++n);
    std::ofstream(folder + ".txt", std::ios::binary) << "[Setup]\n" << c.change << "\n";
    const auto run = QzPrint({"--preferences-png", folder, "--preferences-set", folder + ".txt"}, root_.path());
    const bool taken = *c.words == 0;
    EXPECT_EQ(run.status, taken ? 0 : 1) << run.output;
    EXPECT_EQ(std::filesystem::exists(folder + "/preferences.devmode"), taken);
    if (!taken) {
      EXPECT_NE(run.output.find(std::string("line 2: ") + c.words), std::string::npos) << run.output;
      EXPECT_EQ(run.output.find("Changes taken"), std::string::npos) << run.output;
      continue;
    }
    const std::string value = c.change.substr(5);
    const int id = std::atoi(c.change.c_str());
    EXPECT_EQ(Listed(qz::test::ReadHostFile(folder + "/preferences.txt"), "Setup", id), value);
    const DocumentSettingsBlock d = DevmodeOf(folder + "/preferences.devmode");
    EXPECT_EQ(id == 1020 ? d.dmCopies : d.iAccessCode, std::atoi(value.c_str()));
  }
}

// A DEVMODE that keeps an overlay's size but names no overlay (one kept from an earlier
// job, or made by an application) prints as a job without an overlay, plain and N-up.
TEST_F(SheetRoad, AnOverlaySizeWithoutAnOverlayIsNoOverlay) {
  const std::string folder = root_.path() + "/sized";
  std::ofstream(folder + ".txt", std::ios::binary) << "[Setup]\n1020=1\n";
  const auto sheet = QzPrint({"--preferences-png", folder, "--preferences-set", folder + ".txt"}, root_.path());
  ASSERT_EQ(sheet.status, 0) << sheet.output;
  for (const bool nup : {false, true}) {
    SCOPED_TRACE(nup ? "4-up" : "plain");
    std::string bytes = qz::test::ReadHostFile(folder + "/preferences.devmode");
    ASSERT_GE(bytes.size(), sizeof(DocumentSettingsBlock));
    DocumentSettingsBlock d;
    std::memcpy(&d, bytes.data(), sizeof d);
    ASSERT_EQ(d.szMacro[0], 0);
    d.iMacroFileSize = 12345;
    if (nup) d.iLayoutType = 2, d.iJFOption = 1, d.iMultiImage = 3;
    std::memcpy(bytes.data(), &d, sizeof d);
    const std::string devmode = folder + (nup ? ".nup" : ".plain") + ".devmode";
    std::ofstream(devmode, std::ios::binary) << bytes;
    const std::string job = devmode + ".prn";
    const auto run = QzPrint({"--devmode", devmode, "--pages", "4", "--output", job}, root_.path());
    ASSERT_EQ(run.status, 0) << run.output;
    gs::Options options;
    options.device = gs::Device::Gray;
    options.resolution = 12;
    const gs::Result r = gs::Run(qz::test::ReadHostFile(job), options);
    EXPECT_TRUE(r.Clean()) << r.Describe();
    EXPECT_EQ(r.rasters.size(), nup ? 1u : 4u);
  }
  // An overlay the DEVMODE names that is no PostScript document fails the job in the
  // words of its refusal.
  const std::string text = root_.path() + "/not-postscript.eps";
  std::ofstream(text, std::ios::binary) << "no PostScript here\n";
  std::u16string windows = u"Z:";
  for (char ch : text) windows += ch == '/' ? u'\\' : char16_t(ch);
  std::string bytes = qz::test::ReadHostFile(folder + "/preferences.devmode");
  DocumentSettingsBlock d;
  std::memcpy(&d, bytes.data(), sizeof d);
  ASSERT_LT(windows.size(), std::size(d.szMacro));
  std::memcpy(d.szMacro, windows.c_str(), (windows.size() + 1) * sizeof(char16_t));
  d.iMacroID = 1;
  std::memcpy(bytes.data(), &d, sizeof d);
  std::ofstream(folder + ".named.devmode", std::ios::binary) << bytes;
  const auto run = QzPrint({"--devmode", folder + ".named.devmode", "--pages", "1", "--output", folder + ".named.prn"},
                           root_.path());
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("qzprint: the driver failed the document: The page overlay cannot be printed: refused to "
                            "include"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(run.output.find("canceled by the user"), std::string::npos) << run.output;
}

// The trays as the sheet names them and as the job's features name them.
struct Tray {
  const char* sheet;
  const char* feature;
};
constexpr Tray kAuto{"Auto Select", "Auto"}, kUpper{"Upper Drawer", "UpperDrawer"},
    kLower{"Lower Drawer", "LowerDrawer"}, kPedestal{"1st Pedestal", "Pedestal1"},
    kBypass{"Bypass Feeder", "BypassFeeder"};

// The tray each page of a PostScript file is printed from, as Ghostscript reads the job:
// the media position the last page device request before the page's end asked for (-1:
// none). The job's own requests are taken as they come; only the position is noted.
std::vector<int> TraysOfPages(const std::string& file, const std::string& log) {
  static const char kTrace[] =
      "/qzTray -1 def /qzSetPageDevice /setpagedevice load def "
      "/setpagedevice { dup /MediaPosition known { dup /MediaPosition get userdict /qzTray 3 -1 roll put } if "
      "qzSetPageDevice } bind def "
      "<< /EndPage { exch pop dup 2 ne { (TRAY ) print userdict /qzTray get == flush } if 2 ne } >> setpagedevice";
  const auto run = qz::test::RunProgram(
      {"/usr/bin/gs", "-q", "-dSAFER", "-dNOPAUSE", "-dBATCH", "-sDEVICE=nullpage", "-c", kTrace, "-f", file}, log);
  EXPECT_EQ(run.status, 0) << run.output;
  std::vector<int> trays;
  for (size_t at = run.output.find("TRAY "); at != std::string::npos; at = run.output.find("TRAY ", at + 1))
    trays.push_back(std::atoi(run.output.c_str() + at + 5));
  return trays;
}

// The media position the job's feature for a tray asks for; -1 when the job has none.
int PositionOf(const std::string& job, const Tray& tray) {
  const std::string feature = std::string("%%BeginFeature: *InputSlot ") + tray.feature + "\n";
  const size_t at = job.find(feature);
  if (at == std::string::npos) return -1;
  const size_t position = job.find("/MediaPosition ", at);
  if (position == std::string::npos || position > job.find("%%EndFeature", at)) return -1;
  return std::atoi(job.c_str() + position + 15);
}

// A booklet with a front cover from a tray of its own: the cover's sheet comes from
// the cover's tray, and every sheet after it from the body's source, an automatic or a
// named one. Read by Ghostscript in the job and after the print server's filter; the
// body's pages taken out alone (psselect) keep the body's source too.
TEST_F(SheetRoad, ABookletsCoverComesFromItsTrayAndTheBodyFromTheBodysSource) {
  ASSERT_EQ(::access(qz::test::kPrintServerFilter, X_OK), 0) << "the print server's filter (cups-core-drivers)";
  ASSERT_EQ(::access("/usr/bin/psselect", X_OK), 0) << "psselect (psutils)";
  const std::vector<std::pair<Tray, Tray>> cases = {
      {kLower, kAuto},  {kUpper, kAuto},     {kPedestal, kAuto},  {kBypass, kAuto},
      {kLower, kUpper}, {kUpper, kLower}, {kPedestal, kLower}, {kBypass, kUpper},
  };
  auto folder = [&](size_t i) { return root_.path() + "/trays" + std::to_string(i + 1); };
  std::vector<pid_t> running;
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& [cover, body] = cases[i];
    std::ofstream(folder(i) + ".txt", std::ios::binary)
        << "[Layout]\n3002=1\n[Paper]\n2007=" << body.sheet << "\n2011=1\n2013=" << cover.sheet
        << "\n2014=Simplex Print\n";
    running.push_back(
        Start({"--preferences-png", folder(i), "--preferences-set", folder(i) + ".txt"}, folder(i) + ".sheet.log"));
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto run = qz::test::WaitForProgram(running[i], folder(i) + ".sheet.log");
    ASSERT_EQ(run.status, 0) << cases[i].first.sheet << "\n" << run.output;
  }
  running.clear();
  for (size_t i = 0; i < cases.size(); ++i)
    running.push_back(Start({"--devmode", folder(i) + "/preferences.devmode", "--pages", "6", "--output",
                             folder(i) + ".prn"},
                            folder(i) + ".print.log"));
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& [cover, body] = cases[i];
    SCOPED_TRACE(std::string("cover from ") + cover.sheet + ", body from " + body.sheet);
    const auto run = qz::test::WaitForProgram(running[i], folder(i) + ".print.log");
    ASSERT_EQ(run.status, 0) << run.output;
    const std::string job = qz::test::ReadHostFile(folder(i) + ".prn");
    const int coverTray = PositionOf(job, cover), bodyTray = PositionOf(job, body);
    ASSERT_GE(coverTray, 0) << "the job selects the cover's tray";
    ASSERT_GE(bodyTray, 0) << "the job selects the body's source";
    ASSERT_NE(coverTray, bodyTray);
    // Two-sided: the cover and its blank back, then the booklet's two sheets (the body's
    // five pages and a blank, four to a sheet).
    const std::vector<int> want = {coverTray, coverTray, bodyTray, bodyTray, bodyTray, bodyTray};
    const std::string ps = folder(i) + ".ps";
    std::ofstream(ps, std::ios::binary) << qz::test::PostScriptOf(job);
    EXPECT_EQ(TraysOfPages(ps, folder(i) + ".gs.log"), want) << "the job";
    const auto filtered = qz::test::FilterForPrintServer(ps, "", folder(i) + ".filtered.ps");
    ASSERT_EQ(filtered.status, 0);
    EXPECT_EQ(TraysOfPages(folder(i) + ".filtered.ps", folder(i) + ".gs.log"), want) << "after the print server's filter";
    const auto selected =
        qz::test::RunProgram({"/usr/bin/psselect", "-q", "-p3-", ps, folder(i) + ".body.ps"}, folder(i) + ".psselect.log");
    ASSERT_EQ(selected.status, 0) << selected.output;
    EXPECT_EQ(TraysOfPages(folder(i) + ".body.ps", folder(i) + ".gs.log"), std::vector<int>(4, bodyTray))
        << "the body's sheets alone";
  }
}


// A front cover with the Standard layout: its sheet, carrying the first page, comes
// from the cover's tray before the body, and the body from the body's source.
TEST_F(SheetRoad, AStandardLayoutsCoverComesFromItsTray) {
  const std::vector<std::pair<Tray, Tray>> cases = {{kBypass, kAuto}, {kLower, kUpper}};
  int n = 0;
  for (const auto& [cover, body] : cases) {
    SCOPED_TRACE(std::string("cover from ") + cover.sheet + ", body from " + body.sheet);
    const std::string folder = root_.path() + "/standard" + std::to_string(++n);
    std::ofstream(folder + ".txt", std::ios::binary) << "[Paper]\n2007=" << body.sheet << "\n2011=1\n2013="
                                                     << cover.sheet << "\n2014=Simplex Print\n";
    const auto sheet = QzPrint({"--preferences-png", folder, "--preferences-set", folder + ".txt"}, root_.path());
    ASSERT_EQ(sheet.status, 0) << sheet.output;
    EXPECT_EQ(Listed(qz::test::ReadHostFile(folder + "/preferences.txt"), "Layout", 3001), "1");
    const auto run =
        QzPrint({"--devmode", folder + "/preferences.devmode", "--pages", "3", "--output", folder + ".prn"}, root_.path());
    ASSERT_EQ(run.status, 0) << run.output;
    const std::string job = qz::test::ReadHostFile(folder + ".prn");
    const int coverTray = PositionOf(job, cover), bodyTray = PositionOf(job, body);
    ASSERT_GE(coverTray, 0) << "the job selects the cover's tray";
    ASSERT_GE(bodyTray, 0) << "the job selects the body's source";
    ASSERT_NE(coverTray, bodyTray);
    const std::string ps = folder + ".ps";
    std::ofstream(ps, std::ios::binary) << qz::test::PostScriptOf(job);
    EXPECT_EQ(TraysOfPages(ps, folder + ".gs.log"), (std::vector<int>{coverTray, bodyTray, bodyTray, bodyTray}));
  }
}

// The sheet's DEVMODE of `name` (its changes, then the edit an application makes in
// it), written to `name`.devmode; its path.
std::string EditedDevmode(const std::string& root, const std::string& name, const std::string& changes,
                          const std::function<void(DocumentSettingsBlock&)>& edit) {
  const std::string folder = root + "/" + name;
  std::ofstream(folder + ".txt", std::ios::binary) << changes;
  const auto sheet = QzPrint({"--preferences-png", folder, "--preferences-set", folder + ".txt"}, root);
  EXPECT_EQ(sheet.status, 0) << sheet.output;
  std::string bytes = qz::test::ReadHostFile(folder + "/preferences.devmode");
  EXPECT_GE(bytes.size(), sizeof(DocumentSettingsBlock));
  if (bytes.size() < sizeof(DocumentSettingsBlock)) return {};
  DocumentSettingsBlock d;
  std::memcpy(&d, bytes.data(), sizeof d);
  edit(d);
  std::memcpy(bytes.data(), &d, sizeof d);
  std::ofstream(folder + ".devmode", std::ios::binary) << bytes;
  return folder + ".devmode";
}

// The book format takes no back cover, interleaved sheets or inserted pages: the Paper
// page shows them disabled once it is chosen, and a back cover asked for with it is
// refused in words, whichever of the two the changes give first; nothing is handed back.
TEST_F(SheetRoad, WhatTheBookFormatClearsIsRefusedInWords) {
  const std::string booklet = root_.path() + "/booklet";
  std::ofstream(booklet + ".txt", std::ios::binary) << "[Layout]\n3002=1\n";
  const auto sheet = QzPrint({"--preferences-png", booklet, "--preferences-set", booklet + ".txt"}, root_.path());
  ASSERT_EQ(sheet.status, 0) << sheet.output;
  const std::string listing = qz::test::ReadHostFile(booklet + "/preferences.txt");
  for (const int id : {2015, 2019, 2023}) EXPECT_EQ(Listed(listing, "Paper", id), "0 (disabled)") << id;
  const struct {
    const char* changes;
    const char* words;
  } cases[] = {
      {"[Layout]\n3002=1\n[Paper]\n2015=1\n", "line 4: control 2015 "},
      {"[Paper]\n2015=1\n[Layout]\n3002=1\n", "line 2: control 2015 "},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.changes);
    const std::string folder = root_.path() + "/cleared" + std::to_string(++n);
    std::ofstream(folder + ".txt", std::ios::binary) << c.changes;
    const auto run = QzPrint({"--preferences-png", folder, "--preferences-set", folder + ".txt"}, root_.path());
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find(c.words), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("Changes taken"), std::string::npos) << run.output;
    EXPECT_FALSE(std::filesystem::exists(folder + "/preferences.devmode"));
  }
}

// A DEVMODE's poster prints as the command line's does: one-sided, with the note that
// says so when the DEVMODE asks for duplex; one larger than the journal player makes is
// refused before anything is printed.
TEST_F(SheetRoad, ADevmodesPosterIsPrintedOneSidedAndNoLargerThanThePlayerMakesIt) {
  const struct {
    int scale;
    int status;
    std::string says;
  } cases[] = {
      {200, 0, "Note: a poster is printed on one side of each sheet: the DEVMODE's long-edge duplex was not taken"},
      {500, 2, "poster.500.devmode is a DEVMODE asking for a poster at 500 %: a poster is at most 400 %"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scale);
    const std::string name = "poster." + std::to_string(c.scale);
    const std::string devmode =
        EditedDevmode(root_.path(), name, "[Setup]\n1016=Long Edge\n", [&c](DocumentSettingsBlock& d) {
          d.iLayoutType = 0, d.iMultiImage = 0, d.iJFOption = 5, d.iScale = c.scale;
          d.dmScale = 100;
          d.dmFields &= ~DWORD(DM_SCALE);
        });
    ASSERT_EQ(DevmodeOf(devmode).dmDuplex, DMDUP_VERTICAL);
    const std::string job = root_.path() + "/" + name + ".prn";
    const auto run = QzPrint({"--devmode", devmode, "--pages", "1", "--output", job}, root_.path());
    EXPECT_EQ(run.status, c.status) << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("journal is damaged"), std::string::npos) << run.output;
    if (c.status != 0) {
      EXPECT_FALSE(std::filesystem::exists(job));
      continue;
    }
    gs::Options options;
    options.device = gs::Device::Gray;
    options.resolution = 12;
    const gs::Result r = gs::Run(qz::test::ReadHostFile(job), options);
    EXPECT_TRUE(r.Clean()) << r.Describe();
    EXPECT_EQ(r.rasters.size(), 4u) << "a tile on each sheet";
  }
}

// A print-to-file name the driver does not print to is named with its cause in the
// failure's one line (nothing was cancelled or deleted); a DEVMODE that prints to a
// file it does not name, or to an EPS file (whose name the driver always asks for), is
// refused before anything prints, since no one answers the driver's Save dialog.
TEST_F(SheetRoad, ARefusedPrintToFileNameIsNamedWithItsCause) {
  const std::string folder = root_.path() + "/a-folder";
  std::filesystem::create_directories(folder);
  std::u16string folderName = u"Z:";
  for (char ch : folder) folderName += ch == '/' ? u'\\' : char16_t(ch);
  const struct {
    std::u16string name;
    int destination;  // 2 a file, 1 an EPS file
    int status;
    std::string says;
  } cases[] = {
      {u"C:\\NUL", 2, 1, "The document cannot be printed to the file C:\\NUL: it is a device."},
      {u"C:\\out.prn:x", 2, 1, "C:\\out.prn:x: it is a path with a stream or a second drive."},
      {u"\\\\?\\C:\\out.prn", 2, 1, "\\\\?\\C:\\out.prn: it is not the full path of a file."},
      {u"C:\\out\\", 2, 1, "C:\\out\\: it is a folder."},
      {folderName, 2, 1, qz::Narrow(folderName) + ": it is a folder."},
      {u"Z:\\dev\\null", 2, 1, "Z:\\dev\\null: it is a device."},
      {u"", 2, 2, "is a DEVMODE that prints to a file without naming it"},
      {u"", 1, 2, "is a DEVMODE that prints to an EPS file: the driver asks for its name in a Save dialog"},
      {u"Z:\\tmp\\named.eps", 1, 2, "is a DEVMODE that prints to an EPS file: the driver asks for its name"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(qz::Narrow(c.name) + " " + std::to_string(c.destination));
    const auto named = [&c](DocumentSettingsBlock& d) {
      d.iOutputDestination = c.destination;
      std::memset(d.szFileName, 0, sizeof d.szFileName);
      std::memcpy(d.szFileName, c.name.data(), c.name.size() * sizeof(char16_t));
    };
    const std::string devmode = EditedDevmode(root_.path(), "to-file" + std::to_string(++n), "[Setup]\n1020=1\n", named);
    const auto run = QzPrint({"--devmode", devmode, "--pages", "1"}, root_.path());
    EXPECT_EQ(run.status, c.status) << run.output;
    // One line names the cause and the name.
    const std::string prefix = c.status == 1 ? "qzprint: the driver failed the document: " : "qzprint: --devmode: ";
    bool said = false;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);)
      said = said || (line.rfind(prefix, 0) == 0 && line.find(c.says) != std::string::npos);
    EXPECT_TRUE(said) << run.output;
    EXPECT_EQ(run.output.find("was deleted"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("Printed"), std::string::npos) << run.output;
  }
}

}  // namespace

// The sheet and the command line keep one rule for a booklet's duplex and one for a
// cover printed on both sides, and the sheet's refusals name what a list offers. Each
// case is a sheet as a person opens it (job options, a file of changes) with the exit
// status, a line it says and what the DEVMODE handed back holds; what it hands back is
// then printed and read back.
TEST_F(SheetRoad, TheSheetKeepsTheCommandLinesRulesAndNamesWhatItOffers) {
  const struct {
    std::vector<std::string> options;
    std::string changes;
    int status;
    std::string says;
    std::function<bool(const DocumentSettingsBlock&)> holds;  // the DEVMODE handed back
  } cases[] = {
      {{"--booklet", "--duplex", "long"}, "", 0,
       "Note: a booklet printed on both sides is flipped on the short edge, as its fold needs: --duplex long was not "
       "taken",
       [](const DocumentSettingsBlock& d) { return d.iLayoutType == 1 && d.dmDuplex == DMDUP_HORIZONTAL; }},
      // A one-sided booklet: Duplex None chosen after the book format, as on the
      // command line.
      {{}, "[Layout]\n3002=1\n[Setup]\n1016=None\n", 0, "Changes taken",
       [](const DocumentSettingsBlock& d) { return d.iLayoutType == 1 && d.dmDuplex == DMDUP_SIMPLEX; }},
      {{"--booklet", "--duplex", "none"}, "", 0, "No change in the file",
       [](const DocumentSettingsBlock& d) { return d.iLayoutType == 1 && d.dmDuplex == DMDUP_SIMPLEX; }},
      // The book format chosen after Duplex None chooses short-edge duplex again.
      {{}, "[Setup]\n1016=None\n[Layout]\n3002=1\n", 1,
       "line 2: control 1016 does not keep \"None\": another change made it \"Short Edge\"", nullptr},
      // A cover printed on both sides needs sheets that are turned.
      {{}, "[Paper]\n2011=1\n2014=Duplex Print\n", 1,
       "the front cover is printed on both sides (Duplex Print) while the pages are printed on one side (Duplex None)",
       nullptr},
      {{}, "[Setup]\n1016=Long Edge\n[Paper]\n2015=1\n2018=Duplex Print\n", 0, "Changes taken",
       [](const DocumentSettingsBlock& d) { return d.iBackCover == 1 && d.iBackCoverPrnOpt == 2; }},
      {{}, "[Layout]\n3003=1\n3022=4\n", 1,
       "line 3: control 3022 offers no \"4\": it offers \"1\", \"2 Left to Right\", \"2 Right to Left\", "
       "\"4 Left to Right\", "
       "\"4 Left to Right by Column\", \"4 Right to Left\", \"4 Right to Left by Column\", \"6\", \"8\", \"9\", \"16\"",
       nullptr},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.changes + c.says);
    const std::string folder = root_.path() + "/rules" + std::to_string(++n);
    std::ofstream(folder + ".txt", std::ios::binary) << c.changes;
    std::vector<std::string> args = c.options;
    for (const std::string& a : {std::string("--preferences-png"), folder, std::string("--preferences-set"),
                                 folder + ".txt"})
      args.push_back(a);
    const auto run = QzPrint(args, root_.path());
    EXPECT_EQ(run.status, c.status) << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
    EXPECT_EQ(std::filesystem::exists(folder + "/preferences.devmode"), c.status == 0);
    if (c.status == 0) EXPECT_TRUE(c.holds(DevmodeOf(folder + "/preferences.devmode")));
  }
  // The listing shows each list's choices under it.
  const std::string listing = qz::test::ReadHostFile(root_.path() + "/rules1/preferences.txt");
  EXPECT_NE(listing.find("\n          offers \"None\", \"Long Edge\", \"Short Edge\"\n"), std::string::npos) << listing;
  // Printer Properties name a list's choices as the preferences do.
  const std::string pedestal = root_.path() + "/pedestal";
  std::ofstream(pedestal + ".txt", std::ios::binary) << "[Options]\n6001=1 Pedestal\n";
  const auto refused = QzPrint({"--properties-png", pedestal, "--properties-set", pedestal + ".txt"}, root_.path());
  EXPECT_EQ(refused.status, 1) << refused.output;
  EXPECT_NE(refused.output.find("line 2: control 6001 offers no \"1 Pedestal\": it offers \"None\", \"Pedestal\", "
                                "\"Tandem LCF\", \"2nd Pedestal\", \"Large Capacity Feeder\"; the sheet was cancelled"),
            std::string::npos)
      << refused.output;

  // The one-sided booklet prints on one side of each sheet: two sheets of two pages.
  const std::string job = root_.path() + "/rules2.prn";
  auto run = QzPrint({"--devmode", root_.path() + "/rules2/preferences.devmode", "--pages", "4", "--output", job},
                     root_.path());
  ASSERT_EQ(run.status, 0) << run.output;
  std::string bytes = qz::test::ReadHostFile(job);
  EXPECT_EQ(bytes.find("/Duplex true"), std::string::npos);
  gs::Options options;
  options.device = gs::Device::Gray;
  options.resolution = 24;
  gs::Result r = gs::Run(bytes, options);
  ASSERT_EQ(r.rasters.size(), 2u) << r.Describe();
  for (const gs::Raster& sheet : r.rasters)
    for (int half = 0; half < 2; ++half) EXPECT_TRUE(Inked(sheet, 0, half, 1, 2)) << half;

  // The back cover on both sides shows the page before the last inside and the last
  // outside: the body's sheets 1 to 3 (the fourth its blank), then pages 2 and 3 again.
  const std::string covered = root_.path() + "/rules6.prn";
  run = QzPrint({"--devmode", root_.path() + "/rules6/preferences.devmode", "--pages", "3", "--output", covered},
                root_.path());
  ASSERT_EQ(run.status, 0) << run.output;
  r = gs::Run(qz::test::ReadHostFile(covered), options);
  ASSERT_EQ(r.rasters.size(), 6u) << r.Describe();
  EXPECT_EQ(r.rasters[4].pixels, r.rasters[1].pixels) << "the inside is page 2";
  EXPECT_EQ(r.rasters[5].pixels, r.rasters[2].pixels) << "the outside is page 3";
  EXPECT_NE(r.rasters[4].pixels, r.rasters[5].pixels);

  // A DEVMODE asking for a cover on both sides of a one-sided job is refused before
  // anything prints.
  const std::string oneSided = EditedDevmode(root_.path(), "onesided", "[Paper]\n2011=1\n",
                                             [](DocumentSettingsBlock& d) { d.iFrontCoverPrnOpt = 2; });
  run = QzPrint({"--devmode", oneSided, "--pages", "2", "--output", root_.path() + "/onesided.prn"}, root_.path());
  EXPECT_EQ(run.status, 2) << run.output;
  EXPECT_NE(run.output.find("is a DEVMODE whose front cover is printed on both sides (Duplex Print)"),
            std::string::npos)
      << run.output;
  EXPECT_FALSE(std::filesystem::exists(root_.path() + "/onesided.prn"));
}
