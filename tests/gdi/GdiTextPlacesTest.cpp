// Glyphs placed one by one across their baseline (ETO_PDY, as shaping applications
// offset marks), printed through GDI on the installed printer, plain and through the
// journal on the finishing roads, read back by Ghostscript: each glyph where it was
// drawn, by characters and by glyph indices alike.
#include <gtest/gtest.h>
#include <qz/platform.h>
#include <wingdi.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "GhostscriptRun.h"
#include "InstalledPrinter.h"
#include "mdlib/JobFinishingModel.h"
#include "mdlib/SettingsBlocks.h"

namespace gs = qz::test::gs;

namespace {

class GdiTextPlaces : public qz::test::InstalledPrinterTest {};

// Runs of indices along one axis that hold ink, split where `gap` or more in a row hold
// none: each run's first and last index.
std::vector<std::pair<int, int>> InkRuns(const std::vector<int>& ink, int gap) {
  std::vector<std::pair<int, int>> runs;
  int start = -1, last = -1;
  for (int i = 0; i < int(ink.size()); ++i) {
    if (ink[i] == 0) continue;
    if (start >= 0 && i - last > gap) runs.push_back({start, last}), start = -1;
    if (start < 0) start = i;
    last = i;
  }
  if (start >= 0) runs.push_back({start, last});
  return runs;
}

// The lines of glyphs on a sheet, each as its glyphs' far edges across the line (the
// bottoms of an upright line; a side turned a quarter on its sheet reads along the
// sheet's height: the lines are longer than the space they take across), and each
// glyph's height across the line.
struct Glyphs {
  std::vector<int> edge;
  int height = 0;
};
std::vector<Glyphs> LinesOfGlyphs(const gs::Raster& r) {
  int left = r.width, top = r.height, right = -1, bottom = -1;
  for (int y = 0; y < r.height; ++y)
    for (int x = 0; x < r.width; ++x)
      if (r.Gray(x, y) < 128) left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = y;
  if (right < 0) return {};
  const bool upright = right - left > bottom - top;
  // Along the line: u; across it: v.
  const int ulen = upright ? r.width : r.height, vlen = upright ? r.height : r.width;
  auto inked = [&](int u, int v) { return upright ? r.Gray(u, v) < 128 : r.Gray(v, u) < 128; };
  std::vector<int> across(size_t(vlen), 0);
  for (int v = 0; v < vlen; ++v)
    for (int u = 0; u < ulen; ++u) across[size_t(v)] += inked(u, v);
  std::vector<Glyphs> lines;
  for (auto [v0, v1] : InkRuns(across, 8)) {
    std::vector<int> along(size_t(ulen), 0);
    for (int u = 0; u < ulen; ++u)
      for (int v = v0; v <= v1; ++v) along[size_t(u)] += inked(u, v);
    Glyphs line;
    for (auto [u0, u1] : InkRuns(along, 2)) {
      int low = vlen, high = -1;
      for (int u = u0; u <= u1; ++u)
        for (int v = v0; v <= v1; ++v)
          if (inked(u, v)) low = std::min(low, v), high = std::max(high, v);
      line.edge.push_back(high);
      line.height = std::max(line.height, high - low + 1);
    }
    lines.push_back(line);
  }
  return lines;
}

// A line of eight "H" drawn with a step to each next glyph of (kStep, +kLift) and
// (kStep, -kLift) in turn: as characters at y = 1200 and as the face's glyph indices at
// y = 1800, in a face the job carries, and as characters in Arial (the printer's own
// font stands in) at y = 2400. Printed plain and on the finishing roads, every second
// glyph lies kLift lower than its neighbours, the others on one baseline: no line's
// glyphs slope.
TEST_F(GdiTextPlaces, GlyphsOffsetAcrossTheBaselineKeepTheirPlacesOnEveryRoad) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  ::setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":detect_leaks=0").c_str(), 1);
  constexpr int kEm = 300, kStep = 330, kLift = 25;  // 600 dpi: 3 pt
  const std::u16string text = u"HHHHHHHH";
  const struct Road {
    const char* name;
    std::function<void(DocumentSettingsBlock&)> finishing;
  } roads[] = {
      {"plain", {}},
      {"reverse", [](DocumentSettingsBlock& d) { d.iPrnOrder = kPrnOrderSheetsReversed; }},
      {"reverse by side", [](DocumentSettingsBlock& d) { d.iPrnOrder = 1; }},
      {"2-up", [](DocumentSettingsBlock& d) { d.iJFOption = 1, d.iLayoutType = 2, d.iMultiImage = 1; }},
      {"booklet", [](DocumentSettingsBlock& d) { d.iJFOption = 2, d.iLayoutType = 1; }},
  };
  std::vector<INT> steps;
  for (size_t i = 0; i < text.size(); ++i) steps.insert(steps.end(), {kStep, i % 2 == 0 ? kLift : -kLift});
  auto draw = [&](HDC dc) {
    HFONT font = qz::test::FaceFont(u"DejaVu Sans", kEm);
    HGDIOBJ previous = SelectObject(dc, font);
    SetTextAlign(dc, TA_BASELINE | TA_LEFT);
    SetBkMode(dc, TRANSPARENT);
    EXPECT_TRUE(ExtTextOutW(dc, 300, 1200, ETO_PDY, nullptr, text.c_str(), UINT(text.size()), steps.data()));
    std::vector<WCHAR> glyphs(text.size(), 0);
    GCP_RESULTSW r{sizeof(GCP_RESULTSW), nullptr, nullptr, nullptr, nullptr, nullptr, glyphs.data(),
                   UINT(glyphs.size()), 0};
    EXPECT_NE(GetCharacterPlacementW(dc, text.c_str(), int(text.size()), 0, &r, 0), 0u);
    EXPECT_TRUE(ExtTextOutW(dc, 300, 1800, ETO_GLYPH_INDEX | ETO_PDY, nullptr, glyphs.data(), r.nGlyphs,
                            steps.data()));
    SelectObject(dc, previous);
    DeleteObject(font);
    // In a face the printer has: its own font draws the characters.
    HFONT printer = qz::test::FaceFont(u"Arial", kEm);
    previous = SelectObject(dc, printer);
    EXPECT_TRUE(ExtTextOutW(dc, 300, 2400, ETO_PDY, nullptr, text.c_str(), UINT(text.size()), steps.data()));
    SelectObject(dc, previous);
    DeleteObject(printer);
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    std::string job = PrintPages(u"Places", {draw}, [&](DEVMODEW* dm) {
      if (road.finishing) road.finishing(*reinterpret_cast<DocumentSettingsBlock*>(dm));
    });
    if (road.finishing) {
      ASSERT_TRUE(qz::test::WaitForJournalPlayer(120));
      job = qz::test::ReadHostFile(port_);
    }
    gs::Options o;
    o.device = gs::Device::Gray;
    o.resolution = 200;
    const gs::Result r = gs::Run(job, o);
    ASSERT_TRUE(r.Clean()) << r.Describe();
    std::vector<Glyphs> lines;
    for (const gs::Raster& sheet : r.rasters)
      if (lines.empty()) lines = LinesOfGlyphs(sheet);
    ASSERT_EQ(lines.size(), 3u) << "the lines of characters and of glyph indices, and the printer's font's line";
    for (const Glyphs& line : lines) {
      ASSERT_EQ(line.edge.size(), text.size());
      // The lift, as a share of the glyphs' height: a capital's height is 0.73 em.
      const double lift = std::abs(line.edge[1] - line.edge[0]) / double(line.height);
      EXPECT_NEAR(lift, kLift / (0.73 * kEm), 0.04) << "each second glyph lies off the baseline";
      for (size_t i = 2; i < line.edge.size(); ++i)
        EXPECT_NEAR(line.edge[i], line.edge[i % 2], 1) << "glyph " << i + 1 << " lies where glyph " << i % 2 + 1
                                                        << " does across the line";
    }
  }
}

}  // namespace
