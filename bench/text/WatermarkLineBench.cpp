// A watermark's line of mixed letters (Latin, Cyrillic, Greek, Hebrew, Arabic,
// Devanagari, Thai, ideographs, Vietnamese typed with combining tone marks), most of
// them drawn from faces linked for the letters the watermark's face lacks: laid out
// (LayOutLine) and laid out and drawn on a raster page (LayOutAndDraw), at 100 and
// 1,000 letters. Counters: milliseconds a line and letters a second. Where each letter
// asked for its linked face anew (naming the face read its file again) and each run made
// and realized its face's font and HarfBuzz's face anew, a release build took 8.8 ms to
// lay out 1,000 letters and 17.2 ms to lay them out and draw them; with each face named
// once for its font and made once for the line, 1.1 ms and 6.0 ms.
#include <benchmark/benchmark.h>
#include <qz/platform.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "Raster.h"
#include "Watermark.h"

namespace {

constexpr const char16_t* kWords[] = {
    u"Draft ", u"\u0427\u0435\u0440\u043D\u043E\u0432\u0438\u043A ", u"\u03A0\u03C1\u03CC\u03C7\u03B5\u03B9\u03C1\u03BF ",
    u"\u05D8\u05D9\u05D5\u05D8\u05D4 ", u"\u0645\u0633\u0648\u062F\u0629 ", u"\u092E\u0938\u094C\u0926\u093E ",
    u"\u0E23\u0E48\u0E32\u0E07 ", u"\u8349\u7A3F ", u"Ba\u0309n nha\u0301p "};

std::u16string MixedLetters(size_t count) {
  std::u16string text;
  for (size_t i = 0; text.size() < count; ++i) text += kWords[i % std::size(kWords)];
  text.resize(count);
  return text;
}

// A machine root of the benchmark's own.
void OwnRoot() {
  static const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("qz-watermark-line-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(root);
  setenv("QZ_SYSTEM_ROOT", root.c_str(), 1);
}

void Run(benchmark::State& state, bool draw) {
  OwnRoot();
  const std::u16string text = MixedLetters(size_t(state.range(0)));
  auto surface = std::make_shared<qz::gdi::RasterSurface>(2000, 200);
  HDC dc = qz::gdi::CreateRasterDc(surface);
  LOGFONTW lf{};
  lf.lfHeight = -48;
  lf.lfWeight = 700;
  std::memcpy(lf.lfFaceName, u"Arial", sizeof(u"Arial"));
  HFONT font = CreateFontIndirectW(&lf);
  HGDIOBJ old = SelectObject(dc, font);
  SetTextAlign(dc, TA_TOP | TA_LEFT);
  for (auto _ : state) {
    const WatermarkLine line = LayOutWatermarkLine(dc, lf, text);
    if (draw) DrawWatermarkLine(dc, line, POINT{0, 100}, 0);
    benchmark::DoNotOptimize(line.width);
  }
  SelectObject(dc, old);
  DeleteObject(font);
  DeleteDC(dc);
  state.counters["letters_per_s"] =
      benchmark::Counter(double(state.range(0)), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_LayOutLine(benchmark::State& state) { Run(state, false); }
void BM_LayOutAndDraw(benchmark::State& state) { Run(state, true); }

}  // namespace

BENCHMARK(BM_LayOutLine)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LayOutAndDraw)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
