// The sample job as print servers and PostScript tools read it, for every paper and
// orientation of the main job: the DSC structure keeps its promises, the bounding box
// lies on the media, each feature bracket is named, the job name reaches PJL, DSC and
// PostScript each escaped by its own rule, and Ghostscript renders the job; a print
// server that redefines showpage after the prolog sees every page.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "DscReader.h"
#include "GhostscriptRun.h"
#include "QzPrintRun.h"
#include "TempRoot.h"

namespace gs = qz::test::gs;

namespace {

using qz::test::Count;

struct Paper {
  const char* option;
  const char* keyword;  // the PPD option of *PageSize
  int width, height;    // points
};

using DscJob = qz::test::QzPrintJobTest;

TEST_F(DscJob, SampleJobsKeepTheirPromisesInEveryPaperAndOrientation) {
  const Paper papers[] = {{"letter", "Letter", 612, 792},  {"a4", "A4", 595, 842},       {"legal", "Legal", 612, 1008},
                          {"statement", "Statement", 396, 612}, {"ledger", "Tabloid", 792, 1224},
                          {"a3", "A3", 842, 1191},         {"a5", "A5", 420, 595},       {"b4", "B4", 729, 1032},
                          {"b5", "B5", 516, 729},          {"folio", "Folio", 595, 936}};
  for (const Paper& p : papers) {
    for (const char* orientation : {"portrait", "landscape"}) {
      SCOPED_TRACE(std::string(p.option) + " " + orientation);
      const bool landscape = orientation[0] == 'l';
      const std::string job = Print({"--paper", p.option, "--orientation", orientation, "--pages", "2"});
      ASSERT_FALSE(job.empty());
      const dsctest::Document d = dsctest::ReadDsc(job);
      EXPECT_TRUE(d.Clean()) << d.Describe();
      EXPECT_EQ(d.pages.size(), 2u);
      for (const dsctest::Page& page : d.pages) {
        EXPECT_TRUE(page.setup) << "page " << page.label << " has its page setup after its %%Page:";
        EXPECT_EQ(page.header, std::vector<std::string>{"%%PageResources: (atend)"});
      }
      // The bounding box: the printable area on the media as fed, a margin all round.
      ASSERT_TRUE(d.hasBoundingBox);
      EXPECT_GT(d.box[0], 0);
      EXPECT_GT(d.box[1], 0);
      EXPECT_LT(d.box[2], p.width) << "the box lies on portrait media in landscape too";
      EXPECT_LT(d.box[3], p.height);
      EXPECT_GT(d.box[2] - d.box[0], p.width * 9 / 10);
      EXPECT_GT(d.box[3] - d.box[1], p.height * 9 / 10);
      EXPECT_EQ(d.orientation, landscape ? "Landscape" : "Portrait");
      // Each feature bracket names its feature; the page size appears in one bracket.
      EXPECT_TRUE(d.HasFeature(std::string("*PageSize ") + p.keyword));
      EXPECT_TRUE(d.HasFeature("*Duplex None"));
      EXPECT_TRUE(d.HasFeature("*InputSlot Auto"));
      EXPECT_EQ(Count(job, "%%BeginFeature: *PageSize"), 1u);
      EXPECT_NE(std::find(d.suppliedResources.begin(), d.suppliedResources.end(), "procset QJX_PS_97 1.0 0"),
                d.suppliedResources.end());

      gs::Options options;
      options.pageWidth = p.width;
      options.pageHeight = p.height;
      const gs::Result r = gs::Run(job, options);
      EXPECT_TRUE(r.Clean()) << r.Describe();
      EXPECT_EQ(r.pages, 2);
    }
  }
}

TEST_F(DscJob, AJobNameReachesPjlDscAndPostScriptEachByItsRule) {
  const std::string job = Print({"--pages", "1", "--job-name", "Q3 (draft) a\\b \xc3\xa9t\xc3\xa9 \"final\""});
  ASSERT_FALSE(job.empty());
  // PJL: the name's own letters (UTF-8) inside the quotes, the quote replaced,
  // parentheses and backslash as they are.
  EXPECT_NE(job.find("@PJL JOB NAME=\"Q3 (draft) a\\b \xc3\xa9t\xc3\xa9 *final*\"\r\n"), std::string::npos);
  // DSC text: a name beyond ASCII as a PostScript string, its bytes escaped.
  const dsctest::Document d = dsctest::ReadDsc(job);
  EXPECT_TRUE(d.Clean()) << d.Describe();
  EXPECT_EQ(d.title, "(Q3 \\(draft\\) a\\\\b \\303\\251t\\303\\251 \"final\")");
  // A PostScript string: parentheses and backslash escaped, the bytes beyond ASCII too.
  EXPECT_NE(job.find("/jobname (Q3 \\(draft\\) a\\\\b \\303\\251t\\303\\251 \"final\") put end\n"),
            std::string::npos);
  const gs::Result r = gs::Run(job);
  EXPECT_TRUE(r.Clean()) << r.Describe();
}

// A print server's N-up: after the job's prolog it redefines showpage so that only
// every second page ejects a sheet. Four pages make two sheets.
TEST_F(DscJob, ShowpageRedefinedAfterTheProlog) {
  const std::string job = Print({"--pages", "4"});
  ASSERT_FALSE(job.empty());
  const size_t setupEnd = job.find("%%EndSetup\n");
  ASSERT_NE(setupEnd, std::string::npos);
  const std::string twoUp =
      "userdict begin /QZsheet 0 def /QZshowpage /showpage load def\n"
      "/showpage {/QZsheet QZsheet 1 add def QZsheet 2 mod 0 eq {QZshowpage} if} def end\n";
  std::string nup = job;
  nup.insert(setupEnd, twoUp);
  const gs::Result plain = gs::Run(job);
  EXPECT_TRUE(plain.Clean()) << plain.Describe();
  EXPECT_EQ(plain.pages, 4);
  const gs::Result r = gs::Run(nup);
  EXPECT_TRUE(r.Clean()) << r.Describe();
  EXPECT_EQ(r.pages, 2) << "every logical page went through the redefined showpage";
}

}  // namespace
