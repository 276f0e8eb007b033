// Fonts sent whole to the printer, printed through GDI on the installed printer and
// read back by Ghostscript: a font-download job (the job's DEVMODE marks it) leaves
// each face in the printer under its own name, every glyph in index order, so that a
// later document finds it by name; and a face an application downloads with
// DOWNLOADFACE in a finishing job reaches the journal and is sent again by the
// journal player, whether the download came before the first page or inside one.
#include <gtest/gtest.h>
#include <qz/platform.h>
#include <qz/spooler.h>
#include <sys/wait.h>
#include <wingdi.h>
#include <winspool.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "DriverFaces.h"
#include "FontDownload.h"
#include "GhostscriptRun.h"
#include "InstalledPrinter.h"
#include "Install.h"
#include "TempRoot.h"
#include "mdlib/SettingsBlocks.h"

namespace gs = qz::test::gs;

namespace {

class FontDownloadJob : public qz::test::InstalledPrinterTest {
 protected:
  static DocumentSettingsBlock* Document(std::vector<BYTE>& dm) {
    return reinterpret_cast<DocumentSettingsBlock*>(dm.data());
  }
  HDC OpenDc(std::vector<BYTE>& dm) {
    return CreateDCW(u"WINSPOOL", qz::kDefaultPrinterName, nullptr, reinterpret_cast<const DEVMODEW*>(dm.data()));
  }
};

HFONT Face(const char16_t* name, int height) {
  LOGFONTW lf{};
  lf.lfHeight = -height;
  std::memcpy(lf.lfFaceName, name, sizeof(char16_t) * (std::char_traits<char16_t>::length(name) + 1));
  return CreateFontIndirectW(&lf);
}

// PASSTHROUGH's counted form; the count the driver answers.
int PassThrough(HDC dc, const std::string& ps) {
  std::vector<char> counted(2 + ps.size());
  const WORD n = WORD(ps.size());
  std::memcpy(counted.data(), &n, 2);
  std::memcpy(counted.data() + 2, ps.data(), ps.size());
  return ExtEscape(dc, PASSTHROUGH, int(counted.size()), counted.data(), 0, nullptr);
}

// The face's glyph count, and its glyph indices and names for the characters.
struct FaceGlyphs {
  long count = 0;
  std::vector<unsigned> indices;
  std::vector<std::string> names;
};
FaceGlyphs GlyphsOf(const qz::test::DriverFace& file, const std::u32string& text) {
  FaceGlyphs out;
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  if (FT_Init_FreeType(&lib) != 0) return out;
  if (FT_New_Face(lib, file.path.c_str(), FT_Long(file.index), &face) == 0) {
    out.count = face->num_glyphs;
    for (char32_t c : text) {
      const unsigned g = FT_Get_Char_Index(face, FT_ULong(c));
      char name[64] = {};
      FT_Get_Glyph_Name(face, g, name, sizeof name);
      out.indices.push_back(g);
      out.names.push_back(name);
    }
    FT_Done_Face(face);
  }
  FT_Done_FreeType(lib);
  return out;
}

// Share of the dark pixels of either page that the other page does not have.
double InkDifference(const gs::Raster& a, const gs::Raster& b) {
  long dark = 0, differ = 0;
  for (int y = 0; y < std::min(a.height, b.height); ++y)
    for (int x = 0; x < std::min(a.width, b.width); ++x) {
      const bool da = a.Gray(x, y) < 128, db = b.Gray(x, y) < 128;
      dark += da || db;
      differ += da != db;
    }
  return dark ? double(differ) / double(dark) : 1.0;
}

// A font-download job, as a font manager sends one: the procedure set through
// DOWNLOADHEADER and begun under the name it answers, then text in the face. The
// face goes out under its plain name, a composite font with every sub-font defined
// and every glyph in index order, glyph g in sub-font g / 250 under code g mod 250 +
// 4. A later document shows text in it by name with those codes, as Ghostscript
// draws the face from its own file.
TEST_F(FontDownloadJob, TheWholeFaceStaysInThePrinterUnderItsName) {
  const std::u32string text = U"Hello \u03A9\u0436";
  // The file the driver draws Liberation Sans in (a machine may have the family twice).
  const auto sans = qz::test::DriverFaceFile(u"Liberation Sans");
  ASSERT_TRUE(sans) << "fonts-liberation is installed";
  const FaceGlyphs glyphs = GlyphsOf(*sans, text);
  ASSERT_GT(glyphs.count, 500) << "a composite font of three sub-fonts or more";
  ASSERT_GE(*std::max_element(glyphs.indices.begin(), glyphs.indices.end()), 250u) << "text beyond sub-font 0";

  std::vector<BYTE> dm = PrinterDevmode();
  ASSERT_FALSE(dm.empty());
  // A font-download job of TrueType faces, which may send its own PostScript.
  Document(dm)->fDownloadingFont = 2;
  Document(dm)->fPassThrough = TRUE;
  HDC dc = OpenDc(dm);
  ASSERT_NE(dc, nullptr);
  DOCINFOW di{sizeof(DOCINFOW), u"Fonts", nullptr, nullptr, 0};
  ASSERT_GT(StartDocW(dc, &di), 0);
  char procset[64] = {};
  ASSERT_EQ(ExtEscape(dc, DOWNLOADHEADER, 0, nullptr, sizeof procset, procset), 1);
  ASSERT_GT(StartPage(dc), 0);
  ASSERT_GT(PassThrough(dc, std::string("\n") + procset + " begin\n"), 0);
  HFONT font = Face(u"Liberation Sans", 200);
  HGDIOBJ previous = SelectObject(dc, font);
  const std::u16string wide = u"Hello \u03A9\u0436";
  EXPECT_TRUE(TextOutW(dc, 100, 300, wide.c_str(), int(wide.size())));
  SelectObject(dc, previous);
  DeleteObject(font);
  ASSERT_GT(PassThrough(dc, "\nend\n"), 0);
  EndPage(dc);
  ASSERT_GT(EndDoc(dc), 0);
  DeleteDC(dc);
  const std::string job = qz::test::ReadHostFile(port_);

  // Every font of the job is the face under its own name: each of its sub-fonts,
  // defined once (and opened again for its glyphs), then the parent.
  std::vector<std::string> fonts, defined;
  for (size_t at = job.find("%%BeginFont: "); at != std::string::npos; at = job.find("%%BeginFont: ", at + 1)) {
    const std::string name = job.substr(at + 13, job.find('\n', at) - at - 13);
    if (std::find(fonts.begin(), fonts.end(), name) == fonts.end()) fonts.push_back(name);
  }
  for (size_t at = job.find("%!FontType1-1.0: "); at != std::string::npos; at = job.find("%!FontType1-1.0: ", at + 1))
    defined.push_back(job.substr(at + 17, job.find('\n', at) - at - 17));
  std::vector<std::string> expected;
  for (long k = 0; k <= glyphs.count / 250; ++k) {
    char name[64];
    std::snprintf(name, sizeof name, "Liberation_Sans_%03ld", k);
    expected.push_back(name);
  }
  EXPECT_EQ(defined, expected);
  expected.push_back("Liberation_Sans");
  EXPECT_EQ(fonts, expected);

  // The later document: the glyphs Ghostscript counts in the sub-fonts, a page of
  // the text by name and codes, and a page of the same glyphs from the face's file
  // (loaded from that file, not from whichever one Ghostscript's own font map names).
  std::string codes;
  for (unsigned g : glyphs.indices) {
    char c[16];
    std::snprintf(c, sizeof c, "FF%02X%02X", g / 250, SubFontCodeByte(g));
    codes += c;
  }
  std::string names;
  for (const std::string& n : glyphs.names) names += "/" + n + " glyphshow ";
  const std::string later =
      "\n/Liberation_Sans findfont /FDepVector get 0 exch { /CharStrings get length 1 sub add } forall"
      " (GLYPHS ) print == flush\n"
      "erasepage initgraphics /Liberation_Sans findfont 96 scalefont setfont 36 400 moveto <" + codes +
      "> show showpage\n"
      "(" + sans->path + ") (r) file .loadfont\n"
      "/LiberationSans findfont 96 scalefont setfont 36 400 moveto " + names + " showpage\n";
  gs::Options o;
  o.device = gs::Device::Gray;
  o.resolution = 100;
  o.extraArgs = {"--permit-file-read=" + sans->path};
  const gs::Result r = gs::Run(job + later, o);
  EXPECT_TRUE(r.Clean()) << r.Describe();
  EXPECT_NE(r.output.find("GLYPHS " + std::to_string(glyphs.count)), std::string::npos) << r.output;
  ASSERT_EQ(r.rasters.size(), 2u);
  EXPECT_GT(r.rasters[1].DarkShare(0, 0, r.rasters[1].width, r.rasters[1].height), 0.01) << "the glyphs are drawn";
  EXPECT_LT(InkDifference(r.rasters[0], r.rasters[1]), 0.1);
}

// A 2-up finishing job whose application downloads one face before its first page
// and another (of CFF outlines, its codes read from its own character map) inside
// its second page, and shows a line in each with its own
// PostScript under the names GETFACENAME gives: the player sends both faces again,
// and both lines read back from the one sheet.
TEST_F(FontDownloadJob, FacesDownloadedInAFinishingJobArePlayedBack) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  ::setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":detect_leaks=0").c_str(), 1);
  std::vector<BYTE> dm = PrinterDevmode();
  ASSERT_FALSE(dm.empty());
  DocumentSettingsBlock* ds = Document(dm);
  ds->iJFOption = 1;    // N-up
  ds->iMultiImage = 1;  // 2 pages a side
  HDC dc = OpenDc(dm);
  ASSERT_NE(dc, nullptr);
  DOCINFOW di{sizeof(DOCINFOW), u"Faces", nullptr, nullptr, 0};
  ASSERT_GT(StartDocW(dc, &di), 0);
  const char16_t* faces[] = {u"DejaVu Sans", u"C059"};
  const char* lines[] = {"Downloaded first", "Downloaded later"};
  std::string names[2];
  for (int page = 0; page < 2; ++page) {
    HFONT font = Face(faces[page], 200);
    HGDIOBJ previous = SelectObject(dc, font);
    char name[80] = {};
    EXPECT_EQ(ExtEscape(dc, GETFACENAME, 0, nullptr, sizeof name, name), 1);
    names[page] = name;
    if (page == 0) EXPECT_EQ(ExtEscape(dc, DOWNLOADFACE, 0, nullptr, 0, nullptr), 1);
    ASSERT_GT(StartPage(dc), 0);
    if (page == 1) EXPECT_EQ(ExtEscape(dc, DOWNLOADFACE, 0, nullptr, 0, nullptr), 1);
    EXPECT_TRUE(Rectangle(dc, 100, 100, 300, 300));
    EXPECT_GT(PassThrough(dc, "\ngsave initmatrix /" + names[page] + " findfont 24 scalefont setfont 72 " +
                                  std::to_string(300 + 100 * page) + " moveto (" + lines[page] + ") show grestore\n" +
                                  "(GLYPHS " + names[page] + " ) print /" + names[page] +
                                  " findfont /CharStrings get length == flush\n"),
              0);
    EndPage(dc);
    SelectObject(dc, previous);
    DeleteObject(font);
  }
  ASSERT_GT(EndDoc(dc), 0);
  DeleteDC(dc);
  ASSERT_TRUE(qz::test::WaitForJournalPlayer(120));
  EXPECT_EQ(names[0], "DejaVu_Sans");
  EXPECT_EQ(names[1], "C059-Roman");

  const std::string job = qz::test::ReadHostFile(port_);
  for (const std::string& n : names)
    EXPECT_NE(job.find("%%BeginFont: " + n + "\n"), std::string::npos) << n;
  gs::Options o;
  o.device = gs::Device::Text;
  const gs::Result r = gs::Run(job, o);
  EXPECT_TRUE(r.Clean()) << r.Describe();
  EXPECT_EQ(r.pages, 1);
  for (const char* line : lines) EXPECT_NE(r.text.find(line), std::string::npos) << r.text;
  // Each face's codes led to its glyphs: the font holds the characters of its code
  // page, not only .notdef.
  for (const std::string& n : names) {
    const size_t at = r.output.find("GLYPHS " + n + " ");
    ASSERT_NE(at, std::string::npos) << r.output;
    EXPECT_GT(std::atoi(r.output.c_str() + at + 8 + n.size()), 150) << r.output.substr(at, 40);
  }
}

}  // namespace
