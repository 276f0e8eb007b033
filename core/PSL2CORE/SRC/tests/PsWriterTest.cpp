// The PostScript writer: the formatter's directives, binary tokens, the hex-literal
// writer, hex lines, numbers, the pass-through wrapper and pdlWriteDev.
#include <climits>
#include <cstring>
#include <string>

#include "Escapes.h"
#include "JobTestSupport.h"
#include "PdevTestSupport.h"
#include "PsWriter.h"
#include "SettingAccessors.h"

using coretest::Captured;
using coretest::JobTest;
using coretest::PdevTest;
using coretest::SetSetting;

namespace {

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out = coretest::FormattedV(format, args);
  va_end(args);
  return out;
}

std::string General(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char buffer[64];
  const size_t n = FormatStringV(buffer, sizeof buffer, format, args);
  va_end(args);
  return std::string(buffer, n);
}

// %f takes a Fix24_8 only; a floating-point or 64-bit value is no argument of any
// letter, so such a call does not compile.
template <class T>
concept PrintfTakesFixed = requires(PsPdev* pdev, T v) { PsPrintf(pdev, "%f", v); };
template <class T>
concept PrintfTakes = requires(PsPdev* pdev, T v) { PsPrintfRuntime(pdev, "%d", v); };
static_assert(PrintfTakesFixed<Fix24_8>);
static_assert(!PrintfTakesFixed<double> && !PrintfTakes<double> && !PrintfTakes<float>);
static_assert(!PrintfTakes<long long> && PrintfTakes<INT32> && PrintfTakes<DWORD> && PrintfTakes<bool>);

}  // namespace

TEST(PsFormatter, DirectiveTable) {
  struct {
    std::string got;
    const char* want;
  } cases[] = {
      {Format("%f", 0x00000180), "1.5"},
      {Format("%f", 0x00018000), "384"},  // 24.8: the integer part is the value shifted right by 8
      {Format("%f", 0x00000001), "0.004"},
      {Format("%f", -0x100), "-1"},
      {Format("%f", 0), "0"},
      {Format("%f", 0x000000FF), "0.996"},
      {Format("%f", 0x00000140), "1.25"},
      {Format("%f", INT_MIN), "-8388608"},
      {Format("%x", 5), "05"},
      {Format("%x", 0x12345), "12345"},
      {Format("%X", 0xABCDEF01u), "ABCDEF01"},
      {Format("%d", 0), "0"},
      {Format("%d", 100000), "100000"},
      {Format("%d", 100001), "100001"},
      {Format("%d", -2147483647), "-2147483647"},
      {Format("%l", INT_MIN), "-2147483648"},
      {Format("%u", 4294967295u), "4294967295"},
      {Format("%c%c", 'A', 0x142), "AB"},
      {Format("(%s)", "text"), "(text)"},
      {Format("%b %b", 1, 0), "T F"},
      {Format("100%%"), "100%"},
      {Format("%q"), "q"},
      {Format("end%"), "end"},
      {General("%b %b", 1, 0), "true false"},
      {General("%d %u", -5, 5u), "-5 5"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
  char text[12];
  EXPECT_EQ(FormatDecimal(text, INT_MIN) - text, 11);
  EXPECT_STREQ(text, "-2147483648");
}

TEST(PsFormatter, MeasuresWhatItWritesWhateverTheFormatLength) {
  // A short format with long text: the result is measured, never sized from the format.
  const std::string big(5000, 'x');
  const std::string got = Format("%s%s", big.c_str(), big.c_str());
  EXPECT_EQ(got.size(), 10000u);
  char small[8];
  EXPECT_EQ(FormatString(small, sizeof small, "%s", big.c_str()), 5000u);
  EXPECT_EQ(std::strlen(small), 7u);  // cut, and ended
}

TEST(PsFormatter, BinaryTokens) {
  auto binary = [](const char* format, ...) {
    va_list args;
    va_start(args, format);
    char buffer[64];
    const size_t n = PsFormatBinary(buffer, sizeof buffer, format, args, FALSE);
    va_end(args);
    return std::string(buffer, n);
  };
  EXPECT_EQ(binary("%d %d", 5, -5), std::string("\x88\x05\x88\xFB", 4));
  EXPECT_EQ(binary("%d M", 300), std::string("\x87\x2C\x01M", 4));
  EXPECT_EQ(binary("%u", 70000u), std::string("\x85\x70\x11\x01\x00", 5));
  EXPECT_EQ(binary("%x", 255), "FF");
}

TEST_F(PdevTest, PrintfWritesFormatsOfAnyLength) {
  PsPdev* pdev = Enable();
  ASSERT_NE(pdev, nullptr);
  Captured out(pdev);
  const std::string big(3000, 'y');
  EXPECT_GT(PsPrintf(pdev, "%s=%d\n", big.c_str(), -7), 0);
  EXPECT_EQ(out.text(), big + "=-7\n");
  // Full booleans once the application sent PostScript.
  out.clear();
  pdev->dwJobFlags |= kJobFlagAppPostScriptSent;
  PsPrintf(pdev, "%b", 1);
  EXPECT_EQ(out.text(), "true");
  // Binary tokens only while the switch is on and the page open, and never for DSC.
  out.clear();
  pdev->output.fBinaryTokens = 1;
  pdev->page.fInPage = 1;
  PsPrintf(pdev, "%d ", 1);
  PsPrintf(pdev, "%%Page: %d\n", 1);
  EXPECT_EQ(out.text(), std::string("\x88\x01%Page: 1\n", 11));
  out.clear();
  PsWriteNumbers(pdev, 2, 1, 2);
  EXPECT_EQ(out.text(), std::string("\x88\x01\x88\x02", 4));
  pdev->output.fBinaryTokens = 0;
  out.clear();
  PsWriteNumbers(pdev, 3, 1, -2, 3);
  const INT32 values[] = {4, 5};
  PsWriteNumberArray(pdev, values, 2);
  PsWrite64(pdev, 0x80000000u, 1);
  PsWrite64(pdev, 0xFFFFFFFFu, 0xFFFFFFFFu);
  EXPECT_EQ(out.text(), "1 -2 34 5 1 2147483648 _cv640 1 _cv64 neg");
}

TEST_F(PdevTest, AFailedWriteAbortsTheJobAndEveryLaterWriteIsRefused) {
  PsPdev* pdev = Enable();
  ASSERT_NE(pdev, nullptr);
  Captured out(pdev);
  // A chain that takes nothing: the write fails, and the job with it.
  OutputFilter* chain = pdev->output.pFilterChain;
  pdev->output.pFilterChain = nullptr;
  EXPECT_EQ(PsPrintf(pdev, "%f sl\n", Fix24_8{384}), 0);
  pdev->output.pFilterChain = chain;
  EXPECT_TRUE(IsJobAborted(pdev));
  EXPECT_EQ(PsPrintf(pdev, "%d", 1), 0);
  EXPECT_EQ(PsWriteString(pdev, "more", kDataKindKeep), 0);
  EXPECT_EQ(out.text(), "");
}

TEST_F(PdevTest, HexLiteralGroups) {
  PsPdev* pdev = Enable();
  ASSERT_NE(pdev, nullptr);
  Captured out(pdev);
  struct {
    const char* text;
    std::string want;
  } cases[] = {
      {"a<4142>b", "aABb"},
      {"<1b>%-12345X", "\x1b%-12345X"},
      {"<4>x", std::string("\x40x")},         // '>' after a first digit ends the group
      {"<41>>", "A>"},                        // outside the group '>' is text
      {"<4g>", std::string("\x40")},          // a second digit above 15 counts 0
      {"<zz41>", std::string("\x00" "A", 2)},  // a first digit outside 0..? counts 0
      {"<41", "A"},                           // the end of the text ends the group
  };
  for (const auto& c : cases) {
    out.clear();
    EXPECT_EQ(PsWriteHexLiteral(pdev, c.text, 0), 1) << c.text;
    EXPECT_EQ(out.text(), c.want) << c.text;
  }
  pdev->dwJobFlags |= kJobFlagAborted;
  out.clear();
  EXPECT_EQ(PsWriteHexLiteral(pdev, "<41>", 0), 1);  // 1 even when aborted
  EXPECT_EQ(PsWrite(pdev, "x", 1, kDataKindDriver), 0);
  EXPECT_EQ(out.text(), "");
}

TEST_F(PdevTest, HexLinesOf128Digits) {
  PsPdev* pdev = Enable();
  ASSERT_NE(pdev, nullptr);
  Captured out(pdev);
  std::vector<BYTE> bytes(130);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<BYTE>(i);
  EXPECT_GT(PsWriteHex(pdev, 130, bytes.data(), kDataKindDriver), 0);
  const std::string& t = out.text();
  ASSERT_EQ(t.size(), 128u + 1 + 128 + 1 + 4);
  EXPECT_EQ(t.substr(0, 6), "000102");
  EXPECT_EQ(t[128], '\n');
  EXPECT_EQ(t[257], '\n');
  EXPECT_EQ(t.substr(258), "8081");
}

TEST_F(PdevTest, PassThroughWrapper) {
  PsPdev* pdev = Enable();
  ASSERT_NE(pdev, nullptr);
  Captured out(pdev);
  const INT32 dscOn = 1;
  const DWORD at = ResolveSettingOffset(GetSettingLocation(SID_fDSC), kPrinterBlockOffset, kSessionBlockOffset);
  std::memcpy(pdev->pSettings + at, &dscOn, 4);
  ASSERT_GT(PsGetDSC(pdev), 0);
  PsWrite(pdev, "driver\n", 7, kDataKindDriver);
  PsWrite(pdev, "app\n", 4, kDataKindApp);
  const std::string& t = out.text();
  const size_t procs = t.find("/_qz4jPT_START { QJX_PS_97 begin gs\n");
  ASSERT_NE(procs, std::string::npos);
  EXPECT_NE(t.find("] concat\n"), std::string::npos);
  EXPECT_NE(t.find("/_qz4jPT_END { ctm2 matrix invertmatrix concat ctm1 concat matrix currentmatrix  gr setmatrix } "
                   "bind def\n"),
            std::string::npos);
  const std::string tail = "\ntrue _qz4jPT_START\n%%BeginDocument: Postscript_Data\napp\n";
  ASSERT_GE(t.size(), tail.size());
  EXPECT_EQ(t.substr(t.size() - tail.size()), tail);
  out.clear();
  PsWrite(pdev, "back\n", 5, kDataKindDriver);
  EXPECT_EQ(out.text(), "%%EndDocument\n\n_qz4jPT_END\nback\n");
  // A second stretch does not write the procedures again.
  out.clear();
  PsWrite(pdev, "x", 1, kDataKindApp);
  EXPECT_EQ(out.text(), "\ntrue _qz4jPT_START\n%%BeginDocument: Postscript_Data\nx");
  // Data that is part of what the output is in stays inside the stretch.
  PsWrite(pdev, "k", 1, kDataKindKeep);
  EXPECT_EQ(pdev->wrapper.dwWrapperState, WrapperState::Application);
  PsWrite(pdev, "d", 1, kDataKindDriver);
  EXPECT_EQ(out.text(), "\ntrue _qz4jPT_START\n%%BeginDocument: Postscript_Data\nxk%%EndDocument\n\n_qz4jPT_END\nd");
  EXPECT_EQ(pdev->wrapper.dwWrapperState, WrapperState::Driver);
}

// What the callers send: the pass-through escapes open a stretch of the application's
// (one for the data of several escapes in a row), the driver's own output closes it,
// and an application that drives the page itself sends its PostScript without the
// wrapper. Where the player's page window ends before the driver's data, the stretch
// still closes with the window's transform taken back.
TEST_F(JobTest, ThePassThroughEscapesOpenTheWrapperAndTheDriversOutputClosesIt) {
  auto counted = [](const std::string& text) {
    std::vector<BYTE> b(2);
    const WORD n = static_cast<WORD>(text.size());
    std::memcpy(b.data(), &n, 2);
    b.insert(b.end(), text.begin(), text.end());
    return b;
  };
  auto esc = [this](ULONG code, const std::vector<BYTE>& in) {
    return PsDoEscape(Surface(), code, static_cast<ULONG>(in.size()), in.empty() ? nullptr : const_cast<BYTE*>(in.data()),
                      0, nullptr);
  };
  {
    SCOPED_TRACE("the application's data inside the driver's page");
    PsPdev* pdev = EnableJob();
    ASSERT_NE(pdev, nullptr);
    ASSERT_TRUE(PsStartDoc(Surface(), const_cast<LPWSTR>(u"Wrapper"), 1));
    ASSERT_TRUE(PsStartPage(Surface()));
    Captured out(pdev);
    EXPECT_GT(esc(PASSTHROUGH, counted("one\n")), 0);
    EXPECT_GT(esc(PASSTHROUGH, counted("two\n")), 0);
    EXPECT_EQ(pdev->wrapper.dwWrapperState, WrapperState::Application);
    PsWrite(pdev, "newpath\n", 8, kDataKindDriver);
    // The player's page window, ended before the driver writes again.
    std::vector<BYTE> window;
    for (DWORD d : {0x80000000u, 0u, 0u, 0u, 0u, 0u, 0x80000000u, 0u, 10u, 20u, 100u, 2000u}) {
      window.resize(window.size() + 4);
      std::memcpy(window.data() + window.size() - 4, &d, 4);
    }
    EXPECT_GT(esc(ESC_JF_PAGE_WINDOW, window), 0);
    EXPECT_GT(esc(PASSTHROUGH, counted("three\n")), 0);
    EXPECT_EQ(esc(ESC_JF_PAGE_WINDOW, {}), 1);
    ASSERT_TRUE(PsSendPage(Surface()));
    EXPECT_EQ(pdev->wrapper.dwWrapperState, WrapperState::Driver);
    const std::string t = out.text();
    const size_t open1 = t.find("\ntrue _qz4jPT_START\n%%BeginDocument: Postscript_Data\none\ntwo\n");
    ASSERT_NE(open1, std::string::npos) << t;
    const size_t close1 = t.find("%%EndDocument\n\n_qz4jPT_END\nnewpath\n");
    const size_t mapped = t.find("\ngsave [");
    const size_t three = t.find("three\n");
    const size_t close2 = t.find("%%EndDocument\n\n_qz4jPT_END\ngrestore\n");
    ASSERT_NE(close1, std::string::npos) << t;
    ASSERT_NE(mapped, std::string::npos) << "the stretch in the window is mapped into it\n" << t;
    ASSERT_NE(close2, std::string::npos) << "the window's stretch closes, its transform taken back\n" << t;
    EXPECT_LT(open1, close1);
    EXPECT_LT(close1, mapped);
    EXPECT_LT(mapped, three);
    EXPECT_LT(three, close2);
    EXPECT_EQ(t.find("_qz4jPT_START", close2), std::string::npos) << t;
  }
  {
    SCOPED_TRACE("an application that drives the page itself");
    PsPdev* pdev = EnableJob();
    ASSERT_NE(pdev, nullptr);
    ASSERT_TRUE(PsStartDoc(Surface(), const_cast<LPWSTR>(u"Wrapper"), 1));
    pdev->iPassThroughAllowed = 1;  // a printer that takes an application's own PostScript
    Captured out(pdev);
    EXPECT_GT(esc(POSTSCRIPT_PASSTHROUGH, counted("%!PS\n/app 1 def\n")), 0);
    EXPECT_NE(out.text().find("/app 1 def\n"), std::string::npos) << out.text();
    EXPECT_EQ(out.text().find("_qz4jPT_START"), std::string::npos) << out.text();
    EXPECT_EQ(pdev->wrapper.dwWrapperState, WrapperState::Driver);
  }
}

// In the player's page window the application's stretch is drawn where the page lies:
// the window's transform goes around the wrapper and is taken back after it; a window
// the offsets record follows stays, an identity window or its end adds nothing.
TEST_F(PdevTest, PassThroughInThePlayersPageWindow) {
  PsPdev* pdev = Enable();
  ASSERT_NE(pdev, nullptr);
  Captured out(pdev);
  PsWrite(pdev, "d", 1, kDataKindDriver);
  PsWrite(pdev, "a", 1, kDataKindApp);
  PsWrite(pdev, "d", 1, kDataKindDriver);
  // Half size: m11 = m22 = 0.5, the paper's corner at (100, 2000).
  DWORD window[12] = {0x80000000u, 0, 0, 0, 0, 0, 0x80000000u, 0, 10, 20, 100, 2000};
  std::memcpy(pdev->page.adwPageWindow, window, sizeof window);
  pdev->page.fInPageWindow = 1;
  pdev->page.fPageWindowIdentity = 0;
  out.clear();
  PsWrite(pdev, "a", 1, kDataKindApp);
  PsWrite(pdev, "d", 1, kDataKindDriver);
  const std::string& t = out.text();
  const size_t open = t.find("\ngsave [");
  const size_t start = t.find("\ntrue _qz4jPT_START\n");
  ASSERT_NE(open, std::string::npos) << t;
  ASSERT_NE(start, std::string::npos) << t;
  EXPECT_LT(open, start);
  EXPECT_NE(t.find(" 100 2000] matrix concatmatrix concat"), std::string::npos) << t;
  EXPECT_EQ(t.substr(t.size() - 10), "grestore\nd") << t;
  for (const DWORD identity : {1u, 0u}) {
    pdev->page.fPageWindowIdentity = identity;
    pdev->page.fInPageWindow = identity;  // the second round: the window has ended
    out.clear();
    PsWrite(pdev, "a", 1, kDataKindApp);
    PsWrite(pdev, "d", 1, kDataKindDriver);
    EXPECT_EQ(out.text().find("gsave ["), std::string::npos) << identity;
    EXPECT_EQ(out.text().find("grestore"), std::string::npos) << identity;
  }
}

TEST_F(JobTest, WriteDeviceSkipsFlaggedDataInEpsAndOverlayJobs) {
  // The no-output mode comes from the job itself: an EPS file or an overlay capture
  // skips flagged data, a printed job keeps it.
  struct {
    const char* name;
    int32_t setting;
    INT32 value;
    const char* want;
  } cases[] = {
      {"printed job", SID_iOutputDestination, 0, "skipkeep"},
      {"EPS file", SID_iOutputDestination, 1, "keep"},
      {"overlay capture", SID_iMacroMode, 1, "keep"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PsPdev* pdev = EnableJob();
    ASSERT_NE(pdev, nullptr);
    SetSetting(pdev, c.setting, c.value);
    ASSERT_TRUE(PsStartDoc(Surface(), const_cast<LPWSTR>(u"W"), 1));
    ASSERT_TRUE(PsStartPage(Surface()));  // the job's lists have played
    {
      Captured out(pdev);
      EXPECT_TRUE(pdlWriteDev(pdev, kWriteDevSkipInNoOutput, "skip", 4));
      EXPECT_TRUE(pdlWriteDev(pdev, 0, "keep", 4));
      EXPECT_EQ(out.text(), c.want);
    }
    EXPECT_TRUE(PsSendPage(Surface()));
    EXPECT_TRUE(PsEndDoc(Surface(), 0));
    Disable(pdev);
  }
}

TEST(PsStrings, CopiesAreBoundedAndPadded) {
  char buffer[6];
  std::memset(buffer, 'z', sizeof buffer);
  CopyBounded(buffer, "abcdefgh", sizeof buffer);
  EXPECT_EQ(std::string(buffer, 6), std::string("abcde\0", 6));
  CopyBounded(buffer, "ab", sizeof buffer);
  EXPECT_EQ(std::string(buffer, 6), std::string("ab\0\0\0\0", 6));
}

TEST(PsStrings, ConversionsStayInsideTheirBuffer) {
  WCHAR wide[4];
  AnsiToWide(wide, "abcdef", 4);
  EXPECT_EQ(std::u16string(wide), u"abc");
  char ansi[8];
  WideToAnsi(ansi, u"xyz", sizeof ansi);
  EXPECT_STREQ(ansi, "xyz");
}
