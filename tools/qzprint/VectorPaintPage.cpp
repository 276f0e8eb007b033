#include "VectorPaintPage.h"

#include <cstring>
#include <vector>

namespace qz {
namespace {

using engine::PointFix;

constexpr MIX kCopyPen = 0x0D0D;
constexpr MIX kTransparent = 0x0B0D;

engine::Path Rectangle(LONG l, LONG t, LONG r, LONG b) {
  engine::Path p;
  p.MoveTo(PointFix(l, t)).LineTo(PointFix(r, t)).LineTo(PointFix(r, b)).LineTo(PointFix(l, b)).Close();
  return p;
}

// A five-pointed star drawn in one stroke: its middle is inside for the winding
// rule and outside for the even-odd rule.
engine::Path Star(LONG cx, LONG cy, LONG r) {
  static constexpr int kX[5] = {0, 588, -951, 951, -588};
  static constexpr int kY[5] = {-1000, 809, -309, -309, 809};
  engine::Path p;
  p.MoveTo(PointFix(cx + kX[0] * r / 1000, cy + kY[0] * r / 1000));
  for (int i = 1; i < 5; ++i) p.LineTo(PointFix(cx + kX[i] * r / 1000, cy + kY[i] * r / 1000));
  p.Close();
  return p;
}

LINEATTRS Geometric(float width, ULONG join, ULONG cap) {
  LINEATTRS la{};
  la.fl = LA_GEOMETRIC;
  la.iJoin = join;
  la.iEndCap = cap;
  la.elWidth.e = width;
  la.eMiterLimit = 10.0f;
  return la;
}

}  // namespace

int DrawVectorPaintPage(const engine::PrinterDriver& driver, SURFOBJ* so, const SIZEL& size, LONG dpi) {
  auto fill = driver.Get<PFN_DrvFillPath>(INDEX_DrvFillPath);
  auto stroke = driver.Get<PFN_DrvStrokePath>(INDEX_DrvStrokePath);
  auto strokeAndFill = driver.Get<PFN_DrvStrokeAndFillPath>(INDEX_DrvStrokeAndFillPath);
  auto realize = driver.Get<PFN_DrvRealizeBrush>(INDEX_DrvRealizeBrush);
  if (!fill || !stroke || !strokeAndFill || !realize) return 1;
  int refused = 0;
  auto count = [&refused](BOOL ok) {
    if (!ok) ++refused;
  };
  const LONG w = size.cx, h = size.cy;
  const LONG g = w / 20;              // the page's grid
  const float px = float(dpi) / 300;  // one pixel at 300 dpi
  engine::Clip page = engine::Clip::Trivial(RECTL{0, 0, w, h});
  engine::Xform identity;
  engine::Brush black = engine::Brush::Solid(0x000000, RGB(0, 0, 0));
  engine::Brush blue = engine::Brush::Solid(0xA05020, RGB(0x20, 0x50, 0xA0));
  engine::Brush yellow = engine::Brush::Solid(0x30D0F0, RGB(0xF0, 0xD0, 0x30));
  POINTL origin{0, 0};

  // Row 1: lines of several widths with each cap.
  const ULONG caps[3] = {ENDCAP_BUTT, ENDCAP_ROUND, ENDCAP_SQUARE};
  const float widths[4] = {1, 4, 10, 20};
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 4; ++i) {
      const LONG x = g + c * 6 * g, y = g + i * g / 2;
      engine::Path line;
      line.MoveTo(PointFix(x, y)).LineTo(PointFix(x + 5 * g, y));
      LINEATTRS la = Geometric(widths[i] * px, JOIN_MITER, caps[c]);
      count(stroke(so, line.get(), page.get(), identity.get(), black.get(), &origin, &la, kCopyPen));
    }

  // Row 2: the three joins on a zigzag, a cosmetic hairline, dash styles.
  const ULONG joins[3] = {JOIN_MITER, JOIN_ROUND, JOIN_BEVEL};
  for (int j = 0; j < 3; ++j) {
    const LONG x = g + j * 4 * g, y = 4 * g;
    engine::Path zigzag;
    zigzag.MoveTo(PointFix(x, y + g)).LineTo(PointFix(x + g, y)).LineTo(PointFix(x + 2 * g, y + g)).LineTo(
        PointFix(x + 3 * g, y));
    LINEATTRS la = Geometric(16 * px, joins[j], ENDCAP_BUTT);
    count(stroke(so, zigzag.get(), page.get(), identity.get(), black.get(), &origin, &la, kCopyPen));
  }
  {
    FLOAT_LONG dashes[4];
    dashes[0].e = 30 * px;
    dashes[1].e = 10 * px;
    dashes[2].e = 5 * px;
    dashes[3].e = 10 * px;
    LINEATTRS dashed = Geometric(4 * px, JOIN_MITER, ENDCAP_BUTT);
    dashed.cstyle = 4;
    dashed.pstyle = dashes;
    engine::Path line;
    line.MoveTo(PointFix(13 * g, 4 * g)).LineTo(PointFix(19 * g, 4 * g));
    count(stroke(so, line.get(), page.get(), identity.get(), blue.get(), &origin, &dashed, kCopyPen));
    FLOAT_LONG units[2];
    units[0].l = 3;
    units[1].l = 1;
    LINEATTRS cosmetic{};
    cosmetic.elWidth.l = 1;
    cosmetic.cstyle = 2;
    cosmetic.pstyle = units;
    engine::Path hair;
    hair.MoveTo(PointFix(13 * g, 9 * g / 2)).LineTo(PointFix(19 * g, 9 * g / 2));
    count(stroke(so, hair.get(), page.get(), identity.get(), black.get(), &origin, &cosmetic, kCopyPen));
    LINEATTRS alternate{};
    alternate.fl = LA_ALTERNATE;
    alternate.elWidth.l = 1;
    engine::Path dotted;
    dotted.MoveTo(PointFix(13 * g, 5 * g)).LineTo(PointFix(19 * g, 5 * g));
    count(stroke(so, dotted.get(), page.get(), identity.get(), black.get(), &origin, &alternate, kCopyPen));
  }

  // Row 3: a curve, and a star filled by each rule, outlined.
  {
    engine::Path curve;
    curve.MoveTo(PointFix(g, 8 * g))
        .BezierTo(PointFix(2 * g, 6 * g), PointFix(4 * g, 10 * g), PointFix(5 * g, 7 * g))
        .BezierTo(PointFix(6 * g, 5 * g), PointFix(6 * g, 10 * g), PointFix(7 * g, 8 * g));
    LINEATTRS la = Geometric(6 * px, JOIN_ROUND, ENDCAP_ROUND);
    count(stroke(so, curve.get(), page.get(), identity.get(), blue.get(), &origin, &la, kCopyPen));
    LINEATTRS outline = Geometric(3 * px, JOIN_MITER, ENDCAP_BUTT);
    engine::Path evenOdd = Star(10 * g, 8 * g, 2 * g);
    count(strokeAndFill(so, evenOdd.get(), page.get(), identity.get(), black.get(), &outline, yellow.get(),
                        &origin, kCopyPen, FP_ALTERNATEMODE));
    engine::Path winding = Star(15 * g, 8 * g, 2 * g);
    count(strokeAndFill(so, winding.get(), page.get(), identity.get(), black.get(), &outline, yellow.get(),
                        &origin, kCopyPen, FP_WINDINGMODE));
  }

  // Row 4: the six hatch styles, opaque and transparent.
  engine::Xlate hatchColours = engine::Xlate::Table({0xFFF0E0, 0x803000});  // background, hatch
  for (ULONG style = 0; style < HS_DDI_MAX; ++style) {
    engine::Brush hatch = engine::Brush::Pattern(realize, so, nullptr, nullptr, hatchColours.get(), style);
    const LONG x = g + LONG(style) * 3 * g;
    engine::Path box = Rectangle(x, 11 * g, x + 5 * g / 2, 13 * g);
    count(fill(so, box.get(), page.get(), hatch.get(), &origin, style % 2 ? kTransparent : kCopyPen,
               FP_ALTERNATEMODE));
  }

  // Row 5: a one-bit pattern, a three-colour pattern, and a clipped region.
  {
    engine::Bitmap bricks(SIZEL{8, 8}, BMF_1BPP, BMF_TOPDOWN);
    static constexpr BYTE kBricks[8] = {0x00, 0x7F, 0x7F, 0x7F, 0x00, 0xF7, 0xF7, 0xF7};
    for (int y = 0; y < 8; ++y) static_cast<BYTE*>(bricks.get()->pvScan0)[y * bricks.get()->lDelta] = kBricks[y];
    engine::Xlate brickColours = engine::Xlate::Table({0x2040A0, 0xE0E8F0});
    engine::Brush brickBrush = engine::Brush::Pattern(realize, so, bricks.get(), nullptr, brickColours.get(), 8);
    engine::Path box = Rectangle(g, 14 * g, 6 * g, 17 * g);
    count(fill(so, box.get(), page.get(), brickBrush.get(), &origin, kCopyPen, FP_ALTERNATEMODE));

    engine::Bitmap stripes(SIZEL{12, 12}, BMF_24BPP, BMF_TOPDOWN);
    static constexpr BYTE kColours[3][3] = {{0x20, 0x20, 0xD0}, {0xF0, 0xF0, 0xF0}, {0x20, 0x90, 0x20}};
    for (int y = 0; y < 12; ++y) {
      BYTE* row = static_cast<BYTE*>(stripes.get()->pvScan0) + y * stripes.get()->lDelta;
      for (int x = 0; x < 12; ++x) std::memcpy(row + 3 * x, kColours[((x + y) / 4) % 3], 3);
    }
    engine::Xlate trivial = engine::Xlate::Trivial();
    engine::Brush stripeBrush = engine::Brush::Pattern(realize, so, stripes.get(), nullptr, trivial.get(), 8);
    engine::Path circle;
    const LONG cx = 9 * g, cy = 31 * g / 2, r = 3 * g / 2, k = r * 55 / 100;
    circle.MoveTo(PointFix(cx + r, cy))
        .BezierTo(PointFix(cx + r, cy + k), PointFix(cx + k, cy + r), PointFix(cx, cy + r))
        .BezierTo(PointFix(cx - k, cy + r), PointFix(cx - r, cy + k), PointFix(cx - r, cy))
        .BezierTo(PointFix(cx - r, cy - k), PointFix(cx - k, cy - r), PointFix(cx, cy - r))
        .BezierTo(PointFix(cx + k, cy - r), PointFix(cx + r, cy - k), PointFix(cx + r, cy))
        .Close();
    count(fill(so, circle.get(), page.get(), stripeBrush.get(), &origin, kCopyPen, FP_WINDINGMODE));

    // A rectangle clips a blue square to its left part; a staircase region of three
    // rectangles clips a fan of hairlines.
    engine::Clip left = engine::Clip::Rect(RECTL{12 * g, 14 * g, 15 * g, 17 * g});
    engine::Path square = Rectangle(12 * g, 14 * g, 18 * g, 17 * g);
    count(fill(so, square.get(), left.get(), blue.get(), &origin, kCopyPen, FP_ALTERNATEMODE));
    const RECTL rects[] = {{15 * g, 14 * g, 16 * g, 15 * g}, {16 * g, 15 * g, 17 * g, 16 * g},
                           {17 * g, 16 * g, 18 * g, 17 * g}};
    engine::Clip stairs = engine::Clip::Region(rects);
    LINEATTRS thin{};
    thin.elWidth.l = 1;
    for (LONG i = 0; i <= 12; ++i) {
      engine::Path ray;
      ray.MoveTo(PointFix(15 * g, 17 * g)).LineTo(PointFix(15 * g + i * g / 4, 14 * g));
      count(stroke(so, ray.get(), stairs.get(), identity.get(), black.get(), &origin, &thin, kCopyPen));
    }
  }
  (void)h;
  return refused;
}

}  // namespace qz
