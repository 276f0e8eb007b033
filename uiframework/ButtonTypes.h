// Button-like control types: the check box (7) bound to a 32-bit setting, the option texts
// (19, 20 and 24: a static or button whose text names the first option that applies) and
// the owner-drawn button (25: the core's "_OwnerButton" showing the pictures of the first
// option that applies). Types 24 and 25 count their clicks in the setting.
#pragma once

#include <windows.h>

#include "ControlTypes.h"

namespace uicore {

enum : DWORD {
  kTypeCheckBox = 7,
  kTypeOptionText = 19,
  kTypeOptionText2 = 20,
  kTypeClickText = 24,
  kTypeOwnerButton = 25,
};

// Fill the descriptor slots of types 7, 19, 20, 24 and 25.
void FillButtonTypes(ControlTypeDescriptor* types, size_t count);

}  // namespace uicore
