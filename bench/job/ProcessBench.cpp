// Jobs as a user meets them: whole processes, from exec to exit, each beside a cairo
// program that writes the same pages (bench_cairo_page), one after the other, so that
// both see the same machine load; the counters are the medians of each and their
// ratio, and the same of their processor time (with the processes each waited for).
// Run pinned to two cores (taskset -c 2,3 bench_process) so that the driver's
// processes (qzprint, the journal player, the job monitor) and cairo's one have the
// same cores to themselves.
//   OnePageProcessWarm:  `qzprint --no-render --pages 1`, the printer installed on one
//                        root before the clock starts (the user's second and later jobs);
//   OnePageProcessFresh: every qzprint run gets a new, empty root, so it installs the
//                        driver and the printer before it prints (the user's first job);
//                        its counters break the new root down: `qzinstall` alone on a
//                        new root, the first job after it, and a warm job;
//   FinishingProcess:    40 pages 4-up and as a booklet on the warm root: qzprint, the
//                        journal player it waits for and the job monitor the job starts.
// With QZ_BENCH_BEFORE set to the build folder of an earlier version (one built by
// bench/build-before.sh), every job also runs through that build's programs, in the
// same iteration on a root of its own: the counters before_ms, to_before (this build's
// time over the earlier one's) and the same of processor time set them side by side.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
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

// The processor time (user and system) of the processes this one has waited for.
double ChildrenCpu() {
  struct rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  auto s = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

// Runs a program to its end with QZ_SYSTEM_ROOT set to `root`; its seconds, or a
// negative number when it could not run or failed. `cpu`: the processor time of it
// and of the processes it waited for (a job's player; not the monitor it leaves).
double Run(const std::vector<std::string>& args, const std::string& root, double* cpu = nullptr) {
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
  const double cpuBefore = ChildrenCpu();
  const auto start = std::chrono::steady_clock::now();
  pid_t pid;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (cpu) *cpu = ChildrenCpu() - cpuBefore;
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

// The earlier build to compare with (QZ_BENCH_BEFORE), or empty.
std::string BeforeDir() {
  const char* before = std::getenv("QZ_BENCH_BEFORE");
  return before && *before ? fs::absolute(before).string() : std::string();
}

// The same command line with the earlier build's program in place of this build's.
std::vector<std::string> Before(std::vector<std::string> job, const std::string& build) {
  job[0] = BeforeDir() + job[0].substr(build.size());
  return job;
}

struct Pairs {
  std::vector<double> ours, cairo, oursCpu, cairoCpu, extra[3], before, beforeCpu;

  // The earlier build's job on `root`, kept beside the pair's times.
  bool RunBefore(benchmark::State& state, const std::vector<std::string>& job, const std::string& root) {
    double cpu = 0;
    const double t = ::Run(job, root, &cpu);
    if (t < 0) {
      state.SkipWithError("the earlier build's process failed");
      return false;
    }
    before.push_back(t);
    beforeCpu.push_back(cpu);
    return true;
  }

  // Runs our job, then the peer's, on `root` and keeps both times; false (the
  // iteration marked failed) when either process failed.
  bool Run(benchmark::State& state, const std::vector<std::string>& job, const std::vector<std::string>& peer,
           const std::string& root) {
    double ca = 0, cb = 0;
    const double a = ::Run(job, root, &ca);
    const double b = ::Run(peer, root, &cb);
    if (a < 0 || b < 0) {
      state.SkipWithError("a process failed");
      return false;
    }
    ours.push_back(a);
    cairo.push_back(b);
    oursCpu.push_back(ca);
    cairoCpu.push_back(cb);
    state.SetIterationTime(a + b);
    return true;
  }
};

void Report(benchmark::State& state, const Pairs& p) {
  const double mo = Median(p.ours), mc = Median(p.cairo);
  state.counters["qzprint_ms"] = mo * 1000;
  state.counters["cairo_ms"] = mc * 1000;
  state.counters["ratio"] = mc > 0 ? mo / mc : 0;
  const double co = Median(p.oursCpu), cc = Median(p.cairoCpu);
  state.counters["qzprint_cpu_ms"] = co * 1000;
  state.counters["cairo_cpu_ms"] = cc * 1000;
  state.counters["cpu_ratio"] = cc > 0 ? co / cc : 0;
  if (!p.before.empty()) {
    const double mb = Median(p.before), cb = Median(p.beforeCpu);
    state.counters["before_ms"] = mb * 1000;
    state.counters["to_before"] = mb > 0 ? mo / mb : 0;
    state.counters["before_cpu_ms"] = cb * 1000;
    state.counters["cpu_to_before"] = cb > 0 ? co / cb : 0;
  }
}

// A job's monitor may outlive its job for a moment: the roots go when it is done.
void RemoveRoots(const fs::path& base) {
  std::error_code ignored;
  for (int tries = 0; tries < 50 && fs::remove_all(base, ignored) == static_cast<std::uintmax_t>(-1); ++tries)
    usleep(100000);
}

fs::path BaseFolder() {
  const fs::path base = fs::temp_directory_path() / ("qz-process-bench-" + std::to_string(getpid()));
  fs::remove_all(base);
  fs::create_directories(base);
  return base;
}

void OnePageProcess(benchmark::State& state, bool fresh) {
  const std::string build = BuildDir();
  const std::string qzprint = build + "/bin/qzprint", qzinstall = build + "/bin/qzinstall",
                    cairoPage = build + "/bench/bench_cairo_page";
  const fs::path base = BaseFolder();
  const std::string warmRoot = (base / "warm").string();
  const std::string cairoOut = (base / "cairo.ps").string();
  const std::vector<std::string> job{qzprint, "--no-render", "--pages", "1"};
  const bool before = !BeforeDir().empty();
  const std::vector<std::string> beforeJob = before ? Before(job, build) : job;
  const std::string beforeRoot = (base / "before-warm").string();
  // The warm machine: installed, and one job run, before the clock.
  if (Run(job, warmRoot) < 0 || Run(job, warmRoot) < 0) {
    state.SkipWithError("qzprint failed");
    return;
  }
  if (before && (Run(beforeJob, beforeRoot) < 0 || Run(beforeJob, beforeRoot) < 0)) {
    state.SkipWithError("the earlier build's qzprint failed");
    return;
  }
  if (Run({cairoPage, cairoOut}, warmRoot) < 0) {
    state.SkipWithError("bench_cairo_page failed");
    return;
  }
  Pairs p;
  int n = 0;
  for (auto _ : state) {
    const std::string root = fresh ? (base / ("fresh-" + std::to_string(n))).string() : warmRoot;
    if (!p.Run(state, job, {cairoPage, cairoOut}, root)) break;
    if (before &&
        !p.RunBefore(state, beforeJob,
                     fresh ? (base / ("before-fresh-" + std::to_string(n))).string() : beforeRoot))
      break;
    if (fresh) {
      // The new root broken down: installing alone, the first job after it, a warm job.
      const std::string installed = (base / ("installed-" + std::to_string(n))).string();
      const double install = Run({qzinstall}, installed);
      const double first = Run(job, installed);
      const double warm = Run(job, warmRoot);
      if (install < 0 || first < 0 || warm < 0) {
        state.SkipWithError("a process of the breakdown failed");
        break;
      }
      p.extra[0].push_back(install);
      p.extra[1].push_back(first);
      p.extra[2].push_back(warm);
    }
    ++n;
  }
  RemoveRoots(base);
  Report(state, p);
  if (fresh && !p.extra[2].empty()) {
    const double warm = Median(p.extra[2]);
    state.counters["qzinstall_ms"] = Median(p.extra[0]) * 1000;
    state.counters["first_job_after_install_ms"] = Median(p.extra[1]) * 1000;
    state.counters["warm_job_ms"] = warm * 1000;
    state.counters["fresh_to_warm"] = warm > 0 ? Median(p.ours) / warm : 0;
  }
}

// 40 pages 4-up or as a booklet on a warm root, beside cairo laying out the same pages.
void FinishingProcess(benchmark::State& state, const char* layout) {
  const std::string build = BuildDir();
  const std::string qzprint = build + "/bin/qzprint", cairoPage = build + "/bench/bench_cairo_page";
  const fs::path base = BaseFolder();
  const std::string root = (base / "warm").string(), cairoOut = (base / "cairo.ps").string();
  const std::string pages = "40";
  std::vector<std::string> job{qzprint, "--no-render", "--pages", pages};
  if (std::string(layout) == "booklet") job.push_back("--booklet");
  else job.insert(job.end(), {"--nup", "4"});
  const std::vector<std::string> peer{cairoPage, cairoOut, pages, layout};
  if (Run(job, root) < 0 || Run(job, root) < 0 || Run(peer, root) < 0) {
    state.SkipWithError("the first jobs failed");
    return;
  }
  const bool before = !BeforeDir().empty();
  const std::vector<std::string> beforeJob = before ? Before(job, build) : job;
  const std::string beforeRoot = (base / "before-warm").string();
  if (before && (Run(beforeJob, beforeRoot) < 0 || Run(beforeJob, beforeRoot) < 0)) {
    state.SkipWithError("the earlier build's first jobs failed");
    return;
  }
  Pairs p;
  for (auto _ : state)
    if (!p.Run(state, job, peer, root) || (before && !p.RunBefore(state, beforeJob, beforeRoot))) break;
  RemoveRoots(base);
  Report(state, p);
}

void BM_OnePageProcessWarm(benchmark::State& state) { OnePageProcess(state, false); }
void BM_OnePageProcessFresh(benchmark::State& state) { OnePageProcess(state, true); }
void BM_FinishingProcessNup4(benchmark::State& state) { FinishingProcess(state, "nup4"); }
void BM_FinishingProcessBooklet(benchmark::State& state) { FinishingProcess(state, "booklet"); }

}  // namespace

BENCHMARK(BM_OnePageProcessWarm)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OnePageProcessFresh)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FinishingProcessNup4)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FinishingProcessBooklet)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);
