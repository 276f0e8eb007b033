// Downloaded fonts: the records, names and bit sets, and the Type 3 form rendered
// by Ghostscript against FreeType's own bitmaps of the same glyphs.
#include <gtest/gtest.h>

#include <qz/engine.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "FontDownload.h"
#include "GhostscriptRun.h"
#include "PaintTestSupport.h"

namespace gs = qz::test::gs;
using qz::engine::Font;

namespace {

// An IFIMETRICS record with a face name behind it.
std::vector<BYTE> Metrics(const std::u16string& face, FWORD unitsPerEm) {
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
  for (unsigned char c : s)
    if (c <= 32 || c > 126 || std::strchr("[]{}<>()/%", c) != nullptr) return false;
  return !s.empty();
}

class FontDownload : public painttest::PaintFixture {
 protected:
  void TearDown() override {
    FreeDownloadState(pdev());
    PaintFixture::TearDown();
  }
};

TEST_F(FontDownload, BitSets) {
  FontBitSet* empty = CreateFontBitSet(0);
  ASSERT_NE(empty, nullptr);
  EXPECT_FALSE(TestFontBit(empty, 0));
  SetFontBit(empty, 0);  // outside the set: no effect
  FreeFontBitSet(empty);

  FontBitSet* set = CreateFontBitSet(10);
  SetFontBit(set, 9);
  EXPECT_EQ(set->abBits[0], 0);
  EXPECT_EQ(set->abBits[1], 0x2);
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

TEST_F(FontDownload, SubFontSuffixesAndSafeNames) {
  const struct {
    DWORD n;
    const char* suffix;
  } suffixes[] = {{0, "Face_000"}, {249, "Face_000"}, {500, "Face_002"}, {25000, "Face_100"}, {24999, "Face_099"}};
  for (const auto& c : suffixes) {
    char name[kDownloadNameBytes] = "Face";
    AppendSubFontSuffix(name, c.n);
    EXPECT_STREQ(name, c.suffix) << c.n;
  }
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
    DownloadedFont* none = AddDownloadedFont(pdev());  // creates the state
    ASSERT_NE(none, nullptr);
    ClearDownloadState(pdev());
    if (c.counter != 0xFFFFFFFF) SetDownloadNameCounter(pdev(), c.counter);
    if (c.counter == 0xFFFFFFFF) SetDownloadNameCounter(pdev(), 0xFFFFFFFF);
    char name[kDownloadNameBytes];
    std::memset(name, 'x', sizeof name);
    MakeDownloadFontName(pdev(), font.get(), FONTOBJ_pxoGetXform(font.get()), c.plain, name);
    const std::string got(name);
    EXPECT_LE(got.size(), 79u);
    EXPECT_TRUE(IsNameTokenSafe(got)) << got;
    if (!c.t.empty()) {
      const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(c.t.data()), uInt(c.t.size()));
      char hex[16];
      std::snprintf(hex, sizeof hex, "%08lX", static_cast<unsigned long>(crc));
      EXPECT_EQ(got, c.expected + hex);
    }
    if (c.plain) EXPECT_LE(got.size(), 59u);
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

}  // namespace
