// The core's PDEV: one heap block holding this header, then the current settings
// buffer and a previous-settings copy of the same size. The signature opens and
// closes the header; the frame fields keep their order. Fields of later parts of the
// core are added between the frame and the closing signature as those parts need.
#pragma once

#include <windows.h>
#include <winddi.h>

#include <cstddef>

#include "DdiGlyphSet.h"

struct DriverInstance;
struct PsFuncTable;
struct PsPdev;

inline constexpr char kPsPdevSignature[4] = {'X', 'J', 'Q', 0};

// The PDEV's write-device entry: (PDEV, flags, bytes, length).
typedef BOOL(WINAPI* PFN_pdlWriteDev)(PsPdev* pdev, DWORD flags, const void* data, DWORD cb);
BOOL WINAPI pdlWriteDev(PsPdev* pdev, DWORD flags, const void* data, DWORD cb);

// Job flags used by these parts.
inline constexpr DWORD kJobFlagDocumentStarted = 0x4;
inline constexpr DWORD kJobFlagAborted = 0x8;

// One device font of the PDEV (index 1..N). The record is a DeviceFontRecord that
// lies in a resource of the device-resource module or in the PDEV's font-database
// copy; cbRecord bounds what may be read of it.
struct DeviceFontEntry {
  const BYTE* pRecord;
  DWORD dwGlyphSetState;        // 1 once the glyph set was built
  FD_GLYPHSET* pGlyphSet;
  DWORD cjGlyphSet;
  DWORD dwFlags;                // bit 1: soft font from the font database
  const BYTE* pEncodingTable;   // the font's device table, or NULL
  DWORD cbRecord;
};
inline constexpr DWORD kDeviceFontSoftFont = 0x2;

struct PsPdev {
  char dwSignature[4];                 // "XJQ" and a NUL
  DriverInstance* pInstance;
  PsFuncTable* pFuncTable;
  DWORD dwSettingsOffset;              // offset of the current settings from the PDEV start
  DWORD dwPrinterBlockOffset;          // of the current settings' printer block
  DWORD cbSettings;                    // S, the size of one settings buffer
  DWORD dwPrevSettingsOffset;          // of the previous-settings copy
  INT32 pageGeometry[6];               // paper w, h, imageable w, h, left, top (device pixels)
  PFN_pdlWriteDev pfnWriteDev;
  DWORD iSheet;
  BOOL fCancelled;
  char szTitle[160];
  HANDLE hPrinter;
  void* pJfState;
  DWORD iPdevMode;
  BYTE* pSettings;                     // the current settings buffer inside the block
  SURFOBJ* psoCurrent;                 // the graphics DLL's fields
  BOOL fJobDataCommitted;
  BOOL fHookWanted[26];

  // ---- job state
  DWORD dwJobFlags;
  DWORD dwPageFlags;
  HANDLE hCoreModule;
  WORD wResolution;                    // dots per inch from iResolution
  DWORD fHostImposition;               // the instance's answer to query 4

  // ---- remembered answers (0 not yet known, 1 on, -1 off)
  INT32 iPassThroughAllowed;
  INT32 iAllColoursToBlack;

  // ---- grey weights: entry i = i x weight
  WORD awGreyRed[256];
  WORD awGreyGreen[256];
  WORD awGreyBlue[256];

  // ---- font download thresholds
  INT32 iLowerFontThreshold;           // -1 until first computed
  INT32 iUpperFontThreshold;
  INT32 iType42SizeRule;
  INT32 iUnitsPerEmThreshold;

  // ---- device fonts (index 1..N; entry 0 unused)
  DeviceFontEntry** ppDeviceFonts;
  DWORD cDeviceFonts;
  DWORD cResidentFonts;
  WORD cSoftFonts;

  // ---- device tables
  DWORD cDeviceTables;
  const BYTE** ppDeviceTables;         // resources and shared merged tables; the array is the PDEV's
  const BYTE* pMainDeviceTable;        // the table of mask 0x7F
  const BYTE* pMainFeatureEntries;

  char dwSignature2[4];                // "XJQ" and a NUL, last word of the header
};

inline BYTE* PdevSettings(PsPdev* pdev) { return pdev->pSettings; }
inline BYTE* PdevPrevSettings(PsPdev* pdev) { return reinterpret_cast<BYTE*>(pdev) + pdev->dwPrevSettingsOffset; }
inline bool IsJobAborted(const PsPdev* pdev) { return (pdev->dwJobFlags & kJobFlagAborted) != 0; }
