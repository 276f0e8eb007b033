// Test support: runs the main-job program qzprint (QZ_QZPRINT, its built path) on a
// machine root, as a user would from a shell, without a shell.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "TempRoot.h"

extern char** environ;

namespace qz::test {

struct QzPrintResult {
  int status = -1;
  std::string output;  // standard output, and standard error unless it is collected apart
  std::string errors;  // standard error when it is collected apart
};

// Starts a program (args[0]) with an argument vector, no shell; its standard output
// and error go to the file `log` (its standard error to `errorLog` when one is
// named), its standard input comes from the file `input` when one is named. The
// process id, or 0.
inline pid_t StartProgram(std::vector<std::string> all, const std::string& log, const std::string& input = {},
                          const std::string& errorLog = {}) {
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!input.empty()) posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (errorLog.empty())
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  else
    posix_spawn_file_actions_addopen(&actions, 2, errorLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = 0;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Waits for a program StartProgram started; its exit status (-1 for a signal) and output.
inline QzPrintResult WaitForProgram(pid_t pid, const std::string& log, const std::string& errorLog = {}) {
  QzPrintResult r;
  if (pid > 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  r.output = ReadHostFile(log);
  if (!errorLog.empty()) r.errors = ReadHostFile(errorLog);
  return r;
}

// Whether the process waits for a lock on a file (a blocked flock in /proc/locks).
inline bool WaitsForALock(pid_t pid) {
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    std::istringstream words(line.substr(std::min(line.size(), line.find("->") == std::string::npos ? line.size()
                                                                                                     : line.find("->") + 2)));
    std::string kind, advisory, mode;
    pid_t holder = 0;
    if (line.find("->") != std::string::npos && (words >> kind >> advisory >> mode >> holder) && holder == pid)
      return true;
  }
  return false;
}

// Runs a program (args[0]) with an argument vector, no shell; its standard output and
// error are collected through the file `log` (its standard error apart through
// `errorLog` when one is named).
inline QzPrintResult RunProgram(std::vector<std::string> all, const std::string& log, const std::string& input = {},
                                const std::string& errorLog = {}) {
  return WaitForProgram(StartProgram(std::move(all), log, input, errorLog), log, errorLog);
}

// The print server's PostScript filter, as the tests run a job through it.
// How often `what` occurs in `s` (overlapping ones too).
inline size_t Count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

// The pictures a run lists ("  <path>.png" lines), in its order.
inline std::vector<std::string> ListedPictures(const std::string& output) {
  std::vector<std::string> pictures;
  for (size_t at = 0; at < output.size();) {
    const size_t end = std::min(output.find('\n', at), output.size());
    const std::string line = output.substr(at, end - at);
    if (line.rfind("  ", 0) == 0 && line.size() > 6 && line.compare(line.size() - 4, 4, ".png") == 0)
      pictures.push_back(line.substr(2));
    at = end + 1;
  }
  return pictures;
}

inline constexpr char kPrintServerFilter[] = "/usr/lib/cups/filter/pstops";

// The PostScript of a job: from its header to its last %%EOF line (PJL around it left out).
inline std::string PostScriptOf(const std::string& job) {
  const size_t begin = job.find("%!PS-Adobe-3.0");
  const size_t eof = job.rfind("%%EOF\n");
  if (begin == std::string::npos || eof == std::string::npos || eof < begin) return {};
  return job.substr(begin, eof + 6 - begin);
}

// The print server's filter on the PostScript file `in` with a print dialog's options;
// its output goes to the file `out` and comes back with the filter's exit status.
inline QzPrintResult FilterForPrintServer(const std::string& in, const std::string& options, const std::string& out) {
  return RunProgram({"/bin/sh", "-c", "exec \"$0\" 1 user job 1 \"$1\" \"$2\" 2>/dev/null", kPrintServerFilter,
                     options, in},
                    out);
}

#ifdef QZ_QZPRINT
// qzprint --root ROOT --no-render with the arguments; its output collected.
// With `input`, the file its standard input comes from. qzprint makes no folder for
// the files it writes: the folders of those the arguments name under the root are
// made first, as a user makes them.
inline QzPrintResult QzPrint(const std::vector<std::string>& args, const std::string& root,
                             const std::string& input = {}) {
  for (size_t i = 0; i + 1 < args.size(); ++i)
    if ((args[i] == "--output" || args[i] == "--print-to-file" || args[i] == "--watermark-preview") &&
        args[i + 1].rfind(root + "/", 0) == 0) {
      std::error_code ignored;
      std::filesystem::create_directories(std::filesystem::path(args[i + 1]).parent_path(), ignored);
    }
  std::vector<std::string> all = {QZ_QZPRINT, "--root", root, "--no-render"};
  all.insert(all.end(), args.begin(), args.end());
  return RunProgram(all, root + "/qzprint.log", input);
}

// A machine root of the test's own, with the sample printed by qzprint into job files
// of it and bytes saved beside them for the tools a job is run through.
class QzPrintJobTest : public MachineTest {
 protected:
  // The sample printed with the options; the job file's bytes.
  std::string Print(const std::vector<std::string>& options) {
    const std::string file = root_.path() + "/jobs/job" + std::to_string(++jobs_) + ".prn";
    std::vector<std::string> args = options;
    args.insert(args.end(), {"--output", file});
    const QzPrintResult run = QzPrint(args, root_.path());
    EXPECT_EQ(run.status, 0) << run.output;
    return ReadHostFile(file);
  }
  // The bytes in the file `name` of the root; its path.
  std::string Save(const std::string& name, const std::string& bytes) {
    const std::string file = root_.path() + "/" + name;
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
  }

  int jobs_ = 0;
};
#endif

}  // namespace qz::test
