// Services of the stand-in machine's spooler that have no Windows counterpart:
// registering a printer, where a port's jobs go, and hooks for tests.
#pragma once

#include <winspool.h>

#include <string>
#include <string_view>

namespace qz {

// What a printer is registered with.
struct PrinterSetup {
  std::u16string printerName;
  std::u16string driverName;  // PRINTER_INFO_2's pDriverName
  std::u16string modelName;   // the model the driver serves under that printer
  std::u16string portName;    // see PortOutputPath
  // PRINTER_ATTRIBUTE_NETWORK with a share port ("\\server\name"): a connection
  // to that server, whose PRINTER_INFO_2 names it in pServerName.
  DWORD attributes = PRINTER_ATTRIBUTE_LOCAL;
};

// The folder the driver's modules run from: GetPrinterDriverDirectoryW's folder
// for "Windows NT x86" with the driver version "3" below it (a Windows path).
std::u16string PrinterDriverFolder();

// Why a name cannot be a printer's, as the spooler refuses it, in words that name the
// character; empty when it can.
std::string PrinterNameProblem(std::u16string_view name);

// The printer a registration found under its name.
struct RegisteredPrinter {
  bool existed = false;
  std::u16string name;      // the name it was installed with
  std::u16string portName;  // its port before
};

// Registers the printer, or updates the driver, model, port and attributes of a
// printer already registered under that name (its printer data and state stay).
// Printer names are one name whatever their case, as Windows compares them: "office
// laser" is the printer "Office Laser", which keeps its name; *before (when given)
// says whether the printer existed, its name and its port. FALSE with the last error
// set (ERROR_INVALID_PRINTER_NAME for a name PrinterNameProblem refuses,
// ERROR_INVALID_PARAMETER for an empty driver or port name).
bool RegisterPrinter(const PrinterSetup& setup, RegisteredPrinter* before = nullptr);

// Removes a printer and its printer data. FALSE (ERROR_INVALID_PRINTER_NAME) when
// there is no such printer.
bool RemovePrinter(std::u16string_view printerName);

// Whether a port's file gathers its jobs (each appended after those before it) rather
// than holding the last one alone: every port but a "FILE:" port gathers.
bool PortGathersJobs(std::u16string_view portName);
// Where the jobs of a port go (a host path):
//   "FILE:" followed by a path: that file, replaced by each job;
//   any other name: <root>/spooler/ports/<name>.prn, each job appended (the name
//   without a trailing colon, characters other than letters, digits, '-', '_' and
//   '.' replaced by '_').
// Bare "FILE:" has no file of its own (empty): its jobs need DOC_INFO_1W's pOutputFile.
std::string PortOutputPath(std::u16string_view portName);
// Why a port's name cannot be a port's: a control character in it (a name goes into
// lines the system writes and reads back), or a file's name too long for the names the
// spooler makes beside it (each must fit a folder's entry); empty when it can.
std::string PortNameProblem(std::u16string_view portName);

// Test hooks: the next `calls` WritePrinter calls (on any printer) fail with
// `error`, or write at most `maxBytes` bytes each and report that count. A later
// call replaces the earlier one; calls == 0 clears it. A new system root clears it.
void FailNextPrinterWrites(DWORD calls, DWORD error = ERROR_WRITE_FAULT);
// The error of the last job of this process that could not be spooled or delivered
// (a full disk, a folder that cannot be written), ERROR_SUCCESS when none failed: a
// program whose job the driver cancelled tells the user the cause from it.
DWORD LastJobFailure();
// That failure's cause in words (naming the file), when the spooler has them: a link
// or a file of another user's refused, a pipe at the output, a full disk.
std::string LastJobFailureWords();
// The host path of the file the last job of this process was delivered to (whichever
// road named it: the document, its DEVMODE's print to file, the port), or empty.
std::string LastJobOutput();
void ShortenNextPrinterWrites(DWORD calls, DWORD maxBytes);

// The bytes of the last job this process delivered (to a port's file or to the file
// the document named), exactly as they were delivered and whatever has become of that
// file since: a descriptor of the job's own spool file, read from its start, which the
// caller closes. -1 when this process delivered no job since it last asked. A program
// that reads its job back (to show its pages) reads this, not the file by its name:
// a port's file holds the jobs before it too, and a file in a folder others may
// change may be theirs by then.
int TakeDeliveredJob();

// Drops the cached state of the printers (SetSystemRoot calls it); what is stored
// stays, and open handles reload it on their next call.
void ResetSpoolerCache();

// A printer driver's module (its user-interface DLL or its graphics DLL), loaded for
// the caller, who frees it with FreeLibrary. The spooler keeps each such module loaded
// once a call has needed it, as a print client keeps its drivers: DCs, document events
// and capability queries would otherwise load and unload the module, and everything
// it loads, again and again. A kept module is let go when its file changes, when a
// driver is added, and by ReleaseDriverModules (ResetSpoolerCache calls it).
HMODULE LoadDriverModule(LPCWSTR moduleFile);
void ReleaseDriverModules();

// Removes what processes that are gone (killed at work) left on the machine: files
// named after their maker's process id (a delivery's part file, a file made under a
// name of its own before it was put in place) in the temporary, fonts and registry
// folders, and the driver's temporary files that nobody holds and that have not changed for a
// minute. Every job does this when it starts.
void RemoveAbandonedFiles();

}  // namespace qz
