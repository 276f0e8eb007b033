// Inside the spooler: printers as they are stored, their cached state, and the
// printer handles that callers hold.
#pragma once

#include <qz/platform.h>
#include <qz/spooler.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ValueFile.h"

namespace qz {
void AddDebugLine(std::u16string line);  // system.cpp
}

namespace qz::spool {

// One lock for the whole spooler.
std::recursive_mutex& Lock();

// <root>/spooler, <root>/spooler/printers, <root>/spooler/jobs.
std::string SpoolerFolder();
std::string PrintersFolder();
std::string JobsFolder();
// Creates a folder and the folders above it.
void MakeFolders(const std::string& path);

// The folder name a printer is stored under (its name folded to upper case and
// escaped); empty for a name no printer can have.
std::string PrinterKey(std::u16string_view printerName);

// What is stored of a printer (printer.qzv in its folder).
struct PrinterRecord {
  std::u16string name, driverName, modelName, portName;
  std::u16string shareName, comment, location, sepFile, parameters;
  std::u16string printProcessor = u"WinPrint";
  std::u16string datatype = u"RAW";
  DWORD attributes = PRINTER_ATTRIBUTE_LOCAL;
  DWORD priority = 1, defaultPriority = 0, startTime = 0, untilTime = 0, status = 0;
  std::vector<BYTE> devmode;  // the printer's default DEVMODEW (dmSize + dmDriverExtra bytes), or none
};
bool DecodeRecord(const std::vector<Value>& values, PrinterRecord& out, std::string* why);
std::vector<Value> EncodeRecord(const PrinterRecord& record);

// A printer's state while the process uses it. Its printer data (data.qzv) is
// read on first use.
struct PrinterState {
  std::string folder;
  PrinterRecord record;
  bool dataLoaded = false;
  DWORD dataError = ERROR_SUCCESS;  // ERROR_CANTREAD: the stored data is damaged
  std::vector<Value> data;
  DWORD activeJobs = 0;
};

// The printer stored in `folder`, from the cache or from its files. NULL with
// *error ERROR_INVALID_PRINTER_NAME (no such printer) or ERROR_CANTREAD (damaged).
std::shared_ptr<PrinterState> StateOf(const std::string& folder, DWORD* error);
std::string FolderOf(std::u16string_view printerName);  // empty for an impossible name
DWORD SaveRecord(PrinterState& state);
// Loads the printer data when not yet loaded: ERROR_SUCCESS or ERROR_CANTREAD.
DWORD LoadData(PrinterState& state);
DWORD SaveData(PrinterState& state);
// Every stored printer that can be read, ordered by name.
std::vector<std::shared_ptr<PrinterState>> AllPrinters();

// A print job in progress on one printer handle: its bytes gather in a spool file
// and go to the output when the document ends.
struct Job {
  DWORD id = 0;
  int fd = -1;
  std::string spoolPath;
  std::string outputPath;  // host path
  bool append = false;     // a port's file collects every job; an output file holds one
  bool inPage = false;
  DWORD pages = 0;
};

struct PrinterHandle : HandleObject {
  std::string folder;
  std::u16string name;
  ACCESS_MASK access = PRINTER_ACCESS_USE;
  std::u16string datatype;
  std::vector<BYTE> devmode;
  std::unique_ptr<Job> job;
  ~PrinterHandle() override;
  bool CanAdminister() const { return (access & PRINTER_ACCESS_ADMINISTER) != 0; }
};

// The printer handle, or NULL (the caller answers ERROR_INVALID_HANDLE).
std::shared_ptr<PrinterHandle> HandleOf(HANDLE h);

// Ends the job of a handle: delivers it (deliver) or drops it. Without delivery
// failure answers TRUE; else FALSE with the last error set.
BOOL FinishJob(PrinterHandle& handle, bool deliver);

// Test hook state (jobs.cpp).
void ClearWriteFaults();

}  // namespace qz::spool
