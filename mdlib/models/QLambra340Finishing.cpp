// The job-finishing descriptor of this build's model.
#include <cstddef>

#include "mdlib/JobFinishingModel.h"
#include "mdlib/Settings.h"
#include "mdlib/SettingsBlocks.h"

namespace journal {
namespace {

constexpr DWORD Doc(DWORD offset) { return MakeSettingLocation(SB_Document, offset); }
constexpr DWORD Printer(DWORD offset) { return MakeSettingLocation(SB_Printer, offset); }

const ConditionScript kCharSubstOn[] = {INT32(Printer(offsetof(PrinterSettingsBlock, fEnableCharSubst))), 1, OpEq,
                                        OpEnd};
const ConditionScript kScaleBordersOn[] = {INT32(Doc(offsetof(DocumentSettingsBlock, fScaleBorders))), 1, OpEq,
                                           OpEnd};
const ConditionScript kRightToLeft[] = {INT32(Doc(offsetof(DocumentSettingsBlock, fLeftToRight))), 0, OpEq, OpEnd};
const ConditionScript kAlways[] = {1, OpEnd};

const DWORD kNupOrders[] = {1, 1, 3, 1, 2, 1, 2, 1, 1, 1, 1};
const DWORD kLayoutModes[] = {3, 3, 4, 2, 5, 6, 7, 1, 8};
const DWORD kBookletSwitch[] = {0, 0, 1, 0, 0, 0, 0, 1, 0};
const DWORD kOutputOrders[] = {1, 3, 4, 4};
const DWORD kAlignments[] = {17, 18, 20, 33, 34, 36, 65, 66, 68};
const DWORD kPageChanges[] = {0x0101, 0x0105, 0x0102, 0x0801, 0x0201, 0x0401};

const SHORT kFrameInsets[4] = {10, 10, 10, 10};
// {option word, back-side rule, colour, line style, frame width, second width, shadow offset}
const JfBorderOption kBorderOptions[] = {
    {{0x00, 0x00, 21, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, nullptr},
    {{0x02, 0x01, 21, 0, 0, 0, 0, 0, 2, 0, 1, 0, 0, 0, 0, 0}, kFrameInsets},
};

const JfBookletPaper kBookletPapers[] = {
    {257, 1, 17, 2}, {257, 2, 17, 1}, {258, 1, 8, 2},  {258, 2, 8, 1},  {259, 1, 12, 2}, {259, 2, 12, 1},
    {268, 1, 1, 2},  {268, 2, 1, 1},  {269, 1, 11, 2}, {269, 2, 11, 1}, {-1, 0, 0, 0},
};

const JfNupTableEntry kNupTable[] = {{2, 1, 0}, {2, 1, 0}, {4, 2, 0}, {4, 2, 0}, {4, 2, 0},
                                     {4, 2, 0}, {6, 2, 0}, {8, 2, 0}, {9, 3, 0}, {16, 4, 0}};

const JfRotationRule kRotationRules[] = {
    {2, 0, 0, 0, 0, 2, 0, 0, 90, 270, 1},
    {3, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1},
};

template <size_t n>
constexpr JfValueMap Map(const DWORD (&values)[n]) {
  return {DWORD(n), values};
}

const JfFinishingDescriptor kDescriptor = {
    3, 156, kJfFlagNoManualDuplex,
    nullptr, nullptr,                                         // page-start and page-end actions
    kCharSubstOn,                                             // journal even when nothing needs the player
    nullptr,                                                  // backs reversed
    Doc(offsetof(DocumentSettingsBlock, iMultiImage)),        // N-up order
    Doc(offsetof(DocumentSettingsBlock, iJFOption)),          // layout mode
    Doc(offsetof(DocumentSettingsBlock, iBorderType)),        // border option
    Doc(offsetof(DocumentSettingsBlock, iJFOption)),          // booklet switch
    Doc(offsetof(DocumentSettingsBlock, iPrnOrder)),          // output order
    Doc(offsetof(DocumentSettingsBlock, iMultiPaperInd)),     // page paper
    Doc(offsetof(DocumentSettingsBlock, iScalePosition)),     // alignment
    // The job's scale is the poster's percent (layout choice 5); without it a poster
    // could never be asked for.
    Doc(offsetof(DocumentSettingsBlock, iScale)), 0,          // scale percent, unit divisor
    Doc(offsetof(DocumentSettingsBlock, iPageChange)),        // page-change rules
    0,                                                        // poster overlap
    Map(kNupOrders), Map(kLayoutModes),
    kBorderOptions, DWORD(sizeof kBorderOptions / sizeof kBorderOptions[0]),
    Map(kBookletSwitch), kBookletPapers,
    kNupTable, DWORD(sizeof kNupTable / sizeof kNupTable[0]),
    Map(kOutputOrders), Map(kAlignments), Map(kPageChanges),
    nullptr,          // download all TrueType
    kScaleBordersOn,  // scaled borders
    kRightToLeft,     // right-to-left
    kAlways,          // no manual duplex
    kAlways,          // no collated sets
    Doc(offsetof(DocumentSettingsBlock, iRotationRule)),
    kRotationRules, DWORD(sizeof kRotationRules / sizeof kRotationRules[0]),
    kAlways,          // hide the player
    kAlways,          // drop a trailing blank side
    0, {0, nullptr},  // cell repeat mode
};

}  // namespace

const JfFinishingDescriptor* QLambra340FinishingDescriptor() { return &kDescriptor; }

}  // namespace journal

// Module-table entry 8's data: the descriptor of each model of the model table.
extern const JfModelDescriptor* const g_JfModelDescriptors[1] = {&journal::kDescriptor};
