// The faces the system asks fontconfig for, kept as answers (at most 1,024 in the
// user's cache file and in the process): a document of many rare characters asks for
// more than that. HotAnswersAfterASweep asks 64 characters twice (ideographs, the
// answers a job asks for every time), then in each iteration 1,100 characters asked
// for the first time, untimed, and times asking the 64 again: kept answers are
// answered from memory, answers dropped cost a fontconfig query each. The new
// characters are of codes above the ideographs' (/1: private-use characters no face
// holds, as a CJK document's rare ideographs) or below them (/0: symbols and
// punctuation), as the order of the questions may favour either. Counters: the 64
// answers' milliseconds (hot_ms) and the sweep's (sweep_ms). Built against an earlier
// version's platform library (its platform/engine/fontconfig.cpp in this tree) the
// same run gives the earlier figures: where answers were cleared whole at 1,024, /0
// took 863 ms for the 64 answers against 0.29 ms since (/1 alike, 0.35 ms).
#include <benchmark/benchmark.h>
#include <qz/engine.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace {

constexpr int kHot = 64, kSweep = 1100;

double AskAll(char32_t first, int count, const char16_t* family, const char* lang) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i)
    benchmark::DoNotOptimize(qz::engine::FindFaceForCharacter(first + char32_t(i), family, false, false, lang));
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_HotAnswersAfterASweep(benchmark::State& state) {
  // A cache folder of the benchmark's own, so that the user's answers are neither
  // used nor changed.
  const std::filesystem::path cache =
      std::filesystem::temp_directory_path() / ("qz-face-answers-bench-" + std::to_string(getpid()));
  std::filesystem::remove_all(cache);
  std::filesystem::create_directories(cache);
  setenv("XDG_CACHE_HOME", cache.c_str(), 1);
  AskAll(U'\u4E00', kHot, u"serif", "ja");
  AskAll(U'\u4E00', kHot, u"serif", "ja");
  double hot = 0, sweep = 0;
  char32_t next = state.range(0) ? 0xF0000 : 0x2000;  // new characters each time
  for (auto _ : state) {
    const double s = AskAll(next, kSweep, u"sans-serif", "");
    next += kSweep;
    const double h = AskAll(U'\u4E00', kHot, u"serif", "ja");
    state.SetIterationTime(h);
    hot += h, sweep += s;
  }
  state.counters["hot_ms"] = hot * 1000 / double(state.iterations());
  state.counters["sweep_ms"] = sweep * 1000 / double(state.iterations());
  std::filesystem::remove_all(cache);
}

}  // namespace

BENCHMARK(BM_HotAnswersAfterASweep)->Arg(0)->Arg(1)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);
