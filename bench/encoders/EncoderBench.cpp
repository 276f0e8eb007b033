// Throughput of each output encoder: input bytes per second, written in 4096-byte
// pieces (whole rows for DCT) into a sink that only counts.
#include <FilterEncoder.h>
#include <DctFilter.h>
#include <FlateFilter.h>

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

using Bytes = std::vector<BYTE>;

// The context is the benchmark's own uint64_t, which is not reset between iterations, so it ends
// up holding the output of the whole run.
BOOL CountWrite(void* ctx, const BYTE*, DWORD cb) {
  *static_cast<uint64_t*>(ctx) += cb;
  return TRUE;
}
BOOL CountFlush(void*) { return TRUE; }

// The fixed seed gives the same bytes on each run, so results can be compared.
Bytes RandomData(size_t n) {
  std::mt19937 rng(1);
  Bytes b(n);
  for (auto& x : b) x = static_cast<BYTE>(rng());
  return b;
}

// Page-like data: runs of white, short runs of colour, some text and noise.
Bytes StructuredData(size_t n) {
  std::mt19937 rng(2);
  Bytes b;
  b.reserve(n);
  // The last piece can overshoot n, by up to 2062 bytes for a white run, so the resize below cuts
  // the buffer back to the exact size.
  while (b.size() < n) {
    switch (rng() % 4) {
      case 0: b.insert(b.end(), 64 + rng() % 2000, 0xFF); break;
      case 1: b.insert(b.end(), 3 + rng() % 40, static_cast<BYTE>(rng())); break;
      case 2: for (const char* p = "0 0 moveto (Text) show\n"; *p; ++p) b.push_back(static_cast<BYTE>(*p)); break;
      default: for (int i = 0, k = rng() % 200; i < k; ++i) b.push_back(static_cast<BYTE>(rng())); break;
    }
  }
  b.resize(n);
  return b;
}

// Both buffers are built on the first call and then shared. Callers fetch them before their timed
// loop, which keeps the generation out of the measurement.
const Bytes& Input(int which) {
  static const Bytes random = RandomData(1 << 20);
  static const Bytes structured = StructuredData(1 << 20);
  return which == 0 ? random : structured;
}

void BM_Encoder(benchmark::State& state, WORD kind) {
  const Bytes& data = Input(static_cast<int>(state.range(0)));
  const EncoderOps* ops = FindEncoderOps(kind);
  uint64_t out = 0;
  FilterSink sink{CountWrite, CountFlush, &out};
  FlateParams flate{-1};
  for (auto _ : state) {
    void* enc = nullptr;
    // Only Flate is given parameters; the other kinds get null.
    if (!ops->pfnInit(&enc, nullptr, &sink, kind == FILTER_FLATE ? &flate : nullptr)) {
      state.SkipWithError("init failed");
      break;
    }
    // The piece size is fixed, so the input length must be a multiple of 4096: 1 << 20 bytes make
    // exactly 256 writes, and any other remainder would read past the end.
    for (size_t i = 0; i < data.size(); i += 4096) ops->pfnWrite(enc, &sink, data.data() + i, 4096);
    ops->pfnClose(enc, &sink);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
  // Output bytes per input byte. The count spans all iterations, hence the division by both:
  // 20,971,520 bytes out over 10 iterations of 1,048,576 is 2.0.
  state.counters["ratio"] = static_cast<double>(out) / (static_cast<double>(state.iterations()) * data.size());
  state.SetLabel(state.range(0) == 0 ? "random" : "structured");
}

void BM_Dct(benchmark::State& state) {
  const DWORD width = 1024, height = 1024;
  const bool colour = state.range(0) != 0;
  const DWORD row = colour ? width * 3 : width;
  Bytes img(size_t(row) * height);
  // Here x counts bytes, not pixels. A ramp is XORed with a step that changes every 64 bytes, and
  // the low 8 bits are kept: x = 64, y = 0 gives 448 ^ 40 = 488, stored as 232.
  for (DWORD y = 0; y < height; ++y)
    for (DWORD x = 0; x < row; ++x) img[size_t(y) * row + x] = static_cast<BYTE>((x * 7 + y * 3) ^ (x / 64 * 40));
  DctParams params{width, height, colour ? 1u : 0u, 85, static_cast<DWORD>(state.range(1)), 0};
  const EncoderOps* ops = FindEncoderOps(FILTER_DCT);
  uint64_t out = 0;
  FilterSink sink{CountWrite, CountFlush, &out};
  for (auto _ : state) {
    void* enc = nullptr;
    if (!ops->pfnInit(&enc, nullptr, &sink, &params)) {
      state.SkipWithError("init failed");
      break;
    }
    // Sixteen rows go in per write (49,152 bytes in colour), so the height must stay a multiple of
    // 16.
    for (DWORD y = 0; y < height; y += 16) ops->pfnWrite(enc, &sink, img.data() + size_t(y) * row, row * 16);
    ops->pfnClose(enc, &sink);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * img.size()));
  state.SetLabel(std::string(colour ? "rgb" : "grey") + (state.range(1) ? " fast" : " accurate"));
}

}  // namespace

BENCHMARK_CAPTURE(BM_Encoder, RunLength, FILTER_RUNLENGTH)->Arg(0)->Arg(1);
BENCHMARK_CAPTURE(BM_Encoder, ASCII85, FILTER_ASCII85)->Arg(0)->Arg(1);
BENCHMARK_CAPTURE(BM_Encoder, ASCIIHex, FILTER_ASCIIHEX)->Arg(0)->Arg(1);
BENCHMARK_CAPTURE(BM_Encoder, TBCP, FILTER_TBCP)->Arg(0)->Arg(1);
BENCHMARK_CAPTURE(BM_Encoder, PsString, FILTER_PSSTRING)->Arg(0)->Arg(1);
BENCHMARK_CAPTURE(BM_Encoder, LZW, FILTER_LZW)->Arg(0)->Arg(1);
BENCHMARK_CAPTURE(BM_Encoder, Flate, FILTER_FLATE)->Arg(0)->Arg(1);
// The pairs are colour, then fast: grey accurate, rgb accurate and rgb fast.
BENCHMARK(BM_Dct)->Args({0, 0})->Args({1, 0})->Args({1, 1});
