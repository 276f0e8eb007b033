// The recorder taking over a core PDEV, with a small core of its own: whether the
// job is journalled, the merged table, and what happens to the core's PDEV when the
// recorder cannot have its state.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <qz/engine.h>

#include "DrvHeap.h"
#include "Recorder.h"
#include "mdlib/SettingsBlocks.h"

namespace recorder {
namespace {

// Runs JfEnablePDEV and the font queue against a fake core whose table holds only the functions
// these tests need. FakeCore keeps one PDEV and its settings in static storage, so a test can
// inspect them even after the recorder has given the PDEV back. The fixture starts the driver
// heap, wires the fake table into an instance and clears the counters before each test. The value
// of journalAlways then decides whether a job is recorded.
constexpr DWORD kPS = sizeof(DocumentSettingsBlock), kSS = kPS + sizeof(PrinterSettingsBlock);
// The settings are one buffer with three blocks in a row: the document's at 0, the printer's at
// kPS and the session's at kSS.
constexpr DWORD kSize = kSS + sizeof(SessionSettingsBlock);

// Table entries are plain functions without an object, so everything they share has to be static.
// There is a single PDEV, and enabling again overwrites it.
struct FakeCore {
  static inline PsPdevHead pdev{};
  static inline std::vector<BYTE> settings;
  static inline int enabled = 0, disabled = 0;
  static inline INT32 journalAlways = 1;

  static DHPDEV WINAPI Enable(DriverInstance* inst, DEVMODEW*, LPWSTR, ULONG, HSURF*, ULONG, ULONG*, ULONG,
                              DEVINFO*, HDEV, LPWSTR, HANDLE) {
    ++enabled;
    // This also drops the old pJfState pointer, so a recorder state must be freed with
    // JfDisablePDEV before the next Enable.
    pdev = PsPdevHead{};
    std::memcpy(pdev.dwSignature, kPsPdevSignature, 4);
    pdev.pInstance = inst;
    settings.assign(kSize, 0);
    auto* dm = reinterpret_cast<DEVMODEW*>(settings.data());
    dm->dmSize = sizeof(DEVMODEW);
    // With this, dmSize plus dmDriverExtra comes to exactly kPS, the size of the document block.
    dm->dmDriverExtra = WORD(kPS - sizeof(DEVMODEW));
    dm->dmCopies = 1;
    pdev.pSettings = settings.data();
    pdev.cbSettings = kSize;
    return reinterpret_cast<DHPDEV>(&pdev);
  }
  static VOID WINAPI Disable(DHPDEV) { ++disabled; }
  static ULONG WINAPI FontManagement(SURFOBJ*, FONTOBJ*, ULONG, ULONG, PVOID, ULONG, PVOID) { return 1; }
  // Gives the same answer to every script; HostEvaluate turns any nonzero value into TRUE.
  static INT32 WINAPI Evaluate(DriverInstance*, const ConditionScript*, BYTE*, BYTE*, INT32) { return journalAlways; }
};

class RecorderPdev : public ::testing::Test {
 protected:
  void SetUp() override {
    GetJfFuncTable();  // starts the heap
    table_.pfnPsEnablePDEV = FakeCore::Enable;
    table_.pfnPsDisablePDEV = FakeCore::Disable;
    table_.pfnCoreEvaluateScript = FakeCore::Evaluate;
    table_.pfnPsFontManagement = FakeCore::FontManagement;
    instance_.pCoreTable = &table_;
    instance_.pJfModelDescriptor = journal::QLambra340FinishingDescriptor();
    // SettingsHost passes these offsets and the size on, so they must match the layout of the
    // buffer that FakeCore::Enable fills.
    instance_.dwOffsetPS = kPS;
    instance_.dwOffsetSS = kSS;
    instance_.dwSettingsSize = kSize;
    FakeCore::enabled = FakeCore::disabled = 0;
    FakeCore::journalAlways = 1;
  }
  void TearDown() override {
    // Runs even when an assertion ended the test early, so a forced allocation failure is not left
    // behind for the next test.
    DrvHeapFailAllocationAfter(-1);
    JfDisableDriver();
  }
  // The 24-bit dither format keeps the recorder out of palette mode. No DEVMODE or printer handle
  // is given, so nothing here depends on a printer.
  DHPDEV Enable() {
    GDIINFO caps{};
    DEVINFO info{};
    info.iDitherFormat = BMF_24BPP;
    return JfEnablePDEV(&instance_, nullptr, nullptr, 0, nullptr, sizeof caps, reinterpret_cast<ULONG*>(&caps),
                        sizeof info, &info, nullptr, nullptr, nullptr);
  }
  SessionSettingsBlock* Session() { return reinterpret_cast<SessionSettingsBlock*>(FakeCore::settings.data() + kSS); }

  PsFuncTable table_{};
  DriverInstance instance_{};
};

// With every condition false no finishing record is built. No state is allocated either, which is
// why the test can end without JfDisablePDEV.
TEST_F(RecorderPdev, AJobThatNeedsNoFinishingKeepsAPlainCorePdev) {
  FakeCore::journalAlways = 0;
  DHPDEV d = Enable();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(FakeCore::pdev.pFuncTable, &table_);
  EXPECT_EQ(FakeCore::pdev.iPdevMode, kPdevModeCore);
  EXPECT_EQ(FakeCore::pdev.pJfState, nullptr);
  EXPECT_EQ(Session()->iJobFinishType, 0);
}

TEST_F(RecorderPdev, AJournalledPdevWritesNothingButAnswersEveryWrite) {
  DHPDEV d = Enable();
  ASSERT_NE(d, nullptr);
  // The count of 7 exceeds the two bytes of "x", which works because the data is never read.
  EXPECT_EQ(FakeCore::pdev.pfnWriteDev(nullptr, 0, "x", 7), 7);
  JfDisablePDEV(d);
}

TEST_F(RecorderPdev, AJournalledPdevGetsTheMergedTable) {
  DHPDEV d = Enable();
  ASSERT_NE(d, nullptr);
  JfPdevState* s = StateOf(&FakeCore::pdev);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(FakeCore::pdev.pFuncTable, &s->merged);
  EXPECT_EQ(FakeCore::pdev.iPdevMode, kPdevModeRecorder);
  EXPECT_EQ(Session()->iJobFinishType, 1);
  // The recorder's entries over the core's, the rest the core's own.
  EXPECT_EQ(reinterpret_cast<void*>(s->merged.pfnPsTextOut), g_JfFuncTable.apfn[6]);
  // The two tables number this function differently: recorder entry 29 sits in core slot 30.
  EXPECT_EQ(reinterpret_cast<void*>(s->merged.pfnPsFontManagement), g_JfFuncTable.apfn[29]);
  EXPECT_EQ(reinterpret_cast<void*>(s->merged.pfnPsGradientFill), g_JfFuncTable.apfn[32]);
  EXPECT_EQ(s->merged.pfnPsAlphaBlend, nullptr);
  // The evaluator is not among the merged slots, so the core's pointer must come through the copy.
  EXPECT_EQ(s->merged.pfnCoreEvaluateScript, FakeCore::Evaluate);
  JfDisablePDEV(d);
  // Still readable because the fake core only counts the call and does not free its PDEV.
  EXPECT_EQ(FakeCore::pdev.pJfState, nullptr);
  EXPECT_EQ(FakeCore::disabled, 1);
}

TEST_F(RecorderPdev, WithoutMemoryForItsStateTheCorePdevIsGivenBack) {
  // Zero lets no allocation through, so the recorder's state block fails after the core has
  // already made its PDEV. That PDEV must then be disabled exactly once.
  DrvHeapFailAllocationAfter(0);
  EXPECT_EQ(Enable(), nullptr);
  EXPECT_EQ(FakeCore::enabled, 1);
  EXPECT_EQ(FakeCore::disabled, 1);
}

// A device font whose family name is longer than a journal name may be.
qz::engine::Font LongNamedFont() {
  // Room for 300 characters and a terminator, 602 bytes behind the fixed structure.
  std::vector<BYTE> ifi(sizeof(IFIMETRICS) + 2 * 301, 0);
  auto* m = reinterpret_cast<IFIMETRICS*>(ifi.data());
  m->cjThis = ULONG(ifi.size());
  m->dpwszFamilyName = sizeof(IFIMETRICS);
  m->usWinWeight = 400;
  m->fwdUnitsPerEm = 2048;
  m->fwdAveCharWidth = 1000;
  // Sets only the low byte of each character; the zeros already there supply the high bytes and
  // the terminator.
  for (int i = 0; i < 300; ++i) ifi[sizeof(IFIMETRICS) + 2 * i] = 'A';
  return qz::engine::Font::Device(1, XFORML{1, 0, 0, 1, 0, 0}, ifi);
}

TEST_F(RecorderPdev, FontDownloadsBeforeTheHeaderAreKeptWholeAndNeverFoundByIdZero) {
  DHPDEV d = Enable();
  ASSERT_NE(d, nullptr);
  JfPdevState* s = StateOf(&FakeCore::pdev);
  SURFOBJ so{};
  so.dhpdev = d;
  qz::engine::Font font = LongNamedFont();
  // The same font is sent twice. As neither download has an id yet, the second must be queued in
  // full and not be taken for the first: 2 entries after round one, 4 after round two.
  for (int round = 1; round <= 2; ++round) {
    EXPECT_EQ(JfFontManagement(&so, font.get(), 514, 0, nullptr, 0, nullptr), 1u);
    // Each download: the escape, then the font record it was made from.
    ASSERT_EQ(s->queued.size(), size_t(2 * round));
    const JfQueuedEscape& escape = s->queued[2 * round - 2];
    const JfQueuedEscape& record = s->queued[2 * round - 1];
    ASSERT_EQ(escape.data.size(), 12u);
    DWORD payload[3];
    std::memcpy(payload, escape.data.data(), 12);
    EXPECT_EQ(payload[0], 0u);  // no id before the header
    EXPECT_EQ(payload[2], record.data.size());
    EXPECT_TRUE(record.fRaw);
    // The name is cut to what its length byte holds, and written as long as it says.
    ASSERT_GE(record.data.size(), 47u);
    EXPECT_EQ(record.data[0], journal::JREC_FONT);
    // The length byte is at offset 41 of the record's body, one further on in the data because the
    // type byte comes first. The 300 characters are cut to 255.
    EXPECT_EQ(record.data[1 + 41], 255);
    // One type byte, 46 fixed bytes and 255 two-byte characters make 557.
    EXPECT_EQ(record.data.size(), 1u + 46 + 2 * 255);
  }
  // Each round counts 6 + 12 for the escape and 557 for the raw record, which adds no 6 of its
  // own: 575, and 1150 for both.
  EXPECT_EQ(s->cbQueued, 2 * (6 + 12 + (1 + 46 + 2 * 255)));
  JfDisablePDEV(d);
}

}  // namespace
}  // namespace recorder
