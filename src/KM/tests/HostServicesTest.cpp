// The graphics side of the driver instance: its step of instance building, the job
// query answers, the job-finishing escapes and the overlay capture-file check.
#include <tuple>

#include "GfxTestSupport.h"
#include "MacroCreateName.h"
#include "mdlib/FontMetricsQuery.h"

namespace {

using gfxtest::CoreCalls;
using gfxtest::CoreKind;
using Strings = std::vector<std::string>;

class HostServices : public gfxtest::InProcessTest {
 protected:
  ULONG Escape(Dc& dc, ULONG code, std::vector<BYTE> in, ULONG cjOut, std::vector<BYTE>* out = nullptr) {
    std::vector<BYTE> local(cjOut + 8, 0xEE);
    std::vector<BYTE>& o = out ? *out : local;
    if (o.size() < cjOut) o.resize(cjOut, 0xEE);
    return DrvEscape(dc.so, code, ULONG(in.size()), in.data(), cjOut, o.data());
  }
};

// ---------------------------------------------------------------- instance building
TEST_F(HostServices, TheGraphicsStepLoadsTheCoreTwiceAndInstallsItsSlots) {
  Start(CoreKind::Fake);
  Dc& dc = Open();
  ASSERT_NE(dc.pdev, nullptr);
  DriverInstance* inst = Instance();
  EXPECT_NE(inst->hCore, nullptr);
  EXPECT_NE(inst->hCoreForTable, nullptr);
  EXPECT_NE(inst->hCoreForTable, inst->hCore);  // the engine's handle
  EXPECT_NE(inst->pCoreTable, nullptr);
  EXPECT_EQ(inst->pCoreSlot61, nullptr);
  EXPECT_EQ(inst->pUiServiceTable, nullptr);
  EXPECT_EQ(inst->pfnJobQueryHook, &AnswerJobQuery);
  EXPECT_NE(inst->pfnEventHook, nullptr);
  EXPECT_NE(inst->pfnActionHook, nullptr);
  EXPECT_NE(inst->pfnBitmapHook, nullptr);
  for (void* none : {reinterpret_cast<void*>(inst->pfnRefillDefaultSettings),
                     reinterpret_cast<void*>(inst->pfnHandleControlEvent), reinterpret_cast<void*>(inst->pfnOptionHook),
                     reinterpret_cast<void*>(inst->pfnScriptOverride), reinterpret_cast<void*>(inst->pfnAddPrinterDataFile),
                     reinterpret_cast<void*>(inst->pfnAddDataFile)})
    EXPECT_EQ(none, nullptr);
  EXPECT_EQ(inst->cReferences, 1);
  // Scripts of the library are evaluated by the core.
  const ConditionScript script[] = {42, OpEnd};
  EXPECT_EQ(host_.pfnEvaluateScript(inst, script, nullptr, nullptr, 0), 42);
  EXPECT_EQ(CoreCalls().front(), "GetFuncTable engine");
}

TEST_F(HostServices, ARecorderThatCannotBeHadFailsTheInstance) {
  gfxtest::RecorderModel model;
  Start(CoreKind::Fake, &model.descriptor, false);
  RemoveFromDriverFolder("QZ2PS3J.so");  // no recorder file
  HRESULT hr = S_OK;
  EXPECT_EQ(CreateDriverInstanceEx(&host_, 0, kPrinter, FALSE, nullptr, &hr), nullptr);
  EXPECT_EQ(hr, E_HANDLE);
  Dc& dc = Open();
  EXPECT_EQ(dc.pdev, nullptr);
  // A file of that name without GetFuncTable.
  AddToDriverFolder(qz::test::OutputDir() + "/QZ2PS3X.so", "QZ2PS3J.so");
  EXPECT_EQ(CreateDriverInstanceEx(&host_, 0, kPrinter, FALSE, nullptr, &hr), nullptr);
  EXPECT_EQ(hr, E_POINTER);
  // Nor is a core without GetFuncTable a core.
  host_.pfnLoadGraphicsModules = LoadGraphicsModules;
  AddToDriverFolder(qz::test::OutputDir() + "/QZ2PS3X.so", "QZ2PS3P.so");
  EXPECT_EQ(CreateDriverInstanceEx(&host_, 0, kPrinter, FALSE, nullptr, &hr), nullptr);
  EXPECT_EQ(hr, E_POINTER);
  for (const char16_t* m : {u"QZ2PS3P", u"QZ2PS3J", u"QZ2PS3L"}) EXPECT_EQ(GetModuleHandleW(m), nullptr);
}

// ---------------------------------------------------------------- job queries
TEST_F(HostServices, JobQueryAnswers) {
  gfxtest::RecorderModel model;
  Start(CoreKind::Fake, &model.descriptor, true);
  Dc& dc = Open();
  ASSERT_NE(dc.pdev, nullptr);
  DriverInstance* inst = Instance();
  std::vector<BYTE> settings(inst->pDefaultSettings, inst->pDefaultSettings + inst->dwSettingsSize);
  DocumentSettingsBlock* dm = DocumentBlock(settings.data());
  auto ask = [&](LONG kind, void* answer) { return AnswerJobQuery(inst, dc.pdev, dm, nullptr, kind, answer); };

  DWORD three[3] = {7, 7, 7};
  EXPECT_TRUE(ask(3, three));
  EXPECT_EQ(three[0], 7u);
  EXPECT_EQ(three[1], 2u);
  EXPECT_EQ(three[2], 2u);
  DWORD six = 0;
  EXPECT_TRUE(ask(6, &six));
  EXPECT_EQ(six, 1u);
  dm->iGutter = 120;
  dm->iCreep = 7;
  GutterCreepAnswer gc{1, 1, 5, 5};
  EXPECT_TRUE(ask(7, &gc));
  EXPECT_EQ(gc.wGutter, 120);
  EXPECT_EQ(gc.wCreep, 7);
  EXPECT_EQ(gc.dwReserved1 + gc.dwReserved2, 0u);
  EXPECT_TRUE(ask(8, nullptr));
  for (LONG kind : {0, 1, 2, 4, 9, 11, 13, 22}) EXPECT_FALSE(ask(kind, three)) << kind;

  // The side order: named only for the sheets reversed (each front before its back in
  // a two-sided job), and only when the block holds every side; else left as asked.
  struct OrderCase {
    INT32 order;
    SHORT duplex;
    DWORD sides, capacity;
    std::vector<DWORD> entries;
  };
  for (const OrderCase& c : {OrderCase{0, DMDUP_VERTICAL, 4, 8, {}}, OrderCase{1, DMDUP_VERTICAL, 4, 8, {}},
                             OrderCase{2, DMDUP_SIMPLEX, 3, 6, {3, 2, 1}},
                             OrderCase{2, DMDUP_VERTICAL, 4, 8, {3, 4, 1, 2}},
                             OrderCase{2, DMDUP_HORIZONTAL, 6, 12, {5, 6, 3, 4, 1, 2}},
                             OrderCase{2, DMDUP_VERTICAL, 1, 2, {1}}, OrderCase{2, DMDUP_VERTICAL, 4, 3, {}}}) {
    dm->iPrnOrder = c.order;
    dm->dmDuplex = c.duplex;
    std::vector<DWORD> block(3 + 12, 0);
    block[0] = c.sides;
    block[1] = c.capacity;
    EXPECT_TRUE(ask(8, block.data()));
    EXPECT_EQ(std::vector<DWORD>(block.begin() + 3, block.begin() + 3 + block[2]), c.entries)
        << c.order << " " << c.duplex << " " << c.sides;
  }
  dm->iPrnOrder = 0;
  dm->dmDuplex = DMDUP_SIMPLEX;

  // Covers: answered only for a cover the job asks for; the print option makes it
  // blank (0), printed on its front (1) or on both sides (2), always a sheet of its own,
  // from the tray the job chose for it (here Auto Select, the first of the model's).
  struct CoverCase {
    INT32 position, front, back, option;
    bool answered;
    INT32 source, bothSides;
    BYTE flags;
  };
  for (const CoverCase& c : {CoverCase{1, 0, 1, 1, false, 1, 0, 0}, CoverCase{1, 1, 0, 0, true, 1, 0, 5},
                             CoverCase{1, 1, 0, 1, true, 1, 0, 4}, CoverCase{-1, 1, 0, 2, false, -1, 0, 0},
                             CoverCase{-1, 0, 1, 2, true, -1, 1, 4}, CoverCase{2, 1, 1, 1, false, 2, 0, 0}}) {
    dm->iFrontCover = c.front;
    dm->iBackCover = c.back;
    dm->iFrontCoverPrnOpt = dm->iBackCoverPrnOpt = c.option;
    CoverSheetQuery q{c.position, c.position, 0, 0, 0, 1, 7, 1};
    EXPECT_EQ(ask(25, &q), c.answered ? TRUE : FALSE) << c.position << " " << c.option;
    EXPECT_EQ(q.iPageSource, c.source);
    if (!c.answered) continue;
    EXPECT_EQ(q.fBothSides, c.bothSides);
    EXPECT_EQ(q.fExtraSheet, 1);
    EXPECT_EQ(q.bFlags, c.flags);
    EXPECT_EQ(q.sPaperSize, 1);  // the DEVMODE's paper stays
    EXPECT_EQ(q.sPaperSource, 7);
  }
  // The cover's own tray: the lower drawer is named by its bin; the inserter, which the
  // model offers as no paper source, is not, and the cover keeps the body's tray.
  dm->iFrontCover = dm->iBackCover = 1;
  for (const auto& [tray, named, bin] : {std::tuple{2, true, 2}, std::tuple{7, false, 4}}) {
    dm->iFrontCoverSrc = dm->iBackCoverSrc = tray;
    for (INT32 position : {1, -1}) {
      CoverSheetQuery q{position, position, 0, 0, 0, 1, 4, 1};
      ASSERT_TRUE(ask(25, &q)) << tray << " " << position;
      EXPECT_EQ((q.bFlags & kCoverSourceGiven) != 0, named) << tray << " " << position;
      EXPECT_EQ(q.sPaperSource, bin) << tray << " " << position;
    }
  }

  // Binding layout only for rotation rule 3; two steps for iMultiImage 1 and 3.
  BindingLayout layout{};
  dm->iRotationRule = 2;
  EXPECT_FALSE(ask(10, &layout));
  dm->iRotationRule = 3;
  for (INT32 multi : {1, 2, 3, 4}) {
    dm->iMultiImage = multi;
    ASSERT_TRUE(ask(10, &layout));
    const bool two = multi == 1 || multi == 3;
    EXPECT_EQ(layout.wSideOrientationPortrait, two ? 2 : 1);
    EXPECT_EQ(layout.wSideOrientationLandscape, two ? 2 : 1);
    EXPECT_EQ(layout.dwSideTurnPortrait, two ? 1u : 0u);
    EXPECT_EQ(layout.dwSideTurnLandscape, two ? 1u : 0u);
    EXPECT_EQ(layout.dwRuleKind + layout.dwPageTurningMode + layout.dwTurnDirectionSource, 3u);
    EXPECT_EQ(layout.wTurnAnglePortrait + layout.wTurnAngleLandscape, 180);
  }
}

TEST_F(HostServices, NupOrderQueries) {
  gfxtest::RecorderModel model;
  Start(CoreKind::Fake, &model.descriptor, true);
  Dc& dc = Open();
  ASSERT_NE(dc.pdev, nullptr);
  DriverInstance* inst = Instance();
  std::vector<BYTE> settings(inst->pDefaultSettings, inst->pDefaultSettings + inst->dwSettingsSize);
  DocumentSettingsBlock* dm = DocumentBlock(settings.data());
  auto ask = [&](NupOrderQuery& q) { return AnswerJobQuery(inst, dc.pdev, dm, nullptr, JQK_NupOrder, &q); };
  DWORD order[16], reversed[16];
  auto lists = [&](INT32 index, DWORD capacity, std::vector<DWORD>* a, std::vector<DWORD>* b) {
    dm->iMultiImage = index;
    std::fill(std::begin(order), std::end(order), 0xEEEEEEEE);
    NupOrderQuery q{0, 0, order, reversed, capacity};
    if (!ask(q)) return false;
    for (DWORD i = 0; i < capacity && order[i] != 0xEEEEEEEE; ++i) {
      a->push_back(order[i]);
      b->push_back(reversed[i]);
    }
    return true;
  };
  std::vector<DWORD> a, b;
  ASSERT_TRUE(lists(7, 16, &a, &b));
  EXPECT_EQ(a, (std::vector<DWORD>{4, 3, 5, 2, 6, 1}));
  EXPECT_EQ(b, (std::vector<DWORD>{1, 6, 5, 2, 3, 4}));
  a.clear(), b.clear();
  ASSERT_TRUE(lists(9, 16, &a, &b));
  EXPECT_EQ(a, (std::vector<DWORD>{5, 4, 3, 6, 9, 2, 7, 8, 1}));
  EXPECT_EQ(b, (std::vector<DWORD>{1, 8, 7, 2, 9, 6, 3, 4, 5}));
  a.clear(), b.clear();
  ASSERT_TRUE(lists(1, 2, &a, &b));
  EXPECT_EQ(a, (std::vector<DWORD>{2, 1}));
  // Lists too short for the order are refused and left alone.
  a.clear(), b.clear();
  EXPECT_FALSE(lists(10, 15, &a, &b));
  EXPECT_EQ(order[0], 0xEEEEEEEEu);
  EXPECT_TRUE(lists(10, 16, &a, &b));
  for (INT32 outside : {0, 11, -1}) EXPECT_FALSE(lists(outside, 16, &a, &b)) << outside;
  // Without lists: the grid of the descriptor's N-up table.
  NupOrderQuery q{};
  dm->iMultiImage = 3;
  ASSERT_TRUE(ask(q));
  EXPECT_EQ(q.dwCount, 2u);
  EXPECT_EQ(q.dwSecond, 2u);
  dm->iMultiImage = 9;
  ASSERT_TRUE(ask(q));
  EXPECT_EQ(q.dwCount, 3u);
  EXPECT_EQ(q.dwSecond, 3u);
}

// ---------------------------------------------------------------- job-finishing escapes
struct QueryLog {
  std::vector<LONG> kinds;
  std::vector<void*> answers;
};
QueryLog* g_queries = nullptr;
LONG WINAPI LoggingJobQuery(DriverInstance* i, void* pdev, void* dm, void* r, LONG kind, void* answer) {
  g_queries->kinds.push_back(kind);
  g_queries->answers.push_back(answer);
  return AnswerJobQuery(i, pdev, dm, r, kind, answer);
}

// The metrics check of device-font matching: offered at PDEV creation, then a score
// for each pair that accepts a printer font only where it can stand in for the face
// at its widths. Sizes are average widths at 48 points in 600 dpi pixels (Helvetica's
// 177, Times-Roman's 160, Courier's 240).
TEST(GraphicsEvents, TheMetricsCheckAcceptsOnlyPrinterFontsOfTheFacesWidthsAndClass) {
  DriverInstance instance{};
  InstallGraphicsSlots(&instance);
  ASSERT_EQ(instance.pfnEventHook, &AnswerGraphicsEvent);
  BYTE settings[16] = {};
  EXPECT_EQ(instance.pfnEventHook(&instance, nullptr, 0, kEventFontMetrics, settings, 0), 1);
  for (LONG other : {2, 3, 6, 38, 40, 70})
    EXPECT_EQ(instance.pfnEventHook(&instance, nullptr, 0, other, settings, 0), 0) << other;
  auto face = [](LONG width, BYTE pitchFamily, BYTE kind, BYTE serif, BYTE proportion, BYTE charset = ANSI_CHARSET) {
    FontMetricsSummary s{};
    s.lAverageWidth = width;
    s.jPitchAndFamily = pitchFamily;
    s.ajPanose[0] = kind, s.ajPanose[1] = serif, s.ajPanose[3] = proportion;
    s.jCharSet = charset;
    return s;
  };
  const FontMetricsSummary helvetica = face(177, VARIABLE_PITCH | FF_SWISS, 2, 11, 0),
                           times = face(160, VARIABLE_PITCH | FF_ROMAN, 2, 2, 0),
                           courier = face(240, FIXED_PITCH | FF_MODERN, 2, 7, 9),
                           symbol = face(200, VARIABLE_PITCH | FF_DECORATIVE, 5, 5, 0, SYMBOL_CHARSET);
  const struct {
    const char* what;
    FontMetricsSummary trueType;
    const FontMetricsSummary& device;
    bool accepted;
  } pairs[] = {
      {"the same widths", face(177, VARIABLE_PITCH | FF_SWISS, 2, 11, 3), helvetica, true},
      {"2 % narrower", face(174, VARIABLE_PITCH | FF_SWISS, 2, 11, 3), helvetica, true},
      {"a little more than 2 % wider", face(181, VARIABLE_PITCH | FF_SWISS, 2, 11, 3), helvetica, false},
      {"a face that tells its class by its family bits only", face(160, VARIABLE_PITCH | FF_ROMAN, 0, 0, 0), times, true},
      {"a face of no known class", face(160, VARIABLE_PITCH, 0, 0, 0), times, true},
      {"sans serif for serif", face(160, VARIABLE_PITCH | FF_SWISS, 2, 11, 0), times, false},
      {"a sans serif monospace for Courier", face(241, FIXED_PITCH | FF_MODERN, 2, 11, 9), courier, false},
      {"a serif monospace for Courier", face(240, FIXED_PITCH | FF_MODERN, 2, 7, 9), courier, true},
      {"proportional for fixed", face(240, VARIABLE_PITCH | FF_ROMAN, 2, 2, 0), courier, false},
      {"a symbol face for Symbol", face(200, VARIABLE_PITCH, 5, 5, 0, SYMBOL_CHARSET), symbol, true},
      {"a text face for Symbol", face(200, VARIABLE_PITCH | FF_SWISS, 0, 0, 0), symbol, false},
      {"a symbol face for a text font", face(177, VARIABLE_PITCH, 0, 0, 0, SYMBOL_CHARSET), helvetica, false},
      {"no width", face(0, VARIABLE_PITCH | FF_SWISS, 2, 11, 0), helvetica, false},
  };
  for (const auto& p : pairs) {
    SCOPED_TRACE(p.what);
    FontMetricsQuery query{p.trueType, p.device, -7};
    EXPECT_EQ(instance.pfnEventHook(&instance, nullptr, 0, kEventFontMetrics, &query, sizeof query), 1);
    if (p.accepted) {
      EXPECT_GE(query.lAnswer, 2);
    } else {
      EXPECT_LT(query.lAnswer, 0);
    }
  }
  // The closer the widths, the higher the score.
  FontMetricsQuery exact{face(177, VARIABLE_PITCH | FF_SWISS, 2, 11, 0), helvetica, 0},
      near{face(175, VARIABLE_PITCH | FF_SWISS, 2, 11, 0), helvetica, 0};
  instance.pfnEventHook(&instance, nullptr, 0, kEventFontMetrics, &exact, sizeof exact);
  instance.pfnEventHook(&instance, nullptr, 0, kEventFontMetrics, &near, sizeof near);
  EXPECT_GT(exact.lAnswer, near.lAnswer);
  // A frame of another size is not read.
  EXPECT_EQ(instance.pfnEventHook(&instance, nullptr, 0, kEventFontMetrics, &exact, sizeof exact - 4), 0);

  // With the characters' widths (ten-thousandths of the em) every one must agree
  // within a thousandth of the em: an average that agrees does not let a face of
  // other widths through, and a face whose widths could not be read stands in for
  // nothing.
  auto withWidths = [](FontMetricsSummary s, BYTE kind, LONG shift, int at) {
    s.jWidths = kind;
    for (int i = 0; i < kSummaryWidthCount; ++i) s.alWidths[i] = 5000 + 37 * i;
    s.alWidths[at] += shift;
    s.alWidths[(at + 1) % kSummaryWidthCount] -= shift;  // the average stays
    return s;
  };
  const FontMetricsSummary device = withWidths(helvetica, kSummaryWidths, 0, 0);
  const struct {
    const char* what;
    FontMetricsSummary trueType, device;
    bool accepted;
  } glyphPairs[] = {
      {"each width the same", withWidths(helvetica, kSummaryWidths, 0, 0), device, true},
      {"one a thousandth wider", withWidths(helvetica, kSummaryWidths, 10, 40), device, true},
      {"one a little more than a thousandth wider", withWidths(helvetica, kSummaryWidths, 11, 40), device, false},
      {"one two hundredths narrower", withWidths(helvetica, kSummaryWidths, -200, 94), device, false},
      {"the face's widths unreadable", withWidths(helvetica, kSummaryWidthsUnreadable, 0, 0), device, false},
      {"the printer font's unreadable", withWidths(helvetica, kSummaryWidths, 0, 0),
       withWidths(helvetica, kSummaryWidthsUnreadable, 0, 0), false},
      {"only one side's given", withWidths(helvetica, kSummaryWidths, 0, 0), helvetica, false},
  };
  for (const auto& p : glyphPairs) {
    SCOPED_TRACE(p.what);
    FontMetricsQuery query{p.trueType, p.device, -7};
    EXPECT_EQ(instance.pfnEventHook(&instance, nullptr, 0, kEventFontMetrics, &query, sizeof query), 1);
    EXPECT_EQ(query.lAnswer >= 2, p.accepted) << query.lAnswer;
  }
}

TEST_F(HostServices, QueryEscapesCheckTheirSizesAndPassOnlyTwoKinds) {
  Start(CoreKind::Fake);
  Dc& dc = Open();
  ASSERT_NE(dc.so, nullptr);
  qz::ClearDebugLines();
  QueryLog log;
  g_queries = &log;
  Instance()->pfnJobQueryHook = LoggingJobQuery;
  std::vector<BYTE> out;
  EXPECT_EQ(Escape(dc, ESC_JF_QUERY, {8, 0, 1, 2, 3, 4, 5, 6}, 10), 0u);  // sizes differ
  EXPECT_EQ(Escape(dc, ESC_JF_QUERY, {8}, 1), 0u);                        // too short for the kind
  EXPECT_EQ(Escape(dc, ESC_JF_PAGE_EVENT, {0, 0, 0, 0, 8}, 5), 0u);
  EXPECT_EQ(Escape(dc, ESC_JF_QUERY, {5, 0, 0, 0}, 4), 0u);               // a kind that does not pass
  EXPECT_TRUE(log.kinds.empty());
  EXPECT_EQ(Escape(dc, ESC_JF_QUERY, {13, 0, 9, 9}, 4), 0u);              // reaches the hook, which says no
  EXPECT_EQ(Escape(dc, ESC_JF_QUERY, {8, 0, 9, 9}, 4, &out), 1u);
  EXPECT_EQ(std::vector<BYTE>(out.begin(), out.begin() + 4), (std::vector<BYTE>{8, 0, 9, 9}));
  EXPECT_EQ(log.answers.back(), out.data() + 2);
  EXPECT_EQ(Escape(dc, ESC_JF_PAGE_EVENT, {0, 0, 0, 0, 8, 0}, 6, &out), 1u);
  EXPECT_EQ(log.answers.back(), out.data());
  EXPECT_EQ(log.kinds, (std::vector<LONG>{13, 8, 8}));
  EXPECT_EQ(CoreCalls(), Strings{});  // no escape reached the core
  g_queries = nullptr;
}

TEST_F(HostServices, AppInfoEscapeStoresATerminatedNameAndTheVersion) {
  Start(CoreKind::Fake);
  Dc& dc = Open();
  ASSERT_NE(dc.so, nullptr);
  SessionSettingsBlock* s = SessionBlock(Instance(), dc.pdev->pSettings);
  std::vector<BYTE> before(reinterpret_cast<BYTE*>(s), reinterpret_cast<BYTE*>(s) + sizeof *s);
  std::vector<BYTE> in(144, 'A');  // a name without a terminator
  const DWORD versions[4] = {1, 2, 3, 4};
  std::memcpy(in.data() + 128, versions, sizeof versions);
  EXPECT_EQ(Escape(dc, ESC_JF_APP_INFO, std::vector<BYTE>(in.begin(), in.end() - 1), 0), 0u);
  EXPECT_EQ(std::vector<BYTE>(reinterpret_cast<BYTE*>(s), reinterpret_cast<BYTE*>(s) + sizeof *s), before);
  EXPECT_EQ(Escape(dc, ESC_JF_APP_INFO, in, 0), 1u);
  const auto* name = reinterpret_cast<const char16_t*>(s->szAppName);
  EXPECT_EQ(std::u16string(name).size(), 63u);
  EXPECT_EQ(s->iAppVerH, 1u);
  EXPECT_EQ(s->iAppVerS, 2u);
  EXPECT_EQ(s->iAppVerB, 3u);
  EXPECT_EQ(s->iAppVerL, 4u);
}

// ---------------------------------------------------------------- overlay capture file
TEST_F(HostServices, OverlayCaptureFileIsOnlyCheckedForReading) {
  Start(CoreKind::Fake);
  Dc& dc = Open();
  ASSERT_NE(dc.pdev, nullptr);
  DriverInstance* inst = Instance();
  std::vector<BYTE> devmode(inst->pDefaultSettings, inst->pDefaultSettings + inst->dwOffsetPS);
  auto* dm = reinterpret_cast<DocumentSettingsBlock*>(devmode.data());
  ASSERT_EQ(dm->dmSize, sizeof(DEVMODEW));
  ASSERT_EQ(dm->dmDriverExtra + sizeof(DEVMODEW), inst->dwOffsetPS);
  // A data file that no module loader would take.
  const std::u16string capture = u"C:\\capture.dat";
  HANDLE f = CreateFileW(capture.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(f, "overlay", 7, &written, nullptr);
  CloseHandle(f);
  // The capture file is recorded as the overlay dialog records it: under the printer's
  // MacroInfo key, REG_BINARY without a NUL.
  auto setName = [&](const std::u16string& name) {
    ASSERT_EQ(qz::WriteMacroCreateName(kPrinter, name), ERROR_SUCCESS);
  };
  struct Case {
    const char16_t* name;  // nullptr: no value
    INT32 macroMode;
    INT32 macroId;
    BOOL kept;
  };
  const Case cases[] = {
      {u"C:\\capture.dat", 1, 0, TRUE},  {u"C:\\missing.dat", 0, 0, FALSE}, {nullptr, 1, 0, FALSE},
      {nullptr, 0, 5, FALSE},            {nullptr, 0, 0, TRUE},
  };
  for (const Case& c : cases) {
    setName(c.name ? c.name : u"");
    dm->fEMFEnabled = TRUE;
    dm->iMacroMode = c.macroMode;
    dm->iMacroID = c.macroId;
    CheckMacroFileAtEnable(inst, reinterpret_cast<DEVMODEW*>(devmode.data()), printer_);
    EXPECT_EQ(dm->fEMFEnabled, c.kept) << (c.name ? qz::Narrow(c.name) : "none") << " " << c.macroMode;
  }
  // A DEVMODE of another size is left alone.
  dm->dmDriverExtra -= 2;
  dm->fEMFEnabled = TRUE;
  CheckMacroFileAtEnable(inst, reinterpret_cast<DEVMODEW*>(devmode.data()), printer_);
  EXPECT_EQ(dm->fEMFEnabled, TRUE);
}

}  // namespace

namespace {

// ---------------------------------------------------------------- the driver folder
TEST_F(HostServices, DriverModulesComeOnlyFromTheDriverFolder) {
  Start(CoreKind::Fake);
  const std::u16string saved = GetDriverDirectory();
  HMODULE core = LoadDriverModule(u"QZ2PS3P.DLL");
  ASSERT_NE(core, nullptr);
  EXPECT_NE(GetProcAddress(core, "FakeCoreFailNextEnable"), nullptr);  // the folder's, not the build's
  FreeLibrary(core);
  HANDLE engine = EngLoadDriverModule(u"QZ2PS3X.DLL");
  ASSERT_NE(engine, nullptr);
  ULONG size = 0;
  EXPECT_NE(EngMapModule(engine, &size), nullptr);
  EngFreeModule(engine);
  for (const char16_t* none : {static_cast<const char16_t*>(nullptr), u""}) {
    EXPECT_EQ(LoadDriverModule(none), nullptr);
    EXPECT_EQ(EngLoadDriverModule(none), nullptr);
  }
  // A folder and name that do not fit in MAX_PATH characters are refused, not cut.
  std::u16string deep = u"C:\\" + std::u16string(250, u'd') + u"\\";
  ASSERT_TRUE(SetDriverDirectory(deep.c_str()));
  SetLastError(0);
  EXPECT_EQ(LoadDriverModule(u"QZ2PS3P.DLL"), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILENAME_EXCED_RANGE));
  EXPECT_EQ(EngLoadDriverModule(u"QZ2PS3P.DLL"), nullptr);
  EXPECT_FALSE(SetDriverDirectory((std::u16string(MAX_PATH, u'x')).c_str()));
  EXPECT_EQ(std::u16string(GetDriverDirectory()), deep);
  ASSERT_TRUE(SetDriverDirectory(saved.c_str()));
}

}  // namespace
