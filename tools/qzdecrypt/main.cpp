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
#include "ReadAt.h"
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
  // The job is read as every user's file is: a plain file only (a folder, a pipe or a
  // device is named as what it is, and nothing waits on a pipe).
  qz::FileOutcome opened;
  const int jobFd = qz::OpenUserFileToRead(inName, &opened);
  struct stat st {};
  if (jobFd < 0 || ::fstat(jobFd, &st) != 0) {
    qz::Say(stderr, "qzdecrypt: %s",
            qz::Shown(jobFd < 0 ? opened.words : inName + ": " + std::strerror(errno)).c_str());
    return 1;
  }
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
  // A job larger than the device takes is refused, and a file that does not begin as
  // a secure job is refused from its first bytes, before the pass phrase is asked for;
  // the rest is read a document and a record at a time (ReadSecureJob).
  const uint64_t size = uint64_t(st.st_size);
  if (size > uint64_t(1) << 30) {
    qz::Say(stderr, "qzdecrypt: %s: larger than a job can be (1 GB)", in.c_str());
    return 1;
  }
  auto readAt = [jobFd](uint64_t at, uint8_t* into, size_t n) { return qz::ReadFullyAt(jobFd, at, into, n); };
  if (size >= qz::kSecureJobHeadBytes) {
    uint8_t head[qz::kSecureJobHeadBytes];
    const size_t have = sizeof head;
    std::string why;
    if (!readAt(0, head, have)) {
      qz::Say(stderr, "qzdecrypt: cannot read %s: %s", in.c_str(), std::strerror(errno ? errno : EIO));
      return 1;
    }
    if (!qz::SecureJobStart(head, have, size, &why)) {
      qz::Say(stderr, "qzdecrypt: %s: %s", in.c_str(), why.c_str());
      return 1;
    }
  }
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
  const auto plain = qz::ReadSecureJob(readAt, size, passphrase, &error);
  ::close(jobFd);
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
