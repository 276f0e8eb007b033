// The DDI wrappers linked in directly: PDEV checks against the live-PDEV registry,
// cancelled PDEVs, the per-thread current PDEV, drawing events, DrvCopyBits from a
// device surface, the escapes answered here, and the choice of the PDEV's creator.
#include <thread>

#include "GfxTestSupport.h"

namespace {

using gfxtest::CoreCalls;
using gfxtest::CoreKind;
using gfxtest::RecorderCalls;
using Strings = std::vector<std::string>;

// The fixture adds nothing to its base; it exists so that the tests share one suite and the
// fixtures below can extend it.
class Wrappers : public gfxtest::InProcessTest {};

// Everything but the PDEV pointer and the surface type stays zero, so a wrapper can judge such a
// surface by its dhpdev alone. It is no surface of the engine's and must not be locked or drawn
// on.
SURFOBJ SurfaceOf(void* pdev) {
  SURFOBJ so{};
  so.dhpdev = static_cast<DHPDEV>(pdev);
  so.iType = STYPE_DEVICE;
  return so;
}

// Every wrapper refuses the PDEV with ERROR_INVALID_PARAMETER and nothing reaches a table.
void ExpectRefusedEverywhere(void* pdev) {
  DHPDEV d = static_cast<DHPDEV>(pdev);
  SURFOBJ so = SurfaceOf(pdev);
  // Generic because the wrappers fail with different types: BOOL, ULONG, HSURF, PVOID. The last
  // error is cleared after each check, so a wrapper that sets none cannot pass on the code its
  // predecessor left.
  auto expect = [](auto result, auto failure, const char* what) {
    EXPECT_EQ(result, failure) << what;
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER)) << what;
    SetLastError(0);
  };
  SetLastError(0);
  expect(DrvTextOut(&so, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0), FALSE, "TextOut");
  expect(DrvBitBlt(&so, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0), FALSE,
         "BitBlt");
  expect(DrvStartDoc(&so, nullptr, 1), FALSE, "StartDoc");
  expect(DrvEndDoc(&so, 0), FALSE, "EndDoc");
  expect(DrvEscape(&so, 4000, 0, nullptr, 0, nullptr), ULONG(0), "Escape");
  expect(DrvEscape(&so, ESC_COMMIT_JOB_DATA, 0, nullptr, 0, nullptr), ULONG(0), "Escape commit");
  expect(DrvEnableSurface(d), HSURF(nullptr), "EnableSurface");
  expect(DrvQueryFontTree(d, 0, 0, 0, nullptr), PVOID(nullptr), "QueryFontTree");
  expect(DrvQuerySpoolType(d, nullptr), FALSE, "QuerySpoolType");
  expect(DrvResetPDEV(d, d), FALSE, "ResetPDEV");
  // This wrapper and DrvDisablePDEV return nothing, so the 0, 0 pair matches trivially and only
  // the last error is tested.
  DrvCompletePDEV(d, nullptr);
  expect(0, 0, "CompletePDEV");
  DrvDisablePDEV(d);
  expect(0, 0, "DisablePDEV");
  // This holds only if the caller cleared the debug lines first, since the list also contains
  // calls made before this function ran.
  EXPECT_EQ(CoreCalls(), Strings{});
}

TEST_F(Wrappers, ForeignWrongAndFreedPdevsAreRefused) {
  Start(CoreKind::Fake);
  Dc& dc = Open();
  ASSERT_NE(dc.pdev, nullptr);
  qz::ClearDebugLines();
  // 552 bytes with a wrong signature, and a copy of a live PDEV that is no PDEV of ours.
  std::vector<BYTE> wrong(552, 0);
  // The four bytes include the literal's terminator, so the block starts with X, J, R, 0 and the
  // other 548 bytes stay zero.
  std::memcpy(wrong.data(), "XJR", 4);
  ExpectRefusedEverywhere(wrong.data());
  // The copy matches the live PDEV byte for byte, signature included. Only its address differs, so
  // a check of the contents alone would accept it.
  std::vector<BYTE> foreign(reinterpret_cast<BYTE*>(dc.pdev), reinterpret_cast<BYTE*>(dc.pdev) + sizeof(PsPdevHead));
  ExpectRefusedEverywhere(foreign.data());
  ExpectRefusedEverywhere(nullptr);
  // A PDEV that was disabled is gone, though its address may come back.
  PsPdevHead* freed = dc.pdev;
  Dc& other = Open();  // keeps the driver enabled
  ASSERT_NE(other.pdev, nullptr);
  Close(dc);
  // Close itself logs DisableSurface and DisablePDEV, which would spoil the empty list expected at
  // the end of the refusal check.
  qz::ClearDebugLines();
  // Only the address is handed over. The wrappers have to look it up, because the memory behind it
  // no longer belongs to the PDEV.
  if (freed != other.pdev) ExpectRefusedEverywhere(freed);
}

TEST_F(Wrappers, ACancelledPdevRefusesWorkButStillEndsAndCloses) {
  Start(CoreKind::Fake);
  Dc& dc = Open();
  ASSERT_NE(dc.so, nullptr);
  // Set by hand after Open, so that the PDEV and its surface come up normally and only the calls
  // from here on find the job cancelled.
  dc.pdev->fCancelled = TRUE;
  qz::ClearDebugLines();
  SetLastError(0);
  EXPECT_FALSE(DrvTextOut(dc.so, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_CANCELLED));
  SetLastError(0);
  EXPECT_FALSE(DrvStartPage(dc.so));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_CANCELLED));
  EXPECT_EQ(DrvEscape(dc.so, 4000, 0, nullptr, 0, nullptr), 0u);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_CANCELLED));
  // Ending the document must still reach the core on a cancelled PDEV, unlike the page, text and
  // escape calls above.
  EXPECT_TRUE(DrvEndDoc(dc.so, ED_ABORTDOC));
  DrvQueryFontTree(reinterpret_cast<DHPDEV>(dc.pdev), 0, 0, 0, nullptr);
  Close(dc);
  // The refused TextOut, StartPage and Escape leave no entry. Close adds the last three: this was
  // the only PDEV open, so the core's globals go with it.
  EXPECT_EQ(CoreCalls(),
            (Strings{"EndDoc current", "QueryFontTree", "DisableSurface", "DisablePDEV", "ReleaseCoreGlobals"}));
}

TEST_F(Wrappers, TheCurrentPdevBelongsToTheThread) {
  Start(CoreKind::Fake);
  Dc& a = Open();
  Dc& b = Open();
  ASSERT_TRUE(a.so && b.so);
  // Passing a's handle returns its instance and also makes a the current PDEV of this thread,
  // which the next line checks.
  EXPECT_EQ(GetCurrentInstance(reinterpret_cast<DHPDEV>(a.pdev)), a.pdev->pInstance);
  EXPECT_EQ(GetCurrentPdev(), a.pdev);
  std::thread other([&] {
    // Nothing current on a fresh thread: an escape without a surface has no PDEV.
    EXPECT_EQ(GetCurrentPdev(), nullptr);
    SetLastError(0);
    EXPECT_EQ(DrvEscape(nullptr, 4000, 0, nullptr, 0, nullptr), 0u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    // Starting a document on b's surface makes b current, but on this thread only.
    EXPECT_TRUE(DrvStartDoc(b.so, nullptr, 2));
    EXPECT_EQ(GetCurrentPdev(), b.pdev);
    // Without a surface the escape falls back to the thread's current PDEV, so the commit lands on
    // b. The flags of a and b are compared after the join.
    EXPECT_EQ(DrvEscape(nullptr, ESC_COMMIT_JOB_DATA, 0, nullptr, 0, nullptr), 1u);
  });
  // The join must come before the checks below, which read what the thread wrote to b; the lambda
  // also holds references to locals of this test.
  other.join();
  EXPECT_EQ(GetCurrentPdev(), a.pdev);
  EXPECT_TRUE(b.pdev->fJobDataCommitted);
  EXPECT_FALSE(a.pdev->fJobDataCommitted);
  qz::ClearDebugLines();
  EXPECT_EQ(DrvEscape(nullptr, 4000, 0, nullptr, 0, nullptr), 77u);  // the core's answer, on a local surface
  EXPECT_EQ(CoreCalls(), Strings{"Escape 4000 local"});
  // A disabled current PDEV is current no more.
  PsPdevHead* gone = a.pdev;
  Close(a);
  // b is still open here, yet it does not step in as the current PDEV: the slot simply becomes
  // empty.
  EXPECT_EQ(GetCurrentPdev(), nullptr);
  EXPECT_EQ(GetCurrentInstance(reinterpret_cast<DHPDEV>(gone)), nullptr);
}

// ---------------------------------------------------------------- drawing events
struct HookScript {
  // Event ids the hook says yes to when a new PDEV asks; their order does not matter.
  std::vector<LONG> wanted;
  ULONG_PTR preFlags = 0;      // ORed in at the pre event
  ULONG_PTR preClear = 0;      // cleared at the pre event
  ULONG_PTR postFlags = 0;     // ORed in at the post event
  ULONG_PTR newMix = 0;        // with EVF_ARGS_CHANGED: the new last argument of DrvTextOut
  std::vector<std::string> seen;
  // Copies of the frames as they arrived, before the hook changed flags or arguments.
  std::vector<DrawingEventFrame> frames;
};
// The hook is a plain function without a pointer to the test, so it finds its script here. It must
// be set before the hook is installed, because the hook reads it without a null check.
HookScript* g_script = nullptr;

LONG WINAPI ScriptedHook(DriverInstance*, void*, DWORD, LONG id, void* data, DWORD) {
  // For a query, data points to the event id being asked about and not to a frame, so this case
  // has to be dealt with before the cast below.
  if (id == DRAWEVT_QUERY) {
    const LONG asked = *static_cast<LONG*>(data);
    for (LONG w : g_script->wanted)
      if (w == asked) return 1;
    return 0;
  }
  auto* frame = static_cast<DrawingEventFrame*>(data);
  const bool pre = frame->flags & EVF_PRE;
  g_script->seen.push_back((pre ? "pre " : "post ") + std::to_string(id));
  g_script->frames.push_back(*frame);
  if (pre) {
    // Bits are added first and cleared afterwards, so a bit named in both preFlags and preClear
    // ends up cleared.
    frame->flags = (frame->flags | g_script->preFlags) & ~g_script->preClear;
    // Index 9 is the tenth and last argument of DrvTextOut, its mix. The script therefore suits
    // only text events when arguments are changed.
    if (g_script->preFlags & EVF_ARGS_CHANGED) frame->args[9] = g_script->newMix;
  } else {
    frame->flags |= g_script->postFlags;
  }
  return 1;
}

class DrawingEvents : public Wrappers {
 protected:
  // A PDEV made after the hook was installed, so that it asked which events it wants.
  Dc& HookedDc(HookScript& script) {
    // The first PDEV is opened to bring up the driver instance, which carries the hook pointer. It
    // stays open, so the instance with its hook is still there for the second.
    Dc& first = Open();
    EXPECT_NE(first.pdev, nullptr);
    g_script = &script;
    Instance()->pfnEventHook = ScriptedHook;
    Dc& dc = Open();
    qz::ClearDebugLines();
    return dc;
  }
  void TearDown() override {
    Wrappers::TearDown();
    g_script = nullptr;
  }
  static BOOL Text(SURFOBJ* so, MIX mix) {
    return DrvTextOut(so, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, mix);
  }
};

TEST_F(DrawingEvents, TheHookAsksPerEventAndSeesEveryArgumentAtFullWidth) {
  Start(CoreKind::Fake);
  HookScript script;
  script.wanted = {22, 21};
  Dc& dc = HookedDc(script);
  ASSERT_NE(dc.so, nullptr);
  EXPECT_TRUE(dc.pdev->fHookWanted[HookWantedIndex(22)]);
  EXPECT_TRUE(dc.pdev->fHookWanted[HookWantedIndex(21)]);
  EXPECT_FALSE(dc.pdev->fHookWanted[HookWantedIndex(14)]);
  EXPECT_TRUE(Text(dc.so, 13));
  // Both 21 and 22 were asked for, but one DrvTextOut raises only one of them. Which one depends
  // on who created the PDEV; a recorder PDEV gives 21.
  ASSERT_EQ(script.seen, (Strings{"pre 22", "post 22"}));  // a core PDEV raises the second of the pair
  // The pre frame already carries EVF_RESULT_TRUE, so success is the preset result and a hook that
  // wants failure has to clear that bit.
  EXPECT_EQ(script.frames[0].flags, ULONG_PTR(EVF_PRE | EVF_RESULT_TRUE));
  // The surface pointer must come through whole; a frame that cut arguments to 32 bits would fail
  // here in a 64-bit build.
  EXPECT_EQ(script.frames[0].args[0], reinterpret_cast<ULONG_PTR>(dc.so));
  EXPECT_EQ(script.frames[0].args[9], 13u);
  EXPECT_EQ(script.frames[1].flags, ULONG_PTR(EVF_RESULT_TRUE));
  // Unwanted events never reach the hook.
  EXPECT_TRUE(DrvPaint(dc.so, nullptr, nullptr, nullptr, 0));
  EXPECT_EQ(script.seen.size(), 2u);
  EXPECT_EQ(CoreCalls(), (Strings{"TextOut mix=13", "Paint"}));
}

TEST_F(DrawingEvents, APreHookMaySkipTheCallAndDecideTheResult) {
  Start(CoreKind::Fake);
  HookScript script;
  script.wanted = {22};
  script.preFlags = EVF_SKIP_CALL | EVF_RESULT_SET;
  // EVF_RESULT_SET makes the wrapper take its result from the frame, and clearing the preset
  // EVF_RESULT_TRUE turns that result into FALSE.
  script.preClear = EVF_RESULT_TRUE;
  Dc& dc = HookedDc(script);
  EXPECT_FALSE(Text(dc.so, 13));
  EXPECT_EQ(script.seen, Strings{"pre 22"});  // neither the core nor the post event
  EXPECT_EQ(CoreCalls(), Strings{});
  // Skipped without a result of its own, the call counts as done.
  script.preFlags = EVF_SKIP_CALL;
  EXPECT_TRUE(Text(dc.so, 13));
  EXPECT_EQ(CoreCalls(), Strings{});
}

TEST_F(DrawingEvents, ChangedArgumentsReachTheCoreAndThePostHookMayOverrideItsResult) {
  Start(CoreKind::Fake);
  HookScript script;
  script.wanted = {22};
  script.preFlags = EVF_ARGS_CHANGED;
  script.newMix = 0xBAD;  // the stand-in core fails this one
  script.postFlags = EVF_RESULT_SET;
  Dc& dc = HookedDc(script);
  // The caller passes 13, the pre event replaces it with 0xBAD, which is 2989, and the core fails.
  // The post event adds only EVF_RESULT_SET, and that is enough for the caller to get TRUE.
  EXPECT_TRUE(Text(dc.so, 13));
  EXPECT_EQ(CoreCalls(), Strings{"TextOut mix=2989"});
  ASSERT_EQ(script.frames.size(), 2u);
  // The post event sees the replaced argument, not the caller's 13.
  EXPECT_EQ(script.frames[1].args[9], 0xBADu);
  // Without the post hook's word the core's failure stands.
  script.postFlags = 0;
  // preFlags still swaps in 0xBAD, so the core fails again, and this time its FALSE reaches the
  // caller.
  EXPECT_FALSE(Text(dc.so, 13));
}

TEST_F(Wrappers, CopyBitsFromADeviceSurfacePaintsTheDestinationWhite) {
  Start(CoreKind::Fake);
  Dc& dc = Open();
  ASSERT_NE(dc.so, nullptr);
  qz::ClearDebugLines();
  qz::engine::Bitmap bitmap(SIZEL{8, 4}, BMF_24BPP);
  // Right and bottom are exclusive, so the rectangle covers columns 2 to 4 of rows 1 and 2, six
  // pixels in all.
  RECTL rect{2, 1, 5, 3};
  POINTL origin{0, 0};
  EXPECT_TRUE(DrvCopyBits(bitmap.get(), dc.so, nullptr, nullptr, &rect, &origin));
  const BYTE* bits = static_cast<const BYTE*>(bitmap.get()->pvScan0);
  const LONG stride = bitmap.get()->lDelta;
  for (LONG y = 0; y < 4; ++y)
    for (LONG x = 0; x < 8; ++x) {
      const bool inside = x >= 2 && x < 5 && y >= 1 && y < 3;
      // At 24 bits a pixel takes three bytes, so x * 3 is its first byte: pixel (2,1) is at stride
      // + 6. Pixels outside the rectangle must keep the zeros they started with.
      EXPECT_EQ(bits[y * stride + x * 3], inside ? 0xFF : 0x00) << x << "," << y;
    }
  // The white fill is the wrapper's own work; the core is not asked to read back a device surface.
  EXPECT_EQ(CoreCalls(), Strings{});
  // From a bitmap of the device's to a plain bitmap: the PDEV is the source's.
  qz::engine::Bitmap deviceBitmap(SIZEL{8, 4}, BMF_24BPP);
  // Associating the bitmap with the device gives its SURFOBJ the PDEV while it remains a bitmap
  // with pixels of its own. Such a source goes to the core instead of being painted white.
  ASSERT_TRUE(EngAssociateSurface(deviceBitmap.get()->hsurf, dc.device.handle(), 0));
  SURFOBJ* source = EngLockSurface(deviceBitmap.get()->hsurf);
  EXPECT_TRUE(DrvCopyBits(bitmap.get(), source, nullptr, nullptr, &rect, &origin));
  EXPECT_TRUE(DrvCopyBits(dc.so, bitmap.get(), nullptr, nullptr, &rect, &origin));
  // Pairs with EngLockSurface above and has to run before deviceBitmap is destroyed at the end of
  // the test.
  EngUnlockSurface(source);
  EXPECT_EQ(CoreCalls(), (Strings{"CopyBits src", "CopyBits dst"}));
}

TEST_F(Wrappers, DocumentCallsHoldTheSurfaceOnlyWhileTheyRun) {
  Start(CoreKind::Fake);
  Dc& dc = Open();
  ASSERT_NE(dc.so, nullptr);
  qz::ClearDebugLines();
  EXPECT_FALSE(dc.pdev->fJobDataCommitted);
  EXPECT_TRUE(DrvStartDoc(dc.so, nullptr, 3));
  EXPECT_FALSE(dc.pdev->fJobDataCommitted);  // this model does not commit at StartDoc
  EXPECT_TRUE(DrvStartBanding(dc.so, nullptr));
  EXPECT_TRUE(DrvStartPage(dc.so));
  // The first page commits the job data, and does so before the core is called: the log below
  // already shows StartPage as committed.
  EXPECT_TRUE(dc.pdev->fJobDataCommitted);
  // The core saw a current surface during each of the three calls, but none is left behind once
  // they return.
  EXPECT_EQ(dc.pdev->psoCurrent, nullptr);
  EXPECT_EQ(CoreCalls(), (Strings{"StartDoc 3 current", "Banding current", "StartPage current committed"}));
}

TEST_F(Wrappers, TheCommitEscapeIsAnsweredHereAndOthersGoToTheCore) {
  Start(CoreKind::Fake);
  Dc& dc = Open();
  ASSERT_NE(dc.so, nullptr);
  qz::ClearDebugLines();
  // The four bytes are "abc" with its terminator. The answer 1 comes from the wrapper, as the
  // core's log below has no entry for it.
  EXPECT_EQ(DrvEscape(dc.so, ESC_COMMIT_JOB_DATA, 4, const_cast<char*>("abc"), 0, nullptr), 1u);
  EXPECT_TRUE(dc.pdev->fJobDataCommitted);
  EXPECT_EQ(DrvEscape(dc.so, 15000, 0, nullptr, 0, nullptr), 77u);
  EXPECT_EQ(CoreCalls(), (Strings{"Escape 15000"}));
}

TEST_F(Wrappers, FontManagementQueriesAreAnsweredWithoutAPdev) {
  Start(CoreKind::Fake);
  Dc& dc = Open();
  ASSERT_NE(dc.so, nullptr);
  qz::ClearDebugLines();
  for (ULONG mode : {8u, 256u, 513u, 514u, 515u, 4000u}) {
    // Asked without a PDEV.
    EXPECT_EQ(DrvFontManagement(nullptr, nullptr, QUERYESCSUPPORT, sizeof mode, &mode, 0, nullptr),
              ULONG(mode == 8 || mode == 256 || mode == 513 || mode == 514))
        << mode;
  }
  ULONG mode = 256;
  // 256 is a supported number, so the 0 here can only come from the length: two bytes given where
  // a ULONG is needed.
  EXPECT_EQ(DrvFontManagement(nullptr, nullptr, QUERYESCSUPPORT, 2, &mode, 0, nullptr), 0u);  // too short to read
  // With a surface, 515 is handed to the core even though the query above denies it. It is also
  // the only entry in the log, so the queries never got that far.
  EXPECT_EQ(DrvFontManagement(dc.so, nullptr, 515, 0, nullptr, 0, nullptr), 1u);
  EXPECT_EQ(CoreCalls(), (Strings{"FontManagement 515"}));
}

// Two PDEVs: the old one with an overlay and an application of its own, the new one
// with an overlay name of its own.
class ResetPdev : public Wrappers {
 protected:
  // Returns void because the ASSERT macros can only be used in functions that do.
  void Prepare() {
    Start(CoreKind::Fake);
    oldDc_ = &Open();
    newDc_ = &Open();
    ASSERT_TRUE(oldDc_->pdev && newDc_->pdev);
    inst_ = Instance();
    DocumentSettingsBlock* from = DocumentBlock(oldDc_->pdev->pSettings);
    from->iMacroMode = 2;
    from->iMacroID = 17;
    from->fMacroQuery = TRUE;
    from->iMacroDest = 3;
    std::fill(std::begin(from->szMacro), std::end(from->szMacro), u'M');  // the whole field, no terminator
    SessionSettingsBlock* oldSession = SessionBlock(inst_, oldDc_->pdev->pSettings);
    // Fourteen bytes are the six UTF-16 units of the name plus the terminator, two bytes each.
    std::memcpy(oldSession->szAppName, u"Writer", 14);
    oldSession->iAppVerL = 9;
    to_ = DocumentBlock(newDc_->pdev->pSettings);
    // A mark that shows whether a reset overwrote the new PDEV's overlay name or left it alone.
    to_->szMacro[0] = u'x';
    qz::ClearDebugLines();
  }
  BOOL Reset() { return DrvResetPDEV(reinterpret_cast<DHPDEV>(oldDc_->pdev), reinterpret_cast<DHPDEV>(newDc_->pdev)); }

  Dc* oldDc_ = nullptr;
  Dc* newDc_ = nullptr;
  DriverInstance* inst_ = nullptr;
  DocumentSettingsBlock* to_ = nullptr;
};

TEST_F(ResetPdev, TheApplicationAlwaysMoves) {
  Prepare();
  EXPECT_TRUE(Reset());
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(SessionBlock(inst_, newDc_->pdev->pSettings)->szAppName)),
            u"Writer");
  EXPECT_EQ(SessionBlock(inst_, newDc_->pdev->pSettings)->iAppVerL, 9u);
}

TEST_F(ResetPdev, TheJobDataMovesOnlyOnceCommitted) {
  Prepare();
  DocumentSettingsBlock* to = to_;
  // Not committed: the overlay fields stay.
  EXPECT_TRUE(Reset());
  // The old PDEV holds 17 here, so 0 means that nothing was copied.
  EXPECT_EQ(to->iMacroID, 0);
  EXPECT_EQ(to->szMacro[0], u'x');

  // The flag is the only thing changed between the two resets, so whatever moves now moves because
  // of it. The flag itself is carried over too.
  oldDc_->pdev->fJobDataCommitted = TRUE;
  EXPECT_TRUE(Reset());
  EXPECT_TRUE(newDc_->pdev->fJobDataCommitted);
  EXPECT_EQ(to->iMacroMode, 2);
  EXPECT_EQ(to->iMacroID, 17);
  EXPECT_EQ(to->fMacroQuery, TRUE);
  EXPECT_EQ(to->iMacroDest, 3);
  // The length is given because the field is full and has no terminator; reading it as a C string
  // would run past its end.
  EXPECT_EQ(std::u16string(to->szMacro, 260), std::u16string(260, u'M'));
  // The core is told of both resets, whether or not the job data moved.
  EXPECT_EQ(CoreCalls(), (Strings{"ResetPDEV", "ResetPDEV"}));
}

// ---------------------------------------------------------------- the PDEV's creator
class RecorderRoad : public Wrappers {
 protected:
  // Kept in the fixture so that it outlives the test body: the instance ends up pointing into it
  // through pJfModelDescriptor.
  gfxtest::RecorderModel model_;
};

TEST_F(RecorderRoad, TheReplayMarkerSendsThePdevToTheCoreAndItsAbsenceToTheRecorder) {
  Start(CoreKind::Fake, &model_.descriptor, true);
  struct Case {
    bool marker;
    DWORD fields;
    DWORD mode;
  };
  Dc& holder = Open();  // keeps the instance between the cases
  ASSERT_NE(holder.pdev, nullptr);
  // The marker alone is not enough. With DM_DISPLAYFLAGS or DM_DISPLAYFREQUENCY among the fields
  // the PDEV gets mode 2, the core's; with only DM_PAPERSIZE it stays with the recorder in mode 1,
  // as it does without a marker.
  for (const Case& c : {Case{false, 0, 1}, Case{true, DM_DISPLAYFLAGS, 2}, Case{true, DM_DISPLAYFREQUENCY, 2},
                        Case{true, DM_PAPERSIZE, 1}}) {
    qz::ClearDebugLines();
    std::vector<BYTE> devmode = PublicDevmode(c.marker, c.fields);
    Dc& dc = Open(reinterpret_cast<DEVMODEW*>(devmode.data()));
    ASSERT_NE(dc.pdev, nullptr);
    DriverInstance* inst = Instance();
    EXPECT_NE(inst->hRecorder, nullptr);
    EXPECT_EQ(inst->pJfModelDescriptor, &model_.jf);
    EXPECT_EQ(dc.pdev->iPdevMode, c.mode) << c.fields;
    // One text call shows which function table the PDEV really uses.
    EXPECT_TRUE(DrvTextOut(dc.so, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 5));
    if (c.mode == 2) {
      EXPECT_EQ(dc.pdev->pFuncTable, inst->pCoreTable);
      EXPECT_EQ(SessionBlock(inst, dc.pdev->pSettings)->iJobFinishType, 2);
      EXPECT_EQ(RecorderCalls(), Strings{});
      // Only the last entry is compared, as opening the PDEV may have left others before it.
      EXPECT_EQ(CoreCalls().back(), "TextOut mix=5");
    } else {
      EXPECT_NE(dc.pdev->pFuncTable, inst->pCoreTable);
      EXPECT_EQ(RecorderCalls(), (Strings{"EnablePDEV", "TextOut"}));
    }
    Close(dc);
  }
}

TEST_F(RecorderRoad, ResetAndDisableGoThroughTheRecorder) {
  Start(CoreKind::Fake, &model_.descriptor, true);
  Dc& a = Open();
  Dc& b = Open();
  ASSERT_TRUE(a.pdev && b.pdev);
  qz::ClearDebugLines();
  EXPECT_TRUE(DrvResetPDEV(reinterpret_cast<DHPDEV>(a.pdev), reinterpret_cast<DHPDEV>(b.pdev)));
  EXPECT_EQ(RecorderCalls(), Strings{"ResetPDEV"});
  Close(a);
  Close(b);  // the last PDEV disables the driver
  // The log was not cleared in between, so ResetPDEV is still listed. Closing a added nothing,
  // since b kept the driver enabled.
  EXPECT_EQ(RecorderCalls(), (Strings{"ResetPDEV", "DisableDriver"}));
  EXPECT_EQ(CoreCalls().back(), "ReleaseCoreGlobals");
  // Disabling the driver must also unload the recorder's module, not just call its DisableDriver.
  EXPECT_EQ(GetModuleHandleW(u"QZ2PS3J"), nullptr);
}

TEST_F(RecorderRoad, ARecorderPdevRaisesTheFirstEventOfThePair) {
  Start(CoreKind::Fake, &model_.descriptor, true);
  HookScript script;
  script.wanted = {21, 22};
  // The same steps as in HookedDc, which this fixture does not inherit: one PDEV to bring up the
  // instance, then the script and the hook, then the PDEV that asks for its events.
  Dc& first = Open();
  ASSERT_NE(first.pdev, nullptr);
  g_script = &script;
  Instance()->pfnEventHook = ScriptedHook;
  Dc& dc = Open();
  EXPECT_TRUE(DrvTextOut(dc.so, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 5));
  EXPECT_EQ(script.seen, (Strings{"pre 21", "post 21"}));
  // This fixture has no TearDown to reset the pointer, and the script it points to is a local of
  // this test.
  g_script = nullptr;
}

TEST_F(Wrappers, TheShippedModelNamesTheRecorderWhichLeavesPlainJobsToTheCore) {
  Start(CoreKind::Fake, nullptr, false);
  std::vector<BYTE> devmode = PublicDevmode(true);
  struct Case {
    DEVMODEW* dm;
    DWORD mode;
  };
  // Without a devmode the PDEV gets mode 0, with the marker mode 2. Both use the core's table, and
  // in both the finish type in the session settings equals the mode.
  for (const Case& c : {Case{nullptr, 0}, Case{reinterpret_cast<DEVMODEW*>(devmode.data()), 2}}) {
    Dc& dc = Open(c.dm);
    ASSERT_NE(dc.pdev, nullptr);
    EXPECT_EQ(dc.pdev->iPdevMode, c.mode);
    EXPECT_EQ(dc.pdev->pFuncTable, Instance()->pCoreTable);
    EXPECT_EQ(SessionBlock(Instance(), dc.pdev->pSettings)->iJobFinishType, INT32(c.mode));
    // The recorder is loaded even though neither PDEV ends up using it.
    EXPECT_NE(Instance()->hRecorder, nullptr);
    EXPECT_EQ(Instance()->pJfModelDescriptor, g_JfModelDescriptors[0]);
  }
}

}  // namespace
