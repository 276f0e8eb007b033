// A file of 1 GB of zeros handed to each program that reads a journal, a secure job
// or an overlay file: each refuses it from its first bytes (a journal from its
// trailer) with the error in words, reading a few of its bytes and holding no more of
// it in memory, whatever the file's size.
#include <gtest/gtest.h>
#include <qz/platform.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "QzPrintRun.h"
#include "TempRoot.h"

namespace {

struct Measured {
  int status = -1;
  std::string output;
  unsigned long long readBytes = 0;  // what the process read through its calls
  long maxResidentKb = 0;            // the most memory it held
};

// Runs the program as RunProgram does, and measures it once it has ended.
Measured RunMeasured(std::vector<std::string> args, const std::string& log, const std::string& input) {
  Measured m;
  const pid_t pid = qz::test::StartProgram(std::move(args), log, input);
  if (pid <= 0) return m;
  // Ended and not yet reaped, the process still shows what it read.
  siginfo_t ended{};
  if (waitid(P_PID, pid, &ended, WEXITED | WNOWAIT) == 0) {
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    for (std::string key; io >> key;) {
      unsigned long long value = 0;
      io >> value;
      if (key == "rchar:") m.readBytes = value;
    }
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) == pid) {
    m.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    m.maxResidentKb = usage.ru_maxrss;
  }
  m.output = qz::test::ReadHostFile(log);
  return m;
}

TEST(LargeInputs, AGigabyteOfZerosIsRefusedFromItsFirstBytes) {
  qz::test::TempRoot root;
  ::setenv("QZ_SYSTEM_ROOT", root.path().c_str(), 1);
  const std::string zeros = root.path() + "/zeros.bin";
  constexpr off_t kGigabyte = off_t(1) << 30;
  {
    std::ofstream made(zeros);
  }
  ASSERT_EQ(truncate(zeros.c_str(), kGigabyte), 0);  // sparse: it costs no disk
  const std::string jobs = root.path() + "/jobs";
  std::filesystem::create_directories(jobs);
  const struct {
    const char* reader;
    std::vector<std::string> args;
    std::string refusal;
    int status = 1;  // a damaged file; a wrong input of qzprint is a wrong value (2)
  } cases[] = {
      {"the journal player", {QZ_PLAYER, "-j" + qz::Narrow(qz::WindowsPath(zeros)), "-lQZ2PS3L.DLL", "-d"},
       "QZ2PS3Q: the journal was not printed: the file is not a journal"},
      {"qzjournal --check", {QZ_QZJOURNAL, "--check", zeros}, zeros + ": not a sound journal: no journal trailer"},
      {"qzdecrypt", {QZ_QZDECRYPT, zeros, jobs + "/plain.prn"},
       "qzdecrypt: " + zeros + ": not a secure document (or a damaged one)"},
      {"qzprint --overlay-file",
       {QZ_QZPRINT, "--root", root.path(), "--no-render", "--overlay-file", zeros, "--output", jobs + "/job.prn"},
       "qzprint: --overlay-file: " + zeros +
           " is no overlay file: not a PostScript document (it does not begin with %!PS)",
       2},
  };
  for (const auto& c : cases) {
    const Measured run = RunMeasured(c.args, root.path() + "/run.log", "/dev/null");
    EXPECT_EQ(run.status, c.status) << c.reader << ": " << run.output;
    EXPECT_NE(run.output.find(c.refusal), std::string::npos) << c.reader << ": " << run.output;
    // Far below the file: what starting the program reads (its configuration, the
    // sanitizers' look at the process) and holds, not the file.
    EXPECT_LT(run.readBytes, 64ull << 20) << c.reader;
    EXPECT_LT(run.maxResidentKb, 256l << 10) << c.reader;
    struct stat st {};
    EXPECT_EQ(stat(zeros.c_str(), &st), 0) << c.reader << ": the file is kept";
    EXPECT_EQ(st.st_size, kGigabyte) << c.reader;
  }
}

// A journal behind other data, as a journal may sit: read alone, whatever lies before it.
TEST(LargeInputs, AJournalBehindAGigabyteIsReadAlone) {
  qz::test::TempRoot root;
  const std::string file = root.path() + "/behind.bin";
  std::ifstream sample(QZ_JOURNAL_SAMPLE, std::ios::binary);
  const std::string journal((std::istreambuf_iterator<char>(sample)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(journal.empty());
  {
    std::ofstream out(file, std::ios::binary);
    out.seekp(std::streamoff(1) << 30);
    out.write(journal.data(), std::streamsize(journal.size()));
  }
  const Measured run = RunMeasured({QZ_QZJOURNAL, file}, root.path() + "/run.log", "/dev/null");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("journal at byte " + std::to_string(1ull << 30) + ", " + std::to_string(journal.size()) +
                            " bytes"),
            std::string::npos)
      << run.output;
  EXPECT_LT(run.readBytes, 64ull << 20);
  EXPECT_LT(run.maxResidentKb, 256l << 10);
}


// A gigabyte that claims to be what the program reads is refused from what it claims,
// not read on: a journal's trailer claiming the whole file (its header is not there), a
// journal's header and trailer around zeros (its tail is not there), a sound secure
// job followed by zeros (its next record's declared length and place do not hold).
// The player keeps a file that is no journal, -d or not.
TEST(LargeInputs, AGigabyteThatClaimsToBeAJobIsRefusedFromWhatItClaims) {
  qz::test::TempRoot root;
  ::setenv("QZ_SYSTEM_ROOT", root.path().c_str(), 1);
  const std::string jobs = root.path() + "/jobs";
  std::filesystem::create_directories(jobs);
  constexpr off_t kGigabyte = off_t(1) << 30;
  std::ifstream sample(QZ_JOURNAL_SAMPLE, std::ios::binary);
  const std::string journal((std::istreambuf_iterator<char>(sample)), std::istreambuf_iterator<char>());
  ASSERT_GT(journal.size(), 200u);
  // A sparse file of a gigabyte holding `head` at its start and a journal's trailer,
  // claiming the whole file, whose one page record would be near the start.
  auto claiming = [&](const std::string& path, const std::string& head) {
    {
      std::ofstream out(path, std::ios::binary);
      out << head;
    }
    ASSERT_EQ(truncate(path.c_str(), kGigabyte), 0);
    const uint32_t total = uint32_t(kGigabyte);
    uint32_t trailer[6] = {0, 1, total - 24 - 100, 300, 0, total};
    std::memcpy(&trailer[0], journal.data() + journal.size() - 24, 4);  // the journals' mark
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(kGigabyte - 24);
    out.write(reinterpret_cast<const char*>(trailer), sizeof trailer);
  };
  const std::string claimed = root.path() + "/claimed.jnl", framed = root.path() + "/framed.jnl";
  claiming(claimed, "");
  claiming(framed, journal.substr(0, 200));
  const std::string passphrase = "Ab3$kL9z", phrase = root.path() + "/phrase.txt", padded = root.path() + "/padded.prn";
  std::ofstream(phrase) << passphrase << "\n";
  const auto made = qz::test::RunProgram(
      {QZ_QZPRINT, "--root", root.path(), "--no-render", "--secure", passphrase, "--output", padded},
      root.path() + "/qzprint.log", "/dev/null");
  ASSERT_EQ(made.status, 0) << made.output;
  ASSERT_EQ(truncate(padded.c_str(), 1000 << 20), 0);
  const auto windows = [](const std::string& path) { return "-j" + qz::Narrow(qz::WindowsPath(path)); };
  const struct {
    const char* reader;
    std::vector<std::string> args;
    std::string file, input, refusal;
  } cases[] = {
      {"the journal player with -d", {QZ_PLAYER, windows(claimed), "-lQZ2PS3L.DLL", "-d"}, claimed, "/dev/null",
       "QZ2PS3Q: the journal was not printed: the file is not a journal: the journal does not start with a document "
       "header"},
      {"qzjournal --check", {QZ_QZJOURNAL, "--check", claimed}, claimed, "/dev/null",
       claimed + ": not a sound journal: the journal does not start with a document header"},
      {"the journal player", {QZ_PLAYER, windows(framed), "-lQZ2PS3L.DLL"}, framed, "/dev/null",
       "QZ2PS3Q: the journal was not printed: the journal is damaged: page record 1 is missing"},
      {"qzjournal", {QZ_QZJOURNAL, framed}, framed, "/dev/null", framed + ": not a sound journal: page record 1 is missing"},
      // The record after the job's last deciphers to a length or a place that does not
      // hold, whichever its zeros give under the job's key.
      {"qzdecrypt", {QZ_QZDECRYPT, padded, jobs + "/plain.ps"}, padded, phrase, "qzdecrypt: " + padded + ": a "},
  };
  for (const auto& c : cases) {
    const Measured run = RunMeasured(c.args, root.path() + "/run.log", c.input);
    EXPECT_EQ(run.status, 1) << c.reader << ": " << run.output;
    EXPECT_NE(run.output.find(c.refusal), std::string::npos) << c.reader << ": " << run.output;
    if (c.args[0] == std::string(QZ_QZDECRYPT)) {
      EXPECT_NE(run.output.find("stream record"), std::string::npos) << run.output;
      EXPECT_FALSE(std::filesystem::exists(jobs + "/plain.ps"));
    }
    EXPECT_LT(run.readBytes, 64ull << 20) << c.reader;
    EXPECT_LT(run.maxResidentKb, 256l << 10) << c.reader;
    struct stat st {};
    EXPECT_EQ(stat(c.file.c_str(), &st), 0) << c.reader << ": the file is kept";
  }
}

}  // namespace
