#include "PrinterInfo.h"
#include "SampleJob.h"
#include "JobDevmode.h"

#include <qz/platform.h>
#include <qz/spooler.h>
#include <wingdi.h>
#include <winspool.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Install.h"
#include "JobData.h"
#include "JobWatermark.h"
#include "JournalReader.h"
#include "PicturePage.h"
#include "SheetChoices.h"
#include "ShownText.h"
#include "TextPage.h"
#include "UserFileJobs.h"
#include "VectorPaintPage.h"
#include "mdlib/ModelData.h"
#include "mdlib/SecureJob.h"

namespace qz {

namespace {

// One page of the sample: a filled band, a circle and a thick line, in the DC's
// device units. Counts the calls that failed.
int DrawSamplePage(HDC dc, int page) {
  int failed = 0;
  auto check = [&failed](BOOL ok) {
    if (!ok) ++failed;
  };
  // Laid out on the page it is printed on: the margin and the circle follow the
  // shorter side, so that a landscape or a small page keeps the band, the text under
  // it, the circle and the line apart.
  const LONG w = GetDeviceCaps(dc, HORZRES), h = GetDeviceCaps(dc, VERTRES), m = std::min(w, h) / 12;
  const int saved = SaveDC(dc);
  HBRUSH blue = CreateSolidBrush(RGB(0x20, 0x50, 0xA0)), red = CreateSolidBrush(RGB(0xD0, 0x20, 0x20));
  LOGBRUSH black{BS_SOLID, RGB(0, 0, 0), 0};
  HPEN thick = ExtCreatePen(PS_GEOMETRIC | PS_SOLID | PS_ENDCAP_FLAT | PS_JOIN_MITER, 12, &black, 0, nullptr);
  SelectObject(dc, GetStockObject(NULL_PEN));
  SelectObject(dc, blue);
  check(Rectangle(dc, m, m, w - m, m + h / 8));
  const LONG r = std::min(w, h) / 5, cx = w / 2, cy = std::min(h / 2 + page * m / 4, h - m - m / 2 - r);
  SelectObject(dc, red);
  check(Ellipse(dc, cx - r, cy - r, cx + r, cy + r));
  SelectObject(dc, thick);
  check(MoveToEx(dc, m, h - m, nullptr));
  check(LineTo(dc, w - m, h - m));
  // A heading in the band and a line of text under it, in points by way of the map mode.
  SetMapMode(dc, MM_ANISOTROPIC);
  SetWindowExtEx(dc, 72, 72, nullptr);
  SetViewportExtEx(dc, GetDeviceCaps(dc, LOGPIXELSX), GetDeviceCaps(dc, LOGPIXELSY), nullptr);
  HFONT heading = CreateFontW(-24, 0, 0, 0, FW_BOLD, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, VARIABLE_PITCH | FF_SWISS,
                              u"Helvetica");
  HFONT body = CreateFontW(-12, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, VARIABLE_PITCH | FF_ROMAN,
                           u"Times New Roman");
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(255, 255, 255));
  SelectObject(dc, heading);
  const std::u16string title = u"QZ sample document, page " + Widen(std::to_string(page + 1));
  POINT at{m, m};
  DPtoLP(dc, &at, 1);
  check(TextOutW(dc, at.x + 12, at.y + 12, title.c_str(), int(title.size())));
  SetTextColor(dc, RGB(0, 0, 0));
  SelectObject(dc, body);
  const std::u16string line = u"Printed through GDI on a printer device context.";
  POINT below{m, m + h / 8};
  DPtoLP(dc, &below, 1);
  check(TextOutW(dc, below.x, below.y + 12, line.c_str(), int(line.size())));
  RestoreDC(dc, saved);
  DeleteObject(blue);
  DeleteObject(red);
  DeleteObject(thick);
  DeleteObject(heading);
  DeleteObject(body);
  return failed;
}

// ENCAPSULATED_POSTSCRIPT's header: the block's size, the language level, and the
// figure's upper-left, upper-right and lower-left corners in 28.4 logical units.
#pragma pack(push, 1)
struct EpsHeader {
  DWORD cbData;
  DWORD nVersion;
  POINTL aptl[3];
};
#pragma pack(pop)
static_assert(sizeof(EpsHeader) == 32);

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

// The first page's escapes: the EPS figure placed through DrawEscape, and a block
// of the application's own PostScript (a grey bar in default user space, points from
// the lower-left corner) through PASSTHROUGH. Answers how many failed.
int DrawSampleEscapes(HDC dc) {
  int failed = 0;
  const LONG w = GetDeviceCaps(dc, HORZRES), h = GetDeviceCaps(dc, VERTRES);
  const LONG left = std::min(w, h) / 12, top = h * 5 / 7, side = std::min(w, h) / 6;
  const std::string eps = kSampleEps;
  std::vector<BYTE> block(sizeof(EpsHeader) + eps.size());
  EpsHeader header{static_cast<DWORD>(block.size()), 1,
                   {Fix28(left, top), Fix28(left + side, top), Fix28(left, top + side)}};
  std::memcpy(block.data(), &header, sizeof header);
  std::memcpy(block.data() + sizeof header, eps.data(), eps.size());
  if (DrawEscape(dc, ENCAPSULATED_POSTSCRIPT, int(block.size()), reinterpret_cast<LPCSTR>(block.data())) != 1)
    ++failed;

  // The bar's right end keeps 40 points from the printable area's right edge.
  const int dpi = std::max(1, GetDeviceCaps(dc, LOGPIXELSX));
  const long barLeft = std::min<long>(430, long(w) * 72 / dpi - 160);
  const std::string ps = "% the application's own PostScript\ngsave 0.5 setgray " + std::to_string(barLeft) +
                         " 150 120 30 rectfill grestore\n";
  std::vector<BYTE> pass(2 + ps.size());
  const WORD n = static_cast<WORD>(ps.size());
  std::memcpy(pass.data(), &n, 2);
  std::memcpy(pass.data() + 2, ps.data(), ps.size());
  if (ExtEscape(dc, PASSTHROUGH, int(pass.size()), reinterpret_cast<LPCSTR>(pass.data()), 0, nullptr) != n) ++failed;
  return failed;
}

}  // namespace

bool PrintPages(HDC dc, const JobOptions& o, JobResult& result, const std::function<int(HDC, int)>& draw) {
  const std::u16string output = o.outputFile.empty() ? std::u16string() : WindowsPath(o.outputFile);
  DOCINFOW doc{sizeof(DOCINFOW), o.jobName.c_str(), output.empty() ? nullptr : output.c_str(), nullptr, 0};
  const int job = StartDocW(dc, &doc);
  if (job <= 0) {
    result.error = "the document could not start: " + DocumentErrorWords(GetLastError());
    DeleteDC(dc);
    return false;
  }
  result.jobId = DWORD(job);
  bool ok = true;
  for (int page = 0; ok && page < o.pages; ++page) {
    ok = StartPage(dc) > 0;
    if (ok) result.drawingCallsRefused += draw(dc, page);
    if (ok) ok = EndPage(dc) > 0;
  }
  if (ok) ok = EndDoc(dc) > 0;
  else AbortDoc(dc);
  if (!ok) result.error = "the driver failed the document: " + DocumentErrorWords(GetLastError());
  DeleteDC(dc);
  return ok;
}

// The job's options go in through the job data, as the printer UI writes them at the
// start of a document. The fonts setting stays as the printer has it unless the job
// turns printer fonts off.
bool ApplyJobData(HDC dc, const JobOptions& o, bool passThrough) {
  return ChangeJobData(dc, [&](DocumentSettingsBlock& document, PrinterSettingsBlock* printer) {
    if (passThrough) document.fPassThrough = TRUE;
    if (o.printerFonts) return true;
    if (printer == nullptr) return false;
    printer->fUsePrinterFonts = FALSE;
    return true;
  });
}

JobResult PrintSampleDocument(const JobOptions& o, const FinishingOptions& finishing, int waitSeconds) {
  JobResult result;
  ForgetSampleFaces();
  std::vector<BYTE> devmode;
  if (!ComposeJobDevmode(o, finishing, devmode, result)) return result;
  HDC dc = CreateDCW(u"WINSPOOL", o.printerName.c_str(), nullptr, reinterpret_cast<DEVMODEW*>(devmode.data()));
  if (dc == nullptr) {
    result.error = "cannot make a device context on the printer: " + ErrorWords(GetLastError());
    return result;
  }
  // A journalled document is printed by the journal player after it ends: the job
  // file of an earlier run stays until the player's replaces it.
  const bool journalled = finishing.Any() || JobIsJournalled(dc);
  const JournalJobStart start = MarkJournalJobStart();
  // The sample's escapes need the application's PostScript let through.
  if (!ApplyJobData(dc, o, true)) ++result.drawingCallsRefused;
  const bool ok = PrintPages(dc, o, result, [](HDC page, int n) {
    // The second page is the page of vector paint, the third the page of pictures,
    // the fourth the page of text; the first carries the EPS figure and the
    // pass-through block. Pages 5 to 8 repeat them, and so on.
    switch (n % 4) {
      case 0: {
        const int failed = DrawSamplePage(page, n);
        return failed + DrawSampleEscapes(page);
      }
      case 1: return DrawVectorPaintPage(page);
      case 2: return DrawPicturePage(page);
      default: return DrawTextPage(page);
    }
  });
  if (!ok) return result;
  // The file the spooler wrote: a DEVMODE's print to file may name another.
  result.outputFile = LastJobOutput();
  if (result.outputFile.empty()) result.outputFile = JobOutputFile(o);
  if (journalled) WaitForJournalPlayer(waitSeconds, start, result);
  return result;
}

std::u16string PrinterPortName(const std::u16string& printerName) {
  std::u16string port;
  HANDLE printer = nullptr;
  if (OpenPrinterW(const_cast<LPWSTR>(printerName.c_str()), &printer, nullptr)) {
    const PrinterInfo info = PrinterInfo::Read(printer, 2);
    const auto* p2 = info.As<PRINTER_INFO_2W>();
    if (p2 && p2->pPortName) port = p2->pPortName;
    ClosePrinter(printer);
  }
  return port;
}

std::string JobOutputFile(const JobOptions& o) {
  if (!o.outputFile.empty()) return o.outputFile;
  const std::u16string port = PrinterPortName(o.printerName);
  return port.empty() ? std::string() : PortOutputPath(port);
}

std::string PassphraseProblem(const std::string& p) {
  // The rule the pass phrase breaks, then the policy in one line. No word of it
  // names or counts a character of the secret beyond its length.
  static const std::string kPolicy = std::string("a pass phrase is 8 ASCII letters, digits and punctuation (no space), ") +
                                     "with a digit and one of " + kPassphrasePunctuation +
                                     ", none of the maker's names, no character three times in a row";
  auto broken = [](const std::string& rule) { return "the pass phrase " + rule + "\n" + kPolicy; };
  if (const size_t n = CharacterCount(p); n != 8)
    return broken("has " + std::to_string(n) + (n == 1 ? " character" : " characters") + ", not 8");
  for (unsigned char c : p)
    if (c <= 0x20 || c >= 0x7F) return broken("is not ASCII letters, digits and punctuation alone (no space)");
  if (p.find_first_of(kPassphrasePunctuation) == std::string::npos)
    return broken(std::string("has none of ") + kPassphrasePunctuation);
  if (p.find_first_of("1234567890") == std::string::npos) return broken("has no digit");
  std::string upper = p;
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = char(c - 32);
  std::string names;
  for (const char* name : kMakerNames) names += (names.empty() ? "" : ", ") + std::string(name);
  for (const char* name : kMakerNames)
    if (upper.find(name) != std::string::npos) return broken("holds one of the maker's names (" + names + ", in any case)");
  for (size_t i = 2; i < upper.size(); ++i)
    if (upper[i] == upper[i - 1] && upper[i] == upper[i - 2]) return broken("has a character three times in a row");
  return {};
}

}  // namespace qz
