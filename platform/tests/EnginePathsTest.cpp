// Paths and clips as the engine hands them to a driver.
#include <qz/engine.h>

#include <gtest/gtest.h>

#include <random>
#include <vector>

using qz::engine::Clip;
using qz::engine::Path;
using qz::engine::PointFix;

namespace {

// Keeps its own copy of the points, so a record stays valid whatever later enumeration calls do
// with the memory PATHDATA points to.
struct Record {
  FLONG flags;
  std::vector<POINTFIX> points;
};

// Starts the enumeration over and collects the records that hold points. The last record arrives
// together with FALSE, so it is stored before the result is tested. The limit of 100 records stops
// a path that never reports its end.
std::vector<Record> Enumerate(PATHOBJ* ppo) {
  std::vector<Record> out;
  PATHOBJ_vEnumStart(ppo);
  PATHDATA pd;
  BOOL more;
  do {
    more = PATHOBJ_bEnum(ppo, &pd);
    if (pd.count) out.push_back(Record{pd.flags, std::vector<POINTFIX>(pd.pptfx, pd.pptfx + pd.count)});
  } while (more && out.size() < 100);
  return out;
}

bool operator==(const POINTFIX& a, const POINTFIX& b) { return a.x == b.x && a.y == b.y; }

// One figure of five lines and two curves, closed; a second open figure of one line
// that ends on a fractional point.
Path SampleFigures() {
  // The figures hold 14 points: a start and five line ends, two curves of three points each, then
  // a start and one line end. PointFix takes whole units and stores sixteenths.
  Path p;
  p.MoveTo(PointFix(0, 0));
  for (int x = 1; x <= 5; ++x) p.LineTo(PointFix(x, 0));
  p.BezierTo(PointFix(6, 1), PointFix(7, 2), PointFix(8, 3));
  p.BezierTo(PointFix(9, 4), PointFix(9, 6), PointFix(9, 9));
  p.Close();
  p.MoveTo(PointFix(-2, 4));
  p.LineTo(POINTFIX{0x18, -0x08});  // (1.5, -0.5)
  return p;
}

// Each record that opens a figure carries both flags, so the expected values name them together.
constexpr FLONG kBegin = PD_BEGINSUBPATH | PD_RESETSTYLE;

}  // namespace

TEST(EnginePaths, RecordsCarrySubpathFlagsAndSplitAtBatchLimits) {
  struct Case {
    ULONG limit;
    std::vector<std::pair<FLONG, ULONG>> records;  // flags, point count
  };
  // Limit 0 sets no bound on the count, yet records still end where lines turn into curves and
  // where a figure ends. With limit 4 the six line points split into 4 and 2. Two curves would
  // need 6 points, so they come one to a record.
  const Case cases[] = {
      {0,
       {{kBegin, 6}, {PD_BEZIERS | PD_ENDSUBPATH | PD_CLOSEFIGURE, 6}, {kBegin | PD_ENDSUBPATH, 2}}},
      // The start point takes a place in the first record; curves are never cut.
      {4,
       {{kBegin, 4},
        {0, 2},
        {PD_BEZIERS, 3},
        {PD_BEZIERS | PD_ENDSUBPATH | PD_CLOSEFIGURE, 3},
        {kBegin | PD_ENDSUBPATH, 2}}},
      // A limit below one curve still moves on by whole curves.
      {2,
       {{kBegin, 2}, {0, 2}, {0, 2}, {PD_BEZIERS, 3}, {PD_BEZIERS | PD_ENDSUBPATH | PD_CLOSEFIGURE, 3},
        {kBegin | PD_ENDSUBPATH, 2}}},
  };
  for (const Case& c : cases) {
    Path p = SampleFigures();
    // The limit is set before the enumeration starts, so it applies from the first record on.
    p.SetBatchLimit(c.limit);
    auto records = Enumerate(p.get());
    ASSERT_EQ(records.size(), c.records.size()) << "limit " << c.limit;
    std::vector<POINTFIX> all;
    for (size_t i = 0; i < records.size(); ++i) {
      EXPECT_EQ(records[i].flags, c.records[i].first) << "limit " << c.limit << " record " << i;
      EXPECT_EQ(records[i].points.size(), c.records[i].second) << "limit " << c.limit << " record " << i;
      all.insert(all.end(), records[i].points.begin(), records[i].points.end());
    }
    // However it is cut, the points come out whole and in order.
    ASSERT_EQ(all.size(), 14u);
    EXPECT_TRUE(all[0] == PointFix(0, 0));
    EXPECT_TRUE(all[5] == PointFix(5, 0));
    EXPECT_TRUE(all[11] == PointFix(9, 9));
    EXPECT_TRUE(all[13] == (POINTFIX{0x18, -0x08}));
  }
}

TEST(EnginePaths, CurvesFlagsBoundsAndRestart) {
  Path p = SampleFigures();
  // Five lines, two curves, the closing line, and the second figure's line.
  EXPECT_EQ(p.get()->cCurves, 9u);
  EXPECT_EQ(p.get()->fl, FLONG(PO_BEZIERS));  // one point is not on a whole unit
  RECTFX bounds;
  PATHOBJ_vGetBounds(p.get(), &bounds);
  // The left edge is -2 * 16 from the start of the second figure, and the top is its end at -0.5.
  // Right and bottom are the largest coordinates themselves, not one past them.
  EXPECT_EQ(bounds.xLeft, -32);
  EXPECT_EQ(bounds.yTop, -8);
  EXPECT_EQ(bounds.xRight, 9 * 16);
  EXPECT_EQ(bounds.yBottom, 9 * 16);

  // Enumeration runs out, stays out, and starts over.
  PATHDATA pd;
  // Here the records are thrown away, so it does not matter that the loop body never sees the last
  // one. The path is new, and enumeration works without a start call.
  while (PATHOBJ_bEnum(p.get(), &pd)) {
  }
  EXPECT_FALSE(PATHOBJ_bEnum(p.get(), &pd));
  EXPECT_EQ(pd.count, 0u);
  PATHOBJ_vEnumStart(p.get());
  PATHOBJ_bEnum(p.get(), &pd);
  EXPECT_EQ(pd.count, 6u);

  Path rect;
  rect.MoveTo(PointFix(1, 1)).LineTo(PointFix(4, 1)).LineTo(PointFix(4, 3)).LineTo(PointFix(1, 3)).Close();
  // Three drawn lines and the closing one make four, although LineTo was never called for the
  // last.
  EXPECT_EQ(rect.get()->cCurves, 4u);
  EXPECT_EQ(rect.get()->fl, FLONG(PO_ALL_INTEGERS));

  Path empty;
  // An empty path reports its end at once. The bounds still hold the values of the sample path, so
  // the zero must come from this call.
  EXPECT_FALSE(PATHOBJ_bEnum(empty.get(), &pd));
  EXPECT_EQ(pd.count, 0u);
  PATHOBJ_vGetBounds(empty.get(), &bounds);
  EXPECT_EQ(bounds.xRight, 0);
}

TEST(EnginePaths, EnginePathsAreBuiltAndDeletedByTheirCaller) {
  // Unlike a Path object, this path has no owner that cleans up, so it must be given to
  // EngDeletePath at the end.
  PATHOBJ* ppo = EngCreatePath();
  ASSERT_NE(ppo, nullptr);
  EXPECT_TRUE(PATHOBJ_bMoveTo(ppo, PointFix(1, 2)));
  POINTFIX line[2] = {PointFix(3, 2), PointFix(3, 5)};
  EXPECT_TRUE(PATHOBJ_bPolyLineTo(ppo, line, 2));
  POINTFIX two[2] = {PointFix(0, 0), PointFix(1, 1)};
  // Each curve takes two control points and an end point, so the count must be a multiple of
  // three.
  EXPECT_FALSE(PATHOBJ_bPolyBezierTo(ppo, two, 2));  // not a whole curve
  POINTFIX curve[3] = {PointFix(2, 6), PointFix(1, 6), PointFix(1, 2)};
  EXPECT_TRUE(PATHOBJ_bPolyBezierTo(ppo, curve, 3));
  EXPECT_TRUE(PATHOBJ_bCloseFigure(ppo));
  auto records = Enumerate(ppo);
  // The start and the two line ends form one record, and the curve forms the other. Closing the
  // figure sets a flag on the curve record and adds no record of its own.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].flags, kBegin);
  EXPECT_EQ(records[0].points.size(), 3u);
  EXPECT_EQ(records[1].flags, FLONG(PD_BEZIERS | PD_ENDSUBPATH | PD_CLOSEFIGURE));
  EngDeletePath(ppo);

  // A path the engine handed in is not the caller's to delete; a record the
  // engine did not make is refused.
  Path owned;
  owned.MoveTo(PointFix(0, 0)).LineTo(PointFix(1, 1));
  // Clearing the error first makes sure that the code read afterwards comes from this delete.
  SetLastError(0);
  EngDeletePath(owned.get());
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  // The refused delete must leave the path usable: it still gives its single record.
  EXPECT_EQ(Enumerate(owned.get()).size(), 1u);
  PATHOBJ foreign{0, 3};
  // The count starts at 1, so the zero below shows that it is reset even when the call is refused.
  PATHDATA pd{1, 1, nullptr};
  EXPECT_FALSE(PATHOBJ_bEnum(&foreign, &pd));
  EXPECT_EQ(pd.count, 0u);
  EXPECT_FALSE(PATHOBJ_bMoveTo(&foreign, PointFix(0, 0)));
}

// ------------------------------------------------------------ clips

namespace {

// Collects the rectangles of a clip through a buffer with room for perBatch of them. If batches is
// given, it receives the count of each call, which shows how the output was cut. The guard ends
// the loop if the clip never reports its end.
std::vector<RECTL> EnumerateClip(CLIPOBJ* pco, BOOL all, ULONG direction, ULONG perBatch,
                                 std::vector<ULONG>* batches = nullptr) {
  CLIPOBJ_cEnumStart(pco, all, CT_RECTANGLES, direction, 0);
  // ENUMRECTS is a ULONG count followed by rectangles of four LONGs each. Three per batch need 13
  // ULONGs, or 52 bytes.
  std::vector<ULONG> buffer(1 + 4 * perBatch);
  std::vector<RECTL> out;
  BOOL more;
  int guard = 0;
  do {
    more = CLIPOBJ_bEnum(pco, ULONG(buffer.size() * sizeof(ULONG)), buffer.data());
    auto* e = reinterpret_cast<ENUMRECTS*>(buffer.data());
    if (batches) batches->push_back(e->c);
    for (ULONG i = 0; i < e->c; ++i) out.push_back(e->arcl[i]);
  } while (more && ++guard < 1000);
  return out;
}

bool Same(const RECTL& a, const RECTL& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

}  // namespace

TEST(EngineClips, RegionsAreBandedAndEnumeratedInBatchesAndDirections) {
  const RECTL overlapping[] = {{0, 0, 10, 10}, {5, 5, 15, 15}, {20, 5, 25, 10}};
  Clip clip = Clip::Region(overlapping);
  CLIPOBJ* pco = clip.get();
  EXPECT_EQ(pco->iDComplexity, DC_COMPLEX);
  // FC_RECT4 describes a region of at most four rectangles, and banding leaves exactly four here.
  EXPECT_EQ(pco->iFComplexity, FC_RECT4);
  EXPECT_TRUE(Same(pco->rclBounds, RECTL{0, 0, 25, 15}));

  // The region is cut at each y where its cross-section changes: 5 and 10. Between them the first
  // two inputs overlap and join into 0 to 15, while the third stays apart, so that band has two
  // rectangles, listed from left to right.
  const RECTL banded[] = {{0, 0, 10, 5}, {0, 5, 15, 10}, {20, 5, 25, 10}, {5, 10, 15, 15}};
  EXPECT_EQ(CLIPOBJ_cEnumStart(pco, TRUE, CT_RECTANGLES, CD_ANY, 0), 4u);
  EXPECT_EQ(CLIPOBJ_cEnumStart(pco, TRUE, CT_RECTANGLES, CD_ANY, 3), 0xFFFFFFFFu);  // over the limit

  std::vector<ULONG> batches;
  auto rects = EnumerateClip(pco, TRUE, CD_RIGHTDOWN, 3, &batches);
  EXPECT_EQ(batches, (std::vector<ULONG>{3, 1}));
  ASSERT_EQ(rects.size(), 4u);
  for (size_t i = 0; i < 4; ++i) EXPECT_TRUE(Same(rects[i], banded[i])) << i;

  // Directions reverse the bands, the rectangles inside a band, or both.
  struct Order {
    // Each index names the entry of banded expected at that place. CD_LEFTDOWN keeps the bands
    // from top to bottom but swaps the two rectangles of the middle band, which gives 0, 2, 1, 3.
    ULONG direction;
    int index[4];
  };
  for (const Order& o : {Order{CD_LEFTDOWN, {0, 2, 1, 3}}, Order{CD_RIGHTUP, {3, 1, 2, 0}},
                         Order{CD_LEFTUP, {3, 2, 1, 0}}}) {
    rects = EnumerateClip(pco, TRUE, o.direction, 1);
    ASSERT_EQ(rects.size(), 4u);
    for (size_t i = 0; i < 4; ++i) EXPECT_TRUE(Same(rects[i], banded[o.index[i]])) << o.direction << " " << i;
  }

  // With bAll FALSE only the part inside the drawing's bounds comes out.
  clip.SetDrawBounds(RECTL{2, 2, 8, 8});
  rects = EnumerateClip(pco, FALSE, CD_ANY, 8);
  ASSERT_EQ(rects.size(), 2u);
  EXPECT_TRUE(Same(rects[0], RECTL{2, 2, 8, 5}));
  EXPECT_TRUE(Same(rects[1], RECTL{2, 5, 8, 8}));

  // A buffer without room for a rectangle ends the enumeration.
  CLIPOBJ_cEnumStart(pco, TRUE, CT_RECTANGLES, CD_ANY, 0);
  // Eight bytes hold the count and one more ULONG, while a single rectangle needs 20 bytes in all.
  // The 99 shows that the count is really set to 0.
  ULONG small[2] = {99, 0};
  EXPECT_FALSE(CLIPOBJ_bEnum(pco, sizeof small, small));
  EXPECT_EQ(small[0], 0u);
}

TEST(EngineClips, TrivialAndRectangularClipsEnumerateTheirBounds) {
  // The halves share the edge at y 5 and have the same left and right, so they merge into one
  // rectangle and the clip is not complex.
  const RECTL halves[] = {{0, 0, 10, 5}, {0, 5, 10, 10}};
  Clip joined = Clip::Region(halves);
  EXPECT_EQ(joined.get()->iDComplexity, DC_RECT);
  EXPECT_TRUE(Same(joined.get()->rclBounds, RECTL{0, 0, 10, 10}));

  Clip trivial = Clip::Trivial(RECTL{0, 0, 100, 50});
  EXPECT_EQ(trivial.get()->iDComplexity, DC_TRIVIAL);
  // A driver that enumerates without looking at the complexity must still get the full area, as
  // one rectangle.
  auto rects = EnumerateClip(trivial.get(), TRUE, CD_ANY, 4);
  ASSERT_EQ(rects.size(), 1u);
  EXPECT_TRUE(Same(rects[0], RECTL{0, 0, 100, 50}));

  Clip rect = Clip::Rect(RECTL{3, 4, 5, 6});
  EXPECT_EQ(rect.get()->iFComplexity, FC_RECT);
  rects = EnumerateClip(rect.get(), TRUE, CD_ANY, 4);
  ASSERT_EQ(rects.size(), 1u);
  EXPECT_TRUE(Same(rects[0], RECTL{3, 4, 5, 6}));

  EXPECT_EQ(CLIPOBJ_cEnumStart(rect.get(), TRUE, 7, CD_ANY, 0), 0xFFFFFFFFu);  // rectangles only
  CLIPOBJ foreign{};
  EXPECT_EQ(CLIPOBJ_cEnumStart(&foreign, TRUE, CT_RECTANGLES, CD_ANY, 0), 0xFFFFFFFFu);
  EXPECT_EQ(CLIPOBJ_ppoGetPath(&foreign), nullptr);
}

TEST(EngineClips, BandsCoverExactlyTheUnionWithoutOverlap) {
  // The seed is fixed and the standard defines this generator's sequence, so a failing round can
  // be repeated.
  std::mt19937 random(7);
  for (int round = 0; round < 40; ++round) {
    std::vector<RECTL> input;
    int n = 2 + int(random() % 6);
    for (int i = 0; i < n; ++i) {
      // Corners lie between 0 and 19 and sizes between 1 and 8, so no rectangle is empty and no
      // edge goes past 27. The 30 by 30 grid below covers them all with some margin.
      LONG x = LONG(random() % 20), y = LONG(random() % 20);
      input.push_back(RECTL{x, y, x + 1 + LONG(random() % 8), y + 1 + LONG(random() % 8)});
    }
    Clip clip = Clip::Region(input);
    auto bands = clip.Rectangles();
    for (LONG y = 0; y < 30; ++y)
      for (LONG x = 0; x < 30; ++x) {
        // Right and bottom edges are outside, so two rectangles that share an edge do not both
        // claim a pixel.
        auto inside = [&](const RECTL& r) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; };
        int inInput = 0, inBands = 0;
        for (const auto& r : input) inInput += inside(r);
        for (const auto& r : bands) inBands += inside(r);
        // A pixel under several inputs must lie in exactly one band. A sum of 2 would mean an
        // overlap, and 0 a hole.
        ASSERT_EQ(inBands, inInput ? 1 : 0) << "round " << round << " at " << x << "," << y;
      }
  }
}

TEST(EngineClips, RegionPathHasOneClosedFigurePerRectangle) {
  // The upper band has a gap between x 4 and 6 and the lower one spans it. The bands differ, so
  // the three rectangles do not merge.
  const RECTL parts[] = {{0, 0, 4, 2}, {6, 0, 8, 2}, {0, 2, 8, 3}};
  Clip clip = Clip::Region(parts);
  PATHOBJ* ppo = CLIPOBJ_ppoGetPath(clip.get());
  ASSERT_NE(ppo, nullptr);
  auto records = Enumerate(ppo);
  ASSERT_EQ(records.size(), 3u);
  for (const auto& r : records) {
    EXPECT_EQ(r.flags, kBegin | PD_ENDSUBPATH | PD_CLOSEFIGURE);
    // Four corners are enough, because the close flag stands for the last side and the start point
    // is not repeated.
    ASSERT_EQ(r.points.size(), 4u);
  }
  EXPECT_TRUE(records[1].points[0] == PointFix(6, 0));
  // Point 2 is the corner opposite the start. It lies on the exclusive right and bottom edges, so
  // the outline runs along pixel borders.
  EXPECT_TRUE(records[1].points[2] == PointFix(8, 2));
  RECTFX bounds;
  PATHOBJ_vGetBounds(ppo, &bounds);
  EXPECT_EQ(bounds.xRight, 8 * 16);
  EXPECT_EQ(bounds.yBottom, 3 * 16);
  // The path made for the clip belongs to the caller, who has to delete it.
  EngDeletePath(ppo);
}
