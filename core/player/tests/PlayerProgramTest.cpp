// The QZ2PS3Q program as the document events start it: its exit status and message,
// and which journals it deletes.
#include <gtest/gtest.h>
#include <qz/platform.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>

#include "PlayerTestSupport.h"
#include "TempRoot.h"

extern char** environ;

namespace player {
namespace {

struct ProgramRun {
  int status = -1;
  std::string output;
};

ProgramRun RunPlayer(const qz::test::TempRoot& root, std::vector<std::string> args) {
  args.insert(args.begin(), QZ_PLAYER);
  const std::string log = root.path() + "/player.log";
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::setenv("QZ_SYSTEM_ROOT", root.path().c_str(), 1);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ProgramRun r;
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  r.output = qz::test::ReadHostFile(log);
  return r;
}

void Write(const std::string& path, const std::vector<BYTE>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

TEST(PlayerProgram, ExitStatusAndWhatIsDeleted) {
  qz::test::TempRoot root;
  namespace fs = std::filesystem;
  const std::string text = root.path() + "/notes.txt";
  Write(text, std::vector<BYTE>(200, 'x'));
  const std::string j = "-j" + qz::Narrow(qz::WindowsPath(text));

  // A file that is not a journal survives -d.
  ProgramRun r = RunPlayer(root, {j, "-lQZ2PS3L.DLL", "-d"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("not a journal"), std::string::npos) << r.output;
  EXPECT_TRUE(fs::exists(text));

  // A bad command line, or a language module not in the program's folder.
  r = RunPlayer(root, {j});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("usage"), std::string::npos) << r.output;
  r = RunPlayer(root, {j, "-lNOSUCHMODULE.DLL", "-d"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(fs::exists(text));

  // A journal for a printer that is not there fails, and with -d it is deleted.
  const std::string journal = root.path() + "/job 1.jnl";
  SampleJournalSpec spec = test::SampleSpec(PlainSettings(), 1);
  spec.printer = u"No Such Printer";
  Write(journal, BuildSampleJournal(spec));
  r = RunPlayer(root, {"-j" + qz::Narrow(qz::WindowsPath(journal)), "-l..\\..\\elsewhere\\QZ2PS3L.DLL"});
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_TRUE(fs::exists(journal)) << "kept without -d";
  r = RunPlayer(root, {"-j" + qz::Narrow(qz::WindowsPath(journal)), "-lQZ2PS3L.DLL", "-d"});
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_FALSE(fs::exists(journal));
}

}  // namespace
}  // namespace player
