// Known outputs of the byte and text encoders and of LZW, and how they buffer, flush
// and fail.
#include <LzwEncoder.h>
#include <TextEncoders.h>

#include "EncoderTestSupport.h"

using namespace filters_test;

namespace {

Bytes Repeat(size_t n, BYTE b) { return Bytes(n, b); }
// The cast wraps values modulo 256. The 200-byte literal vector relies on rising values holding no
// run, and Ramp(72, 128) continues where Ramp(128) stops.
Bytes Ramp(size_t n, int from = 0) {
  Bytes out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<BYTE>(from + i);
  return out;
}
Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// n copies of a 4-byte group that encodes to five characters ("!!!!\"" is 0 0 0 1).
Bytes FiveCharGroups(size_t n) {
  // A nonzero group is not shortened to "z", so output lengths can be counted: 49 groups are 196
  // bytes and 245 characters, just short of the 250 that end a line, and 50 groups end one
  // exactly.
  Bytes out;
  for (size_t i = 0; i < n; ++i) out.insert(out.end(), {0, 0, 0, 1});
  return out;
}
std::string Chars(size_t n, const std::string& s) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// One row of the table. The runner closes the encoder, so expected includes the end mark where the
// format has one, such as 0x80 for RunLength or "~>" for ASCII85. The TBCP and PostScript string
// rows end without one.
struct Vector {
  const char* name;
  WORD kind;
  Bytes input;
  Bytes expected;
};

// A RunLength repeat of n bytes has length byte 257 - n and a literal n - 1: 300 equal bytes split
// into 128 + 128 + 44, giving 0x81, 0x81, 0xD5. 131 leaves 3, still a repeat (0xFE), while 130
// leaves 2, a literal. In ASCII85, 0x0C7212C4 is 4 x 85^4, so its digits are 4 0 0 0 0 and its
// first character is "%" (33 + 4). LZW "AAAA" is the 9-bit codes 256, 65, 258, 65, 257; empty
// input is 257 alone, with no clear before it.
std::vector<Vector> Vectors() {
  return {
      // RunLength: repeat records of 128 at most; 1-2 left-over bytes open a literal.
      {"rl_300_equal", FILTER_RUNLENGTH, Repeat(300, 0x41), B({0x81, 0x41, 0x81, 0x41, 0xD5, 0x41, 0x80})},
      {"rl_130_equal", FILTER_RUNLENGTH, Repeat(130, 0x07), B({0x81, 0x07, 0x01, 0x07, 0x07, 0x80})},
      {"rl_AAB", FILTER_RUNLENGTH, S("AAB"), B({0x02, 'A', 'A', 'B', 0x80})},
      {"rl_literal_then_run", FILTER_RUNLENGTH, S("xyBBBB"), B({0x01, 'x', 'y', 0xFD, 'B', 0x80})},
      {"rl_run_then_tail", FILTER_RUNLENGTH, S("CCCCCd"), B({0xFC, 'C', 0x00, 'd', 0x80})},
      {"rl_131_equal", FILTER_RUNLENGTH, Repeat(131, 0x09), B({0x81, 0x09, 0xFE, 0x09, 0x80})},
      {"rl_129_equal", FILTER_RUNLENGTH, Repeat(129, 0), B({0x81, 0x00, 0x00, 0x00, 0x80})},
      {"rl_200_literal", FILTER_RUNLENGTH, Ramp(200), Concat({B({0x7F}), Ramp(128), B({0x47}), Ramp(72, 128), B({0x80})})},
      {"rl_empty", FILTER_RUNLENGTH, {}, B({0x80})},
      // ASCII85
      {"a85_zero_group", FILTER_ASCII85, B({0, 0, 0, 0}), S("z~>")},
      {"a85_one_zero_byte", FILTER_ASCII85, B({0}), S("!!~>")},
      {"a85_all_ones", FILTER_ASCII85, B({0xFF, 0xFF, 0xFF, 0xFF}), S("s8W-!~>")},
      {"a85_partial_group", FILTER_ASCII85, S("Man is"), S("9jqo^Bla~>")},
      {"a85_three_zero_bytes", FILTER_ASCII85, B({0, 0, 0}), S("!!!!~>")},
      {"a85_empty", FILTER_ASCII85, {}, S("~>")},
      {"a85_line_of_50_groups", FILTER_ASCII85, FiveCharGroups(50), S(Chars(50, "!!!!\"") + "\n~>")},
      {"a85_49_groups_and_z", FILTER_ASCII85, Concat({FiveCharGroups(49), Bytes(4, 0), FiveCharGroups(2)}),
       S(Chars(49, "!!!!\"") + "z" + "!!!!\"" + "\n" + "!!!!\"" + "~>")},
      // A line never begins with "%", which a document manager would read as a
      // comment: a blank goes first, at the data's start, after a line break and
      // before a closing partial group.
      {"a85_percent_first", FILTER_ASCII85, B({0x0C, 0x72, 0x12, 0xC4}), S(" %!!!!~>")},
      {"a85_percent_after_break", FILTER_ASCII85, Concat({FiveCharGroups(50), B({0x0C, 0x72, 0x12, 0xC4})}),
       S(Chars(50, "!!!!\"") + "\n %!!!!~>")},
      {"a85_percent_in_tail", FILTER_ASCII85, Concat({FiveCharGroups(50), B({0x0D})}),
       S(Chars(50, "!!!!\"") + "\n %0~>")},
      {"a85_percent_mid_line", FILTER_ASCII85, Concat({FiveCharGroups(1), B({0x0C, 0x72, 0x12, 0xC4})}),
       S("!!!!\"%!!!!~>")},
      // ASCIIHex
      {"hex_bytes", FILTER_ASCIIHEX, B({0x00, 0x1F, 0xA0, 0xFF}), S("001FA0FF>")},
      {"hex_126_bytes", FILTER_ASCIIHEX, Repeat(126, 0xAB), S(Chars(125, "AB") + "\nAB>")},
      {"hex_125_bytes", FILTER_ASCIIHEX, Repeat(125, 0x01), S(Chars(125, "01") + "\n>")},
      {"hex_empty", FILTER_ASCIIHEX, {}, S(">")},
      // TBCP
      {"tbcp_esc", FILTER_TBCP, B({0x1B, 0x41}), B({0x01, 0x5B, 0x41})},
      {"tbcp_all_quoted", FILTER_TBCP, B({0x01, 0x03, 0x04, 0x05, 0x11, 0x13, 0x14, 0x1B, 0x1C, 0x02, 0x1D}),
       B({0x01, 0x41, 0x01, 0x43, 0x01, 0x44, 0x01, 0x45, 0x01, 0x51, 0x01, 0x53, 0x01, 0x54, 0x01, 0x5B, 0x01,
          0x5C, 0x02, 0x1D})},
      // PostScript string
      {"pss_parens", FILTER_PSSTRING, S("a(b)\\"), S("a\\(b\\)\\\\")},
      {"pss_high_byte", FILTER_PSSTRING, B({0x80}), S("\\200")},
      {"pss_controls", FILTER_PSSTRING, B({0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x00, 0x1F, 0x7F, 0xFF, 0x20, 0x7E}),
       S("\\b\\t\\n\\013\\f\\r\\000\\037\\177\\377 ~")},
      // LZW
      {"lzw_empty", FILTER_LZW, {}, B({0x80, 0x80})},
      {"lzw_A", FILTER_LZW, B({0x41}), B({0x80, 0x10, 0x60, 0x20})},
      {"lzw_AB", FILTER_LZW, B({0x41, 0x42}), B({0x80, 0x10, 0x48, 0x50, 0x10})},
      {"lzw_AAAA", FILTER_LZW, B({0x41, 0x41, 0x41, 0x41}), B({0x80, 0x10, 0x60, 0x44, 0x18, 0x08})},
  };
}

}  // namespace

TEST(EncoderVectors, KnownOutputs) {
  for (const Vector& v : Vectors()) {
    SCOPED_TRACE(v.name);
    // Without a chunk size EncodeAll passes the input in one write and then closes. For the empty
    // rows it makes no write, so their output comes from the close alone.
    EXPECT_EQ(EncodeAll(v.kind, v.input), v.expected);
    // Byte-at-a-time writes give the same bytes, except for RunLength, whose runs
    // end at the blocks that writes make.
    if (v.kind != FILTER_RUNLENGTH && !v.input.empty()) {
      // Single-byte writes force the open ASCII85 group, the hex column and the LZW prefix to
      // carry over from call to call. Empty input is left out because it would make no writes and
      // repeat the run above.
      EXPECT_EQ(EncodeAll(v.kind, v.input, 1), v.expected);
    }
  }
}

TEST(EncoderVectors, ZeroByteWritesWriteNothing) {
  for (WORD kind : {FILTER_RUNLENGTH, FILTER_ASCII85, FILTER_ASCIIHEX, FILTER_TBCP, FILTER_PSSTRING, FILTER_LZW,
                    FILTER_FLATE}) {
    SCOPED_TRACE(kind);
    Encoder e(kind);
    ASSERT_TRUE(e.initialised());
    // 196 bytes stay below the 2048 that RunLength encodes directly, and 245 characters below the
    // 250 that complete an ASCII85 line, so both still hold data that an empty write must not push
    // out.
    ASSERT_TRUE(e.Write(FiveCharGroups(49)));  // an ASCII85 line pending, RunLength staged...
    // Other kinds may have written by now, so this count is a baseline rather than zero.
    size_t before = e.out.writes.size();
    BYTE b = 0;
    EXPECT_TRUE(e.Write(&b, 0));
    // A null pointer counts as no data even with a nonzero length: the call succeeds and leaves
    // the sink alone.
    EXPECT_TRUE(e.Write(nullptr, 5));
    EXPECT_EQ(e.out.writes.size(), before);
  }
}

TEST(EncoderVectors, UnknownKindsHaveNoEncoder) {
  // 3 is the sum of kinds 1 and 2. The lookup matches a whole value, so a combination of kinds
  // finds nothing.
  for (WORD kind : {0, 3, 256, 512, 4096, 0xFFFF}) EXPECT_EQ(FindEncoderOps(kind), nullptr) << kind;
  for (WORD kind : {1, 2, 4, 8, 16, 32, 64, 128}) EXPECT_NE(FindEncoderOps(kind), nullptr) << kind;
}

// ---- buffering and flushing --------------------------------------------------------

TEST(RunLengthEncoder, StagesSmallWritesAndEncodesLargeOnesDirectly) {
  Encoder e(FILTER_RUNLENGTH);
  ASSERT_TRUE(e.Write(Repeat(100, 'x')));
  ASSERT_TRUE(e.Write(Repeat(100, 'x')));
  EXPECT_TRUE(e.out.writes.empty());  // staged: one block of 200
  // 2048 is exactly the size at which a write skips the stage. The staged bytes have to go out
  // ahead of it, or the stream would be out of order.
  ASSERT_TRUE(e.Write(Repeat(2048, 'y')));  // the stage is encoded first, then the large write
  EXPECT_EQ(e.out.writes, (std::vector<DWORD>{4, 32}));  // 200 = 128 + 72; 2048 = 16 x 128
  // 0xB9 is 257 - 72, which shows that the two small writes were joined into 200 bytes. Encoded
  // apart, they would have given two repeats of 100 (0x9D).
  EXPECT_EQ(Bytes(e.out.bytes.begin(), e.out.bytes.begin() + 6), B({0x81, 'x', 0xB9, 'x', 0x81, 'y'}));
  ASSERT_TRUE(e.Flush());
  EXPECT_EQ(e.out.flushes, 1);
  ASSERT_TRUE(e.Close());
  EXPECT_EQ(e.out.bytes.back(), 0x80);
}

TEST(RunLengthEncoder, StageOverflowEncodesTheStageFirst) {
  Encoder e(FILTER_RUNLENGTH);
  // After two writes the stage holds 3000 bytes. The third does not fit, so the stage is encoded
  // and emptied, and the new 1500 bytes wait there for the flush.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(e.Write(Repeat(1500, 'a' + i)));  // 4500 > 4096
  ASSERT_EQ(e.out.writes.size(), 1u);  // the first two writes, as one block
  ASSERT_TRUE(e.Flush());              // the third
  EXPECT_EQ(e.out.writes.size(), 2u);
  EXPECT_EQ(e.out.writes[1], 24u);  // 1500 = 11 x 128 + 92: 12 records
}

TEST(RunLengthEncoder, OutputGoesOutInBlocksOfAtMost4096) {
  Bytes noise = RandomBytes(100000, 1);
  Encoder e(FILTER_RUNLENGTH);
  ASSERT_TRUE(e.Write(noise));
  for (DWORD w : e.out.writes) EXPECT_LE(w, 4096u);
  // Random bytes hardly shrink, so 100000 of them need about 25 blocks of 4096; a bound of 20
  // leaves some room.
  EXPECT_GT(e.out.writes.size(), 20u);
}

TEST(Ascii85Encoder, FlushWritesThePartialLineAndRestartsIt) {
  Encoder e(FILTER_ASCII85);
  // The 50 characters wait in the line buffer and the two odd bytes wait as an open group.
  ASSERT_TRUE(e.Write(Concat({FiveCharGroups(10), B({1, 2})})));
  EXPECT_TRUE(e.out.bytes.empty());
  ASSERT_TRUE(e.Flush());
  // A short group may stand only at the end of ASCII85 data, so a flush cannot encode the two open
  // bytes without spoiling what follows.
  EXPECT_EQ(Str(e.out.bytes), Chars(10, "!!!!\""));  // no newline; the open group stays
  EXPECT_EQ(e.out.flushes, 1);
  // The two kept bytes plus 200 new ones make 50 groups and leave two again. The line count has
  // restarted at zero: had the 50 flushed characters still counted, the break would have come
  // after 40 groups.
  ASSERT_TRUE(e.Write(FiveCharGroups(50)));  // 2 + 198 bytes: 50 groups, a 250-character line
  EXPECT_EQ(e.out.bytes.back(), '\n');
  EXPECT_EQ(e.out.writes.back(), 251u);
  ASSERT_TRUE(e.Close());
}

// A line ends after the group that takes it to 250 or beyond. As "z" adds a single character, a
// line can stand at 249 and still take five more, which gives 254.
TEST(Ascii85Encoder, LinesHoldAtMost254Characters) {
  Bytes data = StructuredBytes(20000, 7);
  std::string text = Str(EncodeAll(FILTER_ASCII85, data, 333));
  size_t start = 0;
  // The loop checks lines closed by a newline. The text after the last one may be shorter than 250
  // and is not measured.
  for (size_t nl = text.find('\n'); nl != std::string::npos; start = nl + 1, nl = text.find('\n', start)) {
    EXPECT_GE(nl - start, 250u);
    EXPECT_LE(nl - start, 254u);
  }
}

TEST(AsciiHexEncoder, ColumnSurvivesWritesAndFlushes) {
  Encoder e(FILTER_ASCIIHEX);
  ASSERT_TRUE(e.Write(Repeat(100, 0x11)));
  ASSERT_TRUE(e.Flush());
  ASSERT_TRUE(e.Write(Repeat(26, 0x22)));
  // The first write used 200 of the 250 digits, so 25 more bytes fill the line and the 26th starts
  // a new one. If the flush had reset the column, this output would have no newline.
  EXPECT_EQ(Str(e.out.bytes), Chars(100, "11") + Chars(25, "22") + "\n" + "22");
  // The digits go out during the write itself, the newline is a write of its own, and the flush
  // adds none.
  EXPECT_EQ(e.out.writes, (std::vector<DWORD>{200, 50, 1, 2}));
  ASSERT_TRUE(e.Close());
}

TEST(ByteEncoders, LargeWritesGoOutInPiecesOfAtMostTheBuffer) {
  struct Case {
    WORD kind;
    Bytes input;
    DWORD limit;
  };
  // Output can be larger than input: 0x1B becomes two bytes in TBCP and 0xFF becomes the four
  // characters "\377", so 10000 bytes grow to 20000 and 40000. The 'a' and 'q' cases cover input
  // that needs no quoting.
  for (const Case& c : {Case{FILTER_TBCP, Repeat(10000, 0x1B), 4096}, Case{FILTER_TBCP, Repeat(10000, 'a'), 4096},
                        Case{FILTER_PSSTRING, Repeat(10000, 0xFF), 4096},
                        Case{FILTER_PSSTRING, Repeat(10000, 'q'), 4096}}) {
    Encoder e(c.kind);
    ASSERT_TRUE(e.Write(c.input));
    EXPECT_GT(e.out.writes.size(), 1u);
    for (DWORD w : e.out.writes) EXPECT_LE(w, c.limit);
  }
}

TEST(ByteEncoders, FlushReachesTheSink) {
  for (WORD kind : {FILTER_ASCIIHEX, FILTER_TBCP, FILTER_PSSTRING, FILTER_LZW, FILTER_FLATE}) {
    Encoder e(kind);
    ASSERT_TRUE(e.Write(S("abc")));
    ASSERT_TRUE(e.Flush());
    EXPECT_EQ(e.out.flushes, 1) << kind;
  }
}

// ---- failures below ----------------------------------------------------------------

TEST(ByteEncoders, AFailingSinkFailsTheWriteAndTheNodeStaysUsable) {
  for (WORD kind : {FILTER_RUNLENGTH, FILTER_ASCII85, FILTER_ASCIIHEX, FILTER_TBCP, FILTER_PSSTRING, FILTER_LZW,
                    FILTER_FLATE}) {
    SCOPED_TRACE(kind);
    Encoder e(kind);
    e.out.failAt = 0;
    e.out.failForever = false;  // only the first write below fails
    // The input has to be large enough that the buffering encoders also write within the call.
    // With a few bytes the failure would surface only at a flush or the close.
    Bytes data = RandomBytes(20000, kind);
    EXPECT_FALSE(e.Write(data));
    // Return values are compared here, not output, because the piece that failed did not reach the
    // sink.
    EXPECT_TRUE(e.Write(data));  // later writes are tried again
    EXPECT_TRUE(e.Close());      // and the close still ends the stream
  }
}

TEST(ByteEncoders, CloseAfterAFailedLineWritesNoTail) {
  Encoder e(FILTER_ASCII85);
  ASSERT_TRUE(e.Write(FiveCharGroups(10)));
  // The 50 characters are still buffered, so the first write of all happens inside Close. With
  // failForever left on, a second attempt would fail too, but it would be counted.
  e.out.failAt = 0;
  EXPECT_FALSE(e.Close());
  EXPECT_EQ(e.out.writes.size(), 1u);  // the line failed; "~>" was not attempted
}

// ---- LZW -------------------------------------------------------------------------

TEST(LzwEncoder, WidthGrowsAsCodesAreAssigned) {
  Encoder e(FILTER_LZW);
  // Points into the encoder's own state, so it is read only before Close.
  auto* s = static_cast<LzwState*>(e.state());
  // Distinct pairs make a new code for nearly every byte.
  Bytes data = RandomBytes(12000, 3);
  std::vector<std::pair<int, int>> seen;  // (next code, width) after each byte
  // One byte per write lets the state be sampled at every step; a larger write could pass 512 or
  // 1024 unseen.
  for (BYTE b : data) {
    ASSERT_TRUE(e.Write(&b, 1));
    seen.emplace_back(s->sNextCode, s->cCodeBits);
  }
  bool saw[3] = {};
  for (auto [next, width] : seen) {
    if (next <= 511) EXPECT_EQ(width, 9) << next;
    // The width has already grown to 10 when the next free code is 512, and is still 9 at 511. The
    // same switch is checked at 1024 and 2048.
    if (next == 512) { EXPECT_EQ(width, 10); saw[0] = true; }
    if (next > 512 && next <= 1023) EXPECT_EQ(width, 10) << next;
    if (next == 1024) { EXPECT_EQ(width, 11); saw[1] = true; }
    if (next == 2048) { EXPECT_EQ(width, 12); saw[2] = true; }
  }
  // Without this, data that stayed short of a threshold would pass, since the checks above are
  // conditional.
  EXPECT_TRUE(saw[0] && saw[1] && saw[2]);
  ASSERT_TRUE(e.Close());
  LzwDecoded d = LzwDecodeForTest(e.out.bytes);
  EXPECT_TRUE(d.sawEod);
  EXPECT_EQ(d.bytes, data);
}

TEST(LzwEncoder, AFullTableEmitsPrefixByteAndClearThenRestartsAt9Bits) {
  Bytes data = RandomBytes(60000, 4);
  LzwDecoded d = LzwDecodeForTest(EncodeAll(FILTER_LZW, data, 4096));
  ASSERT_TRUE(d.sawEod);
  EXPECT_EQ(d.bytes, data);
  ASSERT_EQ(d.codes.front(), 256);
  int clears = 0;
  // Starts at 1 to skip the opening clear, which is 9 bits wide and has no code before it.
  for (size_t i = 1; i < d.codes.size(); ++i) {
    if (d.codes[i] != 256) continue;
    ++clears;
    // A clear inside the stream: at 12 bits, right after a plain byte code, and the
    // codes after it are 9 bits wide again without a second clear.
    EXPECT_EQ(d.widths[i], 12);
    EXPECT_LT(d.codes[i - 1], 256);
    ASSERT_LT(i + 1, d.codes.size());
    EXPECT_EQ(d.widths[i + 1], 9);
    EXPECT_NE(d.codes[i + 1], 256);
  }
  // Codes 258 to 4095 give at most 3838 entries, and random data adds nearly one per byte, so
  // 60000 bytes fill the table about 15 times.
  EXPECT_GE(clears, 10);
}

TEST(LzwEncoder, AFlushMidStreamWritesWholeBytesAndTheStreamStillDecodes) {
  Bytes data = StructuredBytes(50000, 5);
  Encoder e(FILTER_LZW);
  ASSERT_TRUE(e.Write(data.data(), 20001));
  // Codes of 9 to 12 bits often end inside a byte. The left-over bits must wait for the next code:
  // padding them here would shift the codes that follow and the decoded bytes would differ.
  ASSERT_TRUE(e.Flush());
  size_t afterFlush = e.out.bytes.size();
  EXPECT_GT(afterFlush, 0u);
  ASSERT_TRUE(e.Write(data.data() + 20001, static_cast<DWORD>(data.size() - 20001)));
  ASSERT_TRUE(e.Close());
  LzwDecoded d = LzwDecodeForTest(e.out.bytes);
  EXPECT_TRUE(d.sawEod);
  EXPECT_EQ(d.bytes, data);
}

TEST(LzwEncoder, OutputGoesOutInPiecesOfAtMost4096) {
  Encoder e(FILTER_LZW);
  ASSERT_TRUE(e.Write(RandomBytes(100000, 6)));
  for (DWORD w : e.out.writes) EXPECT_LE(w, 4096u);
  ASSERT_TRUE(e.Close());
}
