#include <qz/digits.h>
#include <qz/platform.h>

#include <gtest/gtest.h>
#include <locale.h>
#include <wctype.h>

#include <string>

TEST(CodePage, AnsiRoundTripKeepsWindows1252Characters) {
  // Euro sign, curly quotes and Latin-1 letters.
  const char ansi[] = "\x80 \x93quoted\x94 caf\xe9";
  WCHAR wide[32];
  int n = MultiByteToWideChar(CP_ACP, 0, ansi, -1, wide, 32);
  ASSERT_EQ(n, int(sizeof ansi));
  EXPECT_EQ(std::u16string(wide), u"\u20ac \u201cquoted\u201d caf\u00e9");
  char back[32];
  BOOL usedDefault = TRUE;
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, wide, -1, back, 32, nullptr, &usedDefault), n);
  EXPECT_STREQ(back, ansi);
  EXPECT_FALSE(usedDefault);
  EXPECT_EQ(GetACP(), 1252u);
}

TEST(CodePage, SizeQueryAndShortBuffer) {
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, nullptr, 0), 4);
  WCHAR small[2];
  SetLastError(0);
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, small, 2), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  // A character outside the code page becomes the default character.
  char out[4];
  BOOL usedDefault = FALSE;
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"\u4e2d", 1, out, 4, nullptr, &usedDefault), 1);
  EXPECT_EQ(out[0], '?');
  EXPECT_TRUE(usedDefault);
}

TEST(CodePage, Utf8Conversions) {
  EXPECT_EQ(qz::Widen("\xe2\x82\xac\xf0\x9f\x98\x80"), std::u16string(u"\u20ac\U0001F600"));
  EXPECT_EQ(qz::Narrow(u"\u20ac\U0001F600"), "\xe2\x82\xac\xf0\x9f\x98\x80");
}

TEST(WideStrings, CompareAndFormat) {
  EXPECT_EQ(lstrcmpiW(u"QZ2PS3P.DLL", u"qz2ps3p.dll"), 0);
  EXPECT_LT(lstrcmpW(u"A", u"B"), 0);
  WCHAR buf[128];
  wsprintfW(buf, u"%s|%d|%5u|%-4x|%hs|%c|%%", u"name", -12, 34u, 0xabu, "narrow", u'Z');
  EXPECT_EQ(std::u16string(buf), u"name|-12|   34|ab  |narrow|Z|%");
  WCHAR tiny[4];
  EXPECT_EQ(_snwprintf16(tiny, 4, u"%s", u"toolong"), -1);
  EXPECT_EQ(_snwprintf16(tiny, 4, u"%s", u"abc"), 3);
  EXPECT_EQ(std::u16string(tiny, 3), u"abc");
}

// Names are compared as Windows compares them: every UTF-16 unit of the Basic
// Multilingual Plane by Unicode's simple uppercase mapping, the one rule of ToUpper,
// EqualsNoCase and lstrcmpiW. The C library's uppercase under a UTF-8 locale is the
// peer for every unit; then names of several scripts, typed in either case.
TEST(WideStrings, CaseIsUnicodesSimpleUppercase) {
  const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(nullptr));
  ASSERT_NE(utf8, locale_t(nullptr)) << "the C.UTF-8 locale";
  int differ = 0;
  for (char32_t c = 0; c < 0x10000; ++c) {
    if (c >= 0xD800 && c < 0xE000) continue;
    const char32_t peer = char32_t(towupper_l(wint_t(c), utf8));
    const char16_t mine = qz::FoldUpper(char16_t(c));
    if (mine != (peer < 0x10000 ? peer : c) && ++differ <= 10) ADD_FAILURE() << std::hex << "U+" << unsigned(c);
  }
  freelocale(utf8);
  EXPECT_EQ(differ, 0);
  const struct {
    std::u16string a, b;
    bool same;
  } names[] = {
      {u"Été", u"ÉTÉ", true},         {u"ÿ", u"Ÿ", true},
      {u"Склад", u"СКЛАД", true},     {u"склад", u"СкЛаД", true},
      {u"Σοφος", u"ΣΟΦΟΣ", true},     {u"σοφοσ", u"ΣΟΦΟς", true},  // final sigma is a sigma
      {u"ＡＢＣ", u"ａｂｃ", true},   {u"Ⅻ", u"ⅻ", true},
      {u"Straße", u"STRASSE", false},  // one unit is not two
      {u"Склад", u"Скла", false},     {u"A", u"Ａ", false},        // fullwidth is not ASCII
      {u"𐐀", u"𐐨", false},                         // a surrogate pair as it is
  };
  for (const auto& n : names) {
    SCOPED_TRACE(qz::Narrow(n.a) + " " + qz::Narrow(n.b));
    EXPECT_EQ(qz::EqualsNoCase(n.a, n.b), n.same);
    EXPECT_EQ(qz::ToUpper(n.a) == qz::ToUpper(n.b), n.same);
    EXPECT_EQ(lstrcmpiW(n.a.c_str(), n.b.c_str()) == 0, n.same);
  }
  // lstrcmpiW keeps its order of lower case where it orders.
  EXPECT_LT(lstrcmpiW(u"_a", u"A"), 0);
  EXPECT_LT(lstrcmpiW(u"Abc", u"abd"), 0);
}

// Numbers from outside: the digits of their base alone, never above the field's most.
TEST(Digits, OnlyTheBasesDigitsUpToTheMost) {
  const struct {
    const char* text;
    uint64_t most;
    unsigned base;
    bool read;
    uint64_t value;
  } cases[] = {
      {"5", 5, 10, true, 5},
      {"9", 5, 10, false, 0},
      {"6", 5, 10, false, 0},
      {"0", 0, 10, true, 0},
      {"1", 0, 10, false, 0},
      {"f", 9, 16, false, 0},
      {"f", 15, 16, true, 15},
      {"10", 15, 16, false, 0},
      {"2147483647", 0x7FFFFFFF, 10, true, 0x7FFFFFFF},
      {"2147483648", 0x7FFFFFFF, 10, false, 0},
      {"18446744073709551615", UINT64_MAX, 10, true, UINT64_MAX},
      {"18446744073709551616", UINT64_MAX, 10, false, 0},
      {"", UINT64_MAX, 10, false, 0},
      {"+1", UINT64_MAX, 10, false, 0},
      {" 1", UINT64_MAX, 10, false, 0},
      {"1a", UINT64_MAX, 10, false, 0},
      {"A", UINT64_MAX, 16, false, 0},
  };
  for (const auto& c : cases) {
    uint64_t value = 12345;
    EXPECT_EQ(qz::ReadDigits(c.text, &value, c.most, c.base), c.read) << '"' << c.text << "\" up to " << c.most;
    EXPECT_EQ(value, c.read ? c.value : 12345) << '"' << c.text << '"';
  }
}
