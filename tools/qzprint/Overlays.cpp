// The overlays: an overlay file judged as the spool hook would judge it, an overlay
// name looked up in the printer's list and selected for the job, and a capture of the
// sample's first page into that list.
#include "Overlays.h"

#include <sys/stat.h>
#include <unistd.h>
#include <winspool.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <qz/platform.h>

#include "InputsOutputs.h"
#include "OverlayDocument.h"
#include "Printer.h"
#include "SampleJob.h"
#include "ShownText.h"
#include "UserFileJobs.h"

namespace qzprint {

// Why the host file `path` is no overlay file, as the spool hook would refuse it when
// the job is printed: missing, not a plain file, or not a whole PostScript document.
std::string OverlayFileProblem(const std::string& path) {
  std::string problem;
  const int fd = OpenInput(path, &problem);
  struct stat st {};
  if (fd < 0) return problem;
  if (::fstat(fd, &st) != 0) problem = "cannot read " + path + ": " + std::strerror(errno);
  if (problem.empty()) {
    unsigned char header[overlaydoc::kDosEpsHeaderSize] = {};
    const ssize_t got = ::pread(fd, header, sizeof header, 0);
    uint64_t offset = 0, length = 0;
    std::u16string why = got < 0 ? u"it cannot be read"
                                 : overlaydoc::FindPostScript(header, size_t(got), uint64_t(st.st_size), &offset, &length);
    if (why.empty()) {
      overlaydoc::DocumentScanner scanner;
      unsigned char chunk[65536];
      // A file whose start shows it is no PostScript document is refused from that start.
      while (length > 0 && !scanner.Refused()) {
        const ssize_t n = ::pread(fd, chunk, size_t(std::min<uint64_t>(length, sizeof chunk)), off_t(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        scanner.Feed(chunk, size_t(n));
        offset += uint64_t(n);
        length -= uint64_t(n);
      }
      why = length > 0 && !scanner.Refused() ? u"it cannot be read" : scanner.Finish();
    }
    if (!why.empty()) problem = path + " is no overlay file: " + qz::Narrow(why);
  }
  ::close(fd);
  return problem;
}

// The overlay a name picks comes from the printer's list: a name it does not hold is
// named before anything is installed (a printer not installed yet holds none).
int CheckOverlayName(const Request& request, const std::u16string& printer) {
  if (request.overlayName.empty()) return 0;
  qz::OverlayListEntry overlay;
  std::string error = "the printer is not installed yet, so its overlay list is empty: capture one with "
                      "--capture-overlay NAME first";
  if (!PrinterExists(printer) || !qz::FindPrinterOverlay(printer, request.overlayName, &overlay, &error)) {
    qz::Say(stderr, "qzprint: --overlay %s: %s", qz::Quoted(qz::Narrow(request.overlayName)).c_str(), error.c_str());
    return 1;
  }
  return 0;
}

// The overlay is one of the job's settings: every road (the sheet's preferences among
// them) selects it in the job's DEVMODE.
int SelectOverlay(Request& request, const std::u16string& printerName) {
  qz::JobOptions& job = request.job;
  if (request.overlayName.empty() && request.overlayFile.empty()) return 0;
  job.overlayPath = request.overlayFile;
  job.overlayDestination = qz::kOverlayOnThisComputer;
  if (request.overlayName.empty()) return 0;
  qz::OverlayListEntry overlay;
  std::string error;
  if (!qz::FindPrinterOverlay(printerName, request.overlayName, &overlay, &error)) {
    qz::Say(stderr, "qzprint: %s", error.c_str());
    return 1;
  }
  job.overlayPath = overlay.path;
  job.overlayId = overlay.id;
  job.overlayDestination = overlay.destination;
  return 0;
}

// --capture-overlay: the sample's first page becomes an overlay of the printer's list.
// Only an administrator changes that list: asked before anything prints.
int CaptureOverlayOf(const Request& request, const std::u16string& printerName) {
  const std::u16string& name = request.captureOverlay;
  std::string error;
  if (!qz::CanAdministerPrinter(printerName, &error)) {
    qz::Say(stderr, "qzprint: %s", error.c_str());
    return 1;
  }
  const auto held = qz::HoldOverlayList(printerName);  // from the name's check to its listing
  if (const std::string problem = qz::CaptureNameProblem(printerName, name); !problem.empty()) {
    qz::Say(stderr, "qzprint: --capture-overlay %s: %s", qz::Quoted(qz::Narrow(name)).c_str(), problem.c_str());
    return 1;
  }
  const std::u16string file = qz::OverlayCaptureFile(name);
  const qz::JobResult captured = qz::CaptureOverlay(request.job, file);
  if (!captured.error.empty()) {
    qz::Say(stderr, "qzprint: the overlay capture failed: %s", captured.error.c_str());
    return 1;
  }
  const DWORD id = qz::AddOverlayToPrinter(printerName, file, name, &error);
  if (id == 0) {
    qz::Say(stderr, "qzprint: %s", error.c_str());
    return 1;
  }
  std::printf("Overlay \"%s\" captured from the sample's first page (job %u) into %s\n",
              qz::Shown(qz::Narrow(name)).c_str(), captured.jobId, qz::Shown(qz::Narrow(file)).c_str());
  std::printf("It is overlay %u of the printer's overlay list\n", id);
  return 0;
}

}  // namespace qzprint
