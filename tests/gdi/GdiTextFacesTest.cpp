// Text in the faces of every technology the machine holds, printed through GDI on
// the installed printer and read back by Ghostscript: a face the core downloads is
// sent once, found again for later text (glyphs added, never a second font) and
// used on every page that shows it; the core faces the printer's font table names
// come out in the printer's own fonts, as text Ghostscript reads back. Device units
// are 600 dpi from the printable area's corner, 100 units in from the paper's.
#include <gtest/gtest.h>
#include <qz/platform.h>
#include <qz/spooler.h>
#include <wingdi.h>
#include <winspool.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "GhostscriptRun.h"
#include "InstalledPrinter.h"
#include "JobFonts.h"
#include "Install.h"
#include "TempRoot.h"
#include "mdlib/SettingsBlocks.h"

namespace gs = qz::test::gs;

namespace {

class GdiTextFaces : public qz::test::InstalledPrinterTest {
 protected:
  // One page for each drawing, on one printer DC made with the printer's DEVMODE (as
  // an application's print dialog hands it over); the job as the port file holds it.
  std::string Print(const std::vector<std::function<void(HDC)>>& pages, INT32 downloadFormat = -1) {
    return PrintPages(u"Faces", pages, {}, [&](HDC dc) { PrinterFontsByTableOnly(dc, downloadFormat); });
  }

  // The printer's fonts stand in for the faces the model's substitution table names,
  // and only for those (the job's settings through the job-data escapes, as the Fonts
  // page sets them): with the printer's own settings a face of a printer font's
  // widths (the Type 1 Nimbus Sans below) would come out in that font. A download
  // format of 0 or more replaces the printer's.
  static void PrinterFontsByTableOnly(HDC dc, INT32 downloadFormat) {
    ChangePrinterSettings(dc, [&](PrinterSettingsBlock& printer) {
      printer.fUsePrinterFonts = FALSE;
      printer.fSubstituteFonts = TRUE;
      if (downloadFormat >= 0) printer.iDownloadFontFmt = downloadFormat;
    });
  }
};

using qz::test::FontBrackets;
using qz::test::Line;
using qz::test::WithoutSubFonts;

// The entries of a DSC comment that may go on in %%+ lines ("font X", "procset Y").
std::vector<std::string> DscList(const std::string& job, const std::string& keyword) {
  std::vector<std::string> entries;
  size_t at = job.rfind("\n" + keyword);
  if (at == std::string::npos) return entries;
  at += 1 + keyword.size();
  bool first = true;
  while (at < job.size()) {
    size_t end = job.find('\n', at);
    if (end == std::string::npos) end = job.size();
    std::string line = job.substr(at, end - at);
    if (!first) {
      if (line.rfind("%%+", 0) != 0) break;
      line = line.substr(3);
    }
    while (!line.empty() && (line.front() == ' ')) line.erase(0, 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (!line.empty()) entries.push_back(line);
    first = false;
    at = end + 1;
  }
  return entries;
}

// Rasters at 300 dpi: the pixel of a device point.
constexpr int kRasterDpi = 300;
int Px(int device) { return int(std::lround((device + 100) * double(kRasterDpi) / 600)); }

}  // namespace

// One text call on the first page and a second in the same face on the next: one font
// goes into the job, the second call adds only its new glyphs, and both pages show
// their text with it. Faces of every technology: TrueType outlines, CFF outlines (a
// small face of plain blocks kept beside this test), a Type 1 font file, and a size
// the core sends as glyph bitmaps.
TEST_F(GdiTextFaces, EachDownloadedFaceIsSentOnceAndShowsTheTextOfEveryPage) {
  const std::string type1 = root_.path() + "/type1.t1";
  std::filesystem::copy_file(QZ_TYPE1_FACE, type1);
  ASSERT_EQ(AddFontResourceA(qz::Narrow(qz::WindowsPath(type1)).c_str()), 1);
  const std::string cff = root_.path() + "/cff-face.otf";
  std::filesystem::copy_file(QZ_CFF_FACE, cff);
  ASSERT_EQ(AddFontResourceA(qz::Narrow(qz::WindowsPath(cff)).c_str()), 1);

  const struct {
    const char* technology;
    std::u16string face;
    int height;
    std::u16string first, second;
    const char* form;  // in the font's definition; null: the form the model's settings choose
    INT32 downloadFormat;  // -1: the printer's
  } rows[] = {
      {"TrueType", u"DejaVu Sans", 300, u"Sans one", u"Sans two", nullptr, -1},
      {"CFF outlines", u"Fixture Blocks", 300, u"ABC", u"CBA", "%!FontType1", -1},
      {"Type 1", u"Nimbus Sans", 300, u"Type one", u"Type two", "%!FontType1", -1},
      // The bitmap download form: a size below the printer's upper outline size.
      {"a bitmap size", u"DejaVu Sans", 30, u"Small one", u"Small two", "/FontType 3", 1},
      // The TrueType data itself, its glyphs added to the font as pages need them.
      {"Type 42", u"DejaVu Sans", 300, u"Sans one", u"Sans two", "/FontType 42", 2},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.technology);
    const int x = 600, y = 1200;
    const std::string job = Print({[&](HDC dc) { Line(dc, row.face, row.height, x, y, row.first); },
                                   [&](HDC dc) { Line(dc, row.face, row.height, x, y + 600, row.second); }},
                                  row.downloadFormat);
    ASSERT_FALSE(job.empty());
    const std::set<std::string> fonts = FontBrackets(job);
    ASSERT_EQ(fonts.size(), 1u) << "one font for both calls";
    const std::string name = *fonts.begin();
    if (row.form) EXPECT_NE(job.find(row.form), std::string::npos) << job.substr(0, 3000);
    // Listed once among the resources the job supplies (with its sub-fonts, if any).
    std::vector<std::string> supplied;
    for (const std::string& e : DscList(job, "%%DocumentSuppliedResources:"))
      if (e.rfind("font ", 0) == 0) supplied.push_back(e.substr(5));
    const std::set<std::string> distinct(supplied.begin(), supplied.end());
    EXPECT_EQ(distinct.size(), supplied.size());
    EXPECT_EQ(WithoutSubFonts(distinct), std::set<std::string>{name});
    // Both pages select it: the text is shown with the font, not drawn as outlines.
    const size_t second = job.find("%%Page: 2 2");
    ASSERT_NE(second, std::string::npos);
    EXPECT_NE(job.find("/" + name + " MF"), std::string::npos);
    EXPECT_NE(job.find("/" + name + " MF", second), std::string::npos) << "the second page uses it";
    EXPECT_LT(job.find("/" + name + " MF"), second) << "the first page uses it";

    gs::Options o;
    o.device = gs::Device::Gray;
    o.resolution = kRasterDpi;
    const gs::Result r = gs::Run(job, o);
    ASSERT_TRUE(r.Clean()) << r.Describe();
    ASSERT_EQ(r.rasters.size(), 2u);
    const int em = std::max(2, row.height * kRasterDpi / 600);
    for (int page = 0; page < 2; ++page) {
      const int base = Px(y + 600 * page);
      const gs::Raster& p = r.rasters[size_t(page)];
      EXPECT_GT(p.DarkShare(Px(x), base - em * 7 / 10, Px(x) + em * 2, base), 0.1) << "page " << page + 1;
      EXPECT_EQ(p.DarkShare(0, base + em / 2, p.width, p.height), 0.0) << "page " << page + 1;
    }
  }
}

// The core faces, and the names the system substitutes for them, arrive as the
// faces the printer's font table names: the text goes in the printer's fonts (no
// font is downloaded) and reads back as text.
TEST_F(GdiTextFaces, TheCoreFacesComeOutInThePrintersFontsAsText) {
  const struct {
    std::u16string face;
    const char* printerFont;
  } rows[] = {{u"Arial", "Helvetica"},  {u"Helvetica", "Helvetica"}, {u"Times New Roman", "Times-Roman"},
              {u"Times", "Times-Roman"}, {u"Courier New", "Courier"}, {u"Courier", "Courier"}};
  for (const auto& row : rows) {
    const std::string face = qz::Narrow(row.face);
    SCOPED_TRACE(face);
    const std::u16string text = u"Set in " + row.face;
    const std::string job = Print({[&](HDC dc) { Line(dc, row.face, 200, 600, 1200, text); }});
    EXPECT_TRUE(FontBrackets(job).empty()) << "nothing downloaded";
    gs::Options o;
    o.device = gs::Device::Text;
    o.extraArgs = {"-dTextFormat=0"};
    const gs::Result r = gs::Run(job, o);
    ASSERT_TRUE(r.Clean()) << r.Describe();
    EXPECT_NE(r.text.find("font=\"" + std::string(row.printerFont) + "\""), std::string::npos) << r.text;
    gs::Options plain;
    plain.device = gs::Device::Text;
    EXPECT_NE(gs::Run(job, plain).text.find("Set in " + face), std::string::npos);
  }
}

// Text at the face's own advances (no advance array from the application, no extra
// spacing) is shown with the font's widths, without an advance list; text the
// application spaces itself keeps its places. Read back by Ghostscript, both end
// where GDI measured them.
TEST_F(GdiTextFaces, TextAtTheFacesOwnAdvancesCarriesNoAdvanceList) {
  const std::u16string face = u"DejaVu Sans", text = u"Wavy lettering, at its own widths";
  const int height = 100, x = 600, extra = 20;
  const int n = int(text.size());
  int measured = 0;  // device units, from GDI
  std::string job = Print({[&](HDC dc) {
    HFONT font = qz::test::FaceFont(face, height);
    HGDIOBJ previous = SelectObject(dc, font);
    SetTextAlign(dc, TA_BASELINE | TA_LEFT);
    SetBkMode(dc, TRANSPARENT);
    SIZE size{};
    ASSERT_TRUE(GetTextExtentPoint32W(dc, text.c_str(), n, &size));
    measured = size.cx;
    // GDI's own places, given as an advance array.
    std::vector<INT> dx(text.size());
    for (int i = 0, before = 0; i < n; ++i) {
      SIZE upTo{};
      GetTextExtentPoint32W(dc, text.c_str(), i + 1, &upTo);
      dx[size_t(i)] = upTo.cx - before;
      before = upTo.cx;
    }
    EXPECT_TRUE(TextOutW(dc, x, 1000, text.c_str(), n));
    EXPECT_TRUE(ExtTextOutW(dc, x, 1300, 0, nullptr, text.c_str(), UINT(n), dx.data()));
    SetTextCharacterExtra(dc, extra);
    EXPECT_TRUE(TextOutW(dc, x, 1600, text.c_str(), n));
    SelectObject(dc, previous);
    DeleteObject(font);
  }});
  ASSERT_FALSE(job.empty());
  // The runs in page order: the first shown by the font, the others with advances.
  std::vector<std::string> shows;
  for (size_t at = job.find("%%Page: 1 1"); (at = job.find(" M ", at)) != std::string::npos; ++at) {
    const size_t end = job.find('\n', at);
    const std::string op = job.substr(at + 3, end - at - 3);
    if (op == "_T" || op == "Tx") shows.push_back(op);
  }
  EXPECT_EQ(shows, (std::vector<std::string>{"_T", "Tx", "Tx"})) << job.substr(job.find("%%Page: 1 1"), 2000);

  gs::Options o;
  o.device = gs::Device::Gray;
  o.resolution = 600;
  const gs::Result r = gs::Run(job, o);
  ASSERT_TRUE(r.Clean()) << r.Describe();
  ASSERT_EQ(r.rasters.size(), 1u);
  const gs::Raster& page = r.rasters[0];
  // The last inked column of the line on the baseline at device y (600 dpi, 100 units
  // in from the paper's corner).
  auto rightEdge = [&](int y) {
    for (int px = page.width - 1; px >= 0; --px)
      for (int py = y + 100 - height; py < y + 100 + height / 4; ++py)
        if (page.Gray(px, py) < 128) return px - 100;
    return -1;
  };
  const int own = rightEdge(1000), given = rightEdge(1300), spaced = rightEdge(1600);
  ASSERT_GT(own, x);
  EXPECT_NEAR(own, given, 2);
  EXPECT_NEAR(given - x, measured, height / 5) << "the line ends about where GDI measured it";
  EXPECT_NEAR(spaced - own, extra * (n - 1), 3);
}

// A face whose outlines cannot be read where its metrics can (a copy under a family of
// its own, the glyphs of some letters damaged, its hmtx whole): in every download
// form each damaged glyph keeps the advance the face states, so the letters after them
// ink where the intact face's do. TrueType and CFF outlines, each damaged as
// make_damaged_face.py does.
TEST_F(GdiTextFaces, ADamagedGlyphKeepsItsAdvanceInEveryForm) {
  const struct {
    const char* technology;
    std::string source;
    std::u16string intact, damaged;
    std::string letters;  // the damaged ones
    std::u16string text;
  } faces[] = {
      {"TrueType", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", u"DejaVu Sans", u"Damaged Sans", "xa",
       u"xaxaxaxa end"},
      {"CFF outlines", QZ_CFF_FACE, u"Intact Blocks", u"Damaged Blocks", "B", u"BBBA"},
  };
  auto write = [&](const std::string& source, const std::u16string& family, const std::string& letters) {
    const std::string path =
        root_.path() + "/" + qz::Narrow(family) + std::filesystem::path(source).extension().string();
    const std::string command = "/usr/bin/python3 '" QZ_DAMAGED_FACE_SCRIPT "' '" + source + "' '" +
                                qz::Narrow(family) + "' '" + letters + "' '" + path + "' 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << "python3-fonttools writes the face";
    EXPECT_EQ(AddFontResourceA(qz::Narrow(qz::WindowsPath(path)).c_str()), 1);
  };
  // The block face's reference: a copy of its own, its C (not in the line) damaged.
  write(QZ_CFF_FACE, u"Intact Blocks", "C");
  const struct {
    const char* name;
    INT32 downloadFormat;
    int height;
  } forms[] = {{"Type 1", -1, 300}, {"Type 42", 2, 300}, {"bitmaps", 1, 40}};
  for (const auto& face : faces) {
    SCOPED_TRACE(face.technology);
    write(face.source, face.damaged, face.letters);
    for (const auto& form : forms) {
      SCOPED_TRACE(form.name);
      const int x = 600, y = 1000, y2 = 1600;
      const std::string job = Print({[&](HDC dc) {
                                      Line(dc, face.intact, form.height, x, y, face.text);
                                      Line(dc, face.damaged, form.height, x, y2, face.text);
                                    }},
                                    form.downloadFormat);
      ASSERT_FALSE(job.empty());
      gs::Options o;
      o.device = gs::Device::Gray;
      o.resolution = 600;
      const gs::Result r = gs::Run(job, o);
      ASSERT_TRUE(r.Clean()) << r.Describe();
      ASSERT_EQ(r.rasters.size(), 1u);
      const gs::Raster& page = r.rasters[0];
      // The first and last inked columns of the line on the baseline at device y.
      auto edges = [&](int base) {
        std::pair<int, int> e{-1, -1};
        for (int px = 0; px < page.width; ++px)
          for (int py = base + 100 - form.height; py < base + 100 + form.height / 4; ++py)
            if (page.Gray(px, py) < 128) {
              if (e.first < 0) e.first = px - 100;
              e.second = px - 100;
              break;
            }
        return e;
      };
      const std::pair<int, int> intact = edges(y), damaged = edges(y2);
      ASSERT_GT(intact.second, x + form.height) << "the intact line";
      EXPECT_NEAR(damaged.second, intact.second, 2) << "the damaged line ends where the intact one does";
    }
  }
}

// A face without an OS/2 table whose horizontal header states an ascender and a
// descender of 0 (written at test time from DejaVu Sans): its text has the height of
// its glyphs, so a line that runs over the printable area's edge (the text clipped to
// its background box) inks as the intact face's does, not a strip of it.
TEST_F(GdiTextFaces, AFaceThatStatesNoHeightKeepsItsGlyphsWhole) {
  const std::string path = root_.path() + "/flat-sans.ttf";
  const std::string command = "/usr/bin/python3 '" QZ_FLAT_FACE_SCRIPT
                              "' /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf 'Flat Sans' '" + path + "' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << "python3-fonttools writes the face";
  ASSERT_EQ(AddFontResourceA(qz::Narrow(qz::WindowsPath(path)).c_str()), 1);
  const int height = 300, y = 1000, y2 = 1600;
  // Across the printable area's left edge, and within it.
  for (const int x : {-150, 600}) {
    SCOPED_TRACE(x);
    const std::string job = Print({[&](HDC dc) {
      Line(dc, u"DejaVu Sans", height, x, y, u"Hamburg");
      Line(dc, u"Flat Sans", height, x, y2, u"Hamburg");
    }});
    ASSERT_FALSE(job.empty());
    gs::Options o;
    o.device = gs::Device::Gray;
    o.resolution = kRasterDpi;
    const gs::Result r = gs::Run(job, o);
    ASSERT_TRUE(r.Clean()) << r.Describe();
    ASSERT_EQ(r.rasters.size(), 1u);
    const gs::Raster& p = r.rasters[0];
    const int em = height * kRasterDpi / 600;
    auto ink = [&](int base) { return p.DarkShare(0, Px(base) - em, p.width, Px(base) + em / 3); };
    const double intact = ink(y), flat = ink(y2);
    ASSERT_GT(intact, 0.0);
    EXPECT_NEAR(flat / intact, 1.0, 0.05) << "the whole line, as the intact face's";
  }
  RemoveFontResourceA(qz::Narrow(qz::WindowsPath(path)).c_str());
}
