// qzprint's command line as a new user meets it: every mistake (an option it does not
// know, a value it does not take, a file it cannot write) is named in one line and
// ends the program with 1 or 2, before anything is installed or printed; nothing
// aborts and no folder is made. What it does take (paper names in any case, a job name
// with control characters, several copies) prints as asked.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "QzPrintRun.h"
#include "SetUpTools.h"
#include "ShownText.h"

namespace fs = std::filesystem;

namespace {

class CommandLine : public qz::test::MachineTest {
 protected:
  // qzprint with the arguments as given (no folder made for them).
  qz::test::QzPrintResult Run(const std::vector<std::string>& args, const std::string& root = {}) {
    std::vector<std::string> all = {QZ_QZPRINT, "--root", root.empty() ? root_.path() : root, "--no-render"};
    all.insert(all.end(), args.begin(), args.end());
    return qz::test::RunProgram(all, root_.path() + "/qzprint.log");
  }
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

TEST_F(CommandLine, EveryMistakeIsNamedInOneLineAndNothingAborts) {
  const std::string root = root_.path();
  const std::string folder = root + "/a-folder", file = root + "/a-file.prn";
  fs::create_directories(folder + "/inside");
  { std::ofstream(file) << "x"; }
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string firstLine;  // a part of the message's first line
  };
  const std::vector<Case> cases = {
      {{"--bogus"}, 2, "\"--bogus\" is not an option"},
      {{"--paper"}, 2, "--paper needs its NAME: letter, a4,"},
      {{"--paper", "nonsense"}, 2, "--paper \"nonsense\": takes letter, a4, legal"},
      {{"--copies", "0"}, 2, "--copies \"0\": takes a whole number from 1 to 9999"},
      {{"--copies", "-1"}, 2, "--copies \"-1\": takes a whole number from 1 to 9999"},
      {{"--copies", "100000"}, 2, "--copies \"100000\": takes a whole number from 1 to 9999"},
      {{"--copies", "abc"}, 2, "--copies \"abc\": takes"},
      {{"--pages", "101"}, 2, "--pages \"101\": takes a whole number from 1 to 100"},
      {{"--nup", "3"}, 2, "--nup \"3\": takes 2, 4, 6, 8, 9 or 16"},
      {{"--poster", "100"}, 2, "--poster \"100\": takes a whole number from 101 to 400"},
      {{"--orientation", "sideways"}, 2, "--orientation \"sideways\": takes portrait or landscape"},
      {{"--job-name", "x", "--duplex", "\x1b[2J"}, 2, "--duplex \"*[2J\": takes none, long or short"},
      {{"--cancel-save"}, 2, "--cancel-save goes with --print-to-file"},
      {{"--booklet", "--nup", "2"}, 2, "--booklet, --nup and --poster exclude each other"},
      {{"--watermark-preview", root + "/w.png"}, 2, "--watermark-preview goes with --watermark"},
      {{"--secure", "short1!"}, 2, "--secure: the pass phrase has 7 characters, not 8"},
      {{"--secure", "abcdefg1"}, 2, "--secure: the pass phrase has none of !@#$%^&*,.?-_"},
      {{"--secure", "abcdefg!"}, 2, "--secure: the pass phrase has no digit"},
      {{"--secure", "xKwX1!ab"}, 2, "--secure: the pass phrase holds the maker's name KWX"},
      {{"--secure", "aaa1!bcd"}, 2, "--secure: the pass phrase has \"a\" three times in a row"},
      {{"--output", ""}, 2, "--output: an empty name"},
      {{"--preferences-png", ""}, 2, "--preferences-png: an empty name"},
      {{"--properties-png", ""}, 2, "--properties-png: an empty name"},
      {{"--watermark", "W", "--watermark-preview", ""}, 2, "--watermark-preview: an empty name"},
      {{"--print-to-file", ""}, 2, "--print-to-file: an empty name"},
      {{"--root", ""}, 2, "--root: an empty name"},
      {{"--output", file + "/x.prn"}, 1, "--output: " + file + " is a file, not a folder"},
      {{"--output", root + "/missing/x.prn"}, 1, "--output: the folder " + root + "/missing does not exist"},
      {{"--output", folder}, 1, "--output: " + folder + " is a folder"},
      {{"--print-to-file", root + "/missing/x.prn", "--cancel-save"}, 1, "the folder " + root + "/missing does not"},
      {{"--print-to-file", folder}, 1, "--print-to-file: " + folder + " is a folder"},
      {{"--print-to-file", "/dev/full"}, 1, "--print-to-file: /dev/full is a device"},
      {{"--print-to-file", "/dev/null"}, 1, "--print-to-file: /dev/null is a device"},
      {{"--print-to-file", root + "/NUL"}, 1, "--print-to-file: " + root + "/NUL is a device"},
      {{"--overlay-file", folder}, 1, "--overlay-file: " + folder + " is a folder"},
      {{"--overlay-file", "/dev/zero"}, 1, "--overlay-file: /dev/zero is a device"},
      {{"--watermark", "W", "--watermark-preview", root + "/missing/w.png"}, 1, "the folder " + root + "/missing"},
      {{"--preferences-png", root + "/missing/pictures"}, 1, "the folder " + root + "/missing does not exist"},
      {{"--properties-png", file}, 1, file + " is a file, not a folder"},
      {{"--root", file}, 1, "--root: the machine root " + file + " is not a folder"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += " [" + a + "]";
    SCOPED_TRACE("qzprint" + shown);
    const qz::test::QzPrintResult run = Run(c.args);
    EXPECT_EQ(run.status, c.status) << run.output;
    const std::vector<std::string> lines = Lines(run.output);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].rfind("qzprint: ", 0), 0u) << run.output;
    EXPECT_NE(lines[0].find(c.firstLine), std::string::npos) << run.output;
    // The policy's own message follows a pass phrase's rule; anything else is one
    // line and the pointer to --help.
    EXPECT_LE(lines.size(), c.args[0] == "--secure" ? 7u : 2u) << run.output;
    EXPECT_EQ(run.output.find("usage:"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("terminate"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find('\x1b'), std::string::npos) << "no escape reaches the terminal";
  }
  // A new machine root is made only once the outputs are found right.
  const qz::test::QzPrintResult fresh = Run({"--output", root + "/missing/x.prn"}, root + "/fresh");
  EXPECT_EQ(fresh.status, 1) << fresh.output;
  EXPECT_FALSE(fs::exists(root + "/fresh")) << fresh.output;
  // Nothing was made for the mistakes: no folder, no printer.
  EXPECT_FALSE(fs::exists(root + "/missing"));
  EXPECT_FALSE(fs::exists(root + "/output"));
  EXPECT_FALSE(fs::exists(folder + "/x.prn"));
}

// The edges a newcomer meets first, through the real programs: names longer than the
// file system takes, watermark options without a watermark, values of any length
// quoted in a line, a pass phrase counted in characters, "-" for standard output,
// and qzdecrypt's usage, a folder given as its job and a pass phrase not given.
// Standard output and error are collected apart: a mistake is one line on standard
// error and nothing on standard output.
TEST_F(CommandLine, TheEdgesANewcomerMeetsAnswerInOneLine) {
  const std::string root = root_.path();
  const std::string longName(300, 'n'), huge(10000, 'W');
  const std::string passphrase = "Ab3$kL9z";
  // A secure job printed to standard output, for qzdecrypt to read back.
  const std::string job = root + "/secure.prn", empty = root + "/empty.txt", phrase = root + "/phrase.txt";
  { std::ofstream(empty) << ""; }
  { std::ofstream(phrase) << passphrase << "\n"; }
  const qz::test::QzPrintResult printed =
      qz::test::RunProgram({QZ_QZPRINT, "--root", root, "--pages", "1", "--secure", passphrase, "--output", "-"}, job,
                           {}, root + "/secure.log");
  ASSERT_EQ(printed.status, 0) << printed.errors;
  EXPECT_NE(printed.errors.find("Job file: standard output\n"), std::string::npos) << printed.errors;
  EXPECT_GT(printed.output.size(), 1000u) << "the job alone went to standard output";
  EXPECT_EQ(printed.output.find("Printed"), std::string::npos);
  EXPECT_FALSE(fs::exists(root + "/-"));
  for (const auto& entry : fs::directory_iterator(root + "/output"))
    EXPECT_EQ(entry.path().filename().string().rfind(".qzprint-job", 0), std::string::npos) << "no file is left";

  struct Case {
    const char* program;  // QZ_QZPRINT (with --root and --no-render) or QZ_QZDECRYPT
    std::vector<std::string> args;
    std::string input;  // the file standard input comes from
    int status;
    std::string line;   // a part of the first line of standard error, or of standard output when the status is 0
  };
  const std::string quotedHuge = "\"" + huge.substr(0, qz::kQuotedCharacters) + "\xE2\x80\xA6\"";
  const std::string tooLong = "the name \"" + longName.substr(0, qz::kQuotedCharacters) +
                              "\xE2\x80\xA6\" is longer than the file system allows (255 bytes)";
  const std::vector<Case> cases = {
      {QZ_QZPRINT, {"--output", root + "/" + longName + ".prn"}, {}, 1, "--output: " + tooLong},
      {QZ_QZPRINT, {"--print-to-file", root + "/" + longName}, {}, 1, "--print-to-file: " + tooLong},
      {QZ_QZPRINT, {"--watermark", "W", "--watermark-preview", root + "/" + longName}, {}, 1,
       "--watermark-preview: " + tooLong},
      {QZ_QZPRINT, {"--devmode", root + "/" + longName + "/x"}, {}, 1, "--devmode: " + tooLong},
      {QZ_QZPRINT, {"--preferences-png", root + "/" + longName}, {}, 1, "--preferences-png: " + tooLong},
      {QZ_QZPRINT, {"--print-to-file", "-"}, {}, 2, "--print-to-file: \"-\" (standard input or output) is not taken"},
      {QZ_QZPRINT, {"--output", "-", "--print-to-file", root + "/p.prn"}, {}, 2, "--print-to-file go without"},
      {QZ_QZPRINT, {"--watermark-angle", "30"}, {}, 2, "--watermark-angle goes with --watermark TEXT"},
      {QZ_QZPRINT, {"--watermark-size", "20", "--watermark-angle", "30"}, {}, 2,
       "--watermark-size goes with --watermark"},
      {QZ_QZPRINT, {"--watermark-first-page-only"}, {}, 2, "--watermark-first-page-only goes with --watermark"},
      {QZ_QZPRINT, {"--watermark", huge}, {}, 2, "--watermark " + quotedHuge + ": takes a text of 1 to 99"},
      {QZ_QZPRINT, {"--" + huge}, {}, 2, "\"--" + huge.substr(0, qz::kQuotedCharacters - 2) + "\xE2\x80\xA6\" is not"},
      {QZ_QZPRINT, {"--secure", "\xC3\x84" "b3$kL9"}, {}, 2, "the pass phrase has 7 characters, not 8"},
      {QZ_QZPRINT, {"--secure", "\xC3\x84" "b3$kL9z"}, {}, 2, "The pass phrase must be printable characters"},
      {QZ_QZDECRYPT, {"--help"}, {}, 0, "usage: qzdecrypt JOBFILE OUTFILE"},
      {QZ_QZDECRYPT, {}, {}, 2, "usage: qzdecrypt JOBFILE OUTFILE"},
      {QZ_QZDECRYPT, {root, root + "/plain.prn"}, empty, 1, root + " is a folder, not a file"},
      {QZ_QZDECRYPT, {job, root + "/plain.prn"}, empty, 1, "no pass phrase was given, and the job is enciphered"},
      {QZ_QZDECRYPT, {job, root + "/plain.prn"}, phrase, 0, "Deciphered " + job + " (private, pass phrase)"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += " [" + a.substr(0, 80) + "]";
    SCOPED_TRACE(fs::path(c.program).filename().string() + shown);
    std::vector<std::string> all = {c.program};
    if (std::string(c.program) == QZ_QZPRINT) all.insert(all.end(), {"--root", root, "--no-render"});
    all.insert(all.end(), c.args.begin(), c.args.end());
    const qz::test::QzPrintResult run = qz::test::RunProgram(all, root + "/out.log", c.input, root + "/err.log");
    EXPECT_EQ(run.status, c.status) << run.output << run.errors;
    const std::vector<std::string> lines = Lines(c.status == 0 ? run.output : run.errors);
    ASSERT_FALSE(lines.empty()) << run.output << run.errors;
    EXPECT_NE(lines[0].find(c.line), std::string::npos) << lines[0];
    if (c.status == 0) continue;
    EXPECT_EQ(run.output, "") << "nothing on standard output";
    // The policy's own message follows a pass phrase's rule, the usage a wrong
    // count of arguments; anything else is its line and the pointer to --help.
    if (c.args.empty() || c.args[0] != "--secure") EXPECT_LE(lines.size(), c.args.empty() ? 4u : 2u) << run.errors;
    for (const std::string& line : lines) EXPECT_LT(line.size(), 200u) << "a line a person reads";
  }
  EXPECT_EQ(qz::test::ReadHostFile(root + "/plain.prn").rfind("\x1b%-12345X@PJL", 0), 0u);
}

// A machine root or a job's folder that cannot be written is named. The
// administrator of the host writes anywhere: these run as an ordinary user only.
TEST_F(CommandLine, AFolderThatCannotBeWrittenIsNamed) {
  if (::geteuid() == 0) GTEST_SKIP() << "the superuser writes into read-only folders";
  const std::string locked = root_.path() + "/locked";
  fs::create_directories(locked);
  ::chmod(locked.c_str(), 0555);
  const qz::test::QzPrintResult root = Run({"--list-bins"}, locked);
  EXPECT_EQ(root.status, 1) << root.output;
  EXPECT_EQ(root.output.rfind("qzprint: the machine root " + locked + " cannot be written", 0), 0u) << root.output;
  const qz::test::QzPrintResult output = Run({"--output", locked + "/x.prn"});
  EXPECT_EQ(output.status, 1) << output.output;
  EXPECT_EQ(output.output.rfind("qzprint: --output: the folder " + locked + " cannot be written", 0), 0u)
      << output.output;
  ::chmod(locked.c_str(), 0755);
}

// A reader of qzprint's output that goes away early does not end it silently: it is
// never killed by the broken pipe, and the job is printed.
TEST_F(CommandLine, AReaderThatGoesAwayDoesNotEndItSilently) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string root = root_.path(), job = root + "/piped.prn";
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::close(fds[0]);
    ::close(fds[1]);
    ::execl(QZ_QZPRINT, QZ_QZPRINT, "--root", root.c_str(), "--no-render", "--pages", "1", "--output", job.c_str(),
            static_cast<char*>(nullptr));
    _exit(99);
  }
  ::close(fds[0]);  // nobody reads
  ::close(fds[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_FALSE(WIFSIGNALED(status)) << "killed by signal " << WTERMSIG(status);
  EXPECT_TRUE(fs::exists(job));
}

// Paper names in any case; a job name with an escape and a carriage return shown as
// the job file's title shows it; several copies rendered once each.
TEST_F(CommandLine, WhatItTakesPrintsAsAsked) {
  ASSERT_TRUE(qz::test::Installed({"gs"})) << "the copies are rendered";
  const std::string file = root_.path() + "/job.prn";
  std::vector<std::string> all = {QZ_QZPRINT, "--root",     root_.path(), "--paper", "A4",   "--copies", "3",
                                  "--pages",  "2",          "--job-name", "Report\x1b[31m\r", "--output", file};
  const qz::test::QzPrintResult run = qz::test::RunProgram(all, root_.path() + "/qzprint.log");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output.find('\x1b'), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find('\r'), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("Printed \"Report*[31m*\" (2 pages"), std::string::npos) << run.output;
  const std::string job = qz::test::ReadHostFile(file);
  EXPECT_NE(job.find("%%Title: Report*[31m*\n"), std::string::npos) << "the job file shows it so";
  EXPECT_NE(job.find("<</NumCopies 3>> setpagedevice"), std::string::npos) << "the job keeps its copies";
  EXPECT_NE(job.find("PageSize [595 842]"), std::string::npos) << "A4";
  EXPECT_NE(run.output.find("one copy of each; the job asks for 3"), std::string::npos) << run.output;
  EXPECT_TRUE(fs::exists(root_.path() + "/job-1.png")) << run.output;
  EXPECT_TRUE(fs::exists(root_.path() + "/job-2.png")) << run.output;
  EXPECT_FALSE(fs::exists(root_.path() + "/job-3.png")) << run.output;
}

}  // namespace
