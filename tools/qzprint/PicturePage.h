// The sample document's page of pictures: a photograph-like colour image, a grey and
// a palette image, a one-bit mask drawn transparently, an image scaled and one
// clipped, black, white and brush blits, a mask-and-paint pair and two gradients,
// all drawn with GDI calls on the printer DC.
#pragma once

#include <wingdi.h>

namespace qz {

// Draws the page on the DC (in its device units); answers how many drawing calls failed.
int DrawPicturePage(HDC dc);

// The page's pictures, for drawing the same page another way: colours as 0x00RRGGBB.
namespace picture {
inline constexpr LONG kPhotoWidth = 280, kPhotoHeight = 200;
ULONG Photo(LONG x, LONG y);         // the photograph
ULONG GreyIndex(LONG x, LONG y);     // the 256 x 64 grey ramp: a grey level
ULONG PaletteIndex(LONG x, LONG y);  // the 64 x 32 palette image: an index of
ULONG PaletteColour(int index);      // its 16 colours
bool InRing(LONG x, LONG y, LONG side);  // the ring mask's black pixels
ULONG Checker(LONG x, LONG y);       // the 8 x 8 checker
bool InStar(LONG x, LONG y, LONG side);  // the star of the mask-and-paint pair
inline constexpr ULONG kStarColour = 0xE67814;
}  // namespace picture

}  // namespace qz
