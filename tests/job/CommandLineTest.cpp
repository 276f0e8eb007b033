// qzprint's command line as a new user meets it: every mistake (an option it does not
// know, a value it does not take, a file it cannot write) is named in one line and
// ends the program with 1 or 2, before anything is installed or printed; nothing
// aborts and no folder is made. What it does take (paper names in any case, a job name
// with control characters, several copies) prints as asked.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <qz/userfile.h>
#include <windows.h>
#include <winspool.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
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

// An ASCII value longer than a line quotes, as the line shows it: cut in the middle,
// its first 20 characters and its last 40 kept.
std::string CutShown(const std::string& value) {
  return value.substr(0, 20) + "\xE2\x80\xA6" + value.substr(value.size() - 40);
}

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
  const std::string folder = root + "/a-folder", file = root + "/a-file.prn", titled = root + "/titled.txt";
  fs::create_directories(folder + "/inside");
  { std::ofstream(file) << "x"; }
  { std::ofstream(titled) << "# the paper page\n[Paper] 2004=1\n"; }
  // A line that turns the terminal's writing direction halfway: the value quoted shows
  // the turn by its number, and the rest of the line reads as it was written.
  const std::string turned = root + "/turned.txt";
  // A sparse file of 10 GB whose start and end are an overlay's: judged by its size.
  const std::string sparse = root + "/sparse.ps";
  {
    std::ofstream(sparse) << "%!PS-Adobe-3.0\n";
    ASSERT_EQ(::truncate(sparse.c_str(), off_t(10) << 30), 0);
    std::ofstream(sparse, std::ios::in | std::ios::out).seekp((off_t(10) << 30) - 6) << "%%EOF\n";
  }
  { std::ofstream(turned) << "[Paper] 2005=Tr\xE2\x80\xAE" "ansparency\xE2\x81\xA6\n"; }
  // A file whose Windows path ("Z:" and the host path) passes the Save dialog's 259.
  const std::string deep = folder + "/" + std::string(200, 'd');
  fs::create_directories(deep);
  ASSERT_LT(deep.size(), 250u) << "a machine root of a shorter path";
  const std::string beyondSave = deep + "/" + std::string(257 - deep.size(), 'f');  // 258 characters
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
      {{"--duplex", "lon\xE2\x80\xAEg"}, 2, "--duplex \"lon\\u202Eg\": takes none, long or short"},
      {{"--duplex", "\xD8\x9C\xE2\x80\x8F" "long"}, 2, "--duplex \"\\u061C\\u200Flong\": takes none"},
      {{"--preferences-png", root + "/p", "--preferences-set", turned}, 2, "line 1: \"2005=Tr\\u202Eansparency\\u2066\" follows the title"},
      {{"--cancel-save"}, 2, "--cancel-save goes with --print-to-file"},
      {{"--capture-overlay", "Letterhead", "--output", file}, 2, "--capture-overlay goes alone, without --output"},
      // A conflict names the options typed, and only those.
      {{"--overlay-file", file, "--secure", "Zx9#kQ2w"}, 2, "--overlay-file goes without --secure"},
      {{"--overlay", "Letterhead", "--secure-fd", "0"}, 2, "--overlay goes without --secure-fd"},
      {{"--print-to-file", root + "/p.ps", "--nup", "2", "--secure", "-"}, 2,
       "--print-to-file goes without --secure and --nup"},
      {{"--capture-overlay", "L", "--overlay-file", file, "--reverse"}, 2,
       "--capture-overlay goes alone, without --overlay-file and --reverse"},
      // An output beside a mode that prints nothing is refused, never dropped.
      {{"--list-papers", "--output", root + "/o.prn"}, 2, "--list-papers prints nothing: it goes without --output"},
      {{"--list-bins", "--watermark", "W", "--watermark-preview", root + "/w.png"}, 2,
       "--list-bins prints nothing: it goes without --watermark-preview"},
      {{"--list-papers", "--list-bins", "--print-to-file", root + "/p.ps"}, 2,
       "--list-papers and --list-bins print nothing: they go without --print-to-file"},
      {{"--preferences-png", root + "/p", "--output", root + "/o.prn"}, 2,
       "--preferences-png prints nothing: it goes without --output"},
      {{"--properties-png", root + "/p", "--output", "-"}, 2, "--properties-png prints nothing: it goes without --output"},
      {{"--preferences-png", root + "/p", "--list-bins"}, 2, "--list-bins prints nothing: it goes without --preferences-png"},
      {{"--booklet", "--nup", "2"}, 2, "--booklet, --nup and --poster exclude each other"},
      // Both sheets, in either order: one sheet at a time.
      {{"--preferences-png", root + "/a", "--properties-png", root + "/b"}, 2,
       "--preferences-png and --properties-png exclude each other"},
      {{"--properties-png", root + "/b", "--preferences-png", root + "/a"}, 2,
       "--preferences-png and --properties-png exclude each other"},
      {{"--secure-fd", "0", "--secure", "Zx9#kQ2w"}, 2, "--secure and --secure-fd exclude each other"},
      // What a mode that prints nothing would ignore is refused, named as typed.
      {{"--list-papers", "--nup", "4", "--copies", "3", "--secure", "Zx9#kQ2w", "--watermark", "X", "--overlay",
        "Letterhead"},
       2, "--list-papers prints nothing: it goes without --copies, --watermark, --secure, --nup and --overlay"},
      {{"--properties-png", root + "/p", "--nup", "4", "--cover", "--copies", "3"}, 2,
       "--properties-png prints nothing: it goes without --copies, --nup and --cover"},
      {{"--preferences-png", root + "/p", "--pages", "7", "--dsc", "2", "--job-name", "J", "--wait", "5", "--no-render"},
       2, "--preferences-png prints nothing: it goes without --job-name, --pages and --wait"},
      {{"--preferences-png", root + "/p", "--marked-pages"}, 2, "--preferences-png prints nothing: it goes without --marked-pages"},
      {{"--capture-overlay", "N", "--copies", "3", "--duplex", "long", "--pages", "5"}, 2,
       "--capture-overlay goes alone, without --copies, --duplex and --pages"},
      {{"--wait", "5"}, 2, "--wait goes with --booklet, --nup, --poster, --reverse, --cover or --devmode"},
      // A DEVMODE is the job's settings whole: none of them typed beside it.
      {{"--devmode", file, "--copies", "2", "--nup", "2"}, 2,
       "--devmode carries the job's settings: it goes without --copies and --nup"},
      {{"--print-to-file", root + "/p.ps", "--wait", "5", "--marked-pages"}, 2,
       "--print-to-file goes without --marked-pages and --wait"},
      // An option where a value belongs is no value; a value after "=" may begin with "-".
      {{"--output", "--no-render"}, 2,
       "--output needs its FILE: a file in a folder that exists, or - for standard output (\"--no-render\" is an option"},
      {{"--watermark", "--booklet"}, 2, "--watermark needs its TEXT"},
      {{"--job-name", "-h"}, 2, "--job-name needs its NAME"},
      {{"--booklet=yes"}, 2, "--booklet takes no value (\"--booklet=yes\")"},
      {{"--output=" + root + "/missing/x.prn"}, 1, "--output: the folder " + root + "/missing does not exist"},
      {{"--pages", "2-3"}, 2, "--pages \"2-3\": takes a whole number from 1 to 100: the number of pages the sample "
                              "has, not a range of pages"},
      {{"--printer", ""}, 2, "--printer \"\": takes the name of an installed printer"},
      {{"--printer", "Nobody"}, 1, "--printer \"Nobody\": no printer of that name is installed (qzinstall --name"},
      {{"--watermark-preview", root + "/w.png"}, 2, "--watermark-preview goes with --watermark"},
      {{"--secure", "short1!"}, 2, "--secure: the pass phrase has 7 characters, not 8"},
      {{"--secure", "abcdefg1"}, 2, "--secure: the pass phrase has none of !@#$%^&*,.?-_"},
      {{"--secure", "abcdefg!"}, 2, "--secure: the pass phrase has no digit"},
      {{"--secure", "xKwX1!ab"}, 2, "--secure: the pass phrase holds one of the maker's names (QUMBERA, KWX, KWOB"},
      {{"--secure", "aaa1!bcd"}, 2, "--secure: the pass phrase has a character three times in a row"},
      {{"--secure", "x"}, 2, "--secure: the pass phrase has 1 character, not 8"},
      {{"--secure", "Ab3$ kL9"}, 2, "--secure: the pass phrase is not ASCII letters, digits and punctuation alone"},
      {{"--output", ""}, 2, "--output: an empty name"},
      {{"--preferences-png", ""}, 2, "--preferences-png: an empty name"},
      {{"--properties-png", ""}, 2, "--properties-png: an empty name"},
      {{"--watermark", "W", "--watermark-preview", ""}, 2, "--watermark-preview: an empty name"},
      {{"--print-to-file", ""}, 2, "--print-to-file: an empty name"},
      {{"--root", ""}, 2, "--root: an empty name"},
      {{"--output", file + "/x.prn"}, 1, "--output: " + file + " is a file, not a folder"},
      {{"--output", root + "/missing/x.prn"}, 1, "--output: the folder " + root + "/missing does not exist"},
      // A ".." after a missing folder is the same missing folder: one rule, one line.
      {{"--output", root + "/missing/sub/../x.prn"}, 1, "--output: the folder " + root + "/missing does not exist"},
      {{"--devmode", root + "/missing/sub/../x.devmode"}, 2, "--devmode: the folder " + root + "/missing does not exist"},
      {{"--output", folder}, 1, "--output: " + folder + " is a folder"},
      // A folder's name is quoted as typed.
      {{"--output", folder + "/."}, 1, "--output: " + folder + "/. names a folder"},
      {{"--print-to-file", root + "/missing/x.prn", "--cancel-save"}, 1, "the folder " + root + "/missing does not"},
      {{"--print-to-file", folder}, 1, "--print-to-file: " + folder + " is a folder"},
      {{"--print-to-file", "/dev/full"}, 1, "--print-to-file: /dev/full is a device"},
      {{"--print-to-file", "/dev/null"}, 1, "--print-to-file: /dev/null is a device"},
      {{"--print-to-file", root + "/NUL"}, 1, "--print-to-file: " + root + "/NUL is a device"},
      {{"--print-to-file", beyondSave}, 1,
       "--print-to-file: the driver's Save dialog takes a Windows path of 259 characters at most; this file's has 260"},
      // A missing or wrong input file is a wrong value, whichever input it is.
      {{"--overlay-file", folder}, 2, "--overlay-file: " + folder + " is a folder"},
      {{"--overlay-file", "/dev/zero"}, 2, "--overlay-file: /dev/zero is a device"},
      {{"--overlay-file", file}, 2, "--overlay-file: " + file + " is no overlay file: not a PostScript document"},
      {{"--overlay-file", sparse}, 2,
       "--overlay-file: " + sparse + " is no overlay file: its PostScript has 10737418240 bytes, more than the"},
      {{"--overlay-file", root + "/missing.ps"}, 2, "--overlay-file: " + root + "/missing.ps does not exist"},
      {{"--overlay-file", "C:\\Overlays\\missing.eps"}, 2, "missing.eps does not exist"},
      {{"--devmode", root + "/missing.devmode"}, 2, "--devmode: " + root + "/missing.devmode does not exist"},
      {{"--devmode", file}, 2, "--devmode: " + file + " is not a DEVMODE (1 bytes)"},
      {{"--devmode", folder}, 2, "--devmode: " + folder + " is a folder, not a file"},
      {{"--preferences-png", root + "/p", "--preferences-set", root + "/missing.txt"}, 2,
       "--preferences-set: " + root + "/missing.txt does not exist"},
      {{"--preferences-png", root + "/p", "--preferences-set", file}, 2, "--preferences-set: " + file + ": line 1"},
      // A title and a change on one line: the change would be lost.
      {{"--preferences-png", root + "/p", "--preferences-set", titled}, 2,
       "--preferences-set: " + titled + ": line 2: \"2004=1\" follows the title on its line"},
      {{"--job-name", "Report \xFF"}, 2, "--job-name \"Report \\xFF\": takes a name in UTF-8 text"},
      {{"--watermark", "\xC3"}, 2, "--watermark \"\\xC3\": takes a text of 1 to 99 characters in UTF-8"},
      {{"--output", root + "/\xFF.prn"}, 2, "--output: \"" + root + "/\\xFF.prn\" is not UTF-8 text"},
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
    // The policy follows a pass phrase's rule; anything else is one line and the
    // pointer to --help.
    EXPECT_LE(lines.size(), 2u) << run.output;
    if (c.args[0] == "--secure") {
      EXPECT_EQ(lines.size(), 2u) << run.output;
      EXPECT_NE(lines.back().find("a pass phrase is 8 ASCII letters, digits and punctuation"), std::string::npos);
    }
    for (const std::string& line : lines) {
      EXPECT_TRUE(qz::IsUtf8(line)) << "nothing but UTF-8 text reaches the terminal: " << line;
      EXPECT_LT(line.size(), 200u) << "a line a person reads";
    }
    EXPECT_EQ(run.output.find("usage:"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("terminate"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find('\x1b'), std::string::npos) << "no escape reaches the terminal";
  }
  // A new machine root is made only once the outputs are found right.
  const qz::test::QzPrintResult fresh = Run({"--output", root + "/missing/x.prn"}, root + "/fresh");
  EXPECT_EQ(fresh.status, 1) << fresh.output;
  EXPECT_FALSE(fs::exists(root + "/fresh")) << fresh.output;
  // Nothing was made for the mistakes: no folder, no printer, and the files named keep their bytes.
  EXPECT_EQ(qz::test::ReadHostFile(file), "x");
  EXPECT_FALSE(fs::exists(root + "/missing"));
  EXPECT_FALSE(fs::exists(root + "/output"));
  EXPECT_FALSE(fs::exists(folder + "/x.prn"));
  EXPECT_FALSE(fs::exists(root + "/p"));
  EXPECT_FALSE(fs::exists(root + "/o.prn"));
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
  auto tooLong = [](const std::string& name) {
    return "the name \"" + CutShown(name) + "\" is longer than the file system allows (255 bytes)";
  };
  const std::vector<Case> cases = {
      {QZ_QZPRINT, {"--output", root + "/" + longName + ".prn"}, {}, 1, "--output: " + tooLong(longName + ".prn")},
      {QZ_QZPRINT, {"--print-to-file", root + "/" + longName}, {}, 1, "--print-to-file: " + tooLong(longName)},
      {QZ_QZPRINT, {"--watermark", "W", "--watermark-preview", root + "/" + longName}, {}, 1,
       "--watermark-preview: " + tooLong(longName)},
      {QZ_QZPRINT, {"--devmode", root + "/" + longName + "/x"}, {}, 1, "--devmode: " + tooLong(longName)},
      {QZ_QZPRINT, {"--preferences-png", root + "/" + longName}, {}, 1, "--preferences-png: " + tooLong(longName)},
      {QZ_QZPRINT, {"--print-to-file", "-"}, {}, 2, "--print-to-file: \"-\" (standard input or output) is not taken"},
      {QZ_QZPRINT, {"--output", "-", "--print-to-file", root + "/p.prn"}, {}, 2, "--print-to-file goes without --output"},
      {QZ_QZPRINT, {"--watermark-angle", "30"}, {}, 2, "--watermark-angle goes with --watermark TEXT"},
      {QZ_QZPRINT, {"--watermark-size", "20", "--watermark-angle", "30"}, {}, 2,
       "--watermark-size goes with --watermark"},
      {QZ_QZPRINT, {"--watermark-first-page-only"}, {}, 2, "--watermark-first-page-only goes with --watermark"},
      {QZ_QZPRINT, {"--watermark", huge}, {}, 2, "--watermark: a text of 10000 characters: it takes 1 to 99"},
      {QZ_QZPRINT, {"--" + huge}, {}, 2, "\"" + CutShown("--" + huge) + "\" is not"},
      {QZ_QZPRINT, {"--secure", "\xC3\x84" "b3$kL9"}, {}, 2, "the pass phrase has 7 characters, not 8"},
      {QZ_QZPRINT, {"--secure", "\xC3\x84" "b3$kL9z"}, {}, 2, "the pass phrase is not ASCII letters, digits and"},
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
    // The usage follows a wrong count of arguments; anything else is its line and
    // the pointer to --help (or the policy, after a pass phrase's rule).
    EXPECT_LE(lines.size(), c.args.empty() ? 4u : 2u) << run.errors;
    for (const std::string& line : lines) EXPECT_LT(line.size(), 200u) << "a line a person reads";
  }
  EXPECT_EQ(qz::test::ReadHostFile(root + "/plain.prn").rfind("\x1b%-12345X@PJL", 0), 0u);
}

// The bytes and identity of a file, to show it was left as it was.
struct Kept {
  std::string bytes;
  ino_t inode = 0;
  static Kept Of(const std::string& path) {
    struct stat st {};
    return {qz::test::ReadHostFile(path), ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0};
  }
  bool operator==(const Kept& o) const { return bytes == o.bytes && inode == o.inode; }
};

// No output lands on what the system holds (a machine root's own files, of this root
// or another, and the driver's installed modules, by a path, a link or another name)
// nor on an input of the same command (its name, a link, a hard link, a picture made
// beside the job): each is refused in one line before anything is made, and every
// file stays as it was.
TEST_F(CommandLine, OutputsNeverLandOnTheSystemsFilesNorOnTheJobsInputs) {
  const std::string root = root_.path();
  const qz::test::QzPrintResult installed = Run({"--pages", "1", "--output", root + "/first.prn"});
  ASSERT_EQ(installed.status, 0) << installed.output;
  const std::string drivers = root + "/c/WINDOWS/system32/spool/drivers/w32x86/3";
  const std::string module = qz::test::OutputDir() + "/QZ2PS3C.so";
  ASSERT_TRUE(fs::exists(drivers + "/QZ2PS3C.so"));
  // Another machine root, and links to the system's files from the user's folder.
  const std::string other = root + "/other-root";
  fs::create_directories(other + "/registry");
  { std::ofstream(other + "/.qzdriver-root") << "a root\n"; }
  { std::ofstream(other + "/registry/registry.db") << "another root's registry"; }
  fs::create_symlink(root + "/registry/registry.db", root + "/registry-link");
  fs::create_symlink(drivers, root + "/drivers-link");
  const std::string hardModule = root + "/module-by-another-name.so";
  const bool hardLinked = ::link(module.c_str(), hardModule.c_str()) == 0;
  // The inputs: a DEVMODE (its sizes agree), an overlay, a changes file, each with a
  // link and a hard link.
  DEVMODEW devmode{};
  devmode.dmSize = sizeof devmode;
  const std::string dm = root + "/settings.devmode", overlay = root + "/overlay.ps", pictures = root + "/pictures";
  std::ofstream(dm, std::ios::binary).write(reinterpret_cast<const char*>(&devmode), sizeof devmode);
  { std::ofstream(overlay) << "%!PS-Adobe-3.0\n72 72 moveto 144 144 lineto stroke\nshowpage\n%%EOF\n"; }
  fs::create_symlink(dm, root + "/dm-link");
  ASSERT_EQ(::link(dm.c_str(), (root + "/dm-hard").c_str()), 0);
  fs::create_symlink(overlay, root + "/overlay-link");
  fs::create_directories(pictures);
  { std::ofstream(pictures + "/preferences.txt") << "[Paper]\n2004=1\n"; }
  // A file in the folder the pictures of job.prn are made in.
  fs::create_directories(root + "/job-pages/job-1");
  fs::copy_file(dm, root + "/job-pages/job-1/page-1.png");
  ASSERT_EQ(::mkfifo((root + "/fifo").c_str(), 0600), 0);
  // Another job's journal while its player waits: the player holds it under a lock.
  const std::string journal = root + "/c/TEMP/ZQWF704.TMP";
  { std::ofstream(journal) << "another job's journal"; }
  int playing[2];
  ASSERT_EQ(::pipe(playing), 0);
  const pid_t player = ::fork();
  ASSERT_GE(player, 0);
  if (player == 0) {
    ::close(playing[1]);
    const int held = ::open(journal.c_str(), O_RDONLY);
    char end;
    if (held >= 0 && ::flock(held, LOCK_SH) == 0) (void)!::read(playing[0], &end, 1);
    _exit(0);
  }
  ::close(playing[0]);
  std::vector<std::string> watched = {root + "/registry/registry.db", root + "/.qzdriver-root", module,
                                            other + "/registry/registry.db", dm, overlay, pictures + "/preferences.txt",
                                            root + "/job-pages/job-1/page-1.png", journal};
  std::vector<Kept> before;
  for (const std::string& file : watched) before.push_back(Kept::Of(file));

  struct Case {
    std::vector<std::string> args;
    std::string line;  // a part of the one line
  };
  std::vector<Case> cases = {
      {{"--output", root + "/registry/registry.db"}, "lies in the machine root's own folder registry"},
      {{"--print-to-file", root + "/registry/registry.db-journal"}, "own folder registry: it is not written"},
      {{"--output", root + "/.qzdriver-root"}, "is the machine root's own file .qzdriver-root"},
      {{"--output", root + "/install.lock"}, "own file install.lock"},
      {{"--output", root + "/spooler/job.prn"}, "own folder spooler"},
      {{"--preferences-png", root + "/picturefiles"}, "own folder picturefiles"},
      {{"--output", root + "/registry-link"}, "own folder registry"},
      {{"--output", other + "/registry/registry.db"}, "own folder registry"},
      {{"--watermark", "W", "--watermark-preview", drivers + "/QZ2PS3C.so"}, "own folder c/WINDOWS"},
      {{"--output", root + "/drivers-link/QZ2PS3C.so"}, "own folder c/WINDOWS"},
      {{"--output", module}, "the folder of the driver's built modules"},
      {{"--properties-png", root + "/cache"}, "own folder cache"},
      {{"--preferences-png", drivers}, "own folder c/WINDOWS"},
      // A folder's name in any form is still judged where it leads.
      {{"--properties-png", root + "/cache/"}, "own folder cache"},
      {{"--properties-png", root + "/spooler/."}, "own folder spooler"},
      {{"--preferences-png", drivers + "/.."}, "own folder c/WINDOWS"},
      {{"--preferences-png", root + "/drivers-link/../"}, "own folder c/WINDOWS"},
      {{"--output", root + "/fifo"}, root + "/fifo is a pipe, not a file"},
      {{"--output", journal}, "is in use by a process"},
      {{"--print-to-file", journal}, "is in use by a process"},
      {{"--devmode", dm, "--output", dm}, "--devmode " + dm + " is the file --output writes"},
      {{"--devmode", dm, "--output", root + "/dm-link"}, "--devmode " + dm + " is the file --output writes"},
      {{"--devmode", root + "/dm-link", "--output", root + "/dm-hard"}, "is the file --output writes"},
      {{"--overlay-file", overlay, "--output", overlay}, "--overlay-file " + overlay + " is the file --output writes"},
      {{"--overlay-file", overlay, "--print-to-file", root + "/overlay-link"}, "is the file --print-to-file writes"},
      {{"--watermark", "W", "--watermark-preview", root + "/w.png", "--output", root + "/w.png"},
       "--output and --watermark-preview name one file"},
      {{"--preferences-png", pictures, "--preferences-set", pictures + "/preferences.txt"},
       "is a file --preferences-png writes in its folder"},
      {{"--watermark", "W", "--watermark-preview", pictures + "/Layout.png", "--preferences-png", pictures + "/"},
       "--preferences-png and --watermark-preview name one file"},
  };
  if (hardLinked) cases.push_back({{"--output", hardModule}, "is the driver's module QZ2PS3C.so"});
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += " [" + a + "]";
    SCOPED_TRACE("qzprint" + shown);
    const qz::test::QzPrintResult run = Run(c.args);
    EXPECT_EQ(run.status, 1) << run.output;
    const std::vector<std::string> lines = Lines(run.output);
    ASSERT_EQ(lines.size(), 1u) << run.output;
    EXPECT_EQ(lines[0].rfind("qzprint: ", 0), 0u) << run.output;
    EXPECT_NE(lines[0].find(c.line), std::string::npos) << run.output;
  }
  ::close(playing[1]);
  ::waitpid(player, nullptr, 0);
  // The root's link to the launcher (pointed at a private copy of it here): every road
  // to it is refused, and the file it leads to keeps its bytes.
  const std::string launcher = root + "/c/WINDOWS/system32/rundll32", launcherCopy = root + "/launcher-copy";
  const fs::path launcherTarget = fs::read_symlink(launcher);
  { std::ofstream(launcherCopy) << "the launcher"; }
  fs::remove(launcher);
  fs::create_symlink(launcherCopy, launcher);
  const struct {
    const char* program;
    std::vector<std::string> args;
    int status;
  } toLauncher[] = {
      {QZ_QZPRINT, {"--root", root, "--no-render", "--output", launcher}, 1},
      {QZ_QZPRINT, {"--root", root, "--no-render", "--print-to-file", launcher}, 1},
      {QZ_QZPRINT, {"--root", root, "--no-render", "--watermark", "W", "--watermark-preview", launcher}, 1},
      {QZ_QZDECRYPT, {dm, launcher}, 1},
      {QZ_QZINSTALL, {"--root", root, "--port", "FILE:" + launcher}, 2},
  };
  for (const auto& c : toLauncher) {
    SCOPED_TRACE(fs::path(c.program).filename().string() + " " + c.args.back());
    std::vector<std::string> all = {c.program};
    all.insert(all.end(), c.args.begin(), c.args.end());
    const qz::test::QzPrintResult run = qz::test::RunProgram(all, root + "/out.log", {}, root + "/err.log");
    EXPECT_EQ(run.status, c.status) << run.output << run.errors;
    EXPECT_NE((run.output + run.errors).find("c/WINDOWS"), std::string::npos) << run.output << run.errors;
    EXPECT_EQ(qz::test::ReadHostFile(launcherCopy), "the launcher");
  }
  fs::remove(launcher);
  fs::create_symlink(launcherTarget, launcher);
  // Rendered, the job's pictures go in a folder beside it: an input in that folder is
  // refused.
  const qz::test::QzPrintResult beside = qz::test::RunProgram(
      {QZ_QZPRINT, "--root", root, "--devmode", root + "/job-pages/job-1/page-1.png", "--output", root + "/job.prn"},
      root + "/r.log");
  EXPECT_EQ(beside.status, 1) << beside.output;
  EXPECT_NE(beside.output.find("lies in the folder of the pictures made beside the job --output writes"),
            std::string::npos)
      << beside.output;
  // Nor is another output in that folder: the preview, beside the job it names or
  // beside the printer's port file.
  fs::create_directories(root + "/pic-pages");
  fs::create_directories(root + "/output/qzprint-pages/job-1");
  { std::ofstream(root + "/output/qzprint-pages/job-1/page-1.png") << "an earlier picture"; }
  watched.push_back(root + "/output/qzprint-pages/job-1/page-1.png");
  before.push_back(Kept::Of(watched.back()));
  for (const auto& [args, line] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"--output", root + "/pic.prn", "--watermark-preview", root + "/pic-pages/page-1.png"},
            "--output and --watermark-preview name one file (" + root +
                "/pic-pages/page-1.png, in the folder of the pictures of the pages"},
           {{"--watermark-preview", root + "/output/qzprint-pages/job-1/page-1.png"},
            "the printer's port and --watermark-preview name one file"}}) {
    std::vector<std::string> all = {QZ_QZPRINT, "--root", root, "--pages", "1", "--watermark", "W"};
    all.insert(all.end(), args.begin(), args.end());
    const qz::test::QzPrintResult run = qz::test::RunProgram(all, root + "/r.log");
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_EQ(run.output.rfind("qzprint: " + line, 0), 0u) << run.output;
  }
  EXPECT_FALSE(fs::exists(root + "/pic-pages/page-1.png"));
  EXPECT_FALSE(fs::exists(root + "/pic.prn"));
  for (size_t i = 0; i < watched.size(); ++i) EXPECT_TRUE(Kept::Of(watched[i]) == before[i]) << watched[i] << " changed";
  EXPECT_FALSE(fs::exists(root + "/job.prn"));
  // Refused before a root is made.
  const qz::test::QzPrintResult fresh = Run({"--output", other + "/registry/registry.db"}, root + "/fresh");
  EXPECT_EQ(fresh.status, 1) << fresh.output;
  EXPECT_FALSE(fs::exists(root + "/fresh"));
  // And the root still prints: its registry and the driver are whole.
  const qz::test::QzPrintResult after = Run({"--pages", "1", "--devmode", root + "/dm-link", "--output", root + "/last.prn"});
  EXPECT_EQ(after.status, 0) << after.output;
  if (hardLinked) fs::remove(hardModule);
}

// Every program's paths are taken as the kernel takes them and judged as the writer
// judges them, before anything is made: the root the command is about to make is a
// root already, a process's descriptor is no file, ".." goes up from where a link
// led, and a name ending in "/" is a folder's.
TEST_F(CommandLine, PathsAreJudgedAsTheKernelAndTheWriterTakeThem) {
  const std::string base = root_.path(), fresh = base + "/fresh", far = base + "/far";
  fs::create_directories(fresh);
  fs::create_directories(far + "/deep");
  fs::create_symlink(far + "/deep", base + "/lnk");
  { std::ofstream(base + "/in.prn") << "job"; }
  // The folder every program of the build loads the platform library from.
  Dl_info loaded{};
  ASSERT_NE(::dladdr(reinterpret_cast<const void*>(&qz::WriteUserCacheFile), &loaded), 0);
  const std::string libraries = fs::path(loaded.dli_fname).parent_path().string();
  const std::string stray = "qz-output-" + std::to_string(::getpid()) + ".prn";
  struct Case {
    const char* program;
    std::vector<std::string> args;
    int status;
    std::string line;  // a part of its message
  };
  const std::vector<Case> cases = {
      {QZ_QZPRINT, {"--root", fresh, "--output", fresh + "/.qzdriver-root"}, 1, "own file .qzdriver-root"},
      {QZ_QZPRINT, {"--root", fresh, "--output", fresh + "/install.lock"}, 1, "own file install.lock"},
      {QZ_QZPRINT, {"--root", fresh, "--output", fresh + "/registry"}, 1, "own folder registry"},
      {QZ_QZINSTALL, {"--root", fresh, "--port", "FILE:" + fresh + "/.qzdriver-root"}, 2, "own file .qzdriver-root"},
      {QZ_QZINSTALL, {"--root", fresh, "--port", "FILE:/proc/self/fd/2"}, 2, "names what a process holds open"},
      {QZ_QZINSTALL, {"--root", fresh, "--port", "FILE:/proc/self/fd/5"}, 2, "/proc/self/fd"},
      {QZ_QZPRINT, {"--root", fresh, "--output", "/dev/fd/2"}, 1, "names what a process holds open"},
      {QZ_QZPRINT, {"--root", fresh, "--output", base + "/lnk/../missing/x.prn"}, 1, far + "/missing"},
      {QZ_QZPRINT, {"--root", base + "/nosub/../r"}, 1, "\"..\""},
      {QZ_QZPRINT, {"--root", fresh, "--watermark", "W", "--watermark-preview", base + "/new/"}, 1, "names a folder"},
      {QZ_QZDECRYPT, {base + "/in.prn", base + "/plain/"}, 1, "names a folder"},
      {QZ_QZDECRYPT, {base + "/in.prn", base + "/newdir/."}, 1, "names a folder"},
      {QZ_QZPRINT, {"--root", fresh, "--output", base + "/newdir/."}, 1, "names a folder"},
      {QZ_QZPRINT, {"--root", fresh, "--output", fresh + "/cache"}, 1, "own folder cache"},
      {QZ_QZPRINT, {"--root", fresh, "--output", fresh + "/spooler"}, 1, "own folder spooler"},
      {QZ_QZPRINT, {"--root", fresh, "--output", libraries + "/" + stray}, 1, "the build's libraries"},
      {QZ_QZDECRYPT, {base + "/in.prn", libraries + "/" + stray}, 1, "the build's libraries"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += " [" + a + "]";
    SCOPED_TRACE(fs::path(c.program).filename().string() + shown);
    std::vector<std::string> all = {c.program};
    all.insert(all.end(), c.args.begin(), c.args.end());
    const qz::test::QzPrintResult run = qz::test::RunProgram(all, base + "/out.log", {}, base + "/err.log");
    EXPECT_EQ(run.status, c.status) << run.output << run.errors;
    EXPECT_NE((run.output + run.errors).find(c.line), std::string::npos) << run.output << run.errors;
    EXPECT_TRUE(fs::is_empty(fresh)) << "nothing of the root is made";
  }
  EXPECT_FALSE(fs::exists(base + "/nosub"));
  EXPECT_FALSE(fs::exists(base + "/r"));
  EXPECT_FALSE(fs::exists(base + "/plain"));
  EXPECT_FALSE(fs::exists(base + "/new"));
  EXPECT_FALSE(fs::exists(base + "/newdir"));
  EXPECT_FALSE(fs::exists(libraries + "/" + stray)) << "every program loads the platform library from there";
  fs::remove(libraries + "/" + stray);
  EXPECT_EQ(qz::test::ReadHostFile(base + "/in.prn"), "job");
}

// Where a program asks for a folder, a folder's name is taken in every form a person
// or a shell's completion gives it: "dir/", "dir/.", "." and "..", for the machine root
// (--root, QZ_SYSTEM_ROOT, qzinstall --root) and the folders pictures are drawn into
// (--preferences-png, --properties-png, qzdialogs), an existing one and a new one. Each
// run does what it is asked in that folder, and makes nothing beside it.
TEST_F(CommandLine, AFolderIsTakenInEveryFormWhereAFolderIsAskedFor) {
  const std::string base = root_.path() + "/forms", root = root_.path();
  fs::create_directories(base);
  // A program started in the folder `in` (the current folder "." and ".." are taken
  // from), with the environment's QZ_SYSTEM_ROOT set to `systemRoot` when one is given.
  auto run = [&](const std::string& in, const std::vector<std::string>& args, const std::string& systemRoot = {}) {
    std::vector<std::string> all = {"/usr/bin/env", "-C", in};
    if (!systemRoot.empty()) all.push_back("QZ_SYSTEM_ROOT=" + systemRoot);
    all.insert(all.end(), args.begin(), args.end());
    return qz::test::RunProgram(all, base + "/run.log");
  };
  // The forms of the folder `folder`: the value, and the folder the program starts in
  // (`below`, a folder in it, for "..").
  struct Form {
    const char* name;
    std::string value, in;
  };
  auto forms = [&](const std::string& folder, const std::string& below) {
    return std::vector<Form>{{"dir/", folder + "/", base},
                             {"dir/.", folder + "/.", base},
                             {".", ".", folder},
                             {"..", "..", folder + "/" + below}};
  };
  struct Option {
    const char* name;
    bool root;  // a machine root (else a folder of pictures)
    // The command for the folder's value; a part of what it says when it did what it was
    // asked in `folder`, and what it leaves there.
    std::function<std::vector<std::string>(const std::string& value)> command;
    std::function<std::string(const std::string& folder)> said;
    std::string made;
    bool environment = false;  // the value goes to QZ_SYSTEM_ROOT
  };
  const std::vector<Option> options = {
      {"qzprint --root", true,
       [](const std::string& v) { return std::vector<std::string>{QZ_QZPRINT, "--root", v, "--list-bins"}; },
       [](const std::string&) { return std::string("paper sources of"); }, "registry/registry.db"},
      {"QZ_SYSTEM_ROOT", true, [](const std::string&) { return std::vector<std::string>{QZ_QZPRINT, "--list-bins"}; },
       [](const std::string&) { return std::string("paper sources of"); }, "registry/registry.db", true},
      {"qzinstall --root", true, [](const std::string& v) { return std::vector<std::string>{QZ_QZINSTALL, "--root", v}; },
       [](const std::string& f) { return f + "/spooler/ports/QZ1.prn"; },
       "c/WINDOWS/system32/spool/drivers/w32x86/3/QZ2PS3C.so"},
      {"qzprint --preferences-png", false,
       [root](const std::string& v) {
         return std::vector<std::string>{QZ_QZPRINT, "--root", root, "--preferences-png", v};
       },
       [](const std::string& f) { return "Listing: " + f + "/preferences.txt"; }, "Layout.png"},
      {"qzprint --properties-png", false,
       [root](const std::string& v) {
         return std::vector<std::string>{QZ_QZPRINT, "--root", root, "--properties-png", v};
       },
       [](const std::string& f) { return "Listing: " + f + "/properties.txt"; }, "SNMP.png"},
      {"qzdialogs", false, [](const std::string& v) { return std::vector<std::string>{QZ_QZDIALOGS, "QZ2PS3L.DLL", v}; },
       [](const std::string&) { return std::string("dialog_201.png"); }, "dialog_201.png"},
  };
  // An existing folder for each form, which every option of its kind is given: a
  // machine root (made first by its plain name; ".." is taken from its drive C:), a
  // folder of pictures.
  std::vector<std::string> roots, pictures;
  for (size_t i = 0; i < forms("", "").size(); ++i) {
    roots.push_back(base + "/root" + std::to_string(i));
    pictures.push_back(base + "/pictures" + std::to_string(i));
    fs::create_directories(pictures.back() + "/below");
    const qz::test::QzPrintResult made = run(base, {QZ_QZPRINT, "--root", roots.back(), "--list-papers"});
    ASSERT_EQ(made.status, 0) << made.output;
  }
  int n = 0;
  for (const Option& o : options) {
    // A new folder named "dir/" is made as the program makes what it asks for (the
    // qzdialogs' folder must exist).
    if (std::string(o.name) != "qzdialogs") {
      SCOPED_TRACE(std::string(o.name) + " with a new dir/");
      const std::string folder = base + "/new" + std::to_string(++n);
      const qz::test::QzPrintResult r = run(base, o.command(folder + "/"), o.environment ? folder + "/" : "");
      EXPECT_EQ(r.status, 0) << r.output;
      EXPECT_NE(r.output.find(o.said(folder)), std::string::npos) << r.output;
      EXPECT_TRUE(fs::exists(folder + "/" + o.made)) << r.output;
    }
    for (size_t i = 0; i < roots.size(); ++i) {
      const std::string& folder = o.root ? roots[i] : pictures[i];
      const Form f = forms(folder, o.root ? "c" : "below")[i];
      SCOPED_TRACE(std::string(o.name) + " " + f.name);
      const qz::test::QzPrintResult r = run(f.in, o.command(f.value), o.environment ? f.value : "");
      EXPECT_EQ(r.status, 0) << r.output;
      EXPECT_EQ(r.output.find("names a folder"), std::string::npos) << r.output;
      EXPECT_NE(r.output.find(o.said(folder)), std::string::npos) << r.output;
      EXPECT_TRUE(fs::exists(folder + "/" + o.made)) << r.output;
    }
  }
  // Nothing was made beside the folders asked for.
  std::vector<std::string> beside;
  for (const auto& e : fs::directory_iterator(base)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("root", 0) != 0 && name.rfind("pictures", 0) != 0 && name.rfind("new", 0) != 0)
      beside.push_back(name);
  }
  EXPECT_EQ(beside, std::vector<std::string>{"run.log"});
  // A file's name is still no folder's: an output named as a folder is refused.
  const qz::test::QzPrintResult file = Run({"--output", base + "/job/"});
  EXPECT_EQ(file.status, 1) << file.output;
  EXPECT_NE(file.output.find("names a folder"), std::string::npos) << file.output;
}

// --overlay NAME is looked up in the printer's list before anything is installed: on a
// new root the printer holds none, and nothing of the driver is placed.
TEST_F(CommandLine, AnOverlayNameIsLookedUpBeforeTheDriverIsInstalled) {
  const std::string fresh = root_.path() + "/fresh";
  const qz::test::QzPrintResult run = Run({"--overlay", "Letterhead"}, fresh);
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_EQ(run.output.rfind("qzprint: --overlay \"Letterhead\": the printer is not installed yet", 0), 0u) << run.output;
  EXPECT_EQ(run.output.find("installed (driver"), std::string::npos) << run.output;
  const std::string drivers = fresh + "/c/WINDOWS/system32/spool/drivers/w32x86/3";
  EXPECT_TRUE(!fs::exists(drivers) || fs::is_empty(drivers)) << "no module placed";
  // Installed, a name the list does not hold is named as such.
  ASSERT_EQ(Run({"--pages", "1", "--output", fresh + "/first.prn"}, fresh).status, 0);
  const qz::test::QzPrintResult missing = Run({"--overlay", "Nope"}, fresh);
  EXPECT_EQ(missing.status, 1) << missing.output;
  EXPECT_NE(missing.output.find("the printer's overlay list has no overlay \"Nope\""), std::string::npos)
      << missing.output;
}

// Texts are counted and shown as text: a watermark in characters within the room its
// field has, a pass phrase line too long for one refused as such, and a pass phrase
// refused by its rule without any of its characters.
TEST_F(CommandLine, TextsAndPassPhrasesAreTakenAsText) {
  const std::string root = root_.path();
  std::string emoji49, emoji50, accented;
  for (int i = 0; i < 49; ++i) emoji49 += "\xF0\x9F\x98\x80";
  emoji50 = emoji49 + "\xF0\x9F\x98\x80";
  for (int i = 0; i < 99; ++i) accented += "\xC3\xA9";
  const std::string tooLong = root + "/long.txt", empty = root + "/empty.txt";
  { std::ofstream(tooLong) << std::string(300, 'a') << "\n"; }
  { std::ofstream made(empty); }
  struct Case {
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string line;  // a part of the output
  };
  const std::vector<Case> cases = {
      {{"--watermark", emoji50}, {}, 2, "--watermark: a text of 50 characters takes 100 UTF-16 units"},
      {{"--watermark", accented + "e"}, {}, 2, "--watermark: a text of 100 characters: it takes 1 to 99"},
      {{"--watermark", emoji49, "--pages", "1", "--output", root + "/w1.prn"}, {}, 0, "is item"},
      {{"--watermark", accented, "--pages", "1", "--output", root + "/w2.prn"}, {}, 0, "is item"},
      // What prints is counted: the line break a watermark drops is no character of it.
      {{"--watermark", accented + "\n", "--pages", "1", "--output", root + "/w3.prn"}, {}, 0, "is item"},
      {{"--watermark", accented + "\r\ne"}, {}, 2, "--watermark: a text of 100 characters: it takes 1 to 99"},
      {{"--secure", "-"}, tooLong, 2, "--secure -: the line read from standard input is longer than a pass phrase"},
      // The option is named as it was given.
      {{"--secure", "-"}, empty, 2, "--secure -: no pass phrase could be read from standard input"},
      {{"--secure-fd", "0"}, empty, 2, "--secure-fd 0: no pass phrase could be read from standard input"},
      {{"--secure-fd", "0"}, tooLong, 2, "--secure-fd 0: the line read from standard input is longer than a pass"},
      {{"--secure", "Zzz1!abc"}, {}, 2, "--secure: the pass phrase has a character three times in a row"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1].substr(0, 20));
    std::vector<std::string> all = {QZ_QZPRINT, "--root", root, "--no-render"};
    all.insert(all.end(), c.args.begin(), c.args.end());
    const qz::test::QzPrintResult run = qz::test::RunProgram(all, root + "/out.log", c.input);
    EXPECT_EQ(run.status, c.status) << run.output;
    EXPECT_NE(run.output.find(c.line), std::string::npos) << run.output;
    if (c.args[0].rfind("--secure", 0) == 0) {
      EXPECT_EQ(run.output.find("Zz"), std::string::npos) << "no character of the secret is shown";
      EXPECT_EQ(run.output.find("\"z\""), std::string::npos) << "no character of the secret is shown";
    }
  }
}

// The other programs as a new user meets them: a mistake in one line with a pointer
// to --help (exit 2), --help on standard output (exit 0), nothing made for a mistake;
// qzdecrypt's "-" is standard output and its plain job never lands on a system file or
// on the job itself.
TEST_F(CommandLine, TheOtherProgramsNameAMistakeInOneLine) {
  const std::string root = root_.path(), fresh = root + "/fresh", journalFolder = root + "/a-folder";
  fs::create_directories(journalFolder);
  const std::string job = root + "/secure.prn", phrase = root + "/phrase.txt", tooLong = root + "/long.txt";
  { std::ofstream(phrase) << "Ab3$kL9z\n"; }
  { std::ofstream(tooLong) << std::string(300, 'a') << "\n"; }
  const qz::test::QzPrintResult printed =
      qz::test::RunProgram({QZ_QZPRINT, "--root", root, "--pages", "1", "--secure", "-", "--output", job},
                           root + "/print.log", phrase);
  ASSERT_EQ(printed.status, 0) << printed.output;
  ASSERT_EQ(::link(job.c_str(), (root + "/secure-hard.prn").c_str()), 0);
  // A named pipe nothing writes to, where a file is read.
  const std::string pipe = root + "/job.pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const Kept registry = Kept::Of(root + "/registry/registry.db");
  struct Case {
    const char* program;
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string line;  // a part of the first line of standard output (status 0) or error
  };
  const std::vector<Case> cases = {
      {QZ_QZINSTALL, {"--help"}, {}, 0, "usage: qzinstall"},
      {QZ_QZINSTALL, {"--bogus", "x"}, {}, 2, "\"--bogus\" is not an option"},
      {QZ_QZINSTALL, {"--root", fresh, "--name"}, {}, 2, "--name needs its value"},
      {QZ_QZINSTALL, {"--root", fresh, "--name", "--port", "LPT1:"}, {}, 2,
       "--name needs its value (\"--port\" is an option; a value that begins with \"-\" is written --name=VALUE)"},
      {QZ_QZINSTALL, {"--root", ""}, {}, 2, "--root: an empty value"},
      {QZ_QZINSTALL, {"--root", fresh, "--driver", "Another driver"}, {}, 2,
       "--driver \"Another driver\": this build installs one driver and model"},
      {QZ_QZINSTALL, {"--root", fresh, "--port", "FILE:relative.prn"}, {}, 2, "\"FILE:\" takes an absolute path"},
      {QZ_QZINSTALL, {"--root", fresh, "--port", "FILE:" + root + "/missing/x.prn"}, {}, 2,
       "the folder " + root + "/missing does not exist"},
      {QZ_QZINSTALL, {"--root", fresh, "--port", "FILE:" + root + "/registry/registry.db"}, {}, 2,
       "own folder registry"},
      {QZ_QZINSTALL, {"--root", fresh, "--from", root + "/missing"}, {}, 2, "--from"},
      // Beside a port's jobs file (<port>.prn) the spooler keeps ".<port>.prn.append":
      // a port whose names would not fit a folder's entry (255 bytes) is refused.
      {QZ_QZINSTALL, {"--root", fresh, "--port", std::string(244, 'P')}, {}, 2,
       "leaves no room for the record the spooler keeps beside it (256 bytes"},
      {QZ_QZINSTALL, {"--root", fresh, "--port", "FILE:" + root + "/" + std::string(248, 'f')}, {}, 2,
       "the file's name may have 247 bytes at most"},
      // A name goes into lines the system writes and reads back: no line break in it.
      {QZ_QZINSTALL, {"--root", fresh, "--port", "FILE:" + root + "/a\nb"}, {}, 2,
       "a port's name holds no control characters (character " + std::to_string(root.size() + 8) +
           " is a line break)"},
      {QZ_QZINSTALL, {"--root", fresh, "--port", "LPT\t1:"}, {}, 2, "(character 4 is code 9)"},
      // A printer's name the spooler refuses is named, with its character, before any root is made.
      {QZ_QZINSTALL, {"--root", fresh, "--name", "Office, room 314"}, {}, 2,
       "--name \"Office, room 314\": a printer's name holds none of \",\", \"\\\" and \"!\" (character 7 is \",\")"},
      {QZ_QZINSTALL, {"--root", fresh, "--name", "\u5149\U0001F5A8!"}, {}, 2, "(character 3 is \"!\")"},
      {QZ_QZINSTALL, {"--root", fresh, "--name", "a\nb"}, {}, 2, "holds no control characters (character 2 is a line break)"},
      {QZ_QZINSTALL, {"--root", fresh, "--name", std::string(220, 'n')}, {}, 2, "at most 219 characters (this one has 220)"},
      {QZ_QZJOURNAL, {"--help"}, {}, 0, "usage: qzjournal"},
      {QZ_QZJOURNAL, {journalFolder}, {}, 2, journalFolder + " is a folder, not a file"},
      {QZ_QZJOURNAL, {root + "/missing.jnl"}, {}, 2, root + "/missing.jnl does not exist"},
      {QZ_QZJOURNAL, {"--bogus", job}, {}, 2, "\"--bogus\" is not an option"},
      {QZ_QZJOURNAL, {"--check", pipe}, {}, 2, pipe + " is a pipe, not a file: it is not read"},
      {QZ_QZDECRYPT, {pipe, root + "/plain.prn"}, phrase, 1, pipe + " is a pipe, not a file: it is not read"},
      {QZ_QZDIALOGS, {"--help"}, {}, 0, "usage: qzdialogs"},
      {QZ_QZDIALOGS, {"QZ2PS3L.DLL", root + "/missing"}, {}, 1, root + "/missing does not exist"},
      {QZ_QZDIALOGS, {"QZ2PS3L.DLL", root + "/registry"}, {}, 1, "own folder registry"},
      {QZ_QZDIALOGS, {"NOPE.DLL", journalFolder}, {}, 1, "MODULE \"NOPE.DLL\": no such module in the build's folder"},
      {QZ_QZDIALOGS, {journalFolder, journalFolder}, {}, 1, journalFolder + " is a folder, not a module"},
      {QZ_QZDIALOGS, {"", journalFolder}, {}, 2, "qzdialogs: MODULE: an empty value"},
      {QZ_QZDIALOGS, {"QZ2PS3L.DLL", ""}, {}, 2, "qzdialogs: OUTPUT-FOLDER: an empty value"},
      {QZ_QZDIALOGS, {"--bogus", root + "/missing"}, {}, 2, "qzdialogs: \"--bogus\" is not an option"},
      {QZ_QZDIALOGS, {"QZ2PrCfg.DLL", "-o"}, {}, 2, "qzdialogs: \"-o\" is not an option"},
      {QZ_QZDIALOGS, {"QZ2PrCfg.DLL"}, {}, 2, "qzdialogs: MODULE and OUTPUT-FOLDER are needed"},
      {QZ_QZDECRYPT, {"--bogus", "x"}, {}, 2, "\"--bogus\" is not an option"},
      {QZ_QZDECRYPT, {job}, {}, 2, "the OUTFILE is missing"},
      {QZ_QZDECRYPT, {job, root + "/secure-hard.prn"}, {}, 2, "is the job file " + job + " itself"},
      {QZ_QZDECRYPT, {job, root + "/registry/registry.db"}, phrase, 1, "own folder registry"},
      {QZ_QZDECRYPT, {job, root + "/plain.prn"}, tooLong, 2, "longer than a pass phrase line may be (256 bytes"},
      {QZ_QZDECRYPT, {job, "-"}, phrase, 0, "\x1b%-12345X@PJL"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += " [" + a + "]";
    SCOPED_TRACE(fs::path(c.program).filename().string() + shown);
    std::vector<std::string> all = {c.program};
    all.insert(all.end(), c.args.begin(), c.args.end());
    const qz::test::QzPrintResult run = qz::test::RunProgram(all, root + "/out.log", c.input, root + "/err.log");
    EXPECT_EQ(run.status, c.status) << run.output << run.errors;
    const std::vector<std::string> lines = Lines(c.status == 0 ? run.output : run.errors);
    ASSERT_FALSE(lines.empty()) << run.output << run.errors;
    EXPECT_NE(lines[0].find(c.line), std::string::npos) << lines[0];
    if (c.status == 0) continue;
    EXPECT_EQ(run.output, "") << "nothing on standard output";
    EXPECT_LE(lines.size(), 2u) << run.errors;
    // A mistake in the options points to where they are listed.
    if (lines[0].find("not an option") != std::string::npos || lines[0].find("needs its value") != std::string::npos ||
        lines[0].find("are needed") != std::string::npos)
      EXPECT_NE(lines.back().find("--help"), std::string::npos) << run.errors;
  }
  EXPECT_FALSE(fs::exists(fresh)) << "no root is made for a mistake";
  EXPECT_TRUE(Kept::Of(root + "/registry/registry.db") == registry);
  EXPECT_FALSE(fs::exists(root + "/-"));
  EXPECT_FALSE(fs::exists(root + "/plain.prn"));
}

// What a program wrote to the terminal `terminal` until `until` shows in it (or it
// closes, or a minute passes).
std::string ReadTerminal(int terminal, const std::function<bool(const std::string&)>& until) {
  std::string seen;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!until(seen) && std::chrono::steady_clock::now() < deadline) {
    pollfd p{terminal, POLLIN, 0};
    if (::poll(&p, 1, 1000) <= 0) continue;
    char buffer[256];
    const ssize_t n = ::read(terminal, buffer, sizeof buffer);
    if (n <= 0) break;
    seen.append(buffer, size_t(n));
  }
  return seen;
}

// Starts a program on a terminal of its own; its id, *terminal the terminal's side.
pid_t StartOnTerminal(std::vector<std::string> args, int* terminal) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = ::forkpty(terminal, nullptr, nullptr, nullptr);
  if (pid == 0) {
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

// The pass phrase is asked for at a terminal and read without echo; a signal that
// ends the program at the prompt (Ctrl-C, a closed terminal, kill) gives the terminal
// its echo back before the program ends as the signal ends it, and an end of input
// typed there (Ctrl-D) ends the program with its line. Either way the prompt's line
// is ended: what follows starts a line of its own.
TEST_F(CommandLine, ASignalAtThePassPhrasePromptGivesTheTerminalItsEchoBack) {
  const std::string root = root_.path(), job = root + "/some.prn";
  { std::ofstream(job) << "not read as far as a job"; }
  struct Case {
    std::vector<std::string> args;
    int signal;  // 0: Ctrl-D typed
    std::string next;  // what the line after the prompt starts with
  };
  const std::vector<Case> cases = {
      {{QZ_QZPRINT, "--root", root, "--secure", "-"}, SIGINT, ""},
      {{QZ_QZPRINT, "--root", root, "--secure", "-"}, SIGTERM, ""},
      {{QZ_QZPRINT, "--root", root, "--secure", "-"}, SIGHUP, ""},
      {{QZ_QZDECRYPT, job, root + "/plain.prn"}, SIGINT, ""},
      {{QZ_QZDECRYPT, job, root + "/plain.prn"}, SIGTERM, ""},
      {{QZ_QZPRINT, "--root", root, "--secure", "-"}, 0, "qzprint: --secure -: no pass phrase could be read"},
      {{QZ_QZDECRYPT, job, root + "/plain.prn"}, 0, "qzdecrypt: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fs::path(c.args[0]).filename().string() + " " + (c.signal ? strsignal(c.signal) : "Ctrl-D"));
    int terminal = -1;
    const pid_t pid = StartOnTerminal(c.args, &terminal);
    ASSERT_GE(pid, 0) << "no terminal can be made here";
    // The prompt shows, and the terminal's echo is off while it waits.
    std::string seen =
        ReadTerminal(terminal, [](const std::string& s) { return s.find("Pass phrase: ") != std::string::npos; });
    ASSERT_NE(seen.find("Pass phrase: "), std::string::npos) << seen;
    termios mode{};
    ASSERT_EQ(::tcgetattr(terminal, &mode), 0);
    EXPECT_EQ(mode.c_lflag & ECHO, 0u) << "the pass phrase is not echoed";
    if (c.signal != 0) {
      ::kill(pid, c.signal);
    } else {
      ASSERT_EQ(::write(terminal, "\x04", 1), 1);
    }
    seen += ReadTerminal(terminal, [](const std::string&) { return false; });
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (c.signal != 0) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << "ended by the signal, as without the prompt";
      ASSERT_EQ(::tcgetattr(terminal, &mode), 0);
      EXPECT_NE(mode.c_lflag & ECHO, 0u) << "the echo is back";
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << seen;
    }
    const size_t prompt = seen.find("Pass phrase: ");
    EXPECT_EQ(seen.substr(prompt + 13, 2 + c.next.size()), "\r\n" + c.next) << seen;
    ::close(terminal);
  }
}

// The job is bytes for a printer: "--output -" at a terminal is refused in one line,
// and nothing of the job reaches the screen.
TEST_F(CommandLine, AJobIsNotPouredOntoATerminal) {
  int terminal = -1;
  const pid_t pid =
      StartOnTerminal({QZ_QZPRINT, "--root", root_.path(), "--no-render", "--pages", "1", "--output", "-"}, &terminal);
  ASSERT_GE(pid, 0) << "no terminal can be made here";
  const std::string seen = ReadTerminal(terminal, [](const std::string&) { return false; });
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(terminal);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << seen;
  EXPECT_EQ(seen.rfind("qzprint: --output: standard output is a terminal", 0), 0u) << seen;
  EXPECT_EQ(seen.find("%!PS"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("@PJL"), std::string::npos) << seen;
}

// A spooler folder that cannot be written (here a read-only mount: root writes past a
// folder's mode) is named with the cause when a job cannot be spooled.
TEST_F(CommandLine, ASpoolerFolderThatCannotBeWrittenIsNamed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: a read-only folder is mounted";
  const std::string root = root_.path(), jobs = root + "/spooler/jobs";
  ASSERT_EQ(Run({"--pages", "1"}).status, 0);
  fs::create_directories(jobs);
  if (::mount(jobs.c_str(), jobs.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
      ::mount(nullptr, jobs.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
    GTEST_SKIP() << "a read-only bind mount cannot be made here: " << std::strerror(errno);
  const qz::test::QzPrintResult run = Run({"--pages", "1"});
  ::umount2(jobs.c_str(), MNT_DETACH);
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("qzprint: the document could not start: cannot make the job's spool file in " + jobs +
                            ": Access is denied."),
            std::string::npos)
      << run.output;
}

// Another user's link in a folder everybody may write (a sticky one, as /tmp) is
// refused as an output before anything is made: by qzprint for each of its outputs,
// with no machine root made, and by qzdecrypt; the link's target keeps its bytes.
TEST_F(CommandLine, AnotherUsersLinkIsRefusedBeforeAnythingIsMade) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the other user makes the link in a child with setresuid";
  constexpr uid_t kOther = 65534;
  char made[] = "/tmp/qz-shared-XXXXXX";
  ASSERT_NE(::mkdtemp(made), nullptr);
  const std::string shared = made, target = root_.path() + "/victim.txt", fresh = root_.path() + "/fresh";
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  { std::ofstream(target) << "the victim's notes\n"; }
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::setresgid(kOther, kOther, kOther) != 0 || ::setresuid(kOther, kOther, kOther) != 0) _exit(3);
    _exit(::symlink(target.c_str(), (shared + "/evil").c_str()) == 0 ? 0 : 4);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other user's link was not made";
  const std::string link = shared + "/evil";
  const std::vector<std::vector<std::string>> cases = {
      {"--output", link}, {"--print-to-file", link}, {"--watermark", "W", "--watermark-preview", link}};
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0]);
    const qz::test::QzPrintResult run = Run(args, fresh);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_EQ(Lines(run.output).size(), 1u) << run.output;
    EXPECT_NE(run.output.find("the link " + link + " belongs to another user (uid 65534)"), std::string::npos)
        << run.output;
    EXPECT_FALSE(fs::exists(fresh)) << "no machine root is made";
  }
  const qz::test::QzPrintResult decrypt =
      qz::test::RunProgram({QZ_QZDECRYPT, target, link}, root_.path() + "/d.log", "/dev/null");
  EXPECT_EQ(decrypt.status, 1) << decrypt.output;
  EXPECT_NE(decrypt.output.find("belongs to another user (uid 65534)"), std::string::npos) << decrypt.output;
  EXPECT_EQ(qz::test::ReadHostFile(target), "the victim's notes\n");
  std::error_code ignored;
  fs::remove_all(shared, ignored);
}

// A machine root or a job's folder that cannot be written is named. The superuser
// writes anywhere: run as root, qzprint runs as a second user (nobody, through
// setpriv), whose folders these are.
TEST_F(CommandLine, AFolderThatCannotBeWrittenIsNamed) {
  constexpr uid_t kOther = 65534;
  const bool asRoot = ::geteuid() == 0;
  std::vector<std::string> as;  // the command that runs qzprint as the second user
  std::string machine = root_.path();
  if (asRoot) {
    ASSERT_EQ(::chmod(root_.path().c_str(), 0755), 0);
    machine = root_.path() + "/other";
    fs::create_directories(machine);
    ASSERT_EQ(::chown(machine.c_str(), kOther, kOther), 0);
    as = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/env",
          "HOME=" + machine + "/home"};
    std::vector<std::string> reach = as;
    reach.insert(reach.end(), {"/usr/bin/test", "-x", QZ_QZPRINT});
    if (qz::test::RunProgram(reach, root_.path() + "/reach.log").status != 0)
      GTEST_SKIP() << "the user nobody cannot reach " << QZ_QZPRINT << " (a folder on its way is closed to others)";
  }
  const std::string locked = root_.path() + "/locked";
  fs::create_directories(locked);
  if (asRoot) ASSERT_EQ(::chown(locked.c_str(), kOther, kOther), 0);
  ::chmod(locked.c_str(), 0555);
  auto run = [&](const std::vector<std::string>& args, const std::string& root) {
    std::vector<std::string> all = as;
    all.insert(all.end(), {QZ_QZPRINT, "--root", root, "--no-render"});
    all.insert(all.end(), args.begin(), args.end());
    return qz::test::RunProgram(all, root_.path() + "/qzprint.log");
  };
  const qz::test::QzPrintResult root = run({"--list-bins"}, locked);
  EXPECT_EQ(root.status, 1) << root.output;
  EXPECT_EQ(root.output.rfind("qzprint: the machine root " + locked + " cannot be written", 0), 0u) << root.output;
  const qz::test::QzPrintResult output = run({"--output", locked + "/x.prn"}, machine);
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

// A usage text, a listing or a summary that standard output cannot take (a full disk)
// is not what was asked: the program fails, with a line naming the cause.
TEST_F(CommandLine, AStandardOutputThatCannotTakeWhatIsWrittenFailsTheRun) {
  const std::string root = root_.path();
  const struct {
    std::vector<std::string> command;
  } cases[] = {
      {{QZ_QZPRINT, "--help"}},
      {{QZ_QZPRINT, "--root", root, "--list-bins"}},
      {{QZ_QZJOURNAL, QZ_JOURNAL_SAMPLE}},
      {{QZ_QZJOURNAL, "--help"}},
      {{QZ_QZINSTALL, "--help"}},
      {{QZ_QZDECRYPT, "--help"}},
      {{QZ_QZDIALOGS, "--help"}},
  };
  for (const auto& c : cases) {
    const std::string program = fs::path(c.command[0]).filename().string();
    SCOPED_TRACE(program + " " + c.command.back());
    // What the program writes is whole on an ordinary standard output.
    const qz::test::QzPrintResult plain = qz::test::RunProgram(c.command, root + "/plain.log");
    ASSERT_EQ(plain.status, 0) << plain.output;
    std::vector<std::string> full = {"/bin/sh", "-c", "exec \"$0\" \"$@\" > /dev/full"};
    full.insert(full.end(), c.command.begin(), c.command.end());
    const qz::test::QzPrintResult run = qz::test::RunProgram(full, root + "/full.log");
    EXPECT_NE(run.status, 0) << run.output;
    EXPECT_EQ(run.output.rfind(program + ": cannot write to standard output: No space left on device\n", 0), 0u)
        << run.output;
  }
}

// A path the command line gives is echoed in a line as any value is: a control
// character as '*', and a path of any length (here 130,000 bytes, near the most one
// argument may be) cut in the middle with "…", its end kept: the file or the "/" the
// line is about. "Job file:" names the whole path a script reads, its control
// characters shown.
TEST_F(CommandLine, APathGivenIsEchoedShownAndCut) {
  const std::string root = root_.path(), control = root + "/missing\x1b[2J\r/x.prn";
  std::string longPath = root;  // folders that are not there
  while (longPath.size() < 130000) longPath += "/" + std::string(200, 'd');
  const std::string controlShown = root + "/missing*[2J*", longShown = CutShown(longPath);
  const struct {
    const char* program;
    std::vector<std::string> args;
    std::string shows;  // a part of the error line
  } cases[] = {
      {QZ_QZPRINT, {"--root", root, "--no-render", "--output", control}, "--output: the folder " + controlShown},
      {QZ_QZPRINT, {"--root", root, "--no-render", "--output", longPath},
       "--output: the path is longer than the system allows"},
      {QZ_QZDECRYPT, {control, root + "/plain.prn"}, "the folder " + controlShown + " does not exist"},
      {QZ_QZDECRYPT, {longPath, root + "/plain.prn"}, "the folder " + longShown},
      {QZ_QZJOURNAL, {control}, "the folder " + controlShown + " does not exist"},
      {QZ_QZJOURNAL, {longPath}, "the folder " + longShown},
      {QZ_QZDIALOGS, {"QZ2PS3L.DLL", control}, controlShown + "/x.prn does not exist"},
      {QZ_QZDIALOGS, {"QZ2PS3L.DLL", longPath}, longShown + " is not a folder"},
      {QZ_QZINSTALL, {"--root", root + "/fresh", "--port", "FILE:" + control}, "the folder " + controlShown},
      {QZ_QZINSTALL, {"--root", root + "/fresh", "--port", "FILE:" + longPath}, longShown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fs::path(c.program).filename().string() + " " + c.args.back().substr(0, 80));
    std::vector<std::string> all = {c.program};
    all.insert(all.end(), c.args.begin(), c.args.end());
    const qz::test::QzPrintResult run = qz::test::RunProgram(all, root + "/out.log", {}, root + "/err.log");
    EXPECT_NE(run.status, 0) << run.errors;
    const std::vector<std::string> lines = Lines(run.errors);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].find(c.shows), std::string::npos) << lines[0];
    for (const std::string& line : lines) {
      EXPECT_TRUE(qz::IsUtf8(line)) << line;
      EXPECT_EQ(line.find_first_of("\x1b\r"), std::string::npos) << line;
      EXPECT_LT(line.size(), 300u) << line.substr(0, 300);
    }
  }
  EXPECT_FALSE(fs::exists(root + "/fresh")) << "no root is made for a mistake";
  // qzjournal's verdict names the journal as its errors do: cut, on standard output.
  const std::string journal = root + "/" + std::string(200, 'j'), damaged = journal + ".bad";
  fs::copy_file(QZ_JOURNAL_SAMPLE, journal);
  { std::ofstream(damaged) << "not a journal"; }

  const struct {
    std::string file;
    int status;
    std::string verdict;
  } verdicts[] = {{journal, 0, "a sound journal of "}, {damaged, 1, "not a sound journal: "}};
  for (const auto& v : verdicts) {
    const qz::test::QzPrintResult run = qz::test::RunProgram({QZ_QZJOURNAL, "--check", v.file}, root + "/out.log");
    EXPECT_EQ(run.status, v.status) << run.output;
    EXPECT_EQ(run.output.rfind(CutShown(v.file) + ": " + v.verdict, 0), 0u) << run.output;
    EXPECT_LT(run.output.size(), 200u) << run.output;
  }
  // A job file's Windows name takes no control character; a machine root's may.
  const std::string other = root + "/r\x1b[31m\x01";
  const qz::test::QzPrintResult printed =
      qz::test::RunProgram({QZ_QZPRINT, "--root", other, "--no-render", "--pages", "1"}, root + "/p.log");
  ASSERT_EQ(printed.status, 0) << printed.output;
  EXPECT_NE(printed.output.find("Job file: " + root + "/r*[31m*/output/qzprint.prn\n"), std::string::npos)
      << printed.output;
  EXPECT_TRUE(fs::exists(other + "/output/qzprint.prn"));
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
  const std::vector<std::string> listed = qz::test::ListedPictures(run.output);
  ASSERT_EQ(listed.size(), 2u) << run.output;
  for (const std::string& p : listed) EXPECT_TRUE(fs::exists(p)) << p;
}

// Copies a DEVMODE asks for are said as those of --copies are: one copy of each page is
// rendered, and the line says how many the job asks for.
TEST_F(CommandLine, TheCopiesOfADevmodeAreSaidAsThoseOfTheOption) {
  ASSERT_TRUE(qz::test::Installed({"gs"})) << "the copies are rendered";
  const std::string sheet = root_.path() + "/sheet", none = root_.path() + "/none.txt";
  { std::ofstream(none) << ""; }
  const qz::test::QzPrintResult set =
      Run({"--copies", "3", "--preferences-png", sheet, "--preferences-set", none});
  ASSERT_EQ(set.status, 0) << set.output;
  const qz::test::QzPrintResult byDevmode = qz::test::RunProgram(
      {QZ_QZPRINT, "--root", root_.path(), "--pages", "1", "--devmode", sheet + "/preferences.devmode", "--output",
       root_.path() + "/dm.prn"},
      root_.path() + "/dm.log");
  ASSERT_EQ(byDevmode.status, 0) << byDevmode.output;
  EXPECT_NE(byDevmode.output.find("(one copy of each; the job asks for 3)"), std::string::npos) << byDevmode.output;
}

// A DEVMODE whose iMacroID selects an overlay while its szMacro names none (a DEVMODE
// made by hand, or kept from an overlay since deleted) prints without an overlay, as
// the driver's StartDoc drops an overlay it cannot name, and the line names the field.
TEST_F(CommandLine, AnOverlayIdThatNamesNoOverlayIsNamedAndNotTaken) {
  const std::string sheet = root_.path() + "/sheet", none = root_.path() + "/none.txt";
  { std::ofstream(none) << ""; }
  ASSERT_EQ(Run({"--preferences-png", sheet, "--preferences-set", none}).status, 0);
  std::string devmode = qz::test::ReadHostFile(sheet + "/preferences.devmode");
  ASSERT_GE(devmode.size(), 668u);
  const INT32 id = 5;
  std::memcpy(&devmode[664], &id, 4);  // iMacroID
  const std::string file = root_.path() + "/macro.devmode";
  { std::ofstream(file, std::ios::binary) << devmode; }
  const qz::test::QzPrintResult run = qz::test::RunProgram(
      {QZ_QZPRINT, "--root", root_.path(), "--pages", "1", "--no-render", "--devmode", file, "--output",
       root_.path() + "/macro.prn"},
      root_.path() + "/macro.log");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("the DEVMODE's iMacroID (5) selects a page overlay but its szMacro names none: no overlay "
                            "is printed"),
            std::string::npos)
      << run.output;
}

// A port that gathers its jobs says so under the job's file, and a FILE: port does not;
// a printer's name in another case is that printer: qzinstall changes it, names it as it
// was installed and says the port it had, and no second printer is made.
TEST_F(CommandLine, APrinterNameInAnotherCaseIsThatPrinter) {
  const std::string root = root_.path(), twin = root + "/twin.prn";
  auto install = [&](const std::vector<std::string>& args) {
    std::vector<std::string> all = {QZ_QZINSTALL, "--root", root};
    all.insert(all.end(), args.begin(), args.end());
    return qz::test::RunProgram(all, root + "/install.log");
  };
  ASSERT_EQ(install({"--name", "Office Laser"}).status, 0);
  const std::string gathers = "Note: the port \"QZ1:\" gathers its jobs in its file, each after those before it";
  const qz::test::QzPrintResult gathered = Run({"--printer", "Office Laser", "--pages", "1"});
  ASSERT_EQ(gathered.status, 0) << gathered.output;
  EXPECT_NE(gathered.output.find("Job file: " + root + "/spooler/ports/QZ1.prn\n" + gathers), std::string::npos)
      << gathered.output;
  const qz::test::QzPrintResult changed = install({"--name", "office laser", "--port", "FILE:" + twin});
  ASSERT_EQ(changed.status, 0) << changed.output;
  EXPECT_EQ(changed.output.rfind("Printer \"Office Laser\" was installed already (printer names are one whatever "
                                 "their case: \"office laser\" names it): it is changed, not another printer\n"
                                 "  its port was: QZ1:\n",
                                 0),
            0u)
      << changed.output;
  DWORD needed = 0, returned = 0;
  EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 4, nullptr, 0, &needed, &returned);
  std::vector<BYTE> printers(needed);
  ASSERT_TRUE(EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 4, printers.data(), needed, &needed, &returned));
  ASSERT_EQ(returned, 1u) << "one printer";
  EXPECT_EQ(std::u16string(reinterpret_cast<PRINTER_INFO_4W*>(printers.data())->pPrinterName), u"Office Laser");
  const qz::test::QzPrintResult replaced = Run({"--printer", "OFFICE LASER", "--pages", "1"});
  ASSERT_EQ(replaced.status, 0) << replaced.output;
  EXPECT_NE(replaced.output.find("Job file: " + twin + "\n"), std::string::npos) << replaced.output;
  EXPECT_EQ(replaced.output.find("gathers"), std::string::npos) << replaced.output;
  // The job names the printer by its own name, whatever the case --printer gives it in.
  EXPECT_NE(replaced.output.find(") on \"Office Laser\"\n"), std::string::npos) << replaced.output;
  // So in every script: a name in Cyrillic is one name in either case.
  ASSERT_EQ(install({"--name", "Склад", "--port", "FILE:" + twin}).status, 0);
  const qz::test::QzPrintResult store = Run({"--printer", "СКЛАД", "--list-bins"});
  EXPECT_EQ(store.status, 0) << store.output;
  EXPECT_NE(store.output.find("paper sources of \"Склад\""), std::string::npos) << store.output;
}

// qzprint prints on the printer the user names, as qzinstall --name installed it: its
// port takes the job, its listing is its own, and no printer of the default name is
// installed beside it. A finishing option prints the sample there as a plain job does,
// its pages laid out (the journal player's job named beside the document's); the marked
// pages are asked for by name.
TEST_F(CommandLine, ThePrinterTheUserNamesIsPrintedTo) {
  const std::string root = root_.path(), port = root + "/office.prn";
  const qz::test::QzPrintResult installed = qz::test::RunProgram(
      {QZ_QZINSTALL, "--root", root, "--name", "Office", "--port", "FILE:" + port}, root + "/install.log");
  ASSERT_EQ(installed.status, 0) << installed.output;
  // The sample's first page carries a block of the application's own PostScript.
  const std::string sample = "% the application's own PostScript";
  const struct {
    std::vector<std::string> args;
    std::string line;  // a part of the output
    bool sample;       // the job holds the sample (else the marked pages)
  } cases[] = {
      {{"--pages", "1"}, "Printed \"QZ sample document\" (1 page, job ", true},
      {{"--nup", "2", "--pages", "2"}, "; laid out by the journal player as job ", true},
      {{"--booklet", "--pages", "4"}, "; laid out by the journal player as job ", true},
      {{"--nup", "2", "--pages", "2", "--marked-pages"}, "; laid out by the journal player as job ", false},
      {{"--pages", "2", "--marked-pages"}, "Printed \"QZ sample document\" (2 pages, job ", false},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += " " + a;
    SCOPED_TRACE(shown);
    std::vector<std::string> args = {"--printer", "Office"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const qz::test::QzPrintResult run = Run(args);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find(c.line), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(") on \"Office\"\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Job file: " + port + "\n"), std::string::npos) << run.output;
    EXPECT_EQ(qz::test::ReadHostFile(port).find(sample) != std::string::npos, c.sample) << run.output;
  }
  const qz::test::QzPrintResult bins = Run({"--printer", "Office", "--list-bins"});
  EXPECT_EQ(bins.status, 0) << bins.output;
  EXPECT_NE(bins.output.find("paper sources of \"Office\""), std::string::npos) << bins.output;
  EXPECT_FALSE(fs::exists(root + "/output/qzprint.prn")) << "nothing printed on the default printer";
  EXPECT_EQ(bins.output.find("installed"), std::string::npos) << "the default printer is not installed";
}

// The watermark preview asked beside the sheet's pictures is made: the preferences
// show the job's watermark, and the preview draws it as a job's preview does.
TEST_F(CommandLine, AWatermarkPreviewBesideTheSheetsPicturesIsMade) {
  const std::string preview = root_.path() + "/draft.png", pictures = root_.path() + "/pictures";
  const qz::test::QzPrintResult run =
      Run({"--watermark", "DRAFT", "--watermark-preview", preview, "--preferences-png", pictures});
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("Watermark preview: " + preview), std::string::npos) << run.output;
  EXPECT_EQ(qz::test::ReadHostFile(preview).substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_TRUE(fs::exists(pictures + "/Layout.png")) << run.output;
}

// Two overlay names that make one file name are not two overlays: the second capture
// is refused (in any case of its letters), and the first keeps its file and its place
// in the list.
TEST_F(CommandLine, ACaptureNameThatMakesAnotherOverlaysFileIsRefused) {
  const std::string root = root_.path();
  const qz::test::QzPrintResult first = Run({"--capture-overlay", "a/b"});
  ASSERT_EQ(first.status, 0) << first.output;
  const std::string file = root + "/c/Overlays/a_b.eps";
  const std::string captured = qz::test::ReadHostFile(file);
  ASSERT_FALSE(captured.empty());
  for (const char* other : {"a:b", "A?B"}) {
    SCOPED_TRACE(other);
    const qz::test::QzPrintResult run = Run({"--capture-overlay", other, "--paper", "a4"});
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("is the overlay \"a/b\"'s: name the capture otherwise"), std::string::npos) << run.output;
  }
  EXPECT_EQ(qz::test::ReadHostFile(file), captured);
  EXPECT_EQ(Run({"--overlay", "a/b", "--pages", "1", "--output", root + "/with.prn"}).status, 0);
  EXPECT_NE(Run({"--overlay", "a:b", "--pages", "1", "--output", root + "/with.prn"}).status, 0);
  // The same name captures again into its own file.
  EXPECT_EQ(Run({"--capture-overlay", "a/b"}).status, 0);
}

// Names in other scripts keep their letters: two names of one length are two overlays
// in two files, each printed as its own; a name that differs only in the case of its
// letters (as C: paths ignore it) is still refused.
TEST_F(CommandLine, OverlayNamesKeepTheirLetters) {
  const std::string root = root_.path();
  const struct {
    const char* name;
    const char* file;  // empty: refused
  } cases[] = {
      {"\xE8\xAB\x8B\xE6\xB1\x82\xE6\x9B\xB8", "\xE8\xAB\x8B\xE6\xB1\x82\xE6\x9B\xB8.eps"},  // invoice
      {"\xE8\xA6\x8B\xE7\xA9\x8D\xE6\x9B\xB8", "\xE8\xA6\x8B\xE7\xA9\x8D\xE6\x9B\xB8.eps"},  // quotation
      {"Gr\xC3\xBC\xC3\x9F""e", "Gr\xC3\xBC\xC3\x9F""e.eps"},
      {"GR\xC3\x9C\xC3\x9F""E", ""},
  };
  std::vector<std::string> captured;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const qz::test::QzPrintResult run = Run({"--capture-overlay", c.name});
    if (*c.file == 0) {
      EXPECT_EQ(run.status, 1) << run.output;
      EXPECT_NE(run.output.find("name the capture otherwise"), std::string::npos) << run.output;
      continue;
    }
    ASSERT_EQ(run.status, 0) << run.output;
    captured.push_back(qz::test::ReadHostFile(root + "/c/Overlays/" + c.file));
    EXPECT_FALSE(captured.back().empty());
  }
  // Each capture kept its own file; each name prints with its own.
  ASSERT_EQ(captured.size(), 3u);
  EXPECT_EQ(qz::test::ReadHostFile(root + "/c/Overlays/" + cases[0].file), captured[0]);
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(cases[i].name);
    const std::string out = root + "/with" + std::to_string(i) + ".prn";
    const qz::test::QzPrintResult run = Run({"--overlay", cases[i].name, "--pages", "1", "--output", out});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(qz::test::ReadHostFile(out).size(), 0u);
  }
  // Two captures at once whose names make one file: one is taken, the other refused,
  // and the file is the one taken (its paper's bounding box), never the refused one's.
  const struct {
    const char* name;
    const char* paper;
    const char* box;
  } both[] = {{"c/d", "a3", "%%BoundingBox: 13 13 829 1178"}, {"c:d", "letter", "%%BoundingBox: 11 11 601 781"}};
  std::vector<pid_t> running;
  for (const auto& b : both)
    running.push_back(qz::test::StartProgram(
        {QZ_QZPRINT, "--root", root, "--capture-overlay", b.name, "--paper", b.paper}, root + "/" + b.paper + ".log"));
  int taken = -1;
  for (size_t i = 0; i < 2; ++i) {
    const auto run = qz::test::WaitForProgram(running[i], root + "/" + both[i].paper + ".log");
    EXPECT_TRUE(run.status == 0 || run.output.find("name the capture otherwise") != std::string::npos) << run.output;
    if (run.status == 0) taken = taken == -1 ? int(i) : 2;
  }
  ASSERT_TRUE(taken == 0 || taken == 1) << "exactly one is taken";
  const std::string file = qz::test::ReadHostFile(root + "/c/Overlays/c_d.eps");
  EXPECT_NE(file.find(both[taken].box), std::string::npos) << file.substr(0, 400);
  EXPECT_EQ(file.find(both[1 - taken].box), std::string::npos);
}

// The pictures of a job are this job's pages: on a port that gathers jobs the second
// job's pictures are its own two pages, not the port's five, and the third picture an
// earlier, longer job left beside the port's file is gone; files of the user's that
// only look alike stay.
TEST_F(CommandLine, APortThatGathersJobsRendersEachJobsOwnPages) {
  ASSERT_TRUE(qz::test::Installed({"gs"})) << "the pages are rendered";
  const std::string root = root_.path();
  const qz::test::QzPrintResult install =
      qz::test::RunProgram({QZ_QZINSTALL, "--root", root, "--port", "LPT1:"}, root + "/install.log");
  ASSERT_EQ(install.status, 0) << install.output;
  const std::string stem = root + "/spooler/ports/LPT1";
  auto print = [&](int pages) {
    return qz::test::RunProgram({QZ_QZPRINT, "--root", root, "--pages", std::to_string(pages)}, root + "/p.log");
  };
  const qz::test::QzPrintResult first = print(3);
  ASSERT_EQ(first.status, 0) << first.output;
  const std::vector<std::string> earlier = qz::test::ListedPictures(first.output);
  ASSERT_EQ(earlier.size(), 3u) << first.output;
  const size_t firstEnds = qz::test::Count(qz::test::ReadHostFile(stem + ".prn"), "%%EOF");
  for (const char* kept : {"-3.png", "-notes.png", "-4.png.txt"}) { std::ofstream(stem + kept) << "the user's"; }
  const qz::test::QzPrintResult second = print(2);
  ASSERT_EQ(second.status, 0) << second.output;
  const std::vector<std::string> listed = qz::test::ListedPictures(second.output);
  EXPECT_EQ(listed.size(), 2u) << second.output;
  for (const std::string& p : listed) EXPECT_TRUE(fs::exists(p)) << p;
  for (const std::string& p : earlier) EXPECT_FALSE(fs::exists(p)) << p << ": the earlier job's picture is gone";
  for (const char* kept : {"-3.png", "-notes.png", "-4.png.txt"}) EXPECT_TRUE(fs::exists(stem + kept)) << kept;
  const std::string port = qz::test::ReadHostFile(stem + ".prn");
  EXPECT_EQ(qz::test::Count(port, "%%EOF"), 2 * firstEnds) << "the port holds both jobs";
}

// Another user who may change the job's folder puts a file of theirs at the job's name
// as soon as the job is there: what is rendered is the job qzprint printed (two pages),
// never their file (three).
TEST_F(CommandLine, AnotherUsersFileAtTheJobsNameIsNotRendered) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the other user runs in a child with setresuid";
  ASSERT_TRUE(qz::test::Installed({"gs"})) << "the pages are rendered";
  constexpr uid_t kOther = 65534;
  char made[] = "/tmp/qz-shared-XXXXXX";
  ASSERT_NE(::mkdtemp(made), nullptr);
  const std::string shared = made, job = shared + "/job.prn";
  ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);  // others may change it; no sticky bit
  const pid_t other = ::fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    if (::setresgid(kOther, kOther, kOther) != 0 || ::setresuid(kOther, kOther, kOther) != 0) _exit(3);
    const std::string theirs = shared + "/theirs.prn";
    {
      std::ofstream out(theirs);
      out << "%!PS\n";
      for (int page = 0; page < 3; ++page) out << "showpage\n";
    }
    struct stat st {};
    for (int wait = 0; wait < 120000; ++wait) {  // at most two minutes
      if (::lstat(job.c_str(), &st) == 0 && st.st_uid == 0) _exit(::rename(theirs.c_str(), job.c_str()) == 0 ? 0 : 4);
      ::usleep(1000);
    }
    _exit(5);
  }
  const qz::test::QzPrintResult run = qz::test::RunProgram(
      {QZ_QZPRINT, "--root", root_.path(), "--pages", "2", "--output", job}, root_.path() + "/qzprint.log");
  int status = 0;
  ::waitpid(other, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other user's file was not put there";
  EXPECT_EQ(run.status, 0) << run.output;
  const std::vector<std::string> listed = qz::test::ListedPictures(run.output);
  EXPECT_EQ(listed.size(), 2u) << run.output;
  for (const std::string& p : listed) EXPECT_TRUE(fs::exists(p)) << p;
  std::error_code ignored;
  fs::remove_all(shared, ignored);
}

// Ghostscript that cannot render the job is named with its exit status and its own
// first words, on the one line of the failure.
TEST_F(CommandLine, GhostscriptsFailureIsNamedWithItsStatusAndItsWords) {
  const std::string root = root_.path(), bin = root + "/gs-bin";
  fs::create_directories(bin);
  // Ghostscript tells a PostScript error on its standard output, and more on its error.
  {
    std::ofstream(bin + "/gs") << "#!/bin/sh\necho 'Error: /undefined in qzfault' >&2\n"
                                  "echo 'Operand stack:' && echo '   --nostringval--'\nexit 3\n";
  }
  fs::permissions(bin + "/gs", fs::perms::owner_all);
  const char* path = std::getenv("PATH");
  const std::string kept = path ? path : "";
  ::setenv("PATH", (bin + ":" + kept).c_str(), 1);
  const auto run =
      qz::test::RunProgram({QZ_QZPRINT, "--root", root, "--pages", "1"}, root + "/gs.log", {}, root + "/gs-errors.log");
  ::setenv("PATH", kept.c_str(), 1);
  EXPECT_EQ(run.status, 1) << run.output << run.errors;
  EXPECT_NE(run.errors.find("qzprint: Ghostscript could not render "), std::string::npos) << run.errors;
  EXPECT_NE(run.errors.find(" (exit status 3): Error: /undefined in qzfault\n"), std::string::npos) << run.errors;
  EXPECT_NE(run.output.find("Job file: "), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("stack"), std::string::npos) << "nothing of Ghostscript's on standard output: " << run.output;
  EXPECT_EQ(run.errors.find("stack"), std::string::npos) << "its first words only: " << run.errors;
}

// A job is delivered before its pages are rendered: once it is, its lines ("Printed",
// "Job file:") are said whatever comes after. Ctrl-C while Ghostscript renders, its
// standard output a file: qzprint ends as Ctrl-C ends it (exit 130 in a shell), the
// new job is at its file in place of the earlier one, and the log names it.
TEST_F(CommandLine, AJobEndedWhileItsPagesRenderHasSaidWhereItWent) {
  const std::string root = root_.path(), bin = root + "/gs-bin", started = root + "/gs.pid", job = root + "/week.prn";
  ASSERT_EQ(qz::test::RunProgram({QZ_QZPRINT, "--root", root, "--no-render", "--pages", "1", "--job-name", "Earlier",
                                  "--output", job},
                                 root + "/earlier.log")
                .status,
            0);
  // Ghostscript at work: it says its process, and renders until it is ended.
  fs::create_directories(bin);
  { std::ofstream(bin + "/gs") << "#!/bin/sh\necho $$ > '" << started << ".new' && mv '" << started << ".new' '"
                                << started << "'\nexec sleep 600\n"; }
  fs::permissions(bin + "/gs", fs::perms::owner_all);
  const char* path = std::getenv("PATH");
  const std::string kept = path ? path : "";
  ::setenv("PATH", (bin + ":" + kept).c_str(), 1);
  const pid_t qzprint = qz::test::StartProgram(
      {QZ_QZPRINT, "--root", root, "--pages", "1", "--job-name", "Later", "--output", job}, root + "/later.log");
  ::setenv("PATH", kept.c_str(), 1);
  ASSERT_GT(qzprint, 0);
  for (int wait = 0; wait < 6000 && !fs::exists(started); ++wait) ::usleep(20000);
  const std::string gs = qz::test::ReadHostFile(started);
  ::kill(qzprint, SIGINT);
  int status = 0;
  ::waitpid(qzprint, &status, 0);
  if (!gs.empty()) ::kill(std::stoi(gs), SIGKILL);
  ASSERT_FALSE(gs.empty()) << "Ghostscript was never started: " << qz::test::ReadHostFile(root + "/later.log");
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "ended as Ctrl-C ends it: " << status;
  const std::string log = qz::test::ReadHostFile(root + "/later.log");
  EXPECT_NE(log.find("Printed \"Later\" (1 page, job "), std::string::npos) << log;
  EXPECT_NE(log.find("Job file: " + job + "\n"), std::string::npos) << log;
  const std::string delivered = qz::test::ReadHostFile(job);
  EXPECT_NE(delivered.find("%%Title: Later"), std::string::npos) << "the new job is at its file";
  EXPECT_EQ(delivered.find("Earlier"), std::string::npos) << "in place of the earlier one";
}

// tools/main-job.sh runs qzprint in the folder it was started from, wherever the
// checkout lies: the paths its options name are the caller's. A checkout whose build
// is done (its set-up and build steps do nothing here) runs the build's qzprint.
TEST_F(CommandLine, TheMainJobScriptTakesPathsFromTheCallersFolder) {
  const std::string root = root_.path(), checkout = root + "/src", caller = root + "/elsewhere", bin = root + "/bin";
  for (const std::string& folder : {checkout + "/tools", checkout + "/build/release/bin", caller, bin})
    fs::create_directories(folder);
  fs::copy_file(QZ_MAIN_JOB_SCRIPT, checkout + "/tools/main-job.sh");
  { std::ofstream(checkout + "/tools/setup.sh") << "exit 0\n"; }
  { std::ofstream(checkout + "/build/release/build.ninja"); }
  fs::create_symlink(QZ_QZPRINT, checkout + "/build/release/bin/qzprint");
  { std::ofstream(bin + "/cmake") << "#!/bin/sh\nexit 0\n"; }
  fs::permissions(bin + "/cmake", fs::perms::owner_all);
  const char* path = std::getenv("PATH");
  const std::string kept = path ? path : "";
  ::setenv("PATH", (bin + ":" + kept).c_str(), 1);
  auto fromCaller = [&](const std::vector<std::string>& args) {
    std::vector<std::string> all = {"/bin/sh", "-c", "cd \"$0\" && exec bash \"$@\"", caller,
                                    checkout + "/tools/main-job.sh", "--root", root + "/machine"};
    all.insert(all.end(), args.begin(), args.end());
    return qz::test::RunProgram(all, root + "/main-job.log");
  };
  const qz::test::QzPrintResult job = fromCaller({"--no-render", "--pages", "1", "--output", "rel.prn"});
  const qz::test::QzPrintResult sheet = fromCaller({"--preferences-png", "prefs"});
  ::setenv("PATH", kept.c_str(), 1);
  EXPECT_EQ(job.status, 0) << job.output;
  EXPECT_TRUE(fs::exists(caller + "/rel.prn")) << job.output;
  EXPECT_FALSE(fs::exists(checkout + "/rel.prn")) << "the job landed in the checkout";
  EXPECT_EQ(sheet.status, 0) << sheet.output;
  EXPECT_TRUE(fs::exists(caller + "/prefs/preferences.txt")) << sheet.output;
  EXPECT_FALSE(fs::exists(checkout + "/prefs")) << "the pictures landed in the checkout";
}

}  // namespace
