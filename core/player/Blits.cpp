// Blits: the recorded bitmaps drawn with their raster operation, through a mask,
// turned with their page, or as a hairline where a scaled blit would vanish.
#include <algorithm>
#include <cstring>

#include "PlayerInternal.h"

namespace player {

using namespace journal;

namespace {

// The ternary raster operation of a ROP3 index (only the index is significant to
// GDI here; the named codes carry their usual low words).
DWORD TernaryRop(BYTE index) {
  switch (index) {
    case 0x00: return BLACKNESS;
    case 0xFF: return WHITENESS;
    case 0xCC: return SRCCOPY;
    case 0xF0: return PATCOPY;
    case 0x66: return SRCINVERT;
    case 0x88: return SRCAND;
    case 0xEE: return SRCPAINT;
    case 0x55: return DSTINVERT;
    case 0x5A: return PATINVERT;
    default: return DWORD(index) << 16;
  }
}

// A DIB section holding an image's rows; null when GDI cannot make one of its kind.
HBITMAP SectionOf(const DibImage& image) {
  void* bits = nullptr;
  HBITMAP b = CreateDIBSection(nullptr, image.Info(), DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!b) return nullptr;
  if (!bits) {
    DeleteObject(b);
    return nullptr;
  }
  const BITMAPINFOHEADER& h = image.Header();
  const size_t rows = size_t(h.biHeight < 0 ? -LONGLONG(h.biHeight) : h.biHeight);
  const size_t stride = (size_t(h.biWidth) * h.biBitCount + 31) / 32 * 4;
  std::memcpy(bits, image.bits.data(), std::min(image.bits.size(), stride * rows));
  return b;
}

}  // namespace

// ---------------------------------------------------------------- blits
bool Player::PlayBitBltRecord(ByteReader& in) {
  const WORD rop4 = in.U16();
  const BYTE flags = in.U8();
  const DWORD clip = in.U32(), brushId = in.U32();
  LONG dx = in.I32(), dy = in.I32(), dw = in.I32(), dh = in.I32();
  LONG sx = in.I32(), sy = in.I32(), sw = in.I32(), sh = in.I32();
  LONG mx = in.I32(), my = in.I32();
  if (!in.ok()) return Fail("a blit record runs past its end");
  if (!SelectClipById(clip)) return false;
  COLORREF solid = 0;
  bool solidBrush = false;
  if (brushId) {
    if (!RealiseBrush(brushId, &solid)) {
      ReleaseSelections();
      return false;
    }
    solidBrush = (brushId & kSolidBrushBit) != 0;
  }
  COLORADJUSTMENT saved{};
  bool adjusted = false;
  if (flags & kBlitHasColourAdjustment) {
    COLORADJUSTMENT ca{};
    const BYTE* p = in.Take(sizeof ca);
    if (!p) return ReleaseSelections(), Fail("a colour adjustment runs past its record");
    std::memcpy(&ca, p, sizeof ca);
    gdi_.GetColorAdjustment(dc_, &saved);
    adjusted = gdi_.SetColorAdjustment(dc_, &ca);
  }
  DibImage source, mask;
  std::string why;
  auto tables = [this](DWORD t) { return FindColourTable(t); };
  bool ok = true;
  if ((flags & kBlitHasSource) && !ReadRecordedBitmap(in, info_.bitmapSizes, tables, source, why)) ok = Fail("a blit: " + why);
  if (ok && (flags & kBlitHasMask) && !ReadRecordedBitmap(in, info_.bitmapSizes, tables, mask, why)) ok = Fail("a blit: " + why);
  const bool masked = ok && (flags & kBlitHasMask);
  DWORD rop = 0;
  bool hairline = false;
  if (ok && !masked) {
    const BYTE index = BYTE((rop4 >> 8 & 0xF0) | (rop4 & 0x0F));
    rop = TernaryRop(index);
    const int stretch = flags >> kBlitStretchModeShift;
    const int mode = stretch >= 1 && stretch <= 4 ? stretch : COLORONCOLOR;
    gdi_.SetStretchBltMode(dc_, mode);
    const BYTE ropIndex = BYTE(rop >> 16);
    hairline = (scaleX_ < 1000 || scaleY_ < 1000) && (dw == 1 || dh == 1) &&
               (ropIndex == 0x00 || ropIndex == 0xFF || (ropIndex == 0xF0 && solidBrush));
    if (hairline) {
      RECT r = TurnRect(RECT{dx, dy, ClampedLong(LONGLONG(dx) + dw), ClampedLong(LONGLONG(dy) + dh)});
      gdi_.SaveDC(dc_);
      const COLORREF c = ropIndex == 0x00 ? RGB(0, 0, 0) : ropIndex == 0xFF ? RGB(255, 255, 255) : solid;
      HPEN pen = CreatePen(PS_SOLID, 1, c);
      gdi_.SelectObject(dc_, pen);
      gdi_.MoveToEx(dc_, r.left, r.top, nullptr);
      gdi_.LineTo(dc_, r.right, r.bottom);
      gdi_.RestoreDC(dc_, -1);
      DeleteObject(pen);
    }
  }
  if (ok && !hairline) {
    if (PageTurned()) {
      // The destination turned, the source's and the mask's axes exchanged and the
      // bits turned: a masked blit turns with its page as any other.
      if (playFlags_ & kPlayTurnDirection) {
        const LONG nx = dy, ny = Mirrored(LONGLONG(dx) + dw);
        dx = nx;
        dy = ny;
      } else {
        const LONG nx = Mirrored(LONGLONG(dy) + dh), ny = dx;
        dx = nx;
        dy = ny;
      }
      std::swap(dw, dh);
      std::swap(sx, sy);
      std::swap(sw, sh);
      std::swap(mx, my);
      for (DibImage* image : {&source, &mask}) {
        if (image->info.empty()) continue;
        DibImage turned;
        BITMAPINFOHEADER& h = image->Header();
        if (h.biHeight < 0) {
          // Made bottom-up before it is turned.
          const LONG rows = -h.biHeight;
          const size_t stride = image->bits.size() / size_t(rows);
          for (LONG y = 0; y < rows / 2; ++y)
            std::swap_ranges(image->bits.begin() + y * stride, image->bits.begin() + (y + 1) * stride,
                             image->bits.begin() + (rows - 1 - y) * stride);
          h.biHeight = rows;
        }
        if (RotateBitmap(*image, (playFlags_ & kPlayTurnDirection) ? 90 : 270, turned)) *image = std::move(turned);
      }
    }
    if (masked) {
      ok = DrawMaskedBlit(dx, dy, dw, dh, source, sx, sy, mask, mx, my, rop4);
    } else if (!source.info.empty()) {
      ok = DrawSourceBlit(dx, dy, dw, dh, source, sx, sy, sw, sh, rop);
    } else if (!gdi_.BitBlt(dc_, dx, dy, dw, dh, nullptr, 0, 0, rop)) {
      ok = Fail("a blit cannot be drawn");
    }
  }
  if (adjusted) gdi_.SetColorAdjustment(dc_, &saved);
  ReleaseSelections();
  return ok;
}

bool Player::DrawMaskedBlit(LONG dx, LONG dy, LONG dw, LONG dh, const DibImage& source, LONG sx, LONG sy,
                            const DibImage& mask, LONG mx, LONG my, WORD rop4) {
  // The mask as a bitmap of its own; the source in a memory DC (the mask itself when
  // the blit has no source). The foreground operation applies where the mask is 1, the
  // background one where it is 0.
  HBITMAP maskSection = SectionOf(mask);
  // The source in true colour: a memory DC may hold no bitmap of fewer bits.
  DibImage colours;
  HBITMAP sourceSection = ToTrueColour(source.info.empty() ? mask : source, colours) ? SectionOf(colours) : nullptr;
  HDC memory = CreateCompatibleDC(nullptr);
  bool ok = maskSection && sourceSection && memory;
  if (ok) {
    HGDIOBJ old = SelectObject(memory, sourceSection);
    ok = gdi_.MaskBlt(dc_, dx, dy, dw, dh, memory, sx, sy, maskSection, mx, my, DWORD(rop4) << 16);
    SelectObject(memory, old);
  }
  if (memory) DeleteDC(memory);
  if (sourceSection) DeleteObject(sourceSection);
  if (maskSection) DeleteObject(maskSection);
  return ok || Fail("a masked blit cannot be drawn");
}

bool Player::DrawSourceBlit(LONG dx, LONG dy, LONG dw, LONG dh, const DibImage& source, LONG sx, LONG sy, LONG sw,
                            LONG sh, DWORD rop) {
  const BITMAPINFOHEADER& h = source.Header();
  if (h.biBitCount == 1 && dw == sw && dh == sh && h.biClrUsed >= 2 && h.biWidth > 0) {
    // A 1-bit bitmap at its own size: a monochrome bitmap, blitted in the text colour
    // (its 0 bits) and the background colour (its 1 bits), which take the colour
    // table's entries.
    const LONG rows = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    HBITMAP mono = CreateBitmap(h.biWidth, rows, 1, 1, nullptr);
    HDC memory = mono ? CreateCompatibleDC(nullptr) : nullptr;
    bool drawn = false;
    if (memory) {
      std::vector<BYTE> info = source.info;
      DWORD* table = reinterpret_cast<DWORD*>(info.data() + sizeof(BITMAPINFOHEADER));
      const COLORREF entry0 = QuadColour(table[0]), entry1 = QuadColour(table[1]);
      table[0] = 0x000000;
      table[1] = 0xFFFFFF;
      if (SetDIBits(nullptr, mono, 0, UINT(rows), source.bits.data(), reinterpret_cast<const BITMAPINFO*>(info.data()),
                    DIB_RGB_COLORS) == int(rows)) {
        HGDIOBJ old = SelectObject(memory, mono);
        const COLORREF text = gdi_.SetTextColor(dc_, entry0), back = gdi_.SetBkColor(dc_, entry1);
        // The bitmap's rows stand upright in it: a source y counts from its top.
        drawn = gdi_.BitBlt(dc_, dx, dy, dw, dh, memory, sx, sy, rop);
        gdi_.SetTextColor(dc_, text);
        gdi_.SetBkColor(dc_, back);
        SelectObject(memory, old);
      }
      DeleteDC(memory);
    }
    if (mono) DeleteObject(mono);
    if (drawn) return true;
  }
  if (gdi_.StretchDIBits(dc_, dx, dy, dw, dh, sx, sy, sw, sh, source.bits.data(), source.Info(), DIB_RGB_COLORS,
                         rop) == int(GDI_ERROR))
    return Fail("a blit cannot be drawn");
  return true;
}
}  // namespace player
