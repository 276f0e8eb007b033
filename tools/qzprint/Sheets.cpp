// The sheet's mode: Printing Preferences or Printer Properties opened as an
// application opens them, drawn page by page (SheetPictures.h) with the listing of
// their controls, and with a file of changes the DEVMODE the sheet hands back.
#include "Sheets.h"

#include <winspool.h>

#include <cstdio>
#include <string>
#include <vector>

#include <qz/platform.h>

#include "ShownText.h"
#include "UserOutput.h"
#include "JobDevmode.h"

namespace qzprint {

// Pictures of the printer's sheet and the listing beside them. The preferences start
// from the job's DEVMODE, as the job options make it; with a file of changes the sheet
// takes them and ends with OK.
int WriteSheets(const qz::JobOptions& job, const qz::FinishingOptions& finishing, qz::SheetKind kind,
                const std::string& folder, const std::vector<qz::SheetChange>& changes,
                const std::string& changesFile) {
  const std::u16string& printer = job.printerName;
  std::string error;
  std::vector<BYTE> devmode;
  if (kind == qz::SheetKind::Preferences) {
    // The preferences show the job's settings as every road composes them.
    qz::JobResult composed;
    if (!qz::ComposeJobDevmode(job, finishing, devmode, composed)) {
      qz::Say(stderr, "qzprint: %s", composed.error.c_str());
      return 1;
    }
  }
  // A file of changes, even one that changes nothing, ends the sheet with OK: the
  // DEVMODE written is the one the listing shows.
  const bool changesGiven = !changesFile.empty();
  std::vector<std::string> unkept;
  const std::vector<qz::SheetPageState> pages = qz::WriteSheetPictures(
      printer, kind, folder, devmode.empty() ? nullptr : reinterpret_cast<const DEVMODEW*>(devmode.data()),
      changesGiven ? &changes : nullptr, nullptr, &error, &unkept);
  if (pages.empty()) {
    // The option the failure belongs to: the pictures' folder for a file it could not
    // write there (the words name it), else the changes file the sheet was given.
    const bool pictures = !changesGiven || error.find(folder) != std::string::npos;
    const char* option = kind == qz::SheetKind::Preferences ? (pictures ? "--preferences-png" : "--preferences-set")
                                                            : (pictures ? "--properties-png" : "--properties-set");
    qz::Say(stderr, "qzprint: %s%s%s: %s", option, pictures ? "" : " ",
                 pictures ? "" : qz::Shown(changesFile).c_str(),
                 error.empty() ? "the sheet has no pages" : error.c_str());
    return 1;
  }
  std::printf("%s of \"%s\", %zu pages:\n",
              kind == qz::SheetKind::Preferences ? "Printing Preferences" : "Printer Properties",
              qz::Narrow(printer).c_str(), pages.size());
  for (const qz::SheetPageState& p : pages) std::printf("  %s\n", qz::Shown(p.picture).c_str());
  std::printf("Listing: %s\n",
              qz::Shown(qz::InFolder(folder, kind == qz::SheetKind::Preferences ? "preferences.txt" : "properties.txt"))
                  .c_str());
  if (changesGiven) {
    const char* taken = changes.empty() ? "No change in the file, the sheet ended with OK" : "Changes taken";
    if (kind == qz::SheetKind::Preferences)
      std::printf("%s: the DEVMODE is %s\n", taken, qz::Shown(qz::InFolder(folder, "preferences.devmode")).c_str());
    else
      std::printf("%s: the printer keeps %s\n", taken, changes.empty() ? "its settings" : "them");
  }
  // What the driver did not take of the job's options, as the print road says it.
  if (const std::string note = qz::UntakenSettingsNote(job, finishing);
      kind == qz::SheetKind::Preferences && !note.empty())
    qz::Say(stdout, "Note: %s", note.c_str());
  // What the sheet's changes asked that the DEVMODE it handed back does not hold.
  for (const std::string& note : unkept) qz::Say(stdout, "Note: %s", note.c_str());
  return 0;
}

}  // namespace qzprint
