// GDI's drawing objects: pens, brushes, fonts, bitmaps and regions behind handles,
// the stock objects, and selecting them into a DC.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "Gdi.h"
#include "Raster.h"

namespace qz::gdi {

// Inverts the transform by the adjugate over the determinant; a zero, infinite or NaN determinant
// gives nullopt, so callers must test the result before using it.
std::optional<Matrix> Matrix::Inverse() const {
  const double det = Det();
  if (det == 0 || !std::isfinite(det)) return std::nullopt;
  Matrix r;
  r.m11 = m22 / det;
  r.m12 = -m12 / det;
  r.m21 = -m21 / det;
  r.m22 = m11 / det;
  // The translation is solved from the inverse's own linear part, so the four coefficients above
  // must be set first. With m11 = m22 = 2 and dx = 10, r.m11 is 0.5 and r.dx is -5, so that 10
  // maps back to 10 * 0.5 - 5 = 0.
  r.dx = -(dx * r.m11 + dy * r.m21);
  r.dy = -(dx * r.m12 + dy * r.m22);
  return r;
}

// ------------------------------------------------------------ regions
namespace {

using Spans = std::vector<std::pair<LONG, LONG>>;  // sorted, disjoint [left, right)

// Gives the horizontal spans a region covers throughout the band [y0, y1). Combine cuts its bands
// at every rectangle's top and bottom, so a rectangle covers a band wholly or not at all and the
// containment test misses no partial overlap.
Spans SpansAt(const RegionData& r, LONG y0, LONG y1) {
  Spans s;
  for (const RECTL& rc : r.rects)
    if (rc.top <= y0 && rc.bottom >= y1) s.emplace_back(rc.left, rc.right);
  // The merge below compares a span with the last merged one alone, which works because the spans
  // come sorted by their left edge.
  std::sort(s.begin(), s.end());
  Spans merged;
  for (auto& p : s) {
    // Touching spans join as well as overlapping ones: [0, 5) and [5, 9) become [0, 9). The max
    // keeps the longer end when one span lies inside another.
    if (!merged.empty() && p.first <= merged.back().second)
      merged.back().second = std::max(merged.back().second, p.second);
    else
      merged.push_back(p);
  }
  return merged;
}

// Tests half-open spans: the left edge belongs to the span and the right edge does not, so x = 5
// is outside [0, 5) and inside [5, 9).
bool Inside(const Spans& s, LONG x) {
  for (auto& p : s)
    if (x >= p.first && x < p.second) return true;
  return false;
}

}  // namespace

// Builds a region from corners in either order. A rectangle without width or height leaves the
// list empty, which is how an empty region is held, so no stored rectangle here is degenerate.
RegionData RegionData::FromRect(const RECTL& r) {
  RegionData d;
  RECTL n{std::min(r.left, r.right), std::min(r.top, r.bottom), std::max(r.left, r.right),
          std::max(r.top, r.bottom)};
  if (n.left < n.right && n.top < n.bottom) d.rects.push_back(n);
  return d;
}

// Combines two regions by cutting the plane into horizontal bands at every top and bottom edge,
// then each band into columns at every span edge, and keeping the columns the mode accepts. For
// (0,0,10,10) OR (5,5,15,15) the cuts are y = 0, 5, 10, 15 and the result is [0,10), [0,15) and
// [5,15) in turn. The result is a new region; neither source is changed.
RegionData RegionData::Combine(const RegionData& a, const RegionData& b, int mode) {
  if (mode == RGN_COPY) return a;
  std::vector<LONG> ys;
  for (const RECTL& r : a.rects) ys.insert(ys.end(), {r.top, r.bottom});
  for (const RECTL& r : b.rects) ys.insert(ys.end(), {r.top, r.bottom});
  std::sort(ys.begin(), ys.end());
  // Duplicate edges are dropped so that no band has zero height; a region list with no rectangles
  // leaves no bands and the result is empty.
  ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
  RegionData out;
  std::vector<RECTL> previous;  // the last band's rectangles, to coalesce with
  for (size_t i = 0; i + 1 < ys.size(); ++i) {
    const LONG y0 = ys[i], y1 = ys[i + 1];
    const Spans sa = SpansAt(a, y0, y1), sb = SpansAt(b, y0, y1);
    std::vector<LONG> xs;
    for (auto& p : sa) xs.insert(xs.end(), {p.first, p.second});
    for (auto& p : sb) xs.insert(xs.end(), {p.first, p.second});
    std::sort(xs.begin(), xs.end());
    xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
    std::vector<RECTL> band;
    for (size_t j = 0; j + 1 < xs.size(); ++j) {
      // No span edge falls between xs[j] and xs[j + 1], so testing the column's left edge settles
      // the whole column.
      const bool ia = Inside(sa, xs[j]), ib = Inside(sb, xs[j]);
      bool in = false;
      // A mode outside these four leaves `in` false and yields an empty region; CombineRgn refuses
      // such modes before it calls here.
      switch (mode) {
        case RGN_AND: in = ia && ib; break;
        case RGN_OR: in = ia || ib; break;
        case RGN_XOR: in = ia != ib; break;
        case RGN_DIFF: in = ia && !ib; break;
      }
      if (!in) continue;
      // Neighbouring accepted columns grow into one rectangle, which keeps a band's rectangles
      // maximal and lets the comparison with the band above work edge by edge.
      if (!band.empty() && band.back().right == xs[j])
        band.back().right = xs[j + 1];
      else
        band.push_back(RECTL{xs[j], y0, xs[j + 1], y1});
    }
    // A band equal in its spans to the one just above it and touching it grows that one.
    bool same = !band.empty() && band.size() == previous.size() && previous.front().bottom == y0;
    for (size_t j = 0; same && j < band.size(); ++j)
      same = band[j].left == previous[j].left && band[j].right == previous[j].right;
    if (same) {
      // The previous band's rectangles are the last ones in the output, so the tail of band.size()
      // entries is what gets stretched down to y1.
      for (size_t j = 0; j < band.size(); ++j) out.rects[out.rects.size() - band.size() + j].bottom = y1;
      // The saved copy must follow the stretch, since the next band is compared with its bottom to
      // see whether it touches.
      for (RECTL& r : previous) r.bottom = y1;
    } else {
      out.rects.insert(out.rects.end(), band.begin(), band.end());
      // An empty band is stored too, so a gap between bands stops the band after it from being
      // joined to one above the gap.
      previous = band;
    }
  }
  return out;
}

// Returns the smallest rectangle round all rectangles of the region, or (0, 0, 0, 0) for an empty
// one, which front() could not handle.
RECTL RegionData::Box() const {
  if (rects.empty()) return RECTL{0, 0, 0, 0};
  RECTL b = rects.front();
  for (const RECTL& r : rects) {
    b.left = std::min(b.left, r.left);
    b.top = std::min(b.top, r.top);
    b.right = std::max(b.right, r.right);
    b.bottom = std::max(b.bottom, r.bottom);
  }
  return b;
}

// Moves the region in place. Shifting every rectangle alike keeps their order, their disjointness
// and the band structure Combine made.
void RegionData::Offset(LONG x, LONG y) {
  for (RECTL& r : rects) {
    r.left += x;
    r.right += x;
    r.top += y;
    r.bottom += y;
  }
}

// The right and bottom edges are outside, so two regions that share an edge never both contain a
// point on it.
bool RegionData::Contains(LONG x, LONG y) const {
  for (const RECTL& r : rects)
    if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return true;
  return false;
}

// ------------------------------------------------------------ objects
bool PenObject::Geometric() const {
  // An extended pen states its type in the style bits, whatever its width; a pen of the old kind
  // counts as geometric from width 2 up, so widths 0 and 1 are cosmetic.
  if (extended) return (style & PS_TYPE_MASK) == PS_GEOMETRIC;
  return width > 1;
}

// The default palette's twenty static colours: the palette of every DC, since no
// logical palette is ever selected into one here.
constexpr COLORREF kDefaultPalette[20] = {
    RGB(0x00, 0x00, 0x00), RGB(0x80, 0x00, 0x00), RGB(0x00, 0x80, 0x00), RGB(0x80, 0x80, 0x00),
    RGB(0x00, 0x00, 0x80), RGB(0x80, 0x00, 0x80), RGB(0x00, 0x80, 0x80), RGB(0xC0, 0xC0, 0xC0),
    RGB(0xC0, 0xDC, 0xC0), RGB(0xA6, 0xCA, 0xF0), RGB(0xFF, 0xFB, 0xF0), RGB(0xA0, 0xA0, 0xA4),
    RGB(0x80, 0x80, 0x80), RGB(0xFF, 0x00, 0x00), RGB(0x00, 0xFF, 0x00), RGB(0xFF, 0xFF, 0x00),
    RGB(0x00, 0x00, 0xFF), RGB(0xFF, 0x00, 0xFF), RGB(0x00, 0xFF, 0xFF), RGB(0xFF, 0xFF, 0xFF)};

namespace {

// Puts an object behind a handle, handing over the caller's reference. When no handle can be had
// it sets the last error and returns null, so the creating functions pass its result straight on.
HGDIOBJ Publish(std::shared_ptr<GdiObject> object) {
  HANDLE h = AllocHandle(HandleKind::GdiObject, std::move(object));
  if (h == nullptr) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return h;
}

// Indexed by the stock object constants. Value 9 has no object, so its slot stays null, as does a
// slot whose handle could not be allocated.
struct Stock {
  HGDIOBJ objects[DC_PEN + 1] = {};
};

// Builds all stock objects on the first call and keeps them for the life of the process. The
// static's initialization runs once even when threads race to it, so every caller gets the same
// handles.
Stock& Stocks() {
  static Stock* stock = [] {
    auto* s = new Stock;
    auto brush = [](COLORREF c, UINT style) {
      auto b = std::make_shared<BrushObject>();
      b->style = style;
      b->color = c;
      // The stock mark is what makes DeleteObject leave the object alone; a stock object made
      // without it could be freed by any application.
      b->stock = true;
      return Publish(b);
    };
    auto pen = [](COLORREF c, DWORD style) {
      auto p = std::make_shared<PenObject>();
      p->style = style;
      p->color = c;
      p->stock = true;
      return Publish(p);
    };
    auto font = [](const char16_t* face, BYTE pitch, LONG height) {
      auto f = std::make_shared<FontObject>();
      // A positive lfHeight asks for a cell height, where a negative one would ask for a character
      // height.
      f->logfont.lfHeight = height;
      f->logfont.lfWeight = FW_NORMAL;
      f->logfont.lfPitchAndFamily = pitch;
      // Stops one short of LF_FACESIZE, leaving room for the terminating zero.
      for (int i = 0; face[i] && i < LF_FACESIZE - 1; ++i) f->logfont.lfFaceName[i] = face[i];
      f->stock = true;
      return Publish(f);
    };
    s->objects[WHITE_BRUSH] = brush(RGB(255, 255, 255), BS_SOLID);
    s->objects[LTGRAY_BRUSH] = brush(RGB(192, 192, 192), BS_SOLID);
    s->objects[GRAY_BRUSH] = brush(RGB(128, 128, 128), BS_SOLID);
    s->objects[DKGRAY_BRUSH] = brush(RGB(64, 64, 64), BS_SOLID);
    s->objects[BLACK_BRUSH] = brush(RGB(0, 0, 0), BS_SOLID);
    s->objects[NULL_BRUSH] = brush(0, BS_NULL);
    s->objects[WHITE_PEN] = pen(RGB(255, 255, 255), PS_SOLID);
    s->objects[BLACK_PEN] = pen(RGB(0, 0, 0), PS_SOLID);
    s->objects[NULL_PEN] = pen(0, PS_NULL);
    s->objects[OEM_FIXED_FONT] = font(u"Courier", FIXED_PITCH | FF_MODERN, 12);
    s->objects[ANSI_FIXED_FONT] = font(u"Courier", FIXED_PITCH | FF_MODERN, 12);
    s->objects[ANSI_VAR_FONT] = font(u"Helvetica", VARIABLE_PITCH | FF_SWISS, 12);
    s->objects[SYSTEM_FONT] = font(u"System", VARIABLE_PITCH | FF_SWISS, 16);
    s->objects[DEVICE_DEFAULT_FONT] = font(u"Courier", FIXED_PITCH | FF_MODERN, 12);
    s->objects[SYSTEM_FIXED_FONT] = font(u"Courier", FIXED_PITCH | FF_MODERN, 16);
    s->objects[DEFAULT_GUI_FONT] = font(u"Helvetica", VARIABLE_PITCH | FF_SWISS, 11);
    s->objects[DC_BRUSH] = brush(RGB(255, 255, 255), BS_SOLID);
    s->objects[DC_PEN] = pen(RGB(0, 0, 0), PS_SOLID);
    auto palette = std::make_shared<PaletteObject>();
    // The stock palette holds the same colours BitmapFromDib uses for palette indices, so the two
    // stay in step through this one table.
    for (COLORREF c : kDefaultPalette) palette->entries.push_back({GetRValue(c), GetGValue(c), GetBValue(c), 0});
    palette->stock = true;
    s->objects[DEFAULT_PALETTE] = Publish(palette);
    return s;
  }();
  return *stock;
}

// The high byte of a COLORREF tells its kind: 0 for a plain RGB, 1 for a palette index, 2 for a
// palette-relative RGB. Anything above, such as CLR_INVALID with 0xFF, is refused.
bool ValidColorRef(COLORREF c) { return (c >> 24) <= 2; }

}  // namespace

// Checks the range before the lookup. It sets no error of its own; GetStockObject adds that for
// outside callers.
HGDIOBJ StockObject(int index) {
  if (index < 0 || index > DC_PEN) return nullptr;
  return Stocks().objects[index];
}

std::shared_ptr<GdiObject> AnyObject(HGDIOBJ h) { return Lookup<GdiObject>(h, HandleKind::GdiObject); }

// Computes where the pixel bits of a packed DIB begin: header, colour masks and colour table. Zero
// means the header is unusable. An 8-bit DIB with a 40-byte header and biClrUsed 0 gives 40 + 256
// * 4 = 1064 bytes with RGB colours, or 40 + 256 * 2 = 552 with palette indices.
size_t DibHeaderBytes(const BITMAPINFO* info, UINT usage) {
  if (info == nullptr) return 0;
  const BITMAPINFOHEADER& h = info->bmiHeader;
  if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biSize > 4096) return 0;
  size_t colors = 0;
  if (h.biBitCount <= 8) colors = h.biClrUsed ? h.biClrUsed : (size_t(1) << h.biBitCount);
  // Caps the table before it is multiplied or read, since biClrUsed comes from the caller and may
  // be any 32-bit value.
  if (colors > 256) return 0;
  size_t extra = 0;
  // The three DWORD masks follow a plain BITMAPINFOHEADER; in larger headers they are part of
  // biSize already and must not be counted twice.
  if (h.biCompression == BI_BITFIELDS && h.biSize == sizeof(BITMAPINFOHEADER)) extra = 12;
  return h.biSize + extra + colors * (usage == DIB_PAL_COLORS ? 2 : 4);
}


// Copies a DIB into a new bitmap whose rows run top down, and turns its colour table into
// COLORREFs. Both lengths are limits the caller vouches for: the header with its table must fit in
// infoBytes and the rows in bitsBytes. On failure it sets the last error and returns null.
std::shared_ptr<BitmapObject> BitmapFromDib(const BITMAPINFO* info, size_t infoBytes, const void* bits,
                                            size_t bitsBytes, UINT usage) {
  const size_t header = DibHeaderBytes(info, usage);
  if (header == 0 || header > infoBytes || bits == nullptr || (usage != DIB_RGB_COLORS && usage != DIB_PAL_COLORS)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const BITMAPINFOHEADER& h = info->bmiHeader;
  const WORD bpp = h.biBitCount;
  const bool supported = (bpp == 1 || bpp == 4 || bpp == 8 || bpp == 24 || bpp == 32) &&
                         (h.biCompression == BI_RGB || (h.biCompression == BI_BITFIELDS && bpp == 32));
  // The most negative LONG has no positive counterpart, so it is turned into 0 and refused with
  // the empty heights below rather than negated.
  const LONG height = h.biHeight == LONG(0x80000000) ? 0 : h.biHeight < 0 ? -h.biHeight : h.biHeight;
  if (!supported || h.biWidth <= 0 || height == 0 || h.biPlanes != 1 ||
      h.biWidth > 65536 || height > 65536) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // DIB rows are padded to 32 bits: 3 pixels at 24 bits are 72 bits, (72 + 31) / 32 = 3 DWORDs, a
  // stride of 12 bytes.
  const size_t stride = (size_t(h.biWidth) * bpp + 31) / 32 * 4;
  if (stride * size_t(height) > bitsBytes) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto b = std::make_shared<BitmapObject>();
  b->width = h.biWidth;
  b->height = height;
  b->bitsPixel = bpp;
  const BYTE* table = reinterpret_cast<const BYTE*>(info) + h.biSize;
  if (bpp <= 8) {
    // DibHeaderBytes has limited this count to 256 and counted the entries in the header size
    // checked above, so the loop stays within infoBytes.
    const size_t n = h.biClrUsed ? h.biClrUsed : (size_t(1) << bpp);
    for (size_t i = 0; i < n; ++i) {
      if (usage == DIB_PAL_COLORS) {  // indices into the DC's palette, beyond its end wrapping round
        WORD index;
        // Copied byte by byte, as the table may start at an odd address when the packed DIB does.
        std::memcpy(&index, table + i * 2, sizeof index);
        // The palette has 20 entries, so index 21 takes the colour of entry 1.
        b->colors.push_back(kDefaultPalette[index % 20]);
        continue;
      }
      const BYTE* q = table + i * 4;  // blue, green, red, reserved
      // A table entry stores blue first while a COLORREF has red in its low byte, hence the
      // reversed order.
      b->colors.push_back(RGB(q[2], q[1], q[0]));
    }
  }
  const ULONG format = bpp == 1 ? BMF_1BPP : bpp == 4 ? BMF_4BPP : bpp == 8 ? BMF_8BPP : bpp == 24 ? BMF_24BPP : BMF_32BPP;
  b->surface = std::make_unique<engine::Bitmap>(SIZEL{h.biWidth, height}, format, BMF_TOPDOWN);
  SURFOBJ* so = b->surface->get();
  if (so == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  const BYTE* src = static_cast<const BYTE*>(bits);
  // The surface may pad its rows differently from the DIB, so the copy takes the shorter of the
  // two and runs past neither.
  const size_t copy = std::min<size_t>(stride, size_t(so->lDelta));
  for (LONG y = 0; y < height; ++y) {
    // For a bottom-up DIB of height 4, surface row 0 comes from source row 3 and row 3 from source
    // row 0.
    const LONG from = h.biHeight < 0 ? y : height - 1 - y;  // bottom-up DIBs start with the last row
    std::memcpy(static_cast<BYTE*>(so->pvScan0) + size_t(y) * size_t(so->lDelta), src + size_t(from) * stride, copy);
  }
  return b;
}

}  // namespace qz::gdi

using namespace qz;
using namespace qz::gdi;

// ------------------------------------------------------------ pens
QZAPI HPEN WINAPI CreatePen(int iStyle, int cWidth, COLORREF color) {
  // The range ends at PS_INSIDEFRAME, so user-defined and alternate styles are refused here;
  // ExtCreatePen takes those.
  if (iStyle < PS_SOLID || iStyle > PS_INSIDEFRAME || !ValidColorRef(color)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto p = std::make_shared<PenObject>();
  p->style = DWORD(iStyle);
  // A negative width becomes 0, which PenObject::Geometric treats as cosmetic.
  p->width = DWORD(std::max(cWidth, 0));
  p->color = color;
  // A wide pen of the old kind draws solid with round ends and joins.
  if (p->width > 1 && iStyle != PS_NULL && iStyle != PS_INSIDEFRAME) p->style = PS_SOLID;
  return static_cast<HPEN>(Publish(p));
}

QZAPI HPEN WINAPI CreatePenIndirect(const LOGPEN* plpen) {
  if (plpen == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The width is taken from lopnWidth.x and the y member is ignored, matching the record
  // GetObjectW gives back with y at 0.
  return CreatePen(int(plpen->lopnStyle), plpen->lopnWidth.x, plpen->lopnColor);
}

// Checks the request in steps, each guarded by `ok`, so that the later tests can read plbrush and
// pstyle without testing the pointers again. The pen keeps the caller's LOGBRUSH and a copy of the
// style array, so both may go once the call returns.
QZAPI HPEN WINAPI ExtCreatePen(DWORD iPenStyle, DWORD cWidth, const LOGBRUSH* plbrush, DWORD cStyle,
                               const DWORD* pstyle) {
  const DWORD type = iPenStyle & PS_TYPE_MASK, kind = iPenStyle & PS_STYLE_MASK;
  const DWORD cap = iPenStyle & PS_ENDCAP_MASK, join = iPenStyle & PS_JOIN_MASK;
  // The last mask covers the style, end cap, join and type fields; a bit set outside them makes
  // the pen invalid instead of being dropped.
  bool ok = plbrush != nullptr && (type == PS_COSMETIC || type == PS_GEOMETRIC) && kind <= PS_ALTERNATE &&
            cap <= PS_ENDCAP_FLAT && join <= PS_JOIN_MITER && (iPenStyle & ~0x000FFF0Fu) == 0;
  // A cosmetic pen is one pixel wide in a solid colour and carries no end cap or join bits, whose
  // zero values are the round ones.
  if (ok && type == PS_COSMETIC) ok = cWidth == 1 && cap == 0 && join == 0 && plbrush->lbStyle == BS_SOLID;
  if (ok && kind == PS_ALTERNATE) ok = type == PS_COSMETIC;
  if (ok && kind == PS_USERSTYLE) ok = cStyle > 0 && cStyle <= 16 && pstyle != nullptr;
  // A style array without PS_USERSTYLE is refused, not ignored; the count must be 0 and the
  // pointer null.
  if (ok && kind != PS_USERSTYLE) ok = cStyle == 0 && pstyle == nullptr;
  if (ok && kind == PS_USERSTYLE) {
    DWORD total = 0;
    for (DWORD i = 0; i < cStyle; ++i) total += pstyle[i];
    // At least one dash or gap must have a length, as an all-zero pattern would have nothing to
    // repeat along the line.
    ok = total != 0;
  }
  if (ok && plbrush->lbStyle != BS_SOLID && plbrush->lbStyle != BS_NULL && plbrush->lbStyle != BS_HATCHED)
    ok = false;  // pattern-brush pens are not kept
  if (ok && plbrush->lbStyle == BS_HATCHED) ok = plbrush->lbHatch <= HS_DIAGCROSS;
  if (!ok) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto p = std::make_shared<PenObject>();
  p->extended = true;
  p->type = OBJ_EXTPEN;
  p->style = iPenStyle;
  p->width = cWidth;
  p->color = plbrush->lbColor;
  p->brush = *plbrush;
  // A null brush makes the pen draw nothing, so its line style is replaced by PS_NULL while the
  // type, cap and join bits stay.
  if (plbrush->lbStyle == BS_NULL) p->style = (p->style & ~PS_STYLE_MASK) | PS_NULL;
  if (kind == PS_USERSTYLE) p->userStyle.assign(pstyle, pstyle + cStyle);
  return static_cast<HPEN>(Publish(p));
}

// ------------------------------------------------------------ brushes
QZAPI HBRUSH WINAPI CreateSolidBrush(COLORREF color) {
  LOGBRUSH lb{BS_SOLID, color, 0};
  return CreateBrushIndirect(&lb);
}

QZAPI HBRUSH WINAPI CreateHatchBrush(int iHatch, COLORREF color) {
  // A negative hatch turns into a huge unsigned value here and is refused by the upper bound in
  // CreateBrushIndirect.
  LOGBRUSH lb{BS_HATCHED, color, ULONG_PTR(iHatch)};
  return CreateBrushIndirect(&lb);
}

QZAPI HBRUSH WINAPI CreatePatternBrush(HBITMAP hbm) {
  auto bitmap = Object<BitmapObject>(hbm, OBJ_BITMAP);
  if (!bitmap) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  auto b = std::make_shared<BrushObject>();
  b->style = BS_PATTERN;
  // The brush shares ownership of the bitmap object instead of copying it, so the pattern outlives
  // the deletion of the bitmap's handle.
  b->pattern = bitmap;
  return static_cast<HBRUSH>(Publish(b));
}

QZAPI HBRUSH WINAPI CreateDIBPatternBrushPt(const VOID* lpPackedDIB, UINT iUsage) {
  const auto* info = static_cast<const BITMAPINFO*>(lpPackedDIB);
  const size_t header = DibHeaderBytes(info, iUsage);
  if (header == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // A packed DIB carries no length: the bits are as long as the header says.
  const BITMAPINFOHEADER& h = info->bmiHeader;
  // Widened before the sign change, so that even the most negative height can be negated;
  // BitmapFromDib then refuses it.
  const long long height = h.biHeight < 0 ? -(long long)h.biHeight : h.biHeight;
  // Uses the same stride formula as BitmapFromDib, so the length passed always suits its check.
  // The caller's memory must really hold that many bytes after the header.
  const size_t bitsBytes = (size_t(std::max<LONG>(h.biWidth, 0)) * h.biBitCount + 31) / 32 * 4 * size_t(height);
  auto bitmap = BitmapFromDib(info, header, static_cast<const BYTE*>(lpPackedDIB) + header, bitsBytes, iUsage);
  if (!bitmap) return nullptr;
  auto b = std::make_shared<BrushObject>();
  b->style = BS_DIBPATTERNPT;
  b->pattern = bitmap;
  return static_cast<HBRUSH>(Publish(b));
}

// The common entry for brushes: solid, hatched and null ones are made here, while pattern styles
// are sent to their own functions. What lbHatch and lbColor hold depends on the style.
QZAPI HBRUSH WINAPI CreateBrushIndirect(const LOGBRUSH* plbrush) {
  if (plbrush == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  switch (plbrush->lbStyle) {
    case BS_SOLID:
    case BS_HATCHED:
    case BS_NULL: {
      if (!ValidColorRef(plbrush->lbColor) || (plbrush->lbStyle == BS_HATCHED && plbrush->lbHatch > HS_DIAGCROSS)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
      }
      auto b = std::make_shared<BrushObject>();
      b->style = plbrush->lbStyle;
      b->color = plbrush->lbColor;
      b->hatch = plbrush->lbHatch;
      return static_cast<HBRUSH>(Publish(b));
    }
    case BS_PATTERN:
      // For a bitmap pattern lbHatch carries the bitmap's handle.
      return CreatePatternBrush(reinterpret_cast<HBITMAP>(plbrush->lbHatch));
    case BS_DIBPATTERNPT:
      // For a packed DIB lbHatch is the pointer to it and lbColor carries the colour usage,
      // DIB_RGB_COLORS or DIB_PAL_COLORS.
      return CreateDIBPatternBrushPt(reinterpret_cast<const void*>(plbrush->lbHatch), UINT(plbrush->lbColor));
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return nullptr;
}

// ------------------------------------------------------------ fonts
QZAPI HFONT WINAPI CreateFontIndirectW(const LOGFONTW* lplf) {
  if (lplf == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto f = std::make_shared<FontObject>();
  f->logfont = *lplf;
  // The caller's name may fill the whole array, so the last unit is forced to zero for code that
  // reads up to a terminator.
  f->logfont.lfFaceName[LF_FACESIZE - 1] = 0;
  return static_cast<HFONT>(Publish(f));
}

QZAPI HFONT WINAPI CreateFontW(int cHeight, int cWidth, int cEscapement, int cOrientation, int cWeight,
                               DWORD bItalic, DWORD bUnderline, DWORD bStrikeOut, DWORD iCharSet, DWORD iOutPrecision,
                               DWORD iClipPrecision, DWORD iQuality, DWORD iPitchAndFamily, LPCWSTR pszFaceName) {
  LOGFONTW lf{};
  lf.lfHeight = cHeight;
  lf.lfWidth = cWidth;
  lf.lfEscapement = cEscapement;
  lf.lfOrientation = cOrientation;
  lf.lfWeight = cWeight;
  lf.lfItalic = BYTE(bItalic != 0);
  lf.lfUnderline = BYTE(bUnderline != 0);
  lf.lfStrikeOut = BYTE(bStrikeOut != 0);
  lf.lfCharSet = BYTE(iCharSet);
  lf.lfOutPrecision = BYTE(iOutPrecision);
  lf.lfClipPrecision = BYTE(iClipPrecision);
  lf.lfQuality = BYTE(iQuality);
  lf.lfPitchAndFamily = BYTE(iPitchAndFamily);
  // The record starts zeroed and the copy stops at 31 units, so the name ends in a zero; a null
  // name leaves it empty.
  for (int i = 0; pszFaceName && pszFaceName[i] && i < LF_FACESIZE - 1; ++i) lf.lfFaceName[i] = pszFaceName[i];
  return CreateFontIndirectW(&lf);
}

// ------------------------------------------------------------ bitmaps
QZAPI HBITMAP WINAPI CreateBitmap(int nWidth, int nHeight, UINT nPlanes, UINT nBitCount, const VOID* lpBits) {
  if (nWidth <= 0 || nHeight <= 0 || nWidth > 65536 || nHeight > 65536 || nPlanes != 1 ||
      (nBitCount != 1 && nBitCount != 4 && nBitCount != 8 && nBitCount != 24 && nBitCount != 32)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto b = std::make_shared<BitmapObject>();
  b->width = nWidth;
  b->height = nHeight;
  b->bitsPixel = WORD(nBitCount);
  if (nBitCount == 1) {
    // A monochrome bitmap gets black for 0 and white for 1. Other depths of 8 bits or less start
    // without a colour table.
    b->colors = {RGB(0, 0, 0), RGB(255, 255, 255)};
    b->monochromeDevice = true;
  }
  const ULONG format = nBitCount == 1 ? BMF_1BPP : nBitCount == 4 ? BMF_4BPP : nBitCount == 8 ? BMF_8BPP
                       : nBitCount == 24 ? BMF_24BPP : BMF_32BPP;
  b->surface = std::make_unique<engine::Bitmap>(SIZEL{nWidth, nHeight}, format, BMF_TOPDOWN);
  SURFOBJ* so = b->surface->get();
  if (so == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (lpBits) {  // rows of a device bitmap are WORD aligned
    // The caller's stride and the surface's lDelta can differ in padding, so they advance
    // separately and the shorter one bounds the copy.
    const size_t stride = size_t(b->WidthBytes());
    for (int y = 0; y < nHeight; ++y)
      std::memcpy(static_cast<BYTE*>(so->pvScan0) + size_t(y) * size_t(so->lDelta),
                  static_cast<const BYTE*>(lpBits) + size_t(y) * stride, std::min<size_t>(stride, size_t(so->lDelta)));
  }
  return static_cast<HBITMAP>(Publish(b));
}

namespace {

// The rows [start, start + lines) of a bitmap, bottom-up or top-down as the DIB header
// says, between the bitmap and the caller's bits in the bitmap's own format.
int TransferDibRows(HBITMAP hbm, UINT start, UINT cLines, BYTE* out, const BYTE* in, BITMAPINFO* info) {
  auto b = Object<BitmapObject>(hbm, OBJ_BITMAP);
  if (!b) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  BITMAPINFOHEADER& h = info->bmiHeader;
  // Pixels are moved without conversion, so the depth must equal the bitmap's; a depth of 0 is
  // taken as the bitmap's own.
  if (h.biSize < sizeof(BITMAPINFOHEADER) || (h.biBitCount != 0 && h.biBitCount != b->bitsPixel) ||
      (h.biCompression != BI_RGB)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const bool topDown = h.biHeight < 0;
  const size_t stride = (size_t(b->width) * b->bitsPixel + 31) / 32 * 4;
  SURFOBJ* so = b->surface->get();
  // Must come before the subtraction below, which is unsigned and would wrap round for a start
  // past the end.
  if (start >= UINT(b->height)) return 0;
  // With height 10, start 8 and 5 lines asked, 2 rows are moved.
  const UINT lines = std::min<UINT>(cLines, UINT(b->height) - start);
  for (UINT i = 0; i < lines; ++i) {
    const UINT scan = start + i;  // scan 0 is the bottom row
    // With height 10 and start 2, the first row moved is 10 - 1 - 2 = 7 bottom-up, or 2 top-down.
    const LONG row = topDown ? LONG(scan) : b->height - 1 - LONG(scan);
    BYTE* bitmapRow = static_cast<BYTE*>(so->pvScan0) + size_t(row) * size_t(so->lDelta);
    const size_t n = std::min<size_t>(stride, size_t(so->lDelta));
    // The caller's buffer is filled from its beginning, row i of the request and not row `scan` of
    // the bitmap.
    if (out) std::memcpy(out + size_t(i) * stride, bitmapRow, n);
    if (in) std::memcpy(bitmapRow, in + size_t(i) * stride, n);
  }
  return int(lines);
}

// The rows [start, start + lines) of a bitmap of more than one bit per pixel as a
// two-colour DIB: each pixel becomes the nearer of black (0) and white (1).
int MonochromeDibRows(const BitmapObject& b, UINT start, UINT cLines, BYTE* out, BITMAPINFO* info) {
  SURFOBJ* so = b.surface ? b.surface->get() : nullptr;
  if (so == nullptr || so->pvScan0 == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  const bool topDown = info->bmiHeader.biHeight < 0;
  const size_t stride = (size_t(b.width) + 31) / 32 * 4;
  if (start >= UINT(b.height)) return 0;
  const UINT lines = std::min<UINT>(cLines, UINT(b.height) - start);
  for (UINT i = 0; i < lines; ++i) {
    const UINT scan = start + i;  // scan 0 is the bottom row
    const LONG row = topDown ? LONG(scan) : b.height - 1 - LONG(scan);
    const BYTE* pixels = static_cast<const BYTE*>(so->pvScan0) + LONG_PTR(row) * so->lDelta;
    BYTE* dib = out + size_t(i) * stride;
    // White pixels are merged in with OR, so the row must start at zero; this also clears the
    // padding up to the DWORD boundary.
    std::memset(dib, 0, stride);
    for (LONG x = 0; x < b.width; ++x) {
      ULONG rgb = 0;  // 0x00RRGGBB
      ULONG index = 0;
      switch (b.bitsPixel) {
        case 32: std::memcpy(&rgb, pixels + 4 * x, 4); break;
        case 24: rgb = pixels[3 * x] | (ULONG(pixels[3 * x + 1]) << 8) | (ULONG(pixels[3 * x + 2]) << 16); break;
        case 8: index = pixels[x]; break;
        // Two pixels share a byte and the left one is in the high half: an even x shifts by 4, an
        // odd x by 0.
        case 4: index = (pixels[x / 2] >> ((x & 1) ? 0 : 4)) & 0xF; break;
      }
      if (b.bitsPixel <= 8) {
        // An index beyond the table reads as black, which covers bitmaps made by CreateBitmap with
        // no table at all.
        const ULONG c = index < b.colors.size() ? b.colors[index] : 0;  // 0x00BBGGRR
        rgb = ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
      }
      const long r = long((rgb >> 16) & 0xFF), g = long((rgb >> 8) & 0xFF), bl = long(rgb & 0xFF);
      const long toBlack = r * r + g * g + bl * bl;
      const long toWhite = (255 - r) * (255 - r) + (255 - g) * (255 - g) + (255 - bl) * (255 - bl);
      // The comparison comes down to r + g + b of 383 or more being white: grey 128 gives 48387 to
      // white against 49152 to black and is white, grey 127 is black, as is pure red. The leftmost
      // pixel is the top bit, so x = 10 sets 0x20 in byte 1.
      if (toWhite <= toBlack) dib[x / 8] |= BYTE(0x80 >> (x & 7));
    }
  }
  return int(lines);
}

}  // namespace

// Has three paths: a header query, a conversion to two colours, and a plain copy in the bitmap's
// own depth followed by its colour table. The DC is not used. The caller's BITMAPINFO needs room
// for the table written after the header.
QZAPI int WINAPI GetDIBits(HDC, HBITMAP hbm, UINT start, UINT cLines, LPVOID lpvBits, LPBITMAPINFO lpbmi, UINT usage) {
  auto b = Object<BitmapObject>(hbm, OBJ_BITMAP);
  if (!b) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if (lpbmi == nullptr || lpbmi->bmiHeader.biSize < sizeof(BITMAPINFOHEADER) ||
      (usage != DIB_RGB_COLORS && usage != DIB_PAL_COLORS)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  BITMAPINFOHEADER& h = lpbmi->bmiHeader;
  if (h.biBitCount == 0 || lpvBits == nullptr) {  // fill in the header only
    // The sign the caller put in biHeight is kept, so a request for top-down rows is still one
    // after the query.
    const LONG height = h.biHeight < 0 ? -b->height : b->height;
    h.biWidth = b->width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = b->bitsPixel;
    h.biCompression = BI_RGB;
    h.biSizeImage = DWORD((size_t(b->width) * b->bitsPixel + 31) / 32 * 4 * size_t(b->height));
    h.biClrUsed = 0;
    return 1;
  }
  if (h.biBitCount == 1 && b->bitsPixel != 1 && h.biCompression == BI_RGB && usage == DIB_RGB_COLORS) {
    const int n = MonochromeDibRows(*b, start, cLines, static_cast<BYTE*>(lpvBits), lpbmi);
    // Index 0 is black and 1 is white, matching the bits MonochromeDibRows sets.
    const RGBQUAD table[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    std::memcpy(reinterpret_cast<BYTE*>(lpbmi->bmiColors), table, sizeof table);
    return n;
  }
  const int n = TransferDibRows(hbm, start, cLines, static_cast<BYTE*>(lpvBits), nullptr, lpbmi);
  // The table has as many entries as the bitmap's colours; deeper bitmaps write none.
  for (size_t i = 0; i < b->colors.size() && b->bitsPixel <= 8; ++i) {
    if (usage == DIB_PAL_COLORS) {  // indices into the DC's palette, in order
      const WORD index = WORD(i);
      std::memcpy(reinterpret_cast<BYTE*>(lpbmi->bmiColors) + i * sizeof index, &index, sizeof index);
      continue;
    }
    const ULONG c = b->colors[i];
    // A COLORREF holds blue in bits 16 to 23 and RGBQUAD wants blue first, so 0x00BBGGRR is taken
    // apart from the top.
    lpbmi->bmiColors[i] = RGBQUAD{BYTE(c >> 16), BYTE(c >> 8), BYTE(c), 0};
  }
  return n;
}

QZAPI int WINAPI SetDIBits(HDC, HBITMAP hbm, UINT start, UINT cLines, const VOID* lpBits, const BITMAPINFO* lpbmi,
                           UINT ColorUse) {
  // The rows go in as they are: the bitmap keeps its own colours, whichever way the
  // DIB's table names them.
  if (lpbmi == nullptr || lpBits == nullptr || (ColorUse != DIB_RGB_COLORS && ColorUse != DIB_PAL_COLORS) ||
      DibHeaderBytes(lpbmi, ColorUse) == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // TransferDibRows takes a writable header for both directions, so the caller's const one is
  // copied; the header is all it reads.
  BITMAPINFO copy = *lpbmi;
  return TransferDibRows(hbm, start, cLines, nullptr, static_cast<const BYTE*>(lpBits), &copy);
}

// ------------------------------------------------------------ regions
QZAPI HRGN WINAPI CreateRectRgn(int x1, int y1, int x2, int y2) {
  auto r = std::make_shared<RegionObject>();
  r->data = RegionData::FromRect(RECTL{x1, y1, x2, y2});
  return static_cast<HRGN>(Publish(r));
}

QZAPI HRGN WINAPI CreateRectRgnIndirect(const RECT* lprect) {
  if (lprect == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return CreateRectRgn(lprect->left, lprect->top, lprect->right, lprect->bottom);
}

// The destination may also be a source: Combine builds its result apart and it is assigned
// afterwards. The region is changed in place, so the destination handle must exist already.
QZAPI int WINAPI CombineRgn(HRGN hrgnDst, HRGN hrgnSrc1, HRGN hrgnSrc2, int iMode) {
  auto dst = Object<RegionObject>(hrgnDst, OBJ_REGION);
  auto a = Object<RegionObject>(hrgnSrc1, OBJ_REGION);
  // A copy needs no second source, so hrgnSrc2 may be null then; the first one stands in to
  // satisfy the check below.
  auto b = iMode == RGN_COPY ? a : Object<RegionObject>(hrgnSrc2, OBJ_REGION);
  if (!dst || !a || !b) {
    SetLastError(ERROR_INVALID_HANDLE);
    return ERROR;
  }
  if (iMode < RGN_AND || iMode > RGN_COPY) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return ERROR;
  }
  dst->data = RegionData::Combine(a->data, b->data, iMode);
  return dst->data.Complexity();
}

QZAPI BOOL WINAPI SetRectRgn(HRGN hrgn, int left, int top, int right, int bottom) {
  auto r = Object<RegionObject>(hrgn, OBJ_REGION);
  if (!r) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // The contents are replaced behind the same handle, with corners in either order accepted and an
  // empty rectangle giving an empty region.
  r->data = RegionData::FromRect(RECTL{left, top, right, bottom});
  return TRUE;
}

QZAPI int WINAPI OffsetRgn(HRGN hrgn, int x, int y) {
  auto r = Object<RegionObject>(hrgn, OBJ_REGION);
  if (!r) {
    SetLastError(ERROR_INVALID_HANDLE);
    return ERROR;
  }
  r->data.Offset(x, y);
  return r->data.Complexity();
}

QZAPI int WINAPI GetRgnBox(HRGN hrgn, LPRECT lprc) {
  auto r = Object<RegionObject>(hrgn, OBJ_REGION);
  if (!r || lprc == nullptr) {
    // A bad handle is reported ahead of a null rectangle when both are wrong.
    SetLastError(r ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return ERROR;
  }
  const RECTL b = r->data.Box();
  *lprc = RECT{b.left, b.top, b.right, b.bottom};
  return r->data.Complexity();
}

QZAPI BOOL WINAPI PtInRegion(HRGN hrgn, int x, int y) {
  auto r = Object<RegionObject>(hrgn, OBJ_REGION);
  // An invalid handle answers the same as a point outside the region.
  return r && r->data.Contains(x, y);
}

// ------------------------------------------------------------ handles of every kind
QZAPI HGDIOBJ WINAPI GetStockObject(int i) {
  HGDIOBJ h = StockObject(i);
  if (h == nullptr) SetLastError(ERROR_INVALID_PARAMETER);
  return h;
}

// DCs are kept under a handle kind of their own, so a handle that is no drawing object gets a
// second lookup before it is called invalid.
QZAPI DWORD WINAPI GetObjectType(HGDIOBJ h) {
  if (auto o = AnyObject(h)) return o->type;
  if (Lookup<Dc>(h, HandleKind::Dc)) return OBJ_DC;
  SetLastError(ERROR_INVALID_HANDLE);
  return 0;
}

QZAPI BOOL WINAPI DeleteObject(HGDIOBJ ho) {
  auto o = AnyObject(ho);
  if (!o) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Deleting a stock object reports success and leaves the handle valid for everyone else using
  // it.
  if (o->stock) return TRUE;
  // A DC that has the object selected keeps it alive until it selects another.
  return FreeHandle(ho, HandleKind::GdiObject) ? TRUE : FALSE;
}

QZAPI int WINAPI GetObjectW(HANDLE h, int c, LPVOID pv) {
  auto o = AnyObject(h);
  if (!o) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // Shared by every record type: a null buffer asks for the size, a buffer too small gives 0 with
  // an error and no partial copy, and otherwise the whole record is copied and its size returned.
  auto give = [&](const void* record, int size) {
    if (pv == nullptr) return size;
    if (c < size) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return 0;
    }
    std::memcpy(pv, record, size_t(size));
    return size;
  };
  switch (o->type) {
    case OBJ_PEN:
    case OBJ_EXTPEN: {
      auto p = std::static_pointer_cast<PenObject>(o);
      if (p->extended) {
        // Room is kept for one style entry even when there are none, so that the buffer covers the
        // whole declared EXTLOGPEN; the size returned counts just the entries in use.
        std::vector<BYTE> buffer(offsetof(EXTLOGPEN, elpStyleEntry) + sizeof(DWORD) * std::max<size_t>(1, p->userStyle.size()));
        auto* e = reinterpret_cast<EXTLOGPEN*>(buffer.data());
        e->elpPenStyle = p->style;
        e->elpWidth = p->width;
        e->elpBrushStyle = p->brush.lbStyle;
        e->elpColor = p->brush.lbColor;
        e->elpHatch = p->brush.lbHatch;
        e->elpNumEntries = DWORD(p->userStyle.size());
        for (size_t i = 0; i < p->userStyle.size(); ++i) e->elpStyleEntry[i] = p->userStyle[i];
        const int size = int(offsetof(EXTLOGPEN, elpStyleEntry) + sizeof(DWORD) * p->userStyle.size());
        return give(buffer.data(), size);
      }
      LOGPEN lp{p->style, POINT{LONG(p->width), 0}, p->color};
      return give(&lp, sizeof(lp));
    }
    case OBJ_BRUSH: {
      auto b = std::static_pointer_cast<BrushObject>(o);
      LOGBRUSH lb{b->style, b->color, b->hatch};
      return give(&lb, sizeof(lb));
    }
    case OBJ_FONT: {
      auto f = std::static_pointer_cast<FontObject>(o);
      return give(&f->logfont, sizeof(LOGFONTW));
    }
    case OBJ_BITMAP: {
      auto b = std::static_pointer_cast<BitmapObject>(o);
      // The bits pointer is null, so a caller who wants the pixels goes through GetDIBits.
      BITMAP bm{0, b->width, b->height, b->WidthBytes(), 1, b->bitsPixel, nullptr};
      return give(&bm, sizeof(bm));
    }
    case OBJ_PAL: {
      const WORD count = WORD(std::static_pointer_cast<PaletteObject>(o)->entries.size());
      return give(&count, sizeof(count));
    }
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return 0;
}

// Stores both the handle, to be returned by the next selection, and a shared reference to the
// object, which keeps it usable after its handle is deleted. Regions and bitmaps take paths of
// their own.
QZAPI HGDIOBJ WINAPI SelectObject(HDC hdc, HGDIOBJ h) {
  auto dc = DcOf(hdc);
  if (!dc) return nullptr;
  auto o = AnyObject(h);
  if (!o) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  DcState& s = dc->state;
  HGDIOBJ previous = nullptr;
  switch (o->type) {
    case OBJ_PEN:
    case OBJ_EXTPEN:
      previous = s.pen;
      s.pen = h;
      s.penObject = std::static_pointer_cast<PenObject>(o);
      return previous;
    case OBJ_BRUSH:
      previous = s.brush;
      s.brush = h;
      s.brushObject = std::static_pointer_cast<BrushObject>(o);
      return previous;
    case OBJ_FONT:
      previous = s.font;
      s.font = h;
      s.fontObject = std::static_pointer_cast<FontObject>(o);
      return previous;
    case OBJ_REGION: {
      const int kind = SelectClipRgn(hdc, static_cast<HRGN>(h));
      // For a region the result is the kind of the resulting clip region, not a previous handle,
      // so it must not be selected back.
      return kind == ERROR ? HGDI_ERROR : reinterpret_cast<HGDIOBJ>(ULONG_PTR(kind));
    }
    case OBJ_BITMAP:
      // Bitmaps are selected into memory DCs only.
      previous = s.bitmap;
      // The DC kind is tested first, so other DCs fall through to the error without
      // SelectRasterBitmap being called.
      if (dc->kind() == DcKind::Raster && SelectRasterBitmap(*dc, h, std::static_pointer_cast<BitmapObject>(o)))
        return previous;
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

QZAPI HGDIOBJ WINAPI GetCurrentObject(HDC hdc, UINT type) {
  auto dc = DcOf(hdc);
  if (!dc) return nullptr;
  switch (type) {
    case OBJ_PEN: return dc->state.pen;
    case OBJ_BRUSH: return dc->state.brush;
    case OBJ_FONT: return dc->state.font;
    case OBJ_BITMAP: return dc->state.bitmap;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return nullptr;
}

// ------------------------------------------------------------ palettes
QZAPI HPALETTE WINAPI CreatePalette(const LOGPALETTE* plpal) {
  if (plpal == nullptr || plpal->palVersion != 0x300 || plpal->palNumEntries == 0 || plpal->palNumEntries > 256) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto p = std::make_shared<PaletteObject>();
  // The entries are copied, so the caller's LOGPALETTE may be freed after the call; it must hold
  // all palNumEntries entries.
  p->entries.assign(plpal->palPalEntry, plpal->palPalEntry + plpal->palNumEntries);
  return static_cast<HPALETTE>(Publish(p));
}

QZAPI HPALETTE WINAPI SelectPalette(HDC hdc, HPALETTE hPal, BOOL) {
  auto dc = DcOf(hdc);
  auto o = AnyObject(hPal);
  if (!dc || !o || o->type != OBJ_PAL) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // A null palette in the state stands for the default one, and the caller is given the stock
  // handle so that it has something to select back.
  HPALETTE old = dc->state.palette ? dc->state.palette : static_cast<HPALETTE>(StockObject(DEFAULT_PALETTE));
  // The stock palette is stored as null again, so the default has a single form in the state. The
  // handle is recorded for the next call to return.
  dc->state.palette = hPal == StockObject(DEFAULT_PALETTE) ? nullptr : hPal;
  return old;
}

QZAPI UINT WINAPI RealizePalette(HDC hdc) {
  if (!DcOf(hdc)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return GDI_ERROR;
  }
  // Zero means that no entries were mapped, which is a success; GDI_ERROR is kept for a bad DC.
  return 0;
}

QZAPI UINT WINAPI GetPaletteEntries(HPALETTE hpal, UINT iStart, UINT cEntries, LPPALETTEENTRY pPalEntries) {
  auto o = AnyObject(hpal);
  if (!o || o->type != OBJ_PAL) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  const auto& entries = std::static_pointer_cast<PaletteObject>(o)->entries;
  // Without a buffer the answer is the total number of entries, whatever range was asked.
  if (pPalEntries == nullptr) return UINT(entries.size());
  if (iStart >= entries.size()) return 0;
  // The start was checked above, so the subtraction cannot wrap; with 20 entries, a start of 16
  // and 10 asked, 4 are copied.
  const UINT n = std::min<UINT>(cEntries, UINT(entries.size()) - iStart);
  std::copy_n(entries.begin() + iStart, n, pPalEntries);
  return n;
}
