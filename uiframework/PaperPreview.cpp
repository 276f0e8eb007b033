/*
 * Draws a sheet of paper to scale in a child window and reports clicks on it to the parent.
 * WM_NCCREATE attaches a state block, WM_CREATE fills it from the style bits, and the two private
 * messages then overwrite paper sizes and options. Painting and hit testing both pass that state
 * through one layout computation, so the clickable area matches the drawn sheet. Labels are
 * formatted from the unscaled lengths in dots, while lines and arrows use the scaled rectangles.
 * The state must outlive WM_DESTROY, which still needs its cursor handles, and is freed at
 * WM_NCDESTROY.
 */
#include "PaperPreview.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "CoreWindowClass.h"
#include "ThemeContext.h"

namespace uicore {
namespace {

// Both bits live in fRuntime, the word also handed to HandleRuntimeMessage, so a new bit must not
// collide with the ones kept there.
constexpr DWORD kCaptured = kRuntimeCaptured, kRedraw = 0x8;

PaperPreviewState* StateOf(HWND hwnd) { return WindowState<PaperPreviewState>(hwnd); }

// The grid of a pages-per-sheet code: columns, rows.
std::pair<int, int> GridOf(const PaperPreviewState& s) {
  // A zero means that direction is not divided: code 1 gives {0, 2}, two rows across the full
  // width. Code -1 takes the grid from the options, and an unlisted code gives {0, 0}, a single
  // cell that fills the sheet.
  switch (s.nLayout) {
    case 1: return {0, 2};
    case 2: return {2, 2};
    case 3: return {2, 3};
    case 4: return {2, 4};
    case 5: return {3, 3};
    case 6: return {4, 4};
    case -1: return {s.nGridColumns, s.nGridRows};
  }
  return {0, 0};
}

}  // namespace

// Fields not set here stay zero. The style is read once, at creation, so changing the window's
// style bits later has no effect on the flags derived here. The sample sizes let the window paint
// sensibly before the first UIM_SETPREVIEW or UIM_SETPAPERVIEW arrives; at 300 dots per inch the
// 2580 x 4150 sheet is 8.6 by about 13.8 inches.
PaperPreviewState InitialPaperPreviewState(DWORD style) {
  PaperPreviewState s{};
  s.nStyle = style;
  s.fLandscape = TRUE;
  s.fDimensions = !(style & PPS_NODIMENSIONS);
  s.fInteractive = !(style & PPS_STATIC);
  s.fMarginLines = !(style & PPS_NOMARGINS);
  s.fFullPage = (style & PPS_FULLPAGE) != 0;
  s.fGrid = !(style & PPS_NOGRID);
  s.nLayout = 1;
  s.nUnitMode = 2;
  s.nResolution = 300;
  s.cxReference = 2600;
  s.cyReference = 4250;
  s.cxPaper = 2580;
  s.cyPaper = 4150;
  s.cxPrintable = 2436;
  s.cyPrintable = 4050;
  s.xMargin = 71;
  s.yMargin = 75;
  s.nUnitClass = 1;
  return s;
}

// Works on plain numbers without a window. Paper sizes are taken in the orientation of a page, and
// the grid step may turn the sheet so that each page keeps its orientation. A false fGrid leaves
// the row and column counts at 0 and the sheet unturned.
PaperPreviewLayout ComputePaperPreviewLayout(const PaperPreviewState& s, int width, int height) {
  PaperPreviewLayout l{};
  int sheetW = s.cxPaper, sheetH = s.cyPaper;
  int cellW = s.fFullPage ? sheetW : s.cxPrintable, cellH = s.fFullPage ? sheetH : s.cyPrintable;
  if (s.fGrid) {
    auto [cols, rows] = GridOf(s);
    // First turn: the longer side of the sheet goes along the direction with more cells. A
    // landscape 4150 x 2580 sheet with grid {0, 2} becomes 2580 x 4150, giving two stacked cells
    // of 2580 x 2075.
    if (!s.fLandscape ? cols > rows : rows > cols) {
      std::swap(sheetW, sheetH);
      l.fRotated = TRUE;
    }
    cellW = cols > 0 ? sheetW / cols : sheetW;
    cellH = rows > 0 ? sheetH / rows : sheetH;
    // Second turn: if the cells came out in the wrong orientation, the sheet, the cells and the
    // grid turn together. Portrait 2580 x 4150 with {0, 2} first gives 2580 x 2075 cells, too
    // wide, so it ends as a 4150 x 2580 sheet with two columns of 2075 x 2580. The flag is toggled
    // because a second turn cancels the first.
    if (!s.fLandscape ? cellW > cellH : cellH > cellW) {
      std::swap(cols, rows);
      std::swap(sheetW, sheetH);
      std::swap(cellW, cellH);
      l.fRotated = !l.fRotated;
    }
    l.nColumns = cols;
    l.nRows = rows;
  }
  // The reference size fixes the scale: smaller papers are drawn smaller.
  const int rx = (s.cxReference + 1200) >> 4, ry = (s.cyReference + 1200) >> 4;
  // The tighter side sets the scale for both directions, so proportions hold. The 1200 dots added
  // above leave space around a reference-size sheet. In a 200 x 200 window with reference 2600 x
  // 4250, rx is 237 and ry is 340; 200 is below 287, so the scale is 12/340 and a 2580 x 4150
  // sheet is drawn 91 x 146.
  int num, den;
  if (height < MulDiv(width, ry, rx)) num = height >> 4, den = ry;
  else num = width >> 4, den = rx;
  // A reference that brings the divisor to 0 or below yields a sheet of size 0, where MulDiv alone
  // would return -1 for a zero divisor.
  auto scale = [&](int v) { return den > 0 ? MulDiv(v, num, den) : 0; };
  const int sw = scale(sheetW), sh = scale(sheetH);
  l.cxCell = scale(cellW);
  l.cyCell = scale(cellH);
  // The sheet moves left and down from the centre because the dimension lines and labels sit on
  // its right and above it.
  const int dx = s.fDimensions ? 10 : 0, dy = s.fDimensions ? 8 : 0;
  l.rcSheet.left = ((width - sw) >> 1) - dx;
  l.rcSheet.top = ((height - sh) >> 1) + dy;
  l.rcSheet.right = l.rcSheet.left + sw;
  l.rcSheet.bottom = l.rcSheet.top + sh;
  // The inset is a tenth of the drawn sheet, at least 4 pixels, and does not come from xMargin or
  // yMargin. A sheet 91 pixels wide gets 9; edge-to-edge gets 1. The further 1 taken off right and
  // bottom allows for Rectangle leaving out those edges.
  const int ix = s.fEdgeToEdge ? 1 : std::max(4, sw / 10), iy = s.fEdgeToEdge ? 1 : std::max(4, sh / 10);
  l.rcMargin = RECT{l.rcSheet.left + ix, l.rcSheet.top + iy, l.rcSheet.right - ix - 1, l.rcSheet.bottom - iy - 1};
  return l;
}

// Digits are cut off, not rounded, except for whole millimetres in edge-to-edge mode. 64-bit
// arithmetic keeps length * 254 from overflowing.
std::u16string FormatPaperDimension(LONG length, LONG resolution, BOOL fInches, BOOL fEdgeToEdge,
                                    const std::u16string& sDecimal) {
  if (resolution <= 0) return u"";
  long long whole, tenths, hundredths = 0;
  const long long L = length, R = resolution;
  if (!fInches) {
    // There are 254 tenths of a millimetre to the inch. 2550 dots at 300 give 647700 / 3000 = 215,
    // remainder 2700, so 9 tenths: "215.9 mm", or "216 mm" edge-to-edge, where tenths above 4
    // round up.
    whole = L * 254 / (10 * R);
    tenths = (L * 254 % (10 * R)) / R;
    if (fEdgeToEdge) {
      if (tenths > 4) ++whole;
      tenths = 0;
    }
  } else {
    // Long division, one digit at a time: 2436 dots at 300 give 8, then 360 / 300 = 1, then 600 /
    // 300 = 2, shown as 8.12 with a point as separator.
    whole = L / R;
    tenths = ((L % R) * 10) / R;
    hundredths = ((((L % R) * 10) % R) * 10) / R;
  }
  char buffer[64];
  std::u16string out;
  auto append = [&](const char* text) {
    for (const char* p = text; *p; ++p) out.push_back(char16_t(static_cast<unsigned char>(*p)));
  };
  std::snprintf(buffer, sizeof buffer, "%lld", whole);
  append(buffer);
  // Tenths are printed even when 0 if hundredths follow, so 8.05 keeps its zero; a whole number
  // gets no separator.
  if (tenths != 0 || hundredths != 0) {
    out += sDecimal.substr(0, 9);
    std::snprintf(buffer, sizeof buffer, hundredths != 0 ? "%lld%lld" : "%lld", tenths, hundredths);
    append(buffer);
  }
  out += fInches ? u"\"" : u" mm";
  return out;
}

// Mode 1 means millimetres and 2 inches; 3 defers to nUnitClass. A result of 0 or 3 falls back to
// the user's iMeasure setting, where 0 is metric and 1 is US, hence the added 1. Without that
// setting the answer is inches.
BOOL PreviewUsesInches(const PaperPreviewState& s) {
  int unit = s.nUnitMode;
  if (unit == 3) unit = s.nUnitClass;
  if (unit == 0 || unit == 3) unit = int(GetProfileIntW(u"Intl", u"iMeasure", 1)) + 1;
  return unit != 1;
}

namespace {

std::u16string DecimalSeparator() {
  // Nine characters and the terminator, the same limit FormatPaperDimension applies.
  WCHAR buffer[10] = {};
  GetProfileStringW(u"Intl", u"sDecimal", u".", buffer, 10);
  return buffer;
}

void Line(HDC dc, HPEN pen, int x0, int y0, int x1, int y1) {
  HGDIOBJ old = SelectObject(dc, pen);
  MoveToEx(dc, x0, y0, nullptr);
  LineTo(dc, x1, y1);
  SelectObject(dc, old);
}

// The base corners are found by exchanging dx and dy, which is perpendicular only for horizontal
// and vertical unit directions. Tip (50, 20) with (0, 1) gives corners (53, 24) and (47, 24).
void Arrow(HDC dc, POINT tip, int dx, int dy) {
  // A filled triangle, 4 pixels long and 6 wide, its tip on the line's end; (dx, dy) points
  // from the tip into the line.
  POINT pts[3] = {tip, {tip.x + 4 * dx + 3 * dy, tip.y + 4 * dy + 3 * dx},
                  {tip.x + 4 * dx - 3 * dy, tip.y + 4 * dy - 3 * dx}};
  HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(BLACK_BRUSH));
  HGDIOBJ oldPen = SelectObject(dc, GetStockObject(BLACK_PEN));
  Polygon(dc, pts, 3);
  SelectObject(dc, oldPen);
  SelectObject(dc, oldBrush);
}

// The caller owns the font and must select it out of the DC before deleting it. Escapement is in
// tenths of a degree, so 2700 makes text read downwards; a TrueType face is demanded because it
// can be rotated.
HFONT LabelFont(int height, int escapement) {
  LOGFONTW lf{};
  lf.lfHeight = height;
  lf.lfEscapement = escapement;
  lf.lfOrientation = escapement;
  lf.lfWeight = 100;
  lf.lfCharSet = ANSI_CHARSET;
  lf.lfOutPrecision = OUT_TT_ONLY_PRECIS;
  lf.lfQuality = PROOF_QUALITY;
  lf.lfPitchAndFamily = VARIABLE_PITCH | FF_SWISS;
  const WCHAR face[] = u"Arial";
  std::copy(std::begin(face), std::end(face), lf.lfFaceName);
  return CreateFontIndirectW(&lf);
}

void Labels(HDC dc, const PaperPreviewState& s, const PaperPreviewLayout& l, RECT client) {
  const BOOL inches = PreviewUsesInches(s);
  const std::u16string sep = DecimalSeparator();
  LONG w = s.fEdgeToEdge ? s.cxPaper : s.cxPrintable, h = s.fEdgeToEdge ? s.cyPaper : s.cyPrintable;
  // The lengths are stored for the unturned page, so they are exchanged to match the sheet as
  // drawn.
  if (l.fRotated) std::swap(w, h);
  const std::u16string across = FormatPaperDimension(w, s.nResolution, inches, s.fEdgeToEdge, sep);
  const std::u16string down = FormatPaperDimension(h, s.nResolution, inches, s.fEdgeToEdge, sep);
  const int saved = SaveDC(dc);
  IntersectClipRect(dc, client.left, client.top, client.right, client.bottom);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(0, 0, 0));
  SIZE ext{};
  HFONT font = LabelFont(14, 0);
  HGDIOBJ old = SelectObject(dc, font);
  GetTextExtentPoint32W(dc, across.c_str(), int(across.size()), &ext);
  const int sheetW = l.rcSheet.right - l.rcSheet.left, sheetH = l.rcSheet.bottom - l.rcSheet.top;
  TextOutW(dc, l.rcSheet.left + (sheetW - ext.cx) / 2, l.rcSheet.top - 10 - ext.cy, across.c_str(), int(across.size()));
  SelectObject(dc, old);
  DeleteObject(font);
  font = LabelFont(12, 2700);
  old = SelectObject(dc, font);
  GetTextExtentPoint32W(dc, down.c_str(), int(down.size()), &ext);
  // Text turned by 2700 runs down with its top facing right, so its origin is its right edge;
  // adding ext.cy leaves a gap of 10 pixels beside the sheet. The extent is measured unrotated,
  // which is why ext.cx centres it vertically.
  TextOutW(dc, l.rcSheet.right + ext.cy + 10, l.rcSheet.top + (sheetH - ext.cx) / 2, down.c_str(), int(down.size()));
  SelectObject(dc, old);
  DeleteObject(font);
  RestoreDC(dc, saved);
}

void Draw(HWND hwnd, const void* state, HDC dc, RECT rc) {
  const PaperPreviewState& s = *static_cast<const PaperPreviewState*>(state);
  // 1. Background.
  DrawPreviewBackground(hwnd, dc, rc, s.nStyle);
  // The right and bottom edges are used as width and height, so the rectangle must start at (0,
  // 0).
  const PaperPreviewLayout l = ComputePaperPreviewLayout(s, rc.right, rc.bottom);
  const RECT& sh = l.rcSheet;
  const RECT& m = l.rcMargin;
  // 2. The sheet.
  HGDIOBJ oldPen = SelectObject(dc, GetStockObject(BLACK_PEN));
  HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(WHITE_BRUSH));
  Rectangle(dc, sh.left, sh.top, sh.right, sh.bottom);
  SelectObject(dc, oldBrush);
  SelectObject(dc, oldPen);
  // With dimensions on, the margin lines run 8 pixels past the sheet and cross the dimension
  // lines, which lie 4 pixels outside it.
  const int extra = s.fDimensions ? 8 : 0;
  // 3. Margins.
  if (s.fMarginLines) {
    HPEN dot = CreatePen(PS_DOT, 1, RGB(0, 0, 0));
    SetBkMode(dc, TRANSPARENT);
    Line(dc, dot, m.left, sh.top - extra, m.left, sh.bottom);
    Line(dc, dot, m.right, sh.top - extra, m.right, sh.bottom);
    Line(dc, dot, sh.left, m.top, sh.right + extra, m.top);
    Line(dc, dot, sh.left, m.bottom, sh.right + extra, m.bottom);
    DeleteObject(dot);
  }
  // 4. Envelope flap.
  if (s.fEnvelope) {
    HPEN solid = CreatePen(PS_SOLID, 1, RGB(0, 0, 0));
    HGDIOBJ old = SelectObject(dc, solid);
    // The fractions make the short seams end exactly on the flap's edges. On a landscape sheet of
    // 160 x 90 the flap's tip is at (80, 60), and its left edge passes (60, 45), where the seam
    // from the lower left corner stops. The portrait branch has the flap opening from the left
    // side.
    const int x0 = sh.left, y0 = sh.top, x1 = sh.right, y1 = sh.bottom, w = x1 - x0, h = y1 - y0;
    auto poly = [&](std::initializer_list<POINT> pts) {
      auto it = pts.begin();
      MoveToEx(dc, it->x, it->y, nullptr);
      for (++it; it != pts.end(); ++it) LineTo(dc, it->x, it->y);
    };
    if (s.fLandscape) {
      poly({{x0 + 1, y0 + 1}, {x0 + w / 2, y0 + 2 * h / 3}, {x1 - 1, y0}});
      poly({{x0, y1 - 1}, {x0 + 3 * w / 8, y0 + h / 2}});
      poly({{x1, y1 - 1}, {x0 + 5 * w / 8, y0 + h / 2}});
    } else {
      poly({{x0 + 1, y0 + 1}, {x0 + 2 * w / 3, y0 + h / 2}, {x0 + 1, y1}});
      poly({{x1 - 1, y0 + 1}, {x0 + w / 2, y0 + 3 * h / 8}});
      poly({{x1 - 1, y1 - 1}, {x0 + w / 2, y0 + 5 * h / 8}});
    }
    SelectObject(dc, old);
    DeleteObject(solid);
  }
  // 5. The N-up grid.
  if (s.fGrid) {
    HPEN grid = CreatePen(s.fSeparatorLines ? PS_SOLID : PS_DOT, 1, RGB(192, 192, 192));
    SetBkMode(dc, TRANSPARENT);
    // n columns need n - 1 lines, so counts of 0 and 1 draw nothing.
    if (l.nColumns >= 2)
      for (int k = 1; k < l.nColumns; ++k) Line(dc, grid, sh.left + k * l.cxCell, sh.top, sh.left + k * l.cxCell, sh.bottom);
    if (l.nRows >= 2)
      for (int k = 1; k < l.nRows; ++k) Line(dc, grid, sh.left, sh.top + k * l.cyCell, sh.right, sh.top + k * l.cyCell);
    DeleteObject(grid);
  }
  // 6. Dimension lines and labels.
  if (s.fDimensions) {
    HPEN black = CreatePen(PS_SOLID, 1, RGB(0, 0, 0));
    const int vx = sh.right + 4, hy = sh.top - 4;
    Line(dc, black, vx, m.bottom, vx, m.top);
    Line(dc, black, m.left, hy, m.right, hy);
    DeleteObject(black);
    // Two arrowheads take 8 pixels of the line; below 12 they are dropped and the bare line
    // remains.
    if (m.bottom - m.top >= 12) {
      Arrow(dc, POINT{vx, m.top}, 0, 1);
      Arrow(dc, POINT{vx, m.bottom}, 0, -1);
    }
    if (m.right - m.left >= 12) {
      Arrow(dc, POINT{m.left, hy}, 1, 0);
      Arrow(dc, POINT{m.right, hy}, -1, 0);
    }
    Labels(dc, s, l, rc);
  }
}

bool InSheet(HWND hwnd, const PaperPreviewState& s, POINT pt) {
  RECT rc;
  GetClientRect(hwnd, &rc);
  const PaperPreviewLayout l = ComputePaperPreviewLayout(s, rc.right, rc.bottom);
  return PtInRect(&l.rcSheet, pt) != FALSE;
}

// The cursor is set in both cases; the result tells whether it was one of the sheet's own cursors.
BOOL CursorUpdate(HWND hwnd, const PaperPreviewState& s, POINT pt, bool pressed) {
  if (s.fInteractive && InSheet(hwnd, s, pt)) {
    SetCursor(pressed ? s.hcurPressed : s.hcurHover);
    return TRUE;
  }
  SetCursor(reinterpret_cast<HCURSOR>(GetClassLongPtrW(hwnd, GCLP_HCURSOR)));
  return FALSE;
}

// In both private messages wParam is the redraw flag, so a sender can pass 0 with the first and
// paint once after the second.
void Repaint(HWND hwnd, WPARAM wParam) {
  if (wParam) InvalidateRect(hwnd, nullptr, FALSE);
}

LRESULT Private(HWND hwnd, PaperPreviewState* s, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case UIM_SETPREVIEW: {
      const auto* g = reinterpret_cast<const PaperPreviewGeometry*>(lParam);
      if (g == nullptr) return 1;
      // A static preview keeps its built-in sample paper; the message is accepted with 0 but
      // changes nothing.
      if (s->nStyle & PPS_STATIC) return 0;
      s->cxPaper = g->cxPaper;
      s->cyPaper = g->cyPaper;
      s->cxPrintable = g->cxPrintable;
      s->cyPrintable = g->cyPrintable;
      s->xMargin = g->xMargin;
      s->yMargin = g->yMargin;
      s->fEnvelope = g->fEnvelope;
      s->nUnitClass = g->nUnitClass;
      Repaint(hwnd, wParam);
      return 0;
    }
    case UIM_SETPAPERVIEW: {
      const auto* o = reinterpret_cast<const PaperPreviewOptions*>(lParam);
      if (o == nullptr) return 1;
      s->fEdgeToEdge = o->fEdgeToEdge;
      s->fLandscape = o->fLandscape;
      s->fSeparatorLines = o->fSeparatorLines;
      s->nLayout = o->nLayout;
      s->nUnitMode = o->nUnitMode;
      s->nResolution = o->nResolution;
      s->nGridColumns = o->nGridColumns;
      s->nGridRows = o->nGridRows;
      if (s->fInteractive) {
        s->cxReference = o->cxReference;
        s->cyReference = o->cyReference;
      }
      if (s->nStyle & PPS_STATIC) {
        // The sample sizes are restored on every message before the landscape exchange; otherwise
        // two landscape messages in a row would turn the paper back to portrait.
        s->cxReference = 2380;
        s->cyReference = 3650;
        s->cxPaper = 2580, s->cyPaper = 4150, s->cxPrintable = 2436, s->cyPrintable = 4050;
        s->xMargin = 71, s->yMargin = 75;
        if (s->fLandscape) {
          std::swap(s->cxPaper, s->cyPaper);
          std::swap(s->cxPrintable, s->cyPrintable);
          std::swap(s->xMargin, s->yMargin);
        }
      }
      Repaint(hwnd, wParam);
      return 0;
    }
  }
  return 1;
}

}  // namespace

LRESULT CALLBACK PaperPreviewWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // The state must exist before any other message is handled; returning FALSE makes the window
  // creation fail.
  if (msg == WM_NCCREATE)
    return CreateLocalWindowState<PaperPreviewState>(hwnd) ? DefWindowProcW(hwnd, msg, wParam, lParam) : FALSE;
  PaperPreviewState* s = StateOf(hwnd);
  if (s == nullptr) return DefWindowProcW(hwnd, msg, wParam, lParam);
  if (msg >= WM_USER && msg <= 0x7FFF) return Private(hwnd, s, msg, wParam, lParam);
  LRESULT result = 0;
  if (HandleRuntimeMessage(hwnd, msg, wParam, lParam, &s->fRuntime, &result)) return result;
  switch (msg) {
    case WM_CREATE: {
      const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lParam);
      *s = InitialPaperPreviewState(DWORD(cs->style));
      // Must follow the assignment above, which overwrites the whole state and would lose the
      // cursor handles.
      LoadClassCursors(&s->hcurHover, &s->hcurPressed);
      return 0;
    }
    case WM_SETREDRAW:
      if (wParam) s->fRuntime |= kRedraw;
      else s->fRuntime &= ~kRedraw;
      InvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    case WM_ERASEBKGND:
      // Claims the erase, since Draw paints the background itself; erasing first would flicker.
      return 1;
    case WM_PAINT:
      PaintBuffered(hwnd, s, Draw);
      return 0;
    case WM_SETCURSOR: {
      // WM_SETCURSOR carries no mouse position, so it is asked for and converted to client
      // coordinates.
      POINT pt{};
      GetCursorPos(&pt);
      ScreenToClient(hwnd, &pt);
      return CursorUpdate(hwnd, *s, pt, false);
    }
    case WM_LBUTTONDOWN: {
      if (!s->fInteractive) return 0;
      s->fRuntime |= kCaptured;
      SetCapture(hwnd);
      if (!(s->nStyle & PPS_NOFOCUS) && GetFocus() != hwnd) SetFocus(hwnd);
      const POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      CursorUpdate(hwnd, *s, pt, true);
      // The click is reported on button down, and only on the sheet. Nothing reads the state after
      // the SendMessageW, which runs the parent's handler before returning.
      if (InSheet(hwnd, *s, pt)) {
        const WORD code = (wParam & MK_CONTROL) ? kPreviewCtrlClick : kPreviewClick;
        HWND parent = GetParent(hwnd);
        if (parent)
          SendMessageW(parent, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(hwnd), code), reinterpret_cast<LPARAM>(hwnd));
      }
      return 0;
    }
    case WM_MOUSEMOVE:
      // Windows sends no WM_SETCURSOR while the mouse is captured, so the pressed cursor is kept
      // up to date here during a drag.
      if (s->fInteractive && GetCapture() == hwnd)
        CursorUpdate(hwnd, *s, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}, true);
      return 0;
    case WM_LBUTTONUP:
      if (!s->fInteractive) return 0;
      ReleaseCapture();
      CursorUpdate(hwnd, *s, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}, false);
      s->fRuntime &= ~kCaptured;
      return 0;
    case WM_DESTROY:
      DestroyClassCursors(&s->hcurHover, &s->hcurPressed);
      return 0;
    case WM_NCDESTROY:
      FreeLocalWindowState<PaperPreviewState>(hwnd);
      return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

BOOL WINAPI RegisterPaperPreviewClass(HMODULE module, LPCWSTR prefix) {
  // A system colour index plus 1 is the form a window class accepts in place of a brush handle.
  return RegisterCoreWindowClass(module, prefix, kPaperPreviewSuffix, PaperPreviewWndProc,
                                 reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1));
}

BOOL WINAPI UnregisterPaperPreviewClass(HMODULE module, LPCWSTR prefix) {
  return UnregisterCoreWindowClass(module, prefix, kPaperPreviewSuffix);
}

}  // namespace uicore
