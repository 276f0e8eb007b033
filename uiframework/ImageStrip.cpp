/*
 * Runs a strip control that shows a background picture with entries placed on it, each belonging
 * to a group in which a click or message moves the selection. Private messages load pictures into
 * the entry array held in the window's state, and painting and hit testing both read that array
 * with coordinates relative to the centred background. ISS_DIB switches the strip from bitmaps,
 * which hold their frames and mask side by side, to packed DIBs, which are drawn centred and take
 * no clicks. With ISS_NOTIFY the parent is asked about hovering, selecting and drawing, and its
 * handler may change the strip meanwhile, so code resuming after a notification must not rely on
 * old indices or references. State exists from WM_NCCREATE to WM_NCDESTROY.
 */
#include "ImageStrip.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "CoreWindowClass.h"
#include "PrivateHeap.h"
#include "ThemeContext.h"

namespace uicore {
namespace {

ImageStripState* StateOf(HWND hwnd) { return WindowState<ImageStripState>(hwnd); }

// The argument is a 32-bit value, so it is widened with zeros rather than sign-extended before it
// becomes a handle.
HMODULE ModuleOf(UINT32 token) { return reinterpret_cast<HMODULE>(static_cast<UINT_PTR>(token)); }

// Decides which handles an entry owns: hDib and hpal when true, hbm when false.
bool DibMode(const ImageStripState* s) { return (s->nStyle & ISS_DIB) != 0; }

// ---------------------------------------------------------------- DIBs
// The bytes of a packed DIB's header and colour table, 0 when they do not fit.
struct DibLayout {
  bool ok = false;
  bool core = false;  // BITMAPCOREHEADER
  LONG width = 0, height = 0;
  WORD bitCount = 0;
  DWORD colors = 0;     // colour-table entries
  SIZE_T tableAt = 0;   // offset of the colour table
  SIZE_T bitsAt = 0;    // offset of the pixels
};

// Checks the sizes in the header against the bytes really present, so callers may index the colour
// table and the pixels once ok is set. Each early return leaves ok false, even if some fields are
// already filled in.
DibLayout ReadDib(const BYTE* dib, SIZE_T size) {
  DibLayout d;
  if (dib == nullptr || size < sizeof(BITMAPCOREHEADER)) return d;
  DWORD headerSize;
  std::memcpy(&headerSize, dib, 4);
  if (headerSize == sizeof(BITMAPCOREHEADER)) {
    BITMAPCOREHEADER h;
    std::memcpy(&h, dib, sizeof h);
    d.core = true;
    d.width = h.bcWidth;
    d.height = h.bcHeight;
    d.bitCount = h.bcBitCount;
    d.colors = d.bitCount <= 8 ? (DWORD(1) << d.bitCount) : 0;
    d.tableAt = headerSize;
    d.bitsAt = d.tableAt + SIZE_T(d.colors) * sizeof(RGBTRIPLE);
  } else if (headerSize >= sizeof(BITMAPINFOHEADER) && headerSize <= 4096 && size >= headerSize) {
    BITMAPINFOHEADER h;
    std::memcpy(&h, dib, sizeof h);
    // The most negative LONG has no positive counterpart, so negating it below would overflow.
    if (h.biHeight == LONG(0x80000000)) return d;  // no positive height to be had
    d.width = h.biWidth;
    d.height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    d.bitCount = h.biBitCount;
    // A zero biClrUsed means the full table, 16 entries at 4 bits for example. Above 8 bits the
    // count stays 0.
    if (d.bitCount <= 8) d.colors = h.biClrUsed ? h.biClrUsed : (DWORD(1) << d.bitCount);
    // CreateDibPalette relies on this limit: its buffer holds exactly 256 entries.
    if (d.colors > 256) return d;
    // With BI_BITFIELDS three DWORD colour masks, 12 bytes, stand between the header and what
    // follows it.
    d.tableAt = headerSize + (h.biCompression == BI_BITFIELDS ? 12 : 0);
    d.bitsAt = d.tableAt + SIZE_T(d.colors) * sizeof(RGBQUAD);
  } else {
    return d;
  }
  // Testing bitsAt against size here keeps the subtraction size - bitsAt below from wrapping
  // around.
  if (d.width <= 0 || d.height <= 0 || d.width > 32767 || d.height > 32767 || d.bitsAt > size) return d;
  if (d.bitCount != 1 && d.bitCount != 4 && d.bitCount != 8 && d.bitCount != 16 && d.bitCount != 24 &&
      d.bitCount != 32)
    return d;
  // Rows are padded to whole DWORDs: 10 pixels at 24 bits are 240 bits, (240 + 31) / 32 = 8
  // DWORDs, so 32 bytes.
  const SIZE_T stride = ((SIZE_T(d.width) * d.bitCount + 31) / 32) * 4;
  if (stride * SIZE_T(d.height) > size - d.bitsAt) return d;
  d.ok = true;
  return d;
}

// A packed DIB copied from a global handle's memory: its layout, or !ok.
struct LockedDib {
  // Holds the lock for the object's lifetime, so bytes is valid only that long. A null handle or
  // failed lock leaves layout.ok false, which lets callers test that one flag.
  explicit LockedDib(HGLOBAL h) : handle(h) {
    if (h == nullptr) return;
    bytes = static_cast<const BYTE*>(GlobalLock(h));
    if (bytes != nullptr) layout = ReadDib(bytes, GlobalSize(h));
  }
  ~LockedDib() {
    if (bytes != nullptr) GlobalUnlock(handle);
  }
  // A copy would unlock the same handle a second time.
  LockedDib(const LockedDib&) = delete;
  LockedDib& operator=(const LockedDib&) = delete;
  HGLOBAL handle;
  const BYTE* bytes = nullptr;
  DibLayout layout;
};

// The RT_BITMAP resource in zero-filled movable global memory.
HGLOBAL CopyDibResource(HMODULE module, UINT id) {
  HRSRC res = FindResourceW(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(2) /* RT_BITMAP */);
  if (res == nullptr) return nullptr;
  HGLOBAL loaded = LoadResource(module, res);
  const DWORD size = SizeofResource(module, res);
  const void* data = loaded ? LockResource(loaded) : nullptr;
  if (data == nullptr || size == 0) return nullptr;
  // The copy belongs to the caller and can be released with GlobalFree, which resource memory
  // cannot.
  HGLOBAL copy = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
  if (copy == nullptr) return nullptr;
  void* to = GlobalLock(copy);
  std::memcpy(to, data, size);
  GlobalUnlock(copy);
  return copy;
}

// With both modules zero, idBitmap is itself the handle, and a caller that rejects it must not
// free it. Otherwise its low word is a resource id, looked up in hModule1 first and in hModule2 if
// that fails; the result is then a fresh copy the caller must free.
HGLOBAL LoadDib(const ImageStripItem& item) {
  const UINT id = LOWORD(item.idBitmap);
  if (item.hModule1 == 0 && item.hModule2 == 0)
    return reinterpret_cast<HGLOBAL>(static_cast<UINT_PTR>(item.idBitmap));
  HGLOBAL dib = item.hModule1 ? CopyDibResource(ModuleOf(item.hModule1), id) : nullptr;
  if (dib == nullptr && item.hModule2) dib = CopyDibResource(ModuleOf(item.hModule2), id);
  return dib;
}

// Follows the same rule as LoadDib: a handle when no module is given, else a resource tried in
// both modules in turn.
HBITMAP LoadBitmapOf(const ImageStripItem& item) {
  if (item.hModule1 == 0 && item.hModule2 == 0)
    return reinterpret_cast<HBITMAP>(static_cast<UINT_PTR>(item.idBitmap));
  const UINT id = LOWORD(item.idBitmap);
  HBITMAP bm = item.hModule1 ? LoadBitmapW(ModuleOf(item.hModule1), MAKEINTRESOURCEW(id)) : nullptr;
  if (bm == nullptr && item.hModule2) bm = LoadBitmapW(ModuleOf(item.hModule2), MAKEINTRESOURCEW(id));
  return bm;
}

// Clears the handles as well, so a second call on the same record does nothing.
void DeleteEntryObjects(ImageStripEntry& e) {
  if (e.hbm) DeleteObject(e.hbm);
  if (e.hDib) GlobalFree(e.hDib);
  if (e.hpal) DeleteObject(e.hpal);
  e.hbm = nullptr;
  e.hDib = nullptr;
  e.hpal = nullptr;
}

}  // namespace

// Gives null for 16, 24 and 32 bit pictures, which are drawn without a palette of their own. The
// caller owns the palette returned.
HPALETTE CreateDibPalette(const BYTE* dib, SIZE_T size) {
  const DibLayout d = ReadDib(dib, size);
  if (!d.ok || (d.bitCount != 1 && d.bitCount != 4 && d.bitCount != 8) || d.colors == 0) return nullptr;
  // LOGPALETTE already contains one entry, so 255 more make room for 256.
  BYTE buffer[sizeof(LOGPALETTE) + 255 * sizeof(PALETTEENTRY)] = {};
  auto* lp = reinterpret_cast<LOGPALETTE*>(buffer);
  lp->palVersion = 0x300;
  lp->palNumEntries = WORD(d.colors);
  for (DWORD i = 0; i < d.colors; ++i) {
    PALETTEENTRY& pe = lp->palPalEntry[i];
    // The two header kinds have different table strides: entry 2 lies 6 bytes into a core table of
    // RGBTRIPLEs but 8 bytes into a table of RGBQUADs. The red, green and blue bytes are also
    // stored in reverse order to PALETTEENTRY.
    if (d.core) {
      RGBTRIPLE t;
      std::memcpy(&t, dib + d.tableAt + i * sizeof t, sizeof t);
      pe = PALETTEENTRY{t.rgbtRed, t.rgbtGreen, t.rgbtBlue, 0};
    } else {
      RGBQUAD q;
      std::memcpy(&q, dib + d.tableAt + i * sizeof q, sizeof q);
      pe = PALETTEENTRY{q.rgbRed, q.rgbGreen, q.rgbBlue, 0};
    }
  }
  return CreatePalette(lp);
}

namespace {

// May be called while the caller holds its own lock on the handle, because locks on movable memory
// are counted.
HPALETTE PaletteOfDib(HGLOBAL dib) {
  LockedDib locked(dib);
  return locked.bytes ? CreateDibPalette(locked.bytes, GlobalSize(dib)) : nullptr;
}

// ---------------------------------------------------------------- entries
// Loads an entry from its record: FALSE (with nothing kept) when its picture cannot be had.
bool LoadEntry(const ImageStripState* s, const ImageStripItem& item, ImageStripEntry* e) {
  *e = ImageStripEntry{};
  e->x = item.x;
  e->y = item.y;
  e->key = item.key;
  e->group = item.group;
  e->fThreeFrames = item.fThreeFrames != 0;
  e->fEnabled = item.fEnabled != 0;
  e->nOrder = item.nOrder;
  if (DibMode(s)) {
    HGLOBAL dib = LoadDib(item);
    LONG width = 0, height = 0;
    {
      LockedDib locked(dib);
      if (!locked.layout.ok) {
        if (dib && (item.hModule1 || item.hModule2)) GlobalFree(dib);
        return false;
      }
      width = locked.layout.width;
      height = locked.layout.height;
    }
    // From here the entry owns the handle, even one passed in directly, and DeleteEntryObjects
    // will free it.
    e->hDib = dib;
    e->hpal = PaletteOfDib(dib);
    e->cx = width;
    e->cy = height;
    return true;
  }
  HBITMAP bm = LoadBitmapOf(item);
  BITMAP info{};
  if (bm == nullptr || GetObjectW(bm, sizeof info, &info) != int(sizeof info)) {
    // A bitmap loaded here from a module is deleted on failure, while a handle that came in the
    // record stays with its giver.
    if (bm && (item.hModule1 || item.hModule2)) DeleteObject(bm);
    return false;
  }
  e->hbm = bm;
  // The frames lie side by side at equal width, mask included: a bitmap 96 pixels wide gives cx 32
  // with three frames and 48 with two.
  e->cx = info.bmWidth / (e->fThreeFrames ? 3 : 2);
  e->cy = info.bmHeight;
  return true;
}

// Room for one more entry: the array grows by five records at a time.
bool Reserve(ImageStripState* s) {
  // A null array counts as full, so a strip whose first allocation failed tries again on the next
  // entry.
  if (s->nCount < s->nCapacity && s->pEntries != nullptr) return true;
  const int capacity = s->nCapacity + kImageStripCapacityStep;
  auto* grown = static_cast<ImageStripEntry*>(PrivateAlloc(sizeof(ImageStripEntry) * SIZE_T(capacity)));
  if (grown == nullptr) return false;
  if (s->pEntries != nullptr) {
    // The records move byte for byte and take their handles along, so the old array is freed
    // without deleting any objects. If the allocation above fails, the old array is still intact.
    std::memcpy(grown, s->pEntries, sizeof(ImageStripEntry) * SIZE_T(s->nCount));
    PrivateFree(s->pEntries);
  }
  s->pEntries = grown;
  s->nCapacity = capacity;
  return true;
}

// Sorts by ascending nOrder if entries were added, then invalidates unless redraw is off; the sort
// happens either way. Swapping does not keep equal orders in sequence: orders 2, 2, 1 become 1
// followed by the second 2 and then the first. An index taken before this call may name another
// entry after it.
void Repaint(HWND hwnd, ImageStripState* s) {
  if (s->fNeedsSort) {
    for (int i = 0; i + 1 < s->nCount; ++i) {
      int least = i;
      for (int j = i + 1; j < s->nCount; ++j)
        if (s->pEntries[j].nOrder < s->pEntries[least].nOrder) least = j;
      if (least != i) std::swap(s->pEntries[i], s->pEntries[least]);
    }
    s->fNeedsSort = FALSE;
  }
  if (!(s->fRuntime & kStripRedrawOff)) InvalidateRect(hwnd, nullptr, FALSE);
}

// Gives the first match. Adding does not check for duplicates, so a second entry with the same key
// and group stays out of reach until the first is deleted.
int FindEntry(const ImageStripState* s, INT32 key, INT32 group) {
  for (int i = 0; i < s->nCount; ++i)
    if (s->pEntries[i].key == key && s->pEntries[i].group == group) return i;
  return -1;
}

// Changes only the flags. A caller that wants the change to be seen must invalidate the window
// itself.
void DeselectGroup(ImageStripState* s, INT32 group) {
  for (int i = 0; i < s->nCount; ++i)
    if (s->pEntries[i].group == group) s->pEntries[i].fSelected = FALSE;
}

// Leaves an empty array with zero capacity, a state from which Reserve can start again.
void FreeEntries(ImageStripState* s) {
  for (int i = 0; i < s->nCount; ++i) DeleteEntryObjects(s->pEntries[i]);
  PrivateFree(s->pEntries);
  s->pEntries = nullptr;
  s->nCount = s->nCapacity = 0;
}

// The background: a negative count with one record.
LRESULT SetBackground(HWND hwnd, ImageStripState* s, const ImageStripItem* item) {
  if (item == nullptr) return 0;
  if (DibMode(s)) {
    // The old picture is released before the new one is loaded, so a zero idBitmap or a failed
    // load leaves the strip without a background.
    if (s->hDibBackground) GlobalFree(s->hDibBackground);
    if (s->hpalBackground) DeleteObject(s->hpalBackground);
    s->hDibBackground = nullptr;
    s->hpalBackground = nullptr;
    if (item->idBitmap == 0) return 0;
    HGLOBAL dib = LoadDib(*item);
    LockedDib locked(dib);
    if (!locked.layout.ok) {
      if (dib && (item->hModule1 || item->hModule2)) GlobalFree(dib);
      return 0;
    }
    s->hDibBackground = dib;
    s->hpalBackground = PaletteOfDib(dib);
    // Holds only the picture's size, with its origin at 0,0; BackgroundOffset works out the
    // position in the window.
    s->rcBackground = RECT{0, 0, locked.layout.width, locked.layout.height};
    Repaint(hwnd, s);
    return reinterpret_cast<LRESULT>(dib);
  }
  if (s->hbmBackground) DeleteObject(s->hbmBackground);
  s->hbmBackground = nullptr;
  s->rcBackground = RECT{0, 0, 0, 0};
  if (item->idBitmap == 0) return 0;
  HBITMAP bm = LoadBitmapOf(*item);
  BITMAP info{};
  if (bm == nullptr || GetObjectW(bm, sizeof info, &info) != int(sizeof info)) return 0;
  s->hbmBackground = bm;
  s->rcBackground = RECT{0, 0, info.bmWidth, info.bmHeight};
  Repaint(hwnd, s);
  return reinterpret_cast<LRESULT>(bm);
}

// ---------------------------------------------------------------- geometry and hits
bool Mirrored(HWND hwnd) { return IsSheetDecorationSupported(hwnd) != FALSE; }

// Centres the background in the client area. A 150 pixel wide picture in a 200 pixel window starts
// at 25, and in a 100 pixel window at -25, cut off evenly on both sides. Without a background the
// entries are placed from the client's corner.
POINT BackgroundOffset(HWND hwnd, const ImageStripState* s) {
  if (s->hbmBackground == nullptr && s->hDibBackground == nullptr) return POINT{0, 0};
  RECT rc;
  GetClientRect(hwnd, &rc);
  return POINT{(rc.right - s->rcBackground.right) >> 1, (rc.bottom - s->rcBackground.bottom) >> 1};
}

// Mirroring measures x from the background's right edge: with a background 200 wide, an entry at x
// 10 with cx 50 starts at 200 - 50 - 10 = 140.
int EntryLeft(const ImageStripState* s, const ImageStripEntry& e, bool mirrored) {
  return mirrored ? s->rcBackground.right - e.cx - e.x : e.x;
}

// The frame index of the mask, the normal and the selected picture.
int MaskFrame(const ImageStripEntry& e, bool mirrored) { return mirrored ? 0 : (e.fThreeFrames ? 2 : 1); }

// What the hit test needs for one point, worked out once and shared by the tests of the single
// entries.
struct HitContext {
  HWND hwnd;
  const ImageStripState* s;
  POINT pt;  // relative to the background
  bool mirrored;
  bool inside;
};

HitContext MakeHit(HWND hwnd, const ImageStripState* s, POINT client) {
  HitContext h{hwnd, s, client, Mirrored(hwnd), false};
  const POINT off = BackgroundOffset(hwnd, s);
  h.pt.x -= off.x;
  h.pt.y -= off.y;
  // Moving the point by the offset first lets it be compared with a rectangle that starts at 0,0.
  // Without a background bitmap the whole client area counts as inside.
  RECT area = s->rcBackground;
  if (s->hbmBackground == nullptr) GetClientRect(hwnd, &area);
  h.inside = PtInRect(&area, h.pt) != FALSE;
  return h;
}

// Tests the entry's rectangle first and then the mask pixel under the point, so irregular shapes
// can overlap without taking each other's clicks.
bool EntryHit(const HitContext& h, const ImageStripEntry& e) {
  if (!h.inside || e.hbm == nullptr) return false;
  const int left = EntryLeft(h.s, e, h.mirrored);
  if (h.pt.x < left || h.pt.y < e.y || h.pt.x >= left + e.cx || h.pt.y >= e.y + e.cy) return false;
  HDC mem = CreateCompatibleDC(nullptr);
  if (mem == nullptr) return false;
  HGDIOBJ old = SelectObject(mem, e.hbm);
  // The mask frame starts at its index times cx: for an unmirrored entry with three frames and cx
  // 32, a point 5 pixels from its left edge reads column 2 * 32 + 5 = 69.
  const COLORREF c = GetPixel(mem, MaskFrame(e, h.mirrored) * e.cx + (h.pt.x - left), h.pt.y - e.y);
  // A bitmap can be selected into only one DC at a time, so it must be let go here for painting to
  // use it.
  SelectObject(mem, old);
  DeleteDC(mem);
  // Black in the mask means outside the shape; any other colour is a hit.
  return c != CLR_INVALID && (c & 0xFFFFFF) != 0;
}

// Gives the index of the entry at a client point, or -1. With cycling, repeated clicks on
// overlapping entries step through those of one group: if entries 0, 1 and 2 overlap and 1 is
// selected, 2 is tried first and then 0.
int HitTest(HWND hwnd, const ImageStripState* s, POINT client, bool cycling) {
  if (DibMode(s)) return -1;
  const HitContext h = MakeHit(hwnd, s, client);
  if (!h.inside) return -1;
  if (cycling) {
    for (int sel = 0; sel < s->nCount; ++sel) {
      const ImageStripEntry& e = s->pEntries[sel];
      if (!e.fSelected || !EntryHit(h, e)) continue;
      for (int step = 1; step < s->nCount; ++step) {
        const int k = (sel + step) % s->nCount;
        const ImageStripEntry& c = s->pEntries[k];
        if (c.fEnabled && !c.fSelected && c.group == e.group && EntryHit(h, c)) return k;
      }
      // Only the first selected entry under the point is cycled from. If it has no other
      // candidate, the plain search below decides and may return that same entry.
      break;
    }
  }
  for (int i = 0; i < s->nCount; ++i)
    if (s->pEntries[i].fEnabled && EntryHit(h, s->pEntries[i])) return i;
  return -1;
}

// ---------------------------------------------------------------- notifications
LRESULT Notify(HWND hwnd, UINT code, INT32 key, INT32 group, RECT r = {}, HDC hdc = nullptr) {
  // The rectangle r carries x, y, width and height, not edges. The structure can live on the stack
  // because SendMessageW returns only after the parent has handled it.
  ImageStripNotify n{};
  n.hdr.hwndFrom = hwnd;
  n.hdr.idFrom = UINT_PTR(GetDlgCtrlID(hwnd));
  n.hdr.code = code;
  n.key = key;
  n.group = group;
  n.x = r.left;
  n.y = r.top;
  n.cx = r.right;
  n.cy = r.bottom;
  n.hdc = hdc;
  HWND parent = GetParent(hwnd);
  // Without a parent the answer is 0, which callers that ask permission take as a refusal.
  return parent ? SendMessageW(parent, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&n)) : 0;
}

bool Notifies(const ImageStripState* s) { return (s->nStyle & ISS_NOTIFY) != 0; }

// Cycles through overlapping entries; a hit on an entry that is already selected changes nothing.
void ClickSelect(HWND hwnd, ImageStripState* s, POINT client) {
  const int i = HitTest(hwnd, s, client, true);
  if (i < 0 || s->pEntries[i].fSelected) return;
  // Key and group are copied because the parent's handler may move or free the array during the
  // query. A 0 answer to that query stops the selection.
  const INT32 key = s->pEntries[i].key, group = s->pEntries[i].group;
  if (Notifies(s) && Notify(hwnd, ISN_QUERYSELECT, key, group) == 0) return;
  const int now = FindEntry(s, key, group);  // the parent may have changed the strip
  if (now < 0) return;
  DeselectGroup(s, group);
  s->pEntries[now].fSelected = TRUE;
  // Sent whether or not ISS_NOTIFY is set; that style governs only the query above.
  Notify(hwnd, ISN_SELECTED, key, group);
  InvalidateRect(hwnd, nullptr, FALSE);
}

// Sets the hover or pressed cursor and gives TRUE when the point hits an enabled entry and the
// parent, if asked, agrees. Otherwise it restores the class cursor and gives FALSE.
BOOL CursorUpdate(HWND hwnd, ImageStripState* s, POINT client, bool pressed) {
  const int i = HitTest(hwnd, s, client, false);
  if (i >= 0) {
    const ImageStripEntry& e = s->pEntries[i];
    if (!Notifies(s) || Notify(hwnd, ISN_HOTTRACK, e.key, e.group) != 0) {
      SetCursor(pressed ? s->hcurPressed : s->hcurHover);
      return TRUE;
    }
  }
  // The pair -1, -1 reports that no entry is hot. It is also sent after the parent has refused
  // one.
  if (Notifies(s)) Notify(hwnd, ISN_HOTTRACK, -1, -1);
  SetCursor(reinterpret_cast<HCURSOR>(GetClassLongPtrW(hwnd, GCLP_HCURSOR)));
  return FALSE;
}

// WM_SETCURSOR carries no pointer position, so it is asked for here.
POINT CursorInClient(HWND hwnd) {
  POINT pt{};
  GetCursorPos(&pt);
  ScreenToClient(hwnd, &pt);
  return pt;
}

// ---------------------------------------------------------------- painting
void Border(HDC dc, const ImageStripState* s, RECT rc) {
  // ISS_SUNKEN wins over ISS_RAISED, and ISS_DOUBLEEDGE only adds a second line one pixel further
  // in, drawing nothing by itself.
  const bool sunken = s->nStyle & ISS_SUNKEN, raised = s->nStyle & ISS_RAISED, dbl = s->nStyle & ISS_DOUBLEEDGE;
  if (!sunken && !raised) return;
  const COLORREF face = GetSysColor(COLOR_BTNFACE), shadow = GetSysColor(COLOR_BTNSHADOW),
                 light = GetSysColor(COLOR_BTNHIGHLIGHT), black = RGB(0, 0, 0);
  RECT inner{rc.left + 1, rc.top + 1, rc.right - 1, rc.bottom - 1};
  if (sunken) {
    DrawEdgeLines(dc, rc, shadow, light);
    if (dbl) DrawEdgeLines(dc, inner, black, face);
  } else if (dbl) {
    DrawEdgeLines(dc, rc, face, black);
    DrawEdgeLines(dc, inner, light, shadow);
  } else {
    DrawEdgeLines(dc, rc, light, shadow);
  }
}

// DrawFocusRect inverts pixels, so drawing the same rectangle a second time removes it. The focus
// messages depend on this.
void FocusRect(HDC dc, RECT rc) {
  RECT f{rc.left + 3, rc.top + 3, rc.right - 4, rc.bottom - 4};
  DrawFocusRect(dc, &f);
}

// Copies one frame at its own size, starting at column sx of the bitmap, and leaves out pixels
// coloured kTransparentKey.
void TransparentDraw(HDC dest, int x, int y, int cx, int cy, HBITMAP bm, int sx) {
  HDC src = CreateCompatibleDC(dest);
  if (src == nullptr) return;
  HGDIOBJ old = SelectObject(src, bm);
  TransparentBlt(dest, x, y, cx, cy, src, sx, 0, cx, cy, kTransparentKey);
  SelectObject(src, old);
  DeleteDC(src);
}

void FillBackground(HWND hwnd, const ImageStripState* s, HDC dc, RECT rc, bool themed) {
  if (themed) {
    DrawPageThemeBackground(hwnd, dc, &rc);
    return;
  }
  HBRUSH brush = GetSysColorBrush(COLOR_BTNFACE);
  // The parent chooses the brush here, and this style is tested before ISS_TRANSPARENT. A null
  // brush leaves the surface unpainted.
  if (s->nStyle & ISS_DOUBLEEDGE) {
    HWND parent = GetParent(hwnd);
    brush = parent ? reinterpret_cast<HBRUSH>(SendMessageW(parent, WM_CTLCOLORLISTBOX, reinterpret_cast<WPARAM>(dc),
                                                           reinterpret_cast<LPARAM>(hwnd)))
                   : nullptr;
  } else if (s->nStyle & ISS_TRANSPARENT) {
    brush = nullptr;
  }
  if (brush == nullptr) return;
  HGDIOBJ oldPen = SelectObject(dc, GetStockObject(NULL_PEN));
  HGDIOBJ oldBrush = SelectObject(dc, brush);
  // With the null pen Rectangle fills one pixel less at the right and bottom, which the added 1
  // makes up for.
  Rectangle(dc, rc.left, rc.top, rc.right + 1, rc.bottom + 1);
  SelectObject(dc, oldBrush);
  SelectObject(dc, oldPen);
}

// Composes the picture on an off-screen canvas in a fixed order: background, entries, border,
// focus rectangle. One final copy then puts it on the screen, so no half-drawn state is seen.
void PaintBitmaps(HWND hwnd, ImageStripState* s, HDC screen, RECT rc) {
  const bool themed = IsPageThemed(hwnd) != FALSE;
  const int w = rc.right, h = rc.bottom;
  HDC mem = CreateCompatibleDC(screen);
  HBITMAP canvas = mem ? CreateCompatibleBitmap(screen, std::max(w, 1), std::max(h, 1)) : nullptr;
  // Without a canvas only the fill, the border and the focus rectangle are drawn, straight to the
  // screen, and no entry notifications are sent.
  if (mem == nullptr || canvas == nullptr) {
    if (mem) DeleteDC(mem);
    FillBackground(hwnd, s, screen, rc, themed);
    if (!themed) Border(screen, s, rc);
    if (s->fRuntime & kStripFocused) FocusRect(screen, rc);
    return;
  }
  HGDIOBJ oldCanvas = SelectObject(mem, canvas);
  FillBackground(hwnd, s, mem, rc, themed);
  // Takes over what the window already shows, replacing the fill above, so the strip's pictures
  // are laid over it.
  if (s->nStyle & ISS_TRANSPARENT) BitBlt(mem, 0, 0, w, h, screen, 0, 0, SRCCOPY);
  const POINT off = BackgroundOffset(hwnd, s);
  if (s->hbmBackground)
    TransparentDraw(mem, off.x, off.y, s->rcBackground.right, s->rcBackground.bottom, s->hbmBackground, 0);
  const bool mirrored = Mirrored(hwnd);
  for (int i = 0; i < s->nCount; ++i) {
    // A copy, because a handler that adds entries can make Reserve free the array while this one
    // is being drawn.
    const ImageStripEntry e = s->pEntries[i];
    const RECT dest{off.x + EntryLeft(s, e, mirrored), off.y + e.y, e.cx, e.cy};  // x, y, cx, cy
    // A 0 answer skips the drawing and also the ISN_POSTDRAWITEM that would follow.
    if (Notifies(s) && Notify(hwnd, ISN_PREDRAWITEM, e.key, e.group, dest, mem) == 0) continue;
    // An unselected entry with two frames has no picture of its own, so the background shows
    // through there.
    if (e.fSelected || e.fThreeFrames) {
      // Unmirrored bitmaps run normal, selected, mask, or picture, mask. Mirrored ones run mask,
      // selected, normal, or mask, picture. A selected entry with three frames therefore uses
      // frame 1 either way, while a normal one uses frame 0, or 2 when mirrored.
      int frame;
      if (mirrored) frame = e.fThreeFrames ? (e.fSelected ? 1 : 2) : 1;
      else frame = e.fSelected && e.fThreeFrames ? 1 : 0;
      TransparentDraw(mem, dest.left, dest.top, e.cx, e.cy, e.hbm, frame * e.cx);
    }
    if (Notifies(s)) Notify(hwnd, ISN_POSTDRAWITEM, e.key, e.group, dest, mem);
  }
  if (Notifies(s))
    Notify(hwnd, ISN_POSTPAINT, -1, -1, RECT{off.x, off.y, s->rcBackground.right, s->rcBackground.bottom}, mem);
  if (!themed) Border(mem, s, rc);
  if (s->fRuntime & kStripFocused) FocusRect(mem, rc);
  BitBlt(screen, 0, 0, w, h, mem, 0, 0, SRCCOPY);
  // The canvas has to leave the DC before it can be deleted.
  SelectObject(mem, oldCanvas);
  DeleteObject(canvas);
  DeleteDC(mem);
}

// Draws a DIB centred in the client area; its rectangle.
RECT DrawDibCentred(HDC dc, RECT rc, HGLOBAL dib, HPALETTE pal) {
  LockedDib locked(dib);
  if (!locked.layout.ok) return RECT{};
  const DibLayout& d = locked.layout;
  HPALETTE oldPal = nullptr;
  if (pal) {
    oldPal = SelectPalette(dc, pal, FALSE);
    RealizePalette(dc);
  }
  const int x = (rc.right - d.width) >> 1, y = (rc.bottom - d.height) >> 1;
  // The row count is the positive height from the layout, while the header still has the original
  // sign, which tells whether the rows run top-down.
  SetDIBitsToDevice(dc, x, y, DWORD(d.width), DWORD(d.height), 0, 0, 0, UINT(d.height), locked.bytes + d.bitsAt,
                    reinterpret_cast<const BITMAPINFO*>(locked.bytes), DIB_RGB_COLORS);
  if (oldPal) SelectPalette(dc, oldPal, FALSE);
  return RECT{x, y, x + d.width, y + d.height};
}

// Draws straight to the window. Entries ignore their x and y: each selected one is centred over
// the background, later ones on top.
void PaintDibs(HWND hwnd, ImageStripState* s, HDC dc, RECT rc) {
  if (s->hDibBackground) {
    const RECT pic = DrawDibCentred(dc, rc, s->hDibBackground, s->hpalBackground);
    if (s->nStyle & (ISS_RAISED | ISS_SUNKEN)) {
      const COLORREF shadow = GetSysColor(COLOR_BTNSHADOW), light = GetSysColor(COLOR_BTNHIGHLIGHT);
      // The frame lies two pixels outside the picture, not at the window's edge as in bitmap mode.
      const RECT frame{pic.left - 2, pic.top - 2, pic.right + 2, pic.bottom + 2};
      if (s->nStyle & ISS_SUNKEN) DrawEdgeLines(dc, frame, shadow, light);
      else DrawEdgeLines(dc, frame, light, shadow);
    }
  }
  for (int i = 0; i < s->nCount; ++i) {
    const ImageStripEntry e = s->pEntries[i];
    if (!e.fSelected) continue;
    if (Notifies(s) && Notify(hwnd, ISN_PREDRAWITEM, e.key, e.group, RECT{}, dc) == 0) continue;
    DrawDibCentred(dc, rc, e.hDib, e.hpal);
  }
}

void Paint(HWND hwnd, ImageStripState* s) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  if (dc == nullptr) return;
  RECT rc;
  GetClientRect(hwnd, &rc);
  if (DibMode(s)) PaintDibs(hwnd, s, dc, rc);
  else PaintBitmaps(hwnd, s, dc, rc);
  EndPaint(hwnd, &ps);
}

// Closes an open combo box list when a click does not move the focus, since no focus change will
// then close it.
void CloseComboDropDown() {
  HWND focus = GetFocus();
  if (focus == nullptr) return;
  WCHAR name[16];
  auto isCombo = [&](HWND w) { return GetClassNameW(w, name, 16) > 0 && lstrcmpiW(name, u"combobox") == 0; };
  // The low two bits of the style hold the combo box kind. A drop-down list has the focus itself;
  // in the editable kind its edit child has it, so the parent is tested below.
  if (isCombo(focus) && (GetWindowLongW(focus, GWL_STYLE) & 3) == CBS_DROPDOWNLIST) {
    SendMessageW(focus, CB_SHOWDROPDOWN, FALSE, 0);
    return;
  }
  HWND parent = GetParent(focus);
  if (parent && isCombo(parent) && (GetWindowLongW(parent, GWL_STYLE) & 3) == CBS_DROPDOWN)
    SendMessageW(parent, CB_SHOWDROPDOWN, FALSE, 0);
}

// Replaces the strip's own copy of the text. Null clears it and counts as success; a failed
// allocation leaves no text.
LRESULT CopyText(ImageStripState* s, LPCWSTR text) {
  PrivateFree(s->pszText);
  s->pszText = nullptr;
  if (text == nullptr) return TRUE;
  const size_t n = std::char_traits<char16_t>::length(text);
  s->pszText = static_cast<WCHAR*>(PrivateAlloc((n + 1) * sizeof(WCHAR)));
  if (s->pszText == nullptr) return FALSE;
  std::memcpy(s->pszText, text, (n + 1) * sizeof(WCHAR));
  return TRUE;
}

LRESULT Private(HWND hwnd, ImageStripState* s, UINT msg, WPARAM wParam, LPARAM lParam) {
  const auto* items = reinterpret_cast<const ImageStripItem*>(lParam);
  // Read as signed, so that a negative count can mark the single record as the background.
  const LONG count = LONG(wParam);
  switch (msg) {
    case IMSM_ADDITEMS:
    case IMSM_INSERTITEMS: {
      if (count < 0) return SetBackground(hwnd, s, items);
      if (count == 0) return 0;
      if (items == nullptr) return -1;
      // Ends up describing the last record only, since a failed record does not stop the loop.
      // Adding a good, a bad and a good record to an empty strip answers 1, the index of the
      // third.
      LRESULT result = -1;
      for (LONG n = 0; n < count; ++n) {
        ImageStripEntry e;
        if (!LoadEntry(s, items[n], &e)) {
          result = -1;
          continue;
        }
        if (!Reserve(s)) {
          DeleteEntryObjects(e);
          result = -1;
          continue;
        }
        if (msg == IMSM_ADDITEMS) {
          s->pEntries[s->nCount] = e;
          result = s->nCount++;
        } else {
          // Keeps keys in descending order, a new entry going before its equals: inserting 5 into
          // 9, 5, 3 puts it at index 1. The answer is the index of the entry before it, -1 at the
          // front.
          int at = 0;
          while (at < s->nCount && s->pEntries[at].key > e.key) ++at;
          std::memmove(s->pEntries + at + 1, s->pEntries + at, sizeof(ImageStripEntry) * SIZE_T(s->nCount - at));
          s->pEntries[at] = e;
          ++s->nCount;
          result = at - 1;
        }
      }
      // Only added entries are sorted by nOrder. The index answered for them is the one from
      // before that sort.
      if (msg == IMSM_ADDITEMS) s->fNeedsSort = TRUE;
      Repaint(hwnd, s);
      return result;
    }
    case IMSM_DELETEITEM: {
      const int i = FindEntry(s, INT32(wParam), INT32(lParam));
      LRESULT result = 0;
      if (i >= 0) {
        DeleteEntryObjects(s->pEntries[i]);
        // Closes the gap: deleting index 1 of 4 entries moves 4 - 1 - 1 = 2 records down. The
        // capacity stays as it was.
        std::memmove(s->pEntries + i, s->pEntries + i + 1, sizeof(ImageStripEntry) * SIZE_T(s->nCount - i - 1));
        --s->nCount;
        result = i;
      }
      Repaint(hwnd, s);
      return result;
    }
    // Unlike a click, this neither notifies the parent nor cares whether the entry is enabled. It
    // answers 1 only if the selection changed.
    case IMSM_SELECTITEM: {
      const int i = FindEntry(s, INT32(wParam), INT32(lParam));
      if (i < 0 || s->pEntries[i].fSelected) return 0;
      DeselectGroup(s, s->pEntries[i].group);
      s->pEntries[i].fSelected = TRUE;
      Repaint(hwnd, s);
      return 1;
    }
    case IMSM_GETSELCOUNT:
    case IMSM_GETCOUNT: {
      int n = 0;
      for (int i = 0; i < s->nCount; ++i)
        if (msg == IMSM_GETCOUNT || s->pEntries[i].fSelected) ++n;
      // Counts INT32 values, not entries, to size the buffer for the matching get message: 3
      // entries need 6, a key and a group each.
      return 2 * n;
    }
    case IMSM_GETSELITEMS:
    case IMSM_GETITEMS: {
      auto* out = reinterpret_cast<INT32*>(lParam);
      const LONG capacity = count;
      if (out == nullptr || capacity <= 0) return 0;
      LONG written = 0;
      for (int i = 0; i < s->nCount && written < capacity; ++i) {
        if (msg == IMSM_GETSELITEMS && !s->pEntries[i].fSelected) continue;
        out[written++] = s->pEntries[i].key;
        // The capacity may be odd: with room for 5 values, three entries give two full pairs and a
        // last key without its group.
        if (written < capacity) out[written++] = s->pEntries[i].group;
      }
      return written;
    }
    case IMSM_RESETCONTENT: {
      for (int i = 0; i < s->nCount; ++i) DeleteEntryObjects(s->pEntries[i]);
      PrivateFree(s->pEntries);
      // Starts again with a small array; if this fails, the zero capacity makes Reserve allocate
      // later. The background and the text are kept.
      s->pEntries = static_cast<ImageStripEntry*>(PrivateAlloc(sizeof(ImageStripEntry) * kImageStripCapacityStep));
      s->nCapacity = s->pEntries ? kImageStripCapacityStep : 0;
      s->nCount = 0;
      Repaint(hwnd, s);
      return 0;
    }
    case IMSM_CLEARGROUP:
      DeselectGroup(s, INT32(wParam));
      return 0;
    case IMSM_SETITEMENABLED: {
      if (items == nullptr) return 0;
      const int i = FindEntry(s, items->key, items->group);
      if (i < 0) return 0;
      // The record serves only to find the entry and give the new flag. Disabled entries are still
      // drawn but no longer hit.
      s->pEntries[i].fEnabled = items->fEnabled != 0;
      return 1;
    }
    case IMSM_HITTEST: {
      auto* pt = reinterpret_cast<POINT*>(lParam);
      if (pt == nullptr) return -1;
      // Converts the caller's screen point in place, so the caller gets it back in client
      // coordinates.
      ScreenToClient(hwnd, pt);
      const int i = HitTest(hwnd, s, *pt, false);
      if (i < 0) return -1;
      // Packs the group into the high word and the key into the low word: group 3 and key 7 give
      // 0x30007. Only the low 16 bits of each survive.
      return LRESULT(LONG((DWORD(s->pEntries[i].group) << 16) | (DWORD(s->pEntries[i].key) & 0xFFFF)));
    }
  }
  return 0;
}

}  // namespace

LRESULT CALLBACK ImageStripWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_NCCREATE)
    return CreateLocalWindowState<ImageStripState>(hwnd) ? DefWindowProcW(hwnd, msg, wParam, lParam) : FALSE;
  ImageStripState* s = StateOf(hwnd);
  // Messages can arrive before WM_NCCREATE and after the state is freed, and these get the default
  // handling.
  if (s == nullptr) return DefWindowProcW(hwnd, msg, wParam, lParam);
  if (msg >= WM_USER && msg <= 0x7FFF) return Private(hwnd, s, msg, wParam, lParam);
  LRESULT result = 0;
  if (HandleRuntimeMessage(hwnd, msg, wParam, lParam, &s->fRuntime, &result)) return result;
  switch (msg) {
    case WM_CREATE: {
      const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lParam);
      // Later style tests read this copy, so it settles the drawing mode when the window is
      // created.
      s->nStyle = DWORD(cs->style);
      LoadClassCursors(&s->hcurHover, &s->hcurPressed);
      s->nCapacity = kImageStripCapacityStep;
      s->pEntries = static_cast<ImageStripEntry*>(PrivateAlloc(sizeof(ImageStripEntry) * kImageStripCapacityStep));
      if (s->pEntries == nullptr) s->nCapacity = 0;
      CopyText(s, cs->lpszName);
      return 0;
    }
    case WM_SETTEXT:
      CopyText(s, reinterpret_cast<LPCWSTR>(lParam));
      // The default procedure also gets the text, although WM_GETTEXT answers from the strip's own
      // copy.
      return DefWindowProcW(hwnd, msg, wParam, lParam);
    case WM_GETTEXT: {
      auto* out = reinterpret_cast<WCHAR*>(lParam);
      if (out == nullptr || wParam == 0) return 0;
      const size_t len = s->pszText ? std::char_traits<char16_t>::length(s->pszText) : 0;
      // The buffer size includes the terminator: a text of 10 characters in a buffer of 5 yields 4
      // characters and the answer 4.
      const size_t n = std::min(len, size_t(wParam) - 1);
      if (n) std::memcpy(out, s->pszText, n * sizeof(WCHAR));
      out[n] = 0;
      return LRESULT(n);
    }
    // The flag holds back only the invalidation in Repaint. Both turning it on and turning it off
    // invalidate the window once.
    case WM_SETREDRAW:
      if (wParam) s->fRuntime &= ~kStripRedrawOff;
      else s->fRuntime |= kStripRedrawOff;
      InvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS: {
      if (s->nStyle & ISS_NOFOCUS) return 0;
      if (msg == WM_SETFOCUS) s->fRuntime |= kStripFocused;
      else s->fRuntime &= ~kStripFocused;
      if (!DibMode(s)) {
        HDC dc = GetDC(hwnd);
        RECT rc;
        GetClientRect(hwnd, &rc);
        if (dc) {
          // The same call draws the rectangle when the focus arrives and erases it when the focus
          // goes, while the flag lets a full repaint agree with it.
          FocusRect(dc, rc);
          ReleaseDC(hwnd, dc);
        }
      }
      return 0;
    }
    case WM_ERASEBKGND:
      // Claims the erasing as done, so the window is not cleared before each paint, which would
      // flicker.
      return 1;
    case WM_PAINT:
      Paint(hwnd, s);
      return 0;
    case WM_SETCURSOR:
      return CursorUpdate(hwnd, s, CursorInClient(hwnd), false);
    case WM_LBUTTONDOWN: {
      s->fRuntime |= kStripCaptured;
      // With the capture, moves and the button's release reach the strip even outside its window.
      SetCapture(hwnd);
      if ((s->nStyle & ISS_NOFOCUS) || GetFocus() == hwnd) CloseComboDropDown();
      else SetFocus(hwnd);
      if (!DibMode(s)) {
        const POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        CursorUpdate(hwnd, s, pt, true);
        ClickSelect(hwnd, s, pt);
      }
      return 0;
    }
    case WM_MOUSEMOVE:
      // Windows sends no WM_SETCURSOR while the mouse is captured, so the cursor is kept up to
      // date from here.
      if (GetCapture() == hwnd && !DibMode(s))
        CursorUpdate(hwnd, s, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}, (wParam & MK_LBUTTON) != 0);
      return 0;
    case WM_LBUTTONUP:
      ReleaseCapture();
      if (!DibMode(s)) CursorUpdate(hwnd, s, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}, false);
      s->fRuntime &= ~kStripCaptured;
      return 0;
    case WM_DESTROY:
      PrivateFree(s->pszText);
      // The state outlives this message until WM_NCDESTROY, so every released handle and pointer
      // is cleared for messages still to come.
      s->pszText = nullptr;
      FreeEntries(s);
      if (s->hbmBackground) DeleteObject(s->hbmBackground);
      if (s->hDibBackground) GlobalFree(s->hDibBackground);
      if (s->hpalBackground) DeleteObject(s->hpalBackground);
      s->hbmBackground = nullptr;
      s->hDibBackground = nullptr;
      s->hpalBackground = nullptr;
      DestroyClassCursors(&s->hcurHover, &s->hcurPressed);
      return 0;
    case WM_NCDESTROY:
      FreeLocalWindowState<ImageStripState>(hwnd);
      return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

BOOL WINAPI RegisterImageStripClass(HMODULE module, LPCWSTR prefix) {
  // A class background brush may be given as a system colour index plus one instead of a real
  // brush handle.
  return RegisterCoreWindowClass(module, prefix, kImageStripSuffix, ImageStripWndProc,
                                 reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1));
}

BOOL WINAPI UnregisterImageStripClass(HMODULE module, LPCWSTR prefix) {
  return UnregisterCoreWindowClass(module, prefix, kImageStripSuffix);
}

}  // namespace uicore
