// The main job's print: a built-in sample document drawn with GDI calls on a
// printer DC, as any application prints.
#pragma once

#include <windows.h>

#include <string>

namespace qz {

struct JobOptions {
  std::u16string printerName;
  std::u16string jobName = u"QZ sample document";
  std::string outputFile;          // host path; empty: the printer's port
  int copies = 1;
  short paper = DMPAPER_LETTER;    // a DMPAPER value
  short orientation = DMORIENT_PORTRAIT;
  short duplex = DMDUP_SIMPLEX;
  short collate = DMCOLLATE_FALSE;
  int pages = 4;
};

struct JobResult {
  DWORD jobId = 0;
  std::string outputFile;          // where the job went (a host path)
  int drawingCallsRefused = 0;     // drawing calls that failed
  std::string error;               // empty on success
};

// Prints the sample document; result.error tells what failed.
JobResult PrintSampleDocument(const JobOptions& options);

}  // namespace qz
