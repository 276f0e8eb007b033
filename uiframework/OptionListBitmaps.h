// The owner-drawn option lists with images: type 26 (list box, possibly multi-column) and
// type 27 (combo box) show each value option's text under or beside a cell of a bitmap strip.
// The item's first option is the strip description, not a value option: its text (from
// the UI DLL's module) holds six decimal numbers, "id,cell width,style,lines,characters;tips":
// the bitmap id in the UI DLL's module, the width of one cell, the style (low nibble the
// layout 0-4, 0x10 a face-coloured background, 0x20 a face-coloured selection field of a
// disabled combo box on the new shell), the lines and characters of the text block, and
// whether each entry of the list box has a tooltip of its own. Each value option's text
// starts with its image index and a comma.
#pragma once

#include <windows.h>

#include "ControlTypes.h"

namespace uicore {

enum : DWORD {
  kTypeBitmapList = 26,
  kTypeBitmapCombo = 27,
};

inline constexpr WCHAR kListBitmapProp[] = u"QZ_UI_BM";
inline constexpr COLORREF kStripTransparentColour = RGB(0, 128, 0);
inline constexpr DWORD kStripFaceBackground = 0x10;
inline constexpr DWORD kStripFaceSelectionField = 0x20;

// Kept in the control's "QZ_UI_BM" property (LocalAlloc), made at the first fill when the
// strip's bitmap loads.
struct ListBitmapInfo {
  LONG cxStrip;
  LONG cyStrip;
  LONG cxCell;
  DWORD dwLayout;      // 0, 1: image above the text; 2-4: beside it (3 left-, 4 right-aligned)
  DWORD dwStyleBits;   // kStripFaceBackground, kStripFaceSelectionField
  DWORD cchTextWidth;  // the text block's width in characters
  DWORD cTextLines;    // the text block's height in lines
  LONG cyLine;         // the tallest option text
  BOOL fEntryTooltips;
  HBITMAP hStrip;
  HBRUSH hBrush;       // of OptionListCtlColor; NULL until asked
  COLORREF crBrush;
};

// The strip description: bitmap id, cell width, style, lines, characters; per-entry tooltips.
struct StripSpec {
  DWORD dwBitmapId;
  LONG cxCell;
  DWORD dwStyle;
  DWORD cLines;
  DWORD cchWidth;
  BOOL fEntryTooltips;
};
StripSpec ParseStripSpec(LPCWSTR text);

inline bool IsBitmapOptionType(DWORD typeId) { return typeId == kTypeBitmapList || typeId == kTypeBitmapCombo; }
// A value option's text split at its image index: the entry text after the first comma.
LPCWSTR SplitImageIndex(LPCWSTR text, WORD* image);

ListBitmapInfo* GetListBitmaps(HWND control);
// First fill of a bitmap list: reads the strip, measures the option texts with the page's font,
// sets the entries' (and the selection field's) height and the list's column width, and
// hangs "QZ_UI_BM" on the control. FALSE when the bitmap does not load.
BOOL SetUpListBitmaps(HWND hwndPage, HWND control, const ItemRecord* item, SheetState* state);
void FreeListBitmaps(HWND control);

// WM_DRAWITEM of a bitmap list: the entry's background, its image and its wrapped text, and
// the focus rectangle. 0 for entry -1 and for a control without "QZ_UI_BM".
LRESULT OptionListDrawItem(HWND hwndPage, const ItemRecord* item, SheetState* state, const DRAWITEMSTRUCT* draw);
// The background brush of a bitmap list for a WM_CTLCOLOR* message; NULL without "QZ_UI_BM".
HBRUSH OptionListCtlColor(HWND hwndPage, const ItemRecord* item, SheetState* state, UINT message);
// The tooltip of a type-26 list: with per-entry tooltips the text of the item's text id plus the
// position of the entry under the mouse (screen coordinates), else of the item's text id.
LPCWSTR BitmapListTooltip(HWND hwndPage, const ItemRecord* item, SheetState* state, const POINT* mouse);

// Fill the bitmap-only descriptor slots of types 26 and 27 (the others are the option list's).
void FillBitmapListSlots(ControlTypeDescriptor* type);

}  // namespace uicore
