// The data of the one model of this build, "QUMBERA q-LAMBRA340-460 QZ-PSL3".
#include <algorithm>
#include <array>

#include "mdlib/JobFinishingModel.h"
#include "mdlib/ModelData.h"
#include "mdlib/SheetTables.h"
#include "QLambra340Jobs.h"
#include "QLambra340Overlay.h"
#include "QLambra340Pages.h"

const ConditionScript g_AlwaysTrueScript[2] = {1, OpEnd};
const CommandSequence g_EmptySequence[1] = {{CMD_Return, 0, nullptr}};
const WCHAR g_szUnknownFormName[] = u"Unknown";

namespace {

constexpr INT32 Loc(SettingBlock block, DWORD offset) { return MakeSettingLocation(block, offset); }
constexpr INT32 kJobFinishType = Loc(SB_Session, offsetof(SessionSettingsBlock, iJobFinishType));
constexpr INT32 kPedestal = Loc(SB_Printer, offsetof(PrinterSettingsBlock, szPedestal));
constexpr INT32 kExtLCF = Loc(SB_Printer, offsetof(PrinterSettingsBlock, iExtLCF));
static_assert(kJobFinishType == 0xC134 && kPedestal == 0x4534 && kExtLCF == 0x4538);

// ---------------------------------------------------------------- scripts
// The watermark add-on is offered while the job is rendered normally or recorded for
// the finishing player (iJobFinishType 0 or 1), not for the player's replay (2).
const ConditionScript kWatermarkGate[] = {
    kJobFinishType, 0, OpEq, kJobFinishType, 1, OpEq, 1, 1, OpEq, OpAnd,
    kJobFinishType, 2, OpEq, 1, 0, OpEq, OpAnd, OpOr, OpOr, OpEnd};
const ConditionScript kPedestalNotOne[] = {kPedestal, 1, OpNe, OpEnd};   // 1st and 2nd pedestal
const ConditionScript kPedestalNotZero[] = {kPedestal, 0, OpNe, OpEnd};  // tandem LCF
const ConditionScript kExternalLcf[] = {kExtLCF, 1, OpEq, OpEnd};
const ConditionScript kNever[] = {1, 0, OpEq, OpEnd};                    // the inserter

// ---------------------------------------------------------------- defaults
// The model's default document block. Values the driver's rules state are marked
// "given"; the rest are chosen here as a user of this printer would expect.
constexpr DocumentSettingsBlock MakeDefaultDevmode() {
  DocumentSettingsBlock d{};
  d.dmSpecVersion = 0x401;         // given
  d.dmDriverVersion = 0x40C;       // low word of the driver version
  d.dmSize = sizeof(DEVMODEW);
  d.dmDriverExtra = sizeof(DocumentSettingsBlock) - sizeof(DEVMODEW);
  d.dmFields = 0xFF13;             // given
  d.dmOrientation = 1;             // given
  d.dmPaperSize = 0;               // given: Letter or A4 by the user's locale
  d.dmScale = 100;                 // given
  d.dmCopies = 1;                  // given
  d.dmDefaultSource = 7;           // given: auto select
  d.dmPrintQuality = 600;          // given
  d.dmColor = 1;                   // given
  d.dmDuplex = 1;                  // given
  d.dmYResolution = 600;           // given
  d.dmTTOption = 4;                // given
  d.dmCollate = 0;                 // given
  d.dmICMMethod = 1;               // given
  d.dmICMIntent = 1;               // given
  d.dmMediaType = 1;               // given
  d.dmDitherType = 1;              // given
  d.iVersion = kPrivateDevmodeVersion;  // given
  const char16_t port[] = u"LPT1:";     // given
  for (size_t i = 0; i < sizeof(port) / sizeof(port[0]); ++i) d.szPortName[i] = port[i];
  d.iPublicDevmodeSize = sizeof(DocumentSettingsBlock);
  d.iNumberOfAddOns = 1;           // given
  d.iOffsetPS = kPrinterBlockOffset;
  d.iOffsetSS = kSessionBlockOffset;
  // Private fields, in step with the public ones through the model's maps.
  d.iOrientation = 0;              // portrait
  d.iPaperSize = 0;                // chosen: Letter, the first paper
  d.iPaperWidth = 2550;            // chosen: Letter in 300-dpi units
  d.iPaperHeight = 3300;
  d.iCopies = 1;                   // given
  d.iPaperSource = 0;              // auto select, the first bin
  d.iColour = 1;                   // given
  d.iDuplex = 0;                   // simplex
  d.iTTOption = 2;                 // dmTTOption 4
  d.iCollate = 0;
  d.iICMMethod = 1;                // chosen: as the public field
  d.iICMIntent = 1;
  d.iMediaType = 0;                // dmMediaType 1
  d.iDitherType = 1;
  d.iResolution = 1;               // 600 dpi (resolution map {600 -> 1})
  d.iScale = 100;                  // given
  d.iMultiImage = 0;               // one page per sheet
  d.iMacroMode = 0;                // chosen: page overlays off
  d.iOutputDestination = 0;        // chosen: print to the printer
  d.fSendHeader = TRUE;            // chosen: the prolog always opens the driver's procedure set
  d.fErrHandler = FALSE;           // chosen
  d.fDSC = TRUE;                   // chosen: conforming document structuring comments
  d.fLZW = FALSE;                  // chosen: plain job body
  d.fCompressBitmaps = FALSE;      // chosen
  d.fOutputProtocol = 0;           // chosen: binary (1 ASCII85, 2 TBCP, 3 binary behind a mode switch)
  d.iBPP = 3;                      // chosen: 8 bits per pixel
  d.fPSLev3 = FALSE;               // chosen: the model's interpreter is level 2 (version 0x2013)
  d.ControlD = 0;                  // chosen: no Ctrl-D around the job
  d.iPJLCommand = 1;               // chosen: PJL job header and end of job
  return d;
}

constexpr PrinterSettingsBlock MakeDefaultPrinterBlock() {
  PrinterSettingsBlock p{};
  p.iDuplexUnit = 1;               // chosen: the duplex unit is standard on this model
  p.iCollateUnit = 1;              // chosen
  p.iPrinterMemory = 64;           // chosen: 64 MB (index into the core's memory table)
  p.iDownloadFontFmt = 0;          // chosen: TrueType as Type 1 outlines
  p.fUsePrinterFonts = TRUE;       // chosen
  p.fSubstituteFonts = TRUE;       // chosen: the model's substitution table
  p.iJobTimeout = 0;               // chosen: no limit
  p.iWaitTimeout = 300;            // chosen: seconds
  p.iHeaderDestination = 0;        // chosen
  p.iScreenFrequency = 750;        // chosen: ten times the model's 75 lines per inch
  p.iScreenAngle = 150;            // chosen: ten times the model's 15 degrees
  p.iSpotFunction = 0;             // chosen
  p.fJobControl = FALSE;           // chosen
  p.iType1ThresholdMode = 2;       // chosen: threshold in device pixels
  p.iType1Threshold = 150;
  return p;
}

constexpr DocumentSettingsBlock kDefaultDevmode = MakeDefaultDevmode();
constexpr PrinterSettingsBlock kDefaultPrinterBlock = MakeDefaultPrinterBlock();

// ---------------------------------------------------------------- module table
constexpr int kModuleCount = 35;
constexpr int kFirstAddOnEntry = 31;

constexpr std::array<ModuleTableEntry, kModuleCount> MakeModuleTable() {
  std::array<ModuleTableEntry, kModuleCount> t{};
  for (auto& e : t) e = {nullptr, nullptr, 0, -1, nullptr};
  t[MS_Driver] = {nullptr, nullptr, kFirstAddOnEntry, 760, nullptr};     // "Printer Driver"
  t[MS_Language] = {u"QZ2PS3L.DLL", nullptr, 1, 764, nullptr};          // "Language Resource"
  t[MS_FontResource] = {u"QZ2PS3X.DLL", nullptr, 2, 765, nullptr};      // "Font Resource"
  t[MS_UiCore] = {u"QZ2PS3C.DLL", nullptr, 3, 762, nullptr};            // "UI Core DLL"
  t[MS_PropertySheet] = {nullptr, nullptr, 4, 763, nullptr};            // "Property Sheet DLL"
  t[MS_PsCore] = {u"QZ2PS3P.DLL", nullptr, 5, 761, nullptr};            // "PS Core DLL"
  t[MS_HelpFile] = {u"QZ2PS.HLP", nullptr, 0, -1, nullptr};
  // The recorder's model data: the job-finishing descriptor of each model.
  t[MS_JobFinishing] = {u"QZ2PS3J.DLL", g_JfModelDescriptors, 8, 768, nullptr};  // "Job Finishing DLL"
  t[MS_Player] = {u"QZ2PS3Q.EXE", nullptr, 13, 771, nullptr};
  t[MS_SpoolHook] = {u"QZ2PS3S.DLL", nullptr, 14, 770, nullptr};        // "User Mode Printer Driver"
  // Add-on pairs: the first entry of a pair is the graphics member, the second the UI member.
  t[31] = {u"QZ2PS3WK.DLL", nullptr, kWatermarkAddOnId, 716, kWatermarkGate};  // "Watermark Addon"
  t[32] = {u"QZ2PS3WU.DLL", nullptr, kWatermarkAddOnId, 716, kWatermarkGate};
  t[33] = {u"QZ2PS3ZK.DLL", nullptr, kSampleAddOnId, 717, nullptr};     // "About Sample Addon"
  t[34] = {u"QZ2PS3ZU.DLL", nullptr, kSampleAddOnId, 717, nullptr};
  return t;
}
constexpr auto kModuleTable = MakeModuleTable();

// ---------------------------------------------------------------- papers and bins
const PaperGeometry kGeometry[46] = {
    {2550, 3300, 2450, 3200, 50, 50},  // 1 portrait
    {3300, 2550, 3200, 2450, 50, 50},  // 1 landscape
    {2481, 3507, 2334, 3375, 72, 75},  // 9 portrait
    {3507, 2481, 3397, 2370, 55, 55},  // 9 landscape
    {2550, 4200, 2450, 4100, 50, 50},  // 5 portrait
    {4200, 2550, 4100, 2450, 50, 50},  // 5 landscape
    {1650, 2550, 1550, 2450, 50, 50},  // 6 portrait
    {2550, 1650, 2450, 1550, 50, 50},  // 6 landscape
    {3300, 5100, 3200, 5000, 50, 50},  // 17 portrait
    {5100, 3300, 4990, 3190, 55, 55},  // 17 landscape
    {2481, 3897, 2380, 3787, 50, 55},  // 14 portrait
    {3897, 2481, 3797, 2380, 50, 50},  // 14 landscape
    {3507, 4960, 3397, 4850, 55, 55},  // 8 portrait
    {4962, 3507, 4860, 3407, 50, 50},  // 8 landscape
    {1753, 2480, 1648, 2370, 50, 55},  // 11 portrait
    {2480, 1753, 2380, 1648, 50, 50},  // 11 landscape
    {3036, 4299, 2883, 4149, 75, 75},  // 12 portrait
    {4299, 3036, 4199, 2935, 50, 50},  // 12 landscape
    {2151, 3036, 1998, 2910, 72, 75},  // 13 portrait
    {3036, 2151, 2935, 2049, 50, 50},  // 13 landscape
    {3038, 4200, 2937, 4100, 50, 50},  // 261 portrait
    {4200, 3038, 4100, 2937, 50, 50},  // 261 landscape
    {2550, 3900, 2450, 3800, 50, 50},  // 41 portrait
    {3900, 2550, 3800, 2450, 50, 50},  // 41 landscape
    {2550, 2551, 2450, 2450, 50, 50},  // 262 portrait
    {2551, 2550, 2450, 2450, 50, 50},  // 262 landscape
    {2303, 3189, 2203, 3089, 50, 50},  // 266 portrait
    {3189, 2303, 3089, 2203, 50, 50},  // 266 landscape
    {3189, 4606, 3089, 4486, 50, 60},  // 267 portrait
    {4606, 3189, 4506, 3089, 50, 50},  // 267 landscape
    {2550, 3300, 2440, 3190, 55, 55},  // 257 portrait
    {3300, 2550, 3190, 2436, 55, 57},  // 257 landscape
    {2481, 3507, 2334, 3375, 72, 75},  // 258 portrait
    {3507, 2481, 3407, 2375, 50, 53},  // 258 landscape
    {2151, 3036, 1998, 2910, 72, 75},  // 259 portrait
    {3036, 2151, 2935, 2049, 50, 50},  // 259 landscape
    {1650, 2550, 1550, 2450, 50, 50},  // 268 portrait
    {2550, 1650, 2450, 1550, 50, 50},  // 268 landscape
    {1240, 1753, 1130, 1643, 55, 55},  // 269 portrait
    {1753, 1240, 1643, 1130, 55, 55},  // 269 landscape
    {2550, 3300, 2450, 3200, 50, 50},  // 264 portrait
    {3300, 2550, 3200, 2450, 50, 50},  // 264 landscape
    {2481, 3507, 2334, 3375, 72, 75},  // 265 portrait
    {3507, 2481, 3397, 2370, 55, 55},  // 265 landscape
    {1181, 1748, 1081, 1642, 50, 53},  // 263 portrait
    {1748, 1181, 1648, 1081, 50, 50},  // 263 landscape
};

const PaperRecord kPapers[23] = {
    {1, 7085, &kGeometry[0], &kGeometry[1], 0, PUC_Inch, 0, nullptr, {0, nullptr}},  // Letter (8½ x 11 in)
    {9, 7086, &kGeometry[2], &kGeometry[3], 0, PUC_Metric, 0, nullptr, {0, nullptr}},  // A4 (210 x 297 mm)
    {5, 7087, &kGeometry[4], &kGeometry[5], 0, PUC_Inch, 0, nullptr, {0, nullptr}},  // Legal (8½ x 14 in)
    {6, 7088, &kGeometry[6], &kGeometry[7], 0, PUC_Inch, 0, nullptr, {0, nullptr}},  // Statement (5½ x 8½ in)
    {17, 7089, &kGeometry[8], &kGeometry[9], 0, PUC_Inch, 0, nullptr, {0, nullptr}},  // Ledger (11 x 17 in)
    {14, 7090, &kGeometry[10], &kGeometry[11], 0, PUC_Metric, 0, nullptr, {0, nullptr}},  // Folio (210 x 330 mm)
    {8, 7091, &kGeometry[12], &kGeometry[13], 0, PUC_Metric, 0, nullptr, {0, nullptr}},  // A3 (297 x 420 mm)
    {11, 7092, &kGeometry[14], &kGeometry[15], 0, PUC_Metric, 0, nullptr, {0, nullptr}},  // A5 (148 x 210 mm)
    {12, 7093, &kGeometry[16], &kGeometry[17], 0, PUC_Metric, 0, nullptr, {0, nullptr}},  // B4 (257 x 364 mm)
    {13, 7094, &kGeometry[18], &kGeometry[19], 0, PUC_Metric, 0, nullptr, {0, nullptr}},  // B5 (182 x 257 mm)
    {261, 7095, &kGeometry[20], &kGeometry[21], 0, PUC_Inch, 0, nullptr, {0, nullptr}},  // Computer (10 1/8 x 14 in)
    {41, 7096, &kGeometry[22], &kGeometry[23], 0, PUC_Inch, 0, nullptr, {0, nullptr}},  // 13 inch LG (8½ x 13 in)
    {262, 7097, &kGeometry[24], &kGeometry[25], 0, PUC_Inch, 0, nullptr, {0, nullptr}},  // 8.5 SQ (8½ x 8½ in)
    {266, 7395, &kGeometry[26], &kGeometry[27], 0, PUC_Metric, 0, nullptr, {0, nullptr}},  // 16K (195 x 270 mm)
    {267, 7396, &kGeometry[28], &kGeometry[29], 0, PUC_Metric, 0, nullptr, {0, nullptr}},  // 8K (270 x 390 mm)
    {257, 7099, &kGeometry[30], &kGeometry[31], 0, PUC_Inch, 0, nullptr, {0, nullptr}},  // Letter Booklet on Ledger
    {258, 7100, &kGeometry[32], &kGeometry[33], 0, PUC_Metric, 0, nullptr, {0, nullptr}},  // A4 Booklet on A3
    {259, 7101, &kGeometry[34], &kGeometry[35], 0, PUC_Metric, 0, nullptr, {0, nullptr}},  // B5 Booklet on B4
    {268, 7413, &kGeometry[36], &kGeometry[37], 0, PUC_Inch, 0, nullptr, {0, nullptr}},  // Statement Booklet on Letter
    {269, 7414, &kGeometry[38], &kGeometry[39], 0, PUC_Metric, 0, nullptr, {0, nullptr}},  // A6 Booklet on A5
    {264, 7388, &kGeometry[40], &kGeometry[41], 0, PUC_Inch, 0, nullptr, {0, nullptr}},  // Letter Tab (8½ x 11 in)
    {265, 7389, &kGeometry[42], &kGeometry[43], 0, PUC_Metric, 0, nullptr, {0, nullptr}},  // A4 Tab (210 x 297 mm)
    {263, 7105, &kGeometry[44], &kGeometry[45], 1, PUC_Metric, 0, nullptr, {0, nullptr}},  // Postcard (100 x 148 mm)
};


const BinOption kBins[9] = {
    {7, 7119, nullptr},              // Auto Select
    {1, 7120, nullptr},              // Upper Drawer
    {2, 7121, nullptr},              // Lower Drawer
    {257, 7122, kPedestalNotOne},    // 1st Pedestal
    {258, 7123, kPedestalNotOne},    // 2nd Pedestal
    {259, 7391, kPedestalNotZero},   // Tandem LCF
    {11, 7124, kExternalLcf},        // External Large Capacity Feeder
    {260, 7392, kNever},             // Inserter
    {4, 7125, nullptr},              // Bypass Feeder
};

// Every bin accepts every paper.
const DWORD kBinPaperTable[] = {
    7, kAnyPaper, kBinGroupEnd, 1, kAnyPaper, kBinGroupEnd, 2, kAnyPaper, kBinGroupEnd,
    257, kAnyPaper, kBinGroupEnd, 258, kAnyPaper, kBinGroupEnd, 259, kAnyPaper, kBinGroupEnd,
    11, kAnyPaper, kBinGroupEnd, 260, kAnyPaper, kBinGroupEnd, 4, kAnyPaper, kBinGroupEnd,
    kBinTableEnd};

const ResolutionOption kResolutions[1] = {
    {600, 600, nullptr, "<< /HWResolution [300 300] >> setpagedevice\r\n"}};

// ---------------------------------------------------------------- value maps
// A map searched by its second column ends with the end mark in both columns; the
// bin copies limit is searched by its first column only, and ends so as well.
const ValueMap kBinCopiesLimit[] = {{7, 9999}, {1, 9999}, {2, 9999}, {257, 9999}, {258, 9999},
                                    {259, 9999}, {11, 9999}, {260, 9999}, {4, 9999},
                                    {kValueMapEnd, kValueMapEnd}};
const ValueMap kResolutionMap[] = {{600, 1}, {kValueMapEnd, kValueMapEnd}};
const ValueMap kTrueTypeMap[] = {{1, 0}, {2, 1}, {4, 2}, {kValueMapEnd, kValueMapEnd}};
const ValueMap kOrientationMap[] = {{1, 0}, {2, 1}, {kValueMapEnd, kValueMapEnd}};
const ValueMap kDuplexMap[] = {{1, 0}, {2, 1}, {3, 2}, {kValueMapEnd, kValueMapEnd}};
const ValueMap kCollateMap[] = {{0, 0}, {1, 1}, {kValueMapEnd, kValueMapEnd}};
const ValueMap kColorMap[] = {{1, 1}, {2, 2}, {kValueMapEnd, kValueMapEnd}};
const ValueMap kMediaTypeMap[] = {{1, 0}, {kWideValueMapEnd, kWideValueMapEnd}};
const ValueMap kWideMap32[] = {{1, 0}, {kWideValueMapEnd, kWideValueMapEnd}};
const ValueMap kWideMap33[] = {{1, 0}, {kWideValueMapEnd, kWideValueMapEnd}};
const ValueMap kWideMap34[] = {{1, 0}, {kWideValueMapEnd, kWideValueMapEnd}};

const CopiesRule kMaxCopiesRules[] = {{9999, nullptr}, {9999, nullptr}, {9999, nullptr}, {9999, nullptr},
                                      {9999, nullptr}, {9999, nullptr}, {9999, nullptr}, {0x8000, nullptr}};

const FeatureDefault kDuplexDefault = {1, nullptr};
const FeatureDefault kCollateDefault = {1, nullptr};
const OutputFormat kOutputFormats[2] = {{"RAW", 0}, {"EPS", 0}};
const FontManagementRecord kFontManagement = {};  // no font-management commands

const NupOption kNupTable[11] = {{1, nullptr}, {2, nullptr}, {2, nullptr}, {4, nullptr}, {4, nullptr}, {4, nullptr},
                                 {4, nullptr}, {6, nullptr}, {8, nullptr}, {9, nullptr}, {16, nullptr}};
const PersonalityRecord kPersonalities[1] = {{u"PS", {1, nullptr}}};
const PrintRateRecord kPrintRate = {{1, nullptr}, 81, 81, 1};

// ---------------------------------------------------------------- job command lists
// The job framing: QLambra340Jobs.cpp.
using qlambra340::kJobEnd;
using qlambra340::kJobStart;
using qlambra340::kSheetEnd;
using qlambra340::kSheetStart;
using qlambra340::kUnusedEvent;

// Item 66: records of scripts. The first is the record-mode script, which decides
// whether the core writes spool records; in this model it is the top condition of the
// job-event lists, always true.
const ConditionScript* const kScriptRecords[] = {g_AlwaysTrueScript, nullptr};

// ---------------------------------------------------------------- page overlays
const OverlayDeleteTarget kOverlayDeleteTargets[2] = {
    {{3, offsetof(SessionSettingsBlock, iMDeleteFromLocal)}, 6500},   // "Local hard disk"
    {{3, offsetof(SessionSettingsBlock, iMDeleteFromMemory)}, 6502},  // "Printer memory"
};
const OverlayListBindingDesc kOverlayBindings[1] = {
    {{1, offsetof(DocumentSettingsBlock, iMacroID)},
     {1, offsetof(DocumentSettingsBlock, iMacroDest)},
     {1, offsetof(DocumentSettingsBlock, szMacro)},
     355},
};
const OverlayDescriptor kOverlayDescriptor = {
    {351, 371, 352, 354, 355, 361, 360, 370, 362, 363, 372, 6546, 367, 359, 358, 357, 356},
    2, kOverlayDeleteTargets,
    1, kOverlayBindings,
    {362, 353, 354, 356, 357, 358, 360, 359},
    7,
    {0, 0},
};

// ---------------------------------------------------------------- the core's model record
const INT32 kResolutionValues[] = {1200, 600, 300, -1};
const INT32 kMultiImageValues[] = {1, 2, 2, 4, 4, 4, 4, 6, 8, 9, 16, -1};
const INT32 kBppValues[] = {1, 2, 4, 8, -1};
const INT32 kColourValues[] = {0, 3, 1, -1};
const INT32 kColourAtDriverValues[] = {1, 0, -1};
const INT32 kOutputDestinationValues[] = {0, 2, 0, -1};
const INT32 kRotationValues[] = {0, 90, 180, 270, -1};
const INT32 kOutputProtocolValues[] = {0, 1, 2, 3, -1};
const SettingValueMap kCoreValueMaps[] = {
    {SID_iResolution, kResolutionValues},
    {SID_iMultiImage, kMultiImageValues},
    {SID_iBPP, kBppValues},
    {SID_iColour, kColourValues},
    {SID_iColourAtDriver, kColourAtDriverValues},
    {SID_iOutputDestination, kOutputDestinationValues},
    {SID_wRotation, kRotationValues},
    {SID_fOutputProtocol, kOutputProtocolValues},
    {-1, nullptr},
};

// Bytes of printer memory per iPrinterMemory index (megabytes).
constexpr std::array<INT32, kCorePrinterMemoryEntries> MakePrinterMemoryTable() {
  std::array<INT32, kCorePrinterMemoryEntries> t{};
  for (DWORD i = 0; i < kCorePrinterMemoryEntries; ++i) t[i] = static_cast<INT32>(i * 1048576);
  return t;
}
constexpr auto kPrinterMemoryTable = MakePrinterMemoryTable();

const BYTE kEmptyCells[3] = {0, 0, 0};

const NupGridPair kNupGrid[] = {{2, 1}, {2, 1}, {4, 2}, {4, 2}, {4, 2}, {4, 2},
                                {6, 2}, {8, 2}, {9, 3}, {16, 4}, {0, 0}};

const WCHAR kFontSubstitutes[] =
    u"Arial\0Helvetica\0"
    u"Times New Roman\0Times\0"
    u"Courier New\0Courier\0"
    u"Symbol\0Symbol\0"
    u"Arial Narrow\0Helvetica-Narrow\0"
    u"Book Antiqua\0Palatino\0"
    u"Bookman Old Style\0Bookman\0"
    u"Century Schoolbook\0NewCenturySchlbk\0"
    u"Century Gothic\0AvantGarde\0"
    u"Monotype Corsiva\0ZapfChancery\0"
    u"Monotype Sorts\0ZapfDingbats\0"
    u"Century Schoolbook SWA\0NewCenturySchlbk\0"
    u"ITC Avant Garde SWA\0AvantGarde\0"
    u"ITC Bookman SWA\0Bookman\0"
    u"ITC Zapf Chancery SWA\0ZapfChancery\0"
    u"ITC Zapf Dingbats SWA\0ZapfDingbats\0"
    u"Zapf Calligraphic 801\0Palatino\0"
    u"";  // the closing empty string

const WCHAR kType42ExcludedFonts[] = u"Wingdings\0";  // then the closing empty name

// Image encoding follows "Compress Bitmap" (fCompressBitmaps): off, no compression
// (code 4); on, a filter the printer's level 2 interpreter reads. Images of fewer than
// 1024 bytes stay uncompressed (a filter would not pay for itself); rows of fewer than
// 16 bytes take RunLength, which starts afresh cheaply; the others LZW. Grey and
// colour rows (8 bits and more) take LZW whatever their width: RunLength would make
// them DCT, which changes the picture.
constexpr INT32 kCompressBitmapsLocation = Loc(SB_Document, offsetof(DocumentSettingsBlock, fCompressBitmaps));
constexpr INT32 kLzwWhenOn[2] = {4, 1};
constexpr INT32 kRunLengthWhenOn[2] = {4, 0};
constexpr ImageEncodingChoice kLzwChoice = {1, kCompressBitmapsLocation, 2, kLzwWhenOn};
constexpr ImageEncodingChoice kRunLengthChoice = {1, kCompressBitmapsLocation, 2, kRunLengthWhenOn};
constexpr ImageEncodingChoice kNoCompression = {0, 4, 0, nullptr};
constexpr DWORD kSmallImageBytes = 1024, kNarrowRowBytes = 16;
const ImageEncodingRecord kEncodingRecords[5] = {
    {0, kSmallImageBytes, kNarrowRowBytes, {kLzwChoice, kNoCompression, kRunLengthChoice}},
    {8, kSmallImageBytes, kNarrowRowBytes, {kLzwChoice, kNoCompression, kLzwChoice}},
    {16, kSmallImageBytes, kNarrowRowBytes, {kLzwChoice, kNoCompression, kLzwChoice}},
    {24, kSmallImageBytes, kNarrowRowBytes, {kLzwChoice, kNoCompression, kLzwChoice}},
    {32, kSmallImageBytes, kNarrowRowBytes, {kLzwChoice, kNoCompression, kLzwChoice}},
};
const ImageEncodingSet kImageEncodingSets[4] = {
    {5, kEncodingRecords}, {5, kEncodingRecords}, {5, kEncodingRecords}, {5, kEncodingRecords}};
const ImageParameterRecord kImageParameters[4] = {
    {{{0, 100}, {0, 0}, {0, 0}}},
    {{{0, 80}, {0, 0}, {0, 20}}},
    {{{0, 50}, {0, 1}, {0, 50}}},
    {{{0, 20}, {0, 1}, {0, 80}}},
};

const CoreModelRecord kCoreModelRecord = {
    0x408,                          // 0 version
    sizeof(CoreModelRecord),        // 1 own size
    kCoreValueMaps,                 // 2
    kPrinterMemoryTable.data(),     // 3
    nullptr,                        // 4
    &kEmptyCells[0],                // 5
    &kEmptyCells[1],                // 6
    reinterpret_cast<const char*>(&kEmptyCells[2]),  // 7 end-of-job text: empty
    g_EmptySequence,                // 8 job event 32769: empty
    // 9-14: emitter lists 0, 1, 4, 5, 2, 3; the model defines lists 0 to 2
    {qlambra340::kEmitterList0, qlambra340::kEmitterList1, nullptr, nullptr, qlambra340::kEmitterList2, nullptr},
    1,                              // 15 (not read)
    kNupGrid,                       // 16
    {5011, 5012, 5013},             // 17-19
    15,                             // 20 default screen angle
    75,                             // 21 default screen frequency
    0x2013,                         // 22 PostScript version
    0xC08,                          // 23 model flags
    kFontSubstitutes,               // 24
    {qlambra340::kSpoolStart, qlambra340::kSpoolEnd, qlambra340::kPageBegin, qlambra340::kPageEnd},  // 25-28
    0x44E8,                         // 29 iType1ThresholdMode
    0x44EC,                         // 30 iType1Threshold
    0,                              // 31
    1, 0,                           // 32, 33 TBCP switch
    0, 0,                           // 34, 35
    0, 0, 0, nullptr,               // 36-39
    0, 4, kImageEncodingSets,       // 40-42
    0, 4, kImageParameters,         // 43-45
    0, 0,                           // 46, 47
    0, nullptr,                     // 48, 49
    kType42ExcludedFonts,           // 50
    2048,                           // 51
    0,                              // 52
    reinterpret_cast<const char*>(&kEmptyCells[2]),  // 53 no forbidden title characters
    nullptr,                        // 54
    0, 0, 0, 0, 0, 0,               // 55-60
};

// ---------------------------------------------------------------- the UI's lists
// The property-sheet pages, message lists and conditional dialogs are the UI core's
// description format; they come with the printer UI.
// The page table and the extra item table are read in their own, longer shapes.
const ModelCountedList kMessageListB = {0, nullptr};
const ModelCountedList kMessageListC = {0, nullptr};

const ModelDescriptor kDescriptor = {
    1,                                   // 0
    0x40C,                               // 1
    sizeof(DocumentSettingsBlock),       // 2: 3168
    kSessionBlockOffset,                 // 3: 5380
    kSettingsBufferSize,                 // 4: 7900
    &kDefaultDevmode,                    // 5
    &kDefaultPrinterBlock,               // 8
    kModuleCount,                        // 9
    kModuleTable.data(),                 // 10
    kJobStart, kJobEnd, kUnusedEvent, kSheetStart, kSheetEnd,  // 11-15
    g_SettingsSchema,                    // 16
    reinterpret_cast<const ModelCountedList*>(&qlambra340::kPageTable),
    reinterpret_cast<const ModelCountedList*>(&qlambra340::kMessageListA), &kMessageListB,
    &kMessageListC,  // 17-20
    nullptr,                             // 21 no DEVMODE rule script
    reinterpret_cast<const ModelCountedList*>(&qlambra340::kExtraItemTable),  // 22
    kBinPaperTable,                      // 23
    kBinCopiesLimit, kResolutionMap, kTrueTypeMap, kOrientationMap,  // 24-27
    kDuplexMap, kCollateMap, kColorMap, kMediaTypeMap,               // 28-31
    kWideMap32, kWideMap33, kWideMap34,  // 32-34
    kMaxCopiesRules,                     // 35
    g_DocumentFieldDictionary,           // 36
    3086,                                // 37
    300,                                 // 38
    23, kPapers,                         // 39, 40
    {2550, 4500}, {900, 1500},           // 41, 42
    9, kBins,                            // 43, 44
    1, kResolutions,                     // 45, 46
    0,                                   // 47
    6, 90,                               // 48, 49
    &kDuplexDefault, &kCollateDefault,   // 50, 51
    0, 0,                                // 52, 53
    2, kOutputFormats,                   // 54, 55
    &kFontManagement,                    // 56
    -1, -1,                              // 57, 58
    &kCoreModelRecord,                   // 59
    4,                                   // 60 printer class
    1,                                   // 61
    nullptr,                             // 62
    1,                                   // 63
    sizeof(PaperRecord),                 // 64: the size of a paper record in this build
    300,                                 // 65
    kScriptRecords,                      // 66
    &kOverlayDescriptor,                 // 67
    34,                                  // 68
    {1, nullptr},                        // 70 monochrome
    {0, nullptr},                        // 71 media ready: not supported
    11, kNupTable,                       // 72, 73
    1, kPersonalities,                   // 74, 75
    {0, nullptr},                        // 76 printer memory: computed
    &kPrintRate,                         // 77
    {1, nullptr},                        // 78 staple
    0,                                   // 79
    0, 0, 0,                             // 80-82
    0,                                   // 83
    nullptr,                             // 84 every overlay button allowed
    0, 0,                                // 85, 86
    0,                                   // 87
    qlambra340::SettingsMakeSecureJob,   // the secure job's rule
};

const ModelTableEntry kModels[1] = {{u"QUMBERA q-LAMBRA340-460 QZ-PSL3", &kDescriptor}};

}  // namespace

const ModelTable g_ModelTable = {kModels, 1};
