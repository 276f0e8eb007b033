// The job-finishing recorder's model record, reached through module-table entry 8's
// data (an array of JfModelDescriptor pointers indexed by model index), and the
// answer records of the graphics side's job query hook (driver instance slot 54).
// In-memory records between our own modules: the system's field order, native
// pointer sizes. The descriptor is typed here once; the journal library and the
// graphics DLL read the same record.
#pragma once

#include <windows.h>

#include "mdlib/ConditionScript.h"
#include "mdlib/ModelData.h"

inline constexpr DWORD kJfModelDescriptorTag = 3;
inline constexpr DWORD kJfModelDescriptorSize = 156;  // the record's size in the system's model data

// Flags of dwFlags.
inline constexpr DWORD kJfNoManualDuplex = 0x01;
inline constexpr DWORD kJfNoCollatedSets = 0x02;
inline constexpr DWORD kJfOmitApplicationInfo = 0x10;

namespace journal {

// A value map: an option index read at a setting location picks an entry; an index
// outside the map counts as absent.
struct JfValueMap {
  DWORD cEntries;
  const DWORD* pValues;
};

struct JfBorderOption {
  BYTE abOption[16];     // copied to settings offsets 4 to 19
  const SHORT* pInsets;  // 4 values copied to offset 20, or NULL
};

struct JfRotationRule {  // 32 bytes in the system's terms
  DWORD dwKind;
  WORD wSideOrientationPortrait, wSideOrientationLandscape;
  DWORD dwSideTurnPortrait, dwSideTurnLandscape;
  DWORD dwPageTurningMode;
  WORD wCellOrientationPortrait, wCellOrientationLandscape;
  WORD wTurnAnglePortrait, wTurnAngleLandscape;
  DWORD dwTurnDirectionSource;
};

struct JfBookletPaper {
  SHORT sPaper, sOrientation, sMappedPaper, sMappedOrientation;
};

// One entry of the N-up table, indexed by iMultiImage - 1.
struct JfNupTableEntry {
  DWORD dwPagesPerSide;
  WORD wColumns;
  WORD wUnused;
};

// A page action list: 8-byte steps {opcode, operand}; 1 ends, 0 returns from a nested
// list, 2 branches on a condition, 4 calls an add-on, 12 the instance's action service.
struct JfActionStep {
  DWORD dwOpcode;
  const void* pOperand;
};
struct JfBranch {
  const void* pCondition;
  const JfActionStep* pIfTrue;
  const JfActionStep* pIfFalse;
};

// Flags of dwFlags.
inline constexpr DWORD kJfFlagNoManualDuplex = kJfNoManualDuplex;
inline constexpr DWORD kJfFlagNoCollatedSets = kJfNoCollatedSets;
inline constexpr DWORD kJfFlagOmitApplication = kJfOmitApplicationInfo;

// The model's job-finishing descriptor, every table with its length.
struct JfFinishingDescriptor {
  DWORD dwTag;   // 3
  DWORD dwSize;  // 156
  DWORD dwFlags;
  const JfActionStep* pPageStartActions;      // 12
  const JfActionStep* pPageEndActions;        // 16
  const ConditionScript* pJournalAlways;      // 20
  const ConditionScript* pReverseBacks;       // 24
  DWORD dwNupOrderLocation;                   // 28
  DWORD dwLayoutModeLocation;                 // 32
  DWORD dwBorderOptionLocation;               // 36
  DWORD dwBookletSwitchLocation;              // 40
  DWORD dwOutputOrderLocation;                // 48
  DWORD dwPagePaperLocation;                  // 52
  DWORD dwAlignmentLocation;                  // 56
  DWORD dwScalePercentLocation;               // 60 (u16)
  DWORD dwUnitDivisorLocation;                // 64 (u16)
  DWORD dwPageChangeLocation;                 // 68
  DWORD dwPosterOverlapLocation;              // 72 (u16)
  JfValueMap nupOrderMap;                     // 76
  JfValueMap layoutModeMap;                   // 80
  const JfBorderOption* pBorderOptions;       // 84
  DWORD cBorderOptions;
  JfValueMap bookletSwitchMap;                // 88
  const JfBookletPaper* pBookletPapers;       // 92, ended by paper -1
  const JfNupTableEntry* pNupTable;           // 96, by pages-per-sheet option - 1
  DWORD cNupTable;
  JfValueMap outputOrderMap;                  // 100
  JfValueMap alignmentMap;                    // 104
  JfValueMap pageChangeMap;                   // 108
  const ConditionScript* pDownloadAllTrueType;  // 112
  const ConditionScript* pScaleBorders;       // 116
  const ConditionScript* pRightToLeft;        // 120
  const ConditionScript* pNoManualDuplex;     // 124
  const ConditionScript* pNoCollatedSets;     // 128
  DWORD dwRotationRuleLocation;               // 132
  const JfRotationRule* pRotationRules;       // 136
  DWORD cRotationRules;
  const ConditionScript* pHidePlayer;         // 140
  const ConditionScript* pDropTrailingBlank;  // 144
  DWORD dwCellRepeatLocation;                 // 148
  JfValueMap cellRepeatMap;                   // 152
};

// The descriptor of this build's model.
const JfFinishingDescriptor* QLambra340FinishingDescriptor();

}  // namespace journal

// The model data's name for the descriptor and its N-up entries.
using JfModelDescriptor = journal::JfFinishingDescriptor;
using JfNupEntry = journal::JfNupTableEntry;

// Module-table entry 8's data: one descriptor pointer per model of the model table.
extern const JfModelDescriptor* const g_JfModelDescriptors[1];
inline constexpr DWORD kJfNupTableEntries = 10;

// ---------------------------------------------------------------- job query answers
// Kinds of the graphics side's job query hook.
enum JobQueryKind : LONG {
  JQK_HostImposition = 4,  // asked by the core
  JQK_OutputOrderCopies = 3,   // {page count, output order, sheet copies}
  JQK_NupOrder = 5,
  JQK_SettingsChanged = 6,     // asked when a reset changes the finishing settings
  JQK_GutterCreep = 7,
  JQK_DriverOrder = 8,         // the player's side order for output order 4 (DriverOrderAnswer)
  JQK_BindingLayout = 10,
  JQK_FontSubstitution = 13,   // the characters the driver asks the player to substitute
  JQK_CoverSheet = 25,         // a front (1) or back (-1) cover of the job
};

// Kind 8: the side order of output order 4, for the sides of one copy. The answer
// names the sides (1-based) in print order in the entries after its head; answered
// TRUE with no entries, the order stays as the player built it.
struct DriverOrderAnswer {
  DWORD dwSides;     // the sides of one copy, as asked
  DWORD cCapacity;   // the entries the block holds
  DWORD cEntries;    // the entries answered
};
// The output order setting (iPrnOrder) whose order the graphics DLL gives: the physical
// sheets in reverse order, each keeping its front before its back. (1, reverse by
// side, is the model's own for the Layout page's saddle stitch.)
inline constexpr INT32 kPrnOrderSheetsReversed = 2;

// Kind 25: the recorder's cover entry, prepared for the position asked about (page
// source = position, paper, source and media type of the DEVMODE); the answer changes
// it and answers 1 when the job has that cover. The journal's cover entry has the same
// fields in the same order.
struct CoverSheetQuery {
  INT32 iPosition;     // 1 front cover, -1 back cover
  INT32 iPageSource;   // -1 the last page, else the first
  INT32 fBothSides;
  INT32 fExtraSheet;   // nonzero: the cover is a sheet of its own; its page stays in the body
  BYTE bFlags;         // bit 0 blank cover, bit 1 paper size given, bit 2 source given, bit 3 media type given
  SHORT sPaperSize;
  SHORT sPaperSource;
  INT32 iMediaType;
};
inline constexpr BYTE kCoverBlank = 0x01;
inline constexpr BYTE kCoverSourceGiven = 0x04;

// Kind 5. Without pOrder: dwCount and dwSecond are answered. With pOrder: the page
// order of the N-up index goes to pOrder and the second list to pReversed; each list
// holds cCapacity entries, and an order longer than that is refused.
struct NupOrderQuery {
  DWORD dwCount;
  DWORD dwSecond;
  DWORD* pOrder;
  DWORD* pReversed;
  DWORD cCapacity;
};
inline constexpr DWORD kMaxNupOrderEntries = 16;

// Kind 7.
struct GutterCreepAnswer {
  WORD wGutter;
  WORD wCreep;
  DWORD dwReserved1;
  DWORD dwReserved2;
};
static_assert(sizeof(GutterCreepAnswer) == 12);

// Kind 10: the page turning of a bound N-up job, in the layout of the recorder's
// rotation rule entries.
#pragma pack(push, 2)
struct BindingLayout {
  DWORD dwRuleKind;
  WORD wSideOrientationPortrait;
  WORD wSideOrientationLandscape;
  DWORD dwSideTurnPortrait;
  DWORD dwSideTurnLandscape;
  DWORD dwPageTurningMode;
  WORD wCellOrientationPortrait;   // of the first pages
  WORD wCellOrientationLandscape;
  WORD wTurnAnglePortrait;
  WORD wTurnAngleLandscape;
  DWORD dwTurnDirectionSource;
};
#pragma pack(pop)
static_assert(sizeof(BindingLayout) == 32);
