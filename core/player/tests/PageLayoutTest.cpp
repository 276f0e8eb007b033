// Page order and placement: the sheet lists and cells the finishing choices give.
#include <gtest/gtest.h>

#include "PlayerTestSupport.h"

namespace player {
namespace {

using namespace journal;
using test::Lay;
using test::SideNumbers;
using Sides = std::vector<std::vector<int>>;

// A side lists its left page, then its right, and 0 is a blank filler. Eight places on two sheets
// pair as 8-1, 2-7, 6-3 and 4-5, so the pairs add up to 9; with five pages the places 6, 7 and 8
// turn into 0.
TEST(PageOrder, BookletsPairPagesForFolding) {
  struct Case {
    const char* name;
    int pages;
    WORD signature;
    bool rightToLeft;
    Sides want;
  };
  // A signature size of 0 folds the whole document as one booklet. With 8, pages 9 to 16 start a
  // second booklet, whose outer pair is 16-9.
  const Case cases[] = {
      {"5 pages become 8", 5, 0, false, {{0, 1}, {2, 0}, {0, 3}, {4, 5}}},
      {"6 pages become 8", 6, 0, false, {{0, 1}, {2, 0}, {6, 3}, {4, 5}}},
      {"16 pages in signatures of 8", 16, 8, false,
       {{8, 1}, {2, 7}, {6, 3}, {4, 5}, {16, 9}, {10, 15}, {14, 11}, {12, 13}}},
      {"right to left reverses first", 4, 0, true, {{1, 4}, {3, 2}}},
  };
  for (const Case& c : cases) {
    JobFinishingSettings s = BookletSettings();
    s.SetU16(JFS_SignatureSize, c.signature);
    // Reversing four pages replaces page p by 5 - p: the usual {4, 1}, {2, 3} becomes {1, 4}, {3,
    // 2}.
    if (c.rightToLeft) s.b[JFS_FlagsA] |= kJfaRightToLeft;
    auto t = Lay(s, c.pages);
    ASSERT_TRUE(t.ok) << c.name << ": " << t.layout.error;
    EXPECT_EQ(SideNumbers(t.layout), c.want) << c.name;
  }
}

// Three pages printed on both sides need two sheets, hence four sides. The fourth is an empty side
// marked PS_Blank, not a side holding a page 0.
TEST(PageOrder, AnOddSideCountGetsABlankBackUnlessDropped) {
  JobFinishingSettings plain = PlainSettings();
  auto t = Lay(plain, 3, DMDUP_VERTICAL);
  EXPECT_EQ(SideNumbers(t.layout), (Sides{{1}, {2}, {3}, {}})) << "a blank back for an odd side count";
  EXPECT_TRUE(t.layout.sides[3].flags & PS_Blank);
  JobFinishingSettings drop = plain;
  // With this flag the list simply ends at the third side.
  drop.b[JFS_FlagsB] |= kJfbDropBlankSide;
  EXPECT_EQ(SideNumbers(Lay(drop, 3, DMDUP_VERTICAL).layout), (Sides{{1}, {2}, {3}}));
}

// The user turns the stack by hand, so the fronts 1, 3, 5 must all be out before the first back is
// printed.
TEST(PageOrder, ManualDuplexPrintsTheFrontsThenTheBacks) {
  JobFinishingSettings s = PlainSettings();
  s.b[JFS_FlagsA] |= kJfaManualDuplex;
  EXPECT_EQ(SideNumbers(Lay(s, 6).layout), (Sides{{1}, {3}, {5}, {2}, {4}, {6}}));
  // The flag is added to the manual duplex flag, not put in its place. The backs then run 6, 4, 2
  // for a stack that comes back in the opposite order.
  s.b[JFS_FlagsA] |= kJfaBacksReversed;
  auto t = Lay(s, 6);
  EXPECT_EQ(SideNumbers(t.layout), (Sides{{1}, {3}, {5}, {6}, {4}, {2}}));
  // Side 3 is where the fronts end and the backs begin.
  EXPECT_TRUE(t.layout.sides[3].flags & PS_Prompt) << "the first back printed asks for the sheets";
}

// Four pages make two sheets, and three copies of each give 12 sides. Front and back stay together
// within a copy, so a sheet is never split.
TEST(PageOrder, UncollatedCopiesRepeatEachSheet) {
  auto t = Lay(PlainSettings(), 4, DMDUP_VERTICAL, 1, {}, 3);
  EXPECT_EQ(SideNumbers(t.layout), (Sides{{1}, {2}, {1}, {2}, {1}, {2}, {3}, {4}, {3}, {4}, {3}, {4}}));
  // Copies count from zero: side 2 is the front of the second copy of the first sheet.
  EXPECT_EQ(t.layout.sides[2].copyNumber, 1);
  EXPECT_EQ(t.layout.totalSides, 12);
}

// Sets repeat the document from start to end, where uncollated copies repeat sheet by sheet. Set
// numbers count from zero, so side 2 opens set 1.
TEST(PageOrder, CollatedSetsRepeatTheWholeDocument) {
  JobFinishingSettings s = PlainSettings();
  s.b[JFS_FlagsA] |= kJfaCollatedSets;
  auto t = Lay(s, 2, DMDUP_SIMPLEX, 2);
  EXPECT_EQ(SideNumbers(t.layout), (Sides{{1}, {2}, {1}, {2}}));
  EXPECT_EQ(t.layout.sides[2].setNumber, 1);
  // The repeats already stand in the list as sides of their own, so each side is printed once.
  for (const PrintSide& side : t.layout.sides) EXPECT_EQ(side.copies, 1);
}

// Turning a two-sided job round side by side would put backs before fronts, so order 2 moves whole
// sheets: 3 and 4, then 1 and 2. Order 3 reverses single sides.
TEST(PageOrder, OutputOrderReversesBySheetOrBySide) {
  JobFinishingSettings s = PlainSettings();
  s.SetU16(JFS_OutputOrder, 2);
  EXPECT_EQ(SideNumbers(Lay(s, 4, DMDUP_VERTICAL).layout), (Sides{{3}, {4}, {1}, {2}}))
      << "reversed by sheet, each front before its back";
  s.SetU16(JFS_OutputOrder, 3);
  EXPECT_EQ(SideNumbers(Lay(s, 3).layout), (Sides{{3}, {2}, {1}}));
}

// The last argument prints every page twice. On a two-up side both cells go to the same page, so
// two pages give two sides.
TEST(PageOrder, RepeatedPagesFillTheirSide) {
  JobFinishingSettings s = NupSettings(2);
  s.b[JFS_FlagsB] |= kJfbPageRepeats;
  EXPECT_EQ(SideNumbers(Lay(s, 2, DMDUP_SIMPLEX, 1, {}, 1, {}, 2).layout), (Sides{{1, 1}, {2, 2}}));
}

// A leading page shows as -1, and the numbering of the body starts after it: of three pages, one
// leads and the other two become 1 and 2.
TEST(PageOrder, LeadingPagesPrintOnSheetsOfTheirOwn) {
  JobFinishingSettings s = PlainSettings();
  s.b[JFS_LeadingPages] = 1;
  auto t = Lay(s, 3);
  ASSERT_TRUE(t.ok);
  EXPECT_EQ(SideNumbers(t.layout), (Sides{{-1}, {1}, {2}}));
  EXPECT_TRUE(t.layout.sides[0].flags & PS_Separate);
  // More leading pages than pages: clamped, every page on a sheet of its own.
  s.b[JFS_LeadingPages] = 9;
  t = Lay(s, 3);
  ASSERT_TRUE(t.ok) << t.layout.error;
  EXPECT_EQ(SideNumbers(t.layout), (Sides{{-1}, {-1}, {-1}}));
}

// As the entries below show, the first field puts a cover in front (1) or at the back (-1), the
// third prints it on both sides, the fourth keeps its page in the body as well, and 0x01 in the
// fifth makes it blank.
TEST(PageOrder, CoversAreInsertedAroundTheBody) {
  // A front cover printed from the first page, which leaves the body.
  JournalInsertEntry front{1, 0, 0, 0, 0, 0, 0, 0};
  auto t = Lay(PlainSettings(), 3, DMDUP_SIMPLEX, 1, {}, 1, {front});
  ASSERT_TRUE(t.ok) << t.layout.error;
  EXPECT_EQ(SideNumbers(t.layout), (Sides{{1}, {2}, {3}}));
  // The page numbers look as they would without a cover, so the insert mark is what shows that
  // page 1 moved to the cover.
  EXPECT_TRUE(t.layout.sides[0].insert);
  // A blank back cover in a two-sided job takes a whole sheet.
  JournalInsertEntry back{-1, 0, 0, 0, 0x01, 0, 0, 0};
  t = Lay(PlainSettings(), 2, DMDUP_VERTICAL, 1, {}, 1, {back});
  EXPECT_EQ(SideNumbers(t.layout), (Sides{{1}, {2}, {}, {}}));
  // Covers on sheets of their own (the pages stay in the body), printed on one side or
  // on both: a two-sided cover shows the next page on its other side; in a one-sided
  // job it has none. (0: the blank page that ends the body on a whole sheet.)
  struct Case {
    const char* name;
    JournalInsertEntry entry;
    int pages;
    short duplex;
    Sides want;
  };
  // A back cover carries the last page on its outer side: printed on one side it is {} then {3},
  // on both sides {2} then {3}. Before it the body is filled up with a page 0, so that the cover
  // starts on a new sheet.
  const Case cases[] = {
      {"front, one side", {1, 0, 0, 1, 0, 0, 0, 0}, 3, DMDUP_VERTICAL, {{1}, {}, {1}, {2}, {3}, {}}},
      {"front, both sides", {1, 0, 1, 1, 0, 0, 0, 0}, 3, DMDUP_VERTICAL, {{1}, {2}, {1}, {2}, {3}, {}}},
      {"back, one side", {-1, -1, 0, 1, 0, 0, 0, 0}, 3, DMDUP_VERTICAL, {{1}, {2}, {3}, {0}, {}, {3}}},
      {"back, both sides", {-1, -1, 1, 1, 0, 0, 0, 0}, 3, DMDUP_VERTICAL, {{1}, {2}, {3}, {0}, {2}, {3}}},
      {"front, both sides, one page", {1, 0, 1, 1, 0, 0, 0, 0}, 1, DMDUP_VERTICAL, {{1}, {}, {1}, {}}},
      {"front, both sides, one-sided job", {1, 0, 1, 1, 0, 0, 0, 0}, 2, DMDUP_SIMPLEX, {{1}, {1}, {2}}},
  };
  for (const Case& c : cases) {
    t = Lay(PlainSettings(), c.pages, c.duplex, 1, {}, 1, {c.entry});
    ASSERT_TRUE(t.ok) << c.name << ": " << t.layout.error;
    EXPECT_EQ(SideNumbers(t.layout), c.want) << c.name;
  }
}

// The arguments are the enlargement and the overlap in percent of a page. Each tile after the
// first adds 100 less the overlap: at 200 with 10, two tiles reach 190, so a third is needed.
TEST(PageOrder, PosterTilesPerSide) {
  EXPECT_EQ(PosterTiles(150, 0), 2);
  EXPECT_EQ(PosterTiles(200, 0), 2);
  EXPECT_EQ(PosterTiles(200, 10), 3);
  EXPECT_EQ(PosterTiles(100, 0), 1);
  EXPECT_EQ(PosterTiles(300, 100), 0) << "an overlap of the whole page never ends the search";
  // An overlap above 100 would make every further tile a step backwards, so the answer is 0 here
  // too.
  EXPECT_EQ(PosterTiles(300, 250), 0);
}

// At 150 percent a page takes two tiles each way, four sides in all, numbered row by row from 0.
TEST(PageOrder, APosterTileShowsItsPartOfThePage) {
  auto t = Lay(PosterSettings(150), 1);
  ASSERT_TRUE(t.ok) << t.layout.error;
  ASSERT_EQ(t.layout.sides.size(), 4u);
  // A side holds indexes into the layout's page list, not page numbers.
  const LogicalPage& tile3 = t.layout.pages[size_t(t.layout.sides[3].pages[0])];
  EXPECT_EQ(tile3.tile, 3);
  // Column 1, row 1: the lower right part of the page at 150 percent.
  EXPECT_EQ(tile3.vpOrg.x, -800);
  EXPECT_EQ(tile3.vpOrg.y, -1050);
  EXPECT_EQ(tile3.vpExt.cx, 1200);

  JobFinishingSettings overlap = PosterSettings(300);
  overlap.SetU16(JFS_PosterOverlap, 900);  // 9 inches at a divisor of 100
  overlap.SetU16(JFS_UnitDivisor, 100);
  // Without overlap 300 percent would take three tiles each way; with this one the layout has to
  // report failure.
  EXPECT_FALSE(Lay(overlap, 1).ok);
}

TEST(PageOrder, RepeatsAndCopiesMultiplyIntoACheckedTotal) {
  // Repeats and copies multiply into a checked total.
  JobFinishingSettings many = PlainSettings();
  // Ten pages repeated 60000 times would be 600,000, and the 200 pages in 1000 copies below
  // 200,000. Both must fail, the second with an error text to show.
  EXPECT_FALSE(Lay(many, 10, DMDUP_SIMPLEX, 1, {}, 1, {}, 60000).ok);
  auto huge = Lay(many, 200, DMDUP_SIMPLEX, 1, {}, 1000);
  EXPECT_FALSE(huge.ok);
  EXPECT_FALSE(huge.layout.error.empty());
}

TEST(Placement, FourUpCellsInEachOrder) {
  struct Case {
    SHORT order;
    std::vector<POINT> cells;  // (column, row) of pages 1 to 4
  };
  // Order 1 fills the rows from the top left, order 2 goes down the columns, and order 3 climbs
  // them from the bottom left.
  const Case cases[] = {
      {1, {{0, 0}, {1, 0}, {0, 1}, {1, 1}}},
      {2, {{0, 0}, {0, 1}, {1, 0}, {1, 1}}},
      {3, {{0, 1}, {0, 0}, {1, 1}, {1, 0}}},
  };
  for (const Case& c : cases) {
    JobFinishingSettings s = NupSettings(4);
    s.SetU16(JFS_NupOrder, WORD(c.order));
    auto t = Lay(s, 4);
    ASSERT_TRUE(t.ok) << t.layout.error;
    ASSERT_EQ(t.layout.sides.size(), 1u);
    const PrintSide& side = t.layout.sides[0];
    EXPECT_EQ(side.orientation, DMORIENT_PORTRAIT);
    for (int k = 0; k < 4; ++k) {
      const LogicalPage& p = t.layout.pages[size_t(side.pages[size_t(k)])];
      // The middle of the page, divided by the cell size, gives its column and row wherever the
      // page sits inside the cell.
      const LONG cx = p.vpOrg.x + p.vpExt.cx / 2, cy = p.vpOrg.y + p.vpExt.cy / 2;
      EXPECT_EQ(cx / side.grid.cellW, c.cells[size_t(k)].x) << "order " << c.order << " page " << k + 1;
      EXPECT_EQ(cy / side.grid.cellH, c.cells[size_t(k)].y) << "order " << c.order << " page " << k + 1;
      EXPECT_FALSE(p.flags & LP_Turned);
      EXPECT_LT(p.scaleX, 1000);
    }
  }
}

// Upright pages side by side need a wide sheet. The strict comparison asks for a gap between the
// two.
TEST(Placement, TwoUpTurnsTheSide) {
  auto t = Lay(NupSettings(2), 2);
  ASSERT_TRUE(t.ok) << t.layout.error;
  const PrintSide& side = t.layout.sides[0];
  EXPECT_EQ(side.orientation, DMORIENT_LANDSCAPE) << "two portrait pages sit side by side";
  const LogicalPage& left = t.layout.pages[size_t(side.pages[0])];
  const LogicalPage& right = t.layout.pages[size_t(side.pages[1])];
  EXPECT_LT(left.vpOrg.x + left.vpExt.cx, right.vpOrg.x);
}

// A landscape document's side reads in the N-up order once turned to read its pages:
// its pages sit upright in their cells, row by row, on a side that stays landscape for
// a square grid and turns portrait for two pages.
TEST(Placement, LandscapePagesReadInTheirNupOrder) {
  // The columns follow from the side: two landscape pages stack in one column on a portrait side,
  // while four and nine fill square grids on a landscape one.
  const struct {
    int pages;
    SHORT side;
    int cols;
  } cases[] = {{2, DMORIENT_PORTRAIT, 1}, {4, DMORIENT_LANDSCAPE, 2}, {9, DMORIENT_LANDSCAPE, 3}};
  for (const auto& c : cases) {
    // The list gives an orientation for each page, here landscape throughout.
    auto t = Lay(NupSettings(c.pages), c.pages, DMDUP_SIMPLEX, 1,
                 std::vector<SHORT>(size_t(c.pages), DMORIENT_LANDSCAPE));
    ASSERT_TRUE(t.ok) << t.layout.error;
    ASSERT_EQ(t.layout.sides.size(), 1u) << c.pages;
    const PrintSide& side = t.layout.sides[0];
    EXPECT_EQ(side.orientation, c.side) << c.pages;
    for (int k = 0; k < c.pages; ++k) {
      const LogicalPage& p = t.layout.pages[size_t(side.pages[size_t(k)])];
      const LONG cx = p.vpOrg.x + p.vpExt.cx / 2, cy = p.vpOrg.y + p.vpExt.cy / 2;
      EXPECT_FALSE(p.flags & LP_Turned) << c.pages << "-up, page " << k + 1;
      // Cells fill row by row: on a nine-up side page 6 (k = 5) is in column 2, row 1, both
      // counted from 0.
      EXPECT_EQ(cx / side.grid.cellW, k % c.cols) << c.pages << "-up, page " << k + 1;
      EXPECT_EQ(cy / side.grid.cellH, k / c.cols) << c.pages << "-up, page " << k + 1;
    }
  }
}

// Four pages pair as {4, 1} and {2, 3}, so the even page is on the left of both sides.
TEST(Placement, BookletsFoldBetweenTheirPages) {
  auto b = Lay(BookletSettings(), 4);
  ASSERT_TRUE(b.ok) << b.layout.error;
  for (const PrintSide& s : b.layout.sides) {
    EXPECT_EQ(s.orientation, DMORIENT_LANDSCAPE);
    const LogicalPage& even = b.layout.pages[size_t(s.pages[0])];
    const LogicalPage& odd = b.layout.pages[size_t(s.pages[1])];
    // Positions count from the left edge of the printable area, so the unprintable margin is taken
    // off the middle of the paper.
    const LONG fold = s.m.physW / 2 - s.m.left;
    EXPECT_LE(even.vpOrg.x + even.vpExt.cx, fold);
    EXPECT_GE(odd.vpOrg.x, fold);
    EXPECT_FALSE(odd.flags & LP_Turned);
  }
}

// The high digit is vertical (1 top, 2 middle, 4 bottom) and the low digit horizontal (1 left, 2
// right, 4 centre). `true` mirrors left to right or turns clockwise: top centre, 0x14, becomes
// middle right, 0x22.
TEST(Placement, AlignmentCodesTurnAndMirror) {
  EXPECT_EQ(MirrorAlignment(0x11, true), 0x12);
  EXPECT_EQ(MirrorAlignment(0x11, false), 0x41);
  EXPECT_EQ(MirrorAlignment(0x24, true), 0x24);
  EXPECT_EQ(TurnAlignment(0x11, true), 0x12);
  EXPECT_EQ(TurnAlignment(0x14, true), 0x22);
  EXPECT_EQ(TurnAlignment(0x12, false), 0x11);
  EXPECT_EQ(TurnAlignment(0x24, true), 0x24);
}

// The structures are filled by hand here, without laying out a job. A 60 x 60 page in a 100 x 100
// cell leaves 40 free, so a coordinate is 0 at the left or top and 40 at the right or bottom.
TEST(Placement, ABackSideAlignsAgainstItsFront) {
  PageLayout layout;
  layout.jfs = PlainSettings();
  layout.jfs.SetU16(JFS_LayoutMode, 9);
  layout.jfs.SetU16(JFS_Alignment, 0x11);
  layout.jfs.b[JFS_FlagsB] |= kJfbScaledPages;
  PrintSide back;
  back.flags = PS_Back;
  back.orientation = back.frontOrientation = DMORIENT_PORTRAIT;
  LogicalPage page;
  // Top-left on a back side: top-right with long-edge duplex, bottom-left with short-edge.
  back.frontDuplex = DMDUP_VERTICAL;
  EXPECT_EQ(AlignInCell(layout, back, page, 100, 100, 60, 60, true).x, 40);
  EXPECT_EQ(AlignInCell(layout, back, page, 100, 100, 60, 60, true).y, 0);
  back.frontDuplex = DMDUP_HORIZONTAL;
  EXPECT_EQ(AlignInCell(layout, back, page, 100, 100, 60, 60, true).x, 0);
  EXPECT_EQ(AlignInCell(layout, back, page, 100, 100, 60, 60, true).y, 40);
  // A back side turned against its front: 0x11 becomes 0x42 with long-edge duplex.
  back.orientation = DMORIENT_LANDSCAPE;
  back.frontDuplex = DMDUP_VERTICAL;
  const POINT p = AlignInCell(layout, back, page, 100, 100, 60, 60, true);
  EXPECT_EQ(p.x, 40);
  EXPECT_EQ(p.y, 40);
}

// The size is changed in place. 200 x 100 is too wide for the box by a factor of two, so both
// sides are halved and the proportions stay.
TEST(Placement, FitInsideShrinksButNeverEnlarges) {
  LONG w = 200, h = 100;
  FitInside(100, 100, w, h);
  EXPECT_EQ(w, 100);
  EXPECT_EQ(h, 50);
  // Both values are set anew because the first call has overwritten them.
  w = 50, h = 40;
  FitInside(100, 100, w, h);
  EXPECT_EQ(w, 50) << "a page that fits is never enlarged";
}

TEST(Placement, ZeroSizesFailInsteadOfDividing) {
  JobFinishingSettings s = NupSettings(4);
  // The cell width comes from dividing by the column count, so zero columns must be caught first.
  s.SetU16(JFS_NupColumns, 0);
  EXPECT_FALSE(Lay(s, 4).ok);
  s = PlainSettings();
  s.SetU16(JFS_LayoutMode, 2);
  PageLayout layout;
  layout.jfs = s;
  PrintSide side;
  LogicalPage page;  // no metrics at all
  // A page without metrics has no size to scale from, and placing it reports failure.
  EXPECT_FALSE(PlaceSinglePage(layout, side, page, false));
}

}  // namespace
}  // namespace player
