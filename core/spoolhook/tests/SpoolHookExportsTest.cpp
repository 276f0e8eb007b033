// The hook's exports, its module record, the spool filter binding and the output
// writer: the printer, a redirect file, failing and short writes.
#include <cstring>
#include <filesystem>
#include <thread>

#include "HookFixture.h"
#include "ModuleInfo.h"

using spooltest::HookTest;
using spooltest::JobResult;
using spooltest::SpoolStream;

namespace {

std::string Records() {
  return SpoolStream().Data("%!PS\n").Data("page 1\n").Data("%%EOF\n").bytes();
}

}  // namespace

class HookExports : public HookTest {};

TEST_F(HookExports, ModuleRecordAndEntryPoints) {
  LoadHook();
  const ModuleInfoRecord* info = QueryModuleInfo(hook_, 0);
  ASSERT_NE(info, nullptr);
  EXPECT_STREQ(info->pszModule, "Module: User Mode Printer Driver");
  EXPECT_EQ(std::strncmp(info->pszVersion, "Version: ", 9), 0) << info->pszVersion;
  ASSERT_NE(info->pszNotice[0], nullptr);
  EXPECT_EQ(info->pszNotice[1], nullptr);
  EXPECT_NE(info->pOpaque, nullptr);
  EXPECT_NE(GetProcAddress(hook_, "DllMain"), nullptr);
}

TEST_F(HookExports, HandlesThatAreNoJobsAreRefused) {
  LoadHook();
  DWORD written = 7;
  char bytes[16] = {};
  EXPECT_FALSE(e_.WritePrinter(nullptr, bytes, sizeof bytes, &written));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  EXPECT_EQ(written, 0u);
  char notAJob[64] = "XXXX";
  EXPECT_FALSE(e_.WritePrinter(notAJob, bytes, sizeof bytes, &written));
  EXPECT_FALSE(e_.EndDoc(notAJob));
  EXPECT_FALSE(e_.Close(nullptr));
  EXPECT_FALSE(e_.StartPage(nullptr));
}

TEST_F(HookExports, WithoutTheUiDllJobsGoToWritePrinter) {
  LoadHook();
  JobResult r = RunStream(Records());
  ASSERT_TRUE(r.started);
  EXPECT_TRUE(r.allWritten());
  EXPECT_EQ(r.output, "%!PS\npage 1\n%%EOF\n");
  EXPECT_NE(HookTrace().find("no spool filter QZ2PS3U.DLL"), std::string::npos) << HookTrace();
}

TEST_F(HookExports, TheFilterGetsEveryBufferAndWritesThroughTheTable) {
  LoadHook("SplTestFilter");
  DWORD id = StartSpoolerDoc();
  HANDLE job = e_.StartDoc(printer_, id);
  ASSERT_NE(job, nullptr);
  EXPECT_TRUE(e_.StartPage(job));
  std::string stream = Records();
  DWORD written = 0;
  ASSERT_TRUE(e_.WritePrinter(job, stream.data(), DWORD(stream.size()), &written));
  EXPECT_EQ(written, stream.size());
  EXPECT_TRUE(e_.EndPage(job));
  // The table's spooler calls reach the job's printer.
  WCHAR name[64] = {};
  auto printerName = spooltest::Proc<BOOL (*)(WCHAR*, DWORD)>(Filter(), "TestFilterPrinterName");
  ASSERT_TRUE(printerName);
  EXPECT_TRUE(printerName(name, 64));
  EXPECT_EQ(std::u16string(name), kPrinter);
  EXPECT_TRUE(e_.EndDoc(job));
  EXPECT_TRUE(e_.Close(job));
  ASSERT_TRUE(EndDocPrinter(printer_));
  // Each record's data went to the filter as the interpreter resolved it.
  EXPECT_EQ(PortBytes(), "[%!PS\n][page 1\n][%%EOF\n]");
  EXPECT_EQ(FilterEvents(), "start;page;write 5;write 7;write 6;endpage;end;");
}

TEST_F(HookExports, TheFilterSeesPassThroughJobsAndAborts) {
  LoadHook("SplTestFilter");
  JobResult r = RunJob({"%!PS-Adobe-3.0\n", "showpage\n"}, /*abort=*/true);
  EXPECT_TRUE(r.allWritten());
  EXPECT_EQ(r.output, "[%!PS-Adobe-3.0\n][showpage\n]");
  EXPECT_EQ(FilterEvents(), "start;write 15;write 9;abort;");
}

TEST_F(HookExports, AJobClosedWithoutItsEndIsEndedAtTheFilter) {
  LoadHook("SplTestFilter");
  DWORD id = StartSpoolerDoc();
  HANDLE job = e_.StartDoc(printer_, id);
  ASSERT_NE(job, nullptr);
  EXPECT_TRUE(e_.Close(job));
  EXPECT_EQ(FilterEvents(), "start;abort;");
  EXPECT_TRUE(EndDocPrinter(printer_));
}

TEST_F(HookExports, AFilterThatRefusesTheJobFailsStartDoc) {
  LoadHook("SplTestFilter");
  spooltest::Proc<void (*)(int)>(Filter(), "TestFilterSetMode")(1);
  EXPECT_EQ(e_.StartDoc(printer_, StartSpoolerDoc()), nullptr);
  EXPECT_TRUE(EndDocPrinter(printer_));
  // The page answers are the filter's.
  spooltest::Proc<void (*)(int)>(Filter(), "TestFilterSetMode")(2);
  HANDLE job = e_.StartDoc(printer_, StartSpoolerDoc());
  ASSERT_NE(job, nullptr);
  EXPECT_FALSE(e_.EndPage(job));
  EXPECT_TRUE(e_.EndDoc(job));
  EXPECT_TRUE(e_.Close(job));
  EXPECT_TRUE(EndDocPrinter(printer_));
}

TEST_F(HookExports, AFilterThatRefusesTheEndFailsEndDoc) {
  LoadHook("SplTestFilter");
  spooltest::Proc<void (*)(int)>(Filter(), "TestFilterSetMode")(3);
  HANDLE job = e_.StartDoc(printer_, StartSpoolerDoc());
  ASSERT_NE(job, nullptr);
  std::string stream = Records();
  DWORD written = 0;
  ASSERT_TRUE(e_.WritePrinter(job, stream.data(), DWORD(stream.size()), &written));
  EXPECT_FALSE(e_.EndDoc(job));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PRINT_CANCELLED));
  EXPECT_FALSE(e_.EndDoc(job));  // it stays aborted
  EXPECT_TRUE(e_.Close(job));
  EXPECT_EQ(FilterEvents(), "start;write 5;write 7;write 6;end;");
  EXPECT_NE(HookTrace().find("the spool filter refused the job"), std::string::npos) << HookTrace();
  AbortPrinter(printer_);
}

TEST_F(HookExports, AnIncompleteFilterOrNoFilterNameMeansWritePrinter) {
  // A UI DLL without SPLWritePrinter: its start entry (which refuses) is never called.
  LoadHook("SplPartialFilter");
  JobResult partial = RunStream(Records());
  ASSERT_TRUE(partial.started);
  EXPECT_EQ(partial.output, "%!PS\npage 1\n%%EOF\n");
  EXPECT_NE(HookTrace().find("exports no complete spool filter"), std::string::npos);
  UnloadHook();

  // String 1000 reading "XXXXXXXX.XXX": a complete filter next to the hook stays unused.
  LoadHook("SplTestFilter", qz::test::TestModuleDir() + "/SplHookNoFilter.so");
  JobResult none = RunStream(Records());
  EXPECT_EQ(none.output, "%!PS\npage 1\n%%EOF\n");
  EXPECT_EQ(GetModuleHandleW((std::u16string(kDriverFolder) + u"\\QZ2PS3U.DLL").c_str()), nullptr);
}

// The UI DLL named but missing: nothing can encipher a secure job, so one whose PJL
// header carries the data-security line is refused with nothing written; other jobs
// (the line after the header, or none) go out unchanged, however they are split.
TEST_F(HookExports, WithoutTheFilterASecureJobIsRefusedAndOthersPassUnchanged) {
  const std::string head = "\x1b%-12345X@PJL JOB\r\n";
  const std::string secure = "@PJL COMMENT VRBX DATA SECURITY=PRIVATE,1234\r\n";
  const std::string enter = "@PJL ENTER LANGUAGE=POSTSCRIPT\r\n";
  const std::string body = "%!PS\nshowpage\n";
  struct Case {
    const char* what;
    std::vector<std::string> buffers;
    bool refused;
  } cases[] = {
      {"secure, one buffer", {head + secure + enter + body}, true},
      {"secure, the line split across buffers", {head + secure.substr(0, 9), secure.substr(9) + enter, body}, true},
      {"secure, header never ended", {head + secure}, true},
      {"plain job", {head + enter, body}, false},
      {"the line in the page data", {head + enter, body + secure}, false},
      {"no PJL", {body}, false},
  };
  for (auto partial : {false, true}) {
    LoadHook(partial ? "SplPartialFilter" : nullptr);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (partial ? " (filter incomplete)" : " (filter missing)"));
      std::string whole;
      for (const auto& b : c.buffers) whole += b;
      if (!c.refused) {
        JobResult r = RunJob(c.buffers);
        EXPECT_TRUE(r.allWritten());
        EXPECT_EQ(r.output, whole);
        continue;
      }
      const size_t before = PortBytes().size();
      HANDLE job = e_.StartDoc(printer_, StartSpoolerDoc());
      ASSERT_NE(job, nullptr);
      for (const auto& b : c.buffers) {
        DWORD written = 0;
        e_.WritePrinter(job, const_cast<char*>(b.data()), DWORD(b.size()), &written);
      }
      EXPECT_FALSE(e_.EndDoc(job));
      EXPECT_EQ(GetLastError(), DWORD(ERROR_PRINT_CANCELLED));
      EXPECT_TRUE(e_.Close(job));
      AbortPrinter(printer_);
      EXPECT_EQ(PortBytes().size(), before) << "secure bytes reached the port in clear";
      EXPECT_NE(HookTrace().find("cannot be enciphered without the spool filter"), std::string::npos);
    }
    UnloadHook();
  }
}

// A job whose last bytes are written at its end (a held header without its filter, a
// filter's trailer) on a disk that is full: the end fails with the disk's own error
// (the spooler's words for it then reach the user), not as a cancelled job; a refused
// one stays cancelled (above).
TEST_F(HookExports, AFullDiskAtTheJobsEndIsAFullDisk) {
  const struct {
    const char* filter;
    int mode;
    std::string bytes;  // empty: the records of a page
  } cases[] = {{nullptr, 0, "\x1b%-12345X@PJL JOB\r\n"}, {"SplTestFilter", 4, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter ? c.filter : "no filter");
    LoadHook(c.filter);
    if (c.filter) spooltest::Proc<void (*)(int)>(Filter(), "TestFilterSetMode")(c.mode);
    HANDLE job = e_.StartDoc(printer_, StartSpoolerDoc());
    ASSERT_NE(job, nullptr);
    std::string bytes = c.bytes.empty() ? Records() : c.bytes;
    DWORD written = 0;
    ASSERT_TRUE(e_.WritePrinter(job, bytes.data(), DWORD(bytes.size()), &written));
    qz::FailNextPrinterWrites(1, ERROR_DISK_FULL);
    EXPECT_FALSE(e_.EndDoc(job));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_DISK_FULL));
    qz::FailNextPrinterWrites(0);
    EXPECT_TRUE(e_.Close(job));
    AbortPrinter(printer_);
    if (c.filter) spooltest::Proc<void (*)(int)>(Filter(), "TestFilterSetMode")(0);
    UnloadHook();
  }
}

TEST_F(HookExports, TheUiDllIsBoundOnceAndUnloadedOnce) {
  LoadHook("SplTestFilter");
  EXPECT_EQ(RunStream(Records()).output, "[%!PS\n][page 1\n][%%EOF\n]");
  // Jobs started on several threads at once bind the UI DLL once.
  std::vector<HANDLE> jobs(8, nullptr);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < jobs.size(); ++i)
    threads.emplace_back([&, i] { jobs[i] = e_.StartDoc(printer_, DWORD(100 + i)); });
  for (auto& t : threads) t.join();
  for (HANDLE job : jobs) {
    ASSERT_NE(job, nullptr);
    EXPECT_TRUE(e_.EndDoc(job));
    EXPECT_TRUE(e_.Close(job));
  }
  EXPECT_EQ(RunStream(Records()).output, "[%!PS\n][page 1\n][%%EOF\n]");
  HMODULE filter = GetModuleHandleW(u"QZ2PS3U.DLL");
  EXPECT_NE(filter, nullptr);
  // Unloading the hook unloads the UI DLL with it: the hook held one reference.
  if (hook_) FreeLibrary(hook_);
  hook_ = nullptr;
  EXPECT_EQ(GetModuleHandleW(u"QZ2PS3U.DLL"), nullptr);
}

class OutputWriterTest : public HookTest {
 protected:
  void SetUp() override {
    HookTest::SetUp();
    LoadHook();
  }
  std::string TempFile(const std::string& name) const { return qz::HostPath(qz::TempDirectory()) + "/" + name; }
};

TEST_F(OutputWriterTest, AFailedWriteFailsTheJobAndLaterBuffersAreRefused) {
  qz::FailNextPrinterWrites(1);
  JobResult r = RunJob({SpoolStream().Data("first").bytes(), SpoolStream().Data("second").bytes()});
  ASSERT_EQ(r.writes.size(), 2u);
  EXPECT_FALSE(r.writes[0]);
  EXPECT_FALSE(r.writes[1]);  // the printer would take it, but the job has failed
  EXPECT_EQ(r.written[1], 0u);
  EXPECT_EQ(r.output, "");
  // Pass-through jobs fail the same way.
  qz::FailNextPrinterWrites(1);
  JobResult raw = RunJob({"%!PS raw job", "more"});
  EXPECT_FALSE(raw.writes[0]);
  EXPECT_FALSE(raw.writes[1]);
}

TEST_F(OutputWriterTest, ShortWritesAreContinued) {
  const std::string body(100, 'x');
  qz::ShortenNextPrinterWrites(1000, 7);
  JobResult r = RunJob({SpoolStream().Data(body).Data("end").bytes(), "raw tail"});
  EXPECT_TRUE(r.allWritten());
  EXPECT_EQ(r.output, body + "end");
  qz::ShortenNextPrinterWrites(1000, 7);
  JobResult raw = RunJob({"%!PS " + body});
  EXPECT_TRUE(raw.allWritten());
  EXPECT_EQ(raw.written[0], body.size() + 5);
  EXPECT_EQ(raw.output, "%!PS " + body);
  qz::ShortenNextPrinterWrites(0, 0);
}

TEST_F(OutputWriterTest, AStalledPrinterFailsTheJob) {
  // A printer that takes nothing does not hold the job for ever.
  qz::ShortenNextPrinterWrites(1000, 0);
  JobResult stalled = RunStream(SpoolStream().Data("abc").bytes());
  EXPECT_FALSE(stalled.writes[0]);
  qz::ShortenNextPrinterWrites(0, 0);
}

TEST_F(OutputWriterTest, RedirectedOutputGoesToAFileInTheSpoolFolder) {
  JobResult r = RunJob({SpoolStream().Named(SPLCMD_REDIRECT_OUTPUT, u"capture.prn").Data("to the file").bytes(),
                        SpoolStream().Data(" and more").bytes()});
  EXPECT_TRUE(r.allWritten());
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(qz::test::ReadHostFile(TempFile("capture.prn")), "to the file and more");

  // An aborted job deletes its redirect file.
  JobResult aborted = RunJob({SpoolStream().Named(SPLCMD_REDIRECT_OUTPUT, u"gone.prn").Data("x").bytes()}, true);
  EXPECT_TRUE(aborted.allWritten());
  EXPECT_FALSE(std::filesystem::exists(TempFile("gone.prn")));

  // A redirect after the job's first write is ignored.
  JobResult late = RunStream(SpoolStream().Data("printed").Named(SPLCMD_REDIRECT_OUTPUT, u"late.prn").Data("!").bytes());
  EXPECT_TRUE(late.allWritten());
  EXPECT_EQ(late.output, "printed!");
  EXPECT_FALSE(std::filesystem::exists(TempFile("late.prn")));

  // An empty name leaves the output at the printer.
  EXPECT_EQ(RunStream(SpoolStream().Named(SPLCMD_REDIRECT_OUTPUT, u"").Data("p").bytes()).output, "p");
}

TEST_F(OutputWriterTest, RedirectNamesAreBareNamesWithRoomForTheirTerminator) {
  // 260 characters and the NUL (522 bytes) are taken; one more character is not.
  std::u16string longest(260, u'n');
  JobResult ok = RunStream(SpoolStream().Data("x").bytes() + SpoolStream().Named(SPLCMD_REDIRECT_OUTPUT, longest).bytes());
  EXPECT_TRUE(ok.allWritten());  // set after the first write: ignored, but accepted
  JobResult fresh = RunJob({SpoolStream().Named(SPLCMD_REDIRECT_OUTPUT, longest).bytes()});
  EXPECT_TRUE(fresh.allWritten());
  JobResult tooLong = RunJob({SpoolStream().Named(SPLCMD_REDIRECT_OUTPUT, longest + u"n").bytes()});
  EXPECT_FALSE(tooLong.writes[0]);

  for (const char16_t* name : {u"..", u".", u"..\\up.prn", u"C:\\WINDOWS\\x.prn", u"sub/x.prn", u"x:stream",
                               u"a\tb", u"*.prn", u"\\\\server\\share\\x"}) {
    SCOPED_TRACE(qz::Narrow(name));
    JobResult r = RunJob({SpoolStream().Named(SPLCMD_REDIRECT_OUTPUT, name).Data("secret").bytes()});
    EXPECT_FALSE(r.writes[0]);
    EXPECT_EQ(r.output, "");
  }
  EXPECT_NE(HookTrace().find("not a bare file name"), std::string::npos);
}
