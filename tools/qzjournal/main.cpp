// qzjournal: checks a job journal and lists what it holds.
//
//   qzjournal [--check] FILE
//
// Every record is walked and every offset and object id checked; with --check only
// the verdict is printed. Exit status: 0 a sound journal, 1 a damaged one, 2 the file
// could not be read or the command line is wrong.
#include <qz/userfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "StandardOutput.h"
#include "JournalReader.h"
#include "ReadAt.h"
#include "ShownText.h"

namespace {

using qz::Shown;

std::string Narrow(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out += (c >= 32 && c < 127) ? char(c) : '?';
  return out;
}

WORD U16(const BYTE* p) {
  WORD v;
  std::memcpy(&v, p, 2);
  return v;
}

void List(const journal::JournalInfo& info) {
  using namespace journal;
  std::printf("journal at byte %zu, %u bytes\n", info.cbStart, info.trailer.dwTotalLength);
  // A secure job's document name is zeros of its length; its pass phrase is not there.
  const std::string document = info.wFlags & kDocFlagSecretsWithheld
                                   ? "(withheld, " + std::to_string(info.documentName.size()) + " characters)"
                                   : "\"" + Narrow(info.documentName) + "\"";
  std::printf("printer \"%s\", port \"%s\", output \"%s\", document %s\n", Narrow(info.printerName).c_str(),
              Narrow(info.portName).c_str(), Narrow(info.outputName).c_str(), document.c_str());
  std::printf("application \"%s\" %u.%u.%u.%u, header flags 0x%04X, DEVMODE %u bytes, queued escapes %u bytes\n",
              Narrow(info.appName).c_str(), info.awAppVersion[0], info.awAppVersion[1], info.awAppVersion[2],
              info.awAppVersion[3], info.wFlags, info.cbDevmode, info.cbQueuedEscapes);
  std::printf("bitmaps %zu\n", info.bitmapSizes.size());
  for (const JournalPageInfo& page : info.pages) {
    std::printf("page %u: %u bytes from 0x%X, paper %d, orientation %d%s\n", page.record.wPageNumber,
                page.record.cbDrawing, page.record.dwFirstRecord, page.record.sPaperSize, page.record.sOrientation,
                page.dwDevmodeOffset ? ", new DEVMODE" : "");
    for (const JournalRecordInfo& r : page.records)
      std::printf("  0x%08X %-14s %u bytes\n", r.dwOffset, RecordTypeName(r.bType), r.cbPayload);
  }
  const BYTE* s = info.abSettings;
  std::printf("settings: layout mode %u, booklet %u, N-up %ux%u order %u, output order %u, flags 0x%02X 0x%02X\n",
              U16(s + 51), U16(s + 2), U16(s + 53), U16(s + 55), U16(s + 47), U16(s + 57), s[78], s[79]);
  if (s[79] & 0x04) std::printf("sheet copies %u\n", info.dwSheetCopies);
  if (s[79] & 0x20) std::printf("page repeat %u\n", info.wPageRepeat);
  if (s[78] & 0x08) std::printf("manual-duplex prompt: string %u\n", info.dwPromptId);
  if (s[78] & 0x10) std::printf("manual-duplex prompt: %zu bytes of text\n", info.promptText.size());
  for (const JournalInsertEntry& e : info.inserts)
    std::printf("insert: position %d, page source %d, both sides %d, extra sheet %d, flags 0x%02X, paper %d, tray %d\n",
                e.iPosition, e.iPageSource, e.fBothSides, e.fExtraSheet, e.bFlags, e.sPaperSize, e.sPaperSource);
}

int Usage(FILE* out) {
  std::fprintf(out,
               "usage: qzjournal [--check] FILE\n"
               "  lists what the job journal FILE holds; with --check only the verdict. Exit status:\n"
               "  0 a sound journal, 1 a damaged one, 2 FILE cannot be read or the command line is wrong\n");
  return out == stdout ? 0 : 2;
}

// A mistake on the command line: one line, then where the usage is.
int CommandLineError(const std::string& line) {
  qz::Say(stderr, "qzjournal: %s", line.c_str());
  qz::Say(stderr, "qzjournal --help shows the usage");
  return 2;
}

}  // namespace

static int ProgramMain(int argc, char** argv) {
  bool checkOnly = false;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") return Usage(stdout);
    if (arg == "--check") {
      checkOnly = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return CommandLineError("\"" + Shown(arg) + "\" is not an option");
    } else if (path) {
      return CommandLineError("one FILE only");
    } else {
      path = argv[i];
    }
  }
  if (!path) return Usage(stderr);
  // Read as every input of a command is: a plain file only (a pipe, a socket or a
  // device is named as one, not read).
  qz::FileOutcome opened;
  const int fd = qz::OpenUserInput(path, &opened);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    qz::Say(stderr, "qzjournal: %s", qz::Shown(fd < 0 ? opened.words : std::string(path) + ": " + std::strerror(errno)).c_str());
    if (fd >= 0) ::close(fd);
    return 2;
  }
  // The journal is judged from its trailer, header and tail before the rest of the
  // file is read, its drawing as it is read, and only the journal's own bytes are read.
  journal::LoadedJournal loaded;
  std::string error;
  errno = 0;
  const journal::JournalLoad load = journal::LoadJournal(
      ULONGLONG(st.st_size),
      [fd](ULONGLONG offset, BYTE* into, size_t n) { return qz::ReadFullyAt(fd, offset, into, n); },
      loaded, error);
  const int readError = errno;
  ::close(fd);
  if (load == journal::JournalLoad::kUnreadable) {
    qz::Say(stderr, "qzjournal: cannot read %s: %s", path,
            readError ? std::strerror(readError) : "it changed while it was read");
    return 2;
  }
  if (load != journal::JournalLoad::kLoaded) {
    qz::Say(stdout, "%s: not a sound journal: %s", path, error.c_str());
    return 1;
  }
  journal::JournalInfo& info = loaded.info;
  info.cbStart += size_t(loaded.start);
  if (checkOnly) {
    qz::Say(stdout, "%s: a sound journal of %zu page%s", path, info.pages.size(), info.pages.size() == 1 ? "" : "s");
    return 0;
  }
  List(info);
  return 0;
}

int main(int argc, char** argv) {
  // What the command line gives is shown cut in every line that names it.
  qz::SaidValues().assign(argv + 1, argv + argc);
  return qz::EndStandardOutput("qzjournal", ProgramMain(argc, argv));
}
