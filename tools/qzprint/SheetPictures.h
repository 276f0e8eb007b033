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
  // A check box's 0/1, a list's selected text, an edit's text, a bar's position; then
  // "(hidden)" or "(disabled)", and "(text cut)" when the text does not fit the control.
  std::string value;
  std::string held;  // the value as the control holds it, without those marks
  std::vector<std::string> choices;  // every entry of a list (a combo box, a list box)
};
struct SheetPageState {
  std::string title;
  std::string picture;  // the PNG's path
  std::vector<SheetControlState> controls;
};

enum class SheetKind { Preferences, Properties };

// Changes a person makes on the sheet, as the listing names the controls: "id=value"
// lines, each under the "[title]" of its page or of a dialog the sheet opens (a line
// before any title goes to the first page that has the control). The value is a
// check box's or radio button's 0 or 1, a list's item text, an edit's text, a bar's
// position, or "click" for a push button. A dialog the sheet opens ends with OK when
// the changes name it.
struct SheetChange {
  std::string section;  // the page or dialog title; empty: any page
  int id = 0;
  std::string value;
  int line = 0;
};
// Reads the changes of a file's text: "id=value" lines, "[title]" lines (a title alone
// on its line), blank lines and "#" comments; false with *error naming the bad line.
bool ParseSheetChanges(const std::string& text, std::vector<SheetChange>* changes, std::string* error);

// The files a sheet's run writes in its folder that are known before the sheet opens:
// its listing first, the folder's mark (.qz-made), the DEVMODE a file of changes makes
// Printing Preferences hand back, and the pictures of the pages and dialogs the changes
// name. The pictures of the other
// pages are known once it opens (their tabs' titles).
std::vector<std::string> SheetFilesBeforehand(SheetKind kind, const std::vector<SheetChange>* changes);
// Why the sheet may not write the files `names` in the folder `folder`: the first of
// them that is there and that the system did not make (its mark does not enter it).
// Empty when it may write them all, or the folder is not there yet.
std::string SheetFilesRefusal(const std::string& folder, const std::vector<std::string>& names);
// The same for the pictures of the sheet's pages, for a run that writes something
// before the sheet opens to be drawn (a preview, the watermark list): when the folder
// holds a picture the system did not make, the sheet is opened (and cancelled) to learn
// its tabs' titles, and the pictures of those names are judged. Empty when it may write them all (or the sheet could not be opened: that is
// said when it is opened to be drawn).
std::string SheetPicturesRefusal(const std::u16string& printer, SheetKind kind, const std::string& folder);

// `input`: a DEVMODE the sheet starts from (Printing Preferences only; NULL: the
// printer's). The pages in tab order; empty with `error` set when the sheet could not
// be opened or a picture could not be written.
std::vector<SheetPageState> WriteSheetPictures(const std::u16string& printer, SheetKind kind,
                                               const std::string& folder, const DEVMODEW* input, std::string* error);
// The same with the changes of a file (`changes`; nullptr: none, as above): they are
// made first (the pictures show the sheet after them) and the sheet ends with OK, even
// when the file holds no change. Printing Preferences hand back the DEVMODE, which is
// written to `devmodeOut` (when given) and to FOLDER/preferences.devmode; Printer
// Properties store the settings with the printer. A change that names no control, or a
// value a control cannot take, fails the whole run with `error` and the sheet is cancelled.
// The pages of Printing Preferences that took changes are drawn and listed from the
// DEVMODE handed back (the sheet opened again with it, then cancelled): what a rule of
// the model changed on OK shows as the DEVMODE holds it, and `notes` (when given) says
// each change it did not keep.
std::vector<SheetPageState> WriteSheetPictures(const std::u16string& printer, SheetKind kind,
                                               const std::string& folder, const DEVMODEW* input,
                                               const std::vector<SheetChange>* changes,
                                               std::vector<BYTE>* devmodeOut, std::string* error,
                                               std::vector<std::string>* notes = nullptr);

// The changes made on Printing Preferences started from `input` (a whole DEVMODE; empty:
// the printer's), as WriteSheetPictures makes them, with nothing drawn or written: the
// sheet ends with OK and the DEVMODE it hands back is *devmode. False with *error, as
// WriteSheetPictures fails.
bool ChooseOnSheet(const std::u16string& printer, const std::vector<BYTE>& input,
                   const std::vector<SheetChange>& changes, std::vector<BYTE>* devmode, std::string* error);

// The listing's text of the pages (what WriteSheetPictures writes beside the pictures).
std::string SheetListing(const std::vector<SheetPageState>& pages);

// The titles of a property sheet's tabs, in order, as the tabs show them.
std::vector<std::u16string> TabTitles(HWND sheet);

// The state of a page's controls as the listing gives it.
std::vector<SheetControlState> PageControlStates(HWND page);

}  // namespace qz
