// The module QZ2PS3K as the graphics engine uses it: DrvEnableDriver and its DRVFN
// list, DrvQueryDriverInfo, the DDI order on a printer device context, and the
// modules it loads from its own folder and unloads again.
#include <qz/engine.h>

#include <cstring>
#include <set>

#include "GfxTestSupport.h"
#include "PsPdev.h"  // the real core's PDEV, which this test looks into
#include "mdlib/DevmodeRules.h"

namespace {

using gfxtest::CoreCalls;
using gfxtest::CoreKind;
using Strings = std::vector<std::string>;

bool Loaded(const char16_t* name) { return GetModuleHandleW(name) != nullptr; }

class GraphicsDll : public gfxtest::DriverFolderTest {
 protected:
  std::u16string Dll() const { return InFolder(u"QZ2PS3K.DLL"); }
};

// The DLL's driver entry points, loaded with the real core staged beside it.
class DriverEntries : public GraphicsDll {
 protected:
  void Load() {
    Stage(CoreKind::Real);
    dll_ = LoadLibraryW(Dll().c_str());
    ASSERT_NE(dll_, nullptr);
    enable_ = reinterpret_cast<PFN_DrvEnableDriver>(reinterpret_cast<void*>(GetProcAddress(dll_, "DrvEnableDriver")));
    query_ = reinterpret_cast<PFN_DrvQueryDriverInfo>(reinterpret_cast<void*>(GetProcAddress(dll_, "DrvQueryDriverInfo")));
    disable_ = reinterpret_cast<PFN_DrvDisableDriver>(reinterpret_cast<void*>(GetProcAddress(dll_, "DrvDisableDriver")));
    ASSERT_TRUE(enable_ && query_ && disable_);
  }
  void TearDown() override {
    if (disable_) disable_();
    if (dll_) FreeLibrary(dll_);
    GraphicsDll::TearDown();
  }
  HMODULE dll_ = nullptr;
  PFN_DrvEnableDriver enable_ = nullptr;
  PFN_DrvQueryDriverInfo query_ = nullptr;
  PFN_DrvDisableDriver disable_ = nullptr;
};

TEST_F(DriverEntries, EnableDriverChecksItsArguments) {
  Load();
  auto enable = enable_;
  DRVENABLEDATA ded{};
  SetLastError(0);
  EXPECT_FALSE(enable(0x1FFFF, sizeof ded, &ded));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_BAD_DRIVER_LEVEL));
  SetLastError(0);
  EXPECT_FALSE(enable(ENGINE_VERSION, 11, &ded));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(ded.pdrvfn, nullptr);
  EXPECT_TRUE(enable(DDI_DRIVER_VERSION_NT4, 0, nullptr));  // no record: nothing to fill
}

TEST_F(DriverEntries, QueryDriverInfoAnswersTheUserModeQuery) {
  Load();
  auto query = query_;
  DWORD needed = 0;
  BYTE buffer[4] = {};
  SetLastError(0);
  EXPECT_FALSE(query(DRVQUERY_USERMODE, buffer, 3, &needed));
  EXPECT_EQ(needed, 4u);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_TRUE(query(DRVQUERY_USERMODE, buffer, 4, &needed));
  EXPECT_EQ(buffer[0], 1);
  SetLastError(0);
  EXPECT_FALSE(query(2, buffer, 4, &needed));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

TEST_F(GraphicsDll, TheRealCoresTableGivesThirtyThreeFunctions) {
  Stage(CoreKind::Real);
  {
    qz::engine::PrinterDriver driver(Dll());
    ASSERT_TRUE(driver.enabled()) << driver.enableError();
    EXPECT_EQ(driver.enableData().iDriverVersion, ULONG(DDI_DRIVER_VERSION_NT5));
    std::set<ULONG> offered;
    for (const DRVFN& f : driver.functions()) {
      EXPECT_TRUE(offered.insert(f.iFunc).second) << f.iFunc;
      EXPECT_NE(f.pfn, nullptr);
    }
    EXPECT_EQ(driver.functions().size(), 33u);
    EXPECT_EQ(offered.count(INDEX_DrvDisableDriver), 1u);
    EXPECT_EQ(offered.count(INDEX_DrvGradientFill), 1u);
    EXPECT_EQ(offered.count(INDEX_DrvStretchBltROP), 1u);
    for (ULONG missing : {INDEX_DrvQuerySpoolType, INDEX_DrvAlphaBlend, INDEX_DrvIcmCheckBitmapBits,
                          INDEX_DrvIcmCreateColorTransform, INDEX_DrvIcmDeleteColorTransform, INDEX_DrvPlgBlt,
                          INDEX_DrvQueryDeviceSupport, INDEX_DrvQueryPerBandInfo, INDEX_DrvTransparentBlt})
      EXPECT_EQ(offered.count(missing), 0u) << missing;
    // The core that gave the table stays loaded for the instance to come.
    EXPECT_TRUE(Loaded(u"QZ2PS3P"));
  }
  EXPECT_FALSE(Loaded(u"QZ2PS3P"));
  EXPECT_FALSE(Loaded(u"QZ2PS3K"));
}

TEST_F(GraphicsDll, TheListIsBuiltFromTheCoreOfItsOwnFolderWhichStaysLoadedForTheInstance) {
  Stage(CoreKind::Fake);
  HANDLE printer = OpenTestPrinter();
  qz::ClearDebugLines();
  qz::engine::PrinterDriver driver(Dll());
  ASSERT_TRUE(driver.enabled()) << driver.enableError();
  EXPECT_EQ(driver.functions().size(), 33u);
  // The stand-in core of the driver folder, not the core of the build folder; it
  // gave up its globals but stays loaded for the PDEVs to come.
  EXPECT_EQ(CoreCalls(), (Strings{"GetFuncTable engine", "ReleaseCoreGlobals"}));
  EXPECT_EQ(gfxtest::Calls("core entry: "), Strings{"attach"});
  EXPECT_TRUE(Loaded(u"QZ2PS3P"));
  // A PDEV's instance finds it loaded and holds it from then on: no second attach;
  // the table is asked for again and the globals start afresh.
  qz::ClearDebugLines();
  qz::engine::PrinterDC dc(driver);
  ASSERT_TRUE(dc.Open(printer, kPrinter, nullptr)) << GetLastError();
  EXPECT_EQ(CoreCalls(), (Strings{"GetFuncTable engine", "EnablePDEV", "CompletePDEV", "EnableSurface"}));
  EXPECT_EQ(gfxtest::Calls("core entry: "), Strings{});
  // The last PDEV disables the driver, whose instance lets the core go.
  qz::ClearDebugLines();
  dc.Close();
  EXPECT_EQ(CoreCalls(), (Strings{"DisableSurface", "DisablePDEV", "ReleaseCoreGlobals"}));
  EXPECT_EQ(gfxtest::Calls("core entry: "), Strings{"detach"});
  EXPECT_FALSE(Loaded(u"QZ2PS3P"));
  ClosePrinter(printer);
}

TEST_F(GraphicsDll, WithoutACoreThereIsNothingToOffer) {
  Stage(CoreKind::None);
  qz::engine::PrinterDriver driver(Dll());
  EXPECT_FALSE(driver.enabled());
  EXPECT_EQ(driver.enableData().c, 0u);
  // A file of that name that is no core.
  AddToDriverFolder(qz::test::OutputDir() + "/QZ2PS3X.so", "QZ2PS3P.so");
  qz::engine::PrinterDriver again(Dll());
  EXPECT_FALSE(again.enabled());
  EXPECT_FALSE(Loaded(u"QZ2PS3P"));
}

TEST_F(GraphicsDll, DdiOrderOnAPrinterDeviceContext) {
  Stage(CoreKind::Fake);
  HANDLE printer = OpenTestPrinter();
  {
    qz::engine::PrinterDriver driver(Dll());
    ASSERT_TRUE(driver.enabled());
    qz::engine::PrinterDC dc(driver);
    ASSERT_TRUE(dc.Open(printer, kPrinter, nullptr)) << GetLastError();
    // The instance holds the core and the resource modules of the driver folder.
    EXPECT_TRUE(Loaded(u"QZ2PS3P"));
    EXPECT_TRUE(Loaded(u"QZ2PS3X"));
    EXPECT_TRUE(Loaded(u"QZ2PS3L"));
    SURFOBJ* so = dc.surfobj();
    ASSERT_NE(so, nullptr);
    EXPECT_EQ(so->dhpdev, dc.dhpdev());
    auto startDoc = driver.Get<PFN_DrvStartDoc>(INDEX_DrvStartDoc);
    auto startPage = driver.Get<PFN_DrvStartPage>(INDEX_DrvStartPage);
    auto textOut = driver.Get<PFN_DrvTextOut>(INDEX_DrvTextOut);
    auto sendPage = driver.Get<PFN_DrvSendPage>(INDEX_DrvSendPage);
    auto endDoc = driver.Get<PFN_DrvEndDoc>(INDEX_DrvEndDoc);
    EXPECT_TRUE(startDoc(so, const_cast<LPWSTR>(u"Doc"), 7));
    EXPECT_TRUE(startPage(so));
    EXPECT_TRUE(textOut(so, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 13));
    EXPECT_TRUE(sendPage(so));
    EXPECT_TRUE(endDoc(so, 0));
    dc.Close();
    // The last PDEV took the driver down with it.
    EXPECT_FALSE(Loaded(u"QZ2PS3P"));
  }
  EXPECT_EQ(CoreCalls(), (Strings{"GetFuncTable engine", "ReleaseCoreGlobals", "GetFuncTable engine", "EnablePDEV",
                                  "CompletePDEV", "EnableSurface", "StartDoc 7 current", "StartPage current committed",
                                  "TextOut mix=13", "SendPage current", "EndDoc current", "DisableSurface",
                                  "DisablePDEV", "ReleaseCoreGlobals"}));
  for (const char16_t* m : {u"QZ2PS3K", u"QZ2PS3P", u"QZ2PS3X", u"QZ2PS3L", u"QZ2PS3WK"}) EXPECT_FALSE(Loaded(m));
  ClosePrinter(printer);
}

TEST_F(GraphicsDll, TheLastPdevDisablesTheDriverAndTheNextOneEnablesItAgain) {
  Stage(CoreKind::Fake);
  HANDLE printer = OpenTestPrinter();
  qz::engine::PrinterDriver driver(Dll());
  ASSERT_TRUE(driver.enabled());
  {
    qz::engine::PrinterDC first(driver), second(driver);
    ASSERT_TRUE(first.Open(printer, kPrinter, nullptr));
    ASSERT_TRUE(second.Open(printer, kPrinter, nullptr));
    first.Close();
    EXPECT_TRUE(Loaded(u"QZ2PS3P"));  // the second PDEV still holds the instance
  }
  EXPECT_FALSE(Loaded(u"QZ2PS3P"));
  qz::ClearDebugLines();
  qz::engine::PrinterDC dc(driver);
  ASSERT_TRUE(dc.Open(printer, kPrinter, nullptr));
  dc.Close();
  EXPECT_EQ(CoreCalls(), (Strings{"GetFuncTable engine", "EnablePDEV", "CompletePDEV", "EnableSurface",
                                  "DisableSurface", "DisablePDEV", "ReleaseCoreGlobals"}));
  EXPECT_FALSE(Loaded(u"QZ2PS3P"));
  ClosePrinter(printer);
}

TEST_F(GraphicsDll, AFailedPdevReleasesItsInstance) {
  Stage(CoreKind::Fake);
  HANDLE printer = OpenTestPrinter();
  qz::engine::PrinterDriver driver(Dll());
  ASSERT_TRUE(driver.enabled());
  qz::engine::PrinterDC held(driver);
  ASSERT_TRUE(held.Open(printer, kPrinter, nullptr));
  HMODULE core = GetModuleHandleW(u"QZ2PS3P");
  ASSERT_NE(core, nullptr);
  auto failNext = reinterpret_cast<void (*)(LONG)>(reinterpret_cast<void*>(GetProcAddress(core, "FakeCoreFailNextEnable")));
  failNext(1);
  qz::engine::PrinterDC failing(driver);
  EXPECT_FALSE(failing.Open(printer, kPrinter, nullptr));
  EXPECT_TRUE(Loaded(u"QZ2PS3P"));  // the first PDEV keeps it
  held.Close();
  EXPECT_FALSE(Loaded(u"QZ2PS3P"));
  ClosePrinter(printer);
}

TEST_F(GraphicsDll, DdiOrderWithTheRealCoreAndItsSharedDeviceTables) {
  Stage(CoreKind::Real);
  HANDLE printer = OpenTestPrinter();
  {
    qz::engine::PrinterDriver driver(Dll());
    ASSERT_TRUE(driver.enabled());
    qz::engine::PrinterDC first(driver), second(driver);
    ASSERT_TRUE(first.Open(printer, kPrinter, nullptr)) << GetLastError();
    ASSERT_TRUE(second.Open(printer, kPrinter, nullptr)) << GetLastError();
    EXPECT_TRUE(Loaded(u"QZ2PS3P"));
    const auto* a = reinterpret_cast<const PsPdev*>(first.dhpdev());
    const auto* b = reinterpret_cast<const PsPdev*>(second.dhpdev());
    // The core's PDEVs, mode 0, each with its surface.
    for (const PsPdev* p : {a, b}) {
      EXPECT_EQ(p->iPdevMode, 0u);
      EXPECT_EQ(p->pFuncTable, p->pInstance->pCoreTable);
      EXPECT_EQ(SessionBlock(p->pInstance, p->pSettings)->iJobFinishType, 0);
      EXPECT_EQ(p->psoCurrent, nullptr);
    }
    EXPECT_EQ(first.surfobj()->dhpdev, first.dhpdev());
    EXPECT_GT(first.gdiinfo().ulHorzRes, 0u);
    // Both read the merged tables of one shared cache, each through its own list.
    ASSERT_NE(a->tables.pMainDeviceTable, nullptr);
    EXPECT_EQ(a->tables.pMainDeviceTable, b->tables.pMainDeviceTable);
    EXPECT_NE(a->tables.ppDeviceTables, b->tables.ppDeviceTables);
    EXPECT_EQ(a->pInstance, b->pInstance);
    EXPECT_EQ(a->pInstance->cReferences, 2);
    first.Close();
    // The second PDEV's tables outlive the first PDEV.
    BYTE head[8];
    std::memcpy(head, b->tables.pMainDeviceTable, sizeof head);
    EXPECT_EQ(b->pInstance->cReferences, 1);
    second.Close();  // the last PDEV: the cache goes, and the driver with it
    EXPECT_FALSE(Loaded(u"QZ2PS3P"));
    EXPECT_FALSE(Loaded(u"QZ2PS3X"));
  }
  EXPECT_FALSE(Loaded(u"QZ2PS3K"));
  ClosePrinter(printer);
}

}  // namespace
