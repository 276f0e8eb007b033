/*
 * Keeps a Windows tree view in step with a table of settings entries and writes the key of the
 * selected line back to the item's own setting. The synchronisation parses each entry's texts,
 * tests its condition, builds its line and then updates, inserts or deletes the tree item. It
 * works from a state block hung on the window as a property, which holds the key-to-handle table,
 * the icon cache and the replaced window procedure. A subclass procedure reads the same block to
 * paint coloured value fields over the control's own drawing. While a synchronisation runs, the
 * subclass is off and a flag silences selection notices. The descriptor slots filled at the end
 * lead into this code, and the script-only type just evaluates conditions.
 */
#include "OptionTree.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <span>
#include <vector>

#include "ControlFramework.h"
#include "DialogTemplates.h"
#include "OptionList.h"
#include "PagePreview.h"
#include "PrivateHeap.h"
#include "ServiceBridge.h"

namespace uicore {

// ---------------------------------------------------------------- texts

TreeHeader ParseTreeHeader(LPCWSTR text) {
  // Zeroed first, so a null text gives key 0, which the synchronisation rejects as out of range.
  // "5,0,3;" gives key 5, kind 0 (leaf), parent 3.
  TreeHeader h{};
  if (text == nullptr) return h;
  h.key = ParseDecimal(&text, u',');
  h.kind = ParseDecimal(&text, u',');
  h.parent = ParseDecimal(&text, u';');
  return h;
}

TreeLabel ParseTreeLabel(LPCWSTR text) {
  TreeLabel l{};
  if (text == nullptr) return l;
  l.icon = ParseDecimal(&text, u',');
  l.selectedIcon = ParseDecimal(&text, u',');
  // The label runs to the last comma; the group follows it up to the semicolon.
  std::u16string rest(text);
  // Searching from the end lets the label hold commas and semicolons of its own. With "3,4,Size,
  // paper,2;" the rest is "Size, paper,2;", the cut leaves "Size, paper,2", and the last comma
  // splits it into "Size, paper" and group 2.
  if (const size_t semicolon = rest.rfind(u';'); semicolon != std::u16string::npos) rest.resize(semicolon);
  const size_t comma = rest.rfind(u',');
  // Without a comma the whole rest is the label, and the group stays 0, meaning none.
  if (comma == std::u16string::npos) {
    l.label = rest;
    return l;
  }
  l.label = rest.substr(0, comma);
  LPCWSTR group = rest.c_str() + comma + 1;
  l.group = ParseDecimal(&group, 0);
  return l;
}

namespace {

// Widens byte by byte; the cast through unsigned char keeps a byte above 127 from being
// sign-extended into a wrong code unit.
std::u16string Ascii(const char* s) {
  std::u16string out;
  for (; *s != 0; ++s) out.push_back(char16_t(static_cast<unsigned char>(*s)));
  return out;
}

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// One integer conversion of the value; conversions that do not print an integer give
// the plain decimal, so that no table text can make the formatter read what is not there.
std::u16string Convert(char16_t conversion, LONG value) {
  char buf[32];
  switch (conversion) {
    case u'u': std::snprintf(buf, sizeof buf, "%u", unsigned(value)); break;
    case u'x': std::snprintf(buf, sizeof buf, "%x", unsigned(value)); break;
    case u'X': std::snprintf(buf, sizeof buf, "%X", unsigned(value)); break;
    case u'o': std::snprintf(buf, sizeof buf, "%o", unsigned(value)); break;
    // Returned directly and not through the buffer, because a 16-bit code unit does not fit into a
    // char.
    case u'c': return std::u16string(1, char16_t(value & 0xFFFF));
    default: std::snprintf(buf, sizeof buf, "%d", int(value)); break;
  }
  return Ascii(buf);
}

}  // namespace

BOOL FormatTreeNumber(const std::u16string& field, LONG value, const std::u16string& separator,
                      std::u16string* out) {
  size_t p = field.find_first_not_of(u" \t");
  if (p == std::u16string::npos || field[p] != u'%') return FALSE;
  ++p;
  // A lone "%" yields the null character here, which ends in the plain decimal below.
  const char16_t next = p < field.size() ? field[p] : u'\0';
  const bool numeric = IsDigit(next) || next == u'.';
  // A leading zero counts as a width only when a point follows: "%0.2f" takes the fraction path,
  // while "%05d" goes to Convert with '0' and prints the plain decimal, without padding.
  if (numeric && !(next == u'0' && (p + 1 >= field.size() || field[p + 1] != u'.'))) {
    size_t q = p;
    // Only one width digit is skipped. In "%10.2f" the next character is then '0' and not the
    // point, so no decimals are found and the value prints as a plain integer.
    if (IsDigit(field[q])) ++q;
    int decimals = 0;
    if (q < field.size() && field[q] == u'.' && q + 1 < field.size() && IsDigit(field[q + 1]))
      decimals = field[q + 1] - u'0';
    // One to three decimals are supported, matching the scales below; other precisions print the
    // unscaled value.
    if (decimals < 1 || decimals > 3) {
      *out = Convert(u'd', value);
      return TRUE;
    }
    const LONG scale = decimals == 1 ? 10 : decimals == 2 ? 100 : 1000;
    const LONG remainder = value % scale;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%d", int(value / scale));
    char frac[16];
    // Padded to the full number of decimals, because 1205 at scale 100 leaves the remainder 5,
    // which must read "05" and not "5".
    std::snprintf(frac, sizeof frac, "%0*u", decimals, unsigned(remainder < 0 ? -remainder : remainder));
    *out = Ascii(buf) + separator + Ascii(frac);
    return TRUE;
  }
  *out = Convert(next, value);
  return TRUE;
}

COLORREF TreeValueColour(BOOL blackWindow, BOOL changed, BOOL focused, BOOL readOnly) {
  constexpr COLORREF magenta = RGB(255, 0, 255), red = RGB(255, 0, 0), cyan = RGB(0, 255, 255),
                     blue = RGB(0, 0, 255), silver = RGB(192, 192, 192), navy = RGB(0, 0, 127),
                     purple = RGB(192, 0, 192);
  // Read-only is decided first, so the changed mark has no effect on the colour in a read-only
  // sheet.
  if (readOnly) return focused ? silver : (blackWindow ? purple : navy);
  // The two editable rows use the same four colours in a different order. On a non-black window a
  // changed value is red, or magenta when focused; on a black window it is cyan, or blue when
  // focused.
  if (!blackWindow) return changed ? (focused ? magenta : red) : (focused ? cyan : blue);
  return changed ? (focused ? blue : cyan) : (focused ? red : magenta);
}

namespace {

// A null table gives an empty span, so callers can loop without a check of their own.
std::span<const TreeEntry> EntriesOf(const ItemRecord* item) {
  if (item->pOptions == nullptr) return {};
  return {static_cast<const TreeEntry*>(item->pOptions), item->dwOptionCount};
}
// Guards the access to pairs 0 and 1, header and label. Callers must test this before they index
// an entry's options.
bool HasValues(const TreeEntry& e) { return e.dwOptionCount > 1 && e.pOptions != nullptr; }

// The text of one pair, from the icon module's strings (empty when there is none).
std::u16string PairText(SheetState* state, const ItemOption& pair) {
  GetSheetStringBuf(state, state->hIconModule, 0, 0);
  // The text is copied into a string of its own, so the caller can keep it across further lookups.
  const WCHAR* text = GetSheetStringBuf(state, state->hIconModule, DWORD(pair.lValue), 0);
  return text != nullptr ? std::u16string(text) : std::u16string();
}

// Read from the profile at each call, so a changed setting shows at the next synchronisation; a
// missing setting falls back to a point.
std::u16string DecimalSeparator() {
  WCHAR buf[10] = {};
  GetProfileStringW(u"Intl", u"sDecimal", u".", buf, 10);
  return buf;
}

// Null until MakeTreeState has run for this window and again after Destroy.
TreeViewState* TreeStateOf(HWND tree) { return static_cast<TreeViewState*>(GetPropW(tree, kTreeStateProp)); }

// ---------------------------------------------------------------- icons

HICON LoadTreeIcon(SheetState* state, LONG n) {
  // Icon number 5 is resource 32005 in the two modules of the sheet. The resource module is asked
  // first and so can override the icon module.
  const WORD id = WORD(n + 32000);
  HICON icon = nullptr;
  if (state->hResourceModule != nullptr) icon = LoadIconW(state->hResourceModule, MAKEINTRESOURCEW(id));
  if (icon == nullptr && state->hIconModule != nullptr) icon = LoadIconW(state->hIconModule, MAKEINTRESOURCEW(id));
  if (icon == nullptr) {
    if (HMODULE common = LoadLibraryW(u"COMPSTUI.DLL")) {
      // The system library numbers its icons from another base: number 5 is resource 64005 there.
      // The modulo keeps the sum within 16 bits.
      icon = LoadIconW(common, MAKEINTRESOURCEW(WORD((n + 64000) % 65536)));
      FreeLibrary(common);
    }
  }
  return icon;
}

// The image index of icon number n, loading it on first use; -1 when it cannot be had.
int IconIndex(TreeViewState* s, SheetState* state, LONG n) {
  // The number comes from table text and indexes a fixed array, so the range test must precede the
  // cache access. A missing image list also ends here, and the tree then works without icons.
  if (n < 0 || n >= kTreeIconCacheSize || s->hImages == nullptr) return -1;
  if (s->iconIndex[n] >= 0) return s->iconIndex[n];
  HICON icon = LoadTreeIcon(state, n);
  // A failure is not cached; the load is tried again at the next request.
  if (icon == nullptr) return -1;
  const int index = ImageList_AddIcon(s->hImages, icon);
  DestroyIcon(icon);
  if (index >= 0) s->iconIndex[n] = SHORT(index);
  return index;
}

// Builds the state in an order that lets failures back out: both allocations come first, and the
// property is set only when they have succeeded. Null tells the synchronisation to give up for
// this time.
TreeViewState* MakeTreeState(HWND tree, const ItemRecord* item, SheetState* state) {
  // The zeroed block matters: a null pfnOldProc means "not subclassed" and a zero fSyncing means
  // that notices count.
  auto* s = static_cast<TreeViewState*>(LocalAlloc(LPTR, sizeof(TreeViewState)));
  if (s == nullptr) return nullptr;
  s->pTriples = static_cast<TreeTriple*>(PrivateAlloc(sizeof(TreeTriple) * kTreeTripleCount));
  if (s->pTriples == nullptr) {
    LocalFree(s);
    return nullptr;
  }
  // Free slots need key -1 explicitly, as lookups for a free slot search for that key.
  for (int i = 0; i < kTreeTripleCount; ++i) s->pTriples[i] = TreeTriple{nullptr, -1, nullptr};
  // 0 is a valid image index, so the zeroed memory would pass for a loaded icon.
  std::fill(std::begin(s->iconIndex), std::end(s->iconIndex), SHORT(-1));
  s->fEditable = (state->dwFlags & kSheetReadOnly) == 0;
  const BOOL black = GetSysColor(COLOR_WINDOW) == RGB(0, 0, 0);
  // The index encodes the case: 0 and 1 are changed, 2 and 3 unchanged, 4 and 5 read-only, and
  // even indexes are focused. Index 3 is thus unchanged without focus, which is blue on a
  // non-black window.
  for (int c = 0; c < 6; ++c)
    s->colours[c] = TreeValueColour(black, c < 2, c % 2 == 0, c >= 4);
  s->colours[6] = RGB(192, 192, 192);  // a read-only line, selected with the focus
  s->colours[7] = RGB(127, 127, 127);  // a read-only line
  SetWindowLongPtrW(tree, GWL_STYLE, GetWindowLongPtrW(tree, GWL_STYLE) | TVS_HASBUTTONS | TVS_HASLINES);
  s->hImages = ImageList_Create(16, 16, ILC_MASK, 10, 5);
  SetPropW(tree, kTreeStateProp, s);
  // Icons are loaded ahead for labels and for every listed value, whether or not the entry's
  // condition holds now.
  for (const TreeEntry& e : EntriesOf(item)) {
    if (!HasValues(e)) continue;
    const TreeLabel label = ParseTreeLabel(PairText(state, e.pOptions[1]).c_str());
    IconIndex(s, state, label.icon);
    IconIndex(s, state, label.selectedIcon);
    // Pairs 0 and 1 are header and label; the values start at pair 2.
    for (DWORD v = 2; v < e.dwOptionCount; ++v) {
      LPCWSTR text = nullptr;
      const std::u16string option = PairText(state, e.pOptions[v]);
      text = option.c_str();
      const LONG icon = ParseDecimal(&text, u',');
      const LONG selected = ParseDecimal(&text, u',');
      IconIndex(s, state, icon);
      IconIndex(s, state, selected);
    }
  }
  if (s->hImages != nullptr) {
    // Without a background colour the images are drawn transparently over the line.
    ImageList_SetBkColor(s->hImages, CLR_NONE);
    SendMessageW(tree, TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<LPARAM>(s->hImages));
  }
  return s;
}

// ---------------------------------------------------------------- the table of items

TreeTriple* FindTriple(TreeViewState* s, LONG key) {
  for (int i = 0; i < kTreeTripleCount; ++i)
    if (s->pTriples[i].key == key) return &s->pTriples[i];
  return nullptr;
}

// Frees the triple of an item and those of its children, recursively.
void FreeTriples(TreeViewState* s, HTREEITEM item) {
  // The slots are in no tree order, so each level scans the whole table. Handles are only compared
  // here, which is why this may run after the control has deleted the items.
  for (int i = 0; i < kTreeTripleCount; ++i) {
    TreeTriple& t = s->pTriples[i];
    if (t.key == -1) continue;
    if (t.hItem == item) {
      t = TreeTriple{nullptr, -1, nullptr};
      --s->nTriples;
    } else if (t.hParent == item) {
      // The handle is saved before the slot is cleared, since t refers to the slot itself and the
      // recursion still needs the value.
      const HTREEITEM child = t.hItem;
      t = TreeTriple{nullptr, -1, nullptr};
      --s->nTriples;
      FreeTriples(s, child);
    }
  }
}

// An item of the parent (NULL: the root) that carries the key: only looked for when the
// table is full and the entry could not be recorded.
HTREEITEM FindChildWithKey(HWND tree, HTREEITEM parent, LONG key) {
  HTREEITEM child = reinterpret_cast<HTREEITEM>(
      SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CHILD, reinterpret_cast<LPARAM>(parent ? parent : TVI_ROOT)));
  while (child != nullptr) {
    TVITEMW it{};
    it.mask = TVIF_PARAM | TVIF_HANDLE;
    it.hItem = child;
    if (SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&it)) && TreeParamKey(it.lParam) == key)
      return child;
    child = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(child)));
  }
  return nullptr;
}

// ---------------------------------------------------------------- lines

struct TreeLine {
  std::u16string text;
  int lt = 0, gt = 0;
  int icon = -1, selectedIcon = -1;
};

// Passed by address with the list entry event for the receiver to fill in; a text still null
// afterwards means there was no answer.
struct ListEntryAnswer {
  LPCWSTR pszText;
  LONG lIcon;
  LONG lSelectedIcon;
};

// Makes the visible line from the label, putting the value in place of the "<...>" field. A
// percent field is printed as a number; otherwise the value picks one of the entry's own value
// pairs, and failing that an item with an event id is asked. A value pair or an answer also
// replaces the label's icons. If none applies, the label stays as written.
TreeLine BuildLine(HWND tree, TreeViewState* s, const ItemRecord* item, SheetState* state, const TreeEntry& e,
                   const TreeLabel& label, LONG value) {
  TreeLine line;
  LONG icon = label.icon, selected = label.selectedIcon;
  std::u16string text = label.label;
  // The emptiness test is needed because all_of is true for an empty range. A label of digits only
  // is a string id, so "120" shows string 120, or nothing when that cannot be loaded.
  if (!text.empty() && std::all_of(text.begin(), text.end(), IsDigit)) {
    LPCWSTR digits = text.c_str();
    const DWORD id = DWORD(ParseDecimal(&digits, 0));
    LPCWSTR loaded = LoadItemText(state, state->hIconModule, state->hResourceModule, id, 0);
    text = loaded != nullptr ? loaded : u"";
  }
  line.text = text;
  const size_t lt = text.find(u'<');
  const size_t gt = lt == std::u16string::npos ? std::u16string::npos : text.find(u'>', lt + 1);
  if (gt != std::u16string::npos) {
    const std::u16string field = text.substr(lt + 1, gt - lt - 1);
    std::u16string shown;
    bool have = false;
    if (FormatTreeNumber(field, value, DecimalSeparator(), &shown)) {
      have = true;
    } else {
      // With five pairs there are three values; value 1 then takes pair 3.
      const LONG options = LONG(e.dwOptionCount) - 2;
      if (value >= 0 && value < options) {
        const std::u16string option = PairText(state, e.pOptions[value + 2]);
        LPCWSTR p = option.c_str();
        icon = ParseDecimal(&p, u',');
        selected = ParseDecimal(&p, u',');
        shown = p;
        have = true;
      } else if (item->lEventId > 0 &&
                 value < QueryFeatureValue(state->pServices, state->pClient, WorkingBlock(state), e.lLocation,
                                           options)) {
        // Preset with the label's icons, so an answer that sets only the text keeps them.
        ListEntryAnswer answer{nullptr, icon, selected};
        SendListEntryEvent(tree, item, state, value, reinterpret_cast<LONG_PTR>(&answer));
        if (answer.pszText != nullptr) {
          shown = answer.pszText;
          icon = answer.lIcon;
          selected = answer.lSelectedIcon;
          have = true;
        }
      }
    }
    if (have) {
      line.text = text.substr(0, lt) + u"< " + shown + u" >" + text.substr(gt + 1);
      line.lt = int(lt);
      // Position of ">" in the finished line, counting "< ", the value and the blank. "Copies<%d>"
      // with 12 becomes "Copies< 12 >": lt is 6 and gt is 6 + 2 + 2 + 1 = 11.
      line.gt = int(lt + 2 + shown.size() + 1);
    }
  }
  line.icon = IconIndex(s, state, icon);
  line.selectedIcon = IconIndex(s, state, selected);
  return line;
}

// ---------------------------------------------------------------- painting

LRESULT CALLBACK TreeSubclassProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

void Subclass(HWND tree, TreeViewState* s) {
  // Replacing the procedure twice would store TreeSubclassProc as its own predecessor, and it
  // would then call itself without end.
  if (s->pfnOldProc != nullptr) return;
  s->pfnOldProc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(tree, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&TreeSubclassProc)));
}
void Unsubclass(HWND tree, TreeViewState* s) {
  if (s->pfnOldProc == nullptr) return;
  SetWindowLongPtrW(tree, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(s->pfnOldProc));
  // Cleared so that a later Subclass call takes effect and the procedure can tell that it is no
  // longer installed.
  s->pfnOldProc = nullptr;
}

// Repaints the text of each visible line inside the update rectangle after the control has drawn
// it: background, whole line in the normal ink, then the value field again in its own colour at
// the same place.
void PaintValues(HWND tree, TreeViewState* s, const RECT& update) {
  HDC dc = GetDC(tree);
  if (dc == nullptr) return;
  const auto font = reinterpret_cast<HFONT>(SendMessageW(tree, WM_GETFONT, 0, 0));
  HGDIOBJ oldFont = font != nullptr ? SelectObject(dc, font) : nullptr;
  SetBkMode(dc, TRANSPARENT);
  const bool focused = GetFocus() == tree;
  const BOOL black = GetSysColor(COLOR_WINDOW) == RGB(0, 0, 0);
  for (HTREEITEM h = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_FIRSTVISIBLE, 0));
       h != nullptr;
       h = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_NEXTVISIBLE, reinterpret_cast<LPARAM>(h)))) {
    WCHAR text[512] = {};
    TVITEMW it{};
    it.mask = TVIF_HANDLE | TVIF_TEXT | TVIF_PARAM | TVIF_STATE;
    it.hItem = h;
    it.pszText = text;
    it.cchTextMax = 512;
    it.stateMask = TVIS_SELECTED;
    if (!SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&it))) continue;
    RECT r{};
    // TVM_GETITEMRECT expects the item handle at the start of the rectangle it fills. The copy
    // moves as many bytes as a handle has, and TRUE limits the result to the text part.
    std::memcpy(&r, &h, sizeof h);
    if (!SendMessageW(tree, TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(&r))) continue;
    const std::u16string line(text);
    SIZE whole{};
    GetTextExtentPoint32W(dc, line.c_str(), int(line.size()), &whole);
    // Widened to the measured text with 2 pixels on each side, so a longer line is not painted
    // past its background.
    r.right = std::max<LONG>(r.right, r.left + 4 + whole.cx);
    RECT meet{};
    // Lines outside the update rectangle were not redrawn by the control and need no overlay.
    if (!IntersectRect(&meet, &r, &update)) continue;
    const bool selected = (it.state & TVIS_SELECTED) != 0;
    // Only a selected line in a focused tree gets the highlight colours; a selected line without
    // focus has a grey background and the ordinary ink.
    const bool highlighted = selected && focused;
    const COLORREF back = highlighted ? GetSysColor(COLOR_HIGHLIGHT)
                          : selected  ? RGB(192, 192, 192)
                                      : GetSysColor(COLOR_WINDOW);
    HBRUSH brush = CreateSolidBrush(back);
    FillRect(dc, &r, brush);
    DeleteObject(brush);
    COLORREF ink = highlighted ? GetSysColor(COLOR_HIGHLIGHTTEXT) : GetSysColor(COLOR_WINDOWTEXT);
    if (!s->fEditable) ink = highlighted ? s->colours[6] : s->colours[7];
    const int y = r.top + (r.bottom - r.top - whole.cy) / 2 - 1;
    SetTextColor(dc, ink);
    TextOutW(dc, r.left + 2, y, line.c_str(), int(line.size()));
    // Unpacks what MakeTreeParam stored: eight bits for "<" and nine for ">".
    const int lt = int((DWORD(it.lParam) >> 1) & 0xFF), gt = int((DWORD(it.lParam) >> 9) & 0x1FF);
    // Also guards against positions that did not fit their bits. A "<" at 300 is stored as 300 &
    // 255 = 44, and unless a "<" happens to stand at 44 the line keeps its plain colour.
    if (gt > lt && size_t(gt) <= line.size() && line[size_t(lt)] == u'<') {
      SIZE prefix{};
      // Measured with the "<" included, so the field starts right after it.
      GetTextExtentPoint32W(dc, line.c_str(), lt + 1, &prefix);
      const std::u16string field = line.substr(size_t(lt) + 1, size_t(gt - lt - 1));
      SetTextColor(dc, TreeValueColour(black, (it.lParam & 1) != 0, highlighted, !s->fEditable));
      TextOutW(dc, r.left + 2 + prefix.cx, y, field.c_str(), int(field.size()));
    }
  }
  // The font belongs to the tree, so it is taken out of the device context before that is
  // released.
  if (oldFont != nullptr) SelectObject(dc, oldFont);
  ReleaseDC(tree, dc);
}

LRESULT CALLBACK TreeSubclassProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  TreeViewState* s = TreeStateOf(hwnd);
  WNDPROC previous = s != nullptr ? s->pfnOldProc : nullptr;
  // Covers a window without state or with the subclass removed, where there is no earlier
  // procedure to call.
  if (previous == nullptr) return DefWindowProcW(hwnd, msg, wParam, lParam);
  if (msg != WM_PAINT) return CallWindowProcW(previous, hwnd, msg, wParam, lParam);
  RECT update{};
  // The update rectangle must be read before the earlier procedure runs, because its painting
  // validates the region and empties it. If there is none, the whole client area counts.
  if (!GetUpdateRect(hwnd, &update, FALSE)) GetClientRect(hwnd, &update);
  const LRESULT result = CallWindowProcW(previous, hwnd, msg, wParam, lParam);
  // A disabled tree keeps the control's own look.
  if (IsWindowEnabled(hwnd)) PaintValues(hwnd, s, update);
  return result;
}

LONG_PTR Event(HWND hwnd, const ItemRecord* item, SheetState* state, DWORD kind, LONG_PTR value = 0,
               LONG_PTR data = 0) {
  return SendControlEvent(hwnd, state, item->dwControlId, value, item->lEventId, kind, item, data);
}

// Marks the sheet as changed only when the key differs, so repeated synchronisations with the same
// selection leave the flag alone.
void Store(SheetState* state, const ItemRecord* item, LONG key) {
  if (GetWorkingInt(state, item->lLocation) == key) return;
  SetWorkingInt(state, item->lLocation, key);
  state->dwFlags |= kSheetChanged;
}

}  // namespace

// ---------------------------------------------------------------- synchronisation

void OptionTreeSwitchGroups(HWND hwndPage, const ItemRecord* item, SheetState* state, LONG key) {
  // Each entry with a group sets that group's flag, on for the matching key and off for others.
  // The page is brought up to date once, after the loop.
  for (const TreeEntry& e : EntriesOf(item)) {
    if (!HasValues(e)) continue;
    const TreeLabel label = ParseTreeLabel(PairText(state, e.pOptions[1]).c_str());
    if (label.group <= 0) continue;
    const TreeHeader header = ParseTreeHeader(PairText(state, e.pOptions[0]).c_str());
    // Groups are 1-based in the label text and 0-based in the call: group 2 is passed as 1.
    SetGroupSelected(hwndPage, state, DWORD(label.group - 1), header.key == key);
  }
  ShowSelectedGroups(hwndPage, state);
}

// Can run repeatedly: known lines are refreshed in place, missing ones inserted, and those whose
// condition fails removed. Parents should stand before their children in the table, because a new
// line is placed through its parent's recorded handle.
void OptionTreeSync(HWND hwndPage, const ItemRecord* item, SheetState* state) {
  HWND tree = GetDlgItem(hwndPage, int(item->dwControlId));
  if (tree == nullptr) return;
  // 1. The state, made on first use.
  const LONG wanted = GetWorkingInt(state, item->lLocation);
  TreeViewState* s = TreeStateOf(tree);
  if (s == nullptr) s = MakeTreeState(tree, item, state);
  if (s == nullptr) return;
  // 2. The tree's own procedure during the update.
  Unsubclass(tree, s);
  // Must be set before the first change to the tree, since inserting, deleting and selecting can
  // all raise selection notices, which OnEvent2 ignores while this is set.
  s->fSyncing = TRUE;

  // 3. Every entry in order.
  LONG select = -1, firstShown = -1;
  std::vector<LONG> removals;
  for (const TreeEntry& e : EntriesOf(item)) {
    if (!HasValues(e)) continue;
    const TreeHeader header = ParseTreeHeader(PairText(state, e.pOptions[0]).c_str());
    // The key must fit the 14 bits it has in the item parameter, hence the upper limit of 16383; 0
    // stands for "no parent" and -1 for a free slot.
    if (header.key < 1 || header.key > kMaxTreeKey) continue;
    TreeTriple* existing = FindTriple(s, header.key);
    const bool holds = EvaluateCondition(state->pServices, state->pClient, e.pCondition, WorkingBlock(state),
                                         CommittedBlock(state)) != FALSE;
    if (!holds) {
      // Only queued here, so that the handles used for placing later lines stay valid throughout
      // the loop. Entries beyond the queue's limit keep their line for this run.
      if (existing != nullptr && removals.size() < size_t(kTreeRemovalQueue)) {
        removals.push_back(header.key);
        // Keys can repeat in the table. If an earlier entry with this key was picked, the pick is
        // withdrawn, because its line is about to go.
        if (header.key == select) select = -1;
        if (header.key == firstShown) firstShown = -1;
      }
      continue;
    }
    LONG parentKey = header.parent;
    // Parent 0 alone does not mean the root level; that takes kind 2. "1,2,0;" becomes a root
    // item, while "5,0,0;" is hung under the first root item, whose key is read from its
    // parameter.
    if (parentKey == 0 && header.kind != kTreeTop) {
      HTREEITEM root = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0));
      TVITEMW it{};
      it.mask = TVIF_PARAM | TVIF_HANDLE;
      it.hItem = root;
      if (root != nullptr && SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&it)))
        parentKey = TreeParamKey(it.lParam);
      else
        parentKey = -1;  // no root item: nowhere to hang the entry
    }
    HTREEITEM parentItem = nullptr;
    if (parentKey != 0) {
      // An entry that would be its own parent is treated as having none. This happens when the
      // first root item is itself not of the top kind.
      const TreeTriple* parent = parentKey > 0 && parentKey != header.key ? FindTriple(s, parentKey) : nullptr;
      // A new entry without a recorded parent cannot be placed and is skipped for this run. An
      // existing line needs no place and is still refreshed.
      if (parent == nullptr && existing == nullptr) continue;
      if (parent != nullptr) parentItem = parent->hItem;
    }

    const LONG value = GetWorkingInt(state, e.lLocation);
    const bool changed = value != GetCommittedInt(state, e.lLocation);
    const TreeLabel label = ParseTreeLabel(PairText(state, e.pOptions[1]).c_str());
    TreeLine line = BuildLine(tree, s, item, state, e, label, value);
    TVITEMW it{};
    it.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_CHILDREN | TVIF_PARAM;
    // Points into the local line, which therefore has to live until the item has been set or
    // inserted.
    it.pszText = line.text.data();
    it.iImage = line.icon;
    it.iSelectedImage = line.selectedIcon;
    it.cChildren = header.kind != kTreeLeaf ? 1 : 0;
    it.lParam = MakeTreeParam(changed, line.lt, line.gt, header.key);
    if (existing != nullptr) {
      it.mask |= TVIF_HANDLE;
      it.hItem = existing->hItem;
      SendMessageW(tree, TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&it));
    } else {
      // After the sibling with the greatest smaller key, else first.
      HTREEITEM after = TVI_FIRST;
      LONG best = -1;
      for (int i = 0; i < kTreeTripleCount; ++i) {
        const TreeTriple& t = s->pTriples[i];
        // Keeps siblings in key order whatever the table's order. With siblings 3, 7 and 12, key 9
        // goes after 7; key 2 finds no smaller one and goes first.
        if (t.key != -1 && t.hParent == parentItem && t.key < header.key && t.key > best) {
          best = t.key;
          after = t.hItem;
        }
      }
      TreeTriple* slot = FindTriple(s, -1);
      // A full table cannot record the entry: it is inserted only once.
      if (slot == nullptr && FindChildWithKey(tree, parentItem, header.key) != nullptr) {
        if (header.key == wanted) select = header.key;
        if (firstShown == -1) firstShown = header.key;
        continue;
      }
      TVINSERTSTRUCTW insert{};
      insert.hParent = parentItem != nullptr ? parentItem : TVI_ROOT;
      insert.hInsertAfter = after;
      insert.item = it;
      const auto h = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&insert)));
      // A failed insertion leaves the slot free and the entry out of the running for the
      // selection.
      if (h == nullptr) continue;
      if (slot != nullptr) {
        *slot = TreeTriple{parentItem, header.key, h};
        ++s->nTriples;
      }
      if (header.kind != kTreeLeaf) SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(h));
    }
    // Selects the stored key if its entry is shown; the first shown entry is remembered as the
    // fallback.
    if (header.key == wanted) select = header.key;
    if (firstShown == -1) firstShown = header.key;
  }

  // 4. Removals, last first.
  for (auto k = removals.rbegin(); k != removals.rend(); ++k) {
    TreeTriple* t = FindTriple(s, *k);
    // The slot may already be gone, because deleting a parent also frees the slots of its
    // descendants.
    if (t == nullptr) continue;
    // Saved before FreeTriples clears the slot that t points to.
    const HTREEITEM h = t->hItem;
    SendMessageW(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(h));
    FreeTriples(s, h);
  }

  // 5. The selection.
  if (select == -1) select = firstShown != -1 ? firstShown : 0;
  // The lookup can fail even for a chosen key, for instance when the line went away together with
  // its parent. The selection and the setting then stay untouched.
  if (const TreeTriple* t = select > 0 ? FindTriple(s, select) : nullptr) {
    SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(t->hItem));
    // Done explicitly, because the selection notice that would otherwise do it is suppressed
    // during the synchronisation. Storing the key afterwards records a fallback selection too.
    OptionTreeSwitchGroups(hwndPage, item, state, select);
    Store(state, item, select);
  }
  state->dwFlags |= kSheetOneMorePass;
  s->fSyncing = FALSE;

  // 6. Painted by the subclass again.
  Subclass(tree, s);
  InvalidateRect(tree, nullptr, TRUE);
}

// ---------------------------------------------------------------- descriptor slots

namespace {

// Slot functions of the option tree. Items with an event id pass updates and notifications on as
// events; items without one are handled directly by OptionTreeSync and OnEvent2.
struct Tree {
  static LONG_PTR WINAPI OnEvent2(HWND hwndCtl, const ItemRecord* item, SheetState* state, LONG_PTR value,
                                  LONG_PTR data, LONG_PTR defResult) {
    if (LONG(value) != LONG(TVN_SELCHANGINGW) || data == 0) return defResult;
    // A selection the synchronisation makes is no choice of the user's.
    if (const TreeViewState* s = TreeStateOf(hwndCtl); s != nullptr && s->fSyncing) return defResult;
    const auto* nm = reinterpret_cast<const NMTREEVIEWW*>(data);
    // The notice carries the parameter of the item about to be selected, so its key is known
    // without asking the tree.
    const LONG key = TreeParamKey(nm->itemNew.lParam);
    OptionTreeSwitchGroups(GetParent(hwndCtl), item, state, key);
    // The groups are switched above even when the key is already stored; only the store and the
    // result 1 depend on a real change.
    if (GetWorkingInt(state, item->lLocation) == key) return defResult;
    Store(state, item, key);
    return 1;
  }
  static LONG_PTR WINAPI OnEvent1(HWND hwndCtl, const ItemRecord* item, SheetState* state, LONG_PTR defResult) {
    if (HWND page = GetParent(hwndCtl)) OptionTreeSync(page, item, state);
    return defResult;
  }
  static void WINAPI Update(HWND hwndPage, const ItemRecord* item, SheetState* state) {
    ApplyItemConditions(hwndPage, item, state);
    HWND tree = GetDlgItem(hwndPage, int(item->dwControlId));
    if (item->lEventId > 0) {
      HWND target = tree != nullptr ? tree : hwndPage;
      // The action event is sent only if the preceding question gets a nonzero answer.
      if (Event(target, item, state, kEventMayAct) != 0) Event(target, item, state, kEventAction);
      return;
    }
    OptionTreeSync(hwndPage, item, state);
  }
  static void WINAPI Init(HWND hwndPage, const ItemRecord* item, SheetState* state, BOOL fFirst) {
    // The first call does not fill the tree: it announces the item and attaches the entries'
    // groups. Later calls act as an update.
    if (!fFirst) return Update(hwndPage, item, state);
    HWND tree = GetDlgItem(hwndPage, int(item->dwControlId));
    Event(tree != nullptr ? tree : hwndPage, item, state, kEventInitialised);
    for (const TreeEntry& e : EntriesOf(item)) {
      if (!HasValues(e)) continue;
      const TreeLabel label = ParseTreeLabel(PairText(state, e.pOptions[1]).c_str());
      if (label.group > 0) SetGroupAttached(hwndPage, state, DWORD(label.group - 1), TRUE);
    }
  }
  static void WINAPI Apply(HWND hwndPage, const ItemRecord* item, SheetState* state) {
    HWND tree = GetDlgItem(hwndPage, int(item->dwControlId));
    Event(tree != nullptr ? tree : hwndPage, item, state, kEventApply);
  }
  // Anything but a query is declined. A query is granted outright without an event id; otherwise
  // the event's answer decides.
  static BOOL WINAPI Reset(HWND hwndPage, const ItemRecord* item, SheetState* state, BOOL fQuery, const BYTE*) {
    if (!fQuery) return FALSE;
    if (item->lEventId <= 0) return TRUE;
    HWND tree = GetDlgItem(hwndPage, int(item->dwControlId));
    return Event(tree != nullptr ? tree : hwndPage, item, state, kEventReset) != 0;
  }
  static void WINAPI Destroy(HWND hwndPage, const ItemRecord* item, SheetState* state) {
    HWND tree = GetDlgItem(hwndPage, int(item->dwControlId));
    if (tree != nullptr) {
      if (TreeViewState* s = TreeStateOf(tree)) {
        // Must come before the state is freed, since the subclass procedure finds its predecessor
        // there.
        Unsubclass(tree, s);
        // The tree lets go of the image list before the list is destroyed, so it does not keep a
        // dead handle.
        SendMessageW(tree, TVM_SETIMAGELIST, TVSIL_NORMAL, 0);
        if (s->hImages != nullptr) ImageList_Destroy(s->hImages);
        PrivateFree(s->pTriples);
        LocalFree(s);
        RemovePropW(tree, kTreeStateProp);
      }
    }
    Event(tree != nullptr ? tree : hwndPage, item, state, kEventDestroyed);
  }
  static int WINAPI OnNotify(HWND hwndPage, const ItemRecord* item, SheetState* state, NMHDR* header) {
    if (header == nullptr) return 0;
    HWND tree = GetDlgItem(hwndPage, int(item->dwControlId));
    if (tree == nullptr) return 0;
    if (item->lEventId > 0) {
      // The notification code travels as the event's value and the header as its data, the same
      // form in which OnEvent2 expects them. The cast through LONG keeps the sign of the negative
      // codes.
      const LONG_PTR answer = Event(tree, item, state, kEventValueChanging, LONG_PTR(LONG(header->code)),
                                    reinterpret_cast<LONG_PTR>(header));
      if (answer != 0) state->dwFlags |= kSheetChanged;
      return int(answer);
    }
    return int(OnEvent2(tree, item, state, LONG_PTR(LONG(header->code)), reinterpret_cast<LONG_PTR>(header), 0));
  }
  static BOOL WINAPI NeedsUpdate(const ItemRecord* item, SheetState* state) {
    return GroupedVariablesChanged(item, state);
  }
};

// Evaluates each option's condition and drops the results, as only the side effects count.
struct ScriptOnly {
  static void Evaluate(const ItemRecord* item, SheetState* state) {
    const auto* options = static_cast<const ItemOption*>(item->pOptions);
    if (options == nullptr) return;
    for (DWORD i = 0; i < item->dwOptionCount; ++i)
      EvaluateCondition(state->pServices, state->pClient, options[i].pCondition, WorkingBlock(state),
                        CommittedBlock(state));
  }
  static void WINAPI Init(HWND, const ItemRecord* item, SheetState* state, BOOL fFirst) {
    // Skipped on the first call, in contrast to later ones.
    if (!fFirst) Evaluate(item, state);
  }
  static void WINAPI Update(HWND, const ItemRecord* item, SheetState* state) {
    // Updates evaluate only for items that have variables or a disable or hide condition; others
    // are evaluated through Init alone.
    if (item->pVariables != nullptr || item->pDisableCondition != nullptr || item->pHideCondition != nullptr)
      Evaluate(item, state);
  }
};

// Slot numbers start at 1 and the array at 0, so slot 1 is element 0.
void Set(ControlTypeDescriptor* type, int slot, FARPROC fn) { type->pfnSlot[slot - 1] = fn; }

}  // namespace

void FillOptionTreeTypes(ControlTypeDescriptor* types, size_t count) {
  // The script-only type has the higher number of the two, so this one test covers both table
  // accesses below.
  if (count <= kTypeScriptOnly) return;
  ControlTypeDescriptor* tree = &types[kTypeOptionTree];
  Set(tree, kSlotInitItem, qz::ProcOf(Tree::Init));
  Set(tree, kSlotUpdateItem, qz::ProcOf(Tree::Update));
  Set(tree, kSlotApplyItem, qz::ProcOf(Tree::Apply));
  Set(tree, kSlotResetItem, qz::ProcOf(Tree::Reset));
  Set(tree, kSlotDestroyItem, qz::ProcOf(Tree::Destroy));
  Set(tree, kSlotOnNotify, qz::ProcOf(Tree::OnNotify));
  Set(tree, kSlotNeedsUpdate, qz::ProcOf(Tree::NeedsUpdate));
  Set(tree, kSlotOnEvent1, qz::ProcOf(Tree::OnEvent1));
  Set(tree, kSlotOnEvent1 + 1, qz::ProcOf(Tree::OnEvent2));

  ControlTypeDescriptor* script = &types[kTypeScriptOnly];
  Set(script, kSlotInitItem, qz::ProcOf(ScriptOnly::Init));
  Set(script, kSlotUpdateItem, qz::ProcOf(ScriptOnly::Update));
}

}  // namespace uicore
