// The pieces of the renderer that tests look at one by one.
#pragma once

#include <algorithm>
#include <cstdlib>

#include "Watermark.h"

// The 8 × 8 dither of a colour for two-colour devices: a monochrome bitmap of 16-bit
// scan lines; set bits show the white background.
void BuildDitherPattern(COLORREF color, BYTE bits[16]);
// The four corners of the turned text box; the first is where the text starts.
void WatermarkCorners(int pageWidth, int pageHeight, int baseResolution, int targetResolution, int x, int y,
                      int hw, int hh, int angle, POINT corners[4]);
