// The pictures of a job's pages: Ghostscript found on PATH and run on a copy of this
// job's own bytes, its failures told with their cause (a full disk, the machine root
// gone), and the pages put in place beside the job (RenderedPictures.h).
#include "Rendering.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <winspool.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <qz/platform.h>
#include <qz/spooler.h>

#include "RenderedPictures.h"
#include "ShownText.h"

extern char** environ;

namespace qzprint {

namespace {

namespace fs = std::filesystem;

// The full path of a program on PATH, or empty.
std::string FindProgram(const char* name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return {};
  std::string all = path;
  size_t start = 0;
  while (start <= all.size()) {
    const size_t end = all.find(':', start);
    std::string dir = all.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!dir.empty()) {
      std::string candidate = dir + "/" + name;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return {};
}

// Runs a program with an argument vector (no shell); its exit status, or -1.
// Runs a program and waits for it: its exit status, or -1 when it could not be run
// or was ended by a signal. With `messages`, what it writes to standard error goes
// into that file instead.
int Run(const std::vector<std::string>& args, const std::string& messages = {}) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  // qzprint ignores SIGPIPE (a reader that goes away is an error it names); the
  // program it starts gets the usual behaviour back.
  posix_spawnattr_t attributes;
  sigset_t pipe;
  posix_spawnattr_init(&attributes);
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &pipe);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!messages.empty()) {
    // Both its streams: Ghostscript tells its errors on its standard output, which is
    // qzprint's own.
    posix_spawn_file_actions_addopen(&actions, 2, messages.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
    posix_spawn_file_actions_adddup2(&actions, 2, 1);
  }
  const int spawned = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The first line a program wrote into the file `messages` (its standard error), cut
// to a line's worth; empty when it wrote none.
std::string FirstMessage(const std::string& messages) {
  std::string text;
  const int fd = ::open(messages.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    char buffer[512];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) text.assign(buffer, size_t(n));
    ::close(fd);
  }
  const size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string::npos) return {};
  text = text.substr(start, text.find_first_of("\r\n", start) - start);
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return text.size() > 160 ? text.substr(0, 160) + "..." : text;
}

// Why a program could not write in the folder `scratch`, when the machine is the
// cause: the machine root gone, or a full disk. Empty otherwise.
std::string RenderingCause(const std::string& scratch) {
  struct stat st {};
  if (::stat(qz::SystemRoot().c_str(), &st) != 0 && errno == ENOENT)
    return "the machine root " + qz::Shown(qz::SystemRoot()) + " is gone";
  struct statvfs fs {};
  // Less room than a page's picture takes: a full disk.
  if (::statvfs(scratch.c_str(), &fs) == 0 && (uint64_t(fs.f_bavail) * fs.f_frsize < (1u << 20) || (fs.f_files > 0 && fs.f_favail == 0)))
    return qz::WriteErrorWords(ENOSPC);
  return {};
}

// Copies `length` bytes of `in` from `offset` (to its end when `length` is negative)
// into the new file `path`; 0 or an errno value.
int CopyRange(int in, off_t offset, off_t length, const std::string& path) {
  const int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) return errno;
  char chunk[65536];
  int e = 0;
  while (e == 0 && length != 0) {
    const size_t want = length < 0 ? sizeof chunk : size_t(std::min<off_t>(length, off_t(sizeof chunk)));
    const ssize_t n = ::pread(in, chunk, want, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) e = errno;
    if (n <= 0) break;
    e = qz::WriteFully(out, chunk, size_t(n));
    offset += n;
    if (length > 0) length -= n;
  }
  if (e == 0 && length > 0) e = EIO;  // the job's bytes are not all there
  if (::close(out) != 0 && e == 0) e = errno;
  return e;
}

// Renders one copy of the job; the pictures put in place beside it (qz::PlacePictures),
// in page order, or empty with *error (Ghostscript failed) or *notMade (the pictures
// have no place, or no room: the job stands without them). A full disk is no fault of
// the job, whichever step of the pictures meets it: it is said in the system's words,
// and the job that landed whole stands. What is rendered is this job's bytes alone,
// never the file by its name again: `in` (read whole), copied into a folder of
// the machine root's own (qz::MakeTempFolder: one a killed run left is removed by a
// later one), where Ghostscript reads it and draws the pages.
std::vector<std::string> Render(const std::string& gs, int in, const std::string& job, unsigned jobId,
                                qz::Writer writer, std::string* error, std::string* notMade) {
  std::vector<std::string> pictures;
  std::string why;
  const std::string noRoom = qz::WriteErrorWords(ENOSPC);
  // A step that failed: for want of room *notMade, else *error, with its words.
  auto failed = [&](const std::string& step, const std::string& cause, const std::string& words) {
    if (cause == noRoom) *notMade = step + ": " + noRoom;
    else *error = step + (words.empty() ? "" : ": " + words);
  };
  const std::string scratch = qz::MakeTempFolder("qzprint-pages", &why);
  if (scratch.empty()) {
    failed("cannot make a folder for the pictures", RenderingCause(qz::SystemRoot()), why);
    return pictures;
  }
  const std::string copy = scratch + "/job.prn";
  if (const int e = CopyRange(in, 0, -1, copy); e != 0) {
    failed("cannot copy the job to render it", qz::IsOutOfRoom(e) ? noRoom : "", qz::WriteErrorWords(e));
    qz::RemoveTempFolder(scratch);
    return pictures;
  }
  // One copy of each page: the job's copy count (its page device's NumCopies and the
  // #copies of its pages) is the printer's business, not the pictures'.
  static const char kOneCopy[] =
      "/setpagedevice { dup /NumCopies known { dup length dict copy dup /NumCopies undef } if //setpagedevice } "
      "bind def /showpage { userdict /#copies 1 put //showpage } bind def";
  const std::string messages = scratch + "/gs.txt";
  // 72 dots to the inch, each the mean of 4 x 4 drawn: a fill finer than a dot (a
  // watermark's pattern, drawn for the printer's resolution) shows as the grey it
  // prints, where drawn at 72 it may touch no dot's centre at all. A page is drawn
  // whole in memory (up to 100 MB: a ledger page at 288 takes 48), not in bands
  // written out and read back.
  const int status = Run({gs, "-q", "-dSAFER", "-dNOPAUSE", "-dBATCH", "-sDEVICE=png16m", "-r288", "-dDownScaleFactor=4",
                          "-dMaxBitmap=100000000",
                          "-sOutputFile=" + scratch + "/%d.png", "-c", kOneCopy, "-f", copy},
                         messages);
  std::vector<std::string> made;
  for (int n = 1; status == 0; ++n) {
    const std::string page = scratch + "/" + std::to_string(n) + ".png";
    if (!fs::exists(page)) break;
    made.push_back(page);
  }
  if (status != 0) {
    // Its status and its own first words, with the cause where it is one of the
    // machine's (a full disk, the machine root gone).
    const std::string said = FirstMessage(messages);
    const std::string cause = RenderingCause(scratch);
    const std::string how =
        status < 0 ? std::string(" (it did not run to its end)") : " (exit status " + std::to_string(status) + ")";
    failed("Ghostscript could not render " + job + how, cause,
           cause.empty() ? said : said.empty() ? cause : cause + ": " + said);
  } else if (!made.empty()) {
    pictures = qz::PlacePictures(job, jobId, made, scratch, writer, notMade);
  }
  qz::RemoveTempFolder(scratch);
  return pictures;
}

// This job's bytes, to render them: a descriptor of them, or -1 with *error. Whoever
// delivered the job, its own bytes are read, never its file by its name again: a job
// this process delivered through the spooler's descriptor of it, a journalled job
// (delivered by the journal player, in its own process) through the bytes the spooler
// kept of it under the job's token (only this job's pages, on a port that gathers
// jobs too).
int OpenJobBytes(qz::JobResult& result, std::string* error) {
  const int fd = result.journalled ? std::exchange(result.jobBytes, -1) : qz::TakeDeliveredJob();
  if (fd < 0) *error = "the spooler kept no bytes of the job to render";
  return fd;
}

}  // namespace

// Who the pictures of a job are written for. Beside a file the user named they are the
// user's output, under its rules; beside the file of a port that gathers jobs in the
// machine root's own spooler folder (no output named) they are the system's, as that
// file is.
qz::Writer PicturesWriter(const Request& request, const std::string& file) {
  const std::string ports = qz::SystemRoot() + "/spooler/ports/";
  const bool portsFile = request.job.outputFile.empty() && request.printToFile.empty() &&
                         file.compare(0, ports.size(), ports) == 0 && file.find('/', ports.size()) == std::string::npos;
  return portsFile ? qz::Writer::SystemsOwn : qz::Writer::UsersOutput;
}

// The job's pages rendered by Ghostscript beside its file, from the job's own bytes.
int RenderPictures(const Request& request, qz::JobResult& result) {
  const std::string gs = FindProgram("gs");
  if (gs.empty()) {
    std::printf("Ghostscript (gs) is not installed: no pictures of the pages\n");
    return 0;
  }
  std::string renderError, notMade;
  const int jobBytes = OpenJobBytes(result, &renderError);
  const std::vector<std::string> pictures =
      jobBytes < 0 ? std::vector<std::string>()
                   : Render(gs, jobBytes, result.outputFile, result.jobId, PicturesWriter(request, result.outputFile),
                            &renderError, &notMade);
  if (jobBytes >= 0) ::close(jobBytes);
  if (pictures.empty() && !notMade.empty()) {
    // The job is whole: it stands without pictures, and says why.
    qz::Say(stdout, "No pictures of the pages: %s", notMade.c_str());
    return 0;
  }
  if (pictures.empty()) {
    qz::Say(stderr, "qzprint: %s",
            renderError.empty() ? ("Ghostscript could not render " + result.outputFile).c_str() : renderError.c_str());
    return 1;
  }
  // The copies the job asks for, whichever road set them (the options, a DEVMODE).
  const qz::JobOptions& job = request.job;
  const auto* dm = job.devmode.size() >= sizeof(DEVMODEW) ? reinterpret_cast<const DEVMODEW*>(job.devmode.data())
                                                           : nullptr;
  const int copies = dm == nullptr ? job.copies : (dm->dmFields & DM_COPIES) ? dm->dmCopies : 1;
  if (copies > 1)
    std::printf("Pages rendered by Ghostscript (one copy of each; the job asks for %d):\n", copies);
  else
    std::printf("Pages rendered by Ghostscript:\n");
  for (const std::string& p : pictures) std::printf("  %s\n", qz::Shown(p).c_str());
  std::fflush(stdout);
  return 0;
}

}  // namespace qzprint
