// The printer's overlay capture file: the value "MacroCreateName" of the printer's
// "MacroInfo" key, which is
//   HKEY_LOCAL_MACHINE\System\CurrentControlSet\Control\Print\Printers\<name>\MacroInfo
// with each backslash of the printer's name a comma. The value is REG_BINARY and
// holds the path's UTF-16 characters without a terminating NUL; empty data means
// that no capture is pending. The graphics DLL, the spool hook and the UI read it
// through here.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace qz {

inline constexpr char16_t kMacroCreateNameValue[] = u"MacroCreateName";
// The longest key path the readers accept, in characters with the terminating NUL.
inline constexpr size_t kMacroInfoKeyCapacity = 314;

// The printer's MacroInfo key below HKEY_LOCAL_MACHINE; empty for no printer name or
// a name so long that the path would exceed kMacroInfoKeyCapacity.
std::u16string MacroInfoKeyPath(std::u16string_view printerName);

// The capture file pending for the printer; empty when none (no key, no value, empty
// data). The path ends at a NUL found in the data.
std::u16string ReadMacroCreateName(std::u16string_view printerName);

// Records the capture file (an empty path: no capture pending), making the key when
// it is absent. A Win32 error: ERROR_BAD_LENGTH for a name that cannot have the key.
LSTATUS WriteMacroCreateName(std::u16string_view printerName, std::u16string_view path);

// The capture files of the capture jobs under way on the printer, each job's own (the
// value above holds only the last one chosen): one value, named by the file's path,
// of the MacroInfo key's "Captures" subkey. The spool hook creates a file of a job's
// stream only when it is one of them; the job's end (or the overlay list, once it
// holds the file) takes it out again.
LSTATUS AddPendingCapture(std::u16string_view printerName, std::u16string_view path);
bool IsPendingCapture(std::u16string_view printerName, std::u16string_view path);
void RemovePendingCapture(std::u16string_view printerName, std::u16string_view path);

// The lock file of the printer's overlay list ("<root>/spooler/overlay-lists/<printer>",
// its folder made when absent): whoever changes the list reads, changes and stores it
// under a ListFileLock of this path.
std::u16string OverlayListLockPath(std::u16string_view printerName);

}  // namespace qz
