// A property sheet walked as a person walks it, with no screen: opened through the
// printer's DocumentPropertiesW (Printing Preferences, with DM_IN_PROMPT) or
// PrinterProperties, the changes made control by control, the dialogs they open
// answered, ended with OK or Cancel. Every job's options are chosen here
// (ChooseOnSheet); the sheet's pictures (SheetPictures.cpp) are taken on the same walk.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "SheetPictures.h"

namespace qz {
namespace sheet {

// What a sheet's controls show, as the walk and the listing read them.
std::u16string WindowText(HWND hwnd);
std::u16string ClassOf(HWND hwnd);
bool SameClass(const std::u16string& a, const char16_t* b);
// Whether a button's style makes it hold a check: a check box or a radio button.
bool HoldsACheck(LONG style);
std::string ListText(HWND hwnd, bool combo);
// The entry of a list that a value names, as the list offers it (found without regard
// to case); the value itself when the list offers none.
std::string OfferedEntry(const std::vector<std::string>& choices, const std::string& value);
// Every entry a list offers, in its order.
std::vector<std::string> ListChoices(HWND hwnd, bool combo);
// Choices as a listing and a refusal name them: each quoted, with commas between.
std::string ChoicesText(const std::vector<std::string>& choices);
// A page title as a file name: its mnemonic marks dropped, characters a file name should
// not hold replaced.
std::string FileNameOf(const std::u16string& title, size_t index);
// A title without its mnemonic marks.
std::u16string Untitled(std::u16string title);
// Whether a control's text is wider (or, wrapped, taller) than the control shows it
// with its font.
bool TextCut(HWND control, const std::u16string& text);

struct Walk {
  std::vector<SheetPageState> pages;
  std::string error;
  bool shown = false;
  const std::vector<SheetChange>* changes = nullptr;
  std::vector<bool> made;  // which changes were made
  std::vector<std::pair<HWND, size_t>> onPages;  // the controls of the pages that changes were made on
  std::vector<size_t> tiesTaken;  // the changes of a paper or its source that changed the other
  std::vector<std::u16string> answered;  // the dialogs the changes answered
  std::string message;  // the texts of the last dialog the changes did not name (a message box)
  bool drawPages = true;  // false: the pages are drawn from the DEVMODE handed back, on a sheet of their own
  std::vector<std::string> files;  // the files the run writes besides the pictures of the pages
  std::vector<std::u16string> titles;  // the sheet's tabs' titles, as it showed them
  // A walk that draws (the sheet's pictures): why a file it writes may not be written
  // (empty when it may), and the picture and listing of a window, a page of the sheet or
  // a dialog it opened, taken. Unset for a walk that draws nothing (the job's choices).
  std::function<std::string(const std::string& file)> refusal;
  std::function<void(HWND framed, HWND controls, const std::u16string& title, size_t index)> picture;
};


// Opens the sheet as a person would, walks it (the changes made, the pages listed and,
// with a picture taker, drawn) and ends it with OK when changes were given, else with
// Cancel. Printing Preferences hand back their DEVMODE in *out, cut to its size and
// checked for settings that cannot print together. False with *error.
bool RunSheet(const std::u16string& printer, SheetKind kind, const DEVMODEW* input, Walk& walk,
              std::vector<BYTE>* out, std::string* error);

// What the changes asked that the DEVMODE handed back does not hold, as the sheet opened
// with it shows its pages, in words.
std::vector<std::string> UnkeptChanges(const std::vector<SheetChange>& changes,
                                       const std::vector<SheetPageState>& pages, const std::vector<BYTE>& devmode);

}  // namespace sheet
}  // namespace qz
