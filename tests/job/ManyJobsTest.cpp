// Many processes on one machine at once, as users and scripts start them: first
// installs on a new root, and jobs together on one printer's port. Every job comes
// out whole, every install leaves the built modules as they were.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "GhostscriptRun.h"
#include "QzPrintRun.h"
#include "TempRoot.h"

namespace gs = qz::test::gs;
namespace fs = std::filesystem;

namespace {

constexpr char kUel[] = "\x1b%-12345X";
const std::string kJobStart = std::string(kUel) + "@PJL JOB NAME=\"";
const std::string kJobEnd = "%%EOF\n" + std::string(kUel) + "@PJL EOJ\n" + kUel;

struct Started {
  pid_t pid = 0;
  std::string log;
};

// Starts a program without waiting for it; its output goes to `log`.
Started Start(std::vector<std::string> args, const std::string& log) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  Started s;
  s.log = log;
  if (posix_spawn(&s.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) s.pid = 0;
  posix_spawn_file_actions_destroy(&actions);
  return s;
}

// Waits for every started program; the output of each that did not exit with 0.
std::vector<std::string> WaitAll(const std::vector<Started>& all) {
  std::vector<std::string> failed;
  for (const Started& s : all) {
    int status = 0;
    if (s.pid == 0 || waitpid(s.pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
      failed.push_back("status " + std::to_string(status) + ": " + qz::test::ReadHostFile(s.log));
  }
  return failed;
}

std::vector<std::string> Files(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.is_regular_file()) names.push_back(e.path().filename().string());
  return names;
}

class ManyJobs : public qz::test::MachineTest {};

// Installers started together on a new root, from a copy of the build's modules:
// each succeeds, the copy is left byte for byte as it was, and the installed driver
// folder holds the modules whole.
TEST_F(ManyJobs, FirstInstallsTogetherLeaveTheBuiltModulesWhole) {
  const fs::path built = fs::path(root_.path()) / "built";
  fs::copy(qz::test::OutputDir(), built, fs::copy_options::recursive);
  std::vector<std::pair<std::string, std::string>> originals;
  for (const std::string& name : Files(built))
    originals.emplace_back(name, qz::test::ReadHostFile((built / name).string()));
  for (int round = 0; round < 2; ++round) {
    const std::string machine = root_.path() + "/machine" + std::to_string(round);
    std::vector<Started> all;
    for (int i = 0; i < 8; ++i)
      all.push_back(Start({QZ_QZINSTALL, "--root", machine, "--from", built.string()},
                          root_.path() + "/install" + std::to_string(i) + ".log"));
    for (const std::string& f : WaitAll(all)) ADD_FAILURE() << "round " << round << ": " << f;
    const std::string drivers = machine + "/c/WINDOWS/system32/spool/drivers/w32x86/3/";
    for (const auto& [name, bytes] : originals) {
      ASSERT_EQ(qz::test::ReadHostFile((built / name).string()), bytes) << name << " was changed, round " << round;
      EXPECT_EQ(qz::test::ReadHostFile(drivers + name), bytes) << name << " is not whole, round " << round;
    }
    for (const std::string& name : Files(drivers)) EXPECT_EQ(name.find(".new-"), std::string::npos) << name;
  }
}

// Twenty jobs at once on one printer of a new root, for a port that is a file (each
// job replaces it) and for a port that gathers jobs (each job is appended): the port
// holds whole jobs only, each Ghostscript renders, and the jobs' ids differ.
TEST_F(ManyJobs, JobsAtOnceOnOnePortComeOutWhole) {
  struct Case {
    const char* what;
    const char* port;      // empty: the printer qzprint installs (its port the file output/qzprint.prn)
    const char* portFile;  // under the root
  } cases[] = {
      {"a file port", "", "output/qzprint.prn"},
      {"an appending port", "QZPORT:", "spooler/ports/QZPORT.prn"},
  };
  constexpr int kJobs = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string machine = root_.path() + "/" + (c.port[0] ? "append" : "file");
    if (c.port[0]) {
      const qz::test::QzPrintResult installed =
          qz::test::RunProgram({QZ_QZINSTALL, "--root", machine, "--port", c.port}, machine + ".log");
      ASSERT_EQ(installed.status, 0) << installed.output;
    }
    std::vector<Started> all;
    for (int i = 0; i < kJobs; ++i)
      all.push_back(Start({QZ_QZPRINT, "--root", machine, "--no-render", "--pages", "1", "--job-name",
                           "job " + std::to_string(i)},
                          machine + "-job" + std::to_string(i) + ".log"));
    for (const std::string& f : WaitAll(all)) ADD_FAILURE() << f;
    std::set<std::string> ids;
    for (const Started& s : all) {
      const std::string log = qz::test::ReadHostFile(s.log);
      const size_t at = log.find(" job ");
      ASSERT_NE(at, std::string::npos) << log;
      EXPECT_TRUE(ids.insert(log.substr(at, log.find(')', at) - at)).second) << log;
    }
    const std::string port = qz::test::ReadHostFile(machine + "/" + c.portFile);
    std::vector<std::string> jobs;
    for (size_t at = 0; at < port.size();) {
      ASSERT_EQ(port.compare(at, kJobStart.size(), kJobStart), 0) << "a job starts at " << at;
      const size_t end = port.find(kJobEnd, at);
      ASSERT_NE(end, std::string::npos) << "the job at " << at << " has no end";
      const size_t next = port.find(kJobStart, at + kJobStart.size());
      ASSERT_TRUE(next == std::string::npos || next >= end) << "jobs interleave at " << at;
      jobs.push_back(port.substr(at, end + kJobEnd.size() - at));
      at = end + kJobEnd.size();
    }
    EXPECT_EQ(jobs.size(), c.port[0] ? size_t(kJobs) : size_t(1));
    for (const std::string& job : jobs) {
      const gs::Result r = gs::Run(job);
      EXPECT_TRUE(r.Clean()) << r.Describe();
      EXPECT_EQ(r.pages, 1);
    }
  }
}

}  // namespace
