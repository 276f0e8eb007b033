// The printer's list of page overlays: the printer-data value "MacroData" of its
// "MacroInfo" key, held in memory as the stored bytes, walked record by record and
// changed in place; and the two other values of that key the overlay dialog writes.
//
// The stored value is zero or more records back to back, then 20 zero bytes. Removing
// a record moves what follows it down without shrinking the value, so stale bytes may
// lie after the terminator; readers stop at the terminator. The value is outside
// input: a record whose sizes or offsets do not fit ends every walk, and a value with
// such a record is refused when it is loaded.
#pragma once

#include <windows.h>

#include <cstddef>

#include "mdlib/ModelData.h"

inline constexpr WCHAR kMacroInfoKey[] = u"MacroInfo";
inline constexpr WCHAR kMacroDataValue[] = u"MacroData";
inline constexpr WCHAR kMacroDefaultDirValue[] = u"MacroDefaultDir";

// Where an overlay lives.
enum : DWORD {
  kOverlayOnComputer = 0,  // a file of this computer, sent with the jobs that use it
  kOverlayInPrinter = 1,   // downloaded into the printer's memory
};

// The header of one stored record; the path (at dwPathOffset, always 20) and the title
// (at dwTitleOffset) follow it, each UTF-16LE with its NUL. Records lie at any even
// offset of the value, so the header is read unaligned.
#pragma pack(push, 1)
struct MacroDataRecord {
  DWORD cbRecord;  // header and both strings; 0 marks the terminator
  DWORD dwId;      // 1 or more, unique in the list
  DWORD dwDest;    // kOverlayOnComputer or kOverlayInPrinter
  DWORD dwPathOffset;
  DWORD dwTitleOffset;
};
#pragma pack(pop)
static_assert(sizeof(MacroDataRecord) == 20);
static_assert(offsetof(MacroDataRecord, cbRecord) == 0);
static_assert(offsetof(MacroDataRecord, dwId) == 4);
static_assert(offsetof(MacroDataRecord, dwDest) == 8);
static_assert(offsetof(MacroDataRecord, dwPathOffset) == 12);
static_assert(offsetof(MacroDataRecord, dwTitleOffset) == 16);

inline constexpr DWORD kMacroDataTerminator = 20;  // zero bytes after the last record

// The list in memory: the stored bytes in fixed, zero-filled global memory.
struct MacroDataList {
  DWORD cbSize;
  BYTE* pData;
};

// One overlay list box of the overlay dialog.
struct OverlayListBinding {
  WCHAR* szMacro;
  INT32* piMacroID;
  INT32* piMacroDest;
  HWND hwndList;
  const OverlayListBindingDesc* pDesc;
  WORD wSelected;  // 0 the "No Overlay" entry, n the n-th record
  DWORD dwEventId;
};

// Walk callbacks: 0 stops the walk; WalkMacroDataRemoving also takes 2, the record was
// removed in place and the next one now stands where it was.
typedef int (*PFN_MacroDataProc)(MacroDataList* list, MacroDataRecord* record, WCHAR* path, WCHAR* title,
                                 void* context);
enum : int { kWalkStop = 0, kWalkNext = 1, kWalkRemoved = 2 };

// 1 when the walk ran to its end (or there was nothing to walk), 0 when a callback
// stopped it.
int WalkMacroData(MacroDataList* list, PFN_MacroDataProc callback, void* context);
int WalkMacroDataRemoving(MacroDataList* list, PFN_MacroDataProc callback, void* context);

// The callbacks of the list operations and the overlay dialog.
int IdInUseProc(MacroDataList* list, MacroDataRecord* record, WCHAR* path, WCHAR* title, void* context);
struct MatchPathContext {
  MacroDataRecord* record;  // out
  LPCWSTR path;
};
int MatchPathProc(MacroDataList* list, MacroDataRecord* record, WCHAR* path, WCHAR* title, void* context);
int CountToPathProc(MacroDataList* list, MacroDataRecord* record, WCHAR* path, WCHAR* title, void* context);
int LastRecordProc(MacroDataList* list, MacroDataRecord* record, WCHAR* path, WCHAR* title, void* context);
int RemovePathProc(MacroDataList* list, MacroDataRecord* record, WCHAR* path, WCHAR* title, void* context);

// The smallest id from 1 that no record carries.
DWORD FindFreeOverlayId(MacroDataList* list);
// The first record whose path equals path exactly (case counts), or NULL.
MacroDataRecord* FindOverlayRecord(MacroDataList* list, LPCWSTR path);
// 0 when a record was removed, 1 when none matched.
int RemoveOverlayRecord(MacroDataList* list, LPCWSTR path);
WCHAR* GetOverlayRecordTitle(MacroDataRecord* record);
// Adds a record at the end, replacing any record of the same path; NULL when memory
// ran out or the strings are too long for a record.
MacroDataRecord* AddOverlayRecord(MacroDataList* list, LPCWSTR path, LPCWSTR title, DWORD id, DWORD destination);
// Releases the list's bytes; the list is then empty.
void FreeMacroDataList(MacroDataList* list);

// The printer-data values. Load answers 1 when "MacroData" was read into the list,
// else 0: an absent value leaves the list untouched; a damaged one leaves it empty
// with the last error ERROR_INVALID_DATA.
int LoadMacroData(HANDLE hPrinter, MacroDataList* list);
int SaveMacroData(HANDLE hPrinter, const MacroDataList* list);
// A new fixed global block with the folder, always NUL-terminated; NULL when absent.
WCHAR* ReadMacroDefaultDir(HANDLE hPrinter);
int WriteMacroDefaultDir(HANDLE hPrinter, LPCWSTR folder);
// Writes the printer's capture file through the registry key of the printer.
int WriteMacroCreateName(HANDLE unused, LPCWSTR printerName, const BYTE* data, DWORD cbData);

// An overlay file's stored title (quotes included) or else its file-name part, in a
// new fixed global block; NULL when the file cannot be opened.
WCHAR* ReadOverlayTitle(LPCWSTR path);
// ReadOverlayTitle for printer classes 1 and 2, NULL for every other class.
WCHAR* GetOverlayTitle(LPCWSTR path, DWORD printerClass);
