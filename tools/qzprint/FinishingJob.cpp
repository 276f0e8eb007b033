// The main job's finishing sample: booklets, N-up, posters, reversed order and covers.
// The application's part is what any application does: it asks for the finishing in
// the job's DEVMODE and draws its pages through GDI on a printer DC. The driver does
// the rest: the graphics DLL hands the DC to the job-finishing recorder, which writes
// the document as a journal; at the end of the document the UI DLL's document event
// starts the journal player, which lays the pages out and prints them through GDI on
// a DC of the same printer, and the spool hook writes the job to the port file.
//
// Each page is drawn in the colour of its sample mark (page k in mark k; a poster's
// page in four marks, one per quarter), so that a rendering shows where it landed,
// and carries its number in its top-left corner for a person to read.
#include <qz/platform.h>
#include <qz/spooler.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wingdi.h>
#include <winspool.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "Install.h"
#include "JobData.h"
#include "SampleJob.h"
#include "SampleJournal.h"
#include "mdlib/SettingsBlocks.h"

namespace qz {

namespace {

// The model's layout choices (the job's iJFOption).
constexpr INT32 kLayoutNup = 1, kLayoutBooklet = 2, kLayoutPoster = 5;
// The model's alignment choice for pages centred in their cells (iScalePosition).
constexpr INT32 kAlignCentre = 4;

// The model's pages-per-sheet choice (iMultiImage) for N pages on a side, row by row;
// 0 when the model has none.
INT32 PagesPerSheetOption(int pages) {
  switch (pages) {
    case 2: return 1;
    case 4: return 3;
    case 6: return 7;
    case 8: return 8;
    case 9: return 9;
    case 16: return 10;
    default: return 0;
  }
}

// Page k of the sample in the colour of mark k, or (a poster's page) in four marks
// 4(k-1)+1 to 4k, one per quarter, row by row.
void DrawMarkedPage(HDC dc, int page, bool quarters, int* failed) {
  const LONG w = GetDeviceCaps(dc, HORZRES), h = GetDeviceCaps(dc, VERTRES);
  SelectObject(dc, GetStockObject(NULL_PEN));
  auto fill = [&](int mark, LONG l, LONG t, LONG r, LONG b) {
    HBRUSH brush = CreateSolidBrush(player::SampleMarkColour(mark));
    HGDIOBJ old = SelectObject(dc, brush);
    // A null pen leaves the right and bottom edges out: one more pixel covers them.
    if (!Rectangle(dc, l, t, r + 1, b + 1)) ++*failed;
    SelectObject(dc, old);
    DeleteObject(brush);
  };
  if (!quarters) {
    fill(page, 0, 0, w, h);
  } else {
    for (int q = 0; q < 4; ++q) {
      const LONG l = (q % 2) * (w / 2), t = (q / 2) * (h / 2);
      fill(4 * (page - 1) + q + 1, l, t, q % 2 ? w : w / 2, q / 2 ? h : h / 2);
    }
  }
  // The page's number in its top-left corner, black on white, so that a person sees
  // the order the pages came out in; the rest of the page keeps its mark's colour.
  const LONG size = std::min(w, h) / 10, at = size / 3;
  const std::u16string number = Widen(std::to_string(page));
  HFONT font = CreateFontW(-size, 0, 0, 0, FW_BOLD, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, VARIABLE_PITCH | FF_SWISS,
                           u"Helvetica");
  HGDIOBJ oldFont = SelectObject(dc, font);
  SIZE extent{};
  if (!GetTextExtentPoint32W(dc, number.c_str(), int(number.size()), &extent)) extent = {size * 2, size};
  HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(WHITE_BRUSH));
  if (!Rectangle(dc, at, at, at + extent.cx + size / 2 + 1, at + size * 5 / 4 + 1)) ++*failed;
  SelectObject(dc, oldBrush);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(0, 0, 0));
  SetTextAlign(dc, TA_TOP | TA_LEFT);
  if (!TextOutW(dc, at + size / 4, at + size / 8, number.c_str(), int(number.size()))) ++*failed;
  SelectObject(dc, oldFont);
  DeleteObject(font);
}

// Waits for the programs the driver started from this process during the document
// (the journal player, started by the UI DLL's end-of-document event, runs as a child
// of the printing application). Empty when every one ended with status 0 in time.
std::string WaitForDriverPrograms(int seconds, bool* sawOne) {
  *sawOne = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    int status = 0;
    const pid_t pid = ::waitpid(-1, &status, WNOHANG);
    if (pid < 0 && errno == EINTR) continue;
    if (pid < 0) return {};  // no child left
    if (pid > 0) {
      *sawOne = true;
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) continue;
      if (WIFEXITED(status))
        return "the journal player failed (exit status " + std::to_string(WEXITSTATUS(status)) +
               "); its message is above";
      return "the journal player was ended by signal " + std::to_string(WTERMSIG(status));
    }
    if (std::chrono::steady_clock::now() >= deadline)
      return "the journal player did not finish within " + std::to_string(seconds) + " seconds";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the job ends with its player: seen at once
  }
}

}  // namespace

bool ApplyFinishing(std::vector<BYTE>& devmode, const FinishingOptions& f) {
  if (devmode.size() < sizeof(DocumentSettingsBlock)) return false;
  auto* ds = reinterpret_cast<DocumentSettingsBlock*>(devmode.data());
  ds->iJFOption = 0;
  ds->iMultiImage = 0;
  ds->iScalePosition = kAlignCentre;
  ds->fLeftToRight = 1;
  if (f.booklet) {
    ds->iJFOption = kLayoutBooklet;
  } else if (f.nup) {
    ds->iMultiImage = PagesPerSheetOption(f.nup);
    if (ds->iMultiImage == 0) return false;
    ds->iJFOption = kLayoutNup;
  } else if (f.poster) {
    // The poster's percent is the job's scale. The public scale is left at 100 (and
    // not published from the private one) so that the pages are drawn at their size
    // and only the player enlarges them.
    ds->iJFOption = kLayoutPoster;
    ds->iScale = f.poster;
    ds->dmFields &= ~DWORD(DM_SCALE);
    ds->dmScale = 100;
  }
  ds->iPrnOrder = f.reverse ? 1 : 0;
  // A front cover printed on its front with the first page.
  ds->iFrontCover = f.cover ? 1 : 0;
  ds->iFrontCoverPrnOpt = f.cover ? 1 : 0;
  return true;
}

JobResult PrintFinishingSample(const JobOptions& o, const FinishingOptions& f, int waitSeconds) {
  std::vector<BYTE> devmode = JobDevmode(o);
  if (!ApplyFinishing(devmode, f)) {
    JobResult result;
    result.error = "the printer's DEVMODE cannot carry the finishing settings";
    return result;
  }
  return PrintMarkedPages(o, devmode, f.poster != 0, waitSeconds);
}

JobResult PrintMarkedPages(const JobOptions& o, const std::vector<BYTE>& devmode, bool quarters, int waitSeconds) {
  JobResult result;
  result.outputFile = JobOutputFile(o);
  const JobFileStamp before = StampJobFile(result.outputFile);
  HDC dc = CreateDCW(u"WINSPOOL", o.printerName.c_str(), nullptr, reinterpret_cast<const DEVMODEW*>(devmode.data()));
  if (dc == nullptr) {
    result.error = "cannot make a device context on the printer: " + ErrorWords(GetLastError());
    return result;
  }
  const bool journalled = JobIsJournalled(dc);
  if (!PrintPages(dc, o, result, [quarters](HDC page, int n) {
        int failed = 0;
        DrawMarkedPage(page, n + 1, quarters, &failed);
        return failed;
      }))
    return result;
  if (waitSeconds > 0 && journalled) WaitForJournalPlayer(waitSeconds, before, result);
  return result;
}

JobFileStamp StampJobFile(const std::string& path) {
  JobFileStamp stamp;
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return stamp;
  stamp.exists = true;
  stamp.device = st.st_dev;
  stamp.inode = st.st_ino;
  stamp.seconds = st.st_mtim.tv_sec;
  stamp.nanoseconds = st.st_mtim.tv_nsec;
  return stamp;
}

bool WaitForJournalPlayer(int waitSeconds, const JobFileStamp& before, JobResult& result) {
  bool played = false;
  result.error = WaitForDriverPrograms(waitSeconds, &played);
  if (!result.error.empty()) return false;
  if (!played) {
    result.error = "the driver did not start the journal player for the finishing job";
  } else if (result.outputFile.empty() || !std::filesystem::exists(result.outputFile) ||
             StampJobFile(result.outputFile) == before) {
    result.error = "the journal player printed nothing to " + result.outputFile;
  }
  return result.error.empty();
}

}  // namespace qz
