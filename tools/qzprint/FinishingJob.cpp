// The main job's finishing sample: booklets, N-up, posters, reversed order and covers
// are laid out by the journal player. The document is written as a journal of
// coloured pages (page k in the colour of sample mark k; a poster's page in four
// marks, one per quarter), and the player is started on it with an argument vector,
// as the document events start it at the end of a journalled document.
#include <qz/platform.h>
#include <spawn.h>
#include <sys/wait.h>
#include <wingdi.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "SampleJob.h"
#include "SampleJournal.h"

extern char** environ;

namespace qz {

JobResult PrintFinishingSample(const JobOptions& o, const FinishingOptions& f, const std::string& playerPath) {
  JobResult result;
  std::vector<BYTE> devmode = JobDevmode(o);
  HDC ic = CreateICW(u"WINSPOOL", o.printerName.c_str(), nullptr, reinterpret_cast<DEVMODEW*>(devmode.data()));
  if (!ic) {
    result.error = "cannot ask the printer its page size (error " + std::to_string(GetLastError()) + ")";
    return result;
  }
  const LONG width = GetDeviceCaps(ic, HORZRES), height = GetDeviceCaps(ic, VERTRES);
  DeleteDC(ic);

  player::SampleJournalSpec spec;
  spec.printer = o.printerName;
  spec.document = o.jobName;
  spec.application = u"qzprint";
  spec.devmode = devmode;
  result.outputFile = o.outputFile.empty() ? SystemRoot() + "/output/qzprint.prn" : o.outputFile;
  spec.output = WindowsPath(result.outputFile);
  spec.settings = f.booklet ? player::BookletSettings()
                  : f.nup   ? player::NupSettings(f.nup)
                  : f.poster ? player::PosterSettings(f.poster)
                             : player::PlainSettings();
  if (f.reverse) spec.settings.SetU16(journal::JFS_OutputOrder, 2);
  if (f.cover) spec.tail.inserts.push_back({1, 0, 0, 1, 0, 0, 0, 0});
  for (int k = 1; k <= o.pages; ++k) {
    player::SamplePage page;
    page.width = width;
    page.height = height;
    if (f.poster)
      for (int q = 0; q < 4; ++q) page.colours.push_back(player::SampleMarkColour(4 * (k - 1) + q + 1));
    else
      page.colours = {player::SampleMarkColour(k)};
    spec.pages.push_back(page);
  }
  const std::vector<BYTE> journal = player::BuildSampleJournal(spec);
  const std::string journalFile = SystemRoot() + "/output/qzprint-" + std::to_string(::getpid()) + ".jnl";
  {
    std::ofstream out(journalFile, std::ios::binary);
    out.write(reinterpret_cast<const char*>(journal.data()), std::streamsize(journal.size()));
    if (!out) {
      result.error = "cannot write the journal " + journalFile;
      return result;
    }
  }
  std::error_code ignored;
  std::filesystem::remove(result.outputFile, ignored);
  // The player sees the same stand-in machine.
  ::setenv("QZ_SYSTEM_ROOT", SystemRoot().c_str(), 1);
  std::vector<std::string> args = {playerPath, "-j" + Narrow(WindowsPath(journalFile)), "-lQZ2PS3L.DLL", "-d"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    result.error = "cannot start the journal player " + playerPath;
    return result;
  }
  int status = 0;
  if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    result.error = "the journal player did not print the journal (status " +
                   std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")";
    return result;
  }
  if (std::filesystem::exists(journalFile)) {
    result.error = "the journal player left its journal behind";
    return result;
  }
  return result;
}

}  // namespace qz
