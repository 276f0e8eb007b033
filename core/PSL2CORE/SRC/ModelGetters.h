// Values the model data supplies, or that follow from settings and model data
// together: the fields of the model's core record, paper geometry, the N-up grid,
// image encodings, font thresholds, grey weights and copy limits.
#pragma once

#include <windows.h>

#include "mdlib/ModelData.h"

struct DriverInstance;
struct PsPdev;

// ---------------------------------------------------------------- plain fields
const WCHAR* WINAPI PsGetFontSubstitutes(PsPdev* pdev);       // field 24
const WCHAR* WINAPI PsGetType42ExcludedFonts(PsPdev* pdev);   // field 50
INT32 WINAPI PsGetFontSizeLimitKB(PsPdev* pdev);              // field 51
const char* WINAPI PsGetEndOfJobText(PsPdev* pdev);           // field 7
DWORD WINAPI PsGetPSVersion(PsPdev* pdev);                    // field 22
DWORD WINAPI PsGetDefaultScreenFrequency(PsPdev* pdev);       // field 21
DWORD WINAPI PsGetDefaultScreenAngle(PsPdev* pdev);           // field 20
const char* WINAPI PsGetTitleForbiddenChars(PsPdev* pdev);    // field 53
INT32 WINAPI PsHasPageStartCommands(PsPdev* pdev);            // field 27 set
INT32 WINAPI PsGetModelFlag3(PsPdev* pdev);                   // field 23 bit 3
INT32 WINAPI PsGetModelFlag15(PsPdev* pdev);                  // field 23 bit 15

// ---------------------------------------------------------------- locations
INT32 WINAPI PsGetBinaryTokenSetting(PsPdev* pdev);
INT32 WINAPI PsCanIdentify(PsPdev* pdev);
INT32 WINAPI PsGetFlateLevel(PsPdev* pdev);        // 1..9, else -1 (the library default)
INT32 WINAPI PsGetPathPointLimit(PsPdev* pdev);
INT32 WINAPI PsGetRopSwitch(PsPdev* pdev);
INT32 WINAPI PsGetType42SizeRule(PsPdev* pdev);
INT32 WINAPI PsGetTbcpSwitch(PsPdev* pdev);
INT32 WINAPI PsIsBrushFlagClear(DriverInstance* instance, BYTE* settings);
INT32 WINAPI PsIsCapabilityFlagSet(DriverInstance* instance, BYTE* settings);
INT32 WINAPI PsGetModelPercent(PsPdev* pdev);

// ---------------------------------------------------------------- combined values
// Copies image-parameter record n (the value at field 43's location) to out, with the
// values whose flag is set replaced by their settings; out stays as the caller set
// it when there is no such record.
void WINAPI PsGetImageParameters(PsPdev* pdev, ImageParameterRecord* out);
void WINAPI PsInitGreyWeights(PsPdev* pdev);
INT32 WINAPI UsesJobFraming(PsPdev* pdev, INT32 kind);
INT32 WINAPI PsIsColourDevmode(PsPdev* pdev);
INT32 WINAPI PsGetMaxCopiesForModel(DriverInstance* instance, BYTE* settings);
INT32 WINAPI PsGetMaxCopies(PsPdev* pdev);
INT32 WINAPI PsEvaluateFontCondition(DriverInstance* instance, BYTE* settings);
// The emitter record n (0..5) of the command-sequence player; NULL for other n or
// when the job is aborted.
const CommandSequence* WINAPI PsGetEmitterRecord(PsPdev* pdev, INT32 n);
// Sequence n (0..6) of the model's font-management commands, or NULL.
const CommandSequence* WINAPI PsGetFontCommands(DriverInstance* instance, INT32 n);

// One resolution's scale record: the third field names two int32 scales (x, y).
struct ResolutionScaleRecord {
  DWORD dwReserved[2];
  const INT32* pScale;
};
// Scales in percent (x, y). From record iResolution of the model's resolution-scale
// records when the model has them and the index lies inside them, else
// 100 x dpi / 300.
void WINAPI PsGetResolutionScale(PsPdev* pdev, INT32* x, INT32* y);
// The same from an explicit record table of `count` records.
void ResolutionScaleFrom(const ResolutionScaleRecord* records, DWORD count, INT32 index, INT32 dpi, INT32* x,
                         INT32* y);

// The geometry of the job's paper in paper units (PaperGeometry order: width, height,
// printable width, printable height, left, top); *units receives the model's paper
// units per inch. FALSE, with out untouched, when the model has no paper record.
BOOL WINAPI PsGetPaperGeometry(PsPdev* pdev, BYTE* settings, INT32 out[6], INT32* units);
INT32 WINAPI PsGetPagesPerSheet(PsPdev* pdev);
void WINAPI PsGetNupGrid(PsPdev* pdev, INT32* columns, INT32* rows);
INT32 WINAPI PsGetLZWAlias(PsPdev* pdev);
INT32 WINAPI PsChooseImageEncoding(PsPdev* pdev, INT32 bitsPerPixel, DWORD bytesPerRow, DWORD rows);
INT32 WINAPI PsCanUseLevel3(PsPdev* pdev);
INT32 WINAPI PsAllColoursToBlack(PsPdev* pdev);
INT32 WINAPI PsPassThroughAllowed(PsPdev* pdev);
INT32 WINAPI PsGetPrinterMemoryBytes(PsPdev* pdev);
INT32 WINAPI PsComputeFontThresholds(PsPdev* pdev);

// Instance events the paper geometry raises, and their frames.
inline constexpr LONG kEventPaperNotFound = 2;
inline constexpr LONG kEventUserPaperGeometry = 60;
struct PaperNotFoundFrame {
  BYTE* pSettings;
  INT32* pGeometry;  // six values the hook fills
};
struct UserPaperFrame {
  INT32 dmOrientation;
  INT32* pGeometry;  // a copy of the result the hook may replace
};
