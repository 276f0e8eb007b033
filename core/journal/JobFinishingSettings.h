// The 80-byte job-finishing settings: built from the model's job-finishing
// descriptor and the job's settings when a PDEV is enabled (they decide whether the
// job is journalled), completed at the end of the document, compared across a reset,
// and stored in the journal's tail for the player.
#pragma once

#include <windows.h>

#include <cstring>
#include <vector>

#include "JournalFormat.h"
#include "mdlib/ConditionScript.h"
#include "mdlib/JobFinishingModel.h"

namespace journal {

// The model's part (the descriptor and its tables) is the model data's own record,
// in mdlib/JobFinishingModel.h.

// ---------------------------------------------------------------- the record
enum JfSettingsOffset : size_t {
  JFS_BookletSwitch = 2, JFS_BorderOptionWord = 4, JFS_BackSideRule = 6, JFS_BorderColour = 8,
  JFS_BorderLineStyle = 12, JFS_FrameWidth = 14, JFS_SecondWidth = 16, JFS_ShadowOffset = 18,
  JFS_BorderInsets = 20, JFS_RotationKind = 28, JFS_SideOrientationPortrait = 30,
  JFS_SideOrientationLandscape = 32, JFS_SideTurnPortrait = 34, JFS_SideTurnLandscape = 35,
  JFS_TurnDirectionSource = 36, JFS_PageTurningMode = 37, JFS_CellOrientationPortrait = 39,
  JFS_CellOrientationLandscape = 41, JFS_TurnAnglePortrait = 43, JFS_TurnAngleLandscape = 45,
  JFS_NupOrder = 47, JFS_Reserved49 = 49, JFS_LayoutMode = 51, JFS_NupColumns = 53, JFS_NupRows = 55,
  JFS_OutputOrder = 57, JFS_CellRepeatMode = 59, JFS_LeadingPages = 61, JFS_BookletGutter = 62,
  JFS_BookletCreep = 64, JFS_SignatureSize = 66, JFS_Alignment = 68, JFS_ScalePercent = 70,
  JFS_UnitDivisor = 72, JFS_PageChangeRules = 74, JFS_PosterOverlap = 76, JFS_FlagsA = 78, JFS_FlagsB = 79,
};

// Flags A (byte 78) and B (byte 79).
inline constexpr BYTE kJfaCollatedSets = 0x01, kJfaManualDuplex = 0x02, kJfaBacksReversed = 0x04,
                      kJfaPromptId = 0x08, kJfaPromptText = 0x10, kJfaRightToLeft = 0x20, kJfaNup = 0x40,
                      kJfaBorders = 0x80;
inline constexpr BYTE kJfbScaledBorders = 0x01, kJfbScaledPages = 0x02, kJfbSheetCopies = 0x04,
                      kJfbBorderInsets = 0x08, kJfbSignatureRounding = 0x10, kJfbPageRepeats = 0x20,
                      kJfbDropBlankSide = 0x40;

// The border option word (JFS_BorderOptionWord): its low byte says what is framed, its
// high byte how.
inline constexpr BYTE kBorderCells = 0x01;  // each cell of a side
inline constexpr BYTE kBorderPages = 0x02;  // each page inside its cell
inline constexpr BYTE kBorderCellsAndPages = kBorderCells | kBorderPages;
inline constexpr BYTE kBorderFrame = 0x01;
inline constexpr BYTE kBorderShadowedFrame = 0x02;
inline constexpr BYTE kBorderInnerLines = 0x04;     // the lines between cells, no outer frame
inline constexpr BYTE kBorderCornerMarks = 0x10;    // marks outside a page's corners
inline constexpr BYTE kBorderCornerCrosses = 0x20;  // crosses on a page's corners
// The border line style (JFS_BorderLineStyle).
inline constexpr SHORT kBorderLineNone = 1, kBorderLineSolid = 2, kBorderLineDash = 3, kBorderLineDot = 4,
                       kBorderLineDashDot = 5, kBorderLineDashDotDot = 6;

struct JobFinishingSettings {
  BYTE b[kJobFinishingSettingsSize];
  WORD U16(size_t at) const { WORD v; std::memcpy(&v, b + at, 2); return v; }
  void SetU16(size_t at, WORD v) { std::memcpy(b + at, &v, 2); }
};

// Bounds of what the end of the document accepts from the job query.
inline constexpr DWORD kJfMaxNupCells = 1024;
inline constexpr DWORD kJfMaxPromptBytes = 65536;

// What is asked of the job and its driver while the record is built and completed.
struct JfSettingsHost {
  BYTE* pSettings;  // the job's settings buffer (the DEVMODE first)
  DWORD cbSettings;
  DWORD dwOffsetPS, dwOffsetSS;
  void* pContext;
  BOOL (*pfnEvaluate)(void* context, const ConditionScript* script);  // not called for NULL
  // The driver's job query: 1 when it answered.
  LONG (*pfnJobQuery)(void* context, LONG kind, void* answer);
  // The core's validation entry, or NULL.
  LONG (*pfnValidate)(void* context, BYTE* record, LONG* downloading);
};

// The bytes that follow the record in the journal's tail.
struct JfTailParts {
  DWORD dwSheetCopies = 1;
  std::vector<DWORD> nupPortrait, nupLandscape;
  DWORD dwPromptId = 0;
  std::vector<BYTE> promptText;
  WORD wPageRepeat = 1;
  std::vector<JournalInsertEntry> inserts;
};

// Nonzero when the job is to be journalled; fills the record and the extra flag.
BOOL BuildJobFinishingSettings(const JfFinishingDescriptor* descriptor, const JfSettingsHost& host,
                               JobFinishingSettings& record, DWORD* extra);
void CompleteJobFinishingSettings(const JfFinishingDescriptor* descriptor, const JfSettingsHost& host,
                                  JobFinishingSettings& record, JfTailParts& tail);
// 1 when the records are equivalent; else asks job query kind 6 and answers 0.
LONG CompareJobFinishingSettings(const JobFinishingSettings& now, const JobFinishingSettings& before,
                                 const JfSettingsHost& host, DWORD* value);
// The JREC_SETTINGS record with its optional parts.
void WriteSettingsRecord(ByteSink& out, const JobFinishingSettings& record, const JfTailParts& tail);

struct JfActionHost {
  void* pContext;
  BOOL (*pfnCondition)(void* context, const void* condition);
  void (*pfnAddOn)(void* context, DWORD a, DWORD moduleId, DWORD b);
  void (*pfnAction)(void* context, DWORD a, DWORD b);
};
void RunActionList(const JfActionStep* list, const JfActionHost& host);

}  // namespace journal
