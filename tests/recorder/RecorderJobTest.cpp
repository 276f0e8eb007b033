// Jobs recorded by the job-finishing recorder: the driver is installed on the
// stand-in machine with the real core and recorder, documents are printed through
// GDI (or the engine's objects handed to the DDI as GDI hands them), and what the
// spooler or the journal file receives is read back with the journal reader.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <qz/engine.h>
#include <qz/platform.h>
#include <qz/spooler.h>
#include <wingdi.h>

#include <algorithm>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "GfxTestSupport.h"
#include "Install.h"
#include "JobFinishingSettings.h"
#include "JournalCoders.h"
#include "JournalReader.h"
#include "mdlib/DevmodeRules.h"

extern "C" char** environ;

namespace {

using journal::JournalInfo;
using qz::engine::Brush;
using qz::engine::Clip;
using qz::engine::Path;
using qz::engine::PointFix;

constexpr ULONG kSetJournalPath = 15221, kFileMode = 15233, kPrinterFontList = 15010;

// A journal file as the UI DLL makes one for a job: a new temporary file in the
// machine's temporary folder, made in this process with the UI DLL's prefix.
std::u16string TempJournal() {
  WCHAR folder[MAX_PATH] = {}, name[MAX_PATH] = {};
  const DWORD n = GetTempPathW(MAX_PATH, folder);
  EXPECT_TRUE(n > 0 && n < MAX_PATH && GetTempFileNameW(folder, u"ZQW", 0, name) != 0) << GetLastError();
  return name;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The journal tool's verdict on a file: its exit status.
int JournalToolCheck(const std::string& file) {
  std::vector<std::string> args = {QZ_QZJOURNAL, "--check", file};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// How many descriptors of this process have the host file open.
int OpenCount(const std::string& file) {
  const std::string want = std::filesystem::weakly_canonical(file).string();
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(e.path(), ec);
    n += !ec && target.string() == want;
  }
  return n;
}

bool Parse(const std::string& bytes, JournalInfo& info, std::string& error) {
  return journal::ParseJournal(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size(), info, error);
}

// The record types of a page, in order.
std::vector<int> Types(const journal::JournalPageInfo& page) {
  std::vector<int> t;
  for (const auto& r : page.records) t.push_back(r.bType);
  return t;
}
int Count(const JournalInfo& info, int type) {
  int n = 0;
  for (const auto& p : info.pages)
    for (const auto& r : p.records) n += r.bType == type;
  return n;
}

class RecorderJob : public gfxtest::DriverFolderTest {
 protected:
  void SetUp() override {
    Stage(gfxtest::CoreKind::Real);
    ASSERT_TRUE(qz::RegisterPrinterDriver()) << GetLastError();  // printer DCs find the DLL through it
    AddToDriverFolder(qz::test::OutputDir() + "/QZ2PS3S.so", "QZ2PS3S.so");
    printer_ = OpenTestPrinter();
    ASSERT_NE(printer_, nullptr);
    // The printer's default DEVMODE, as a PDEV made without one holds it.
    qz::engine::PrinterDriver driver(InFolder(u"QZ2PS3K.DLL"));
    ASSERT_TRUE(driver.enabled());
    qz::engine::PrinterDC probe(driver);
    ASSERT_TRUE(probe.Open(printer_, kPrinter, nullptr)) << GetLastError();
    const auto* head = reinterpret_cast<const PsPdevHead*>(probe.dhpdev());
    const auto* dm = reinterpret_cast<const DEVMODEW*>(head->pSettings);
    devmode_.assign(head->pSettings, head->pSettings + dm->dmSize + dm->dmDriverExtra);
    probe.Close();
  }
  void TearDown() override {
    if (printer_) ClosePrinter(printer_);
  }
  DocumentSettingsBlock* Doc() { return DocumentBlock(devmode_.data()); }
  DEVMODEW* Devmode() { return reinterpret_cast<DEVMODEW*>(devmode_.data()); }
  // Reverse page order: the player has to reorder the pages.
  void AskForFinishing() { Doc()->iPrnOrder = 1; }
  std::string Job() { return ReadFile(qz::PortOutputPath(u"GFXTEST:")); }

  static void SendString(HDC dc, ULONG code, std::u16string_view s) {
    ASSERT_EQ(ExtEscape(dc, int(code), int(s.size() * 2), reinterpret_cast<LPCSTR>(s.data()), 0, nullptr),
              int(s.size() * 2));
  }
  // A DC that writes its journal to `path`, its document started and one page drawn.
  HDC StartFileJob(const std::u16string& path) {
    HDC dc = OpenDc();
    if (dc == nullptr) return nullptr;
    SendString(dc, kSetJournalPath, path);
    const DWORD on = 1;
    EXPECT_EQ(ExtEscape(dc, int(kFileMode), 4, reinterpret_cast<LPCSTR>(&on), 0, nullptr), 1);
    DOCINFOW doc{sizeof(DOCINFOW), u"To a file", nullptr, nullptr, 0};
    EXPECT_GT(StartDocW(dc, &doc), 0);
    EXPECT_GT(StartPage(dc), 0);
    EXPECT_TRUE(Rectangle(dc, 10, 10, 50, 50));
    EXPECT_GT(EndPage(dc), 0);
    return dc;
  }
  HDC OpenDc() {
    HDC dc = CreateDCW(nullptr, kPrinter, nullptr, Devmode());
    EXPECT_NE(dc, nullptr) << GetLastError();
    return dc;
  }

  HANDLE printer_ = nullptr;
  std::vector<BYTE> devmode_;
};

HFONT SansFont(int height) {
  LOGFONTW lf{};
  lf.lfHeight = -height;
  std::memcpy(lf.lfFaceName, u"DejaVu Sans", sizeof(u"DejaVu Sans"));
  return CreateFontIndirectW(&lf);
}

TEST_F(RecorderJob, ADocumentWithoutFinishingIsRenderedByTheCore) {
  HDC dc = OpenDc();
  ASSERT_NE(dc, nullptr);
  DOCINFOW doc{sizeof(DOCINFOW), u"Plain", nullptr, nullptr, 0};
  ASSERT_GT(StartDocW(dc, &doc), 0) << GetLastError();
  ASSERT_GT(StartPage(dc), 0);
  EXPECT_TRUE(Rectangle(dc, 100, 100, 400, 300));
  ASSERT_GT(EndPage(dc), 0);
  ASSERT_GT(EndDoc(dc), 0);
  DeleteDC(dc);
  const std::string job = Job();
  EXPECT_NE(job.find("%!PS-Adobe"), std::string::npos) << job.substr(0, 80);
  JournalInfo info;
  std::string error;
  EXPECT_FALSE(Parse(job, info, error));
}

TEST_F(RecorderJob, AFinishingDocumentThroughGdiBecomesAJournal) {
  AskForFinishing();
  HDC dc = OpenDc();
  ASSERT_NE(dc, nullptr);
  // The journal's own bookkeeping: its path (no terminator), output and document names.
  SendString(dc, kSetJournalPath, TempJournal());
  SendString(dc, 15225, u"Two pages");
  DOCINFOW doc{sizeof(DOCINFOW), u"Two pages", nullptr, nullptr, 0};
  ASSERT_GT(StartDocW(dc, &doc), 0) << GetLastError();
  HFONT font = SansFont(60);
  SelectObject(dc, font);
  for (int page = 0; page < 2; ++page) {
    ASSERT_GT(StartPage(dc), 0) << GetLastError();
    EXPECT_TRUE(Rectangle(dc, 100, 100, 400, 300));
    EXPECT_TRUE(TextOutW(dc, 100, 500, u"Finishing", 9));
    MoveToEx(dc, 100, 700, nullptr);
    EXPECT_TRUE(LineTo(dc, 900, 700));
    // A small bitmap.
    struct {
      BITMAPINFOHEADER h;
      RGBQUAD c[2];
    } bi{{sizeof(BITMAPINFOHEADER), 16, 2, 1, 1, BI_RGB, 0, 0, 0, 2, 0}, {{0, 0, 0, 0}, {255, 255, 255, 0}}};
    const BYTE rows[8] = {0xF0, 0x0F, 0, 0, 0x0F, 0xF0, 0, 0};
    EXPECT_GT(StretchDIBits(dc, 100, 800, 64, 8, 0, 0, 16, 2, rows, reinterpret_cast<BITMAPINFO*>(&bi),
                            DIB_RGB_COLORS, SRCCOPY), 0);
    ASSERT_GT(EndPage(dc), 0) << GetLastError();
  }
  ASSERT_GT(EndDoc(dc), 0) << GetLastError();
  DeleteDC(dc);
  DeleteObject(font);

  const std::string job = Job();
  JournalInfo info;
  std::string error;
  ASSERT_TRUE(Parse(job, info, error)) << error;
  EXPECT_EQ(info.cbStart, 0u);
  ASSERT_EQ(info.pages.size(), 2u);
  EXPECT_EQ(info.documentName, u"Two pages");
  EXPECT_EQ(info.printerName, std::u16string(kPrinter));
  EXPECT_EQ(info.abSettings[journal::JFS_OutputOrder], 3);
  for (const auto& page : info.pages) {
    const std::vector<int> t = Types(page);
    EXPECT_EQ(t.back(), journal::JREC_END_PAGE);
    for (int type : {journal::JREC_PATH, journal::JREC_TEXT, journal::JREC_BLIT})
      EXPECT_NE(std::find(t.begin(), t.end(), type), t.end()) << type;
  }
  // The font and its file once for the document.
  EXPECT_EQ(Count(info, journal::JREC_TRUETYPE_FILE), 1);
  EXPECT_EQ(Count(info, journal::JREC_FONT), 1);
  EXPECT_FALSE(info.bitmapSizes.empty());
  // The journal tool reads it back whole.
  EXPECT_EQ(JournalToolCheck(qz::PortOutputPath(u"GFXTEST:")), 0);
}

// The application's face downloads reach the journal through the real core: one
// before the first page waits with the escapes queued for the document's header,
// its font record behind it (id 0, its size in the escape's third word) and the
// application's glyph list in the escape; one inside a page names the font record
// written before it.
TEST_F(RecorderJob, FaceDownloadsAreJournalledWithTheirFonts) {
  AskForFinishing();
  HDC dc = OpenDc();
  ASSERT_NE(dc, nullptr);
  SendString(dc, kSetJournalPath, TempJournal());
  DOCINFOW doc{sizeof(DOCINFOW), u"Faces", nullptr, nullptr, 0};
  ASSERT_GT(StartDocW(dc, &doc), 0) << GetLastError();
  HFONT font = SansFont(60);
  SelectObject(dc, font);
  std::vector<BYTE> list(4 + 4 * 256, 0);
  list[0] = 1;
  for (DWORD c = 32; c < 127; ++c) std::memcpy(list.data() + 4 + 4 * c, &c, 4);
  EXPECT_EQ(ExtEscape(dc, DOWNLOADFACE, 1000, reinterpret_cast<LPCSTR>(list.data()), 0, nullptr), 0) << "too short";
  ASSERT_EQ(ExtEscape(dc, DOWNLOADFACE, int(list.size()), reinterpret_cast<LPCSTR>(list.data()), 0, nullptr), 1);
  ASSERT_GT(StartPage(dc), 0);
  ASSERT_EQ(ExtEscape(dc, DOWNLOADFACE, 0, nullptr, 0, nullptr), 1);
  ASSERT_GT(EndPage(dc), 0);
  ASSERT_GT(EndDoc(dc), 0);
  DeleteDC(dc);
  DeleteObject(font);

  const std::string job = Job();
  JournalInfo info;
  std::string error;
  ASSERT_TRUE(Parse(job, info, error)) << error;
  auto u32 = [&](size_t at) {
    DWORD v = 0;
    std::memcpy(&v, job.data() + at, 4);
    return v;
  };
  auto u16 = [&](size_t at) { return WORD(BYTE(job[at]) | BYTE(job[at + 1]) << 8); };
  // The queued block: the escape, then the font record it carries.
  const size_t queued = info.dwDevmodeOffset + info.cbDevmode;
  ASSERT_GE(info.cbQueuedEscapes, 6u + 12 + list.size());
  EXPECT_EQ(u16(queued), DOWNLOADFACE);
  ASSERT_EQ(u32(queued + 2), 12 + list.size());
  EXPECT_EQ(u32(queued + 6), 0u) << "no id before the header";
  EXPECT_EQ(u32(queued + 10), 1u);
  const DWORD record = u32(queued + 14);
  EXPECT_EQ(job.compare(queued + 18, list.size(), reinterpret_cast<const char*>(list.data()), list.size()), 0);
  const size_t kept = queued + 18 + list.size();
  EXPECT_EQ(info.cbQueuedEscapes, kept + record - queued) << "the font record ends the block";
  EXPECT_EQ(BYTE(job[kept]), journal::JREC_FONT);
  EXPECT_EQ(u32(kept + 1), 0u);
  // In the page: the font record, then the escape that names it.
  ASSERT_EQ(info.pages.size(), 1u);
  DWORD fontId = 0;
  int escapes = 0;
  for (const auto& r : info.pages[0].records) {
    if (r.bType == journal::JREC_FONT) fontId = r.dwOffset;
    if (r.bType != journal::JREC_ESCAPE || u16(r.dwOffset + 1) != DOWNLOADFACE) continue;
    ++escapes;
    ASSERT_EQ(u32(r.dwOffset + 3), 12u) << "no glyph list given";
    EXPECT_NE(fontId, 0u);
    EXPECT_EQ(u32(r.dwOffset + 7), fontId);
    EXPECT_EQ(u32(r.dwOffset + 15), 0u);
  }
  EXPECT_EQ(escapes, 1);
  EXPECT_EQ(JournalToolCheck(qz::PortOutputPath(u"GFXTEST:")), 0);
}

TEST_F(RecorderJob, WithoutAJournalPathTheDocumentIsRefused) {
  AskForFinishing();
  HDC dc = OpenDc();
  ASSERT_NE(dc, nullptr);
  DOCINFOW doc{sizeof(DOCINFOW), u"Nowhere", nullptr, nullptr, 0};
  EXPECT_LE(StartDocW(dc, &doc), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PRINT_CANCELLED));
  DeleteDC(dc);
}

TEST_F(RecorderJob, AnAbortedDocumentLeavesNoTrailer) {
  AskForFinishing();
  const std::u16string path = TempJournal();
  HDC dc = StartFileJob(path);
  ASSERT_NE(dc, nullptr);
  ASSERT_GT(StartPage(dc), 0);
  EXPECT_TRUE(Rectangle(dc, 10, 10, 50, 50));
  EXPECT_GT(AbortDoc(dc), 0);
  DeleteDC(dc);
  // The pages written so far stay in the file, but nothing makes them a printable job.
  const std::string journal = ReadFile(qz::HostPath(path));
  ASSERT_FALSE(journal.empty());
  EXPECT_EQ(journal[0], char(journal::JREC_DOC_HEADER));
  JournalInfo info;
  std::string error;
  EXPECT_FALSE(Parse(journal, info, error));
  EXPECT_EQ(journal.find("JFDS"), std::string::npos);
}

TEST_F(RecorderJob, AJournalFileLongerThanTheNewJournalIsReplacedWhole) {
  AskForFinishing();
  const std::u16string path = TempJournal();
  const std::string file = qz::HostPath(path);
  {
    std::ofstream stale(file, std::ios::binary);
    stale << std::string(200000, 'x');
  }
  HDC dc = StartFileJob(path);
  ASSERT_NE(dc, nullptr);
  ASSERT_GT(EndDoc(dc), 0) << GetLastError();
  DeleteDC(dc);
  const std::string journal = ReadFile(file);
  JournalInfo info;
  std::string error;
  ASSERT_TRUE(Parse(journal, info, error)) << error;
  EXPECT_EQ(info.cbStart, 0u);
  EXPECT_EQ(journal.size(), info.trailer.dwTotalLength);
  EXPECT_TRUE(Job().empty());
}

TEST_F(RecorderJob, AfterAWriteErrorTheDocumentStillLetsGoOfItsFile) {
  AskForFinishing();
  const std::u16string path = TempJournal();
  const std::string file = qz::HostPath(path);
  const int byItsMaker = OpenCount(file);  // the hold on a temporary file at work
  HDC dc = StartFileJob(path);
  ASSERT_NE(dc, nullptr);
  EXPECT_GT(OpenCount(file), byItsMaker);
  ASSERT_GT(StartPage(dc), 0);
  EXPECT_TRUE(Rectangle(dc, 10, 10, 50, 50));
  qz::FailNextPrinterWrites(1, ERROR_WRITE_FAULT);  // the page's flush fails
  EXPECT_LE(EndPage(dc), 0);
  EXPECT_LE(EndDoc(dc), 0);
  EXPECT_EQ(OpenCount(file), byItsMaker);
  DeleteDC(dc);
  JournalInfo info;
  std::string error;
  EXPECT_FALSE(Parse(ReadFile(file), info, error));
}

// Escape 15221 comes from any application, and the recorder overwrites the file it
// names and the player later deletes it: only the temporary file made for the job in
// this process becomes the journal. A file of the same name form in the temporary
// folder is the user's (or another program's), whatever its name; it keeps its bytes
// and the document is refused.
TEST_F(RecorderJob, OnlyATemporaryFileMadeForTheJobBecomesItsJournal) {
  AskForFinishing();
  WCHAR folder[MAX_PATH] = {};
  const std::u16string temp(folder, GetTempPathW(MAX_PATH, folder));
  const std::string theirs = "the user's own work";
  auto usersFile = [&theirs](const std::u16string& path) {
    const int fd = ::open(qz::HostPath(path).c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0) << qz::Narrow(path);
    EXPECT_EQ(::write(fd, theirs.data(), theirs.size()), ssize_t(theirs.size()));
    ::close(fd);
    return path;
  };
  struct Case {
    const char* what;
    std::function<std::u16string()> place;  // the journal path handed over
    bool taken;
  };
  const Case cases[] = {
      {"made for the job", [] { return TempJournal(); }, true},
      {"the user's own file of the name form", [&] { return usersFile(temp + u"ZQW1.TMP"); }, false},
      {"a made file deleted and the user's put at its name",
       [&] {
         const std::u16string made = TempJournal();
         EXPECT_EQ(::unlink(qz::HostPath(made).c_str()), 0);
         return usersFile(made);
       },
       false},
      {"a made file handed on to another process",
       [&] {
         const std::u16string made = usersFile(TempJournal());
         qz::ReleaseTempFileHold(made);
         return made;
       },
       false},
      {"a made file outside the temporary folder",
       [&] {
         EXPECT_TRUE(CreateDirectoryW(u"C:\\Journals", nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
         WCHAR made[MAX_PATH] = {};
         EXPECT_NE(GetTempFileNameW(u"C:\\Journals", u"ZQW", 0, made), 0u) << GetLastError();
         return usersFile(made);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::u16string path = c.place();
    HDC dc = OpenDc();
    ASSERT_NE(dc, nullptr);
    const int size = int(path.size() * 2);
    EXPECT_EQ(ExtEscape(dc, int(kSetJournalPath), size, reinterpret_cast<LPCSTR>(path.data()), 0, nullptr),
              c.taken ? size : 0);
    const DWORD on = 1;
    EXPECT_EQ(ExtEscape(dc, int(kFileMode), 4, reinterpret_cast<LPCSTR>(&on), 0, nullptr), 1);
    DOCINFOW doc{sizeof(DOCINFOW), u"Where", nullptr, nullptr, 0};
    if (StartDocW(dc, &doc) > 0) {
      EXPECT_GT(StartPage(dc), 0);
      EXPECT_TRUE(Rectangle(dc, 10, 10, 50, 50));
      EXPECT_GT(EndPage(dc), 0);
      EXPECT_GT(EndDoc(dc), 0);
    }
    DeleteDC(dc);
    const std::string bytes = ReadFile(qz::HostPath(path));
    JournalInfo info;
    std::string error;
    EXPECT_EQ(Parse(bytes, info, error), c.taken) << error;
    if (!c.taken) EXPECT_TRUE(bytes == theirs) << bytes.size() << " bytes, not the user's";
  }
}

TEST_F(RecorderJob, EscapesWithShortPayloadsAreRefusedAndWholeOnesKept) {
  AskForFinishing();
  HDC dc = OpenDc();
  ASSERT_NE(dc, nullptr);
  SendString(dc, kSetJournalPath, TempJournal());
  DOCINFOW doc{sizeof(DOCINFOW), u"Escapes", nullptr, nullptr, 0};
  ASSERT_GT(StartDocW(dc, &doc), 0);
  // Each payload exactly one byte short of what the escape reads (heap copies, so
  // that a read past them is caught).
  struct Case {
    int code;
    size_t need;
  };
  for (const Case& c : {Case{33, 2}, Case{38, 2}, Case{32801, 2}, Case{4097, 4}, Case{4568, 6}, Case{15005, 12},
                        Case{19, 2}}) {
    std::vector<char> in(c.need - 1, 0);
    SetLastError(0);
    const int r = ExtEscape(dc, c.code, int(in.size()), in.data(), 0, nullptr);
    EXPECT_TRUE(r == -1 || r == 0) << c.code << " " << r;
  }
  // A pass-through whose count runs past its data.
  std::vector<char> passthrough = {10, 0, 'a', 'b'};
  EXPECT_EQ(ExtEscape(dc, 19, 4, passthrough.data(), 0, nullptr), -1);
  // 15000 copies no more than the settings hold.
  const int size = ExtEscape(dc, 15002, 0, nullptr, 0, nullptr);
  ASSERT_GT(size, 0);
  std::vector<char> out(size + 4096, 0x5A);
  EXPECT_EQ(ExtEscape(dc, 15000, 0, nullptr, int(out.size()), out.data()), 1);
  EXPECT_EQ(out[size], 0x5A);
  // A settings block of the wrong shape is refused.
  std::vector<char> bad(out.begin(), out.begin() + size);
  reinterpret_cast<DEVMODEW*>(bad.data())->dmDriverExtra += 2;
  EXPECT_EQ(ExtEscape(dc, 15001, int(bad.size()), bad.data(), 0, nullptr), -1);
  EXPECT_EQ(ExtEscape(dc, 15001, int(size), out.data(), 0, nullptr), 1);
  // A whole 12-byte record is kept; the journal still reads back.
  const char twelve[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  EXPECT_EQ(ExtEscape(dc, 15005, 12, twelve, 0, nullptr), 1);
  ASSERT_GT(StartPage(dc), 0);
  EXPECT_TRUE(Rectangle(dc, 10, 10, 50, 50));
  ASSERT_GT(EndPage(dc), 0);
  ASSERT_GT(EndDoc(dc), 0) << GetLastError();
  DeleteDC(dc);
  JournalInfo info;
  std::string error;
  ASSERT_TRUE(Parse(Job(), info, error)) << error;
  EXPECT_EQ(info.cbQueuedEscapes, 12u + 6u);
}

// An EPS figure placed with DrawEscape is recorded whole, its corners in the page's
// device units (the DC maps logical units); a block whose size runs past what it
// hands over, or that is shorter than its head, is refused and leaves no record.
TEST_F(RecorderJob, AnEpsFigureBecomesItsRecord) {
  AskForFinishing();
  Doc()->fPassThrough = 1;  // the driver takes a figure where it takes the application's PostScript
  HDC dc = OpenDc();
  ASSERT_NE(dc, nullptr);
  SendString(dc, kSetJournalPath, TempJournal());
  DOCINFOW doc{sizeof(DOCINFOW), u"Figure", nullptr, nullptr, 0};
  ASSERT_GT(StartDocW(dc, &doc), 0);
  ASSERT_GT(StartPage(dc), 0);
  const WORD asked = ENCAPSULATED_POSTSCRIPT;
  EXPECT_EQ(DrawEscape(dc, QUERYESCSUPPORT, 2, reinterpret_cast<LPCSTR>(&asked)), 1);
  const std::string eps = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\n0 0 10 10 rectfill\n";
  std::vector<char> block(32 + eps.size());
  const DWORD head[2] = {DWORD(block.size()), 1};
  const LONG corners[6] = {100 * 16, 200 * 16, 300 * 16, 200 * 16, 100 * 16, 400 * 16};
  std::memcpy(block.data(), head, 8);
  std::memcpy(block.data() + 8, corners, 24);
  std::memcpy(block.data() + 32, eps.data(), eps.size());
  std::vector<char> overlong = block;
  overlong[0] = char(block.size() + 1);
  EXPECT_LE(DrawEscape(dc, ENCAPSULATED_POSTSCRIPT, int(overlong.size()), overlong.data()), 0);
  std::vector<char> shortHead(block.begin(), block.begin() + 31);
  EXPECT_LE(DrawEscape(dc, ENCAPSULATED_POSTSCRIPT, int(shortHead.size()), shortHead.data()), 0);
  SetMapMode(dc, MM_ANISOTROPIC);
  SetWindowExtEx(dc, 1, 1, nullptr);
  SetViewportExtEx(dc, 2, 2, nullptr);  // logical units twice the device's
  EXPECT_EQ(DrawEscape(dc, ENCAPSULATED_POSTSCRIPT, int(block.size()), block.data()), 1);
  ASSERT_GT(EndPage(dc), 0);
  ASSERT_GT(EndDoc(dc), 0) << GetLastError();
  DeleteDC(dc);

  const std::string job = Job();
  JournalInfo info;
  std::string error;
  ASSERT_TRUE(Parse(job, info, error)) << error;
  ASSERT_EQ(info.pages.size(), 1u);
  std::vector<const journal::JournalRecordInfo*> figures;
  for (const auto& r : info.pages[0].records)
    if (r.bType == journal::JREC_EPS_FIGURE) figures.push_back(&r);
  ASSERT_EQ(figures.size(), 1u);
  const size_t at = figures[0]->dwOffset + 1;
  DWORD length = 0;
  std::memcpy(&length, job.data() + at, 4);
  ASSERT_EQ(length, block.size());
  LONG recorded[6];
  std::memcpy(recorded, job.data() + at + 4 + 8, 24);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(recorded[i], 2 * corners[i]) << i;
  EXPECT_EQ(job.compare(at + 4 + 32, eps.size(), eps), 0);
  EXPECT_EQ(JournalToolCheck(qz::PortOutputPath(u"GFXTEST:")), 0);
}

// ---------------------------------------------------------------- the DDI, as GDI drives it
class RecorderDdi : public RecorderJob {
 protected:
  void Begin() {
    AskForFinishing();
    driver_ = std::make_unique<qz::engine::PrinterDriver>(InFolder(u"QZ2PS3K.DLL"));
    ASSERT_TRUE(driver_->enabled());
    dc_ = std::make_unique<qz::engine::PrinterDC>(*driver_);
    ASSERT_TRUE(dc_->Open(printer_, kPrinter, Devmode())) << GetLastError();
    so_ = dc_->surfobj();
    journal_ = TempJournal();
    ASSERT_EQ(Escape(kSetJournalPath, journal_.size() * 2, journal_.data()), journal_.size() * 2);
    DOC_INFO_1W doc{const_cast<LPWSTR>(u"DDI"), nullptr, nullptr};
    const DWORD job = StartDocPrinterW(printer_, 1, reinterpret_cast<BYTE*>(&doc));
    ASSERT_NE(job, 0u);
    ASSERT_TRUE(driver_->Get<PFN_DrvStartDoc>(INDEX_DrvStartDoc)(so_, doc.pDocName, job));
    ASSERT_TRUE(driver_->Get<PFN_DrvStartPage>(INDEX_DrvStartPage)(so_));
  }
  ULONG Escape(ULONG code, size_t cj, const void* in) {
    return driver_->Get<PFN_DrvEscape>(INDEX_DrvEscape)(so_, code, ULONG(cj), const_cast<void*>(in), 0, nullptr);
  }
  void NextPage() {
    ASSERT_TRUE(driver_->Get<PFN_DrvSendPage>(INDEX_DrvSendPage)(so_));
    ASSERT_TRUE(driver_->Get<PFN_DrvStartPage>(INDEX_DrvStartPage)(so_));
  }
  JournalInfo End() {
    EXPECT_TRUE(driver_->Get<PFN_DrvSendPage>(INDEX_DrvSendPage)(so_));
    EXPECT_TRUE(driver_->Get<PFN_DrvEndDoc>(INDEX_DrvEndDoc)(so_, 0));
    EXPECT_TRUE(EndDocPrinter(printer_));
    dc_.reset();
    driver_.reset();
    JournalInfo info;
    std::string error;
    EXPECT_TRUE(Parse(Job(), info, error)) << error;
    return info;
  }
  BOOL Fill(Path& p, CLIPOBJ* clip, BRUSHOBJ* brush) {
    return driver_->Get<PFN_DrvFillPath>(INDEX_DrvFillPath)(so_, p.get(), clip, brush, nullptr, 0x0D0D,
                                                           FP_ALTERNATEMODE);
  }
  BOOL Stroke(Path& p, CLIPOBJ* clip, BRUSHOBJ* brush, LINEATTRS* la, MIX mix = 0x0D0D, XFORMOBJ* xo = nullptr) {
    return driver_->Get<PFN_DrvStrokePath>(INDEX_DrvStrokePath)(so_, p.get(), clip, xo, brush, nullptr, la, mix);
  }
  BOOL Blit(SURFOBJ* source, XLATEOBJ* xlate, RECTL target, POINTL from, ROP4 rop = 0xCCCC) {
    return driver_->Get<PFN_DrvBitBlt>(INDEX_DrvBitBlt)(so_, source, nullptr, nullptr, xlate, &target, &from,
                                                       nullptr, nullptr, nullptr, rop);
  }
  LONG PageWidth() const { return LONG(dc_->gdiinfo().ulHorzRes); }
  LONG PageHeight() const { return LONG(dc_->gdiinfo().ulVertRes); }

  std::unique_ptr<qz::engine::PrinterDriver> driver_;
  std::unique_ptr<qz::engine::PrinterDC> dc_;
  SURFOBJ* so_ = nullptr;
  std::u16string journal_;  // the journal path Begin handed over
};

Path Box(LONG l, LONG t, LONG r, LONG b) {
  Path p;
  p.MoveTo(PointFix(l, t)).LineTo(PointFix(r, t)).LineTo(PointFix(r, b)).LineTo(PointFix(l, b)).Close();
  return p;
}

const BYTE* Payload(const std::string& job, const JournalInfo& info, const journal::JournalRecordInfo& r) {
  return reinterpret_cast<const BYTE*>(job.data()) + info.cbStart + r.dwOffset + 1;
}
DWORD U32(const BYTE* p) {
  DWORD v;
  std::memcpy(&v, p, 4);
  return v;
}

TEST_F(RecorderDdi, DrawingCallsBecomeTheirRecords) {
  Begin();
  Brush black = Brush::Solid(0x000000, 0);
  LINEATTRS hair{};
  hair.elWidth.l = 1;
  LINEATTRS thick{};
  thick.fl = LA_GEOMETRIC;
  thick.elWidth.e = 2.9f;
  thick.eMiterLimit = 10.0f;
  Clip trivial = Clip::Trivial(RECTL{0, 0, 100, 100});
  Clip rect = Clip::Rect(RECTL{0, 0, 30, 100});
  rect.get()->iUniq = 7;  // the engine's name for the region
  const RECTL twoRects[2] = {{0, 0, 10, 10}, {20, 20, 40, 40}};
  Clip region = Clip::Region(twoRects);
  Clip whole = Clip::Rect(RECTL{0, 0, PageWidth(), PageHeight()});
  Clip negative = Clip::Region(std::vector<RECTL>{{-50, -40, -10, -5}, {-30, 0, -20, 8}});
  Clip narrower = Clip::Region(std::vector<RECTL>{{-50, -40, -15, -5}, {-30, 0, -20, 8}});
  negative.get()->iUniq = narrower.get()->iUniq = 9;

  struct Case {
    const char* name;
    std::function<BOOL()> call;
    std::vector<int> records;  // the page's records this call adds
  };
  Path line;
  line.MoveTo(PointFix(10, 20)).LineTo(PointFix(50, 20));
  Path square = Box(10, 10, 20, 20);
  Path far = Box(200, 200, 300, 300);
  XFORMOBJ unknownTransform{};  // not one the engine made: its matrix cannot be had
  qz::engine::Bitmap mono(SIZEL{32, 4}, BMF_1BPP);
  std::memset(mono.get()->pvBits, 0xA5, mono.get()->cjBits);
  qz::engine::Xlate blackWhite = qz::engine::Xlate::Table({0x000000, 0xFFFFFF});
  const std::vector<Case> cases = {
      {"a filled box without clip", [&] { return Fill(square, trivial.get(), black.get()); }, {journal::JREC_PATH}},
      {"a cosmetic line cut to a rectangle needs no clip",
       [&] { return Stroke(line, rect.get(), black.get(), &hair); }, {journal::JREC_PEN, journal::JREC_PATH}},
      {"a box away from its rectangle clip keeps the clip",
       [&] { return Fill(far, rect.get(), black.get()); }, {journal::JREC_CLIP, journal::JREC_PATH}},
      {"the same clip again shares its record", [&] { return Fill(far, rect.get(), black.get()); },
       {journal::JREC_PATH}},
      {"a geometric pen", [&] { return Stroke(square, region.get(), black.get(), &thick); },
       {journal::JREC_PEN, journal::JREC_CLIP, journal::JREC_PATH}},
      {"a whole-page clip is not recorded", [&] { return Fill(square, whole.get(), black.get()); },
       {journal::JREC_PATH}},
      {"a stroke that draws nothing has no pen",
       [&] { return Stroke(square, trivial.get(), black.get(), &hair, 0x0B0B); }, {journal::JREC_PATH}},
      {"a clip left of and above the origin", [&] { return Fill(square, negative.get(), black.get()); },
       {journal::JREC_CLIP, journal::JREC_PATH}},
      {"another shape left of the origin under the same name is another clip",
       [&] { return Fill(square, narrower.get(), black.get()); }, {journal::JREC_CLIP, journal::JREC_PATH}},
      {"a geometric pen without its transform is kept in device units",
       [&] { return Stroke(square, trivial.get(), black.get(), &thick, 0x0D0D, &unknownTransform); },
       {journal::JREC_PEN, journal::JREC_PATH}},
      {"a bitmap cropped at x 13", [&] { return Blit(mono.get(), blackWhite.get(), {100, 100, 110, 104}, {13, 0}); },
       {journal::JREC_COLOR_TABLE, journal::JREC_BLIT}},
      {"its palette again on the same page",
       [&] { return Blit(mono.get(), blackWhite.get(), {200, 100, 210, 104}, {0, 0}); }, {journal::JREC_BLIT}},
      {"a source cropped to nothing draws nothing",
       [&] { return Blit(mono.get(), blackWhite.get(), {100, 100, 110, 104}, {40, 10}); }, {}},
  };
  std::vector<int> expected;
  for (const Case& c : cases) {
    EXPECT_TRUE(c.call()) << c.name;
    expected.insert(expected.end(), c.records.begin(), c.records.end());
  }
  expected.push_back(journal::JREC_END_PAGE);
  const JournalInfo info = End();
  ASSERT_EQ(info.pages.size(), 1u);
  const auto& page = info.pages[0];
  EXPECT_EQ(Types(page), expected);
  const std::string job = Job();
  // The simplified line: 2 points, clip 0; the geometric pen's width is truncated.
  for (const auto& r : page.records) {
    const BYTE* p = Payload(job, info, r);
    if (r.bType == journal::JREC_PEN && (U32(p + 8) & 0x10000)) EXPECT_EQ(INT32(U32(p + 12)), 2);
  }
  const auto& lineRecord = page.records[2];
  ASSERT_EQ(lineRecord.bType, journal::JREC_PATH);
  EXPECT_EQ(U32(Payload(job, info, lineRecord) + 11), 0u);
  std::vector<journal::PathChunk> chunks;
  const BYTE* lp = Payload(job, info, lineRecord);
  ASSERT_TRUE(journal::DecodePathData(lp + 21, U32(lp + 17), chunks));
  ASSERT_EQ(chunks.size(), 1u);
  ASSERT_EQ(chunks[0].points.size(), 2u);
  EXPECT_EQ(chunks[0].points[1].x, 29 * 16);
  // The clip at negative coordinates: its rectangles as given.
  const auto& negClip = page.records[11];
  ASSERT_EQ(negClip.bType, journal::JREC_CLIP);
  const BYTE* cp = Payload(job, info, negClip);
  EXPECT_EQ(cp[0], 3);
  EXPECT_EQ(U32(cp + 5), 2u);
  // The pen whose transform could not be had: no transform follows.
  const BYTE* pen = Payload(job, info, page.records[15]);
  ASSERT_EQ(page.records[15].bType, journal::JREC_PEN);
  EXPECT_EQ(pen[20], 0);
  EXPECT_EQ(page.records[16].bType, journal::JREC_PATH);
  EXPECT_EQ(U32(Payload(job, info, page.records[16]) + 3), page.records[15].dwOffset);
  // The cropped bitmap starts at pixel 8: source x 5, 15 pixels wide.
  const auto& blit = page.records[18];
  ASSERT_EQ(blit.bType, journal::JREC_BLIT);
  const BYTE* b = Payload(job, info, blit);
  EXPECT_EQ(INT32(U32(b + 27)), 5);
  EXPECT_EQ(INT32(U32(b + 51 + 8)), 15);
  EXPECT_EQ(U32(b + 51 + 4), page.records[17].dwOffset);  // its colour table
  EXPECT_EQ(U32(Payload(job, info, page.records[19]) + 51 + 4), page.records[17].dwOffset);
}

TEST_F(RecorderDdi, TheSameClipIsWrittenOncePerDocumentAndPagesKeepTheirOrder) {
  Begin();
  Brush black = Brush::Solid(0x000000, 0);
  Clip rect = Clip::Rect(RECTL{0, 0, 30, 100});
  rect.get()->iUniq = 7;
  Path far = Box(200, 200, 300, 300);
  EXPECT_TRUE(Fill(far, rect.get(), black.get()));
  NextPage();
  EXPECT_TRUE(Fill(far, rect.get(), black.get()));
  const JournalInfo info = End();
  ASSERT_EQ(info.pages.size(), 2u);
  EXPECT_EQ(Types(info.pages[0]), (std::vector<int>{journal::JREC_CLIP, journal::JREC_PATH, journal::JREC_END_PAGE}));
  EXPECT_EQ(Types(info.pages[1]), (std::vector<int>{journal::JREC_PATH, journal::JREC_END_PAGE}));
  EXPECT_EQ(info.pages[1].record.wPageNumber, 2);
}

class RecorderText : public RecorderDdi {
 protected:
  // Two lines of text in one face; the printer's font list names the face or not.
  JournalInfo TextTwice(bool printerHasIt) {
    const auto file = qz::engine::FindFontFile(u"DejaVu Sans");
    EXPECT_TRUE(file.has_value()) << "no DejaVu Sans on this machine";
    if (!file) return {};
    Begin();
    qz::engine::FontRealization how;
    how.xform = qz::engine::EmTransform(50, 2048);
    auto font = qz::engine::Font::FromFile(*file, how);
    EXPECT_TRUE(font.has_value());
    if (!font) return {};
    if (printerHasIt) {
      const IFIMETRICS* ifi = FONTOBJ_pifi(font->get());
      BYTE entry[70] = {};
      const auto* family = reinterpret_cast<const BYTE*>(ifi) + ifi->dpwszFamilyName;
      for (int i = 0; i < 31 && (family[2 * i] || family[2 * i + 1]); ++i) std::memcpy(entry + 2 * i, family + 2 * i, 2);
      std::memcpy(entry + 64, &ifi->usWinWeight, 2);
      entry[66] = ifi->jWinCharSet;
      entry[67] = ifi->jWinPitchAndFamily;
      entry[68] = BYTE((ifi->fsSelection & FM_SEL_ITALIC) ? 1 : 0);
      EXPECT_EQ(Escape(kPrinterFontList, sizeof entry, entry), 1u);
    }
    Brush black = Brush::Solid(0x000000, 0);
    auto text = driver_->Get<PFN_DrvTextOut>(INDEX_DrvTextOut);
    for (int i = 0; i < 2; ++i) {
      qz::engine::String s = qz::engine::String::LayOut(*font, u"Abc", POINTL{100, 200 + 100 * i});
      EXPECT_TRUE(text(so_, s.get(), font->get(), nullptr, nullptr, nullptr, black.get(), nullptr, nullptr, 0x0D0D));
    }
    // Glyphs without the characters they came from: the record carries the glyphs.
    qz::engine::String bare(std::vector<GLYPHPOS>{{font->GlyphOf(U'A'), nullptr, {100, 500}},
                                                  {font->GlyphOf(U'b'), nullptr, {130, 500}}});
    glyphs_ = {WORD(font->GlyphOf(U'A')), WORD(font->GlyphOf(U'b'))};
    EXPECT_TRUE(text(so_, bare.get(), font->get(), nullptr, nullptr, nullptr, black.get(), nullptr, nullptr, 0x0D0D));
    return End();
  }
  std::vector<WORD> glyphs_;
};

TEST_F(RecorderText, ATrueTypeFaceIsEmbeddedOncePerDocument) {
  const JournalInfo info = TextTwice(false);
  ASSERT_EQ(info.pages.size(), 1u);
  EXPECT_EQ(Count(info, journal::JREC_TRUETYPE_FILE), 1);
  EXPECT_EQ(Count(info, journal::JREC_FONT), 1);
  EXPECT_EQ(Count(info, journal::JREC_TEXT), 3);
  // The last text record: its two glyphs by index, marked as such, with their advances.
  const auto& last = info.pages[0].records[info.pages[0].records.size() - 2];
  ASSERT_EQ(last.bType, journal::JREC_TEXT);
  ASSERT_EQ(last.cbPayload, 33u + 2 * 2 + 2 * 4);
  const std::string job = Job();
  const BYTE* p = Payload(job, info, last);
  EXPECT_EQ(U32(p + 12), 2u);
  WORD accel, units[2];
  std::memcpy(&accel, p + 31, 2);
  std::memcpy(units, p + 33, 4);
  EXPECT_TRUE(accel & journal::kTextGlyphIndices);
  EXPECT_EQ(std::vector<WORD>(units, units + 2), glyphs_);
}

// Glyphs offset across a horizontal baseline, one by one (ETO_PDY): the record carries
// each glyph's place from the first after everything else, the advances run along the
// axis, and the font's escapement stays on the axis, so that the line does not tilt.
TEST_F(RecorderText, GlyphsOffTheirBaselineCarryTheirPlaces) {
  const auto file = qz::engine::FindFontFile(u"DejaVu Sans");
  ASSERT_TRUE(file.has_value()) << "no DejaVu Sans on this machine";
  Begin();
  qz::engine::FontRealization how;
  how.xform = qz::engine::EmTransform(50, 2048);
  auto font = qz::engine::Font::FromFile(*file, how);
  ASSERT_TRUE(font.has_value());
  Brush black = Brush::Solid(0x000000, 0);
  auto text = driver_->Get<PFN_DrvTextOut>(INDEX_DrvTextOut);
  const HGLYPH h = font->GlyphOf(U'H');
  qz::engine::String staggered(
      std::vector<GLYPHPOS>{{h, nullptr, {100, 500}}, {h, nullptr, {130, 525}}, {h, nullptr, {160, 500}}}, u"HHH");
  staggered.SetAccel(SO_HORIZONTAL).SetBackground(RECTL{100, 450, 190, 540});
  EXPECT_TRUE(text(so_, staggered.get(), font->get(), nullptr, nullptr, nullptr, black.get(), nullptr, nullptr, 0x0D0D));
  const JournalInfo info = End();
  ASSERT_EQ(info.pages.size(), 1u);
  const std::string job = Job();
  const journal::JournalRecordInfo* record = nullptr;
  const journal::JournalRecordInfo* fontRecord = nullptr;
  for (const auto& r : info.pages[0].records) {
    if (r.bType == journal::JREC_TEXT) record = &r;
    if (r.bType == journal::JREC_FONT) fontRecord = &r;
  }
  ASSERT_NE(record, nullptr);
  ASSERT_EQ(record->cbPayload, 33u + 3 * 2 + 3 * 4 + 3 * 8);
  const BYTE* p = Payload(job, info, *record);
  EXPECT_TRUE(p[30] & journal::kTextHasPlaces);
  std::vector<INT32> advances(3), places(6);
  std::memcpy(advances.data(), p + 33 + 6, 12);
  std::memcpy(places.data(), p + 33 + 6 + 12, 24);
  EXPECT_EQ(advances, (std::vector<INT32>{30, 30, 30}));
  EXPECT_EQ(places, (std::vector<INT32>{0, 0, 30, 25, 60, 0}));
  ASSERT_NE(fontRecord, nullptr);
  const BYTE* f = Payload(job, info, *fontRecord);
  INT32 escapement[2];
  std::memcpy(escapement, f + 16, 8);
  EXPECT_EQ(escapement[0], 60);
  EXPECT_EQ(escapement[1], 0) << "the escapement runs along the axis";
}

TEST_F(RecorderText, AFaceThePrinterHasIsNotEmbedded) {
  const JournalInfo info = TextTwice(true);
  ASSERT_EQ(info.pages.size(), 1u);
  EXPECT_EQ(Count(info, journal::JREC_TRUETYPE_FILE), 0);
  EXPECT_EQ(Count(info, journal::JREC_FONT), 1);
  EXPECT_EQ(Count(info, journal::JREC_TEXT), 3);
}

TEST_F(RecorderDdi, AResetInTheMiddleOfADocumentContinuesItsJournal) {
  Begin();
  Brush black = Brush::Solid(0x000000, 0);
  Clip trivial = Clip::Trivial(RECTL{0, 0, 100, 100});
  Path square = Box(10, 10, 20, 20);
  EXPECT_TRUE(Fill(square, trivial.get(), black.get()));
  ASSERT_TRUE(driver_->Get<PFN_DrvSendPage>(INDEX_DrvSendPage)(so_));
  // The application changes the paper between pages: a new PDEV takes over.
  Devmode()->dmOrientation = DMORIENT_LANDSCAPE;
  auto next = std::make_unique<qz::engine::PrinterDC>(*driver_);
  ASSERT_TRUE(next->Open(printer_, kPrinter, Devmode(), dc_->dhpdev())) << GetLastError();
  dc_ = std::move(next);
  so_ = dc_->surfobj();
  ASSERT_TRUE(driver_->Get<PFN_DrvStartPage>(INDEX_DrvStartPage)(so_));
  EXPECT_TRUE(Fill(square, trivial.get(), black.get()));
  const JournalInfo info = End();
  ASSERT_EQ(info.pages.size(), 2u);
  EXPECT_EQ(info.pages[0].dwDevmodeOffset, 0u);
  EXPECT_NE(info.pages[1].dwDevmodeOffset, 0u);
  EXPECT_EQ(info.pages[1].record.sOrientation, DMORIENT_LANDSCAPE);
}

TEST_F(RecorderDdi, TheJournalEscapesAreOfferedOnlyByAJournalledPdev) {
  Begin();
  for (ULONG code : {15220u, 15221u, 15228u, 15233u, 15010u}) EXPECT_EQ(Escape(QUERYESCSUPPORT, 4, &code), 1u) << code;
  // 15000 works but is not offered.
  const ULONG settings = 15000;
  EXPECT_EQ(Escape(QUERYESCSUPPORT, 4, &settings), 0u);
  // The journal path comes back as it was given.
  WCHAR back[MAX_PATH] = {};
  EXPECT_EQ(driver_->Get<PFN_DrvEscape>(INDEX_DrvEscape)(so_, 15220, 0, nullptr, sizeof back, back),
            journal_.size() * 2);
  EXPECT_EQ(std::u16string(back), journal_);
  End();
}

// Escape 15221 comes from any application: a path of any other shape is refused
// before the file it names is looked at.
TEST_F(RecorderDdi, AJournalPathOutsideTheTemporaryFolderIsRefused) {
  Begin();
  WCHAR folder[MAX_PATH] = {};
  const std::u16string temp(folder, GetTempPathW(MAX_PATH, folder));
  const std::u16string made = TempJournal();
  const std::u16string refused[] = {
      u"C:\\journal.qzj",                       // elsewhere
      temp + u"sub\\ZQW1.TMP",                  // below the folder
      temp + u"ZQW..\\..\\WINDOWS\\win.ini",      // out of it again
      temp + u"..\\TEMP\\" + made.substr(temp.size()),  // a made file, by way of the folder above
      made + std::u16string(1, u'\0') + u"x",    // more after the terminator
      u"C:\\TEMPX\\ZQW1.TMP",
  };
  for (const std::u16string& path : refused) {
    EXPECT_EQ(Escape(kSetJournalPath, path.size() * 2, path.data()), 0u) << qz::Narrow(path);
    EXPECT_EQ(driver_->Get<PFN_DrvEscape>(INDEX_DrvEscape)(so_, 15220, 0, nullptr, 0, nullptr), 0u);
  }
  // The UI DLL's own buffer: 520 bytes, terminated, zero-filled; any case.
  std::vector<char16_t> buffer(260, u'\0');
  std::u16string lower = made;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; });
  std::copy(lower.begin(), lower.end(), buffer.begin());
  EXPECT_EQ(Escape(kSetJournalPath, 520, buffer.data()), 520u);
  // Taking back more pages than were recorded leaves the job page at zero.
  const DWORD many = 5;
  EXPECT_EQ(Escape(15231, 4, &many), 0u);
  const auto* head = reinterpret_cast<const PsPdevHead*>(dc_->dhpdev());
  const SessionSettingsBlock* session = SessionBlock(head->pInstance, head->pSettings);
  EXPECT_EQ(session->iJobPageNumber, 0);
  EXPECT_EQ(session->iInstructionPageNumber, 0);
  ASSERT_TRUE(driver_->Get<PFN_DrvStartPage>(INDEX_DrvStartPage)(so_));
  End();
}

TEST_F(RecorderDdi, AHatchBrushIsRecordedAgainInTheNextDocument) {
  Begin();
  auto realize = driver_->Get<PFN_DrvRealizeBrush>(INDEX_DrvRealizeBrush);
  qz::engine::Xlate colours = qz::engine::Xlate::Table({0xFFFFFF, 0x000000});
  Brush hatch = Brush::Pattern(realize, so_, nullptr, nullptr, colours.get(), HS_CROSS);
  Clip trivial = Clip::Trivial(RECTL{0, 0, 100, 100});
  Path square = Box(10, 10, 20, 20);
  EXPECT_TRUE(Fill(square, trivial.get(), hatch.get()));
  EXPECT_TRUE(Fill(square, trivial.get(), hatch.get()));
  EXPECT_TRUE(driver_->Get<PFN_DrvSendPage>(INDEX_DrvSendPage)(so_));
  EXPECT_TRUE(driver_->Get<PFN_DrvEndDoc>(INDEX_DrvEndDoc)(so_, 0));
  EXPECT_TRUE(EndDocPrinter(printer_));
  JournalInfo first;
  std::string error;
  ASSERT_TRUE(Parse(Job(), first, error)) << error;
  EXPECT_EQ(Count(first, journal::JREC_BRUSH), 1);
  // The next document on the same PDEV goes to a file.
  const std::u16string path = TempJournal();
  ASSERT_EQ(Escape(kSetJournalPath, path.size() * 2, path.data()), path.size() * 2);
  const DWORD on = 1;
  EXPECT_EQ(Escape(kFileMode, 4, &on), 1u);
  DOC_INFO_1W doc{const_cast<LPWSTR>(u"Second"), nullptr, nullptr};
  const DWORD job = StartDocPrinterW(printer_, 1, reinterpret_cast<BYTE*>(&doc));
  ASSERT_TRUE(driver_->Get<PFN_DrvStartDoc>(INDEX_DrvStartDoc)(so_, doc.pDocName, job));
  ASSERT_TRUE(driver_->Get<PFN_DrvStartPage>(INDEX_DrvStartPage)(so_));
  EXPECT_TRUE(Fill(square, trivial.get(), hatch.get()));
  EXPECT_TRUE(driver_->Get<PFN_DrvSendPage>(INDEX_DrvSendPage)(so_));
  EXPECT_TRUE(driver_->Get<PFN_DrvEndDoc>(INDEX_DrvEndDoc)(so_, 0));
  EXPECT_TRUE(EndDocPrinter(printer_));
  EXPECT_EQ(hatch.RealizeCalls(), 1);
  JournalInfo second;
  ASSERT_TRUE(Parse(ReadFile(qz::HostPath(path)), second, error)) << error;
  EXPECT_EQ(Count(second, journal::JREC_BRUSH), 1);
}

}  // namespace
