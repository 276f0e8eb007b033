/*
 * Draws the entries of image option lists and combo boxes. SetUpListBitmaps turns the strip
 * description into a ListBitmapInfo block and hangs it on the control as a window property.
 * Painting, background brushes and per-entry tooltips then read their geometry from that block, so
 * until it exists drawing and colouring answer 0 or NULL. FillBitmapListSlots connects these
 * functions to the control type table through the Slots wrappers, where measure and draw requests
 * go to the item's event first. The block owns the strip bitmap and the cached brush until
 * FreeListBitmaps releases them.
 */
#include "OptionListBitmaps.h"

#include <wingdi.h>

#include <algorithm>
#include <string>

#include "ControlFramework.h"
#include "ModuleState.h"
#include "OptionList.h"
#include "SettingsVars.h"
#include "ThemeContext.h"

namespace uicore {

// Each ParseDecimal call moves p on, so the calls must stay in the order of the fields in the
// text. "120,32,3,2,12;1" gives bitmap 120, cell width 32, style 3, 2 lines, 12 characters and
// entry tooltips on. NULL gives an all-zero description, which SetUpListBitmaps rejects because of
// its bitmap id 0.
StripSpec ParseStripSpec(LPCWSTR text) {
  StripSpec spec{};
  if (text == nullptr) return spec;
  LPCWSTR p = text;
  spec.dwBitmapId = DWORD(ParseDecimal(&p, u','));
  spec.cxCell = ParseDecimal(&p, u',');
  spec.dwStyle = DWORD(ParseDecimal(&p, u','));
  spec.cLines = DWORD(ParseDecimal(&p, u','));
  spec.cchWidth = DWORD(ParseDecimal(&p, u';'));
  spec.fEntryTooltips = ParseDecimal(&p, 0) != 0;
  return spec;
}

// "3,Large" yields image 3 and the text "Large". The index is clamped to 0-65535 to fit a WORD.
// Without a comma the result is the place where number parsing stopped. The result points into the
// caller's text, so it lives no longer than that text; NULL input gives an empty string and image
// 0.
LPCWSTR SplitImageIndex(LPCWSTR text, WORD* image) {
  *image = 0;
  if (text == nullptr) return u"";
  LPCWSTR p = text;
  const LONG index = ParseDecimal(&p, 0);
  *image = WORD(std::clamp<LONG>(index, 0, 0xFFFF));
  for (LPCWSTR q = text; *q != 0; ++q)
    if (*q == u',') return q + 1;
  return p;
}

ListBitmapInfo* GetListBitmaps(HWND control) {
  return control != nullptr ? static_cast<ListBitmapInfo*>(GetPropW(control, kListBitmapProp)) : nullptr;
}

namespace {

const ItemOption* OptionsOf(const ItemRecord* item) { return static_cast<const ItemOption*>(item->pOptions); }

bool IsCombo(const ItemRecord* item) { return item->dwTypeId == kTypeBitmapCombo; }

// The tallest value-option text and the average character width, with the page's font.
void MeasureOptionTexts(HWND hwndPage, const ItemRecord* item, SheetState* state, LONG* lineHeight,
                        LONG* charWidth) {
  *lineHeight = 0;
  *charWidth = 0;
  // A DC from GetDC starts with the system's default font, so the page's font has to be selected
  // for the extents to match what is drawn later. Without a DC both results stay 0.
  HDC dc = GetDC(hwndPage);
  if (dc == nullptr) return;
  const auto font = reinterpret_cast<HFONT>(SendMessageW(hwndPage, WM_GETFONT, 0, 0));
  HGDIOBJ old = font != nullptr ? SelectObject(dc, font) : nullptr;
  const ItemOption* options = OptionsOf(item);
  // Starts at 1 because option 0 is the strip description. The lValue of an option is the string
  // id of its text, and the index prefix is cut off before measuring.
  for (DWORD i = 1; i < item->dwOptionCount; ++i) {
    WORD image = 0;
    LPCWSTR text =
        SplitImageIndex(LoadItemText(state, state->hIconModule, state->hResourceModule, DWORD(options[i].lValue), 0),
                        &image);
    SIZE size{};
    const int n = int(std::char_traits<char16_t>::length(text));
    if (n > 0 && GetTextExtentPoint32W(dc, text, n, &size)) *lineHeight = std::max(*lineHeight, size.cy);
  }
  // The four-character sample gives the average width, its extent divided by 4. Its height also
  // stands in for the line height when no option text could be measured.
  SIZE sample{};
  if (GetTextExtentPoint32W(dc, u"My^@", 4, &sample)) {
    *charWidth = sample.cx / 4;
    if (*lineHeight == 0) *lineHeight = sample.cy;
  }
  if (old != nullptr) SelectObject(dc, old);
  ReleaseDC(hwndPage, dc);
}

}  // namespace

// Does its work once per control: a block already present means TRUE at once, so repeated calls
// neither reload the strip nor set the sizes again. At least two options are needed, the strip
// description and one value option. After a failure no property is set and the loaded bitmap has
// been deleted.
BOOL SetUpListBitmaps(HWND hwndPage, HWND control, const ItemRecord* item, SheetState* state) {
  if (control == nullptr || item->dwOptionCount < 2 || OptionsOf(item) == nullptr) return FALSE;
  if (GetListBitmaps(control) != nullptr) return TRUE;
  const WCHAR* specText = GetSheetStringBuf(state, state->hIconModule, DWORD(OptionsOf(item)[0].lValue), 0);
  if (specText == nullptr) return FALSE;
  const StripSpec spec = ParseStripSpec(std::u16string(specText).c_str());
  // MAKEINTRESOURCEW carries only 16 bits, so a larger id would be cut down to that of a different
  // bitmap.
  if (state->hIconModule == nullptr || spec.dwBitmapId == 0 || spec.dwBitmapId > 0xFFFF) return FALSE;
  HBITMAP strip = LoadBitmapW(state->hIconModule, MAKEINTRESOURCEW(spec.dwBitmapId));
  if (strip == nullptr) return FALSE;
  BITMAP bm{};
  if (GetObjectW(strip, sizeof bm, &bm) == 0) {
    DeleteObject(strip);
    return FALSE;
  }

  LONG lineHeight = 0, charWidth = 0;
  MeasureOptionTexts(hwndPage, item, state, &lineHeight, &charWidth);
  const LONG textHeight = lineHeight * LONG(spec.cLines);
  const LONG textWidth = charWidth * LONG(spec.cchWidth);
  const bool newShell = ModuleState().fNewShell != FALSE;
  const LONG padding = newShell ? 4 : 8;
  const LONG extra = newShell ? 10 : 14;
  const DWORD layout = spec.dwStyle & 0x0F;
  const bool above = layout <= 1;
  // Beside the text, the taller of image and text block decides the height. On the new shell, a
  // 32-pixel strip with two 13-pixel lines gives 4 + max(32, 28) = 36; with the image above, the
  // same values give 32 + 26 + 10 = 68.
  const LONG besideHeight = padding + std::max<LONG>(bm.bmHeight, textHeight + 2);
  if (IsCombo(item)) {
    const LONG height = above ? bm.bmHeight + textHeight + extra : besideHeight;
    // Index 0 sets the height of the entries in the drop-down list, index -1 that of the selection
    // field. Both need the same height because the same drawing code fills them.
    SendMessageW(control, CB_SETITEMHEIGHT, 0, height);
    SendMessageW(control, CB_SETITEMHEIGHT, WPARAM(-1), height);
  } else if (above) {
    SendMessageW(control, LB_SETCOLUMNWIDTH, WPARAM(std::max<LONG>(spec.cxCell, padding + textWidth)), 0);
    LONG height = bm.bmHeight + textHeight + extra;
    // Layout 1 adds room for a horizontal scroll bar to each entry; OptionListDrawItem takes that
    // height off the rectangle again before placing image and text.
    if (layout == 1) height += GetSystemMetrics(SM_CYHSCROLL);
    SendMessageW(control, LB_SETITEMHEIGHT, 0, height);
  } else {
    SendMessageW(control, LB_SETITEMHEIGHT, 0, besideHeight);
  }

  // LPTR zeroes the block, so hBrush starts as NULL, which OptionListCtlColor takes as "no brush
  // made yet".
  auto* info = static_cast<ListBitmapInfo*>(LocalAlloc(LPTR, sizeof(ListBitmapInfo)));
  if (info == nullptr) {
    DeleteObject(strip);
    return FALSE;
  }
  info->cxStrip = bm.bmWidth;
  info->cyStrip = bm.bmHeight;
  info->cxCell = spec.cxCell;
  info->dwLayout = layout;
  info->dwStyleBits = spec.dwStyle & (kStripFaceBackground | kStripFaceSelectionField);
  info->cchTextWidth = spec.cchWidth;
  info->cTextLines = spec.cLines;
  info->cyLine = lineHeight;
  info->fEntryTooltips = spec.fEntryTooltips;
  info->hStrip = strip;
  SetPropW(control, kListBitmapProp, info);
  return TRUE;
}

// Removes the property before releasing anything, so no later lookup finds a freed block and a
// second call does nothing. The control's window must still exist, as the block is reachable only
// through its property.
void FreeListBitmaps(HWND control) {
  ListBitmapInfo* info = GetListBitmaps(control);
  if (info == nullptr) return;
  RemovePropW(control, kListBitmapProp);
  if (info->hStrip != nullptr) DeleteObject(info->hStrip);
  if (info->hBrush != nullptr) DeleteObject(info->hBrush);
  LocalFree(info);
}

// The brush belongs to the block, so callers must not delete it. It stays valid until a call needs
// another colour or FreeListBitmaps runs.
HBRUSH OptionListCtlColor(HWND hwndPage, const ItemRecord* item, SheetState*, UINT message) {
  ListBitmapInfo* info = GetListBitmaps(GetDlgItem(hwndPage, int(item->dwControlId)));
  if (info == nullptr) return nullptr;
  const bool face = (info->dwStyleBits & kStripFaceBackground) != 0;
  bool useFace = false;
  if (message == WM_CTLCOLOREDIT || message == WM_CTLCOLORLISTBOX) {
    useFace = face;
  } else if (message == WM_CTLCOLORSTATIC) {
    // The selection-field style counts only for a combo box on the new shell, while the face
    // background style applies to edit, list box and static messages alike.
    useFace = face || ((info->dwStyleBits & kStripFaceSelectionField) != 0 && IsCombo(item) &&
                       ModuleState().fNewShell);
  }
  const COLORREF colour = GetSysColor(useFace ? COLOR_BTNFACE : COLOR_WINDOW);
  // One brush is cached together with its colour. It is replaced when the wanted colour differs,
  // for example after a change of system colours or when a static message follows an edit message.
  if (info->hBrush != nullptr && info->crBrush != colour) {
    DeleteObject(info->hBrush);
    info->hBrush = nullptr;
  }
  if (info->hBrush == nullptr) {
    info->hBrush = CreateSolidBrush(colour);
    info->crBrush = colour;
  }
  return info->hBrush;
}

namespace {

enum class Align { kCentre, kLeft, kRight };

UINT AlignFlags(Align align) {
  switch (align) {
    case Align::kLeft: return DT_LEFT;
    case Align::kRight: return DT_RIGHT;
    default: return DT_CENTER;
  }
}

// How the text is drawn: its colour, or the embossed grey of a disabled control on the old shell.
struct TextLook {
  COLORREF colour;
  bool embossed;
};

// Relies on the transparent background mode set by OptionListDrawItem. An embossed line is drawn
// twice, first in the highlight colour one pixel down and right, then in its own colour on top; in
// opaque mode the second pass would paint over the first. DT_NOPREFIX keeps an ampersand visible
// as a character.
void DrawLine(HDC dc, const std::u16string& line, RECT rect, Align align, COLORREF background, TextLook look) {
  HBRUSH fill = CreateSolidBrush(background);
  FillRect(dc, &rect, fill);
  DeleteObject(fill);
  const UINT format = AlignFlags(align) | DT_TOP | DT_SINGLELINE | DT_NOPREFIX;
  if (look.embossed) {
    RECT light = rect;
    OffsetRect(&light, 1, 1);
    SetTextColor(dc, GetSysColor(COLOR_3DHILIGHT));
    DrawTextW(dc, line.c_str(), int(line.size()), &light, format);
  }
  SetTextColor(dc, look.colour);
  DrawTextW(dc, line.c_str(), int(line.size()), &rect, format);
}

// A failed measurement counts as width 0, so DrawWrappedText then treats the text as fitting.
LONG TextWidth(HDC dc, const std::u16string& text) {
  SIZE size{};
  if (text.empty() || !GetTextExtentPoint32W(dc, text.c_str(), int(text.size()), &size)) return 0;
  return size.cx;
}

// Cuts the text (up to a ";") into lines at spaces so that each fits the band's width (a word
// wider than the band stands alone) and draws them one below the other.
void DrawWrappedText(HDC dc, const std::u16string& full, RECT band, Align align, LONG lineHeight,
                     COLORREF background, TextLook look) {
  // When there is no ";", find returns npos and substr keeps the whole text.
  const std::u16string text = full.substr(0, full.find(u';'));
  const LONG width = band.right - band.left;
  size_t pos = 0;
  LONG y = band.top;
  while (pos < text.size()) {
    while (pos < text.size() && text[pos] == u' ') ++pos;
    if (pos >= text.size()) break;
    size_t end = text.find(u' ', pos);
    if (end == std::u16string::npos) end = text.size();
    // Further words join the line while it fits.
    while (end < text.size()) {
      size_t next = text.find(u' ', end + 1);
      if (next == std::u16string::npos) next = text.size();
      // Measures the whole candidate line instead of adding up word widths, so the spaces count
      // too. If the band holds exactly ten equally wide characters, "Small icons list" breaks
      // after "Small", since "Small icons" has eleven, and "icons list" fills the second line
      // exactly.
      if (TextWidth(dc, text.substr(pos, next - pos)) > width) break;
      end = next;
    }
    // With several spaces between words the cut can fall after a space. Trailing spaces are
    // removed because they would shift centred or right-aligned text.
    std::u16string line = text.substr(pos, end - pos);
    while (!line.empty() && line.back() == u' ') line.pop_back();
    DrawLine(dc, line, RECT{band.left, y, band.right, y + lineHeight}, align, background, look);
    y += lineHeight + 1;
    pos = end;
  }
}

}  // namespace

// Works in a fixed order: geometry, focus-only shortcut, colours, background, image, text, focus
// rectangle. The background must come before the image, whose transparent pixels let it show
// through.
LRESULT OptionListDrawItem(HWND hwndPage, const ItemRecord* item, SheetState*, const DRAWITEMSTRUCT* draw) {
  if (draw == nullptr || draw->itemID == UINT(-1)) return 0;
  HWND control = GetDlgItem(hwndPage, int(item->dwControlId));
  const ListBitmapInfo* info = GetListBitmaps(control);
  if (info == nullptr) return 0;
  HDC dc = draw->hDC;
  const bool combo = IsCombo(item);
  const bool newShell = ModuleState().fNewShell != FALSE;
  const bool rtl = HasSheetDecoration(control) != FALSE;
  const bool mirrored = rtl && IsSheetDecorationSupported(control) != FALSE;
  // With system mirroring, left and right swap by themselves and the coordinates stay as they are
  // for left to right. Only the flipped case swaps the text band, the alignment and the image
  // position by hand.
  const bool flipped = rtl && !mirrored;  // right to left without the system's mirroring
  const bool multiColumn = !combo && (GetWindowLongW(control, GWL_STYLE) & LBS_MULTICOLUMN) != 0;
  const DWORD layout = info->dwLayout;
  // A multi-column list also puts the image above the text for layouts 3 and up; layouts 3 and 4
  // then still choose the text's alignment.
  const bool above = layout <= 1 || (multiColumn && layout >= 3);
  // A description with 0 lines still gets a band one line high.
  const LONG blockHeight = info->cyLine * LONG(std::max<DWORD>(info->cTextLines, 1));

  RECT rect = draw->rcItem;
  if (!combo && layout == 1) rect.bottom -= GetSystemMetrics(SM_CYHSCROLL) + 1;
  // The text band.
  RECT band{};
  Align align = Align::kCentre;
  if (above) {
    band = RECT{rect.left + 4, rect.bottom - blockHeight - 4, rect.right - 4, rect.bottom - 2};
    if (layout == 3) align = flipped ? Align::kRight : Align::kLeft;
    if (layout == 4) align = flipped ? Align::kLeft : Align::kRight;
  } else {
    const LONG top = rect.top + (rect.bottom - rect.top - blockHeight) / 2;
    // Two pixels of margin, the cell and six pixels of space: with a 32-pixel cell the image
    // covers offsets 2 to 33 and the text starts at 40.
    const LONG gap = 2 + info->cxCell + 6;
    band = flipped ? RECT{rect.left + 2, top, rect.right - gap, top + blockHeight}
                   : RECT{rect.left + gap, top, rect.right - 2, top + blockHeight};
    if (layout == 3) align = flipped ? Align::kRight : Align::kLeft;
    if (layout == 4) align = flipped ? Align::kLeft : Align::kRight;
  }
  RECT focus = above ? RECT{rect.left + 2, rect.bottom - info->cyLine - 5, rect.right - 2, rect.bottom - 1}
                     : RECT{band.left - 1, band.top - 1, band.right + 1, band.bottom + 1};

  // DrawFocusRect inverts pixels, so drawing the same rectangle again removes it. A pure focus
  // change therefore needs no repainting, and the rectangle must be computed exactly as in the
  // full drawing.
  if (draw->itemAction == ODA_FOCUS) {
    DrawFocusRect(dc, &focus);
    return TRUE;
  }

  // Colours.
  const bool selected = (draw->itemState & ODS_SELECTED) != 0;
  const bool disabled = (draw->itemState & ODS_DISABLED) != 0 || !IsWindowEnabled(control);
  COLORREF background;
  TextLook look{GetSysColor(COLOR_WINDOWTEXT), false};
  if (selected) {
    background = GetSysColor(COLOR_HIGHLIGHT);
    look.colour = GetSysColor(COLOR_HIGHLIGHTTEXT);
  } else {
    UINT message = combo ? WM_CTLCOLOREDIT : WM_CTLCOLORLISTBOX;
    // Asks for the colour as a static control would, since OptionListCtlColor grants the
    // face-coloured selection field only for that message.
    if (disabled && newShell && (info->dwStyleBits & kStripFaceSelectionField) != 0) message = WM_CTLCOLORSTATIC;
    // The parent is asked with the message a standard control would send, so the entry matches the
    // rest of the control. The colour is read back from the brush because DrawLine needs a
    // COLORREF; without a usable brush the window colour is taken.
    const auto brush = reinterpret_cast<HBRUSH>(
        SendMessageW(GetParent(control), message, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(control)));
    LOGBRUSH lb{};
    background = brush != nullptr && GetObjectW(brush, sizeof lb, &lb) != 0 ? lb.lbColor : GetSysColor(COLOR_WINDOW);
    if (disabled) look = newShell ? TextLook{GetSysColor(COLOR_GRAYTEXT), false} : TextLook{GetSysColor(COLOR_GRAYTEXT), true};
  }
  HBRUSH fill = CreateSolidBrush(background);
  FillRect(dc, &rect, fill);
  DeleteObject(fill);

  // The image: a cell of the strip, read from its right end in a mirrored sheet.
  const LONG image = LONG(HIWORD(draw->itemData));
  LONG source = image * info->cxCell;
  // In a 96-pixel strip with 32-pixel cells, image 0 is read at 96 - 32 = 64 when mirrored and at
  // 0 otherwise.
  if (mirrored) source = info->cxStrip - (image + 1) * info->cxCell;
  // An index beyond the strip draws no image but keeps the text: image 3 of that strip would end
  // at 128, past 96. A cell width of 0 is skipped as well.
  if (source >= 0 && source + info->cxCell <= info->cxStrip && info->cxCell > 0) {
    LONG x, y;
    if (above) {
      x = rect.left + (rect.right - rect.left - info->cxCell) / 2;
      y = rect.top + 2;
    } else {
      x = flipped ? rect.right - 2 - info->cxCell : rect.left + 2;
      y = rect.top + (rect.bottom - rect.top - info->cyStrip) / 2;
    }
    if (HDC memory = CreateCompatibleDC(dc)) {
      HGDIOBJ old = SelectObject(memory, info->hStrip);
      TransparentBlt(dc, x, y, info->cxCell, info->cyStrip, memory, source, 0, info->cxCell, info->cyStrip,
                     kStripTransparentColour);
      SelectObject(memory, old);
      DeleteDC(memory);
    }
  }

  // The entry's text.
  std::u16string text;
  const bool listText = draw->CtlType != ODT_COMBOBOX;
  const LRESULT length =
      SendMessageW(draw->hwndItem, listText ? LB_GETTEXTLEN : CB_GETLBTEXTLEN, WPARAM(draw->itemID), 0);
  if (length > 0) {
    // One character more than the reported length leaves room for the terminating null the control
    // writes. The reported length may exceed the real one, so the string is then cut at the null.
    // An error answer is negative and leaves the text empty.
    text.assign(size_t(length) + 1, u'\0');
    SendMessageW(draw->hwndItem, listText ? LB_GETTEXT : CB_GETLBTEXT, WPARAM(draw->itemID),
                 reinterpret_cast<LPARAM>(text.data()));
    text.resize(std::char_traits<char16_t>::length(text.c_str()));
  }
  const int oldMode = SetBkMode(dc, TRANSPARENT);
  const auto font = reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
  HGDIOBJ oldFont = font != nullptr ? SelectObject(dc, font) : nullptr;
  DrawWrappedText(dc, text, band, align, info->cyLine, background, look);
  if (oldFont != nullptr) SelectObject(dc, oldFont);
  SetBkMode(dc, oldMode);

  // Selection changes leave the rectangle alone: if it were drawn here too, a focus action that
  // follows would invert it away.
  if ((draw->itemState & ODS_FOCUS) != 0 && draw->itemAction != ODA_SELECT) DrawFocusRect(dc, &focus);
  return TRUE;
}

// With text id 500, an entry whose data holds position 2 gives string 502. The position comes from
// the entry data, not the list index. The text is loaded into slot 2, so the returned pointer
// holds only until the next load there; NULL means there is no tooltip.
LPCWSTR BitmapListTooltip(HWND hwndPage, const ItemRecord* item, SheetState* state, const POINT* mouse) {
  HWND control = GetDlgItem(hwndPage, int(item->dwControlId));
  const ListBitmapInfo* info = GetListBitmaps(control);
  DWORD id = item->dwTextId;
  if (info != nullptr && info->fEntryTooltips && mouse != nullptr) {
    POINT pt = *mouse;
    ScreenToClient(control, &pt);
    const LRESULT hit = SendMessageW(control, LB_ITEMFROMPOINT, 0, MAKELPARAM(pt.x, pt.y));
    // A nonzero high word means the point lies outside the client area; the item's own text id is
    // then used unchanged.
    if (HIWORD(hit) == 0) {
      const LRESULT data = SendMessageW(control, LB_GETITEMDATA, WPARAM(LOWORD(hit)), 0);
      if (data != LB_ERR) id += LOWORD(DWORD(data));
    }
  }
  if (id < 1 || id > 0xFFFE) return nullptr;
  LPCWSTR text = LoadItemText(state, state->hIconModule, state->hResourceModule, id, 2);
  return text != nullptr && text[0] != 0 ? text : nullptr;
}

namespace {

struct Slots {
  static LRESULT WINAPI Measure(HWND hwndPage, const ItemRecord* item, SheetState* state, DWORD ctrlId,
                                MEASUREITEMSTRUCT* measure) {
    // The request can arrive while the control is still being created and GetDlgItem finds
    // nothing; the page then stands in as the event's window.
    HWND control = GetDlgItem(hwndPage, int(ctrlId));
    return SendControlEventEx(control != nullptr ? control : hwndPage, state, ctrlId, 0, item->lEventId,
                              kEventMeasureEntry, item, reinterpret_cast<LONG_PTR>(measure), WorkingBlock(state));
  }
  static LRESULT WINAPI Draw(HWND hwndPage, const ItemRecord* item, SheetState* state, DWORD ctrlId,
                             DRAWITEMSTRUCT* draw) {
    HWND control = GetDlgItem(hwndPage, int(ctrlId));
    const LONG_PTR answer =
        SendControlEventEx(control != nullptr ? control : hwndPage, state, ctrlId, 0, item->lEventId,
                           kEventDrawEntry, item, reinterpret_cast<LONG_PTR>(draw), WorkingBlock(state));
    // A nonzero answer from the event means the entry has been drawn, and the built-in drawing is
    // skipped.
    if (answer != 0) return answer;
    return OptionListDrawItem(hwndPage, item, state, draw);
  }
  static HBRUSH WINAPI CtlColor(HWND hwndPage, const ItemRecord* item, SheetState* state, HDC, UINT message) {
    return OptionListCtlColor(hwndPage, item, state, message);
  }
  static LPCWSTR WINAPI ListTooltip(HWND hwndPage, const ItemRecord* item, SheetState* state, DWORD, POINT* mouse) {
    return BitmapListTooltip(hwndPage, item, state, mouse);
  }
};

}  // namespace

// Slot numbers count from 1, the array from 0. The tooltip goes only to the list box type because
// BitmapListTooltip sends list box messages, which a combo box does not understand.
void FillBitmapListSlots(ControlTypeDescriptor* type) {
  type->pfnSlot[kSlotOnMeasureItem - 1] = qz::ProcOf(Slots::Measure);
  type->pfnSlot[kSlotOnDrawItem - 1] = qz::ProcOf(Slots::Draw);
  type->pfnSlot[kSlotOnCtlColor - 1] = qz::ProcOf(Slots::CtlColor);
  if (type->dwTypeId == LONG(kTypeBitmapList)) type->pfnSlot[kSlotGetTooltipText - 1] = qz::ProcOf(Slots::ListTooltip);
}

}  // namespace uicore
