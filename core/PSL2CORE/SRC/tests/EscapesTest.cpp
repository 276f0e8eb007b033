// The core's escapes on a live PDEV: every payload size, the support list, the
// pass-through escapes, the path bracket, encapsulated PostScript, the private
// escapes and the page origin.
#include <cmath>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Escapes.h"
#include "JobTestSupport.h"
#include "ModelGetters.h"
#include "VectorPaint.h"

using coretest::Captured;
using coretest::JobTest;
using coretest::SetSetting;

namespace {

// The search resumes one character after the last hit, so overlapping matches count too: "aa"
// occurs twice in "aaa".
size_t Count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

// Grows the buffer just when the value would not fit, and zero-fills the gap. An offset of
// b.size() therefore appends. The memcpy lets a value sit at an unaligned offset.
template <typename T>
void Put(std::vector<BYTE>& b, size_t at, T v) {
  if (b.size() < at + sizeof v) b.resize(at + sizeof v);
  std::memcpy(b.data() + at, &v, sizeof v);
}

// Lays out a counted block: `header` zero bytes, a 16-bit length, then the text without a
// terminator. "0 0 moveto\n" has 11 characters and gives 13 bytes. The length is cut to a WORD, so
// the text must stay below 65536 bytes.
std::vector<BYTE> Counted(const std::string& text, size_t header = 0) {
  std::vector<BYTE> b(header, 0);
  Put<WORD>(b, header, static_cast<WORD>(text.size()));
  b.insert(b.end(), text.begin(), text.end());
  return b;
}

// The size field covers the header and the figure together, which is what the size tests rely on
// when they hand over fewer bytes than it claims. The points are in sixteenths of a device unit,
// so 160 means 10.
std::vector<BYTE> EpsBlock(const std::string& eps, POINTL p0, POINTL p1, POINTL p2, DWORD version = 0) {
  std::vector<BYTE> b(sizeof(EPSDATA));
  EPSDATA h{static_cast<DWORD>(sizeof(EPSDATA) + eps.size()), version, {p0, p1, p2}};
  std::memcpy(b.data(), &h, sizeof h);
  b.insert(b.end(), eps.begin(), eps.end());
  return b;
}

// Fixture that sends escapes through the driver's entry points on an enabled surface, so that the
// dispatch and its checks run along with the handlers.
class Escapes : public JobTest {
 protected:
  // Leaves the job inside an open page. A failed enable is reported with EXPECT and a null return,
  // because gtest's ASSERT macros cannot leave a function that returns a value; callers must
  // therefore check the pointer before they use it.
  PsPdev* Start() {
    PsPdev* pdev = EnableJob();
    EXPECT_NE(pdev, nullptr);
    if (pdev == nullptr) return nullptr;
    EXPECT_TRUE(PsStartDoc(Surface(), const_cast<LPWSTR>(u"Escapes"), 1));
    EXPECT_TRUE(PsStartPage(Surface()));
    return pdev;
  }
  // An empty input goes out as a null pointer with size 0. The size table calls the entry point
  // itself instead, since it wants a real pointer even for zero bytes.
  INT32 Esc(ULONG code, const std::vector<BYTE>& in, void* out = nullptr, ULONG cjOut = 0) {
    return PsDoEscape(Surface(), code, static_cast<ULONG>(in.size()), in.empty() ? nullptr : const_cast<BYTE*>(in.data()),
                      cjOut, out);
  }
  INT32 Esc(ULONG code) { return PsDoEscape(Surface(), code, 0, nullptr, 0, nullptr); }
  // The asked code travels as a 2-byte payload and the answer is the return value: 0 for not
  // offered, otherwise 1 or, for SETCOPYCOUNT, a number.
  INT32 Query(WORD code) {
    std::vector<BYTE> in;
    Put<WORD>(in, 0, code);
    return Esc(QUERYESCSUPPORT, in);
  }
  ULONG Draw(const std::vector<BYTE>& in) {
    return PsDrawEscape(Surface(), ENCAPSULATED_POSTSCRIPT, nullptr, nullptr, static_cast<ULONG>(in.size()),
                        const_cast<BYTE*>(in.data()));
  }
};

// ---------------------------------------------------------------- every payload size
struct SizeCase {
  ULONG code;
  std::vector<BYTE> in;  // the exact input
  ULONG cbOut;           // the exact output
  bool shortInRefused;   // one byte less than exact is refused
  bool shortOutRefused;  // one byte less of output is refused
  // False for END_PATH: its reply is the number of paths still open, so a correct call may well
  // return 0 and cannot be tested for a positive answer.
  bool exactAccepted;
  INT32 identity = 0;    // the PostScript identity the escape is sent with
};

// Runs a table of escapes against input and output sizes that are empty, one byte short and 64
// bytes too long, then checks the replies at the boundaries. The calls share one PDEV, so state
// left by a row is still there for the next.
TEST_F(Escapes, EveryEscapeStaysInsideItsPayloadForEverySize) {
  PsPdev* pdev = Start();
  ASSERT_NE(pdev, nullptr);
  // Presets the cached answer, so that the pass-through setting is not consulted. Tests that
  // depend on the PostScript escapes do the same; 1 means allowed and -1 refused.
  pdev->iPassThroughAllowed = 1;
  const ULONG S = pdev->cbSettings;
  // Seven UTF-16 units fill 14 of the 16 bytes; the last two stay zero and terminate the name.
  std::vector<BYTE> wide(16, 0);
  std::memcpy(wide.data(), u"out.prn", 14);
  // A copy of the live settings, so that the exact-size call of ESC_SET_JOB_DATA carries a block
  // the core accepts.
  std::vector<BYTE> jobData(pdev->pSettings, pdev->pSettings + S);
  std::vector<BYTE> injection;
  // An 8-byte header, made of the data size, the injection point 101 and a zero WORD, followed by
  // the 6 data bytes it announces: 14 bytes in all.
  Put<DWORD>(injection, 0, 6);
  Put<WORD>(injection, 4, 101);
  Put<WORD>(injection, 6, 0);
  injection.insert(injection.end(), {'%', ' ', 'i', 'n', 'j', '\n'});
  auto dwords = [](std::initializer_list<DWORD> v) {
    std::vector<BYTE> b;
    for (DWORD d : v) Put<DWORD>(b, b.size(), d);
    return b;
  };
  // ESC_SET_JOB_DATA has to stay last: its short inputs are refused, and a refused block aborts
  // the job, which the rows before it should not run under. The counted rows use a length that
  // matches their text exactly, so taking away one byte makes the count exceed the input.
  const std::vector<SizeCase> cases = {
      {QUERYESCSUPPORT, {GETTECHNOLOGY, 0}, 0, true, false, true},
      {SETCOPYCOUNT, dwords({3}), 4, true, false, true},
      {PASSTHROUGH, Counted("% passthrough\n"), 0, true, false, true},
      {GETTECHNOLOGY, {}, 11, false, true, true},
      {EPSPRINTING, {0, 0}, 0, false, false, true},
      {POSTSCRIPT_DATA, Counted("% data\n"), 0, true, false, true},
      {POSTSCRIPT_IGNORE, {0, 0}, 0, true, false, true},
      {GETDEVICEUNITS, {}, 16, false, true, true},
      {BEGIN_PATH, {}, 0, false, false, true},
      {END_PATH, {}, 0, false, false, false},
      {CLIP_TO_PATH, dwords({0x00020002}), 0, false, false, true},
      {DOWNLOADHEADER, {}, 10, false, true, true},
      {POSTSCRIPT_INJECTION, injection, 0, true, false, true},
      {GET_PS_FEATURESETTING, dwords({FEATURESETTING_CUSTPAPER}), 20, true, true, true},
      {GET_PS_FEATURESETTING, dwords({FEATURESETTING_OUTPUT}), 8, true, true, true},
      {SPCLPASSTHROUGH2, Counted("% special\n", 4), 0, true, false, true},
      {ESC_GET_JOB_DATA, {}, S, false, false, true},
      {ESC_GET_JOB_DATA_SIZE, {}, 0, false, false, true},
      {ESC_GET_JOB_PAGE, {}, 0, false, false, true},
      {ESC_WATERMARK, dwords({0, 0, R2_COPYPEN}), 0, true, false, true},
      {ESC_SET_ORIGIN, dwords({0, 0}), 0, true, false, true},
      {ESC_PS_COMMENT, {'n', 'o', 't', 'e'}, 0, false, false, true},
      {ESC_SET_REDIRECT_NAME, wide, 0, false, false, true},
      {ESC_JF_TOTAL_PAGES, dwords({4}), 0, true, false, true},
      {ESC_JF_DOC_PAGES, dwords({2}), 0, true, false, true},
      {ESC_JF_DUPLEX_PAUSE, {}, 0, false, false, true},
      {ESC_JF_SHEET_DUPLEX, dwords({0}), 0, true, false, true},
      {ESC_JF_SHEET_INFO, dwords({1, 1}), 0, true, false, true},
      {ESC_JF_SHEET_CHANGE, dwords({0, 1}), 0, true, false, true},
      {ESC_JF_PAGE_OFFSETS, dwords({0, 0, 0, 0, 0, 0, 0, 0}), 0, true, false, true},
      {ESC_JF_PAGE_WINDOW, dwords({0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}), 0, true, false, true},
      {ESC_HEADER_PAGE, {}, 0, false, false, true},
      {ESC_HOST_ESCAPE, {1, 2, 3}, 4, false, false, true},
      {ESC_EPS_PRINTING, {0, 0}, 0, false, false, true},
      {POSTSCRIPT_PASSTHROUGH, Counted("% app\n"), 0, true, false, true, -1},
      {ESC_BLANK_PAGE_END, {}, 0, false, false, true},
      {ESC_BLANK_PAGE_START, {}, 0, false, false, true},
      {ESC_SET_JOB_DATA, jobData, 0, true, false, true},
  };
  // Buffers of exactly the size handed over, so that a byte read or written past
  // them is caught.
  auto call = [&](const SizeCase& c, size_t cbIn, size_t cbOut) {
    // With a size of 0 this still yields a non-null pointer that must not be read, so a handler
    // that tests the pointer and not the size is caught as well.
    std::unique_ptr<BYTE[]> in(new BYTE[cbIn]);
    if (!c.in.empty()) std::memcpy(in.get(), c.in.data(), std::min(cbIn, c.in.size()));
    // The surplus bytes are non-zero filler, so the handler cannot mistake them for a terminator
    // or for empty fields.
    if (cbIn > c.in.size()) std::memset(in.get() + c.in.size(), 0x5A, cbIn - c.in.size());
    std::unique_ptr<BYTE[]> out(new BYTE[cbOut]);
    // Set on every call, so that the -1 of the POSTSCRIPT_PASSTHROUGH row does not carry over into
    // the rows after it.
    pdev->wrapper.iPostScriptIdentity = c.identity;
    return PsDoEscape(Surface(), c.code, static_cast<ULONG>(cbIn), in.get(), static_cast<ULONG>(cbOut), out.get());
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.code);
    const size_t exactIn = c.in.size(), exactOut = c.cbOut;
    // Nine size combinations whose replies are not checked: they are there for the memory
    // accesses. The conditional keeps an exact size of 0 from wrapping round to a huge size_t.
    for (size_t cbIn : {size_t(0), exactIn ? exactIn - 1 : 0, exactIn + 64})
      for (size_t cbOut : {size_t(0), exactOut ? exactOut - 1 : 0, exactOut + 64}) call(c, cbIn, cbOut);
    // The subtraction has no guard here, so a row may set this flag only if its input is not
    // empty; the same holds for the output flag and a cbOut of 0. "At most 0" covers both ways of
    // refusing, 0 and -1.
    if (c.shortInRefused) EXPECT_LE(call(c, exactIn - 1, exactOut), 0) << "a short input";
    if (c.shortOutRefused) EXPECT_LE(call(c, exactIn, exactOut - 1), 0) << "a short output";
    if (c.exactAccepted) EXPECT_GT(call(c, exactIn, exactOut), 0) << "the exact sizes";
  }
  // The refused job data aborted the document: what follows writes nothing.
  EXPECT_TRUE(IsJobAborted(pdev));
}

// The block states its own size, so acceptance must depend on whether that size fits the input.
// The figure has no final newline, which puts the last character of its PostScript on the last
// byte of the block.
TEST_F(Escapes, EncapsulatedPostScriptStaysInsideItsBlockForEverySize) {
  PsPdev* pdev = Start();
  ASSERT_NE(pdev, nullptr);
  pdev->iPassThroughAllowed = 1;
  const std::vector<BYTE> block =
      EpsBlock("%%BoundingBox: 0 0 10 10\n0 0 10 10 rectfill", {0, 0}, {160, 0}, {0, 160});
  const size_t exact = block.size();
  for (size_t cb : {size_t(0), size_t(1), sizeof(EPSDATA) - 1, sizeof(EPSDATA), exact - 1, exact, exact + 64}) {
    std::unique_ptr<BYTE[]> in(new BYTE[cb]);
    std::memcpy(in.get(), block.data(), std::min(cb, exact));
    // Surplus input is filled with percent signs; the call must still succeed, because the block's
    // own size field ends before them.
    if (cb > exact) std::memset(in.get() + exact, '%', cb - exact);
    const ULONG reply = PsDrawEscape(Surface(), ENCAPSULATED_POSTSCRIPT, nullptr, nullptr, ULONG(cb), in.get());
    // Even a complete header is refused while the figure behind it is cut short: at
    // sizeof(EPSDATA) bytes the size field still claims the whole block.
    EXPECT_EQ(reply, cb >= exact ? 1u : 0u) << cb;
  }
}

// ---------------------------------------------------------------- the support list
TEST_F(Escapes, TheSupportListAnswersQueryEscSupport) {
  PsPdev* pdev = Start();
  ASSERT_NE(pdev, nullptr);
  pdev->iPassThroughAllowed = 1;
  struct Row {
    WORD code;
    INT32 answer;
  };
  // Besides the offered codes, the rows pin down those that must answer 0, among them some that
  // work when sent. An application that asks first is thereby told not to use them.
  const Row rows[] = {
      {QUERYESCSUPPORT, 1}, {GETDEVICEUNITS, 1}, {BEGIN_PATH, 1}, {CLIP_TO_PATH, 1}, {END_PATH, 1},
      {PASSTHROUGH, 1}, {GETTECHNOLOGY, 1}, {EPSPRINTING, 1}, {POSTSCRIPT_DATA, 1}, {POSTSCRIPT_IGNORE, 1},
      {DOWNLOADHEADER, 1}, {POSTSCRIPT_INJECTION, 1}, {GET_PS_FEATURESETTING, 1}, {SPCLPASSTHROUGH2, 1},
      {POSTSCRIPT_PASSTHROUGH, 1}, {ESC_GET_JOB_DATA, 1}, {ESC_SET_JOB_DATA, 1}, {ESC_GET_JOB_DATA_SIZE, 1},
      {ESC_GET_JOB_PAGE, 1}, {ESC_WATERMARK, 1}, {ESC_SET_REDIRECT_NAME, 1}, {ESC_JF_TOTAL_PAGES, 1},
      {ESC_JF_DOC_PAGES, 1}, {ESC_JF_DUPLEX_PAUSE, 1}, {ESC_JF_SHEET_DUPLEX, 1}, {ESC_JF_SHEET_INFO, 1},
      {ESC_JF_SHEET_CHANGE, 1}, {ESC_JF_PAGE_OFFSETS, 1}, {ESC_JF_PAGE_WINDOW, 1}, {ESC_HEADER_PAGE, 1},
      {ESC_HOST_ESCAPE, 1}, {ESC_EPS_PRINTING, 1},
      // Handled when sent, never offered.
      {ESC_SET_ORIGIN, 0}, {ESC_BLANK_PAGE_START, 0}, {ESC_BLANK_PAGE_END, 0}, {ESC_PS_COMMENT, 0},
      // Without a handler: not offered.
      {520, 0}, {4565, 0}, {4566, 0}, {4567, 0},
      // The recorder's and the graphics DLL's own codes.
      {ESC_CANCEL_JOURNAL, 0}, {ESC_PRINTER_FONT_LIST, 0}, {ESC_JF_QUERY, 0}, {ESC_JF_POLYDRAW_QUERY, 0},
      {ESC_JF_PAGE_EVENT, 0}, {15230, 0}, {ENCAPSULATED_POSTSCRIPT, 0}, {0xFFFD, 0},
  };
  for (const Row& r : rows) EXPECT_EQ(Query(r.code), r.answer) << r.code;
  // Kept out of the table because the answer is a count that depends on the model. The next check
  // makes sure that count is above 1, so a plain yes could not pass for it.
  EXPECT_EQ(Query(SETCOPYCOUNT), PsGetMaxCopies(pdev)) << "the largest copy count";
  EXPECT_GT(PsGetMaxCopies(pdev), 1);
  EXPECT_EQ(Esc(520), -1) << "not supported when sent either";
  // The identity takes PASSTHROUGH or POSTSCRIPT_PASSTHROUGH away.
  pdev->wrapper.iPostScriptIdentity = PSIDENT_PSCENTRIC;
  // The two pass-through codes exclude each other once an identity is set: the PostScript-centric
  // one keeps POSTSCRIPT_PASSTHROUGH, the GDI-centric one PASSTHROUGH.
  EXPECT_EQ(Query(PASSTHROUGH), 0);
  EXPECT_EQ(Query(POSTSCRIPT_PASSTHROUGH), 1);
  pdev->wrapper.iPostScriptIdentity = PSIDENT_GDICENTRIC;
  EXPECT_EQ(Query(PASSTHROUGH), 1);
  EXPECT_EQ(Query(POSTSCRIPT_PASSTHROUGH), 0);
  // Without pass-through the PostScript escapes are gone.
  pdev->iPassThroughAllowed = -1;
  for (WORD code : {GETTECHNOLOGY, POSTSCRIPT_DATA, EPSPRINTING, DOWNLOADHEADER, SPCLPASSTHROUGH2})
    EXPECT_EQ(Query(code), 0) << code;
  // PASSTHROUGH outlives the refusal; the identity is still the GDI-centric one set above, which
  // offers it.
  EXPECT_EQ(Query(PASSTHROUGH), 1);
  // The code counts modulo 65536; QUERYESCSUPPORT needs the asked code.
  pdev->iPassThroughAllowed = 1;
  // The reply tells the two cases apart: an unknown code gives -1, while GETTECHNOLOGY without
  // room for its name gives 0. Getting 0 shows that the upper 16 bits were dropped.
  EXPECT_EQ(PsDoEscape(Surface(), 0x10000 + GETTECHNOLOGY, 0, nullptr, 0, nullptr), 0) << "no output: refused";
  // Cleared first, so that the code read afterwards must come from this call. One byte of input is
  // too little for the WORD that names the asked escape.
  SetLastError(0);
  EXPECT_EQ(Esc(QUERYESCSUPPORT, {1}), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // The setting decides when the PDEV is first asked.
  PsPdev* other = Enable();
  ASSERT_NE(other, nullptr);
  // A second PDEV is needed because the first had its cached answer written by hand. The setting
  // must be in place before the first question: the answer is stored as -1, and turning the
  // setting on later changes nothing.
  SetSetting(other, SID_fPassThrough, 0);
  EXPECT_FALSE(IsPassThroughAllowed(other));
  EXPECT_EQ(other->iPassThroughAllowed, -1);
  SetSetting(other, SID_fPassThrough, 1);
  EXPECT_FALSE(IsPassThroughAllowed(other)) << "the first answer is kept";
}

// ---------------------------------------------------------------- pass-through
TEST_F(Escapes, PassThroughChecksItsCount) {
  PsPdev* pdev = Start();
  ASSERT_NE(pdev, nullptr);
  pdev->iPassThroughAllowed = 1;
  // The text has n = 11 bytes, so a full block is n + 2 = 13; dropping the last byte leaves 12,
  // one less than the count requires.
  std::vector<BYTE> block = Counted("0 0 moveto\n");
  std::vector<BYTE> shortBlock(block.begin(), block.end() - 1);
  SetLastError(0);
  EXPECT_EQ(Esc(PASSTHROUGH, shortBlock), -1) << "cjIn = n + 1";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // A single byte cannot even hold the 16-bit count.
  EXPECT_EQ(Esc(PASSTHROUGH, {5}), -1);
}

// The wrapper is opened by the first block and left open when the escape returns. It is closed
// lazily, by the next output of the driver itself, so the closing lines appear in front of that
// output.
TEST_F(Escapes, PassThroughWrapsTheApplicationsPostScript) {
  PsPdev* pdev = Start();
  ASSERT_NE(pdev, nullptr);
  pdev->iPassThroughAllowed = 1;
  Captured out(pdev);
  // The reply is the number of text bytes taken, without the 2-byte count and without the wrapper
  // lines written around them.
  EXPECT_EQ(Esc(PASSTHROUGH, Counted("0 0 moveto\n")), 11);
  const std::string s = out.text();
  EXPECT_NE(s.find("/_qz4jPT_START {"), std::string::npos) << s;
  EXPECT_NE(s.find("\ntrue _qz4jPT_START\n%%BeginDocument: Postscript_Data\n0 0 moveto\n"), std::string::npos)
      << s;
  EXPECT_TRUE(pdev->dwJobFlags & kJobFlagAppPostScriptSent);
  out.clear();
  // Driver output closes the wrapper again.
  PsPrintf(pdev, "%d %d M\n", 1, 2);
  // rfind with position 0 asks whether the text starts with this string, so the wrapper must end
  // before the driver's own line.
  EXPECT_EQ(out.text().rfind("%%EndDocument\n\n_qz4jPT_END\n", 0), 0u) << out.text();
}

// Under the binary protocol a control byte goes out as 0x01 followed by the byte XOR 0x40, so 0x04
// becomes 0x01 0x44. Inside a filter section the bytes go out unchanged.
TEST_F(Escapes, PassThroughIsQuotedOverTheBinaryProtocolOutsideCompressedSections) {
  PsPdev* pdev = Start();
  ASSERT_NE(pdev, nullptr);
  pdev->iPassThroughAllowed = 1;
  pdev->output.iOutputProtocol = 2;
  Captured out(pdev);
  // The reply counts the three bytes the application sent, not the four that were written.
  EXPECT_EQ(Esc(PASSTHROUGH, Counted(std::string("a\x04z", 3))), 3);
  EXPECT_NE(out.text().find(std::string("a\x01\x44z")), std::string::npos);
  out.clear();
  pdev->output.fFilterSection = 1;
  EXPECT_EQ(Esc(PASSTHROUGH, Counted(std::string("a\x04z", 3))), 3);
  EXPECT_NE(out.text().find(std::string("a\x04z", 3)), std::string::npos);
  // Both fields go back to 0 before the fixture tears the job down, so that the remaining output
  // is written in the plain way.
  pdev->output.fFilterSection = 0;
  pdev->output.iOutputProtocol = 0;
}

// The application is told that its 11 bytes were taken, so it carries on as usual, while nothing
// more of the aborted job reaches the output.
TEST_F(Escapes, PostScriptDataOfAnAbortedJobIsCountedButNotWritten) {
  PsPdev* pdev = Start();
  ASSERT_NE(pdev, nullptr);
  pdev->iPassThroughAllowed = 1;
  MarkJobAborted(pdev);
  Captured out(pdev);
  EXPECT_EQ(Esc(POSTSCRIPT_DATA, Counted("0 0 moveto\n")), 11);
  EXPECT_TRUE(out.text().empty());
}

// The refusal has the same value, -1, as an escape the core does not support.
TEST_F(Escapes, PostScriptDataWantsPassThroughAllowed) {
  PsPdev* pdev = Start();
  ASSERT_NE(pdev, nullptr);
  pdev->iPassThroughAllowed = -1;
  EXPECT_EQ(Esc(POSTSCRIPT_DATA, Counted("0 0 moveto\n")), -1);
}

// The block is sent before any page is started, so it is the first PostScript of the document from
// the application. Only then is the start of the data searched for Ctrl-D, the language switch and
// the printer command lines.
TEST_F(Escapes, TheFirstApplicationDrivenBlockLosesItsLeadingControlLines) {
  PsPdev* pdev = EnableJob();
  ASSERT_NE(pdev, nullptr);
  pdev->iPassThroughAllowed = 1;
  ASSERT_TRUE(PsStartDoc(Surface(), const_cast<LPWSTR>(u"App"), 1));
  const std::string lead = "\x04\x1b%-12345X@PJL JOB\r\n@PJL ENTER LANGUAGE=POSTSCRIPT\r\n";
  const std::string body = "%!PS-Adobe-3.0\n/x 1 def\n";
  Captured out(pdev);
  // The skipped lines count as taken: the reply is the length of the whole text, although only the
  // body is written.
  EXPECT_EQ(Esc(POSTSCRIPT_PASSTHROUGH, Counted(lead + body)), INT32(lead.size() + body.size()));
  EXPECT_EQ(out.text(), body) << "written from the first byte after those lines, unwrapped";
  EXPECT_TRUE(pdev->dwJobFlags & kJobFlagAppDriven);
  out.clear();
  // The scan ran once: a later block goes out whole.
  EXPECT_GT(Esc(POSTSCRIPT_PASSTHROUGH, Counted("@later\n")), 0);
  // This line starts with the same @ as the skipped ones and is still written, which shows that
  // the search does not run again.
  EXPECT_EQ(out.text(), "@later\n");

  BOOL ended = FALSE;
  const std::string onlyControl = "\x04\x04@PJL\r\n\r\n";
  // All 10 bytes are control data: two Ctrl-D, one command line and an empty line. The function
  // returns the full length and leaves the flag FALSE, since it met nothing that ends the leading
  // part.
  EXPECT_EQ(SkipLeadingData(reinterpret_cast<const BYTE*>(onlyControl.data()), DWORD(onlyControl.size()), &ended),
            onlyControl.size());
  EXPECT_FALSE(ended) << "nothing else seen yet";
}

// ---------------------------------------------------------------- paths and standard escapes
TEST_F(Escapes, PathBracketsNest) {
  PsPdev* pdev = Start();
  ASSERT_NE(pdev, nullptr);
  pdev->iPassThroughAllowed = 1;
  EXPECT_EQ(Esc(BEGIN_PATH), 1);
  EXPECT_TRUE(pdev->dwPageFlags & kPageFlagPathOpen);
  EXPECT_EQ(Esc(BEGIN_PATH), 2);
  EXPECT_EQ(Esc(END_PATH), 1);
  EXPECT_TRUE(pdev->dwPageFlags & kPageFlagPathOpen);
  EXPECT_EQ(Esc(END_PATH), 0) << "the outermost path";
  EXPECT_FALSE(pdev->dwPageFlags & kPageFlagPathOpen);
  EXPECT_EQ(Esc(END_PATH), 0) << "nothing left open";
}

TEST_F(Escapes, TheCopyCountIsKeptWithinTheModelsLimits) {
  PsPdev* pdev = Start();
  ASSERT_NE(pdev, nullptr);
  pdev->iPassThroughAllowed = 1;
  // A value the escape would not return, so that the checks below prove the output was written.
  INT32 copies = -5;
  std::vector<BYTE> zero(4, 0);
  // A request for 0 copies is raised to 1, reported back and stored in the PDEV.
  EXPECT_EQ(Esc(SETCOPYCOUNT, zero, &copies, sizeof copies), 1);
  EXPECT_EQ(copies, 1);
  EXPECT_EQ(pdev->dwCopyCount, 1u);
  std::vector<BYTE> many;
  // One million is beyond the model's limit; the call still succeeds and reports the limit, the
  // same number that the support query gives.
  Put<INT32>(many, 0, 1000000);
  EXPECT_EQ(Esc(SETCOPYCOUNT, many, &copies, sizeof copies), 1);
  EXPECT_EQ(copies, PsGetMaxCopies(pdev));
  EXPECT_EQ(Esc(SETCOPYCOUNT), -1) << "no input";
}

TEST_F(Escapes, TheTechnologyNeedsRoomForItsName) {
  PsPdev* pdev = Start();
  ASSERT_NE(pdev, nullptr);
  pdev->iPassThroughAllowed = 1;
  // Ten letters and the terminator. With room for 10 bytes the letters would fit but not the
  // terminator, and the escape refuses instead of cutting the name.
  char tech[11];
  EXPECT_EQ(Esc(GETTECHNOLOGY, {}, tech, sizeof tech), 1);
  EXPECT_STREQ(tech, "PostScript");
  EXPECT_EQ(Esc(GETTECHNOLOGY, {}, tech, 10), 0);
}

TEST_F(Escapes, DeviceUnitsAreThePixelsOfTheImageableArea) {
  PsPdev* pdev = Start();
  ASSERT_NE(pdev, nullptr);
  pdev->iPassThroughAllowed = 1;
  FLOAT units[4] = {};
  EXPECT_EQ(Esc(GETDEVICEUNITS, {}, units, sizeof units), 1);
  const INT32 r = EffectiveResolution(pdev);
  // The page state holds the width in units of kUnitsPerInch; MulDiv scales it to the resolution
  // and rounds to a whole pixel.
  EXPECT_NEAR(units[0], MulDiv(INT32(pdev->page.adwCurrentPageState[26]), r, kUnitsPerInch), 0.5);
  EXPECT_NEAR(units[0], pdev->pageGeometry[2], 2) << "device pixels of the imageable width";
  EXPECT_NEAR(units[1], pdev->pageGeometry[3], 2);
}

TEST_F(Escapes, ClipToPathSavesAndRestoresAroundAnApplicationClip) {
  PsPdev* pdev = Start();
  ASSERT_NE(pdev, nullptr);
  pdev->iPassThroughAllowed = 1;
  // CLIP_TO_PATH saves and restores around an application clip.
  Captured out(pdev);
  // Each block begins with a 16-bit mode, low byte first. Mode 9 does not exist and must be
  // refused without a trace, so the expected output has just the three lines of the accepted
  // calls.
  std::vector<BYTE> save{CLIP_SAVE, 0}, restore{CLIP_RESTORE, 0}, inclusive{CLIP_INCLUSIVE, 0, 2, 0}, bad{9, 0};
  EXPECT_EQ(Esc(CLIP_TO_PATH, save), 1);
  EXPECT_EQ(Esc(CLIP_TO_PATH, inclusive), 1);
  EXPECT_EQ(Esc(CLIP_TO_PATH, restore), 1);
  EXPECT_EQ(Esc(CLIP_TO_PATH, bad), 0);
  EXPECT_EQ(out.text(), "gs\nclip\ngr\n");
}

TEST_F(Escapes, InjectionsAndTheSpecialPassThroughStayInsideTheirInput) {
  PsPdev* pdev = Start();
  ASSERT_NE(pdev, nullptr);
  pdev->iPassThroughAllowed = 1;
  // Four header bytes come before the count here. The reply is again the text length, 27.
  std::vector<BYTE> special = Counted("% at the end of the prolog\n", 4);
  EXPECT_EQ(Esc(SPCLPASSTHROUGH2, special), 27);
  EXPECT_EQ(pdev->wrapper.fInjectionMark, 1u);
  std::vector<BYTE> lying = Counted("abc", 4);
  Put<WORD>(lying, 4, 400);  // says 400 bytes, holds 3
  EXPECT_EQ(Esc(SPCLPASSTHROUGH2, lying), 0);
  std::vector<BYTE> inject;
  // The data size excludes the 8-byte header, so 4 data bytes make an input of 12. Unlike the
  // counted escapes, this one wants the exact size and refuses a surplus byte as well.
  Put<DWORD>(inject, 0, 4);
  Put<WORD>(inject, 4, 101);
  Put<WORD>(inject, 6, 0);
  inject.insert(inject.end(), {'%', 'x', 'y', '\n'});
  EXPECT_EQ(Esc(POSTSCRIPT_INJECTION, inject), 4);
  inject.push_back('!');
  EXPECT_EQ(Esc(POSTSCRIPT_INJECTION, inject), 0) << "cjIn must be DataBytes + 8";
  int records = 0;
  // Walks the PDEV's list to show that the two accepted calls left one record apiece and the two
  // refused ones none.
  for (PsInjectionRecord* r = pdev->wrapper.pInjectionList; r; r = r->pNext) ++records;
  EXPECT_EQ(records, 2);
  Captured out(pdev);
  // Injections are held back until their point in the job is written; asking for point 101 brings
  // out the text stored for it.
  EXPECT_TRUE(WriteInjections(pdev, 101));
  EXPECT_NE(out.text().find("%xy\n"), std::string::npos);
}

// ---------------------------------------------------------------- encapsulated PostScript
TEST_F(Escapes, TheBoundingBoxIsFoundAfterAtendWithTabsAndDecimals) {
  struct Case {
    const char* text;
    bool found;
    double box[4];
  };
  // Decimals beyond the fifth are dropped, not rounded: 3.1234567 gives 3.12345. A line with too
  // few or unreadable numbers does not borrow from the next line, but the search goes on to a
  // later complete one, which may end without a newline.
  const Case cases[] = {
      {"%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 100 50\n", true, {0, 0, 100, 50}},
      {"%%BoundingBox: (atend)\n%%EndComments\nshow\n%%Trailer\n%%BoundingBox: 10 20 30 40\n", true, {10, 20, 30, 40}},
      {"%%BoundingBox:\t-1.5 \t2.25\t 3.1234567 4\n", true, {-1.5, 2.25, 3.12345, 4}},
      {"%%BoundingBox: 1 2 3\n%%EOF\n", false, {}},
      {"%%BoundingBox: 1 2 3", false, {}},
      {"no comment here", false, {}},
      {"%%BoundingBox: 1 2 3 x\n%%BoundingBox: 5 6 7 8", true, {5, 6, 7, 8}},
  };
  for (const Case& c : cases) {
    double box[4] = {};
    const std::string text = c.text;
    // An exact copy, so that a read past the data is caught.
    std::unique_ptr<BYTE[]> data(new BYTE[text.size()]);
    std::memcpy(data.get(), text.data(), text.size());
    EXPECT_EQ(ParseEpsBoundingBox(data.get(), DWORD(text.size()), box), c.found) << c.text;
    if (c.found)
      for (int i = 0; i < 4; ++i) EXPECT_NEAR(box[i], c.box[i], 1e-9) << c.text << " value " << i;
  }
}

TEST_F(Escapes, ThePlacementMapsTheBoxOntoTheThreePoints) {
  // The placement maps the box's corners onto the three points.
  const double box[4] = {0, 0, 100, 50};
  // In whole units the points are (100,200), (300,200) and (100,300): upper left, upper right and
  // lower left, with y growing downwards.
  const POINTL pts[3] = {{100 * 16, 200 * 16}, {300 * 16, 200 * 16}, {100 * 16, 300 * 16}};
  LONG m[6];
  ASSERT_TRUE(ComputeEpsPlacement(box, pts, m));
  // The matrix is in 24.8 fixed point. A width of 100 spans 200 units, so x scales by 2, stored as
  // 512. A height of 50 spans 100 units the other way up, so y scales by -2. With the offset 300,
  // the top y = 50 maps to -100 + 300 = 200.
  EXPECT_EQ(m[0], 2 * 256);
  EXPECT_EQ(m[3], -2 * 256);
  EXPECT_EQ(m[4], 100 * 256);
  EXPECT_EQ(m[5], 300 * 256) << "the box's top (ury) lands on the first point";
  // Whatever the box and the parallelogram (turned, mirrored, off the origin), the
  // box's upper-left, upper-right and lower-left corners land on the three points.
  struct Placement {
    double box[4];
    POINTL pts[3];
  };
  // In order: an upright placement of a box off the origin, one turned by a right angle with
  // negative box coordinates, and one mirrored from right to left.
  const Placement placements[] = {
      {{50, 20, 150, 120}, {{16 * 425, 16 * 4714}, {16 * 1275, 16 * 4714}, {16 * 425, 16 * 5564}}},
      {{-10, -20, 90, 30}, {{16 * 500, 16 * 100}, {16 * 500, 16 * 400}, {16 * 300, 16 * 100}}},
      {{0, 0, 612, 792}, {{16 * 2000, 16 * 50}, {16 * 10, 16 * 50}, {16 * 2000, 16 * 900}}},
  };
  for (const Placement& p : placements) {
    LONG f[6];
    ASSERT_TRUE(ComputeEpsPlacement(p.box, p.pts, f));
    // Applies the matrix in PostScript's order, x' = ax + cy + e and y' = bx + dy + f, and takes
    // out the 8 fraction bits.
    auto at = [&](double x, double y, int axis) {
      return axis == 0 ? (x * f[0] + y * f[2] + f[4]) / 256.0 : (x * f[1] + y * f[3] + f[5]) / 256.0;
    };
    const double corners[3][2] = {{p.box[0], p.box[3]}, {p.box[2], p.box[3]}, {p.box[0], p.box[1]}};
    for (int k = 0; k < 3; ++k) {
      // Each 24.8 value is truncated: at most 1/256 off per unit of the coordinate.
      const double x = corners[k][0], y = corners[k][1];
      // The error of a scale is multiplied by the coordinate, so the tolerance grows with the box.
      // For the corner (612, 792) it is 1405 / 256, about 5.5 units; for (50, 120) it is below
      // 0.7.
      const double slack = (std::fabs(x) + std::fabs(y) + 1) / 256.0 + 1e-6;
      EXPECT_NEAR(at(x, y, 0), p.pts[k].x / 16.0, slack) << "corner " << k;
      EXPECT_NEAR(at(x, y, 1), p.pts[k].y / 16.0, slack) << "corner " << k;
    }
  }
  const double flat[4] = {0, 10, 100, 10};
  EXPECT_FALSE(ComputeEpsPlacement(flat, pts, m)) << "no height";
  // The width of 200 units over 1e-9 asks for a scale of 2e11, which no 32-bit 24.8 value can
  // hold; it has to be refused, not wrapped.
  const double tiny[4] = {0, 0, 1e-9, 1};
  EXPECT_FALSE(ComputeEpsPlacement(tiny, pts, m)) << "beyond the fixed-point form";
}

// A figure of 100 x 50 points placed at twice its size on the page.
const std::string kFigure = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 100 50\n0 0 100 50 rectfill";
// The corners (100,200), (300,200) and (100,300) span 200 by 100 units, the same placement as in
// the matrix test, so the same numbers are expected in the output.
const POINTL kFigureP0{16 * 100, 16 * 200}, kFigureP1{16 * 300, 16 * 200}, kFigureP2{16 * 100, 16 * 300};

TEST_F(Escapes, EncapsulatedPostScriptIsPlacedInBeginEpsf) {
  PsPdev* pdev = Start();
  ASSERT_NE(pdev, nullptr);
  pdev->iPassThroughAllowed = 1;
  Captured out(pdev);
  // DrawEscape answers 1 for a placed figure and not a byte count as the pass-through escapes do.
  EXPECT_EQ(Draw(EpsBlock(kFigure, kFigureP0, kFigureP1, kFigureP2)), 1u);
  const std::string s = out.text();
  // The figure's own DSC comments stay inside a document bracket.
  const size_t begin = s.find(
      "BeginEPSF\n[2 0 0 -2 100 300] concat\n%%BeginDocument: Postscript_Data\n%!PS-Adobe-3.0 EPSF-3.0\n");
  EXPECT_NE(begin, std::string::npos) << s;
  // The figure ends without a newline, so one has to be added; otherwise the closing comment would
  // run on from its last operator.
  EXPECT_NE(s.find("rectfill\n%%EndDocument\nEndEPSF\n", begin), std::string::npos) << s;
  EXPECT_EQ(s.find("_qz4jPT_START"), std::string::npos) << "the figure is not wrapped";
}

TEST_F(Escapes, EncapsulatedPostScriptChecksItsBlock) {
  PsPdev* pdev = Start();
  ASSERT_NE(pdev, nullptr);
  pdev->iPassThroughAllowed = 1;
  const std::string& eps = kFigure;
  const POINTL p0 = kFigureP0, p1 = kFigureP1, p2 = kFigureP2;
  std::vector<BYTE> block = EpsBlock(eps, p0, p1, p2);
  SetLastError(0);
  std::vector<BYTE> lying = block;
  // The size field may be smaller than the input but not larger; here it claims one byte more than
  // there is.
  Put<DWORD>(lying, 0, DWORD(block.size() + 1));
  EXPECT_EQ(Draw(lying), 0u) << "cbData beyond the input";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // The header takes 32 bytes, two DWORDs and three 8-byte points, so 31 could not even cover
  // itself.
  Put<DWORD>(lying, 0, 31);
  EXPECT_EQ(Draw(lying), 0u) << "cbData below the header";
  std::vector<BYTE> shortHeader(block.begin(), block.begin() + 20);
  EXPECT_EQ(Draw(shortHeader), 0u);
  SetLastError(0);
  EXPECT_EQ(Draw(EpsBlock("%%BoundingBox: 10 10 10 50\n", p0, p1, p2)), 0u) << "a box without width";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // The comment promises a box at the end of the file and none follows, so there is nothing to
  // scale by.
  EXPECT_EQ(Draw(EpsBlock("%%BoundingBox: (atend)\n", p0, p1, p2)), 0u) << "no box at all";
  // A file for a later language level than the model's.
  SetLastError(0);
  // Asks for one level above what the model reports. The error code differs from that of a
  // malformed block, so a caller can tell the two apart.
  EXPECT_EQ(Draw(EpsBlock(eps, p0, p1, p2, PsGetPSVersion(pdev) + 1)), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  // DrawEscape's own QUERYESCSUPPORT.
  WORD asked = ENCAPSULATED_POSTSCRIPT;
  // DrawEscape and DoEscape answer for their own codes: encapsulated PostScript is offered here
  // and denied by the DoEscape query, and for PASSTHROUGH it is the other way round.
  EXPECT_EQ(PsDrawEscape(Surface(), QUERYESCSUPPORT, nullptr, nullptr, 2, &asked), 1u);
  asked = PASSTHROUGH;
  EXPECT_EQ(PsDrawEscape(Surface(), QUERYESCSUPPORT, nullptr, nullptr, 2, &asked), 0u);
  pdev->iPassThroughAllowed = -1;
  // DrawEscape returns an unsigned value, so the refusal -1 arrives as the largest ULONG.
  EXPECT_EQ(Draw(block), ULONG(-1));
}

// ---------------------------------------------------------------- private escapes
TEST_F(Escapes, JobDataIsCopiedWithinTheBuffer) {
  PsPdev* pdev = Start();
  ASSERT_NE(pdev, nullptr);
  const DWORD S = pdev->cbSettings;
  EXPECT_EQ(Esc(ESC_GET_JOB_DATA_SIZE), INT32(S));
  // The 100 spare bytes carry a marker; the first of them must survive, which shows that the copy
  // ends at the settings' own size although the buffer has room.
  std::vector<BYTE> data(S + 100, 0xEE);
  EXPECT_EQ(Esc(ESC_GET_JOB_DATA, {}, data.data(), ULONG(data.size())), 1);
  EXPECT_EQ(std::memcmp(data.data(), pdev->pSettings, S), 0);
  EXPECT_EQ(data[S], 0xEE) << "no more than the buffer";
}

TEST_F(Escapes, JobDataThatIsSoundIsTakenAndCorrected) {
  PsPdev* pdev = Start();
  ASSERT_NE(pdev, nullptr);
  // A sound block is taken, and the settings library corrects what it says.
  std::vector<BYTE> data(pdev->pSettings, pdev->pSettings + pdev->cbSettings);
  auto* dm = reinterpret_cast<DocumentSettingsBlock*>(data.data());
  // Values out of range are corrected, not refused: the copies come down to the model's limit, the
  // unknown orientation 77 becomes portrait and the scale 2 is raised to 10. The field bits mark
  // copies and orientation as meant, and the private orientation is made to contradict the public
  // one.
  dm->dmCopies = 30000;
  dm->dmOrientation = 77;
  dm->dmFields |= DM_COPIES | DM_ORIENTATION;
  dm->iOrientation = 1;
  dm->dmScale = 2;
  EXPECT_EQ(Esc(ESC_SET_JOB_DATA, data), 1);
  const auto* now = reinterpret_cast<const DocumentSettingsBlock*>(pdev->pSettings);
  EXPECT_EQ(now->dmCopies, PsGetMaxCopies(pdev)) << "copies clamped";
  EXPECT_EQ(now->dmOrientation, DMORIENT_PORTRAIT) << "an orientation the model lacks is refused";
  EXPECT_EQ(now->iOrientation, 0) << "the private field follows the public one";
  EXPECT_EQ(now->dmScale, 10);
  EXPECT_FALSE(IsJobAborted(pdev));
}

TEST_F(Escapes, JobDataThatIsBadIsRefusedAndTheDocumentDoesNotGoOut) {
  PsPdev* pdev = Start();
  ASSERT_NE(pdev, nullptr);
  const DWORD S = pdev->cbSettings;
  // A structurally bad block is refused and the document does not go out.
  std::vector<BYTE> bad(pdev->pSettings, pdev->pSettings + S);
  // A block made for another printer index counts as malformed, in contrast to values that are
  // merely out of range.
  reinterpret_cast<DocumentSettingsBlock*>(bad.data())->iPrinterIndex += 1;
  const std::vector<BYTE> before(pdev->pSettings, pdev->pSettings + S);
  SetLastError(0);
  EXPECT_EQ(Esc(ESC_SET_JOB_DATA, bad), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
  EXPECT_EQ(std::memcmp(before.data(), pdev->pSettings, S), 0) << "nothing taken";
  EXPECT_TRUE(IsJobAborted(pdev));
  // Ending the aborted document still succeeds; the missing trailer in the port's bytes shows that
  // the job was not completed.
  EXPECT_TRUE(PsEndDoc(Surface(), 0));
  const std::string job = PortBytes();
  EXPECT_EQ(job.find("%%Trailer"), std::string::npos) << "nothing printed as an ordinary job";
}

TEST_F(Escapes, CommentsEndAtTheLine) {
  PsPdev* pdev = Start();
  ASSERT_NE(pdev, nullptr);
  Captured out(pdev);
  // Whatever follows the line break must be dropped: on a line of its own it would no longer be a
  // comment, and the printer would execute showpage.
  const std::string text = "note\nshowpage erasepage";
  EXPECT_EQ(Esc(ESC_PS_COMMENT, std::vector<BYTE>(text.begin(), text.end())), 1);
  EXPECT_EQ(out.text(), "%note\n");
  out.clear();
  // Longer comments are cut to 256 characters, and the line is still ended.
  EXPECT_EQ(Esc(ESC_PS_COMMENT, std::vector<BYTE>(300, 'a')), 1);
  EXPECT_EQ(out.text(), "%" + std::string(256, 'a') + "\n");
  out.clear();
  // A carriage return ends a PostScript comment just as a newline does, so it cuts the text too.
  EXPECT_EQ(Esc(ESC_PS_COMMENT, {'a', '\r', 'b'}), 1);
  EXPECT_EQ(out.text(), "%a\n");
}

TEST_F(Escapes, TheWatermarkUsesAColourSpaceThatExists) {
  PsPdev* pdev = Start();
  ASSERT_NE(pdev, nullptr);
  // The same RGB pattern space is expected under all three colour models, with no CIE-based space
  // in the output.
  for (int colourModel : {1, 2, 3}) {
    SetSetting(pdev, SID_iColourModel, colourModel);
    reinterpret_cast<DocumentSettingsBlock*>(pdev->pSettings)->dmColor = DMCOLOR_COLOR;
    Captured out(pdev);
    std::vector<BYTE> on;
    // Three DWORDs: the switch that turns the pattern mode on, the outline width and the raster
    // operation.
    Put<DWORD>(on, 0, 1);
    Put<DWORD>(on, 4, 3);
    Put<DWORD>(on, 8, R2_NOTCOPYPEN);
    EXPECT_EQ(Esc(ESC_WATERMARK, on), 1);
    EXPECT_NE(out.text().find("[/Pattern /DeviceRGB] setcolorspace\n"), std::string::npos) << out.text();
    EXPECT_EQ(out.text().find("CIE"), std::string::npos);
    // The width is given for 300 dots per inch and scaled to the device: 3 becomes 6 at 600.
    EXPECT_EQ(pdev->iWatermarkOutlineWidth, 3 * EffectiveResolution(pdev) / 300);
    EXPECT_EQ(pdev->fWatermarkPatternMode, 1);
    std::vector<BYTE> off(12, 0);
    EXPECT_EQ(Esc(ESC_WATERMARK, off), 1);
    EXPECT_EQ(pdev->fWatermarkPatternMode, 0);
    EXPECT_EQ(pdev->iWatermarkOutlineWidth, 0);
    // Counted over switching on and off together, so a graphics state saved by the first call must
    // have been restored by the end of the second.
    EXPECT_EQ(Count(out.text(), "gs\n"), Count(out.text(), "gr\n"));
  }
  EXPECT_EQ(Esc(ESC_WATERMARK, std::vector<BYTE>(11, 0)), 0);
}

TEST_F(Escapes, ThePlayersEscapesKeepTheirCounters) {
  PsPdev* pdev = Start();
  ASSERT_NE(pdev, nullptr);
  DWORD* c = pdev->adwJobCounters;
  std::vector<BYTE> v;
  Put<DWORD>(v, 0, 7);
  EXPECT_EQ(Esc(ESC_JF_TOTAL_PAGES, v), 1);
  EXPECT_EQ(c[JFC_TotalPhysicalPages], 7u);
  // Set by hand to have a page number worth saving. A non-zero sheet value parks it and restarts
  // the count at 0; the value 0 brings the 5 back and resets the saved number to -1, meaning that
  // nothing is parked.
  c[JFC_JobPage] = 5;
  Put<DWORD>(v, 0, 3);
  EXPECT_EQ(Esc(ESC_JF_SHEET_DUPLEX, v), 1);
  EXPECT_EQ(c[JFC_InstructionPage], 3u);
  EXPECT_EQ(c[JFC_JobPage], 0u);
  EXPECT_EQ(Esc(ESC_GET_JOB_PAGE), 0);
  Put<DWORD>(v, 0, 0);
  EXPECT_EQ(Esc(ESC_JF_SHEET_DUPLEX, v), 1);
  EXPECT_EQ(c[JFC_JobPage], 5u) << "back from the separate sheet";
  EXPECT_EQ(pdev->dwSavedJobPage, DWORD(-1));
  std::vector<BYTE> change;
  Put<DWORD>(change, 0, 2);
  Put<DWORD>(change, 4, 1);
  EXPECT_EQ(Esc(ESC_JF_SHEET_CHANGE, change), 0) << "an unknown kind";
}

// Setting one kind of page placement has to clear the other, or both would apply to the same page.
TEST_F(Escapes, ThePageWindowAndThePageOffsetsReplaceEachOther) {
  PsPdev* pdev = Start();
  ASSERT_NE(pdev, nullptr);
  std::vector<BYTE> window;
  for (DWORD d : {0u, 1u, 0u, 0u, 0u, 0u, 0u, 1u, 0u, 0u, 9u, 9u}) Put<DWORD>(window, window.size(), d);
  EXPECT_EQ(Esc(ESC_JF_PAGE_WINDOW, window), 1);
  EXPECT_TRUE(pdev->page.fPageWindowSet);
  EXPECT_TRUE(pdev->page.fPageWindowIdentity);
  EXPECT_EQ(Esc(ESC_JF_PAGE_OFFSETS, std::vector<BYTE>(32, 1)), 1);
  EXPECT_TRUE(pdev->page.fPageOffsetsSet);
  EXPECT_FALSE(pdev->page.fPageWindowSet);
  // A window escape without input is accepted as well, and it still drops the offsets.
  EXPECT_EQ(Esc(ESC_JF_PAGE_WINDOW), 1);
  EXPECT_FALSE(pdev->page.fPageOffsetsSet);
}

TEST_F(Escapes, TheDuplexPausePadsTheOutputToALineOfItsOwn) {
  PsPdev* pdev = Start();
  ASSERT_NE(pdev, nullptr);
  // The duplex pause pads the output to a line of its own and flushes it.
  Captured out(pdev);
  EXPECT_EQ(Esc(ESC_JF_DUPLEX_PAUSE), 1);
  // The 128 bytes are one comment line: a line break and a percent sign in front, filler, and two
  // newlines at the end. The interpreter therefore skips the padding.
  ASSERT_EQ(out.text().size(), 128u);
  EXPECT_EQ(out.text().substr(0, 3), "\r\n%");
  EXPECT_EQ(out.text().substr(126), "\n\n");
}

TEST_F(Escapes, TheOriginSavesThroughTheGraphicsStateAndWritesThePagesOwnTransform) {
  PsPdev* pdev = Start();
  ASSERT_NE(pdev, nullptr);
  const COLORREF red = RGB(255, 0, 0), blue = RGB(0, 0, 255);
  // Sent before the capture starts, so that red is the colour remembered when the origin escape
  // saves the graphics state.
  EmitSolidColor(pdev, &red);
  Captured out(pdev);
  std::vector<BYTE> origin;
  Put<INT32>(origin, 0, 100);
  Put<INT32>(origin, 4, 50);
  EXPECT_EQ(Query(ESC_SET_ORIGIN), 0);
  EXPECT_EQ(Esc(ESC_SET_ORIGIN, origin), 1);
  const std::string s = out.text();
  EXPECT_EQ(s.rfind("gs\nmatrix initmatrix\n", 0), 0u) << s;
  EXPECT_NE(s.find(" set_sm\n"), std::string::npos) << s;
  EXPECT_NE(s.find("100 50 translate\n"), std::string::npos) << s;
  // Changes the colour inside the saved state, so that the restore has something to undo.
  EmitSolidColor(pdev, &blue);
  out.clear();
  std::vector<BYTE> home(8, 0);
  EXPECT_EQ(Esc(ESC_SET_ORIGIN, home), 1);
  // Returning to the origin moves back by the difference from the present one, hence the negative
  // values, and then restores the graphics state saved by the first call.
  EXPECT_NE(out.text().find("-100 -50 translate\ngr\n"), std::string::npos) << out.text();
  EXPECT_TRUE(IsPageOriginZero(pdev));
  out.clear();
  EmitSolidColor(pdev, &red);
  // After the restore the printer is back at red. The driver's memory must agree: had it stayed at
  // blue, it would send red again here.
  EXPECT_EQ(out.text(), "") << "the colour cache came back with the saved state";
  EXPECT_EQ(Esc(ESC_SET_ORIGIN, std::vector<BYTE>(9, 0)), 0) << "8 bytes only";
}

// Two documents run on one PDEV. A job cannot rely on procedures defined by the one before it, so
// the mark that they were sent must be reset between documents.
TEST_F(Escapes, EveryDocumentOnTheDcDefinesTheWrapperProcedures) {
  PsPdev* pdev = EnableJob();
  ASSERT_NE(pdev, nullptr);
  pdev->iPassThroughAllowed = 1;
  for (int doc = 0; doc < 2; ++doc) {
    ASSERT_TRUE(PsStartDoc(Surface(), const_cast<LPWSTR>(u"Twice"), 1 + doc));
    ASSERT_TRUE(PsStartPage(Surface()));
    EXPECT_EQ(Esc(PASSTHROUGH, Counted("% app\n")), 6);
    EXPECT_EQ(Esc(PASSTHROUGH, Counted("% again\n")), 8);
    ASSERT_TRUE(PsSendPage(Surface()));
    ASSERT_TRUE(PsEndDoc(Surface(), 0));
  }
  const std::string jobs = PortBytes();
  EXPECT_EQ(Count(jobs, "/_qz4jPT_START {"), 2u) << "once in each document";
  // Two blocks are sent on each page but the wrapper opens once per document, since nothing of the
  // driver's own comes between them to close it.
  EXPECT_EQ(Count(jobs, "\ntrue _qz4jPT_START\n"), 2u);
}

TEST_F(Escapes, TheHeaderPageEscapeMarksThePage) {
  PsPdev* pdev = Start();
  ASSERT_NE(pdev, nullptr);
  EXPECT_EQ(Esc(ESC_HEADER_PAGE), 1);
  EXPECT_TRUE(pdev->dwPageFlags & kPageFlagHeaderPage);
}

TEST_F(Escapes, TheHostEscapeAsksTheHost) {
  PsPdev* pdev = Start();
  ASSERT_NE(pdev, nullptr);
  // The list is global and may still hold events from earlier steps or tests, so it is emptied
  // before counting.
  coretest::g_eventsAsked.clear();
  EXPECT_EQ(Esc(ESC_HOST_ESCAPE, {1, 2}), 1);
  ASSERT_EQ(coretest::g_eventsAsked.size(), 1u);
  EXPECT_EQ(coretest::g_eventsAsked[0], kEventHostEscape);
}

TEST_F(Escapes, TheRedirectNameIsAPlainFileName) {
  PsPdev* pdev = Start();
  ASSERT_NE(pdev, nullptr);
  std::vector<BYTE> name(14);
  std::memcpy(name.data(), u"job.prn", 14);  // no terminator inside the input
  EXPECT_EQ(Esc(ESC_SET_REDIRECT_NAME, name), 1);
  ASSERT_NE(pdev->output.pwszRedirectName, nullptr);
  // Reading the stored name as a terminated string shows that the core added the terminator the
  // input lacked.
  EXPECT_EQ(std::u16string(pdev->output.pwszRedirectName), u"job.prn");
  std::vector<BYTE> path(20);
  // Eight characters and their terminator, 18 bytes in a buffer of 20. The name is refused for its
  // path part, and the name set before stays in force.
  std::memcpy(path.data(), u"..\\x.prn", 18);
  EXPECT_EQ(Esc(ESC_SET_REDIRECT_NAME, path), 0);
  EXPECT_EQ(std::u16string(pdev->output.pwszRedirectName), u"job.prn") << "kept";
}

}  // namespace
