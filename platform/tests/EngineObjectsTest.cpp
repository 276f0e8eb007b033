// Brushes, colour translations, transforms, fonts and strings.
#include <qz/engine.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace qz::engine;

// ------------------------------------------------------------ brushes

TEST(EngineBrushes, PatternBrushIsRealizedByTheDriverOnceAndKept) {
  Bitmap pattern(SIZEL{8, 8}, BMF_1BPP);
  Bitmap target(SIZEL{16, 16}, BMF_24BPP);
  Xlate mono = Xlate::Table({0x000000, 0xFFFFFF});
  // Holds the arguments of the latest realize call, so the checks after the first request can
  // compare them with what was passed to Brush::Pattern.
  struct Seen {
    SURFOBJ* target;
    SURFOBJ* pattern;
    SURFOBJ* mask;
    XLATEOBJ* xlate;
    ULONG hatch;
  } seen{};
  // These two flags steer the callback from outside. It captures them by reference, so changing
  // them between requests plays a refusal, a success without an allocation and a full success
  // against one brush.
  BOOL answer = FALSE;
  bool allocate = true;
  auto realize = [&](BRUSHOBJ* pbo, SURFOBJ* t, SURFOBJ* p, SURFOBJ* m, XLATEOBJ* x, ULONG hatch) -> BOOL {
    seen = Seen{t, p, m, x, hatch};
    if (allocate) {
      // Sixteen bytes make room for four ULONGs. The first gets a marker that is read back later
      // through the pointer the brush hands out, which shows that it is this very block.
      auto* mine = static_cast<ULONG*>(BRUSHOBJ_pvAllocRbrush(pbo, 16));
      if (!mine) return FALSE;
      mine[0] = 0xB0B0CAFE;
    }
    // Asking for the brush while it is being realized does not recurse.
    EXPECT_EQ(BRUSHOBJ_pvGetRbrush(pbo), nullptr);
    return answer;
  };
  // The callback refers to locals of this test and runs on later requests, so those locals are
  // declared before the brush and outlive it.
  Brush brush = Brush::Pattern(realize, target.get(), pattern.get(), nullptr, mono.get(), HS_DDI_MAX,
                               RGB(1, 2, 3));
  BRUSHOBJ* pbo = brush.get();
  // In the driver interface an iSolidColor of 0xFFFFFFFF says that the brush is not solid and has
  // to be realized.
  EXPECT_EQ(pbo->iSolidColor, 0xFFFFFFFFu);
  EXPECT_EQ(pbo->pvRbrush, nullptr);

  // A refusal leaves the brush unrealized, and the next request asks again.
  EXPECT_EQ(BRUSHOBJ_pvGetRbrush(pbo), nullptr);
  EXPECT_EQ(brush.RealizeCalls(), 1);
  EXPECT_EQ(seen.pattern, pattern.get());
  EXPECT_EQ(seen.target, target.get());
  EXPECT_EQ(seen.mask, nullptr);
  EXPECT_EQ(seen.xlate, mono.get());
  EXPECT_EQ(seen.hatch, ULONG(HS_DDI_MAX));

  // Success without the driver's allocation realizes nothing.
  answer = TRUE;
  // This is the second call of the callback. The block allocated during the refused first call
  // must not come back as the result here.
  allocate = false;
  EXPECT_EQ(BRUSHOBJ_pvGetRbrush(pbo), nullptr);

  allocate = true;
  auto* realized = static_cast<ULONG*>(BRUSHOBJ_pvGetRbrush(pbo));
  ASSERT_NE(realized, nullptr);
  EXPECT_EQ(realized[0], 0xB0B0CAFEu);
  EXPECT_EQ(pbo->pvRbrush, realized);
  // The kept realization answers this request. The calls were one refusal, one success without
  // memory and one full success, so the count stays at 3 after four requests from here.
  EXPECT_EQ(BRUSHOBJ_pvGetRbrush(pbo), realized);
  EXPECT_EQ(brush.RealizeCalls(), 3);
  EXPECT_EQ(BRUSHOBJ_ulGetBrushColor(pbo), ULONG(RGB(1, 2, 3)));
}

TEST(EngineBrushes, SolidBrushesCarryTheirColour) {
  // RGB puts red in the low byte, so RGB(0x99, 0x66, 0x33) is the number 0x336699, equal to the
  // first argument.
  Brush solid = Brush::Solid(0x00336699, RGB(0x99, 0x66, 0x33));
  EXPECT_EQ(solid.get()->iSolidColor, 0x00336699u);
  // A solid brush has no callback and no realization, so a null result is its normal answer and
  // not a failure.
  EXPECT_EQ(BRUSHOBJ_pvGetRbrush(solid.get()), nullptr);
  EXPECT_EQ(BRUSHOBJ_ulGetBrushColor(solid.get()), ULONG(RGB(0x99, 0x66, 0x33)));
  EXPECT_EQ(BRUSHOBJ_pvAllocRbrush(solid.get(), 0), nullptr);
  // A record filled in by hand, not made by Brush. Both calls must answer null for it.
  BRUSHOBJ foreign{0, nullptr, 0};
  EXPECT_EQ(BRUSHOBJ_pvAllocRbrush(&foreign, 16), nullptr);
  EXPECT_EQ(BRUSHOBJ_pvGetRbrush(&foreign), nullptr);
}

// ------------------------------------------------------------ colour translation

namespace {

// Deletes its palette at the end of the scope, also when a failed ASSERT leaves the test early.
// Keep one object per handle, since each destructor deletes the handle it holds.
struct PaletteHandle {
  HPALETTE h;
  explicit PaletteHandle(HPALETTE handle) : h(handle) {}
  ~PaletteHandle() {
    // A failed creation leaves a null handle here, which the tests can still report before the
    // destructor runs.
    if (h) EngDeletePalette(h);
  }
};

}  // namespace

TEST(EngineXlate, IndexedSourcesTranslateThroughATable) {
  ULONG blackWhite[2] = {0x000000, 0xFFFFFF};
  PaletteHandle mono(EngCreatePalette(PAL_INDEXED, 2, blackWhite, 0, 0, 0));
  PaletteHandle rgb(EngCreatePalette(PAL_RGB, 0, nullptr, 0, 0, 0));
  ASSERT_NE(mono.h, nullptr);
  ASSERT_NE(rgb.h, nullptr);
  auto x = Xlate::Between(mono.h, rgb.h);
  ASSERT_TRUE(x.has_value());
  XLATEOBJ* pxlo = x->get();
  EXPECT_EQ(pxlo->flXlate, FLONG(XO_TABLE));
  EXPECT_EQ(pxlo->cEntries, 2u);
  // The vector is the table itself and not a copy, so both ways of reaching it give the same
  // address.
  EXPECT_EQ(XLATEOBJ_piVector(pxlo), pxlo->pulXlate);
  EXPECT_EQ(XLATEOBJ_iXlate(pxlo, 0), 0x000000u);
  EXPECT_EQ(XLATEOBJ_iXlate(pxlo, 1), 0xFFFFFFu);
  EXPECT_EQ(XLATEOBJ_iXlate(pxlo, 2), 0xFFFFFFFFu);  // outside the palette

  // A count of zero with no buffer asks how many entries there are.
  EXPECT_EQ(XLATEOBJ_cGetPalette(pxlo, XO_SRCPALETTE, 0, nullptr), 2u);
  // Both slots start at 7 because the first palette entry is 0, and a written black could not be
  // told from an untouched zero.
  ULONG entries[2] = {7, 7};
  EXPECT_EQ(XLATEOBJ_cGetPalette(pxlo, XO_SRCPALETTE, 1, entries), 1u);
  EXPECT_EQ(entries[0], 0x000000u);
  EXPECT_EQ(entries[1], 7u);  // nothing beyond the count asked for
  EXPECT_EQ(XLATEOBJ_cGetPalette(pxlo, XO_DESTPALETTE, 2, entries), 0u);  // an RGB palette has no entries
  // The source palette is indexed, so it has no colour masks to report.
  EXPECT_EQ(XLATEOBJ_cGetPalette(pxlo, XO_SRCBITFIELDS, 2, entries), 0u);

  // A driver's own copy of a table translation still translates.
  ULONG table[2] = {0x111111, 0x222222};
  // Filled in by hand from public fields. The lookup needs just the flag, the count and the table,
  // and index 5 is past the count of 2. The palette query finds no entries through such a copy and
  // returns 0.
  XLATEOBJ copy{1, XO_TABLE, PAL_INDEXED, PAL_RGB, 2, table};
  EXPECT_EQ(XLATEOBJ_iXlate(&copy, 1), 0x222222u);
  EXPECT_EQ(XLATEOBJ_iXlate(&copy, 5), 0xFFFFFFFFu);
  EXPECT_EQ(XLATEOBJ_cGetPalette(&copy, XO_SRCPALETTE, 2, entries), 0u);
}

TEST(EngineXlate, DirectColoursConvertBetweenFormats) {
  PaletteHandle rgb(EngCreatePalette(PAL_RGB, 0, nullptr, 0, 0, 0));
  PaletteHandle bgr(EngCreatePalette(PAL_BGR, 0, nullptr, 0, 0, 0));
  PaletteHandle rgb565(EngCreatePalette(PAL_BITFIELDS, 0, nullptr, 0xF800, 0x07E0, 0x001F));
  // Entries are red, green and blue in RGB order, with red in the low byte. RGB(200, 10, 10)
  // misses entry 0 by 55, 10 and 10 but entry 1 by 200, 245 and 10, so index 0 is the answer.
  ULONG primaries[3] = {0x0000FF, 0x00FF00, 0xFF0000};
  PaletteHandle indexed(EngCreatePalette(PAL_INDEXED, 3, primaries, 0, 0, 0));
  struct Case {
    HPALETTE from, to;
    ULONG in, out;
  };
  // RGB(0xFF, 0x10, 0x00) is 0x0010FF, and swapping red and blue gives 0xFF1000. In the 5-6-5
  // format 0xF800 is red at its full value of 31, which must widen to 0xFF and not stop at 0xF8.
  const Case cases[] = {
      {rgb.h, bgr.h, RGB(0xFF, 0x10, 0x00), 0xFF1000},
      {bgr.h, rgb.h, 0xFF1000, RGB(0xFF, 0x10, 0x00)},
      {rgb565.h, rgb.h, 0xF800, RGB(0xFF, 0, 0)},
      {rgb565.h, rgb.h, 0x07E0, RGB(0, 0xFF, 0)},
      {rgb.h, rgb565.h, RGB(0, 0, 0xFF), 0x001F},
      {rgb.h, indexed.h, RGB(200, 10, 10), 0},  // nearest entry
      {rgb.h, indexed.h, RGB(10, 10, 180), 2},
  };
  for (const Case& c : cases) {
    auto x = Xlate::Between(c.from, c.to);
    ASSERT_TRUE(x.has_value());
    // No flag is set, neither trivial nor table, so a driver has to call XLATEOBJ_iXlate for each
    // colour.
    EXPECT_EQ(x->get()->flXlate, 0u);
    EXPECT_EQ(XLATEOBJ_iXlate(x->get(), c.in), c.out) << std::hex << c.in;
  }
  auto fields = Xlate::Between(rgb565.h, rgb.h);
  ULONG masks[3];
  EXPECT_EQ(XLATEOBJ_cGetPalette(fields->get(), XO_SRCBITFIELDS, 3, masks), 3u);
  EXPECT_EQ(masks[0], 0xF800u);

  auto same = Xlate::Between(rgb.h, rgb.h);
  // The same palette on both sides needs no conversion, and the value must come back unchanged.
  EXPECT_EQ(same->get()->flXlate, FLONG(XO_TRIVIAL));
  EXPECT_EQ(XLATEOBJ_iXlate(same->get(), 0x123456), 0x123456u);
  // The temporary lives until the end of the full expression, so its pointer is good for this one
  // call.
  EXPECT_EQ(XLATEOBJ_iXlate(Xlate::Trivial().get(), 42), 42u);
  EXPECT_FALSE(Xlate::Between(rgb.h, nullptr).has_value());
}

// ------------------------------------------------------------ transforms

TEST(EngineXform, ComplexityAndPointsInEveryMode) {
  struct Case {
    XFORML m;
    ULONG complexity;
  };
  // The scale row also carries an offset: a diagonal matrix counts as a scale whether or not it
  // moves the origin. Entries off the diagonal make a transform general.
  const Case kinds[] = {{{1, 0, 0, 1, 0, 0}, GX_IDENTITY},
                        {{1, 0, 0, 1, 5, 0}, GX_OFFSET},
                        {{2, 0, 0, 3, 10, 20}, GX_SCALE},
                        {{0, 1, -1, 0, 0, 0}, GX_GENERAL}};
  for (const Case& k : kinds) {
    Xform x(k.m);
    XFORML back;
    EXPECT_EQ(XFORMOBJ_iGetXform(x.get(), &back), k.complexity);
    // The comparison is bit for bit, so the floats must come back exactly as given, without
    // rounding or recomputing.
    EXPECT_EQ(std::memcmp(&back, &k.m, sizeof back), 0);
    FLOATOBJ_XFORM f;
    EXPECT_EQ(XFORMOBJ_iGetFloatObjXform(x.get(), &f), k.complexity);
    EXPECT_EQ(f.eDx, k.m.eDx);
  }

  struct Apply {
    XFORML m;
    ULONG mode;
    LONG in[2];
    LONG out[2];
  };
  // A point maps to x * eM11 + y * eM21 + eDx and x * eM12 + y * eM22 + eDy. For (1, 1) the first
  // row gives 2 + 10 = 12 and 3 + 20 = 23. The FX modes count sixteenths, so the same point
  // becomes 192 and 368, and 1.5 is exactly 24 with no rounding.
  const Apply applies[] = {
      {{2, 0, 0, 3, 10, 20}, XF_LTOL, {1, 1}, {12, 23}},
      {{2, 0, 0, 3, 10, 20}, XF_LTOFX, {1, 1}, {192, 368}},
      {{2, 0, 0, 3, 10, 20}, XF_INV_FXTOL, {192, 368}, {1, 1}},
      {{2, 0, 0, 3, 10, 20}, XF_INV_LTOL, {12, 23}, {1, 1}},
      {{0, 1, -1, 0, 0, 0}, XF_LTOL, {1, 0}, {0, 1}},  // a quarter turn
      {{0, 1, -1, 0, 0, 0}, XF_INV_LTOL, {0, 1}, {1, 0}},
      {{0.5f, 0, 0, 0.5f, 0, 0}, XF_LTOL, {3, -3}, {2, -2}},  // halves round away from zero
      {{0.5f, 0, 0, 0.5f, 0, 0}, XF_LTOFX, {3, 1}, {24, 8}},
  };
  for (const Apply& a : applies) {
    Xform x(a.m);
    LONG in[2] = {a.in[0], a.in[1]}, out[2] = {0, 0};
    ASSERT_TRUE(XFORMOBJ_bApplyXform(x.get(), a.mode, 1, in, out)) << a.mode;
    EXPECT_EQ(out[0], a.out[0]) << a.mode;
    EXPECT_EQ(out[1], a.out[1]) << a.mode;
  }

  // In place, several points.
  Xform scale(XFORML{2, 0, 0, 2, 0, 0});
  POINTL pts[2] = {{1, 2}, {3, 4}};
  // Input and output are the same array, so both coordinates of a point must be read before either
  // is written.
  ASSERT_TRUE(XFORMOBJ_bApplyXform(scale.get(), XF_LTOL, 2, pts, pts));
  EXPECT_EQ(pts[1].x, 6);
  EXPECT_EQ(pts[1].y, 8);

  // No inverse of a flat transform; no result that does not fit.
  Xform flat(XFORML{1, 1, 1, 1, 0, 0});
  POINTL p{1, 1};
  // The determinant is 1 * 1 - 1 * 1 = 0, so many points land on the same spot and there is no way
  // back.
  EXPECT_FALSE(XFORMOBJ_bApplyXform(flat.get(), XF_INV_LTOL, 1, &p, &p));
  Xform huge(XFORML{1e9f, 0, 0, 1, 0, 0});
  // 100 times 1e9 is 1e11, far above the largest LONG of about 2.1e9. The call must fail and not
  // wrap around.
  p = POINTL{100, 0};
  EXPECT_FALSE(XFORMOBJ_bApplyXform(huge.get(), XF_LTOL, 1, &p, &p));
  XFORMOBJ foreign{0};
  EXPECT_EQ(XFORMOBJ_iGetXform(&foreign, nullptr), DDI_ERROR);
}

// ------------------------------------------------------------ fonts and strings

TEST(EngineFonts, FontObjectHandsOutMetricsFileGlyphsAndTransform) {
  Font font;
  // One byte less than the fixed structure is refused.
  EXPECT_FALSE(font.SetMetrics(std::vector<BYTE>(sizeof(IFIMETRICS) - 1)));
  // IFIMETRICS with its face name behind it.
  std::vector<BYTE> ifi(sizeof(IFIMETRICS) + 16);
  IFIMETRICS m{};
  m.cjThis = ULONG(ifi.size());
  // The offset counts bytes from the start of the structure, so the name begins right behind it.
  m.dpwszFaceName = sizeof(IFIMETRICS);
  m.fwdUnitsPerEm = 2048;
  m.jWinCharSet = ANSI_CHARSET;
  std::memcpy(ifi.data(), &m, sizeof m);
  // Four characters and the terminator take 10 bytes of the 16 kept free.
  std::memcpy(ifi.data() + sizeof m, u"Face", 10);
  ASSERT_TRUE(font.SetMetrics(ifi));
  font.SetTrueTypeFile({0, 1, 0, 0, 'x'});
  font.SetGlyphHandles({3, 4, 5});
  font.SetTransform(XFORML{0.5f, 0, 0, 0.5f, 0, 0});
  // Glyph 99 plays a glyph that cannot be produced. The advance is in sixteenths, so glyph 4 gets
  // 64, which is four pixels.
  font.SetGlyphSource([](HGLYPH hg, ULONG mode, GlyphImage& out) {
    if (hg == 99) return false;
    out.metrics.fxD = 16 * LONG(hg);
    if (mode == FO_GLYPHBITS) {
      out.origin = POINTL{0, -2};
      out.size = SIZEL{9, 2};
      // Nine pixels at one bit each need two bytes a row, so two rows take four bytes and aj[2] is
      // the first byte of the second row.
      out.bits = {0xFF, 0x80, 0x01, 0x00};
    } else {
      // The outline has to be created before figures can be added to it.
      out.outline.emplace();
      out.outline->MoveTo(PointFix(0, 0)).LineTo(PointFix(LONG(hg), 0));
    }
    return true;
  });
  FONTOBJ* pfo = font.get();

  IFIMETRICS* pifi = FONTOBJ_pifi(pfo);
  ASSERT_NE(pifi, nullptr);
  EXPECT_EQ(pifi->fwdUnitsPerEm, 2048);
  // The cast to BYTE* comes before the addition, because adding to an IFIMETRICS pointer would
  // step by whole structures.
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(reinterpret_cast<BYTE*>(pifi) + pifi->dpwszFaceName)),
            u"Face");

  ULONG size = 0;
  BYTE* file = static_cast<BYTE*>(FONTOBJ_pvTrueTypeFontFile(pfo, &size));
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(file[4], 'x');

  // Without a buffer the call returns the count, which tells the caller how much room the second
  // call needs.
  EXPECT_EQ(FONTOBJ_cGetAllGlyphHandles(pfo, nullptr), 3u);
  HGLYPH handles[3];
  EXPECT_EQ(FONTOBJ_cGetAllGlyphHandles(pfo, handles), 3u);
  EXPECT_EQ(handles[2], 5u);

  HGLYPH hg = 4;
  PVOID pv = nullptr;
  ASSERT_EQ(FONTOBJ_cGetGlyphs(pfo, FO_GLYPHBITS, 1, &hg, &pv), 1u);
  auto* gd = static_cast<GLYPHDATA*>(pv);
  EXPECT_EQ(gd->hg, 4u);
  EXPECT_EQ(gd->fxD, 64);
  EXPECT_EQ(gd->gdf.pgb->sizlBitmap.cx, 9);
  EXPECT_EQ(gd->gdf.pgb->ptlOrigin.y, -2);
  EXPECT_EQ(gd->gdf.pgb->aj[2], 0x01);

  // The mode decides which member of gdf is valid: pgb after FO_GLYPHBITS, ppo after FO_PATHOBJ.
  // This call reuses pv, so the bitmap result is read before it.
  ASSERT_EQ(FONTOBJ_cGetGlyphs(pfo, FO_PATHOBJ, 1, &hg, &pv), 1u);
  PATHOBJ* outline = static_cast<GLYPHDATA*>(pv)->gdf.ppo;
  PATHOBJ_vEnumStart(outline);
  PATHDATA pd;
  PATHOBJ_bEnum(outline, &pd);
  ASSERT_EQ(pd.count, 2u);
  EXPECT_EQ(pd.pptfx[1].x, 4 * 16);

  hg = 99;
  EXPECT_EQ(FONTOBJ_cGetGlyphs(pfo, FO_GLYPHBITS, 1, &hg, &pv), 0u);
  EXPECT_EQ(FONTOBJ_cGetGlyphs(pfo, FO_GLYPHBITS, 2, &hg, &pv), 0u);  // one glyph a call

  XFORMOBJ* pxo = FONTOBJ_pxoGetXform(pfo);
  POINTL p{0, 2048};
  ASSERT_TRUE(XFORMOBJ_bApplyXform(pxo, XF_LTOFX, 1, &p, &p));
  // The transform halves 2048 to 1024, and the FX mode multiplies that by 16.
  EXPECT_EQ(p.y, 1024 * 16);

  FONTINFO info;
  FONTOBJ_vGetInfo(pfo, sizeof info, &info);
  EXPECT_EQ(info.cjThis, sizeof(FONTINFO));

  Font bare;
  EXPECT_EQ(FONTOBJ_pifi(bare.get()), nullptr);
  EXPECT_EQ(FONTOBJ_pvTrueTypeFontFile(bare.get(), &size), nullptr);
  // The variable still held 5 from the earlier call, so the zero shows that it is written even
  // when there is no file.
  EXPECT_EQ(size, 0u);
}

TEST(EngineFonts, StringsEnumerateWholeOrInBatches) {
  std::vector<GLYPHPOS> glyphs;
  // Handles run from 10 to 14, apart from the indexes 0 to 4, so a mix-up of the two would show.
  for (ULONG i = 0; i < 5; ++i) glyphs.push_back(GLYPHPOS{i + 10, nullptr, POINTL{LONG(i) * 7, 3}});
  String whole(glyphs, u"hello");
  STROBJ* pstro = whole.get();
  EXPECT_EQ(pstro->cGlyphs, 5u);
  ASSERT_NE(pstro->pgp, nullptr);
  EXPECT_EQ(std::u16string(pstro->pwszOrg, 5), u"hello");
  ULONG count = 0;
  PGLYPHPOS batch = nullptr;
  STROBJ_vEnumStart(pstro);
  // FALSE means that nothing follows this batch, not that the batch is empty. Count and pointer
  // are valid and must be used before the loop ends.
  EXPECT_FALSE(STROBJ_bEnum(pstro, &count, &batch));
  EXPECT_EQ(count, 5u);
  EXPECT_EQ(batch, pstro->pgp);

  String split(glyphs);
  split.SetBatchLimit(2);
  pstro = split.get();
  // With a batch limit set, pgp is null and the glyphs have to be fetched through the enumeration.
  EXPECT_EQ(pstro->pgp, nullptr);
  EXPECT_EQ(pstro->pwszOrg, nullptr);
  std::vector<ULONG> counts;
  std::vector<HGLYPH> seen;
  STROBJ_vEnumStart(pstro);
  BOOL more;
  // The test comes after the body because the last batch arrives together with FALSE.
  do {
    more = STROBJ_bEnum(pstro, &count, &batch);
    counts.push_back(count);
    for (ULONG i = 0; i < count; ++i) seen.push_back(batch[i].hg);
  } while (more);
  EXPECT_EQ(counts, (std::vector<ULONG>{2, 2, 1}));
  EXPECT_EQ(seen, (std::vector<HGLYPH>{10, 11, 12, 13, 14}));
  EXPECT_FALSE(STROBJ_bEnum(pstro, &count, &batch));
  EXPECT_EQ(count, 0u);
}
