// Downloaded fonts: the records, names and bit sets, and the Type 3 form rendered
// by Ghostscript against FreeType's own bitmaps of the same glyphs.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include <qz/engine.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <array>
#include <functional>
#include <map>
#include <sstream>
#include <optional>
#include <string>
#include <vector>

#include "DrvHeap.h"
#include "DscComments.h"
#include "FontDownload.h"
#include "GhostscriptRun.h"
#include "PaintTestSupport.h"
#include "PsFuncTable.h"
#include "PsResources.h"
#include "TextOut.h"
#include "mdlib/SettingsBlocks.h"

namespace gs = qz::test::gs;
using qz::engine::Font;

namespace {

// An IFIMETRICS record with a face name behind it.
std::vector<BYTE> Metrics(const std::u16string& face, FWORD unitsPerEm) {
  // The buffer holds the fixed record and, right behind it, the face name with its terminating
  // zero. The face and family offsets both point at that one copy, and cjThis counts the name too.
  std::vector<BYTE> m(sizeof(IFIMETRICS) + (face.size() + 1) * sizeof(WCHAR), 0);
  auto* ifi = reinterpret_cast<IFIMETRICS*>(m.data());
  ifi->cjThis = ULONG(m.size());
  ifi->dpwszFaceName = sizeof(IFIMETRICS);
  ifi->dpwszFamilyName = sizeof(IFIMETRICS);
  ifi->fwdUnitsPerEm = unitsPerEm;
  ifi->flInfo = 1;
  std::memcpy(m.data() + sizeof(IFIMETRICS), face.c_str(), (face.size() + 1) * sizeof(WCHAR));
  return m;
}

bool IsNameTokenSafe(const std::string& s) {
  // The range test comes first, so a zero byte is refused before strchr could match it with the
  // end of its list. An empty name is refused as well.
  for (unsigned char c : s)
    if (c <= 32 || c > 126 || std::strchr("[]{}<>()/%", c) != nullptr) return false;
  return !s.empty();
}

class FontDownload : public painttest::PaintFixture {
 protected:
  // The text state, the download state and the supplied fonts are reached through the PDEV, so
  // they are released before the base fixture's own teardown.
  void TearDown() override {
    FreeTextState(pdev());
    FreeDownloadState(pdev());
    FreeSuppliedFonts(pdev());
    PaintFixture::TearDown();
  }
};

TEST_F(FontDownload, BitSets) {
  // A set of no bits is still a real object, different from the null set tried at the end, and has
  // to be freed.
  FontBitSet* empty = CreateFontBitSet(0);
  ASSERT_NE(empty, nullptr);
  EXPECT_FALSE(TestFontBit(empty, 0));
  SetFontBit(empty, 0);  // outside the set: no effect
  FreeFontBitSet(empty);

  // Ten bits need two bytes. Bit 9 lies in byte 9 / 8 = 1 under the mask 1 << (9 % 8) = 2, so bits
  // count from the low end of each byte.
  FontBitSet* set = CreateFontBitSet(10);
  SetFontBit(set, 9);
  EXPECT_EQ(set->abBits[0], 0);
  EXPECT_EQ(set->abBits[1], 0x2);
  // The copy has its own bits: clearing the original below leaves bit 9 set in the copy, and each
  // of the two is freed.
  FontBitSet* copy = CloneFontBitSet(set);
  EXPECT_TRUE(TestFontBit(copy, 9));
  EXPECT_FALSE(TestFontBit(copy, 8));
  ClearFontBitSet(set);
  EXPECT_FALSE(TestFontBit(set, 9));
  EXPECT_TRUE(TestFontBit(copy, 9));
  FreeFontBitSet(set);
  FreeFontBitSet(copy);
  // A null set is accepted everywhere.
  SetFontBit(nullptr, 1);
  ClearFontBitSet(nullptr);
  EXPECT_FALSE(TestFontBit(nullptr, 1));
  EXPECT_EQ(CloneFontBitSet(nullptr), nullptr);
}

// The suffix is n / 250 in three digits: 249 still gives 000, 500 gives 002, and 24999 and 25000
// fall on the two sides of the step from 099 to 100.
TEST_F(FontDownload, SubFontSuffixesCountInBlocksOf250) {
  const struct {
    DWORD n;
    const char* suffix;
  } suffixes[] = {{0, "Face_000"}, {249, "Face_000"}, {500, "Face_002"}, {25000, "Face_100"}, {24999, "Face_099"}};
  for (const auto& c : suffixes) {
    char name[kDownloadNameBytes] = "Face";
    AppendSubFontSuffix(name, c.n);
    EXPECT_STREQ(name, c.suffix) << c.n;
  }
}

TEST_F(FontDownload, SafeNamesReplaceWhatPostScriptNamesCannotHold) {
  // Each character is replaced by exactly one other, so the name keeps its length and can be
  // changed in place. Parentheses become asterisks; brackets, braces, blanks and the other listed
  // marks become underscores.
  const struct {
    const char* in;
    const char* out;
  } safe[] = {
      {"Times New Roman", "Times_New_Roman"},
      {"A(b)c", "A*b*c"},
      {"x[1]{2}<3>/%,.\\", "x_1__2__3______"},
      {"tab\there", "tabjhere"},  // 9 % 26 gives 'j'
  };
  for (const auto& c : safe) {
    char name[64];
    std::strcpy(name, c.in);
    MakePostScriptSafeName(name);
    EXPECT_STREQ(name, c.out) << c.in;
  }
}

TEST_F(FontDownload, DownloadNames) {
  struct Case {
    std::u16string face;
    FLONG sims;
    float scale;  // the em's device length over the units per em
    DWORD counter;
    BOOL plain;
    bool mstt;
    std::string t;         // what the CRC covers; empty: only length and safety are checked
    std::string expected;  // the name before the CRC digits
  };
  const std::u16string longFace(120, u'W');
  // The first name is made of the face, b for bold, 0 and the em's 42 device pixels (42 / 2048
  // times 2048 units), then the counter in hex between underscores. The third case shows that the
  // CRC covers the text before it is made safe: t still has the brackets and the percent sign,
  // while the expected name has lost them.
  const Case cases[] = {
      {u"Arial", FO_SIM_BOLD, 42.0f / 2048, 5, FALSE, false, "Arialb042_5_", "Arialb042_5_"},
      {u"Arial", FO_SIM_BOLD | FO_SIM_ITALIC, 42.0f / 2048, 0x1F, FALSE, true, "MSTTArialib042_1F_", "MSTTArialib042_1F_"},
      {u"Odd [Face] 100%", 0, 1.0f / 2048, 1, FALSE, false, "Odd [Face] 100%01_1_", "Odd_Face_10001_1_"},
      {longFace, FO_SIM_BOLD, 1.0f, 0xFFFFFFFF, FALSE, true, "", ""},
      {u"Odd [Face] 100%", FO_SIM_ITALIC, 1.0f, 1, TRUE, false, "", ""},
      {longFace, 0, 1.0f, 1, TRUE, false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.face.begin(), c.face.end()));
    Font font;
    ASSERT_TRUE(font.SetMetrics(Metrics(c.face, 2048)));
    font.SetTransform(XFORML{c.scale, 0, 0, c.scale, 0, 0});
    font.get()->flFontType = FO_TYPE_TRUETYPE | c.sims;
    pdev()->dwJobFlags = c.mstt ? 0x20000 : 0;
    // The record itself is not used. Adding it brings the download state into being, and the clear
    // below empties that state again before the counter is set, so each case starts alike.
    DownloadedFont* none = AddDownloadedFont(pdev());  // creates the state
    ASSERT_NE(none, nullptr);
    ClearDownloadState(pdev());
    if (c.counter != 0xFFFFFFFF) SetDownloadNameCounter(pdev(), c.counter);
    if (c.counter == 0xFFFFFFFF) SetDownloadNameCounter(pdev(), 0xFFFFFFFF);
    char name[kDownloadNameBytes];
    // Filled with a character other than zero, so the terminating zero has to come from
    // MakeDownloadFontName.
    std::memset(name, 'x', sizeof name);
    MakeDownloadFontName(pdev(), font.get(), FONTOBJ_pxoGetXform(font.get()), c.plain, name);
    const std::string got(name);
    EXPECT_LE(got.size(), 79u);
    EXPECT_TRUE(IsNameTokenSafe(got)) << got;
    if (!c.t.empty()) {
      // The digits are zlib's CRC-32 of t as eight uppercase hex digits, worked out here apart
      // from the driver.
      const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(c.t.data()), uInt(c.t.size()));
      char hex[16];
      std::snprintf(hex, sizeof hex, "%08lX", static_cast<unsigned long>(crc));
      EXPECT_EQ(got, c.expected + hex);
    }
    if (c.plain) {
      EXPECT_LE(got.size(), 59u);
    }
    // The longest counter, eight hex digits, meets a face name of 120 letters: the name is cut,
    // while the MSTT prefix and the counter must survive whole. The next name then has counter 1,
    // so 0 is skipped when the counter wraps.
    if (c.counter == 0xFFFFFFFF) {
      EXPECT_NE(got.find("_FFFFFFFF_"), std::string::npos) << got;
      EXPECT_EQ(got.rfind("MSTTWWW", 0), 0u) << got;
      // The counter wrapped to 1.
      char next[kDownloadNameBytes];
      MakeDownloadFontName(pdev(), font.get(), FONTOBJ_pxoGetXform(font.get()), FALSE, next);
      EXPECT_NE(std::string(next).find("_1_"), std::string::npos) << next;
    }
  }
}

// ---------------------------------------------------------------- rendering
constexpr char kFontPath[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
// The page in PostScript points. Render draws at 72 dots an inch, so a point is one pixel and
// FreeType's bitmaps can be laid over the raster without scaling.
constexpr int kPageW = 1700, kPageH = 1300;

// With 2048 as the units per em of the face, emPixels is the em's height in device pixels. At 72
// dots an inch the same number serves as the scalefont size in the jobs below.
std::optional<Font> OpenFont(LONG emPixels) {
  qz::engine::FontRealization rz;
  rz.xform = qz::engine::EmTransform(emPixels, 2048);
  return Font::FromFile({kFontPath, 0}, rz);
}

// A page of black pixels (1) drawn from FreeType's glyph bitmaps, and the same page
// from a Ghostscript raster.
struct Mask {
  // One byte a pixel, row by row from the top of the page.
  std::vector<uint8_t> px = std::vector<uint8_t>(size_t(kPageW) * kPageH, 0);
  void Glyph(const GLYPHBITS* gb, int x, int y) {  // (x, y): the origin in PostScript points
    // Bitmap rows are padded to whole bytes with the leftmost pixel in the high bit: a glyph 10
    // pixels wide has 2 bytes a row, and pixel 9 is the bit 0x40 of the second byte.
    const LONG stride = (gb->sizlBitmap.cx + 7) / 8;
    for (LONG j = 0; j < gb->sizlBitmap.cy; ++j)
      for (LONG i = 0; i < gb->sizlBitmap.cx; ++i) {
        if (!(gb->aj[j * stride + i / 8] & (0x80 >> (i % 8)))) continue;
        // PostScript's y grows upwards and the raster's rows grow downwards. With y = 700 and
        // ptlOrigin.y = -20 the bitmap's first row is 1300 - 700 - 20 = 580. Pixels that fall
        // outside the page are left out.
        const int c = x + gb->ptlOrigin.x + i, r = kPageH - y + gb->ptlOrigin.y + j;
        if (c >= 0 && c < kPageW && r >= 0 && r < kPageH) px[size_t(r) * kPageW + c] = 1;
      }
  }
};

double IoU(const Mask& want, const gs::Raster& got) {
  // Counts the pixels dark on both pages against those dark on at least one. White paper counts
  // for nothing, so a missing or shifted glyph lowers the result however empty the page is. Two
  // blank pages agree fully.
  size_t both = 0, either = 0;
  for (int r = 0; r < kPageH; ++r)
    for (int c = 0; c < kPageW; ++c) {
      const bool a = want.px[size_t(r) * kPageW + c] != 0, b = got.At(c, r) < 128;
      both += a && b;
      either += a || b;
    }
  return either ? double(both) / double(either) : 1.0;
}

gs::Result Render(const std::string& job) {
  gs::Options o;
  // The page size in the options must match the mask's, since IoU reads the raster at each
  // position of the mask.
  o.device = gs::Device::Mono;
  o.resolution = 72;
  o.pageWidth = kPageW;
  o.pageHeight = kPageH;
  return gs::Run(job, o);
}

struct Shown {
  char32_t ch;
  int x, y;
};

// Shows each glyph (its hex code string) on one line from x = 40, renders the page
// and answers its agreement with FreeType's bitmaps of the same glyphs (-1 when the
// job did not run cleanly).
double RenderRow(std::string job, FONTOBJ* pfo, const std::vector<std::pair<HGLYPH, std::string>>& shown, int step) {
  // The job must already have selected the font and left a dictionary open for the closing end. It
  // is taken by value because the text is appended to it.
  Mask want;
  int x = 40;
  for (const auto& [glyph, hex] : shown) {
    // Each glyph gets its own moveto, so the widths in the downloaded font do not shift the next
    // glyph; this compares shapes and origins, not advances.
    job += std::to_string(x) + " 700 moveto <" + hex + "> show\n";
    HGLYPH hg = glyph;
    GLYPHDATA* gd = nullptr;
    if (FONTOBJ_cGetGlyphs(pfo, FO_GLYPHBITS, 1, &hg, reinterpret_cast<PVOID*>(&gd)) != 1) return -1;
    want.Glyph(gd->gdf.pgb, x, 700);
    x += step;
  }
  job += "showpage end\n";
  gs::Result r = Render(job);
  EXPECT_TRUE(r.Clean()) << r.Describe();
  // The answer -1 lies below the threshold of each caller, so a job that failed also fails the
  // comparison there.
  if (!r.Clean() || r.rasters.size() != 1) return -1;
  return IoU(want, r.rasters[0]);
}

// At least two digits, so that code 3 becomes 03; a single digit in a PostScript hex string would
// be read as the high half of a byte.
std::string Hex(int v) {
  char b[8];
  std::snprintf(b, sizeof b, "%02X", v);
  return b;
}

size_t CountCharstrings(const std::string& plain) {
  // A glyph's definition reads name, length, RD, data, so the operator between its blanks stands
  // for one charstring. The text must be the decrypted part, since RD does not show in the eexec
  // hex.
  size_t n = 0;
  for (size_t at = plain.find(" RD "); at != std::string::npos; at = plain.find(" RD ", at + 1)) ++n;
  return n;
}

// Type 3 fonts of FreeType's bitmaps: small glyphs (with an empty one), then a glyph
// whose bitmap needs the string procedure, shown twice with the font cache off so
// that its BuildGlyph runs at each showing; one glyph is added to the defined font.
TEST_F(FontDownload, Type3GlyphsRenderAsFreeTypeDraws) {
  // The first case repeats A, which send defines once and the page shows twice. In the second case
  // W is shown twice at the same place, so the second showing must paint the same pixels.
  const struct {
    LONG em;
    std::vector<Shown> first;  // defined with the font
    std::vector<Shown> added;  // sent to the reopened font
  } cases[] = {
      {80, {{U'A', 40, 1200}, {U'g', 140, 1200}, {U' ', 240, 1200}, {U'A', 300, 1100}}, {{U'Q', 400, 1200}}},
      {1250, {{U'W', 20, 300}, {U'W', 20, 300}}, {{U'.', 1500, 300}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.em);
    std::optional<Font> font = OpenFont(c.em);
    ASSERT_TRUE(font);
    FONTOBJ* pfo = font->get();
    XFORMOBJ* pxo = FONTOBJ_pxoGetXform(pfo);
    ClearDownloadState(pdev());
    DownloadedFont* rec = AddDownloadedFont(pdev());
    ASSERT_NE(rec, nullptr);
    // With a null buffer the call only answers the number of handles.
    const ULONG count = FONTOBJ_cGetAllGlyphHandles(pfo, nullptr);
    ASSERT_GT(count, kCompositeGlyphCount);  // a sub-font of a composite font
    // The last argument is TRUE for this bitmap font and FALSE in the outline tests below.
    ASSERT_TRUE(InitDownloadedFont(rec, pfo, count, 0, pxo, TRUE));
    std::strcpy(rec->szName, "T3Test");
    // Throws away what has been written so far, so the next Take holds the output of the calls
    // after this one alone.
    Take();

    WritePsResource(pdev(), 1);
    std::string job = "%!PS\n" + Take() + "0 setcachelimit\n";
    std::map<char32_t, std::pair<WORD, ULONG>> codes;  // character -> code, glyph index
    auto send = [&](const std::vector<Shown>& shown) {
      for (const Shown& s : shown) {
        const ULONG index = ULONG(font->GlyphOf(s.ch));
        if (codes.count(s.ch)) continue;
        // The code has to be read before the glyph is written, because writing it moves wNextCode
        // on. The glyph index is used as the handle too.
        const WORD code = WORD(SubFontCodeByte(rec->wNextCode));
        WriteType3Glyph(pdev(), pfo, index, index, 0, FALSE, rec, TRUE);
        EXPECT_TRUE(IsGlyphDownloaded(rec, index));
        codes[s.ch] = {code, index};
      }
    };
    ASSERT_TRUE(DefineType3Font(pdev(), pfo, pxo, nullptr, count, rec));
    EXPECT_EQ(rec->iFormat, DWORD(kDownloadType3));
    send(c.first);
    // TRUE closes the font's first definition; after ReopenType3Font the trailer takes FALSE,
    // because the font already exists in the printer and is only added to.
    WriteType3Trailer(pdev(), rec->szName, TRUE);
    ReopenType3Font(pdev(), rec->szName);
    send(c.added);
    WriteType3Trailer(pdev(), rec->szName, FALSE);
    job += Take();
    // Only the large size is held to this: its W has a bitmap too big for the plain form, so the
    // job has to contain the procedure that paints it from strings.
    if (c.em > 1000) {
      EXPECT_NE(job.find("{null dup dup 0 get"), std::string::npos);
    }
    job += "/T3Test findfont " + std::to_string(c.em) + " scalefont setfont\n";

    Mask want;
    std::vector<Shown> all = c.first;
    all.insert(all.end(), c.added.begin(), c.added.end());
    // The mask is drawn from the very index that was sent under the code, so a mix-up between
    // codes and glyphs shows as a difference between the pages.
    for (const Shown& s : all) {
      char show[96];
      std::snprintf(show, sizeof show, "%d %d moveto <%02X> show\n", s.x, s.y, codes[s.ch].first);
      job += show;
      HGLYPH hg = codes[s.ch].second;
      GLYPHDATA* gd = nullptr;
      ASSERT_EQ(FONTOBJ_cGetGlyphs(pfo, FO_GLYPHBITS, 1, &hg, reinterpret_cast<PVOID*>(&gd)), 1u);
      want.Glyph(gd->gdf.pgb, s.x, s.y);
    }
    job += "10 10 moveto <03> show\n";  // a code never sent: the empty .notdef, no error
    job += "showpage end\n";
    gs::Result r = Render(job);
    ASSERT_TRUE(r.Clean()) << r.Describe();
    ASSERT_EQ(r.rasters.size(), 1u);
    EXPECT_GE(IoU(want, r.rasters[0]), 0.97);
  }
}

// ---------------------------------------------------------------- Type 1
std::vector<BYTE> Decrypt(const std::vector<BYTE>& in, WORD key) {
  // The Type 1 cipher undone apart from the driver's code: each byte is XORed with the key's high
  // byte, and the next key comes from the encrypted byte. With the key 55665 (0xD971) the first
  // byte is XORed with 0xD9. The leading filler bytes stay in the result for the caller to drop.
  std::vector<BYTE> out(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    out[i] = BYTE(in[i] ^ (key >> 8));
    key = WORD((in[i] + key) * 52845u + 22719u);
  }
  return out;
}

// The eexec part of a Type 1 font written as hex, decrypted (lenIV bytes dropped).
std::string EexecPlain(const std::string& ps) {
  size_t at = ps.find("currentfile eexec\n");
  if (at == std::string::npos) return {};
  // 18 is the length of "currentfile eexec" and its newline. The hex ends at the line of zeros
  // that follows the encrypted part. Just the first such part of the text is read.
  at += 18;
  const size_t end = ps.find("\n0000000000", at);
  std::vector<BYTE> bytes;
  // Holds the first digit of a byte until its second one comes, with -1 for none, so a line break
  // between the two digits does no harm.
  int high = -1;
  for (size_t i = at; i < end; ++i) {
    const char c = ps[i];
    int v = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (v < 0) continue;
    if (high < 0) high = v;
    else bytes.push_back(BYTE(high << 4 | v)), high = -1;
  }
  // The encrypted part opens with four filler bytes. Four bytes or fewer therefore hold no text
  // and give an empty string.
  std::vector<BYTE> plain = Decrypt(bytes, 55665);
  return plain.size() > 4 ? std::string(plain.begin() + 4, plain.end()) : std::string();
}

TEST_F(FontDownload, Type1CharstringNumbers) {
  // The values lie on both sides of each change of form. Up to 107 either way one byte holds v +
  // 139, so 107 is 0xF6 and -107 is 0x20. Up to 1131 two bytes do: 0xFA 0xFF is (250 - 247) * 256
  // + 255 + 108 = 1131. Beyond that come 0xFF and four bytes, high byte first.
  const struct {
    LONG v;
    std::vector<BYTE> bytes;
  } numbers[] = {
      {0, {139}},          {107, {0xF6}},       {-107, {0x20}}, {108, {0xF7, 0x00}}, {1131, {0xFA, 0xFF}},
      {1132, {0xFF, 0x00, 0x00, 0x04, 0x6C}}, {-108, {0xFB, 0x00}}, {-1131, {0xFE, 0xFF}},
      {-1132, {0xFF, 0xFF, 0xFF, 0xFB, 0x94}},
  };
  for (const auto& n : numbers) {
    // Five bytes is the longest form, the marker and a 32-bit number.
    BYTE out[5];
    const DWORD len = EncodeCharstringNumber(n.v, out);
    EXPECT_EQ(std::vector<BYTE>(out, out + len), n.bytes) << n.v;
  }
}

TEST_F(FontDownload, Type1CipherKeepsItsKeyFromCallToCall) {
  // The cipher round trip, and the key carried from one call to the next.
  std::vector<BYTE> text(300);
  for (size_t i = 0; i < text.size(); ++i) text[i] = BYTE(i * 7 + 3);
  std::vector<BYTE> enc = text;
  // The call answers the key it ended with. Passed on to the second call it makes the two pieces
  // one stream, which a single Decrypt over all 300 bytes proves; starting again from kEexecKey
  // would spoil the bytes from 100 on.
  const WORD key = EexecEncrypt(enc.data(), 100, kEexecKey);
  EexecEncrypt(enc.data() + 100, 200, key);
  EXPECT_NE(enc, text);
  EXPECT_EQ(Decrypt(enc, kEexecKey), text);
}

// A hand-made outline of 1.5-pixel steps in 28.4: with the fixed flag the points are
// rounded where they lie, so the contour ends where it began.
TEST_F(FontDownload, Type1CharstringFromOutline) {
  Font font;
  ASSERT_TRUE(font.SetMetrics(Metrics(u"Hand", 1000)));
  font.SetTransform(XFORML{1, 0, 0, 1, 0, 0});
  font.SetGlyphHandles({0, 1});
  font.SetGlyphSource([](HGLYPH, ULONG mode, qz::engine::GlyphImage& img) {
    // In 28.4 units 16 is one pixel, so the side bearing is 1 and the advance 160 / 16 = 10, the
    // two numbers of the expected hsbw.
    img.metrics.fxA = 16;
    img.metrics.ptqD.x.HighPart = 160;
    if (mode == FO_PATHOBJ) {
      qz::engine::Path p;
      // The corners lie at x = 0, 1.5, 3 and 4.5 pixels and come out at 0, 1, 3 and 4, which gives
      // steps of 1, 2 and 1 and one step of -4 back. Cutting each 1.5-pixel step on its own would
      // give 1, 1 and 1, and the contour would not close. The device's y of -160 is 10 units up in
      // the font.
      p.MoveTo({0, 0}).LineTo({24, 0}).LineTo({48, 0}).LineTo({72, 0}).LineTo({72, -160}).LineTo({0, -160}).Close();
      img.outline.emplace(std::move(p));
    }
    return true;
  });
  FONTOBJ* pfo = font.get();
  pfo->flFontType = FO_TYPE_TRUETYPE;
  pdev()->fonts.iUnitsPerEmThreshold = 0;  // fixed: whole units
  DownloadedFont* rec = AddDownloadedFont(pdev());
  ASSERT_TRUE(InitDownloadedFont(rec, pfo, 2, 0, FONTOBJ_pxoGetXform(pfo), FALSE));
  std::strcpy(rec->szName, "Hand");
  Take();
  // No definition is written first, so the output is just the part that adds to an existing font,
  // and the glyph must not bring a definefont with it.
  ReopenType1Font(pdev(), "Hand");
  WriteType1Glyph(pdev(), pfo, FONTOBJ_pxoGetXform(pfo), 1, 1, 1, FALSE, rec);
  WriteType1Trailer(pdev(), FALSE);
  const std::string plain = EexecPlain(Take());
  const size_t rd = plain.find("/G1 ");
  ASSERT_NE(rd, std::string::npos) << plain;
  // The charstring is binary and may contain any byte, so its end is found from the length in
  // front of RD and not by a search.
  const size_t open = plain.find(" RD ", rd) + 4;
  const size_t len = size_t(std::stoul(plain.substr(rd + 4)));
  std::vector<BYTE> cs(plain.begin() + long(open), plain.begin() + long(open + len));
  cs = Decrypt(cs, kCharstringKey);
  // Small numbers are stored as value + 139: 140 is 1, 149 is 10, 138 is -1 and 135 is -4. The
  // path starts at the side bearing, x = 1, so the move to x = 0 is -1.
  const std::vector<BYTE> want = {140, 149, 13,  // hsbw 1 10
                                  138, 22,       // hmoveto -1
                                  140, 6, 141, 6, 140, 6,  // hlineto 1 2 1: x 1 3 4
                                  149, 7,                  // vlineto 10
                                  135, 6,                  // hlineto -4
                                  9, 14};
  // The charstring's first four bytes are filler for the cipher and are not compared.
  EXPECT_EQ(std::vector<BYTE>(cs.begin() + 4, cs.end()), want);
  EXPECT_TRUE(IsGlyphDownloaded(rec, 1));
  EXPECT_EQ(plain.find("definefont"), std::string::npos);
}

// Type 1 fonts of a real face, in whole units and in sixteenths, rendered against
// FreeType's bitmaps; a second run adds one glyph to the defined font.
TEST_F(FontDownload, Type1GlyphsRenderAsFreeTypeDraws) {
  // 0 gives whole units, as for the outline made by hand above; 100000, far above the face's 2048
  // units an em, gives sixteenths.
  for (INT32 threshold : {0, 100000}) {
    SCOPED_TRACE(threshold);
    const LONG em = 300;
    std::optional<Font> font = OpenFont(em);
    ASSERT_TRUE(font);
    FONTOBJ* pfo = font->get();
    XFORMOBJ* pxo = FONTOBJ_pxoGetXform(pfo);
    pdev()->fonts.iUnitsPerEmThreshold = threshold;
    ClearDownloadState(pdev());
    DownloadedFont* rec = AddDownloadedFont(pdev());
    const ULONG count = FONTOBJ_cGetAllGlyphHandles(pfo, nullptr);
    ASSERT_TRUE(InitDownloadedFont(rec, pfo, count, 0, pxo, FALSE));
    std::strcpy(rec->szName, "T1Test");
    Take();
    WritePsResource(pdev(), 1);
    std::string job = "%!PS\n" + Take();
    ASSERT_TRUE(DefineType1Font(pdev(), pfo, pxo, nullptr, count, rec));
    std::map<char32_t, std::pair<WORD, ULONG>> codes;
    // Unlike the Type 3 test's send this one does not look for repeats, so the strings passed to
    // it must not name a character twice.
    auto send = [&](std::u32string chars) {
      for (char32_t ch : chars) {
        const ULONG index = ULONG(font->GlyphOf(ch));
        codes[ch] = {WORD(SubFontCodeByte(rec->wNextCode)), index};
        WriteType1Glyph(pdev(), pfo, pxo, index, index, 0, FALSE, rec);
      }
    };
    send(U"Ag@");
    // TRUE ends the part that defines the font, FALSE the part that adds to it; the second must
    // hold no definefont.
    WriteType1Trailer(pdev(), TRUE);
    job += Take();
    ReopenType1Font(pdev(), "T1Test_000");  // sub-font 0 of the composite font
    send(U"Q");
    WriteType1Trailer(pdev(), FALSE);
    const std::string added = Take();
    const std::string plain = EexecPlain(added);
    EXPECT_EQ(plain.find("definefont"), std::string::npos);
    // Q alone: the three glyphs sent with the definition are not sent again.
    EXPECT_EQ(CountCharstrings(plain), 1u);
    job += added;
    EXPECT_NE(job.find("/FontName /T1Test_000 def"), std::string::npos);
    job += "/T1Test_000 findfont " + std::to_string(em) + " scalefont setfont\n";
    std::vector<std::pair<HGLYPH, std::string>> shown;
    // The sub-font is shown directly, so each glyph takes a single code byte, without the escape
    // and sub-font bytes a composite font needs.
    for (char32_t ch : std::u32string(U"Ag@Q")) shown.push_back({codes[ch].second, Hex(codes[ch].first)});
    EXPECT_GE(RenderRow(job, pfo, shown, 400), 0.97);
  }
}

// ---------------------------------------------------------------- Type 42
std::vector<BYTE> FileBytes(const char* path) {
  // A file that cannot be opened gives an empty vector; the tests check for that before they read
  // tables from it.
  std::vector<BYTE> bytes;
  if (FILE* f = std::fopen(path, "rb")) {
    BYTE buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    std::fclose(f);
  }
  return bytes;
}

// TrueType files store numbers with the high byte first. These helpers do not check the position,
// so the caller has to stay inside the bytes.
DWORD Be32(const std::vector<BYTE>& b, size_t at) {
  return DWORD(b[at]) << 24 | DWORD(b[at + 1]) << 16 | DWORD(b[at + 2]) << 8 | b[at + 3];
}
WORD Be16(const std::vector<BYTE>& b, size_t at) { return WORD(b[at] << 8 | b[at + 1]); }
void Put16(std::vector<BYTE>& b, size_t at, WORD v) { b[at] = BYTE(v >> 8), b[at + 1] = BYTE(v); }
void Put32(std::vector<BYTE>& b, size_t at, DWORD v) {
  for (int i = 0; i < 4; ++i) b[at + i] = BYTE(v >> (24 - 8 * i));
}

// The directory entry of a table: its offset in the file, or 0.
size_t TableEntry(const std::vector<BYTE>& b, const char* tag) {
  // The table count is at byte 4 and the 16-byte entries start at byte 12, so the third entry is
  // at 12 + 32 = 44. The answer is the place of the entry, not of the table: the table's offset is
  // 8 bytes into the entry and its length 12. No entry can start at 0, which leaves 0 free to mean
  // that the table is missing.
  const WORD n = Be16(b, 4);
  for (WORD i = 0; i < n; ++i)
    if (std::memcmp(&b[12 + 16 * i], tag, 4) == 0) return 12 + 16 * size_t(i);
  return 0;
}

// Hex strings of the output, in order, as bytes.
std::vector<std::vector<BYTE>> HexStrings(const std::string& ps) {
  std::vector<std::vector<BYTE>> out;
  // Works on the driver's uppercase digits and passes over line breaks inside a string. The search
  // goes on behind the closing bracket, and a string that is never closed ends it.
  for (size_t at = ps.find('<'); at != std::string::npos; at = ps.find('<', at + 1)) {
    const size_t end = ps.find('>', at);
    if (end == std::string::npos) break;
    std::vector<BYTE> bytes;
    int high = -1;
    for (size_t i = at + 1; i < end; ++i) {
      const char c = ps[i];
      const int v = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (v < 0) continue;
      if (high < 0) high = v;
      else bytes.push_back(BYTE(high << 4 | v)), high = -1;
    }
    out.push_back(bytes);
    at = end;
  }
  return out;
}

class Type42 : public FontDownload {
 protected:
  // A record for the font, defined as Type 42; the output in *ps.
  bool Define(Font& font, std::string* ps) {
    // Starts from an empty state each time, so a test may define several fonts one after another.
    // It answers false when the record cannot be set up and when the driver refuses the font; in
    // the second case *ps still holds what was written.
    FONTOBJ* pfo = font.get();
    ClearDownloadState(pdev());
    rec_ = AddDownloadedFont(pdev());
    const ULONG count = FONTOBJ_cGetAllGlyphHandles(pfo, nullptr);
    if (!InitDownloadedFont(rec_, pfo, count, 0, FONTOBJ_pxoGetXform(pfo), FALSE)) return false;
    std::strcpy(rec_->szName, "T42Test");
    Take();
    const BOOL ok = DefineType42Font(pdev(), pfo, FONTOBJ_pxoGetXform(pfo), nullptr, count, rec_);
    *ps = Take();
    return ok != FALSE;
  }
  // Belongs to the PDEV's download state, which Define clears before it takes a new record, so a
  // pointer kept from an earlier Define must not be used.
  DownloadedFont* rec_ = nullptr;
};

// The test face defined as Type 42, with its file and the place of its sfnts array.
class Type42Defined : public Type42 {
 protected:
  // A fatal failure here keeps the test body from running, so the tests can rely on the font, its
  // file and a valid place in sfnts_.
  void SetUp() override {
    Type42::SetUp();
    font_ = OpenFont(100);
    ASSERT_TRUE(font_);
    ASSERT_TRUE(Define(*font_, &ps_));
    file_ = FileBytes(kFontPath);
    ASSERT_FALSE(file_.empty());
    sfnts_ = ps_.find("/sfnts [\n");
    ASSERT_NE(sfnts_, std::string::npos);
  }
  void TearDown() override {
    font_.reset();
    Type42::TearDown();
  }
  std::optional<Font> font_;
  std::string ps_;
  std::vector<BYTE> file_;
  size_t sfnts_ = 0;
};

TEST_F(Type42Defined, TheSfntsHeaderListsTheSubsetsTables) {
  const std::string& ps = ps_;
  const std::vector<BYTE>& file = file_;
  const size_t sfnts = sfnts_;
  // The record shows which form was really used; the text alone would not tell whether later
  // glyphs are added as Type 42.
  EXPECT_EQ(rec_->iFormat, DWORD(kDownloadType42));
  EXPECT_TRUE(rec_->fType42Done);
  // The offset table of the subset: the header tables the font has, and the
  // search fields for that count.
  const std::vector<std::vector<BYTE>> strings = HexStrings(ps.substr(sfnts));
  ASSERT_FALSE(strings.empty());
  const std::vector<BYTE>& header = strings[0];
  ASSERT_GE(header.size(), 12u);
  // Counted from the file, because a face need not have all nine tables: cvt, fpgm and prep are
  // optional.
  WORD n = 0;
  for (const char* tag : {"cvt ", "fpgm", "head", "hhea", "hmtx", "loca", "maxp", "prep", "glyf"}) n += TableEntry(file, tag) != 0;
  EXPECT_EQ(Be16(header, 4), n);
  EXPECT_EQ(header.size(), 12u + 16u * n);
  // The search fields rest on the largest power of two that is not above the table count. For 9
  // tables that is 8, so they are 128, 3 and 144 - 128 = 16.
  WORD power = 1, log = 0;
  while (power * 2 <= n) power *= 2, ++log;
  EXPECT_EQ(Be16(header, 6), 16 * power);
  EXPECT_EQ(Be16(header, 8), log);
  EXPECT_EQ(Be16(header, 10), 16 * n - 16 * power);
  // Table offsets follow one another on 4-byte boundaries.
  DWORD expect = 12 + 16 * n;
  // The first table starts right behind the directory, and each length is rounded up to 4: a table
  // of 54 bytes moves the next one on by 56.
  for (WORD i = 0; i < n; ++i) {
    EXPECT_EQ(Be32(header, 12 + 16 * i + 8), expect);
    expect += (Be32(header, 12 + 16 * i + 12) + 3) & ~3u;
  }
}

TEST_F(Type42Defined, GlyfStringsCoverTheGlyfTable) {
  const std::string& ps = ps_;
  const std::vector<BYTE>& file = file_;
  const size_t sfnts = sfnts_;
  // The glyf strings: announced by length + 1, none above 16385 but the single
  // glyph case, and together the glyf table rounded up to 4 bytes.
  const size_t list = ps.find("[\n", sfnts + 8);
  // The numbers between the brackets are handed one by one to the string operator, which makes
  // empty strings of these sizes. The whole glyf table gets its room at once, and the glyph data
  // is put in later through AddGlyf.
  const size_t listEnd = ps.find("] {string} forall", list);
  ASSERT_NE(listEnd, std::string::npos);
  DWORD total = 0, count = 0;
  std::istringstream lengths(ps.substr(list + 2, listEnd - list - 2));
  for (DWORD v; lengths >> v; ++count) {
    EXPECT_LE(v, 16385u);
    total += v - 1;
  }
  // The unrounded length comes from the file's own directory, 12 bytes into the glyf entry, so the
  // check does not lean on the header the driver wrote.
  const DWORD glyfLength = Be32(file, TableEntry(file, "glyf") + 12);
  EXPECT_EQ(total, (glyfLength + 3) & ~3u);
  EXPECT_GT(count, 1u);
  // Glyph 0 went out at once.
  EXPECT_NE(ps.find("AddGlyf"), std::string::npos);
  EXPECT_NE(ps.find("Check42"), std::string::npos);
}

// Damaged files: the definition is refused (the driver then sends Type 1) and
// nothing crashes; a composite glyph that names itself is skipped.
TEST_F(Type42, MalformedFontsAreRefused) {
  const std::vector<BYTE> good = FileBytes(kFontPath);
  ASSERT_FALSE(good.empty());
  // The entries are looked up once in the sound file. Each case damages a fresh copy with the same
  // layout, so the positions hold there too.
  const size_t glyf = TableEntry(good, "glyf"), loca = TableEntry(good, "loca"), cmap = TableEntry(good, "cmap"),
               head = TableEntry(good, "head");
  ASSERT_TRUE(glyf && loca && cmap && head);
  // The 16-bit word at byte 50 of the head table tells the form of loca: 1 for 32-bit offsets, 0
  // for 16-bit ones that hold half the offset.
  const bool longLoca = Be16(good, Be32(good, head + 8) + 50) == 1;
  const struct {
    const char* what;
    std::function<void(std::vector<BYTE>&)> damage;
  } cases[] = {
      {"truncated file", [&](std::vector<BYTE>& b) { b.resize(Be32(b, glyf + 8) + 100); }},
      {"table past the end", [&](std::vector<BYTE>& b) { Put32(b, glyf + 12, DWORD(b.size())); }},
      {"directory past the end", [&](std::vector<BYTE>& b) { Put16(b, 4, 0xFFFF); }},
      {"loca past glyf",
       [&](std::vector<BYTE>& b) {
         // Entry 3 of loca, 12 bytes in for the long form and 6 for the short one, now points far
         // behind the glyph data.
         const size_t at = Be32(b, loca + 8) + (longLoca ? 4 * 3 : 2 * 3);
         if (longLoca) Put32(b, at, 0x7FFFFFF0);
         else Put16(b, at, 0xFFF0);
       }},
      {"loca going back",
       [&](std::vector<BYTE>& b) {
         // Entry 5 becomes 0 while the one before it stays, so glyph 4 would end before it begins.
         const size_t at = Be32(b, loca + 8) + (longLoca ? 4 * 5 : 2 * 5);
         if (longLoca) Put32(b, at, 0);
         else Put16(b, at, 0);
       }},
      {"cmap subtable past the end", [&](std::vector<BYTE>& b) {
         // The number of subtables is at byte 2 of cmap and their 8-byte records start at byte 4,
         // each with its offset in the last four bytes. All of them are moved out of the file, so
         // no other subtable can be used instead.
         const size_t c = Be32(b, cmap + 8);
         for (WORD i = 0; i < Be16(b, c + 2); ++i) Put32(b, c + 4 + 8 * i + 4, 0x7FFFFFF0);
       }},
      {"cmap segment count too large", [&](std::vector<BYTE>& b) {
         const size_t c = Be32(b, cmap + 8);
         for (WORD i = 0; i < Be16(b, c + 2); ++i) {
           const size_t sub = c + Be32(b, c + 4 + 8 * i + 4);
           // A format 4 subtable keeps twice its segment count at byte 6. 0xFFFE claims 32767
           // segments, whose arrays cannot fit in the 16-bit length of such a subtable.
           if (Be16(b, sub) == 4) Put16(b, sub + 6, 0xFFFE);
         }
       }},
      {"symbol cmap", [&](std::vector<BYTE>& b) {
         // Platform 3 with encoding 0 marks a symbol font, whose codes do not follow Unicode.
         const size_t c = Be32(b, cmap + 8);
         for (WORD i = 0; i < Be16(b, c + 2); ++i)
           if (Be16(b, c + 4 + 8 * i) == 3) Put16(b, c + 4 + 8 * i + 2, 0);
       }},
      {"not TrueType outlines", [&](std::vector<BYTE>& b) { Put32(b, 0, 0x4F54544F); }},
      {"empty file", [&](std::vector<BYTE>& b) { b.clear(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The font is opened from the sound file and the damaged bytes are then put in place of its
    // TrueType data, so metrics and glyph handles are good and the refusal comes from the driver's
    // own reading of the tables.
    std::optional<Font> font = OpenFont(100);
    ASSERT_TRUE(font);
    std::vector<BYTE> bytes = good;
    c.damage(bytes);
    font->SetTrueTypeFile(bytes);
    std::string ps;
    EXPECT_FALSE(Define(*font, &ps));
    // A refusal must leave no parsed state on the record, since the same record then serves for
    // another form.
    EXPECT_EQ(rec_->pType42, nullptr);
    EXPECT_EQ(ps.find("definefont"), std::string::npos);
  }

  // A composite glyph whose component is itself, and one reached through a chain
  // deeper than the limit: the characters show empty glyphs (no data of theirs is
  // sent), the font stays usable.
  std::optional<Font> font = OpenFont(100);
  const ULONG composite = ULONG(font->GlyphOf(U'\u00C4'));
  std::vector<BYTE> bytes = good;
  const size_t glyfAt = Be32(bytes, glyf + 8), locaAt = Be32(bytes, loca + 8);
  // Short loca entries hold half the offset, so they are doubled to get the place in glyf.
  const DWORD off = longLoca ? Be32(bytes, locaAt + 4 * composite) : DWORD(Be16(bytes, locaAt + 2 * composite)) * 2;
  // A negative contour count marks a composite glyph.
  ASSERT_LT(int16_t(Be16(bytes, glyfAt + off)), 0) << "the test needs a composite glyph";
  // The glyph header takes 10 bytes and the component's flags 2, so the first component's glyph
  // index is at byte 12. Writing the glyph's own index there makes it contain itself.
  Put16(bytes, glyfAt + off + 12, WORD(composite));
  font->SetTrueTypeFile(bytes);
  std::string ps;
  ASSERT_TRUE(Define(*font, &ps));
  AddType42Char(pdev(), font->get(), composite, composite, FALSE, rec_, FALSE);
  const std::string added = Take();
  EXPECT_EQ(added.find("AddGlyf"), std::string::npos) << added;
  EXPECT_NE(added.find("AddChar"), std::string::npos) << added;
  // The glyph counts as sent although it has no data: its code is defined and shows nothing.
  EXPECT_TRUE(IsGlyphDownloaded(rec_, composite));
  // An ordinary glyph after the bad one shows that the record can still take characters.
  const ULONG plain = ULONG(font->GlyphOf(U'A'));
  AddType42Char(pdev(), font->get(), plain, plain, FALSE, rec_, FALSE);
  EXPECT_NE(Take().find("AddChar"), std::string::npos);
}

// A Type 42 sub-font of a real face rendered against FreeType's bitmaps; a
// composite glyph brings its components along.
TEST_F(Type42, GlyphsRenderAsFreeTypeDraws) {
  const LONG em = 300;
  std::optional<Font> font = OpenFont(em);
  ASSERT_TRUE(font);
  FONTOBJ* pfo = font->get();
  WritePsResource(pdev(), 1);
  std::string job = "%!PS\n" + Take();
  std::string ps;
  ASSERT_TRUE(Define(*font, &ps));
  job += ps;
  std::map<char32_t, std::pair<WORD, ULONG>> codes;
  const std::u32string text = U"Ag@\u00C4";
  for (char32_t ch : text) {
    const ULONG index = ULONG(font->GlyphOf(ch));
    // The code is read first, because AddType42Char moves wNextCode on.
    codes[ch] = {WORD(SubFontCodeByte(rec_->wNextCode)), index};
    AddType42Char(pdev(), pfo, index, index, FALSE, rec_, FALSE);
    EXPECT_TRUE(IsGlyphDownloaded(rec_, index));
  }
  // The glyphs went into the sub-font, whose name has the suffix _000, and the trailer and
  // findfont must both use that name.
  WriteType42Trailer(pdev(), "T42Test_000");
  job += Take();
  job += "/T42Test_000 findfont " + std::to_string(em) + " scalefont setfont\n";
  std::vector<std::pair<HGLYPH, std::string>> shown;
  for (char32_t ch : text) shown.push_back({codes[ch].second, Hex(codes[ch].first)});
  EXPECT_GE(RenderRow(job, pfo, shown, 380), 0.97);
}

// The fuzz target's seed fonts are sound: each is read, and every glyph (the
// composites with their components) walks.
TEST_F(Type42, SeedFontsAreRead) {
  for (const char* name : {"short-loca-cmap4.ttf", "long-loca-cmap4.ttf", "cmap0.ttf", "cmap6.ttf", "collection.ttc"}) {
    SCOPED_TRACE(name);
    const std::vector<BYTE> file = FileBytes((std::string(QZ_SFNT_SEEDS) + "/" + name).c_str());
    ASSERT_FALSE(file.empty());
    Type42State* s = CreateType42State();
    static const WCHAR face[] = {'F', 'u', 'z', 'z', 0};
    EXPECT_TRUE(ParseTrueTypeForType42(s, file.data(), DWORD(file.size()), face));
    // A bare record on the stack that only lends the state to the calls below. The state is
    // deleted directly at the end, and the record is not freed.
    DownloadedFont font{};
    font.pType42 = s;
    EXPECT_EQ(Type42GlyphCount(s), 4);
    // No PDEV is passed: the glyph data is walked for its checks and components, and nothing is
    // written.
    for (DWORD g = 0; g < 4; ++g) EXPECT_TRUE(AddType42GlyphData(nullptr, &font, s, g)) << g;
    EXPECT_EQ(Type42AdvanceWidth(&font, 'B'), 500u);
    DeleteType42State(s);
  }
}

// The character map read alone (codes 0 to 255, looked up segment by segment) names
// the glyphs the whole map names, in the seed fonts and the machine's own faces.
TEST_F(Type42, CharacterMapAloneAgreesWithTheWholeMap) {
  std::vector<std::string> files;
  for (const char* name : {"short-loca-cmap4.ttf", "long-loca-cmap4.ttf", "cmap0.ttf", "cmap6.ttf"})
    files.push_back(std::string(QZ_SFNT_SEEDS) + "/" + name);
  for (const char* path : {kFontPath, "/usr/share/fonts/truetype/liberation/LiberationSerif-Regular.ttf",
                           "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf"})
    files.push_back(path);
  static const WCHAR face[] = {'F', 0};
  for (const std::string& path : files) {
    SCOPED_TRACE(path);
    const std::vector<BYTE> file = FileBytes(path.c_str());
    ASSERT_FALSE(file.empty());
    // Two states for the same bytes, one filled by the full parse and one by the short one, so
    // that neither can borrow results from the other.
    Type42State* whole = CreateType42State();
    Type42State* alone = CreateType42State();
    ASSERT_TRUE(ParseTrueTypeForType42(whole, file.data(), DWORD(file.size()), face));
    ASSERT_TRUE(ParseCharacterMapForType42(alone, file.data(), DWORD(file.size()), face));
    int named = 0;
    for (DWORD code = 0; code < 256; ++code) {
      EXPECT_EQ(Type42CodeGlyph(alone, code), Type42CodeGlyph(whole, code)) << code;
      // Counts the codes that have a glyph. Without it two maps that both answer 0 throughout
      // would pass as equal.
      named += Type42CodeGlyph(alone, code) != 0;
    }
    EXPECT_GT(named, 0);
    DeleteType42State(whole);
    DeleteType42State(alone);
  }
}

// ---------------------------------------------------------------- whole faces (font management)
constexpr char kMonoPath[] = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

std::optional<Font> OpenFontFile(const char* path, LONG emPixels) {
  qz::engine::FontRealization rz;
  rz.xform = qz::engine::EmTransform(emPixels, 2048);
  return Font::FromFile({path, 0}, rz);
}

// DOWNLOADFACE's input: a 32-bit word, then the handles of codes 0 to 255.
std::vector<BYTE> FaceInput(const std::vector<HGLYPH>& handles) {
  // The handle of code c is at byte 4 + 4 * c, so that of A (0x41) is at byte 264. Codes beyond
  // the given handles keep 0, the missing glyph.
  std::vector<BYTE> in(kFaceGlyphListBytes, 0);
  in[0] = 1;
  for (size_t c = 0; c < handles.size() && c < 256; ++c) {
    const DWORD hg = DWORD(handles[c]);
    std::memcpy(in.data() + 4 + 4 * c, &hg, 4);
  }
  return in;
}

class FaceManagement : public FontDownload {
 protected:
  void SetUp() override {
    FontDownload::SetUp();
    pdev()->dwJobFlags &= ~0x3000000u;
  }
  void TearDown() override {
    // Storing a face with mode 515 leaves a record on the PDEV for mode 516 to read. It outlives
    // the call, so it is freed here, and the pointer is cleared before the base teardown runs.
    DrvHeapFree(pdev()->fonts.pSoftFontFaceRecord);
    pdev()->fonts.pSoftFontFaceRecord = nullptr;
    FontDownload::TearDown();
  }
  void SetFormat(INT32 fmt) {
    // Both offsets count from the same start, so their difference is the place of the printer
    // block inside pSettings.
    const size_t printer = pdev()->dwPrinterBlockOffset - pdev()->dwSettingsOffset;
    std::memcpy(pdev()->pSettings + printer + offsetof(PrinterSettingsBlock, iDownloadFontFmt), &fmt, 4);
  }
  template <typename T>
  T Session(size_t field) {
    // Copied byte by byte, because the block need not be aligned for T; T must be a type that can
    // be copied that way.
    T v;
    std::memcpy(&v, pdev()->pSettings + instance_.get()->dwOffsetSS + field, sizeof v);
    return v;
  }
  ULONG Manage(FONTOBJ* pfo, ULONG mode, ULONG cjIn, void* in, ULONG cjOut, void* out) {
    return PsFontManagement(surface(), pfo, mode, cjIn, in, cjOut, out);
  }
};

// The face goes out whole, in each outline form, under the name GETFACENAME gives;
// PostScript that selects it by that name shows text as FreeType draws it. Codes
// are named after the Latin encoding: the Euro at 128; a code the encoding has no
// name for (0x81) is left out of the Type 1 form, whose .notdef stays glyph 0, and
// shows the given glyph in the Type 42 form.
TEST_F(FaceManagement, DownloadedFaceShowsTextUnderItsName) {
  const LONG em = 300;
  // Setting 0 sends the face as Type 1 and 2 as Type 42, as the check of FontType below confirms.
  for (INT32 fmt : {0, 2}) {
    SCOPED_TRACE(fmt);
    std::optional<Font> font = OpenFont(em);
    ASSERT_TRUE(font);
    FONTOBJ* pfo = font->get();
    SetFormat(fmt);
    pdev()->dwJobFlags &= ~0x3000000u;
    // Put back to 0 in each round, so the 1 expected below must come from this round's download.
    pdev()->wrapper.fInjectionMark = 0;
    ClearDownloadState(pdev());
    Take();
    // The face's text opens with the procedure set's dictionary, so the set has to stand in front
    // of it in the job.
    WritePsResource(pdev(), 1);
    std::string job = "%!PS\n" + Take();

    char face[80];
    ASSERT_EQ(Manage(pfo, GETFACENAME, 0, nullptr, sizeof face, face), 1u);
    EXPECT_STREQ(face, "DejaVu_Sans");
    std::vector<HGLYPH> handles(256, 0);
    for (int c = 32; c < 127; ++c) handles[size_t(c)] = font->GlyphOf(char32_t(c));
    handles[0xE9] = font->GlyphOf(U'\u00E9');
    handles[0x80] = font->GlyphOf(U'\u20AC');
    handles[0x81] = font->GlyphOf(U'X');
    std::vector<BYTE> in = FaceInput(handles);
    ASSERT_EQ(Manage(pfo, DOWNLOADFACE, ULONG(in.size()), in.data(), 0, nullptr), 1u);
    const std::string ps = Take();
    EXPECT_EQ(ps.rfind("QJX_PS_97 begin\n", 0), 0u) << ps.substr(0, 80);
    EXPECT_NE(ps.find(fmt == 2 ? "/FontType 42 def" : "/FontType 1 def"), std::string::npos);
    EXPECT_NE(ps.find("LATENC"), std::string::npos);
    EXPECT_EQ(pdev()->wrapper.fInjectionMark, 1u);
    EXPECT_STREQ(CurrentDownloadFontName(pdev()), face);
    job += ps + "/" + face + " findfont " + std::to_string(em) + " scalefont setfont\n";
    std::vector<std::pair<HGLYPH, std::string>> shown;
    // Codes are the caller's own here, not ones the driver deals out: H is shown as <48> because
    // its handle is at place 0x48 of the list.
    for (char32_t ch : std::u32string(U"Hag")) shown.push_back({font->GlyphOf(ch), Hex(int(ch))});
    shown.push_back({font->GlyphOf(U'\u00E9'), "E9"});
    shown.push_back({font->GlyphOf(U'\u20AC'), "80"});
    // The one place where the two forms differ: Type 42 shows the X given for 0x81, and Type 1
    // falls back to .notdef.
    shown.push_back({fmt == 2 ? font->GlyphOf(U'X') : 0, "81"});
    EXPECT_GE(RenderRow(job, pfo, shown, 260), 0.97);
  }
}

// A face whose glyph 0 cannot be read (its contour count far past its data) still
// goes out whole in each outline form: with a .notdef, empty, that the printer takes,
// and its text shows as FreeType draws it.
TEST_F(FaceManagement, AFaceWhoseGlyphZeroCannotBeReadGoesOutWithAnEmptyNotdef) {
  std::vector<BYTE> bytes = FileBytes(kFontPath);
  const size_t glyf = TableEntry(bytes, "glyf"), loca = TableEntry(bytes, "loca"), head = TableEntry(bytes, "head");
  ASSERT_TRUE(glyf && loca && head);
  const bool longLoca = Be16(bytes, Be32(bytes, head + 8) + 50) == 1;
  const size_t locaAt = Be32(bytes, loca + 8);
  // Glyph 0's data runs from the first loca entry to the second; equal entries would mean that it
  // has none and nothing could be damaged.
  const DWORD first = longLoca ? Be32(bytes, locaAt) : DWORD(Be16(bytes, locaAt)) * 2,
              next = longLoca ? Be32(bytes, locaAt + 4) : DWORD(Be16(bytes, locaAt + 2)) * 2;
  ASSERT_GT(next, first) << "the test needs glyph 0 to have data";
  // The glyph's first word is its contour count. 0x7FFF is positive, so the glyph still passes for
  // a simple one, but its 32767 contours cannot fit in the data.
  Put16(bytes, Be32(bytes, glyf + 8) + first, 0x7FFF);
  // Written to disk so that the engine opens the damaged face itself. SetTrueTypeFile, used for
  // the malformed fonts above, would change only the bytes handed to the driver.
  const std::string path = ::testing::TempDir() + "damaged-notdef.ttf";
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
  }
  const LONG em = 300;
  for (INT32 fmt : {0, 2}) {
    SCOPED_TRACE(fmt);
    qz::engine::FontRealization rz;
    rz.xform = qz::engine::EmTransform(em, 2048);
    std::optional<Font> font = Font::FromFile({path, 0}, rz);
    ASSERT_TRUE(font);
    FONTOBJ* pfo = font->get();
    HGLYPH zero = 0;
    void* glyph = nullptr;
    ASSERT_EQ(FONTOBJ_cGetGlyphs(pfo, FO_PATHOBJ, 1, &zero, &glyph), 1u);
    {
      // Glyph 0 cannot be read: the engine hands it out empty, of its stated advance.
      PATHOBJ* ppo = static_cast<GLYPHDATA*>(glyph)->gdf.ppo;
      ASSERT_NE(ppo, nullptr);
      // The enumeration has to be started before the first bEnum. A first piece with no points
      // shows that the path is empty.
      PATHOBJ_vEnumStart(ppo);
      PATHDATA pd{};
      PATHOBJ_bEnum(ppo, &pd);
      ASSERT_EQ(pd.count, 0u) << "glyph 0 has no outline";
      EXPECT_GT(static_cast<GLYPHDATA*>(glyph)->fxD, 0) << "the advance hmtx states";
    }
    SetFormat(fmt);
    pdev()->dwJobFlags &= ~0x3000000u;
    ClearDownloadState(pdev());
    Take();
    WritePsResource(pdev(), 1);
    std::string job = "%!PS\n" + Take();
    char face[80];
    ASSERT_EQ(Manage(pfo, GETFACENAME, 0, nullptr, sizeof face, face), 1u);
    std::vector<HGLYPH> handles(256, 0);
    for (int c = 32; c < 127; ++c) handles[size_t(c)] = font->GlyphOf(char32_t(c));
    std::vector<BYTE> in = FaceInput(handles);
    ASSERT_EQ(Manage(pfo, DOWNLOADFACE, ULONG(in.size()), in.data(), 0, nullptr), 1u);
    const std::string ps = Take();
    if (fmt == 0) EXPECT_NE(ps.find("/FontType 1 def"), std::string::npos);
    job += ps + "/" + face + " findfont " + std::to_string(em) + " scalefont setfont\n";
    std::vector<std::pair<HGLYPH, std::string>> shown;
    // Only sound glyphs are shown: the test is that a broken glyph 0 does not spoil the rest of
    // the face.
    for (char32_t ch : std::u32string(U"Hag")) shown.push_back({font->GlyphOf(ch), Hex(int(ch))});
    EXPECT_GE(RenderRow(job, pfo, shown, 260), 0.97);
  }
}

// GETFACENAME of a TrueType face: the plain download name with the simulation
// letters, cut to the caller's buffer with its NUL; a face without metrics and a
// buffer of no bytes are refused.
TEST_F(FaceManagement, FaceNames) {
  // "DejaVu_Sans" has 11 letters, so 12 bytes just hold it with its NUL, 11 bytes cut off the last
  // letter, and 1 byte has room for the NUL alone.
  const struct {
    FLONG sims;
    ULONG cjOut;
    const char* expected;
  } cases[] = {
      {0, 80, "DejaVu_Sans"},
      {FO_SIM_BOLD | FO_SIM_ITALIC, 80, "DejaVu_Sansib"},
      {FO_SIM_BOLD, 80, "DejaVu_Sansb"},
      {0, 12, "DejaVu_Sans"},
      {0, 11, "DejaVu_San"},
      {0, 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    std::optional<Font> font = OpenFont(50);
    ASSERT_TRUE(font);
    // The simulation bits are set on the regular face by hand, so no bold or italic font file is
    // needed; the name takes its letters from these bits.
    font->get()->flFontType |= c.sims;
    char out[96];
    std::memset(out, '#', sizeof out);
    ASSERT_EQ(Manage(font->get(), GETFACENAME, 0, nullptr, c.cjOut, out), 1u);
    EXPECT_STREQ(out, c.expected);
    EXPECT_EQ(out[c.cjOut], '#');  // nothing past the caller's buffer
  }
  std::optional<Font> font = OpenFont(50);
  char out[8];
  // Cleared first, so an error left by an earlier call cannot pass for the one expected here. The
  // other refusals do the same.
  SetLastError(0);
  EXPECT_EQ(Manage(font->get(), GETFACENAME, 0, nullptr, 0, out), 0u);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  Font bare;  // no metrics
  SetLastError(0);
  EXPECT_EQ(Manage(bare.get(), GETFACENAME, 0, nullptr, sizeof out, out), 0u);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_DATA));
}

// DOWNLOADFACE's input is a full glyph list or nothing (then the face's own
// character map); other sizes and a face without metrics get nothing written. The
// recorder's PDEV checks the request the same way and writes nothing: its journal
// keeps the download for the player.
TEST_F(FaceManagement, DownloadFaceInputs) {
  std::optional<Font> font = OpenFont(50);
  ASSERT_TRUE(font);
  FONTOBJ* pfo = font->get();
  std::vector<BYTE> in = FaceInput({});
  Take();
  // A wrong size is refused even with a good pointer, the right size is refused with a null one,
  // and the recorder turns down a bad size just as the core does.
  const struct {
    ULONG cjIn;
    void* pvIn;
    DWORD mode;
    DWORD error;
  } refused[] = {
      {1000, in.data(), kPdevModeCore, ERROR_INVALID_PARAMETER},
      {4, in.data(), kPdevModeCore, ERROR_INVALID_PARAMETER},
      {kFaceGlyphListBytes, nullptr, kPdevModeCore, ERROR_INVALID_PARAMETER},
      {1000, in.data(), kPdevModeRecorder, ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.cjIn);
    pdev()->iPdevMode = c.mode;
    SetLastError(0);
    EXPECT_EQ(Manage(pfo, DOWNLOADFACE, c.cjIn, c.pvIn, 0, nullptr), 0u);
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_EQ(Take(), "");
  }
  Font bare;
  // Both modes must notice the missing metrics. The recorder cannot leave it to the player, since
  // the application gets its answer now.
  for (DWORD mode : {kPdevModeRecorder, kPdevModeCore}) {
    pdev()->iPdevMode = mode;
    SetLastError(0);
    EXPECT_EQ(Manage(bare.get(), DOWNLOADFACE, 0, nullptr, 0, nullptr), 0u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_DATA));
    EXPECT_EQ(Take().find("definefont"), std::string::npos);
  }
  pdev()->iPdevMode = kPdevModeRecorder;
  // A good request is answered with success although nothing is written in this mode.
  EXPECT_EQ(Manage(pfo, DOWNLOADFACE, kFaceGlyphListBytes, in.data(), 0, nullptr), 1u);
  EXPECT_EQ(Take(), "");
  pdev()->iPdevMode = kPdevModeCore;

  // No list: the character map's glyphs, named after their codes.
  SetFormat(0);
  ASSERT_EQ(Manage(pfo, DOWNLOADFACE, 0, nullptr, 0, nullptr), 1u);
  const std::string plain = EexecPlain(Take());
  // Code 0x92 has to arrive as quoteright and 0xE9 as eacute, so the names follow the ANSI code
  // page beyond plain ASCII.
  for (const char* glyph : {"/A ", "/eacute ", "/quoteright "})
    EXPECT_NE(plain.find(glyph), std::string::npos) << glyph;
  EXPECT_NE(plain.find("definefont"), std::string::npos);
  EXPECT_EQ(plain.find("/.notdef", plain.find("/.notdef") + 1), std::string::npos);  // one .notdef
  // An EPS file's face goes into the EPS procedure set's dictionary (the job's
  // destination 1, EPS output).
  const INT32 eps = 1;
  std::memcpy(pdev()->pSettings + offsetof(DocumentSettingsBlock, iOutputDestination), &eps, 4);
  ASSERT_EQ(Manage(pfo, DOWNLOADFACE, 0, nullptr, 0, nullptr), 1u);
  EXPECT_EQ(Take().rfind("QJX_EPS_97 begin\n", 0), 0u);
  HGLYPH list[kFaceGlyphListCount];
  FaceGlyphsByCharacterMap(pfo, list);
  EXPECT_EQ(list[0x41], font->GlyphOf(U'A'));
  // 0x92 is no printable character in Latin-1 and reaches U+2019 only through the code page. 0x81
  // has no character there and gets glyph 0.
  EXPECT_EQ(list[0x92], font->GlyphOf(U'\u2019'));  // through the ANSI code page
  EXPECT_EQ(list[0x81], 0u);
}

// Mode 515 stores the face: the soft-font settings, the download and the record
// mode 516 hands out; mode 517 names a stored face. Short inputs and outputs are
// refused without reading or writing past them.
ULONG MetricsPairCount(const std::vector<BYTE>& record, DWORD metricsOffset) {
  // Offsets in the record count from behind its first 8 bytes, hence the 8. The metrics are copied
  // out because they may lie unaligned.
  IFIMETRICS ifi;
  std::memcpy(&ifi, record.data() + 8 + metricsOffset, sizeof ifi);
  return ifi.cKerningPairs;
}

TEST_F(FaceManagement, SoftFontStoreRoundTrip) {
  for (const char* path : {kFontPath, kMonoPath}) {
    SCOPED_TRACE(path);
    std::optional<Font> font = OpenFontFile(path, 50);
    ASSERT_TRUE(font);
    FONTOBJ* pfo = font->get();
    const IFIMETRICS* ifi = FONTOBJ_pifi(pfo);
    SetFormat(0);
    Take();
    // The size answered here is what mode 516 will need for its buffer; the record is built now
    // and handed out later.
    DWORD dest = 7, size = 0;
    ASSERT_EQ(Manage(pfo, 515, sizeof dest, &dest, sizeof size, &size), 1u);
    const std::string ps = Take();
    EXPECT_EQ(ps.rfind("QJX_PS_97 begin\n", 0), 0u);
    EXPECT_NE(EexecPlain(ps).find("definefont"), std::string::npos);
    EXPECT_EQ(Session<INT32>(offsetof(SessionSettingsBlock, iSoftFontDest)), 7);
    // The soft-font number is 0 while the face is being stored and 1 once mode 517 names it, as
    // checked at the end of the loop.
    EXPECT_EQ(Session<INT32>(offsetof(SessionSettingsBlock, iSoftFontID)), 0);
    char face[80];
    ASSERT_EQ(Manage(pfo, GETFACENAME, 0, nullptr, sizeof face, face), 1u);
    const auto stored = Session<std::array<char, 80>>(offsetof(SessionSettingsBlock, szFontName));
    EXPECT_STREQ(stored.data(), face);

    // The 16 spare bytes and the fill value show whether anything is written past the record, or
    // at all when the buffer is one byte short.
    std::vector<BYTE> record(size + 16, 0xEE);
    EXPECT_EQ(Manage(pfo, 516, 0, nullptr, size - 1, record.data()), 0u);
    EXPECT_EQ(record[0], 0xEE);
    ASSERT_EQ(Manage(pfo, 516, 0, nullptr, ULONG(record.size()), record.data()), size);
    EXPECT_EQ(record[size], 0xEE);
    auto u32 = [&](size_t at) {
      DWORD v;
      std::memcpy(&v, record.data() + at, 4);
      return v;
    };
    EXPECT_EQ(u32(0), 0xE1110235u);
    EXPECT_EQ(u32(4), size);
    // The first two words, 8 bytes, are not part of the size in the third. The offsets read below
    // count from byte 8 as well.
    EXPECT_EQ(u32(8), size - 8);
    EXPECT_EQ(u32(12), 1u);
    EXPECT_EQ(u32(20), (ifi->jWinPitchAndFamily & 1) ? 8u : 0u);
    // Compares the pointers, not the text; this works because the loop takes its paths from these
    // same two arrays.
    EXPECT_EQ(u32(20) != 0, path == kMonoPath);
    // The name is 120 bytes behind the first 8, so it is read at 128.
    EXPECT_EQ(u32(36), 120u);
    EXPECT_STREQ(reinterpret_cast<const char*>(record.data() + 128), face);
    // The kerning pairs of the face's kern table, by the codes the face is downloaded
    // with, as FreeType reads the same table; the monospaced face has none.
    const DWORD pairs = u32(40);
    EXPECT_EQ(pairs != 0, path == kFontPath);
    EXPECT_EQ(MetricsPairCount(record, u32(52)), pairs);
    if (pairs != 0) {
      HGLYPH list[kFaceGlyphListCount];
      FaceGlyphsByCharacterMap(pfo, list);
      FT_Library ft = nullptr;
      FT_Face face = nullptr;
      ASSERT_EQ(FT_Init_FreeType(&ft), 0);
      ASSERT_EQ(FT_New_Face(ft, path, 0, &face), 0);
      const size_t at = 8 + u32(44);
      // The pairs, 6 bytes each, and the closing one must end before the glyph table starts.
      ASSERT_LE(at + 6 * (pairs + 1), size_t(u32(48)) + 8);
      int seen = 0;
      FD_KERNINGPAIR previous{};
      for (DWORD i = 0; i < pairs; ++i) {
        FD_KERNINGPAIR p;
        std::memcpy(&p, record.data() + at + 6 * i, sizeof p);
        ASSERT_LT(p.wcFirst, 256);
        ASSERT_LT(p.wcSecond, 256);
        // Strictly rising by first and then second code, which also rules out a pair listed twice.
        EXPECT_TRUE(i == 0 || previous.wcFirst < p.wcFirst ||
                    (previous.wcFirst == p.wcFirst && previous.wcSecond < p.wcSecond)) << i;
        previous = p;
        FT_Vector k{};
        // The record's pairs hold character codes, so they go through the face's code list to
        // glyph indices first. Unscaled kerning is in font units, the unit of fwdKern.
        ASSERT_EQ(FT_Get_Kerning(face, FT_UInt(list[p.wcFirst]), FT_UInt(list[p.wcSecond]), FT_KERNING_UNSCALED, &k), 0);
        EXPECT_EQ(k.x, p.fwdKern) << int(p.wcFirst) << " " << int(p.wcSecond);
        seen += p.wcFirst == 'A' && p.wcSecond == 'V';
      }
      EXPECT_EQ(seen, 1) << "the face kerns A and V";
      FD_KERNINGPAIR end;
      std::memcpy(&end, record.data() + at + 6 * pairs, sizeof end);
      EXPECT_EQ(end.wcFirst | end.wcSecond | end.fwdKern, 0) << "the pairs end with zeros";
      FT_Done_Face(face);
      FT_Done_FreeType(ft);
    }
    const ULONG total = FONTOBJ_cGetAllGlyphHandles(pfo, nullptr);
    std::vector<HGLYPH> all(total);
    FONTOBJ_cGetAllGlyphHandles(pfo, all.data());
    WORD count;
    std::memcpy(&count, record.data() + 60, 2);
    // The table stops at 256 glyphs, however many the face has.
    ASSERT_EQ(count, std::min<ULONG>(total, 256));
    const size_t table = 8 + u32(48);
    ASSERT_LE(table + 2 * count, size);
    for (WORD i = 0; i < count; ++i) {
      WORD hg;
      std::memcpy(&hg, record.data() + table + 2 * i, 2);
      ASSERT_EQ(hg, all[i]) << i;
    }
    const size_t metrics = 8 + u32(52);
    // The metrics are the last part, so the record must end exactly where they do.
    ASSERT_EQ(metrics + ifi->cjThis, size_t(size));
    IFIMETRICS copy;
    std::memcpy(&copy, record.data() + metrics, sizeof copy);
    EXPECT_EQ(copy.fwdUnitsPerEm, ifi->fwdUnitsPerEm);
    EXPECT_EQ(copy.dpwszFaceName, ifi->dpwszFaceName);
    // Some fields are cleared in the stored copy, while the units per em and the name's offset
    // stay as in the face.
    EXPECT_EQ(copy.fwdTypoLineGap, 0);
    EXPECT_EQ(copy.fwdSuperscriptXSize, 0);
    EXPECT_EQ(copy.dpFontSim, 0);

    DWORD where = 3;
    ASSERT_EQ(Manage(pfo, 517, sizeof where, &where, 0, nullptr), 1u);
    EXPECT_EQ(Session<INT32>(offsetof(SessionSettingsBlock, iSoftFontDest)), 3);
    EXPECT_EQ(Session<INT32>(offsetof(SessionSettingsBlock, iSoftFontID)), 1);
  }

  std::optional<Font> font = OpenFont(50);
  FONTOBJ* pfo = font->get();
  qz::engine::Font device = qz::engine::Font::Device(1, XFORML{1, 0, 0, 1, 0, 0});
  DWORD word = 1, out = 0;
  // Each row breaks one condition and keeps the others good. A short output must be refused before
  // anything is downloaded, which the empty Take below checks.
  const struct {
    const char* what;
    FONTOBJ* pfo;
    ULONG mode, cjIn;
    void* in;
    ULONG cjOut;
    void* pvOut;
  } refused[] = {
      {"515 without input", pfo, 515, 0, nullptr, 4, &out},
      {"515 short input", pfo, 515, 2, &word, 4, &out},
      {"515 short output", pfo, 515, 4, &word, 2, &out},
      {"515 no output", pfo, 515, 4, &word, 4, nullptr},
      {"515 device font", device.get(), 515, 4, &word, 4, &out},
      {"516 device font", device.get(), 516, 0, nullptr, 4, &out},
      {"517 short input", pfo, 517, 2, &word, 0, nullptr},
      {"517 device font", device.get(), 517, 4, &word, 0, nullptr},
  };
  Take();
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    SetLastError(0);
    EXPECT_EQ(Manage(c.pfo, c.mode, c.cjIn, c.in, c.cjOut, c.pvOut), 0u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(Take(), "");
  }
}

// The model's font-management lists play around a stored face: 0 before its
// download and 5 after it, 6 when a stored face is named; the soft-font settings
// are in place when they play.
TEST_F(FaceManagement, ModelFontCommandsPlayAroundTheStore) {
  // The fourth number is the length of the text and has to match it: 8 for "%before " with its
  // blank, 7 for "%after ".
  static const TextRecord before{0, "%before ", 0, 8, 0}, after{0, "%after ", 0, 7, 0}, naming{0, "%naming ", 0, 8, 0},
      space{0, " ", 0, 1, 0}, newline{0, "\n", 0, 1, 0};
  // These steps read the session block when a list plays, so the numbers in the output show
  // whether the settings were already in place.
  static const SettingStep destination{nullptr, CLK_SessionBlock, INT32(offsetof(SessionSettingsBlock, iSoftFontDest)),
                                       0};
  static const SettingStep id{nullptr, CLK_SessionBlock, INT32(offsetof(SessionSettingsBlock, iSoftFontID)), 0};
  static const SettingStep name{nullptr, CLK_SessionBlock, INT32(offsetof(SessionSettingsBlock, szFontName)), 80};
  static const CommandSequence list0[] = {{CMD_Literal, 0, &before}, {CMD_Number, 0, &id}, {CMD_Literal, 0, &space},
                                          {CMD_Number, 0, &destination},    {CMD_Literal, 0, &newline}, {CMD_End, 0, nullptr}};
  static const CommandSequence list5[] = {{CMD_Literal, 0, &after}, {CMD_String, 0, &name}, {CMD_Literal, 0, &newline},
                                          {CMD_End, 0, nullptr}};
  static const CommandSequence list6[] = {{CMD_Literal, 0, &naming}, {CMD_Number, 0, &id}, {CMD_Literal, 0, &space},
                                          {CMD_Number, 0, &destination},    {CMD_Literal, 0, &newline}, {CMD_End, 0, nullptr}};
  // The place in the array is the list's number: 0, 5 and 6 are filled, and a null entry has no
  // commands.
  static const FontManagementCommandBlock block{{}, {list0, nullptr, nullptr, nullptr, nullptr, list5, list6}};
  static const FontManagementRecord record{{}, &block};
  static const FontManagementRecord* holder = &record;
  instance_.OverrideItem(MI_FontManagement, &holder);

  std::optional<Font> font = OpenFont(50);
  ASSERT_TRUE(font);
  SetFormat(0);
  Take();
  DWORD dest = 9, size = 0;
  ASSERT_EQ(Manage(font->get(), 515, sizeof dest, &dest, sizeof size, &size), 1u);
  const std::string stored = Take();
  const size_t download = stored.find("QJX_PS_97 begin\n");
  ASSERT_NE(download, std::string::npos);
  // Searching backwards from the download and expecting 0 proves two things: the list comes before
  // the face, and nothing comes before the list. 0 is the soft-font number and 9 the destination.
  EXPECT_EQ(stored.rfind("%before 0 9\n", download), 0u) << stored.substr(0, 200);
  const size_t afterAt = stored.find("%after ", download);
  ASSERT_NE(afterAt, std::string::npos);
  EXPECT_NE(stored.find("DejaVu_Sans", afterAt), std::string::npos) << stored.substr(afterAt);
  DWORD where = 4;
  ASSERT_EQ(Manage(font->get(), 517, sizeof where, &where, 0, nullptr), 1u);
  // Compared as a whole: naming a stored face plays its list and sends no font again.
  EXPECT_EQ(Take(), "%naming 1 4\n");
}

// ---------------------------------------------------------------- the driver
TEST_F(FontDownload, CompositeBoundaries) {
  Font font;
  ASSERT_TRUE(font.SetMetrics(Metrics(u"Count", 1000)));
  // 250 glyphs fill one sub-font exactly and need no code table; 256 already make a composite
  // font.
  for (ULONG count : {250u, 256u}) {
    DownloadedFont f;
    ASSERT_TRUE(InitDownloadedFont(&f, font.get(), count, 0, nullptr, FALSE));
    EXPECT_EQ(IsCompositeFont(&f), count == 256);
    EXPECT_EQ(f.pCodeTable != nullptr, count > 250);
    if (count == 256) {
      WORD code = 0;
      // The loop takes numbers 0 to 250. The last starts the second sub-font, so it gets the same
      // code byte as number 0.
      for (ULONG g = 0; g < 251; ++g) code = NextSubFontCode(&f, g);
      EXPECT_EQ(code, SubFontCodeByte(0));  // the 251st glyph: sub-font 1, its first code
      EXPECT_EQ(f.wNextCode / kSubFontGlyphs, 1u);
      // The table keeps the running number, 250, and not the code byte; sub-font and byte both
      // follow from it.
      EXPECT_EQ(f.pCodeTable[250], 250);
      EXPECT_EQ(f.pCodeTable[251], kNoSubFontCode);
    }
    // This record was set up on the stack and not added to the PDEV's state, so the teardown does
    // not reach it.
    FreeDownloadedFont(&f);
  }
}

// A composite font of more than 600 distinct glyphs in each outline form and as
// bitmaps, rendered against FreeType; a second run with one new glyph reopens its
// sub-font and sends that glyph alone.
TEST_F(FontDownload, CompositeFontRendersAsFreeTypeDraws) {
  const LONG em = 300;
  const size_t kPrinterBlock = pdev()->dwPrinterBlockOffset - pdev()->dwSettingsOffset;
  // 0 and 2 are the two outline forms. -1 is this test's own sign for bitmaps: the setting is left
  // at 0 and the outline argument is passed as FALSE.
  for (INT32 fmt : {0, 2, -1}) {
    SCOPED_TRACE(fmt);
    std::optional<Font> font = OpenFont(em);
    ASSERT_TRUE(font);
    FONTOBJ* pfo = font->get();
    const INT32 setting = fmt < 0 ? 0 : fmt;
    std::memcpy(pdev()->pSettings + kPrinterBlock + offsetof(PrinterSettingsBlock, iDownloadFontFmt), &setting, 4);
    pdev()->dwJobFlags &= ~0x3000000u;
    ClearDownloadState(pdev());
    Take();
    WritePsResource(pdev(), 1);
    std::string job = "%!PS\n" + Take();
    // Distinct glyphs in order: A, g, then filler indices, with @ as the 601st
    // (number 600) and Q in the second run as the 602nd.
    const HGLYPH a = font->GlyphOf(U'A'), g = font->GlyphOf(U'g'), at = font->GlyphOf(U'@'), q = font->GlyphOf(U'Q');
    // The second A is a repeat and takes no number. 601 entries are therefore 600 distinct glyphs,
    // numbers 0 to 599, and @ gets 600, which is place 100 of sub-font 600 / 250 = 2.
    std::vector<HGLYPH> run = {a, g, a};
    // The four glyphs shown later are kept out of the filler, or they would get a number too early
    // and the codes expected below would be wrong.
    for (HGLYPH h = 3; run.size() < 601; ++h)
      if (h != a && h != g && h != at && h != q) run.push_back(h);
    run.push_back(at);
    BOOL trailer = FALSE;
    ASSERT_TRUE(DownloadFontGlyphs(pdev(), pfo, run.data(), ULONG(run.size()), fmt >= 0, &trailer));
    EXPECT_TRUE(trailer);
    const std::string first = Take();
    const std::string name = CurrentDownloadFontName(pdev());
    ASSERT_FALSE(name.empty());
    EXPECT_NE(first.find("/FMapType 3 def"), std::string::npos);
    for (int sub = 1; sub <= 2; ++sub)
      EXPECT_NE(first.find("FDepVector " + std::to_string(sub) + " /" + name + "_00" + std::to_string(sub)), std::string::npos);
    if (fmt == 0) {
      EXPECT_NE(first.find("/FontType 1 def"), std::string::npos);
    }
    if (fmt == 2) {
      EXPECT_NE(first.find("/FontType 42 def"), std::string::npos);
    }
    job += first;
    // The second run: one new glyph, in sub-font 2.
    const HGLYPH more[] = {a, q};
    // A went out with the first run, so Q is the one glyph to send, as number 601 in the same
    // sub-font as @.
    ASSERT_TRUE(DownloadFontGlyphs(pdev(), pfo, more, 2, fmt >= 0, &trailer));
    const std::string second = Take();
    // The composite font is not defined again; adding to the sub-font is enough for the parent to
    // show the new glyph.
    EXPECT_EQ(second.find("FMapType"), std::string::npos);
    if (fmt == 0) {
      EXPECT_NE(second.find("currentfile eexec"), std::string::npos);
      const std::string plain = EexecPlain(second);
      EXPECT_EQ(plain.find("definefont"), std::string::npos);
      EXPECT_EQ(CountCharstrings(plain), 1u);
    }
    job += second;
    job += "/" + name + " findfont " + std::to_string(em) + " scalefont setfont\n";
    // (glyph, sub-font, code)
    const struct {
      HGLYPH hg;
      int sub, code;
    } shown[] = {{a, 0, SubFontCodeByte(0)}, {g, 0, SubFontCodeByte(1)}, {at, 2, SubFontCodeByte(600)}, {q, 2, SubFontCodeByte(601)}};
    std::vector<std::pair<HGLYPH, std::string>> row;
    // FF is the escape of this mapping type: the byte after it selects the sub-font and the next
    // one is the code, so @ is FF, 02 and its code byte.
    for (const auto& sh : shown) row.push_back({sh.hg, "FF" + Hex(sh.sub) + Hex(sh.code)});
    // Bitmaps are FreeType's own pixels and must match almost exactly, while outlines are filled
    // by Ghostscript and may differ along their edges.
    EXPECT_GE(RenderRow(job, pfo, row, 380), fmt < 0 ? 0.99 : 0.97);
  }
}

}  // namespace
