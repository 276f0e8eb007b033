// GDI on a printer DC of the installed driver, rendered by Ghostscript: a masked
// blit keeps what lies under its clear mask bits, and a glyph's native outline,
// read back with GetGlyphOutlineW and filled as polygons, covers what the same
// glyph drawn as text into a path covers; a face downloaded through the font escapes
// shows the application's text. Device units are 600 dpi from the printable area's
// corner, 100 units in from the paper's; the raster is 72 dpi.
#include <gtest/gtest.h>
#include <qz/platform.h>
#include <qz/spooler.h>
#include <wingdi.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "GhostscriptRun.h"
#include "InstalledPrinter.h"
#include "Install.h"
#include "TempRoot.h"
#include "mdlib/SettingsBlocks.h"

namespace gs = qz::test::gs;

namespace {

class GdiPrint : public qz::test::InstalledPrinterTest {
 protected:

  // One page drawn by `draw` on a printer DC (with `devmode` when given), rendered in
  // colour at 72 dpi unless `options` say otherwise.
  gs::Raster Print(const std::function<void(HDC)>& draw, const DEVMODEW* devmode = nullptr,
                   gs::Options o = RgbOptions()) {
    HDC dc = CreateDCW(u"WINSPOOL", qz::kDefaultPrinterName, nullptr, devmode);
    EXPECT_NE(dc, nullptr);
    if (dc == nullptr) return {};
    DOCINFOW di{sizeof(DOCINFOW), u"GDI page", nullptr, nullptr, 0};
    EXPECT_GT(StartDocW(dc, &di), 0);
    StartPage(dc);
    draw(dc);
    EndPage(dc);
    EndDoc(dc);
    DeleteDC(dc);
    const gs::Result r = gs::Run(qz::test::ReadHostFile(port_), o);
    EXPECT_TRUE(r.Clean()) << r.Describe();
    if (r.rasters.size() != 1) return {};
    return r.rasters[0];
  }

  static gs::Options RgbOptions() {
    gs::Options o;
    o.device = gs::Device::Rgb;
    return o;
  }

  // The raster pixel of a device point.
  static int Px(int device) { return int(std::lround((device + 100) * 72.0 / 600)); }
};

// The grey level at a device point (the printer's default output is grey).
int GreyAt(const gs::Raster& page, int deviceX, int deviceY) {
  const int x = int(std::lround((deviceX + 100) * 72.0 / 600)), y = int(std::lround((deviceY + 100) * 72.0 / 600));
  return page.Gray(x, y);
}

TEST_F(GdiPrint, AMaskedBlitLeavesWhatLiesUnderItsClearBits) {
  const gs::Raster page = Print([](HDC dc) {
    // A blue field, then a red picture through a mask whose left half is set: the
    // driver leaves such a blit to the engine, which hands back only what it changes.
    HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
    RECT field{500, 500, 1700, 1700};
    FillRect(dc, &field, blue);
    DeleteObject(blue);
    HDC memory = CreateCompatibleDC(nullptr);
    std::vector<DWORD> red(size_t(960) * 960, 0x00FF0000);
    HBITMAP picture = CreateBitmap(960, 960, 1, 32, red.data());
    SelectObject(memory, picture);
    std::vector<BYTE> rows(size_t(120) * 960, 0);
    for (int y = 0; y < 960; ++y)
      for (int x = 0; x < 60; ++x) rows[size_t(y) * 120 + size_t(x)] = 0xFF;  // x < 480
    HBITMAP mask = CreateBitmap(960, 960, 1, 1, rows.data());
    EXPECT_TRUE(MaskBlt(dc, 620, 620, 960, 960, memory, 0, 0, mask, 0, 0, MAKEROP4(SRCCOPY, 0x00AA0029)));
    DeleteDC(memory);
    DeleteObject(picture);
    DeleteObject(mask);
  });
  ASSERT_GT(page.width, 0);
  // Red and blue in grey: about 76 and 29.
  EXPECT_NEAR(GreyAt(page, 800, 1100), 76, 25) << "the set half shows the picture";
  EXPECT_NEAR(GreyAt(page, 1400, 1100), 29, 25) << "the clear half keeps the field";
  EXPECT_NEAR(GreyAt(page, 550, 1100), 29, 25) << "the field around the picture";
  EXPECT_GT(GreyAt(page, 1800, 1100), 230) << "the paper beyond the field";
}

// The glyph drawn as text into a path and filled, and its native outline (quadratic
// splines flattened) filled as polygons, side by side: both cover about the same
// share of their box.
TEST_F(GdiPrint, ANativeGlyphOutlineFilledAsPolygonsMatchesTheTextsPath) {
  int textBox[4] = {}, outlineBox[4] = {};
  const gs::Raster page = Print([&](HDC dc) {
    LOGFONTW lf{};
    lf.lfHeight = -1200;
    std::memcpy(lf.lfFaceName, u"DejaVu Sans", sizeof(u"DejaVu Sans"));
    HFONT font = CreateFontIndirectW(&lf);
    SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextAlign(dc, TA_BASELINE);
    SelectObject(dc, GetStockObject(NULL_PEN));
    SelectObject(dc, GetStockObject(BLACK_BRUSH));
    ASSERT_TRUE(BeginPath(dc));
    ASSERT_TRUE(ExtTextOutW(dc, 300, 1500, 0, nullptr, u"O", 1, nullptr));
    ASSERT_TRUE(EndPath(dc));
    ASSERT_TRUE(FillPath(dc));
    const MAT2 identity{{0, 1}, {0, 0}, {0, 0}, {0, 1}};
    GLYPHMETRICS gm{};
    const DWORD size = GetGlyphOutlineW(dc, u'O', GGO_NATIVE, &gm, 0, nullptr, &identity);
    ASSERT_NE(size, GDI_ERROR);
    std::vector<BYTE> buffer(size);
    ASSERT_EQ(GetGlyphOutlineW(dc, u'O', GGO_NATIVE, &gm, size, buffer.data(), &identity), size);
    // Contours to polygons at (1800, 1500), y turned down; splines flattened.
    const int ox = 1800, oy = 1500;
    auto fixed = [](const FIXED& f) { return f.value + f.fract / 65536.0; };
    std::vector<POINT> points;
    std::vector<INT> counts;
    size_t at = 0;
    while (at + sizeof(TTPOLYGONHEADER) <= buffer.size()) {
      TTPOLYGONHEADER h;
      std::memcpy(&h, buffer.data() + at, sizeof h);
      double cx = fixed(h.pfxStart.x), cy = fixed(h.pfxStart.y);
      const size_t first = points.size();
      points.push_back(POINT{ox + LONG(std::lround(cx)), oy - LONG(std::lround(cy))});
      size_t r = at + sizeof h;
      while (r < at + h.cb) {
        WORD head[2];
        std::memcpy(head, buffer.data() + r, sizeof head);
        std::vector<std::pair<double, double>> p(head[1]);
        for (WORD i = 0; i < head[1]; ++i) {
          POINTFX q;
          std::memcpy(&q, buffer.data() + r + 4 + i * sizeof q, sizeof q);
          p[i] = {fixed(q.x), fixed(q.y)};
        }
        if (head[0] == TT_PRIM_LINE) {
          for (auto& [x, y] : p) {
            points.push_back(POINT{ox + LONG(std::lround(x)), oy - LONG(std::lround(y))});
            cx = x, cy = y;
          }
        } else {  // a quadratic spline: each control point to the next implied point
          for (size_t i = 0; i + 1 < p.size(); ++i) {
            const double ex = i + 2 == p.size() ? p[i + 1].first : (p[i].first + p[i + 1].first) / 2;
            const double ey = i + 2 == p.size() ? p[i + 1].second : (p[i].second + p[i + 1].second) / 2;
            for (int k = 1; k <= 8; ++k) {
              const double t = k / 8.0, u = 1 - t;
              const double x = u * u * cx + 2 * u * t * p[i].first + t * t * ex;
              const double y = u * u * cy + 2 * u * t * p[i].second + t * t * ey;
              points.push_back(POINT{ox + LONG(std::lround(x)), oy - LONG(std::lround(y))});
            }
            cx = ex, cy = ey;
          }
        }
        r += 4 + head[1] * sizeof(POINTFX);
      }
      counts.push_back(INT(points.size() - first));
      at += h.cb;
    }
    ASSERT_TRUE(PolyPolygon(dc, points.data(), counts.data(), int(counts.size())));
    const int left = gm.gmptGlyphOrigin.x, top = gm.gmptGlyphOrigin.y;
    textBox[0] = 300 + left, textBox[1] = 1500 - top, textBox[2] = 300 + left + int(gm.gmBlackBoxX),
    textBox[3] = 1500 - top + int(gm.gmBlackBoxY);
    outlineBox[0] = ox + left, outlineBox[1] = oy - top, outlineBox[2] = ox + left + int(gm.gmBlackBoxX),
    outlineBox[3] = oy - top + int(gm.gmBlackBoxY);
    DeleteObject(font);
  });
  ASSERT_GT(page.width, 0);
  const double text = page.DarkShare(Px(textBox[0]), Px(textBox[1]), Px(textBox[2]), Px(textBox[3]));
  const double outline = page.DarkShare(Px(outlineBox[0]), Px(outlineBox[1]), Px(outlineBox[2]), Px(outlineBox[3]));
  EXPECT_GT(text, 0.2) << "the letter is drawn";
  EXPECT_LT(text, 0.8) << "with its counter open";
  EXPECT_NEAR(outline, text, 0.05);
}

// An application downloads the selected TrueType face through the font escapes and
// then shows text in it with its own PostScript, under the name the driver gives.
TEST_F(GdiPrint, AFaceDownloadedByEscapeShowsTheApplicationsText) {
  char face[80] = {};
  const gs::Raster page = Print([&](HDC dc) {
    LOGFONTW lf{};
    lf.lfHeight = -200;
    std::memcpy(lf.lfFaceName, u"DejaVu Sans", sizeof(u"DejaVu Sans"));
    HFONT font = CreateFontIndirectW(&lf);
    HGDIOBJ previous = SelectObject(dc, font);
    EXPECT_EQ(ExtEscape(dc, GETFACENAME, 0, nullptr, sizeof face, face), 1);
    EXPECT_EQ(ExtEscape(dc, DOWNLOADFACE, 0, nullptr, 0, nullptr), 1);
    // 36 points high, an inch in and 3 inches up, in the page's default units.
    const std::string ps = std::string("\ngsave initmatrix /") + face +
                           " findfont 36 scalefont setfont 72 216 moveto (Face shown) show grestore\n";
    std::vector<char> counted(2 + ps.size());
    const WORD n = WORD(ps.size());
    std::memcpy(counted.data(), &n, 2);
    std::memcpy(counted.data() + 2, ps.data(), ps.size());
    EXPECT_EQ(ExtEscape(dc, PASSTHROUGH, int(counted.size()), counted.data(), 0, nullptr), int(n));
    SelectObject(dc, previous);
    DeleteObject(font);
  });
  EXPECT_STREQ(face, "DejaVu_Sans");
  ASSERT_GT(page.width, 0);
  const int base = page.height - 216;
  EXPECT_GT(page.DarkShare(72, base - 26, 72 + 180, base), 0.05) << "the line is shown";
  EXPECT_EQ(page.DarkShare(0, 0, page.width, base - 40), 0.0);
  EXPECT_EQ(page.DarkShare(0, base + 12, page.width, page.height), 0.0);
  // Its glyphs carry the names of their characters: the text reads back.
  gs::Options text;
  text.device = gs::Device::Text;
  const gs::Result t = gs::Run(qz::test::ReadHostFile(port_), text);
  EXPECT_NE(t.text.find("Face shown"), std::string::npos) << t.text;
}


// ---------------------------------------------------------------- raster operations
// A top-down DIB: 1 bit (black, white) or 24 bits, its pixels from a function (an
// index for 1 bit, else 0x00RRGGBB).
struct Dib {
  Dib(LONG w, LONG h, WORD bits, const std::function<ULONG(LONG, LONG)>& pixel) : width(w), height(h) {
    info.resize(sizeof(BITMAPINFOHEADER) + (bits == 1 ? 2 * sizeof(RGBQUAD) : 0));
    auto* hd = reinterpret_cast<BITMAPINFOHEADER*>(info.data());
    *hd = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), w, -h, 1, bits, BI_RGB, 0, 0, 0, DWORD(bits == 1 ? 2 : 0), 0};
    if (bits == 1) {
      auto* table = reinterpret_cast<RGBQUAD*>(info.data() + sizeof(BITMAPINFOHEADER));
      table[0] = RGBQUAD{0, 0, 0, 0};
      table[1] = RGBQUAD{255, 255, 255, 0};
    }
    const size_t stride = (size_t(w) * bits + 31) / 32 * 4;
    rows.assign(stride * size_t(h), 0);
    for (LONG y = 0; y < h; ++y)
      for (LONG x = 0; x < w; ++x) {
        BYTE* row = rows.data() + size_t(y) * stride;
        const ULONG v = pixel(x, y);
        if (bits == 1) {
          if (v & 1) row[x / 8] |= BYTE(0x80 >> (x % 8));
        } else {
          row[3 * x] = BYTE(v), row[3 * x + 1] = BYTE(v >> 8), row[3 * x + 2] = BYTE(v >> 16);
        }
      }
  }
  void Draw(HDC dc, LONG x, LONG y, DWORD rop, LONG scale = 1) const {
    EXPECT_NE(StretchDIBits(dc, x, y, width * scale, height * scale, 0, 0, width, height, rows.data(),
                            reinterpret_cast<const BITMAPINFO*>(info.data()), DIB_RGB_COLORS, rop),
              0);
  }
  LONG width, height;
  std::vector<BYTE> info, rows;
};

// The star of the mask-and-paint idiom: its mask (black inside), the star in orange
// on black, and a picture of many colours with black parts.
constexpr LONG kSide = 200;
bool InStar(LONG x, LONG y) {
  const double dx = x - kSide / 2.0, dy = y - kSide / 2.0;
  return std::hypot(dx, dy) < kSide * (0.25 + 0.2 * std::cos(5 * std::atan2(dy, dx)));
}
const Dib& StarMask() {
  static const Dib d(kSide, kSide, 1, [](LONG x, LONG y) { return ULONG(!InStar(x, y)); });
  return d;
}
const Dib& Star() {
  static const Dib d(kSide, kSide, 24, [](LONG x, LONG y) { return InStar(x, y) ? 0xE67814u : 0u; });
  return d;
}
const Dib& Stripes() {  // many colours inside the star, black around it
  static const Dib d(kSide, kSide, 24, [](LONG x, LONG y) {
    return InStar(x, y) ? (ULONG(40 + x) << 16) | (ULONG(200 - y / 2) << 8) | ULONG((x + y) % 200 + 30) : 0u;
  });
  return d;
}
const Dib& Ring() {  // a one-bit mask: a black ring, white elsewhere
  static const Dib d(kSide, kSide, 1, [](LONG x, LONG y) {
    const double r = std::hypot(x - kSide / 2.0, y - kSide / 2.0);
    return ULONG(!(r < kSide * 0.45 && r > kSide * 0.3));
  });
  return d;
}
const Dib& BlueOnWhite() {  // one colour on white, 24 bits
  static const Dib d(kSide, kSide, 24, [](LONG x, LONG y) { return InStar(x, y) ? 0x2050A0u : 0xFFFFFFu; });
  return d;
}

void Field(HDC dc, LONG x, LONG y, COLORREF colour) {
  HBRUSH brush = CreateSolidBrush(colour);
  HGDIOBJ old = SelectObject(dc, brush);
  PatBlt(dc, x, y, kSide, kSide, PATCOPY);
  SelectObject(dc, old);
  DeleteObject(brush);
}

struct RopCase {
  const char* name;
  std::function<void(HDC, LONG, LONG)> draw;  // into the cell at (x, y), kSide x kSide
  double tolerance;                           // share of the cell's pixels allowed to differ
};

// Each case drawn on the printer and on the platform's raster DC, the same calls; the
// job rendered by Ghostscript at 150 dpi (4 device units a raster pixel) and compared
// with the raster DC's pixel at the middle of each raster pixel. Pixels on the
// star's edges may fall either way: a star of one colour is an image mask, which
// Ghostscript fills edge for edge as GDI does; one of many colours is the picture
// kept as a pattern and painted through a mask, whose edges differ in more pixels.
TEST_F(GdiPrint, RasterOperationsPrintWhatGdiDraws) {
  const std::vector<RopCase> cases = {
      {"mask with SRCAND, then the picture with SRCPAINT",
       [](HDC dc, LONG x, LONG y) {
         StarMask().Draw(dc, x, y, SRCAND);
         Star().Draw(dc, x, y, SRCPAINT);
       },
       0.03},
      {"the same pair of many colours, scaled",
       [](HDC dc, LONG x, LONG y) {
         const Dib small(kSide / 2, kSide / 2, 24, [](LONG u, LONG v) {
           return InStar(2 * u, 2 * v) ? (ULONG(40 + 2 * u) << 16) | (ULONG(120 + v) << 8) | 0x30u : 0u;
         });
         const Dib mask(kSide / 2, kSide / 2, 1, [](LONG u, LONG v) { return ULONG(!InStar(2 * u, 2 * v)); });
         mask.Draw(dc, x, y, SRCAND, 2);
         small.Draw(dc, x, y, SRCPAINT, 2);
       },
       0.08},
      {"SRCAND of a one-bit mask over a field",
       [](HDC dc, LONG x, LONG y) {
         Field(dc, x, y, RGB(0xF0, 0xD0, 0x30));
         Ring().Draw(dc, x, y, SRCAND);
       },
       0.03},
      {"SRCAND of one colour on white",
       [](HDC dc, LONG x, LONG y) { BlueOnWhite().Draw(dc, x, y, SRCAND); }, 0.03},
      {"SRCPAINT of many colours over black",
       [](HDC dc, LONG x, LONG y) {
         PatBlt(dc, x, y, kSide, kSide, BLACKNESS);
         Stripes().Draw(dc, x, y, SRCPAINT);
       },
       0.08},
      {"mask with SRCAND, then the picture with SRCINVERT",
       [](HDC dc, LONG x, LONG y) {
         Field(dc, x, y, RGB(0x30, 0xA0, 0x60));
         StarMask().Draw(dc, x, y, SRCAND);
         Stripes().Draw(dc, x, y, SRCINVERT);
       },
       0.08},
  };
  constexpr LONG kLeft = 200, kTop = 200, kStep = 300;
  auto cell = [&](size_t i) { return POINT{kLeft + LONG(i % 4) * kStep, kTop + LONG(i / 4) * kStep}; };
  auto drawAll = [&](HDC dc) {
    for (size_t i = 0; i < cases.size(); ++i) cases[i].draw(dc, cell(i).x, cell(i).y);
  };

  // The reference: the raster DC, white, large enough for every cell.
  BITMAPINFO info{};
  const LONG refWidth = kLeft + 4 * kStep, refHeight = kTop + 2 * kStep;
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), refWidth, -refHeight, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP target = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(target, nullptr);
  HDC raster = CreateCompatibleDC(nullptr);
  SelectObject(raster, target);
  PatBlt(raster, 0, 0, refWidth, refHeight, WHITENESS);
  drawAll(raster);

  std::vector<BYTE> devmode = PrinterDevmode();
  ASSERT_GE(devmode.size(), sizeof(DocumentSettingsBlock));
  // In colour, in grey, and in colour with "Compress Bitmap" on.
  for (const auto& [colour, compress] : {std::pair{true, false}, std::pair{false, false}, std::pair{true, true}}) {
    auto* document = reinterpret_cast<DocumentSettingsBlock*>(devmode.data());
    document->dmFields |= DM_COLOR;
    document->dmColor = colour ? DMCOLOR_COLOR : DMCOLOR_MONOCHROME;
    document->iColourModel = colour ? 1 : 0;
    document->fCompressBitmaps = compress;
    gs::Options o = RgbOptions();
    o.resolution = 150;
    const gs::Raster page = Print(drawAll, reinterpret_cast<const DEVMODEW*>(devmode.data()), o);
    ASSERT_GT(page.width, 0);
    for (size_t i = 0; i < cases.size(); ++i) {
      int differ = 0, total = 0;
      for (int py = (cell(i).y + 100) / 4; py < (cell(i).y + kSide + 100) / 4; ++py)
        for (int px = (cell(i).x + 100) / 4; px < (cell(i).x + kSide + 100) / 4; ++px) {
          const COLORREF want = GetPixel(raster, px * 4 + 2 - 100, py * 4 + 2 - 100);
          int r = GetRValue(want), g = GetGValue(want), b = GetBValue(want);
          if (!colour) r = g = b = (r * 77 + g * 151 + b * 28) >> 8;  // grey output
          const int worst = std::max({std::abs(page.At(px, py, 0) - r), std::abs(page.At(px, py, 1) - g),
                                      std::abs(page.At(px, py, 2) - b)});
          ++total;
          if (worst > 40) ++differ;
        }
      EXPECT_LE(double(differ) / total, cases[i].tolerance)
          << cases[i].name << (colour ? " (colour" : " (grey") << (compress ? ", compressed)" : ")") << ": " << differ
          << " of " << total << " pixels";
    }
  }
  DeleteDC(raster);
  DeleteObject(target);
}


// "Compress Bitmap" in the job's DEVMODE: off, the images go out as they are; on, a
// large picture goes out through LZW and a narrow one-bit strip through RunLength
// (codes 8 and 2 of the image operator, binary output), both read by a level 2
// interpreter, and the page looks the same.
TEST_F(GdiPrint, CompressBitmapSendsImagesThroughAFilterAndKeepsThePicture) {
  const Dib photo(600, 400, 24, [](LONG x, LONG y) {
    return (ULONG(x * 255 / 600) << 16) | (ULONG(y * 255 / 400) << 8) | ULONG((x / 10 + y / 10) % 2 ? 200 : 40);
  });
  const Dib strip(64, 300, 1, [](LONG x, LONG y) { return ULONG(((x / 8) + (y / 8)) % 2); });
  auto draw = [&](HDC dc) {
    photo.Draw(dc, 200, 200, SRCCOPY);
    strip.Draw(dc, 1000, 200, SRCCOPY);
  };
  std::vector<BYTE> devmode = PrinterDevmode();
  ASSERT_GE(devmode.size(), sizeof(DocumentSettingsBlock));
  auto* document = reinterpret_cast<DocumentSettingsBlock*>(devmode.data());
  document->dmFields |= DM_COLOR;
  document->dmColor = DMCOLOR_COLOR;
  document->iColourModel = 1;
  std::string jobs[2];
  gs::Raster pages[2];
  for (int on : {0, 1}) {
    document->fCompressBitmaps = on;
    pages[on] = Print(draw, reinterpret_cast<const DEVMODEW*>(devmode.data()));
    jobs[on] = qz::test::ReadHostFile(port_);
  }
  ASSERT_GT(pages[0].width, 0);
  EXPECT_NE(jobs[0].find(" 0 bi "), std::string::npos) << "off: no compression";
  EXPECT_EQ(jobs[0].find(" 8 bi "), std::string::npos);
  EXPECT_NE(jobs[1].find(" 8 bi "), std::string::npos) << "on: the picture through LZW";
  EXPECT_NE(jobs[1].find(" 2 bi"), std::string::npos) << "on: the narrow strip through RunLength";
  EXPECT_EQ(jobs[1].find(" 4 bi "), std::string::npos) << "never DCT";
  EXPECT_EQ(jobs[1].find(" 6 bi "), std::string::npos) << "never Flate";
  EXPECT_LT(jobs[1].size(), jobs[0].size()) << "the picture's data shrinks";
  EXPECT_TRUE(pages[1].pixels == pages[0].pixels) << "the page looks the same";
  EXPECT_LT(GreyAt(pages[1], 250, 250), 200) << "and shows the picture";
}

}  // namespace
