#include "SampleJob.h"

#include <qz/engine.h>
#include <qz/platform.h>
#include <qz/spooler.h>
#include <winspool.h>

#include <cstring>
#include <string>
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

// The escapes the sample sends (the codes applications and the printer UI use).
constexpr ULONG kEscPassThrough = 19;                // PASSTHROUGH
constexpr ULONG kEscEncapsulatedPostScript = 4116;   // ENCAPSULATED_POSTSCRIPT
constexpr ULONG kEscGetJobData = 15000;
constexpr ULONG kEscSetJobData = 15001;
constexpr ULONG kEscGetJobDataSize = 15002;

// ENCAPSULATED_POSTSCRIPT's header: the block's size, the language level, and the
// figure's upper-left, upper-right and lower-left corners in 28.4 device units.
#pragma pack(push, 1)
struct EpsHeader {
  DWORD cbData;
  DWORD nVersion;
  POINTL aptl[3];
};
#pragma pack(pop)
static_assert(sizeof(EpsHeader) == 32);

// An application's PostScript needs pass-through allowed in the job's options: the
// sample switches it on through the job data, as the printer UI writes the job's
// options at the start of a document.
bool AllowPassThrough(const engine::PrinterDriver& driver, SURFOBJ* so) {
  auto escape = driver.Get<PFN_DrvEscape>(INDEX_DrvEscape);
  if (!escape) return false;
  const ULONG size = escape(so, kEscGetJobDataSize, 0, nullptr, 0, nullptr);
  if (size < sizeof(DocumentSettingsBlock) || size > (1u << 20)) return false;
  std::vector<BYTE> data(size);
  if (escape(so, kEscGetJobData, 0, nullptr, size, data.data()) != 1) return false;
  reinterpret_cast<DocumentSettingsBlock*>(data.data())->fPassThrough = TRUE;
  return escape(so, kEscSetJobData, size, data.data(), 0, nullptr) == 1;
}

// The sample's EPS figure: a dark square with a light window, its bounding box given
// at the end of the file.
constexpr char kSampleEps[] =
    "%!PS-Adobe-3.0 EPSF-3.0\n"
    "%%BoundingBox: (atend)\n"
    "%%EndComments\n"
    "0.1 0.1 0.1 setrgbcolor 50 20 100 100 rectfill\n"
    "1 1 1 setrgbcolor 80 50 40 40 rectfill\n"
    "showpage\n"
    "%%Trailer\n"
    "%%BoundingBox: 50 20 150 120\n"
    "%%EOF\n";

POINTL Fix28(LONG x, LONG y) { return POINTL{x * 16, y * 16}; }

// Where the figure goes on the first page, in device pixels.
RECTL SampleEpsPlace(LONG w, LONG h) {
  const LONG left = w / 12, top = h * 5 / 7, side = w / 6;
  return RECTL{left, top, left + side, top + side};
}

// The first page's escapes: the EPS figure placed through DrawEscape, and a block
// of the application's own PostScript (a grey bar in default user space, points from
// the lower-left corner) through PASSTHROUGH. Answers how many were refused.
int DrawSampleEscapes(const engine::PrinterDriver& driver, SURFOBJ* so, const SIZEL& size) {
  auto escape = driver.Get<PFN_DrvEscape>(INDEX_DrvEscape);
  auto drawEscape = driver.Get<PFN_DrvDrawEscape>(INDEX_DrvDrawEscape);
  if (!escape || !drawEscape) return 2;
  int refused = 0;
  RECTL place = SampleEpsPlace(size.cx, size.cy);
  const std::string eps = kSampleEps;
  std::vector<BYTE> block(sizeof(EpsHeader) + eps.size());
  EpsHeader header{static_cast<DWORD>(block.size()), 1,
                   {Fix28(place.left, place.top), Fix28(place.right, place.top), Fix28(place.left, place.bottom)}};
  std::memcpy(block.data(), &header, sizeof header);
  std::memcpy(block.data() + sizeof header, eps.data(), eps.size());
  engine::Clip clip = engine::Clip::Trivial(RECTL{0, 0, size.cx, size.cy});
  if (drawEscape(so, kEscEncapsulatedPostScript, clip.get(), &place, static_cast<ULONG>(block.size()), block.data()) !=
      1)
    ++refused;

  const std::string ps = "% the application's own PostScript\ngsave 0.5 setgray 430 150 120 30 rectfill grestore\n";
  std::vector<BYTE> pass(2 + ps.size());
  const WORD n = static_cast<WORD>(ps.size());
  std::memcpy(pass.data(), &n, 2);
  std::memcpy(pass.data() + 2, ps.data(), ps.size());
  if (escape(so, kEscPassThrough, static_cast<ULONG>(pass.size()), pass.data(), 0, nullptr) != n) ++refused;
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
        if (!AllowPassThrough(driver, so)) ++result.drawingCallsRefused;
        ok = startDoc && startPage && sendPage && endDoc &&
             startDoc(so, const_cast<LPWSTR>(o.jobName.c_str()), result.jobId);
        for (int page = 0; ok && page < o.pages; ++page) {
          ok = startPage(so) != FALSE;
          // The second page is the page of vector paint.
          if (ok && page == 1)
            result.drawingCallsRefused += DrawVectorPaintPage(driver, so, size, LONG(dc.gdiinfo().ulLogPixelsX));
          else if (ok)
            result.drawingCallsRefused += DrawSamplePage(driver, so, page, size);
          // The first page carries the EPS figure and the pass-through block.
          if (ok && page == 0) result.drawingCallsRefused += DrawSampleEscapes(driver, so, size);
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
      DWORD needed = 0;
      GetPrinterW(printer, 2, nullptr, 0, &needed);
      std::vector<BYTE> info(needed);
      if (needed && GetPrinterW(printer, 2, info.data(), needed, &needed)) {
        const auto* p2 = reinterpret_cast<const PRINTER_INFO_2W*>(info.data());
        if (p2->pPortName) result.outputFile = PortOutputPath(p2->pPortName);
      }
    }
  } else {
    AbortPrinter(printer);
  }
  ClosePrinter(printer);
  return result;
}

}  // namespace qz
