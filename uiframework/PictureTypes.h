// Conditional pictures (type 1, a bitmap on the core's "_Image" window) and conditional
// icons (type 2, a static icon control): each option names a bitmap or icon and its
// condition selects it; a first option without a condition is the default. The item may
// keep the chosen option's index (-1 for the default) in its setting.
#pragma once

#include <windows.h>

#include "ControlTypes.h"

namespace uicore {

enum : DWORD {
  kTypeConditionalPicture = 1,
  kTypeConditionalIcon = 2,
};

// On the control: the default option's id (0 without a default option).
inline constexpr WCHAR kDefaultPictureProp[] = u"QZ_NO_DSC";
// Icon ids from here on name the resource module's and the icon module's icons at
// id - kCommonIconOffset, then the common property-sheet library's icon of the id itself.
inline constexpr DWORD kCommonIconFirstId = 64000;
inline constexpr DWORD kCommonIconOffset = 32000;

// The option that applies: its index (-1 for the default) and the id it names (the
// default's id, or 0, when none applies). The index is stored when the item has a location.
struct PictureChoice {
  LONG index;
  DWORD id;
};
PictureChoice ChoosePicture(HWND control, const ItemRecord* item, SheetState* state);

// The icon of an id from the sheet's modules, else (ids from kCommonIconFirstId on) from
// the common property-sheet library; NULL when none has it.
HICON LoadItemIcon(SheetState* state, DWORD id);

// Fill the descriptor slots of types 1 and 2.
void FillPictureTypes(ControlTypeDescriptor* types, size_t count);

}  // namespace uicore
