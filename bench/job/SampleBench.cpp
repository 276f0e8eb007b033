// The main job's own sample document (the pages qzprint prints: the sample page with
// its EPS figure and pass-through block, the vector paint page, the picture page,
// the text page, and again in that order) at 1, 10, 100 and 1000 pages, printed through
// GDI, the driver and the spooler to a port file, beside a cairo PostScript program
// drawing the same pages with the same faces and the same image content. Counters:
// time and bytes per job; from 10 pages on the time and bytes per added page (over
// the next smaller job, so that the 1000-page figures are those of added sample
// pages) and their ratios to cairo's, and the share of the job that is font
// definitions; and Ghostscript's ps2write making PostScript of the same 1000 pages
// from cairo's PDF, for the time it takes.
#include <benchmark/benchmark.h>
#include <cairo-pdf.h>
#include <cairo-ps.h>
#include <cairo.h>
#include <qz/platform.h>
#include <qz/spooler.h>
#include <wingdi.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "BenchMachine.h"
#include "CairoSamplePage.h"
#include "SampleJob.h"
#include "TextPage.h"

namespace {

namespace fs = std::filesystem;
using bench::Machine;

// Measures one document of four page kinds along three routes and keeps the results in maps so
// that later runs can be set against earlier ones. The GDI and cairo benchmarks each store a
// figure per page count; added-page counters subtract the next smaller entry of the same map, and
// ratios look up the GDI entry for the same count. This makes the order of runs matter: a counter
// whose earlier entry is missing is left out. The GDI run also fills g_page from the printer, and
// the cairo page functions take their scale from it. The machine is built on first use and shared
// by all the benchmarks.
Machine& SampleMachine() {
  static Machine machine("sample", u"QZ Sample Bench Printer");
  return machine;
}

// Time is averaged over the iterations, while bytes is the size of the output file after the loop
// and is not divided.
struct Run {
  double seconds = 0;  // per job
  double bytes = 0;
};
// Keyed by page count, and sorted, which Smaller relies on. Running the same size again replaces
// its entry.
std::map<int, Run> g_gdi, g_cairo;

// The run of the next smaller job than `pages`, or null.
const Run* Smaller(const std::map<int, Run>& runs, int pages, int* smallerPages) {
  // lower_bound finds the first key not below pages, so one step back is the largest key strictly
  // below it, whether or not pages itself is stored. With keys 1, 10 and 100, asking for 100 gives
  // 10; asking for 1, or an empty map, gives null and leaves smallerPages untouched.
  auto it = runs.lower_bound(pages);
  if (it == runs.begin()) return nullptr;
  --it;
  *smallerPages = it->first;
  return &it->second;
}

using bench::Colour;
using bench::DeviceSpace;
using bench::g_page;
using bench::SampleEscapes;
using bench::SamplePage;
using bench::Text;

// A steady clock does not jump when the system time is adjusted, which matters for jobs that run
// long.
double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// ------------------------------------------------------------ GDI
void BM_SampleThroughGdi(benchmark::State& state) {
  Machine& m = SampleMachine();
  if (!m.ready) {
    state.SkipWithError("the driver cannot be installed");
    return;
  }
  const int pages = int(state.range(0));
  // The device context is opened only to read the resolution, the printable size and the margins,
  // before the clock starts. If it cannot be opened, g_page keeps the values it had.
  if (HDC dc = CreateDCW(u"WINSPOOL", m.printer.c_str(), nullptr, nullptr)) {
    g_page = {double(GetDeviceCaps(dc, LOGPIXELSX)), double(GetDeviceCaps(dc, HORZRES)),
              double(GetDeviceCaps(dc, VERTRES)), double(GetDeviceCaps(dc, PHYSICALOFFSETX)),
              double(GetDeviceCaps(dc, PHYSICALOFFSETY))};
    DeleteDC(dc);
  }
  qz::JobOptions options;
  options.printerName = m.printer;
  options.pages = pages;
  options.outputFile = m.root + "/output/sample-" + std::to_string(pages) + ".prn";
  int refused = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const qz::JobResult r = qz::PrintSampleDocument(options);
    if (!r.error.empty()) {
      // Returning here stores nothing in g_gdi, so no ratio is later worked out from a failed job.
      state.SkipWithError(r.error.c_str());
      return;
    }
    refused = r.drawingCallsRefused;
  }
  // The clock spans the whole loop, hence the division by the iteration count.
  Run run{Seconds(start) / double(state.iterations()), double(fs::file_size(options.outputFile))};
  g_gdi[pages] = run;
  state.counters["ms_per_job"] = run.seconds * 1000;
  state.counters["bytes"] = run.bytes;
  state.counters["refused_calls"] = refused;
  int smaller = 0;
  if (const Run* before = Smaller(g_gdi, pages, &smaller)) {
    // The cost of starting a job is in both runs and cancels out. If 10 pages take 0.5 s and 100
    // pages take 2.3 s, this gives 1.8 * 1000 / 90 = 20 ms. The divisor is at least 1 because the
    // smaller key is strictly below pages.
    state.counters["ms_per_added_page"] = (run.seconds - before->seconds) * 1000 / (pages - smaller);
    state.counters["bytes_per_added_page"] = (run.bytes - before->bytes) / (pages - smaller);
  }
  // The job's font definitions and glyph additions (between the DSC font brackets).
  std::ifstream in(options.outputFile, std::ios::binary);
  const std::string job((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t fonts = 0;
  // Each block counts from its opening marker up to the start of its closing one, so markers at
  // 100 and 400 add 300 bytes. An opening marker with no closing one ends the scan and adds
  // nothing.
  for (size_t at = job.find("%%BeginFont:"); at != std::string::npos; at = job.find("%%BeginFont:", at + 1)) {
    const size_t end = job.find("%%EndFont", at);
    if (end == std::string::npos) break;
    fonts += end - at;
  }
  state.counters["font_share_percent"] = job.empty() ? 0 : 100.0 * double(fonts) / double(job.size());
}

// ------------------------------------------------------------ cairo
// An image of `width` x `height` from a pixel function (0x00RRGGBB), painted stretched.
void Image(cairo_t* cr, int width, int height, const std::function<uint32_t(int, int)>& pixel, double x, double y,
           double w, double h) {
  // RGB24 keeps each pixel in a 32-bit word with the top byte unused, which is the layout Rgb
  // returns. Rows are reached through the stride in bytes because cairo may pad them.
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  const int stride = cairo_image_surface_get_stride(image);
  unsigned char* data = cairo_image_surface_get_data(image);
  for (int j = 0; j < height; ++j)
    for (int i = 0; i < width; ++i) reinterpret_cast<uint32_t*>(data + size_t(j) * stride)[i] = pixel(i, j);
  // The pixels were written directly to memory, so cairo has to be told before it uses the
  // surface.
  cairo_surface_mark_dirty(image);
  cairo_save(cr);
  cairo_translate(cr, x, y);
  // After this scaling one unit is one image pixel, so the source and the rectangle below are
  // given in image pixels. A 280-pixel image drawn 1400 wide gets 5 device units per pixel.
  cairo_scale(cr, w / width, h / height);
  cairo_set_source_surface(cr, image, 0, 0);
  // Nearest keeps hard pixel edges when the image is enlarged. It is set on the current source
  // pattern, so it has to follow cairo_set_source_surface.
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
  cairo_rectangle(cr, 0, 0, width, height);
  cairo_fill(cr);
  cairo_restore(cr);
  cairo_surface_destroy(image);
}

// The masks keep each channel in its own byte: 256 wraps to 0 and does not carry into the
// neighbouring colour.
uint32_t Rgb(int r, int g, int b) { return (uint32_t(r & 255) << 16) | (uint32_t(g & 255) << 8) | uint32_t(b & 255); }

void PicturePage(cairo_t* cr) {
  // The page is a grid of square cells, 20 across and 18 down. The smaller quotient makes both
  // directions fit, and the floor puts cell edges on whole device units: 5100 by 6600 gives
  // min(255, 366.7) = 255.
  const double g = std::floor(std::min(g_page.width / 20, g_page.height / 18));
  // The hill line swings between 95 and 165, with y growing downwards. It is tested first, so the
  // ground would hide the sun, a disc of radius 30 (900 squared) around (200, 50); what remains is
  // sky.
  auto photo = [](int x, int y) {
    const double hill = 130 + 25 * std::sin(x / 30.0) + 10 * std::sin(x / 7.0);
    if (y > hill) return Rgb(40 + y / 4, 120 + (x * y) % 40, 40);
    const double dx = x - 200, dy = y - 50;
    if (dx * dx + dy * dy < 900) return Rgb(250, 210, 60);
    return Rgb(90 + y / 2, 150 + y / 3, 235);
  };
  Image(cr, 280, 200, photo, g, g, 7 * g, 5 * g);
  // A grey ramp whose start moves on by 20 levels in each band of 16 rows: at x = 250, y = 16 the
  // value is 270 % 256 = 14.
  Image(cr, 256, 64, [](int x, int y) { const int v = (x + (y / 16) * 20) % 256; return Rgb(v, v, v); }, 9 * g, g,
        5 * g, 2 * g);
  Image(cr, 64, 32, [](int x, int y) {
    // Cells of 8 pixels, 8 across and 4 down, each row starting four colours further on. The pixel
    // (60, 28) is in column 7 of row 3, so its index is 19 % 16 = 3.
    const int i = (x / 8 + (y / 8) * 4) % 16;
    return Rgb((i * 53) % 256, (i * 97 + 40) % 256, (255 - i * 16) % 256);
  }, 9 * g, 4 * g, 5 * g, 2 * g);
  // The ring over a yellow field.
  Colour(cr, 0xF0, 0xD0, 0x30);
  cairo_rectangle(cr, 15 * g, g, 4 * g, 4 * g);
  cairo_fill(cr);
  const int side = int(3 * g);
  // cairo clears a new image surface, so the loop has only to set the bits that belong to the
  // ring.
  cairo_surface_t* ring = cairo_image_surface_create(CAIRO_FORMAT_A1, side, side);
  {
    const int stride = cairo_image_surface_get_stride(ring);
    unsigned char* data = cairo_image_surface_get_data(ring);
    for (int y = 0; y < side; ++y)
      for (int x = 0; x < side; ++x) {
        const double dx = x - side / 2.0, dy = y - side / 2.0, r = std::sqrt(dx * dx + dy * dy);
        // For a side of 600 the ring lies between radius 198 and 270. A1 packs 32 pixels to a
        // word, lowest bit first on little-endian machines, so x = 37 is bit 5 of word 1.
        if (r < side * 0.45 && r > side * 0.33)
          reinterpret_cast<uint32_t*>(data + size_t(y) * stride)[x / 32] |= uint32_t(1) << (x % 32);
      }
    cairo_surface_mark_dirty(ring);
  }
  Colour(cr, 0, 0, 0);
  // The mask lets black through only where its bits are set, so the yellow stays visible inside
  // and around the ring. The half-cell offset centres a 3-cell ring in the 4-cell field.
  cairo_mask_surface(cr, ring, 15 * g + std::floor(g / 2), g + std::floor(g / 2));
  cairo_surface_destroy(ring);
  Image(cr, 8, 8, [](int x, int y) { return ((x + y) % 2) ? Rgb(200, 30, 30) : Rgb(30, 30, 200); }, g, 7 * g, 4 * g,
        4 * g);
  cairo_save(cr);
  cairo_rectangle(cr, 6 * g, 8 * g, 7 * g, 2 * g);
  // A cairo clip can only be narrowed, so the save and restore around it are what bring the full
  // page back. The photo starts at 7g and is 5g high; the window from 8g to 10g shows its rows 40
  // to 120.
  cairo_clip(cr);
  Image(cr, 280, 200, photo, 6 * g, 7 * g, 7 * g, 5 * g);
  cairo_restore(cr);
  Colour(cr, 0, 0, 0);
  cairo_rectangle(cr, 14 * g, 7 * g, 2 * g, 2 * g);
  cairo_fill(cr);
  Colour(cr, 0x20, 0x50, 0xA0);
  cairo_rectangle(cr, 17 * g, 7 * g, 2 * g, 2 * g);
  cairo_fill(cr);
  Colour(cr, 255, 255, 255);
  cairo_rectangle(cr, 17 * g, 7 * g + std::floor(g * 3 / 4), 2 * g, std::floor(g / 2));
  cairo_fill(cr);
  Colour(cr, 0xD0, 0x20, 0x20);
  cairo_rectangle(cr, 14 * g, 10 * g, 2 * g, 2 * g);
  cairo_fill(cr);
  // The star: black where the mask is, the orange star in it.
  const int star = int(2 * g);
  // A five-pointed outline in polar form: the limit runs from 0.05 to 0.45 of the side as the
  // angle turns, so the tips stay inside the square.
  auto inStar = [star](int x, int y) {
    const double dx = x - star / 2.0, dy = y - star / 2.0;
    const double a = std::atan2(dy, dx), r = std::sqrt(dx * dx + dy * dy);
    return r < star * (0.25 + 0.2 * std::cos(5 * a));
  };
  // An RGB24 image has no transparency, so the pixels outside the star are painted white over
  // whatever was there.
  Image(cr, star, star, [&](int x, int y) { return inStar(x, y) ? Rgb(230, 120, 20) : Rgb(255, 255, 255); }, 17 * g,
        10 * g, star, star);
  // The gradients.
  cairo_pattern_t* ramp = cairo_pattern_create_linear(g, 0, 9 * g, 0);
  cairo_pattern_add_color_stop_rgb(ramp, 0, 0x20 / 255.0, 0x40 / 255.0, 0xC0 / 255.0);
  cairo_pattern_add_color_stop_rgb(ramp, 1, 0xF0 / 255.0, 0xE0 / 255.0, 0x20 / 255.0);
  cairo_set_source(cr, ramp);
  cairo_rectangle(cr, g, 14 * g, 8 * g, 3 * g);
  cairo_fill(cr);
  // The context holds its own reference to the source, so this gives up only the one owned here.
  cairo_pattern_destroy(ramp);
  cairo_pattern_t* mesh = cairo_pattern_create_mesh();
  // Only two sides are drawn; cairo closes the patch back to its starting point, which gives a
  // triangle blended from three corner colours.
  cairo_mesh_pattern_begin_patch(mesh);
  cairo_mesh_pattern_move_to(mesh, 11 * g, 17 * g);
  cairo_mesh_pattern_line_to(mesh, 19 * g, 17 * g);
  cairo_mesh_pattern_line_to(mesh, 15 * g, 13 * g);
  cairo_mesh_pattern_set_corner_color_rgb(mesh, 0, 1, 0, 0);
  cairo_mesh_pattern_set_corner_color_rgb(mesh, 1, 0, 1, 0);
  cairo_mesh_pattern_set_corner_color_rgb(mesh, 2, 0, 0, 1);
  cairo_mesh_pattern_end_patch(mesh);
  cairo_set_source(cr, mesh);
  // A mesh is transparent outside its patches, so painting the whole page marks just the triangle.
  cairo_paint(cr);
  cairo_pattern_destroy(mesh);
}

// An 8 x 8 pattern (device pixels) repeated over a rectangle.
void PatternFill(cairo_t* cr, const std::function<uint32_t(int, int)>& pixel, int size, double x, double y, double w,
                 double h) {
  // The size comes from the caller: 8 for the hatches and bricks, 12 for the coloured stripes. The
  // pixel function has to repeat over that size, or seams show between tiles.
  cairo_surface_t* tile = cairo_image_surface_create(CAIRO_FORMAT_RGB24, size, size);
  const int stride = cairo_image_surface_get_stride(tile);
  unsigned char* data = cairo_image_surface_get_data(tile);
  for (int j = 0; j < size; ++j)
    for (int i = 0; i < size; ++i) reinterpret_cast<uint32_t*>(data + size_t(j) * stride)[i] = pixel(i, j);
  cairo_surface_mark_dirty(tile);
  cairo_pattern_t* p = cairo_pattern_create_for_surface(tile);
  // No pattern matrix is set, so the tiles are counted from the origin of user space and not from
  // the rectangle's corner. Moving the rectangle shows a different part of the same lattice.
  cairo_pattern_set_extend(p, CAIRO_EXTEND_REPEAT);
  cairo_set_source(cr, p);
  cairo_rectangle(cr, x, y, w, h);
  cairo_fill(cr);
  cairo_pattern_destroy(p);
  cairo_surface_destroy(tile);
}

// Appends a closed star to the path and leaves painting to the caller. The tables hold points on a
// circle in thousandths of r, visiting every second tip so that the edges cross, which makes the
// fill rule matter. With r = 400 the second point is 235.2 right of and 323.6 below the centre.
void Star(cairo_t* cr, double cx, double cy, double r) {
  static constexpr int kX[5] = {0, 588, -951, 951, -588};
  static constexpr int kY[5] = {-1000, 809, -309, -309, 809};
  for (int i = 0; i < 5; ++i) {
    const double x = cx + kX[i] * r / 1000, y = cy + kY[i] * r / 1000;
    i ? cairo_line_to(cr, x, y) : cairo_move_to(cr, x, y);
  }
  cairo_close_path(cr);
}

void VectorPaintPage(cairo_t* cr) {
  // Pen widths and dash lengths are written for 300 dpi and scaled by px: at 600 dpi a width of 10
  // becomes 20.
  const double g = std::floor(std::min(g_page.width / 20, g_page.height / 18)), px = g_page.dpi / 300;
  const cairo_line_cap_t caps[3] = {CAIRO_LINE_CAP_BUTT, CAIRO_LINE_CAP_ROUND, CAIRO_LINE_CAP_SQUARE};
  const double widths[4] = {1, 4, 10, 20};
  Colour(cr, 0, 0, 0);
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 4; ++i) {
      const double x = g + c * 6 * g, y = g + i * std::floor(g / 2);
      cairo_set_line_cap(cr, caps[c]);
      // At 72 dpi the thinnest pen would round from 0.24 to 0, and a stroke of zero width leaves
      // no mark, hence the floor of 1.
      cairo_set_line_width(cr, std::max(1.0, std::round(widths[i] * px)));
      cairo_move_to(cr, x, y);
      cairo_line_to(cr, x + 5 * g, y);
      cairo_stroke(cr);
    }
  const cairo_line_join_t joins[3] = {CAIRO_LINE_JOIN_MITER, CAIRO_LINE_JOIN_ROUND, CAIRO_LINE_JOIN_BEVEL};
  // The loop above ends with square caps, which would lengthen the zigzag ends and the dashes that
  // follow.
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  for (int j = 0; j < 3; ++j) {
    const double x = g + j * 4 * g, y = 4 * g;
    cairo_set_line_join(cr, joins[j]);
    cairo_set_line_width(cr, std::round(16 * px));
    cairo_move_to(cr, x, y + g);
    cairo_line_to(cr, x + g, y);
    cairo_line_to(cr, x + 2 * g, y + g);
    cairo_line_to(cr, x + 3 * g, y);
    cairo_stroke(cr);
  }
  // Lengths alternate between drawn and skipped: 60, 20, 10, 20 at 600 dpi.
  const double dashes[4] = {std::round(30 * px), std::round(10 * px), std::round(5 * px), std::round(10 * px)};
  Colour(cr, 0x20, 0x50, 0xA0);
  cairo_set_dash(cr, dashes, 4, 0);
  cairo_set_line_width(cr, std::round(4 * px));
  cairo_move_to(cr, 13 * g, 4 * g);
  cairo_line_to(cr, 19 * g, 4 * g);
  cairo_stroke(cr);
  const double styled[2] = {3, 1}, alternate[2] = {1, 1};
  Colour(cr, 0, 0, 0);
  cairo_set_line_width(cr, 1);
  cairo_set_dash(cr, styled, 2, 0);
  cairo_move_to(cr, 13 * g, std::floor(9 * g / 2));
  cairo_line_to(cr, 19 * g, std::floor(9 * g / 2));
  cairo_stroke(cr);
  cairo_set_dash(cr, alternate, 2, 0);
  cairo_move_to(cr, 13 * g, 5 * g);
  cairo_line_to(cr, 19 * g, 5 * g);
  cairo_stroke(cr);
  // The dash pattern stays in the context, and without this the curve and the star outlines would
  // be broken up too.
  cairo_set_dash(cr, nullptr, 0, 0);
  // The curve and the two stars.
  Colour(cr, 0x20, 0x50, 0xA0);
  cairo_set_line_width(cr, std::round(6 * px));
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_move_to(cr, g, 8 * g);
  cairo_curve_to(cr, 2 * g, 6 * g, 4 * g, 10 * g, 5 * g, 7 * g);
  // Starts where the first curve ended, at (5g, 7g), so both are stroked as one line.
  cairo_curve_to(cr, 6 * g, 5 * g, 6 * g, 10 * g, 7 * g, 8 * g);
  cairo_stroke(cr);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  cairo_set_line_width(cr, std::round(3 * px));
  for (int i = 0; i < 2; ++i) {
    Star(cr, (i ? 15 : 10) * g, 8 * g, 2 * g);
    // Even-odd leaves the pentagon in the middle of the first star empty; winding fills it in the
    // second.
    cairo_set_fill_rule(cr, i ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
    Colour(cr, 0xF0, 0xD0, 0x30);
    // Keeps the path, which a plain fill would discard, so that the outline can be stroked along
    // it.
    cairo_fill_preserve(cr);
    Colour(cr, 0, 0, 0);
    cairo_stroke(cr);
  }
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
  // The hatches, 8-pixel tiles; the transparent ones over nothing show white.
  for (int style = HS_HORIZONTAL; style <= HS_DIAGCROSS; ++style) {
    auto hatch = [style](int x, int y) {
      bool on = false;
      switch (style) {
        case HS_HORIZONTAL: on = y == 4; break;
        case HS_VERTICAL: on = x == 4; break;
        case HS_FDIAGONAL: on = x == y; break;
        case HS_BDIAGONAL: on = x == 7 - y; break;
        case HS_CROSS: on = x == 4 || y == 4; break;
        default: on = x == y || x == 7 - y; break;
      }
      // Odd styles get a white ground and even ones a pale blue one.
      return on ? Rgb(0x00, 0x30, 0x80) : (style % 2 ? Rgb(255, 255, 255) : Rgb(0xE0, 0xF0, 0xFF));
    };
    // The style value doubles as the column number, so the placement depends on the HS_ constants
    // running from 0 to 5.
    const double x = g + style * 3 * g;
    PatternFill(cr, hatch, 8, x, 11 * g, std::floor(5 * g / 2), 2 * g);
  }
  static constexpr unsigned char kBricks[8] = {0x00, 0x7F, 0x7F, 0x7F, 0x00, 0xF7, 0xF7, 0xF7};
  PatternFill(cr, [](int x, int y) {
    // The highest bit of each row byte is the leftmost pixel: x = 0 tests bit 7.
    return (kBricks[y] >> (7 - x)) & 1 ? Rgb(0xA0, 0x40, 0x20) : Rgb(0xF0, 0xE8, 0xE0);
  }, 8, g, 14 * g, 5 * g, 3 * g);
  static constexpr unsigned char kColours[3][3] = {{0xD0, 0x20, 0x20}, {0xF0, 0xF0, 0xF0}, {0x20, 0x90, 0x20}};
  cairo_save(cr);
  const double cx = 9 * g, cy = std::floor(31 * g / 2), r = std::floor(3 * g / 2);
  cairo_arc(cr, cx, cy, r, 0, 2 * M_PI);
  cairo_clip(cr);
  PatternFill(cr, [](int x, int y) {
    // Diagonal bands 4 pixels wide in three colours repeat every 12 pixels, which is why the tile
    // is 12 wide. For x + y = 13 the index is 3 % 3 = 0.
    const unsigned char* c = kColours[((x + y) / 4) % 3];
    return Rgb(c[0], c[1], c[2]);
  }, 12, cx - r, cy - r, 2 * r, 2 * r);
  cairo_restore(cr);
  cairo_save(cr);
  cairo_rectangle(cr, 12 * g, 14 * g, 3 * g, 3 * g);
  cairo_clip(cr);
  Colour(cr, 0x20, 0x50, 0xA0);
  // The rectangle is twice as wide as the clip, so only its left half appears.
  cairo_rectangle(cr, 12 * g, 14 * g, 6 * g, 3 * g);
  cairo_fill(cr);
  cairo_restore(cr);
  cairo_save(cr);
  cairo_rectangle(cr, 15 * g, 14 * g, g, g);
  cairo_rectangle(cr, 16 * g, 15 * g, g, g);
  cairo_rectangle(cr, 17 * g, 16 * g, g, g);
  // The three squares touch at their corners and act together as one stepped clip for the fan of
  // lines.
  cairo_clip(cr);
  Colour(cr, 0, 0, 0);
  cairo_set_line_width(cr, 1);
  for (int i = 0; i <= 12; ++i) {
    cairo_move_to(cr, 15 * g, 17 * g);
    cairo_line_to(cr, 15 * g + i * std::floor(g / 4), 14 * g);
  }
  cairo_stroke(cr);
  cairo_restore(cr);
}

void TextPage(cairo_t* cr) {
  const double pt = g_page.dpi / 72;
  size_t count = 0;
  const qz::TextPageLine* lines = qz::TextPageLines(&count);
  Colour(cr, 0, 0, 0);
  for (size_t i = 0; i < count; ++i) {
    const qz::TextPageLine& l = lines[i];
    // Table positions and sizes are in points and are turned into device units by pt. Only the
    // first line is bold.
    Text(cr, qz::Narrow(l.face).c_str(), i == 0, false, l.points * pt, l.x * pt, l.y * pt, qz::Narrow(l.text));
  }
  Text(cr, "DejaVu Sans", true, false, 14 * pt, 54 * pt, 174 * pt, "Bold: DejaVu Sans Bold");
  Colour(cr, 0x20, 0x50, 0xA0);
  Text(cr, "DejaVu Sans", false, true, 14 * pt, 270 * pt, 174 * pt, "Italic, in blue: DejaVu Sans Oblique");
  Colour(cr, 0, 0, 0);
  const std::string spaced = "Spaced by the application";
  // Glyph numbers belong to one font, so the face and size have to be set before the scaled font
  // is fetched.
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 14 * pt);
  std::vector<cairo_glyph_t> glyphs;
  {
    cairo_glyph_t* run = nullptr;
    int n = 0;
    cairo_scaled_font_text_to_glyphs(cairo_get_scaled_font(cr), 0, 0, spaced.c_str(), int(spaced.size()), &run, &n,
                                     nullptr, nullptr, nullptr);
    // Only the glyph numbers are kept; cairo's own advances give way to a fixed step of 18 points,
    // which puts glyph 2 at 54 + 36 = 90. cairo allocated the array, so it is released with
    // cairo_glyph_free.
    for (int i = 0; i < n; ++i) glyphs.push_back(cairo_glyph_t{run[i].index, (54 + 18.0 * i) * pt, 200 * pt});
    cairo_glyph_free(run);
  }
  cairo_show_glyphs(cr, glyphs.data(), int(glyphs.size()));
  Text(cr, "DejaVu Sans", false, false, 14 * pt, 54 * pt, 226 * pt, "Underlined text");
  // The line is a bar one point thick with a fixed length of 100 points, not measured from the
  // text.
  cairo_rectangle(cr, 54 * pt, 228 * pt, 100 * pt, pt);
  cairo_fill(cr);
  Text(cr, "DejaVu Sans", false, false, 14 * pt, 270 * pt, 226 * pt, "Struck-out text");
  cairo_rectangle(cr, 270 * pt, 222 * pt, 100 * pt, pt);
  cairo_fill(cr);
  Colour(cr, 0xC0, 0xC0, 0xC0);
  // Drawn before its text, since later painting covers earlier.
  cairo_rectangle(cr, 50 * pt, 336 * pt, 350 * pt, 20 * pt);
  cairo_fill(cr);
  Colour(cr, 0, 0, 0);
  Text(cr, "DejaVu Sans", false, false, 14 * pt, 54 * pt, 351 * pt, "On an opaque grey background");
  Text(cr, "DejaVu Sans", false, false, 16 * pt, 80 * pt, 520 * pt, "Turned thirty degrees", M_PI / 6);
  Text(cr, "Arial", false, false, 16 * pt, 420 * pt, 560 * pt, "Helvetica, turned upwards", M_PI / 2);
}

// The document's pages on a cairo surface, as PrintSampleDocument orders them.
void CairoDocument(cairo_surface_t* surface, int pages) {
  cairo_t* cr = cairo_create(surface);
  for (int page = 0; page < pages; ++page) {
    // Without the save and restore, the transformation set by DeviceSpace would pile up from page
    // to page, and pens, fonts and clips would carry over.
    cairo_save(cr);
    DeviceSpace(cr);
    // Pages 5 to 8 repeat the kinds of pages 1 to 4, and so on, as in the GDI job.
    switch (page % 4) {
      case 0:
        SamplePage(cr, page);
        SampleEscapes(cr);
        break;
      case 1: VectorPaintPage(cr); break;
      case 2: PicturePage(cr); break;
      default: TextPage(cr); break;
    }
    cairo_restore(cr);
    cairo_show_page(cr);
  }
  // Only the context is released; the surface stays with the caller, who has to finish it to
  // complete the file.
  cairo_destroy(cr);
}

void BM_SampleThroughCairo(benchmark::State& state) {
  Machine& m = SampleMachine();
  const int pages = int(state.range(0));
  // Each job size writes to this same file, so its length is read before the next size runs.
  const std::string file = (m.root.empty() ? std::string("/tmp") : m.root) + "/output/cairo-sample.ps";
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    // The size is in points: 612 by 792 is 8.5 by 11 inches.
    cairo_surface_t* ps = cairo_ps_surface_create(file.c_str(), 612, 792);
    CairoDocument(ps, pages);
    // Finishing writes out what is still held back, so it belongs in the timed part and has to
    // come before the file size is read.
    cairo_surface_finish(ps);
    cairo_surface_destroy(ps);
  }
  Run run{Seconds(start) / double(state.iterations()), double(fs::file_size(file))};
  g_cairo[pages] = run;
  state.counters["ms_per_job"] = run.seconds * 1000;
  state.counters["bytes"] = run.bytes;
  // The count check comes first because indexing a map with a missing key would insert a zero
  // entry. A ratio above 1 means GDI took longer or wrote more.
  if (g_gdi.count(pages)) {
    state.counters["gdi_time_ratio"] = g_gdi[pages].seconds / run.seconds;
    state.counters["gdi_bytes_ratio"] = g_gdi[pages].bytes / run.bytes;
  }
  int smaller = 0;
  if (const Run* before = Smaller(g_cairo, pages, &smaller)) {
    const double added = pages - smaller;
    const double ms = (run.seconds - before->seconds) * 1000 / added, bytes = (run.bytes - before->bytes) / added;
    state.counters["ms_per_added_page"] = ms;
    state.counters["bytes_per_added_page"] = bytes;
    // Timing noise can make the larger job look no slower than the smaller one; a difference of
    // zero or less gives no meaningful ratio, so both are left out. If GDI adds 30000 bytes a page
    // and cairo 20000, the ratio is 1.5.
    if (g_gdi.count(pages) && g_gdi.count(smaller) && bytes > 0 && ms > 0) {
      const Run &gdi = g_gdi[pages], &gdiBefore = g_gdi[smaller];
      state.counters["gdi_bytes_per_added_page_ratio"] = (gdi.bytes - gdiBefore.bytes) / added / bytes;
      state.counters["gdi_ms_per_added_page_ratio"] = (gdi.seconds - gdiBefore.seconds) * 1000 / added / ms;
    }
  }
}

// Ghostscript's ps2write making PostScript of the same pages from cairo's PDF: the
// time of the conversion alone (the PDF is made before the clock starts).
void BM_SamplePdfThroughPs2write(benchmark::State& state) {
  Machine& m = SampleMachine();
  const int pages = int(state.range(0));
  const std::string folder = (m.root.empty() ? std::string("/tmp") : m.root) + "/output";
  const std::string pdf = folder + "/cairo-sample.pdf", ps = folder + "/ps2write-sample.ps";
  cairo_surface_t* surface = cairo_pdf_surface_create(pdf.c_str(), 612, 792);
  CairoDocument(surface, pages);
  cairo_surface_finish(surface);
  cairo_surface_destroy(surface);
  // The single quotes keep the shell from splitting a path that contains spaces.
  const std::string command = "gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=ps2write -o '" + ps + "' '" + pdf + "'";
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("ps2write failed");
      return;
    }
    // Adds up the gs runs alone, including the start of the process each time.
    seconds += Seconds(start);
  }
  seconds /= double(state.iterations());
  state.counters["ms_per_job"] = seconds * 1000;
  state.counters["bytes"] = double(fs::file_size(ps));
  if (g_gdi.count(pages)) state.counters["gdi_time_ratio"] = g_gdi[pages].seconds / seconds;
}

}  // namespace

// The GDI runs first, each size before its cairo run, so the ratios can be reported.
BENCHMARK(BM_SampleThroughGdi)->Arg(1)->Arg(10)->Iterations(5)->Unit(benchmark::kMillisecond);
// One iteration, so these figures are single measurements without averaging.
BENCHMARK(BM_SampleThroughGdi)->Arg(100)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SampleThroughCairo)->Arg(1)->Arg(10)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SampleThroughCairo)->Arg(100)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);
// The time ratio here needs the GDI entry for 1000 pages, so this size has to match one registered
// above.
BENCHMARK(BM_SamplePdfThroughPs2write)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);
