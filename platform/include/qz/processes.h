// The processes a program started, known by what started them, and what became of
// their print jobs: a program that waits for a process it started learns its outcome
// without asking the system about any other process.
#pragma once

#include <windows.h>

#include <ctime>
#include <string>
#include <vector>

namespace qz {

// A program this process started with CreateProcessW: its process id, its host file,
// its arguments (after the program's name) and when it was started (the coarse clock
// of the file system's stamps). The program that starts a process knows it by this,
// without asking the system about any other process.
struct StartedProcess {
  unsigned long serial = 0;  // 1 for the first process started, and so on
  DWORD pid = 0;
  std::string program;
  std::vector<std::string> arguments;
  struct timespec started {};
};
// How many processes this process has started so far: a mark for the next call.
unsigned long ProcessesStarted();
// The processes started after the mark, oldest first (the last 64 are kept).
std::vector<StartedProcess> ProcessesStartedAfter(unsigned long mark);

// A job of a process as the spooler recorded it: started, and delivered whole to
// `output` (a host path: the port's file or the file the document named) or not.
struct ProcessJob {
  DWORD id = 0;
  bool delivered = false;
  std::string output;
};
// The jobs the process `pid` printed on the current root, from the spooler's record
// of them (written as each starts and as each is delivered), for the program that
// started the process: read while the process is still its unreaped child, its id is
// that process's alone. A record last written before `since` (when the process was
// started) is an earlier process's: false, as when there is none.
bool ReadJobsOfProcess(DWORD pid, const timespec& since, std::vector<ProcessJob>* jobs);
// Removes what a process that is gone left of its print jobs (the spool files of the
// jobs it never ended, the record of its jobs) and its temporary folders
// (MakeTempFolder's). Nothing while the process lives.
void RemoveJobsOfProcess(DWORD pid);

}  // namespace qz
