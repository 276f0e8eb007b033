// Vector paint: the operators that clips, paths, strokes, fills and brushes write.
#include <qz/engine.h>

#include <string>
#include <vector>

#include "PaintTestSupport.h"
#include "PsFuncTable.h"

namespace {

using qz::engine::Brush;
using qz::engine::Clip;
using qz::engine::Path;
using qz::engine::PointFix;
using qz::engine::Xlate;

// A MIX carries the foreground mix in its low byte and the background mix in the byte above; both
// are R2_COPYPEN (13) here.
constexpr MIX kCopyPen = 0x0D0D;
// R2_NOP (11) in both bytes, which leaves the destination as it is.
constexpr MIX kNop = 0x0B0B;

// With fl at 0 the line is cosmetic and its width is the integer member of the elWidth union, so
// Geometric's float member must not be used here.
LINEATTRS Cosmetic(LONG width = 1) {
  LINEATTRS la{};
  la.fl = 0;
  la.elWidth.l = width;
  return la;
}

// LA_GEOMETRIC makes the float member of elWidth the valid one.
LINEATTRS Geometric(float width) {
  LINEATTRS la{};
  la.fl = LA_GEOMETRIC;
  la.iJoin = JOIN_MITER;
  la.iEndCap = ENDCAP_BUTT;
  la.elWidth.e = width;
  la.eMiterLimit = 10.0f;
  return la;
}

// The outline starts at the top right and runs left, so its first edge is horizontal. That order
// matters: these corners come out as one B operator, while OtherFiguresAreWrittenPointByPoint
// shows a figure with a vertical first edge written as single lines.
Path Rectangle(LONG l, LONG t, LONG r, LONG b) {
  Path p;
  p.MoveTo(PointFix(r, t)).LineTo(PointFix(l, t)).LineTo(PointFix(l, b)).LineTo(PointFix(r, b)).Close();
  return p;
}

size_t Count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

// Take() hands over what was written since the previous Take(), so each expectation covers just
// the calls between the two.
class VectorPaint : public painttest::PaintFixture {};

// ---------------------------------------------------------------- clips
TEST_F(VectorPaint, ClipsAreWrittenOnlyWhereTheyCutTheDrawing) {
  const RECTL draw{10, 10, 50, 50};
  {
    Clip trivial = Clip::Trivial(draw);
    // A clip that is trivial, null or larger than the drawing cuts nothing. FALSE tells the caller
    // that no gs was written, so no gr is owed.
    EXPECT_FALSE(BeginClip(pdev(), trivial.get(), nullptr, &draw));
    EXPECT_FALSE(BeginClip(pdev(), nullptr, nullptr, &draw));
    Clip around = Clip::Rect(RECTL{0, 0, 100, 100});
    EXPECT_FALSE(BeginClip(pdev(), around.get(), nullptr, &draw));
    EXPECT_EQ(Take(), "");
  }
  Clip smaller = Clip::Rect(RECTL{20, 30, 40, 45});
  RECTL written{};
  ASSERT_TRUE(BeginClip(pdev(), smaller.get(), &written, &draw));
  // The operands are width, height, left and top: 40 - 20 = 20 and 45 - 30 = 15, then 20 and 30.
  EXPECT_EQ(Take(), "gs\nn\n20 15 20 30 CB\n");
  EXPECT_EQ(written.left, 20);
  EXPECT_EQ(written.bottom, 45);
  // A BeginClip that returned TRUE has written a gs, and this call writes the matching gr.
  EXPECT_TRUE(RestoreGraphicsState(pdev(), TRUE));
  EXPECT_EQ(Take(), "gr\n");

  // Inside an application's path bracket no clip is written.
  pdev()->dwPageFlags |= kPageFlagPathOpen;
  // The same clip and drawing gave TRUE above, so the page flag alone accounts for the FALSE.
  EXPECT_FALSE(BeginClip(pdev(), smaller.get(), nullptr, &draw));
  EXPECT_EQ(Take(), "");
}

TEST_F(VectorPaint, AComplexClipIsItsOutlineThenEoclip) {
  const RECTL rects[] = {{0, 0, 10, 10}, {20, 20, 30, 30}};
  Clip region = Clip::Region(rects);
  ASSERT_EQ(region.get()->iDComplexity, DC_COMPLEX);
  RECTL written{};
  ASSERT_TRUE(BeginClip(pdev(), region.get(), &written, nullptr));
  EXPECT_EQ(Take(),
            "gs\nn\n0 0 M\n10 0 L\n10 10 L\n0 10 L\ncp\n20 20 M\n30 20 L\n30 30 L\n20 30 L\ncp\neoclip\n");
  // Bounds taken from the outline reach one past the rectangles' edge at 30. The same region set
  // from its rectangles, in the next test, reports 30.
  EXPECT_EQ(written.right, 31);
  EXPECT_EQ(written.bottom, 31);
  RestoreGraphicsState(pdev(), TRUE);
}

TEST_F(VectorPaint, AComplexClipWithoutOutlineIsSetFromItsRectangles) {
  const RECTL rects[] = {{0, 0, 10, 10}, {20, 20, 30, 30}};
  Clip region = Clip::Region(rects);
  region.SetPathUnavailable();
  // Preset to TRUE so that the check below proves BeginClip clears it.
  BOOL failed = TRUE;
  RECTL written{};
  ASSERT_TRUE(BeginClip(pdev(), region.get(), &written, nullptr, &failed));
  EXPECT_FALSE(failed);
  // Each rectangle becomes width, height, left, top and B, and a single eoclip closes the whole
  // set.
  EXPECT_EQ(Take(), "gs\nn\n10 10 0 0 B\ncp\n10 10 20 20 B\ncp\neoclip\n");
  EXPECT_EQ(written.right, 30);
  RestoreGraphicsState(pdev(), TRUE);
}

// ---------------------------------------------------------------- paths
TEST_F(VectorPaint, ARectanglePathIsWrittenWithTheRectangleOperator) {
  Path p = Rectangle(10, 20, 110, 70);
  Brush black = Brush::Solid(0, 0);
  Clip none = Clip::Trivial(RECTL{0, 0, 200, 200});
  ASSERT_TRUE(PsFillPath(surface(), p.get(), none.get(), black.get(), nullptr, kCopyPen, FP_ALTERNATEMODE));
  // The width is 110 - 10 = 100 and the height 70 - 20 = 50. In a fill the colour comes after the
  // path, and alternate mode ends in e where winding mode ends in f.
  EXPECT_EQ(Take(), "n\n100 50 10 20 B\ncp\n0 g\ne\n");
  // Non-zero winding and the colour cached.
  ASSERT_TRUE(PsFillPath(surface(), p.get(), none.get(), black.get(), nullptr, kCopyPen, FP_WINDINGMODE));
  EXPECT_EQ(Take(), "n\n100 50 10 20 B\ncp\nf\n");
}

TEST_F(VectorPaint, OtherFiguresAreWrittenPointByPoint) {
  Path p;
  p.MoveTo(PointFix(0, 0)).LineTo(PointFix(10, 0)).BezierTo(PointFix(20, 0), PointFix(20, 10), PointFix(10, 10));
  p.MoveTo(PointFix(-3, 5)).LineTo({ -1, 40 });  // negative coordinates keep their sign; 28.4 is floored
  ASSERT_TRUE(EmitPathObject(pdev(), p.get(), FALSE, nullptr, nullptr));
  // The raw 28.4 point {-1, 40} is -1/16 and 2.5, which floor to -1 and 2; cutting toward zero
  // would have written 0 for the first.
  EXPECT_EQ(Take(), "n\n0 0 M\n10 0 L\n20 0 20 10 10 10 c\n-3 5 M\n-1 2 L\n");
  // A four-point figure whose first edge is vertical goes point by point.
  Path q;
  q.MoveTo(PointFix(0, 0)).LineTo(PointFix(0, 10)).LineTo(PointFix(10, 10)).LineTo(PointFix(10, 0)).Close();
  ASSERT_TRUE(EmitPathObject(pdev(), q.get(), FALSE, nullptr, nullptr));
  EXPECT_EQ(Take(), "n\n0 0 M\n0 10 L\n10 10 L\n10 0 L\ncp\n");
}

TEST_F(VectorPaint, LongStrokesAreSplitEveryLimitsWorthOfPoints) {
  // The expected number of splits is (points - 1) / 1500 in whole numbers: 1500 points give 0,
  // 1501 give 1 and 4600 give 3.
  struct Case {
    int points;
    size_t splits;
  } cases[] = {{1499, 0}, {1500, 0}, {1501, 1}, {1600, 1}, {3001, 2}, {4600, 3}};
  for (const Case& c : cases) {
    Path p;
    p.MoveTo(PointFix(0, 0));
    // The points run in rows of 500, so no two are equal: point 499 is (499, 0) and point 500 is
    // (0, 1).
    for (int i = 1; i < c.points; ++i) p.LineTo(PointFix(i % 500, i / 500));
    // 700 does not divide 1500, so the limit falls inside a record, and the writer has to carry
    // its point count from one record to the next.
    p.SetBatchLimit(700);  // the engine hands the points out in several records
    LINEATTRS la = Cosmetic();
    Brush black = Brush::Solid(0, 0);
    ASSERT_TRUE(PsStrokePath(surface(), p.get(), nullptr, nullptr, black.get(), nullptr, &la, kCopyPen));
    const std::string out = Take();
    // No coordinates are written before this M, so it takes the point that a left on the stack
    // before the stroke, and the line goes on from there.
    EXPECT_EQ(Count(out, "a\ns\nM\n"), c.splits) << c.points << " points";
    EXPECT_EQ(Count(out, " L\n"), size_t(c.points - 1)) << c.points;
    // Each piece holds the limit's worth of points: the first split follows
    // point 1500 (the moveto and 1499 lines).
    if (c.splits > 0) {
      const size_t split = out.find("a\ns\nM\n");
      EXPECT_EQ(Count(out.substr(0, split), " L\n"), 1499u) << c.points;
    }
  }
}

TEST_F(VectorPaint, NopFillsPaintNothingButBracketsCollectThePath) {
  Path p = Rectangle(0, 0, 10, 10);
  Brush black = Brush::Solid(0, 0);
  // TRUE with no output reports the call as done, so the engine has nothing left to draw.
  ASSERT_TRUE(PsFillPath(surface(), p.get(), nullptr, black.get(), nullptr, kNop, FP_ALTERNATEMODE));
  EXPECT_EQ(Take(), "");
  pdev()->dwPageFlags |= kPageFlagPathOpen;
  ASSERT_TRUE(PsFillPath(surface(), p.get(), nullptr, black.get(), nullptr, kNop, FP_ALTERNATEMODE));
  ASSERT_TRUE(PsFillPath(surface(), p.get(), nullptr, black.get(), nullptr, kCopyPen, FP_ALTERNATEMODE));
  // Inside the bracket both calls add their figure, whatever the mix, and neither writes a colour
  // or a fill operator.
  EXPECT_EQ(Take(), "n\n10 10 0 0 B\ncp\n10 10 0 0 B\ncp\n");
}

TEST_F(VectorPaint, EntryGates) {
  Path p = Rectangle(0, 0, 10, 10);
  Brush black = Brush::Solid(0, 0);
  LINEATTRS la = Cosmetic();
  // Ignored drawing and a non-zero iPostScriptIdentity both answer TRUE without output, while an
  // aborted job answers FALSE.
  pdev()->dwJobFlags |= kJobFlagIgnoreDrawing;
  EXPECT_TRUE(PsFillPath(surface(), p.get(), nullptr, black.get(), nullptr, kCopyPen, FP_ALTERNATEMODE));
  EXPECT_TRUE(PsStrokePath(surface(), p.get(), nullptr, nullptr, black.get(), nullptr, &la, kCopyPen));
  pdev()->dwJobFlags &= ~kJobFlagIgnoreDrawing;
  pdev()->wrapper.iPostScriptIdentity = 1;
  EXPECT_TRUE(PsStrokeAndFillPath(surface(), p.get(), nullptr, nullptr, black.get(), &la, black.get(), nullptr,
                                  kCopyPen, FP_ALTERNATEMODE));
  EXPECT_EQ(Take(), "");
  pdev()->wrapper.iPostScriptIdentity = 0;
  pdev()->dwJobFlags |= kJobFlagAborted;
  EXPECT_FALSE(PsFillPath(surface(), p.get(), nullptr, black.get(), nullptr, kCopyPen, FP_ALTERNATEMODE));
  pdev()->dwJobFlags &= ~kJobFlagAborted;
  // The abort flag is cleared by now, so the unknown surface is the sole reason for the FALSE
  // below.
  SURFOBJ stranger{};
  EXPECT_FALSE(PsFillPath(&stranger, p.get(), nullptr, black.get(), nullptr, kCopyPen, FP_ALTERNATEMODE));
  EXPECT_EQ(Take(), "");
}

TEST_F(VectorPaint, StrokesWithoutASolidBrushAreMiddleGrey) {
  Path p;
  p.MoveTo(PointFix(0, 0)).LineTo(PointFix(100, 0));
  LINEATTRS la = Cosmetic(2);
  Xlate table = Xlate::Table({0x000000, 0x0000FF});
  Brush hatch = Brush::Pattern(PsRealizeBrush, nullptr, nullptr, nullptr, table.get(), HS_CROSS);
  ASSERT_TRUE(PsStrokePath(surface(), p.get(), nullptr, nullptr, hatch.get(), nullptr, &la, kCopyPen));
  // A stroke sets its width and colour before the path, unlike a fill. The grey is neither of the
  // two colours in the brush's table.
  EXPECT_EQ(Take(), "2 sl\n0.496 g\nn\n0 0 M\n100 0 L\ns\n");
}

TEST_F(VectorPaint, StrokeAndFillFillsInsideItsOwnLevelThenStrokes) {
  Path p = Rectangle(0, 0, 10, 10);
  LINEATTRS la = Cosmetic();
  Brush black = Brush::Solid(0, 0);
  Brush white = Brush::Solid(0xFFFFFF, 0xFFFFFF);
  ASSERT_TRUE(PsStrokeAndFillPath(surface(), p.get(), nullptr, nullptr, black.get(), &la, white.get(), nullptr,
                                  kCopyPen, FP_ALTERNATEMODE));
  // Filling uses up the current path in PostScript. The gs and gr around the fill keep the path
  // for the stroke and bring back its colour.
  EXPECT_EQ(Take(), "1 sl\n0 g\nn\n10 10 0 0 B\ncp\ngs\n1 g\ne\ngr\ns\n");
  // The "gr" brought back the stroke colour: black needs no new colour operator.
  ASSERT_TRUE(PsFillPath(surface(), p.get(), nullptr, black.get(), nullptr, kCopyPen, FP_ALTERNATEMODE));
  EXPECT_EQ(Take(), "n\n10 10 0 0 B\ncp\ne\n");
}

TEST_F(VectorPaint, ComplexClipsGoToTheEngineWhenTheModelSaysSo) {
  const RECTL rects[] = {{0, 0, 10, 10}, {20, 20, 30, 30}};
  Clip region = Clip::Region(rects);
  Path p = Rectangle(0, 0, 40, 40);
  Brush black = Brush::Solid(0, 0);
  LINEATTRS wide = Geometric(3.0f), thin = Cosmetic();
  // With this set, fills, stroke-and-fill and the wide geometric stroke are refused under a
  // complex clip, and just the thin cosmetic stroke is still written.
  pdev()->fComplexClipFallback = 1;
  EXPECT_FALSE(PsFillPath(surface(), p.get(), region.get(), black.get(), nullptr, kCopyPen, FP_ALTERNATEMODE));
  EXPECT_FALSE(PsStrokePath(surface(), p.get(), region.get(), nullptr, black.get(), nullptr, &wide, kCopyPen));
  EXPECT_FALSE(PsStrokeAndFillPath(surface(), p.get(), region.get(), nullptr, black.get(), &thin, black.get(),
                                   nullptr, kCopyPen, FP_ALTERNATEMODE));
  // A refused call must leave no output behind, because the engine draws the object again by other
  // means.
  EXPECT_EQ(Take(), "");
  EXPECT_TRUE(PsStrokePath(surface(), p.get(), region.get(), nullptr, black.get(), nullptr, &thin, kCopyPen));
  const std::string out = Take();
  EXPECT_NE(out.find("eoclip\n"), std::string::npos);
  EXPECT_EQ(out.substr(out.size() - 5), "s\ngr\n");
}

// The low byte of the result is the foreground operation and the high byte the background one. For
// 0x0B0D, R2_NOP gives 0xAA (keep the destination) above and R2_COPYPEN gives 0xF0 (the pattern)
// below.
TEST_F(VectorPaint, MixesBecomeRasterOperations) {
  EXPECT_EQ(MixToRop4(0x0D0D), 0xF0F0u);  // R2_COPYPEN
  EXPECT_EQ(MixToRop4(0x0B0D), 0xAAF0u);  // transparent background
  EXPECT_EQ(MixToRop4(0x0101), 0x0000u);  // R2_BLACK
  EXPECT_EQ(MixToRop4(0x1010), 0xFFFFu);  // R2_WHITE
  EXPECT_EQ(MixToRop4(0x0707), 0x5A5Au);  // R2_XORPEN
}

TEST_F(VectorPaint, PsPaintFillsTheClipRegion) {
  const RECTL rects[] = {{0, 0, 10, 10}, {20, 20, 30, 30}};
  Clip region = Clip::Region(rects);
  Brush black = Brush::Solid(0, 0);
  ASSERT_TRUE(PsPaint(surface(), region.get(), black.get(), nullptr, kCopyPen));
  // The region's outline is the path that is filled, so there is no eoclip and no gs and gr pair.
  EXPECT_EQ(Take(), "n\n0 0 M\n10 0 L\n10 10 L\n0 10 L\ncp\n20 20 M\n30 20 L\n30 30 L\n20 30 L\ncp\n0 g\ne\n");
  region.SetPathUnavailable();
  // There is no fallback to the region's rectangles here, unlike in BeginClip.
  EXPECT_FALSE(PsPaint(surface(), region.get(), black.get(), nullptr, kCopyPen));
}

}  // namespace
