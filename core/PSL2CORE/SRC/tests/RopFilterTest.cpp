// The raster-op filter: call sequences against a spy that stands where the core's
// handlers would be, and the chain a PDEV gets from the model word.
#include <gtest/gtest.h>

#include <qz/engine.h>

#include <string>
#include <vector>

#include "ImageTestSupport.h"
#include "CoreSeams.h"
#include "PsFuncTable.h"
#include "RopFilter.h"

namespace {

using imagetest::MakeBitmap;
using qz::engine::Brush;
using qz::engine::Clip;
using qz::engine::Xlate;

// Records every call it receives as text.
class Spy : public RopFilter {
 public:
  BOOL Flush() override {
    log.push_back("Flush");
    return TRUE;
  }
  ULONG Escape(EscapeArgs* a) override {
    std::string s = "Esc " + std::to_string(a->iEsc);
    if (a->iEsc == kEscClipToPath && a->pvIn) s += " " + std::to_string(*static_cast<ULONG*>(a->pvIn));
    log.push_back(s);
    return 1;
  }
  BOOL BitBlt(BitBltArgs* a) override {
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "BitBlt %X%s %ld,%ld", unsigned(a->rop4), a->extra == 1 ? " path" : "",
                  a->prclTrg ? long(a->prclTrg->left) : -1L, a->prclTrg ? long(a->prclTrg->top) : -1L);
    log.push_back(buffer);
    last = *a;
    if (a->rop4 == kRopMaskedPair) pairedWith = *reinterpret_cast<BitBltArgs*>(a->psoMask);
    if (a->psoSrc) sourceFirstByte = *static_cast<BYTE*>(a->psoSrc->pvScan0);
    return TRUE;
  }
  BOOL StretchBltROP(StretchBltROPArgs* a) override {
    log.push_back("StretchBltROP " + std::to_string(a->rop4));
    return TRUE;
  }
  BOOL FillPath(FillPathArgs* a) override {
    // The mix, the brush colour and the path's points as the filter hands them on.
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "FillPath %04X %06lX", unsigned(a->mix),
                  a->pbo ? static_cast<unsigned long>(a->pbo->iSolidColor) : 0xFFFFFFUL);
    std::string s = buffer;
    PATHOBJ_vEnumStart(a->ppo);
    PATHDATA pd;
    BOOL more;
    do {
      more = PATHOBJ_bEnum(a->ppo, &pd);
      for (ULONG i = 0; i < pd.count; ++i)
        s += " " + std::to_string(pd.pptfx[i].x >> 4) + "," + std::to_string(pd.pptfx[i].y >> 4);
      if (pd.flags & PD_CLOSEFIGURE) s += " Z";
    } while (more);
    log.push_back(s);
    return TRUE;
  }
  BOOL StrokePath(StrokePathArgs* a) override {
    std::string s = "StrokePath " + std::to_string(a->mix) + (a->plineattrs->fl & LA_GEOMETRIC ? " geometric" : "");
    for (ULONG i = 0; i < a->plineattrs->cstyle; ++i) s += " " + std::to_string(a->plineattrs->pstyle[i].l);
    log.push_back(s);
    return TRUE;
  }
  std::string Take() {
    std::string s;
    for (const std::string& l : log) s += l + "\n";
    log.clear();
    return s;
  }
  std::vector<std::string> log;
  BitBltArgs last{};
  BitBltArgs pairedWith{};
  BYTE sourceFirstByte = 0;
};

class RopFilters : public ::testing::Test {
 protected:
  RopFilters()
      : bw_(Xlate::Table({0, 0xFFFFFF})),
        mask_(MakeBitmap(16, 16, BMF_1BPP, [](LONG x, LONG) { return ULONG(x >= 8); })),
        image_(MakeBitmap(16, 16, BMF_1BPP, [](LONG x, LONG) { return ULONG(x < 8); })),
        black_(Brush::Solid(0, 0)),
        red_(Brush::Solid(0x0000FF, 0x0000FF)) {}

  BitBltArgs Blt(ROP4 rop, RECTL* trg, SURFOBJ* src = nullptr, BRUSHOBJ* brush = nullptr) {
    return BitBltArgs{src, nullptr, nullptr, src ? bw_.get() : nullptr, trg, &origin_, nullptr, brush, nullptr, rop, 0};
  }

  Xlate bw_;
  std::unique_ptr<qz::engine::Bitmap> mask_, image_;
  Brush black_, red_;
  POINTL origin_{0, 0};
  Spy spy_;
};

TEST_F(RopFilters, XorBlackXorBecomesAClip) {
  RopClipSequencer seq;
  seq.next = &spy_;
  RECTL whole{0, 0, 100, 100}, a{10, 10, 20, 20}, b{30, 30, 40, 40};
  BitBltArgs xor1 = Blt(0x5A5A, &whole, nullptr, black_.get());
  BitBltArgs black1 = Blt(0xF0F0, &a, nullptr, black_.get());
  BitBltArgs black2 = Blt(0xF0F0, &b, nullptr, black_.get());
  BitBltArgs xor2 = Blt(0x5A5A, &whole, nullptr, black_.get());
  EXPECT_TRUE(seq.BitBlt(&xor1));
  EXPECT_TRUE(seq.BitBlt(&black1));
  EXPECT_TRUE(seq.BitBlt(&black2));
  EXPECT_TRUE(seq.BitBlt(&xor2));
  EXPECT_EQ(spy_.Take(),
            "Esc 4097 0\nEsc 4096\nBitBlt F0F0 path 10,10\nBitBlt F0F0 path 30,30\nEsc 4098\nEsc 4097 65538\n"
            "BitBlt F0F0 0,0\nEsc 4097 1\n");
  EXPECT_EQ(seq.state(), 0u);
  EXPECT_EQ(seq.counter(), 0u);
  // Broken before its second XOR, the sequence still draws its black calls, after
  // the held XOR, as they came.
  RECTL t{0, 0, 16, 16};
  BitBltArgs copy = Blt(0xCCCC, &t, mask_->get());
  EXPECT_TRUE(seq.BitBlt(&xor1));
  EXPECT_TRUE(seq.BitBlt(&black1));
  EXPECT_TRUE(seq.BitBlt(&copy));
  EXPECT_EQ(spy_.Take(),
            "Esc 4097 0\nEsc 4096\nBitBlt F0F0 path 10,10\nEsc 4098\nEsc 4097 1\nBitBlt 5A5A 0,0\nBitBlt F0F0 10,10\n"
            "BitBlt CCCC 0,0\n");
  EXPECT_EQ(seq.state(), 0u);
  EXPECT_EQ(seq.counter(), 0u);
}

TEST_F(RopFilters, ALoneXorImageIsStillDrawn) {
  RopClipSequencer seq;
  seq.next = &spy_;
  RECTL t{0, 0, 16, 16};
  BitBltArgs invert = Blt(0x6666, &t, image_->get());
  EXPECT_TRUE(seq.BitBlt(&invert));
  EXPECT_EQ(spy_.Take(), "") << "held while a sequence may follow";
  BitBltArgs copy = Blt(0xCCCC, &t, mask_->get());
  EXPECT_TRUE(seq.BitBlt(&copy));
  EXPECT_EQ(spy_.Take(), "BitBlt 6666 0,0\nBitBlt CCCC 0,0\n") << "sent on unchanged, before the call that broke it";
  EXPECT_EQ(seq.state(), 0u);
  EXPECT_EQ(seq.counter(), 0u);
  // The same at a flush.
  EXPECT_TRUE(seq.BitBlt(&invert));
  EXPECT_TRUE(seq.Flush());
  EXPECT_EQ(spy_.Take(), "BitBlt 6666 0,0\nFlush\n");
}

// XOR calls other than one-bit images are held too, each with copies of what it
// points at, and drawn unchanged in their order when no sequence follows; one that
// cannot be kept whole is drawn at once instead of being lost.
TEST_F(RopFilters, LoneXorFillsAndInvertsAreHeldThenDrawnInTheirOrder) {
  RopClipSequencer seq;
  seq.next = &spy_;
  RECTL t{0, 0, 16, 16};
  POINTL org{0, 0};
  BRUSHOBJ red = *red_.get();
  FillPathArgs fill;
  {
    qz::engine::Path triangle;
    triangle.MoveTo({0, 0}).LineTo({160, 0}).LineTo({0, 160}).Close();
    fill = FillPathArgs{triangle.get(), nullptr, &red, &org, 0x0707, FP_ALTERNATEMODE};
    EXPECT_TRUE(seq.FillPath(&fill));
  }  // the caller's path and brush are gone before the sequence breaks
  red.iSolidColor = 0;
  BRUSHOBJ blue = *Brush::Solid(0xFF0000, 0xFF0000).get();
  BitBltArgs invert = Blt(0x5A5A, &t, nullptr, &blue);
  EXPECT_TRUE(seq.BitBlt(&invert));
  blue.iSolidColor = 0;
  EXPECT_EQ(spy_.Take(), "") << "held while a sequence may follow";
  EXPECT_EQ(seq.counter(), 2u);
  BitBltArgs copy = Blt(0xCCCC, &t, mask_->get());
  EXPECT_TRUE(seq.BitBlt(&copy));
  EXPECT_EQ(spy_.Take(), "FillPath 0707 0000FF 0,0 10,0 0,10 Z\nBitBlt 5A5A 0,0\nBitBlt CCCC 0,0\n");
  EXPECT_EQ(seq.state(), 0u);
  EXPECT_EQ(seq.counter(), 0u);
}

TEST_F(RopFilters, ACosmeticXorLineIsHeldAndAGeometricOneSentOn) {
  RopClipSequencer seq;
  seq.next = &spy_;
  POINTL org{0, 0};
  BRUSHOBJ red = *red_.get();
  // A cosmetic XOR line with its dashes is held the same way; a geometric one needs
  // the call's transform and is sent on at once.
  {
    qz::engine::Path line;
    line.MoveTo({0, 0}).LineTo({160, 160});
    std::vector<FLOAT_LONG> dashes(2);
    dashes[0].l = 3;
    dashes[1].l = 1;
    LINEATTRS cosmetic{};
    cosmetic.elWidth.l = 1;
    cosmetic.cstyle = 2;
    cosmetic.pstyle = dashes.data();
    StrokePathArgs xorLine{line.get(), nullptr, nullptr, &red, &org, &cosmetic, 0x0707};
    red.iSolidColor = 0x0000FF;
    EXPECT_TRUE(seq.StrokePath(&xorLine));
    dashes[0].l = 99;
    EXPECT_EQ(spy_.Take(), "");
    LINEATTRS geometric{};
    geometric.fl = LA_GEOMETRIC;
    geometric.elWidth.e = 4;
    StrokePathArgs wide{line.get(), nullptr, nullptr, &red, &org, &geometric, 0x0707};
    EXPECT_TRUE(seq.StrokePath(&wide));
    EXPECT_EQ(spy_.Take(), "StrokePath 1799 3 1\nStrokePath 1799 geometric\n");
  }
}

TEST_F(RopFilters, APatternInversionIsSentOnAtOnce) {
  RopClipSequencer seq;
  seq.next = &spy_;
  RECTL t{0, 0, 16, 16};
  // A pattern brush's realization lasts only for its call: such an inversion is sent on at once.
  BRUSHOBJ pattern{};
  pattern.iSolidColor = 0xFFFFFFFF;
  BitBltArgs patterned = Blt(0x5A5A, &t, nullptr, &pattern);
  EXPECT_TRUE(seq.BitBlt(&patterned));
  EXPECT_EQ(spy_.Take(), "BitBlt 5A5A 0,0\n");
  EXPECT_EQ(seq.state(), 0u);
  EXPECT_EQ(seq.counter(), 0u);
}

TEST_F(RopFilters, MaskAndPaintPairsInBothOrders) {
  RECTL t{5, 5, 21, 21};
  for (ROP4 first : {ROP4(0x8888), ROP4(0xEEEE)}) {
    RopSequenceCollector c(true);
    c.next = &spy_;
    const ROP4 second = first == 0x8888 ? 0xEEEE : 0x8888;
    BitBltArgs held = Blt(first, &t, mask_->get());
    BitBltArgs completing = Blt(second, &t, image_->get());
    EXPECT_TRUE(c.BitBlt(&held));
    EXPECT_EQ(spy_.Take(), "");
    EXPECT_TRUE(c.BitBlt(&completing));
    EXPECT_EQ(spy_.Take(), "BitBlt 10000000 5,5\n");
    EXPECT_EQ(spy_.pairedWith.rop4, second);
    EXPECT_NE(spy_.last.psoSrc, mask_->get()) << "the held call's own copy of its source";
    EXPECT_EQ(c.HeldCount(), 0u);
  }
}

TEST_F(RopFilters, PatCopyCompletesAMaskItContains) {
  RECTL held{10, 10, 20, 20}, covering{10, 10, 20, 20}, smaller{11, 10, 20, 20};
  {
    RopSequenceCollector c(true);
    c.next = &spy_;
    BitBltArgs mask = Blt(0x8888, &held, mask_->get());
    BitBltArgs fill = Blt(0xF0F0, &covering, nullptr, red_.get());
    c.BitBlt(&mask);
    EXPECT_TRUE(c.BitBlt(&fill));
    EXPECT_EQ(spy_.Take(), "BitBlt E2E2 10,10\n");
    EXPECT_EQ(spy_.last.pbo, red_.get());
  }
  {
    RopSequenceCollector c(true);
    c.next = &spy_;
    BitBltArgs mask = Blt(0x8888, &held, mask_->get());
    BitBltArgs fill = Blt(0xF0F0, &smaller, nullptr, red_.get());
    c.BitBlt(&mask);
    EXPECT_TRUE(c.BitBlt(&fill));
    EXPECT_EQ(spy_.Take(), "BitBlt 8888 10,10\nBitBlt F0F0 11,10\n") << "the lone mask is drawn";
  }
}

TEST_F(RopFilters, HeldCallsKeepTheirOwnSource) {
  RopSequenceCollector c(true);
  c.next = &spy_;
  RECTL t{0, 0, 16, 16};
  auto temporary = MakeBitmap(16, 16, BMF_1BPP, [](LONG, LONG) { return 1u; });
  BitBltArgs held = Blt(0x8888, &t, temporary->get());
  EXPECT_TRUE(c.BitBlt(&held));
  temporary.reset();  // the application's bitmap is gone
  EXPECT_TRUE(c.Reset());
  EXPECT_EQ(spy_.Take(), "BitBlt 8888 0,0\n");
  EXPECT_EQ(spy_.sourceFirstByte, 0xFF);
}

TEST_F(RopFilters, CallsAreNotHeldWhenUnsafe) {
  RopSequenceCollector c(true);
  c.next = &spy_;
  RECTL t{0, 0, 16, 16};
  // A colour table that is not black and white, or a complex clip: passed at once.
  Xlate colours = Xlate::Table({0x0000FF, 0xFFFFFF});
  BitBltArgs coloured = Blt(0x8888, &t, mask_->get());
  coloured.pxlo = colours.get();
  EXPECT_TRUE(c.BitBlt(&coloured));
  const RECTL parts[] = {{0, 0, 4, 4}, {8, 8, 12, 12}};
  Clip complex = Clip::Region(parts);
  BitBltArgs clipped = Blt(0x8888, &t, mask_->get());
  clipped.pco = complex.get();
  EXPECT_TRUE(c.BitBlt(&clipped));
  EXPECT_EQ(spy_.Take(), "BitBlt 8888 0,0\nBitBlt 8888 0,0\n");
  EXPECT_EQ(c.HeldCount(), 0u);
}

TEST_F(RopFilters, XorAndXorGoesThroughTheSequencersCollector) {
  RopClipSequencer seq;
  seq.next = &spy_;
  RECTL t{0, 0, 16, 16};
  BitBltArgs xor1 = Blt(0x6666, &t, image_->get());
  BitBltArgs andMask = Blt(0x8888, &t, mask_->get());
  BitBltArgs xor2 = Blt(0x6666, &t, image_->get());
  EXPECT_TRUE(seq.BitBlt(&xor1));
  EXPECT_TRUE(seq.BitBlt(&andMask));
  EXPECT_EQ(seq.state(), 4u);
  EXPECT_TRUE(seq.BitBlt(&xor2));
  EXPECT_EQ(spy_.Take(), "BitBlt 10000000 0,0\n");
  EXPECT_EQ(spy_.pairedWith.rop4, 0xEEEEu) << "the second XOR completes the mask as SRCPAINT";
  EXPECT_EQ(seq.state(), 0u);
  EXPECT_EQ(seq.counter(), 0u);
}

// ---------------------------------------------------------------- the PDEV's chain
class RopFilterChain : public imagetest::ImageFixture {};

TEST_F(RopFilterChain, TheModelWordChoosesTheFilters) {
  instance_->iPrinterClass = 4;
  // The shipped model's word is 0: no filter, the entries go straight to the core.
  RopFilterKey key{instance_.get(), pdev(), surface()};
  EXPECT_EQ(GetRopFilter(key, TRUE), nullptr);
  FreeRasterOpFilter(pdev());

  // The item is a plain word, or a record whose first word is 16.
  static const DWORD table[3] = {0, 1, 2};
  RopFilterModelRecord item{9, 0, 0, nullptr};
  instance_.OverrideItem(MI_Item87, &item);
  RopFilter* first = GetRopFilter(key, TRUE);
  ASSERT_NE(first, nullptr);
  EXPECT_NE(dynamic_cast<RopClipSequencer*>(first), nullptr);
  ASSERT_NE(first->next, nullptr);
  EXPECT_NE(dynamic_cast<RopSequenceCollector*>(first->next), nullptr);
  EXPECT_NE(dynamic_cast<RopDeviceFilter*>(first->next->next), nullptr);

  // With word 9 the collector does not hold a first SRCAND: it is drawn at once.
  RECTL t{0, 0, 8, 8};
  POINTL origin{0, 0};
  Xlate bw = Xlate::Table({0, 0xFFFFFF});
  auto mask = MakeBitmap(8, 8, BMF_1BPP, [](LONG x, LONG) { return ULONG(x & 1); });
  Fresh();
  EXPECT_TRUE(PsBitBlt(surface(), mask->get(), nullptr, nullptr, bw.get(), &t, &origin, nullptr, nullptr, nullptr,
                       0x8888));
  EXPECT_NE(Take().find(" 0 imsk\n"), std::string::npos);
  FreeRasterOpFilter(pdev());

  // With bit 1 it holds it, and a lone mask reaches the page at the flush.
  item.dwSize = 3;
  Fresh();
  EXPECT_TRUE(PsBitBlt(surface(), mask->get(), nullptr, nullptr, bw.get(), &t, &origin, nullptr, nullptr, nullptr,
                       0x8888));
  EXPECT_EQ(Take(), "");
  FlushRasterOpFilter(pdev());
  EXPECT_NE(Take().find(" 0 imsk\n"), std::string::npos);
  FreeRasterOpFilter(pdev());

  // A record gives the word through its table.
  item = RopFilterModelRecord{16, 2, 3, table};
  EXPECT_EQ(GetRopFilterModelWord(instance_.get(), pdev()->pSettings), 2u);
}

}  // namespace
