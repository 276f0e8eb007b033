// Pictures from a module's resources: bitmaps (packed DIBs read with their sizes
// checked) and icons; cursors are tokens, since nothing is shown on a screen.
#include <algorithm>
#include <cstring>

#include "../gdi/Gdi.h"
#include "Controls.h"

namespace qz::user {
namespace {

// Turns bitmap and icon resources into GDI bitmaps and handles, and draws the icons. LoadBitmapW
// and LoadIconW find the bytes through ResourceBytes and pass them to BitmapFromPackedDib, while
// four caption-box ids are painted by SystemBitmap instead. Icons and cursors share one object
// type in the handle table, so the lookup, drawing and destroying code serves both. An object
// without a colour bitmap is still a valid handle and draws as a frame. The current cursor is a
// single handle for the whole process.
struct IconObject : HandleObject {
  HBITMAP color = nullptr;  // 32 bits a pixel; NULL: drawn as a plain frame
  HBITMAP mask = nullptr;
  int width = 32, height = 32;
};

// A 32-bit bitmap from a packed DIB of known size; NULL when it is not sound.
HBITMAP BitmapFromPackedDib(const BYTE* data, size_t size, LONG heightOverride = 0) {
  if (!data || size < sizeof(BITMAPINFOHEADER)) return nullptr;
  // The height is overridden in a copy, so the resource's own memory is not written to.
  std::vector<BYTE> copy(data, data + size);
  auto* info = reinterpret_cast<BITMAPINFO*>(copy.data());
  if (heightOverride) info->bmiHeader.biHeight = heightOverride;
  // The offset from the header to the pixels; it is also where the pixel reads below begin.
  size_t header = gdi::DibHeaderBytes(info, DIB_RGB_COLORS);
  if (header == 0 || header > size) return nullptr;
  const BITMAPINFOHEADER& h = info->bmiHeader;
  // A negative height marks a top-down DIB. Only its size matters for the checks; the sign stays
  // in the header for SetDIBits, which needs it for the row order.
  LONG width = h.biWidth, height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  if (width <= 0 || height <= 0 || width > 8192 || height > 8192) return nullptr;
  // Rows are padded to four bytes. A 24-bit row 5 pixels wide has 120 bits: (120 + 31) / 32 = 4
  // words, so 16 bytes, of which 15 are used.
  size_t stride = (size_t(width) * h.biBitCount + 31) / 32 * 4;
  if (h.biCompression == BI_RGB && header + stride * size_t(height) > size) return nullptr;
  HBITMAP bm = CreateBitmap(width, height, 1, 32, nullptr);
  if (!bm) return nullptr;
  if (h.biCompression == BI_RGB && h.biBitCount == 24) {
    // The bitmap keeps 32 bits a pixel: 24-bit rows are widened on the way in.
    std::vector<BYTE> wide(size_t(width) * 4 * size_t(height));
    for (LONG y = 0; y < height; ++y)
      for (LONG x = 0; x < width; ++x) {
        // Source rows step by the padded stride; the widened rows need no padding, since four
        // bytes a pixel are always aligned.
        const BYTE* from = data + header + size_t(y) * stride + size_t(x) * 3;
        BYTE* to = wide.data() + (size_t(y) * size_t(width) + size_t(x)) * 4;
        to[0] = from[0], to[1] = from[1], to[2] = from[2], to[3] = 0;
      }
    BITMAPINFO widened{};
    // The copied header keeps the sign of the height, so the widened rows go in with the same
    // orientation. The image size is zeroed because the old one counted 24-bit rows; zero is
    // allowed for BI_RGB.
    widened.bmiHeader = h;
    widened.bmiHeader.biBitCount = 32;
    widened.bmiHeader.biSizeImage = 0;
    if (!SetDIBits(nullptr, bm, 0, UINT(height), wide.data(), &widened, DIB_RGB_COLORS)) {
      DeleteObject(bm);
      return nullptr;
    }
    return bm;
  }
  if (!SetDIBits(nullptr, bm, 0, UINT(height), copy.data() + header, info, DIB_RGB_COLORS)) {
    DeleteObject(bm);
    return nullptr;
  }
  return bm;
}

// The pointer is borrowed from the module: callers read it and do not free it. The size is written
// only once the resource is found, so callers start it at zero.
const BYTE* ResourceBytes(HINSTANCE instance, LPCWSTR name, LPCWSTR type, size_t* size) {
  HRSRC res = FindResourceW(instance, name, type);
  if (!res) return nullptr;
  *size = SizeofResource(instance, res);
  return static_cast<const BYTE*>(LockResource(LoadResource(instance, res)));
}

HICON MakeIcon(std::shared_ptr<IconObject> icon) { return (HICON)AllocHandle(HandleKind::Other, std::move(icon)); }

#pragma pack(push, 2)
// Packed to 2 bytes this is 14 bytes long, as in the resource. Default alignment would round it up
// to 16, and the size check and the copy in LoadIconW would then ask for too much.
struct GroupEntry {
  BYTE width, height, colors, reserved;
  WORD planes, bitCount;
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)

// The system's caption boxes, drawn simply: a raised face-coloured box each, holding the
// system-menu bar or a triangle up (zoom), down (reduce) or both (restore).
HBITMAP SystemBitmap(WORD id) {
  const int cx = GetSystemMetrics(SM_CXSIZE), cy = GetSystemMetrics(SM_CYSIZE);
  // The close bitmap holds two cells side by side, the second with the shorter bar of a child
  // window.
  const int cells = id == OBM_CLOSE ? 2 : 1;
  HBITMAP bm = CreateBitmap(cx * cells, cy, 1, 32, nullptr);
  HDC dc = bm ? CreateCompatibleDC(nullptr) : nullptr;
  if (!dc) {
    if (bm) DeleteObject(bm);
    return nullptr;
  }
  HGDIOBJ old = SelectObject(dc, bm);
  HBRUSH black = (HBRUSH)GetStockObject(BLACK_BRUSH);
  auto fill = [&](int l, int t, int r, int b, HBRUSH brush) {
    RECT rc{l, t, r, b};
    FillRect(dc, &rc, brush);
  };
  for (int c = 0; c < cells; ++c) {
    const int x = c * cx;
    // The face goes down first and the edges over it; the shadow comes last and so owns the bottom
    // and right corners.
    fill(x, 0, x + cx, cy, GetSysColorBrush(COLOR_BTNFACE));
    fill(x, 0, x + cx - 1, 1, GetSysColorBrush(COLOR_BTNHIGHLIGHT));
    fill(x, 0, x + 1, cy - 1, GetSysColorBrush(COLOR_BTNHIGHLIGHT));
    fill(x, cy - 1, x + cx, cy, GetSysColorBrush(COLOR_BTNSHADOW));
    fill(x + cx - 1, 0, x + cx, cy, GetSysColorBrush(COLOR_BTNSHADOW));
    const int mx = x + cx / 2, my = cy / 2;
    if (id == OBM_CLOSE) {
      // The system-menu bar: white with a black outline; a child window's is shorter.
      const int half = c == 0 ? cx / 3 : cx / 4;
      fill(mx - half, my - 2, mx + half, my + 2, black);
      fill(mx - half + 1, my - 1, mx + half - 1, my + 1, GetSysColorBrush(COLOR_BTNHIGHLIGHT));
      continue;
    }
    const int n = std::max(2, cy / 4);  // rows of a triangle
    // Row i is 2i + 1 pixels wide: with cy = 18, n is 4 and the rows are 1, 3, 5 and 7 wide. The
    // other lambda runs the same widths backwards.
    auto up = [&](int top) {
      for (int i = 0; i < n; ++i) fill(mx - i, top + i, mx + i + 1, top + i + 1, black);
    };
    auto down = [&](int top) {
      for (int i = 0; i < n; ++i) fill(mx - (n - 1 - i), top + i, mx + (n - 1 - i) + 1, top + i + 1, black);
    };
    if (id == OBM_ZOOM) up(my - n);
    else if (id == OBM_REDUCE) down(my + 1);
    else {
      up(my - n - 1);
      down(my + 1);
    }
  }
  // The bitmap must leave the DC before the DC is deleted, as the caller goes on to use it.
  SelectObject(dc, old);
  DeleteDC(dc);
  return bm;
}

}  // namespace
}  // namespace qz::user

using namespace qz;
using namespace qz::user;

QZAPI HBITMAP LoadBitmapW(HINSTANCE instance, LPCWSTR name) {
  // Only a null instance with an integer id can mean a system bitmap; other ids still go through
  // the resource lookup.
  if (instance == nullptr && IS_INTRESOURCE(name)) {
    WORD id = WORD(ULONG_PTR(name));
    if (id == OBM_CLOSE || id == OBM_REDUCE || id == OBM_ZOOM || id == OBM_RESTORE) return SystemBitmap(id);
  }
  size_t size = 0;
  const BYTE* data = ResourceBytes(instance, name, RT_BITMAP, &size);
  if (!data) return nullptr;
  HBITMAP bm = BitmapFromPackedDib(data, size);
  if (!bm) SetLastError(ERROR_INVALID_DATA);
  return bm;
}

QZAPI HICON LoadIconW(HINSTANCE instance, LPCWSTR name) {
  // Starts as a plain 32 by 32 frame, which is what the caller gets for a null instance or name,
  // or when the image cannot be decoded. Only a missing group makes the call return NULL.
  auto icon = std::make_shared<IconObject>();
  if (instance && name) {
    size_t size = 0;
    const BYTE* group = ResourceBytes(instance, name, MAKEINTRESOURCEW(14), &size);  // RT_GROUP_ICON
    if (!group) return nullptr;
    // The directory: reserved, type, count, then the entries; the first entry serves.
    if (size >= 6 + sizeof(GroupEntry)) {
      WORD count;
      std::memcpy(&count, group + 4, 2);
      GroupEntry e;
      std::memcpy(&e, group + 6, sizeof e);
      size_t bytes = 0;
      // The entry names its image by id, so the pixels are a second resource to look up.
      const BYTE* dib = count ? ResourceBytes(instance, MAKEINTRESOURCEW(e.id), RT_ICON, &bytes) : nullptr;
      if (dib && bytes >= sizeof(BITMAPINFOHEADER)) {
        BITMAPINFOHEADER h;
        std::memcpy(&h, dib, sizeof h);
        // An icon's DIB is twice as high: the colours, then the mask.
        icon->color = BitmapFromPackedDib(dib, bytes, h.biHeight / 2);
        if (icon->color) {
          icon->width = h.biWidth;
          icon->height = h.biHeight / 2;
        }
      }
    }
  }
  return MakeIcon(icon);
}

QZAPI HCURSOR LoadCursorW(HINSTANCE, LPCWSTR) { return MakeIcon(std::make_shared<IconObject>()); }

QZAPI HANDLE LoadImageW(HINSTANCE instance, LPCWSTR name, UINT type, int, int, UINT flags) {
  if (flags & LR_LOADFROMFILE) return SetLastError(ERROR_NOT_SUPPORTED), nullptr;
  switch (type) {
    case IMAGE_BITMAP: return LoadBitmapW(instance, name);
    case IMAGE_ICON: return LoadIconW(instance, name);
    case IMAGE_CURSOR: return LoadCursorW(instance, name);
  }
  return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
}

QZAPI BOOL DrawIcon(HDC dc, int x, int y, HICON handle) {
  auto icon = Lookup<IconObject>(handle, HandleKind::Other);
  if (!icon || !dc) return FALSE;
  if (!icon->color) {
    FrameSolid(dc, RECT{x, y, x + icon->width, y + icon->height}, GetSysColor(COLOR_BTNSHADOW));
    return TRUE;
  }
  HDC mem = CreateCompatibleDC(dc);
  // The bitmap stays the icon's property: it is selected only for the copy and put back out before
  // the DC goes.
  HGDIOBJ old = SelectObject(mem, icon->color);
  BitBlt(dc, x, y, icon->width, icon->height, mem, 0, 0, SRCCOPY);
  SelectObject(mem, old);
  DeleteDC(mem);
  return TRUE;
}

QZAPI BOOL DestroyIcon(HICON handle) {
  auto icon = Lookup<IconObject>(handle, HandleKind::Other);
  if (!icon) return FALSE;
  // The icon owns its colour bitmap, so both end together.
  if (icon->color) DeleteObject(icon->color);
  FreeHandle(handle, HandleKind::Other);
  return TRUE;
}

namespace {
HCURSOR g_currentCursor = nullptr;
}

QZAPI HCURSOR SetCursor(HCURSOR cursor) {
  HCURSOR old = g_currentCursor;
  g_currentCursor = cursor;
  return old;
}

QZAPI HCURSOR GetCursor() { return g_currentCursor; }

// Cursors are icons here.
QZAPI BOOL DestroyCursor(HCURSOR cursor) {
  // Forgotten before it is destroyed, so that GetCursor does not hand out the freed handle.
  if (cursor == g_currentCursor) g_currentCursor = nullptr;
  return DestroyIcon(cursor);
}

// Help calls are recorded in the debug output; there is no help viewer.
QZAPI BOOL WinHelpW(HWND, LPCWSTR file, UINT command, ULONG_PTR data) {
  std::u16string line = u"WinHelp: " + std::u16string(file ? file : u"") + u" command " +
                        Widen(std::to_string(command)) + u" data " + Widen(std::to_string(data));
  OutputDebugStringW(line.c_str());
  return TRUE;
}
