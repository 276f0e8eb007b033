// Inside the spooler: printers as they are stored, and the printer handles that
// callers hold.
//
// Each printer is kept in the registry as Windows keeps it, under
// HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Control\Print\Printers\<name> (a
// backslash of the name becomes a comma): the printer's own values on that key, its
// printer data on the subkey "PrinterDriverData", and further printer-data keys
// (such as "MacroInfo") beside it.
#pragma once

#include <qz/platform.h>
#include <qz/spooler.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../base/RegistryStore.h"

namespace qz {
void AddDebugLine(std::u16string line);  // system.cpp
void RemoveTempFoldersOf(DWORD pid);      // files.cpp: the temporary folders of a process that is gone
}

namespace qz::spool {

// One lock for the whole spooler.
std::recursive_mutex& Lock();

// <root>/spooler, <root>/spooler/jobs.
std::string SpoolerFolder();
std::string JobsFolder();
// Makes a folder and the folders above it that are missing, as every user's folder is
// made (qz/userfile.h: owner-only, never through another user's link); a folder that
// cannot be made shows when what goes in it cannot be written.
void MakeFolders(const std::string& path);

// The name of the record of an append in progress beside a port's file `name` (the
// longest name the spooler makes from a port's).
inline std::string AppendRecordName(const std::string& name) { return "." + name + ".append"; }
// Jobs.cpp: finishes what an ended process left beside the port's file `output` as the
// next job on the port would (an append recorded as delivered keeps its bytes, any
// other is taken out). False when it was not settled: the port is another job's at the
// moment and `wait` is false, or it cannot be put back.
bool SettlePort(const std::string& output, bool wait);

// The registry key that holds the printers, below HKEY_LOCAL_MACHINE.
inline constexpr char16_t kPrintersKey[] = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Printers";
// The printer-data key of GetPrinterDataW and its kin.
inline constexpr char16_t kPrinterDataKey[] = u"PrinterDriverData";

// The name of a printer's key below kPrintersKey; empty for a name no printer can have.
std::u16string PrinterKey(std::u16string_view printerName);
// kPrintersKey\<key>.
std::u16string PrinterKeyPath(std::u16string_view key);

// What is stored of a printer on its key.
struct PrinterRecord {
  std::u16string name, driverName, modelName, portName;
  std::u16string shareName, comment, location, sepFile, parameters;
  std::u16string printProcessor = u"WinPrint";
  std::u16string datatype = u"RAW";
  DWORD attributes = PRINTER_ATTRIBUTE_LOCAL;
  DWORD priority = 1, defaultPriority = 0, startTime = 0, untilTime = 0, status = 0;
  std::vector<BYTE> devmode;  // the printer's default DEVMODEW (dmSize + dmDriverExtra bytes), or none
};
bool DecodeRecord(const std::vector<reg::StoredValue>& values, PrinterRecord& out, std::string* why);
std::vector<reg::StoredValue> EncodeRecord(const PrinterRecord& record);

// A printer as read from the registry, with what this process knows of it.
struct PrinterState {
  std::u16string key;
  PrinterRecord record;
  DWORD activeJobs = 0;  // jobs of this process in progress on it
};

// The printer stored under `key`. NULL with *error ERROR_INVALID_PRINTER_NAME (no
// such printer), ERROR_CANTREAD (its values are damaged) or the registry's error.
std::shared_ptr<const PrinterState> StateOf(const std::u16string& key, DWORD* error);
DWORD SaveRecord(const PrinterState& state);
// Every stored printer that can be read, ordered by name.
std::vector<std::shared_ptr<PrinterState>> AllPrinters();
// Counts a job of this process starting (+1) or ending (-1) on a printer.
void CountJob(const std::u16string& key, int delta);

// A print job in progress on one printer handle: its bytes gather in a spool file
// and go to the output when the document ends.
struct Job {
  DWORD id = 0;
  int fd = -1;  // the spool file, held while the job lives (qz::HoldToDeliver)
  std::string spoolPath;
  std::string outputPath;  // host path
  bool append = false;     // a port's file collects every job; an output file holds one
  bool toPort = false;     // the printer's port, not a file the document named
  bool inPage = false;
  DWORD pages = 0;
};

struct PrinterHandle : HandleObject {
  std::u16string key;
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
