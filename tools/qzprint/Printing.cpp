// The job's own steps: the pass phrase read and judged, the run's outputs and the list
// it changes judged before the first is written, the watermark preview, the job printed
// on its road (to a file, with finishing, or plain) and the report of
// what was printed and where.
#include "Printing.h"

#include <winspool.h>

#include <cstdio>
#include <string>

#include <qz/hostlibrary.h>
#include <qz/platform.h>
#include <qz/spooler.h>

#include "InputsOutputs.h"
#include "Install.h"
#include "JobWatermark.h"
#include "PassphraseInput.h"
#include "SheetPictures.h"
#include "ShownText.h"
#include "UserFileJobs.h"
#include "mdlib/SecureJob.h"
#include "mdlib/SettingsBlocks.h"
#include "JobDevmode.h"

namespace qzprint {

// The pass phrase is read and judged first: its mistakes are the command line's.
// "--secure -" and "--secure-fd N" keep it out of the process list; at a terminal it
// is asked for and read without echo.
int ReadPassphrase(Request& request) {
  qz::JobOptions& job = request.job;
  if (request.passphraseFd < 0 && job.passphrase.empty()) return 0;
  const int fd = request.passphraseFd;
  // The option as it was given: "--secure -", or "--secure-fd N" (0 too).
  const std::string given = request.secureOption == "--secure" ? "--secure -" : "--secure-fd " + std::to_string(fd);
  const char* option = given.c_str();
  const std::string from = fd == 0 ? "standard input" : "file descriptor " + std::to_string(fd);
  const qz::PassphraseRead read =
      fd >= 0 ? qz::ReadPassphraseLine(fd, "Pass phrase: ", &job.passphrase) : qz::PassphraseRead::Read;
  if (read == qz::PassphraseRead::TooLong) {
    qz::Say(stderr, "qzprint: %s: the line read from %s is longer than a pass phrase line may be (%zu bytes; a "
                 "pass phrase has 8 characters)", option, from.c_str(), qz::kPassphraseLineLimit);
    return 2;
  }
  if (read == qz::PassphraseRead::Nothing) {
    qz::Say(stderr, "qzprint: %s: no pass phrase could be read from %s", option, from.c_str());
    return 2;
  }
  // The rule it breaks, then the policy on a line of its own.
  const std::string problem = qz::PassphraseProblem(job.passphrase);
  if (!problem.empty()) {
    const size_t cut = problem.find('\n');
    qz::Say(stderr, "qzprint: --secure: %s", problem.substr(0, cut).c_str());
    if (cut != std::string::npos) qz::Say(stderr, "qzprint: %s", problem.substr(cut + 1).c_str());
    return 2;
  }
  return 0;
}

// A secure job is known by the job: a pass phrase given here, or a DEVMODE (the
// sheet's Printing Preferences set it) that makes one as the model decides, whichever
// road set it. A pass phrase left in a DEVMODE that chose another job type prints in
// clear, and the job is no secure one.
bool IsSecureJob(const qz::JobOptions& job) {
  const int model = FindModelIndex(qz::kModelName);
  return !job.passphrase.empty() || (model >= 0 && SettingsMakeSecureJob(g_ModelTable.pEntries[model].pDescriptor,
                                                                         job.devmode.data(), job.devmode.size()));
}

// Why the watermark preview may not be written: a job for the printer's port (known
// now) does not have it land on one of the pictures made beside the port's file either.
// Empty when it may (or none is asked for).
std::string PreviewRefusal(const Request& request, int jobOut) {
  const qz::JobOptions& job = request.job;
  if (request.preview.empty() || !request.render || jobOut >= 0 || IsSecureJob(job) || !job.outputFile.empty() ||
      !request.printToFile.empty())
    return {};
  const qz::OutputPlace preview(request.preview);
  return PreviewOnAPicture(preview, request.preview, "the printer's port", qz::JobOutputFile(job));
}

// Whether the run adds the job's watermark to the user's list: a watermark the command
// line gives to a DEVMODE composed here.
bool ChangesTheList(const Request& request) {
  return !request.job.watermarkText.empty() && request.job.devmode.empty() && request.devmode.empty();
}

// Every output the run writes and every list it changes, judged before the first is
// written. The run's first write is the watermark list's change (its writer judges the
// list's kind and the size it will have), then the preview, then the job or the sheet's
// files: the preview's place is judged here, and so, for a sheet, are the pictures of
// its pages, which are known once it opens (the files it writes otherwise were judged
// with the command line).
int JudgeWrites(const Request& request, int jobOut) {
  std::string refusal = PreviewRefusal(request, jobOut);
  if (refusal.empty() && !request.sheetFolder.empty() && (!request.preview.empty() || ChangesTheList(request)))
    if (const std::string pictures = qz::SheetPicturesRefusal(request.job.printerName, request.sheetKind, request.sheetFolder);
        !pictures.empty())
      refusal = std::string(SheetOption(request)) + ": " + pictures;
  if (refusal.empty()) return 0;
  qz::Say(stderr, "qzprint: %s", refusal.c_str());
  return 1;
}

int JoinWatermarkList(Request& request) {
  if (!ChangesTheList(request)) return 0;
  std::string error;
  request.job.watermarkItem = qz::ListJobWatermark(request.job, &error);
  if (request.job.watermarkItem != 0) return 0;
  qz::Say(stderr, "qzprint: %s", error.c_str());
  return 1;
}

// The watermark preview, when asked for (judged with the run's other outputs).
int WritePreview(const Request& request) {
  const qz::JobOptions& job = request.job;
  if (request.preview.empty()) return 0;
  if (!qz::WriteWatermarkPreview(job, request.preview)) {
    qz::Say(stderr, "qzprint: cannot write the watermark preview %s: %s", request.preview.c_str(),
            qz::ErrorWords(GetLastError()).c_str());
    return 1;
  }
  std::printf("Watermark preview: %s\n", qz::Shown(request.preview).c_str());
  return 0;
}

// Prints the job on its road: to the file the document names, with finishing (the
// journal player lays it out), or plain. The driver tells a refusal (an overlay it
// cannot print, a file it does not print to) in a message box: its words are the
// job's failure.
qz::JobResult PrintJob(const Request& request) {
  const qz::JobOptions& job = request.job;
  std::u16string refusal;
  qz::SetMessageBoxResponder([&refusal](std::u16string_view text, std::u16string_view caption, UINT type) {
    qz::Say(stderr, "[message box] %s: %s", qz::Narrow(caption).c_str(), qz::Narrow(text).c_str());
    if ((type & 0x0F) == MB_YESNO || (type & 0x0F) == MB_YESNOCANCEL) return IDYES;
    if (type & MB_ICONERROR) refusal = std::u16string(text);
    return IDOK;
  });
  qz::JobResult result =
      !request.printToFile.empty() ? qz::PrintSampleToFile(job, request.printToFile, request.cancelSave)
      : request.markedPages        ? qz::PrintFinishingSample(job, request.finishing, request.waitSeconds)
                                   : qz::PrintSampleDocument(job, request.finishing, request.waitSeconds);
  qz::SetMessageBoxResponder(nullptr);
  if (!result.error.empty() && !refusal.empty()) result.error = "the driver failed the document: " + qz::Narrow(refusal);
  return result;
}

// Says what was printed and where; the run's status so far (1 when drawing calls of
// the sample failed: the job is printed as it came out, and the run fails with the
// cause named).
int ReportJob(const Request& request, const qz::JobResult& result, const std::u16string& printerName, int jobOut) {
  const qz::JobOptions& job = request.job;
  // A finishing job is two: the document the driver recorded, and the job its journal
  // player printed from the recording.
  const std::string played =
      result.playedJobId != 0 ? "; laid out by the journal player as job " + std::to_string(result.playedJobId) : "";
  std::printf("Printed %s (%d page%s, job %u%s) on \"%s\"\n", qz::Quoted(qz::Narrow(job.jobName)).c_str(),
              job.pages, job.pages == 1 ? "" : "s", result.jobId, played.c_str(), qz::Narrow(printerName).c_str());
  std::printf("Job file: %s\n", jobOut >= 0 ? "standard output" : qz::Shown(result.outputFile).c_str());
  // A port's file that gathers jobs holds those before this one too.
  if (const std::u16string port = jobOut >= 0 ? std::u16string() : qz::PrinterPortName(printerName);
      !port.empty() && qz::PortGathersJobs(port) && result.outputFile == qz::PortOutputPath(port))
    qz::Say(stdout, "Note: the port %s gathers its jobs in its file, each after those before it (a FILE: "
            "port's file holds the last job alone)", qz::Quoted(qz::Narrow(port)).c_str());
  if (!result.note.empty()) qz::Say(stdout, "Note: %s", result.note.c_str());
  if (const std::string note = qz::UntakenSettingsNote(job, request.finishing); !note.empty())
    qz::Say(stdout, "Note: %s", note.c_str());
  if (result.watermarkItem > 0)
    std::printf("Watermark %s is item %d of the list and selected for the job\n",
                qz::Quoted(qz::Narrow(job.watermarkText)).c_str(), result.watermarkItem);
  if (result.drawingCallsRefused != 0) {
    // A host library that could not be loaded (FreeType: no text) is the likely cause.
    const std::string cause = qz::HostLibraryFailure();
    qz::Say(stdout, "Note: %d drawing call%s of the sample failed%s%s", result.drawingCallsRefused,
            result.drawingCallsRefused == 1 ? "" : "s", cause.empty() ? "" : ": ", cause.c_str());
  }
  // The job is delivered: its lines are said now, whatever comes after (Ctrl-C or a
  // kill while its pages render), wherever standard output goes.
  std::fflush(stdout);
  return result.drawingCallsRefused == 0 ? 0 : 1;
}
}  // namespace qzprint
