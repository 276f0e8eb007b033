#include <qz/platform.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TempRoot.h"

namespace {

const WCHAR* const kFile = u"C:\\TEMP\\Test.ini";

class Ini : public qz::test::MachineTest {
 protected:
  std::string Host() const { return root_.path() + "/c/TEMP/Test.ini"; }
  void WriteRaw(const std::string& bytes) const { std::ofstream(Host(), std::ios::binary) << bytes; }
  std::string Raw() const { return qz::test::ReadHostFile(Host()); }
  static std::u16string Get(const WCHAR* app, const WCHAR* key, const WCHAR* def) {
    WCHAR buf[256];
    DWORD n = GetPrivateProfileStringW(app, key, def, buf, 256, kFile);
    EXPECT_EQ(n, std::char_traits<char16_t>::length(buf));
    return buf;
  }
};

// The strings of a double-NUL list of `count` characters (the last NUL not counted).
std::vector<std::u16string> List(const WCHAR* buf, DWORD count) {
  std::vector<std::u16string> out;
  for (DWORD at = 0; at < count;) {
    out.emplace_back(buf + at);
    at += DWORD(out.back().size()) + 1;
  }
  return out;
}

const char kSample[] =
    "; written by hand\r\n"
    "[General]\r\n"
    "Name = Office Printer  \r\n"
    "Quoted=\"  spaced  \"\r\n"
    "Single='x'\r\n"
    "Half=\"open\r\n"
    "Empty=\r\n"
    "Bare line\r\n"
    "; Comment=not a key\r\n"
    "\r\n"
    "[ OTHER ]\n"  // a line ended by LF alone
    "Key=1\r\n"
    "[general]\r\n"
    "Name=second copy\r\n";

TEST_F(Ini, ReadsWithoutRegardToCaseAndBlanks) {
  WriteRaw(kSample);
  struct Case {
    const WCHAR* app;
    const WCHAR* key;
    const WCHAR* def;
    std::u16string expected;
  } cases[] = {
      {u"general", u"NAME", u"d", u"Office Printer"},  // the first of two like-named sections
      {u"General", u"Quoted", u"d", u"  spaced  "},
      {u"General", u"single", u"d", u"x"},
      {u"General", u"Half", u"d", u"\"open"},
      {u"General", u"Empty", u"d", u""},
      {u"General", u"Bare line", u"d", u"d"},
      {u"General", u"; Comment", u"d", u"d"},
      {u"General", u"Missing", u"dflt  ", u"dflt"},
      {u"General", u"Missing", nullptr, u""},
      {u"Nowhere", u"Name", u"d", u"d"},
      {u" other ", u" key ", u"d", u"1"},
  };
  for (const Case& c : cases) EXPECT_EQ(Get(c.app, c.key, c.def), c.expected) << qz::Narrow(c.key);
}

TEST_F(Ini, ListsSectionsKeysAndSectionLines) {
  WriteRaw(kSample);
  WCHAR buf[512];
  using V = std::vector<std::u16string>;
  const V sections{u"General", u"OTHER", u"general"};
  EXPECT_EQ(List(buf, GetPrivateProfileSectionNamesW(buf, 512, kFile)), sections);
  EXPECT_EQ(List(buf, GetPrivateProfileStringW(nullptr, nullptr, nullptr, buf, 512, kFile)), sections);
  EXPECT_EQ(List(buf, GetPrivateProfileStringW(u"GENERAL", nullptr, nullptr, buf, 512, kFile)),
            (V{u"Name", u"Quoted", u"Single", u"Half", u"Empty"}));
  EXPECT_EQ(List(buf, GetPrivateProfileSectionW(u"general", buf, 512, kFile)),
            (V{u"Name=Office Printer", u"Quoted=\"  spaced  \"", u"Single='x'", u"Half=\"open", u"Empty=",
               u"Bare line"}));
  // No such section: an empty list, or the default.
  buf[0] = buf[1] = u'?';
  EXPECT_EQ(GetPrivateProfileStringW(u"Nowhere", nullptr, u"", buf, 512, kFile), 0u);
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(buf[1], 0);
  EXPECT_EQ(GetPrivateProfileStringW(u"Nowhere", nullptr, u"dd ", buf, 512, kFile), 2u);
  EXPECT_EQ(std::u16string(buf), u"dd");
  EXPECT_EQ(GetPrivateProfileSectionW(u"Nowhere", buf, 512, kFile), 0u);
  // A file that is not there reads as empty.
  EXPECT_EQ(GetPrivateProfileSectionNamesW(buf, 512, u"C:\\TEMP\\none.ini"), 0u);
  EXPECT_EQ(GetPrivateProfileIntW(u"General", u"Key", 7, u"C:\\TEMP\\none.ini"), 7u);
}

TEST_F(Ini, TruncatesAsWindowsDoes) {
  WriteRaw("[S]\r\nK=abcdef\r\n[L]\r\na=1\r\nbb=2\r\n");
  struct Case {
    DWORD size;
    DWORD ret;
    std::u16string text;
  };
  // One value: at most size - 1 characters.
  for (const Case& c : {Case{1, 0, u""}, Case{2, 1, u"a"}, Case{6, 5, u"abcde"}, Case{7, 6, u"abcdef"},
                        Case{100, 6, u"abcdef"}}) {
    std::u16string buf(c.size, u'?');
    EXPECT_EQ(GetPrivateProfileStringW(u"S", u"K", u"", buf.data(), c.size, kFile), c.ret) << c.size;
    EXPECT_EQ(std::u16string(buf.c_str()), c.text) << c.size;
  }
  WCHAR untouched[2] = {u'?', u'?'};
  EXPECT_EQ(GetPrivateProfileStringW(u"S", u"K", u"", untouched, 0, kFile), 0u);
  EXPECT_EQ(untouched[0], u'?');
  // A list counts every NUL but the last. When it does not fit, the last string is cut
  // and two NULs follow (size - 2).
  const std::u16string full(u"a\0bb\0\0", 6);
  for (const Case& c : {Case{6, 5, full}, Case{5, 3, std::u16string(u"a\0b\0\0", 5)},
                        Case{4, 2, std::u16string(u"a\0\0\0", 4)}, Case{3, 1, std::u16string(u"a\0\0", 3)},
                        Case{2, 0, std::u16string(u"\0\0", 2)}, Case{1, 0, std::u16string(u"\0", 1)}}) {
    std::u16string buf(c.size, u'?');
    EXPECT_EQ(GetPrivateProfileStringW(u"L", nullptr, u"", buf.data(), c.size, kFile), c.ret) << c.size;
    EXPECT_EQ(buf, c.text) << c.size;
  }
  // Section lines and section names follow the same rule.
  std::u16string buf(5, u'?');
  EXPECT_EQ(GetPrivateProfileSectionW(u"L", buf.data(), 5, kFile), 3u);
  EXPECT_EQ(buf, std::u16string(u"a=1\0\0", 5));
  buf.assign(4, u'?');
  EXPECT_EQ(GetPrivateProfileSectionNamesW(buf.data(), 4, kFile), 2u);
  EXPECT_EQ(buf, std::u16string(u"S\0\0\0", 4));
}

TEST_F(Ini, WritesKeepLayoutCaseAndComments) {
  EXPECT_EQ(Get(u"Printer", u"Model", u"none"), u"none");
  struct stat st;
  EXPECT_NE(stat(Host().c_str(), &st), 0);
  // Deleting from a file that is not there succeeds and makes no file.
  EXPECT_TRUE(WritePrivateProfileStringW(u"Printer", u"Model", nullptr, kFile));
  EXPECT_TRUE(WritePrivateProfileStringW(u"Printer", nullptr, nullptr, kFile));
  EXPECT_NE(stat(Host().c_str(), &st), 0);

  ASSERT_TRUE(WritePrivateProfileStringW(u"Printer", u"Model", u"QZ 1", kFile));
  EXPECT_EQ(Raw(), "[Printer]\r\nModel=QZ 1\r\n");
  ASSERT_TRUE(WritePrivateProfileStringW(u"PRINTER", u"model", u"QZ 2", kFile));
  EXPECT_EQ(Raw(), "[Printer]\r\nModel=QZ 2\r\n");
  ASSERT_TRUE(WritePrivateProfileStringW(u"Printer", u"Port", u"  LPT1:", kFile));
  ASSERT_TRUE(WritePrivateProfileStringW(u"Second", u"A", u"1", kFile));
  ASSERT_TRUE(WritePrivateProfileStringW(u"printer", u"Extra", u"x", kFile));
  EXPECT_EQ(Raw(), "[Printer]\r\nModel=QZ 2\r\nPort=LPT1:\r\nExtra=x\r\n\r\n[Second]\r\nA=1\r\n");
  ASSERT_TRUE(WritePrivateProfileStringW(u"printer", u"MODEL", nullptr, kFile));
  ASSERT_TRUE(WritePrivateProfileStringW(u"SECOND", nullptr, nullptr, kFile));
  EXPECT_EQ(Raw(), "[Printer]\r\nPort=LPT1:\r\nExtra=x\r\n\r\n");
  EXPECT_EQ(Get(u"Second", u"A", u"gone"), u"gone");

  // Comments and unknown lines survive a write, with their line ends; every copy of a
  // deleted section goes.
  WriteRaw("; keep me\n[A]\nx=1\n; and me\n[B]\ny=2\n[a]\nz=3\n");
  ASSERT_TRUE(WritePrivateProfileStringW(u"B", u"y", u"22", kFile));
  EXPECT_EQ(Raw(), "; keep me\n[A]\nx=1\n; and me\n[B]\ny=22\n[a]\nz=3\n");
  ASSERT_TRUE(WritePrivateProfileStringW(u"A", nullptr, nullptr, kFile));
  EXPECT_EQ(Raw(), "; keep me\n[B]\ny=22\n");

  EXPECT_FALSE(WritePrivateProfileStringW(nullptr, u"k", u"v", kFile));
}

TEST_F(Ini, WriteSectionReplacesOrDeletes) {
  WriteRaw("[Fonts]\r\nOld=1\r\nOlder=2\r\n\r\n[Next]\r\nk=v\r\n");
  ASSERT_TRUE(WritePrivateProfileSectionW(u"FONTS", u"A=1\0B = 2\0\0", kFile));
  EXPECT_EQ(Raw(), "[Fonts]\r\nA=1\r\nB=2\r\n\r\n[Next]\r\nk=v\r\n");
  ASSERT_TRUE(WritePrivateProfileSectionW(u"New", u"c=3\0\0", kFile));
  EXPECT_EQ(Get(u"new", u"C", u""), u"3");
  ASSERT_TRUE(WritePrivateProfileSectionW(u"fonts", nullptr, kFile));
  EXPECT_EQ(Get(u"Fonts", u"A", u"gone"), u"gone");
  EXPECT_EQ(Get(u"Next", u"k", u""), u"v");
}

// A line ends at CR LF, LF or a CR alone. A rewrite keeps every line it did not change
// as the file held it, its end included (a changed line keeps its end too); a line it
// adds ends as the file's first line does.
TEST_F(Ini, ARewriteKeepsEveryLineItDidNotChange) {
  struct Case {
    const char* what;
    std::string before;
    std::function<BOOL()> write;
    std::string after;
    std::vector<std::pair<const WCHAR*, const WCHAR*>> reads;  // keys of [S] and what they read
  } cases[] = {
      {"CR alone, another section written", "[S]\rA=1\rB=2\r",
       [] { return WritePrivateProfileStringW(u"Added", u"New", u"x", kFile); },
       "[S]\rA=1\rB=2\r\r[Added]\rNew=x\r", {{u"A", u"1"}, {u"B", u"2"}}},
      {"a note after a section's name", "[S] ; note ]\r\nA=1\r\n",
       [] { return WritePrivateProfileStringW(u"S", u"B", u"2", kFile); }, "[S] ; note ]\r\nA=1\r\nB=2\r\n",
       {{u"A", u"1"}, {u"B", u"2"}}},
      {"blanks and LF ends kept, the changed line written anew", "[S]\n  A = 1  \nB=2\n; c\n",
       [] { return WritePrivateProfileStringW(u"s", u"b", u"3", kFile); }, "[S]\n  A = 1  \nB=3\n; c\n",
       {{u"A", u"1"}, {u"B", u"3"}}},
      {"mixed ends", "[S]\nA=1\r\nB=2\rC=3\n", [] { return WritePrivateProfileStringW(u"S", u"B", u"9", kFile); },
       "[S]\nA=1\r\nB=9\rC=3\n", {{u"A", u"1"}, {u"B", u"9"}, {u"C", u"3"}}},
      {"a last line without an end", "[S]\r\nA=1", [] { return WritePrivateProfileStringW(u"S", u"B", u"2", kFile); },
       "[S]\r\nA=1\r\nB=2\r\n", {{u"A", u"1"}, {u"B", u"2"}}},
      {"a key deleted", "[S]\rA=1\r;x\rB=2", [] { return WritePrivateProfileStringW(u"S", u"A", nullptr, kFile); },
       "[S]\r;x\rB=2", {{u"A", u"-"}, {u"B", u"2"}}},
      {"a section replaced keeps the blank lines after it", "[F]\rOld=1\r \r[S]\rk=v\r",
       [] { return WritePrivateProfileSectionW(u"F", u"A=1\0", kFile); }, "[F]\rA=1\r \r[S]\rk=v\r", {{u"k", u"v"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteRaw(c.before);
    ASSERT_TRUE(c.write());
    EXPECT_EQ(Raw(), c.after);
    for (const auto& [key, value] : c.reads) EXPECT_EQ(Get(u"S", key, u"-"), value) << qz::Narrow(key);
  }
}

TEST_F(Ini, IntegersParseLikeWindows) {
  WriteRaw("[N]\r\na=42\r\nb= -7\r\nc=0x1F\r\nd=12abc\r\ne=abc\r\nf=\"5\"\r\ng=\r\n");
  struct Case {
    const WCHAR* key;
    UINT expected;
  } cases[] = {{u"a", 42}, {u"b", UINT(-7)}, {u"c", 31}, {u"d", 12}, {u"e", 0}, {u"f", 5}, {u"g", 99}, {u"h", 99}};
  for (const Case& c : cases) EXPECT_EQ(GetPrivateProfileIntW(u"n", c.key, 99, kFile), c.expected) << qz::Narrow(c.key);
}

TEST_F(Ini, TextEncodings) {
  // UTF-16LE with its byte-order mark reads, and stays UTF-16LE when written.
  std::u16string text = u"[Sec]\r\nName=Gr\u00FC\u00DFe\r\n";
  std::string bytes("\xFF\xFE", 2);
  for (char16_t c : text) bytes += std::string{char(c & 0xFF), char(c >> 8)};
  WriteRaw(bytes);
  EXPECT_EQ(Get(u"sec", u"name", u""), u"Gr\u00FC\u00DFe");
  ASSERT_TRUE(WritePrivateProfileStringW(u"Sec", u"More", u"\u00E9", kFile));
  std::string raw = Raw();
  ASSERT_GE(raw.size(), 2u);
  EXPECT_EQ(raw.substr(0, 2), std::string("\xFF\xFE", 2));
  EXPECT_EQ(Get(u"Sec", u"More", u""), u"\u00E9");
  // Otherwise the file is UTF-8; bytes that are not UTF-8 are taken as code page 1252.
  std::remove(Host().c_str());
  ASSERT_TRUE(WritePrivateProfileStringW(u"Sec", u"Size", u"Gr\u00F6\u00DFe", kFile));
  EXPECT_EQ(Raw(), "[Sec]\r\nSize=Gr\xC3\xB6\xC3\x9F" "e\r\n");
  WriteRaw("[Sec]\r\nAnsi=caf\xE9\r\n");
  EXPECT_EQ(Get(u"Sec", u"Ansi", u""), u"caf\u00E9");
}

// A write never changes how the rest of the file reads: a first line that begins with
// what looks like a byte-order mark once its blanks are gone, or ANSI text that a
// deleted line kept from reading as UTF-8.
// What a write stores reads back as it was given, but for the leading blanks a
// write drops as Windows does: a value that ends in a blank is kept in quotes.
TEST_F(Ini, AValueReadsBackAsWritten) {
  const struct {
    const WCHAR* written;
    const WCHAR* read;
  } cases[] = {
      {u"DRAFT ", u"DRAFT "},     {u"tab\t", u"tab\t"},     {u"  lead", u"lead"},
      {u"\"q\" ", u"\"q\" "}, {u"\"x ", u"\"x "},       {u"plain", u"plain"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(WritePrivateProfileStringW(u"S", u"K", c.written, kFile));
    EXPECT_EQ(Get(u"S", u"K", u"-"), c.read) << qz::Narrow(c.written);
    // The same value again changes nothing.
    const std::string before = Raw();
    ASSERT_TRUE(WritePrivateProfileStringW(u"S", u"K", c.written, kFile));
    EXPECT_EQ(Raw(), before);
    // A section written whole keeps it too.
    const std::u16string lines = u"K=" + std::u16string(c.written) + u'\0' + u"L=1" + u'\0' + u'\0';
    ASSERT_TRUE(WritePrivateProfileSectionW(u"T", lines.c_str(), kFile));
    EXPECT_EQ(Get(u"T", u"K", u"-"), c.read) << qz::Narrow(c.written);
  }
}

TEST_F(Ini, AWriteKeepsHowTheFileReads) {
  struct Case {
    const char* what;
    std::string bytes;
    const WCHAR* deleteKey;  // null: the write adds Fuzz/Key instead
    const WCHAR* section;
    const WCHAR* key;
    const WCHAR* value;  // what the kept key reads before and after
  } cases[] = {
      {"blanks then FF FE", std::string("\x09\xFF\xFE", 3), nullptr, nullptr, nullptr, nullptr},
      {"blanks then FF FE before a section", std::string(" \xFF\xFE\r\n[S]\r\nK=v\r\n"), nullptr, u"S", u"K", u"v"},
      {"blank then a UTF-8 mark", std::string(" \xEF\xBB\xBF[X]\r\n[S]\r\nK=\xC3\xA9\r\n"), nullptr, u"S", u"K",
       u"\u00E9"},
      {"ANSI text that reads as UTF-8 once the other line goes",
       std::string("[S]\r\nK=\xC3\xA9\r\nGone=caf\xE9\r\n"), u"Gone", u"S", u"K", u"\u00C3\u00A9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteRaw(c.bytes);
    if (c.key) EXPECT_EQ(Get(c.section, c.key, u"-"), c.value);
    if (c.deleteKey) {
      ASSERT_TRUE(WritePrivateProfileStringW(c.section, c.deleteKey, nullptr, kFile));
      EXPECT_EQ(Get(c.section, c.deleteKey, u"-"), u"-");
    } else {
      ASSERT_TRUE(WritePrivateProfileStringW(u"Fuzz", u"Key", u"Value 1", kFile));
      EXPECT_EQ(Get(u"Fuzz", u"Key", u"-"), u"Value 1");
    }
    if (c.key) EXPECT_EQ(Get(c.section, c.key, u"-"), c.value);
    WCHAR names[256];
    const DWORD n = GetPrivateProfileSectionNamesW(names, 256, kFile);
    std::vector<std::u16string> before = List(names, n);
    // A second write reads the same way again.
    ASSERT_TRUE(WritePrivateProfileStringW(u"Fuzz", u"Other", u"2", kFile));
    if (std::find(before.begin(), before.end(), u"Fuzz") == before.end()) before.push_back(u"Fuzz");
    EXPECT_EQ(List(names, GetPrivateProfileSectionNamesW(names, 256, kFile)), before);
    if (c.key) EXPECT_EQ(Get(c.section, c.key, u"-"), c.value);
  }
}

TEST_F(Ini, FileNamesAndFolders) {
  // A bare file name lives in the Windows folder; no name at all is WIN.INI there.
  ASSERT_TRUE(WritePrivateProfileStringW(u"S", u"K", u"V", u"qztest.ini"));
  struct stat st;
  EXPECT_EQ(stat((root_.path() + "/c/WINDOWS/qztest.ini").c_str(), &st), 0);
  WCHAR buf[16];
  EXPECT_EQ(GetPrivateProfileStringW(u"s", u"k", u"", buf, 16, u"C:\\windows\\QZTEST.INI"), 1u);
  ASSERT_TRUE(WritePrivateProfileStringW(u"S", u"K", u"W", nullptr));
  EXPECT_EQ(stat((root_.path() + "/c/WINDOWS/win.ini").c_str(), &st), 0);
  // A folder that is not there cannot take a file.
  SetLastError(0);
  EXPECT_FALSE(WritePrivateProfileStringW(u"S", u"K", u"V", u"C:\\NoFolder\\x.ini"));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(GetPrivateProfileStringW(u"S", u"K", u"dflt", buf, 16, u"C:\\NoFolder\\x.ini"), 4u);
}

// A profile has a size limit, judged before it is read: a larger one (a sparse file of
// gigabytes among them) reads as missing values and is not changed, and a change that
// would make a profile larger than the limit is not made (one byte more here). A file
// at the limit reads.
TEST_F(Ini, AProfileLargerThanAProfileMayBeIsNeitherReadNorChanged) {
  const std::string head = "[S]\r\nK=V\r\n";
  const struct {
    const char* name;
    uint64_t size;  // the file: head, then a comment line to this size
    bool read;
  } cases[] = {
      {"at the limit", qz::kMaxProfileBytes, true},
      {"one byte past it", qz::kMaxProfileBytes + 1, false},
      {"10 GB, sparse", uint64_t(10) << 30, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteRaw(head + ";");
    ASSERT_EQ(::truncate(Host().c_str(), off_t(c.size)), 0);
    EXPECT_EQ(Get(u"S", u"K", u"dflt"), c.read ? u"V" : u"dflt");
    SetLastError(0);
    EXPECT_FALSE(WritePrivateProfileStringW(u"S", u"K", u"VW", kFile));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_TOO_LARGE));
    struct stat st {};
    ASSERT_EQ(::stat(Host().c_str(), &st), 0);
    EXPECT_EQ(uint64_t(st.st_size), c.size) << "the file is as it was";
  }
}

// A profile is written as every file of the user's is: a new one is the user's alone
// whatever the umask, and one that exists keeps its permissions, but never a set-user
// or set-group bit.
TEST_F(Ini, AProfileIsWrittenAsTheUsersFiles) {
  const mode_t before = ::umask(0);
  ASSERT_TRUE(WritePrivateProfileStringW(u"S", u"K", u"V", kFile));
  ::umask(before);
  struct stat st {};
  ASSERT_EQ(::stat(Host().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(::chmod(Host().c_str(), 0640), 0);
  ASSERT_TRUE(WritePrivateProfileStringW(u"S", u"K", u"W", kFile));
  ASSERT_EQ(::stat(Host().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(Get(u"S", u"K", u""), u"W");
  ASSERT_EQ(::chmod(Host().c_str(), 06775), 0);
  ASSERT_TRUE(WritePrivateProfileStringW(u"S", u"K", u"X", kFile));
  ASSERT_EQ(::stat(Host().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0775u);
}

TEST_F(Ini, ProfileCallsReadWinIni) {
  ASSERT_TRUE(WritePrivateProfileStringW(u"Intl", u"sDecimal", u",", nullptr));
  ASSERT_TRUE(WritePrivateProfileStringW(u"Intl", u"iMeasure", u"1", nullptr));
  WCHAR buf[8];
  EXPECT_EQ(GetProfileStringW(u"intl", u"SDECIMAL", u".", buf, 8), 1u);
  EXPECT_EQ(std::u16string(buf), u",");
  EXPECT_EQ(GetProfileIntW(u"Intl", u"iMeasure", 0), 1u);
  EXPECT_EQ(GetProfileIntW(u"Intl", u"iMissing", 7), 7u);
  EXPECT_EQ(GetProfileStringW(u"Intl", u"sMissing", u".", buf, 8), 1u);
  EXPECT_EQ(std::u16string(buf), u".");
}

// A held reading serves every value from one reading of the file: another
// program's change meanwhile is not mixed in; a write of the thread's own, or the
// reading's end, makes the file read again. Other files and threads read as ever.
TEST_F(Ini, AHeldReadingIsOneConsistentFile) {
  WriteRaw("[S]\r\nA=1\r\nB=1\r\n");
  const WCHAR* const other = u"C:\\TEMP\\Other.ini";
  std::ofstream(root_.path() + "/c/TEMP/Other.ini", std::ios::binary) << "[S]\r\nA=1\r\n";
  {
    const qz::ProfileReading reading(kFile);
    EXPECT_EQ(GetPrivateProfileIntW(u"S", u"A", 0, kFile), 1u);
    WriteRaw("[S]\r\nA=2\r\nB=2\r\n");  // another program's change
    std::ofstream(root_.path() + "/c/TEMP/Other.ini", std::ios::binary) << "[S]\r\nA=2\r\n";
    EXPECT_EQ(GetPrivateProfileIntW(u"S", u"B", 0, kFile), 1u);
    EXPECT_EQ(Get(u"S", u"A", u""), u"1");
    EXPECT_EQ(GetPrivateProfileIntW(u"S", u"A", 0, other), 2u);
    UINT elsewhere = 0;
    std::thread([&] { elsewhere = GetPrivateProfileIntW(u"S", u"A", 0, kFile); }).join();
    EXPECT_EQ(elsewhere, 2u);
    ASSERT_TRUE(WritePrivateProfileStringW(u"S", u"C", u"3", kFile));
    EXPECT_EQ(GetPrivateProfileIntW(u"S", u"A", 0, kFile), 2u);
    EXPECT_EQ(GetPrivateProfileIntW(u"S", u"C", 0, kFile), 3u);
    WriteRaw("[S]\r\nA=4\r\n");
    EXPECT_EQ(GetPrivateProfileIntW(u"S", u"A", 0, kFile), 2u);
  }
  EXPECT_EQ(GetPrivateProfileIntW(u"S", u"A", 0, kFile), 4u);
}

TEST_F(Ini, ConcurrentWritersLoseNothing) {
  constexpr int kThreads = 6, kKeys = 20;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int k = 0; k < kKeys; ++k) {
        std::u16string key = qz::Widen("T" + std::to_string(t) + "K" + std::to_string(k));
        WritePrivateProfileStringW(u"Shared", key.c_str(), qz::Widen(std::to_string(t * 100 + k)).c_str(), kFile);
      }
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t)
    for (int k = 0; k < kKeys; ++k) {
      std::u16string key = qz::Widen("t" + std::to_string(t) + "k" + std::to_string(k));
      EXPECT_EQ(GetPrivateProfileIntW(u"shared", key.c_str(), -1, kFile), UINT(t * 100 + k));
    }
}

}  // namespace
