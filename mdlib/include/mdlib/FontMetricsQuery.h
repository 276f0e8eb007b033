// The metrics check of device-font matching: when the core would draw a TrueType face
// with a printer font, it asks the driver instance's event hook whether the printer
// font can stand in for the face. Event 41 asked at PDEV creation (with the PDEV's
// settings as its frame) says whether the instance makes the check at all; asked with
// a FontMetricsQuery as frame and the frame's size as the hook's last argument, it
// scores one pair.
#pragma once

#include <windows.h>

inline constexpr LONG kEventFontMetrics = 41;

// The characters whose widths a summary may carry: the printable ASCII ones, 0x20 to
// 0x7E.
inline constexpr int kSummaryWidthCount = 0x7F - 0x20;
// What a summary says of its per-character widths.
enum : BYTE {
  kSummaryNoWidths = 0,        // none given: the average width alone is compared
  kSummaryWidths = 1,          // alWidths holds them
  kSummaryWidthsUnreadable = 2 // the face's widths could not be read (or it lacks a character)
};

// What matching compares of one face, from its IFIMETRICS.
struct FontMetricsSummary {
  LONG lAverageWidth;    // average character width at 48 points, in pixels at the font's resolution
  LONG lItalicAngle;     // tenths of a degree
  USHORT usWeight;
  BYTE jCharSet;
  BYTE jPitchAndFamily;
  BYTE ajPanose[4];      // family kind, serif style, weight, proportion
  FLONG flInfo;
  BYTE jWidths;          // kSummaryNoWidths, kSummaryWidths or kSummaryWidthsUnreadable
  LONG alWidths[kSummaryWidthCount];  // with kSummaryWidths: each character's advance, ten-thousandths of the em
};

struct FontMetricsQuery {
  FontMetricsSummary trueType;
  FontMetricsSummary device;
  LONG lAnswer;  // the hook's score for the pair: at least 2 accepts it, a negative one refuses it
};
