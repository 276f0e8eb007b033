// The procedures that pages call draw what they are meant to, checked on the
// rendered raster. Pages are rendered at 72 dpi with one unit per pixel; the
// imageable area starts at pixel (18, 18).
#include <gtest/gtest.h>

#include <cmath>

#include "GhostscriptRun.h"
#include "OverlayDocument.h"
#include "PsResources.h"
#include "TempRoot.h"

namespace gs = qz::test::gs;
using qz::test::FormatPs;
using qz::test::JobProlog;
using qz::test::JobTrailer;
using qz::test::PageEnd;
using qz::test::PageStart;

namespace {

constexpr int kOrigin = 18;  // pixel of the imageable area's top left corner

class PageDraw : public qz::test::MachineTest {
 protected:
  std::string Res(int id) { return modules_.Text(id); }
  // One page of a job: the drawing in device units, between the page set-up and its end.
  std::string Job(const std::string& drawing, const std::string& placement = "0 100 0 0 0 18 18 612 792 576 756") {
    return JobProlog(modules_) + PageStart(placement) + drawing + PageEnd() + JobTrailer();
  }
  gs::Result Render(const std::string& job, gs::Device device = gs::Device::Gray) {
    gs::Options o;
    o.device = device;
    return gs::Run(job, o);
  }
  // Gray level at a point of the imageable area.
  static int At(const gs::Raster& r, int u, int v) { return r.Gray(kOrigin + u, kOrigin + v); }
  static double Dark(const gs::Raster& r, int u0, int v0, int u1, int v1) {
    return r.DarkShare(kOrigin + u0, kOrigin + v0, kOrigin + u1, kOrigin + v1);
  }
  qz::test::PsResourceModules modules_;
};

TEST_F(PageDraw, PagePlacementFollowsOrientationMirrorAndRotation) {
  struct Case {
    const char* name;
    const char* placement;
    int darkX, darkY;    // raster pixels that the 100 x 50 box at the origin covers
    int whiteX, whiteY;  // and ones it must not
  } cases[] = {
      {"portrait", "0 100 0 0 0 18 18 612 792 576 756", 60, 40, 130, 40},
      {"portrait mirrored", "0 100 0 1 0 18 18 612 792 576 756", 550, 40, 480, 40},
      {"portrait turned", "0 100 180 0 0 18 18 612 792 576 756", 550, 750, 60, 40},
      {"landscape", "0 100 0 0 1 18 18 792 612 756 576", 40, 720, 40, 650},
      {"half size, centred", "1 50 0 0 0 18 18 612 792 576 756", 190, 230, 160, 230},
  };
  for (const auto& c : cases) {
    gs::Result r = Render(Job("n 100 50 0 0 B cp 0 g f\n", c.placement));
    ASSERT_TRUE(r.Clean()) << c.name << "\n" << r.Describe();
    ASSERT_EQ(r.rasters.size(), 1u) << c.name;
    const gs::Raster& p = r.rasters[0];
    EXPECT_EQ(p.Gray(c.darkX, c.darkY), 0) << c.name;
    EXPECT_EQ(p.Gray(c.whiteX, c.whiteY), 255) << c.name;
    EXPECT_EQ(p.Gray(5, 5), 255) << c.name << ": the page starts white";
  }
}

TEST_F(PageDraw, PagesEndWithTheirOwnSetUpAndBalancedStacks) {
  std::string job = JobProlog(modules_);
  for (int page = 0; page < 2; ++page) job += PageStart() + "n 10 10 0 0 B cp 0 g f\n" + PageEnd();
  job += JobTrailer();
  gs::Result r = Render(job);
  ASSERT_TRUE(r.Clean()) << r.Describe();
  EXPECT_EQ(r.pages, 2);
  ASSERT_EQ(r.rasters.size(), 2u);
  for (const auto& p : r.rasters) EXPECT_EQ(At(p, 5, 5), 0);
}

TEST_F(PageDraw, PageDeviceRequestsKeepThePageSetUpWhenAsked) {
  // With Acrobat on, a page-size request mid-page sets the page up again; the
  // box still lands in the imageable area, not at the bottom left of the page.
  gs::Result r = Render(Job("\n/Acrobat true def\n<< /PageSize [612 792] >> setpagedevice\nn 100 50 0 0 B cp 0 g f\n"));
  ASSERT_TRUE(r.Clean()) << r.Describe();
  ASSERT_EQ(r.rasters.size(), 1u);
  EXPECT_EQ(At(r.rasters[0], 40, 20), 0);
  EXPECT_EQ(r.rasters[0].Gray(40, 780), 255);
  EXPECT_EQ(r.pages, 1);
}

TEST_F(PageDraw, EpsOutputLeavesTheInPageMarkInsteadOfShowingThePage) {
  std::string job = Res(2) + "end\nQJX_EPS_97 begin\nuserdict begin\n/EPS_HandShake true def\n" + PageStart() + "n 10 10 0 0 B cp 0 g f\n" +
                    PageEnd() + "end end\n";
  gs::Result r = Render(job, gs::Device::Null);
  EXPECT_EQ(r.exitStatus, 0) << r.Describe();
  EXPECT_EQ(r.pages, 0);
  EXPECT_EQ(r.operandDepth, 1);
  EXPECT_EQ(r.dictDepth, 3);
}

TEST_F(PageDraw, PathProceduresDrawTheirFigures) {
  std::string drawing = Res(3) +
                        "0 g\n"
                        "n 10 10 M 40 Rx 20 Ry -40 Rx cp f\n"
                        "n 100 10 M 140 10 140 30 100 30 3 PP cp f\n"
                        "n 200 10 M 200 10 240 10 240 10 240 10 240 30 240 30 240 30 200 30 200 30 3 PC cp f\n"
                        "n 300 10 40 20 rp cp f\n"
                        "n 40 20 400 10 B cp f\n"
                        // even-odd against non-zero winding: a square inside a square
                        "n 0 100 M 100 Rx 100 Ry -100 Rx cp 25 125 M 50 Rx 50 Ry -50 Rx cp e\n"
                        "n 200 100 M 100 Rx 100 Ry -100 Rx cp 225 125 M 50 Rx 50 Ry -50 Rx cp f\n"
                        // clip: only the clipped box takes the fill
                        "gs n 40 20 400 120 CB n 0 0 576 756 rectfill gr\n";
  gs::Result r = Render(Job(drawing));
  ASSERT_TRUE(r.Clean()) << r.Describe();
  const gs::Raster& p = r.rasters.at(0);
  for (int x0 : {10, 100, 200, 300, 400}) {
    EXPECT_NEAR(Dark(p, x0 + 1, 11, x0 + 39, 29), 1.0, 1e-9) << x0;
    EXPECT_EQ(Dark(p, x0 + 1, 32, x0 + 39, 40), 0.0) << x0;
    EXPECT_EQ(Dark(p, x0 + 42, 11, x0 + 50, 29), 0.0) << x0;
  }
  EXPECT_EQ(At(p, 10, 110), 0);
  EXPECT_EQ(At(p, 50, 150), 255) << "even-odd leaves the inner square";
  EXPECT_EQ(At(p, 250, 150), 0) << "non-zero winding fills it";
  EXPECT_NEAR(Dark(p, 401, 121, 439, 139), 1.0, 1e-9);
  EXPECT_EQ(Dark(p, 360, 100, 399, 200), 0.0) << "nothing outside the clip";
  EXPECT_EQ(Dark(p, 401, 145, 439, 200), 0.0) << "nothing outside the clip";
}

TEST_F(PageDraw, NumberProceduresCompute) {
  std::string job = Res(1) + "end\nQJX_PS_97 begin\n" + Res(3) +
                    "1 32768 65536 mul _cv64 ==\n3 7 min == 3 7 max ==\n"
                    "0.5 60 lvsh == 0.95 90 lvsh == 0.75 70 cont == 0.5 90 cont ==\n"
                    "L2if ==\n3 #C userdict /#copies get ==\n"
                    "0.4 1.6 dsnap exch == ==\nend\n";
  gs::Result r = gs::Run(job);
  ASSERT_TRUE(r.Clean()) << r.Describe();
  EXPECT_EQ(r.output, "1.5\n3\n7\n0.6\n1\n0.8\n0.5\ntrue\n3\n0.0\n2.0\n");
}

TEST_F(PageDraw, ColoursFollowTheColourModel) {
  struct Case {
    const char* setup;
    const char* colour;
    int r, g, b;
  } cases[] = {
      {"0 select_cspace", "1 0 0 r", 77, 77, 77},  // gray from the job's weights
      {"0 select_cspace", "0.5 g", 128, 128, 128},
      {"1 select_cspace", "1 0 0 r", 255, 0, 0},
      {"1 select_cspace", "[0 0 1 false] aload pop sgco", 0, 0, 255},
      {"1 select_cspace", "[0.25 true] aload pop sgco", 64, 64, 64},
  };
  for (const auto& c : cases) {
    std::string drawing = Res(3) + c.setup + "\n" + c.colour + " n 0 0 50 50 rectfill\n";
    gs::Result r = Render(Job(drawing), gs::Device::Rgb);
    ASSERT_TRUE(r.Clean()) << c.colour << "\n" << r.Describe();
    const gs::Raster& p = r.rasters.at(0);
    EXPECT_NEAR(p.At(kOrigin + 20, kOrigin + 20, 0), c.r, 2) << c.setup << " " << c.colour;
    EXPECT_NEAR(p.At(kOrigin + 20, kOrigin + 20, 1), c.g, 2) << c.setup << " " << c.colour;
    EXPECT_NEAR(p.At(kOrigin + 20, kOrigin + 20, 2), c.b, 2) << c.setup << " " << c.colour;
  }
  // The calibrated model keeps red red.
  gs::Result r = Render(Job(Res(3) + "3 select_cspace 1 0 0 r n 0 0 50 50 rectfill\n"), gs::Device::Rgb);
  ASSERT_TRUE(r.Clean()) << r.Describe();
  const gs::Raster& p = r.rasters.at(0);
  EXPECT_GT(p.At(kOrigin + 20, kOrigin + 20, 0), 200);
  EXPECT_LT(p.At(kOrigin + 20, kOrigin + 20, 1), 80);
}

TEST_F(PageDraw, MaskPatternsPaintTheirCells) {
  // 8 x 8 cell: 1 bits (even columns) take the background, 0 bits the foreground.
  std::string cell = " 8 8 false <AAAAAAAAAAAAAAAA> prf\n";
  std::string drawing = Res(3) + Res(4) +
                        "0 select_cspace 0.5 g n 0 100 576 40 rectfill\n"
                        "16 140 80 -40 [0 0 0 false] [1 1 1 false]" + cell +
                        "112 140 80 -40 [0 0 0 false] null" + cell;
  gs::Result r = Render(Job(drawing));
  ASSERT_TRUE(r.Clean()) << r.Describe();
  const gs::Raster& p = r.rasters.at(0);
  for (int u = 20; u < 28; ++u) {
    EXPECT_EQ(At(p, u, 120), u % 2 ? 0 : 255) << "opaque, column " << u;
    EXPECT_NEAR(At(p, u + 96, 120), u % 2 ? 0 : 128, 1) << "transparent, column " << u;
  }
  EXPECT_NEAR(At(p, 100, 120), 128, 1) << "nothing between the two rectangles";
}

TEST_F(PageDraw, ImagePatternsTileTheirImage) {
  // A 2 x 2 RGB cell: red, green / blue, white; tiled from the figure's top left.
  std::string proc =
      "<FF000000FF000000FFFFFFFF>{colspABC setcolorspace\n<</ImageType 1 /Width 2 /Height 2 /BitsPerComponent 8\n"
      "/Interpolate false /ImageMatrix _i /DataSource _s /Decode [0 1 0 1 0 1]>> image}bind\n";
  std::string drawing = Res(3) + Res(4) + "1 select_cspace\n" + proc + "101 300 141 340 2 2 true false pbf\n" +
                        "n 200 300 M 40 Rx 40 Ry -40 Rx cp\n" + proc + "200 300 240 340 2 2 false true pbf\n";
  gs::Result r = Render(Job(drawing), gs::Device::Rgb);
  ASSERT_TRUE(r.Clean()) << r.Describe();
  const gs::Raster& p = r.rasters.at(0);
  auto rgb = [&](int u, int v) {
    return std::to_string(p.At(kOrigin + u, kOrigin + v, 0)) + "," + std::to_string(p.At(kOrigin + u, kOrigin + v, 1)) +
           "," + std::to_string(p.At(kOrigin + u, kOrigin + v, 2));
  };
  for (int base : {101, 200}) {
    EXPECT_EQ(rgb(base + 10, 310), "255,0,0") << base;
    EXPECT_EQ(rgb(base + 11, 310), "0,255,0") << base;
    EXPECT_EQ(rgb(base + 10, 311), "0,0,255") << base;
    EXPECT_EQ(rgb(base + 11, 311), "255,255,255") << base;
  }
  EXPECT_EQ(rgb(150, 310), "255,255,255") << "nothing outside the figures";
}

TEST_F(PageDraw, HatchesStrokeEveryLine) {
  std::string clip = "gs n 0 400 M 100 Rx 100 Ry -100 Rx cp clip n 1 sl 0 g\n";
  std::string drawing = Res(8) + clip + "10 100 0 400 10 htxh gr\n" +
                        "gs n 200 400 M 100 Rx 100 Ry -100 Rx cp clip n 1 sl 0 g 10 100 200 400 10 htxv gr\n" +
                        "gs 1 sl 0 g 10 400 550 10 htxbd gr\n" + "gs 1 sl 0 g 10 400 700 10 htxfd gr\n";
  gs::Result r = Render(Job(drawing));
  ASSERT_TRUE(r.Clean()) << r.Describe();
  const gs::Raster& p = r.rasters.at(0);
  for (int k = 0; k < 10; ++k) {
    // A line of width 1 on the unit grid darkens one of the two pixel rows it touches.
    EXPECT_GE(Dark(p, 5, 400 + 10 * k - 1, 95, 400 + 10 * k + 1), 0.5) << "horizontal " << k;
    EXPECT_EQ(Dark(p, 5, 400 + 10 * k + 4, 95, 400 + 10 * k + 6), 0.0) << "between horizontals " << k;
    EXPECT_GE(Dark(p, 200 + 10 * k - 1, 405, 200 + 10 * k + 1, 495), 0.5) << "vertical " << k;
    EXPECT_EQ(Dark(p, 200 + 10 * k + 4, 405, 200 + 10 * k + 6, 495), 0.0) << "between verticals " << k;
  }
  // htxbd: line k from (400, 550 + 10k) to (400 + 10k, 550); htxfd: from (400, 700 - 10k) to (400 + 10k, 700).
  EXPECT_EQ(At(p, 425, 575), 0);   // on line 5 of htxbd (x + y = 1000)
  EXPECT_EQ(At(p, 425, 580), 255);
  EXPECT_EQ(At(p, 425, 675), 0);   // on line 5 of htxfd (y - x = 250)
  EXPECT_EQ(At(p, 425, 670), 255);
}

TEST_F(PageDraw, FormsRepaintTheOverlayOnEveryPage) {
  // Small strings make the form's PostScript cross string boundaries; its own
  // showpage does not end the page.
  std::string overlay = "%!PS-Adobe-3.0\n0 setgray 300 300 100 100 rectfill\nshowpage\n";
  std::string forms = FormatPs(Res(13), {16, int(overlay.size() + 15) / 16 + 2, 0, 0, 612, 792});
  // The overlay travels as ASCII85 text, as the spool hook carries it.
  std::string carried;
  overlaydoc::Ascii85Writer text(&carried);
  text.Write(reinterpret_cast<const unsigned char*>(overlay.data()), overlay.size());
  text.Finish();
  std::string job = JobProlog(modules_) + forms + carried + "EndDoc\n% EOD_Marker_qjx_nt_ps_1997\n/in_form true def\n";
  for (int page = 0; page < 2; ++page) job += PageStart() + "doForm\nn 10 10 0 0 B cp 0 g f\n" + PageEnd();
  job += JobTrailer();
  gs::Result r = Render(job);
  ASSERT_TRUE(r.Clean()) << r.Describe();
  ASSERT_EQ(r.rasters.size(), 2u);
  for (const auto& p : r.rasters) {
    EXPECT_NEAR(p.DarkShare(302, 792 - 398, 398, 792 - 302), 1.0, 1e-9) << "the overlay, in default page space";
    EXPECT_EQ(p.Gray(290, 792 - 350), 255);
    EXPECT_EQ(At(p, 5, 5), 0) << "the page's own drawing";
  }
}

// An overlay is kept from the job, on both of its roads (a form drawn on every page,
// or its text sent with each page): what it does to the page device, its errors, its
// stop and quit, what it clears or leaves on the stacks end at most the overlay.
// Every page keeps its own drawing, the overlay's ink up to where it failed shows,
// and the job ends with the stacks as it began them.
TEST_F(PageDraw, FailingOverlaysLeaveEveryPageItsOwnDrawing) {
  const struct {
    const char* name;
    const char* line;  // between the overlay's two squares
    bool goesOn;       // the square after it is drawn
  } cases[] = {
      {"a page-device request", "<< /PageSize [595 842] /Duplex true >> setpagedevice", true},
      {"a Level 1 page size", "a4", true},
      {"an undefined name", "nosuchname", false},
      {"stop", "stop", false},
      {"quit", "quit", false},
      {"exitserver", "serverdict begin 0 exitserver", true},
      {"startjob", "true () startjob pop", true},
      {"the stacks cleared", "clear cleardictstack", true},
      {"more ends than begins", "end end end end end end end end", false},
      {"a division by zero", "1 0 div", false},
      {"its own data file closed", "currentfile closefile", false},
      {"showpage", "showpage", true},
      {"erasepage initgraphics", "erasepage initgraphics", true},
      {"unbalanced gsave, begin and mark", "gsave gsave userdict begin 10 dict begin mark 1 2", true},
  };
  const std::string before = "%!PS-Adobe-3.0\n0 setgray 100 600 100 100 rectfill\n",
                    after = "\n0 setgray 300 300 100 100 rectfill\n%%EOF\n";
  for (const auto& c : cases) {
    const std::string overlay = before + c.line + after;
    std::string carried;
    overlaydoc::Ascii85Writer text(&carried);
    text.Write(reinterpret_cast<const unsigned char*>(overlay.data()), overlay.size());
    text.Finish();
    for (const bool form : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (form ? ", as a form" : ", with each page"));
      std::string job = JobProlog(modules_);
      if (form)
        job += FormatPs(Res(13), {16, int(overlay.size() + 15) / 16 + 2, 0, 0, 612, 792}) + carried +
               "EndDoc\n% EOD_Marker_qjx_nt_ps_1997\n/in_form true def\n";
      for (int page = 0; page < 2; ++page)
        job += PageStart() + (form ? "doForm\n" : "/SVMACRO save def\ndoMacro\n" + carried + "SVMACRO restore\n") +
               "n 10 10 0 0 B cp 0 g f\n" + PageEnd();
      job += JobTrailer();
      gs::Result r = Render(job);
      ASSERT_TRUE(r.Clean()) << r.Describe();
      ASSERT_EQ(r.rasters.size(), 2u);
      for (const auto& p : r.rasters) {
        EXPECT_NEAR(p.DarkShare(102, 792 - 698, 198, 792 - 602), 1.0, 1e-9) << "the overlay before the line";
        EXPECT_NEAR(p.DarkShare(302, 792 - 398, 398, 792 - 302), c.goesOn ? 1.0 : 0.0, 1e-9)
            << "the overlay after the line";
        EXPECT_EQ(At(p, 5, 5), 0) << "the page's own drawing";
        EXPECT_EQ(p.Gray(250, 250), 255);
      }
    }
  }
}

TEST_F(PageDraw, EncodingVectorsNameTheRightGlyphs) {
  struct Case {
    const char* vector;
    int code;
    const char* glyph;
  } cases[] = {
      {"SIEURO", 0x80, "Euro"},        {"SIEURO", 0x90, "quotedblbase"}, {"SI", 0x80, "minus"},
      {"LATIN1", 0xE9, "eacute"},      {"LATIN1", 0x27, "quoteright"},   {"LATIN2", 0xA3, "Lslash"},
      {"LATIN2", 0x2D, "minus"},       {"ASCEURO", 0x80, "Euro"},        {"ASCEURO", 0x60, "quoteleft"},
      {"ASCCARON", 0x9E, "zcaron"},    {"STD", 0xE8, "Lslash"},          {"LATENC", 0x01, "acute"},
      {"LATENC", 0xFF, "ydieresis"},
  };
  for (const auto& c : cases) {
    // The code shown through the re-encoded font, and the glyph shown by name.
    char code[8];
    std::snprintf(code, sizeof code, "\\%03o", c.code);
    std::string job = Res(1) + "end\nQJX_PS_97 begin\nuserdict begin\n" + Res(7) + c.vector +
                      " /_QzFont /Helvetica reencode\n/_QzFont findfont 60 scalefont setfont 20 20 moveto (" + code +
                      ") show\n/Helvetica findfont 60 scalefont setfont 120 20 moveto /" + c.glyph +
                      " glyphshow\nshowpage end end\n";
    gs::Options o;
    o.device = gs::Device::Gray;
    o.pageWidth = 200;
    o.pageHeight = 100;
    gs::Result r = gs::Run(job, o);
    ASSERT_TRUE(r.Clean()) << c.vector << "\n" << r.Describe();
    const gs::Raster& p = r.rasters.at(0);
    EXPECT_GT(p.DarkShare(0, 0, 100, 100), 0.001) << c.vector << " " << c.glyph << " shows something";
    int differing = 0;
    for (int y = 0; y < 100; ++y)
      for (int x = 0; x < 100; ++x) differing += p.Gray(x, y) != p.Gray(x + 100, y);
    EXPECT_EQ(differing, 0) << c.vector << " code " << c.code << " is not " << c.glyph;
  }
  // Every vector: the code 0, then 256 names.
  gs::Result r = gs::Run(Res(1) + "[LATENC SIEURO SI LATIN1 LATIN2 ASCEURO ASCCARON STD]\n"
                         "{dup length =only ( ) print dup 0 get =only ( ) print 1 256 getinterval\n"
                         "true exch {type /nametype eq and} forall =} forall\n"
                         "10 array 3 EA dup 0 get =only ( ) print dup 3 get =only ( ) print 4 get ==\nend\n");
  ASSERT_TRUE(r.Clean()) << r.Describe();
  std::string expected;
  for (int i = 0; i < 8; ++i) expected += "257 0 true\n";
  EXPECT_EQ(r.output, expected + "G0 G3 null\n");
}

TEST_F(PageDraw, SpotFunctionsScreenInRangeAndSetTheHalftone) {
  for (int id = 50; id <= 63; ++id) {
    // Every value of the spot function lies in -1 .. 1.
    std::string probe =
        "/_QjxSpot load exec xcheck ==\n/lo 9 def /hi -9 def\n"
        "-1 0.125 1 {/y exch def -1 0.125 1 {y _QjxSpot exec dup lo lt {dup /lo exch def} if dup hi gt {dup /hi exch def} if pop} for} for\n"
        "lo -1 ge hi 1 le and ==\n";
    std::string guarded = "/DSC cdd def { ";
    std::string guardEnd = "}stopped { cdd DSC lt { QJX_PS_97 begin }\n{1 1 cdd DSC sub {pop end } for } ifelse } if \n";
    std::string job = Res(1) + "end\nQJX_PS_97 begin\nuserdict begin\n" + probe + guarded + Res(id) + guardEnd + guarded +
                      "600 10 div 450 10 div _QjxSpot setscreen\n" + guardEnd + guarded + FormatPs(Res(9), {600, 450, 600, 450}) +
                      guardEnd + "currenthalftone /Frequency get ==\n0.5 setgray 0 0 100 100 rectfill showpage end end\n";
    job.replace(job.find(probe), probe.size(), "");
    job.insert(job.find("600 10 div 450 10 div"), probe);
    gs::Options o;
    o.device = gs::Device::Mono;
    o.resolution = 300;
    o.pageWidth = 100;
    o.pageHeight = 100;
    gs::Result r = gs::Run(job, o);
    ASSERT_TRUE(r.Clean()) << id << "\n" << r.Describe();
    EXPECT_EQ(r.output, "true\ntrue\n60.0\n") << id;
    EXPECT_NEAR(r.rasters.at(0).DarkShare(0, 0, 400, 400), 0.5, 0.1) << "spot function " << id;
  }
}

TEST_F(PageDraw, ImagesReadTheirDataAndTheJobGoesOn) {
  // 2 x 2 8-bit gray image (black, white / white, black) as ASCII85, then as a
  // RunLength stream, each followed by more drawing.
  std::string a85 = "!<<'!~>";  // the bytes 00 FF FF 00 in ASCII85
  std::string rle = std::string("\x03\x00\xFF\xFF\x00\x80", 6);
  std::string drawing = Res(3) + Res(5) +
                        "\n/im_save save def\n100 100 translate 40 40 scale 2 2 8 false [0 1] 1 bi cGrey di\n" + a85 +
                        "\nei\nn 10 10 0 0 B cp 0 g f\n"
                        "\n/im_save save def\n200 100 translate 40 40 scale 2 2 8 false [0 1] 2 bi cGrey di\n" + rle +
                        "\nei\nn 10 10 20 0 B cp 0 g f\n";
  gs::Result r = Render(Job(drawing));
  ASSERT_TRUE(r.Clean()) << r.Describe();
  const gs::Raster& p = r.rasters.at(0);
  for (int x : {100, 200}) {
    EXPECT_EQ(At(p, x + 10, 110), 0) << x;
    EXPECT_EQ(At(p, x + 30, 110), 255) << x;
    EXPECT_EQ(At(p, x + 10, 130), 255) << x;
    EXPECT_EQ(At(p, x + 30, 130), 0) << x;
  }
  EXPECT_EQ(At(p, 5, 5), 0);
  EXPECT_EQ(At(p, 25, 5), 0);
}

TEST_F(PageDraw, ASubFileIsKeptInStringsOf16000Bytes) {
  // A sub-file: the data up to the marker, kept in strings of 16000 bytes.
  std::string job = Res(1) + "end\nQJX_PS_97 begin\nuserdict begin\n" + Res(5) + "_CreateSubFile\n" +
                    std::string(40000, 'x') + "%% EOD _CreateSubFile Kestvaldi Ltd 2006 def\n" +
                    "_SubFile length == _SubFile 2 get length ==\nend end\n";
  gs::Result s = gs::Run(job);
  ASSERT_TRUE(s.Clean()) << s.Describe();
  EXPECT_EQ(s.output, "3\n8000\n");
}

}  // namespace

// The watermark escape's outline pattern: an uncoloured pattern painted through the
// pattern colour space it sets up. DeviceRGB and DeviceGray carry it; a colour space
// named DeviceCIE does not exist, and the job would end at that line.
TEST_F(PageDraw, TheWatermarkPatternPaintsInTheColourSpacesTheEscapeSets) {
  const struct {
    const char* space;
    const char* colour;
  } cases[] = {{"RGB", "0 0 0"}, {"Gray", "0"}};
  for (const auto& c : cases) {
    std::string drawing = Res(3) + Res(21) + "[/Pattern /Device" + c.space + "] setcolorspace\n" + c.colour +
                          " mypattern setcolor n 0 0 100 100 rectfill\n";
    gs::Result r = Render(Job(drawing));
    ASSERT_TRUE(r.Clean()) << c.space << "\n" << r.Describe();
    const double dark = Dark(r.rasters.at(0), 0, 0, 100, 100);
    EXPECT_GT(dark, 0.05) << c.space << ": the pattern's marks";
    EXPECT_LT(dark, 0.95) << c.space << ": and its gaps";
  }
  gs::Result r = Render(Job(Res(3) + Res(21) + "[/Pattern /DeviceCIE] setcolorspace\n"));
  EXPECT_FALSE(r.Clean());
}
