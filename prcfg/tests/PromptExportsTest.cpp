// The prompts module's exports through the platform loader: the small exports and
// the dialogs, driven by a scripted person (the dialog and message-box responders).
#include <gtest/gtest.h>

#include <commctrl.h>
#include <qz/platform.h>
#include <qz/user.h>
#include <windows.h>

#include <deque>
#include <functional>
#include <vector>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

#include "ScriptedPerson.h"

namespace {

// Checks the small exports for their return values and buffers, and plays the person in the
// module's dialogs. A script queued with Then is used up by one dialog, in the order queued, and
// has to be there before the export is called; a dialog that finds none ends as cancelled. The
// clock and the time zone are fixed, so time texts and stamps can be compared literally. Texts
// that an export allocates come from the process heap, and the test frees them.
typedef int(WINAPI* PFN_Text)(const char*);
typedef int(WINAPI* PFN_Out)(char*);
typedef DWORD(WINAPI* PFN_ShortPath)(const char*, char*);
typedef int(WINAPI* PFN_Sticky)(void*);
typedef int(WINAPI* PFN_Extract)(char*, char**, char**);
typedef int(WINAPI* PFN_Dialog1)(char*);
typedef int(WINAPI* PFN_DinOut)(char**);
// The first two arguments receive the chosen size code and the inverted flag; the last two are the
// values the dialog opens with.
typedef int(WINAPI* PFN_Inserter)(int*, int*, int, int);
// Fills a display text and a stamp; the last argument picks how far ahead a date may lie. The form
// below has no such mode and writes a compact stamp.
typedef int(WINAPI* PFN_Schedule)(char*, char*, int);
typedef int(WINAPI* PFN_Schedule16)(char*, char*);

using namespace prcfg::test;

class PromptExportsTest : public PromptModuleTest {
 protected:
  void SetUp() override {
    // The stamps count seconds since 1970 and are made from local time, so they only match the
    // literals in a fixed zone. tzset makes the C library take up the new value.
    setenv("TZ", "UTC", 1);
    tzset();
    PromptModuleTest::SetUp();
    // The splitting export puts its debug files directly in C:\, so that folder must exist on the
    // host.
    std::filesystem::create_directories(qz::HostPath(u"C:\\"));
  }
  void TearDown() override {
    // Null ends the fixed time, so that the pinned clock does not carry over into later tests.
    qz::SetFixedLocalTime(nullptr);
    PromptModuleTest::TearDown();
  }
  static void FixTime(int year, int month, int day, int hour, int minute, int second) {
    SYSTEMTIME st{};
    st.wYear = WORD(year);
    st.wMonth = WORD(month);
    st.wDay = WORD(day);
    st.wHour = WORD(hour);
    st.wMinute = WORD(minute);
    st.wSecond = WORD(second);
    qz::SetFixedLocalTime(&st);
  }
};

TEST_F(PromptExportsTest, ExportNamesAndOrdinals) {
  struct Export {
    const char* name;
    WORD ordinal;
  } exports[] = {{"_CheckJobType@4", 5},         {"_ExtractPJL_PDL@12", 8}, {"_GetCurrentTimePJL@4", 9},
                 {"_GetCurrentTimeS@4", 10},     {"_GetShortPathNameFromDll@8", 13},
                 {"_InitDocSticky@4", 14}};
  for (const Export& e : exports) {
    FARPROC byName = GetProcAddress(module_, e.name);
    // Checked first, because a missing name and a missing ordinal would both give null and compare
    // equal.
    ASSERT_NE(byName, nullptr) << e.name;
    EXPECT_EQ(byName, GetProcAddress(module_, MAKEINTRESOURCEA(e.ordinal))) << e.name;
  }
}

TEST_F(PromptExportsTest, JobTypeIsACaseSensitiveSearch) {
  auto check = Bind<PFN_Text>("_CheckJobType@4");
  EXPECT_EQ(check("@PJL SET PRINTMODE=PRIVATE\r\n"), 1);
  // Lower case must not match, although the setting and its value are the same.
  EXPECT_EQ(check("@PJL SET printmode=private\r\n"), 0);
  EXPECT_EQ(check("@PJL SET PRINTMODE=NORMAL"), 0);
}

TEST_F(PromptExportsTest, CurrentTimeTexts) {
  FixTime(2030, 6, 1, 12, 0, 0);
  char stamp[16];
  // Filled with X, so the comparison succeeds only if the export terminates the text itself.
  std::memset(stamp, 'X', sizeof stamp);
  EXPECT_EQ(Bind<PFN_Out>("_GetCurrentTimePJL@4")(stamp), 1);
  // Noon on 1 June 2030 in UTC is 22066.5 days after 1970, and 22066.5 x 86400 = 1906545600.
  EXPECT_STREQ(stamp, "T1906545600");
  FixTime(2030, 6, 1, 15, 7, 33);
  char text[512];
  EXPECT_EQ(Bind<PFN_Out>("_GetCurrentTimeS@4")(text), 1);
  // 15:07:33 becomes 3:07 PM: twelve-hour clock, no leading zeros for month, day or hour, and the
  // seconds are dropped.
  EXPECT_STREQ(text, "6/1/2030 3:07 PM");
}

TEST_F(PromptExportsTest, ShortPathOfAnExistingFile) {
  std::filesystem::create_directories(qz::HostPath(u"C:\\Long Folder Name"));
  std::FILE* f = std::fopen((qz::HostPath(u"C:\\Long Folder Name") + "/file.txt").c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  auto shortPath = Bind<PFN_ShortPath>("_GetShortPathNameFromDll@8");
  char out[260];
  const char* path = "C:\\Long Folder Name\\file.txt";
  // The path has no shorter form here, so it comes back unchanged, and the result is its length
  // without the terminator.
  EXPECT_EQ(shortPath(path, out), std::strlen(path));
  EXPECT_STREQ(out, path);
  EXPECT_EQ(shortPath("C:\\missing\\file.txt", out), 0u);
  // Must directly follow the failed call, since later calls may replace the last error.
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
}

TEST_F(PromptExportsTest, DocStickyReadsWithoutThePrinter) {
  EXPECT_EQ(Bind<PFN_Sticky>("_InitDocSticky@4")(nullptr), 1);
}

TEST_F(PromptExportsTest, ExtractSplitsAfterTheLanguageLine) {
  auto extract = Bind<PFN_Extract>("_ExtractPJL_PDL@12");
  const std::string pjlFile = qz::HostPath(u"C:\\PJL.txt"), pdlFile = qz::HostPath(u"C:\\PDL.txt");
  // A writable array, because the export takes a char pointer that is not const. The second run
  // gets a fresh one and does not depend on what the first left in this one.
  char job[] = "@PJL JOB\n@PJL SET PASSPHRASE=\"secret\"\n@PJL ENTER LANGUAGE=POSTSCRIPT\n%!PS showpage\n";
  char* pjl = nullptr;
  char* pdl = nullptr;
  // Here 0 means that the language line was found.
  EXPECT_EQ(extract(job, &pjl, &pdl), 0);
  ASSERT_NE(pjl, nullptr);
  ASSERT_NE(pdl, nullptr);
  // The line feed after the language line belongs to neither part, and the pass phrase stays in
  // the text handed back.
  EXPECT_STREQ(pjl, "@PJL JOB\n@PJL SET PASSPHRASE=\"secret\"\n@PJL ENTER LANGUAGE=POSTSCRIPT");
  EXPECT_STREQ(pdl, "%!PS showpage\n");
  // No debug setting: the job stays in memory.
  EXPECT_FALSE(std::filesystem::exists(pjlFile));
  EXPECT_FALSE(std::filesystem::exists(pdlFile));
  // Both texts belong to the caller and have to be freed separately.
  HeapFree(GetProcessHeap(), 0, pjl);
  HeapFree(GetProcessHeap(), 0, pdl);

  // With it: both parts on disk for their owner only, the pass phrase left out.
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Qumbera\\PrinterDriver\\Debug", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const DWORD on = 1;
  ASSERT_EQ(RegSetValueExW(key, u"JobFiles", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&on), sizeof on),
            ERROR_SUCCESS);
  RegCloseKey(key);
  char again[] = "@PJL JOB\n@PJL SET PASSPHRASE=\"secret\"\n@PJL ENTER LANGUAGE=POSTSCRIPT\n%!PS showpage\n";
  EXPECT_EQ(extract(again, &pjl, &pdl), 0);
  EXPECT_EQ(qz::test::ReadHostFile(pjlFile), "@PJL JOB\n@PJL ENTER LANGUAGE=POSTSCRIPT");
  EXPECT_EQ(qz::test::ReadHostFile(pdlFile), "%!PS showpage\n");
  for (const std::string& file : {pjlFile, pdlFile}) {
    const auto perms = std::filesystem::status(file).permissions();
    // The files hold the content of a print job, so no permission bit for the group or for others
    // may be set, whatever the process mask allows.
    EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
              std::filesystem::perms::none)
        << file;
  }
  HeapFree(GetProcessHeap(), 0, pjl);
  HeapFree(GetProcessHeap(), 0, pdl);

  // Without the marker both outputs stay as they were and the count is positive.
  char other[] = "@PJL JOB\n%!PS\n";
  // Two different marker addresses that are never read or freed. They show that the export neither
  // clears nor sets the pointers.
  char* untouchedPjl = reinterpret_cast<char*>(0x1);
  char* untouchedPdl = reinterpret_cast<char*>(0x2);
  EXPECT_GT(extract(other, &untouchedPjl, &untouchedPdl), 0);
  EXPECT_EQ(untouchedPjl, reinterpret_cast<char*>(0x1));
  EXPECT_EQ(untouchedPdl, reinterpret_cast<char*>(0x2));

  // A marker on the last line without a line feed: the whole text is PJL.
  char last[] = "@PJL ENTER LANGUAGE=POSTSCRIPT";
  EXPECT_EQ(extract(last, &pjl, &pdl), 0);
  EXPECT_STREQ(pjl, "@PJL ENTER LANGUAGE=POSTSCRIPT");
  // The second output is an allocated empty string, not null, so it has to be freed as well.
  EXPECT_STREQ(pdl, "");
  HeapFree(GetProcessHeap(), 0, pjl);
  HeapFree(GetProcessHeap(), 0, pdl);
}

}  // namespace

namespace {

TEST_F(PromptExportsTest, DocumentNumberTakesFiveDigitsOnly) {
  auto validate = Bind<PFN_Dialog1>("_ValidateDIN@4");
  char din[256] = "99";
  Then([](HWND d) {
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(d, IDOK)));  // disabled at opening
    EXPECT_EQ(ItemText(d, 4001), "99");
    // Selects the whole text, so that the next message replaces it as a paste would.
    SendMessageW(GetDlgItem(d, 4001), EM_SETSEL, 0, -1);
    SendMessageW(GetDlgItem(d, 4001), EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(u"12a45"));  // pasted
    EXPECT_EQ(ItemText(d, 4001), "12");  // the non-digit and what follows it go
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(d, IDOK)));
    qz::user::TypeText(u"3x4");  // typed on at the end
    // Typed characters are judged one by one: 3 is taken, x is dropped and 4 is taken. A paste is
    // instead cut off at its first bad character.
    EXPECT_EQ(ItemText(d, 4001), "1234");
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(d, IDOK)));
    // The command reaches the dialog even though the button is disabled, so the length has to be
    // checked again on OK.
    Command(d, IDOK);  // Enter while it is incomplete: message 5005, still open
    EXPECT_TRUE(IsWindow(d));
    Type(d, 4001, u"123456");  // the sixth character does not fit
    EXPECT_EQ(ItemText(d, 4001), "12345");
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(d, IDOK)));
    Click(d, IDOK);
  });
  EXPECT_EQ(validate(din), 1);
  EXPECT_STREQ(din, "12345");
  ASSERT_EQ(person_.messages.size(), 1u);
  EXPECT_EQ(person_.messages[0], kCaption + "Invalid DIN.Please ensure that the DIN comprises of 5 digits (0-9)");

  // Abort leaves the caller's buffer byte for byte.
  char kept[256];
  // No terminator before the last byte, so a change anywhere in the 256 bytes shows up in the
  // memcmp.
  std::memset(kept, 'k', sizeof kept);
  kept[255] = 0;
  char before[256];
  std::memcpy(before, kept, sizeof kept);
  Then([](HWND d) {
    // A complete number is typed before the cancel, so only the cancel can be what keeps it out of
    // the buffer.
    Type(d, 4001, u"54321");
    Click(d, IDCANCEL);
  });
  EXPECT_EQ(validate(kept), 0);
  EXPECT_EQ(std::memcmp(kept, before, sizeof kept), 0);

  // The other form hands a buffer of its own.
  Then([](HWND d) {
    EXPECT_EQ(ItemText(d, 4001), "");
    Type(d, 4001, u"00042");
    Click(d, IDOK);
  });
  char* out = nullptr;
  EXPECT_EQ(Bind<PFN_DinOut>("_ValidateDIN1@4")(&out), 1);
  ASSERT_NE(out, nullptr);
  // The number is kept as text, so its leading zeros survive.
  EXPECT_STREQ(out, "00042");
  HeapFree(GetProcessHeap(), 0, out);
  EXPECT_EQ(Bind<PFN_DinOut>("_ValidateDIN1@4")(&out), 0);  // nobody answers: aborted
}

TEST_F(PromptExportsTest, DepartmentCodeNeedsFiveCharacters) {
  auto validate = Bind<PFN_Dialog1>("_ValidateDepartmentCode@4");
  // Four characters, one too few, so OK starts disabled. The five characters of "AB123" further
  // down enable it at opening.
  char code[256] = "AB12";
  Then([](HWND d) {
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(d, IDOK)));
    Type(d, 4003, u"xY-9!");  // any characters
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(d, IDOK)));
    Click(d, IDOK);
  });
  EXPECT_EQ(validate(code), 1);
  EXPECT_STREQ(code, "xY-9!");
  char ready[256] = "AB123";
  Then([](HWND d) {
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(d, IDOK)));
    Click(d, IDCANCEL);
  });
  EXPECT_EQ(validate(ready), 0);
  EXPECT_STREQ(ready, "AB123");
}

TEST_F(PromptExportsTest, PassphraseIsAskedUntilItMeetsThePolicy) {
  const std::string policy = kCaption + "Pass phrase does not meet the security policy\n";
  struct Attempt {
    const char16_t* phrase;
    const char16_t* confirmation;
  };
  // The seven characters of "abc12#x" are refused and the next round passes. "abcd12#y" has the
  // right length but differs, giving the mismatch message. The seven characters of "abcd12#" as
  // confirmation give the policy message, so the policy comes before the comparison. The two
  // phrases of the fifth case have eight characters and are still refused.
  struct Case {
    std::vector<Attempt> attempts;  // after the last one the person cancels, unless it passes
    int result;
    std::vector<std::string> messagePrefixes;
  } cases[] = {
      {{{u"abcd12#x", u"abcd12#x"}}, 1, {}},
      {{{u"abc12#x", u"abc12#x"}, {u"abcd12#x", u"abcd12#x"}}, 1, {policy}},
      {{{u"abcd12#x", u"abcd12#y"}}, -1, {kCaption + "Passphrase and confirm pass phrase should match."}},
      {{{u"abcd12#x", u"abcd12#"}}, -1, {policy}},
      {{{u"1#kWoBzz", u"1#kWoBzz"}, {u"1#aAazzy", u"1#aAazzy"}}, -1, {policy, policy}},
      {{}, -1, {}},
  };
  for (const Case& c : cases) {
    person_.messages.clear();
    // Scripts left over from the previous case would otherwise answer this one's dialogs.
    person_.steps.clear();
    for (const Attempt& a : c.attempts) {
      Then([a](HWND d) {
        EXPECT_EQ(ItemText(d, 4113), "");  // every round starts empty
        EXPECT_EQ(ItemText(d, 4115), "&Passphrase:");
        Type(d, 4113, a.phrase);
        Type(d, 4114, a.confirmation);
        Click(d, IDOK);
      });
    }
    // Eight characters and the terminator. The letters show whether anything was written, and all
    // nine bytes are compared.
    char out[9];
    std::memset(out, 'o', sizeof out);
    int result = Bind<PFN_Dialog1>("_ValidatePassphrase@4")(out);
    EXPECT_EQ(result, c.result);
    if (result == 1) EXPECT_EQ(std::string(out, 9), std::string("abcd12#x") + '\0');
    else EXPECT_EQ(std::string(out, 9), std::string(9, 'o'));
    // Fatal on a mismatch, because the loop below indexes the messages by the expected count. They
    // are compared by prefix, as the policy message goes on after its first line.
    ASSERT_EQ(person_.messages.size(), c.messagePrefixes.size());
    for (size_t i = 0; i < c.messagePrefixes.size(); ++i)
      EXPECT_EQ(person_.messages[i].rfind(c.messagePrefixes[i], 0), 0u) << person_.messages[i];
  }
}

TEST_F(PromptExportsTest, InserterPaperFromItsPictureList) {
  auto choose = Bind<PFN_Inserter>("_GetInserterPaperSelected@16");
  int size = -1, inverted = -1;
  Then([](HWND d) {
    HWND list = GetDlgItem(d, 4098);
    EXPECT_EQ(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 9);
    // The position in the list is not the size code: code 6, passed in below, is item 5.
    EXPECT_EQ(SendMessageW(list, LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED), 5);  // A3
    EXPECT_EQ(ItemText(d, 4102), "Si&ze:");
    EXPECT_EQ(IsDlgButtonChecked(d, 1008), UINT(BST_CHECKED));
    LVITEMW state{};
    state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    state.state = LVIS_SELECTED | LVIS_FOCUSED;
    // Moves to A4 and back to A3, so that the description has to follow real changes of the
    // selection.
    SendMessageW(list, LVM_SETITEMSTATE, 1, reinterpret_cast<LPARAM>(&state));  // A4
    SendMessageW(list, LVM_SETITEMSTATE, 5, reinterpret_cast<LPARAM>(&state));  // A3 again
    EXPECT_EQ(ItemText(d, 4099), "A3 (297 x 420 mm)");
    Click(d, 1008);  // unchecked
    Click(d, IDOK);
  });
  EXPECT_EQ(choose(&size, &inverted, 6, 1), 1);
  EXPECT_TRUE(person_.messages.empty()) << person_.messages[0];
  // The size code comes back, not the index 5 of the selected item.
  EXPECT_EQ(size, 6);
  EXPECT_EQ(inverted, 0);

  // A size code the table does not hold opens with no selection; OK gives 0.
  Then([](HWND d) {
    EXPECT_EQ(SendMessageW(GetDlgItem(d, 4098), LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED), -1);
    Click(d, IDOK);
  });
  EXPECT_EQ(choose(&size, &inverted, 3, 0), 1);
  EXPECT_EQ(size, 0);
  // Cancel writes nothing.
  size = inverted = 77;
  // 77 is neither the size nor the flag passed in, so even writing the starting values back would
  // be noticed.
  EXPECT_EQ(choose(&size, &inverted, 0, 0), 0);
  EXPECT_EQ(size, 77);
  EXPECT_EQ(inverted, 77);
}

SYSTEMTIME PickerTime(HWND d, int id) {
  SYSTEMTIME st{};
  SendMessageW(GetDlgItem(d, id), DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&st));
  return st;
}

// Fills the whole structure, although the dialog takes only the date from picker 4000 and only the
// time from picker 4001.
void SetPicker(HWND d, int id, int y, int mo, int day, int h, int mi) {
  SYSTEMTIME st{};
  st.wYear = WORD(y), st.wMonth = WORD(mo), st.wDay = WORD(day), st.wHour = WORD(h), st.wMinute = WORD(mi);
  EXPECT_TRUE(SendMessageW(GetDlgItem(d, id), DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&st)));
}

TEST_F(PromptExportsTest, ScheduledTimeWithinItsRange) {
  auto schedule = Bind<PFN_Schedule>("_ScheduleDateTime@12");
  // Mode 1 allows one month ahead, cut to the last day of a shorter month: 31 January gives 29
  // February in 2024 but 28 February in 2100, which is no leap year. 15 December runs into the
  // next year. Mode 2 ends on a fixed day, two days before a signed 32-bit count of seconds runs
  // out.
  struct Case {
    int year, month, day, mode;
    int maxYear, maxMonth, maxDay;
  } cases[] = {
      {2024, 1, 31, 1, 2024, 2, 29},
      {2100, 1, 31, 1, 2100, 2, 28},
      {2025, 12, 15, 1, 2026, 1, 15},
      {2025, 12, 15, 2, 2038, 1, 17},
  };
  for (const Case& c : cases) {
    FixTime(c.year, c.month, c.day, 9, 30, 0);
    Then([c](HWND d) {
      SYSTEMTIME range[2]{};
      EXPECT_EQ(SendMessageW(GetDlgItem(d, 4000), DTM_GETRANGE, 0, reinterpret_cast<LPARAM>(range)),
                GDTR_MIN | GDTR_MAX);
      // Packs a date into one number, 31 January 2024 into 20240131, so that one comparison covers
      // year, month and day.
      EXPECT_EQ(range[0].wYear * 10000 + range[0].wMonth * 100 + range[0].wDay,
                c.year * 10000 + c.month * 100 + c.day);
      EXPECT_EQ(range[1].wYear * 10000 + range[1].wMonth * 100 + range[1].wDay,
                c.maxYear * 10000 + c.maxMonth * 100 + c.maxDay);
      Click(d, IDCANCEL);
    });
    char display[512], stamp[16];
    EXPECT_EQ(schedule(display, stamp, c.mode), 0);
  }
}

TEST_F(PromptExportsTest, ScheduledTimeRefusesAnElapsedMinute) {
  // Half past the minute, so that it matters whether the dialog compares seconds or only minutes.
  FixTime(2030, 6, 1, 11, 59, 30);
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Control Panel\\International", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const char16_t picture[] = u"HH:mm:ss";
  // The size is in bytes and includes the terminator, as REG_SZ data should.
  RegSetValueExW(key, u"sTimeFormat", 0, REG_SZ, reinterpret_cast<const BYTE*>(picture), sizeof picture);
  RegCloseKey(key);
  auto schedule = Bind<PFN_Schedule>("_ScheduleDateTime@12");
  Then([](HWND d) {
    EXPECT_EQ(ItemText(d, 4001), "11:59");  // the user's picture without its seconds
    SetPicker(d, 4001, 2030, 6, 1, 11, 58);  // the minute before: elapsed
    Click(d, IDOK);
    EXPECT_TRUE(IsWindow(d));
    EXPECT_EQ(PickerTime(d, 4001).wMinute, 59);  // back to the current time
    // 11:59 is accepted although 30 seconds of it have passed, so the comparison ignores seconds.
    Click(d, IDOK);  // the current minute has not elapsed
  });
  char display[512], stamp[16];
  EXPECT_EQ(schedule(display, stamp, 2), 1);
  ASSERT_EQ(person_.messages.size(), 1u);
  EXPECT_EQ(person_.messages[0], kCaption + "Scheduled time has already elapsed.");

  Then([](HWND d) {
    SetPicker(d, 4000, 2030, 7, 2, 0, 0);
    // Picker 4001 still carries 1 June, but the result is 2 July at 12:00, which shows that its
    // date is ignored.
    SetPicker(d, 4001, 2030, 6, 1, 12, 0);
    Click(d, IDOK);
  });
  EXPECT_EQ(schedule(display, stamp, 2), 1);
  // The display text keeps its twelve-hour form even though the user's time picture is a 24-hour
  // one.
  EXPECT_STREQ(display, "7/2/2030 12:00 PM");
  EXPECT_STREQ(stamp, "T1909224000");
  // Skips the leading T. The stamp lies 31 days after noon on 1 June: 1906545600 + 31 x 86400 =
  // 1909224000.
  time_t back = std::atoll(stamp + 1);
  tm t{};
  localtime_r(&back, &t);
  EXPECT_EQ(t.tm_year + 1900, 2030);
  EXPECT_EQ(t.tm_mon + 1, 7);
  EXPECT_EQ(t.tm_mday, 2);
  EXPECT_EQ(t.tm_hour, 12);

  // Cancel answers with the current time; the compact form as well.
  EXPECT_EQ(schedule(display, stamp, 2), 0);
  EXPECT_STREQ(display, "6/1/2030 11:59 AM");
  Then([](HWND d) {
    SetPicker(d, 4000, 2030, 6, 1, 0, 0);
    SetPicker(d, 4001, 2030, 6, 1, 12, 0);
    Click(d, IDOK);
  });
  // Exactly enough room: eight digits of date, a space, four digits of 24-hour time and the
  // terminator.
  char compact[14];
  EXPECT_EQ(Bind<PFN_Schedule16>("_ScheduleDateTime16@8")(display, compact), 1);
  EXPECT_STREQ(compact, "20300601 1200");
}

}  // namespace
