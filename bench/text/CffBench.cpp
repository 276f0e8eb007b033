// Pages of text in OpenType faces with PostScript (CFF) outlines, printed through GDI
// on a printer DC (GDI -> graphics DLL -> core -> spooler -> port file) and drawn with
// cairo's PostScript surface from the same font file, side by side: a Latin face
// (C059 of the URW base 35) and a CID-keyed CJK collection (Noto Sans CJK JP). Pages
// of 40 lines at 10 and 12 points, one and four pages (later pages add their new
// glyphs), and one line at 10 to 300 points: the same text costs the same bytes at
// any size, the faces going out as outlines, not as glyph bitmaps. Counters: the job's
// bytes per page on each side and their ratio, and the bytes of the font definitions
// and additions alone (the jobs' font resources) on each side and their ratio.
#include <benchmark/benchmark.h>
#include <cairo-ft.h>
#include <cairo-ps.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <qz/platform.h>
#include <qz/spooler.h>
#include <stdlib.h>
#include <wingdi.h>
#include <winspool.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BenchMachine.h"
#include "Install.h"
#include "JobData.h"
#include "mdlib/SettingsBlocks.h"

namespace {

namespace fs = std::filesystem;

constexpr int kPageLines = 40;

struct Face {
  const char* path;
  int index;          // member of a collection
  const char16_t* family;
  bool cjk;
};
const Face kFaces[] = {
    {"/usr/share/fonts/opentype/urw-base35/C059-Roman.otf", 0, u"C059", false},
    {"/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", 0, u"Noto Sans CJK JP", true},
};

using bench::Machine;

// The machine's Fonts folder holds the faces, so that GDI takes exactly these files.
Machine& TheMachine() {
  static Machine machine("cff", u"QZ CFF Bench Printer");
  static const bool faces = [] {
    if (!machine.ready) return false;
    const fs::path folder = qz::HostPath(u"C:\\WINDOWS\\Fonts");
    std::error_code ec;
    fs::create_directories(folder, ec);
    for (const Face& f : kFaces) {
      if (!fs::exists(f.path)) continue;
      fs::create_symlink(f.path, folder / fs::path(f.path).filename(), ec);
    }
    return true;
  }();
  if (!faces) machine.ready = false;
  return machine;
}

// Running text: Latin prose for the Latin face; for the CJK face kana and a few
// hundred ideographs, as a page of Japanese has them.
std::u16string LineText(const Face& face, int n) {
  if (!face.cjk) {
    static const char16_t* const kProse[] = {
        u"It was the best of times, it was the worst of times, it was the age of wisdom,",
        u"it was the age of foolishness, it was the epoch of belief, it was the epoch of",
        u"incredulity, it was the season of Light, it was the season of Darkness, it was",
        u"the spring of hope, it was the winter of despair; we had everything before us,",
        u"we had nothing before us (1859). Zest, quirky jumps & vexing \u201Cquotes\u201D \u2014 all $7!",
    };
    return kProse[n % 5];
  }
  std::u16string line;
  unsigned seed = 2654435761u * unsigned(n + 1);
  for (int i = 0; i < 36; ++i) {
    seed = seed * 1103515245u + 12345u;
    const unsigned r = (seed >> 16) & 0x7FFF;
    if (i % 3 == 2) line += char16_t(0x3042 + r % 80);      // hiragana
    else line += char16_t(0x4E00 + (r % 400) * 37 % 0x4FA0);  // 400 ideographs
    if (i % 12 == 11) line += u'\u3002';
  }
  return line;
}

std::string Utf8(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) {
    if (c < 0x80) out += char(c);
    else if (c < 0x800) out += char(0xC0 | (c >> 6)), out += char(0x80 | (c & 0x3F));
    else out += char(0xE0 | (c >> 12)), out += char(0x80 | ((c >> 6) & 0x3F)), out += char(0x80 | (c & 0x3F));
  }
  return out;
}

// Line `line` of page `page`: each page shows lines of its own.
std::u16string PageLine(const Face& face, int page, int line) { return LineText(face, page * 7 + line); }

bool DownloadFacesAsOutlines(HDC dc) {
  return qz::ChangeJobData(dc, [](DocumentSettingsBlock&, PrinterSettingsBlock* printer) {
    if (printer == nullptr) return false;
    printer->fUsePrinterFonts = FALSE;
    return true;
  });
}

// The document through GDI: its bytes, 0 when it failed.
size_t PrintGdi(Machine& m, const Face& face, int points, int pages, int lines) {
  HDC dc = CreateDCW(u"WINSPOOL", m.printer.c_str(), nullptr, nullptr);
  if (dc == nullptr) return 0;
  HFONT font = CreateFontW(-points, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, face.family);
  DOCINFOW di{sizeof(DOCINFOW), u"CFF", nullptr, nullptr, 0};
  bool ok = DownloadFacesAsOutlines(dc) && StartDocW(dc, &di) > 0;
  for (int page = 0; ok && page < pages; ++page) {
    ok = StartPage(dc) > 0;
    SetMapMode(dc, MM_ANISOTROPIC);
    SetWindowExtEx(dc, 72, 72, nullptr);
    SetViewportExtEx(dc, GetDeviceCaps(dc, LOGPIXELSX), GetDeviceCaps(dc, LOGPIXELSY), nullptr);
    SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    for (int line = 0; ok && line < lines; ++line) {
      const std::u16string text = PageLine(face, page, line);
      ok = ExtTextOutW(dc, 36, 36 + points + line * points * 6 / 5, 0, nullptr, text.c_str(), UINT(text.size()),
                       nullptr) != FALSE;
    }
    ok = EndPage(dc) > 0 && ok;
  }
  size_t bytes = 0;
  if (ok && EndDoc(dc) > 0) bytes = size_t(fs::file_size(m.port));
  DeleteDC(dc);
  DeleteObject(font);
  return bytes;
}

// With QZ_BENCH_KEEP_OUTPUT naming a folder, the jobs of each run are kept there.
void KeepOutput(const std::string& file, const std::string& name) {
  const char* folder = std::getenv("QZ_BENCH_KEEP_OUTPUT");
  if (folder == nullptr || *folder == 0) return;
  std::error_code ignored;
  fs::copy_file(file, fs::path(folder) / name, fs::copy_options::overwrite_existing, ignored);
}

// The bytes of a job's font definitions and additions: its font resource brackets.
size_t FontBytes(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::string line;
  size_t bytes = 0;
  bool inside = false;
  while (std::getline(in, line)) {
    if (line.rfind("%%BeginResource: font", 0) == 0 || line.rfind("%%BeginFont:", 0) == 0) inside = true;
    if (inside) bytes += line.size() + 1;
    if (line.rfind("%%EndResource", 0) == 0 || line.rfind("%%EndFont", 0) == 0) inside = false;
  }
  return bytes;
}

// The same document with cairo's PostScript surface from the same file: its bytes.
size_t PrintCairo(const Machine& m, const Face& face, int points, int pages, int lines, size_t* fontBytes) {
  static FT_Library library = [] {
    FT_Library lib = nullptr;
    return FT_Init_FreeType(&lib) == 0 ? lib : nullptr;
  }();
  FT_Face ft = nullptr;
  if (library == nullptr || FT_New_Face(library, face.path, face.index, &ft) != 0) return 0;
  const std::string out = m.root + "/cairo.ps";
  cairo_font_face_t* cf = cairo_ft_font_face_create_for_ft_face(ft, 0);
  cairo_surface_t* ps = cairo_ps_surface_create(out.c_str(), 612, 792);
  cairo_t* cr = cairo_create(ps);
  cairo_set_font_face(cr, cf);
  cairo_set_font_size(cr, points);
  for (int page = 0; page < pages; ++page) {
    for (int line = 0; line < lines; ++line) {
      cairo_move_to(cr, 36, 36 + points + line * points * 6 / 5);
      cairo_show_text(cr, Utf8(PageLine(face, page, line)).c_str());
    }
    cairo_show_page(cr);
  }
  cairo_destroy(cr);
  cairo_surface_finish(ps);
  const bool ok = cairo_surface_status(ps) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(ps);
  cairo_font_face_destroy(cf);
  FT_Done_Face(ft);
  std::error_code ec;
  const size_t bytes = ok ? size_t(fs::file_size(out, ec)) : 0;
  *fontBytes = FontBytes(out);
  KeepOutput(out, "cairo-" + qz::Narrow(face.family) + "-" + std::to_string(points) + "pt-" + std::to_string(pages) +
                      "x" + std::to_string(lines) + ".ps");
  fs::remove(out, ec);
  return ec ? 0 : bytes;
}

// Arguments: the face, the size in points, the pages of the document and the lines
// of each page (a page of running text, or one line to show that the size costs
// nothing).
void BM_CffPages(benchmark::State& state) {
  Machine& m = TheMachine();
  const Face& face = kFaces[state.range(0)];
  const int points = int(state.range(1)), pages = int(state.range(2)), lines = int(state.range(3));
  if (!m.ready) {
    state.SkipWithError("the driver cannot be installed");
    return;
  }
  if (!fs::exists(face.path)) {
    state.SkipWithError("the face is not installed");
    return;
  }
  size_t gdi = 0;
  for (auto _ : state) {
    gdi = PrintGdi(m, face, points, pages, lines);
    if (gdi == 0) {
      state.SkipWithError("the document failed");
      return;
    }
  }
  KeepOutput(m.port, qz::Narrow(face.family) + "-" + std::to_string(points) + "pt-" + std::to_string(pages) + "x" +
                        std::to_string(lines) + ".ps");
  const size_t fonts = FontBytes(m.port);
  size_t cairoFonts = 0;
  const size_t cairo = PrintCairo(m, face, points, pages, lines, &cairoFonts);
  state.counters["bytes_per_page"] = double(gdi) / pages;
  state.counters["font_bytes"] = double(fonts);
  if (cairo != 0) {
    state.counters["cairo_bytes_per_page"] = double(cairo) / pages;
    state.counters["ratio_to_cairo"] = double(gdi) / double(cairo);
    state.counters["cairo_font_bytes"] = double(cairoFonts);
    if (cairoFonts != 0) state.counters["font_ratio"] = double(fonts) / double(cairoFonts);
  }
}

void Arguments(benchmark::internal::Benchmark* b) {
  b->ArgNames({"face", "points", "pages", "lines"});
  for (int face = 0; face < int(std::size(kFaces)); ++face) {
    for (int points : {10, 12})
      for (int pages : {1, 4}) b->Args({face, points, pages, kPageLines});
    for (int points : {10, 24, 72, 300}) b->Args({face, points, 1, 1});
  }
}
BENCHMARK(BM_CffPages)->Apply(Arguments)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
