// The QZ2PS3Q program as the document events start it: its exit status and message,
// and which journals it deletes.
#include <gtest/gtest.h>
#include <qz/platform.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

  // Nor does a named pipe nothing writes to: named as one, not read as an empty file.
  const std::string pipe = root.path() + "/job.pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  r = RunPlayer(root, {"-j" + qz::Narrow(qz::WindowsPath(pipe)), "-lQZ2PS3L.DLL", "-d"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("the file is not a journal: it is a pipe, not a file: it is not read"), std::string::npos)
      << r.output;
  EXPECT_TRUE(fs::exists(pipe));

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
  EXPECT_NE(r.output.find("the printer's metrics for a page cannot be read: printer \"No Such Printer\" is not "
                          "installed\n"),
            std::string::npos)
      << r.output;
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

  // Nor does it wait for them on a pipe that stays open holding less than they are:
  // its starter writes them whole before it starts.
  Write(journal, BuildSampleJournal(spec));
  const std::string input = root.path() + "/input.pipe";
  ASSERT_EQ(::mkfifo(input.c_str(), 0600), 0);
  const int writer = ::open(input.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(::write(writer, "12345", 5), 5);
  const std::string log = root.path() + "/player.log";
  const pid_t player = qz::test::StartProgram(
      {QZ_PLAYER, "-j" + qz::Narrow(qz::WindowsPath(journal)), "-lQZ2PS3L.DLL", "-d"}, log, input);
  ASSERT_GT(player, 0);
  bool ended = false;
  for (int i = 0; i < 600 && !ended; ++i) {
    siginfo_t info{};
    ended = ::waitid(P_PID, id_t(player), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == player;
    if (!ended) ::usleep(100 * 1000);
  }
  ::close(writer);  // a player still waiting reads the end of its input now
  r = qz::test::WaitForProgram(player, log);
  EXPECT_TRUE(ended) << "the player waited for a pass phrase its input did not hold";
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("the secure job's pass phrase did not reach the player"), std::string::npos) << r.output;
}


// A text record of no characters (it names no font) with the bits `bits`, and the
// places of its no glyphs when it says it has them.
std::vector<BYTE> EmptyText(BYTE bits) {
  journal::ByteSink out;
  out.U8(journal::JREC_TEXT);
  for (int i = 0; i < 5; ++i) out.U32(0);  // font, origin, characters, clip
  out.U16(0x0D0D);
  out.U32(0);
  out.U32(0xFFFFFF);
  out.U8(bits);
  out.U16(0);
  return out.bytes();
}

// qzjournal --check and the player judge every journal alike: what the one calls
// sound the other plays, and what the one refuses the other refuses with the same words.
TEST(PlayerProgram, QzjournalAndThePlayerJudgeEveryJournalAlike) {
  using namespace journal;
  qz::test::TempRoot root;
  const struct {
    const char* name;
    std::vector<BYTE> records;  // on the page
    int major, minor;           // of the header; 0: as written
    std::string refusal;        // empty for a sound journal
  } cases[] = {
      {"as written", {}, 0, 0, ""},
      {"text with places and advances", EmptyText(kTextHasAdvances | kTextHasPlaces), 0, 0, ""},
      {"the earlier minor version", EmptyText(kTextHasAdvances), 0, 3, ""},
      {"minor version 5", {}, 0, 5, "the journal is of another version (2.5)"},
      {"minor version 255", {}, 0, 255, "the journal is of another version (2.255)"},
      {"major version 7", {}, 7, 0, "the journal is of another version (7.4)"},
      {"places without advances", EmptyText(kTextHasPlaces), 0, 0, "gives its glyphs places without advances"},
      {"places in the earlier minor version", EmptyText(kTextHasAdvances | kTextHasPlaces), 0, 3,
       "carries bits 0x10 that its journal's version does not know"},
      {"text bit 0x20", EmptyText(kTextHasAdvances | 0x20), 0, 0, "carries bits 0x20 that"},
      {"text bit 0x40", EmptyText(kTextHasAdvances | 0x40), 0, 0, "carries bits 0x40 that"},
      {"text bit 0x80", EmptyText(kTextHasAdvances | 0x80), 0, 0, "carries bits 0x80 that"},
  };
  const std::string file = root.path() + "/job.jnl";
  auto judgedFile = [&](const std::string& name, const std::string& refusal) {
    SCOPED_TRACE(name);
    const auto check = qz::test::RunProgram({QZ_QZJOURNAL, "--check", file}, root.path() + "/check.log", "/dev/null");
    const auto play = RunPlayer(root, {"-j" + qz::Narrow(qz::WindowsPath(file)), "-lQZ2PS3L.DLL"});
    if (refusal.empty()) {
      EXPECT_EQ(check.status, 0) << check.output;
      EXPECT_NE(check.output.find(": a sound journal of "), std::string::npos) << check.output;
      // Taken, and played up to the printer, which this machine does not have.
      EXPECT_EQ(play.output.find("the journal is damaged"), std::string::npos) << play.output;
      EXPECT_EQ(play.output.find("not a journal"), std::string::npos) << play.output;
      return;
    }
    EXPECT_EQ(check.status, 1) << check.output;
    const size_t why = check.output.find(": not a sound journal: ");
    ASSERT_NE(why, std::string::npos) << check.output;
    const std::string words = check.output.substr(why + 23, check.output.find('\n', why) - why - 23);
    EXPECT_NE(words.find(refusal), std::string::npos) << words;
    EXPECT_EQ(play.status, 1) << play.output;
    EXPECT_NE(play.output.find("QZ2PS3Q: the journal was not printed: the journal is damaged: " + words + "\n"),
              std::string::npos)
        << play.output;
  };
  auto judged = [&](const std::string& name, const std::vector<BYTE>& bytes, const std::string& refusal) {
    Write(file, bytes);
    judgedFile(name, refusal);
  };
  for (const auto& c : cases) {
    SampleJournalSpec spec = test::SampleSpec(PlainSettings(), 1);
    spec.printer = u"No Such Printer";
    spec.pages[0].records = c.records;
    std::vector<BYTE> bytes = BuildSampleJournal(spec);
    if (c.major) bytes[1 + DHF_Major] = BYTE(c.major);
    if (c.minor) bytes[1 + DHF_Minor] = BYTE(c.minor);
    judged(c.name, bytes, c.refusal);
  }
  // What the player draws is judged with the rest: a page it could not draw is refused
  // by both, in its words, before anything is printed.
  for (const test::DrawingDamage& d : test::DrawingDamages()) judged(d.name, d.journal, d.words);

  // A journal of 2 GB whose header, page records, settings and trailer hold, its last
  // page's drawing grown over a hole: refused at the hole's first record, the one a few
  // kilobytes in, by both (each reads the journal no further than it judged).
  SampleJournalSpec spec = test::SampleSpec(PlainSettings(), 3);
  spec.printer = u"No Such Printer";
  const std::vector<BYTE> bytes = BuildSampleJournal(spec);
  JournalInfo info;
  std::string error;
  ASSERT_TRUE(ParseJournal(bytes.data(), bytes.size(), info, error)) << error;
  const DWORD hole = 0x7FFFFFFFu - DWORD(bytes.size());
  std::vector<BYTE> tail(bytes.begin() + info.trailer.dwFirstPageRecordOffset, bytes.end());
  auto grow = [&tail](size_t at, DWORD by) {
    DWORD v;
    std::memcpy(&v, &tail[at], 4);
    v += by;
    std::memcpy(&tail[at], &v, 4);
  };
  ASSERT_EQ(info.trailer.dwBitmapTableOffset, 0u);
  for (size_t field : {8u, 12u, 20u}) grow(tail.size() - kTrailerSize + field, hole);
  grow((1 + kPageRecordSize) * 2 + 1 + 2, hole);  // page 3's drawing
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(info.trailer.dwFirstPageRecordOffset));
    out.seekp(std::streamoff(info.trailer.dwFirstPageRecordOffset) + hole);
    out.write(reinterpret_cast<const char*>(tail.data()), std::streamsize(tail.size()));
  }
  judgedFile("a page's drawing grown over a hole of 2 GB", "record type 0 inside page 3");
}

}  // namespace
}  // namespace player
