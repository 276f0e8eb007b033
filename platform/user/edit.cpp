// The edit control: single and multi-line text with a selection, a length limit,
// the modify flag, read-only and number-only styles, a password character,
// EN_UPDATE/EN_CHANGE as the text changes, and the clipboard commands.
#include <algorithm>
#include <cstring>

#include "Controls.h"

namespace qz::user {
namespace {

// Implements the Edit window class. The text itself lives in the window object; EditState holds
// what goes with it: selection, limit, scroll position, flags and one saved text for undo. Typing,
// pasting, cutting and EM_REPLACESEL meet in Replace, which applies the style and limit rules and
// then calls Changed to repaint and tell the parent, while WM_SETTEXT and undo write the text
// directly. Paint stores the scroll position that IndexAt later uses to turn a click into an
// index. The clipboard is one string shared by the edit controls of the process and never freed.
std::u16string& Clipboard() {
  static auto* c = new std::u16string;
  return *c;
}

// anchor stays put while caret moves, so either may be the larger: anchor 7 and caret 3 select 3
// up to but not including 7. Positions count UTF-16 units in the whole text, line breaks included.
struct EditState : ControlState {
  size_t anchor = 0, caret = 0;  // the selection runs between them
  size_t limit = 0x7FFFFFFE;
  bool modified = false;
  bool focused = false;
  WCHAR password = 0;
  size_t scroll = 0;  // first character shown (single line)
  std::u16string undo;
  bool canUndo = false;
  size_t Start() const { return std::min(anchor, caret); }
  size_t End() const { return std::max(anchor, caret); }
};

// The window must exist. The reference points into it, so writing through it changes the window's
// text without any notification.
std::u16string& Text(HWND h) { return WindowOf(h)->text; }
bool Multi(HWND h) { return (StyleOf(h) & ES_MULTILINE) != 0; }

void Changed(HWND h, EditState& s) {
  // Set before the parent is told, so that a handler asking EM_GETMODIFY sees the change.
  s.modified = true;
  InvalidateRect(h, nullptr, TRUE);
  NotifyCommand(h, EN_UPDATE);
  NotifyCommand(h, EN_CHANGE);
}

// Replaces the selection; FALSE (and EN_MAXTEXT) when the limit leaves no room.
bool Replace(HWND h, EditState& s, std::u16string insert, bool fromUser) {
  std::u16string& text = Text(h);
  // Clamped because a position past the end would make replace throw.
  size_t a = std::min(s.Start(), text.size()), b = std::min(s.End(), text.size());
  DWORD style = StyleOf(h);
  if (style & ES_UPPERCASE)
    for (auto& c : insert) c = (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c;
  if (style & ES_LOWERCASE)
    for (auto& c : insert) c = (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
  if (!Multi(h)) {
    // A single line keeps no line breaks.
    insert.erase(std::remove_if(insert.begin(), insert.end(), [](char16_t c) { return c == u'\r' || c == u'\n'; }),
                 insert.end());
  }
  // Room is the limit less what stays after the selection goes. With limit 10, 9 characters and 3
  // selected, 6 stay and 4 may come in. The comparison comes first because the text can already be
  // longer than the limit, and the unsigned subtraction would wrap.
  size_t room = s.limit > text.size() - (b - a) ? s.limit - (text.size() - (b - a)) : 0;
  if (insert.size() > room) {
    insert.resize(room);
    NotifyCommand(h, EN_MAXTEXT);
    // With a selection the work goes on even when nothing fits: the selected text is still
    // removed.
    if (insert.empty() && a == b) return false;
  }
  s.undo = text;
  s.canUndo = true;
  text.replace(a, b - a, insert);
  s.anchor = s.caret = a + insert.size();
  (void)fromUser;
  Changed(h, s);
  return true;
}

// Never returns an empty list. The text ab, CR, LF, cd gives (0, 2) and (4, 2): a CR before the LF
// is left out of the length, and text ending in a break has an empty last line.
std::vector<std::pair<size_t, size_t>> Lines(const std::u16string& t) {  // start, length
  std::vector<std::pair<size_t, size_t>> lines;
  size_t start = 0;
  for (size_t i = 0; i <= t.size(); ++i) {
    if (i == t.size() || t[i] == u'\n') {
      size_t end = i;
      if (end > start && t[end - 1] == u'\r') --end;
      lines.emplace_back(start, end - start);
      start = i + 1;
    }
  }
  return lines;
}

// One mask character per text character keeps positions valid in both strings.
std::u16string Shown(HWND h, const EditState& s, const std::u16string& t) {
  return s.password ? std::u16string(t.size(), char16_t(s.password)) : t;
}

void Paint(HWND h, EditState& s) {
  PaintScope p(h);
  HDC dc = p.dc();
  if (!dc) return;
  RECT r = p.client();
  DWORD style = StyleOf(h);
  bool enabled = !(style & WS_DISABLED);
  bool readOnly = (style & ES_READONLY) != 0;
  HBRUSH back = ParentColors(h, dc, (readOnly || !enabled) ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT);
  FillRect(dc, &r, back);
  if ((style & WS_BORDER) || (GetWindowLongW(h, GWL_EXSTYLE) & WS_EX_CLIENTEDGE))
    FrameSolid(dc, r, GetSysColor(COLOR_BTNSHADOW));
  const std::u16string& text = Text(h);
  int lh = LineHeight(dc);
  COLORREF ink = GetSysColor(enabled ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT);
  bool showSel = s.focused || (style & ES_NOHIDESEL);
  // Goes character by character so that each can have its own colours; the widths add up singly,
  // as they do in IndexAt.
  auto drawRun = [&](const std::u16string& shown, size_t first, size_t lineStart, int x, int y) {
    // first: index of shown[0] in the text; the selection is drawn highlighted.
    size_t a = s.Start(), b = s.End();
    int cx = x;
    for (size_t k = 0; k < shown.size(); ++k) {
      size_t at = first + k;
      std::u16string one(1, shown[k]);
      int w = TextWidth(dc, one);
      bool sel = showSel && at >= a && at < b;
      if (sel) FillSolid(dc, RECT{cx, y, cx + w, y + lh}, GetSysColor(COLOR_HIGHLIGHT));
      SetTextColor(dc, sel ? GetSysColor(COLOR_HIGHLIGHTTEXT) : ink);
      TextOutW(dc, cx, y, one.c_str(), 1);
      cx += w;
    }
    (void)lineStart;
    return cx;
  };
  if (!Multi(h)) {
    std::u16string shown = Shown(h, s, text);
    int width = r.right - r.left - 4;
    // Moves the view only as far as needed to show the caret: back to it when it lies to the left,
    // otherwise forward until the stretch before it fits. The 4 taken from width is the 2-pixel
    // margin on each side.
    if (s.caret < s.scroll) s.scroll = s.caret;
    while (s.scroll < s.caret && TextWidth(dc, shown.substr(s.scroll, s.caret - s.scroll)) > width) ++s.scroll;
    int y = (r.bottom - r.top - lh) / 2;
    int x0 = 2;
    if (style & ES_RIGHT) x0 = r.right - 2 - TextWidth(dc, shown);
    else if (style & ES_CENTER) x0 = (r.right - TextWidth(dc, shown)) / 2;
    std::u16string visible = shown.substr(std::min(s.scroll, shown.size()));
    drawRun(visible, s.scroll, 0, x0, y);
    if (s.focused && s.Start() == s.End()) {
      int cx = x0 + TextWidth(dc, shown.substr(s.scroll, s.caret - std::min(s.caret, s.scroll)));
      DrawLine(dc, cx, y, cx, y + lh, ink);
    }
    return;
  }
  int y = 1;
  for (auto& [start, length] : Lines(text)) {
    std::u16string line = Shown(h, s, text.substr(start, length));
    drawRun(line, start, start, 2, y);
    if (s.focused && s.Start() == s.End() && s.caret >= start && s.caret <= start + length) {
      int cx = 2 + TextWidth(dc, line.substr(0, s.caret - start));
      DrawLine(dc, cx, y, cx, y + lh, ink);
    }
    y += lh;
    if (y > r.bottom) break;
  }
}

size_t IndexAt(HWND h, EditState& s, POINT pt) {
  const std::u16string& text = Text(h);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, FontOf(h));
  size_t best = text.size();
  if (!Multi(h)) {
    std::u16string shown = Shown(h, s, text);
    int x = 2;
    best = shown.size();
    for (size_t k = s.scroll; k < shown.size(); ++k) {
      int w = TextWidth(dc, std::u16string(1, shown[k]));
      // A click on the left half of a character lands before it, on the right half after it: at x
      // 2 with width 8, 5 gives k and 6 moves on.
      if (pt.x < x + w / 2) {
        best = k;
        break;
      }
      x += w;
    }
  } else {
    int lh = LineHeight(dc);
    auto lines = Lines(text);
    // Clicks above the text go to the first row and below it to the last; with height 13, y 30
    // gives 29 / 13 = row 2. Because Lines never returns an empty list, size() - 1 is valid.
    size_t row = std::min<size_t>(size_t(std::max<LONG>(0, (pt.y - 1) / lh)), lines.size() - 1);
    auto [start, length] = lines[row];
    best = start + length;
    int x = 2;
    for (size_t k = 0; k < length; ++k) {
      int w = TextWidth(dc, std::u16string(1, text[start + k]));
      if (pt.x < x + w / 2) {
        best = start + k;
        break;
      }
      x += w;
    }
  }
  SelectObject(dc, old);
  DeleteDC(dc);
  return best;
}

LRESULT CALLBACK EditProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_NCCREATE) {
    auto s = EnsureState<EditState>(h);
    if (reinterpret_cast<CREATESTRUCTW*>(l)->style & ES_PASSWORD) s->password = u'*';
    LRESULT r = DefWindowProcW(h, m, w, l);
    if (!(reinterpret_cast<CREATESTRUCTW*>(l)->style & ES_MULTILINE)) {
      std::u16string& t = Text(h);
      t.erase(std::remove_if(t.begin(), t.end(), [](char16_t c) { return c == u'\r' || c == u'\n'; }), t.end());
    }
    return r;
  }
  // The edit draws its border itself, inside its client area: the whole window is client.
  if (m == WM_NCCALCSIZE) return 0;
  auto s = StateOf<EditState>(h);
  // Messages that arrive before WM_NCCREATE has made the state get the default handling.
  if (!s) return DefWindowProcW(h, m, w, l);
  LRESULT fontResult;
  if (HandleFontMessage(h, m, w, l, &fontResult)) return fontResult;
  std::u16string& text = Text(h);
  bool readOnly = (StyleOf(h) & ES_READONLY) != 0;
  switch (m) {
    case WM_SETTEXT: {
      std::u16string t = l ? std::u16string(reinterpret_cast<LPCWSTR>(l)) : std::u16string();
      if (!Multi(h))
        t.erase(std::remove_if(t.begin(), t.end(), [](char16_t c) { return c == u'\r' || c == u'\n'; }), t.end());
      // Bypasses Replace, so the length limit and the case styles do not apply to text set by the
      // program.
      text = t;
      s->anchor = s->caret = 0;
      s->scroll = 0;
      s->modified = false;
      s->canUndo = false;
      InvalidateRect(h, nullptr, TRUE);
      NotifyCommand(h, EN_UPDATE);
      NotifyCommand(h, EN_CHANGE);
      // Cleared again because a parent's handler may have changed the text during the
      // notifications.
      s->modified = false;
      return TRUE;
    }
    case WM_GETDLGCODE: {
      LRESULT code = DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
      if (Multi(h) && (StyleOf(h) & ES_WANTRETURN)) code |= DLGC_WANTALLKEYS;
      if (l) {
        auto* msg = reinterpret_cast<MSG*>(l);
        // Escape is given back so that a dialog can still act on it.
        if (Multi(h) && msg->message == WM_KEYDOWN && msg->wParam == VK_ESCAPE) code &= ~DLGC_WANTALLKEYS;
      }
      return code;
    }
    case EM_GETSEL: {
      if (w) *reinterpret_cast<DWORD*>(w) = DWORD(s->Start());
      if (l) *reinterpret_cast<DWORD*>(l) = DWORD(s->End());
      return MAKELONG(std::min<size_t>(s->Start(), 0xFFFF), std::min<size_t>(s->End(), 0xFFFF));
    }
    case EM_SETSEL: {
      int a = int(w), b = int(l);
      // A negative start only drops the selection; a negative end means the end of the text, so 0
      // and -1 select everything.
      if (a < 0) {
        s->anchor = s->caret;
      } else {
        size_t n = text.size();
        size_t sa = std::min<size_t>(size_t(a), n);
        size_t sb = b < 0 ? n : std::min<size_t>(size_t(b), n);
        s->anchor = sa;
        s->caret = sb;
      }
      InvalidateRect(h, nullptr, TRUE);
      return 0;
    }
    case EM_REPLACESEL: {
      std::u16string t = l ? std::u16string(reinterpret_cast<LPCWSTR>(l)) : std::u16string();
      // Read-only and number-only are not checked here: they bind the user, not the program.
      Replace(h, *s, t, false);
      return 0;
    }
    case EM_LIMITTEXT:
      // Zero restores the default limit. Text already longer is not cut.
      s->limit = w ? size_t(w) : 0x7FFFFFFE;
      return 0;
    case EM_GETLIMITTEXT: return LRESULT(s->limit);
    case EM_GETMODIFY: return s->modified;
    case EM_SETMODIFY: s->modified = w != 0; return 0;
    case EM_SETREADONLY: {
      auto win = WindowOf(h);
      if (w) win->style |= ES_READONLY;
      else win->style &= ~DWORD(ES_READONLY);
      InvalidateRect(h, nullptr, TRUE);
      return TRUE;
    }
    case EM_SETPASSWORDCHAR:
      s->password = WCHAR(w);
      InvalidateRect(h, nullptr, TRUE);
      return 0;
    case EM_GETPASSWORDCHAR: return LRESULT(s->password);
    case EM_CANUNDO: return s->canUndo;
    case EM_UNDO: {
      if (!s->canUndo) return FALSE;
      // Text and undo change places, so a second undo brings the change back: abc to ab, then ab
      // to abc.
      std::u16string was = text;
      text = s->undo;
      s->undo = was;
      s->anchor = s->caret = std::min(s->caret, text.size());
      Changed(h, *s);
      return TRUE;
    }
    case EM_EMPTYUNDOBUFFER: s->canUndo = false; return 0;
    case EM_GETLINECOUNT: return LRESULT(Lines(text).size());
    case EM_LINEINDEX: {
      auto lines = Lines(text);
      size_t row = int(w) < 0 ? 0 : size_t(w);
      // A negative row asks for the caret's line: the last one that starts at or before the caret.
      if (int(w) < 0)
        for (size_t k = 0; k < lines.size(); ++k)
          if (s->caret >= lines[k].first) row = k;
      return row < lines.size() ? LRESULT(lines[row].first) : -1;
    }
    case EM_LINEFROMCHAR: {
      size_t at = int(w) < 0 ? s->caret : size_t(w);
      auto lines = Lines(text);
      size_t row = 0;
      for (size_t k = 0; k < lines.size(); ++k)
        if (at >= lines[k].first) row = k;
      return LRESULT(row);
    }
    case EM_LINELENGTH: {
      auto lines = Lines(text);
      size_t at = int(w) < 0 ? s->caret : size_t(w);
      for (size_t k = lines.size(); k-- > 0;)
        if (at >= lines[k].first) return LRESULT(lines[k].second);
      return 0;
    }
    case EM_GETLINE: {
      // The buffer's first WORD holds its size in characters.
      auto lines = Lines(text);
      auto* out = reinterpret_cast<WCHAR*>(l);
      if (!out || w >= lines.size()) return 0;
      // Read before copying, because the characters overwrite it. No null character is added; the
      // caller has to use the returned count.
      WORD room;
      std::memcpy(&room, out, sizeof room);
      size_t n = std::min<size_t>(room, lines[w].second);
      std::memcpy(out, text.data() + lines[w].first, n * sizeof(WCHAR));
      return LRESULT(n);
    }
    case EM_SCROLLCARET: return TRUE;
    case EM_GETRECT: {
      auto* r = reinterpret_cast<RECT*>(l);
      if (r) {
        GetClientRect(h, r);
        InflateRect(r, -2, -1);
      }
      return 0;
    }
    case WM_CHAR: {
      WCHAR c = WCHAR(w);
      if (c == VK_TAB || c == VK_ESCAPE) return 0;
      if (readOnly) {
        MessageBeep(0);
        return 0;
      }
      if (c == VK_BACK) {
        // Backspace selects the character before the caret and lets Replace delete the selection;
        // at position 0 nothing happens.
        if (s->Start() == s->End() && s->caret > 0) s->anchor = s->caret - 1;
        if (s->Start() != s->End()) Replace(h, *s, u"", true);
        return 0;
      }
      if (c == VK_RETURN) {
        if (Multi(h)) Replace(h, *s, u"\r\n", true);
        return 0;
      }
      // Drops the control characters that Ctrl combinations produce.
      if (c < 0x20) return 0;
      if ((StyleOf(h) & ES_NUMBER) && (c < u'0' || c > u'9')) {
        MessageBeep(0);
        return 0;
      }
      Replace(h, *s, std::u16string(1, c), true);
      return 0;
    }
    case WM_KEYDOWN: {
      bool shift = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
      size_t n = text.size();
      size_t to = s->caret;
      switch (w) {
        case VK_LEFT: to = to > 0 ? to - 1 : 0; break;
        case VK_RIGHT: to = std::min(n, to + 1); break;
        case VK_HOME: to = 0; break;
        case VK_END: to = n; break;
        case VK_DELETE:
          if (readOnly) return 0;
          if (s->Start() == s->End() && s->caret < n) s->anchor = s->caret + 1;
          if (s->Start() != s->End()) Replace(h, *s, u"", true);
          return 0;
        default: return 0;
      }
      s->caret = to;
      // With Shift the anchor stays, which extends the selection.
      if (!shift) s->anchor = to;
      InvalidateRect(h, nullptr, TRUE);
      return 0;
    }
    case WM_CUT:
    case WM_COPY:
      // Masked text is not copied. A cut in a read-only edit acts as a copy.
      if (s->Start() != s->End() && !s->password) Clipboard() = text.substr(s->Start(), s->End() - s->Start());
      if (m == WM_CUT && !readOnly && s->Start() != s->End()) Replace(h, *s, u"", true);
      return 0;
    case WM_CLEAR:
      if (!readOnly && s->Start() != s->End()) Replace(h, *s, u"", true);
      return 0;
    case WM_PASTE:
      if (!readOnly) {
        std::u16string t = Clipboard();
        // Any non-digit refuses the whole paste: 12a inserts nothing, not 12.
        if (StyleOf(h) & ES_NUMBER)
          if (std::any_of(t.begin(), t.end(), [](char16_t c) { return c < u'0' || c > u'9'; })) return 0;
        Replace(h, *s, t, true);
      }
      return 0;
    case WM_UNDO: return SendMessageW(h, EM_UNDO, 0, 0);
    case WM_LBUTTONDOWN:
      if (GetFocus() != h) SetFocus(h);
      s->anchor = s->caret = IndexAt(h, *s, MousePoint(l));
      InvalidateRect(h, nullptr, TRUE);
      return 0;
    case WM_LBUTTONDBLCLK:
      s->anchor = 0;
      s->caret = text.size();
      InvalidateRect(h, nullptr, TRUE);
      return 0;
    case WM_SETFOCUS:
      s->focused = true;
      InvalidateRect(h, nullptr, TRUE);
      NotifyCommand(h, EN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      s->focused = false;
      InvalidateRect(h, nullptr, TRUE);
      NotifyCommand(h, EN_KILLFOCUS);
      return 0;
    case WM_ENABLE: InvalidateRect(h, nullptr, TRUE); return 0;
    // Paint fills the whole client area itself, so erasing first would only flicker.
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: Paint(h, *s); return 0;
  }
  return DefWindowProcW(h, m, w, l);
}

}  // namespace

// Without CS_DBLCLKS the window would not receive the double click that selects all the text.
void RegisterEditClass() { RegisterSystemClass(u"Edit", EditProc, 0, CS_DBLCLKS | CS_PARENTDC); }

}  // namespace qz::user
