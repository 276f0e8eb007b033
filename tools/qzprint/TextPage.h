// The sample document's page of text: a TrueType face the driver downloads in
// several sizes, bold and italic, a line with explicit spacing, a face the printer's
// own font stands in for, characters that need other encodings, underline and
// strike-out, an opaque background and turned text, all drawn with GDI calls on the
// printer DC.
#pragma once

#include <wingdi.h>

#include <string>

namespace qz {

// The stand-in machine has no Arial: the sample gives its Fonts folder one (Liberation
// Sans, of Arial's widths, under that family name), so that the document asks for the
// face the model's substitution table names, as documents do. FALSE when no Liberation
// Sans is found.
bool ProvideSampleFaces();

// Draws the page on the DC; answers how many drawing calls failed.
int DrawTextPage(HDC dc);

// The lines the page draws, for checks of what the printer renders: the text, the
// face asked for, the size in points and the baseline's start in points from the
// device origin (the printable area's top-left corner).
struct TextPageLine {
  std::u16string text;
  std::u16string face;
  int points;
  int x, y;
};
const TextPageLine* TextPageLines(size_t* count);

}  // namespace qz
