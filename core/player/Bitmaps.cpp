// Recorded bitmaps back into DIBs: the head checked, the colour table attached, the
// tile stream decoded (or RLE data expanded), and bitmaps turned for turned pages.
#include <algorithm>
#include <cstring>
#include <utility>

#include "JournalCoders.h"
#include "Player.h"

namespace player {

using journal::ByteReader;

namespace {

size_t Stride(LONG width, WORD bits) { return (size_t(width) * bits + 31) / 32 * 4; }

DWORD TableSize(WORD bits) {
  switch (bits) {
    case 1: return 2;
    case 4: return 16;
    case 8: return 256;
    case 16:
    case 32: return 3;
    default: return 0;
  }
}

// Pixel access by depth, in rows of `stride` bytes.
DWORD GetPixelBits(const BYTE* row, LONG x, WORD bits) {
  switch (bits) {
    case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1;
    case 4: return (x & 1) ? (row[x >> 1] & 0x0F) : (row[x >> 1] >> 4);
    case 8: return row[x];
    case 16: return DWORD(row[2 * x]) | DWORD(row[2 * x + 1]) << 8;
    case 24: return DWORD(row[3 * x]) | DWORD(row[3 * x + 1]) << 8 | DWORD(row[3 * x + 2]) << 16;
    default: {
      DWORD v;
      std::memcpy(&v, row + 4 * size_t(x), 4);
      return v;
    }
  }
}

void SetPixelBits(BYTE* row, LONG x, WORD bits, DWORD v) {
  switch (bits) {
    case 1: {
      const BYTE mask = BYTE(0x80 >> (x & 7));
      row[x >> 3] = BYTE(v ? (row[x >> 3] | mask) : (row[x >> 3] & ~mask));
      break;
    }
    case 4:
      row[x >> 1] = BYTE((x & 1) ? ((row[x >> 1] & 0xF0) | (v & 0x0F)) : ((row[x >> 1] & 0x0F) | (v << 4)));
      break;
    case 8: row[x] = BYTE(v); break;
    case 16:
      row[2 * x] = BYTE(v);
      row[2 * x + 1] = BYTE(v >> 8);
      break;
    case 24:
      row[3 * x] = BYTE(v);
      row[3 * x + 1] = BYTE(v >> 8);
      row[3 * x + 2] = BYTE(v >> 16);
      break;
    default: std::memcpy(row + 4 * size_t(x), &v, 4); break;
  }
}

}  // namespace

bool ExpandRleBitmap(BYTE* out, size_t outSize, const BYTE* rle, size_t size, LONG width, LONG height, WORD bits,
                     size_t stride) {
  if (width <= 0 || height <= 0 || (bits != 4 && bits != 8)) return false;
  if (ULONGLONG(stride) * ULONGLONG(height) > outSize || stride < Stride(width, bits)) return false;
  std::memset(out, 0xFF, stride * size_t(height));
  LONG x = 0, y = 0;  // y counts from the first (bottom) row
  size_t i = 0;
  auto put = [&](DWORD v) {
    if (x >= 0 && x < width && y >= 0 && y < height) SetPixelBits(out + size_t(y) * stride, x, bits, v);
    ++x;
  };
  while (i + 1 < size) {
    const BYTE count = rle[i], value = rle[i + 1];
    i += 2;
    if (count > 0) {
      for (BYTE k = 0; k < count && x < width; ++k)
        put(bits == 8 ? value : ((k & 1) ? (value & 0x0F) : (value >> 4)));
      continue;
    }
    if (value == 0) {  // end of line
      x = 0;
      ++y;
    } else if (value == 1) {  // end of bitmap
      return true;
    } else if (value == 2) {  // delta
      if (i + 1 >= size) return true;
      x += rle[i];
      y += rle[i + 1];
      i += 2;
    } else {  // absolute run of `value` pixels, padded to 16 bits
      const size_t bytes = bits == 8 ? value : (size_t(value) + 1) / 2;
      if (bytes > size - i) return true;
      for (BYTE k = 0; k < value; ++k) {
        const BYTE b = rle[i + (bits == 8 ? k : k / 2)];
        put(bits == 8 ? b : ((k & 1) ? (b & 0x0F) : (b >> 4)));
      }
      i += (bytes + 1) & ~size_t(1);
    }
    if (y >= height) return true;
  }
  return true;
}

bool ReadRecordedBitmap(ByteReader& in, const std::vector<DWORD>& bitmapSizes, const ColourTableLookup& colourTables,
                        DibImage& out, std::string& error) {
  const journal::JournalBitmapHead head = journal::ReadBitmapHead(in);
  if (!in.ok()) {
    error = "a bitmap head runs past its record";
    return false;
  }
  // Judged as the journal's reader judges it.
  if (!journal::JudgeBitmapHead(head, bitmapSizes, error)) return false;
  const DWORD stored = bitmapSizes[head.dwSizeIndex];
  const BYTE* data = in.Take(stored);
  if (!data) {
    error = "a bitmap's data runs past its record";
    return false;
  }
  const WORD bits = head.wBitsPerPixel;
  const LONG width = head.iWidth;
  const LONG height = LONG(BitmapRows(head));
  const size_t stride = Stride(width, bits);
  const ULONGLONG total = ULONGLONG(stride) * ULONGLONG(height);
  // Header and colour table.
  const DWORD entries = TableSize(bits);
  out.info.assign(sizeof(BITMAPINFOHEADER) + 4 * size_t(entries), 0);
  BITMAPINFOHEADER& h = out.Header();
  h.biSize = sizeof(BITMAPINFOHEADER);
  h.biWidth = width;
  h.biHeight = head.iHeight;
  h.biPlanes = 1;
  h.biBitCount = bits;
  h.biCompression = BI_RGB;
  h.biClrUsed = h.biClrImportant = entries;
  DWORD* table = reinterpret_cast<DWORD*>(out.info.data() + sizeof(BITMAPINFOHEADER));
  if (head.dwColorTable) {
    const ColourTable* ct = colourTables(head.dwColorTable);
    if (!ct) {
      error = "a bitmap names a colour table that is not there";
      return false;
    }
    // Copied at most to the size of the table.
    std::copy_n(ct->entries.begin(), std::min<size_t>(entries, ct->entries.size()), table);
    if (ct->masks && (bits == 16 || bits == 32)) h.biCompression = BI_BITFIELDS;
  } else if (entries && bits <= 8) {
    for (DWORD i = 0; i < entries; ++i) {
      const DWORD g = i * 255 / (entries - 1);
      table[i] = g | g << 8 | g << 16;
    }
  } else if (bits == 16 || bits == 32) {
    // No masks recorded: the standard ones.
    const DWORD masks16[] = {0x7C00, 0x03E0, 0x001F}, masks32[] = {0xFF0000, 0x00FF00, 0x0000FF};
    std::copy_n(bits == 16 ? masks16 : masks32, 3, table);
    h.biCompression = BI_BITFIELDS;
  }
  out.bits.assign(size_t(total), 0);
  if (head.wCompression != 0) {
    // RLE data: expanded here, so that everything after sees plain rows.
    if (!ExpandRleBitmap(out.bits.data(), out.bits.size(), data, stored, width, height, bits, stride)) {
      error = "RLE data that cannot be expanded";
      return false;
    }
    if (head.iHeight < 0) {
      // Expanded bottom-up: say so.
      h.biHeight = height;
    }
  } else if (!journal::DecodeBitmapTiles(data, stored, DWORD(width), DWORD(height), bits, out.bits.data(), stride)) {
    error = "a bitmap's tile stream is malformed";
    return false;
  }
  h.biSizeImage = DWORD(total);
  // 16 bits a pixel widened to 32, which GDI draws, blits and patterns with everywhere.
  if (bits == 16) {
    DibImage wide;
    if (!ToTrueColour(out, wide)) {
      error = "a bitmap too large to play";
      return false;
    }
    out = std::move(wide);
  }
  return true;
}

bool RotateBitmap(const DibImage& in, int angle, DibImage& out) {
  if (in.info.size() < sizeof(BITMAPINFOHEADER)) return false;
  const BITMAPINFOHEADER& h = in.Header();
  const WORD bits = h.biBitCount;
  if (!journal::ValidBitmapDepth(bits) || h.biCompression == BI_RLE8 || h.biCompression == BI_RLE4) return false;
  const LONG w = h.biWidth, rows = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  if (w <= 0 || rows <= 0) return false;
  const size_t inStride = Stride(w, bits);
  if (in.bits.size() < inStride * size_t(rows)) return false;
  angle = ((angle % 360) + 360) % 360;
  if (angle != 90 && angle != 180 && angle != 270) return false;
  const bool topDown = h.biHeight < 0;
  const LONG ow = angle == 180 ? w : rows, oh = angle == 180 ? rows : w;
  const size_t outStride = Stride(ow, bits);
  if (ULONGLONG(outStride) * ULONGLONG(oh) > kMaxBitmapBytes) return false;
  out.info = in.info;
  BITMAPINFOHEADER& o = out.Header();
  o.biWidth = ow;
  o.biHeight = topDown ? -oh : oh;
  std::swap(o.biXPelsPerMeter, o.biYPelsPerMeter);
  o.biSizeImage = 0;
  // The output starts as the input's first byte repeated when every pixel of such a
  // byte is the same (else as 0), and the work goes over the input's rows that hold
  // another byte: an RLE bitmap whose few codes leave most of a large bitmap in its
  // background costs what its codes describe, not its whole area.
  BYTE fill = in.bits[0];
  if (bits == 1 ? fill != 0 && fill != 0xFF : bits == 4 && (fill >> 4) != (fill & 15)) fill = 0;
  out.bits.assign(outStride * size_t(oh), fill);
  // Storage rows: row 0 is the bottom row of a bottom-up image. In image terms (top
  // row first) the 270-degree turn is clockwise: out(x', y') = in(y', H - 1 - x');
  // the 90-degree turn is counter-clockwise: out(x', y') = in(W - 1 - y', x').
  auto inRow = [&](LONG imageY) { return in.bits.data() + size_t(topDown ? imageY : rows - 1 - imageY) * inStride; };
  auto outRow = [&](LONG imageY) { return out.bits.data() + size_t(topDown ? imageY : oh - 1 - imageY) * outStride; };
  const size_t rowBytes = (size_t(w) * bits + 7) / 8;
  for (LONG yi = 0; yi < rows; ++yi) {
    const BYTE* src = inRow(yi);
    if (src[0] == fill && std::memcmp(src, src + 1, rowBytes - 1) == 0) continue;  // every byte the fill
    for (LONG xi = 0; xi < w; ++xi) {
      LONG xo, yo;
      if (angle == 180) {
        xo = w - 1 - xi;
        yo = rows - 1 - yi;
      } else if (angle == 270) {
        xo = rows - 1 - yi;
        yo = xi;
      } else {
        xo = yi;
        yo = w - 1 - xi;
      }
      SetPixelBits(outRow(yo), xo, bits, GetPixelBits(src, xi, bits));
    }
  }
  return true;
}

}  // namespace player

namespace player {

namespace {

// A channel taken out of a pixel by its mask, scaled to 8 bits.
BYTE Channel(DWORD pixel, DWORD mask) {
  if (mask == 0) return 0;
  int shift = 0;
  while (!((mask >> shift) & 1)) ++shift;
  const DWORD top = mask >> shift;
  return BYTE(((pixel & mask) >> shift) * 255 / top);
}

}  // namespace

bool ToTrueColour(const DibImage& in, DibImage& out) {
  if (in.info.size() < sizeof(BITMAPINFOHEADER)) return false;
  const BITMAPINFOHEADER& h = in.Header();
  const WORD bits = h.biBitCount;
  if (!journal::ValidBitmapDepth(bits) || (h.biCompression != BI_RGB && h.biCompression != BI_BITFIELDS)) return false;
  const LONG w = h.biWidth, rows = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  if (w <= 0 || rows <= 0) return false;
  const size_t inStride = Stride(w, bits), outStride = Stride(w, 32);
  if (in.bits.size() < inStride * size_t(rows) || ULONGLONG(outStride) * ULONGLONG(rows) > kMaxBitmapBytes) return false;
  const DWORD entries = in.info.size() >= sizeof(BITMAPINFOHEADER) + 4 * size_t(TableSize(bits)) ? TableSize(bits) : 0;
  const DWORD* table = reinterpret_cast<const DWORD*>(in.info.data() + sizeof(BITMAPINFOHEADER));
  DWORD masks[3] = {0xFF0000, 0x00FF00, 0x0000FF};
  if (bits == 16) masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
  if ((bits == 16 || bits == 32) && h.biCompression == BI_BITFIELDS && entries == 3) std::copy_n(table, 3, masks);
  out.info.assign(sizeof(BITMAPINFOHEADER), 0);
  BITMAPINFOHEADER& o = out.Header();
  o = h;
  o.biBitCount = 32;
  o.biCompression = BI_RGB;
  o.biSizeImage = DWORD(outStride * size_t(rows));
  o.biClrUsed = o.biClrImportant = 0;
  out.bits.assign(outStride * size_t(rows), 0);
  for (LONG y = 0; y < rows; ++y) {
    const BYTE* src = in.bits.data() + size_t(y) * inStride;
    BYTE* dst = out.bits.data() + size_t(y) * outStride;
    for (LONG x = 0; x < w; ++x) {
      const DWORD v = GetPixelBits(src, x, bits);
      DWORD rgb;
      if (bits <= 8) {
        rgb = v < entries ? table[v] & 0xFFFFFF : 0;
      } else if (bits == 24) {
        rgb = v;
      } else {
        rgb = DWORD(Channel(v, masks[0])) << 16 | DWORD(Channel(v, masks[1])) << 8 | Channel(v, masks[2]);
      }
      std::memcpy(dst + 4 * size_t(x), &rgb, 4);
    }
  }
  return true;
}

}  // namespace player
