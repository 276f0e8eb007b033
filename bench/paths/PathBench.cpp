// A path built one segment at a time (lines and curves, a figure closed every 50
// segments), as text outlines and polygons are: the time per segment stays the
// same however long the path is (the fitted complexity is O(n)).
#include <benchmark/benchmark.h>
#include <qz/engine.h>

namespace {

void BM_PathOfSegments(benchmark::State& state) {
  const LONG segments = LONG(state.range(0));
  for (auto _ : state) {
    qz::engine::Path path;
    path.MoveTo(POINTFIX{0, 0});
    for (LONG i = 1; i <= segments; ++i) {
      const POINTFIX p{i * 16 % 40000, (i * 37) % 30000};
      if (i % 3 == 0) path.BezierTo(POINTFIX{p.x + 8, p.y}, POINTFIX{p.x, p.y + 8}, p);
      else path.LineTo(p);
      if (i % 50 == 0) path.Close();
    }
    benchmark::DoNotOptimize(path.get()->cCurves);
  }
  state.SetComplexityN(segments);
  state.counters["seconds_per_segment"] =
      benchmark::Counter(double(segments), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_PathOfSegments)->RangeMultiplier(10)->Range(1000, 100000)->Complexity(benchmark::oN)->Unit(
    benchmark::kMicrosecond);
