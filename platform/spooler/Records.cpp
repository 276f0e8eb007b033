// The record each job's process keeps under its token: its format, its writer and its
// reader (Records.h); what ended processes left of them goes in Abandoned.cpp.
#include "Records.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <qz/digits.h>
#include <qz/holds.h>
#include <qz/machineroot.h>
#include <qz/ownname.h>
#include <qz/processes.h>
#include <qz/userfile.h>

#include "../base/PathWalk.h"

namespace qz::spool {

namespace {

constexpr char kRecordsFolder[] = "spooler/records";

}  // namespace

int RecordsFolderFd(std::string* problem) { return qz::HeldRootFolder(kRecordsFolder, problem); }

namespace {

// The file `name` of the records folder, opened to read as the system's own: a plain
// file of the user's with no other name, never through a link, never waited on. -1
// with *problem (empty when there is no such file).
int OpenRecordFile(int records, const std::string& name, std::string* problem) {
  const std::string shown = RecordsFolder() + "/" + name;
  const int fd = ::openat(records, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    if (e == ENOENT) problem->clear();
    else if (e == ELOOP) *problem = "the spooler's record " + shown + " is a link: it is not read";
    else *problem = "the spooler's record " + shown + " cannot be read: " + qz::WriteErrorWords(e);
    return -1;
  }
  struct stat st;
  std::string why;
  if (::fstat(fd, &st) != 0) why = "cannot be looked at: " + qz::WriteErrorWords(errno);
  else if (!S_ISREG(st.st_mode)) why = std::string("is ") + (S_ISFIFO(st.st_mode) ? "a pipe" : S_ISDIR(st.st_mode) ? "a folder" : "a device") + ", not a file: it is not read";
  else if (st.st_uid != Me()) why = "belongs to another user (uid " + std::to_string(st.st_uid) + "): it is not read";
  else if (st.st_nlink != 1 && name.find('.') == std::string::npos) why = "has other names (hard links): it is not read";
  if (why.empty()) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
  }
  ::close(fd);
  *problem = "the spooler's record " + shown + " " + why;
  return -1;
}

std::string KeptBytesName(const Job& job) { return JobToken() + "." + std::to_string(job.id); }

}  // namespace

std::string& JobToken() {
  static auto* s = new std::string;
  return *s;
}

std::string RecordsFolder() { return SpoolerFolder() + "/records"; }

uid_t Me() {
  static const uid_t me = ::geteuid();
  return me;
}

size_t ReadNumber(const std::string& text, size_t at, unsigned long long* value) {
  const size_t end = text.find_first_not_of("0123456789", at);
  uint64_t read = 0;
  if (end == std::string::npos || end - at > 19 || !qz::ReadDigits(std::string_view(text).substr(at, end - at), &read))
    return std::string::npos;
  *value = read;
  return end;
}


namespace {

// The process that started this one, as its mark's text: the one the system's own
// process start named (QZ_STARTED_BY) when it is the parent or has ended since (a
// parent that ended leaves this process to another, which is no starter of its);
// else the parent, when it stays the same while it is looked at; else none.
std::string StarterMarkText() {
  const pid_t parent = ::getppid();
  qz::ProcessMark named;
  if (const char* text = std::getenv("QZ_STARTED_BY");
      text != nullptr && qz::ReadProcessMark(text, &named) && (named.pid == parent || !qz::ProcessLives(named)))
    return qz::ProcessMarkText(named);
  if (parent <= 1) return {};
  const qz::ProcessMark mark = qz::ProcessMarkOf(parent);
  return ::getppid() == parent ? qz::ProcessMarkText(mark) : std::string();
}

}  // namespace

std::string RecordJob(const std::string& line, bool synced) {
  static pid_t recordedBy = 0;
  static std::string recordedIn;
  static int held = -1;
  const std::string& token = JobToken();
  if (token.empty()) return {};
  std::string problem;
  const int records = RecordsFolderFd(&problem);
  if (records < 0) return "the spooler's records cannot be kept: " + problem;
  const std::string root = SystemRoot();
  if (held < 0 || recordedBy != ::getpid() || recordedIn != root) {
    if (held >= 0) ::close(held);
    held = -1;
    const int fd =
        ::openat(records, token.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                 0600);
    if (fd < 0)
      return "cannot make the job's record " + RecordsFolder() + "/" + token + ": " +
             (errno == EEXIST ? std::string("something is there already") : qz::WriteErrorWords(errno));
    (void)qz::HoldFile(fd);  // held while the process lives
    held = fd;
    recordedBy = ::getpid();
    recordedIn = root;
    // Who keeps it and who started it: the record is in use while either lives.
    const std::string started = StarterMarkText();
    const std::string marks = "process " + qz::ProcessMarkText(qz::ThisProcessMark()) + "\n" +
                              (started.empty() ? "" : "starter " + started + "\n");
    if (const int e = qz::WriteFully(held, marks.data(), marks.size()); e != 0)
      return "cannot write the job's record " + RecordsFolder() + "/" + token + ": " + qz::WriteErrorWords(e);
  }
  const int e = qz::WriteFully(held, line.data(), line.size());
  // A line written whole is read back as written, whether or not it reached the
  // disk: it counts either way.
  if (e == 0 && synced) (void)::fdatasync(held);
  if (e != 0) return "cannot write the job's record " + RecordsFolder() + "/" + token + ": " + qz::WriteErrorWords(e);
  return {};
}

// A record's line about job `id` that ends with the file it names.
std::string RecordLine(const char* word, DWORD id, const std::string& numbers, const std::string& output) {
  return std::string(word) + " " + std::to_string(id) + numbers + " " + std::to_string(output.size()) + " " + output +
         "\n";
}

// Keeps the job's bytes beside its record.
qz::FileOutcome KeepJobBytes(const Job& job) {
  if (JobToken().empty()) return {};
  std::string problem;
  const int records = RecordsFolderFd(&problem);
  if (records < 0) return qz::FileOutcome{ERROR_WRITE_FAULT, "the spooler's records cannot be kept: " + problem};
  const std::string name = KeptBytesName(job);
  ::unlinkat(records, name.c_str(), 0);  // an earlier try of this very job's
  if (::linkat(AT_FDCWD, job.spoolPath.c_str(), records, name.c_str(), 0) != 0)
    return qz::FileOutcome{qz::WriteErrorFromErrno(errno), "cannot keep the job's bytes as " + RecordsFolder() + "/" +
                                                               name + ": " + qz::WriteErrorWords(errno)};
  return {};
}

void DropJobBytes(const Job& job) {
  std::string problem;
  if (JobToken().empty()) return;
  if (const int records = RecordsFolderFd(&problem); records >= 0) ::unlinkat(records, KeptBytesName(job).c_str(), 0);
}

std::string RecordDelivered(const Job& job, bool synced) {
  return RecordJob(RecordLine("delivered", job.id, "", job.outputPath), synced);
}

bool RecordedDelivered(const std::string& token, unsigned long long id) {
  std::vector<qz::ProcessJob> jobs;
  return qz::ReadJobRecord(token, &jobs).empty() &&
         std::any_of(jobs.begin(), jobs.end(), [id](const qz::ProcessJob& j) { return j.id == id && j.delivered; });
}

}  // namespace qz::spool

namespace qz {

std::string NewJobToken() {
  unsigned char bits[16];
  for (size_t got = 0; got < sizeof bits;) {
    const ssize_t n = ::getrandom(bits + got, sizeof bits - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {};
    got += size_t(n);
  }
  static const char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bits) {
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  return token;
}

bool IsJobToken(std::string_view text) {
  return text.size() == 32 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

bool SetJobToken(const std::string& token) {
  if (!token.empty() && !IsJobToken(token)) return false;
  std::lock_guard<std::recursive_mutex> guard(spool::Lock());
  spool::JobToken() = token;
  return true;
}

namespace {

// The most a job's record holds: a few lines a job.
constexpr size_t kRecordMost = size_t(1) << 20;

// The text of the record of `token` (the caller holds the spooler's lock): empty when
// there is none; false with *problem when it cannot be read as the system's own.
bool ReadRecordText(const std::string& token, std::string* text, std::string* problem) {
  const int records = spool::RecordsFolderFd(problem);
  if (records < 0) {
    *problem = "the spooler's records cannot be read: " + *problem;
    return false;
  }
  const int fd = spool::OpenRecordFile(records, token, problem);
  if (fd < 0) return problem->empty();
  switch (qz::ReadWholeFile(fd, kRecordMost, text)) {
    case qz::WholeFile::kRead: break;
    case qz::WholeFile::kTooLarge:
      *problem = "the spooler's record " + spool::RecordsFolder() + "/" + token + " is larger than a record may be (" +
                 qz::SizeWords(kRecordMost) + ")";
      break;
    case qz::WholeFile::kNotAFile:
    case qz::WholeFile::kUnreadable:
      *problem = "the spooler's record " + spool::RecordsFolder() + "/" + token + " cannot be read: " +
                 std::strerror(errno);
      break;
  }
  ::close(fd);
  return problem->empty();
}

// One line of a record: "process <mark>" or "starter <mark>" (qz::ProcessMarkText),
// "started <id>", or "<word> <id> <numbers> <n> <output of n
// bytes>" with no number for "delivered", one for "appending" (the port's size before
// the job) and two for "placing" (the device and inode of the file put in place).
struct RecordEntry {
  std::string word;
  unsigned long long id = 0, numbers[2] = {};
  std::string output;
  qz::ProcessMark mark;  // "process" and "starter"
};

// The line at text[at], ended by a line end: the place after it, or npos when it does
// not read so (cut short: the process ended while writing it).
size_t ParseRecordLine(const std::string& text, size_t at, RecordEntry* line) {
  const size_t space = text.find(' ', at);
  if (space == std::string::npos) return std::string::npos;
  line->word = text.substr(at, space - at);
  const int numbers = line->word == "appending" ? 1 : line->word == "placing" ? 2 : 0;
  if (line->word == "process" || line->word == "starter") {
    const size_t end = text.find('\n', space + 1);
    return end != std::string::npos &&
                   qz::ReadProcessMark(std::string_view(text).substr(space + 1, end - space - 1), &line->mark)
               ? end + 1
               : std::string::npos;
  }
  if (line->word != "started" && line->word != "delivered" && numbers == 0) return std::string::npos;
  size_t after = spool::ReadNumber(text, space + 1, &line->id);
  if (after == std::string::npos || line->id == 0 || line->id > spool::kMaxJobId) return std::string::npos;
  if (line->word == "started") return text[after] == '\n' ? after + 1 : std::string::npos;
  for (int i = 0; i < numbers && after != std::string::npos; ++i)
    after = text[after] == ' ' ? spool::ReadNumber(text, after + 1, &line->numbers[i]) : std::string::npos;
  unsigned long long n = 0;
  const size_t from = after != std::string::npos && text[after] == ' ' ? spool::ReadNumber(text, after + 1, &n)
                                                                       : std::string::npos;
  if (from == std::string::npos || text[from] != ' ' || n >= text.size() - from - 1 || text[from + 1 + n] != '\n')
    return std::string::npos;
  line->output = text.substr(from + 1, size_t(n));
  return from + 1 + size_t(n) + 1;
}

}  // namespace

std::string ReadJobRecord(const std::string& token, std::vector<ProcessJob>* jobs) {
  jobs->clear();
  if (!IsJobToken(token)) return "no job token to read a record by";
  std::lock_guard<std::recursive_mutex> guard(spool::Lock());
  std::string text, problem;
  if (!ReadRecordText(token, &text, &problem)) return problem;
  // Nothing after a line that does not read as a record's counts.
  RecordEntry line;
  for (size_t at = 0, next; at < text.size() && (next = ParseRecordLine(text, at, &line)) != std::string::npos;
       at = next) {
    if (line.word == "process" || line.word == "starter") continue;
    auto job = std::find_if(jobs->begin(), jobs->end(), [&](const ProcessJob& j) { return j.id == line.id; });
    if (job == jobs->end()) job = jobs->insert(jobs->end(), ProcessJob{DWORD(line.id)});
    if (line.word == "started") continue;
    job->output = line.output;
    if (line.word == "delivered") job->delivered = true;
    else if (line.word == "appending") job->appending = true;
    else job->placed = FileIdentity{dev_t(line.numbers[0]), ino_t(line.numbers[1])};
  }
  return {};
}

int OpenJobBytes(const std::string& token, DWORD id, std::string* problem) {
  std::lock_guard<std::recursive_mutex> guard(spool::Lock());
  const int records = spool::RecordsFolderFd(problem);
  if (records < 0) return -1;
  const int fd = spool::OpenRecordFile(records, token + "." + std::to_string(id), problem);
  if (fd < 0 && problem->empty())
    *problem = "the spooler kept no bytes of job " + std::to_string(id) + " in " + spool::RecordsFolder();
  return fd;
}
}  // namespace qz
