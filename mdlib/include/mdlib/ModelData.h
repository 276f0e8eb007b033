// The compiled-in model data: the model table, and per model one ModelDescriptor read
// only through GetModelItem. In-memory records: pointers have their native size.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "mdlib/ConditionScript.h"
#include "mdlib/Settings.h"

// ---------------------------------------------------------------- small shapes
// A 32-bit model slot that holds either a small value or the address of a
// ConditionScript (colour capability, media-ready rule, staple, ...): pScript is set
// when the slot names a script, else dwValue holds the value.
struct ValueOrScript {
  DWORD dwValue;
  const ConditionScript* pScript;
};

// {key, value} pairs ended by a pair whose scanned column holds the end mark.
struct ValueMapPair {
  INT32 iKey;    // the public value
  INT32 iValue;  // the private value
};
typedef ValueMapPair ValueMap;
inline constexpr INT32 kValueMapEnd = 0x8000;         // items 24 to 30
inline constexpr INT32 kWideValueMapEnd = 0x8000000;  // items 31 to 34

struct SizePair {
  INT32 cx;
  INT32 cy;
};

// A counted list whose entries belong to the UI core's description format.
struct ModelCountedList {
  DWORD dwCount;
  const void* pEntries;
};

// ---------------------------------------------------------------- command sequences
struct TextRecord;
// One 8-byte step {opcode, operand} of a job command list. The opcode decides what the
// operand is: a number (dwNumber) or a record of the model data (pOperand).
struct CommandStep {
  DWORD dwOpcode;
  DWORD dwNumber;
  const void* pOperand;
};
enum CommandOpcode : DWORD {
  CMD_Return = 0,         // ends a nested list; an all-zero step
  CMD_End = 1,            // ends a top-level list
  CMD_If = 2,             // operand: GuardedSequence
  CMD_BuiltIn = 3,        // operand: TextRecord, dwLength the built-in id, dwFlags its flags
  CMD_AddOnHook = 4,      // operand: AddOnHookStep
  CMD_Literal = 5,        // operand: TextRecord
  CMD_Select = 6,         // operand: SelectStep
  CMD_Number = 7,         // operand: SettingStep
  CMD_String = 8,         // operand: SettingStep
  CMD_InstanceCall = 12,  // operand: InstanceCallStep
  CMD_ListById = 13,      // operand: ListByIdStep
  CMD_SpoolCommand = 17,  // operand: SpoolCommandStep
  CMD_Loop = 18,          // operand: LoopStep
  CMD_Call = 19,          // operand: the sub-list (a CommandSequence)
  CMD_State = 20,         // dwNumber: 0-7
  CMD_Injection = 25,     // operand: InjectionStep
};
typedef CommandStep CommandSequence;

// Flags of a TextRecord. The low byte 1 sends the text through the hex-literal
// writer (the model's PJL lines).
inline constexpr DWORD kTextHexLiteral = 0x1;
inline constexpr DWORD kTextFeatureBegin = 0x100;  // a feature-begin comment before the text (with fDSC)
inline constexpr DWORD kTextFeatureEnd = 0x200;    // a feature-end comment after it
inline constexpr DWORD kTextSkipNoOutput = 0x400;  // nothing in the no-output mode
// A select table ends at a record whose first word is this mark.
inline constexpr DWORD kTextTableEnd = 0xFFFFFFFF;

// Where a step's setting lies.
enum CommandLocationKind : DWORD {
  CLK_Pdev = 0,          // a field of the PDEV, named by a CommandPdevField
  CLK_Settings = 1,      // an offset into the settings buffer
  CLK_PrinterBlock = 2,  // into its printer block (iOffsetPS)
  CLK_SessionBlock = 3,  // into its session block (iOffsetSS)
};
// The PDEV fields a step may name.
// The document title StartDoc keeps goes out escaped for where it lands: in a PJL line
// (a step whose text record carries kTextHexLiteral) with the double quote and bytes
// outside 32-126 replaced; in a DSC comment as DSC text; inside a PostScript string
// literal with parentheses and backslashes escaped.
enum CommandPdevField : INT32 {
  CPF_Title = 1,        // the title as PJL or DSC text
  CPF_TitleString = 2,  // the title inside a PostScript string literal
};

// Types 7 and 8: a setting written as a number or as text. pText, when given, lends
// its flags (skip in the no-output mode; kTextHexLiteral marks a PJL line, in which
// text from outside is written with bytes outside 32-126 and the double quote
// replaced). cbField bounds the read of a string setting (0 for a PDEV field).
struct SettingStep {
  const TextRecord* pText;
  DWORD dwKind;
  INT32 iOffset;
  DWORD cbField;
};
// Type 6: the setting's value picks a record of the table.
struct SelectStep {
  const TextRecord* pTable;
  DWORD dwKind;
  INT32 iOffset;
};
// Type 4.
struct AddOnHookStep {
  DWORD dwModuleId;
  DWORD dwReserved;
  DWORD dwCommand;
};
// Type 12: the instance's slot 48 with a and b.
struct InstanceCallStep {
  DWORD dwUnused;
  INT32 a;
  INT32 b;
};
// Type 13.
struct ListByIdStep {
  DWORD dwReserved[2];
  DWORD dwId;
};
// Type 17: a spool command. The name (commands 0, 5, 18) is the wide string at the
// location, at most cbField bytes; a negative offset sends no name.
struct SpoolCommandStep {
  DWORD dwCommand;
  DWORD dwKind;
  INT32 iOffset;
  DWORD dwNumber;
  const CommandSequence* pList;
  DWORD cbField;
};
// Type 18: the 32-bit setting runs from the start to the end value by the step.
struct LoopStep {
  DWORD dwKind;
  INT32 iOffset;
  const ConditionScript* pStart;
  INT32 iStep;
  const ConditionScript* pEnd;
  const CommandSequence* pList;
};
// Type 25: the stored injections of a point, else the fallback list.
struct InjectionStep {
  DWORD dwPoint;
  const CommandSequence* pFallback;
};

// The operand of a guarded step: run pThen when the script holds, else pElse.
struct GuardedSequence {
  const ConditionScript* pScript;
  const CommandSequence* pThen;
  const CommandSequence* pElse;
};

// A text of a command list: a literal text or a PostScript resource id (ids are below
// 0x10000 and used when pszText is NULL); for built-ins the length word holds the
// built-in id.
struct TextRecord {
  DWORD dwUnused;
  const char* pszText;
  DWORD dwResourceId;
  DWORD dwLength;
  DWORD dwFlags;
  // The feature a text with feature comments sets, by its PPD main keyword and option
  // ("*PageSize Letter"); the comments name it. NULL: no feature comments.
  const char* pszFeature = nullptr;
};

// The one all-zero step that serves as the empty sequence.
extern const CommandSequence g_EmptySequence[1];

// ---------------------------------------------------------------- module table
struct ModuleTableEntry {
  const WCHAR* pszFileName;  // NULL or empty: no module in this slot
  const void* pModuleData;
  DWORD dwModuleId;          // entry 0: the number of the first add-on entry
  INT32 dwRoleStringId;      // -1 for none
  const ConditionScript* pGate;
};

enum ModuleSlot : int {
  MS_Driver = 0,
  MS_Language = 1,
  MS_FontResource = 2,
  MS_UiCore = 3,
  MS_PropertySheet = 4,
  MS_PsCore = 5,
  MS_HelpFile = 6,
  MS_SingleAddOn = 7,
  MS_JobFinishing = 8,
  MS_Player = 13,
  MS_SpoolHook = 14,
  MS_JobTicket = 26,
  MS_SecondCore = 30,
};
inline constexpr DWORD kWatermarkAddOnId = 6969;
inline constexpr DWORD kSampleAddOnId = 5151;

// The two members of one add-on: the first entry of a pair is the graphics member,
// the second the UI member. An add-on named by entry 7 alone serves both sides.
struct AddOnEntries {
  int iGraphicsEntry;
  int iUiEntry;
};

// ---------------------------------------------------------------- papers, bins, resolutions
struct PaperGeometry {
  INT32 iWidth;
  INT32 iHeight;
  INT32 iPrintableWidth;
  INT32 iPrintableHeight;
  INT32 iLeft;
  INT32 iTop;
};

enum PaperUnitClass : BYTE { PUC_Metric = 1, PUC_Inch = 2 };
inline constexpr DWORD kUserDefinedPaperId = 256;

struct PaperRecord {
  DWORD dwPaperId;     // DMPAPER value, or a private id above 256
  DWORD dwNameId;      // string id in the language module
  const PaperGeometry* pPortrait;
  const PaperGeometry* pLandscape;
  BYTE bFlag;
  BYTE bUnitClass;     // PaperUnitClass
  WORD wReserved;
  const ConditionScript* pScript;  // NULL: always offered
  ValueOrScript mediaReady;        // 0 ready, 1 never, else a script that must yield 1
};

struct BinOption {
  DWORD dwBinValue;  // the dmDefaultSource value
  DWORD dwNameId;
  const ConditionScript* pScript;  // NULL: always offered
};

struct ResolutionOption {
  INT32 iX;
  INT32 iY;
  const ConditionScript* pScript;
  const char* pszCommand;  // the PostScript that selects it
};

// Item 23: groups {bin value, accepted paper ids..., kBinGroupEnd}, then kBinTableEnd.
inline constexpr DWORD kAnyPaper = 0xFFFF;
inline constexpr DWORD kBinGroupEnd = 0x4000;
inline constexpr DWORD kBinTableEnd = 0x8000;

struct CopiesRule {
  INT32 iMaxCopies;  // 0x8000 ends the list
  const ConditionScript* pScript;
};

// {default public value, script}: the feature is offered when the value is not 0 and
// the script holds (items 50, 51).
struct FeatureDefault {
  INT32 iDefault;
  const ConditionScript* pScript;
};

struct OutputFormat {
  const char* pszName;
  DWORD dwReserved;
};

struct NupOption {
  INT32 iPagesPerSheet;
  const ConditionScript* pScript;
};

struct PersonalityRecord {
  WCHAR szName[32];
  ValueOrScript rule;  // 1 or a script that holds
};

struct PrintRateRecord {
  ValueOrScript kind;  // 0 unknown, 1 fixed, else a script
  DWORD dwPagesPerMinute;
  DWORD dwRate;
  DWORD dwRateUnit;
};

// Font-management commands: the record's field 8 names a block whose fields 3 to 9
// are seven command sequences.
struct FontManagementCommandBlock {
  DWORD dwReserved[3];
  const CommandSequence* pSequences[7];
};
struct FontManagementRecord {
  DWORD dwReserved[8];
  const FontManagementCommandBlock* pCommands;
};

// ---------------------------------------------------------------- page overlays
struct SettingRef {
  DWORD dwBlock;  // 1 document, 2 printer, 3 session
  DWORD dwOffset;
};
struct OverlayDeleteTarget {
  SettingRef check;
  DWORD dwNameId;
};
struct OverlayListBindingDesc {
  SettingRef macroId;
  SettingRef macroDest;
  SettingRef macroName;
  DWORD dwEventId;
};
// The model's page-overlay record (item 67).
struct OverlayDescriptor {
  DWORD dwStringIds[17];  // words 0-16
  DWORD dwDeleteTargetCount;
  const OverlayDeleteTarget* pDeleteTargets;
  DWORD dwBindingCount;
  const OverlayListBindingDesc* pBindings;
  DWORD dwEventIds[8];  // words 21-28
  DWORD dwFlags;        // word 29
  DWORD dwCounterEventIds[2];  // words 30, 31
};
struct OverlayGates {
  const ConditionScript* pGates[4];
};

// ---------------------------------------------------------------- core model record
// One setting's value map for the core: values[r] is the mapped value of raw value r;
// the values end with -1, the maps with a SettingId of -1.
struct SettingValueMap {
  INT32 iSettingId;
  const INT32* pValues;
};

struct NupGridPair {
  INT32 iPagesPerSheet;  // 0 or less ends the list
  INT32 iColumns;
};

struct ImageEncodingChoice {
  INT32 fIsLocation;
  INT32 iValue;        // an encoding code, or a SettingLocation when fIsLocation is set
  INT32 iTableLength;
  const INT32* pTable; // encoding codes indexed by the setting's value
};
struct ImageEncodingRecord {
  INT32 iKey;                   // bits per pixel; 0 marks the set's default record
  DWORD dwSmallImageLimit;
  DWORD dwNarrowRowLimit;
  ImageEncodingChoice choices[3];
};
struct ImageEncodingSet {
  INT32 iCount;
  const ImageEncodingRecord* pRecords;
};

struct ImageParameter {
  INT32 fIsLocation;
  INT32 iValue;
};
struct ImageParameterRecord {
  ImageParameter values[3];
};

// The grey-weight words of field 49 (byte 0 red, byte 1 green, byte 2 blue), indexed
// by the value at field 48's location; an index outside the table is not taken.
struct GreyWeightTable {
  DWORD cEntries;
  const DWORD* pWeights;
};

// Entries of the core's printer-memory table (field 3): iPrinterMemory 0 .. 1024 MB.
// The table carries no count, so its readers check the index against this one.
inline constexpr DWORD kCorePrinterMemoryEntries = 1025;

// Bits of the core's model flag word (field 23 below).
inline constexpr DWORD kModelFlagType42Download = 0x8;       // Type 42 font download allowed
inline constexpr DWORD kModelFlagPrologAtStartDoc = 0x8000;  // the prolog goes out at StartDoc

// Item 59: the core's model parameters, field by field (field numbers in comments).
struct CoreModelRecord {
  DWORD dwVersion;                          // 0
  DWORD cbSize;                             // 1
  const SettingValueMap* pValueMaps;        // 2
  const INT32* pPrinterMemoryTable;         // 3: bytes per iPrinterMemory index
  const void* pTable4;                      // 4
  const BYTE* pCell5;                       // 5
  const BYTE* pCell6;                       // 6
  const char* pszEndOfJobText;              // 7
  const CommandSequence* pJobEvent32769;    // 8
  // 9-14: the lists of the player's built-in emitters, handed out by number 0-5 in
  // the order of fields 9, 10, 13, 14, 11, 12.
  const CommandSequence* pEmitterLists[6];
  DWORD dwReserved15;                       // 15: not read by the core
  const NupGridPair* pNupGrid;              // 16
  DWORD dwReserved17[3];                    // 17-19: not read by the core
  DWORD dwDefaultScreenAngle;               // 20
  DWORD dwDefaultScreenFrequency;           // 21
  DWORD dwPSVersion;                        // 22
  DWORD dwModelFlags;                       // 23
  const WCHAR* pFontSubstitutes;            // 24: pairs of wide strings, ended by ""
  const CommandSequence* pJobEvents[4];     // 25-28: job events 32770-32773
  DWORD dwType1ThresholdModeLocation;       // 29
  DWORD dwType1ThresholdLocation;           // 30
  DWORD dwType42SizeRuleLocation;           // 31
  DWORD dwTbcpSwitchLocation;               // 32
  DWORD dwTbcpOffValue;                     // 33
  DWORD dwUpperThresholdModeLocation;       // 34
  DWORD dwUpperThresholdLocation;           // 35
  DWORD dwUnitsPerEmLocation;               // 36
  DWORD dwUnitsPerEmFallback;               // 37
  DWORD dwUnitsPerEmTableLength;            // 38
  const INT32* pUnitsPerEmTable;            // 39
  DWORD dwImageEncodingSetLocation;         // 40
  DWORD dwImageEncodingSetCount;            // 41
  const ImageEncodingSet* pImageEncodingSets;  // 42
  DWORD dwImageParameterLocation;           // 43
  DWORD dwImageParameterCount;              // 44
  const ImageParameterRecord* pImageParameters;  // 45
  DWORD dwFlateLevelLocation;               // 46
  DWORD dwBinaryTokenLocation;              // 47
  DWORD dwGreyWeight;                       // 48: word or location
  const GreyWeightTable* pGreyWeightTable;  // 49
  const WCHAR* pType42ExcludedFonts;        // 50
  INT32 iFontSizeLimitKB;                   // 51
  DWORD dwPathPointLimit;                   // 52
  const char* pszTitleForbiddenChars;       // 53
  const ConditionScript* const* ppFontCondition;  // 54
  DWORD dwComplexClipFallbackLocation;      // 55: see PsIsBrushFlagClear
  DWORD dwIdentifyLocation;                 // 56
  INT32 iModelPercent;                      // 57
  DWORD dwRopSwitch;                        // 58
  DWORD dwCapabilityFlagLocation;           // 59
  DWORD dwReserved60;                       // 60
};

// ---------------------------------------------------------------- model descriptor
enum ModelItemId : DWORD {
  MI_ModelDataVersion = 0,
  MI_DriverVersion = 1,
  MI_DevmodeSize = 2,
  MI_SessionBlockOffset = 3,
  MI_SettingsBufferSize = 4,
  MI_DefaultDevmode = 5,
  MI_DefaultPrinterBlock = 8,
  MI_ModuleCount = 9,
  MI_ModuleTable = 10,
  MI_JobStartCommands = 11,
  MI_JobEndCommands = 12,
  MI_SpareEventCommands = 13,
  MI_SheetStartCommands = 14,
  MI_SheetEndCommands = 15,
  MI_SettingsSchema = 16,
  MI_PageTable = 17,
  MI_MessageListA = 18,
  MI_MessageListB = 19,
  MI_MessageListC = 20,
  MI_DevmodeRuleScript = 21,
  MI_ExtraItemTable = 22,
  MI_BinPaperTable = 23,
  MI_BinCopiesLimit = 24,
  MI_ResolutionMap = 25,
  MI_TrueTypeMap = 26,
  MI_OrientationMap = 27,
  MI_DuplexMap = 28,
  MI_CollateMap = 29,
  MI_ColorMap = 30,
  MI_MediaTypeMap = 31,
  MI_WideMap32 = 32,
  MI_WideMap33 = 33,
  MI_WideMap34 = 34,
  MI_MaxCopiesRules = 35,
  MI_FieldDictionary = 36,
  MI_Item37 = 37,
  MI_Resolution = 38,
  MI_PaperCount = 39,
  MI_PaperTable = 40,
  MI_MaxCustomSize = 41,
  MI_MinCustomSize = 42,
  MI_BinCount = 43,
  MI_BinTable = 44,
  MI_ResolutionCount = 45,
  MI_ResolutionTable = 46,
  MI_Item47 = 47,
  MI_TrueTypeCaps = 48,
  MI_LandscapeAngle = 49,
  MI_DuplexDefault = 50,
  MI_CollateDefault = 51,
  MI_Item52 = 52,
  MI_Item53 = 53,
  MI_OutputFormatCount = 54,
  MI_OutputFormats = 55,
  MI_FontManagement = 56,
  MI_Item57 = 57,
  MI_Item58 = 58,
  MI_CoreModelRecord = 59,
  MI_PrinterClass = 60,
  MI_Item61 = 61,
  MI_Item62 = 62,
  MI_InstanceFlag = 63,
  MI_PaperRecordSize = 64,
  MI_Item65 = 65,
  MI_ScriptRecords = 66,
  MI_OverlayDescriptor = 67,
  MI_Item68 = 68,
  MI_ColorCapability = 70,
  MI_MediaReadyRule = 71,
  MI_NupCount = 72,
  MI_NupTable = 73,
  MI_PersonalityCount = 74,
  MI_Personalities = 75,
  MI_PrinterMemoryRule = 76,
  MI_PrintRate = 77,
  MI_Staple = 78,
  MI_HtmlControlData = 79,
  MI_Item80 = 80,
  MI_Item81 = 81,
  MI_Item82 = 82,
  MI_OptionalCoreArgument = 83,
  MI_OverlayGates = 84,
  MI_Item85 = 85,
  MI_Item86 = 86,
  MI_Item87 = 87,
};
inline constexpr DWORD kLastModelItemId = 87;

// One model's data. Every item lies in id order; GetModelItem hands out the address
// of an item, so that a caller reads a pointer item through one more dereference.
struct ModelDescriptor {
  DWORD dwModelDataVersion;                       // 0
  DWORD dwDriverVersion;                          // 1
  DWORD dwDevmodeSize;                            // 2
  DWORD dwSessionBlockOffset;                     // 3
  DWORD dwSettingsBufferSize;                     // 4
  const DocumentSettingsBlock* pDefaultDevmode;   // 5
  const PrinterSettingsBlock* pDefaultPrinterBlock;  // 8
  DWORD dwModuleCount;                            // 9
  const ModuleTableEntry* pModuleTable;           // 10
  const CommandSequence* pJobStartCommands;           // 11: job event 0
  const CommandSequence* pJobEndCommands;           // 12: job event 1
  const CommandSequence* pSpareEventCommands;           // 13: job event 4
  const CommandSequence* pSheetStartCommands;           // 14: job event 2
  const CommandSequence* pSheetEndCommands;           // 15: job event 3
  const SettingsSchemaRow* pSettingsSchema;       // 16
  const ModelCountedList* pPageTable;             // 17
  const ModelCountedList* pMessageListA;          // 18
  const ModelCountedList* pMessageListB;          // 19
  const ModelCountedList* pMessageListC;          // 20
  const ConditionScript* pDevmodeRuleScript;      // 21
  const ModelCountedList* pExtraItemTable;        // 22
  const DWORD* pBinPaperTable;                    // 23
  const ValueMap* pBinCopiesLimit;                // 24
  const ValueMap* pResolutionMap;                 // 25
  const ValueMap* pTrueTypeMap;                   // 26
  const ValueMap* pOrientationMap;                // 27
  const ValueMap* pDuplexMap;                     // 28
  const ValueMap* pCollateMap;                    // 29
  const ValueMap* pColorMap;                      // 30
  const ValueMap* pMediaTypeMap;                  // 31
  const ValueMap* pWideMap32;                     // 32
  const ValueMap* pWideMap33;                     // 33
  const ValueMap* pWideMap34;                     // 34
  const CopiesRule* pMaxCopiesRules;              // 35
  const FieldDictionaryEntry* pFieldDictionary;   // 36
  DWORD dwItem37;                                 // 37
  DWORD dwResolution;                             // 38
  DWORD dwPaperCount;                             // 39
  const PaperRecord* pPaperTable;                 // 40
  SizePair maxCustomSize;                         // 41
  SizePair minCustomSize;                         // 42
  DWORD dwBinCount;                               // 43
  const BinOption* pBinTable;                     // 44
  DWORD dwResolutionCount;                        // 45
  const ResolutionOption* pResolutionTable;       // 46
  DWORD dwItem47;                                 // 47
  WORD wTrueTypeCaps;                             // 48
  WORD wLandscapeAngle;                           // 49
  const FeatureDefault* pDuplexDefault;           // 50
  const FeatureDefault* pCollateDefault;          // 51
  DWORD dwItem52;                                 // 52
  DWORD dwItem53;                                 // 53
  DWORD dwOutputFormatCount;                      // 54
  const OutputFormat* pOutputFormats;             // 55
  const FontManagementRecord* pFontManagement;    // 56
  INT32 iItem57;                                  // 57
  INT32 iItem58;                                  // 58
  const CoreModelRecord* pCoreModelRecord;        // 59
  DWORD dwPrinterClass;                           // 60
  DWORD dwItem61;                                 // 61
  const void* pItem62;                            // 62
  DWORD dwInstanceFlag;                           // 63
  DWORD dwPaperRecordSize;                        // 64
  DWORD dwItem65;                                 // 65
  const ConditionScript* const* ppScriptRecords;  // 66: [0] the record-mode script
  const OverlayDescriptor* pOverlayDescriptor;    // 67
  DWORD dwItem68;                                 // 68
  ValueOrScript colorCapability;                  // 70
  ValueOrScript mediaReadyRule;                   // 71
  DWORD dwNupCount;                               // 72
  const NupOption* pNupTable;                     // 73
  DWORD dwPersonalityCount;                       // 74
  const PersonalityRecord* pPersonalities;        // 75
  ValueOrScript printerMemoryRule;                // 76
  const PrintRateRecord* pPrintRate;              // 77
  ValueOrScript staple;                           // 78
  DWORD dwHtmlControlData;                        // 79
  DWORD dwItem80;                                 // 80
  DWORD dwItem81;                                 // 81
  DWORD dwItem82;                                 // 82
  DWORD dwOptionalCoreArgument;                   // 83
  const OverlayGates* pOverlayGates;              // 84
  DWORD dwItem85;                                 // 85
  DWORD dwItem86;                                 // 86
  DWORD dwItem87;                                 // 87
  // Beyond the numbered items (GetModelItem hands out none of it): the model's rule
  // for whether document settings make a secure job (SecureJob.h); NULL for a model
  // that prints none.
  bool (*pfnSettingsMakeSecureJob)(const BYTE* settings, size_t size);
};

// ---------------------------------------------------------------- model table
struct ModelTableEntry {
  WCHAR szModelName[32];
  const ModelDescriptor* pDescriptor;
};
struct ModelTable {
  const ModelTableEntry* pEntries;
  DWORD dwModelCount;
};
extern const ModelTable g_ModelTable;
// The form name given to a paper that has no name.
extern const WCHAR g_szUnknownFormName[];

// The address of one item of a descriptor; NULL for ids 6, 7, 69, above 87, or a NULL
// descriptor. Driver instance slot 28 on both sides.
void* WINAPI GetModelItem(const ModelDescriptor* descriptor, DWORD itemId);

// The index of the model whose name equals `name` exactly; -1 when none or NULL.
int FindModelIndex(const WCHAR* name);

// Entry `index` of the descriptor's module table; NULL outside the table.
const ModuleTableEntry* GetModuleTableEntry(const ModelDescriptor* descriptor, int index);
// Whether an entry names a module file (a NULL entry, a NULL or empty name: no).
bool IsModuleNamed(const ModuleTableEntry* entry);

// The number of add-on records a driver instance of this model holds, and the module
// table entries of add-on `index` (0-based); FALSE when the index is out of range.
int GetAddOnCount(const ModelDescriptor* descriptor);
BOOL GetAddOnEntries(const ModelDescriptor* descriptor, int index, AddOnEntries* entries);

// ---------------------------------------------------------------- value maps
// How a search translates: private to public, public to private, or check a public
// value against the model's offer.
enum TranslateMode : INT32 {
  TM_PrivateToPublic = 0,
  TM_PublicToPrivate = 1,
  TM_CheckPublic = 2,
};

// Search a map ended by kValueMapEnd (SearchValueMap) or kWideValueMapEnd
// (SearchWideValueMap); *notFound is 1 unless the key itself was found.
INT32 SearchValueMap(const ValueMap* map, INT32 fallback, INT32 key, INT32 mode, INT32* notFound);
INT32 SearchWideValueMap(const ValueMap* map, INT32 fallback, INT32 key, INT32 mode, INT32* notFound);
