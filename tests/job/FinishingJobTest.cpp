// Finishing end to end: the main job prints marked pages (page k in the grey of sample
// mark k) through GDI with the finishing in its DEVMODE; the driver records them as a
// journal, the UI DLL starts the journal player at the end of the document, the
// player lays the pages out and prints them through GDI, the driver and the spool hook
// to the job file, and Ghostscript shows which page landed in which cell of which
// sheet.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <qz/holds.h>
#include <qz/ownname.h>
#include <qz/platform.h>
#include <qz/spooler.h>

#include "GhostscriptRun.h"
#include "Install.h"
#include "JournalReader.h"
#include "QzPrintRun.h"
#include "SampleJournal.h"
#include "SecureJobReader.h"
#include "TempRoot.h"

namespace gs = qz::test::gs;

namespace {

// qzprint --root ROOT --no-render with the arguments, printing the marked pages: each
// page is read back by its mark.
qz::test::QzPrintResult QzPrint(std::vector<std::string> args, const std::string& root,
                                const std::string& input = {}) {
  args.push_back("--marked-pages");
  return qz::test::QzPrint(args, root, input);
}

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

class FinishingJob : public qz::test::MachineTest {
 protected:
  // The leak checker's own tracer has been seen to fall over at the exit of a
  // loaded machine's child processes; the engine's leaks are checked in process by
  // the player's own tests, the main job's by its test.
  void SetUp() override {
    const char* asan = std::getenv("ASAN_OPTIONS");
    ::setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":detect_leaks=0").c_str(), 1);
  }
};

TEST_F(FinishingJob, EveryPageLandsInItsCell) {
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
      // Two-sided and reversed: the sheets in reverse order, each front before its back
      // (an odd count's blank on its last sheet's back); the cover a sheet of its own,
      // printed on its front; the booklet's sheets whole.
      {"reverse, two-sided", {"--reverse", "--duplex", "long", "--pages", "4"}, Finishing::Whole, {{3}, {4}, {1}, {2}}},
      {"reverse, two-sided, odd", {"--reverse", "--duplex", "long", "--pages", "3"}, Finishing::Whole,
       {{3}, {0}, {1}, {2}}},
      {"2-up reversed, two-sided", {"--nup", "2", "--reverse", "--duplex", "long", "--pages", "6"},
       Finishing::TwoAcross, {{5, 6}, {0, 0}, {1, 2}, {3, 4}}},
      {"cover reversed, two-sided", {"--cover", "--reverse", "--duplex", "long", "--pages", "3"}, Finishing::Whole,
       {{3}, {0}, {1}, {2}, {1}, {0}}},
      {"booklet reversed", {"--booklet", "--reverse", "--duplex", "long", "--pages", "8"}, Finishing::TwoAcross,
       {{6, 3}, {4, 5}, {8, 1}, {2, 7}}},
  };
  int n = 0;
  for (const Finishing& c : cases) {
    const std::string file = root_.path() + "/jobs/finishing" + std::to_string(++n) + ".prn";
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--output", file});
    const auto run = QzPrint(args, root_.path());
    ASSERT_EQ(run.status, 0) << c.name << "\n" << run.output;
    EXPECT_EQ(run.output.find("QZ2PS3Q"), std::string::npos) << "the player's words on a job it printed\n" << run.output;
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

// A booklet printed on both sides flips on the short edge, as its fold needs: asked
// for the long edge, the job says it did not take it (as a poster says it of duplex),
// and prints as the short-edge booklet does; asked for the short edge, it says nothing.
TEST_F(FinishingJob, ABookletSaysItFlipsOnTheShortEdge) {
  std::string jobs[2];
  for (const std::string duplex : {"long", "short"}) {
    const std::string file = root_.path() + "/jobs/booklet-" + duplex + ".prn";
    const auto run =
        QzPrint({"--booklet", "--duplex", duplex, "--pages", "4", "--job-name", "B", "--output", file}, root_.path());
    ASSERT_EQ(run.status, 0) << run.output;
    const size_t note = run.output.find("Note: a booklet printed on both sides is flipped on the short edge, as its "
                                        "fold needs: --duplex long was not taken");
    EXPECT_EQ(note != std::string::npos, duplex == "long") << run.output;
    jobs[duplex == "long" ? 0 : 1] = qz::test::ReadHostFile(file);
  }
  for (const std::string& job : jobs) {
    EXPECT_NE(job.find("/Duplex true"), std::string::npos);
    EXPECT_NE(job.find("/Tumble true"), std::string::npos);
  }
}

// A poster is printed on one side of each sheet: asked for both sides, the job says
// it did not take them, and prints its four tiles on four one-sided sheets.
TEST_F(FinishingJob, APosterSaysItIsPrintedOnOneSide) {
  const std::string file = root_.path() + "/jobs/poster.prn";
  const auto run = QzPrint({"--poster", "200", "--duplex", "long", "--pages", "1", "--output", file}, root_.path());
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("Note: a poster is printed on one side of each sheet: --duplex long was not taken"),
            std::string::npos)
      << run.output;
  const std::string job = qz::test::ReadHostFile(file);
  EXPECT_EQ(job.find("/Duplex true"), std::string::npos);
  gs::Options options;
  options.device = gs::Device::Gray;
  options.resolution = 12;
  EXPECT_EQ(gs::Run(job, options).rasters.size(), 4u);
}

// Where each marked page of a sheet lies once the sheet is turned to read the pages:
// its centre in a frame turned so that every page's number box (white, in the page's
// top-left corner) lies up and to the left of its centre. Empty when a mark is
// missing or the pages disagree on which way is up.
std::vector<std::pair<double, double>> ReadingPlaces(const gs::Raster& r, int pages) {
  struct Sums {
    double x = 0, y = 0, n = 0, wx = 0, wy = 0, wn = 0;
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
  };
  std::vector<Sums> s(size_t(pages) + 1);
  for (int y = 0; y < r.height; ++y)
    for (int x = 0; x < r.width; ++x) {
      const int k = player::SampleMarkFromColour(r.At(x, y, 0), r.At(x, y, 1), r.At(x, y, 2));
      if (k < 1 || k > pages) continue;
      Sums& m = s[size_t(k)];
      m.x += x, m.y += y, ++m.n;
      m.x0 = std::min(m.x0, x), m.y0 = std::min(m.y0, y), m.x1 = std::max(m.x1, x), m.y1 = std::max(m.y1, y);
    }
  for (int k = 1; k <= pages; ++k) {
    Sums& m = s[size_t(k)];
    if (m.n == 0) return {};
    for (int y = m.y0; y <= m.y1; ++y)
      for (int x = m.x0; x <= m.x1; ++x)
        if (r.At(x, y, 0) > 240 && r.At(x, y, 1) > 240 && r.At(x, y, 2) > 240) m.wx += x, m.wy += y, ++m.wn;
    if (m.wn == 0) return {};
  }
  // The quarter turns that bring the number box of every page up and to the left.
  int turn = -1;
  for (int k = 1; k <= pages; ++k) {
    const Sums& m = s[size_t(k)];
    const double dx = m.wx / m.wn - m.x / m.n, dy = m.wy / m.wn - m.y / m.n;
    // (dx, dy) turned a quarter clockwise is (-dy, dx).
    const int t = dx < 0 && dy < 0 ? 0 : dy > 0 && dx < 0 ? 1 : dx > 0 && dy > 0 ? 2 : 3;
    if (turn >= 0 && t != turn) return {};
    turn = t;
  }
  std::vector<std::pair<double, double>> places;
  for (int k = 1; k <= pages; ++k) {
    double x = s[size_t(k)].x / s[size_t(k)].n / r.width, y = s[size_t(k)].y / s[size_t(k)].n / r.height;
    for (int t = 0; t < turn; ++t) std::tie(x, y) = std::pair(1 - y, x);
    places.emplace_back(x, y);
  }
  return places;
}

// Landscape pages printed N-up read, once the sheet is turned to read them, in the
// N-up order the job names, row by row from the top left, as portrait pages do and as
// a print server lays landscape pages out: 1 2 / 3 4, page 1 above page 2, nine in
// rows of three.
TEST_F(FinishingJob, LandscapePagesReadInTheirNupOrder) {
  const struct {
    int pages;
    int cols;  // the columns of the sheet as read
  } cases[] = {{2, 1}, {4, 2}, {9, 3}};
  for (const char* orientation : {"landscape", "portrait"})
    for (const auto& c : cases) {
      if (std::string(orientation) == "portrait" && c.pages != 4) continue;
      SCOPED_TRACE(std::string(orientation) + ", " + std::to_string(c.pages) + "-up");
      const std::string file = root_.path() + "/jobs/" + orientation + std::to_string(c.pages) + ".prn";
      const auto run = QzPrint({"--nup", std::to_string(c.pages), "--orientation", orientation, "--pages",
                                std::to_string(c.pages), "--output", file},
                               root_.path());
      ASSERT_EQ(run.status, 0) << run.output;
      gs::Options options;
      options.device = gs::Device::Rgb;
      options.resolution = 36;
      const gs::Result r = gs::Run(qz::test::ReadHostFile(file), options);
      EXPECT_TRUE(r.Clean()) << r.Describe();
      ASSERT_EQ(r.rasters.size(), 1u);
      const auto places = ReadingPlaces(r.rasters[0], c.pages);
      ASSERT_EQ(places.size(), size_t(c.pages)) << "every page is on the sheet, upright together";
      const int rows = c.pages / c.cols;
      for (int k = 0; k < c.pages; ++k) {
        const auto [x, y] = places[size_t(k)];
        EXPECT_EQ(int(x * c.cols), k % c.cols) << "page " << k + 1 << " at " << x << ", " << y;
        EXPECT_EQ(int(y * rows), k / c.cols) << "page " << k + 1 << " at " << x << ", " << y;
      }
    }
}

// A watermark goes with every finishing layout as it goes with a plain job: qzprint
// says it is selected, and every finished sheet shows its ink where the same job
// without it shows none. (Its light grey pattern is finer than a pixel at low
// resolutions: the sheets are read at 150 dots per inch.)
TEST_F(FinishingJob, TheWatermarkIsPrintedInEveryLayout) {
  const struct {
    const char* name;
    std::vector<std::string> args;
  } cases[] = {
      {"booklet", {"--booklet", "--pages", "4"}},
      {"2-up", {"--nup", "2", "--pages", "3"}},
      {"4-up with a cover", {"--nup", "4", "--cover", "--pages", "5"}},
      {"poster", {"--poster", "200", "--pages", "1"}},
      {"reverse", {"--reverse", "--pages", "2"}},
  };
  gs::Options options;
  options.device = gs::Device::Gray;
  options.resolution = 150;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<gs::Result> sheets;
    for (const bool watermark : {false, true}) {
      const std::string file = root_.path() + "/jobs/watermark" + std::to_string(++n) + ".prn";
      std::vector<std::string> args = c.args;
      args.insert(args.end(), {"--output", file});
      if (watermark) args.insert(args.end(), {"--watermark", "QZMARK"});
      const auto run = QzPrint(args, root_.path());
      ASSERT_EQ(run.status, 0) << run.output;
      EXPECT_EQ(run.output.find("Watermark \"QZMARK\" is item ") != std::string::npos, watermark) << run.output;
      sheets.push_back(gs::Run(qz::test::ReadHostFile(file), options));
      EXPECT_TRUE(sheets.back().Clean()) << sheets.back().Describe();
    }
    ASSERT_EQ(sheets[0].rasters.size(), sheets[1].rasters.size());
    ASSERT_FALSE(sheets[0].rasters.empty());
    for (size_t s = 0; s < sheets[0].rasters.size(); ++s) {
      const gs::Raster &plain = sheets[0].rasters[s], &marked = sheets[1].rasters[s];
      ASSERT_EQ(plain.pixels.size(), marked.pixels.size());
      size_t inked = 0;
      for (size_t i = 0; i < plain.pixels.size(); ++i) inked += std::abs(int(plain.pixels[i]) - int(marked.pixels[i])) > 8;
      // The watermark's text covers some thousands of pixels of a sheet at this resolution.
      EXPECT_GT(inked, 1000u) << "sheet " << s + 1;
    }
  }
}

// A player that cannot deliver its job fails the main job, with the player's own
// message and qzprint's; the journal is gone either way.
TEST_F(FinishingJob, AFailedPlayerFailsTheJob) {
  // The printer's port file is a folder (one with a file in it, so nothing removes
  // it): the player, printing to the port, cannot deliver.
  const std::string folder = root_.path() + "/output/qzprint.prn";
  std::filesystem::create_directories(folder);
  { std::ofstream(folder + "/keep") << "x"; }
  const auto run = QzPrint({"--nup", "2", "--pages", "2"}, root_.path());
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("QZ2PS3Q: the journal was not printed"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("qzprint: the journal player failed (exit status 1)"), std::string::npos) << run.output;
  EXPECT_TRUE(std::filesystem::is_directory(folder));
}

// A finishing job that does not fit on the output's file system names the cause as
// the plain job does; the earlier job file stays as it was, and nothing of the job is
// left beside it.
TEST_F(FinishingJob, AFullDiskIsNamed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: a small file system is mounted";
  const std::string small = root_.path() + "/small", file = small + "/report.prn";
  ASSERT_EQ(::mkdir(small.c_str(), 0700), 0);
  if (::mount("qztest", small.c_str(), "tmpfs", 0, "size=16k") != 0)
    GTEST_SKIP() << "a tmpfs cannot be mounted here: " << std::strerror(errno);
  std::ofstream(file) << "the earlier job";
  const auto run = QzPrint({"--nup", "2", "--pages", "4", "--output", file}, root_.path());
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("QZ2PS3Q: the journal was not printed: the job could not be delivered: cannot write " +
                            file),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("There is not enough space on the disk. (error 112)"), std::string::npos) << run.output;
  EXPECT_EQ(qz::test::ReadHostFile(file), "the earlier job");
  size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(small)) entries += e.path() != file;
  EXPECT_EQ(entries, 0u);
  ::umount2(small.c_str(), MNT_DETACH);
}

// Leaves `left` bytes free on the file system of `root`: its filler file takes the rest,
// in place of the one an earlier call made.
void LeaveFree(const std::string& root, off_t left) {
  const std::string filler = root + "/filler";
  ::unlink(filler.c_str());
  struct statvfs space {};
  ASSERT_EQ(::statvfs(root.c_str(), &space), 0);
  const int fill = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(fill, 0);
  ASSERT_EQ(::posix_fallocate(fill, 0, off_t(space.f_bavail * space.f_frsize) - left), 0);
  ::close(fill);
}

// Whether one line of a run (qzprint's or the journal player's) names the full disk and
// the file or folder in `root` that could not be written.
bool NamesTheFullDisk(const std::string& output, const std::string& root) {
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);)
    if (line.find("There is not enough space on the disk.") != std::string::npos &&
        line.find(": cannot ") != std::string::npos && line.find(" " + root + "/") != std::string::npos)
      return true;
  return false;
}

// Finishing jobs on a machine root of its own small file system (a tmpfs: root only),
// the printer installed there and printed on once; then the disk fills up.
class FinishingOnASmallRoot : public FinishingJob {
 protected:
  void SetUp() override {
    FinishingJob::SetUp();
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: a small file system is mounted";
    root = root_.path() + "/small";
    ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
    if (::mount("qztest", root.c_str(), "tmpfs", 0, "size=256m,mode=0700") != 0)
      GTEST_SKIP() << "a tmpfs cannot be mounted here: " << std::strerror(errno);
    mounted_ = true;
    const auto installed = Print({"--pages", "1"});
    ASSERT_EQ(installed.status, 0) << installed.output;
  }
  void TearDown() override {
    if (mounted_) ::umount2(root.c_str(), MNT_DETACH);
  }
  // qzprint on that root, its output kept beside it.
  qz::test::QzPrintResult Print(std::vector<std::string> args) {
    args.insert(args.begin(), {QZ_QZPRINT, "--root", root, "--no-render", "--marked-pages"});
    return qz::test::RunProgram(args, root_.path() + "/qzprint.log");
  }
  std::string root;

 private:
  bool mounted_ = false;
};

// A machine root on a file system that is full (a few KB left): the poster and the
// booklet, whose journal and faces the job keeps in the root, fail naming the cause
// and the file or folder the job could not write, in one line.
TEST_F(FinishingOnASmallRoot, OnAFullRootThePosterAndTheBookletNameTheCauseAndTheFile) {
  ASSERT_NO_FATAL_FAILURE(LeaveFree(root, 4096));
  const struct {
    const char* road;
    std::vector<std::string> args;
  } cases[] = {{"poster", {"--poster", "200", "--pages", "1"}}, {"booklet", {"--booklet", "--pages", "4"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.road);
    const auto run = Print(c.args);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_TRUE(NamesTheFullDisk(run.output, root)) << run.output;
    EXPECT_EQ(run.output.find("was deleted"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("cannot be written\n"), std::string::npos) << run.output;
  }
}

// A booklet on a machine root with a little more room (28 to 60 KB left: the last
// bytes a page or the document's end writes are the ones the disk does not take, the
// spool hook's own end among them): at every size the job is whole, or one line names
// the cause and the file; it is never "deleted" or "cancelled".
TEST_F(FinishingOnASmallRoot, ABookletOnANearlyFullRootNamesTheCauseAtEverySize) {
  for (const char* pages : {"6", "10", "12"})
    for (off_t left = 28 * 1024; left <= 60 * 1024; left += 4 * 1024) {
      SCOPED_TRACE(std::string(pages) + " pages, " + std::to_string(left / 1024) + " KB left");
      ASSERT_NO_FATAL_FAILURE(LeaveFree(root, left));
      const auto run = Print({"--booklet", "--pages", pages});
      EXPECT_EQ(run.output.find("was deleted"), std::string::npos) << run.output;
      EXPECT_EQ(run.output.find("cancelled"), std::string::npos) << run.output;
      if (run.status == 0) continue;
      EXPECT_EQ(run.status, 1) << run.output;
      EXPECT_TRUE(NamesTheFullDisk(run.output, root)) << run.output;
    }
}

// Whether a process is gone (or ended and not yet reaped by its parent).
bool Ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// qzprint waits for the journal player itself and judges the job by the player's
// outcome, whatever else the driver started from it. The printer is installed first,
// then an ordinary user prints on it as it was installed, with stand-ins of the test's
// in place of the driver's programs: a job monitor ended by a signal at once does not
// fail a job its player prints; a player still at work when --wait runs out is ended
// with what it started, and nothing of its job is printed, then or later; a player
// that fails fails the job.
TEST_F(FinishingJob, ThePlayerItselfIsWaitedForAndJudgedByItsOutcome) {
  ASSERT_EQ(QzPrint({"--pages", "1"}, root_.path()).status, 0);
  const std::string player = qz::HostPath(qz::PrinterDriverFolder()) + "/QZ2PS3Q",
                    monitor = qz::HostPath(qz::SystemDirectory()) + "/rundll32";
  ASSERT_TRUE(std::filesystem::is_regular_file(player));
  ASSERT_TRUE(std::filesystem::is_regular_file(monitor));
  const std::string started = root_.path() + "/started.pid";
  const struct {
    const char* name;
    std::string program;  // the program replaced
    std::string script;   // its stand-in
    std::vector<std::string> args;
    int status;
    std::string says;
  } cases[] = {
      {"a job monitor killed at once", monitor, "kill -9 $$\n", {}, 0, "Printed \"QZ sample document\""},
      // The stand-in starts a program of its own and waits for it: that one is ended too.
      {"a player that does not finish in time", player, "sleep 1000 &\necho $! > " + started + "\nwait\n",
       {"--wait", "1"}, 1,
       "qzprint: the journal player did not finish within 1 second: it was ended, and nothing of the job was "
       "printed"},
      {"a player that fails", player, "exit 3\n", {}, 1, "qzprint: the journal player failed (exit status 3)"},
  };
  setenv("QZ_USER_RIGHTS", "user", 1);
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string kept = c.program + ".kept", file = root_.path() + "/jobs/waited" + std::to_string(++n) + ".prn";
    std::filesystem::rename(c.program, kept);
    { std::ofstream(c.program) << "#!/bin/sh\n" << c.script; }
    std::filesystem::permissions(c.program, std::filesystem::perms::owner_all);
    std::filesystem::remove(started);
    std::vector<std::string> args = {"--nup", "2", "--pages", "2", "--output", file};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto run = QzPrint(args, root_.path());
    std::filesystem::rename(kept, c.program);
    EXPECT_EQ(run.status, c.status) << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
    EXPECT_EQ(std::filesystem::exists(file), c.status == 0) << run.output;
    if (std::filesystem::exists(started)) {
      const pid_t child = pid_t(std::atoi(qz::test::ReadHostFile(started).c_str()));
      ASSERT_GT(child, 0);
      // SIGKILL is sent before qzprint returns; the kernel takes it a moment later.
      for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
           !Ended(child) && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      EXPECT_TRUE(Ended(child)) << "the player's own program was ended with it";
      EXPECT_FALSE(std::filesystem::exists(file)) << "nobody is left to print the job";
    }
  }
  unsetenv("QZ_USER_RIGHTS");
}

// The running child of `parent` whose program has that name, or 0.
pid_t ChildNamed(pid_t parent, const std::string& name) {
  DIR* proc = opendir("/proc");
  pid_t found = 0;
  while (dirent* e = proc ? readdir(proc) : nullptr) {
    const pid_t pid = pid_t(std::atoi(e->d_name));
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
    std::string line;
    std::getline(stat, line);
    // pid (comm) state ppid ...
    const size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    pid_t ppid = 0;
    char state = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
    if (ppid == parent && state != 'Z' && line.substr(open + 1, close - open - 1) == name) {
      found = pid;
      break;
    }
  }
  if (proc) closedir(proc);
  return found;
}

std::vector<std::string> JournalFiles(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (e.path().filename().string().rfind("ZQW", 0) == 0) out.push_back(e.path().string());
  return out;
}

// A text as bytes in the simple encodings: as it is, UTF-16 both ways, hex both cases,
// base64 at each of the three alignments, backwards.
std::vector<std::string> SimpleEncodings(const std::string& text) {
  std::vector<std::string> out = {text, std::string(text.rbegin(), text.rend())};
  std::string le, be, hex, HEX;
  for (char c : text) {
    le += c, le += '\0';
    be += '\0', be += c;
    char b[3];
    std::snprintf(b, sizeof b, "%02x", unsigned(static_cast<unsigned char>(c)));
    hex += b;
    std::snprintf(b, sizeof b, "%02X", unsigned(static_cast<unsigned char>(c)));
    HEX += b;
  }
  out.insert(out.end(), {le, be, hex, HEX});
  static const char k64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (size_t lead = 0; lead < 3; ++lead) {
    const std::string in = std::string(lead, '\0') + text;
    std::string b64;
    for (size_t i = 0; i + 2 < in.size(); i += 3) {
      const unsigned v = unsigned(static_cast<unsigned char>(in[i])) << 16 |
                         unsigned(static_cast<unsigned char>(in[i + 1])) << 8 | static_cast<unsigned char>(in[i + 2]);
      for (int k = 18; k >= 0; k -= 6) b64 += k64[(v >> k) & 63];
    }
    // The characters that depend on the leading bytes are left off.
    out.push_back(b64.substr(lead == 0 ? 0 : lead + 1));
  }
  return out;
}

// A secure booklet: the journal holds neither the pass phrase nor the document name,
// owner-only in an owner-only folder, while the player runs, and is gone once it is
// killed;
// the player gets both from the UI DLL, and the job deciphers with the pass phrase to
// the booklet's sheets under the document's name.
TEST_F(FinishingJob, ASecureJobsJournalHoldsNoSecret) {
  const std::string passphrase = "Zx9#kQ2w", name = "QZ sample document";
  const std::string input = root_.path() + "/passphrase.txt";
  { std::ofstream(input) << passphrase << "\n"; }
  const std::string temp = root_.path() + "/c/TEMP", file = root_.path() + "/jobs/secure-booklet.prn";
  const std::vector<std::string> args = {"--secure", "-", "--booklet", "--pages", "4", "--output", file};
  std::filesystem::create_directories(root_.path() + "/jobs");

  // The first job's player is stopped as soon as it runs, looked at, and killed.
  std::vector<std::string> all = {QZ_QZPRINT, "--root", root_.path(), "--no-render", "--marked-pages"};
  all.insert(all.end(), args.begin(), args.end());
  const std::string log = root_.path() + "/qzprint-killed.log";
  const pid_t qzprint = qz::test::StartProgram(all, log, input);
  ASSERT_GT(qzprint, 0);
  pid_t player = 0;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
       player == 0 && std::chrono::steady_clock::now() < until;) {
    player = ChildNamed(qzprint, "QZ2PS3Q");
    if (player != 0) kill(player, SIGSTOP);
    else std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_NE(player, 0) << qz::test::ReadHostFile(log);
  auto look = [&](const char* when) {
    struct stat folder {};
    ASSERT_EQ(stat(temp.c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u) << when;
    const std::vector<std::string> journals = JournalFiles(temp);
    ASSERT_EQ(journals.size(), 1u) << when;
    struct stat st {};
    ASSERT_EQ(stat(journals[0].c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << when;
    const std::string bytes = qz::test::ReadHostFile(journals[0]);
    journal::JournalInfo info;
    std::string why;
    ASSERT_TRUE(journal::ParseJournal(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size(), info, why))
        << when << ": " << why;
    EXPECT_TRUE(info.wFlags & journal::kDocFlagSecretsWithheld) << when;
    EXPECT_EQ(info.documentName, std::u16string(name.size(), u'\0')) << when << ": the name keeps its length";
    for (const std::string& secret : {passphrase, name})
      for (const std::string& encoded : SimpleEncodings(secret))
        EXPECT_EQ(bytes.find(encoded), std::string::npos) << when << ": " << secret << " as " << encoded;
  };
  look("while the player runs");
  kill(player, SIGKILL);
  const auto killed = qz::test::WaitForProgram(qzprint, log);
  EXPECT_NE(killed.status, 0) << killed.output;
  EXPECT_NE(killed.output.find("ended by signal 9"), std::string::npos) << killed.output;
  // The journal is the job's own: qzprint removes it once the player is gone, however
  // it ended.
  EXPECT_EQ(JournalFiles(temp), std::vector<std::string>{}) << "the killed player's journal is left behind";

  // The next job runs through; its own journal goes with its player.
  const auto run = QzPrint(args, root_.path(), input);
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(JournalFiles(temp), std::vector<std::string>{});
  const std::string job = qz::test::ReadHostFile(file);
  std::string error;
  const auto plain = qz::ReadSecureJob(std::vector<uint8_t>(job.begin(), job.end()), passphrase, &error);
  ASSERT_TRUE(plain.has_value()) << error;
  const std::string header(plain->header.begin(), plain->header.end());
  EXPECT_NE(header.find("@PJL JOB NAME=\"" + name + "\""), std::string::npos) << header;
  gs::Options options;
  options.device = gs::Device::Rgb;
  options.resolution = 12;
  const gs::Result r = gs::Run(std::string(plain->data.begin(), plain->data.end()), options);
  EXPECT_TRUE(r.Clean()) << r.Describe();
  ASSERT_EQ(r.rasters.size(), 2u);
  const std::vector<std::vector<int>> marks = {{4, 1}, {2, 3}};
  for (size_t i = 0; i < 2; ++i)
    EXPECT_EQ((std::vector<int>{MarkAt(r.rasters[i], 0.5, 0.75), MarkAt(r.rasters[i], 0.5, 0.25)}), marks[i]);
}

// The page numbers' face (bold "Helvetica") is one the printer's font list holds: a
// 4-up job's journal names its faces and carries none of their files, and the job
// still prints.
TEST_F(FinishingJob, AJournalCarriesNoFaceThePrinterHolds) {
  const std::string log = root_.path() + "/qzprint-nup.log";
  std::vector<std::string> all = {QZ_QZPRINT, "--root", root_.path(), "--no-render", "--marked-pages",
                                  "--nup", "4", "--pages", "8"};
  const pid_t qzprint = qz::test::StartProgram(all, log);
  ASSERT_GT(qzprint, 0);
  pid_t player = 0;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
       player == 0 && std::chrono::steady_clock::now() < until;) {
    player = ChildNamed(qzprint, "QZ2PS3Q");
    if (player != 0) kill(player, SIGSTOP);
    else std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_NE(player, 0) << qz::test::ReadHostFile(log);
  const std::vector<std::string> journals = JournalFiles(root_.path() + "/c/TEMP");
  const std::string bytes = journals.size() == 1 ? qz::test::ReadHostFile(journals[0]) : std::string();
  kill(player, SIGCONT);
  const auto run = qz::test::WaitForProgram(qzprint, log);
  EXPECT_EQ(run.status, 0) << run.output;
  ASSERT_EQ(journals.size(), 1u);
  journal::JournalInfo info;
  std::string why;
  ASSERT_TRUE(journal::ParseJournal(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size(), info, why)) << why;
  int fonts = 0, embedded = 0;
  for (const journal::JournalPageInfo& page : info.pages)
    for (const journal::JournalRecordInfo& r : page.records) {
      fonts += r.bType == journal::JREC_FONT;
      // A TrueType file record: its id, its length, then the flag that the face's bytes follow.
      if (r.bType == journal::JREC_TRUETYPE_FILE && r.dwOffset + 1 + 8 < bytes.size() &&
          (static_cast<unsigned char>(bytes[r.dwOffset + 1 + 8]) & journal::kFontFileHasData))
        ++embedded;
    }
  EXPECT_GT(fonts, 0) << "the page numbers are drawn with a font";
  EXPECT_EQ(embedded, 0);
  EXPECT_EQ(bytes.find("glyf"), std::string::npos) << "a face's outlines are in the journal";
}

// The port's file a job went to, as qzprint's summary names it.
std::string JobFileOf(const std::string& output) {
  const size_t at = output.find("Job file: ");
  return at == std::string::npos ? std::string() : output.substr(at + 10, output.find('\n', at) - at - 10);
}

// Starts qzprint with the arguments and stops its journal player as soon as it runs;
// qzprint's process id and the player's (0 when none ran).
// The name changes while the program is still being loaded, before its arguments
// can be read: a player sent SIGSTOP is taken once it has stopped, its loading done.
void WaitUntilStopped(pid_t player) {
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       std::chrono::steady_clock::now() < until;) {
    const std::string stat = qz::test::ReadHostFile("/proc/" + std::to_string(player) + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'T' || stat[close + 2] == 'Z')
      return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::pair<pid_t, pid_t> StartWithPlayerStopped(const std::string& root, const std::vector<std::string>& args,
                                               const std::string& log, bool render = false) {
  std::vector<std::string> all = {QZ_QZPRINT, "--root", root, "--marked-pages"};
  if (!render) all.push_back("--no-render");
  all.insert(all.end(), args.begin(), args.end());
  const pid_t qzprint = qz::test::StartProgram(all, log);
  pid_t player = 0;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
       qzprint > 0 && player == 0 && std::chrono::steady_clock::now() < until;) {
    player = ChildNamed(qzprint, "QZ2PS3Q");
    if (player != 0) kill(player, SIGSTOP);
    else std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (player != 0) WaitUntilStopped(player);
  return {qzprint, player};
}

// A finishing job is judged by what the spooler delivered of its own player's job,
// never by the port's file, which every job on the port changes: a player killed
// while another job lands on the port fails the job; a job whose printer's port
// changes while its player waits goes to the new port, which the summary names, and
// succeeds there.
TEST_F(FinishingJob, TheJobIsJudgedByItsPlayersOwnDelivery) {
  const auto installed = QzPrint({"--pages", "1"}, root_.path());
  ASSERT_EQ(installed.status, 0) << installed.output;
  const std::string port = JobFileOf(installed.output), moved = qz::PortOutputPath(u"LPT2:");
  ASSERT_FALSE(port.empty()) << installed.output;
  const struct {
    const char* name;
    std::function<void(pid_t player)> meanwhile;
    bool printed;
    std::string says, file;
  } cases[] = {
      {"another job lands on the port, then the player is killed",
       [&](pid_t player) {
         const auto other = QzPrint({"--pages", "1", "--job-name", "Other"}, root_.path());
         EXPECT_EQ(other.status, 0) << other.output;
         kill(player, SIGKILL);
       },
       false, "qzprint: the journal player was ended by signal 9 before it printed the job", port},
      {"the printer's port changes while the player waits",
       [&](pid_t player) {
         qz::PrinterSetup setup = qz::DefaultPrinterSetup();
         setup.portName = u"LPT2:";
         EXPECT_TRUE(qz::RegisterPrinter(setup));
         kill(player, SIGCONT);
       },
       true, "Job file: " + moved + "\n", moved},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string log = root_.path() + "/qzprint-waited.log";
    const auto [qzprint, player] = StartWithPlayerStopped(root_.path(), {"--nup", "2", "--pages", "2"}, log);
    ASSERT_GT(qzprint, 0);
    ASSERT_NE(player, 0) << qz::test::ReadHostFile(log);
    c.meanwhile(player);
    const auto run = qz::test::WaitForProgram(qzprint, log);
    EXPECT_EQ(run.status, c.printed ? 0 : 1) << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("Printed \"") != std::string::npos, c.printed) << run.output;
    const std::string job = qz::test::ReadHostFile(c.file);
    // The port holds the other job (one page), or this one (two pages on one side).
    EXPECT_EQ(qz::test::Count(job, "%%Title: Other"), c.printed ? 0u : 1u);
    EXPECT_EQ(qz::test::Count(job, "%%Page:"), 1u);
  }
}

// A machine root removed while the job's player waits: the failure says the root is
// gone, not what could no longer be found in it.
TEST_F(FinishingJob, ARootRemovedWhileTheJobRunsIsNamed) {
  const std::string root = root_.path() + "/machine", log = root_.path() + "/qzprint-gone.log";
  const auto installed =
      qz::test::RunProgram({QZ_QZPRINT, "--root", root, "--no-render", "--pages", "1"}, root_.path() + "/first.log");
  ASSERT_EQ(installed.status, 0) << installed.output;
  const auto [qzprint, player] = StartWithPlayerStopped(root, {"--nup", "2", "--pages", "2"}, log);
  ASSERT_GT(qzprint, 0);
  ASSERT_NE(player, 0) << qz::test::ReadHostFile(log);
  std::filesystem::remove_all(root);
  kill(player, SIGCONT);
  const auto run = qz::test::WaitForProgram(qzprint, log);
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("qzprint: the machine root " + root + " is gone: it was removed while the program ran\n"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(run.output.find("is not the root's own"), std::string::npos) << run.output;
}

// A player that --wait ends takes with it what it was working on: its journal, its
// job's spool file and its font folder are gone when qzprint returns. The player is at
// work all along (waiting for the lock of a port that gathers jobs, which another
// process holds), never stopped: the time a player is stopped is not counted.
TEST_F(FinishingJob, APlayerEndedByTheWaitLeavesNothingBehind) {
  ASSERT_EQ(QzPrint({"--pages", "1"}, root_.path()).status, 0);
  qz::PrinterSetup setup = qz::DefaultPrinterSetup();
  setup.portName = u"LPT1:";
  ASSERT_TRUE(qz::RegisterPrinter(setup));
  const auto gathered = QzPrint({"--pages", "1"}, root_.path());
  ASSERT_EQ(gathered.status, 0) << gathered.output;
  const std::string port = JobFileOf(gathered.output);
  const std::string temp = root_.path() + "/c/TEMP", jobs = root_.path() + "/spooler/jobs";
  const std::string log = root_.path() + "/qzprint-ended.log";
  auto spoolFiles = [&] {
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::directory_iterator(jobs))
      if (e.path().extension() == ".spl") found.push_back(e.path().string());
    return found;
  };
  auto fontFolders = [&](pid_t player) {
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::directory_iterator(temp)) {
      const std::string name = e.path().filename().string();
      const std::optional<qz::OwnName> own = qz::ParseOwnName(name);
      if (own && own->stem == "qzplayer-fonts" && own->maker == player) found.push_back(e.path().string());
    }
    return found;
  };
  const auto [qzprint, player] =
      StartWithPlayerStopped(root_.path(), {"--nup", "4", "--pages", "16", "--wait", "8", "--secure", "Zx9#kQ2w"}, log);
  ASSERT_GT(qzprint, 0);
  ASSERT_NE(player, 0) << qz::test::ReadHostFile(log);
  // The player runs a few milliseconds at a time until its job is being spooled, and
  // is left stopped there.
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       spoolFiles().empty() && !Ended(player) && std::chrono::steady_clock::now() < until;) {
    kill(player, SIGCONT);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    kill(player, SIGSTOP);
  }
  ASSERT_EQ(spoolFiles().size(), 1u) << "the player was caught spooling its job";
  ASSERT_EQ(JournalFiles(temp).size(), 1u);
  const int portLock = ::open(port.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(portLock, 0) << port;
  ASSERT_EQ(::flock(portLock, LOCK_EX), 0);
  kill(player, SIGCONT);
  const auto run = qz::test::WaitForProgram(qzprint, log);
  ::close(portLock);
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("qzprint: the journal player did not finish within 8 seconds"), std::string::npos)
      << run.output;
  EXPECT_EQ(spoolFiles(), std::vector<std::string>{});
  EXPECT_EQ(JournalFiles(temp), std::vector<std::string>{});
  EXPECT_EQ(fontFolders(player), std::vector<std::string>{});
}

// A journal whose job and player were both killed at work is the system's own file,
// abandoned: the next job takes it away. Files that another program or the user put in
// the temporary folder under names of the form the system gives its temporary files
// are theirs, however old and unheld: every job leaves them as they are.
TEST_F(FinishingJob, AJobSweepsTheSystemsAbandonedJournalAndNoUsersFile) {
  const std::string temp = root_.path() + "/c/TEMP";
  std::filesystem::create_directories(temp);
  const std::vector<std::string> theirs = {temp + "/ZQW1.TMP", temp + "/ZQW2A.TMP", temp + "/QZP3.TMP",
                                           temp + "/EDS4.TMP", temp + "/EXD5.TMP"};
  const timeval old[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
  for (const std::string& path : theirs) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, path.data(), path.size()), ssize_t(path.size()));
    ::close(fd);
    ASSERT_EQ(utimes(path.c_str(), old), 0);
  }
  auto journals = [&] {
    std::vector<std::string> found;
    for (const std::string& f : JournalFiles(temp))
      if (std::find(theirs.begin(), theirs.end(), f) == theirs.end()) found.push_back(f);
    return found;
  };
  const std::string log = root_.path() + "/qzprint-killed.log";
  const auto [qzprint, player] = StartWithPlayerStopped(root_.path(), {"--nup", "2", "--pages", "2"}, log);
  ASSERT_GT(qzprint, 0);
  ASSERT_NE(player, 0) << qz::test::ReadHostFile(log);
  kill(qzprint, SIGKILL);
  qz::test::WaitForProgram(qzprint, log);
  kill(player, SIGKILL);
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       !Ended(player) && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(Ended(player));
  const std::vector<std::string> left = journals();
  ASSERT_EQ(left.size(), 1u) << "the killed job's journal";
  ASSERT_EQ(utimes(left[0].c_str(), old), 0);

  const auto run = QzPrint({"--nup", "2", "--pages", "2"}, root_.path());
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(journals(), std::vector<std::string>{}) << "the killed job's journal is left behind";
  for (const std::string& path : theirs) EXPECT_EQ(qz::test::ReadHostFile(path), path);
}

// The job's token the driver handed the player (its "-t" argument).
std::string PlayerToken(pid_t player) {
  const std::string line = qz::test::ReadHostFile("/proc/" + std::to_string(player) + "/cmdline");
  for (size_t at = 0; at < line.size(); at = line.find('\0', at) + 1) {
    if (line.compare(at, 2, "-t") == 0) return line.substr(at + 2, line.find('\0', at) - at - 2);
    if (line.find('\0', at) == std::string::npos) break;
  }
  return {};
}

// Lets the stopped player run a few milliseconds at a time until `done` holds (or it
// has ended), and leaves it stopped there. What was seen is the answer: the player may
// have moved on by a second look. With whileItRuns, `done` looks before the player is
// stopped, for what only a running process shows (a stop takes a process out of a
// lock's queue until it goes on).
bool RunPlayerUntil(pid_t player, const std::function<bool()>& done, bool whileItRuns = false) {
  bool seen = done();
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
       !seen && !Ended(player) && std::chrono::steady_clock::now() < until;) {
    kill(player, SIGCONT);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (whileItRuns) seen = done();
    kill(player, SIGSTOP);
    if (!whileItRuns) seen = done();
  }
  return seen;
}

// Whether the process holds an exclusive lock on a file (as the spooler holds a
// port's file while it appends to it), from /proc/locks.
bool HoldsAnExclusiveLock(pid_t pid) {
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    std::istringstream words(line);
    std::string number, kind, advisory, mode;
    pid_t holder = 0;
    if ((words >> number >> kind >> advisory >> mode >> holder) && kind == "FLOCK" && mode == "WRITE" && holder == pid)
      return true;
  }
  return false;
}

// A stopped player run until the spooler has recorded its job as delivered and let
// go of the port's lock it delivered under; the record's path.
std::string RunUntilDelivered(const std::string& root, pid_t player) {
  const std::string record = root + "/spooler/records/" + PlayerToken(player);
  EXPECT_EQ(PlayerToken(player).size(), 32u);
  EXPECT_TRUE(RunPlayerUntil(player, [&] {
    return qz::test::ReadHostFile(record).find("delivered ") != std::string::npos && !HoldsAnExclusiveLock(player);
  })) << "the player's job was delivered";
  return record;
}

// The bytes of the job a player's record names (its first "started" job), from its
// spool file while the player spools or appends it, or from the bytes the spooler
// kept of it once it is delivered. Empty when neither is there.
std::string JobBytesOf(const std::string& root, const std::string& token) {
  const std::string text = qz::test::ReadHostFile(root + "/spooler/records/" + token);
  const size_t at = text.find("started ");
  if (at == std::string::npos) return {};
  const std::string id = text.substr(at + 8, text.find('\n', at) - at - 8);
  for (const std::string& path : {root + "/spooler/records/" + token + "." + id, root + "/spooler/jobs/" + id + ".spl"})
    if (std::filesystem::exists(path)) return qz::test::ReadHostFile(path);
  return {};
}


// A record counts only under the job's own token: a record under the player's
// process number, left by an earlier process (stale) or stamped ahead (a clock set
// back), naming another job's file as delivered, is nothing to a player killed before
// it printed.
TEST_F(FinishingJob, ARecordCountsOnlyUnderTheJobsOwnToken) {
  ASSERT_EQ(QzPrint({"--pages", "1"}, root_.path()).status, 0);
  const std::string other = root_.path() + "/other.prn", records = root_.path() + "/spooler/records";
  ASSERT_EQ(QzPrint({"--pages", "1", "--output", other}, root_.path()).status, 0);
  std::filesystem::create_directories(records);
  for (const int ahead : {-3600, 3600}) {
    SCOPED_TRACE(ahead < 0 ? "a stale record" : "a record stamped an hour ahead");
    const std::string log = root_.path() + "/qzprint-stale.log", file = root_.path() + "/mine.prn";
    const auto [qzprint, player] =
        StartWithPlayerStopped(root_.path(), {"--nup", "2", "--pages", "2", "--output", file}, log);
    ASSERT_GT(qzprint, 0);
    ASSERT_NE(player, 0) << qz::test::ReadHostFile(log);
    const std::string left = records + "/" + std::to_string(player);
    {
      std::ofstream(left) << "started 1\ndelivered 1 " << other << "\ndelivered 1 " << other.size() << " " << other
                          << "\n";
    }
    const timespec when[2] = {{time(nullptr) + ahead, 0}, {time(nullptr) + ahead, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, left.c_str(), when, 0), 0);
    kill(player, SIGKILL);
    const auto run = qz::test::WaitForProgram(qzprint, log);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("qzprint: the journal player was ended by signal 9 before it printed the job"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("Printed"), std::string::npos) << run.output;
    EXPECT_FALSE(std::filesystem::exists(file));
    std::filesystem::remove(left);
  }
}

// The records are the system's own files, reached as every folder of the root is: a
// link in the records folder's place, a pipe where the player's record is made, and a
// pipe or a link to /dev/zero where qzprint reads it are each an error in words, one
// line, never a wait and never another outcome; nothing of the user's folder behind
// the link is touched.
TEST_F(FinishingJob, TheRecordsAreTheSystemsOwnFiles) {
  ASSERT_EQ(QzPrint({"--pages", "1"}, root_.path()).status, 0);
  const std::string records = root_.path() + "/spooler/records", users = root_.path() + "/users-folder";
  std::filesystem::create_directories(users);
  { std::ofstream(users + "/123456789") << "the user's"; }
  const timespec old[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (users + "/123456789").c_str(), old, 0), 0);
  enum When { BeforeItRecords, AfterItDelivered };
  const struct {
    const char* name;
    When when;
    std::function<void(const std::string& record)> place;
    std::string says;
  } cases[] = {
      {"the records folder a link to the user's folder", BeforeItRecords,
       [&](const std::string&) {
         std::filesystem::remove_all(records);
         std::filesystem::create_directory_symlink(users, records);
       },
       "spooler/records is not the root's own"},
      {"a pipe where the player makes its record", BeforeItRecords,
       [&](const std::string& record) {
         std::filesystem::create_directories(records);
         ASSERT_EQ(mkfifo(record.c_str(), 0600), 0);
       },
       "cannot make the job's record " + records + "/"},
      {"a pipe where qzprint reads the record", AfterItDelivered,
       [&](const std::string& record) {
         std::filesystem::remove(record);
         ASSERT_EQ(mkfifo(record.c_str(), 0600), 0);
       },
       "is a pipe, not a file: it is not read"},
      {"a link to /dev/zero where qzprint reads the record", AfterItDelivered,
       [&](const std::string& record) {
         std::filesystem::remove(record);
         std::filesystem::create_symlink("/dev/zero", record);
       },
       "is a link: it is not read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string log = root_.path() + "/qzprint-records.log";
    const auto [qzprint, player] =
        StartWithPlayerStopped(root_.path(), {"--nup", "2", "--pages", "2", "--wait", "60"}, log);
    ASSERT_GT(qzprint, 0);
    ASSERT_NE(player, 0) << qz::test::ReadHostFile(log);
    const std::string token = PlayerToken(player);
    ASSERT_EQ(token.size(), 32u);
    // qzprint waits while the record is put in place: a player may run to its end in
    // the few milliseconds it writes its line.
    kill(qzprint, SIGSTOP);
    const std::string record = c.when == AfterItDelivered ? RunUntilDelivered(root_.path(), player)
                                                          : records + "/" + token;
    c.place(record);
    kill(player, SIGCONT);
    kill(qzprint, SIGCONT);
    const auto run = qz::test::WaitForProgram(qzprint, log);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("Printed"), std::string::npos) << run.output;
    std::error_code ignored;
    if (std::filesystem::is_symlink(records)) std::filesystem::remove(records);
    std::filesystem::remove(record, ignored);
  }
  EXPECT_EQ(qz::test::ReadHostFile(users + "/123456789"), "the user's");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(users), std::filesystem::directory_iterator()), 1);
}

// A job on a root where the printer is installed and its files are in place takes no
// installation lock: it runs to its end while another process holds the root's lock
// (an installation stopped with Ctrl-Z), and never says it waits for it.
TEST_F(FinishingJob, AJobWithNothingToInstallNeverWaitsForAnInstallation) {
  ASSERT_EQ(QzPrint({"--pages", "1"}, root_.path()).status, 0);
  const std::string lock = root_.path() + "/install.lock", log = root_.path() + "/qzprint-installing.log";
  const int held = open(lock.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  const pid_t qzprint =
      qz::test::StartProgram({QZ_QZPRINT, "--root", root_.path(), "--no-render", "--pages", "1"}, log);
  ASSERT_GT(qzprint, 0);
  bool waited = false;
  int status = 0;
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(5);;) {
    if (waitpid(qzprint, &status, WNOHANG) == qzprint) break;
    waited = qz::test::ReadHostFile(log).find("which holds " + lock) != std::string::npos ||
             std::chrono::steady_clock::now() > until;
    if (waited) {
      kill(qzprint, SIGKILL);
      waitpid(qzprint, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  close(held);
  const std::string output = qz::test::ReadHostFile(log);
  EXPECT_FALSE(waited) << output;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
}

// A player ended right after it put the job in place, before it recorded the
// delivery: the file holds the job whole, and qzprint says it was printed and how the
// player ended. The record, the kept bytes and the journal are gone afterwards.
TEST_F(FinishingJob, AJobThatLandedIsPrintedHoweverItsPlayerEnded) {
  ASSERT_EQ(QzPrint({"--pages", "1"}, root_.path()).status, 0);
  const std::string file = root_.path() + "/jobs/landed.prn", log = root_.path() + "/qzprint-landed.log";
  std::filesystem::create_directories(root_.path() + "/jobs");
  { std::ofstream(file) << "%!PS the earlier job\n"; }
  // A player may run to its end in the few milliseconds it writes its line: the job is
  // printed again until one is caught still at work.
  qz::test::QzPrintResult run;
  for (int attempt = 0; attempt < 5; ++attempt) {
    const auto [qzprint, player] =
        StartWithPlayerStopped(root_.path(), {"--nup", "2", "--pages", "4", "--output", file}, log);
    ASSERT_GT(qzprint, 0);
    ASSERT_NE(player, 0) << qz::test::ReadHostFile(log);
    // qzprint waits meanwhile, so that it judges what is left once all is in place.
    kill(qzprint, SIGSTOP);
    const std::string record = RunUntilDelivered(root_.path(), player);
    // The record as a player ended between the rename and its line leaves it.
    std::string text = qz::test::ReadHostFile(record);
    text.resize(text.find("delivered "));
    { std::ofstream(record, std::ios::trunc) << text; }
    WaitUntilStopped(player);
    const bool caught = !Ended(player);
    kill(player, SIGKILL);
    kill(qzprint, SIGCONT);
    run = qz::test::WaitForProgram(qzprint, log);
    if (caught) break;
  }
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("Job file: " + file), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("Note: the journal player was ended by signal 9 after it had delivered the job whole"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(qz::test::Count(qz::test::ReadHostFile(file), "%%Page:"), 2u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root_.path() + "/spooler/records"),
                          std::filesystem::directory_iterator()),
            std::count_if(std::filesystem::directory_iterator(root_.path() + "/spooler/records"),
                          std::filesystem::directory_iterator(),
                          [](const auto& e) { return e.path().filename() == ".swept"; }))
      << "the record and the job's bytes are removed";
  EXPECT_EQ(JournalFiles(root_.path() + "/c/TEMP"), std::vector<std::string>{});
}

// A finishing job on a port that gathers jobs is printed at one point, its delivered
// line, written under the port's lock before its append record goes; however the
// player ended, qzprint finishes what it left as the next job would: the job stays
// whole after the jobs before it when that line is there, else the port holds none of
// it (qzprint takes out a part left there). A later job follows whole.
TEST_F(FinishingJob, AJobOnAPortThatGathersJobsIsJudgedByWhatLandedThere) {
  ASSERT_EQ(QzPrint({"--pages", "1"}, root_.path()).status, 0);
  qz::PrinterSetup setup = qz::DefaultPrinterSetup();
  setup.portName = u"LPT1:";
  ASSERT_TRUE(qz::RegisterPrinter(setup));
  const auto first = QzPrint({"--pages", "2", "--job-name", "First"}, root_.path());
  ASSERT_EQ(first.status, 0) << first.output;
  const std::string port = qz::PortOutputPath(u"LPT1:");
  ASSERT_EQ(JobFileOf(first.output), port) << first.output;
  const std::filesystem::path portPath(port);
  const std::string appendRecord = (portPath.parent_path() / ("." + portPath.filename().string() + ".append")).string();
  const std::string records = root_.path() + "/spooler/records";
  // How the player is stopped and what it leaves: run a few milliseconds at a time
  // until it waits for the port's lock, or until its append has begun (its record
  // beside the port, or the port grown), which ends it at whatever point of the append
  // it reached; or until its job is delivered, with its record and the port then put
  // as a player ended at a given point of the append leaves them.
  enum class Left { AppendBegun, WaitingForThePort, AppendRecordStill, LineMissing, Halfway, CutBackByTheNextJob };
  const struct {
    const char* name;
    Left left;
    bool printed;  // for AppendBegun: whatever the port holds
  } cases[] = {
      {"killed while it waits for the port's lock", Left::WaitingForThePort, false},
      {"killed once its append has begun (1)", Left::AppendBegun, false},
      {"killed once its append has begun (2)", Left::AppendBegun, false},
      {"killed once its append has begun (3)", Left::AppendBegun, false},
      {"recorded as delivered, the append's record not yet taken away", Left::AppendRecordStill, true},
      {"appended whole, killed before its delivered line", Left::LineMissing, false},
      {"killed halfway through the append", Left::Halfway, false},
      {"killed with its append's record there, which the next job cut back", Left::CutBackByTheNextJob, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string earlier = qz::test::ReadHostFile(port);
    ASSERT_FALSE(earlier.empty());
    const std::string log = root_.path() + "/qzprint-gathered.log";
    const auto [qzprint, player] = StartWithPlayerStopped(root_.path(), {"--nup", "2", "--pages", "4"}, log);
    ASSERT_GT(qzprint, 0);
    ASSERT_NE(player, 0) << qz::test::ReadHostFile(log);
    const std::string token = PlayerToken(player), record = records + "/" + token;
    ASSERT_EQ(token.size(), 32u);
    std::string job;
    int portLock = -1;
    if (c.left == Left::WaitingForThePort) {
      portLock = ::open(port.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(portLock, 0);
      ASSERT_EQ(::flock(portLock, LOCK_EX), 0);
      ASSERT_TRUE(RunPlayerUntil(player, [&, stopped = player] { return qz::test::WaitsForALock(stopped); }, true))
          << qz::test::ReadHostFile(log);
      job = JobBytesOf(root_.path(), token);
    } else if (c.left == Left::AppendBegun) {
      ASSERT_TRUE(RunPlayerUntil(player, [&] {
        return std::filesystem::exists(appendRecord) || qz::test::ReadHostFile(port).size() > earlier.size();
      }));
      job = JobBytesOf(root_.path(), token);
    } else {
      // qzprint waits meanwhile: a player that ends by itself in its last few
      // milliseconds is judged by what is left once all is in place.
      kill(qzprint, SIGSTOP);
      RunUntilDelivered(root_.path(), player);
      job = JobBytesOf(root_.path(), token);
      std::string text = qz::test::ReadHostFile(record);
      EXPECT_EQ(qz::test::Count(text, "appending "), 1u) << text;
      EXPECT_NE(text.find(" " + std::to_string(earlier.size()) + " " + std::to_string(port.size()) + " " + port + "\n"),
                std::string::npos)
          << "the place the job's bytes go is recorded: " << text;
      const size_t delivered = text.find("delivered ");
      const std::string id = text.substr(delivered + 10, text.find(' ', delivered + 10) - delivered - 10);
      if (c.left != Left::AppendRecordStill) {
        text.resize(delivered);
        std::ofstream(record, std::ios::trunc) << text;
      }
      { std::ofstream(appendRecord, std::ios::trunc) << earlier.size() << " " << token << " " << id << "\n"; }
      ASSERT_EQ(::chmod(appendRecord.c_str(), 0600), 0);
      if (c.left == Left::Halfway) std::filesystem::resize_file(port, earlier.size() + job.size() / 2);
      if (c.left == Left::CutBackByTheNextJob)
        EXPECT_EQ(QzPrint({"--pages", "1", "--job-name", "Next"}, root_.path()).status, 0);
    }
    ASSERT_FALSE(job.empty());
    // A player may have run to its end in its last few milliseconds (one that was
    // ending when it was stopped ends all the same).
    WaitUntilStopped(player);
    const bool killed = !Ended(player);
    kill(player, SIGKILL);
    kill(qzprint, SIGCONT);
    if (portLock >= 0) ::close(portLock);
    const auto run = qz::test::WaitForProgram(qzprint, log);
    const std::string after = qz::test::ReadHostFile(port);
    // Whatever point the player was ended at, qzprint says what the port holds.
    const bool printed = c.left == Left::AppendBegun ? after == earlier + job : c.printed;
    EXPECT_EQ(run.status, printed ? 0 : 1) << run.output;
    if (printed) {
      EXPECT_EQ(after, earlier + job);
      EXPECT_NE(run.output.find("Job file: " + port + "\n"), std::string::npos) << run.output;
      EXPECT_EQ(run.output.find("after it had delivered the job whole") != std::string::npos, killed) << run.output;
      gs::Options options;
      options.device = gs::Device::Gray;
      options.resolution = 12;
      const gs::Result r = gs::Run(after.substr(earlier.size()), options);
      EXPECT_TRUE(r.Clean()) << r.Describe();
      EXPECT_EQ(r.rasters.size(), 2u) << "two sheets of two pages each";
    } else {
      EXPECT_EQ(after.compare(0, earlier.size(), earlier), 0);
      EXPECT_EQ(after.find(job.substr(0, job.size() / 2), earlier.size()), std::string::npos)
          << "a part of the job is on the port";
      EXPECT_EQ(after.size() == earlier.size(), c.left != Left::CutBackByTheNextJob);
      EXPECT_NE(run.output.find(killed ? "qzprint: the journal player was ended by signal 9 before it printed the job"
                                       : "qzprint: the journal player printed nothing to " + port),
                std::string::npos)
          << run.output;
    }
    EXPECT_EQ(run.output.find("Printed \"") != std::string::npos, printed) << run.output;
    // Nothing beside the port takes a printed job out again; a later job follows
    // whole, after what the port held.
    if (printed) EXPECT_FALSE(std::filesystem::exists(appendRecord));
    ASSERT_EQ(QzPrint({"--pages", "1", "--job-name", "Later"}, root_.path()).status, 0);
    const std::string later = qz::test::ReadHostFile(port);
    ASSERT_GT(later.size(), after.size());
    EXPECT_EQ(later.compare(0, after.size(), after), 0);
    EXPECT_EQ(qz::test::Count(later.substr(after.size()), "%%Title: Later"), 1u);
    EXPECT_EQ(qz::test::Count(later.substr(after.size()), "%%Page:"), 1u);
  }
}

// A finishing job's pictures are its own pages, from the bytes its player delivered:
// another writer that puts its file at the job's name right after the delivery, or
// other jobs landing on a port that gathers jobs meanwhile, change nothing.
TEST_F(FinishingJob, AFinishingJobsPicturesAreItsOwnPages) {
  ASSERT_EQ(QzPrint({"--pages", "1"}, root_.path()).status, 0);
  const std::string another = root_.path() + "/another.prn", file = root_.path() + "/jobs/own.prn";
  std::filesystem::create_directories(root_.path() + "/jobs");
  ASSERT_EQ(QzPrint({"--pages", "1", "--job-name", "Another", "--output", another}, root_.path()).status, 0);
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::function<void()> meanwhile;
    size_t pictures;
  } cases[] = {
      {"another writer at the output's name", {"--reverse", "--pages", "4", "--output", file},
       [&] { std::filesystem::rename(another, file); }, 4},
      {"a port that gathers jobs", {"--nup", "2", "--pages", "4"},
       [&] {
         for (int i = 0; i < 2; ++i)
           EXPECT_EQ(QzPrint({"--pages", "3", "--job-name", "Other"}, root_.path()).status, 0);
       },
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.args.back() != file) {
      qz::PrinterSetup setup = qz::DefaultPrinterSetup();
      setup.portName = u"LPT2:";
      ASSERT_TRUE(qz::RegisterPrinter(setup));
    }
    const std::string log = root_.path() + "/qzprint-pictures.log";
    const auto [qzprint, player] = StartWithPlayerStopped(root_.path(), c.args, log, true);
    ASSERT_GT(qzprint, 0);
    ASSERT_NE(player, 0) << qz::test::ReadHostFile(log);
    kill(qzprint, SIGSTOP);
    RunUntilDelivered(root_.path(), player);
    c.meanwhile();
    kill(player, SIGCONT);
    kill(qzprint, SIGCONT);
    const auto run = qz::test::WaitForProgram(qzprint, log);
    ASSERT_EQ(run.status, 0) << run.output;
    const std::string listed = run.output.substr(run.output.find("Pages rendered by Ghostscript"));
    EXPECT_EQ(qz::test::Count(listed, ".png\n"), c.pictures) << run.output;
  }
}

// Two jobs in two pid namespaces over one root: their players have one process number,
// and a killed player's job is not taken for the other's, which prints whole.
TEST_F(FinishingJob, PlayersOfOneNumberInTwoPidNamespacesAreTwoJobs) {
  if (std::system("unshare --user --map-current-user --pid --fork --mount-proc true >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "pid namespaces cannot be made here (unshare)";
  ASSERT_EQ(QzPrint({"--pages", "1"}, root_.path()).status, 0);
  std::filesystem::create_directories(root_.path() + "/jobs");
  struct Job {
    std::string file, log;
    pid_t unshare = 0, qzprint = 0, player = 0;
  } jobs[2];
  for (int i = 0; i < 2; ++i) {
    Job& j = jobs[i];
    j.file = root_.path() + "/jobs/" + (i == 0 ? "A" : "B") + ".prn";
    j.log = root_.path() + "/qzprint-" + (i == 0 ? "A" : "B") + ".log";
    j.unshare = qz::test::StartProgram({"/usr/bin/unshare", "--user", "--map-current-user", "--pid", "--fork",
                                        "--mount-proc", QZ_QZPRINT, "--root", root_.path(), "--no-render",
                                        "--marked-pages", "--nup", "2", "--pages", "4", "--job-name", i == 0 ? "JOB-A" : "JOB-B",
                                        "--output", j.file},
                                       j.log);
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
         j.player == 0 && std::chrono::steady_clock::now() < until;) {
      if (j.qzprint == 0) j.qzprint = ChildNamed(j.unshare, "qzprint");
      if (j.qzprint != 0) j.player = ChildNamed(j.qzprint, "QZ2PS3Q");
      if (j.player != 0) kill(j.player, SIGSTOP);
      else std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_NE(j.player, 0) << qz::test::ReadHostFile(j.log);
    WaitUntilStopped(j.player);
  }
  // Each player's number in its own namespace.
  auto inner = [](pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line, last;
    while (std::getline(status, line))
      if (line.rfind("NSpid:", 0) == 0) last = line.substr(line.find_last_of(" \t") + 1);
    return last;
  };
  if (inner(jobs[0].player) != inner(jobs[1].player)) {
    for (const Job& j : jobs) kill(j.player, SIGKILL);
    for (const Job& j : jobs) qz::test::WaitForProgram(j.unshare, j.log);
    GTEST_SKIP() << "the two players got different numbers in their namespaces";
  }
  // B delivers and waits (its qzprint too: a player that runs to its end in its last
  // few milliseconds leaves its record for the test to read); A is killed before it
  // printed.
  kill(jobs[1].qzprint, SIGSTOP);
  RunUntilDelivered(root_.path(), jobs[1].player);
  kill(jobs[0].player, SIGKILL);
  const auto a = qz::test::WaitForProgram(jobs[0].unshare, jobs[0].log);
  EXPECT_EQ(a.status, 1) << a.output;
  EXPECT_NE(a.output.find("the journal player was ended by signal 9 before it printed the job"), std::string::npos)
      << a.output;
  EXPECT_EQ(a.output.find("Printed"), std::string::npos) << a.output;
  kill(jobs[1].player, SIGCONT);
  kill(jobs[1].qzprint, SIGCONT);
  const auto b = qz::test::WaitForProgram(jobs[1].unshare, jobs[1].log);
  EXPECT_EQ(b.status, 0) << b.output;
  EXPECT_NE(b.output.find("Job file: " + jobs[1].file), std::string::npos) << b.output;
  EXPECT_FALSE(std::filesystem::exists(jobs[0].file));
}

// A reprint of a booklet to the same file, whose player is ended after it named the
// file it puts in place and before the move: the file holds the earlier booklet, the
// very bytes of this job, and the job is not printed (the record names the file, not
// its bytes).
TEST_F(FinishingJob, AReprintWhosePlayerEndedBeforeTheMoveIsNotPrinted) {
  ASSERT_EQ(QzPrint({"--pages", "1"}, root_.path()).status, 0);
  const std::string file = root_.path() + "/jobs/booklet.prn", log = root_.path() + "/qzprint-reprint.log";
  std::filesystem::create_directories(root_.path() + "/jobs");
  const std::vector<std::string> args = {"--booklet", "--pages", "4", "--job-name", "Same", "--output", file};
  std::vector<std::string> first = {"--no-render"};
  first.insert(first.end(), args.begin(), args.end());
  ASSERT_EQ(QzPrint(first, root_.path()).status, 0);
  const std::string earlier = qz::test::ReadHostFile(file);
  // The player is caught before it puts its file in place (it is run again until one
  // is; an attempt that was not caught put its own file there, the earlier one then).
  struct stat before {};
  qz::test::QzPrintResult run;
  bool caught = false;
  for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    const auto [qzprint, player] = StartWithPlayerStopped(root_.path(), args, log);
    ASSERT_GT(qzprint, 0);
    ASSERT_NE(player, 0) << qz::test::ReadHostFile(log);
    kill(qzprint, SIGSTOP);
    const std::string token = PlayerToken(player), record = root_.path() + "/spooler/records/" + token;
    // Run until the job is spooled whole: its spool file as long as the earlier booklet.
    std::string id;
    RunPlayerUntil(player, [&] {
      const std::string text = qz::test::ReadHostFile(record);
      const size_t at = text.find("started ");
      if (at == std::string::npos) return false;
      id = text.substr(at + 8, text.find('\n', at) - at - 8);
      return qz::test::ReadHostFile(root_.path() + "/spooler/jobs/" + id + ".spl").size() >= earlier.size() ||
             text.find("placing ") != std::string::npos;
    });
    WaitUntilStopped(player);
    std::string text = qz::test::ReadHostFile(record);
    struct stat spool {};
    caught = !Ended(player) && text.find("placing ") == std::string::npos &&
             ::stat((root_.path() + "/spooler/jobs/" + id + ".spl").c_str(), &spool) == 0;
    if (caught) {
      // The record as a player ended between naming its file and moving it leaves it.
      std::ofstream(record, std::ios::app) << "placing " << id << " " << spool.st_dev << " " << spool.st_ino << " "
                                           << file.size() << " " << file << "\n";
      EXPECT_EQ(qz::test::ReadHostFile(root_.path() + "/spooler/jobs/" + id + ".spl"), earlier)
          << "the reprint's bytes are the earlier booklet's";
    }
    kill(player, SIGKILL);
    kill(qzprint, SIGCONT);
    run = qz::test::WaitForProgram(qzprint, log);
  }
  ASSERT_TRUE(caught) << "the player was caught before it moved its file";
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("qzprint: the journal player was ended by signal 9 before it printed the job"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(run.output.find("Printed"), std::string::npos) << run.output;
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "the earlier file stays";
  EXPECT_EQ(qz::test::ReadHostFile(file), earlier);
}

// A finishing job is moved into place, not copied: its player writes the job once
// (its spool file), and nothing more of that size on the way to the file.
TEST_F(FinishingJob, AFinishingJobIsMovedIntoPlace) {
  ASSERT_EQ(QzPrint({"--pages", "1"}, root_.path()).status, 0);
  const std::string file = root_.path() + "/jobs/moved.prn", log = root_.path() + "/qzprint-moved.log";
  std::filesystem::create_directories(root_.path() + "/jobs");
  const auto [qzprint, player] =
      StartWithPlayerStopped(root_.path(), {"--nup", "2", "--pages", "100", "--output", file}, log);
  ASSERT_GT(qzprint, 0);
  ASSERT_NE(player, 0) << qz::test::ReadHostFile(log);
  kill(qzprint, SIGSTOP);
  RunUntilDelivered(root_.path(), player);
  // The bytes the player wrote so far, through every call that writes (its process's
  // count, all threads).
  unsigned long long written = 0;
  {
    std::ifstream io("/proc/" + std::to_string(player) + "/io");
    for (std::string line; std::getline(io, line);)
      if (line.rfind("wchar:", 0) == 0) written = std::stoull(line.substr(6));
  }
  kill(player, SIGCONT);
  kill(qzprint, SIGCONT);
  const auto run = qz::test::WaitForProgram(qzprint, log);
  ASSERT_EQ(run.status, 0) << run.output;
  const size_t job = qz::test::ReadHostFile(file).size();
  ASSERT_GT(job, 60000u);
  EXPECT_GT(written, job);
  EXPECT_LT(written, job + job / 2) << written << " bytes written for a job of " << job;
}

// qzprint ended while its player works (a signal, a closed terminal) leaves the
// player's record and the job's bytes kept with it; a later job on any road, a plain
// one too, takes them away once they are a minute old, with a record an earlier
// version left under a process number. The record names qzprint as the player's
// starter, as the process start told the player, even when the player, orphaned,
// became the child of a process that lives on (a session's or a service's keeper of
// orphans: this test, here).
TEST_F(FinishingJob, WhatAnEndedFinishingJobLeftGoesWithALaterPlainJob) {
  ASSERT_EQ(QzPrint({"--pages", "1"}, root_.path()).status, 0);
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  struct Keeper {
    ~Keeper() { prctl(PR_SET_CHILD_SUBREAPER, 0); }
  } keeper;
  const std::string records = root_.path() + "/spooler/records", log = root_.path() + "/qzprint-ended.log";
  const auto [qzprint, player] = StartWithPlayerStopped(root_.path(), {"--nup", "2", "--pages", "2"}, log);
  ASSERT_GT(qzprint, 0);
  ASSERT_NE(player, 0) << qz::test::ReadHostFile(log);
  const std::string token = PlayerToken(player);
  kill(qzprint, SIGKILL);
  qz::test::WaitForProgram(qzprint, log);
  kill(player, SIGCONT);
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
       !Ended(player) && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(Ended(player));
  waitpid(player, nullptr, 0);  // this process's own now
  auto left = [&] {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(records))
      if (e.path().filename() != ".swept") names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  ASSERT_EQ(left().size(), 2u) << "the record and the job's bytes";
  EXPECT_EQ(left()[0], token);
  { std::ofstream(records + "/4242") << "started 1\n"; }
  const timespec old[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
  for (const std::string& name : left()) ASSERT_EQ(utimensat(AT_FDCWD, (records + "/" + name).c_str(), old, 0), 0);
  ASSERT_EQ(utimensat(AT_FDCWD, (records + "/.swept").c_str(), old, 0), 0);
  const auto plain = QzPrint({"--pages", "1"}, root_.path());
  EXPECT_EQ(plain.status, 0) << plain.output;
  EXPECT_EQ(left(), std::vector<std::string>{});
}

// A job's journal is its player's from the player's start: a player stopped before it
// opened its journal, or after, and held stopped while another job sweeps the root
// past the age at which an unheld journal goes, prints its job once it goes on.
TEST_F(FinishingJob, AStoppedPlayerPrintsWhateverJobsSweepMeanwhile) {
  ASSERT_EQ(QzPrint({"--pages", "1"}, root_.path()).status, 0);
  const std::string temp = root_.path() + "/c/TEMP";
  const timeval old[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
  const struct {
    const char* what;
    bool opened;  // the player has opened and locked its journal itself
  } cases[] = {{"stopped before it opened its journal", false}, {"stopped after it opened its journal", true}};
  for (const auto& c : cases) {
    const std::string log = root_.path() + "/stopped.log";
    const auto [qzprint, player] = StartWithPlayerStopped(root_.path(), {"--nup", "2", "--pages", "2"}, log);
    ASSERT_GT(qzprint, 0) << c.what;
    ASSERT_NE(player, 0) << c.what << ": " << qz::test::ReadHostFile(log);
    const std::vector<std::string> journals = JournalFiles(temp);
    ASSERT_EQ(journals.size(), 1u) << c.what;
    auto lockedByThePlayer = [&, playerPid = player] {
      struct stat st;
      return ::stat(journals[0].c_str(), &st) == 0 && qz::LockHolder(st) == playerPid;
    };
    if (c.opened) ASSERT_TRUE(RunPlayerUntil(player, lockedByThePlayer)) << c.what;
    else ASSERT_FALSE(lockedByThePlayer()) << c.what;
    ASSERT_EQ(utimes(journals[0].c_str(), old), 0);
    const auto other = QzPrint({"--pages", "1"}, root_.path());
    EXPECT_EQ(other.status, 0) << c.what << ": " << other.output;
    EXPECT_EQ(JournalFiles(temp), journals) << c.what << ": the stopped player's journal was taken away";
    kill(player, SIGCONT);
    const auto run = qz::test::WaitForProgram(qzprint, log);
    EXPECT_EQ(run.status, 0) << c.what << ": " << run.output;
    EXPECT_NE(run.output.find("Job file: "), std::string::npos) << c.what << ": " << run.output;
  }
}

// The wait for the player counts only the time it runs: a job stopped for longer than
// its wait, its player alone or the whole job (Ctrl-Z), prints once it goes on.
TEST_F(FinishingJob, AJobStoppedForLongerThanItsWaitPrintsOnceItGoesOn) {
  ASSERT_EQ(QzPrint({"--pages", "1"}, root_.path()).status, 0);
  const struct {
    const char* what;
    bool whole;  // qzprint stopped with its player
  } cases[] = {{"its player stopped", false}, {"the whole job stopped", true}};
  for (const auto& c : cases) {
    const std::string log = root_.path() + "/waited.log";
    const auto [qzprint, player] =
        StartWithPlayerStopped(root_.path(), {"--nup", "2", "--pages", "2", "--wait", "20"}, log);
    ASSERT_GT(qzprint, 0) << c.what;
    ASSERT_NE(player, 0) << c.what << ": " << qz::test::ReadHostFile(log);
    if (c.whole) kill(qzprint, SIGSTOP);
    // Longer than the wait, which leaves the player's own work room on a busy machine.
    std::this_thread::sleep_for(std::chrono::seconds(25));
    if (c.whole) kill(qzprint, SIGCONT);
    kill(player, SIGCONT);
    const auto run = qz::test::WaitForProgram(qzprint, log);
    EXPECT_EQ(run.status, 0) << c.what << ": " << run.output;
    EXPECT_EQ(run.output.find("did not finish within"), std::string::npos) << c.what << ": " << run.output;
  }
}

// A job behind one stopped inside its write to the registry waits for it as long as it
// takes: within a few seconds it says once which process it waits for, and it prints
// once that one goes on; neither fails.
TEST_F(FinishingJob, AJobBehindOneStoppedInItsRegistryWriteSaysWhomItWaitsFor) {
  ASSERT_EQ(QzPrint({"--pages", "1"}, root_.path()).status, 0);
  const std::string turn = root_.path() + "/registry/registry.db-write";
  const std::string firstLog = root_.path() + "/first.log", secondLog = root_.path() + "/second.log";
  // Run a fraction of a millisecond at a time: a write is short. A job can still go
  // through all its writes between two stops on a busy machine; another is started then.
  pid_t first = 0;
  bool inside = false;
  for (int attempt = 0; !inside && attempt < 8; ++attempt) {
    if (first > 0) qz::test::WaitForProgram(first, firstLog);
    first = qz::test::StartProgram({QZ_QZPRINT, "--root", root_.path(), "--no-render", "--pages", "1"}, firstLog);
    ASSERT_GT(first, 0);
    kill(first, SIGSTOP);
    WaitUntilStopped(first);
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
         !inside && !Ended(first) && std::chrono::steady_clock::now() < until;) {
      kill(first, SIGCONT);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      kill(first, SIGSTOP);
      WaitUntilStopped(first);
      struct stat st;
      inside = ::stat(turn.c_str(), &st) == 0 && qz::LockHolder(st) == first;
    }
  }
  ASSERT_TRUE(inside) << "the first job stopped inside a write: " << qz::test::ReadHostFile(firstLog);
  const pid_t second =
      qz::test::StartProgram({QZ_QZPRINT, "--root", root_.path(), "--no-render", "--pages", "1"}, secondLog);
  ASSERT_GT(second, 0);
  const std::string said = "waiting for process " + std::to_string(first) + " (qzprint";
  bool waited = false;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       !waited && !Ended(second) && std::chrono::steady_clock::now() < until;) {
    waited = qz::test::ReadHostFile(secondLog).find(said) != std::string::npos;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(waited) << qz::test::ReadHostFile(secondLog);
  EXPECT_FALSE(Ended(second)) << "the second job did not wait: " << qz::test::ReadHostFile(secondLog);
  kill(first, SIGCONT);
  const auto a = qz::test::WaitForProgram(first, firstLog);
  const auto b = qz::test::WaitForProgram(second, secondLog);
  EXPECT_EQ(a.status, 0) << a.output;
  EXPECT_EQ(b.status, 0) << b.output;
  EXPECT_EQ(qz::test::Count(b.output, said), 1u) << b.output;
}

}  // namespace

// A job behind a process that holds SQLite's own lock of the registry's database waits
// for it however long it is held, past every time limit of SQLite's own, says which
// process it waits for, and prints once that one lets go: the log index's write lock
// with the index's head left half changed (as a job stopped in the middle of a change
// leaves it: SQLite gives up starting a read after retries of its own), and the lock of
// the whole database (as a job stopped in its last close holds it: SQLite's busy wait).
TEST_F(FinishingJob, AJobBehindAHolderOfTheRegistrysOwnLockWaitsAndSaysWhom) {
  ASSERT_EQ(QzPrint({"--pages", "1"}, root_.path()).status, 0);
  const std::string db = root_.path() + "/registry/registry.db";
  const std::string program = R"(
import fcntl, os, sys, time
db, kind, seconds = sys.argv[1], sys.argv[2], float(sys.argv[3])
if kind == 'index':
    fd = os.open(db + '-shm', os.O_RDWR | os.O_CREAT, 0o600)
    fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, 120)
    fcntl.lockf(fd, fcntl.LOCK_SH | fcntl.LOCK_NB, 1, 128)
    os.pwrite(fd, bytes(136), 0)
else:
    fd = os.open(db, os.O_RDWR)
    fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB, 510, 0x40000002)
print('held', flush=True)
time.sleep(seconds)
)";
  const struct {
    const char* what;
    const char* kind;
    const char* seconds;  // past SQLite's own limit: its retries (~10 s), the busy wait's old 30 s
  } cases[] = {
      {"the log index's write lock, its head half changed", "index", "15"},
      {"the lock of the whole database", "whole", "35"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string heldLog = root_.path() + "/held.log", jobLog = root_.path() + "/job.log";
    const pid_t holder = qz::test::StartProgram({"/usr/bin/python3", "-c", program, db, c.kind, c.seconds}, heldLog);
    ASSERT_GT(holder, 0);
    bool held = false;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         !held && !Ended(holder) && std::chrono::steady_clock::now() < until;) {
      held = qz::test::ReadHostFile(heldLog).find("held") != std::string::npos;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(held) << qz::test::ReadHostFile(heldLog);
    const pid_t job = qz::test::StartProgram({QZ_QZPRINT, "--root", root_.path(), "--no-render", "--pages", "1"}, jobLog);
    ASSERT_GT(job, 0);
    const std::string said = "waiting for process " + std::to_string(holder) + " (python3";
    bool waited = false;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !waited && !Ended(job) && std::chrono::steady_clock::now() < until;) {
      waited = qz::test::ReadHostFile(jobLog).find(said) != std::string::npos;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(waited) << qz::test::ReadHostFile(jobLog);
    EXPECT_FALSE(Ended(job)) << "the job did not wait: " << qz::test::ReadHostFile(jobLog);
    qz::test::WaitForProgram(holder, heldLog);  // it lets go when its time is up
    const auto run = qz::test::WaitForProgram(job, jobLog);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(qz::test::Count(run.output, said), 1u) << run.output;
  }
}
