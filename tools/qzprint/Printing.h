// The job printed: its pass phrase, its watermark preview, its print on its road and
// the report of what was printed.
#pragma once

#include "CommandLine.h"
#include "SampleJob.h"

namespace qzprint {

// The pass phrase read and judged; 0, or the exit status after the message.
int ReadPassphrase(Request& request);
// A secure job, whichever road set it: the options or a DEVMODE.
bool IsSecureJob(const qz::JobOptions& job);
// Every output the run writes and every list it changes, judged before the first is
// written (the preview's place, the watermark list, a sheet's pictures); 0, or the exit
// status after the message.
int JudgeWrites(const Request& request, int jobOut);
// The job's watermark added to the user's list (or found there), the run's first write,
// when the command line gives one for a DEVMODE composed here; 0, or the exit status
// after the message.
int JoinWatermarkList(Request& request);
// The watermark preview, when asked for; 0, or the exit status after the message.
int WritePreview(const Request& request);
// Prints the job on its road.
qz::JobResult PrintJob(const Request& request);
// Says what was printed and where; the run's status so far.
int ReportJob(const Request& request, const qz::JobResult& result, const std::u16string& printerName, int jobOut);

}  // namespace qzprint
