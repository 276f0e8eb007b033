// Installing the driver's files on the stand-in machine, as a setup program would:
// the built modules go to the printer-driver folder, then the printer is registered.
#pragma once

#include <qz/spooler.h>

#include <string>

namespace qz {

// The machine's installation lock: one installation at a time on a machine root,
// across processes (an advisory lock on the root's "install.lock"). Held for the
// object's life; a holder may nest another in the same process. The registry
// changes made while it is held are one transaction, committed when the outermost
// holder ends (or commits).
class InstallationLock {
 public:
  InstallationLock();
  ~InstallationLock();
  InstallationLock(const InstallationLock&) = delete;
  InstallationLock& operator=(const InstallationLock&) = delete;
  // Ends this holder's part of the registry transaction now (the outermost holder's
  // commits it). FALSE with the last error set when the changes were lost; the
  // lock itself stays held.
  bool Commit();

 private:
  bool ended_ = false;
};

// Places every regular file of builtFolder (a host folder: the build's output) in
// the printer-driver folder, linked where the file system allows it, else copied.
// Answers the driver folder as a Windows path; empty with the last error set when
// the folder cannot be read or a file cannot be placed. `placed`, when given, tells
// whether any file was placed anew (FALSE when every one already was in place).
std::u16string InstallDriverFiles(const std::string& builtFolder, bool* placed = nullptr);

// Places the built program builtFile in the machine's system folder under `name`, as
// the system's own programs are there (the launcher the driver starts its job
// monitor through). FALSE with the last error set when it cannot be placed.
bool InstallSystemProgram(const std::string& builtFile, const std::u16string& name);

// Whether every file of builtFolder is in place in the printer-driver folder as
// InstallDriverFiles places it, and `launcher` in the system folder under `name`:
// looked at without the installation lock (nothing to install, nothing to wait for).
bool DriverFilesInPlace(const std::string& builtFolder, const std::string& launcher, const std::u16string& name);

// Installs the driver's files from builtFolder and registers the printer.
bool InstallPrinter(const std::string& builtFolder, const PrinterSetup& setup);

}  // namespace qz
