// Text fields bound to a wide string in the settings block: type 8 (an edit) and type 10
// (an edit n with a browse button n + 1 that opens the Open or Save dialog). Also the
// file-dialog hook the core lends the UI DLL for its own file dialogs (function-table
// slot 14), which keeps the default extension in step with the chosen file type.
#pragma once

#include <commdlg.h>
#include <windows.h>

#include <string>

#include "ControlTypes.h"

namespace uicore {

enum : DWORD {
  kTypeTextField = 8,
  kTypeFileField = 10,
};

inline constexpr DWORD kFileFieldOptions = 4;  // capacity, dialog, default extension, filter
inline constexpr int kMaxPathChars = 260;
inline constexpr int kBrowseStartChars = 256;  // of the edit's text put into the dialog
inline constexpr int kHiddenFieldLimit = 259;
inline constexpr DWORD kBrowseFlags = OFN_PATHMUSTEXIST | OFN_SHOWHELP | OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT;
static_assert(kBrowseFlags == 0x816);
inline constexpr WCHAR kFileDialogProp[] = u"QZ4JOFN";
inline constexpr int kFileTypeComboId = 1136;

// The characters a text field holds with its terminating zero: from the first option's
// leading number, else from the item's size; never more than the settings block holds
// from the item's location on (0 without a location).
DWORD TextFieldCapacity(SheetState* state, const ItemRecord* item);

// Every occurrence of the text's last character becomes a zero: "Text|*.txt|" becomes the
// list "Text", "*.txt" ended by two zeros.
void SplitFilterText(std::u16string* text);

// The help context of the file dialog that is open (0 when none): the page answers the
// common dialogs' help message with it.
DWORD CommonDialogHelpContext();

// Opens the Open or Save dialog of a file field for the edit's text; TRUE when the user
// chose a file, which is then the edit's text.
BOOL BrowseForFile(HWND hwndPage, HWND edit, const ItemRecord* item, SheetState* state);

// Function-table slot 14, an OPENFILENAMEW hook procedure.
UINT_PTR CALLBACK FileDialogHookProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Fill the descriptor slots of types 8 and 10.
void FillTextFieldTypes(ControlTypeDescriptor* types, size_t count);

}  // namespace uicore
