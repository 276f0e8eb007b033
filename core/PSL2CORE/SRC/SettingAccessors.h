// Setting accessors: the core reads and writes every setting through a small function
// named after the setting's field. Each asks the driver instance for the setting's
// location on every call; mapping readers pass the value through the model's value
// map for that setting.
#pragma once

#include <windows.h>

#include <cstdint>

#include "mdlib/ModelData.h"

struct DriverInstance;
struct PsPdev;

// Mapping readers, one per setting: (PDEV) -> the mapped value of the current settings.
#define PS_MAPPING_READERS(X)                                  \
  X(Orientation, SID_iOrientation)                             \
  X(PaperSize, SID_iPaperSize)                                 \
  X(PaperSource, SID_iPaperSource)                             \
  X(Duplex, SID_iDuplex)                                       \
  X(Resolution, SID_iResolution)                               \
  X(Edge2Edge, SID_fEdge2Edge)                                 \
  X(ScalePosition, SID_iScalePosition)                         \
  X(Mirror, SID_fMirror)                                       \
  X(Negative, SID_fNegative)                                   \
  X(Rotation, SID_wRotation)                                   \
  X(MultiImage, SID_iMultiImage)                               \
  X(MultiSeparatorLines, SID_fMultiSeparatorLines)             \
  X(MacroMode, SID_iMacroMode)                                 \
  X(DownloadingFont, SID_fDownloadingFont)                     \
  X(OutputDestination, SID_iOutputDestination)                 \
  X(SendHeader, SID_fSendHeader)                               \
  X(ErrHandler, SID_fErrHandler)                               \
  X(PassThrough, SID_fPassThrough)                             \
  X(DSC, SID_fDSC)                                             \
  X(PerPage, SID_fPerPage)                                     \
  X(LZW, SID_fLZW)                                             \
  X(CompressBitmaps, SID_fCompressBitmaps)                     \
  X(OutputProtocol, SID_fOutputProtocol)                       \
  X(BitmapSmoothing, SID_fBitmapSmoothing)                     \
  X(RedLevel, SID_iRedLevel)                                   \
  X(GreenLevel, SID_iGreenLevel)                               \
  X(BlueLevel, SID_iBlueLevel)                                 \
  X(Bright, SID_iBright)                                       \
  X(Contrast, SID_iContrast)                                   \
  X(ColourAtDriver, SID_iColourAtDriver)                       \
  X(ColourModel, SID_iColourModel)                             \
  X(AllColoursToBlack, SID_fAllColoursToBlack)                 \
  X(RotatedLandscape, SID_fRotatedLandscape)                   \
  X(MacroFileSize, SID_iMacroFileSize)                         \
  X(PSLev3, SID_fPSLev3)                                       \
  X(PrinterMemory, SID_iPrinterMemory)                         \
  X(DownloadFontFmt, SID_iDownloadFontFmt)                     \
  X(UsePrinterFonts, SID_fUsePrinterFonts)                     \
  X(SubstituteFonts, SID_fSubstituteFonts)                     \
  X(UseSystemHalftoning, SID_fUseSystemHalftoning)             \
  X(SlowFonts, SID_fSlowFonts)                                 \
  X(ScreenFrequency, SID_iScreenFrequency)                     \
  X(ScreenAngle, SID_iScreenAngle)                             \
  X(SpotFunction, SID_iSpotFunction)                           \
  X(CtrlD, SID_iCtrlD)                                         \
  X(JobControl, SID_fJobControl)

#define PS_DECLARE_READER(stem, id) INT32 WINAPI PsGet##stem(PsPdev* pdev);
PS_MAPPING_READERS(PS_DECLARE_READER)
#undef PS_DECLARE_READER

// The colour adjustments (iRedLevel, iGreenLevel, iBlueLevel, iBright, iContrast) as
// the core uses them: -100 to 100. A level or brightness of 100 already moves every
// value of a curve to its end, and a contrast of -100 already makes every value grey;
// a setting outside that range (a damaged journal's DEVMODE) is held to it.
constexpr INT32 kMaxColourAdjustment = 100;
INT32 WINAPI PsGetColourAdjustment(PsPdev* pdev, int32_t settingId);

// Whether the job writes an EPS file (iOutputDestination 2) or captures an overlay
// (iMacroMode 1): such jobs send nothing that drives the device.
BOOL IsEpsOrOverlayJob(PsPdev* pdev);

// fDownloadingFont of any settings buffer, looking the map up on every call.
INT32 WINAPI PsGetDownloadingFontFor(DriverInstance* instance, BYTE* settings);
// iMacroFileSize without the map step.
INT32 WINAPI PsGetMacroFileSizeRaw(PsPdev* pdev);

// PDEV writers: store the value as given into the current settings.
void WINAPI PsSetMacroFileSize(PsPdev* pdev, INT32 value);
void WINAPI PsSetUsePrinterFonts(PsPdev* pdev, INT32 value);
void WINAPI PsSetOverlayAsForm(PsPdev* pdev, INT32 value);
void WINAPI PsSetSoftFontID(PsPdev* pdev, INT32 value);
void WINAPI PsSetSoftFontDest(PsPdev* pdev, INT32 value);
void WINAPI PsSetSoftFontSize(PsPdev* pdev, INT32 value);
void WINAPI PsSetSoftFontChar(PsPdev* pdev, INT32 value);
// Copies the text and its terminator into szFontName. Text that does not fit (80
// bytes with the terminator) is refused: FALSE, nothing written, since a shortened
// name would name another font.
BOOL WINAPI PsSetFontName(PsPdev* pdev, const char* text);

// Buffer writers for the job-finishing counters of the session block.
void WINAPI SetInstructionPageNumber(DriverInstance* instance, BYTE* settings, DWORD value);
void WINAPI SetRepeatNumber(DriverInstance* instance, BYTE* settings, DWORD value);
void WINAPI SetPhysicalPageNumber(DriverInstance* instance, BYTE* settings, DWORD value);
void WINAPI SetTotalPhysicalPages(DriverInstance* instance, BYTE* settings, DWORD value);
void WINAPI SetJobPageNumber(DriverInstance* instance, BYTE* settings, DWORD value);
void WINAPI SetTotalJobPages(DriverInstance* instance, BYTE* settings, DWORD value);
void WINAPI SetJobPrinterHandle(DriverInstance* instance, BYTE* settings, DWORD value);
void WINAPI SetCopyNumber(DriverInstance* instance, BYTE* settings, DWORD value);
void WINAPI SetInsertedBlankPage(DriverInstance* instance, BYTE* settings, DWORD value);
// The address of iJobFinishType in the buffer, or NULL.
INT32* WINAPI GetJobFinishTypePtr(DriverInstance* instance, BYTE* settings);

// Addresses of structures that their users read and write in place, or NULL.
BYTE* WINAPI PsGetDevHTInfoPtr(PsPdev* pdev);
BYTE* WINAPI PsGetColorAdjustmentPtr(PsPdev* pdev);

// ---------------------------------------------------------------- settings addresses
// Every address inside a settings buffer of an instance comes from here. A block
// (SettingBlock) starts at the buffer start, or at the instance's dwOffsetPS for the
// printer block and its dwOffsetSS for the session block.
// Bytes of a settings buffer from `p` to the end of their block.
struct SettingBytes {
  BYTE* p;
  size_t cbLeft;
};
// The bytes at `offset` inside `block`: {NULL, 0} for a NULL instance or buffer, an
// unknown block, or when fewer than `width` bytes of the block are left there.
SettingBytes SettingBlockBytes(const DriverInstance* instance, BYTE* settings, DWORD block, INT64 offset,
                               size_t width);
// The same for a SettingLocation.
SettingBytes SettingLocationBytes(const DriverInstance* instance, BYTE* settings, DWORD location, size_t width);
// The offset from the buffer start that a SettingLocation names (no bounds: the
// caller checks them against the buffer it reads).
INT64 SettingLocationOffset(const DriverInstance* instance, DWORD location);

// The 32-bit value at a location given as data (block 1 from the instance's printer-
// block offset, block 3 from its session-block offset, blocks 0 and 2 from the buffer
// start); 0 when it lies outside its block.
INT32 WINAPI ReadSettingAt(DriverInstance* instance, const BYTE* settings, DWORD location);

// The model's value maps.
INT32 WINAPI HasSettingValueMap(DriverInstance* instance, int32_t settingId);
// values[raw] of the setting's map; raw itself when there is no map or raw lies
// outside it.
INT32 WINAPI MapSettingValue(DriverInstance* instance, int32_t settingId, INT32 raw);

// The model's core record, through the instance's GetModelItem slot; NULL when none.
const CoreModelRecord* GetCoreModelRecord(DriverInstance* instance);
// Any model item, through the same slot.
const void* GetInstanceModelItem(DriverInstance* instance, DWORD itemId);

// The settings map cache: one cell per setting of the document and printer blocks.
inline constexpr int kSettingMapCacheCells = 80;
// The cell of a setting (-1 not yet known, 0 no map, 1 mapped); -2 for an id without a
// cell.
INT32 GetSettingMapCacheCell(int32_t settingId);
