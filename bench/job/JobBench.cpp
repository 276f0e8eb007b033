// The standard document: 50 pages, each with 60 lines of text, 200 filled and
// stroked shapes and one 600 x 400 colour image. Printed through GDI on a printer DC
// (GDI -> graphics DLL -> core -> spooler -> port file), and drawn with cairo's
// PostScript surface into a file, in the same run. Counters: pages per second,
// bytes per page, the heap's peak growth while printing, and (on the cairo run) the
// ratios of GDI's figures to cairo's; a one-page job on each side for the start-up
// cost; and pages of one page-sized picture (colour, grey, one-bit) on each side.
#include <benchmark/benchmark.h>
#include <cairo-ps.h>
#include <cairo.h>
#include <malloc.h>
#include <qz/platform.h>
#include <qz/spooler.h>
#include <stdlib.h>
#include <wingdi.h>
#include <winspool.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "BenchMachine.h"
#include "Install.h"
#include "PicturePage.h"
#include "mdlib/SettingsBlocks.h"

namespace {

namespace fs = std::filesystem;

constexpr int kPages = 50, kLines = 60, kShapes = 200, kImageWidth = 600, kImageHeight = 400;

struct Figures {
  double pagesPerSecond = 0;
  double bytesPerPage = 0;
};
Figures g_gdi;

// The heap in use, sampled at page ends; the peak growth over the start.
struct HeapPeak {
  size_t base = InUse(), peak = 0;
  static size_t InUse() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
  }
  void Sample() {
    const size_t now = InUse();
    if (now > base && now - base > peak) peak = now - base;
  }
};

// The image: a colour ramp, as 24-bit rows (blue, green, red), bottom-up as DIBs keep them.
const std::vector<BYTE>& ImageBits() {
  static const std::vector<BYTE> bits = [] {
    std::vector<BYTE> b(size_t(kImageWidth) * 3 * kImageHeight);
    for (int y = 0; y < kImageHeight; ++y)
      for (int x = 0; x < kImageWidth; ++x) {
        BYTE* p = &b[(size_t(y) * kImageWidth + x) * 3];
        p[0] = BYTE(x * 255 / kImageWidth);
        p[1] = BYTE(y * 255 / kImageHeight);
        p[2] = BYTE((x + y) & 0xFF);
      }
    return b;
  }();
  return bits;
}

COLORREF ShapeColour(int i) { return RGB((i * 37) & 0xFF, (i * 91) & 0xFF, (i * 53) & 0xFF); }

using bench::Machine;

Machine& TheMachine() {
  static Machine machine("job", u"QZ Bench Printer");
  return machine;
}

// With QZ_BENCH_KEEP_OUTPUT naming a folder, the last job of each GDI run is copied
// there under `name`, so that two builds' outputs can be compared byte for byte.
void KeepOutput(const Machine& m, const char* name) {
  const char* folder = std::getenv("QZ_BENCH_KEEP_OUTPUT");
  if (folder == nullptr || *folder == 0) return;
  std::error_code ignored;
  fs::copy_file(m.port, fs::path(folder) / name, fs::copy_options::overwrite_existing, ignored);
}

// One page through GDI, in points (1/72 inch) by way of the map mode.
void GdiPage(HDC dc, int page, HFONT font, const std::vector<HBRUSH>& brushes, HPEN pen, int* failures) {
  SetMapMode(dc, MM_ANISOTROPIC);
  SetWindowExtEx(dc, 72, 72, nullptr);
  SetViewportExtEx(dc, GetDeviceCaps(dc, LOGPIXELSX), GetDeviceCaps(dc, LOGPIXELSY), nullptr);
  SelectObject(dc, font);
  for (int line = 0; line < kLines; ++line) {
    const std::u16string text = u"Page " + qz::Widen(std::to_string(page + 1)) + u", line " +
                                qz::Widen(std::to_string(line + 1)) + u": the quick brown fox jumps over the lazy dog";
    if (!ExtTextOutW(dc, 36, 30 + line * 11, 0, nullptr, text.c_str(), UINT(text.size()), nullptr)) ++*failures;
  }
  SelectObject(dc, pen);
  for (int i = 0; i < kShapes; ++i) {
    SelectObject(dc, brushes[size_t(i) % brushes.size()]);
    const int x = 36 + (i % 20) * 27, y = 700 + (i / 20) * 7;
    const BOOL ok = i % 2 ? Ellipse(dc, x, y - 3, x + 24, y + 3) : Rectangle(dc, x, y - 3, x + 24, y + 3);
    if (!ok) ++*failures;
  }
  BITMAPINFO info{};
  info.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), kImageWidth, kImageHeight, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  if (StretchDIBits(dc, 156, 300, 300, 200, 0, 0, kImageWidth, kImageHeight, ImageBits().data(), &info,
                    DIB_RGB_COLORS, SRCCOPY) == 0)
    ++*failures;
}

// One document of `pages` pages through GDI on a printer DC of the machine's printer,
// end to end (DC, objects, document, DC gone). NULL when it printed, else why not.
const char* PrintThroughGdi(Machine& m, const char16_t* name, int pages, int* failures, HeapPeak* heap) {
  HDC dc = CreateDCW(u"WINSPOOL", m.printer.c_str(), nullptr, nullptr);
  if (dc == nullptr) return "no printer DC";
  HFONT font = CreateFontW(-9, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, 0, u"Helvetica");
  std::vector<HBRUSH> brushes;
  for (int i = 0; i < 16; ++i) brushes.push_back(CreateSolidBrush(ShapeColour(i)));
  HPEN pen = CreatePen(PS_SOLID, 1, RGB(0, 0, 0));
  DOCINFOW di{sizeof(DOCINFOW), name, nullptr, nullptr, 0};
  const char* why = nullptr;
  if (StartDocW(dc, &di) <= 0) {
    why = "the document did not start";
  } else {
    for (int page = 0; page < pages; ++page) {
      StartPage(dc);
      GdiPage(dc, page, font, brushes, pen, failures);
      EndPage(dc);
      if (heap) heap->Sample();
    }
    EndDoc(dc);
  }
  DeleteDC(dc);
  DeleteObject(font);
  DeleteObject(pen);
  for (HBRUSH b : brushes) DeleteObject(b);
  return why;
}

void BM_JobThroughGdi(benchmark::State& state) {
  Machine& m = TheMachine();
  if (!m.ready) {
    state.SkipWithError("the driver cannot be installed");
    return;
  }
  HeapPeak heap;
  size_t bytes = 0;
  int failures = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (const char* why = PrintThroughGdi(m, u"Standard document", kPages, &failures, &heap)) {
      state.SkipWithError(why);
      return;
    }
    bytes = size_t(fs::file_size(m.port));
  }
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  KeepOutput(m, "document.prn");
  state.counters["pages_per_s"] = benchmark::Counter(double(kPages), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["bytes_per_page"] = double(bytes) / kPages;
  state.counters["heap_peak_kb"] = double(heap.peak) / 1024;
  state.counters["failed_calls_per_page"] = double(failures) / double(state.iterations()) / kPages;
  g_gdi.bytesPerPage = double(bytes) / kPages;
  g_gdi.pagesPerSecond = elapsed > 0 ? double(kPages) * double(state.iterations()) / elapsed : 0;
}

void CairoPage(cairo_t* cr, int page, cairo_surface_t* image) {
  cairo_select_font_face(cr, "Helvetica", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 9);
  cairo_set_source_rgb(cr, 0, 0, 0);
  for (int line = 0; line < kLines; ++line) {
    const std::string text = "Page " + std::to_string(page + 1) + ", line " + std::to_string(line + 1) +
                             ": the quick brown fox jumps over the lazy dog";
    cairo_move_to(cr, 36, 30 + line * 11 + 9);
    cairo_show_text(cr, text.c_str());
  }
  cairo_set_line_width(cr, 72.0 / 600);
  for (int i = 0; i < kShapes; ++i) {
    const int x = 36 + (i % 20) * 27, y = 700 + (i / 20) * 7;
    if (i % 2) {
      cairo_save(cr);
      cairo_translate(cr, x + 12, y);
      cairo_scale(cr, 12, 3);
      cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
      cairo_restore(cr);
    } else {
      cairo_rectangle(cr, x, y - 3, 24, 6);
    }
    const COLORREF c = ShapeColour(i % 16);
    cairo_set_source_rgb(cr, (c & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, ((c >> 16) & 0xFF) / 255.0);
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_stroke(cr);
  }
  cairo_save(cr);
  cairo_translate(cr, 156, 300);
  cairo_scale(cr, 300.0 / kImageWidth, 200.0 / kImageHeight);
  cairo_set_source_surface(cr, image, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
}

void BM_JobThroughCairo(benchmark::State& state) {
  Machine& m = TheMachine();
  const std::string file = (m.root.empty() ? std::string("/tmp") : m.root) + "/output/cairo.ps";
  // The same picture as an RGB24 surface (top-down rows).
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kImageWidth, kImageHeight);
  const int stride = cairo_image_surface_get_stride(image);
  unsigned char* data = cairo_image_surface_get_data(image);
  for (int y = 0; y < kImageHeight; ++y)
    for (int x = 0; x < kImageWidth; ++x) {
      const BYTE* p = &ImageBits()[(size_t(kImageHeight - 1 - y) * kImageWidth + x) * 3];
      auto* px = reinterpret_cast<uint32_t*>(data + size_t(y) * stride) + x;
      *px = (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
    }
  cairo_surface_mark_dirty(image);
  HeapPeak heap;
  size_t bytes = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    cairo_surface_t* ps = cairo_ps_surface_create(file.c_str(), 612, 792);
    cairo_t* cr = cairo_create(ps);
    for (int page = 0; page < kPages; ++page) {
      CairoPage(cr, page, image);
      cairo_show_page(cr);
      heap.Sample();
    }
    cairo_destroy(cr);
    cairo_surface_finish(ps);
    cairo_surface_destroy(ps);
    bytes = size_t(fs::file_size(file));
  }
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double pagesPerSecond = elapsed > 0 ? double(kPages) * double(state.iterations()) / elapsed : 0;
  cairo_surface_destroy(image);
  state.counters["pages_per_s"] = benchmark::Counter(double(kPages), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["bytes_per_page"] = double(bytes) / kPages;
  state.counters["heap_peak_kb"] = double(heap.peak) / 1024;
  // GDI's figures over cairo's: the goal is a speed ratio of at least 2 with a bytes
  // ratio of at most 1.
  if (bytes) state.counters["gdi_bytes_per_page_ratio"] = g_gdi.bytesPerPage / (double(bytes) / kPages);
  if (pagesPerSecond > 0) state.counters["gdi_pages_per_s_ratio"] = g_gdi.pagesPerSecond / pagesPerSecond;
}

// Start-up: a one-page job of the same page, end to end (DC, document, page, end,
// DC gone), beside a one-page cairo document. The cairo run reports the ratio of the
// times per job (the goal: at most 1).
double g_gdiOnePageSeconds = 0;
double g_cairoOnePageSeconds = 0;

// Runs the one-page job once per iteration; the seconds per job, or -1 when the run was
// skipped (the error is set).
double RunOnePageJobs(benchmark::State& state, Machine& m, const char* keptAs) {
  int failures = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (const char* why = PrintThroughGdi(m, u"One page", 1, &failures, nullptr)) {
      state.SkipWithError(why);
      return -1;
    }
  }
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  KeepOutput(m, keptAs);
  const double perJob = elapsed / double(std::max<int64_t>(state.iterations(), 1));
  state.counters["ms_per_job"] = perJob * 1000;
  return perJob;
}

void BM_OnePageJobThroughGdi(benchmark::State& state) {
  Machine& m = TheMachine();
  if (!m.ready) {
    state.SkipWithError("the driver cannot be installed");
    return;
  }
  const double perJob = RunOnePageJobs(state, m, "one-page.prn");
  if (perJob > 0) g_gdiOnePageSeconds = perJob;
}

void BM_OnePageJobThroughCairo(benchmark::State& state) {
  Machine& m = TheMachine();
  const std::string file = (m.root.empty() ? std::string("/tmp") : m.root) + "/output/cairo-one.ps";
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kImageWidth, kImageHeight);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    cairo_surface_t* ps = cairo_ps_surface_create(file.c_str(), 612, 792);
    cairo_t* cr = cairo_create(ps);
    CairoPage(cr, 0, image);
    cairo_show_page(cr);
    cairo_destroy(cr);
    cairo_surface_finish(ps);
    cairo_surface_destroy(ps);
  }
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  cairo_surface_destroy(image);
  const double perJob = elapsed / double(state.iterations());
  g_cairoOnePageSeconds = perJob;
  state.counters["ms_per_job"] = perJob * 1000;
  if (perJob > 0 && g_gdiOnePageSeconds > 0) state.counters["gdi_time_ratio"] = g_gdiOnePageSeconds / perJob;
}

// The same one-page job while the process holds the driver's modules, so that no job
// maps, relocates or unmaps a module: what the job costs beside loading the modules
// the driver binds per job (the core per instance, the recorder, watermark and spool
// hook per PDEV, the device-configuration and prompts DLLs per use).
void BM_OnePageJobThroughGdiModulesHeld(benchmark::State& state) {
  Machine& m = TheMachine();
  if (!m.ready) {
    state.SkipWithError("the driver cannot be installed");
    return;
  }
  std::vector<HMODULE> held;
  for (const char16_t* name : {u"QZ2PS3K.DLL", u"QZ2PS3P.DLL", u"QZ2PS3J.DLL", u"QZ2PS3WK.DLL", u"QZ2PS3S.DLL",
                               u"QZ2Cfg.DLL", u"QZ2PrCfg.DLL"}) {
    HMODULE module = LoadLibraryW((qz::PrinterDriverFolder() + u"\\" + name).c_str());
    if (module == nullptr) {
      for (HMODULE h : held) FreeLibrary(h);
      state.SkipWithError("a driver module cannot be loaded");
      return;
    }
    held.push_back(module);
  }
  const double perJob = RunOnePageJobs(state, m, "one-page-held.prn");
  for (HMODULE h : held) FreeLibrary(h);
  if (perJob > 0 && g_cairoOnePageSeconds > 0) state.counters["cairo_time_ratio"] = perJob / g_cairoOnePageSeconds;
}

// ------------------------------------------------------------ image pages
// A page-sized picture (2480 x 3508, an A4 page at 300 dpi) as 24-bit colour, as
// 8-bit grey and as 1-bit, printed through GDI with StretchDIBits onto the page
// (the driver picks the encoding its settings name), beside cairo's PostScript
// surface painting the same picture. The cairo runs report GDI's ratios.
constexpr int kPictureWidth = 2480, kPictureHeight = 3508, kPicturePages = 3;

enum PictureKind { kColour = 0, kGrey = 1, kOneBit = 2 };

// The picture's value at (x, y), 0 to 255 a channel: smooth ramps with a fine
// texture, so that neither run lengths nor dictionaries make it trivially small.
BYTE PictureValue(int x, int y, int channel) {
  const int ramp = channel == 0 ? x * 255 / kPictureWidth : channel == 1 ? y * 255 / kPictureHeight
                                                                         : (x + y) * 255 / (kPictureWidth + kPictureHeight);
  return BYTE((ramp + ((x * 7 + y * 13 + channel * 5) % 23)) & 0xFF);
}

// The picture as a DIB (bottom-up rows) with its header and colour table.
struct Picture {
  std::vector<BYTE> info, bits;
  int bitCount = 24;
};
const Picture& ThePicture(int kind) {
  static Picture pictures[3];
  Picture& p = pictures[kind];
  if (!p.bits.empty()) return p;
  p.bitCount = kind == kColour ? 24 : kind == kGrey ? 8 : 1;
  const int colours = kind == kColour ? 0 : kind == kGrey ? 256 : 2;
  p.info.assign(sizeof(BITMAPINFOHEADER) + size_t(colours) * sizeof(RGBQUAD), 0);
  auto* h = reinterpret_cast<BITMAPINFOHEADER*>(p.info.data());
  *h = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), kPictureWidth, kPictureHeight, 1, WORD(p.bitCount), BI_RGB, 0, 0, 0,
                        DWORD(colours), 0};
  auto* table = reinterpret_cast<RGBQUAD*>(p.info.data() + sizeof(BITMAPINFOHEADER));
  for (int i = 0; i < colours; ++i) {
    const BYTE v = BYTE(colours == 2 ? i * 255 : i);
    table[i] = RGBQUAD{v, v, v, 0};
  }
  const size_t stride = (size_t(kPictureWidth) * size_t(p.bitCount) + 31) / 32 * 4;
  p.bits.assign(stride * kPictureHeight, 0);
  for (int y = 0; y < kPictureHeight; ++y) {
    BYTE* row = &p.bits[size_t(kPictureHeight - 1 - y) * stride];
    for (int x = 0; x < kPictureWidth; ++x) {
      if (kind == kColour) {
        for (int c = 0; c < 3; ++c) row[size_t(x) * 3 + size_t(2 - c)] = PictureValue(x, y, c);
      } else if (kind == kGrey) {
        row[x] = PictureValue(x, y, 2);
      } else if (PictureValue(x, y, 2) >= 128) {
        row[x >> 3] |= BYTE(0x80 >> (x & 7));
      }
    }
  }
  return p;
}

Figures g_gdiPictures[3];

void BM_PicturePagesThroughGdi(benchmark::State& state) {
  Machine& m = TheMachine();
  if (!m.ready) {
    state.SkipWithError("the driver cannot be installed");
    return;
  }
  const int kind = int(state.range(0));
  const Picture& picture = ThePicture(kind);
  size_t bytes = 0;
  int failures = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    HDC dc = CreateDCW(u"WINSPOOL", m.printer.c_str(), nullptr, nullptr);
    if (dc == nullptr) {
      state.SkipWithError("no printer DC");
      return;
    }
    DOCINFOW di{sizeof(DOCINFOW), u"Pictures", nullptr, nullptr, 0};
    if (StartDocW(dc, &di) <= 0) {
      DeleteDC(dc);
      state.SkipWithError("the document did not start");
      return;
    }
    // The picture fills the page's width at its own proportions.
    const int width = GetDeviceCaps(dc, HORZRES), height = int(double(width) * kPictureHeight / kPictureWidth);
    for (int page = 0; page < kPicturePages; ++page) {
      StartPage(dc);
      if (StretchDIBits(dc, 0, 0, width, std::min(height, GetDeviceCaps(dc, VERTRES)), 0, 0, kPictureWidth,
                        kPictureHeight, picture.bits.data(), reinterpret_cast<const BITMAPINFO*>(picture.info.data()),
                        DIB_RGB_COLORS, SRCCOPY) == 0)
        ++failures;
      EndPage(dc);
    }
    EndDoc(dc);
    DeleteDC(dc);
    bytes = size_t(fs::file_size(m.port));
  }
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  KeepOutput(m, kind == kColour ? "pictures-colour.prn" : kind == kGrey ? "pictures-grey.prn" : "pictures-one-bit.prn");
  state.counters["pages_per_s"] =
      benchmark::Counter(double(kPicturePages), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["bytes_per_page"] = double(bytes) / kPicturePages;
  state.counters["failed_calls_per_page"] = double(failures) / double(state.iterations()) / kPicturePages;
  g_gdiPictures[kind].bytesPerPage = double(bytes) / kPicturePages;
  g_gdiPictures[kind].pagesPerSecond =
      elapsed > 0 ? double(kPicturePages) * double(state.iterations()) / elapsed : 0;
}

void BM_PicturePagesThroughCairo(benchmark::State& state) {
  Machine& m = TheMachine();
  const int kind = int(state.range(0));
  const Picture& picture = ThePicture(kind);
  const std::string file = (m.root.empty() ? std::string("/tmp") : m.root) + "/output/cairo-pictures.ps";
  // The same picture as a cairo surface: RGB24, grey and one-bit as A8 and A1 masks
  // painted in black would change what is drawn, so each is given as RGB24.
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kPictureWidth, kPictureHeight);
  const int stride = cairo_image_surface_get_stride(image);
  unsigned char* data = cairo_image_surface_get_data(image);
  const size_t dibStride = (size_t(kPictureWidth) * size_t(picture.bitCount) + 31) / 32 * 4;
  for (int y = 0; y < kPictureHeight; ++y) {
    const BYTE* row = &picture.bits[size_t(kPictureHeight - 1 - y) * dibStride];
    for (int x = 0; x < kPictureWidth; ++x) {
      uint32_t px;
      if (kind == kColour) {
        px = (uint32_t(row[x * 3 + 2]) << 16) | (uint32_t(row[x * 3 + 1]) << 8) | row[x * 3];
      } else {
        const BYTE v = kind == kGrey ? row[x] : ((row[x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0);
        px = (uint32_t(v) << 16) | (uint32_t(v) << 8) | v;
      }
      reinterpret_cast<uint32_t*>(data + size_t(y) * stride)[x] = px;
    }
  }
  cairo_surface_mark_dirty(image);
  size_t bytes = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    cairo_surface_t* ps = cairo_ps_surface_create(file.c_str(), 612, 792);
    cairo_t* cr = cairo_create(ps);
    for (int page = 0; page < kPicturePages; ++page) {
      cairo_save(cr);
      cairo_scale(cr, 612.0 / kPictureWidth, 612.0 / kPictureWidth);
      cairo_set_source_surface(cr, image, 0, 0);
      cairo_paint(cr);
      cairo_restore(cr);
      cairo_show_page(cr);
    }
    cairo_destroy(cr);
    cairo_surface_finish(ps);
    cairo_surface_destroy(ps);
    bytes = size_t(fs::file_size(file));
  }
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  cairo_surface_destroy(image);
  const double pagesPerSecond = elapsed > 0 ? double(kPicturePages) * double(state.iterations()) / elapsed : 0;
  state.counters["pages_per_s"] =
      benchmark::Counter(double(kPicturePages), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["bytes_per_page"] = double(bytes) / kPicturePages;
  const Figures& gdi = g_gdiPictures[kind];
  if (bytes) state.counters["gdi_bytes_per_page_ratio"] = gdi.bytesPerPage / (double(bytes) / kPicturePages);
  if (pagesPerSecond > 0) state.counters["gdi_pages_per_s_ratio"] = gdi.pagesPerSecond / pagesPerSecond;
}

}  // namespace

BENCHMARK(BM_PicturePagesThroughGdi)->ArgName("kind")->DenseRange(kColour, kOneBit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PicturePagesThroughCairo)->ArgName("kind")->DenseRange(kColour, kOneBit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OnePageJobThroughGdi)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_OnePageJobThroughCairo)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_OnePageJobThroughGdiModulesHeld)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_JobThroughGdi)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_JobThroughCairo)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// ------------------------------------------------------------ the sample's picture page
// The main job's page of pictures (a photograph, a grey ramp and a palette image, a
// one-bit mask over a field, an image scaled and one clipped, black, white and brush
// blits, the mask-and-paint star, a rectangle and a triangle gradient) printed through
// GDI in colour with "Compress Bitmap" off (0) and on (1), beside cairo's PostScript
// surface drawing the same pictures, pixel for pixel, at the same places (the page in
// device units, 600 to the inch, scaled to points). Bytes and milliseconds per page;
// the cairo run reports GDI's ratios for both settings.
namespace picturepage {

constexpr int kPages = 4;

struct Measured {
  double bytesPerPage = 0, secondsPerPage = 0;
};
Measured g_gdi[2];
LONG g_grid = 0, g_horzRes = 0;  // the page's grid and printable width, in device units

// The machine's printer DEVMODE in colour, with "Compress Bitmap" as asked.
std::vector<BYTE> ColourDevmode(Machine& m, bool compress) {
  LPWSTR name = const_cast<LPWSTR>(m.printer.c_str());
  const LONG size = DocumentPropertiesW(nullptr, nullptr, name, nullptr, nullptr, 0);
  if (size < LONG(sizeof(DocumentSettingsBlock))) return {};
  std::vector<BYTE> dm(static_cast<size_t>(size));
  if (DocumentPropertiesW(nullptr, nullptr, name, reinterpret_cast<DEVMODEW*>(dm.data()), nullptr, DM_OUT_BUFFER) < 0)
    return {};
  auto* document = reinterpret_cast<DocumentSettingsBlock*>(dm.data());
  document->dmFields |= DM_COLOR;
  document->dmColor = DMCOLOR_COLOR;
  document->iColourModel = 1;
  document->fCompressBitmaps = compress ? TRUE : FALSE;
  return dm;
}

void BM_SamplePicturePageThroughGdi(benchmark::State& state) {
  Machine& m = TheMachine();
  const bool compress = state.range(0) != 0;
  const std::vector<BYTE> devmode = ColourDevmode(m, compress);
  if (!m.ready || devmode.empty()) {
    state.SkipWithError("the driver cannot be installed");
    return;
  }
  size_t bytes = 0;
  int failures = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    HDC dc = CreateDCW(u"WINSPOOL", m.printer.c_str(), nullptr, reinterpret_cast<const DEVMODEW*>(devmode.data()));
    if (dc == nullptr) {
      state.SkipWithError("no printer DC");
      return;
    }
    g_horzRes = GetDeviceCaps(dc, HORZRES);
    g_grid = g_horzRes / 20;
    DOCINFOW di{sizeof(DOCINFOW), u"Picture page", nullptr, nullptr, 0};
    if (StartDocW(dc, &di) <= 0) {
      DeleteDC(dc);
      state.SkipWithError("the document did not start");
      return;
    }
    for (int page = 0; page < kPages; ++page) {
      StartPage(dc);
      failures += qz::DrawPicturePage(dc);
      EndPage(dc);
    }
    EndDoc(dc);
    DeleteDC(dc);
    bytes = size_t(fs::file_size(m.port));
  }
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  KeepOutput(m, compress ? "picture-page-compressed.prn" : "picture-page.prn");
  Measured& g = g_gdi[compress ? 1 : 0];
  g.bytesPerPage = double(bytes) / kPages;
  g.secondsPerPage = elapsed / double(std::max<int64_t>(state.iterations(), 1)) / kPages;
  state.counters["bytes_per_page"] = g.bytesPerPage;
  state.counters["ms_per_page"] = g.secondsPerPage * 1000;
  state.counters["failed_calls_per_page"] = double(failures) / double(state.iterations()) / kPages;
}

// A cairo image of w x h device pixels from `pixel` (0x00RRGGBB), or an A8 mask
// (opaque where `pixel` answers nonzero) when `mask`.
cairo_surface_t* Image(LONG w, LONG h, const std::function<ULONG(LONG, LONG)>& pixel, bool mask = false) {
  cairo_surface_t* s = cairo_image_surface_create(mask ? CAIRO_FORMAT_A8 : CAIRO_FORMAT_RGB24, int(w), int(h));
  const int stride = cairo_image_surface_get_stride(s);
  unsigned char* data = cairo_image_surface_get_data(s);
  for (LONG y = 0; y < h; ++y)
    for (LONG x = 0; x < w; ++x) {
      if (mask) data[size_t(y) * size_t(stride) + size_t(x)] = pixel(x, y) ? 255 : 0;
      else reinterpret_cast<uint32_t*>(data + size_t(y) * size_t(stride))[x] = uint32_t(pixel(x, y));
    }
  cairo_surface_mark_dirty(s);
  return s;
}

// Paints `image` (its own size in pixels) onto the device rectangle.
void PaintImage(cairo_t* cr, cairo_surface_t* image, double x, double y, double w, double h) {
  cairo_save(cr);
  cairo_translate(cr, x, y);
  cairo_scale(cr, w / cairo_image_surface_get_width(image), h / cairo_image_surface_get_height(image));
  cairo_set_source_surface(cr, image, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
  cairo_paint(cr);
  cairo_restore(cr);
}

void Rgb(cairo_t* cr, ULONG c) {
  cairo_set_source_rgb(cr, ((c >> 16) & 255) / 255.0, ((c >> 8) & 255) / 255.0, (c & 255) / 255.0);
}

void CairoPicturePage(cairo_t* cr, const std::vector<cairo_surface_t*>& im, LONG g) {
  cairo_save(cr);
  cairo_scale(cr, 72.0 / 600, 72.0 / 600);
  PaintImage(cr, im[0], g, g, 7 * g, 5 * g);            // the photograph
  PaintImage(cr, im[1], 9 * g, g, 5 * g, 2 * g);        // the grey ramp
  PaintImage(cr, im[2], 9 * g, 4 * g, 5 * g, 2 * g);    // the palette image
  Rgb(cr, 0xF0D030);                                    // the field and its ring
  cairo_rectangle(cr, 15 * g, g, 4 * g, 4 * g);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_mask_surface(cr, im[3], 15 * g + g / 2, g + g / 2);
  PaintImage(cr, im[4], g, 7 * g, 4 * g, 4 * g);        // the checker, scaled up
  cairo_save(cr);                                       // the photograph in a band
  cairo_rectangle(cr, 6 * g, 8 * g, 7 * g, 2 * g);
  cairo_clip(cr);
  PaintImage(cr, im[0], 6 * g, 7 * g, 7 * g, 5 * g);
  cairo_restore(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);                    // the blits
  cairo_rectangle(cr, 14 * g, 7 * g, 2 * g, 2 * g);
  cairo_fill(cr);
  Rgb(cr, 0x2050A0);
  cairo_rectangle(cr, 17 * g, 7 * g, 2 * g, 2 * g);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_rectangle(cr, 17 * g, 7 * g + g * 3 / 4, 2 * g, g / 2);
  cairo_fill(cr);
  Rgb(cr, 0xD02020);
  cairo_rectangle(cr, 14 * g, 10 * g, 2 * g, 2 * g);
  cairo_fill(cr);
  Rgb(cr, qz::picture::kStarColour);                    // the star
  cairo_mask_surface(cr, im[5], 17 * g, 10 * g);
  cairo_pattern_t* ramp = cairo_pattern_create_linear(g, 0, 9 * g, 0);  // the gradients
  cairo_pattern_add_color_stop_rgb(ramp, 0, 0x20 / 255.0, 0x40 / 255.0, 0xC0 / 255.0);
  cairo_pattern_add_color_stop_rgb(ramp, 1, 0xF0 / 255.0, 0xE0 / 255.0, 0x20 / 255.0);
  cairo_set_source(cr, ramp);
  cairo_rectangle(cr, g, 14 * g, 8 * g, 3 * g);
  cairo_fill(cr);
  cairo_pattern_destroy(ramp);
  cairo_pattern_t* mesh = cairo_pattern_create_mesh();
  cairo_mesh_pattern_begin_patch(mesh);
  cairo_mesh_pattern_move_to(mesh, 11 * g, 17 * g);
  cairo_mesh_pattern_line_to(mesh, 19 * g, 17 * g);
  cairo_mesh_pattern_line_to(mesh, 15 * g, 13 * g);
  cairo_mesh_pattern_set_corner_color_rgb(mesh, 0, 1, 0, 0);
  cairo_mesh_pattern_set_corner_color_rgb(mesh, 1, 0, 1, 0);
  cairo_mesh_pattern_set_corner_color_rgb(mesh, 2, 0, 0, 1);
  cairo_mesh_pattern_set_corner_color_rgb(mesh, 3, 1, 0, 0);
  cairo_mesh_pattern_end_patch(mesh);
  cairo_set_source(cr, mesh);
  cairo_move_to(cr, 11 * g, 17 * g);
  cairo_line_to(cr, 19 * g, 17 * g);
  cairo_line_to(cr, 15 * g, 13 * g);
  cairo_close_path(cr);
  cairo_fill(cr);
  cairo_pattern_destroy(mesh);
  cairo_restore(cr);
}

void BM_SamplePicturePageThroughCairo(benchmark::State& state) {
  Machine& m = TheMachine();
  if (g_grid <= 0) {
    state.SkipWithError("the GDI run did not measure the page");
    return;
  }
  const LONG g = g_grid, side = 3 * g, star = 2 * g;
  const std::string file = (m.root.empty() ? std::string("/tmp") : m.root) + "/output/cairo-picture-page.ps";
  // The pictures at the sizes GDI gets them.
  namespace p = qz::picture;
  const std::vector<cairo_surface_t*> images = {
      Image(p::kPhotoWidth, p::kPhotoHeight, p::Photo),
      Image(256, 64, [](LONG x, LONG y) { return p::GreyIndex(x, y) * 0x010101u; }),
      Image(64, 32, [](LONG x, LONG y) { return p::PaletteColour(int(p::PaletteIndex(x, y))); }),
      Image(side, side, [side](LONG x, LONG y) { return ULONG(p::InRing(x, y, side)); }, true),
      Image(8, 8, p::Checker),
      Image(star, star, [star](LONG x, LONG y) { return ULONG(p::InStar(x, y, star)); }, true),
  };
  size_t bytes = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    cairo_surface_t* ps = cairo_ps_surface_create(file.c_str(), 612, 792);
    cairo_ps_surface_restrict_to_level(ps, CAIRO_PS_LEVEL_2);
    cairo_t* cr = cairo_create(ps);
    for (int page = 0; page < kPages; ++page) {
      cairo_save(cr);
      cairo_translate(cr, (612 - g_horzRes * 72.0 / 600) / 2, (612 - g_horzRes * 72.0 / 600) / 2);
      CairoPicturePage(cr, images, g);
      cairo_restore(cr);
      cairo_show_page(cr);
    }
    cairo_destroy(cr);
    cairo_surface_finish(ps);
    cairo_surface_destroy(ps);
    bytes = size_t(fs::file_size(file));
  }
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (cairo_surface_t* s : images) cairo_surface_destroy(s);
  const double bytesPerPage = double(bytes) / kPages;
  const double secondsPerPage = elapsed / double(std::max<int64_t>(state.iterations(), 1)) / kPages;
  state.counters["bytes_per_page"] = bytesPerPage;
  state.counters["ms_per_page"] = secondsPerPage * 1000;
  for (int on : {0, 1}) {
    const std::string suffix = on ? "_compressed" : "";
    if (g_gdi[on].bytesPerPage > 0) state.counters["gdi_bytes_ratio" + suffix] = g_gdi[on].bytesPerPage / bytesPerPage;
    if (g_gdi[on].secondsPerPage > 0)
      state.counters["gdi_time_ratio" + suffix] = g_gdi[on].secondsPerPage / secondsPerPage;
  }
}

}  // namespace picturepage

BENCHMARK(picturepage::BM_SamplePicturePageThroughGdi)->ArgName("compress")->DenseRange(0, 1)->Unit(benchmark::kMillisecond);
BENCHMARK(picturepage::BM_SamplePicturePageThroughCairo)->Unit(benchmark::kMillisecond);
