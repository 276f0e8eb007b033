// Overlay files written by other programs (cairo, Ghostscript's eps2write, poppler's
// pdftops, and by hand: 8-bit, binary, CR-only, CRLF, a DOS-binary EPS, padding after
// the end), printed under the sample with qzprint in every fDSC mode, as a form and on
// each page. Each job prints every page with its overlay whole, one sheet a page,
// through Ghostscript; the print server's filter and psutils impose, select and
// reorder it as they do the same job flattened by Ghostscript, so the overlay is placed
// and scaled with its page. Files that are no whole document are refused in words.
#include <cairo-ps.h>
#include <cairo.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "DscReader.h"
#include "GhostscriptRun.h"
#include "OverlayListData.h"
#include "QzPrintRun.h"
#include "TempRoot.h"

#include <qz/platform.h>
#include <qz/spooler.h>
#include <winspool.h>

namespace gs = qz::test::gs;

namespace {

using gs::Which;
using qz::test::QzPrintResult;
using qz::test::RunProgram;

constexpr char kFilter[] = "/usr/lib/cups/filter/pstops";
constexpr int kDpi = 20;
constexpr int kPages = 4;

// The 9-line EPS of 8-bit text: a frame 36 points inside a Letter page.
const std::string kLatin1 =
    "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 612 792\n%%Title: Caf\xe9\n%%Pages: 1\n%%EndComments\n"
    "%%Page: 1 1\n4 setlinewidth 36 36 540 720 rectstroke\nshowpage\n%%EOF\n";

std::string WithLineEnds(const std::string& s, const std::string& end) {
  std::string out;
  for (char c : s) out += c == '\n' ? end : std::string(1, c);
  return out;
}

// A 64 x 8 picture of black and white whose bytes hold line ends, comments and bytes
// of every range.
std::string BinaryPictureEps() {
  std::string data = "\n%%EOF\n%%EndDocument\n%%Page: 9 9\r%!PS\r\n";
  for (int i = 0; data.size() < 64; ++i) data.push_back(char(i * 37 % 256));
  const std::string image = "64 8 1 [0.32 0 0 0.08 -64 -48] {currentfile 64 string readstring pop} image\n";
  return "%!PS-Adobe-3.0 EPSF-3.0\r\n%%BoundingBox: 200 600 400 800\r\n%%EndComments\r\n"
         "gsave\r\n%%BeginData: " +
         std::to_string(image.size() + data.size()) + " Binary Bytes\r\n" + image + data +
         "\r\n%%EndData\r\ngrestore\r\n0 setgray 4 setlinewidth 36 36 540 720 rectstroke\r\nshowpage\r\n%%EOF\r\n" +
         std::string(6, '\0') + "\x1a";
}

// The DOS-binary EPS header before `ps`, a few bytes of a preview after it.
std::string DosBinaryEps(const std::string& ps) {
  std::string h("\xC5\xD0\xD3\xC6", 4);
  const uint32_t fields[] = {30, uint32_t(ps.size()), 0, 0, uint32_t(30 + ps.size()), 8};
  for (uint32_t v : fields)
    for (int k = 0; k < 4; ++k) h.push_back(char(v >> (8 * k)));
  return h + "\xff\xff" + ps + "II*\0\x08\0\0\0";
}

// cairo's EPS of a logo in the page's top right corner, past where the imageable
// area's size would end a box laid from the page's corner.
void CairoLogo(const std::string& path) {
  cairo_surface_t* s = cairo_ps_surface_create(path.c_str(), 612, 792);
  cairo_ps_surface_set_eps(s, 1);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
  cairo_rectangle(cr, 430, 792 - 770, 160, 80);  // 430..590 x 690..770 from the foot
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_set_line_width(cr, 4);
  cairo_rectangle(cr, 36, 36, 540, 720);
  cairo_stroke(cr);
  cairo_show_page(cr);
  cairo_destroy(cr);
  cairo_surface_finish(s);
  cairo_surface_destroy(s);
}

constexpr char kDrawing[] =
    "%!PS\n0.2 setgray 4 setlinewidth 36 36 540 720 rectstroke\n"
    "/Helvetica findfont 48 scalefont setfont 120 420 moveto (Overlay) show\nshowpage\n";

struct Road {
  const char* name;
  std::vector<std::string> pstops;  // the filter's options; empty: a psutils program
  std::vector<std::string> tool;    // the program and its options
  bool flattenedAlike = true;       // it takes the job flattened by Ghostscript alike
};

const Road kRoads[] = {
    {"pstops page-ranges=2", {"page-ranges=2"}, {}},
    {"pstops number-up=2", {"number-up=2"}, {}},
    {"pstops number-up=4", {"number-up=4"}, {}},
    {"pstops landscape", {"orientation-requested=4"}, {}, false},
    {"pstops reverse", {"outputorder=reverse"}, {}},
    {"psselect", {}, {"psselect", "-p2,4"}},
    {"psnup", {}, {"psnup", "-2", "-pletter"}},
    {"psbook", {}, {"psbook"}},
    {"pstops number-up=2 reverse", {"number-up=2 outputorder=reverse"}, {}},
};

// The PostScript of a job: from its header to its last %%EOF line.
std::string PostScriptOf(const std::string& job) {
  const size_t begin = job.find("%!PS-Adobe-3.0");
  const size_t eof = job.rfind("%%EOF\n");
  if (begin == std::string::npos || eof == std::string::npos || eof < begin) return {};
  return job.substr(begin, eof + 6 - begin);
}

// The overlay's marks on a sheet: its dark pixels where the sheet of the sample alone
// (`own`) is white. How many there are, and the share of them that `other` marks
// too, within a pixel (a redrawn line may move by one).
struct Marks {
  size_t count = 0;
  double matched = 0;
};
Marks OverlayMarks(const gs::Raster& sheet, const gs::Raster& own, const gs::Raster& other) {
  Marks m;
  if (sheet.width != own.width || sheet.height != own.height || sheet.width != other.width ||
      sheet.height != other.height)
    return m;
  size_t matched = 0;
  for (int y = 0; y < sheet.height; ++y)
    for (int x = 0; x < sheet.width; ++x) {
      if (own.Gray(x, y) <= 250 || sheet.Gray(x, y) >= 128) continue;
      ++m.count;
      bool near = false;
      for (int dy = -1; dy <= 1 && !near; ++dy)
        for (int dx = -1; dx <= 1 && !near; ++dx) {
          const int nx = x + dx, ny = y + dy;
          near = nx >= 0 && ny >= 0 && nx < sheet.width && ny < sheet.height && other.Gray(nx, ny) < 128;
        }
      matched += near;
    }
  m.matched = m.count ? double(matched) / double(m.count) : 0;
  return m;
}

class DscOverlayFiles : public qz::test::QzPrintJobTest {
 protected:
  std::string Run(std::vector<std::string> argv, const std::string& out) {
    const QzPrintResult r = RunProgram(argv, root_.path() + "/run.log");
    EXPECT_EQ(r.status, 0) << argv[0] << ": " << r.output;
    return qz::test::ReadHostFile(out);
  }
  // A road on a PostScript file; what it gives.
  std::string Take(const Road& road, const std::string& in) {
    const std::string out = root_.path() + "/road.ps";
    if (!road.pstops.empty()) {
      const QzPrintResult r = RunProgram(
          {"/bin/sh", "-c", "exec \"$0\" 1 user job 1 \"$1\" \"$2\" 2>/dev/null", kFilter, road.pstops[0], in}, out);
      EXPECT_EQ(r.status, 0) << road.name;
      return r.output;
    }
    std::vector<std::string> argv = {Which(road.tool[0].c_str())};
    argv.insert(argv.end(), road.tool.begin() + 1, road.tool.end());
    argv.insert(argv.end(), {in, out});
    return Run(argv, out);
  }
  gs::Result Render(const std::string& ps) {
    gs::Options o;
    o.device = gs::Device::Gray;
    o.resolution = kDpi;
    o.fixedMedia = false;
    return gs::Run(ps, o);
  }
  // groff's and enscript's PostScript of big bold text (groff's with a filled box, and
  // enscript's from the middle of the page) on Letter paper, in `dir`: groff.ps and
  // enscript.ps. Both programs must be there (tools/setup.sh).
  void MakeWithFormatters(const std::string& dir) {
    const std::string groff = Which("groff"), enscript = Which("enscript");
    ASSERT_FALSE(groff.empty()) << "groff is not installed (tools/setup.sh installs groff-base)";
    ASSERT_FALSE(enscript.empty()) << "enscript is not installed (tools/setup.sh installs it)";
    const std::string roff = Save("overlay.roff", ".ps 72\n.vs 80\n.ft B\nGROFF\n.sp\n\\D'P 3i 0 0 1i -3i 0'\n");
    const std::string out = dir + "groff.ps";
    Run({"/bin/sh", "-c", "exec \"$0\" -Tps -dpaper=letter -P-pletter < \"$1\" > \"$2\"", groff, roff, out}, out);
    const std::string text = Save("overlay.txt", "\n\n\nMMMMMM\nWWWWWW\nMMMMMM\n");
    Run({enscript, "-q", "-B", "--media=Letter", "-f", "Courier-Bold72", "-o", dir + "enscript.ps", text},
        dir + "enscript.ps");
  }
  std::string MakeWithGhostscript(const char* device, const std::string& out) {
    const std::string in = Save("drawing.ps", kDrawing);
    Run({Which("gs"), "-q", "-dSAFER", "-dNOPAUSE", "-dBATCH", "-sPAPERSIZE=letter", std::string("-sDEVICE=") + device,
         "-sOutputFile=" + out, in},
        out);
    return out;
  }
};

TEST_F(DscOverlayFiles, OverlaysFromOtherProgramsPrintWholeOnEveryRoad) {
  ASSERT_TRUE(qz::test::Installed({"gs", kFilter, "psselect", "psnup", "psbook", "pdftops"}));
  const std::string dir = root_.path() + "/mine/";
  std::filesystem::create_directories(dir);
  auto file = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(dir + name, std::ios::binary) << bytes;
    return dir + name;
  };
  CairoLogo(dir + "cairo.eps");
  MakeWithGhostscript("eps2write", dir + "eps2write.eps");
  MakeWithGhostscript("pdfwrite", dir + "drawing.pdf");
  Run({Which("pdftops"), "-eps", dir + "drawing.pdf", dir + "pdftops.eps"}, dir + "pdftops.eps");
  // Whole documents of text formatters and of pdftops at level 3: each asks for its
  // paper with setpagedevice in its setup, which the overlay keeps from the job.
  MakeWithFormatters(dir);
  if (HasFatalFailure()) return;
  Run({Which("pdftops"), "-level3", dir + "drawing.pdf", dir + "pdftops3.ps"}, dir + "pdftops3.ps");
  // The sample alone (qzprint installs the printer on its first run).
  gs::Options gray;
  gray.device = gs::Device::Gray;
  gray.resolution = kDpi;
  const std::string plainFile = Save("plain.ps", PostScriptOf(Print({"--pages", std::to_string(kPages)})));
  const gs::Result plain = Render(qz::test::ReadHostFile(plainFile));
  ASSERT_EQ(plain.rasters.size(), size_t(kPages));
  // The per-page path: an overlay of the printer's list kept in the printer's memory.
  const std::string perPage = file("perpage.eps", kLatin1);
  {
    qz::ResetSpoolerCache();
    PRINTER_DEFAULTSW admin{nullptr, nullptr, PRINTER_ACCESS_ADMINISTER};
    HANDLE h = nullptr;
    ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(u"QZ Printer"), &h, &admin));
    std::vector<BYTE> list;
    ASSERT_TRUE(qz::AppendOverlayRecord(list, qz::WindowsPath(perPage), u"Kept", 1, 1));
    ASSERT_TRUE(qz::AppendOverlayRecord(list, qz::WindowsPath(dir + "groff.ps"), u"Groff", 2, 0));
    ASSERT_TRUE(qz::AppendOverlayRecord(list, qz::WindowsPath(dir + "enscript.ps"), u"Enscript kept", 3, 1));
    ASSERT_EQ(SetPrinterDataExW(h, u"MacroInfo", u"MacroData", REG_BINARY, list.data(), DWORD(list.size())),
              DWORD(ERROR_SUCCESS));
    ClosePrinter(h);
  }
  const struct {
    const char* name;
    std::string path;
    std::vector<std::string> overlay;  // qzprint's options naming it
  } overlays[] = {
      {"8-bit text", file("latin1.eps", kLatin1), {}},
      {"cairo", dir + "cairo.eps", {}},
      {"eps2write", dir + "eps2write.eps", {}},
      {"pdftops -eps", dir + "pdftops.eps", {}},
      {"binary data, CRLF, padding", file("binary.eps", BinaryPictureEps()), {}},
      {"CR only, %!PS", file("cr.eps", WithLineEnds("%!PS" + kLatin1.substr(kLatin1.find('\n')), "\r")), {}},
      {"DOS-binary EPS", file("dos.eps", DosBinaryEps(kLatin1)), {}},
      {"on each page", perPage, {"--overlay", "Kept"}},
      {"groff -Tps", dir + "groff.ps", {}},
      {"enscript", dir + "enscript.ps", {}},
      {"pdftops -level3", dir + "pdftops3.ps", {}},
      {"groff -Tps, listed", dir + "groff.ps", {"--overlay", "Groff"}},
      {"enscript, listed, on each page", dir + "enscript.ps", {"--overlay", "Enscript kept"}},
  };
  int n = 0;
  for (const auto& o : overlays) {
    for (int dsc = 0; dsc <= 2; ++dsc) {
      // Each overlay in one fDSC mode over a third of the roads; the 8-bit one in all.
      if (n % 3 != dsc && std::string(o.name) != "8-bit text") continue;
      SCOPED_TRACE(std::string(o.name) + ", fDSC " + std::to_string(dsc));
      std::vector<std::string> args = o.overlay.empty() ? std::vector<std::string>{"--overlay-file", o.path} : o.overlay;
      args.insert(args.end(), {"--pages", std::to_string(kPages), "--dsc", std::to_string(dsc)});
      const std::string ps = PostScriptOf(Print(args));
      ASSERT_FALSE(ps.empty());
      // No line of the job is a comment of the overlay's.
      const dsctest::Document doc = dsctest::ReadDsc(ps);
      EXPECT_TRUE(doc.Clean()) << doc.Describe();
      size_t pageLines = 0;
      for (size_t at = ps.find("\n%%Page:"); at != std::string::npos; at = ps.find("\n%%Page:", at + 1)) ++pageLines;
      EXPECT_EQ(pageLines, size_t(kPages));
      // Every page shows the overlay as Ghostscript draws the file alone, where the
      // page itself leaves the paper white.
      const gs::Result whole = Render(ps);
      ASSERT_TRUE(whole.exitStatus == 0 && whole.errors.empty()) << whole.Describe();
      ASSERT_EQ(whole.rasters.size(), size_t(kPages)) << "one sheet a page";
      const gs::Result alone = gs::Run(qz::test::ReadHostFile(qz::HostPath(qz::WindowsPath(o.path))), gray);
      for (int p = 0; p < kPages; ++p) {
        const gs::Raster &page = whole.rasters[size_t(p)], &own = plain.rasters[size_t(p)];
        size_t overlaid = 0, shown = 0;
        for (int y = 0; y < page.height; ++y)
          for (int x = 0; x < page.width; ++x)
            if (own.Gray(x, y) > 250 && !alone.rasters.empty() && alone.rasters[0].Gray(x, y) < 128) {
              ++overlaid;
              shown += page.Gray(x, y) < 160;
            }
        EXPECT_GT(overlaid, 40u) << "page " << p + 1;
        EXPECT_GE(double(shown), 0.97 * double(overlaid)) << "page " << p + 1 << " shows the overlay whole";
      }
      // Each road gives what it gives of the job flattened by Ghostscript.
      const std::string in = Save("in.ps", ps);
      const std::string flat = root_.path() + "/flat.ps";
      Run({Which("gs"), "-q", "-dSAFER", "-dNOPAUSE", "-dBATCH", "-sDEVICE=ps2write", "-sOutputFile=" + flat, in}, flat);
      for (size_t r = 0; r < std::size(kRoads); ++r) {
        if (r % 3 != size_t(n + dsc) % 3) continue;
        const Road& road = kRoads[r];
        SCOPED_TRACE(road.name);
        const gs::Result ours = Render(Take(road, in)), own = Render(Take(road, plainFile));
        EXPECT_TRUE(ours.exitStatus == 0 && ours.errors.empty()) << ours.Describe();
        ASSERT_FALSE(ours.rasters.empty());
        ASSERT_EQ(ours.rasters.size(), own.rasters.size());
        // The filter turns the pages of the job, not those of the flattened one: there
        // the overlay only has to mark each sheet.
        const gs::Result theirs = road.flattenedAlike ? Render(Take(road, flat)) : ours;
        ASSERT_EQ(ours.rasters.size(), theirs.rasters.size());
        for (size_t s = 0; s < ours.rasters.size(); ++s) {
          SCOPED_TRACE("sheet " + std::to_string(s + 1));
          const Marks mine = OverlayMarks(ours.rasters[s], own.rasters[s], theirs.rasters[s]),
                      flattened = OverlayMarks(theirs.rasters[s], own.rasters[s], ours.rasters[s]);
          EXPECT_GT(mine.count, 40u);
          EXPECT_GT(mine.matched, 0.9) << "the overlay lies where the flattened job's lies";
          EXPECT_GT(flattened.matched, 0.9) << "the flattened job's overlay lies where the overlay lies";
        }
      }
    }
    ++n;
  }
}

// Overlays that fail or reach beyond their page, printed under the sample with
// qzprint as a form (--overlay-file) and on each page (an overlay of the list kept in
// the printer's memory): every page prints with its own drawing, and with the
// overlay's ink up to where the overlay failed; the job runs to its end in
// Ghostscript. The overlay draws one square before its line, one after.
TEST_F(DscOverlayFiles, FailingOverlaysLeaveEveryPageItsOwnContent) {
  const struct {
    const char* name;
    std::string line;
    bool goesOn;  // the square after the line is drawn
    std::string lead = "";
  } cases[] = {
      {"a page-device request", "<< /PageSize [612 792] >> setpagedevice", true},
      {"an undefined name", "nosuchname", false},
      {"stop", "stop", false},
      {"quit", "quit", false},
      {"exitserver", "serverdict begin 0 exitserver", true},
      {"the stacks cleared", "clear cleardictstack", true},
      {"more ends than begins", "end end end end end end end end end end", false},
      {"a leading Ctrl-D", "", true, "\x04"},
  };
  const std::string dir = root_.path() + "/mine/";
  std::filesystem::create_directories(dir);
  auto overlay = [&](const std::string& name, const std::string& lead, const std::string& line) {
    std::ofstream(dir + name, std::ios::binary) << lead + "%!PS\n0 0 1 setrgbcolor 72 560 144 144 rectfill\n" + line +
                                                       "\n0 0 1 setrgbcolor 360 120 144 144 rectfill\n%%EOF\n";
    return dir + name;
  };
  auto pages = [&](const std::vector<std::string>& args) {
    std::vector<std::string> all = args;
    all.insert(all.end(), {"--pages", std::to_string(kPages)});
    const gs::Result r = Render(PostScriptOf(Print(all)));
    EXPECT_TRUE(r.exitStatus == 0 && r.errors.empty()) << r.Describe();
    EXPECT_EQ(r.rasters.size(), size_t(kPages)) << "one sheet a page";
    return r.rasters;
  };
  // The sample alone, and under the whole overlay: where the overlay's squares show.
  const std::vector<gs::Raster> plain = pages({}), whole = pages({"--overlay-file", overlay("whole.ps", "", "")});
  ASSERT_EQ(plain.size(), size_t(kPages));
  ASSERT_EQ(whole.size(), size_t(kPages));
  // The square's ink, where the whole overlay shows it above the sample's white: its
  // share that the page shows.
  auto inked = [&](const gs::Raster& page, int p, int x, int y) {
    const int x0 = x * kDpi / 72 + 1, x1 = (x + 144) * kDpi / 72 - 1, y0 = (792 - y - 144) * kDpi / 72 + 1,
              y1 = (792 - y) * kDpi / 72 - 1;
    size_t ink = 0, shown = 0;
    for (int v = y0; v <= y1; ++v)
      for (int u = x0; u <= x1; ++u)
        if (plain[size_t(p)].Gray(u, v) > 250 && whole[size_t(p)].Gray(u, v) < 128) {
          ++ink;
          shown += page.Gray(u, v) < 128;
        }
    EXPECT_GT(ink, 200u) << "the sample leaves enough of the square to see";
    return ink ? double(shown) / double(ink) : 0.0;
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string file = overlay("failing" + std::to_string(++n) + ".ps", c.lead, c.line);
    qz::ResetSpoolerCache();
    PRINTER_DEFAULTSW admin{nullptr, nullptr, PRINTER_ACCESS_ADMINISTER};
    HANDLE h = nullptr;
    ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(u"QZ Printer"), &h, &admin));
    std::vector<BYTE> list;
    ASSERT_TRUE(qz::AppendOverlayRecord(list, qz::WindowsPath(file), u"Kept", 1, 1));
    ASSERT_EQ(SetPrinterDataExW(h, u"MacroInfo", u"MacroData", REG_BINARY, list.data(), DWORD(list.size())),
              DWORD(ERROR_SUCCESS));
    ClosePrinter(h);
    for (const bool form : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (form ? ", as a form" : ", on each page"));
      const std::vector<std::string> road = form ? std::vector<std::string>{"--overlay-file", file}
                                                 : std::vector<std::string>{"--overlay", "Kept"};
      const std::vector<gs::Raster> printed = pages(road);
      ASSERT_EQ(printed.size(), size_t(kPages));
      for (int p = 0; p < kPages; ++p) {
        SCOPED_TRACE("page " + std::to_string(p + 1));
        const gs::Raster &page = printed[size_t(p)], &own = plain[size_t(p)];
        ASSERT_TRUE(page.width == own.width && page.height == own.height) << "the page keeps its size";
        size_t marks = 0, kept = 0;
        for (int y = 0; y < own.height; ++y)
          for (int x = 0; x < own.width; ++x)
            if (own.Gray(x, y) < 128) {
              ++marks;
              kept += page.Gray(x, y) < 128;
            }
        EXPECT_GT(marks, 100u);
        EXPECT_GE(double(kept), 0.98 * double(marks)) << "the page's own drawing";
        EXPECT_GT(inked(page, p, 72, 560), 0.97) << "the overlay before its line";
        if (c.goesOn) EXPECT_GT(inked(page, p, 360, 120), 0.97) << "the overlay after its line";
        else EXPECT_LT(inked(page, p, 360, 120), 0.03) << "nothing of the overlay after its line";
      }
    }
  }
}

// Files that are no whole PostScript document are refused as a wrong input (exit 2),
// and the user is told why in words; nothing is printed.
TEST_F(DscOverlayFiles, FilesThatAreNoWholeDocumentAreRefusedInWords) {
  const std::string dir = root_.path() + "/mine/";
  std::filesystem::create_directories(dir);
  const struct {
    const char* name;
    std::string bytes;
    const char* says;
  } cases[] = {
      {"empty", "", "the file is empty"},
      {"a byte-order mark", "\xEF\xBB\xBF" + kLatin1, "it begins with a byte-order mark"},
      {"wrapped in PJL", "\x1b%-12345X@PJL ENTER LANGUAGE=POSTSCRIPT\n" + kLatin1, "it begins with a PJL header"},
      {"cut short", kLatin1.substr(0, 80), "the document is cut short (it does not end with %%EOF)"},
      {"an %%EndDocument closing nothing", "%%EndDocument\n", "an %%EndDocument closes no embedded document"},
      {"data past the end", "%%BeginData: 99999 Binary Bytes\n", "runs past its end"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = c.bytes;
    if (bytes.rfind("%%", 0) == 0) bytes = kLatin1.substr(0, kLatin1.find("%%Page:")) + bytes + "%%EOF\n";
    std::ofstream(dir + "bad.eps", std::ios::binary) << bytes;
    const std::string out = root_.path() + "/jobs/bad.prn";
    const QzPrintResult r = qz::test::QzPrint({"--overlay-file", dir + "bad.eps", "--output", out}, root_.path());
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("error 1223"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("Job file:"), std::string::npos) << r.output;
  }
}

}  // namespace
