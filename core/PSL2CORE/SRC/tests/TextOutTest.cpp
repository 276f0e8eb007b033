// Text output: the show forms of downloaded fonts, the printer fonts that stand in
// for TrueType faces (by the substitution table and by scoring), their encoding
// vectors, the rectangles, the colours and the font memory account; and text
// rendered by Ghostscript where the positions say.
#include <qz/engine.h>

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "CoreSeams.h"
#include "DeviceFonts.h"
#include "DeviceTables.h"
#include "DscComments.h"
#include "FontDownload.h"
#include "GhostscriptRun.h"
#include "PaintTestSupport.h"
#include "PsFuncTable.h"
#include "PsResources.h"
#include "TextOut.h"
#include "TextState.h"
#include "SettingAccessors.h"
#include "DrvHeap.h"
#include "mdlib/SettingsBlocks.h"

namespace gs = qz::test::gs;
using qz::engine::Font;
using qz::engine::String;

namespace {

size_t Count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

// A face of the machine at `em` device pixels; a copy of its metrics under another
// face name when `face` is given (as a document's Arial would arrive).
Font FaceAt(const char16_t* family, LONG em, const char16_t* face = nullptr, FLONG sims = 0) {
  auto ref = qz::engine::FindFontFile(family);
  EXPECT_TRUE(ref.has_value());
  qz::engine::FontRealization rz;
  rz.xform = qz::engine::EmTransform(em, 2048);
  rz.simulations = sims;
  rz.resolution = SIZE{600, 600};
  auto font = Font::FromFile(*ref, rz);
  EXPECT_TRUE(font.has_value());
  if (face != nullptr) {
    const IFIMETRICS* ifi = FONTOBJ_pifi(font->get());
    std::vector<BYTE> m(reinterpret_cast<const BYTE*>(ifi), reinterpret_cast<const BYTE*>(ifi) + ifi->cjThis);
    const size_t at = (m.size() + 3) & ~size_t(3);
    const std::u16string name(face);
    m.resize(at + (name.size() + 1) * 2, 0);
    std::memcpy(m.data() + at, name.c_str(), name.size() * 2);
    auto* copy = reinterpret_cast<IFIMETRICS*>(m.data());
    copy->cjThis = ULONG(m.size());
    copy->dpwszFaceName = PTRDIFF(at);
    copy->dpwszFamilyName = PTRDIFF(at);
    EXPECT_TRUE(font->SetMetrics(std::move(m)));
  }
  return std::move(*font);
}

// Glyph positions: each glyph `step` pixels right of the last.
String Positioned(const Font& font, const std::u16string& text, POINTL origin, LONG step, FLONG accel = 0) {
  std::vector<GLYPHPOS> g(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    g[i].hg = font.GlyphOf(text[i]);
    g[i].ptl = POINTL{origin.x + LONG(i) * step, origin.y};
  }
  String s(g, text);
  s.SetAccel(accel | SO_HORIZONTAL);
  return s;
}

class TextOut : public painttest::PaintFixture {
 protected:
  void SetUp() override {
    PaintFixture::SetUp();
    fonts_ = LoadLibraryW(u"QZ2PS3X.DLL");
    ASSERT_NE(fonts_, nullptr);
    instance_.get()->hFontResource = fonts_;
    PsPdev* p = pdev();
    p->wResolution = 600;
    LoadDeviceTables(p);
    p->fonts.cDeviceFonts = BuildDeviceFontTable(p);
    ASSERT_EQ(p->fonts.cDeviceFonts, 35u);
    p->fonts.cFonts = p->fonts.cDeviceFonts;
    for (DWORD** bits : {&p->fonts.pUsedFontBits, &p->fonts.pDownloadedFontBits}) {
      if (*bits == nullptr) {
        *bits = static_cast<DWORD*>(DrvHeapAlloc(8));
        std::memset(*bits, 0, 8);
        owned_.push_back(*bits);
      }
    }
    p->iPrinterMemoryBytes = 8 << 20;
    ASSERT_TRUE(LoadFontSubstitutionTable(p));
    fore_.iSolidColor = 0;
    Take();
  }
  void TearDown() override {
    PsPdev* p = pdev();
    for (DWORD* bits : owned_) {
      if (p->fonts.pUsedFontBits == bits) p->fonts.pUsedFontBits = nullptr;
      if (p->fonts.pDownloadedFontBits == bits) p->fonts.pDownloadedFontBits = nullptr;
      DrvHeapFree(bits);
    }
    FreeFontState(p);
    FreePdevDeviceTableList(p);
    FreeDscResources(p);
    ReleaseSharedDeviceTables();
    PaintFixture::TearDown();
    if (fonts_) FreeLibrary(fonts_);
  }
  BOOL Draw(const String& s, const Font& f, RECTL* extra = nullptr, RECTL* opaque = nullptr) {
    return PsTextOut(surface(), s.get(), f.get(), nullptr, extra, opaque, &fore_, opaque ? &back_ : nullptr, &org_,
                     0x0D0D);
  }
  void SetPrinterFonts(BOOL use, BOOL substitute) {
    PsSetUsePrinterFonts(pdev(), use);
    auto* doc = reinterpret_cast<DocumentSettingsBlock*>(pdev()->pSettings);
    reinterpret_cast<PrinterSettingsBlock*>(pdev()->pSettings + doc->iOffsetPS)->fSubstituteFonts = substitute;
  }

  HMODULE fonts_ = nullptr;
  std::vector<DWORD*> owned_;
  BRUSHOBJ fore_{}, back_{};
  POINTL org_{0, 0};
};

ULONG FaceNamed(PsPdev* pdev, const char* name) { return FindDeviceFontByName(pdev, name); }

}  // namespace

TEST_F(TextOut, DownloadedFontShowForms) {
  SetPrinterFonts(FALSE, FALSE);
  Font sans = FaceAt(u"DejaVu Sans", 100);
  // One glyph: the plain show, even with explicit positions.
  ASSERT_TRUE(Draw(Positioned(sans, u"A", {100, 200}, 60), sans));
  std::string out = Take();
  EXPECT_NE(out.find("%%BeginFont: "), std::string::npos) << "downloaded first";
  EXPECT_NE(out.find("MF\n"), std::string::npos);
  EXPECT_NE(out.find(")100 200 M _T\n"), std::string::npos) << out.substr(out.size() - 200);
  EXPECT_EQ(out.find("Tx"), std::string::npos);

  // Default placement: one string, one show at the first glyph.
  ASSERT_TRUE(Draw(Positioned(sans, u"AB", {100, 300}, 60, SO_FLAG_DEFAULT_PLACEMENT), sans));
  out = Take();
  EXPECT_NE(out.find(")100 300 M _T\n"), std::string::npos);
  EXPECT_EQ(out.find("Tx"), std::string::npos);

  // 70 explicit positions: advances 62 numbers a batch, then the rest and 0.
  std::u16string seventy(70, u'x');
  ASSERT_TRUE(Draw(Positioned(sans, seventy, {10, 400}, 7), sans));
  out = Take();
  const size_t list = out.find(")[");
  ASSERT_NE(list, std::string::npos) << out;
  std::string expected = ")[";
  for (int i = 0; i < 62; ++i) expected += "7 ";
  expected += "\n";
  for (int i = 0; i < 7; ++i) expected += "7 ";
  expected += "0]10 400 M Tx\n";
  EXPECT_NE(out.find(expected), std::string::npos) << out.substr(list, 300);

  // Positions that also move down: x-y pairs and Txy.
  String turned = Positioned(sans, u"ab", {10, 500}, 5);
  turned.get()->pgp[1].ptl.y = 490;
  ASSERT_TRUE(Draw(turned, sans));
  EXPECT_NE(Take().find("[5 -10 0 0]10 500 M Txy\n"), std::string::npos);

  // 200 glyphs (codes on the heap): 199 advances and the closing 0.
  std::u16string many;
  for (int i = 0; i < 200; ++i) many += char16_t(u'a' + i % 26);
  ASSERT_TRUE(Draw(Positioned(sans, many, {0, 600}, 3), sans));
  out = Take();
  EXPECT_EQ(Count(out, "3 "), 199u + 0) << "the advances";
}

TEST_F(TextOut, CompositeCodesUseBase250EscapesAndMissingGlyphsAreNotdef) {
  SetPrinterFonts(FALSE, FALSE);
  Font sans = FaceAt(u"DejaVu Sans", 100);
  // 601 glyphs downloaded, so that one of them has the sequential number 600.
  std::vector<HGLYPH> glyphs;
  for (HGLYPH g = 1; g <= 601; ++g) glyphs.push_back(g);
  ASSERT_TRUE(DownloadFontGlyphs(pdev(), sans.get(), glyphs.data(), ULONG(glyphs.size()), TRUE, nullptr));
  TextStateOf(pdev())->fOutlineForm = TRUE;
  DownloadedFont* f = FindDownloadedFont(pdev(), sans.get(), TRUE, FONTOBJ_pxoGetXform(sans.get()));
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(IsCompositeFont(f));
  HGLYPH at600 = 0;
  for (HGLYPH g : glyphs)
    if (f->pCodeTable[g] == 600) at600 = g;
  ASSERT_NE(at600, 0u);
  Take();
  TextRunState trs{};
  trs.flAccel = SO_FLAG_DEFAULT_PLACEMENT;
  // Code 600, then a glyph the font does not hold and one it has not been sent:
  // both .notdef (byte 0) in the sub-font in force, nothing read out of range.
  GLYPHPOS g[3] = {{at600, nullptr, {10, 20}}, {HGLYPH(0x7FFFFFF0), nullptr, {30, 20}}, {5000, nullptr, {50, 20}}};
  ASSERT_TRUE(ShowGlyphRun(pdev(), 3, g, sans.get(), &trs, nullptr));
  const std::string out = Take();
  // Number 600 is the 101st glyph of sub-font 2, which shows at byte 9.
  EXPECT_NE(out.find("(\\377\\002\\t\\000\\000)10 20 M _T\n"), std::string::npos) << out;
}

TEST(SubFontCodes, ThePrintableBytesComeFirstAndEachSubFontUsesEveryCodeOnce) {
  const struct {
    DWORD number;
    BYTE code;
  } cases[] = {{0, ' '}, {7, '\''}, {8, '*'}, {57, '['}, {58, ']'}, {91, '~'}, {92, '('},
               {94, '\\'}, {95, 4},    {122, 31},  {123, 127}, {249, 253}, {250, ' '}, {345, 4}};
  for (const auto& c : cases) EXPECT_EQ(SubFontCodeByte(c.number), c.code) << c.number;
  std::set<int> codes;
  for (DWORD n = 250; n < 500; ++n) {
    codes.insert(SubFontCodeByte(n));
    // The procedure set's gls shows number ÷ 250 at number mod 250 + 4.
    EXPECT_EQ(GlyphShowNumber(n) / 250, 1u);
    EXPECT_EQ(GlyphShowNumber(n) % 250 + 4, SubFontCodeByte(n));
  }
  EXPECT_EQ(codes.size(), 250u);
  EXPECT_EQ(*codes.begin(), 4);
  EXPECT_EQ(*codes.rbegin(), 253);
}

TEST_F(TextOut, ExtraRectanglesAreFilledInTheTextColour) {
  SetPrinterFonts(FALSE, FALSE);
  Font sans = FaceAt(u"DejaVu Sans", 100);
  pdev()->colour.iColourDecision = -1;  // colours as they are
  fore_.iSolidColor = 0xFFFFFFFF;  // a pattern brush: text in colour 0
  RECTL extra[4] = {{10, 10, 50, 12}, {10, 20, 50, 22}, {10, 30, 50, 32}, {0, 0, 0, 0}};
  ASSERT_TRUE(Draw(Positioned(sans, u"Hi", {10, 40}, 50), sans, extra));
  std::string out = Take();
  EXPECT_NE(out.find("0 g\n"), std::string::npos) << out.substr(0, 300);
  EXPECT_EQ(Count(out, " B\n"), 3u) << "three rectangles filled, the empty one ends the list";
}

TEST_F(TextOut, AnOpaqueRectangleIsFilledBeforeTheText) {
  SetPrinterFonts(FALSE, FALSE);
  Font sans = FaceAt(u"DejaVu Sans", 100);
  pdev()->colour.iColourDecision = -1;  // colours as they are
  RECTL opaque{0, 0, 300, 100};
  back_.iSolidColor = 0x00C0C0C0;
  fore_.iSolidColor = 0;
  ASSERT_TRUE(Draw(Positioned(sans, u"Hi", {10, 40}, 50), sans, nullptr, &opaque));
  const std::string out = Take();
  EXPECT_LT(out.find("300 100 0 0 B\n"), out.find("M Tx"));
}

TEST_F(TextOut, TheEntryGatesStopTheCallBeforeAnyOutput) {
  SetPrinterFonts(FALSE, FALSE);
  Font sans = FaceAt(u"DejaVu Sans", 100);
  // Suppressed output: TRUE with no bytes; an aborted job: FALSE.
  pdev()->dwJobFlags |= kJobFlagIgnoreDrawing;
  EXPECT_TRUE(Draw(Positioned(sans, u"Hi", {10, 40}, 50), sans));
  EXPECT_EQ(Take(), "");
  pdev()->dwJobFlags &= ~kJobFlagIgnoreDrawing;
  pdev()->dwJobFlags |= kJobFlagAborted;
  EXPECT_FALSE(Draw(Positioned(sans, u"Hi", {10, 40}, 50), sans));
  pdev()->dwJobFlags &= ~kJobFlagAborted;
  // Bad arguments.
  EXPECT_FALSE(PsTextOut(surface(), nullptr, sans.get(), nullptr, nullptr, nullptr, &fore_, nullptr, &org_, 0x0D0D));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  Font device = Font::Device(99, XFORML{0.1f, 0, 0, 0.1f, 0, 0});
  EXPECT_FALSE(Draw(Positioned(sans, u"Hi", {10, 40}, 50), device));
}

TEST_F(TextOut, SubstitutedFaceSwitchesBetweenPrinterFontAndDownloadInOneRun) {
  SetPrinterFonts(FALSE, TRUE);
  Font arial = FaceAt(u"DejaVu Sans", 100, u"Arial");
  // A, then Greek gamma (not in Helvetica's glyph set), then B.
  ASSERT_TRUE(Draw(Positioned(arial, u"A\u0393B", {100, 200}, 60), arial));
  const std::string out = Take();
  const size_t include = out.find("%%IncludeFont: Helvetica\n");
  ASSERT_NE(include, std::string::npos) << out.substr(0, 400);
  const size_t first = out.find("/_Helvetica MF\n(A)100 200 M _T\n");
  const size_t download = out.find("%%BeginFont: ");
  const size_t again = out.find("/_Helvetica MF\n(B)220 200 M _T\n");
  ASSERT_NE(first, std::string::npos) << out;
  ASSERT_NE(download, std::string::npos);
  ASSERT_NE(again, std::string::npos) << out;
  EXPECT_LT(first, download);
  EXPECT_LT(download, again);
  EXPECT_TRUE(IsDeviceFontUsed(pdev(), FaceNamed(pdev(), "Helvetica")));
  // The same face drawn again declares its printer font only once.
  ASSERT_TRUE(Draw(Positioned(arial, u"AB", {100, 300}, 60), arial));
  EXPECT_EQ(Take().find("%%IncludeFont:"), std::string::npos);
}

// A long line in a printer font with many runs the face itself draws (letters the
// printer font lacks): each run downloads its own glyphs, so the work grows with the
// line, never with the line times its runs.
TEST_F(TextOut, EachFallbackRunDownloadsItsOwnGlyphs) {
  SetPrinterFonts(FALSE, TRUE);
  Font arial = FaceAt(u"DejaVu Sans", 100, u"Arial");
  std::u16string text;
  for (int i = 0; i < 400; ++i) text += u"A\u0393B ";
  const ULONGLONG before = pdev()->fonts.cGlyphsOffered;
  ASSERT_TRUE(Draw(Positioned(arial, text, {100, 200}, 10), arial));
  const std::string out = Take();
  EXPECT_GE(Count(out, "/_Helvetica MF\n"), 400u) << "a run of Helvetica after each run of the face";
  EXPECT_LE(pdev()->fonts.cGlyphsOffered - before, text.size()) << "each glyph offered to a download once at most";
  EXPECT_GE(pdev()->fonts.cGlyphsOffered - before, 400u) << "every gamma";
}

TEST_F(TextOut, EncodingVectorsHoldTheirCharacters) {
  // Masks: A is in all seven, the euro in SIEURO and ASCEURO, L-stroke in LATIN2.
  EXPECT_EQ(CharacterEncodingMask(u'A'), 0x7Fu);
  EXPECT_EQ(CharacterEncodingMask(u'\u20AC'), 0x48u);
  EXPECT_EQ(CharacterEncodingMask(u'\u0141'), 0x04u | 0x01u);  // STD has Lslash at 0xE8
  EXPECT_EQ(CharacterEncodingMask(u'\u00A0'), 0u);
  EXPECT_EQ(EncodeCharacter(0x40, u'\u20AC'), 0x80);
  EXPECT_EQ(EncodeCharacter(0x04, u'\u0141'), 0xA3);
  EXPECT_EQ(EncodeCharacter(0x20, u'\u2212'), 0x80);
}

TEST_F(TextOut, APrinterFontIsReencodedWithTheVectorHoldingTheCharacter) {
  SetPrinterFonts(FALSE, TRUE);
  Font arial = FaceAt(u"DejaVu Sans", 100, u"Arial");
  struct Case {
    std::u16string text;
    const char* vector;
  } cases[] = {{u"A\u20AC", "SIEURO /_Helvetica /Helvetica reencode\n"},
               {u"A\u0141", "LATIN2 /_Helvetica /Helvetica reencode\n"}};
  for (const Case& c : cases) {
    FreeGraphicsState(pdev());  // a fresh encoding state
    ASSERT_TRUE(Draw(Positioned(arial, c.text, {100, 200}, 60), arial));
    const std::string out = Take();
    EXPECT_NE(out.find(c.vector), std::string::npos) << out.substr(0, 500);
    EXPECT_EQ(out.find("%%BeginFont"), std::string::npos) << "no download needed";
  }
}

TEST_F(TextOut, ACharacterNoVectorHoldsIsDrawnByTheSubstitutedFace) {
  SetPrinterFonts(FALSE, TRUE);
  Font arial = FaceAt(u"DejaVu Sans", 100, u"Arial");
  // A no-break space (in Helvetica's glyph set, in no vector): the run moves on and
  // the substituted face draws it itself.
  ASSERT_TRUE(Draw(Positioned(arial, u"A\u00A0B", {100, 200}, 60), arial));
  const std::string out = Take();
  EXPECT_NE(out.find("%%BeginFont"), std::string::npos);
  EXPECT_NE(out.find("(B)220 200 M _T\n"), std::string::npos) << out;
}

TEST_F(TextOut, ACharacterNoVectorHoldsShowsNothingInAPrinterFont) {
  SetPrinterFonts(FALSE, TRUE);
  // A printer font drawn as itself: the character shows nothing and the run ends.
  const ULONG helvetica = FaceNamed(pdev(), "Helvetica");
  Font device = Font::Device(helvetica, XFORML{0.1f, 0, 0, 0.1f, 0, 0});
  device.SetMetrics(std::vector<BYTE>(reinterpret_cast<const BYTE*>(DeviceFontMetrics(pdev(), helvetica)),
                                      reinterpret_cast<const BYTE*>(DeviceFontMetrics(pdev(), helvetica)) +
                                          DeviceFontMetrics(pdev(), helvetica)->cjThis));
  std::vector<GLYPHPOS> g(3);
  g[0].ptl = {0, 0}, g[1].ptl = {10, 0}, g[2].ptl = {20, 0};
  String s(g, u"A\u00A0B");
  s.SetAccel(SO_HORIZONTAL);
  ASSERT_TRUE(PsTextOut(surface(), s.get(), device.get(), nullptr, nullptr, nullptr, &fore_, nullptr, &org_, 0x0D0D));
  const std::string out = Take();
  EXPECT_NE(out.find("(A)0 0 M _T\n"), std::string::npos) << out;
  EXPECT_NE(out.find("(B)20 0 M _T\n"), std::string::npos) << out;
}

TEST_F(TextOut, BoldStrokeWidthKeeps64BitsAtLargeSizes) {
  SetPrinterFonts(FALSE, FALSE);
  pdev()->wResolution = 2400;
  Font big = FaceAt(u"DejaVu Sans", 30000);
  ComputeTextFont(pdev(), big.get());
  const TextState* ts = TextStateOf(pdev());
  const LONGLONG size = ts->lSize;
  ASSERT_GT(size * 100 * 2400, 0x7FFFFFFFLL) << "the product passes 32 bits";
  // The size in sixteenths of a point, the formula's in 24.8 points.
  EXPECT_EQ(ts->lBoldWidth, LONG(size * 16 * 100 * 2400 / 250000));
}

TEST_F(TextOut, FontMemoryFlushesAndBothFlushPathsAreOne) {
  SetPrinterFonts(FALSE, FALSE);
  Font sans = FaceAt(u"DejaVu Sans", 100);
  Font serif = FaceAt(u"DejaVu Serif", 100);
  ULONG size = 0;
  ASSERT_NE(FONTOBJ_pvTrueTypeFontFile(sans.get(), &size), nullptr);
  pdev()->iPrinterMemoryBytes = 0;
  TextStateOf(pdev())->dwVmBudget = size + size / 2;  // room for one font
  ASSERT_TRUE(Draw(Positioned(sans, u"A", {10, 10}, 10), sans));
  EXPECT_EQ(FontVmCount(pdev()), 1u);
  EXPECT_EQ(Take().find("flushfonts"), std::string::npos);
  ASSERT_TRUE(Draw(Positioned(serif, u"A", {10, 10}, 10), serif));
  const std::string out = Take();
  EXPECT_NE(out.find("flushfonts\n"), std::string::npos);
  EXPECT_LT(out.find("flushfonts\n"), out.find("%%BeginFont"));
  EXPECT_EQ(FontVmCount(pdev()), 1u);
  EXPECT_EQ(DownloadedFontCount(pdev()), 1u) << "only the new font is known";
  // The page's flush forgets the account too.
  ASSERT_TRUE(FlushFonts(pdev()));
  EXPECT_EQ(FontVmCount(pdev()), 0u);
  EXPECT_EQ(FontVmUsed(pdev()), 0u);
  EXPECT_EQ(DownloadedFontCount(pdev()), 0u);
}

// ---------------------------------------------------------------- matching
namespace {

// A device-font record: header, name, IFIMETRICS with face, family and style.
std::vector<BYTE> DeviceRecord(const char* name, const std::u16string& face, const std::u16string& family,
                               const std::u16string& style, BYTE charset, BYTE pitchFamily, USHORT weight) {
  std::vector<BYTE> r(kDeviceFontRecordHeader, 0);
  auto put32 = [&](size_t at, DWORD v) { std::memcpy(r.data() + at, &v, 4); };
  put32(DFR_Class, 1);
  put32(DFR_NameOffset, DWORD(r.size()));
  r.insert(r.end(), name, name + std::strlen(name) + 1);
  while (r.size() % 4) r.push_back(0);
  const size_t ifiAt = r.size();
  put32(DFR_IfiOffset, DWORD(ifiAt));
  std::vector<BYTE> m(sizeof(IFIMETRICS), 0);
  auto add = [&](const std::u16string& s) {
    const size_t at = m.size();
    m.resize(at + (s.size() + 1) * 2, 0);
    std::memcpy(m.data() + at, s.c_str(), s.size() * 2);
    return PTRDIFF(at);
  };
  const PTRDIFF f = add(face), fam = add(family), st = add(style);
  auto* ifi = reinterpret_cast<IFIMETRICS*>(m.data());
  ifi->cjThis = ULONG(m.size());
  ifi->dpwszFaceName = f;
  ifi->dpwszFamilyName = fam;
  ifi->dpwszStyleName = st;
  ifi->jWinCharSet = charset;
  ifi->jWinPitchAndFamily = pitchFamily;
  ifi->usWinWeight = weight;
  r.insert(r.end(), m.begin(), m.end());
  return r;
}

}  // namespace

namespace {

// Five printer fonts in place of the model's table, and a face to match against them.
class DeviceFontMatching : public TextOut {
 protected:
  void SetUp() override {
    TextOut::SetUp();
    PsPdev* p = pdev();
    struct Spec {
      const char* name;
      const char16_t* face;
      const char16_t* family;
      const char16_t* style;
      BYTE charset, pitchFamily;
      USHORT weight;
    };
    const Spec specs[] = {
        {"Garamond", u"Garamond", u"Garamond", u"Regular", 0, FF_ROMAN | VARIABLE_PITCH, 400},     // 1
        {"SansA", u"SansA", u"Shared", u"Regular", 0, FF_SWISS | VARIABLE_PITCH, 700},            // 2
        {"SansB", u"SansB", u"Shared", u"Regular", 0, FF_SWISS | VARIABLE_PITCH, 400},            // 3
        {"SansC", u"SansC", u"Shared", u"Regular", 0, FF_MODERN | VARIABLE_PITCH, 400},           // 4
        {"Other", u"Other", u"Other", u"Regular", 0, FF_SWISS | VARIABLE_PITCH, 400},             // 5
    };
    for (const Spec& s : specs)
      records_.push_back(DeviceRecord(s.name, s.face, s.family, s.style, s.charset, s.pitchFamily, s.weight));
    savedArray_ = p->fonts.pDeviceFontArray;
    savedTable_ = p->fonts.ppDeviceFonts;
    savedCount_ = p->fonts.cDeviceFonts;
    entries_.resize(records_.size());
    table_.assign(records_.size() + 1, nullptr);
    for (size_t i = 0; i < records_.size(); ++i) {
      entries_[i] = DeviceFontEntry{records_[i].data(), 0, nullptr, 0, 0, nullptr, DWORD(records_[i].size())};
      table_[i + 1] = &entries_[i];
    }
    p->fonts.ppDeviceFonts = table_.data();
    p->fonts.cDeviceFonts = DWORD(records_.size());
    TextStateOf(p)->fNameIndexBuilt = FALSE;
  }
  void TearDown() override {
    PsPdev* p = pdev();
    p->fonts.ppDeviceFonts = savedTable_;
    p->fonts.pDeviceFontArray = savedArray_;
    p->fonts.cDeviceFonts = savedCount_;
    TextOut::TearDown();
  }
  ULONG Match(const char16_t* face, BYTE pitchFamily, USHORT weight, ULONG uniq) {
    Font f = FaceAt(u"DejaVu Sans", 100, face);
    std::vector<BYTE> m(reinterpret_cast<const BYTE*>(FONTOBJ_pifi(f.get())),
                        reinterpret_cast<const BYTE*>(FONTOBJ_pifi(f.get())) + FONTOBJ_pifi(f.get())->cjThis);
    auto* ifi = reinterpret_cast<IFIMETRICS*>(m.data());
    ifi->jWinPitchAndFamily = pitchFamily;
    ifi->usWinWeight = weight;
    ifi->jWinCharSet = 0;
    f.SetMetrics(std::move(m));
    f.get()->iUniq = uniq;
    MatchSimulations sims{};
    return MatchDeviceFont(pdev(), f.get(), &sims);
  }

 private:
  std::vector<std::vector<BYTE>> records_;
  std::vector<DeviceFontEntry> entries_;
  std::vector<DeviceFontEntry*> table_;
  DeviceFontEntry* savedArray_ = nullptr;
  DeviceFontEntry** savedTable_ = nullptr;
  DWORD savedCount_ = 0;
};

}  // namespace

TEST_F(DeviceFontMatching, PassesCarryTheirTiesOn) {
  // Pass 1: GaramondMT and Garamond are the same face once "MT" is cut.
  EXPECT_EQ(Match(u"GaramondMT", FF_SWISS | VARIABLE_PITCH, 400, 0), 1u);
  // Family "Shared": three fonts tie at 5 in pass 2; pass 3 keeps the two Swiss ones,
  // pass 4 the one of the same weight.
  EXPECT_EQ(Match(u"Shared", FF_SWISS | VARIABLE_PITCH, 400, 0), 3u);
  EXPECT_EQ(Match(u"Shared", FF_SWISS | VARIABLE_PITCH, 700, 0), 2u);
  // No name in common: ties all the way, the first of the best wins.
  EXPECT_EQ(Match(u"Nothing", FF_MODERN | VARIABLE_PITCH, 400, 0), 4u);
}

TEST_F(DeviceFontMatching, TheCacheHoldsSixteenFaces) {
  // The cache: sixteen faces remembered, the seventeenth evicts the first.
  EmptyDeviceFontMatchCache(pdev());
  for (ULONG u = 1; u <= 17; ++u) Match(u"GaramondMT", FF_ROMAN, USHORT(400 + u), 1000 + u);
  const TextState* ts = TextStateOf(pdev());
  EXPECT_EQ(ts->aMatchCache[0].iUniq, 1017u);
  EXPECT_EQ(ts->aMatchCache[1].iUniq, 1002u);
  // A cached face answers from the cache whatever its metrics say now.
  EXPECT_EQ(Match(u"Other", FF_SWISS, 400, 1002), 1u);
}

TEST_F(DeviceFontMatching, AnotherObjectOfTheSameFaceTakesItsAnswer) {
  // An application (or a replayed job) makes a new font object for each run of text:
  // one of the same face, metrics and simulations takes the face's answer; another
  // weight is another face.
  EmptyDeviceFontMatchCache(pdev());
  const TextState* ts = TextStateOf(pdev());
  const ULONG first = Match(u"Shared", FF_SWISS | VARIABLE_PITCH, 400, 2001);
  EXPECT_EQ(first, 3u);
  EXPECT_EQ(ts->iNextMatchSlot, 1u);
  EXPECT_EQ(Match(u"Shared", FF_SWISS | VARIABLE_PITCH, 400, 2002), first);
  EXPECT_EQ(ts->iNextMatchSlot, 1u);
  EXPECT_EQ(Match(u"Shared", FF_SWISS | VARIABLE_PITCH, 700, 2003), 2u);
  EXPECT_EQ(ts->iNextMatchSlot, 2u);
}

TEST_F(TextOut, TrimmingCutsAFontNamesSuffix) {
  const struct {
    const char* in;
    const char* out;
  } trims[] = {{"GaramondMT", "Garamond"}, {"ArialPSMT", "Arial"}, {"MT", "MT"}, {"Book  ", "Book"}, {"A ", "A"}};
  for (const auto& t : trims) {
    char name[32];
    std::strcpy(name, t.in);
    TrimFontNameSuffix(name);
    EXPECT_STREQ(name, t.out) << t.in;
  }
}

TEST_F(TextOut, TheDefaultSubstitutionTable) {
  const struct {
    const char16_t* face;
    const char* device;
  } pairs[] = {{u"Arial", "Helvetica"},     {u"Courier New", "Courier"}, {u"Helvetica", "Helvetica"},
               {u"Symbol", "Symbol"},        {u"DejaVu Sans", nullptr},
               // The table names families ("Times"): the family's upright face stands in.
               {u"Times New Roman", "Times-Roman"}, {u"Book Antiqua", "Palatino-Roman"},
               {u"Century Gothic", "AvantGarde-Book"}, {u"Bookman Old Style", "Bookman-Light"},
               {u"Monotype Corsiva", "ZapfChancery-MediumItalic"}, {u"Arial Narrow", "Helvetica-Narrow"}};
  for (const auto& c : pairs) {
    Font f = FaceAt(u"DejaVu Sans", 100, c.face);
    BOOL byName = FALSE;
    const ULONG face = FindSubstituteDeviceFont(pdev(), f.get(), &byName);
    if (c.device == nullptr) {
      EXPECT_EQ(face, 0u);
      continue;
    }
    ASSERT_NE(face, 0u) << c.device;
    EXPECT_STREQ(DeviceFontPsName(pdev(), face), c.device);
    const std::u16string asked(c.face);
    EXPECT_EQ(byName != FALSE, std::string(asked.begin(), asked.end()) == c.device) << c.device;
  }
}

TEST_F(TextOut, GhostscriptRendersDownloadedAndSubstitutedTextWhereThePositionsSay) {
  SetPrinterFonts(FALSE, TRUE);
  pdev()->wResolution = 72;
  WritePsResource(pdev(), 1);
  const std::string prolog = Take();
  Font sans = FaceAt(u"DejaVu Sans", 24);
  Font arial = FaceAt(u"DejaVu Sans", 24, u"Arial");
  ASSERT_TRUE(Draw(Positioned(sans, u"DejaVu", {72, 100}, 16), sans));
  ASSERT_TRUE(Draw(Positioned(arial, u"Arial \u20AC\u0141", {72, 200}, 16), arial));
  const std::string body = Take();
  std::string job = "%!PS\n" + prolog + "\n/iRes 72 def\n";
  job += "0 792 translate 1 -1 scale\n" + body + "showpage\n";
  gs::Options o;
  o.device = gs::Device::Text;
  o.extraArgs = {"-dTextFormat=0"};
  const gs::Result r = gs::Run(job, o);
  ASSERT_EQ(r.exitStatus, 0) << r.Describe();
  ASSERT_TRUE(r.errors.empty()) << r.Describe();
  // Each run starts at its first glyph's position; the substituted one is set in
  // the printer's Helvetica.
  EXPECT_NE(r.text.find("<span bbox=\"72 100 "), std::string::npos) << r.text.substr(0, 600);
  const size_t helvetica = r.text.find("font=\"Helvetica\"");
  ASSERT_NE(helvetica, std::string::npos) << r.text.substr(0, 2000);
  EXPECT_NE(r.text.rfind("<span bbox=\"72 200 ", helvetica), std::string::npos);
  EXPECT_NE(r.text.find("c=\"A\""), std::string::npos);
}

TEST_F(TextOut, EachDownloadFormRendersItsGlyphsWhereThePositionsSay) {
  SetPrinterFonts(FALSE, FALSE);
  pdev()->wResolution = 72;
  auto* doc = reinterpret_cast<DocumentSettingsBlock*>(pdev()->pSettings);
  auto* printer = reinterpret_cast<PrinterSettingsBlock*>(pdev()->pSettings + doc->iOffsetPS);
  // The model sends small sizes as bitmaps (Type 3), larger ones as outlines: Type 1,
  // or Type 42 with download format 2.
  // Strings and font data as ASCII85 too.
  const struct {
    INT32 format;
    LONG em;
    const char* form;
    BOOL ascii85;
  } cases[] = {{0, 56, "/FontType 3", FALSE}, {0, 200, "%!FontType1", FALSE}, {2, 200, "/FontType 42", FALSE},
               {0, 56, "/FontType 3", TRUE},  {0, 200, "%!FontType1", TRUE},  {2, 200, "/FontType 42", TRUE}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.form) + (c.ascii85 ? " ASCII85" : ""));
    printer->iDownloadFontFmt = c.format;
    FreeFontState(pdev());
    ASSERT_TRUE(LoadFontSubstitutionTable(pdev()));
    SetTextStringsAscii85(pdev(), c.ascii85);
    SetFontDataAscii85(pdev(), c.ascii85);
    FreeGraphicsState(pdev());
    pdev()->dwJobFlags = 0;
    Take();
    WritePsResource(pdev(), 1);
    const std::string prolog = Take();
    // Capital I's at known places, and two simulated-bold ones further down.
    const LONG step = c.em / 2, base = 50 + c.em, boldBase = base + c.em + 20;
    Font sans = FaceAt(u"DejaVu Sans", c.em);
    ASSERT_TRUE(Draw(Positioned(sans, u"IIII", {100, base}, step), sans));
    Font bold = FaceAt(u"DejaVu Sans", c.em, nullptr, FO_SIM_BOLD);
    ASSERT_TRUE(Draw(Positioned(bold, u"II", {100, boldBase}, step), bold));
    const std::string body = Take();
    EXPECT_NE(body.find(c.form), std::string::npos) << body.substr(0, 400);
    EXPECT_EQ(body.find("<~") != std::string::npos, c.ascii85 != FALSE);
    std::string job = "%!PS\n" + prolog + "\n/iRes 72 def\n0 792 translate 1 -1 scale\n" + body + "showpage\n";
    gs::Options o;
    o.device = gs::Device::Gray;
    const gs::Result r = gs::Run(job, o);
    ASSERT_TRUE(r.exitStatus == 0 && r.errors.empty()) << r.Describe();
    ASSERT_EQ(r.rasters.size(), 1u);
    const gs::Raster& page = r.rasters[0];
    // DejaVu's I: a stem from 0.1 to 0.2 em, 0.73 em high on the baseline.
    auto at = [&](double f) { return int(f * c.em); };
    for (int i = 0; i < 4; ++i) {
      const int x = 100 + int(step) * i;
      EXPECT_GT(page.DarkShare(x + at(0.12), base - at(0.65), x + at(0.18), base - at(0.08)), 0.9) << "stem " << i;
      EXPECT_LT(page.DarkShare(x + at(0.26), base - at(0.65), x + at(0.45), base - at(0.08)), 0.05) << "after " << i;
    }
    EXPECT_LT(page.DarkShare(90, base + 3, 100 + 4 * int(step), base + at(0.2)), 0.01) << "nothing below the baseline";
    EXPECT_GT(page.DarkShare(100 + at(0.12), boldBase - at(0.65), 100 + at(0.18), boldBase - at(0.08)), 0.9) << "bold";
  }
}

namespace {

LONG g_hookAnswer = 0;
LOGFONTW g_hookFont{};
LONG WINAPI FormatHook(DriverInstance*, void*, DWORD, LONG event, void* frame, DWORD) {
  if (event != 38 || frame == nullptr) return 0;
  auto* q = static_cast<FontFormatQuery*>(frame);
  g_hookFont = *q->plf;
  q->iAnswer = g_hookAnswer;
  return g_hookAnswer == 0 ? 0 : 1;
}

}  // namespace

TEST_F(TextOut, TheType42ChoiceFollowsTheSettingTheHookAndTheExclusions) {
  auto* doc = reinterpret_cast<DocumentSettingsBlock*>(pdev()->pSettings);
  auto* printer = reinterpret_cast<PrinterSettingsBlock*>(pdev()->pSettings + doc->iOffsetPS);
  Font sans = FaceAt(u"DejaVu Sans", 100);
  Font wingdings = FaceAt(u"DejaVu Sans", 100, u"Wingdings");
  // Without the hook: the setting, and format 2 becomes Type 1 for an excluded family.
  pdev()->fHookAnswers[0] = FALSE;
  printer->iDownloadFontFmt = 2;
  EXPECT_TRUE(ChooseType42(pdev(), sans.get()));
  EXPECT_FALSE(ChooseType42(pdev(), wingdings.get()));
  printer->iDownloadFontFmt = 0;
  EXPECT_FALSE(ChooseType42(pdev(), sans.get()));
  // With the hook answering event 38: its answer 1, 3 or 42 decides, others keep the setting.
  auto saved = instance_.get()->pfnEventHook;
  instance_.get()->pfnEventHook = FormatHook;
  pdev()->fHookAnswers[0] = TRUE;
  const struct {
    INT32 setting;
    LONG answer;
    BOOL type42;
  } cases[] = {{0, 42, TRUE}, {2, 1, FALSE}, {0, 3, TRUE}, {2, 7, TRUE}, {0, 0, FALSE}};
  for (const auto& c : cases) {
    printer->iDownloadFontFmt = c.setting;
    g_hookAnswer = c.answer;
    EXPECT_EQ(ChooseType42(pdev(), wingdings.get()), c.type42) << c.setting << " " << c.answer;
  }
  EXPECT_EQ(std::u16string(g_hookFont.lfFaceName), u"Wingdings");
  EXPECT_EQ(g_hookFont.lfQuality, 2);
  EXPECT_EQ(g_hookFont.lfWeight, 400);
  instance_.get()->pfnEventHook = saved;
  pdev()->fHookAnswers[0] = FALSE;
}
