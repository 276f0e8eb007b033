// Finishing end to end: the main job prints marked pages (page k in the grey of sample
// mark k) through GDI with the finishing in its DEVMODE; the driver records them as a
// journal, the UI DLL starts the journal player at the end of the document, the
// player lays the pages out and prints them through GDI, the driver and the spool hook
// to the job file, and Ghostscript shows which page landed in which cell of which
// sheet.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "GhostscriptRun.h"
#include "QzPrintRun.h"
#include "SampleJournal.h"
#include "TempRoot.h"

namespace gs = qz::test::gs;

namespace {

using qz::test::QzPrint;

// The mark at a point given as a share of the sheet's width and height.
int MarkAt(const gs::Raster& r, double x, double y) {
  const int px = int(x * r.width), py = int(y * r.height);
  return player::SampleMarkFromColour(r.At(px, py, 0), r.At(px, py, 1), r.At(px, py, 2));
}

struct Finishing {
  const char* name;
  std::vector<std::string> args;
  // Per sheet, the marks at the cells' centres. Landscape sides come out as portrait
  // sheets turned a quarter: the side's left half lies in the sheet's lower half.
  enum Cells { Whole, TwoAcross, FourUp } cells;
  std::vector<std::vector<int>> marks;
};

class FinishingJob : public qz::test::MachineTest {};

TEST_F(FinishingJob, EveryPageLandsInItsCell) {
  // The leak checker's own tracer has been seen to fall over at the exit of a
  // loaded machine's child processes; the engine's leaks are checked in process by
  // the player's own tests, the main job's by its test.
  const char* asan = std::getenv("ASAN_OPTIONS");
  ::setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":detect_leaks=0").c_str(), 1);
  const std::vector<Finishing> cases = {
      {"booklet", {"--booklet", "--pages", "4"}, Finishing::TwoAcross, {{4, 1}, {2, 3}}},
      {"booklet of five", {"--booklet", "--pages", "5"}, Finishing::TwoAcross, {{0, 1}, {2, 0}, {0, 3}, {4, 5}}},
      {"2-up", {"--nup", "2", "--pages", "3"}, Finishing::TwoAcross, {{1, 2}, {3, 0}}},
      {"4-up", {"--nup", "4", "--pages", "6"}, Finishing::FourUp, {{1, 2, 3, 4}, {5, 6, 0, 0}}},
      {"reverse", {"--reverse", "--pages", "3"}, Finishing::Whole, {{3}, {2}, {1}}},
      {"4-up reversed", {"--nup", "4", "--reverse", "--pages", "5"}, Finishing::FourUp, {{5, 0, 0, 0}, {1, 2, 3, 4}}},
      // A poster at 200 percent: page 1 in four tiles, each tile one quarter (marks 1 to 4).
      {"poster", {"--poster", "200", "--pages", "1"}, Finishing::Whole, {{1}, {2}, {3}, {4}}},
      // A front cover of its own carrying the first page, before the body; reversing
      // the sides puts it last.
      {"cover", {"--cover", "--reverse", "--pages", "3"}, Finishing::Whole, {{3}, {2}, {1}, {1}}},
  };
  int n = 0;
  for (const Finishing& c : cases) {
    const std::string file = root_.path() + "/jobs/finishing" + std::to_string(++n) + ".prn";
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--output", file});
    const auto run = QzPrint(args, root_.path());
    ASSERT_EQ(run.status, 0) << c.name << "\n" << run.output;
    const std::string job = qz::test::ReadHostFile(file);
    ASSERT_FALSE(job.empty()) << c.name;
    gs::Options options;
    options.device = gs::Device::Rgb;
    options.resolution = 12;
    const gs::Result r = gs::Run(job, options);
    EXPECT_TRUE(r.Clean()) << c.name << "\n" << r.Describe();
    ASSERT_EQ(r.rasters.size(), c.marks.size()) << c.name;
    for (size_t s = 0; s < c.marks.size(); ++s) {
      const gs::Raster& sheet = r.rasters[s];
      std::vector<int> seen;
      switch (c.cells) {
        case Finishing::Whole: seen = {MarkAt(sheet, 0.5, 0.5)}; break;
        case Finishing::TwoAcross: seen = {MarkAt(sheet, 0.5, 0.75), MarkAt(sheet, 0.5, 0.25)}; break;
        case Finishing::FourUp:
          seen = {MarkAt(sheet, 0.25, 0.25), MarkAt(sheet, 0.75, 0.25), MarkAt(sheet, 0.25, 0.75),
                  MarkAt(sheet, 0.75, 0.75)};
          break;
      }
      EXPECT_EQ(seen, c.marks[s]) << c.name << ", sheet " << s + 1;
    }
  }
}

// A player that cannot deliver its job fails the main job, with the player's own
// message and qzprint's; the journal is gone either way.
TEST_F(FinishingJob, AFailedPlayerFailsTheJob) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  ::setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":detect_leaks=0").c_str(), 1);
  // The job's output names a folder (one with a file in it, so nothing removes it).
  const std::string folder = root_.path() + "/jobs/taken";
  std::filesystem::create_directories(folder);
  { std::ofstream(folder + "/keep") << "x"; }
  const auto run = QzPrint({"--nup", "2", "--pages", "2", "--output", folder}, root_.path());
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("QZ2PS3Q: the journal was not printed"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("qzprint: the journal player failed (exit status 1)"), std::string::npos) << run.output;
  EXPECT_TRUE(std::filesystem::is_directory(folder));
}

}  // namespace
