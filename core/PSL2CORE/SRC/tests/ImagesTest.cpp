// Images and blits: the operators, colour spaces and decode arrays each call writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "GradientFill.h"
#include "ImageTestSupport.h"
#include "PsFuncTable.h"

namespace {

using imagetest::MakeBitmap;
using qz::engine::Brush;
using qz::engine::Xlate;

// Matches may overlap, because the search resumes one character after the last hit instead of
// after the whole match.
size_t Count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

class Images : public imagetest::ImageFixture {};

// ---------------------------------------------------------------- one-bit rules
TEST_F(Images, OneBitRules) {
  // The low byte is red, so kRed is 0x0000FF. kGrey has 0x80 in each byte, which is where the
  // expected "sg 128" comes from.
  constexpr ULONG kBlack = 0, kWhite = 0xFFFFFF, kGrey = 0x808080, kRed = 0x0000FF, kGreen = 0x00FF00;
  constexpr DWORD A = kJobFlagImageAnd, I = kJobFlagImageInvert, M = kJobFlagMaskThroughBrush;
  struct Case {
    ULONG c0, c1;
    DWORD flags;
    ROP4 rop;
    bool mask;
    const char* text;    // "sg 256", "sg 0", "indexed", "colour", "" (none)
    const char* decode;  // NULL for the indexed "[0 %l]"
  };
  // In a mask row with a decode array, "[0 1] " paints the 0 samples and "[1 0] " the 1 samples,
  // so swapping the table swaps the array: red at index 1 expects "[1 0] ", red at index 0 "[0 1]
  // ". The rop counts as well as the colours: black and red under kJobFlagImageAnd stay indexed
  // with 0x8888 but become a coloured mask with 0xCCCC.
  const Case cases[] = {
      {kBlack, kWhite, 0, 0xCCCC, false, "sg 256", "[0 1] "},
      {kWhite, kBlack, 0, 0xCCCC, false, "sg 256", "[1 0] "},
      {kBlack, kWhite, A, 0x8888, true, "sg 0", "[0 1] "},
      {kWhite, kBlack, A, 0x8888, true, "sg 0", "[1 0] "},
      {kBlack, kWhite, I, 0x3333, false, "sg 0", "[1 0] "},
      {kBlack, kGrey, A | I, 0x2222, true, "sg 128", "[1 0] "},
      {kBlack, kGrey, 0, 0xCCCC, false, "indexed", nullptr},
      {kRed, kGreen, A, 0x8888, false, "indexed", nullptr},
      {kBlack, kRed, A, 0x8888, false, "indexed", nullptr},
      {kBlack, kRed, A, 0xCCCC, true, "colour", "[1 0] "},
      {kWhite, kRed, A, 0xCCCC, true, "colour", "[1 0] "},
      {kRed, kWhite, A, 0xCCCC, true, "colour", "[0 1] "},
      {kBlack, kRed, 0, 0xCCCC, false, "indexed", nullptr},
      {kBlack, kWhite, M, 0x8888, true, "", "[0 1] "},
      {kWhite, kBlack, M, 0x8888, true, "", "[1 0] "},
  };
  for (const Case& c : cases) {
    Xlate table = Xlate::Table({c.c0, c.c1});
    // The previous row's mode bits are cleared first, so each row is judged by its own flags
    // alone.
    pdev()->dwJobFlags = (pdev()->dwJobFlags & ~kJobFlagsImageMode) | c.flags;
    ImageLook look{};
    ASSERT_TRUE(AnalyzeImagePalette(pdev(), 1, table.get(), c.rop, &look));
    const std::string where = std::to_string(c.c0) + "/" + std::to_string(c.c1) + " flags " + std::to_string(c.flags);
    EXPECT_EQ(bool(look.fMask), c.mask) << where;
    const std::string text = c.text;
    // An "sg" row carries its grey level after the prefix. The other rows, the empty text
    // included, must leave fGreyText off.
    if (text.rfind("sg ", 0) == 0) {
      EXPECT_TRUE(look.fGreyText) << where;
      EXPECT_EQ(look.iGrey, std::stoi(text.substr(3))) << where;
    } else {
      EXPECT_FALSE(look.fGreyText) << where;
    }
    // The text is compared whole, so an "sg" row or an empty one also checks that neither an
    // indexed space nor a colour is asked for.
    EXPECT_EQ(bool(look.fIndexed), text == "indexed") << where;
    EXPECT_EQ(bool(look.fSetColour), text == "colour") << where;
    if (c.decode)
      EXPECT_STREQ(look.pszDecode, c.decode) << where;
    else
      EXPECT_EQ(look.pszDecode, nullptr) << where;
    // The call itself clears this bit in dwJobFlags, so a caller has to set it again for each
    // image that needs it.
    if (c.flags & M) EXPECT_EQ(pdev()->dwJobFlags & M, 0u) << "the mask-through-brush flag is used once";
  }
  pdev()->dwJobFlags &= ~kJobFlagsImageMode;
  // A one-bit source needs its two-entry table.
  ImageLook look{};
  // Both refusals concern the table: first it is missing, then it has three entries where one bit
  // can select only two.
  EXPECT_FALSE(AnalyzeImagePalette(pdev(), 1, nullptr, 0xCCCC, &look));
  Xlate three = Xlate::Table({0, 1, 2});
  EXPECT_FALSE(AnalyzeImagePalette(pdev(), 1, three.get(), 0xCCCC, &look));
}

// ---------------------------------------------------------------- blits
TEST_F(Images, BlacknessAndWhitenessFillTheirRectangle) {
  RECTL trg{10, 20, 40, 60};
  for (ROP4 rop : {ROP4(0x0000), ROP4(0xFFFF)}) {
    // Fresh drops pending output and cached graphics state, so the second fill has to write its
    // own grey and cannot lean on the first.
    Fresh();
    BitBltArgs a{nullptr, nullptr, nullptr, nullptr, &trg, nullptr, nullptr, nullptr, nullptr, rop, 0};
    ASSERT_TRUE(PsDoBitBlt(surface(), &a));
    const std::string out = Take();
    EXPECT_NE(out.find(rop == 0 ? "0 g\n" : "1 g\n"), std::string::npos) << out;
    // The operands are width less one, height less one, left and top: 40 - 10 - 1 = 29 and 60 - 20
    // - 1 = 39, at 10 20.
    EXPECT_NE(out.find("n\n29 39 10 20 B\nf\n"), std::string::npos) << out;
  }
}

// The rop joins 0x5A, pattern XOR destination, with 0xAA, which leaves the destination as it is.
// The call must succeed and still write nothing.
TEST_F(Images, APatternXorDrawsNothing) {
  RECTL trg{10, 20, 40, 60};
  Fresh();
  BitBltArgs xorPattern{nullptr, nullptr, nullptr, nullptr, &trg, nullptr, nullptr, nullptr, nullptr, 0x5AAA, 0};
  EXPECT_TRUE(PsDoBitBlt(surface(), &xorPattern));
  EXPECT_EQ(Take(), "");
}

TEST_F(Images, TwentyFourBitsWriteAGreyOrThreeColourBytesAPixel) {
  // 24 bits in grey output: one grey byte per pixel.
  auto rgb = MakeBitmap(5, 3, BMF_24BPP, [](LONG x, LONG y) { return ULONG(x * 40 + (y << 8)); });
  RECTL dst{0, 0, 5, 3};
  POINTL origin{0, 0};
  Fresh();
  ASSERT_TRUE(PsCopyBits(surface(), rgb->get(), nullptr, nullptr, &dst, &origin));
  std::string out = Take();
  EXPECT_NE(out.find("5 3 8 false [0 1] 0 bi cGrey\ndi\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\nei\n"), std::string::npos);
  // The data starts after the three characters of "di\n" and runs to the newline before "ei", so
  // the difference of the two positions is the number of image bytes.
  const size_t data = out.find("di\n") + 3;
  EXPECT_EQ(out.find("\nei\n") - data, 15u) << "5 x 3 grey bytes";

  // The same in colour output: three bytes per pixel, red first.
  SetColour(true);
  Fresh();
  ASSERT_TRUE(PsCopyBits(surface(), rgb->get(), nullptr, nullptr, &dst, &origin));
  out = Take();
  EXPECT_NE(out.find("[0 1 0 1 0 1] 0 bi cCol\ndi\n"), std::string::npos) << out;
  // 5 x 3 pixels at three bytes each make 45, with no padding between rows.
  EXPECT_EQ(out.find("\nei\n") - (out.find("di\n") + 3), 45u);
  SetColour(false);
}

TEST_F(Images, FourBitsWithATableWriteAnIndexedSpace) {
  // 4 bits with a 16-entry table: an Indexed space with hival 15.
  RECTL dst{0, 0, 5, 3};
  POINTL origin{0, 0};
  std::vector<ULONG> table16(16);
  // Equal bytes in every entry make a grey ramp: entry 1 is 0x111111 and entry 15 is 0xFFFFFF. In
  // grey output each entry takes one hex byte, hence "00 11 22" up to "FF".
  for (ULONG i = 0; i < 16; ++i) table16[i] = i * 0x111111;
  Xlate t16 = Xlate::Table(table16);
  auto four = MakeBitmap(4, 2, BMF_4BPP, [](LONG x, LONG) { return ULONG(x); });
  Fresh();
  ASSERT_TRUE(PsCopyBits(surface(), four->get(), nullptr, t16.get(), &dst, &origin));
  const std::string out = Take();
  EXPECT_NE(out.find("[0 15] 0 bi \n[/Indexed colspA 15 <\n00 11 22"), std::string::npos) << out;
  EXPECT_NE(out.find("FF >\n] setcolorspace\ndi\n"), std::string::npos) << out;
}

TEST_F(Images, DctEncodesOnlyContinuousTone) {
  POINTL origin{0, 0};
  // DCT only for continuous tone: an indexed 8-bit image gets RunLength, an 8-bit grey
  // one and a 24-bit colour one DCT.
  SetEncoding(kImageEncodingRunLength);
  // All 256 entries are the same colour. It is the presence of a table that makes the image
  // indexed here, not what the table holds.
  Xlate t256 = Xlate::Table(std::vector<ULONG>(256, 0x123456));
  auto eight = MakeBitmap(16, 16, BMF_8BPP, [](LONG x, LONG y) { return ULONG(x * 16 + y); });
  RECTL big{0, 0, 16, 16};
  Fresh();
  ASSERT_TRUE(PsCopyBits(surface(), eight->get(), nullptr, t256.get(), &big, &origin));
  EXPECT_NE(Take().find(" 2 bi "), std::string::npos) << "indexed: RunLength";
  Fresh();
  // Same pixels and same encoding setting as before, but no table: the samples are now grey
  // levels, which can bear a lossy code, while indexes cannot.
  ASSERT_TRUE(PsCopyBits(surface(), eight->get(), nullptr, nullptr, &big, &origin));
  const std::string out = Take();
  EXPECT_NE(out.find("[0 1] 4 bi cGrey"), std::string::npos) << out;
  // FF D8 is the marker that opens every JPEG stream.
  EXPECT_NE(out.find("\xFF\xD8"), std::string::npos) << "a JPEG stream";
  SetColour(true);
  Fresh();
  auto rgb16 = MakeBitmap(16, 16, BMF_24BPP, [](LONG x, LONG y) { return ULONG(x * 9 + (y << 12)); });
  ASSERT_TRUE(PsCopyBits(surface(), rgb16->get(), nullptr, nullptr, &big, &origin));
  EXPECT_NE(Take().find(" 4 bi cCol"), std::string::npos);
  SetColour(false);
}

TEST_F(Images, Ascii85AddsOneToTheEncodingsCode) {
  // ASCII85 adds 1 to the code; LZW is 8, Flate 6.
  Xlate t256 = Xlate::Table(std::vector<ULONG>(256, 0x123456));
  auto eight = MakeBitmap(16, 16, BMF_8BPP, [](LONG x, LONG y) { return ULONG(x * 16 + y); });
  RECTL big{0, 0, 16, 16};
  POINTL origin{0, 0};
  // The fixture starts with protocol 0; setting it to 1 is what brings in the ASCII85 layer.
  SetProtocol(1);
  for (auto [code, bi] : {std::pair{kImageEncodingLzw, " 9 bi "}, std::pair{kImageEncodingFlate, " 7 bi "}}) {
    SetEncoding(code);
    Fresh();
    ASSERT_TRUE(PsCopyBits(surface(), eight->get(), nullptr, t256.get(), &big, &origin));
    const std::string out = Take();
    EXPECT_NE(out.find(bi), std::string::npos) << out.substr(0, 200);
    // "~>" is the end-of-data mark of ASCII85 in PostScript.
    EXPECT_NE(out.find("~>"), std::string::npos);
  }
}

// 0x88 ANDs source with destination, and white leaves the page unchanged under it. An image of
// white and one other colour can therefore be sent as a one-bit mask painted in that colour.
TEST_F(Images, OneColourImageOnWhiteWithSrcAndIsAMask) {
  // 0x0000C0 has 0xC0 = 192 in its red byte, which gives the "192 256 div" operand below.
  Xlate table = Xlate::Table({0xFFFFFF, 0x0000C0});
  auto eight = MakeBitmap(10, 4, BMF_8BPP, [](LONG x, LONG) { return ULONG(x > 4 ? 1 : 0); });
  RECTL trg{100, 100, 110, 104};
  POINTL origin{0, 0};
  Fresh();
  BitBltArgs a{eight->get(), nullptr, nullptr, table.get(), &trg, &origin, nullptr, nullptr, nullptr, 0x8888, 0};
  ASSERT_TRUE(PsDoBitBlt(surface(), &a));
  const std::string out = Take();
  EXPECT_NE(out.find("192 256 div 0 256 div 0 256 div r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("10 4 1 false [0 1] 0 bi\n0 imsk\n"), std::string::npos) << out;
  // Rows: 1 for white, the row padded with 1 bits.
  const size_t data = out.find("0 imsk\n") + 7;
  // Columns 0 to 4 are white and 5 to 9 coloured, so a row is 11111000 00 followed by six padding
  // ones: 0xF8, 0x3F. A 1 bit stays unpainted under [0 1], so the padding leaves no mark.
  EXPECT_EQ(static_cast<BYTE>(out[data]), 0xF8);
  EXPECT_EQ(static_cast<BYTE>(out[data + 1]), 0x3F);

  // Two colours besides white: not a mask; the engine gets the call.
  auto two = MakeBitmap(4, 1, BMF_24BPP, [](LONG x, LONG) { return ULONG(x); });
  // No table is passed, so the pixel values 0 to 3 are themselves the colours, and no single paint
  // colour could stand for them.
  BitBltArgs b{two->get(), nullptr, nullptr, nullptr, &trg, &origin, nullptr, nullptr, nullptr, 0x8888, 0};
  Fresh();
  EXPECT_FALSE(PsDoBitBlt(surface(), &b)) << "no device behind the test surface";
  EXPECT_EQ(Take().find("imsk"), std::string::npos);
}

TEST_F(Images, SourcesThatCannotBeReadDrawNothing) {
  RECTL trg{0, 0, 8, 8};
  POINTL origin{0, 0};
  // The printer cannot be read back: a blit from the device surface keeps the page.
  SURFOBJ device{};
  device.iType = STYPE_DEVICE;
  Fresh();
  EXPECT_TRUE(PsCopyBits(surface(), &device, nullptr, nullptr, &trg, &origin));
  EXPECT_EQ(Take(), "");
  // A stride too small for a row, and rows outside the bits, are refused unread.
  auto b = MakeBitmap(64, 4, BMF_24BPP, [](LONG, LONG) { return 0u; });
  // Only the surface header is copied, so the bad stride and size below never reach the bitmap
  // that the last case still uses.
  SURFOBJ bad = *b->get();
  // A row needs 64 x 3 = 192 bytes.
  bad.lDelta = 10;
  EXPECT_FALSE(PsCopyBits(surface(), &bad, nullptr, nullptr, &trg, &origin));
  bad = *b->get();
  // Half the bytes cover two of the four rows.
  bad.cjBits = bad.cjBits / 2;
  EXPECT_FALSE(PsCopyBits(surface(), &bad, nullptr, nullptr, &trg, &origin));
  EXPECT_EQ(Take().find("di\n"), std::string::npos);
  // A source origin outside the bitmap is clamped to it.
  POINTL outside{-4, -4};
  Fresh();
  // The 8 x 8 target maps to source columns and rows -4 to 3. Only 0 to 3 exist, so a 4 x 4 image
  // is written.
  EXPECT_TRUE(PsCopyBits(surface(), b->get(), nullptr, nullptr, &trg, &outside));
  EXPECT_NE(Take().find("4 4 8 false"), std::string::npos);
}

TEST_F(Images, MaskedPairIsAStoredImagePaintedThroughTheMask) {
  Xlate bw = Xlate::Table({0, 0xFFFFFF});
  auto mask = MakeBitmap(8, 8, BMF_1BPP, [](LONG x, LONG) { return ULONG(x < 4 ? 0 : 1); });
  auto image = MakeBitmap(8, 8, BMF_24BPP, [](LONG, LONG) { return 0x3060C0u; });
  RECTL trg{0, 0, 8, 8};
  POINTL origin{0, 0};
  BitBltArgs completing{image->get(), nullptr, nullptr, nullptr, &trg, &origin, nullptr, nullptr, nullptr, 0xEEEE, 0};
  // The second member carries the address of the completing blit, cast to a surface pointer, and
  // goes with kRopMaskedPair. The completing arguments must therefore stay alive until the call
  // returns.
  BitBltArgs held{mask->get(), reinterpret_cast<SURFOBJ*>(&completing), nullptr, bw.get(), &trg, &origin,
                  nullptr, nullptr, nullptr, kRopMaskedPair, 0};
  Fresh();
  ASSERT_TRUE(PsDoBitBlt(surface(), &held));
  const std::string out = Take();
  // Each of the four tiles has its own paint procedure, mask and stored image, so all three counts
  // are 4.
  EXPECT_EQ(Count(out, "/_PaintProc {"), 4u) << "two by two tiles";
  EXPECT_EQ(Count(out, " 1 imsk\n"), 4u);
  EXPECT_EQ(Count(out, "%% EOD _CreateSubFile Kestvaldi Ltd 2006 def\n"), 4u);
}

// ---------------------------------------------------------------- gradients
TEST_F(Images, TriangleMeshesRunOneWay) {
  TRIVERTEX v[4] = {{0, 0, 0, 0, 0, 0}, {100, 0, 0, 0, 0, 0}, {0, 100, 0, 0, 0, 0}, {100, 100, 0, 0, 0, 0}};
  GRADIENT_TRIANGLE one[2] = {{0, 1, 2}, {1, 3, 2}};
  // The same two triangles with their last two corners swapped, which reverses the direction of
  // both.
  GRADIENT_TRIANGLE other[2] = {{0, 2, 1}, {1, 2, 3}};
  // Whatever creating the mesh writes is discarded, so the result is the path alone. The mesh is
  // removed before returning, so the next walk starts without it.
  auto walk = [&](GRADIENT_TRIANGLE* mesh, ULONG n) {
    CreateGradientMeshClip(pdev(), v, 4, mesh, n, GRADIENT_FILL_TRIANGLE);
    Take();
    EXPECT_TRUE(EmitGradientMeshPath(pdev()));
    DestroyGradientMeshClip(pdev());
    return Take();
  };
  const std::string a = walk(one, 2), b = walk(other, 2);
  EXPECT_EQ(a, "0 0 M\n100 0 L\n0 100 L\ncp\n100 0 M\n100 100 L\n0 100 L\ncp\n");
  // One common direction matters for a nonzero-winding clip, where overlapping triangles that run
  // opposite ways would cancel out.
  EXPECT_EQ(a, b) << "the same direction whatever the order";
  // An index beyond the vertices names nothing.
  GRADIENT_TRIANGLE bad[1] = {{0, 1, 7}};
  // Index 7 with four vertices: the triangle is skipped, yet EmitGradientMeshPath still returns
  // true, as walk expects.
  EXPECT_EQ(walk(bad, 1), "");
  // While the mesh is in place every clip is the mesh.
  CreateGradientMeshClip(pdev(), v, 4, one, 1, GRADIENT_FILL_TRIANGLE);
  Take();
  const RECTL draw{0, 0, 10, 10};
  // No clip is given and the rectangle is only 10 x 10, yet the path written is the whole triangle
  // of the mesh.
  ASSERT_TRUE(BeginClip(pdev(), nullptr, nullptr, &draw));
  EXPECT_EQ(Take(), "gs\nn\n0 0 M\n100 0 L\n0 100 L\ncp\nclip\n");
  // Undoes the "gs" that BeginClip wrote, before the mesh is taken away.
  RestoreGraphicsState(pdev(), TRUE);
  DestroyGradientMeshClip(pdev());
}

}  // namespace
