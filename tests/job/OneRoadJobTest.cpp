// One choice prints one way on every road: qzprint's options and a person's changes on
// Printing Preferences with the same choices hand back the same DEVMODE, and the jobs
// printed with them read back alike. The command line's road: the options alone, the
// sheet shown with them and ended with OK untouched (--preferences-set of an empty
// file), which hands back the DEVMODE the options composed. The sheet's road: the
// printer's own settings and the person's changes, as the listing names the controls.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "GhostscriptRun.h"
#include "QzPrintRun.h"
#include "TempRoot.h"
#include "mdlib/SettingsBlocks.h"

namespace gs = qz::test::gs;

namespace {

using qz::test::ReadHostFile;

struct Choice {
  std::vector<std::string> options;
  std::string changes;   // the same choice made on the sheet
  std::string note = {};  // a note both roads say (a duplex the layout does not take)
};

// Every option the sheet has a control for, with every value it takes, a few to a
// case. The options without one (the job's name, pages, outputs; --dsc, --poster,
// --reverse, the secure job, the overlay, --no-printer-fonts) are settings of the job,
// not of the sheet.
std::vector<Choice> Choices() {
  return {
      {{"--booklet", "--paper", "letter"}, "[Layout]\n3002=1\n[Paper]\n2002=Letter (8\u00bd x 11 in)\n"},
      {{"--booklet", "--cover", "--paper", "a4"},
       "[Layout]\n3002=1\n[Paper]\n2011=1\n2014=Simplex Print\n2002=A4 (210 x 297 mm)\n"},
      {{"--booklet", "--duplex", "long", "--paper", "legal"},
       "[Layout]\n3002=1\n[Setup]\n1016=Long Edge\n[Paper]\n2002=Legal (8\u00bd x 14 in)\n",
       "a booklet printed on both sides is flipped on the short edge, as its fold needs"},
      {{"--nup", "2", "--paper", "statement", "--orientation", "landscape"},
       "[Layout]\n3003=1\n3022=2 Left to Right\n[Setup]\n1013=Landscape\n[Paper]\n2002=Statement (5\u00bd x "
       "8\u00bd in)\n"},
      {{"--nup", "4", "--cover", "--paper", "ledger"},
       "[Layout]\n3003=1\n3022=4 Left to Right\n[Paper]\n2011=1\n2014=Simplex Print\n2002=Ledger (11 x 17 in)\n"},
      {{"--nup", "6", "--paper", "folio", "--copies", "7", "--collate"},
       "[Layout]\n3003=1\n3022=6\n[Setup]\n1020=7\n1022=1\n[Paper]\n2002=Folio (210 x 330 mm)\n"},
      {{"--nup", "8", "--paper", "a3", "--copies", "2", "--no-collate"},
       "[Layout]\n3003=1\n3022=8\n[Setup]\n1020=2\n1023=1\n[Paper]\n2002=A3 (297 x 420 mm)\n"},
      {{"--nup", "9", "--paper", "a5", "--duplex", "short"},
       "[Layout]\n3003=1\n3022=9\n[Setup]\n1016=Short Edge\n[Paper]\n2002=A5 (148 x 210 mm)\n"},
      {{"--nup", "16", "--paper", "b4", "--duplex", "long"},
       "[Layout]\n3003=1\n3022=16\n[Setup]\n1016=Long Edge\n[Paper]\n2002=B4 (257 x 364 mm)\n"},
      {{"--watermark", "ZQDRAFT", "--paper", "b5", "--orientation", "portrait", "--duplex", "none", "--copies",
        "9999"},
       "[Layout]\n3025=ZQDRAFT\n[Setup]\n1013=Portrait\n1016=None\n1020=9999\n[Paper]\n2002=B5 (182 x 257 mm)\n"},
      {{"--watermark", "ZQDRAFT", "--watermark-first-page-only", "--copies", "1"},
       "[Layout]\n3025=ZQDRAFT\n3032=1\n[Setup]\n1020=1\n"},
  };
}

std::string Joined(const std::vector<std::string>& words) {
  std::string s;
  for (const std::string& w : words) s += (s.empty() ? "" : " ") + w;
  return s;
}

// The DEVMODE's fields that differ, by offset, as a message names them.
std::string Differences(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
  std::string out;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) {
      out += " byte " + std::to_string(i);
      while (i + 1 < a.size() && a[i + 1] != b[i + 1]) ++i;
    }
  return out;
}

class OneRoad : public qz::test::MachineTest {
 protected:
  void SetUp() override {
    // The journal player runs as a child process; its leaks are its own tests' business.
    const char* asan = std::getenv("ASAN_OPTIONS");
    ::setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":detect_leaks=0").c_str(), 1);
    std::filesystem::create_directories(root_.path() + "/in");
    std::ofstream(root_.path() + "/in/empty.txt");
  }
  // Starts qzprint on the test's machine; its output goes to `log`.
  pid_t Start(const std::vector<std::string>& args, const std::string& log) {
    std::vector<std::string> all = {QZ_QZPRINT, "--root", root_.path(), "--no-render"};
    all.insert(all.end(), args.begin(), args.end());
    return qz::test::StartProgram(all, log);
  }
  // Runs each argument list, a few at a time; their outputs, with exit statuses.
  std::vector<qz::test::QzPrintResult> RunAll(const std::vector<std::vector<std::string>>& runs, const char* logs) {
    std::vector<qz::test::QzPrintResult> results(runs.size());
    constexpr size_t kAtOnce = 4;
    for (size_t first = 0; first < runs.size(); first += kAtOnce) {
      std::vector<pid_t> pids;
      for (size_t i = first; i < runs.size() && i < first + kAtOnce; ++i)
        pids.push_back(Start(runs[i], Log(logs, i)));
      for (size_t i = first; i < runs.size() && i < first + kAtOnce; ++i)
        results[i] = qz::test::WaitForProgram(pids[i - first], Log(logs, i));
    }
    return results;
  }
  std::string Log(const char* road, size_t i) const { return root_.path() + "/" + road + std::to_string(i) + ".log"; }
  std::string Folder(const char* road, size_t i) const {
    return root_.path() + "/" + road + std::to_string(i);
  }
};

TEST_F(OneRoad, EveryOptionMakesTheDevmodeItsChangeOnTheSheetMakes) {
  const std::vector<Choice> choices = Choices();
  // The command line first: it adds the watermark to the user's list, where the sheet
  // then offers it.
  std::vector<std::vector<std::string>> options, sheet;
  for (size_t i = 0; i < choices.size(); ++i) {
    std::vector<std::string> args = {"--preferences-png", Folder("options", i), "--preferences-set",
                                     root_.path() + "/in/empty.txt"};
    args.insert(args.end(), choices[i].options.begin(), choices[i].options.end());
    options.push_back(args);
    const std::string changes = root_.path() + "/in/changes" + std::to_string(i) + ".txt";
    std::ofstream(changes) << choices[i].changes;
    sheet.push_back({"--preferences-png", Folder("sheet", i), "--preferences-set", changes});
  }
  const auto byOptions = RunAll(options, "options");
  const auto bySheet = RunAll(sheet, "sheet");
  for (size_t i = 0; i < choices.size(); ++i) {
    const Choice& c = choices[i];
    SCOPED_TRACE(Joined(c.options));
    ASSERT_EQ(byOptions[i].status, 0) << byOptions[i].output;
    ASSERT_EQ(bySheet[i].status, 0) << bySheet[i].output;
    const std::string a = ReadHostFile(Folder("options", i) + "/preferences.devmode");
    const std::string b = ReadHostFile(Folder("sheet", i) + "/preferences.devmode");
    ASSERT_GE(a.size(), sizeof(DocumentSettingsBlock));
    EXPECT_TRUE(a == b) << "the DEVMODEs differ at" << Differences(a, b);
    if (!c.note.empty()) {
      EXPECT_NE(byOptions[i].output.find("Note: " + c.note), std::string::npos) << byOptions[i].output;
      EXPECT_NE(bySheet[i].output.find("Note: " + c.note), std::string::npos) << bySheet[i].output;
      const auto* dm = reinterpret_cast<const DocumentSettingsBlock*>(b.data());
      EXPECT_EQ(dm->dmDuplex, DMDUP_HORIZONTAL);
      // Both listings show what the DEVMODE holds.
      for (const char* road : {"options", "sheet"}) {
        const std::string listing = ReadHostFile(Folder(road, i) + "/preferences.txt");
        EXPECT_NE(listing.find("1016  ComboBox  \"Short Edge\"  = Short Edge"), std::string::npos) << listing;
      }
    }
  }
}

// A sample of the choices printed both ways: the options' job, and the job printed with
// the DEVMODE the sheet handed back (--devmode), read back alike by Ghostscript.
TEST_F(OneRoad, TheJobsOfBothRoadsReadBackAlike) {
  const std::vector<Choice> sample = {
      {{"--nup", "2"}, "[Layout]\n3003=1\n3022=2 Left to Right\n"},
      {{"--nup", "6", "--orientation", "landscape"}, "[Layout]\n3003=1\n3022=6\n[Setup]\n1013=Landscape\n"},
      {{"--booklet"}, "[Layout]\n3002=1\n"},
      {{"--watermark", "ZQDRAFT", "--paper", "a4"}, "[Layout]\n3025=ZQDRAFT\n[Paper]\n2002=A4 (210 x 297 mm)\n"},
  };
  for (size_t i = 0; i < sample.size(); ++i) {
    const Choice& c = sample[i];
    SCOPED_TRACE(Joined(c.options));
    const std::string byOptions = root_.path() + "/jobs/options" + std::to_string(i) + ".prn";
    const std::string bySheet = root_.path() + "/jobs/sheet" + std::to_string(i) + ".prn";
    std::filesystem::create_directories(root_.path() + "/jobs");
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"--marked-pages", "--pages", "4", "--output", byOptions});
    const auto printed = qz::test::WaitForProgram(Start(args, Log("print", i)), Log("print", i));
    ASSERT_EQ(printed.status, 0) << printed.output;
    const std::string changes = root_.path() + "/in/changes" + std::to_string(i) + ".txt";
    std::ofstream(changes) << c.changes;
    const auto shown = qz::test::WaitForProgram(
        Start({"--preferences-png", Folder("sheet", i), "--preferences-set", changes}, Log("sheet", i)),
        Log("sheet", i));
    ASSERT_EQ(shown.status, 0) << shown.output;
    const auto again = qz::test::WaitForProgram(
        Start({"--devmode", Folder("sheet", i) + "/preferences.devmode", "--marked-pages", "--pages", "4", "--output",
               bySheet},
              Log("devmode", i)),
        Log("devmode", i));
    ASSERT_EQ(again.status, 0) << again.output;
    gs::Options o;
    o.device = gs::Device::Gray;
    o.resolution = 36;
    o.fixedMedia = false;
    const gs::Result a = gs::Run(ReadHostFile(byOptions), o), b = gs::Run(ReadHostFile(bySheet), o);
    ASSERT_TRUE(a.Clean()) << a.Describe();
    ASSERT_TRUE(b.Clean()) << b.Describe();
    ASSERT_EQ(a.rasters.size(), b.rasters.size());
    for (size_t s = 0; s < a.rasters.size(); ++s) {
      ASSERT_EQ(a.rasters[s].width, b.rasters[s].width) << "sheet " << s + 1;
      ASSERT_EQ(a.rasters[s].height, b.rasters[s].height) << "sheet " << s + 1;
      int differ = 0;
      for (int y = 0; y < a.rasters[s].height; ++y)
        for (int x = 0; x < a.rasters[s].width; ++x)
          if (std::abs(a.rasters[s].Gray(x, y) - b.rasters[s].Gray(x, y)) > 8) ++differ;
      EXPECT_EQ(differ, 0) << "sheet " << s + 1 << ": pixels that differ";
    }
  }
}

}  // namespace
