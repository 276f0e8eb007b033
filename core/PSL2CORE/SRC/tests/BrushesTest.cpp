// Brushes: realisation and the operators of hatch and pattern fills.
#include <qz/engine.h>

#include <cstring>
#include <string>
#include <vector>

#include "PaintTestSupport.h"
#include "PsFuncTable.h"

namespace {

using qz::engine::Bitmap;
using qz::engine::Brush;
using qz::engine::Path;
using qz::engine::PointFix;
using qz::engine::Xlate;

constexpr MIX kCopyPen = 0x0D0D;
constexpr MIX kTransparent = 0x0B0D;  // copy pen over a transparent background

Path Rectangle(LONG l, LONG t, LONG r, LONG b) {
  Path p;
  p.MoveTo(PointFix(r, t)).LineTo(PointFix(l, t)).LineTo(PointFix(l, b)).LineTo(PointFix(r, b)).Close();
  return p;
}

// A pattern surface filled row by row (row 0 at the top).
std::unique_ptr<Bitmap> Pattern(LONG cx, LONG cy, ULONG format, const std::vector<std::vector<BYTE>>& rows,
                                FLONG flags = BMF_TOPDOWN) {
  auto b = std::make_unique<Bitmap>(SIZEL{cx, cy}, format, flags);
  SURFOBJ* so = b->get();
  for (LONG y = 0; y < cy; ++y) {
    BYTE* row = static_cast<BYTE*>(so->pvScan0) + static_cast<LONGLONG>(y) * so->lDelta;
    std::memcpy(row, rows[size_t(y)].data(), rows[size_t(y)].size());
  }
  return b;
}

std::vector<BYTE> Rgb24(std::initializer_list<COLORREF> pixels) {
  std::vector<BYTE> row;
  for (COLORREF c : pixels) {
    row.push_back(BYTE(c & 0xFF));
    row.push_back(BYTE((c >> 8) & 0xFF));
    row.push_back(BYTE((c >> 16) & 0xFF));
  }
  return row;
}

// What follows the clip that a pattern fill of a path opens.
std::string AfterClip(const std::string& out) {
  const size_t at = out.find("gs\neoclip\n");
  return at == std::string::npos ? std::string("<no clip in: ") + out + ">" : out.substr(at + 10);
}

class Brushes : public painttest::PaintFixture {
 protected:
  std::string FillRect(BRUSHOBJ* brush, POINTL* origin, MIX mix = kCopyPen, FLONG mode = FP_ALTERNATEMODE) {
    Path p = Rectangle(10, 20, 110, 70);
    EXPECT_TRUE(PsFillPath(surface(), p.get(), nullptr, brush, origin, mix, mode));
    return Take();
  }
};

TEST_F(Brushes, CrossHatchAt600DpiIsTwoRunsOfLinesInOneLevel) {
  pdev()->wResolution = 600;
  Xlate colours = Xlate::Table({0xFFFFFF, 0x000000});  // background, hatch
  Brush hatch = Brush::Pattern(PsRealizeBrush, nullptr, nullptr, nullptr, colours.get(), HS_CROSS);
  std::string out = FillRect(hatch.get(), nullptr);
  const std::string head = "n\n100 50 10 20 B\ncp\n0 g\ngs\n1 g\ne\ngr\n";
  ASSERT_EQ(out.substr(0, head.size()), head);
  EXPECT_NE(out.find("%%BeginResource: procset WinNT_Hatch_Patterns"), std::string::npos);
  const std::string tail = "gs\neoclip n 0.574 sl\n40 120 0 0 2 htxh 40 80 0 0 3 htxv gr\n";
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);

  // The second fill finds the procedures sent; a transparent background is not
  // painted; the winding rule clips with "clip".
  out = FillRect(hatch.get(), nullptr, kTransparent, FP_WINDINGMODE);
  EXPECT_EQ(out, "n\n100 50 10 20 B\ncp\ngs\nclip n 0.574 sl\n40 120 0 0 2 htxh 40 80 0 0 3 htxv gr\n");
}

TEST_F(Brushes, HatchLinesFollowTheBrushOrigin) {
  pdev()->wResolution = 150;  // spacing 10
  Xlate colours = Xlate::Table({0xFFFFFF, 0x000000});
  struct Case {
    ULONG style;
    POINTL origin;
    const char* runs;
  } cases[] = {
      {HS_HORIZONTAL, {0, 0}, "10 110 10 20 6 htxh "},
      {HS_HORIZONTAL, {3, 7}, "10 110 3 17 6 htxh "},
      {HS_VERTICAL, {-4, 0}, "10 60 6 20 11 htxv "},
      {HS_BDIAGONAL, {0, 0}, "10 10 20 17 htxbd "},
      {HS_FDIAGONAL, {0, 0}, "10 10 80 17 htxfd "},
      {HS_DIAGCROSS, {0, 0}, "10 10 20 17 htxbd 10 10 80 17 htxfd "},
  };
  for (const Case& c : cases) {
    Brush hatch = Brush::Pattern(PsRealizeBrush, nullptr, nullptr, nullptr, colours.get(), c.style);
    POINTL origin = c.origin;
    const std::string out = FillRect(hatch.get(), &origin, kTransparent);
    const size_t at = out.find("0.574 sl\n");
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_EQ(out.substr(at + 9), std::string(c.runs) + "gr\n") << c.style;
  }
}

TEST_F(Brushes, OneBitPatternsKeepTheirPhasePixelByPixel) {
  Xlate colours = Xlate::Table({0x0000FF, 0xFFFFFF});  // 0 bits red, 1 bits white
  struct Case {
    LONG cx, cy;
    std::vector<std::vector<BYTE>> rows;
    POINTL origin;
    const char* mask;
  } cases[] = {
      // The pattern's top-left pixel lies on the brush origin.
      {8, 2, {{0x80}, {0x01}}, {3, 0}, "1020"},
      {8, 2, {{0x80}, {0x01}}, {0, 1}, "0180"},
      {8, 2, {{0x80}, {0x01}}, {-3, 0}, "0408"},
      // Two bytes a row: the turn crosses the byte boundary.
      {16, 1, {{0x80, 0x01}}, {9, 0}, "00C0"},
      // Widths that are not a multiple of 8 turn within their own width.
      {5, 1, {{0x80}}, {2, 0}, "20"},
      {5, 1, {{0x88}}, {1, 0}, "C0"},
      {12, 1, {{0xF0, 0x10}}, {4, 0}, "1F00"},
  };
  for (const Case& c : cases) {
    auto bits = Pattern(c.cx, c.cy, BMF_1BPP, c.rows);
    Brush brush = Brush::Pattern(PsRealizeBrush, nullptr, bits->get(), nullptr, colours.get(), 8);
    POINTL origin = c.origin;
    const std::string out = AfterClip(FillRect(brush.get(), &origin));
    const std::string expected = "10 71 101 -51 [1 0 0 false] [1 1 1 false] " + std::to_string(c.cx) + " " +
                                 std::to_string(c.cy) + " false <" + c.mask + "> prf\ngr\n";
    EXPECT_EQ(out, expected) << c.cx << "x" << c.cy << " origin " << c.origin.x << "," << c.origin.y;
  }
}

TEST_F(Brushes, PatternProcedureSetsAreSentOncePerJobFlag) {
  Xlate colours = Xlate::Table({0x000000, 0xFFFFFF});
  auto bits = Pattern(8, 1, BMF_1BPP, {{0xAA}});
  Brush brush = Brush::Pattern(PsRealizeBrush, nullptr, bits->get(), nullptr, colours.get(), 8);
  std::string out = FillRect(brush.get(), nullptr);
  EXPECT_NE(out.find("%%BeginResource: procset QJX_WinNT_Utils"), std::string::npos);
  EXPECT_NE(out.find("%%BeginResource: procset QJX_WinNT_Pattern"), std::string::npos);
  EXPECT_EQ(pdev()->dwJobFlags & (kJobFlagUtilsSent | kJobFlagPatternSent), kJobFlagUtilsSent | kJobFlagPatternSent);
  out = FillRect(brush.get(), nullptr);
  EXPECT_EQ(out.find("%%BeginResource"), std::string::npos);
  EXPECT_EQ(brush.RealizeCalls(), 1);
}

TEST_F(Brushes, TwentyFourBitPatternsTakeTheMaskRoadWithTwoColours) {
  const COLORREF red = 0x0000FF, blue = 0xFF0000, green = 0x00FF00;
  Xlate trivial = Xlate::Trivial();
  auto two = Pattern(2, 2, BMF_24BPP, {Rgb24({red, blue}), Rgb24({blue, blue})});
  Brush twoBrush = Brush::Pattern(PsRealizeBrush, nullptr, two->get(), nullptr, trivial.get(), 8);
  // 1 bits are the first colour seen (red), painted as the background; the second
  // colour is painted where the mask is 0.
  EXPECT_EQ(AfterClip(FillRect(twoBrush.get(), nullptr)),
            "10 71 101 -51 [0 0 1 false] [1 0 0 false] 2 2 false <8000> prf\ngr\n");

  auto threeB = Pattern(3, 1, BMF_24BPP, {Rgb24({red, green, blue})});
  Brush threeBrush = Brush::Pattern(PsRealizeBrush, nullptr, threeB->get(), nullptr, trivial.get(), 8);
  const std::string out = FillRect(threeBrush.get(), nullptr);
  EXPECT_EQ(out.find("prf"), std::string::npos);
  EXPECT_NE(out.find(">{colspA setcolorspace\n<</ImageType 1 /Width 3 /Height 1 /BitsPerComponent 8\n"),
            std::string::npos)
      << out;
  const std::string tail = "10 20 111 71 3 1 true true pbf\n";
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
}

TEST_F(Brushes, DirectColourPatternsAreStoredAsTopDownDeviceColours) {
  // A 16-bit 5-6-5 pattern, translated to the device's RGB colours.
  HPALETTE src = EngCreatePalette(PAL_BITFIELDS, 0, nullptr, 0xF800, 0x07E0, 0x001F);
  HPALETTE dst = EngCreatePalette(PAL_RGB, 0, nullptr, 0, 0, 0);
  auto xlate = Xlate::Between(src, dst);
  ASSERT_TRUE(xlate.has_value());
  std::vector<BYTE> top = {0x00, 0xF8, 0x1F, 0x00};  // red, blue
  std::vector<BYTE> bottom = {0xE0, 0x07, 0xFF, 0xFF};  // green, white
  auto bits = Pattern(2, 2, BMF_16BPP, {top, bottom}, 0);  // bottom-up surface
  Brush brush = Brush::Pattern(PsRealizeBrush, nullptr, bits->get(), nullptr, xlate->get(), 8);
  const auto* rb = static_cast<const RealizedBrush*>(BRUSHOBJ_pvGetRbrush(brush.get()));
  ASSERT_NE(rb, nullptr);
  EXPECT_EQ(rb->iFormat, ULONG(BMF_24BPP));
  EXPECT_TRUE(rb->fjBitmap & BMF_TOPDOWN);
  EXPECT_EQ(rb->cx, 2);
  const BYTE* row0 = BrushBits(rb);
  const BYTE* row1 = row0 + BrushRowBytes(2, 24);
  EXPECT_EQ(std::vector<BYTE>(row0, row0 + 6), Rgb24({0x0000FF, 0xFF0000}));
  EXPECT_EQ(std::vector<BYTE>(row1, row1 + 6), Rgb24({0x00FF00, 0xFFFFFF}));
  EngDeletePalette(src);
  EngDeletePalette(dst);
}

TEST_F(Brushes, PaletteIndicesStayInsideThePalette) {
  // A table shorter than the pattern's indices: the rest come from the translation,
  // and an index it cannot translate is black.
  Xlate shortTable = Xlate::Table({0xFFFFFF, 0x00FF00});
  auto bits = Pattern(4, 1, BMF_4BPP, {{0x01, 0x5F}});
  Brush brush = Brush::Pattern(PsRealizeBrush, nullptr, bits->get(), nullptr, shortTable.get(), 8);
  const auto* rb = static_cast<const RealizedBrush*>(BRUSHOBJ_pvGetRbrush(brush.get()));
  ASSERT_NE(rb, nullptr);
  ASSERT_EQ(rb->cPalette, 16u);
  EXPECT_EQ(BrushPalette(rb)[1], 0x00FF00u);
  EXPECT_EQ(BrushPalette(rb)[15], 0u);
  // Without a table the translation gives every colour.
  Xlate trivial = Xlate::Trivial();
  auto one = Pattern(8, 1, BMF_1BPP, {{0x0F}});
  Brush oneBrush = Brush::Pattern(PsRealizeBrush, nullptr, one->get(), nullptr, trivial.get(), 8);
  rb = static_cast<const RealizedBrush*>(BRUSHOBJ_pvGetRbrush(oneBrush.get()));
  ASSERT_NE(rb, nullptr);
  ASSERT_EQ(rb->cPalette, 2u);
  EXPECT_EQ(BrushPalette(rb)[1], 1u);

  // The many-colour image of the 4-bit pattern (white, green, black, black) in
  // grey; its cell starts at the figure's left edge, x = 10, which shows column 2.
  const std::string out = FillRect(brush.get(), nullptr);
  EXPECT_NE(out.find("<0000FF96>{colspA"), std::string::npos) << out;
}

TEST_F(Brushes, RealisationRefusesWhatItCannotHold) {
  Xlate trivial = Xlate::Trivial();
  Brush noPattern = Brush::Pattern(PsRealizeBrush, nullptr, nullptr, nullptr, trivial.get(), 8);
  EXPECT_EQ(BRUSHOBJ_pvGetRbrush(noPattern.get()), nullptr);
  Bitmap rle(SIZEL{8, 8}, BMF_8RLE, BMF_TOPDOWN);
  if (rle.get() != nullptr) {
    Brush b = Brush::Pattern(PsRealizeBrush, nullptr, rle.get(), nullptr, trivial.get(), 8);
    EXPECT_EQ(BRUSHOBJ_pvGetRbrush(b.get()), nullptr);
  }
  // A fill with a brush that cannot be realised fails, so the engine draws it.
  Path p = Rectangle(0, 0, 10, 10);
  EXPECT_FALSE(PsFillPath(surface(), p.get(), nullptr, noPattern.get(), nullptr, kCopyPen, FP_ALTERNATEMODE));
}

TEST_F(Brushes, ARectangleFillWithASolidBrushWritesItsRectangle) {
  Brush black = Brush::Solid(0, 0);
  const RECTL r{10, 20, 30, 40};
  ASSERT_TRUE(FillRectWithBrush(pdev(), surface(), &r, black.get(), nullptr, 0xF0F0, FALSE));
  EXPECT_EQ(Take(), "n\n19 19 10 20 B\n0 g\nf\n");
}

}  // namespace
