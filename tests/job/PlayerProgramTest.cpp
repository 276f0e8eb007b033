// The QZ2PS3Q program as the document events start it: its exit status and message,
// and which journals it deletes.
#include <gtest/gtest.h>
#include <qz/platform.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "JournalFormat.h"
#include "PlayerTestSupport.h"
#include "QzPrintRun.h"
#include "TempRoot.h"

namespace player {
namespace {

// The player with the arguments, on the machine under `root`, its input empty.
qz::test::QzPrintResult RunPlayer(const qz::test::TempRoot& root, std::vector<std::string> args) {
  args.insert(args.begin(), QZ_PLAYER);
  ::setenv("QZ_SYSTEM_ROOT", root.path().c_str(), 1);
  return qz::test::RunProgram(args, root.path() + "/player.log", "/dev/null");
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
  auto r = RunPlayer(root, {j, "-lQZ2PS3L.DLL", "-d"});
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
  // The command's inputs in any other form than the starter writes them.
  for (const char* inputs : {"-i+1:-2", "-i1:2;", "-i0x1:2", "-i1:2;;3:4"}) {
    r = RunPlayer(root, {j, "-lQZ2PS3L.DLL", "-d", inputs});
    EXPECT_EQ(r.status, 1) << inputs;
    EXPECT_NE(r.output.find("the command's inputs (-i) cannot be read"), std::string::npos) << inputs << ": " << r.output;
  }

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

  // A secure job's journal whose pass phrase did not come with it (run by hand, its
  // input not the UI DLL's pipe) prints nothing rather than print without it.
  spec.printer = u"QZ Printer";
  spec.headerFlags = journal::kDocFlagSecretsWithheld;
  Write(journal, BuildSampleJournal(spec));
  r = RunPlayer(root, {"-j" + qz::Narrow(qz::WindowsPath(journal)), "-lQZ2PS3L.DLL", "-d"});
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("the secure job's pass phrase did not reach the player"), std::string::npos) << r.output;
  EXPECT_FALSE(fs::exists(journal)) << "a journal of no use is deleted with -d";
}

}  // namespace
}  // namespace player
