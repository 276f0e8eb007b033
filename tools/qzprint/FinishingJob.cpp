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
#include <qz/processes.h>
#include <qz/spooler.h>
#include <qz/userfile.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wingdi.h>
#include <winspool.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Install.h"
#include "JobData.h"
#include "SampleJob.h"
#include "JobDevmode.h"
#include "SampleJournal.h"
#include "mdlib/JobFinishingModel.h"
#include "mdlib/ModelData.h"
#include "mdlib/SettingsBlocks.h"

namespace qz {

namespace {

// The Layout page's choice of a page to a side (iLayoutType).
constexpr INT32 kPageStandard = 0;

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

// The file name of the model's journal player without its ".EXE", as the platform
// names the program it starts ("QZ2PS3Q" for QZ2PS3Q.EXE).
std::string PlayerProgramName() {
  const int model = FindModelIndex(kModelName);
  const ModelDescriptor* d = g_ModelTable.pEntries[model < 0 ? 0 : model].pDescriptor;
  const ModuleTableEntry* entry = GetModuleTableEntry(d, MS_Player);
  std::string name = entry && entry->pszFileName ? Narrow(entry->pszFileName) : "QZ2PS3Q.EXE";
  if (name.size() > 4 && (name.compare(name.size() - 4, 4, ".EXE") == 0 || name.compare(name.size() - 4, 4, ".exe") == 0))
    name.resize(name.size() - 4);
  return name;
}

// A process's parent and state (/proc/<pid>/stat); false when it is gone. A zombie
// keeps them until its parent reaps it.
bool ProcessParent(pid_t pid, pid_t* parent, char* state = nullptr) {
  const int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[512];
  const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
  ::close(fd);
  if (n <= 0) return false;
  const std::string line(buffer, size_t(n));
  // pid (name) state ppid ...: the name may hold spaces and parentheses, the last ')' ends it.
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return false;
  char stateRead = 0;
  int ppid = 0;
  if (std::sscanf(line.c_str() + close + 1, " %c %d", &stateRead, &ppid) != 2) return false;
  *parent = pid_t(ppid);
  if (state != nullptr) *state = stateRead;
  return true;
}

// Whether the process is stopped (Ctrl-Z, a stop signal, a tracer's stop).
bool Stopped(pid_t pid) {
  pid_t parent = 0;
  char state = 0;
  return ProcessParent(pid, &parent, &state) && (state == 'T' || state == 't');
}

// The processes whose parent is `parent`. Only a player that is being ended needs
// this: what it started is not known otherwise.
std::vector<pid_t> ChildProcesses(pid_t parent) {
  std::vector<pid_t> children;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return children;
  while (const dirent* e = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || end == e->d_name || *end != 0) continue;
    pid_t ppid = 0;
    if (ProcessParent(pid_t(pid), &ppid) && ppid == parent) children.push_back(pid_t(pid));
  }
  ::closedir(proc);
  std::sort(children.begin(), children.end());
  return children;
}

// Ends a process and every process under it: each is stopped before its children are
// looked for (a stopped process starts no more), then all are killed; the process
// itself stays this process's child to reap.
void EndProcessTree(pid_t top) {
  std::vector<pid_t> tree = {top};
  for (size_t i = 0; i < tree.size() && tree.size() < 4096; ++i) {
    ::kill(tree[i], SIGSTOP);
    for (pid_t child : ChildProcesses(tree[i]))
      if (std::find(tree.begin(), tree.end(), child) == tree.end()) tree.push_back(child);
  }
  for (auto it = tree.rbegin(); it != tree.rend(); ++it) ::kill(*it, SIGKILL);
}

// How a child process ended.
struct ChildEnd {
  bool known = false;  // false: reaped elsewhere, nothing to learn from it
  bool exited = false;
  int code = 0;    // the exit status, when it exited
  int signal = 0;  // the signal that ended it, when it did not
};

// Waits for the process `pid` (a child of this process) to end, for at most `runFor`
// of the time it runs (a duration's max: as long as it takes); true, with how it
// ended, when it has. Only its running counts: not the time it is stopped (Ctrl-Z on
// the job, a stop signal to it alone), nor more than one look's worth when this process
// was stopped with it or the machine slept, so a job held stopped for any time and
// then continued goes on as if it had never been stopped. The process is left
// unreaped: while it is, its id is its own, and what is recorded under that id is its.
// The wait sleeps on the process's descriptor between looks; a kernel without process
// descriptors is asked every few milliseconds instead.
bool WaitForChild(pid_t pid, std::chrono::steady_clock::duration runFor, ChildEnd* end) {
  using Clock = std::chrono::steady_clock;
  constexpr auto kLook = std::chrono::milliseconds(250);
  const int pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
  bool ended = false;
  Clock::duration ran{};
  Clock::time_point looked = Clock::now();
  for (;;) {
    siginfo_t info{};
    const int r = ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    if (r == 0 && info.si_pid == pid) {
      end->known = true;
      end->exited = info.si_code == CLD_EXITED;
      (end->exited ? end->code : end->signal) = info.si_status;
      ended = true;
      break;
    }
    if (r < 0 && errno != EINTR) {
      *end = ChildEnd{};
      ended = true;
      break;
    }
    const Clock::time_point now = Clock::now();
    if (!Stopped(pid)) ran += std::min<Clock::duration>(now - looked, kLook);
    looked = now;
    if (runFor != Clock::duration::max() && ran >= runFor) break;
    const auto left = runFor == Clock::duration::max() ? Clock::duration(kLook) : std::min<Clock::duration>(runFor - ran, kLook);
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      (void)::poll(&p, 1, int(std::chrono::duration_cast<std::chrono::milliseconds>(left).count()) + 1);
    } else {
      // The job ends with its player: seen within a few milliseconds.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  if (pidfd >= 0) ::close(pidfd);
  return ended;
}

// Removes the journal a journal player was handed (a secure job's too), named on its
// command line ("-j<journal>"): the job's own, gone with its player however it ended.
void RemoveJournalOf(const StartedProcess& player) {
  for (const std::string& argument : player.arguments)
    if (argument.size() > 2 && argument.compare(0, 2, "-j") == 0) DeleteFileW(Widen(argument.substr(2)).c_str());
}

// The job's token the driver handed the player ("-t<token>"), or empty.
std::string TokenOf(const StartedProcess& player) {
  std::string token;
  for (const std::string& argument : player.arguments)
    if (argument.size() > 2 && argument.compare(0, 2, "-t") == 0) token = argument.substr(2);
  return IsJobToken(token) ? token : std::string();
}

// The journal player the driver started from this process after the mark: the
// program of the player's name (the driver starts other programs too, the job
// monitor among them: their end, however it comes, is not the job's). pid 0 when none.
StartedProcess FindPlayer(const JournalJobStart& start) {
  StartedProcess player;
  const std::string name = PlayerProgramName();
  for (const StartedProcess& p : ProcessesStartedAfter(start.startedBefore)) {
    const std::string file = p.program.substr(p.program.rfind('/') + 1);
    if (file.size() == name.size() && EqualsNoCase(Widen(file), Widen(name))) player = p;
  }
  return player;
}

// Waits for the player to end, for at most `waitSeconds` of the time it runs; out of
// time, the player and what it started are ended, and the job with them. Reaps it;
// false when it was ended so.
bool WaitForPlayerEnd(pid_t pid, int waitSeconds, ChildEnd* end) {
  const bool inTime = WaitForChild(pid, std::chrono::seconds(waitSeconds), end);
  if (!inTime) {
    EndProcessTree(pid);
    WaitForChild(pid, std::chrono::steady_clock::duration::max(), end);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return inTime;
}

// Whether the file at `path` is the very file `placed` names.
bool IsFile(const std::string& path, const FileIdentity& placed) {
  FileOutcome outcome;
  const int fd = path.empty() ? -1 : OpenUserFileToRead(path, &outcome);
  struct stat st;
  const bool same = fd >= 0 && ::fstat(fd, &st) == 0 && IdentityOf(st) == placed;
  if (fd >= 0) ::close(fd);
  return same;
}

// Whether the player's job landed, from its record alone: recorded as delivered, or
// its player ended between putting its file in place and recording the delivery (the
// file at the output is the very one the record names).
bool Landed(const ProcessJob& job) {
  return job.delivered || (job.placed.inode != 0 && IsFile(job.output, job.placed));
}

// A number of seconds in words: "1 second", "8 seconds".
std::string Seconds(int n) { return std::to_string(n) + (n == 1 ? " second" : " seconds"); }

// Why a job that did not land was not printed, in words.
std::string NotPrinted(bool inTime, const ChildEnd& end, int waitSeconds, const std::string& output) {
  if (!inTime)
    return "the journal player did not finish within " + Seconds(waitSeconds) +
           ": it was ended, and nothing of the job was printed";
  if (end.known && end.exited && end.code != 0)
    return "the journal player failed (exit status " + std::to_string(end.code) + "); its message is above";
  if (end.known && !end.exited)
    return "the journal player was ended by signal " + std::to_string(end.signal) + " before it printed the job";
  return "the journal player printed nothing to " + (output.empty() ? std::string("the port") : output);
}

// How the player ended, in words, for a job that landed all the same.
std::string EndedAfterDelivery(bool inTime, const ChildEnd& end, int waitSeconds) {
  if (!inTime) return "the journal player did not finish within " + Seconds(waitSeconds) +
                      " and was ended after it had delivered the job whole";
  if (end.known && !end.exited)
    return "the journal player was ended by signal " + std::to_string(end.signal) + " after it had delivered the job whole";
  if (end.known && end.code != 0)
    return "the journal player failed (exit status " + std::to_string(end.code) +
           ") after it had delivered the job whole; its message is above";
  return {};
}

}  // namespace

bool ApplyPlayerFinishing(std::vector<BYTE>& devmode, const FinishingOptions& f) {
  if (devmode.size() < sizeof(DocumentSettingsBlock)) return false;
  auto* ds = reinterpret_cast<DocumentSettingsBlock*>(devmode.data());
  if (f.poster) {
    // The poster's percent is the job's scale. The public scale is left at 100 (and
    // not published from the private one) so that the pages are drawn at their size
    // and only the player enlarges them.
    ds->iJFOption = kLayoutPoster;
    ds->iLayoutType = kPageStandard;
    ds->iMultiImage = 0;
    ds->iScale = f.poster;
    ds->dmFields &= ~DWORD(DM_SCALE);
    ds->dmScale = 100;
  }
  // Reversed: the sheets in reverse order, each keeping its front before its back, in
  // the order the graphics DLL names (the model's reverse by side is its saddle stitch's).
  if (f.reverse) ds->iPrnOrder = kPrnOrderSheetsReversed;
  return true;
}

JobResult PrintFinishingSample(const JobOptions& o, const FinishingOptions& f, int waitSeconds) {
  JobResult composed;
  std::vector<BYTE> devmode;
  if (!ComposeJobDevmode(o, f, devmode, composed)) return composed;
  JobResult result = PrintMarkedPages(o, devmode, f.poster != 0, waitSeconds);
  result.watermarkItem = composed.watermarkItem;
  return result;
}

JobResult PrintMarkedPages(const JobOptions& o, const std::vector<BYTE>& devmode, bool quarters, int waitSeconds) {
  JobResult result;
  result.outputFile = JobOutputFile(o);
  const JournalJobStart start = MarkJournalJobStart();
  HDC dc = CreateDCW(u"WINSPOOL", o.printerName.c_str(), nullptr, reinterpret_cast<const DEVMODEW*>(devmode.data()));
  if (dc == nullptr) {
    result.error = "cannot make a device context on the printer: " + ErrorWords(GetLastError());
    return result;
  }
  const bool journalled = JobIsJournalled(dc);
  // The marked pages let no PostScript of their own through: only the fonts setting
  // goes into the job's data, and only when the job changes it.
  if (!o.printerFonts && !ApplyJobData(dc, o, false)) ++result.drawingCallsRefused;
  if (!PrintPages(dc, o, result, [quarters](HDC page, int n) {
        int failed = 0;
        DrawMarkedPage(page, n + 1, quarters, &failed);
        return failed;
      }))
    return result;
  if (waitSeconds > 0 && journalled) WaitForJournalPlayer(waitSeconds, start, result);
  return result;
}

JournalJobStart MarkJournalJobStart() { return JournalJobStart{ProcessesStarted()}; }

bool WaitForJournalPlayer(int waitSeconds, const JournalJobStart& start, JobResult& result) {
  result.journalled = true;
  const StartedProcess player = FindPlayer(start);
  if (player.pid == 0) {
    result.error = "the driver did not start the journal player for the finishing job";
    return false;
  }
  const std::string token = TokenOf(player);
  ChildEnd end;
  const bool inTime = WaitForPlayerEnd(pid_t(player.pid), waitSeconds, &end);
  RemoveJournalOf(player);
  // What became of the job is read from the record kept under its own token alone.
  std::vector<ProcessJob> jobs;
  const std::string unreadable =
      token.empty() ? "the driver started the journal player without the job's token" : ReadJobRecord(token, &jobs);
  // The player prints one document, so its job is the one it delivered, else the last
  // it started (a job it started and dropped before is not the document's).
  const ProcessJob* job = nullptr;
  for (const ProcessJob& j : jobs)
    if (job == nullptr || j.delivered || !job->delivered) job = &j;
  const bool landed = job != nullptr && Landed(*job);
  std::string unkept;
  const int bytes = landed ? OpenJobBytes(token, job->id, &unkept) : -1;
  if (landed && !job->output.empty() && !SameFile(job->output, result.outputFile)) result.outputFile = job->output;
  RemoveJobRecord(token, player.pid);
  if (landed) {
    // The job's own bytes, for its pictures: not the file read again by its name.
    result.jobBytes = bytes;
    result.playedJobId = job->id;
    result.note = EndedAfterDelivery(inTime, end, waitSeconds);
    return true;
  }
  result.error = !unreadable.empty() ? unreadable : NotPrinted(inTime, end, waitSeconds, result.outputFile);
  return false;
}

}  // namespace qz
