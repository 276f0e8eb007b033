// Many processes on one machine at once, as users and scripts start them: first
// installs on a new root, and jobs together on one printer's port; and a job killed
// while its output is written. Every job comes out whole, every install leaves the
// built modules as they were.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <qz/ownname.h>
#include <wingdi.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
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

// Starts a program without waiting for it; its output goes to `log`. `ownGroup`: in
// a process group of its own (the program's id), with the processes it starts.
Started Start(std::vector<std::string> args, const std::string& log, bool ownGroup = false) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (ownGroup) {
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  Started s;
  s.log = log;
  if (posix_spawn(&s.pid, argv[0], &actions, &attributes, argv.data(), environ) != 0) s.pid = 0;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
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

class ManyJobs : public qz::test::MachineTest {
 protected:
  // The machine root of the cases on `port`: "file" for the printer qzprint installs
  // (an empty port), "append" with the printer installed on `port` first; empty (with
  // a failure) when the install fails.
  std::string MachineOnPort(const char* port) {
    const std::string machine = root_.path() + "/" + (port[0] ? "append" : "file");
    if (port[0]) {
      const qz::test::QzPrintResult installed =
          qz::test::RunProgram({QZ_QZINSTALL, "--root", machine, "--port", port}, machine + ".log");
      EXPECT_EQ(installed.status, 0) << installed.output;
      if (installed.status != 0) return {};
    }
    return machine;
  }
};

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
    const std::string machine = MachineOnPort(c.port);
    ASSERT_FALSE(machine.empty());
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

// A job whose file is at the output and still held by its job (stopped, as Ctrl-Z
// stops it, between its file's move into place and its end), on each road that
// delivers a job to a file (the printer's file port, --output, --print-to-file, the
// journal player of a 2-up job): a second job for that file waits for it and names
// the process it waits for, never failing because another prints; once the first goes
// on, both exit 0 and the file is the second job, whole.
TEST_F(ManyJobs, AJobWaitsForTheJobThatIsDeliveringToItsOutput) {
  struct Case {
    const char* what;
    const char* option;  // the option naming the file; nullptr: the printer's port
    const char* layout;  // the first job's --nup, laid out by the journal player; nullptr: none
  } cases[] = {
      {"the printer's file port", nullptr, nullptr},
      {"one --output", "--output", nullptr},
      {"one --print-to-file", "--print-to-file", nullptr},
      {"one --output, the first job 2-up", "--output", "2"},
  };
  const std::string machine = root_.path();
  ASSERT_EQ(qz::test::QzPrint({"--pages", "1"}, machine).status, 0) << "the printer is installed first";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = machine + (c.option ? "/Documents/shared.prn" : "/output/qzprint.prn");
    const fs::path folder = fs::path(file).parent_path();
    fs::create_directories(folder);
    auto job = [&](const char* name, const char* layout) {
      std::vector<std::string> args = {QZ_QZPRINT, "--root", machine, "--no-render", "--pages", "2",
                                       "--job-name", name};
      if (c.option) args.insert(args.end(), {c.option, file});
      if (layout) args.insert(args.end(), {"--nup", layout});
      return args;
    };
    // The first job and what it starts, stopped as soon as its file is moved into
    // place; again when it had let the file go by then.
    Started first;
    bool held = false;
    for (int attempt = 0; attempt < 40 && !held; ++attempt) {
      const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
      ASSERT_GE(watch, 0);
      ASSERT_GE(inotify_add_watch(watch, folder.c_str(), IN_MOVED_TO), 0);
      first = Start(job("first", c.layout), machine + "/first.log", true);
      ASSERT_NE(first.pid, 0);
      bool stopped = false, ended = false;
      alignas(inotify_event) char events[4096];
      while (!stopped && !ended) {
        pollfd p{watch, POLLIN, 0};
        if (poll(&p, 1, 100) > 0)
          for (ssize_t n = read(watch, events, sizeof events), at = 0; at < n && !stopped;) {
            const auto* e = reinterpret_cast<const inotify_event*>(events + at);
            if (e->len && fs::path(file).filename() == e->name) stopped = kill(-first.pid, SIGSTOP) == 0;
            at += ssize_t(sizeof(inotify_event) + e->len);
          }
        int status = 0;
        ended = !stopped && waitpid(first.pid, &status, WNOHANG) == first.pid;
      }
      close(watch);
      if (ended) continue;
      int status = 0;
      ASSERT_EQ(waitpid(first.pid, &status, WUNTRACED), first.pid);
      ASSERT_TRUE(WIFSTOPPED(status));
      // Held still: a writer's lock of the file would meet a lock of another.
      const int probe = open(file.c_str(), O_RDONLY | O_CLOEXEC);
      struct flock lock {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      held = probe >= 0 && fcntl(probe, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
      if (probe >= 0) close(probe);
      if (!held) {
        kill(-first.pid, SIGCONT);
        for (const std::string& f : WaitAll({first})) ADD_FAILURE() << f;
      }
    }
    ASSERT_TRUE(held) << "the first job was never stopped holding its file";

    const Started second = Start(job("second", nullptr), machine + "/second.log");
    ASSERT_NE(second.pid, 0);
    bool said = false, ended = false;
    int status = 0;
    for (int wait = 0; wait < 600 && !said && !ended; ++wait) {
      said = qz::test::ReadHostFile(second.log).find("waiting for process ") != std::string::npos;
      ended = !said && waitpid(second.pid, &status, WNOHANG) == second.pid;
      if (!said && !ended) ::usleep(100000);
    }
    kill(-first.pid, SIGCONT);
    EXPECT_TRUE(said) << qz::test::ReadHostFile(second.log);
    for (const std::string& f : WaitAll({first})) ADD_FAILURE() << "the first job: " << f;
    if (!ended) ended = waitpid(second.pid, &status, 0) == second.pid;
    EXPECT_TRUE(ended && WIFEXITED(status) && WEXITSTATUS(status) == 0) << qz::test::ReadHostFile(second.log);
    const std::string out = qz::test::ReadHostFile(file);
    EXPECT_NE(out.find("JOB NAME=\"second\""), std::string::npos) << "the file is the second job";
    const gs::Result r = gs::Run(out);
    EXPECT_TRUE(r.Clean()) << r.Describe();
    EXPECT_EQ(r.pages, 2);
  }
}

// A job killed (SIGKILL) while the spooler writes its output file: the file still
// holds the earlier job, whole; the part the killed job left beside it goes with the
// next job written in that folder, to another name too. A job is written out so (copied beside the file) where the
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

  const std::string another = folder + "/other.prn";
  const qz::test::QzPrintResult next = qz::test::QzPrint({"--pages", "2", "--output", another}, root_.path());
  ASSERT_EQ(next.status, 0) << next.output;
  EXPECT_EQ(parts(), 0) << "the next job in the folder took the abandoned parts away";
  EXPECT_EQ(gs::Run(qz::test::ReadHostFile(another)).pages, 2);
  EXPECT_EQ(qz::test::ReadHostFile(file), earlier);
}

// The size of a PNG picture (its header's width and height), smaller side first;
// {0, 0} for a file that is no PNG.
std::pair<unsigned, unsigned> PictureSize(const std::string& path) {
  const std::string png = qz::test::ReadHostFile(path);
  if (png.size() < 24 || png.compare(1, 3, "PNG") != 0) return {0, 0};
  auto at = [&png](size_t i) {
    return unsigned(static_cast<unsigned char>(png[i])) << 24 | unsigned(static_cast<unsigned char>(png[i + 1])) << 16 |
           unsigned(static_cast<unsigned char>(png[i + 2])) << 8 | unsigned(static_cast<unsigned char>(png[i + 3]));
  };
  return std::minmax(at(16), at(20));
}

// A job started with its standard output a pipe of one page that holds a filler and
// room for kHeldRoom bytes more: the lines it writes once its job is delivered (its
// report, a few hundred bytes) go through, and it blocks at its next write there, the
// listing of its pictures (more than that room keeps), so it lives (holding what it
// holds) until the pipe is read. Its standard error goes to `log`.
constexpr size_t kHeldRoom = 512;
struct Held {
  pid_t pid = 0;  // 0: not started
  int pipe = -1;  // the read end
};
Held StartHeld(std::vector<std::string> args, const std::string& log) {
  Held h;
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return h;
  (void)::fcntl(p[1], F_SETPIPE_SZ, 4096);
  (void)::fcntl(p[1], F_SETFL, O_NONBLOCK);
  const std::string filler(4096 - kHeldRoom, 'x');
  if (::write(p[1], filler.data(), filler.size()) != ssize_t(filler.size())) {
    ::close(p[0]);
    ::close(p[1]);
    return h;
  }
  (void)::fcntl(p[1], F_SETFL, 0);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, p[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (posix_spawn(&h.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) h.pid = 0;
  posix_spawn_file_actions_destroy(&actions);
  ::close(p[1]);
  h.pipe = p[0];
  return h;
}
// Reads the held job's output to its end and waits for it: its output after the
// filler, and its exit status (-1 when it did not exit).
std::pair<std::string, int> Release(Held& h) {
  std::string all;
  char chunk[4096];
  for (ssize_t n; (n = ::read(h.pipe, chunk, sizeof chunk)) != 0;)
    if (n > 0) all.append(chunk, size_t(n));
    else if (errno != EINTR) break;
  ::close(h.pipe);
  int status = 0;
  const bool exited = h.pid != 0 && waitpid(h.pid, &status, 0) == h.pid && WIFEXITED(status);
  return {all.substr(std::min<size_t>(all.size(), 4096 - kHeldRoom)), exited ? WEXITSTATUS(status) : -1};
}

// Two jobs at once on one printer, seven pages on A4 and two pages 2-up on Letter,
// for a port that is a file, for one that gathers jobs, to one --output, and to one
// --output from two machine roots (the second job two plain pages there, so that the
// jobs of both roots have the same numbers): each exits 0 having listed its own pages,
// and when both are done each listed picture is there and holds that job's page (of
// its paper). A job that lives keeps its pictures whatever another job
// does meanwhile: held once its pictures are listed (its standard output full) while
// the other job runs from start to end, the first job's pictures are still its own.
TEST_F(ManyJobs, TwoJobsAtOnceEachRenderTheirOwnPages) {
  ASSERT_TRUE(qz::test::Installed({"gs"})) << "the pages are rendered";
  struct Case {
    const char* what;
    const char* port;      // empty: the printer qzprint installs
    const char* output;    // the --output both name, under the root; empty: none
    const char* pictures;  // the folder of the job file's pictures, under the root
    const char* other;     // the machine root of the 2-up job, beside the first; empty: the same
  } cases[] = {
      {"a file port", "", "", "output/qzprint-pages", ""},
      {"an appending port", "QZ1:", "", "spooler/ports/QZ1-pages", ""},
      {"one --output", "", "Documents/memo.prn", "Documents/memo-pages", ""},
      {"one --output from two roots", "", "Documents/memo.prn", "Documents/memo-pages", "roots"},
  };
  const std::pair<unsigned, unsigned> a4{595, 842}, letter{612, 792};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Two roots that have printed as many jobs give their jobs one number.
    const std::string machine = *c.other ? root_.path() + "/" + c.other + "-a" : MachineOnPort(c.port);
    ASSERT_FALSE(machine.empty());
    const std::string other = *c.other ? root_.path() + "/" + c.other + "-b" : machine;
    if (*c.other)
      for (const std::string& root : {machine, other})
        ASSERT_EQ(qz::test::RunProgram({QZ_QZPRINT, "--root", root, "--list-bins"}, root + ".log").status, 0);
    std::vector<std::string> seven = {QZ_QZPRINT, "--root", machine, "--pages", "7", "--paper", "A4"},
                             twoUp = {QZ_QZPRINT, "--root", other, "--pages", "2", "--paper", "Letter"};
    if (!*c.other) twoUp.insert(twoUp.end(), {"--nup", "2"});
    const size_t secondPictures = *c.other ? 2 : 1;
    if (*c.output != '\0') {
      fs::create_directories(fs::path(machine + "/" + c.output).parent_path());
      for (std::vector<std::string>* job : {&seven, &twoUp}) job->insert(job->end(), {"--output", machine + "/" + c.output});
    }
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      std::string outputs[2];
      if (round == 0) {
        Held first = StartHeld(seven, machine + "-long.log");
        ASSERT_NE(first.pid, 0);
        // Its pictures are in place (and then it blocks on its listing).
        auto placed = [&] {
          std::error_code e;
          for (const auto& job : fs::directory_iterator(machine + "/" + c.pictures, e))
            if (fs::exists(job.path() / "page-7.png")) return true;
          return false;
        };
        for (int wait = 0; wait < 1200 && !placed(); ++wait) ::usleep(100000);
        ASSERT_TRUE(placed()) << qz::test::ReadHostFile(machine + "-long.log");
        const qz::test::QzPrintResult second = qz::test::RunProgram(twoUp, machine + "-2up.log");
        EXPECT_EQ(second.status, 0) << second.output;
        outputs[1] = second.output;
        const auto [output, status] = Release(first);
        EXPECT_EQ(status, 0) << output << qz::test::ReadHostFile(machine + "-long.log");
        outputs[0] = output;
      } else {
        const std::vector<Started> both = {Start(seven, machine + "-long.log"), Start(twoUp, machine + "-2up.log")};
        for (const std::string& f : WaitAll(both)) ADD_FAILURE() << f;
        for (size_t i = 0; i < 2; ++i) outputs[i] = qz::test::ReadHostFile(both[i].log);
      }
      const std::vector<std::string> listed[2] = {qz::test::ListedPictures(outputs[0]),
                                                  qz::test::ListedPictures(outputs[1])};
      ASSERT_EQ(listed[0].size(), 7u) << outputs[0];
      ASSERT_EQ(listed[1].size(), secondPictures) << outputs[1];
      for (int job = 0; job < 2; ++job)
        for (const std::string& p : listed[job]) EXPECT_EQ(PictureSize(p), job == 0 ? a4 : letter) << p;
      std::set<std::string> folders;
      for (const auto& l : listed) folders.insert(fs::path(l.front()).parent_path().string());
      EXPECT_EQ(folders.size(), 2u) << "each job's pictures are in a folder of its own";
    }
  }
}

// A job for standard output killed at work leaves the file it was printed into, in a
// folder of the system's own: the next job, on another road, takes it away.
TEST_F(ManyJobs, WhatAKilledJobForStandardOutputLeftGoesWithTheNextJob) {
  const std::string machine = root_.path();
  ASSERT_EQ(qz::test::QzPrint({"--pages", "1", "--output", machine + "/first.prn"}, machine).status, 0);
  const std::vector<std::string> folders = {machine + "/output", machine + "/c/TEMP"};
  auto left = [&folders] {
    std::vector<std::string> found;
    for (const std::string& folder : folders)
      for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().rfind(".qzprint-job", 0) == 0) found.push_back(e.path().string());
    return found;
  };
  const Started job = Start({QZ_QZPRINT, "--root", machine, "--no-render", "--pages", "20", "--output", "-"},
                            root_.path() + "/killed.log");
  ASSERT_NE(job.pid, 0);
  // Killed as soon as its job's file is there (at most two minutes).
  bool seen = false;
  for (int wait = 0; wait < 120000 && !(seen = !left().empty()); ++wait) ::usleep(1000);
  ::kill(job.pid, SIGKILL);
  int status = 0;
  ::waitpid(job.pid, &status, 0);
  ASSERT_TRUE(seen) << "the job's file was never seen: " << qz::test::ReadHostFile(job.log);
  ASSERT_FALSE(left().empty());
  const qz::test::QzPrintResult next =
      qz::test::QzPrint({"--pages", "1", "--output", machine + "/next.prn"}, machine);
  ASSERT_EQ(next.status, 0) << next.output;
  for (const std::string& path : left()) ADD_FAILURE() << path << " is left";
}

}  // namespace
