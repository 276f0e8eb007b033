// Drawing helpers of the window manager: DrawTextW (alignment, word breaks, tabs,
// prefixes, ellipses, measuring), edges, frames and focus rectangles, and what the
// controls share for painting.
#include <algorithm>
#include <vector>

#include "Controls.h"

namespace qz::user {

// Gives the controls their shared plumbing (style, id, text, font, messages to the parent, a paint
// scope) and implements the text, edge and frame drawing calls on top of GDI. DrawTextW forwards
// to DrawTextExW, which cuts the string into paragraphs, takes out prefixes, expands tabs, wraps
// and shortens, and only then measures or draws line by line. The measuring helpers use whatever
// font is selected in the device context, so it has to be selected before they are called.
DWORD StyleOf(HWND h) { return DWORD(GetWindowLongW(h, GWL_STYLE)); }
int IdOf(HWND h) { return GetDlgCtrlID(h); }

std::u16string TextOf(HWND h) {
  auto w = WindowOf(h);
  return w ? w->text : std::u16string();
}

// The send is synchronous: the parent's handler has run, and may have changed the control, by the
// time this returns.
void NotifyCommand(HWND h, WORD code) {
  HWND parent = GetParent(h);
  if (parent) SendMessageW(parent, WM_COMMAND, MAKEWPARAM(WORD(IdOf(h)), code), (LPARAM)h);
}

// The parent gets the caller's own pointer, so a larger structure that begins with an NMHDR
// reaches it whole. Without a parent the answer is 0.
LRESULT NotifyParent(HWND h, NMHDR* header, UINT code) {
  header->hwndFrom = h;
  header->idFrom = UINT_PTR(IdOf(h));
  header->code = code;
  HWND parent = GetParent(h);
  return parent ? SendMessageW(parent, WM_NOTIFY, WPARAM(header->idFrom), (LPARAM)header) : 0;
}

HFONT FontOf(HWND h) {
  if (auto s = StateOf<ControlState>(h); s && s->font) return s->font;
  return (HFONT)GetStockObject(DEFAULT_GUI_FONT);
}

bool HandleFontMessage(HWND h, UINT m, WPARAM w, LPARAM l, LRESULT* result) {
  auto s = StateOf<ControlState>(h);
  if (!s) return false;
  if (m == WM_SETFONT) {
    s->font = (HFONT)w;
    if (LOWORD(l)) InvalidateRect(h, nullptr, TRUE);
    *result = 0;
    return true;
  }
  if (m == WM_GETFONT) {
    *result = (LRESULT)s->font;
    return true;
  }
  if (m == WM_SETREDRAW) {
    s->redraw = w != 0;
    if (w) InvalidateRect(h, nullptr, TRUE);
    *result = 0;
    return true;
  }
  return false;
}

// The parent gets the first say and can also set colours on dc meanwhile; a null brush, or no
// parent, leads to the default one.
HBRUSH ParentColors(HWND h, HDC dc, UINT message) {
  HWND parent = GetParent(h);
  HBRUSH b = parent ? (HBRUSH)SendMessageW(parent, message, (WPARAM)dc, (LPARAM)h) : nullptr;
  if (!b) b = (HBRUSH)DefWindowProcW(h, message, (WPARAM)dc, (LPARAM)h);
  return b;
}

PaintScope::PaintScope(HWND h) : h_(h) {
  BeginPaint(h, &ps_);
  GetClientRect(h, &client_);
  if (ps_.hdc) {
    oldFont_ = SelectObject(ps_.hdc, FontOf(h));
    SetBkMode(ps_.hdc, TRANSPARENT);
    SetTextColor(ps_.hdc, GetSysColor(COLOR_WINDOWTEXT));
  }
}

PaintScope::~PaintScope() {
  // The old font goes back before EndPaint releases the device context. EndPaint runs even when
  // BeginPaint gave no context, so the two calls stay paired.
  if (ps_.hdc && oldFont_) SelectObject(ps_.hdc, oldFont_);
  EndPaint(h_, &ps_);
}

void FillSolid(HDC dc, const RECT& r, COLORREF c) {
  HBRUSH b = CreateSolidBrush(c);
  FillRect(dc, &r, b);
  DeleteObject(b);
}

void FrameSolid(HDC dc, const RECT& r, COLORREF c) {
  HBRUSH b = CreateSolidBrush(c);
  FrameRect(dc, &r, b);
  DeleteObject(b);
}

// LineTo leaves out the end point: from x 2 to 5 it colours 2, 3 and 4. Callers can therefore pass
// an exclusive right or bottom edge.
void DrawLine(HDC dc, int x0, int y0, int x1, int y1, COLORREF c) {
  HPEN pen = CreatePen(PS_SOLID, 1, c);
  HGDIOBJ old = SelectObject(dc, pen);
  MoveToEx(dc, x0, y0, nullptr);
  LineTo(dc, x1, y1);
  SelectObject(dc, old);
  DeleteObject(pen);
}

// CLR_INVALID as color means the normal window text colour; a disabled label is grey whatever
// color says.
void DrawLabel(HDC dc, const std::u16string& text, RECT r, UINT format, bool enabled, COLORREF color) {
  if (text.empty()) return;
  COLORREF old = SetTextColor(dc, enabled ? (color == CLR_INVALID ? GetSysColor(COLOR_WINDOWTEXT) : color)
                                          : GetSysColor(COLOR_GRAYTEXT));
  DrawTextW(dc, text.c_str(), int(text.size()), &r, format);
  SetTextColor(dc, old);
}

int TextWidth(HDC dc, const std::u16string& text) {
  SIZE s{};
  if (!text.empty()) GetTextExtentPoint32W(dc, text.c_str(), int(text.size()), &s);
  return s.cx;
}

int LineHeight(HDC dc) {
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  // The fallback keeps the height positive, because callers step by it and divide by it.
  return tm.tmHeight > 0 ? tm.tmHeight : 13;
}

int FontLineHeight(HWND h) {
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, FontOf(h));
  int lh = LineHeight(dc);
  SelectObject(dc, old);
  DeleteDC(dc);
  return lh;
}

namespace {

struct Line {
  std::u16string text;
  int underline = -1;  // the character a prefix marks
};

// Takes the prefix characters out: "&x" marks x, "&&" is one ampersand.
Line StripPrefix(const std::u16string& s, UINT format) {
  // For "S&ave && E&xit" the text is "Save & Exit" and underline is 1: the first mark wins and
  // later ones are only removed.
  Line out;
  if (format & DT_NOPREFIX) {
    out.text = s;
    return out;
  }
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == u'&' && i + 1 < s.size()) {
      ++i;
      if (s[i] != u'&' && out.underline < 0) out.underline = int(out.text.size());
    } else if (s[i] == u'&') {
      continue;
    }
    out.text += s[i];
  }
  return out;
}

std::u16string ExpandTabs(HDC dc, const std::u16string& s, int tabWidth) {
  if (s.find(u'\t') == std::u16string::npos) return s;
  std::u16string out;
  for (char16_t c : s) {
    if (c != u'\t') {
      out += c;
      continue;
    }
    int w = TextWidth(dc, out);
    // The next stop strictly beyond w: with tabWidth 48, both 48 and 50 lead to 96, so a tab
    // always advances.
    int target = (w / tabWidth + 1) * tabWidth;
    // At least one space is added, and the last one may pass the target, since spaces have a width
    // of their own. The 4096 bound ends the loop if the font gives spaces no width.
    do out += u' ';
    while (TextWidth(dc, out) < target && out.size() < 4096);
  }
  return out;
}

// Breaks one paragraph into lines no wider than width (a word wider than the line
// stands alone, broken between characters).
std::vector<std::u16string> Wrap(HDC dc, const std::u16string& para, int width) {
  std::vector<std::u16string> lines;
  std::u16string current;
  size_t i = 0;
  while (i < para.size()) {
    size_t j = i;
    while (j < para.size() && para[j] != u' ') ++j;
    std::u16string word = para.substr(i, j - i);
    std::u16string attempt = current.empty() ? word : current + u" " + word;
    if (TextWidth(dc, attempt) <= width || (current.empty() && TextWidth(dc, word) <= width)) {
      current = attempt;
    } else if (!current.empty() && TextWidth(dc, word) <= width) {
      // The word fits a line but not this one, so it opens the next. With room for seven equal
      // characters, "one two three" gives "one two" and "three".
      lines.push_back(current);
      current = word;
    } else {
      // A word longer than the line: as many characters as fit.
      if (!current.empty()) lines.push_back(current), current.clear();
      std::u16string piece;
      for (char16_t c : word) {
        // The check for an empty piece puts at least one character on each line, even when width
        // is smaller than a single glyph.
        if (!piece.empty() && TextWidth(dc, piece + c) > width) {
          lines.push_back(piece);
          piece.clear();
        }
        piece += c;
      }
      current = piece;
    }
    i = j;
    while (i < para.size() && para[i] == u' ') ++i;
  }
  // Pushed even when empty, so a blank paragraph still takes up one line.
  lines.push_back(current);
  return lines;
}

// Drops characters from the end until the rest fits together with the dots. When not even the dots
// fit, they are returned alone and exceed width.
std::u16string Ellipsize(HDC dc, const std::u16string& s, int width) {
  if (TextWidth(dc, s) <= width) return s;
  std::u16string cut = s;
  while (!cut.empty() && TextWidth(dc, cut + u"...") > width) cut.pop_back();
  return cut + u"...";
}

}  // namespace
}  // namespace qz::user

using namespace qz::user;

QZAPI int DrawTextExW(HDC dc, LPWSTR text, int count, LPRECT rc, UINT format, LPDRAWTEXTPARAMS params) {
  if (!dc || !rc || (!text && count != 0)) return 0;
  std::u16string all = count < 0 ? std::u16string(text ? text : u"") : std::u16string(text, size_t(count));
  TEXTMETRICW tm{};
  if (!GetTextMetricsW(dc, &tm)) return 0;
  int lineHeight = tm.tmHeight + ((format & DT_EXTERNALLEADING) ? tm.tmExternalLeading : 0);
  if (lineHeight <= 0) lineHeight = 13;
  int tabChars = (format & DT_TABSTOP) ? int((format >> 8) & 0xFF) : 8;
  if (params && params->iTabLength > 0) tabChars = params->iTabLength;
  // Kept at 1 or more because ExpandTabs divides by it; 8 characters of average width 6 give 48
  // pixels.
  int tabWidth = std::max(1, tabChars * std::max<int>(1, tm.tmAveCharWidth));
  RECT area = *rc;
  if (params) area.left += params->iLeftMargin, area.right -= params->iRightMargin;
  int width = area.right - area.left;

  // Paragraphs, then lines.
  std::vector<Line> lines;
  std::vector<std::u16string> paragraphs;
  if (format & DT_SINGLELINE) {
    std::u16string one;
    for (char16_t c : all)
      if (c != u'\r' && c != u'\n') one += c;
    paragraphs.push_back(one);
  } else {
    std::u16string cur;
    for (size_t i = 0; i < all.size(); ++i) {
      if (all[i] == u'\r' || all[i] == u'\n') {
        paragraphs.push_back(cur);
        cur.clear();
        if (all[i] == u'\r' && i + 1 < all.size() && all[i + 1] == u'\n') ++i;
      } else {
        cur += all[i];
      }
    }
    // The last paragraph is added even when empty, so empty text still measures one line high.
    paragraphs.push_back(cur);
  }
  for (auto& p : paragraphs) {
    Line stripped = StripPrefix(p, format);
    std::u16string s = (format & DT_EXPANDTABS) ? ExpandTabs(dc, stripped.text, tabWidth) : stripped.text;
    if ((format & DT_WORDBREAK) && !(format & DT_SINGLELINE) && width > 0) {
      auto wrapped = Wrap(dc, s, width);
      for (size_t k = 0; k < wrapped.size(); ++k)
        lines.push_back(Line{wrapped[k], k == 0 ? stripped.underline : -1});
    } else {
      lines.push_back(Line{s, stripped.underline});
    }
  }
  if (format & (DT_END_ELLIPSIS | DT_PATH_ELLIPSIS | DT_WORD_ELLIPSIS))
    for (auto& l : lines) l.text = Ellipsize(dc, l.text, width);

  int height = int(lines.size()) * lineHeight;
  int widest = 0;
  for (auto& l : lines) widest = std::max(widest, TextWidth(dc, l.text));
  if (format & DT_CALCRECT) {
    // Only the right and bottom edges move and nothing is drawn. With left 10, widest 50 and
    // margins 2 and 3, right becomes 65.
    rc->right = rc->left + widest + (params ? params->iLeftMargin + params->iRightMargin : 0);
    rc->bottom = rc->top + height;
    if (params) params->uiLengthDrawn = UINT(all.size());
    return height;
  }
  int y = area.top;
  if (format & DT_SINGLELINE) {
    if (format & DT_VCENTER) y = area.top + (area.bottom - area.top - lineHeight) / 2;
    else if (format & DT_BOTTOM) y = area.bottom - lineHeight;
  }
  int top = y;
  for (auto& l : lines) {
    int w = TextWidth(dc, l.text);
    int x = area.left;
    if (format & DT_CENTER) x = area.left + (width - w) / 2;
    else if (format & DT_RIGHT) x = area.right - w;
    if (!l.text.empty()) {
      if (format & DT_NOCLIP) TextOutW(dc, x, y, l.text.c_str(), int(l.text.size()));
      else ExtTextOutW(dc, x, y, ETO_CLIPPED, rc, l.text.c_str(), UINT(l.text.size()), nullptr);
    }
    // Wrapping or shortening can leave the index outside this line; then no underline is drawn.
    if (l.underline >= 0 && size_t(l.underline) < l.text.size() && !(format & DT_HIDEPREFIX)) {
      int ux = x + TextWidth(dc, l.text.substr(0, size_t(l.underline)));
      int uw = TextWidth(dc, l.text.substr(size_t(l.underline), 1));
      int uy = y + tm.tmAscent + 1;
      DrawLine(dc, ux, uy, ux + uw, uy, GetTextColor(dc));
    }
    y += lineHeight;
  }
  if (params) params->uiLengthDrawn = UINT(all.size());
  // The result counts from rc->top, not from the first line: a 13-pixel line centred in a height
  // of 20 starts at 3 and returns 16.
  return y - top + (top - rc->top);
}

QZAPI DWORD GetTabbedTextExtentW(HDC dc, LPCWSTR text, int count, int nStops, const INT* stops) {
  if (!dc || !text) return 0;
  if (count < 0) count = lstrlenW(text);
  TEXTMETRICW tm{};
  if (!GetTextMetricsW(dc, &tm)) return 0;
  const int defaultStep = 8 * std::max<int>(1, tm.tmAveCharWidth);
  // Stops are used in three ways: none means every eight average widths, one is a spacing that
  // repeats, several are positions of which the first beyond x is taken. With stops 50 and 120, x
  // = 50 goes to 120; past the last stop the default spacing takes over.
  auto nextStop = [&](int x) {
    if (nStops <= 0 || stops == nullptr) return (x / defaultStep + 1) * defaultStep;
    if (nStops == 1) {
      const int step = std::max<int>(1, stops[0]);
      return (x / step + 1) * step;
    }
    for (int i = 0; i < nStops; ++i)
      if (stops[i] > x) return int(stops[i]);
    return (x / defaultStep + 1) * defaultStep;
  };
  int x = 0, start = 0;
  auto run = [&](int end) {
    SIZE sz{};
    if (end > start) GetTextExtentPoint32W(dc, text + start, end - start, &sz);
    x += sz.cx;
  };
  for (int i = 0; i < count; ++i) {
    if (text[i] != u'\t') continue;
    run(i);
    x = nextStop(x);
    start = i + 1;
  }
  run(count);
  // The width shares a DWORD with the height, so it is held to 65535 instead of wrapping around.
  return DWORD(MAKELONG(WORD(std::min(x, 0xFFFF)), WORD(tm.tmHeight)));
}

QZAPI int DrawTextW(HDC dc, LPCWSTR text, int count, LPRECT rc, UINT format) {
  // DT_MODIFYSTRING is masked out because the caller's text is const here.
  return DrawTextExW(dc, const_cast<LPWSTR>(text), count, rc, format & ~DT_MODIFYSTRING, nullptr);
}

QZAPI int FrameRect(HDC dc, const RECT* r, HBRUSH brush) {
  if (!dc || !r || !brush) return 0;
  if (r->right <= r->left || r->bottom <= r->top) return 1;
  RECT edges[4] = {{r->left, r->top, r->right, r->top + 1},
                   {r->left, r->bottom - 1, r->right, r->bottom},
                   {r->left, r->top, r->left + 1, r->bottom},
                   {r->right - 1, r->top, r->right, r->bottom}};
  for (auto& e : edges) FillRect(dc, &e, brush);
  return 1;
}

QZAPI BOOL InvertRect(HDC dc, const RECT* r) {
  if (!dc || !r) return FALSE;
  return PatBlt(dc, r->left, r->top, r->right - r->left, r->bottom - r->top, DSTINVERT);
}

// A dotted rectangle drawn by inverting, so that drawing it twice takes it away.
QZAPI BOOL DrawFocusRect(HDC dc, const RECT* r) {
  if (!dc || !r) return FALSE;
  for (int x = r->left; x < r->right; x += 2) {
    PatBlt(dc, x, r->top, 1, 1, DSTINVERT);
    // In a rectangle one pixel high both rows are the same, and inverting twice would erase the
    // dots.
    if (r->bottom - 1 > r->top) PatBlt(dc, x, r->bottom - 1, 1, 1, DSTINVERT);
  }
  for (int y = r->top + 2; y < r->bottom - 1; y += 2) {
    PatBlt(dc, r->left, y, 1, 1, DSTINVERT);
    if (r->right - 1 > r->left) PatBlt(dc, r->right - 1, y, 1, 1, DSTINVERT);
  }
  return TRUE;
}

QZAPI BOOL DrawEdge(HDC dc, LPRECT rc, UINT edge, UINT flags) {
  if (!dc || !rc) return FALSE;
  RECT r = *rc;
  // Draws one ring and shrinks r by the sides it drew, so the next ring lies just inside. Raised
  // puts light at the top left and dark at the bottom right; sunken swaps them.
  auto pass = [&](UINT raised, UINT sunken, COLORREF light, COLORREF dark) {
    if (!(edge & (raised | sunken))) return;
    COLORREF tl = (edge & raised) ? light : dark, br = (edge & raised) ? dark : light;
    if (flags & BF_FLAT) tl = br = GetSysColor(COLOR_BTNSHADOW);
    if (flags & BF_TOP) DrawLine(dc, r.left, r.top, r.right, r.top, tl);
    if (flags & BF_LEFT) DrawLine(dc, r.left, r.top, r.left, r.bottom, tl);
    if (flags & BF_BOTTOM) DrawLine(dc, r.left, r.bottom - 1, r.right, r.bottom - 1, br);
    if (flags & BF_RIGHT) DrawLine(dc, r.right - 1, r.top, r.right - 1, r.bottom, br);
    if (flags & BF_TOP) ++r.top;
    if (flags & BF_LEFT) ++r.left;
    if (flags & BF_BOTTOM) --r.bottom;
    if (flags & BF_RIGHT) --r.right;
  };
  pass(BDR_RAISEDOUTER, BDR_SUNKENOUTER, GetSysColor(COLOR_3DLIGHT), GetSysColor(COLOR_3DDKSHADOW));
  pass(BDR_RAISEDINNER, BDR_SUNKENINNER, GetSysColor(COLOR_BTNHIGHLIGHT), GetSysColor(COLOR_BTNSHADOW));
  if (flags & BF_MIDDLE) FillSolid(dc, r, GetSysColor(COLOR_3DFACE));
  // The caller gets the inner rectangle back only on request: two full rings turn 0, 0, 20, 20
  // into 2, 2, 18, 18.
  if (flags & BF_ADJUST) *rc = r;
  return TRUE;
}

QZAPI BOOL DrawFrameControl(HDC dc, LPRECT rc, UINT type, UINT state) {
  if (!dc || !rc || type != DFC_BUTTON) return FALSE;
  RECT r = *rc;
  bool inactive = (state & DFCS_INACTIVE) != 0;
  if (state & DFCS_BUTTONPUSH) {
    FillSolid(dc, r, GetSysColor(COLOR_BTNFACE));
    FrameSolid(dc, r, GetSysColor((state & DFCS_PUSHED) ? COLOR_3DDKSHADOW : COLOR_BTNSHADOW));
    return TRUE;
  }
  FillSolid(dc, r, GetSysColor(inactive ? COLOR_BTNFACE : COLOR_WINDOW));
  FrameSolid(dc, r, GetSysColor(COLOR_BTNSHADOW));
  if (state & DFCS_CHECKED) {
    RECT mark = r;
    // Three pixels in from each side: a 13-pixel box gets a 7-pixel mark.
    InflateRect(&mark, -3, -3);
    FillSolid(dc, mark, GetSysColor(inactive ? COLOR_GRAYTEXT : COLOR_WINDOWTEXT));
  }
  return TRUE;
}
