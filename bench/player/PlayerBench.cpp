// Finishing against printing straight, in one run, two ways:
// - the whole road: the main job's standard document (its four pages of shapes, vector
//   paint, pictures and text) printed by an application through GDI to a port file,
//   straight (the core renders it), and as a booklet and 4-up (the recorder writes the
//   journal, the document events start the journal player, which prints it through
//   GDI and the core; the time runs until the player has ended);
// - the player alone on a 50-page journal (each page a full-page fill, a line of text,
//   20 stroked zigzags and a blitted picture), played through GDI on a printer DC:
//   straight, as a booklet and 4-up.
// Counters: sides (or documents) per second, and on the booklet and 4-up runs the
// time against the straight run's of the same kind (the goal is at most 1.5).
#include <benchmark/benchmark.h>
#include <qz/platform.h>
#include <qz/spooler.h>
#include <stdlib.h>
#include <wingdi.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>

#include "BenchMachine.h"
#include "Install.h"
#include "Player.h"
#include "SampleJob.h"
#include "SampleJournal.h"

namespace {

namespace fs = std::filesystem;
constexpr int kPages = 50;

using bench::Machine;

Machine& TheMachine() {
  static Machine machine("player", u"QZ Bench Printer");
  return machine;
}

std::vector<BYTE> Journal(const journal::JobFinishingSettings& settings) {
  Machine& m = TheMachine();
  std::vector<BYTE> devmode(sizeof(DEVMODEW), 0);
  auto* dm = reinterpret_cast<DEVMODEW*>(devmode.data());
  dm->dmSize = sizeof(DEVMODEW);
  dm->dmFields = DM_ORIENTATION | DM_PAPERSIZE | DM_COPIES;
  dm->dmOrientation = DMORIENT_PORTRAIT;
  dm->dmPaperSize = DMPAPER_LETTER;
  dm->dmCopies = 1;
  HDC ic = CreateICW(u"WINSPOOL", m.printer.c_str(), nullptr, dm);
  const LONG w = ic ? GetDeviceCaps(ic, HORZRES) : 5000, h = ic ? GetDeviceCaps(ic, VERTRES) : 6500;
  if (ic) DeleteDC(ic);
  player::SampleJournalSpec spec;
  spec.printer = m.printer;
  spec.output = qz::WindowsPath(m.root + "/output/bench.prn");
  spec.devmode = devmode;
  spec.settings = settings;
  for (int k = 1; k <= kPages; ++k) {
    player::SamplePage page;
    page.colours = {player::SampleMarkColour(k % 24 + 1)};
    page.width = w;
    page.height = h;
    page.text = true;
    page.picture = true;
    page.paths = 20;
    spec.pages.push_back(page);
  }
  return player::BuildSampleJournal(spec);
}

double g_straightSeconds = 0, g_roadStraightSeconds = 0;

void Road(benchmark::State& state, const qz::FinishingOptions& finishing) {
  Machine& m = TheMachine();
  if (!m.ready) {
    state.SkipWithError("the driver could not be installed");
    return;
  }
  qz::JobOptions job;
  job.printerName = m.printer;
  job.outputFile = m.root + "/output/road.prn";
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const qz::JobResult r = qz::PrintSampleDocument(job, finishing, 600);
    if (!r.error.empty()) {
      state.SkipWithError(("the document was not printed: " + r.error).c_str());
      return;
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const double perRun = seconds / double(state.iterations());
  state.counters["documents_per_s"] = 1 / perRun;
  if (!finishing.Any()) g_roadStraightSeconds = perRun;
  else if (g_roadStraightSeconds > 0) state.counters["x_straight"] = perRun / g_roadStraightSeconds;
}

qz::FinishingOptions Booklet() {
  qz::FinishingOptions f;
  f.booklet = true;
  return f;
}
qz::FinishingOptions FourUp() {
  qz::FinishingOptions f;
  f.nup = 4;
  return f;
}

void BM_RoadStraight(benchmark::State& state) { Road(state, {}); }
void BM_RoadBooklet(benchmark::State& state) { Road(state, Booklet()); }
void BM_RoadFourUp(benchmark::State& state) { Road(state, FourUp()); }

BENCHMARK(BM_RoadStraight)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RoadBooklet)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RoadFourUp)->Unit(benchmark::kMillisecond)->Iterations(5);


void Play(benchmark::State& state, const journal::JobFinishingSettings& settings, bool straight) {
  Machine& m = TheMachine();
  if (!m.ready) {
    state.SkipWithError("the driver could not be installed");
    return;
  }
  const std::vector<BYTE> journal = Journal(settings);
  double seconds = 0;
  int sides = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    player::Player p(player::RealGdi());
    std::atomic<bool> stop{false};
    if (!p.CheckTrailer(journal) || p.Play(stop) != player::kPlayerOk) {
      state.SkipWithError(("the journal was not played: " + p.error()).c_str());
      return;
    }
    sides = p.layout().totalSides;
    p.Close();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const double perRun = seconds / double(state.iterations());
  state.counters["sides_per_s"] = sides / perRun;
  if (straight) g_straightSeconds = perRun;
  else if (g_straightSeconds > 0) state.counters["x_straight"] = perRun / g_straightSeconds;
}

void BM_Straight(benchmark::State& state) { Play(state, player::PlainSettings(), true); }
void BM_Booklet(benchmark::State& state) { Play(state, player::BookletSettings(), false); }
void BM_FourUp(benchmark::State& state) { Play(state, player::NupSettings(4), false); }

BENCHMARK(BM_Straight)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Booklet)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FourUp)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
