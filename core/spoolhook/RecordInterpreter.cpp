// The record interpreter: DrvSplWritePrinter reads the core's buffers as a record
// stream (or passes a job that is not one through) and resolves temporary and
// named files, replays, deferred sizes, printer data and redirection into the
// job's bytes. A record's header or payload may be split across buffers at any
// byte. Every length is checked against what the record may hold; a bad record
// fails the job, keeping what was already written, and every later buffer is refused.
#include <qz/platform.h>
#include <qz/userfile.h>
#include <winbase.h>

#include <algorithm>
#include <type_traits>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "MacroCreateName.h"
#include "OverlayDocument.h"
#include "OverlayListData.h"
#include "PlainFilePath.h"
#include "PrinterInfo.h"
#include "SpoolHook.h"

#ifndef FILE_ATTRIBUTE_DEVICE
#define FILE_ATTRIBUTE_DEVICE 0x00000040
#endif

namespace {

constexpr DWORD kCopyChunk = 4096;
constexpr size_t kTempListGrowth = 25;

std::u16string JobTag(const SpoolHookJob* job) { return u"job " + qz::Widen(std::to_string(job->jobId)) + u": "; }

// The job's first failure is the one it keeps: its words, its error and whether
// writing failed (the job's output or a spool file refused bytes).
void Fail(SpoolHookJob* job, DWORD error, std::u16string_view reason, bool writing = false) {
  if (error == NO_ERROR) error = ERROR_INVALID_DATA;
  if (job->ok) {
    SpoolTrace(JobTag(job) + std::u16string(reason) + ErrorText(error));
    job->failure = reason;
    job->failureError = error;
    job->failedWriting = writing;
  }
  job->ok = FALSE;
  SetLastError(error);
}

DWORD ReadDword(const BYTE* p) { return DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24; }

// The wide name at the start of `bytes` (at most `size` bytes): true when it ends
// with a NUL inside them.
bool ReadTerminatedName(const BYTE* bytes, size_t size, std::u16string* name) {
  name->clear();
  for (size_t i = 0; i + 1 < size; i += 2) {
    char16_t c = char16_t(bytes[i] | bytes[i + 1] << 8);
    if (c == 0) return true;
    name->push_back(c);
  }
  return false;
}

// ---------------------------------------------------------------- output
BOOL WriteOutput(SpoolHookJob* job, const BYTE* bytes, DWORD n) {
  if (n == 0) return TRUE;
  DWORD done = 0;
  BOOL ok = job->output(job->outputHandle, const_cast<BYTE*>(bytes), n, &done);
  if (!ok || done != n) {
    // A write the job's output did not take (a full disk) is the cause, whatever a spool
    // filter between made of it.
    DWORD error = GetLastError();
    if (ok || error == NO_ERROR) error = ERROR_WRITE_FAULT;
    if (job->writer && job->writer->failure() != ERROR_SUCCESS) error = job->writer->failure();
    Fail(job, error,
         u"the job output took " + qz::Widen(std::to_string(done)) + u" of " + qz::Widen(std::to_string(n)) + u" bytes",
         true);
    return FALSE;
  }
  return TRUE;
}

void CloseCurrentFile(SpoolHookJob* job, bool keepTemporary) {
  if (!job->fileOpen) return;
  if (job->fileNamed || !keepTemporary)
    CloseHandle(job->currentFile);
  else
    job->tempFiles.push_back(job->currentFile);
  job->currentFile = INVALID_HANDLE_VALUE;
  job->fileOpen = FALSE;
  job->fileNamed = FALSE;
  job->currentFileName.clear();
}

// A failed write into the current file: the file goes, a named one from the disk too.
void DiscardCurrentFile(SpoolHookJob* job) {
  if (!job->fileOpen) return;
  std::u16string name = job->fileNamed ? job->currentFileName : std::u16string();
  CloseCurrentFile(job, false);
  if (!name.empty()) DeleteFileW(name.c_str());
}

BOOL WriteToCurrentFile(SpoolHookJob* job, const BYTE* bytes, DWORD n) {
  if (n == 0) return TRUE;
  DWORD done = 0;
  BOOL ok = WriteFile(job->currentFile, bytes, n, &done, nullptr);
  if (!ok || done != n) {
    DWORD error = GetLastError();
    DiscardCurrentFile(job);
    Fail(job, ok || error == NO_ERROR ? ERROR_WRITE_FAULT : error, u"a write into a spool file failed", true);
    return FALSE;
  }
  return TRUE;
}

// Into the current file when one is open (unless the record says otherwise),
// else to the job output.
BOOL WriteJobBytes(SpoolHookJob* job, const BYTE* bytes, DWORD n, bool alwaysToOutput = false) {
  if (!alwaysToOutput && job->fileOpen) return WriteToCurrentFile(job, bytes, n);
  return WriteOutput(job, bytes, n);
}

// ---------------------------------------------------------------- files
HANDLE CreateSpoolTempFile(SpoolHookJob* job) {
  std::u16string folder = SpoolFolder();
  if (folder.empty()) {
    Fail(job, ERROR_PATH_NOT_FOUND, u"no temporary folder for a spool file");
    return INVALID_HANDLE_VALUE;
  }
  WCHAR name[MAX_PATH] = {};
  if (GetTempFileNameW(folder.c_str(), u"ZQW", 0, name) == 0) {
    Fail(job, GetLastError(), u"cannot name a spool file in " + folder);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE h = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    DeleteFileW(name);
    Fail(job, error, u"cannot create the spool file " + std::u16string(name));
  }
  return h;
}

HANDLE OpenForReading(SpoolHookJob* job, const std::u16string& name) {
  HANDLE h = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) Fail(job, GetLastError(), u"cannot open " + name);
  return h;
}

bool FileSizeOf(SpoolHookJob* job, HANDLE h, ULONGLONG* size) {
  DWORD high = 0;
  SetLastError(NO_ERROR);
  DWORD low = GetFileSize(h, &high);
  if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) {
    Fail(job, GetLastError(), u"cannot read a spool file's size");
    return false;
  }
  *size = ULONGLONG(high) << 32 | low;
  return true;
}

// From the file's start, in 4096-byte reads, to the job output or into the
// current file; no further than the size the file had when the copy began.
void CopyFileToSpoolOutput(SpoolHookJob* job, HANDLE file, bool intoCurrentFile) {
  if (!intoCurrentFile) CloseCurrentFile(job, false);
  ULONGLONG left = 0;
  if (!FileSizeOf(job, file, &left)) return;
  LONG high = 0;
  if (SetFilePointer(file, 0, &high, FILE_BEGIN) == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) {
    Fail(job, GetLastError(), u"cannot rewind a spool file");
    return;
  }
  BYTE chunk[kCopyChunk];
  while (left > 0) {
    DWORD want = DWORD(std::min<ULONGLONG>(left, kCopyChunk));
    DWORD got = 0;
    if (!ReadFile(file, chunk, want, &got, nullptr)) {
      Fail(job, GetLastError(), u"cannot read a spool file");
      return;
    }
    if (got == 0) break;
    if (!WriteJobBytes(job, chunk, got, !intoCurrentFile)) return;
    left -= got;
    if (got < want) break;
  }
}

// ---------------------------------------------------------------- the job's printer
const std::u16string& JobPrinterName(SpoolHookJob* job) {
  if (job->printerNameRead) return job->printerName;
  job->printerNameRead = true;
  job->printerName = PrinterNameOf(job->writer ? job->writer->printer() : nullptr);
  return job->printerName;
}

// ---------------------------------------------------------------- named files
// Whether the printer's overlay list has the path as an overlay kept on this
// computer. The list is read afresh, so an overlay removed from it is refused at once.
bool IsListedOverlay(SpoolHookJob* job, const std::u16string& name, std::u16string* why) {
  HANDLE printer = job->writer ? job->writer->printer() : nullptr;
  if (printer == nullptr) {
    *why = u"no printer to read the overlay list of";
    return false;
  }
  std::vector<qz::OverlayListEntry> list;
  const DWORD error = qz::ReadPrinterOverlayList(printer, &list);
  if (error != ERROR_SUCCESS) {
    *why = error == ERROR_INVALID_DATA ? u"the printer's overlay list is damaged"
                                       : u"the printer's overlay list cannot be read" + ErrorText(error);
    return false;
  }
  for (const qz::OverlayListEntry& e : list)
    if (e.destination == qz::kOverlayOnThisComputer && lstrcmpiW(e.path.c_str(), name.c_str()) == 0) return true;
  *why = list.empty() ? u"the printer's overlay list is empty" : u"not in the printer's overlay list";
  return false;
}

// Opens an overlay file for the job with the rights of the user who submitted it.
// The hook runs on the submitting user's behalf and never takes on the spooler's own
// rights to read a file: a file that user cannot read is not read. A folder or a
// device is refused before anything opens it (a device could block the job or
// yield endless bytes).
HANDLE OpenOverlayAsSubmitter(SpoolHookJob* job, const std::u16string& name, bool listed, const std::u16string& why) {
  const std::u16string problem = qz::PlainFilePathProblem(name);
  if (!problem.empty()) {
    Fail(job, ERROR_ACCESS_DENIED, u"refused to read " + name + u": " + problem);
    return INVALID_HANDLE_VALUE;
  }
  const DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    Fail(job, GetLastError(), u"cannot read the overlay " + name);
    return INVALID_HANDLE_VALUE;
  }
  if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) {
    Fail(job, ERROR_ACCESS_DENIED, u"refused to read " + name +
                                       ((attributes & FILE_ATTRIBUTE_DIRECTORY) ? u": a folder" : u": a device"));
    return INVALID_HANDLE_VALUE;
  }
  HANDLE h = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    Fail(job, error == ERROR_ACCESS_DENIED ? ERROR_ACCESS_DENIED : error,
         u"refused to read " + name +
             (listed ? u": the submitting user cannot read this listed overlay"
                     : u": not a file of this job (" + why + u") and the submitting user cannot read it"));
    return INVALID_HANDLE_VALUE;
  }
  return h;
}

// The one rule for every record that names a file to read (5, 6, 7, 8, 18): the
// stream may name a file this job created through record 1, an overlay of this
// computer in the printer's overlay list, or a file the submitting user could read
// themselves (an overlay picked on the Layout page). Overlays are read with that
// user's rights only; folders, devices and anything else are refused and fail the job.
HANDLE OpenNamedForReading(SpoolHookJob* job, const std::u16string& name) {
  for (const std::u16string& created : job->createdFiles)
    if (lstrcmpiW(created.c_str(), name.c_str()) == 0) return OpenForReading(job, name);
  std::u16string why;
  const bool listed = IsListedOverlay(job, name, &why);
  return OpenOverlayAsSubmitter(job, name, listed, why);
}

// ---------------------------------------------------------------- commands
void OpenFile(SpoolHookJob* job) {
  CloseCurrentFile(job, true);
  HANDLE h = INVALID_HANDLE_VALUE;
  if (!job->currentName.empty()) {
    // Only the overlay capture names a file to create; its name comes from the
    // document's settings, so it must be the capture file the user chose.
    const std::u16string capture = qz::ReadMacroCreateName(JobPrinterName(job));
    if ((capture.empty() || lstrcmpiW(capture.c_str(), job->currentName.c_str()) != 0) &&
        !qz::IsPendingCapture(JobPrinterName(job), job->currentName)) {
      Fail(job, ERROR_ACCESS_DENIED,
           u"refused to create " + job->currentName + u": not the printer's overlay capture file");
      return;
    }
    h = CreateFileW(job->currentName.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      Fail(job, GetLastError(), u"cannot create " + job->currentName);
      return;
    }
    job->fileNamed = TRUE;
    job->currentFileName = job->currentName;
    job->createdFiles.push_back(job->currentName);
  } else {
    h = CreateSpoolTempFile(job);
    if (h == INVALID_HANDLE_VALUE) return;
    job->fileNamed = FALSE;
    if (job->tempFiles.size() == job->tempFiles.capacity())
      job->tempFiles.reserve(job->tempFiles.size() + kTempListGrowth);
  }
  job->currentFile = h;
  job->fileOpen = TRUE;
}

void CloseFile(SpoolHookJob* job) {
  CloseCurrentFile(job, true);
  job->currentName.clear();
}

// 1-based, or -1 for the last entry.
bool ResolveIndex(const SpoolHookJob* job, LONG index, size_t* at) {
  size_t count = job->tempFiles.size();
  if (index == kSpoolIndexLast && count > 0) {
    *at = count - 1;
    return true;
  }
  if (index >= 1 && size_t(index) <= count) {
    *at = size_t(index) - 1;
    return true;
  }
  return false;
}

void FailIndex(SpoolHookJob* job, const char16_t* what, LONG index) {
  Fail(job, ERROR_INVALID_PARAMETER,
       std::u16string(what) + u": no spool file " + qz::Widen(std::to_string(index)) + u" of " +
           qz::Widen(std::to_string(job->tempFiles.size())));
}

void DropTempFile(SpoolHookJob* job, LONG index) {
  if (index == kSpoolIndexAll) {
    for (HANDLE h : job->tempFiles) CloseHandle(h);
    job->tempFiles.clear();
    return;
  }
  size_t at = 0;
  if (!ResolveIndex(job, index, &at)) return FailIndex(job, u"drop", index);
  CloseHandle(job->tempFiles[at]);
  job->tempFiles.erase(job->tempFiles.begin() + ptrdiff_t(at));
}

void ReplayTempFile(SpoolHookJob* job, LONG index) {
  size_t at = 0;
  if (!ResolveIndex(job, index, &at)) return FailIndex(job, u"replay", index);
  CopyFileToSpoolOutput(job, job->tempFiles[at], false);
}

void WriteSpoolFileSize(SpoolHookJob* job, ULONGLONG size, LONG addend, bool binary) {
  if (binary) {
    if (size > 0xFFFFFFFFull) return Fail(job, ERROR_INVALID_DATA, u"a file too large for a 4-byte size");
    BYTE bytes[sizeof(SpoolBinarySize)] = {BYTE(size), BYTE(size >> 8), BYTE(size >> 16), BYTE(size >> 24)};
    WriteJobBytes(job, bytes, sizeof bytes);
    return;
  }
  std::string text = std::to_string(static_cast<long long>(size) + addend);
  WriteJobBytes(job, reinterpret_cast<const BYTE*>(text.data()), DWORD(text.size()));
}

void WriteNamedFileSize(SpoolHookJob* job, const std::u16string& name, LONG addend, bool binary) {
  HANDLE h = OpenNamedForReading(job, name);
  if (h == INVALID_HANDLE_VALUE) return;
  ULONGLONG size = 0;
  bool ok = FileSizeOf(job, h, &size);
  CloseHandle(h);
  if (ok) WriteSpoolFileSize(job, size, addend, binary);
}

void WriteTempFileSize(SpoolHookJob* job, LONG index) {
  size_t at = 0;
  if (!ResolveIndex(job, index, &at)) return FailIndex(job, u"size", index);
  ULONGLONG size = 0;
  if (FileSizeOf(job, job->tempFiles[at], &size)) WriteSpoolFileSize(job, size, 0, false);
}

void ReplayNamedFile(SpoolHookJob* job, const std::u16string& name) {
  HANDLE h = OpenNamedForReading(job, name);
  if (h == INVALID_HANDLE_VALUE) return;
  CopyFileToSpoolOutput(job, h, false);
  CloseHandle(h);
}

// ---------------------------------------------------------------- included overlays
bool Rewind(SpoolHookJob* job, HANDLE file, ULONGLONG offset) {
  LONG high = LONG(offset >> 32);
  if (SetFilePointer(file, LONG(DWORD(offset)), &high, FILE_BEGIN) == INVALID_SET_FILE_POINTER &&
      GetLastError() != NO_ERROR) {
    Fail(job, GetLastError(), u"cannot rewind an overlay file");
    return false;
  }
  return true;
}

// Reads `length` bytes of the file from `offset`, piece by piece; false when the
// file cannot be read or ends sooner (it changed since it was measured). A `use` that
// answers false has read enough: the rest is not read.
template <typename Use>
bool ReadRange(SpoolHookJob* job, HANDLE file, ULONGLONG offset, ULONGLONG length, Use use) {
  if (!Rewind(job, file, offset)) return false;
  BYTE chunk[kCopyChunk];
  while (length > 0 && job->ok) {
    const DWORD want = DWORD(std::min<ULONGLONG>(length, kCopyChunk));
    DWORD got = 0;
    if (!ReadFile(file, chunk, want, &got, nullptr)) {
      Fail(job, GetLastError(), u"cannot read an overlay file");
      return false;
    }
    if (got == 0) {
      Fail(job, ERROR_INVALID_DATA, u"the overlay file changed while it was read");
      return false;
    }
    if constexpr (std::is_same_v<decltype(use(chunk, got)), bool>) {
      if (!use(chunk, got)) break;
    } else {
      use(chunk, got);
    }
    length -= got;
  }
  return job->ok != FALSE;
}

// Where the overlay's PostScript document lies in the file: `carried` bytes from
// `offset`, without leading Ctrl-Ds or padding after its end; `problem` says why the
// file is none.
bool FindOverlayDocument(SpoolHookJob* job, HANDLE file, ULONGLONG* offset, ULONGLONG* carried,
                         std::u16string* problem) {
  ULONGLONG size = 0;
  if (!FileSizeOf(job, file, &size)) return false;
  BYTE header[overlaydoc::kDosEpsHeaderSize] = {};
  const ULONGLONG headerSize = std::min<ULONGLONG>(size, sizeof header);
  size_t got = 0;
  if (!ReadRange(job, file, 0, headerSize, [&](const BYTE* b, DWORD n) {
        std::memcpy(header + got, b, n);
        got += n;
      }))
    return false;
  ULONGLONG length = 0;
  *problem = overlaydoc::FindPostScript(header, got, size, offset, &length);
  if (!problem->empty()) return true;
  overlaydoc::DocumentScanner scanner;
  // A file whose start shows it is no PostScript document is refused from that start.
  if (!ReadRange(job, file, *offset, length, [&](const BYTE* b, DWORD n) {
        scanner.Feed(b, n);
        return !scanner.Refused();
      }))
    return false;
  *problem = scanner.Finish();
  if (problem->empty()) {
    *offset += scanner.first();
    *carried = scanner.carried() - scanner.first();
  }
  return true;
}

// An overlay goes into the job as ASCII85 text that the job's PostScript reads back
// through a decode filter, ending with "~>": its bytes reach the interpreter as they
// stand in the file, and no line of the job inside them is a comment for a reader that
// looks at every line. A file that is no whole PostScript document is refused: it
// would leave the job's PostScript where it ends.
void IncludeDocument(SpoolHookJob* job, const std::u16string& name, HANDLE file, bool intoCurrentFile) {
  ULONGLONG offset = 0, carried = 0;
  std::u16string problem;
  if (!FindOverlayDocument(job, file, &offset, &carried, &problem)) return;
  if (!problem.empty()) return Fail(job, ERROR_INVALID_DATA, u"refused to include " + name + u": " + problem);
  if (!intoCurrentFile) CloseCurrentFile(job, false);
  std::string text;
  overlaydoc::Ascii85Writer encoder(&text);
  auto flush = [&]() {
    const bool ok = WriteJobBytes(job, reinterpret_cast<const BYTE*>(text.data()), DWORD(text.size()), !intoCurrentFile);
    text.clear();
    return ok;
  };
  if (!ReadRange(job, file, offset, carried, [&](const BYTE* b, DWORD n) {
        encoder.Write(b, n);
        if (text.size() >= kCopyChunk) flush();
      }))
    return;
  encoder.Finish();
  flush();
}

// The system's words for an error ("There is not enough space on the disk.").
std::u16string ErrorWords(DWORD error) {
  const std::string words = qz::SystemErrorMessage(error);
  return words.empty() ? u"error " + qz::Widen(std::to_string(error)) : qz::Widen(words);
}

// The user learns, in words as well as in the trace, why a job that includes an
// overlay failed there. The overlay is blamed where it is the cause (it cannot be
// read, it is no whole document, it changed while it was read); where the job could
// not take its bytes (a full disk), that cause is named in the system's words.
void TellOverlayFailed(SpoolHookJob* job) {
  if (job->failedWriting) {
    std::u16string words = ErrorWords(job->failureError);
    if (!words.empty() && words.back() == u'.') words.pop_back();
    MessageBoxW(nullptr, (u"The job cannot be printed: " + job->failure + u": " + words + u".").c_str(), u"Print Job",
                MB_OK | MB_ICONERROR | MB_TASKMODAL);
    return;
  }
  MessageBoxW(nullptr, (u"The page overlay cannot be printed: " + job->failure + u".").c_str(), u"Page Overlay",
              MB_OK | MB_ICONERROR | MB_TASKMODAL);
}

void CopyNamedFile(SpoolHookJob* job, const std::u16string& name) {
  HANDLE h = OpenNamedForReading(job, name);
  if (h != INVALID_HANDLE_VALUE) {
    IncludeDocument(job, name, h, job->fileOpen != FALSE);
    CloseHandle(h);
  }
  if (!job->ok) TellOverlayFailed(job);
}

void SetPrinterDataRecord(SpoolHookJob* job, const std::vector<BYTE>& payload) {
  std::u16string value, printer;
  if (!ReadTerminatedName(payload.data(), payload.size(), &value))
    return Fail(job, ERROR_INVALID_DATA, u"printer data: the value name does not end inside its record");
  size_t at = (value.size() + 1) * sizeof(WCHAR);
  if (!ReadTerminatedName(payload.data() + at, payload.size() - at, &printer))
    return Fail(job, ERROR_INVALID_DATA, u"printer data: the printer name does not end inside its record");
  at += (printer.size() + 1) * sizeof(WCHAR);
  const std::u16string& own = JobPrinterName(job);
  if (own.empty() || lstrcmpiW(own.c_str(), printer.c_str()) != 0)
    return Fail(job, ERROR_ACCESS_DENIED, u"printer data for printer \"" + printer + u"\" refused");
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_ADMINISTER};
  HANDLE h = nullptr;
  if (!OpenPrinterW(const_cast<LPWSTR>(printer.c_str()), &h, &defaults)) {
    SpoolTrace(JobTag(job) + u"printer data \"" + value + u"\" not set: cannot open the printer" +
               ErrorText(GetLastError()));
    return;
  }
  std::vector<BYTE> data(payload.begin() + ptrdiff_t(at), payload.end());
  DWORD error = SetPrinterDataW(h, const_cast<LPWSTR>(value.c_str()), REG_BINARY, data.empty() ? nullptr : data.data(),
                                DWORD(data.size()));
  if (error != ERROR_SUCCESS) SpoolTrace(JobTag(job) + u"printer data \"" + value + u"\" not set" + ErrorText(error));
  ClosePrinter(h);
}

void RedirectOutput(SpoolHookJob* job, const std::vector<BYTE>& payload) {
  std::u16string name;
  if (!payload.empty() && !ReadTerminatedName(payload.data(), payload.size(), &name))
    return Fail(job, ERROR_INVALID_DATA, u"the redirect name does not end inside its record");
  if (!WriterCommand(job->writer, kWriterSetRedirect, DWORD(payload.size()), payload.data()))
    Fail(job, GetLastError(), u"redirect to \"" + name + u"\" refused");
}

// A named record whose payload is complete.
void FinishPayload(SpoolHookJob* job) {
  SpoolRecordReader& r = job->reader;
  r.phase = SpoolRecordReader::kHeader;
  const std::vector<BYTE>& p = r.payload;
  DWORD command = r.current.command;
  std::u16string name;
  switch (command) {
    case SPLCMD_SET_NAME:
      if (!ReadTerminatedName(p.data(), p.size(), &name))
        return Fail(job, ERROR_INVALID_DATA, u"a file name does not end inside its record");
      job->currentName = name;
      return;
    case SPLCMD_SET_PRINTER_DATA: return SetPrinterDataRecord(job, p);
    case SPLCMD_REDIRECT_OUTPUT: return RedirectOutput(job, p);
    case SPLCMD_PUT_NAMED_SIZE_PREFIXED: {
      // The name takes the payload up to the addend, whose first 16 bits end it.
      size_t nameBytes = p.size() - sizeof(SpoolSizeAddend);
      for (size_t i = 0; i + 1 < nameBytes; i += 2) {
        char16_t c = char16_t(p[i] | p[i + 1] << 8);
        if (c == 0) break;
        name.push_back(c);
      }
      if (name.empty()) return Fail(job, ERROR_INVALID_NAME, u"a size record names no file");
      LONG addend = LONG(ReadDword(p.data() + nameBytes));
      return WriteNamedFileSize(job, name, addend, false);
    }
    default: break;
  }
  // Commands 5, 6, 8 and 18 name an existing file.
  if (!ReadTerminatedName(p.data(), p.size(), &name))
    return Fail(job, ERROR_INVALID_DATA, u"a file name does not end inside its record");
  if (name.empty()) return Fail(job, ERROR_INVALID_NAME, u"a record names no file");
  switch (command) {
    case SPLCMD_PLAY_NAMED_FILE: return ReplayNamedFile(job, name);
    case SPLCMD_PUT_NAMED_SIZE: return WriteNamedFileSize(job, name, 0, false);
    case SPLCMD_PUT_NAMED_SIZE_BINARY: return WriteNamedFileSize(job, name, 0, true);
    case SPLCMD_COPY_NAMED_FILE: return CopyNamedFile(job, name);
    default: return;
  }
}

// A complete header.
void BeginRecord(SpoolHookJob* job) {
  SpoolRecordReader& r = job->reader;
  r.headerBytes = 0;
  SpoolRecordHeader h{ReadDword(r.header), ReadDword(r.header + 4), ReadDword(r.header + 8)};
  if (h.magic != kSpoolRecordMagic) return Fail(job, ERROR_INVALID_DATA, u"a record header without its magic");
  r.current = h;
  LONG argument = LONG(h.length);
  switch (SpoolArgumentOf(h.command)) {
    case SpoolArgument::Ignored:
      if (h.command == SPLCMD_OPEN_FILE) OpenFile(job);
      if (h.command == SPLCMD_CLOSE_FILE) CloseFile(job);
      return;
    case SpoolArgument::Index:
      if (h.command == SPLCMD_DROP_FILE) DropTempFile(job, argument);
      if (h.command == SPLCMD_PLAY_FILE) ReplayTempFile(job, argument);
      if (h.command == SPLCMD_PUT_FILE_SIZE) WriteTempFileSize(job, argument);
      return;
    case SpoolArgument::Data:
      if (h.length != 0) {
        r.phase = SpoolRecordReader::kData;
        r.dataLeft = h.length;
      }
      return;
    case SpoolArgument::NameOrNone:
      if (argument <= 0) {
        job->currentName.clear();
        return;
      }
      break;
    case SpoolArgument::Payload: break;
  }
  if (h.length > kSpoolMaxNamedPayload)
    return Fail(job, ERROR_INVALID_DATA, u"record " + qz::Widen(std::to_string(h.command)) + u" claims " +
                                             qz::Widen(std::to_string(h.length)) + u" payload bytes");
  if (h.command == SPLCMD_PUT_NAMED_SIZE_PREFIXED && h.length < kSpoolMinPrefixedPayload)
    return Fail(job, ERROR_INVALID_DATA, u"a size record too short for a name and its addend");
  if (h.command == SPLCMD_SET_PRINTER_DATA && h.length < kSpoolMinPrinterDataPayload)
    return Fail(job, ERROR_INVALID_DATA, u"a printer-data record too short for its names");
  r.payload.clear();
  if (h.length == 0) return FinishPayload(job);
  r.payload.reserve(h.length);
  r.phase = SpoolRecordReader::kPayload;
}

// Reads records from the buffer; answers the bytes consumed.
DWORD ReadRecords(SpoolHookJob* job, const BYTE* bytes, DWORD length) {
  SpoolRecordReader& r = job->reader;
  DWORD pos = 0;
  while (pos < length && job->ok) {
    DWORD left = length - pos;
    switch (r.phase) {
      case SpoolRecordReader::kHeader: {
        DWORD take = std::min(left, kSpoolRecordHeaderSize - r.headerBytes);
        std::memcpy(r.header + r.headerBytes, bytes + pos, take);
        r.headerBytes += take;
        pos += take;
        if (r.headerBytes == kSpoolRecordHeaderSize) BeginRecord(job);
        break;
      }
      case SpoolRecordReader::kData: {
        DWORD take = std::min(left, r.dataLeft);
        pos += take;
        r.dataLeft -= take;
        if (r.dataLeft == 0) r.phase = SpoolRecordReader::kHeader;
        WriteJobBytes(job, bytes + pos - take, take, r.current.command == SPLCMD_DATA_TO_OUTPUT);
        break;
      }
      case SpoolRecordReader::kPayload: {
        DWORD take = std::min<DWORD>(left, r.current.length - DWORD(r.payload.size()));
        r.payload.insert(r.payload.end(), bytes + pos, bytes + pos + take);
        pos += take;
        if (r.payload.size() == r.current.length) FinishPayload(job);
        break;
      }
    }
  }
  return pos;
}

}  // namespace

BOOL InitSpoolJob(SpoolHookJob* job) {
  job->currentName.clear();
  job->currentFile = INVALID_HANDLE_VALUE;
  job->fileOpen = FALSE;
  job->fileNamed = FALSE;
  job->currentFileName.clear();
  job->tempFiles.clear();
  job->tempFiles.reserve(kTempListGrowth);
  job->reader = SpoolRecordReader{};
  return TRUE;
}

void ReleaseSpoolFiles(SpoolHookJob* job) {
  for (HANDLE h : job->tempFiles) CloseHandle(h);
  job->tempFiles.clear();
  CloseCurrentFile(job, false);
  job->currentName.clear();
  job->reader = SpoolRecordReader{};
}

bool SpoolStreamIncomplete(const SpoolHookJob* job) {
  return job->reader.phase != SpoolRecordReader::kHeader || job->reader.headerBytes != 0;
}

BOOL SpoolWritePrinter(SpoolHookJob* job, const BYTE* bytes, DWORD length, DWORD* written) {
  if (written) *written = 0;
  if (job->state != kJobStarted) {
    SetLastError(ERROR_INVALID_HANDLE);  // the job has ended
    return FALSE;
  }
  if (!job->ok) {
    SetLastError(ERROR_CANCELLED);
    return FALSE;
  }
  if (job->firstBuffer) {
    job->firstBuffer = FALSE;
    job->passThrough = length < kSpoolRecordHeaderSize || ReadDword(bytes + 8) != kSpoolRecordMagic;
  }
  if (job->passThrough) {
    if (length == 0) return TRUE;
    DWORD done = 0;
    BOOL ok = job->output(job->outputHandle, const_cast<BYTE*>(bytes), length, &done);
    if (written) *written = done;
    if (!ok || done != length) {
      DWORD error = GetLastError();
      Fail(job, ok || error == NO_ERROR ? ERROR_WRITE_FAULT : error, u"the job output refused a write");
      return FALSE;
    }
    return TRUE;
  }
  DWORD consumed = ReadRecords(job, bytes, length);
  if (written) *written = consumed;
  return job->ok;
}
