#include "SampleJob.h"

#include <qz/platform.h>
#include <qz/spooler.h>
#include <wingdi.h>
#include <winspool.h>

#include <cstring>
#include <vector>

#include "VectorPaintPage.h"
#include "mdlib/ModelData.h"

namespace qz {
namespace {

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

// One page of the sample: a filled band, a circle and a thick line, in the DC's
// device units. Counts the calls that failed.
int DrawSamplePage(HDC dc, int page) {
  int failed = 0;
  auto check = [&failed](BOOL ok) {
    if (!ok) ++failed;
  };
  const LONG w = GetDeviceCaps(dc, HORZRES), h = GetDeviceCaps(dc, VERTRES), m = w / 12;
  const int saved = SaveDC(dc);
  HBRUSH blue = CreateSolidBrush(RGB(0x20, 0x50, 0xA0)), red = CreateSolidBrush(RGB(0xD0, 0x20, 0x20));
  LOGBRUSH black{BS_SOLID, RGB(0, 0, 0), 0};
  HPEN thick = ExtCreatePen(PS_GEOMETRIC | PS_SOLID | PS_ENDCAP_FLAT | PS_JOIN_MITER, 12, &black, 0, nullptr);
  SelectObject(dc, GetStockObject(NULL_PEN));
  SelectObject(dc, blue);
  check(Rectangle(dc, m, m, w - m, m + h / 8));
  const LONG cx = w / 2, cy = h / 2 + page * m / 4, r = w / 5;
  SelectObject(dc, red);
  check(Ellipse(dc, cx - r, cy - r, cx + r, cy + r));
  SelectObject(dc, thick);
  check(MoveToEx(dc, m, h - m, nullptr));
  check(LineTo(dc, w - m, h - m));
  RestoreDC(dc, saved);
  DeleteObject(blue);
  DeleteObject(red);
  DeleteObject(thick);
  return failed;
}

}  // namespace

JobResult PrintSampleDocument(const JobOptions& o) {
  JobResult result;
  std::vector<BYTE> devmode = JobDevmode(o);
  HDC dc = CreateDCW(u"WINSPOOL", o.printerName.c_str(), nullptr, reinterpret_cast<DEVMODEW*>(devmode.data()));
  if (dc == nullptr) {
    result.error = "cannot make a device context on the printer (error " + std::to_string(GetLastError()) + ")";
    return result;
  }
  const std::u16string output = o.outputFile.empty() ? std::u16string() : WindowsPath(o.outputFile);
  DOCINFOW doc{sizeof(DOCINFOW), o.jobName.c_str(), output.empty() ? nullptr : output.c_str(), nullptr, 0};
  const int job = StartDocW(dc, &doc);
  if (job <= 0) {
    result.error = "the document could not start (error " + std::to_string(GetLastError()) + ")";
    DeleteDC(dc);
    return result;
  }
  result.jobId = DWORD(job);
  bool ok = true;
  for (int page = 0; ok && page < o.pages; ++page) {
    ok = StartPage(dc) > 0;
    // The second page is the page of vector paint.
    if (ok) result.drawingCallsRefused += page == 1 ? DrawVectorPaintPage(dc) : DrawSamplePage(dc, page);
    if (ok) ok = EndPage(dc) > 0;
  }
  if (ok) ok = EndDoc(dc) > 0;
  else AbortDoc(dc);
  if (!ok) result.error = "the driver failed the document (error " + std::to_string(GetLastError()) + ")";
  DeleteDC(dc);
  if (!ok) return result;
  result.outputFile = o.outputFile;
  if (result.outputFile.empty()) {
    HANDLE printer = nullptr;
    if (OpenPrinterW(const_cast<LPWSTR>(o.printerName.c_str()), &printer, nullptr)) {
      DWORD needed = 0;
      GetPrinterW(printer, 2, nullptr, 0, &needed);
      std::vector<BYTE> info(needed);
      if (needed && GetPrinterW(printer, 2, info.data(), needed, &needed)) {
        const auto* p2 = reinterpret_cast<const PRINTER_INFO_2W*>(info.data());
        if (p2->pPortName) result.outputFile = PortOutputPath(p2->pPortName);
      }
      ClosePrinter(printer);
    }
  }
  return result;
}

}  // namespace qz
