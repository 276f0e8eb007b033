// Numeric fields: control types that bind a 32-bit setting to an edit (the item's control
// id n), a spinner (n + 1) and optionally a standard up-down control (n + 2). Type 9 shows
// the setting itself with the spinner's decimals; types 31 and 33 show the custom paper
// height and width, kept in dots at the model's resolution, in the user's paper units and
// limited by the model's custom-paper range. Types 30 and 32 show that range (height,
// width) as numbers on two static controls.
#pragma once

#include <commctrl.h>
#include <windows.h>

#include "ControlTypes.h"

namespace uicore {

enum : DWORD {
  kTypeNumericField = 9,
  kTypePaperHeightRange = 30,
  kTypePaperHeightField = 31,
  kTypePaperWidthRange = 32,
  kTypePaperWidthField = 33,
};

// The spinner property (an integer atom) that hands the value to show to the display
// routine while an update runs.
inline constexpr WORD kShowValueAtom = 1000;

// Display units: hundredths of an inch when the client's paper-units setting is nonzero,
// else tenths of a millimetre.
LONG ToDisplayUnits(SheetState* state, LONG dots);
LONG FromDisplayUnits(SheetState* state, LONG value);
// Clamps to the custom-paper minimum and maximum width (or height). With fFromDisplay the
// value comes in display units and the result is in dots; otherwise the value is in dots
// and the result in display units.
LONG ClampPaperDimension(SheetState* state, LONG value, BOOL fFromDisplay, BOOL fWidth);

void NumericFieldUpdate(HWND hwndPage, const ItemRecord* item, SheetState* state, BOOL fScaled, BOOL fWidth);
void NumericFieldShow(HWND edit, const ItemRecord* item, SheetState* state, BOOL fScaled, BOOL fWidth);
int NumericFieldCommand(HWND hwndPage, const ItemRecord* item, SheetState* state, DWORD ctrlId, DWORD code,
                        BOOL fScaled, BOOL fWidth);
LONG_PTR NumericFieldApplyText(HWND edit, const ItemRecord* item, SheetState* state, DWORD code, BOOL fScaled,
                               BOOL fWidth, LONG_PTR defResult);
int NumericFieldNotify(HWND hwndPage, const ItemRecord* item, SheetState* state, NMHDR* header, BOOL fScaled,
                       BOOL fWidth);
LONG_PTR NumericFieldDelta(HWND hwndCtl, const ItemRecord* item, SheetState* state, const NMUPDOWN* delta,
                           BOOL fScaled, BOOL fWidth, LONG_PTR defResult);
void PaperRangeUpdate(HWND hwndPage, const ItemRecord* item, SheetState* state, BOOL fWidth);

// Fill the descriptor slots of types 9, 30, 31, 32 and 33.
void FillNumericFieldTypes(ControlTypeDescriptor* types, size_t count);

}  // namespace uicore
