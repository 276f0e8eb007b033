// User-defined papers with a synthetic model that has a custom paper: records from
// printer data and from ".upm" files, their ids, their translation, the limits on
// stored values, the cache per printer and its lock.
#include <gtest/gtest.h>

#include <qz/platform.h>
#include <qz/spooler.h>
#include <winspool.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "TempRoot.h"
#include "TestInstance.h"
#include "mdlib/DevmodeRules.h"
#include "mdlib/UserPapers.h"

namespace {

using mdtest::HandInstance;
using mdtest::SyntheticModel;

// The printer calls take a non-const LPWSTR although these tests pass literals and constants, so
// whatever receives the result must not write through it.
LPWSTR W(const char16_t* s) { return const_cast<LPWSTR>(s); }

// Builds a zero-filled record, so a name shorter than the 64-character field ends in NUL. The copy
// is not bounded: a longer name would run past the field.
UserPaperRecord Record(const char16_t* name, INT32 w, INT32 h, INT32 base) {
  UserPaperRecord r{};
  std::memcpy(r.szPaperName, name, std::char_traits<char16_t>::length(name) * sizeof(WCHAR));
  r.iWidth = w;
  r.iHeight = h;
  r.iPaperId = 12345;  // never read from storage
  r.iBasePaperIndex = base;
  return r;
}

// Each test gets one registered printer, a model with a custom paper and two hosts that differ
// only in their side. Loaded papers are cached outside the instances, so they are freed before and
// after every test to keep one test's records out of the next.
class UserPapers : public qz::test::MachineTest {
 protected:
  void SetUp() override {
    FreeUserPapers();
    qz::SetLocaleCountry(1);
    names_ = LoadLibraryW(qz::test::TestModulePath(u"QzPaperNames.DLL").c_str());
    ASSERT_NE(names_, nullptr);
    printer_ = AddPrinter(u"Paper Printer");
    uiHost_.side = DS_Ui;
    uiHost_.pfnFindItemLocation = mdtest::UserPaperItemLocation;
    gdiHost_.side = DS_Graphics;
    gdiHost_.pfnFindItemLocation = mdtest::UserPaperItemLocation;
  }
  void TearDown() override {
    FreeUserPapers();
    for (HANDLE h : open_) ClosePrinter(h);
    FreeLibrary(names_);
  }
  // The handle stays owned by open_ and is closed in TearDown, so callers must not close it. Full
  // access is requested because writing printer data needs administer rights.
  HANDLE AddPrinter(const char16_t* name) {
    qz::PrinterSetup setup;
    setup.printerName = name;
    setup.driverName = setup.modelName = g_ModelTable.pEntries[0].szModelName;
    setup.portName = u"NUL:";
    EXPECT_TRUE(qz::RegisterPrinter(setup));
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
    HANDLE h = nullptr;
    EXPECT_TRUE(OpenPrinterW(W(name), &h, &defaults));
    open_.push_back(h);
    return h;
  }
  // Replaces the printer's whole value with the records followed by extra bytes of 0xEE, which
  // stand for a tail that is not a record. A failed assertion here leaves only this helper; the
  // calling test goes on.
  static void StoreRecords(HANDLE h, const std::vector<UserPaperRecord>& records, DWORD extra = 0) {
    std::vector<BYTE> bytes(records.size() * sizeof(UserPaperRecord) + extra, 0xEE);
    if (!records.empty()) std::memcpy(bytes.data(), records.data(), records.size() * sizeof(UserPaperRecord));
    ASSERT_EQ(SetPrinterDataW(h, W(kUserPaperValueName), REG_BINARY, bytes.data(), DWORD(bytes.size())),
              DWORD(ERROR_SUCCESS));
  }
  // Starts from a copy of the instance's defaults and adds what a load needs: the printer, held as
  // a 32-bit handle value, and a capacity of 16 records.
  std::vector<BYTE> SettingsFor(HandInstance& inst, HANDLE printer) {
    auto s = inst.Settings();
    SessionBlock(inst.get(), s.data())->hPrinter = HandleToUlong(printer);
    DocumentBlock(s.data())->iClientTime = 16;  // the capacity item
    return s;
  }

  // Instances keep a pointer to this descriptor, and its tables point into the model itself, so
  // the model must outlive them. Instances local to a test body are destroyed first.
  SyntheticModel model_;
  HMODULE names_ = nullptr;
  HANDLE printer_ = nullptr;
  std::vector<HANDLE> open_;
  DriverInstanceHost uiHost_{};
  DriverInstanceHost gdiHost_{};
};

TEST_F(UserPapers, RecordsFromPrinterDataGetIdsAfterTheModelPapers) {
  StoreRecords(printer_, {Record(u"Envelope X", 1200, 2400, 999), Record(u"Half A4", 1240, 1754, 1)}, 24);
  HandInstance inst(&model_.descriptor, names_, &uiHost_);
  // The instance's own defaults build nothing.
  EXPECT_FALSE(LoadUserPapers(inst.get(), inst->pDefaultSettings));
  auto s = SettingsFor(inst, printer_);
  ASSERT_TRUE(LoadUserPapers(inst.get(), s.data()));
  EXPECT_EQ(GetUserPaperCount(inst.get(), s.data()), 2);  // 400 bytes: the 24 behind the records are ignored
  EXPECT_EQ(GetFirstUserPaperId(inst.get(), s.data()), 270);
  UserPaperRecord r;
  ASSERT_TRUE(GetUserPaper(inst.get(), s.data(), 1, &r));
  // The id is the first user id plus the index, 270 + 1. The stored 12345 would show up here if it
  // were used.
  EXPECT_EQ(r.iPaperId, 271);
  // Index 2 equals the count, so it is the first one out of range.
  EXPECT_FALSE(GetUserPaper(inst.get(), s.data(), 2, &r));
  // The base is an index into the model's paper table, not a paper id: index 1 is the A4 record.
  EXPECT_EQ(ResolveUserPaperId(inst.get(), s.data(), 271), DMPAPER_A4);
  EXPECT_EQ(ResolveUserPaperId(inst.get(), s.data(), 270), 270);  // base index outside the table: ignored
  // One past the last user paper: an id that belongs to no user paper comes back unchanged.
  EXPECT_EQ(ResolveUserPaperId(inst.get(), s.data(), 272), 272);
  // Room for five characters and the NUL, so the seven-character name is cut but still terminated.
  WCHAR name[6];
  ASSERT_TRUE(GetUserPaperName(inst.get(), s.data(), 1, name, 6));
  EXPECT_EQ(std::u16string(name), u"Half ");

  // Translations see the user papers after the model papers.
  DocumentSettingsBlock* d = DocumentBlock(s.data());
  DEVMODEW dm{};
  dm.dmSize = sizeof(dm);
  // Only the form name is marked valid, so the paper must be found by its name alone.
  dm.dmFields = DM_FORMNAME;
  std::memcpy(dm.dmFormName, u"Half A4", 8 * sizeof(WCHAR));
  MergeDevmode(inst.get(), s.data(), &dm, sizeof(dm));
  EXPECT_EQ(d->dmPaperSize, 271);
  UpdatePrivateDevmode(inst.get(), s.data());
  // iPaperSize is a position in the combined list, not an id: 24 is the first user paper, so id
  // 271 lands on 25.
  EXPECT_EQ(d->iPaperSize, 24 + 1);
  EXPECT_EQ(d->iPaperWidth, 1240);
  // Cleared so that the 271 expected next must be derived from iPaperSize and cannot be left over
  // from the merge.
  d->dmPaperSize = 0;
  UpdatePublicDevmode(inst.get(), s.data());
  EXPECT_EQ(d->dmPaperSize, 271);
  EXPECT_EQ(std::u16string(d->dmFormName), u"Half A4");
  EXPECT_EQ(d->dmPaperWidth, ToTenthsMm(1240, 300));
  // The nearest size among all papers.
  dm.dmFields = DM_PAPERWIDTH | DM_PAPERLENGTH;
  // 1200 at 300 per inch is 4 inches, or 1016 tenths of a millimetre, so 1019 is asked for; the
  // length is 2032 - 2 = 2030. Both are close enough to match Envelope X. The form name still in
  // dm no longer counts, as its flag is gone.
  dm.dmPaperWidth = static_cast<SHORT>(ToTenthsMm(1200, 300) + 3);
  dm.dmPaperLength = static_cast<SHORT>(ToTenthsMm(2400, 300) - 2);
  MergeDevmode(inst.get(), s.data(), &dm, sizeof(dm));
  EXPECT_EQ(d->dmPaperSize, 270);
  // Far from every paper: the custom paper, with the size asked for.
  dm.dmPaperWidth = 1000;
  dm.dmPaperLength = 1000;
  MergeDevmode(inst.get(), s.data(), &dm, sizeof(dm));
  EXPECT_EQ(d->dmPaperSize, 256);
  EXPECT_EQ(d->dmPaperWidth, 1000);
}

// The stored record is valid and within the capacity, so only the built-in model's lack of a
// custom paper keeps the list empty.
TEST_F(UserPapers, ModelWithoutCustomPaperHasNone) {
  StoreRecords(printer_, {Record(u"Envelope X", 1200, 2400, 0)});
  HandInstance inst(g_ModelTable.pEntries[0].pDescriptor, names_, &uiHost_);
  auto s = SettingsFor(inst, printer_);
  EXPECT_FALSE(LoadUserPapers(inst.get(), s.data()));
  EXPECT_EQ(GetUserPaperCount(inst.get(), s.data()), 0);
  EXPECT_EQ(ResolveUserPaperId(inst.get(), s.data(), 257), 257);
}

// The highest id, 258, is placed mid-table on purpose. Counting on from the last record would give
// 256 + 1 = 257, which a model paper already uses.
TEST_F(UserPapers, FirstIdFollowsTheHighestModelId) {
  PaperGeometry g{100, 100, 90, 90, 5, 5};
  std::vector<PaperRecord> papers = {{1, 7085, &g, &g, 0, PUC_Inch, 0, nullptr, {0, nullptr}},
                                     {258, 7086, &g, &g, 0, PUC_Inch, 0, nullptr, {0, nullptr}},
                                     {257, 7086, &g, &g, 0, PUC_Inch, 0, nullptr, {0, nullptr}},
                                     {256, 7500, &g, &g, 0, PUC_Inch, 0, nullptr, {0, nullptr}}};
  model_.descriptor.dwPaperCount = 4;
  // The descriptor borrows the local table, which is declared before the instance and so outlives
  // it.
  model_.descriptor.pPaperTable = papers.data();
  StoreRecords(printer_, {Record(u"P", 10, 10, 0)});
  HandInstance inst(&model_.descriptor, names_, &uiHost_);
  auto s = SettingsFor(inst, printer_);
  EXPECT_EQ(GetFirstUserPaperId(inst.get(), s.data()), 259);
}

TEST_F(UserPapers, StoredValuesAreReadWithinLimits) {
  std::vector<UserPaperRecord> seventeen;
  // Seventeen records are one more than the capacity SettingsFor sets.
  for (int i = 0; i < 17; ++i) seventeen.push_back(Record(u"P", 100 + i, 100, 0));
  StoreRecords(printer_, seventeen);
  {
    HandInstance ui(&model_.descriptor, names_, &uiHost_);
    auto s = SettingsFor(ui, printer_);
    EXPECT_EQ(GetUserPaperCount(ui.get(), s.data()), 0);  // more than the default 16: not read at all
    // The cached result was made under the old capacity, so it is dropped before each change of
    // limit or stored value.
    FreeUserPapers();
    // A capacity from the settings is clamped to 1..1000.
    DocumentBlock(s.data())->iClientTime = 5000;
    // 5000 is cut to 1000, which leaves ample room for 17 records.
    EXPECT_EQ(GetUserPaperCount(ui.get(), s.data()), 17);
    FreeUserPapers();
    DocumentBlock(s.data())->iClientTime = 0;
    StoreRecords(printer_, {Record(u"P", 10, 10, 0)});
    // 0 is raised to 1, so a single record just fits.
    EXPECT_EQ(GetUserPaperCount(ui.get(), s.data()), 1);
    FreeUserPapers();
  }
  StoreRecords(printer_, seventeen);
  HandInstance gdi(&model_.descriptor, names_, &gdiHost_);
  auto s = SettingsFor(gdi, printer_);
  EXPECT_EQ(GetUserPaperCount(gdi.get(), s.data()), 17);  // the graphics side takes the whole value
  // A name that fills its 64 characters is handed out bounded.
  UserPaperRecord longName{};
  for (auto& ch : longName.szPaperName) ch = u'N';
  StoreRecords(printer_, {longName});
  FreeUserPapers();
  WCHAR name[100];
  // The buffer is longer than the field, so the 64 characters must come from the field's own
  // bound.
  ASSERT_TRUE(GetUserPaperName(gdi.get(), s.data(), 0, name, 100));
  EXPECT_EQ(std::u16string(name).size(), 64u);
  // Without a printer the graphics side builds nothing.
  SessionBlock(gdi.get(), s.data())->hPrinter = 0;
  FreeUserPapers();
  EXPECT_FALSE(LoadUserPapers(gdi.get(), s.data()));
}

TEST_F(UserPapers, UpmFileNamedByTheSettings) {
  WCHAR path[MAX_PATH];
  std::u16string longName(300, u'x');
  // 300 characters cannot fit in MAX_PATH, and the call reports failure instead of cutting the
  // name.
  EXPECT_FALSE(BuildUpmFilePath(path, MAX_PATH, longName.c_str()));
  ASSERT_TRUE(BuildUpmFilePath(path, MAX_PATH, u"a/b\\c"));
  // Both kinds of separator become underscores, so the name stays a single file in the system
  // directory.
  EXPECT_EQ(std::u16string(path), qz::SystemDirectory() + u"\\a_b_c.upm");

  HandInstance inst(&model_.descriptor, names_, &uiHost_);
  auto s = SettingsFor(inst, printer_);
  DocumentSettingsBlock* d = DocumentBlock(s.data());
  d->iClientTime1 = 1;  // source: a ".upm" file
  std::memcpy(d->szUID, u"a/b\\c", 6 * sizeof(WCHAR));
  // No file yet: a valid store without records.
  EXPECT_TRUE(LoadUserPapers(inst.get(), s.data()));
  EXPECT_EQ(GetUserPaperCount(inst.get(), s.data()), 0);
  // The UI side keeps the base name with the printer.
  WCHAR stored[64] = {};
  DWORD got = 0, type = 0;
  ASSERT_EQ(GetPrinterDataW(printer_, W(kUserPaperValueName), &type, reinterpret_cast<BYTE*>(stored), sizeof(stored),
                            &got),
            DWORD(ERROR_SUCCESS));
  // The same printer value holds either binary records or a file's base name; its type tells the
  // two apart.
  EXPECT_EQ(type, DWORD(REG_SZ));
  // The name is kept as entered; separators are replaced only when the path is built.
  EXPECT_EQ(std::u16string(stored), u"a/b\\c");

  // The empty store from the missing file is cached, so it must go before the new file can be
  // seen.
  FreeUserPapers();
  std::vector<UserPaperRecord> records = {Record(u"F1", 10, 10, 0), Record(u"F2", 20, 20, 0), Record(u"F3", 30, 30, 0)};
  HANDLE f = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  const BYTE tail[10] = {};
  WriteFile(f, records.data(), DWORD(records.size() * sizeof(UserPaperRecord)), &written, nullptr);
  WriteFile(f, tail, sizeof(tail), &written, nullptr);  // a rest shorter than a record
  // The file was opened without sharing, so it has to be closed before the papers can be read from
  // it.
  CloseHandle(f);
  EXPECT_EQ(GetUserPaperCount(inst.get(), s.data()), 3);

  // The graphics side reads the name from the printer and the whole file.
  HandInstance gdi(&model_.descriptor, names_, &gdiHost_);
  auto g = SettingsFor(gdi, printer_);
  DocumentBlock(g.data())->iClientTime1 = 1;
  EXPECT_EQ(GetUserPaperCount(gdi.get(), g.data()), 3);
}

// One instance serves both printers, and the handle in the settings picks the store. The differing
// counts, 1 and 2, reveal a mix-up, and the third call checks that loading the second printer did
// not disturb the first.
TEST_F(UserPapers, CacheIsKeptPerPrinter) {
  HANDLE other = AddPrinter(u"Other Printer");
  StoreRecords(printer_, {Record(u"A", 10, 10, 0)});
  StoreRecords(other, {Record(u"B", 10, 10, 0), Record(u"C", 20, 20, 0)});
  HandInstance inst(&model_.descriptor, names_, &uiHost_);
  auto s1 = SettingsFor(inst, printer_);
  auto s2 = SettingsFor(inst, other);
  EXPECT_EQ(GetUserPaperCount(inst.get(), s1.data()), 1);
  EXPECT_EQ(GetUserPaperCount(inst.get(), s2.data()), 2);
  EXPECT_EQ(GetUserPaperCount(inst.get(), s1.data()), 1);
}

// Graphics-side translations free the papers after each one; other threads translate
// and free at the same time. The sanitizers catch any use of a freed store.
TEST_F(UserPapers, TranslationsAndFreesFromSeveralThreads) {
  StoreRecords(printer_, {Record(u"Envelope X", 1200, 2400, 1), Record(u"Half A4", 1240, 1754, 1)});
  HandInstance gdi(&model_.descriptor, names_, &gdiHost_);
  // Worker threads only ever set this flag to true; the check itself is made on the main thread
  // after the joins.
  std::atomic<bool> wrong{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      // Each thread has its own settings buffer, so the threads share only the instance, the
      // printer and the cached papers.
      auto s = SettingsFor(gdi, printer_);
      for (int i = 0; i < 100; ++i) {
        DocumentBlock(s.data())->dmPaperSize = 271;
        UpdatePrivateDevmode(gdi.get(), s.data());
        // Id 271 is the second user paper, position 24 + 1. It must come out the same even when
        // another thread has just freed the papers.
        if (DocumentBlock(s.data())->iPaperSize != 25) wrong = true;
      }
    });
  threads.emplace_back([] {
    for (int i = 0; i < 200; ++i) FreeUserPapers();
  });
  // The threads hold references to gdi and wrong, so all must finish before the result is read and
  // these locals are destroyed.
  for (auto& t : threads) t.join();
  EXPECT_FALSE(wrong);
}

}  // namespace
