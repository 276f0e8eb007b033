// Pictures and a listing of the printer's property sheets, taken from the real sheet:
// Printing Preferences opened as an application opens it (DocumentPropertiesW with
// DM_IN_PROMPT), or Printer Properties (PrinterProperties). Every page is shown in turn
// and drawn to a PNG named by its title; a text listing beside the pictures gives each
// page's controls with their current values; the sheet then ends with Cancel, so
// nothing is changed.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace qz {

struct SheetControlState {
  int id = 0;
  std::string className;
  std::string text;
  std::string value;  // a check box's 0/1, a list's selected text, an edit's text, a bar's position
};
struct SheetPageState {
  std::string title;
  std::string picture;  // the PNG's path
  std::vector<SheetControlState> controls;
};

enum class SheetKind { Preferences, Properties };

// `input`: a DEVMODE the sheet starts from (Printing Preferences only; NULL: the
// printer's). The pages in tab order; empty with `error` set when the sheet could not
// be opened or a picture could not be written.
std::vector<SheetPageState> WriteSheetPictures(const std::u16string& printer, SheetKind kind,
                                               const std::string& folder, const DEVMODEW* input, std::string* error);

// The listing's text of the pages (what WriteSheetPictures writes beside the pictures).
std::string SheetListing(const std::vector<SheetPageState>& pages);

// The titles of a property sheet's tabs, in order, as the tabs show them.
std::vector<std::u16string> TabTitles(HWND sheet);

// The state of a page's controls as the listing gives it.
std::vector<SheetControlState> PageControlStates(HWND page);

}  // namespace qz
