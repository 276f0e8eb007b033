// The tab control, the list view (report and list views with image lists,
// selection and check boxes) and the tree view (items, expansion, selection).
#include <algorithm>
#include <cstring>
#include <map>

#include "Controls.h"

namespace qz::user {

// Three window procedures implement the tab control, list view and tree view, each keeping its
// data in a state object made at WM_NCCREATE and painting from it on WM_PAINT. User input mostly
// goes through ChangeTab, SetRowState, TreeSelect and TreeExpand, which ask the parent, make the
// change, then announce it. The parent's handler runs inside NotifyParent and may send messages
// that alter the same state, so the list and tree helpers look their row or node up again
// afterwards. Hit testing uses the same row heights and offsets as painting, and the two must
// change together.
std::shared_ptr<struct ImageList> ImageListOf(HIMAGELIST h);

namespace {

// room counts the terminator: "Hello" with room 4 gives "Hel" and a zero. A null buffer or a room
// of zero or less is left untouched.
void CopyOut(const std::u16string& text, LPWSTR out, int room) {
  if (!out || room <= 0) return;
  size_t n = std::min<size_t>(size_t(room - 1), text.size());
  std::memcpy(out, text.data(), n * sizeof(WCHAR));
  out[n] = 0;
}

// LPSTR_TEXTCALLBACKW is a marker, not a readable address, so it must be caught before the string
// is built. It and null both become empty text.
std::u16string TextIn(LPCWSTR text) {
  if (!text || text == LPSTR_TEXTCALLBACKW) return {};
  return text;
}

// ------------------------------------------------------------ tab control

struct Tab {
  std::u16string text;
  // Negative means no image; the tab then reserves no room for one.
  int image = -1;
  LPARAM param = 0;
  DWORD state = 0;
};

struct TabState : ControlState {
  std::vector<Tab> tabs;
  // Index of the selected tab, -1 when there is none. Inserting and deleting tabs must keep it on
  // the same tab.
  int current = -1;
  // Follows current on each selection; while it is -1, TCM_GETCURFOCUS answers with current
  // instead.
  int focus = -1;
  bool focused = false;
  HIMAGELIST images = nullptr;
};

int TabRowHeight(HWND h) { return FontLineHeight(h) + 8; }

// Lays the tabs out in one row from x = 2. It measures on a memory DC because hit testing needs
// the same rectangles outside WM_PAINT.
std::vector<RECT> TabRects(HWND h, TabState& s) {
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, FontOf(h));
  std::vector<RECT> rects;
  int x = 2, row = TabRowHeight(h);
  int cx = 0, cy = 0;
  if (s.images) ImageList_GetIconSize(s.images, &cx, &cy);
  for (auto& t : s.tabs) {
    std::u16string label = t.text;
    // Ampersands are dropped before measuring, so mnemonic markers don't widen the tab.
    label.erase(std::remove(label.begin(), label.end(), u'&'), label.end());
    // A label 40 wide with a 16-wide image gives 40 + 12 + 20 = 72, so the first tab spans 2 to
    // 74.
    int w = TextWidth(dc, label) + 12 + (t.image >= 0 && s.images ? cx + 4 : 0);
    rects.push_back(RECT{x, 2, x + w, row});
    x += w;
  }
  // The font must leave the DC before the DC is deleted.
  SelectObject(dc, old);
  DeleteDC(dc);
  return rects;
}

// Returns false for an index out of range, for the tab already selected and when the parent
// refuses. Callers can therefore pass current - 1 or current + 1 unchecked.
bool ChangeTab(HWND h, TabState& s, int to) {
  if (to < 0 || to >= int(s.tabs.size()) || to == s.current) return false;
  NMHDR nm{};
  // A nonzero answer to TCN_SELCHANGING vetoes the change before any state is touched.
  if (NotifyParent(h, &nm, TCN_SELCHANGING)) return false;
  s.current = to;
  s.focus = to;
  InvalidateRect(h, nullptr, TRUE);
  NMHDR done{};
  // Sent after current is set, so a parent that asks for TCM_GETCURSEL in its handler gets the new
  // tab.
  NotifyParent(h, &done, TCN_SELCHANGE);
  return true;
}

void PaintTabs(HWND h, TabState& s) {
  PaintScope p(h);
  HDC dc = p.dc();
  if (!dc) return;
  RECT r = p.client();
  // The strip behind the tabs takes the parent's dialog background, so it blends with the
  // surrounding window.
  FillRect(dc, &r, ParentColors(h, dc, WM_CTLCOLORDLG));
  int row = TabRowHeight(h);
  RECT panel{r.left, row, r.right, r.bottom};
  FillSolid(dc, panel, GetSysColor(COLOR_BTNFACE));
  FrameSolid(dc, panel, GetSysColor(COLOR_BTNSHADOW));
  auto rects = TabRects(h, s);
  bool enabled = !(StyleOf(h) & WS_DISABLED);
  int cx = 0, cy = 0;
  if (s.images) ImageList_GetIconSize(s.images, &cx, &cy);
  for (size_t i = 0; i < rects.size(); ++i) {
    RECT t = rects[i];
    bool sel = int(i) == s.current;
    // The selected tab grows 2 to each side and 2 upwards. The extra pixel at the bottom covers
    // the panel's top frame line, joining tab and panel.
    if (sel) InflateRect(&t, 2, 0), t.top -= 2, t.bottom += 1;
    FillSolid(dc, t, GetSysColor(sel ? COLOR_BTNFACE : COLOR_3DLIGHT));
    DrawLine(dc, t.left, t.bottom, t.left, t.top, GetSysColor(COLOR_BTNSHADOW));
    DrawLine(dc, t.left, t.top, t.right - 1, t.top, GetSysColor(COLOR_BTNSHADOW));
    DrawLine(dc, t.right - 1, t.top, t.right - 1, t.bottom, GetSysColor(COLOR_BTNSHADOW));
    // Starts again from the unenlarged rectangle, so text and image don't shift when a tab is
    // selected.
    RECT label = rects[i];
    if (s.tabs[i].image >= 0 && s.images) {
      ImageList_Draw(s.images, s.tabs[i].image, dc, label.left + 6, label.top + (label.bottom - label.top - cy) / 2,
                     ILD_TRANSPARENT);
      label.left += cx + 4;
    }
    DrawLabel(dc, s.tabs[i].text, label, DT_CENTER | DT_VCENTER | DT_SINGLELINE, enabled);
    if (sel && s.focused) {
      RECT f = rects[i];
      InflateRect(&f, -2, -2);
      DrawFocusRect(dc, &f);
    }
  }
}

LRESULT CALLBACK TabProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_NCCREATE) EnsureState<TabState>(h);
  auto s = StateOf<TabState>(h);
  if (!s) return DefWindowProcW(h, m, w, l);
  LRESULT fontResult;
  if (HandleFontMessage(h, m, w, l, &fontResult)) return fontResult;
  int count = int(s->tabs.size());
  // Cast before the message is known; only the item messages may dereference it.
  auto* item = reinterpret_cast<TCITEMW*>(l);
  switch (m) {
    case TCM_INSERTITEMW: {
      if (!item) return -1;
      Tab t;
      if (item->mask & TCIF_TEXT) t.text = TextIn(item->pszText);
      if (item->mask & TCIF_IMAGE) t.image = item->iImage;
      if (item->mask & TCIF_PARAM) t.param = item->lParam;
      // An index past the end appends, and a negative one inserts at the front.
      int at = std::clamp(int(w), 0, count);
      s->tabs.insert(s->tabs.begin() + at, t);
      // The first tab becomes current without a notification. Otherwise an insertion at or before
      // the current tab moves the index along: current 2 with an insertion at 1 becomes 3.
      if (s->current < 0) s->current = 0;
      else if (s->current >= at && count > 0) ++s->current;
      InvalidateRect(h, nullptr, TRUE);
      return at;
    }
    case TCM_SETITEMW:
      if (!item || int(w) < 0 || int(w) >= count) return FALSE;
      if (item->mask & TCIF_TEXT) s->tabs[w].text = TextIn(item->pszText);
      if (item->mask & TCIF_IMAGE) s->tabs[w].image = item->iImage;
      if (item->mask & TCIF_PARAM) s->tabs[w].param = item->lParam;
      InvalidateRect(h, nullptr, TRUE);
      return TRUE;
    case TCM_GETITEMW:
      if (!item || int(w) < 0 || int(w) >= count) return FALSE;
      if (item->mask & TCIF_TEXT) CopyOut(s->tabs[w].text, item->pszText, item->cchTextMax);
      if (item->mask & TCIF_IMAGE) item->iImage = s->tabs[w].image;
      if (item->mask & TCIF_PARAM) item->lParam = s->tabs[w].param;
      // Only the state bits the caller asked for in dwStateMask are returned.
      if (item->mask & TCIF_STATE) item->dwState = s->tabs[w].state & item->dwStateMask;
      return TRUE;
    case TCM_DELETEITEM:
      if (int(w) < 0 || int(w) >= count) return FALSE;
      s->tabs.erase(s->tabs.begin() + int(w));
      // When the current tab goes, its index stays and the next tab takes over. If it was the
      // last, the one before it does: current 2 of three tabs becomes 1, and an empty control gets
      // -1. The parent is not notified.
      if (s->current == int(w)) s->current = s->tabs.empty() ? -1 : std::min(s->current, int(s->tabs.size()) - 1);
      else if (s->current > int(w)) --s->current;
      InvalidateRect(h, nullptr, TRUE);
      return TRUE;
    case TCM_DELETEALLITEMS:
      s->tabs.clear();
      s->current = -1;
      InvalidateRect(h, nullptr, TRUE);
      return TRUE;
    case TCM_GETITEMCOUNT: return count;
    case TCM_GETCURSEL: return s->current;
    case TCM_SETCURSEL: {
      if (int(w) < 0 || int(w) >= count) return -1;
      // Selecting by message sends no notifications, unlike TCM_SETCURFOCUS, which goes through
      // ChangeTab and can be refused.
      int old = s->current;
      s->current = int(w);
      s->focus = int(w);
      InvalidateRect(h, nullptr, TRUE);
      return old;
    }
    case TCM_GETCURFOCUS: return s->focus >= 0 ? s->focus : s->current;
    case TCM_SETCURFOCUS: ChangeTab(h, *s, int(w)); return 0;
    case TCM_GETITEMRECT: {
      auto rects = TabRects(h, *s);
      if (int(w) < 0 || int(w) >= int(rects.size()) || !l) return FALSE;
      *reinterpret_cast<RECT*>(l) = rects[w];
      return TRUE;
    }
    case TCM_HITTEST: {
      // Laid out as the caller's hit-test structure: the point first, then the flags written back.
      struct HitTest {
        POINT pt;
        UINT flags;
      }* hit = reinterpret_cast<HitTest*>(l);
      if (!hit) return -1;
      auto rects = TabRects(h, *s);
      for (size_t i = 0; i < rects.size(); ++i)
        if (PtInRect(&rects[i], hit->pt)) return hit->flags = 6, LRESULT(i);  // TCHT_ONITEM
      hit->flags = 1;  // TCHT_NOWHERE
      return -1;
    }
    case TCM_ADJUSTRECT: {
      auto* r = reinterpret_cast<RECT*>(l);
      if (!r) return 0;
      int row = TabRowHeight(h);
      // A nonzero w turns a display area into the window rectangle around it; zero does the
      // reverse. With a row height of 24 the top moves by 26 and the other sides by 4, so the two
      // directions cancel out.
      if (w) r->top -= row + 2, r->left -= 4, r->right += 4, r->bottom += 4;
      else r->top += row + 2, r->left += 4, r->right -= 4, r->bottom -= 4;
      return 0;
    }
    case TCM_SETIMAGELIST: {
      // The control stores the handle only; the previous one goes back to the caller and is not
      // destroyed here.
      HIMAGELIST old = s->images;
      s->images = (HIMAGELIST)l;
      InvalidateRect(h, nullptr, TRUE);
      return (LRESULT)old;
    }
    case TCM_GETIMAGELIST: return (LRESULT)s->images;
    case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_LBUTTONDOWN: {
      auto rects = TabRects(h, *s);
      POINT pt = MousePoint(l);
      for (size_t i = 0; i < rects.size(); ++i)
        if (PtInRect(&rects[i], pt)) {
          if (!(StyleOf(h) & TCS_FOCUSNEVER) && GetFocus() != h) SetFocus(h);
          ChangeTab(h, *s, int(i));
          // NM_CLICK follows a click on any tab, even if the selection stayed the same or the
          // parent refused it.
          NMHDR nm{};
          NotifyParent(h, &nm, NM_CLICK);
          break;
        }
      return 0;
    }
    case WM_KEYDOWN:
      // No wrapping at the ends: ChangeTab rejects -1 and count.
      if (w == VK_LEFT) ChangeTab(h, *s, s->current - 1);
      else if (w == VK_RIGHT) ChangeTab(h, *s, s->current + 1);
      else if (w == VK_HOME) ChangeTab(h, *s, 0);
      else if (w == VK_END) ChangeTab(h, *s, count - 1);
      return 0;
    case WM_SETFOCUS: s->focused = true; InvalidateRect(h, nullptr, TRUE); return 0;
    case WM_KILLFOCUS: s->focused = false; InvalidateRect(h, nullptr, TRUE); return 0;
    // Claims the background as erased, because PaintTabs covers the whole client area itself.
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: PaintTabs(h, *s); return 0;
  }
  return DefWindowProcW(h, m, w, l);
}

// ------------------------------------------------------------ list view

struct ListColumn {
  std::u16string text;
  int width = 60;
  int fmt = LVCFMT_LEFT;
};

struct ListRow {
  // One text for each column, with texts[0] the item's own. It must never be empty, since
  // PaintView reads texts[0] unchecked; inserting and deleting columns leave that entry alone.
  std::vector<std::u16string> texts{u""};
  int image = -1;
  LPARAM param = 0;
  // The LVIS bits. The bits under LVIS_STATEIMAGEMASK hold a one-based state image; with check
  // boxes 1 is unchecked and 2 is checked.
  UINT state = 0;
  int indent = 0;
};

struct ViewState : ControlState {
  std::vector<ListColumn> columns;
  std::vector<ListRow> rows;
  HIMAGELIST normal = nullptr, small = nullptr, stateImages = nullptr;
  DWORD exStyle = 0;
  // Index of the first painted row; vertical positions are counted from it.
  int top = 0;
  bool focused = false;
  // CLR_NONE stands for the system window colour, looked up at each use so that it follows colour
  // changes.
  COLORREF background = CLR_NONE;
};

bool Report(HWND h) { return (StyleOf(h) & LVS_TYPEMASK) == LVS_REPORT; }

// Tall enough for the font and, if a small image list is set, for its icons. RowRect, RowAt and
// scrolling all divide the view by this height.
int RowHeight(HWND h, ViewState& s) {
  int lh = FontLineHeight(h) + 2;
  int cx = 0, cy = 0;
  if (s.small && ImageList_GetIconSize(s.small, &cx, &cy)) lh = std::max(lh, cy + 1);
  return lh;
}

// Zero outside report view or when the style hides the header, so callers can add it
// unconditionally.
int HeaderHeight(HWND h, ViewState& s) {
  if (!Report(h) || (StyleOf(h) & LVS_NOCOLUMNHEADER)) return 0;
  return RowHeight(h, s) + 4;
}

// With a header of 22, rows of 18 and top 3, row 5 starts at 1 + 22 + 2 * 18 = 59. Rows above top
// get positions above the list area. In report view the row ends with the last column or at the
// client edge, whichever is nearer.
RECT RowRect(HWND h, ViewState& s, int i) {
  RECT c;
  GetClientRect(h, &c);
  int rh = RowHeight(h, s);
  int y = 1 + HeaderHeight(h, s) + (i - s.top) * rh;
  int width = 0;
  for (auto& col : s.columns) width += col.width;
  return RECT{1, y, Report(h) && width ? std::min<LONG>(c.right - 1, width + 1) : c.right - 1, y + rh};
}

// The inverse of RowRect for y; x is ignored, so the space right of the columns still hits the
// row.
int RowAt(HWND h, ViewState& s, POINT pt) {
  int rh = RowHeight(h, s);
  int y = pt.y - 1 - HeaderHeight(h, s);
  // Tested before dividing, because integer division rounds towards zero and a point just above
  // the rows would otherwise hit the top one.
  if (y < 0) return -1;
  int i = s.top + y / rh;
  return i < int(s.rows.size()) ? i : -1;
}

// Changes an item's state with the notifications; FALSE when the parent refuses.
bool SetRowState(HWND h, ViewState& s, int i, UINT state, UINT mask) {
  ListRow& row = s.rows[size_t(i)];
  // Bits outside mask survive: a selected and focused row changed with state 0 and mask
  // LVIS_SELECTED stays focused.
  UINT next = (row.state & ~mask) | (state & mask);
  // No change counts as success and sends nothing.
  if (next == row.state) return true;
  NMLISTVIEW nm{};
  nm.iItem = i;
  nm.uNewState = next;
  nm.uOldState = row.state;
  nm.uChanged = LVIF_STATE;
  nm.lParam = row.param;
  if (NotifyParent(h, &nm.hdr, LVN_ITEMCHANGING)) return false;
  // The parent may have deleted rows while handling LVN_ITEMCHANGING. The index is checked again
  // and the row looked up afresh, as the reference taken above may no longer be valid.
  if (i >= int(s.rows.size())) return false;
  s.rows[size_t(i)].state = next;
  NMLISTVIEW done = nm;
  NotifyParent(h, &done.hdr, LVN_ITEMCHANGED);
  InvalidateRect(h, nullptr, TRUE);
  return true;
}

// Clears the other rows first, so the parent hears of deselections before the new selection. An i
// of -1 just clears everything. The size is read on each pass because the notifications can change
// the row count.
void SelectOnly(HWND h, ViewState& s, int i) {
  for (int k = 0; k < int(s.rows.size()); ++k)
    if (k != i && (s.rows[size_t(k)].state & (LVIS_SELECTED | LVIS_FOCUSED)))
      SetRowState(h, s, k, 0, LVIS_SELECTED | LVIS_FOCUSED);
  if (i >= 0) SetRowState(h, s, i, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
}

void PaintView(HWND h, ViewState& s) {
  PaintScope p(h);
  HDC dc = p.dc();
  if (!dc) return;
  RECT r = p.client();
  bool enabled = !(StyleOf(h) & WS_DISABLED);
  FillSolid(dc, r, s.background == CLR_NONE ? GetSysColor(COLOR_WINDOW) : s.background);
  FrameSolid(dc, r, GetSysColor(COLOR_BTNSHADOW));
  int header = HeaderHeight(h, s);
  if (header) {
    RECT hr{1, 1, r.right - 1, 1 + header};
    FillSolid(dc, hr, GetSysColor(COLOR_BTNFACE));
    DrawLine(dc, hr.left, hr.bottom - 1, hr.right, hr.bottom - 1, GetSysColor(COLOR_BTNSHADOW));
    int x = 1;
    for (auto& col : s.columns) {
      RECT cr{x + 4, hr.top, x + col.width - 2, hr.bottom};
      DrawLabel(dc, col.text, cr, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS, enabled);
      x += col.width;
      DrawLine(dc, x - 1, hr.top + 2, x - 1, hr.bottom - 2, GetSysColor(COLOR_BTNSHADOW));
    }
  }
  int cx = 0, cy = 0;
  if (s.small) ImageList_GetIconSize(s.small, &cx, &cy);
  int scx = 0, scy = 0;
  if (s.stateImages) ImageList_GetIconSize(s.stateImages, &scx, &scy);
  bool checks = (s.exStyle & LVS_EX_CHECKBOXES) != 0;
  // Without the focus, selected rows look like the rest unless LVS_SHOWSELALWAYS is set.
  bool showSel = s.focused || (StyleOf(h) & LVS_SHOWSELALWAYS);
  for (int i = s.top; i < int(s.rows.size()); ++i) {
    RECT row = RowRect(h, s, i);
    // Stops at the first row wholly below the client area; one cut off by the edge is still drawn.
    if (row.top >= r.bottom) break;
    const ListRow& item = s.rows[size_t(i)];
    bool sel = (item.state & LVIS_SELECTED) && showSel;
    int x = row.left + 2;
    // With no columns the label gets the whole row width.
    int first = s.columns.empty() ? row.right - row.left : s.columns[0].width;
    if (checks) {
      RECT box{x, row.top + (row.bottom - row.top - 11) / 2, x + 11, 0};
      box.bottom = box.top + 11;
      FillSolid(dc, box, GetSysColor(COLOR_WINDOW));
      FrameSolid(dc, box, GetSysColor(COLOR_BTNSHADOW));
      // State image 2 is the checked state, drawn as a filled square inside the box.
      if (((item.state & LVIS_STATEIMAGEMASK) >> 12) == 2) {
        RECT in = box;
        InflateRect(&in, -3, -3);
        FillSolid(dc, in, GetSysColor(COLOR_WINDOWTEXT));
      }
      x += 14;
    } else if (s.stateImages && (item.state & LVIS_STATEIMAGEMASK)) {
      // State images count from 1, with 0 meaning none, while image list indexes count from 0.
      ImageList_Draw(s.stateImages, int((item.state & LVIS_STATEIMAGEMASK) >> 12) - 1, dc, x, row.top, ILD_TRANSPARENT);
      x += scx + 2;
    }
    if (s.small && item.image >= 0) {
      ImageList_Draw(s.small, item.image, dc, x, row.top + (row.bottom - row.top - cy) / 2, ILD_TRANSPARENT);
      x += cx + 2;
    }
    RECT label{x, row.top, row.left + first, row.bottom};
    if (sel) {
      // The highlight begins after the check box and icon. It covers the first column only, unless
      // full-row selection extends it to the row's end.
      RECT band = (s.exStyle & LVS_EX_FULLROWSELECT) ? RECT{x, row.top, row.right, row.bottom} : label;
      FillSolid(dc, band, GetSysColor(COLOR_HIGHLIGHT));
    }
    COLORREF ink = GetSysColor(!enabled ? COLOR_GRAYTEXT : sel ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT);
    RECT tl = label;
    tl.left += 2;
    DrawLabel(dc, item.texts[0], tl, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS, enabled,
              ink);
    int cxCol = row.left + first;
    for (size_t c = 1; c < s.columns.size() && Report(h); ++c) {
      RECT cr{cxCol + 4, row.top, cxCol + s.columns[c].width - 2, row.bottom};
      bool full = sel && (s.exStyle & LVS_EX_FULLROWSELECT);
      UINT align = s.columns[c].fmt == LVCFMT_RIGHT ? DT_RIGHT : s.columns[c].fmt == LVCFMT_CENTER ? DT_CENTER : DT_LEFT;
      // A row may hold fewer texts than there are columns; the missing cells stay blank, but the
      // column position still advances.
      if (c < item.texts.size())
        DrawLabel(dc, item.texts[c], cr, align | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS, enabled,
                  full ? GetSysColor(COLOR_HIGHLIGHTTEXT) : CLR_INVALID);
      cxCol += s.columns[c].width;
    }
    if (s.exStyle & LVS_EX_GRIDLINES) DrawLine(dc, row.left, row.bottom - 1, row.right, row.bottom - 1, GetSysColor(COLOR_3DLIGHT));
    if (s.focused && (item.state & LVIS_FOCUSED)) DrawFocusRect(dc, &label);
  }
}

LRESULT CALLBACK ViewProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_NCCREATE) EnsureState<ViewState>(h);
  auto s = StateOf<ViewState>(h);
  if (!s) return DefWindowProcW(h, m, w, l);
  LRESULT fontResult;
  if (HandleFontMessage(h, m, w, l, &fontResult)) return fontResult;
  // Taken once on entry. Code that notifies the parent and then needs the size has to read it from
  // rows again.
  int count = int(s->rows.size());
  // The conversion to int makes an index of -1 negative, so it is rejected along with those past
  // the end.
  auto valid = [&](WPARAM i) { return int(i) >= 0 && int(i) < count; };
  auto* item = reinterpret_cast<LVITEMW*>(l);
  auto* column = reinterpret_cast<LVCOLUMNW*>(l);
  switch (m) {
    case LVM_INSERTCOLUMNW: {
      if (!column) return -1;
      ListColumn c;
      if (column->mask & LVCF_TEXT) c.text = TextIn(column->pszText);
      if (column->mask & LVCF_WIDTH) c.width = std::max(0, column->cx);
      // Keeps only the alignment bits, so PaintView can compare fmt directly with the LVCFMT
      // values.
      if (column->mask & LVCF_FMT) c.fmt = column->fmt & 3;
      int at = std::clamp(int(w), 0, int(s->columns.size()));
      s->columns.insert(s->columns.begin() + at, c);
      // Existing rows get a blank text at the same place, so that later texts stay under their
      // columns. At index 0 nothing is inserted, and rows too short to reach the column need no
      // change.
      for (auto& r : s->rows)
        if (at > 0 && size_t(at) <= r.texts.size()) r.texts.insert(r.texts.begin() + at, u"");
      InvalidateRect(h, nullptr, TRUE);
      return at;
    }
    case LVM_DELETECOLUMN:
      if (int(w) < 0 || size_t(w) >= s->columns.size()) return FALSE;
      s->columns.erase(s->columns.begin() + int(w));
      // Takes the deleted column's text out of every row so the rest move left with their columns.
      // The text at index 0 belongs to the item and stays.
      for (auto& r : s->rows)
        if (w > 0 && w < r.texts.size()) r.texts.erase(r.texts.begin() + int(w));
      InvalidateRect(h, nullptr, TRUE);
      return TRUE;
    case LVM_SETCOLUMNW:
    case LVM_GETCOLUMNW: {
      if (!column || int(w) < 0 || size_t(w) >= s->columns.size()) return FALSE;
      ListColumn& c = s->columns[w];
      if (m == LVM_SETCOLUMNW) {
        if (column->mask & LVCF_TEXT) c.text = TextIn(column->pszText);
        if (column->mask & LVCF_WIDTH) c.width = std::max(0, column->cx);
        if (column->mask & LVCF_FMT) c.fmt = column->fmt & 3;
        InvalidateRect(h, nullptr, TRUE);
      } else {
        if (column->mask & LVCF_TEXT) CopyOut(c.text, column->pszText, column->cchTextMax);
        if (column->mask & LVCF_WIDTH) column->cx = c.width;
        if (column->mask & LVCF_FMT) column->fmt = c.fmt;
      }
      return TRUE;
    }
    case LVM_SETCOLUMNWIDTH: {
      if (int(w) < 0 || size_t(w) >= s->columns.size()) return FALSE;
      // The width is the signed low word, so the negative LVSCW_AUTOSIZE values come through
      // intact.
      int width = int(SHORT(LOWORD(l)));
      if (width == LVSCW_AUTOSIZE || width == LVSCW_AUTOSIZE_USEHEADER) {
        HDC dc = CreateCompatibleDC(nullptr);
        HGDIOBJ old = SelectObject(dc, FontOf(h));
        // Header sizing starts from the header text, plain autosizing from 0. Either way the
        // widest cell plus 12 of padding can raise it.
        width = width == LVSCW_AUTOSIZE_USEHEADER ? TextWidth(dc, s->columns[w].text) + 12 : 0;
        for (auto& r : s->rows)
          if (w < r.texts.size()) width = std::max(width, TextWidth(dc, r.texts[w]) + 12);
        SelectObject(dc, old);
        DeleteDC(dc);
      }
      s->columns[w].width = std::max(0, width);
      InvalidateRect(h, nullptr, TRUE);
      return TRUE;
    }
    case LVM_GETCOLUMNWIDTH:
      if (int(w) < 0 || size_t(w) >= s->columns.size()) return 0;
      return s->columns[w].width;
    case LVM_INSERTITEMW: {
      // Only whole items can be inserted; subitem texts are set afterwards.
      if (!item || item->iSubItem != 0) return -1;
      ListRow r;
      if (item->mask & LVIF_TEXT) r.texts[0] = TextIn(item->pszText);
      if (item->mask & LVIF_IMAGE) r.image = item->iImage;
      if (item->mask & LVIF_PARAM) r.param = item->lParam;
      if (item->mask & LVIF_STATE) r.state = item->state & item->stateMask;
      if (item->mask & LVIF_INDENT) r.indent = item->iIndent;
      // In a check box view a row that brings no state image starts unchecked.
      if ((s->exStyle & LVS_EX_CHECKBOXES) && !(r.state & LVIS_STATEIMAGEMASK)) r.state |= INDEXTOSTATEIMAGEMASK(1);
      // Adds a blank text for each further column and keeps at least one entry even with no
      // columns.
      r.texts.resize(std::max<size_t>(1, s->columns.size()));
      int at = std::clamp(item->iItem, 0, count);
      s->rows.insert(s->rows.begin() + at, r);
      NMLISTVIEW nm{};
      nm.iItem = at;
      // Sent once the row is in place, so the parent can already query or fill it.
      NotifyParent(h, &nm.hdr, LVN_INSERTITEM);
      InvalidateRect(h, nullptr, TRUE);
      return at;
    }
    case LVM_SETITEMW:
    case LVM_GETITEMW: {
      if (!item || !valid(WPARAM(item->iItem))) return FALSE;
      ListRow& r = s->rows[size_t(item->iItem)];
      // A negative subitem is treated as the item itself.
      size_t sub = size_t(std::max(0, item->iSubItem));
      if (m == LVM_SETITEMW) {
        if (item->mask & LVIF_TEXT) {
          if (sub >= r.texts.size()) r.texts.resize(sub + 1);
          r.texts[sub] = TextIn(item->pszText);
        }
        // Subitems carry text only; image, parameter, indent and state belong to the row.
        if (sub == 0) {
          if (item->mask & LVIF_IMAGE) r.image = item->iImage;
          if (item->mask & LVIF_PARAM) r.param = item->lParam;
          if (item->mask & LVIF_INDENT) r.indent = item->iIndent;
          // Goes through SetRowState, so the parent is asked and told. It comes last because those
          // notifications may let the parent change the rows, after which r must not be used.
          if (item->mask & LVIF_STATE) SetRowState(h, *s, item->iItem, item->state, item->stateMask);
        }
        InvalidateRect(h, nullptr, TRUE);
      } else {
        // A subitem never set reads as empty text.
        if (item->mask & LVIF_TEXT) CopyOut(sub < r.texts.size() ? r.texts[sub] : u"", item->pszText, item->cchTextMax);
        if (item->mask & LVIF_IMAGE) item->iImage = r.image;
        if (item->mask & LVIF_PARAM) item->lParam = r.param;
        if (item->mask & LVIF_STATE) item->state = r.state & item->stateMask;
        if (item->mask & LVIF_INDENT) item->iIndent = r.indent;
      }
      return TRUE;
    }
    case LVM_SETITEMTEXTW: {
      if (!item || !valid(w)) return FALSE;
      ListRow& r = s->rows[w];
      size_t sub = size_t(std::max(0, item->iSubItem));
      if (sub >= r.texts.size()) r.texts.resize(sub + 1);
      r.texts[sub] = TextIn(item->pszText);
      InvalidateRect(h, nullptr, TRUE);
      return TRUE;
    }
    case LVM_GETITEMTEXTW: {
      if (!item || !valid(w)) return 0;
      ListRow& r = s->rows[w];
      size_t sub = size_t(std::max(0, item->iSubItem));
      std::u16string t = sub < r.texts.size() ? r.texts[sub] : u"";
      CopyOut(t, item->pszText, item->cchTextMax);
      // The number of characters copied, without the terminator: "Hello" into a buffer of 4
      // returns 3.
      return LRESULT(std::min<size_t>(t.size(), item->cchTextMax > 0 ? size_t(item->cchTextMax - 1) : 0));
    }
    case LVM_DELETEITEM: {
      if (!valid(w)) return FALSE;
      NMLISTVIEW nm{};
      nm.iItem = int(w);
      nm.lParam = s->rows[w].param;
      // Sent while the row still exists, with its param, so the parent can free whatever it
      // attached.
      NotifyParent(h, &nm.hdr, LVN_DELETEITEM);
      s->rows.erase(s->rows.begin() + int(w));
      // Keeps top on an existing row, or at 0 when the list is empty.
      s->top = std::min(s->top, std::max(0, int(s->rows.size()) - 1));
      InvalidateRect(h, nullptr, TRUE);
      return TRUE;
    }
    case LVM_DELETEALLITEMS: {
      NMLISTVIEW all{};
      all.iItem = -1;
      // A nonzero answer means the parent doesn't want LVN_DELETEITEM for each row. The rows are
      // removed either way.
      bool quiet = NotifyParent(h, &all.hdr, LVN_DELETEALLITEMS) != 0;
      for (int i = 0; !quiet && i < int(s->rows.size()); ++i) {
        NMLISTVIEW nm{};
        nm.iItem = i;
        nm.lParam = s->rows[size_t(i)].param;
        NotifyParent(h, &nm.hdr, LVN_DELETEITEM);
      }
      s->rows.clear();
      s->top = 0;
      InvalidateRect(h, nullptr, TRUE);
      return TRUE;
    }
    case LVM_GETITEMCOUNT: return count;
    case LVM_SETITEMCOUNT: return TRUE;
    case LVM_SETITEMSTATE: {
      if (!item) return FALSE;
      // An index of -1 applies the change to every row. The result is TRUE even if the parent
      // refused some of them.
      if (int(w) == -1) {
        for (int i = 0; i < count; ++i) SetRowState(h, *s, i, item->state, item->stateMask);
        return TRUE;
      }
      if (!valid(w)) return FALSE;
      // In a single-selection list the other rows lose their selection before the new one gains
      // it. Their focus bit is left to the caller.
      if ((item->stateMask & LVIS_SELECTED) && (item->state & LVIS_SELECTED) && (StyleOf(h) & LVS_SINGLESEL))
        for (int i = 0; i < count; ++i)
          if (i != int(w)) SetRowState(h, *s, i, 0, LVIS_SELECTED);
      return SetRowState(h, *s, int(w), item->state, item->stateMask);
    }
    case LVM_GETITEMSTATE: return valid(w) ? LRESULT(s->rows[w].state & UINT(l)) : 0;
    case LVM_GETNEXTITEM: {
      UINT want = UINT(l) & (LVNI_SELECTED | LVNI_FOCUSED);
      // The search starts after w, so -1 begins at row 0.
      for (int i = int(w) + 1; i < count; ++i) {
        UINT st = s->rows[size_t(i)].state;
        // Each requested flag must be present. With neither requested, the next row matches
        // whatever its state.
        if ((!(want & LVNI_SELECTED) || (st & LVIS_SELECTED)) && (!(want & LVNI_FOCUSED) || (st & LVIS_FOCUSED)))
          return i;
      }
      return -1;
    }
    case LVM_GETSELECTEDCOUNT:
      return std::count_if(s->rows.begin(), s->rows.end(), [](const ListRow& r) { return r.state & LVIS_SELECTED; });
    case LVM_SETIMAGELIST: {
      // Any other kind of list lands in the state image slot.
      HIMAGELIST* slot = w == LVSIL_NORMAL ? &s->normal : w == LVSIL_SMALL ? &s->small : &s->stateImages;
      HIMAGELIST old = *slot;
      *slot = (HIMAGELIST)l;
      InvalidateRect(h, nullptr, TRUE);
      return (LRESULT)old;
    }
    case LVM_GETIMAGELIST:
      return (LRESULT)(w == LVSIL_NORMAL ? s->normal : w == LVSIL_SMALL ? s->small : s->stateImages);
    case LVM_SETEXTENDEDLISTVIEWSTYLE: {
      DWORD old = s->exStyle;
      // A mask of 0 means every style bit is replaced; otherwise bits outside the mask keep their
      // value.
      DWORD mask = w ? DWORD(w) : 0xFFFFFFFF;
      s->exStyle = (s->exStyle & ~mask) | (DWORD(l) & mask);
      // Newly enabled check boxes start unchecked. The bits are set directly, so no item change is
      // announced, and rows that already have a state image keep it.
      if ((s->exStyle & LVS_EX_CHECKBOXES) && !(old & LVS_EX_CHECKBOXES))
        for (auto& r : s->rows)
          if (!(r.state & LVIS_STATEIMAGEMASK)) r.state |= INDEXTOSTATEIMAGEMASK(1);
      InvalidateRect(h, nullptr, TRUE);
      return old;
    }
    case LVM_GETEXTENDEDLISTVIEWSTYLE: return s->exStyle;
    case LVM_SETBKCOLOR: s->background = COLORREF(l); InvalidateRect(h, nullptr, TRUE); return TRUE;
    case LVM_GETBKCOLOR: return s->background == CLR_NONE ? GetSysColor(COLOR_WINDOW) : s->background;
    case LVM_ENSUREVISIBLE: {
      if (!valid(w)) return FALSE;
      RECT c;
      GetClientRect(h, &c);
      // Counts whole rows, at least one. A client height of 120 with a header of 22 and rows of 18
      // shows (120 - 22 - 2) / 18 = 5.
      int visible = std::max(1, int(c.bottom - HeaderHeight(h, *s) - 2) / RowHeight(h, *s));
      // Scrolls as little as possible. With 5 visible rows and top 0, asking for row 7 sets top to
      // 3, which makes it the last visible one.
      if (int(w) < s->top) s->top = int(w);
      else if (int(w) >= s->top + visible) s->top = int(w) - visible + 1;
      InvalidateRect(h, nullptr, TRUE);
      return TRUE;
    }
    case LVM_GETITEMRECT: {
      auto* r = reinterpret_cast<RECT*>(l);
      if (!r || !valid(w)) return FALSE;
      *r = RowRect(h, *s, int(w));
      return TRUE;
    }
    case LVM_HITTEST: {
      auto* hit = reinterpret_cast<LVHITTESTINFO*>(l);
      if (!hit) return -1;
      hit->iItem = RowAt(h, *s, hit->pt);
      hit->iSubItem = 0;
      hit->flags = hit->iItem < 0 ? LVHT_NOWHERE : LVHT_ONITEMLABEL;
      return hit->iItem;
    }
    case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN: {
      if (GetFocus() != h) SetFocus(h);
      POINT pt = MousePoint(l);
      int i = RowAt(h, *s, pt);
      // The first 16 pixels hold the check box. A left click there toggles it and leaves the
      // selection alone.
      if (i >= 0 && m != WM_RBUTTONDOWN && (s->exStyle & LVS_EX_CHECKBOXES) && pt.x < RowRect(h, *s, i).left + 16) {
        UINT st = s->rows[size_t(i)].state;
        UINT next = ((st & LVIS_STATEIMAGEMASK) >> 12) == 2 ? 1 : 2;
        SetRowState(h, *s, i, INDEXTOSTATEIMAGEMASK(next), LVIS_STATEIMAGEMASK);
      } else {
        // A click below the last row or on the header gives -1 and so clears the selection. The
        // right button selects too.
        SelectOnly(h, *s, i);
      }
      NMITEMACTIVATE nm{};
      nm.iItem = i;
      nm.ptAction = pt;
      // Sent for clicks outside the rows as well, with iItem -1.
      NotifyParent(h, &nm.hdr, m == WM_RBUTTONDOWN ? NM_RCLICK : m == WM_LBUTTONDBLCLK ? NM_DBLCLK : NM_CLICK);
      return 0;
    }
    case WM_KEYDOWN: {
      // The keyboard moves from the focused row. With none it is -1, and both Up and Down then
      // lead to row 0.
      int current = int(SendMessageW(h, LVM_GETNEXTITEM, WPARAM(-1), LVNI_FOCUSED));
      int to = current;
      if (w == VK_UP) to = std::max(0, current - 1);
      else if (w == VK_DOWN) to = std::min(count - 1, current + 1);
      else if (w == VK_HOME) to = 0;
      else if (w == VK_END) to = count - 1;
      else if (w == VK_SPACE && current >= 0 && (s->exStyle & LVS_EX_CHECKBOXES)) {
        UINT next = ((s->rows[size_t(current)].state & LVIS_STATEIMAGEMASK) >> 12) == 2 ? 1 : 2;
        SetRowState(h, *s, current, INDEXTOSTATEIMAGEMASK(next), LVIS_STATEIMAGEMASK);
        return 0;
      } else {
        return 0;
      }
      // In an empty list the computed target is no real row, so nothing may be selected.
      if (count > 0 && to != current) {
        SelectOnly(h, *s, to);
        SendMessageW(h, LVM_ENSUREVISIBLE, WPARAM(to), FALSE);
      }
      return 0;
    }
    case WM_SETFOCUS: {
      s->focused = true;
      InvalidateRect(h, nullptr, TRUE);
      NMHDR nm{};
      NotifyParent(h, &nm, NM_SETFOCUS);
      return 0;
    }
    case WM_KILLFOCUS: {
      s->focused = false;
      InvalidateRect(h, nullptr, TRUE);
      NMHDR nm{};
      NotifyParent(h, &nm, NM_KILLFOCUS);
      return 0;
    }
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: PaintView(h, *s); return 0;
  }
  return DefWindowProcW(h, m, w, l);
}

// ------------------------------------------------------------ tree view

struct Node {
  std::u16string text;
  // children is what the parent declares through TVIF_CHILDREN. It lets a node show a button and
  // be expanded before any child has been inserted.
  int image = 0, selectedImage = 0, children = 0;
  LPARAM param = 0;
  UINT state = 0;
  uintptr_t parent = 0;
  // Child keys in display order. Each must have an entry in nodes, since lookups by operator[]
  // would create a blank node otherwise.
  std::vector<uintptr_t> kids;
};

struct TreeState : ControlState {
  std::map<uintptr_t, Node> nodes;  // 0 is the invisible root
  // Keys only count up and are not reused, so the handle of a deleted item finds nothing rather
  // than a newer item.
  uintptr_t next = 1;
  // Key of the selected node, 0 for none. TreeSelect keeps it in step with the TVIS_SELECTED bit.
  uintptr_t selected = 0;
  int indent = 19;
  int top = 0;
  bool focused = false;
  HIMAGELIST images = nullptr, stateImages = nullptr;
  TreeState() { nodes[0] = Node{}; }
};

// Both TVI_ROOT and a null handle become 0, the root's key. An unknown handle passes through, so
// callers check it with NodeOf.
uintptr_t Key(HTREEITEM item) {
  return item == TVI_ROOT ? 0 : reinterpret_cast<uintptr_t>(item);
}
// Key 0 becomes a null handle, so the root is never handed out; a top-level item reports no
// parent.
HTREEITEM Handle(uintptr_t k) { return k ? reinterpret_cast<HTREEITEM>(k) : nullptr; }

// Null for a null handle, for TVI_ROOT and for handles of deleted items, so a result is always a
// real item.
Node* NodeOf(TreeState& s, HTREEITEM item) {
  uintptr_t k = reinterpret_cast<uintptr_t>(item);
  if (!item || item == TVI_ROOT) return nullptr;
  auto it = s.nodes.find(k);
  return it == s.nodes.end() || k == 0 ? nullptr : &it->second;
}

// The visible rows: items whose ancestors are all expanded, with their depth.
void VisibleRows(TreeState& s, uintptr_t parent, int depth, std::vector<std::pair<uintptr_t, int>>* out) {
  // Depth first, each node before its children, which gives the order on screen. The position in
  // out is the row number that painting, hit testing and keys use.
  for (uintptr_t k : s.nodes[parent].kids) {
    out->emplace_back(k, depth);
    if (s.nodes[k].state & TVIS_EXPANDED) VisibleRows(s, k, depth + 1, out);
  }
}

// Fills only what the mask asks for, apart from hItem, which is always set. k must exist.
void FillItem(TreeState& s, uintptr_t k, TVITEMW* out) {
  Node& n = s.nodes[k];
  out->hItem = Handle(k);
  if (out->mask & TVIF_TEXT) CopyOut(n.text, out->pszText, out->cchTextMax);
  if (out->mask & TVIF_IMAGE) out->iImage = n.image;
  if (out->mask & TVIF_SELECTEDIMAGE) out->iSelectedImage = n.selectedImage;
  if (out->mask & TVIF_PARAM) out->lParam = n.param;
  // A state mask of 0 returns all bits; the notifications rely on this, as they leave stateMask
  // unset.
  if (out->mask & TVIF_STATE) out->state = n.state & (out->stateMask ? out->stateMask : 0xFFFFFFFF);
  // Real children count as well as declared ones, and the answer is just 1 or 0.
  if (out->mask & TVIF_CHILDREN) out->cChildren = n.children || !n.kids.empty() ? 1 : 0;
}

// Moves the selection to k, or clears it for 0. Returns false only if the parent refuses; choosing
// the selected node again succeeds silently.
bool TreeSelect(HWND h, TreeState& s, uintptr_t k, UINT action) {
  if (k == s.selected) return true;
  NMTREEVIEWW nm{};
  nm.action = action;
  nm.itemOld.mask = nm.itemNew.mask = TVIF_HANDLE | TVIF_STATE | TVIF_PARAM;
  if (s.selected) FillItem(s, s.selected, &nm.itemOld);
  if (k) FillItem(s, k, &nm.itemNew);
  if (NotifyParent(h, &nm.hdr, TVN_SELCHANGINGW)) return false;
  // The parent may have deleted either node during the notification, so both are looked up before
  // their bits change.
  if (s.selected && s.nodes.count(s.selected)) s.nodes[s.selected].state &= ~TVIS_SELECTED;
  s.selected = k;
  // The ancestors are opened by setting their bits directly, so no expand notifications go out for
  // them.
  if (k && s.nodes.count(k)) {
    s.nodes[k].state |= TVIS_SELECTED;
    // The parents open so that the selection can be seen.
    for (uintptr_t p = s.nodes[k].parent; p; p = s.nodes[p].parent) s.nodes[p].state |= TVIS_EXPANDED;
  }
  NMTREEVIEWW done{};
  done.action = action;
  done.itemOld = nm.itemOld;
  done.itemNew = nm.itemNew;
  NotifyParent(h, &done.hdr, TVN_SELCHANGEDW);
  InvalidateRect(h, nullptr, TRUE);
  return true;
}

bool TreeExpand(HWND h, TreeState& s, uintptr_t k, UINT how) {
  if (!k || !s.nodes.count(k)) return false;
  Node& n = s.nodes[k];
  bool open = (n.state & TVIS_EXPANDED) != 0;
  // The low two bits of how hold the command; other flags are ignored. Anything but toggle and
  // expand collapses.
  bool want = (how & 3) == TVE_TOGGLE ? !open : (how & 3) == TVE_EXPAND;
  // Already in the wanted state: success without asking or telling the parent.
  if (want == open) return true;
  // A leaf can't open. A node with only declared children passes, which lets the parent insert
  // them while handling TVN_ITEMEXPANDING.
  if (n.kids.empty() && !n.children) return false;
  NMTREEVIEWW nm{};
  nm.action = want ? TVE_EXPAND : TVE_COLLAPSE;
  nm.itemNew.mask = TVIF_HANDLE | TVIF_STATE | TVIF_PARAM;
  FillItem(s, k, &nm.itemNew);
  if (NotifyParent(h, &nm.hdr, TVN_ITEMEXPANDINGW)) return false;
  // The parent may have deleted the node in its handler.
  if (!s.nodes.count(k)) return false;
  if (want) s.nodes[k].state |= TVIS_EXPANDED;
  else s.nodes[k].state &= ~TVIS_EXPANDED;
  NMTREEVIEWW done = nm;
  // Filled again so that the second notification carries the new expanded bit.
  FillItem(s, k, &done.itemNew);
  NotifyParent(h, &done.hdr, TVN_ITEMEXPANDEDW);
  InvalidateRect(h, nullptr, TRUE);
  return true;
}

// Deletes the whole subtree, children before their parent, with one TVN_DELETEITEM for each node.
// For key 0 it empties the tree but keeps the root, which the rest of the code expects to exist.
void DeleteNode(HWND h, TreeState& s, uintptr_t k) {
  // A copy, because each recursive call removes its own key from the original list.
  std::vector<uintptr_t> kids = s.nodes[k].kids;
  for (uintptr_t c : kids) DeleteNode(h, s, c);
  if (k == 0) {
    s.nodes[0].kids.clear();
    return;
  }
  NMTREEVIEWW nm{};
  nm.itemOld.mask = TVIF_HANDLE | TVIF_PARAM;
  FillItem(s, k, &nm.itemOld);
  // Sent before the node is erased, so its handle and parameter still mean something to the
  // parent.
  NotifyParent(h, &nm.hdr, TVN_DELETEITEMW);
  auto& siblings = s.nodes[s.nodes[k].parent].kids;
  siblings.erase(std::remove(siblings.begin(), siblings.end(), k), siblings.end());
  // Drops a selection that would point at a deleted node; no selection change is announced.
  if (s.selected == k) s.selected = 0;
  s.nodes.erase(k);
}

int TreeRowHeight(HWND h, TreeState& s) {
  int lh = FontLineHeight(h) + 3;
  int cx = 0, cy = 0;
  if (s.images && ImageList_GetIconSize(s.images, &cx, &cy)) lh = std::max(lh, cy + 1);
  return lh;
}

// With this style top-level items move in by one indent, which makes room for their lines and
// buttons.
bool Roots(HWND h) { return (StyleOf(h) & TVS_LINESATROOT) != 0; }

void PaintTree(HWND h, TreeState& s) {
  PaintScope p(h);
  HDC dc = p.dc();
  if (!dc) return;
  RECT r = p.client();
  DWORD style = StyleOf(h);
  bool enabled = !(style & WS_DISABLED);
  FillSolid(dc, r, GetSysColor(COLOR_WINDOW));
  FrameSolid(dc, r, GetSysColor(COLOR_BTNSHADOW));
  std::vector<std::pair<uintptr_t, int>> rows;
  VisibleRows(s, 0, 0, &rows);
  int rh = TreeRowHeight(h, s);
  int cx = 0, cy = 0;
  if (s.images) ImageList_GetIconSize(s.images, &cx, &cy);
  bool showSel = s.focused || (style & TVS_SHOWSELALWAYS);
  // A negative top is treated as 0, because it serves as an unsigned index here.
  for (size_t i = size_t(std::max(0, s.top)); i < rows.size(); ++i) {
    int y = 1 + int(i - size_t(s.top)) * rh;
    if (y >= r.bottom) break;
    auto [k, depth] = rows[i];
    Node& n = s.nodes[k];
    int level = depth + (Roots(h) ? 1 : 0);
    // With root lines and an indent of 19, an item at depth 1 has level 2 and starts at x = 40.
    // TVM_GETITEMRECT and TVM_HITTEST repeat this formula.
    int x = 2 + level * s.indent;
    int mid = y + rh / 2;
    if ((style & TVS_HASLINES) && level > 0) DrawLine(dc, x - s.indent / 2, mid, x - 2, mid, GetSysColor(COLOR_BTNSHADOW));
    // At level 0 there is no column to the left for a button. Declared children earn one too.
    if ((style & TVS_HASBUTTONS) && level > 0 && (!n.kids.empty() || n.children)) {
      // A box of 9 by 9 around the line's start: for x = 40 it spans 27 to 36.
      RECT b{x - s.indent / 2 - 4, mid - 4, x - s.indent / 2 + 5, mid + 5};
      FillSolid(dc, b, GetSysColor(COLOR_WINDOW));
      FrameSolid(dc, b, GetSysColor(COLOR_BTNSHADOW));
      DrawLine(dc, b.left + 2, mid, b.right - 2, mid, GetSysColor(COLOR_WINDOWTEXT));
      // The upright stroke turns the minus of an open node into the plus of a closed one.
      if (!(n.state & TVIS_EXPANDED)) DrawLine(dc, (b.left + b.right) / 2, b.top + 2, (b.left + b.right) / 2, b.bottom - 2,
                                             GetSysColor(COLOR_WINDOWTEXT));
    }
    if (s.images) {
      // Depends on the selection bit alone, so the selected image shows even while the highlight
      // is hidden for lack of focus.
      ImageList_Draw(s.images, (n.state & TVIS_SELECTED) ? n.selectedImage : n.image, dc, x, y + (rh - cy) / 2,
                     ILD_TRANSPARENT);
      x += cx + 3;
    }
    int w = TextWidth(dc, n.text) + 4;
    RECT label{x, y, x + w, y + rh};
    bool sel = (n.state & TVIS_SELECTED) && showSel;
    if (sel) FillSolid(dc, label, GetSysColor(COLOR_HIGHLIGHT));
    RECT tl = label;
    tl.left += 2;
    DrawLabel(dc, n.text, tl, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX, enabled,
              sel ? GetSysColor(COLOR_HIGHLIGHTTEXT) : CLR_INVALID);
    if (sel && s.focused) DrawFocusRect(dc, &label);
  }
}

LRESULT CALLBACK TreeProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_NCCREATE) EnsureState<TreeState>(h);
  auto s = StateOf<TreeState>(h);
  if (!s) return DefWindowProcW(h, m, w, l);
  LRESULT fontResult;
  if (HandleFontMessage(h, m, w, l, &fontResult)) return fontResult;
  switch (m) {
    case TVM_INSERTITEMW: {
      auto* ins = reinterpret_cast<TVINSERTSTRUCTW*>(l);
      if (!ins) return 0;
      uintptr_t parent = Key(ins->hParent);
      // A null handle or TVI_ROOT means the top level; any other parent must exist.
      if (parent && !NodeOf(*s, ins->hParent)) return 0;
      Node n;
      const TVITEMW& it = ins->item;
      if (it.mask & TVIF_TEXT) n.text = TextIn(it.pszText);
      if (it.mask & TVIF_IMAGE) n.image = it.iImage;
      if (it.mask & TVIF_SELECTEDIMAGE) n.selectedImage = it.iSelectedImage;
      if (it.mask & TVIF_PARAM) n.param = it.lParam;
      // A new node can't arrive selected, as s->selected would not know of it.
      if (it.mask & TVIF_STATE) n.state = it.state & it.stateMask & ~TVIS_SELECTED;
      if (it.mask & TVIF_CHILDREN) n.children = it.cChildren;
      n.parent = parent;
      uintptr_t k = s->next++;
      auto& kids = s->nodes[parent].kids;
      if (ins->hInsertAfter == TVI_FIRST) {
        kids.insert(kids.begin(), k);
      } else if (ins->hInsertAfter == TVI_SORT) {
        // Goes before the first sibling whose upper-cased text is greater, so case is ignored and
        // equal names keep their order of insertion. This assumes the siblings are already sorted.
        auto pos = std::find_if(kids.begin(), kids.end(), [&](uintptr_t o) { return ToUpper(s->nodes[o].text) > ToUpper(n.text); });
        kids.insert(pos, k);
      } else {
        // An unknown insert-after handle appends, just as TVI_LAST does.
        auto after = std::find(kids.begin(), kids.end(), reinterpret_cast<uintptr_t>(ins->hInsertAfter));
        if (ins->hInsertAfter == TVI_LAST || after == kids.end()) kids.push_back(k);
        else kids.insert(after + 1, k);
      }
      // Moved only now, since the sorted insertion above still compares n.text.
      s->nodes[k] = std::move(n);
      InvalidateRect(h, nullptr, TRUE);
      return (LRESULT)Handle(k);
    }
    case TVM_DELETEITEM: {
      HTREEITEM item = (HTREEITEM)l;
      // Null and TVI_ROOT both mean the whole tree.
      if (!item || item == TVI_ROOT) {
        DeleteNode(h, *s, 0);
        s->selected = 0;
      } else {
        if (!NodeOf(*s, item)) return FALSE;
        DeleteNode(h, *s, Key(item));
      }
      InvalidateRect(h, nullptr, TRUE);
      return TRUE;
    }
    case TVM_EXPAND: return NodeOf(*s, (HTREEITEM)l) ? TreeExpand(h, *s, Key((HTREEITEM)l), UINT(w)) : FALSE;
    // The invisible root is in the map but is not an item.
    case TVM_GETCOUNT: return LRESULT(s->nodes.size() - 1);
    case TVM_GETINDENT: return s->indent;
    case TVM_SETINDENT: s->indent = std::max(8, int(w)); InvalidateRect(h, nullptr, TRUE); return 0;
    case TVM_SETIMAGELIST: {
      HIMAGELIST* slot = w == TVSIL_STATE ? &s->stateImages : &s->images;
      HIMAGELIST old = *slot;
      *slot = (HIMAGELIST)l;
      InvalidateRect(h, nullptr, TRUE);
      return (LRESULT)old;
    }
    case TVM_GETIMAGELIST: return (LRESULT)(w == TVSIL_STATE ? s->stateImages : s->images);
    case TVM_GETNEXTITEM: {
      HTREEITEM item = (HTREEITEM)l;
      Node* n = NodeOf(*s, item);
      switch (w) {
        case TVGN_ROOT: return s->nodes[0].kids.empty() ? 0 : (LRESULT)Handle(s->nodes[0].kids.front());
        case TVGN_CARET: return (LRESULT)Handle(s->selected);
        case TVGN_CHILD: {
          auto& kids = n ? n->kids : (item == TVI_ROOT || !item ? s->nodes[0].kids : s->nodes[0].kids);
          if (!n && item && item != TVI_ROOT) return 0;
          return kids.empty() ? 0 : (LRESULT)Handle(kids.front());
        }
        case TVGN_PARENT: return n ? (LRESULT)Handle(n->parent) : 0;
        case TVGN_NEXT:
        case TVGN_PREVIOUS: {
          if (!n) return 0;
          auto& siblings = s->nodes[n->parent].kids;
          auto it = std::find(siblings.begin(), siblings.end(), Key(item));
          if (w == TVGN_NEXT) return it + 1 < siblings.end() ? (LRESULT)Handle(*(it + 1)) : 0;
          return it > siblings.begin() ? (LRESULT)Handle(*(it - 1)) : 0;
        }
        case TVGN_FIRSTVISIBLE:
        case TVGN_NEXTVISIBLE:
        case TVGN_PREVIOUSVISIBLE: {
          std::vector<std::pair<uintptr_t, int>> rows;
          VisibleRows(*s, 0, 0, &rows);
          // If top lies past the end, the last visible row is returned.
          if (w == TVGN_FIRSTVISIBLE) return rows.empty() ? 0 : (LRESULT)Handle(rows[size_t(std::min<int>(s->top, int(rows.size()) - 1))].first);
          // Items inside a collapsed parent are not in rows, so asking for their visible neighbour
          // gives 0.
          for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i].first == Key(item)) {
              if (w == TVGN_NEXTVISIBLE) return i + 1 < rows.size() ? (LRESULT)Handle(rows[i + 1].first) : 0;
              return i > 0 ? (LRESULT)Handle(rows[i - 1].first) : 0;
            }
          return 0;
        }
      }
      return 0;
    }
    case TVM_SELECTITEM: {
      HTREEITEM item = (HTREEITEM)l;
      // A null handle is allowed and clears the selection; TVI_ROOT and deleted items are refused.
      if (item && !NodeOf(*s, item)) return FALSE;
      if (w == TVGN_CARET) return TreeSelect(h, *s, Key(item), TVC_UNKNOWN);
      return TRUE;
    }
    case TVM_GETITEMW:
    case TVM_SETITEMW: {
      auto* it = reinterpret_cast<TVITEMW*>(l);
      if (!it || !NodeOf(*s, it->hItem)) return FALSE;
      uintptr_t k = Key(it->hItem);
      if (m == TVM_GETITEMW) {
        FillItem(*s, k, it);
        return TRUE;
      }
      Node& n = s->nodes[k];
      if (it->mask & TVIF_TEXT) n.text = TextIn(it->pszText);
      if (it->mask & TVIF_IMAGE) n.image = it->iImage;
      if (it->mask & TVIF_SELECTEDIMAGE) n.selectedImage = it->iSelectedImage;
      if (it->mask & TVIF_PARAM) n.param = it->lParam;
      if (it->mask & TVIF_CHILDREN) n.children = it->cChildren;
      // Bits outside stateMask are kept. They are written straight to the node, so no expand or
      // selection notification follows.
      if (it->mask & TVIF_STATE) n.state = (n.state & ~it->stateMask) | (it->state & it->stateMask);
      InvalidateRect(h, nullptr, TRUE);
      return TRUE;
    }
    case TVM_ENSUREVISIBLE: {
      HTREEITEM item = (HTREEITEM)l;
      Node* n = NodeOf(*s, item);
      if (!n) return FALSE;
      // Opens every ancestor up to the root, whose key 0 ends the loop. No notifications are sent.
      for (uintptr_t p = n->parent; p; p = s->nodes[p].parent) s->nodes[p].state |= TVIS_EXPANDED;
      InvalidateRect(h, nullptr, TRUE);
      return TRUE;
    }
    case TVM_GETITEMRECT: {
      auto* r = reinterpret_cast<RECT*>(l);
      if (!r) return FALSE;
      HTREEITEM item;
      // The caller passes the item handle in the first bytes of the rectangle. It has to be read
      // before the result overwrites it, and memcpy avoids reading a RECT as another type.
      std::memcpy(&item, r, sizeof item);
      std::vector<std::pair<uintptr_t, int>> rows;
      VisibleRows(*s, 0, 0, &rows);
      int rh = TreeRowHeight(h, *s);
      for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].first == Key(item) && NodeOf(*s, item)) {
          RECT c;
          GetClientRect(h, &c);
          int y = 1 + int(int(i) - s->top) * rh;
          int x = 2 + (rows[i].second + (Roots(h) ? 1 : 0)) * s->indent;
          // Zero asks for the full row, nonzero for the text alone.
          if (!w) {
            *r = RECT{1, y, c.right - 1, y + rh};
            return TRUE;
          }
          // The text rectangle: after the icon, as wide as the painted label.
          int cx = 0, cy = 0;
          if (s->images && ImageList_GetIconSize(s->images, &cx, &cy)) x += cx + 3;
          HDC dc = CreateCompatibleDC(nullptr);
          HGDIOBJ old = SelectObject(dc, FontOf(h));
          const int width = TextWidth(dc, s->nodes[rows[i].first].text) + 4;
          SelectObject(dc, old);
          DeleteDC(dc);
          *r = RECT{x, y, x + width, y + rh};
          return TRUE;
        }
      return FALSE;
    }
    case TVM_HITTEST: {
      auto* hit = reinterpret_cast<TVHITTESTINFO*>(l);
      if (!hit) return 0;
      std::vector<std::pair<uintptr_t, int>> rows;
      VisibleRows(*s, 0, 0, &rows);
      int rh = TreeRowHeight(h, *s);
      // With rows of 18, y = 40 gives 39 / 18 = 2, the third row from top.
      int i = s->top + (hit->pt.y - 1) / rh;
      // Set first, so the early return below leaves a proper miss in the structure.
      hit->hItem = nullptr;
      hit->flags = TVHT_NOWHERE;
      // y < 1 needs its own test because the division rounds 0 and small negative values to row 0.
      if (hit->pt.y < 1 || i < 0 || i >= int(rows.size())) return 0;
      auto [k, depth] = rows[size_t(i)];
      int level = depth + (Roots(h) ? 1 : 0);
      int x = 2 + level * s->indent;
      hit->hItem = Handle(k);
      // The button area is the one indent directly left of the item. Every other place in the row
      // counts as the label, even right of the text.
      hit->flags = hit->pt.x < x && hit->pt.x >= x - s->indent ? TVHT_ONITEMBUTTON : TVHT_ONITEMLABEL;
      return (LRESULT)hit->hItem;
    }
    case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      if (GetFocus() != h) SetFocus(h);
      TVHITTESTINFO hit{MousePoint(l), 0, nullptr};
      SendMessageW(h, TVM_HITTEST, 0, (LPARAM)&hit);
      NMHDR nm{};
      // A click on the button toggles the node and leaves the selection where it is.
      if (hit.hItem && hit.flags == TVHT_ONITEMBUTTON) TreeExpand(h, *s, Key(hit.hItem), TVE_TOGGLE);
      else if (hit.hItem) {
        TreeSelect(h, *s, Key(hit.hItem), TVC_BYMOUSE);
        // A double-click on the label selects first, then toggles.
        if (m == WM_LBUTTONDBLCLK) TreeExpand(h, *s, Key(hit.hItem), TVE_TOGGLE);
      }
      NotifyParent(h, &nm, m == WM_LBUTTONDBLCLK ? NM_DBLCLK : NM_CLICK);
      return 0;
    }
    case WM_KEYDOWN: {
      std::vector<std::pair<uintptr_t, int>> rows;
      VisibleRows(*s, 0, 0, &rows);
      // Past this point rows[0] exists, which the cases below rely on.
      if (rows.empty()) return 0;
      size_t at = 0;
      for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].first == s->selected) at = i;
      uintptr_t k = s->selected;
      switch (w) {
        case VK_UP: if (at > 0 && s->selected) TreeSelect(h, *s, rows[at - 1].first, TVC_BYKEYBOARD); break;
        case VK_DOWN:
          // With nothing selected, Down starts at the first row, while Up does nothing.
          if (!s->selected) TreeSelect(h, *s, rows[0].first, TVC_BYKEYBOARD);
          else if (at + 1 < rows.size()) TreeSelect(h, *s, rows[at + 1].first, TVC_BYKEYBOARD);
          break;
        case VK_HOME: TreeSelect(h, *s, rows.front().first, TVC_BYKEYBOARD); break;
        case VK_END: TreeSelect(h, *s, rows.back().first, TVC_BYKEYBOARD); break;
        case VK_LEFT:
          // Left closes an open node first; on a closed node or a leaf it goes to the parent.
          // Top-level nodes have parent 0 and stay put.
          if (k && (s->nodes[k].state & TVIS_EXPANDED)) TreeExpand(h, *s, k, TVE_COLLAPSE);
          else if (k && s->nodes[k].parent) TreeSelect(h, *s, s->nodes[k].parent, TVC_BYKEYBOARD);
          break;
        case VK_RIGHT:
          // The first Right opens a closed node and the next one steps into its first child. On a
          // leaf TreeExpand returns without effect.
          if (k && !(s->nodes[k].state & TVIS_EXPANDED)) TreeExpand(h, *s, k, TVE_EXPAND);
          else if (k && !s->nodes[k].kids.empty()) TreeSelect(h, *s, s->nodes[k].kids.front(), TVC_BYKEYBOARD);
          break;
      }
      return 0;
    }
    case WM_SETFOCUS: s->focused = true; InvalidateRect(h, nullptr, TRUE); return 0;
    case WM_KILLFOCUS: s->focused = false; InvalidateRect(h, nullptr, TRUE); return 0;
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: PaintTree(h, *s); return 0;
    // Deleting the nodes one by one sends TVN_DELETEITEM for each, so the parent can release
    // attached data before the state goes away.
    case WM_DESTROY: DeleteNode(h, *s, 0); return 0;
  }
  return DefWindowProcW(h, m, w, l);
}

}  // namespace

void RegisterViewClasses() {
  // CS_DBLCLKS is needed for the double-click messages that the list and tree procedures handle.
  // CS_GLOBALCLASS makes the classes available to every module in the process.
  RegisterSystemClass(u"SysTabControl32", TabProc, 0, CS_DBLCLKS | CS_GLOBALCLASS);
  RegisterSystemClass(u"SysListView32", ViewProc, 0, CS_DBLCLKS | CS_GLOBALCLASS);
  RegisterSystemClass(u"SysTreeView32", TreeProc, 0, CS_DBLCLKS | CS_GLOBALCLASS);
}

}  // namespace qz::user
