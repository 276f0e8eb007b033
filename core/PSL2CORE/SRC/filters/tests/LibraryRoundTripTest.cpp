// Flate output read back by zlib's inflate, DCT output by libjpeg's decompressor, LZW
// output by the reference decoder; large inputs so that LZW resets its table often.
#include <DctFilter.h>
#include <FlateFilter.h>
#include <LzwEncoder.h>

#include <cmath>
#include <cstdlib>

#include <zlib.h>

#include "JpegTestDecoder.h"

#include "EncoderTestSupport.h"

using namespace filters_test;

namespace {

// Runs until inflate returns something other than Z_OK and hands that code to the caller. A whole
// stream ends with Z_STREAM_END; a truncated one ends with Z_BUF_ERROR once no progress is
// possible, so callers must check the code as well as the bytes.
Bytes Inflate(const Bytes& in, int* pResult) {
  z_stream zs{};
  EXPECT_EQ(inflateInit(&zs), Z_OK);  // zlib header and Adler-32 expected
  Bytes out;
  BYTE buf[16384];
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
  int rc;
  do {
    zs.next_out = buf;
    zs.avail_out = sizeof(buf);
    rc = inflate(&zs, Z_NO_FLUSH);
    // Appends just the part of the buffer this call filled.
    out.insert(out.end(), buf, buf + (sizeof(buf) - zs.avail_out));
  } while (rc == Z_OK);
  *pResult = rc;
  EXPECT_EQ(zs.avail_in, 0u) << "bytes after the end of the stream";
  inflateEnd(&zs);
  return out;
}

struct DecodedJpeg {
  bool ok = false;
  DWORD width = 0, height = 0;
  int components = 0;
  bool adobeMarker = false;
  Bytes pixels;
};

DecodedJpeg DecodeJpeg(const Bytes& in) {
  DecodedJpeg d;
  JpegTestImage img;
  d.ok = JpegDecodeForTest(in.data(), in.size(), &img) != 0;
  // Nothing to free here: a failed decode leaves pixels null.
  if (!d.ok) return d;
  d.width = img.width;
  d.height = img.height;
  d.components = img.components;
  d.adobeMarker = img.adobeMarker != 0;
  d.pixels.assign(img.pixels, img.pixels + size_t(img.width) * img.height * img.components);
  std::free(img.pixels);
  return d;
}

double MeanAbsError(const Bytes& a, const Bytes& b) {
  EXPECT_EQ(a.size(), b.size());
  // A huge error instead of a division by zero, so that a size mismatch or an empty image also
  // fails an upper bound on the error.
  if (a.size() != b.size() || a.empty()) return 1e9;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
  return sum / a.size();
}

// FF D9 is the JPEG end-of-image marker; its absence is how the tests below see that a spoilt
// stream was not finished.
bool HasEoi(const Bytes& b) { return b.size() >= 2 && b[b.size() - 2] == 0xFF && b.back() == 0xD9; }

}  // namespace

// ---- Flate -----------------------------------------------------------------------

TEST(FlateRoundTrip, InflateReadsBackEveryInput) {
  struct Case {
    const char* name;
    Bytes data;
    size_t chunk;
    INT level;
  };
  // Level -1 is zlib's default. 42 lies outside zlib's range of -1 to 9, and deflateInit would
  // refuse it, so that case passes only if the encoder substitutes a valid level.
  std::vector<Case> cases = {
      {"random", RandomBytes(333333, 11), 5000, -1},
      {"structured", StructuredBytes(400000, 12), 777, 9},
      {"runs", Bytes(1 << 20, 0x55), 1 << 20, 1},
      {"one_byte_writes", StructuredBytes(9000, 13), 1, 6},
      {"level_out_of_range", StructuredBytes(50000, 14), 4096, 42},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlateParams params{c.level};
    Encoder e(FILTER_FLATE, &params);
    ASSERT_TRUE(e.initialised());
    e.WriteChunked(c.data, c.chunk);
    ASSERT_TRUE(e.Close());
    for (DWORD w : e.out.writes) EXPECT_LE(w, kFlateBuffer);
    int rc = 0;
    EXPECT_EQ(Inflate(e.out.bytes, &rc), c.data);
    EXPECT_EQ(rc, Z_STREAM_END);
  }
}

TEST(FlateRoundTrip, AnEmptyNodeWritesACompleteEmptyStream) {
  Bytes out = EncodeAll(FILTER_FLATE, {});
  // Two header bytes, at least two for an empty deflate block and four for the checksum.
  ASSERT_GE(out.size(), 8u);
  EXPECT_EQ(out[0], 0x78);  // deflate, 32K window
  // The zlib header check: both bytes read as one big-endian number must divide by 31, as 0x789C =
  // 30876 = 31 * 996 does.
  EXPECT_EQ((out[0] * 256 + out[1]) % 31, 0);
  EXPECT_EQ(Bytes(out.end() - 4, out.end()), B({0, 0, 0, 1}));  // Adler-32 of nothing
  int rc = 0;
  EXPECT_TRUE(Inflate(out, &rc).empty());
  EXPECT_EQ(rc, Z_STREAM_END);
}

TEST(FlateRoundTrip, TheLevelReachesZlib) {
  Bytes data = StructuredBytes(200000, 15);
  FlateParams fast{1}, best{9};
  Bytes a = EncodeAll(FILTER_FLATE, data, SIZE_MAX, &fast);
  Bytes b = EncodeAll(FILTER_FLATE, data, SIZE_MAX, &best);
  // The level hint is the top two bits of the second header byte: 0x01 gives 0 and 0xDA gives 3.
  EXPECT_EQ(a[1] >> 6, 0);  // FLEVEL in the header: fastest
  EXPECT_EQ(b[1] >> 6, 3);  // maximum compression
  EXPECT_GT(a.size(), b.size());
}

TEST(FlateRoundTrip, ZlibTakesItsMemoryFromTheGivenAllocator) {
  CountingAllocator heap;
  FilterAllocator alloc = heap.allocator();
  {
    Encoder e(FILTER_FLATE, nullptr, &alloc);
    ASSERT_TRUE(e.initialised());
    EXPECT_GE(heap.live.size(), 5u);  // state, buffer, and zlib's own blocks
    ASSERT_TRUE(e.Write(RandomBytes(100000, 16)));
    ASSERT_TRUE(e.Close());
  }
  EXPECT_TRUE(heap.live.empty());
}

TEST(FlateRoundTrip, AFailedWriteBelowStillEndsAndFreesTheStream) {
  CountingAllocator heap;
  FilterAllocator alloc = heap.allocator();
  Encoder e(FILTER_FLATE, nullptr, &alloc);
  // One failure only: the Write that meets it returns FALSE, yet the close can reach the sink
  // again and succeeds.
  e.out.failAt = 0;
  e.out.failForever = false;
  // The input is a temporary, gone before the close: the stream must not keep
  // pointing at what the failed write left unread (AddressSanitizer would see it).
  EXPECT_FALSE(e.Write(RandomBytes(300000, 17)));
  EXPECT_TRUE(e.Close());
  e.out.failAt = -1;
  // Checked while e still exists, so the memory was released by the close and not by the
  // destructor.
  EXPECT_TRUE(heap.live.empty());
  {
    Encoder f(FILTER_FLATE, nullptr, &alloc);
    f.out.failAt = 0;  // every write below fails
    // Random bytes hardly compress, so output reaches the sink during the Write and not just at
    // the close.
    EXPECT_FALSE(f.Write(RandomBytes(300000, 18)));
    EXPECT_FALSE(f.Close());
  }
  EXPECT_TRUE(heap.live.empty());
}

// ---- LZW -------------------------------------------------------------------------

TEST(LzwRoundTrip, LargeInputsDecodeAcrossManyTableResets) {
  struct Case {
    const char* name;
    Bytes data;
    size_t chunk;
  };
  // Codes 258 to 4095 leave 3838 table entries. Random data costs nearly one code per byte, so
  // 350000 bytes fill the table roughly 90 times.
  std::vector<Case> cases = {
      {"random", RandomBytes(350000, 21), 4096},
      {"structured", StructuredBytes(400000, 22), 1000},
      {"runs", Bytes(300000, 0), 65536},
      {"odd_chunks", StructuredBytes(60000, 23), 4097},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LzwDecoded d = LzwDecodeForTest(EncodeAll(FILTER_LZW, c.data, c.chunk));
    EXPECT_TRUE(d.sawEod);
    EXPECT_EQ(d.bytes.size(), c.data.size());
    EXPECT_TRUE(d.bytes == c.data);
  }
}

// ---- DCT -------------------------------------------------------------------------

TEST(DctRoundTrip, WholeRowsInAnySplitMakeACompleteJpegWithAnAdobeMarker) {
  struct Case {
    const char* name;
    DctParams params;
    size_t rowsPerWrite;
    double maxError;
  };
  // The last number bounds the mean difference per sample, since JPEG is lossy; it is looser where
  // the quality is lower.
  std::vector<Case> cases = {
      {"grey_accurate", {203, 67, 0, 90, 0, 0}, 1, 3.0},
      {"rgb_accurate", {160, 120, 1, 90, 0, 0}, 7, 4.0},
      {"rgb_fast_smoothed", {64, 200, 1, 75, 1, 30}, 200, 6.0},
      {"grey_low_quality", {1000, 9, 0, 10, 0, 0}, 2, 15.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int comps = c.params.fColor ? 3 : 1;
    Bytes img = TestImage(c.params.dwWidth, c.params.dwHeight, comps);
    Encoder e(FILTER_DCT, &c.params);
    ASSERT_TRUE(e.initialised());
    // Chunks are whole rows, as the encoder requires. For rgb_accurate a chunk is 160 * 3 * 7 =
    // 3360 bytes, and 120 rows make 17 such writes and a final one of a single row.
    e.WriteChunked(img, size_t(c.params.dwWidth) * comps * c.rowsPerWrite);
    ASSERT_TRUE(e.Close());
    for (DWORD w : e.out.writes) EXPECT_LE(w, 4096u);
    const Bytes& jpg = e.out.bytes;
    ASSERT_GE(jpg.size(), 4u);
    EXPECT_EQ(jpg[0], 0xFF);
    EXPECT_EQ(jpg[1], 0xD8);
    EXPECT_TRUE(HasEoi(jpg));
    DecodedJpeg d = DecodeJpeg(jpg);
    ASSERT_TRUE(d.ok);
    // By default libjpeg writes a JFIF header and no Adobe marker for grey and YCbCr images, so
    // the encoder has to ask for this one.
    EXPECT_TRUE(d.adobeMarker);
    EXPECT_EQ(d.width, c.params.dwWidth);
    EXPECT_EQ(d.height, c.params.dwHeight);
    EXPECT_EQ(d.components, comps);
    EXPECT_LT(MeanAbsError(d.pixels, img), c.maxError);
  }
}

TEST(DctRoundTrip, HigherQualityGivesASmallerError) {
  // Only the quality differs, 20 against 95, so the change in error comes from it alone.
  DctParams lo{128, 128, 1, 20, 0, 0}, hi{128, 128, 1, 95, 0, 0};
  Bytes img = TestImage(128, 128, 3);
  DecodedJpeg a = DecodeJpeg(EncodeAll(FILTER_DCT, img, SIZE_MAX, &lo));
  DecodedJpeg b = DecodeJpeg(EncodeAll(FILTER_DCT, img, SIZE_MAX, &hi));
  ASSERT_TRUE(a.ok && b.ok);
  EXPECT_GT(MeanAbsError(a.pixels, img), MeanAbsError(b.pixels, img));
}

TEST(DctRoundTrip, OneAndAHalfRowsWritesOneRowFailsAndEndsNothing) {
  DctParams p{100, 10, 0, 80, 0, 0};
  Bytes img = TestImage(100, 10, 1);
  Encoder e(FILTER_DCT, &p);
  ASSERT_TRUE(e.initialised());
  // Rows are 100 bytes: the first 100 are encoded, the remaining 50 make no row and the call
  // returns FALSE.
  EXPECT_FALSE(e.Write(img.data(), 150));
  EXPECT_EQ(static_cast<DctState*>(e.state())->cRowsWritten, 1u);
  EXPECT_TRUE(e.Write(img.data() + 200, 800));  // whole rows are still taken...
  // 800 bytes add 8 rows to the 1 already taken.
  EXPECT_EQ(static_cast<DctState*>(e.state())->cRowsWritten, 9u);
  EXPECT_FALSE(e.Close());  // ...but the short write spoilt the stream for good
  EXPECT_FALSE(HasEoi(e.out.bytes));
}

TEST(DctRoundTrip, TooFewOrTooManyRowsEndNothing) {
  DctParams p{40, 8, 1, 80, 0, 0};
  // One row more than the declared height, for the second block below.
  Bytes img = TestImage(40, 9, 3);
  {
    Encoder e(FILTER_DCT, &p);
    // 840 bytes, which is 7 of the 8 rows.
    ASSERT_TRUE(e.Write(img.data(), 40 * 3 * 7));
    EXPECT_FALSE(e.Close());
    EXPECT_FALSE(HasEoi(e.out.bytes));
  }
  {
    Encoder e(FILTER_DCT, &p);
    EXPECT_FALSE(e.Write(img));  // 9 rows for a height of 8
    // The eight declared rows are still encoded; only the ninth is refused.
    EXPECT_EQ(static_cast<DctState*>(e.state())->cRowsWritten, 8u);
    EXPECT_FALSE(e.Close());
    EXPECT_FALSE(HasEoi(e.out.bytes));
  }
}

TEST(DctRoundTrip, AFailedWriteBelowIsAFatalErrorThatNeverReturnsIntoTheLibrary) {
  DctParams p{512, 512, 1, 95, 0, 0};
  Bytes img = RandomBytes(512 * 512 * 3, 31);  // noise: many 4096-byte blocks
  Encoder e(FILTER_DCT, &p);
  ASSERT_TRUE(e.initialised());
  e.out.failAt = 0;
  BOOL ok = TRUE;
  DWORD rows = 0;
  // One row per write, because the sink is not reached until the library has filled an output
  // block; earlier rows succeed. The count includes the failing write, so a result below 512 means
  // the failure came before the last row.
  for (; rows < 512 && ok; ++rows) ok = e.Write(img.data() + size_t(rows) * 512 * 3, 512 * 3);
  EXPECT_FALSE(ok);
  EXPECT_LT(rows, 512u);
  auto* s = static_cast<DctState*>(e.state());
  EXPECT_TRUE(s->fError);
  EXPECT_FALSE(e.Write(img.data(), 512 * 3));  // later writes fail
  // Taken after the rejected write, so the comparison below covers the close alone.
  size_t writesBefore = e.out.writes.size();
  EXPECT_FALSE(e.Close());  // and the close writes nothing more
  EXPECT_EQ(e.out.writes.size(), writesBefore);
}

TEST(DctRoundTrip, TheSinkOfEachCallReceivesTheBlocks) {
  // The chain may hand a different sink on each call; output follows the call's.
  DctParams p{256, 256, 1, 95, 0, 0};
  Bytes img = RandomBytes(256 * 256 * 3, 32);
  const EncoderOps* ops = FindEncoderOps(FILTER_DCT);
  RecordingSink first, second;
  FilterSink s1 = first.sink(), s2 = second.sink();
  void* state = nullptr;
  // A null allocator is accepted here.
  ASSERT_TRUE(ops->pfnInit(&state, nullptr, &s1, &p));
  // 128 of the 256 rows go to each sink, and noise at quality 95 fills many blocks in both halves.
  ASSERT_TRUE(ops->pfnWrite(state, &s1, img.data(), 256 * 3 * 128));
  ASSERT_TRUE(ops->pfnWrite(state, &s2, img.data() + 256 * 3 * 128, 256 * 3 * 128));
  ASSERT_TRUE(ops->pfnClose(state, &s2));
  EXPECT_FALSE(first.bytes.empty());
  EXPECT_FALSE(second.bytes.empty());
  // Neither part is a whole JPEG; joined in call order they must decode as one, so no block was
  // lost or repeated at the switch.
  Bytes all = first.bytes;
  all.insert(all.end(), second.bytes.begin(), second.bytes.end());
  EXPECT_TRUE(DecodeJpeg(all).ok);
}
