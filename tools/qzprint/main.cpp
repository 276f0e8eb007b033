// The driver's main job, printed as an application prints: install (once) the default
// printer of the shipped model whose port is a file (or print on a printer qzinstall
// installed, named with --printer), store its default printer block as the
// printer-initialise event would, draw a built-in sample document with GDI calls on a
// printer DC (GDI drives the driver), and, when Ghostscript is at hand, render the job
// to PNG pages beside it. With a finishing option the sample's DEVMODE asks for the
// finishing: the driver records the document as a journal and its journal player
// (QZ2PS3Q) lays the pages out and prints them. --marked-pages prints numbered pages
// in grey marks instead of the sample, for the order of the pages to be read back.
//
//   qzprint [--root FOLDER] [--printer NAME] [--output FILE] [--copies N] [--paper NAME]
//           [--orientation portrait|landscape] [--duplex none|long|short]
//           [--collate | --no-collate] [--job-name NAME] [--pages N] [--dsc 0|1|2]
//           [--no-render] [--no-printer-fonts] [--marked-pages]
//           [--watermark TEXT [--watermark-angle DEGREES] [--watermark-size POINTS]
//            [--watermark-first-page-only] [--watermark-preview FILE.png]]
//           [--secure PASSPHRASE | --secure - | --secure-fd N]
//           [--booklet | --nup N | --poster PERCENT] [--reverse] [--cover] [--wait SECONDS]
//           [--overlay NAME | --overlay-file FILE] [--print-to-file FILE [--cancel-save]]
//   qzprint [--root FOLDER] [--printer NAME] [--paper NAME] [--orientation O] --capture-overlay NAME
//   qzprint [--root FOLDER] [--printer NAME] --list-papers | --list-bins
//   qzprint [--root FOLDER] [--printer NAME] [job settings] --preferences-png FOLDER [--preferences-set FILE]
//   qzprint [--root FOLDER] [--printer NAME] --properties-png FOLDER [--properties-set FILE]
//   qzprint [--root FOLDER] [--printer NAME] --devmode FILE [--output FILE] [--job-name NAME] [--pages N]
//           [--marked-pages] [--wait SECONDS] [--no-render]
// A value follows its option, or is joined to it with "=" (--output=-x). Options a mode
// would not use are refused (CheckCombinations), never dropped.
// The listings ask the printer's capabilities through DeviceCapabilitiesW, as an
// application would, and print nothing. The pictures open the printer's real sheet
// (Printing Preferences as an application's DocumentPropertiesW with DM_IN_PROMPT
// opens it, or Printer Properties), draw every page to FOLDER/<title>.png with a
// listing of each page's controls and values beside them, and end with Cancel. The
// preferences start from the DEVMODE the job's settings make; with a file of changes the
// sheet takes them, ends with OK, and the DEVMODE it hands back is written beside the
// pictures, for --devmode to print with.
//
// This file holds the job's steps, in their order (ProgramMain); each step lives in
// the room of its concern:
//   CommandLine.cpp    the options (Request, kOptions), the parsers of their values, the usage
//   Combinations.cpp   which options go with which
//   InputsOutputs.cpp  the files and folders named, checked before anything is made; the job's places
//   Overlays.cpp       overlay files and names, --capture-overlay
//   Printer.cpp        the printer checked and installed; its papers and bins listed
//   Printing.cpp       the pass phrase, the run's outputs judged before the first is written,
//                      the watermark preview, the job printed and reported
//   Sheets.cpp         the sheet's pictures (--preferences-png, --properties-png)
// and in the library every road shares:
//   SheetChoices.cpp   which option is which change on Printing Preferences (--nup, --paper...)
//   JobDevmode.cpp     the job's whole DEVMODE: the options made on the sheet, then the
//                      settings no control makes; what every road judges of a DEVMODE
//   SheetWalk.cpp      a sheet opened and walked as a person would, with no screen
//   SheetPictures.cpp  the sheet's pictures and listing, taken on that walk
//   SampleJob.cpp      the sample document drawn and printed
//   Rendering.cpp      the pages rendered by Ghostscript, put in place by RenderedPictures.cpp
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include <qz/machineroot.h>
#include <qz/platform.h>
#include <qz/user.h>

#include "CommandLine.h"
#include "Combinations.h"
#include "Install.h"
#include "InputsOutputs.h"
#include "Overlays.h"
#include "Printer.h"
#include "Printing.h"
#include "RenderedPictures.h"
#include "Rendering.h"
#include "SampleJob.h"
#include "Sheets.h"
#include "ShownText.h"
#include "StandardOutput.h"

namespace qzprint {
namespace {

// The steps of a run, in the order ProgramMain takes them. Each answers 0 to go on,
// else the exit status after its message.
int ProgramMain(int argc, char** argv) {
  // A reader that goes away early (a pipe at an output) is an error named where it
  // is met, never a silent end of the program.
  ::signal(SIGPIPE, SIG_IGN);
  // There is no screen here: the sheet's windows paint only for their pictures.
  qz::user::PaintOnlyForPictures(true);
  Request request;
  if (const int status = ParseCommandLine(argc, argv, &request); status != 0) return status;
  if (request.help) return Usage(stdout);
  if (const int status = CheckCombinations(request); status != 0) return status;
  if (const int status = ReadPassphrase(request); status != 0) return status;
  // Every named file and folder is checked before anything is installed or printed.
  if (const int status = CheckPaths(request); status != 0) return status;
  int jobOut = -1;
  if (const int status = TakeStandardOutput(request, &jobOut); status != 0) return status;
  RemovedAtExit jobForOutput;
  qz::PrinterSetup printer = qz::DefaultPrinterSetup();
  if (const int status = CheckPrinter(request, &printer); status != 0) return status;
  if (const int status = CheckOverlayName(request, printer.printerName); status != 0) return status;
  std::optional<qz::DriverUiModule> driverUi;
  if (const int status = InstallPrinter(&printer, &driverUi); status != 0) return status;
  if (request.list != 0) {
    const int papers = (request.list & kListPapers) ? ListCapabilities(printer.printerName, true) : 0;
    return papers != 0 ? papers : (request.list & kListBins) ? ListCapabilities(printer.printerName, false) : 0;
  }
  qz::JobOptions& job = request.job;
  job.printerName = printer.printerName;
  if (const int status = SelectOverlay(request, printer.printerName); status != 0) return status;
  if (!request.sheetFolder.empty()) {
    if (const int status = JudgeWrites(request, -1); status != 0) return status;
    if (const int status = JoinWatermarkList(request); status != 0) return status;
    // The watermark the preferences show is previewed as a job's is.
    if (const int status = WritePreview(request); status != 0) return status;
    return WriteSheets(job, request.finishing, request.sheetKind, request.sheetFolder, request.changes,
                       request.sheetChanges);
  }
  // The settings are the DEVMODE's (read and checked with the command line).
  if (!request.devmode.empty()) job.devmode = request.devmode;
  if (const int status = MakeJobPlaces(request, jobOut, &jobForOutput); status != 0) return status;
  if (const int status = JudgeWrites(request, jobOut); status != 0) return status;
  if (const int status = JoinWatermarkList(request); status != 0) return status;
  if (const int status = WritePreview(request); status != 0) return status;
  if (!request.captureOverlay.empty()) return CaptureOverlayOf(request, printer.printerName);
  if (jobOut < 0 && !request.cancelSave) {
    // Beside a job stand its own pictures or none: what ended jobs left there goes
    // before this one can take the file's place, whatever becomes of it.
    const std::string file = request.printToFile.empty() ? qz::JobOutputFile(job) : request.printToFile;
    if (!file.empty()) qz::ClearEarlierPictures(file, PicturesWriter(request, file));
  }
  qz::JobResult result = PrintJob(request);
  if (!result.error.empty()) {
    // A root removed while the job ran is the cause of whatever failed after it.
    const std::string gone = qz::SystemRootGone();
    qz::Say(stderr, "qzprint: %s", (gone.empty() ? result.error : gone).c_str());
    return 1;
  }
  if (jobOut >= 0 && !CopyToDescriptor(result.outputFile, jobOut)) {
    qz::Say(stderr, "qzprint: the job cannot be written to standard output: %s", std::strerror(errno));
    return 1;
  }
  const int status = ReportJob(request, result, printer.printerName, jobOut);
  if (IsSecureJob(job)) {
    // A secure job is for the device: it is not rendered here.
    std::printf("Secure job: the job file holds secure documents; qzdecrypt reads them back with the pass phrase\n");
    return status;
  }
  if (!request.render || jobOut >= 0) return status;
  return RenderPictures(request, result) != 0 ? 1 : status;
}

}  // namespace
}  // namespace qzprint

int main(int argc, char** argv) {
  // What the command line gives is shown cut in every line that names it.
  qz::SaidValues().assign(argv + 1, argv + argc);
  return qz::EndStandardOutput("qzprint", qzprint::ProgramMain(argc, argv));
}
