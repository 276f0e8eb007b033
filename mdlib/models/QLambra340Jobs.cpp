// The job-event command lists of "QUMBERA q-LAMBRA340-460 QZ-PSL3".
//
// Reading the lists: If<script, then, else> runs `then` when the script holds on the
// settings the player works on, else `else`; a script that reads a setting after
// OpUseB reads the previous-settings copy, so that "x changed" is x(A) != x(B).
// Lit<text, flags> writes a text; flags 1 mark the PJL lines (hex-literal writer),
// 0x400 texts skipped in the no-output mode, 0x100 and 0x200 the feature comments,
// which name the feature by its PPD main keyword and option. Each feature the device
// reads lies in one bracket of its own; a text that only comments gets none.
#include "QLambra340Jobs.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "mdlib/DriverInstance.h"
#include "mdlib/ScriptMachine.h"

namespace qlambra340 {
namespace {

// ---------------------------------------------------------------- building blocks
template <size_t N>
struct Text {
  // N counts the literal's closing NUL, so Text<3> holds two characters. The array stays public
  // because a class type can serve as a template argument only when its members are public.
  char s[N];
  // Left implicit on purpose: Lit<"end\n"> hands over a bare string literal, and this conversion,
  // with N deduced from it, turns the literal into a template argument.
  constexpr Text(const char (&t)[N]) {
    for (size_t i = 0; i < N; ++i) s[i] = t[i];
  }
};

// Short names for the flag sets used below. They go into the Flags field of a text record, so a
// step kind without such a record, like Number, cannot carry them.
constexpr DWORD kPjl = kTextHexLiteral;
constexpr DWORD kSkip = kTextSkipNoOutput;
constexpr DWORD kFeature = kTextSkipNoOutput | kTextFeatureBegin | kTextFeatureEnd;  // 0x700
// A feature written twice in a row: the bracket opens before the first text and
// closes after the second.
constexpr DWORD kFeatureOpen = kTextSkipNoOutput | kTextFeatureBegin;
// Counterpart of kFeatureOpen. Both keep the 0x400 skip bit, so that the two halves of a bracket
// are left out together.
constexpr DWORD kFeatureClose = kTextSkipNoOutput | kTextFeatureEnd;

// One static record per distinct pair of text and flags; a step holds only its address, so the
// record must outlive the list. The length leaves out the NUL: "end\n" has sizeof 5 and is
// recorded as 4.
template <Text T, DWORD Flags>
inline constexpr TextRecord kTextRecord = {0, T.s, 0, sizeof(T.s) - 1, Flags};
// A built-in uses the same record type with a null text, and the field that holds a literal's
// length holds the built-in's number instead.
template <DWORD Id, DWORD Flags>
inline constexpr TextRecord kBuiltInRecord = {0, nullptr, 0, Id, Flags};
// A resource is marked by a null text and its id in the third field. The length is zero, so the id
// must not be 0, or the record would look like a plain flag record.
template <DWORD Id>
inline constexpr TextRecord kResourceRecord = {0, nullptr, Id, 0, 0};
// Carries nothing but flags. It lets a setting step be written like a flagged text, for example
// with the PJL mark.
template <DWORD Flags>
inline constexpr TextRecord kFlagRecord = {0, nullptr, 0, 0, Flags};

// Yields a step by value that points at the shared record. Flags default to 0, so an unmarked text
// has neither the PJL writer nor the skip bit.
template <Text T, DWORD Flags = 0>
constexpr CommandStep Lit() { return {CMD_Literal, 0, &kTextRecord<T, Flags>}; }
template <DWORD Id, DWORD Flags = 0>
constexpr CommandStep BuiltIn() { return {CMD_BuiltIn, 0, &kBuiltInRecord<Id, Flags>}; }
// Goes out under the same command as Lit; the two differ only in how the record behind them is
// filled.
template <DWORD Id>
constexpr CommandStep Resource() { return {CMD_Literal, 0, &kResourceRecord<Id>}; }

// The script and both branches are template arguments, so they must be objects with static
// storage, which the namespace-level arrays here are.
template <const ConditionScript* S, const CommandSequence* Then, const CommandSequence* Else>
inline constexpr GuardedSequence kGuard = {S, Then, Else};
// Else may be left out and is then null. Then must be given; to act only when a script fails, pass
// kEmpty as Then and the work as Else.
template <const ConditionScript* S, const CommandSequence* Then, const CommandSequence* Else = nullptr>
constexpr CommandStep If() { return {CMD_If, 0, &kGuard<S, Then, Else>}; }

template <const CommandSequence* L>
constexpr CommandStep Call() { return {CMD_Call, 0, L}; }

// The first field is a null pointer when Flags is 0, so unflagged settings get no flag record at
// all.
template <DWORD Kind, INT32 Offset, DWORD Cb, DWORD Flags>
inline constexpr SettingStep kSettingStep = {Flags ? &kFlagRecord<Flags> : nullptr, Kind, Offset, Cb};
// A number has neither a byte count nor flags. Where its neighbouring texts carry kSkip, the list
// must guard the number with a condition of its own.
template <DWORD Kind, INT32 Offset>
constexpr CommandStep Number() { return {CMD_Number, 0, &kSettingStep<Kind, Offset, 0, 0>}; }
// Cb is the size of the character field in the settings block. Pass sizeof of that same field, as
// the callers below do, so that the two change together.
template <DWORD Kind, INT32 Offset, DWORD Cb, DWORD Flags = 0>
constexpr CommandStep String() { return {CMD_String, 0, &kSettingStep<Kind, Offset, Cb, Flags>}; }
// The escaped document title; in a PJL line with the PJL mark.
template <DWORD Flags = 0>
constexpr CommandStep Title() { return String<CLK_Pdev, CPF_Title, 0, Flags>(); }

// Binds a table to the setting that picks its row. Only the table's address is kept, not its
// length, so a table must end with kTableEnd.
template <const TextRecord* Table, DWORD Kind, INT32 Offset>
inline constexpr SelectStep kSelectStep = {Table, Kind, Offset};
template <const TextRecord* Table, DWORD Kind, INT32 Offset>
constexpr CommandStep Select() { return {CMD_Select, 0, &kSelectStep<Table, Kind, Offset>}; }

template <DWORD Command>
inline constexpr AddOnHookStep kAddOnStep = {kSampleAddOnId, 0, Command};
template <DWORD Command>
constexpr CommandStep AddOn() { return {CMD_AddOnHook, 0, &kAddOnStep<Command>}; }

template <INT32 A, INT32 B>
inline constexpr InstanceCallStep kInstanceStep = {0, A, B};
template <INT32 A, INT32 B>
constexpr CommandStep InstanceCall() { return {CMD_InstanceCall, 0, &kInstanceStep<A, B>}; }

// The setting operand is optional: the defaults below use offset -1 and size 0 for commands that
// take no string, while commands 0 and 18 are given szMacro.
template <DWORD Command, DWORD Kind, INT32 Offset, DWORD Cb>
inline constexpr SpoolCommandStep kSpoolStep = {Command, Kind, Offset, 0, nullptr, Cb};
template <DWORD Command, DWORD Kind = CLK_Settings, INT32 Offset = -1, DWORD Cb = 0>
constexpr CommandStep Spool() { return {CMD_SpoolCommand, 0, &kSpoolStep<Command, Kind, Offset, Cb>}; }

template <DWORD Point>
inline constexpr InjectionStep kInjectionStep = {Point, nullptr};
template <DWORD Point>
constexpr CommandStep Injection() { return {CMD_Injection, 0, &kInjectionStep<Point>}; }

// Closes a list that is entered through If or Call. Lists are passed as bare pointers without a
// length, so one without a closing step would be read past its end.
constexpr CommandStep Return() { return {CMD_Return, 0, nullptr}; }
// Closes the top-level list of a job event, where there is no calling list to go back to.
constexpr CommandStep End() { return {CMD_End, 0, nullptr}; }

// A macro rather than a function because sizeof needs the literal itself; with a char pointer it
// would measure the pointer. Use it with string literals only.
#define TEXT_RECORD(s, flags) TextRecord{0, s, 0, sizeof(s) - 1, flags}
// Adds the PPD keyword and option that name the feature in its bracket; use it with the kFeature,
// kFeatureOpen or kFeatureClose flags.
#define FEATURE_RECORD(s, flags, feature) TextRecord{0, s, 0, sizeof(s) - 1, flags, feature}
// The sentinel sits in the first field, which is 0 in the ordinary records above.
constexpr TextRecord kTableEnd = {kTextTableEnd, nullptr, 0, 0, 0};

// ---------------------------------------------------------------- settings
constexpr INT32 Doc(size_t offset) { return MakeSettingLocation(SB_Document, static_cast<DWORD>(offset)); }
// Session values describe the running job, such as the physical page number, and are not part of
// the user's document settings.
constexpr INT32 Ses(size_t offset) { return MakeSettingLocation(SB_Session, static_cast<DWORD>(offset)); }
#define D(field) Doc(offsetof(DocumentSettingsBlock, field))
#define S(field) Ses(offsetof(SessionSettingsBlock, field))
// Expands to two template arguments, the kind and the offset, which is why
// Number<DOC_STEP(iCopies)> fills both parameters. The offset is a plain one within the block,
// unlike the packed location that D() makes for scripts.
#define DOC_STEP(field) CLK_Settings, static_cast<INT32>(offsetof(DocumentSettingsBlock, field))
#define PRN_STEP(field) CLK_PrinterBlock, static_cast<INT32>(offsetof(PrinterSettingsBlock, field))

// A setting that differs from its value in the previous-settings copy.
#define CHANGED(field) D(field), OpUseB, D(field), OpUseA, OpNe
// Output goes to the printer: neither an EPS file nor an overlay is being made.
#define OUTPUT_OK D(iOutputDestination), 1, OpNe, D(iMacroMode), 1, OpNe, OpAnd

// ---------------------------------------------------------------- conditions
const ConditionScript kOutputOk[] = {OUTPUT_OK, OpEnd};
// Scripts are postfix. With ControlD 3 the first test gives 0, the second 1 and OpOr 1, which is
// then joined with the output test. So 1 sends the byte before the job, 2 after it and 3 on both
// sides.
const ConditionScript kCtrlDBefore[] = {D(ControlD), 1, OpEq, D(ControlD), 3, OpEq, OpOr, OUTPUT_OK, OpAnd, OpEnd};
const ConditionScript kCtrlDAfter[] = {D(ControlD), 2, OpEq, D(ControlD), 3, OpEq, OpOr, OUTPUT_OK, OpAnd, OpEnd};
// Guards both the PJL header at job start and the PJL end-of-job lines, so that the two are
// written as a pair. SettingsMakeSecureJob runs it as well, so a change here alters that answer
// too.
const ConditionScript kPjlHeader[] = {D(iPJLCommand), 1, OpEq, OUTPUT_OK, OpAnd, OpEnd};
const ConditionScript kJobType5or6[] = {D(iJobType), 5, OpEq, D(iJobType), 6, OpEq, OpOr, OpEnd};
const ConditionScript kJobType1[] = {D(iJobType), 1, OpEq, OpEnd};
// A private job enciphered under the user's pass phrase.
const ConditionScript kPrivateEncrypted[] = {D(iJobType), 2, OpEq, D(iEncryptONOFF), 0, OpNe, OpAnd, OpEnd};
const ConditionScript kProtocol3[] = {D(fOutputProtocol), 3, OpEq, OpEnd};
// The job body may be compressed.
const ConditionScript kCompressJob[] = {
    OUTPUT_OK, D(fLZW), 0, OpNe, OpAnd, D(fDSC), 0, OpEq, OpAnd, D(iReversePrintJob), 0, OpEq, OpAnd,
    D(fOutputProtocol), 2, OpNe, OpAnd, D(fOutputProtocol), 3, OpNe, OpAnd, OpEnd};
// Each page may be compressed by itself.
const ConditionScript kCompressPage[] = {
    OUTPUT_OK, D(fLZW), 0, OpNe, OpAnd,
    D(fDSC), 0, OpNe, D(fDSC), 2, OpNe, OpAnd, D(fDSC), 0, OpEq, D(iReversePrintJob), 0, OpNe, OpAnd, OpOr, OpAnd,
    D(fOutputProtocol), 2, OpNe, OpAnd, D(fOutputProtocol), 3, OpNe, OpAnd, OpEnd};
// Around the page overlay sent as a macro.
const ConditionScript kCompressMacro[] = {
    OUTPUT_OK, D(fLZW), 0, OpNe, OpAnd, D(fDSC), 2, OpNe, OpAnd,
    D(fOutputProtocol), 2, OpNe, OpAnd, D(fOutputProtocol), 3, OpNe, OpAnd, OpEnd};
// Tested twice in kJobStartBody, for the procset resource and for the "end" after it. Both must
// use the same test, or the job would hold an "end" without its procset, or the reverse.
const ConditionScript kSendHeader[] = {D(fSendHeader), 0, OpNe, OpEnd};
const ConditionScript kErrHandler[] = {D(fErrHandler), 0, OpNe, OpEnd};
// Zero chooses the tray by iPaperSource; other values choose by iPaperType. The lists use it with
// two branches, so one request is made and not both.
const ConditionScript kBySource[] = {D(iPaperTypeOrSrc), 0, OpEq, OpEnd};
// CHANGED switches back to the current settings before it compares, so terms can be chained and
// whatever follows reads current values again.
const ConditionScript kSourceChanged[] = {CHANGED(iPaperSource), OpEnd};
const ConditionScript kTypeChanged[] = {CHANGED(iPaperType), OpEnd};
const ConditionScript kSizeChanged[] = {CHANGED(iPaperSize), OpEnd};
const ConditionScript kDuplexChanged[] = {CHANGED(iDuplex), OpEnd};
const ConditionScript kProtectChanged[] = {CHANGED(fPageProtect), OpEnd};
const ConditionScript kResolutionChanged[] = {CHANGED(iResolution), OpEnd};
// Each further CHANGED is folded in at once by OpOr, leaving one value on the stack. These
// settings lead to setpagedevice, which resets the transfer function and halftone, so
// kSheetStartBody sends that set-up again. fPageProtect is absent because its table writes
// comments only.
const ConditionScript kMediaChanged[] = {CHANGED(iPaperSource), CHANGED(iPaperType), OpOr, CHANGED(iPaperSize), OpOr,
                                         CHANGED(iDuplex), OpOr, CHANGED(iResolution), OpOr, OpEnd};
// Narrower than kNegative: a value of 2 would invert the transfer function but write no
// /savedbound procedure.
const ConditionScript kNegativeIsOne[] = {D(fNegative), 1, OpEq, OpEnd};
const ConditionScript kNegative[] = {D(fNegative), 0, OpNe, OpEnd};
// The session flag splits overlays in two: set, the overlay goes out once in the job setup; clear,
// kOverlayAsMacro may send it with the pages. The two tests cannot hold together.
const ConditionScript kOverlayAsForm[] = {S(fOverlayAsForm), 0, OpNe, OpEnd};
// No overlay on this page.
const ConditionScript kNoOverlay[] = {
    D(fMacroFirstPageOnly), 1, OpEq, S(iPhysicalPageNumber), 1, OpNe, OpAnd,
    D(iMacroID), 0, OpEq, D(iMacroMode), 1, OpEq, S(iInsertedBlankPage), 0, OpNe, OpOr, OpOr, OpOr, OpEnd};
// The overlay is sent as a macro with every page rather than once as a form.
const ConditionScript kOverlayAsMacro[] = {D(iMacroMode), 0, OpEq, D(iMacroID), 0, OpNe, OpAnd,
                                           S(fOverlayAsForm), 0, OpEq, OpAnd, OpEnd};
const ConditionScript kBlankPage[] = {S(iInsertedBlankPage), 0, OpNe, OpEnd};
// True while an overlay is being made. The output test is false in the same case, so such a job
// gets no Ctrl-D, PJL or copy requests.
const ConditionScript kMacroMode1[] = {D(iMacroMode), 1, OpEq, OpEnd};
const ConditionScript kDscPerPage[] = {D(fDSC), 2, OpEq, OpEnd};
// The job may carry bytes outside 7-bit text: every protocol but ASCII85.
const ConditionScript kBinaryData[] = {D(fOutputProtocol), 1, OpNe, OpEnd};
// The setting is pushed first, so OpGt asks whether iCopies is greater than 1: two copies pass,
// one does not.
const ConditionScript kManyCopies[] = {D(iCopies), 1, OpGt, OUTPUT_OK, OpAnd, OpEnd};
const ConditionScript kCollated[] = {D(iCollate), 0, OpNe, OUTPUT_OK, OpAnd, OpEnd};
// Passes for a single collated copy too: iCopies 1 and iCollate 1 give 0 or 1, hence 1. The header
// then reads "numcopies(1) collate", while kManyCopies still holds back the NumCopies request.
const ConditionScript kCopyRequirements[] = {D(iCopies), 1, OpGt, D(iCollate), 0, OpNe, OpOr, OUTPUT_OK, OpAnd, OpEnd};

// ---------------------------------------------------------------- selection tables
const TextRecord kPjlResolution[] = {
    TEXT_RECORD("@PJL SET RESOLUTION=600\r\n", kPjl), TEXT_RECORD("@PJL SET RESOLUTION=600\r\n", kPjl),
    TEXT_RECORD("@PJL SET RESOLUTION=600\r\n", kPjl), TEXT_RECORD("@PJL SET RESOLUTION=600\r\n", kPjl),
    TEXT_RECORD("@PJL SET RESOLUTION=600\r\n", kPjl), TEXT_RECORD("@PJL SET RESOLUTION=600\r\n", kPjl),
    TEXT_RECORD("@PJL SET RESOLUTION=600\r\n", kPjl), TEXT_RECORD("@PJL SET RESOLUTION=600\r\n", kPjl),
    TEXT_RECORD("@PJL SET RESOLUTION=600\r\n", kPjl), kTableEnd};
// Rows stand in the order of iCollate: 0 writes COLLATE=0 and 1 writes COLLATE=1.
const TextRecord kPjlCollate[] = {TEXT_RECORD("@PJL COMMENT VRBX PRINT COLLATE=0\r\n", kPjl),
                                  TEXT_RECORD("@PJL COMMENT VRBX PRINT COLLATE=1\r\n", kPjl), kTableEnd};
// The first two rows are equal by intent of the table's order: iCopiesSort 0 and 1 both report
// ALTERNATION=0, and only 2 reports 1. Dropping the repeated row would shift the last one.
const TextRecord kPjlAlternation[] = {TEXT_RECORD("@PJL COMMENT VRBX PRINT ALTERNATION=0\r\n", kPjl),
                                      TEXT_RECORD("@PJL COMMENT VRBX PRINT ALTERNATION=0\r\n", kPjl),
                                      TEXT_RECORD("@PJL COMMENT VRBX PRINT ALTERNATION=1\r\n", kPjl), kTableEnd};
// Indexed by iDuplex, as is kDuplexDevice, so the rows of the two tables must stay in step: 0
// one-sided, 1 duplex without tumble, 2 duplex with tumble.
const TextRecord kPjlDuplex[] = {TEXT_RECORD("@PJL COMMENT VRBX PRINT DUPLEX=0\r\n", kPjl),
                                 TEXT_RECORD("@PJL COMMENT VRBX PRINT DUPLEX=1\r\n", kPjl),
                                 TEXT_RECORD("@PJL COMMENT VRBX PRINT DUPLEX=2\r\n", kPjl), kTableEnd};
// Indexed by iPaperDest, so 0 names the first optional bin and 2 the upper one.
const TextRecord kPjlOutputBin[] = {TEXT_RECORD("@PJL SET OUTBIN=OPTIONALOUTBIN1\r\n", kPjl),
                                    TEXT_RECORD("@PJL SET OUTBIN=OPTIONALOUTBIN2\r\n", kPjl),
                                    TEXT_RECORD("@PJL SET OUTBIN=UPPER\r\n", kPjl), kTableEnd};

const TextRecord kDuplexDevice[] = {
    FEATURE_RECORD("<</Duplex false>> setpagedevice\r\n", kFeature, "*Duplex None"),
    FEATURE_RECORD("<</Duplex true /Tumble false>> setpagedevice\r\n", kFeature, "*Duplex DuplexNoTumble"),
    FEATURE_RECORD("<</Duplex true /Tumble true>> setpagedevice\r\n", kFeature, "*Duplex DuplexTumble"),
    kTableEnd};
// Only comments: no feature bracket.
const TextRecord kPageProtect[] = {TEXT_RECORD("%% Put Page Protection Code OFF Here\r\n", kSkip),
                                   TEXT_RECORD("%% Put Page Protection Code ON Here\r\n", kSkip), kTableEnd};
const TextRecord kHWResolution[] = {
    FEATURE_RECORD("<< /HWResolution [600 600] >> setpagedevice\r\n", kFeature, "*Resolution 600dpi"), kTableEnd};

// Table 1: by iPaperSource (the bins in the order of the model's bin list).
#define MEDIA_POSITION(n, slot)                                                                               \
  FEATURE_RECORD("<</DeferredMediaSelection true /MediaPosition " n " /MediaType (AUTOTYPE)>> setpagedevice\r\n", \
                 kFeature, "*InputSlot " slot)
// The row number is not the media position: source 2, the lower drawer, asks for position 1, and
// source 8, the bypass, for position 3. Rows 3 and 5 share position 4 and differ only in the slot
// name of their bracket.
const TextRecord kMediaPosition[] = {
    MEDIA_POSITION("9", "Auto"),        MEDIA_POSITION("0", "UpperDrawer"), MEDIA_POSITION("1", "LowerDrawer"),
    MEDIA_POSITION("4", "Pedestal1"),   MEDIA_POSITION("5", "Pedestal2"),   MEDIA_POSITION("4", "TandemLCF"),
    MEDIA_POSITION("6", "ExternalLCF"), MEDIA_POSITION("7", "Inserter"),    MEDIA_POSITION("3", "BypassFeeder"),
    kTableEnd};

// Table 2: by iPaperType.
// The option keyword is the media type's name without blanks.
#define MEDIA_TYPE(name, option) \
  FEATURE_RECORD("<</DeferredMediaSelection true /MediaType (" name ")>> setpagedevice\r\n", kFeature, \
                 "*MediaType " option)
// The name in parentheses is the string the device gets and keeps its blanks. For iPaperType 5
// that is (Letter Labels), while the bracket reads LetterLabels.
const TextRecord kMediaType[] = {
    MEDIA_TYPE("Plain", "Plain"),       MEDIA_TYPE("Transparency", "Transparency"),
    MEDIA_TYPE("Letterhead", "Letterhead"), MEDIA_TYPE("Preprinted", "Preprinted"),
    MEDIA_TYPE("Bond", "Bond"),         MEDIA_TYPE("Letter Labels", "LetterLabels"),
    MEDIA_TYPE("Disk Labels", "DiskLabels"), MEDIA_TYPE("Recycled", "Recycled"),
    MEDIA_TYPE("Color", "Color"),       MEDIA_TYPE("Card Stock", "CardStock"),
    MEDIA_TYPE("Tab", "Tab"),           MEDIA_TYPE("Thick1", "Thick1"),
    MEDIA_TYPE("Thick2", "Thick2"),     MEDIA_TYPE("Cover", "Cover"),
    MEDIA_TYPE("Insert", "Insert"),     MEDIA_TYPE("Special", "Special"),
    kTableEnd};

// Table 3: by iPaperSize. The page size is written twice in a row: one bracket holds
// both. The option keyword names the media the device is asked for (the booklet and
// tab papers print on the standard size they name).
#define PAGE_SIZE_TEXT(w, h) \
  "<</DeferredMediaSelection true /PageSize [" w " " h "] /ImagingBBox null>> setpagedevice\r\n"
// One list of rows for both tables below, so that an opening and a closing record cannot drift
// apart. Sizes are in points, 72 to the inch: 612 by 792 is 8.5 by 11 inches. Repeated sizes are
// separate iPaperSize values; removing one would shift the rows after it.
#define PAGE_SIZES(flags)                                                                                            \
  {FEATURE_RECORD(PAGE_SIZE_TEXT("612", "792"), flags, "*PageSize Letter"),                                        \
   FEATURE_RECORD(PAGE_SIZE_TEXT("595", "842"), flags, "*PageSize A4"),                                            \
   FEATURE_RECORD(PAGE_SIZE_TEXT("612", "1008"), flags, "*PageSize Legal"),                                        \
   FEATURE_RECORD(PAGE_SIZE_TEXT("396", "612"), flags, "*PageSize Statement"),                                     \
   FEATURE_RECORD(PAGE_SIZE_TEXT("792", "1224"), flags, "*PageSize Tabloid"),                                      \
   FEATURE_RECORD(PAGE_SIZE_TEXT("595", "936"), flags, "*PageSize Folio"),                                         \
   FEATURE_RECORD(PAGE_SIZE_TEXT("842", "1191"), flags, "*PageSize A3"),                                           \
   FEATURE_RECORD(PAGE_SIZE_TEXT("420", "595"), flags, "*PageSize A5"),                                            \
   FEATURE_RECORD(PAGE_SIZE_TEXT("729", "1032"), flags, "*PageSize B4"),                                           \
   FEATURE_RECORD(PAGE_SIZE_TEXT("516", "729"), flags, "*PageSize B5"),                                            \
   FEATURE_RECORD(PAGE_SIZE_TEXT("729", "1008"), flags, "*PageSize 10.125x14"),                                    \
   FEATURE_RECORD(PAGE_SIZE_TEXT("612", "936"), flags, "*PageSize 8.5x13"),                                        \
   FEATURE_RECORD(PAGE_SIZE_TEXT("612", "612"), flags, "*PageSize 8.5x8.5"),                                       \
   FEATURE_RECORD(PAGE_SIZE_TEXT("553", "765"), flags, "*PageSize 16K"),                                           \
   FEATURE_RECORD(PAGE_SIZE_TEXT("765", "1106"), flags, "*PageSize 8K"),                                           \
   FEATURE_RECORD(PAGE_SIZE_TEXT("792", "1224"), flags, "*PageSize Tabloid"),                                      \
   FEATURE_RECORD(PAGE_SIZE_TEXT("842", "1191"), flags, "*PageSize A3"),                                           \
   FEATURE_RECORD(PAGE_SIZE_TEXT("729", "1032"), flags, "*PageSize B4"),                                           \
   FEATURE_RECORD(PAGE_SIZE_TEXT("612", "792"), flags, "*PageSize Letter"),                                        \
   FEATURE_RECORD(PAGE_SIZE_TEXT("420", "595"), flags, "*PageSize A5"),                                            \
   FEATURE_RECORD(PAGE_SIZE_TEXT("612", "792"), flags, "*PageSize Letter"),                                        \
   FEATURE_RECORD(PAGE_SIZE_TEXT("595", "842"), flags, "*PageSize A4"),                                            \
   FEATURE_RECORD(PAGE_SIZE_TEXT("283", "420"), flags, "*PageSize Postcard"),                                      \
   kTableEnd}
// Use this table and the next in direct succession with the same iPaperSize. This one opens the
// feature bracket and the next closes it, so either one alone would leave the bracket unbalanced.
const TextRecord kPageSizeOpen[] = PAGE_SIZES(kFeatureOpen);
const TextRecord kPageSizeClose[] = PAGE_SIZES(kFeatureClose);

// ---------------------------------------------------------------- small lists
const CommandSequence kCtrlD[] = {Lit<"\x04">(), Return()};
// Builds a procedure that runs the current transfer function and then subtracts the result from 1,
// so 0.2 becomes 0.8. It wraps whatever is in force rather than replacing it, so sending it twice
// cancels out: 1 - (1 - x) is x.
const CommandSequence kNegativeTransfer[] = {
    Lit<"[currenttransfer /exec load { 1 exch sub } /exec load] cvx settransfer\n">(), Return()};
// Built-ins 16 and 17 work as a pair around compressed data. kCompressJob wants fDSC 0 with
// iReversePrintJob 0, kCompressPage takes the other cases except fDSC 2, so they never both hold.
// kCompressMacro covers the cases of both.
const CommandSequence kBuiltIn16[] = {BuiltIn<16>(), Return()};
// Ends what built-in 16 began. Before an overlay file is inserted the lists send 17 and afterwards
// 16 again, so that the inserted data stays outside the compressed stretch.
const CommandSequence kBuiltIn17[] = {BuiltIn<17>(), Return()};
const CommandSequence kTitle[] = {String<CLK_Pdev, CPF_TitleString, 0>(), Return()};
// A Number step has no flags, so the skip bit of the surrounding texts cannot reach it.
// kJobStartBody therefore calls this list, like its neighbours, under kOutputOk.
const CommandSequence kJobTimeout[] = {Number<PRN_STEP(iJobTimeout)>(), Return()};
const CommandSequence kWaitTimeout[] = {Number<PRN_STEP(iWaitTimeout)>(), Return()};
// kJobStartBody writes the value twice: once for the "0 ne" test in PostScript and once for the
// policy, less one. A setting of 0 changes nothing on the device, and 3 requests policy 2.
const CommandSequence kPageSizePolicy[] = {Number<DOC_STEP(iPageSizePolicy)>(), Return()};
// The number lands in a transfer procedure as an exponent in thousandths. Level 1500 raises the
// input to 1.5, taking 0.5 to about 0.35; level 0 is replaced by 1000, which leaves the input as
// it was.
const CommandSequence kGammaLevel[] = {Number<PRN_STEP(iGammaLevel)>(), Return()};
// In kPageBegin the number comes just before " #C", so two copies read "2 #C".
const CommandSequence kCopies[] = {Number<DOC_STEP(iCopies)>(), Return()};
const CommandSequence kSelectSource[] = {Select<kMediaPosition, DOC_STEP(iPaperSource)>(), Return()};
const CommandSequence kSelectType[] = {Select<kMediaType, DOC_STEP(iPaperType)>(), Return()};
const CommandSequence kSelectSize[] = {Select<kPageSizeOpen, DOC_STEP(iPaperSize)>(),
                                       Select<kPageSizeClose, DOC_STEP(iPaperSize)>(), Return()};
const CommandSequence kSelectDuplex[] = {Select<kDuplexDevice, DOC_STEP(iDuplex)>(), Return()};
const CommandSequence kSelectProtect[] = {Select<kPageProtect, DOC_STEP(fPageProtect)>(), Return()};
const CommandSequence kSelectResolution[] = {Select<kHWResolution, DOC_STEP(iResolution)>(), Return()};
// The sheet lists use this form to avoid needless requests, whereas kJobStartBody calls
// kSelectSource itself, so the job begins with a tray request even when nothing differs from the
// previous settings.
const CommandSequence kSourceIfChanged[] = {If<kSourceChanged, kSelectSource>(), Return()};
const CommandSequence kTypeIfChanged[] = {If<kTypeChanged, kSelectType>(), Return()};
// The do-nothing branch. With it as Then, an If runs its Else list exactly when the script fails,
// which spares a negated copy of the script.
const CommandSequence kEmpty[] = {Return()};
const CommandSequence kDoForm[] = {Lit<"doForm\n">(), Return()};
// kMacroPerPage has already put a macro overlay on the page, so a doForm here would draw it a
// second time.
const CommandSequence kFormUnlessMacro[] = {If<kOverlayAsMacro, kEmpty, kDoForm>(), Return()};
// With fMacroFirstPageOnly 1, page 1 goes on to the form test and page 2 stops here. No overlay
// id, an overlay in the making or an inserted blank page stop it as well.
const CommandSequence kFormUnlessNoOverlay[] = {If<kNoOverlay, kEmpty, kFormUnlessMacro>(), Return()};

// The transfer and halftone set-up.
const CommandSequence kTransferSetup[] = {
    Lit<"[currenttransfer /exec load { ", kSkip>(),
    If<kOutputOk, kGammaLevel>(),
    Lit<" dup 0 eq { pop 1000 } if 1000 div exp } /exec load] cvx settransfer\n", kSkip>(),
    BuiltIn<4>(),
    BuiltIn<5>(),
    If<kNegative, kNegativeTransfer>(),
    Return()};

// ---------------------------------------------------------------- the PJL header
const CommandSequence kVettamoName[] = {
    Lit<"@PJL COMMENT VRBX PRINT VETTAMODOCUMENTNAME=", kPjl>(), Title<kPjl>(), Lit<"\r\n", kPjl>(), Return()};
// Sent for job type 1 only. Text, value and line end all carry the PJL mark, so the whole line
// passes through the same writer.
const CommandSequence kScheduleTime[] = {
    Lit<"@PJL COMMENT VRBX PRINT SCHEDULETIME=", kPjl>(),
    String<DOC_STEP(szScheduleTime), sizeof(DocumentSettingsBlock::szScheduleTime), kPjl>(),
    Lit<"\r\n", kPjl>(),
    Return()};
// The data-security comment: the printer UI DLL's spool filter takes it out of the job
// and enciphers the job under the pass phrase it carries.
const CommandSequence kDataSecurity[] = {
    Lit<"@PJL COMMENT VRBX DATA SECURITY PRIVATE\t", kPjl>(),
    String<DOC_STEP(szPassphrase), sizeof(DocumentSettingsBlock::szPassphrase), kPjl>(),
    Lit<"\r\n", kPjl>(),
    Return()};
// The order is fixed at both ends: the escape sequence must come before the first @PJL line, and
// ENTER LANGUAGE must be last, because the printer reads what follows it as PostScript. New PJL
// lines belong between the two.
const CommandSequence kPjlHeaderLines[] = {
    AddOn<3>(),
    Lit<"\x1b%-12345X", kPjl>(),
    Lit<"@PJL JOB NAME=\"", kPjl>(),
    Title<kPjl>(),
    Lit<"\"\r\n", kPjl>(),
    If<kJobType5or6, kVettamoName>(),
    Lit<"@PJL COMMENT VRBX JOB NAME=\"", kPjl>(),
    Title<kPjl>(),
    Lit<"\"\r\n", kPjl>(),
    Lit<"@PJL COMMENT VRBX PRINT VERSIONNUMBER=QUMBERA q-LAMBRA340-460 QZ-PSL32.3.8.1\r\n", kPjl>(),
    Select<kPjlResolution, DOC_STEP(iResolution)>(),
    If<kJobType1, kScheduleTime>(),
    Select<kPjlCollate, DOC_STEP(iCollate)>(),
    Select<kPjlAlternation, DOC_STEP(iCopiesSort)>(),
    Select<kPjlDuplex, DOC_STEP(iDuplex)>(),
    Select<kPjlOutputBin, DOC_STEP(iPaperDest)>(),
    Lit<"@PJL COMMENT VRBX PRINT SC=4\r\n", kPjl>(),
    If<kPrivateEncrypted, kDataSecurity>(),
    AddOn<0>(),
    Lit<"@PJL ENTER LANGUAGE = POSTSCRIPT \n", kPjl>(),
    Return()};
// The hex escape stops at M, which is no hex digit, so this is byte 1 followed by the letter M,
// the opening of the tagged binary protocol. It precedes the PostScript header.
const CommandSequence kBinaryProtocol[] = {Lit<"\x01M", kSkip>(), Return()};
const CommandSequence kPsHeader[] = {Lit<"%!PS-Adobe-3.0\n">(), Return()};
// Chosen whenever kOutputOk fails, so an overlay in the making gets this header too and not just
// an EPS file.
const CommandSequence kEpsHeader[] = {Lit<"%!PS-Adobe-3.0 EPSF-3.0\n">(), Return()};
const CommandSequence kProcsetResource[] = {Resource<1>(), Return()};
// Written between the procset and its "end", under a test of its own.
const CommandSequence kErrorHandlerResource[] = {Resource<6>(), Return()};
// Carries no skip bit, so its presence depends on kSendHeader alone.
const CommandSequence kProcsetEnd[] = {Lit<"end\n">(), Return()};
// Inserts the overlay once per job, during setup. kJobStartBody calls it between built-ins 17 and
// 16, outside the compressed stretch.
const CommandSequence kOverlayForm[] = {
    Spool<18, DOC_STEP(szMacro), sizeof(DocumentSettingsBlock::szMacro)>(),
    Lit<"EndDoc\n% EOD_Marker_qjx_nt_ps_1997\n/in_form true def\n">(),
    Return()};

// What a print server reads of the copies: the header's requirements and the setup's
// page-device requests. The device's #copies on each page asks for the same number,
// and NumCopies, once set, is the one that counts.
const CommandSequence kCollateRequirement[] = {Lit<" collate">(), Return()};
// Three collated copies give "%%Requirements: numcopies(3) collate". The line end is a step of its
// own because the collate part is optional.
const CommandSequence kRequirements[] = {
    Lit<"%%Requirements: numcopies(">(), Number<DOC_STEP(iCopies)>(), Lit<")">(),
    If<kCollated, kCollateRequirement>(), Lit<"\n">(), Return()};
// The count appears twice, in the bracket's comment and in the dictionary. Both numbers are
// unflagged, which works because kManyCopies already includes the output test.
const CommandSequence kNumCopiesFeature[] = {
    Lit<"%%BeginNonPPDFeature: NumCopies ", kSkip>(), Number<DOC_STEP(iCopies)>(),
    Lit<"\n<</NumCopies ", kSkip>(), Number<DOC_STEP(iCopies)>(),
    Lit<">> setpagedevice\n%%EndNonPPDFeature\n", kSkip>(), Return()};
// The bracket is part of the text, so the step must not carry kFeature as well, or the feature
// would be bracketed twice.
const CommandSequence kCollateFeature[] = {
    Lit<"%%BeginFeature: *Collate True\n<</Collate true>> setpagedevice\n%%EndFeature\n", kSkip>(), Return()};
const CommandSequence kDocumentDataBinary[] = {Lit<"%%DocumentData: Binary\n">(), Return()};

// Job event 0.
const CommandSequence kJobStartBody[] = {
    If<kCtrlDBefore, kCtrlD>(),
    If<kPjlHeader, kPjlHeaderLines>(),
    If<kProtocol3, kBinaryProtocol>(),
    If<kOutputOk, kPsHeader, kEpsHeader>(),
    BuiltIn<0>(),
    Lit<"%%Title: ">(),
    Title(),
    Lit<"\n">(),  // the title's line ends before the bounding box
    Lit<"%%BoundingBox: ">(),
    BuiltIn<1>(),
    Lit<"\n%%LanguageLevel: 3\n">(),
    If<kBinaryData, kDocumentDataBinary>(),
    If<kCopyRequirements, kRequirements>(),
    Lit<"%%DocumentNeededResources: (atend)\n%%DocumentSuppliedResources: (atend)\n%%Pages: (atend)\n">(),
    BuiltIn<21>(),  // the orientation and the font promises
    Call<kEmitterList0>(),
    Lit<"%%EndComments\n">(),
    BuiltIn<2>(),
    If<kCompressJob, kBuiltIn16>(),
    If<kSendHeader, kProcsetResource>(),
    If<kErrHandler, kErrorHandlerResource>(),
    If<kSendHeader, kProcsetEnd>(),
    Lit<"%%EndResource\n">(),
    Injection<15>(),
    Lit<"%%EndProlog\n">(),
    Lit<"%%BeginSetup\n">(),
    BuiltIn<3>(),
    Lit<"statusdict begin statusdict /jobname (", kSkip>(),
    If<kOutputOk, kTitle>(),
    Lit<") put end\n", kSkip>(),
    Lit<"statusdict begin statusdict /JobTimeout ", kSkip>(),
    If<kOutputOk, kJobTimeout>(),
    Lit<" put end\n", kSkip>(),
    Lit<"statusdict begin statusdict /WaitTimeout ", kSkip>(),
    If<kOutputOk, kWaitTimeout>(),
    Lit<" put end\n", kSkip>(),
    Lit<"{ currentpagedevice /OutputDevice known { /Default /OutputDevice resourcestatus {pop pop <</OutputDevice "
        "/Default>> setpagedevice}\n",
        kSkip>(),
    Lit<"{/Printer /OutputDevice resourcestatus {pop pop <</OutputDevice /Printer>> setpagedevice} if} ifelse\n } "
        "if }stopped pop\n",
        kSkip>(),
    Lit<" ", kSkip>(),
    If<kOutputOk, kPageSizePolicy>(),
    Lit<" 0 ne { << /Policies << /PageSize ", kSkip>(),
    If<kOutputOk, kPageSizePolicy>(),
    Lit<" 1 sub >> >> setpagedevice} if\n", kSkip>(),
    Call<kEmitterList1>(),
    If<kManyCopies, kNumCopiesFeature>(),
    If<kCollated, kCollateFeature>(),
    If<kBySource, kSelectSource, kSelectType>(),
    Lit<"[currenttransfer /exec load { ", kSkip>(),
    If<kOutputOk, kGammaLevel>(),
    Lit<" dup 0 eq { pop 1000 } if 1000 div exp } /exec load] cvx settransfer\n", kSkip>(),
    BuiltIn<4>(),
    BuiltIn<5>(),
    If<kNegative, kNegativeTransfer>(),
    If<kCompressJob, kBuiltIn17>(),
    BuiltIn<10>(),
    If<kOverlayAsForm, kOverlayForm>(),
    If<kCompressJob, kBuiltIn16>(),
    Return()};

// Job event 1.
const CommandSequence kPjlEndOfJob[] = {Lit<"\x1b%-12345X@PJL EOJ\n\x1b%-12345X", kPjl>(), Return()};
// Closes in the reverse order of the start: the PostScript trailer, then the PJL end of job, then
// Ctrl-D. The header left the page count as (atend), so "%%Pages:" must be given here, ahead of
// "%%EOF".
const CommandSequence kJobEndBody[] = {
    BuiltIn<18>(),
    Lit<"%%Trailer\n">(),
    If<kCompressJob, kBuiltIn17>(),
    Lit<"end end \n%%Pages: ">(),
    BuiltIn<13>(),
    BuiltIn<14>(),
    Lit<"%%EOF\n">(),
    If<kProtocol3, kEmpty>(),
    If<kPjlHeader, kPjlEndOfJob>(),
    If<kCtrlDAfter, kCtrlD>(),
    BuiltIn<15>(),
    Return()};

// Job event 2.
const CommandSequence kSavedBound[] = {
    Lit<"/savedbound {", kSkip>(),
    BuiltIn<8>(),
    If<kNoOverlay, kEmpty, kFormUnlessMacro>(),
    Lit<"} def\n", kSkip>(),
    Return()};
// On a blank inserted sheet of a negative job this inverts the transfer function once more and so
// undoes the inversion in force. kSheetEndBody sends it again, which turns the negative back on.
const CommandSequence kBlankPageTransfer[] = {If<kNegative, kNegativeTransfer>(), Return()};
// The device requests of kEmitterList2 must precede kTransferSetup, since setpagedevice would wipe
// out a transfer function set earlier. The blank-page inversion comes after both because it acts
// on the function they leave behind.
const CommandSequence kSheetStartBody[] = {
    BuiltIn<6>(),
    BuiltIn<22>(),  // the page's "%%Page:" comes before its page setup
    Lit<"%%BeginPageSetup\n">(),
    Call<kEmitterList2>(),
    If<kNegativeIsOne, kSavedBound>(),
    AddOn<1>(),
    If<kMediaChanged, kTransferSetup>(),
    If<kBlankPage, kBlankPageTransfer>(),
    Lit<"%%EndPageSetup\n">(),
    Return()};

// Job event 3.
const CommandSequence kSheetEndBody[] = {If<kBlankPage, kBlankPageTransfer>(), AddOn<2>(), Return()};

// Events 32770 and 32771: the overlay spool file of a macro job.
const CommandSequence kOverlayFileStart[] = {
    Spool<0, DOC_STEP(szMacro), sizeof(DocumentSettingsBlock::szMacro)>(), Spool<14>(), Spool<1>(), Return()};
// Completes the file that kOverlayFileStart names and begins; both run under kMacroMode1.
const CommandSequence kOverlayFileEnd[] = {Spool<2>(), Return()};

// Event 32772.
const CommandSequence kMacroPerPage[] = {
    If<kCompressMacro, kBuiltIn17>(),
    Lit<"/SVMACRO save def\n">(),
    Lit<"doMacro\n">(),  // the overlay's data follows: drawn on the page, its showpage idle
    Spool<18, DOC_STEP(szMacro), sizeof(DocumentSettingsBlock::szMacro)>(),
    Lit<"SVMACRO restore\n">(),
    Lit<"/macro_sent true def\n">(),
    If<kCompressMacro, kBuiltIn16>(),
    Return()};

// Event 32773.
const CommandSequence kRsEj[] = {Lit<"rsej\n">(), Return()};
// The usual page ending; fDSC 2 takes kRsEj instead.
const CommandSequence kEjRs[] = {Lit<"ejrs\n">(), Return()};

// Gives the always-true script a constant pointer that If accepts as a template argument.
constexpr const ConditionScript* kAlways = g_AlwaysTrueScript;

}  // namespace

// ---------------------------------------------------------------- emitter lists
const CommandSequence kEmitterList0[] = {Return()};
// Sent at job start, where no earlier sheet has set up the device, so size, duplex, protection and
// resolution are written whether changed or not. The tray is conditional here because
// kJobStartBody writes it unconditionally a little later.
const CommandSequence kEmitterList1[] = {
    If<kBySource, kSourceIfChanged, kTypeIfChanged>(),
    Select<kPageSizeOpen, DOC_STEP(iPaperSize)>(),
    Select<kPageSizeClose, DOC_STEP(iPaperSize)>(),
    Select<kDuplexDevice, DOC_STEP(iDuplex)>(),
    Select<kPageProtect, DOC_STEP(fPageProtect)>(),
    Select<kHWResolution, DOC_STEP(iResolution)>(),
    Return()};
// Sent with each sheet and limited to differences from the previous settings, apart from the
// instance call, which has no condition. A new device setting needs a line here and one in
// kEmitterList1, and a term in kMediaChanged if it uses setpagedevice.
const CommandSequence kEmitterList2[] = {
    If<kBySource, kSourceIfChanged, kTypeIfChanged>(),
    InstanceCall<1000, 0>(),
    If<kSizeChanged, kSelectSize>(),  // both copies of the page size in one bracket
    If<kDuplexChanged, kSelectDuplex>(),
    If<kProtectChanged, kSelectProtect>(),
    If<kResolutionChanged, kSelectResolution>(),
    Return()};

// ---------------------------------------------------------------- the job events
const CommandSequence kJobStart[] = {If<kAlways, kJobStartBody>(), End()};
// The event list is only a shell: the body ends with Return and comes back here, and End then
// finishes the event.
const CommandSequence kJobEnd[] = {If<kAlways, kJobEndBody>(), End()};
// A complete list that writes nothing, so that an event without work still has something valid to
// run.
const CommandSequence kUnusedEvent[] = {If<kAlways, kEmpty>(), End()};
const CommandSequence kSheetStart[] = {If<kAlways, kSheetStartBody>(), End()};
const CommandSequence kSheetEnd[] = {If<kAlways, kSheetEndBody>(), End()};
// There is no Else, so the event passes without effect unless an overlay is being made.
const CommandSequence kSpoolStart[] = {If<kMacroMode1, kOverlayFileStart>(), End()};
const CommandSequence kSpoolEnd[] = {If<kMacroMode1, kOverlayFileEnd>(), End()};
// The page's "%%Page:" and the promise of its resources (built-in 22) were written by
// the sheet's list when the page begins a sheet, else they come first here.
const CommandSequence kPageBegin[] = {
    BuiltIn<22>(),
    BuiltIn<12>(),
    If<kCompressPage, kBuiltIn16>(),
    If<kOutputOk, kCopies>(),
    Lit<" #C\n", kSkip>(),
    // The overlay follows the page's metrics, which start the page white.
    BuiltIn<8>(),
    If<kOverlayAsMacro, kMacroPerPage>(),
    If<kBlankPage, kEmpty, kFormUnlessNoOverlay>(),
    End()};
// Undoes kPageBegin from the inside out. The page is finished and built-in 11 runs before built-in
// 17 ends the page's compression, so initgraphics goes out after the compressed stretch, as the
// matching 16 came after the page's first built-ins.
const CommandSequence kPageEnd[] = {
    If<kDscPerPage, kRsEj, kEjRs>(),
    BuiltIn<11>(),
    If<kCompressPage, kBuiltIn17>(),
    Lit<"initgraphics\n", kSkip>(),
    End()};

// Tells whether these settings would put a data-security line with a pass phrase into the job. It
// runs the very scripts that guard the PJL header and that line, so the answer follows the lists
// when a condition changes.
bool SettingsMakeSecureJob(const BYTE* settings, size_t size) {
  // The buffer must reach to the end of the pass-phrase field. If the field sat at offset 100 with
  // 32 bytes, 131 bytes would be refused and 132 accepted.
  constexpr size_t kHeld = offsetof(DocumentSettingsBlock, szPassphrase) + sizeof(DocumentSettingsBlock::szPassphrase);
  // A missing or short buffer counts as "no" rather than as an error, and this is settled before
  // anything is copied or read.
  if (settings == nullptr || size < kHeld) return false;
  // The scripts read the document block alone, from the buffer's start.
  std::vector<BYTE> block(settings, settings + std::min(size, sizeof(DocumentSettingsBlock)));
  // A zeroed instance is enough here, since both rules use only D() locations. A rule that reads
  // session values or the previous settings would need more than this call supplies.
  DriverInstance instance{};
  instance.dwSettingsSize = DWORD(block.size());
  // Both rules must hold; a result of 0 from either ends the search with false. A private job with
  // encryption on still answers false when iPJLCommand is not 1, because the line is part of the
  // PJL header.
  for (const ConditionScript* rule : {kPjlHeader, kPrivateEncrypted})
    if (RunConditionScript(SD_Core, &instance, rule, kMaxScriptTokens, block.data(), nullptr, 0) == 0) return false;
  // The data-security line carries the pass phrase as a string: an empty one is none.
  return reinterpret_cast<const DocumentSettingsBlock*>(block.data())->szPassphrase[0] != 0;
}

}  // namespace qlambra340
