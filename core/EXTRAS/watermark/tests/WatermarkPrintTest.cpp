// The end-of-page hook on a real printer DC: a printer of the shipped model, a
// watermark selected in the job's DEVMODE, the hook called at the end of each page
// as the UI DLL's document events call it, and the job rendered by Ghostscript.
#include <qz/platform.h>
#include <winspool.h>

#include <cmath>
#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "GhostscriptRun.h"
#include "Install.h"
#include "ShapedPeer.h"
#include "TempRoot.h"
#include "TestInstance.h"
#include "Watermark.h"

namespace {

class WatermarkOnPrinter : public qz::test::MachineTest {
 protected:
  void SetUp() override {
    ForgetPreparedListFile();
    printer_ = qz::kDefaultPrinterName;
    ASSERT_TRUE(qz::InstallFilePrinter(printer_, root_.path() + "/port.prn")) << GetLastError();
    language_ = LoadLibraryW(u"QZ2PS3L.DLL");
    ASSERT_NE(language_, nullptr);
    instance_ = std::make_unique<mdtest::HandInstance>(g_ModelTable.pEntries[0].pDescriptor, language_);
  }
  void TearDown() override {
    instance_.reset();
    if (language_) FreeLibrary(language_);
    ForgetPreparedListFile();
  }

  // The model's private DEVMODE (the add-on's block included) with the watermark
  // block set.
  std::vector<BYTE> JobDevmode(DriverInstance* inst, int item, bool firstPageOnly, bool transparent) {
    std::vector<BYTE> dm(inst->pDefaultSettings, inst->pDefaultSettings + inst->dwOffsetPS);
    const AddOnModuleRecord* r = GetAddOnRecords(inst);
    for (DWORD i = 0; i < inst->cAddOns; ++i) {
      if (r[i].pFuncTable == nullptr || r[i].pFuncTable->dwModuleId != kWatermarkAddOnId) continue;
      WatermarkDevmodeBlock block = kDefaultWatermarkDevmodeBlock;
      block.iSelectedItem = item;
      block.bFirstPageOnly = firstPageOnly ? 1 : 0;
      block.bTransparent = transparent ? 1 : 0;
      std::memcpy(dm.data() + r[i].dwOffsetDS, &block, sizeof block);
    }
    return dm;
  }
  DriverInstance* Instance() { return instance_->get(); }

  std::u16string printer_;
  HMODULE language_ = nullptr;
  std::unique_ptr<mdtest::HandInstance> instance_;

  // Prints `pages` pages, the hook called at each page's end; the job's bytes.
  std::string Print(DriverInstance* inst, const std::vector<BYTE>& dm, int pages,
                    const std::function<void(HDC, int)>& draw = nullptr) {
    const std::string out = root_.path() + "/job.prn";
    HDC dc = CreateDCW(u"WINSPOOL", printer_.c_str(), nullptr, reinterpret_cast<const DEVMODEW*>(dm.data()));
    EXPECT_NE(dc, nullptr);
    if (dc == nullptr) return {};
    const std::u16string output = qz::WindowsPath(out);
    DOCINFOW doc{sizeof(DOCINFOW), u"watermark", output.c_str(), nullptr, 0};
    EXPECT_GT(StartDocW(dc, &doc), 0);
    for (int p = 0; p < pages; ++p) {
      EXPECT_GT(StartPage(dc), 0);
      if (draw) draw(dc, p);
      EXPECT_EQ(WatermarkDocumentEvent(inst, nullptr, dc, 7, 0, nullptr, 0, nullptr), 1);
      EXPECT_GT(EndPage(dc), 0);
    }
    EXPECT_GT(EndDoc(dc), 0);
    DeleteDC(dc);
    return qz::test::ReadHostFile(out);
  }

  // Share of watermark-coloured (red) pixels, or of any not white, in the page's
  // middle third.
  static double RedShare(const qz::test::gs::Raster& r, bool anyColour = false) {
    int red = 0, all = 0;
    for (int y = r.height / 3; y < 2 * r.height / 3; ++y)
      for (int x = r.width / 3; x < 2 * r.width / 3; ++x, ++all)
        if (anyColour ? r.Gray(x, y) < 250 : (r.At(x, y, 0) > 150 && r.At(x, y, 1) < 100 && r.At(x, y, 2) < 100))
          ++red;
    return all ? double(red) / all : 0;
  }
};

TEST_F(WatermarkOnPrinter, PrintsTheSelectedWatermarkCentredOnTheFirstPageOnly) {
  DriverInstance* inst = Instance();
  ASSERT_NE(inst, nullptr);
  std::vector<BYTE> settings(inst->dwSettingsSize);
  std::memcpy(settings.data(), inst->pDefaultSettings, settings.size());
  WatermarkItem item;
  ASSERT_TRUE(ParseWatermarkValue(u"0,0,220,0,0,450,700,0,0,60,Arial,(A\\B)", &item));
  const int n = AddWatermarkItem(item, inst, settings.data());
  ASSERT_GT(n, 0);

  // The second page carries no watermark (first page only); the application draws
  // the same text there itself, centred on the page by a double-precision reference
  // from the DC's own measures. Both pages must show the text in the same place.
  const auto reference = [&](HDC dc, int page) {
    if (page != 1) return;
    POINT size{}, offset{};
    ASSERT_GT(Escape(dc, GETPHYSPAGESIZE, 0, nullptr, &size), 0);
    ASSERT_GT(Escape(dc, GETPRINTINGOFFSET, 0, nullptr, &offset), 0);
    LOGFONTW lf{};
    lf.lfHeight = -MulDiv(60, GetDeviceCaps(dc, LOGPIXELSY), 72);
    lf.lfEscapement = lf.lfOrientation = 450;
    lf.lfWeight = 700;
    lf.lfOutPrecision = OUT_TT_PRECIS;
    std::memcpy(lf.lfFaceName, u"Arial", 12);
    HFONT font = CreateFontIndirectW(&lf);
    HGDIOBJ old = SelectObject(dc, font);
    SetTextAlign(dc, TA_TOP | TA_LEFT);
    SetBkMode(dc, TRANSPARENT);
    SIZE extent{};
    TEXTMETRICW tm{};
    GetTextExtentPoint32W(dc, u"(A\\B)", 5, &extent);
    GetTextMetricsW(dc, &tm);
    const double g = extent.cx / 2.0, h = extent.cy / 2.0 - tm.tmExternalLeading, t = 45.0 * M_PI / 180;
    const double cx = size.x / 2.0 - offset.x, cy = size.y / 2.0 - offset.y;
    const double x = cx - (g * std::cos(t) + h * std::sin(t)), y = cy - (-g * std::sin(t) + h * std::cos(t));
    ExtTextOutW(dc, int(std::lround(x)), int(std::lround(y)), 0, nullptr, u"(A\\B)", 5, nullptr);
    SelectObject(dc, old);
    DeleteObject(font);
  };
  const std::string job = Print(inst, JobDevmode(inst, n, true, false), 3, reference);
  ASSERT_FALSE(job.empty());
  qz::test::gs::Options options;
  options.device = qz::test::gs::Device::Rgb;
  options.resolution = 72;
  const qz::test::gs::Result r = qz::test::gs::Run(job, options);
  ASSERT_TRUE(r.Clean()) << r.Describe();
  ASSERT_EQ(r.rasters.size(), 3u);
  // The printer's default is monochrome: the red prints as gray.
  EXPECT_GT(RedShare(r.rasters[0], true), 0.02);
  EXPECT_EQ(RedShare(r.rasters[2], true), 0.0);
  const auto box = [](const qz::test::gs::Raster& page) {
    std::array<int, 4> b{page.width, page.height, -1, -1};
    for (int y = 0; y < page.height; ++y)
      for (int x = 0; x < page.width; ++x)
        if (page.Gray(x, y) < 250)
          b = {std::min(b[0], x), std::min(b[1], y), std::max(b[2], x), std::max(b[3], y)};
    return b;
  };
  const std::array<int, 4> printed = box(r.rasters[0]), expected = box(r.rasters[1]);
  ASSERT_GE(expected[2], 0);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(printed[i], expected[i], 1) << i;

  // Transparent: the core paints the text through its watermark pattern.
  const std::string transparent = Print(inst, JobDevmode(inst, n, false, true), 2);
  const qz::test::gs::Result t = qz::test::gs::Run(transparent, options);
  ASSERT_TRUE(t.Clean()) << t.Describe();
  ASSERT_EQ(t.rasters.size(), 2u);
  EXPECT_NE(transparent.find("makepattern"), std::string::npos);
  for (const auto& p : t.rasters) EXPECT_GT(RedShare(p, true), 0.01);
}

// A watermark in a script the font shapes prints as HarfBuzz's own viewer draws the same
// text in the same face, read back by Ghostscript: the page's glyph-index text reaches
// the printer with its glyphs and their places.
TEST_F(WatermarkOnPrinter, AShapedScriptPrintsAsThePeerDrawsIt) {
  DriverInstance* inst = Instance();
  ASSERT_NE(inst, nullptr);
  std::vector<BYTE> settings(inst->dwSettingsSize);
  std::memcpy(settings.data(), inst->pDefaultSettings, settings.size());
  qz::test::gs::Options options;
  options.device = qz::test::gs::Device::Gray;
  options.resolution = 100;
  const struct {
    std::string text, face;
  } rows[] = {{"\u0939\u093F\u0928\u094D\u0926\u0940", "Lohit Devanagari"},
              {"\u0BA4\u0BC8\u0BB5\u0BC6\u0B95\u0BCB", "Lohit Tamil"},
              {"\u0645\u0633\u0648\u062F\u0629", "DejaVu Sans"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    WatermarkItem item;
    ASSERT_TRUE(ParseWatermarkValue(u"0,0,0,0,0,0,400,0,1,72,Arial," + qz::Widen(row.text), &item));
    const int n = AddWatermarkItem(item, inst, settings.data());
    ASSERT_GT(n, 0);
    const std::string job = Print(inst, JobDevmode(inst, n, false, false), 1);
    const qz::test::gs::Result r = qz::test::gs::Run(job, options);
    ASSERT_TRUE(r.Clean()) << r.Describe();
    ASSERT_EQ(r.rasters.size(), 1u);
    const qz::test::gs::Raster& page = r.rasters[0];
    const std::vector<bool> printed =
        shaped_peer::InkGrid(page.width, page.height, [&](int x, int y) { return page.Gray(x, y) < 128; });
    const std::string file = shaped_peer::FaceFile(row.face);
    const std::vector<bool> shaped = shaped_peer::PeerInk(file, row.text, true),
                            unshaped = shaped_peer::PeerInk(file, row.text, false);
    ASSERT_FALSE(shaped.empty() || unshaped.empty()) << shaped_peer::kPeerTools;
    const double like = shaped_peer::Likeness(printed, shaped), unlike = shaped_peer::Likeness(printed, unshaped);
    EXPECT_GT(like, 0.8);
    EXPECT_GT(like, unlike + 0.3) << unlike;
  }
}

TEST_F(WatermarkOnPrinter, NothingWithoutASelectionOrAnItem) {
  DriverInstance* inst = Instance();
  ASSERT_NE(inst, nullptr);
  qz::test::gs::Options options;
  options.device = qz::test::gs::Device::Rgb;
  options.resolution = 36;
  for (int selected : {0, 57}) {  // none selected; an item the list does not hold
    const std::string job = Print(inst, JobDevmode(inst, selected, false, false), 1);
    const qz::test::gs::Result r = qz::test::gs::Run(job, options);
    ASSERT_TRUE(r.Clean()) << r.Describe();
    ASSERT_EQ(r.rasters.size(), 1u);
    EXPECT_EQ(RedShare(r.rasters[0], true), 0.0) << selected;
  }
}

}  // namespace
