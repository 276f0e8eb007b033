// The settings buffer of one model: its three blocks, the catalogue that names and
// types their fields, setting ids and the 16-bit setting locations.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "mdlib/SettingIds.h"
#include "mdlib/SettingsBlocks.h"

// Sizes of the blocks of this model before add-ons.
inline constexpr DWORD kDocumentBlockSize = sizeof(DocumentSettingsBlock);  // 3168
inline constexpr DWORD kPrinterBlockSize = sizeof(PrinterSettingsBlock);    // 2212
inline constexpr DWORD kSessionBlockSize = sizeof(SessionSettingsBlock);    // 2520
inline constexpr DWORD kPublicDevmodeSize = sizeof(DEVMODEW);               // 220
inline constexpr DWORD kPrinterBlockOffset = kDocumentBlockSize;            // iOffsetPS before add-ons
inline constexpr DWORD kSessionBlockOffset = kDocumentBlockSize + kPrinterBlockSize;  // iOffsetSS
inline constexpr DWORD kSettingsBufferSize = kSessionBlockOffset + kSessionBlockSize;  // 7900
static_assert(kSessionBlockOffset == 5380 && kSettingsBufferSize == 7900);
// Shortest DEVMODE (dmSize + dmDriverExtra) that carries the private header through
// iOffsetSS, so that it can name a model.
inline constexpr DWORD kMinPrivateDevmodeSize = 556;
inline constexpr INT32 kPrivateDevmodeVersion = 1;  // iVersion

// The public part of the document block is the DEVMODEW.
static_assert(offsetof(DocumentSettingsBlock, iVersion) == sizeof(DEVMODEW));
static_assert(offsetof(DocumentSettingsBlock, dmFields) == offsetof(DEVMODEW, dmFields));
static_assert(offsetof(DocumentSettingsBlock, dmFormName) == offsetof(DEVMODEW, dmFormName));
static_assert(offsetof(DocumentSettingsBlock, dmMediaType) == offsetof(DEVMODEW, dmMediaType));
static_assert(offsetof(DocumentSettingsBlock, dmBlank2) == offsetof(DEVMODEW, dmPanningHeight));

// ---------------------------------------------------------------- setting locations
// A 16-bit place of a setting: bits 0-13 the byte offset, bits 14-15 the block.
// Also an int32 operand of the condition scripts. 0 means no setting.
typedef WORD SettingLocation;

enum SettingBlock : WORD {
  SB_Buffer = 0,    // from the buffer start
  SB_Printer = 1,   // from the printer-block offset (iOffsetPS)
  SB_Document = 2,  // the document block, from the buffer start
  SB_Session = 3,   // from the session-block offset (iOffsetSS)
};

inline constexpr WORD kLocationOffsetMask = 0x3FFF;
inline constexpr int kLocationBlockShift = 14;

constexpr SettingLocation MakeSettingLocation(SettingBlock block, DWORD offset) {
  return static_cast<SettingLocation>((static_cast<DWORD>(block) << kLocationBlockShift) |
                                      (offset & kLocationOffsetMask));
}
constexpr SettingBlock LocationBlock(DWORD location) {
  return static_cast<SettingBlock>((location >> kLocationBlockShift) & 3);
}
constexpr DWORD LocationOffset(DWORD location) { return location & kLocationOffsetMask; }

// The byte offset of a location from the buffer start, given the buffer's printer-
// and session-block offsets (which include the blocks add-ons append).
constexpr DWORD ResolveSettingOffset(DWORD location, DWORD offsetPS, DWORD offsetSS) {
  switch (LocationBlock(location)) {
    case SB_Printer: return offsetPS + LocationOffset(location);
    case SB_Session: return offsetSS + LocationOffset(location);
    default: return LocationOffset(location);
  }
}

// The location of the field that a setting id names; 0 for an id outside the
// catalogue. Driver instance slot 36 on both sides.
SettingLocation WINAPI GetSettingLocation(int32_t settingId);

// ---------------------------------------------------------------- field dictionaries
// Field types of the dictionaries.
enum FieldType : WORD {
  FT_WORD = 6,
  FT_BOOL = 7,
  FT_DEVMODE_DWORD = 9,   // a DWORD of the public DEVMODE
  FT_INT32 = 10,          // a 32-bit integer, or a 4-byte slice of a longer character field
  FT_WSTRING260 = 13,     // WCHAR[260]
  FT_POINTER = 14,        // a 32-bit slot
  FT_COLORADJUSTMENT = 15,
  FT_DEVHTINFO = 16,
  FT_FONTNAME = 17,       // 80 bytes
  FT_WCHAR_ARRAY = 19,    // WCHAR array of the entry's size
  FT_HANDLE = 20,
  FT_HWND = 21,
  FT_APPNAME = 22,        // 128 bytes
  FT_VERSIONWORD = 23,    // 4 bytes
};

// One field of a block; a dictionary is laid out in order (WORD and character fields
// on 2-byte boundaries, all others on 4) and ends with an all-zero entry.
struct FieldDictionaryEntry {
  WORD wType;
  WORD wSize;
  char szName[32];
};
static_assert(sizeof(FieldDictionaryEntry) == 36);

extern const FieldDictionaryEntry g_DocumentFieldDictionary[306];  // dmDeviceName ... szPassphrase4
extern const FieldDictionaryEntry g_PrinterFieldDictionary[264];   // iDuplexUnit ... szPassword32
extern const FieldDictionaryEntry g_SessionFieldDictionary[581];   // iPrinterClass ... PostscriptSettings

// ---------------------------------------------------------------- settings schema
// Kinds of the schema's type word (low byte), and the printer-block mark.
enum SchemaKind : DWORD {
  SK_WORD = 0x06,
  SK_BOOL = 0x07,
  SK_INT32 = 0x0A,  // or one 4-byte slice of a character field
  SK_WSTRING260 = 0x0D,
  SK_COLORADJUSTMENT = 0x0F,
  SK_DEVHTINFO = 0x10,
  SK_PrinterBlock = 0x8000,
};

// One row {type, offset from the start of the row's block, name}. The printer-block
// rows come first, then the document rows from iOrientation on, then iPrinterIndex;
// the schema ends at the first row whose name is NULL.
struct SettingsSchemaRow {
  DWORD dwType;
  DWORD dwOffset;
  const char* pszName;
};
inline constexpr size_t kSettingsSchemaRows = 525;
extern const SettingsSchemaRow g_SettingsSchema[kSettingsSchemaRows + 1];

// ---------------------------------------------------------------- character fields
// Length of a character field that may fill its whole size without a NUL: the
// characters before the first NUL, at most the field's capacity.
template <typename Ch, size_t N>
constexpr size_t BoundedTextLength(const Ch (&field)[N]) {
  size_t n = 0;
  while (n < N && field[n] != 0) ++n;
  return n;
}
inline size_t BoundedTextLength(const BYTE* field, size_t size) {
  size_t n = 0;
  while (n < size && field[n] != 0) ++n;
  return n;
}
inline size_t BoundedTextLengthW(const WCHAR* field, size_t count) {
  size_t n = 0;
  while (n < count && field[n] != 0) ++n;
  return n;
}
