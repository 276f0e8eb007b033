// The prompts module's exports through the platform loader: the small exports and
// the dialogs, driven by a scripted person (the dialog and message-box responders).
#include <gtest/gtest.h>

#include <qz/platform.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

#include "TempRoot.h"

namespace {

typedef int(WINAPI* PFN_Text)(const char*);
typedef int(WINAPI* PFN_Out)(char*);
typedef DWORD(WINAPI* PFN_ShortPath)(const char*, char*);
typedef int(WINAPI* PFN_Sticky)(void*);
typedef int(WINAPI* PFN_Extract)(char*, char**, char**);

class PromptExportsTest : public qz::test::MachineTest {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    module_ = LoadLibraryW(qz::test::DeliverablePath(u"QZ2PrCfg.DLL").c_str());
    ASSERT_NE(module_, nullptr);
    std::filesystem::create_directories(qz::HostPath(u"C:\\"));
  }
  void TearDown() override {
    qz::SetFixedLocalTime(nullptr);
    if (module_) FreeLibrary(module_);
  }
  template <typename F>
  F Bind(const char* name) {
    auto f = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
    EXPECT_NE(f, nullptr) << name;
    return f;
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
  HMODULE module_ = nullptr;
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
    ASSERT_NE(byName, nullptr) << e.name;
    EXPECT_EQ(byName, GetProcAddress(module_, MAKEINTRESOURCEA(e.ordinal))) << e.name;
  }
}

TEST_F(PromptExportsTest, JobTypeIsACaseSensitiveSearch) {
  auto check = Bind<PFN_Text>("_CheckJobType@4");
  EXPECT_EQ(check("@PJL SET PRINTMODE=PRIVATE\r\n"), 1);
  EXPECT_EQ(check("@PJL SET printmode=private\r\n"), 0);
  EXPECT_EQ(check("@PJL SET PRINTMODE=NORMAL"), 0);
}

TEST_F(PromptExportsTest, CurrentTimeTexts) {
  FixTime(2030, 6, 1, 12, 0, 0);
  char stamp[16];
  std::memset(stamp, 'X', sizeof stamp);
  EXPECT_EQ(Bind<PFN_Out>("_GetCurrentTimePJL@4")(stamp), 1);
  EXPECT_STREQ(stamp, "T1906545600");
  FixTime(2030, 6, 1, 15, 7, 33);
  char text[512];
  EXPECT_EQ(Bind<PFN_Out>("_GetCurrentTimeS@4")(text), 1);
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
  EXPECT_EQ(shortPath(path, out), std::strlen(path));
  EXPECT_STREQ(out, path);
  EXPECT_EQ(shortPath("C:\\missing\\file.txt", out), 0u);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
}

TEST_F(PromptExportsTest, DocStickyReadsWithoutThePrinter) {
  EXPECT_EQ(Bind<PFN_Sticky>("_InitDocSticky@4")(nullptr), 1);
}

TEST_F(PromptExportsTest, ExtractSplitsAfterTheLanguageLine) {
  auto extract = Bind<PFN_Extract>("_ExtractPJL_PDL@12");
  char job[] = "@PJL JOB\n@PJL ENTER LANGUAGE=POSTSCRIPT\n%!PS showpage\n";
  char* pjl = nullptr;
  char* pdl = nullptr;
  EXPECT_EQ(extract(job, &pjl, &pdl), 0);
  ASSERT_NE(pjl, nullptr);
  ASSERT_NE(pdl, nullptr);
  EXPECT_STREQ(pjl, "@PJL JOB\n@PJL ENTER LANGUAGE=POSTSCRIPT");
  EXPECT_STREQ(pdl, "%!PS showpage\n");
  EXPECT_EQ(qz::test::ReadHostFile(qz::HostPath(u"C:\\PJL.txt")), "@PJL JOB\n@PJL ENTER LANGUAGE=POSTSCRIPT");
  EXPECT_EQ(qz::test::ReadHostFile(qz::HostPath(u"C:\\PDL.txt")), "%!PS showpage\n");
  HeapFree(GetProcessHeap(), 0, pjl);
  HeapFree(GetProcessHeap(), 0, pdl);

  // Without the marker both outputs stay as they were and the count is positive.
  char other[] = "@PJL JOB\n%!PS\n";
  char* untouchedPjl = reinterpret_cast<char*>(0x1);
  char* untouchedPdl = reinterpret_cast<char*>(0x2);
  EXPECT_GT(extract(other, &untouchedPjl, &untouchedPdl), 0);
  EXPECT_EQ(untouchedPjl, reinterpret_cast<char*>(0x1));
  EXPECT_EQ(untouchedPdl, reinterpret_cast<char*>(0x2));

  // A marker on the last line without a line feed: the whole text is PJL.
  char last[] = "@PJL ENTER LANGUAGE=POSTSCRIPT";
  EXPECT_EQ(extract(last, &pjl, &pdl), 0);
  EXPECT_STREQ(pjl, "@PJL ENTER LANGUAGE=POSTSCRIPT");
  EXPECT_STREQ(pdl, "");
  HeapFree(GetProcessHeap(), 0, pjl);
  HeapFree(GetProcessHeap(), 0, pdl);
}

}  // namespace
