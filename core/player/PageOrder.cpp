// The page list and the sheet list: leading pages, covers, repeats, booklet order,
// N-up grouping, poster tiles, blank padding, output order, sheet copies, player-made
// sets and manual duplex. Every count that multiplies is checked against a cap.
#include <algorithm>

#include "JournalReader.h"
#include "PageLayout.h"

namespace player {

using namespace journal;

ULONGLONG PageLayout::PagesPerSide() const {
  // Booklet is tested first, so it decides even when the N-up flag is also set.
  if (Booklet()) return 2;
  // Widened before multiplying, since two large WORD values would overflow an int. A 3 by 2 grid
  // gives 6; a zero row or column count gives 0.
  if (Nup()) return ULONGLONG(U16(JFS_NupColumns)) * U16(JFS_NupRows);
  return 1;
}

namespace {

// Keeps the first reason, so a caller that fails in turn cannot hide the cause. It returns false
// so that callers can write `return Fail(...)`.
bool Fail(PageLayout& layout, const std::string& why) {
  if (layout.error.empty()) layout.error = why;
  return false;
}

// Pages are named by index because this push may move the whole vector: a reference into
// `layout.pages` held across a call is no longer valid. Passing an element of the vector itself is
// fine, as push_back allows for that.
int NewPage(PageLayout& layout, const LogicalPage& from) {
  layout.pages.push_back(from);
  return int(layout.pages.size() - 1);
}

int NewBlank(PageLayout& layout, int like) {
  // The blank keeps its neighbour's paper, orientation, DEVMODE and metrics, so it belongs on the
  // same side; what marks it as content, a tile or a cover is reset below. With `like` at -1 it is
  // a default page.
  LogicalPage p = like >= 0 ? layout.pages[size_t(like)] : LogicalPage{};
  p.flags = LP_Blank;
  p.number = 0;
  p.tile = 0;
  p.tilesAcross = p.tilesDown = 1;
  p.remove = false;
  p.insert = false;
  return NewPage(layout, p);
}

// Exactly 100,000 still passes. The count is 64 bits wide so that a caller's product can be judged
// before anything is allocated.
bool Capped(PageLayout& layout, ULONGLONG count) {
  if (count > kMaxLayoutPages) return Fail(layout, "the job would print too many pages");
  return true;
}

void ReadFacts(const DEVMODEW& dm, LogicalPage& page) {
  page.paper = dm.dmPaperSize;
  page.source = dm.dmDefaultSource;
  // Any value other than landscape counts as portrait, so later comparisons see just two
  // orientations.
  page.orientation = dm.dmOrientation == DMORIENT_LANDSCAPE ? DMORIENT_LANDSCAPE : DMORIENT_PORTRAIT;
  page.copies = dm.dmCopies;
  page.media = dm.dmMediaType;
}

bool OrderBookletPages(PageLayout& layout) {
  std::vector<int>& body = layout.body;
  // Read before the setting is filled in below: 0 means that the whole body is one signature, and
  // the grouping further down relies on this earlier value.
  const WORD remembered = layout.U16(JFS_SignatureSize);
  // Stores the body size rounded up to a multiple of 4, so 10 pages give 12. 0xFFFC is the largest
  // such multiple a WORD can hold.
  if (remembered == 0) layout.jfs.SetU16(JFS_SignatureSize, WORD(std::min<size_t>(0xFFFC, (body.size() + 3) / 4 * 4)));
  size_t unit = layout.FlagB(kJfbSignatureRounding) ? layout.U16(JFS_SignatureSize) : 4;
  // An empty body has just stored 0 as its size, and the remainder below needs a divisor.
  if (unit == 0) unit = 4;
  const int like = body.empty() ? -1 : body.back();
  // Padding goes at the end of the reading order, before any right-to-left reversal. With a unit
  // of 4, 10 pages gain 2 blanks.
  while (body.size() % unit != 0) {
    if (!Capped(layout, body.size() + 1)) return false;
    body.push_back(NewBlank(layout, like));
  }
  const bool rtl = layout.FlagA(kJfaRightToLeft);
  if (rtl) std::reverse(body.begin(), body.end());
  const size_t n = body.size();
  std::vector<size_t> groups;
  if (remembered == 0) {
    groups.push_back(n);
  } else {
    const size_t g = remembered;
    // The reversal has put the last pages first, so the short signature leads. For 20 pages in
    // signatures of 8 the groups are 4, 8, 8 here, and 8, 8, 4 from left to right.
    if (rtl && n % g != 0) groups.push_back(n % g);
    size_t done = groups.empty() ? 0 : groups[0];
    while (done < n) {
      groups.push_back(std::min(g, n - done));
      done += groups.back();
    }
  }
  std::vector<int> out;
  out.reserve(n);
  size_t start = 0;
  for (size_t k : groups) {
    if (k == 0) continue;
    // Takes pages from both ends inwards, swapping which end goes first on each side. A group of 8
    // comes out as 8 1, 2 7, 6 3, 4 5, two pages to a side.
    size_t l = start, r = start + k - 1;
    bool rightFirst = true;
    while (l <= r) {
      const size_t a = rightFirst ? r : l, b = rightFirst ? l : r;
      out.push_back(body[a]);
      // In a group of odd size the middle page meets itself and is placed once.
      if (l == r) break;
      out.push_back(body[b]);
      ++l;
      if (r == 0) break;
      --r;
      rightFirst = !rightFirst;
    }
    start += k;
  }
  body = std::move(out);
  return true;
}

bool GroupNupPages(PageLayout& layout, size_t perSide) {
  if (layout.Booklet() || perSide <= 1) return true;
  const WORD rules = layout.U16(JFS_PageChangeRules);
  // Bit 0x0002 starts a new side when the paper changes and 0x0400 when the orientation does. With
  // neither set the body stays as it is, and a short last side is not filled.
  if (!(rules & 0x0002) && !(rules & 0x0400)) return true;
  std::vector<int> out;
  for (size_t i = 0; i < layout.body.size(); ++i) {
    const LogicalPage& next = layout.pages[size_t(layout.body[i])];
    // A change that falls between two sides needs no padding, so just a partly filled side is
    // compared.
    if (!out.empty() && out.size() % perSide != 0) {
      const LogicalPage& prev = layout.pages[size_t(out.back())];
      const bool change = ((rules & 0x0002) && next.paper != prev.paper) ||
                          ((rules & 0x0400) && next.orientation != prev.orientation);
      if (change) {
        // Held by value: NewBlank can move the pages, which ends the use of `prev` and `next`.
        // With 4 pages to a side and 5 placed, 3 blanks follow and the next page starts the third
        // side.
        const int like = out.back();
        while (out.size() % perSide != 0) out.push_back(NewBlank(layout, like));
      }
    }
    out.push_back(layout.body[i]);
    if (!Capped(layout, out.size())) return false;
  }
  // The last side is filled as well, so the slices BuildPageList cuts are whole.
  const int like = out.empty() ? -1 : out.back();
  while (out.size() % perSide != 0) out.push_back(NewBlank(layout, like));
  layout.body = std::move(out);
  return true;
}

bool AddPosterTiles(PageLayout& layout) {
  const int scale = layout.U16(JFS_ScalePercent);
  std::vector<int> out;
  for (int index : layout.body) {
    const LogicalPage page = layout.pages[size_t(index)];  // pages grow below
    const LONG o = ConvertDistance(layout, layout.U16(JFS_PosterOverlap), page.m.resX);
    const LONG oy = ConvertDistance(layout, layout.U16(JFS_PosterOverlap), page.m.resY);
    if (page.m.printW <= 0 || page.m.printH <= 0) return Fail(layout, "a poster page without a printable size");
    // The overlap becomes a whole percentage of the printable size, rounded down. The size test
    // above must come first, as these lines divide by it.
    const LONG ox = LONG(100LL * o / page.m.printW), oyp = LONG(100LL * oy / page.m.printH);
    const int across = PosterTiles(scale, ox), down = PosterTiles(scale, oyp);
    if (across <= 0 || down <= 0) return Fail(layout, "the poster overlap leaves no room for the page");
    // Tested before the tiles are made: 10 across by 10 down adds 100 pages for one.
    if (!Capped(layout, out.size() + ULONGLONG(across) * ULONGLONG(down))) return false;
    for (int t = 0; t < across * down; ++t) {
      LogicalPage tile = page;
      tile.tile = t;
      tile.tilesAcross = across;
      tile.tilesDown = down;
      tile.overlapX = o;
      tile.overlapY = oy;
      // Tile 0 reuses the page's own entry and the others are copies. The body's index therefore
      // stays in use, and the tile facts are written back to that entry below.
      out.push_back(t == 0 ? index : NewPage(layout, tile));
      if (t == 0) {
        layout.pages[size_t(index)].tilesAcross = across;
        layout.pages[size_t(index)].tilesDown = down;
        layout.pages[size_t(index)].overlapX = o;
        layout.pages[size_t(index)].overlapY = oy;
      }
    }
  }
  layout.body = std::move(out);
  return true;
}

void ExtractCovers(PageLayout& layout) {
  // Key 1 is the front cover and -1 the back. Both choose from the same untouched body, which
  // shrinks after the loop, so in a one-page job both show that page.
  for (int key : {1, -1}) {
    const JournalInsertEntry* entry = nullptr;
    // No break here: when several entries share a position, the last one counts.
    for (const JournalInsertEntry& e : layout.inserts)
      if (e.iPosition == key) entry = &e;
    if (!entry) continue;
    (key == 1 ? layout.frontEntry : layout.backEntry) = entry;
    // The entry is already noted above, so AddCoverSheets still makes the blank sides.
    if (entry->bFlags & 0x01) continue;  // a blank cover takes no page
    if (layout.body.empty()) continue;
    auto coverPage = [&](int source) {
      // Without an extra sheet the page moves to the cover and leaves the body. The mark is set
      // before the copy is taken, so the copy has to clear its own.
      if (!entry->fExtraSheet) layout.pages[size_t(source)].remove = true;
      LogicalPage copy = layout.pages[size_t(source)];
      copy.remove = false;
      copy.insert = true;
      return NewPage(layout, copy);
    };
    // A source of -1 takes the last page; any other value takes the first.
    const bool last = entry->iPageSource == -1;
    (key == 1 ? layout.frontCover : layout.backCover) = coverPage(last ? layout.body.back() : layout.body.front());
    // A cover printed on both sides in a two-sided job takes the next page on its
    // other side: the front cover the second page on its back, the back cover the one
    // before the last on its inside.
    if (entry->fBothSides && layout.twoSided && layout.body.size() >= 2)
      (key == 1 ? layout.frontCoverBack : layout.backCoverInside) =
          coverPage(last ? layout.body[layout.body.size() - 2] : layout.body[1]);
  }
  std::vector<int> kept;
  for (int i : layout.body)
    if (!layout.pages[size_t(i)].remove) kept.push_back(i);
  layout.body = std::move(kept);
  // In a two-sided job every cover is a sheet of its own (two sides, the front
  // cover's among them before the body): a back cover needs the body to end on a
  // whole sheet.
  if (layout.twoSided && layout.backEntry) {
    // `s` is the pages on one two-sided sheet. At 2 pages a side that is 4, so a body of 5 leaves
    // a rest of 1 and gains 3 blanks. The minimum of 1 keeps an empty grid from giving a divisor
    // of 0.
    const size_t p = size_t(std::max<ULONGLONG>(1, layout.PagesPerSide())), s = 2 * p;
    const size_t rest = layout.body.size() % s;
    if (rest != 0) {
      const int like = layout.body.empty() ? -1 : layout.body.back();
      for (size_t k = 0; k < s - rest; ++k) layout.body.push_back(NewBlank(layout, like));
    }
  }
}

}  // namespace

// Finds the smallest count j for which j whole tiles cover the scaled page plus the j - 1 overlaps
// between them. At 200 percent with 10 percent overlap, 2 tiles would need 210 percent, so the
// answer is 3. A return of 0 means no count fits, which AddPosterTiles reports as a failure.
int PosterTiles(int scale, LONG overlapPercent) {
  if (scale <= 0 || overlapPercent < 0 || overlapPercent >= 100) return 0;
  const int start = (scale + 99) / 100;
  // A large overlap gains little with each tile, so the search stops after 1,000 tries.
  for (int j = start; j < start + 1000; ++j) {
    const LONGLONG need = (LONGLONG(scale) + LONGLONG(overlapPercent) * (j - 1) + 99) / 100;
    if (j >= need) return j;
  }
  return 0;
}

std::string MetricsUnread(const LayoutHost& host, const char* what) {
  const std::string cause = host.metricsFailure ? host.metricsFailure() : std::string();
  return std::string("the printer's metrics for ") + what + " cannot be read" + (cause.empty() ? "" : ": " + cause);
}

bool BuildPageList(PageLayout& layout, const std::vector<JournalPageSource>& sources, const LayoutHost& host) {
  DEVMODEW doc{};
  if (!host.readDevmode(layout.docDevmode, doc)) return Fail(layout, "the document DEVMODE cannot be read");
  layout.twoSided = doc.dmDuplex == DMDUP_VERTICAL || doc.dmDuplex == DMDUP_HORIZONTAL;
  layout.docCopies = doc.dmCopies;
  const size_t n = sources.size();
  if (!Capped(layout, n)) return false;
  // Leading pages: clamped to the pages there are.
  const size_t leading = std::min<size_t>(layout.U8(JFS_LeadingPages), n);
  DEVMODEW current = doc;
  // Carried from page to page: a page without a DEVMODE of its own prints with the last one met,
  // and the document's serves until then.
  DevmodeRef currentRef = layout.docDevmode;
  for (size_t i = 0; i < n; ++i) {
    LogicalPage page;
    page.record = sources[i].record;
    if (sources[i].devmode.size) {
      currentRef = sources[i].devmode;
      if (!host.readDevmode(currentRef, current)) return Fail(layout, "a page DEVMODE cannot be read");
    }
    page.devmode = currentRef;
    ReadFacts(current, page);
    // With 2 leading pages the third page of the journal is number 1.
    page.number = i < leading ? -1 : int(i - leading + 1);
    if (!host.metrics(page.devmode, page.paper, page.orientation, page.source, page.m))
      return Fail(layout, MetricsUnread(host, "a page"));
    const int index = NewPage(layout, page);
    (i < leading ? layout.leading : layout.body).push_back(index);
  }
  // Comes before the repeats, so covers are not repeated and pages moved to a cover have already
  // gone.
  ExtractCovers(layout);
  // Repeats.
  if (layout.pageRepeat > 1) {
    if (!Capped(layout, ULONGLONG(layout.body.size()) * layout.pageRepeat)) return false;
    std::vector<int> out;
    // Copies directly follow their page: 1 1 2 2, not 1 2 1 2.
    for (int i : layout.body) {
      out.push_back(i);
      for (WORD r = 1; r < layout.pageRepeat; ++r) out.push_back(NewPage(layout, layout.pages[size_t(i)]));
    }
    layout.body = std::move(out);
  }
  // The grid as the journal's judgement holds it (1 to 1,024 cells).
  if (std::string why; !JudgeNupGrid(layout.jfs.b, why)) return Fail(layout, why);
  const ULONGLONG perSide = layout.PagesPerSide();
  // Ordering, grouping and tiling must be finished before the cut into sides, which takes the body
  // strictly in sequence.
  if (layout.Booklet() && !OrderBookletPages(layout)) return false;
  if (layout.Nup() && !GroupNupPages(layout, size_t(perSide))) return false;
  if (layout.LayoutMode() == 6 && layout.U16(JFS_ScalePercent) > 100 && !AddPosterTiles(layout)) return false;
  // Sides of P consecutive pages.
  const size_t p = size_t(perSide);
  // Needs `p` to be at least 1 to advance, which is why the grid is judged first.
  for (size_t start = 0; start < layout.body.size(); start += p) {
    PrintSide side;
    bool blank = true;
    for (size_t k = start; k < std::min(start + p, layout.body.size()); ++k) {
      side.pages.push_back(layout.body[k]);
      // One page with content is enough to make the side count as printed.
      if (!(layout.pages[size_t(layout.body[k])].flags & LP_Blank)) blank = false;
    }
    if (blank) side.flags |= PS_Blank;
    const size_t index = layout.sides.size();
    if (layout.twoSided && index % 2 == 1) side.flags |= PS_Back;
    // In a two-sided job sides 4 and 5, counted from 0, share sheet 2.
    side.sheetIndex = int(layout.twoSided ? index / 2 : index);
    layout.sides.push_back(std::move(side));
  }
  return true;
}

namespace {

PrintSide BlankCopyOf(const PrintSide& like) {
  // Keeps the paper, source, DEVMODE and metrics, so the blank runs on the same stock as its
  // model. The flags for copy, prompt, back and separate belong to the model's place in the job
  // and are dropped.
  PrintSide s = like;
  s.pages.clear();
  s.flags = (like.flags & ~(PS_Copy | PS_Prompt | PS_Back | PS_Separate)) | PS_Blank;
  return s;
}

// Physical sheets as ranges of the side list: [first, first + count).
std::vector<std::pair<size_t, size_t>> Sheets(const PageLayout& layout) {
  std::vector<std::pair<size_t, size_t>> sheets;
  // The last sheet may hold a single side: 5 sides in a two-sided job give {0,2}, {2,2}, {4,1}.
  const size_t step = layout.twoSided ? 2 : 1;
  for (size_t i = 0; i < layout.sides.size(); i += step)
    sheets.push_back({i, std::min(step, layout.sides.size() - i)});
  return sheets;
}

// Back marks follow from position alone, so this has to run again after sides are inserted or
// reordered.
void MarkBacks(PageLayout& layout) {
  for (size_t i = 0; i < layout.sides.size(); ++i) {
    PrintSide& s = layout.sides[i];
    s.flags &= ~DWORD(PS_Back);
    if (layout.twoSided && i % 2 == 1) {
      s.flags |= PS_Back;
      // A back keeps its front's orientation and duplex, taken from the side just before it.
      s.frontOrientation = layout.sides[i - 1].orientation;
      s.frontDuplex = layout.sides[i - 1].duplex;
    }
    s.sheetIndex = int(layout.twoSided ? i / 2 : i);
  }
}

bool AddCoverSheets(PageLayout& layout) {
  if (layout.sides.empty()) return true;
  auto coverSides = [&](const JournalInsertEntry* entry, int page, int other, bool front) {
    std::vector<PrintSide> out;
    if (!entry) return out;
    // The first body side is the model for the paper, source and media; the entry's flag bits then
    // replace what the cover sets for itself.
    PrintSide base = BlankCopyOf(layout.sides.front());
    base.insert = true;
    if (entry->bFlags & 0x02) base.paper = base.pagePaper = entry->sPaperSize;
    if (entry->bFlags & 0x04) base.source = entry->sPaperSource;
    if (entry->bFlags & 0x08) base.media = DWORD(entry->iMediaType);
    if ((entry->bFlags & 0x01) || page < 0) {
      out.push_back(base);
      // A blank cover takes a whole sheet in a two-sided job, so the body still begins on a front.
      if (layout.twoSided) out.push_back(base);
      return out;
    }
    auto printedSide = [&](int shown) {
      PrintSide printed = base;
      printed.flags &= ~DWORD(PS_Blank | PS_BookletLandscape | PS_Turn180);
      printed.pages = {shown};
      printed.representative = shown;
      LogicalPage& p = layout.pages[size_t(shown)];
      printed.devmode = p.devmode;
      // The cover shows its page whole, 1-up at 100 percent: on the page's own paper
      // and orientation, not on a booklet's or N-up side turned for two cells.
      if (!(entry->bFlags & 0x02)) {
        printed.orientation = p.orientation;
        printed.paper = printed.pagePaper = p.paper;
        printed.m = p.m;
      }
      PlaceSinglePage(layout, printed, p, true);
      return printed;
    };
    const PrintSide printed = printedSide(page);
    // In a two-sided job the cover is a sheet of its own: a cover printed on one
    // side has a blank other side, so the body does not begin on its back; one printed
    // on both sides shows its other page there.
    if (layout.twoSided) {
      const PrintSide second = other >= 0 ? printedSide(other) : base;
      // The cover's own page faces outwards: first on the front cover's sheet, last on the back
      // cover's.
      if (front) {
        out.push_back(printed);
        out.push_back(second);
      } else {
        out.push_back(second);
        out.push_back(printed);
      }
    } else {
      out.push_back(printed);
    }
    return out;
  };
  // Both are built before either is inserted, because each copies sides.front(), which would be
  // the front cover after the first insertion.
  std::vector<PrintSide> front = coverSides(layout.frontEntry, layout.frontCover, layout.frontCoverBack, true);
  std::vector<PrintSide> back = coverSides(layout.backEntry, layout.backCover, layout.backCoverInside, false);
  layout.sides.insert(layout.sides.begin(), front.begin(), front.end());
  layout.sides.insert(layout.sides.end(), back.begin(), back.end());
  return true;
}

// Output order 4: the sides in the order the graphics DLL names them. A side named
// again is printed again as a copy; a number that names no side gives a blank side. A
// refused query, or one that names nothing, leaves the order as it is.
bool OrderSidesByDriver(PageLayout& layout, const LayoutHost& host) {
  const size_t m = layout.sides.size();
  std::vector<DWORD> order;
  if (m == 0 || !host.driverOrder || !host.driverOrder(layout.sides.front(), DWORD(m), order) || order.empty())
    return true;
  // The extra one leaves room for the blank that may be added at the end.
  if (!Capped(layout, ULONGLONG(order.size()) + 1)) return false;
  std::vector<PrintSide> out;
  out.reserve(order.size() + 1);
  std::vector<bool> used(m, false);
  // With 4 sides, an order of 4, 1, 1, 9 gives side 4, side 1, side 1 again marked as a copy, and
  // a blank.
  for (DWORD b : order) {
    if (b < 1 || b > m) {
      out.push_back(BlankCopyOf(layout.sides.front()));
      continue;
    }
    PrintSide s = layout.sides[b - 1];
    if (used[b - 1]) {
      s.copyNumber = 0;
      s.flags |= PS_Copy;
    }
    used[b - 1] = true;
    out.push_back(std::move(s));
  }
  if (layout.twoSided && out.size() % 2 == 1 &&
      (out.size() > 1 || layout.sheetCopies > 1 || layout.FlagA(kJfaCollatedSets)))
    out.push_back(BlankCopyOf(out.back()));
  layout.sides = std::move(out);
  return true;
}

}  // namespace

// Leaves paper, orientation and metrics alone; the leading pages below take those from the page.
void TakeDevmodeFacts(PrintSide& side, const DEVMODEW& dm) {
  side.source = dm.dmDefaultSource;
  side.copies = dm.dmCopies;
  side.duplex = dm.dmDuplex;
  side.media = dm.dmMediaType;
}

bool BuildSheetList(PageLayout& layout, const LayoutHost& host) {
  // Sides are set up before the covers are added, since a cover copies the first side's facts.
  if (!layout.sides.empty() && !SetUpSides(layout, host)) return false;
  if (!AddCoverSheets(layout)) return false;
  MarkBacks(layout);
  // An odd number of sides in a two-sided job gets a blank back.
  if (layout.twoSided && !layout.sides.empty() && layout.sides.size() % 2 == 1 &&
      !(layout.sides.size() == 1 && layout.sheetCopies <= 1 && !layout.FlagA(kJfaCollatedSets)))
    layout.sides.push_back(BlankCopyOf(layout.sides.back()));
  MarkBacks(layout);
  // A paper or source change inside a sheet starts a new sheet.
  const WORD rules = layout.U16(JFS_PageChangeRules);
  // Bit 0x0004 acts on a paper change and 0x0020 on a source change. Booklets are left out because
  // their sides are already paired by the folding order.
  if (!layout.Booklet() && layout.twoSided && layout.sides.size() > 1 && (rules & (0x0004 | 0x0020))) {
    std::vector<PrintSide> out;
    size_t i = 0;
    while (i < layout.sides.size()) {
      out.push_back(layout.sides[i]);
      // A last side without a partner gets a blank back, unless it is itself blank, when it is
      // dropped.
      if (i + 1 >= layout.sides.size()) {
        if (!(layout.sides[i].flags & PS_Blank)) out.push_back(BlankCopyOf(layout.sides[i]));
        else out.pop_back();
        break;
      }
      const PrintSide& a = layout.sides[i];
      const PrintSide& b = layout.sides[i + 1];
      // Each round adds two sides, so `a` is always a front. Papers A4, A4, A4, Letter become A4
      // A4, A4 blank, Letter blank.
      if (((rules & 0x0004) && a.pagePaper != b.pagePaper) || ((rules & 0x0020) && a.source != b.source)) {
        out.push_back(BlankCopyOf(a));
        ++i;  // b starts the next sheet
      } else {
        out.push_back(b);
        i += 2;
      }
    }
    layout.sides = std::move(out);
    MarkBacks(layout);
  }
  // Output order.
  const SHORT order = layout.I16(JFS_OutputOrder);
  // Reverses the sheets but keeps front before back on each: 1 to 6 become 5 6 3 4 1 2. Order 3
  // below reverses the sides themselves, giving 6 5 4 3 2 1.
  if (order == 2) {
    std::vector<PrintSide> out;
    auto sheets = Sheets(layout);
    for (auto it = sheets.rbegin(); it != sheets.rend(); ++it)
      for (size_t k = 0; k < it->second; ++k) out.push_back(layout.sides[it->first + k]);
    layout.sides = std::move(out);
  } else if (order == 3) {
    std::reverse(layout.sides.begin(), layout.sides.end());
  } else if (order == 4 && !OrderSidesByDriver(layout, host)) {
    return false;
  }
  MarkBacks(layout);
  // Numbered after the ordering but before the copies, so copies of a side share its number.
  for (size_t i = 0; i < layout.sides.size(); ++i) layout.sides[i].sideNumber = int(i + 1);
  layout.sidesPerCopy = int(layout.sides.size());
  ULONGLONG total = layout.sides.size();
  // Sheet copies: each sheet C times in a row.
  const DWORD c = layout.sheetCopies;
  if (c > 1) {
    // Multiplied in 64 bits and tested before the list grows.
    if (!Capped(layout, total * c)) return false;
    // Whole sheets repeat, so each front keeps its back: with 2 copies, two-sided sides 1 2 3 4
    // become 1 2 1 2 3 4 3 4.
    std::vector<PrintSide> out;
    for (auto [first, count] : Sheets(layout))
      for (DWORD k = 0; k < c; ++k)
        for (size_t j = 0; j < count; ++j) {
          PrintSide s = layout.sides[first + j];
          s.copyNumber = int(k);
          if (k) s.flags |= PS_Copy;
          out.push_back(std::move(s));
        }
    layout.sides = std::move(out);
    total *= c;
  }
  // Collated sets made by the player.
  if (layout.FlagA(kJfaCollatedSets) && !layout.sides.empty() && layout.sides.front().copies != 1) {
    const LONG d = layout.sides.front().copies;
    if (d <= 0) return Fail(layout, "a copy count below one");
    if (!Capped(layout, total * ULONGLONG(d))) return false;
    // The sets below now supply the copies; leaving the count would have each set multiplied
    // again.
    for (PrintSide& s : layout.sides) s.copies = 1;
    // A snapshot, because appending to `sides` while walking it would invalidate the iteration. 4
    // sides with a count of 3 end as 12.
    const std::vector<PrintSide> once = layout.sides;
    for (LONG k = 1; k < d; ++k)
      for (PrintSide s : once) {
        s.setNumber = int(k);
        s.flags |= PS_Copy;
        layout.sides.push_back(std::move(s));
      }
    total *= ULONGLONG(d);
  }
  // Manual duplex: the fronts, then the backs.
  if (layout.FlagA(kJfaManualDuplex) && layout.sidesPerCopy > 1) {
    std::vector<PrintSide> fronts, backs;
    // Even positions are fronts. 6 sides print as 1 3 5, then 2 4 6, or 6 4 2 when the backs are
    // reversed.
    for (size_t i = 0; i < layout.sides.size(); ++i) (i % 2 == 0 ? fronts : backs).push_back(layout.sides[i]);
    if (layout.FlagA(kJfaBacksReversed)) std::reverse(backs.begin(), backs.end());
    // The first back carries the prompt, since the paper must be turned over before it prints.
    // This is set after the reversal, so it lands on whichever back comes first.
    if (!backs.empty()) backs.front().flags |= PS_Prompt;
    layout.sides = std::move(fronts);
    layout.sides.insert(layout.sides.end(), backs.begin(), backs.end());
  }
  // Leading pages, each on a sheet of its own.
  std::vector<PrintSide> lead;
  // Made after copies, sets and the manual duplex split, so leading pages are printed once and
  // stay in front.
  for (int index : layout.leading) {
    LogicalPage& page = layout.pages[size_t(index)];
    PrintSide s;
    s.flags = PS_Separate;
    s.devmode = page.devmode;
    s.representative = index;
    s.pages = {index};
    DEVMODEW dm{};
    if (!host.readDevmode(page.devmode, dm)) return Fail(layout, "a page DEVMODE cannot be read");
    TakeDevmodeFacts(s, dm);
    s.paper = s.pagePaper = page.paper;
    s.orientation = page.orientation;
    s.m = page.m;
    if (!PlaceSinglePage(layout, s, page, true)) return false;
    page.scaleX = page.scaleY = 1000;
    lead.push_back(std::move(s));
  }
  // An odd number of leading sides would put the first body side on the back of the last one.
  if (layout.twoSided && !layout.FlagA(kJfaManualDuplex) && lead.size() % 2 == 1) {
    PrintSide blank = BlankCopyOf(lead.back());
    // BlankCopyOf drops this flag, so it is set again for the blank to stay with the leading
    // pages.
    blank.flags |= PS_Separate;
    lead.push_back(blank);
  }
  total += lead.size();
  layout.sides.insert(layout.sides.begin(), lead.begin(), lead.end());
  // The blank back of the last sheet can go because nothing follows it. Driver order and manual
  // duplex are left out, as the final side in the list need not be the last sheet's back there.
  if (layout.FlagB(kJfbDropBlankSide) && !layout.FlagA(kJfaManualDuplex) && order != 4 && layout.sidesPerCopy > 1 &&
      layout.twoSided && !layout.sides.empty() && (layout.sides.back().flags & PS_Blank)) {
    layout.sides.pop_back();
    --total;
    --layout.sidesPerCopy;
  }
  layout.totalSides = int(layout.sides.size());
  // Tested once more on the larger figure, since blanks and leading pages have been added since
  // the earlier checks.
  return Capped(layout, std::max<ULONGLONG>(total, layout.sides.size()));
}

}  // namespace player
