// Which faces the printer's own fonts stand in for, printed through GDI on the
// installed printer with the printer's default settings (as an application prints,
// no private escape), with "Use Printer Fonts for all TrueType Fonts" off, and with
// font substitution off as well, read back by Ghostscript: the fonts the text comes
// out in (txtwrite), symbols as symbols, and the slant and weight of the simulated
// styles in renders. Device units are 600 dpi from the printable area's corner, 100
// units in from the paper's.
#include <gtest/gtest.h>
#include <qz/platform.h>
#include <qz/spooler.h>
#include <wingdi.h>
#include <winspool.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "DriverFaces.h"
#include "GhostscriptRun.h"
#include "InstalledPrinter.h"
#include "Install.h"
#include "TempRoot.h"
#include "mdlib/SettingsBlocks.h"

namespace gs = qz::test::gs;

namespace {

// The job's font settings: the printer's own, or as the Fonts page turns them off.
enum class Fonts { PrinterDefaults, PrinterFontsOff, NoPrinterFonts };

struct Style {
  int weight = FW_NORMAL;
  bool italic = false;
};

class GdiTextStandIn : public qz::test::InstalledPrinterTest {
 protected:
  // One page for each drawing on a DC made with the printer's DEVMODE, as an
  // application's print dialog hands it over; `adjust` may change the DEVMODE first.
  std::string Print(Fonts fonts, const std::vector<std::function<void(HDC)>>& pages,
                    const std::function<void(DEVMODEW*)>& adjust = {}) {
    return PrintPages(u"Stand-ins", pages, adjust, [&](HDC dc) {
      if (fonts != Fonts::PrinterDefaults) TurnPrinterFontsOff(dc, fonts == Fonts::NoPrinterFonts);
    });
  }

  // "Use Printer Fonts for all TrueType Fonts" off for the job, as the Fonts page
  // sets it; with `substitution` also the substitution table off.
  static void TurnPrinterFontsOff(HDC dc, bool substitution) {
    ChangePrinterSettings(dc, [&](PrinterSettingsBlock& printer) {
      EXPECT_TRUE(printer.fUsePrinterFonts) << "the model's default";
      EXPECT_TRUE(printer.fSubstituteFonts) << "the model's default";
      printer.fUsePrinterFonts = FALSE;
      if (substitution) printer.fSubstituteFonts = FALSE;
    });
  }
};

// The shared line, in a style.
void Line(HDC dc, const std::u16string& face, int height, int x, int y, const std::u16string& text, Style style = {},
          BYTE charset = DEFAULT_CHARSET) {
  qz::test::Line(dc, face, height, x, y, text, style.weight, style.italic, charset);
}

// txtwrite's runs (-dTextFormat=0): where each starts (points from the page's top
// left, on the baseline), its font and its characters.
struct Span {
  double x = 0, y = 0;
  std::string font, text;
};
std::vector<Span> Spans(const std::string& xml) {
  std::vector<Span> spans;
  const std::regex head("<span bbox=\"(-?[0-9.]+) (-?[0-9.]+) [^\"]*\" font=\"([^\"]*)\"");
  const std::regex ch(" c=\"([^\"]*)\"");
  for (auto it = std::sregex_iterator(xml.begin(), xml.end(), head); it != std::sregex_iterator(); ++it) {
    Span s{std::stod((*it)[1]), std::stod((*it)[2]), (*it)[3], {}};
    const size_t start = size_t(it->position() + it->length());
    const size_t end = xml.find("</span>", start);
    const std::string body = xml.substr(start, end == std::string::npos ? std::string::npos : end - start);
    for (auto c = std::sregex_iterator(body.begin(), body.end(), ch); c != std::sregex_iterator(); ++c) {
      std::string v = (*c)[1];
      if (v.rfind("&#", 0) == 0 && v.back() == ';') {
        // A character reference: the character in UTF-8.
        const bool hex = v.size() > 3 && (v[2] == 'x' || v[2] == 'X');
        const unsigned long cp = std::stoul(v.substr(hex ? 3 : 2), nullptr, hex ? 16 : 10);
        v.clear();
        if (cp < 0x80) {
          v += char(cp);
        } else if (cp < 0x800) {
          v += char(0xC0 | (cp >> 6)), v += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
          v += char(0xE0 | (cp >> 12)), v += char(0x80 | ((cp >> 6) & 0x3F)), v += char(0x80 | (cp & 0x3F));
        } else {
          v += char(0xF0 | (cp >> 18)), v += char(0x80 | ((cp >> 12) & 0x3F)), v += char(0x80 | ((cp >> 6) & 0x3F));
          v += char(0x80 | (cp & 0x3F));
        }
      } else if (v == "&quot;") v = "\"";
      else if (v == "&amp;") v = "&";
      else if (v == "&lt;") v = "<";
      else if (v == "&gt;") v = ">";
      else if (v == "&apos;") v = "'";
      s.text += v;
    }
    spans.push_back(std::move(s));
  }
  return spans;
}

// The job read back as text runs.
std::vector<Span> ReadBack(const std::string& job) {
  gs::Options o;
  o.device = gs::Device::Text;
  o.extraArgs = {"-dTextFormat=0"};
  const gs::Result r = gs::Run(job, o);
  EXPECT_TRUE(r.Clean()) << r.Describe();
  return Spans(r.text);
}

// The job rendered in grey at `dpi`, read back cleanly.
gs::Result Rendered(const std::string& job, int dpi) {
  gs::Options o;
  o.device = gs::Device::Gray;
  o.resolution = dpi;
  gs::Result r = gs::Run(job, o);
  EXPECT_TRUE(r.Clean()) << r.Describe();
  return r;
}

// The printer's fonts, as its font table names them.
const std::set<std::string>& PrinterFontNames() {
  static const std::set<std::string> names = {
      "AvantGarde-Book", "AvantGarde-BookOblique", "AvantGarde-Demi", "AvantGarde-DemiOblique", "Bookman-Demi",
      "Bookman-DemiItalic", "Bookman-Light", "Bookman-LightItalic", "Courier", "Courier-Bold", "Courier-BoldOblique",
      "Courier-Oblique", "Helvetica", "Helvetica-Bold", "Helvetica-BoldOblique", "Helvetica-Narrow",
      "Helvetica-Narrow-Bold", "Helvetica-Narrow-BoldOblique", "Helvetica-Narrow-Oblique", "Helvetica-Oblique",
      "NewCenturySchlbk-Bold", "NewCenturySchlbk-BoldItalic", "NewCenturySchlbk-Italic", "NewCenturySchlbk-Roman",
      "Palatino-Bold", "Palatino-BoldItalic", "Palatino-Italic", "Palatino-Roman", "Symbol", "Times-Bold",
      "Times-BoldItalic", "Times-Italic", "Times-Roman", "ZapfChancery-MediumItalic", "ZapfDingbats"};
  return names;
}

// Points of a device y on the page read back (72 per inch, 100 units in).
double Points(int device) { return (device + 100) * 72.0 / 600; }

// The spans of the row whose baseline is at device y.
std::vector<const Span*> RowAt(const std::vector<Span>& spans, int y) {
  std::vector<const Span*> row;
  for (const Span& s : spans)
    if (std::abs(s.y - Points(y)) < 6) row.push_back(&s);
  return row;
}

}  // namespace

// Every face and style, with the printer's default settings and with printer fonts
// off: a face of the metrics of a printer font (the core faces, and the faces of the
// same design the machine holds) comes out in that font's member of its style; any
// other face is downloaded. With printer fonts off only the substitution table's
// faces come out in printer fonts, each style in its own member too.
TEST_F(GdiTextStandIn, EachFaceAndStyleComesOutInThePrinterFontOfItsWidthsOrIsDownloaded) {
  const Style kRegular{}, kBold{FW_BOLD, false}, kItalic{FW_NORMAL, true}, kBoldItalic{FW_BOLD, true};
  const struct Row {
    std::u16string face;
    Style style;
    const char* byDefault;  // the printer font with the printer's settings; null: downloaded
    const char* byTable;    // with printer fonts off
  } rows[] = {
      {u"Times New Roman", kRegular, "Times-Roman", "Times-Roman"},
      {u"Times New Roman", kBold, "Times-Bold", "Times-Bold"},
      {u"Times New Roman", kItalic, "Times-Italic", "Times-Italic"},
      {u"Times New Roman", kBoldItalic, "Times-BoldItalic", "Times-BoldItalic"},
      {u"Arial", kRegular, "Helvetica", "Helvetica"},
      {u"Arial", kBold, "Helvetica-Bold", "Helvetica-Bold"},
      {u"Arial", kItalic, "Helvetica-Oblique", "Helvetica-Oblique"},
      {u"Arial", kBoldItalic, "Helvetica-BoldOblique", "Helvetica-BoldOblique"},
      {u"Helvetica", kRegular, "Helvetica", "Helvetica"},
      {u"Helvetica", kBoldItalic, "Helvetica-BoldOblique", "Helvetica-BoldOblique"},
      {u"Courier New", kRegular, "Courier", "Courier"},
      {u"Courier New", kBold, "Courier-Bold", "Courier-Bold"},
      {u"Courier New", kItalic, "Courier-Oblique", "Courier-Oblique"},
      {u"Courier New", kBoldItalic, "Courier-BoldOblique", "Courier-BoldOblique"},
      {u"Arial Narrow", kBold, "Helvetica-Narrow-Bold", "Helvetica-Narrow-Bold"},
      {u"Book Antiqua", kItalic, "Palatino-Italic", "Palatino-Italic"},
      // Faces of the printer's metrics that the table does not name.
      {u"Liberation Serif", kRegular, "Times-Roman", nullptr},
      {u"Nimbus Sans", kBold, "Helvetica-Bold", nullptr},
      {u"C059", kRegular, "NewCenturySchlbk-Roman", nullptr},
      {u"URW Gothic", kRegular, "AvantGarde-Book", nullptr},
      // Faces of other metrics.
      {u"DejaVu Sans", kRegular, nullptr, nullptr},
      {u"DejaVu Sans", kBold, nullptr, nullptr},
      {u"DejaVu Serif", kItalic, nullptr, nullptr},
      {u"DejaVu Sans Mono", kRegular, nullptr, nullptr},
      {u"DejaVu Sans Condensed", kRegular, nullptr, nullptr},
  };
  const int height = 100, step = 130, top = 300;
  for (const Fonts fonts : {Fonts::PrinterDefaults, Fonts::PrinterFontsOff}) {
    SCOPED_TRACE(fonts == Fonts::PrinterDefaults ? "the printer's settings" : "printer fonts off");
    const std::string job = Print(fonts, {[&](HDC dc) {
                                    int y = top;
                                    for (const Row& row : rows) {
                                      Line(dc, row.face, height, 300, y, u"Hamburgefonstiv", row.style);
                                      y += step;
                                    }
                                  }});
    ASSERT_FALSE(job.empty());
    const std::vector<Span> spans = ReadBack(job);
    int y = top;
    for (const Row& row : rows) {
      const char* expected = fonts == Fonts::PrinterDefaults ? row.byDefault : row.byTable;
      SCOPED_TRACE(qz::Narrow(row.face) + (row.style.weight == FW_BOLD ? " bold" : "") + (row.style.italic ? " italic" : ""));
      const std::vector<const Span*> found = RowAt(spans, y);
      ASSERT_FALSE(found.empty()) << "no text at " << Points(y);
      std::string text;
      for (const Span* s : found) {
        if (expected != nullptr) {
          EXPECT_EQ(s->font, expected);
        } else {
          EXPECT_EQ(PrinterFontNames().count(s->font), 0u) << s->font << ": downloaded, not a printer font";
        }
        text += s->text;
      }
      if (expected != nullptr) EXPECT_EQ(text, "Hamburgefonstiv");
      y += step;
    }
  }
}

// Greek, Cyrillic and symbols with the printer's settings: the Latin letters of a
// core face in the printer font, the letters the printer font lacks in the downloaded
// face at their own places (the line as long as with every letter downloaded); the
// Symbol face in the printer's Symbol on both roads, and downloaded in the same
// design and encoding when substitution is off too: its letters are Greek.
TEST_F(GdiTextStandIn, GreekCyrillicAndSymbolsPrintInTheirOwnLetters) {
  const std::u16string mixed = u"Times \u0395\u03BB\u03BB\u03B7\u03BD\u03B9\u03BA\u03AC \u0420\u0443\u0441\u0441\u043A\u0438\u0439";
  // Letters of the printer font that none of its encodings hold: drawn downloaded in
  // the printer font's line, read back in their places.
  const std::u16string turkish = u"Da\u011Fda \u011Eal\u0131p \u015Eile yazd\u0131";
  const int x = 300, y1 = 600, y2 = 1000, y3 = 1400;
  auto draw = [&](HDC dc) {
    Line(dc, u"Times New Roman", 150, x, y1, mixed);
    Line(dc, u"Symbol", 150, x, y2, u"abgdpq");
    Line(dc, u"Times New Roman", 150, x, y3, turkish);
  };
  std::map<Fonts, gs::Raster> pages;
  for (const Fonts fonts : {Fonts::PrinterDefaults, Fonts::PrinterFontsOff, Fonts::NoPrinterFonts}) {
    SCOPED_TRACE(int(fonts));
    const std::string job = Print(fonts, {draw});
    ASSERT_FALSE(job.empty());
    const std::vector<Span> spans = ReadBack(job);
    const std::vector<const Span*> latin = RowAt(spans, y1), symbols = RowAt(spans, y2), third = RowAt(spans, y3);
    ASSERT_FALSE(latin.empty());
    ASSERT_FALSE(symbols.empty());
    if (fonts != Fonts::NoPrinterFonts) {
      std::string turkishBack;
      for (const Span* s : third) turkishBack += s->text;
      EXPECT_EQ(turkishBack, qz::Narrow(turkish)) << "every letter read back in its place";
    }
    if (fonts != Fonts::NoPrinterFonts) {
      EXPECT_EQ(latin.front()->font, "Times-Roman");
      EXPECT_EQ(latin.front()->text.substr(0, 5), "Times");
      ASSERT_EQ(symbols.size(), 1u);
      EXPECT_EQ(symbols.front()->font, "Symbol");
      EXPECT_EQ(symbols.front()->text, "\u03B1\u03B2\u03B3\u03B4\u03C0\u03B8");
    } else {
      for (const Span* s : symbols) EXPECT_EQ(PrinterFontNames().count(s->font), 0u) << s->font;
    }
    const gs::Result r = Rendered(job, 300);
    ASSERT_EQ(r.rasters.size(), 1u);
    pages[fonts] = r.rasters[0];
  }
  // The ink of each line: where it starts and ends, and how much there is.
  auto ink = [](const gs::Raster& p, int baseline, int* first, int* last) {
    const int b = (baseline + 100) * 300 / 600, em = 150 * 300 / 600;
    long count = 0;
    *first = p.width, *last = -1;
    for (int yy = std::max(0, b - em); yy < std::min(p.height, b + em / 3); ++yy)
      for (int xx = 0; xx < p.width; ++xx)
        if (p.Gray(xx, yy) < 128) ++count, *first = std::min(*first, xx), *last = std::max(*last, xx);
    return count;
  };
  for (int y : {y1, y2, y3}) {
    int f0, l0;
    const long reference = ink(pages[Fonts::NoPrinterFonts], y, &f0, &l0);
    ASSERT_GT(reference, 0) << y;
    for (const Fonts fonts : {Fonts::PrinterDefaults, Fonts::PrinterFontsOff}) {
      int f, l;
      const long count = ink(pages[fonts], y, &f, &l);
      EXPECT_NEAR(f, f0, 3) << y;
      EXPECT_NEAR(l, l0, 5) << y << ": the same widths";
      // The downloaded faces may go as glyph bitmaps, a little heavier than outlines.
      EXPECT_NEAR(double(count) / double(reference), 1.0, 0.2) << y << ": the same letters";
    }
  }
}

namespace {

// The slant of the first glyph's left edge in the band of rows from `low` to `high`
// pixels above the baseline: the edge's move to the right per row up.
double Slant(const gs::Raster& p, int x0, int baseline, int low, int high) {
  double n = 0, sy = 0, sx = 0, syy = 0, sxy = 0;
  for (int up = low; up <= high; ++up) {
    const int y = baseline - up;
    int x = x0;
    while (x < p.width && p.Gray(x, y) >= 128) ++x;
    if (x >= p.width) continue;
    n += 1, sy += up, sx += x, syy += double(up) * up, sxy += double(up) * x;
  }
  return n < 2 ? 0 : (n * sxy - sy * sx) / (n * syy - sy * sy);
}

long Ink(const gs::Raster& p, int x0, int y0, int x1, int y1) {
  long count = 0;
  for (int y = std::max(0, y0); y < std::min(p.height, y1); ++y)
    for (int x = std::max(0, x0); x < std::min(p.width, x1); ++x)
      if (p.Gray(x, y) < 128) ++count;
  return count;
}

}  // namespace

// Simulated styles on printer fonts look like the real ones: a face the machine holds
// only upright and regular (Liberation Sans and Serif in the Fonts folder, standing in
// for Arial and Times New Roman) asked for in italic and bold comes out in the
// printer's Helvetica and Times-Roman slanted as the family's italic is and drawn
// heavier, at every resolution the printer offers. Measured at 300 dpi.
TEST_F(GdiTextStandIn, SimulatedItalicAndBoldLookLikeTheFamilysOwn) {
  LPWSTR printer = const_cast<LPWSTR>(qz::kDefaultPrinterName);
  const DWORD count = DeviceCapabilitiesW(printer, nullptr, DC_ENUMRESOLUTIONS, nullptr, nullptr);
  ASSERT_GT(count, 0u);
  ASSERT_LT(count, 16u);
  std::vector<LONG> pairs(2 * count);
  ASSERT_EQ(DeviceCapabilitiesW(printer, nullptr, DC_ENUMRESOLUTIONS, reinterpret_cast<LPWSTR>(pairs.data()), nullptr),
            count);
  constexpr int kDpi = 300;
  auto px = [](int device) { return (device + 100) * kDpi / 600; };
  const struct Family {
    std::u16string face;
    const char* file;   // the upright face alone, copied into the Fonts folder
    double italicAngle; // the printer's italic member's, degrees
  } families[] = {{u"Arial", "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf", 12.0},
                  {u"Times New Roman", "/usr/share/fonts/truetype/liberation/LiberationSerif-Regular.ttf", 15.5}};
  // Each family's own italic and bold (the machine's faces), then the simulated ones.
  const int slantY = 700, boldY = 1300, x = 300;
  auto draw = [&](const Family& f) {
    return std::vector<std::function<void(HDC)>>{[&](HDC dc) {
      Line(dc, f.face, 400, x, slantY, u"llll", Style{FW_NORMAL, true});
      Line(dc, f.face, 300, x, boldY, u"Hamburgefonstiv", Style{FW_NORMAL, false});
      Line(dc, f.face, 300, x, boldY + 400, u"Hamburgefonstiv", Style{FW_BOLD, false});
    }};
  };
  struct Measure {
    double slant;
    long regular, bold;
    std::string fonts;
  };
  auto measure = [&](const Family& f, LONG resolution) {
    const std::string job = Print(Fonts::PrinterDefaults, draw(f), [&](DEVMODEW* dm) {
      dm->dmPrintQuality = dm->dmYResolution = short(resolution);
      dm->dmFields |= DM_PRINTQUALITY | DM_YRESOLUTION;
    });
    Measure m{};
    for (const Span& s : ReadBack(job)) m.fonts += s.font + " ";
    gs::Options o;
    o.device = gs::Device::Gray;
    o.resolution = kDpi;
    const gs::Result r = gs::Run(job, o);
    EXPECT_TRUE(r.Clean()) << r.Describe();
    if (r.rasters.size() != 1) return m;
    const gs::Raster& p = r.rasters[0];
    const int em = 400 * kDpi / 600;
    m.slant = Slant(p, px(x) - em / 4, px(slantY), em / 5, em / 2);
    const int w = 300 * kDpi / 600 * 10;
    m.regular = Ink(p, px(x), px(boldY) - w / 10, px(x) + w, px(boldY) + w / 30);
    m.bold = Ink(p, px(x), px(boldY + 400) - w / 10, px(x) + w, px(boldY + 400) + w / 30);
    return m;
  };
  for (const Family& f : families) {
    SCOPED_TRACE(qz::Narrow(f.face));
    std::map<LONG, Measure> real;
    for (DWORD i = 0; i < count; ++i) real[pairs[2 * i]] = measure(f, pairs[2 * i]);
    // Now the machine holds the family upright and regular only.
    const std::filesystem::path fonts = qz::HostPath(u"C:\\WINDOWS\\Fonts");
    std::filesystem::create_directories(fonts);
    std::filesystem::copy_file(f.file, fonts / std::filesystem::path(f.file).filename(),
                               std::filesystem::copy_options::overwrite_existing);
    for (DWORD i = 0; i < count; ++i) {
      const LONG resolution = pairs[2 * i];
      SCOPED_TRACE(resolution);
      const Measure own = real[resolution], simulated = measure(f, resolution);
      std::printf("%s at %ld dpi: slant %.3f simulated, %.3f the italic face's, %.3f the angle's; bold ink +%.0f%% "
                  "simulated, +%.0f%% the bold face's\n",
                  qz::Narrow(f.face).c_str(), long(resolution), simulated.slant, own.slant,
                  std::tan(f.italicAngle * M_PI / 180), 100.0 * (double(simulated.bold) / simulated.regular - 1),
                  100.0 * (double(own.bold) / own.regular - 1));
      EXPECT_NEAR(simulated.slant, std::tan(f.italicAngle * M_PI / 180), 0.05) << simulated.fonts;
      EXPECT_NEAR(simulated.slant, own.slant, 0.05) << own.fonts << " / " << simulated.fonts;
      EXPECT_GE(double(simulated.bold), 1.2 * double(simulated.regular)) << simulated.fonts;
      // The simulation is of a printer font: the same fonts as the real styles' upright.
      EXPECT_EQ(simulated.fonts.find("Italic"), std::string::npos) << simulated.fonts;
      EXPECT_EQ(simulated.fonts.find("Oblique"), std::string::npos) << simulated.fonts;
      EXPECT_EQ(simulated.fonts.find("Bold"), std::string::npos) << simulated.fonts;
    }
    std::filesystem::remove(fonts / std::filesystem::path(f.file).filename());
  }
}

// The application's dmTTOption: the printer's DEVMODE carries the model's option, and
// a DEVMODE asking for another TrueType option leaves the fonts the text comes out
// in to the printer's setting ("Use Printer Fonts for all TrueType Fonts").
TEST_F(GdiTextStandIn, TheApplicationsTrueTypeOptionLeavesThePrintersFontSetting) {
  LPWSTR printer = const_cast<LPWSTR>(qz::kDefaultPrinterName);
  std::vector<BYTE> devmode(size_t(std::max<LONG>(0, DocumentPropertiesW(nullptr, nullptr, printer, nullptr, nullptr, 0))));
  ASSERT_FALSE(devmode.empty());
  auto* dm = reinterpret_cast<DEVMODEW*>(devmode.data());
  ASSERT_GE(DocumentPropertiesW(nullptr, nullptr, printer, dm, nullptr, DM_OUT_BUFFER), 0);
  EXPECT_EQ(dm->dmTTOption, DMTT_DOWNLOAD_OUTLINE);
  for (const short option : {short(DMTT_BITMAP), short(DMTT_DOWNLOAD), short(DMTT_SUBDEV)}) {
    SCOPED_TRACE(option);
    const std::string job = Print(
        Fonts::PrinterDefaults, {[](HDC dc) { Line(dc, u"Times New Roman", 100, 300, 400, u"Hamburgefonstiv"); }},
        [&](DEVMODEW* d) {
          d->dmTTOption = option;
          d->dmFields |= DM_TTOPTION;
        });
    const std::vector<Span> spans = ReadBack(job);
    const std::vector<const Span*> row = RowAt(spans, 400);
    ASSERT_EQ(row.size(), 1u);
    EXPECT_EQ(row.front()->font, "Times-Roman");
  }
}

namespace {

// The families the machine offers an application (the system's faces and the Fonts
// folder's), as the font dialog lists them.
std::vector<std::u16string> InstalledFamilies() {
  HDC dc = CreateCompatibleDC(nullptr);
  std::set<std::u16string> families;
  LOGFONTW lf{};
  lf.lfCharSet = DEFAULT_CHARSET;
  EnumFontFamiliesExW(
      dc, &lf,
      [](const LOGFONTW* f, const TEXTMETRICW*, DWORD, LPARAM p) -> int {
        const std::u16string name(f->lfFaceName, std::find(f->lfFaceName, f->lfFaceName + LF_FACESIZE, u'\0'));
        if (!name.empty() && name[0] != u'@') reinterpret_cast<std::set<std::u16string>*>(p)->insert(name);
        return 1;
      },
      LPARAM(&families), 0);
  DeleteDC(dc);
  return {families.begin(), families.end()};
}

// One line's ink in a page rendered at `dpi`: its first and last dark columns, the
// dark pixels, and the ink of two bands of rows (near the baseline and near the
// x-height) column by column, which a slant moves apart.
struct LineInk {
  int first = -1, last = -1;
  long count = 0;
  std::vector<int> low, high;
};
LineInk InkOf(const gs::Raster& p, int dpi, int baseline, int em) {
  auto px = [dpi](int device) { return (device + 100) * dpi / 600; };
  const int top = px(baseline - em * 9 / 10), bottom = px(baseline + em / 4);
  const int lowTop = px(baseline - em / 5), lowBottom = px(baseline - em / 20);
  const int highTop = px(baseline - em * 9 / 20), highBottom = px(baseline - em * 3 / 10);
  LineInk ink;
  ink.first = p.width;
  ink.low.assign(size_t(p.width), 0);
  ink.high.assign(size_t(p.width), 0);
  for (int y = std::max(0, top); y < std::min(p.height, bottom); ++y)
    for (int x = 0; x < p.width; ++x)
      if (p.Gray(x, y) < 128) {
        ++ink.count, ink.first = std::min(ink.first, x), ink.last = std::max(ink.last, x);
        if (y >= lowTop && y < lowBottom) ++ink.low[size_t(x)];
        if (y >= highTop && y < highBottom) ++ink.high[size_t(x)];
      }
  return ink;
}

// The shift (columns, to the right) that best lays profile `a` over profile `b`.
int BestShift(const std::vector<int>& a, const std::vector<int>& b, int reach) {
  int best = 0;
  long bestSum = -1;
  for (int shift = -reach; shift <= reach; ++shift) {
    long sum = 0;
    for (size_t x = 0; x < a.size(); ++x) {
      const long to = long(x) + shift;
      if (to >= 0 && to < long(b.size())) sum += long(a[x]) * b[size_t(to)];
    }
    if (sum > bestSum) bestSum = sum, best = shift;
  }
  return best;
}

// How far the x-height band of a line lies right of where `reference` has it, less
// the same for the band near the baseline: a line slanted more than the reference's
// comes out positive.
int SlantShift(const LineInk& line, const LineInk& reference, int reach) {
  return BestShift(reference.high, line.high, reach) - BestShift(reference.low, line.low, reach);
}

// A cell's ink: the rows of its box of ink, '#' for ink.
using InkCell = std::vector<std::string>;

// Each sheet's cells (one, or `across` halves top to bottom), as the rows of each
// cell's box of ink.
std::vector<InkCell> InkCells(const std::vector<gs::Raster>& sheets, int across) {
  std::vector<InkCell> cells;
  for (const gs::Raster& sheet : sheets)
    for (int half = 0; half < across; ++half) {
      const int top = half * sheet.height / across, bottom = top + sheet.height / across;
      int l = sheet.width, t = bottom, rgt = -1, btm = -1;
      for (int yy = top; yy < bottom; ++yy)
        for (int xx = 0; xx < sheet.width; ++xx)
          if (sheet.Gray(xx, yy) < 128) l = std::min(l, xx), rgt = std::max(rgt, xx), t = std::min(t, yy), btm = yy;
      InkCell rows;
      for (int yy = t; yy <= btm; ++yy) {
        std::string row;
        for (int xx = l; xx <= rgt; ++xx) row += sheet.Gray(xx, yy) < 128 ? '#' : '.';
        rows.push_back(row);
      }
      cells.push_back(rows);
    }
  return cells;
}

// Whether a cell has ink within a pixel of (x, y).
bool InkNear(const InkCell& cell, size_t x, size_t y) {
  for (size_t yy = y > 0 ? y - 1 : 0; yy <= y + 1 && yy < cell.size(); ++yy)
    for (size_t xx = x > 0 ? x - 1 : 0; xx <= x + 1 && xx < cell[yy].size(); ++xx)
      if (cell[yy][xx] == '#') return true;
  return false;
}

// Every cell as the first: the same box, a pixel's rounding apart, and fewer than
// `most` pixels of ink either has where the other has none near.
void ExpectCellsAlike(const std::vector<InkCell>& cells, long most) {
  for (size_t c = 1; c < cells.size(); ++c) {
    SCOPED_TRACE("cell " + std::to_string(c));
    ASSERT_FALSE(cells[c].empty()) << "the line is printed";
    EXPECT_NEAR(double(cells[c].size()), double(cells[0].size()), 2);
    EXPECT_NEAR(double(cells[c][0].size()), double(cells[0][0].size()), 2);
    long differ = 0;
    for (const auto& [one, other] : {std::pair{&cells[c], &cells[0]}, std::pair{&cells[0], &cells[c]}})
      for (size_t yy = 0; yy < one->size(); ++yy)
        for (size_t xx = 0; xx < (*one)[yy].size(); ++xx) differ += (*one)[yy][xx] == '#' && !InkNear(*other, xx, yy);
    EXPECT_LT(differ, most) << "the same glyphs, not the face's missing ones";
  }
}

}  // namespace

// Every family the machine offers, in each style, with the printer's settings and with
// printer fonts off, against the same lines with every face downloaded: each line is
// as long (within a pixel at 100 dpi), whichever printer font stands in for its face,
// so a printer font stands in only at the face's widths or the line carries the face's
// advances; and a stand-in looks like the style asked for (as heavy, as slanted).
// The user's own faces count too: the Fonts folder holds a face of other widths under
// a name the substitution table names, and a standard face without its styles.
TEST_F(GdiTextStandIn, EveryInstalledFamilyKeepsItsLineLengthsAndStylesOnEveryRoad) {
  const std::string fontsFolder = qz::HostPath(u"C:\\WINDOWS\\Fonts");
  const std::string command = "/usr/bin/python3 '" QZ_USER_FACES_SCRIPT "' '" + fontsFolder + "' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << "python3-fonttools writes the faces";
  const std::vector<std::u16string> families = InstalledFamilies();
  ASSERT_TRUE(std::count(families.begin(), families.end(), u"Arial")) << "the Fonts folder's faces are offered";
  ASSERT_GE(families.size(), 10u) << "the setup script's fonts";
  const Style styles[] = {Style{}, Style{FW_BOLD, false}, Style{FW_NORMAL, true}, Style{FW_BOLD, true}};
  struct Sample {
    std::u16string face;
    Style style;
  };
  // Periods at the ends: their ink lies on the baseline, where no slant moves it.
  const std::u16string text = u".Quiet AVATAR waves: 0123456789 {jump} over (lazy) dogs & fix kW.";
  // Every family whose faces (the files the driver draws its styles in) can show the
  // text, in each style: a face of another script has nothing of it to measure. A
  // family's styles stay together (a bold line is weighed against the line before).
  std::vector<Sample> samples;
  for (const std::u16string& f : families) {
    const bool shows = std::all_of(std::begin(styles), std::end(styles), [&](const Style& s) {
      const auto file = qz::test::DriverFaceFile(f, s.weight == FW_BOLD, s.italic);
      return file && qz::test::FaceShows(*file, text);
    });
    if (shows)
      for (const Style& s : styles) samples.push_back({f, s});
  }
  ASSERT_GE(samples.size(), 40u) << "the setup script's Latin faces";
  const int em = 100, step = 135, top = 250, perPage = 44;
  std::vector<std::function<void(HDC)>> pages;
  for (size_t first = 0; first < samples.size(); first += perPage)
    pages.push_back([&, first](HDC dc) {
      for (size_t i = first; i < std::min(samples.size(), first + perPage); ++i)
        Line(dc, samples[i].face, em, 300, top + int(i - first) * step, text, samples[i].style);
    });
  // Rendered at 300 dpi: a pixel at 100 dpi is 3 here.
  constexpr int kDpi = 300, kPixel100 = 3;
  auto render = [&](Fonts fonts, std::vector<std::vector<Span>>* spans) {
    const std::string job = Print(fonts, pages);
    if (spans != nullptr) {
      // txtwrite's runs page by page.
      gs::Options t;
      t.device = gs::Device::Text;
      t.extraArgs = {"-dTextFormat=0"};
      const gs::Result r = gs::Run(job, t);
      EXPECT_TRUE(r.Clean()) << r.Describe();
      for (size_t at = r.text.find("<page"); at != std::string::npos;) {
        const size_t next = r.text.find("<page", at + 1);
        spans->push_back(Spans(r.text.substr(at, next == std::string::npos ? std::string::npos : next - at)));
        at = next;
      }
    }
    gs::Options o;
    o.device = gs::Device::Gray;
    o.resolution = kDpi;
    const gs::Result r = gs::Run(job, o);
    EXPECT_TRUE(r.Clean()) << r.Describe();
    EXPECT_EQ(r.rasters.size(), pages.size());
    std::vector<LineInk> lines;
    for (size_t i = 0; i < samples.size() && i / perPage < r.rasters.size(); ++i)
      lines.push_back(InkOf(r.rasters[i / perPage], kDpi, top + int(i % perPage) * step, em));
    return lines;
  };
  const std::vector<LineInk> downloaded = render(Fonts::NoPrinterFonts, nullptr);
  ASSERT_EQ(downloaded.size(), samples.size());
  for (const Fonts fonts : {Fonts::PrinterDefaults, Fonts::PrinterFontsOff}) {
    SCOPED_TRACE(fonts == Fonts::PrinterDefaults ? "the printer's settings" : "printer fonts off");
    // Which printer fonts the lines come out in, read back with the printer's settings
    // (with printer fonts off only the table's faces have one).
    const bool readBack = fonts == Fonts::PrinterDefaults;
    std::vector<std::vector<Span>> spans;
    const std::vector<LineInk> printed = render(fonts, readBack ? &spans : nullptr);
    ASSERT_EQ(printed.size(), samples.size());
    if (readBack) ASSERT_EQ(spans.size(), pages.size());
    size_t standIns = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
      const Sample& s = samples[i];
      // The printer font the line came out in, if any.
      std::string font;
      if (readBack)
        for (const Span& span : spans[i / perPage])
          if (std::abs(span.y - Points(top + int(i % perPage) * step)) < 2 && PrinterFontNames().count(span.font))
            font = span.font;
      SCOPED_TRACE(qz::Narrow(s.face) + (s.style.weight == FW_BOLD ? " bold" : "") + (s.style.italic ? " italic" : "") +
                   (font.empty() ? std::string(", downloaded") : ", in " + font));
      if (!font.empty()) ++standIns;
      const LineInk &own = downloaded[i], &got = printed[i];
      ASSERT_GT(own.count, 0);
      EXPECT_NEAR(got.first, own.first, kPixel100);
      EXPECT_NEAR(got.last, own.last, kPixel100) << "the line as long as downloaded";
      // As slanted as the face asked for: the x-height band moves against the
      // baseline's by at most a pixel (a slant of 0.08; an italic's is about 0.2).
      EXPECT_LE(std::abs(SlantShift(got, own, 12)), 1) << "as slanted";
      // As heavy against its regular as the downloaded face's bold against its own.
      if (s.style.weight == FW_BOLD) {
        const LineInk &ownRegular = downloaded[i - 1], &gotRegular = printed[i - 1];  // the style before
        const double ownGain = double(own.count) / double(ownRegular.count),
                     gotGain = double(got.count) / double(gotRegular.count);
        if (ownGain > 1.15) EXPECT_GT(gotGain, 1.15) << "bold, as the downloaded face is " << ownGain;
      }
    }
    if (readBack) EXPECT_GT(standIns, 0u) << "some faces come out in printer fonts";
  }
}

// A face the machine holds upright and regular only (the user's Courier New, Liberation
// Mono alone), downloaded and asked for in bold and italic: the engine emboldens and
// slants the outlines the Type 1 form is made of, and the Type 42 form, which carries
// the face's own outlines, carries the same simulations. Both forms print the bold as
// heavy and the italic as slanted, the bold heavier than the regular.
TEST_F(GdiTextStandIn, SimulatedStylesPrintAlikeInTheType1AndType42Forms) {
  const std::string fontsFolder = qz::HostPath(u"C:\\WINDOWS\\Fonts");
  const std::string command = "/usr/bin/python3 '" QZ_USER_FACES_SCRIPT "' '" + fontsFolder + "' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << "python3-fonttools writes the faces";
  constexpr int kDpi = 300;
  auto px = [](int device) { return (device + 100) * kDpi / 600; };
  const int slantY = 700, boldY = 1300, x = 300;
  const std::u16string face = u"Courier New";
  struct Measure {
    double slant = 0;
    long regular = 0, bold = 0;
  };
  std::map<INT32, Measure> forms;
  for (const auto& form : {std::pair<INT32, const char*>{0, "%!FontType1"}, {2, "/FontType 42"}}) {
    const INT32 format = form.first;  // named apart: lambdas below capture it
    const char* marker = form.second;
    SCOPED_TRACE(marker);
    const std::string job = PrintPages(
        u"Forms",
        {[&](HDC dc) {
          Line(dc, face, 400, x, slantY, u"llll", Style{FW_NORMAL, true});
          Line(dc, face, 300, x, boldY, u"Hamburgefonstiv", Style{FW_NORMAL, false});
          Line(dc, face, 300, x, boldY + 400, u"Hamburgefonstiv", Style{FW_BOLD, false});
        }},
        {},
        [&](HDC dc) {
          ChangePrinterSettings(dc, [&](PrinterSettingsBlock& printer) {
            printer.fUsePrinterFonts = FALSE;
            printer.fSubstituteFonts = FALSE;
            printer.iDownloadFontFmt = format;
          });
        });
    ASSERT_NE(job.find(marker), std::string::npos) << "downloaded in the form asked for";
    // The bold line goes whole, as the regular one does: one show, never one a glyph.
    EXPECT_EQ(job.find(" M BT\n"), std::string::npos) << "no glyph shown alone";
    if (format == 2) EXPECT_NE(job.find(" M BTx\n"), std::string::npos) << "the bold run shown at its advances";
    for (const Span& s : ReadBack(job)) EXPECT_EQ(PrinterFontNames().count(s.font), 0u) << s.font;
    const gs::Result r = Rendered(job, kDpi);
    ASSERT_EQ(r.rasters.size(), 1u);
    const gs::Raster& p = r.rasters[0];
    const int em = 400 * kDpi / 600, w = 300 * kDpi / 600 * 10;
    Measure& m = forms[format];
    m.slant = Slant(p, px(x) - em / 4, px(slantY), em / 5, em / 2);
    m.regular = Ink(p, px(x), px(boldY) - w / 10, px(x) + w, px(boldY) + w / 30);
    m.bold = Ink(p, px(x), px(boldY + 400) - w / 10, px(x) + w, px(boldY + 400) + w / 30);
    std::printf("%s: slant %.3f, ink %ld regular, %ld bold\n", marker, m.slant, m.regular, m.bold);
  }
  const Measure &type1 = forms[0], &type42 = forms[2];
  EXPECT_NEAR(type1.slant, std::tan(12 * M_PI / 180), 0.03) << "the engine's slant";
  EXPECT_NEAR(type42.slant, type1.slant, 0.03);
  EXPECT_NEAR(double(type42.regular) / double(type1.regular), 1.0, 0.03);
  EXPECT_GE(double(type42.bold), 1.2 * double(type42.regular)) << "the bold drawn heavier";
  EXPECT_NEAR(double(type42.bold) / double(type1.bold), 1.0, 0.05) << "as heavy as the Type 1 form's";
}

// The Symbol face (Standard Symbols PS under the standard face's name) holds its symbols
// at the codes 32 to 255: ó is its integral piece and d its delta. A character beyond
// them (Ω, α, Ł, ź, ő, €) takes the face's missing glyph on every road, never the
// printer Symbol font's character at its code's low byte (Ω as ♥, α as ±, Ł as Α, ź as
// ζ, ő as Θ, € as ←): the line reads back as the face's characters alone and has the
// ink it has downloaded.
TEST_F(GdiTextStandIn, ASymbolFacePrintsNoOtherCharacterForOneItLacks) {
  const std::u16string text = u"\u03A9 \u03B1 \u0141\u00F3d\u017A \u0151 \u20AC";
  const int x = 300, y = 600;
  std::map<Fonts, gs::Raster> pages;
  for (const Fonts fonts : {Fonts::NoPrinterFonts, Fonts::PrinterDefaults, Fonts::PrinterFontsOff}) {
    SCOPED_TRACE(int(fonts));
    const std::string job = Print(fonts, {[&](HDC dc) { Line(dc, u"Symbol", 150, x, y, text); }});
    ASSERT_FALSE(job.empty());
    std::string symbols, all;
    const std::vector<Span> spans = ReadBack(job);
    for (const Span* s : RowAt(spans, y)) {
      all += s->text;
      if (s->font == "Symbol") symbols += s->text;
    }
    symbols.erase(std::remove(symbols.begin(), symbols.end(), ' '), symbols.end());
    if (fonts != Fonts::NoPrinterFonts) EXPECT_EQ(symbols, "\u2320\u03B4") << all;
    for (const char* wrong : {"\u2665", "\u00B1", "\u0391", "\u03B6", "\u0398", "\u2190"})
      EXPECT_EQ(all.find(wrong), std::string::npos) << wrong << " in " << all;
    const gs::Result r = Rendered(job, 300);
    ASSERT_EQ(r.rasters.size(), 1u);
    pages[fonts] = r.rasters[0];
  }
  const int b = (y + 100) * 300 / 600, em = 150 * 300 / 600;
  const long reference = Ink(pages[Fonts::NoPrinterFonts], 0, b - em, pages[Fonts::NoPrinterFonts].width, b + em / 3);
  ASSERT_GT(reference, 0);
  for (const Fonts fonts : {Fonts::PrinterDefaults, Fonts::PrinterFontsOff}) {
    const long count = Ink(pages[fonts], 0, b - em, pages[fonts].width, b + em / 3);
    EXPECT_NEAR(double(count) / double(reference), 1.0, 0.2) << int(fonts) << ": the same glyphs";
  }
}

// A face whose outlines cannot be read where its metrics can (Liberation Sans under
// Arial's name in the Fonts folder, the glyphs of the line damaged, its hmtx whole):
// each character keeps the advance the face states, so the line measures as the intact
// face's, and the printer's Helvetica standing in for it prints the line as long as the
// intact face's, every letter read back in its place.
TEST_F(GdiTextStandIn, ADamagedFaceKeepsTheAdvancesItsMetricsState) {
  const std::u16string text = u"Sphinx of black quartz";
  const int x = 300, y = 600, height = 200;
  struct Printed {
    SIZE extent{};
    std::string fonts, text;
    int first = -1, last = -1;
  };
  auto print = [&] {
    Printed p;
    const std::string job = Print(Fonts::PrinterDefaults, {[&](HDC dc) {
                                    HFONT font = qz::test::FaceFont(u"Arial", height);
                                    HGDIOBJ previous = SelectObject(dc, font);
                                    EXPECT_TRUE(GetTextExtentPoint32W(dc, text.c_str(), int(text.size()), &p.extent));
                                    SelectObject(dc, previous);
                                    DeleteObject(font);
                                    Line(dc, u"Arial", height, x, y, text);
                                  }});
    const std::vector<Span> spans = ReadBack(job);
    for (const Span* s : RowAt(spans, y)) p.fonts += s->font + " ", p.text += s->text;
    gs::Options o;
    o.device = gs::Device::Gray;
    o.resolution = 300;
    const gs::Result r = gs::Run(job, o);
    EXPECT_TRUE(r.Clean()) << r.Describe();
    if (r.rasters.size() != 1) return p;
    const gs::Raster& page = r.rasters[0];
    const int b = (y + 100) * 300 / 600, em = height * 300 / 600;
    p.first = page.width;
    for (int yy = b - em; yy < b + em / 3; ++yy)
      for (int xx = 0; xx < page.width; ++xx)
        if (page.Gray(xx, yy) < 128) p.first = std::min(p.first, xx), p.last = std::max(p.last, xx);
    return p;
  };
  const Printed intact = print();
  ASSERT_GT(intact.extent.cx, height * 5) << "the line's length";
  // The very file the intact line was drawn in, whichever version of the face the
  // system answers Arial with.
  const auto intactFile = qz::test::DriverFaceFile(u"Arial");
  ASSERT_TRUE(intactFile);
  const std::string fonts = qz::HostPath(u"C:\\WINDOWS\\Fonts");
  std::filesystem::create_directories(fonts);
  const std::string command = "/usr/bin/python3 '" QZ_DAMAGED_FACE_SCRIPT "' '" + intactFile->path + "' Arial '" +
                              qz::Narrow(text) + "' '" + fonts + "/arial.ttf' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << "python3-fonttools writes the face";
  const Printed damaged = print();
  EXPECT_EQ(damaged.extent.cx, intact.extent.cx) << "GetTextExtentPoint32 as the intact face's";
  EXPECT_EQ(damaged.extent.cy, intact.extent.cy);
  EXPECT_EQ(intact.text, qz::Narrow(text)) << intact.fonts;
  EXPECT_EQ(damaged.text, qz::Narrow(text)) << damaged.fonts;
  EXPECT_EQ(damaged.fonts, intact.fonts);
  EXPECT_NEAR(damaged.first, intact.first, 2);
  EXPECT_NEAR(damaged.last, intact.last, 2) << "the line as long as the intact face's";
  std::filesystem::remove(fonts + "/arial.ttf");
}

// A face the machine does not hold stands in as a face of the character set the font
// asks for: the CJK names in a CJK face of their set (fontconfig's face for the name
// in the set's language), a name fontconfig binds to a face of the same metrics in
// that face (Calibri in Carlito), the usual face where it holds the set's letters, a
// symbol face in a face of symbols; every line read back as drawn.
TEST_F(GdiTextStandIn, AMissingFaceStandsInWithAFaceOfItsCharacterSet) {
  const struct Row {
    std::u16string face;
    BYTE charset;
    std::u16string text;
    const char* family;  // what the face chosen is called
  } rows[] = {
      {u"MS Mincho", SHIFTJIS_CHARSET, u"\u65E5\u672C\u8A9E\u306E\u6587\u5B57", "Serif CJK JP"},
      {u"MS Gothic", SHIFTJIS_CHARSET, u"\u65E5\u672C\u8A9E\u306E\u6587\u5B57", "CJK JP"},
      {u"SimSun", GB2312_CHARSET, u"\u7B80\u4F53\u4E2D\u6587", "Serif CJK SC"},
      {u"MingLiU", CHINESEBIG5_CHARSET, u"\u7E41\u9AD4\u4E2D\u6587", "CJK TC"},
      {u"Batang", HANGUL_CHARSET, u"\uD55C\uAD6D\uC5B4", "Serif CJK KR"},
      // Unicode applications ask for no character set: the name says the script.
      {u"MS Gothic", DEFAULT_CHARSET, u"\u65E5\u672C\u8A9E\u306E\u6587\u5B57", "CJK JP"},
      {u"SimSun", DEFAULT_CHARSET, u"\u7B80\u4F53\u4E2D\u6587", "Serif CJK SC"},
      {u"MingLiU", DEFAULT_CHARSET, u"\u7E41\u9AD4\u4E2D\u6587", "CJK TC"},
      {u"Malgun Gothic", DEFAULT_CHARSET, u"\uD55C\uAD6D\uC5B4", "CJK KR"},
      {u"Mangal", DEFAULT_CHARSET, u"\u0939\u093F\u0928\u094D\u0926\u0940", "Devanagari"},
      {u"Calibri", ANSI_CHARSET, u"Calibri stands in", "Carlito"},
      {u"No Such Face", GREEK_CHARSET, u"\u0395\u03BB\u03BB\u03B7\u03BD\u03B9\u03BA\u03AC", "Liberation Sans"},
  };
  const int height = 100, step = 150, top = 300;
  std::vector<std::string> chosen;
  const std::string job = Print(Fonts::PrinterDefaults, {[&](HDC dc) {
                                  int y = top;
                                  for (const Row& row : rows) {
                                    HFONT font = qz::test::FaceFont(row.face, height, FW_NORMAL, FALSE, row.charset);
                                    HGDIOBJ previous = SelectObject(dc, font);
                                    WCHAR face[LF_FACESIZE] = {};
                                    GetTextFaceW(dc, LF_FACESIZE, face);
                                    chosen.push_back(qz::Narrow(face));
                                    SelectObject(dc, previous);
                                    DeleteObject(font);
                                    Line(dc, row.face, height, 300, y, row.text, {}, row.charset);
                                    y += step;
                                  }
                                }});
  ASSERT_FALSE(job.empty());
  ASSERT_EQ(chosen.size(), std::size(rows));
  const std::vector<Span> spans = ReadBack(job);
  int y = top;
  for (size_t i = 0; i < std::size(rows); ++i, y += step) {
    const Row& row = rows[i];
    SCOPED_TRACE(qz::Narrow(row.face));
    EXPECT_NE(chosen[i].find(row.family), std::string::npos) << chosen[i];
    // The face is downloaded under its own name.
    const std::vector<const Span*> found = RowAt(spans, y);
    ASSERT_FALSE(found.empty());
    std::string family = row.family;
    std::replace(family.begin(), family.end(), ' ', '_');
    for (const Span* s : found) EXPECT_NE(s->font.find(family), std::string::npos) << s->font;
  }
}

// A line whose characters need two faces (DejaVu Sans has no ideographs) prints whole
// on every road, the ideographs from a face of the machine that holds them at the
// line's size and advances: plain, and through the journal in 2-up and as a booklet.
// Pages 1 and 3 carry the line as the application draws it, pages 2 and 4 the same
// line drawn in its parts, the ideographs in Noto Sans CJK JP; every cell inks as the
// first, and the line is as long as GetTextExtentPoint32W says.
TEST_F(GdiTextStandIn, ALineInTwoFacesPrintsWholeOnEveryRoad) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  ::setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":detect_leaks=0").c_str(), 1);
  const std::u16string latin1 = u"Ab", ideographs = u"\u65E5\u672C", latin2 = u"cd";
  const std::u16string text = latin1 + ideographs + latin2;
  const int em = 300, x = 300, y = 1200;
  constexpr int kDpi = 100;
  const struct Road {
    const char* name;
    std::function<void(DocumentSettingsBlock&)> finishing;
    bool twoAcross;
    size_t sheets;
  } roads[] = {
      {"plain", {}, false, 4},
      {"2-up", [](DocumentSettingsBlock& d) { d.iJFOption = 1, d.iLayoutType = 2, d.iMultiImage = 1; }, true, 2},
      {"booklet", [](DocumentSettingsBlock& d) { d.iJFOption = 2, d.iLayoutType = 1; }, true, 2},
  };
  SIZE extent{};
  auto line = [&](bool parts) {
    return [&, parts](HDC dc) {
      SetTextAlign(dc, TA_BASELINE | TA_LEFT);
      SetBkMode(dc, TRANSPARENT);
      auto draw = [&](const char16_t* face, int at, const std::u16string& s) {
        HFONT font = qz::test::FaceFont(face, em);
        HGDIOBJ previous = SelectObject(dc, font);
        SIZE size{};
        EXPECT_TRUE(GetTextExtentPoint32W(dc, s.c_str(), int(s.size()), &size));
        EXPECT_TRUE(TextOutW(dc, at, y, s.c_str(), int(s.size())));
        SelectObject(dc, previous);
        DeleteObject(font);
        return size.cx;
      };
      if (!parts) {
        extent.cx = draw(u"DejaVu Sans", x, text);
        return;
      }
      int at = x;
      at += draw(u"DejaVu Sans", at, latin1);
      at += draw(u"Noto Sans CJK JP", at, ideographs);
      draw(u"DejaVu Sans", at, latin2);
    };
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    std::string job = PrintPages(u"Two faces", {line(false), line(true), line(false), line(true)}, [&](DEVMODEW* dm) {
      if (road.finishing) road.finishing(*reinterpret_cast<DocumentSettingsBlock*>(dm));
    });
    if (road.finishing) {
      ASSERT_TRUE(qz::test::WaitForJournalPlayer(120));
      job = qz::test::ReadHostFile(port_);
    }
    const gs::Result r = Rendered(job, kDpi);
    ASSERT_EQ(r.rasters.size(), road.sheets);
    const std::vector<InkCell> cells = InkCells(r.rasters, road.twoAcross ? 2 : 1);
    ASSERT_EQ(cells.size(), 4u);
    ASSERT_FALSE(cells[0].empty()) << "the line is printed";
    if (!road.twoAcross)  // the whole line's ink as long as its extent, at full size
      EXPECT_NEAR(double(cells[0][0].size()), double(extent.cx) * kDpi / 600, 0.05 * extent.cx * kDpi / 600);
    long ink = 0;
    for (const std::string& row : cells[0]) ink += long(std::count(row.begin(), row.end(), '#'));
    ExpectCellsAlike(cells, ink / 10);
  }
}

// Courier New prints in one font on a page whichever way the application names its
// glyphs: a line of characters and the same line drawn by the glyph indices
// GetCharacterPlacementW gives come out in the same font with the printer's settings,
// with printer fonts off (the substitution table's Courier) and with substitution off
// as well (the face downloaded).
TEST_F(GdiTextStandIn, CourierNewPrintsInOneFontByCharactersAndByGlyphIndices) {
  const std::u16string text = u"Courier New 0123";
  const int y1 = 600, y2 = 900, height = 100;
  for (const Fonts fonts : {Fonts::PrinterDefaults, Fonts::PrinterFontsOff, Fonts::NoPrinterFonts}) {
    SCOPED_TRACE(int(fonts));
    const std::string job = Print(fonts, {[&](HDC dc) {
                                    Line(dc, u"Courier New", height, 300, y1, text);
                                    HFONT font = qz::test::FaceFont(u"Courier New", height);
                                    HGDIOBJ previous = SelectObject(dc, font);
                                    SetTextAlign(dc, TA_BASELINE | TA_LEFT);
                                    std::vector<WCHAR> glyphs(text.size(), 0);
                                    GCP_RESULTSW r{sizeof(GCP_RESULTSW), nullptr, nullptr, nullptr, nullptr, nullptr,
                                                   glyphs.data(), UINT(glyphs.size()), 0};
                                    ASSERT_NE(GetCharacterPlacementW(dc, text.c_str(), int(text.size()), 0, &r, 0), 0u);
                                    EXPECT_TRUE(ExtTextOutW(dc, 300, y2, ETO_GLYPH_INDEX, nullptr, glyphs.data(),
                                                            r.nGlyphs, nullptr));
                                    SelectObject(dc, previous);
                                    DeleteObject(font);
                                  }});
    ASSERT_FALSE(job.empty());
    const std::vector<Span> spans = ReadBack(job);
    std::set<std::string> byCharacters, byIndices;
    std::string read;
    for (const Span* s : RowAt(spans, y1)) byCharacters.insert(s->font);
    for (const Span* s : RowAt(spans, y2)) byIndices.insert(s->font), read += s->text;
    ASSERT_FALSE(byCharacters.empty());
    EXPECT_EQ(byIndices, byCharacters);
    if (fonts != Fonts::NoPrinterFonts) EXPECT_EQ(read, qz::Narrow(text));
    if (fonts == Fonts::NoPrinterFonts)
      for (const std::string& f : byCharacters) EXPECT_EQ(PrinterFontNames().count(f), 0u) << f;
    else
      for (const std::string& f : byCharacters) EXPECT_EQ(f, "Courier");
  }
}

// Wingdings with the symbol character set, which the machine does not hold: its
// letters print as symbols of a symbol face, never as the letters of a text face.
TEST_F(GdiTextStandIn, AMissingSymbolFaceStandsInWithSymbols) {
  const int y = 600;
  std::string chosen;
  const std::string job = Print(Fonts::PrinterDefaults, {[&](HDC dc) {
                                  HFONT font = qz::test::FaceFont(u"Wingdings", 150, FW_NORMAL, FALSE, SYMBOL_CHARSET);
                                  HGDIOBJ previous = SelectObject(dc, font);
                                  WCHAR face[LF_FACESIZE] = {};
                                  GetTextFaceW(dc, LF_FACESIZE, face);
                                  chosen = qz::Narrow(face);
                                  SelectObject(dc, previous);
                                  DeleteObject(font);
                                  Line(dc, u"Wingdings", 150, 300, y, u"ABCabc", {}, SYMBOL_CHARSET);
                                }});
  ASSERT_FALSE(job.empty());
  std::string text;
  const std::vector<Span> spans = ReadBack(job);
  for (const Span* s : RowAt(spans, y)) {
    text += s->text;
    EXPECT_EQ(s->font.rfind("Helvetica", 0), std::string::npos) << s->font;
  }
  EXPECT_FALSE(text.empty()) << chosen;
  // A face of the symbol encoding fontconfig names, else the machine's dingbats or
  // symbols.
  std::set<std::string> symbolFaces = {"D050000L", "Standard Symbols PS"};
  if (FILE* list = popen("fc-list :symbol=true family", "r")) {
    char line[512];
    while (std::fgets(line, sizeof line, list)) {
      std::string name = line;
      name = name.substr(0, name.find_first_of(",\n"));
      symbolFaces.insert(name);
    }
    pclose(list);
  }
  EXPECT_TRUE(symbolFaces.count(chosen)) << chosen << ": a text face";
}

// Characters beyond the BMP (Old Italic letters, which DejaVu Sans holds) print as
// one glyph each, the face's own: the line reads back as drawn, as long as its extent;
// a face of colour bitmaps only (as an emoji face) keeps its line in a stand-in.
TEST_F(GdiTextStandIn, CharactersBeyondTheBmpAndABitmapFaceKeepTheirLines) {
  const std::string fonts = qz::HostPath(u"C:\\WINDOWS\\Fonts");
  std::filesystem::create_directories(fonts);
  const std::string command = "/usr/bin/python3 '" QZ_BITMAP_FACE_SCRIPT "' 'QZ Bitmap Colour' 'Hello world' '" +
                              fonts + "/qzbitmap.ttf' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << "python3-fonttools writes the face";
  const std::u16string old = u"\U00010300\U00010301\U00010302";
  const int x = 300, y1 = 600, y2 = 1000, height = 200;
  SIZE extent{};
  const std::string job = Print(Fonts::PrinterDefaults, {[&](HDC dc) {
                                  HFONT font = qz::test::FaceFont(u"DejaVu Sans", height);
                                  HGDIOBJ previous = SelectObject(dc, font);
                                  EXPECT_TRUE(GetTextExtentPoint32W(dc, old.c_str(), int(old.size()), &extent));
                                  SelectObject(dc, previous);
                                  DeleteObject(font);
                                  Line(dc, u"DejaVu Sans", height, x, y1, old);
                                  Line(dc, u"QZ Bitmap Colour", height, x, y2, u"Hello world");
                                }});
  ASSERT_FALSE(job.empty());
  const std::vector<Span> spans = ReadBack(job);
  std::string text, hello;
  for (const Span* s : RowAt(spans, y1)) text += s->text;
  for (const Span* s : RowAt(spans, y2)) hello += s->text;
  EXPECT_EQ(hello, "Hello world");
  const gs::Result r = Rendered(job, 300);
  ASSERT_EQ(r.rasters.size(), 1u);
  const gs::Raster& page = r.rasters[0];
  const int b = (y1 + 100) * 300 / 600, em = height * 300 / 600;
  int first = page.width, last = -1;
  for (int yy = b - em; yy < b + em / 3; ++yy)
    for (int xx = 0; xx < page.width; ++xx)
      if (page.Gray(xx, yy) < 128) first = std::min(first, xx), last = std::max(last, xx);
  ASSERT_GT(last, first);
  EXPECT_LE((last - first) * 2, extent.cx + 4) << "three glyphs inked within the extent, not six boxes";
  EXPECT_GT((last - first) * 2, extent.cx / 2);
}

// A line drawn by glyph indices (as an application that shapes its own text draws it)
// and a line of characters beyond the BMP among others print their glyphs on every
// road: plain, and through the journal in 2-up, as a booklet and in reverse order.
// Pages 1 and 3 carry the glyph line, pages 2 and 4 the same glyphs drawn by their
// characters; every cell of every sheet inks as much as every other, none empty and
// none in the face's missing glyphs.
TEST_F(GdiTextStandIn, GlyphIndicesAndCharactersBeyondTheBmpPrintOnEveryRoad) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  ::setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":detect_leaks=0").c_str(), 1);
  const std::u16string text = u"Q\U00010300x\U00010301\U00010302\U00010303";
  const std::u16string face = u"DejaVu Sans";
  const int em = 300, x = 300, y = 1200;
  enum Cells { Whole, TwoAcross };
  const struct Road {
    const char* name;
    std::function<void(DocumentSettingsBlock&)> finishing;
    Cells cells;
    size_t sheets;
  } roads[] = {
      {"plain", {}, Whole, 4},
      {"2-up", [](DocumentSettingsBlock& d) { d.iJFOption = 1, d.iLayoutType = 2, d.iMultiImage = 1; }, TwoAcross, 2},
      {"booklet", [](DocumentSettingsBlock& d) { d.iJFOption = 2, d.iLayoutType = 1; }, TwoAcross, 2},
      {"reverse", [](DocumentSettingsBlock& d) { d.iPrnOrder = 1; }, Whole, 4},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    auto draw = [&](bool indices) {
      return [&, indices](HDC dc) {
        HFONT font = qz::test::FaceFont(face, em);
        HGDIOBJ previous = SelectObject(dc, font);
        SetTextAlign(dc, TA_BASELINE | TA_LEFT);
        SetBkMode(dc, TRANSPARENT);
        if (indices) {
          std::vector<WCHAR> glyphs(text.size(), 0);
          GCP_RESULTSW r{sizeof(GCP_RESULTSW), nullptr, nullptr, nullptr, nullptr, nullptr, glyphs.data(),
                         UINT(glyphs.size()), 0};
          ASSERT_NE(GetCharacterPlacementW(dc, text.c_str(), int(text.size()), 0, &r, 0), 0u);
          ASSERT_EQ(r.nGlyphs, 6u);
          for (UINT g = 0; g < r.nGlyphs; ++g) EXPECT_NE(glyphs[g], 0) << "the face holds glyph " << g;
          EXPECT_TRUE(ExtTextOutW(dc, x, y, ETO_GLYPH_INDEX, nullptr, glyphs.data(), r.nGlyphs, nullptr));
        } else {
          EXPECT_TRUE(TextOutW(dc, x, y, text.c_str(), int(text.size())));
        }
        SelectObject(dc, previous);
        DeleteObject(font);
      };
    };
    std::string job = PrintPages(u"Glyphs", {draw(true), draw(false), draw(true), draw(false)},
                                 [&](DEVMODEW* dm) {
                                   if (road.finishing) road.finishing(*reinterpret_cast<DocumentSettingsBlock*>(dm));
                                 });
    if (road.finishing) {
      ASSERT_TRUE(qz::test::WaitForJournalPlayer(120));
      job = qz::test::ReadHostFile(port_);
    }
    const gs::Result r = Rendered(job, 100);
    ASSERT_EQ(r.rasters.size(), road.sheets);
    const std::vector<InkCell> cells = InkCells(r.rasters, road.cells == Whole ? 1 : 2);
    // Every cell as the first (a glyph line): the same glyphs, a pixel's rounding apart.
    ASSERT_FALSE(cells[0].empty()) << "the glyph line is printed";
    const long ink = Ink(r.rasters[0], 0, 0, r.rasters[0].width, road.cells == Whole ? r.rasters[0].height
                                                                                    : r.rasters[0].height / 2);
    EXPECT_GT(ink, 300);
    ExpectCellsAlike(cells, ink / 5);
  }
}

// A face without a bold member, asked for in bold at 12, 24 and 48 points, inks alike
// in the Type 1 form (the engine's emboldened outlines) and the Type 42 form (the
// face's own outlines, stroked by the core), rendered at the printer's resolution.
TEST_F(GdiTextStandIn, SimulatedBoldInksAlikeInTheType1AndType42FormsAtEverySize) {
  constexpr int kDpi = 600;
  const int x = 300, sizes[] = {12, 24, 48};
  const std::u16string text = u"Hamburgefonstiv";
  const std::u16string faces[] = {u"DejaVu Math TeX Gyre"};
  auto baseline = [](size_t i) { return 600 + int(i) * 700; };
  std::map<INT32, std::vector<long>> inks;
  for (const INT32 format : {0, 2}) {
    const std::string job = PrintPages(
        u"Bold",
        {[&](HDC dc) {
          size_t i = 0;
          for (const std::u16string& face : faces)
            for (int points : sizes) Line(dc, face, points * 600 / 72, x, baseline(i++), text, Style{FW_BOLD, false});
        }},
        {},
        [&](HDC dc) {
          ChangePrinterSettings(dc, [&](PrinterSettingsBlock& printer) {
            printer.fUsePrinterFonts = FALSE;
            printer.fSubstituteFonts = FALSE;
            printer.iDownloadFontFmt = format;
          });
        });
    ASSERT_NE(job.find(format == 0 ? "%!FontType1" : "/FontType 42"), std::string::npos);
    const gs::Result r = Rendered(job, kDpi);
    ASSERT_EQ(r.rasters.size(), 1u);
    size_t i = 0;
    for (size_t f = 0; f < std::size(faces); ++f)
      for (int points : sizes) {
        const int em = points * kDpi / 72, b = (baseline(i++) + 100) * kDpi / 600;
        inks[format].push_back(Ink(r.rasters[0], 0, b - em, r.rasters[0].width, b + em / 2));
      }
  }
  size_t i = 0;
  for (const std::u16string& face : faces)
    for (int points : sizes) {
      const double ratio = double(inks[2][i]) / double(inks[0][i]);
      std::printf("%s bold at %d pt: Type 42 inks %+.1f %% against Type 1\n", qz::Narrow(face).c_str(), points,
                  (ratio - 1) * 100);
      EXPECT_GT(inks[0][i], 0);
      EXPECT_NEAR(ratio, 1.0, 0.08) << qz::Narrow(face) << " at " << points << " pt";
      ++i;
    }
}

// A vertical face ('@' and the face's name) at an escapement of 270 degrees sets its
// full-width characters upright down the column, plainly and through the journal:
// three "一" read as three bars across the column, each wider than it is high, where
// the face itself at the same escapement lays them along the column.
TEST_F(GdiTextStandIn, AVerticalFaceSetsItsIdeographsUprightDownTheColumn) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  ::setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":detect_leaks=0").c_str(), 1);
  const std::u16string text = u"\u4E00\u4E00\u4E00";
  const int em = 300, x = 2000, y = 600;
  constexpr int kDpi = 150;
  // The bands of ink rows within the column: for each, its height and widest extent.
  auto bands = [&](const gs::Raster& p) {
    std::vector<std::pair<int, int>> out;  // height, width
    const int x0 = (x - em * 2 + 100) * kDpi / 600, x1 = (x + em * 2 + 100) * kDpi / 600;
    int height = 0, left = p.width, right = -1;
    for (int row = 0; row < p.height; ++row) {
      int l = p.width, r = -1;
      for (int col = std::max(0, x0); col < std::min(p.width, x1); ++col)
        if (p.Gray(col, row) < 128) l = std::min(l, col), r = std::max(r, col);
      if (r >= 0) {
        ++height, left = std::min(left, l), right = std::max(right, r);
      } else if (height > 0) {
        out.emplace_back(height, right - left + 1);
        height = 0, left = p.width, right = -1;
      }
    }
    return out;
  };
  for (const bool journal : {false, true}) {
    SCOPED_TRACE(journal ? "through the journal" : "plain");
    for (const auto& way : {std::pair{u"@MS Mincho", false}, std::pair{u"@MS Mincho", true},
                            std::pair{u"MS Mincho", false}, std::pair{u"MS Mincho", true}}) {
      const std::u16string face = way.first;
      const bool indices = way.second;
      SCOPED_TRACE(qz::Narrow(face) + (indices ? " by glyph indices" : " by characters"));
      std::string job = PrintPages(
          u"Vertical",
          {[&, indices](HDC dc) {
            if (!indices) {
              qz::test::Line(dc, face, em, x, y, text, FW_NORMAL, FALSE, SHIFTJIS_CHARSET, 2700);
              return;
            }
            // As an application that shapes its own text draws it.
            HFONT font = qz::test::FaceFont(face, em, FW_NORMAL, FALSE, SHIFTJIS_CHARSET, 2700);
            HGDIOBJ previous = SelectObject(dc, font);
            WCHAR named[LF_FACESIZE] = {};
            GetTextFaceW(dc, LF_FACESIZE, named);
            EXPECT_EQ(named[0] == u'@', face[0] == u'@') << qz::Narrow(named);
            SetTextAlign(dc, TA_BASELINE | TA_LEFT);
            SetBkMode(dc, TRANSPARENT);
            std::vector<WCHAR> glyphs(text.size(), 0);
            GCP_RESULTSW r{sizeof(GCP_RESULTSW), nullptr, nullptr, nullptr, nullptr, nullptr, glyphs.data(),
                           UINT(glyphs.size()), 0};
            ASSERT_NE(GetCharacterPlacementW(dc, text.c_str(), int(text.size()), 0, &r, 0), 0u);
            EXPECT_TRUE(ExtTextOutW(dc, x, y, ETO_GLYPH_INDEX, nullptr, glyphs.data(), r.nGlyphs, nullptr));
            SelectObject(dc, previous);
            DeleteObject(font);
          }},
          [&](DEVMODEW* dm) {
            if (journal) reinterpret_cast<DocumentSettingsBlock*>(dm)->iPrnOrder = 1;  // reversed: the journal
          });
      if (journal) {
        ASSERT_TRUE(qz::test::WaitForJournalPlayer(120));
        job = qz::test::ReadHostFile(port_);
      }
      const gs::Result r = Rendered(job, kDpi);
      ASSERT_EQ(r.rasters.size(), 1u);
      const auto found = bands(r.rasters[0]);
      ASSERT_EQ(found.size(), 3u) << "one band a character";
      for (const auto& [height, width] : found) {
        if (face[0] == u'@') EXPECT_GT(width, 3 * height) << "upright: a bar across the column";
        else EXPECT_GT(height, 3 * width) << "lying along the column";
      }
    }
  }
}

// A character the face lacks comes from a face of the asking face's kind (serif, sans
// serif, fixed pitch) and of the script's own language: ideographs and kana in a
// Japanese face (of the serif kind for Times New Roman and Georgia, of fixed pitch for
// Courier New), Hangul in a Korean one; the Japanese and Korean names stand in with a
// face of their language, never a Chinese face a desktop's configuration prefers for
// every generic family. A face of symbols named with DEFAULT_CHARSET (as mail programs
// and browsers ask) prints its private-use codes as symbols, emoji that only a colour
// face holds come from an outline face, and a control character is the face's own,
// never linked. Every row read back in the face it must be in.
TEST_F(GdiTextStandIn, ALinkedFaceIsOfTheAskingFacesKindAndTheScriptsLanguage) {
  const std::u16string japanese = u"\u65E5\u672C\u8A9E\u306E", korean = u"\uD55C\uAD6D\uC5B4";
  const struct Row {
    std::u16string face;
    BYTE pitchAndFamily;
    std::u16string text;
    std::vector<std::string> fonts;  // what the row's fonts may be called
  } rows[] = {
      {u"Times New Roman", FF_ROMAN | VARIABLE_PITCH, japanese, {"Serif_CJK_JP"}},
      {u"Georgia", FF_ROMAN | VARIABLE_PITCH, japanese, {"Serif_CJK_JP"}},
      {u"Courier New", FF_MODERN | FIXED_PITCH, japanese, {"Mono_CJK_JP", "IPAGothic"}},
      {u"Arial", FF_SWISS | VARIABLE_PITCH, japanese, {"Sans_CJK_JP", "IPAGothic"}},
      {u"Arial", FF_SWISS | VARIABLE_PITCH, korean, {"Sans_CJK_KR", "Nanum"}},
      {u"MS Gothic", FF_MODERN | FIXED_PITCH, japanese, {"CJK_JP", "IPAGothic"}},
      {u"MS Mincho", FF_ROMAN | FIXED_PITCH, japanese, {"Serif_CJK_JP"}},
      {u"Meiryo", FF_SWISS | VARIABLE_PITCH, japanese, {"Sans_CJK_JP", "IPAGothic"}},
      {u"Yu Gothic", FF_SWISS | VARIABLE_PITCH, japanese, {"Sans_CJK_JP", "IPAGothic"}},
      {u"Gulim", FF_SWISS | VARIABLE_PITCH, korean, {"CJK_KR", "Nanum"}},
      {u"Malgun Gothic", FF_SWISS | VARIABLE_PITCH, korean, {"Sans_CJK_KR", "Nanum"}},
      {u"Wingdings", DEFAULT_PITCH, u"\uF0FC\uF0A7\uF0D8", {"D050000L", "ZapfDingbats"}},
      {u"Webdings", DEFAULT_PITCH, u"\uF0FC\uF0A7\uF0D8", {"D050000L", "ZapfDingbats"}},
      {u"Arial", FF_SWISS | VARIABLE_PITCH, u"\U0001F64F\U0001F525\U0001F4AF\U0001F680\U0001F381\U0001F389",
       {"Symbola"}},
      {u"Arial", FF_SWISS | VARIABLE_PITCH, u"\U0001F44B\U0001F923", {"Symbola"}},
      {u"DejaVu Sans", FF_SWISS | VARIABLE_PITCH, u"A\u0085B\u0090C", {"DejaVu"}},
  };
  const int height = 100, step = 150, top = 300;
  const std::string job = Print(Fonts::NoPrinterFonts, {[&](HDC dc) {
                                  int y = top;
                                  for (const Row& row : rows) {
                                    HFONT font = qz::test::FaceFont(row.face, height);
                                    LOGFONTW lf{};
                                    GetObjectW(font, sizeof lf, &lf);
                                    DeleteObject(font);
                                    lf.lfPitchAndFamily = row.pitchAndFamily;
                                    font = CreateFontIndirectW(&lf);
                                    HGDIOBJ previous = SelectObject(dc, font);
                                    SetTextAlign(dc, TA_BASELINE | TA_LEFT);
                                    SetBkMode(dc, TRANSPARENT);
                                    EXPECT_TRUE(TextOutW(dc, 300, y, row.text.c_str(), int(row.text.size())));
                                    SelectObject(dc, previous);
                                    DeleteObject(font);
                                    y += step;
                                  }
                                }});
  ASSERT_FALSE(job.empty());
  const std::vector<Span> spans = ReadBack(job);
  int y = top;
  for (const Row& row : rows) {
    SCOPED_TRACE(qz::Narrow(row.face) + " " + qz::Narrow(row.text));
    const std::vector<const Span*> found = RowAt(spans, y);
    y += step;
    ASSERT_FALSE(found.empty());
    for (const Span* s : found)
      EXPECT_TRUE(std::any_of(row.fonts.begin(), row.fonts.end(),
                              [&](const std::string& f) { return s->font.find(f) != std::string::npos; }))
          << s->font;
  }
}

// Glyph indices name the face's own glyphs: GetCharacterPlacementW gives the missing
// glyph for a character only a linked face holds, never that face's index. A line of
// the face's glyphs of its characters reaches the device as those characters, in the
// font and with the text the same characters print in, downloaded or in a printer
// font.
TEST_F(GdiTextStandIn, GlyphIndicesNameTheFacesOwnGlyphsAndPrintAsItsCharacters) {
  const std::u16string text = u"Ab\u65E5c", latin = u"Abc";
  const int y1 = 600, y2 = 900, height = 100;
  for (const Fonts fonts : {Fonts::PrinterDefaults, Fonts::NoPrinterFonts}) {
    for (const char16_t* face : {u"DejaVu Sans", u"Arial"}) {
      SCOPED_TRACE(qz::Narrow(face) + (fonts == Fonts::NoPrinterFonts ? " downloaded" : ""));
      std::vector<WCHAR> glyphs(text.size(), 0);
      const std::string job = Print(fonts, {[&](HDC dc) {
                                      Line(dc, face, height, 300, y1, latin);
                                      HFONT font = qz::test::FaceFont(face, height);
                                      HGDIOBJ previous = SelectObject(dc, font);
                                      SetTextAlign(dc, TA_BASELINE | TA_LEFT);
                                      GCP_RESULTSW r{sizeof(GCP_RESULTSW), nullptr, nullptr, nullptr, nullptr, nullptr,
                                                     glyphs.data(), UINT(glyphs.size()), 0};
                                      ASSERT_NE(GetCharacterPlacementW(dc, text.c_str(), int(text.size()), 0, &r, 0),
                                                0u);
                                      ASSERT_EQ(r.nGlyphs, text.size());
                                      const WCHAR own[] = {glyphs[0], glyphs[1], glyphs[3]};
                                      EXPECT_TRUE(ExtTextOutW(dc, 300, y2, ETO_GLYPH_INDEX, nullptr, own, 3, nullptr));
                                      SelectObject(dc, previous);
                                      DeleteObject(font);
                                    }});
      ASSERT_FALSE(job.empty());
      EXPECT_EQ(glyphs[2], 0) << "the face's missing glyph for a character a linked face draws";
      for (size_t i : {0, 1, 3}) EXPECT_NE(glyphs[i], 0) << i;
      const std::vector<Span> spans = ReadBack(job);
      std::set<std::string> byCharacters, byIndices;
      std::string read, readIndices;
      for (const Span* s : RowAt(spans, y1)) byCharacters.insert(s->font), read += s->text;
      for (const Span* s : RowAt(spans, y2)) byIndices.insert(s->font), readIndices += s->text;
      ASSERT_FALSE(byCharacters.empty());
      EXPECT_EQ(byIndices, byCharacters);
      EXPECT_EQ(readIndices, read);  // a downloaded font's text is its codes
      if (fonts == Fonts::PrinterDefaults && face == std::u16string(u"Arial")) EXPECT_EQ(read, "Abc");
    }
  }
}
