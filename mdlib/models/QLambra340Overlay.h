// The page-overlay manager's dialogs of the model's extra item table: the "Overlays"
// dialog (its condition never holds in this model, so the manager cannot be reached)
// and the delete-all confirmation, which opens once after each change of the session
// counter MacroDeleteAllButton.
#pragma once

#include "mdlib/SheetTables.h"

namespace qlambra340 {

inline constexpr DWORD kOverlayDialogCount = 2;
// 0 the overlay manager (template 2500), 1 the delete-all dialog (template 6500).
extern const ConditionalDialog kOverlayDialogs[kOverlayDialogCount];

}  // namespace qlambra340
