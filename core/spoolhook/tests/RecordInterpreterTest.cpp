// The record interpreter: streams whole and split at every byte, temporary files,
// deferred sizes, replays, printer data, overlay capture, and hostile records.
#include <dirent.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "Ascii85Text.h"
#include "HookFixture.h"
#include "MacroCreateName.h"
#include "OverlayListData.h"

using spooltest::HookTest;
using spooltest::JobResult;
using spooltest::SpoolStream;
using spooltest::WideBytes;

namespace {

namespace fs = std::filesystem;

void WriteHostFile(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// The bytes an overlay carried between `before` and `after` in the job: its ASCII85
// text decoded. No line of that text begins with "%".
std::string Carried(const std::string& job, const std::string& before, const std::string& after) {
  if (job.rfind(before, 0) != 0 || job.size() < before.size() + after.size() ||
      job.compare(job.size() - after.size(), after.size(), after) != 0)
    return "(not framed: " + job + ")";
  const std::string text = job.substr(before.size(), job.size() - before.size() - after.size());
  if (text.rfind("%", 0) == 0 || text.find("\n%") != std::string::npos) return "(a line begins with %)";
  std::string bytes;
  if (!spooltest::DecodeAscii85(text, &bytes)) return "(no ASCII85 text: " + text + ")";
  return bytes;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

class Records : public HookTest {
 protected:
  void SetUp() override {
    HookTest::SetUp();
    LoadHook();
  }
  std::string TempFolder() const { return qz::HostPath(qz::TempDirectory()); }
  // The user's dialog names the printer's overlay capture file under its MacroInfo key.
  void SetCaptureFile(const std::u16string& path) {
    ASSERT_EQ(qz::WriteMacroCreateName(u"Hook Printer", path), ERROR_SUCCESS);
  }
  int SpoolFilesLeft() const {
    int n = 0;
    if (DIR* d = opendir(TempFolder().c_str())) {
      while (dirent* e = readdir(d)) n += std::string(e->d_name).rfind("ZQW", 0) == 0;
      closedir(d);
    }
    return n;
  }
};

// A stream with every kind of record the core writes, the deferred size of a
// temporary file and its replay.
SpoolStream CoreLikeStream() {
  return SpoolStream()
      .Data("%!PS\n")
      .Arg(SPLCMD_SET_NAME, 0)
      .Arg(SPLCMD_OPEN_FILE, 0)
      .Data("deferred body\n")
      .Arg(SPLCMD_CLOSE_FILE, 0)
      .Data("size=")
      .Arg(SPLCMD_PUT_FILE_SIZE, kSpoolIndexLast)
      .Data("\n")
      .Arg(SPLCMD_PLAY_FILE, kSpoolIndexLast)
      .Data("tail", SPLCMD_DATA_TO_OUTPUT)
      .Arg(SPLCMD_DROP_FILE, kSpoolIndexAll)
      .Named(SPLCMD_SET_NAME, u"")
      .Header(14, 0)  // a command the hook does not act on
      .Data("")
      .Data("end\n");
}
constexpr const char* kCoreLikeOutput = "%!PS\nsize=14\ndeferred body\ntailend\n";

TEST_F(Records, AStreamGivesTheSameJobWholeAndSplitAtEveryByte) {
  const std::string s = CoreLikeStream().bytes();
  JobResult whole = RunStream(s);
  EXPECT_TRUE(whole.allWritten());
  EXPECT_EQ(whole.written[0], s.size());
  EXPECT_EQ(whole.output, kCoreLikeOutput);
  // Two buffers, split at every position of every header and payload after the
  // first header (a first buffer shorter than a header makes a job pass-through).
  for (size_t k = kSpoolRecordHeaderSize; k <= s.size(); ++k) {
    SCOPED_TRACE(k);
    JobResult split = RunJob({s.substr(0, k), s.substr(k)});
    ASSERT_TRUE(split.allWritten());
    EXPECT_EQ(split.written[0] + split.written[1], s.size());
    ASSERT_EQ(split.output, kCoreLikeOutput);
  }
  // And one byte at a time.
  std::vector<std::string> bytes{s.substr(0, kSpoolRecordHeaderSize)};
  for (size_t i = kSpoolRecordHeaderSize; i < s.size(); ++i) bytes.push_back(s.substr(i, 1));
  JobResult trickle = RunJob(bytes);
  EXPECT_TRUE(trickle.allWritten());
  EXPECT_EQ(trickle.output, kCoreLikeOutput);
  EXPECT_EQ(SpoolFilesLeft(), 0);
  EXPECT_EQ(HookTrace().find("job "), std::string::npos) << HookTrace();
}

TEST_F(Records, DataLargerThanTheCoreBufferArrivesAfterItsHeader) {
  std::string big(40000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = char(i * 13 + 1);
  std::string header = SpoolStream().Header(SPLCMD_DATA, DWORD(big.size())).bytes();
  JobResult r = RunJob({SpoolStream().Data("before|").bytes(), header, big, SpoolStream().Data("|after").bytes()});
  EXPECT_TRUE(r.allWritten());
  EXPECT_EQ(r.output, "before|" + big + "|after");
}

TEST_F(Records, BuffersThatAreNoRecordStreamPassThrough) {
  // A first buffer of 11 bytes: everything after passes unchanged, headers included.
  std::string later = SpoolStream().Data("ab").bytes();
  JobResult small = RunJob({"%!PS-Adobe", later});
  EXPECT_TRUE(small.allWritten());
  EXPECT_EQ(small.written[0], 10u);
  EXPECT_EQ(small.output, "%!PS-Adobe" + later);
  // A first buffer without the magic in its third word.
  JobResult plain = RunJob({"\x1b%-12345X@PJL JOB\n", later});
  EXPECT_EQ(plain.output, "\x1b%-12345X@PJL JOB\n" + later);
}

TEST_F(Records, TemporaryFilesLiveUntilDroppedOrTheJobCloses) {
  DWORD id = StartSpoolerDoc();
  HANDLE job = e_.StartDoc(printer_, id);
  ASSERT_NE(job, nullptr);
  auto write = [&](const SpoolStream& s) {
    DWORD written = 0;
    return e_.WritePrinter(job, const_cast<char*>(s.bytes().data()), DWORD(s.size()), &written);
  };
  SpoolStream three;
  three.Data("");
  for (const char* body : {"one", "two!", "three"})
    three.Arg(SPLCMD_OPEN_FILE, 0).Data(body).Arg(SPLCMD_CLOSE_FILE, 0);
  ASSERT_TRUE(write(three));
  EXPECT_EQ(SpoolFilesLeft(), 3);
  // Drop the first: the others move up.
  ASSERT_TRUE(write(SpoolStream().Arg(SPLCMD_DROP_FILE, 1).Arg(SPLCMD_PLAY_FILE, 1).Arg(SPLCMD_PUT_FILE_SIZE, 2)));
  EXPECT_EQ(SpoolFilesLeft(), 2);
  // An open file still counts until the job closes.
  ASSERT_TRUE(write(SpoolStream().Arg(SPLCMD_OPEN_FILE, 0).Data("unfinished")));
  EXPECT_EQ(SpoolFilesLeft(), 3);
  EXPECT_TRUE(e_.EndDoc(job));
  EXPECT_EQ(SpoolFilesLeft(), 3);
  EXPECT_TRUE(e_.Close(job));
  EXPECT_EQ(SpoolFilesLeft(), 0);
  ASSERT_TRUE(EndDocPrinter(printer_));
  EXPECT_EQ(PortBytes(), "two!5");
}

TEST_F(Records, DeferredSizesOfNamedAndTemporaryFiles) {
  // The job's own named file: the printer's overlay capture, created by record 1.
  const std::u16string capture = u"C:\\Overlays\\Capture.eps";
  fs::create_directories(qz::HostPath(u"C:\\Overlays"));
  SetCaptureFile(capture);
  JobResult r = RunStream(SpoolStream()
                           .Data("[")
                           .Named(SPLCMD_SET_NAME, capture)
                           .Arg(SPLCMD_OPEN_FILE, 0)
                           .Data(std::string(1234, 'f'))
                           .Arg(SPLCMD_CLOSE_FILE, 0)
                           .Named(SPLCMD_PUT_NAMED_SIZE, capture)
                           .Data(" ")
                           .SizePrefixed(capture, 100)
                           .Data(" ")
                           .SizePrefixed(u"c:\\overlays\\CAPTURE.EPS", -34)
                           .Data(" ")
                           .Named(SPLCMD_PUT_NAMED_SIZE_BINARY, capture)
                           .Data("]")
                           // Sizes go into the current file when one is open.
                           .Arg(SPLCMD_OPEN_FILE, 0)
                           .Data("<")
                           .Named(SPLCMD_PUT_NAMED_SIZE, capture)
                           .Data(">")
                           .Arg(SPLCMD_CLOSE_FILE, 0)
                           .Arg(SPLCMD_PUT_FILE_SIZE, 1)
                           .Arg(SPLCMD_PLAY_FILE, 1)
                           .Named(SPLCMD_PLAY_NAMED_FILE, capture)
                           .bytes());
  EXPECT_TRUE(r.allWritten()) << HookTrace();
  EXPECT_EQ(r.output, std::string("[1234 1334 1200 \xd2\x04\0\0]6<1234>", 28) + std::string(1234, 'f'));
}

TEST_F(Records, NamedReadsBeyondTheUsersRightsAreRefused) {
  // A file the stream did not create in this job and the submitting user cannot
  // read, whatever its path: records 5, 6, 7, 8 and 18 neither copy it nor tell its
  // size, and the job fails there.
  const std::u16string outside = u"C:\\DATA\\font.bin";
  WriteHostFile(qz::HostPath(outside), std::string(1234, 'f'));
  fs::permissions(qz::HostPath(outside), fs::perms::none);
  const std::u16string capture = u"C:\\Overlays\\Capture.eps";
  fs::create_directories(qz::HostPath(u"C:\\Overlays"));
  SetCaptureFile(capture);
  const std::string created = SpoolStream()
                                  .Named(SPLCMD_SET_NAME, capture)
                                  .Arg(SPLCMD_OPEN_FILE, 0)
                                  .Data("mine")
                                  .Arg(SPLCMD_CLOSE_FILE, 0)
                                  .bytes();
  // A job may read back the file it created.
  JobResult own = RunStream(SpoolStream().Data("ok").bytes() + created +
                            SpoolStream().Named(SPLCMD_PLAY_NAMED_FILE, capture).bytes());
  EXPECT_TRUE(own.allWritten()) << HookTrace();
  EXPECT_EQ(own.output, "okmine");
  // Once the job is over, its file is like any other: the user's rights decide.
  fs::permissions(qz::HostPath(capture), fs::perms::none);
  const struct {
    const char* name;
    std::string record;
  } cases[] = {
      {"replay (5)", SpoolStream().Named(SPLCMD_PLAY_NAMED_FILE, outside).bytes()},
      {"size (6)", SpoolStream().Named(SPLCMD_PUT_NAMED_SIZE, outside).bytes()},
      {"size and addend (7)", SpoolStream().SizePrefixed(outside, 5).bytes()},
      {"binary size (8)", SpoolStream().Named(SPLCMD_PUT_NAMED_SIZE_BINARY, outside).bytes()},
      {"copy into the current file (18)", SpoolStream().Named(SPLCMD_COPY_NAMED_FILE, outside).bytes()},
      {"the capture file of another job, unreadable", SpoolStream().Named(SPLCMD_PLAY_NAMED_FILE, capture).bytes()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t refusalsBefore = Count(HookTrace(), "refused to read");
    JobResult r = RunStream(SpoolStream().Data("ok").bytes() + c.record + SpoolStream().Data("late").bytes());
    EXPECT_FALSE(r.writes[0]);
    EXPECT_EQ(r.output, "ok");
    EXPECT_EQ(Count(HookTrace(), "refused to read"), refusalsBefore + 1) << HookTrace();
    // An overlay the job was to carry is refused in words to the user too.
    const std::vector<std::string> boxes = TakeBoxes();
    if (std::string(c.name).find("(18)") == std::string::npos) {
      EXPECT_TRUE(boxes.empty());
    } else {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_NE(boxes[0].find("Page Overlay: The page overlay cannot be printed: refused to read C:\\DATA\\font.bin: "),
                std::string::npos)
          << boxes[0];
    }
  }
}

TEST_F(Records, PrinterDataForTheJobsOwnPrinter) {
  JobResult r = RunStream(SpoolStream().Data("a").PrinterData(u"Blob", u"hook printer", std::string("\x01\0\x03", 3)).Data("b").bytes());
  EXPECT_TRUE(r.allWritten()) << HookTrace();
  EXPECT_EQ(r.output, "ab");
  BYTE data[8] = {};
  DWORD type = 0, need = 0;
  ASSERT_EQ(GetPrinterDataW(printer_, const_cast<LPWSTR>(u"Blob"), &type, data, sizeof data, &need), DWORD(ERROR_SUCCESS));
  EXPECT_EQ(type, DWORD(REG_BINARY));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data), need), std::string("\x01\0\x03", 3));
  // Empty data sets an empty value.
  EXPECT_TRUE(RunStream(SpoolStream().PrinterData(u"Empty", kPrinter, "").bytes()).allWritten());
  EXPECT_EQ(GetPrinterDataW(printer_, const_cast<LPWSTR>(u"Empty"), &type, data, sizeof data, &need), DWORD(ERROR_SUCCESS));
  EXPECT_EQ(need, 0u);
}

TEST_F(Records, TheOverlayCaptureGoesOnlyIntoThePrintersCaptureFile) {
  const std::u16string capture = u"C:\\Overlays\\Letterhead.eps";
  fs::create_directories(qz::HostPath(u"C:\\Overlays"));
  auto stream = [&](const std::u16string& name) {
    return SpoolStream()
        .Data("job ")
        .Named(SPLCMD_SET_NAME, name)
        .Header(14, 0)
        .Arg(SPLCMD_OPEN_FILE, 0)
        .Data("%!PS-Adobe-3.0 EPSF")
        .Arg(SPLCMD_CLOSE_FILE, 0)
        .Data("done")
        .bytes();
  };
  // No capture pending for the printer: refused, nothing created.
  JobResult refused = RunStream(stream(capture));
  EXPECT_FALSE(refused.writes[0]);
  EXPECT_EQ(refused.output, "job ");
  EXPECT_FALSE(fs::exists(qz::HostPath(capture)));
  EXPECT_NE(HookTrace().find("not the printer's overlay capture file"), std::string::npos);

  SetCaptureFile(capture);

  JobResult other = RunStream(stream(u"C:\\Overlays\\Other.eps"));
  EXPECT_FALSE(other.writes[0]);
  EXPECT_FALSE(fs::exists(qz::HostPath(u"C:\\Overlays\\Other.eps")));

  JobResult captured = RunStream(stream(u"c:\\overlays\\LETTERHEAD.EPS"));
  EXPECT_TRUE(captured.allWritten()) << HookTrace();
  EXPECT_EQ(captured.output, "job done");
  EXPECT_EQ(qz::test::ReadHostFile(qz::HostPath(capture)), "%!PS-Adobe-3.0 EPSF");
}

// A named file outside the job's own: an overlay of the printer's list kept on this
// computer (its path compared without regard to case) or a file the submitting user
// can read (picked on the Layout page) is included, read with that user's rights; a
// file the user cannot read is refused, listed or not, and the trace says why.
TEST_F(Records, OverlaysAreIncludedByTheListOrTheUsersOwnRights) {
  const std::u16string listed = u"C:\\Forms\\Letterhead.eps", picked = u"C:\\Users\\Picked.eps";
  const std::u16string locked = u"C:\\Forms\\Locked.eps";
  WriteHostFile(qz::HostPath(listed), "%!PS-Adobe-3.0 EPSF-3.0\n%listed overlay\n%%EOF\n");
  WriteHostFile(qz::HostPath(picked), "%!PS-Adobe-3.0 EPSF-3.0\n%picked overlay\n%%EOF\n");
  WriteHostFile(qz::HostPath(locked), "%!PS-Adobe-3.0 EPSF-3.0\n%locked overlay\n%%EOF\n");
  fs::permissions(qz::HostPath(locked), fs::perms::none);
  auto setList = [&](const std::vector<BYTE>& bytes) {
    ASSERT_EQ(SetPrinterDataExW(printer_, u"MacroInfo", u"MacroData", REG_BINARY, const_cast<BYTE*>(bytes.data()),
                                DWORD(bytes.size())),
              DWORD(ERROR_SUCCESS));
  };
  std::vector<BYTE> list;
  ASSERT_TRUE(qz::AppendOverlayRecord(list, listed, u"Letterhead", 1, 0));
  ASSERT_TRUE(qz::AppendOverlayRecord(list, locked, u"Locked", 2, 0));
  std::vector<BYTE> damaged = list;
  damaged[0] = 0xF1;  // the first record's size runs past the value
  const struct {
    const char* name;
    std::vector<BYTE> list;
    std::u16string path;
    std::string included;  // empty: refused
    std::string trace;
  } cases[] = {
      {"listed, another case", list, u"c:\\forms\\LETTERHEAD.EPS", "%listed overlay\n", ""},
      {"picked by the user", list, picked, "%picked overlay\n", ""},
      {"picked, the list damaged", damaged, picked, "%picked overlay\n", ""},
      {"listed but unreadable to the user", list, locked, "", "the submitting user cannot read this listed overlay"},
      {"unlisted and unreadable", {}, locked, "", "the submitting user cannot read it"},
      {"damaged list, unreadable", damaged, locked, "", "the printer's overlay list is damaged"},
      {"missing", list, u"C:\\Forms\\Gone.eps", "", "cannot read the overlay"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setList(c.list);
    qz::ClearDebugLines();
    // The overlay between its save and restore, as the model's page template sends it.
    JobResult r = RunStream(SpoolStream()
                                .Data("/SVMACRO save def\n")
                                .Named(SPLCMD_COPY_NAMED_FILE, c.path)
                                .Data("SVMACRO restore\n")
                                .bytes());
    if (!c.included.empty()) {
      EXPECT_TRUE(r.allWritten()) << HookTrace();
      EXPECT_EQ(Carried(r.output, "/SVMACRO save def\n", "SVMACRO restore\n"),
                "%!PS-Adobe-3.0 EPSF-3.0\n" + c.included + "%%EOF\n");
    } else {
      EXPECT_FALSE(r.allWritten());
      EXPECT_EQ(r.output, "/SVMACRO save def\n") << "nothing after the refused overlay";
      EXPECT_NE(HookTrace().find(c.trace), std::string::npos) << HookTrace();
      const std::vector<std::string> boxes = TakeBoxes();
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_NE(boxes[0].find(c.trace), std::string::npos) << boxes[0];
    }
  }
}

// An overlay travels as ASCII85 text ending with "~>": the document's bytes as they
// stand (binary, 8-bit, CR or CRLF line ends; padding after its end left out), no line
// of the job inside them a comment. A file that is no whole PostScript document is
// refused: the user is told why in words, and the trace says it too.
TEST_F(Records, OverlaysTravelWholeAsAscii85Text) {
  const std::string eps =
      "%!PS-Adobe-3.0 EPSF-3.0\n%%Title: Caf\xe9\n%%Pages: 1\n%%EndComments\n%%Page: 1 1\n"
      "%%BeginDocument: inner\n%!PS\n%%Trailer\n%%EOF\n%%EndDocument\n 0 0 moveto\n%%Trailer\n%%EOF";
  const std::string binary = "%!PS-Adobe-3.0 EPSF-3.0\r%%BeginData: 15 Binary Bytes\r" +
                             std::string("\x80\x00\n%%Page: 2 2\r\n", 15) + "%%EndData\r%%EOF\r";
  std::string dos("\xC5\xD0\xD3\xC6\x1e\0\0\0", 8);
  dos += std::string(1, char(eps.size())) + std::string(21, '\0') + eps + "TIFF";
  const struct {
    const char* name;
    std::string bytes;
    std::string carried;  // empty: refused
    std::string problem;
  } cases[] = {
      {"8-bit text with comments and no last line end", eps, eps, ""},
      {"binary data, CR line ends", binary, binary, ""},
      {"NULs after the end", eps + "\n" + std::string(5, '\0'), eps + "\n", ""},
      {"Ctrl-D before and after", "\x04" + eps + "\x04", eps, ""},
      {"a DOS-binary EPS", dos, eps, ""},
      {"empty", "", "", "the file is empty"},
      {"no PostScript", "GIF89a", "", "not a PostScript document (it does not begin with %!PS)"},
      {"cut short", eps.substr(0, 60), "", "the document is cut short (it does not end with %%EOF)"},
      {"cut inside an embedded document", eps.substr(0, eps.find("%%EndDocument")), "",
       "the document is cut short (a document it embeds does not end)"},
  };
  const std::u16string path = u"C:\\Users\\Form.eps";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteHostFile(qz::HostPath(path), c.bytes);
    qz::ClearDebugLines();
    JobResult r = RunStream(SpoolStream().Data("<\n").Named(SPLCMD_COPY_NAMED_FILE, path).Data(">").bytes());
    if (!c.carried.empty()) {
      EXPECT_TRUE(r.allWritten()) << HookTrace();
      EXPECT_EQ(Carried(r.output, "<\n", ">"), c.carried);
    } else {
      EXPECT_FALSE(r.allWritten());
      EXPECT_EQ(r.output, "<\n");
      const std::string why = "refused to include C:\\Users\\Form.eps: " + c.problem;
      EXPECT_NE(HookTrace().find(why), std::string::npos) << HookTrace();
      EXPECT_EQ(TakeBoxes(), std::vector<std::string>{"Page Overlay: The page overlay cannot be printed: " + why + "."});
    }
  }
}

// A job that cannot take the overlay's bytes (a full disk) fails with that cause in
// words: the overlay, which is whole, is not blamed.
TEST_F(Records, AFullDiskWhileAnOverlayIsCopiedIsNamedAsTheCause) {
  const std::u16string path = u"C:\\Users\\Form.eps";
  WriteHostFile(qz::HostPath(path), "%!PS\n0 0 moveto\n%%EOF\n");
  qz::FailNextPrinterWrites(1, ERROR_DISK_FULL);
  JobResult r = RunStream(SpoolStream().Named(SPLCMD_COPY_NAMED_FILE, path).Data(">").bytes());
  EXPECT_FALSE(r.allWritten());
  const std::vector<std::string> boxes = TakeBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].find("Page Overlay"), std::string::npos) << boxes[0];
  EXPECT_NE(boxes[0].find("The job cannot be printed: the job output took 0 of "), std::string::npos) << boxes[0];
  EXPECT_NE(boxes[0].find(": There is not enough space on the disk."), std::string::npos) << boxes[0];
}

TEST_F(Records, WithoutATemporaryFolderTheJobFailsQuietly) {
  fs::remove_all(TempFolder());
  JobResult r = RunJob({SpoolStream().Data("kept").Arg(SPLCMD_OPEN_FILE, 0).Data("lost").bytes()});
  EXPECT_FALSE(r.writes[0]);
  EXPECT_EQ(r.output, "kept");
  EXPECT_NE(HookTrace().find("spool file"), std::string::npos) << HookTrace();
}

// Hostile records: each fails the job, keeps what was written before it, and
// makes the hook refuse every later buffer.
struct HostileCase {
  const char* name;
  std::string stream;  // follows the job's first record, Data("ok")
};

std::vector<HostileCase> HostileCases() {
  auto s = [] { return SpoolStream(); };
  std::string sevenBytes = WideBytes(u"abc") + std::string(1, 'x');
  return {
      {"bad magic", s().Header(SPLCMD_DATA, 2, 0xBEEF).Raw("xx").bytes()},
      {"magic of a later header", s().Data("x").Header(SPLCMD_OPEN_FILE, 0, 0xADD2).bytes()},
      {"size record of 4 bytes", s().Header(SPLCMD_PUT_NAMED_SIZE_PREFIXED, 4).Raw("abcd").bytes()},
      {"size record of 5 bytes", s().Header(SPLCMD_PUT_NAMED_SIZE_PREFIXED, 5).Raw("abcde").bytes()},
      {"size record naming no file", s().Header(SPLCMD_PUT_NAMED_SIZE_PREFIXED, 6).Raw(std::string(6, '\0')).bytes()},
      {"printer data of 2 bytes", s().Header(SPLCMD_SET_PRINTER_DATA, 2).Raw(std::string(2, '\0')).bytes()},
      {"printer data value name unended", s().Header(SPLCMD_SET_PRINTER_DATA, 6).Raw(WideBytes(u"abc")).bytes()},
      {"printer data printer name unended",
       s().Header(SPLCMD_SET_PRINTER_DATA, 8).Raw(WideBytes(u"v") + std::string(2, '\0') + WideBytes(u"pq")).bytes()},
      {"printer data for another printer", s().PrinterData(u"Blob", u"Other Printer", "x").bytes()},
      {"drop index 0", s().Arg(SPLCMD_DROP_FILE, 0).bytes()},
      {"drop index 1 of none", s().Arg(SPLCMD_DROP_FILE, 1).bytes()},
      {"drop the last of none", s().Arg(SPLCMD_DROP_FILE, -1).bytes()},
      {"drop index -3", s().Arg(SPLCMD_DROP_FILE, -3).bytes()},
      {"replay index 2 of 1",
       s().Arg(SPLCMD_OPEN_FILE, 0).Arg(SPLCMD_CLOSE_FILE, 0).Arg(SPLCMD_PLAY_FILE, 2).bytes()},
      {"replay index -2", s().Arg(SPLCMD_OPEN_FILE, 0).Arg(SPLCMD_CLOSE_FILE, 0).Arg(SPLCMD_PLAY_FILE, -2).bytes()},
      {"size of the last of none", s().Arg(SPLCMD_PUT_FILE_SIZE, -1).bytes()},
      {"size of index 0x7fffffff", s().Arg(SPLCMD_PUT_FILE_SIZE, 0x7FFFFFFF).bytes()},
      {"name unended", s().Header(SPLCMD_SET_NAME, 6).Raw(WideBytes(u"abc")).bytes()},
      {"name of odd length unended", s().Header(SPLCMD_SET_NAME, 7).Raw(sevenBytes).bytes()},
      {"replay name unended", s().Header(SPLCMD_PLAY_NAMED_FILE, 4).Raw(WideBytes(u"ab")).bytes()},
      {"size name of one byte", s().Header(SPLCMD_PUT_NAMED_SIZE, 1).Raw("a").bytes()},
      {"redirect name unended", s().Header(SPLCMD_REDIRECT_OUTPUT, 4).Raw(WideBytes(u"ab")).bytes()},
      {"replay name longer than the core's buffer", s().Header(SPLCMD_PLAY_NAMED_FILE, 0x7FFFFFFF).bytes()},
      {"name of 32757 bytes", s().Header(SPLCMD_SET_NAME, 32757).bytes()},
      {"printer data of 4 GB", s().Header(SPLCMD_SET_PRINTER_DATA, 0xFFFFFFFF).bytes()},
      {"replay without a name", s().Named(SPLCMD_PLAY_NAMED_FILE, u"").bytes()},
      {"replay of a missing file", s().Named(SPLCMD_PLAY_NAMED_FILE, u"C:\\missing.ps").bytes()},
      {"size of a missing file", s().Named(SPLCMD_PUT_NAMED_SIZE_BINARY, u"C:\\missing.ps").bytes()},
      {"overlay the user cannot read", s().Named(SPLCMD_COPY_NAMED_FILE, u"C:\\Overlays\\Locked.eps").bytes()},
      {"overlay that is a folder", s().Named(SPLCMD_PLAY_NAMED_FILE, u"C:\\Overlays").bytes()},
      {"overlay that is a device", s().Named(SPLCMD_COPY_NAMED_FILE, u"Z:\\dev\\null").bytes()},
      {"overlay that is a pipe", s().Named(SPLCMD_PLAY_NAMED_FILE, u"C:\\Overlays\\pipe").bytes()},
      {"overlay named by a device name", s().Named(SPLCMD_PUT_NAMED_SIZE, u"C:\\Overlays\\nul.eps").bytes()},
      {"overlay in the device namespace", s().Named(SPLCMD_PLAY_NAMED_FILE, u"\\\\.\\COM1").bytes()},
      {"overlay by a relative path", s().Named(SPLCMD_PLAY_NAMED_FILE, u"Overlays\\Form.eps").bytes()},
      {"file named by the stream", s().Named(SPLCMD_SET_NAME, u"C:\\WINDOWS\\evil.dll").Arg(SPLCMD_OPEN_FILE, 0).bytes()},
  };
}

TEST_F(Records, HostileRecordsFailTheJobAndKeepWhatWasWritten) {
  WriteHostFile(qz::HostPath(u"C:\\Overlays\\Form.eps"), "%!PS overlay");
  WriteHostFile(qz::HostPath(u"C:\\Overlays\\Locked.eps"), "%!PS overlay");
  fs::permissions(qz::HostPath(u"C:\\Overlays\\Locked.eps"), fs::perms::none);
  ASSERT_EQ(mkfifo(qz::HostPath(u"C:\\Overlays\\pipe").c_str(), 0644), 0);
  for (const HostileCase& c : HostileCases()) {
    SCOPED_TRACE(c.name);
    qz::ClearDebugLines();
    const std::string first = SpoolStream().Data("ok").bytes();
    const std::string tail = "unread";
    // Whole, and split inside the bad record.
    for (size_t split : {size_t(0), c.stream.size() / 2}) {
      std::string body = c.stream + tail;
      JobResult r = RunJob({first + body.substr(0, split), body.substr(split), SpoolStream().Data("later").bytes()});
      ASSERT_EQ(r.writes.size(), 3u);
      EXPECT_FALSE(r.writes[0] && r.writes[1]);
      EXPECT_FALSE(r.writes[2]);
      EXPECT_EQ(r.written[2], 0u);
      EXPECT_EQ(r.output.substr(0, 2), "ok");
      EXPECT_EQ(r.output.find("unread"), std::string::npos);
      EXPECT_EQ(r.output.find("later"), std::string::npos);
      // An overlay the job was to carry (record 18) is refused in words to the user too.
      const std::string name = c.name;
      EXPECT_EQ(TakeBoxes().size(), name == "overlay the user cannot read" || name == "overlay that is a device");
    }
    EXPECT_NE(HookTrace().find("QZ2PS3S: job "), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(qz::HostPath(u"C:\\WINDOWS\\evil.dll")));
  EXPECT_EQ(SpoolFilesLeft(), 0);
}

TEST_F(Records, TheWrittenCountStopsAtTheFailingRecord) {
  std::string s = SpoolStream().Data("ok").Header(SPLCMD_DROP_FILE, 5).bytes();
  JobResult r = RunJob({s + "rest"});
  EXPECT_FALSE(r.writes[0]);
  EXPECT_EQ(r.written[0], s.size());
  EXPECT_EQ(r.output, "ok");
}
