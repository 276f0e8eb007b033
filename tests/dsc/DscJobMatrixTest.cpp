// Every kind of job a print server or a finisher gets, taken apart by them: overlay
// jobs in each fDSC mode, jobs with copies, booklet and N-up covers, booklets in
// duplex. Each job goes whole through Ghostscript, through the print server's page
// filter with the options of a print dialog, and through psutils; every result prints
// without error and holds the pages it should, counted from the whole job's.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "DscReader.h"
#include "GhostscriptRun.h"
#include "QzPrintRun.h"
#include "SetUpTools.h"
#include "TempRoot.h"

namespace gs = qz::test::gs;

namespace {

using gs::Which;

using qz::test::kPrintServerFilter;
using qz::test::PostScriptOf;

using qz::test::Count;

// Pages a part of the sheet, gray level below 128.
bool Dark(const gs::Raster& r, double x0, double y0, double x1, double y1) {
  return r.DarkShare(int(x0 * r.width), int(y0 * r.height), int(x1 * r.width), int(y1 * r.height)) > 0.9;
}
bool White(const gs::Raster& r) {
  for (int y = 0; y < r.height; ++y)
    for (int x = 0; x < r.width; ++x)
      if (r.Gray(x, y) < 250) return false;
  return true;
}

struct JobKind {
  const char* name;
  std::vector<std::string> options;
  int sides;   // %%Page comments of the job
  int copies;  // each side printed this many times
};

class DscJobMatrix : public qz::test::QzPrintJobTest {
 protected:
  // The print server's filter on the job with a print dialog's options; its output.
  std::string Filter(const std::string& in, const std::string& options) {
    const qz::test::QzPrintResult r = qz::test::FilterForPrintServer(in, options, root_.path() + "/filtered.ps");
    EXPECT_EQ(r.status, 0) << options;
    return r.output;
  }
  // A psutils program on the job; its output.
  std::string Tool(const char* name, std::vector<std::string> args, const std::string& in) {
    const std::string out = root_.path() + "/tool.ps";
    std::vector<std::string> argv = {Which(name)};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end(), {in, out});
    const qz::test::QzPrintResult r = qz::test::RunProgram(argv, root_.path() + "/tool.log");
    EXPECT_EQ(r.status, 0) << name << ": " << r.output;
    return qz::test::ReadHostFile(out);
  }
  // Every consumer prints every page it should: the whole job's sides, times its copies.
  void TakeApart(const std::string& job, const JobKind& kind) {
    const std::string ps = PostScriptOf(job);
    ASSERT_FALSE(ps.empty()) << "no whole PostScript job";
    const dsctest::Document dsc = dsctest::ReadDsc(ps);
    EXPECT_TRUE(dsc.Clean()) << dsc.Describe();
    ASSERT_EQ(int(Count(ps, "\n%%Page:")), kind.sides);
    const gs::Result whole = gs::Run(job);
    ASSERT_TRUE(whole.Clean()) << whole.Describe();
    const int s = kind.sides, c = kind.copies;
    ASSERT_EQ(whole.pages, s * c) << "the whole job";
    const std::string in = Save("in.ps", ps);
    // The filter's number-up turns the job's page-device requests off (its own copy
    // count, 1 here, stands): the job's copies count in the other cases.
    const struct {
      const char* options;
      int sheets;
    } filtered[] = {{"page-ranges=2", c}, {"number-up=2", (s + 1) / 2}, {"outputorder=reverse", s * c}};
    for (const auto& f : filtered) {
      SCOPED_TRACE(std::string("pstops ") + f.options);
      const gs::Result r = gs::Run(Filter(in, f.options));
      EXPECT_TRUE(r.Clean()) << r.Describe();
      EXPECT_EQ(r.pages, f.sheets);
    }
    const struct {
      const char* name;
      std::vector<std::string> args;
      int sides;
    } tools[] = {{"psselect", {"-p2"}, 1},
                 {"psselect", {"-r"}, s},
                 {"psnup", {"-2", "-pletter"}, (s + 1) / 2},
                 {"psbook", {}, (s + 3) / 4 * 4}};
    for (const auto& t : tools) {
      SCOPED_TRACE(std::string(t.name) + " " + (t.args.empty() ? "" : t.args[0]));
      const gs::Result r = gs::Run(Tool(t.name, t.args, in));
      EXPECT_TRUE(r.Clean()) << r.Describe();
      EXPECT_EQ(r.pages, t.sides * c);
    }
  }
};

// A captured overlay under a document, in every fDSC mode and with copies: the
// overlay's own structure (its %%Page, %%Trailer, %%EOF) never ends the job or its
// setup for a reader, and a page the filter selects alone shows the captured page whole
// under its own marks, as the whole job's page does.
TEST_F(DscJobMatrix, OverlayJobsInEveryModeSurviveTheServerAndPsutils) {
  ASSERT_TRUE(qz::test::Installed({"gs", kPrintServerFilter, "psselect", "psnup", "psbook"}));
  const qz::test::QzPrintResult captured = qz::test::QzPrint({"--capture-overlay", "Letterhead"}, root_.path());
  ASSERT_EQ(captured.status, 0) << captured.output;
  const std::string plain = Print({"--pages", "2"});
  gs::Options gray;
  gray.device = gs::Device::Gray;
  gray.resolution = 20;
  const gs::Result plainPages = gs::Run(plain, gray);
  ASSERT_EQ(plainPages.rasters.size(), 2u);
  const JobKind kinds[] = {
      {"fDSC 0", {"--overlay", "Letterhead", "--pages", "4", "--dsc", "0"}, 4, 1},
      {"fDSC 1", {"--overlay", "Letterhead", "--pages", "4", "--dsc", "1"}, 4, 1},
      {"fDSC 2, 2 copies collated", {"--overlay", "Letterhead", "--pages", "4", "--dsc", "2", "--copies", "2", "--collate"},
       4, 2},
  };
  for (const JobKind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    const std::string job = Print(kind.options);
    TakeApart(job, kind);
    // Page 2 alone through the filter: the captured page 1 (its pass-through bar
    // too) where page 2 leaves the paper white.
    const gs::Result alone = gs::Run(Filter(Save("in.ps", PostScriptOf(job)), "page-ranges=2"), gray);
    ASSERT_EQ(alone.rasters.size(), size_t(kind.copies));
    const gs::Raster& page = alone.rasters[0];
    const gs::Raster &own = plainPages.rasters[1], &overlay = plainPages.rasters[0];
    ASSERT_EQ(page.width, own.width);
    ASSERT_EQ(page.height, own.height);
    size_t shown = 0, overlaid = 0;
    for (int y = 0; y < page.height; ++y)
      for (int x = 0; x < page.width; ++x)
        if (own.Gray(x, y) > 250 && overlay.Gray(x, y) < 200) {
          ++overlaid;
          shown += std::abs(page.Gray(x, y) - overlay.Gray(x, y)) <= 40;
        }
    ASSERT_GT(overlaid, 200u);
    EXPECT_GT(double(shown) / double(overlaid), 0.97) << "the captured page shows whole under page 2";
  }
  // The application's own PostScript of the captured page (a grey bar at 430..550 x
  // 150..180 points) is part of the overlay.
  const std::string job = Print({"--overlay", "Letterhead", "--pages", "2"});
  const gs::Result r = gs::Run(job, gray);
  ASSERT_EQ(r.rasters.size(), 2u);
  const double k = 20.0 / 72;
  const int x = int(490 * k), y = int((792 - 165) * k);
  EXPECT_GT(plainPages.rasters[1].Gray(x, y), 250);
  EXPECT_NEAR(r.rasters[1].Gray(x, y), plainPages.rasters[0].Gray(x, y), 24) << "the pass-through bar";
  EXPECT_LT(r.rasters[1].Gray(x, y), 200);
}

// A plain job in fDSC 0 claims conformance as every job does: its pages stand alone
// and what the application embeds stays bracketed.
TEST_F(DscJobMatrix, UnstructuredModeJobsConformAsTheyClaim) {
  ASSERT_TRUE(qz::test::Installed({"gs", kPrintServerFilter, "psselect", "psnup", "psbook"}));
  const JobKind kind{"fDSC 0, 3 copies", {"--pages", "4", "--dsc", "0", "--copies", "3"}, 4, 3};
  const std::string job = Print(kind.options);
  EXPECT_NE(job.find("\n%!PS-Adobe-3.0\n"), std::string::npos) << "the job claims conformance";
  EXPECT_EQ(Count(job, "%%BeginDocument: Postscript_Data\n"), Count(job, "%%EndDocument\n"));
  EXPECT_GE(Count(job, "%%BeginDocument: Postscript_Data\n"), 2u) << "the EPS figure and the pass-through block";
  TakeApart(job, kind);
}

// Covers and booklets of the marked pages, laid out by the journal player: a cover
// shows its whole first page on a sheet of its own; a booklet in duplex asks for the short-edge flip its
// folded sides are laid out for.
TEST_F(DscJobMatrix, CoversAndBookletsInEveryDuplex) {
  ASSERT_TRUE(qz::test::Installed({"gs", kPrintServerFilter, "psselect", "psnup", "psbook"}));
  gs::Options gray;
  gray.device = gs::Device::Gray;
  gray.resolution = 10;
  const struct {
    JobKind kind;
    const char* duplex;  // what the job asks the printer for
    bool coverSheet;     // side 1 is the cover: page 1 whole; in duplex side 2 blank
  } cases[] = {
      // A booklet is two-sided on the short edge unless it is asked one-sided.
      {{"booklet, cover", {"--booklet", "--cover", "--pages", "4", "--marked-pages"}, 4, 1},
       "<</Duplex true /Tumble true>>", true},
      {{"booklet, cover, one-sided", {"--booklet", "--cover", "--duplex", "none", "--pages", "4", "--marked-pages"}, 3, 1},
       "<</Duplex false>>", true},
      {{"2-up, cover", {"--nup", "2", "--cover", "--pages", "4", "--marked-pages"}, 3, 1}, "<</Duplex false>>", true},
      {{"booklet, cover, long-edge duplex",
        {"--booklet", "--cover", "--duplex", "long", "--pages", "4", "--marked-pages"}, 4, 1},
       "<</Duplex true /Tumble true>>", true},
      {{"booklet, long-edge duplex", {"--booklet", "--duplex", "long", "--pages", "8", "--marked-pages"}, 4, 1},
       "<</Duplex true /Tumble true>>", false},
      {{"booklet, short-edge duplex, 2 copies",
        {"--booklet", "--duplex", "short", "--pages", "8", "--copies", "2", "--marked-pages"}, 4, 2},
       "<</Duplex true /Tumble true>>", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind.name);
    const std::string job = Print(c.kind.options);
    EXPECT_NE(job.find(c.duplex), std::string::npos) << "the job asks for " << c.duplex;
    EXPECT_EQ(job.find("/Tumble false"), std::string::npos);
    TakeApart(job, c.kind);
    if (!c.coverSheet) continue;
    const gs::Result r = gs::Run(job, gray);
    ASSERT_GE(r.rasters.size(), 2u);
    // Page 1 is filled with its dark mark edge to edge of its printable area.
    const gs::Raster& cover = r.rasters[0];
    EXPECT_TRUE(Dark(cover, 0.1, 0.05, 0.9, 0.3)) << "the cover's top";
    EXPECT_TRUE(Dark(cover, 0.1, 0.7, 0.9, 0.95)) << "the cover's foot";
    EXPECT_TRUE(Dark(cover, 0.05, 0.1, 0.3, 0.9)) << "the cover's left";
    EXPECT_TRUE(Dark(cover, 0.7, 0.1, 0.95, 0.9)) << "the cover's right";
    if (c.kind.sides == 4) EXPECT_TRUE(White(r.rasters[1])) << "the cover sheet's back";
  }
}

}  // namespace
