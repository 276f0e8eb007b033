// The spool hook QZ2PS3S: the job record the core holds as its hook job handle,
// the output writer, the spool filter binding and the record interpreter.
#pragma once

#include <windows.h>
#include <winspool.h>

#include <string>
#include <string_view>
#include <vector>

#include "SplFuncTable.h"
#include "SpoolRecord.h"

// ---------------------------------------------------------------- trace
// One debug line "QZ2PS3S: <text>". The hook runs in the spooler's context and
// never shows a message box: what goes wrong is traced and fails the job.
void SpoolTrace(std::u16string_view text);
std::u16string ErrorText(DWORD error);  // " (error N)"

// ---------------------------------------------------------------- output writer
// Writes the job's bytes with WritePrinter on the job's printer, or into the
// redirect file when the stream named one before the first write.
class OutputWriter {
 public:
  enum State : DWORD { kFresh = 0, kToRedirectFile = 1, kToPrinter = 2, kClosed = 3 };

  OutputWriter(HANDLE printer, DWORD jobId);
  virtual ~OutputWriter();
  OutputWriter(const OutputWriter&) = delete;
  OutputWriter& operator=(const OutputWriter&) = delete;

  // Every byte or FALSE: a short WritePrinter is continued, one that makes no
  // progress fails. *written receives the bytes written.
  BOOL Write(const BYTE* bytes, DWORD length, DWORD* written);
  // The redirect name (byte length, wide name): only before the first write; a
  // bare file name, created in the spool folder at the first write.
  BOOL SetRedirectFile(DWORD lengthBytes, const WCHAR* name);
  void Close();
  void Abort();  // also deletes the redirect file

  HANDLE printer() const { return printer_; }
  DWORD state() const { return state_; }
  bool redirected() const { return redirect_; }
  const std::u16string& redirectPath() const { return redirectPath_; }
  // The error of the first write the job's output did not take (a full disk), whoever
  // wrote it (the hook or the spool filter); ERROR_SUCCESS while every write was taken.
  DWORD failure() const { return failure_; }

 private:
  DWORD state_ = kFresh;
  bool redirect_ = false;
  HANDLE printer_;
  DWORD jobId_;
  WCHAR redirectName_[kSpoolRedirectMaxChars + 1] = {};
  std::u16string redirectPath_;
  HANDLE redirectFile_ = INVALID_HANDLE_VALUE;
  bool createAttempted_ = false;
  DWORD failure_ = ERROR_SUCCESS;
  // A write the output did not take: its error kept (the first one) and set; FALSE.
  BOOL Failed(DWORD error);
};

// The table's write callback and the job output when no filter runs.
BOOL WINAPI WriterWrite(HANDLE hWriter, LPVOID pBuf, DWORD cbBuf, LPDWORD pcWritten);
// Command 10 sets the redirect file; every other command, or no writer, answers 0.
constexpr DWORD kWriterSetRedirect = 10;
BOOL WriterCommand(HANDLE hWriter, DWORD command, DWORD length, const void* data);
void FillSplFuncTable(SplFuncTable* table);

// The folder the hook keeps its spool files in (the temporary folder), with a
// trailing backslash; empty when the system gives none.
std::u16string SpoolFolder();
// A bare file name: no folder, drive or stream part, no "." or "..", no control
// or wildcard characters.
bool IsBareFileName(std::u16string_view name);

// ---------------------------------------------------------------- spool filter
// The UI DLL's spool filter, bound once per process by the name in string 1000.
struct SplFilterBinding {
  HMODULE module = nullptr;
  PFN_SPLStartDoc SPLStartDoc = nullptr;
  PFN_SPLStartDocEx SPLStartDocEx = nullptr;
  PFN_SPLEndDoc SPLEndDoc = nullptr;
  PFN_SPLAbortDoc SPLAbortDoc = nullptr;
  PFN_SPLStartPage SPLStartPage = nullptr;
  PFN_SPLEndPage SPLEndPage = nullptr;
  PFN_SPLWritePrinter SPLWritePrinter = nullptr;
  PFN_SPLGetPrinter SPLGetPrinter = nullptr;
  bool named = false;  // string 1000 names a filter, whether or not it could be bound

  // The filter takes a job only with a start entry and its write entry.
  bool usable() const { return (SPLStartDoc || SPLStartDocEx) && SPLWritePrinter; }
};
void SetSpoolHookModule(HMODULE module);  // the entry point, at attach
const SplFilterBinding& BindSplFilter();  // binds on the first call
void UnbindSplFilter();                   // the entry point, at detach

// ---------------------------------------------------------------- job
typedef BOOL(WINAPI* SpoolOutputFn)(HANDLE hOutput, LPVOID pBuf, DWORD cbBuf, LPDWORD pcWritten);

// Where the interpreter stands in the record stream between two buffers.
struct SpoolRecordReader {
  enum Phase { kHeader, kData, kPayload } phase = kHeader;
  BYTE header[kSpoolRecordHeaderSize] = {};
  DWORD headerBytes = 0;
  SpoolRecordHeader current = {};
  DWORD dataLeft = 0;        // kData: payload bytes still to come
  std::vector<BYTE> payload;  // kPayload: gathered so far (current.length in all)
};

struct SpoolHookJob {
  char signature[4] = {'G', 'S', 'R', 'D'};
  HANDLE outputHandle = nullptr;  // the filter's handle, else the writer
  OutputWriter* writer = nullptr;
  DWORD jobId = 0;
  DWORD state = 0;  // 1 started; |2 EndDoc; |4 Abort
  BOOL ok = TRUE;
  BOOL firstBuffer = TRUE;
  BOOL passThrough = FALSE;
  std::u16string currentName;
  HANDLE currentFile = INVALID_HANDLE_VALUE;
  BOOL fileOpen = FALSE;
  BOOL fileNamed = FALSE;
  std::u16string currentFileName;  // the open named file's name
  std::vector<std::u16string> createdFiles;  // named files this job created (record 1)
  std::vector<HANDLE> tempFiles;
  SpoolRecordReader reader;
  SpoolOutputFn output = WriterWrite;
  bool filterStarted = false;  // the filter holds a job that still needs its end call
  // The named filter could not be bound, so nothing can encipher a secure job: the
  // job's PJL header is held back until it is known not to ask for one.
  bool guarded = false;
  bool refused = false;  // it asked for one: nothing of the job is written
  std::string held;
  SplFuncTable table = {};     // handed to the filter; lives as long as the job
  std::u16string printerName;  // the job's printer, read when a record needs it
  bool printerNameRead = false;
  std::u16string failure;  // why the job failed, in words
  DWORD failureError = NO_ERROR;  // and its error
  bool failedWriting = false;     // the job's output or a spool file refused bytes
};

constexpr DWORD kJobStarted = 1;
constexpr DWORD kJobEnded = 2;
constexpr DWORD kJobAborted = 4;

// The job output while the filter is missing: holds the PJL header back, then
// passes the job on or refuses a secure one. The handle is the job.
BOOL WINAPI GuardedWrite(HANDLE hJob, LPVOID pBuf, DWORD cbBuf, LPDWORD pcWritten);
void GuardJob(SpoolHookJob* job);

// A job record with a fresh writer whose output is the writer (no filter);
// NULL without memory.
SpoolHookJob* NewSpoolHookJob(HANDLE printer, DWORD jobId);
// NULL unless the handle is a live job record.
SpoolHookJob* JobFromHandle(HANDLE job);
// Ends the filter's job and the writer (abort: the filter's abort call, and the
// redirect file is deleted). Once per job.
// FALSE when the job was aborted (asked, or refused by the spool filter at its end),
// with the last error the cause: ERROR_PRINT_CANCELLED for an abort or a refusal, the
// writer's own error (a full disk) for bytes it could not write.
bool EndSpoolHookJob(SpoolHookJob* job, bool abort);
// Destroys a remaining writer, releases the spool files and frees the record.
void DeleteSpoolHookJob(SpoolHookJob* job);

// ---------------------------------------------------------------- record interpreter
BOOL InitSpoolJob(SpoolHookJob* job);
void ReleaseSpoolFiles(SpoolHookJob* job);
// One buffer of the core's output: passed through, or read as records.
BOOL SpoolWritePrinter(SpoolHookJob* job, const BYTE* bytes, DWORD length, DWORD* written);
// TRUE when the stream stopped inside a record (traced at the end of a job).
bool SpoolStreamIncomplete(const SpoolHookJob* job);
