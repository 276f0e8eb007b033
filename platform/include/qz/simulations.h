// The simulated styles the engine gives a face that lacks them (FO_SIM_ITALIC,
// FO_SIM_BOLD in a FONTOBJ): how far it slants and emboldens the outlines it hands
// out. A form that carries the face's own outlines instead (the driver's Type 42 fonts)
// applies the same amounts, so a simulated style prints alike in every form.
#pragma once

namespace qz {

// The slant of a simulated italic: x grows by this share of y in the glyph's own
// axes, about 12 degrees.
constexpr double kSimulatedItalicShear = 0x366A / 65536.0;

// The emboldening of a simulated bold: outlines grow along the baseline by the em
// over this divisor (one pixel at least), and so do their advances.
constexpr int kSimulatedBoldEmDivisor = 24;

}  // namespace qz
