/*
 * Runs a strip of tabs as one window procedure over a state block on the private heap, which the
 * window's extra bytes point to from WM_NCCREATE to WM_NCDESTROY. A change to the tabs, their size
 * or the body ends in Layout, which computes the rectangles that hit testing and painting read,
 * then resizes the window. Mouse and keys go through SelectByUser, which asks and then tells the
 * parent, while the TCXM_ messages go through Private and select silently. Layout and painting
 * work in band coordinates, so the same code serves horizontal and vertical controls.
 */
#include "TabControl.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "CoreWindowClass.h"
#include "ModuleState.h"
#include "PrivateHeap.h"
#include "ThemeContext.h"

namespace uicore {
namespace {

TabControlState* StateOf(HWND hwnd) { return WindowState<TabControlState>(hwnd); }

size_t Length(LPCWSTR s) { return s ? std::char_traits<char16_t>::length(s) : 0; }

// An iCurSel of -1 arrives here as a huge unsigned WPARAM; the cast to LONG turns it back into -1,
// which the first test rejects.
bool ValidIndex(const TabControlState* s, WPARAM index) { return LONG(index) >= 0 && LONG(index) < s->nItems; }

// ---------------------------------------------------------------- fonts
void MakeFonts(TabControlState* s, HFONT from) {
  // Both fonts are copies made from the given font's description, so the control owns and deletes
  // them and the caller keeps its own. They are cleared before anything can fail, so that a failed
  // GetObjectW leaves nulls and not deleted handles.
  if (s->hfontSelected) DeleteObject(s->hfontSelected);
  if (s->hfontNormal) DeleteObject(s->hfontNormal);
  s->hfontSelected = s->hfontNormal = nullptr;
  LOGFONTW lf{};
  if (from == nullptr) from = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  if (GetObjectW(from, sizeof lf, &lf) != int(sizeof lf)) return;
  lf.lfWeight = 700;
  s->hfontSelected = CreateFontIndirectW(&lf);
  lf.lfWeight = 100;
  s->hfontNormal = CreateFontIndirectW(&lf);
}

// ---------------------------------------------------------------- geometry
// Layout runs along the band (u) and across it (v); a vertical control exchanges them.
POINT Map(const TabControlState* s, int u, int v) { return s->fVertical ? POINT{v, u} : POINT{u, v}; }
RECT MapRect(const TabControlState* s, int u0, int v0, int u1, int v1) {
  return s->fVertical ? RECT{v0, u0, v1, u1} : RECT{u0, v0, u1, v1};
}

void WindowRectInParent(HWND hwnd, RECT* r) {
  GetWindowRect(hwnd, r);
  HWND parent = GetParent(hwnd);
  if (parent) MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(r), 2);
}

// rcBody is only read here and the band is added to it afresh on each call, so repeated layouts do
// not make the window creep outward.
void Layout(TabControlState* s) {
  HWND hwnd = s->hwndSelf;
  const int along = s->fVertical ? s->cyTab : s->cxTab;    // one tab's length along the band
  const int across = s->fVertical ? s->cxTab : s->cyTab;   // the thickness of one line
  const int limit = s->fVertical ? s->rcBody.bottom - s->rcBody.top : s->rcBody.right - s->rcBody.left;
  int line = 0, k = 0;
  for (int i = 0; i < s->nItems; ++i) {
    if (k > 0 && (k + 1) * along + line * along / 2 > limit) {
      ++line;
      k = 0;
    }
    const int u = k * along + line * along / 2 + 5;
    s->pItems[i]->rcTab = MapRect(s, u, -(line + 1) * across, u + along, -line * across);
    ++k;
  }
  s->nLines = s->nItems > 0 ? line + 1 : 0;
  const int band = s->nLines * across;
  if (s->fVertical) {
    s->cxBand = band;
    s->cyBand = 0;
  } else {
    s->cyBand = band;
    s->cxBand = 0;
  }
  for (int i = 0; i < s->nItems; ++i) {
    TabControlItem* t = s->pItems[i];
    OffsetRect(&t->rcTab, s->fVertical ? band : 0, s->fVertical ? 0 : band);
    t->rcText = t->rcTab;
    InflateRect(&t->rcText, -5, -5);
  }
  // The window: the body grown outward by the band.
  RECT current;
  WindowRectInParent(hwnd, &current);
  RECT wanted = s->rcBody;
  if (s->fVertical) {
    wanted.left = s->rcBody.left - band;
    wanted.bottom = wanted.top + (current.bottom - current.top);
  } else {
    wanted.top = s->rcBody.top - band;
    wanted.right = wanted.left + (current.right - current.left);
  }
  s->rcWindow = wanted;
  if (!EqualRect(&wanted, &current)) {
    // MoveWindow sends WM_SIZE before it returns. The flag makes that handler ignore it; otherwise
    // the grown window would be recorded as the body and the band added once more.
    s->fMoving = TRUE;
    MoveWindow(hwnd, wanted.left, wanted.top, wanted.right - wanted.left, wanted.bottom - wanted.top, TRUE);
    s->fMoving = FALSE;
  }
  // The parent repaints where the tabs are.
  if (s->nItems > 0 && s->hwndParent) {
    // This must follow the move, because the mapping to the parent uses the window's new corner.
    RECT all = s->pItems[0]->rcTab;
    for (int i = 1; i < s->nItems; ++i) UnionRect(&all, &all, &s->pItems[i]->rcTab);
    InflateRect(&all, 1, 1);
    MapWindowPoints(hwnd, s->hwndParent, reinterpret_cast<POINT*>(&all), 2);
    InvalidateRect(s->hwndParent, &all, TRUE);
  }
  InvalidateRect(hwnd, nullptr, TRUE);
}

int TabAt(const TabControlState* s, POINT pt) {
  // The current tab lies on top.
  if (ValidIndex(s, WPARAM(s->iCurSel)) && PtInRect(&s->pItems[s->iCurSel]->rcTab, pt)) return s->iCurSel;
  for (int i = 0; i < s->nItems; ++i)
    if (PtInRect(&s->pItems[i]->rcTab, pt)) return i;
  return -1;
}

void InvalidateTab(TabControlState* s, int i) {
  if (!ValidIndex(s, WPARAM(i))) return;
  RECT r = s->pItems[i]->rcTab;
  // The margin covers the extra row by which PaintTab lets the current tab reach into the body, so
  // a tab that loses the selection leaves no trace there.
  InflateRect(&r, 2, 2);
  InvalidateRect(s->hwndSelf, &r, TRUE);
}

// ---------------------------------------------------------------- items
TabControlItem* NewItem(LPCWSTR label) {
  void* memory = PrivateAlloc(sizeof(TabControlItem));
  if (memory == nullptr) return nullptr;
  auto* t = new (memory) TabControlItem{};
  t->lItemData = -1;
  const size_t n = Length(label);
  // The item and its text are two allocations. If this one fails the first is given back, so the
  // caller gets a complete item or null.
  t->pszText = static_cast<WCHAR*>(PrivateAlloc((n + 1) * sizeof(WCHAR)));
  if (t->pszText == nullptr) {
    PrivateFree(t);
    return nullptr;
  }
  std::memcpy(t->pszText, label, (n + 1) * sizeof(WCHAR));
  return t;
}

void FreeItem(TabControlItem* t) {
  if (t == nullptr) return;
  PrivateFree(t->pszText);
  PrivateFree(t);
}

// Answers the index where the tab landed. A null label answers 0 and inserts nothing; a full
// control or a failed allocation answers -1. An index outside 0 to nItems means the end, so -1
// appends.
LRESULT InsertTab(TabControlState* s, LONG index, LPCWSTR label) {
  if (label == nullptr) return 0;
  if (s->nItems >= kMaxTabItems) return -1;
  TabControlItem* t = NewItem(label);
  if (t == nullptr) return -1;
  if (index < 0 || index > s->nItems) index = s->nItems;
  for (int i = s->nItems; i > index; --i) s->pItems[i] = s->pItems[i - 1];
  s->pItems[index] = t;
  ++s->nItems;
  if (s->nItems == 1) s->iCurSel = 0;
  Layout(s);
  return index;
}

void Notify(TabControlState* s, WORD code, LRESULT* answer = nullptr) {
  // Sent and not posted, so that the parent's answer can serve as a veto. Without a parent the
  // answer is 0, which allows the change.
  const LRESULT r = s->hwndParent ? SendMessageW(s->hwndParent, WM_COMMAND,
                                                 MAKEWPARAM(GetDlgCtrlID(s->hwndSelf), code),
                                                 reinterpret_cast<LPARAM>(s->hwndSelf))
                                  : 0;
  if (answer) *answer = r;
}

// The parent is asked while iCurSel still names the old tab and told once it names the new one, so
// a handler of TCXN_SELCHANGE that reads the selection sees the new tab. Choosing the current tab
// again sends nothing.
void SelectByUser(TabControlState* s, int index) {
  if (!ValidIndex(s, WPARAM(index)) || index == s->iCurSel) return;
  LRESULT veto = 0;
  Notify(s, TCXN_SELCHANGING, &veto);
  if (veto != 0) return;
  const int old = s->iCurSel;
  s->iCurSel = index;
  InvalidateTab(s, old);
  InvalidateTab(s, index);
  Notify(s, TCXN_SELCHANGE);
}

// ---------------------------------------------------------------- painting
struct Pens {
  HPEN face, text, shadow, light;
  Pens()
      : face(CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNFACE))),
        text(CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNTEXT))),
        shadow(CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNSHADOW))),
        light(CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNHIGHLIGHT))) {}
  ~Pens() {
    for (HPEN p : {face, text, shadow, light}) DeleteObject(p);
  }
  Pens(const Pens&) = delete;
  Pens& operator=(const Pens&) = delete;
};

// A polyline in band space.
void Poly(HDC dc, const TabControlState* s, HPEN pen, std::initializer_list<std::pair<int, int>> pts) {
  // LineTo leaves out the end point's own pixel, so callers that want the last pixel name a point
  // one past it. The list needs at least one point, as the first is read before the loop.
  HGDIOBJ old = SelectObject(dc, pen);
  auto it = pts.begin();
  POINT p = Map(s, it->first, it->second);
  MoveToEx(dc, p.x, p.y, nullptr);
  for (++it; it != pts.end(); ++it) {
    p = Map(s, it->first, it->second);
    LineTo(dc, p.x, p.y);
  }
  SelectObject(dc, old);
}

// A rectangle's extent in band space: u along the band, v across it.
struct Span {
  int u0, v0, u1, v1;
};
Span ToSpan(const TabControlState* s, const RECT& r) {
  return s->fVertical ? Span{r.top, r.left, r.bottom, r.right} : Span{r.left, r.top, r.right, r.bottom};
}

void PaintBody(HDC dc, const TabControlState* s, const Pens& pens, RECT client) {
  const Span c = ToSpan(s, client);
  const int band = s->fVertical ? s->cxBand : s->cyBand;
  // Outer and inner edges away from the tabs.
  Poly(dc, s, pens.text, {{c.u0, c.v1 - 1}, {c.u1 - 1, c.v1 - 1}, {c.u1 - 1, band - 1}});
  Poly(dc, s, pens.shadow, {{c.u0 + 1, c.v1 - 2}, {c.u1 - 2, c.v1 - 2}, {c.u1 - 2, band}});
  Poly(dc, s, pens.light, {{c.u0, band}, {c.u0, c.v1 - 1}});
  // The edge toward the tabs, open under the current tab.
  int gap0, gap1;
  // The gap is as long as the current tab. With no valid selection, a gap of one tab's length is
  // centred: for u from 0 to 300 and tabs of 80, mid is 150 and the gap runs from 110 to 190.
  if (ValidIndex(s, WPARAM(s->iCurSel))) {
    const Span t = ToSpan(s, s->pItems[s->iCurSel]->rcTab);
    gap0 = t.u0;
    gap1 = t.u1;
  } else {
    const int mid = (c.u0 + c.u1) / 2, half = (s->fVertical ? s->cyTab : s->cxTab) / 2;
    gap0 = mid - half;
    gap1 = mid + half;
  }
  Poly(dc, s, pens.light, {{c.u0, band}, {gap0, band}});
  Poly(dc, s, pens.light, {{gap1, band}, {c.u1 - 1, band}});
  Poly(dc, s, pens.shadow, {{c.u0, band - 1}, {gap0, band - 1}});
  Poly(dc, s, pens.shadow, {{gap1, band - 1}, {c.u1, band - 1}});
}

// Breaks a label into lines that fit the width: at spaces; a word too long stands alone; a
// semicolon ends the label.
std::vector<std::u16string> BreakLabel(HDC dc, const WCHAR* text, int width) {
  std::u16string label(text ? text : u"");
  label = label.substr(0, label.find(u';'));
  std::vector<std::u16string> words, lines;
  size_t at = 0;
  while (at < label.size()) {
    const size_t end = label.find(u' ', at);
    const std::u16string word = label.substr(at, end == std::u16string::npos ? std::u16string::npos : end - at);
    if (!word.empty()) words.push_back(word);
    if (end == std::u16string::npos) break;
    at = end + 1;
  }
  std::u16string line;
  for (const std::u16string& w : words) {
    const std::u16string tried = line.empty() ? w : line + u" " + w;
    SIZE ext{};
    GetTextExtentPoint32W(dc, tried.c_str(), int(tried.size()), &ext);
    // Lines fill greedily: if "Sound and" fits but "Sound and video" does not, the first becomes a
    // line and "video" starts the next. The empty test takes an overlong word as it is; without it
    // an empty line would be pushed first. Widths depend on the font selected in dc, so PaintLabel
    // selects it before calling.
    if (line.empty() || ext.cx <= width) {
      line = tried;
    } else {
      lines.push_back(line);
      line = w;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

void PaintLabel(HDC dc, const TabControlState* s, const TabControlItem& t, bool current) {
  HGDIOBJ old = SelectObject(dc, current ? s->hfontSelected : s->hfontNormal);
  SetBkMode(dc, TRANSPARENT);
  const RECT& r = t.rcText;
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  const bool disabled = !IsWindowEnabled(s->hwndSelf);
  int y = r.top;
  for (const std::u16string& line : BreakLabel(dc, t.pszText, r.right - r.left)) {
    SIZE ext{};
    GetTextExtentPoint32W(dc, line.c_str(), int(line.size()), &ext);
    // A line wider than the rectangle sticks out equally on both sides: text of 94 in a width of
    // 74 starts 10 pixels left of it.
    const int x = r.left + ((r.right - r.left) - ext.cx) / 2;
    if (disabled && ModuleState().fNewShell) {
      SetTextColor(dc, GetSysColor(COLOR_BTNHIGHLIGHT));
      TextOutW(dc, x + 1, y + 1, line.c_str(), int(line.size()));
      SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
    } else {
      SetTextColor(dc, GetSysColor(disabled ? COLOR_GRAYTEXT : COLOR_BTNTEXT));
    }
    TextOutW(dc, x, y, line.c_str(), int(line.size()));
    y += tm.tmHeight + 1;
  }
  SelectObject(dc, old);
}

void PaintTab(HDC dc, const TabControlState* s, const Pens& pens, int i, bool themed) {
  const TabControlItem& t = *s->pItems[i];
  const bool current = i == s->iCurSel;
  Span sp = ToSpan(s, t.rcTab);
  // Only the local span changes, so TabAt still tests the full rcTab. With one line and a band of
  // 24, the current tab also fills row 24, the first row of the body.
  if (current) sp.v1 += 1;  // opens into the body
  else sp.v0 += 3;          // the others are shorter on the outer side
  RECT face = MapRect(s, sp.u0 + 1, sp.v0 + 1, sp.u1 - 1, sp.v1);
  if (themed) DrawPageThemeBackground(s->hwndSelf, dc, &face);
  else FillRect(dc, &face, GetSysColorBrush(COLOR_BTNFACE));
  // Outer and leading edges light, with cut corners; the trailing edge dark.
  Poly(dc, s, pens.light, {{sp.u0, sp.v1 - 1}, {sp.u0, sp.v0 + 2}, {sp.u0 + 2, sp.v0}, {sp.u1 - 2, sp.v0}});
  Poly(dc, s, pens.shadow, {{sp.u1 - 2, sp.v0 + 1}, {sp.u1 - 2, sp.v1}});
  Poly(dc, s, pens.text, {{sp.u1 - 2, sp.v0}, {sp.u1 - 1, sp.v0 + 1}, {sp.u1 - 1, sp.v1}});
  PaintLabel(dc, s, t, current);
}

// Needs a valid iCurSel, which both callers test first. Paint and ToggleFocusRect must share this
// rectangle: DrawFocusRect inverts pixels, so only an identical second call removes the first.
RECT FocusRectOf(const TabControlState* s) {
  RECT r = s->pItems[s->iCurSel]->rcText;
  r.left -= 1;
  r.top -= 1;
  r.right += 1;
  r.bottom += 2;
  return r;
}

void Paint(HWND hwnd, TabControlState* s) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  if (dc == nullptr) return;
  RECT client;
  GetClientRect(hwnd, &client);
  Pens pens;
  const bool themed = IsPageThemed(hwnd) != FALSE;
  PaintBody(dc, s, pens, client);
  // Painting goes from back to front: the body, the other tabs from last to first, then the
  // current tab over its neighbours. The focus rectangle follows on a freshly filled face, so that
  // it is drawn and not inverted away.
  for (int i = s->nItems - 1; i >= 0; --i)
    if (i != s->iCurSel) PaintTab(dc, s, pens, i, themed);
  if (ValidIndex(s, WPARAM(s->iCurSel))) {
    PaintTab(dc, s, pens, s->iCurSel, themed);
    if (GetFocus() == hwnd) {
      RECT f = FocusRectOf(s);
      DrawFocusRect(dc, &f);
    }
  }
  EndPaint(hwnd, &ps);
}

void ToggleFocusRect(HWND hwnd, TabControlState* s) {
  if (!ValidIndex(s, WPARAM(s->iCurSel))) return;
  HDC dc = GetDC(hwnd);
  if (dc == nullptr) return;
  RECT f = FocusRectOf(s);
  DrawFocusRect(dc, &f);
  ReleaseDC(hwnd, dc);
}

LRESULT Private(TabControlState* s, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case TCXM_ADDTAB: return InsertTab(s, s->nItems, reinterpret_cast<LPCWSTR>(lParam));
    case TCXM_INSERTTAB: return InsertTab(s, LONG(wParam), reinterpret_cast<LPCWSTR>(lParam));
    case TCXM_SETITEMDATA:
      if (!ValidIndex(s, wParam)) return 0;
      s->pItems[wParam]->lItemData = LONG(lParam);
      return 1;
    case TCXM_GETITEMDATA: return ValidIndex(s, wParam) ? s->pItems[wParam]->lItemData : -1;
    case TCXM_DELETETAB: {
      if (!ValidIndex(s, wParam)) return 0;
      const int index = int(wParam);
      // When the current tab is the last one, its index must drop with the count: of 4 tabs with
      // selection 3, a deletion leaves 3 tabs and selection 2. The test has to come before the
      // count changes.
      const bool wasLast = s->iCurSel == s->nItems - 1;
      FreeItem(s->pItems[index]);
      for (int i = index; i + 1 < s->nItems; ++i) s->pItems[i] = s->pItems[i + 1];
      s->pItems[--s->nItems] = nullptr;
      if (wasLast && s->iCurSel > 0) --s->iCurSel;
      Layout(s);
      return 1;
    }
    case TCXM_FINDTEXT: {
      auto label = reinterpret_cast<LPCWSTR>(lParam);
      if (label == nullptr) return -1;
      for (int i = 0; i < s->nItems; ++i)
        if (lstrcmpiW(s->pItems[i]->pszText, label) == 0) return i;
      return -1;
    }
    case TCXM_FINDDATA:
      for (int i = 0; i < s->nItems; ++i)
        if (s->pItems[i]->lItemData == LONG(lParam)) return i;
      return -1;
    case TCXM_GETCOUNT: return s->nItems;
    // Answers -1 until a TCXM_SETCURSEL has succeeded, although the first tab is already painted
    // as current. Synchronise in the tab group code takes -1 as a sign that a tab has still to be
    // selected.
    case TCXM_GETCURSEL: return s->fSelSet ? s->iCurSel : -1;
    case TCXM_SETCURSEL: {
      if (!ValidIndex(s, wParam)) return 0;
      // No TCXN_ code is sent on this path, so a parent can set the selection without being called
      // back; it must do the follow-up work itself.
      const int old = s->iCurSel;
      s->iCurSel = int(wParam);
      s->fSelSet = TRUE;
      InvalidateTab(s, old);
      InvalidateTab(s, s->iCurSel);
      InvalidateRect(s->hwndSelf, nullptr, TRUE);
      return 1;
    }
    case TCXM_GETTEXTLEN: return ValidIndex(s, wParam) ? LRESULT(Length(s->pItems[wParam]->pszText)) : 0;
    case TCXM_GETTEXT: {
      auto* out = reinterpret_cast<WCHAR*>(lParam);
      if (!ValidIndex(s, wParam) || out == nullptr) return 0;
      const WCHAR* text = s->pItems[wParam]->pszText;
      // The caller's buffer must also hold the terminator, which TCXM_GETTEXTLEN does not count: a
      // label of 5 characters needs room for 6.
      std::memcpy(out, text, (Length(text) + 1) * sizeof(WCHAR));
      return 1;
    }
    case TCXM_GETTABWIDTH: return s->cxTab;
    case TCXM_GETTABHEIGHT: return s->cyTab;
    case TCXM_SETTABWIDTH:
    case TCXM_SETTABHEIGHT:
      (msg == TCXM_SETTABWIDTH ? s->cxTab : s->cyTab) = INT32(wParam);
      Layout(s);
      return 0;
  }
  return 0;
}

}  // namespace

LRESULT CALLBACK TabControlWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_NCCREATE) {
    void* memory = PrivateAlloc(sizeof(TabControlState));
    // Answering FALSE here makes the window's creation fail. Messages that arrive before the state
    // exists go to DefWindowProcW.
    if (memory == nullptr) return FALSE;
    auto* s = new (memory) TabControlState{};
    s->hwndSelf = hwnd;
    const LONG base = GetDialogBaseUnits();
    // The default tab is 42 by 12 dialog units. With base units of 8 by 16 that gives 42 * 8 / 4 =
    // 84 by 12 * 16 / 8 = 24 pixels.
    s->cxTab = MulDiv(42, LOWORD(base), 4);
    s->cyTab = MulDiv(12, HIWORD(base), 8);
    SetWindowLongPtrW(hwnd, 0, reinterpret_cast<LONG_PTR>(s));
    SetWindowLongW(hwnd, GWL_EXSTYLE, GetWindowLongW(hwnd, GWL_EXSTYLE) | WS_EX_TRANSPARENT);
    return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
  TabControlState* s = StateOf(hwnd);
  if (s == nullptr) return DefWindowProcW(hwnd, msg, wParam, lParam);
  if (msg >= WM_USER && msg <= 0x7FFF) return Private(s, msg, wParam, lParam);
  switch (msg) {
    case WM_CREATE: {
      const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lParam);
      s->hwndParent = GetParent(hwnd);
      s->fVertical = (cs->style & TCXS_VERTICAL) != 0;
      WindowRectInParent(hwnd, &s->rcBody);
      s->rcWindow = s->rcBody;
      HFONT font = s->hwndParent ? reinterpret_cast<HFONT>(SendMessageW(s->hwndParent, WM_GETFONT, 0, 0)) : nullptr;
      MakeFonts(s, font);
      Layout(s);
      return 0;
    }
    case WM_SIZE:
      // A size set from outside is taken as the new body, and Layout then adds the band around it
      // again.
      if (!s->fMoving) {
        WindowRectInParent(hwnd, &s->rcBody);
        Layout(s);
      }
      return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      ToggleFocusRect(hwnd, s);
      return 0;
    case WM_ENABLE:
      for (int i = 0; i < s->nItems; ++i) InvalidateTab(s, i);
      return 0;
    case WM_SETFONT:
      MakeFonts(s, reinterpret_cast<HFONT>(wParam));
      if (lParam) {
        RECT client, band;
        GetClientRect(hwnd, &client);
        band = s->fVertical ? RECT{0, 0, s->cxBand, client.bottom} : RECT{0, 0, client.right, s->cyBand};
        InvalidateRect(hwnd, &band, TRUE);
      }
      return 0;
    case WM_NCHITTEST: {
      POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      ScreenToClient(hwnd, &pt);
      // HTTRANSPARENT makes Windows pass the mouse to a window beneath in the same thread; only
      // the tabs themselves take clicks.
      return TabAt(s, pt) >= 0 ? DefWindowProcW(hwnd, msg, wParam, lParam) : HTTRANSPARENT;
    }
    case WM_GETDLGCODE:
      // Without this answer the dialog manager would use the arrow keys to move between controls,
      // and WM_KEYDOWN would not see them.
      return DLGC_WANTARROWS;
    case WM_KEYDOWN: {
      if (s->nItems == 0) return 0;
      if (wParam == VK_LEFT || wParam == VK_UP)
        SelectByUser(s, s->iCurSel <= 0 ? s->nItems - 1 : s->iCurSel - 1);
      else if (wParam == VK_RIGHT || wParam == VK_DOWN)
        SelectByUser(s, s->iCurSel >= s->nItems - 1 ? 0 : s->iCurSel + 1);
      return 0;
    }
    case WM_LBUTTONDOWN: {
      const int i = TabAt(s, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
      if (i < 0) return 0;
      SetFocus(hwnd);
      if (i != s->iCurSel) SelectByUser(s, i);
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT:
      Paint(hwnd, s);
      return 0;
    case WM_NCDESTROY: {
      // WM_NCDESTROY is the last message a window gets, so the state can go here. The pointer is
      // cleared before the block is freed, so that StateOf cannot return freed memory.
      for (int i = 0; i < s->nItems; ++i) FreeItem(s->pItems[i]);
      if (s->hfontSelected) DeleteObject(s->hfontSelected);
      if (s->hfontNormal) DeleteObject(s->hfontNormal);
      SetWindowLongPtrW(hwnd, 0, 0);
      PrivateFree(s);
      return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

BOOL WINAPI RegisterTabControlClass(HMODULE module, LPCWSTR prefix) {
  return RegisterCoreWindowClass(module, prefix, kTabControlSuffix, TabControlWndProc, nullptr);
}

BOOL WINAPI UnregisterTabControlClass(HMODULE module, LPCWSTR prefix) {
  return UnregisterCoreWindowClass(module, prefix, kTabControlSuffix);
}

}  // namespace uicore
