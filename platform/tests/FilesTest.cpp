#include <processthreadsapi.h>
#include <qz/fileidentity.h>
#include <qz/listfilelock.h>
#include <qz/machineroot.h>
#include <qz/platform.h>
#include <qz/spooler.h>
#include <qz/userfile.h>

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include <ctime>

#include <gtest/gtest.h>

#include "TempRoot.h"

using qz::test::MachineTest;

class Files : public MachineTest {};

// A list's lock is taken once by a process: the thread that holds it takes it again by
// any path that reaches the same lock file (another case of the machine's names) without
// waiting on itself; another thread waits until the last hold goes.
TEST_F(Files, AListsLockIsTakenOncePerProcess) {
  ASSERT_TRUE(CreateDirectoryW(u"C:\\Lists", nullptr));
  auto outer = std::make_unique<qz::ListFileLock>(u"C:\\Lists\\Marks.ini");
  ASSERT_TRUE(outer->held());
  std::atomic<int> taken{0};
  std::thread same([&] {
    // Not this thread's hold: it waits.
    const qz::ListFileLock other(u"C:\\Lists\\Marks.ini");
    taken = other.held() ? 1 : -1;
  });
  {
    const qz::ListFileLock again(u"c:\\lists\\MARKS.INI");  // the same lock file, named otherwise
    EXPECT_TRUE(again.held());
    const qz::ListFileLock third(u"C:\\Lists\\Marks.ini");
    EXPECT_TRUE(third.held());
  }
  // The first hold still holds the lock after the later ones went.
  ::usleep(100000);
  EXPECT_EQ(taken.load(), 0) << "another thread took a lock this one holds";
  outer.reset();
  same.join();
  EXPECT_EQ(taken.load(), 1);
}

// A pipe says what it holds without a read waiting for more: what was written, and no
// more once a reader took it; a file is no pipe.
TEST_F(Files, APipeSaysWhatItHoldsWithoutWaiting) {
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 0));
  DWORD held = 99;
  ASSERT_TRUE(PeekNamedPipe(readEnd, nullptr, 0, nullptr, &held, nullptr));
  EXPECT_EQ(held, 0u);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(writeEnd, "12345", 5, &n, nullptr));
  ASSERT_TRUE(PeekNamedPipe(readEnd, nullptr, 0, nullptr, &held, nullptr));
  EXPECT_EQ(held, 5u);
  char got[3];
  ASSERT_TRUE(ReadFile(readEnd, got, 3, &n, nullptr));
  ASSERT_TRUE(PeekNamedPipe(readEnd, nullptr, 0, nullptr, &held, nullptr));
  EXPECT_EQ(held, 2u);
  CloseHandle(readEnd);
  CloseHandle(writeEnd);
  HANDLE file = CreateFileW(u"C:\\notes.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(PeekNamedPipe(file, nullptr, 0, nullptr, &held, nullptr));
  CloseHandle(file);
}

TEST_F(Files, WindowsPathsMapUnderTheRootAndMatchWithoutCase) {
  EXPECT_EQ(qz::HostPath(u"C:\\WINDOWS\\system32"), root_.path() + "/c/WINDOWS/system32");
  // The folder exists as "WINDOWS"; another case finds it.
  EXPECT_EQ(qz::HostPath(u"c:\\windows\\SYSTEM32\\x.txt"), root_.path() + "/c/WINDOWS/system32/x.txt");
  EXPECT_EQ(qz::WindowsPath(root_.path() + "/c/TEMP/a.b"), u"C:\\TEMP\\a.b");
  EXPECT_EQ(qz::WindowsPath("/usr/lib"), u"Z:\\usr\\lib");
  EXPECT_EQ(qz::HostPath(u"Z:\\usr\\lib"), "/usr/lib");
}

// A module asked for by its Windows name is its ".so" file, for the file calls as for
// the loader; a name that is neither stays missing.
TEST_F(Files, ModuleNamesFindTheirFiles) {
  const std::string folder = root_.path() + "/c/Mods";
  ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
  fclose(fopen((folder + "/QZMOD.so").c_str(), "w"));
  EXPECT_EQ(GetFileAttributesW(u"C:\\Mods\\QZMOD.DLL") & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_NE(GetFileAttributesW(u"C:\\Mods\\qzmod.dll"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetFileAttributesW(u"C:\\Mods\\OTHER.DLL"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(GetFileAttributesW(u"C:\\Mods\\QZMOD.TXT"), INVALID_FILE_ATTRIBUTES);
  // A program's Windows name "X.EXE" is its file "X".
  fclose(fopen((folder + "/QZPROG").c_str(), "w"));
  EXPECT_EQ(GetFileAttributesW(u"C:\\Mods\\QZPROG.EXE") & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_EQ(GetFileAttributesW(u"C:\\Mods\\QZMOD.EXE"), INVALID_FILE_ATTRIBUTES);
}

// Folder listings are kept for case-blind matching; a change of the folder's entries
// must show at once, also in a folder whose listing has settled.
TEST_F(Files, CaseBlindMatchesFollowFolderChanges) {
  const std::string folder = root_.path() + "/c/Listed";
  ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
  auto touch = [&](const std::string& name) { fclose(fopen((folder + "/" + name).c_str(), "w")); };
  touch("Alpha.txt");
  sleep(2);  // the folder's last change now lies well before the next listing
  EXPECT_EQ(qz::HostPath(u"C:\\LISTED\\ALPHA.TXT"), folder + "/Alpha.txt");
  EXPECT_EQ(qz::HostPath(u"C:\\LISTED\\alpha.TXT"), folder + "/Alpha.txt");  // from the kept listing
  EXPECT_EQ(qz::HostPath(u"C:\\LISTED\\BETA.TXT"), folder + "/BETA.TXT");
  touch("Beta.txt");
  EXPECT_EQ(qz::HostPath(u"C:\\LISTED\\BETA.TXT"), folder + "/Beta.txt");
  ASSERT_EQ(rename((folder + "/Alpha.txt").c_str(), (folder + "/Gamma.txt").c_str()), 0);
  EXPECT_EQ(qz::HostPath(u"C:\\LISTED\\ALPHA.TXT"), folder + "/ALPHA.TXT");
  EXPECT_EQ(qz::HostPath(u"c:\\listed\\GAMMA.txt"), folder + "/Gamma.txt");
  // Another folder put in the first one's place is listed afresh.
  ASSERT_EQ(rename(folder.c_str(), (folder + "-old").c_str()), 0);
  ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
  touch("Delta.txt");
  EXPECT_EQ(qz::HostPath(u"C:\\LISTED\\GAMMA.TXT"), folder + "/GAMMA.TXT");
  EXPECT_EQ(qz::HostPath(u"C:\\LISTED\\DELTA.TXT"), folder + "/Delta.txt");
}

// A walk into the machine root goes on from the root folder its making held: a folder
// above the root swapped for another afterwards leads no write, no folder and no read
// into the other one. A root set anew is the folder the path names then.
TEST(MachineRoot, AWalkIntoTheRootGoesOnFromTheFolderItsMakingHeld) {
  char made[] = "/tmp/qzheld-XXXXXX";
  ASSERT_NE(mkdtemp(made), nullptr);
  const std::string base = made, root = base + "/a/root", moved = base + "/moved/root";
  ASSERT_EQ(mkdir((base + "/a").c_str(), 0700), 0);
  qz::SetSystemRoot(root);
  ASSERT_EQ(qz::SystemRootProblem(), "");
  ASSERT_EQ(qz::SystemRoot(), root);
  ASSERT_EQ(rename((base + "/a").c_str(), (base + "/moved").c_str()), 0);
  // What the path names now: another machine root, with a file of its own.
  for (const char* folder : {"/a", "/a/root", "/a/root/c", "/a/root/c/TEMP"})
    ASSERT_EQ(mkdir((base + folder).c_str(), 0700), 0);
  for (const char* file : {"/.qzdriver-root", "/c/TEMP/in.txt"}) {
    FILE* other = fopen((root + file).c_str(), "w");
    ASSERT_NE(other, nullptr);
    fclose(other);
  }

  EXPECT_TRUE(qz::WriteUserFile(root + "/c/TEMP/out.txt", "held", 0600, qz::Writer::SystemsOwn).ok());
  EXPECT_EQ(qz::test::ReadHostFile(moved + "/c/TEMP/out.txt"), "held");
  EXPECT_NE(access((root + "/c/TEMP/out.txt").c_str(), F_OK), 0);
  EXPECT_TRUE(qz::MakeUserFolder(root + "/c/TEMP/sub").ok());
  struct stat st {};
  EXPECT_EQ(stat((moved + "/c/TEMP/sub").c_str(), &st), 0);
  EXPECT_NE(stat((root + "/c/TEMP/sub").c_str(), &st), 0);
  qz::FileOutcome outcome;
  EXPECT_LT(qz::OpenUserFileToRead(root + "/c/TEMP/in.txt", &outcome), 0);
  EXPECT_EQ(outcome.error, DWORD(ERROR_FILE_NOT_FOUND)) << outcome.words;

  qz::SetSystemRoot(root);
  ASSERT_EQ(qz::SystemRootProblem(), "");
  EXPECT_TRUE(qz::WriteUserFile(root + "/c/TEMP/out.txt", "named", 0600, qz::Writer::SystemsOwn).ok());
  EXPECT_EQ(qz::test::ReadHostFile(root + "/c/TEMP/out.txt"), "named");
  EXPECT_EQ(qz::test::ReadHostFile(moved + "/c/TEMP/out.txt"), "held");
  nftw(base.c_str(), [](const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }, 16,
       FTW_DEPTH | FTW_PHYS);
}

TEST_F(Files, WriteReadDeleteThroughWindowsCalls) {
  const WCHAR* name = u"C:\\TEMP\\Data.bin";
  HANDLE h = CreateFileW(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(h, "hello", 5, &written, nullptr));
  EXPECT_EQ(written, 5u);
  CloseHandle(h);
  h = CreateFileW(u"c:\\temp\\DATA.BIN", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetFileSize(h, nullptr), 5u);
  char buf[8] = {};
  DWORD got = 0;
  ASSERT_TRUE(ReadFile(h, buf, 8, &got, nullptr));
  EXPECT_EQ(std::string(buf, got), "hello");
  CloseHandle(h);
  EXPECT_TRUE(DeleteFileW(name));
  EXPECT_FALSE(DeleteFileW(name));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(CreateFileW(name, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(CreateFileW(u"C:\\NoSuchFolder\\x", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
}

TEST_F(Files, TempFileNamesUseThreeLetterPrefixes) {
  WCHAR folder[MAX_PATH];
  ASSERT_GT(GetTempPathW(MAX_PATH, folder), 0u);
  EXPECT_EQ(std::u16string(folder), u"C:\\TEMP\\");
  WCHAR a[MAX_PATH], b[MAX_PATH];
  ASSERT_NE(GetTempFileNameW(folder, u"ZQWX", 0, a), 0u);
  ASSERT_NE(GetTempFileNameW(folder, u"ZQW", 0, b), 0u);
  std::u16string first(a), second(b);
  EXPECT_EQ(first.substr(0, 11), u"C:\\TEMP\\ZQW");
  EXPECT_NE(first, second);
  EXPECT_EQ(first.substr(first.size() - 4), u".TMP");
  // Unique names are created as empty files.
  struct stat st;
  ASSERT_EQ(stat(qz::HostPath(first).c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  // With a number, the name is only formed.
  WCHAR c[MAX_PATH];
  EXPECT_EQ(GetTempFileNameW(folder, u"EDS", 0x1a2b, c), 0x1a2bu);
  EXPECT_EQ(std::u16string(c), u"C:\\TEMP\\EDS1A2B.TMP");
  EXPECT_EQ(GetFileAttributesW(c), INVALID_FILE_ATTRIBUTES);
}

// Temporary files hold the user's journals: owner-only in an owner-only folder. The
// system knows the temporary files it made by the very file, never by a name anyone may
// give a file there: one it made that nobody holds and that has not changed for long (a
// killed process's) goes when the next of its kind is made and when a job starts; one
// still held or lately changed stays, and so does every file it did not make, whatever
// its name, age or lock, also one put at the name of a file it made once that is gone.
// A job its maker delivers into it (a journal) is still the made file; a user's output
// put over one nobody holds any more is the user's.
TEST_F(Files, OnlyTheTempFilesTheSystemMadeAndNobodyHoldsGo) {
  const std::string temp = root_.path() + "/c/TEMP";
  struct stat st;
  ASSERT_EQ(stat(temp.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A file GetTempFileNameW made, let go of by its maker as a killed process leaves it,
  // or still held.
  auto made = [](bool letGo) {
    WCHAR name[MAX_PATH] = {};
    EXPECT_NE(GetTempFileNameW(u"C:\\TEMP\\", u"ZQW", 0, name), 0u);
    if (letGo) qz::ReleaseTempFileHold(name);
    return qz::HostPath(name);
  };
  // A file another program (or the user) writes at `path`.
  auto written = [](const std::string& path) {
    std::FILE* out = std::fopen(path.c_str(), "w");
    EXPECT_NE(out, nullptr) << path;
    if (out) std::fputs("the user's", out), std::fclose(out);
    return path;
  };
  // A file made, and a job's bytes delivered into it as a job is delivered into its
  // journal: by its maker while it holds it, or over it once let go of (a user's output
  // there).
  auto delivered = [this, &written](bool byItsMaker) {
    WCHAR name[MAX_PATH] = {};
    EXPECT_NE(GetTempFileNameW(u"C:\\TEMP\\", u"ZQW", 0, name), 0u);
    if (!byItsMaker) qz::ReleaseTempFileHold(name);
    const qz::FileOutcome placed = qz::PlaceUserFile(written(root_.path() + "/spooled"), qz::HostPath(name));
    EXPECT_TRUE(placed.ok()) << placed.words;
    qz::ReleaseTempFileHold(name);
    return qz::HostPath(name);
  };
  // A file made and handed to the program started to work on it (a journal to its
  // player): one that lives (stopped as it starts, before it could open the file) or
  // one that ended.
  std::vector<pid_t> players;
  auto handed = [&players](bool lives) {
    WCHAR name[MAX_PATH] = {};
    EXPECT_NE(GetTempFileNameW(u"C:\\TEMP\\", u"ZQW", 0, name), 0u);
    qz::HandTempFileHold(name);
    std::u16string line = lives ? u"Z:\\bin\\sh -c \"kill -STOP $$\"" : u"Z:\\bin\\true";
    STARTUPINFOW si{};
    PROCESS_INFORMATION pi{};
    EXPECT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    const pid_t pid = pid_t(pi.dwProcessId);
    if (lives) {
      players.push_back(pid);
      int status = 0;
      waitpid(pid, &status, WUNTRACED);
    } else {
      EXPECT_EQ(WaitForSingleObject(pi.hProcess, 10000), DWORD(WAIT_OBJECT_0));
    }
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return qz::HostPath(name);
  };
  struct Case {
    std::string what, path;
    bool old;          // unchanged for an hour
    bool playerHolds;  // held under a lock by another open file, as a player holds its journal
    bool kept;
  };
  std::vector<Case> cases = {
      {"handed to a player stopped as it starts", handed(true), true, false, true},
      {"handed to a player that ended", handed(false), true, false, false},
      {"made and let go", made(true), true, false, false},
      {"made, let go and held by its player", made(true), true, true, true},
      {"made, let go and lately changed", made(true), false, false, true},
      {"made and held by its maker", made(false), true, false, true},
      {"a user's file of the system's name form", written(temp + "/ZQW1.TMP"), true, false, true},
      {"another program's file of the form", written(temp + "/EDS3.TMP"), true, false, true},
      {"made and delivered into by its maker", delivered(true), true, false, false},
      {"a user's output delivered over a made one let go of", delivered(false), true, false, true},
  };
  // The name of a file the system made, the file deleted by another program (the
  // system not told) or replaced, and the user's file there.
  const std::string deleted = made(true);
  ASSERT_EQ(unlink(deleted.c_str()), 0);
  cases.push_back({"a user's file where a made one was deleted", written(deleted), true, false, true});
  const std::string replaced = made(true);
  ASSERT_EQ(rename(written(temp + "/mine.txt").c_str(), replaced.c_str()), 0);
  cases.push_back({"a user's file moved over a made one", replaced, true, false, true});

  std::vector<int> holders;
  for (const Case& c : cases) {
    timeval old[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
    if (c.old) ASSERT_EQ(utimes(c.path.c_str(), old), 0) << c.what;
    if (!c.playerHolds) continue;
    holders.push_back(open(c.path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(flock(holders.back(), LOCK_SH), 0) << c.what;
  }
  const struct {
    const char* sweep;
    std::function<void()> run;
  } sweeps[] = {
      {"the next file made", [] {
         WCHAR next[MAX_PATH];
         ASSERT_NE(GetTempFileNameW(u"C:\\TEMP\\", u"ZQW", 0, next), 0u);
         struct stat file;
         ASSERT_EQ(stat(qz::HostPath(next).c_str(), &file), 0);
         EXPECT_EQ(file.st_mode & 0777, 0600u);
         EXPECT_TRUE(DeleteFileW(next));
       }},
      {"a job's start", [] { qz::RemoveAbandonedFiles(); }},
  };
  for (const auto& s : sweeps) {
    s.run();
    for (const Case& c : cases) EXPECT_EQ(access(c.path.c_str(), F_OK) == 0, c.kept) << s.sweep << ": " << c.what;
  }
  for (int fd : holders) close(fd);
  for (pid_t pid : players) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
}

// A made file's entry marks it only in the very form the system writes: the same
// identity written another way (a sign, a blank, a base prefix, capitals, a leading
// zero, a number past its field, a birth time the file lacks or one left out) marks
// nothing, and the file it would name, let go of and unchanged for an hour, is kept by
// the sweep; the entry as written marks it.
TEST_F(Files, OnlyAnEntryInTheSystemsOwnFormMarksAMadeFile) {
  const std::string entries = root_.path() + "/tempfiles";
  // The identity part of the one entry of the file `host` ("@" on), or empty.
  auto entryOf = [&entries](const std::string& host) {
    const std::string name = host.substr(host.rfind('/') + 1) + "@";
    std::string found;
    if (DIR* d = opendir(entries.c_str())) {
      while (dirent* e = readdir(d))
        if (std::string(e->d_name).rfind(name, 0) == 0) found = std::string(e->d_name).substr(name.size() - 1);
      closedir(d);
    }
    return found;
  };
  const struct {
    const char* what;
    std::function<std::string(const std::string& mark)> rewrite;  // "@device.inode..." to another form
    bool kept;
  } cases[] = {
      {"as written", [](const std::string& m) { return m; }, false},
      {"a plus sign", [](const std::string& m) { return "@+" + m.substr(1); }, true},
      {"a blank", [](const std::string& m) { return "@ " + m.substr(1); }, true},
      {"a base prefix", [](const std::string& m) { return "@0x" + m.substr(1); }, true},
      {"a leading zero", [](const std::string& m) { return "@0" + m.substr(1); }, true},
      {"capitals", [](const std::string& m) {
         std::string up = m;
         for (char& c : up) c = char(std::toupper((unsigned char)c));
         return up == m ? "@A" + m.substr(1) : up;
       }, true},
      {"a signed inode", [](const std::string& m) { return m.substr(0, m.find('.') + 1) + "+" + m.substr(m.find('.') + 1); }, true},
      {"a device past 64 bits", [](const std::string& m) { return "@1" + std::string(16, '0') + m.substr(m.find('.')); }, true},
      {"a part too many", [](const std::string& m) { return m + ".0"; }, true},
      {"the other side of its birth time", [](const std::string& m) {
         const size_t second = m.find('.', m.find('.') + 1);
         return second == std::string::npos ? m + ".1.0" : m.substr(0, second);
       }, true},
  };
  for (const auto& c : cases) {
    WCHAR made[MAX_PATH] = {};
    ASSERT_NE(GetTempFileNameW(u"C:\\TEMP\\", u"ZQW", 0, made), 0u);
    qz::ReleaseTempFileHold(made);
    const std::string host = qz::HostPath(made);
    const std::string name = host.substr(host.rfind('/') + 1), mark = entryOf(host);
    ASSERT_FALSE(mark.empty()) << c.what;
    ASSERT_EQ(rename((entries + "/" + name + mark).c_str(), (entries + "/" + name + c.rewrite(mark)).c_str()), 0)
        << c.what;
    timeval old[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
    ASSERT_EQ(utimes(host.c_str(), old), 0) << c.what;
    qz::RemoveAbandonedFiles();
    EXPECT_EQ(access(host.c_str(), F_OK) == 0, c.kept) << c.what << ": " << name + c.rewrite(mark);
    unlink(host.c_str());
  }
}

// Deleting a temporary file the system made, by any road, leaves nothing of it: no
// other name of the file, and nothing of what the system knew of it; what another
// program deleted or moved away without telling it is forgotten by the next sweep.
TEST_F(Files, ADeletedTempFileLeavesNothingBehind) {
  const std::string entries = root_.path() + "/tempfiles";
  // How many entries the system keeps of the file `host` (its name, any identity).
  auto entriesOf = [&entries](const std::string& host) {
    const std::string name = host.substr(host.rfind('/') + 1) + "@";
    int n = 0;
    if (DIR* d = opendir(entries.c_str())) {
      while (dirent* e = readdir(d)) n += std::string(e->d_name).rfind(name, 0) == 0;
      closedir(d);
    }
    return n;
  };
  auto sweep = [] {
    WCHAR next[MAX_PATH];
    ASSERT_NE(GetTempFileNameW(u"C:\\TEMP\\", u"ZQW", 0, next), 0u);
    EXPECT_TRUE(DeleteFileW(next));
  };
  const struct {
    const char* what;
    std::function<void(const std::u16string& name)> end;
    nlink_t links;  // the file's names afterwards
  } cases[] = {
      {"DeleteFileW", [](const std::u16string& name) { EXPECT_TRUE(DeleteFileW(name.c_str())); }, 0},
      {"closed to be deleted",
       [](const std::u16string& name) {
         HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE,
                                nullptr);
         ASSERT_NE(h, INVALID_HANDLE_VALUE);
         CloseHandle(h);
       },
       0},
      {"deleted by another program",
       [&sweep](const std::u16string& name) {
         ASSERT_EQ(unlink(qz::HostPath(name).c_str()), 0);
         sweep();
       },
       0},
      {"moved away by another program",
       [&sweep](const std::u16string& name) {
         ASSERT_EQ(rename(qz::HostPath(name).c_str(), (qz::HostPath(name) + ".kept").c_str()), 0);
         sweep();
       },
       1},
  };
  for (const auto& c : cases) {
    WCHAR made[MAX_PATH];
    ASSERT_NE(GetTempFileNameW(u"C:\\TEMP\\", u"ZQW", 0, made), 0u);
    const std::string host = qz::HostPath(made);
    EXPECT_EQ(entriesOf(host), 1) << c.what << ": known when made";
    const int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    c.end(made);
    EXPECT_NE(access(host.c_str(), F_OK), 0) << c.what;
    EXPECT_EQ(entriesOf(host), 0) << c.what;
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(st.st_nlink, c.links) << c.what;
    close(fd);
    unlink((host + ".kept").c_str());
  }
}

// The names a folder holds (its entries but "." and ".."), sorted.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A temporary file the system cannot enter is not made: on a file system with no
// inode left, or with one left (the file's, none for its entry), GetTempFileNameW fails
// with the disk-full error and leaves neither a file nor an entry, and a job delivered
// into a made file keeps out of its place; once there is room again it makes and
// enters one. The user's file of the name form stays.
TEST_F(Files, ATempFileTheSystemCannotEnterIsNotMade) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: a small file system is mounted";
  const std::string small = root_.path() + "/small";
  ASSERT_EQ(mkdir(small.c_str(), 0700), 0);
  if (mount("qztest", small.c_str(), "tmpfs", 0, "size=1m,nr_inodes=100") != 0)
    GTEST_SKIP() << "a tmpfs cannot be mounted here: " << std::strerror(errno);
  const std::string machine = small + "/machine", temp = machine + "/c/TEMP", entries = machine + "/tempfiles";
  qz::SetSystemRoot(machine);
  ASSERT_EQ(qz::SystemRootProblem(), "");
  WCHAR first[MAX_PATH];
  ASSERT_NE(GetTempFileNameW(u"C:\\TEMP\\", u"ZQW", 0, first), 0u);
  std::fclose(std::fopen((temp + "/ZQW1.TMP").c_str(), "w"));
  // A job to be delivered into the made file from another file system: copied beside
  // it, and put in its place only once entered.
  const std::string spooled = root_.path() + "/spooled";
  std::FILE* job = std::fopen(spooled.c_str(), "w");
  ASSERT_NE(job, nullptr);
  std::fputs("the job", job);
  std::fclose(job);
  const std::vector<std::string> madeBefore = Names(temp), enteredBefore = Names(entries);
  ASSERT_EQ(madeBefore.size(), 2u);
  ASSERT_EQ(enteredBefore.size(), 1u);
  // The file system's inodes taken, one file each.
  std::vector<std::string> fillers;
  for (int n = 0;; ++n) {
    const std::string filler = small + "/filler" + std::to_string(n);
    const int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      ASSERT_EQ(errno, ENOSPC);
      break;
    }
    close(fd);
    fillers.push_back(filler);
  }
  ASSERT_FALSE(fillers.empty());
  for (const int left : {0, 1}) {
    if (left == 1) ASSERT_EQ(unlink(fillers.back().c_str()), 0);
    WCHAR name[MAX_PATH];
    SetLastError(0);
    EXPECT_EQ(GetTempFileNameW(u"C:\\TEMP\\", u"ZQW", 0, name), 0u) << left << " inodes left";
    EXPECT_EQ(GetLastError(), DWORD(ERROR_DISK_FULL)) << left << " inodes left";
    EXPECT_EQ(Names(temp), madeBefore) << left << " inodes left";
    EXPECT_EQ(Names(entries), enteredBefore) << left << " inodes left";
    EXPECT_FALSE(qz::PlaceUserFile(spooled, qz::HostPath(first)).ok()) << left << " inodes left";
    EXPECT_EQ(qz::test::ReadHostFile(qz::HostPath(first)), "") << left << " inodes left";
    EXPECT_EQ(Names(temp), madeBefore) << left << " inodes left";
    EXPECT_EQ(Names(entries), enteredBefore) << left << " inodes left";
  }
  for (const std::string& filler : fillers) unlink(filler.c_str());
  WCHAR name[MAX_PATH];
  ASSERT_NE(GetTempFileNameW(u"C:\\TEMP\\", u"ZQW", 0, name), 0u);
  EXPECT_TRUE(qz::HoldsMadeTempFile(name));
  EXPECT_EQ(Names(entries).size(), 2u);
  EXPECT_TRUE(DeleteFileW(name));
  EXPECT_TRUE(DeleteFileW(first));
  EXPECT_EQ(qz::test::ReadHostFile(temp + "/ZQW1.TMP"), "");
  qz::SetSystemRoot(root_.path());
  umount2(small.c_str(), MNT_DETACH);
}

// A process killed while it makes a temporary file, or while it delivers a job into
// the one it made (as a job goes into its journal), at any point between two of its
// system calls, leaves nothing a later sweep does not take: no file the system made or
// put in a made file's place is ever without its entry. Each round runs the road in a
// child traced from here and killed at its next stop; a user's file of the name form
// stays.
TEST_F(Files, AMakerKilledAtAnyStepLeavesNoTempFileUnswept) {
  const std::string temp = root_.path() + "/c/TEMP", entries = root_.path() + "/tempfiles";
  const std::string spooled = root_.path() + "/spooled";
  std::fclose(std::fopen((temp + "/ZQW1.TMP").c_str(), "w"));
  WCHAR first[MAX_PATH];  // the root's folder of entries made
  ASSERT_NE(GetTempFileNameW(u"C:\\TEMP\\", u"ZQW", 0, first), 0u);
  ASSERT_TRUE(DeleteFileW(first));
  WCHAR made[MAX_PATH] = {};  // the child's, made before it is traced
  const struct {
    const char* what;
    std::function<bool()> before;  // in the child, before it is traced
    std::function<bool()> road;    // in the child, traced
  } roads[] = {
      {"made", [] { return true; }, [] {
         WCHAR name[MAX_PATH];
         return GetTempFileNameW(u"C:\\TEMP\\", u"ZQW", 0, name) != 0;
       }},
      {"delivered into",
       [&made, &spooled] {
         std::FILE* out = std::fopen(spooled.c_str(), "w");
         if (!out) return false;
         std::fputs("the job", out);
         std::fclose(out);
         return GetTempFileNameW(u"C:\\TEMP\\", u"ZQW", 0, made) != 0;
       },
       [&made, &spooled] { return qz::PlaceUserFile(spooled, qz::HostPath(made)).ok(); }},
  };
  for (const auto& r : roads) {
    int killedAt = 0;
    for (int stop = 1;; ++stop) {
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        if (!r.before()) _exit(4);
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(3);
        raise(SIGSTOP);
        _exit(r.road() ? 0 : 1);
      }
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      if (WIFEXITED(status) && WEXITSTATUS(status) == 3) GTEST_SKIP() << "no process can be traced here";
      ASSERT_TRUE(WIFSTOPPED(status)) << r.what << ": the child could not begin";
      ASSERT_EQ(ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL), 0);
      // Runs to the child's `stop`-th entry into or return from a system call.
      bool killed = false;
      for (int stops = 0;;) {
        ASSERT_EQ(ptrace(PTRACE_SYSCALL, child, nullptr, nullptr), 0);
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (WIFEXITED(status) || WIFSIGNALED(status)) break;
        if (WIFSTOPPED(status) && WSTOPSIG(status) == (SIGTRAP | 0x80) && ++stops == stop) {
          kill(child, SIGKILL);
          waitpid(child, &status, 0);
          killed = true;
          break;
        }
      }
      if (!killed) {
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << r.what << ": the road failed at its end";
        break;
      }
      killedAt = stop;
      // What the killed child left, aged past the sweep's wait, and swept.
      for (const std::string& name : Names(temp)) {
        timeval old[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
        utimes((temp + "/" + name).c_str(), old);
      }
      qz::RemoveAbandonedFiles();
      EXPECT_EQ(Names(temp), std::vector<std::string>{"ZQW1.TMP"}) << r.what << ", killed at stop " << stop;
      EXPECT_EQ(Names(entries), std::vector<std::string>{}) << r.what << ", killed at stop " << stop;
      for (const std::string& name : Names(temp))
        if (name != "ZQW1.TMP") unlink((temp + "/" + name).c_str());
      unlink(spooled.c_str());
    }
    EXPECT_GT(killedAt, 4) << r.what << ": the child was stopped at few system calls";
  }
}

// A sweep run while a process makes a temporary file, at any point between two of its
// system calls, takes nothing of it: once the maker is let go on, its file has its
// entry. Each round runs the maker in a child traced from here, stopped at its next
// stop while this process sweeps.
TEST_F(Files, ASweepAtAnyStepOfAMakerLeavesItsFileEntered) {
  const std::string temp = root_.path() + "/c/TEMP", entries = root_.path() + "/tempfiles";
  WCHAR first[MAX_PATH];  // the root's folder of entries made
  ASSERT_NE(GetTempFileNameW(u"C:\\TEMP\\", u"ZQW", 0, first), 0u);
  ASSERT_TRUE(DeleteFileW(first));
  int sweptAt = 0;
  for (int stop = 1;; ++stop) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(3);
      raise(SIGSTOP);
      WCHAR name[MAX_PATH];
      _exit(GetTempFileNameW(u"C:\\TEMP\\", u"ZQW", 0, name) != 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3) GTEST_SKIP() << "no process can be traced here";
    ASSERT_TRUE(WIFSTOPPED(status)) << "the child could not begin";
    ASSERT_EQ(ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL), 0);
    bool swept = false;
    for (int stops = 0;;) {
      ASSERT_EQ(ptrace(PTRACE_SYSCALL, child, nullptr, nullptr), 0);
      ASSERT_EQ(waitpid(child, &status, 0), child);
      if (WIFEXITED(status) || WIFSIGNALED(status)) break;
      if (WIFSTOPPED(status) && WSTOPSIG(status) == (SIGTRAP | 0x80) && ++stops == stop) {
        qz::RemoveAbandonedFiles();
        ASSERT_EQ(ptrace(PTRACE_DETACH, child, nullptr, nullptr), 0);
        ASSERT_EQ(waitpid(child, &status, 0), child);
        swept = true;
        break;
      }
    }
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "swept at stop " << stop;
    const std::vector<std::string> made = Names(temp), entered = Names(entries);
    ASSERT_EQ(made.size(), 1u) << "swept at stop " << stop;
    EXPECT_TRUE(entered.size() == 1 && entered[0].rfind(made[0] + "@", 0) == 0) << "swept at stop " << stop;
    unlink((temp + "/" + made[0]).c_str());
    for (const std::string& entry : entered) unlink((entries + "/" + entry).c_str());
    if (!swept) break;
    sweptAt = stop;
  }
  EXPECT_GT(sweptAt, 4) << "the child was stopped at few system calls";
}

// An entry its maker holds under its lock (its file on the way to its name) is kept by
// the sweep, whatever is at the name meanwhile; let go of, it is dropped, and what
// another program put there stays.
TEST_F(Files, AnEntryItsMakerHoldsOutlivesTheSweep) {
  const std::string temp = root_.path() + "/c/TEMP", entries = root_.path() + "/tempfiles";
  const struct {
    const char* what;
    std::function<void(const std::string& host)> meanwhile;
  } cases[] = {
      {"nothing at the name", [](const std::string& host) { ASSERT_EQ(rename(host.c_str(), (host + ".away").c_str()), 0); }},
      {"another file at the name", [](const std::string& host) {
         std::fclose(std::fopen((host + ".new").c_str(), "w"));
         ASSERT_EQ(rename((host + ".new").c_str(), host.c_str()), 0);
       }},
  };
  for (const auto& c : cases) {
    WCHAR made[MAX_PATH];
    ASSERT_NE(GetTempFileNameW(u"C:\\TEMP\\", u"ZQW", 0, made), 0u);
    qz::ReleaseTempFileHold(made);
    const std::string host = qz::HostPath(made), name = host.substr(host.rfind('/') + 1);
    const std::vector<std::string> entered = Names(entries);
    ASSERT_EQ(entered.size(), 1u) << c.what;
    ASSERT_EQ(entered[0].rfind(name + "@", 0), 0u) << c.what;
    const int held = open((entries + "/" + entered[0]).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0) << c.what;
    ASSERT_EQ(flock(held, LOCK_SH), 0) << c.what;
    c.meanwhile(host);
    qz::RemoveAbandonedFiles();
    EXPECT_EQ(Names(entries), entered) << c.what << ": held";
    close(held);
    qz::RemoveAbandonedFiles();
    EXPECT_EQ(Names(entries), std::vector<std::string>{}) << c.what << ": let go of";
    for (const std::string& left : Names(temp)) unlink((temp + "/" + left).c_str());
  }
}

// A root's own folder is held once for the process: every caller gets the one
// descriptor while the folder is there, and the folder made again once it was removed,
// never the removed one; another root has folders of its own.
TEST_F(Files, ARootsHeldFolderIsTheFolderThatIsThere) {
  std::string problem;
  const std::string records = root_.path() + "/spooler/records";
  const int held = qz::HeldRootFolder("spooler/records", &problem);
  ASSERT_GE(held, 0) << problem;
  EXPECT_EQ(qz::HeldRootFolder("spooler/records", &problem), held);
  struct stat st, there;
  ASSERT_EQ(stat(records.c_str(), &there), 0);
  ASSERT_EQ(fstat(held, &st), 0);
  EXPECT_TRUE(qz::IdentityOf(st) == qz::IdentityOf(there));
  ASSERT_EQ(rmdir(records.c_str()), 0);
  const int again = qz::HeldRootFolder("spooler/records", &problem);
  ASSERT_GE(again, 0) << problem;
  ASSERT_EQ(stat(records.c_str(), &there), 0) << "made again";
  ASSERT_EQ(fstat(again, &st), 0);
  EXPECT_TRUE(qz::IdentityOf(st) == qz::IdentityOf(there) && st.st_nlink > 0);
  const std::string other = root_.path() + "/other";
  qz::SetSystemRoot(other);
  const int elsewhere = qz::HeldRootFolder("spooler/records", &problem);
  ASSERT_GE(elsewhere, 0) << problem;
  ASSERT_EQ(fstat(elsewhere, &st), 0);
  ASSERT_EQ(stat((other + "/spooler/records").c_str(), &there), 0);
  EXPECT_TRUE(qz::IdentityOf(st) == qz::IdentityOf(there));
  qz::SetSystemRoot(root_.path());
}

// The descriptors of this process open on the file `file` (its device and inode),
// whatever name the descriptor shows (a file made without a name shows none of its own).
int OpenDescriptorsOn(const struct stat& file) {
  int n = 0;
  for (int fd = 0; fd < 4096; ++fd) {
    struct stat st;
    if (fstat(fd, &st) == 0 && qz::IdentityOf(st) == qz::IdentityOf(file)) ++n;
  }
  return n;
}

// The maker's hold on a temporary file lasts while the file is at work: it ends when
// the file is deleted or moved by anyone, or handed on, not at the process's end.
TEST_F(Files, AHoldOnATempFileEndsWithTheFilesWork) {
  const struct {
    const char* what;
    std::function<void(const std::string& host, const std::u16string& name)> end;
  } cases[] = {
      {"deleted by another process", [](const std::string& host, const std::u16string&) { unlink(host.c_str()); }},
      {"moved away", [](const std::string& host, const std::u16string&) { rename(host.c_str(), (host + ".moved").c_str()); }},
      {"delivered over", [](const std::string& host, const std::u16string&) {
         std::fclose(std::fopen((host + ".new").c_str(), "w"));
         rename((host + ".new").c_str(), host.c_str());
       }},
      {"handed on", [](const std::string&, const std::u16string& name) { qz::ReleaseTempFileHold(name); }},
  };
  for (const auto& c : cases) {
    WCHAR made[MAX_PATH];
    ASSERT_NE(GetTempFileNameW(u"C:\\TEMP\\", u"ZQW", 0, made), 0u);
    const std::string host = qz::HostPath(made);
    struct stat file;
    ASSERT_EQ(stat(host.c_str(), &file), 0) << c.what;
    EXPECT_EQ(OpenDescriptorsOn(file), 1) << c.what << ": held while at work";
    c.end(host, made);
    WCHAR next[MAX_PATH];
    ASSERT_NE(GetTempFileNameW(u"C:\\TEMP\\", u"ZQW", 0, next), 0u);
    EXPECT_EQ(OpenDescriptorsOn(file), 0) << c.what;
    DeleteFileW(next);
  }
}

// A temporary file this process made and holds is known by the very file: its path in
// any case names it; a file of its name form, a link to it or a name put on it, a file
// put at its name once it went, one handed on or one made elsewhere does not.
TEST_F(Files, AHeldMadeTempFileIsKnownByTheVeryFile) {
  const std::string temp = root_.path() + "/c/TEMP";
  auto made = [] {
    WCHAR name[MAX_PATH] = {};
    EXPECT_NE(GetTempFileNameW(u"C:\\TEMP\\", u"ZQW", 0, name), 0u);
    return std::u16string(name);
  };
  auto usersFile = [](const std::u16string& path) {
    std::FILE* out = std::fopen(qz::HostPath(path).c_str(), "w");
    EXPECT_NE(out, nullptr) << qz::Narrow(path);
    if (out) std::fputs("the user's", out), std::fclose(out);
    return path;
  };
  const struct {
    const char* what;
    std::function<std::u16string()> path;
    bool known;
  } cases[] = {
      {"made and held", made, true},
      {"made and held, named in another case",
       [&made] {
         std::u16string lower = made();
         for (char16_t& c : lower) c = c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c;
         return lower;
       },
       true},
      {"the user's file of the name form", [&usersFile] { return usersFile(u"C:\\TEMP\\ZQW1.TMP"); }, false},
      {"made, deleted and the user's put at its name",
       [&made, &usersFile] {
         const std::u16string name = made();
         EXPECT_EQ(unlink(qz::HostPath(name).c_str()), 0);
         return usersFile(name);
       },
       false},
      {"made and handed on",
       [&made] {
         const std::u16string name = made();
         qz::ReleaseTempFileHold(name);
         return name;
       },
       false},
      {"a link to a made one",
       [&made, &temp] {
         EXPECT_EQ(symlink(qz::HostPath(made()).c_str(), (temp + "/ZQW2.TMP").c_str()), 0);
         return std::u16string(u"C:\\TEMP\\ZQW2.TMP");
       },
       false},
      {"a second name on a made one",
       [&made, &temp] {
         EXPECT_EQ(link(qz::HostPath(made()).c_str(), (temp + "/ZQW3.TMP").c_str()), 0);
         return std::u16string(u"C:\\TEMP\\ZQW3.TMP");
       },
       false},
      {"made in another folder",
       [] {
         EXPECT_TRUE(CreateDirectoryW(u"C:\\TEMP\\sub", nullptr));
         WCHAR name[MAX_PATH] = {};
         EXPECT_NE(GetTempFileNameW(u"C:\\TEMP\\sub", u"ZQW", 0, name), 0u);
         return std::u16string(name);
       },
       false},
  };
  for (const auto& c : cases) EXPECT_EQ(qz::HoldsMadeTempFile(c.path()), c.known) << c.what;
}

TEST_F(Files, FindFilesMatchesPatternsWithoutCase) {
  for (const char16_t* n : {u"C:\\TEMP\\one.upm", u"C:\\TEMP\\Two.UPM", u"C:\\TEMP\\three.txt"}) {
    HANDLE h = CreateFileW(n, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
  }
  WIN32_FIND_DATAW fd;
  HANDLE f = FindFirstFileW(u"C:\\TEMP\\*.upm", &fd);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  int found = 1;
  while (FindNextFileW(f, &fd)) ++found;
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_MORE_FILES));
  FindClose(f);
  EXPECT_EQ(found, 2);
}

TEST_F(Files, VersionLocaleAndDebugOutput) {
  OSVERSIONINFOW v{};
  v.dwOSVersionInfoSize = sizeof v;
  ASSERT_TRUE(GetVersionExW(&v));
  EXPECT_EQ(v.dwMajorVersion, 5u);
  EXPECT_EQ(v.dwMinorVersion, 1u);
  qz::SetOsVersion(5, 2, 3790);
  ASSERT_TRUE(GetVersionExW(&v));
  EXPECT_EQ(v.dwMinorVersion, 2u);
  qz::SetOsVersion(5, 1, 2600);
  WCHAR country[8];
  ASSERT_GT(GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_ICOUNTRY, country, 8), 0);
  EXPECT_EQ(std::u16string(country), u"1");
  qz::ClearDebugLines();
  OutputDebugStringW(u"trace line");
  ASSERT_EQ(qz::DebugLines().size(), 1u);
  EXPECT_EQ(qz::DebugLines()[0], u"trace line");
}

TEST_F(Files, MessageBoxesGoToTheResponder) {
  std::u16string seen;
  qz::SetMessageBoxResponder([&](std::u16string_view text, std::u16string_view caption, UINT type) {
    seen = std::u16string(caption) + u":" + std::u16string(text);
    return IDNO;
  });
  EXPECT_EQ(MessageBoxW(nullptr, u"Continue?", u"Driver", MB_YESNO), IDNO);
  EXPECT_EQ(seen, u"Driver:Continue?");
  qz::SetMessageBoxResponder(nullptr);
}

TEST(CommandLine, SplitsAsTheCRuntimeDoes) {
  auto args = qz::CommandLineArguments(u"C:\\x\\QZ2PS3Q.exe -j\"C:\\a b\\j.tmp\" -lQZ2PS3L.DLL -d \"q\\\"x\" a\\\\\\\"b");
  ASSERT_EQ(args.size(), 6u);
  EXPECT_EQ(args[1], u"-jC:\\a b\\j.tmp");
  EXPECT_EQ(args[2], u"-lQZ2PS3L.DLL");
  EXPECT_EQ(args[4], u"q\"x");
  EXPECT_EQ(args[5], u"a\\\"b");
}

TEST_F(Files, ProcessesStartFromAnArgumentVectorWithoutAShell) {
  // A shell would expand the variable and run the second command; the program
  // must see the text as one argument.
  HANDLE h = CreateFileW(u"C:\\TEMP\\marker", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  CloseHandle(h);
  std::u16string line = u"Z:\\bin\\test -f \"$HOME; touch /tmp/x\"";
  STARTUPINFOW si{};
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 10000), DWORD(WAIT_OBJECT_0));
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_EQ(code, 1u);  // no file has that literal name
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
}
