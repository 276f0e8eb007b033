// The pieces of the renderer that tests look at one by one.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Watermark.h"

// The 8 × 8 dither of a colour for two-colour devices: a monochrome bitmap of 16-bit
// scan lines; set bits show the white background.
void BuildDitherPattern(COLORREF color, BYTE bits[16]);
// The four corners of the turned text box; the first is where the text starts.
void WatermarkCorners(int pageWidth, int pageHeight, int baseResolution, int targetResolution, int x, int y,
                      int hw, int hh, int angle, POINT corners[4]);

// The steps of laying out the watermark's text that stand on their own.
namespace watermark_text {
// The typed text's characters (a surrogate pair is one).
std::u32string Characters(std::u16string_view typed);
// Whether the character is one of Hangul's conjoining jamo (the old ones too), which
// the face that holds them builds into syllable blocks.
bool IsConjoiningJamo(char32_t c);
// Whether the text holds a letter that its face shapes: a mark, a letter that joins
// its neighbours, a letter of a script whose letters change form or place beside
// each other. Only such a text opens the shaping library.
bool NeedsShaping(std::u32string_view text);
// The text composed canonically (Unicode's normalization form C): a letter typed with
// its marks becomes the one letter Unicode has for them, where it has one.
std::u32string Composed(std::u32string_view text);
}  // namespace watermark_text
