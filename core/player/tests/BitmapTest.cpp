// Bitmaps: recorded bitmaps read back, RLE data expanded within the image, every depth
// turned by 90, 180 and 270 degrees against a pixel-by-pixel reference, and font
// name tables renamed without writing past a name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "JournalCoders.h"
#include "Player.h"

namespace player {
namespace {

using namespace journal;

// Works from the stored bytes without calling the rotation code, which makes it a separate
// yardstick for it. There is no bounds check: x and y must lie inside the image.
DWORD Pixel(const DibImage& d, LONG x, LONG y) {  // image coordinates, top row first
  const BITMAPINFOHEADER& h = d.Header();
  const LONG rows = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  // Rows are padded to a multiple of four bytes: 13 pixels at 24 bits are 312 bits, which rounds
  // up to 40 bytes.
  const size_t stride = (size_t(h.biWidth) * h.biBitCount + 31) / 32 * 4;
  // A positive biHeight means the bottom row is stored first, so in a 7-row image the top row (y =
  // 0) is stored row 6.
  const BYTE* row = d.bits.data() + size_t(h.biHeight < 0 ? y : rows - 1 - y) * stride;
  const size_t bit = size_t(x) * h.biBitCount;
  DWORD v = 0;
  // Below 8 bits the leftmost pixel sits in the high bits: at 4 bits, x = 1 starts at bit 4 and is
  // shifted by 0, the low nibble.
  if (h.biBitCount < 8) return (row[bit / 8] >> (8 - h.biBitCount - bit % 8)) & ((1u << h.biBitCount) - 1);
  // A 24-bit pixel fills three bytes of the zeroed value, so two such pixels compare equal without
  // stray high bits.
  std::memcpy(&v, row + bit / 8, h.biBitCount / 8);
  return v;
}

// The image has a header and no colour table. `h` must be positive: it sizes the buffer, and
// `topDown` alone decides the sign written to the header.
DibImage RandomImage(WORD bits, LONG w, LONG h, bool topDown, unsigned seed) {
  DibImage d;
  d.info.assign(sizeof(BITMAPINFOHEADER), 0);
  BITMAPINFOHEADER& hd = d.Header();
  hd.biSize = sizeof hd;
  hd.biWidth = w;
  hd.biHeight = topDown ? -h : h;
  hd.biPlanes = 1;
  hd.biBitCount = bits;
  const size_t stride = (size_t(w) * bits + 31) / 32 * 4;
  d.bits.resize(stride * size_t(h));
  // A fixed seed gives the same bytes on every run, so a failing combination can be repeated. The
  // row padding is filled with random bytes too.
  std::mt19937 r(seed);
  for (BYTE& b : d.bits) b = BYTE(r());
  return d;
}

TEST(Bitmaps, EveryDepthTurnsLikeTheReference) {
  for (WORD bits : {1, 4, 8, 16, 24, 32})
    for (bool topDown : {false, true})
      for (int angle : {90, 180, 270}) {
        const LONG w = 13, h = 7;
        DibImage in = RandomImage(bits, w, h, topDown, bits * 7 + angle);
        // Rows of one byte among the others: the first byte's, and another.
        const size_t stride = (size_t(w) * bits + 31) / 32 * 4;
        in.bits[0] = 0xFF;
        // These count stored rows, not image rows: in the bottom-up images stored row 2 is image
        // row 4. The fill covers the padding as well.
        std::fill_n(in.bits.begin() + 2 * stride, stride, BYTE(0xFF));
        std::fill_n(in.bits.begin() + 4 * stride, stride, BYTE(0));
        DibImage out;
        ASSERT_TRUE(RotateBitmap(in, angle, out)) << bits << " " << angle;
        const LONG ow = out.Header().biWidth;
        const LONG oh = out.Header().biHeight < 0 ? -out.Header().biHeight : out.Header().biHeight;
        // A quarter turn swaps the sides, 13 x 7 becoming 7 x 13, while a half turn keeps them.
        ASSERT_EQ(ow, angle == 180 ? w : h);
        ASSERT_EQ(oh, angle == 180 ? h : w);
        for (LONG y = 0; y < oh; ++y)
          for (LONG x = 0; x < ow; ++x) {
            // The reference asks which source pixel lands at (x, y). For the output's top left
            // corner that is (12, 6) at 180 degrees, (0, 6) at 270, the old bottom left, and (12,
            // 0) at 90, the old top right.
            DWORD want;
            if (angle == 180) want = Pixel(in, w - 1 - x, h - 1 - y);
            else if (angle == 270) want = Pixel(in, y, h - 1 - x);  // clockwise
            else want = Pixel(in, w - 1 - y, x);                     // counter-clockwise
            ASSERT_EQ(Pixel(out, x, y), want) << bits << " bpp, " << angle << " at " << x << "," << y;
          }
        // Four quarter turns give the image back.
        DibImage a = in, b;
        // The result is copied back into `a` before the next turn, so input and output are
        // separate images in each call.
        for (int k = 0; k < 4; ++k) {
          ASSERT_TRUE(RotateBitmap(a, 90, b));
          a = b;
        }
        // Comparing pixels instead of raw bytes leaves the padding and the stored row order free
        // to differ after the turns.
        for (LONG y = 0; y < h; ++y)
          for (LONG x = 0; x < w; ++x) ASSERT_EQ(Pixel(a, x, y), Pixel(in, x, y));
      }
}

TEST(Bitmaps, RleRunsAndDeltasStayInsideTheImage) {
  // Six 8-bit pixels leave two padding bytes in a row of 8. The 16 extra bytes of 0xAB after the
  // image show any write past its end.
  const LONG w = 6, h = 3;
  const size_t stride = 8;
  std::vector<BYTE> out(stride * h + 16, 0xAB);
  // A run longer than the row, a delta off the image, an absolute run past the data.
  const BYTE rle8[] = {20, 0x11, 0, 0, 0, 2, 200, 200, 3, 0x22, 0, 0, 0, 4, 1, 2, 3, 4, 0, 1};
  // Damaged drawing data is clipped, not refused: of the run of 20 six pixels fit, and what
  // follows the delta of 200, 200 falls outside the image.
  ASSERT_TRUE(ExpandRleBitmap(out.data(), stride * h, rle8, sizeof rle8, w, h, 8, stride));
  EXPECT_EQ(out[0], 0x11);
  EXPECT_EQ(out[5], 0x11);
  // The buffer held 0xAB before the call, so 0xFF here shows that the background is laid down
  // first, padding included.
  EXPECT_EQ(out[6], 0xFF) << "padding keeps the background";
  EXPECT_EQ(out[stride * h], 0xAB) << "nothing written after the image";
  // An absolute run of nine pixels with a single data byte behind it: the data ends early and the
  // call still succeeds.
  const BYTE truncated[] = {0, 9, 1};
  EXPECT_TRUE(ExpandRleBitmap(out.data(), stride * h, truncated, sizeof truncated, w, h, 8, stride));
  // A 4-bit run alternates its two nibbles: five pixels of 0x12 are 1 2 1 2 1, stored as 12 12 1F
  // with the last nibble left as background. The absolute run of three gives 34 5F in the next
  // row.
  const BYTE rle4[] = {5, 0x12, 0, 0, 0, 3, 0x34, 0x50, 0, 1};
  ASSERT_TRUE(ExpandRleBitmap(out.data(), stride * h, rle4, sizeof rle4, w, h, 4, stride));
  EXPECT_EQ(out[0], 0x12);
  EXPECT_EQ(out[1], 0x12);
  EXPECT_EQ(out[2], 0x1F);
  EXPECT_EQ(out[stride], 0x34);
  EXPECT_EQ(out[stride + 1], 0x5F);
  // The three rows need 24 bytes, so an output of 4 is refused outright.
  EXPECT_FALSE(ExpandRleBitmap(out.data(), 4, rle8, sizeof rle8, w, h, 8, stride)) << "an output too small";
}

TEST(Bitmaps, ARecordedBitmapReadsBack) {
  // 300 x 10 at 8 bits: two tiles side by side.
  const LONG w = 300, h = 10;
  const size_t stride = 300;
  std::vector<BYTE> bits(stride * h);
  for (size_t i = 0; i < bits.size(); ++i) bits[i] = BYTE(i * 7 / 5);
  ByteSink tiles;
  EncodeBitmapTiles(bits.data(), stride, w, h, 8, false, tiles);
  ByteSink rec;
  // The record is the head followed by the tile data. The head's first field is an index into
  // `sizes`, which holds the length of that data.
  WriteBitmapHead(rec, {0, 0, w, h, 8, 0});
  rec.Raw(tiles.bytes().data(), tiles.size());
  const std::vector<DWORD> sizes{DWORD(tiles.size())};
  ColourTable grey;
  ByteReader in(rec.bytes().data(), rec.size());
  DibImage d;
  std::string why;
  ASSERT_TRUE(ReadRecordedBitmap(in, sizes, [](DWORD) { return nullptr; }, d, why)) << why;
  EXPECT_EQ(d.Header().biWidth, w);
  // This compares the first stored row, which crosses the border between the two tiles.
  EXPECT_EQ(std::vector<BYTE>(d.bits.begin(), d.bits.begin() + 300), std::vector<BYTE>(bits.begin(), bits.begin() + 300));
  // The lookup finds no colour table, yet the 8-bit image comes back with all 256 entries.
  EXPECT_EQ(d.Header().biClrUsed, 256u);

  // Damaged heads are refused with a reason.
  struct Case {
    const char* name;
    JournalBitmapHead head;
    DWORD stored;
  };
  // The fields that matter here are the size index, the colour table, width, height, depth and
  // compression. The cases start from a small 4 x 4 bitmap and spoil what their name says; the
  // huge one would need 2^46 bytes.
  const Case cases[] = {
      {"depth 3", {0, 0, 4, 4, 3, 0}, 4},
      {"RLE8 at 4 bits", {0, 0, 4, 4, 4, 1}, 4},
      {"zero width", {0, 0, 0, 4, 8, 0}, 4},
      {"huge", {0, 0, 0x10000000, 0x10000, 32, 0}, 4},
      {"a colour table that is not there", {0, 99, 4, 4, 8, 0}, 4},
      {"stored size past the record", {0, 0, 4, 4, 8, 0}, 4000},
      {"a size not in the table", {1, 0, 4, 4, 8, 0}, 4},
      {"no data", {0, 0, 4, 4, 8, 1}, 0},
  };
  for (const Case& c : cases) {
    ByteSink b;
    WriteBitmapHead(b, c.head);
    // Eight bytes follow each head, so a stored size of 4 is really there and one of 4000 runs
    // past the record.
    b.Raw(std::vector<BYTE>(8, 0).data(), 8);
    ByteReader r(b.bytes().data(), b.size());
    DibImage out;
    std::string reason;
    EXPECT_FALSE(ReadRecordedBitmap(r, {c.stored}, [](DWORD) { return nullptr; }, out, reason)) << c.name;
    EXPECT_FALSE(reason.empty()) << c.name;
  }
}

// A TrueType file with only a name table: two names, family and full.
std::vector<BYTE> FontWithNames(WORD familyLength, WORD fullLength, WORD badOffset = 0) {
  // The whole file at once: the header and table record zeroed, the name table after them.
  std::vector<BYTE> d(12 + 16 + 6 + 12 * 2 + familyLength + 2 * fullLength, 'x');
  std::fill(d.begin(), d.begin() + 12 + 16, BYTE(0));
  // TrueType numbers are big-endian, so the high byte goes first.
  auto be16 = [&](size_t at, WORD v) {
    d[at] = BYTE(v >> 8);
    d[at + 1] = BYTE(v);
  };
  auto be32 = [&](size_t at, DWORD v) {
    be16(at, WORD(v >> 16));
    be16(at + 2, WORD(v));
  };
  be16(4, 1);
  std::memcpy(&d[12], "name", 4);
  const size_t name = 12 + 16;
  const size_t storage = 6 + 12 * 2;
  // The table record gives the name table's offset, 28, and its length. The checksum before them
  // stays zero.
  be32(12 + 8, DWORD(name));
  be32(12 + 12, DWORD(storage + familyLength + 2 * fullLength));
  be16(name, 0);
  be16(name + 2, 2);
  // Name offsets count from this storage area, 30 bytes into the table: 6 of header and two
  // records of 12.
  be16(name + 4, WORD(storage));
  // Mac family name (8-bit), Windows full name (UTF-16).
  const size_t r0 = name + 6, r1 = name + 18;
  // A record is platform, encoding, language, name id, length in bytes and offset. `familyLength`
  // is in bytes, while `fullLength` counts UTF-16 units and is doubled.
  be16(r0, 1), be16(r0 + 2, 0), be16(r0 + 4, 0), be16(r0 + 6, 1), be16(r0 + 8, familyLength), be16(r0 + 10, 0);
  be16(r1, 3), be16(r1 + 2, 1), be16(r1 + 4, 0x409), be16(r1 + 6, 4), be16(r1 + 8, WORD(2 * fullLength));
  // Zero means no bad offset: the full name then follows the family name directly.
  be16(r1 + 10, badOffset ? badOffset : familyLength);
  return d;
}

TEST(FontNames, NamesAreReplacedWithinTheirRecords) {
  std::vector<BYTE> font = FontWithNames(10, 12);
  EXPECT_EQ(ShortestFontName(font), 10u);
  const size_t size = font.size();
  ASSERT_TRUE(RenameFontNames(font, u"~AAAAAAAAA"));
  ASSERT_EQ(font.size(), size);
  // The strings start at 58: 28 bytes of file header and table record, then the 30 bytes before
  // the storage area.
  const size_t strings = 12 + 16 + 30;
  EXPECT_EQ(std::string(font.begin() + strings, font.begin() + strings + 10), "~AAAAAAAAA");
  EXPECT_EQ(font[strings + 10], 0) << "the full name follows, turned into UTF-16";
  EXPECT_EQ(font[strings + 11], '~');
  // A name longer than a record is never written into it.
  std::vector<BYTE> small = FontWithNames(3, 3);
  const std::vector<BYTE> before = small;
  // Eight characters fit neither record of three. That counts as success with nothing changed, so
  // the return value alone does not tell whether a name was replaced.
  EXPECT_TRUE(RenameFontNames(small, u"~ABCDEFG"));
  EXPECT_EQ(small, before);
  // Offsets past the table, truncated tables and names over 31 characters are refused.
  std::vector<BYTE> bad = FontWithNames(10, 12, 0xFFF0);
  EXPECT_FALSE(RenameFontNames(bad, u"~AB"));
  // Zero is the answer for a name table that cannot be read.
  EXPECT_EQ(ShortestFontName(bad), 0u);
  std::vector<BYTE> cut = FontWithNames(10, 12);
  // The name table starts at 28, so 12 bytes of it remain: its header and half of the first
  // record.
  cut.resize(40);
  EXPECT_FALSE(RenameFontNames(cut, u"~AB"));
  // A Windows face name holds 32 characters with its terminating null, which leaves 31 for the
  // name.
  EXPECT_FALSE(RenameFontNames(font, std::u16string(32, u'A')));
}

}  // namespace
}  // namespace player
