// Vector paint as the printer renders it: drawings made through the core's paint
// entries with engine objects, framed as a page of a job, rendered by Ghostscript
// and checked at chosen pixels. One device unit is one point: the page is rendered
// at 72 dpi, so unit (u, v) is raster pixel (18 + u, 18 + v).
#include <gtest/gtest.h>

#include <qz/engine.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "GhostscriptRun.h"
#include "PaintTestSupport.h"
#include "PsFuncTable.h"
#include "PsResources.h"
#include "TempRoot.h"

namespace gs = qz::test::gs;
using qz::engine::Bitmap;
using qz::engine::Brush;
using qz::engine::Clip;
using qz::engine::Path;
using qz::engine::PointFix;
using qz::engine::Xlate;

namespace {

constexpr int kOrigin = 18;
constexpr MIX kCopyPen = 0x0D0D;
constexpr MIX kTransparent = 0x0B0D;

Path Rectangle(LONG l, LONG t, LONG r, LONG b) {
  Path p;
  p.MoveTo(PointFix(r, t)).LineTo(PointFix(l, t)).LineTo(PointFix(l, b)).LineTo(PointFix(r, b)).Close();
  return p;
}

// The same figure twice, both rectangles going round the same way: the inner one is
// a hole for the even-odd rule and filled for the winding rule.
Path Nested(LONG l, LONG t, LONG r, LONG b, LONG inset) {
  Path p;
  p.MoveTo(PointFix(l, t)).LineTo(PointFix(r, t)).LineTo(PointFix(r, b)).LineTo(PointFix(l, b)).Close();
  p.MoveTo(PointFix(l + inset, t + inset))
      .LineTo(PointFix(r - inset, t + inset))
      .LineTo(PointFix(r - inset, b - inset))
      .LineTo(PointFix(l + inset, b - inset))
      .Close();
  return p;
}

LINEATTRS Geometric(float width, ULONG join = JOIN_MITER, ULONG cap = ENDCAP_BUTT) {
  LINEATTRS la{};
  la.fl = LA_GEOMETRIC;
  la.iJoin = join;
  la.iEndCap = cap;
  la.elWidth.e = width;
  la.eMiterLimit = 10.0f;
  return la;
}

struct Probe {
  int u, v;
  bool dark;
  const char* what;
};

class VectorPaintRender : public painttest::PaintFixture {
 protected:
  // Renders what the drawing wrote as one page and checks the probes.
  void Check(const char* name, const std::function<void()>& draw, const std::vector<Probe>& probes) {
    // Each drawing is a job of its own: nothing the printer held before is known.
    ResetGraphicsState(pdev());
    pdev()->dwJobFlags &= ~(kJobFlagUtilsSent | kJobFlagPatternSent);
    Take();
    draw();
    const std::string drawing = Take();
    const std::string job = qz::test::JobProlog(modules_) + qz::test::PageStart() + drawing + qz::test::PageEnd() +
                            qz::test::JobTrailer();
    gs::Options o;
    o.device = gs::Device::Gray;
    gs::Result r = gs::Run(job, o);
    ASSERT_TRUE(r.Clean()) << name << "\n" << r.Describe() << "\n" << drawing;
    ASSERT_EQ(r.rasters.size(), 1u) << name;
    const gs::Raster& page = r.rasters[0];
    for (const Probe& p : probes) {
      const int g = page.Gray(kOrigin + p.u, kOrigin + p.v);
      if (p.dark)
        EXPECT_LT(g, 128) << name << ": " << p.what << " at " << p.u << "," << p.v << "\n" << drawing;
      else
        EXPECT_GE(g, 128) << name << ": " << p.what << " at " << p.u << "," << p.v << "\n" << drawing;
    }
    last_ = page;
  }

  qz::test::TempRoot root_;
  qz::test::PsResourceModules modules_;
  gs::Raster last_;
};

TEST_F(VectorPaintRender, StrokesKeepTheirWidthCapsAndDashes) {
  Brush black = Brush::Solid(0, 0);
  {
    Path line;
    line.MoveTo(PointFix(50, 100)).LineTo(PointFix(300, 100));
    LINEATTRS la = Geometric(8.0f);
    Check("a stroke's width", [&] {
      ASSERT_TRUE(PsStrokePath(surface(), line.get(), nullptr, nullptr, black.get(), nullptr, &la, kCopyPen));
    }, {{150, 97, true, "inside"}, {150, 102, true, "inside"}, {150, 93, false, "above"},
        {150, 107, false, "below"}, {45, 100, false, "before a butt end"}, {305, 100, false, "after it"}});
  }
  {
    Path line;
    line.MoveTo(PointFix(50, 100)).LineTo(PointFix(300, 100));
    LINEATTRS la = Geometric(8.0f, JOIN_ROUND, ENDCAP_SQUARE);
    Check("a square cap", [&] {
      ASSERT_TRUE(PsStrokePath(surface(), line.get(), nullptr, nullptr, black.get(), nullptr, &la, kCopyPen));
    }, {{47, 100, true, "the cap before the start"}, {303, 100, true, "the cap after the end"}});
  }
  {
    Path line;
    line.MoveTo(PointFix(40, 100)).LineTo(PointFix(200, 100));
    LINEATTRS la = Geometric(4.0f);
    FLOAT_LONG style[2];
    style[0].e = 10.0f;
    style[1].e = 10.0f;
    la.cstyle = 2;
    la.pstyle = style;
    Check("a dashed stroke", [&] {
      ASSERT_TRUE(PsStrokePath(surface(), line.get(), nullptr, nullptr, black.get(), nullptr, &la, kCopyPen));
    }, {{45, 100, true, "first dash"}, {55, 100, false, "first gap"}, {65, 100, true, "second dash"}});
  }
}

TEST_F(VectorPaintRender, FillsFollowTheirModeAndTheirCurves) {
  Brush black = Brush::Solid(0, 0);
  for (FLONG mode : {FLONG(FP_ALTERNATEMODE), FLONG(FP_WINDINGMODE)}) {
    Path p = Nested(50, 150, 250, 350, 50);
    const bool winding = mode == FP_WINDINGMODE;
    Check(winding ? "a winding fill" : "an even-odd fill", [&] {
      ASSERT_TRUE(PsFillPath(surface(), p.get(), nullptr, black.get(), nullptr, kCopyPen, mode));
    }, {{70, 250, true, "between the outlines"}, {150, 250, winding, "inside the inner outline"},
        {40, 250, false, "outside"}, {260, 250, false, "outside"}});
  }
  {
    Path curve;
    curve.MoveTo(PointFix(100, 400))
        .BezierTo(PointFix(100, 345), PointFix(200, 345), PointFix(200, 400))
        .BezierTo(PointFix(200, 455), PointFix(100, 455), PointFix(100, 400))
        .Close();
    Check("a filled curve", [&] {
      ASSERT_TRUE(PsFillPath(surface(), curve.get(), nullptr, black.get(), nullptr, kCopyPen, FP_ALTERNATEMODE));
    }, {{150, 400, true, "its middle"}, {150, 370, true, "near its top"}, {103, 360, false, "outside a corner"}});
  }
}

TEST_F(VectorPaintRender, ClipsBoundTheFill) {
  Brush black = Brush::Solid(0, 0);
  {
    Path big = Rectangle(280, 130, 420, 270);
    Clip clip = Clip::Rect(RECTL{300, 150, 400, 250});
    Check("a rectangular clip's edges", [&] {
      ASSERT_TRUE(PsFillPath(surface(), big.get(), clip.get(), black.get(), nullptr, kCopyPen, FP_ALTERNATEMODE));
    }, {{301, 200, true, "inside the left edge"}, {398, 200, true, "inside the right edge"},
        {297, 200, false, "outside the left edge"}, {402, 200, false, "outside the right edge"},
        {350, 147, false, "above"}, {350, 252, false, "below"}});
  }
  for (bool outline : {true, false}) {
    const RECTL rects[] = {{300, 300, 340, 340}, {360, 360, 400, 400}};
    Clip region = Clip::Region(rects);
    if (!outline) region.SetPathUnavailable();
    Path big = Rectangle(290, 290, 410, 410);
    Check(outline ? "a complex clip" : "a complex clip without its outline", [&] {
      ASSERT_TRUE(
          PsFillPath(surface(), big.get(), region.get(), black.get(), nullptr, kCopyPen, FP_ALTERNATEMODE));
    }, {{320, 320, true, "in the first rectangle"}, {380, 380, true, "in the second"},
        {350, 350, false, "between them"}, {380, 320, false, "beside them"}});
  }
}

TEST_F(VectorPaintRender, AHatchRepeatsFromTheBrushOrigin) {
  {
    // 72 dpi: lines 72 / 15 = 4 units apart, from the brush origin.
    Xlate colours = Xlate::Table({0xFFFFFF, 0x000000});
    Brush hatch = Brush::Pattern(PsRealizeBrush, nullptr, nullptr, nullptr, colours.get(), HS_HORIZONTAL);
    Path p = Rectangle(100, 100, 200, 140);
    POINTL origin{0, 1};
    Check("a horizontal hatch", [&] {
      ASSERT_TRUE(PsFillPath(surface(), p.get(), nullptr, hatch.get(), &origin, kTransparent, FP_ALTERNATEMODE));
    }, {{95, 113, false, "left of the figure"}});
    // Along a column the rows repeat every 4 units, with dark and light in each period.
    int darkInPeriod = 0;
    for (int v = 104; v < 136; ++v) {
      const bool dark = last_.Gray(kOrigin + 150, kOrigin + v) < 128;
      EXPECT_EQ(dark, last_.Gray(kOrigin + 150, kOrigin + v + 4) < 128) << "row " << v;
      if (v < 108 && dark) ++darkInPeriod;
    }
    EXPECT_GE(darkInPeriod, 1);
    EXPECT_LE(darkInPeriod, 2);
    EXPECT_LT(last_.Gray(kOrigin + 150, kOrigin + 113), 128) << "a line through the brush origin's rows";
  }
}

TEST_F(VectorPaintRender, PatternsKeepTheirPhase) {
  {
    // One black pixel in an 8 x 8 cell; the cell's top-left pixel lies on the origin.
    Bitmap bits(SIZEL{8, 8}, BMF_1BPP, BMF_TOPDOWN);
    for (int y = 0; y < 8; ++y) std::memset(static_cast<BYTE*>(bits.get()->pvScan0) + y * bits.get()->lDelta, 0xFF, 1);
    static_cast<BYTE*>(bits.get()->pvScan0)[0] = 0x7F;
    Xlate colours = Xlate::Table({0x000000, 0xFFFFFF});
    Brush brush = Brush::Pattern(PsRealizeBrush, nullptr, bits.get(), nullptr, colours.get(), 8);
    Path p = Rectangle(40, 400, 120, 480);
    POINTL origin{3, 5};
    Check("a one-bit pattern's phase", [&] {
      ASSERT_TRUE(PsFillPath(surface(), p.get(), nullptr, brush.get(), &origin, kCopyPen, FP_ALTERNATEMODE));
    }, {{43, 405, true, "on the origin's grid"}, {51, 413, true, "one cell on"}, {107, 461, true, "further on"},
        {44, 405, false, "right of it"}, {43, 406, false, "below it"}, {42, 404, false, "above left"}});
  }
  {
    // A three-colour 24-bit pattern goes the image road; its phase does not depend
    // on where the figure starts.
    Bitmap bits(SIZEL{3, 1}, BMF_24BPP, BMF_TOPDOWN);
    BYTE* row = static_cast<BYTE*>(bits.get()->pvScan0);
    const BYTE pixels[9] = {0, 0, 0, 0xFF, 0xFF, 0xFF, 0xC0, 0xC0, 0xC0};
    std::memcpy(row, pixels, 9);
    Xlate trivial = Xlate::Trivial();
    Brush brush = Brush::Pattern(PsRealizeBrush, nullptr, bits.get(), nullptr, trivial.get(), 8);
    Path a = Rectangle(200, 400, 260, 440);
    Path b = Rectangle(262, 400, 320, 440);
    POINTL origin{1, 0};
    Check("a many-colour pattern's phase", [&] {
      ASSERT_TRUE(PsFillPath(surface(), a.get(), nullptr, brush.get(), &origin, kCopyPen, FP_ALTERNATEMODE));
      ASSERT_TRUE(PsFillPath(surface(), b.get(), nullptr, brush.get(), &origin, kCopyPen, FP_ALTERNATEMODE));
    }, {{202, 420, true, "column 0 (x - 1 = 201 = 3 x 67)"}, {205, 420, true, "column 0 again"},
        {203, 420, false, "column 1"}, {204, 420, false, "column 2"}, {262, 420, true, "column 0 in the second"},
        {263, 420, false, "column 1 in the second"}, {265, 420, true, "column 0 again in the second"}});
  }
}

TEST_F(VectorPaintRender, LongDashedStrokesKeepTheirDashesAfterASplit) {
  // 2000 points one unit apart along four rows: the stroke is split once, after
  // 1500 points; the dashes go on after the split.
  Path p;
  const int rows = 4, perRow = 500;
  p.MoveTo(PointFix(20, 600));
  for (int i = 1; i < rows * perRow; ++i) {
    const int row = i / perRow, col = i % perRow;
    p.LineTo(PointFix(20 + (row % 2 ? perRow - 1 - col : col), 600 + 10 * row));
  }
  LINEATTRS la = Geometric(3.0f);
  FLOAT_LONG style[2];
  style[0].e = 8.0f;
  style[1].e = 8.0f;
  la.cstyle = 2;
  la.pstyle = style;
  Brush black = Brush::Solid(0, 0);
  Check("a long dashed stroke", [&] {
    ASSERT_TRUE(PsStrokePath(surface(), p.get(), nullptr, nullptr, black.get(), nullptr, &la, kCopyPen));
  }, {});
  // The last row lies after the split: about half of it is dash, half gap.
  const double share = last_.DarkShare(kOrigin + 40, kOrigin + 629, kOrigin + 480, kOrigin + 632);
  EXPECT_GT(share, 0.3);
  EXPECT_LT(share, 0.7);
}

}  // namespace
