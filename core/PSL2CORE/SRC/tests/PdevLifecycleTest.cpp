// The PDEV life cycle: enable with and without a DEVMODE, page metrics, GDIINFO and
// DEVINFO, the printer block of a fresh printer, allocation failures, reset between
// PDEVs, surfaces, the page origin and the job-finishing counters.
#include <cstdint>
#include <cstring>
#include <utility>

#include "OutputFilter.h"
#include <qz/engine.h>

#include "CommandPlayer.h"
#include "JobTestSupport.h"
#include "PdevTestSupport.h"
#include "PsWriter.h"
#include "SettingAccessors.h"
#include "SpoolStream.h"
#include "mdlib/DevmodeRules.h"

using coretest::Captured;
using coretest::PdevTest;
using coretest::SetSetting;

namespace {

// Runs the core's enable, reset, surface, page-origin, counter and colour-curve routines on PDEVs
// made by the PdevTest fixture, and checks the PDEV fields, the caller's GDIINFO and DEVINFO
// buffers and the bytes sent out. Enable puts each PDEV on the fixture's list, so a test that does
// not call Disable leaves that to TearDown, which then expects an empty driver heap. Output is
// read either through Captured, which replaces the filter chain for its lifetime, or through
// PortBytes, which ends the spool job and reads the port file. AsDevmode only casts, so its
// pointer lasts no longer than the vector's storage.
DEVMODEW* AsDevmode(std::vector<BYTE>& v) { return reinterpret_cast<DEVMODEW*>(v.data()); }

}  // namespace

TEST_F(PdevTest, EnableWithoutDevmodeBuildsTheFrame) {
  // 80 words are 320 bytes, 16 more than the 304 of GDIINFO. The 0xCC filling makes a write past
  // the structure visible in word 76, which is checked below.
  ULONG caps[80];
  std::memset(caps, 0xCC, sizeof caps);
  DEVINFO di;
  std::memset(&di, 0xCC, sizeof di);
  PsPdev* pdev = Enable(nullptr, caps, sizeof caps, &di, sizeof di);
  ASSERT_NE(pdev, nullptr) << GetLastError();
  EXPECT_EQ(std::memcmp(pdev->dwSignature, "XJQ", 4), 0);
  EXPECT_EQ(std::memcmp(pdev->dwSignature2, "XJQ", 4), 0);
  EXPECT_EQ(GetPdevCount(), 1);
  EXPECT_EQ(pdev->pInstance, instance_.get());
  EXPECT_EQ(pdev->pfnWriteDev, &pdlWriteDev);
  EXPECT_EQ(pdev->cbSettings, kSettingsBufferSize);
  // The settings are addressed by an offset from the start of the PDEV, and the next two checks
  // place the printer block inside them and the previous settings directly behind them. Code that
  // copies or compares a whole PDEV relies on this layout.
  EXPECT_EQ(pdev->pSettings, reinterpret_cast<BYTE*>(pdev) + pdev->dwSettingsOffset);
  EXPECT_EQ(pdev->dwPrinterBlockOffset, pdev->dwSettingsOffset + kPrinterBlockOffset);
  EXPECT_EQ(pdev->dwPrevSettingsOffset, pdev->dwSettingsOffset + kSettingsBufferSize);
  EXPECT_EQ(pdev->hPrinter, printer_);
  // The previous-settings copy starts as 0xFF bytes.
  const BYTE* prev = PdevPrevSettings(pdev);
  for (DWORD i = 0; i < pdev->cbSettings; ++i) ASSERT_EQ(prev[i], 0xFF) << i;
  // The defaults of the model, the printer recorded in the session block.
  const auto* got = reinterpret_cast<const DEVMODEW*>(pdev->pSettings);
  const auto* def = reinterpret_cast<const DEVMODEW*>(instance_->pDefaultSettings);
  EXPECT_EQ(got->dmScale, def->dmScale);
  EXPECT_EQ(got->dmCopies, def->dmCopies);
  EXPECT_EQ(pdev->pageGeometry[0], 5100);  // the model's default paper, Letter, at 600 dpi
  EXPECT_EQ(pdev->pageGeometry[1], 6600);
  EXPECT_EQ(ReadSettingAt(instance_.get(), pdev->pSettings, GetSettingLocation(SID_hPrinter)),
            static_cast<INT32>(HandleToUlong(printer_)));
  // Output channel: the device node alone, plain PostScript (no hook named).
  ASSERT_NE(pdev->output.pFilterChain, nullptr);
  EXPECT_EQ(pdev->output.pFilterChain->kind, FILTER_DEVICE);
  EXPECT_EQ(pdev->output.pFilterChain->next, nullptr);
  EXPECT_EQ(pdev->output.spool.fRecordMode, 0u);
  EXPECT_EQ(pdev->output.spool.cbCapacity, kSpoolBufferCapacity);
  // The state step 12 and 13 set.
  EXPECT_EQ(pdev->fonts.iLowerFontThreshold, -1);
  EXPECT_EQ(pdev->wrapper.iPostScriptIdentity, -1);
  EXPECT_EQ(pdev->colour.dwTextColour, 0x00FFFFFFu);
  EXPECT_EQ(pdev->fHostImposition, 1u);
  EXPECT_EQ(pdev->wrapper.fWrapping, 1u);
  EXPECT_EQ(pdev->fonts.cFontRecordCapacity, kFontRecordCapacity);
  EXPECT_EQ(pdev->fKeepPrevInStepJob, 1u);
  EXPECT_EQ(pdev->adwJobCounters[JFC_PhysicalPage], 1u);
  EXPECT_EQ(pdev->adwJobCounters[JFC_CopyNumber], 1u);
  EXPECT_EQ(pdev->adwJobCounters[JFC_PrivateTotalPhysicalPages], 0xFFFFFFFFu);
  // The comparison covers order and number as well as values, so one more event asked during
  // enable fails here. SetUp empties the list as its last step, which leaves only what this enable
  // asked.
  EXPECT_EQ(coretest::g_eventsAsked, (std::vector<LONG>{kEventNoSettings, kEventCurrentSettings}));
  // g_eventsAnswered is empty in this test, so TestEventHook returned 0 for both events.
  EXPECT_FALSE(pdev->fHookAnswers[0]);
  // GDIINFO and DEVINFO.
  const GDIINFO* gi = reinterpret_cast<const GDIINFO*>(caps);
  EXPECT_EQ(gi->ulVersion, 0x400u);
  EXPECT_EQ(gi->ulTechnology, static_cast<ULONG>(DT_RASPRINTER));
  EXPECT_EQ(gi->flTextCaps, 0x19F7u);
  EXPECT_EQ(gi->ulLogPixelsX, static_cast<ULONG>(pdev->iLogicalResolution));
  EXPECT_EQ(gi->flHTFlags, static_cast<ULONG>(HT_FLAG_HAS_BLACK_DYE));
  EXPECT_EQ(gi->ulPrimaryOrder, 4u);
  EXPECT_EQ(caps[kGdiInfoBytes / 4], 0xCCCCCCCCu) << "nothing beyond 304 bytes";
  // Only the bits of the mask are required; other capability bits may be set without failing this
  // line.
  EXPECT_EQ(di.flGraphicsCaps & 0x811Fu, 0x811Fu);
  EXPECT_TRUE(di.flGraphicsCaps & GCAPS_ARBRUSHTEXT);
  EXPECT_TRUE(di.flGraphicsCaps & GCAPS_DONTJOURNAL);
  EXPECT_EQ(di.cFonts, 0u);  // the device-font seam offers none
  EXPECT_EQ(di.iDitherFormat, static_cast<ULONG>(BMF_24BPP));
  EXPECT_NE(di.hpalDefault, nullptr);
  EXPECT_EQ(di.hpalDefault, pdev->hpalDefault);
  EXPECT_EQ(di.lfDefaultFont.lfFaceName[0], 0);  // no device fonts: no LOGFONTs
}

TEST_F(PdevTest, PageMetricsAt600DpiForLetterAndA4InBothOrientations) {
  struct Case {
    short paper;
    short orientation;
    // Letter has margins of 100 pixels on both sides: 5100 - 2 x 100 = 4900. A4 portrait is
    // uneven, with 144 on the left and 4962 - 144 - 4668 = 150 on the right, so a mix-up of sides
    // shows in the A4 rows.
    INT32 pixels[6];       // paper w, h, imageable w, h, left, top
    // The order differs from the pixel array: left, top, imageable width and height, then paper
    // width and height, at 300 dpi. The landscape rows are already turned, whatever the name says.
    // A left margin of 50 becomes 50 x 18432 / 300 = 3072 units.
    INT32 unitsPortrait[6];  // default page state words 24..29 in model units (x 18432 / 300)
  } cases[] = {
      {DMPAPER_LETTER, DMORIENT_PORTRAIT, {5100, 6600, 4900, 6400, 100, 100}, {50, 50, 2450, 3200, 2550, 3300}},
      {DMPAPER_LETTER, DMORIENT_LANDSCAPE, {6600, 5100, 6400, 4900, 100, 100}, {50, 50, 3200, 2450, 3300, 2550}},
      {DMPAPER_A4, DMORIENT_PORTRAIT, {4962, 7014, 4668, 6750, 144, 150}, {72, 75, 2334, 3375, 2481, 3507}},
      {DMPAPER_A4, DMORIENT_LANDSCAPE, {7014, 4962, 6794, 4740, 110, 110}, {55, 55, 3397, 2370, 3507, 2481}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "paper " << c.paper << " orientation " << c.orientation);
    std::vector<BYTE> dm = Devmode();
    DEVMODEW* d = AsDevmode(dm);
    // The assignment replaces the whole mask, so paper size and orientation are the only fields
    // this DEVMODE marks as given.
    d->dmFields = DM_PAPERSIZE | DM_ORIENTATION;
    d->dmPaperSize = c.paper;
    d->dmOrientation = c.orientation;
    ULONG caps[80] = {};
    PsPdev* pdev = Enable(d, caps, sizeof caps);
    ASSERT_NE(pdev, nullptr);
    EXPECT_EQ(pdev->wResolution, 600);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(pdev->pageGeometry[i], c.pixels[i]) << i;
    for (int i = 0; i < 6; ++i)
      EXPECT_EQ(pdev->page.adwDefaultPageState[24 + i], static_cast<DWORD>(MulDiv(c.unitsPortrait[i], 18432, 300))) << i;
    // The current page state exchanges left/top, width/height and paper w/h in
    // landscape.
    const int swap[6] = {1, 0, 3, 2, 5, 4};
    // For A4 landscape the default state has an imageable area of 3397 by 2370 and the current
    // state 2370 by 3397: word 26 of the current state is compared with word 27 of the default
    // one. In portrait both states must be equal word for word.
    for (int i = 0; i < 6; ++i)
      EXPECT_EQ(pdev->page.adwCurrentPageState[24 + i],
                pdev->page.adwDefaultPageState[24 + (c.orientation == DMORIENT_LANDSCAPE ? swap[i] : i)]);
    const GDIINFO* gi = reinterpret_cast<const GDIINFO*>(caps);
    // The drawable size is the printable area (Letter: 2450 x 3200 model units at
    // 300 dpi, 4900 x 6400 pixels at 600); the physical size and offset are the paper
    // and its margins.
    EXPECT_EQ(gi->ulHorzRes, static_cast<ULONG>(c.pixels[2]));
    EXPECT_EQ(gi->ulVertRes, static_cast<ULONG>(c.pixels[3]));
    EXPECT_EQ(gi->szlPhysSize.cx, c.pixels[0]);
    EXPECT_EQ(gi->szlPhysSize.cy, c.pixels[1]);
    EXPECT_EQ(gi->ptlPhysOffset.x, c.pixels[4]);
    EXPECT_EQ(gi->ptlPhysOffset.y, c.pixels[5]);
    // Converts pixels to 1/18432 inch and then to micrometres, rounding at each step. For Letter
    // portrait, 4900 pixels give 150528 units and then 207433 micrometres, stored as -207433.
    EXPECT_EQ(static_cast<LONG>(gi->ulHorzSize), -MulDiv(MulDiv(c.pixels[2], 18432, 600), 25400, 18432))
        << "negative micrometres at 100%";
    EXPECT_EQ(static_cast<LONG>(gi->ulVertSize), -MulDiv(MulDiv(c.pixels[3], 18432, 600), 25400, 18432));
    EXPECT_EQ(gi->ulHTPatternSize, 7u);  // 600 dpi
    // The diagonal of a 600 by 600 square is 848.5, cut to 848.
    EXPECT_EQ(gi->ulAspectXY, 848u);
    EXPECT_EQ(gi->denStyleStep, 24);
    Disable(pdev);
  }
}

TEST_F(PdevTest, ShortCapsBuffersGetOnlyTheirBytes) {
  ULONG caps[80];
  std::memset(caps, 0xCC, sizeof caps);
  DEVINFO di;
  std::memset(&di, 0xCC, sizeof di);
  // 12 bytes hold the version, the technology and the horizontal size, so word 3 must keep its
  // filling. 4 bytes of DEVINFO hold only flGraphicsCaps, and lfHeight is the first field after
  // it.
  ASSERT_NE(Enable(nullptr, caps, 12, &di, 4), nullptr);
  EXPECT_EQ(caps[0], 0x400u);
  EXPECT_EQ(caps[2], static_cast<ULONG>(-MulDiv(MulDiv(4900, 18432, 600), 25400, 18432)));  // the printable width
  EXPECT_EQ(caps[3], 0xCCCCCCCCu);
  EXPECT_NE(di.flGraphicsCaps, 0xCCCCCCCCu);
  EXPECT_EQ(di.lfDefaultFont.lfHeight, static_cast<LONG>(0xCCCCCCCC));
}

TEST_F(PdevTest, PrinterBlockComesFromStoreOnlyWhenItsSizeIsRight) {
  // The printer block ends where the session block begins, so its size follows from the two
  // offsets and the test stays right when the block grows.
  const DWORD size = kSessionBlockOffset - kPrinterBlockOffset;
  // Offset from the start of the settings buffer. The stored block further down begins at the
  // printer block itself, so there the field is reached without kPrinterBlockOffset.
  const size_t memOffset = kPrinterBlockOffset + offsetof(PrinterSettingsBlock, iPrinterMemory);
  const BYTE* defaults = instance_->pDefaultSettings;
  INT32 defaultMemory;
  std::memcpy(&defaultMemory, defaults + memOffset, 4);

  // A fresh printer: nothing stored. The block is the instance's, never zeros.
  PsPdev* fresh = Enable();
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(std::memcmp(fresh->pSettings + kPrinterBlockOffset, defaults + kPrinterBlockOffset, size), 0);

  // A stored block of the wrong size is ignored the same way.
  std::vector<BYTE> wrong(size - 4, 0x5A);
  ASSERT_TRUE(WritePrinterSettingsData(printer_, wrong.data(), static_cast<DWORD>(wrong.size())));
  PsPdev* mismatch = Enable();
  ASSERT_NE(mismatch, nullptr);
  EXPECT_EQ(std::memcmp(mismatch->pSettings + kPrinterBlockOffset, defaults + kPrinterBlockOffset, size), 0);

  // A block of the right size is used.
  std::vector<BYTE> stored(defaults + kPrinterBlockOffset, defaults + kPrinterBlockOffset + size);
  // Any value other than the default will do; with the default itself the last check would pass
  // even if the stored block were ignored.
  const INT32 memory = defaultMemory + 3;
  std::memcpy(stored.data() + offsetof(PrinterSettingsBlock, iPrinterMemory), &memory, 4);
  // Replaces the short block written before. The two PDEVs enabled earlier stay alive and keep the
  // settings they were built with; only the next enable reads this block.
  ASSERT_TRUE(WritePrinterSettingsData(printer_, stored.data(), size));
  PsPdev* read = Enable();
  ASSERT_NE(read, nullptr);
  INT32 got;
  std::memcpy(&got, read->pSettings + memOffset, 4);
  EXPECT_EQ(got, memory);
}

TEST_F(PdevTest, EveryAllocationFailureLeavesNothingAlive) {
  // Count the allocations of one enable, then fail each in turn.
  DrvHeapStats before;
  DrvHeapGetStats(&before);
  // Stays 0 if no enable succeeds within 200 rounds, and the final check then fails, so the loop
  // cannot pass without having reached a complete enable.
  int allocations = 0;
  for (int n = 0; n < 200; ++n) {
    // Arms the heap for this round. The first n for which the enable succeeds is the number of
    // allocations it needs, and each smaller n has by then been tried as a point of failure.
    DrvHeapFailAllocationAfter(n);
    SetLastError(0);
    PsPdev* pdev = Enable();
    // Disarmed before anything else runs, so that Disable and the next round's set-up do not meet
    // the injected failure.
    DrvHeapFailAllocationAfter(-1);
    if (pdev != nullptr) {
      allocations = n;
      Disable(pdev);
      break;
    }
    // The last error was set to 0 before the call, so a value other than success must come from
    // the failed enable.
    EXPECT_NE(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS)) << n;
    DrvHeapStats after;
    DrvHeapGetStats(&after);
    EXPECT_EQ(after.cLiveBlocks, before.cLiveBlocks) << "failure at allocation " << n;
    EXPECT_EQ(GetPdevCount(), 0) << n;
  }
  EXPECT_GE(allocations, 6) << "the enable allocates its block, node, buffers and tables";
}

TEST_F(PdevTest, EnableFailsWithoutDeviceTables) {
  // Only the instance's copy of the handle is cleared; the fixture still holds the module in
  // fonts_ and frees it in TearDown.
  instance_->hFontResource = nullptr;
  SetLastError(0);
  EXPECT_EQ(Enable(), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_DATA_NOT_FOUND));
  EXPECT_EQ(GetPdevCount(), 0);
}

TEST_F(PdevTest, ResetBetweenModesIsRefusedWithoutChange) {
  PsPdev* a = Enable();
  PsPdev* b = Enable();
  ASSERT_TRUE(a && b);
  // Gives the source PDEV a running job, so that a reset which moved part of the state before
  // refusing would change one of the two snapshots.
  a->dwJobFlags |= kJobFlagDocumentStarted | kJobFlagEpsPrinting;
  a->iPdevMode = kPdevModeCore;
  b->iPdevMode = kPdevModeReplay;
  // The snapshot runs from the start of the PDEV through the current and the previous settings,
  // which lie one after the other behind dwSettingsOffset. It is compared byte for byte, so even a
  // changed counter or pointer counts.
  std::vector<BYTE> aBefore(reinterpret_cast<BYTE*>(a), reinterpret_cast<BYTE*>(a) + a->dwSettingsOffset + 2 * a->cbSettings);
  std::vector<BYTE> bBefore(reinterpret_cast<BYTE*>(b), reinterpret_cast<BYTE*>(b) + b->dwSettingsOffset + 2 * b->cbSettings);
  SetLastError(0);
  EXPECT_FALSE(PsResetPDEV(reinterpret_cast<DHPDEV>(a), reinterpret_cast<DHPDEV>(b)));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(std::memcmp(aBefore.data(), a, aBefore.size()), 0);
  EXPECT_EQ(std::memcmp(bBefore.data(), b, bBefore.size()), 0);
}

TEST_F(PdevTest, ResetMovesTheRunningJobToTheNewPdev) {
  PsPdev* a = Enable();
  PsPdev* b = Enable();
  ASSERT_TRUE(a && b);
  a->dwJobFlags |= kJobFlagDocumentStarted | kJobFlagEpsPrinting | kJobFlagPrologSent;
  a->page.cPages = 3;
  a->iSheet = 2;
  // Set in the counter array only. The check of SID_iJobPageNumber below therefore shows that the
  // reset also writes the counter into the new PDEV's settings.
  a->adwJobCounters[JFC_JobPage] = 4;
  std::strcpy(a->szTitle, "Title");
  a->dwPageFlags = kPageFlagFormSetUp;
  ASSERT_TRUE(SetRedirectName(a, u"out.prn", 64));
  PsWrite(a, "held", 4, kDataKindDriver);  // held in the device node
  OutputFilter* chain = a->output.pFilterChain;
  std::memset(PdevPrevSettings(a), 0x11, a->cbSettings);
  *GetJobFinishTypePtr(instance_.get(), a->pSettings) = 2;

  ASSERT_TRUE(PsResetPDEV(reinterpret_cast<DHPDEV>(a), reinterpret_cast<DHPDEV>(b)));
  // The same node pointer is expected, not an equal copy: the chain changes its owner, together
  // with the bytes it still holds.
  EXPECT_EQ(b->output.pFilterChain, chain);
  EXPECT_EQ(b->page.cPages, 3u);
  EXPECT_EQ(b->iSheet, 2u);
  EXPECT_EQ(b->adwJobCounters[JFC_JobPage], 4u);
  EXPECT_STREQ(b->szTitle, "Title");
  // The redirect name is handed over as well. The old PDEV must give up its pointer, or both would
  // refer to the same string when they are disabled.
  EXPECT_EQ(a->output.pwszRedirectName, nullptr);
  ASSERT_NE(b->output.pwszRedirectName, nullptr);
  EXPECT_TRUE(b->dwJobFlags & kJobFlagContinuation);
  EXPECT_TRUE(b->dwJobFlags & kJobFlagEpsPrinting);
  EXPECT_TRUE(b->dwJobFlags & kJobFlagPrologSent);
  EXPECT_EQ(PdevPrevSettings(b)[100], 0x11);
  EXPECT_EQ(*GetJobFinishTypePtr(instance_.get(), b->pSettings), 2);
  EXPECT_EQ(ReadSettingAt(instance_.get(), b->pSettings, GetSettingLocation(SID_fOverlayAsForm)), 1);
  EXPECT_EQ(ReadSettingAt(instance_.get(), b->pSettings, GetSettingLocation(SID_iJobPageNumber)), 4);
  EXPECT_EQ(ReadSettingAt(instance_.get(), b->pSettings, GetSettingLocation(SID_iRepeatNumber)), 1);
  // The old PDEV goes first, which shows that disabling it leaves the chain it handed over intact.
  // Both must be gone before PortBytes, because that closes the printer handle they use.
  Disable(a);
  Disable(b);
  EXPECT_EQ(PortBytes(), "held");  // the bytes went on with the new PDEV
}

TEST_F(PdevTest, SurfaceOfThePaperSizeWithTheDrawingHooks) {
  PsPdev* pdev = Enable();
  ASSERT_NE(pdev, nullptr);
  qz::engine::Device device(reinterpret_cast<DHPDEV>(pdev));
  // GDI completes a PDEV before it enables the surface, and the test keeps that order: the engine
  // handle is in hdevEngine by the time PsEnableSurface runs.
  PsCompletePDEV(reinterpret_cast<DHPDEV>(pdev), device.handle());
  EXPECT_EQ(pdev->hdevEngine, device.handle());
  HSURF s = PsEnableSurface(reinterpret_cast<DHPDEV>(pdev));
  ASSERT_NE(s, nullptr);
  auto assoc = qz::engine::AssociationOf(s);
  ASSERT_TRUE(assoc.has_value());
  EXPECT_EQ(assoc->hooks, 0x224EBu);
  SURFOBJ* so = EngLockSurface(s);
  ASSERT_NE(so, nullptr);
  // The surface has the size of the whole paper, while GDIINFO reports the printable area: 5100
  // pixels wide against 4900 for Letter.
  EXPECT_EQ(so->sizlBitmap.cx, pdev->pageGeometry[0]);
  EXPECT_EQ(so->sizlBitmap.cy, pdev->pageGeometry[1]);
  EXPECT_EQ(so->dhpdev, reinterpret_cast<DHPDEV>(pdev));
  EXPECT_TRUE(PsBanding(so, nullptr));
  EngUnlockSurface(so);
  PsDisableSurface(reinterpret_cast<DHPDEV>(pdev));
  EXPECT_EQ(pdev->hsurf, nullptr);
}

TEST_F(PdevTest, PageOriginWritesTranslationsOnlyOnChange) {
  PsPdev* pdev = Enable();
  ASSERT_NE(pdev, nullptr);
  // Takes the place of the PDEV's own chain until the end of the test body, so the chain is back
  // before TearDown disables the PDEV.
  Captured out(pdev);
  EXPECT_TRUE(IsPageOriginZero(pdev));
  EXPECT_FALSE(SetPageOrigin(pdev, 0, 0));
  EXPECT_EQ(out.text(), "");
  // The page's own transform: its placement on the sheet, in device pixels.
  WritePagePlacement(pdev);
  const std::string transform = out.text();
  // The scale is 72 / 600 = 0.12 point for each device pixel. The text is kept, because each
  // change of origin has to repeat the placement after initmatrix.
  EXPECT_NE(transform.find(" set_sm\n72 600 div dup scale snpx\n"), std::string::npos) << transform;
  out.clear();
  EXPECT_TRUE(SetPageOrigin(pdev, 30, -40));
  // Leaving the zero origin opens a gs, and the return to zero below ends with the matching gr.
  // Repeating the current origin writes nothing, so the pair stays balanced.
  EXPECT_EQ(out.text(), "gs\nmatrix initmatrix\n" + transform + "30 -40 translate\n");
  EXPECT_FALSE(IsPageOriginZero(pdev));
  out.clear();
  EXPECT_FALSE(SetPageOrigin(pdev, 30, -40));
  EXPECT_EQ(out.text(), "");
  EXPECT_TRUE(SetPageOrigin(pdev, 0, 0));  // only the inverse translation
  EXPECT_EQ(out.text(), "matrix initmatrix\n" + transform + "-30 40 translate\ngr\n");
  EXPECT_TRUE(IsPageOriginZero(pdev));
  // An origin whose opposite a 32-bit number cannot hold is refused; the page keeps
  // the origin it has.
  out.clear();
  // The second pair has a valid x. It shows that a refusal caused by y does not leave the new x
  // behind.
  for (const auto& [x, y] : {std::pair{INT32_MIN, 0}, std::pair{5, INT32_MIN}}) {
    EXPECT_FALSE(SetPageOrigin(pdev, x, y));
    EXPECT_EQ(out.text(), "");
    EXPECT_TRUE(IsPageOriginZero(pdev));
  }
  // The 72-dpi EPS mode is suspended while it writes, and kept.
  out.clear();
  pdev->dwJobFlags |= kJobFlagEpsPrinting;
  EXPECT_TRUE(SetPageOrigin(pdev, 1, 2));
  EXPECT_NE(out.text().find("600 div"), std::string::npos);
  EXPECT_TRUE(pdev->dwJobFlags & kJobFlagEpsPrinting);
}

TEST_F(PdevTest, PageCountersAdvanceIntoTheSettings) {
  PsPdev* pdev = Enable();
  ASSERT_NE(pdev, nullptr);
  auto setting = [&](int32_t id) { return ReadSettingAt(instance_.get(), pdev->pSettings, GetSettingLocation(id)); };
  UpdatePageCounters(pdev, 2, FALSE);
  // The physical page counter starts at 1, so an advance of 2 gives 3.
  EXPECT_EQ(setting(SID_iPhysicalPageNumber), 3);
  EXPECT_EQ(setting(SID_iJobPageNumber), 3);
  // Written straight into the counter array, so the following call would have to touch the copy
  // number itself to change it.
  pdev->adwJobCounters[JFC_CopyNumber] = 5;
  UpdatePageCounters(pdev, 0, FALSE);  // writes the two page numbers only
  EXPECT_EQ(pdev->adwJobCounters[JFC_CopyNumber], 5u);
}

TEST_F(PdevTest, PageCountersResetIntoTheSettings) {
  PsPdev* pdev = Enable();
  ASSERT_NE(pdev, nullptr);
  auto setting = [&](int32_t id) { return ReadSettingAt(instance_.get(), pdev->pSettings, GetSettingLocation(id)); };
  // Moves the page numbers away from their starting values first; without this the reset below
  // could do nothing and still pass.
  UpdatePageCounters(pdev, 2, FALSE);
  UpdatePageCounters(pdev, 0, TRUE);
  EXPECT_EQ(setting(SID_iPhysicalPageNumber), 1);
  EXPECT_EQ(setting(SID_iCopyNumber), 1);
  EXPECT_EQ(setting(SID_iTotalJobPages), 0);
  EXPECT_EQ(pdev->adwJobCounters[JFC_PrivateTotalPhysicalPages], 0xFFFFFFFFu);
}

TEST_F(PdevTest, SmallHelpers) {
  PsPdev* pdev = Enable();
  ASSERT_NE(pdev, nullptr);
  // DBCS fonts by their character set or their list of sets.
  struct {
    IFIMETRICS ifi;
    // The list lies in the same structure as the metrics because dpCharSets is a byte offset from
    // the start of IFIMETRICS.
    BYTE sets[4];
  } font{};
  font.ifi.cjThis = sizeof font;
  font.ifi.jWinCharSet = ANSI_CHARSET;
  EXPECT_FALSE(IsDbcsFont(&font.ifi));
  font.ifi.dpCharSets = offsetof(decltype(font), sets);
  font.sets[0] = ANSI_CHARSET;
  font.sets[1] = HANGEUL_CHARSET;
  font.sets[2] = DEFAULT_CHARSET;
  EXPECT_TRUE(IsDbcsFont(&font.ifi));
  // DEFAULT_CHARSET ends the list, so it now holds ANSI alone and the Shift-JIS entry behind it
  // must not be read.
  font.sets[1] = DEFAULT_CHARSET;
  font.sets[2] = SHIFTJIS_CHARSET;  // after the end of the list
  EXPECT_FALSE(IsDbcsFont(&font.ifi));
  // The list still names no DBCS set here, so jWinCharSet alone is enough, just as the list alone
  // was enough above.
  font.ifi.jWinCharSet = CHINESEBIG5_CHARSET;
  EXPECT_TRUE(IsDbcsFont(&font.ifi));
  EXPECT_FALSE(IsDbcsFont(nullptr));
  WCHAR* copy = nullptr;
  ASSERT_TRUE(CopyWideString(u"name", &copy));
  EXPECT_EQ(std::u16string(copy), u"name");
  // The copy comes from the driver heap and belongs to the caller. Left alone, it would be counted
  // as a live block in TearDown.
  DrvHeapFree(copy);
  EXPECT_FALSE(CopyWideString(nullptr, &copy));
  // Constant entries.
  EXPECT_EQ(PsGetGlyphMode(reinterpret_cast<DHPDEV>(pdev), nullptr), static_cast<ULONG>(FO_GLYPHBITS));
  EXPECT_EQ(PsDitherColor(reinterpret_cast<DHPDEV>(pdev), 0, 0, nullptr), static_cast<ULONG>(DCR_HALFTONE));
}

TEST_F(PdevTest, AfterDisableTheLastPdevEmptiesTheSharedTables) {
  PsPdev* a = Enable();
  PsPdev* b = Enable();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(GetPdevCount(), 2);
  Disable(a);
  EXPECT_EQ(GetPdevCount(), 1);
  Disable(b);
  EXPECT_EQ(GetPdevCount(), 0);
  // The tables are shared between PDEVs, so the count is taken only after the second one has gone.
  EXPECT_EQ(GetSharedDeviceTableCount(), 0u);
}

TEST_F(PdevTest, AdjustCurvesFollowTheLevelsThenContrastThenBrightness) {
  PsPdev* pdev = Enable();
  ASSERT_NE(pdev, nullptr);
  // The printer adjusts colours (no colour at the driver): no curves, whatever the levels.
  SetSetting(pdev, SID_iRedLevel, 10);
  ASSERT_TRUE(coretest::SetMappedSwitch(pdev, SID_iColourAtDriver, PsGetColourAtDriver, false));
  BuildAdjustCurves(pdev);
  EXPECT_EQ(pdev->colour.fAdjustCurves, 0u);
  // Entry 2 is two times the weight 151, that is 302. It is filled although the function has
  // decided against curves.
  EXPECT_EQ(pdev->colour.awGreyGreen[2], 2 * 151) << "the grey weights are filled all the same";
  // Colour at the driver but nothing to adjust: no curves either.
  ASSERT_TRUE(coretest::SetMappedSwitch(pdev, SID_iColourAtDriver, PsGetColourAtDriver, true));
  SetSetting(pdev, SID_iRedLevel, 0);
  BuildAdjustCurves(pdev);
  EXPECT_EQ(pdev->colour.fAdjustCurves, 0u);

  SetSetting(pdev, SID_iRedLevel, 10);
  SetSetting(pdev, SID_iGreenLevel, -20);
  SetSetting(pdev, SID_iBlueLevel, 0);
  SetSetting(pdev, SID_iContrast, 30);
  SetSetting(pdev, SID_iBright, -5);
  BuildAdjustCurves(pdev);
  ASSERT_EQ(pdev->colour.fAdjustCurves, 1u);
  // Each step clamps to 0..255 and divides truncating towards zero.
  auto clamp = [](int v) { return v < 0 ? 0 : v > 255 ? 255 : v; };
  // Read back through the getters, so the expected curves follow the values the core works with
  // rather than those stored above.
  const int levels[3] = {PsGetRedLevel(pdev), PsGetGreenLevel(pdev), PsGetBlueLevel(pdev)};
  const int c = PsGetContrast(pdev), b = PsGetBright(pdev);
  const BYTE* curves[3] = {pdev->colour.abRedCurve, pdev->colour.abGreenCurve, pdev->colour.abBlueCurve};
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 256; ++i) {
      // The clamp after each step matters. Entry 250 of the red curve goes 250 + 25 = 275, held to
      // 255; contrast gives 293, held to 255; brightness takes 12 and leaves 243. A single clamp
      // at the end would give 255.
      int v = i;
      // Percent to the 0..255 scale: a level of 10 adds 25, and -20 gives -51.2, cut to -51.
      if (levels[k] != 0) v = clamp(v + levels[k] * 256 / 100);
      // Positive contrast moves a value away from 127: at 30, entry 100 falls by 27 x 30 / 100 = 8
      // to 92.
      if (c != 0) v = clamp(v - (127 - v) * c / 100);
      if (b != 0) v = clamp(v + b * 256 / 100);
      ASSERT_EQ(curves[k][i], v) << "curve " << k << " entry " << i;
    }
  if (levels[0] == 10 && c == 30 && b == -5) {
    // Entry 200 of the red curve: 200 + 25 = 225; 225 + 98 x 30 / 100 = 254; 254 - 12 = 242.
    EXPECT_EQ(pdev->colour.abRedCurve[200], 242);
    EXPECT_EQ(pdev->colour.abBlueCurve[127], 115);  // contrast leaves 127; brightness takes 12
  }
}

// Colour adjustments outside -100..100 (a damaged journal's DEVMODE) are held to that
// range: the curves and the transfer procedures are those of the range's ends.
TEST_F(PdevTest, ColourAdjustmentsOutsideTheirRangeAreHeldToIt) {
  PsPdev* pdev = Enable();
  ASSERT_NE(pdev, nullptr);
  ASSERT_TRUE(coretest::SetMappedSwitch(pdev, SID_iColourAtDriver, PsGetColourAtDriver, true));
  struct Case {
    // 100000000 x 256 does not fit in 32 bits, so the value has to be held to the range before the
    // curve arithmetic. 101 is the first value outside the range, and -37 must pass unchanged.
    INT32 given, held;
  } cases[] = {{100000000, 100}, {-100000000, -100}, {0x7FFFFFFF, 100}, {INT32(0x80000000), -100}, {101, 100}, {-37, -37}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    for (int32_t id : {SID_iRedLevel, SID_iGreenLevel, SID_iBlueLevel, SID_iContrast, SID_iBright}) {
      SetSetting(pdev, id, c.given);
      EXPECT_EQ(PsGetColourAdjustment(pdev, id), c.held);
    }
    BuildAdjustCurves(pdev);
    ASSERT_EQ(pdev->colour.fAdjustCurves, 1u);
    // Copied out because the second BuildAdjustCurves writes over the same array.
    std::vector<BYTE> given(pdev->colour.abRedCurve, pdev->colour.abRedCurve + 256);
    for (int32_t id : {SID_iRedLevel, SID_iGreenLevel, SID_iBlueLevel, SID_iContrast, SID_iBright})
      SetSetting(pdev, id, c.held);
    BuildAdjustCurves(pdev);
    EXPECT_EQ(given, std::vector<BYTE>(pdev->colour.abRedCurve, pdev->colour.abRedCurve + 256));
  }
}
