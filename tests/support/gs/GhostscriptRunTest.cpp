// The Ghostscript harness itself: what it reports for jobs whose outcome is known.
#include "GhostscriptRun.h"

#include <gtest/gtest.h>

namespace gs = qz::test::gs;

// Clean expects the depths of an idle interpreter: three dictionaries (systemdict, globaldict,
// userdict) and an empty operand stack. The job leaves both alone, and each showpage counts as one
// page.
TEST(GhostscriptRun, CleanJobReportsBalancedStacksAndPages) {
  gs::Result r = gs::Run("%!PS\nshowpage\nshowpage\n");
  EXPECT_TRUE(r.Clean()) << r.Describe();
  EXPECT_EQ(r.pages, 2);
}

// The interpreter itself exits with 0 here, so Clean has to fail on the depths alone: begin takes
// the dictionaries from 3 to 4, and showpage uses no operands, which leaves 1 and 2 behind.
TEST(GhostscriptRun, StacksLeftBehindAreCounted) {
  gs::Result r = gs::Run("%!PS\nuserdict begin 1 2 showpage\n");
  EXPECT_EQ(r.exitStatus, 0) << r.Describe();
  EXPECT_EQ(r.dictDepth, 4);
  EXPECT_EQ(r.operandDepth, 2);
  EXPECT_FALSE(r.Clean());
}

TEST(GhostscriptRun, ErrorsAreReported) {
  gs::Result r = gs::Run("%!PS\nqz_no_such_name\nshowpage\n");
  EXPECT_NE(r.exitStatus, 0);
  ASSERT_FALSE(r.errors.empty()) << r.Describe();
  EXPECT_NE(r.errors[0].find("undefined"), std::string::npos);
  EXPECT_FALSE(r.Clean());
}

TEST(GhostscriptRun, RastersComeBackPerPage) {
  gs::Options o;
  o.device = gs::Device::Gray;
  o.pageWidth = 100;
  o.pageHeight = 50;
  // A black square at the bottom left, in PostScript's y-up space.
  gs::Result r = gs::Run("%!PS\n0 setgray 10 10 20 20 rectfill showpage 0.5 setgray 0 0 100 50 rectfill showpage\n", o);
  ASSERT_TRUE(r.Clean()) << r.Describe();
  ASSERT_EQ(r.rasters.size(), 2u);
  const gs::Raster& p = r.rasters[0];
  EXPECT_EQ(p.width, 100);
  EXPECT_EQ(p.height, 50);
  // At 72 dpi a point is a pixel, so y 10 to 30 from the bottom of a 50-row page becomes rows 20
  // to 39 from the top. DarkShare's exclusive ends make its rectangle below exactly the square.
  EXPECT_EQ(p.Gray(15, 35), 0);     // inside the square (row 0 is the top)
  EXPECT_EQ(p.Gray(15, 5), 255);    // above it
  EXPECT_NEAR(p.DarkShare(10, 20, 30, 40), 1.0, 1e-9);
  // Half of 255 is 127.5, so the tolerance allows either rounding.
  EXPECT_NEAR(r.rasters[1].Gray(50, 25), 127, 2);

  o.device = gs::Device::Rgb;
  r = gs::Run("%!PS\n1 0 0 setrgbcolor 0 0 100 50 rectfill showpage\n", o);
  ASSERT_EQ(r.rasters.size(), 1u);
  EXPECT_EQ(r.rasters[0].At(3, 3, 0), 255);
  EXPECT_EQ(r.rasters[0].At(3, 3, 1), 0);

  o.device = gs::Device::Mono;
  r = gs::Run("%!PS\n0 setgray 0 0 50 50 rectfill showpage\n", o);
  ASSERT_EQ(r.rasters.size(), 1u);
  EXPECT_EQ(r.rasters[0].Gray(10, 10), 0);
  EXPECT_EQ(r.rasters[0].Gray(80, 10), 255);
}

TEST(GhostscriptRun, TextDeviceGivesTheShownText) {
  gs::Options o;
  o.device = gs::Device::Text;
  gs::Result r = gs::Run("%!PS\n/Helvetica findfont 12 scalefont setfont 72 700 moveto (Hello harness) show showpage\n", o);
  ASSERT_TRUE(r.Clean()) << r.Describe();
  EXPECT_NE(r.text.find("Hello harness"), std::string::npos) << r.text;
}

TEST(GhostscriptRun, NetpbmReaderRefusesDamagedFiles) {
  gs::Raster r;
  EXPECT_TRUE(gs::ReadNetpbm(std::string("P5 2 1 255\n\x01\x02", 13), &r));
  EXPECT_EQ(r.At(1, 0), 2);
  EXPECT_FALSE(gs::ReadNetpbm("", &r));
  EXPECT_FALSE(gs::ReadNetpbm("P5 2 1 255\n\x01", &r));           // data cut short
  EXPECT_FALSE(gs::ReadNetpbm("P5 2", &r));                       // header cut short
  // The four bytes are all that two such samples need, so only the maximum value can cause the
  // refusal.
  EXPECT_FALSE(gs::ReadNetpbm("P5 2 1 65535\n\x01\x02\x03\x04", &r));  // 16-bit samples
  EXPECT_FALSE(gs::ReadNetpbm("P3 1 1 255\n0 0 0\n", &r));        // plain text form
  EXPECT_FALSE(gs::ReadNetpbm("P5 0 1 255\n", &r));
  // Nine pixels take two bytes a row: the top bit of 0x80 makes pixel 0 black, and pixel 8 is the
  // clear top bit of the second byte. The explicit length keeps that zero byte, which a plain
  // literal would drop.
  EXPECT_TRUE(gs::ReadNetpbm(std::string("P4\n# c\n9 1\n\x80\x00", 13), &r));
  EXPECT_EQ(r.At(0, 0), 0);
  EXPECT_EQ(r.At(8, 0), 255);
}
