// A page of vector paint through the graphics DLL: the driver is installed on the
// stand-in machine and driven as the graphics engine drives it, each paint entry
// with engine objects built as GDI builds them; the job the spooler receives is
// rendered by Ghostscript.
#include <gtest/gtest.h>

#include <qz/engine.h>
#include <qz/platform.h>
#include <qz/spooler.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "GfxTestSupport.h"
#include "GhostscriptRun.h"

namespace gs = qz::test::gs;
using qz::engine::Bitmap;
using qz::engine::Brush;
using qz::engine::Clip;
using qz::engine::Path;
using qz::engine::PointFix;
using qz::engine::Xlate;

namespace {

constexpr MIX kCopyPen = 0x0D0D;
constexpr MIX kTransparent = 0x0B0D;

Path Rectangle(LONG l, LONG t, LONG r, LONG b) {
  Path p;
  p.MoveTo(PointFix(r, t)).LineTo(PointFix(l, t)).LineTo(PointFix(l, b)).LineTo(PointFix(r, b)).Close();
  return p;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class VectorPaintJob : public gfxtest::DriverFolderTest {};

TEST_F(VectorPaintJob, APageOfVectorPaintThroughTheGraphicsDll) {
  Stage(gfxtest::CoreKind::Real);
  // The job's spool records go through the spool hook.
  AddToDriverFolder(qz::test::OutputDir() + "/QZ2PS3S.so", "QZ2PS3S.so");
  HANDLE printer = OpenTestPrinter();
  ASSERT_NE(printer, nullptr);
  std::string job;
  LONG dpi = 0;
  POINTL offset{};
  {
    qz::engine::PrinterDriver driver(InFolder(u"QZ2PS3K.DLL"));
    ASSERT_TRUE(driver.enabled());
    qz::engine::PrinterDC dc(driver);
    ASSERT_TRUE(dc.Open(printer, kPrinter, nullptr)) << GetLastError();
    dpi = LONG(dc.gdiinfo().ulLogPixelsX);
    ASSERT_GT(dpi, 0);
    offset = dc.gdiinfo().ptlPhysOffset;  // the printable area's corner on the paper
    SURFOBJ* so = dc.surfobj();
    auto stroke = driver.Get<PFN_DrvStrokePath>(INDEX_DrvStrokePath);
    auto fill = driver.Get<PFN_DrvFillPath>(INDEX_DrvFillPath);
    auto strokeAndFill = driver.Get<PFN_DrvStrokeAndFillPath>(INDEX_DrvStrokeAndFillPath);
    auto realize = driver.Get<PFN_DrvRealizeBrush>(INDEX_DrvRealizeBrush);
    ASSERT_NE(stroke, nullptr);
    ASSERT_NE(fill, nullptr);
    ASSERT_NE(strokeAndFill, nullptr);
    ASSERT_NE(realize, nullptr);

    DOC_INFO_1W doc{const_cast<LPWSTR>(u"Vector paint"), nullptr, nullptr};
    const DWORD jobId = StartDocPrinterW(printer, 1, reinterpret_cast<BYTE*>(&doc));
    ASSERT_NE(jobId, 0u) << GetLastError();
    ASSERT_TRUE(driver.Get<PFN_DrvStartDoc>(INDEX_DrvStartDoc)(so, doc.pDocName, jobId))
        << GetLastError() << " " << ::testing::PrintToString(gfxtest::Calls(""));
    ASSERT_TRUE(driver.Get<PFN_DrvStartPage>(INDEX_DrvStartPage)(so));

    // Units of a tenth of an inch on the device.
    const LONG u = dpi / 10;
    Brush black = Brush::Solid(0x000000, 0x000000);
    Brush grey = Brush::Solid(0x808080, 0x808080);
    Clip none = Clip::Trivial(RECTL{0, 0, 100 * u, 100 * u});

    // A thick line (a quarter of a unit wide) at y = 10.
    Path line;
    line.MoveTo(PointFix(10 * u, 10 * u)).LineTo(PointFix(40 * u, 10 * u));
    LINEATTRS thick{};
    thick.fl = LA_GEOMETRIC;
    thick.iJoin = JOIN_MITER;
    thick.iEndCap = ENDCAP_BUTT;
    thick.elWidth.e = float(u);
    thick.eMiterLimit = 10.0f;
    EXPECT_TRUE(stroke(so, line.get(), none.get(), nullptr, black.get(), nullptr, &thick, kCopyPen));

    // A square filled grey and outlined black, 10..20 x 20..30.
    Path square = Rectangle(10 * u, 20 * u, 20 * u, 30 * u);
    LINEATTRS hair{};
    hair.elWidth.l = 1;
    EXPECT_TRUE(strokeAndFill(so, square.get(), none.get(), nullptr, black.get(), &hair, grey.get(), nullptr,
                              kCopyPen, FP_ALTERNATEMODE));

    // A cross hatch over 30..45 x 20..30, transparent background.
    Xlate hatchColours = Xlate::Table({0xFFFFFF, 0x000000});
    Brush hatch = Brush::Pattern(realize, so, nullptr, nullptr, hatchColours.get(), HS_CROSS);
    Path hatched = Rectangle(30 * u, 20 * u, 45 * u, 30 * u);
    EXPECT_TRUE(fill(so, hatched.get(), none.get(), hatch.get(), nullptr, kTransparent, FP_ALTERNATEMODE));
    EXPECT_EQ(hatch.RealizeCalls(), 1);

    // A black square clipped to its left half: 10..20 x 40..50, clip x < 15.
    Path clipped = Rectangle(10 * u, 40 * u, 20 * u, 50 * u);
    Clip half = Clip::Rect(RECTL{10 * u, 40 * u, 15 * u, 50 * u});
    EXPECT_TRUE(fill(so, clipped.get(), half.get(), black.get(), nullptr, kCopyPen, FP_WINDINGMODE));

    ASSERT_TRUE(driver.Get<PFN_DrvSendPage>(INDEX_DrvSendPage)(so));
    ASSERT_TRUE(driver.Get<PFN_DrvEndDoc>(INDEX_DrvEndDoc)(so, 0));
    EXPECT_TRUE(EndDocPrinter(printer));
    dc.Close();
  }
  ClosePrinter(printer);
  job = ReadFile(qz::PortOutputPath(u"GFXTEST:"));
  ASSERT_FALSE(job.empty());
  EXPECT_NE(job.find("htxh"), std::string::npos);
  EXPECT_NE(job.find(" CB\n"), std::string::npos);

  gs::Options o;
  o.device = gs::Device::Gray;
  o.resolution = 50;  // 5 raster pixels to the unit
  gs::Result r = gs::Run(job, o);
  ASSERT_TRUE(r.Clean()) << r.Describe();
  ASSERT_EQ(r.rasters.size(), 1u);
  const gs::Raster& page = r.rasters[0];
  // Raster pixel of a point given in units (tenths of an inch) from the printable
  // area's top-left corner.
  const double ox = offset.x * 50.0 / dpi, oy = offset.y * 50.0 / dpi;
  auto at = [&](double x, double y) { return page.Gray(int(ox + x * 5), int(oy + y * 5)); };
  EXPECT_LT(at(25, 10), 128) << "the line";
  EXPECT_GT(at(25, 11.5), 200) << "below the line";
  EXPECT_GT(at(45, 10), 200) << "after the line";
  EXPECT_NEAR(at(15, 25), 128, 30) << "inside the grey square";
  EXPECT_LT(at(10, 25), 128) << "its outline";
  EXPECT_GT(at(8, 25), 200) << "outside it";
  const double hatchShare = page.DarkShare(int(ox) + 30 * 5 + 2, int(oy) + 20 * 5 + 2, int(ox) + 45 * 5 - 2,
                                          int(oy) + 30 * 5 - 2);
  EXPECT_GT(hatchShare, 0.05) << "the hatch";
  EXPECT_LT(hatchShare, 0.6) << "the hatch has gaps";
  EXPECT_LT(at(12.5, 45), 128) << "the clipped square's kept half";
  EXPECT_GT(at(17.5, 45), 200) << "its clipped half";
}

}  // namespace
