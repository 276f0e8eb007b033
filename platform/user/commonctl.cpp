// Common controls: trackbar, up-down, progress bar, tooltips and image lists.
#include <algorithm>
#include <cstring>

#include <qz/user.h>

#include "Controls.h"

namespace qz::user {

// ------------------------------------------------------------ image lists

struct ImageList : HandleObject {
  // Set once by ImageList_Create and shared by every image, so the pixel index y * cx + x is valid
  // for any entry in images.
  int cx = 16, cy = 16;
  UINT flags = 0;
  COLORREF key = CLR_INVALID;  // the colour that stays transparent
  COLORREF background = CLR_NONE;
  std::vector<std::vector<uint32_t>> images;  // 0x00RRGGBB, cx * cy each
};

// The ImageList_ functions that take a handle start here and treat null as a bad handle. The
// shared_ptr they hold keeps the list alive until the call ends.
std::shared_ptr<ImageList> ImageListOf(HIMAGELIST h) { return Lookup<ImageList>((HANDLE)h, HandleKind::Other); }

namespace {

// The pixels of a bitmap, read through a memory DC.
bool ReadBitmap(HBITMAP bm, int* width, int* height, std::vector<uint32_t>* out) {
  // The size comes from the bitmap itself, and a bitmap without a positive width and height is
  // refused before anything is allocated. On that path the outputs stay untouched.
  BITMAP info{};
  if (!bm || !GetObjectW(bm, sizeof info, &info) || info.bmWidth <= 0 || info.bmHeight <= 0) return false;
  *width = info.bmWidth;
  *height = info.bmHeight;
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = info.bmWidth;
  // The negative height asks for rows from the top down, so index y * width + x counts from the
  // top left. A positive height would deliver the picture upside down.
  bi.bmiHeader.biHeight = -info.bmHeight;
  bi.bmiHeader.biPlanes = 1;
  // At 32 bits a pixel, rows need no padding, so a buffer of exactly width * height words fits.
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  // The buffer must have its full size before GetDIBits writes into it through the raw pointer.
  out->assign(size_t(info.bmWidth) * size_t(info.bmHeight), 0);
  // GetDIBits returns the number of rows it copied, and 0 means failure.
  return GetDIBits(nullptr, bm, 0, UINT(info.bmHeight), out->data(), &bi, DIB_RGB_COLORS) > 0;
}

// Cuts a bitmap into images of the list's width, from left to right, and returns the index of the
// first one added, or -1.
int AddStrip(ImageList& il, HBITMAP bm) {
  int w = 0, h = 0;
  std::vector<uint32_t> px;
  if (!ReadBitmap(bm, &w, &h, &px)) return -1;
  int first = int(il.images.size());
  // Only whole images are taken. With cx = 16 and a bitmap 40 pixels wide, images start at 0 and
  // 16, and the last 8 columns are dropped.
  for (int x0 = 0; x0 + il.cx <= w; x0 += il.cx) {
    // Starts out white, so a bitmap lower than cy leaves white rows at the bottom. A taller one is
    // cut off at cy. The mask in the copy below clears the top byte, which keeps the stored form
    // 0x00RRGGBB.
    std::vector<uint32_t> img(size_t(il.cx) * size_t(il.cy), 0xFFFFFF);
    for (int y = 0; y < std::min(h, il.cy); ++y)
      for (int x = 0; x < il.cx; ++x) img[size_t(y) * size_t(il.cx) + size_t(x)] = px[size_t(y) * size_t(w) + size_t(x0 + x)] & 0xFFFFFF;
    il.images.push_back(std::move(img));
  }
  // A bitmap narrower than one image adds nothing and so counts as a failure, just like one that
  // can't be read.
  return int(il.images.size()) > first ? first : -1;
}

}  // namespace
}  // namespace qz::user

using namespace qz;
using namespace qz::user;

// The two unnamed counts are ignored, because the vector grows as images are added. Sizes outside
// 1 to 1024 give a null handle, which also bounds the memory a single image can take.
QZAPI HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int, int) {
  if (cx <= 0 || cy <= 0 || cx > 1024 || cy > 1024) return nullptr;
  auto il = std::make_shared<ImageList>();
  il->cx = cx;
  il->cy = cy;
  il->flags = flags;
  return (HIMAGELIST)AllocHandle(HandleKind::Other, il);
}

QZAPI BOOL ImageList_Destroy(HIMAGELIST h) {
  // The lookup comes first so that FreeHandle is reached only with a handle that resolves to an
  // image list.
  if (!ImageListOf(h)) return FALSE;
  return FreeHandle((HANDLE)h, HandleKind::Other);
}

QZAPI int ImageList_GetImageCount(HIMAGELIST h) {
  auto il = ImageListOf(h);
  return il ? int(il->images.size()) : 0;
}

QZAPI int ImageList_Add(HIMAGELIST h, HBITMAP image, HBITMAP) {
  auto il = ImageListOf(h);
  return il ? AddStrip(*il, image) : -1;
}

QZAPI int ImageList_AddMasked(HIMAGELIST h, HBITMAP image, COLORREF key) {
  auto il = ImageListOf(h);
  if (!il) return -1;
  // The key belongs to the whole list, not to the images being added: it also replaces the key
  // that earlier images are drawn with, and it stays set even when the bitmap can't be added.
  il->key = key;
  return AddStrip(*il, image);
}

// Renders the icon into a temporary bitmap of the list's size and stores the pixels. An index
// outside the list, such as -1, appends; a valid one replaces that image. The index used is
// returned, or -1 on failure.
QZAPI int ImageList_ReplaceIcon(HIMAGELIST h, int i, HICON icon) {
  auto il = ImageListOf(h);
  if (!il || !icon) return -1;
  HBITMAP bm = CreateBitmap(il->cx, il->cy, 1, 32, nullptr);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, bm);
  RECT all{0, 0, il->cx, il->cy};
  // The icon may leave pixels undrawn and the new bitmap has no defined contents, so it is painted
  // white first, the same filler AddStrip uses.
  HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
  FillRect(dc, &all, white);
  DeleteObject(white);
  DrawIcon(dc, 0, 0, icon);
  // The bitmap has to leave the DC before it is read back, since GetDIBits requires one that isn't
  // selected, and DeleteObject can't free a selected one either.
  SelectObject(dc, old);
  DeleteDC(dc);
  int w = 0, hgt = 0;
  std::vector<uint32_t> px;
  // The bitmap was created at cx by cy, so its pixels already have the length the list expects and
  // need no cutting.
  bool ok = ReadBitmap(bm, &w, &hgt, &px);
  DeleteObject(bm);
  if (!ok) return -1;
  if (i < 0 || i >= int(il->images.size())) {
    il->images.push_back(std::move(px));
    return int(il->images.size()) - 1;
  }
  il->images[size_t(i)] = std::move(px);
  return i;
}

// Index -1 empties the list. Any other removal moves the later images down by one, so indexes a
// caller has kept above i no longer match.
QZAPI BOOL ImageList_Remove(HIMAGELIST h, int i) {
  auto il = ImageListOf(h);
  if (!il) return FALSE;
  if (i == -1) {
    il->images.clear();
    return TRUE;
  }
  if (i < 0 || i >= int(il->images.size())) return FALSE;
  il->images.erase(il->images.begin() + i);
  return TRUE;
}

// Copies the stored pixels into a temporary bitmap, selects that into a memory DC and blits it to
// the target at its natural size.
QZAPI BOOL ImageList_Draw(HIMAGELIST h, int i, HDC dc, int x, int y, UINT style) {
  auto il = ImageListOf(h);
  if (!il || !dc || i < 0 || i >= int(il->images.size())) return FALSE;
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = il->cx;
  // Top-down again, to match the row order ReadBitmap stored.
  bi.bmiHeader.biHeight = -il->cy;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  HBITMAP bm = CreateBitmap(il->cx, il->cy, 1, 32, nullptr);
  SetDIBits(nullptr, bm, 0, UINT(il->cy), il->images[size_t(i)].data(), &bi, DIB_RGB_COLORS);
  HDC mem = CreateCompatibleDC(dc);
  HGDIOBJ old = SelectObject(mem, bm);
  // Transparency needs both a list created with ILC_MASK and a real key colour. Without either,
  // the image is copied as a solid rectangle. With both, TransparentBlt leaves out the pixels
  // equal to the key.
  bool masked = (il->flags & ILC_MASK) && il->key != CLR_INVALID && il->key != CLR_NONE;
  if (masked && (style & ILD_MASK) == 0)
    TransparentBlt(dc, x, y, il->cx, il->cy, mem, 0, 0, il->cx, il->cy, il->key);
  else
    BitBlt(dc, x, y, il->cx, il->cy, mem, 0, 0, SRCCOPY);
  // Order matters: the bitmap must be out of the DC before it can be deleted, so the DC's original
  // one goes back first.
  SelectObject(mem, old);
  DeleteDC(mem);
  DeleteObject(bm);
  return TRUE;
}

// Either pointer may be null when the caller wants just the other dimension.
QZAPI BOOL ImageList_GetIconSize(HIMAGELIST h, int* cx, int* cy) {
  auto il = ImageListOf(h);
  if (!il) return FALSE;
  if (cx) *cx = il->cx;
  if (cy) *cy = il->cy;
  return TRUE;
}

QZAPI COLORREF ImageList_SetBkColor(HIMAGELIST h, COLORREF c) {
  auto il = ImageListOf(h);
  // A bad handle gives the same answer as a list whose background was never set, so callers can't
  // tell the two apart by this result.
  if (!il) return CLR_NONE;
  COLORREF old = il->background;
  il->background = c;
  return old;
}

namespace qz::user {
namespace {

// ------------------------------------------------------------ trackbar

struct TrackState : ControlState {
  // The handlers keep min <= max and pos between them. std::clamp relies on the first, so code
  // that changes one end must also keep the order and clamp pos again.
  int min = 0, max = 100, pos = 0;
  int page = 20, line = 1, ticFreq = 1;
  std::vector<int> tics;
  bool focused = false, dragging = false;
};

bool TrackVertical(HWND h) { return (StyleOf(h) & TBS_VERT) != 0; }

// Both rectangles are in client coordinates and are recomputed from the state whenever they are
// needed, so painting, hit testing and the TBM_ queries agree.
struct TrackLayout {
  RECT channel, thumb;
};

// Maps pos to pixels along the long axis. In a horizontal bar 214 wide, the channel runs from 7 to
// 207; with range 0 to 100 and pos 25 the thumb's centre is 7 + 200 * 25 / 100 = 57 and the thumb
// spans 52 to 63.
TrackLayout TrackLayoutOf(HWND h, const TrackState& s) {
  RECT r;
  GetClientRect(h, &r);
  bool v = TrackVertical(h);
  // The thumb is 11 pixels along the axis and at most 21 across it, less when the window is
  // thinner.
  const int thumbThin = 11, thumbLong = std::min<int>(v ? r.right : r.bottom, 21);
  int length = v ? r.bottom : r.right;
  // Half a thumb plus a 2-pixel margin is kept free at each end, so the thumb stays inside the
  // window at min and max.
  int from = thumbThin / 2 + 2, to = length - thumbThin / 2 - 2;
  // An empty range would divide by zero; with a span of 1 the thumb simply sits at the start.
  int span = std::max(1, s.max - s.min);
  // The product is taken in 64 bits because pixels times a full 32-bit range would overflow an
  // int.
  int at = from + int(int64_t(to - from) * (s.pos - s.min) / span);
  TrackLayout lay;
  if (v) {
    int mid = thumbLong / 2 + 2;
    lay.channel = RECT{mid - 2, from, mid + 2, to};
    lay.thumb = RECT{2, at - thumbThin / 2, 2 + thumbLong, at + thumbThin / 2 + 1};
  } else {
    int mid = thumbLong / 2 + 2;
    lay.channel = RECT{from, mid - 2, to, mid + 2};
    lay.thumb = RECT{at - thumbThin / 2, 2, at + thumbThin / 2 + 1, 2 + thumbLong};
  }
  return lay;
}

// The inverse of TrackLayoutOf, used while dragging. It reads only the channel, which doesn't
// depend on pos, so the thumb's present place has no influence.
int TrackPosAt(HWND h, const TrackState& s, POINT p) {
  TrackLayout lay = TrackLayoutOf(h, s);
  bool v = TrackVertical(h);
  int from = v ? lay.channel.top : lay.channel.left, to = v ? lay.channel.bottom : lay.channel.right;
  int at = v ? p.y : p.x;
  // A window too short to have a channel would divide by zero or by a negative length below.
  if (to <= from) return s.min;
  // Adding half the channel length rounds to the nearest position. With a channel from 7 to 207
  // and range 0 to 100, x = 57 gives 5100 / 200 = 25 and x = 58 gives 5200 / 200 = 26. The clamp
  // covers a pointer dragged past either end.
  int pos = s.min + int((int64_t(at - from) * (s.max - s.min) + (to - from) / 2) / (to - from));
  return std::clamp(pos, s.min, s.max);
}

void TrackNotify(HWND h, WORD code, int pos = 0) {
  HWND parent = GetParent(h);
  if (!parent) return;
  // Only the two thumb codes carry the position, and only its low 16 bits. For the other codes, or
  // a wider range, the parent has to ask with TBM_GETPOS.
  WPARAM w = (code == TB_THUMBTRACK || code == TB_THUMBPOSITION) ? MAKEWPARAM(code, WORD(pos)) : code;
  SendMessageW(parent, TrackVertical(h) ? WM_VSCROLL : WM_HSCROLL, w, (LPARAM)h);
}

// The common path for keys and channel clicks. The position is stored before the parent is told,
// so a TBM_GETPOS sent from its handler sees the new value. The parent is notified even when
// clamping left pos unchanged.
void TrackMove(HWND h, TrackState& s, int pos, WORD code) {
  s.pos = std::clamp(pos, s.min, s.max);
  InvalidateRect(h, nullptr, TRUE);
  TrackNotify(h, code, s.pos);
  TrackNotify(h, TB_ENDTRACK);
}

void PaintTrack(HWND h, TrackState& s) {
  PaintScope p(h);
  HDC dc = p.dc();
  if (!dc) return;
  RECT r = p.client();
  bool enabled = !(StyleOf(h) & WS_DISABLED);
  FillRect(dc, &r, ParentColors(h, dc, WM_CTLCOLORSTATIC));
  TrackLayout lay = TrackLayoutOf(h, s);
  FillSolid(dc, lay.channel, GetSysColor(COLOR_WINDOW));
  FrameSolid(dc, lay.channel, GetSysColor(COLOR_BTNSHADOW));
  DWORD style = StyleOf(h);
  if ((style & TBS_AUTOTICKS) && !(style & TBS_NOTICKS) && s.ticFreq > 0 && s.max > s.min) {
    bool v = TrackVertical(h);
    for (int t = s.min; t <= s.max; t += s.ticFreq) {
      // A copy of the state with pos moved to the tick gives the thumb's centre for that value, so
      // ticks line up with where the thumb will stand.
      TrackState probe = s;
      probe.pos = t;
      RECT th = TrackLayoutOf(h, probe).thumb;
      int c = v ? (th.top + th.bottom) / 2 : (th.left + th.right) / 2;
      if (v) DrawLine(dc, th.right + 2, c, th.right + 5, c, GetSysColor(COLOR_BTNSHADOW));
      else DrawLine(dc, c, th.bottom + 2, c, th.bottom + 5, GetSysColor(COLOR_BTNSHADOW));
      if ((s.max - s.min) / s.ticFreq > 200) break;
    }
  }
  FillSolid(dc, lay.thumb, GetSysColor(enabled ? (s.dragging ? COLOR_3DLIGHT : COLOR_BTNFACE) : COLOR_BTNFACE));
  FrameSolid(dc, lay.thumb, GetSysColor(enabled ? COLOR_3DDKSHADOW : COLOR_BTNSHADOW));
  if (s.focused) {
    RECT f = r;
    DrawFocusRect(dc, &f);
  }
}

LRESULT CALLBACK TrackProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  // The state is created with the window's first non-client message. Messages that find no state
  // go to DefWindowProcW.
  if (m == WM_NCCREATE) EnsureState<TrackState>(h);
  auto s = StateOf<TrackState>(h);
  if (!s) return DefWindowProcW(h, m, w, l);
  LRESULT fontResult;
  if (HandleFontMessage(h, m, w, l, &fontResult)) return fontResult;
  auto redraw = [&](bool yes) {
    if (yes) InvalidateRect(h, nullptr, TRUE);
  };
  switch (m) {
    case TBM_GETPOS: return s->pos;
    case TBM_GETRANGEMIN: return s->min;
    case TBM_GETRANGEMAX: return s->max;
    case TBM_SETPOS:
      s->pos = std::clamp(int(l), s->min, s->max);
      redraw(w);
      return 0;
    case TBM_SETRANGE:
      // Both ends are signed 16-bit values packed into lParam, so the word 0xFFF6 is -10. A
      // maximum below the minimum is raised to it, which gives an empty range instead of a
      // reversed one.
      s->min = SHORT(LOWORD(l));
      s->max = std::max<int>(s->min, SHORT(HIWORD(l)));
      s->pos = std::clamp(s->pos, s->min, s->max);
      redraw(w);
      return 0;
    case TBM_SETRANGEMIN:
      // A new minimum above the present maximum stops at the maximum. To move the range wholly
      // upwards, the maximum must be set first; TBM_SETRANGEMAX mirrors this.
      s->min = std::min(int(l), s->max);
      s->pos = std::clamp(s->pos, s->min, s->max);
      redraw(w);
      return 0;
    case TBM_SETRANGEMAX:
      s->max = std::max(int(l), s->min);
      s->pos = std::clamp(s->pos, s->min, s->max);
      redraw(w);
      return 0;
    // At least 1, because the tick loop in PaintTrack advances by this amount.
    case TBM_SETTICFREQ: s->ticFreq = std::max(1, int(w)); redraw(true); return 0;
    case TBM_SETPAGESIZE: {
      int old = s->page;
      s->page = int(l);
      return old;
    }
    case TBM_GETPAGESIZE: return s->page;
    case TBM_SETLINESIZE: {
      int old = s->line;
      s->line = int(l);
      return old;
    }
    case TBM_GETLINESIZE: return s->line;
    case TBM_SETTIC:
      if (int(l) < s->min || int(l) > s->max) return FALSE;
      s->tics.push_back(int(l));
      return TRUE;
    case TBM_CLEARTICS: s->tics.clear(); redraw(w); return 0;
    // The two ends count as ticks although they are not in tics; TBM_GETTIC indexes just the
    // stored ones.
    case TBM_GETNUMTICS: return LRESULT(s->tics.size() + 2);
    case TBM_GETTIC: return int(w) >= 0 && size_t(w) < s->tics.size() ? s->tics[w] : -1;
    case TBM_GETTHUMBRECT:
      if (l) *reinterpret_cast<RECT*>(l) = TrackLayoutOf(h, *s).thumb;
      return 0;
    case TBM_GETCHANNELRECT:
      if (l) *reinterpret_cast<RECT*>(l) = TrackLayoutOf(h, *s).channel;
      return 0;
    // Without this, a dialog would use the arrow keys to move between controls and WM_KEYDOWN
    // would not see them.
    case WM_GETDLGCODE: return DLGC_WANTARROWS;
    case WM_KEYDOWN: {
      switch (w) {
        case VK_LEFT: case VK_UP: TrackMove(h, *s, s->pos - s->line, TB_LINEUP); break;
        case VK_RIGHT: case VK_DOWN: TrackMove(h, *s, s->pos + s->line, TB_LINEDOWN); break;
        case VK_PRIOR: TrackMove(h, *s, s->pos - s->page, TB_PAGEUP); break;
        case VK_NEXT: TrackMove(h, *s, s->pos + s->page, TB_PAGEDOWN); break;
        case VK_HOME: TrackMove(h, *s, s->min, TB_TOP); break;
        case VK_END: TrackMove(h, *s, s->max, TB_BOTTOM); break;
      }
      return 0;
    }
    case WM_LBUTTONDOWN: {
      if (GetFocus() != h) SetFocus(h);
      POINT pt = MousePoint(l);
      TrackLayout lay = TrackLayoutOf(h, *s);
      // On the thumb a press starts a drag, with the mouse captured so that moves outside the
      // window still arrive. Anywhere else it moves one page towards the pointer.
      if (PtInRect(&lay.thumb, pt)) {
        s->dragging = true;
        SetCapture(h);
        InvalidateRect(h, nullptr, TRUE);
        return 0;
      }
      bool before = TrackVertical(h) ? pt.y < lay.thumb.top : pt.x < lay.thumb.left;
      if (before) TrackMove(h, *s, s->pos - s->page, TB_PAGEUP);
      else TrackMove(h, *s, s->pos + s->page, TB_PAGEDOWN);
      return 0;
    }
    case WM_MOUSEMOVE:
      if (s->dragging) {
        s->pos = TrackPosAt(h, *s, MousePoint(l));
        InvalidateRect(h, nullptr, TRUE);
        TrackNotify(h, TB_THUMBTRACK, s->pos);
      }
      return 0;
    case WM_LBUTTONUP:
      if (s->dragging) {
        s->dragging = false;
        // The release point decides the final position, even if no move message came just before.
        // The parent gets TB_THUMBPOSITION with that value and then TB_ENDTRACK.
        s->pos = TrackPosAt(h, *s, MousePoint(l));
        ReleaseCapture();
        InvalidateRect(h, nullptr, TRUE);
        TrackNotify(h, TB_THUMBPOSITION, s->pos);
        TrackNotify(h, TB_ENDTRACK);
      }
      return 0;
    case WM_SETFOCUS: s->focused = true; InvalidateRect(h, nullptr, TRUE); return 0;
    case WM_KILLFOCUS: s->focused = false; InvalidateRect(h, nullptr, TRUE); return 0;
    case WM_ENABLE: InvalidateRect(h, nullptr, TRUE); return 0;
    // PaintTrack fills the whole client area itself, so erasing first would only add flicker.
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: PaintTrack(h, *s); return 0;
  }
  return DefWindowProcW(h, m, w, l);
}

// ------------------------------------------------------------ up-down

struct UpDownState : ControlState {
  int lower = 100, upper = 0, pos = 0;  // the default range runs backwards, as on Windows
  HWND buddy = nullptr;
  // Holds one entry, a step of 1, until UDM_SETACCEL replaces it. Spin takes its step from the
  // first entry.
  std::vector<UDACCEL> accels{{0, 1}};
  int base = 10;
  int pressed = 0;  // 1 up, -1 down
};

// Two window properties on the buddy: its window procedure from before it was subclassed, and the
// up-down that receives its arrow keys.
const char16_t kBuddyProp[] = u"QzUpDownBuddyProc";
const char16_t kBuddyOwner[] = u"QzUpDownOwner";

// Writes pos into the buddy, but only under UDS_SETBUDDYINT. Base 16 gives at least four digits,
// so 31 becomes 0x001F; base 10 groups thousands unless UDS_NOTHOUSANDS is set.
void SetBuddyText(HWND h, UpDownState& s) {
  if (!s.buddy || !(StyleOf(h) & UDS_SETBUDDYINT)) return;
  std::string text;
  if (s.base == 16) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%04X", unsigned(s.pos));
    text = b;
  } else {
    text = std::to_string(s.pos);
    if (!(StyleOf(h) & UDS_NOTHOUSANDS) && std::abs(s.pos) >= 1000) {
      std::string digits = std::to_string(std::abs(s.pos)), grouped;
      for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in wherever a multiple of three digits remains. For 1234567 that is at i =
        // 1 and i = 4, giving 1,234,567. The test on i prevents a leading comma in numbers such as
        // 123456.
        if (i && (digits.size() - i) % 3 == 0) grouped += ',';
        grouped += digits[i];
      }
      text = (s.pos < 0 ? "-" : "") + grouped;
    }
  }
  std::u16string w = Widen(text);
  SetWindowTextW(s.buddy, w.c_str());
}

// Reads the buddy's number back; FALSE when it is not one.
bool ReadBuddy(HWND h, UpDownState& s) {
  // With no buddy to read, or one whose text isn't managed here, pos itself is the truth and the
  // read counts as a success.
  if (!s.buddy || !(StyleOf(h) & UDS_SETBUDDYINT)) return true;
  std::u16string t = TextOf(s.buddy);
  std::string digits;
  for (char16_t c : t)
    if (c != u',' && c != u' ') digits += char(c);
  if (digits.empty()) return false;
  char* end = nullptr;
  long v = std::strtol(digits.c_str(), &end, s.base == 16 ? 16 : 10);
  // Anything left after the number, as in 12x, makes the whole text invalid. On each failure pos
  // keeps its last good value.
  if (!end || *end) return false;
  // The range may run backwards, so the ends are sorted before comparing.
  int lo = std::min(s.lower, s.upper), hi = std::max(s.lower, s.upper);
  if (v < lo || v > hi) return false;
  s.pos = int(v);
  return true;
}

// One step, from a click or an arrow key. The order is: take over what the user typed, ask the
// parent, apply the limits, store, update the buddy, then send the scroll messages.
void Spin(HWND h, UpDownState& s, int direction) {
  ReadBuddy(h, s);
  int step = int(s.accels.empty() ? 1 : s.accels.front().nInc);
  // Up always heads for upper. With the default range, lower 100 and upper 0, one step up from 50
  // gives 49.
  int delta = direction * (s.upper >= s.lower ? step : -step);
  NMUPDOWN nm{};
  nm.iPos = s.pos;
  nm.iDelta = delta;
  if (NotifyParent(h, &nm.hdr, UDN_DELTAPOS)) return;  // the parent refused
  int lo = std::min(s.lower, s.upper), hi = std::max(s.lower, s.upper);
  // iDelta is read back from the structure, so the parent can change the size or direction of the
  // step in its UDN_DELTAPOS handler.
  int next = s.pos + nm.iDelta;
  // With range 0 to 10 and pos 10, a step up gives 11, which becomes 0 under UDS_WRAP and 10
  // otherwise. In the second case nothing has changed, so neither the buddy nor the parent hears
  // of it.
  if (next > hi) next = (StyleOf(h) & UDS_WRAP) ? lo : hi;
  if (next < lo) next = (StyleOf(h) & UDS_WRAP) ? hi : lo;
  if (next == s.pos) return;
  s.pos = next;
  SetBuddyText(h, s);
  HWND parent = GetParent(h);
  UINT msg = (StyleOf(h) & UDS_HORZ) ? WM_HSCROLL : WM_VSCROLL;
  if (parent) {
    SendMessageW(parent, msg, MAKEWPARAM(SB_THUMBPOSITION, WORD(s.pos)), (LPARAM)h);
    SendMessageW(parent, msg, MAKEWPARAM(SB_ENDSCROLL, WORD(s.pos)), (LPARAM)h);
  }
}

// Replaces the buddy's window procedure under UDS_ARROWKEYS. Up and down go to Spin and are
// swallowed; everything else reaches the earlier procedure.
LRESULT CALLBACK BuddyProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  WNDPROC old = (WNDPROC)GetPropW(h, kBuddyProp);
  HWND updown = (HWND)GetPropW(h, kBuddyOwner);
  if (updown && IsWindow(updown) && m == WM_KEYDOWN && (w == VK_UP || w == VK_DOWN)) {
    if (auto s = StateOf<UpDownState>(updown)) Spin(updown, *s, w == VK_UP ? 1 : -1);
    return 0;
  }
  LRESULT r = CallWindowProcW(old, h, m, w, l);
  // Added to the buddy's own answer, so that a dialog lets the arrow keys through to it.
  if (m == WM_GETDLGCODE) r |= DLGC_WANTARROWS;
  // The properties go after the earlier procedure has handled its last message; old was read at
  // the top, so this call doesn't depend on them.
  if (m == WM_NCDESTROY) {
    RemovePropW(h, kBuddyProp);
    RemovePropW(h, kBuddyOwner);
  }
  return r;
}

void AttachBuddy(HWND h, UpDownState& s, HWND buddy) {
  // The former buddy stays subclassed but loses its owner, so its arrow keys go to its own
  // procedure again. If another up-down has taken it over since, that link is left alone.
  if (s.buddy && IsWindow(s.buddy) && GetPropW(s.buddy, kBuddyOwner) == (HANDLE)h) SetPropW(s.buddy, kBuddyOwner, nullptr);
  s.buddy = buddy;
  if (!buddy) return;
  DWORD style = StyleOf(h);
  if (style & UDS_ARROWKEYS) {
    // A buddy must be subclassed only once. A second time, BuddyProc would be saved as the earlier
    // procedure and would call itself without end.
    if (!GetPropW(buddy, kBuddyProp))
      SetPropW(buddy, kBuddyProp, (HANDLE)SetWindowLongPtrW(buddy, GWLP_WNDPROC, (LONG_PTR)BuddyProc));
    SetPropW(buddy, kBuddyOwner, (HANDLE)h);
  }
  if (style & (UDS_ALIGNLEFT | UDS_ALIGNRIGHT)) {
    // The arrows sit against the buddy, which gives up their width.
    RECT b, me;
    GetWindowRect(buddy, &b);
    GetWindowRect(h, &me);
    HWND parent = GetParent(h);
    // GetWindowRect gives screen coordinates, while MoveWindow on a child window expects those of
    // the parent's client area.
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&b), 2);
    int width = me.right - me.left;
    if (width <= 0) width = 16;
    if (style & UDS_ALIGNRIGHT) {
      // The two windows overlap by 2 pixels. A buddy from 100 to 200 with arrows 16 wide shrinks
      // to 100 to 186, and the arrows take 184 to 200.
      MoveWindow(buddy, b.left, b.top, (b.right - b.left) - width + 2, b.bottom - b.top, FALSE);
      MoveWindow(h, b.right - width, b.top, width, b.bottom - b.top, FALSE);
    } else {
      MoveWindow(buddy, b.left + width - 2, b.top, (b.right - b.left) - width + 2, b.bottom - b.top, FALSE);
      MoveWindow(h, b.left, b.top, width, b.bottom - b.top, FALSE);
    }
  }
  SetBuddyText(h, s);
}

void PaintUpDown(HWND h, UpDownState& s) {
  PaintScope p(h);
  HDC dc = p.dc();
  if (!dc) return;
  RECT r = p.client();
  bool horz = (StyleOf(h) & UDS_HORZ) != 0;
  bool enabled = !(StyleOf(h) & WS_DISABLED);
  RECT a = r, b = r;
  if (horz) a.right = b.left = (r.left + r.right) / 2;
  else a.bottom = b.top = (r.top + r.bottom) / 2;
  COLORREF ink = GetSysColor(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT);
  for (int k = 0; k < 2; ++k) {
    RECT part = k == 0 ? a : b;
    bool down = (k == 0 && s.pressed == 1) || (k == 1 && s.pressed == -1);
    FillSolid(dc, part, GetSysColor(down ? COLOR_3DLIGHT : COLOR_BTNFACE));
    FrameSolid(dc, part, GetSysColor(COLOR_BTNSHADOW));
    int cx = (part.left + part.right) / 2, cy = (part.top + part.bottom) / 2;
    for (int i = 0; i < 3; ++i) {
      // Three strokes of 1, 3 and 5 pixels make each arrow. The first half widens as i grows, so
      // it points up or left; the second narrows and points down or right.
      int d = (k == 0) ? i : 2 - i;
      if (horz) DrawLine(dc, cx - 1 + i, cy - d, cx - 1 + i, cy + d + 1, ink);
      else DrawLine(dc, cx - d, cy - 1 + i, cx + d + 1, cy - 1 + i, ink);
    }
  }
}

LRESULT CALLBACK UpDownProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_NCCREATE) EnsureState<UpDownState>(h);
  auto s = StateOf<UpDownState>(h);
  if (!s) return DefWindowProcW(h, m, w, l);
  LRESULT fontResult;
  if (HandleFontMessage(h, m, w, l, &fontResult)) return fontResult;
  switch (m) {
    case WM_CREATE:
      // The automatic buddy is the window just before this one in the Z order, so it must already
      // exist when the up-down is created.
      if (StyleOf(h) & UDS_AUTOBUDDY) AttachBuddy(h, *s, GetWindow(h, GW_HWNDPREV));
      return 0;
    case UDM_SETRANGE:
      // The low word is the upper limit and the high word the lower one, both signed. Setting a
      // range leaves pos alone; the next UDM_SETPOS or step brings it inside.
      s->upper = SHORT(LOWORD(l));
      s->lower = SHORT(HIWORD(l));
      return 0;
    case UDM_GETRANGE: return MAKELONG(WORD(s->upper), WORD(s->lower));
    case UDM_SETRANGE32:
      s->lower = int(w);
      s->upper = int(l);
      return 0;
    case UDM_GETRANGE32:
      if (w) *reinterpret_cast<int*>(w) = s->lower;
      if (l) *reinterpret_cast<int*>(l) = s->upper;
      return 0;
    case UDM_SETPOS:
    case UDM_SETPOS32: {
      int old = s->pos;
      int lo = std::min(s->lower, s->upper), hi = std::max(s->lower, s->upper);
      // UDM_SETPOS uses just the signed low word, while UDM_SETPOS32 takes the full value. Either
      // way the buddy is updated but the parent isn't notified.
      s->pos = std::clamp(m == UDM_SETPOS ? int(SHORT(LOWORD(l))) : int(l), lo, hi);
      SetBuddyText(h, *s);
      return old;
    }
    case UDM_GETPOS: {
      bool ok = ReadBuddy(h, *s);
      // The high word is 1 when the buddy's text isn't a number in range; the low word is then the
      // last valid position.
      return MAKELONG(WORD(s->pos), ok ? 0 : 1);
    }
    case UDM_GETPOS32: {
      bool ok = ReadBuddy(h, *s);
      if (l) *reinterpret_cast<BOOL*>(l) = ok ? FALSE : TRUE;
      return s->pos;
    }
    case UDM_SETBUDDY: {
      HWND old = s->buddy;
      AttachBuddy(h, *s, (HWND)w);
      return (LRESULT)old;
    }
    case UDM_GETBUDDY: return (LRESULT)s->buddy;
    case UDM_SETACCEL: {
      auto* a = reinterpret_cast<const UDACCEL*>(l);
      // The count must be from 1 to 64, so a successful call never leaves the table empty.
      if (!a || w == 0 || w > 64) return FALSE;
      s->accels.assign(a, a + w);
      return TRUE;
    }
    case UDM_GETACCEL: {
      auto* a = reinterpret_cast<UDACCEL*>(l);
      // Copies no more than the caller has room for, but returns the full count so the caller can
      // tell whether it received everything.
      for (size_t i = 0; a && i < std::min<size_t>(w, s->accels.size()); ++i) a[i] = s->accels[i];
      return LRESULT(s->accels.size());
    }
    case UDM_SETBASE: {
      // Other bases are refused with 0, which can't be mistaken for a previous base. The buddy
      // keeps its old notation until its text is next written.
      if (w != 10 && w != 16) return 0;
      int old = s->base;
      s->base = int(w);
      return old;
    }
    case UDM_GETBASE: return s->base;
    case WM_GETDLGCODE: return DLGC_WANTARROWS;
    case WM_LBUTTONDOWN: {
      RECT r;
      GetClientRect(h, &r);
      POINT pt = MousePoint(l);
      bool horz = (StyleOf(h) & UDS_HORZ) != 0;
      // Up is the upper half of a vertical control and the right half of a horizontal one.
      int dir = horz ? (pt.x >= (r.left + r.right) / 2 ? 1 : -1) : (pt.y < (r.top + r.bottom) / 2 ? 1 : -1);
      s->pressed = dir;
      InvalidateRect(h, nullptr, TRUE);
      Spin(h, *s, dir);
      return 0;
    }
    case WM_LBUTTONUP:
      s->pressed = 0;
      InvalidateRect(h, nullptr, TRUE);
      return 0;
    case WM_KEYDOWN:
      if (w == VK_UP || w == VK_RIGHT) Spin(h, *s, 1);
      if (w == VK_DOWN || w == VK_LEFT) Spin(h, *s, -1);
      return 0;
    case WM_ENABLE: InvalidateRect(h, nullptr, TRUE); return 0;
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: PaintUpDown(h, *s); return 0;
  }
  return DefWindowProcW(h, m, w, l);
}

// ------------------------------------------------------------ progress bar

struct ProgressState : ControlState {
  int low = 0, high = 100, pos = 0, step = 10;
  COLORREF bar = CLR_DEFAULT;
};

LRESULT CALLBACK ProgressProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_NCCREATE) EnsureState<ProgressState>(h);
  auto s = StateOf<ProgressState>(h);
  if (!s) return DefWindowProcW(h, m, w, l);
  LRESULT fontResult;
  if (HandleFontMessage(h, m, w, l, &fontResult)) return fontResult;
  // Each change of position goes through here: it clamps, repaints and returns the old position.
  // The upper bound is at least low, because std::clamp needs ordered limits even when the caller
  // set a reversed range.
  auto set = [&](int pos) {
    int old = s->pos;
    s->pos = std::clamp(pos, s->low, std::max(s->low, s->high));
    InvalidateRect(h, nullptr, TRUE);
    return old;
  };
  switch (m) {
    case PBM_SETRANGE:
    case PBM_SETRANGE32: {
      // The old range is packed before the new one is stored. PBM_SETRANGE reads its ends as
      // unsigned words, PBM_SETRANGE32 as full integers, and the position is then clamped again.
      LRESULT old = MAKELONG(WORD(s->low), WORD(s->high));
      if (m == PBM_SETRANGE) s->low = LOWORD(l), s->high = HIWORD(l);
      else s->low = int(w), s->high = int(l);
      set(s->pos);
      return old;
    }
    case PBM_GETRANGE: {
      auto* r = reinterpret_cast<PBRANGE*>(l);
      if (r) r->iLow = s->low, r->iHigh = s->high;
      return w ? s->low : s->high;
    }
    case PBM_SETPOS: return set(int(w));
    case PBM_DELTAPOS: return set(s->pos + int(w));
    case PBM_SETSTEP: {
      int old = s->step;
      s->step = int(w);
      return old;
    }
    case PBM_STEPIT: {
      int next = s->pos + s->step;
      // A step past the end carries its excess to the start: with range 0 to 100, step 10 and pos
      // 95, 105 becomes 5. A negative step that falls below low is stopped there by set.
      if (next > s->high) next = s->low + (next - s->high);
      return set(next);
    }
    case PBM_GETPOS: return s->pos;
    case PBM_SETBARCOLOR: {
      COLORREF old = s->bar;
      s->bar = COLORREF(l);
      InvalidateRect(h, nullptr, TRUE);
      return old;
    }
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: {
      PaintScope p(h);
      if (!p.dc()) return 0;
      RECT r = p.client();
      FillSolid(p.dc(), r, GetSysColor(COLOR_WINDOW));
      FrameSolid(p.dc(), r, GetSysColor(COLOR_BTNSHADOW));
      // Keeps the division defined for an empty range, where pos equals low and no bar is drawn.
      int span = std::max(1, s->high - s->low);
      RECT done = r;
      // Leaves the frame and a 1-pixel gap around the bar. A quarter of the range in an inner
      // width of 196 fills 49 pixels; a vertical bar grows from the bottom.
      InflateRect(&done, -2, -2);
      if (StyleOf(h) & PBS_VERTICAL) done.top = done.bottom - (done.bottom - done.top) * (s->pos - s->low) / span;
      else done.right = done.left + (done.right - done.left) * (s->pos - s->low) / span;
      if (!IsRectEmpty(&done))
        FillSolid(p.dc(), done, s->bar == CLR_DEFAULT ? GetSysColor(COLOR_HIGHLIGHT) : s->bar);
      return 0;
    }
  }
  return DefWindowProcW(h, m, w, l);
}

// ------------------------------------------------------------ tooltips

struct Tool {
  UINT flags;
  HWND hwnd;
  UINT_PTR id;
  RECT rect;
  std::u16string text;
  // Set when the tool was added with LPSTR_TEXTCALLBACKW instead of a string; text is then empty.
  bool callback;
};

struct TipState : ControlState {
  std::vector<Tool> tools;
  bool active = true;
  int maxWidth = -1;
};

// A tool is identified by its window and id together, so the same id may occur under different
// windows.
std::vector<Tool>::iterator FindTool(TipState& s, const TOOLINFOW* ti) {
  return std::find_if(s.tools.begin(), s.tools.end(),
                      [&](const Tool& t) { return t.hwnd == ti->hwnd && t.id == ti->uId; });
}

LRESULT CALLBACK TipProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_NCCREATE) EnsureState<TipState>(h);
  auto s = StateOf<TipState>(h);
  if (!s) return DefWindowProcW(h, m, w, l);
  LRESULT fontResult;
  if (HandleFontMessage(h, m, w, l, &fontResult)) return fontResult;
  // The cast is made for every message, but ti may be read only in those whose lParam really is a
  // TOOLINFOW; for TTM_SETMAXTIPWIDTH it is a plain number.
  auto* ti = reinterpret_cast<TOOLINFOW*>(l);
  // Accepts shorter versions of the structure that end before lParam. The fields used below all
  // lie in front of it.
  constexpr UINT kMinSize = offsetof(TOOLINFOW, lParam);
  switch (m) {
    case TTM_ADDTOOLW: {
      if (!ti || ti->cbSize < kMinSize) return FALSE;
      Tool t{ti->uFlags, ti->hwnd, ti->uId, ti->rect, u"", ti->lpszText == LPSTR_TEXTCALLBACKW};
      // The callback marker is no real address, so it must be ruled out before the pointer is
      // read. Text is copied, or loaded from resources, at once, so the caller's string needn't
      // outlive the call.
      if (!t.callback && ti->lpszText) {
        if (IS_INTRESOURCE(ti->lpszText)) {
          WCHAR buffer[512];
          LoadStringW(ti->hinst, UINT((ULONG_PTR)ti->lpszText), buffer, 512);
          t.text = buffer;
        } else {
          t.text = ti->lpszText;
        }
      }
      // Adding a known tool replaces it in place, so a window and id pair occurs once and
      // TTM_GETTOOLCOUNT doesn't grow.
      auto it = FindTool(*s, ti);
      if (it != s->tools.end()) *it = t;
      else s->tools.push_back(t);
      return TRUE;
    }
    case TTM_DELTOOLW:
      if (ti && ti->cbSize >= kMinSize) {
        auto it = FindTool(*s, ti);
        if (it != s->tools.end()) s->tools.erase(it);
      }
      return 0;
    case TTM_UPDATETIPTEXTW:
      if (ti && ti->cbSize >= kMinSize) {
        auto it = FindTool(*s, ti);
        if (it != s->tools.end() && ti->lpszText && !IS_INTRESOURCE(ti->lpszText)) it->text = ti->lpszText;
      }
      return 0;
    case TTM_GETTEXTW:
      // The buffer is as long as wParam says (at least 80 characters when it is 0).
      if (ti && ti->cbSize >= kMinSize && ti->lpszText) {
        auto it = FindTool(*s, ti);
        size_t room = w ? size_t(w) : 80;
        std::u16string text = it != s->tools.end() ? it->text : u"";
        // One place is kept for the terminator: with room 80, a text of 100 characters is cut to
        // 79. An unknown tool yields an empty string.
        size_t n = std::min(room - 1, text.size());
        std::memcpy(ti->lpszText, text.data(), n * sizeof(WCHAR));
        ti->lpszText[n] = 0;
      }
      return 0;
    case TTM_GETTOOLCOUNT: return LRESULT(s->tools.size());
    case TTM_ACTIVATE: s->active = w != 0; return 0;
    case TTM_SETMAXTIPWIDTH: {
      int old = s->maxWidth;
      s->maxWidth = int(l);
      return old;
    }
    case TTM_POP:
    case TTM_TRACKACTIVATE:
    case TTM_TRACKPOSITION:
    case TTM_SETDELAYTIME: return 0;
  }
  return DefWindowProcW(h, m, w, l);
}

}  // namespace

void RegisterTrackAndFriends() {
  // CS_GLOBALCLASS makes these classes usable from every module in the process, not just the one
  // that registers them.
  RegisterSystemClass(u"msctls_trackbar32", TrackProc, 0, CS_DBLCLKS | CS_GLOBALCLASS);
  RegisterSystemClass(u"msctls_updown32", UpDownProc, 0, CS_GLOBALCLASS);
  RegisterSystemClass(u"msctls_progress32", ProgressProc, 0, CS_GLOBALCLASS);
  RegisterSystemClass(u"tooltips_class32", TipProc, 0, CS_GLOBALCLASS | CS_SAVEBITS);
}

}  // namespace qz::user
