// Device tables: the character collections of the printer's fonts, read from the
// device-resource module's resources of type 263. Tables of one feature merge into
// tables for any feature mask; merged tables are shared by every PDEV of the process
// until the last PDEV goes.
#pragma once

#include <windows.h>
#include <winddi.h>

#include <cstddef>
#include <cstdint>

#include "DdiGlyphSet.h"

struct PsPdev;

inline constexpr int kDeviceTableResourceType = 263;
inline constexpr ULONGLONG kMainDeviceTableMask = 0x7F;  // features 0 to 6
inline constexpr DWORD kDeviceTableKindMerged = 1;
inline constexpr DWORD kDeviceTableKindNoMerge = 2;
inline constexpr size_t kDeviceTableHeaderSize = 56;
inline constexpr size_t kDeviceTableRangeSize = 6;
inline constexpr size_t kDeviceTableCodeEntrySize = 16;
inline constexpr size_t kDeviceTableFeatureEntrySize = 24;
inline constexpr size_t kDeviceTableMaxSize = 65535;

// Field offsets of the table header.
enum DeviceTableField : size_t {
  DTF_Kind = 0,             // u32
  DTF_Version = 4,          // u16: 256 in merged tables
  DTF_Size = 8,             // u32: total size in bytes
  DTF_FeatureCount = 12,    // u16
  DTF_MaskLow = 16,         // u32
  DTF_MaskHigh = 20,        // u32
  DTF_RangeCount = 26,      // u16
  DTF_RangeOffset = 28,     // u32
  DTF_CodeCount = 32,       // u16
  DTF_CodeEntryOffset = 36, // u32 (merged tables)
  DTF_ClassOffset = 44,     // u32 (merge sources)
  DTF_FeatureOffset = 48,   // u32
};

// A table checked against the bytes it lies in. Every offset and count has been
// checked: the range, feature, class-byte and code-entry arrays lie inside the table,
// every range has first <= last and no two ranges share an index.
struct DeviceTableView {
  const BYTE* data;
  DWORD size;
  DWORD kind;
  WORD cFeatures;
  ULONGLONG mask;
  WORD cRanges;
  DWORD dwRangeOffset;
  WORD cCodes;
  DWORD dwCodeEntryOffset;
  DWORD dwClassOffset;      // 0 in merged tables
  DWORD dwFeatureOffset;
  DWORD cIndices;           // indices 0.. covered without a gap
  bool fMergedForm;         // code entries rather than class bytes
};

// Checks a table that lies in `available` bytes; its size field must equal them.
bool ParseDeviceTable(const BYTE* data, size_t available, DeviceTableView* view);
// The same for a table already accepted (its size field gives its length).
bool ViewDeviceTable(const BYTE* table, DeviceTableView* view);
ULONGLONG DeviceTableMask(const BYTE* table);

// One 6-byte range of a table.
struct DeviceTableRange {
  WORD wFirst;
  WORD wLast;
  WORD wFirstIndex;
};
// The code of index i in a range array; -1 when no range holds i.
INT32 DeviceTableIndexToCode(DWORD index, const BYTE* ranges, DWORD rangeCount);
// The union of two tables' codes as ranges: the range count in bits 0-15 and the code
// count in bits 16-31 (both 16-bit); the ranges are written to `out` (6 bytes each)
// when it is not NULL. Code 65535 never enters a range.
DWORD UnionCodeRanges(const DeviceTableView& a, const DeviceTableView& b, BYTE* out);
// A new heap table merging a and b; NULL when it would exceed 65535 bytes or memory
// runs out.
BYTE* MergeDeviceTables(const BYTE* a, const BYTE* b);

// PDEV side.
BOOL LoadDeviceTables(PsPdev* pdev);
const BYTE* FindDeviceTable(PsPdev* pdev, DWORD maskLow, DWORD maskHigh);
const BYTE* BuildDeviceTableForMask(PsPdev* pdev, ULONGLONG mask);
BOOL AddPdevDeviceTable(PsPdev* pdev, const BYTE* table);
void FreePdevDeviceTableList(PsPdev* pdev);
// The glyph set of device font `face` (1-based), built once and kept in its entry.
FD_GLYPHSET* BuildDeviceFontGlyphSet(PsPdev* pdev, DWORD face);

// Process side: the shared merged tables.
const BYTE* ShareDeviceTable(BYTE* table);
void ReleaseSharedDeviceTables();
DWORD GetSharedDeviceTableCount();

// Fields of a DeviceFontRecord that the glyph set reads.
inline constexpr size_t kDeviceFontFlagsOffset = 12;
inline constexpr DWORD kDeviceFontEveryCode = 0x20;
inline constexpr size_t kDeviceFontWidthTableOffset = 40;
inline constexpr size_t kDeviceFontWidthCountOffset = 52;
