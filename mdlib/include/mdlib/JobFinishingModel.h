// The job-finishing recorder's model record, reached through module-table entry 8's
// data (an array of JfModelDescriptor pointers indexed by model index), and the
// answer records of the graphics side's job query hook (driver instance slot 54).
// In-memory records between our own modules: the system's field order, native
// pointer sizes. Fields whose entries only the recorder reads stay untyped here.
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

// One entry of the N-up table, indexed by iMultiImage - 1.
struct JfNupEntry {
  DWORD dwPagesPerSide;
  WORD wColumns;
  WORD wUnused;
};

struct JfModelDescriptor {
  DWORD dwTag;                                   // 3
  DWORD cbSize;                                  // 156
  DWORD dwFlags;
  const CommandSequence* pPageStartActions;
  const CommandSequence* pPageEndActions;
  const ConditionScript* pJournalAlways;
  const ConditionScript* pReverseBacks;
  DWORD dwNupOrderLocation;
  DWORD dwLayoutModeLocation;
  DWORD dwBorderOptionLocation;
  DWORD dwBookletSwitchLocation;
  DWORD dwUnused44;
  DWORD dwOutputOrderLocation;
  DWORD dwPagePaperLocation;
  DWORD dwAlignmentLocation;
  DWORD dwScalePercentLocation;
  DWORD dwUnitDivisorLocation;
  DWORD dwPageChangeLocation;
  DWORD dwPosterOverlapLocation;
  const void* pNupOrderMap;
  const void* pLayoutModeMap;
  const void* pBorderOptions;
  const void* pBookletSwitchMap;
  const void* pBookletPaperMap;
  const JfNupEntry* pNupTable;                   // 10 entries
  const void* pOutputOrderMap;
  const void* pAlignmentMap;
  const void* pPageChangeMap;
  const ConditionScript* pDownloadAllTrueType;
  const ConditionScript* pScaleBorders;
  const ConditionScript* pRightToLeft;
  const ConditionScript* pNoManualDuplex;
  const ConditionScript* pNoCollatedSets;
  DWORD dwRotationRuleLocation;
  const void* pRotationRules;
  const ConditionScript* pHidePlayer;
  const ConditionScript* pDropTrailingBlank;
  DWORD dwCellRepeatLocation;
  const void* pCellRepeatMap;
};
inline constexpr DWORD kJfNupTableEntries = 10;

// ---------------------------------------------------------------- job query answers
// Kinds of the graphics side's job query hook.
enum JobQueryKind : LONG {
  JQK_HostImposition = 4,  // asked by the core
  JQK_OutputOrderCopies = 3,   // {page count, output order, sheet copies}
  JQK_NupOrder = 5,
  JQK_SettingsChanged = 6,     // asked when a reset changes the finishing settings
  JQK_GutterCreep = 7,
  JQK_PageEvent = 8,
  JQK_BindingLayout = 10,
  JQK_FontSubstitution = 13,   // the characters the driver asks the player to substitute
};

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
