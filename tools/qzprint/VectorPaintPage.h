// The sample document's page of vector paint: lines of several widths, joins, caps
// and dash styles, curves, shapes filled by both rules, hatched and pattern brushes
// and a clipped region, drawn through the driver's paint entries.
#pragma once

#include <qz/engine.h>

namespace qz {

// Draws the page on the surface (size in device pixels, dpi the device's
// resolution); answers how many drawing calls the driver refused.
int DrawVectorPaintPage(const engine::PrinterDriver& driver, SURFOBJ* so, const SIZEL& size, LONG dpi);

}  // namespace qz
