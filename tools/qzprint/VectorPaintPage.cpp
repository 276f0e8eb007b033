#include "VectorPaintPage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace qz {
namespace {

// Counts the calls that failed, and takes down what a drawing selected.
class Painter {
 public:
  explicit Painter(HDC dc) : dc_(dc) {}
  ~Painter() {
    for (HGDIOBJ o : made_) DeleteObject(o);
  }
  void Check(BOOL ok) {
    if (!ok) ++failed_;
  }
  template <typename T>
  T Make(T object) {
    if (object == nullptr) ++failed_;
    else made_.push_back(object);
    return object;
  }
  // A geometric pen of a width in device units, at least one.
  HPEN Pen(double width, DWORD join, DWORD cap, COLORREF color, DWORD style = PS_SOLID, const std::vector<DWORD>& dashes = {}) {
    LOGBRUSH lb{BS_SOLID, color, 0};
    return Make(ExtCreatePen(PS_GEOMETRIC | style | join | cap, DWORD(std::max(1L, std::lround(width))), &lb,
                             DWORD(dashes.size()), dashes.empty() ? nullptr : dashes.data()));
  }
  void Use(HGDIOBJ pen, HGDIOBJ brush) {
    SelectObject(dc_, pen);
    SelectObject(dc_, brush);
  }
  int failed() const { return failed_; }

 private:
  HDC dc_;
  std::vector<HGDIOBJ> made_;
  int failed_ = 0;
};

// A five-pointed star drawn in one stroke: its middle is inside for the winding
// rule and outside for the even-odd rule.
std::vector<POINT> Star(LONG cx, LONG cy, LONG r) {
  static constexpr int kX[5] = {0, 588, -951, 951, -588};
  static constexpr int kY[5] = {-1000, 809, -309, -309, 809};
  std::vector<POINT> p;
  for (int i = 0; i < 5; ++i) p.push_back(POINT{cx + kX[i] * r / 1000, cy + kY[i] * r / 1000});
  return p;
}

// A packed top-down DIB: header, colour table, rows.
std::vector<BYTE> PackedDib(LONG width, LONG height, WORD bits, const std::vector<COLORREF>& colors,
                            const std::vector<BYTE>& rows) {
  BITMAPINFOHEADER h{};
  h.biSize = sizeof(h);
  h.biWidth = width;
  h.biHeight = -height;
  h.biPlanes = 1;
  h.biBitCount = bits;
  h.biCompression = BI_RGB;
  h.biClrUsed = DWORD(colors.size());
  std::vector<BYTE> dib(sizeof(h) + colors.size() * 4);
  std::memcpy(dib.data(), &h, sizeof(h));
  for (size_t i = 0; i < colors.size(); ++i) {
    const RGBQUAD q{BYTE(colors[i] >> 16), BYTE(colors[i] >> 8), BYTE(colors[i]), 0};
    std::memcpy(dib.data() + sizeof(h) + i * 4, &q, 4);
  }
  dib.insert(dib.end(), rows.begin(), rows.end());
  return dib;
}

}  // namespace

int DrawVectorPaintPage(HDC dc) {
  Painter paint(dc);
  // The page's grid: 20 cells across and 18 down fit the page it is printed on.
  const LONG g = std::min(GetDeviceCaps(dc, HORZRES) / 20, GetDeviceCaps(dc, VERTRES) / 18);
  const double px = GetDeviceCaps(dc, LOGPIXELSX) / 300.0;  // one pixel at 300 dpi
  const COLORREF black = RGB(0, 0, 0), blue = RGB(0x20, 0x50, 0xA0), yellow = RGB(0xF0, 0xD0, 0x30);
  HGDIOBJ nullPen = GetStockObject(NULL_PEN), nullBrush = GetStockObject(NULL_BRUSH);
  const int saved = SaveDC(dc);

  // Row 1: lines of several widths with each cap.
  const DWORD caps[3] = {PS_ENDCAP_FLAT, PS_ENDCAP_ROUND, PS_ENDCAP_SQUARE};
  const double widths[4] = {1, 4, 10, 20};
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 4; ++i) {
      const LONG x = g + c * 6 * g, y = g + i * g / 2;
      paint.Use(paint.Pen(widths[i] * px, PS_JOIN_MITER, caps[c], black), nullBrush);
      paint.Check(MoveToEx(dc, x, y, nullptr));
      paint.Check(LineTo(dc, x + 5 * g, y));
    }

  // Row 2: the three joins on a zigzag, a dashed line, a cosmetic styled hairline
  // and an alternate-pixel line.
  const DWORD joins[3] = {PS_JOIN_MITER, PS_JOIN_ROUND, PS_JOIN_BEVEL};
  for (int j = 0; j < 3; ++j) {
    const LONG x = g + j * 4 * g, y = 4 * g;
    const POINT zigzag[4] = {{x, y + g}, {x + g, y}, {x + 2 * g, y + g}, {x + 3 * g, y}};
    paint.Use(paint.Pen(16 * px, joins[j], PS_ENDCAP_FLAT, black), nullBrush);
    paint.Check(Polyline(dc, zigzag, 4));
  }
  {
    const std::vector<DWORD> dashes = {DWORD(std::lround(30 * px)), DWORD(std::lround(10 * px)),
                                       DWORD(std::lround(5 * px)), DWORD(std::lround(10 * px))};
    paint.Use(paint.Pen(4 * px, PS_JOIN_MITER, PS_ENDCAP_FLAT, blue, PS_USERSTYLE, dashes), nullBrush);
    paint.Check(MoveToEx(dc, 13 * g, 4 * g, nullptr));
    paint.Check(LineTo(dc, 19 * g, 4 * g));
    LOGBRUSH lb{BS_SOLID, black, 0};
    const DWORD units[2] = {3, 1};
    paint.Use(paint.Make(ExtCreatePen(PS_COSMETIC | PS_USERSTYLE, 1, &lb, 2, units)), nullBrush);
    paint.Check(MoveToEx(dc, 13 * g, 9 * g / 2, nullptr));
    paint.Check(LineTo(dc, 19 * g, 9 * g / 2));
    paint.Use(paint.Make(ExtCreatePen(PS_COSMETIC | PS_ALTERNATE, 1, &lb, 0, nullptr)), nullBrush);
    paint.Check(MoveToEx(dc, 13 * g, 5 * g, nullptr));
    paint.Check(LineTo(dc, 19 * g, 5 * g));
  }

  // Row 3: a curve, and a star filled by each rule, outlined.
  {
    const POINT curve[7] = {{g, 8 * g},          {2 * g, 6 * g}, {4 * g, 10 * g}, {5 * g, 7 * g},
                            {6 * g, 5 * g},      {6 * g, 10 * g}, {7 * g, 8 * g}};
    paint.Use(paint.Pen(6 * px, PS_JOIN_ROUND, PS_ENDCAP_ROUND, blue), nullBrush);
    paint.Check(PolyBezier(dc, curve, 7));
    paint.Use(paint.Pen(3 * px, PS_JOIN_MITER, PS_ENDCAP_FLAT, black), paint.Make(CreateSolidBrush(yellow)));
    const std::vector<POINT> evenOdd = Star(10 * g, 8 * g, 2 * g), winding = Star(15 * g, 8 * g, 2 * g);
    SetPolyFillMode(dc, ALTERNATE);
    paint.Check(Polygon(dc, evenOdd.data(), 5));
    SetPolyFillMode(dc, WINDING);
    paint.Check(Polygon(dc, winding.data(), 5));
  }

  // Row 4: the six hatch styles, opaque and transparent.
  SetBkColor(dc, RGB(0xE0, 0xF0, 0xFF));
  for (int style = HS_HORIZONTAL; style <= HS_DIAGCROSS; ++style) {
    paint.Use(nullPen, paint.Make(CreateHatchBrush(style, RGB(0x00, 0x30, 0x80))));
    SetBkMode(dc, style % 2 ? TRANSPARENT : OPAQUE);
    const LONG x = g + style * 3 * g;
    paint.Check(Rectangle(dc, x, 11 * g, x + 5 * g / 2, 13 * g));
  }
  SetBkMode(dc, OPAQUE);

  // Row 5: a one-bit pattern, a three-colour pattern, and clipped drawing.
  {
    static constexpr BYTE kBricks[8] = {0x00, 0x7F, 0x7F, 0x7F, 0x00, 0xF7, 0xF7, 0xF7};
    std::vector<BYTE> rows;
    for (BYTE b : kBricks) rows.insert(rows.end(), {b, 0, 0, 0});
    const std::vector<BYTE> bricks = PackedDib(8, 8, 1, {RGB(0xA0, 0x40, 0x20), RGB(0xF0, 0xE8, 0xE0)}, rows);
    paint.Use(nullPen, paint.Make(CreateDIBPatternBrushPt(bricks.data(), DIB_RGB_COLORS)));
    paint.Check(Rectangle(dc, g, 14 * g, 6 * g, 17 * g));

    static constexpr BYTE kColours[3][3] = {{0x20, 0x20, 0xD0}, {0xF0, 0xF0, 0xF0}, {0x20, 0x90, 0x20}};
    std::vector<BYTE> stripes(12 * 36);
    for (int y = 0; y < 12; ++y)
      for (int x = 0; x < 12; ++x) std::memcpy(&stripes[size_t(y * 36 + x * 3)], kColours[((x + y) / 4) % 3], 3);
    const std::vector<BYTE> stripeDib = PackedDib(12, 12, 24, {}, stripes);
    paint.Use(nullPen, paint.Make(CreateDIBPatternBrushPt(stripeDib.data(), DIB_RGB_COLORS)));
    const LONG cx = 9 * g, cy = 31 * g / 2, r = 3 * g / 2;
    paint.Check(Ellipse(dc, cx - r, cy - r, cx + r, cy + r));

    // A clip rectangle keeps the left part of a blue square; a staircase region of
    // three rectangles clips a fan of hairlines.
    SaveDC(dc);
    IntersectClipRect(dc, 12 * g, 14 * g, 15 * g, 17 * g);
    paint.Use(nullPen, paint.Make(CreateSolidBrush(blue)));
    paint.Check(Rectangle(dc, 12 * g, 14 * g, 18 * g, 17 * g));
    RestoreDC(dc, -1);
    HRGN stairs = paint.Make(CreateRectRgn(15 * g, 14 * g, 16 * g, 15 * g));
    HRGN step = paint.Make(CreateRectRgn(16 * g, 15 * g, 17 * g, 16 * g));
    CombineRgn(stairs, stairs, step, RGN_OR);
    SetRectRgn(step, 17 * g, 16 * g, 18 * g, 17 * g);
    CombineRgn(stairs, stairs, step, RGN_OR);
    SelectClipRgn(dc, stairs);
    paint.Use(GetStockObject(BLACK_PEN), nullBrush);
    for (LONG i = 0; i <= 12; ++i) {
      paint.Check(MoveToEx(dc, 15 * g, 17 * g, nullptr));
      paint.Check(LineTo(dc, 15 * g + i * g / 4, 14 * g));
    }
    SelectClipRgn(dc, nullptr);
  }
  RestoreDC(dc, saved);  // the page's objects are no longer selected when they go
  return paint.failed();
}

}  // namespace qz
