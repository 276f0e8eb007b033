// Many processes on one machine at once, as users and scripts start them: first
// installs on a new root, and jobs together on one printer's port; and a job killed
// while its output is written. Every job comes out whole, every install leaves the
// built modules as they were.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <qz/ownname.h>
#include <wingdi.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "GhostscriptRun.h"
#include "Install.h"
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
    for (const std::string& name : Files(drivers)) EXPECT_FALSE(qz::ParseOwnName(name)) << name << " was left placing a file";
    // The installs registered the driver as well as the printer: an application makes
    // a printer DC on the printer before any job has run.
    qz::SetSystemRoot(machine);
    HDC dc = CreateDCW(u"WINSPOOL", qz::kDefaultPrinterName, nullptr, nullptr);
    EXPECT_NE(dc, nullptr) << "round " << round << ": error " << GetLastError();
    if (dc) DeleteDC(dc);
    qz::SetSystemRoot(root_.path());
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

// A job killed (SIGKILL) while the spooler writes its output file: the file still
// holds the earlier job, whole; the part the killed job left beside it goes with the
// next job to that file. A job is written out so (copied beside the file) where the
// file lies on another file system than the machine root; on the root's own it is
// moved into place whole.
TEST_F(ManyJobs, AJobKilledWhileItsOutputIsWrittenLeavesTheEarlierOutput) {
  std::string made = "/dev/shm/qzjobs-XXXXXX";
  if (::mkdtemp(made.data()) == nullptr) GTEST_SKIP() << "no /dev/shm for a folder on another file system";
  struct Removed {
    std::string path;
    ~Removed() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  } removed{made};
  struct stat machine {}, other {};
  if (::stat(root_.path().c_str(), &machine) != 0 || ::stat(made.c_str(), &other) != 0 ||
      machine.st_dev == other.st_dev)
    GTEST_SKIP() << "/dev/shm lies on the machine root's file system";
  const std::string folder = made, file = folder + "/out.prn";
  const qz::test::QzPrintResult first = qz::test::QzPrint({"--pages", "1", "--output", file}, root_.path());
  ASSERT_EQ(first.status, 0) << first.output;
  std::string earlier = qz::test::ReadHostFile(file);
  ASSERT_FALSE(earlier.empty());

  // Each job is killed as soon as its part file appears, or its output is written to:
  // its delivery has begun (the spool file of twenty pages, some megabytes, is being
  // copied and flushed). A kill that comes too late, on a busy machine, must find the
  // new job whole; then again.
  bool interrupted = false;
  for (int attempt = 0; attempt < 3 && !interrupted; ++attempt) {
    const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, folder.c_str(), IN_CREATE | IN_MODIFY), 0);
    const Started job = Start({QZ_QZPRINT, "--root", root_.path(), "--no-render", "--pages", "20", "--output", file},
                              root_.path() + "/killed.log");
    ASSERT_NE(job.pid, 0);
    int status = 0;
    bool ended = false, killed = false;
    alignas(inotify_event) char events[4096];
    while (!ended) {
      pollfd p{watch, POLLIN, 0};
      if (poll(&p, 1, 200) > 0) {
        const ssize_t n = read(watch, events, sizeof events);
        for (ssize_t at = 0; at < n && !killed;) {
          const auto* e = reinterpret_cast<const inotify_event*>(events + at);
          const std::string name = e->len ? e->name : "";
          // Its part file made, or the output itself written to.
          if ((name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0) || name == "out.prn")
            killed = kill(job.pid, SIGKILL) == 0;
          at += ssize_t(sizeof(inotify_event) + e->len);
        }
      }
      ended = waitpid(job.pid, &status, killed ? 0 : WNOHANG) == job.pid;
    }
    close(watch);
    ASSERT_TRUE(killed) << "the job's delivery was never seen: " << qz::test::ReadHostFile(job.log);
    const std::string now = qz::test::ReadHostFile(file);
    if (now == earlier) {
      interrupted = WIFSIGNALED(status);
      continue;
    }
    // Too late: the new job, whole.
    ASSERT_EQ(now.compare(0, kJobStart.size(), kJobStart), 0) << "the output is neither job";
    ASSERT_EQ(now.compare(now.size() - kJobEnd.size(), kJobEnd.size(), kJobEnd), 0) << "the output is neither job";
    earlier = now;
  }
  ASSERT_TRUE(interrupted) << "no kill came during a delivery";
  const gs::Result r = gs::Run(earlier);
  EXPECT_TRUE(r.Clean()) << r.Describe();
  auto parts = [&folder] {
    int count = 0;
    for (const std::string& name : Files(folder)) count += name.find(".part") != std::string::npos ? 1 : 0;
    return count;
  };
  EXPECT_GE(parts(), 1) << "the killed job's part is there";

  const qz::test::QzPrintResult next = qz::test::QzPrint({"--pages", "2", "--output", file}, root_.path());
  ASSERT_EQ(next.status, 0) << next.output;
  EXPECT_EQ(parts(), 0) << "the next job to the file took the abandoned parts away";
  EXPECT_EQ(gs::Run(qz::test::ReadHostFile(file)).pages, 2);
}

}  // namespace
