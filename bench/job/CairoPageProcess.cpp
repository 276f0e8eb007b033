// A program of its own that writes the sample document's first page with cairo's
// PostScript surface and ends: the peer process the whole-process comparison starts
// beside `qzprint --no-render --pages 1`. It links cairo and nothing of the system.
//
//   bench_cairo_page OUTPUT.ps
#include <cairo-ps.h>
#include <cairo.h>

#include <cstdio>

#include "CairoSamplePage.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_cairo_page OUTPUT.ps\n");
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
  cairo_destroy(cr);
  cairo_surface_finish(ps);
  const bool ok = cairo_surface_status(ps) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(ps);
  return ok ? 0 : 1;
}
