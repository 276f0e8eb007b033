// Encoded streams read back by Ghostscript's own decode filters, as a printer reads
// them: each case writes the encoded bytes to a file and runs a small PostScript
// program that copies them through the decode filters into another file.
#include <DctFilter.h>
#include <FlateFilter.h>

#include <GhostscriptRun.h>
#include <TempRoot.h>

#include <cmath>
#include <fstream>
#include <iterator>

#include "EncoderTestSupport.h"

using namespace filters_test;

namespace {

// Binary mode keeps bytes such as 0x0A and 0x0D unchanged on platforms that translate line ends.
void WriteFile(const std::string& path, const Bytes& b) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// A missing file reads as empty, which would match the empty data set, so callers check the run's
// exit status as well.
Bytes ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// A PostScript string literal for a path (paths here hold no parentheses or
// backslashes, but escape them anyway).
std::string PsPath(const std::string& path) {
  std::string out = "(";
  for (char c : path) {
    if (c == '(' || c == ')' || c == '\\') out += '\\';
    out += c;
  }
  return out + ")";
}

// GoogleTest builds a new fixture for each test, so each has its own folder. Within a test, Decode
// reuses the same two file names, so its calls must follow one another.
class Ghostscript : public ::testing::Test {
 protected:
  std::string Dir() const { return root_.path(); }

  // Runs a PostScript program that may read and write files of the test's folder.
  qz::test::gs::Result RunProgram(const std::string& program) {
    qz::test::gs::Options options;
    // Ghostscript restricts file access by default; this opens the test's folder, and the closing
    // slash extends it to the files inside.
    options.extraArgs = {"--permit-file-all=" + Dir() + "/"};
    return qz::test::gs::Run(program, options);
  }

  // Decodes `encoded` through the PostScript filter expression `filters` (applied to
  // the file, e.g. "/ASCII85Decode filter /LZWDecode filter").
  Bytes Decode(const Bytes& encoded, const std::string& filters) {
    const std::string in = Dir() + "/encoded.bin", out = Dir() + "/decoded.bin";
    WriteFile(in, encoded);
    // Removes the result of an earlier call, so that a run which writes nothing cannot pass with
    // old bytes.
    std::remove(out.c_str());
    // readstring leaves the part read and a flag that is false at the end of data. The loop writes
    // the part before testing the flag, so the last, shorter piece is kept.
    std::string prog = "/src " + PsPath(in) + " (r) file " + filters + " def\n" + "/dst " + PsPath(out) +
                       " (w) file def\n" + "/buf 65536 string def\n" +
                       "{ src buf readstring exch dst exch writestring not { exit } if } bind loop\n" +
                       "dst closefile src closefile\n";
    qz::test::gs::Result run = RunProgram(prog);
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_EQ(run.output.find("Error"), std::string::npos) << run.output;
    return ReadFile(out);
  }

  qz::test::TempRoot root_;
};

// Feeds the encoder above into the one below.
BOOL ChainWrite(void* ctx, const BYTE* pb, DWORD cb) { return static_cast<Encoder*>(ctx)->Write(pb, cb); }
BOOL ChainFlush(void* ctx) { return static_cast<Encoder*>(ctx)->Flush(); }

// `upper` encoded, then `lower`: bytes go through upper first (as with a compressor
// pushed above ASCII85).
Bytes EncodeTwo(WORD upper, WORD lower, const Bytes& data, size_t chunk) {
  Encoder below(lower);
  const EncoderOps* ops = FindEncoderOps(upper);
  // The upper encoder's sink is the encoder below, so each block it emits becomes a write there.
  FilterSink sink{ChainWrite, ChainFlush, &below};
  void* state = nullptr;
  EXPECT_TRUE(ops->pfnInit(&state, nullptr, &sink, nullptr));
  for (size_t i = 0; i < data.size(); i += chunk) {
    DWORD n = static_cast<DWORD>(std::min(chunk, data.size() - i));
    EXPECT_TRUE(ops->pfnWrite(state, &sink, data.data() + i, n));
  }
  // The upper encoder closes first because its tail and end mark still have to pass through the
  // lower one. The other order would end the lower stream too early.
  EXPECT_TRUE(ops->pfnClose(state, &sink));
  EXPECT_TRUE(below.Close());
  return below.out.bytes;
}

struct Data {
  const char* name;
  Bytes bytes;
};

std::vector<Data> DataSets() {
  Bytes zeroGroups;
  for (int i = 0; i < 5000; ++i) {
    // Each round adds 0 to 6 groups of four zeros and one more byte, so the zeros start one
    // position later within the ASCII85 groups each time. This mixes "z" groups with zeros that
    // straddle two groups.
    zeroGroups.insert(zeroGroups.end(), 4 * (i % 7), 0);
    zeroGroups.push_back(static_cast<BYTE>(i));
  }
  return {
      {"empty", {}},
      {"one_byte", B({0x9C})},
      {"random_350k", RandomBytes(350000, 41)},
      {"structured_420k", StructuredBytes(420000, 42)},
      {"long_runs", Bytes(200000, 0xEE)},
      {"zero_groups", zeroGroups},
  };
}

}  // namespace

TEST_F(Ghostscript, DecodeFiltersReadBackEveryEncoder) {
  struct Kind {
    WORD kind;
    const char* filter;
    size_t chunk;
  };
  // The chunk sizes aim at different paths: 1000 stays below RunLength's direct limit of 2048 and
  // uses the stage, 4099 is 4 x 1024 + 3 and splits ASCII85 groups between writes, and 65536
  // exceeds the hex buffer of 4096.
  for (const Kind& k : {Kind{FILTER_RUNLENGTH, "/RunLengthDecode filter", 1000},
                        Kind{FILTER_ASCII85, "/ASCII85Decode filter", 4099},
                        Kind{FILTER_ASCIIHEX, "/ASCIIHexDecode filter", 65536},
                        Kind{FILTER_LZW, "/LZWDecode filter", 3000},
                        Kind{FILTER_FLATE, "/FlateDecode filter", 10000}}) {
    for (const Data& d : DataSets()) {
      SCOPED_TRACE(std::string(k.filter) + " " + d.name);
      Bytes encoded = EncodeAll(k.kind, d.bytes, k.chunk);
      Bytes decoded = Decode(encoded, k.filter);
      EXPECT_EQ(decoded.size(), d.bytes.size());
      // Compared as a bool, so a mismatch does not print hundreds of thousands of bytes.
      EXPECT_TRUE(decoded == d.bytes);
    }
  }
}

TEST_F(Ghostscript, CompressorsAboveTextEncodersDecodeInOrder) {
  Bytes data = StructuredBytes(330000, 43);
  struct Case {
    WORD upper, lower;
    const char* filters;
  };
  // The decode filters are named in the reverse of the encoding order: the lower encoder ran last,
  // so its filter reads the file first.
  for (const Case& c : {Case{FILTER_LZW, FILTER_ASCII85, "/ASCII85Decode filter /LZWDecode filter"},
                        Case{FILTER_FLATE, FILTER_ASCII85, "/ASCII85Decode filter /FlateDecode filter"},
                        Case{FILTER_RUNLENGTH, FILTER_ASCIIHEX, "/ASCIIHexDecode filter /RunLengthDecode filter"}}) {
    SCOPED_TRACE(c.filters);
    EXPECT_TRUE(Decode(EncodeTwo(c.upper, c.lower, data, 5000), c.filters) == data);
  }
}

TEST_F(Ghostscript, LzwFlushedMidStreamStillDecodes) {
  Bytes data = StructuredBytes(100000, 44);
  Encoder e(FILTER_LZW);
  for (size_t i = 0; i < data.size(); i += 7001) {
    ASSERT_TRUE(e.Write(data.data() + i, static_cast<DWORD>(std::min<size_t>(7001, data.size() - i))));
    // Flushing after each piece leaves partial codes pending many times over, and they must join
    // up with the next piece.
    ASSERT_TRUE(e.Flush());
  }
  ASSERT_TRUE(e.Close());
  EXPECT_TRUE(Decode(e.out.bytes, "/LZWDecode filter") == data);
}

TEST_F(Ghostscript, DctDecodeReadsTheJpegStream) {
  for (const DctParams& p : {DctParams{120, 90, 1, 85, 0, 0}, DctParams{333, 41, 0, 85, 1, 0}}) {
    const int comps = p.fColor ? 3 : 1;
    Bytes img = TestImage(p.dwWidth, p.dwHeight, comps);
    // Each write carries three rows of the image.
    Bytes jpg = EncodeAll(FILTER_DCT, img, size_t(p.dwWidth) * comps * 3, &p);
    Bytes decoded = Decode(jpg, "/DCTDecode filter");
    // The loop below indexes both buffers by the image size, so a length mismatch has to stop the
    // test here.
    ASSERT_EQ(decoded.size(), img.size());
    double sum = 0;
    for (size_t i = 0; i < img.size(); ++i) sum += std::abs(int(decoded[i]) - int(img[i]));
    // JPEG is lossy, so the check is a mean difference below 5 levels per sample instead of
    // equality.
    EXPECT_LT(sum / img.size(), 5.0);
  }
}

TEST_F(Ghostscript, PostScriptStringsReadBackEveryByte) {
  Bytes all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<BYTE>(i));
  // Unescaped, the extra "(" would leave the literal open, and the scanner would turn a bare CR or
  // a CR LF pair into a single LF.
  all.insert(all.end(), {'(', '(', ')', '\\', '\r', '\n', '\r'});
  Bytes escaped = EncodeAll(FILTER_PSSTRING, all);
  const std::string out = Dir() + "/decoded.bin";
  // The encoder writes only the escaped contents, so the program text supplies the enclosing
  // parentheses.
  Bytes prog = S("/dst " + PsPath(out) + " (w) file def\ndst (");
  prog.insert(prog.end(), escaped.begin(), escaped.end());
  Bytes tail = S(") writestring dst closefile\n");
  prog.insert(prog.end(), tail.begin(), tail.end());
  qz::test::gs::Result run = RunProgram(Str(prog));
  ASSERT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_EQ(ReadFile(out), all);
}
