// The model's property-sheet pages and conditional dialogs: one item record per control
// that shows a setting or reports an event, on the language module's page templates.
// The UI DLL's handlers look some items up by their position in a page's item list;
// those positions are fixed below (see kLayout..., kSetup..., kPaper..., kSnmp...).
#include "QLambra340Pages.h"

#include <cstddef>

#include "QLambra340Overlay.h"
#include "mdlib/Settings.h"
#include "mdlib/SettingsBlocks.h"

namespace qlambra340 {
namespace {

// Describes the model's property sheets and conditional dialogs as constant tables for the UI
// core. Scripts and option lists come first; each page then has a list of settings and a list of
// ItemSpec rows, which MakeItems turns into item records at compile time. Page and Sheet add a
// template, an event and a session counter, and kPageTable and kExtraItemTable hand over the
// result. Pages affect one another through shared setting locations: the finisher chosen on the
// Options page, for example, enables stapling on the Setup page. Row order matters, because
// handlers find some items by position.
constexpr LONG Doc(DWORD offset) { return MakeSettingLocation(SB_Document, offset); }
// Printer settings are not confined to the device sheets: the Setup and Paper pages test them in
// their scripts, and the Fonts page binds controls to them.
constexpr LONG Prn(DWORD offset) { return MakeSettingLocation(SB_Printer, offset); }
// Session locations hold click counters, list selections and texts for display. Make() recognises
// this block by its number and leaves such items out of Restore Defaults.
constexpr LONG Ses(DWORD offset) { return MakeSettingLocation(SB_Session, offset); }
#define DS(field) Doc(offsetof(DocumentSettingsBlock, field))
#define PS(field) Prn(offsetof(PrinterSettingsBlock, field))
#define SS(field) Ses(offsetof(SessionSettingsBlock, field))
// A text field's size in 32-bit units: the whole character array.
#define UNITS(block, field) DWORD(sizeof(block::field) / 4)

// Control types of the UI core used on these pages.
enum : DWORD {
  kValueText = 3,
  kRadios = 4,
  kCombo = 5,
  kList = 6,
  kCheck = 7,
  kText = 8,
  kNumber = 9,
  kImages = 12,
  kPagePreview = 23,
  kScrollText = 22,
  // The overlay dialogs' tables write these codes as bare numbers (24 for their buttons, 3, 6 and
  // 7 for other controls), so a value changed here does not reach them.
  kButton = 24,
};

// ---------------------------------------------------------------- conditions
const ConditionScript kAlwaysHidden[] = {1, 1, OpEq, OpEnd};
// Holds because 1 equals 1. The content is the same as in kAlwaysHidden; the separate name shows
// that it goes into the disable place of a row.
const ConditionScript kAlwaysDisabled[] = {1, 1, OpEq, OpEnd};
// 1 does not equal 0, so this is false whatever the settings are. As a dialog's condition it keeps
// the dialog shut; on an entry of kTrays it keeps that entry out of the list.
const ConditionScript kNeverOpens[] = {1, 0, OpEq, OpEnd};
// The setting is compared as a number, whatever its prefix suggests: it is the position chosen in
// kFinishers, where 0 is the first entry. While it is 0 the staple list and the inserter box are
// disabled.
const ConditionScript kNoFinisher[] = {PS(szFinisher), 0, OpEq, OpEnd};
// As with the finisher, this tests the position in kPunchUnits. The Setup page's hole-punch list
// is disabled at 0.
const ConditionScript kNoPunchUnit[] = {PS(szPunchUnit), 0, OpEq, OpEnd};
// An item's script says when to disable the control, so it is written in the negative. With
// iJobType 1, "1 is not 1" is false and the date field and its button stay enabled; with type 0 or
// 2 it holds and both are disabled.
const ConditionScript kNotScheduled[] = {DS(iJobType), 1, OpNe, OpEnd};
// Leaves the szDIN field enabled for job type 2 alone.
const ConditionScript kNotPrivate[] = {DS(iJobType), 2, OpNe, OpEnd};
// Leaves the folder list enabled for job type 3 alone.
const ConditionScript kNotProof[] = {DS(iJobType), 3, OpNe, OpEnd};
// Each margin has one field per unit. With units 0 this hides the millimetre fields, while
// kMillimetres is false and the inch fields show. The two scripts must not hold together, or
// neither field of a margin would be visible.
const ConditionScript kInches[] = {DS(iMeasurementUnits), 0, OpEq, OpEnd};
const ConditionScript kMillimetres[] = {DS(iMeasurementUnits), 1, OpEq, OpEnd};
// iLayoutType is a position in kLayouts: 1 is the booklet and 2 is several pages per sheet. The
// margin fields and the saddle-stitch box are disabled while this holds.
const ConditionScript kNotBooklet[] = {DS(iLayoutType), 1, OpNe, OpEnd};
// A booklet takes no back cover, interleaved sheets or inserted pages (the book format
// clears them).
const ConditionScript kBooklet[] = {DS(iLayoutType), 1, OpEq, OpEnd};
// Disables the pages-per-sheet list and the border box, which have a meaning for layout 2 alone.
const ConditionScript kNotMultiple[] = {DS(iLayoutType), 2, OpNe, OpEnd};
// The name tells which way of choosing is in force, not which list is enabled: at 1 this disables
// the tray list, and at 0 kBySource disables the paper type list. One of the two lists is
// therefore open for either value.
const ConditionScript kByType[] = {DS(iPaperTypeOrSrc), 1, OpEq, OpEnd};
const ConditionScript kBySource[] = {DS(iPaperTypeOrSrc), 0, OpEq, OpEnd};
// This script and the three after it work alike: while the box is off (0), the tray list and the
// second-side list that belong to it are disabled. The box itself must not use its own script, or
// it could not be switched on again.
const ConditionScript kNoFrontCover[] = {DS(iFrontCover), 0, OpEq, OpEnd};
const ConditionScript kNoBackCover[] = {DS(iBackCover), 0, OpEq, OpEnd};
const ConditionScript kNoInterleave[] = {DS(iInterleave), 0, OpEq, OpEnd};
const ConditionScript kNoInsert[] = {DS(iInsertPg), 0, OpEq, OpEnd};
// Tests the position selected in the watermark list, where 0 stands for no watermark. Edit,
// Delete, the style buttons and the first-page box are then disabled, while Add stays available.
const ConditionScript kNoWatermark[] = {SS(WatermarksList), 0, OpEq, OpEnd};
// The value 1 enables the first-page and query boxes of the overlay; 0 and every other number
// disable both.
const ConditionScript kNoOverlayFile[] = {DS(iMacroID), 1, OpNe, OpEnd};
// At version setting 0 the ID file button, the user name and the password are disabled. kSnmpV3
// does the opposite at 1 and disables the community name.
const ConditionScript kSnmpV1[] = {PS(iSNMPVersion), 0, OpEq, OpEnd};
const ConditionScript kSnmpV3[] = {PS(iSNMPVersion), 1, OpEq, OpEnd};
// While box 7001 is off, the frequency, angle and unit fields of the Device page are disabled.
const ConditionScript kNoSystemHalftoning[] = {PS(fUseSystemHalftoning), 0, OpEq, OpEnd};
// The pedestal choices: 0 none, 1 one pedestal, 2 tandem feeder, 3 two pedestals, 4 a
// large-capacity feeder.
const ConditionScript kNoPedestal[] = {PS(szPedestal), 1, OpNe, PS(szPedestal), 3, OpNe, OpAnd, OpEnd};
// Choice 3 alone has a second pedestal. With choice 1 this holds and the lower pedestal's two
// lists are disabled, while kNoPedestal is false and the upper pedestal's lists stay enabled.
const ConditionScript kNoSecondPedestal[] = {PS(szPedestal), 3, OpNe, OpEnd};
// Enables the tandem feeder's size and type lists for choice 2. kNoPedestal holds at 2 as well,
// because 2 is neither 1 nor 3, so both pairs of pedestal lists are then disabled.
const ConditionScript kNoTandem[] = {PS(szPedestal), 2, OpNe, OpEnd};
const ConditionScript kNoExternalLcf[] = {PS(iExtLCF), 0, OpEq, OpEnd};
// The trays a paper source list offers, as the model's bin table does.
const ConditionScript kPedestalNotOne[] = {PS(szPedestal), 1, OpNe, OpEnd};
const ConditionScript kPedestalNotZero[] = {PS(szPedestal), 0, OpNe, OpEnd};
// An option's script has the opposite sense to an item's: the entry is offered when the script
// holds. Tray 6 is thus listed at iExtLCF 1, whereas kNoExternalLcf takes controls away when it
// holds.
const ConditionScript kExternalLcf[] = {PS(iExtLCF), 1, OpEq, OpEnd};
// The Options page says the paper inserter is installed.
const ConditionScript kInserterInstalled[] = {PS(iInserter), 0, OpNe, OpEnd};
// Holds once after each click of the Quality page's PostScript settings button: compares
// buffer A's counter with buffer B's and copies A's into B.
const ConditionScript kPostScriptSettingsClicked[] = {
    OpUseB, SS(PScriptSettingsBtn), OpUseA, SS(PScriptSettingsBtn), SS(PScriptSettingsBtn), OpUseB, OpStore,
    SS(PScriptSettingsBtn), OpUseA, OpNe, OpEnd};
// Leaving the book format with short-edge duplex still chosen.
const ConditionScript kBookletLeftWithShortEdge[] = {OpUseB, DS(iLayoutType), 1, OpEq, OpUseA, DS(iLayoutType), 1,
                                                     OpNe,   OpAnd,          DS(iDuplex), 2, OpEq, OpAnd, OpEnd};

// ---------------------------------------------------------------- options
constexpr ItemOption O(LONG text, const ConditionScript* condition = nullptr) { return ItemOption{text, condition}; }

// An option's position is the value stored in the setting, so the order is part of the data: the
// scripts test 1 for a scheduled job, 2 for a private one and 3 for a proof, and the overlay
// dialogs test 4. New types belong at the end.
const ItemOption kJobTypes[] = {O(7002), O(7003), O(7006), O(7008), O(7009), O(7010), O(7011)};
// Text 7017 is also the first entry of kDuplexModes, so rewording it in the language module
// changes both lists.
const ItemOption kFolders[] = {O(7017), O(7380), O(7381), O(7382)};
const ItemOption kOrientations[] = {O(7014), O(7015)};
// Position 2 is the short-edge choice that kBookletLeftWithShortEdge looks for; reordering the
// entries would make that warning appear for the wrong mode.
const ItemOption kDuplexModes[] = {O(7017), O(7018), O(7019)};
// Text number 0 means that the entries bring no text; what counts is that there are three. A radio
// group takes as many neighbouring controls as it has options, here 1022 to 1024.
const ItemOption kSortModes[] = {O(0), O(0), O(0)};
const ItemOption kStaples[] = {O(7028), O(7029), O(7030), O(7031), O(7032), O(7033), O(7034), O(7035), O(7036)};
const ItemOption kHolePunches[] = {O(7038), O(7039), O(7040), O(7041), O(7042)};
const ItemOption kOutputTrays[] = {O(7059), O(7060), O(7061)};
// The model's papers, in paper-table order.
const ItemOption kPaperSizes[] = {O(7085), O(7086), O(7087), O(7088), O(7089), O(7090), O(7091), O(7092),
                                  O(7093), O(7094), O(7095), O(7096), O(7097), O(7395), O(7396), O(7099),
                                  O(7100), O(7101), O(7413), O(7414), O(7388), O(7389), O(7105)};
// Paper types of a job and paper types of a tray (kTrayTypes) are numbered separately, in lists of
// 11 and 17 entries. Text 7400 stands at position 10 in both, so an entry inserted before it in
// one list alone would break that match.
const ItemOption kPaperTypes[] = {O(7107), O(7108), O(7109), O(7110), O(7111), O(7112),
                                  O(7113), O(7114), O(7115), O(7116), O(7400)};
// Trays 0 to 8: automatic, drawers, pedestals, tandem and external feeders, the inserter
// (not a source of its own), the bypass feeder.
const ItemOption kTrays[] = {O(7119),
                             O(7120),
                             O(7121),
                             O(7122, kPedestalNotOne),
                             O(7123, kPedestalNotOne),
                             O(7391, kPedestalNotZero),
                             O(7124, kExternalLcf),
                             O(7392, kNeverOpens),
                             O(7125)};
// The trays of a cover, interleave or inserted page: the same, and the inserter where
// one is installed (choosing it asks which paper lies in it).
const ItemOption kSecondaryTrays[] = {O(7119),
                                      O(7120),
                                      O(7121),
                                      O(7122, kPedestalNotOne),
                                      O(7123, kPedestalNotOne),
                                      O(7391, kPedestalNotZero),
                                      O(7124, kExternalLcf),
                                      O(7392, kInserterInstalled),
                                      O(7125)};
// The two ways of choosing the tray: by paper type (1) or by source (0). The buttons
// are not neighbours in the template, so each is a check-box item that stands for its
// value.
const ItemOption kByTypeButton[] = {O(1)};
// Here the number given to O() is the value the button stands for, not a text: control 2006 is
// checked while iPaperTypeOrSrc is 0, and control 2004 while it is 1.
const ItemOption kBySourceButton[] = {O(0)};
// The halftone frequency is in lines per inch: the only unit the model knows.
const ItemOption kHalftoneUnits[] = {O(1000)};
// Shared by four lists of the Paper page: front cover, back cover, interleaved sheets and inserted
// pages. A changed entry changes all four settings' meaning.
const ItemOption kSecondSides[] = {O(7135), O(7136), O(7137)};
// The group covers controls 3001 to 3003. Its values are tested by the scripts above, 1 as the
// booklet and 2 as several pages per sheet, so the buttons' order in the template has to agree.
const ItemOption kLayouts[] = {O(0), O(0), O(0)};
// Position 0 is inches and 1 is millimetres, as kInches and kMillimetres expect. Text 1000 also
// labels the single entry of kHalftoneUnits.
const ItemOption kUnits[] = {O(1000), O(1001)};
// Pages per sheet in the order of the model's N-up table: 1, 2, 2, 4, 4, 4, 4, 6, 8, 9, 16.
const ItemOption kPagesPerSheet[] = {O(1003), O(7161), O(7162), O(7163), O(7164), O(7165),
                                     O(7166), O(7167), O(7168), O(7169), O(7170)};
// Three buttons, controls 3029 to 3031; the next control, 3032, is already the first-page box, so
// a fourth style would run into it.
const ItemOption kWatermarkStyles[] = {O(0), O(0), O(0)};
const ItemOption kDownloadFormats[] = {O(7324), O(7325), O(7326), O(7327)};
const ItemOption kThresholdUnits[] = {O(7321), O(7322), O(7323)};
// The order is fixed by the scripts on szPedestal, which compare with positions 0 to 3, and by the
// tray lists' options that use those scripts.
const ItemOption kPedestals[] = {O(7176), O(7177), O(7178), O(7179), O(7180)};
// Position 0 has to remain the entry for no finisher, because kNoFinisher tests for it.
const ItemOption kFinishers[] = {O(7182), O(7183), O(7184), O(7185)};
// Position 0 has to remain the entry for no punch unit, because kNoPunchUnit tests for it.
const ItemOption kPunchUnits[] = {O(7187), O(7188), O(7189), O(7190), O(7191)};
// A tray's paper size setting (0 to 21) and paper type.
const ItemOption kTraySizes[] = {O(7194), O(7195), O(7196), O(7197), O(7198), O(7199), O(7200), O(7201),
                                 O(7202), O(7203), O(7204), O(7205), O(7206), O(7207), O(7208), O(7209),
                                 O(7397), O(7398), O(7399), O(7386), O(7411), O(7412)};
// Used by all six type lists of the Options page, each of which stands beside a list that uses
// kTraySizes.
const ItemOption kTrayTypes[] = {O(7210), O(7211), O(7212), O(7213), O(7214), O(7215), O(7216), O(7217),
                                 O(7218), O(7219), O(7400), O(7401), O(7402), O(7403), O(7404), O(7405), O(7406)};
// Two buttons, controls 8001 and 8002, giving 0 and 1 as kSnmpV1 and kSnmpV3 test them.
const ItemOption kSnmpVersions[] = {O(0), O(0)};
const ItemOption kOutputFormats[] = {O(7271), O(7272)};
// Output Protocol: the setting's own values 0 (binary), 1 (ASCII85) and 2 (TBCP), so
// that each button's label is what the job's data is. Binary has no button: the group
// starts at the group box around the two buttons, which takes no check, so a job of
// binary data shows neither button checked.
const ItemOption kProtocols[] = {O(0), O(0), O(0)};

template <size_t N>
constexpr DWORD Count(const ItemOption (&)[N]) {
  return DWORD(N);
}

// ---------------------------------------------------------------- item records
// Every item of a page depends on every setting the page shows or tests, so a change
// made by a handler reaches all of them.
struct ItemSpec {
  // The helpers below fill this struct by position. A field inserted in the middle would shift
  // their values, in places without a compile error, since neighbouring fields share a type.
  DWORD type;
  DWORD control;
  // 0 in rows that name no event.
  LONG event;
  // The setting the control is bound to; for a button, its session counter. Labels, pictures and
  // some buttons use kNoLocation.
  LONG location;
  // Stays 0, with a null options pointer, for rows that are not choices from a fixed list.
  // Choice() fills both from one array.
  DWORD optionCount = 0;
  const ItemOption* options = nullptr;
  // Null means that there is no condition. The disable script comes before the hide script, and as
  // both have the same type, swapping them would compile.
  const ConditionScript* disable = nullptr;
  const ConditionScript* hide = nullptr;
  // Counted in 32-bit units and set by Text() alone. UNITS divides the array's bytes by 4, so an
  // array of 64 bytes gives 16.
  DWORD size = 0;
  // The value a setting takes when its control is disabled. No row in this file gives one, so all
  // keep kLeaveValue and a disabled control's setting stays as it was.
  LONG disabledValue = kLeaveValue;
};
// Completes a row to the core's record and works out the reset flag. The block number is compared
// in bits 14 and 15 of the location: DS(iCopies) gives 1, SS(OverlayButton) gives 0. kNoLocation
// is ruled out first, because it names no block and its bits would say nothing useful.
constexpr ItemRecord Make(const ItemSpec& s, const LONG* variables) {
  // Controls bound to a document or printer setting go back to the model's default with
  // Restore Defaults; counters, buttons and session texts do not.
  const bool resettable = s.location != kNoLocation && (s.location & 0xC000) != (SB_Session << 14);
  // The value for a disabled item comes from the row, but the one for a hidden item is fixed at
  // kLeaveValue. Hiding the margin fields of the unit not in use therefore leaves their settings
  // alone.
  return ItemRecord{s.type,     s.control,         0,      0,      s.event, s.optionCount, s.options, variables,
                    s.disable,  s.disabledValue,   s.hide, kLeaveValue, resettable ? 1u : 0u, s.size, s.location};
}
template <size_t N>
struct Items {
  // A function cannot return a bare array, so this struct carries the records out of MakeItems. N
  // stays part of the type, which lets Page() read the count from it.
  ItemRecord records[N];
};
// N is deduced from the rows, so an added row enlarges the result with no count to update. Records
// keep the order of the rows, and every record gets the same variables pointer, which must point
// to a list that lives as long as the tables do.
template <size_t N>
constexpr Items<N> MakeItems(const ItemSpec (&specs)[N], const LONG* variables) {
  // The braces are needed: before C++20 a constexpr function may not leave a local variable
  // uninitialised. The loop then overwrites all N records.
  Items<N> out{};
  for (size_t i = 0; i < N; ++i) out.records[i] = Make(specs[i], variables);
  return out;
}
// A text control with neither event nor setting. There is no parameter for a disable script, so
// the Setup page writes its three disabled labels out as full ItemSpec rows.
constexpr ItemSpec Label(DWORD control, const ConditionScript* hide = nullptr) {
  return ItemSpec{kValueText, control, 0, kNoLocation, 0, nullptr, nullptr, hide};
}
// The counter is the session setting in which clicks are counted. A script can watch it, as
// kPostScriptSettingsClicked does, so a button may open a dialog even with event 0. Buttons
// without a counter pass kNoLocation.
constexpr ItemSpec Button(DWORD control, LONG event, LONG counter, const ConditionScript* disable = nullptr,
                          const ConditionScript* hide = nullptr) {
  return ItemSpec{kButton, control, event, counter, 0, nullptr, disable, hide};
}
// Serves lists, radio groups and the two single-value check boxes alike; the type argument decides
// which. Taking the array by reference lets the compiler find N, so the count stored in the row
// cannot disagree with the options.
template <size_t N>
constexpr ItemSpec Choice(DWORD type, DWORD control, LONG event, LONG location, const ItemOption (&options)[N],
                          const ConditionScript* disable = nullptr, const ConditionScript* hide = nullptr) {
  return ItemSpec{type, control, event, location, DWORD(N), options, disable, hide};
}
// A plain on/off box. A box that stands for one value of a shared setting goes through Choice()
// with kCheck and a one-entry list instead, as controls 2004 and 2006 do.
constexpr ItemSpec Check(DWORD control, LONG event, LONG location, const ConditionScript* disable = nullptr,
                         const ConditionScript* hide = nullptr) {
  return ItemSpec{kCheck, control, event, location, 0, nullptr, disable, hide};
}
// The location and the units should name the same field. Units taken from a longer array would
// claim the bytes of the settings that follow as part of the text.
constexpr ItemSpec Text(DWORD control, LONG event, LONG location, DWORD units,
                        const ConditionScript* disable = nullptr, const ConditionScript* hide = nullptr) {
  // The size goes last because it follows both scripts in ItemSpec, although callers pass it
  // before them.
  return ItemSpec{kText, control, event, location, 0, nullptr, disable, hide, units};
}
// The row has no place for a range or a number of decimals, so neither can be set here.
constexpr ItemSpec Number(DWORD control, LONG event, LONG location, const ConditionScript* disable = nullptr,
                          const ConditionScript* hide = nullptr) {
  return ItemSpec{kNumber, control, event, location, 0, nullptr, disable, hide};
}
// Used with kImages and kPagePreview. The control has no setting of its own, but Make() still
// gives it the page's variables, so changes to those settings reach it.
constexpr ItemSpec Picture(DWORD type, DWORD control) { return ItemSpec{type, control, 0, kNoLocation}; }

// ---------------------------------------------------------------- Setup (template 1000)
const LONG kSetupVariables[] = {DS(iJobType),     DS(iOrientation),  DS(iDuplex),        DS(iCopies),
                                DS(iCopiesSort),  DS(iCollate),      DS(iStaple),        DS(iHolePunch),
                                DS(iPaperDest),   DS(iVettamoFolder), DS(iEncryptONOFF), DS(iAccessCode),
                                PS(szFinisher),   PS(szPunchUnit),   SS(OverlayButton),  DS(iProfileIndex),
                                kEndOfVariables};
// Position 26: the current profile field that the page's creation makes read-only.
constexpr ItemSpec kSetupSpecs[] = {
    Choice(kCombo, 1001, 11010, DS(iJobType), kJobTypes),                            // 0
    Button(1038, 0, SS(OverlayButton), nullptr, kAlwaysHidden),                      // 1 overlay manager
    Text(1003, 0, DS(szScheduleDate), UNITS(DocumentSettingsBlock, szScheduleDate), kNotScheduled),  // 2
    Button(1004, 31175, SS(SetScheduledTime), kNotScheduled),                        // 3
    Text(1006, 11033, DS(szDIN), UNITS(DocumentSettingsBlock, szDIN), kNotPrivate),  // 4
    Choice(kCombo, 1008, 1104, DS(iVettamoFolder), kFolders, kNotProof),             // 5
    Choice(kCombo, 1013, 0, DS(iOrientation), kOrientations),                        // 6
    Picture(kImages, 1014),                                                          // 7
    Choice(kCombo, 1016, 11036, DS(iDuplex), kDuplexModes),                          // 8
    Picture(kImages, 1017),                                                          // 9
    Number(1020, 0, DS(iCopies)),                                                    // 10
    Choice(kRadios, 1022, 11037, DS(iCopiesSort), kSortModes),                       // 11
    Picture(kImages, 1025),                                                          // 12
    Choice(kCombo, 1029, 0, DS(iStaple), kStaples, kNoFinisher),                     // 13
    Choice(kCombo, 1031, 0, DS(iHolePunch), kHolePunches, kNoPunchUnit),             // 14
    Picture(kImages, 1032),                                                          // 15
    Choice(kCombo, 1034, 11029, DS(iPaperDest), kOutputTrays),                       // 16
    Text(1036, 11020, DS(szAccessCode), UNITS(DocumentSettingsBlock, szAccessCode)),  // 17
    Check(1039, 1045, DS(iEncryptONOFF)),                                            // 18
    Button(1041, 11030, SS(OpenProfileButton)),                                      // 19
    Button(1042, 11031, SS(SaveProfileButton)),                                      // 20
    Label(1045),                                                                     // 21 status line
    Label(1018),                                                                     // 22
    Label(1027),                                                                     // 23
    Label(1037),                                                                     // 24
    Label(1040),                                                                     // 25
    Text(1026, 0, SS(szCurrentProfileName), UNITS(SessionSettingsBlock, szCurrentProfileName)),  // 26
    // The storage file name has no setting of the model's to keep it, and profiles are
    // imported and exported with Open and Save: these controls stay disabled.
    ItemSpec{kValueText, 1010, 0, kNoLocation, 0, nullptr, kAlwaysDisabled},               // 27
    ItemSpec{kValueText, 1043, 0, kNoLocation, 0, nullptr, kAlwaysDisabled},               // 28
    ItemSpec{kValueText, 1044, 0, kNoLocation, 0, nullptr, kAlwaysDisabled},               // 29
};
// Gives 30 records, positions 0 to 29. Row 13, for example, becomes a combo box with nine options
// that is disabled while szFinisher is 0, and its reset flag is 1 because iStaple is a document
// setting. Insert new rows at the end, so that position 26 stays where it is.
constexpr auto kSetupItems = MakeItems(kSetupSpecs, kSetupVariables);

// ---------------------------------------------------------------- Paper (template 2000)
const LONG kPaperVariables[] = {DS(iPaperSize),        DS(iPaperType),        DS(iPaperSource),      DS(iPaperTypeOrSrc),
                                DS(iFrontCover),       DS(iFrontCoverSrc),    DS(iFrontCoverPrnOpt), DS(iBackCover),
                                DS(iBackCoverSrc),     DS(iBackCoverPrnOpt),  DS(iInterleave),       DS(iInterleaveSrc),
                                DS(iInterleavePrnOpt), DS(iInsertPg),         DS(iInsertPgSrc),      DS(iInsertPgPrnOpt),
                                DS(iUseTabPagesCheckBox), PS(szPedestal),     PS(iExtLCF),           PS(iInserter),
                                DS(iLayoutType),       kEndOfVariables};
// Position 32: the tab pages field that the page's creation makes read-only.
constexpr ItemSpec kPaperSpecs[] = {
    Choice(kCombo, 2002, 1109, DS(iPaperSize), kPaperSizes),                                 // 0
    Picture(kImages, 2003),                                                                  // 1
    Choice(kCombo, 2005, 0, DS(iPaperType), kPaperTypes, kBySource),                         // 2
    Choice(kCombo, 2007, 1130, DS(iPaperSource), kTrays, kByType),                           // 3
    Label(2008),                                                                             // 4
    Picture(kImages, 2009),                                                                  // 5
    Check(2011, 0, DS(iFrontCover)),                                                         // 6
    Choice(kCombo, 2013, 1095, DS(iFrontCoverSrc), kSecondaryTrays, kNoFrontCover),                   // 7
    Choice(kCombo, 2014, 12006, DS(iFrontCoverPrnOpt), kSecondSides, kNoFrontCover),         // 8
    Check(2015, 0, DS(iBackCover), kBooklet),                                                // 9
    Choice(kCombo, 2017, 1095, DS(iBackCoverSrc), kSecondaryTrays, kNoBackCover),                     // 10
    Choice(kCombo, 2018, 12007, DS(iBackCoverPrnOpt), kSecondSides, kNoBackCover),           // 11
    Check(2019, 0, DS(iInterleave), kBooklet),                                               // 12
    Choice(kCombo, 2021, 1095, DS(iInterleaveSrc), kSecondaryTrays, kNoInterleave),                   // 13
    Choice(kCombo, 2022, 12008, DS(iInterleavePrnOpt), kSecondSides, kNoInterleave),         // 14
    Check(2023, 0, DS(iInsertPg), kBooklet),                                                 // 15
    Choice(kCombo, 2025, 1095, DS(iInsertPgSrc), kSecondaryTrays, kNoInsert),                         // 16
    Choice(kCombo, 2026, 12009, DS(iInsertPgPrnOpt), kSecondSides, kNoInsert),               // 17
    Text(2028, 12021, DS(szInsertPgNum), UNITS(DocumentSettingsBlock, szInsertPgNum), kNoInsert),  // 18
    Check(2029, 12023, DS(iUseTabPagesCheckBox)),                                            // 19
    Button(2031, 12022, SS(TabPagesEditButton)),                                             // 20
    Label(2032, kAlwaysHidden),                                                              // 21
    Label(2033, kAlwaysHidden),                                                              // 22
    Label(2000),                                                                             // 23
    Label(2001),                                                                             // 24
    Label(2010),                                                                             // 25
    Label(2012),                                                                             // 26
    Label(2016),                                                                             // 27
    Label(2020),                                                                             // 28
    Label(2024),                                                                             // 29
    Label(2027),                                                                             // 30
    Choice(kCheck, 2004, 0, DS(iPaperTypeOrSrc), kByTypeButton),                             // 31
    Text(2030, 0, SS(szTabPages), UNITS(SessionSettingsBlock, szTabPages)),                  // 32
    Choice(kCheck, 2006, 0, DS(iPaperTypeOrSrc), kBySourceButton),                           // 33
};
// Gives 34 records. Positions 31 and 33 are bound to one setting: at iPaperTypeOrSrc 1 the first
// is checked and the tray list 2007 is disabled; at 0 the second is checked and the type list 2005
// is disabled. The four secondary tray lists all report event 1095, so a handler must find out
// from elsewhere which of them changed.
constexpr auto kPaperItems = MakeItems(kPaperSpecs, kPaperVariables);

// ---------------------------------------------------------------- Layout (template 3000)
const LONG kLayoutVariables[] = {DS(iLayoutType),     DS(iMultiImage),       DS(fLeftToRight),      DS(iSaddleStitch),
                                 DS(iMeasurementUnits), DS(fCenterMarginMM), DS(fCenterMarginIn),   DS(fOuterMarginMM),
                                 DS(fOuterMarginIn),  DS(iBorderType),      DS(iWatermarkType), DS(iMacroID),
                                 DS(iOverlay1stPageOnly), DS(fMacroQuery),   SS(WatermarksList),    SS(FirstPageOnly),
                                 DS(iOrientation),    DS(fMirror),           DS(fNegative),         DS(iScale),
                                 kEndOfVariables};
// Positions 17 to 21: the watermark Edit, Add and Delete buttons, the style radio
// buttons and the first-page box; 32 the overlay-file button, 34 its field.
constexpr ItemSpec kLayoutSpecs[] = {
    Choice(kRadios, 3001, 11130, DS(iLayoutType), kLayouts),                                 // 0
    Picture(kPagePreview, 3004),                                                             // 1
    Number(3006, 1101, DS(fCenterMarginMM), kNotBooklet, kInches),                           // 2
    Number(3008, 1103, DS(fCenterMarginIn), kNotBooklet, kMillimetres),                      // 3
    Number(3010, 1100, DS(fOuterMarginMM), kNotBooklet, kInches),                            // 4
    Number(3012, 1102, DS(fOuterMarginIn), kNotBooklet, kMillimetres),                       // 5
    Choice(kCombo, 3017, 30058, DS(iMeasurementUnits), kUnits),                              // 6
    Check(3018, 0, DS(fLeftToRight)),                                                        // 7
    Check(3019, 12034, DS(iSaddleStitch), kNotBooklet),                                      // 8
    Label(3020, kAlwaysHidden),                                                              // 9
    Choice(kCombo, 3022, 30055, DS(iMultiImage), kPagesPerSheet, kNotMultiple),              // 10
    // Draw Borders: the player's border option (1 frames every page on the sheet).
    Check(3023, 0, DS(iBorderType), kNotMultiple),                                           // 11
    Label(3021),                                                                             // 12
    ItemSpec{kCombo, 3025, 801, SS(WatermarksList)},                                         // 13
    Label(3033, kAlwaysHidden),                                                              // 14
    Label(3034),                                                                             // 15
    Label(3024),                                                                             // 16
    Button(3026, 805, SS(EditWatermark), kNoWatermark),                                      // 17
    Button(3027, 806, SS(AddWatermark)),                                                     // 18
    Button(3028, 807, SS(DeleteWatermark), kNoWatermark),                                    // 19
    Choice(kRadios, 3029, 803, DS(iWatermarkType), kWatermarkStyles, kNoWatermark),          // 20
    Check(3032, 802, SS(FirstPageOnly), kNoWatermark),                                       // 21
    Label(3000),                                                                             // 22
    Label(3005),                                                                             // 23
    Label(3014),                                                                             // 24
    Label(3015),                                                                             // 25
    Label(3016),                                                                             // 26
    Label(3035),                                                                             // 27
    Check(3047, 0, DS(iOverlay1stPageOnly), kNoOverlayFile),                                 // 28
    Check(3048, 0, DS(fMacroQuery), kNoOverlayFile),                                         // 29
    Label(3036, kAlwaysHidden),                                                              // 30
    Label(3037, kAlwaysHidden),                                                              // 31
    Button(3044, 1007, SS(LayoutOverlayButton)),                                             // 32
    Label(3045),                                                                             // 33
    Text(3046, 0, SS(szLayoutOverlayFileName), UNITS(SessionSettingsBlock, szLayoutOverlayFileName)),  // 34
    Button(300, 1203, kNoLocation),                                                          // 35 Restore Defaults
};
// Gives 36 records. For a booklet with units 1, positions 2 and 4 are visible and enabled while 3
// and 5 are hidden. For another layout the visible pair stays on the page but is disabled. New
// rows belong after position 35, since several earlier positions are fixed.
constexpr auto kLayoutItems = MakeItems(kLayoutSpecs, kLayoutVariables);

// ---------------------------------------------------------------- Fonts (template 4000)
const LONG kFontsVariables[] = {PS(iDownloadFontFmt), PS(iType1Threshold), PS(iType1ThresholdMode),
                                PS(fUsePrinterFonts), PS(fSubstituteFonts), kEndOfVariables};
// The lists 4010 and 4012 are written as plain ItemSpec rows because they have no fixed options:
// their entries do not come from this table.
constexpr ItemSpec kFontsSpecs[] = {
    Choice(kCombo, 4001, 0, PS(iDownloadFontFmt), kDownloadFormats),
    Number(4003, 0, PS(iType1Threshold)),
    Choice(kCombo, 4006, 0, PS(iType1ThresholdMode), kThresholdUnits),
    Check(4007, 0, PS(fUsePrinterFonts)),
    Check(4008, 0, PS(fSubstituteFonts)),
    ItemSpec{kList, 4010, 33, SS(iUseForTrueTypeSub)},
    ItemSpec{kList, 4012, 34, SS(iUsePrinterSub)},
    Button(4013, 18, SS(DefaultFontSubstitution)),
    Button(4014, 1002, kNoLocation),
    Button(4015, 17, SS(DownLoadHeaderNow)),
    Button(4019, 22221, SS(AgfaPushButton)),
};
// The first five records are bound to printer settings and get reset flag 1. The two lists and the
// buttons are bound to session settings or to nothing, so theirs is 0.
constexpr auto kFontsItems = MakeItems(kFontsSpecs, kFontsVariables);

// ---------------------------------------------------------------- Quality (template 5000)
const LONG kQualityVariables[] = {DS(iScale),   DS(iBright),      DS(iContrast),    DS(iTempRot), DS(fMirror),
                                  DS(fNegative), DS(iOrientation), DS(wRotation), SS(PScriptSettingsBtn),
                                  kEndOfVariables};
// Button 5018 reports no event. Its click shows in the counter PScriptSettingsBtn, which
// kPostScriptSettingsClicked compares between the two buffers to open dialog 7500.
constexpr ItemSpec kQualitySpecs[] = {
    ItemSpec{kScrollText, 5009, 0, DS(iScale)},
    ItemSpec{kScrollText, 5012, 0, DS(iBright)},
    ItemSpec{kScrollText, 5015, 0, DS(iContrast)},
    Picture(kPagePreview, 5001),
    Check(5003, 11113, DS(iTempRot)),
    Check(5004, 0, DS(fMirror)),
    Check(5005, 0, DS(fNegative)),
    Picture(kImages, 5017),
    Button(5007, 11115, SS(QualityHalftoning)),
    Button(5018, 0, SS(PScriptSettingsBtn)),
    Label(5019),
};
// The variables include the orientation and the rotation, though no row is bound to them, so that
// a change to either also reaches the preview.
constexpr auto kQualityItems = MakeItems(kQualitySpecs, kQualityVariables);

// ---------------------------------------------------------------- Options (template 6000)
const LONG kOptionsVariables[] = {PS(szPedestal),  PS(szFinisher),         PS(szPunchUnit),
                                  PS(iExtLCF),     PS(iInserter),          PS(iUseBiDirectional),
                                  PS(iDynamicUpdate), PS(iComboBoxUpperCassette), PS(iComboBoxLowerCassette),
                                  PS(iComboBoxPedestalUpper), PS(iComboBoxPedestalLower), PS(iComboBoxTandemLCF),
                                  PS(iComboBoxExternalLCF), PS(iComboBoxUCPaperType), PS(iComboBoxLCPaperType),
                                  PS(iComboBoxPUPaperType), PS(iComboBoxPLPaperType), PS(iComboBoxTLCFPaperType),
                                  PS(iComboBoxExternalLCFPaperType), kEndOfVariables};
// After the device choices come six pairs of lists, a size and then a type for each tray. The
// first two pairs, for the cassettes, have no script; both lists of every other pair share one, so
// a pair is enabled or disabled as a whole.
constexpr ItemSpec kOptionsSpecs[] = {
    Picture(kImages, 1039),
    Choice(kCombo, 6001, 15354, PS(szPedestal), kPedestals),
    Choice(kCombo, 6003, 15355, PS(szFinisher), kFinishers),
    Choice(kCombo, 6005, 15356, PS(szPunchUnit), kPunchUnits),
    Check(6006, 0, PS(iExtLCF)),
    Check(6007, 0, PS(iInserter), kNoFinisher),
    Check(6008, 1110, PS(iUseBiDirectional)),
    Check(6009, 1106, PS(iDynamicUpdate)),
    Button(6010, 21020, SS(ButtonUpdate)),
    Choice(kCombo, 6015, 0, PS(iComboBoxUpperCassette), kTraySizes),
    Choice(kCombo, 6018, 0, PS(iComboBoxUCPaperType), kTrayTypes),
    Choice(kCombo, 6021, 0, PS(iComboBoxLowerCassette), kTraySizes),
    Choice(kCombo, 6024, 0, PS(iComboBoxLCPaperType), kTrayTypes),
    Choice(kCombo, 6027, 0, PS(iComboBoxPedestalUpper), kTraySizes, kNoPedestal),
    Choice(kCombo, 6030, 0, PS(iComboBoxPUPaperType), kTrayTypes, kNoPedestal),
    Choice(kCombo, 6033, 0, PS(iComboBoxPedestalLower), kTraySizes, kNoSecondPedestal),
    Choice(kCombo, 6036, 0, PS(iComboBoxPLPaperType), kTrayTypes, kNoSecondPedestal),
    Choice(kCombo, 6039, 0, PS(iComboBoxTandemLCF), kTraySizes, kNoTandem),
    Choice(kCombo, 6042, 0, PS(iComboBoxTLCFPaperType), kTrayTypes, kNoTandem),
    Choice(kCombo, 6045, 0, PS(iComboBoxExternalLCF), kTraySizes, kNoExternalLcf),
    Choice(kCombo, 6048, 0, PS(iComboBoxExternalLCFPaperType), kTrayTypes, kNoExternalLcf),
    Label(6050),
};
// Gives 22 records. With pedestal choice 1 the upper pedestal's lists 6027 and 6030 are enabled;
// choice 3 adds 6033 and 6036; choice 2 enables 6039 and 6042 instead. The external feeder's pair
// depends on box 6006 alone.
constexpr auto kOptionsItems = MakeItems(kOptionsSpecs, kOptionsVariables);

// ---------------------------------------------------------------- Device (template 7000)
const LONG kDeviceVariables[] = {PS(fUseSystemHalftoning), PS(iScreenFrequency), PS(iScreenAngle), SS(iPaperUnits),
                                 kEndOfVariables};
// Frequency and angle are kept in tenths; their fields show one decimal.
constexpr ItemSpec kDeviceSpecs[] = {
    Check(7001, 0, PS(fUseSystemHalftoning)),
    Number(7003, 0, PS(iScreenFrequency), kNoSystemHalftoning),
    Number(7006, 0, PS(iScreenAngle), kNoSystemHalftoning),
    Choice(kCombo, 7009, 0, SS(iPaperUnits), kHalftoneUnits, kNoSystemHalftoning),
    Button(300, 0, kNoLocation),
};
// Gives five records. A stored frequency of 600 appears as 60.0. The unit list is bound to a
// session setting, so Restore Defaults passes it by, while the other bound fields are reset.
constexpr auto kDeviceItems = MakeItems(kDeviceSpecs, kDeviceVariables);

// ---------------------------------------------------------------- SNMP (template 8000)
const LONG kSnmpVariables[] = {PS(iSNMPVersion), PS(szCommunityName), PS(szIDFileName), PS(szUserId), PS(szPassword),
                               kEndOfVariables};
// Position 7: the ID file field that the page's creation makes read-only.
constexpr ItemSpec kSnmpSpecs[] = {
    Choice(kRadios, 8001, 1202, PS(iSNMPVersion), kSnmpVersions),                                       // 0
    Text(8005, 1204, PS(szCommunityName), UNITS(PrinterSettingsBlock, szCommunityName), kSnmpV3),      // 1
    Label(8000),                                                                                       // 2
    Label(8003),                                                                                       // 3
    Label(8004),                                                                                       // 4
    Label(8006),                                                                                       // 5
    Button(8008, 1200, SS(IDFileBrowse), kSnmpV1),                                                     // 6
    Text(8007, 0, PS(szIDFileName), UNITS(PrinterSettingsBlock, szIDFileName)),                        // 7
    Text(8010, 0, PS(szUserId), UNITS(PrinterSettingsBlock, szUserId), kSnmpV1),                       // 8
    Text(8012, 0, PS(szPassword), UNITS(PrinterSettingsBlock, szPassword), kSnmpV1),                   // 9
    Button(300, 1203, kNoLocation),                                                                    // 10
};
// Gives 11 records. At version setting 0, positions 6, 8 and 9 are disabled and 1 is enabled; at 1
// it is the other way round. Position 7 has no script, as it is read-only for either version.
constexpr auto kSnmpItems = MakeItems(kSnmpSpecs, kSnmpVariables);

// ---------------------------------------------------------------- conditional dialogs
const LONG kPostScriptVariables[] = {DS(fErrHandler), DS(fPassThrough), DS(fDSC), DS(fCompressBitmaps),
                                     DS(iOutputDestination), DS(fOutputProtocol), kEndOfVariables};
// PostScript settings (7500), opened by the Quality page's button.
constexpr ItemSpec kPostScriptSettingsSpecs[] = {
    Check(7500, 0, DS(fErrHandler)),
    Check(7501, 0, DS(fPassThrough)),
    Check(7502, 0, DS(fDSC)),
    Check(7503, 0, DS(fCompressBitmaps)),
    Choice(kCombo, 7505, 0, DS(iOutputDestination), kOutputFormats),
    Choice(kRadios, 7506, 0, DS(fOutputProtocol), kProtocols),
    Button(1, 0, kNoLocation),
    Button(2, 0, kNoLocation),
};
// Gives eight records. The first six are bound to document settings, so each has reset flag 1; the
// two buttons have neither event nor location.
constexpr auto kPostScriptSettingsItems = MakeItems(kPostScriptSettingsSpecs, kPostScriptVariables);

// The six settings of kPostScriptVariables and four more, which makes one location for each of the
// dialog's ten bound rows. A row bound to a further setting needs its location here too.
const LONG kAdvancedVariables[] = {DS(fErrHandler), DS(fPassThrough), DS(fDSC), DS(fCompressBitmaps),
                                   DS(iOutputDestination), DS(fOutputProtocol), PS(iScreenFrequency),
                                   PS(iScreenAngle), PS(iUseBiDirectional), SS(iPaperUnits), kEndOfVariables};
// The advanced dialog (5500) and the PostScript options dialog (4500); no page opens them.
constexpr ItemSpec kAdvancedSpecs[] = {
    Check(5500, 0, DS(fErrHandler)),
    Check(5501, 0, DS(fPassThrough)),
    Check(5502, 0, DS(fDSC)),
    Check(5503, 0, DS(fCompressBitmaps)),
    Choice(kCombo, 5505, 0, DS(iOutputDestination), kOutputFormats),
    Choice(kRadios, 5506, 0, DS(fOutputProtocol), kProtocols),
    Number(5511, 0, PS(iScreenFrequency)),
    Number(5514, 0, PS(iScreenAngle)),
    Choice(kCombo, 5517, 0, SS(iPaperUnits), kHalftoneUnits),
    Check(5518, 0, PS(iUseBiDirectional)),
    Button(1, 0, kNoLocation),
    Button(2, 0, kNoLocation),
};
// Frequency, angle and unit have no disable script here, unlike on the Device page, where they
// depend on the halftoning box.
constexpr auto kAdvancedItems = MakeItems(kAdvancedSpecs, kAdvancedVariables);
// The same rows as in dialog 7500, with controls 4500 to 4506 in place of 7500 to 7506. A setting
// added to or taken from one of them has to be considered in the other and in the advanced dialog
// as well.
constexpr ItemSpec kPostScriptOptionsSpecs[] = {
    Check(4500, 0, DS(fErrHandler)),
    Check(4501, 0, DS(fPassThrough)),
    Check(4502, 0, DS(fDSC)),
    Check(4503, 0, DS(fCompressBitmaps)),
    Choice(kCombo, 4505, 0, DS(iOutputDestination), kOutputFormats),
    Choice(kRadios, 4506, 0, DS(fOutputProtocol), kProtocols),
    Button(1, 0, kNoLocation),
    Button(2, 0, kNoLocation),
};
// Can share the variables of dialog 7500 because its rows are bound to the same six settings.
constexpr auto kPostScriptOptionsItems = MakeItems(kPostScriptOptionsSpecs, kPostScriptVariables);

// The printer options the model binds without a page of their own (3500).
const LONG kPrinterOptionsVariables[] = {PS(iSTR_UPPER_OUTPUT), PS(iHiCapFeeder), PS(iDuplexUnit),
                                         PS(fEnableCharSubst),  SS(PaperInTrays), SS(GetDevConfigButton),
                                         PS(fHideQZ2PS3Q),      kEndOfVariables};
// Boxes 3505 and 3508 are bound to session settings and so have reset flag 0; the other five are
// bound to printer settings and go back to the model's defaults.
constexpr ItemSpec kPrinterOptionsSpecs[] = {
    Check(3501, 0, PS(iSTR_UPPER_OUTPUT)),
    Check(3502, 0, PS(iHiCapFeeder)),
    Check(3503, 0, PS(iDuplexUnit)),
    Check(3504, 0, PS(fEnableCharSubst)),
    Check(3505, 0, SS(PaperInTrays)),
    Check(3508, 0, SS(GetDevConfigButton)),
    Check(3509, 0, PS(fHideQZ2PS3Q)),
};
constexpr auto kPrinterOptionsItems = MakeItems(kPrinterOptionsSpecs, kPrinterOptionsVariables);

// Settings kept without being shown (1500): loaded, validated and saved with the rest.
const LONG kKeptVariables[] = {DS(fEdge2Edge),      DS(fMultiScale),     DS(fBitmapSmoothing), DS(fAllColoursToBlack),
                               DS(fRotatedLandscape), DS(fPSLev3),       DS(fLZW),             DS(fPerPage),
                               DS(fPageProtect),    DS(fSendHeader),     DS(iReversePrintJob), DS(iJFWatermarkOnLogical),
                               DS(fScaleBorders),   DS(iPageChange),     DS(iRotationRule),    DS(iRedLevel),
                               DS(iGreenLevel),     DS(iBlueLevel),      DS(iColourModel),     kEndOfVariables};
// With kNeverOpens as the dialog's condition nobody sees these controls; what counts is the
// binding in each row, through which the setting is treated like those on the pages. Deleting a
// row as unused would take its setting out of that treatment.
constexpr ItemSpec kKeptSpecs[] = {
    Check(1501, 0, DS(fEdge2Edge)),          Check(1502, 0, DS(fMultiScale)),
    Check(1503, 0, DS(fBitmapSmoothing)),    Check(1504, 0, DS(fAllColoursToBlack)),
    Check(1505, 0, DS(fRotatedLandscape)),   Check(1506, 0, DS(fPSLev3)),
    Check(1507, 0, DS(fLZW)),                Check(1508, 0, DS(fPerPage)),
    Check(1509, 0, DS(fPageProtect)),        Check(1510, 0, DS(fSendHeader)),
    Check(1511, 0, DS(iReversePrintJob)),    Check(1512, 0, DS(iJFWatermarkOnLogical)),
    Check(1513, 0, DS(fScaleBorders)),       Number(1534, 0, DS(iRedLevel)),
    Number(1536, 0, DS(iGreenLevel)),        Number(1538, 0, DS(iBlueLevel)),
};
// Gives 16 records, 13 boxes and the three colour levels, all bound to document settings.
constexpr auto kKeptItems = MakeItems(kKeptSpecs, kKeptVariables);

// The descriptor stores a pointer to the records, not a copy. Pass the namespace-scope tables,
// which last as long as the program; a temporary Items would bind to the reference too, but leave
// the pointer dangling.
template <size_t N>
constexpr PageDescriptor Page(DWORD templateId, DWORD kind, LONG event, LONG counter, const Items<N>& items) {
  // The third value is -1 for everything built here, whereas the two overlay dialogs write their
  // descriptors out in full and give 4000 and 5008 in that place.
  return PageDescriptor{templateId, kind, -1, event, counter, nullptr, DWORD(N), items.records, 0, 0};
}
// A sheet page is a descriptor from Page() inside a PageRecord whose other fields stay empty.
// Conditional dialogs use Page() directly, because they carry an opening condition instead.
template <size_t N>
constexpr PageRecord Sheet(DWORD templateId, DWORD kind, LONG event, LONG counter, const Items<N>& items) {
  return PageRecord{nullptr, Page(templateId, kind, event, counter, items), 0, 0, nullptr};
}

#undef DS
#undef PS
#undef SS
#undef UNITS

}  // namespace

// Five document sheets come first, then three device sheets. The locations are spelled out with
// offsetof because the short macros end with the unnamed namespace. The declared size is
// kPageCount, so a page added here needs that count raised, and a count too large would leave
// zero-filled records at the end.
const PageRecord kPages[kPageCount] = {
    Sheet(1000, kPageDocumentSheet, 7202, Ses(offsetof(SessionSettingsBlock, SetupOptions)), kSetupItems),
    Sheet(2000, kPageDocumentSheet, 7080, Ses(offsetof(SessionSettingsBlock, PaperOptions)), kPaperItems),
    Sheet(3000, kPageDocumentSheet, 11110, Ses(offsetof(SessionSettingsBlock, LayoutOptions)), kLayoutItems),
    Sheet(4000, kPageDocumentSheet, 0, Ses(offsetof(SessionSettingsBlock, FontsTab)), kFontsItems),
    Sheet(5000, kPageDocumentSheet, 0, Ses(offsetof(SessionSettingsBlock, QualityTab)), kQualityItems),
    Sheet(6000, kPageDeviceSheet, 15353, Ses(offsetof(SessionSettingsBlock, OptionsTab)), kOptionsItems),
    Sheet(7000, kPageDeviceSheet, 0, Ses(offsetof(SessionSettingsBlock, Device)), kDeviceItems),
    Sheet(8000, kPageDeviceSheet, 1201, Ses(offsetof(SessionSettingsBlock, SNMP)), kSnmpItems),
};
// Repeats kPageCount beside the pointer, so the table and the array's size change together.
const PageTable kPageTable = {kPageCount, kPages, 0, 0, 0, 0, 0};

// Example: buffer B still has layout 1, buffer A now has layout 0 and the duplex setting is 2. All
// three comparisons hold, both OpAnd steps give true and the warning is due. With duplex 1 the
// last comparison fails and nothing is shown.
const SheetMessage kMessagesA[] = {{kBookletLeftWithShortEdge, 7249, 7250, MB_ICONWARNING}};
// The count is written by hand and must be raised with each message added to kMessagesA.
const SheetMessageList kMessageListA = {1, kMessagesA};

// The two overlay dialogs have to stay first, because kOverlayDialogs points to the start of this
// array and kOverlayDialogCount takes two entries from it. Their descriptors are written out since
// their item tables are plain arrays, which Page() does not accept. Of the other five only dialog
// 7500 has a condition that can hold; the rest use kNeverOpens and are present for their items.
const ConditionalDialog kExtraDialogs[kExtraDialogCount] = {
    {kOverlayManagerCondition,
     {2500, kPageConditionalDialog, 4000, 362, Ses(offsetof(SessionSettingsBlock, MacroOptions)), nullptr,
      kOverlayManagerItemCount, kOverlayManagerItems, 0, 0},
     0, 0},
    {kDeleteAllCondition,
     {6500, kPageConditionalDialog, 5008, 359, Ses(offsetof(SessionSettingsBlock, DeleteAllPageOverlay)), nullptr,
      kDeleteAllItemCount, kDeleteAllItems, 0, 0},
     0, 0},
    {kPostScriptSettingsClicked,
     Page(7500, kPageConditionalDialog, 0, Ses(offsetof(SessionSettingsBlock, PostscriptSettings)),
          kPostScriptSettingsItems),
     0, 0},
    {kNeverOpens,
     Page(5500, kPageConditionalDialog, 0, Ses(offsetof(SessionSettingsBlock, AdvancedDialog)), kAdvancedItems), 0,
     0},
    {kNeverOpens,
     Page(3500, kPageConditionalDialog, 0, Ses(offsetof(SessionSettingsBlock, Accessories)), kPrinterOptionsItems), 0,
     0},
    {kNeverOpens, Page(1500, kPageConditionalDialog, 0, Ses(offsetof(SessionSettingsBlock, JunkDialog)), kKeptItems),
     0, 0},
    {kNeverOpens,
     Page(4500, kPageConditionalDialog, 0, Ses(offsetof(SessionSettingsBlock, PostscriptDialog)),
          kPostScriptOptionsItems),
     0, 0},
};
// Takes in all seven dialogs, those that never open included, so that the settings bound to their
// items are covered as well.
const ExtraItemTable kExtraItemTable = {kExtraDialogCount, kExtraDialogs, 0, nullptr};

}  // namespace qlambra340
