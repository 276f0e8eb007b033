// Where every logical page lands on its side: side orientation and grid, N-up cells
// with turning, fitting and alignment, 1-up scaling, poster tiles and the booklet
// halves. A size of zero never divides: the side fails instead.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "PageLayout.h"

namespace player {

using namespace journal;

namespace {

// Keeps the first error, so a later failure does not hide the cause, and returns false for the
// caller to pass on.
bool Fail(PageLayout& layout, const std::string& why) {
  if (layout.error.empty()) layout.error = why;
  return false;
}

// Truncates where RoundDiv rounds: 1000 * 2 / 3 gives 666 here and 667 there. The product is taken
// in 64 bits, and a zero divisor gives 0.
LONG Scale(LONG v, LONGLONG num, LONGLONG den) { return den ? LONG(LONGLONG(v) * num / den) : 0; }

// MulDiv's rounding: (a * b + c / 2) / c, away from zero on halves.
LONG RoundDiv(LONGLONG a, LONGLONG b, LONGLONG c) {
  if (c == 0) return 0;
  // Works on magnitudes and puts the sign back last: -5 * 1 / 2 becomes (5 + 1) / 2 = 3, then -3.
  LONGLONG n = a * b;
  const bool negative = (n < 0) != (c < 0);
  n = std::llabs(n);
  const LONGLONG d = std::llabs(c);
  const LONGLONG q = (n + d / 2) / d;
  return LONG(negative ? -q : q);
}

// Sets the grid of a side and the border scale.
bool ComputeGrid(PageLayout& layout, PrintSide& side, LONG pw, LONG ph, int rows, int cols, bool turning) {
  if (rows <= 0 || cols <= 0 || pw <= 0 || ph <= 0) return Fail(layout, "a side without a printable size or cells");
  Grid& g = side.grid;
  // Starting from a fresh Grid drops the insets of an earlier call, which matters because a side's
  // grid may be computed more than once.
  g = Grid{};
  g.rows = rows;
  g.cols = cols;
  g.cellW = pw / cols;
  g.cellH = ph / rows;
  layout.borderScale = 1000;
  side.extra = SIZE{0, 0};
  if (layout.FlagB(kJfbScaledPages)) {
    LONG cw = g.cellW, ch = g.cellH;
    // When turning is allowed and cell and side differ in shape, the scale is measured on the
    // turned cell. A side of 4800 x 6600 in 2 rows and 1 column has cells of 4800 x 3300, tried as
    // 3300 x 4800. The side fits as 3300 x 4538, so g.scale is 687 and borderScale, cut to whole
    // percents, is 680.
    if (turning && cw != ch && pw != ph && ((pw > ph) != (cw > ch))) std::swap(cw, ch);
    LONG fw = pw, fh = ph;
    FitInside(cw, ch, fw, fh);
    g.scale = std::min(Scale(1000, fw, pw), Scale(1000, fh, ph));
    layout.borderScale = 10 * Scale(100, fw, pw);
  }
  const bool borders = layout.FlagA(kJfaBorders);
  if (!borders && !layout.FlagB(kJfbBorderInsets)) return true;
  const WORD option = layout.U16(JFS_BorderOptionWord);
  const BYTE kind = BYTE(option), cls = BYTE(option >> 8);
  // Converts a stored distance to device units and never returns less than 1, so a thin border
  // does not vanish. At a borderScale of 680 a distance of 10 becomes 6, and 1 stays 1. It reads
  // borderScale, which must therefore be set above. Vertical distances use the horizontal
  // resolution too.
  auto conv = [&](size_t at) {
    LONG d = ConvertDistance(layout, layout.I16(at), side.m.resX);
    if (layout.FlagB(kJfbScaledBorders)) d = Scale(d, layout.borderScale, 1000);
    return std::max<LONG>(1, d);
  };
  // Explicit insets win over those implied by the border class. For a shadowed frame the right and
  // bottom sides also make room for the second width.
  if (layout.FlagB(kJfbBorderInsets)) {
    g.insetL = conv(JFS_BorderInsets);
    g.insetT = conv(JFS_BorderInsets + 2);
    g.insetR = conv(JFS_BorderInsets + 4);
    g.insetB = conv(JFS_BorderInsets + 6);
  } else if (cls == kBorderFrame) {
    g.insetL = g.insetT = g.insetR = g.insetB = conv(JFS_FrameWidth);
  } else if (cls == kBorderShadowedFrame) {
    g.insetL = g.insetT = conv(JFS_FrameWidth);
    g.insetR = g.insetB = conv(JFS_FrameWidth) + conv(JFS_SecondWidth);
  } else if (cls == kBorderCornerMarks) {
    g.insetL = g.insetT = g.insetR = g.insetB = conv(JFS_ShadowOffset) + conv(JFS_SecondWidth);
  } else if (cls == kBorderCornerCrosses) {
    g.insetL = g.insetT = g.insetR = g.insetB = conv(JFS_SecondWidth);
  }
  // Unscaled pages keep extra at zero and their cell size as it is; AlignInCell lets the insets
  // fall outside the page instead.
  if (!layout.FlagB(kJfbScaledPages)) return true;
  if (kind == kBorderCellsAndPages) {
    ++g.insetL;
    ++g.insetT;
    ++g.insetR;
    ++g.insetB;
  }
  // extra is the room that borders take from the whole side. Neighbouring frames share a line, so
  // 2 columns with a frame width of 3 cost (2 + 1) * 3 = 9, while shadowed frames are counted per
  // cell.
  if (layout.FlagB(kJfbBorderInsets)) {
    side.extra = SIZE{(g.insetL + g.insetR) * cols, (g.insetT + g.insetB) * rows};
  } else if (cls == kBorderFrame) {
    side.extra = SIZE{(cols + 1) * conv(JFS_FrameWidth), (rows + 1) * conv(JFS_FrameWidth)};
  } else if (cls == kBorderShadowedFrame) {
    const LONG w = conv(JFS_FrameWidth) + conv(JFS_SecondWidth);
    side.extra = SIZE{cols * w, rows * w};
  }
  if (kind == kBorderCellsAndPages) {
    side.extra.cx += cols + 1;
    side.extra.cy += rows + 1;
  }
  // Leaves the last column and row room for their right and bottom insets: 1000 wide with an inset
  // of 4 gives two cells of 498, not 500.
  if (kind & kBorderCells) {
    g.cellW = (pw - g.insetR) / cols;
    g.cellH = (ph - g.insetB) / rows;
  }
  return true;
}

// Picks the angle set for landscape or portrait, going by the side's orientation or the first
// page's. 270 gives false and any other angle true, which becomes LP_TurnDirection.
bool TurnedDirection(const PageLayout& layout, const PrintSide& side, SHORT firstOrientation) {
  const SHORT basis = layout.U8(JFS_TurnDirectionSource) ? side.orientation : firstOrientation;
  const SHORT angle = layout.I16(basis == DMORIENT_LANDSCAPE ? JFS_TurnAngleLandscape : JFS_TurnAnglePortrait);
  return angle != 270;
}

// Falls back to the side's first page when all are blank, and to null when the side has none.
const LogicalPage* FirstPage(const PageLayout& layout, const PrintSide& side) {
  for (int i : side.pages)
    if (!(layout.pages[size_t(i)].flags & LP_Blank)) return &layout.pages[size_t(i)];
  return side.pages.empty() ? nullptr : &layout.pages[size_t(side.pages[0])];
}

// Fits one page into its cell. Size and margins are worked out with the page upright, then swapped
// onto the side's axes if it is turned. The grid must be computed first, and cells must not be 0.
bool PlaceNupPage(PageLayout& layout, PrintSide& side, LogicalPage& page, size_t i, size_t cells) {
  const int e = int(i % cells);
  const bool landscape = side.orientation == DMORIENT_LANDSCAPE;
  int rows = layout.U16(JFS_NupRows), cols = layout.U16(JFS_NupColumns);
  // Rows and columns are stored as for a portrait side; CellPosition needs them as they lie on
  // this one.
  if (landscape) std::swap(rows, cols);
  if (rows <= 0 || cols <= 0) return Fail(layout, "an N-up grid without cells");
  const POINT cell = CellPosition(layout, e, rows, cols, landscape, side.flags & PS_Turn180);
  if (page.m.resX <= 0 || page.m.resY <= 0) return Fail(layout, "a page without a resolution");
  // The whole sheet of the page is brought to the side's resolution: 5100 units at 600 per inch
  // are 2550 at 300.
  LONG w = Scale(page.m.physW, side.m.resX, page.m.resX), h = Scale(page.m.physH, side.m.resY, page.m.resY);
  if (w <= 0 || h <= 0) return Fail(layout, "a page without a size");
  LONG cw = (side.m.printW - side.extra.cx) / cols, ch = (side.m.printH - side.extra.cy) / rows;
  if (cw <= 0 || ch <= 0) return Fail(layout, "an N-up cell without a size");
  const WORD rules = layout.U16(JFS_PageChangeRules);
  const LogicalPage* first = FirstPage(layout, side);
  const SHORT firstOrientation = first ? first->orientation : page.orientation;
  bool turned = false;
  // Rule bit 0x0200 forbids turning. Otherwise turning mode 1 compares the page with the
  // orientation wanted for the first page's kind, and other modes turn a page whose long side
  // crosses the cell's. Square pages or cells are not turned by that second test.
  if (!(rules & 0x0200)) {
    if (layout.I16(JFS_PageTurningMode) == 1) {
      const SHORT want =
          layout.I16(firstOrientation == DMORIENT_LANDSCAPE ? JFS_CellOrientationLandscape : JFS_CellOrientationPortrait);
      turned = page.orientation != want;
    } else {
      turned = (h > w && cw > ch) || (w > h && ch > cw);
    }
  }
  // Old turn flags go first, and the new ones must be in place before AlignInCell, which reads
  // LP_Turned.
  page.flags &= ~DWORD(LP_Turned | LP_TurnDirection);
  if (turned) {
    page.flags |= LP_Turned;
    if (TurnedDirection(layout, side, firstOrientation)) page.flags |= LP_TurnDirection;
    // Swapping the cell instead of the page keeps the page upright for the fit. A sheet of 5100 x
    // 6600 for a cell of 4800 x 3300 is tried in 3300 x 4800 and becomes 3300 x 4271; its box is
    // later swapped to 4271 x 3300.
    std::swap(cw, ch);
  }
  LONG fw = w, fh = h;
  FitInside(cw, ch, fw, fh);
  // The fit keeps proportions, so one factor, fw / w, serves vertical margins as well.
  const LONG l = Scale(Scale(page.m.left, side.m.resX, page.m.resX), fw, w);
  const LONG t = Scale(Scale(page.m.top, side.m.resY, page.m.resY), fw, w);
  const LONG r = Scale(Scale(page.m.right, side.m.resX, page.m.resX), fw, w);
  const LONG b = Scale(Scale(page.m.bottom, side.m.resY, page.m.resY), fw, w);
  const POINT align = AlignInCell(layout, side, page, cw, ch, fw, fh, false);
  // The step between cells comes from the grid, not from cw and ch, which have the border room
  // taken off and may be swapped.
  page.boxOrg = POINT{cell.x * side.grid.cellW + align.x, cell.y * side.grid.cellH + align.y};
  LONG vw = fw - l - r, vh = fh - t - b;
  SIZE box{fw, fh};
  SIZE win{page.m.printW, page.m.printH};
  if (turned) {
    std::swap(vw, vh);
    std::swap(box.cx, box.cy);
    std::swap(win.cx, win.cy);
    page.vpOrg = POINT{page.boxOrg.x + t, page.boxOrg.y + l};
  } else {
    page.vpOrg = POINT{page.boxOrg.x + l, page.boxOrg.y + t};
  }
  page.vpExt = SIZE{vw, vh};
  page.boxExt = box;
  page.winExt = win;
  // The clip reaches one unit further right and down than the border rectangle.
  page.clip = RECT{page.vpOrg.x, page.vpOrg.y, page.vpOrg.x + vw + 1, page.vpOrg.y + vh + 1};
  page.margins = RECT{side.grid.insetL, side.grid.insetT, side.grid.insetR, side.grid.insetB};
  page.border = RECT{page.vpOrg.x, page.vpOrg.y, page.vpOrg.x + vw, page.vpOrg.y + vh};
  return true;
}

// Places the whole enlarged page so that this tile's part falls on the side, then clips to the
// printable area. Tiles run row by row: with 3 across, tile 5 is column 2 of row 1.
bool PlacePosterTile(PageLayout& layout, PrintSide& side, LogicalPage& page) {
  const LONG s = layout.U16(JFS_ScalePercent);
  const int across = std::max(1, page.tilesAcross), down = std::max(1, page.tilesDown);
  const int c = page.tile % across, r = page.tile / across;
  const LONG pw = page.m.printW, ph = page.m.printH;
  if (pw <= 0 || ph <= 0) return Fail(layout, "a poster page without a printable size");
  // Counts whole tiles left empty: 250 percent needs 3 tiles, so 4 across leave ex at 1. d is the
  // part of the last tile in use, here 50 percent, and the unused half is shared out by the
  // alignment. A whole multiple such as 200 leaves nothing to share.
  const LONG ex = across - (s + 99) / 100, ey = down - (s + 99) / 100;
  const LONG d = s % 100;
  page.vpExt = SIZE{Scale(pw, s, 100), Scale(ph, s, 100)};
  page.winExt = SIZE{pw, ph};
  side.grid.scale = layout.borderScale = 10 * s;
  POINT g{0, 0};
  if (d != 0) g = AlignInCell(layout, side, page, Scale(pw, 100 - d, 100), Scale(ph, 100 - d, 100), 0, 0, false);
  const WORD code = layout.U16(JFS_Alignment);
  const LONG ovx = page.overlapX, ovy = page.overlapY;
  LONG x = g.x, y = g.y;
  // Each column moves the poster back by a tile less the overlap. Left-aligned with pw 2400 and an
  // overlap of 100, column 1 gets 100 - 2400 = -2300, so it repeats the last 100 units of column
  // 0. Right alignment counts the overlaps from the last column, centring from the middle; rows
  // work the same way.
  switch (code & 0x0F) {
    case 2: x += ex * pw - (across - c - 1) * ovx; break;
    case 4: x += c * ovx + ex * pw / 2 - ovx * (across - 1) / 2; break;
    default: x += c * ovx; break;
  }
  switch (code & 0xF0) {
    case 0x40: y += ey * ph - (down - r - 1) * ovy; break;
    case 0x20: y += r * ovy + ey * ph / 2 - ovy * (down - 1) / 2; break;
    default: y += r * ovy; break;
  }
  page.vpOrg = POINT{x - c * pw, y - r * ph};
  const LONG W = side.m.printW, H = side.m.printH;
  page.clip = RECT{std::clamp<LONG>(page.vpOrg.x, 0, W), std::clamp<LONG>(page.vpOrg.y, 0, H),
                   std::clamp<LONG>(page.vpOrg.x + page.vpExt.cx, 0, W),
                   std::clamp<LONG>(page.vpOrg.y + page.vpExt.cy, 0, H)};
  page.boxExt = page.vpExt;
  page.boxOrg = POINT{page.vpOrg.x - Scale(page.m.left, s, 100), page.vpOrg.y + Scale(page.m.bottom, s, 100)};
  page.margins = RECT{0, 0, 0, 0};
  page.border = RECT{page.vpOrg.x, page.vpOrg.y, page.vpOrg.x + page.vpExt.cx, page.vpOrg.y + page.vpExt.cy};
  return true;
}

// Margins of a page as seen on the side.
RECT SeenMargins(const RECT& m, bool turned) {
  return turned ? RECT{m.top, m.left, m.bottom, m.right} : m;
}

// Puts a page on its half of a booklet side: even k goes left of or above the fold, odd k right of
// or below it. Origins are relative to the printable area, so the fold at half the sheet has the
// side's margin taken off. Unfitted pages keep their size; fitted ones shrink to the half.
bool PlaceBookletPage(PageLayout& layout, PrintSide& side, LogicalPage& page, size_t k, bool fitted) {
  const LONG FW = side.m.physW, FH = side.m.physH;
  const LONG sL = side.m.left, sT = side.m.top, sR = side.m.right, sB = side.m.bottom;
  const LONG PW = side.m.printW, PH = side.m.printH;
  const bool landscapeSide = side.orientation == DMORIENT_LANDSCAPE;
  const WORD rules = layout.U16(JFS_PageChangeRules);
  // A booklet half lies across the side, so a page with the side's own orientation has to turn,
  // unless the rule bits forbid it.
  bool turned = page.orientation == side.orientation && !(rules & 0x0800) && !(fitted && (rules & 0x0200));
  if (page.m.resX <= 0 || side.m.resX <= 0) return Fail(layout, "a booklet page without a resolution");
  LONG w = page.m.printW, h = page.m.printH;
  LONG pw = page.m.physW, ph = page.m.physH;
  RECT margins{page.m.left, page.m.top, page.m.right, page.m.bottom};
  page.flags &= ~DWORD(LP_Turned | LP_TurnDirection);
  if (turned) {
    page.flags |= LP_Turned;
    if (TurnedDirection(layout, side, page.orientation)) page.flags |= LP_TurnDirection;
  }
  const bool odd = k % 2 == 1;
  page.winExt = turned ? SIZE{h, w} : SIZE{w, h};
  if (!fitted) {
    if (turned) {
      std::swap(w, h);
      std::swap(pw, ph);
    }
    const RECT seen = SeenMargins(margins, turned);
    page.vpExt = SIZE{w, h};
    page.boxExt = SIZE{pw, ph};
    page.margins = seen;
    if (landscapeSide) {
      // The larger margin is used on both halves, so facing pages stand equally far from the fold.
      // With FW 10200 and sL 100 the fold is at 5000; a page 4900 wide with margins of 100 starts
      // at 5100 on the right and at 0 on the left.
      const LONG fold = FW / 2 - sL, m = std::max(seen.left, seen.right);
      page.vpOrg.x = odd ? fold + m : fold - w - m;
      page.boxOrg.x = odd ? fold : fold - pw - sR;
      page.vpOrg.y = std::max<LONG>(0, seen.top - sT);
      page.boxOrg.y = -sT;
    } else {
      const LONG fold = FH / 2 - sT, m = std::max(seen.top, seen.bottom);
      page.vpOrg.y = odd ? fold + m : fold - h - m;
      page.boxOrg.y = odd ? fold : fold - ph - sB;
      page.vpOrg.x = std::max<LONG>(0, seen.left - sL);
      page.boxOrg.x = -sL;
    }
  } else {
    LONG g = layout.U16(JFS_BookletGutter);
    const LONG sig = layout.U16(JFS_SignatureSize);
    // Creep widens the gutter with the signature: a size of 16 adds 2 * creep * 3, a size of 4
    // adds nothing.
    if (sig != 0) g += 2 * LONG(layout.U16(JFS_BookletCreep)) * std::max<LONG>(0, sig / 4 - 1);
    g = ConvertDistance(layout, g, side.m.resX);
    LONG hw, hh;
    if (landscapeSide) {
      // Uneven side margins put the printable area off the fold; taking off their difference
      // leaves two halves of equal width about it.
      hw = (PW - g - std::abs(sL - sR)) / 2;
      hh = PH - std::abs(sT - sB);
    } else {
      hw = PW - std::abs(sL - sR);
      hh = (PH - g - std::abs(sT - sB)) / 2;
    }
    if (hw <= 0 || hh <= 0) return Fail(layout, "a booklet half without room");
    // Replaces the one-cell grid from PlaceSidePages with one of two halves.
    ComputeGrid(layout, side, PW, PH, landscapeSide ? 1 : 2, landscapeSide ? 2 : 1, false);
    LONG bw = Scale(pw, side.m.resX, page.m.resX), bh = Scale(ph, side.m.resY, page.m.resY);
    if (turned) std::swap(bw, bh);
    if (!(rules & 0x0800)) FitInside(hw, hh, bw, bh);
    // The width along the page's own axis, whichever way it now lies, to compare with w, which was
    // not swapped.
    const LONG fittedW = turned ? bh : bw;
    if (fittedW <= 0 || bw <= 0 || bh <= 0) return Fail(layout, "a booklet page without a size");
    // D is the reduction in thousandths: a printable width of 4800 against a fitted width of 2400
    // gives 2000, and a margin of 150 becomes 75. A D of zero is refused because the margins are
    // divided by it.
    const LONG D = RoundDiv(1000, RoundDiv(w, side.m.resX, page.m.resX), fittedW);
    if (D <= 0) return Fail(layout, "a booklet page without a size");
    RECT red{RoundDiv(margins.left, 1000, D), RoundDiv(margins.top, 1000, D), RoundDiv(margins.right, 1000, D),
             RoundDiv(margins.bottom, 1000, D)};
    const RECT seen = SeenMargins(red, turned);
    page.boxExt = SIZE{bw, bh};
    page.vpExt = SIZE{bw - seen.left - seen.right, bh - seen.top - seen.bottom};
    page.margins = seen;
    if (landscapeSide) {
      const LONG fold = FW / 2 - sL, m = std::max(seen.left, seen.right);
      page.vpOrg.x = odd ? fold + m : fold - page.vpExt.cx - m;
      page.boxOrg.x = odd ? fold : fold - page.boxExt.cx;
      // Centred on the physical sheet, then moved into printable coordinates.
      page.vpOrg.y = (FH - page.vpExt.cy) / 2 - sT;
      page.boxOrg.y = (FH - page.boxExt.cy) / 2 - sT;
    } else {
      const LONG fold = FH / 2 - sT, m = std::max(seen.top, seen.bottom);
      page.vpOrg.y = odd ? fold + m : fold - page.vpExt.cy - m;
      page.boxOrg.y = odd ? fold : fold - page.boxExt.cy;
      page.vpOrg.x = (FW - page.vpExt.cx) / 2 - sL;
      page.boxOrg.x = (FW - page.boxExt.cx) / 2 - sL;
    }
  }
  page.clip = RECT{page.vpOrg.x, page.vpOrg.y, page.vpOrg.x + page.vpExt.cx, page.vpOrg.y + page.vpExt.cy};
  page.border = page.clip;
  return true;
}

// Computes the side's grid, then places each page that is not blank and derives its rotation
// extent, scale and half-turn flag from the result. Needs the side's metrics and orientation to be
// final.
bool PlaceSidePages(PageLayout& layout, PrintSide& side) {
  // The one-cell grid supplies the insets that 1-up alignment uses; N-up replaces it just below.
  if (!ComputeGrid(layout, side, side.m.printW, side.m.printH, 1, 1, false)) return false;
  const size_t cells = side.pages.size();
  const bool nup = layout.Nup();
  if (nup) {
    int rows = layout.U16(JFS_NupRows), cols = layout.U16(JFS_NupColumns);
    if (side.orientation == DMORIENT_LANDSCAPE) std::swap(rows, cols);
    if (!ComputeGrid(layout, side, side.m.printW, side.m.printH, rows, cols,
                     !(layout.U16(JFS_PageChangeRules) & 0x0200)))
      return false;
  }
  const size_t perSide = size_t(std::max<ULONGLONG>(1, layout.PagesPerSide()));
  for (size_t i = 0; i < cells; ++i) {
    LogicalPage& page = layout.pages[size_t(side.pages[i])];
    // A blank page is not placed but still uses up its index, so the pages after it keep their
    // cells.
    if (page.flags & LP_Blank) continue;
    bool ok;
    const int mode = layout.LayoutMode();
    // N-up outranks booklet, and the poster applies only above 100 percent. A booklet in another
    // mode falls through to the later choices.
    if (nup) ok = PlaceNupPage(layout, side, page, i, perSide);
    else if (layout.Booklet() && mode == 1) ok = PlaceBookletPage(layout, side, page, i, false);
    else if (layout.Booklet() && mode == 4) ok = PlaceBookletPage(layout, side, page, i, true);
    else if (mode == 6 && layout.U16(JFS_ScalePercent) > 100) ok = PlacePosterTile(layout, side, page);
    else ok = PlaceSinglePage(layout, side, page, false);
    if (!ok) return false;
    // winExt is already swapped for a turned page. A page of 4800 x 6600 has 6600 x 4800 there, so
    // the extent is 4799 with LP_TurnDirection or in a booklet, and 6599 otherwise.
    if (page.flags & LP_Turned)
      page.rotationExtent = ((page.flags & LP_TurnDirection) || layout.Booklet()) ? page.winExt.cy - 1
                                                                                   : page.winExt.cx - 1;
    else
      page.rotationExtent = 0;
    if (mode == 1) {
      page.scaleX = page.scaleY = 1000;
    } else {
      const bool turned = page.flags & LP_Turned;
      const LONG pw = turned ? page.m.printH : page.m.printW, ph = turned ? page.m.printW : page.m.printH;
      if (pw <= 0 || ph <= 0) return Fail(layout, "a page without a printable size");
      // Scales are in thousandths. If either axis shrinks the smaller is taken, otherwise the
      // larger: 687 and 690 give 687, 1498 and 1500 give 1500.
      const LONG sx = Scale(1000, page.vpExt.cx, pw), sy = Scale(1000, page.vpExt.cy, ph);
      page.scaleX = page.scaleY = (sx < 1000 || sy < 1000) ? std::min(sx, sy) : std::max(sx, sy);
    }
    if (side.flags & PS_Turn180) page.flags |= LP_Turn180;
    else page.flags &= ~DWORD(LP_Turn180);
  }
  return true;
}

}  // namespace

// A zero divisor means the distance is used as stored. Otherwise it counts parts of an inch: 50
// with divisor 100 at 600 per inch is 300.
LONG ConvertDistance(const PageLayout& layout, LONG d, LONG resolution) {
  const WORD divisor = layout.U16(JFS_UnitDivisor);
  return divisor ? LONG(LONGLONG(d) * resolution / divisor) : d;
}

// Shrinks w and h in proportion and never enlarges; a size that fits or is not positive is left
// alone. The tighter side takes the limit exactly: 1000 x 2000 in 500 x 500 becomes 250 x 500.
void FitInside(LONG bw, LONG bh, LONG& w, LONG& h) {
  if (w <= 0 || h <= 0 || (w <= bw && h <= bh)) return;
  const LONG sx = RoundDiv(1000, bw, w), sy = RoundDiv(1000, bh, h);
  if (sx < sy) {
    h = RoundDiv(h, bw, w);
    w = bw;
  } else {
    w = RoundDiv(w, bh, h);
    h = bh;
  }
}

// The low four bits hold left (1), right (2) or centre (4), the next four top (0x10), bottom
// (0x40) or centre (0x20). One axis is mirrored per call, so 0x11 becomes 0x12 or 0x41. Unknown
// values turn into centre, and the high byte is kept.
WORD MirrorAlignment(WORD code, bool horizontal) {
  WORD x = code & 0x0F, y = code & 0xF0;
  if (horizontal) x = x == 1 ? 2 : x == 2 ? 1 : 4;
  else y = y == 0x10 ? 0x40 : y == 0x40 ? 0x10 : 0x20;
  return WORD((code & ~0xFF) | x | y);
}

WORD TurnAlignment(WORD code, bool clockwise) {
  // One ring holds the corners, the other the edge centres, both clockwise. Adding 3 modulo 4
  // steps back one: 0x11 goes to 0x12 clockwise and to 0x41 the other way. Full centre, 0x24, is
  // in neither ring and stays.
  static const WORD ring1[] = {0x11, 0x12, 0x42, 0x41}, ring2[] = {0x14, 0x22, 0x44, 0x21};
  for (const WORD* ring : {ring1, ring2})
    for (int i = 0; i < 4; ++i)
      if (ring[i] == (code & 0xFF)) return WORD((code & ~0xFF) | ring[(i + (clockwise ? 1 : 3)) % 4]);
  return code;
}

// Returns the offset of a box of c by d inside a cell of a by b, adjusted for the insets. A box
// larger than its cell gets a negative offset when centred or aligned right or bottom.
POINT AlignInCell(const PageLayout& layout, const PrintSide& side, const LogicalPage& page, LONG a, LONG b, LONG c,
                  LONG d, bool backRemap) {
  WORD code = layout.U16(JFS_Alignment);
  const Grid& g = side.grid;
  const bool scaled = layout.FlagB(kJfbScaledPages);
  // Without page scaling the cell grows by its insets and the result moves back by one. With
  // insets of 10, a 600 box in 1000 still centres at (1020 - 600) / 2 - 10 = 200, but left-aligned
  // it lands at -10.
  if (!scaled) {
    a += g.insetL + g.insetR;
    b += g.insetT + g.insetB;
  }
  if (layout.Nup()) {
    // N-up callers pass sizes as the upright page sees them, so a turned page has both pairs
    // swapped back to the side's axes.
    if (page.flags & LP_Turned) {
      std::swap(a, b);
      std::swap(c, d);
    }
    // A side turned by 180 degrees needs the opposite corner, 0x11 becoming 0x42, to look as asked
    // once turned.
    if (side.flags & PS_Turn180) code = MirrorAlignment(MirrorAlignment(code, true), false);
  }
  // On a back side the alignment follows the way the sheet is flipped. When front and back differ
  // in orientation it is turned a quarter and mirrored vertically: with vertical duplex 0x11 goes
  // to 0x12, then 0x42. Otherwise one mirror is enough, its axis set by duplex mode and front
  // orientation.
  if (backRemap && (side.flags & PS_Back)) {
    if (side.frontOrientation && side.orientation != side.frontOrientation) {
      code = MirrorAlignment(TurnAlignment(code, side.frontDuplex == DMDUP_VERTICAL), false);
    } else {
      const bool vertical = (side.frontOrientation != DMORIENT_LANDSCAPE && side.frontDuplex == DMDUP_HORIZONTAL) ||
                            (side.frontOrientation == DMORIENT_LANDSCAPE && side.frontDuplex == DMDUP_VERTICAL);
      code = MirrorAlignment(code, !vertical);
    }
  }
  LONG x = 0, y = 0;
  switch (code & 0x0F) {
    case 2: x = a - c; break;
    case 4: x = (a - c) / 2; break;
    default: break;
  }
  switch (code & 0xF0) {
    case 0x40: y = b - d; break;
    case 0x20: y = (b - d) / 2; break;
    default: break;
  }
  return scaled ? POINT{x + g.insetL, y + g.insetT} : POINT{x - g.insetL, y - g.insetT};
}

// Turns the index e into a column (x) and a row (y). With 2 rows of 3 columns, e = 3 is column 0,
// row 1 by default, column 1, row 1 in order 2, which fills columns downwards, and column 1, row 0
// in order 3, which fills them upwards.
POINT CellPosition(const PageLayout& layout, int e, int rows, int cols, bool landscape, bool turned180) {
  POINT p{0, 0};
  const SHORT order = layout.I16(JFS_NupOrder);
  if (rows <= 0 || cols <= 0) return p;
  switch (order) {
    case 2: p = POINT{e / rows, e % rows}; break;
    case 3: p = POINT{e / rows, rows - 1 - e % rows}; break;
    case 4: {
      const std::vector<DWORD>& table = landscape ? layout.nupLandscape : layout.nupPortrait;
      // The table is searched for the page number e + 1, and the slot holding it is the cell. A
      // number not found keeps the plain position e.
      int q = e;
      for (size_t k = 0; k < table.size(); ++k)
        if (table[k] == DWORD(e + 1)) {
          q = int(k);
          break;
        }
      p = POINT{q % cols, q / cols};
      break;
    }
    default: p = POINT{e % cols, e / cols}; break;
  }
  // A table may name a slot outside the grid; it is held to the last row or column before the
  // mirroring below, which relies on positions in range.
  p.x = std::clamp<LONG>(p.x, 0, cols - 1);
  p.y = std::clamp<LONG>(p.y, 0, rows - 1);
  // Order 4 names its cells outright, so reading direction does not mirror it.
  if (layout.FlagA(kJfaRightToLeft) && order != 4) p.x = cols - 1 - p.x;
  if (turned180) p = POINT{cols - 1 - p.x, rows - 1 - p.y};
  return p;
}

// Places one page alone on its side. The start values stretch it over the printable area, and a
// mode then overrides what it needs. at100 acts as mode 5 at 100 percent whatever the layout says.
bool PlaceSinglePage(PageLayout& layout, PrintSide& side, LogicalPage& page, bool at100) {
  const LONG W = side.m.printW, H = side.m.printH;
  const LONG w = page.m.printW, h = page.m.printH;
  const LONG pw = page.m.physW, ph = page.m.physH;
  const LONG L = page.m.left, T = page.m.top, R = page.m.right, B = page.m.bottom;
  if (w <= 0 || h <= 0 || W <= 0 || H <= 0) return Fail(layout, "a page or side without a printable size");
  page.vpOrg = POINT{0, 0};
  page.vpExt = SIZE{W, H};
  page.winExt = SIZE{w, h};
  page.margins = RECT{L, T, R, B};
  page.flags &= ~DWORD(LP_Turned | LP_TurnDirection);
  bool borderSet = false;
  const int mode = at100 ? 5 : layout.LayoutMode();
  const LONG percent = at100 ? 100 : layout.U16(JFS_ScalePercent);
  switch (mode) {
    case 2:
    case 9: {
      // f is the fit in ten-thousandths, the smaller of both axes. With W 4800, w 5100 and equal
      // heights of 6600 it is 9412, giving an extent of 4800 x 6212 and a grid scale of 940, cut
      // to whole percents. It may exceed 10000, so small pages grow.
      const LONGLONG f = std::min((LONGLONG(W) * 10000 + w / 2) / w, (LONGLONG(H) * 10000 + h / 2) / h);
      side.grid.scale = layout.borderScale = LONG(10 * (f / 100));
      page.vpExt = SIZE{LONG((f * w + 5000) / 10000), LONG((f * h + 5000) / 10000)};
      page.margins = RECT{LONG(L * f / 10000), LONG(T * f / 10000), LONG(R * f / 10000), LONG(B * f / 10000)};
      if (mode == 9) page.vpOrg = AlignInCell(layout, side, page, W, H, page.vpExt.cx, page.vpExt.cy, true);
      break;
    }
    case 5:
      page.vpExt = SIZE{Scale(W, percent, 100), Scale(H, percent, 100)};
      page.vpOrg = AlignInCell(layout, side, page, w, h, page.vpExt.cx, page.vpExt.cy, false);
      side.grid.scale = layout.borderScale = 10 * percent;
      page.margins = RECT{Scale(L, percent, 100), Scale(T, percent, 100), Scale(R, percent, 100), Scale(B, percent, 100)};
      break;
    case 7: {
      // Here the side is aligned within the page's sheet, so the offset is negated: a sheet of
      // 5100 centred over 4800 starts at -150. The border is taken from the sheet before the
      // margins move the origin, and borderSet keeps it from being overwritten.
      const POINT a = AlignInCell(layout, side, page, pw, ph, W, H, true);
      page.vpOrg = POINT{-a.x, -a.y};
      page.border = RECT{page.vpOrg.x, page.vpOrg.y, page.vpOrg.x + pw, page.vpOrg.y + ph};
      borderSet = true;
      page.vpExt = SIZE{w, h};
      page.vpOrg.x += L;
      page.vpOrg.y += T;
      break;
    }
    default: break;
  }
  page.clip = RECT{page.vpOrg.x, page.vpOrg.y, page.vpOrg.x + page.vpExt.cx, page.vpOrg.y + page.vpExt.cy};
  page.boxExt = page.vpExt;
  page.boxOrg = POINT{page.vpOrg.x - L, page.vpOrg.y + B};
  if (!borderSet) page.border = page.clip;
  // PlaceSidePages works out the scales after its own calls, which pass false; with at100 they are
  // set here.
  if (at100) page.scaleX = page.scaleY = 1000;
  return true;
}

// Settles devmode, paper, orientation and metrics of each side, then has PlaceSidePages place its
// pages. Stops at the first side that fails, with the reason in layout.error.
bool SetUpSides(PageLayout& layout, const LayoutHost& host) {
  const bool booklet = layout.Booklet();
  bool anyPortrait = false;
  SHORT firstPaper = 0;
  for (const PrintSide& s : layout.sides)
    for (int i : s.pages) {
      const LogicalPage& p = layout.pages[size_t(i)];
      if (p.orientation == DMORIENT_PORTRAIT) anyPortrait = true;
      if (p.number == 1) firstPaper = p.paper;
    }
  // The representative page of a side: its first printed page, else the first printed
  // page of the nearest side before it that has one, else of the nearest after it. Each
  // side's own comes first, then the nearest before (a pass forward) and after (a pass
  // back): a job of many blank sides is laid out in time linear in its sides.
  const size_t count = layout.sides.size();
  // -1 means no such page. If only the middle one of three sides prints page 7, before is -1, -1,
  // 7 and after is 7, -1, -1.
  std::vector<int> printed(count, -1), before(count, -1), after(count, -1);
  ULONGLONG& steps = layout.representativeSteps;
  for (size_t k = 0; k < count; ++k)
    for (int i : layout.sides[k].pages) {
      ++steps;
      if (!(layout.pages[size_t(i)].flags & LP_Blank)) {
        printed[k] = i;
        break;
      }
    }
  for (size_t k = 1; k < count; ++k, ++steps) before[k] = printed[k - 1] >= 0 ? printed[k - 1] : before[k - 1];
  // k stays one above the side read, so the unsigned count never drops below zero, even with no
  // sides.
  for (size_t k = count; k > 1; --k, ++steps) after[k - 2] = printed[k - 1] >= 0 ? printed[k - 1] : after[k - 1];
  for (size_t index = 0; index < count; ++index) {
    PrintSide& side = layout.sides[index];
    int rep = printed[index];
    if (rep < 0) rep = before[index];
    if (rep < 0) rep = after[index];
    // Reached when the whole job has no printed page: the side's own first page, though blank,
    // stands in.
    if (rep < 0 && !side.pages.empty()) rep = side.pages[0];
    if (rep < 0) return Fail(layout, "a side without pages");
    const LogicalPage& rp = layout.pages[size_t(rep)];
    side.representative = rep;
    side.devmode = rp.devmode;
    DEVMODEW dm{};
    if (!host.readDevmode(side.devmode, dm)) return Fail(layout, "a side DEVMODE cannot be read");
    TakeDevmodeFacts(side, dm);
    side.paper = dm.dmPaperSize;
    side.pagePaper = rp.paper;
    side.orientation = dm.dmOrientation == DMORIENT_LANDSCAPE ? DMORIENT_LANDSCAPE : DMORIENT_PORTRAIT;
    side.flags &= ~DWORD(PS_Turn180 | PS_BookletLandscape);
    if (booklet) {
      // One portrait page anywhere makes all the booklet's sides landscape; without any, each side
      // takes the opposite of its DEVMODE's orientation.
      if (anyPortrait) {
        side.flags |= PS_BookletLandscape;
        side.orientation = DMORIENT_LANDSCAPE;
      } else {
        side.orientation = side.orientation == DMORIENT_LANDSCAPE ? DMORIENT_PORTRAIT : DMORIENT_LANDSCAPE;
      }
      if (layout.LayoutMode() == 4 && firstPaper) side.paper = side.pagePaper = firstPaper;
    } else if (layout.Nup()) {
      const SHORT firstOrientation = rp.orientation;
      const bool asked = side.orientation == DMORIENT_LANDSCAPE;
      bool landscape = false;
      if (layout.I16(JFS_RotationKind) == 1) {
        if (firstOrientation == DMORIENT_PORTRAIT) {
          landscape = layout.I16(JFS_SideOrientationPortrait) == 2;
          if (layout.U8(JFS_SideTurnPortrait) & 1) side.flags |= PS_Turn180;
        } else {
          landscape = layout.I16(JFS_SideOrientationLandscape) != 1;
          if (layout.U8(JFS_SideTurnLandscape) & 1) side.flags |= PS_Turn180;
        }
      } else {
        // The grid's border room is needed for the choice below, so the side is first measured as
        // portrait.
        side.orientation = DMORIENT_PORTRAIT;
        if (!host.metrics(side.devmode, side.pagePaper, DMORIENT_PORTRAIT, side.source, side.m))
          return Fail(layout, MetricsUnread(host, "a side"));
        const int rows = layout.U16(JFS_NupRows), cols = layout.U16(JFS_NupColumns);
        if (!ComputeGrid(layout, side, side.m.printW, side.m.printH, rows, cols,
                         !(layout.U16(JFS_PageChangeRules) & 0x0200)))
          return false;
        // The grid measured on a portrait side: when its cells fit the paper better the
        // other way, the side turns from the orientation its pages ask for. A landscape
        // document's side so stays landscape for a square grid and turns portrait for a
        // grid of rows, and its pages sit upright in their cells in the reading order
        // of the N-up order, as a portrait document's do.
        const bool turn =
            LONGLONG(side.m.physH - side.extra.cy) * cols < LONGLONG(side.m.physW - side.extra.cx) * rows;
        // On a sheet of 5100 x 6600 without border room, 2 rows by 1 column compare 6600 with
        // 10200, so the side turns. A 2 x 2 grid compares 13200 with 10200 and keeps the
        // orientation asked for.
        landscape = turn != asked;
      }
      side.orientation = landscape ? DMORIENT_LANDSCAPE : DMORIENT_PORTRAIT;
    }
    // Read again for the final orientation, since side.m may still hold the portrait trial;
    // PlaceSidePages then computes the grid anew from it.
    if (!host.metrics(side.devmode, side.pagePaper, side.orientation, side.source, side.m))
      return Fail(layout, MetricsUnread(host, "a side"));
    if (!PlaceSidePages(layout, side)) return false;
  }
  return true;
}

}  // namespace player
