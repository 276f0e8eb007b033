// The core's PDEV: one heap block holding this header, then the current settings
// buffer and a previous-settings copy of the same size. The signature opens and
// closes the header; the frame fields keep their order. Fields of later parts of the
// core are added between the frame and the closing signature as those parts need.
#pragma once

#include <windows.h>
#include <winddi.h>

#include <cstddef>
#include <cstring>

#include "DdiGlyphSet.h"
#include "GraphicsState.h"
#include "PsCoreShared.h"
#include "PsResources.h"

struct DriverInstance;
struct PsFuncTable;
struct PsPdev;
struct OutputFilter;
class SpoolPlugin;
struct RopFilterList;
class GradientMeshClip;
struct PsInjectionRecord;
struct SuppliedFont;
struct DscResourceList;
struct DownloadState;
struct SetupFontStore;
struct TextState;
struct SnapshotStore;

BOOL WINAPI pdlWriteDev(PsPdev* pdev, DWORD flags, const void* data, DWORD cb);

// Job flags (dwJobFlags), each bit named once here.
inline constexpr DWORD kJobFlagDocumentStarted = 0x4;
inline constexpr DWORD kJobFlagAborted = 0x8;
inline constexpr DWORD kJobFlagImageAnd = 0x10;       // image mode: SRCAND and its kin
inline constexpr DWORD kJobFlagImageInvert = 0x20;    // image mode: NOT-source operations
inline constexpr DWORD kJobFlagCarriedBit8 = 0x100;   // kept across a reset; nothing in this system sets it
inline constexpr DWORD kJobFlagUtilsSent = 0x200;     // resources sent for the page: the utility procedures,
inline constexpr DWORD kJobFlagReencodeSent = 0x400;  // the re-encoding procedures,
inline constexpr DWORD kJobFlagImagesSent = 0x800;    // the image procedures
inline constexpr DWORD kJobFlagPrologSent = 0x4000;
inline constexpr DWORD kJobFlagPageOutputBegun = 0x8000;
inline constexpr DWORD kJobFlagEpsPrinting = 0x10000;       // the 72-dpi EPS mode while the injection mark is clear
inline constexpr DWORD kJobFlagPrefixedFontNames = 0x20000;  // downloaded fonts' names start with "MSTT"
inline constexpr DWORD kJobFlagBit18 = 0x40000;             // cleared at StartDoc; nothing in this system sets it
inline constexpr DWORD kJobFlagAppDriven = 0x80000;
inline constexpr DWORD kJobFlagContinuation = 0x100000;     // the job continues from a reset PDEV
inline constexpr DWORD kJobFlagIgnoreDrawing = 0x200000;    // POSTSCRIPT_IGNORE in force
inline constexpr DWORD kJobFlagAppStructured = 0x400000;
inline constexpr DWORD kJobFlagPatternSent = 0x1000000;  // resources sent for the page: the pattern procedures
inline constexpr DWORD kJobFlagType42Procset = 0x2000000;  // ... the Type 42 procedure set,
inline constexpr DWORD kJobFlagType42Checked = 0x4000000;  // ... and the Type 42 check
inline constexpr DWORD kJobFlagPageOpened = 0x8000000;      // a page was opened by StartPage
inline constexpr DWORD kJobFlagNoMorePages = 0x10000000;
inline constexpr DWORD kJobFlagAppPostScriptSent = 0x20000000;
inline constexpr DWORD kJobFlagPassThroughSent = 0x40000000;
inline constexpr DWORD kJobFlagMaskThroughBrush = kJobFlagPassThroughSent;  // image mode: a one-bit source painted
                                                                            // with the brush (the same bit)

// Image-mode job flags, set for one call and cleared at its end.
inline constexpr DWORD kJobFlagsImageMode = kJobFlagImageAnd | kJobFlagImageInvert | kJobFlagMaskThroughBrush;
// Job flags that suppress drawing: POSTSCRIPT_IGNORE in force, and no further page output.
inline constexpr DWORD kJobFlagsDrawingSuppressed = kJobFlagIgnoreDrawing | kJobFlagNoMorePages;
// The resources sent for the current page (and save level): a page that stands alone
// sends them again.
inline constexpr DWORD kJobFlagsResourcesSent = kJobFlagUtilsSent | kJobFlagReencodeSent | kJobFlagImagesSent |
                                                kJobFlagPatternSent | kJobFlagType42Procset | kJobFlagType42Checked;
static_assert(kJobFlagsResourcesSent == 0x7000E00);
// The resource-sent flags whose copies a FontSV save keeps in the graphics-state marks
// 0x800 .. 0x8000 (GSF_RESOURCE_MARKS), in this order.
inline constexpr DWORD kResourceSentJobFlags[5] = {kJobFlagUtilsSent, kJobFlagReencodeSent, kJobFlagImagesSent,
                                                   kJobFlagPatternSent, kJobFlagType42Procset};
// The job flags a new PDEV takes over from the old one at a reset.
inline constexpr DWORD kJobFlagsInheritedAtReset = kJobFlagEpsPrinting | kJobFlagPassThroughSent;
// The job flags the old PDEV hands on at a reset, besides the continuation mark.
inline constexpr DWORD kJobFlagsCarriedAtReset = kJobFlagAppDriven | kJobFlagEpsPrinting | kJobFlagPrologSent |
                                                 kJobFlagCarriedBit8 | kJobFlagDocumentStarted;
static_assert(kJobFlagsCarriedAtReset == 0x94104);
// The job flags a StartDoc that begins a job (not a continuation) clears.
inline constexpr DWORD kJobFlagsClearedAtStartDoc = kJobFlagsResourcesSent | kJobFlagPrologSent |
                                                    kJobFlagPageOutputBegun | kJobFlagPrefixedFontNames | kJobFlagBit18 |
                                                    kJobFlagAppDriven | kJobFlagAppStructured;
static_assert(kJobFlagsClearedAtStartDoc == 0x74ECE00);
// The job flags EndDoc clears.
inline constexpr DWORD kJobFlagsClearedAtEndDoc = kJobFlagDocumentStarted | kJobFlagsResourcesSent |
                                                  kJobFlagPrologSent | kJobFlagPageOutputBegun | kJobFlagEpsPrinting |
                                                  kJobFlagAppDriven | kJobFlagContinuation | kJobFlagIgnoreDrawing |
                                                  kJobFlagPageOpened | kJobFlagNoMorePages | kJobFlagAppPostScriptSent;
static_assert(kJobFlagsClearedAtEndDoc == 0x3F39CE04);

// Page flags (dwPageFlags).
inline constexpr DWORD kPageFlagHeaderPage = 0x1;
inline constexpr DWORD kPageFlagSheetBreak = 0x2;
inline constexpr DWORD kPageFlagDuplexChanged = 0x4;
inline constexpr DWORD kPageFlagPathOpen = 0x8;             // the application's path bracket (BEGIN_PATH) is open
inline constexpr DWORD kPageFlagPathNewpathWritten = 0x10;  // newpath written inside that bracket
inline constexpr DWORD kPageFlagBit5 = 0x20;                // cleared by EndDoc; nothing in this system sets it
inline constexpr DWORD kPageFlagOutputBegun = 0x40;
inline constexpr DWORD kPageFlagDocumentEnding = 0x80;
inline constexpr DWORD kPageFlagSheetOpen = 0x100;
inline constexpr DWORD kPageFlagFormSetUp = 0x200;
// The page flags EndDoc clears.
inline constexpr DWORD kPageFlagsClearedAtEndDoc =
    kPageFlagPathOpen | kPageFlagBit5 | kPageFlagOutputBegun | kPageFlagSheetOpen | kPageFlagFormSetUp;
static_assert(kPageFlagsClearedAtEndDoc == 0x368);

// The 44-byte record behind the device surface: the halftone mode the GDIINFO step
// chose (2 colour, 1 otherwise) and, for colour jobs, a 1024-byte buffer.
struct SurfaceRecord {
  DWORD dwMode;
  BYTE* pBuffer;
  DWORD dwReserved[8];
};
inline constexpr DWORD kSurfaceModeColour = 2;
inline constexpr DWORD kSurfaceModeMono = 1;
inline constexpr DWORD kSurfaceBufferSize = 1024;

// The bottom of the output channel: one 32 KB buffer of spool records (or of plain
// PostScript without record mode).
struct SpoolStreamState {
  DWORD cbCapacity;          // 32768
  BYTE* pBuffer;
  DWORD dwHeaderOffset;      // the current record header
  DWORD dwWritePos;
  DWORD dwDataCommand;       // always 15
  DWORD fRecordMode;
  DWORD adwSpoolCommandValues[4];  // what spool commands 11 to 14 record; nothing reads them
  DWORD fCopyAfterReplay;    // copy the settings after a replay (on)
};

// The job-finishing counters, in the order the escapes read them.
enum JobFinishingCounter : int {
  JFC_InstructionPage = 0,
  JFC_InsertedBlankPage,
  JFC_CopyNumber,
  JFC_TotalJobPages,
  JFC_TotalPhysicalPages,
  JFC_PhysicalPage,
  JFC_JobPage,
  JFC_PrivateTotalPhysicalPages,
  JFC_Count,
};

// A PDEV's font record (the text part's own layout), 128 of them at enable.
inline constexpr DWORD kFontRecordCapacity = 128;
inline constexpr DWORD kFontRecordSize = 160;
// The pass-through wrapper's data kinds: what a write carries.
inline constexpr INT32 kDataKindDriver = 0;  // the driver's own PostScript
inline constexpr INT32 kDataKindApp = 1;     // an application's, inside the wrapper
inline constexpr INT32 kDataKindKeep = -1;   // part of what the output is in now
// Where the output is: in the driver's own PostScript, or inside the wrapper around a
// stretch of an application's.
enum class WrapperState : DWORD { Driver = 0, Application = 1 };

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

// PDEV state: page origin, sheets and the page's metrics.
struct PdevPage {
  INT32 iOriginX;
  INT32 iOriginY;
  DWORD fOriginTranslated;
  DWORD fOriginValid;
  INT32 iNupPosition;
  DWORD cSheetCounter;
  DWORD cPages;
  DWORD cStartPages;
  DWORD dwDuplexSheetMark;
  INT32 iSheetOrientation;
  DWORD fInPage;
  DWORD adwDefaultPageState[32];       // words 24-29: the page metrics in 1/256 point
  DWORD adwCurrentPageState[32];       // words 24-29: the oriented page metrics
  INT32 iNupMode;
  DWORD adwPageOffsets[8];             // the player's page-offset record
  DWORD fPageOffsetsSet;
  DWORD adwPageWindow[12];             // the player's page-window record
  DWORD fPageWindowSet;
  DWORD fPageWindowIdentity;
  DWORD fInPageWindow;                 // between the player's page window and its end (not
                                       // cleared by the page-offset record)
};

// PDEV state: the output channel: spool plug-in, redirection, filters, spool records.
struct PdevOutput {
  SpoolPlugin* pSpoolPlugin;           // made at the first StartDoc
  WCHAR* pwszRedirectName;             // set by an escape; NULL when none
  DWORD fRedirectSent;
  DWORD iOutputProtocol;               // fOutputProtocol at enable
  DWORD fFilterSection;
  OutputFilter* pSectionBase;
  OutputFilter* pFilterChain;          // head of the output filter chain
  DWORD fBinaryTokens;
  DWORD fCompressedSectionSwitch;
  SpoolStreamState spool;
  DWORD fNoOutputMode;
  DWORD fTbcpWish;
};

// PDEV state: the pass-through wrapper and the injections.
struct PdevWrapper {
  DWORD fLeadingDataScan;
  PsInjectionRecord* pInjectionList;
  DWORD fInjectionMark;
  INT32 iPostScriptIdentity;           // -1 at enable
  WrapperState dwWrapperState;         // where the output is
  INT32 iDataKind;                     // the kind of the writes that name none
  DWORD fWrapping;                     // 1 at enable
  DWORD fInsideWrapper;
  DWORD fWrapperProcsSent;
  DWORD fInjectionWritten;
  DWORD fWindowMapped;                 // the open stretch is mapped into the player's page window
};

// PDEV state: document structuring: resources, page labels, counted data, the prolog.
struct PdevDsc {
  DscResourceList* pDocResources;      // the job's needed and supplied DSC resources
  DscResourceList* pPageResources;     // those of the open page
  DWORD fPageLabelDue;                 // the page being begun has no "%%Page:" yet
  DWORD dwPageLabel;                   // its number
  DWORD fPageTrailerDue;               // the open page promised its resources
  DWORD fDataBracketOpen;              // "%%BeginData:" written, "%%EndData" due
  struct CountedData* pCountedData;    // the innermost data being counted before it is written
  DWORD fDscAtPlay;
  DWORD fSetupEnded;
  DWORD fPrologAtStartDoc;
  DWORD fPrologGuard;
};

// PDEV state: font records, downloads, substitutions, thresholds and the device fonts.
struct PdevFonts {
  BYTE* pFontRecords;                  // kFontRecordCapacity records of kFontRecordSize bytes
  DWORD cFontRecordCapacity;
  DWORD cFontRecords;
  DWORD cFonts;                        // DEVINFO.cFonts
  DWORD* pUsedFontBits;                // one bit per font
  DWORD* pDownloadedFontBits;
  BYTE* pFontEntries;                  // cFonts entries: device fonts, then 24-byte records
  SuppliedFont* pSuppliedFonts;
  WCHAR* pFontSubstitutions;           // pairs of wide strings, ended by ""
  DownloadState* pDownloadState;
  TextState* pTextState;               // the text output's state, made on first use
  INT32 iLowerFontThreshold;           // -1 until first computed
  INT32 iUpperFontThreshold;
  INT32 iType42SizeRule;
  INT32 iUnitsPerEmThreshold;
  DeviceFontEntry** ppDeviceFonts;
  DWORD cDeviceFonts;
  DWORD cResidentFonts;
  WORD cSoftFonts;
  DeviceFontEntry* pDeviceFontArray;   // the entries that ppDeviceFonts points at
  BYTE* pFontDatabase;                 // the font-database file's copy, or NULL
  DWORD cbFontDatabase;
  BYTE* pSoftFontFaceRecord;           // built by font-management mode 515
  DWORD dwFontUnitsPerEm;              // of the font whose transform was computed last
  FLOATOBJ_XFORM xfFontTransform;      // the transform of the last glyph-data query
  ULONGLONG cGlyphsOffered;            // glyphs handed to downloads so far (their work)
};

// PDEV state: colour decision, curves and grey weights.
struct PdevColour {
  INT32 iColourDecision;
  DWORD fAdjustCurves;
  BYTE abRedCurve[256];
  BYTE abGreenCurve[256];
  BYTE abBlueCurve[256];
  WORD awGreyRed[256];
  WORD awGreyGreen[256];
  WORD awGreyBlue[256];
  DWORD dwTextColour;                  // 0x00FFFFFF at enable
  INT32 iAllColoursToBlack;
};

// PDEV state: the device tables.
struct PdevDeviceTables {
  DWORD cDeviceTables;
  const BYTE** ppDeviceTables;         // resources and shared merged tables; the array is the PDEV's
  const BYTE* pMainDeviceTable;        // the table of mask 0x7F
  const BYTE* pMainFeatureEntries;
};

struct PsPdev : PsPdevHead {

  // ---- job output
  RopFilterList* pRasterOpFilter;       // NULL until made
  GradientMeshClip* pGradientMeshClip;  // while a triangle gradient is rendered
  struct CountedData* pSectionCount;   // a structured job's compressed section, counted for its data bracket
  LONG lScaleFactor;                   // 24.8 fixed: dmScale / 100
  INT32 iLogicalResolution;
  INT32 iMaxCopies;
  HDEV hdevEngine;
  HSURF hsurf;
  HPALETTE hpalDefault;
  GraphicsStateBlock gsBlock;          // the graphics-state cache
  GraphicsStateSnapshot* pSaveLevels;  // snapshot stack head
  SetupFontStore* pSetupFonts;         // downloaded fonts kept for the document setup, and the held pages
  INT32 iPrinterMemoryBytes;
  SurfaceRecord* pSurfaceRecord;
  INT32 iWatermarkOutlineWidth;
  INT32 fWatermarkPatternMode;
  DWORD fKeepPrevInStepJob;            // 1 at enable
  DWORD fKeepPrevInStepPage;
  SnapshotStore* pSnapshots;
  DWORD adwJobCounters[JFC_Count];
  BOOL fHookAnswers[2];                // event 38 (no settings), event 41 (current settings)
  DWORD fComplexClipFallback;
  DWORD dwModelPercent;

  // ---- job state
  DWORD dwJobFlags;
  DWORD dwPageFlags;
  HANDLE hCoreModule;
  WORD wResolution;                    // dots per inch from iResolution
  DWORD fHostImposition;               // the instance's answer to query 4

  // ---- remembered answers (0 not yet known, 1 on, -1 off)
  INT32 iPassThroughAllowed;

  // ---- escapes
  INT32 iPathDepth;                    // BEGIN_PATH nesting
  DWORD dwCopyCount;                   // SETCOPYCOUNT
  DWORD dwSavedJobPage;                // the job page number a separate sheet set aside

  // ---- state grouped by concern
  PdevPage page;
  PdevOutput output;
  PdevWrapper wrapper;
  PdevDsc dsc;
  PdevFonts fonts;
  PdevColour colour;
  PdevDeviceTables tables;

  char dwSignature2[4];                // "XJQ" and a NUL, last word of the header
};

inline BYTE* PdevSettings(PsPdev* pdev) { return pdev->pSettings; }
inline BYTE* PdevPrevSettings(PsPdev* pdev) { return reinterpret_cast<BYTE*>(pdev) + pdev->dwPrevSettingsOffset; }
inline bool IsJobAborted(const PsPdev* pdev) { return (pdev->dwJobFlags & kJobFlagAborted) != 0; }

// The PDEV a DHPDEV (or a surface's DHPDEV) names when both signatures are in place;
// NULL for anything else. Every entry of the core checks its PDEV with this.
inline PsPdev* PsPdevFrom(DHPDEV dhpdev) {
  auto* pdev = reinterpret_cast<PsPdev*>(dhpdev);
  if (!HasPdevSignature(pdev) || std::memcmp(pdev->dwSignature2, kPsPdevSignature, sizeof kPsPdevSignature) != 0)
    return nullptr;
  return pdev;
}
inline PsPdev* PsPdevFrom(SURFOBJ* pso) { return pso ? PsPdevFrom(pso->dhpdev) : nullptr; }
// The PDEV behind a drawing call's surface; NULL when the surface is not one of a
// live PDEV of the core.
inline PsPdev* DrawingPdevOf(SURFOBJ* pso) { return PsPdevFrom(pso); }
