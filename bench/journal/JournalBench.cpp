// The journal's bitmap coders on a photo-like 24-bit page and a scanned 1-bit page
// (A4 at 300 dpi): input megabytes per second, and coded bytes against the raw size.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "JournalCoders.h"

namespace {

// Makes two synthetic pages from fixed random seeds, so every run codes the same content, and
// times the tile coder and decoder on them. Each page is built on first use and then kept. Encode
// codes into a new sink each time and reports the size ratio; Decode codes once before its loop
// and times only the reading back. Both count throughput in raw bytes, so their speeds can be
// compared.
constexpr DWORD kWidth = 2480, kHeight = 3508;

struct Page {
  std::vector<BYTE> bits;
  size_t stride;
};

// Smooth gradients with a little noise, as a photograph gives.
const Page& PhotoPage() {
  static const Page page = [] {
    Page p;
    // Rounds the row up to a multiple of 4 bytes; 2480 * 3 = 7440 already is one.
    p.stride = (size_t(kWidth) * 3 + 3) & ~size_t(3);
    p.bits.resize(p.stride * kHeight);
    std::mt19937 rng(1);
    for (DWORD y = 0; y < kHeight; ++y)
      for (DWORD x = 0; x < kWidth; ++x) {
        BYTE* px = &p.bits[y * p.stride + x * 3];
        const double s = std::sin(x / 300.0) * std::cos(y / 410.0);
        // The wave stays within 28 to 232 with its noise, so this byte cannot wrap.
        px[0] = BYTE(128 + 100 * s + (rng() % 5));
        px[1] = BYTE(x * 255 / kWidth + (rng() % 3));
        px[2] = BYTE(y * 255 / kHeight);
      }
    return p;
  }();
  return page;
}

// Lines of text-like strokes on white, with scanner specks.
const Page& ScannedPage() {
  static const Page page = [] {
    Page p;
    // Whole 32-bit words per row: 2480 pixels need 310 bytes and get 312.
    p.stride = ((kWidth + 31) / 32) * 4;
    p.bits.assign(p.stride * kHeight, 0xFF);
    std::mt19937 rng(2);
    for (DWORD y = 300; y + 40 < kHeight - 300; y += 50)
      for (DWORD x = 200; x + 30 < kWidth - 200; x += 18 + rng() % 10)
        for (DWORD dy = 0; dy < 30; ++dy)
          if (rng() % 3) p.bits[(y + dy) * p.stride + x / 8] &= BYTE(~(0xF0 >> (x % 8)));
    for (int i = 0; i < 2000; ++i) {
      const DWORD x = rng() % kWidth, y = rng() % kHeight;
      // Clears one pixel to black, highest bit leftmost: x = 10 clears 0x20 in byte 1.
      p.bits[y * p.stride + x / 8] &= BYTE(~(0x80 >> (x % 8)));
    }
    return p;
  }();
  return page;
}

void Encode(benchmark::State& state, const Page& page, WORD bpp) {
  size_t coded = 0;
  for (auto _ : state) {
    journal::ByteSink out;
    journal::EncodeBitmapTiles(page.bits.data(), page.stride, kWidth, kHeight, bpp, false, out);
    coded = out.size();
    benchmark::DoNotOptimize(out.bytes().data());
  }
  // Built from the packed row size and not the stride, so row padding does not flatter the ratio.
  const size_t raw = journal::PackedRowBytes(kWidth, bpp) * kHeight;
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(raw));
  state.counters["coded_over_raw"] = double(coded) / double(raw);
}

void Decode(benchmark::State& state, const Page& page, WORD bpp) {
  journal::ByteSink out;
  journal::EncodeBitmapTiles(page.bits.data(), page.stride, kWidth, kHeight, bpp, false, out);
  // As large as the source page, because decoding writes with the same stride.
  std::vector<BYTE> back(page.bits.size());
  for (auto _ : state) {
    const bool ok = journal::DecodeBitmapTiles(out.bytes().data(), out.size(), kWidth, kHeight, bpp, back.data(),
                                               page.stride);
    benchmark::DoNotOptimize(ok);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(journal::PackedRowBytes(kWidth, bpp) * kHeight));
}

void BM_EncodePhoto24(benchmark::State& state) { Encode(state, PhotoPage(), 24); }
void BM_EncodeScan1(benchmark::State& state) { Encode(state, ScannedPage(), 1); }
void BM_DecodePhoto24(benchmark::State& state) { Decode(state, PhotoPage(), 24); }
void BM_DecodeScan1(benchmark::State& state) { Decode(state, ScannedPage(), 1); }

}  // namespace

BENCHMARK(BM_EncodePhoto24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeScan1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodePhoto24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeScan1)->Unit(benchmark::kMillisecond);
