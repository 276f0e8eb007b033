// List boxes (single and multiple selection, item data, tab stops, owner-drawn
// items) and combo boxes (drop-down list, drop-down with an edit, simple), whose
// list drops as a pop-up list box.
#include <algorithm>
#include <cstring>

#include "Dialog.h"

namespace qz::user {
namespace {

// Implements the window procedures of list boxes and combo boxes over a shared vector of items.
// Each message fetches the window's state, made at WM_NCCREATE, changes it and usually invalidates
// the window; painting then reads the state back. A combo box owns its items and, when dropped,
// copies them into a pop-up that runs the list box procedure. That pop-up reports selections and
// clicks by a private message, on which the combo box moves its own selection or destroys the
// pop-up. The current index is -1 or an item's index, so inserting and deleting must shift it.
struct Item {
  std::u16string text;
  ULONG_PTR data = 0;
  bool selected = false;
};

// Owner-drawn controls without the has-strings style keep no text: the lParam of an add is then
// the item's data, and reading the text gives that data back.
bool HasStrings(DWORD style, bool combo) {
  if (combo) return !(style & (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE)) || (style & CBS_HASSTRINGS);
  return !(style & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE)) || (style & LBS_HASSTRINGS);
}

// A search without regard to case that wraps round and tries the starting item last. With 5 items
// and after = 3 the order is 4, 0, 1, 2, 3. A start out of range counts as -1, so the search
// begins at item 0.
int FindString(const std::vector<Item>& items, int after, LPCWSTR text, bool exact) {
  if (!text) return -1;
  std::u16string want = ToUpper(text);
  int n = int(items.size());
  if (n == 0) return -1;
  int start = (after < -1 || after >= n) ? -1 : after;
  for (int k = 1; k <= n; ++k) {
    int i = (start + k) % n;
    std::u16string have = ToUpper(items[size_t(i)].text);
    // The prefix compare is cut to the item's length, so an item shorter than the wanted text just
    // fails to match. An empty wanted text matches the first item tried.
    if (exact ? have == want : have.compare(0, want.size(), want) == 0) return i;
  }
  return -1;
}

// An item's text into the caller's buffer (LB_GETTEXTLEN + 1 characters, as on
// Windows), or its data where the list keeps no strings.
LRESULT CopyItem(const Item& it, bool strings, LPARAM out) {
  if (!strings) {
    std::memcpy(reinterpret_cast<void*>(out), &it.data, sizeof it.data);
    return sizeof it.data;
  }
  // The terminator is copied too, but the returned length leaves it out.
  std::memcpy(reinterpret_cast<WCHAR*>(out), it.text.c_str(), (it.text.size() + 1) * sizeof(WCHAR));
  return LRESULT(it.text.size());
}

LRESULT ItemLength(const Item& it, bool strings) { return strings ? LRESULT(it.text.size()) : LRESULT(sizeof(ULONG_PTR)); }

// Returns the index used, or -1 with nothing inserted. Sorting ignores the given index and relies
// on the items being in order already.
int InsertAt(std::vector<Item>& items, int index, Item item, bool sorted) {
  if (sorted) {
    // The upper bound puts an item after those with an equal text, so duplicates keep the order in
    // which they were added.
    auto it = std::upper_bound(items.begin(), items.end(), item,
                               [](const Item& a, const Item& b) { return ToUpper(a.text) < ToUpper(b.text); });
    index = int(it - items.begin());
  } else if (index < 0 || index > int(items.size())) {
    // Only -1 means append. An index equal to the count also lands at the end, while -2 or one
    // past the count is refused.
    if (index != -1) return -1;
    index = int(items.size());
  }
  items.insert(items.begin() + index, std::move(item));
  return index;
}

// ------------------------------------------------------------ list box

struct ListState : ControlState {
  std::vector<Item> items;
  int current = -1;  // single selection; the caret for multiple selection
  // The index of the first item shown; hit testing and item rectangles both count from it.
  int top = 0;
  // Zero means not yet measured; ItemHeight fills it in, and a new font sets it back to zero.
  int itemHeight = 0;
  int anchor = -1;
  bool focused = false;
  std::vector<int> tabs;  // pixels
  int extent = 0;
  int columnWidth = 0;  // LBS_MULTICOLUMN; 0: the client width
  // When set, reports go to the combo box instead of the parent, and a click does not take the
  // focus.
  HWND combo = nullptr;  // the combo box a drop-down list belongs to
};

bool MultiSel(HWND h) { return (StyleOf(h) & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL)) != 0; }

// Returns the stored height, or else measures once and stores it. An owner-drawn list asks its
// parent, with the font's line height as the suggestion, which stands if the answer is zero.
int ItemHeight(HWND h, ListState& s) {
  if (s.itemHeight > 0) return s.itemHeight;
  int lh = FontLineHeight(h);
  if (StyleOf(h) & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE)) {
    MEASUREITEMSTRUCT mi{ODT_LISTBOX, UINT(IdOf(h)), 0, 0, UINT(lh), 0};
    SendMessageW(GetParent(h), WM_MEASUREITEM, WPARAM(IdOf(h)), (LPARAM)&mi);
    if (mi.itemHeight > 0) lh = int(mi.itemHeight);
  }
  s.itemHeight = lh;
  return lh;
}

// Counts whole rows only, less one border pixel at top and bottom: a client height of 100 with
// rows of 16 gives 98 / 16 = 6. The result is at least 1, so callers may divide by it.
int Visible(HWND h, ListState& s) {
  RECT r;
  GetClientRect(h, &r);
  return std::max(1, int(r.bottom - r.top - 2) / std::max(1, ItemHeight(h, s)));
}

// Scrolls as little as needed. With top = 0 and 6 rows visible, item 8 moves top to 8 - 6 + 1 = 3,
// which makes it the last row shown. A negative index changes nothing.
void EnsureVisible(HWND h, ListState& s, int i) {
  if (i < 0) return;
  int v = Visible(h, s);
  if (i < s.top) s.top = i;
  else if (i >= s.top + v) s.top = i - v + 1;
}

bool MultiColumn(HWND h) { return (StyleOf(h) & LBS_MULTICOLUMN) != 0; }

// Where item i lies in the client area (inner: the client without its border): one row per
// item, or for LBS_MULTICOLUMN column after column from the top index, each as tall as the
// client area holds items.
RECT ItemRect(HWND h, ListState& s, int i, RECT inner) {
  int ih = ItemHeight(h, s);
  int k = i - s.top;
  if (!MultiColumn(h)) return RECT{inner.left, inner.top + k * ih, inner.right, inner.top + (k + 1) * ih};
  int rows = Visible(h, s);
  int cw = s.columnWidth > 0 ? s.columnWidth : std::max<int>(1, inner.right - inner.left);
  // Division truncates towards zero, so items before the top index need their own formula. With 5
  // rows, k = -1 gives column -1 and row 4, the bottom of the column to the left; k = -6 gives
  // column -2, row 4.
  int col = k >= 0 ? k / rows : -1 - (-k - 1) / rows;
  int row = k - col * rows;
  int x = inner.left + col * cw;
  int y = inner.top + row * ih;
  return RECT{x, y, x + cw, y + ih};
}

// A dropped list reports to its combo box whatever its own styles say. The call is synchronous,
// and a double-click report makes the combo box destroy this very window before it returns.
void NotifyList(HWND h, ListState& s, WORD code) {
  if (s.combo) {
    // The number must stay equal to kListReport, which is declared further down and handled in
    // ComboProc.
    SendMessageW(s.combo, WM_USER + 0x7F0, code, (LPARAM)h);  // the drop-down list reports to its combo box
    return;
  }
  if (StyleOf(h) & LBS_NOTIFY) NotifyCommand(h, code);
}

void DrawTabbed(HDC dc, const std::u16string& text, RECT r, const std::vector<int>& tabs, bool useTabs) {
  if (!useTabs || text.find(u'\t') == std::u16string::npos) {
    // Without tab stops each tab is drawn as a single space.
    std::u16string t = text;
    std::replace(t.begin(), t.end(), u'\t', u' ');
    DrawTextW(dc, t.c_str(), int(t.size()), &r, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    return;
  }
  size_t start = 0;
  int column = 0;
  int x = r.left;
  for (;;) {
    size_t tab = text.find(u'\t', start);
    std::u16string part = text.substr(start, tab == std::u16string::npos ? std::u16string::npos : tab - start);
    RECT pr{x, r.top, r.right, r.bottom};
    DrawTextW(dc, part.c_str(), int(part.size()), &pr, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    if (tab == std::u16string::npos) break;
    int next = size_t(column) < tabs.size() ? r.left + tabs[size_t(column)]
                                             : r.left + (tabs.empty() ? 64 : tabs.back()) * (column + 1);
    int used = x + TextWidth(dc, part);
    // Text that runs past its stop pushes the next part 4 pixels beyond its end, so the columns do
    // not overlap.
    if (next <= used) next = used + 4;
    x = next;
    ++column;
    start = tab + 1;
  }
}

void PaintList(HWND h, ListState& s) {
  PaintScope p(h);
  HDC dc = p.dc();
  if (!dc) return;
  RECT r = p.client();
  DWORD style = StyleOf(h);
  bool enabled = !(style & WS_DISABLED);
  FillRect(dc, &r, ParentColors(h, dc, WM_CTLCOLORLISTBOX));
  bool border = (style & WS_BORDER) || (GetWindowLongW(h, GWL_EXSTYLE) & WS_EX_CLIENTEDGE);
  RECT inner = r;
  if (border) {
    FrameSolid(dc, r, GetSysColor(COLOR_BTNSHADOW));
    InflateRect(&inner, -1, -1);
  }
  int count = int(s.items.size());
  bool scroll = (style & WS_VSCROLL) && count > Visible(h, s);
  // The scroll bar is only painted, inside the client area, so the items are narrowed to leave
  // room for it.
  if (scroll) inner.right -= GetSystemMetrics(SM_CXVSCROLL);
  bool owner = (style & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE)) != 0;
  for (int i = s.top; i < count; ++i) {
    RECT ir = ItemRect(h, s, i, inner);
    // Items advance downwards, or column by column to the right, so the first one outside ends the
    // loop.
    if (ir.top >= inner.bottom || ir.left >= inner.right) break;
    const Item& it = s.items[size_t(i)];
    // With multiple selection the current index is only the caret; the flags in the items say what
    // is selected.
    bool sel = MultiSel(h) ? it.selected : i == s.current;
    if (owner) {
      DRAWITEMSTRUCT di{ODT_LISTBOX, UINT(IdOf(h)), UINT(i), ODA_DRAWENTIRE,
                        UINT((sel ? ODS_SELECTED : 0) | (s.focused && i == s.current ? ODS_FOCUS : 0) |
                             (enabled ? 0 : ODS_DISABLED)),
                        h, dc, ir, it.data};
      // A dropped list belongs to the combo box, so the drawing request skips that and goes to the
      // combo box's own parent.
      SendMessageW(s.combo ? GetParent(s.combo) : GetParent(h), WM_DRAWITEM, WPARAM(IdOf(h)), (LPARAM)&di);
      continue;
    }
    if (sel) FillSolid(dc, ir, GetSysColor(COLOR_HIGHLIGHT));
    SetTextColor(dc, GetSysColor(!enabled ? COLOR_GRAYTEXT : sel ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    RECT tr = ir;
    tr.left += 2;
    DrawTabbed(dc, it.text, tr, s.tabs, (style & LBS_USETABSTOPS) != 0);
    // With single selection the highlight already shows the current item; the caret needs its own
    // mark only when it may sit on an unselected one.
    if (s.focused && i == s.current && MultiSel(h)) DrawFocusRect(dc, &ir);
  }
  if (scroll) {
    RECT bar{inner.right, inner.top, inner.right + GetSystemMetrics(SM_CXVSCROLL), inner.bottom};
    FillSolid(dc, bar, GetSysColor(COLOR_SCROLLBAR));
    int span = bar.bottom - bar.top;
    // The thumb takes the visible share of the bar: 5 of 20 items on a 100-pixel bar give 25
    // pixels. It does not shrink below 8.
    int thumb = std::max(8, span * Visible(h, s) / std::max(1, count));
    // Top runs from 0 to count - visible, mapped onto the free part of the bar. In the same
    // example top = 15 gives 75 * 15 / 15 = 75, so the thumb ends at the bottom.
    int at = bar.top + (span - thumb) * s.top / std::max(1, count - Visible(h, s));
    RECT t{bar.left + 1, at, bar.right - 1, at + thumb};
    FillSolid(dc, t, GetSysColor(COLOR_BTNFACE));
    FrameSolid(dc, t, GetSysColor(COLOR_BTNSHADOW));
  }
}

// With multiple selection this toggles the item, so each call counts as a change; with single
// selection, choosing the current item again sends no notification. An index out of range is
// ignored.
void Select(HWND h, ListState& s, int i, bool notify) {
  if (i < 0 || i >= int(s.items.size())) return;
  bool changed;
  if (MultiSel(h)) {
    s.items[size_t(i)].selected = !s.items[size_t(i)].selected;
    changed = true;
  } else {
    changed = s.current != i;
  }
  s.current = i;
  EnsureVisible(h, s, i);
  InvalidateRect(h, nullptr, TRUE);
  // Sent last, so that a handler asking for the selection already sees the new one.
  if (changed && notify) NotifyList(h, s, LBN_SELCHANGE);
}

// The reverse of ItemRect, giving -1 below the last item. The 1 taken from y is the border: with
// top = 3 and rows of 16, y = 40 gives 39 / 16 = 2, so item 5. Points above or left of the client
// area count as its edge.
int ItemAt(HWND h, ListState& s, POINT pt) {
  int ih = ItemHeight(h, s);
  if (MultiColumn(h)) {
    int cw = s.columnWidth;
    if (cw <= 0) {
      RECT c;
      GetClientRect(h, &c);
      cw = std::max<int>(1, c.right - c.left);
    }
    int i = s.top + (std::max<LONG>(0, pt.x) / cw) * Visible(h, s) + std::max<LONG>(0, pt.y - 1) / std::max(1, ih);
    return i < int(s.items.size()) ? i : -1;
  }
  int i = s.top + std::max<LONG>(0, pt.y - 1) / std::max(1, ih);
  return i < int(s.items.size()) ? i : -1;
}

LRESULT CALLBACK ListProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  // The state must exist before any later message is handled. There is no return here: creation
  // carries on down to DefWindowProcW.
  if (m == WM_NCCREATE) {
    auto s = EnsureState<ListState>(h);
    for (int k = 1; k <= 16; ++k) s->tabs.push_back(k * 32);
  }
  // The list draws its border itself, inside its client area: the whole window is client.
  if (m == WM_NCCALCSIZE) return 0;
  auto s = StateOf<ListState>(h);
  if (!s) return DefWindowProcW(h, m, w, l);
  LRESULT fontResult;
  // Must come before HandleFontMessage, which can end the procedure; the next use then measures
  // the height with the new font.
  if (m == WM_SETFONT) s->itemHeight = 0;
  if (HandleFontMessage(h, m, w, l, &fontResult)) return fontResult;
  DWORD style = StyleOf(h);
  int count = int(s->items.size());
  // The cast to int turns a wParam of -1 back into a negative index, which is rejected.
  auto valid = [&](WPARAM i) { return int(i) >= 0 && int(i) < count; };
  switch (m) {
    case WM_CREATE: {
      // Tab stops are in dialog units: a quarter of the dialog's base width each.
      if (auto d = DialogOf(GetParent(h)))
        for (int k = 0; k < 16; ++k) s->tabs[size_t(k)] = MulDiv((k + 1) * 32, d->baseX, 4);
      return 0;
    }
    case LB_ADDSTRING:
    case LB_INSERTSTRING: {
      Item item;
      if (HasStrings(style, false)) item.text = l ? reinterpret_cast<LPCWSTR>(l) : u"";
      else item.data = ULONG_PTR(l);
      // Only adding sorts; inserting uses the given index even in a sorted list.
      bool sorted = m == LB_ADDSTRING && (style & LBS_SORT) && HasStrings(style, false);
      int at = InsertAt(s->items, m == LB_ADDSTRING ? -1 : int(w), std::move(item), sorted);
      if (at < 0) return LB_ERR;
      // An item inserted at or before the selection moves it down one, so the same item stays
      // selected.
      if (!MultiSel(h) && s->current >= at) ++s->current;
      InvalidateRect(h, nullptr, TRUE);
      return at;
    }
    case LB_DELETESTRING: {
      if (!valid(w)) return LB_ERR;
      // The parent is told before the item is erased, while its data is still there to be
      // released.
      if (!HasStrings(style, false) || (style & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE))) {
        DELETEITEMSTRUCT di{ODT_LISTBOX, UINT(IdOf(h)), UINT(w), h, s->items[w].data};
        SendMessageW(GetParent(h), WM_DELETEITEM, WPARAM(IdOf(h)), (LPARAM)&di);
      }
      s->items.erase(s->items.begin() + int(w));
      // Deleting the selected item leaves no selection; deleting an earlier one shifts the index
      // to follow its item.
      if (s->current == int(w)) s->current = -1;
      else if (s->current > int(w)) --s->current;
      // Keeps top on an existing item when the list shrinks, or at 0 when it becomes empty.
      s->top = std::min(s->top, std::max(0, int(s->items.size()) - 1));
      InvalidateRect(h, nullptr, TRUE);
      return LRESULT(s->items.size());
    }
    case LB_RESETCONTENT:
      s->items.clear();
      s->current = -1;
      s->top = 0;
      InvalidateRect(h, nullptr, TRUE);
      return 0;
    case LB_GETCOUNT: return count;
    case LB_GETTEXT:
      if (!valid(w) || !l) return LB_ERR;
      return CopyItem(s->items[w], HasStrings(style, false), l);
    case LB_GETTEXTLEN:
      if (!valid(w)) return LB_ERR;
      return ItemLength(s->items[w], HasStrings(style, false));
    case LB_SETCURSEL:
      if (MultiSel(h)) return LB_ERR;
      if (!valid(w)) {
        s->current = -1;
        InvalidateRect(h, nullptr, TRUE);
        // Both cases clear the selection, but only -1 counts as a proper request to do so.
        return int(w) == -1 ? 0 : LB_ERR;
      }
      s->current = int(w);
      EnsureVisible(h, *s, s->current);
      InvalidateRect(h, nullptr, TRUE);
      return s->current;
    case LB_GETCURSEL:
      if (MultiSel(h)) return s->current;
      return s->current;
    case LB_SETSEL: {
      if (!MultiSel(h)) return LB_ERR;
      // An lParam of -1 sets or clears every item and leaves the caret alone; a single index moves
      // the caret there as well.
      if (int(l) == -1) {
        for (auto& it : s->items) it.selected = w != 0;
      } else {
        if (!valid(WPARAM(l))) return LB_ERR;
        s->items[size_t(l)].selected = w != 0;
        s->current = int(l);
      }
      InvalidateRect(h, nullptr, TRUE);
      return 0;
    }
    case LB_GETSEL:
      if (!valid(w)) return LB_ERR;
      return MultiSel(h) ? (s->items[w].selected ? 1 : 0) : (int(w) == s->current ? 1 : 0);
    case LB_GETSELCOUNT: {
      if (!MultiSel(h)) return LB_ERR;
      return std::count_if(s->items.begin(), s->items.end(), [](const Item& it) { return it.selected; });
    }
    case LB_GETSELITEMS: {
      if (!MultiSel(h) || !l) return LB_ERR;
      int* out = reinterpret_cast<int*>(l);
      int n = 0;
      // Stops at the number of entries the caller says its buffer holds, so the result may be less
      // than the selection count.
      for (int i = 0; i < count && n < int(w); ++i)
        if (s->items[size_t(i)].selected) out[n++] = i;
      return n;
    }
    case LB_SETITEMDATA:
      if (!valid(w)) return LB_ERR;
      s->items[w].data = ULONG_PTR(l);
      return TRUE;
    case LB_GETITEMDATA:
      if (!valid(w)) return LB_ERR;
      return LRESULT(s->items[w].data);
    case LB_FINDSTRING:
    case LB_FINDSTRINGEXACT:
      // The wParam is the index to search after. A miss gives -1, which is LB_ERR.
      return FindString(s->items, int(w), reinterpret_cast<LPCWSTR>(l), m == LB_FINDSTRINGEXACT);
    case LB_SELECTSTRING: {
      int i = FindString(s->items, int(w), reinterpret_cast<LPCWSTR>(l), false);
      // Selects without notifying the parent; with multiple selection the index is only returned.
      if (i >= 0 && !MultiSel(h)) {
        s->current = i;
        InvalidateRect(h, nullptr, TRUE);
      }
      return i;
    }
    case LB_SETTOPINDEX:
      if (!valid(w) && count) return LB_ERR;
      s->top = int(w);
      InvalidateRect(h, nullptr, TRUE);
      return 0;
    case LB_GETTOPINDEX: return s->top;
    case LB_SETCARETINDEX:
      if (!valid(w)) return LB_ERR;
      s->current = int(w);
      return 0;
    case LB_GETCARETINDEX: return s->current;
    case LB_SETITEMHEIGHT:
      if (LOWORD(l) == 0 || LOWORD(l) > 255) return LB_ERR;
      s->itemHeight = LOWORD(l);
      InvalidateRect(h, nullptr, TRUE);
      return 0;
    case LB_GETITEMHEIGHT: return ItemHeight(h, *s);
    case LB_GETITEMRECT: {
      auto* r = reinterpret_cast<RECT*>(l);
      if (!r || !valid(w)) return LB_ERR;
      RECT c;
      GetClientRect(h, &c);
      // Skips the top border pixel, matching the 1 that ItemAt takes off y.
      c.top = 1;
      *r = ItemRect(h, *s, int(w), c);
      return 1;
    }
    case LB_ITEMFROMPOINT: {
      int i = ItemAt(h, *s, MousePoint(l));
      // The high word is 1 when the point hits no item, and the low word then names the last one,
      // or 0 in an empty list.
      return i < 0 ? MAKELONG(std::max(0, count - 1), 1) : MAKELONG(i, 0);
    }
    case LB_SETHORIZONTALEXTENT: s->extent = int(w); return 0;
    case LB_GETHORIZONTALEXTENT: return s->extent;
    case LB_SETCOLUMNWIDTH:
      s->columnWidth = int(w);
      InvalidateRect(h, nullptr, TRUE);
      return 0;
    case LB_SETTABSTOPS: {
      const int* stops = reinterpret_cast<const int*>(l);
      // Stands in for the base width when the parent is no dialog. A stop at 32 units is then 32 *
      // 8 / 4 = 64 pixels.
      int bx = 8;
      if (auto d = DialogOf(GetParent(h))) bx = d->baseX;
      s->tabs.clear();
      if (w == 0 || !stops) {
        for (int k = 1; k <= 16; ++k) s->tabs.push_back(MulDiv(k * 32, bx, 4));
      } else if (w == 1) {
        for (int k = 1; k <= 16; ++k) s->tabs.push_back(MulDiv(k * stops[0], bx, 4));
      } else {
        for (WPARAM k = 0; k < w && k < 64; ++k) s->tabs.push_back(MulDiv(stops[k], bx, 4));
      }
      InvalidateRect(h, nullptr, TRUE);
      return TRUE;
    }
    case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_MOUSEACTIVATE:
      if (s->combo) return 3;  // MA_NOACTIVATE: a dropped list leaves the focus where it is
      break;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      if (!s->combo && GetFocus() != h) SetFocus(h);
      int i = ItemAt(h, *s, MousePoint(l));
      if (i >= 0) Select(h, *s, i, true);
      if (m == WM_LBUTTONDBLCLK && i >= 0) NotifyList(h, *s, LBN_DBLCLK);
      // One click is enough in a dropped list: Select has already reported any new choice, and
      // this report makes the combo box close. The window is gone afterwards, so nothing may
      // follow but the return.
      if (s->combo && i >= 0) NotifyList(h, *s, LBN_DBLCLK);
      return 0;
    }
    case WM_KEYDOWN: {
      // With no selection this is -1, and both Up and Down then lead to item 0.
      int to = s->current;
      int v = Visible(h, *s);
      switch (w) {
        case VK_UP: to = std::max(0, to - 1); break;
        case VK_DOWN: to = std::min(count - 1, to + 1); break;
        case VK_HOME: to = 0; break;
        case VK_END: to = count - 1; break;
        case VK_PRIOR: to = std::max(0, to - v); break;
        case VK_NEXT: to = std::min(count - 1, to + v); break;
        case VK_SPACE:
          if (MultiSel(h) && valid(WPARAM(s->current))) Select(h, *s, s->current, true);
          return 0;
        case VK_RETURN:
          if (s->combo) NotifyList(h, *s, LBN_DBLCLK);
          return 0;
        default: return 0;
      }
      // In an empty list End and Down would give -1, so the keys stop here.
      if (count == 0) return 0;
      // Movement keys only carry the caret here; going through Select would toggle each item
      // passed. Space does the toggling.
      if (MultiSel(h)) {
        s->current = to;
        EnsureVisible(h, *s, to);
        InvalidateRect(h, nullptr, TRUE);
      } else {
        Select(h, *s, to, true);
      }
      return 0;
    }
    case WM_CHAR: {
      WCHAR c[2] = {WCHAR(w), 0};
      if (c[0] < 0x20) return 0;
      // The search starts after the current item, so pressing the same letter again steps through
      // the items that begin with it.
      int i = FindString(s->items, s->current, c, false);
      if (i >= 0 && !MultiSel(h)) Select(h, *s, i, true);
      return 0;
    }
    case WM_SETFOCUS:
      s->focused = true;
      InvalidateRect(h, nullptr, TRUE);
      NotifyList(h, *s, LBN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      s->focused = false;
      InvalidateRect(h, nullptr, TRUE);
      NotifyList(h, *s, LBN_KILLFOCUS);
      return 0;
    case WM_ENABLE: InvalidateRect(h, nullptr, TRUE); return 0;
    // Reported as erased, because PaintList fills the whole client area itself; a separate erase
    // would only flicker.
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: PaintList(h, *s); return 0;
    case WM_NCDESTROY:
      // The parent gets one delete message for each item left, so it can release what the items'
      // data refers to.
      if (style & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE))
        for (size_t i = 0; i < s->items.size(); ++i) {
          DELETEITEMSTRUCT di{ODT_LISTBOX, UINT(IdOf(h)), UINT(i), h, s->items[i].data};
          SendMessageW(GetParent(h), WM_DELETEITEM, WPARAM(IdOf(h)), (LPARAM)&di);
        }
      break;
  }
  return DefWindowProcW(h, m, w, l);
}

// ------------------------------------------------------------ combo box

constexpr UINT kListReport = WM_USER + 0x7F0;
constexpr int kEditId = 1001;

struct ComboState : ControlState {
  // The combo box's own list is the master; an open pop-up works on a copy made when it dropped.
  std::vector<Item> items;
  int current = -1;
  // The full height with the field included, taken from the size given at creation.
  int droppedHeight = 100;
  int itemHeight = 0;   // the entries
  int fieldHeight = 0;  // the selection field; 0: as the entries
  bool focused = false;
  // Also the sign that the list is open: dropping, closing, painting and the keys all test it.
  HWND list = nullptr;  // while dropped
  HWND edit = nullptr;  // drop-down and simple styles
  size_t limit = 0;
};

// The low two bits of the style hold the type: 1 simple, 2 drop-down, 3 drop-down list. They are a
// number, not separate flags.
UINT ComboType(HWND h) { return StyleOf(h) & 3; }

// The font's height is not stored, so it follows a font change unless a height was set explicitly.
int ComboItemHeight(HWND h, ComboState& s) {
  if (s.itemHeight > 0) return s.itemHeight;
  return FontLineHeight(h);
}

// A closed combo box is as tall as its field, whatever height it was created with; rows of 16 make
// it 24. Simple combo boxes keep their size.
void FitHeight(HWND h, ComboState& s) {
  if (ComboType(h) == CBS_SIMPLE) return;
  RECT r;
  GetWindowRect(h, &r);
  POINT tl{r.left, r.top};
  // GetWindowRect gives screen coordinates, but SetWindowPos places a child relative to its
  // parent; without this the box would move.
  if (HWND p = GetParent(h)) ScreenToClient(p, &tl);
  int height = (s.fieldHeight > 0 ? s.fieldHeight : ComboItemHeight(h, s)) + 8;
  SetWindowPos(h, nullptr, tl.x, tl.y, r.right - r.left, height, SWP_NOZORDER | SWP_NOACTIVATE);
  // The edit keeps clear of the one-pixel frame and of the drop button on the right.
  if (s.edit) MoveWindow(s.edit, 1, 1, (r.right - r.left) - GetSystemMetrics(SM_CXVSCROLL) - 2, height - 2, FALSE);
}

// Brings the shown text in line with the current index, or empties it when there is none. It sends
// no notification itself.
void ShowSelection(HWND h, ComboState& s) {
  std::u16string text = s.current >= 0 && s.current < int(s.items.size()) ? s.items[size_t(s.current)].text : u"";
  if (s.edit) {
    SetWindowTextW(s.edit, text.c_str());
  } else if (auto w = WindowOf(h)) {
    // Written straight into the window, since ComboProc refuses WM_SETTEXT when there is no edit.
    w->text = text;
  }
  InvalidateRect(h, nullptr, TRUE);
}

void CloseList(HWND h, ComboState& s, bool accept) {
  if (!s.list) return;
  HWND list = s.list;
  // Cleared before any notification or destruction, so that a nested call, such as one from a
  // focus change, finds the list closed and returns at once.
  s.list = nullptr;
  NotifyCommand(h, accept ? CBN_SELENDOK : CBN_SELENDCANCEL);
  DestroyWindow(list);
  if (StyleOf(h) & WS_VISIBLE) NotifyCommand(h, CBN_CLOSEUP);
  InvalidateRect(h, nullptr, TRUE);
}

void DropList(HWND h, ComboState& s) {
  if (s.list || ComboType(h) == CBS_SIMPLE) return;
  // Sent before the items are copied, so a parent that fills the combo box in its handler gets its
  // new items shown.
  NotifyCommand(h, CBN_DROPDOWN);
  RECT r;
  GetWindowRect(h, &r);
  // The pop-up hangs below the field and takes the rest of the dropped height: 100 with a field of
  // 24 leaves 76. It is at least 20 tall.
  HWND list = CreateWindowExW(WS_EX_TOOLWINDOW, u"ComboLBox", u"", WS_POPUP | WS_BORDER | WS_VSCROLL, r.left,
                              r.bottom, r.right - r.left, std::max<int>(s.droppedHeight - (r.bottom - r.top), 20), h,
                              nullptr, nullptr, nullptr);
  if (!list) return;
  // The link to the combo box is set only after the window exists, so messages sent during
  // creation still treat it as a plain list. The items are copied: later additions to the combo
  // box do not reach an open list.
  if (auto ls = StateOf<ListState>(list)) {
    ls->combo = h;
    ls->items = s.items;
    ls->current = s.current;
    ls->font = FontOf(h);
    if (s.itemHeight > 0) ls->itemHeight = s.itemHeight;
  }
  s.list = list;
  // Shown without activation, so the keyboard stays with the combo box.
  ShowWindow(list, SW_SHOWNA);
  InvalidateRect(h, nullptr, TRUE);
}

// The path for choices made by the user: it alone sends the selection notification, which
// CB_SETCURSEL does not. An index out of range or unchanged is dropped, so the key handlers may
// pass -1 for an empty list.
void ComboSelect(HWND h, ComboState& s, int i) {
  if (i < 0 || i >= int(s.items.size()) || i == s.current) return;
  s.current = i;
  // The text is updated before the parent is told, so a handler that reads it gets the new choice.
  ShowSelection(h, s);
  NotifyCommand(h, CBN_SELCHANGE);
}

void PaintCombo(HWND h, ComboState& s) {
  PaintScope p(h);
  HDC dc = p.dc();
  if (!dc) return;
  RECT r = p.client();
  DWORD style = StyleOf(h);
  bool enabled = !(style & WS_DISABLED);
  FillRect(dc, &r, ParentColors(h, dc, WM_CTLCOLOREDIT));
  FrameSolid(dc, r, GetSysColor(COLOR_BTNSHADOW));
  int bw = GetSystemMetrics(SM_CXVSCROLL);
  RECT button{r.right - bw, r.top + 1, r.right - 1, r.bottom - 1};
  FillSolid(dc, button, GetSysColor(s.list ? COLOR_3DLIGHT : COLOR_BTNFACE));
  DrawLine(dc, button.left, button.top, button.left, button.bottom, GetSysColor(COLOR_BTNSHADOW));
  int cx = (button.left + button.right) / 2, cy = (button.top + button.bottom) / 2;
  COLORREF arrow = GetSysColor(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT);
  // Four rows, each a pixel shorter at both ends than the one above, make the downward arrow.
  for (int k = 0; k < 4; ++k) DrawLine(dc, cx - 3 + k, cy - 1 + k, cx + 4 - k, cy - 1 + k, arrow);
  // The edit window paints the text itself; only the frame and button are drawn here.
  if (s.edit) return;
  RECT tr{r.left + 1, r.top + 1, button.left, r.bottom - 1};
  std::u16string text = TextOf(h);
  bool owner = (style & (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE)) != 0;
  if (owner) {
    DRAWITEMSTRUCT di{ODT_COMBOBOX, UINT(IdOf(h)), UINT(s.current), ODA_DRAWENTIRE,
                      UINT(ODS_COMBOBOXEDIT | (s.focused ? ODS_SELECTED | ODS_FOCUS : 0)), h, dc, tr,
                      s.current >= 0 && s.current < int(s.items.size()) ? s.items[size_t(s.current)].data : 0};
    SendMessageW(GetParent(h), WM_DRAWITEM, WPARAM(IdOf(h)), (LPARAM)&di);
    return;
  }
  // While the list is open its own highlight shows the choice, so the field loses its highlight.
  if (s.focused && !s.list) {
    RECT hl = tr;
    InflateRect(&hl, -1, -1);
    FillSolid(dc, hl, GetSysColor(COLOR_HIGHLIGHT));
  }
  tr.left += 2;
  DrawLabel(dc, text, tr, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX, enabled,
            s.focused && !s.list ? GetSysColor(COLOR_HIGHLIGHTTEXT) : CLR_INVALID);
}

LRESULT CALLBACK ComboProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_NCCREATE) {
    auto s = EnsureState<ComboState>(h);
    // Must be saved now, because FitHeight shrinks the window to its field during WM_CREATE.
    s->droppedHeight = reinterpret_cast<CREATESTRUCTW*>(l)->cy;
    LRESULT r = DefWindowProcW(h, m, w, l);
    // Default handling may have stored the caption given at creation; the field must start empty
    // until something is selected.
    if (auto win = WindowOf(h)) win->text.clear();
    return r;
  }
  auto s = StateOf<ComboState>(h);
  if (!s) return DefWindowProcW(h, m, w, l);
  // Handled ahead of HandleFontMessage, since here a font must also reach the edit and change the
  // height of the field.
  if (m == WM_SETFONT) {
    s->font = (HFONT)w;
    if (s->edit) SendMessageW(s->edit, WM_SETFONT, w, l);
    FitHeight(h, *s);
    if (LOWORD(l)) InvalidateRect(h, nullptr, TRUE);
    return 0;
  }
  LRESULT fontResult;
  if (HandleFontMessage(h, m, w, l, &fontResult)) return fontResult;
  DWORD style = StyleOf(h);
  int count = int(s->items.size());
  auto valid = [&](WPARAM i) { return int(i) >= 0 && int(i) < count; };
  switch (m) {
    case WM_CREATE:
      if (ComboType(h) != CBS_DROPDOWNLIST) {
        RECT r;
        GetClientRect(h, &r);
        s->edit = CreateWindowExW(0, u"Edit", u"", WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, 1, 1,
                                  r.right - GetSystemMetrics(SM_CXVSCROLL) - 2, 18, h, (HMENU)(ULONG_PTR)kEditId,
                                  nullptr, nullptr);
      }
      FitHeight(h, *s);
      return 0;
    case WM_COMMAND:
      // The edit's notifications are passed on as the combo box's own. The second test keeps a
      // null lParam from matching when there is no edit, or while it is still being created.
      if ((HWND)l == s->edit && s->edit) {
        if (HIWORD(w) == EN_CHANGE) NotifyCommand(h, CBN_EDITCHANGE);
        else if (HIWORD(w) == EN_UPDATE) NotifyCommand(h, CBN_EDITUPDATE);
        else if (HIWORD(w) == EN_SETFOCUS) {
          s->focused = true;
          NotifyCommand(h, CBN_SETFOCUS);
        } else if (HIWORD(w) == EN_KILLFOCUS) {
          s->focused = false;
          NotifyCommand(h, CBN_KILLFOCUS);
        }
      }
      return 0;
    case WM_SETTEXT:
      if (s->edit) return SendMessageW(s->edit, WM_SETTEXT, w, l);
      return CB_ERR;
    case WM_GETTEXT:
      if (s->edit) return SendMessageW(s->edit, WM_GETTEXT, w, l);
      break;
    case WM_GETTEXTLENGTH:
      if (s->edit) return SendMessageW(s->edit, WM_GETTEXTLENGTH, w, l);
      break;
    case CB_ADDSTRING:
    case CB_INSERTSTRING: {
      Item item;
      if (HasStrings(style, true)) item.text = l ? reinterpret_cast<LPCWSTR>(l) : u"";
      else item.data = ULONG_PTR(l);
      bool sorted = m == CB_ADDSTRING && (style & CBS_SORT) && HasStrings(style, true);
      int at = InsertAt(s->items, m == CB_ADDSTRING ? -1 : int(w), std::move(item), sorted);
      if (at < 0) return CB_ERR;
      // Keeps the same item selected when another goes in at or before it. The field's text is
      // unaffected, so nothing is redrawn.
      if (s->current >= at) ++s->current;
      return at;
    }
    case CB_DELETESTRING:
      if (!valid(w)) return CB_ERR;
      s->items.erase(s->items.begin() + int(w));
      // Only losing the selected item changes the field; otherwise the index just follows its
      // item.
      if (s->current == int(w)) {
        s->current = -1;
        ShowSelection(h, *s);
      } else if (s->current > int(w)) {
        --s->current;
      }
      return LRESULT(s->items.size());
    case CB_RESETCONTENT:
      s->items.clear();
      s->current = -1;
      ShowSelection(h, *s);
      return CB_OKAY;
    case CB_GETCOUNT: return count;
    case CB_GETCURSEL: return s->current;
    case CB_SETCURSEL:
      if (!valid(w)) {
        s->current = -1;
        ShowSelection(h, *s);
        return CB_ERR;
      }
      s->current = int(w);
      ShowSelection(h, *s);
      return s->current;
    case CB_GETLBTEXT:
      if (!valid(w) || !l) return CB_ERR;
      return CopyItem(s->items[w], HasStrings(style, true), l);
    case CB_GETLBTEXTLEN:
      if (!valid(w)) return CB_ERR;
      return ItemLength(s->items[w], HasStrings(style, true));
    case CB_SETITEMDATA:
      if (!valid(w)) return CB_ERR;
      s->items[w].data = ULONG_PTR(l);
      return TRUE;
    case CB_GETITEMDATA:
      if (!valid(w)) return CB_ERR;
      return LRESULT(s->items[w].data);
    case CB_FINDSTRING:
    case CB_FINDSTRINGEXACT:
      return FindString(s->items, int(w), reinterpret_cast<LPCWSTR>(l), m == CB_FINDSTRINGEXACT);
    case CB_SELECTSTRING: {
      int i = FindString(s->items, int(w), reinterpret_cast<LPCWSTR>(l), false);
      if (i >= 0) {
        s->current = i;
        ShowSelection(h, *s);
      }
      return i;
    }
    case CB_SHOWDROPDOWN:
      if (w) DropList(h, *s);
      else CloseList(h, *s, false);
      return TRUE;
    case CB_GETDROPPEDSTATE: return s->list != nullptr;
    case CB_GETDROPPEDCONTROLRECT: {
      auto* r = reinterpret_cast<RECT*>(l);
      if (!r) return CB_ERR;
      GetWindowRect(h, r);
      // In screen coordinates and with the field included, whether or not the list is open.
      r->bottom = r->top + s->droppedHeight;
      return CB_OKAY;
    }
    case CB_SETITEMHEIGHT:  // wParam -1: the selection field, else the entries
      if (LOWORD(l) == 0) return CB_ERR;
      (int(w) == -1 ? s->fieldHeight : s->itemHeight) = int(l);
      // The field takes its height from the entries unless it has its own, so either setting may
      // resize the window.
      FitHeight(h, *s);
      return 0;
    case CB_GETITEMHEIGHT:
      if (int(w) == -1 && s->fieldHeight > 0) return s->fieldHeight;
      return ComboItemHeight(h, *s);
    case CB_LIMITTEXT:
      s->limit = size_t(w);
      if (s->edit) SendMessageW(s->edit, EM_LIMITTEXT, w, 0);
      return TRUE;
    case CB_GETEDITSEL: return s->edit ? SendMessageW(s->edit, EM_GETSEL, w, l) : CB_ERR;
    // The end is sign-extended from its 16 bits, so -1 arrives as -1 and not as 65535.
    case CB_SETEDITSEL: return s->edit ? (SendMessageW(s->edit, EM_SETSEL, LOWORD(l), (SHORT)HIWORD(l)), TRUE) : CB_ERR;
    case kListReport:
      // From the dropped list: a selection moves the combo box's; a click ends it.
      if (auto ls = StateOf<ListState>((HWND)l)) {
        if (w == LBN_SELCHANGE) ComboSelect(h, *s, ls->current);
        else if (w == LBN_DBLCLK) CloseList(h, *s, true);
      }
      return 0;
    case WM_GETDLGCODE: {
      LRESULT code = DLGC_WANTARROWS | DLGC_WANTCHARS;
      // While the list is open, Enter and Escape are claimed to close it; otherwise a dialog would
      // take them for its default and cancel buttons. The lParam is null when no particular
      // message is being asked about.
      if (s->list && l) {
        auto* msg = reinterpret_cast<MSG*>(l);
        if (msg->message == WM_KEYDOWN && (msg->wParam == VK_RETURN || msg->wParam == VK_ESCAPE))
          code |= DLGC_WANTMESSAGE;
      }
      return code;
    }
    case WM_LBUTTONDOWN:
      // Focus already on the edit counts as ours; moving it again would cause needless focus
      // notifications.
      if (GetFocus() != h && !(s->edit && GetFocus() == s->edit)) SetFocus(s->edit ? s->edit : h);
      if (s->list) CloseList(h, *s, true);
      else DropList(h, *s);
      return 0;
    case WM_KEYDOWN:
      switch (w) {
        // The arrows change the selection whether or not the list is open. From no selection both
        // lead to item 0.
        case VK_UP: ComboSelect(h, *s, std::max(0, s->current - 1)); return 0;
        case VK_DOWN:
          if (GetKeyState(VK_MENU) & 0x8000) DropList(h, *s);
          else ComboSelect(h, *s, std::min(count - 1, s->current + 1));
          return 0;
        case VK_HOME: ComboSelect(h, *s, 0); return 0;
        case VK_END: ComboSelect(h, *s, count - 1); return 0;
        case 0x73:  // F4
          if (s->list) CloseList(h, *s, true);
          else DropList(h, *s);
          return 0;
        // Does nothing when the list is closed, as CloseList returns at once.
        case VK_RETURN: CloseList(h, *s, true); return 0;
        case VK_ESCAPE: CloseList(h, *s, false); return 0;
      }
      return 0;
    case WM_CHAR: {
      WCHAR c[2] = {WCHAR(w), 0};
      if (c[0] < 0x20) return 0;
      int i = FindString(s->items, s->current, c, false);
      if (i >= 0) ComboSelect(h, *s, i);
      return 0;
    }
    case WM_SETFOCUS:
      // The focus is handed on to the edit, whose own notification then reports it, so the parent
      // is not told twice.
      if (s->edit) {
        SetFocus(s->edit);
        return 0;
      }
      s->focused = true;
      InvalidateRect(h, nullptr, TRUE);
      NotifyCommand(h, CBN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      // With an edit the focus normally leaves for it, which must not close the list; the edit's
      // notification reports the real loss.
      if (s->edit) return 0;
      s->focused = false;
      CloseList(h, *s, false);
      InvalidateRect(h, nullptr, TRUE);
      NotifyCommand(h, CBN_KILLFOCUS);
      return 0;
    case WM_ENABLE:
      if (s->edit) EnableWindow(s->edit, w != 0);
      InvalidateRect(h, nullptr, TRUE);
      return 0;
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: PaintCombo(h, *s); return 0;
    case WM_DESTROY:
      // Destroyed directly and not through CloseList, so a combo box on its way out sends no
      // closing notifications.
      if (s->list) {
        HWND list = s->list;
        s->list = nullptr;
        DestroyWindow(list);
      }
      break;
  }
  return DefWindowProcW(h, m, w, l);
}

}  // namespace

void RegisterListClasses() {
  RegisterSystemClass(u"ListBox", ListProc, 0, CS_DBLCLKS | CS_PARENTDC);
  // The pop-up class shares the list box procedure; what differs follows from the combo link that
  // DropList sets.
  RegisterSystemClass(u"ComboLBox", ListProc, 0, CS_DBLCLKS | CS_SAVEBITS);
  RegisterSystemClass(u"ComboBox", ComboProc, 0, CS_DBLCLKS | CS_PARENTDC);
}

}  // namespace qz::user
