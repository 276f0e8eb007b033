// The page-overlay manager's dialogs of the model's extra item table: the "Overlays"
// dialog (its condition never holds in this model, so the manager cannot be reached)
// and the delete-all confirmation, which opens once after each change of the session
// counter MacroDeleteAllButton. They open the model's list of conditional dialogs.
#pragma once

#include "mdlib/SheetTables.h"

namespace qlambra340 {

inline constexpr DWORD kOverlayManagerItemCount = 14;
inline constexpr DWORD kDeleteAllItemCount = 3;
extern const ConditionScript kOverlayManagerCondition[];
extern const ConditionScript kDeleteAllCondition[];
extern const ItemRecord kOverlayManagerItems[kOverlayManagerItemCount];
extern const ItemRecord kDeleteAllItems[kDeleteAllItemCount];

// Every conditional dialog of the model: 0 the overlay manager (template 2500), 1 the
// delete-all dialog (template 6500), then the PostScript settings (7500), the advanced
// dialog (5500), the printer options (3500), the kept settings (1500) and the PostScript
// options (4500).
inline constexpr DWORD kExtraDialogCount = 7;
extern const ConditionalDialog kExtraDialogs[kExtraDialogCount];
inline constexpr DWORD kOverlayDialogCount = 2;
inline constexpr const ConditionalDialog* kOverlayDialogs = kExtraDialogs;

}  // namespace qlambra340
