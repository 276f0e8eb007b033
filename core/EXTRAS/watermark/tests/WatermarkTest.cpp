// The watermark add-on's code linked in: its table, the list file against hostile
// contents and failed writes, the printing geometry and escapes, and the renderer on
// a raster DC.
#include <qz/platform.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <climits>

#include <fileapi.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>

#include "Raster.h"
#include "TempRoot.h"
#include "TestInstance.h"
#include "Watermark.h"
#include "WatermarkPrint.h"
#include "WatermarkRender.h"
#include "ShapedPeer.h"
#include "mdlib/SettingsBlocks.h"

namespace {

class WatermarkList : public qz::test::MachineTest {
 protected:
  void SetUp() override {
    ForgetPreparedListFile();
    language_ = LoadLibraryW(u"QZ2PS3L.DLL");
    ASSERT_NE(language_, nullptr);
    instance_ = std::make_unique<mdtest::HandInstance>(g_ModelTable.pEntries[0].pDescriptor, language_);
    settings_ = instance_->Settings();
    path_ = WatermarkListPath(inst());
    ASSERT_FALSE(path_.empty());
  }
  void TearDown() override {
    qz::SetMessageBoxResponder(nullptr);
    instance_.reset();
    if (language_) FreeLibrary(language_);
    ForgetPreparedListFile();
  }
  DriverInstance* inst() { return instance_->get(); }
  std::string Host() const { return qz::HostPath(path_); }
  void WriteRaw(const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(Host()).parent_path());
    std::ofstream(Host(), std::ios::binary) << bytes;
  }
  std::string Raw() const { return qz::test::ReadHostFile(Host()); }
  std::u16string Model() const { return instance_->get()->pszModelName; }
  std::vector<std::u16string> Texts() {
    std::vector<std::u16string> out;
    const int n = CountWatermarkItems(inst(), path_);
    for (int i = 1; i <= n; ++i) {
      WCHAR buf[128];
      GetWatermarkText(i, inst(), buf, 128, path_);
      out.emplace_back(buf);
    }
    return out;
  }
  static std::string Utf16(const std::u16string& s) {
    std::string out("\xFF\xFE", 2);
    for (char16_t c : s) out += char(c & 0xFF), out += char(c >> 8);
    return out;
  }

  HMODULE language_ = nullptr;
  std::unique_ptr<mdtest::HandInstance> instance_;
  std::vector<BYTE> settings_;
  std::u16string path_;
};

TEST(WatermarkTable, ConstantsAndDefaultBlock) {
  const AddOnFuncTable* t = GetFuncTable();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->dwVersion, 1235u);
  EXPECT_EQ(t->cbTable, 88u);
  EXPECT_EQ(t->dwModuleId, 6969u);
  EXPECT_EQ(t->cbDsBlock, 28u);
  EXPECT_EQ(t->cbPsBlock, 0u);
  EXPECT_EQ(t->cbSsBlock, 0u);
  const BYTE expected[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  ASSERT_NE(t->pDefaultDsBlock, nullptr);
  EXPECT_EQ(std::memcmp(t->pDefaultDsBlock, expected, 28), 0);
  EXPECT_EQ(t->pDefaultPsBlock, nullptr);
  EXPECT_EQ(t->pDefaultSsBlock, nullptr);
  EXPECT_NE(t->pfnReserved12, nullptr);
  EXPECT_EQ(t->pfnReserved13, nullptr);
  EXPECT_NE(t->pfnAddPages, nullptr);
  EXPECT_EQ(t->pfnClosePages, nullptr);
  EXPECT_EQ(t->pfnRunCommand, nullptr);
  EXPECT_EQ(t->pfnReserved17, nullptr);
  EXPECT_EQ(t->pfnReserved18, nullptr);
  EXPECT_NE(t->pfnDocumentEvent, nullptr);
  EXPECT_NE(t->pfnCommand, nullptr);
  const auto* ui = reinterpret_cast<const uintptr_t*>(t->pUiTable);
  ASSERT_NE(ui, nullptr);
  EXPECT_EQ(ui[0], 5u);
  EXPECT_EQ(ui[1], 28u);
  EXPECT_EQ(ui[2], reinterpret_cast<uintptr_t>(&WatermarkDrawPreview));
  EXPECT_EQ(ui[5], reinterpret_cast<uintptr_t>(&WatermarkDrawItem));
}

TEST_F(WatermarkList, SettingsNumbersFallBackToTheShippedValue) {
  EXPECT_EQ(ReadSettingNumber(language_, WSI_ModeSwitch, 7), 1);   // "1"
  EXPECT_EQ(ReadSettingNumber(language_, WSI_PageNumber, 7), 0);   // "0"
  EXPECT_EQ(ReadSettingNumber(language_, WSI_DefaultFace, 7), 7);  // not shipped
  EXPECT_EQ(ReadSettingNumber(language_, WSI_ListFileName, 7), 7);  // "QZWATER.INI": not digits
  EXPECT_EQ(ReadSettingNumber(nullptr, WSI_ModeSwitch, 3), 3);
}

TEST_F(WatermarkList, TheListIsSeededOnce) {
  EXPECT_EQ(WatermarkAddPages(inst(), nullptr, settings_.data()), 0);  // mode 1: no page of its own
  const std::vector<std::u16string> shipped = {u"TOP SECRET", u"CONFIDENTIAL", u"DRAFT",
                                               u"ORIGINAL",   u"COPY",         u"Kestvaldi"};
  EXPECT_EQ(Texts(), shipped);
  std::string raw = Raw();
  ASSERT_GE(raw.size(), 2u);
  EXPECT_EQ(raw.substr(0, 2), std::string("\xFF\xFE", 2));
  // A second run writes nothing.
  WritePrivateProfileStringW(Model().c_str(), u"Item1", u"0,0,0,0,0,0,400,0,0,50,Arial,MINE", path_.c_str());
  WatermarkAddPages(inst(), nullptr, settings_.data());
  EXPECT_EQ(Texts()[0], u"MINE");
}

TEST_F(WatermarkList, CommandsAreGated) {
  WatermarkAddPages(inst(), nullptr, settings_.data());  // the shipped list
  int prompts = 0;
  int answer = IDNO;
  qz::SetMessageBoxResponder([&](std::u16string_view text, std::u16string_view caption, UINT) {
    ++prompts;
    EXPECT_EQ(caption, u" Delete selected watermark?");
    EXPECT_EQ(text, u"DRAFT");
    return answer;
  });
  struct Case {
    DWORD moduleId;
    DWORD command;
    int result;
    int promptsAfter;
  } cases[] = {
      {5151, MAKELONG(2, 3), 0, 0},  // another add-on's id
      {6969, 0, 0, 0},               // no command
      {6969, MAKELONG(2, 0), 0, 0},  // delete without an item
      {6969, MAKELONG(2, 9), 0, 0},  // past the end of the list
      {6969, MAKELONG(0, 3), 0, 0},  // edit: the editor is not here
      {6969, MAKELONG(1, 0), 0, 0},  // add: likewise
      {6969, MAKELONG(7, 3), 0, 0},  // no such operation
      {6969, MAKELONG(2, 3), 0, 1},  // "No"
  };
  for (const Case& c : cases)
    EXPECT_EQ(WatermarkCommand(nullptr, inst(), settings_.data(), c.moduleId, c.command), c.result) << c.command;
  EXPECT_EQ(prompts, 1);
  EXPECT_EQ(Texts().size(), 6u);
  answer = IDYES;
  EXPECT_EQ(WatermarkCommand(nullptr, inst(), settings_.data(), 6969, MAKELONG(2, 3)), 1);
  EXPECT_EQ(Texts(), (std::vector<std::u16string>{u"TOP SECRET", u"CONFIDENTIAL", u"ORIGINAL", u"COPY", u"Kestvaldi"}));
}

TEST_F(WatermarkList, HostileValuesAreBoundedOrMissing) {
  const std::u16string longText(400, u'x');
  const std::u16string longFace(140, u'F');
  struct Case {
    std::u16string value;
    bool ok;
    std::u16string text;
  } cases[] = {
      {u"0,0,1,2,3,450,700,1,0,72,Arial,A, B", true, u"A, B"},
      {u"-150,-2,999,0,0,36001,5000,7,300,0,Arial,T", true, u"T"},
      {u"1,2,3,4,5,6,7,8,9,10,Arial", false, u""},               // ten commas
      {u"1,2,3,4,5,6,7,8,9", false, u""},
      {u"a,0,0,0,0,0,400,0,0,10,Arial,T", false, u""},           // not a number
      {u"0,-0-,0,0,0,0,400,0,0,10,Arial,T", false, u""},
      {u"0,0,-1,0,0,0,400,0,0,10,Arial,T", false, u""},          // a sign where none is allowed
      {u"0,0,0,0,0,0,4000000000,0,0,10,Arial,T", false, u""},    // more digits than fit
      {u"0,0,0,0,0,0,,0,0,10,Arial,T", false, u""},              // empty field
      {u"0,0,0,0,0,0,400,0,0,10," + longFace + u"," + longText, true, std::u16string(100, u'x')},
  };
  for (const Case& c : cases) {
    WatermarkItem item;
    EXPECT_EQ(ParseWatermarkValue(c.value, &item), c.ok) << qz::Narrow(c.value);
    if (!c.ok) continue;
    EXPECT_EQ(std::u16string(item.szText), c.text);
  }
  WatermarkItem item;
  ASSERT_TRUE(ParseWatermarkValue(u"-150,-2,999,0,0,36001,5000,7,300,0,Arial,T", &item));
  EXPECT_EQ(item.iX, -150);
  EXPECT_EQ(item.iY, -2);
  EXPECT_EQ(item.iRed, 255);
  EXPECT_EQ(item.iAngle, 36001 % 3600);
  EXPECT_EQ(item.iWeight, 1000);
  EXPECT_EQ(item.iItalic, 1);
  EXPECT_EQ(item.iCharset, 255);
  EXPECT_EQ(item.iSize, 1);
  ASSERT_TRUE(ParseWatermarkValue(u"0,0,0,0,0,0,400,0,0,10," + longFace + u",T", &item));
  EXPECT_EQ(std::u16string(item.szFace).size(), 100u);
  // Round trip, commas in the text included.
  ASSERT_TRUE(ParseWatermarkValue(u"-5,7,1,2,3,3150,700,1,2,48,Times New Roman,A, B", &item));
  EXPECT_EQ(FormatWatermarkValue(item), u"-5,7,1,2,3,3150,700,1,2,48,Times New Roman,A, B");
}

TEST_F(WatermarkList, HostileFilesListInOrderUpToTheFirstGap) {
  // ANSI file (Windows-1252) with stray keys, reordered items, a gap, an overlong
  // value and a malformed item.
  const std::string model = qz::Narrow(Model());
  std::string ansi = "[Other Model]\r\nItem1=0,0,0,0,0,0,400,0,0,10,Arial,OTHER\r\n[" + model +
                     "]\r\nStray=1\r\nitem3=0,0,0,0,0,0,400,0,0,10,Arial,THIRD\r\n"
                     "Item1=0,0,0,0,0,0,400,0,0,10,Arial,Caf\xE9\r\n"
                     "ITEM2=0,0,0,0,0,0,400,0,0,10,Arial," +
                     std::string(600, 'y') + "\r\nItem4=broken\r\nItem6=0,0,0,0,0,0,400,0,0,10,Arial,SIXTH\r\n";
  WriteRaw(ansi);
  EXPECT_EQ(CountWatermarkItems(inst(), path_), 4);
  std::vector<std::u16string> texts = Texts();
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts[0], u"Caf\u00E9");
  EXPECT_EQ(texts[1].size(), 100u);
  EXPECT_EQ(texts[2], u"THIRD");
  EXPECT_EQ(texts[3], u"");  // malformed: missing
  WatermarkItem item;
  EXPECT_EQ(LoadWatermarkItem(4, &item, inst()), 0);
  // The first write turns the file into UTF-16 with its mark; the ANSI text keeps
  // its characters and the new item takes the number after the last listed.
  ASSERT_TRUE(ParseWatermarkValue(u"0,0,0,0,0,0,400,0,0,10,Arial,NEW", &item));
  EXPECT_EQ(AddWatermarkItem(item, inst(), settings_.data()), 5);
  std::string raw = Raw();
  EXPECT_EQ(raw.substr(0, 6), std::string("\xFF\xFE\r\0\n\0", 6));
  EXPECT_EQ(Texts()[0], u"Caf\u00E9");
  EXPECT_EQ(Texts()[4], u"NEW");
  WCHAR buf[64];
  GetPrivateProfileStringW(u"Other Model", u"Item1", u"", buf, 64, path_.c_str());
  EXPECT_EQ(std::u16string(buf), u"0,0,0,0,0,0,400,0,0,10,Arial,OTHER");
}

// Jobs adding watermarks at once (each its own process, as qzprint runs them): every
// one gets an item of its own that holds its text, and the list loses none. A full
// list says so.
TEST_F(WatermarkList, ProcessesAddingAtOnceEachGetTheirOwnItem) {
  constexpr int kProcesses = 6, kAddsEach = 4;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      for (int k = 0; k < kAddsEach; ++k) {
        WatermarkItem item;
        const std::string value = "0,0,0,0,0,0,400,0,0,10,Arial,job " + std::to_string(p) + "-" + std::to_string(k);
        if (!ParseWatermarkValue(qz::Widen(value), &item)) _exit(2);
        const int record[3] = {AddWatermarkItem(item, inst(), nullptr), p, k};
        if (write(fds[1], record, sizeof record) != ssize_t(sizeof record)) _exit(3);
      }
      _exit(0);
    }
    children.push_back(pid);
  }
  close(fds[1]);
  std::map<int, std::u16string> added;
  int record[3];
  while (read(fds[0], record, sizeof record) == ssize_t(sizeof record)) {
    EXPECT_GT(record[0], 0);
    const std::u16string text = qz::Widen("job " + std::to_string(record[1]) + "-" + std::to_string(record[2]));
    EXPECT_TRUE(added.emplace(record[0], text).second) << "item " << record[0] << " given twice";
  }
  close(fds[0]);
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const std::vector<std::u16string> texts = Texts();
  ASSERT_EQ(texts.size(), size_t(kProcesses * kAddsEach));
  for (const auto& [n, text] : added) EXPECT_EQ(texts[size_t(n - 1)], text) << "item " << n;

  WatermarkItem item;
  ASSERT_TRUE(ParseWatermarkValue(u"0,0,0,0,0,0,400,0,0,10,Arial,more", &item));
  while (CountWatermarkItems(inst(), path_) < kMaxWatermarkItems) ASSERT_GT(AddWatermarkItem(item, inst(), nullptr), 0);
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(AddWatermarkItem(item, inst(), nullptr), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_MORE_ITEMS));
}

// Printing never fills the list: a new text a day for 150 days gets an item every day,
// the items jobs added taking turns once the list is full, and the user's own items
// (made on the sheet, or a job's item the user changed) stay as they are. An item the
// user deletes takes nothing of the jobs' marks with it; a list of the user's items
// alone is full for a job.
TEST_F(WatermarkList, JobsReuseTheirOwnItemsAndNeverTheUsers) {
  auto itemOf = [](const std::string& text) {
    WatermarkItem item;
    EXPECT_TRUE(ParseWatermarkValue(u"0,0,160,160,160,450,700,0,0,72,Arial," + qz::Widen(text), &item));
    return item;
  };
  for (int n = 1; n <= 60; ++n) ASSERT_TRUE(SaveWatermarkItem(n, itemOf("Mine " + std::to_string(n)), inst(), nullptr));
  int kept = 0;
  for (int day = 1; day <= 150; ++day) {
    const std::string text = "Draft day " + std::to_string(day);
    const int n = FindOrAddWatermarkItem(itemOf(text), inst(), nullptr);
    ASSERT_GT(n, 60) << text;
    ASSERT_EQ(Texts()[size_t(n - 1)], qz::Widen(text));
    EXPECT_EQ(FindOrAddWatermarkItem(itemOf(text), inst(), nullptr), n) << "the same text is the same item";
    if (day == 10) {
      // The user takes the day's item for their own on the sheet: it is never reused.
      kept = n;
      ASSERT_TRUE(SaveWatermarkItem(n, itemOf("Mine now"), inst(), nullptr));
    }
    if (day == 120) {
      // The user deletes one of theirs: the items after it move down, jobs' marks too.
      ASSERT_EQ(DeleteWatermarkRenumber(5, inst(), nullptr, path_), 1);
      --kept;
    }
  }
  std::vector<std::u16string> texts = Texts();
  ASSERT_EQ(texts.size(), size_t(kMaxWatermarkItems));
  for (int n = 1; n <= 59; ++n) EXPECT_EQ(texts[size_t(n - 1)], qz::Widen("Mine " + std::to_string(n < 5 ? n : n + 1)));
  EXPECT_EQ(texts[size_t(kept - 1)], u"Mine now");
  // Every place after the user's holds one of the last days, each once.
  std::map<std::u16string, int> days;
  for (int n = 60; n <= kMaxWatermarkItems; ++n)
    if (n != kept) ++days[texts[size_t(n - 1)]];
  EXPECT_EQ(days.size(), size_t(kMaxWatermarkItems - 60));
  EXPECT_EQ(days.count(u"Draft day 150"), 1u);
  for (const auto& [text, times] : days) EXPECT_EQ(text.rfind(u"Draft day ", 0), 0u) << qz::Narrow(text);

  // The user's items alone fill the list: a job's new text finds no place.
  for (int n = 60; n <= kMaxWatermarkItems; ++n)
    ASSERT_TRUE(SaveWatermarkItem(n, itemOf("Mine " + std::to_string(n)), inst(), nullptr));
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(FindOrAddWatermarkItem(itemOf("Draft day 151"), inst(), nullptr), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_MORE_ITEMS));
  EXPECT_EQ(FindOrAddWatermarkItem(itemOf("Mine 7"), inst(), nullptr), 6) << "a listed text still prints";
}

TEST_F(WatermarkList, JudgesOldFilesSoundly) {
  struct Case {
    std::string bytes;
    ListFileText expected;
  } cases[] = {
      {std::string("\xFF\xFE[a]", 5), ListFileText::Utf16WithMark},
      {std::string("[\0a\0]\0", 6), ListFileText::Utf16NoMark},
      {"", ListFileText::Utf16NoMark},
      {"[ab]\r\n", ListFileText::Ansi},                       // even, no NUL bytes
      {"[abc]\r\n", ListFileText::Ansi},                      // odd
      {std::string("[\0\0\0", 4), ListFileText::Ansi},        // a NUL character
      {std::string("\x00\xD8[\0", 4), ListFileText::Ansi},    // a lone high surrogate
      {std::string("\x3D\xD8\x00\xDE", 4), ListFileText::Utf16NoMark},  // a pair
  };
  for (const Case& c : cases) EXPECT_EQ(JudgeListFileText(c.bytes), c.expected) << c.bytes.size();
  // A BOM-less UTF-16 file gets its mark in front of the old contents.
  const std::u16string text = u"[" + Model() + u"]\r\nItem1=0,0,0,0,0,0,400,0,0,10,Arial,\u65E5\u672C\r\n";
  WriteRaw(Utf16(text).substr(2));
  ASSERT_TRUE(PrepareListFile(inst(), settings_.data(), path_));
  EXPECT_EQ(Raw(), std::string("\xFF\xFE\r\0\n\0", 6) + Utf16(text).substr(2));
  EXPECT_EQ(Texts(), std::vector<std::u16string>{u"\u65E5\u672C"});
}

// A list in any encoding the profile functions read keeps every item, in its own
// characters, when a watermark is added; the section stays one. A text that ends in a
// blank is kept as typed.
TEST_F(WatermarkList, AnAddKeepsTheListInEveryEncoding) {
  const std::string model = qz::Narrow(Model());
  const std::string utf8 = "[" + model + "]\r\nItem1=0,0,0,0,0,0,400,0,0,10,Arial,S\xC3\xA9" "d\r\n" +
                           "Item2=0,0,0,0,0,0,400,0,0,10,Arial,\xE6\x97\xA5\xE6\x9C\xAC\r\n";
  const std::vector<std::u16string> utf8Items = {u"S\u00E9d", u"\u65E5\u672C"};
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::u16string> items;
  } cases[] = {
      {"UTF-16 with mark", Utf16(qz::Widen(utf8)), utf8Items},
      {"UTF-8 with mark", "\xEF\xBB\xBF" + utf8, utf8Items},
      {"UTF-8", utf8, utf8Items},
      {"ANSI", "[" + model + "]\r\nItem1=0,0,0,0,0,0,400,0,0,10,Arial,S\xE9" "d\r\n", {u"S\u00E9d"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ForgetPreparedListFile();
    WriteRaw(c.bytes);
    ASSERT_EQ(Texts(), c.items);
    WatermarkItem item;
    ASSERT_TRUE(ParseWatermarkValue(u"0,0,0,0,0,0,400,0,0,10,Arial,DRAFT ", &item));
    ASSERT_EQ(AddWatermarkItem(item, inst(), settings_.data()), int(c.items.size()) + 1);
    std::vector<std::u16string> want = c.items;
    want.push_back(u"DRAFT ");
    EXPECT_EQ(Texts(), want);
    WCHAR names[256];
    const DWORD n = GetPrivateProfileSectionNamesW(names, 256, path_.c_str());
    EXPECT_EQ(std::u16string(names, n), Model() + u'\0');
  }
}

TEST_F(WatermarkList, AFailedRewriteLeavesTheOldListWhole) {
  const std::string model = qz::Narrow(Model());
  const std::string ansi = "[" + model + "]\r\nItem1=0,0,0,0,0,0,400,0,0,10,Arial,KEEP\r\n";
  WriteRaw(ansi);
  // The temporary file cannot be made: a folder stands in its place.
  const std::string blocker = Host() + ".new";
  ASSERT_TRUE(std::filesystem::create_directory(blocker));
  EXPECT_FALSE(PrepareListFile(inst(), settings_.data(), path_));
  WatermarkItem item;
  ParseWatermarkValue(u"0,0,0,0,0,0,400,0,0,10,Arial,NEW", &item);
  EXPECT_FALSE(SaveWatermarkItem(2, item, inst(), settings_.data()));
  std::filesystem::remove(blocker);
  EXPECT_EQ(Raw(), ansi);
  EXPECT_EQ(Texts(), std::vector<std::u16string>{u"KEEP"});
  // Once the folder takes files again the next write succeeds.
  EXPECT_TRUE(SaveWatermarkItem(2, item, inst(), settings_.data()));
  EXPECT_EQ(Texts(), (std::vector<std::u16string>{u"KEEP", u"NEW"}));
}

// A list of single-byte text is turned into UTF-16 before its first change: one whose
// turned text, with room for the change, would be larger than a profile may be is
// refused before anything is written, and stays byte for byte as it was (a list of
// 530,000 bytes and more turns into more than 1 MiB); the items it holds are still
// found. A list that fits is turned and takes the item.
TEST_F(WatermarkList, AListThatWouldGrowPastTheLimitWhenTurnedStaysAsItWas) {
  const std::string head = "[" + qz::Narrow(Model()) + "]\r\nItem1=0,0,160,160,160,0,700,0,0,72,Arial,MARK3\r\n";
  WatermarkItem held, added;
  ASSERT_TRUE(ParseWatermarkValue(u"0,0,160,160,160,0,700,0,0,72,Arial,MARK3", &held));
  ASSERT_TRUE(ParseWatermarkValue(u"0,0,160,160,160,0,700,0,0,72,Arial,NEW", &added));
  const struct {
    size_t size;
    bool turned;
  } cases[] = {{300000, true}, {520000, true}, {530000, false}, {800000, false}, {1048000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    ForgetPreparedListFile();
    std::string ansi = head;
    while (ansi.size() + 100 < c.size) ansi += ";" + std::string(97, 'x') + "\r\n";
    ansi += ";" + std::string(c.size - ansi.size() - 3, 'y') + "\r\n";
    ASSERT_EQ(ansi.size(), c.size);
    WriteRaw(ansi);
    const WatermarkListJudgement judged = JudgeWatermarkList(inst(), path_);
    EXPECT_EQ(judged.size, c.size);
    EXPECT_EQ(judged.error, c.turned ? DWORD(ERROR_SUCCESS) : DWORD(ERROR_FILE_TOO_LARGE));
    EXPECT_EQ(judged.sizeToBe > qz::kMaxProfileBytes, !c.turned) << judged.sizeToBe;
    ForgetPreparedListFile();
    EXPECT_EQ(FindOrAddWatermarkItem(held, inst(), settings_.data()), 1) << "an item it holds is found";
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(FindOrAddWatermarkItem(added, inst(), settings_.data()), c.turned ? 2 : 0);
    if (c.turned) {
      EXPECT_EQ(Raw().substr(0, 2), "\xFF\xFE");
      continue;
    }
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_TOO_LARGE));
    EXPECT_TRUE(Raw() == ansi) << "the list changed: it holds " << Raw().size() << " bytes";
  }
}

// The list is read through the one bounded reader of every whole file: a link to a
// pipe, a device, a file the kernel makes up as it is read, a folder or a loop of links
// is named as what it is, never read as a list (empty, or endless), and the link is
// never replaced by a new list.
TEST_F(WatermarkList, AListThatIsNoFileIsNamedAndNeverReplaced) {
  WriteRaw("");
  const std::string list = Host(), folder = list + ".folder", fifo = list + ".fifo";
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string target;
    std::string kind;
  } cases[] = {{fifo, "is a pipe, not a file"},
               {"/dev/null", "is a device, not a file"},
               {"/dev/zero", "is a device, not a file"},
               {"/proc/self/status", "is what the kernel makes up as it is read, not a file"},
               {folder, "is a folder, not a file"},
               {list, ""}};  // a loop: the link to itself
  WatermarkItem item;
  ASSERT_TRUE(ParseWatermarkValue(u"0,0,160,160,160,0,700,0,0,72,Arial,NEW", &item));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    ForgetPreparedListFile();
    std::filesystem::remove(list);
    std::filesystem::create_symlink(c.target, list);
    const WatermarkListJudgement judged = JudgeWatermarkList(inst(), path_);
    EXPECT_NE(judged.error, DWORD(ERROR_SUCCESS));
    if (!c.kind.empty()) EXPECT_NE(judged.words.find(c.kind), std::string::npos) << judged.words;
    EXPECT_EQ(FindOrAddWatermarkItem(item, inst(), settings_.data()), 0);
    EXPECT_FALSE(PrepareListFile(inst(), settings_.data(), path_));
    EXPECT_TRUE(std::filesystem::is_symlink(list));
    EXPECT_EQ(std::filesystem::read_symlink(list), c.target);
  }
}

// Texts and faces come from people and programs: a line break must not split the
// value into keys of its own; the renumbering delete goes whole or not at all; the file
// is hidden after every write.
TEST_F(WatermarkList, WritesStayOneValueAndARenumberingGoesWhole) {
  WatermarkItem item;
  ASSERT_TRUE(ParseWatermarkValue(u"0,0,0,0,0,0,400,0,0,10,Arial,FIRST", &item));
  ASSERT_TRUE(SaveWatermarkItem(1, item, inst(), settings_.data()));
  const std::u16string hostile[][2] = {
      {u"Ari\r\nItem7=x", u"A\r\nItem8=0,0,0,0,0,0,400,0,0,10,Arial,EVIL"},
      {u"Arial", u"two\nlines\r"},
  };
  int n = 2;
  for (const auto& [face, text] : hostile) {
    std::memcpy(item.szFace, face.c_str(), (face.size() + 1) * 2);
    std::memcpy(item.szText, text.c_str(), (text.size() + 1) * 2);
    EXPECT_TRUE(SaveWatermarkItem(n++, item, inst(), settings_.data()));
  }
  EXPECT_EQ(Texts(), (std::vector<std::u16string>{u"FIRST", u"AItem8=0,0,0,0,0,0,400,0,0,10,Arial,EVIL", u"twolines"}));
  WatermarkItem back;
  ASSERT_TRUE(LoadWatermarkItem(2, &back, inst()));
  EXPECT_EQ(std::u16string(back.szFace), u"AriItem7=x");
  for (int key : {7, 8}) EXPECT_FALSE(LoadWatermarkItem(key, &back, inst())) << key;
  EXPECT_TRUE(GetFileAttributesW(path_.c_str()) & FILE_ATTRIBUTE_HIDDEN);

  // A renumbering that cannot finish leaves the list as it was.
  const std::string before = Raw();
  const std::string blocker = Host() + ".new";
  ASSERT_TRUE(std::filesystem::create_directory(blocker));
  EXPECT_EQ(DeleteWatermarkRenumber(1, inst(), settings_.data(), path_), 0);
  std::filesystem::remove(blocker);
  EXPECT_EQ(Raw(), before);
  EXPECT_EQ(DeleteWatermarkRenumber(1, inst(), settings_.data(), path_), 1);
  EXPECT_EQ(Texts(), (std::vector<std::u16string>{u"AItem8=0,0,0,0,0,0,400,0,0,10,Arial,EVIL", u"twolines"}));
  EXPECT_FALSE(std::filesystem::exists(blocker));
  EXPECT_TRUE(GetFileAttributesW(path_.c_str()) & FILE_ATTRIBUTE_HIDDEN);
}

TEST_F(WatermarkList, CustomColours) {
  EXPECT_EQ(LoadCustomColor(3, inst()), RGB(0, 0, 0));
  EXPECT_TRUE(SaveCustomColor(RGB(10, 20, 30), 3, inst(), settings_.data()));
  EXPECT_EQ(LoadCustomColor(3, inst()), RGB(10, 20, 30));
  WritePrivateProfileStringW(u"Custom Colors", u"Color4", u"1,2", path_.c_str());
  EXPECT_EQ(LoadCustomColor(4, inst()), RGB(0, 0, 0));
  EXPECT_FALSE(SaveCustomColor(0, 16, inst(), settings_.data()));
}

// ---------------------------------------------------------------- geometry
TEST(WatermarkGeometry, SineTablesCoverTheWholeCircle) {
  for (int a = -7200; a <= 7200; a += 7) {
    // Whole degrees are exact to the table's rounding; between them the table holds
    // the value of a neighbouring whole degree.
    const double exact = 10000 * std::sin(a / 10.0 * M_PI / 180), exactCos = 10000 * std::cos(a / 10.0 * M_PI / 180);
    const double tolerance = a % 10 == 0 ? 1.0 : 176.0;
    EXPECT_NEAR(SinTenths(a), exact, tolerance) << a;
    EXPECT_NEAR(CosTenths(a), exactCos, tolerance) << a;
  }
  EXPECT_EQ(SinTenths(INT32_MAX), SinTenths(INT32_MAX % 3600));
  EXPECT_EQ(CosTenths(INT32_MIN), CosTenths(((INT32_MIN % 3600) + 3600) % 3600));
}

TEST(WatermarkGeometry, IntegerSqrtRoundsToTheNearer) {
  for (UINT v : {0u, 1u, 2u, 3u, 8u, 99u, 100u, 110u, 111u, 65535u, 1000000u, 0xFFFFFFFFu}) {
    const double r = std::sqrt(double(v));
    EXPECT_LE(std::fabs(double(IntegerSqrt(v)) - r), 0.5 + 1e-9) << v;
  }
}

TEST(WatermarkGeometry, TextIsCentredWithinAPixel) {
  const WatermarkPageGeometry page{5100, 6600, 100, 100};
  for (int angle : {0, 450, 3150, 900, 2700, 1800}) {
    for (int ox : {0, 300, -450}) {
      const int g = 700, h = 120;
      const POINT at = WatermarkTextOrigin(page, ox, -ox / 2, g, h, angle);
      // The box's centre lies along the turned baseline and down from it.
      const double t = angle / 10.0 * M_PI / 180;
      const double cx = at.x + g * std::cos(t) + h * std::sin(t);
      const double cy = at.y - g * std::sin(t) + h * std::cos(t);
      EXPECT_NEAR(cx, page.width / 2 + ox - page.offsetX, 1.0) << angle;
      EXPECT_NEAR(cy, page.height / 2 - ox / 2 - page.offsetY, 1.0) << angle;
    }
  }
  EXPECT_EQ(FoldFontAngle(3150), -450);
  EXPECT_EQ(FoldFontAngle(450), 450);
  EXPECT_EQ(FoldFontAngle(1800), -1800);
}

TEST(WatermarkGeometry, BeginEscapeForEachStyle) {
  WatermarkItem item{};
  item.iSize = 100;
  struct Case {
    INT32 transparent, outline, size;
    WatermarkModeEscape expected;
  } cases[] = {
      {0, 0, 100, {10, 0, 13}}, {1, 0, 100, {10, 0, 9}}, {0, 1, 100, {10, 8, 13}},
      {1, 1, 100, {10, 8, 9}},  {0, 1, 6, {10, 1, 13}},
  };
  for (const Case& c : cases) {
    WatermarkDevmodeBlock block = kDefaultWatermarkDevmodeBlock;
    block.bTransparent = c.transparent;
    block.bOutline = c.outline;
    item.iSize = c.size;
    const WatermarkModeEscape e = WatermarkBeginEscape(block, item);
    EXPECT_EQ(e.dwMode, c.expected.dwMode);
    EXPECT_EQ(e.dwOutlineWidth, c.expected.dwOutlineWidth);
    EXPECT_EQ(e.dwRop2, c.expected.dwRop2);
  }
}

TEST(WatermarkGeometry, DitherOfHalfGraySetsHalfTheBits) {
  struct Case {
    COLORREF color;
    int bits;
  } cases[] = {{RGB(128, 128, 128), 32}, {RGB(0, 0, 0), 0}, {RGB(255, 255, 255), 64}, {RGB(192, 192, 192), 48}};
  for (const Case& c : cases) {
    BYTE pattern[16];
    BuildDitherPattern(c.color, pattern);
    int n = 0;
    for (int row = 0; row < 8; ++row) {
      n += __builtin_popcount(pattern[row * 2]);
      EXPECT_EQ(pattern[row * 2 + 1], 0) << "only 8 pixels of each 16-bit line";
    }
    EXPECT_EQ(n, c.bits);
  }
}

// ---------------------------------------------------------------- the job data
class WatermarkJobData : public ::testing::Test {
 protected:
  mdtest::HandInstance instance_;
  std::vector<BYTE> Settings() { return instance_.Settings(); }
};

TEST_F(WatermarkJobData, BlockOnlyInABufferOfThisLayout) {
  std::vector<BYTE> s = Settings();
  DriverInstance* i = instance_.get();
  EXPECT_NE(FindWatermarkBlock(s.data(), DWORD(s.size()), i), nullptr);
  // Too short for the session field, or for the block.
  EXPECT_EQ(FindWatermarkBlock(s.data(), i->dwOffsetSS + 320, i), nullptr);
  EXPECT_EQ(FindWatermarkBlock(s.data(), GetAddOnRecords(i)[0].dwOffsetDS + 27, i), nullptr);
  // Another layout, another device.
  std::vector<BYTE> t = s;
  reinterpret_cast<DocumentSettingsBlock*>(t.data())->iOffsetSS += 4;
  EXPECT_EQ(FindWatermarkBlock(t.data(), DWORD(t.size()), i), nullptr);
  t = s;
  reinterpret_cast<DocumentSettingsBlock*>(t.data())->dmDeviceName[2] ^= 1;
  EXPECT_EQ(FindWatermarkBlock(t.data(), DWORD(t.size()), i), nullptr);
  t = s;
  for (WCHAR& c : reinterpret_cast<DocumentSettingsBlock*>(t.data())->dmDeviceName) c = u'Q';
  EXPECT_EQ(FindWatermarkBlock(t.data(), DWORD(t.size()), i), nullptr);
  // No record of the add-on.
  AddOnFuncTable* table = GetAddOnRecords(i)[0].pFuncTable;
  GetAddOnRecords(i)[0].pFuncTable = nullptr;
  EXPECT_EQ(FindWatermarkBlock(s.data(), DWORD(s.size()), i), nullptr);
  GetAddOnRecords(i)[0].pFuncTable = table;
}

TEST_F(WatermarkJobData, ADcOfAnotherDriverDrawsNothing) {
  qz::test::TempRoot root;
  auto surface = std::make_shared<qz::gdi::RasterSurface>(200, 200);
  HDC dc = qz::gdi::CreateRasterDc(surface);
  ASSERT_NE(dc, nullptr);
  for (int event : {1, 6, 7}) EXPECT_EQ(WatermarkDocumentEvent(instance_.get(), nullptr, dc, event, 0, nullptr, 0, nullptr), 1);
  EXPECT_EQ(WatermarkDocumentEvent(instance_.get(), nullptr, dc, 2, 0, nullptr, 0, nullptr), 0);
  EXPECT_EQ(WatermarkDocumentEvent(nullptr, nullptr, nullptr, 7, 0, nullptr, 0, nullptr), 1);
  surface->Flush();
  for (int y = 0; y < 200; y += 10)
    for (int x = 0; x < 200; x += 10) ASSERT_EQ(surface->Pixel(x, y), RGB(255, 255, 255));
  DeleteDC(dc);
}

// ---------------------------------------------------------------- the renderer
TEST(WatermarkRenderer, PreviewDrawsTextOrPlaceholderAtTheCentre) {
  qz::test::TempRoot root;
  WatermarkItem item;
  ASSERT_TRUE(ParseWatermarkValue(u"0,0,200,0,0,450,700,0,0,40,Arial,DRAFT", &item));
  WatermarkDevmodeBlock block = kDefaultWatermarkDevmodeBlock;
  block.bTransparent = 0;
  struct Case {
    int size;
    int mode;
    bool printing;
  } cases[] = {{40, 10, true}, {12, 10, false}, {40, 11, true}, {40, 12, true}, {40, 11, false}};
  for (const Case& c : cases) {
    item.iSize = c.size;
    auto surface = std::make_shared<qz::gdi::RasterSurface>(400, 400);
    HDC dc = qz::gdi::CreateRasterDc(surface);
    WatermarkDrawParams params;
    BuildDrawParams(item, block, 96, &params);
    EXPECT_EQ(DrawWatermark(dc, 400, 400, kModelBaseResolution, 96, params, c.printing, nullptr, c.mode), 1);
    surface->Flush();
    int red = 0, far = 0;
    for (int y = 0; y < 400; ++y)
      for (int x = 0; x < 400; ++x) {
        if (GetRValue(surface->Pixel(x, y)) > 150 && GetGValue(surface->Pixel(x, y)) < 100) {
          ++red;
          if (std::abs(x - 200) > 150 || std::abs(y - 200) > 150) ++far;
        }
      }
    EXPECT_GT(red, 40) << c.size << " " << c.mode;
    EXPECT_EQ(far, 0) << c.size << " " << c.mode;
    if (c.size == 40 && c.mode == 10) surface->WritePng(root.path() + "/preview.png");
    DeleteDC(dc);
  }
}

// The watermark's line for a text in Arial, 40 pixels an em, laid out on a raster DC.
WatermarkLine Laid(const std::u16string& text) {
  auto surface = std::make_shared<qz::gdi::RasterSurface>(10, 10);
  HDC dc = qz::gdi::CreateRasterDc(surface);
  LOGFONTW lf{};
  lf.lfHeight = -40;
  lf.lfWeight = 400;
  lf.lfCharSet = DEFAULT_CHARSET;
  std::memcpy(lf.lfFaceName, u"Arial", 12);
  HFONT font = CreateFontIndirectW(&lf);
  HGDIOBJ old = SelectObject(dc, font);
  WatermarkLine line = LayOutWatermarkLine(dc, lf, text);
  SelectObject(dc, old);
  DeleteObject(font);
  DeleteDC(dc);
  return line;
}

// The typed text turned into the order it is drawn in, left to right: text that needs
// no shaping stays characters in the watermark's font.
TEST(WatermarkRenderer, TypedTextIsDrawnInVisualOrder) {
  qz::test::TempRoot root;
  const struct {
    std::u16string typed, drawn;
  } rows[] = {
      {u"DRAFT (v2)", u"DRAFT (v2)"},
      {u"\u05E9\u05DC\u05D5\u05DD", u"\u05DD\u05D5\u05DC\u05E9"},  // Hebrew, reversed
      // A number after Hebrew goes with it, its digits left to right; Latin stays left.
      {u"Draft \u05E9\u05DC\u05D5\u05DD 2026", u"Draft 2026 \u05DD\u05D5\u05DC\u05E9"},
      {u"Draft \u05E9\u05DC\u05D5\u05DD v2", u"Draft \u05DD\u05D5\u05DC\u05E9 v2"},
      {u"\u05E9\u05DC\u05D5\u05DD 2026", u"2026 \u05DD\u05D5\u05DC\u05E9"},  // right to left first
      {u"(\u05E9\u05DC)", u"(\u05DC\u05E9)"},                                  // brackets mirrored
      {u"A\u200F\u202EBC\u202C\U0001F600", u"ACB\U0001F600"},                 // marks take no place
      {u"\u0915\u092E\u0932 \u65E5\u672C", u"\u0915\u092E\u0932 \u65E5\u672C"},  // nothing to shape
      {u"", u""},
  };
  for (const auto& row : rows) {
    const WatermarkLine line = Laid(row.typed);
    std::u16string drawn;
    int x = 0;
    for (const WatermarkRun& run : line.runs) {
      EXPECT_FALSE(run.glyphs) << qz::Narrow(row.typed);
      EXPECT_EQ(run.x, x);
      drawn += run.text;
      x += run.width;
    }
    EXPECT_EQ(drawn, row.drawn) << qz::Narrow(row.typed);
    EXPECT_EQ(line.width, x);
  }
}

// Letters that join or carry marks are drawn as the face that holds them shapes them:
// the glyphs hb-shape gives for the same text in that face, the Arabic ones the face's
// joined forms (lam-alef one glyph), in right-to-left order; a mark stays in the run
// of its letter's face.
TEST(WatermarkRenderer, JoiningLettersAndMarksAreShapedByTheirFace) {
  qz::test::TempRoot root;
  const std::u16string rows[] = {
      u"\u0939\u093F\u0928\u094D\u0926\u0940",              // Devanagari: the i sign before its letter
      u"\u0928\u092E\u0938\u094D\u0924\u0947",              // a conjunct
      u"\u0BA4\u0BC8\u0BB5\u0BC6\u0B95\u0BCB",              // Tamil: vowel signs before and around
      u"\u05E9\u05C1\u05B8\u05DC\u05D5\u05B9\u05DD",       // pointed Hebrew
      u"\u0633\u064E\u0644\u064E\u0627\u0645",              // vowelled Arabic
      u"\u0633\u0644\u0627\u0645",                            // Arabic
      u"\u0645\u0633\u0648\u062F\u0629",
      u"\u1112\u119E\u11AB\u1100\u1173\u11AF",              // old Hangul's jamo: two syllable blocks
      u"\uA960\u1161\uD7B0",                                  // the extended jamo
  };
  for (const std::u16string& text : rows) {
    SCOPED_TRACE(qz::Narrow(text));
    const WatermarkLine line = Laid(text);
    ASSERT_EQ(line.runs.size(), 1u);
    const WatermarkRun& run = line.runs[0];
    ASSERT_TRUE(run.glyphs);
    const std::string family = qz::Narrow(run.font.lfFaceName), file = shaped_peer::FaceFile(family);
    ASSERT_FALSE(file.empty());
    const std::vector<unsigned> expected =
        shaped_peer::PeerGlyphs(file, qz::Narrow(text), shaped_peer::FaceIndex(family));
    ASSERT_FALSE(expected.empty()) << shaped_peer::kPeerTools;
    EXPECT_EQ(std::vector<unsigned>(run.text.begin(), run.text.end()), expected);
    ASSERT_EQ(run.places.size(), 2 * run.text.size());
    int sum = run.first.x;
    for (size_t i = 0; i < run.text.size(); ++i) sum += run.places[2 * i];
    EXPECT_EQ(sum, run.width);
    EXPECT_EQ(line.width, run.width);
  }
  // The joined Arabic forms are the face's presentation forms (lam-alef and the
  // initial seen), right to left.
  const WatermarkLine salam = Laid(u"\u0633\u0644\u0627\u0645");
  ASSERT_EQ(salam.runs.size(), 1u);
  ASSERT_EQ(salam.runs[0].text.size(), 3u);
  const std::string file = shaped_peer::FaceFile(qz::Narrow(salam.runs[0].font.lfFaceName));
  EXPECT_EQ(std::vector<unsigned>(salam.runs[0].text.begin() + 1, salam.runs[0].text.end()),
            shaped_peer::PeerGlyphs(file, "\uFEB3\uFEFC"));
  // Latin, then Devanagari, then Latin: the Devanagari run alone is shaped, in its face.
  const WatermarkLine mixed = Laid(u"Draft \u0939\u093F\u0928\u094D\u0926\u0940 2026");
  ASSERT_EQ(mixed.runs.size(), 3u);
  EXPECT_FALSE(mixed.runs[0].glyphs);
  EXPECT_TRUE(mixed.runs[1].glyphs);
  EXPECT_FALSE(mixed.runs[2].glyphs);
  EXPECT_EQ(mixed.runs[0].text, u"Draft ");
  EXPECT_EQ(mixed.runs[2].text, u" 2026");
}

// The pixels of a preview of the watermark item `value` on a white raster of the size
// given, drawn in the render mode given, row by row.
std::vector<COLORREF> Preview(const std::u16string& value, int width, int height, int mode) {
  WatermarkItem item;
  EXPECT_TRUE(ParseWatermarkValue(value, &item));
  WatermarkDevmodeBlock block = kDefaultWatermarkDevmodeBlock;
  auto surface = std::make_shared<qz::gdi::RasterSurface>(width, height);
  HDC dc = qz::gdi::CreateRasterDc(surface);
  WatermarkDrawParams params;
  BuildDrawParams(item, block, 96, &params);
  EXPECT_EQ(DrawWatermark(dc, width, height, kModelBaseResolution, 96, params, true, nullptr, mode), 1);
  surface->Flush();
  std::vector<COLORREF> pixels;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) pixels.push_back(surface->Pixel(x, y));
  DeleteDC(dc);
  return pixels;
}

// In every render mode a shaped watermark looks as HarfBuzz's own viewer draws the same
// text in the same face, and not as its letters drawn one by one in typed order do.
TEST(WatermarkRenderer, ShapedTextLooksAsThePeerDrawsIt) {
  qz::test::TempRoot root;
  for (const std::string text : {"\u0939\u093F\u0928\u094D\u0926\u0940", "\u0BA4\u0BC8\u0BB5\u0BC6\u0B95\u0BCB",
                                 "\u0645\u0633\u0648\u062F\u0629"}) {
    SCOPED_TRACE(text);
    const WatermarkLine line = Laid(qz::Widen(text));
    ASSERT_EQ(line.runs.size(), 1u);
    const std::string file = shaped_peer::FaceFile(qz::Narrow(line.runs[0].font.lfFaceName));
    const std::vector<bool> shaped = shaped_peer::PeerInk(file, text, true);
    const std::vector<bool> unshaped = shaped_peer::PeerInk(file, text, false);
    ASSERT_FALSE(shaped.empty()) << shaped_peer::kPeerTools;
    ASSERT_FALSE(unshaped.empty()) << shaped_peer::kPeerTools;
    for (int mode : {10, 11, 12}) {
      const std::vector<COLORREF> pixels = Preview(u"0,0,0,0,0,0,400,0,1,60,Arial," + qz::Widen(text), 500, 200, mode);
      const std::vector<bool> drawn = shaped_peer::InkGrid(500, 200, [&](int x, int y) {
        const COLORREF c = pixels[size_t(y * 500 + x)];
        return GetRValue(c) + GetGValue(c) + GetBValue(c) < 3 * 128;
      });
      const double like = shaped_peer::Likeness(drawn, shaped), unlike = shaped_peer::Likeness(drawn, unshaped);
      EXPECT_GT(like, 0.8) << mode;
      EXPECT_GT(like, unlike + 0.3) << mode << " " << unlike;
    }
  }
}

// The glyph runs of a line, each glyph at its place from the line's start (x along the
// baseline, y down from the watermark font's top).
struct PlacedGlyph {
  unsigned glyph;
  int x, y;
};
std::vector<PlacedGlyph> Placed(const WatermarkRun& run) {
  std::vector<PlacedGlyph> out;
  POINT place = run.first;
  for (size_t i = 0; i < run.text.size(); ++i) {
    out.push_back(PlacedGlyph{run.text[i], run.x + place.x, run.drop + place.y});
    place.x += run.places[2 * i];
    place.y += run.places[2 * i + 1];
  }
  return out;
}

// Each shaped run of a text stands as hb-shape places the same letters in the run's
// face: its glyphs, and each glyph's place within a pixel (marks lifted and lowered by
// the face's own offsets: the kasras of bismillah sit 600, 300 and 350 units low in
// DejaVu Sans). A letter and its marks are one run in a face that holds them all; a
// character of every script and a mark go with the letters before them (the Arabic
// comma and the last kasra before a Latin word are the Arabic run's).
TEST(WatermarkRenderer, ShapedRunsStandWhereThePeerPlacesThem) {
  qz::test::TempRoot root;
  const struct {
    std::u16string typed;
    std::string run;  // the letters of one shaped run, in the order typed
  } rows[] = {
      {u"\u0628\u0650\u0633\u0652\u0645\u0650 Draft", "\u0628\u0650\u0633\u0652\u0645\u0650"},
      {u"\u0645\u0633\u0648\u062F\u0629\u060C Draft", "\u0645\u0633\u0648\u062F\u0629\u060C"},
      {u"\u0427\u0435\u0440\u043D\u043E\u0301\u0432\u0438\u043A", "\u043E\u0301"},
      {u"\u0939\u093F\u0928\u094D\u0926\u0940 \u0BA4\u0BAE\u0BBF\u0BB4\u0BCD", "\u0BA4\u0BAE\u0BBF\u0BB4\u0BCD"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(qz::Narrow(row.typed));
    const WatermarkLine line = Laid(row.typed);
    bool found = false;
    for (const WatermarkRun& run : line.runs) {
      if (!run.glyphs) continue;
      const std::string file = shaped_peer::FaceFile(qz::Narrow(run.font.lfFaceName));
      ASSERT_FALSE(file.empty());
      const std::vector<shaped_peer::PeerGlyph> peer = shaped_peer::PeerPlaces(file, row.run, 40);
      ASSERT_FALSE(peer.empty()) << shaped_peer::kPeerTools;
      const std::vector<PlacedGlyph> drawn = Placed(run);
      if (drawn.size() != peer.size() || drawn.front().glyph != peer.front().glyph) continue;
      found = true;
      for (size_t i = 0; i < peer.size(); ++i) {
        EXPECT_EQ(drawn[i].glyph, peer[i].glyph) << i;
        EXPECT_NE(drawn[i].glyph, 0u) << i << ": the face holds every letter";
        EXPECT_NEAR(drawn[i].x - drawn[0].x, peer[i].x - peer[0].x, 1.0) << i;
        EXPECT_NEAR(drawn[i].y - drawn[0].y, peer[i].y - peer[0].y, 1.0) << i;
      }
    }
    EXPECT_TRUE(found) << "no run is shaped as \"" << row.run << "\"";
  }
}

// A run drawn from a face linked for its letters stands on the watermark font's
// baseline: the lowest ink of its glyphs lies where hb-shape's extents of them put it
// under the baseline the Latin capitals stand on.
TEST(WatermarkRenderer, ALinkedFacesRunStandsOnTheBaseline) {
  qz::test::TempRoot root;
  constexpr int kEm = 100;
  const std::u16string text = u"HH \u0939\u093F\u0928\u094D\u0926\u0940";
  auto surface = std::make_shared<qz::gdi::RasterSurface>(800, 300);
  HDC dc = qz::gdi::CreateRasterDc(surface);
  LOGFONTW lf{};
  lf.lfHeight = -kEm;
  lf.lfWeight = 400;
  std::memcpy(lf.lfFaceName, u"Arial", 12);
  HFONT font = CreateFontIndirectW(&lf);
  HGDIOBJ old = SelectObject(dc, font);
  SetTextAlign(dc, TA_TOP | TA_LEFT);
  SetTextColor(dc, RGB(0, 0, 0));
  SetBkMode(dc, TRANSPARENT);
  const WatermarkLine line = LayOutWatermarkLine(dc, lf, text);
  ASSERT_EQ(line.runs.size(), 2u);
  ASSERT_TRUE(line.runs[1].glyphs);
  DrawWatermarkLine(dc, line, POINT{20, 50}, 0);
  surface->Flush();
  // The lowest inked row between two columns.
  const auto lowest = [&](int x0, int x1) {
    for (int y = 299; y >= 0; --y)
      for (int x = x0; x < x1; ++x)
        if (GetRValue(surface->Pixel(x, y)) < 128) return y;
    return -1;
  };
  const int baseline = lowest(20, 20 + line.runs[0].width) + 1;
  const WatermarkRun& linked = line.runs[1];
  const std::string file = shaped_peer::FaceFile(qz::Narrow(linked.font.lfFaceName));
  const std::string extents = shaped_peer::Output(
      {"hb-shape", "--no-glyph-names", "--show-extents", "--font-size=" + std::to_string(kEm * 100), file,
       "\u0939\u093F\u0928\u094D\u0926\u0940"});
  ASSERT_FALSE(extents.empty()) << shaped_peer::kPeerTools;
  // Each glyph's <x_bearing,y_bearing,width,height> and @dx,dy: its lowest point is
  // dy + y_bearing + height above the baseline.
  double below = -1e9;
  for (size_t at = extents.find('<'); at != std::string::npos; at = extents.find('<', at + 1)) {
    const size_t start = extents.rfind('|', at) == std::string::npos ? 0 : extents.rfind('|', at);
    const std::string item = extents.substr(start, at - start);
    int dy = 0, xb = 0, yb = 0, w = 0, h = 0;
    if (const size_t offset = item.find('@'); offset != std::string::npos)
      std::sscanf(item.c_str() + offset, "@%*d,%d", &dy);
    std::sscanf(extents.c_str() + at, "<%d,%d,%d,%d>", &xb, &yb, &w, &h);
    if (h != 0) below = std::max(below, -(dy + yb + h) / 100.0);
  }
  const int drawn = lowest(20 + linked.x, 20 + linked.x + linked.width) + 1;
  EXPECT_NEAR(drawn, baseline + below, 2.0) << "ink ends " << below << " px under the baseline at " << baseline;
  SelectObject(dc, old);
  DeleteObject(font);
  DeleteDC(dc);
}

// A letter typed with its combining marks prints as the letter Unicode composes of them
// (Vietnamese as its keyboard types it): the line holds the composed letters, and the
// page looks as the text typed composed does, in every render mode.
TEST(WatermarkRenderer, LettersTypedWithTheirMarksPrintComposed) {
  qz::test::TempRoot root;
  const struct {
    std::u16string typed, composed;
  } rows[] = {
      {u"Ba\u0309n nha\u0301p", u"B\u1EA3n nh\u00E1p"},
      {u"Ta\u0300i lie\u0302\u0323u ma\u0302\u0323t", u"T\u00E0i li\u1EC7u m\u1EADt"},
      {u"T\u00E0i li\u00EA\u0323u m\u00E2\u0323t", u"T\u00E0i li\u1EC7u m\u1EADt"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(qz::Narrow(row.typed));
    const WatermarkLine line = Laid(row.typed);
    std::u16string drawn;
    for (const WatermarkRun& run : line.runs) drawn += run.glyphs ? u"?" : run.text;
    EXPECT_EQ(drawn, row.composed);
    EXPECT_TRUE(line.boxes.empty());
    for (int mode : {10, 11, 12}) {
      const auto typed = Preview(u"0,0,0,0,0,0,700,0,0,40,Arial," + row.typed, 500, 200, mode);
      const auto composed = Preview(u"0,0,0,0,0,0,700,0,0,40,Arial," + row.composed, 500, 200, mode);
      EXPECT_GT(std::count_if(typed.begin(), typed.end(), [](COLORREF c) { return c != RGB(255, 255, 255); }), 200);
      EXPECT_TRUE(typed == composed) << mode;
    }
  }
}

// The composition is Unicode's normalization form C, as Python's own normalizes: marks
// put in canonical order first, excluded compositions left apart, a mark kept from its
// letter by a mark of its own class between them, Hangul's jamo joined.
TEST(WatermarkText, ComposedAsUnicodeNormalizes) {
  const std::u16string rows[] = {
      u"Ba\u0309n nha\u0301p",   u"li\u00EA\u0323u",           u"q\u0307\u0323",
      u"\u0427\u0435\u0440\u043D\u043E\u0301\u0432\u0438\u043A", u"\u0915\u093C",  // no composed form; excluded
      u"\u1100\u1161\u11A8",      u"\u212B A\u030A",             u"\u0BC6\u0BBE \u05E9\u05C1\u05B8",
      u"\U0001D15E e\u0301\u0301",
      u"a\u0310\u0301",  // a mark of the acute's class between: the acute stays apart
  };
  // Python's answers for every row at once, each ended by a NUL.
  std::vector<std::string> args = {
      "python3", "-c",
      "import sys, unicodedata\nfor a in sys.argv[1:]: sys.stdout.write(unicodedata.normalize('NFC', a) + '\\0')"};
  for (const std::u16string& row : rows) args.push_back(qz::Narrow(row));
  const std::string peer = shaped_peer::Output(args);
  ASSERT_FALSE(peer.empty()) << "python3";
  size_t at = 0;
  for (const std::u16string& row : rows) {
    SCOPED_TRACE(qz::Narrow(row));
    const size_t end = peer.find('\0', at);
    ASSERT_NE(end, std::string::npos);
    const std::u32string composed = watermark_text::Composed(watermark_text::Characters(row));
    std::u16string units;
    for (char32_t c : composed)
      if (c >= 0x10000) units += char16_t(0xD800 + ((c - 0x10000) >> 10)), units += char16_t(0xDC00 + (c & 0x3FF));
      else units += char16_t(c);
    EXPECT_EQ(qz::Narrow(units), peer.substr(at, end - at));
    at = end + 1;
  }
}

// Only a text with a letter that shapes (a mark, a letter that joins, a letter of a
// script whose letters change form beside each other) opens the shaping library.
TEST(WatermarkText, OnlyALetterThatShapesAsksForShaping) {
  const struct {
    std::u16string text;
    bool shapes;
  } rows[] = {
      {u"VERTRAULICH \u2013 Pr\u00FCfung", false},
      {u"\u0427\u0435\u0440\u043D\u043E\u0432\u0438\u043A", false},
      {u"\u03A0\u03C1\u03CC\u03C7\u03B5\u03B9\u03C1\u03BF", false},
      {u"\u05D8\u05D9\u05D5\u05D8\u05D4", false},
      {u"\u8349\u7A3F \uC784\uC2DC", false},
      {u"Ba\u0309n", true},
      {u"\u05E9\u05C1\u05B8", true},
      {u"\u0645\u0633\u0648\u062F\u0629", true},
      {u"\u092E\u0938\u094C\u0926\u093E", true},
      {u"\u0E23\u0E32\u0E07", true},
      {u"\u1100\u1161", true},
      {u"\uA960", true},
      {u"\uD7B0", true},
      {u"\uD7FB", true},
  };
  for (const auto& row : rows)
    EXPECT_EQ(watermark_text::NeedsShaping(watermark_text::Characters(row.text)), row.shapes) << qz::Narrow(row.text);
}

// Only a text with a letter that shapes opens HarfBuzz: this program run again lays out
// one text in a process of its own and says whether the library is loaded after it.
TEST(WatermarkText, OnlyALetterThatShapesOpensHarfBuzz) {
  if (const char* text = std::getenv("QZ_WATERMARK_LAY_OUT")) {
    qz::test::TempRoot root;
    EXPECT_FALSE(Laid(qz::Widen(text)).runs.empty());
    std::printf("HarfBuzz %s\n", dlopen("libharfbuzz.so.0", RTLD_LAZY | RTLD_NOLOAD) ? "open" : "unopened");
    return;
  }
  char self[PATH_MAX] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  const struct {
    std::string text;
    bool opens;
  } rows[] = {
      {"VERTRAULICH \u2013 Pr\u00FCfung", false},
      {"\u0427\u0435\u0440\u043D\u043E\u0432\u0438\u043A \u8349\u7A3F \u05D8\u05D9\u05D5\u05D8\u05D4", false},
      {"\u0645\u0633\u0648\u062F\u0629", true},
      {"Ba\u0309n", true},
  };
  for (const auto& row : rows) {
    setenv("QZ_WATERMARK_LAY_OUT", row.text.c_str(), 1);
    const std::string out = shaped_peer::Output({self, "--gtest_filter=WatermarkText.OnlyALetterThatShapesOpensHarfBuzz"});
    unsetenv("QZ_WATERMARK_LAY_OUT");
    EXPECT_NE(out.find(row.opens ? "HarfBuzz open\n" : "HarfBuzz unopened\n"), std::string::npos) << row.text << "\n" << out;
  }
}

// The line names the letters it draws as the missing-glyph box: those of which no face
// of the machine (as fontconfig lists them) holds the character, each once.
TEST(WatermarkRenderer, TheLineNamesTheLettersNoFaceHolds) {
  qz::test::TempRoot root;
  const std::u16string rows[] = {
      u"\u0645\u0633\u0648\u062F\u06C1", u"\u0E23\u0E48\u0E32\u0E07 \u0E23", u"Draft \u8349\u7A3F",
      u"\u072B\u0720\u0721\u0710",        u"Ba\u0309n nha\u0301p",
  };
  for (const std::u16string& row : rows) {
    SCOPED_TRACE(qz::Narrow(row));
    std::u32string expected;
    for (char32_t c : watermark_text::Characters(row)) {
      char code[32];
      std::snprintf(code, sizeof code, ":charset=%x", unsigned(c));
      if (c != U' ' && shaped_peer::Output({"fc-list", code, "family"}).empty() &&
          expected.find(c) == std::u32string::npos)
        expected += c;
    }
    EXPECT_EQ(Laid(row).boxes, expected);
  }
}

TEST(WatermarkRenderer, RightToLeftTextIsDrawnAsItReadsInEveryMode) {
  qz::test::TempRoot root;
  // Drawn in every render mode as the text already in visual order (held so by an
  // override) would be; the shaped scripts are held against their peer above.
  for (int mode : {10, 11, 12}) {
    std::vector<COLORREF> pixels[2];
    const std::u16string texts[2] = {u"Draft \u05E9\u05DC\u05D5\u05DD 2026 (\u05D0)",
                                      u"\u202DDraft (\u05D0) 2026 \u05DD\u05D5\u05DC\u05E9\u202C"};
    for (int i = 0; i < 2; ++i) pixels[i] = Preview(u"0,0,0,0,0,0,400,0,0,40,Arial," + texts[i], 400, 200, mode);
    EXPECT_GT(std::count_if(pixels[0].begin(), pixels[0].end(), [](COLORREF c) { return c != RGB(255, 255, 255); }),
              200)
        << mode;
    EXPECT_TRUE(pixels[0] == pixels[1]) << mode;
  }
}

TEST(WatermarkRenderer, DrawItemCopiesAndTerminatesTheRecord) {
  qz::test::TempRoot root;
  auto surface = std::make_shared<qz::gdi::RasterSurface>(100, 100);
  HDC dc = qz::gdi::CreateRasterDc(surface);
  WatermarkDrawParams params;
  std::memset(&params, 0x41, sizeof params);  // no terminator anywhere
  params.lf.lfHeight = -30;
  params.lf.lfEscapement = params.lf.lfOrientation = 0;
  params.lf.lfWeight = 400;
  params.lf.lfItalic = params.lf.lfUnderline = params.lf.lfStrikeOut = 0;
  params.crColor = RGB(0, 0, 0);
  params.iX = params.iY = 0;
  params.iOutlineWidth = 1;
  params.iResolution = 96;
  params.iStyle = 0;
  const INT32 device[1] = {96};
  const RECT rect{0, 0, 100, 100};
  EXPECT_EQ(WatermarkDrawItem(dc, 10, device, &rect, &params, nullptr), 1);
  EXPECT_EQ(WatermarkDrawItem(dc, 10, nullptr, &rect, &params, nullptr), 0);
  EXPECT_EQ(WatermarkDrawItem(dc, 10, device, nullptr, &params, nullptr), 0);
  EXPECT_EQ(WatermarkDrawItem(dc, 10, device, &rect, nullptr, nullptr), 0);
  DeleteDC(dc);
}

}  // namespace
