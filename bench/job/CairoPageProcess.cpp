// A program of its own that writes with cairo's PostScript surface what a qzprint job
// writes, and ends: the peer process the whole-process comparisons start beside
// qzprint. It links cairo and nothing of the system.
//
//   bench_cairo_page OUTPUT.ps
//       the sample document's first page (beside `qzprint --no-render --pages 1`);
//   bench_cairo_page OUTPUT.ps PAGES nup4|booklet
//       the finishing sample's PAGES marked pages (each page filled in its mark's grey,
//       its number in bold in a white box at its top-left corner), laid out four on a
//       side row by row, or as a booklet (two pages a side on the sheet turned, in the
//       folded order, blank pages to a multiple of four), beside `qzprint --no-render
//       --pages PAGES --nup 4` or `--booklet`.
#include <cairo-ps.h>
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "CairoSamplePage.h"

namespace {

// Page k (from 1) of the finishing sample in a cell `w` x `h` points at the origin.
void MarkedPage(cairo_t* cr, int k, double w, double h) {
  const double grey = (20 + 9 * ((k - 1) % 24)) / 255.0;
  cairo_set_source_rgb(cr, grey, grey, grey);
  cairo_rectangle(cr, 0, 0, w, h);
  cairo_fill(cr);
  const double size = std::min(w, h) / 10, at = size / 3;
  const std::string number = std::to_string(k);
  cairo_select_font_face(cr, "Helvetica", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, size);
  cairo_text_extents_t extents;
  cairo_text_extents(cr, number.c_str(), &extents);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_rectangle(cr, at, at, extents.x_advance + size / 2, size * 5 / 4);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_move_to(cr, at + size / 4, at + size / 8 + size * 0.9);
  cairo_show_text(cr, number.c_str());
}

// The sides of the layout: each a list of (page, cell), cells numbered row by row.
std::vector<std::vector<std::pair<int, int>>> Sides(int pages, bool booklet) {
  std::vector<std::vector<std::pair<int, int>>> sides;
  if (!booklet) {
    for (int first = 1; first <= pages; first += 4) {
      sides.emplace_back();
      for (int cell = 0; cell < 4 && first + cell <= pages; ++cell) sides.back().emplace_back(first + cell, cell);
    }
    return sides;
  }
  const int padded = (pages + 3) / 4 * 4;
  for (int sheet = 0; sheet < padded / 4; ++sheet) {
    const int pairs[2][2] = {{padded - 2 * sheet, 1 + 2 * sheet}, {2 + 2 * sheet, padded - 1 - 2 * sheet}};
    for (const auto& pair : pairs) {
      sides.emplace_back();
      for (int cell = 0; cell < 2; ++cell)
        if (pair[cell] <= pages) sides.back().emplace_back(pair[cell], cell);
    }
  }
  return sides;
}

// Ends the drawing and writes the file out: whether it was written whole.
bool Finish(cairo_t* cr, cairo_surface_t* ps) {
  cairo_destroy(cr);
  cairo_surface_finish(ps);
  const bool ok = cairo_surface_status(ps) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(ps);
  return ok;
}

bool Finishing(const char* file, int pages, bool booklet) {
  const double W = 612, H = 792;
  cairo_surface_t* ps = cairo_ps_surface_create(file, W, H);
  cairo_t* cr = cairo_create(ps);
  for (const auto& side : Sides(pages, booklet)) {
    for (const auto& [page, cell] : side) {
      cairo_save(cr);
      if (booklet) {
        // The sheet turned: two pages side by side along its long edge.
        const double scale = std::min((H / 2) / W, W / H);
        cairo_translate(cr, W, 0);
        cairo_rotate(cr, M_PI / 2);
        cairo_translate(cr, cell * H / 2 + (H / 2 - W * scale) / 2, (W - H * scale) / 2);
        cairo_scale(cr, scale, scale);
      } else {
        cairo_translate(cr, (cell % 2) * W / 2, (cell / 2) * H / 2);
        cairo_scale(cr, 0.5, 0.5);
      }
      cairo_rectangle(cr, 0, 0, W, H);
      cairo_clip(cr);
      MarkedPage(cr, page, W, H);
      cairo_restore(cr);
    }
    cairo_show_page(cr);
  }
  return Finish(cr, ps);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4) {
    const int pages = std::atoi(argv[2]);
    const bool booklet = std::strcmp(argv[3], "booklet") == 0;
    if (pages < 1 || (!booklet && std::strcmp(argv[3], "nup4") != 0)) {
      std::fprintf(stderr, "usage: bench_cairo_page OUTPUT.ps [PAGES nup4|booklet]\n");
      return 2;
    }
    return Finishing(argv[1], pages, booklet) ? 0 : 1;
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_cairo_page OUTPUT.ps [PAGES nup4|booklet]\n");
    return 2;
  }
  cairo_surface_t* ps = cairo_ps_surface_create(argv[1], 612, 792);
  cairo_t* cr = cairo_create(ps);
  cairo_save(cr);
  bench::DeviceSpace(cr);
  bench::SamplePage(cr, 0);
  bench::SampleEscapes(cr);
  cairo_restore(cr);
  cairo_show_page(cr);
  return Finish(cr, ps) ? 0 : 1;
}
