// Reads a secure job back with its pass phrase: the job file that the main job wrote
// with --secure becomes the plain job (PJL header, then the PostScript), as the device
// would decipher it.
//
//   qzdecrypt JOBFILE OUTFILE      (the pass phrase is read from standard input; at a
//                                   terminal it is asked for and read without echo)
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <qz/userfile.h>

#include "PassphraseInput.h"
#include "SecureJobReader.h"

namespace {

int Usage(FILE* out) {
  std::fprintf(out,
               "usage: qzdecrypt JOBFILE OUTFILE\n"
               "  reads the pass phrase from standard input (one line; asked for without echo at a\n"
               "  terminal) and writes the deciphered job to OUTFILE; a job enciphered under a random\n"
               "  key needs none (an empty line)\n");
  return out == stdout ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) return Usage(stdout);
  if (argc != 3) return Usage(stderr);
  struct stat st {};
  const bool found = ::stat(argv[1], &st) == 0;
  if (found && S_ISDIR(st.st_mode)) {
    std::fprintf(stderr, "qzdecrypt: %s is a folder, not a file\n", argv[1]);
    return 1;
  }
  // A reader or a writer that goes away gives an error to name, not a silent end.
  ::signal(SIGPIPE, SIG_IGN);
  std::ifstream in(argv[1], std::ios::binary);
  if (!in || !found) {
    std::fprintf(stderr, "qzdecrypt: cannot read %s\n", argv[1]);
    return 1;
  }
  // The plain job never takes the place of the job it is read from (the same file by
  // another name or through a link included).
  if (struct stat out {}; ::stat(argv[2], &out) == 0 && out.st_dev == st.st_dev && out.st_ino == st.st_ino) {
    std::fprintf(stderr, "qzdecrypt: %s is the job file %s itself: name another file for the plain job\n", argv[2],
                 argv[1]);
    return 2;
  }
  // A job larger than the device takes (an endless input such as /dev/zero) is
  // refused once it passes that, not read into memory.
  const bool plainFile = S_ISREG(st.st_mode);
  const size_t kMaxJobBytes = plainFile ? size_t(1) << 30 : size_t(64) << 20;
  std::vector<uint8_t> job;
  char chunk[65536];
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    if (job.size() + size_t(in.gcount()) > kMaxJobBytes) {
      std::fprintf(stderr, "qzdecrypt: %s: larger than a job can be (%s)\n", argv[1],
                   plainFile ? "1 GB" : "64 MB from a device or a pipe");
      return 1;
    }
    job.insert(job.end(), chunk, chunk + in.gcount());
  }
  // From a terminal the pass phrase is asked for and read without echo. A job
  // enciphered under a random key needs none: an empty line (or none) reads it.
  std::string passphrase;
  (void)qz::ReadPassphraseLine(0, "Pass phrase: ", &passphrase);
  std::string error;
  const auto plain = qz::ReadSecureJob(job, passphrase, &error);
  if (!plain) {
    std::fprintf(stderr, "qzdecrypt: %s: %s%s\n", argv[1], error.c_str(),
                 error == qz::kNoPassphrase ? " (it is read from standard input)" : "");
    return 1;
  }
  // The plain job is as private as the document it was printed from: owner-only, and
  // written whole as every user's file is (an earlier OUT keeps its bytes when this
  // one cannot be written, and the cause is named).
  const qz::FileOutcome written = qz::WriteUserFile(argv[2], [&plain](int fd) {
    int e = qz::WriteFully(fd, plain->header.data(), plain->header.size());
    if (e == 0) e = qz::WriteFully(fd, plain->data.data(), plain->data.size());
    return e;
  });
  if (!written.ok()) {
    std::fprintf(stderr, "qzdecrypt: %s\n", written.words.c_str());
    return 1;
  }
  std::printf("Deciphered %s (%s) into %s: %zu bytes\n", argv[1],
              plain->dataKeyMode == 2 ? "private, pass phrase" : "random key", argv[2],
              plain->header.size() + plain->data.size());
  return 0;
}
