// Scroll bars: the control (SBS_HORZ, SBS_VERT) and the bars of a window's
// WS_HSCROLL/WS_VSCROLL, their ranges, pages and positions. The control reports
// clicks and keys to its parent as WM_HSCROLL/WM_VSCROLL; the parent moves it.
#include <algorithm>
#include <map>
#include <mutex>

#include "Controls.h"

namespace qz::user {
namespace {

// Scroll state lives in two places: a ScrollBar control keeps its Bar in its window state, while
// the standard bars of other windows sit in a map under g_lock. Both are written by Apply and read
// by Fill, so the same limits hold for each. ScrollProc answers input by calling Report and leaves
// pos alone; pos moves once a setting message comes back. The exported functions turn SB_CTL
// requests into messages and serve other bar values from the map.
struct Bar {
  int min = 0, max = 100;
  // Zero means no page is set; LayoutOf then gives the thumb a fixed size instead of a
  // proportional one.
  UINT page = 0;
  int pos = 0;
  // Where a drag has got to. It runs ahead of pos, which stays put until the owner sets it.
  int trackPos = 0;
};

struct ScrollState : ControlState {
  Bar bar;
  bool tracking = false;
  int grab = 0;  // where on the thumb the mouse took it
};

std::mutex g_lock;
// Callers hold g_lock. The map is allocated once and never freed, so it outlives static
// destruction. Looking up a new key creates a default bar of 0..100.
std::map<std::pair<HWND, int>, Bar>& WindowBars() {
  static auto* m = new std::map<std::pair<HWND, int>, Bar>;
  return *m;
}

bool Vertical(HWND h) { return (StyleOf(h) & SBS_VERT) != 0; }

// The highest position lets the last page end at max: for 0..100 with page 10 it is 91. A page
// larger than the range would push that below min, so it is raised to min, as std::clamp needs
// ordered bounds.
int Clamp(const Bar& b, int pos) {
  int top = b.max - std::max<int>(int(b.page) - 1, 0);
  return std::clamp(pos, b.min, std::max(b.min, top));
}

void Apply(Bar& b, const SCROLLINFO& si) {
  // The range comes first because the page limit and the clamp below use it. An inverted range
  // shrinks to the single position nMin.
  if (si.fMask & SIF_RANGE) b.min = si.nMin, b.max = std::max(si.nMin, si.nMax);
  if (si.fMask & SIF_PAGE) b.page = std::min<UINT>(si.nPage, UINT(b.max - b.min + 1));
  if (si.fMask & SIF_POS) b.pos = si.nPos;
  // Done for every mask, since a new range or page alone can leave the old position outside the
  // limits.
  b.pos = Clamp(b, b.pos);
}

void Fill(const Bar& b, SCROLLINFO& si) {
  if (si.fMask & SIF_RANGE) si.nMin = b.min, si.nMax = b.max;
  if (si.fMask & SIF_PAGE) si.nPage = b.page;
  if (si.fMask & SIF_POS) si.nPos = b.pos;
  if (si.fMask & SIF_TRACKPOS) si.nTrackPos = b.trackPos;
}

// Lengths along the bar: arrows at both ends, the thumb in the track between.
struct Layout {
  int length, arrow, thumbStart, thumbLength;
};

Layout LayoutOf(HWND h, const Bar& b) {
  RECT r;
  GetClientRect(h, &r);
  bool v = Vertical(h);
  int length = v ? r.bottom : r.right;
  int across = v ? r.right : r.bottom;
  // Arrows are square until the bar gets short; then each takes a third. A bar 30 long and 16
  // across has arrows of 10 and a track of 10.
  int arrow = std::min(across, length / 3);
  int track = std::max(0, length - 2 * arrow);
  int range = b.max - b.min + 1;
  // For length 200, across 16, range 0..100 and page 10, the track is 168 and the thumb 168 * 10 /
  // 101 = 16. The product is 64-bit so that large pages don't overflow.
  int thumb = b.page ? int(int64_t(track) * int(b.page) / std::max(1, range)) : std::min(track, across);
  thumb = std::clamp(thumb, std::min(track, 6), track);
  // span is the distance from min to the highest position Clamp allows, 91 in the example above,
  // so position 91 puts the thumb flush against the far arrow.
  int span = range - std::max<int>(int(b.page), 1);
  int at = span > 0 ? int(int64_t(track - thumb) * (b.pos - b.min) / span) : 0;
  return Layout{length, arrow, arrow + at, thumb};
}

void Report(HWND h, WORD code, int pos = 0) {
  HWND parent = GetParent(h);
  if (parent)
    SendMessageW(parent, Vertical(h) ? WM_VSCROLL : WM_HSCROLL, MAKEWPARAM(code, WORD(pos)), (LPARAM)h);
}

void Paint(HWND h, ScrollState& s) {
  PaintScope p(h);
  HDC dc = p.dc();
  if (!dc) return;
  RECT r = p.client();
  bool v = Vertical(h);
  bool enabled = !(StyleOf(h) & WS_DISABLED);
  FillSolid(dc, r, GetSysColor(COLOR_SCROLLBAR));
  Layout lay = LayoutOf(h, s.bar);
  auto box = [&](int from, int length) {
    return v ? RECT{r.left, from, r.right, from + length} : RECT{from, r.top, from + length, r.bottom};
  };
  COLORREF ink = GetSysColor(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT);
  for (int end = 0; end < 2; ++end) {
    RECT a = box(end == 0 ? 0 : lay.length - lay.arrow, lay.arrow);
    FillSolid(dc, a, GetSysColor(COLOR_BTNFACE));
    FrameSolid(dc, a, GetSysColor(COLOR_BTNSHADOW));
    int cx = (a.left + a.right) / 2, cy = (a.top + a.bottom) / 2;
    // Four strokes with half-widths 0 to 3 form the arrowhead; the far end runs them in reverse so
    // it points the other way.
    for (int k = 0; k < 4; ++k) {
      int d = end == 0 ? k : 3 - k;
      if (v) DrawLine(dc, cx - d, cy - 2 + k, cx + d + 1, cy - 2 + k, ink);
      else DrawLine(dc, cx - 2 + k, cy - d, cx - 2 + k, cy + d + 1, ink);
    }
  }
  if (enabled && s.bar.max > s.bar.min) {
    RECT t = box(lay.thumbStart, lay.thumbLength);
    FillSolid(dc, t, GetSysColor(COLOR_BTNFACE));
    FrameSolid(dc, t, GetSysColor(COLOR_BTNSHADOW));
  }
}

LRESULT CALLBACK ScrollProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_NCCREATE) EnsureState<ScrollState>(h);
  auto s = StateOf<ScrollState>(h);
  if (!s) return DefWindowProcW(h, m, w, l);
  LRESULT fontResult;
  if (HandleFontMessage(h, m, w, l, &fontResult)) return fontResult;
  Bar& b = s->bar;
  switch (m) {
    case SBM_SETPOS: {
      int old = b.pos;
      b.pos = Clamp(b, int(w));
      if (l) InvalidateRect(h, nullptr, TRUE);
      return old;
    }
    case SBM_GETPOS: return b.pos;
    case SBM_SETRANGE:
    case SBM_SETRANGEREDRAW: {
      int old = b.pos;
      b.min = int(w);
      b.max = std::max(int(w), int(l));
      b.pos = Clamp(b, b.pos);
      InvalidateRect(h, nullptr, TRUE);
      return old;
    }
    case SBM_GETRANGE:
      if (w) *reinterpret_cast<int*>(w) = b.min;
      if (l) *reinterpret_cast<int*>(l) = b.max;
      return 0;
    case SBM_SETSCROLLINFO: {
      auto* si = reinterpret_cast<const SCROLLINFO*>(l);
      // Accepts the structure with or without its last member, nTrackPos.
      if (!si || si->cbSize < sizeof(SCROLLINFO) - sizeof(int)) return b.pos;
      Apply(b, *si);
      if (w) InvalidateRect(h, nullptr, TRUE);
      return b.pos;
    }
    case SBM_GETSCROLLINFO: {
      auto* si = reinterpret_cast<SCROLLINFO*>(l);
      if (!si || si->cbSize < sizeof(SCROLLINFO) - sizeof(int)) return FALSE;
      Fill(b, *si);
      return TRUE;
    }
    case SBM_ENABLE_ARROWS: return TRUE;
    case WM_GETDLGCODE: return DLGC_WANTARROWS;
    case WM_LBUTTONDOWN: {
      if ((StyleOf(h) & WS_TABSTOP) && GetFocus() != h) SetFocus(h);
      POINT pt = MousePoint(l);
      int at = Vertical(h) ? pt.y : pt.x;
      Layout lay = LayoutOf(h, b);
      // The tests run from the near end to the far end, each relying on the earlier ones having
      // failed. What remains is the thumb.
      if (at < lay.arrow) Report(h, SB_LINEUP);
      else if (at >= lay.length - lay.arrow) Report(h, SB_LINEDOWN);
      else if (at < lay.thumbStart) Report(h, SB_PAGEUP);
      else if (at >= lay.thumbStart + lay.thumbLength) Report(h, SB_PAGEDOWN);
      else {
        s->tracking = true;
        s->grab = at - lay.thumbStart;
        b.trackPos = b.pos;
        SetCapture(h);
        // A drag skips SB_ENDSCROLL here; the button release sends it.
        return 0;
      }
      Report(h, SB_ENDSCROLL);
      return 0;
    }
    case WM_MOUSEMOVE:
    case WM_LBUTTONUP: {
      if (!s->tracking) return 0;
      POINT pt = MousePoint(l);
      int at = Vertical(h) ? pt.y : pt.x;
      Layout lay = LayoutOf(h, b);
      int track = lay.length - 2 * lay.arrow - lay.thumbLength;
      int span = b.max - b.min + 1 - std::max<int>(int(b.page), 1);
      // The inverse of LayoutOf: in its example the thumb can travel 152, so a drag of 76 from min
      // gives 76 * 91 / 152 = 45. Without free travel the position is min, which also avoids
      // dividing by zero.
      int pos = track > 0 ? b.min + int(int64_t(at - s->grab - lay.arrow) * span / track) : b.min;
      b.trackPos = Clamp(b, pos);
      if (m == WM_MOUSEMOVE) {
        Report(h, SB_THUMBTRACK, b.trackPos);
        return 0;
      }
      // Cleared before the parent hears of the drop, so mouse moves during its handler report no
      // more tracking.
      s->tracking = false;
      ReleaseCapture();
      Report(h, SB_THUMBPOSITION, b.trackPos);
      Report(h, SB_ENDSCROLL);
      return 0;
    }
    case WM_KEYDOWN: {
      WORD code;
      switch (w) {
        case VK_LEFT: case VK_UP: code = SB_LINEUP; break;
        case VK_RIGHT: case VK_DOWN: code = SB_LINEDOWN; break;
        case VK_PRIOR: code = SB_PAGEUP; break;
        case VK_NEXT: code = SB_PAGEDOWN; break;
        case VK_HOME: code = SB_TOP; break;
        case VK_END: code = SB_BOTTOM; break;
        default: return 0;
      }
      Report(h, code);
      Report(h, SB_ENDSCROLL);
      return 0;
    }
    case WM_ENABLE: InvalidateRect(h, nullptr, TRUE); return 0;
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: Paint(h, *s); return 0;
  }
  return DefWindowProcW(h, m, w, l);
}

}  // namespace

void RegisterScrollBarClass() { RegisterSystemClass(u"ScrollBar", ScrollProc, 0, CS_DBLCLKS | CS_PARENTDC); }

}  // namespace qz::user

using namespace qz::user;

QZAPI int SetScrollInfo(HWND h, int bar, LPCSCROLLINFO si, BOOL redraw) {
  if (!IsWindow(h) || !si) return 0;
  // Sent before g_lock is taken, so a handler may call these functions again without deadlock.
  if (bar == SB_CTL) return int(SendMessageW(h, SBM_SETSCROLLINFO, redraw, (LPARAM)si));
  std::lock_guard<std::mutex> guard(g_lock);
  Bar& b = WindowBars()[{h, bar}];
  Apply(b, *si);
  return b.pos;
}

QZAPI BOOL GetScrollInfo(HWND h, int bar, LPSCROLLINFO si) {
  if (!IsWindow(h) || !si) return FALSE;
  if (bar == SB_CTL) return BOOL(SendMessageW(h, SBM_GETSCROLLINFO, 0, (LPARAM)si));
  std::lock_guard<std::mutex> guard(g_lock);
  Fill(WindowBars()[{h, bar}], *si);
  return TRUE;
}

QZAPI int SetScrollPos(HWND h, int bar, int pos, BOOL redraw) {
  SCROLLINFO old{sizeof old, SIF_POS};
  GetScrollInfo(h, bar, &old);
  SCROLLINFO si{sizeof si, SIF_POS, 0, 0, 0, pos, 0};
  SetScrollInfo(h, bar, &si, redraw);
  // Stays 0 if the old position could not be read, as the initializer zeroes it.
  return old.nPos;
}

QZAPI int GetScrollPos(HWND h, int bar) {
  SCROLLINFO si{sizeof si, SIF_POS};
  return GetScrollInfo(h, bar, &si) ? si.nPos : 0;
}

QZAPI BOOL SetScrollRange(HWND h, int bar, int lo, int hi, BOOL redraw) {
  SCROLLINFO si{sizeof si, SIF_RANGE, lo, hi, 0, 0, 0};
  if (!IsWindow(h)) return FALSE;
  SetScrollInfo(h, bar, &si, redraw);
  return TRUE;
}

QZAPI BOOL GetScrollRange(HWND h, int bar, LPINT lo, LPINT hi) {
  SCROLLINFO si{sizeof si, SIF_RANGE};
  if (!GetScrollInfo(h, bar, &si)) return FALSE;
  if (lo) *lo = si.nMin;
  if (hi) *hi = si.nMax;
  return TRUE;
}
