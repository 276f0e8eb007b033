// The readers of the system's kept files (the caches of answers, the machine key, the
// registry's database, INI files) and its temporary folders, tried with what another
// user (uid 65534, no passwd entry needed) or a mishap can put at their places: a pipe
// nobody writes to, a link, a file or folder of another user's. Every reader answers at
// once (a reader that waits on a pipe would stop the test, which the alarm below ends
// as a failure) and takes nothing that is not the system's own.
#include <qz/ownname.h>
#include <qz/platform.h>
#include <qz/spooler.h>
#include <qz/userfile.h>
#include <wincrypt.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../engine/KeptFile.h"
#include "DriverFiles.h"
#include "TempRoot.h"

extern char** environ;

using qz::test::MachineTest;
using qz::test::ReadHostFile;
namespace kept = qz::engine::detail;

namespace {

constexpr uid_t kOther = 65534;
const char kSans[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// A reader that waits for a writer never returns: the alarm ends the program, which
// fails the test instead of hanging it.
class NoWaiting {
 public:
  NoWaiting() { ::alarm(120); }
  ~NoWaiting() { ::alarm(0); }
};

void MakeFile(const std::string& path, const std::string& text, mode_t mode = 0600) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  ::chmod(path.c_str(), mode);
}

mode_t TypeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & S_IFMT : 0;
}

// Runs `work` as the other user in a child and waits for it; its exit status.
int AsOther(const std::function<int()>& work) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kOther, kOther, kOther) != 0 ||
        ::setresuid(kOther, kOther, kOther) != 0)
      _exit(90);
    _exit(work());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The id of a process that has ended (and is not another's yet, as far as a test can tell).
pid_t EndedProcess() {
  const pid_t pid = ::fork();
  if (pid == 0) _exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid;
}

// A folder every user can reach and add to (sticky, as /tmp is), removed after.
class SharedFolder {
 public:
  SharedFolder() {
    std::string made = "/tmp/qzkept-XXXXXX";
    if (::mkdtemp(made.data()) != nullptr) path_ = made;
    ::chmod(path_.c_str(), 01777);
  }
  ~SharedFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace

class KeptFiles : public MachineTest {};

// What the one reader opens: only a plain file, looked at through the descriptor it
// opened; a kept file only at its own place, in a folder of the user's that nobody
// else may change, and only the user's own.
TEST_F(KeptFiles, TheOneReaderOpensOnlyWhatItMay) {
  NoWaiting guard;
  const std::string dir = root_.path() + "/kept";
  ASSERT_TRUE(qz::MakeUserFolder(dir).ok());
  MakeFile(dir + "/file", "bytes");
  MakeFile(root_.path() + "/elsewhere", "elsewhere");
  ASSERT_EQ(::mkfifo((dir + "/pipe").c_str(), 0600), 0);
  ASSERT_EQ(::symlink((root_.path() + "/elsewhere").c_str(), (dir + "/link").c_str()), 0);
  ASSERT_EQ(::mkdir((dir + "/folder").c_str(), 0700), 0);
  {
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un at{};
    at.sun_family = AF_UNIX;
    std::snprintf(at.sun_path, sizeof at.sun_path, "%s", (dir + "/socket").c_str());
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ::close(s);
  }
  struct Case {
    const char* name;
    bool kept;
    DWORD error;       // ERROR_SUCCESS: opened
    const char* text;  // what is read when opened
  } cases[] = {
      {"file", false, ERROR_SUCCESS, "bytes"},      {"file", true, ERROR_SUCCESS, "bytes"},
      {"link", false, ERROR_SUCCESS, "elsewhere"},  {"link", true, ERROR_ACCESS_DENIED, nullptr},
      {"pipe", false, ERROR_ACCESS_DENIED, nullptr}, {"pipe", true, ERROR_ACCESS_DENIED, nullptr},
      {"socket", true, ERROR_ACCESS_DENIED, nullptr}, {"folder", false, ERROR_ACCESS_DENIED, nullptr},
      {"missing", true, ERROR_FILE_NOT_FOUND, nullptr}, {"missing", false, ERROR_FILE_NOT_FOUND, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.kept ? " (kept)" : ""));
    qz::FileOutcome outcome;
    int folder = -1;
    std::string name;
    const int fd = qz::OpenUserFileToRead(dir + "/" + c.name, &outcome, c.kept, &folder, &name);
    EXPECT_EQ(fd >= 0 ? DWORD(ERROR_SUCCESS) : outcome.error, c.error) << outcome.words;
    if (fd >= 0) {
      char buf[64] = {};
      EXPECT_EQ(std::string(buf, size_t(std::max<ssize_t>(0, ::read(fd, buf, sizeof buf)))), c.text);
      EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "reads wait as usual once opened";
      ::close(fd);
    } else {
      EXPECT_FALSE(outcome.words.empty());
    }
    // The folder is handed over whether or not the file opened.
    EXPECT_GE(folder, 0);
    if (c.kept) EXPECT_EQ(name, c.name);
    if (folder >= 0) ::close(folder);
  }
  EXPECT_EQ(TypeOf(dir + "/pipe"), mode_t(S_IFIFO));
}

// Where the cache's folder or file is not the user's own, or others may change the
// folder, nothing is read from it; nothing is written into a folder that is not the
// user's alone (another user's file in it is replaced by the user's own where the user
// may replace it).
TEST_F(KeptFiles, ACacheOthersControlIsNeitherReadNorWritten) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the other user's entries are made with chown";
  static const char kMagic[8] = {'Q', 'Z', 'T', 'E', 'S', 'T', '0', '1'};
  const std::string bytes = kept::Framed(kMagic, 1, "answers");
  struct Case {
    const char* what;
    uid_t folderOwner;
    mode_t folderMode;
    uid_t fileOwner;
    bool read, written;
  } cases[] = {
      {"the user's own", ::geteuid(), 0700, ::geteuid(), true, true},
      {"a folder of another user's", kOther, 0755, kOther, false, false},
      {"the user's folder that others may change", ::geteuid(), 0777, kOther, false, false},
      {"the user's folder that the group may change", ::geteuid(), 0770, ::geteuid(), false, false},
      {"another user's file in the user's folder", ::geteuid(), 0755, kOther, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = root_.path() + "/cache-" + std::to_string(&c - cases);
    const std::string file = dir + "/answers.bin";
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    MakeFile(file, bytes);
    ASSERT_EQ(::chown(file.c_str(), c.fileOwner, c.fileOwner), 0);
    ASSERT_EQ(::chown(dir.c_str(), c.folderOwner, c.folderOwner), 0);
    ASSERT_EQ(::chmod(dir.c_str(), c.folderMode), 0);
    EXPECT_EQ(kept::ReadWhole(file, 1 << 20).has_value(), c.read);
    kept::WriteWhole(dir, file, "rebuilt");
    EXPECT_EQ(ReadHostFile(file), c.written ? "rebuilt" : bytes);
    if (c.written) EXPECT_EQ(kept::ReadWhole(file, 1 << 20).value_or(""), "rebuilt");
  }
}

// A link at a cache's place is not read through, and the rebuilt cache takes the
// link's place: the file it led to keeps its bytes.
TEST_F(KeptFiles, ACacheIsWrittenAtItsOwnPlaceNeverThroughALink) {
  const std::string dir = root_.path() + "/cache", notes = root_.path() + "/notes.txt";
  ASSERT_TRUE(qz::MakeUserFolder(dir).ok());
  MakeFile(notes, "the user's notes", 0644);
  ASSERT_EQ(::symlink(notes.c_str(), (dir + "/fonts-folder.bin").c_str()), 0);
  EXPECT_FALSE(kept::ReadWhole(dir + "/fonts-folder.bin", 1 << 20));
  kept::WriteWhole(dir, dir + "/fonts-folder.bin", "rebuilt");
  EXPECT_EQ(ReadHostFile(notes), "the user's notes");
  EXPECT_EQ(TypeOf(dir + "/fonts-folder.bin"), mode_t(S_IFREG));
  EXPECT_EQ(kept::ReadWhole(dir + "/fonts-folder.bin", 1 << 20).value_or(""), "rebuilt");
  // Missing folders above it are made, the user's alone.
  kept::WriteWhole(dir + "/a/b/c", dir + "/a/b/c/kept.bin", "deep");
  EXPECT_EQ(kept::ReadWhole(dir + "/a/b/c/kept.bin", 1 << 20).value_or(""), "deep");
  struct stat st {};
  ASSERT_EQ(::stat((dir + "/a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// A pipe at the place of any file the system reads back is not waited on: each reader
// answers as it does for a file it cannot use, and the pipe stays as it was.
TEST_F(KeptFiles, NoReaderWaitsOnAPipe) {
  NoWaiting guard;
  const std::string root = root_.path();
  struct Case {
    const char* what;
    std::string path;
    std::function<void()> use;
  } cases[] = {
      {"an INI file", root + "/c/TEMP/Test.ini",
       [] {
         WCHAR buf[16];
         EXPECT_EQ(GetPrivateProfileStringW(u"S", u"K", u"dflt", buf, 16, u"C:\\TEMP\\Test.ini"), 4u);
         EXPECT_FALSE(WritePrivateProfileStringW(u"S", u"K", u"V", u"C:\\TEMP\\Test.ini"));
         EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
       }},
      {"the Fonts folder's index", root + "/cache/fonts-folder.bin",
       [root] {
         EXPECT_FALSE(kept::ReadWhole(root + "/cache/fonts-folder.bin", 1 << 20));
         kept::WriteWhole(root + "/cache", root + "/cache/fonts-folder.bin", "index");
       }},
      {"the machine key", root + "/security/machine.key",
       [] {
         uint8_t digest[16];
         EXPECT_FALSE(qz::MachineKeyedDigest("x", 1, digest));
         BYTE secret[] = {1, 2, 3};
         DATA_BLOB in{sizeof secret, secret}, out{};
         EXPECT_FALSE(CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out));
       }},
      {"the registry's database", root + "/registry/registry.db",
       [] {
         HKEY key = nullptr;
         EXPECT_NE(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\QzKept", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                   nullptr),
                   ERROR_SUCCESS);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(qz::MakeUserFolder(c.path.substr(0, c.path.rfind('/'))).ok());
    ASSERT_EQ(::mkfifo(c.path.c_str(), 0600), 0);
    c.use();
    EXPECT_EQ(TypeOf(c.path), mode_t(S_IFIFO));
  }
}

// The temporary folders of a process (the player's embedded fonts, qzprint's pictures)
// live in the machine's temporary folder; what a killed process left is removed, and
// nothing else: only the user's own folders, of exactly the maker's name form, whose
// maker is gone, links never followed.
TEST_F(KeptFiles, TemporaryFoldersAreTheMachinesAndSweptOnlyWhenTheirMakerIsGone) {
  std::string why;
  const std::string made = qz::MakeTempFolder("qzprint-pages", &why);
  ASSERT_FALSE(made.empty()) << why;
  const std::string temp = root_.path() + "/c/TEMP";
  const std::optional<qz::OwnName> own = qz::ParseOwnName(made.substr(made.rfind('/') + 1));
  ASSERT_TRUE(own) << made;
  EXPECT_EQ(made.rfind(temp + "/", 0), 0u) << made;
  EXPECT_EQ(own->stem, "qzprint-pages");
  EXPECT_EQ(own->kind, "work");
  EXPECT_EQ(own->maker, ::getpid());
  struct stat st {};
  ASSERT_EQ(::stat(made.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  const pid_t goneId = EndedProcess();
  const std::string gone = std::to_string(goneId);
  const std::string victim = root_.path() + "/victim";
  ASSERT_TRUE(qz::MakeUserFolder(victim).ok());
  MakeFile(victim + "/keep", "kept");
  struct Case {
    std::string name;
    bool link;     // a link to the victim's folder, not a folder
    bool other;    // another user's
    bool removed;  // what a later maker does with it
  } cases[] = {
      {qz::MakeOwnName("qzprint-pages", "work", 0, goneId), false, false, true},
      {qz::MakeOwnName("qzprint-pages", "work", 7, goneId), false, false, true},
      {qz::MakeOwnName("qzplayer-fonts", "work", 0, goneId), false, false, false},  // another purpose: the job start's
      {qz::MakeOwnName("qzprint-pages", "work", 99), false, false, false},
      {qz::MakeOwnName("qzprint-pages", "part", 3, goneId), false, false, false},
      {".qzprint-pages.qz~" + gone + "-0x.work", false, false, false},
      {".qzprint-pages.qz~0" + gone + "-0.work", false, false, false},
      {".qzprint-pages.qz~" + gone + ".work", false, false, false},
      {"qzprint-pages.qz~" + gone + "-0.work", false, false, false},
      {".qzprint-pages." + gone + "-0", false, false, false},  // not the system's mark
      {qz::MakeOwnName("qzprint-pages", "work", 1, goneId), true, false, false},
      {qz::MakeOwnName("qzprint-pages", "work", 2, goneId), false, true, false},
      {".backup." + gone + "-12", false, false, false},  // a user's folder of that look: no purpose of the system's
  };
  for (const Case& c : cases) {
    const std::string path = temp + "/" + c.name;
    if (c.link) {
      ASSERT_EQ(::symlink(victim.c_str(), path.c_str()), 0);
      continue;
    }
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((path + "/sub").c_str(), 0700), 0);
    MakeFile(path + "/1.png", "picture");
    MakeFile(path + "/sub/x", "x");
    ASSERT_EQ(::symlink(victim.c_str(), (path + "/sub/link").c_str()), 0);
    if (c.other && ::geteuid() == 0) ASSERT_EQ(::chown(path.c_str(), kOther, kOther), 0);
  }
  const std::string second = qz::MakeTempFolder("qzprint-pages", &why);
  ASSERT_FALSE(second.empty()) << why;
  EXPECT_NE(second, made);
  for (const Case& c : cases) {
    if (c.other && ::geteuid() != 0) continue;
    EXPECT_EQ(TypeOf(temp + "/" + c.name) == 0, c.removed) << c.name;
  }
  EXPECT_EQ(ReadHostFile(victim + "/keep"), "kept") << "no link is followed";
  // A job's start removes those of every purpose.
  qz::RemoveAbandonedFiles();
  EXPECT_EQ(TypeOf(temp + "/" + qz::MakeOwnName("qzplayer-fonts", "work", 0, goneId)), 0u);
  EXPECT_NE(TypeOf(temp + "/.qzprint-pages.qz~" + gone + "-0x.work"), 0u);
  EXPECT_EQ(ReadHostFile(temp + "/.backup." + gone + "-12/sub/x"), "x") << "the user's folder stays whole";
  EXPECT_NE(TypeOf(made), 0u) << "a running process's folder stays";
  EXPECT_TRUE(qz::MakeTempFolder("backup", &why).empty()) << "only the system's purposes are made";
  qz::RemoveTempFolder(made);
  qz::RemoveTempFolder(second);
  EXPECT_EQ(TypeOf(made), 0u);
  EXPECT_EQ(ReadHostFile(victim + "/keep"), "kept");
}

// fontconfig's answers kept for a user, asked by a probe process with the environment
// the test gives it. Another user who points the victim's cache folder at a folder of
// their own (a link in a shared sticky folder, a HOME they own, a folder of the
// victim's that others may change) and puts a well-formed file of answers there does
// not have it taken: the victim's job asks fontconfig itself, and leaves their file as
// it was.
class KeptAnswers : public MachineTest {
 protected:
  void SetUp() override {
    dir_ = root_.path() + "/fc";
    std::filesystem::create_directories(dir_ + "/fonts");
    std::filesystem::copy_file(kSans, dir_ + "/fonts/sans.ttf");
    conf_ = dir_ + "/fonts.conf";
    std::ofstream(conf_) << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
                         << "<fontconfig>\n  <dir>" << dir_ << "/fonts</dir>\n  <cachedir>" << dir_
                         << "/fc-cache</cachedir>\n</fontconfig>\n";
  }

  struct Reply {
    std::string answer;
    bool started = false;
  };

  // Asks for DejaVu Sans (or the probe's `questions`) with HOME and XDG_CACHE_HOME as
  // given (empty: unset).
  Reply Ask(const std::string& home, const std::string& cache,
            const std::vector<std::string>& questions = {"DejaVu Sans"}) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string v(*e);
      bool ours = false;
      for (const char* name : {"FONTCONFIG_FILE=", "FONTCONFIG_PATH=", "QZ_SYSTEM_ROOT=", "HOME=", "XDG_CONFIG_HOME=",
                               "XDG_DATA_HOME=", "XDG_CACHE_HOME=", "ASAN_OPTIONS="})
        ours = ours || v.rfind(name, 0) == 0;
      if (!ours) env.push_back(v);
    }
    env.push_back("FONTCONFIG_FILE=" + conf_);
    env.push_back("QZ_SYSTEM_ROOT=" + root_.path());
    env.push_back("HOME=" + home);
    if (!cache.empty()) env.push_back("XDG_CACHE_HOME=" + cache);
    env.push_back("ASAN_OPTIONS=detect_leaks=0");
    std::vector<std::string> argv{QZ_FONT_PROBE};
    argv.insert(argv.end(), questions.begin(), questions.end());
    std::vector<char*> cargv, cenv;
    for (auto& a : argv) cargv.push_back(a.data());
    for (auto& e : env) cenv.push_back(e.data());
    cargv.push_back(nullptr);
    cenv.push_back(nullptr);
    int out[2];
    Reply reply;
    if (::pipe(out) != 0) return ADD_FAILURE() << "pipe", reply;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), cenv.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    char buf[4096];
    for (ssize_t n; rc == 0 && (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
    ::close(out[0]);
    if (rc != 0) return ADD_FAILURE() << "cannot start the probe", reply;
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
    std::istringstream lines(text);
    std::getline(lines, reply.answer);
    reply.started = text.find("\nstarted\n") != std::string::npos;
    return reply;
  }

  // The one file of answers in `folder`, by name, and its bytes.
  static std::pair<std::string, std::string> AnswersIn(const std::string& folder) {
    std::pair<std::string, std::string> found;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
      if (e.path().filename().string().rfind("fontconfig-", 0) == 0)
        found = {e.path().filename().string(), ReadHostFile(e.path().string())};
    return found;
  }

  std::string dir_, conf_;
};

TEST_F(KeptAnswers, AnotherUsersCacheIsNeverTaken) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the other user runs in a child with setresuid";
  SharedFolder shared;
  ASSERT_FALSE(shared.path().empty());
  const std::string clean = dir_ + "/fonts/sans.ttf 0";
  const std::string s = shared.path();
  struct Case {
    const char* what;
    std::string home, cache;  // the victim's environment
    std::string folder;       // where the victim's answers are kept
    // Turns the victim's good folder of answers (holding `file`) into the other user's.
    std::function<int(const std::string& file, const std::string& bytes)> attack;
  } cases[] = {
      {"a link in a shared sticky folder to the other user's own folder", s + "/home1", s + "/cache", s + "/cache/qz",
       [s](const std::string& file, const std::string& bytes) {
         std::filesystem::remove_all(s + "/cache");
         return AsOther([&] {
           if (::mkdir((s + "/mine").c_str(), 0755) != 0 || ::mkdir((s + "/mine/qz").c_str(), 0755) != 0) return 1;
           MakeFile(s + "/mine/qz/" + file, bytes, 0644);
           return ::symlink((s + "/mine").c_str(), (s + "/cache").c_str()) == 0 ? 0 : 2;
         });
       }},
      {"a HOME the other user owns", s + "/home2", "", s + "/home2/.cache/qz",
       [s](const std::string& file, const std::string& bytes) {
         std::filesystem::remove_all(s + "/home2");
         return AsOther([&] {
           for (const char* d : {"/home2", "/home2/.cache", "/home2/.cache/qz"})
             if (::mkdir((s + d).c_str(), 0755) != 0) return 1;
           MakeFile(s + "/home2/.cache/qz/" + file, bytes, 0644);
           return 0;
         });
       }},
      {"the victim's folder that others may change", s + "/home3", "", s + "/home3/.cache/qz",
       [s](const std::string& file, const std::string& bytes) {
         ::chmod((s + "/home3/.cache").c_str(), 0755);
         ::chmod((s + "/home3/.cache/qz").c_str(), 0777);
         return AsOther([&] {
           const std::string path = s + "/home3/.cache/qz/" + file;
           if (::unlink(path.c_str()) != 0) return 1;
           MakeFile(path, bytes, 0644);
           return 0;
         });
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The victim's own answers, taken while they are the victim's.
    ASSERT_EQ(::mkdir(c.home.c_str(), 0755), 0);
    if (!c.cache.empty()) ASSERT_EQ(::mkdir(c.cache.c_str(), 0700), 0);
    const Reply cold = Ask(c.home, c.cache);
    EXPECT_EQ(cold.answer, clean);
    EXPECT_TRUE(cold.started);
    const Reply warm = Ask(c.home, c.cache);
    EXPECT_EQ(warm.answer, clean);
    EXPECT_FALSE(warm.started) << "the user's own answers are taken";
    const auto [file, bytes] = AnswersIn(c.folder);
    ASSERT_FALSE(file.empty());
    // The other user's well-formed answers at the same place are not.
    ASSERT_EQ(c.attack(file, bytes), 0);
    ASSERT_EQ(ReadHostFile(c.folder + "/" + file), bytes);
    const Reply attacked = Ask(c.home, c.cache);
    EXPECT_EQ(attacked.answer, clean);
    EXPECT_TRUE(attacked.started) << "fontconfig is asked: the other user's answers are not taken";
    EXPECT_EQ(ReadHostFile(c.folder + "/" + file), bytes) << "nothing is written into the other user's folder";
    struct stat st {};
    ASSERT_EQ(::stat((c.folder + "/" + file).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kOther);
  }
}

// A pipe where the user's answers are kept holds up no job: it asks fontconfig.
TEST_F(KeptAnswers, APipeAtTheAnswersPlaceHoldsUpNoJob) {
  NoWaiting guard;
  const std::string home = dir_ + "/home";
  ASSERT_TRUE(qz::MakeUserFolder(home).ok());
  const Reply cold = Ask(home, "");
  ASSERT_TRUE(cold.started);
  const auto [file, bytes] = AnswersIn(home + "/.cache/qz");
  ASSERT_FALSE(file.empty());
  const std::string path = home + "/.cache/qz/" + file;
  ASSERT_EQ(::unlink(path.c_str()), 0);
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  const Reply again = Ask(home, "");
  EXPECT_EQ(again.answer, cold.answer);
  EXPECT_TRUE(again.started);
  EXPECT_EQ(TypeOf(path), mode_t(S_IFIFO));
}

// The answers kept are at most 1,024: a job that asks for more (the faces of a
// document's many rare characters) makes room with the answers asked once, never with
// one every job asks, so the next job answers its usual face without starting
// fontconfig.
TEST_F(KeptAnswers, AnAnswerAskedOftenOutlivesAFloodOfNewQuestions) {
  const std::string home = dir_ + "/home";
  ASSERT_TRUE(qz::MakeUserFolder(home).ok());
  const Reply first = Ask(home, "");
  ASSERT_TRUE(first.started);
  const Reply often = Ask(home, "", {"DejaVu Sans", "/", "--sweep", "1100"});
  EXPECT_EQ(often.answer, first.answer);
  const Reply next = Ask(home, "");
  EXPECT_EQ(next.answer, first.answer);
  EXPECT_FALSE(next.started) << "the answer asked twice is kept";
  const Reply swept = Ask(home, "", {"--sweep", "1"});
  EXPECT_TRUE(swept.started) << "the first characters asked once made room";
}

// The driver folder's entries are the system's own: whatever stands at a module's place
// (a link to a file of the user's, a pipe) is replaced by the link to the built module,
// never written through or waited on; one already in place stays.
TEST_F(KeptFiles, InstalledModulesTakeTheirOwnPlaces) {
  NoWaiting guard;
  const std::string built = root_.path() + "/built", notes = root_.path() + "/notes.txt";
  ASSERT_TRUE(qz::MakeUserFolder(built).ok());
  MakeFile(built + "/QZTEST.so", "module");
  MakeFile(notes, "the user's notes", 0644);
  bool placed = false;
  const std::string folder = qz::HostPath(qz::InstallDriverFiles(built, &placed));
  ASSERT_FALSE(folder.empty());
  EXPECT_TRUE(placed);
  const std::string module = folder + "/QZTEST.so";
  ASSERT_EQ(ReadHostFile(module), "module");
  EXPECT_FALSE(qz::InstallDriverFiles(built, &placed).empty());
  EXPECT_FALSE(placed) << "a module in place stays";
  struct Case {
    const char* what;
    std::function<int()> put;
  } cases[] = {
      {"a link to a file of the user's", [&] { return ::symlink(notes.c_str(), module.c_str()); }},
      {"a pipe", [&] { return ::mkfifo(module.c_str(), 0600); }},
      {"a copy with other bytes", [&] { return MakeFile(module, "other"), 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(::unlink(module.c_str()), 0);
    ASSERT_EQ(c.put(), 0);
    EXPECT_FALSE(qz::InstallDriverFiles(built, &placed).empty());
    EXPECT_TRUE(placed);
    EXPECT_EQ(TypeOf(module), mode_t(S_IFLNK));
    EXPECT_EQ(ReadHostFile(module), "module");
    EXPECT_EQ(ReadHostFile(notes), "the user's notes");
  }
}
