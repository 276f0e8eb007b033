/*
 * Packs bitmap tiles and path points into compact byte streams and unpacks them again. Bitmaps are
 * cut into tiles, and within a tile a row is coded against the row above: 1, 4 and 8 bits per
 * pixel as XOR plus byte runs, 24 bits as plane deltas plus nibble runs, 16 and 32 bits raw. Each
 * tile starts from a zero row on both sides, so no row state passes between tiles. Paths become
 * whole-pixel deltas grouped into runs of equal width, and the previous point carries over from
 * chunk to chunk until a subpath begins. The decoders check lengths against the data left and
 * report failure by 0 or false.
 */
#include "JournalCoders.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace journal {
namespace {

// True for bytes that survive being cut to a signed nibble: 0x00 to 0x07 and 0xF8 to 0xFF.
// SignedNibble restores exactly these.
bool Small(BYTE v) {
  const auto s = static_cast<signed char>(v);
  return s >= -8 && s <= 7;
}

// Three equal bytes start at i.
bool ThreeEqual(const BYTE* r, size_t n, size_t i) { return i + 2 < n && r[i] == r[i + 1] && r[i] == r[i + 2]; }

// A zero followed by a zero, or a zero that ends the row.
bool ZeroRunStarts(const BYTE* r, size_t n, size_t i) { return r[i] == 0 && (i + 1 == n || r[i + 1] == 0); }

// Codes the whole zero run, however long, and returns the number of input bytes it covers. One
// code holds 1 to 64 zeros, so 130 zeros become 0xFF, 0xFF, 0xC1 (64 + 64 + 2).
size_t PutZeroRun(const BYTE* r, size_t n, size_t i, ByteSink& out) {
  size_t z = 0;
  while (i + z < n && r[i + z] == 0) ++z;
  const size_t taken = z;
  // The test is "greater than", not "at least", so 1 to 64 zeros always remain for the last code
  // and z - 1 cannot wrap.
  while (z > 64) {
    out.U8(0xFF);
    z -= 64;
  }
  out.U8(static_cast<BYTE>(0xC0 | (z - 1)));
  return taken;
}

// Codes up to 64 small values, two to a byte with the first in the low nibble. r[i] must be small
// and must not start three zeros; otherwise k stays 0 and k - 1 wraps.
size_t PutNibbleRun(const BYTE* r, size_t n, size_t i, ByteSink& out) {
  size_t k = 0;
  while (i + k < n && k < 64 && Small(r[i + k])) {
    const size_t j = i + k;
    if (r[j] == 0 && j + 2 < n && r[j + 1] == 0 && r[j + 2] == 0) break;  // three zeros: a zero run
    ++k;
  }
  // A single value fits into the control byte itself, so it costs one byte instead of two.
  if (k == 1) {
    out.U8(static_cast<BYTE>(0x80 | (r[i] & 0x0F)));
    return 1;
  }
  out.U8(static_cast<BYTE>(0x40 | (k - 1)));
  for (size_t a = 0; a < k; a += 2) {
    const BYTE lo = r[i + a] & 0x0F;
    // An odd count leaves the last high nibble zero; the decoder goes by the count and ignores it.
    const BYTE hi = a + 1 < k ? static_cast<BYTE>(r[i + a + 1] & 0x0F) : 0;
    out.U8(static_cast<BYTE>(lo | (hi << 4)));
  }
  return k;
}

// Copies up to 64 bytes unchanged. The run stops where another code takes over: at two zeros, or
// at four small values, which need three bytes as nibbles instead of four.
size_t PutLiteralRun(const BYTE* r, size_t n, size_t i, ByteSink& out) {
  // Taking the first byte without a test guarantees progress, even when EncodeNibbles calls this
  // on a small value because a nibble run stopped at its limit of 64.
  size_t k = 1;  // the first byte is always taken
  while (i + k < n && k < 64) {
    const size_t j = i + k;
    if (r[j] == 0 && j + 1 < n && r[j + 1] == 0) break;
    if (j + 3 < n && Small(r[j]) && Small(r[j + 1]) && Small(r[j + 2]) && Small(r[j + 3])) break;
    ++k;
  }
  out.U8(static_cast<BYTE>(k - 1));
  out.Raw(r + i, k);
  return k;
}

int SignedNibble(BYTE v) { return (v & 0x08) ? int(v & 0x0F) - 16 : int(v & 0x0F); }

}  // namespace

// ---------------------------------------------------------------- byte runs
void EncodeByteRun(const BYTE* r, size_t n, ByteSink& out) {
  size_t i = 0;
  while (i < n) {
    // Only three or more equal bytes become a repeat; a pair stays in the literal run, which ends
    // just before the next triple.
    if (ThreeEqual(r, n, i)) {
      size_t run = 3;
      while (i + run < n && run < 129 && r[i + run] == r[i]) ++run;
      // The control byte is 1 - run as a signed byte: five equal bytes give -4 (0xFC). The limit
      // of 129 gives -128, the lowest value a signed byte holds.
      out.U8(static_cast<BYTE>(1 - int(run)));
      out.U8(r[i]);
      i += run;
      continue;
    }
    size_t k = 1;
    while (i + k < n && k < 128 && !ThreeEqual(r, n, i + k)) ++k;
    out.U8(static_cast<BYTE>(k - 1));
    out.Raw(r + i, k);
    i += k;
  }
}

// Codes the XOR with the row above, so unchanged bytes become zeros and form long runs. Without a
// previous row the row is coded as it is, which equals an XOR with zeros.
void EncodeXorPackBits(const BYTE* row, const BYTE* previous, size_t n, ByteSink& out) {
  if (previous == nullptr) {
    EncodeByteRun(row, n, out);
    return;
  }
  std::vector<BYTE> x(n);
  for (size_t i = 0; i < n; ++i) x[i] = static_cast<BYTE>(row[i] ^ previous[i]);
  EncodeByteRun(x.data(), n, out);
}

// On entry rowBuffer holds the previous row, on success the current one, because the decoded bytes
// are XORed in place. Returns the bytes consumed, or 0 on failure, which may leave the buffer
// partly updated.
size_t DecodeXorRun(BYTE* rowBuffer, size_t n, const BYTE* data, size_t available) {
  size_t pos = 0, at = 0;
  while (at < n) {
    if (pos >= available) return 0;
    const auto c = static_cast<signed char>(data[pos++]);
    if (c >= 0) {
      const size_t count = size_t(c) + 1;
      if (count > n - at || count > available - pos) return 0;
      for (size_t k = 0; k < count; ++k) rowBuffer[at + k] ^= data[pos + k];
      pos += count;
      at += count;
    } else {
      // Inverse of the encoder's 1 - run: -4 gives five copies.
      const size_t count = size_t(1 - c);
      if (count > n - at || pos >= available) return 0;
      const BYTE v = data[pos++];
      for (size_t k = 0; k < count; ++k) rowBuffer[at + k] ^= v;
      at += count;
    }
  }
  return pos;
}

// ---------------------------------------------------------------- nibbles
void EncodeNibbles(const BYTE* r, size_t n, ByteSink& out) {
  size_t i = 0;
  while (i < n) {
    // The zero test comes first so that PutNibbleRun never starts on three zeros, which would give
    // it an empty run.
    if (ZeroRunStarts(r, n, i)) {
      i += PutZeroRun(r, n, i, out);
    } else if (Small(r[i])) {
      i += PutNibbleRun(r, n, i, out);
      // After a nibble run: a zero run, or else a literal run.
      if (i < n) i += ZeroRunStarts(r, n, i) ? PutZeroRun(r, n, i, out) : PutLiteralRun(r, n, i, out);
    } else {
      i += PutLiteralRun(r, n, i, out);
    }
  }
}

// Splits the row into its three colour planes, one after the other, and takes two differences:
// against the row above, then against the preceding difference. A row that is brighter by 5
// throughout gives 5, 0, 0 and so on, which EncodeNibbles packs well. Arithmetic wraps modulo 256
// on both sides.
void EncodePlaneDeltaNibble(const BYTE* row, const BYTE* previous, size_t pixels, bool reversePlanes,
                            ByteSink& out) {
  static constexpr int kForward[3] = {0, 1, 2}, kReverse[3] = {2, 1, 0};
  const int* order = reversePlanes ? kReverse : kForward;
  std::vector<BYTE> values(pixels * 3);
  // Not reset between planes; the decoder likewise carries its sum s through the whole row.
  BYTE last = 0;
  size_t k = 0;
  for (int p = 0; p < 3; ++p)
    for (size_t x = 0; x < pixels; ++x) {
      const size_t at = 3 * x + size_t(order[p]);
      const BYTE v = static_cast<BYTE>(row[at] - (previous ? previous[at] : 0));
      values[k++] = static_cast<BYTE>(v - last);
      last = v;
    }
  EncodeNibbles(values.data(), values.size(), out);
}

// Reverses both differences: s sums the coded values into the difference from the row above, and
// adding s to planes, which still holds that row, gives the current one. The result stays in plane
// order. Returns the bytes consumed, or 0 on failure.
size_t DecodePlaneDelta(BYTE* planes, size_t n, const BYTE* data, size_t available) {
  size_t pos = 0, at = 0;
  BYTE s = 0;
  while (at < n) {
    if (pos >= available) return 0;
    const BYTE b = data[pos++];
    const size_t count = size_t(b & 0x3F) + 1;
    switch (b & 0xC0) {
      case 0x00:
        if (count > n - at || count > available - pos) return 0;
        for (size_t k = 0; k < count; ++k) {
          s = static_cast<BYTE>(s + data[pos++]);
          planes[at++] += s;
        }
        break;
      case 0x40: {
        const size_t bytes = (count + 1) / 2;
        if (count > n - at || bytes > available - pos) return 0;
        for (size_t k = 0; k < count; ++k) {
          const BYTE packed = data[pos + k / 2];
          s = static_cast<BYTE>(s + SignedNibble(k % 2 ? BYTE(packed >> 4) : packed));
          planes[at++] += s;
        }
        pos += bytes;
        break;
      }
      case 0x80:
        s = static_cast<BYTE>(s + SignedNibble(b));
        planes[at++] += s;
        break;
      default:
        if (count > n - at) return 0;
        // A zero run means that the difference repeats, not that it is zero, so s is still added
        // to every byte.
        for (size_t k = 0; k < count; ++k) planes[at++] += s;
        break;
    }
  }
  return pos;
}

// ---------------------------------------------------------------- bitmaps
void WriteBitmapHead(ByteSink& out, const JournalBitmapHead& h) {
  out.U32(h.dwSizeIndex);
  out.U32(h.dwColorTable);
  out.I32(h.iWidth);
  out.I32(h.iHeight);
  out.U16(h.wBitsPerPixel);
  out.U16(h.wCompression);
}

// Must read the fields in the order and widths of WriteBitmapHead. The values are not checked
// here.
JournalBitmapHead ReadBitmapHead(ByteReader& in) {
  JournalBitmapHead h{};
  h.dwSizeIndex = in.U32();
  h.dwColorTable = in.U32();
  h.iWidth = in.I32();
  h.iHeight = in.I32();
  h.wBitsPerPixel = in.U16();
  h.wCompression = in.U16();
  return h;
}

bool ValidBitmapDepth(WORD bpp) { return bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32; }

namespace {

// The tiles of a bitmap in stream order: bands of T rows from the first stored row,
// tiles of T columns from the left. fn(first row, rows, width, row bytes, byte offset)
// answers false to stop.
template <typename Fn>
bool ForEachTile(DWORD width, DWORD rows, WORD bpp, Fn fn) {
  const DWORD t = TileSizeFor(bpp);
  for (DWORD y0 = 0; y0 < rows; y0 += t)
    for (DWORD x0 = 0; x0 < width; x0 += t) {
      const DWORD w = std::min(t, width - x0);
      // The byte offset is exact only if a tile's width times the depth is a multiple of 8 bits;
      // otherwise the division would cut into a byte.
      if (!fn(y0, std::min(t, rows - y0), w, PackedRowBytes(w, bpp), size_t(x0) * bpp / 8)) return false;
    }
  return true;
}

}  // namespace

void EncodeBitmapTiles(const BYTE* bits, size_t stride, DWORD width, DWORD rows, WORD bpp, bool reversePlanes,
                       ByteSink& out) {
  ForEachTile(width, rows, bpp, [&](DWORD y0, DWORD bandRows, DWORD w, size_t rowBytes, size_t offset) {
    for (DWORD y = 0; y < bandRows; ++y) {
      const BYTE* row = bits + size_t(y0 + y) * stride + offset;
      // The first row of each tile has no predecessor, matching the zeroed buffer in
      // DecodeBitmapTiles.
      const BYTE* prev = y > 0 ? row - stride : nullptr;
      switch (bpp) {
        case 24: EncodePlaneDeltaNibble(row, prev, w, reversePlanes, out); break;
        case 16:
        case 32: out.Raw(row, rowBytes); break;
        default: EncodeXorPackBits(row, prev, rowBytes, out); break;
      }
    }
    return true;
  });
}

// Mirrors EncodeBitmapTiles tile by tile. On false, rows decoded so far have already been written
// to out. Bytes left over after the last tile are not an error.
bool DecodeBitmapTiles(const BYTE* stream, size_t size, DWORD width, DWORD rows, WORD bpp, BYTE* out,
                       size_t stride) {
  if (!ValidBitmapDepth(bpp) || out == nullptr || stride < PackedRowBytes(width, bpp)) return false;
  if (stream == nullptr && size != 0) return false;
  size_t pos = 0;
  std::vector<BYTE> buffer;
  return ForEachTile(width, rows, bpp, [&](DWORD y0, DWORD bandRows, DWORD w, size_t rowBytes, size_t offset) {
    buffer.assign(rowBytes, 0);  // persists across the tile's rows
    for (DWORD y = 0; y < bandRows; ++y) {
      BYTE* dest = out + size_t(y0 + y) * stride + offset;
      const size_t left = size - pos;
      size_t used;
      if (bpp == 16 || bpp == 32) {
        if (rowBytes > left) return false;
        std::memcpy(dest, stream + pos, rowBytes);
        pos += rowBytes;
        continue;
      }
      if (bpp == 24) {
        used = DecodePlaneDelta(buffer.data(), rowBytes, stream + pos, left);
        // A row that is not empty takes at least one byte, so 0 can only mean failure.
        if (used == 0) return false;
        // Interleaves the planes in the destination only. The buffer keeps its plane order,
        // because the next row's differences are added to it.
        for (DWORD j = 0; j < w; ++j)
          for (int k = 0; k < 3; ++k) dest[3 * size_t(j) + size_t(k)] = buffer[size_t(k) * w + j];
      } else {
        used = DecodeXorRun(buffer.data(), rowBytes, stream + pos, left);
        if (used == 0) return false;
        std::memcpy(dest, buffer.data(), rowBytes);
      }
      pos += used;
    }
    return true;
  });
}

// ---------------------------------------------------------------- paths
namespace {

// Picks the narrowest form that holds both deltas: nibbles, bytes, 16 or 32 bits. The limits are
// symmetric, so -8 already takes bytes and -128 takes 16 bits.
int PointClass(LONGLONG dx, LONGLONG dy) {
  const LONGLONG m = std::max(std::llabs(dx), std::llabs(dy));
  if (m <= 7) return 0;
  if (m <= 127) return 1;
  if (m <= 32767) return 2;
  return 3;
}

// Drops the fraction of each 28.4 coordinate before subtracting, so rounding does not build up
// along a path. For p = 24 (1.5) and q = 8 (0.5) this gives (16 - 0) / 16 = 1.
LONGLONG WholeDelta(LONG p, LONG q) { return ((LONGLONG(p) & ~LONGLONG(15)) - (LONGLONG(q) & ~LONGLONG(15))) / 16; }

}  // namespace

// Writes one chunk and leaves its last point in previous, from which a chunk continuing the
// subpath is measured; the caller must pass the same variable on. A false return comes before
// anything is written or changed.
bool EncodePathChunk(const PathChunk& chunk, POINTFIX& previous, ByteSink& out) {
  const size_t points = chunk.points.size();
  const size_t s = (chunk.flags & PD_BEGINSUBPATH) ? 1 : 0;
  const size_t b = (chunk.flags & PD_BEZIERS) ? 3 : 1;
  if (points <= s || (points - s) % b != 0) return false;
  // The count is stored less one, in curves or lines: a Bezier chunk with a start point and 7
  // points has (7 - 1) / 3 - 1 = 1.
  const size_t n = (points - s) / b - 1;
  if (n > 0xFFFFFFFFu) return false;
  const BYTE flags = static_cast<BYTE>(chunk.flags & 0x1F);
  // Bit 0 says that a flag byte follows, bits 1 and 2 give the width of the count, and bits 3 to 7
  // hold a count of up to 31 directly.
  BYTE head = flags ? 1 : 0;
  if (n <= 31) {
    head |= static_cast<BYTE>(n << 3);
  } else if (n <= 0xFF) {
    head |= 1 << 1;
  } else if (n <= 0xFFFF) {
    head |= 2 << 1;
  } else {
    head |= 3 << 1;
  }
  out.U8(head);
  if (flags) out.U8(flags);
  switch ((head >> 1) & 3) {
    case 1: out.U8(static_cast<BYTE>(n)); break;
    case 2: out.U16(static_cast<WORD>(n)); break;
    case 3: out.U32(static_cast<DWORD>(n)); break;
    default: break;
  }
  if (s) previous = {0, 0};
  size_t i = 0;
  while (i < points) {
    const LONGLONG dx0 = WholeDelta(chunk.points[i].x, previous.x), dy0 = WholeDelta(chunk.points[i].y, previous.y);
    const int cls = PointClass(dx0, dy0);
    // The run: points of the same class, at most 32.
    size_t len = 1;
    {
      // Looks ahead with its own copy of the point, since previous must stay put until the deltas
      // are written.
      POINTFIX q = chunk.points[i];
      while (i + len < points && len < 32) {
        const POINTFIX& p = chunk.points[i + len];
        if (PointClass(WholeDelta(p.x, q.x), WholeDelta(p.y, q.y)) != cls) break;
        q = p;
        ++len;
      }
    }
    // Three points of class 1 give (1 << 1) | (2 << 3) = 0x12. Bit 0 stays clear, which tells the
    // decoder that the deltas are whole pixels.
    out.U8(static_cast<BYTE>((cls << 1) | ((len - 1) << 3)));
    for (size_t k = 0; k < len; ++k) {
      const POINTFIX& p = chunk.points[i + k];
      const LONGLONG dx = WholeDelta(p.x, previous.x), dy = WholeDelta(p.y, previous.y);
      switch (cls) {
        case 0: out.U8(static_cast<BYTE>((dx & 0x0F) | ((dy & 0x0F) << 4))); break;
        case 1:
          out.U8(static_cast<BYTE>(static_cast<signed char>(dx)));
          out.U8(static_cast<BYTE>(static_cast<signed char>(dy)));
          break;
        case 2:
          out.I16(static_cast<SHORT>(dx));
          out.I16(static_cast<SHORT>(dy));
          break;
        default:
          out.I32(static_cast<INT32>(dx));
          out.I32(static_cast<INT32>(dy));
          break;
      }
      previous = p;
    }
    i += len;
  }
  return true;
}

bool DecodePathData(const BYTE* data, size_t size, std::vector<PathChunk>& chunks, size_t maxPoints) {
  chunks.clear();
  ByteReader in(data, size);
  LONGLONG x = 0, y = 0;  // the previous point, in 28.4
  size_t total = 0;
  while (in.remaining() > 0) {
    const BYTE head = in.U8();
    PathChunk chunk;
    chunk.flags = (head & 1) ? in.U8() : 0;
    ULONGLONG n;
    switch ((head >> 1) & 3) {
      case 0: n = head >> 3; break;
      case 1: n = in.U8(); break;
      case 2: n = in.U16(); break;
      default: n = in.U32(); break;
    }
    if (!in.ok()) return false;
    const ULONGLONG points = (n + 1) * ((chunk.flags & PD_BEZIERS) ? 3 : 1) + ((chunk.flags & PD_BEGINSUBPATH) ? 1 : 0);
    // total never exceeds maxPoints, so the subtraction cannot wrap.
    if (points > maxPoints - total) return false;
    total += size_t(points);
    // Every point takes at least one byte: a count beyond the data is malformed.
    if (points > in.remaining()) return false;
    if (chunk.flags & PD_BEGINSUBPATH) x = y = 0;
    chunk.points.reserve(size_t(points));
    while (chunk.points.size() < points) {
      const BYTE run = in.U8();
      const size_t len = size_t(run >> 3) + 1;
      // A run may not reach past the end of its chunk.
      if (!in.ok() || len > points - chunk.points.size()) return false;
      const int cls = (run >> 1) & 3;
      // With bit 0 set the deltas are in sixteenths of a pixel; EncodePathChunk does not write
      // that form.
      const LONGLONG scale = (run & 1) ? 1 : 16;
      for (size_t k = 0; k < len; ++k) {
        LONGLONG dx, dy;
        switch (cls) {
          case 0: {
            const BYTE v = in.U8();
            dx = SignedNibble(v);
            dy = SignedNibble(BYTE(v >> 4));
            break;
          }
          case 1:
            dx = static_cast<signed char>(in.U8());
            dy = static_cast<signed char>(in.U8());
            break;
          case 2:
            dx = in.I16();
            dy = in.I16();
            break;
          default:
            dx = in.I32();
            dy = in.I32();
            break;
        }
        if (!in.ok()) return false;
        x += dx * scale;
        y += dy * scale;
        // The sums are kept in 64 bits so that this test sees an overflow before the cast to FIX
        // would hide it.
        if (x < INT32_MIN || x > INT32_MAX || y < INT32_MIN || y > INT32_MAX) return false;
        chunk.points.push_back({static_cast<FIX>(x), static_cast<FIX>(y)});
      }
    }
    chunks.push_back(std::move(chunk));
  }
  return true;
}

}  // namespace journal
