// The pieces of the end-of-page printing that tests look at one by one.
#pragma once

#include <algorithm>

#include "Watermark.h"

// The physical page and the printing offset, in device pixels.
struct WatermarkPageGeometry {
  int width;
  int height;
  int offsetX;
  int offsetY;
};

// The begin escape's fields for a block and an item.
WatermarkModeEscape WatermarkBeginEscape(const WatermarkDevmodeBlock& block, const WatermarkItem& item);
// Where ExtTextOutW starts the rotated text (half extent g by h) so that its box's
// centre lies (ox, oy) from the physical page's centre; in printable-area pixels.
POINT WatermarkTextOrigin(const WatermarkPageGeometry& page, int ox, int oy, int g, int h, int angle);
// The escapement of the printing font: angles above 90 degrees are taken as negative.
int FoldFontAngle(int angle);
// The whole end-of-page step; true when text was drawn. With itemOverride the list
// file is not read.
bool PrintWatermarkOnPage(DriverInstance* instance, HDC hdc, const WatermarkItem* itemOverride);
