// The main job's print: a built-in sample document drawn with GDI calls on a
// printer DC, as any application prints.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace qz {

struct JobOptions {
  std::u16string printerName;
  std::u16string jobName = u"QZ sample document";
  std::string outputFile;          // host path; empty: the printer's port
  int copies = 1;
  short paper = DMPAPER_LETTER;    // a DMPAPER value
  short orientation = DMORIENT_PORTRAIT;
  short duplex = 0;                // a DMDUP value; 0: the printer's, or the layout's own (a booklet's short edge)
  short collate = DMCOLLATE_FALSE;
  int pages = 4;
  int dsc = -1;                    // fDSC for the job: 0, 1 or 2; -1 keeps the printer's
  // false: the job draws no TrueType face with a printer font ("Use Printer Fonts for
  // all TrueType Fonts" off for the job, as the Fonts page turns it off); true keeps
  // the printer's setting.
  bool printerFonts = true;
  // A watermark for the job: added to the user's list and selected in the job's
  // DEVMODE when the text is not empty.
  std::u16string watermarkText;
  // The item of the user's list that holds it, when the run put it there before the
  // job's DEVMODE is composed (ListJobWatermark); 0: the composing does.
  int watermarkItem = 0;
  int watermarkAngle = 450;     // tenths of a degree, 0 to 3599
  int watermarkSize = 72;       // points, 1 to 300
  bool watermarkFirstPageOnly = false;
  // Not empty: a private job enciphered under this pass phrase (PassphraseProblem
  // has accepted it).
  std::string passphrase;
  // A page overlay printed under the pages, selected as the printer's overlay list or
  // the Layout page's Load Overlay selects one: its path (empty: none), its id in the
  // list (1 for a file picked by path) and its destination.
  std::u16string overlayPath;
  DWORD overlayId = 1;
  DWORD overlayDestination = 0;
  // Not empty: a whole DEVMODE (one the printer's sheet handed back) that the job's
  // settings start from instead of the printer's own with the options above.
  std::vector<BYTE> devmode;
  // The road's own change to the job's whole DEVMODE, made after every option (the
  // capture and print-to-file jobs set their fields here); false stops the job, the
  // reason in *error. A road that adds one keeps the one it was given and calls it first.
  std::function<bool(std::vector<BYTE>& devmode, std::string* error)> adjustDevmode;
};

// Why a pass phrase cannot be a secure job's: the rule it breaks, then (on a line of
// its own) the policy; empty when it is accepted. Eight printable ASCII characters
// (letters, digits, punctuation; no space), as the job's PJL header carries it, with a
// digit and one of kPassphrasePunctuation, none of the maker's names (kMakerNames, in
// any case), no character three times in a row. The words never show a character of
// the pass phrase.
inline constexpr char kPassphrasePunctuation[] = "!@#$%^&*,.?-_";
inline constexpr const char* kMakerNames[] = {"QUMBERA", "KWX", "KWOB"};
std::string PassphraseProblem(const std::string& passphrase);

struct JobResult {
  DWORD jobId = 0;
  std::string outputFile;          // where the job went (a host path)
  int drawingCallsRefused = 0;     // drawing calls that failed
  int watermarkItem = 0;           // the watermark's number in the user's list
  std::string error;               // empty on success
  // Printed by the journal player, in a process of its own.
  bool journalled = false;
  // A journalled job's bytes as the spooler delivered them (a descriptor the caller
  // closes), or -1; and what befell its player after the delivery, in words.
  int jobBytes = -1;
  std::string note;
  // The job the journal player printed the document as (a job of its own, after the
  // document's jobId), or 0.
  DWORD playedJobId = 0;
};


// Prints the pages of a document on a printer DC and deletes the DC: StartDoc with the
// job's name and output, each page drawn by `draw` (the DC and the page's number from
// 0; answers how many drawing calls failed), EndDoc. False, with result.error, when
// the driver failed the document.
bool PrintPages(HDC dc, const JobOptions& options, JobResult& result, const std::function<int(HDC, int)>& draw);

// Where the job goes (a host path): its output file, else the printer's port file.
std::string JobOutputFile(const JobOptions& options);
// The port of the printer `printer`; empty when it cannot be read.
std::u16string PrinterPortName(const std::u16string& printer);

// Finishing: the driver records the document and its journal player lays the pages out.
struct FinishingOptions {
  bool booklet = false;
  int nup = 0;          // 2, 4, 6, 8, 9 or 16; 0 none
  bool reverse = false;
  int poster = 0;       // percent above 100; 0 none
  bool cover = false;   // the first page printed again as a front cover
  bool Any() const { return booklet || nup || reverse || poster || cover; }
};

// The model's layout choices (the job's iJFOption): a booklet on the page's own paper
// (2) or on a booklet paper (7).
inline constexpr INT32 kLayoutNup = 1, kLayoutBooklet = 2, kLayoutPoster = 5, kLayoutBookletOnSheet = 7;

// The job's options that a DC's job data carries, set as the printer UI sets them at the
// start of a document: with printerFonts off, no TrueType face is drawn with a printer
// font; with passThrough, the application's own PostScript is let through. False when
// the job data cannot be changed.
bool ApplyJobData(HDC dc, const JobOptions& options, bool passThrough);

// Prints the sample document; result.error tells what failed. With finishing, the
// finishing goes into its DEVMODE; whenever the driver records the document for its
// journal player (the finishing asked for here or by the job's own DEVMODE), the
// player is waited for as WaitForJournalPlayer does.
JobResult PrintSampleDocument(const JobOptions& options, const FinishingOptions& finishing = {},
                              int waitSeconds = 120);

// What a journalled document is judged against once it has ended: the processes this
// process had started before it (the driver starts the document's own player from
// this process, as a child of the printing application, at the end of the document).
// Asks nothing of other processes.
struct JournalJobStart {
  unsigned long startedBefore = 0;
};
JournalJobStart MarkJournalJobStart();

// After a journalled document has ended: waits at most `waitSeconds` for the journal
// player the driver started for it (that process itself, whatever else the driver
// started) and judges the job by the player's outcome and by the spooler's record of
// the player's own job: delivered whole, and where to (result.outputFile names that
// file, the port's file the job went to even when the printer's port changed
// meanwhile). False, with result.error, when the player failed or was ended, was not
// started or delivered no job. A player still at work when the time is up is ended
// with every process it started, and its job is not printed (unless it was delivered
// whole before that); what it left (its journal, its spool file, its font folder) is
// removed. Every road that prints a journalled document ends here.
bool WaitForJournalPlayer(int waitSeconds, const JournalJobStart& start, JobResult& result);

// Prints the finishing sample through GDI with the job's DEVMODE as ComposeJobDevmode
// makes it (page k in the colour of sample mark k), then waits at most `waitSeconds`
// for the journal player that the driver starts at the end of the document.
JobResult PrintFinishingSample(const JobOptions& options, const FinishingOptions& finishing, int waitSeconds);

// Prints the marked pages (page k in the colour of mark k; with `quarters` in four
// marks) through GDI with the given DEVMODE, as an application prints with the settings
// its Printing Preferences handed back; with waitSeconds above 0 the journal player of
// a journalled document is then waited for.
JobResult PrintMarkedPages(const JobOptions& options, const std::vector<BYTE>& devmode, bool quarters,
                           int waitSeconds);

}  // namespace qz
