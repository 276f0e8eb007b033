// The borders drawn around a side's cells and a page's frame.
#include <algorithm>

#include "PlayerInternal.h"

namespace player {

using namespace journal;

// ---------------------------------------------------------------- borders
void Player::DrawCellFrames(const PrintSide& side, LONG rows, LONG cols, POINT origin, LONG cellW, LONG cellH,
                            BYTE cls, BYTE kind, bool outside) {
  // Turns a 16-bit layout distance into device units with the horizontal resolution, which serves
  // rules in both directions. With scaled borders the product is taken in 64 bits before the
  // division, so it cannot overflow: 9 at a scale of 500 gives 4. The floor of 1 keeps a thin rule
  // from vanishing.
  auto conv = [&](size_t at) {
    LONG d = ConvertDistance(layout_, layout_.I16(at), side.m.resX);
    if (layout_.FlagB(kJfbScaledBorders)) d = LONG(LONGLONG(d) * layout_.borderScale / 1000);
    return std::max<LONG>(1, d);
  };
  const SHORT lineStyle = layout_.I16(JFS_BorderLineStyle);
  auto pen = [&](LONG width) {
    DWORD style = lineStyle == kBorderLineDash ? PS_DASH : lineStyle == kBorderLineDot ? PS_DOT
                  : lineStyle == kBorderLineDashDot ? PS_DASHDOT : lineStyle == kBorderLineDashDotDot ? PS_DASHDOTDOT
                  : PS_SOLID;
    // Only a dashed or dotted pen of width 1 stays cosmetic. The others are geometric with flat
    // caps, which end exactly at the given point, so the lines below are lengthened by hand to
    // fill the corners.
    if (width != 1 || style == PS_SOLID) style |= PS_GEOMETRIC | PS_ENDCAP_FLAT;
    // The colour is stored as two 16-bit halves, low half first: 0x3344 then 0x0022 gives
    // 0x00223344.
    LOGBRUSH lb{BS_SOLID, COLORREF(layout_.jfs.U16(JFS_BorderColour) | DWORD(layout_.jfs.U16(JFS_BorderColour + 2)) << 16), 0};
    return ExtCreatePen(style, DWORD(width), &lb, 0, nullptr);
  };
  gdi_.SaveDC(dc_);
  gdi_.SetROP2(dc_, R2_COPYPEN);
  // When kind asks for cells and pages together, the frame is one unit wide whatever width is
  // recorded.
  const LONG b = kind == kBorderCellsAndPages ? 1 : conv(JFS_FrameWidth), e = b / 2;
  HPEN framePen = pen(b);
  HGDIOBJ old = gdi_.SelectObject(dc_, framePen);
  // Outside frames step by the cell plus one pen width, so the pen stays off the content. With
  // origin 0, cellW 100 and b 4, the lines are centred at -2 and 102 and cover -4 to 0 and 100 to
  // 104.
  const LONG stepX = outside ? cellW + b : cellW, stepY = outside ? cellH + b : cellH;
  const LONG sx = outside ? origin.x - e : origin.x + e, sy = outside ? origin.y - e : origin.y + e;
  for (LONG i = 0; i <= cols; ++i) {
    // Inner lines leave out both outer edges, so a grid of one column gets no vertical line.
    if (cls == kBorderInnerLines && (i == 0 || i == cols)) continue;
    gdi_.MoveToEx(dc_, sx + i * stepX, sy - e, nullptr);
    gdi_.LineTo(dc_, sx + i * stepX, sy + rows * stepY + e);
  }
  for (LONG j = 0; j <= rows; ++j) {
    if (cls == kBorderInnerLines && (j == 0 || j == rows)) continue;
    gdi_.MoveToEx(dc_, sx - e, sy + j * stepY, nullptr);
    gdi_.LineTo(dc_, sx + cols * stepX + e, sy + j * stepY);
  }
  // With cells and pages both framed, the cell pass draws no shadow; the page pass, which comes
  // with outside set, draws it.
  if (cls == kBorderShadowedFrame && !(outside == false && kind == kBorderCellsAndPages)) {
    const LONG s = conv(JFS_SecondWidth), r = conv(JFS_ShadowOffset), o = s / 2;
    HPEN shadow = pen(s);
    gdi_.SelectObject(dc_, shadow);
    const LONG X = origin.x, Y = origin.y, W = cellW, H = cellH;
    // On a page turned by 180 degrees the shadow goes to the left and above in drawing
    // coordinates, so it still falls to the lower right for the reader.
    if (playFlags_ & kPlayTurn180) {
      gdi_.MoveToEx(dc_, X - o, Y - r - o - b, nullptr);
      gdi_.LineTo(dc_, X - o, Y - r + H);
      gdi_.MoveToEx(dc_, X - r - o - b, Y - o, nullptr);
      gdi_.LineTo(dc_, X - r + W, Y - o);
    } else {
      gdi_.MoveToEx(dc_, X + W + b + o, Y + r, nullptr);
      gdi_.LineTo(dc_, X + W + b + o, Y + r + H + b + o);
      gdi_.MoveToEx(dc_, X + r, Y + H + b + o, nullptr);
      gdi_.LineTo(dc_, X + r + W + b + o, Y + H + b + o);
    }
    // GDI does not delete a pen that is still selected, so the frame pen goes back in first.
    gdi_.SelectObject(dc_, framePen);
    DeleteObject(shadow);
  }
  gdi_.SelectObject(dc_, old);
  DeleteObject(framePen);
  gdi_.RestoreDC(dc_, -1);
}

void Player::DrawSideBorders(const PrintSide& side) {
  if (!layout_.FlagA(kJfaBorders) || layout_.I16(JFS_BorderLineStyle) == kBorderLineNone) return;
  if ((side.flags & PS_Back) && layout_.I16(JFS_BackSideRule) == 22) return;
  if ((side.flags & PS_Separate) && side.insert) return;
  const WORD option = layout_.U16(JFS_BorderOptionWord);
  // The low byte holds the kind bits and the high byte the class: 0x0201 splits into kind 1 and
  // class 2.
  const BYTE kind = BYTE(option), cls = BYTE(option >> 8);
  if (!(kind & kBorderCells) || (cls != kBorderFrame && cls != kBorderShadowedFrame && cls != kBorderInnerLines))
    return;
  DrawCellFrames(side, side.grid.rows, side.grid.cols, POINT{0, 0}, side.grid.cellW, side.grid.cellH, cls, kind,
                 false);
}

// Draws around the page's border rectangle. Frames are handed to DrawCellFrames as a grid of one
// cell lying outside it; corner marks and crosses are drawn here.
void Player::DrawPageBorders(const PrintSide& side, const LogicalPage& page) {
  if (!layout_.FlagA(kJfaBorders) || layout_.I16(JFS_BorderLineStyle) == kBorderLineNone) return;
  if ((side.flags & PS_Back) && layout_.I16(JFS_BackSideRule) == 22) return;
  if ((side.flags & PS_Separate) && side.insert) return;
  const WORD option = layout_.U16(JFS_BorderOptionWord);
  const BYTE kind = BYTE(option), cls = BYTE(option >> 8);
  if (!(kind & kBorderPages)) return;
  const POINT origin{page.border.left, page.border.top};
  const LONG w = page.border.right - page.border.left, h = page.border.bottom - page.border.top;
  if (cls == kBorderFrame || cls == kBorderShadowedFrame) {
    DrawCellFrames(side, 1, 1, origin, w, h, cls, kind, true);
    return;
  }
  if (cls != kBorderCornerMarks && cls != kBorderCornerCrosses) return;
  auto conv = [&](size_t at) {
    LONG d = ConvertDistance(layout_, layout_.I16(at), side.m.resX);
    if (layout_.FlagB(kJfbScaledBorders)) d = LONG(LONGLONG(d) * layout_.borderScale / 1000);
    return std::max<LONG>(1, d);
  };
  // For corner marks and crosses the shadow's fields serve otherwise: L is the length of an arm
  // and O the gap between the corner and a mark.
  const LONG b = conv(JFS_FrameWidth), e = b / 2, L = conv(JFS_SecondWidth), O = conv(JFS_ShadowOffset);
  LOGBRUSH lb{BS_SOLID, COLORREF(layout_.jfs.U16(JFS_BorderColour) | DWORD(layout_.jfs.U16(JFS_BorderColour + 2)) << 16), 0};
  HPEN p = ExtCreatePen(PS_GEOMETRIC | PS_ENDCAP_FLAT | PS_SOLID, DWORD(b), &lb, 0, nullptr);
  gdi_.SaveDC(dc_);
  HGDIOBJ old = gdi_.SelectObject(dc_, p);
  for (int i = 0; i < 2; ++i)
    for (int jj = 0; jj < 2; ++jj) {
      // The four corners lie on the centre line an outside frame would have: with origin 0, w 100
      // and b 4, x is -2 or 102.
      const LONG x = origin.x - e + i * (w + b), y = origin.y - e + jj * (h + b);
      const LONG sx = i ? 1 : -1, sy = jj ? 1 : -1;
      if (cls == kBorderCornerMarks) {
        // Marks point away from the page. At x 102 with O 10 and L 20, the right-hand arm runs
        // from 132 in to 112.
        gdi_.MoveToEx(dc_, x + sx * (O + L), y, nullptr);
        gdi_.LineTo(dc_, x + sx * O, y);
        gdi_.MoveToEx(dc_, x, y + sy * (O + L), nullptr);
        gdi_.LineTo(dc_, x, y + sy * O);
      } else {
        gdi_.MoveToEx(dc_, i ? x + L : x - L, y, nullptr);
        gdi_.LineTo(dc_, i ? x - L : x + L, y);
        gdi_.MoveToEx(dc_, x, y - L, nullptr);
        gdi_.LineTo(dc_, x, y + L);
      }
    }
  gdi_.SelectObject(dc_, old);
  gdi_.RestoreDC(dc_, -1);
  DeleteObject(p);
}
}  // namespace player
