// The sample document's page of vector paint: lines of several widths, joins, caps
// and dash styles, curves, shapes filled by both rules, hatched and pattern brushes
// and clipped drawing, all drawn with GDI calls on the printer DC.
#pragma once

#include <wingdi.h>

namespace qz {

// Draws the page on the DC (in its device units); answers how many drawing calls failed.
int DrawVectorPaintPage(HDC dc);

}  // namespace qz
