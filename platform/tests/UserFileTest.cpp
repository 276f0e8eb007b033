// The one writer of the user's files and the machine root, tried by another user
// (uid 65534, no passwd entry needed) against this one. The cases that need another
// user run as root, which makes the other user's entries with lchown or runs the other
// user in a child with setresuid; without root they are skipped.
#include <qz/machineroot.h>
#include <qz/ownname.h>
#include <qz/platform.h>
#include <qz/userfile.h>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <spawn.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TempRoot.h"

using qz::test::MachineTest;
using qz::test::ReadHostFile;

extern char** environ;

namespace {

constexpr uid_t kOther = 65534;

// A folder every user can reach (the test root is its owner's alone), removed after.
class SharedBase {
 public:
  SharedBase() {
    std::string made = "/tmp/qzuserfile-XXXXXX";
    if (::mkdtemp(made.data()) != nullptr) path_ = made;
    ::chmod(path_.c_str(), 0755);
  }
  ~SharedBase() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void MakeFile(const std::string& path, const std::string& text, mode_t mode = 0600) {
  std::ofstream(path, std::ios::trunc) << text;
  ::chmod(path.c_str(), mode);
}

std::vector<std::string> PartFiles(const std::string& folder) {
  std::vector<std::string> parts;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0) parts.push_back(name);
    }
    ::closedir(d);
  }
  return parts;
}

// Runs `work` as the other user in a child until `stop` is called; the child's pid.
template <typename Work>
pid_t RunAsOther(Work work) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kOther, kOther, kOther) != 0 ||
        ::setresuid(kOther, kOther, kOther) != 0)
      _exit(9);
    for (;;) work();
  }
  return pid;
}

void Stop(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

}  // namespace

class UserFile : public MachineTest {};

// What another user placed on the way is not followed and not replaced, whatever the
// kernel's own rule for links says: in a folder that is neither the user's nor the
// system's, or that others may change, only the user's and the system's links are
// followed; a pipe nobody reads gets nothing (the writer does
// not wait for a reader); what the rule allows is written, whole and owner-only
// whatever the umask.
// The inputs a process is handed (the journal player's -i) are read in the form
// CommandInputs writes alone, decimal digits of numbers that fit their fields: any
// other text takes nothing. The numbers of the texts taken name no file.
TEST(CommandInputs, AreReadInTheirOwnFormAlone) {
  const struct {
    const char* text;
    bool taken;
  } cases[] = {
      {"", true},
      {"18446744073709551615:18446744073709551615", true},
      {"18446744073709551614:7;18446744073709551613:8", true},
      {"+1:-2", false},
      {"-1:2", false},
      {" 1:2", false},
      {"1: 2", false},
      {"1:2 ", false},
      {"0x1:2", false},
      {"1:2;", false},
      {";1:2", false},
      {"1:2;;3:4", false},
      {"1::2", false},
      {"1:", false},
      {":2", false},
      {"1", false},
      {"18446744073709551616:1", false},
      {"1:99999999999999999999", false},
  };
  for (const auto& c : cases) EXPECT_EQ(qz::KeepCommandInputs(c.text), c.taken) << c.text;
}

TEST_F(UserFile, WhatAnotherUserPlacedIsNeitherFollowedNorReplaced) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the other user's entries are made with lchown";
  enum Entry { kNothing, kLinkToFolder, kLinkToFile, kOthersFile, kPipe };
  const struct Case {
    const char* what;
    mode_t folderMode;
    uid_t folderOwner;
    Entry entry;
    uid_t entryOwner;
    bool written;
  } cases[] = {
      {"another user's link to the user's folder, in a sticky folder", 01777, 0, kLinkToFolder, kOther, false},
      {"another user's link to the user's file, in a sticky folder", 01777, 0, kLinkToFile, kOther, false},
      {"another user's link, in a folder the group may change", 0770, 0, kLinkToFile, kOther, false},
      {"another user's link to a folder, in a folder everyone may change", 0777, 0, kLinkToFolder, kOther, false},
      {"another user's file, in a folder others may change", 01777, 0, kOthersFile, kOther, false},
      {"a pipe that nobody reads", 0700, 0, kPipe, 0, false},
      {"the user's own link to a folder, in a sticky folder", 01777, 0, kLinkToFolder, 0, true},
      {"the folder owner's link, in another user's sticky folder", 01777, kOther, kLinkToFile, kOther, false},
      {"another user's link, in that user's folder nobody else may change", 0755, kOther, kLinkToFolder, kOther, false},
      {"another user's link, in that user's folder the group may change", 0770, kOther, kLinkToFile, kOther, false},
      {"the user's own link, in another user's folder", 0755, kOther, kLinkToFile, 0, true},
      {"another user's link, in the user's folder nobody else may change", 0700, 0, kLinkToFile, kOther, true},
      {"a new file, in a folder everyone may change", 01777, 0, kNothing, 0, true},
  };
  const mode_t umaskBefore = ::umask(0);
  int n = 0;
  // A cache file goes through the same walk as every other file of the user's.
  for (const bool cache : {false, true})
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + (cache ? " (a cache file)" : ""));
    const std::string base = root_.path() + "/case" + std::to_string(++n);
    const std::string home = base + "/home", thesis = home + "/thesis.txt", shared = base + "/shared";
    ASSERT_EQ(::mkdir(base.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
    MakeFile(thesis, "months of work");
    const std::string entry = shared + "/evil";
    std::string target = entry;
    switch (c.entry) {
      case kNothing: break;
      case kLinkToFolder:
        ASSERT_EQ(::symlink(home.c_str(), entry.c_str()), 0);
        target = entry + "/thesis.txt";
        break;
      case kLinkToFile: ASSERT_EQ(::symlink(thesis.c_str(), entry.c_str()), 0); break;
      case kOthersFile: MakeFile(entry, "the other user's", 0666); break;
      case kPipe: ASSERT_EQ(::mkfifo(entry.c_str(), 0600), 0); break;
    }
    if (c.entry != kNothing) ASSERT_EQ(::lchown(entry.c_str(), c.entryOwner, c.entryOwner), 0);
    ASSERT_EQ(::chown(shared.c_str(), c.folderOwner, c.folderOwner), 0);
    ASSERT_EQ(::chmod(shared.c_str(), c.folderMode), 0);

    const qz::FileOutcome outcome = cache ? qz::WriteUserCacheFile(target, "the job") : qz::WriteUserFile(target, "the job");
    EXPECT_EQ(outcome.ok(), c.written) << outcome.words;
    struct stat st {};
    if (c.written) {
      const std::string landed = c.entry == kNothing ? entry : thesis;
      EXPECT_EQ(ReadHostFile(landed), "the job");
      ASSERT_EQ(::stat(landed.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0600u) << "the file is the user's alone";
    } else {
      EXPECT_EQ(outcome.error, DWORD(ERROR_ACCESS_DENIED));
      EXPECT_FALSE(outcome.words.empty());
      EXPECT_EQ(ReadHostFile(thesis), "months of work");
      ASSERT_EQ(::lstat(entry.c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, c.entryOwner) << "the other user's entry is left as it was";
      if (c.entry == kOthersFile) EXPECT_EQ(ReadHostFile(entry), "the other user's");
    }
    EXPECT_EQ(PartFiles(home), std::vector<std::string>{});
    EXPECT_EQ(PartFiles(shared), std::vector<std::string>{});
  }
  ::umask(umaskBefore);
}

// Another user swapping a folder of its own and a link to the user's folder while the
// user writes through it: no write lands in the user's folder, in a bounded number of
// swaps (200 writes).
TEST_F(UserFile, ASwappedParentLinkNeverLeadsAWriteIntoTheUsersFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the other user runs in a child with setresuid";
  SharedBase base;
  ASSERT_FALSE(base.path().empty());
  const std::string home = base.path() + "/home", sticky = base.path() + "/sticky", evil = sticky + "/evil";
  ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(sticky.c_str(), 01777), 0);
  ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
  MakeFile(home + "/thesis.txt", "months of work");
  // The other user's folder and its link to the user's folder trade places, so that
  // the name is always there: a folder one moment, the link the next.
  const std::string swapped = sticky + "/swapped";
  const pid_t other = RunAsOther([&] {
    if (::mkdir(evil.c_str(), 0777) == 0) {
      ::chmod(evil.c_str(), 0777);
      ::symlink(home.c_str(), swapped.c_str());
    }
    ::renameat2(AT_FDCWD, evil.c_str(), AT_FDCWD, swapped.c_str(), RENAME_EXCHANGE);
  });
  ASSERT_GT(other, 0);
  for (int i = 0; i < 200; ++i) (void)qz::WriteUserFile(evil + "/thesis.txt", "job " + std::to_string(i));
  Stop(other);
  EXPECT_EQ(ReadHostFile(home + "/thesis.txt"), "months of work");
  EXPECT_EQ(PartFiles(home), std::vector<std::string>{});
}

// A finished file on the target's file system is moved into place whole (no copy);
// the target is the user's alone.
TEST_F(UserFile, AFinishedFileIsMovedIntoPlaceOnItsFileSystem) {
  const std::string spooled = root_.path() + "/c/TEMP/job.spl", target = root_.path() + "/report.prn";
  MakeFile(spooled, "the whole job", 0644);
  MakeFile(target, "the earlier job", 0644);
  struct stat before {}, after {};
  ASSERT_EQ(::stat(spooled.c_str(), &before), 0);
  const qz::FileOutcome outcome = qz::PlaceUserFile(spooled, target);
  ASSERT_TRUE(outcome.ok()) << outcome.words;
  EXPECT_NE(::access(spooled.c_str(), F_OK), 0);
  ASSERT_EQ(::stat(target.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "moved, not copied";
  EXPECT_EQ(after.st_mode & 07777, 0600u);
  EXPECT_EQ(ReadHostFile(target), "the whole job");
}

// A placing that answers with a failure leaves the place as it was on either road (the
// finished file moved, or copied where it has a second name): the target keeps its
// bytes, the finished file stays, no part file is left, and the placing's answer is
// the outcome.
TEST_F(UserFile, AFailedPlacingLeavesThePlaceAsItWas) {
  const std::string spooled = root_.path() + "/c/TEMP/job.spl", target = root_.path() + "/report.prn";
  for (const bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "copied" : "moved");
    MakeFile(spooled, "the whole job");
    MakeFile(target, "the earlier job");
    if (linked) ASSERT_EQ(::link(spooled.c_str(), (spooled + ".kept").c_str()), 0);
    int calls = 0;
    const qz::FileOutcome outcome = qz::PlaceUserFile(spooled, target, qz::Writer::UsersOutput, [&calls](int) {
      ++calls;
      return qz::FileOutcome{ERROR_ACCESS_DENIED, "the job was stopped"};
    });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(outcome.error, DWORD(ERROR_ACCESS_DENIED));
    EXPECT_EQ(outcome.words, "the job was stopped");
    EXPECT_EQ(ReadHostFile(target), "the earlier job");
    EXPECT_EQ(ReadHostFile(spooled), "the whole job");
    EXPECT_EQ(PartFiles(root_.path()), std::vector<std::string>{});
    ::unlink((spooled + ".kept").c_str());
  }
}

// A full file system: the earlier file keeps its bytes, no part of the new one stays,
// and the cause is named, for a file written and for a finished file put in place
// from another file system.
TEST_F(UserFile, AFullDiskKeepsTheEarlierFileAndNamesTheCause) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: a small file system is mounted";
  const std::string small = root_.path() + "/small";
  ASSERT_EQ(::mkdir(small.c_str(), 0700), 0);
  if (::mount("qztest", small.c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "a tmpfs cannot be mounted here: " << std::strerror(errno);
  const std::string file = small + "/report.prn", big(256 * 1024, 'x');
  MakeFile(file, "the earlier job");
  const std::string spooled = root_.path() + "/c/TEMP/job.spl";
  MakeFile(spooled, big);
  const qz::FileOutcome outcomes[] = {qz::WriteUserFile(file, big), qz::WriteUserCacheFile(file, big),
                                      qz::PlaceUserFile(spooled, file)};
  for (const qz::FileOutcome& outcome : outcomes) {
    EXPECT_EQ(outcome.error, DWORD(ERROR_DISK_FULL)) << outcome.words;
    EXPECT_NE(outcome.words.find("There is not enough space on the disk."), std::string::npos) << outcome.words;
    EXPECT_NE(outcome.words.find(file), std::string::npos) << outcome.words;
  }
  EXPECT_EQ(ReadHostFile(file), "the earlier job");
  EXPECT_EQ(PartFiles(small), std::vector<std::string>{});
  ::umount2(small.c_str(), MNT_DETACH);
}

// A folder that holds anything and is not a machine root is refused as a root, and
// nothing in it changes (modes, the setuid bit, no layout made); a root made before
// has its layout's folders made owner-only, and nothing else of what it holds.
TEST_F(UserFile, OnlyAMachineRootsOwnLayoutIsMadeOrTightened) {
  namespace fs = std::filesystem;
  const std::string folder = root_.path() + "/documents";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((folder + "/shared").c_str(), 0755), 0);
  MakeFile(folder + "/letter.txt", "a letter", 0644);
  MakeFile(folder + "/tool", "#!/bin/sh\n", 04755);
  const std::string earlier = root_.path() + "/earlier";
  qz::SetSystemRoot(earlier);  // made now: a machine root
  ASSERT_EQ(qz::SystemRootProblem(), "");
  ASSERT_EQ(::mkdir((earlier + "/c/Mine").c_str(), 0755), 0);
  MakeFile(earlier + "/c/Mine/notes.txt", "the user's notes", 0644);
  for (const char* layout : {"", "/c", "/c/TEMP", "/registry"}) ::chmod((earlier + layout).c_str(), 0755);
  ::chmod((earlier + "/c/Mine").c_str(), 0755);

  struct stat st {};
  qz::SetSystemRoot(folder);
  const std::string problem = qz::SystemRootProblem();
  EXPECT_NE(problem.find("is not a machine root"), std::string::npos) << problem;
  EXPECT_FALSE(fs::exists(folder + "/c"));
  EXPECT_FALSE(fs::exists(folder + "/registry"));
  for (const auto& [path, mode] : std::vector<std::pair<std::string, mode_t>>{
           {folder, 0755}, {folder + "/shared", 0755}, {folder + "/letter.txt", 0644}, {folder + "/tool", 04755}}) {
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode) << path;
  }

  // The earlier root is known by its marker (or, older still, by its registry).
  ::unlink((earlier + "/.qzdriver-root").c_str());
  std::ofstream(earlier + "/registry/registry.db").flush();
  qz::SetSystemRoot(earlier);
  EXPECT_EQ(qz::SystemRootProblem(), "");
  for (const auto& [path, mode] : std::vector<std::pair<std::string, mode_t>>{{earlier, 0700},
                                                                              {earlier + "/c", 0700},
                                                                              {earlier + "/c/TEMP", 0700},
                                                                              {earlier + "/registry", 0700},
                                                                              {earlier + "/c/Overlays", 0700},
                                                                              {earlier + "/c/Mine", 0755},
                                                                              {earlier + "/c/Mine/notes.txt", 0644}}) {
    ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_mode & 07777, mode) << path;
  }
  EXPECT_TRUE(fs::exists(earlier + "/.qzdriver-root"));
}

// The machine root through a link another user controls is refused, also while that
// user swaps the link between the user's root and one of its own holding its modules:
// in 200 tries the root in use is never the other user's, and nothing there changes.
TEST_F(UserFile, AMachineRootThroughAnotherUsersSwappedLinkIsNeverUsed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the other user runs in a child with setresuid";
  SharedBase base;
  ASSERT_FALSE(base.path().empty());
  const std::string mine = base.path() + "/mine", sticky = base.path() + "/sticky", link = sticky + "/root";
  const std::string planted = sticky + "/planted";
  ASSERT_EQ(::mkdir(sticky.c_str(), 01777), 0);
  ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
  qz::SetSystemRoot(mine);
  ASSERT_EQ(qz::SystemRootProblem(), "");
  // The other user's root, with a module where the driver's would be.
  ASSERT_EQ(::mkdir(planted.c_str(), 0700), 0);
  for (const char* sub : {"/c", "/c/WINDOWS", "/c/WINDOWS/system32"}) ASSERT_EQ(::mkdir((planted + sub).c_str(), 0700), 0);
  MakeFile(planted + "/.qzdriver-root", "");
  MakeFile(planted + "/c/WINDOWS/system32/QZPLANT.so", "planted code");
  for (const auto& e : std::filesystem::recursive_directory_iterator(planted)) ::lchown(e.path().c_str(), kOther, kOther);
  ::lchown(planted.c_str(), kOther, kOther);
  // The link is the other user's from the start; the other user only ever replaces it.
  ASSERT_EQ(::symlink(planted.c_str(), link.c_str()), 0);
  ASSERT_EQ(::lchown(link.c_str(), kOther, kOther), 0);
  const pid_t other = RunAsOther([&] {
    ::symlink(mine.c_str(), (link + ".new").c_str());
    ::rename((link + ".new").c_str(), link.c_str());
    ::symlink(planted.c_str(), (link + ".new").c_str());
    ::rename((link + ".new").c_str(), link.c_str());
  });
  ASSERT_GT(other, 0);
  int used = 0;
  for (int i = 0; i < 200; ++i) {
    qz::SetSystemRoot(link);
    if (!qz::SystemRootProblem().empty()) continue;
    ++used;
    EXPECT_EQ(qz::SystemRoot().rfind(planted, 0), std::string::npos) << qz::SystemRoot();
  }
  Stop(other);
  EXPECT_EQ(used, 0) << "a root through another user's link is never used";
  struct stat st {};
  ASSERT_EQ(::stat(planted.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_FALSE(std::filesystem::exists(planted + "/registry"));
  EXPECT_FALSE(std::filesystem::exists(planted + "/c/TEMP"));
}

namespace {

// A process id that no process has: a child's, once the child is gone.
pid_t GoneProcess() {
  const pid_t pid = ::fork();
  if (pid == 0) _exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid;
}

// The current folder, the environment's names for the root and the root in use, put
// back as they were at the end of a test.
class RootWays {
 public:
  RootWays() {
    char here[4096];
    if (::getcwd(here, sizeof here)) cwd_ = here;
    for (const char* name : kNames)
      if (const char* v = std::getenv(name)) kept_.emplace_back(name, v);
  }
  ~RootWays() {
    if (!cwd_.empty()) (void)::chdir(cwd_.c_str());
    for (const char* name : kNames) ::unsetenv(name);
    for (const auto& [name, value] : kept_) ::setenv(name.c_str(), value.c_str(), 1);
  }
  // Names the default root by one of the environment's ways alone.
  static void Only(const char* name, const std::string& value) {
    for (const char* n : kNames) ::unsetenv(n);
    ::setenv(name, value.c_str(), 1);
  }

 private:
  static constexpr const char* kNames[] = {"QZ_SYSTEM_ROOT", "XDG_DATA_HOME", "HOME"};
  std::string cwd_;
  std::vector<std::pair<std::string, std::string>> kept_;
};

}  // namespace

// Another user trading its own links for the user's in a folder everyone may change
// (not sticky, so renameat2 may exchange any two entries) while the user writes
// through them, as a folder on the way and as the file itself: every write lands where
// the user's link leads or is refused, never where the other user's leads (200 writes
// through each, the other user exchanging the links all the while).
TEST_F(UserFile, LinksExchangedInASharedFolderNeverMoveAWrite) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the other user runs in a child with setresuid";
  SharedBase base;
  ASSERT_FALSE(base.path().empty());
  const std::string home = base.path() + "/home", jobs = home + "/jobs", kept = home + "/kept",
                    shared = base.path() + "/shared";
  for (const std::string& folder : {home, jobs, kept, shared}) ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
  MakeFile(kept + "/out.prn", "months of work");
  const struct Road {
    const char* what;
    std::string mine, theirs;        // the user's link and the other user's
    std::string mineTo, theirsTo;    // where they lead
    std::string written, intended;   // the path written, the file the user's link gives
  } roads[] = {
      {"a folder on the way", shared + "/L", shared + "/M", jobs, kept, shared + "/L/out.prn", jobs + "/out.prn"},
      {"the file itself", shared + "/F", shared + "/G", jobs + "/last.prn", kept + "/out.prn", shared + "/F",
       jobs + "/last.prn"},
  };
  for (const Road& r : roads) {
    ASSERT_EQ(::symlink(r.mineTo.c_str(), r.mine.c_str()), 0);
    ASSERT_EQ(::symlink(r.theirsTo.c_str(), r.theirs.c_str()), 0);
    ASSERT_EQ(::lchown(r.theirs.c_str(), kOther, kOther), 0);
  }
  const pid_t other = RunAsOther([&] {
    for (const Road& r : roads)
      ::renameat2(AT_FDCWD, r.mine.c_str(), AT_FDCWD, r.theirs.c_str(), RENAME_EXCHANGE);
  });
  ASSERT_GT(other, 0);
  for (const Road& r : roads) {
    SCOPED_TRACE(r.what);
    for (int i = 0; i < 200; ++i) {
      const qz::FileOutcome outcome = qz::WriteUserFile(r.written, "job " + std::to_string(i));
      if (outcome.ok()) {
        EXPECT_EQ(ReadHostFile(r.intended), "job " + std::to_string(i));
      } else {
        EXPECT_EQ(outcome.error, DWORD(ERROR_ACCESS_DENIED)) << outcome.words;
      }
    }
  }
  Stop(other);
  EXPECT_EQ(ReadHostFile(kept + "/out.prn"), "months of work");
  EXPECT_EQ(PartFiles(kept), std::vector<std::string>{});
}

// Appending judges the file opened, not the name: a file with another name elsewhere
// (a hard link) or another user's file in a folder others may change gets nothing,
// also while another user puts a hard link to its own file at the name and takes it
// out again (200 appends); the user's own file, or a new one, is appended to.
TEST_F(UserFile, AnAppendGoesOnlyToTheUsersOwnFileOfOneName) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: another user's files are made with chown and setresuid";
  SharedBase base;
  ASSERT_FALSE(base.path().empty());
  const std::string sticky = base.path() + "/sticky", theirs = base.path() + "/theirs", home = base.path() + "/home";
  for (const std::string& folder : {sticky, theirs, home}) ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
  ASSERT_EQ(::chown(theirs.c_str(), kOther, kOther), 0);
  ASSERT_EQ(::chmod(theirs.c_str(), 0755), 0);
  const std::string thesis = home + "/thesis.txt", trap = theirs + "/trap.prn";
  MakeFile(thesis, "months of work");
  MakeFile(trap, "", 0666);
  ASSERT_EQ(::chown(trap.c_str(), kOther, kOther), 0);

  enum Entry { kNew, kOwn, kOwnWithAnotherName, kOthers };
  const struct Case {
    const char* what;
    Entry entry;
    bool appended;
  } cases[] = {
      {"a new file", kNew, true},
      {"the user's own file", kOwn, true},
      {"a hard link to the user's file elsewhere", kOwnWithAnotherName, false},
      {"another user's file, in a sticky folder", kOthers, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string port = sticky + "/port" + std::to_string(++n) + ".prn";
    if (c.entry == kOwn) MakeFile(port, "earlier;");
    if (c.entry == kOwnWithAnotherName) ASSERT_EQ(::link(thesis.c_str(), port.c_str()), 0);
    if (c.entry == kOthers) {
      MakeFile(port, "theirs;", 0666);
      ASSERT_EQ(::chown(port.c_str(), kOther, kOther), 0);
    }
    qz::FileOutcome outcome;
    const int fd = qz::OpenUserFileToAppend(port, &outcome);
    EXPECT_EQ(fd >= 0, c.appended) << outcome.words;
    if (fd >= 0) {
      EXPECT_EQ(qz::WriteFully(fd, "job", 3), 0);
      ::close(fd);
      EXPECT_EQ(ReadHostFile(port), std::string(c.entry == kOwn ? "earlier;" : "") + "job");
    } else {
      EXPECT_EQ(outcome.error, DWORD(ERROR_ACCESS_DENIED));
      EXPECT_FALSE(outcome.words.empty());
    }
  }
  EXPECT_EQ(ReadHostFile(thesis), "months of work");

  const std::string port = sticky + "/shared-port.prn";
  const pid_t other = RunAsOther([&] {
    ::link(trap.c_str(), port.c_str());
    ::unlink(port.c_str());
  });
  ASSERT_GT(other, 0);
  for (int i = 0; i < 200; ++i) {
    qz::FileOutcome outcome;
    const int fd = qz::OpenUserFileToAppend(port, &outcome);
    if (fd < 0) continue;
    EXPECT_EQ(qz::WriteFully(fd, "the user's job", 14), 0);
    struct stat st {};
    EXPECT_EQ(::fstat(fd, &st), 0);
    EXPECT_EQ(st.st_uid, ::geteuid());
    ::close(fd);
    ::unlink(port.c_str());
  }
  Stop(other);
  EXPECT_EQ(ReadHostFile(trap), "") << "nothing of the user's reaches the other user's file";
}

// The part files swept before a write are those of exactly the form the writer gives
// its own (the system's own mark, qz/ownname.h), of a process that is gone, whatever
// name they stand for (a killed write of "report.2024-06-01.prn" goes with a write of
// "report"); a part file of a process that runs and names of any other form, the
// former form too, are left alone.
TEST_F(UserFile, OnlyAbandonedPartFilesOfTheSystemsMarkAreSwept) {
  const std::string folder = root_.path() + "/parts";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  const pid_t goneId = GoneProcess();
  const std::string gone = std::to_string(goneId), alive = std::to_string(::getpid());
  const struct Case {
    std::string name;
    bool swept;
    bool held = false;  // under its writer's lock: a writer of another pid namespace, whose id names nobody here
  } cases[] = {
      {qz::MakeOwnName("held", "part", 0, goneId), false, true},
      {qz::MakeOwnName("report", "part", 0, goneId), true},
      {qz::MakeOwnName("report", "part", 99, goneId), true},
      {qz::MakeOwnName("report", "part", 0), false},
      {qz::MakeOwnName("report.2024-06-01.prn", "part", 0), false},
      {qz::MakeOwnName("report.2024-06-01.prn", "part", 0, goneId), true},
      {qz::MakeOwnName("x.prn", "part", 3, goneId), true},
      {qz::MakeOwnName("report", "new", 0, goneId), false},
      {".report." + gone + "-0.part", false},
      {".report.qz~0" + gone + "-0.part", false},
      {".report.qz~" + gone + "-00.part", false},
      {".report.qz~" + gone + "-100.part", false},
      {".report.qz~" + gone + "-.part", false},
      {".report.qz~" + gone + ".part", false},
      {".report.qz~-" + gone + "-0.part", false},
      {".report.qz~+" + gone + "-0.part", false},
      {".report.qz~" + gone + "-0-1.part", false},
      {".report.qz~" + gone + "-1x.part", false},
      {".report.qz~99999999999-0.part", false},
      {"report.qz~" + gone + "-0.part", false},
  };
  std::vector<int> writers;
  for (const Case& c : cases) {
    MakeFile(folder + "/" + c.name, "another writer's part");
    if (c.held) writers.push_back(::open((folder + "/" + c.name).c_str(), O_RDONLY | O_CLOEXEC));
    if (c.held) ASSERT_EQ(::flock(writers.back(), LOCK_SH), 0);
  }
  const qz::FileOutcome outcome = qz::WriteUserFile(folder + "/report", "the job");
  for (const int fd : writers) ::close(fd);
  ASSERT_TRUE(outcome.ok()) << outcome.words;
  for (const Case& c : cases) EXPECT_EQ(::access((folder + "/" + c.name).c_str(), F_OK) != 0, c.swept) << c.name;
  EXPECT_EQ(ReadHostFile(folder + "/report"), "the job");
}

// A write holds its own part file from before it has its name until it is renamed:
// while it writes, its part file under the name of a writer whose id names no process
// here (a writer of another pid namespace) is left alone by the sweep of every other
// write in the folder.
TEST_F(UserFile, AWritesPartFileIsHeldWhateverProcessItsNameNames) {
  const std::string folder = root_.path() + "/held";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  const std::string elsewhere = qz::MakeOwnName("report", "part", 0, GoneProcess());
  std::string own;
  const qz::FileOutcome outcome = qz::WriteUserFile(folder + "/report", [&](int fd) {
    for (const auto& e : std::filesystem::directory_iterator(folder))
      if (const auto name = qz::ParseOwnName(e.path().filename().string()); name && name->kind == "part")
        own = e.path().filename().string();
    EXPECT_FALSE(own.empty()) << "the write's part file";
    EXPECT_EQ(::rename((folder + "/" + own).c_str(), (folder + "/" + elsewhere).c_str()), 0);
    const qz::FileOutcome other = qz::WriteUserFile(folder + "/another", "another job");
    EXPECT_TRUE(other.ok()) << other.words;
    EXPECT_TRUE(std::filesystem::exists(folder + "/" + elsewhere)) << "the part file at work was swept";
    EXPECT_EQ(::rename((folder + "/" + elsewhere).c_str(), (folder + "/" + own).c_str()), 0);
    return qz::WriteFully(fd, "the job", 7);
  });
  ASSERT_TRUE(outcome.ok()) << outcome.words;
  EXPECT_EQ(ReadHostFile(folder + "/report"), "the job");
}

// A name longer than an own name's stem keeps (a part file's name holds its first
// kOwnNameStemMost bytes) is known in its own names by the stem cut as the writer cut
// it, and not taken for a name that differs within those bytes; a write sweeps the
// abandoned part files of both, as it sweeps every part file of a gone process.
TEST_F(UserFile, AbandonedPartFilesOfALongNameAreSwept) {
  const std::string folder = root_.path() + "/long";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  const pid_t goneId = GoneProcess();
  const std::string name = std::string(qz::kOwnNameStemMost, 'r') + "-and-the-rest.prn";
  const std::string other = std::string(qz::kOwnNameStemMost - 1, 'r') + "s-and-the-rest.prn";
  const std::string swept = qz::MakeOwnName(name, "part", 0, goneId), kept = qz::MakeOwnName(other, "part", 0, goneId);
  const std::optional<qz::OwnName> own = qz::ParseOwnName(swept);
  ASSERT_TRUE(own);
  EXPECT_EQ(own->stem.size(), qz::kOwnNameStemMost);
  EXPECT_TRUE(qz::OwnNameIsFor(*own, name));
  EXPECT_FALSE(qz::OwnNameIsFor(*own, other));
  MakeFile(folder + "/" + swept, "a killed write's part");
  MakeFile(folder + "/" + kept, "another name's part");
  const qz::FileOutcome outcome = qz::WriteUserFile(folder + "/" + name, "the job");
  ASSERT_TRUE(outcome.ok()) << outcome.words;
  EXPECT_NE(::access((folder + "/" + swept).c_str(), F_OK), 0);
  EXPECT_NE(::access((folder + "/" + kept).c_str(), F_OK), 0);
  EXPECT_EQ(ReadHostFile(folder + "/" + name), "the job");
}

// Making a root owner-only changes the mode of what the system made there alone: a
// marker or a registry file that is a hard link to a file elsewhere leaves that file's
// mode (the setuid bit included) as it was; the root's own files are made owner-only.
TEST_F(UserFile, TighteningARootLeavesFilesWithOtherNamesAlone) {
  const std::string machine = root_.path() + "/machine", outside = root_.path() + "/outside";
  ASSERT_EQ(::mkdir(outside.c_str(), 0755), 0);
  qz::SetSystemRoot(machine);
  ASSERT_EQ(qz::SystemRootProblem(), "");
  const struct Case {
    std::string inRoot;
    std::string elsewhere;  // empty: the root's own file
    mode_t before, after;
  } cases[] = {
      {machine + "/.qzdriver-root", outside + "/tool", 04755, 04755},
      {machine + "/registry/registry.db-journal", outside + "/shared.db", 0664, 0664},
      {machine + "/registry/registry.db-wal", "", 0644, 0600},
  };
  for (const Case& c : cases) {
    ::unlink(c.inRoot.c_str());
    if (c.elsewhere.empty()) {
      MakeFile(c.inRoot, "the root's own", c.before);
    } else {
      MakeFile(c.elsewhere, "kept elsewhere", c.before);
      ASSERT_EQ(::link(c.elsewhere.c_str(), c.inRoot.c_str()), 0) << c.inRoot;
    }
  }
  qz::SetSystemRoot(machine);
  ASSERT_EQ(qz::SystemRootProblem(), "");
  for (const Case& c : cases) {
    struct stat st {};
    ASSERT_EQ(::stat(c.inRoot.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.after) << c.inRoot;
  }
}

// A root named from the current folder, whichever way it is named, is held to the
// rules of one named by its whole path: the current folder and every folder above it
// are looked at, and in another user's folder, or one others may change, nothing is
// made. In the user's own folder the root in use is the whole path.
TEST_F(UserFile, ARelativeRootIsHeldToTheRulesOfAWholePath) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the current folder is made another user's with chown";
  RootWays ways;
  SharedBase base;
  ASSERT_FALSE(base.path().empty());
  const struct Folder {
    const char* what;
    uid_t owner;
    mode_t mode;
    bool used;
  } folders[] = {
      {"another user's folder", kOther, 0755, false},
      {"another user's folder everyone may change", kOther, 0777, false},
      {"a folder everyone may change, not sticky", 0, 0777, false},
      {"the user's own folder", 0, 0700, true},
  };
  const struct Way {
    const char* what;
    const char* variable;  // nullptr: SetSystemRoot itself (qzprint and qzinstall --root)
    const char* value;
    const char* made;      // what the root's making makes in the current folder first
  } ways_[] = {
      {"--root", nullptr, "r", "r"},
      {"QZ_SYSTEM_ROOT", "QZ_SYSTEM_ROOT", "./q/r", "q"},
      {"XDG_DATA_HOME", "XDG_DATA_HOME", "data", "data"},
      {"HOME", "HOME", "home", "home"},
  };
  int n = 0;
  for (const Folder& f : folders) {
    for (const Way& w : ways_) {
      SCOPED_TRACE(std::string(f.what) + ", named by " + w.what);
      const std::string here = base.path() + "/here" + std::to_string(++n);
      ASSERT_EQ(::mkdir(here.c_str(), 0700), 0);
      ASSERT_EQ(::chown(here.c_str(), f.owner, f.owner), 0);
      ASSERT_EQ(::chmod(here.c_str(), f.mode), 0);
      ASSERT_EQ(::chdir(here.c_str()), 0);
      if (w.variable) RootWays::Only(w.variable, w.value);
      qz::SetSystemRoot(w.variable ? "" : w.value);
      const std::string problem = qz::SystemRootProblem();
      const std::string root = qz::SystemRoot();
      if (f.used) {
        EXPECT_EQ(problem, "");
        EXPECT_EQ(root.rfind(here + "/", 0), 0u) << root;
        struct stat st {};
        EXPECT_EQ(::stat((root + "/.qzdriver-root").c_str(), &st), 0) << root;
      } else {
        EXPECT_NE(problem.find(here), std::string::npos) << problem;
        EXPECT_NE(::access((here + "/" + w.made).c_str(), F_OK), 0) << "nothing is made in " << here;
      }
      ASSERT_EQ(::chdir("/"), 0);
    }
  }
}

// ".." in a root's path goes up from the folder reached, as the kernel goes (through
// a link it is the link's target's folder that is left), and a folder that the path
// leaves again is never made on the way.
TEST_F(UserFile, AnUpwardStepInARootsPathMakesNothingOnTheWay) {
  RootWays ways;
  const std::string here = root_.path() + "/here", far = root_.path() + "/far";
  ASSERT_EQ(::mkdir(here.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(far.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((far + "/deep").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((here + "/sub").c_str(), 0700), 0);
  ASSERT_EQ(::symlink((far + "/deep").c_str(), (here + "/to-deep").c_str()), 0);
  ASSERT_EQ(::chdir(here.c_str()), 0);
  const struct Case {
    const char* given;
    std::string root;     // the root in use, or empty: refused
    std::string notMade;  // a folder that is not made
  } cases[] = {
      {"./missing/../r1", "", here + "/missing"},
      {"sub/new/../../r2", "", here + "/sub/new"},
      {"sub/../r3", here + "/r3", ""},
      {"to-deep/../r4", far + "/r4", here + "/r4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    qz::SetSystemRoot(c.given);
    const std::string problem = qz::SystemRootProblem();
    if (c.root.empty()) {
      EXPECT_NE(problem, "");
      EXPECT_NE(problem.find("\"..\""), std::string::npos) << problem;
    } else {
      EXPECT_EQ(problem, "");
      EXPECT_EQ(qz::SystemRoot(), c.root);
    }
    if (!c.notMade.empty()) EXPECT_NE(::access(c.notMade.c_str(), F_OK), 0) << c.notMade;
  }
}

// A user's output never lands on what the system keeps, whichever road names it (the
// writer and the spooler's delivery alike), judged on what the walk reaches when the
// file is written: a root's own files, a link of the root's into the build (on a
// private copy of the build's files here), the build's modules by any name, a
// process's descriptor, an input of the same process, a name ending in "/". Each is
// left as it was; a host name in another letter case is another file.
TEST_F(UserFile, AUsersOutputNeverLandsOnWhatTheSystemKeeps) {
  const std::string root = root_.path(), build = root + "/build-copy";
  const char* kept = std::getenv("QZ_OUTPUT_DIR");
  const std::string keptModules = kept ? kept : "";
  ASSERT_EQ(::mkdir(build.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((build + "/out").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((build + "/bin").c_str(), 0700), 0);
  ::setenv("QZ_OUTPUT_DIR", (build + "/out").c_str(), 1);
  MakeFile(build + "/out/QZ2PS3Q", "player", 0700);
  MakeFile(build + "/bin/rundll32", "launcher", 0700);
  for (const char* folder : {"/registry", "/security", "/c", "/c/WINDOWS", "/c/WINDOWS/system32", "/output"})
    (void)::mkdir((root + folder).c_str(), 0700);
  ASSERT_EQ(::symlink((build + "/bin/rundll32").c_str(), (root + "/c/WINDOWS/system32/rundll32").c_str()), 0);
  ASSERT_EQ(::link((build + "/out/QZ2PS3Q").c_str(), (root + "/output/player").c_str()), 0);
  const std::string held = root + "/output/held.prn", input = root + "/output/input.prn";
  MakeFile(held, "held");
  MakeFile(input, "input");
  const int heldFd = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(heldFd, 0);
  qz::FileOutcome read;
  const int inputFd = qz::OpenUserInput(input, &read);
  ASSERT_GE(inputFd, 0) << read.words;
  const std::string fd = std::to_string(heldFd);
  const struct Case {
    std::string path;
    std::string file;  // what must keep its bytes
  } cases[] = {
      {root + "/registry/registry.db", root + "/registry/registry.db"},
      {root + "/install.lock", root + "/install.lock"},
      {root + "/.qzdriver-root", root + "/.qzdriver-root"},
      {root + "/security/machine.key", root + "/security/machine.key"},
      {root + "/c/WINDOWS/WIN.INI", root + "/c/WINDOWS/WIN.INI"},
      {root + "/c/WINDOWS/system32/rundll32", build + "/bin/rundll32"},
      {build + "/out/QZ2PS3Q", build + "/out/QZ2PS3Q"},
      {root + "/output/player", build + "/out/QZ2PS3Q"},
      {"/proc/self/fd/" + fd, held},
      {"/dev/fd/" + fd, held},
      {input, input},
      {root + "/output/input.prn/", input},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    if (::access(c.file.c_str(), F_OK) != 0) MakeFile(c.file, "kept");
    const std::string before = ReadHostFile(c.file);
    const std::string spooled = root + "/output/spooled";
    MakeFile(spooled, "job");
    const qz::FileOutcome outcomes[] = {qz::WriteUserFile(c.path, "job"), qz::PlaceUserFile(spooled, c.path)};
    for (const qz::FileOutcome& outcome : outcomes) {
      EXPECT_EQ(outcome.error, DWORD(ERROR_ACCESS_DENIED)) << outcome.words;
      EXPECT_NE(outcome.words, "");
    }
    qz::FileOutcome appended;
    const int out = qz::OpenUserFileToAppend(c.path, &appended);
    EXPECT_LT(out, 0);
    if (out >= 0) ::close(out);
    EXPECT_EQ(ReadHostFile(c.file), before);
  }
  // A file the system keeps at its own place is still written there by the system.
  EXPECT_TRUE(qz::WriteUserFile(root + "/c/WINDOWS/WIN.INI", "[windows]\n", 0600, qz::Writer::SystemsOwn).ok());
  ::close(heldFd);
  ::close(inputFd);
  if (kept) ::setenv("QZ_OUTPUT_DIR", keptModules.c_str(), 1);
  else ::unsetenv("QZ_OUTPUT_DIR");

  // Host names are exact: JOB.prn beside job.prn is another file.
  const std::string dir = root + "/output";
  MakeFile(dir + "/job.prn", "earlier");
  const std::string upper = qz::HostPath(u"Z:" + qz::Widen(dir) + u"/JOB.prn");
  EXPECT_EQ(upper, dir + "/JOB.prn");
  ASSERT_TRUE(qz::WriteUserFile(upper, "job").ok());
  EXPECT_EQ(ReadHostFile(dir + "/job.prn"), "earlier");
  EXPECT_EQ(ReadHostFile(dir + "/JOB.prn"), "job");
}

// An input is kept from the outputs by what it is: once the command has read it and
// it is deleted, the files made after it (whatever number the file system hands
// out) take output as any other.
TEST_F(UserFile, FilesMadeAfterADeletedInputTakeOutput) {
  const std::string input = root_.path() + "/input.prn";
  MakeFile(input, "input");
  qz::FileOutcome read;
  const int fd = qz::OpenUserInput(input, &read);
  ASSERT_GE(fd, 0) << read.words;
  ::close(fd);
  ASSERT_EQ(::unlink(input.c_str()), 0);
  for (int i = 0; i < 32; ++i) {
    const std::string made = root_.path() + "/made" + std::to_string(i) + ".prn";
    MakeFile(made, "made");
    const qz::FileOutcome written = qz::WriteUserFile(made, "job");
    ASSERT_TRUE(written.ok()) << written.words;
    EXPECT_EQ(ReadHostFile(made), "job");
    ::unlink(made.c_str());
  }
}

// ".." after a link goes up from where the link led, as the kernel goes, on every road
// that takes a path: the resolved name, a host path of drive Z:, and the writer.
TEST_F(UserFile, AnUpwardStepAfterALinkGoesWhereTheKernelGoes) {
  const std::string d = root_.path() + "/d", far = root_.path() + "/far";
  ASSERT_EQ(::mkdir(d.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(far.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((far + "/deep").c_str(), 0700), 0);
  ASSERT_EQ(::symlink((far + "/deep").c_str(), (d + "/lnk").c_str()), 0);
  const std::string given = d + "/lnk/../x.prn";
  qz::FileOutcome outcome;
  EXPECT_EQ(qz::ResolvedUserPath(given, &outcome), far + "/x.prn") << outcome.words;
  EXPECT_EQ(qz::ResolvedUserPath(d + "/missing/../x.prn", &outcome), "");
  EXPECT_NE(outcome.words.find("missing"), std::string::npos) << outcome.words;
  const std::string host = qz::HostPath(u"Z:" + qz::Widen(given));
  ASSERT_TRUE(qz::WriteUserFile(host, "job").ok());
  EXPECT_EQ(ReadHostFile(far + "/x.prn"), "job");
  EXPECT_NE(::access((d + "/x.prn").c_str(), F_OK), 0);
}

namespace {

// Every road of the writer for a user's output at `path`: a whole write, a placed
// spool file and an append. Whether each was refused (ERROR_ACCESS_DENIED, in words);
// what it wrote is taken away again.
std::vector<std::string> AllRoadsWrite(const std::string& path, const std::string& spooled) {
  std::vector<std::string> accepted;
  MakeFile(spooled, "job");
  const qz::FileOutcome outcomes[] = {qz::WriteUserFile(path, "job"), qz::PlaceUserFile(spooled, path)};
  for (const qz::FileOutcome& outcome : outcomes) {
    if (outcome.error != DWORD(ERROR_ACCESS_DENIED) || outcome.words.empty())
      accepted.push_back(outcome.ok() ? "written" : outcome.words);
  }
  qz::FileOutcome appended;
  const int out = qz::OpenUserFileToAppend(path, &appended);
  if (out >= 0) {
    accepted.push_back("appended");
    ::close(out);
  }
  return accepted;
}

std::string FolderOfLoaded(const void* symbol) {
  Dl_info info{};
  if (::dladdr(symbol, &info) == 0 || info.dli_fname == nullptr) return {};
  const std::string file = info.dli_fname;
  return file.substr(0, file.rfind('/'));
}

}  // namespace

// No user's output lands in a folder the system runs or loads from, known by the
// folder's identity whatever the path: the build's library folder (which every program
// loads the platform library from), the folder of this program, reached by a whole
// path, a relative one, a link, or "..". Nothing is written there.
TEST_F(UserFile, NoOutputLandsInAFolderTheSystemRunsOrLoadsFrom) {
  const std::string library = FolderOfLoaded(reinterpret_cast<const void*>(&qz::OutputPlaceProblem));
  char program[PATH_MAX] = {};
  ASSERT_GT(::readlink("/proc/self/exe", program, sizeof program - 1), 0);
  const std::string programs = std::string(program).substr(0, std::string(program).rfind('/'));
  ASSERT_FALSE(library.empty());
  const std::string name = "qz-output-" + std::to_string(::getpid()) + ".prn";
  const std::string dir = root_.path() + "/output";
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  ASSERT_EQ(::symlink(library.c_str(), (dir + "/libs").c_str()), 0);
  ASSERT_EQ(::mkdir((dir + "/sub").c_str(), 0700), 0);
  char cwd[PATH_MAX];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  const struct Case {
    std::string path;
    std::string lands;  // where a write would land
    std::string from;   // the folder a relative path is taken from
  } cases[] = {
      {library + "/" + name, library + "/" + name, {}},
      {programs + "/" + name, programs + "/" + name, {}},
      {dir + "/libs/" + name, library + "/" + name, {}},
      {name, library + "/" + name, library},
      {"../" + std::string(library.substr(library.rfind('/') + 1)) + "/" + name, library + "/" + name, library},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    if (!c.from.empty()) ASSERT_EQ(::chdir(c.from.c_str()), 0);
    const std::vector<std::string> accepted = AllRoadsWrite(c.path, dir + "/spooled");
    ASSERT_EQ(::chdir(cwd), 0);
    EXPECT_TRUE(accepted.empty()) << accepted.front();
    EXPECT_NE(::access(c.lands.c_str(), F_OK), 0) << "written into " << c.lands;
    ::unlink(c.lands.c_str());
  }
  // The platform library by another name (where the file system takes a hard link).
  const std::string platform = library + "/libqzplatform.so", other = dir + "/sub/copy.so";
  if (::link(platform.c_str(), other.c_str()) == 0) {
    struct stat before {}, after {};
    ASSERT_EQ(::stat(platform.c_str(), &before), 0);
    const std::vector<std::string> accepted = AllRoadsWrite(other, dir + "/spooled");
    EXPECT_TRUE(accepted.empty()) << accepted.front();
    ASSERT_EQ(::stat(platform.c_str(), &after), 0);
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_EQ(after.st_mtime, before.st_mtime);
    ::unlink(other.c_str());
  }
  // A folder of the user's beside them is written.
  EXPECT_TRUE(qz::WriteUserFile(dir + "/sub/" + name, "job").ok());
}

// A machine root's own places take no output before the root has made them: in the
// root in use and in the root this command is about to make (a bare folder yet), its
// cache, spooler, registry, security and temporary files' folders, its marker and
// lock, its c/WINDOWS; and inside them once made (the spooler's jobs). Nothing is made
// in their place.
TEST_F(UserFile, ARootsOwnPlacesTakeNoOutputBeforeTheyAreMade) {
  const std::string toBe = root_.path() + "/to-be", dir = root_.path() + "/output";
  ASSERT_EQ(::mkdir(toBe.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((toBe + "/c").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  qz::ExpectSystemRoot(toBe);
  std::vector<std::string> absent;
  for (const std::string& root : {toBe, root_.path()})
    for (const char* place :
         {"/cache", "/spooler", "/registry", "/security", "/tempfiles", "/.qzdriver-root", "/install.lock"})
      if (::access((root + place).c_str(), F_OK) != 0) absent.push_back(root + place);
  absent.push_back(toBe + "/c/WINDOWS");
  ASSERT_GE(absent.size(), 7u);
  for (const std::string& path : absent) {
    SCOPED_TRACE(path);
    const std::vector<std::string> accepted = AllRoadsWrite(path, dir + "/spooled");
    EXPECT_TRUE(accepted.empty()) << accepted.front();
    EXPECT_NE(::access(path.c_str(), F_OK), 0) << "made in the root's stead";
  }
  for (const char* made : {"/spooler", "/spooler/jobs", "/cache"}) ASSERT_EQ(::mkdir((toBe + made).c_str(), 0700), 0);
  for (const std::string& path : {toBe + "/spooler/jobs/1.spl", toBe + "/cache/answers.bin"}) {
    SCOPED_TRACE(path);
    const std::vector<std::string> accepted = AllRoadsWrite(path, dir + "/spooled");
    EXPECT_TRUE(accepted.empty()) << accepted.front();
    EXPECT_NE(::access(path.c_str(), F_OK), 0);
  }
  qz::ExpectSystemRoot("");
  // Beside the root's places the user's folders are written.
  EXPECT_TRUE(qz::WriteUserFile(toBe + "/c/report.prn", "job").ok());
}

// A name that names a folder ("dir/", "dir/.", "dir/..", a last link that leads to
// such a name) writes no file on any road: nothing named "dir" is made.
TEST_F(UserFile, ANameThatNamesAFolderWritesNoFile) {
  const std::string dir = root_.path() + "/output";
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  ASSERT_EQ(::symlink("newdir/.", (dir + "/to-dot").c_str()), 0);
  for (const std::string& path : {dir + "/newdir/", dir + "/newdir/.", dir + "/newdir/./", dir + "/newdir/..",
                                  dir + "/newdir//.", dir + "/to-dot"}) {
    SCOPED_TRACE(path);
    MakeFile(dir + "/spooled", "job");
    for (const qz::FileOutcome& outcome : {qz::WriteUserFile(path, "job"), qz::PlaceUserFile(dir + "/spooled", path)})
      EXPECT_FALSE(outcome.ok());
    qz::FileOutcome appended;
    EXPECT_LT(qz::OpenUserFileToAppend(path, &appended), 0);
    EXPECT_NE(::access((dir + "/newdir").c_str(), F_OK), 0) << "a file named newdir";
    EXPECT_NE(::access((dir + "/output").c_str(), F_OK), 0);
  }
}

// A folder asked for in any of its forms is reached through the folder that holds it,
// by a name that is that very folder there ("." where the path ends at the folder).
TEST_F(UserFile, AFolderInAnyOfItsFormsIsReachedByItsName) {
  const std::string output = root_.path() + "/output", top = output + "/top", sub = top + "/sub";
  for (const std::string& folder : {output, top, sub}) ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  char cwd[PATH_MAX];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(::chdir(top.c_str()), 0);
  const struct {
    std::string path, name, folder;  // the name, where the form decides it
  } cases[] = {
      {"sub", "sub", sub},         {"sub/", "sub", sub},      {"sub/.", "sub", sub}, {"sub/..", ".", top},
      {".", "", top},              {"..", ".", output},       {sub + "/..", ".", top}, {sub + "/.", "sub", sub},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string name;
    qz::FileOutcome outcome;
    const int holder = qz::OpenUserFolderHolder(c.path, &name, &outcome);
    EXPECT_GE(holder, 0) << outcome.words;
    if (holder < 0) continue;
    if (!c.name.empty()) EXPECT_EQ(name, c.name);
    struct stat reached {}, folder {};
    EXPECT_EQ(::fstatat(holder, name.c_str(), &reached, AT_SYMLINK_NOFOLLOW), 0);
    ASSERT_EQ(::stat(c.folder.c_str(), &folder), 0);
    EXPECT_TRUE(reached.st_dev == folder.st_dev && reached.st_ino == folder.st_ino);
    ::close(holder);
  }
  ASSERT_EQ(::chdir(cwd), 0);
}

// A file another process is using, held under a lock as the system holds what it works
// on (a temporary file its maker holds, a journal its player holds), takes no user's
// output, whatever folder it lies in; once let go, it is the user's to replace. A
// temporary file of this process's own at work takes its job (a journal its job is
// delivered into).
TEST_F(UserFile, AFileAnotherProcessIsUsingTakesNoOutput) {
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t maker = ::fork();
  ASSERT_GE(maker, 0);
  if (maker == 0) {  // another job's process: it makes its journal and holds it
    ::close(ready[0]);
    ::close(done[1]);
    WCHAR made[MAX_PATH] = {};
    const bool ok = GetTempFileNameW(u"C:\\TEMP\\", u"ZQW", 0, made) != 0;
    const std::string host = ok ? qz::HostPath(made) : std::string();
    (void)!::write(ready[1], host.c_str(), host.size() + 1);
    char end;
    (void)!::read(done[0], &end, 1);
    _exit(0);
  }
  ::close(ready[1]);
  char name[PATH_MAX] = {};
  ASSERT_GT(::read(ready[0], name, sizeof name - 1), 1);
  const std::string journal = name, played = root_.path() + "/played.prn";
  MakeFile(journal, "journal");
  MakeFile(played, "journal");
  const int player = ::open(played.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(player, 0);
  ASSERT_EQ(::flock(player, LOCK_SH), 0);  // as a player holds the journal it plays
  const int playerFork = ::fork();         // in a process of its own
  if (playerFork == 0) {
    ::close(done[1]);
    char end;
    (void)!::read(done[0], &end, 1);
    _exit(0);
  }
  ::close(player);
  for (const std::string& path : {journal, played}) {
    SCOPED_TRACE(path);
    const std::vector<std::string> accepted = AllRoadsWrite(path, root_.path() + "/spooled");
    EXPECT_TRUE(accepted.empty()) << accepted.front();
    EXPECT_EQ(ReadHostFile(path), "journal");
  }
  ::close(done[1]);
  ::waitpid(maker, nullptr, 0);
  ::waitpid(playerFork, nullptr, 0);
  EXPECT_TRUE(qz::WriteUserFile(played, "job").ok());
  EXPECT_EQ(ReadHostFile(played), "job");
  ::unlink(journal.c_str());
  // This process's own journal takes its job.
  WCHAR own[MAX_PATH];
  ASSERT_NE(GetTempFileNameW(u"C:\\TEMP\\", u"ZQW", 0, own), 0u);
  MakeFile(root_.path() + "/spooled", "job");
  const qz::FileOutcome delivered = qz::PlaceUserFile(root_.path() + "/spooled", qz::HostPath(own));
  EXPECT_TRUE(delivered.ok()) << delivered.words;
  EXPECT_EQ(ReadHostFile(qz::HostPath(own)), "job");
  DeleteFileW(own);
  ::close(ready[0]);
  ::close(done[0]);
}

// A delivery's mark is the system's own lock of one byte, on the delivered file's open
// description: a program's write lock of the whole file (of its process, or of an open
// description) covers that byte but is no delivery, and the file is refused at once as
// in use, not waited for. A job that waited for another's delivery judges the place
// again once that job lets go: a program that took the file meanwhile (a flock of its
// own, taken before the mark went) has it refused. Each program holds its lock a few
// seconds and then lets go, so a wait that should not be ends.
TEST_F(UserFile, OnlyADeliverysOwnMarkIsWaitedForAndThePlaceIsJudgedAgain) {
  const std::string program = R"(
import fcntl, os, struct, sys, time
path, kind = sys.argv[1], sys.argv[2]
def lock(fd, start, length, command):
    fcntl.fcntl(fd, command, struct.pack('hhqqi', fcntl.F_WRLCK, os.SEEK_SET, start, length, 0))
fd = os.open(path, os.O_RDWR)
if kind == 'process': lock(fd, 0, 0, fcntl.F_SETLK)
elif kind == 'description': lock(fd, 0, 0, fcntl.F_OFD_SETLK)
else: lock(fd, 1 << 62, 1, fcntl.F_OFD_SETLK)
print('held', flush=True)
time.sleep(3)
if kind == 'mark':
    other = os.open(path, os.O_RDONLY)
    fcntl.flock(other, fcntl.LOCK_EX)
    os.close(fd)
    time.sleep(60)
)";
  const struct {
    const char* kind;
    const char* what;
  } cases[] = {
      {"process", "a program's lock of the whole file"},
      {"description", "a program's lock of the whole file, of its open description"},
      {"mark", "a delivery that ends with a program's flock taken before it let go"},
  };
  const std::string path = root_.path() + "/out.prn";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MakeFile(path, "earlier");
    int said[2];
    ASSERT_EQ(::pipe2(said, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, said[1], STDOUT_FILENO);
    const char* argv[] = {"python3", "-c", program.c_str(), path.c_str(), c.kind, nullptr};
    pid_t holder = 0;
    ASSERT_EQ(::posix_spawnp(&holder, "python3", &actions, nullptr, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(said[1]);
    std::string line;
    for (char ch = 0; line.size() < 5 && ::read(said[0], &ch, 1) == 1;) line += ch;
    ASSERT_EQ(line, "held\n");
    std::string name;
    qz::FileOutcome outcome;
    const int folder = qz::OpenUserFileFolder(path, &name, &outcome, qz::Writer::UsersOutput);
    ASSERT_GE(folder, 0) << outcome.words;
    const std::string problem = qz::OutputPlaceProblem(folder, name, path);
    ::close(folder);
    EXPECT_NE(problem.find(path + " is in use by a process"), std::string::npos) << problem;
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    ::close(said[0]);
    EXPECT_EQ(ReadHostFile(path), "earlier");
  }
}

// What a process holds in /proc takes no output, a file there that is not a link too:
// this process's name (writable by its owner) stays as it was.
TEST_F(UserFile, NoOutputIsWrittenInProc) {
  const std::string before = ReadHostFile("/proc/self/comm");
  ASSERT_FALSE(before.empty());
  for (const char* path : {"/proc/self/comm", "/proc/self/environ", "/proc/self/attr/current"}) {
    SCOPED_TRACE(path);
    const std::vector<std::string> accepted = AllRoadsWrite(path, root_.path() + "/spooled");
    EXPECT_TRUE(accepted.empty()) << accepted.front();
    const qz::FileOutcome outcome = qz::WriteUserFile(path, "job");
    EXPECT_NE(outcome.words.find("holds open"), std::string::npos) << outcome.words;
  }
  EXPECT_EQ(ReadHostFile("/proc/self/comm"), before);
}

// Every whole file is read by one bounded reader: a plain file whole, an empty one
// empty; one past the limit is refused with its size; a pipe, a device, a folder and what the kernel makes up as it is read (its size
// 0, its reads endless or changing) are no file of bytes, named as what they are, and
// nothing of them is taken.
TEST_F(UserFile, TheBoundedReaderReadsPlainFilesAloneAndNamesTheRest) {
  const std::string base = root_.path(), fifo = base + "/fifo", plain = base + "/plain", empty = base + "/empty",
                    large = base + "/large", folder = base + "/folder";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::ofstream(plain) << "twelve bytes";
  std::ofstream(empty) << "";
  std::ofstream(large) << std::string(13, 'x');
  std::filesystem::create_directory(folder);
  const struct {
    std::string path;
    qz::WholeFile read;
    std::string kind;
    std::string bytes;
    uint64_t size;
  } cases[] = {
      {plain, qz::WholeFile::kRead, "a file", "twelve bytes", 0},
      {empty, qz::WholeFile::kRead, "a file", "", 0},
      {large, qz::WholeFile::kTooLarge, "a file", "", 13},
      {fifo, qz::WholeFile::kNotAFile, "a pipe", "", 0},
      {"/dev/null", qz::WholeFile::kNotAFile, "a device", "", 0},
      {"/dev/zero", qz::WholeFile::kNotAFile, "a device", "", 0},
      {folder, qz::WholeFile::kNotAFile, "a folder", "", 0},
      {"/proc/self/status", qz::WholeFile::kNotAFile, "what the kernel makes up as it is read", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const int fd = ::open(c.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string bytes = "left over";
    uint64_t size = 0;
    EXPECT_EQ(qz::ReadWholeFile(fd, 12, &bytes, &size), c.read);
    EXPECT_EQ(bytes, c.bytes);
    EXPECT_EQ(size, c.size);
    EXPECT_EQ(qz::FileKindWords(fd), c.kind);
    ::close(fd);
  }
}
