// Value texts and radio groups. Types 0 and 3 make a static control show the text of the
// first of the item's options whose condition holds (a summary of the current settings,
// say). Type 4 binds the radio buttons n .. n + count - 1 (n the item's control id, count
// its option count) to one 32-bit setting holding the index of the checked button; option
// j's condition enables button j.
#pragma once

#include <windows.h>

#include "ControlTypes.h"

namespace uicore {

enum : DWORD {
  kTypeValueText = 0,
  kTypeValueTextAlt = 3,
  kTypeRadioGroup = 4,
};

// On a value-text static that had no text of its own when the page was set up and has not
// shown an option text since (value 1).
inline constexpr WCHAR kNoDefaultTextProp[] = u"QZ_NO_DF";
// The disabled value of a radio group that checks no button.
inline constexpr LONG kCheckNoButton = -2;

// fFirst: resolves the caption and marks a static left without text; otherwise the item's
// conditions and the text of the first option that holds.
void ValueTextShow(HWND hwndPage, const ItemRecord* item, SheetState* state, BOOL fFirst);
// The same as a later show, for items with conditions or options only.
void ValueTextUpdate(HWND hwndPage, const ItemRecord* item, SheetState* state);
void ValueTextDestroy(HWND hwndPage, const ItemRecord* item, SheetState* state);

// Checks button idCheck of the group firstId..lastId (0: none); focus on one of the group's
// buttons moves to the checked one.
void CheckGroupButton(HWND hwndPage, DWORD firstId, DWORD lastId, DWORD idCheck);
void RadioGroupUpdate(HWND hwndPage, const ItemRecord* item, SheetState* state);
int RadioGroupCommand(HWND hwndPage, const ItemRecord* item, SheetState* state, DWORD ctrlId, DWORD code);
// A BN_CLICKED of a button stores its index: 1 when the setting changed, else defResult.
LONG_PTR RadioGroupClick(HWND hwndPage, const ItemRecord* item, SheetState* state, DWORD code, DWORD ctrlId,
                         LONG_PTR defResult);

// Fill the descriptor slots of types 0, 3 and 4.
void FillValueTextTypes(ControlTypeDescriptor* types, size_t count);

}  // namespace uicore
