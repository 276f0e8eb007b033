// The raster device: paths, blits and glyphs painted with cairo into 32-bit pixels.
#include "Raster.h"

#include <qz/userfile.h>

#include <cerrno>

#include "../engine/CairoCalls.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace qz::gdi {
namespace {

// Turns a clip object into a plain rectangle list for the code that tests or paints pixel by
// pixel. No clip and a trivial clip both give the whole surface, so callers need no special case;
// a complex region with nothing in it gives an empty list, which admits no pixel.
std::vector<RECTL> ClipRects(CLIPOBJ* pco, const RECTL& surface) {
  std::vector<RECTL> rects;
  if (!pco || pco->iDComplexity == DC_TRIVIAL) {
    rects.push_back(surface);
    return rects;
  }
  if (pco->iDComplexity == DC_RECT) {
    rects.push_back(pco->rclBounds);
    return rects;
  }
  struct {
    ULONG c;
    RECTL arcl[32];
  } buffer;
  // CD_ANY lets the rectangles come in any order, which is enough here: the list is only tested
  // for membership or joined into one path.
  CLIPOBJ_cEnumStart(pco, FALSE, CT_RECTANGLES, CD_ANY, 0);
  BOOL more;
  do {
    // The result tells whether more batches follow, not whether this one holds anything, so the
    // batch is stored before the loop tests it. A region of 40 rectangles needs at least two
    // rounds, as the buffer takes 32.
    more = CLIPOBJ_bEnum(pco, sizeof buffer, reinterpret_cast<ULONG*>(&buffer));
    for (ULONG i = 0; i < buffer.c && i < 32; ++i) rects.push_back(buffer.arcl[i]);
  } while (more);
  return rects;
}

// Joins the rectangles into one path and clips to it once; a cairo_clip for each would intersect
// them instead and leave nothing of two separate ones. It uses up the context's current path, so
// it has to run before any figure is built. An empty list makes an empty clip, and nothing is
// painted.
void ApplyClip(cairo_t* cr, CLIPOBJ* pco, const RECTL& surface) {
  if (!pco || pco->iDComplexity == DC_TRIVIAL) return;
  for (const RECTL& r : ClipRects(pco, surface))
    cairo_rectangle(cr, r.left, r.top, r.right - r.left, r.bottom - r.top);
  cairo_clip(cr);
}

// A hatch or pattern brush as the raster device realizes it: the pattern's pixels.
struct RealizedPattern {
  LONG width, height;
  // The array runs on past the struct: RealizeRasterBrush allocates room for all the pixels behind
  // it. Rows follow each other without padding, so pixel (x, y) is at y * width + x.
  ULONG pixels[1];  // 0x00RRGGBB, width * height
};

// One cell of an 8-by-8 hatch, with x and y from 0 to 7. True means the line's colour, false the
// background; an unknown hatch is all background.
bool HatchBit(ULONG hatch, LONG x, LONG y) {
  switch (hatch) {
    case 0: return y == 3;                // HS_HORIZONTAL
    case 1: return x == 3;                // HS_VERTICAL
    case 2: return x == y;                // HS_FDIAGONAL
    case 3: return x + y == 7;            // HS_BDIAGONAL
    case 4: return x == 3 || y == 3;      // HS_CROSS
    case 5: return x == y || x + y == 7;  // HS_DIAGCROSS
  }
  return false;
}

// The raw value of a pattern pixel, not yet translated: a colour for 24 and 32 bits, a table index
// below that. Anything outside the bitmap reads as 0. The row offset is signed, because lDelta is
// negative when the rows are stored bottom-up.
ULONG SourceIndex(SURFOBJ* src, LONG x, LONG y) {
  if (!src || !src->pvScan0 || x < 0 || y < 0 || x >= src->sizlBitmap.cx || y >= src->sizlBitmap.cy) return 0;
  const BYTE* row = static_cast<const BYTE*>(src->pvScan0) + LONG_PTR(y) * src->lDelta;
  switch (src->iBitmapFormat) {
    case BMF_32BPP: return reinterpret_cast<const ULONG*>(row)[x];
    case BMF_24BPP: return row[x * 3] | (row[x * 3 + 1] << 8) | (row[x * 3 + 2] << 16);
    case BMF_8BPP: return row[x];
    // Two pixels share a byte, the left one in the high half: x = 5 reads the low half of byte 2.
    case BMF_4BPP: return (row[x / 2] >> ((x & 1) ? 0 : 4)) & 0xF;
    // The leftmost pixel is the highest bit: x = 10 reads byte 1 shifted right by 5.
    case BMF_1BPP: return (row[x / 8] >> (7 - (x & 7))) & 1;
  }
  return 0;
}

// The raster device's own DrvRealizeBrush: the pattern's pixels through its colours.
BOOL RealizeRasterBrush(BRUSHOBJ* pbo, SURFOBJ*, SURFOBJ* pattern, SURFOBJ*, XLATEOBJ* xlo, ULONG hatch) {
  LONG w = 8, h = 8;
  // Values below HS_DDI_MAX name a standard hatch and need no pattern bitmap; from there on the
  // pixels come from `pattern`. The limit of 256 a side keeps w * h at 65536 or less, so the size
  // computed below cannot overflow.
  if (hatch >= HS_DDI_MAX) {
    if (!pattern || pattern->sizlBitmap.cx <= 0 || pattern->sizlBitmap.cy <= 0 ||
        pattern->sizlBitmap.cx > 256 || pattern->sizlBitmap.cy > 256)
      return FALSE;
    w = pattern->sizlBitmap.cx;
    h = pattern->sizlBitmap.cy;
  }
  // The memory belongs to the brush object, and SetPaint and RopPixels get it back through
  // BRUSHOBJ_pvGetRbrush. An 8-by-8 hatch asks for 12 + 4 * 64 = 268 bytes, one pixel more than it
  // fills, since the struct already counts one.
  auto* r = static_cast<RealizedPattern*>(
      BRUSHOBJ_pvAllocRbrush(pbo, ULONG(sizeof(RealizedPattern) + sizeof(ULONG) * size_t(w * h))));
  if (!r) return FALSE;
  r->width = w;
  r->height = h;
  for (LONG y = 0; y < h; ++y)
    for (LONG x = 0; x < w; ++x) {
      // A hatch acts as a two-colour bitmap: index 1 on its lines, 0 between them. The translation
      // then turns both into the brush's colours.
      ULONG index = hatch < HS_DDI_MAX ? (HatchBit(hatch, x, y) ? 1 : 0) : SourceIndex(pattern, x, y);
      r->pixels[y * w + x] = (xlo ? XLATEOBJ_iXlate(xlo, index) : index) & 0xFFFFFF;
    }
  return TRUE;
}

// The brush as cairo's source: its colour, or its pattern repeated from the brush
// origin. The returned surface (if any) must live until the painting is done.
cairo_surface_t* SetPaint(cairo_t* cr, BRUSHOBJ* pbo, const POINTL* org) {
  // The solid colour 0xFFFFFFFF marks a brush that has no single colour and must be realized.
  // Without a brush the paint is black.
  ULONG c = pbo ? pbo->iSolidColor : 0;
  if (c == 0xFFFFFFFFu) {
    auto* r = static_cast<const RealizedPattern*>(BRUSHOBJ_pvGetRbrush(pbo));
    if (r) {
      cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_RGB24, r->width, r->height);
      // Cairo wants a flush before its pixels are touched directly and a mark_dirty afterwards, or
      // it may go on using what it had cached.
      cairo_surface_flush(img);
      unsigned char* data = cairo_image_surface_get_data(img);
      int stride = cairo_image_surface_get_stride(img);
      // Copied row by row because cairo picks its own stride, which need not equal width * 4.
      for (LONG y = 0; y < r->height; ++y)
        std::memcpy(data + y * stride, r->pixels + y * r->width, size_t(r->width) * 4);
      cairo_surface_mark_dirty(img);
      cairo_pattern_t* pat = cairo_pattern_create_for_surface(img);
      cairo_pattern_set_extend(pat, CAIRO_EXTEND_REPEAT);
      cairo_pattern_set_filter(pat, CAIRO_FILTER_NEAREST);
      cairo_matrix_t m;
      // A pattern matrix leads from the target's coordinates to the pattern's, hence the minus
      // signs: with the origin at (3, 2), target point (3, 2) shows pattern pixel (0, 0).
      cairo_matrix_init_translate(&m, org ? -org->x : 0, org ? -org->y : 0);
      cairo_pattern_set_matrix(pat, &m);
      cairo_set_source(cr, pat);
      // The context holds its own reference to the pattern, and the pattern one to the image. The
      // reference returned to the caller is a separate one that the caller must destroy.
      cairo_pattern_destroy(pat);
      return img;
    }
    c = 0x808080;  // a pattern that cannot be realized paints as its middle grey
  }
  // The colour is laid out as 0x00RRGGBB: 0xFF8000 gives red 1.0, green about 0.5 and blue 0.
  cairo_set_source_rgb(cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0);
  return nullptr;
}

// For callers without a brush origin. The extra reference can go at once, because the context's
// source still keeps the image alive.
void SetColor(cairo_t* cr, BRUSHOBJ* pbo) {
  if (cairo_surface_t* keep = SetPaint(cr, pbo, nullptr)) cairo_surface_destroy(keep);
}

// Mixes other than copying paint as copies, except those that leave the target alone
// and the inverting one (focus rectangles), which cairo's difference operator draws.
bool SetMix(cairo_t* cr, MIX mix) {
  // False tells the caller to draw nothing at all. For the inverting mixes the source set earlier
  // is replaced by white, so this has to run after SetPaint or SetColor. The difference from white
  // inverts each channel: 0x20 becomes 0xDF.
  switch (MIX_FOREGROUND(mix)) {
    case R2_NOP: return false;
    case R2_NOT:
    case R2_XORPEN:
      cairo_set_operator(cr, CAIRO_OPERATOR_DIFFERENCE);
      cairo_set_source_rgb(cr, 1, 1, 1);
      return true;
  }
  return true;
}

// Replays a GDI path into the context's current path. Coordinates are fixed point with four
// fraction bits, so dividing by 16 gives pixels: 40 is 2.5. The caller strokes or fills the
// result.
void AddPath(cairo_t* cr, PATHOBJ* ppo) {
  PATHOBJ_vEnumStart(ppo);
  PATHDATA pd;
  // Kept outside the loop so that a triple split between two records is still completed by the
  // second one.
  std::vector<POINTFIX> pending;  // bezier points waiting for their triple
  BOOL more;
  do {
    more = PATHOBJ_bEnum(ppo, &pd);
    ULONG i = 0;
    // The first point of a subpath is its start and never part of a bezier triple, so it is
    // consumed here and the loop goes on from the second.
    if ((pd.flags & PD_BEGINSUBPATH) && pd.count > 0) {
      cairo_move_to(cr, pd.pptfx[0].x / 16.0, pd.pptfx[0].y / 16.0);
      i = 1;
      pending.clear();
    }
    for (; i < pd.count; ++i) {
      if (pd.flags & PD_BEZIERS) {
        pending.push_back(pd.pptfx[i]);
        if (pending.size() == 3) {
          cairo_curve_to(cr, pending[0].x / 16.0, pending[0].y / 16.0, pending[1].x / 16.0, pending[1].y / 16.0,
                         pending[2].x / 16.0, pending[2].y / 16.0);
          pending.clear();
        }
      } else {
        cairo_line_to(cr, pd.pptfx[i].x / 16.0, pd.pptfx[i].y / 16.0);
      }
    }
    if ((pd.flags & PD_ENDSUBPATH) && (pd.flags & PD_CLOSEFIGURE)) cairo_close_path(cr);
  } while (more);
}

// A cosmetic line stops short of its last point, as GDI's lines do: the last segment of
// each open figure is drawn one pixel shorter along its longer axis, so that a line
// drawn on from there does not cover that point twice. A figure left with its first
// point alone is that pixel (added to `dots`). Closed figures are drawn whole. For
// paths of straight segments only.
void AddCosmeticPath(cairo_t* cr, PATHOBJ* ppo, std::vector<POINTFIX>* dots) {
  // Points are gathered for a whole figure first, across records, because the last segment can
  // only be shortened once the figure's end is known.
  std::vector<POINTFIX> figure;
  // Finishes the gathered figure and empties the list, so calling it again with nothing gathered
  // does no harm. Only open figures are shortened.
  auto emit = [&](bool closed) {
    if (figure.empty()) return;
    if (!closed && figure.size() >= 2) {
      const POINTFIX prev = figure[figure.size() - 2];
      POINTFIX& last = figure.back();
      const LONG dx = last.x - prev.x, dy = last.y - prev.y;
      // The longer axis sets how much is cut: 16 units, one pixel. A segment from (0, 0) to (160,
      // 80) has major 160 and now ends at (144, 72), that is at pixel (9, 4.5), with its slope
      // kept.
      const LONG major = std::max(std::labs(dx), std::labs(dy));
      // A segment of a pixel or less would vanish or turn round, so its end point is dropped
      // instead. This test also keeps the division below from dividing by zero when both points
      // coincide.
      if (major <= 16) {
        figure.pop_back();
      } else {
        last.x = prev.x + LONG(std::lround(double(dx) * double(major - 16) / double(major)));
        last.y = prev.y + LONG(std::lround(double(dy) * double(major - 16) / double(major)));
      }
      // Nothing but the starting point is left, and stroking that would draw nothing; the caller
      // fills it as a pixel of its own.
      if (figure.size() == 1) {
        dots->push_back(figure[0]);
        figure.clear();
        return;
      }
    }
    cairo_move_to(cr, figure[0].x / 16.0, figure[0].y / 16.0);
    for (size_t i = 1; i < figure.size(); ++i) cairo_line_to(cr, figure[i].x / 16.0, figure[i].y / 16.0);
    if (closed) cairo_close_path(cr);
    figure.clear();
  };
  PATHOBJ_vEnumStart(ppo);
  PATHDATA pd;
  BOOL more;
  do {
    more = PATHOBJ_bEnum(ppo, &pd);
    // A new subpath ends the one before it, which was left open if it is still in the list.
    if (pd.flags & PD_BEGINSUBPATH) emit(false);
    for (ULONG i = 0; i < pd.count; ++i) figure.push_back(pd.pptfx[i]);
    if (pd.flags & PD_ENDSUBPATH) emit((pd.flags & PD_CLOSEFIGURE) != 0);
  } while (more);
  // A path may stop without an end flag; what was gathered by then is drawn as an open figure.
  emit(false);
}

// Draws for a DC on a shared RasterSurface in two ways: shapes go through cairo, set up by
// Painter, while glyphs, copies and general raster operations write the pixels directly. Both work
// on the same memory, so direct access has to lie between surface->Flush() and
// surface->MarkDirty(). The surface is shared so that RasterSurfaceOf can hand it out beyond the
// life of this device.
class RasterDevice : public DcDevice {
 public:
  explicit RasterDevice(std::shared_ptr<RasterSurface> s) : surface(std::move(s)) {
    info.ulVersion = 0x5000;
    info.ulTechnology = DT_RASDISPLAY;
    info.ulHorzRes = ULONG(surface->width());
    info.ulVertRes = ULONG(surface->height());
    // Millimetres at 96 pixels per inch, 25.4 / 96 in whole numbers: 1920 pixels are 508 mm.
    info.ulHorzSize = info.ulHorzRes * 254 / 960;
    info.ulVertSize = info.ulVertRes * 254 / 960;
    info.cBitsPixel = 32;
    info.cPlanes = 1;
    info.ulNumColors = 0xFFFFFFFF;
    info.ulLogPixelsX = info.ulLogPixelsY = 96;
    devinfo.iDitherFormat = BMF_32BPP;
  }

  SURFOBJ* Surface() const override { return surface->surfobj(); }
  const GDIINFO& Info() const override { return info; }
  const DEVINFO& DevInfo() const override { return devinfo; }
  ULONG DeviceColor(COLORREF rgb) const override {
    // A COLORREF has red in the low byte, the surface has blue there, so the outer bytes change
    // places: 0x00332211 becomes 0x00112233.
    return ((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF);
  }
  engine::RealizeBrushCallback Realizer() const override { return RealizeRasterBrush; }

  BOOL StrokePath(PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ*, BRUSHOBJ* pbo, POINTL*, LINEATTRS* la, MIX mix) override {
    if (!Paints()) return FALSE;
    Painter p(*this, pco);
    SetColor(p.cr, pbo);
    // A mix that leaves the target alone counts as drawn, so this is success and not a refusal.
    if (!SetMix(p.cr, mix)) return TRUE;
    double width = 1;
    // Only geometric lines carry a width in elWidth.e. Cosmetic ones, and a missing LINEATTRS,
    // stay at one pixel.
    if (la && (la->fl & LA_GEOMETRIC)) width = std::max(1.0f, la->elWidth.e);
    cairo_set_line_width(p.cr, width);
    // Whole coordinates lie on the corners between pixels, and a one-pixel line centred there
    // would straddle two rows. The shift comes after Painter has set the clip, so the clip stays
    // where it was.
    if (width <= 1) cairo_translate(p.cr, 0.5, 0.5);  // cosmetic lines cover whole pixels
    if (la) {
      cairo_set_line_cap(p.cr, la->iEndCap == ENDCAP_ROUND ? CAIRO_LINE_CAP_ROUND
                               : la->iEndCap == ENDCAP_SQUARE ? CAIRO_LINE_CAP_SQUARE
                                                              : CAIRO_LINE_CAP_BUTT);
      cairo_set_line_join(p.cr, la->iJoin == JOIN_ROUND ? CAIRO_LINE_JOIN_ROUND
                                : la->iJoin == JOIN_BEVEL ? CAIRO_LINE_JOIN_BEVEL
                                                          : CAIRO_LINE_JOIN_MITER);
    }
    cairo_set_antialias(p.cr, CAIRO_ANTIALIAS_NONE);
    std::vector<POINTFIX> dots;
    // Shortening the last segment makes sense only for thin straight lines; wide lines and paths
    // with curves are drawn to their full length.
    if (width <= 1 && !(ppo->fl & PO_BEZIERS)) AddCosmeticPath(p.cr, ppo, &dots);
    else AddPath(p.cr, ppo);
    // Stroking also clears the current path, so the dots below start from an empty one.
    cairo_stroke(p.cr);
    // A dot at x = 48 is pixel 3: the rectangle starts at 2.5, and the shift of 0.5 still in force
    // puts it on 3 to 4.
    for (const POINTFIX& d : dots)  // whole pixels: the half-pixel shift is undone
      cairo_rectangle(p.cr, std::floor(d.x / 16.0 + 0.5) - 0.5, std::floor(d.y / 16.0 + 0.5) - 0.5, 1, 1);
    if (!dots.empty()) cairo_fill(p.cr);
    return TRUE;
  }

  BOOL FillPath(PATHOBJ* ppo, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* org, MIX mix, FLONG options) override {
    if (!Paints()) return FALSE;
    Painter p(*this, pco);
    // Handed to the painter, which releases the pattern image after its context is gone, on every
    // way out of the function.
    p.keep = SetPaint(p.cr, pbo, org);
    if (!SetMix(p.cr, mix)) return TRUE;
    cairo_set_antialias(p.cr, CAIRO_ANTIALIAS_NONE);
    cairo_set_fill_rule(p.cr, (options & FP_WINDINGMODE) ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
    AddPath(p.cr, ppo);
    cairo_fill(p.cr);
    return TRUE;
  }

  // The fill comes first so that the outline lies on top of it. Both calls enumerate the path from
  // its start, and the result is that of the stroke alone.
  BOOL StrokeAndFillPath(PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo, BRUSHOBJ* stroke, LINEATTRS* la, BRUSHOBJ* fill,
                         POINTL* org, MIX mix, FLONG options) override {
    FillPath(ppo, pco, fill, org, mix, options);
    return StrokePath(ppo, pco, pxo, stroke, org, la, mix);
  }

  BOOL BitBlt(SURFOBJ* src, SURFOBJ* mask, CLIPOBJ* pco, XLATEOBJ* xlo, RECTL* dest, POINTL* srcPoint, POINTL*,
              BRUSHOBJ* pbo, POINTL* org, ROP4 rop) override {
    if (!dest) return FALSE;
    // Two operations through a mask are not drawn here: refused, GDI makes the mask a
    // clip of each.
    if (mask && BYTE(rop >> 8) != BYTE(rop)) return FALSE;
    // The low byte is the operation where the mask is set, the next byte the one where it is
    // clear. With a mask both are equal by now, so the mask makes no difference and the low byte
    // is enough.
    BYTE r3 = BYTE(rop & 0xFF);
    if (r3 == 0xF0 || r3 == 0x00 || r3 == 0xFF || r3 == 0x55 || r3 == 0x5A) {  // PATCOPY, BLACK, WHITE, DSTINVERT, PATINVERT
      if (!Paints()) return FALSE;
      Painter p(*this, pco);
      if (r3 == 0x00) cairo_set_source_rgb(p.cr, 0, 0, 0);
      else if (r3 == 0xFF) cairo_set_source_rgb(p.cr, 1, 1, 1);
      else if (r3 == 0x55) SetMix(p.cr, R2_NOT);
      else p.keep = SetPaint(p.cr, pbo, org);
      // Replaces the default operator only after the brush has been set as the source. With a
      // white brush the difference is an inversion.
      if (r3 == 0x5A) cairo_set_operator(p.cr, CAIRO_OPERATOR_DIFFERENCE);
      cairo_rectangle(p.cr, dest->left, dest->top, dest->right - dest->left, dest->bottom - dest->top);
      cairo_fill(p.cr);
      return TRUE;
    }
    if (r3 == 0xAA) return TRUE;  // the target as it is
    // The operation byte is a truth table, and bit 1 of the index stands for the source. Shifting
    // by 2 lays the entries with the source set over those with it clear; if they agree, the
    // source has no influence. 0xCC gives 0x33 against 0x00 and needs one, 0xA5 gives 0x21 twice
    // and does not.
    const bool needsSource = ((r3 >> 2) & 0x33) != (r3 & 0x33);
    if (needsSource && (!src || !srcPoint)) return FALSE;
    if (r3 == 0xCC) return CopyPixels(src, xlo, pco, *dest, *srcPoint);
    const POINTL from = srcPoint ? *srcPoint : POINTL{0, 0};
    // The same size as the target, so RopPixels maps source to target pixel for pixel.
    const RECTL srcRect{from.x, from.y, from.x + (dest->right - dest->left), from.y + (dest->bottom - dest->top)};
    // A source the operation ignores is left out; otherwise RopPixels would skip target pixels
    // that fall outside it.
    return RopPixels(needsSource ? src : nullptr, xlo, pco, *dest, srcRect, pbo, org, r3);
  }

  BOOL StretchBlt(SURFOBJ* src, SURFOBJ*, CLIPOBJ* pco, XLATEOBJ* xlo, COLORADJUSTMENT*, POINTL*, RECTL* dest,
                  RECTL* srcRect, POINTL*, ULONG, BRUSHOBJ* pbo, ROP4 rop) override {
    if (!src || !dest || !srcRect) return FALSE;
    // Anything but a plain copy takes the general route. No brush origin is passed, so a pattern
    // starts at (0, 0).
    if ((rop & 0xFF) != 0xCC) return RopPixels(src, xlo, pco, *dest, *srcRect, pbo, nullptr, BYTE(rop));
    LONG sw = srcRect->right - srcRect->left, sh = srcRect->bottom - srcRect->top;
    LONG dw = dest->right - dest->left, dh = dest->bottom - dest->top;
    if (sw == 0 || sh == 0 || dw == 0 || dh == 0) return TRUE;
    surface->Flush();
    RECTL whole{0, 0, surface->width(), surface->height()};
    auto clips = ClipRects(pco, whole);
    // A mirrored target has its right edge left of its left one. The loops run over the ordered
    // range, while the signed dw and dh below turn the direction round.
    LONG x0 = std::min(dest->left, dest->right), x1 = std::max(dest->left, dest->right);
    LONG y0 = std::min(dest->top, dest->bottom), y1 = std::max(dest->top, dest->bottom);
    for (LONG y = std::max<LONG>(y0, 0); y < std::min(y1, surface->height()); ++y)
      for (LONG x = std::max<LONG>(x0, 0); x < std::min(x1, surface->width()); ++x) {
        if (!Inside(clips, x, y)) continue;
        // Samples at the pixel's centre: two source pixels over four target pixels give 0.25,
        // 0.75, 1.25 and 1.75, so 0, 0, 1, 1.
        LONG sx = srcRect->left + LONG((double(x - dest->left) + 0.5) * sw / dw);
        LONG sy = srcRect->top + LONG((double(y - dest->top) + 0.5) * sh / dh);
        ULONG c;
        // Target pixels whose source lies outside the bitmap keep what they had.
        if (!SourcePixel(src, xlo, sx, sy, &c)) continue;
        PixelRow(y)[x] = c;
      }
    surface->MarkDirty();
    return TRUE;
  }

  BOOL GradientFill(CLIPOBJ*, XLATEOBJ*, TRIVERTEX*, ULONG, PVOID, ULONG, RECTL*, POINTL*, ULONG) override {
    return FALSE;
  }

  // Paints the background rectangle, then the glyphs, then the bars. Only the background needs
  // cairo; the rest is written straight into the pixels, so text without a background is drawn
  // even where cairo is not available.
  BOOL TextOut(STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco, RECTL* extra, RECTL* opaque, BRUSHOBJ* fore,
               BRUSHOBJ* opaqueBrush, POINTL*, MIX) override {
    if (opaque && opaqueBrush) {
      if (!Paints()) return FALSE;
      Painter p(*this, pco);
      SetColor(p.cr, opaqueBrush);
      cairo_rectangle(p.cr, opaque->left, opaque->top, opaque->right - opaque->left, opaque->bottom - opaque->top);
      cairo_fill(p.cr);
    }
    if (!pstro || !pfo) return TRUE;
    // The painter above is already gone, and the flush brings its rectangle into the pixels before
    // the glyphs are written over it.
    surface->Flush();
    RECTL whole{0, 0, surface->width(), surface->height()};
    auto clips = ClipRects(pco, whole);
    ULONG color = fore ? fore->iSolidColor : 0;
    STROBJ_vEnumStart(pstro);
    ULONG count = 0;
    PGLYPHPOS pos = nullptr;
    BOOL more;
    do {
      more = STROBJ_bEnum(pstro, &count, &pos);
      for (ULONG i = 0; pos && i < count; ++i) {
        GLYPHBITS* bits = nullptr;
        // The string may bring its glyph bitmaps along; if not, each one is asked of the font by
        // its handle. A glyph with no bitmap from either is left out.
        if (pos[i].pgdf && pos[i].pgdf->pgb) {
          bits = pos[i].pgdf->pgb;
        } else {
          GLYPHDATA* gd = nullptr;
          HGLYPH hg = pos[i].hg;
          if (FONTOBJ_cGetGlyphs(pfo, FO_GLYPHBITS, 1, &hg, reinterpret_cast<PVOID*>(&gd)) && gd) bits = gd->gdf.pgb;
        }
        if (!bits) continue;
        // The glyph's position plus the offset of its bitmap gives the bitmap's top left corner;
        // the offset may be negative.
        LONG ox = pos[i].ptl.x + bits->ptlOrigin.x, oy = pos[i].ptl.y + bits->ptlOrigin.y;
        // Glyph rows are one bit per pixel and padded to whole bytes only: 11 pixels take 2 bytes.
        LONG rowBytes = (bits->sizlBitmap.cx + 7) / 8;
        for (LONG gy = 0; gy < bits->sizlBitmap.cy; ++gy) {
          LONG y = oy + gy;
          if (y < 0 || y >= surface->height()) continue;
          const BYTE* row = bits->aj + gy * rowBytes;
          for (LONG gx = 0; gx < bits->sizlBitmap.cx; ++gx) {
            if (!(row[gx / 8] & (0x80 >> (gx % 8)))) continue;
            LONG x = ox + gx;
            if (x < 0 || x >= surface->width() || !Inside(clips, x, y)) continue;
            PixelRow(y)[x] = color;
          }
        }
      }
    } while (more);
    // The underline and strike-out bars, in the text's colour; the list ends with an
    // empty rectangle.
    for (const RECTL* r = extra; r != nullptr && (r->left | r->top | r->right | r->bottom) != 0; ++r) {
      for (LONG y = std::max<LONG>(r->top, 0); y < std::min<LONG>(r->bottom, surface->height()); ++y)
        for (LONG x = std::max<LONG>(r->left, 0); x < std::min<LONG>(r->right, surface->width()); ++x)
          if (Inside(clips, x, y)) PixelRow(y)[x] = color;
    }
    surface->MarkDirty();
    return TRUE;
  }

 private:
  // Whether cairo paints on the surface (loaded with the surface's pixels); the last
  // error says why not.
  bool Paints() const {
    if (surface->cairo()) return true;
    qz::cairo::Bind();  // sets the last error again
    return false;
  }

  // A context for one drawing call, already turned the right way up and clipped. It needs a cairo
  // surface, so callers ask Paints() first.
  struct Painter {
    Painter(RasterDevice& d, CLIPOBJ* pco) : cr(cairo_create(d.surface->cairo())) {
      // Mapping y to height - y puts GDI's top row where cairo expects its last. It comes before
      // ApplyClip, so the clip rectangles are turned along with everything drawn later.
      if (d.surface->flipped()) {  // rows stored bottom-up: cairo sees them upside down
        cairo_translate(cr, 0, d.surface->height());
        cairo_scale(cr, 1, -1);
      }
      RECTL whole{0, 0, d.surface->width(), d.surface->height()};
      ApplyClip(cr, pco, whole);
    }
    ~Painter() {
      cairo_destroy(cr);
      if (keep) cairo_surface_destroy(keep);
    }
    cairo_t* cr;
    cairo_surface_t* keep = nullptr;
  };

  // Right and bottom edges are outside, as in GDI: a rectangle from 0 to 10 holds x = 9 but not
  // 10.
  static bool Inside(const std::vector<RECTL>& clips, LONG x, LONG y) {
    for (const RECTL& r : clips)
      if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return true;
    return false;
  }

  // Counts from the top row whichever way the rows are stored, because pvScan0 is that row and
  // lDelta carries the sign. Direct writes therefore need no flip, unlike cairo's. Nothing is
  // checked here: y must lie within the surface.
  ULONG* PixelRow(LONG y) const {
    SURFOBJ* so = surface->surfobj();
    return reinterpret_cast<ULONG*>(static_cast<BYTE*>(so->pvScan0) + y * so->lDelta);
  }

  // A source pixel as 0x00RRGGBB: 32-bit sources as they are, others through the
  // translation GDI handed over.
  static bool SourcePixel(SURFOBJ* src, XLATEOBJ* xlo, LONG x, LONG y, ULONG* out) {
    // Unlike SourceIndex, a pixel outside the bitmap is reported as missing and not as 0, so that
    // callers can leave the target alone. `out` is set only on success.
    if (x < 0 || y < 0 || x >= src->sizlBitmap.cx || y >= src->sizlBitmap.cy || !src->pvScan0) return false;
    const BYTE* row = static_cast<const BYTE*>(src->pvScan0) + y * src->lDelta;
    // When a translation is given, the value goes through it whatever the format, 32-bit sources
    // included; without one it is taken as the colour.
    ULONG index;
    switch (src->iBitmapFormat) {
      case BMF_32BPP: index = reinterpret_cast<const ULONG*>(row)[x]; break;
      case BMF_24BPP: index = row[x * 3] | (row[x * 3 + 1] << 8) | (row[x * 3 + 2] << 16); break;
      case BMF_8BPP: index = row[x]; break;
      case BMF_4BPP: index = (row[x / 2] >> ((x & 1) ? 0 : 4)) & 0xF; break;
      case BMF_1BPP: index = (row[x / 8] >> (7 - (x & 7))) & 1; break;
      default: return false;
    }
    *out = (xlo ? XLATEOBJ_iXlate(xlo, index) : index) & 0xFFFFFF;
    return true;
  }

  // Any raster operation of brush, source and target, pixel by pixel: the source
  // (when there is one) scaled from srcRect onto dest, the brush its colour or its
  // realized pattern from the brush origin.
  BOOL RopPixels(SURFOBJ* src, XLATEOBJ* xlo, CLIPOBJ* pco, const RECTL& dest, const RECTL& srcRect, BRUSHOBJ* pbo,
                 const POINTL* org, BYTE rop) {
    const LONG sw = srcRect.right - srcRect.left, sh = srcRect.bottom - srcRect.top;
    const LONG dw = dest.right - dest.left, dh = dest.bottom - dest.top;
    if (dw == 0 || dh == 0 || (src && (sw == 0 || sh == 0))) return TRUE;
    const RealizedPattern* pattern = nullptr;
    ULONG brush = pbo ? pbo->iSolidColor : 0;
    if (brush == 0xFFFFFFFFu) {
      pattern = static_cast<const RealizedPattern*>(BRUSHOBJ_pvGetRbrush(pbo));
      // Used only if the brush could not be realized, the same grey as in SetPaint.
      brush = 0x808080;
    }
    surface->Flush();
    RECTL whole{0, 0, surface->width(), surface->height()};
    auto clips = ClipRects(pco, whole);
    const LONG x0 = std::min(dest.left, dest.right), x1 = std::max(dest.left, dest.right);
    const LONG y0 = std::min(dest.top, dest.bottom), y1 = std::max(dest.top, dest.bottom);
    for (LONG y = std::max<LONG>(y0, 0); y < std::min(y1, surface->height()); ++y)
      for (LONG x = std::max<LONG>(x0, 0); x < std::min(x1, surface->width()); ++x) {
        if (!Inside(clips, x, y)) continue;
        ULONG s = 0;
        if (src) {
          // Rounds down and not towards zero, which matters when the source is mirrored: with left
          // 4, sw -4 and dw 4 the first pixel gives floor(-0.5) = -1 and so source pixel 3, the
          // last one inside.
          const LONG sx = srcRect.left + LONG(std::floor((double(x - dest.left) + 0.5) * sw / dw));
          const LONG sy = srcRect.top + LONG(std::floor((double(y - dest.top) + 0.5) * sh / dh));
          if (!SourcePixel(src, xlo, sx, sy, &s)) continue;
        }
        ULONG p = brush;
        if (pattern && pattern->width > 0 && pattern->height > 0) {
          // The remainder is negative left of the origin, so the width is added and the remainder
          // taken again: x = 1 with the origin at 3 and width 8 gives -2, then 6.
          const LONG px = ((x - (org ? org->x : 0)) % pattern->width + pattern->width) % pattern->width;
          const LONG py = ((y - (org ? org->y : 0)) % pattern->height + pattern->height) % pattern->height;
          p = pattern->pixels[size_t(py) * size_t(pattern->width) + size_t(px)];
        }
        ULONG& d = PixelRow(y)[x];
        ULONG r = 0;
        // Each set bit of the operation adds one combination of its inputs: index bit 2 is the
        // brush, bit 1 the source, bit 0 the target. 0x88 has bits 3 and 7, (~p & s & d) | (p & s
        // & d), which is s & d. The target is read through `d` all the while, so it is written
        // only after the loop.
        for (int i = 0; i < 8; ++i) {
          if (!((rop >> i) & 1)) continue;
          r |= ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
        }
        d = (d & 0xFF000000u) | (r & 0xFFFFFF);
      }
    surface->MarkDirty();
    return TRUE;
  }

  BOOL CopyPixels(SURFOBJ* src, XLATEOBJ* xlo, CLIPOBJ* pco, const RECTL& dest, POINTL srcPoint) {
    // Has to come before the reading too, since the source may be this surface with cairo's
    // drawing still pending.
    surface->Flush();
    RECTL whole{0, 0, surface->width(), surface->height()};
    auto clips = ClipRects(pco, whole);
    // Read everything first: the source may be this very surface.
    LONG w = dest.right - dest.left, h = dest.bottom - dest.top;
    if (w <= 0 || h <= 0) return TRUE;
    std::vector<ULONG> copy(size_t(w) * size_t(h));
    // Marks the pixels that really came from the source; the others must not overwrite the target.
    std::vector<bool> have(copy.size());
    for (LONG y = 0; y < h; ++y)
      for (LONG x = 0; x < w; ++x) {
        size_t k = size_t(y) * size_t(w) + size_t(x);
        have[k] = SourcePixel(src, xlo, srcPoint.x + x, srcPoint.y + y, &copy[k]);
      }
    for (LONG y = 0; y < h; ++y) {
      LONG ty = dest.top + y;
      if (ty < 0 || ty >= surface->height()) continue;
      for (LONG x = 0; x < w; ++x) {
        LONG tx = dest.left + x;
        size_t k = size_t(y) * size_t(w) + size_t(x);
        if (tx < 0 || tx >= surface->width() || !have[k] || !Inside(clips, tx, ty)) continue;
        PixelRow(ty)[tx] = copy[k];
      }
    }
    surface->MarkDirty();
    return TRUE;
  }

  GDIINFO info{};
  DEVINFO devinfo{};

 public:
  std::shared_ptr<RasterSurface> surface;
};

}  // namespace

// Sizes below 1 become 1, so there is always a pixel to work on. No memory is taken yet; Make does
// that.
RasterSurface::RasterSurface(LONG width, LONG height, COLORREF fill)
    : width_(std::max<LONG>(width, 1)), height_(std::max<LONG>(height, 1)), fill_(fill) {}

// Creates the pixels on first use and does nothing afterwards. The bitmap is made and filled even
// if cairo cannot be loaded, so direct pixel access still works then.
void RasterSurface::Make() const {
  if (made_) return;
  made_ = true;
  bitmap_ = std::make_unique<engine::Bitmap>(SIZEL{width_, height_}, BMF_32BPP);
  SURFOBJ* so = bitmap_->get();
  if (qz::cairo::Bind())
    cairo_ = cairo_image_surface_create_for_data(static_cast<unsigned char*>(so->pvScan0), CAIRO_FORMAT_RGB24,
                                                 width_, height_, so->lDelta);
  ULONG c = ((fill_ & 0xFF) << 16) | (fill_ & 0xFF00) | ((fill_ >> 16) & 0xFF);
  for (LONG y = 0; y < height_; ++y) {
    auto* row = reinterpret_cast<ULONG*>(static_cast<BYTE*>(so->pvScan0) + y * so->lDelta);
    std::fill(row, row + width_, c);
  }
}

// Wraps the pixels of an existing bitmap, which must be 32-bit and have a surface, as
// SelectRasterBitmap checks. With made_ already true, Make never puts fresh pixels in their place,
// and holding the bitmap keeps its memory alive.
RasterSurface::RasterSurface(std::shared_ptr<BitmapObject> bitmap)
    : width_(bitmap->width), height_(bitmap->height), made_(true), selected_(std::move(bitmap)) {
  SURFOBJ* so = selected_->surface->get();
  auto* first = static_cast<unsigned char*>(so->pvScan0);
  LONG stride = so->lDelta;
  // The top row then has the highest address. With height 3 and stride -400 the lowest row lies
  // 800 bytes before it; cairo starts there with a stride of 400, and flipped_ tells Painter to
  // turn the drawing over.
  if (stride < 0) {
    // A bottom-up DIB section: cairo takes the rows from the lowest address.
    first += LONG_PTR(height_ - 1) * stride;
    stride = -stride;
    flipped_ = true;
  }
  if (qz::cairo::Bind()) cairo_ = cairo_image_surface_create_for_data(first, CAIRO_FORMAT_RGB24, width_, height_, stride);
}

// Runs before the members are destroyed, so cairo lets go of the pixels while they still exist.
RasterSurface::~RasterSurface() {
  if (cairo_) cairo_surface_destroy(cairo_);
}

// Call before reading or writing pixels directly, with MarkDirty after writing. Without cairo both
// do nothing, as no drawing can be pending.
void RasterSurface::Flush() {
  if (cairo()) cairo_surface_flush(cairo_);
}
void RasterSurface::MarkDirty() {
  if (cairo()) cairo_surface_mark_dirty(cairo_);
}

COLORREF RasterSurface::Pixel(LONG x, LONG y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return CLR_INVALID;
  if (cairo()) cairo_surface_flush(cairo_);
  SURFOBJ* so = surfobj();
  ULONG c = reinterpret_cast<const ULONG*>(static_cast<const BYTE*>(so->pvScan0) + y * so->lDelta)[x];
  // Back from the surface's 0x00RRGGBB to a COLORREF, which has red in the low byte.
  return RGB((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF);
}

void RasterSurface::Compose(const RasterSurface& other, LONG x, LONG y) {
  if (!cairo() || !other.cairo()) return;  // without cairo nothing was painted either
  // The other surface's pending drawing must reach its pixels before they serve as a source here.
  cairo_surface_flush(other.cairo_);
  cairo_t* cr = cairo_create(cairo_);
  cairo_set_source_surface(cr, other.cairo_, x, y);
  cairo_rectangle(cr, x, y, other.width_, other.height_);
  cairo_fill(cr);
  cairo_destroy(cr);
}

// The picture is the user's file: written whole, owner-only, as every user's file is.
bool RasterSurface::WritePng(const std::string& hostPath) const {
  if (!cairo()) {
    qz::cairo::Bind();  // cairo could not be loaded: sets the last error again
    return false;
  }
  cairo_surface_flush(cairo_);
  // Cairo's callback can only report a general write error, so the errno is kept here to reach the
  // caller.
  struct Sink {
    int fd;
    int error;
  };
  const FileOutcome outcome = WriteUserFile(hostPath, [this](int fd) {
    Sink sink{fd, 0};
    const cairo_status_t status = cairo_surface_write_to_png_stream(
        cairo_,
        [](void* closure, const unsigned char* data, unsigned int length) {
          auto* s = static_cast<Sink*>(closure);
          s->error = WriteFully(s->fd, data, length);
          return s->error == 0 ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
        },
        &sink);
    // The file writer expects 0 or an errno. A failure inside cairo itself leaves no errno in the
    // sink and is passed on as EIO.
    return status == CAIRO_STATUS_SUCCESS ? 0 : sink.error != 0 ? sink.error : EIO;
  });
  if (!outcome.ok()) SetLastError(outcome.error);
  return outcome.ok();
}

HDC CreateRasterDc(std::shared_ptr<RasterSurface> surface) {
  if (!surface) return nullptr;
  // cairo is loaded when the DC first draws (a DC that only measures text never loads
  // it); without cairo the DC's drawing fails.
  auto dc = std::make_shared<Dc>(DcKind::Raster, std::make_unique<RasterDevice>(std::move(surface)));
  HDC hdc = static_cast<HDC>(AllocHandle(HandleKind::Dc, dc));
  dc->handle = hdc;
  return hdc;
}

// Null for a handle that is not a DC and for a DC whose device is of another kind. The caller
// shares ownership, so the surface stays alive even if the DC gets another device meanwhile.
std::shared_ptr<RasterSurface> RasterSurfaceOf(HDC hdc) {
  auto dc = Lookup<Dc>(hdc, HandleKind::Dc);
  if (!dc) return nullptr;
  auto* device = dynamic_cast<RasterDevice*>(dc->device());
  return device ? device->surface : nullptr;
}

bool SelectRasterBitmap(Dc& dc, HGDIOBJ handle, const std::shared_ptr<BitmapObject>& bitmap) {
  // All checks come before the device is replaced, so a refused bitmap leaves the DC as it was.
  // Only 32-bit pixels match the layout that cairo and the direct writes use.
  if (!bitmap || bitmap->bitsPixel != 32 || !bitmap->surface || !bitmap->surface->get()) return false;
  if (!qz::cairo::Bind()) return false;
  dc.ReplaceDevice(std::make_unique<RasterDevice>(std::make_shared<RasterSurface>(bitmap)));
  dc.state.bitmap = handle;
  return true;
}

}  // namespace qz::gdi

using namespace qz;
using namespace qz::gdi;

// A memory DC starts over a 1-by-1 surface until a bitmap is selected into it.
QZAPI HDC WINAPI CreateCompatibleDC(HDC) { return CreateRasterDc(std::make_shared<RasterSurface>(1, 1)); }

QZAPI HBITMAP WINAPI CreateCompatibleBitmap(HDC hdc, int cx, int cy) {
  // The DC is only checked, never asked for its format: the bitmap is always 32-bit, the one depth
  // SelectRasterBitmap accepts. A null DC is allowed.
  if (hdc && !DcOf(hdc)) return nullptr;
  return CreateBitmap(cx, cy, 1, 32, nullptr);
}

QZAPI COLORREF WINAPI GetPixel(HDC hdc, int x, int y) {
  auto dc = DcOf(hdc);
  if (!dc) return CLR_INVALID;
  auto surface = RasterSurfaceOf(hdc);
  if (!surface) return CLR_INVALID;
  double dx, dy;
  // The caller's coordinates are logical; the surface is addressed in device pixels.
  dc->ToDevice(x, y, &dx, &dy);
  return surface->Pixel(LONG(dx), LONG(dy));
}

namespace {

// The row counted from the top, for bottom-up surfaces too. The caller must keep y within the
// surface.
ULONG* RasterRow(RasterSurface& s, LONG y) {
  SURFOBJ* so = s.surfobj();
  return reinterpret_cast<ULONG*>(static_cast<BYTE*>(so->pvScan0) + LONG_PTR(y) * so->lDelta);
}

// A DC without a clip region lets every pixel through.
bool InsideClip(const Dc& dc, LONG x, LONG y) { return !dc.state.clip || dc.state.clip->Contains(x, y); }

// Exchanges red and blue and clears the high byte, which lets TransparentBlt compare the result
// with masked pixels.
ULONG ToPixel(COLORREF c) { return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF); }

}  // namespace

// Copies the source's pixels, stretched to the target rectangle, leaving out those of
// the transparent colour. Both DCs paint into raster surfaces.
QZAPI BOOL WINAPI TransparentBlt(HDC hdcDest, int xDest, int yDest, int wDest, int hDest, HDC hdcSrc, int xSrc,
                                 int ySrc, int wSrc, int hSrc, UINT crTransparent) {
  auto dst = DcOf(hdcDest), src = DcOf(hdcSrc);
  auto to = RasterSurfaceOf(hdcDest), from = RasterSurfaceOf(hdcSrc);
  if (!dst || !src) return FALSE;
  if (!to || !from || wDest <= 0 || hDest <= 0 || wSrc <= 0 || hSrc <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  double dx, dy, sx, sy;
  dst->ToDevice(xDest, yDest, &dx, &dy);
  src->ToDevice(xSrc, ySrc, &sx, &sy);
  // Both surfaces are flushed: one is about to be read, the other partly overwritten.
  from->Flush();
  to->Flush();
  ULONG key = ToPixel(crTransparent);
  // Read first: the source may be the target.
  std::vector<ULONG> copy(size_t(wDest) * size_t(hDest));
  std::vector<bool> have(copy.size());
  for (int y = 0; y < hDest; ++y)
    for (int x = 0; x < wDest; ++x) {
      // Multiplied in 64 bits so that large sizes cannot overflow. Two source pixels over four
      // target pixels give 0, 0, 1, 1.
      LONG fx = LONG(sx) + LONG((int64_t(x) * wSrc) / wDest), fy = LONG(sy) + LONG((int64_t(y) * hSrc) / hDest);
      if (fx < 0 || fy < 0 || fx >= from->width() || fy >= from->height()) continue;
      ULONG c = RasterRow(*from, fy)[fx] & 0xFFFFFF;
      // Pixels of the transparent colour stay unmarked in `have`, like those outside the source,
      // and the second pass leaves the target alone there.
      if (c == key) continue;
      size_t k = size_t(y) * size_t(wDest) + size_t(x);
      copy[k] = c;
      have[k] = true;
    }
  for (int y = 0; y < hDest; ++y)
    for (int x = 0; x < wDest; ++x) {
      size_t k = size_t(y) * size_t(wDest) + size_t(x);
      LONG tx = LONG(dx) + x, ty = LONG(dy) + y;
      if (!have[k] || tx < 0 || ty < 0 || tx >= to->width() || ty >= to->height() || !InsideClip(*dst, tx, ty))
        continue;
      RasterRow(*to, ty)[tx] = copy[k];
    }
  to->MarkDirty();
  return TRUE;
}

QZAPI COLORREF WINAPI SetPixel(HDC hdc, int x, int y, COLORREF color) {
  auto dc = DcOf(hdc);
  auto surface = RasterSurfaceOf(hdc);
  if (!dc || !surface) return CLR_INVALID;
  double dx, dy;
  dc->ToDevice(x, y, &dx, &dy);
  LONG px = LONG(dx), py = LONG(dy);
  if (px < 0 || py < 0 || px >= surface->width() || py >= surface->height() || !InsideClip(*dc, px, py))
    return CLR_INVALID;
  surface->Flush();
  RasterRow(*surface, py)[px] = ToPixel(color);
  surface->MarkDirty();
  // With the high byte cleared no colour can equal CLR_INVALID, and SetPixelV relies on that to
  // tell success from failure.
  return color & 0xFFFFFF;
}

QZAPI BOOL WINAPI SetPixelV(HDC hdc, int x, int y, COLORREF color) { return SetPixel(hdc, x, y, color) != CLR_INVALID; }

// A bitmap whose pixels the caller reaches through *ppvBits, laid out as the header
// says (bottom-up for a positive height). 32-bit sections can be selected into memory
// DCs and painted on.
QZAPI HBITMAP WINAPI CreateDIBSection(HDC hdc, const BITMAPINFO* info, UINT usage, VOID** bits, HANDLE section,
                                      DWORD) {
  // Cleared before the checks, so that a call they refuse leaves a null pointer and not whatever
  // was there.
  if (bits) *bits = nullptr;
  if (hdc && !DcOf(hdc)) return nullptr;
  size_t header = info ? DibHeaderBytes(info, usage) : 0;
  // Memory supplied through a section handle is refused; the bitmap always allocates its own
  // pixels.
  if (!info || header == 0 || section) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const BITMAPINFOHEADER& h = info->bmiHeader;
  // The most negative height has no positive counterpart: refused below.
  LONG width = h.biWidth, height = h.biHeight == LONG(0x80000000) ? 0 : h.biHeight < 0 ? -h.biHeight : h.biHeight;
  WORD bpp = h.biBitCount;
  if (width <= 0 || height <= 0 || width > 65536 || height > 65536 ||
      (h.biCompression != BI_RGB && !(h.biCompression == BI_BITFIELDS && bpp == 32)) ||
      (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto b = std::make_shared<BitmapObject>();
  b->width = width;
  b->height = height;
  b->bitsPixel = bpp;
  if (bpp <= 8) {
    // A count of 0 means a full table, and larger counts are cut to what the depth can address: at
    // 4 bits, 300 becomes 16.
    size_t count = h.biClrUsed ? std::min<size_t>(h.biClrUsed, size_t(1) << bpp) : size_t(1) << bpp;
    // Only with DIB_RGB_COLORS does the table hold colours. Otherwise its entries are not RGBQUADs
    // and must not be read as such, so the table gets its size and zeros.
    if (usage == DIB_RGB_COLORS)
      for (size_t i = 0; i < count; ++i) {
        const RGBQUAD& q = info->bmiColors[i];
        b->colors.push_back(RGB(q.rgbRed, q.rgbGreen, q.rgbBlue));
      }
    else
      b->colors.assign(count, 0);
  }
  const ULONG format = bpp == 1 ? BMF_1BPP : bpp == 4 ? BMF_4BPP : bpp == 8 ? BMF_8BPP : bpp == 24 ? BMF_24BPP
                                                                                                : BMF_32BPP;
  // A negative height asks for top-down rows. Otherwise they are bottom-up, the case the
  // RasterSurface constructor recognizes by its negative stride.
  b->surface = std::make_unique<engine::Bitmap>(SIZEL{width, height}, format, h.biHeight < 0 ? BMF_TOPDOWN : 0);
  SURFOBJ* so = b->surface->get();
  if (!so) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // The start of the memory and not the top row (pvScan0): in a bottom-up section the caller finds
  // the bottom row first.
  if (bits) *bits = so->pvBits;
  HANDLE handle = AllocHandle(HandleKind::GdiObject, b);
  if (!handle) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return static_cast<HBITMAP>(handle);
}
