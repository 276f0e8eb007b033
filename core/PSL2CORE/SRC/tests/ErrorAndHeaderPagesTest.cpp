// The error-handler page and the header page as the core writes them into a job,
// rendered by Ghostscript: the error page's text and its cut-off of deep stacks, and
// the header page's line; an embedded figure kept from its page.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "Escapes.h"
#include "GhostscriptRun.h"
#include "GraphicsState.h"
#include "JobTestSupport.h"

namespace gs = qz::test::gs;
using coretest::JobTest;
using coretest::SetSetting;

namespace {

class RenderedJob : public JobTest {
 protected:
  // The snippets come from the language module.
  void SetUp() override {
    JobTest::SetUp();
    language_ = LoadLibraryW(qz::test::DeliverablePath(u"QZ2PS3L.DLL").c_str());
    ASSERT_NE(language_, nullptr);
    instance_->hLanguage = language_;
  }
  void TearDown() override {
    JobTest::TearDown();
    if (language_) FreeLibrary(language_);
  }
  HMODULE language_ = nullptr;

  // One job of one page with the error handler on; `page` is written into the page as
  // the driver's own PostScript. Escape 25089 before and inside the page makes it the
  // header page. A `figure` follows as an embedded EPS's PostScript does.
  std::string Job(const std::string& page, bool headerPage = false, const std::string& figure = "") {
    PsPdev* pdev = EnableJob();
    EXPECT_NE(pdev, nullptr);
    if (pdev == nullptr) return {};
    SetSetting(pdev, SID_fErrHandler, 1);
    EXPECT_TRUE(PsStartDoc(Surface(), const_cast<LPWSTR>(u"Rendered"), 1));
    if (headerPage) EXPECT_EQ(PsDoEscape(Surface(), ESC_HEADER_PAGE, 0, nullptr, 0, nullptr), 1);
    EXPECT_TRUE(PsStartPage(Surface()));
    if (headerPage) EXPECT_EQ(PsDoEscape(Surface(), ESC_HEADER_PAGE, 0, nullptr, 0, nullptr), 1);
    if (!page.empty()) PsWriteString(pdev, page.c_str(), kDataKindKeep);
    if (!figure.empty()) {
      EXPECT_TRUE(EmitBeginEPSF(pdev));
      PsWriteString(pdev, figure.c_str(), kDataKindKeep);
      EXPECT_TRUE(EmitEndEPSF(pdev));
    }
    EXPECT_TRUE(PsSendPage(Surface()));
    EXPECT_TRUE(PsEndDoc(Surface(), 0));
    return PortBytes();
  }
};

TEST_F(RenderedJob, AFailingJobPrintsTheErrorPageAndCutsDeepStacks) {
  std::string pushes;
  for (int i = 0; i < 40; ++i) pushes += std::to_string(1000 + i) + " ";
  const std::string job = Job(pushes + "\nqz_no_such_procedure\n");
  gs::Options o;
  o.device = gs::Device::Text;
  const gs::Result r = gs::Run(job, o);
  ASSERT_FALSE(r.errors.empty()) << r.Describe();
  EXPECT_NE(r.errors[0].find("undefined"), std::string::npos);
  for (const char* line : {"PostScript Error", "There has been an error in the PostScript for this print job.",
                           "Object in Error:", "qz_no_such_procedure", "Error Description:",
                           "A name has been used that is not defined in any dictionary.", "Operand Stack",
                           "Dictionary Stack", "Execution Stack"})
    EXPECT_NE(r.text.find(line), std::string::npos) << line << "\n--- text ---\n" << r.text;
  // 40 operands: the latest 32 are listed, then the cut-off.
  EXPECT_NE(r.text.find("... more"), std::string::npos) << r.text;
  EXPECT_NE(r.text.find("1039"), std::string::npos);
  EXPECT_NE(r.text.find("1008"), std::string::npos);
  EXPECT_EQ(r.text.find("1007"), std::string::npos);
}

TEST_F(RenderedJob, TheHeaderPageShowsItsLine) {
  const std::string job = Job("", true);
  gs::Options o;
  o.device = gs::Device::Text;
  const gs::Result r = gs::Run(job, o);
  EXPECT_EQ(r.exitStatus, 0) << r.Describe();
  EXPECT_TRUE(r.errors.empty()) << r.Describe();
  EXPECT_EQ(r.pages, 1) << r.Describe();
  EXPECT_NE(r.text.find("PostScript Header downloaded."), std::string::npos) << r.text;
}

// A figure that asks for a page size (as documents of other programs do in their
// setup) draws on the page that holds it: the request would start the page afresh and
// wipe both the page's drawing and the figure's.
TEST_F(RenderedJob, AnEmbeddedFiguresPageDeviceRequestKeepsThePage) {
  gs::Options o;
  o.device = gs::Device::Gray;
  const gs::Result r = gs::Run(Job("\ngsave 0 setgray 0 0 200 200 rectfill grestore\n", false,
                                   "<< /PageSize [612 792] >> setpagedevice\n0.5 setgray 300 300 200 200 rectfill\n"),
                               o);
  ASSERT_TRUE(r.exitStatus == 0 && r.errors.empty() && r.rasters.size() == 1) << r.Describe();
  const gs::Raster& p = r.rasters[0];
  size_t own = 0, figure = 0;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      own += p.Gray(x, y) < 20;
      figure += std::abs(p.Gray(x, y) - 128) < 20;
    }
  EXPECT_GT(own, 100u) << "the page's own drawing";
  EXPECT_GT(figure, 100u) << "the figure's";
  EXPECT_GT(double(figure), 0.8 * double(own)) << "squares of one size";
}

}  // namespace
