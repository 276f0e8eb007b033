// Sides and pages: each side's device reset and escapes, its mapping, each page's
// window, and the page events the graphics DLL follows.
#include <qz/platform.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "PlayerInternal.h"

namespace player {

using namespace journal;

// Only the first %d, %i or %u gives way to the count and the rest is copied as it stands, so the
// text never reaches a printf-style formatter. With count 12, "Turn %d, then %d" becomes "Turn 12,
// then %d"; a percent sign at the end of the text stays.
std::u16string FormatPrompt(const std::u16string& text, int count) {
  std::u16string out;
  bool used = false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (!used && text[i] == u'%' && i + 1 < text.size() &&
        (text[i + 1] == u'd' || text[i + 1] == u'i' || text[i + 1] == u'u')) {
      out += qz::Widen(std::to_string(count));
      used = true;
      ++i;
      continue;
    }
    out += text[i];
  }
  return out;
}

// ---------------------------------------------------------------- sides and pages
bool Player::PlaySides(const std::atomic<bool>& stop) {
  // Null until the first side is done. ResetSideDevice and SendSideEscapes compare against it to
  // pass on only what changed.
  const PrintSide* previous = nullptr;
  for (size_t i = 0; i < layout_.sides.size(); ++i) {
    if (stop.load() || status() != kPlayerOk) return false;
    const PrintSide& side = layout_.sides[i];
    side_ = &side;
    // The reset comes before BeginSide because GDI does not allow ResetDC between StartPage and
    // EndPage.
    if (!ResetSideDevice(side, previous)) return false;
    SendSideEscapes(side, previous, i == 0);
    previous = &side;
    BeginSide(side);
    if (side.flags & PS_Blank || side.pages.empty()) {
      // A side without pages still needs its end event, its EndPage and its place in
      // sheetsPrinted_. EndLogicalPage does all three, but returns at once unless pageOpen_ is
      // set.
      pageOpen_ = true;
      EndLogicalPage(side, LogicalPage{}, true, 1);
      continue;
    }
    for (size_t k = 0; k < side.pages.size(); ++k) {
      if (stop.load() || status() != kPlayerOk) return false;
      const LogicalPage& page = layout_.pages[size_t(side.pages[k])];
      const bool last = k + 1 == side.pages.size();
      // The page's turn flags sit one bit higher than the player's, hence the shift. The other
      // bits of playFlags_ carry over from page to page.
      playFlags_ = (playFlags_ & ~kPlayTurnBits) | ((page.flags >> 1) & kPlayTurnBits);
      rotationExtent_ = page.rotationExtent;
      scaleX_ = page.scaleX;
      scaleY_ = page.scaleY;
      pageOpen_ = true;
      if (page.flags & LP_Blank) {
        EndLogicalPage(side, page, last, int(k + 1));
        continue;
      }
      shift_ = POINT{0, 0};
      if (layout_.Booklet() && !(side.flags & PS_Separate) && !side.insert) {
        LONG shift = layout_.U16(JFS_BookletGutter) / 2;
        const LONG g = layout_.U16(JFS_SignatureSize);
        if (g != 0) {
          std::string why;
          if (!journal::JudgeBookletSignature(layout_.jfs.b, why)) return Fail(why);
          // Outer sheets of a signature get more creep than inner ones. With g = 16 there are 4
          // sheets: sheet 0 adds 3 times the creep to half the gutter, sheet 3 adds none. A g
          // below 4 would make this zero and the remainder below a division by zero, so the
          // signature is judged first.
          const LONG sheets = g / 4;
          shift += LONG(layout_.U16(JFS_BookletCreep)) * (sheets - (side.sheetIndex % sheets) - 1);
        }
        // The first page on the side moves towards lower coordinates and the other towards higher
        // ones, so the two shift by the same distance in opposite directions.
        if (k == 0) shift = -shift;
        shift = ConvertDistance(layout_, shift, side.m.resX);
        shift_ = side.orientation == DMORIENT_PORTRAIT ? POINT{0, shift} : POINT{shift, 0};
      }
      BeginLogicalPage(side, page, int(k + 1));
      // BeginLogicalPage returns nothing; a page window without a size shows only in the status.
      if (status() != kPlayerOk) return false;
      PlayPage(page, stop);
      // Runs even when PlayPage has failed, so the page's window and clip are taken down before
      // the loop looks at the status again.
      EndLogicalPage(side, page, last, int(k + 1));
    }
  }
  return status() == kPlayerOk;
}

bool Player::ResetSideDevice(const PrintSide& side, const PrintSide* previous) {
  // The DC was made for the first side (an insert may still ask for its own source).
  if (previous == nullptr && !side.insert) return true;
  // The paper a side is printed on: an insert's own, any other side's its pages'. The
  // source: an insert's own, any other side's its DEVMODE's. A side after an insert
  // from a tray of its own goes back to its own source: the DC is reset for it.
  auto paper = [](const PrintSide& s) { return s.insert ? s.paper : s.pagePaper; };
  // DEVMODEs are compared by their place in the journal, not by content: equal ones stored at two
  // offsets still cause a reset.
  if (previous && previous->devmode.offset == side.devmode.offset && paper(*previous) == paper(side) &&
      previous->source == side.source && previous->orientation == side.orientation &&
      previous->copies == side.copies && previous->media == side.media)
    return true;
  std::vector<BYTE> full;
  DEVMODEW dm{};
  if (!ReadDevmode(side.devmode, full, dm)) return Fail("a side DEVMODE is malformed");
  if (side.insert) {
    dm.dmPaperSize = side.paper;
    dm.dmDefaultSource = side.source;
    dm.dmFields |= DM_PAPERSIZE | DM_DEFAULTSOURCE;
  } else {
    dm.dmPaperSize = side.pagePaper;
    dm.dmFields |= DM_PAPERSIZE;
  }
  dm.dmMediaType = side.media;
  dm.dmOrientation = side.orientation;
  dm.dmCopies = side.copies;
  dm.dmFields |= DM_MEDIATYPE | DM_ORIENTATION | DM_COPIES;
  // Only the public front of the block is rewritten. The driver's private bytes behind it go to
  // ResetDCW as they were read, so full must hold at least sizeof dm bytes.
  std::memcpy(full.data(), &dm, sizeof dm);
  if (!gdi_.ResetDCW(dc_, reinterpret_cast<const DEVMODEW*>(full.data()))) return Fail("the DC cannot be reset");
  gdi_.SetAbortProc(dc_, PlayerAbortProc);
  return true;
}

// Called before BeginSide opens the page. On the first side previous is null, so each comparison
// with it must be preceded by the test of first.
void Player::SendSideEscapes(const PrintSide& side, const PrintSide* previous, bool first) {
  // One buffer serves as input and output. It is a local copy, so whatever the driver writes back
  // is dropped.
  auto send = [&](int code, std::initializer_list<DWORD> values) {
    std::vector<DWORD> v(values);
    gdi_.ExtEscape(dc_, code, int(4 * v.size()), reinterpret_cast<LPCSTR>(v.data()), int(4 * v.size()),
                   reinterpret_cast<LPSTR>(v.data()));
  };
  // The first value tells which change follows: 0 for a new set, 1 for a switch between blank and
  // printed sides. Sets count from 0 here and from 1 in the escape.
  if (first || side.setNumber != previous->setNumber) send(ESC_JF_SHEET_CHANGE, {0, DWORD(side.setNumber + 1)});
  const bool blank = side.flags & PS_Blank;
  if (first || blank != bool(previous->flags & PS_Blank)) send(ESC_JF_SHEET_CHANGE, {1, blank ? 1u : 0u});
  send(ESC_JF_SHEET_INFO, {DWORD(side.copyNumber + 1), DWORD(side.sideNumber)});
  const int separate = (side.flags & PS_Separate) ? 1 : 0;
  if (separate != separateSent_) {
    separateSent_ = separate;
    send(ESC_JF_SHEET_DUPLEX, {DWORD(separate)});
  }
  if (side.flags & PS_Prompt) ShowManualDuplexPrompt(sheetsPrinted_);
}

// Blocks the playing thread until the message box is closed. The text comes from the job itself,
// or else from the language module's string table by the job's id or the default one.
void Player::ShowManualDuplexPrompt(int count) {
  std::u16string text;
  if (layout_.FlagA(kJfaPromptText)) {
    text = qz::Widen(info_.promptText);
  } else {
    const UINT id = layout_.FlagA(kJfaPromptId) ? UINT(info_.dwPromptId) : 805;
    WCHAR buffer[512] = {};
    if (options_.languageModule && LoadStringW(options_.languageModule, id, buffer, 512) > 0) text = buffer;
    else text = u"String 203 not found";
  }
  // Sent before the box opens, so that the graphics DLL hears of the pause before the wait begins.
  gdi_.ExtEscape(dc_, ESC_JF_DUPLEX_PAUSE, 0, nullptr, 0, nullptr);
  const std::u16string shown = FormatPrompt(text, count);
  MessageBoxW(options_.window, shown.c_str(), info_.documentName.c_str(), MB_OK);
}

void Player::BeginSide(const PrintSide& side) {
  // EndLogicalPage skips EndPage under the same flag; the two tests must stay alike or StartPage
  // and EndPage no longer pair up.
  if (!(headerFlags_ & kDocFlagRawDataFirst)) gdi_.StartPage(dc_);
  gdi_.SetICMMode(dc_, ICM_OFF);
  SetSideMapping(side);
  // SendEvent also draws the side's borders, so the page must be open and the side's mapping set
  // by now.
  SendEvent(kEventSideStart, side, nullptr, 0);
}

// The first event goes out while the whole side is mapped, since the page's borders are drawn with
// it; the second goes out inside the page's own window and clip.
void Player::BeginLogicalPage(const PrintSide& side, const LogicalPage& page, int cell) {
  SetSideMapping(side);
  SendEvent(kEventPageAboutToStart, side, &page, cell);
  SetPageWindow(side, page);
  SendEvent(kEventPageStart, side, &page, cell);
}

void Player::EndLogicalPage(const PrintSide& side, const LogicalPage& page, bool lastOnSide, int cell) {
  // Makes a repeated call harmless: the flag is cleared at the end, so a side's EndPage is not
  // issued twice.
  if (!pageOpen_ || !dc_) return;
  selectedClip_ = definedClip_ = 0;
  gdi_.SelectClipRgn(dc_, nullptr);
  if (clipRegion_) DeleteObject(clipRegion_);
  clipRegion_ = nullptr;
  // Back from the record's clip to the page's cell, which still has to bound whatever is drawn
  // during the next event.
  if (cellClip_) gdi_.SelectClipRgn(dc_, cellClip_);
  const bool blank = (side.flags & PS_Blank) || (page.flags & LP_Blank) || side.pages.empty();
  if (!blank) SendEvent(kEventPageEndInWindow, side, &page, cell);
  // An empty block withdraws the window set for the page. It is left out once the DLL has refused
  // the escape.
  if (pageWindowSupport_ >= 0) gdi_.ExtEscape(dc_, ESC_JF_PAGE_WINDOW, 0, nullptr, 0, nullptr);
  if (pageOffsetsSupport_ >= 0) gdi_.ExtEscape(dc_, ESC_JF_PAGE_OFFSETS, 0, nullptr, 0, nullptr);
  SetSideMapping(side);
  if (!blank) SendEvent(kEventPageEnd, side, &page, cell);
  if (lastOnSide) {
    // Counts copies, not sides: two ordinary sides with 3 copies each add 6. The manual duplex
    // prompt shows this number.
    if (!(side.flags & PS_Separate)) sheetsPrinted_ += side.copies;
    SendEvent(kEventSideEnd, side, nullptr, 0);
    if (!(headerFlags_ & kDocFlagRawDataFirst) && gdi_.EndPage(dc_) <= 0)
      FailSpooling("a page cannot be ended");
  }
  pageOpen_ = false;
}

void Player::SetSideMapping(const PrintSide& side) {
  // The mode comes first because GDI ignores extents in the fixed modes. Equal window and viewport
  // extents then make one logical unit one device unit.
  gdi_.SetMapMode(dc_, MM_ISOTROPIC);
  gdi_.SetWindowOrgEx(dc_, 0, 0, nullptr);
  gdi_.SetWindowExtEx(dc_, side.m.printW, side.m.printH, nullptr);
  gdi_.SetViewportOrgEx(dc_, 0, 0, nullptr);
  gdi_.SetViewportExtEx(dc_, side.m.printW, side.m.printH, nullptr);
  // The clip of the last page's cell would otherwise cut off borders and events that belong to the
  // whole side.
  if (cellClip_) {
    gdi_.SelectClipRgn(dc_, nullptr);
    DeleteObject(cellClip_);
    cellClip_ = nullptr;
  }
}

void Player::SetPageWindow(const PrintSide&, const LogicalPage& page) {
  if (page.winExt.cx <= 0 || page.winExt.cy <= 0 || page.vpExt.cx <= 0 || page.vpExt.cy <= 0) {
    Fail("a page window without a size");
    return;
  }
  const bool turned180 = page.flags & LP_Turn180;
  gdi_.SetMapMode(dc_, MM_ISOTROPIC);
  if (turned180) {
    gdi_.SetWindowOrgEx(dc_, page.winExt.cx, page.winExt.cy, nullptr);
    gdi_.SetWindowExtEx(dc_, page.winExt.cx, page.winExt.cy, nullptr);
    // Negative extents with the origin at the far corner give the half turn: in a 4800 by 6800
    // window, logical (4800, 6800) lands on the viewport's origin and (0, 0) on its opposite
    // corner.
    gdi_.ScaleWindowExtEx(dc_, -1, 1, -1, 1, nullptr);
  } else {
    gdi_.SetWindowOrgEx(dc_, 0, 0, nullptr);
    gdi_.SetWindowExtEx(dc_, page.winExt.cx, page.winExt.cy, nullptr);
  }
  gdi_.SetViewportOrgEx(dc_, shift_.x + page.vpOrg.x, shift_.y + page.vpOrg.y, nullptr);
  gdi_.SetViewportExtEx(dc_, page.vpExt.cx, page.vpExt.cy, nullptr);
  // Clip regions are in device units and ignore the mapping, so the booklet shift is added by
  // hand.
  HRGN clip = CreateRectRgn(page.clip.left + shift_.x, page.clip.top + shift_.y, page.clip.right + shift_.x,
                            page.clip.bottom + shift_.y);
  gdi_.SelectClipRgn(dc_, clip);
  if (cellClip_) DeleteObject(cellClip_);
  // SelectClipRgn works on a copy, so the player still owns this region. It is kept for
  // EndLogicalPage to select again and deleted by SetSideMapping or the next page window.
  cellClip_ = clip;
  SIZE vp{}, win{};
  // MM_ISOTROPIC shrinks the viewport to keep units square, so the extents in force are read back:
  // a 1000 by 1000 window on a 500 by 400 viewport ends up with 400 by 400.
  gdi_.GetViewportExtEx(dc_, &vp);
  gdi_.GetWindowExtEx(dc_, &win);
  if (win.cx == 0 || win.cy == 0) {
    Fail("a page window without a size");
    return;
  }
  // Scales are fixed point with 32 fraction bits: 2400 over 4800 gives 0x80000000, one half. Signs
  // are dropped here and set by the turn below.
  const LONGLONG sx = (LONGLONG(std::llabs(vp.cx)) << 32) / std::llabs(win.cx);
  const LONGLONG sy = (LONGLONG(std::llabs(vp.cy)) << 32) / std::llabs(win.cy);
  if (pageWindowSupport_ >= 0) {
    std::vector<BYTE> b(kPageWindowSize, 0);
    LONGLONG m11 = sx, m12 = 0, m21 = 0, m22 = sy;
    // The first point is the viewport corner where the page's own origin lands, the second a
    // corner of its box, bottom left when unturned. Each turn below moves both to the matching
    // corners.
    LONG x0 = page.vpOrg.x + shift_.x, y0 = page.vpOrg.y + shift_.y;
    LONG x1 = page.boxOrg.x + shift_.x, y1 = page.boxOrg.y + shift_.y + page.boxExt.cy;
    if (turned180) {
      m11 = -sx;
      m22 = -sy;
      x0 += page.vpExt.cx;
      y0 += page.vpExt.cy;
      x1 += page.boxExt.cx;
      y1 = page.boxOrg.y + shift_.y;
    } else if (page.flags & LP_Turned) {
      // A quarter turn swaps the axes, so the scales move off the diagonal. In the first direction
      // the page's x runs up the side from the bottom left; in the other it runs down from the top
      // right.
      m11 = m22 = 0;
      if (page.flags & LP_TurnDirection) {
        m12 = -sx;
        m21 = sy;
        y0 += page.vpExt.cy;
        x1 += page.boxExt.cx;
      } else {
        m12 = sx;
        m21 = -sy;
        x0 += page.vpExt.cx;
        y1 -= page.boxExt.cy;
      }
    }
    PutI64(b, 0, m11);
    PutI64(b, 8, m12);
    PutI64(b, 16, m21);
    PutI64(b, 24, m22);
    PutI32(b, 32, x0);
    PutI32(b, 36, y0);
    PutI32(b, 40, x1);
    PutI32(b, 44, y1);
    const int r = gdi_.ExtEscape(dc_, ESC_JF_PAGE_WINDOW, int(b.size()), reinterpret_cast<LPCSTR>(b.data()), 0,
                                 nullptr);
    // Zero means not yet asked. A refusal turns this to -1, and neither the window nor its
    // withdrawal is sent again.
    pageWindowSupport_ = r > 0 ? 1 : -1;
  }
  if (pageOffsetsSupport_ >= 0) {
    std::vector<BYTE> b(kPageOffsetsSize, 0);
    PutI32(b, 0, page.clip.left + shift_.x);
    PutI32(b, 4, page.clip.top + shift_.y);
    PutI32(b, 8, page.clip.right + shift_.x);
    PutI32(b, 12, page.clip.bottom + shift_.y);
    PutI32(b, 16, page.m.left);
    PutI32(b, 20, page.m.bottom);
    PutI32(b, 24, page.m.left + page.m.printW);
    PutI32(b, 28, page.m.bottom + page.m.printH);
    const int r = gdi_.ExtEscape(dc_, ESC_JF_PAGE_OFFSETS, int(b.size()), reinterpret_cast<LPCSTR>(b.data()), 0,
                                 nullptr);
    pageOffsetsSupport_ = r > 0 ? 1 : -1;
  }
}

void Player::SendEvent(WORD event, const PrintSide& side, const LogicalPage* page, int cell) {
  const bool blankSide = (side.flags & PS_Blank) || side.pages.empty();
  // Borders are drawn ahead of the test for stopped events, so they appear even when the DLL no
  // longer listens.
  if (event == kEventSideStart && !blankSide) DrawSideBorders(side);
  if (event == kEventPageAboutToStart && page) DrawPageBorders(side, *page);
  if (playFlags_ & kPlayEventsStopped) return;
  // Fields are written at byte offsets, several of them unaligned, and unset ones stay zero. From
  // offset 17 on, the layout differs between side events and page events.
  std::vector<BYTE> b(kPageEventSize, 0);
  PutU32(b, 0, DWORD(kPageEventSize));
  PutU16(b, 4, 21);
  PutU16(b, 12, event);
  b[16] = (side.flags & PS_Back) ? 0xFF : 0;
  if (!page) {
    PutU16(b, 14, (!blankSide && (side.flags & PS_Turn180)) ? 180 : 0);
    PutU32(b, 17, DWORD(side.grid.scale));
    PutU16(b, 21, WORD(side.grid.rows));
    PutU16(b, 23, WORD(side.grid.cols));
    PutU32(b, 25, DWORD(side.grid.cellW));
    PutU32(b, 29, DWORD(side.grid.cellH));
  } else {
    // A poster page reports its tile and the number of tiles: tile index 2 of a 2 by 2 poster goes
    // out as 3 of 4. Other pages report their cell on the side and 1 tile.
    const bool poster = page->tilesAcross * page->tilesDown > 1;
    PutU16(b, 14, (page->flags & LP_Turn180) ? 180 : 0);
    PutU32(b, 17, DWORD(page->scaleX));
    PutU16(b, 21, (page->flags & LP_Turned) ? ((page->flags & LP_TurnDirection) ? 90 : 270) : 0);
    PutU16(b, 23, WORD(poster ? page->tile + 1 : cell));
    PutU16(b, 25, page->number < 0 ? 0xFFFF : WORD(page->number));
    PutU16(b, 27, WORD(poster ? 1 : std::min<ULONGLONG>(0xFFFF, layout_.PagesPerSide())));
    PutU16(b, 29, WORD(poster ? page->tilesAcross * page->tilesDown : 1));
    PutU32(b, 31, DWORD(page->rotationExtent));
    PutI32(b, 35, page->vpOrg.x);
    PutI32(b, 39, page->vpOrg.y);
    PutI32(b, 43, page->vpOrg.x + page->vpExt.cx);
    PutI32(b, 47, page->vpOrg.y + page->vpExt.cy);
    // Margins go only with the two page events sent under the side's mapping; in the others these
    // bytes stay zero.
    if (event == kEventPageAboutToStart || event == kEventPageEnd) {
      PutI32(b, 51, page->margins.left);
      PutI32(b, 55, page->margins.top);
      PutI32(b, 59, page->margins.right);
      PutI32(b, 63, page->margins.bottom);
    }
  }
  // The receiver keeps the events coming by answering; on this platform the answer
  // is the escape's result (a 32-bit cell address cannot travel in the block).
  std::vector<BYTE> out(b);
  const int r = gdi_.ExtEscape(dc_, ESC_JF_PAGE_EVENT, int(b.size()), reinterpret_cast<LPCSTR>(b.data()),
                               int(out.size()), reinterpret_cast<LPSTR>(out.data()));
  // One answer of zero or less ends the events for all later pages and sides, as PlaySides
  // replaces only the turn bits.
  if (r <= 0) playFlags_ |= kPlayEventsStopped;
}
}  // namespace player
