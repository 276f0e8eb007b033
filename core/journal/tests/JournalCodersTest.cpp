// The journal's encodings: the given vectors, and round trips of every coder through
// its decoder.
#include <gtest/gtest.h>

#include <random>

#include "JournalCoders.h"

namespace journal {
namespace {

using Bytes = std::vector<BYTE>;

Bytes ByteRun(const Bytes& row) {
  ByteSink out;
  EncodeByteRun(row.data(), row.size(), out);
  return out.bytes();
}

Bytes Nibbles(const Bytes& row) {
  ByteSink out;
  EncodeNibbles(row.data(), row.size(), out);
  return out.bytes();
}

TEST(JournalCoders, GivenVectors) {
  struct Case {
    const char* name;
    Bytes (*coder)(const Bytes&);
    Bytes input;
    Bytes expected;
  };
  Bytes small_then_large = {0x03, 0x40, 0x41};
  // ByteRun literals open with their length minus one, and a repeat header h stands for 257 - h
  // copies: 0x80 is 129, 0xFE three and 0xFD four. Nibbles marks zero runs with 0xC0 plus the
  // count minus one, so 65 zeros take 0xFF (64) and 0xC0 (one). Header 0x83 carries the single
  // value 3 itself, and 0x42 opens three nibbles, where 1 and -1 share the byte 0xF1.
  const Case cases[] = {
      {"130 equal bytes: a 129-repeat run and a one-byte literal", ByteRun, Bytes(130, 0x55),
       {0x80, 0x55, 0x00, 0x55}},
      {"three equal bytes are a run", ByteRun, {1, 7, 7, 7}, {0x00, 1, 0xFE, 7}},
      {"two equal bytes stay literal", ByteRun, {7, 7, 9}, {0x02, 7, 7, 9}},
      {"a literal stops before three equal bytes", ByteRun, {1, 2, 5, 5, 5, 5}, {0x01, 1, 2, 0xFD, 5}},
      {"65 zero deltas", Nibbles, Bytes(65, 0), {0xFF, 0xC0}},
      {"a lone small value before a large one", Nibbles, small_then_large, {0x83, 0x01, 0x40, 0x41}},
      {"small values as nibbles, low nibble first", Nibbles, {1, 0xFF, 2}, {0x42, 0xF1, 0x02}},
      {"a single small value inside a literal", Nibbles, {0x40, 0x02, 0x50}, {0x02, 0x40, 0x02, 0x50}},
      {"a lone trailing zero stays in the literal", Nibbles, {0x40, 0}, {0x01, 0x40, 0x00}},
      {"two trailing zeros are a zero run", Nibbles, {0x40, 0, 0}, {0x00, 0x40, 0xC1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.coder(c.input), c.expected);
  }
}

TEST(JournalCoders, OneBitBitmapOf600By10IsTwoTilesOfOneBand) {
  const DWORD width = 600, rows = 10;
  const size_t stride = 76;  // 75 bytes, padded
  Bytes bits(stride * rows);
  std::mt19937 rng(1);
  for (auto& b : bits) b = BYTE(rng());
  ByteSink stream;
  EncodeBitmapTiles(bits.data(), stride, width, rows, 1, false, stream);
  // The expected stream: 10 rows of the 512-pixel tile (64 bytes), then 10 rows of the
  // 88-pixel tile (11 bytes), each XORed with the row before it in its tile.
  ByteSink expected;
  for (size_t offset : {size_t(0), size_t(64)}) {
    const size_t rowBytes = offset == 0 ? 64 : 11;
    // A tile's top row has no row above it, so it is coded against null. All rows of the left tile
    // come before any row of the right one.
    for (DWORD y = 0; y < rows; ++y)
      EncodeXorPackBits(&bits[y * stride + offset], y ? &bits[(y - 1) * stride + offset] : nullptr, rowBytes,
                        expected);
  }
  EXPECT_EQ(stream.bytes(), expected.bytes());
  Bytes back(stride * rows, 0);
  ASSERT_TRUE(DecodeBitmapTiles(stream.bytes().data(), stream.size(), width, rows, 1, back.data(), stride));
  // Only the 75 coded bytes (64 + 11) are compared. The 76th is padding, random in the source and
  // still zero in the decoded copy.
  for (DWORD y = 0; y < rows; ++y) EXPECT_EQ(0, std::memcmp(&back[y * stride], &bits[y * stride], 75)) << y;
}

// Rows of every depth, random and structured (runs, gradients), through the tiles.
TEST(JournalCoders, EveryDepthRoundTripsThroughTheTiles) {
  std::mt19937 rng(7);
  for (WORD bpp : {1, 4, 8, 16, 24, 32}) {
    for (DWORD width : {1u, 255u, 257u, 600u}) {
      const DWORD rows = 300;
      SCOPED_TRACE(std::to_string(bpp) + " bpp, width " + std::to_string(width));
      // Rows are padded to a multiple of four bytes: 257 pixels at 24 bpp take 771 bytes and a
      // stride of 772.
      const size_t stride = (PackedRowBytes(width, bpp) + 3) & ~size_t(3);
      Bytes bits(stride * rows);
      // Bands of 40 rows alternate. Rows 0 to 39 are a gradient that steps every five bytes. Rows
      // 40 to 79 are random, every third row over the full byte range and the others held to 0 to
      // 7.
      for (DWORD y = 0; y < rows; ++y)
        for (size_t x = 0; x < stride; ++x)
          bits[y * stride + x] = (y / 40) % 2 ? BYTE(rng() & (y % 3 ? 0x07 : 0xFF)) : BYTE(x / 5 + y / 7);
      for (bool reverse : {false, true}) {
        ByteSink stream;
        EncodeBitmapTiles(bits.data(), stride, width, rows, bpp, reverse, stream);
        Bytes back(stride * rows, 0);
        ASSERT_TRUE(DecodeBitmapTiles(stream.bytes().data(), stream.size(), width, rows, bpp, back.data(), stride));
        const size_t rowBytes = PackedRowBytes(width, bpp);
        for (DWORD y = 0; y < rows; ++y) {
          const BYTE* want = &bits[y * stride];
          const BYTE* got = &back[y * stride];
          // The reverse flag may change the result at 24 bpp only; at every other depth the rows
          // must come back as they went in.
          if (bpp == 24 && reverse) {
            // Planes were stored 2, 1, 0: the decoder gives the bytes of each pixel swapped.
            for (DWORD x = 0; x < width; ++x)
              for (int k = 0; k < 3; ++k) ASSERT_EQ(got[3 * x + k], want[3 * x + 2 - k]) << y << "," << x;
          } else {
            // Whole bytes are compared, so the unused bits after the last pixel, as at 1 bpp and
            // width 255, must survive as well.
            ASSERT_EQ(0, std::memcmp(got, want, rowBytes)) << "row " << y;
          }
        }
        // Every prefix of the stream is refused, never read past.
        for (size_t cut : {size_t(0), stream.size() / 2, stream.size() - 1}) {
          Bytes part(stream.bytes().begin(), stream.bytes().begin() + cut);
          // The rows were checked above, so it does not matter what a refused decode leaves in the
          // buffer.
          EXPECT_FALSE(DecodeBitmapTiles(part.data(), part.size(), width, rows, bpp, back.data(), stride));
        }
      }
    }
  }
}

TEST(JournalCoders, PathChunksCodeTheirHeadsAndPointClasses) {
  PathChunk chunk{PD_BEGINSUBPATH, {}};
  for (int i = 0; i < 40; ++i) chunk.points.push_back({i * 16, 0});
  ByteSink out;
  // The start is deliberately not the origin: a chunk that begins a subpath must ignore it.
  // Measured from y = 456, the first delta would be about -28 units, too large for class 0, and
  // the run header checked below would differ.
  POINTFIX previous{123, 456};
  ASSERT_TRUE(EncodePathChunk(chunk, previous, out));
  ASSERT_GE(out.size(), 4u);
  EXPECT_EQ(out.bytes()[0], 0x03);  // flags follow, one count byte
  EXPECT_EQ(out.bytes()[1], 0x01);
  // Both chunks checked here store their point count minus two: 40 gives 38 in its own byte, while
  // the 3 points of the next chunk give 1, which fits in the head byte from bit 3 up.
  EXPECT_EQ(out.bytes()[2], 38);
  // The run length minus one has five bits, so a run ends at 32 points and the other 8 need a
  // second header.
  EXPECT_EQ(out.bytes()[3], (31 << 3) | 0);  // 32 class-0 points: (0,0) then steps of 1 unit

  // A point 8 units away needs class 1 and breaks a run of class-0 points.
  PathChunk jump{PD_BEGINSUBPATH | PD_ENDSUBPATH, {{0, 0}, {16, 0}, {16 * 9, 0}}};
  ByteSink j;
  previous = {};
  ASSERT_TRUE(EncodePathChunk(jump, previous, j));
  // Head and flags, then a run of two class-0 points, one byte each with x in the low nibble, then
  // a run of one class-1 point with a byte per coordinate. A signed nibble ends at 7, so the step
  // of 8 does not fit.
  const Bytes want = {0x01 | (1 << 3), 0x03, (1 << 3) | 0, 0x00, 0x01, (0 << 3) | (1 << 1), 8, 0};
  EXPECT_EQ(j.bytes(), want);

  // Deltas are whole units truncated toward minus infinity.
  PathChunk frac{PD_BEGINSUBPATH, {{-1, 17}, {31, 31}}};
  ByteSink f;
  previous = {};
  ASSERT_TRUE(EncodePathChunk(frac, previous, f));
  std::vector<PathChunk> back;
  ASSERT_TRUE(DecodePathData(f.bytes().data(), f.size(), back));
  ASSERT_EQ(back.size(), 1u);
  // -1 lies in unit -1 and reads back as -16, where truncation toward zero would give 0. Likewise
  // 17 and 31 both fall to 16.
  EXPECT_EQ(back[0].points[0].x, -16);
  EXPECT_EQ(back[0].points[0].y, 16);
  EXPECT_EQ(back[0].points[1].x, 16);
  EXPECT_EQ(back[0].points[1].y, 16);
}

TEST(JournalCoders, RandomPathsRoundTripInWholeUnits) {
  std::mt19937 rng(3);
  for (int round = 0; round < 50; ++round) {
    std::vector<PathChunk> chunks;
    ByteSink out;
    // Shared by all chunks of the round and not reset here: a second part has no PD_BEGINSUBPATH,
    // so its deltas go on from the last point of the part before it.
    POINTFIX previous{};
    const int subPaths = 1 + int(rng() % 5);
    for (int s = 0; s < subPaths; ++s) {
      for (int part = 0; part < 2; ++part) {
        PathChunk c;
        c.flags = (part == 0 ? PD_BEGINSUBPATH : PD_ENDSUBPATH | PD_CLOSEFIGURE) | (rng() % 2 ? PD_BEZIERS : 0);
        const size_t segments = 1 + rng() % 300;
        // A Bezier segment takes three points and a line one; the part that begins the subpath
        // adds its starting point. Two Bezier segments make 7 points in the first part and 6 in
        // the second.
        const size_t n = segments * ((c.flags & PD_BEZIERS) ? 3 : 1) + (part == 0 ? 1 : 0);
        // The scale stops at 2^20 so that coordinates stay within 1,048,576,000 and the largest
        // delta, 2,097,152,000, still fits a signed 32-bit value.
        const LONG scale = LONG(1) << (rng() % 21);
        for (size_t k = 0; k < n; ++k)
          c.points.push_back({LONG(int(rng() % 2001) - 1000) * scale / 16 * 16,
                              LONG(int(rng() % 2001) - 1000) * scale / 16 * 16});
        ASSERT_TRUE(EncodePathChunk(c, previous, out));
        chunks.push_back(c);
      }
    }
    std::vector<PathChunk> back;
    ASSERT_TRUE(DecodePathData(out.bytes().data(), out.size(), back));
    ASSERT_EQ(back.size(), chunks.size());
    for (size_t i = 0; i < chunks.size(); ++i) {
      EXPECT_EQ(back[i].flags, chunks[i].flags);
      ASSERT_EQ(back[i].points.size(), chunks[i].points.size());
      for (size_t k = 0; k < chunks[i].points.size(); ++k) {
        // Exact equality holds only because the coordinates were cut to multiples of 16 when they
        // were made.
        ASSERT_EQ(back[i].points[k].x, chunks[i].points[k].x);
        ASSERT_EQ(back[i].points[k].y, chunks[i].points[k].y);
      }
    }
    // Truncated data is refused.
    EXPECT_FALSE(DecodePathData(out.bytes().data(), out.size() - 1, back));
  }
}

}  // namespace
}  // namespace journal
