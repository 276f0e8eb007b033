// The module QZ2PS3P: exports, module information, the function table and its DRVFN
// list, entries still to come, and the start and teardown of the process-wide state.
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <string>
#include <vector>

#include "CoreGlobals.h"
#include "CoreTestSupport.h"
#include "DeviceTables.h"
#include "DrvHeap.h"
#include "Escapes.h"
#include "ModuleInfo.h"
#include "PsFuncTable.h"
#include "TempRoot.h"

namespace {

// {slot, DDI index} of every slot that stands for a DDI function.
struct SlotDdi {
  // An index for PsFuncTableSlot. Its partner, the DDI index, ends up in DRVFN.iFunc.
  int slot;
  ULONG ddi;
};
// Pairs stay listed even when the module leaves their slot empty, because the table test skips
// null slots and then checks which indices are absent. A newly filled slot therefore changes both
// the list of missing indices and the expected count there.
constexpr SlotDdi kSlotDdi[] = {
    {PSF_EnablePDEV, INDEX_DrvEnablePDEV},
    {PSF_ResetPDEV, INDEX_DrvResetPDEV},
    {PSF_CompletePDEV, INDEX_DrvCompletePDEV},
    {PSF_DisablePDEV, INDEX_DrvDisablePDEV},
    {PSF_EnableSurface, INDEX_DrvEnableSurface},
    {PSF_DisableSurface, INDEX_DrvDisableSurface},
    {PSF_TextOut, INDEX_DrvTextOut},
    {PSF_QueryFont, INDEX_DrvQueryFont},
    {PSF_QueryFontTree, INDEX_DrvQueryFontTree},
    {PSF_QueryFontData, INDEX_DrvQueryFontData},
    {PSF_GetGlyphMode, INDEX_DrvGetGlyphMode},
    {PSF_QueryAdvanceWidths, INDEX_DrvQueryAdvanceWidths},
    {PSF_StartDoc, INDEX_DrvStartDoc},
    {PSF_StartPage, INDEX_DrvStartPage},
    {PSF_SendPage, INDEX_DrvSendPage},
    {PSF_EndDoc, INDEX_DrvEndDoc},
    {PSF_StartBanding, INDEX_DrvStartBanding},
    {PSF_NextBand, INDEX_DrvNextBand},
    {PSF_Escape, INDEX_DrvEscape},
    {PSF_DrawEscape, INDEX_DrvDrawEscape},
    {PSF_RealizeBrush, INDEX_DrvRealizeBrush},
    {PSF_DitherColor, INDEX_DrvDitherColor},
    {PSF_BitBlt, INDEX_DrvBitBlt},
    {PSF_StretchBlt, INDEX_DrvStretchBlt},
    {PSF_CopyBits, INDEX_DrvCopyBits},
    {PSF_Paint, INDEX_DrvPaint},
    {PSF_StrokePath, INDEX_DrvStrokePath},
    {PSF_FillPath, INDEX_DrvFillPath},
    {PSF_StrokeAndFillPath, INDEX_DrvStrokeAndFillPath},
    {PSF_FontManagement, INDEX_DrvFontManagement},
    {PSF_QuerySpoolType, INDEX_DrvQuerySpoolType},
    {PSF_AlphaBlend, INDEX_DrvAlphaBlend},
    {PSF_GradientFill, INDEX_DrvGradientFill},
    {PSF_IcmCheckBitmapBits, INDEX_DrvIcmCheckBitmapBits},
    {PSF_IcmCreateColorTransform, INDEX_DrvIcmCreateColorTransform},
    {PSF_IcmDeleteColorTransform, INDEX_DrvIcmDeleteColorTransform},
    {PSF_PlgBlt, INDEX_DrvPlgBlt},
    {PSF_QueryDeviceSupport, INDEX_DrvQueryDeviceSupport},
    {PSF_QueryPerBandInfo, INDEX_DrvQueryPerBandInfo},
    {PSF_StretchBltROP, INDEX_DrvStretchBltROP},
    {PSF_TransparentBlt, INDEX_DrvTransparentBlt},
};

// Loads the built DLL anew for each test, so the tests reach the core only through its exports and
// the table they return.
class CoreModule : public qz::test::MachineTest {
 protected:
  void SetUp() override {
    module_ = LoadLibraryW(u"QZ2PS3P.DLL");
    // A fatal failure here makes the test framework skip the test body but still run TearDown,
    // which is why TearDown checks the handle before freeing it.
    ASSERT_NE(module_, nullptr);
  }
  void TearDown() override {
    if (module_) FreeLibrary(module_);
  }
  HMODULE module_ = nullptr;
};

TEST_F(CoreModule, ExportsByNameAndOrdinal) {
  FARPROC getTable = GetProcAddress(module_, "GetFuncTable");
  ASSERT_NE(getTable, nullptr);
  // MAKEINTRESOURCEA puts the ordinal where the name pointer would go. Equal addresses show that
  // the name and the ordinal lead to the same entry, so callers may bind either way.
  EXPECT_EQ(GetProcAddress(module_, MAKEINTRESOURCEA(1)), getTable);
  EXPECT_EQ(GetProcAddress(module_, MAKEINTRESOURCEA(2)), GetProcAddress(module_, "ModuleInfo"));
  // The name must be spelled with its stdcall decoration, since GetProcAddress matches names
  // exactly. The 16 is the bytes of arguments: four parameters of 4 bytes each on 32-bit x86.
  FARPROC write = GetProcAddress(module_, "_pdlWriteDev@16");
  ASSERT_NE(write, nullptr);
  EXPECT_EQ(GetProcAddress(module_, MAKEINTRESOURCEA(3)), write);
}

TEST_F(CoreModule, ModuleInformation) {
  // The record is found by ordinal, and the null check has to be fatal because the lines below
  // read through the pointer.
  const ModuleInfoRecord* info = QueryModuleInfo(module_, kModuleInfoOrdinalCore);
  ASSERT_NE(info, nullptr);
  EXPECT_STREQ(info->pszModule, "Module: PS Core");
  // The whole string is compared, time stamp included, so any change to the module's version text
  // has to be repeated here.
  EXPECT_STREQ(info->pszVersion,
               "Version: QJX4700 PSL2 DDK: ER 4.1.2.31  PSL2 Core: ER 3.7.0.0 Time Stamp: 18:58:13 Sep 14 2006");
  EXPECT_NE(info->pszNotice[0], nullptr);
  EXPECT_NE(info->pOpaque, nullptr);
}

TEST_F(CoreModule, TheExportedWriterRefusesAMissingPdev) {
  FARPROC write = GetProcAddress(module_, "_pdlWriteDev@16");
  ASSERT_NE(write, nullptr);
  auto pdlWrite = qz::ProcAs<BOOL (*)(void*, DWORD, const void*, DWORD)>(write);
  // Clearing the last error first proves that the code read below was set by this call and not
  // left over from an earlier one.
  SetLastError(0);
  EXPECT_FALSE(pdlWrite(nullptr, 0, "x", 1));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(CoreModule, TableSlotsAndTheDrvfnListBuiltFromThem) {
  auto getTable = qz::ProcAs<PsFuncTable* (*)(HANDLE)>(GetProcAddress(module_, "GetFuncTable"));
  ASSERT_NE(getTable, nullptr);
  PsFuncTable* table = getTable(module_);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(getTable(nullptr), table);  // the same table on every call

  std::vector<DRVFN> drvfn;
  // Builds the list by walking the pairs and dropping empty slots: 41 pairs less the 9 indices
  // checked below as missing give the 32 entries expected.
  for (const SlotDdi& s : kSlotDdi)
    if (void* p = PsFuncTableSlot(table, s.slot)) drvfn.push_back({s.ddi, reinterpret_cast<PFN>(p)});
  // Gathering the indices in a set lets the loop below ask for each one directly, whatever its
  // position in the list.
  std::set<ULONG> offered;
  for (const DRVFN& f : drvfn) offered.insert(f.iFunc);
  for (ULONG missing : {INDEX_DrvQuerySpoolType, INDEX_DrvAlphaBlend, INDEX_DrvIcmCheckBitmapBits,
                        INDEX_DrvIcmCreateColorTransform, INDEX_DrvIcmDeleteColorTransform, INDEX_DrvPlgBlt,
                        INDEX_DrvQueryDeviceSupport, INDEX_DrvQueryPerBandInfo, INDEX_DrvTransparentBlt})
    EXPECT_EQ(offered.count(missing), 0u) << missing;
  EXPECT_EQ(drvfn.size(), 32u);  // slots 0-28, 30, 52 and 59
  // The reserved range includes both of its ends, hence the <= in the loop.
  for (int slot = PSF_FirstReserved; slot <= PSF_LastReserved; ++slot)
    EXPECT_EQ(PsFuncTableSlot(table, slot), nullptr) << slot;
  EXPECT_EQ(PsFuncTableSlot(table, PSF_Reserved61), nullptr);
  EXPECT_NE(PsFuncTableSlot(table, PSF_CoreEvaluateScript), nullptr);
  EXPECT_NE(PsFuncTableSlot(table, PSF_ValidateJobFinishingSettings), nullptr);
  EXPECT_NE(PsFuncTableSlot(table, PSF_ReleaseCoreGlobals), nullptr);
  // Both banding slots hold one function, yet each still adds its own entry to the list, because
  // entries are counted by DDI index and not by distinct address.
  EXPECT_EQ(PsFuncTableSlot(table, PSF_StartBanding), PsFuncTableSlot(table, PSF_NextBand));

  // Constant answers, and the expression machine through slot 29.
  EXPECT_EQ(table->pfnPsGetGlyphMode(nullptr, nullptr), static_cast<ULONG>(FO_GLYPHBITS));
  EXPECT_EQ(table->pfnPsDitherColor(nullptr, 0, 0, nullptr), static_cast<ULONG>(DCR_HALFTONE));
  // The script is postfix: 6 and 7 are operands, OpMul replaces them with their product 42, and
  // OpEnd stops with that as the result.
  const ConditionScript script[] = {6, 7, OpMul, OpEnd};
  EXPECT_EQ(table->pfnCoreEvaluateScript(nullptr, script, nullptr, nullptr, 0), 42);
  // The first getTable call started the module's state, so it is released through the table while
  // the DLL is still loaded; TearDown then unloads the code this pointer leads to.
  table->pfnReleaseCoreGlobals();
}

TEST_F(CoreModule, EntriesRefuseBadArguments) {
  auto getTable = qz::ProcAs<PsFuncTable* (*)(HANDLE)>(GetProcAddress(module_, "GetFuncTable"));
  PsFuncTable* t = getTable(module_);
  SetLastError(0);
  // Enabling without an instance is refused as a bad argument.
  EXPECT_EQ(t->pfnPsEnablePDEV(nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr,
                               nullptr),
            DHPDEV(nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // The reset is repeated before each checked call. Without it, the ERROR_INVALID_PARAMETER left
  // by the previous refusal would satisfy the next check even if the entry set no error.
  SetLastError(0);
  // The paint, text, blit and gradient entries refuse a surface that is not one of the core's.
  EXPECT_EQ(t->pfnPsTextOut(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0), FALSE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  SetLastError(0);
  EXPECT_EQ(t->pfnPsFillPath(nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0), FALSE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  SetLastError(0);
  EXPECT_EQ(t->pfnPsBitBlt(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0),
            FALSE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  SetLastError(0);
  EXPECT_EQ(t->pfnPsGradientFill(nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, nullptr, 0), FALSE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  SetLastError(0);
  // Job control is in place: a document without a surface is refused as a bad argument.
  EXPECT_EQ(t->pfnPsStartDoc(nullptr, nullptr, 0), FALSE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  SetLastError(0);
  // The escapes are in place: a surface that is not one of the core's is refused.
  EXPECT_EQ(t->pfnPsEscape(nullptr, 0, 0, nullptr, 0, nullptr), ULONG(-1));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(t->pfnPsDrawEscape(nullptr, ENCAPSULATED_POSTSCRIPT, nullptr, nullptr, 0, nullptr), ULONG(-1));
  SetLastError(0);
  t->pfnReleaseCoreGlobals();
}

// The process-wide state, through the core's library in this process.
TEST(CoreGlobalsState, TeardownThenGetFuncTableStartsAfresh) {
  // Holds only if whatever ran earlier in this process released the core, which is why the tests
  // of this group that call GetFuncTable end with ReleaseCoreGlobals.
  EXPECT_FALSE(IsCoreStarted());
  // The handle is a made-up number that is only stored and compared; a second made-up value below
  // shows that a later call replaces the handle but keeps the table and the semaphores.
  PsFuncTable* table = GetFuncTable(UlongToHandle(0x1234));
  EXPECT_TRUE(IsCoreStarted());
  HSEMAPHORE sem = GetDeviceTableSemaphore();
  ASSERT_NE(sem, nullptr);
  EXPECT_NE(GetFontFileSemaphore(), nullptr);
  EXPECT_NE(GetFontTreeSemaphore(), nullptr);
  EXPECT_EQ(GetFuncTable(UlongToHandle(0x5678)), table);
  EXPECT_EQ(GetDeviceTableSemaphore(), sem);  // no second set
  EXPECT_EQ(GetCoreModuleHandle(), UlongToHandle(0x5678));
  void* block = DrvHeapAlloc(100);  // left for the teardown to release
  ASSERT_NE(block, nullptr);
  // The shared table is a heap block too, so the teardown has to empty the list of shared tables
  // as well as release the heap.
  ASSERT_NE(ShareDeviceTable(static_cast<BYTE*>(DrvHeapAlloc(64))), nullptr);

  ReleaseCoreGlobals();
  EXPECT_FALSE(IsCoreStarted());
  EXPECT_EQ(GetDeviceTableSemaphore(), nullptr);
  DrvHeapStats stats;
  // The statistics can be read while the heap is not started, and fStarted then reports FALSE.
  DrvHeapGetStats(&stats);
  EXPECT_FALSE(stats.fStarted);
  EXPECT_EQ(GetSharedDeviceTableCount(), 0u);

  // Without unloading the module, the next GetFuncTable starts everything again.
  EXPECT_EQ(GetFuncTable(nullptr), table);
  EXPECT_TRUE(IsCoreStarted());
  EXPECT_NE(GetDeviceTableSemaphore(), nullptr);
  void* again = DrvHeapAlloc(100);
  EXPECT_NE(again, nullptr);
  DrvHeapFree(again);
  DrvHeapGetStats(&stats);
  // A count of zero shows that the two blocks abandoned before the teardown were not carried over
  // into the new heap, and that starting the core leaves no block of its own.
  EXPECT_EQ(stats.cLiveBlocks, 0u);
  ReleaseCoreGlobals();
  ReleaseCoreGlobals();  // a second teardown finds nothing to do
}

TEST(CoreGlobalsState, CoreDirectoryAndModulePaths) {
  WCHAR path[MAX_PATH];
  SetCoreDirectoryFromPath(u"C:\\WINDOWS\\system32\\spool\\DRIVERS\\W32X86\\3\\QZ2PS3P.DLL");
  // The trailing backslash is kept: 43 characters of directory and 11 of file name make a path of
  // 54, well within MAX_PATH.
  EXPECT_EQ(std::u16string(GetCoreDirectory()), u"C:\\WINDOWS\\system32\\spool\\DRIVERS\\W32X86\\3\\");
  ASSERT_TRUE(BuildCoreModulePath(u"QZ2PS3S.DLL", path, MAX_PATH));
  EXPECT_EQ(std::u16string(path), u"C:\\WINDOWS\\system32\\spool\\DRIVERS\\W32X86\\3\\QZ2PS3S.DLL");
  EXPECT_FALSE(BuildCoreModulePath(u"QZ2PS3S.DLL", path, 10));  // does not fit
  EXPECT_FALSE(BuildCoreModulePath(u"", path, MAX_PATH));
  // A name of 300 characters is refused because it exceeds MAX_PATH even before the directory is
  // added.
  EXPECT_FALSE(BuildCoreModulePath(std::u16string(300, u'a').c_str(), path, MAX_PATH));

  // A path without a directory leaves none, and nothing is loaded by a bare name.
  SetCoreDirectoryFromPath(u"QZ2PS3P.DLL");
  EXPECT_EQ(std::u16string(GetCoreDirectory()), u"");
  EXPECT_FALSE(BuildCoreModulePath(u"QZ2PS3S.DLL", path, MAX_PATH));
  // A refused call leaves an empty string in the buffer, not the path built earlier.
  EXPECT_EQ(path[0], 0);
  // NULL is accepted and leaves the directory empty, which also keeps this test's made-up path
  // from reaching later ones.
  SetCoreDirectoryFromPath(nullptr);
  EXPECT_EQ(std::u16string(GetCoreDirectory()), u"");
}

TEST(CoreGlobalsState, PdevCountIsAtomic) {
  GetFuncTable(nullptr);
  // 4 threads of 2000 rounds make 8000 raises and 8000 lowers. If the updates were not atomic, a
  // lost one could leave the final count off zero.
  constexpr int kThreads = 4, kRounds = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([] {
      // kRounds needs no capture because it is a constant expression whose value alone is used.
      for (int i = 0; i < kRounds; ++i) {
        RaisePdevCount();
        // Each thread lowers only what it has raised, so the count cannot go below zero. It may
        // touch zero many times, and each time the release of the shared tables runs, here with
        // none to free.
        LowerPdevCount();
      }
    });
  // All threads must have finished before the count is read; destroying a thread that is still
  // joinable would also end the process.
  for (auto& t : threads) t.join();
  EXPECT_EQ(GetPdevCount(), 0);
  ReleaseCoreGlobals();
}

TEST(CoreGlobalsState, TheLastPdevReleasesTheSharedTables) {
  GetFuncTable(nullptr);
  // Brings the count to 1, so that the single lowering below is the one that reaches zero.
  RaisePdevCount();
  ShareDeviceTable(static_cast<BYTE*>(DrvHeapAlloc(64)));
  EXPECT_EQ(GetSharedDeviceTableCount(), 1u);
  EXPECT_EQ(LowerPdevCount(), 0);
  // The tables go as soon as the count reaches zero, while the core is still running, and do not
  // wait for ReleaseCoreGlobals.
  EXPECT_EQ(GetSharedDeviceTableCount(), 0u);
  ReleaseCoreGlobals();
}

}  // namespace
