// The language module's snippets: the error page of a failing job and the
// header-download confirmation page.
#include <gtest/gtest.h>

#include "GhostscriptRun.h"
#include "PsResources.h"
#include "TempRoot.h"

namespace gs = qz::test::gs;
using qz::test::JobProlog;
using qz::test::JobTrailer;
using qz::test::PageEnd;
using qz::test::PageStart;

namespace {

class Snippets : public qz::test::MachineTest {
 protected:
  // The job runs the prolog with the error handler, draws a ten-unit box, then meets a name that
  // is defined nowhere. Whatever beforeError pushes is still on the operand stack at that point.
  // It must end in white space, or its last token would join the unknown name.
  std::string FailingJob(const std::string& beforeError) {
    return JobProlog(modules_, true) + PageStart() + "n 10 10 0 0 B cp 0 g f\n" + beforeError +
           "qz_no_such_procedure\n" + PageEnd() + JobTrailer();
  }
  qz::test::PsResourceModules modules_;
};

TEST_F(Snippets, FailingJobPrintsTheErrorPage) {
  gs::Options o;
  o.device = gs::Device::Text;
  gs::Result r = gs::Run(FailingJob(""), o);
  EXPECT_NE(r.exitStatus, 0);
  // The interpreter's own handler runs first and reports the error.
  ASSERT_FALSE(r.errors.empty()) << r.Describe();
  EXPECT_NE(r.errors[0].find("undefined"), std::string::npos);
  for (const char* line : {"PostScript Error", "There has been an error in the PostScript for this print job.",
                           "Job Name:", "Details of the error are as given below.",
                           "You should report this error to your administrator or system provider.",
                           "Object in Error:", "qz_no_such_procedure", "Error Description:",
                           "A name has been used that is not defined in any dictionary.", "Stacks:", "Operand Stack",
                           "Dictionary Stack", "Sample Element", "Execution Stack", "Latest"})
    EXPECT_NE(r.text.find(line), std::string::npos) << line << "\n--- text ---\n" << r.text;

  // The page: the pending page first, then the error page with its black frame.
  o.device = gs::Device::Gray;
  // The text device serves the word checks and the gray one the pixel checks, so the same job runs
  // once on each.
  r = gs::Run(FailingJob(""), o);
  ASSERT_EQ(r.rasters.size(), 2u) << r.Describe();
  // The box covers 0 to 10 units from an origin at (18, 18), that is 18 to 28 on the page, so (20,
  // 20) falls inside it.
  EXPECT_EQ(r.rasters[0].Gray(20, 20), 0) << "the page drawn before the error";
  EXPECT_EQ(r.rasters[1].Gray(25, 400), 0) << "the frame of the error page";
  // A white point outside the frame shows that the page is not simply black all over.
  EXPECT_EQ(r.rasters[1].Gray(5, 400), 255);
}

TEST_F(Snippets, DeepStacksEndWithMore) {
  gs::Options o;
  o.device = gs::Device::Text;
  std::string pushes;
  // Pushes 1000 to 1039, leaving 1039 on top. The listing starts at the top and stops after 32
  // elements: 1039 - 31 = 1008 is the last one shown, and 1007 the first left out.
  for (int i = 0; i < 40; ++i) pushes += std::to_string(1000 + i) + " ";
  gs::Result r = gs::Run(FailingJob(pushes + "\n"), o);
  ASSERT_FALSE(r.errors.empty()) << r.Describe();
  EXPECT_NE(r.text.find("... more"), std::string::npos) << r.text;
  EXPECT_NE(r.text.find("1039"), std::string::npos) << "the latest element is listed";
  EXPECT_NE(r.text.find("1008"), std::string::npos) << "32 elements are listed";
  EXPECT_EQ(r.text.find("1007"), std::string::npos) << "only 32 elements are listed";
}

TEST_F(Snippets, HeaderPageRenders) {
  // The page text runs straight after the prolog, without PageStart or PageEnd, so the job adds
  // its own showpage to get the single raster expected below.
  std::string job = JobProlog(modules_) + modules_.Text(20) + "showpage\n" + JobTrailer();
  gs::Options o;
  o.device = gs::Device::Text;
  gs::Result r = gs::Run(job, o);
  ASSERT_TRUE(r.Clean()) << r.Describe();
  EXPECT_NE(r.text.find("Windows PostScript Header downloaded."), std::string::npos) << r.text;
  o.device = gs::Device::Gray;
  r = gs::Run(job, o);
  ASSERT_TRUE(r.Clean()) << r.Describe();
  ASSERT_EQ(r.rasters.size(), 1u);
  const gs::Raster& p = r.rasters[0];
  EXPECT_EQ(p.Gray(25, 400), 0) << "black frame";
  EXPECT_EQ(p.Gray(5, 400), 255);
  // A minimum share of dark pixels, not exact ones, keeps the check independent of glyph shapes.
  EXPECT_GT(p.DarkShare(100, 300, 512, 500), 0.02) << "the line of text across the page";
}

}  // namespace
