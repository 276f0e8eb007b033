// The TrueType font substitution table kept with the printer, its built-in default,
// and the dialog and page lists that edit it.
#pragma once

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "JobControls.h"
#include "mdlib/ControlEvent.h"

// {size value name, data value name} of tables in the printer data; only the first
// (the font substitution table) is read and written here.
struct PrinterTableName {
  const WCHAR* sizeName;
  const WCHAR* dataName;
};
extern const PrinterTableName PrinterTableNames[3];

struct SubstitutionPair {
  const WCHAR* face;
  const WCHAR* deviceFont;
};
// Used when the printer has no table, and by the default buttons.
extern const SubstitutionPair kBuiltInSubstitutionTable[17];

// {TrueType face, device font}.
using SubstitutionEntry = std::pair<std::u16string, std::u16string>;

// The pairs of a stored table (a wide multi-string ended by an empty string); a face
// without its device font is dropped.
std::vector<SubstitutionEntry> ParseSubstitutionTable(const BYTE* data, size_t bytes);
// The printer's table; false (silently) when it has none or it cannot be read.
bool ReadPrinterTable(const std::u16string& printerName, std::vector<SubstitutionEntry>* table);
// Stores the table; an empty table is not written. False when nothing was stored.
bool WritePrinterTable(const std::u16string& printerName, const std::vector<SubstitutionEntry>& table);

// Fills the two lists: the installed TrueType faces with their device fonts from the
// stored table (fUseStored) or the built-in one.
void InitFontSubstitutionLists(HWND trueType, HWND device, InstanceSettingsPair* context, BOOL fUseStored);
void SyncSubstitutionSelection(HWND dialog, HWND trueType, HWND device, BOOL fFromDevice);
// IDOK stores the table the lists show; with a dialog, the dialog ends.
void EndFontSubstitution(HWND dialog, HWND trueType, HWND device, int command, InstanceSettingsPair* context);

// The handlers of the button that opens the dialog (1002), the default button (18) and
// the two lists on a page (33, 34); FontSubstitutionCommand picks by the event id.
LONG OpenFontSubstitutionDialog(ControlEvent* event, InstanceSettingsPair* pair);
LONG DefaultSubstitutionEvent(ControlEvent* event, InstanceSettingsPair* pair);
LONG TrueTypeListEvent(ControlEvent* event, InstanceSettingsPair* pair);
LONG DeviceFontListEvent(ControlEvent* event, InstanceSettingsPair* pair);
LONG FontSubstitutionCommand(ControlEvent* event, InstanceSettingsPair* pair);
