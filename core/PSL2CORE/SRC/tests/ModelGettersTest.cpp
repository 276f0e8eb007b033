// Model-derived settings: paper geometry, N-up grid, font thresholds, copy limits,
// image encodings and the small getters of the model's core record.
#include <gtest/gtest.h>

#include <cstring>
#include <tuple>
#include <vector>

#include "CoreTestSupport.h"
#include "ModelGetters.h"
#include "QLambra340Jobs.h"
#include "SettingAccessors.h"

namespace {

using coretest::CoreTest;
using coretest::Model;
using coretest::Prn;
using coretest::TestInstance;
using coretest::TestPdev;

// Checks the functions that turn a model's tables and the user's stored settings into the values a
// job is printed with. A test builds a TestPdev on the fixture's instance, writes raw values at
// struct offsets and compares what the getters return or leave in the PDEV. Where other model data
// is needed, OverrideItem puts a test variable in place of a model item, or EditRecord supplies a
// changeable copy of the core record. The overrides are read through the address given, so a later
// change to the variable shows in the next call, and the variable has to outlive the calls.
class ModelGetters : public CoreTest {
 protected:
  // Overrides the core record for this test with a copy the test may change.
  CoreModelRecord& EditRecord() {
    // This copies the record's own fields and no more. Pointers in it still lead to the model's
    // tables, so a test may replace a pointer here but must not write through one it has not
    // replaced.
    record_ = *Model()->pCoreModelRecord;
    recordHolder_ = &record_;
    // The item's value is itself a pointer to the record, so the override takes the address of a
    // holder and not of the record.
    instance_.OverrideItem(MI_CoreModelRecord, &recordHolder_);
    return record_;
  }
  // Orientation here is the driver's own field, 0 for portrait and 1 for landscape. It is separate
  // from dmOrientation in the DEVMODEW, which this helper leaves alone and which the user-defined
  // paper test has to set itself.
  void SetPaper(TestPdev& pdev, SHORT paperId, INT32 orientation) {
    pdev.Set<WORD>(offsetof(DEVMODEW, dmPaperSize), static_cast<WORD>(paperId));
    pdev.Set<INT32>(offsetof(DocumentSettingsBlock, iOrientation), orientation);
  }
  // Returns width, height, printable width, printable height, left and top, in that order. The
  // entries start as -7, a value no test expects, so one that the getter fails to write shows up
  // in the comparison.
  static std::vector<INT32> Geometry(TestPdev& pdev, INT32* units = nullptr) {
    std::vector<INT32> g(6, -7);
    EXPECT_TRUE(PsGetPaperGeometry(pdev.get(), pdev.settings(), g.data(), units));
    return g;
  }

  TestInstance instance_;
  CoreModelRecord record_{};
  // Kept as a member because the override stores its address; a local in EditRecord would be gone
  // before the first getter ran.
  const CoreModelRecord* recordHolder_ = nullptr;
};

TEST_F(ModelGetters, PaperGeometryOfEveryModelPaperInBothOrientations) {
  TestPdev pdev(instance_.get());
  const PaperRecord* papers = Model()->pPaperTable;
  for (DWORD i = 0; i < Model()->dwPaperCount; ++i) {
    for (INT32 orientation : {0, 1}) {
      SetPaper(pdev, static_cast<SHORT>(papers[i].dwPaperId), orientation);
      // Both orientations have a record of their own, so the expected values are taken from the
      // table and not worked out by swapping width and height.
      const PaperGeometry& want = orientation ? *papers[i].pLandscape : *papers[i].pPortrait;
      EXPECT_EQ(Geometry(pdev), (std::vector<INT32>{want.iWidth, want.iHeight, want.iPrintableWidth,
                                                    want.iPrintableHeight, want.iLeft, want.iTop}))
          << "paper " << papers[i].dwPaperId << " orientation " << orientation;
    }
  }
  INT32 units = 0;
  SetPaper(pdev, DMPAPER_A4, 0);
  // The printable area need not be centred. Across, 72 + 2334 leaves 75 of 2481 on the right;
  // down, 75 + 3375 leaves 57 of 3507 at the bottom.
  EXPECT_EQ(Geometry(pdev, &units), (std::vector<INT32>{2481, 3507, 2334, 3375, 72, 75}));
  EXPECT_EQ(units, 300);
  SetPaper(pdev, DMPAPER_A4, 1);
  // The paper size is swapped against portrait, but the printable area is not: 3397 by 2370 here,
  // where a plain rotation would give 3375 by 2334.
  EXPECT_EQ(Geometry(pdev), (std::vector<INT32>{3507, 2481, 3397, 2370, 55, 55}));
}

TEST_F(ModelGetters, EdgeToEdgePrintsTheWholePaper) {
  TestPdev pdev(instance_.get());
  SetPaper(pdev, DMPAPER_A3, 1);
  // With this setting on, the printable size becomes the paper size and both offsets become 0, in
  // place of the margins in the landscape record.
  pdev.Set<INT32>(offsetof(DocumentSettingsBlock, fEdge2Edge), 1);
  EXPECT_EQ(Geometry(pdev), (std::vector<INT32>{4962, 3507, 4962, 3507, 0, 0}));
}

TEST_F(ModelGetters, AnUnknownPaperIsTheModelsFirst) {
  TestPdev pdev(instance_.get());
  // A paper the model lacks, with no hook that answers: the first paper (Letter).
  SetPaper(pdev, 999, 0);
  EXPECT_EQ(Geometry(pdev), (std::vector<INT32>{2550, 3300, 2450, 3200, 50, 50}));
}

// Event hook that supplies a geometry for a paper missing from the table. A return of 1 makes the
// getter use the six values; 0 means not answered.
LONG WINAPI AnswerUnknownPaper(DriverInstance*, void* context, DWORD, LONG eventId, void* frame, DWORD) {
  // The hook gets its event by number, so it must decline events other than this one before it
  // reads the frame as a PaperNotFoundFrame.
  if (eventId != kEventPaperNotFound || context != nullptr) return 0;
  auto* f = static_cast<PaperNotFoundFrame*>(frame);
  const INT32 g[6] = {1000, 2000, 900, 1800, 50, 100};
  std::memcpy(f->pGeometry, g, sizeof g);
  return 1;
}

TEST_F(ModelGetters, EventHookAnswersAnUnknownPaper) {
  TestPdev pdev(instance_.get());
  instance_->pfnEventHook = AnswerUnknownPaper;
  SetPaper(pdev, 999, 1);
  // The hook's values come back as given. Orientation is 1, yet the width of 1000 stays smaller
  // than the height of 2000, so a hook has to allow for orientation itself.
  EXPECT_EQ(Geometry(pdev), (std::vector<INT32>{1000, 2000, 900, 1800, 50, 100}));
  SetPaper(pdev, DMPAPER_LETTER, 0);  // known papers do not ask
  EXPECT_EQ(Geometry(pdev)[0], 2550);
}

TEST_F(ModelGetters, UserDefinedPaperTakesItsSizeFromTheSettings) {
  static const PaperGeometry kPortrait = {2550, 3300, 2450, 3180, 50, 60};
  // The width of -1 marks a record that states no size. Its left and top values, 40 and 30, are
  // then the sole source of margins.
  static const PaperGeometry kNoWidth = {-1, 0, 0, 0, 40, 30};
  PaperRecord papers[2] = {};
  papers[0] = {kUserDefinedPaperId, 0, &kPortrait, &kPortrait, 0, PUC_Inch, 0, nullptr, {0, nullptr}};
  papers[1] = {kUserDefinedPaperId, 0, &kNoWidth, &kNoWidth, 0, PUC_Inch, 0, nullptr, {0, nullptr}};
  // The count stays 1 throughout, so the lookup sees one record at a time. The second one is
  // brought in further down by moving the table pointer to it.
  const DWORD count = 1;
  const PaperRecord* table = papers;
  instance_.OverrideItem(MI_PaperCount, &count);
  instance_.OverrideItem(MI_PaperTable, &table);
  TestPdev pdev(instance_.get());
  SetPaper(pdev, kUserDefinedPaperId, 0);
  pdev.Set<INT32>(offsetof(DocumentSettingsBlock, iPaperWidth), 1500);
  pdev.Set<INT32>(offsetof(DocumentSettingsBlock, iPaperHeight), 2100);
  // Margins from the record: right 2550-50-2450 = 50, bottom 3300-60-3180 = 60.
  EXPECT_EQ(Geometry(pdev), (std::vector<INT32>{1500, 2100, 1400, 1980, 50, 60}));
  // For a user-defined paper it is dmOrientation that swaps the sides; iOrientation is still 0
  // from SetPaper.
  pdev.Set<WORD>(offsetof(DEVMODEW, dmOrientation), DMORIENT_LANDSCAPE);
  // Width and height change places, the margins do not: left stays 50 and top 60, giving 2100 -
  // 100 = 2000 and 1500 - 120 = 1380.
  EXPECT_EQ(Geometry(pdev), (std::vector<INT32>{2100, 1500, 2000, 1380, 50, 60}));
  // A record without a width takes the right and bottom margins from left and top.
  table = &papers[1];
  pdev.Set<WORD>(offsetof(DEVMODEW, dmOrientation), DMORIENT_PORTRAIT);
  // Here left and top count twice: 1500 - 2 * 40 = 1420 and 2100 - 2 * 30 = 2040.
  EXPECT_EQ(Geometry(pdev), (std::vector<INT32>{1500, 2100, 1420, 2040, 40, 30}));
}

TEST_F(ModelGetters, NoPaperRecordFailsTheGeometry) {
  // With an empty table even the fallback to the first paper has nothing to return, so this is the
  // case where the getter fails.
  const DWORD none = 0;
  instance_.OverrideItem(MI_PaperCount, &none);
  TestPdev pdev(instance_.get());
  INT32 out[6] = {1, 2, 3, 4, 5, 6};
  EXPECT_FALSE(PsGetPaperGeometry(pdev.get(), pdev.settings(), out, nullptr));
  EXPECT_EQ(out[0], 1);  // untouched
}

// Stores the raw N-up index and returns columns first, then rows. The index stays in the settings
// afterwards, so a following PsGetPagesPerSheet answers for the last grid asked for.
std::pair<INT32, INT32> NupGrid(TestPdev& pdev, INT32 rawIndex) {
  pdev.Set<INT32>(offsetof(DocumentSettingsBlock, iMultiImage), rawIndex);
  INT32 c = 0, r = 0;
  PsGetNupGrid(pdev.get(), &c, &r);
  return std::make_pair(c, r);
}

TEST_F(ModelGetters, NupGridFromTheModelList) {
  TestPdev pdev(instance_.get());
  auto grid = [&](INT32 rawIndex) { return NupGrid(pdev, rawIndex); };
  // Raw index -> pages: 7 -> 6, 9 -> 9, 10 -> 16, 1 -> 2.
  EXPECT_EQ(grid(7), std::make_pair(2, 3));
  EXPECT_EQ(grid(9), std::make_pair(3, 3));
  EXPECT_EQ(grid(10), std::make_pair(4, 4));
  EXPECT_EQ(grid(1), std::make_pair(1, 2));
  // Still raw index 1 from the line above, which stands for 2 pages.
  EXPECT_EQ(PsGetPagesPerSheet(pdev.get()), 2);
  // Once the host arranges the pages itself, the driver must not do so again. Grid and page count
  // both drop to 1, though raw index 10 would mean 16 pages.
  pdev->fHostImposition = 1;
  EXPECT_EQ(grid(10), std::make_pair(1, 1));
  EXPECT_EQ(PsGetPagesPerSheet(pdev.get()), 1);
}

TEST_F(ModelGetters, NupGridByTheFallbackRule) {
  TestPdev pdev(instance_.get());
  auto grid = [&](INT32 rawIndex) { return NupGrid(pdev, rawIndex); };
  CoreModelRecord& record = EditRecord();
  // Without the model's list of pairs, the grid has to be worked out from the page count alone.
  record.pNupGrid = nullptr;
  // Values past the map come back as stored: raw 12 is 12 pages.
  EXPECT_EQ(grid(12), std::make_pair(3, 4));
  // A square count gives equal sides, 64 = 8 * 8, while 12 above splits into 3 columns and 4 rows.
  EXPECT_EQ(grid(64), std::make_pair(8, 8));
  EXPECT_EQ(grid(50), std::make_pair(7, 7));
  EXPECT_EQ(grid(-1), std::make_pair(2, 0));  // -1 counts as one page
  // A pair holds pages, then columns. This one matches the 4 pages looked up below, so the zero is
  // really met and would be divided by if it were not checked.
  static const NupGridPair kZeroColumns[] = {{4, 0}, {0, 0}};
  record.pNupGrid = kZeroColumns;  // a pair without columns is never a divisor
  EXPECT_EQ(grid(3), std::make_pair(2, 2));  // raw 3 is 4 pages, by the fallback rule
}

TEST_F(ModelGetters, FontThresholdsFromTheModelLocations) {
  TestPdev pdev(instance_.get());
  struct Case {
    // The mode decides how the value is scaled. Mode 2 goes by resolution: 150 * 72 / 600 = 18,
    // and 36 at 300 dpi. Mode 1 gives 150 * 72 / 100 = 108. Modes 0 and 3 take the value as it
    // stands.
    INT32 mode, value;
    WORD dpi;
    INT32 lower;
  } cases[] = {{2, 150, 600, 18}, {1, 150, 600, 108}, {0, 150, 600, 150}, {2, 150, 300, 36}, {3, 20, 600, 20}};
  for (const Case& c : cases) {
    pdev.Set<INT32>(Prn(offsetof(PrinterSettingsBlock, iType1ThresholdMode)), c.mode);
    pdev.Set<INT32>(Prn(offsetof(PrinterSettingsBlock, iType1Threshold)), c.value);
    pdev->wResolution = c.dpi;
    EXPECT_EQ(PsComputeFontThresholds(pdev.get()), c.lower) << c.mode << " " << c.value;
    // The result is both returned and stored in the PDEV. The three fields after it are set by the
    // same call and do not vary with mode, value or resolution.
    EXPECT_EQ(pdev->fonts.iLowerFontThreshold, c.lower);
    EXPECT_EQ(pdev->fonts.iUpperFontThreshold, 72);
    EXPECT_EQ(pdev->fonts.iUnitsPerEmThreshold, 625);
    EXPECT_EQ(pdev->fonts.iType42SizeRule, 0);
  }
  // No resolution known: the value is not divided by it.
  pdev->wResolution = 0;
  // The resolution in the settings is made unusable as well as the PDEV's own, so that no dpi can
  // be found in either place and mode 2 leaves 150 unscaled.
  pdev.Set<INT32>(offsetof(DocumentSettingsBlock, iResolution), -5);
  pdev.Set<INT32>(Prn(offsetof(PrinterSettingsBlock, iType1ThresholdMode)), 2);
  pdev.Set<INT32>(Prn(offsetof(PrinterSettingsBlock, iType1Threshold)), 150);
  EXPECT_EQ(PsComputeFontThresholds(pdev.get()), 150);
}

TEST_F(ModelGetters, GettersAnswerTheModelsDefaults) {
  TestPdev pdev(instance_.get());
  EXPECT_EQ(PsGetModelPercent(pdev.get()), 100);  // the model's 0
  EXPECT_EQ(PsGetMaxCopies(pdev.get()), 9999);
  EXPECT_EQ(PsGetFontSizeLimitKB(pdev.get()), 2048);
  // The version number is stored in its hex digits, so 0x2013 reads as 2013. Its leading 2 is why
  // PsCanUseLevel3 answers 0 further down.
  EXPECT_EQ(PsGetPSVersion(pdev.get()), 0x2013u);
  EXPECT_EQ(PsGetModelFlag3(pdev.get()), 1);
  EXPECT_EQ(PsGetModelFlag15(pdev.get()), 0);
  EXPECT_EQ(PsGetDefaultScreenAngle(pdev.get()), 15u);
  EXPECT_EQ(PsGetDefaultScreenFrequency(pdev.get()), 75u);
  EXPECT_EQ(std::u16string(PsGetType42ExcludedFonts(pdev.get())), u"Wingdings");
  EXPECT_EQ(std::u16string(PsGetFontSubstitutes(pdev.get())), u"Arial");
  EXPECT_STREQ(PsGetEndOfJobText(pdev.get()), "");
  EXPECT_EQ(PsHasPageStartCommands(pdev.get()), 1);
  EXPECT_EQ(PsGetFlateLevel(pdev.get()), -1);
  EXPECT_EQ(PsGetBinaryTokenSetting(pdev.get()), 0);
  EXPECT_EQ(PsCanIdentify(pdev.get()), 0);
  EXPECT_EQ(PsGetPathPointLimit(pdev.get()), 0);
  EXPECT_EQ(PsIsBrushFlagClear(instance_.get(), pdev.settings()), 1);
  EXPECT_EQ(PsIsCapabilityFlagSet(instance_.get(), pdev.settings()), 0);
  EXPECT_EQ(PsEvaluateFontCondition(instance_.get(), pdev.settings()), 0);
  EXPECT_EQ(UsesJobFraming(pdev.get(), 2), 1);
  EXPECT_EQ(UsesJobFraming(pdev.get(), 1), 0);
  // The user's level 3 choice is switched on so that the 0 expected next can come from the
  // interpreter's version and not from the setting.
  pdev.Set<INT32>(offsetof(DocumentSettingsBlock, fPSLev3), 1);
  EXPECT_EQ(PsCanUseLevel3(pdev.get()), 0);  // a level 2 interpreter
  // The stored setting is a table index and not a size. An index outside the table is returned
  // unchanged, as the 5000 below shows.
  EXPECT_EQ(PsGetPrinterMemoryBytes(pdev.get()), 64 * 1048576);
  pdev.Set<INT32>(Prn(offsetof(PrinterSettingsBlock, iPrinterMemory)), 5000);  // past the table
  EXPECT_EQ(PsGetPrinterMemoryBytes(pdev.get()), 5000);
  pdev.Set<WORD>(offsetof(DEVMODEW, dmColor), DMCOLOR_COLOR);
  EXPECT_EQ(PsIsColourDevmode(pdev.get()), 1);
}

TEST_F(ModelGetters, GettersFollowAnEditedModelRecord) {
  TestPdev pdev(instance_.get());
  pdev.Set<INT32>(offsetof(DocumentSettingsBlock, fPSLev3), 1);
  CoreModelRecord& record = EditRecord();
  // 0 and -1 both mean no reduction and give 100, any lower number such as -5 gives 0, and a
  // positive one is returned as stored.
  for (auto [stored, expected] : {std::pair{0, 100}, {-1, 100}, {-5, 0}, {40, 40}}) {
    record.iModelPercent = stored;
    EXPECT_EQ(PsGetModelPercent(pdev.get()), expected) << stored;
  }
  record.dwModelFlags = kModelFlagPrologAtStartDoc;
  // Level 3 needs both a version that starts with 3 and the user's fPSLev3, which was set at the
  // top of the test.
  record.dwPSVersion = 0x3010;
  EXPECT_EQ(PsGetModelFlag15(pdev.get()), 1);
  EXPECT_EQ(PsCanUseLevel3(pdev.get()), 1);
  // A Flate level at a location: used in 1..9.
  record.dwFlateLevelLocation = 0x4000 | offsetof(PrinterSettingsBlock, iScreenAngle);
  pdev.Set<INT32>(Prn(offsetof(PrinterSettingsBlock, iScreenAngle)), 6);
  EXPECT_EQ(PsGetFlateLevel(pdev.get()), 6);
  pdev.Set<INT32>(Prn(offsetof(PrinterSettingsBlock, iScreenAngle)), 10);
  EXPECT_EQ(PsGetFlateLevel(pdev.get()), -1);
  // Constant switches without block bits.
  record.dwIdentifyLocation = 5;
  record.dwRopSwitch = 3;
  EXPECT_EQ(PsCanIdentify(pdev.get()), 1);
  EXPECT_EQ(PsGetRopSwitch(pdev.get()), 3);
}

TEST_F(ModelGetters, CopiesLimitByRuleAndBin) {
  TestPdev pdev(instance_.get());
  // A condition script that puts 0 down and stops, so a rule carrying it does not apply.
  static const ConditionScript kNever[] = {0, OpEnd};
  // Rules are tried in order and the first that applies wins: 5 is skipped for its condition, and
  // 250 has none, so it holds. The entry 0x8000 ends the list.
  static const CopiesRule kRules[] = {{5, kNever}, {250, nullptr}, {0x8000, nullptr}};
  const CopiesRule* rules = kRules;
  instance_.OverrideItem(MI_MaxCopiesRules, &rules);
  static const ValueMap kBins[] = {{7, 99}, {1, 9999}, {kValueMapEnd, kValueMapEnd}};
  const ValueMap* bins = kBins;
  instance_.OverrideItem(MI_BinCopiesLimit, &bins);
  EXPECT_EQ(PsGetMaxCopiesForModel(instance_.get(), pdev.settings()), 250);
  pdev.Set<WORD>(offsetof(DEVMODEW, dmDefaultSource), 7);
  // The smaller of the two limits counts: the model's 250 against the 99 for bin 7.
  EXPECT_EQ(PsGetMaxCopies(pdev.get()), 99);  // the bin's smaller limit
  pdev.Set<WORD>(offsetof(DEVMODEW, dmDefaultSource), 1);
  EXPECT_EQ(PsGetMaxCopies(pdev.get()), 250);  // a larger bin limit keeps the model's
  static const CopiesRule kNone[] = {{5, kNever}, {0x8000, nullptr}};
  // Changing the variable is enough to switch rules, since the override holds its address.
  rules = kNone;
  // When the end of the list is reached with no rule applying, the limit is a single copy.
  EXPECT_EQ(PsGetMaxCopiesForModel(instance_.get(), pdev.settings()), 1);
}

TEST_F(ModelGetters, ImageEncodingChoices) {
  TestPdev pdev(instance_.get());
  EXPECT_EQ(PsChooseImageEncoding(pdev.get(), 8, 100, 100), 4);  // this model, "Compress Bitmap" off: none

  static const INT32 kCodes[] = {11, 12, 13};
  static const ImageEncodingRecord kRecords[] = {
      {0, 1000, 16, {{0, 1, 0, nullptr}, {0, 2, 0, nullptr}, {0, 3, 0, nullptr}}},
      {24, 1000, 16, {{1, 0x8000 | offsetof(DocumentSettingsBlock, iScale), 3, kCodes}, {0, 5, 0, nullptr},
                      {0, 6, 0, nullptr}}},
  };
  // The set has two records: the one for depth 0 serves depths without a record of their own, the
  // other serves 24 bits. The three choices in a record are for the normal case, small images and
  // narrow rows.
  static const ImageEncodingSet kSets[] = {{2, kRecords}};
  CoreModelRecord& record = EditRecord();
  record.pImageEncodingSets = kSets;
  record.dwImageEncodingSetCount = 1;
  // Size is checked before row width. Rows of 8 are below the limit of 16 as well, but 80 bytes is
  // under 1000, so the small image choice wins.
  EXPECT_EQ(PsChooseImageEncoding(pdev.get(), 1, 8, 10), 2);     // 80 bytes: small image
  EXPECT_EQ(PsChooseImageEncoding(pdev.get(), 1, 8, 1000), 3);   // narrow rows
  EXPECT_EQ(PsChooseImageEncoding(pdev.get(), 1, 100, 100), 1);  // the default record
  pdev.Set<INT32>(offsetof(DocumentSettingsBlock, iScale), 2);
  // The choice for 24 bits is flagged as a location. The setting found there, 2, then indexes the
  // three codes and gives 13.
  EXPECT_EQ(PsChooseImageEncoding(pdev.get(), 24, 100, 100), 13);  // through the table
  pdev.Set<INT32>(offsetof(DocumentSettingsBlock, iScale), 7);
  EXPECT_EQ(PsChooseImageEncoding(pdev.get(), 24, 100, 100), 7);  // outside the table: the value
  // The scale field still holds 7 from above and now picks the set. With no set 7, the answer
  // depends on the bitmap compression setting alone: 4 when off, 0 when on.
  record.dwImageEncodingSetLocation = 0x8000 | offsetof(DocumentSettingsBlock, iScale);  // set 7 of 1
  EXPECT_EQ(PsChooseImageEncoding(pdev.get(), 24, 100, 100), 4);
  pdev.Set<INT32>(offsetof(DocumentSettingsBlock, fCompressBitmaps), 1);
  EXPECT_EQ(PsChooseImageEncoding(pdev.get(), 24, 100, 100), 0);
}

TEST_F(ModelGetters, ImageParametersFromTheModelsLocation) {
  TestPdev pdev(instance_.get());
  CoreModelRecord& record = EditRecord();
  pdev.Set<INT32>(offsetof(DocumentSettingsBlock, iScale), 7);
  ImageParameterRecord out{};
  // A marker that shows whether the call wrote anything. An index outside the table leaves the
  // record as it was, so a caller has to fill in its defaults beforehand.
  out.values[0].iValue = -1;
  record.dwImageParameterLocation = 0x8000 | offsetof(DocumentSettingsBlock, iScale);
  PsGetImageParameters(pdev.get(), &out);  // index 7 of 4: unchanged
  EXPECT_EQ(out.values[0].iValue, -1);
  pdev.Set<INT32>(offsetof(DocumentSettingsBlock, iScale), 2);
  PsGetImageParameters(pdev.get(), &out);
  EXPECT_EQ(out.values[0].iValue, 50);
  EXPECT_EQ(out.values[1].iValue, 1);
  EXPECT_EQ(out.values[2].iValue, 50);
}

TEST_F(ModelGetters, GreyWeights) {
  TestPdev pdev(instance_.get());
  PsInitGreyWeights(pdev.get());
  // The tables hold index times weight, ready to be added. The weights 77, 151 and 28 add up to
  // 256, so full white sums to 255 * 256 = 65280.
  EXPECT_EQ(pdev->colour.awGreyRed[255], 255 * 77);
  EXPECT_EQ(pdev->colour.awGreyGreen[2], 2 * 151);
  EXPECT_EQ(pdev->colour.awGreyBlue[10], 10 * 28);
  EXPECT_EQ(pdev->colour.awGreyRed[1] + pdev->colour.awGreyGreen[1] + pdev->colour.awGreyBlue[1], 256);

  // A table of the model's: the value at the location picks the word; a value past
  // the table's length keeps the default weights.
  static const DWORD kWords[2] = {0x505050, 0x010203};
  static const GreyWeightTable kTable = {2, kWords};
  CoreModelRecord& record = EditRecord();
  record.dwGreyWeight = 0x8000 | offsetof(DocumentSettingsBlock, iScale);
  record.pGreyWeightTable = &kTable;
  // 256 is tried because its low byte is 0: a lookup that cut the value to a byte would wrongly
  // pick the first word. -1 checks that a negative value is not used as an index.
  for (auto [value, red, blue] : {std::tuple{1, 3, 1}, std::tuple{0, 0x50, 0x50}, std::tuple{2, 77, 28},
                                  std::tuple{256, 77, 28}, std::tuple{-1, 77, 28}}) {
    pdev.Set<INT32>(offsetof(DocumentSettingsBlock, iScale), value);
    PsInitGreyWeights(pdev.get());
    EXPECT_EQ(pdev->colour.awGreyRed[1], red) << value;
    EXPECT_EQ(pdev->colour.awGreyBlue[1], blue) << value;
  }
}

TEST_F(ModelGetters, ResolutionScale) {
  TestPdev pdev(instance_.get());
  INT32 x = 0, y = 0;
  PsGetResolutionScale(pdev.get(), &x, &y);
  // Without a scale in the record, the result is a third of the resolution: 600 gives 200, 300
  // gives 100 and 1200 gives 400.
  EXPECT_EQ(x, 200);  // 600 dpi
  EXPECT_EQ(y, 200);
  static const INT32 kScale[] = {3, 4};
  const ResolutionScaleRecord records[2] = {{{0, 0}, kScale}, {{0, 0}, nullptr}};
  // A record with its own scale sets the axes separately, so 3 and 4 become 300 and 400.
  ResolutionScaleFrom(records, 2, 0, 600, &x, &y);
  EXPECT_EQ(x, 300);
  EXPECT_EQ(y, 400);
  ResolutionScaleFrom(records, 2, 1, 300, &x, &y);  // no scale in the record
  EXPECT_EQ(x, 100);
  ResolutionScaleFrom(records, 2, 2, 1200, &x, &y);  // index past the records
  EXPECT_EQ(x, 400);
  ResolutionScaleFrom(records, 2, -1, 1200, &x, &y);
  EXPECT_EQ(y, 400);
}

TEST_F(ModelGetters, AnswersAreRemembered) {
  TestPdev pdev(instance_.get());
  pdev.Set<INT32>(offsetof(DocumentSettingsBlock, fAllColoursToBlack), 1);
  EXPECT_EQ(PsAllColoursToBlack(pdev.get()), 1);
  EXPECT_EQ(pdev->colour.iAllColoursToBlack, 1);
  pdev.Set<INT32>(offsetof(DocumentSettingsBlock, fPassThrough), 0);
  EXPECT_EQ(PsPassThroughAllowed(pdev.get()), 0);
  // The stored form of no is -1 although the getter answers 0. Code that reads the field directly
  // must not take a nonzero value for yes.
  EXPECT_EQ(pdev->iPassThroughAllowed, -1);
}

TEST_F(ModelGetters, EmitterListsComeFromTheRecordAndNoneForAnAbortedJob) {
  TestPdev pdev(instance_.get());
  // The model's emitter lists 0 to 2 lie in record fields 9, 10 and 13; 3 to 5 are empty.
  EXPECT_EQ(PsGetEmitterRecord(pdev.get(), 0), qlambra340::kEmitterList0);
  EXPECT_EQ(PsGetEmitterRecord(pdev.get(), 1), qlambra340::kEmitterList1);
  EXPECT_EQ(PsGetEmitterRecord(pdev.get(), 2), qlambra340::kEmitterList2);
  for (INT32 n : {3, 4, 5, 6, -1}) EXPECT_EQ(PsGetEmitterRecord(pdev.get(), n), nullptr) << n;
  static const CommandSequence kList[] = {{CMD_Return, 0, nullptr}};
  // The list number is not the array index. The array starts at field 9, so index 5 is field 14,
  // which is asked for as list 3.
  EditRecord().pEmitterLists[5] = kList;  // field 14
  EXPECT_EQ(PsGetEmitterRecord(pdev.get(), 3), kList);
  // List 2 was found above, so the null that follows can come from the abort flag alone.
  pdev->dwJobFlags |= kJobFlagAborted;
  EXPECT_EQ(PsGetEmitterRecord(pdev.get(), 2), nullptr);
  EXPECT_EQ(PsGetFontCommands(instance_.get(), 0), nullptr);  // this model has none
}

}  // namespace
