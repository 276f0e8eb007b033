// The printer's list of page overlays as it is stored: the printer-data value
// "MacroData" of the printer's "MacroInfo" key. Zero or more records back to back,
// then 20 zero bytes; stale bytes may follow that terminator, and readers stop at it.
// A record (little-endian):
//   0 record size: 20 + 2 x (path length + 1) + 2 x (title length + 1); 0 ends the list
//   4 overlay id (1 or more)      8 destination (0 a file of this computer, 1 printer memory)
//  12 path offset, always 20     16 title offset: 20 + 2 x (path length + 1)
//  20 the path, UTF-16 with its NUL; then the title, UTF-16 with its NUL
// The value is outside input: every size and offset is checked against the bytes,
// and a record that does not fit makes the whole list damaged. The UI DLL, the spool
// hook and the programs that add overlays read it through here.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

namespace qz {

inline constexpr char16_t kMacroInfoKeyName[] = u"MacroInfo";
inline constexpr char16_t kMacroDataValueName[] = u"MacroData";
inline constexpr DWORD kOverlayRecordHeaderSize = 20;
inline constexpr DWORD kOverlayListTerminatorSize = 20;
inline constexpr DWORD kOverlayOnThisComputer = 0;

struct OverlayListEntry {
  DWORD offset = 0;  // of the record in the value
  DWORD id = 0;
  DWORD destination = 0;
  std::u16string path;
  std::u16string title;
};

// Whether the record of nonzero size at `record`, with `remaining` bytes from it to
// the end of the value, lies whole inside the value with room for the terminator
// after it and both of its strings end inside it.
bool OverlayRecordFits(const BYTE* record, DWORD remaining);

// The records up to the terminator. False when a record does not fit; *damagedAt
// (when given) then receives its offset and `entries` holds none.
bool ParseOverlayList(const BYTE* bytes, size_t size, std::vector<OverlayListEntry>* entries,
                      DWORD* damagedAt = nullptr);

// The printer's list. ERROR_SUCCESS (an absent value reads as an empty list),
// ERROR_INVALID_DATA for a damaged value, or the error of the printer-data read.
DWORD ReadPrinterOverlayList(HANDLE printer, std::vector<OverlayListEntry>* entries);

// The stored bytes of a list with a record for `path` at its end, replacing any
// record of the same path; the rest of the list stays as it was. `bytes` is the old
// value (possibly empty). False when the record does not fit a 32-bit value or the
// old value is damaged.
bool AppendOverlayRecord(std::vector<BYTE>& bytes, std::u16string_view path, std::u16string_view title, DWORD id,
                         DWORD destination);

// The smallest id from 1 that no entry carries.
DWORD FreeOverlayId(const std::vector<OverlayListEntry>& entries);

}  // namespace qz
