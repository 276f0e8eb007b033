// Device fonts: the printer's resident fonts (type-258 records of the device-resource
// module) and the soft fonts of the font database, numbered 1..N per PDEV; the
// engine's font queries about them, the font transform, and font management.
#pragma once

#include <windows.h>
#include <winddi.h>

#include <cstddef>

struct PsPdev;
struct DeviceFontEntry;

inline constexpr int kDeviceFontResourceType = 258;
inline constexpr int kGlyphSetResourceType = 260;

// Fields of a DeviceFontRecord (little-endian, offsets from the record's start).
enum DeviceFontRecordField : size_t {
  DFR_NextOffset = 0,       // offset of the record that follows (flag 0x40)
  DFR_Kind = 4,             // 1: a usable font-database entry
  DFR_Class = 8,            // 1-based device-font class; 4: double-byte fonts
  DFR_Flags = 12,
  DFR_MaskLow = 16,
  DFR_MaskHigh = 20,
  DFR_NameOffset = 28,
  DFR_KernCount = 32,
  DFR_KernOffset = 36,
  DFR_WidthOffset = 40,
  DFR_IfiOffset = 44,
  DFR_WidthCount = 52,
  DFR_ExtTextMetric = 264,  // 52 bytes, in resource records
};
inline constexpr size_t kDeviceFontRecordHeader = 56;
inline constexpr DWORD kDeviceFontFlagFollows = 0x40;
// A double-byte device font is used through a composite font made for it: either
// bit set (the vertical one for its vertical writing form).
inline constexpr DWORD kDeviceFontFlagVertical = 0x100;
inline constexpr DWORD kDeviceFontFlagsComposite = 0x180;
inline constexpr DWORD kDeviceFontFlagGlyphSet2 = 0x200;
inline constexpr DWORD kDeviceFontFlagGlyphSet3 = 0x400;

// The font-database file.
inline constexpr size_t kFontDatabaseHeader = 20;
inline constexpr size_t kFontDatabaseEntryHeader = 296;

// A record checked against the `size` bytes it lies in: every offset and count of it
// points inside, the name ends inside, the IFIMETRICS and its names lie inside, and
// the arrays are aligned for their types. A record that fails is never used.
bool CheckDeviceFontRecord(const BYTE* record, size_t size);

// PDEV creation and teardown.
DWORD BuildDeviceFontTable(PsPdev* pdev);
BOOL LoadFontDatabase(PsPdev* pdev);
typedef BOOL (*PFN_FontDatabaseCallback)(PsPdev* pdev, BYTE* record, DWORD size, void* context);
BOOL EnumFontDatabase(PsPdev* pdev, void* context, PFN_FontDatabaseCallback callback);
WORD CountSoftFonts(PsPdev* pdev);
void AddSoftFonts(PsPdev* pdev);
void FreeFontDatabase(PsPdev* pdev);
void FreeDeviceFontTable(PsPdev* pdev);

// Device font `face` (1..N) of the PDEV's table; NULL outside the table, for a PDEV
// without one and for a NULL PDEV.
DeviceFontEntry* DeviceFontAt(const PsPdev* pdev, ULONG face);
// The record of device font `face` (1..N) and its size; NULL outside the table.
const BYTE* DeviceFontRecordOf(PsPdev* pdev, ULONG face, DWORD* size = nullptr);
const IFIMETRICS* DeviceFontMetrics(PsPdev* pdev, ULONG face);

// The advance widths of `count` characters in printer font `face`, in thousandths of
// the em; FALSE when the font's glyph set lacks one of them.
BOOL DeviceCharacterWidths(PsPdev* pdev, ULONG face, const WCHAR* chars, ULONG count, double* milliEm);

// The smallest a with a * a >= x * x + y * y.
LONG IntHypot(LONG x, LONG y);
// The font object's transform into `pxf`, the PDEV's units per em (kept in the PDEV),
// and the em height in sixteenths of a point; -1 without a transform.
LONG ComputeFontTransform(PsPdev* pdev, FONTOBJ* pfo, FLOATOBJ_XFORM* pxf);

// The glyph-set cache of the double-byte code pages.
FD_GLYPHSET* ConvertPackedGlyphSet(const BYTE* data, size_t size);
