// A new machine root's installation broken down, in this process, as qzprint installs
// on a root it has not printed on: each iteration takes a new, empty root and times each
// step (the root's folders, with closing the last root's registry, opening the
// registry for the installation's transaction, placing the driver's files, the
// launcher, loading the UI DLL (held for every event after, as the installers hold it),
// registering the driver with its initialise event, registering the printer, its
// initialise event, committing). Counters: the
// median of each step in milliseconds. The process's own first loads of the modules
// are outside the clock after the first iteration: the steps' own work is what shows.
#include <benchmark/benchmark.h>
#include <qz/platform.h>
#include <qz/spooler.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "DriverFiles.h"
#include "Install.h"

namespace {

namespace fs = std::filesystem;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void BM_NewRootInstallSteps(benchmark::State& state) {
  std::string pattern = "/tmp/qz-bench-install-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const fs::path base = pattern;
  std::map<std::string, std::vector<double>> steps;
  int n = 0;
  for (auto _ : state) {
    const std::string root = (base / std::to_string(n++)).string();
    auto last = std::chrono::steady_clock::now();
    auto step = [&](const char* name, bool ok) {
      const auto now = std::chrono::steady_clock::now();
      steps[name].push_back(std::chrono::duration<double, std::milli>(now - last).count());
      last = now;
      if (!ok) state.SkipWithError(name);
      return ok;
    };
    qz::SetSystemRoot(root);
    step("root_folders_ms", true);  // with closing the last iteration's registry
    qz::PrinterSetup setup = qz::DefaultPrinterSetup();
    setup.portName = u"FILE:" + qz::WindowsPath(root + "/output/qzprint.prn");
    qz::InstallationLock installing;
    step("registry_open_ms", true);
    if (!step("driver_files_ms", !qz::InstallDriverFiles(qz::BuiltModuleFolder()).empty())) break;
    if (!step("launcher_ms", qz::InstallSystemProgram(QZ_LAUNCHER_DEFAULT, u"rundll32"))) break;
    std::optional<qz::DriverUiModule> ui;
    ui.emplace();
    step("ui_dll_ms", true);
    if (!step("register_driver_ms", qz::RegisterPrinterDriver())) break;
    if (!step("register_printer_ms", qz::RegisterPrinter(setup))) break;
    if (!step("printer_initialize_ms", qz::RaisePrinterInitialize(setup.printerName))) break;
    if (!step("commit_ms", installing.Commit())) break;
  }
  std::error_code ignored;
  fs::remove_all(base, ignored);
  double total = 0;
  for (const auto& [name, times] : steps) {
    state.counters[name] = Median(times);
    total += Median(times);
  }
  state.counters["total_ms"] = total;
}

}  // namespace

BENCHMARK(BM_NewRootInstallSteps)->Iterations(15)->Unit(benchmark::kMillisecond);
