// The processes a program started, known by what started them, and what became of
// their print jobs: a program that waits for a process it started learns its outcome
// without asking the system about any other process.
#pragma once

#include <qz/fileidentity.h>
#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

namespace qz {

// A program this process started with CreateProcessW: its process id, its host file
// and its arguments (after the program's name; what it was handed, a journal player's
// job token among them). The program that starts a process knows it by this, without
// asking the system about any other process.
struct StartedProcess {
  unsigned long serial = 0;  // 1 for the first process started, and so on
  DWORD pid = 0;
  std::string program;
  std::vector<std::string> arguments;
};
// How many processes this process has started so far: a mark for the next call.
unsigned long ProcessesStarted();
// The processes started after the mark, oldest first (the last 64 are kept).
std::vector<StartedProcess> ProcessesStartedAfter(unsigned long mark);

// A job's identity: 128 bits from the system's random source, as 32 lower-case hex
// digits; empty when the source gives none. No other job has it, whatever process
// number, pid namespace or clock it runs under.
std::string NewJobToken();
bool IsJobToken(std::string_view text);
// The token this process's print jobs are recorded under, handed to it by the program
// that started it (the journal player's -t): from then on the spooler keeps a record
// of each job it starts and delivers, and the bytes of each delivered, for that
// program alone. A process without one keeps no record (an empty token ends the
// recording). False for a text that is no token.
bool SetJobToken(const std::string& token);

// A job as the spooler recorded it: started, and delivered whole to `output` (a host
// path: the port's file or the file the document named) or not. The delivered line is
// the one point where a job becomes printed; on a port that gathers jobs it is
// written under the port's lock before the append's own record goes. A job for such a
// port is recorded as `appending` to the port's file `output` before the first of its
// bytes goes there; a job that replaces a file is recorded with the identity of the
// file it puts there (`placed`) just before it goes into place, so that a job whose
// process ended between the move and its delivered line is known by that very file.
struct ProcessJob {
  DWORD id = 0;
  bool delivered = false;
  std::string output;
  bool appending = false;
  FileIdentity placed;  // none: zero
};
// The jobs recorded under `token` on the current root: empty when the process
// recorded none, else why the record cannot be read, in words (a link, a pipe or a
// device at its place, another user's file): never taken for no record.
std::string ReadJobRecord(const std::string& token, std::vector<ProcessJob>* jobs);
// The bytes of job `id` of the token as the spooler delivered them (kept beside its
// record, whatever became of the file it went to since): a descriptor to read, or -1
// with *problem.
int OpenJobBytes(const std::string& token, DWORD id, std::string* problem);
// Removes the record of `token` and the bytes kept with it, the spool files of the
// jobs it started and never ended (held by nobody), and the temporary folders of the
// process `pid` (MakeTempFolder's) once it is gone. First, under each port's lock,
// what the process left beside a port it was appending to is finished as the next
// job there would finish it: a job recorded as delivered stays whole, any other is
// taken out, so that the port holds the job whole or none of it.
void RemoveJobRecord(const std::string& token, DWORD pid);

}  // namespace qz
