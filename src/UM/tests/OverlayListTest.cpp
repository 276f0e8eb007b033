// The printer's overlay list: the in-memory operations on the stored bytes, and the
// MacroInfo values kept in the printer data of an installed printer.
#include <gtest/gtest.h>

#include <qz/platform.h>
#include <windows.h>
#include <winspool.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "MacroCreateName.h"
#include "OverlayList.h"
#include "UiFixture.h"

namespace {

// A copy of one walked record, so a result outlives the list it came from. The defaulted
// comparison covers the four fields, so comparing two vectors of entries also checks the order of
// the records.
struct Entry {
  DWORD id;
  DWORD dest;
  std::u16string path;
  std::u16string title;
  bool operator==(const Entry&) const = default;
};

// Answering 1 lets the walk go on to the next record; StopAtSecond shows that 0 ends it.
int Collect(MacroDataList*, MacroDataRecord* r, WCHAR* path, WCHAR* title, void* context) {
  static_cast<std::vector<Entry>*>(context)->push_back({r->dwId, r->dwDest, path, title});
  return 1;
}

// Also checks that the walk ran to its end (1). An empty list and a damaged one must answer 1 too,
// since the tests call this on both.
std::vector<Entry> Entries(MacroDataList& list) {
  std::vector<Entry> out;
  EXPECT_EQ(WalkMacroData(&list, Collect, &out), 1);
  return out;
}

// 24 is the 20-byte header plus the two-byte NULs of path and title. An 11-character path with an
// 8-character title takes 24 + 2 * 19 = 62 bytes.
DWORD RecordSize(const std::u16string& path, const std::u16string& title) {
  return DWORD(24 + 2 * (path.size() + title.size()));
}

// A list that owns a copy of the given bytes.
MacroDataList ListOf(const std::vector<BYTE>& bytes) {
  // Empty input still gets a one-byte block, so pData points at real storage while cbSize stays 0.
  // The caller releases the block with FreeMacroDataList.
  MacroDataList list{DWORD(bytes.size()), static_cast<BYTE*>(AllocZeroed(bytes.size() ? bytes.size() : 1))};
  if (!bytes.empty()) std::memcpy(list.pData, bytes.data(), bytes.size());
  return list;
}

std::vector<BYTE> BytesOf(const MacroDataList& list) { return {list.pData, list.pData + list.cbSize}; }

// Grows the vector with zeros when the field lies past its end, and otherwise overwrites in place.
// The copy goes through memcpy because a field may be unaligned: the second record's title offset
// in the damage test sits at byte 42 + 16 = 58.
void PutU32(std::vector<BYTE>& b, size_t at, DWORD v) {
  if (b.size() < at + 4) b.resize(at + 4);
  std::memcpy(b.data() + at, &v, 4);
}
void PutText(std::vector<BYTE>& b, size_t at, const std::u16string& text) {
  if (b.size() < at + 2 * text.size()) b.resize(at + 2 * text.size());
  std::memcpy(b.data() + at, text.data(), 2 * text.size());
}

// One well-formed stored record.
std::vector<BYTE> Record(DWORD id, const std::u16string& path, const std::u16string& title) {
  std::vector<BYTE> b;
  // The title follows the path's NUL directly. For C:\g.prn (8 characters) it starts at 20 + 2 * 9
  // = 38, and with the title G and its NUL the record ends at 42, which is what RecordSize gives.
  const DWORD titleOffset = DWORD(20 + 2 * (path.size() + 1));
  PutU32(b, 0, RecordSize(path, title));
  PutU32(b, 4, id);
  PutU32(b, 8, 0);
  PutU32(b, 12, 20);
  PutU32(b, 16, titleOffset);
  // The NUL is appended explicitly because PutText copies just the characters counted by size().
  PutText(b, 20, path + u'\0');
  PutText(b, titleOffset, title + u'\0');
  return b;
}

class OverlayListTest : public qz::test::MachineTest {
 protected:
  void TearDown() override { FreeMacroDataList(&list_); }
  // Zero-initialised, which is the valid empty list that AddOverlayRecord can start from.
  MacroDataList list_{};
};

TEST_F(OverlayListTest, RecordsAreStoredInTheirByteLayoutWithATerminator) {
  EXPECT_EQ(FindFreeOverlayId(&list_), 1u);
  EXPECT_TRUE(Entries(list_).empty());

  MacroDataRecord* r = AddOverlayRecord(&list_, u"C:\\ov\\a.prn", u"\"Letter\"", 1, kOverlayInPrinter);
  ASSERT_NE(r, nullptr);
  const DWORD size = RecordSize(u"C:\\ov\\a.prn", u"\"Letter\"");
  // The extra 20 bytes are the terminator, a header's worth of zeros after the last record: 62 +
  // 20 = 82 here.
  ASSERT_EQ(list_.cbSize, size + 20);
  std::vector<BYTE> expected = Record(1, u"C:\\ov\\a.prn", u"\"Letter\"");
  PutU32(expected, 8, kOverlayInPrinter);
  expected.resize(size + 20);
  EXPECT_EQ(BytesOf(list_), expected);
  EXPECT_EQ(std::u16string(GetOverlayRecordTitle(r)), u"\"Letter\"");

  // No title: an empty one.
  ASSERT_NE(AddOverlayRecord(&list_, u"C:\\ov\\b.prn", nullptr, 2, kOverlayOnComputer), nullptr);
  // The new record is written over the old terminator and a new one follows it, so 20 is counted
  // once: 62 + 46 + 20 = 128.
  EXPECT_EQ(list_.cbSize, size + RecordSize(u"C:\\ov\\b.prn", u"") + 20);
  EXPECT_EQ(Entries(list_), (std::vector<Entry>{{1, 1, u"C:\\ov\\a.prn", u"\"Letter\""}, {2, 0, u"C:\\ov\\b.prn", u""}}));
}

TEST_F(OverlayListTest, FindsAddsAgainAndRemovesByExactPath) {
  ASSERT_NE(AddOverlayRecord(&list_, u"C:\\a.prn", u"A", 1, 0), nullptr);
  ASSERT_NE(AddOverlayRecord(&list_, u"C:\\b.prn", u"B", 2, 1), nullptr);
  ASSERT_NE(AddOverlayRecord(&list_, u"C:\\d.prn", u"D", 4, 0), nullptr);
  // Ids 1, 2 and 4 are taken, so the answer is the lowest gap and not the highest id plus one.
  EXPECT_EQ(FindFreeOverlayId(&list_), 3u);

  // Paths are compared exactly: a path differing in case is another overlay.
  EXPECT_EQ(FindOverlayRecord(&list_, u"c:\\B.PRN"), nullptr);
  MacroDataRecord* b = FindOverlayRecord(&list_, u"C:\\b.prn");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(DWORD(b->dwId), 2u);
  ASSERT_NE(AddOverlayRecord(&list_, u"C:\\B.PRN", u"B2", 5, 0), nullptr);
  EXPECT_EQ(Entries(list_).size(), 4u);

  // Adding a path again replaces its record, which goes to the end of the list.
  ASSERT_NE(AddOverlayRecord(&list_, u"C:\\a.prn", u"A again", 6, 1), nullptr);
  EXPECT_EQ(Entries(list_), (std::vector<Entry>{{2, 1, u"C:\\b.prn", u"B"},
                                                {4, 0, u"C:\\d.prn", u"D"},
                                                {5, 0, u"C:\\B.PRN", u"B2"},
                                                {6, 1, u"C:\\a.prn", u"A again"}}));
  // Adding C:\a.prn again under id 6 released id 1, which makes it the lowest free one.
  EXPECT_EQ(FindFreeOverlayId(&list_), 1u);

  // Removal answers the walk's result: 0 removed, 1 none matched.
  EXPECT_EQ(RemoveOverlayRecord(&list_, u"C:\\d.prn"), 0);
  EXPECT_EQ(RemoveOverlayRecord(&list_, u"C:\\d.prn"), 1);
  EXPECT_EQ(FindOverlayRecord(&list_, u"C:\\d.prn"), nullptr);
  EXPECT_EQ(Entries(list_), (std::vector<Entry>{{2, 1, u"C:\\b.prn", u"B"},
                                                {5, 0, u"C:\\B.PRN", u"B2"},
                                                {6, 1, u"C:\\a.prn", u"A again"}}));

  // The overlay dialog counts its way to a selected path.
  std::u16string macro = u"C:\\B.PRN";
  OverlayListBinding binding{};
  binding.szMacro = macro.data();
  EXPECT_EQ(WalkMacroData(&list_, CountToPathProc, &binding), 0);
  // The count starts at 1 for the first record: C:\b.prn is 1 and C:\B.PRN is 2. Matching without
  // regard to case would have stopped at 1.
  EXPECT_EQ(binding.wSelected, 2);
}

TEST_F(OverlayListTest, RemovalKeepsTheSizeAndStaleSpaceIsReused) {
  ASSERT_NE(AddOverlayRecord(&list_, u"C:\\only.prn", u"T", 1, 0), nullptr);
  const DWORD stored = list_.cbSize;
  EXPECT_EQ(RemoveOverlayRecord(&list_, u"C:\\only.prn"), 0);
  EXPECT_EQ(list_.cbSize, stored);
  // The terminator has moved to the front. The walk stops there although cbSize still covers the
  // removed record's old space.
  EXPECT_EQ(std::vector<BYTE>(list_.pData, list_.pData + 20), std::vector<BYTE>(20, 0));
  EXPECT_TRUE(Entries(list_).empty());

  ASSERT_NE(AddOverlayRecord(&list_, u"C:\\long-name-one.prn", u"first", 1, 0), nullptr);
  ASSERT_NE(AddOverlayRecord(&list_, u"C:\\two.prn", u"", 2, 0), nullptr);
  const DWORD grown = list_.cbSize;
  // The 68 bytes left by the removed record are taken up first, so the total is just 74 + 44 + 20
  // = 138, with nothing added for the earlier contents.
  EXPECT_EQ(grown, RecordSize(u"C:\\long-name-one.prn", u"first") + RecordSize(u"C:\\two.prn", u"") + 20);
  EXPECT_EQ(RemoveOverlayRecord(&list_, u"C:\\long-name-one.prn"), 0);
  // A record that fits the stale bytes after the terminator takes them.
  ASSERT_NE(AddOverlayRecord(&list_, u"C:\\3.prn", u"x", 3, 0), nullptr);
  EXPECT_EQ(list_.cbSize, grown);
  EXPECT_EQ(Entries(list_), (std::vector<Entry>{{2, 0, u"C:\\two.prn", u""}, {3, 0, u"C:\\3.prn", u"x"}}));
  // One that does not makes the value grow by exactly its size.
  const DWORD bigger = RecordSize(u"C:\\a-much-longer-overlay-name.prn", u"long title");
  ASSERT_NE(AddOverlayRecord(&list_, u"C:\\a-much-longer-overlay-name.prn", u"long title", 4, 0), nullptr);
  // The record needs 110 bytes and 32 are stale, yet the size grows by the full 110, not by the
  // missing 78.
  EXPECT_EQ(list_.cbSize, grown + bigger);
  EXPECT_EQ(Entries(list_).size(), 3u);
}

// Removes the records of overlays in the printer in place, as the delete-all command does.
int RemoveInPrinter(MacroDataList* list, MacroDataRecord* r, WCHAR*, WCHAR*, void* context) {
  ++*static_cast<int*>(context);
  if (r->dwDest != kOverlayInPrinter) return 1;
  BYTE* at = reinterpret_cast<BYTE*>(r);
  BYTE* next = at + r->cbRecord;
  // Moves everything behind the record down over it, terminator included. Source and destination
  // overlap, hence memmove. cbSize is left alone, so the tail keeps stale bytes.
  std::memmove(at, next, size_t(list->pData + list->cbSize - next));
  // 2 tells the removing walk that another record now lies at this address, so it must look here
  // again instead of stepping on by a record size.
  return 2;
}
int StopAtSecond(MacroDataList*, MacroDataRecord*, WCHAR*, WCHAR*, void* context) {
  return ++*static_cast<int*>(context) == 2 ? 0 : 1;
}

TEST_F(OverlayListTest, TheRemovingWalkStaysOnTheRecordThatMovedDown) {
  // The two leading 1s put a removable record right behind a removed one; a walk that stepped on
  // after a removal would miss it. The final 1 checks removal just before the terminator.
  const DWORD dests[] = {1, 1, 0, 1, 0, 1};
  for (DWORD i = 0; i < 6; ++i) {
    const std::u16string path = u"C:\\o" + std::u16string(1, char16_t(u'0' + i)) + u".prn";
    ASSERT_NE(AddOverlayRecord(&list_, path.c_str(), nullptr, i + 1, dests[i]), nullptr);
  }
  int stops = 0;
  EXPECT_EQ(WalkMacroData(&list_, StopAtSecond, &stops), 0);
  EXPECT_EQ(stops, 2);

  int visited = 0;
  EXPECT_EQ(WalkMacroDataRemoving(&list_, RemoveInPrinter, &visited), 1);
  // Six calls for six records: none was skipped and none was seen twice. Ids 3 and 5, the two with
  // destination 0, remain.
  EXPECT_EQ(visited, 6);
  EXPECT_EQ(Entries(list_), (std::vector<Entry>{{3, 0, u"C:\\o2.prn", u""}, {5, 0, u"C:\\o4.prn", u""}}));
}

TEST_F(OverlayListTest, DamagedBytesEndTheWalkBeforeTheDamage) {
  const std::vector<BYTE> good = Record(7, u"C:\\g.prn", u"G");
  const DWORD n = DWORD(good.size());
  struct Case {
    const char* what;
    std::vector<BYTE> bytes;
    size_t records;  // records walked before the damage
  };
  auto withTerminator = [](std::vector<BYTE> b) {
    b.resize(b.size() + 20);
    return b;
  };
  // Overwrites one header field of the good record and gives the value room for a terminator.
  // Passing 10 as extra leaves less than the 20 bytes a terminator needs.
  auto patched = [&](size_t at, DWORD v, size_t extra = 20) {
    std::vector<BYTE> b = good;
    PutU32(b, at, v);
    b.resize(n + extra);
    return b;
  };
  std::vector<BYTE> twoThenBad = withTerminator(good);
  // Cuts the terminator off again so that the second record starts right at n, where the walk
  // looks for it.
  twoThenBad.resize(n);
  twoThenBad.insert(twoThenBad.end(), good.begin(), good.end());
  PutU32(twoThenBad, n + 16, 2 * n);  // the second record's title lies outside it
  twoThenBad.resize(2 * n + 20);
  std::vector<BYTE> pathUnterminated = withTerminator(good);
  // Fills bytes 20 to 37, the path with its NUL. The title's own NUL at byte 40 is still there, so
  // the search for the path's end must stop at the title offset 38.
  std::memset(pathUnterminated.data() + 20, 'x', 18);  // 9 characters, no NUL before the title
  std::vector<BYTE> titleUnterminated = withTerminator(good);
  // Replaces the title's NUL, the last two bytes of the record. Zeros of the terminator follow at
  // once, so a search running beyond the record would wrongly accept this title.
  PutText(titleUnterminated, n - 2, u"y");
  // With n = 42, the patched sizes are 142 (past the value), 41 (odd) and 22 (below the minimum of
  // 24). The 0xEE bytes check that nothing behind the terminator is read as a record.
  const Case cases[] = {
      {"value of 20 bytes", std::vector<BYTE>(good.begin(), good.begin() + 20), 0},
      {"first record size 0", withTerminator(std::vector<BYTE>(n, 0)), 0},
      {"good record", withTerminator(good), 1},
      {"good record, stale bytes after the terminator", [&] {
         std::vector<BYTE> b = withTerminator(good);
         b.insert(b.end(), 40, 0xEE);
         return b;
       }(), 1},
      {"record larger than the value", patched(0, n + 100), 0},
      {"record without room for its terminator", patched(0, n, 10), 0},
      {"odd record size", patched(0, n - 1), 0},
      {"record smaller than a header and two NULs", patched(0, 22), 0},
      {"path offset not 20", patched(12, 22), 0},
      {"title offset past the record", patched(16, n), 0},
      {"title offset inside the header", patched(16, 8), 0},
      {"path without its NUL", pathUnterminated, 0},
      {"title without its NUL", titleUnterminated, 0},
      {"second record damaged", twoThenBad, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MacroDataList list = ListOf(c.bytes);
    EXPECT_EQ(Entries(list).size(), c.records);
    // The records that survive have id 7, so 1 is free in every case.
    EXPECT_EQ(FindFreeOverlayId(&list), 1u);
    EXPECT_EQ(RemoveOverlayRecord(&list, u"C:\\g.prn"), c.records ? 0 : 1);
    FreeMacroDataList(&list);
    // Adding to a damaged list writes over the damage and ends the list well.
    list = ListOf(c.bytes);
    ASSERT_NE(AddOverlayRecord(&list, u"C:\\new.prn", u"N", 9, 0), nullptr);
    std::vector<Entry> after = Entries(list);
    // The records before the damage survive and the new one follows them; what lay behind the
    // damage is gone.
    ASSERT_EQ(after.size(), c.records + 1);
    EXPECT_EQ(after.back(), (Entry{9, 0, u"C:\\new.prn", u"N"}));
    FreeMacroDataList(&list);
  }
}

// ---------------------------------------------------------------- printer data

class OverlayPrinterDataTest : public InstalledPrinter {
 protected:
  // The base class comes first because the printer must be installed before it can be opened. Full
  // access is needed for the tests that write printer data.
  void SetUp() override {
    InstalledPrinter::SetUp();
    PRINTER_DEFAULTSW admin{nullptr, nullptr, PRINTER_ALL_ACCESS};
    ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(kPrinter), &printer_, &admin));
  }
  // Runs even when SetUp failed, so the handle may still be null. It is closed before the base
  // class takes down the printer.
  void TearDown() override {
    FreeMacroDataList(&list_);
    if (printer_) ClosePrinter(printer_);
    InstalledPrinter::TearDown();
  }
  // Reads the value straight from the registry, so a test can check the stored bytes and type
  // independently of the loading functions. The first query fetches the size, the second the data.
  std::vector<BYTE> RegistryValue(const char16_t* name, DWORD* type) {
    HKEY key = nullptr;
    const std::u16string path = std::u16string(kPrinterDataKeyFormat) + kPrinter + u"\\MacroInfo";
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
    DWORD cb = 0;
    RegQueryValueExW(key, name, nullptr, type, nullptr, &cb);
    std::vector<BYTE> data(cb);
    EXPECT_EQ(RegQueryValueExW(key, name, nullptr, type, data.data(), &cb), ERROR_SUCCESS);
    RegCloseKey(key);
    return data;
  }
  // Stores raw bytes without going through SaveMacroData, which lets a test plant damaged values.
  // Returns a Win32 error code, so success is 0, unlike the Save and Write functions, which answer
  // 1.
  DWORD Put(const char16_t* name, DWORD type, const std::vector<BYTE>& bytes) {
    return SetPrinterDataExW(printer_, kMacroInfoKey, name, type, const_cast<BYTE*>(bytes.data()),
                             DWORD(bytes.size()));
  }

  HANDLE printer_ = nullptr;
  MacroDataList list_{};
};

TEST_F(OverlayPrinterDataTest, TheListIsSavedAndLoadedAsMacroData) {
  // No value: nothing is read and the list is left as it was.
  ASSERT_NE(AddOverlayRecord(&list_, u"C:\\keep.prn", u"K", 1, 0), nullptr);
  const std::vector<BYTE> kept = BytesOf(list_);
  // A missing value answers 0 like a damaged one, but keeps the caller's list; a damaged value
  // empties it.
  EXPECT_EQ(LoadMacroData(printer_, &list_), 0);
  EXPECT_EQ(BytesOf(list_), kept);
  EXPECT_EQ(LoadMacroData(nullptr, &list_), 0);
  EXPECT_EQ(SaveMacroData(nullptr, &list_), 0);

  ASSERT_NE(AddOverlayRecord(&list_, u"C:\\second.prn", u"S", 2, 1), nullptr);
  // Removing a record before saving leaves stale bytes in the list, so the comparison below shows
  // that the full cbSize is stored, not just the live records.
  EXPECT_EQ(RemoveOverlayRecord(&list_, u"C:\\keep.prn"), 0);
  ASSERT_EQ(SaveMacroData(printer_, &list_), 1);
  DWORD type = 0;
  EXPECT_EQ(RegistryValue(u"MacroData", &type), BytesOf(list_));  // stale bytes included
  EXPECT_EQ(type, DWORD(REG_BINARY));

  MacroDataList back{};
  ASSERT_EQ(LoadMacroData(printer_, &back), 1);
  EXPECT_EQ(BytesOf(back), BytesOf(list_));
  EXPECT_EQ(Entries(back), (std::vector<Entry>{{2, 1, u"C:\\second.prn", u"S"}}));
  FreeMacroDataList(&back);

  // A user without administer access reads but cannot write.
  OpenedPrinter user(kPrinter, PRINTER_ACCESS_USE);
  ASSERT_NE(user.get(), nullptr);
  ASSERT_EQ(LoadMacroData(user.get(), &back), 1);
  EXPECT_EQ(SaveMacroData(user.get(), &back), 0);
  EXPECT_EQ(WriteMacroDefaultDir(user.get(), u"C:\\x"), 0);
  FreeMacroDataList(&back);
}

TEST_F(OverlayPrinterDataTest, ADamagedValueIsRefusedWithAClearError) {
  std::vector<BYTE> bytes = Record(1, u"C:\\a.prn", u"A");
  const std::vector<BYTE> second = Record(2, u"C:\\b.prn", u"B");
  bytes.insert(bytes.end(), second.begin(), second.end());
  // The offset is taken before the terminator is added, while the second record still ends the
  // vector: 84 - 42 = 42.
  PutU32(bytes, bytes.size() - second.size(), 0x7FFFFFF0);  // the second record's size runs past the end
  bytes.resize(bytes.size() + 20);
  ASSERT_EQ(Put(u"MacroData", REG_BINARY, bytes), DWORD(ERROR_SUCCESS));
  // Gives the list contents beforehand, so the checks below prove that the failed load cleared it.
  ASSERT_NE(AddOverlayRecord(&list_, u"C:\\old.prn", u"", 1, 0), nullptr);
  qz::ClearDebugLines();
  SetLastError(0);
  // The walk would still deliver the intact first record of such bytes; loading is stricter and
  // refuses the whole value.
  EXPECT_EQ(LoadMacroData(printer_, &list_), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_DATA));
  EXPECT_EQ(list_.pData, nullptr);
  EXPECT_EQ(list_.cbSize, 0u);
  bool reported = false;
  for (const std::u16string& line : qz::DebugLines())
    reported |= line.find(u"overlay list is damaged") != std::u16string::npos;
  EXPECT_TRUE(reported);

  // A value of no record at all reads as an empty list.
  ASSERT_EQ(Put(u"MacroData", REG_BINARY, std::vector<BYTE>(12, 0)), DWORD(ERROR_SUCCESS));
  ASSERT_EQ(LoadMacroData(printer_, &list_), 1);
  EXPECT_EQ(list_.cbSize, 12u);
  EXPECT_TRUE(Entries(list_).empty());
}

TEST_F(OverlayPrinterDataTest, DefaultFolderAndCaptureFile) {
  EXPECT_EQ(ReadMacroDefaultDir(printer_), nullptr);
  ASSERT_EQ(WriteMacroDefaultDir(printer_, u"C:\\Overlays"), 1);
  DWORD type = 0;
  const std::vector<BYTE> stored = RegistryValue(u"MacroDefaultDir", &type);
  EXPECT_EQ(type, DWORD(REG_SZ));
  // 11 characters and the NUL, two bytes each: 24 bytes.
  EXPECT_EQ(stored.size(), 2u * 12);
  WCHAR* dir = ReadMacroDefaultDir(printer_);
  ASSERT_NE(dir, nullptr);
  EXPECT_EQ(std::u16string(dir), u"C:\\Overlays");
  FreeBlock(dir);

  // A value stored without its NUL, of an odd size, still reads as a terminated string.
  ASSERT_EQ(Put(u"MacroDefaultDir", REG_SZ, {'D', 0, ':', 0, '\\', 0, 'o'}), DWORD(ERROR_SUCCESS));
  dir = ReadMacroDefaultDir(printer_);
  ASSERT_NE(dir, nullptr);
  EXPECT_EQ(std::u16string(dir), std::u16string(u"D:\\") + char16_t('o'));
  FreeBlock(dir);

  const std::u16string capture = u"C:\\Overlays\\next.prn";
  // The length is in bytes and leaves out the NUL: 20 characters are stored as 40 bytes, so the
  // reader has to end the string itself.
  ASSERT_EQ(WriteMacroCreateName(nullptr, kPrinter, reinterpret_cast<const BYTE*>(capture.data()),
                                 DWORD(2 * capture.size())),
            1);
  EXPECT_EQ(qz::ReadMacroCreateName(kPrinter), capture);
  EXPECT_EQ(RegistryValue(u"MacroCreateName", &type).size(), 2 * capture.size());
  EXPECT_EQ(type, DWORD(REG_BINARY));
  // No data with length 0 clears the name, which then reads back as an empty string.
  ASSERT_EQ(WriteMacroCreateName(nullptr, kPrinter, nullptr, 0), 1);
  EXPECT_EQ(qz::ReadMacroCreateName(kPrinter), u"");
  // A printer name of 400 characters is refused with 0.
  EXPECT_EQ(WriteMacroCreateName(nullptr, std::u16string(400, u'p').c_str(), nullptr, 0), 0);
}

TEST_F(OverlayPrinterDataTest, TitlesComeFromTheFileHeaderOrTheFileName) {
  namespace fs = std::filesystem;
  const fs::path folder = qz::HostPath(u"C:\\Overlays");
  fs::create_directories(folder);
  const std::string header = "\x1b%0BCOM";
  struct Case {
    const char* file;
    std::string bytes;
    std::u16string title;
  };
  // A quote that is never closed bounds the title at 512 characters: the opening quote, 510
  // letters, and a closing quote in the last place. The same rule turns "ab into "a" in short.prn,
  // and a lone quote stays one quote.
  std::string unclosed = header + "\"" + std::string(600, 'L');
  std::u16string unclosedTitle = u"\"" + std::u16string(510, u'L') + u"\"";
  const Case cases[] = {
      {"quoted.prn", header + "\"Company Letter\"\r\nrest \"of\" the file", u"\"Company Letter\""},
      {"unclosed.prn", unclosed, unclosedTitle},
      {"short.prn", header + "\"ab", u"\"a\""},
      {"lone.prn", header + "\"", u"\""},
      {"empty.prn", header + "\"\"", u"\"\""},
      {"bare.prn", header, u"bare.prn"},
      {"unquoted.prn", header + "Title\"", u"unquoted.prn"},
      {"other.prn", "%!PS-Adobe-3.0\n", u"other.prn"},
      {"tiny.prn", "\x1b%0", u"tiny.prn"},
      {"nothing.prn", "", u"nothing.prn"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // the title is read. Binary mode keeps the line ends as given.
    std::ofstream(folder / c.file, std::ios::binary) << c.bytes;
    const std::u16string path = u"C:\\Overlays\\" + std::u16string(c.file, c.file + std::strlen(c.file));
    WCHAR* title = ReadOverlayTitle(path.c_str());
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(std::u16string(title), c.title);
    FreeBlock(title);
  }
  // A file that cannot be found gives null, whereas an existing file without a usable title gives
  // its own name.
  EXPECT_EQ(ReadOverlayTitle(u"C:\\Overlays\\absent.prn"), nullptr);

  // Only printer classes 1 and 2 read titles; the shipped model's class does not.
  WCHAR* title = GetOverlayTitle(u"C:\\Overlays\\quoted.prn", 2);
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(std::u16string(title), u"\"Company Letter\"");
  FreeBlock(title);
  DriverInstance* instance = Instance();
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(instance->pDescriptor->dwPrinterClass, 4u);
  // The same file gave its title for class 2, so the null here comes from the class and not from
  // the file.
  EXPECT_EQ(GetOverlayTitle(u"C:\\Overlays\\quoted.prn", instance->pDescriptor->dwPrinterClass), nullptr);
}

}  // namespace
