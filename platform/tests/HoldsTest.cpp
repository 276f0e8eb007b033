// How a process holds what it uses, and the one question every sweep asks of it: whether
// a process a mark names lives, and whether a file is held, told by real programs, never
// by a process forked from the test (which would share its locks).
#include <qz/holds.h>
#include <qz/ownname.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TempRoot.h"

extern char** environ;

namespace {

// Starts the program (its arguments after it) with the descriptors `inherited` kept
// open across its start; its process id.
pid_t Start(const std::vector<std::string>& argv, const std::vector<int>& inherited = {}) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (const int fd : inherited) posix_spawn_file_actions_adddup2(&actions, fd, fd);
  pid_t pid = 0;
  EXPECT_EQ(posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ), 0) << argv[0];
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

void End(pid_t pid) {
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// Waits (a few seconds at most) until `ready` holds.
bool Eventually(const std::function<bool()>& ready) {
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20); std::chrono::steady_clock::now() < until;) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return ready();
}

std::string Field(const std::string& file, const std::string& key) {
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key, 0) == 0) return line.substr(key.size());
  return {};
}

// The seconds since the machine started.
double Uptime() {
  std::ifstream in("/proc/uptime");
  double seconds = 0;
  in >> seconds;
  return seconds;
}

}  // namespace

// A mark names one process for as long as it lives, running or stopped, and no other:
// not a process given its id later (another start), not a process that has ended and
// is not yet reaped; a process of another pid namespace is never judged gone from
// here. A mark's start is when the process started, so the marks of two processes of
// one id tell them apart.
TEST(Holds, AMarkNamesOneProcessForAsLongAsItLives) {
  const pid_t running = Start({"/bin/sleep", "60"});
  const pid_t stopped = Start({"/bin/sleep", "60"});
  ::kill(stopped, SIGSTOP);
  const pid_t ended = Start({"/bin/true"});
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, id_t(ended), &info, WEXITED | WNOWAIT), 0);  // left unreaped: a zombie
  const qz::ProcessMark zombie = qz::ProcessMarkOf(ended);
  const pid_t reaped = Start({"/bin/true"});
  const qz::ProcessMark reapedMark = qz::ProcessMarkOf(reaped);
  ::waitpid(reaped, nullptr, 0);

  const qz::ProcessMark mark = qz::ProcessMarkOf(running);
  // The start, in clock ticks after the machine started: the process started just now.
  const double started = double(mark.start) / double(::sysconf(_SC_CLK_TCK));
  EXPECT_NEAR(started, Uptime(), 10.0) << "the mark's start is not when the process started";
  EXPECT_LE(qz::ThisProcessMark().start, mark.start);

  // A process in a pid namespace of its own: its mark as it knows itself there.
  pid_t apart = 0;
  qz::ProcessMark apartMark;
  if (std::system("unshare --user --map-current-user --pid --fork true >/dev/null 2>&1") == 0) {
    apart = Start({"/usr/bin/unshare", "--user", "--map-current-user", "--pid", "--fork", "/bin/sleep", "60"});
    pid_t inner = 0;
    ASSERT_TRUE(Eventually([&] {
      std::ifstream children("/proc/" + std::to_string(apart) + "/task/" + std::to_string(apart) + "/children");
      return bool(children >> inner) && Field("/proc/" + std::to_string(inner) + "/status", "NSpid:").find_first_of(
                                            "0123456789") != std::string::npos &&
             qz::ProcessMarkOf(inner).start != 0 && Field("/proc/" + std::to_string(inner) + "/status", "Name:\t") == "sleep";
    }));
    std::istringstream ids(Field("/proc/" + std::to_string(inner) + "/status", "NSpid:"));
    pid_t here = 0, there = 0;
    ids >> here >> there;
    struct stat space;
    ASSERT_EQ(::stat(("/proc/" + std::to_string(inner) + "/ns/pid").c_str(), &space), 0);
    apartMark = qz::ProcessMark{there, qz::ProcessMarkOf(inner).start, (unsigned long long)space.st_ino};
  }

  struct Case {
    const char* what;
    qz::ProcessMark mark;
    bool lives;
  };
  std::vector<Case> cases = {
      {"a process at work", mark, true},
      {"a process stopped", qz::ProcessMarkOf(stopped), true},
      {"its id alone", qz::ProcessMark{running, 0, 0}, true},
      {"another process given its id (a later start)", qz::ProcessMark{running, mark.start + 1, mark.space}, false},
      {"another process given its id (an earlier start)", qz::ProcessMark{running, mark.start - 1, mark.space}, false},
      {"a process ended, not yet reaped", zombie, false},
      {"a process ended and reaped", reapedMark, false},
      {"no process", qz::ProcessMark{0, 0, 0}, false},
  };
  if (apart != 0) cases.push_back({"a process of another pid namespace", apartMark, true});
  for (const Case& c : cases) EXPECT_EQ(qz::ProcessLives(c.mark), c.lives) << c.what;
  // Named by a name of the system's own form (the id alone), a process of this
  // namespace is judged here.
  EXPECT_TRUE(qz::InUse(-1, {qz::ProcessNamed(running)}));
  EXPECT_FALSE(qz::InUse(-1, {qz::ProcessNamed(reaped)}));
  EXPECT_TRUE(qz::InUse(-1, {qz::ProcessNamed(reaped), mark}));

  End(running);
  End(stopped);
  ::waitpid(ended, nullptr, 0);
  if (apart != 0) End(apart);
}

// A file is in use while a process holds it: the hold of an open description lives in
// every process that has that description open (a program started with it, stopped or
// not) and goes with the last of them; a program's own lock (flock) counts too. Asking
// takes no lock: a file nobody holds stays free for any process to lock at once,
// however often it was asked about.
TEST(Holds, AFileIsInUseWhileAProcessHoldsItAndAskingTakesNothing) {
  qz::test::TempRoot root;
  const std::string path = root.path() + "/work";
  {
    std::ofstream(path) << "work";
  }
  auto ask = [&path] {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool used = qz::InUse(fd);
    ::close(fd);
    return used;
  };
  auto open = [&path](int flags) { return ::open(path.c_str(), flags | O_CLOEXEC); };

  struct Case {
    const char* what;
    std::function<std::function<void()>()> hold;  // holds the file; the answer lets go
    bool used;
  };
  const Case cases[] = {
      {"held by nobody", [] { return [] {}; }, false},
      {"held by this process, reading", [&] {
         const int fd = open(O_RDONLY);
         EXPECT_TRUE(qz::HoldFile(fd));
         return std::function<void()>([fd] { ::close(fd); });
       }, true},
      {"held by this process, writing", [&] {
         const int fd = open(O_WRONLY);
         EXPECT_TRUE(qz::HoldFile(fd));
         return std::function<void()>([fd] { ::close(fd); });
       }, true},
      {"held by a program handed the hold, stopped as it starts", [&] {
         const int fd = open(O_RDWR);
         EXPECT_TRUE(qz::HoldFile(fd));
         const pid_t program = Start({"/bin/sh", "-c", "kill -STOP $$"}, {fd});
         ::close(fd);  // the program's copy holds it alone
         int status = 0;
         ::waitpid(program, &status, WUNTRACED);
         return std::function<void()>([program] { End(program); });
       }, true},
      {"locked by a program of its own (flock)", [&] {
         const pid_t program = Start({"/usr/bin/flock", "--shared", "--no-fork", path, "/bin/sleep", "60"});
         EXPECT_TRUE(Eventually([&] {
           struct stat st;
           return ::stat(path.c_str(), &st) == 0 && qz::LockHolder(st) == program;
         }));
         return std::function<void()>([program] { End(program); });
       }, true},
  };
  for (const Case& c : cases) {
    const std::function<void()> letGo = c.hold();
    EXPECT_EQ(ask(), c.used) << c.what;
    EXPECT_EQ(ask(), c.used) << c.what << ", asked again";
    letGo();
    // Asked of a description that stays open: nothing of the asking is left, and a
    // writer takes either kind of lock at once.
    const int asker = open(O_RDONLY);
    EXPECT_FALSE(qz::InUse(asker)) << c.what << ", let go of";
    EXPECT_FALSE(ask()) << c.what << ", let go of and asked again";
    const int writer = open(O_RDWR);
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    EXPECT_EQ(::fcntl(writer, F_OFD_SETLK, &whole), 0) << c.what;
    EXPECT_EQ(::flock(writer, LOCK_EX | LOCK_NB), 0) << c.what;
    ::close(writer);
    ::close(asker);
  }
}

// Every wait is one wait, in the kernel's queue, and after about two seconds it says
// once which process holds the lock, however it holds it: a program's flock; a flock
// whose taker has ended while the program it started holds the lock on (that program
// is named, not the taker); a program's lock of its process or of an open description
// on the bytes waited for.
TEST(Holds, AWaitNamesTheProcessThatHoldsTheLockHoweverItHoldsIt) {
  qz::test::TempRoot root;
  const std::string path = root.path() + "/turn", said = root.path() + "/said";
  {
    std::ofstream(path) << "turn";
  }
  const std::string program = R"(
import fcntl, os, struct, sys, time
fd = os.open(sys.argv[1], os.O_RDWR)
command = fcntl.F_SETLK if sys.argv[2] == 'process' else fcntl.F_OFD_SETLK
fcntl.fcntl(fd, command, struct.pack('hhqqi', fcntl.F_WRLCK, os.SEEK_SET, 0, 0, 0))
print('held', flush=True)
time.sleep(60)
)";
  struct flock range {};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  range.l_len = 16;
  struct Case {
    const char* what;
    std::vector<std::string> argv;
    bool takerEnds;  // the taker is ended once its program runs: the program holds on
    bool ranged;     // the wait is for the range, not a flock
  };
  const Case cases[] = {
      {"a program's flock", {"/usr/bin/flock", "--no-fork", path, "/bin/sleep", "60"}, false, false},
      {"a flock its taker ended after starting the program that holds it",
       {"/usr/bin/flock", path, "/bin/sleep", "60"}, true, false},
      {"a lock of a program's process", {"/usr/bin/python3", "-c", program, path, "process"}, false, true},
      {"a lock of a program's open description", {"/usr/bin/python3", "-c", program, path, "description"}, false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const pid_t taker = Start(c.argv);
    pid_t holder = taker;
    auto locked = [&] {
      struct stat st;
      struct flock wanted = range;
      return c.ranged ? qz::RangeHolder(fd, wanted) != 0 : ::stat(path.c_str(), &st) == 0 && qz::LockHolder(st) != 0;
    };
    ASSERT_TRUE(Eventually(locked));
    if (c.takerEnds) {
      ASSERT_TRUE(Eventually([&] {
        std::ifstream children("/proc/" + std::to_string(taker) + "/task/" + std::to_string(taker) + "/children");
        return bool(children >> holder) && holder != taker;
      }));
      End(taker);
    }
    // Named once it runs its program (flock(1) takes the lock before it starts it).
    ASSERT_TRUE(Eventually([&] {
      const std::string now = Field("/proc/" + std::to_string(holder) + "/status", "Name:\t");
      return now != "" && now != "flock";
    }));
    const std::string name = Field("/proc/" + std::to_string(holder) + "/status", "Name:\t");
    // The wait's words on this process's standard error, kept in a file meanwhile.
    const int err = ::dup(STDERR_FILENO);
    const int file = ::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    ::dup2(file, STDERR_FILENO);
    ::close(file);
    bool taken = false;
    std::thread waiter([&] {
      taken = qz::WaitForLock(fd, "the turn", [] { return std::string("at work"); }, c.ranged ? &range : nullptr);
    });
    const std::string line = "waiting for process " + std::to_string(holder) + " (" + name + ", at work), which holds the turn";
    auto text = [&said] {
      std::ifstream in(said);
      return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    const bool named = Eventually([&] { return text().find("waiting for") != std::string::npos; });
    ::kill(holder, SIGKILL);
    if (holder == taker) ::waitpid(taker, nullptr, 0);
    waiter.join();
    ::dup2(err, STDERR_FILENO);
    ::close(err);
    EXPECT_TRUE(named);
    EXPECT_TRUE(taken);
    const std::string words = text();
    EXPECT_NE(words.find(line), std::string::npos) << words;
    EXPECT_EQ(words.find("waiting for", words.find("waiting for") + 1), std::string::npos) << "said once: " << words;
    ::close(fd);
  }
}
