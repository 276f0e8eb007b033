// Option lists: control types that show an item's options in a list box or a combo box
// and keep the chosen option's position (0 for the first value option) in the item's
// setting. Types 5 (combo box) and 6 (list box) offer the item's options whose
// conditions hold; types 29 (combo box) and 28 (list box) offer the entries of an INI
// file section; types 27 (combo box) and 26 (list box) draw the options with images of a
// bitmap strip (OptionListBitmaps.h). Also the loader of option, help and tooltip texts.
#pragma once

#include <windows.h>

#include "ControlTypes.h"

namespace uicore {

enum : DWORD {
  kTypeOptionCombo = 5,
  kTypeOptionList = 6,
  kTypeIniList = 28,
  kTypeIniCombo = 29,
};

// Entry data: low word the option's position, high word the image index.
inline constexpr DWORD kClientEntryMark = 0x8000;  // on the position while client entries are matched
inline constexpr int kItemTextSlots = 3;
inline constexpr DWORD kItemTextArea = 4096;  // characters per area of the sheet string buffer
inline constexpr int kMaxIniItemChars = 256;

// The text of a string id, loaded into slot 0-2 (valid until the next load into that slot):
// the sheet's override, else the icon module's string (which may refer to the resource
// module's strings by number), else the resource module's. Empty when nothing is found;
// NULL only when the sheet's string buffer cannot be made or the slot is out of range.
LPCWSTR LoadItemText(SheetState* state, HMODULE iconModule, HMODULE resourceModule, DWORD stringId, int slot);

// The list's control of an option-list item and whether it is a combo box.
struct OptionListKind {
  bool fCombo;
  bool fIni;
  bool fBitmap;  // owner-drawn with images; the first option is the strip description
};
OptionListKind OptionListKindOf(DWORD typeId);

// Fills the control from the options (or the INI section) and selects the setting's entry;
// 1 when entries were inserted or deleted or the selection was set.
int OptionListFill(HWND hwndPage, const ItemRecord* item, SheetState* state);
void OptionListUpdate(HWND hwndPage, const ItemRecord* item, SheetState* state);
// A selection change (code 1) stores the selected entry's position: 1 when the setting changed.
LONG_PTR OptionListSelChange(HWND hwndCtl, const ItemRecord* item, SheetState* state, DWORD code, LONG_PTR defResult);
int OptionListCommand(HWND hwndPage, const ItemRecord* item, SheetState* state, DWORD ctrlId, DWORD code);
BOOL OptionListReset(HWND hwndPage, const ItemRecord* item, SheetState* state, BOOL fQuery);

// Fill the descriptor slots of types 5, 6, 26, 27, 28 and 29.
void FillOptionListTypes(ControlTypeDescriptor* types, size_t count);

}  // namespace uicore
