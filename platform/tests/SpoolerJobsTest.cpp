// Print jobs: what WritePrinter receives arrives at the port's file or the
// document's output file byte for byte; failures are reported.
#include <dirent.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <qz/processes.h>
#include <qz/ownname.h>

#include "SpoolerSupport.h"

using qz::test::ReadHostFile;
using qz::test::SpoolerTest;
using qz::test::W;

namespace {

std::string AllBytes(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char((i * 7 + (i >> 8)) & 0xFF);
  return s;
}

DWORD StartDoc(HANDLE h, const char16_t* output = nullptr) {
  DOC_INFO_1W doc{W(u"Test document"), const_cast<LPWSTR>(output), W(u"RAW")};
  return StartDocPrinterW(h, 1, reinterpret_cast<LPBYTE>(&doc));
}

BOOL Write(HANDLE h, const std::string& bytes, DWORD* written) {
  return WritePrinter(h, const_cast<char*>(bytes.data()), DWORD(bytes.size()), written);
}

// Ends this process (SIGSYS) at its next system call `nr`, before the call is made: a
// process killed at a known step.
void KillAtSystemCall(long nr) {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __u32(nr), 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{sizeof filter / sizeof filter[0], filter};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) _exit(8);
}

// A forked process that is ended, and waited for, however the test leaves its scope.
struct Child {
  pid_t pid = -1;
  ~Child() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  int Wait() {
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
    return status;
  }
};

// Sets the file's times an hour back (or ahead).
void Age(const std::string& path, int seconds = -3600) {
  const timespec when[2] = {{time(nullptr) + seconds, 0}, {time(nullptr) + seconds, 0}};
  utimensat(AT_FDCWD, path.c_str(), when, 0);
}

int FilesIn(const std::string& folder) {
  int n = 0;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

}  // namespace

class Jobs : public SpoolerTest {
 protected:
  std::string PortFile() const { return root_.path() + "/spooler/ports/TEST1.prn"; }
  // One job of `bytes`, printed whole.
  void PrintWhole(const std::string& bytes) {
    HANDLE h = Open();
    DWORD written = 0;
    ASSERT_NE(StartDoc(h), 0u);
    ASSERT_TRUE(Write(h, bytes, &written));
    ASSERT_TRUE(EndDocPrinter(h));
    ClosePrinter(h);
  }
};

TEST_F(Jobs, WrittenBytesArriveAtThePortByteForByte) {
  EXPECT_EQ(qz::PortOutputPath(u"TEST1:"), PortFile());
  HANDLE h = Open();
  const std::string job = AllBytes(200000);
  DWORD id = StartDoc(h);
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(StartPagePrinter(h));
  size_t pos = 0;
  for (size_t chunk : {size_t(0), size_t(1), size_t(4095), size_t(65536), size_t(3)}) {
    DWORD written = 99;
    ASSERT_TRUE(WritePrinter(h, const_cast<char*>(job.data() + pos), DWORD(chunk), &written));
    EXPECT_EQ(written, chunk);
    pos += chunk;
  }
  ASSERT_TRUE(EndPagePrinter(h));
  DWORD written = 0;
  ASSERT_TRUE(WritePrinter(h, const_cast<char*>(job.data() + pos), DWORD(job.size() - pos), &written));
  // Nothing reaches the port before the document ends.
  EXPECT_FALSE(std::ifstream(PortFile()).good());
  ASSERT_TRUE(EndDocPrinter(h));
  EXPECT_EQ(ReadHostFile(PortFile()), job);

  // A second job is appended to the port's file; ending a printer with a document
  // open ends the document.
  DWORD second = StartDoc(h);
  ASSERT_NE(second, 0u);
  EXPECT_NE(second, id);
  ASSERT_TRUE(Write(h, "\x04tail", &written));
  ASSERT_TRUE(ClosePrinter(h));
  EXPECT_EQ(ReadHostFile(PortFile()), job + "\x04tail");
  EXPECT_EQ(FilesIn(root_.path() + "/spooler/jobs"), 0);  // no spool file is left behind
}

TEST_F(Jobs, AnOutputFileTakesTheJobInsteadOfThePort) {
  ASSERT_TRUE(CreateDirectoryW(u"C:\\Jobs", nullptr));
  HANDLE h = Open();
  DWORD written = 0;
  for (const std::string& bytes : {std::string("first job, the longer one"), std::string("second")}) {
    ASSERT_NE(StartDoc(h, u"C:\\Jobs\\out.prn"), 0u);
    ASSERT_TRUE(Write(h, bytes, &written));
    ASSERT_TRUE(EndDocPrinter(h));
    EXPECT_EQ(ReadHostFile(root_.path() + "/c/Jobs/out.prn"), bytes);  // each job replaces the file
  }
  EXPECT_FALSE(std::ifstream(PortFile()).good());

  // A port that names a file; bare "FILE:" needs the document's output file.
  ASSERT_TRUE(qz::RegisterPrinter(Setup(u"To File", u"FILE:C:\\Jobs\\port.prn")));
  ASSERT_TRUE(qz::RegisterPrinter(Setup(u"Ask", u"FILE:")));
  HANDLE toFile = Open(u"To File");
  ASSERT_NE(StartDoc(toFile), 0u);
  ASSERT_TRUE(Write(toFile, "PORT", &written));
  ASSERT_TRUE(EndDocPrinter(toFile));
  EXPECT_EQ(ReadHostFile(root_.path() + "/c/Jobs/port.prn"), "PORT");
  HANDLE ask = Open(u"Ask");
  SetLastError(0);
  EXPECT_EQ(StartDoc(ask), 0u);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  ASSERT_NE(StartDoc(ask, u"C:\\Jobs\\asked.prn"), 0u);
  ASSERT_TRUE(EndDocPrinter(ask));
  EXPECT_EQ(ReadHostFile(root_.path() + "/c/Jobs/asked.prn"), "");

  // An output file that cannot be made fails the end of the document.
  ASSERT_NE(StartDoc(h, u"C:\\No Such Folder\\out.prn"), 0u);
  ASSERT_TRUE(Write(h, "lost", &written));
  SetLastError(0);
  EXPECT_FALSE(EndDocPrinter(h));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
  SetLastError(0);
  EXPECT_FALSE(EndDocPrinter(h));  // the job is over
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SPL_NO_STARTDOC));
  ClosePrinter(toFile);
  ClosePrinter(ask);
  ClosePrinter(h);
}

TEST_F(Jobs, AnAbortedJobPrintsNothing) {
  HANDLE h = Open();
  ASSERT_NE(StartDoc(h), 0u);
  DWORD written = 0;
  ASSERT_TRUE(Write(h, "never printed", &written));
  ASSERT_TRUE(AbortPrinter(h));
  EXPECT_FALSE(std::ifstream(PortFile()).good());
  EXPECT_EQ(FilesIn(root_.path() + "/spooler/jobs"), 0);
  ClosePrinter(h);
}

TEST_F(Jobs, CallsOutOfOrderAreRefused) {
  HANDLE h = Open();
  DWORD written = 5;
  SetLastError(0);
  EXPECT_FALSE(Write(h, "x", &written));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SPL_NO_STARTDOC));
  EXPECT_EQ(written, 0u);
  for (auto call : {StartPagePrinter, EndPagePrinter, EndDocPrinter, AbortPrinter}) {
    SetLastError(0);
    EXPECT_FALSE(call(h));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SPL_NO_STARTDOC));
  }
  DOC_INFO_1W doc{W(u"d"), nullptr, nullptr};
  EXPECT_EQ(StartDocPrinterW(h, 2, reinterpret_cast<LPBYTE>(&doc)), 0u);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_LEVEL));
  ASSERT_NE(StartDoc(h), 0u);
  EXPECT_EQ(StartDoc(h), 0u);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PRINTER_STATE));
  EXPECT_FALSE(WritePrinter(h, const_cast<char*>("x"), 1, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  ASSERT_TRUE(AbortPrinter(h));
  for (auto call : {StartPagePrinter, EndPagePrinter, EndDocPrinter, AbortPrinter}) {
    SetLastError(0);
    EXPECT_FALSE(call(UlongToHandle(0x7FFFFF00)));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  }
  EXPECT_EQ(StartDoc(UlongToHandle(0x7FFFFF00)), 0u);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  ClosePrinter(h);
}

TEST_F(Jobs, FailingAndShortWritesAreReported) {
  HANDLE h = Open();
  ASSERT_NE(StartDoc(h), 0u);
  DWORD written = 99;
  qz::FailNextPrinterWrites(2, ERROR_DISK_FULL);
  for (int i = 0; i < 2; ++i) {
    SetLastError(0);
    EXPECT_FALSE(Write(h, "failed", &written));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_DISK_FULL));
    EXPECT_EQ(written, 0u);
  }
  ASSERT_TRUE(Write(h, "ok;", &written));
  EXPECT_EQ(written, 3u);
  qz::ShortenNextPrinterWrites(1, 4);
  ASSERT_TRUE(Write(h, "shortened", &written));
  EXPECT_EQ(written, 4u);  // a short write succeeds and says how much went
  ASSERT_TRUE(Write(h, "|rest", &written));
  EXPECT_EQ(written, 5u);
  ASSERT_TRUE(EndDocPrinter(h));
  EXPECT_EQ(ReadHostFile(PortFile()), "ok;shor|rest");  // only what was reported written

  // A new machine starts without faults.
  qz::FailNextPrinterWrites(5);
  {
    qz::test::TempRoot fresh;
    ASSERT_TRUE(qz::RegisterPrinter(Setup(kPrinter, u"TEST1:")));
    HANDLE other = Open();
    ASSERT_NE(StartDoc(other), 0u);
    EXPECT_TRUE(Write(other, "fine", &written));
    ASSERT_TRUE(AbortPrinter(other));
    ClosePrinter(other);
  }
  ClosePrinter(h);
}

TEST_F(Jobs, JobsCountOnThePrinterWhileTheyRun) {
  HANDLE a = Open(), b = Open();
  auto jobs = [&] {
    DWORD needed = 0;
    GetPrinterW(a, 2, nullptr, 0, &needed);
    std::vector<BYTE> buf(needed);
    EXPECT_TRUE(GetPrinterW(a, 2, buf.data(), needed, &needed));
    return reinterpret_cast<PRINTER_INFO_2W*>(buf.data())->cJobs;
  };
  ASSERT_NE(StartDoc(a), 0u);
  ASSERT_NE(StartDoc(b), 0u);
  EXPECT_EQ(jobs(), 2u);
  ASSERT_TRUE(EndDocPrinter(a));
  ASSERT_TRUE(AbortPrinter(b));
  EXPECT_EQ(jobs(), 0u);
  ClosePrinter(a);
  ClosePrinter(b);
}

TEST(PortOutput, PortNamesStayInsideThePortsFolder) {
  qz::test::TempRoot root;
  const std::string ports = root.path() + "/spooler/ports/";
  struct Case {
    const char16_t* port;
    std::string path;
  } cases[] = {
      {u"LPT1:", ports + "LPT1.prn"},
      {u"IP_10.0.0.5", ports + "IP_10.0.0.5.prn"},
      {u"../../etc/passwd", ports + ".._.._etc_passwd.prn"},
      {u"a\\b:c", ports + "a_b_c.prn"},
      {u":", ports + "_.prn"},
      {u"FILE:C:\\out\\job.prn", root.path() + "/c/out/job.prn"},
      {u"file:", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(qz::PortOutputPath(c.port), c.path) << qz::Narrow(c.port);
}

// Jobs of several processes on one machine: every job gets an id of its own, and a
// job that cannot be delivered whole leaves the port as it was.
TEST_F(Jobs, ProcessesPrintingTogetherGetDistinctIdsAndWholeJobs) {
  constexpr int kProcesses = 4, kJobsEach = 5;
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(pipeFds[0]);
      HANDLE h = Open();
      for (int j = 0; j < kJobsEach; ++j) {
        DWORD written = 0, id = StartDoc(h);
        const std::string job = "<job " + std::to_string(id) + ">" + AllBytes(50000) + "</job>";
        if (id == 0 || !Write(h, job, &written) || !EndDocPrinter(h)) _exit(1);
        if (write(pipeFds[1], &id, sizeof id) != ssize_t(sizeof id)) _exit(1);
      }
      ClosePrinter(h);
      _exit(0);
    }
    children.push_back(pid);
  }
  close(pipeFds[1]);
  std::set<DWORD> ids;
  DWORD id = 0;
  while (read(pipeFds[0], &id, sizeof id) == ssize_t(sizeof id)) EXPECT_TRUE(ids.insert(id).second) << id;
  close(pipeFds[0]);
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(ids.size(), size_t(kProcesses * kJobsEach));
  // The port holds every job whole, one after the other.
  const std::string port = ReadHostFile(PortFile());
  const std::string body = AllBytes(50000) + "</job>";
  size_t at = 0;
  std::set<DWORD> found;
  while (at < port.size()) {
    ASSERT_EQ(port.compare(at, 5, "<job "), 0) << "at " << at;
    const size_t close = port.find('>', at);
    ASSERT_NE(close, std::string::npos);
    found.insert(DWORD(std::stoul(port.substr(at + 5, close - at - 5))));
    ASSERT_EQ(port.compare(close + 1, body.size(), body), 0) << "job at " << at << " is not whole";
    at = close + 1 + body.size();
  }
  EXPECT_EQ(found, ids);
}

TEST_F(Jobs, AJobThatCannotBeDeliveredWholeLeavesThePortAsItWas) {
  const std::string earlier = "earlier job\n" + AllBytes(3000);
  ASSERT_NO_FATAL_FAILURE(PrintWhole(earlier));
  // A file-size limit stands in for a full disk: the spool file fits, the port's
  // file cannot grow by the whole job.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    HANDLE h = Open();
    DWORD written = 0;
    if (StartDoc(h) == 0) _exit(9);
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{5000, 5000};
    setrlimit(RLIMIT_FSIZE, &limit);
    if (!Write(h, AllBytes(4000), &written)) _exit(10);
    SetLastError(0);
    if (EndDocPrinter(h)) _exit(11);
    _exit(GetLastError() == ERROR_DISK_FULL ? 0 : 12);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadHostFile(PortFile()), earlier);
}

TEST_F(Jobs, SpoolFilesAreTheUsersAndThoseOfCrashedJobsGo) {
  const std::string jobs = root_.path() + "/spooler/jobs";
  std::filesystem::create_directories(jobs);
  const std::string abandoned = jobs + "/900001.spl", held = jobs + "/900002.spl";
  for (const std::string& f : {abandoned, held}) {
    std::ofstream(f) << "left by a job";
    timeval old[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
    ASSERT_EQ(utimes(f.c_str(), old), 0);
  }
  const int holder = open(held.c_str(), O_RDONLY);  // a job still at work holds its file
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  HANDLE h = Open();
  const DWORD id = StartDoc(h);
  ASSERT_NE(id, 0u);
  struct stat st;
  ASSERT_EQ(stat((jobs + "/" + std::to_string(id) + ".spl").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(access(abandoned.c_str(), F_OK), 0);
  EXPECT_EQ(access(held.c_str(), F_OK), 0);
  ASSERT_TRUE(AbortPrinter(h));
  ClosePrinter(h);
  close(holder);
}

// A job sent to a path in a shared folder goes where the path leads only as opening
// the path would lead it: a link that another user placed there (in a folder others
// may change, sticky or not, or in a folder of another user's, the link owned neither
// by the user nor by the system) is not followed, whether or not the kernel guards
// such links, and the file it leads to keeps its bytes; nor does a pipe placed there
// get the job. Links the rule allows are followed, and the job replaces the file they
// lead to.
TEST_F(Jobs, AnOutputPathLeadsWhereOpeningItWouldAndNoFurther) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: the links are made another user's with lchown";
  constexpr uid_t kOther = 65534;
  enum Kind { kLink, kPipe };
  const struct Case {
    const char* what;
    mode_t folderMode;
    uid_t folderOwner, entryOwner;
    Kind kind;
    bool delivered;
  } cases[] = {
      {"another user's link in a shared sticky folder", 01777, 0, kOther, kLink, false},
      {"another user's pipe in a shared sticky folder", 01777, 0, kOther, kPipe, false},
      {"the user's own link in a shared sticky folder", 01777, 0, 0, kLink, true},
      {"a link of the folder's owner, another user, in a sticky folder", 01777, kOther, kOther, kLink, false},
      {"another user's link in that user's folder nobody else may change", 0755, kOther, kOther, kLink, false},
      {"another user's link in a folder everyone may change, not sticky", 0777, 0, kOther, kLink, false},
  };
  const std::string thesis = root_.path() + "/thesis.txt", before = "the user's thesis, months of work\n";
  int n = 0;
  for (const Case& c : cases) {
    const std::string folder = root_.path() + "/shared" + std::to_string(++n), output = folder + "/report.prn";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    std::ofstream(thesis, std::ios::trunc) << before;
    int pipeReader = -1;
    if (c.kind == kLink) {
      ASSERT_EQ(symlink(thesis.c_str(), output.c_str()), 0);
    } else {
      ASSERT_EQ(mkfifo(output.c_str(), 0666), 0);
      pipeReader = open(output.c_str(), O_RDONLY | O_NONBLOCK);  // the other user, waiting for the job
      ASSERT_GE(pipeReader, 0);
    }
    ASSERT_EQ(lchown(output.c_str(), c.entryOwner, c.entryOwner), 0);
    ASSERT_EQ(chown(folder.c_str(), c.folderOwner, c.folderOwner), 0);
    ASSERT_EQ(chmod(folder.c_str(), c.folderMode), 0);

    HANDLE h = Open();
    DWORD written = 0;
    ASSERT_NE(StartDoc(h, qz::Widen(output).c_str()), 0u) << c.what;
    ASSERT_TRUE(Write(h, "the job", &written));
    SetLastError(0);
    EXPECT_EQ(EndDocPrinter(h) != FALSE, c.delivered) << c.what;
    ClosePrinter(h);
    if (c.delivered) {
      EXPECT_EQ(ReadHostFile(thesis), "the job") << c.what;
      struct stat st;
      ASSERT_EQ(lstat(output.c_str(), &st), 0);
      EXPECT_TRUE(S_ISLNK(st.st_mode)) << c.what << ": the link stays";
      ASSERT_EQ(stat(thesis.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u) << c.what << ": the job is the user's alone";
    } else {
      EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED)) << c.what;
      EXPECT_EQ(ReadHostFile(thesis), before) << c.what;
      struct stat st;
      ASSERT_EQ(lstat(output.c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, c.entryOwner) << c.what << ": the other user's entry is left as it was";
    }
    if (pipeReader >= 0) {
      char got[16];
      EXPECT_LE(read(pipeReader, got, sizeof got), 0) << c.what << ": nothing reaches the other user's pipe";
      close(pipeReader);
    }
  }
}

// A pipe that appears where the job goes after the job started (nobody reading it)
// gets nothing and keeps nothing waiting, for the document's output file as for the
// port's file that gathers jobs; the cause is kept in words.
TEST_F(Jobs, APipeAtTheOutputGetsNothingAndNothingWaits) {
  ASSERT_TRUE(CreateDirectoryW(u"C:\\Jobs", nullptr));
  const struct Case {
    const char16_t* output;  // nullptr: the port
    std::string host;
  } cases[] = {{u"C:\\Jobs\\out.prn", root_.path() + "/c/Jobs/out.prn"}, {nullptr, PortFile()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    HANDLE h = Open();
    DWORD written = 0;
    ASSERT_NE(StartDoc(h, c.output), 0u);
    ASSERT_TRUE(Write(h, "the job", &written));
    std::filesystem::create_directories(c.host.substr(0, c.host.rfind('/')));
    ::unlink(c.host.c_str());
    ASSERT_EQ(mkfifo(c.host.c_str(), 0600), 0);
    SetLastError(0);
    EXPECT_FALSE(EndDocPrinter(h));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_NE(qz::LastJobFailureWords().find("a pipe"), std::string::npos) << qz::LastJobFailureWords();
    struct stat st {};
    ASSERT_EQ(lstat(c.host.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    ClosePrinter(h);
  }
}

// Through a link the job replaces only a file the user may open for writing: a user's
// own read-only file, reached through a link the user made, keeps its bytes (the
// folder is the user's, so renaming over the file would have been allowed). Run as
// an ordinary user (nobody), on a root of that user's, as root itself may write any
// file.
TEST_F(Jobs, ThroughALinkOnlyAFileTheUserMayWriteIsReplaced) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: the job runs as another user (nobody)";
  constexpr uid_t kNobody = 65534;
  std::string base = "/tmp/qzroot-nobody-XXXXXX";
  ASSERT_NE(mkdtemp(base.data()), nullptr);
  const std::string root = base + "/root", folder = base + "/documents";
  const std::string kept = folder + "/kept.txt", link = folder + "/report.prn";
  ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  std::ofstream(kept) << "read-only: kept as it is";
  ASSERT_EQ(chmod(kept.c_str(), 0444), 0);
  ASSERT_EQ(symlink(kept.c_str(), link.c_str()), 0);
  for (const std::string& path : {base, root, folder, kept, link}) ASSERT_EQ(lchown(path.c_str(), kNobody, kNobody), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(9);
    qz::SetSystemRoot(root);
    if (!qz::RegisterPrinter(Setup(kPrinter, u"TEST1:"))) _exit(10);
    HANDLE h = Open();
    DWORD written = 0;
    if (StartDoc(h, qz::Widen(link).c_str()) == 0 || !Write(h, "the job", &written)) _exit(11);
    SetLastError(0);
    const bool delivered = EndDocPrinter(h) != FALSE;
    _exit(delivered ? 12 : GetLastError() == ERROR_ACCESS_DENIED ? 0 : 13);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "12: delivered over the read-only file";
  EXPECT_EQ(ReadHostFile(kept), "read-only: kept as it is");
  std::filesystem::remove_all(base);
}

// A process killed while it appends its job to a port leaves part of the job in the
// port's file; the next job that opens the port takes that part out before it
// appends its own: the port holds whole jobs only. The kill comes at a known byte
// (the file-size limit's signal, turned into SIGKILL), from the first byte to the last.
TEST_F(Jobs, AJobKilledWhileItIsAppendedIsTakenOutByTheNextJob) {
  const std::string earlier = "earlier job\n" + AllBytes(300000), killed = AllBytes(200000) + "end of the killed job";
  ASSERT_NO_FATAL_FAILURE(PrintWhole(earlier));
  std::string port = earlier;
  for (const size_t bytesIn : {size_t(1), size_t(65536 + 17), killed.size() - 1}) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      HANDLE h = Open();
      DWORD written = 0;
      if (StartDoc(h) == 0 || !Write(h, killed, &written)) _exit(9);
      // The write that would pass the limit raises SIGXFSZ: the process dies there.
      signal(SIGXFSZ, [](int) { kill(getpid(), SIGKILL); });
      const rlim_t limit = rlim_t(port.size() + bytesIn);
      rlimit fsize{limit, limit};
      setrlimit(RLIMIT_FSIZE, &fsize);
      EndDocPrinter(h);
      _exit(10);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << bytesIn << ": status " << status;
    ASSERT_EQ(ReadHostFile(PortFile()).size(), port.size() + bytesIn) << "killed after " << bytesIn << " bytes";
    // The next job: the killed one's bytes go, its own come whole.
    const std::string next = "<next job after " + std::to_string(bytesIn) + ">";
    ASSERT_NO_FATAL_FAILURE(PrintWhole(next));
    port += next;
    const std::string got = ReadHostFile(PortFile());
    ASSERT_EQ(got.size(), port.size()) << "killed after " << bytesIn << " bytes";
    ASSERT_TRUE(got == port) << "killed after " << bytesIn << " bytes";
  }
  EXPECT_NE(access((root_.path() + "/spooler/ports/.TEST1.prn.append").c_str(), F_OK), 0) << "no record stays";
}

// A job appended to a port under a token is printed at one point: its delivered line,
// written under the port's lock before its append record goes. Whatever point its
// process is ended at, the next job on the port, or its starter settling what it left
// (RemoveJobRecord), leaves the port with the job whole when that line is there and
// with none of it when not. An append record that does not read whole (cut short, a
// size of more digits than any size the spooler writes) names no size and cuts
// nothing.
TEST_F(Jobs, AnAppendedJobIsPrintedByItsDeliveredLineAlone) {
  const std::string token = qz::NewJobToken(), records = root_.path() + "/spooler/records";
  const std::string appendRecord = root_.path() + "/spooler/ports/.TEST1.prn.append";
  ASSERT_NO_FATAL_FAILURE(PrintWhole("earlier job\n" + AllBytes(100000)));
  // What the process left: killed after so many bytes of its append (0: it appended
  // the job whole), then what became of its record, the append record and the port.
  enum class Left {
    AsKilled,
    RecordStill,
    RecordStillNextJobFirst,
    LineMissing,
    TornRecord,
    LongRecord,
    SplitRecord,
    IdPastTheLargest,
    RecordSweptFirst
  };
  const struct {
    const char* name;
    size_t bytesIn;
    Left left;
    bool printed;
    long killAt = 0;  // a system call the process is killed at
  } cases[] = {
      {"killed as its delivered line goes to the disk", 0, Left::AsKilled, true, SYS_fdatasync},
      {"killed as its delivered line goes to the disk, then its record swept by a later job", 0,
       Left::RecordSweptFirst, true, SYS_fdatasync},
      {"an append record with a byte between its token and its id", 0, Left::SplitRecord, true},
      {"an append record naming a job id past the largest", 0, Left::IdPastTheLargest, true},
      {"killed after its first byte", 1, Left::AsKilled, false},
      {"killed one byte short", 199999, Left::AsKilled, false},
      {"recorded as delivered, its append record not yet taken away", 0, Left::RecordStill, true},
      {"recorded as delivered, its append record found by the next job", 0, Left::RecordStillNextJobFirst, true},
      {"whole on the port, killed before its delivered line", 0, Left::LineMissing, false},
      {"an append record cut short", 0, Left::TornRecord, true},
      {"an append record of twenty digits", 0, Left::LongRecord, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string earlier = ReadHostFile(PortFile());
    const std::string job = "<job " + std::to_string(++n) + ">" + AllBytes(200000 - 7);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      HANDLE h = Open();
      DWORD written = 0;
      if (!qz::SetJobToken(token) || StartDoc(h) == 0 || !Write(h, job, &written)) _exit(9);
      if (c.bytesIn != 0) {
        // The write that would pass the limit raises SIGXFSZ: the process dies there.
        signal(SIGXFSZ, [](int) { kill(getpid(), SIGKILL); });
        const rlim_t limit = rlim_t(earlier.size() + c.bytesIn);
        rlimit fsize{limit, limit};
        setrlimit(RLIMIT_FSIZE, &fsize);
      }
      if (c.killAt != 0) KillAtSystemCall(c.killAt);
      _exit(EndDocPrinter(h) ? 0 : 10);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const int killedBy = c.killAt != 0 ? SIGSYS : c.bytesIn != 0 ? SIGKILL : 0;
    ASSERT_EQ(killedBy != 0 ? WIFSIGNALED(status) && WTERMSIG(status) == killedBy
                            : WIFEXITED(status) && WEXITSTATUS(status) == 0,
              true)
        << status;
    std::vector<qz::ProcessJob> jobs;
    ASSERT_EQ(qz::ReadJobRecord(token, &jobs), "");
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_TRUE(jobs[0].appending);
    EXPECT_EQ(jobs[0].delivered, c.bytesIn == 0);
    const std::string id = std::to_string(jobs[0].id);
    // The states a process ended between two steps of a whole append leaves.
    auto putAppendRecord = [&](const std::string& text) {
      { std::ofstream(appendRecord, std::ios::trunc) << text; }
      ASSERT_EQ(chmod(appendRecord.c_str(), 0600), 0);
    };
    if (c.left == Left::RecordStill || c.left == Left::RecordStillNextJobFirst || c.left == Left::LineMissing)
      putAppendRecord(std::to_string(earlier.size()) + " " + token + " " + id + "\n");
    // The first digits of a size, as a write cut short leaves them.
    if (c.left == Left::TornRecord) putAppendRecord(std::to_string(earlier.size()).substr(0, 4));
    if (c.left == Left::LongRecord) putAppendRecord("0000000000000000000" + std::to_string(earlier.size() % 10) + "\n");
    // A record that names no size cuts nothing, whatever became of its job.
    if (c.left == Left::SplitRecord) putAppendRecord(std::to_string(earlier.size()) + " " + token + "x" + id + "\n");
    if (c.left == Left::IdPastTheLargest) putAppendRecord(std::to_string(earlier.size()) + " " + token + " 2147483648\n");
    if (c.left == Left::LineMissing || c.left == Left::SplitRecord) {
      std::string text = ReadHostFile(records + "/" + token);
      text.resize(text.find("delivered "));
      std::ofstream(records + "/" + token, std::ios::trunc) << text;
    }
    if (c.killAt != 0) EXPECT_TRUE(std::filesystem::exists(appendRecord)) << "killed before its append record went";
    if (c.left == Left::RecordSweptFirst) {
      // Its process and its starter are gone (a record of no process's), and a job on
      // another road sweeps the records a minute later, before the next job on the port.
      std::string text = ReadHostFile(records + "/" + token);
      text.erase(0, text.find("started "));
      std::ofstream(records + "/" + token, std::ios::trunc) << text;
      for (const std::string& name : {token, token + "." + id, std::string(".swept")}) Age(records + "/" + name);
      HANDLE other = Open();
      ASSERT_NE(StartDoc(other, qz::Widen(root_.path() + "/elsewhere.prn").c_str()), 0u);
      ASSERT_TRUE(AbortPrinter(other));
      ClosePrinter(other);
      EXPECT_FALSE(std::filesystem::exists(records + "/" + token)) << "a record of no process's is swept";
    }
    std::string expected = c.printed ? earlier + job : earlier;
    if (c.left == Left::RecordStillNextJobFirst || c.left == Left::TornRecord || c.left == Left::LongRecord ||
        c.left == Left::RecordSweptFirst || c.left == Left::SplitRecord || c.left == Left::IdPastTheLargest) {
      ASSERT_NO_FATAL_FAILURE(PrintWhole("<the next job>"));
      expected += "<the next job>";
    }
    qz::RemoveJobRecord(token, 0);
    EXPECT_TRUE(ReadHostFile(PortFile()) == expected) << ReadHostFile(PortFile()).size() << " bytes against "
                                                      << expected.size();
    EXPECT_FALSE(std::filesystem::exists(appendRecord));
    EXPECT_FALSE(std::filesystem::exists(records + "/" + token));
    // The next job follows whole.
    ASSERT_NO_FATAL_FAILURE(PrintWhole("<after " + std::to_string(n) + ">"));
    EXPECT_TRUE(ReadHostFile(PortFile()) == expected + "<after " + std::to_string(n) + ">");
  }
}

// A record is in use while the process that keeps it holds it, whatever its lines
// say: one that names no process yet (its keeper stopped between making it and naming
// itself in it, for longer than a minute) stays through every sweep.
TEST_F(Jobs, ARecordItsKeeperHoldsStaysWhateverItsLinesSay) {
  const std::string records = root_.path() + "/spooler/records", token = qz::NewJobToken();
  ASSERT_TRUE(CreateDirectoryW(u"C:\\Jobs", nullptr));
  ASSERT_TRUE(qz::SetJobToken(token));
  HANDLE kept = Open();
  ASSERT_NE(StartDoc(kept, u"C:\\Jobs\\kept.prn"), 0u);
  const std::string record = records + "/" + token;
  ASSERT_TRUE(std::filesystem::exists(record));
  std::ofstream(record, std::ios::trunc).flush();  // as it is before its first line
  for (const std::string& path : {record, records + "/.swept"}) Age(path);
  HANDLE sweeping = Open();
  ASSERT_NE(StartDoc(sweeping, u"C:\\Jobs\\other.prn"), 0u);
  EXPECT_TRUE(std::filesystem::exists(record)) << "a record its keeper holds was swept";
  ASSERT_TRUE(AbortPrinter(sweeping));
  ASSERT_TRUE(AbortPrinter(kept));
  ClosePrinter(sweeping);
  ClosePrinter(kept);
  ASSERT_TRUE(qz::SetJobToken(""));
}

// A record's line counts only for a job id a job can have (1 to the largest int): a
// line naming another (0, past the largest int, one that is a real job's id plus a
// multiple of 2^32) is no line, and nothing after it counts, so no such line makes
// a job of the record's delivered.
TEST_F(Jobs, ARecordsLineOfAnIdNoJobHasCountsForNothing) {
  const std::string records = root_.path() + "/spooler/records", output = root_.path() + "/out.prn";
  ASSERT_TRUE(std::filesystem::create_directories(records) || std::filesystem::is_directory(records));
  const struct {
    const char* id;
    bool counts;
  } cases[] = {{"7", true}, {"2147483647", true}, {"0", false}, {"2147483648", false}, {"4294967297", false},
               {"18446744073709551617", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const std::string token = qz::NewJobToken();
    std::ofstream(records + "/" + token) << "started " << c.id << "\ndelivered " << c.id << " " << output.size()
                                         << " " << output << "\n";
    std::vector<qz::ProcessJob> jobs;
    ASSERT_EQ(qz::ReadJobRecord(token, &jobs), "");
    ASSERT_EQ(jobs.size(), c.counts ? 1u : 0u);
    if (c.counts) EXPECT_EQ(std::to_string(jobs[0].id), c.id);
    if (c.counts) EXPECT_TRUE(jobs[0].delivered);
    qz::RemoveJobRecord(token, 0);
  }
}

// Job ids are positive ints (StartDoc answers with them): past the largest they start
// at 1 again, whatever counter the machine holds.
TEST_F(Jobs, JobIdsStartAgainPastTheLargestInt) {
  struct Case {
    DWORD counter, first, second;
  } cases[] = {{0x7FFFFFFE, 0x7FFFFFFE, 0x7FFFFFFF},
               {0x7FFFFFFF, 0x7FFFFFFF, 1},
               {0x80000000, 1, 2},
               {0xFFFFFFFF, 1, 2},
               {0, 1, 2}};
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Print\\Jobs", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  HANDLE h = Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.counter);
    ASSERT_EQ(RegSetValueExW(key, u"NextJobId", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&c.counter), 4),
              ERROR_SUCCESS);
    for (DWORD want : {c.first, c.second}) {
      EXPECT_EQ(StartDoc(h), want);
      DWORD written = 0;
      ASSERT_TRUE(Write(h, "job", &written));
      ASSERT_TRUE(EndDocPrinter(h));
    }
  }
  RegCloseKey(key);
  ClosePrinter(h);
}

// What processes killed at work left is swept by the next job, whatever that job makes
// itself: files named after a process that is gone, and temporary files the system made
// that nobody holds and that have not changed for a minute. What a live process holds
// or names stays, and so does every file the system did not make, whatever its name.
TEST_F(Jobs, AJobSweepsWhatKilledProcessesLeft) {
  const pid_t gone = fork();
  ASSERT_GE(gone, 0);
  if (gone == 0) _exit(0);
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
  const std::string dead = std::to_string(gone), alive = std::to_string(getpid());
  for (const char* folder : {"/c/TEMP", "/c/WINDOWS/Fonts", "/registry"})
    std::filesystem::create_directories(root_.path() + folder);
  WCHAR made[MAX_PATH];
  ASSERT_NE(GetTempFileNameW(u"C:\\TEMP", u"QZP", 0, made), 0u);  // this process holds it
  const std::string madeHere = qz::HostPath(made).substr(root_.path().size());
  // Temporary files made as a killed process's were: let go of by their maker.
  auto madeAndLetGo = [this](const char16_t* prefix) {
    WCHAR name[MAX_PATH] = {};
    EXPECT_NE(GetTempFileNameW(u"C:\\TEMP", prefix, 0, name), 0u);
    qz::ReleaseTempFileHold(name);
    return qz::HostPath(name).substr(root_.path().size());
  };
  const std::string left = madeAndLetGo(u"ZQW"), leftFonts = madeAndLetGo(u"QZP"),
                    leftSettings = madeAndLetGo(u"EDS"), justLeft = madeAndLetGo(u"ZQW"),
                    played = madeAndLetGo(u"QZP");
  struct Case {
    std::string path;  // under the root
    bool old;          // unchanged for an hour
    bool kept;
  } cases[] = {
      {"/c/TEMP/" + qz::MakeOwnName("ZQW1A.TMP", "part", 0, gone), false, false},
      {"/c/TEMP/" + qz::MakeOwnName("out.prn", "part", 3, gone), false, false},
      {"/c/TEMP/" + qz::MakeOwnName("ZQW1B.TMP", "part", 0), true, true},
      {"/registry/" + qz::MakeOwnName("registry.db", "new", 0, gone), false, false},
      {"/registry/" + qz::MakeOwnName("registry.db", "new", 0, gone) + "-wal", false, false},
      {"/registry/" + qz::MakeOwnName("registry.db", "new", 0), true, true},
      {"/c/WINDOWS/Fonts/" + qz::MakeOwnName("arial.ttf", "new", 0, gone), false, false},
      // A user's files that merely look like the system's names, however old.
      {"/c/TEMP/plan.new-" + dead + "-06.txt", true, true},
      {"/c/TEMP/budget.new-" + dead + "-v2.prn", true, true},
      {"/c/TEMP/.out.prn." + dead + "-3.part", true, true},
      {"/registry/registry.db.new-" + dead, true, true},
      {"/c/WINDOWS/Fonts/arial.ttf", true, true},
      {"/c/TEMP/QZP12.TMP", true, true},
      {"/c/TEMP/ZQW34.TMP", true, true},
      {"/c/TEMP/EDS56.TMP", true, true},
      {left, true, false},
      {leftFonts, true, false},
      {leftSettings, true, false},
      {justLeft, false, true},  // just written: perhaps on its way to a player
      {played, true, true},     // held by a player (below)
      {madeHere, true, true},
      {"/c/TEMP/notes.txt", true, true},
  };
  for (const Case& c : cases) {
    std::ofstream(root_.path() + c.path) << "left at work";
    if (c.old) {
      timeval old[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
      ASSERT_EQ(utimes((root_.path() + c.path).c_str(), old), 0);
    }
  }
  const int holder = open((root_.path() + played).c_str(), O_RDONLY);
  ASSERT_EQ(flock(holder, LOCK_SH), 0);
  HANDLE h = Open();
  ASSERT_NE(StartDoc(h), 0u);
  for (const Case& c : cases) EXPECT_EQ(access((root_.path() + c.path).c_str(), F_OK) == 0, c.kept) << c.path;
  ASSERT_TRUE(AbortPrinter(h));
  ClosePrinter(h);
  close(holder);
  EXPECT_TRUE(DeleteFileW(made));
}

// A job's record is kept under the token its process was handed, and under nothing
// else: a record under another token or under the process's number counts for
// nothing; the output is named by its bytes, so a line break in a name makes no line
// of its own; the job's bytes are kept beside the record as they were delivered,
// whatever file is put at their name since; and removing the record takes them too.
TEST_F(Jobs, AJobIsRecordedUnderItsOwnTokenAlone) {
  const std::string token = qz::NewJobToken(), other = qz::NewJobToken();
  ASSERT_TRUE(qz::IsJobToken(token));
  ASSERT_NE(token, other);
  const std::string records = root_.path() + "/spooler/records";
  std::vector<qz::ProcessJob> jobs;
  EXPECT_EQ(qz::ReadJobRecord(token, &jobs), "");
  EXPECT_TRUE(jobs.empty());
  std::filesystem::create_directories(records);
  const std::string forged = "started 7\ndelivered 7 10 /etc/hosts\n";
  for (const std::string& name : {other, std::to_string(::getpid())}) std::ofstream(records + "/" + name) << forged;

  ASSERT_TRUE(qz::SetJobToken(token));
  const std::string output = root_.path() + "/a\ndelivered 1 5 hosts\nb.prn";
  HANDLE h = Open();
  DWORD written = 0;
  const DWORD id = StartDoc(h, qz::Widen(output).c_str());
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(Write(h, "the job's bytes", &written));
  ASSERT_TRUE(EndDocPrinter(h)) << qz::LastJobFailureWords();
  ClosePrinter(h);
  ASSERT_TRUE(qz::SetJobToken(""));
  // Another writer puts its file at the job's name.
  { std::ofstream(output + ".other") << "another writer's"; }
  std::filesystem::rename(output + ".other", output);

  EXPECT_EQ(qz::ReadJobRecord(token, &jobs), "");
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].id, id);
  EXPECT_TRUE(jobs[0].delivered);
  EXPECT_EQ(jobs[0].output, output);
  std::string problem;
  const int bytes = qz::OpenJobBytes(token, id, &problem);
  ASSERT_GE(bytes, 0) << problem;
  char kept[64] = {};
  EXPECT_EQ(::read(bytes, kept, sizeof kept), 15);
  EXPECT_STREQ(kept, "the job's bytes");
  ::close(bytes);
  qz::RemoveJobRecord(token, 0);
  EXPECT_FALSE(std::filesystem::exists(records + "/" + token));
  EXPECT_FALSE(std::filesystem::exists(records + "/" + token + "." + std::to_string(id)));
  EXPECT_EQ(qz::ReadJobRecord(token, &jobs), "");
  EXPECT_TRUE(jobs.empty());
  EXPECT_EQ(qz::OpenJobBytes(token, id, &problem), -1);
  // What others left is theirs: untouched.
  EXPECT_EQ(ReadHostFile(records + "/" + other), forged);
}


// The records folder is the system's own, whatever form its names have: a job on any
// road (here one with no token) takes away what nobody uses any more (records an
// earlier version named by a process number, records nobody holds, bytes kept for a
// record that is gone) once unchanged for a minute, and nothing in use: a record its
// process holds keeps it and the bytes kept with it however long the process works,
// and that process's job is recorded as delivered.
TEST_F(Jobs, TheRecordsSweepTakesWhatNobodyUsesWhateverItsName) {
  const std::string live = qz::NewJobToken(), ended = qz::NewJobToken(), records = root_.path() + "/spooler/records";
  int ready[2], go[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  Child child;
  child.pid = fork();
  ASSERT_GE(child.pid, 0);
  if (child.pid == 0) {
    HANDLE h = Open();
    DWORD written = 0;
    char byte = 0;
    if (!qz::SetJobToken(live) || StartDoc(h) == 0 || !Write(h, "a long job", &written) ||
        ::write(ready[1], "r", 1) != 1 || ::read(go[0], &byte, 1) != 1)
      _exit(9);
    _exit(EndDocPrinter(h) ? 0 : 10);
  }
  // The child's ends only: a child that ends early ends the read.
  ::close(ready[1]);
  ::close(go[0]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  const struct {
    std::string name;
    int age;  // seconds from now its times are set to (0: as written)
    bool kept;
  } cases[] = {
      {live, -3600, true},             // held by a process still at work
      {live + ".99", -3600, true},     // goes with it
      {std::to_string(child.pid + 100000), -3600, false},  // an earlier version's record
      {ended, -3600, false},
      {ended + ".7", -3600, false},
      {qz::NewJobToken() + ".3", -3600, false},  // its record gone
      {"notes", -3600, false},
      {"notes.old", -3600, false},
      {qz::NewJobToken(), 3600, false},  // stamped an hour ahead: a clock set back since
      {qz::NewJobToken(), 0, true},      // just written
  };
  for (const auto& c : cases) {
    if (c.name != live) std::ofstream(records + "/" + c.name) << "left";
    if (c.age != 0) Age(records + "/" + c.name, c.age);
  }
  Age(records + "/.swept");
  HANDLE h = Open();
  ASSERT_NE(StartDoc(h), 0u);
  ASSERT_TRUE(AbortPrinter(h));
  ClosePrinter(h);
  for (const auto& c : cases) EXPECT_EQ(std::filesystem::exists(records + "/" + c.name), c.kept) << c.name;
  ASSERT_EQ(::write(go[1], "g", 1), 1);
  const int status = child.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::vector<qz::ProcessJob> jobs;
  ASSERT_EQ(qz::ReadJobRecord(live, &jobs), "");
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_TRUE(jobs[0].delivered);
  qz::RemoveJobRecord(live, 0);
  for (int fd : {ready[0], go[1]}) ::close(fd);
}

// A record is in use while the process that started its job lives, running or
// stopped, after the job's own process has ended: the starter reads it then, however
// much later (a minute and more, stopped with Ctrl-Z, while other jobs sweep). Once
// both processes are gone it goes with the bytes kept beside it.
TEST_F(Jobs, ARecordStaysWhileItsStarterLives) {
  const std::string records = root_.path() + "/spooler/records";
  ASSERT_TRUE(CreateDirectoryW(u"C:\\Jobs", nullptr));
  for (const bool starterLives : {true, false}) {
    SCOPED_TRACE(starterLives ? "its starter lives" : "its starter is gone");
    const std::string token = qz::NewJobToken();
    // The job's process: this process's child, or the child of a child that ends.
    Child starter;
    starter.pid = fork();
    ASSERT_GE(starter.pid, 0);
    if (starter.pid == 0) {
      const pid_t player = starterLives ? 0 : fork();
      if (player == 0) {
        HANDLE h = Open();
        DWORD written = 0;
        _exit(qz::SetJobToken(token) && StartDoc(h, u"C:\\Jobs\\out.prn") != 0 && Write(h, "the job", &written) &&
                      EndDocPrinter(h)
                  ? 0
                  : 9);
      }
      int status = 0;
      _exit(player > 0 && waitpid(player, &status, 0) == player && WIFEXITED(status) ? WEXITSTATUS(status) : 7);
    }
    const int status = starter.Wait();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::vector<qz::ProcessJob> jobs;
    ASSERT_EQ(qz::ReadJobRecord(token, &jobs), "");
    ASSERT_EQ(jobs.size(), 1u);
    const std::string kept = records + "/" + token + "." + std::to_string(jobs[0].id);
    for (const std::string& path : {records + "/" + token, kept, records + "/.swept"}) Age(path);
    HANDLE h = Open();
    ASSERT_NE(StartDoc(h), 0u);
    ASSERT_TRUE(AbortPrinter(h));
    ClosePrinter(h);
    EXPECT_EQ(qz::ReadJobRecord(token, &jobs), "");
    EXPECT_EQ(jobs.size() == 1 && jobs[0].delivered, starterLives);
    EXPECT_EQ(std::filesystem::exists(kept), starterLives);
    qz::RemoveJobRecord(token, 0);
  }
}

// A job's spool file is the job's while its process lives: a job waiting for the lock
// of a port another job holds (stopped there, say) keeps it through every sweep of the
// jobs after it, and says what it waits for: the process that holds the port.
TEST_F(Jobs, AJobWaitingForItsPortKeepsItsSpoolFileAndSaysWhatItWaitsFor) {
  ASSERT_NO_FATAL_FAILURE(PrintWhole("earlier\n"));
  const int port = open(PortFile().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(port, 0);
  ASSERT_EQ(flock(port, LOCK_EX), 0);
  int said[2];
  ASSERT_EQ(pipe(said), 0);
  Child child;
  child.pid = fork();
  ASSERT_GE(child.pid, 0);
  if (child.pid == 0) {
    ::close(port);  // the lock is this process's: its copy of the descriptor goes
    dup2(said[1], STDERR_FILENO);
    HANDLE h = Open();
    DWORD written = 0;
    // A player's job, whose bytes are kept beside its record once in.
    _exit(qz::SetJobToken(qz::NewJobToken()) && StartDoc(h) != 0 && Write(h, "the waiting job", &written) &&
                  EndDocPrinter(h)
              ? 0
              : 9);
  }
  ::close(said[1]);
  std::string words;
  for (pollfd p{said[0], POLLIN, 0}; words.find('\n') == std::string::npos && poll(&p, 1, 20000) == 1;) {
    char text[256];
    const ssize_t n = read(said[0], text, sizeof text);
    if (n <= 0) break;
    words.append(text, size_t(n));
  }
  EXPECT_NE(words.find("waiting for process " + std::to_string(getpid()) + " ("), std::string::npos) << words;
  EXPECT_NE(words.find(PortFile()), std::string::npos) << words;
  // Its spool file unchanged for an hour, and a sweep.
  for (const auto& e : std::filesystem::directory_iterator(root_.path() + "/spooler/jobs")) Age(e.path());
  HANDLE h = Open();
  ASSERT_NE(StartDoc(h, qz::Widen(root_.path() + "/elsewhere.prn").c_str()), 0u);
  ASSERT_TRUE(AbortPrinter(h));
  ClosePrinter(h);
  ::close(port);
  const int status = child.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(ReadHostFile(PortFile()), "earlier\nthe waiting job");
  ::close(said[0]);
}

// A job put in place over a file is named in its record, with the very file that goes
// there, before the move: a process ended at the move leaves a record that says which
// file is the job's. Its bytes are kept beside the record under its id, whatever an
// earlier try left at that name.
TEST_F(Jobs, AJobIsNamedInItsRecordBeforeItIsPutInPlace) {
  const std::string token = qz::NewJobToken(), records = root_.path() + "/spooler/records";
  ASSERT_TRUE(CreateDirectoryW(u"C:\\Jobs", nullptr));
  std::ofstream(root_.path() + "/c/Jobs/out.prn") << "the user's earlier file";
  Child child;
  child.pid = fork();
  ASSERT_GE(child.pid, 0);
  if (child.pid == 0) {
    HANDLE h = Open();
    DWORD written = 0;
    const DWORD id = qz::SetJobToken(token) ? StartDoc(h, u"C:\\Jobs\\out.prn") : 0;
    if (id == 0 || !Write(h, "the job", &written)) _exit(9);
    std::ofstream(records + "/" + token + "." + std::to_string(id)) << "an earlier try's";
    KillAtSystemCall(SYS_renameat);
    _exit(EndDocPrinter(h) ? 0 : 10);
  }
  const int status = child.Wait();
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS) << status;
  std::vector<qz::ProcessJob> jobs;
  ASSERT_EQ(qz::ReadJobRecord(token, &jobs), "");
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_FALSE(jobs[0].delivered);
  const std::string kept = records + "/" + token + "." + std::to_string(jobs[0].id);
  EXPECT_EQ(ReadHostFile(kept), "the job");
  qz::FileIdentity identity;
  ASSERT_TRUE(qz::ReadIdentity(AT_FDCWD, kept.c_str(), AT_SYMLINK_NOFOLLOW, &identity));
  EXPECT_TRUE(jobs[0].placed == identity);
  EXPECT_EQ(jobs[0].output, root_.path() + "/c/Jobs/out.prn");
  EXPECT_EQ(ReadHostFile(root_.path() + "/c/Jobs/out.prn"), "the user's earlier file");
  qz::RemoveJobRecord(token, 0);
}
