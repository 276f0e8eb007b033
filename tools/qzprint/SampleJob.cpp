#include "PrinterInfo.h"
#include "SampleJob.h"

#include <qz/engine.h>
#include <qz/platform.h>
#include <qz/spooler.h>
#include <winspool.h>

#include <cstring>
#include <vector>

#include "VectorPaintPage.h"
#include "mdlib/ModelData.h"

namespace qz {
namespace {

using engine::PointFix;

// The model's default DEVMODE with the job's options.
std::vector<BYTE> JobDevmode(const JobOptions& o) {
  const int model = FindModelIndex(u"QUMBERA q-LAMBRA340-460 QZ-PSL3");
  const auto* defaults = g_ModelTable.pEntries[model < 0 ? 0 : model].pDescriptor->pDefaultDevmode;
  std::vector<BYTE> buffer(sizeof(DocumentSettingsBlock));
  std::memcpy(buffer.data(), defaults, buffer.size());
  auto* dm = reinterpret_cast<DEVMODEW*>(buffer.data());
  dm->dmFields |= DM_ORIENTATION | DM_PAPERSIZE | DM_COPIES | DM_DUPLEX | DM_COLLATE;
  dm->dmOrientation = o.orientation;
  dm->dmPaperSize = o.paper;
  dm->dmCopies = static_cast<short>(o.copies);
  dm->dmDuplex = o.duplex;
  dm->dmCollate = o.collate;
  return buffer;
}

// One page of the sample: a frame around the page, a filled band, a circle and a
// line, in device pixels of the surface. Counts the calls the driver refused.
int DrawSamplePage(const engine::PrinterDriver& driver, SURFOBJ* so, int page, const SIZEL& size) {
  auto fill = driver.Get<PFN_DrvFillPath>(INDEX_DrvFillPath);
  auto stroke = driver.Get<PFN_DrvStrokePath>(INDEX_DrvStrokePath);
  int refused = 0;
  const LONG w = size.cx, h = size.cy, m = w / 12;
  engine::Clip clip = engine::Clip::Trivial(RECTL{0, 0, w, h});
  engine::Xform identity;

  engine::Path band;
  band.MoveTo(PointFix(m, m)).LineTo(PointFix(w - m, m)).LineTo(PointFix(w - m, m + h / 8)).LineTo(PointFix(m, m + h / 8)).Close();
  engine::Brush blue = engine::Brush::Solid(0x00A05020, RGB(0x20, 0x50, 0xA0));
  POINTL origin{0, 0};
  if (!fill || !fill(so, band.get(), clip.get(), blue.get(), &origin, 0x0D0D, FP_WINDINGMODE)) ++refused;

  // A circle of four Bezier arcs.
  const LONG cx = w / 2, cy = h / 2 + page * m / 4, r = w / 5, k = r * 55 / 100;
  engine::Path circle;
  circle.MoveTo(PointFix(cx + r, cy))
      .BezierTo(PointFix(cx + r, cy + k), PointFix(cx + k, cy + r), PointFix(cx, cy + r))
      .BezierTo(PointFix(cx - k, cy + r), PointFix(cx - r, cy + k), PointFix(cx - r, cy))
      .BezierTo(PointFix(cx - r, cy - k), PointFix(cx - k, cy - r), PointFix(cx, cy - r))
      .BezierTo(PointFix(cx + k, cy - r), PointFix(cx + r, cy - k), PointFix(cx + r, cy))
      .Close();
  engine::Brush red = engine::Brush::Solid(0x002020D0, RGB(0xD0, 0x20, 0x20));
  if (!fill || !fill(so, circle.get(), clip.get(), red.get(), &origin, 0x0D0D, FP_WINDINGMODE)) ++refused;

  engine::Path line;
  line.MoveTo(PointFix(m, h - m)).LineTo(PointFix(w - m, h - m));
  engine::Brush black = engine::Brush::Solid(0, RGB(0, 0, 0));
  LINEATTRS la{};
  la.fl = LA_GEOMETRIC;
  la.iJoin = JOIN_MITER;
  la.iEndCap = ENDCAP_BUTT;
  la.elWidth.e = 12.0f;
  la.eMiterLimit = 10.0f;
  if (!stroke || !stroke(so, line.get(), clip.get(), identity.get(), black.get(), &origin, &la, 0x0D0D)) ++refused;
  return refused;
}

}  // namespace

JobResult PrintSampleDocument(const JobOptions& o) {
  JobResult result;
  HANDLE printer = nullptr;
  PRINTER_DEFAULTSW access{nullptr, nullptr, PRINTER_ACCESS_USE};
  if (!OpenPrinterW(const_cast<LPWSTR>(o.printerName.c_str()), &printer, &access)) {
    result.error = "cannot open the printer (error " + std::to_string(GetLastError()) + ")";
    return result;
  }
  std::u16string outputWindows = o.outputFile.empty() ? std::u16string() : WindowsPath(o.outputFile);
  DOC_INFO_1W doc{const_cast<LPWSTR>(o.jobName.c_str()), outputWindows.empty() ? nullptr : outputWindows.data(),
                  const_cast<LPWSTR>(u"RAW")};
  result.jobId = StartDocPrinterW(printer, 1, reinterpret_cast<LPBYTE>(&doc));
  if (result.jobId == 0) {
    result.error = "the spooler refused the job (error " + std::to_string(GetLastError()) + ")";
    ClosePrinter(printer);
    return result;
  }
  bool ok = false;
  {
    engine::PrinterDriver driver(PrinterDriverFolder() + u"\\QZ2PS3K.DLL");
    if (!driver.enabled()) {
      result.error = "the graphics DLL cannot be enabled (error " + std::to_string(driver.enableError()) + ")";
    } else {
      std::vector<BYTE> devmode = JobDevmode(o);
      engine::PrinterDC dc(driver);
      if (!dc.Open(printer, o.printerName, reinterpret_cast<DEVMODEW*>(devmode.data()))) {
        result.error = "the driver refused the device context (error " + std::to_string(GetLastError()) + ")";
      } else {
        auto startDoc = driver.Get<PFN_DrvStartDoc>(INDEX_DrvStartDoc);
        auto startPage = driver.Get<PFN_DrvStartPage>(INDEX_DrvStartPage);
        auto sendPage = driver.Get<PFN_DrvSendPage>(INDEX_DrvSendPage);
        auto endDoc = driver.Get<PFN_DrvEndDoc>(INDEX_DrvEndDoc);
        SURFOBJ* so = dc.surfobj();
        const SIZEL size{static_cast<LONG>(dc.gdiinfo().ulHorzRes), static_cast<LONG>(dc.gdiinfo().ulVertRes)};
        ok = startDoc && startPage && sendPage && endDoc &&
             startDoc(so, const_cast<LPWSTR>(o.jobName.c_str()), result.jobId);
        for (int page = 0; ok && page < o.pages; ++page) {
          ok = startPage(so) != FALSE;
          // The second page is the page of vector paint.
          if (ok && page == 1)
            result.drawingCallsRefused += DrawVectorPaintPage(driver, so, size, LONG(dc.gdiinfo().ulLogPixelsX));
          else if (ok)
            result.drawingCallsRefused += DrawSamplePage(driver, so, page, size);
          if (ok) ok = sendPage(so) != FALSE;
        }
        if (endDoc && !endDoc(so, ok ? 0 : 1)) ok = false;
        if (!ok && result.error.empty())
          result.error = "the driver failed the document (error " + std::to_string(GetLastError()) + ")";
        dc.Close();
      }
    }
  }
  if (ok) {
    EndDocPrinter(printer);
    result.outputFile = o.outputFile;
    if (result.outputFile.empty()) {
      const PrinterInfo info = PrinterInfo::Read(printer, 2);
      const auto* p2 = info.As<PRINTER_INFO_2W>();
      if (p2 && p2->pPortName) result.outputFile = PortOutputPath(p2->pPortName);
    }
  } else {
    AbortPrinter(printer);
  }
  ClosePrinter(printer);
  return result;
}

}  // namespace qz
