// Scroll-bar and trackbar control types: a bar bound to the 32-bit setting at the item's
// location. Types 11 (scroll bar) and 39 (trackbar) move only the bar; types 22 and 40
// also show the value in a text control and hide and disable up to three further
// controls with the bar. The bar's range, step and companions come from its template
// text, a list of decimal numbers ("10,400,10,5010,0,0,0,0,37").
#pragma once

#include <windows.h>

#include <string>

#include "ControlTypes.h"

namespace uicore {

enum : DWORD {
  kTypeScrollBar = 11,
  kTypeScrollBarText = 22,
  kTypeTrackbar = 39,
  kTypeTrackbarText = 40,
};

inline constexpr WCHAR kScrollParamsProp[] = u"DSS";
inline constexpr int kScrollParamCount = 10;
inline constexpr int kScrollParamTextChars = 79;  // read from the template text at most

// The numbers of the template text in their order; what they mean depends on the type.
struct ScrollBarParams {
  LONG values[kScrollParamCount];
};
static_assert(sizeof(ScrollBarParams) == 40);

// The numbers of a text: comma-separated, each with an optional leading sign, other
// characters skipped, ended by a semicolon or the end; missing numbers are 0.
void ParseScrollBarParams(LPCWSTR text, ScrollBarParams* params);

// What the numbers say for a type.
struct ScrollLayout {
  LONG nMin, nMax, nPage;
  LONG nTickFrequency;  // trackbars only
  LONG ids[4];          // the value-text control first; 0: none
  LONG nDecimals;
  WCHAR chSuffix;
};
ScrollLayout ScrollLayoutOf(DWORD typeId, const ScrollBarParams& params);

// The value text: the value with its decimals and the user's decimal separator, then the
// suffix character.
std::u16string FormatScrollValue(LONG value, LONG decimals, WCHAR suffix);

// Fill the descriptor slots of types 11, 22, 39 and 40.
void FillScrollTypes(ControlTypeDescriptor* types, size_t count);

}  // namespace uicore
