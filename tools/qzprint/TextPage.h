// The sample document's page of text: a TrueType face the driver downloads in
// several sizes, bold and italic, a line with explicit spacing, a face the printer's
// own font stands in for, characters that need other encodings, underline and
// strike-out, an opaque background and turned text, all drawn with GDI calls on the
// printer DC.
#pragma once

#include <wingdi.h>

#include <string>

namespace qz {

// The page asks for Arial, as documents do, and the system answers it with Liberation
// Sans (of Arial's widths) in every style, under Arial's name: the model's substitution
// table sends it to the printer's Helvetica family. The sample writes no face of its
// own into the machine's Fonts folder, so a job prints the same fonts whatever was
// printed before. An earlier sample left a copy of Liberation Sans's regular alone
// there as "Arial", a partial family that made later jobs simulate Arial's bold
// instead of taking Helvetica-Bold: a file of exactly that copy's bytes is taken away
// (any other file there, the user's own Arial, is left as it is).
void ForgetSampleFaces();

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
