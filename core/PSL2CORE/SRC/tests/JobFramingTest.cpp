// Job framing: the command-sequence player, its built-ins and page placement, the
// injections, and the model's job-event lists as job and page control play them.
#include <cstdarg>
#include <cstddef>
#include <string>
#include <vector>

#include "DscComments.h"
#include "JobTestSupport.h"
#include "Snapshots.h"

using coretest::Captured;
using coretest::Formatted;
using coretest::JobTest;
using coretest::GetSetting;
using coretest::SetSetting;

namespace {

template <typename T>
void SetDoc(PsPdev* pdev, size_t offset, T value) {
  std::memcpy(pdev->pSettings + offset, &value, sizeof value);
}
#define DOC(field) offsetof(DocumentSettingsBlock, field)

// What built-in `id` writes.
std::string BuiltIn(PsPdev* pdev, DWORD id) {
  const TextRecord r{0, nullptr, 0, id, 0};
  Captured out(pdev);
  RunBuiltIn(pdev, &r);
  return out.text();
}

size_t Count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

// A hand-made list: the steps and the records they point to live in the object.
struct List {
  std::vector<CommandStep> steps;
  std::vector<std::unique_ptr<TextRecord>> texts;
  List& Lit(const char* text, DWORD flags = 0, const char* feature = nullptr) {
    texts.push_back(std::make_unique<TextRecord>(TextRecord{0, text, 0, DWORD(std::strlen(text)), flags, feature}));
    steps.push_back({CMD_Literal, 0, texts.back().get()});
    return *this;
  }
  List& Step(DWORD op, const void* operand, DWORD number = 0) {
    steps.push_back({op, number, operand});
    return *this;
  }
  const CommandSequence* Ret() {
    steps.push_back({CMD_Return, 0, nullptr});
    return steps.data();
  }
};

}  // namespace

// ---------------------------------------------------------------- the player
TEST_F(JobTest, SelectsWalkTheirTableAndStopAtItsEnd) {
  PsPdev* pdev = EnableJob();
  ASSERT_NE(pdev, nullptr);
  const TextRecord table[] = {{0, "zero", 0, 4, 0}, {0, "one", 0, 3, 0}, {kTextTableEnd, "never", 0, 5, 0}};
  const SelectStep select{table, CLK_Settings, static_cast<INT32>(DOC(iCollate))};
  List l;
  const CommandSequence* list = l.Step(CMD_Select, &select).Lit("|").Ret();
  struct Case {
    INT32 value;
    const char* expected;
  };
  for (const Case& c : {Case{0, "zero|"}, Case{1, "one|"}, Case{2, "|"}, Case{7, "|"}, Case{-1, "|"}}) {
    Captured out(pdev);
    SetDoc(pdev, DOC(iCollate), c.value);
    RunCommandList(pdev, list);
    EXPECT_EQ(out.text(), c.expected) << c.value;
  }
  // A location outside the buffer selects nothing.
  const SelectStep outside{table, CLK_SessionBlock, 0x3FFF};
  List l2;
  Captured out(pdev);
  RunCommandList(pdev, l2.Step(CMD_Select, &outside).Lit("end").Ret());
  EXPECT_EQ(out.text(), "end");
}

TEST_F(JobTest, LoopsCountBothWaysRestoreTheSettingAndSkipAStepOfZero) {
  PsPdev* pdev = EnableJob();
  ASSERT_NE(pdev, nullptr);
  const SettingStep number{nullptr, CLK_Settings, static_cast<INT32>(DOC(iCopies)), 0};
  List body;
  const CommandSequence* bodyList = body.Step(CMD_Number, &number).Ret();
  const ConditionScript one[] = {1, OpEnd}, three[] = {3, OpEnd};
  struct Case {
    const ConditionScript* start;
    INT32 step;
    const ConditionScript* end;
    const char* expected;
  };
  for (const Case& c : {Case{one, 1, three, "123"}, Case{three, -1, one, "321"}, Case{one, 2, three, "13"},
                        Case{one, 0, three, ""}, Case{three, 1, one, ""}}) {
    SetDoc(pdev, DOC(iCopies), INT32(9));
    const LoopStep loop{CLK_Settings, static_cast<INT32>(DOC(iCopies)), c.start, c.step, c.end, bodyList};
    List l;
    Captured out(pdev);
    RunCommandList(pdev, l.Step(CMD_Loop, &loop).Ret());
    EXPECT_EQ(out.text(), c.expected) << c.step;
    EXPECT_EQ(pdev->pSettings[DOC(iCopies)], 9) << "the setting is restored";
  }
}

TEST_F(JobTest, NestingDeeperThanTheReturnStackEndsThePlay) {
  PsPdev* pdev = EnableJob();
  ASSERT_NE(pdev, nullptr);
  // Chains of calls: the innermost list writes "x", every level writes "." after it.
  auto chain = [&](int depth, std::vector<List>& lists) {
    lists.resize(depth + 1);
    const CommandSequence* inner = lists[depth].Lit("x").Ret();
    for (int i = depth - 1; i >= 0; --i) inner = lists[i].Step(CMD_Call, inner).Lit(".").Ret();
    return inner;
  };
  std::vector<List> ok, deep;
  {
    Captured out(pdev);
    RunCommandList(pdev, chain(16, ok));
    EXPECT_EQ(out.text(), "x" + std::string(16, '.'));
  }
  {
    Captured out(pdev);
    RunCommandList(pdev, chain(17, deep));
    EXPECT_EQ(out.text(), "") << "the 17th nested call stops the whole play";
  }
  // End stops the play from inside a sub-list; an outermost return ends the list.
  List inner, outer;
  const CommandSequence* stop = inner.Lit("a").Step(CMD_End, nullptr).Lit("b").Ret();
  Captured out(pdev);
  RunCommandList(pdev, outer.Step(CMD_Call, stop).Lit("c").Ret());
  RunCommandList(pdev, g_EmptySequence);
  EXPECT_EQ(out.text(), "a");
}

namespace {

// A full 64-byte string field holding a quote and a line end, followed by the next field.
void FillScheduleTime(PsPdev* pdev) {
  BYTE* field = pdev->pSettings + DOC(szScheduleTime);
  std::memset(field, 'A', 64);
  field[64] = 'B';  // the next field: never read as part of the string
  field[3] = '"';
  field[5] = '\n';
}

}  // namespace

TEST_F(JobTest, StringsStopAtTheirField) {
  PsPdev* pdev = EnableJob();
  ASSERT_NE(pdev, nullptr);
  FillScheduleTime(pdev);
  const SettingStep plain{nullptr, CLK_Settings, static_cast<INT32>(DOC(szScheduleTime)), 64};
  List a;
  Captured out(pdev);
  RunCommandList(pdev, a.Step(CMD_String, &plain).Ret());
  EXPECT_EQ(out.text().size(), 64u);
  EXPECT_EQ(out.text().find('B'), std::string::npos);
}

TEST_F(JobTest, PjlStringsReplaceWhatWouldBreakTheLine) {
  PsPdev* pdev = EnableJob();
  ASSERT_NE(pdev, nullptr);
  FillScheduleTime(pdev);
  const TextRecord pjl{0, nullptr, 0, 0, kTextHexLiteral};
  const SettingStep pjlStep{&pjl, CLK_Settings, static_cast<INT32>(DOC(szScheduleTime)), 64};
  List b;
  Captured out(pdev);
  RunCommandList(pdev, b.Step(CMD_String, &pjlStep).Ret());
  EXPECT_EQ(out.text(), "AAA*A*" + std::string(58, 'A'));
}

TEST_F(JobTest, FeatureCommentsFollowDscAndSkippedTextsTheNoOutputMode) {
  PsPdev* pdev = EnableJob();
  ASSERT_NE(pdev, nullptr);
  List l;
  // A named feature in one bracket; one written twice in a row (begin on the first
  // text, end on the second); a text without a name gets no bracket.
  const CommandSequence* list = l.Lit("feature\n", 0x700, "*Duplex DuplexTumble")
                                    .Lit("a\n", 0x500, "*PageSize A4")
                                    .Lit("b\n", 0x600, "*PageSize A4")
                                    .Lit("unnamed\n", 0x700)
                                    .Lit("skipped\n", 0x400)
                                    .Lit("always\n")
                                    .Ret();
  struct Case {
    INT32 dsc, destination;
    std::string expected;
  };
  const std::string features =
      "%%BeginFeature: *Duplex DuplexTumble\nfeature\n\n%%EndFeature\n"
      "%%BeginFeature: *PageSize A4\na\nb\n\n%%EndFeature\nunnamed\n";
  for (const Case& c : {Case{1, 0, features + "skipped\nalways\n"},
                        Case{0, 0, "feature\na\nb\nunnamed\nskipped\nalways\n"}, Case{1, 1, "always\n"}}) {
    SetSetting(pdev, SID_fDSC, c.dsc);
    SetSetting(pdev, SID_iOutputDestination, c.destination);  // 1: an EPS file
    Captured out(pdev);
    RunCommandList(pdev, list);
    EXPECT_EQ(out.text(), c.expected) << c.dsc << " " << c.destination;
  }
}

// ---------------------------------------------------------------- built-ins
TEST_F(JobTest, HeaderBuiltIns) {
  PsPdev* pdev = EnableJob();
  ASSERT_NE(pdev, nullptr);
  auto builtIn = [&](DWORD id) { return BuiltIn(pdev, id); };
  // The bounding box lies in the media's default user space: the page metrics of the
  // paper as fed (left 72, top 36, 512 x 700 on 612 x 792 points), counted from the
  // lower left. A portrait page hangs from the top margin; a landscape page lies
  // turned with its left margin at the media's bottom, as the page placement puts it.
  DWORD* m = pdev->page.adwCurrentPageState;
  m[24] = 18432;
  m[25] = 9216;
  m[26] = 512 * 256;
  m[27] = 700 * 256;
  m[28] = 612 * 256;
  m[29] = 792 * 256;
  EXPECT_EQ(builtIn(1), "71 55 585 757");
  SetSetting(pdev, SID_iOrientation, 1);
  EXPECT_EQ(builtIn(1), "71 35 585 737");
  EXPECT_EQ(builtIn(21), "%%Orientation: Landscape\n%%DocumentNeededFonts: (atend)\n%%DocumentSuppliedFonts: (atend)\n");
  SetSetting(pdev, SID_iOrientation, 0);
  SetSetting(pdev, SID_fDSC, 0);
  EXPECT_EQ(builtIn(21), "%%Orientation: Portrait\n");
  SetSetting(pdev, SID_fDSC, 1);
  EXPECT_EQ(builtIn(0), "%%Creator: QJX PS NT\r\n");
}

TEST_F(JobTest, PageBuiltIns) {
  PsPdev* pdev = EnableJob();
  ASSERT_NE(pdev, nullptr);
  auto builtIn = [&](DWORD id) { return BuiltIn(pdev, id); };
  pdev->page.cPages = 4;
  pdev->page.iNupMode = -1;  // the model has a page-begin list
  EXPECT_EQ(builtIn(7), "4 4");
  pdev->page.iNupMode = 1;
  EXPECT_EQ(builtIn(7), "5 5");

  // The model's default screen and spot function: no halftone at all.
  EXPECT_EQ(builtIn(4), "");
  SetSetting(pdev, SID_iScreenFrequency, 600);
  const std::string halftone = builtIn(4);
  EXPECT_EQ(Count(halftone, "/DSC cdd def { "), 3u);
  EXPECT_EQ(Count(halftone, "}stopped { cdd DSC lt { QJX_PS_97 begin }\n"), 3u);
  EXPECT_NE(halftone.find("_QjxSpot"), std::string::npos) << "spot function resource 50";
  EXPECT_NE(halftone.find("600 10 div 150 10 div _QjxSpot setscreen\n"), std::string::npos);

  // Per-page save and restore only in per-page mode.
  EXPECT_EQ(builtIn(11), "");
  SetSetting(pdev, SID_fDSC, 2);
  EXPECT_EQ(builtIn(11), "flushfonts\nPageSV restore\n");
  pdev->dwPageFlags |= kPageFlagHeaderPage;
  EXPECT_EQ(builtIn(11), "flushfonts\n");
}

TEST_F(JobTest, ColourAdjustmentBuiltInWritesTheWeightsAndTheTransfers) {
  PsPdev* pdev = EnableJob();
  ASSERT_NE(pdev, nullptr);
  auto builtIn5 = [&] { return BuiltIn(pdev, 5); };
  auto colourAtDriver = [&](bool on) {
    EXPECT_TRUE(coretest::SetMappedSwitch(pdev, SID_iColourAtDriver, PsGetColourAtDriver, on));
  };
  colourAtDriver(false);
  SetSetting(pdev, SID_iContrast, 7);
  SetSetting(pdev, SID_iBright, -3);
  const INT32 c = PsGetContrast(pdev) + 50, b = PsGetBright(pdev) + 50;
  const std::string weights = "/r2G 77 def /g2G 151 def /b2G 28 def\n";
  SetDoc<SHORT>(pdev, DOC(dmColor), DMCOLOR_MONOCHROME);
  EXPECT_EQ(builtIn5(), weights + Formatted("[{%d cont %d lvsh} /exec load currenttransfer /exec load] cvx settransfer\n", c, b));

  SetDoc<SHORT>(pdev, DOC(dmColor), DMCOLOR_COLOR);
  SetSetting(pdev, SID_iRedLevel, 1);
  SetSetting(pdev, SID_iGreenLevel, 2);
  SetSetting(pdev, SID_iBlueLevel, 3);
  const INT32 red = PsGetRedLevel(pdev) + 50, green = PsGetGreenLevel(pdev) + 50, blue = PsGetBlueLevel(pdev) + 50;
  EXPECT_EQ(builtIn5(),
            weights +
                Formatted("[{%d lvsh %d cont %d lvsh} /exec load currentcolortransfer pop pop pop /exec load] cvx\n", red, c, b) +
                Formatted("[{%d lvsh %d cont %d lvsh} /exec load currentcolortransfer 4 -1 roll pop pop pop /exec load] cvx\n",
                    green, c, b) +
                Formatted("[{%d lvsh %d cont %d lvsh} /exec load currentcolortransfer 4 -2 roll pop pop pop /exec load] cvx\n",
                    blue, c, b) +
                Formatted("[{%d cont %d lvsh} /exec load currentcolortransfer 4 1 roll pop pop pop /exec load] cvx\n", c, b) +
                "setcolortransfer\n");
  // Settings past their range (a damaged journal's DEVMODE) are written as the range's ends.
  SetSetting(pdev, SID_iRedLevel, 0x7FFFFFFF);
  SetSetting(pdev, SID_iContrast, -100000000);
  SetSetting(pdev, SID_iBright, 100000000);
  EXPECT_NE(builtIn5().find("[{150 lvsh -50 cont 150 lvsh} /exec load currentcolortransfer pop pop pop"),
            std::string::npos);
  // Colour adjusted by the driver: the weights alone.
  colourAtDriver(true);
  EXPECT_EQ(builtIn5(), weights);
}

namespace {

// An imageable area of 512 x 700 points at 72 points from the left, 36 from the top.
void SetImageableArea(PsPdev* pdev) {
  DWORD* m = pdev->page.adwDefaultPageState;
  m[24] = 18432;      // left 72 points
  m[25] = 9216;       // top 36
  m[26] = 512 * 256;  // imageable width
  m[27] = 700 * 256;  // imageable height
}

PagePlacement PlacedPage(PsPdev* pdev) {
  PagePlacement pl{};
  Captured quiet(pdev);
  PlacePage(pdev, 1, &pl);
  return pl;
}

}  // namespace

TEST_F(JobTest, ThePageMetricsBuiltIn) {
  PsPdev* pdev = EnableJob();
  ASSERT_NE(pdev, nullptr);
  auto builtIn = [&](DWORD id) { return BuiltIn(pdev, id); };
  SetImageableArea(pdev);

  // Built-in 8: the page metrics procedure.
  const std::string metrics = builtIn(8);
  const std::string head = "/pagemetrics {\n/iRes 600 def\n/NupPage 0 def\n1 eq {startpage} if\n"
                           "/patXScale 200 100 div def\n/patYScale 200 100 div def\n" +
                           Formatted("%d select_cspace\n", PsGetColourModel(pdev));
  EXPECT_EQ(metrics.rfind(head, 0), 0u) << metrics;
  // An overlay capture starts no page, yet its procedure takes its operand: the
  // overlay leaves nothing on the stack of the job it is drawn in.
  SetSetting(pdev, SID_iMacroMode, 1);
  const std::string capture = builtIn(8);
  EXPECT_EQ(capture.rfind("/pagemetrics {\npop\n/patXScale", 0), 0u) << capture;
  SetSetting(pdev, SID_iMacroMode, 0);
  const PagePlacement pl = PlacedPage(pdev);
  const std::string tail = Formatted("/setmetrics {\n/pagewidth %f def\n/pageheight %f def\n} bd\n", pl.iPageWidth,
                               pl.iPageHeight) +
                           " 1 pagemetrics\n";
  ASSERT_GE(metrics.size(), tail.size());
  EXPECT_EQ(metrics.substr(metrics.size() - tail.size()), tail);
  EXPECT_NE(metrics.find(" set_sm\n"), std::string::npos);
  EXPECT_NE(metrics.find("0 in_page ge { gs clippath "), std::string::npos);
  EXPECT_NE(metrics.find("fill gr} if\n} bd\n"), std::string::npos);
}

TEST_F(JobTest, TheOverlayParametersBuiltIn) {
  PsPdev* pdev = EnableJob();
  ASSERT_NE(pdev, nullptr);
  auto builtIn = [&](DWORD id) { return BuiltIn(pdev, id); };
  SetImageableArea(pdev);
  const PagePlacement pl = PlacedPage(pdev);
  // Built-in 20: the overlay parameters, every value of the placement but the mirror flag.
  EXPECT_EQ(builtIn(20), "\nuserdict begin\n" + Formatted("/qjx_overlayscalepostion %d def\n", pl.iScalePosition) +
                             "/qjx_overlayscale 100 def\n" + Formatted("/qjx_overlaypagemarginx %f def\n", pl.x) +
                             Formatted("/qjx_overlaypagemarginy %f def\n", pl.y) +
                             Formatted("/qjx_overlaypagewidth %f def\n", pl.iPageWidth) +
                             Formatted("/qjx_overlaypageheight %f def\n", pl.iPageHeight) +
                             Formatted("/qjx_overlayimagewidth %f def\n", pl.iImageWidth) +
                             Formatted("/qjx_overlayimageheight %f def\n", pl.iImageHeight) +
                             Formatted("/qjx_overlayrotate %d def\n", pl.iRotation) +
                             Formatted("/qjx_overlaylandscape %d def\n", pl.fLandscape) + "end\n");
  // An overlay job itself writes no overlay parameters.
  SetSetting(pdev, SID_iMacroMode, 1);
  EXPECT_EQ(builtIn(20), "");
}

TEST_F(JobTest, TheFormBuiltIn) {
  PsPdev* pdev = EnableJob();
  ASSERT_NE(pdev, nullptr);
  auto builtIn = [&](DWORD id) { return BuiltIn(pdev, id); };
  SetImageableArea(pdev);
  // Built-in 10: nothing without an overlay file size; then the form procedures with
  // the string size, the array size and a bounding box that holds the whole paper in
  // either orientation (the form is drawn in the page's own user space).
  pdev->page.adwDefaultPageState[28] = 612 * 256;
  pdev->page.adwDefaultPageState[29] = 792 * 256;
  EXPECT_EQ(builtIn(10), "");
  SetSetting(pdev, SID_iMacroFileSize, 40000);
  const std::string form = builtIn(10);
  EXPECT_NE(form.find("/STRING_SIZE 16000 def\r\n"), std::string::npos) << form;
  EXPECT_NE(form.find("/ARRAY_SIZE 5 def\r\n"), std::string::npos);  // (40000 + 15999) / 16000 + 2
  EXPECT_NE(form.find("/_fbbox [0 0 792 792] def\r\n"), std::string::npos) << form;
  EXPECT_NE(pdev->dwPageFlags & kPageFlagFormSetUp, 0u);
  EXPECT_EQ(GetSetting(pdev, SID_fOverlayAsForm), 1);
  // Once a sheet has begun, no more.
  pdev->iSheet = 1;
  EXPECT_EQ(builtIn(10), "");
}

TEST_F(JobTest, ResourceFormatsTakeIntegersAndNamesOnly) {
  size_t count = 0;
  struct {
    const char* format;
    bool ok;
    size_t count;
  } cases[] = {
      {"/a %d def %d", true, 2}, {"100%% %d", true, 1}, {"none", true, 0},  {"%s", false, 0},
      {"%f", false, 0},          {"%x", false, 0},      {"%5d", false, 0}, {"tail %", false, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsIntegerOnlyFormat(c.format, std::strlen(c.format), &count), c.ok) << c.format;
    if (c.ok) EXPECT_EQ(count, c.count) << c.format;
  }

  PsPdev* pdev = EnableJob();
  ASSERT_NE(pdev, nullptr);
  // More conversions than values are refused (the core's own resource 13 takes six).
  {
    Captured out(pdev);
    EXPECT_EQ(WritePsResourceFormat(pdev, 13, {1, 2}), 0);
    EXPECT_EQ(out.text(), "");
  }
  // Names go only where the format takes a name, and only names that stay one token.
  for (auto values : {std::initializer_list<PsFormatArg>{1, 2, 3, 4}, {"F", "F", "F", "F0"},
                      {"F", 2, "F (x) show", "F0"}, {"F", 2, "", "F0"}, {"F", 2, "F/G", "F0"}}) {
    Captured out(pdev);
    EXPECT_EQ(WritePsResourceFormat(pdev, 11, values), 0);
    EXPECT_EQ(out.text(), "");
  }
  {
    Captured out(pdev);
    EXPECT_GT(WritePsResourceFormat(pdev, 11, {"QZF_1", 3, "QZF_1", "QZF_1_000"}), 0);
    EXPECT_NE(out.text().find("/QZF_1 10 dict begin\r\n"), std::string::npos) << out.text();
    EXPECT_NE(out.text().find("[0 1 3 1 sub {} for]"), std::string::npos) << out.text();
    EXPECT_NE(out.text().find("/FDepVector [Encoding length {/QZF_1_000 $origff} repeat]"), std::string::npos);
  }
  Disable(pdev);
}

// A device-resource module's formats are outside input: one whose conversions do not
// match what the core passes is refused whole, and the core's own text is not used
// in its place.
TEST_F(JobTest, DeviceResourceFormatsThatDoNotMatchTheValuesAreRefused) {
  HMODULE hostile = LoadLibraryW(qz::test::TestModulePath(u"QzCoreHostileFormats.DLL").c_str());
  ASSERT_NE(hostile, nullptr);
  PsPdev* pdev = EnableJob();
  ASSERT_NE(pdev, nullptr);
  HMODULE saved = instance_.get()->hFontResource;
  instance_.get()->hFontResource = hostile;
  {
    Captured out(pdev);
    EXPECT_EQ(WritePsResourceFormat(pdev, 9, {60, 45, 60, 45}), 0);
    EXPECT_EQ(WritePsResourceFormat(pdev, 11, {"F", 2, "F", "F_000"}), 0);
    EXPECT_EQ(WritePsResourceFormat(pdev, 13, {16000, 1, 0, 0, 10, 10}), 0);
    EXPECT_EQ(out.text(), "");
  }
  instance_.get()->hFontResource = saved;
  Disable(pdev);
  FreeLibrary(hostile);
}

TEST_F(JobTest, OnePagePerSheetHasNoCell) {
  PsPdev* pdev = EnableJob();
  ASSERT_NE(pdev, nullptr);
  Captured out(pdev);
  WritePagePlacement(pdev);
  EXPECT_EQ(out.text().find("B clip"), std::string::npos);
  EXPECT_EQ(out.text().find("nup_scale"), std::string::npos);
  // The page is clipped to the drawing surface, the printable area.
  const std::string surface = " set_sm\n72 600 div dup scale snpx\n0 0 " + std::to_string(pdev->pageGeometry[2]) +
                              " " + std::to_string(pdev->pageGeometry[3]) + " rectclip\n";
  EXPECT_NE(out.text().find(surface), std::string::npos) << out.text();
}

TEST_F(JobTest, FourPagesPerSheetFillTheSheetRowByRow) {
  PsPdev* pdev = EnableJob();
  ASSERT_NE(pdev, nullptr);
  pdev->fHostImposition = 0;
  SetSetting(pdev, SID_iMultiImage, 3);  // 4 pages per sheet: 2 x 2
  pdev->page.iSheetOrientation = 0;
  const DWORD* M = pdev->page.adwCurrentPageState;
  const INT32 cw = INT32(M[26] / 2), ch = INT32(M[27] / 2);
  const std::pair<int, int> expected[4] = {{0, 1}, {1, 1}, {0, 0}, {1, 0}};
  for (int i = 0; i < 4; ++i) {
    pdev->page.iNupPosition = i;
    PagePlacement p{};
    Captured out(pdev);
    PlacePage(pdev, 3, &p);
    EXPECT_EQ(p.x, INT32(M[24]) + expected[i].first * cw) << i;
    EXPECT_EQ(p.y, INT32(M[25]) + expected[i].second * ch) << i;
    EXPECT_EQ(p.iPageWidth, cw);
    EXPECT_NE(out.text().find(" B clip n\n"), std::string::npos);
  }
  // No columns, rows or extent to divide by: the page is placed whole.
  pdev->page.adwCurrentPageState[26] = pdev->page.adwCurrentPageState[27] = 0;
  PagePlacement p{};
  Captured out(pdev);
  PlacePage(pdev, 3, &p);
  EXPECT_EQ(p.iPageWidth, 0);
}

TEST_F(JobTest, PageLevelInjectionsFollowTheStartPageCount) {
  PsPdev* pdev = EnableJob();
  ASSERT_NE(pdev, nullptr);
  struct Stored {
    PsInjectionRecord r;
    char data[8];
  };
  Stored b{{nullptr, 101, 3, 7}, "page 3\n"};
  Stored a{{&b.r, 101, 0, 6}, "every\n"};
  pdev->wrapper.pInjectionList = &a.r;
  pdev->wrapper.fInjectionMark = 1;
  pdev->page.cStartPages = 1;
  {
    Captured out(pdev);
    EXPECT_TRUE(WriteInjections(pdev, 101));
    EXPECT_EQ(out.text(), "\n/Acrobat true def\nevery\n");
  }
  pdev->page.cStartPages = 3;
  {
    Captured out(pdev);
    EXPECT_TRUE(WriteInjections(pdev, 101));
    EXPECT_FALSE(WriteInjections(pdev, 102));
    EXPECT_EQ(out.text(), "every\npage 3\n");
  }
  pdev->wrapper.pInjectionList = nullptr;
}

// ---------------------------------------------------------------- snapshots
TEST_F(JobTest, SnapshotsShareIdenticalSettingsAndNumberFromOne) {
  PsPdev* pdev = EnableJob();
  ASSERT_NE(pdev, nullptr);
  std::vector<BYTE> a(pdev->pSettings, pdev->pSettings + pdev->cbSettings), b = a;
  b[DOC(iCopies)] = 5;
  ASSERT_TRUE(TakeSnapshot(pdev, a.data()));
  ASSERT_TRUE(TakeSnapshot(pdev, a.data()));
  ASSERT_TRUE(TakeSnapshot(pdev, b.data()));
  EXPECT_EQ(SnapshotCount(pdev), 3u);
  EXPECT_EQ(SnapshotRefs(pdev, 1), 2u);
  EXPECT_EQ(FindSnapshot(pdev, 1), FindSnapshot(pdev, 2));
  EXPECT_EQ(FindSnapshot(pdev, -1)[DOC(iCopies)], 5);
  for (INT32 bad : {0, 4, -3, INT32(0x80000000)}) {
    EXPECT_EQ(FindSnapshot(pdev, bad), nullptr) << bad;
    EXPECT_FALSE(DropSnapshot(pdev, bad)) << bad;
  }
  ASSERT_TRUE(DropSnapshot(pdev, 1));
  EXPECT_EQ(SnapshotCount(pdev), 2u);
  EXPECT_EQ(SnapshotRefs(pdev, 1), 1u) << "the old entry 2 is entry 1";
  ASSERT_TRUE(DropSnapshot(pdev, -1));
  EXPECT_EQ(FindSnapshot(pdev, 1)[DOC(iCopies)], a[DOC(iCopies)]);
  ASSERT_TRUE(TakeSnapshot(pdev, b.data()));
  ASSERT_TRUE(DropSnapshot(pdev, kSnapshotAll));
  EXPECT_EQ(SnapshotCount(pdev), 0u);
  // The store stays with the PDEV until it is disabled (the heap check of TearDown).
  ASSERT_TRUE(TakeSnapshot(pdev, a.data()));
}

// ---------------------------------------------------------------- DSC comments
TEST_F(JobTest, SuppliedFontsAreListedOnceEach) {
  PsPdev* pdev = EnableJob();
  ASSERT_NE(pdev, nullptr);
  {
    Captured out(pdev);
    EmitDocumentFonts(pdev, TRUE);
    EXPECT_EQ(out.text(), "%%DocumentNeededFonts:\n%%DocumentSuppliedFonts:\n");
  }
  AddSuppliedFont(pdev, "Alpha");
  AddSuppliedFont(pdev, "Beta");
  AddSuppliedFont(pdev, "Alpha");
  {
    Captured out(pdev);
    EmitDocumentFonts(pdev, TRUE);
    EXPECT_EQ(out.text(), "%%DocumentNeededFonts:\n%%DocumentSuppliedFonts:\n%%+ Beta\n%%+ Alpha\n");
  }
}

TEST_F(JobTest, DataBracketsFollowDscAndASizeKnownAhead) {
  PsPdev* pdev = EnableJob();
  ASSERT_NE(pdev, nullptr);
  struct Case {
    INT32 dsc, filters;
    DWORD extra;
    const char* expected;
  };
  // DSC's form of the data bracket; data of a size not known ahead goes without one.
  for (const Case& c : {Case{2, 2, 4, "%%BeginData: 87 ASCII Bytes\n"}, Case{2, 128, 0, ""}, Case{2, 8 | 2, 0, ""},
                        Case{2, -1, 0, "%%BeginData: 129 Hex Bytes\n"}, Case{1, 2, 0, ""}}) {
    SetSetting(pdev, SID_fDSC, c.dsc);
    Captured out(pdev);
    BeginData(pdev, 8, 8, c.filters, c.extra);
    EXPECT_EQ(out.text(), c.expected) << c.filters;
    out.clear();
    EndData(pdev);
    EXPECT_EQ(out.text(), c.expected[0] ? "\n%%EndData\n" : "") << c.filters;
  }
}

TEST_F(JobTest, AFontIsBracketedByItsComments) {
  PsPdev* pdev = EnableJob();
  ASSERT_NE(pdev, nullptr);
  Captured out(pdev);
  BeginFont(pdev, "F1");
  EndFont(pdev);
  EXPECT_EQ(out.text(), "/F1 addfontnm tsg\n%%BeginFont: F1\n%%EndFont\nfsg\n");
}

// The document's and the pages' resource lists: fonts reported by the text code,
// resources the written PostScript begins or includes, each once, in order.
TEST_F(JobTest, TheTrailerListsTheDocumentsResourcesOnce) {
  PsPdev* pdev = EnableJob();
  ASSERT_NE(pdev, nullptr);
  AddSuppliedFont(pdev, "Alpha");
  NoteFontUse(pdev, "Courier", FALSE);
  const std::string ps = "x\r\n%%BeginResource: procset P 1.0 0\r\n  %%BeginResource: no\r\n%%IncludeResource: font Symbol\r\n";
  NoteResourceLines(pdev, ps.data(), ps.size());
  NoteDscResource(pdev, kDscResourceNeeded, "font", "bad\x01name");  // not DSC text: left out
  NoteFontUse(pdev, "Courier", FALSE);
  Captured out(pdev);
  EmitDocumentResources(pdev);
  EXPECT_EQ(out.text(),
            "%%DocumentNeededResources: font Courier\n%%+ font Symbol\n"
            "%%DocumentSuppliedResources: font Alpha\n%%+ procset P 1.0 0\n");
}

TEST_F(JobTest, APageListsItsResourcesOnceInItsTrailer) {
  PsPdev* pdev = EnableJob();
  ASSERT_NE(pdev, nullptr);
  Captured out(pdev);
  // A page lists what it used, supplied or needed, once; its trailer is written once.
  EmitPageLabel(pdev, 7);
  NoteFontUse(pdev, "Courier", FALSE);
  BeginFont(pdev, "Beta");
  NoteFontUse(pdev, "Courier", FALSE);
  EXPECT_TRUE(EmitPageTrailer(pdev));
  EXPECT_FALSE(EmitPageTrailer(pdev));
  EXPECT_EQ(out.text(),
            "%%Page: 7 7\n%%PageResources: (atend)\n/Beta addfontnm tsg\n%%BeginFont: Beta\n"
            "%%PageTrailer\n%%PageResources: font Courier\n%%+ font Beta\n");
  out.clear();
  EmitPageLabel(pdev, 8);
  EmitPageTrailer(pdev);
  EXPECT_EQ(out.text(), "%%Page: 8 8\n%%PageResources: (atend)\n%%PageTrailer\n%%PageResources:\n");
}

namespace {

// Text for DSC comments and PostScript strings: the text, its DSC form, its string form.
struct QuotedText {
  std::string text, dsc, string;
};

std::vector<QuotedText> QuotedTexts() {
  return {
      {"Q3 (draft) a\\b", "Q3 (draft) a\\b", "Q3 \\(draft\\) a\\\\b"},
      {"(x", "(\\(x)", "\\(x"},
      {" lead", "( lead)", " lead"},
      {"t\xE9", "(t\\351)", "t\\351"},
      {std::string(300, 'a'), std::string(240, 'a'), std::string(300, 'a')},
      {"(" + std::string(300, ')'), "(\\(" + [] { std::string s; for (int i = 0; i < 118; ++i) s += "\\)"; return s; }() + ")",
       "\\(" + [] { std::string s; for (int i = 0; i < 300; ++i) s += "\\)"; return s; }()},
  };
}

}  // namespace

TEST_F(JobTest, DscTextIsQuotedOnlyWhereItMustBeWithinOneLine) {
  PsPdev* pdev = EnableJob();
  ASSERT_NE(pdev, nullptr);
  for (const QuotedText& c : QuotedTexts()) {
    Captured out(pdev);
    WriteDscText(pdev, c.text.data(), c.text.size());
    EXPECT_EQ(out.text(), c.dsc) << c.text;
    EXPECT_LE(out.text().size(), 240u);
  }
}

TEST_F(JobTest, PostScriptStringsEscapeTheirSpecialCharacters) {
  PsPdev* pdev = EnableJob();
  ASSERT_NE(pdev, nullptr);
  for (const QuotedText& c : QuotedTexts()) {
    Captured out(pdev);
    WritePsStringText(pdev, c.text.data(), c.text.size());
    EXPECT_EQ(out.text(), c.string) << c.text;
  }
}
