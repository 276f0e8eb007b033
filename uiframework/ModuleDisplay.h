// Control types that show the driver rather than a setting: 41 and 42 list the driver's
// modules with their roles and product versions (a list box, a combo box), 43 shows the
// printer's display name and 44 the About caption, in a text control or as the page's
// own caption.
#pragma once

#include <windows.h>

#include "ControlTypes.h"

namespace uicore {

inline constexpr DWORD kTypeModuleList = 41;
inline constexpr DWORD kTypeModuleCombo = 42;
inline constexpr DWORD kTypePrinterName = 43;
inline constexpr DWORD kTypeAboutCaption = 44;
inline constexpr DWORD kNoControlId = 0xFFFFFFFF;

// Fills the descriptor slots of types 41 to 44.
void FillModuleDisplayTypes(ControlTypeDescriptor* types, size_t count);

}  // namespace uicore
