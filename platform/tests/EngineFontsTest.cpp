// Fonts read from real TrueType files (the distribution's DejaVu faces): metrics
// against the files' own tables read independently, outlines and bitmaps against
// FreeType's own rendering, the simulations, the file's bytes, finding faces, and
// the glyph sets of code pages.
#include <qz/engine.h>
#include <qz/platform.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "TempRoot.h"

extern char** environ;

using namespace qz::engine;

namespace {

const char kSans[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char kMonoBold[] = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf";
const char kSerif[] = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";
const char kSansBold[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
const char kCffFace[] = "/usr/share/fonts/opentype/urw-base35/C059-Roman.otf";

// The values of a font's tables as fontTools reads them, one "key value" a line.
const char kReadTables[] = R"PY(
import sys
from fontTools.ttLib import TTFont
f = TTFont(sys.argv[1])
os2, post, head, hhea, name = f['OS/2'], f['post'], f['head'], f['hhea'], f['name']
def nm(i):
    r = name.getName(i, 3, 1, 0x409)
    return r.toUnicode() if r else ''
# The average width as versions 0 to 2 of the table define it (the lowercase letters
# and the space, weighted by English use); later versions average every glyph, which
# the engine does not take for a Latin face.
def avg():
    cmap, hmtx = f.getBestCmap(), f['hmtx']
    weights = [64, 14, 27, 35, 100, 20, 14, 42, 63, 3, 6, 35, 20, 56, 56, 17, 4, 49, 56, 71, 31, 10, 18, 3, 18, 2, 166]
    chars = [ord('a') + i for i in range(26)] + [ord(' ')]
    if os2.version < 3 or any(c not in cmap for c in chars):
        return os2.xAvgCharWidth
    return (sum(w * hmtx[cmap[c]][0] for w, c in zip(weights, chars)) + 500) // 1000
v = {
  'family': nm(1), 'style': nm(2), 'unique': nm(3), 'face': nm(4),
  'unitsPerEm': head.unitsPerEm, 'weight': os2.usWeightClass, 'fsSelection': os2.fsSelection & 0x7f,
  'winAscent': os2.usWinAscent, 'winDescent': os2.usWinDescent, 'typoAscender': os2.sTypoAscender,
  'typoDescender': os2.sTypoDescender, 'typoLineGap': os2.sTypoLineGap, 'avgWidth': avg(),
  'maxInc': hhea.advanceWidthMax, 'macAscender': hhea.ascent, 'macDescender': hhea.descent,
  'ulPos': post.underlinePosition, 'ulSize': post.underlineThickness,
  'soSize': os2.yStrikeoutSize, 'soPos': os2.yStrikeoutPosition,
  'italic10': round(post.italicAngle * 10), 'fixed': 1 if post.isFixedPitch else 0,
  'xMin': head.xMin, 'yMin': head.yMin, 'xMax': head.xMax, 'yMax': head.yMax,
  'panose': ','.join(str(getattr(os2.panose, k)) for k in ('bFamilyType','bSerifStyle','bWeight','bProportion','bContrast','bStrokeVariation','bArmStyle','bLetterForm','bMidline','bXHeight')),
  'ansi': os2.ulCodePageRange1 & 1, 'glyphs': len(f.getGlyphOrder()),
  'vendor': os2.achVendID,
}
for k, x in v.items():
    print(k, x)
)PY";

std::string Python() {
  for (const char* candidate : {"/usr/bin/python3", "python3"}) {
    std::string probe = std::string(candidate) + " -c 'import fontTools' 2>/dev/null";
    if (std::system(probe.c_str()) == 0) return candidate;
  }
  return {};
}

std::map<std::string, std::string> ReadTables(const std::string& file) {
  std::map<std::string, std::string> out;
  std::string python = Python();
  if (python.empty()) return out;
  std::string script = std::filesystem::temp_directory_path() / "qz-read-tables.py";
  std::ofstream(script) << kReadTables;
  FILE* p = popen((python + " " + script + " '" + file + "'").c_str(), "r");
  if (!p) return out;
  char line[4096];
  while (std::fgets(line, sizeof line, p)) {
    std::string s(line);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    size_t sp = s.find(' ');
    out[s.substr(0, sp)] = sp == std::string::npos ? "" : s.substr(sp + 1);
  }
  pclose(p);
  return out;
}

std::string Name(const IFIMETRICS* ifi, PTRDIFF offset) {
  return qz::Narrow(reinterpret_cast<const char16_t*>(reinterpret_cast<const BYTE*>(ifi) + offset));
}

Font Open(const char* file, LONG em, FLONG sims = 0, LONG escapement = 0) {
  FontRealization r;
  r.xform = EmTransform(em, 2048, escapement);
  r.simulations = sims;
  auto font = Font::FromFile(FontFileRef{file, 0}, r);
  EXPECT_TRUE(font.has_value()) << file;
  return std::move(*font);
}

struct FreeType {
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  FreeType(const char* file, LONG em) {
    FT_Init_FreeType(&lib);
    FT_New_Face(lib, file, 0, &face);
    FT_Set_Char_Size(face, 0, em * 64, 72, 72);
  }
  ~FreeType() {
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
  }
};

// A gray coverage image of `width` x `height` pixels whose top left is device point
// (left, top) (y down).
struct Coverage {
  LONG left, top, width, height;
  std::vector<unsigned char> pixels;
  Coverage(LONG l, LONG t, LONG w, LONG h) : left(l), top(t), width(w), height(h), pixels(size_t(w * h)) {}
  FT_Bitmap Bitmap() {
    FT_Bitmap b{};
    b.rows = unsigned(height);
    b.width = unsigned(width);
    b.pitch = int(width);
    b.buffer = pixels.data();
    b.num_grays = 256;
    b.pixel_mode = FT_PIXEL_MODE_GRAY;
    return b;
  }
};

// The path rasterised by FreeType's own rasteriser: 28.4 y-down points become 26.6
// y-up ones, shifted so that the image's top left is the bitmap's origin.
void Rasterise(FT_Library lib, PATHOBJ* ppo, Coverage& into) {
  std::vector<FT_Vector> points;
  std::vector<char> tags;
  std::vector<short> contours;
  PATHOBJ_vEnumStart(ppo);
  PATHDATA pd;
  BOOL more;
  do {
    more = PATHOBJ_bEnum(ppo, &pd);
    for (ULONG i = 0; i < pd.count; ++i) {
      bool start = i == 0 && (pd.flags & PD_BEGINSUBPATH);
      if (start && !points.empty()) contours.push_back(short(points.size() - 1));
      points.push_back(FT_Vector{(pd.pptfx[i].x - into.left * 16) * 4, (into.top * 16 - pd.pptfx[i].y) * 4 + into.height * 64});
      char tag = FT_CURVE_TAG_ON;
      if ((pd.flags & PD_BEZIERS) && !start) {
        // Within a run of curves every third point is the end of a curve.
        ULONG k = (pd.flags & PD_BEGINSUBPATH) ? i - 1 : i;
        if (k % 3 != 2) tag = FT_CURVE_TAG_CUBIC;
      }
      tags.push_back(tag);
    }
  } while (more);
  if (!points.empty()) contours.push_back(short(points.size() - 1));
  FT_Outline o{};
  o.n_points = short(points.size());
  o.n_contours = short(contours.size());
  o.points = points.data();
  o.tags = tags.data();
  o.contours = contours.data();
  FT_Bitmap b = into.Bitmap();
  ASSERT_EQ(FT_Outline_Get_Bitmap(lib, &o, &b), 0);
}

GLYPHDATA* Glyph(const Font& font, HGLYPH hg, ULONG mode) {
  PVOID pv = nullptr;
  if (FONTOBJ_cGetGlyphs(font.get(), mode, 1, &hg, &pv) != 1) return nullptr;
  return static_cast<GLYPHDATA*>(pv);
}

}  // namespace

TEST(EngineTrueTypeFonts, IfiMetricsComeFromTheFontsOwnTables) {
  for (const char* file : {kSans, kMonoBold, kCffFace}) {
    SCOPED_TRACE(file);
    auto t = ReadTables(file);
    ASSERT_FALSE(t.empty()) << "fontTools is needed to read the tables independently";
    Font font = Open(file, 50);
    const IFIMETRICS* ifi = FONTOBJ_pifi(font.get());
    ASSERT_NE(ifi, nullptr);
    auto n = [&](const char* key) { return std::stol(t.at(key)); };
    EXPECT_EQ(Name(ifi, ifi->dpwszFamilyName), t["family"]);
    EXPECT_EQ(Name(ifi, ifi->dpwszStyleName), t["style"]);
    EXPECT_EQ(Name(ifi, ifi->dpwszFaceName), t["face"]);
    EXPECT_EQ(Name(ifi, ifi->dpwszUniqueName), t["unique"]);
    const std::pair<long, const char*> fields[] = {
        {ifi->fwdUnitsPerEm, "unitsPerEm"},     {ifi->usWinWeight, "weight"},
        {ifi->fsSelection, "fsSelection"},      {ifi->fwdWinAscender, "winAscent"},
        {ifi->fwdWinDescender, "winDescent"},   {ifi->fwdTypoAscender, "typoAscender"},
        {ifi->fwdTypoDescender, "typoDescender"}, {ifi->fwdTypoLineGap, "typoLineGap"},
        {ifi->fwdAveCharWidth, "avgWidth"},     {ifi->fwdMaxCharInc, "maxInc"},
        {ifi->fwdMacAscender, "macAscender"},   {ifi->fwdMacDescender, "macDescender"},
        {ifi->fwdUnderscorePosition, "ulPos"},  {ifi->fwdUnderscoreSize, "ulSize"},
        {ifi->fwdStrikeoutSize, "soSize"},      {ifi->fwdStrikeoutPosition, "soPos"},
        {ifi->lItalicAngle, "italic10"},        {ifi->rclFontBox.left, "xMin"},
        {ifi->rclFontBox.bottom, "yMin"},       {ifi->rclFontBox.right, "xMax"},
        {ifi->rclFontBox.top, "yMax"},
    };
    for (auto [value, key] : fields) EXPECT_EQ(value, n(key)) << key;
    const bool fixed = n("fixed") != 0;
    EXPECT_EQ(ifi->jWinPitchAndFamily & 3, fixed ? FIXED_PITCH : VARIABLE_PITCH);
    EXPECT_EQ((ifi->flInfo & FM_INFO_CONSTANT_WIDTH) != 0, fixed);
    // PostScript outlines count as the Type 1 technology, as a driver downloads them.
    const bool cff = file == std::string(kCffFace);
    EXPECT_EQ((ifi->flInfo & FM_INFO_TECH_TRUETYPE) != 0, !cff);
    EXPECT_EQ(ifi->flInfo & (FM_INFO_TECH_TYPE1 | FM_INFO_TECH_CFF), cff ? FM_INFO_TECH_TYPE1 | FM_INFO_TECH_CFF : 0u);
    if (n("ansi")) EXPECT_EQ(ifi->jWinCharSet, ANSI_CHARSET);
    const BYTE* p = &ifi->panose.bFamilyType;
    std::string panose;
    for (int i = 0; i < 10; ++i) panose += (i ? "," : "") + std::to_string(p[i]);
    EXPECT_EQ(panose, t["panose"]);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ifi->achVendId), 4), t["vendor"]);
    // The charset list ends with DEFAULT_CHARSET and starts with jWinCharSet.
    const BYTE* sets = reinterpret_cast<const BYTE*>(ifi) + ifi->dpCharSets;
    EXPECT_EQ(sets[0], ifi->jWinCharSet);
    ASSERT_LE(ULONG(ifi->dpCharSets), ifi->cjThis);
    EXPECT_NE(std::find(sets, reinterpret_cast<const BYTE*>(ifi) + ifi->cjThis, BYTE(DEFAULT_CHARSET)),
              reinterpret_cast<const BYTE*>(ifi) + ifi->cjThis);
    EXPECT_EQ(FONTOBJ_cGetAllGlyphHandles(font.get(), nullptr), ULONG(n("glyphs")));
  }
}

TEST(EngineTrueTypeFonts, FontObjectNamesItsFileAndHandsOutItsBytes) {
  Font a = Open(kSans, 40), b = Open(kSans, 80), c = Open(kSerif, 40);
  FONTOBJ* fa = a.get();
  EXPECT_EQ(fa->flFontType & (FO_TYPE_TRUETYPE | FO_TYPE_DEVICE), ULONG(FO_TYPE_TRUETYPE));
  EXPECT_EQ(fa->iTTUniq, b.get()->iTTUniq);
  EXPECT_EQ(fa->iFile, b.get()->iFile);
  EXPECT_NE(fa->iTTUniq, c.get()->iTTUniq);
  EXPECT_NE(fa->iUniq, b.get()->iUniq);
  EXPECT_EQ(fa->sizLogResPpi.cx, 300);

  std::string disk = qz::test::ReadHostFile(kSans);
  ULONG size = 0;
  auto* bytes = static_cast<const char*>(FONTOBJ_pvTrueTypeFontFile(fa, &size));
  ASSERT_NE(bytes, nullptr);
  ASSERT_EQ(size, disk.size());
  EXPECT_EQ(std::string(bytes, size), disk);

  // The transform maps the em (0, 2048) to 40 pixels, as 28.4.
  POINTL em{0, 2048};
  ASSERT_TRUE(XFORMOBJ_bApplyXform(FONTOBJ_pxoGetXform(fa), XF_LTOFX, 1, &em, &em));
  EXPECT_EQ(em.y, 40 * 16);

  FONTINFO info;
  FONTOBJ_vGetInfo(fa, sizeof info, &info);
  EXPECT_EQ(info.cGlyphsSupported, FONTOBJ_cGetAllGlyphHandles(fa, nullptr));
  EXPECT_TRUE(info.flCaps & FO_OUTLINE_CAPABLE);

  EXPECT_FALSE(Font::FromFile(FontFileRef{"/nonexistent/font.ttf", 0}, FontRealization{}).has_value());
  EXPECT_FALSE(Font::FromFile(FontFileRef{"/etc/hostname", 0}, FontRealization{}).has_value());
  HGLYPH bad = 0x7FFFFFFF;
  PVOID pv;
  EXPECT_EQ(FONTOBJ_cGetGlyphs(fa, FO_PATHOBJ, 1, &bad, &pv), 0u);
}

// A face stays open for the next document once its fonts are gone, but a file
// rewritten in its place is read afresh.
TEST(EngineTrueTypeFonts, KeptFaceFollowsItsFile) {
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("qz-kept-face-" + std::to_string(::getpid()) + ".ttf")).string();
  auto bytesOf = [](const Font& f) {
    ULONG size = 0;
    auto* p = static_cast<const char*>(FONTOBJ_pvTrueTypeFontFile(f.get(), &size));
    return p ? std::string(p, size) : std::string();
  };
  std::filesystem::copy_file(kSans, path, std::filesystem::copy_options::overwrite_existing);
  ULONG first;
  {
    Font a = Open(path.c_str(), 40);
    first = a.get()->iTTUniq;
    EXPECT_EQ(bytesOf(a), qz::test::ReadHostFile(kSans));
  }
  {
    Font again = Open(path.c_str(), 40);
    EXPECT_EQ(again.get()->iTTUniq, first);
    // Another name of the same file is the same face.
    const std::string link = path + ".link";
    std::filesystem::remove(link);
    std::filesystem::create_symlink(path, link);
    Font named = Open(link.c_str(), 40);
    EXPECT_EQ(named.get()->iTTUniq, first);
    std::filesystem::remove(link);
  }
  {
    // Rewritten in place (same inode), then replaced by another file.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << qz::test::ReadHostFile(kSerif);
    Font changed = Open(path.c_str(), 40);
    EXPECT_NE(changed.get()->iTTUniq, first);
    EXPECT_EQ(bytesOf(changed), qz::test::ReadHostFile(kSerif));
    const std::string other = path + ".new";
    std::filesystem::copy_file(kMonoBold, other, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::rename(other, path);
    Font replaced = Open(path.c_str(), 40);
    EXPECT_NE(replaced.get()->iTTUniq, changed.get()->iTTUniq);
    EXPECT_EQ(bytesOf(replaced), qz::test::ReadHostFile(kMonoBold));
    // The font made before the change still reads the bytes it was made from.
    EXPECT_EQ(bytesOf(changed), qz::test::ReadHostFile(kSerif));
  }
  std::filesystem::remove(path);
}

TEST(EngineTrueTypeFonts, OutlineRasterisedMatchesFreeTypesRendering) {
  const LONG em = 64;
  Font font = Open(kSerif, em);
  FreeType ft(kSerif, em);
  for (char32_t ch : {U'A', U'g', U'@', U'Q'}) {
    SCOPED_TRACE(int(ch));
    HGLYPH hg = font.GlyphOf(ch);
    ASSERT_EQ(hg, FT_Get_Char_Index(ft.face, ch));
    GLYPHDATA* gd = Glyph(font, hg, FO_PATHOBJ);
    ASSERT_NE(gd, nullptr);
    ASSERT_EQ(FT_Load_Glyph(ft.face, hg, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP), 0);
    ASSERT_EQ(FT_Render_Glyph(ft.face->glyph, FT_RENDER_MODE_NORMAL), 0);
    const FT_Bitmap& ref = ft.face->glyph->bitmap;
    Coverage ours(ft.face->glyph->bitmap_left, -ft.face->glyph->bitmap_top, LONG(ref.width), LONG(ref.rows));
    Rasterise(ft.lib, gd->gdf.ppo, ours);
    long diff = 0, ink = 0;
    for (unsigned y = 0; y < ref.rows; ++y)
      for (unsigned x = 0; x < ref.width; ++x) {
        int a = ref.buffer[y * ref.pitch + x], b = ours.pixels[y * ours.width + x];
        diff += std::abs(a - b);
        ink += a;
      }
    ASSERT_GT(ink, 0);
    EXPECT_LT(double(diff) / double(ink), 0.02);
    // The advance and the ink box agree with FreeType's metrics.
    EXPECT_NEAR(gd->fxD, ft.face->glyph->advance.x / 4.0, 0.5);
    EXPECT_EQ(gd->ptqD.x.HighPart, gd->fxD);
    EXPECT_NEAR(gd->fxInkTop, ft.face->glyph->metrics.horiBearingY / 4, 1);
  }
}

TEST(EngineTrueTypeFonts, GlyphBitsEqualFreeTypesMonoRendering) {
  for (LONG em : {13, 40}) {
    Font font = Open(kSans, em);
    FreeType ft(kSans, em);
    for (char32_t ch : {U'A', U'g', U'@', U'%', U' '}) {
      SCOPED_TRACE(std::to_string(em) + " " + std::to_string(int(ch)));
      HGLYPH hg = font.GlyphOf(ch);
      GLYPHDATA* gd = Glyph(font, hg, FO_GLYPHBITS);
      ASSERT_NE(gd, nullptr);
      ASSERT_EQ(FT_Load_Glyph(ft.face, hg, FT_LOAD_TARGET_MONO | FT_LOAD_NO_BITMAP), 0);
      ASSERT_EQ(FT_Render_Glyph(ft.face->glyph, FT_RENDER_MODE_MONO), 0);
      const FT_Bitmap& ref = ft.face->glyph->bitmap;
      const GLYPHBITS* gb = gd->gdf.pgb;
      EXPECT_EQ(gb->sizlBitmap.cx, LONG(ref.width));
      EXPECT_EQ(gb->sizlBitmap.cy, LONG(ref.rows));
      EXPECT_EQ(gb->ptlOrigin.x, ft.face->glyph->bitmap_left);
      EXPECT_EQ(gb->ptlOrigin.y, -ft.face->glyph->bitmap_top);
      const size_t row = (ref.width + 7) / 8;
      for (unsigned y = 0; y < ref.rows; ++y)
        for (size_t x = 0; x < row; ++x) {
          // Bits beyond the width are not compared.
          unsigned char mask = x + 1 < row || ref.width % 8 == 0 ? 0xFF : (unsigned char)(0xFF << (8 - ref.width % 8));
          ASSERT_EQ(gb->aj[y * row + x] & mask, ref.buffer[y * ref.pitch + x] & mask) << "row " << y;
        }
      EXPECT_NEAR(gd->fxD, ft.face->glyph->advance.x / 4.0, 0.5);
    }
  }
}

// A font whose head table gives its box reversed (xMin past xMax, yMin past yMax)
// still realizes, with a glyph cell within bounds, and draws its glyphs.
TEST(EngineTrueTypeFonts, AReversedFontBoxIsClamped) {
  std::string bytes = qz::test::ReadHostFile(kSans);
  auto u16 = [&](size_t at) { return unsigned(uint8_t(bytes[at])) << 8 | uint8_t(bytes[at + 1]); };
  auto u32 = [&](size_t at) { return u16(at) << 16 | u16(at + 2); };
  size_t head = 0;
  for (unsigned i = 0, tables = u16(4); i < tables; ++i)
    if (bytes.compare(12 + 16 * i, 4, "head") == 0) head = u32(12 + 16 * i + 8);
  ASSERT_NE(head, 0u);
  // xMin, yMin, xMax, yMax at 36..43: the minima and maxima change places.
  for (size_t at : {head + 36, head + 38}) std::swap_ranges(&bytes[at], &bytes[at + 2], &bytes[at + 4]);
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("qz-reversed-box-" + std::to_string(::getpid()) + ".ttf")).string();
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  {
    Font font = Open(path.c_str(), 40, FO_SIM_BOLD);
    FONTINFO info;
    FONTOBJ_vGetInfo(font.get(), sizeof info, &info);
    EXPECT_LT(info.cjMaxGlyph32, 1u << 20);
    EXPECT_LT(font.get()->cxMax, 1000u);
    GLYPHDATA* gd = Glyph(font, font.GlyphOf(U'l'), FO_GLYPHBITS);
    ASSERT_NE(gd, nullptr);
    EXPECT_GT(gd->gdf.pgb->sizlBitmap.cy, 20);
  }
  std::filesystem::remove(path);
}

TEST(EngineTrueTypeFonts, SimulatedBoldAndItalicChangeTheBox) {
  const LONG em = 96;
  Font plain = Open(kSans, em), bold = Open(kSans, em, FO_SIM_BOLD), italic = Open(kSans, em, FO_SIM_ITALIC);
  EXPECT_TRUE(bold.get()->flFontType & FO_SIM_BOLD);
  EXPECT_TRUE(italic.get()->flFontType & FO_SIM_ITALIC);
  HGLYPH hg = plain.GlyphOf(U'l');
  auto box = [&](const Font& f, GLYPHDATA** gd) {
    *gd = Glyph(f, hg, FO_PATHOBJ);
    RECTFX r{};
    if (*gd) PATHOBJ_vGetBounds((*gd)->gdf.ppo, &r);
    return r;
  };
  GLYPHDATA *gp, *gb, *gi;
  RECTFX p = box(plain, &gp);
  LONG plainD = gp->fxD;
  RECTFX b = box(bold, &gb);
  LONG boldD = gb->fxD;
  RECTFX i = box(italic, &gi);
  const double strength = em / 24.0 * 16;  // 28.4
  // Bold: wider by the strength, as tall, and the advance grows with it.
  EXPECT_NEAR((b.xRight - b.xLeft) - (p.xRight - p.xLeft), strength, 8);
  EXPECT_NEAR(b.yBottom - b.yTop, p.yBottom - p.yTop, 2);
  EXPECT_NEAR(boldD - plainD, strength, 8);
  // Italic: as tall; the top is pushed right by the slant, the bottom stays.
  const double slant = 0x366A / 65536.0;
  EXPECT_NEAR(i.yBottom - i.yTop, p.yBottom - p.yTop, 2);
  EXPECT_NEAR(i.xRight - p.xRight, -p.yTop * slant, 8);
  EXPECT_NEAR(i.xLeft, p.xLeft, 4);
  // The bitmaps change the same way.
  GLYPHDATA* bp = Glyph(plain, hg, FO_GLYPHBITS);
  LONG plainWidth = bp->gdf.pgb->sizlBitmap.cx;
  GLYPHDATA* bb = Glyph(bold, hg, FO_GLYPHBITS);
  EXPECT_NEAR(bb->gdf.pgb->sizlBitmap.cx - plainWidth, em / 24.0, 1.5);
  GLYPHDATA* bi = Glyph(italic, hg, FO_GLYPHBITS);
  EXPECT_GT(bi->gdf.pgb->sizlBitmap.cx, plainWidth + 10);
}

TEST(EngineTrueTypeFonts, TurnedFontAdvancesUpThePage) {
  Font up = Open(kSans, 40, 0, 900);  // 90 degrees counterclockwise
  HGLYPH hg = up.GlyphOf(U'H');
  POINTFIX adv = up.Advance(hg);
  EXPECT_NEAR(adv.x, 0, 2);
  EXPECT_LT(adv.y, -100);
  GLYPHDATA* gd = Glyph(up, hg, FO_PATHOBJ);
  ASSERT_NE(gd, nullptr);
  EXPECT_NEAR(gd->fxD, -adv.y, 2);
  RECTFX r;
  PATHOBJ_vGetBounds(gd->gdf.ppo, &r);
  EXPECT_LT(r.xRight, 4);  // the letter's top points left
}

TEST(EngineTrueTypeFonts, StringsLayGlyphsOutByTheirAdvances) {
  Font font = Open(kSans, 40);
  String s = String::LayOut(font, u"Hi!", POINTL{100, 200});
  STROBJ* pstro = s.get();
  ASSERT_EQ(pstro->cGlyphs, 3u);
  EXPECT_EQ(std::u16string(pstro->pwszOrg, 3), u"Hi!");
  EXPECT_TRUE(pstro->flAccel & SO_HORIZONTAL);
  STROBJ_vEnumStart(pstro);
  ULONG c;
  GLYPHPOS* gp;
  STROBJ_bEnum(pstro, &c, &gp);
  ASSERT_EQ(c, 3u);
  EXPECT_EQ(gp[0].hg, font.GlyphOf(U'H'));
  EXPECT_EQ(gp[0].ptl.x, 100);
  EXPECT_EQ(gp[0].ptl.y, 200);
  EXPECT_EQ(gp[1].ptl.x, 100 + (font.Advance(gp[0].hg).x + 8) / 16);
  EXPECT_EQ(gp[2].ptl.y, 200);
  EXPECT_LT(pstro->rclBkGround.top, 200);
  EXPECT_GT(pstro->rclBkGround.bottom, 200);
}

TEST(EngineTrueTypeFonts, DeviceFontObjectCarriesItsFace) {
  Font device = Font::Device(3, XFORML{0.05f, 0, 0, 0.05f, 0, 0});
  EXPECT_EQ(device.get()->flFontType, ULONG(FO_TYPE_DEVICE));
  EXPECT_EQ(device.get()->iFace, 3u);
  EXPECT_EQ(FONTOBJ_pifi(device.get()), nullptr);
  ULONG size = 1;
  EXPECT_EQ(FONTOBJ_pvTrueTypeFontFile(device.get(), &size), nullptr);
}

class FontFiles : public qz::test::MachineTest {};

// A new root has no Fonts folder: it is looked for once, not on every lookup (a job
// asks for faces hundreds of times), and found once it is made.
TEST_F(FontFiles, FontsFolderFirstThenTheInstalledFonts) {
  const uint64_t lookups = qz::engine::FontsFolderLookups();
  for (int i = 0; i < 50; ++i) FindFontFile(i % 2 ? u"DejaVu Sans" : u"No Such Family Anywhere", i % 3 == 0);
  EXPECT_EQ(qz::engine::FontsFolderLookups(), lookups + 1);
  auto installed = FindFontFile(u"DejaVu Sans");
  ASSERT_TRUE(installed.has_value());
  EXPECT_EQ(std::filesystem::path(installed->path).filename(), "DejaVuSans.ttf");
  auto bold = FindFontFile(u"dejavu sans", true);
  ASSERT_TRUE(bold.has_value());
  EXPECT_EQ(std::filesystem::path(bold->path).filename(), "DejaVuSans-Bold.ttf");
  EXPECT_FALSE(FindFontFile(u"No Such Family Anywhere").has_value());

  // A face in the machine's Fonts folder wins over the installed one.
  std::filesystem::path folder = qz::HostPath(u"C:\\WINDOWS\\Fonts");
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(kSans, folder / "mysans.ttf");
  auto local = FindFontFile(u"DejaVu Sans");
  ASSERT_TRUE(local.has_value());
  EXPECT_EQ(std::filesystem::path(local->path).filename(), "mysans.ttf");
  EXPECT_TRUE(Font::FromFile(*local, FontRealization{}).has_value());
  const uint64_t found = qz::engine::FontsFolderLookups();
  EXPECT_EQ(found, lookups + 2);
  for (int i = 0; i < 20; ++i) FindFontFile(u"DejaVu Sans", i % 2);
  EXPECT_EQ(qz::engine::FontsFolderLookups(), found);
}

// Damage to a kept file's header or length, the same for every kept file (its header
// is 32 bytes: magic, version, a reserved word, the body's size and checksum).
struct Damage {
  const char* name;
  std::function<std::string(const std::string&)> damage;
};
std::vector<Damage> FramingDamages() {
  return {
      {"empty", [](const std::string&) { return std::string(); }},
      {"cut in half", [](const std::string& b) { return b.substr(0, b.size() / 2); }},
      {"cut after the header", [](const std::string& b) { return b.substr(0, 32); }},
      {"a byte changed", [](const std::string& b) { std::string d = b; d[d.size() / 2] ^= 0x5A; return d; }},
      {"a byte left over", [](const std::string& b) { return b + "x"; }},
      {"a huge length", [](const std::string& b) { std::string d = b; for (int i = 16; i < 24; ++i) d[i] = '\xFF'; return d; }},
      {"another version", [](const std::string& b) { std::string d = b; d[8] = 99; return d; }},
      {"not ours", [](const std::string& b) { return std::string(b.size(), 'Q'); }},
  };
}

// A kept file whose body's checksum is made good again after a damage to its body, so
// that only the body's own checks remain.
std::string Reframed(std::string b) {
  uint64_t h = 14695981039346656037ull;
  for (size_t i = 32; i < b.size(); ++i) h = (h ^ static_cast<unsigned char>(b[i])) * 1099511628211ull;
  for (int i = 0; i < 8; ++i) b[24 + i] = char((h >> (8 * i)) & 0xFF);
  return b;
}

// fontconfig's answers kept in the user's cache folder. Each question is asked by a
// process of its own, with a fontconfig configuration of the test's own whose one
// font folder the test fills.
class FontconfigAnswers : public qz::test::MachineTest {
 protected:
  void SetUp() override {
    dir_ = root_.path() + "/fc";
    fonts_ = dir_ + "/fonts";
    std::filesystem::create_directories(fonts_);
    std::filesystem::create_directories(dir_ + "/home");
    std::filesystem::copy_file(kSans, fonts_ + "/sans.ttf");
    conf_ = WriteConfig("sans", fonts_);
  }

  // A configuration (in a folder of its own) that reads only `fonts` and keeps its
  // caches in a folder of its own.
  std::string WriteConfig(const std::string& name, const std::string& fonts) {
    std::filesystem::create_directories(dir_ + "/" + name);
    const std::string path = dir_ + "/" + name + "/fonts.conf";
    std::ofstream(path) << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
                        << "<fontconfig>\n  <dir>" << fonts << "</dir>\n  <cachedir>" << dir_ << "/cache-" << name
                        << "</cachedir>\n</fontconfig>\n";
    return path;
  }

  struct Reply {
    std::vector<std::string> answers;  // "path index" or "none"
    bool started = false;
    unsigned long opened = 0;  // face files of the machine's Fonts folder opened
  };

  // A probe started with this root and configuration (and `conf` for FONTCONFIG_FILE).
  struct Probe {
    pid_t pid = -1;
    int out = -1;
  };
  Probe Start(const std::vector<std::string>& args, const std::string& conf = {}, const std::string& root = {}) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string v(*e);
      bool ours = false;
      for (const char* name : {"FONTCONFIG_FILE=", "FONTCONFIG_PATH=", "QZ_SYSTEM_ROOT=", "HOME=", "XDG_CONFIG_HOME=",
                               "XDG_DATA_HOME=", "XDG_CACHE_HOME=", "ASAN_OPTIONS="})
        ours = ours || v.rfind(name, 0) == 0;
      if (!ours) env.push_back(v);
    }
    env.push_back("FONTCONFIG_FILE=" + (conf.empty() ? conf_ : conf));
    env.push_back("QZ_SYSTEM_ROOT=" + (root.empty() ? root_.path() : root));
    env.push_back("HOME=" + dir_ + "/home");
    env.push_back("ASAN_OPTIONS=detect_leaks=0");
    std::vector<std::string> argv{QZ_FONT_PROBE};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv, cenv;
    for (auto& a : argv) cargv.push_back(a.data());
    for (auto& e : env) cenv.push_back(e.data());
    cargv.push_back(nullptr);
    cenv.push_back(nullptr);
    int out[2];
    Probe probe;
    if (pipe(out) != 0) return ADD_FAILURE() << "pipe", probe;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const int rc = posix_spawn(&probe.pid, cargv[0], &actions, nullptr, cargv.data(), cenv.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    probe.out = out[0];
    if (rc != 0) ADD_FAILURE() << "cannot start the probe", probe.pid = -1;
    return probe;
  }

  // Its answers, once it has ended.
  Reply Finish(Probe probe) {
    Reply reply;
    std::string text;
    char buf[4096];
    for (ssize_t n; probe.out >= 0 && (n = read(probe.out, buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
    if (probe.out >= 0) close(probe.out);
    if (probe.pid < 0) return reply;
    int status = 0;
    waitpid(probe.pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) reply.answers.push_back(line);
    EXPECT_FALSE(reply.answers.empty()) << text;
    if (!reply.answers.empty()) {
      // A listing of faces paints nothing: its desktop DC, which only measures, loads
      // neither cairo nor, through it, fontconfig.
      reply.started = reply.answers.back() == "started";
      EXPECT_TRUE(reply.started || reply.answers.back() == "idle") << text;
      reply.answers.pop_back();
    }
    EXPECT_TRUE(!reply.answers.empty() && reply.answers.back().rfind("opened ", 0) == 0) << text;
    if (!reply.answers.empty() && reply.answers.back().rfind("opened ", 0) == 0) {
      reply.opened = std::stoul(reply.answers.back().substr(7));
      reply.answers.pop_back();
    }
    return reply;
  }

  Reply Ask(const std::vector<std::string>& args, const std::string& conf = {}) { return Finish(Start(args, conf)); }

  // The probes' user's cache folder (their HOME is the test's own).
  std::string CacheFolder() const { return dir_ + "/home/.cache/qz"; }

  // The one file of answers the probes' user holds.
  std::string CacheFile() {
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(CacheFolder(), ec))
      files.push_back(e.path().string());
    EXPECT_EQ(files.size(), 1u);
    return files.empty() ? std::string() : files[0];
  }

  std::string dir_, fonts_, conf_;
};

TEST_F(FontconfigAnswers, WarmAnswersComeWithoutStartingFontconfig) {
  const std::vector<std::vector<std::string>> questions = {
      {"DejaVu Sans"}, {"DejaVu Sans", "bold"}, {"No Such Family Anywhere"}, {"--list"}};
  for (const auto& q : questions) {
    SCOPED_TRACE(q[0] + (q.size() > 1 ? " " + q[1] : ""));
    Reply cold = Ask(q);
    EXPECT_TRUE(cold.started);
    Reply warm = Ask(q);
    EXPECT_FALSE(warm.started);
    EXPECT_EQ(warm.answers, cold.answers);
  }
  // What fontconfig answered: the face the test's configuration holds, its nearest
  // for bold, nothing for an unknown family, and that face alone in the list.
  const std::string sans = fonts_ + "/sans.ttf 0";
  EXPECT_EQ(Ask({"DejaVu Sans"}).answers, std::vector<std::string>{sans});
  EXPECT_EQ(Ask({"DejaVu Sans", "bold"}).answers, std::vector<std::string>{sans});
  EXPECT_EQ(Ask({"No Such Family Anywhere"}).answers, std::vector<std::string>{"none"});
  EXPECT_EQ(Ask({"--list"}).answers, std::vector<std::string>{sans});
  // They are the user's: a new machine root starts with them.
  Reply elsewhere = Finish(Start({"DejaVu Sans"}, {}, root_.path() + "/another-machine"));
  EXPECT_FALSE(elsewhere.started);
  EXPECT_EQ(elsewhere.answers, std::vector<std::string>{sans});
}

TEST_F(FontconfigAnswers, AChangedConfigurationOrFontFolderIsAskedAgain) {
  const std::string sans = fonts_ + "/sans.ttf 0", bold = fonts_ + "/sans-bold.ttf 0";
  struct Case {
    const char* name;
    std::function<void()> change;
    std::string boldAfter;  // fontconfig's answer for bold once changed
  };
  auto later = [](const std::string& path) {
    struct stat st{};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    times[1].tv_sec += 5;
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  };
  const std::vector<Case> cases = {
      {"configuration touched", [&] { later(conf_); }, sans},
      {"configuration replaced", [&] {
         const std::string other = WriteConfig("other", fonts_);
         std::filesystem::rename(other, conf_);
       }, sans},
      {"face added to the font folder", [&] {
         std::filesystem::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", fonts_ + "/sans-bold.ttf");
       }, bold},
      {"answered face replaced", [&] {
         std::filesystem::remove(fonts_ + "/sans-bold.ttf");
         std::filesystem::copy_file(kSerif, fonts_ + "/sans-bold.ttf.new");
         std::filesystem::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", fonts_ + "/sans-bold.ttf");
         std::filesystem::remove(fonts_ + "/sans-bold.ttf.new");
       }, bold},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ask({"DejaVu Sans", "bold"});
    Ask({"--list"});
    ASSERT_FALSE(Ask({"DejaVu Sans", "bold"}).started);
    c.change();
    Reply after = Ask({"DejaVu Sans", "bold"});
    EXPECT_TRUE(after.started);
    EXPECT_EQ(after.answers, std::vector<std::string>{c.boldAfter});
    // The whole file was dropped: the list too is asked again, then kept anew.
    Reply list = Ask({"--list"});
    EXPECT_TRUE(list.started);
    EXPECT_EQ(list.answers.size(), c.boldAfter == sans ? 1u : 2u);
    EXPECT_FALSE(Ask({"DejaVu Sans", "bold"}).started);
  }
}

TEST_F(FontconfigAnswers, ADamagedFileIsIgnoredAndWrittenAnew) {
  const std::string sans = fonts_ + "/sans.ttf 0";
  for (const Damage& c : FramingDamages()) {
    SCOPED_TRACE(c.name);
    Ask({"DejaVu Sans"});
    const std::string file = CacheFile();
    const std::string bytes = qz::test::ReadHostFile(file);
    ASSERT_GT(bytes.size(), 32u);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.damage(bytes);
    Reply after = Ask({"DejaVu Sans"});
    EXPECT_TRUE(after.started);
    EXPECT_EQ(after.answers, std::vector<std::string>{sans});
    Reply again = Ask({"DejaVu Sans"});
    EXPECT_FALSE(again.started);
    EXPECT_EQ(again.answers, std::vector<std::string>{sans});
  }
}

TEST_F(FontconfigAnswers, AnotherEnvironmentHasAnswersOfItsOwn) {
  std::filesystem::create_directories(dir_ + "/serif");
  std::filesystem::copy_file(kSerif, dir_ + "/serif/serif.ttf");
  const std::string serifConf = WriteConfig("serif", dir_ + "/serif");
  EXPECT_EQ(Ask({"DejaVu Sans"}).answers, std::vector<std::string>{fonts_ + "/sans.ttf 0"});
  Reply other = Ask({"DejaVu Sans"}, serifConf);
  EXPECT_TRUE(other.started);
  EXPECT_EQ(other.answers, std::vector<std::string>{"none"});
  Reply serif = Ask({"DejaVu Serif"}, serifConf);
  EXPECT_EQ(serif.answers, std::vector<std::string>{dir_ + "/serif/serif.ttf 0"});
  // Each keeps its own.
  Reply first = Ask({"DejaVu Sans"});
  EXPECT_FALSE(first.started);
  EXPECT_EQ(first.answers, std::vector<std::string>{fonts_ + "/sans.ttf 0"});
  EXPECT_FALSE(Ask({"DejaVu Sans"}, serifConf).started);

  // A process whose environment changes once fontconfig has started keeps the first
  // configuration's answers, and leaves nothing of them under the second's key.
  std::filesystem::remove_all(CacheFolder());
  Reply moved = Ask({"DejaVu Sans", "/", "FONTCONFIG_FILE=" + serifConf, "DejaVu Serif"});
  EXPECT_EQ(moved.answers, (std::vector<std::string>{fonts_ + "/sans.ttf 0", "none"}));
  EXPECT_EQ(Ask({"DejaVu Serif"}, serifConf).answers, std::vector<std::string>{dir_ + "/serif/serif.ttf 0"});
}

TEST_F(FontconfigAnswers, JobsWritingAtOnceLeaveOneWholeFile) {
  const std::string sans = fonts_ + "/sans.ttf 0";
  const std::vector<std::pair<std::vector<std::string>, std::string>> questions = {
      {{"DejaVu Sans"}, sans},          {{"DejaVu Sans", "bold"}, sans}, {{"DejaVu Sans", "italic"}, sans},
      {{"No Such Family"}, "none"},     {{"Another Missing One"}, "none"}, {{"--list"}, sans},
  };
  std::vector<Probe> probes;
  for (const auto& q : questions) probes.push_back(Start(q.first));
  for (size_t i = 0; i < probes.size(); ++i)
    EXPECT_EQ(Finish(probes[i]).answers, std::vector<std::string>{questions[i].second}) << questions[i].first[0];
  // Whatever the order, one whole file is left (no temporary one), and each question
  // is then answered from it once it has been asked.
  CacheFile();
  for (const auto& q : questions) {
    SCOPED_TRACE(q.first[0] + (q.first.size() > 1 ? " " + q.first[1] : ""));
    EXPECT_EQ(Ask(q.first).answers, std::vector<std::string>{q.second});
    Reply warm = Ask(q.first);
    EXPECT_FALSE(warm.started);
    EXPECT_EQ(warm.answers, std::vector<std::string>{q.second});
  }
}

// The machine's Fonts folder's index kept in the root's cache folder: a probe after the
// first finds the folder's faces without opening a face file, while the folder and its
// files stay as they were.
class FontsFolderIndex : public FontconfigAnswers {
 protected:
  void SetUp() override {
    FontconfigAnswers::SetUp();
    folder_ = qz::HostPath(u"C:\\WINDOWS\\Fonts");
    std::filesystem::create_directories(folder_);
    std::filesystem::copy_file(kSans, folder_ + "/sans.ttf");
  }

  // A collection of the faces of `files`, each member's tables moved with it.
  static std::string Collection(const std::vector<std::string>& files) {
    auto u32 = [](std::string& b, size_t at, uint32_t v) {
      for (int i = 0; i < 4; ++i) b[at + i] = char((v >> (24 - 8 * i)) & 0xFF);
    };
    auto get = [](const std::string& b, size_t at, int n) {
      uint32_t v = 0;
      for (int i = 0; i < n; ++i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
      return v;
    };
    std::string out("ttcf\0\1\0\0", 8);
    out.append(4 + 4 * files.size(), '\0');
    u32(out, 8, uint32_t(files.size()));
    for (size_t f = 0; f < files.size(); ++f) {
      std::string face = qz::test::ReadHostFile(files[f]);
      const uint32_t base = uint32_t(out.size());
      for (uint32_t t = 0, n = get(face, 4, 2); t < n; ++t) u32(face, 12 + 16 * t + 8, get(face, 12 + 16 * t + 8, 4) + base);
      u32(out, 12 + 4 * f, base);
      out += face;
      out.append((4 - out.size() % 4) % 4, '\0');
    }
    return out;
  }

  // Waits until the clock has left the tick in which the Fonts folder or fontconfig's
  // font folder or a file in them last changed: what is read of a file or folder
  // changed in the current tick is not kept.
  void Settle() const {
    int64_t last = 0;
    auto changed = [&](const std::string& path) {
      struct stat st{};
      if (stat(path.c_str(), &st) == 0) last = std::max(last, int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec);
    };
    for (const std::string& folder : {folder_, fonts_}) {
      changed(folder);
      for (const auto& e : std::filesystem::directory_iterator(folder)) changed(e.path().string());
    }
    for (;;) {
      struct timespec now{};
      clock_gettime(CLOCK_REALTIME_COARSE, &now);
      if (int64_t(now.tv_sec) * 1000000000 + now.tv_nsec > last) return;
      usleep(1000);
    }
  }

  std::string IndexFile() const { return root_.path() + "/cache/fonts-folder.bin"; }

  std::string folder_;
};

TEST_F(FontsFolderIndex, AWarmProcessOpensNoFaceFile) {
  std::filesystem::copy_file(kSansBold, folder_ + "/odd.TTF");
  std::ofstream(folder_ + "/pair.ttc", std::ios::binary) << Collection({kSerif, kMonoBold});
  std::ofstream(folder_ + "/junk.ttf") << "not a face";
  std::ofstream(folder_ + "/readme.txt") << "DejaVu Serif";
  Settle();
  // By name order of the files: a style that no face has takes the family's first face.
  const std::vector<std::pair<std::vector<std::string>, std::string>> questions = {
      {{"DejaVu Serif"}, folder_ + "/pair.ttc 0"},    {{"DejaVu Sans Mono", "bold"}, folder_ + "/pair.ttc 1"},
      {{"DejaVu Sans", "bold"}, folder_ + "/odd.TTF 0"}, {{"dejavu sans", "italic"}, folder_ + "/odd.TTF 0"},
      {{"DejaVu Sans"}, folder_ + "/sans.ttf 0"},     {{"No Such Family Anywhere"}, "none"}};
  std::vector<std::string> args, expected;
  // What this process finds reading the folder itself.
  const uint64_t before = qz::engine::FontsFolderFilesOpened();
  for (const auto& [q, answer] : questions) {
    if (!args.empty()) args.push_back("/");
    args.insert(args.end(), q.begin(), q.end());
    expected.push_back(answer);
    auto ref = FindFontFile(qz::Widen(q[0]), q.size() > 1 && q[1] == "bold", q.size() > 1 && q[1] == "italic");
    EXPECT_EQ(ref ? ref->path + " " + std::to_string(ref->index) : "none", answer);
  }
  EXPECT_EQ(qz::engine::FontsFolderFilesOpened(), before + 4);
  std::filesystem::remove(IndexFile());

  Reply cold = Ask(args);
  EXPECT_EQ(cold.answers, expected);
  EXPECT_EQ(cold.opened, 4u);
  ASSERT_TRUE(std::filesystem::exists(IndexFile()));
  for (int i = 0; i < 2; ++i) {
    Reply warm = Ask(args);
    EXPECT_EQ(warm.answers, expected);
    EXPECT_EQ(warm.opened, 0u);
  }
}

TEST_F(FontsFolderIndex, AChangedFolderOrFaceIsReadAgain) {
  struct Case {
    const char* name;
    std::function<void()> change;
    std::vector<std::string> answers;  // for DejaVu Sans, DejaVu Serif, DejaVu Sans Mono bold
    unsigned long files;               // face files in the folder once changed
  };
  const std::string sans = folder_ + "/sans.ttf 0", serif = folder_ + "/serif.ttf 0";
  const std::vector<Case> cases = {
      {"a face added", [&] { std::filesystem::copy_file(kSerif, folder_ + "/serif.ttf"); }, {sans, serif, "none"}, 2},
      {"a face rewritten in place", [&] {
         std::ofstream(folder_ + "/serif.ttf", std::ios::binary | std::ios::trunc) << qz::test::ReadHostFile(kMonoBold);
       }, {sans, "none", serif}, 2},
      {"a face renamed", [&] { std::filesystem::rename(folder_ + "/sans.ttf", folder_ + "/z.ttf"); },
       {folder_ + "/z.ttf 0", "none", serif}, 2},
      {"a face removed", [&] { std::filesystem::remove(folder_ + "/serif.ttf"); }, {folder_ + "/z.ttf 0", "none", "none"}, 1},
  };
  const std::vector<std::string> args = {"DejaVu Sans", "/", "DejaVu Serif", "/", "DejaVu Sans Mono", "bold"};
  Ask(args);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.change();
    Settle();
    Reply after = Ask(args);
    EXPECT_EQ(after.answers, c.answers);
    EXPECT_EQ(after.opened, c.files);
    Reply warm = Ask(args);
    EXPECT_EQ(warm.answers, c.answers);
    EXPECT_EQ(warm.opened, 0u);
  }
}

TEST_F(FontsFolderIndex, ADamagedIndexIsIgnoredAndWrittenAnew) {
  // The folder's stamp is its path (length first), a flag and five numbers; the count
  // of files follows.
  const size_t files = 32 + 4 + folder_.size() + 1 + 40;
  std::vector<Damage> cases = FramingDamages();
  const std::vector<Damage> body = {
      {"a byte left over, checksum good", [&](const std::string& b) { return Reframed(b + "x"); }},
      {"an absurd count of files", [&](const std::string& b) {
         std::string d = b;
         for (size_t i = 0; i < 4; ++i) d[files + i] = '\xFF';
         return Reframed(d);
       }},
      {"an absurd length of a family", [&](const std::string& b) {
         std::string d = b;
         const size_t family = files + 4 + 4 + (folder_.size() + 9) + 1 + 40 + 4;
         for (size_t i = 0; i < 4; ++i) d[family + i] = '\x7F';
         return Reframed(d);
       }},
      {"a style out of range", [&](const std::string& b) {
         std::string d = b;
         d[d.size() - 5] = 9;
         return Reframed(d);
       }},
  };
  cases.insert(cases.end(), body.begin(), body.end());
  const std::string sans = folder_ + "/sans.ttf 0";
  Settle();
  Ask({"DejaVu Sans"});
  const std::string good = qz::test::ReadHostFile(IndexFile());
  ASSERT_GT(good.size(), files + 4);
  ASSERT_EQ(Ask({"DejaVu Sans"}).opened, 0u);
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(IndexFile(), std::ios::binary | std::ios::trunc) << c.damage(good);
    Reply after = Ask({"DejaVu Sans"});
    EXPECT_EQ(after.answers, std::vector<std::string>{sans});
    EXPECT_EQ(after.opened, 1u);
    // Written anew: as it was before the damage (nothing it holds has changed).
    EXPECT_TRUE(qz::test::ReadHostFile(IndexFile()) == good);
  }
}

// The faces as an application lists them (every family, then each family's styles),
// in a process of its own: the system's faces (fontconfig's font folder: a face, a
// collection of two and a CFF face) and the Fonts folder's (a face and a collection).
class FaceDescriptions : public FontsFolderIndex {
 protected:
  void SetUp() override {
    FontsFolderIndex::SetUp();
    std::ofstream(fonts_ + "/pair.ttc", std::ios::binary) << Collection({kSerif, kMonoBold});
    std::filesystem::copy_file(kCffFace, fonts_ + "/cff.otf");
    std::ofstream(folder_ + "/two.ttc", std::ios::binary) << Collection({kSansBold, kSerif});
  }

  struct Listing {
    std::vector<std::string> faces;  // a line a face: its names and the bytes handed over
    unsigned long described = 0;     // face files the process opened to describe faces
  };
  Listing Enumerate(const std::string& root = {}) {
    Reply reply = Finish(Start({"--enumerate"}, {}, root));
    Listing l;
    if (reply.answers.empty() || reply.answers.back().rfind("described ", 0) != 0) {
      ADD_FAILURE() << "no count of the faces described";
      return l;
    }
    l.described = std::stoul(reply.answers.back().substr(10));
    reply.answers.pop_back();
    l.faces = std::move(reply.answers);
    return l;
  }

  std::string FolderFile() const { return root_.path() + "/cache/fonts-folder-faces.bin"; }
  // The kept descriptions of both kinds gone: the next listing reads every face.
  void Forget() {
    std::error_code ec;
    std::filesystem::remove(FolderFile(), ec);
    for (const auto& e : std::filesystem::directory_iterator(CacheFolder(), ec))
      if (e.path().filename().string().rfind("faces-", 0) == 0) std::filesystem::remove(e.path(), ec);
  }

  static bool Lists(const Listing& l, const std::string& fullName) {
    for (const std::string& f : l.faces)
      if (f.rfind(fullName + " |", 0) == 0) return true;
    return false;
  }
};

TEST_F(FaceDescriptions, AWarmListingOpensNoFaceAndIsTheSame) {
  Settle();
  const Listing cold = Enumerate();
  EXPECT_EQ(cold.described, 5u);  // every face file, system's and the Fonts folder's
  for (const char* name : {"DejaVu Sans", "DejaVu Sans Bold", "DejaVu Serif", "DejaVu Sans Mono Bold", "C059-Roman"})
    EXPECT_TRUE(Lists(cold, name)) << name;
  for (int i = 0; i < 2; ++i) {
    const Listing warm = Enumerate();
    EXPECT_EQ(warm.faces, cold.faces);
    EXPECT_EQ(warm.described, 0u);
  }
  // Another machine root of the same user: the system's faces are kept for it already.
  const std::string other = root_.path() + "/other";
  std::filesystem::create_directories(other);
  const Listing elsewhere = Enumerate(other);
  EXPECT_EQ(elsewhere.described, 0u);
  EXPECT_FALSE(elsewhere.faces.empty());
  EXPECT_LT(elsewhere.faces.size(), cold.faces.size());  // without this root's Fonts folder
}

TEST_F(FaceDescriptions, AChangedFaceFileAloneIsReadAgain) {
  struct Case {
    const char* name;
    std::function<void()> change;
    unsigned long described;
    const char* listed;  // a face listed once changed, if any
  };
  auto rewrite = [](const std::string& file, const char* from) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << qz::test::ReadHostFile(from);
  };
  const std::vector<Case> cases = {
      {"a system face rewritten in place", [&] { rewrite(fonts_ + "/sans.ttf", kSansBold); }, 1, "DejaVu Sans Bold"},
      {"a Fonts folder face rewritten in place", [&] { rewrite(folder_ + "/sans.ttf", kMonoBold); }, 1,
       "DejaVu Sans Mono Bold"},
      {"a Fonts folder face added", [&] { std::filesystem::copy_file(kSans, folder_ + "/added.ttf"); }, 1,
       "DejaVu Sans"},
      {"a Fonts folder face removed", [&] { std::filesystem::remove(folder_ + "/two.ttc"); }, 0, nullptr},
  };
  Settle();
  Enumerate();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.change();
    Settle();
    const Listing after = Enumerate();
    EXPECT_EQ(after.described, c.described);
    if (c.listed) EXPECT_TRUE(Lists(after, c.listed));
    // What every face read afresh lists.
    Forget();
    const Listing cold = Enumerate();
    EXPECT_EQ(after.faces, cold.faces);
  }
}

TEST_F(FaceDescriptions, ADamagedKeptFileIsIgnoredAndWrittenAnew) {
  Settle();
  const Listing good = Enumerate();
  const std::string bytes = qz::test::ReadHostFile(FolderFile());
  // The body: this library's stamp, the count of files, the first file's stamp, its
  // count of members, then the first member's index, flags and description (its length
  // first, then the IFIMETRICS).
  auto u32 = [&bytes](size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes.at(at + size_t(i)));
    return v;
  };
  const size_t files = 32 + 4 + u32(32) + 1 + 40;
  const size_t members = files + 4 + 4 + u32(files + 4) + 1 + 40;
  const size_t index = members + 4, flags = index + 4, ifi = flags + 1 + 4;
  ASSERT_GT(bytes.size(), ifi + 184);
  const uint32_t cjThis = u32(ifi);
  auto put = [](std::string b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = char((v >> (8 * i)) & 0xFF);
    return Reframed(b);
  };
  std::vector<Damage> cases = FramingDamages();
  const std::vector<Damage> body = {
      {"a byte left over, checksum good", [](const std::string& b) { return Reframed(b + "x"); }},
      {"an absurd count of files", [&](const std::string& b) { return put(b, files, 0xFFFFFFFF); }},
      {"an absurd count of members", [&](const std::string& b) { return put(b, members, 0x7FFFFFFF); }},
      {"a member index out of range", [&](const std::string& b) { return put(b, index, 0x10000); }},
      {"flags out of range", [&](const std::string& b) { std::string d = b; d[flags] = 9; return Reframed(d); }},
      {"a record longer than its bytes", [&](const std::string& b) { return put(b, ifi, cjThis + 8); }},
      {"a record shorter than an IFIMETRICS", [&](const std::string& b) { return put(b, ifi, 100); }},
      {"a family name outside the record", [&](const std::string& b) { return put(b, ifi + 8, 0x7FFFFFF0); }},
      {"a family name running to the record's end", [&](const std::string& b) { return put(b, ifi + 8, cjThis - 1); }},
      {"a family name inside the fixed part", [&](const std::string& b) { return put(b, ifi + 8, 4); }},
      {"character sets outside the record", [&](const std::string& b) { return put(b, ifi + 40, cjThis + 100); }},
      {"no units per em", [&](const std::string& b) { std::string d = b; d[ifi + 56] = d[ifi + 57] = 0; return Reframed(d); }},
  };
  cases.insert(cases.end(), body.begin(), body.end());
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(FolderFile(), std::ios::binary | std::ios::trunc) << c.damage(bytes);
    const Listing after = Enumerate();
    EXPECT_EQ(after.faces, good.faces);
    EXPECT_EQ(after.described, 2u);  // the Fonts folder's two files, read again
    // Written anew: as it was before the damage (nothing it holds has changed).
    EXPECT_TRUE(qz::test::ReadHostFile(FolderFile()) == bytes);
  }
}

TEST(EngineGlyphSets, CodePageGlyphSetMapsCharactersToTheirCodes) {
  FD_GLYPHSET* set = EngComputeGlyphSet(1252, 0, 256);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->cjThis, offsetof(FD_GLYPHSET, awcrun) + set->cRuns * sizeof(WCRUN));
  std::map<WCHAR, HGLYPH> map;
  ULONG total = 0;
  for (ULONG r = 0; r < set->cRuns; ++r) {
    const WCRUN& run = set->awcrun[r];
    if (r) EXPECT_GT(run.wcLow, set->awcrun[r - 1].wcLow + set->awcrun[r - 1].cGlyphs - 1);
    for (USHORT k = 0; k < run.cGlyphs; ++k) map[WCHAR(run.wcLow + k)] = run.phg[k];
    total += run.cGlyphs;
  }
  EXPECT_EQ(total, set->cGlyphsSupported);
  EXPECT_EQ(map.at(u'A'), 0x41u);
  EXPECT_EQ(map.at(u'\u20AC'), 0x80u);  // the euro sign
  EXPECT_EQ(map.at(u'\u00E9'), 0xE9u);
  EXPECT_EQ(GlobalFree(set), nullptr);

  FD_GLYPHSET* low = EngComputeGlyphSet(0, 0x20, 0x5F);
  ASSERT_NE(low, nullptr);
  EXPECT_EQ(low->cRuns, 1u);
  EXPECT_EQ(low->awcrun[0].wcLow, u' ');
  EXPECT_EQ(low->awcrun[0].cGlyphs, 0x5F);
  GlobalFree(low);
  EXPECT_EQ(EngComputeGlyphSet(0, 200, 100), nullptr);
}
