// The sample document's page of pictures: a photograph-like colour image, a grey and
// a palette image, a one-bit mask drawn transparently, an image scaled and one
// clipped, black, white and brush blits, a mask-and-paint pair and two gradients,
// all drawn with GDI calls on the printer DC.
#pragma once

#include <wingdi.h>

namespace qz {

// Draws the page on the DC (in its device units); answers how many drawing calls failed.
int DrawPicturePage(HDC dc);

}  // namespace qz
