// Text in OpenType faces with PostScript (CFF) outlines, printed through GDI on the
// installed printer with its own download settings and read back by Ghostscript: a
// Latin face of the machine (C059), a CID-keyed face too large for one font (a
// composite font of sub-fonts), and the two members of a collection. Each goes out as
// outlines, never as glyph bitmaps, once per face, its glyphs added as later pages
// need them; a damaged face prints what it can and never breaks the job. Device units
// are 600 dpi from the printable area's corner, 100 units in from the paper's.
#include <gtest/gtest.h>
#include <qz/platform.h>
#include <qz/spooler.h>
#include <wingdi.h>
#include <winspool.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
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

constexpr int kRasterDpi = 300;
int Px(int device) { return int(std::lround((device + 100) * double(kRasterDpi) / 600)); }

class GdiCffFaces : public qz::test::InstalledPrinterTest {
 protected:
  // The faces added for the process go with the test's root.
  void TearDown() override {
    for (const std::string& file : added_) RemoveFontResourceA(file.c_str());
  }

  void Add(const std::string& host, int faces) {
    const std::string file = qz::Narrow(qz::WindowsPath(host));
    ASSERT_EQ(AddFontResourceA(file.c_str()), faces) << host;
    added_.push_back(file);
  }

  // Writes the CID-keyed faces and the collection into the root and adds them.
  void AddFixtureFaces() {
    const std::string command = "/usr/bin/python3 '" QZ_CID_FACES_SCRIPT "' '" + root_.path() + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << "python3-fonttools writes the faces";
    // A collection adds each of its faces.
    for (const auto& [file, faces] : {std::pair{"cid-face.otf", 1}, std::pair{"pair.ttc", 2}})
      Add(root_.path() + "/" + file, faces);
    // The machine also has C059 as a Type 1 font file: the OpenType one is meant.
    Add(QZ_C059_FACE, 1);
  }

  // One page for each drawing on a printer DC made with the printer's DEVMODE; the
  // faces are downloaded (printer fonts off) in the form the printer's settings choose,
  // or in `downloadFormat` when it is 0 or more. The job as the port file holds it.
  std::string Print(const std::vector<std::function<void(HDC)>>& pages, INT32 downloadFormat = -1) {
    return PrintPages(u"CFF faces", pages, {}, [&](HDC dc) { DownloadEveryFace(dc, downloadFormat); });
  }

  static void DownloadEveryFace(HDC dc, INT32 downloadFormat) {
    ChangePrinterSettings(dc, [&](PrinterSettingsBlock& printer) {
      printer.fUsePrinterFonts = FALSE;
      if (downloadFormat >= 0) printer.iDownloadFontFmt = downloadFormat;
    });
  }

  std::vector<std::string> added_;
};

using qz::test::FontBrackets;
using qz::test::Line;

size_t Count(const std::string& job, const std::string& what) {
  size_t n = 0;
  for (size_t at = job.find(what); at != std::string::npos; at = job.find(what, at + 1)) ++n;
  return n;
}

// The fixture faces' glyph i (character U+4E00 + i - 1) at an em of `em` raster
// pixels, its origin at (x, base): a bar 0.1 to 0.9 em wide whose top lies at
// (100 + 53 i mod 700) / 1000 em, or a ring (100 to 100 + w units, w = 200 + 97 i mod
// 700) 0.8 em high. Answers whether the page shows that glyph there and not another.
bool ShowsBar(const gs::Raster& p, int i, int x, int base, int em) {
  const double top = (100 + (i * 53) % 700) / 1000.0 * em;
  const int left = x + em * 2 / 10, right = x + em * 8 / 10;
  const int inside = base - int(top * 0.75), above = base - int(top) - std::max(2, em / 25);
  return p.DarkShare(left, inside - 1, right, inside + 1) > 0.9 &&
         p.DarkShare(left, above - 2, right, above) < 0.05 && above - 2 >= 0;
}
bool ShowsRing(const gs::Raster& p, int i, int x, int base, int em) {
  const double w = (200 + (i * 97) % 700) / 1000.0 * em;
  const int mid = base - em * 4 / 10;
  const int edge = x + int(0.1 * em + w) - std::max(2, em / 40);  // the ring's right side
  const int beyond = x + int(0.1 * em + w) + std::max(2, em / 25);
  return p.DarkShare(edge - 1, mid - 4, edge + 1, mid + 4) > 0.9 && p.DarkShare(beyond, mid - 4, beyond + 2, mid + 4) < 0.05;
}

std::u16string Characters(int first, int count) {
  std::u16string s;
  for (int i = 0; i < count; ++i) s += char16_t(0x4E00 + first - 1 + i);
  return s;
}

// The job's pages against Ghostscript's own rendering of C059 (the same design as a
// Type 1 font of the machine) showing the same lines at the same places: the share of
// 8 x 8 pixel cells whose ink differs by more than a quarter.
double DifferingCells(const gs::Raster& a, const gs::Raster& b) {
  int cells = 0, differing = 0;
  for (int y = 0; y + 8 <= std::min(a.height, b.height); y += 8)
    for (int x = 0; x + 8 <= std::min(a.width, b.width); x += 8) {
      const double da = a.DarkShare(x, y, x + 8, y + 8), db = b.DarkShare(x, y, x + 8, y + 8);
      if (da == 0 && db == 0) continue;
      ++cells;
      if (std::fabs(da - db) > 0.25) ++differing;
    }
  return cells ? double(differing) / cells : 1.0;
}

}  // namespace

// Each face on two pages, the second page with glyphs the first did not use: the job
// holds one outline font per face (a Type 1 font, or a composite font of Type 1
// sub-fonts for the faces of 256 glyphs or more), no glyph bitmaps, and every glyph of
// both pages lands where GDI put it, shaped as the face draws it.
TEST_F(GdiCffFaces, CffFacesGoOutAsOutlineFontsThatGrowPageByPage) {
  AddFixtureFaces();
  const int em = 120, pairEm = 200, x = 300;
  // Fixture Cid: 200 glyphs on the first page, 99 more on the second (they open its
  // second sub-font); the collection's two members, glyphs 1 to 20 then 21 to 39.
  auto cidPage = [&](int first, int count) {
    return [=](HDC dc) {
      for (int at = 0; at < count; at += 20)
        Line(dc, u"Fixture Cid", em, x, 400 + at / 20 * 200, Characters(first + at, std::min(20, count - at)));
    };
  };
  auto pairPage = [&](int first, int count) {
    return [=](HDC dc) {
      Line(dc, u"Fixture Pair Bars", pairEm, x, 400, Characters(first, count));
      Line(dc, u"Fixture Pair Rings", pairEm, x, 800, Characters(first, count));
    };
  };
  const struct {
    const char* what;
    std::vector<std::function<void(HDC)>> pages;
    size_t fonts;
    bool composite;
    bool printersOwnSettings;  // else printer fonts off
  } rows[] = {
      {"a CID-keyed face", {cidPage(1, 200), cidPage(201, 99)}, 1, true, false},
      // No printer font has the widths of these faces: they are downloaded all the same.
      {"a CID-keyed face, the printer's own settings", {cidPage(1, 200), cidPage(201, 99)}, 1, true, true},
      {"two members of a collection", {pairPage(1, 20), pairPage(21, 19)}, 2, false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string job = row.printersOwnSettings ? PrintPages(u"CFF faces", row.pages) : Print(row.pages);
    ASSERT_FALSE(job.empty());
    EXPECT_EQ(FontBrackets(job).size(), row.fonts) << "one font for each face";
    EXPECT_EQ(job.find("/FontType 3"), std::string::npos) << "no glyph bitmaps";
    EXPECT_GE(Count(job, "%!FontType1"), row.composite ? 2u : row.fonts);
    if (row.composite) EXPECT_NE(job.find("/FMapType"), std::string::npos);

    gs::Options o;
    o.device = gs::Device::Gray;
    o.resolution = kRasterDpi;
    const gs::Result r = gs::Run(job, o);
    ASSERT_TRUE(r.Clean()) << r.Describe();
    ASSERT_EQ(r.rasters.size(), 2u);
    const int pxEm = (row.composite ? em : pairEm) * kRasterDpi / 600;
    int wrong = 0, shown = 0;
    if (row.composite) {
      for (int page = 0; page < 2; ++page)
        for (int k = 0; k < (page ? 99 : 200); ++k) {
          const int glyph = (page ? 201 : 1) + k;
          ++shown;
          if (!ShowsBar(r.rasters[size_t(page)], glyph, Px(x + (k % 20) * em), Px(400 + k / 20 * 200), pxEm)) {
            ++wrong;
            ADD_FAILURE() << "page " << page + 1 << ": glyph " << glyph;
          }
        }
    } else {
      for (int page = 0; page < 2; ++page)
        for (int k = 0; k < (page ? 19 : 20); ++k) {
          const int glyph = (page ? 21 : 1) + k;
          shown += 2;
          if (!ShowsBar(r.rasters[size_t(page)], glyph, Px(x + k * pairEm), Px(400), pxEm)) ++wrong;
          if (!ShowsRing(r.rasters[size_t(page)], glyph, Px(x + k * pairEm), Px(800), pxEm)) ++wrong;
        }
    }
    EXPECT_EQ(wrong, 0) << "of " << shown << " glyphs";
  }
}

// A face of the machine: C059 in several sizes on two pages goes out as one outline
// font, and the pages look as Ghostscript draws the same lines in its own C059.
TEST_F(GdiCffFaces, TheMachinesCffFaceLooksAsItsTypeOneTwin) {
  AddFixtureFaces();
  const struct {
    int height, y;
    std::u16string text;
  } lines[2][2] = {{{200, 600, u"Hamburgefonstiv"}, {80, 900, u"Sphinx of black quartz"}},
                   {{200, 600, u"judge my vow, WXYZ!"}, {360, 1200, u"Quartz"}}};
  std::vector<std::function<void(HDC)>> pages;
  for (const auto& page : lines)
    pages.push_back([&](HDC dc) {
      for (const auto& l : page) Line(dc, u"C059", l.height, 300, l.y, l.text);
    });
  const std::string job = Print(pages);
  ASSERT_FALSE(job.empty());
  EXPECT_EQ(FontBrackets(job).size(), 1u);
  EXPECT_EQ(job.find("/FontType 3"), std::string::npos);
  EXPECT_NE(job.find("%!FontType1"), std::string::npos);

  std::string reference = "%!PS\n";
  for (const auto& page : lines) {
    for (const auto& l : page) {
      char text[256];
      std::snprintf(text, sizeof text, "/C059-Roman findfont %.4f scalefont setfont %.4f %.4f moveto (%s) show\n",
                    l.height * 72.0 / 600, (300 + 100) * 72.0 / 600, 792 - (l.y + 100) * 72.0 / 600,
                    qz::Narrow(l.text).c_str());
      reference += text;
    }
    reference += "showpage\n";
  }
  gs::Options o;
  o.device = gs::Device::Gray;
  o.resolution = kRasterDpi;
  const gs::Result r = gs::Run(job, o), twin = gs::Run(reference, o);
  ASSERT_TRUE(r.Clean()) << r.Describe();
  ASSERT_TRUE(twin.Clean()) << twin.Describe();
  ASSERT_EQ(r.rasters.size(), 2u);
  ASSERT_EQ(twin.rasters.size(), 2u);
  for (size_t page = 0; page < 2; ++page) EXPECT_LT(DifferingCells(r.rasters[page], twin.rasters[page]), 0.05) << page;
}

// Faces whose CFF data is damaged: the job still prints and Ghostscript reads it
// without an error. A face that opens shows the glyphs that still read and leaves out
// the others; one that does not open is replaced by another face; the page's other
// text is there.
TEST_F(GdiCffFaces, ADamagedCffFaceNeverBreaksTheJob) {
  const std::string original = qz::test::ReadHostFile(QZ_CFF_FACE);
  ASSERT_GT(original.size(), 12u);
  // The CFF table's place in the file.
  auto u32 = [&](size_t at) {
    return uint32_t(uint8_t(original[at])) << 24 | uint32_t(uint8_t(original[at + 1])) << 16 |
           uint32_t(uint8_t(original[at + 2])) << 8 | uint32_t(uint8_t(original[at + 3]));
  };
  size_t cff = 0, cffLength = 0;
  const size_t tables = size_t(uint8_t(original[4])) << 8 | uint8_t(original[5]);
  for (size_t i = 0; i < tables; ++i)
    if (original.compare(12 + 16 * i, 4, "CFF ") == 0) cff = u32(12 + 16 * i + 8), cffLength = u32(12 + 16 * i + 12);
  ASSERT_GT(cff, 0u);
  ASSERT_LE(cff + cffLength, original.size());
  const struct {
    const char* what;
    std::function<void(std::string&)> damage;
  } rows[] = {
      {"its glyph programs overwritten", [&](std::string& f) { std::fill_n(f.begin() + long(cff + cffLength / 2), cffLength / 2, '\xFF'); }},
      {"its glyph programs ending early", [&](std::string& f) { std::fill_n(f.begin() + long(cff + cffLength * 3 / 4), cffLength / 4, '\x0B'); }},
      {"its CFF table zeroed", [&](std::string& f) { std::fill_n(f.begin() + long(cff), cffLength, '\0'); }},
      {"the file cut short", [&](std::string& f) { f.resize(cff + cffLength / 3); }},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    std::string bytes = original;
    row.damage(bytes);
    const std::string path = root_.path() + "/damaged" + std::to_string(++n) + ".otf";
    std::ofstream(path, std::ios::binary) << bytes;
    // The face may be refused outright; then GDI finds another for its name.
    AddFontResourceA(qz::Narrow(qz::WindowsPath(path)).c_str());
    const std::string job = Print({[&](HDC dc) {
      Line(dc, u"Fixture Blocks", 300, 600, 1200, u"ABCA");
      Line(dc, u"DejaVu Sans", 300, 600, 2400, u"Still here");
    }});
    ASSERT_FALSE(job.empty());
    gs::Options o;
    o.device = gs::Device::Gray;
    o.resolution = 100;
    const gs::Result r = gs::Run(job, o);
    ASSERT_TRUE(r.Clean()) << r.Describe();
    ASSERT_EQ(r.rasters.size(), 1u);
    const int base = (2400 + 100) / 6, x = (600 + 100) / 6;
    EXPECT_GT(r.rasters[0].DarkShare(x, base - 30, x + 200, base), 0.05) << "the other line is there";
    // The face's own glyphs that still read (its first letter is whole in each file
    // it opens from), or another face's when it does not open at all.
    const int first = (1200 + 100) / 6;
    EXPECT_GT(r.rasters[0].DarkShare(x + 2, first - 30, x + 25, first), 0.3) << "the damaged face's line";
    RemoveFontResourceA(qz::Narrow(qz::WindowsPath(path)).c_str());
  }
}
