// The secure-print spool filter driven as the spool hook drives it, with a writer that
// records every byte. Secure jobs are read back with the secure-job reader of the
// decrypt tool (the independent reading of the format: OpenSSL's ciphers, none of the
// kit's code).
#include <gtest/gtest.h>

#include <qz/platform.h>

#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "GhostscriptRun.h"
#include "IndependentDoc.h"
#include "SecureJobReader.h"
#include "SpoolFilter.h"
#include "TempRoot.h"

namespace {

using zrkt::test::Bytes;

// One job's writer: its address is passed as the writer handle and comes back in SinkWrite. writes
// counts attempts, refused ones too, so 0 proves that the filter never reached the writer.
struct Sink {
  std::mutex lock;
  Bytes out;
  int writes = 0;
  bool fail = false;
};

BOOL WINAPI SinkWrite(HANDLE writer, LPVOID data, DWORD size, LPDWORD written) {
  auto* sink = static_cast<Sink*>(writer);
  std::lock_guard<std::mutex> guard(sink->lock);
  ++sink->writes;
  if (sink->fail) {
    *written = 0;
    return FALSE;
  }
  auto* p = static_cast<const uint8_t*>(data);
  sink->out.insert(sink->out.end(), p, p + size);
  *written = size;
  return TRUE;
}

Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

const std::string kToken = "Ab3xkL9z";

// Kept in pieces so that tests can cut relative to the security line. Whole is what goes into the
// filter; Header is what a secured job has to give back, without the line that asked for it.
struct JobText {
  std::string before;    // PJL lines before the data-security line
  std::string security;  // the data-security line
  std::string after;     // the rest of the header, through ENTER LANGUAGE
  Bytes body;
  Bytes Whole() const {
    Bytes all = B(before + security + after);
    all.insert(all.end(), body.begin(), body.end());
    return all;
  }
  Bytes Header() const { return B(before + after); }
};

JobText MakeJob(bool privateJob, size_t fillerLines = 0, size_t bodySize = 20000) {
  JobText t;
  t.before = "\x1b%-12345X@PJL JOB NAME=\"secure\"\r\n";
  for (size_t i = 0; i < fillerLines; ++i) t.before += "@PJL COMMENT filler line of the header " + std::to_string(i) + "\r\n";
  t.security = privateJob ? "@PJL COMMENT VRBX DATA SECURITY=PRIVATE\t" + kToken + "\r\n"
                          : "@PJL COMMENT VRBX DATA SECURITY=ON\r\n";
  t.after = "@PJL SET RESOLUTION=600\r\n@PJL ENTER LANGUAGE=POSTSCRIPT\r\n";
  std::string ps = "%!PS-Adobe-3.0\n";
  while (ps.size() < bodySize) ps += "0 0 moveto (" + std::to_string(ps.size()) + ") show showpage\n";
  // Cuts the last line to get the exact size; with bodySize 0 it removes the opening line too and
  // the body is empty. The size printed into each line makes the lines differ, so a lost or
  // swapped piece shows.
  ps.resize(bodySize);
  t.body = B(ps);
  return t;
}

// Cuts `all` at the given offsets.
std::vector<Bytes> Cut(const Bytes& all, std::vector<size_t> at) {
  std::vector<Bytes> parts;
  size_t from = 0;
  // With the end added, n offsets give n + 1 pieces: {1, 2} on 10 bytes gives 1, 1 and 8. Offsets
  // have to ascend and stay inside the data, or a range would run backwards or past the end.
  at.push_back(all.size());
  for (size_t to : at) {
    parts.emplace_back(all.begin() + from, all.begin() + to);
    from = to;
  }
  return parts;
}

// Runs a job through the filter as the spool hook does; false at the first refused write.
bool RunJob(Sink& sink, const std::vector<Bytes>& buffers) {
  SplFuncTable table{};
  table.cbSize = sizeof table;
  table.WriterWrite = SinkWrite;
  HANDLE h = SPLStartDoc(&sink, 7, &table);
  EXPECT_NE(h, nullptr);
  EXPECT_EQ(SPLGetPrinter(h), &sink);
  bool ok = true;
  for (const Bytes& b : buffers) {
    // An odd start value: the filter must set the count itself, to the full size on success, even
    // when it holds the bytes back, and to 0 on refusal.
    DWORD written = 12345;
    BOOL r = SPLWritePrinter(h, const_cast<uint8_t*>(b.data()), DWORD(b.size()), &written);
    EXPECT_EQ(written, r ? b.size() : 0u);
    if (!r) {
      ok = false;
      break;
    }
  }
  if (ok)
    EXPECT_TRUE(SPLEndDoc(h));
  else
    EXPECT_TRUE(SPLAbortDoc(h));
  return ok;
}

class SpoolFilter : public qz::test::MachineTest {
 protected:
  // The module name outlives a test, and TearDown runs even when a failed ASSERT leaves one early,
  // so a made-up name cannot reach the next test.
  void TearDown() override { SetSplKitModuleName(nullptr); }

  void ExpectSecure(const Bytes& out, const JobText& t, bool privateJob) {
    auto job = qz::DecipherSecureJob(out, kToken);
    ASSERT_TRUE(job.has_value());
    EXPECT_EQ(job->header, t.Header());
    EXPECT_EQ(job->data, t.body);
    EXPECT_EQ(job->dataKeyMode, privateJob ? 2u : 1u);
    // The body is full of showpage and the security line must be gone, so either text in the
    // output means that something went out in the clear.
    std::string text(out.begin(), out.end());
    EXPECT_EQ(text.find("DATA SECURITY"), std::string::npos);
    EXPECT_EQ(text.find("showpage"), std::string::npos);
  }
};

TEST_F(SpoolFilter, SecureJobsAreEncipheredWhereverTheSecurityLineArrives) {
  struct Case {
    const char* name;
    bool privateJob;
    size_t filler;
    std::vector<size_t> (*cuts)(const JobText&);
  };
  const Case cases[] = {
      {"all in the first buffer", true, 0, [](const JobText&) { return std::vector<size_t>{}; }},
      {"not private, in 4096-byte buffers", false, 0,
       [](const JobText&) { return std::vector<size_t>{4096, 8192, 12288, 16384}; }},
      {"security line in a later buffer", true, 0,
       [](const JobText& t) { return std::vector<size_t>{t.before.size(), t.before.size() + 100}; }},
      {"lines split across buffers", true, 0,
       [](const JobText& t) {
         // s falls 20 bytes into the security line and s + 1 makes a buffer of a single byte. The
         // line after the security line is 25 bytes long, so e lands 5 bytes into the ENTER
         // LANGUAGE line and e + 9 is still inside it: both keys arrive broken up.
         size_t s = t.before.size() + 20, e = t.before.size() + t.security.size() + 30;
         return std::vector<size_t>{s, s + 1, e, e + 9, e + 8000};
       }},
      {"header past 8192 bytes", true, 300,
       [](const JobText& t) { return std::vector<size_t>{5000, t.before.size() + 3, t.before.size() + 9000}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JobText t = MakeJob(c.privateJob, c.filler);
    Sink sink;
    ASSERT_TRUE(RunJob(sink, Cut(t.Whole(), c.cuts(t))));
    ExpectSecure(sink.out, t, c.privateJob);
  }
}

TEST_F(SpoolFilter, OtherJobsPassByteForByte) {
  JobText t = MakeJob(false);
  t.security.clear();
  const Bytes pjl = t.Whole();
  // The literal is split because the hex escape would otherwise take the E as another digit. The
  // security line is ignored here, as the job starts with raw data and has no PJL header.
  Bytes raw = B("\x1b" "E raw PCL \x01 data with @PJL COMMENT VRBX DATA SECURITY=ON\r\n");
  Bytes shortPs = B("%!PS-Adobe-3.0\nshowpage\n");  // ends before any ENTER LANGUAGE
  for (const auto& [job, cuts] : std::vector<std::pair<Bytes, std::vector<size_t>>>{
           {pjl, {}}, {pjl, {1, 30, 31, 5000}}, {raw, {5}}, {shortPs, {3}}}) {
    Sink sink;
    ASSERT_TRUE(RunJob(sink, Cut(job, cuts)));
    EXPECT_EQ(sink.out, job);
  }
}

TEST_F(SpoolFilter, JobNameControlsBecomeSpacesInTheHeaderOnly) {
  // Both keys stand here inside PostScript strings, one with a control character before it, and
  // must come out unchanged.
  const std::string body = "%!PS-Adobe-3.0\n(@PJL JOB NAME=\"x\") pop % a label\n(\x01@PJL COMMENT VRBX JOB NAME=\"y\") pop\r\n";
  struct Case {
    std::string job, expected;
  };
  const Case cases[] = {
      {"\x1b%-12345X@PJL JOB NAME=\"a\tb\x01" "c\"\r\n@PJL COMMENT VRBX JOB NAME=\"d\x02\"\r\n"
       "@PJL ENTER LANGUAGE=POSTSCRIPT\r\n" + body,
       "\x1b%-12345X@PJL JOB NAME=\"a b c\"\r\n@PJL COMMENT VRBX JOB NAME=\"d \"\r\n"
       "@PJL ENTER LANGUAGE=POSTSCRIPT\r\n" + body},
      // A value ends at its line, also where the line ends in LF alone.
      {"\x1b%-12345X@PJL JOB NAME=\"a\x01\"\n@PJL ENTER LANGUAGE=POSTSCRIPT\n" + body,
       "\x1b%-12345X@PJL JOB NAME=\"a \"\n@PJL ENTER LANGUAGE=POSTSCRIPT\n" + body},
      // PostScript without PJL: all of it is the body.
      {body, body},
  };
  for (const Case& c : cases) {
    // One byte at a time, pieces that fall in mid-key, and the whole job: the result may not
    // depend on where buffers end. Each control character becomes one space, so the length stays
    // the same.
    for (size_t piece : {size_t(1), size_t(7), c.job.size()}) {
      SCOPED_TRACE(c.job.substr(0, 20) + " in buffers of " + std::to_string(piece));
      std::vector<size_t> cuts;
      for (size_t at = piece; at < c.job.size(); at += piece) cuts.push_back(at);
      Sink sink;
      ASSERT_TRUE(RunJob(sink, Cut(B(c.job), cuts)));
      EXPECT_EQ(std::string(sink.out.begin(), sink.out.end()), c.expected);
    }
  }
}

// A page whose text holds a job-name key keeps the drawing that follows it, as the
// interpreter renders the job that leaves the filter.
TEST_F(SpoolFilter, APageThatShowsAJobNameKeyKeepsItsDrawing) {
  const std::string header = "\x1b%-12345X@PJL JOB NAME=\"page\"\r\n@PJL ENTER LANGUAGE=POSTSCRIPT\r\n";
  const std::string page =
      "%!PS-Adobe-3.0\n/Courier findfont 10 scalefont setfont\n"
      "72 720 moveto (@PJL JOB NAME=\"A\") show % the job's own text\n"
      "100 100 200 200 rectfill\nshowpage\r\n";
  // The page comes in a buffer of its own, as the spool hook hands the job on.
  Sink sink;
  ASSERT_TRUE(RunJob(sink, {B(header), B(page)}));
  const std::string out(sink.out.begin(), sink.out.end());
  ASSERT_EQ(out.substr(0, header.size()), header);
  qz::test::gs::Options options;
  options.device = qz::test::gs::Device::Gray;
  const auto result = qz::test::gs::Run(out.substr(header.size()), options);
  ASSERT_EQ(result.exitStatus, 0) << result.Describe();
  ASSERT_EQ(result.rasters.size(), 1u) << result.Describe();
  // The square spans 100 to 300 points; 10 are left off each side to keep clear of its edges.
  // PostScript counts y from the bottom, so on a 792-point page rows 502 to 682 from the top are
  // looked at.
  EXPECT_GT(result.rasters[0].DarkShare(110, 792 - 290, 290, 792 - 110), 0.95);
}

TEST_F(SpoolFilter, JobsAreClassifiedOnTheirHeaderWhateverTheBuffers) {
  const JobText t = MakeJob(true, 0, 3000);
  // Nine bytes is the length of ESC%-12345X, so that size ends the first buffer exactly behind it.
  for (size_t piece : {size_t(1), size_t(3), size_t(9), size_t(64)}) {
    SCOPED_TRACE("buffers of " + std::to_string(piece));
    std::vector<size_t> cuts;
    for (size_t at = piece; at < t.Whole().size(); at += piece) cuts.push_back(at);
    Sink sink;
    ASSERT_TRUE(RunJob(sink, Cut(t.Whole(), cuts)));
    ExpectSecure(sink.out, t, true);
  }
  // A job that is neither PJL nor PostScript by its first bytes, whose header asks
  // to be secured: refused, nothing written.
  for (const std::string& lead : {std::string("\r\n"), std::string("@PJL\r\n"), std::string("\x1b%-1234")}) {
    SCOPED_TRACE(lead);
    JobText raw = t;
    // Drops the nine bytes of ESC%-12345X, so each lead takes their place; the third one leaves
    // the sequence two characters short.
    raw.before = lead + raw.before.substr(9);
    Sink sink;
    EXPECT_FALSE(RunJob(sink, Cut(raw.Whole(), {1, 2})));
    EXPECT_TRUE(sink.out.empty());
  }
}

// A secure job with nothing after its language line reads back: its header, no data.
TEST_F(SpoolFilter, ASecureJobWithAnEmptyBodyReadsBack) {
  for (bool privateJob : {true, false}) {
    JobText t = MakeJob(privateJob, 0, 0);
    Sink sink;
    ASSERT_TRUE(RunJob(sink, {t.Whole()}));
    std::string error;
    auto job = qz::DecipherSecureJob(sink.out, kToken, &error);
    ASSERT_TRUE(job.has_value()) << error;
    EXPECT_EQ(job->header, t.Header());
    EXPECT_TRUE(job->data.empty());
  }
}

TEST_F(SpoolFilter, SecureJobsFailClosed) {
  JobText t = MakeJob(true);
  {
    SCOPED_TRACE("missing kit");
    SetSplKitModuleName(u"NOKIT.DLL");
    Sink sink;
    EXPECT_FALSE(RunJob(sink, Cut(t.Whole(), {100, 2000})));
    EXPECT_TRUE(sink.out.empty());
    EXPECT_EQ(sink.writes, 0);
    SetSplKitModuleName(nullptr);
  }
  {
    SCOPED_TRACE("missing kit, the header still undecided at the end");
    SetSplKitModuleName(u"NOKIT.DLL");
    Sink sink;
    SplFuncTable table{};
    table.cbSize = sizeof table;
    table.WriterWrite = SinkWrite;
    HANDLE h = SPLStartDoc(&sink, 1, &table);
    // Stops before ENTER LANGUAGE, so the filter cannot settle the job yet: it accepts the write
    // and holds the bytes. The refusal has to come from SPLEndDoc, the last chance to report it,
    // with the error code set.
    Bytes head = B(t.before + t.security + "@PJL SET RESOLUTION=600\r\n");
    DWORD written = 0;
    EXPECT_TRUE(SPLWritePrinter(h, head.data(), DWORD(head.size()), &written));
    EXPECT_FALSE(SPLEndDoc(h));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PRINT_CANCELLED));
    EXPECT_EQ(sink.writes, 0);
    SetSplKitModuleName(nullptr);
  }
  {
    SCOPED_TRACE("token too long");
    JobText longToken = t;
    longToken.security = "@PJL COMMENT VRBX DATA SECURITY=PRIVATE\t0123456789\r\n";
    Sink sink;
    EXPECT_FALSE(RunJob(sink, {longToken.Whole()}));
    EXPECT_TRUE(sink.out.empty());
  }
  {
    SCOPED_TRACE("failed write");
    Sink sink;
    sink.fail = true;
    EXPECT_FALSE(RunJob(sink, {t.Whole()}));
    EXPECT_EQ(sink.writes, 1);  // nothing tried after the first refusal
  }
  {
    SCOPED_TRACE("empty write on a secure job");
    Sink sink;
    SplFuncTable table{};
    table.cbSize = sizeof table;
    table.WriterWrite = SinkWrite;
    HANDLE h = SPLStartDoc(&sink, 1, &table);
    Bytes all = t.Whole();
    DWORD written = 0;
    ASSERT_TRUE(SPLWritePrinter(h, all.data(), DWORD(all.size()), &written));
    size_t before = sink.out.size();
    // A write of no bytes in the middle of a secure job adds nothing to the output and must not
    // upset the cipher, which the reading back after SPLEndDoc confirms.
    EXPECT_TRUE(SPLWritePrinter(h, all.data(), 0, &written));
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(sink.out.size(), before);
    EXPECT_TRUE(SPLEndDoc(h));
    ExpectSecure(sink.out, t, true);
  }
}

TEST_F(SpoolFilter, ConcurrentSecureJobsKeepTheirOwnSessions) {
  // The jobs differ in kind, header length and body size, and 700-byte buffers give the two
  // threads many chances to interleave; keys or buffers shared between the sessions would mix the
  // results.
  JobText a = MakeJob(true, 0, 30000), b = MakeJob(false, 10, 25000);
  Sink sinkA, sinkB;
  auto run = [](Sink* sink, const JobText* t) {
    Bytes all = t->Whole();
    std::vector<size_t> cuts;
    for (size_t at = 700; at < all.size(); at += 700) cuts.push_back(at);
    EXPECT_TRUE(RunJob(*sink, Cut(all, cuts)));
  };
  std::thread ta(run, &sinkA, &a), tb(run, &sinkB, &b);
  ta.join();
  tb.join();
  ExpectSecure(sinkA.out, a, true);
  ExpectSecure(sinkB.out, b, false);
}

}  // namespace
