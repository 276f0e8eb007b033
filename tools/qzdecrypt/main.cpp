// Reads a secure job back with its pass phrase: the job file that the main job wrote
// with --secure becomes the plain job (PJL header, then the PostScript), as the device
// would decipher it.
//
//   qzdecrypt JOBFILE OUTFILE      (the pass phrase is read from standard input; at a
//                                   terminal it is asked for and read without echo)
//
// OUTFILE "-" is standard output, as qzprint's "--output -" is. Exit status: 0 the
// job was read back, 1 it could not be (a file that cannot be read or written, a job
// that is damaged or not opened by the pass phrase), 2 a mistake on the command line.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <qz/userfile.h>

#include "StandardOutput.h"
#include "PassphraseInput.h"
#include "SecureJobReader.h"
#include "ShownText.h"
#include "UserOutput.h"

namespace {

int Usage(FILE* out) {
  std::fprintf(out,
               "usage: qzdecrypt JOBFILE OUTFILE\n"
               "  reads the pass phrase from standard input (one line; asked for without echo at a\n"
               "  terminal) and writes the deciphered job to OUTFILE (- for standard output); a job\n"
               "  enciphered under a random key needs none (an empty line)\n");
  return out == stdout ? 0 : 2;
}

// A mistake on the command line: one line, then where the usage is.
int CommandLineError(const std::string& line) {
  qz::Say(stderr, "qzdecrypt: %s", line.c_str());
  qz::Say(stderr, "qzdecrypt --help shows the usage");
  return 2;
}

}  // namespace

static int ProgramMain(int argc, char** argv) {
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") return Usage(stdout);
    // "--" ends the options: a file whose name begins with "-" follows it.
    if (arg == "--") {
      files.insert(files.end(), argv + i + 1, argv + argc);
      break;
    }
    if (arg.size() > 1 && arg[0] == '-') return CommandLineError(qz::Quoted(arg) + " is not an option (qzdecrypt takes JOBFILE OUTFILE)");
    files.push_back(arg);
  }
  if (files.empty()) return Usage(stderr);
  if (files.size() != 2)
    return CommandLineError(files.size() == 1 ? "the OUTFILE is missing: qzdecrypt JOBFILE OUTFILE"
                                              : "too many files: qzdecrypt takes JOBFILE OUTFILE");
  const std::string& inName = files[0];
  const std::string& outName = files[1];
  const bool toStandardOutput = outName == "-";
  for (const std::string* name : {&inName, &outName})
    if (name->empty()) return CommandLineError("an empty file name: qzdecrypt takes JOBFILE OUTFILE");
  const std::string in = qz::Shown(inName), out = qz::Shown(outName);
  // A reader or a writer that goes away gives an error to name, not a silent end.
  ::signal(SIGPIPE, SIG_IGN);
  // The job is opened once and what was opened is looked at: a pipe does not block
  // the open, and a folder is named as one.
  const int jobFd = ::open(inName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat st {};
  if (jobFd < 0 || ::fstat(jobFd, &st) != 0) {
    qz::Say(stderr, "qzdecrypt: cannot read %s: %s", in.c_str(), std::strerror(errno));
    return 1;
  }
  if (S_ISDIR(st.st_mode)) {
    qz::Say(stderr, "qzdecrypt: %s is a folder, not a file", in.c_str());
    return 1;
  }
  (void)::fcntl(jobFd, F_SETFL, ::fcntl(jobFd, F_GETFL) & ~O_NONBLOCK);
  // The plain job goes where the one writer puts a user's file; a place of the
  // system's (a machine root's registry, the driver's modules) or the job file itself
  // (by another name, a link or a hard link) is refused before the job is read.
  if (!toStandardOutput) {
    const qz::OutputPlace place(outName);
    if (!place.problem().empty()) {
      qz::Say(stderr, "qzdecrypt: %s", qz::Shown(place.problem()).c_str());
      return 1;
    }
    if (place.Replaces("/proc/self/fd/" + std::to_string(jobFd))) {
      qz::Say(stderr, "qzdecrypt: %s is the job file %s itself: name another file for the plain job", out.c_str(),
                   in.c_str());
      return 2;
    }
  }
  // The writer keeps the plain job off the job file too, whatever its name then.
  qz::KeepOutputsOff(jobFd);
  // A job larger than the device takes (an endless input such as /dev/zero) is
  // refused once it passes that, not read into memory; a file that does not begin as
  // a secure job is refused from its first bytes.
  const bool plainFile = S_ISREG(st.st_mode);
  const size_t kMaxJobBytes = plainFile ? size_t(1) << 30 : size_t(64) << 20;
  std::vector<uint8_t> job;
  bool started = false;
  char chunk[65536];
  for (;;) {
    if (std::string why; !started && job.size() >= qz::kSecureJobHeadBytes) {
      if (!qz::SecureJobStart(job.data(), job.size(), plainFile ? uint64_t(st.st_size) : UINT64_MAX, &why)) {
        qz::Say(stderr, "qzdecrypt: %s: %s", in.c_str(), why.c_str());
        return 1;
      }
      started = true;
    }
    const ssize_t n = ::read(jobFd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      qz::Say(stderr, "qzdecrypt: cannot read %s: %s", in.c_str(), std::strerror(errno));
      return 1;
    }
    if (n == 0) break;
    if (job.size() + size_t(n) > kMaxJobBytes) {
      qz::Say(stderr, "qzdecrypt: %s: larger than a job can be (%s)", in.c_str(),
                   plainFile ? "1 GB" : "64 MB from a device or a pipe");
      return 1;
    }
    job.insert(job.end(), chunk, chunk + n);
  }
  ::close(jobFd);
  // From a terminal the pass phrase is asked for and read without echo. A job
  // enciphered under a random key needs none: an empty line (or none) reads it.
  std::string passphrase;
  if (qz::ReadPassphraseLine(0, "Pass phrase: ", &passphrase) == qz::PassphraseRead::TooLong) {
    qz::Say(stderr,
                 "qzdecrypt: the line read from standard input is longer than a pass phrase line may be (%zu bytes; "
                 "a pass phrase has 8 characters)",
                 qz::kPassphraseLineLimit);
    return 2;
  }
  std::string error;
  const auto plain = qz::ReadSecureJob(job, passphrase, &error);
  if (!plain) {
    qz::Say(stderr, "qzdecrypt: %s: %s%s", in.c_str(), error.c_str(),
                 error == qz::kNoPassphrase ? " (it is read from standard input)" : "");
    return 1;
  }
  // The plain job is as private as the document it was printed from: owner-only, and
  // written whole as every user's file is (an earlier OUT keeps its bytes when this
  // one cannot be written, and the cause is named).
  auto fill = [&plain](int fd) {
    int e = qz::WriteFully(fd, plain->header.data(), plain->header.size());
    if (e == 0) e = qz::WriteFully(fd, plain->data.data(), plain->data.size());
    return e;
  };
  const size_t bytes = plain->header.size() + plain->data.size();
  const char* mode = plain->dataKeyMode == 2 ? "private, pass phrase" : "random key";
  if (toStandardOutput) {
    // Standard output carries the plain job alone; the summary goes to standard error.
    if (const int e = fill(1); e != 0) {
      qz::Say(stderr, "qzdecrypt: the plain job cannot be written to standard output: %s", std::strerror(e));
      return 1;
    }
    qz::Say(stderr, "Deciphered %s (%s) to standard output: %zu bytes", in.c_str(), mode, bytes);
    return 0;
  }
  const qz::FileOutcome written = qz::WriteUserFile(outName, fill);
  if (!written.ok()) {
    qz::Say(stderr, "qzdecrypt: %s", qz::Shown(written.words).c_str());
    return 1;
  }
  std::printf("Deciphered %s (%s) into %s: %zu bytes\n", in.c_str(), mode, out.c_str(), bytes);
  return 0;
}

int main(int argc, char** argv) {
  // What the command line gives is shown cut in every line that names it.
  qz::SaidValues().assign(argv + 1, argv + argc);
  return qz::EndStandardOutput("qzdecrypt", ProgramMain(argc, argv));
}
