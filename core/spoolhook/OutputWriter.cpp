// The output writer: the job's bytes to the printer with WritePrinter, or into a
// redirect file; and the table of spooler calls handed to the spool filter.
#include <qz/platform.h>

#include <string>

#include "SpoolHook.h"

// Delivers a job's bytes either to the printer or into a redirect file in the temporary folder,
// and gives the spool filter a table of functions to do it through. The handle the filter passes
// to those functions is really an OutputWriter pointer. A redirect name must arrive through
// WriterCommand before the first Write, because that write settles the destination for the rest of
// the job. Close ends writing, while Abort also deletes the redirect file. The other table entries
// go directly to the printer handle or report that the call is not supported.
void SpoolTrace(std::u16string_view text) {
  std::u16string line = u"QZ2PS3S: ";
  line += text;
  OutputDebugStringW(line.c_str());
}

std::u16string ErrorText(DWORD error) { return u" (error " + qz::Widen(std::to_string(error)) + u")"; }

// The first call returns the size with the terminator, the second the length without it: "C:\T\"
// needs 6 and then returns 5. A result that no longer fits means the path grew in between. Each
// failure gives an empty string, which SetRedirectFile reports as a missing path.
std::u16string SpoolFolder() {
  DWORD need = GetTempPathW(0, nullptr);
  if (need == 0) return {};
  std::u16string folder(need, u'\0');
  DWORD n = GetTempPathW(need, folder.data());
  if (n == 0 || n >= need) return {};
  folder.resize(n);
  if (folder.back() != u'\\') folder += u'\\';
  return folder;
}

// Keeps the name inside the spool folder it is appended to: "out.prn" passes, "..\out.prn" fails
// at the backslash. "." and ".." contain no refused character, so they need their own test.
bool IsBareFileName(std::u16string_view name) {
  if (name.empty() || name == u"." || name == u"..") return false;
  for (char16_t c : name)
    if (c < 0x20 || c == u'\\' || c == u'/' || c == u':' || c == u'*' || c == u'?' || c == u'"' || c == u'<' ||
        c == u'>' || c == u'|')
      return false;
  return true;
}

// ---------------------------------------------------------------- OutputWriter
OutputWriter::OutputWriter(HANDLE printer, DWORD jobId) : printer_(printer), jobId_(jobId) {}

// Closes just the redirect file and leaves it on disk. The printer handle is not closed here and
// remains the business of whoever opened it.
OutputWriter::~OutputWriter() {
  if (redirectFile_ != INVALID_HANDLE_VALUE) CloseHandle(redirectFile_);
}

// Even a write of length 0 moves the state on from kFresh, after which redirect names are ignored.
// written may be null; otherwise it is set on every path, with 0 for refused calls.
BOOL OutputWriter::Write(const BYTE* bytes, DWORD length, DWORD* written) {
  if (written) *written = 0;
  if (state_ == kClosed) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (length != 0 && !bytes) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (redirect_) {
    state_ = kToRedirectFile;
    // The file is created at the first write and tried only once. CREATE_ALWAYS empties an
    // existing file, so a second attempt later in the job could lose data.
    if (!createAttempted_) {
      createAttempted_ = true;
      redirectFile_ = CreateFileW(redirectPath_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
      if (redirectFile_ == INVALID_HANDLE_VALUE) {
        // Fetched before tracing, since the calls made there may change the thread's last error.
        DWORD error = GetLastError();
        SpoolTrace(u"job " + qz::Widen(std::to_string(jobId_)) + u": cannot create the redirect file " + redirectPath_ +
                   ErrorText(error));
        SetLastError(error);
      }
    }
    if (redirectFile_ == INVALID_HANDLE_VALUE) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    DWORD done = 0;
    BOOL ok = WriteFile(redirectFile_, bytes, length, &done, nullptr);
    if (written) *written = done;
    // WriteFile can succeed with fewer bytes than asked for; here that counts as a failure of the
    // job.
    if (ok && done != length) {
      SetLastError(ERROR_WRITE_FAULT);
      ok = FALSE;
    }
    return ok ? TRUE : Failed(GetLastError());
  }
  state_ = kToPrinter;
  DWORD total = 0;
  // WritePrinter may take part of the data. Of 10 bytes it might accept 6, and the next round
  // offers the remaining 4. total never exceeds length, so the subtraction cannot wrap.
  while (total < length) {
    DWORD done = 0;
    if (!WritePrinter(printer_, const_cast<BYTE*>(bytes) + total, length - total, &done)) {
      // Bytes accepted in earlier rounds are reported even though the call fails.
      if (written) *written = total;
      return Failed(GetLastError());
    }
    if (done == 0 || done > length - total) {
      // A printer that takes nothing would keep the job here for ever.
      if (written) *written = total;
      return Failed(ERROR_WRITE_FAULT);
    }
    total += done;
  }
  if (written) *written = total;
  return TRUE;
}

// failure_ keeps the job's first error, while the thread's last error is the current one.
// ERROR_SUCCESS is replaced so that a failure never looks like success. It returns FALSE so that
// callers can return its result directly.
BOOL OutputWriter::Failed(DWORD error) {
  if (error == ERROR_SUCCESS) error = ERROR_WRITE_FAULT;
  if (failure_ == ERROR_SUCCESS) failure_ = error;
  SetLastError(error);
  return FALSE;
}

BOOL OutputWriter::SetRedirectFile(DWORD lengthBytes, const WCHAR* name) {
  // Also true after Close. The late name counts as handled, so the caller sees TRUE although
  // nothing changes.
  if (state_ != kFresh) {
    SpoolTrace(u"a redirect name after the job's first write is ignored");
    return TRUE;
  }
  if (lengthBytes > kSpoolRedirectMaxBytes) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return FALSE;
  }
  // The length is in bytes, and an odd last byte is dropped: 9 bytes give 4 characters.
  DWORD chars = lengthBytes / sizeof(WCHAR);
  if (chars != 0 && !name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The name may end at a null or at the given length, so it need not be terminated.
  DWORD n = 0;
  while (n < chars && name[n] != 0) ++n;
  if (n > kSpoolRedirectMaxChars) {  // no room left for the terminator
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return FALSE;
  }
  std::u16string_view wanted(name ? name : u"", n);
  // An empty name cancels an earlier redirect and sends the job to the printer again.
  if (wanted.empty()) {
    redirect_ = false;
    redirectName_[0] = 0;
    redirectPath_.clear();
    return TRUE;
  }
  if (!IsBareFileName(wanted)) {
    SpoolTrace(u"redirect name refused: not a bare file name: " + std::u16string(wanted));
    SetLastError(ERROR_INVALID_NAME);
    return FALSE;
  }
  std::u16string folder = SpoolFolder();
  if (folder.empty()) {
    SpoolTrace(u"redirect name refused: no spool folder");
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  // Members change only after all checks have passed, so a refused name leaves the previous
  // destination in force. copy adds no terminator, hence the next line.
  wanted.copy(redirectName_, n);
  redirectName_[n] = 0;
  redirectPath_ = folder + std::u16string(wanted);
  redirect_ = true;
  return TRUE;
}

// Can be called repeatedly. The redirect path is kept so that an Abort after Close can still find
// the file to delete.
void OutputWriter::Close() {
  if (redirectFile_ != INVALID_HANDLE_VALUE) CloseHandle(redirectFile_);
  redirectFile_ = INVALID_HANDLE_VALUE;
  state_ = kClosed;
}

void OutputWriter::Abort() {
  // The file was opened without sharing, so Windows would refuse to delete it while the handle is
  // open.
  Close();
  // Without a creation attempt, a file of that name is not this job's and stays.
  if (redirect_ && createAttempted_) DeleteFileW(redirectPath_.c_str());
  redirect_ = false;
  redirectName_[0] = 0;
  redirectPath_.clear();
}

// ---------------------------------------------------------------- the filter's table
BOOL WINAPI WriterWrite(HANDLE hWriter, LPVOID pBuf, DWORD cbBuf, LPDWORD pcWritten) {
  if (!hWriter) {
    if (pcWritten) *pcWritten = 0;
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return static_cast<OutputWriter*>(hWriter)->Write(static_cast<const BYTE*>(pBuf), cbBuf, pcWritten);
}

// length counts bytes, not characters. An unknown command or a null handle gives FALSE without
// setting a last error.
BOOL WriterCommand(HANDLE hWriter, DWORD command, DWORD length, const void* data) {
  if (!hWriter || command != kWriterSetRedirect) return FALSE;
  return static_cast<OutputWriter*>(hWriter)->SetRedirectFile(length, static_cast<const WCHAR*>(data));
}

namespace {

HANDLE PrinterOf(HANDLE hWriter) { return hWriter ? static_cast<OutputWriter*>(hWriter)->printer() : nullptr; }

// Spooler calls the stand-in machine's spooler does not offer; the filter uses
// none of them.
BOOL Unsupported() {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return FALSE;
}

// Acts on the spooler's job only; a redirect file is removed by OutputWriter::Abort, which is not
// called here.
BOOL WINAPI WriterAbortPrinter(HANDLE w) { return AbortPrinter(PrinterOf(w)); }
BOOL WINAPI WriterAddFormW(HANDLE, DWORD, LPBYTE) { return Unsupported(); }
BOOL WINAPI WriterAddJobW(HANDLE, DWORD, LPBYTE, DWORD, LPDWORD) { return Unsupported(); }
// Closes the printer but leaves the OutputWriter with its old handle value, so it must not write
// to the printer afterwards.
BOOL WINAPI WriterClosePrinter(HANDLE w) { return ClosePrinter(PrinterOf(w)); }
BOOL WINAPI WriterDeleteFormW(HANDLE, LPWSTR) { return Unsupported(); }
BOOL WINAPI WriterDeletePrinter(HANDLE) { return Unsupported(); }
// The printer-data calls return an error code, where 0 is success, unlike the BOOL functions
// around them.
DWORD WINAPI WriterDeletePrinterDataW(HANDLE w, LPWSTR name) { return DeletePrinterDataW(PrinterOf(w), name); }
BOOL WINAPI WriterEndDocPrinter(HANDLE w) { return EndDocPrinter(PrinterOf(w)); }
BOOL WINAPI WriterEndPagePrinter(HANDLE w) { return EndPagePrinter(PrinterOf(w)); }
BOOL WINAPI WriterEnumFormsW(HANDLE, DWORD, LPBYTE, DWORD, LPDWORD, LPDWORD) { return Unsupported(); }
BOOL WINAPI WriterEnumJobsW(HANDLE, DWORD, DWORD, DWORD, LPBYTE, DWORD, LPDWORD, LPDWORD) { return Unsupported(); }
DWORD WINAPI WriterEnumPrinterDataW(HANDLE w, DWORD index, LPWSTR name, DWORD cbName, LPDWORD pcbName,
                                    LPDWORD type, LPBYTE data, DWORD cbData, LPDWORD pcbData) {
  return EnumPrinterDataW(PrinterOf(w), index, name, cbName, pcbName, type, data, cbData, pcbData);
}
BOOL WINAPI WriterGetFormW(HANDLE, LPWSTR, DWORD, LPBYTE, DWORD, LPDWORD) { return Unsupported(); }
BOOL WINAPI WriterGetJobW(HANDLE, DWORD, DWORD, LPBYTE, DWORD, LPDWORD) { return Unsupported(); }
BOOL WINAPI WriterGetPrinterW(HANDLE w, DWORD level, LPBYTE info, DWORD cb, LPDWORD needed) {
  return GetPrinterW(PrinterOf(w), level, info, cb, needed);
}
DWORD WINAPI WriterGetPrinterDataW(HANDLE w, LPWSTR name, LPDWORD type, LPBYTE data, DWORD cb, LPDWORD needed) {
  return GetPrinterDataW(PrinterOf(w), name, type, data, cb, needed);
}
BOOL WINAPI WriterGetPrinterDriverW(HANDLE, LPWSTR, DWORD, LPBYTE, DWORD, LPDWORD) { return Unsupported(); }
BOOL WINAPI WriterReadPrinter(HANDLE, LPVOID, DWORD, LPDWORD read) {
  // Cleared so that a caller looking only at the count sees that nothing was read.
  if (read) *read = 0;
  return Unsupported();
}
BOOL WINAPI WriterResetPrinterW(HANDLE, LPPRINTER_DEFAULTSW) { return Unsupported(); }
BOOL WINAPI WriterScheduleJob(HANDLE, DWORD) { return Unsupported(); }
BOOL WINAPI WriterSetFormW(HANDLE, LPWSTR, DWORD, LPBYTE) { return Unsupported(); }
BOOL WINAPI WriterSetJobW(HANDLE, DWORD, DWORD, LPBYTE, DWORD) { return Unsupported(); }
DWORD WINAPI WriterSetPrinterDataW(HANDLE w, LPWSTR name, DWORD type, LPBYTE data, DWORD cb) {
  return SetPrinterDataW(PrinterOf(w), name, type, data, cb);
}
// Starts the document on the printer even if the bytes will go to a redirect file.
DWORD WINAPI WriterStartDocPrinterW(HANDLE w, DWORD level, LPBYTE info) {
  return StartDocPrinterW(PrinterOf(w), level, info);
}
BOOL WINAPI WriterStartPagePrinter(HANDLE w) { return StartPagePrinter(PrinterOf(w)); }
DWORD WINAPI WriterWaitForPrinterChange(HANDLE, DWORD) {
  Unsupported();
  // This function returns a set of change flags, and 0 is its failure value.
  return 0;
}

}  // namespace

// The table is cleared first, so an entry not assigned below would be null. cbSize tells the
// filter how large this version of the table is.
void FillSplFuncTable(SplFuncTable* t) {
  *t = SplFuncTable{};
  t->cbSize = sizeof(SplFuncTable);
  t->WriterWrite = WriterWrite;
  t->WriterAbortPrinter = WriterAbortPrinter;
  t->WriterAddFormW = WriterAddFormW;
  t->WriterAddJobW = WriterAddJobW;
  t->WriterClosePrinter = WriterClosePrinter;
  t->WriterDeleteFormW = WriterDeleteFormW;
  t->WriterDeletePrinter = WriterDeletePrinter;
  t->WriterDeletePrinterDataW = WriterDeletePrinterDataW;
  t->WriterEndDocPrinter = WriterEndDocPrinter;
  t->WriterEndPagePrinter = WriterEndPagePrinter;
  t->WriterEnumFormsW = WriterEnumFormsW;
  t->WriterEnumJobsW = WriterEnumJobsW;
  t->WriterEnumPrinterDataW = WriterEnumPrinterDataW;
  t->WriterGetFormW = WriterGetFormW;
  t->WriterGetJobW = WriterGetJobW;
  t->WriterGetPrinterW = WriterGetPrinterW;
  t->WriterGetPrinterDataW = WriterGetPrinterDataW;
  t->WriterGetPrinterDriverW = WriterGetPrinterDriverW;
  t->WriterReadPrinter = WriterReadPrinter;
  t->WriterResetPrinterW = WriterResetPrinterW;
  t->WriterScheduleJob = WriterScheduleJob;
  t->WriterSetFormW = WriterSetFormW;
  t->WriterSetJobW = WriterSetJobW;
  t->WriterSetPrinterDataW = WriterSetPrinterDataW;
  t->WriterStartDocPrinterW = WriterStartDocPrinterW;
  t->WriterStartPagePrinter = WriterStartPagePrinter;
  t->WriterWaitForPrinterChange = WriterWaitForPrinterChange;
}
