// Jobs of the core with the model's lists, rendered by Ghostscript: a page that
// changes the paper (a reset between pages) carries its media in its own page setup,
// after its %%Page:, and Ghostscript shows each page's media; a drawing of the whole
// drawable size lands on the printable area inside the bounding box.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "DscReader.h"
#include "GhostscriptRun.h"
#include "JobTestSupport.h"

namespace gs = qz::test::gs;

namespace {

class DscCoreJob : public coretest::JobTest {
 protected:
  // A PDEV of the model for a paper and orientation, with the GDIINFO it reports.
  PsPdev* EnableFor(short paper, short orientation, GDIINFO* gdiinfo = nullptr) {
    std::vector<BYTE> dm = Devmode();
    auto* d = reinterpret_cast<DEVMODEW*>(dm.data());
    d->dmFields |= DM_PAPERSIZE | DM_ORIENTATION;
    d->dmPaperSize = paper;
    d->dmOrientation = orientation;
    ULONG caps[80] = {};
    PsPdev* pdev = Enable(d, caps, sizeof caps);
    if (pdev != nullptr) {
      pdev->hCoreModule = core_;
      surface_.dhpdev = reinterpret_cast<DHPDEV>(pdev);
    }
    if (gdiinfo != nullptr) std::memcpy(gdiinfo, caps, sizeof *gdiinfo);
    return pdev;
  }
  void Fill(PsPdev* pdev, const RECTL& r) {
    const COLORREF black = 0;
    EmitSolidColor(pdev, &black);
    EmitRectangle(pdev, &r, FALSE);
    EmitFillOperator(pdev, FP_WINDINGMODE);
  }
  std::string TakeJob() {
    std::string bytes = PortBytes();
    std::filesystem::remove(root_.path() + "/spooler/ports/TEST1.prn");  // the port appends each job
    const size_t at = bytes.find("%!PS-Adobe-3.0");
    return at == std::string::npos ? bytes : bytes.substr(at);
  }
};

// The bounding box of the dark pixels of a page: left, top, right, bottom (exclusive).
std::vector<int> DarkBox(const gs::Raster& r) {
  int l = r.width, t = r.height, rt = -1, b = -1;
  for (int y = 0; y < r.height; ++y)
    for (int x = 0; x < r.width; ++x)
      if (r.Gray(x, y) < 128) {
        l = std::min(l, x);
        t = std::min(t, y);
        rt = std::max(rt, x);
        b = std::max(b, y);
      }
  return {l, t, rt + 1, b + 1};
}

TEST_F(DscCoreJob, APaperChangeGoesWithItsOwnPageAndEachPageHasItsMedia) {
  PsPdev* letter = EnableFor(DMPAPER_LETTER, DMORIENT_PORTRAIT);
  ASSERT_NE(letter, nullptr);
  ASSERT_TRUE(PsStartDoc(Surface(), const_cast<LPWSTR>(u"Media"), 1));
  ASSERT_TRUE(PsStartPage(Surface()));
  Fill(letter, RECTL{0, 0, 600, 600});
  ASSERT_TRUE(PsSendPage(Surface()));
  // The application changes the paper between pages (ResetDC): a new PDEV takes the
  // job on; the third page keeps the paper of the second.
  PsPdev* legal = EnableFor(DMPAPER_LEGAL, DMORIENT_PORTRAIT);
  ASSERT_NE(legal, nullptr);
  ASSERT_TRUE(PsResetPDEV(reinterpret_cast<DHPDEV>(letter), reinterpret_cast<DHPDEV>(legal)));
  Disable(letter);
  ASSERT_TRUE(PsStartDoc(Surface(), const_cast<LPWSTR>(u"Media"), 1));
  for (int page = 2; page <= 3; ++page) {
    ASSERT_TRUE(PsStartPage(Surface()));
    Fill(legal, RECTL{0, 0, 600, 600});
    ASSERT_TRUE(PsSendPage(Surface()));
  }
  ASSERT_TRUE(PsEndDoc(Surface(), 0));
  const std::string job = TakeJob();

  const dsctest::Document d = dsctest::ReadDsc(job);
  EXPECT_TRUE(d.Clean()) << d.Describe();
  ASSERT_EQ(d.pages.size(), 3u);
  EXPECT_EQ(d.pages[1].label, "2 2");
  EXPECT_EQ(job.find("%%EndSetup"), job.rfind("%%EndSetup")) << "the setup ends once";
  // The legal paper is requested inside the second page's page setup, after its
  // %%Page:; the third page asks for nothing.
  const size_t page2 = job.find("%%Page: 2 2\n"), page3 = job.find("%%Page: 3 3\n");
  ASSERT_NE(page2, std::string::npos);
  ASSERT_NE(page3, std::string::npos);
  const size_t legalSize = job.find("%%BeginFeature: *PageSize Legal\n");
  ASSERT_NE(legalSize, std::string::npos);
  EXPECT_GT(legalSize, job.find("%%BeginPageSetup\n", page2));
  EXPECT_LT(legalSize, job.find("%%EndPageSetup\n", page2));
  EXPECT_LT(legalSize, page3);
  EXPECT_EQ(job.find("%%BeginFeature: *PageSize", page3), std::string::npos);

  gs::Options options;
  options.device = gs::Device::Mono;
  options.resolution = 18;
  options.fixedMedia = false;  // each page takes the media its job asks for
  const gs::Result r = gs::Run(job, options);
  EXPECT_TRUE(r.Clean()) << r.Describe();
  ASSERT_EQ(r.rasters.size(), 3u);
  const int sizes[3][2] = {{153, 198}, {153, 252}, {153, 252}};  // Letter, Legal, Legal at 18 dpi
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(r.rasters[i].width, sizes[i][0]) << "page " << i + 1;
    EXPECT_EQ(r.rasters[i].height, sizes[i][1]) << "page " << i + 1;
  }
}

// GDIINFO's drawable size is the printable area of the model's paper table, and a
// page filled to it prints its printable area: inside the sheet, a margin on every
// side, within the job's bounding box.
TEST_F(DscCoreJob, TheDrawableSizeIsThePrintableAreaOnTheSheet) {
  struct Case {
    short paper, orientation;
    int width, height;  // the media in points
  };
  for (const Case& c : {Case{DMPAPER_LETTER, DMORIENT_PORTRAIT, 612, 792},
                        Case{DMPAPER_LETTER, DMORIENT_LANDSCAPE, 612, 792},
                        Case{DMPAPER_A4, DMORIENT_PORTRAIT, 595, 842}, Case{DMPAPER_A4, DMORIENT_LANDSCAPE, 595, 842}}) {
    SCOPED_TRACE(testing::Message() << "paper " << c.paper << " orientation " << c.orientation);
    GDIINFO gi{};
    PsPdev* pdev = EnableFor(c.paper, c.orientation, &gi);
    ASSERT_NE(pdev, nullptr);
    EXPECT_EQ(LONG(gi.ulHorzRes), pdev->pageGeometry[2]);
    EXPECT_EQ(LONG(gi.ulVertRes), pdev->pageGeometry[3]);
    ASSERT_TRUE(PsStartDoc(Surface(), const_cast<LPWSTR>(u"Area"), 1));
    ASSERT_TRUE(PsStartPage(Surface()));
    Fill(pdev, RECTL{0, 0, LONG(gi.ulHorzRes), LONG(gi.ulVertRes)});
    ASSERT_TRUE(PsSendPage(Surface()));
    ASSERT_TRUE(PsEndDoc(Surface(), 0));
    const std::string job = TakeJob();
    const dsctest::Document d = dsctest::ReadDsc(job);
    EXPECT_TRUE(d.Clean()) << d.Describe();
    ASSERT_TRUE(d.hasBoundingBox);

    gs::Options options;
    options.device = gs::Device::Mono;
    options.pageWidth = c.width;
    options.pageHeight = c.height;
    const gs::Result r = gs::Run(job, options);
    EXPECT_TRUE(r.Clean()) << r.Describe();
    ASSERT_EQ(r.rasters.size(), 1u);
    const std::vector<int> ink = DarkBox(r.rasters[0]);
    // At 72 dpi a pixel is a point; the raster counts from the top.
    const int box[4] = {d.box[0], c.height - d.box[3], d.box[2], c.height - d.box[1]};
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(ink[k], box[k], 1) << "edge " << k;
    EXPECT_GT(ink[0], 5);
    EXPECT_GT(ink[1], 5);
    EXPECT_LT(ink[2], c.width - 5) << "the right edge stays on the sheet";
    EXPECT_LT(ink[3], c.height - 5) << "the bottom edge stays on the sheet";
    TearDown();
    SetUp();
  }
}

}  // namespace
