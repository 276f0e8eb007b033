// A one-page job as a user meets it: the whole process, from exec to exit. Each
// iteration starts `qzprint --no-render --pages 1` and then the cairo program that
// writes the same page (bench_cairo_page), one after the other, so that both see the
// same machine load; the counters are the medians of each and their ratio.
//   warm:  the printer is installed on one root before the clock starts (the user's
//          second and later jobs);
//   fresh: every qzprint run gets a new, empty root, so it installs the driver and
//          the printer before it prints (the user's first job).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Runs a program to its end with QZ_SYSTEM_ROOT set to `root`; its seconds, or a
// negative number when it could not run or failed.
double Run(const std::vector<std::string>& args, const std::string& root) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env{"QZ_SYSTEM_ROOT=" + root};
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("QZ_SYSTEM_ROOT=", 0) != 0) env.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

std::string BuildDir() {
  // The benchmark runs from build/<kind>/bench; the programs are in ../bin and here.
  return fs::canonical("/proc/self/exe").parent_path().parent_path().string();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void OnePageProcess(benchmark::State& state, bool fresh) {
  const std::string build = BuildDir();
  const std::string qzprint = build + "/bin/qzprint", cairoPage = build + "/bench/bench_cairo_page";
  const fs::path base = fs::temp_directory_path() / ("qz-process-bench-" + std::to_string(getpid()));
  fs::remove_all(base);
  fs::create_directories(base);
  const std::string warmRoot = (base / "warm").string();
  const std::string cairoOut = (base / "cairo.ps").string();
  const std::vector<std::string> job{qzprint, "--no-render", "--pages", "1"};
  // The warm machine: installed, and one job run, before the clock.
  if (!fresh && (Run(job, warmRoot) < 0 || Run(job, warmRoot) < 0)) {
    state.SkipWithError("qzprint failed");
    return;
  }
  if (Run({cairoPage, cairoOut}, warmRoot) < 0) {
    state.SkipWithError("bench_cairo_page failed");
    return;
  }
  std::vector<double> ours, cairo;
  int n = 0;
  for (auto _ : state) {
    const std::string root = fresh ? (base / ("fresh-" + std::to_string(n++))).string() : warmRoot;
    const double a = Run(job, root);
    const double b = Run({cairoPage, cairoOut}, root);
    if (a < 0 || b < 0) {
      state.SkipWithError("a process failed");
      break;
    }
    ours.push_back(a);
    cairo.push_back(b);
    state.SetIterationTime(a + b);
  }
  // A job's monitor may outlive its job for a moment: the roots go when it is done.
  std::error_code ignored;
  for (int tries = 0; tries < 50 && fs::remove_all(base, ignored) == static_cast<std::uintmax_t>(-1); ++tries)
    usleep(100000);
  const double mo = Median(ours), mc = Median(cairo);
  state.counters["qzprint_ms"] = mo * 1000;
  state.counters["cairo_ms"] = mc * 1000;
  state.counters["ratio"] = mc > 0 ? mo / mc : 0;
}

void BM_OnePageProcessWarm(benchmark::State& state) { OnePageProcess(state, false); }
void BM_OnePageProcessFresh(benchmark::State& state) { OnePageProcess(state, true); }

}  // namespace

BENCHMARK(BM_OnePageProcessWarm)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OnePageProcessFresh)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);
