// The main job on a fresh machine, for a table of option sets: the job file carries
// the bytes the model's templates fix for those options, and Ghostscript renders it
// without error, with balanced stacks and one page per page and copy.
#include <gtest/gtest.h>
#include <cairo.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <grp.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "GhostscriptRun.h"
#include "ShapedPeer.h"
#include "IndependentDoc.h"
#include "Install.h"
#include "QzPrintRun.h"
#include "SecureJobReader.h"
#include "SetUpTools.h"
#include "TextPage.h"
#include "TempRoot.h"

#include <qz/userfile.h>

namespace gs = qz::test::gs;

namespace {

using Result = qz::test::QzPrintResult;
using qz::test::QzPrint;

using qz::test::Count;

constexpr char kUel[] = "\x1b%-12345X";

struct OptionSet {
  std::vector<std::string> args;
  int pages;
  int copies;
  int pointsWide, pointsHigh;  // the page the job asks for
  std::vector<std::string> lines;  // texts the templates fix for these options
};

class MainJob : public qz::test::MachineTest {};

TEST_F(MainJob, SampleDocumentForATableOfOptions) {
  const std::string pageSize = "<</DeferredMediaSelection true /PageSize [";
  const std::vector<OptionSet> sets = {
      {{}, 4, 1, 612, 792,
       {"@PJL JOB NAME=\"QZ sample document\"\r\n", "@PJL COMMENT VRBX PRINT COLLATE=0\r\n",
        "@PJL COMMENT VRBX PRINT DUPLEX=0\r\n", "<</Duplex false>> setpagedevice\r\n", "1 #C\n"}},
      {{"--paper", "a4", "--orientation", "landscape", "--copies", "2", "--collate", "--pages", "3"}, 3, 2, 595, 842,
       {"@PJL COMMENT VRBX PRINT COLLATE=1\r\n", "2 #C\n", " 1 ", " set_sm\n"}},
      {{"--paper", "legal", "--duplex", "long", "--job-name", "Quarterly \"report\" (draft)"}, 4, 1, 612, 1008,
       {"@PJL JOB NAME=\"Quarterly *report* (draft)\"\r\n", "%%Title: Quarterly \"report\" (draft)\n",
        "statusdict /jobname (Quarterly \"report\" \\(draft\\)) put end\n",
        "@PJL COMMENT VRBX PRINT DUPLEX=1\r\n", "<</Duplex true /Tumble false>> setpagedevice\r\n"}},
      {{"--paper", "a5", "--duplex", "short", "--pages", "1"}, 1, 1, 420, 595,
       {"@PJL COMMENT VRBX PRINT DUPLEX=2\r\n", "<</Duplex true /Tumble true>> setpagedevice\r\n"}},
      {{"--paper", "a3", "--orientation", "landscape", "--duplex", "short", "--copies", "3", "--no-collate", "--pages", "3"}, 3, 3,
       842, 1191, {"3 #C\n", "@PJL COMMENT VRBX PRINT COLLATE=0\r\n"}},
  };
  int n = 0;
  for (const OptionSet& set : sets) {
    const std::string file = root_.path() + "/jobs/job" + std::to_string(++n) + ".prn";
    std::vector<std::string> args = set.args;
    args.insert(args.end(), {"--output", file});
    const Result run = QzPrint(args, root_.path());
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("Job file: " + file), std::string::npos) << run.output;
    const std::string job = qz::test::ReadHostFile(file);
    ASSERT_FALSE(job.empty()) << n;
    // The frame: UEL and PJL header, the PostScript header, the trailer, the end of job.
    EXPECT_EQ(job.rfind(std::string(kUel) + "@PJL JOB NAME=\"", 0), 0u) << n;
    EXPECT_NE(job.find("@PJL ENTER LANGUAGE = POSTSCRIPT \n%!PS-Adobe-3.0\n%%Creator: QJX PS NT\r\n%%Title: "),
              std::string::npos)
        << n;
    const std::string end = "%%EOF\n" + std::string(kUel) + "@PJL EOJ\n" + kUel;
    EXPECT_EQ(job.substr(job.size() - end.size()), end) << n;
    EXPECT_NE(job.find("%%Pages: " + std::to_string(set.pages) + "\n"), std::string::npos) << n;
    EXPECT_EQ(Count(job, "%%Page:"), size_t(set.pages)) << n;
    const std::string size = pageSize + std::to_string(set.pointsWide) + " " + std::to_string(set.pointsHigh) + "]";
    EXPECT_NE(job.find(size), std::string::npos) << n << ": " << size;
    for (const std::string& line : set.lines) EXPECT_NE(job.find(line), std::string::npos) << n << ": " << line;

    gs::Options options;
    options.pageWidth = set.pointsWide;
    options.pageHeight = set.pointsHigh;
    const gs::Result r = gs::Run(job, options);
    EXPECT_TRUE(r.Clean()) << n << "\n" << r.Describe();
    EXPECT_EQ(r.pages, set.pages * set.copies) << n;
  }
}

TEST_F(MainJob, TheFirstPageCarriesItsEpsFigureInPlaceAndAPassThroughBlock) {
  const std::string file = root_.path() + "/jobs/eps.prn";
  const Result run = QzPrint({"--pages", "1", "--output", file}, root_.path());
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output.find("Note:"), std::string::npos) << "every call carried out\n" << run.output;
  const std::string job = qz::test::ReadHostFile(file);
  EXPECT_NE(job.find("BeginEPSF\n["), std::string::npos);
  EXPECT_NE(job.find("\ntrue _qz4jPT_START\n"), std::string::npos);
  gs::Options options;
  options.device = gs::Device::Gray;
  const gs::Result r = gs::Run(job, options);
  ASSERT_TRUE(r.Clean()) << r.Describe();
  ASSERT_EQ(r.rasters.size(), 1u);
  const gs::Raster& page = r.rasters[0];
  // Letter at 600 dpi: the drawable area is the printable area, 4900 x 6400 device
  // pixels beginning 100 from the paper's corner; the figure covers 408..1224 of it
  // across and 4571..5387 down, which at 72 dpi is 61..159 across and 560..658 down
  // on the paper. Its frame is dark, its window (30..70 of 100) light.
  const int left = 61, top = 560, side = 98;
  EXPECT_LT(page.Gray(left + 8, top + side / 2), 100) << "the frame's left side";
  EXPECT_LT(page.Gray(left + side / 2, top + 8), 100) << "the frame's top";
  EXPECT_LT(page.Gray(left + side - 8, top + side - 8), 100) << "the frame's lower-right corner";
  EXPECT_GT(page.Gray(left + side / 2, top + side / 2), 200) << "the window";
  EXPECT_GT(page.Gray(left - 6, top + side / 2), 200) << "left of the figure";
  EXPECT_GT(page.Gray(left + side + 6, top + side / 2), 200) << "right of the figure";
  EXPECT_GT(page.Gray(left + side / 2, top - 6), 200) << "above the figure";
  EXPECT_GT(page.Gray(left + side / 2, top + side + 6), 200) << "below the figure";
  // The pass-through block's grey bar, in points from the printable area's
  // lower-left corner.
  EXPECT_NEAR(page.Gray(502, 639), 128, 40) << "the application's grey bar";
}

TEST_F(MainJob, ThePrinterIsInstalledOnceAndTheJobGoesToItsPortFile) {
  const Result first = QzPrint({}, root_.path());
  ASSERT_EQ(first.status, 0) << first.output;
  EXPECT_NE(first.output.find("Printer \"QZ Printer\" installed"), std::string::npos) << first.output;
  const std::string port = root_.path() + "/output/qzprint.prn";
  EXPECT_NE(first.output.find("Job file: " + port), std::string::npos) << first.output;
  // The job monitor's launcher is found among the system's programs: no message.
  EXPECT_EQ(first.output.find("[message box]"), std::string::npos) << first.output;
  const std::string job = qz::test::ReadHostFile(port);
  EXPECT_EQ(job.rfind(kUel, 0), 0u);
  // The driver's files placed by the first run stay as they are when nothing changed.
  auto placed = [&] {
    for (const auto& e : std::filesystem::recursive_directory_iterator(root_.path()))
      if (e.path().filename() == "QZ2PS3P.so") {
        struct stat st {};
        ::lstat(e.path().c_str(), &st);
        return std::make_pair(e.path().string(), uint64_t(st.st_ino));
      }
    return std::make_pair(std::string(), uint64_t(0));
  };
  const auto before = placed();
  ASSERT_FALSE(before.first.empty());
  const Result second = QzPrint({"--pages", "1"}, root_.path());
  ASSERT_EQ(second.status, 0) << second.output;
  EXPECT_EQ(placed(), before) << "an unchanged driver file is not placed again";
  EXPECT_EQ(second.output.find("installed"), std::string::npos) << "the printer is there already";
  const std::string again = qz::test::ReadHostFile(port);
  EXPECT_EQ(Count(again, "%%Page:"), 1u) << "a file port holds the last job";
  // A bad option is refused before anything is printed.
  EXPECT_EQ(QzPrint({"--copies", "0"}, root_.path()).status, 2);
  EXPECT_EQ(QzPrint({"--paper", "tabloid-xl"}, root_.path()).status, 2);
}

TEST_F(MainJob, ASecureJobLeavesOnlyEncipheredAndDecipheresWithItsPassPhrase) {
  const std::string passphrase = "Ab3$kL9z";
  const std::string file = root_.path() + "/jobs/secure.prn";
  const Result run = QzPrint({"--secure", passphrase, "--pages", "2", "--output", file}, root_.path());
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("Secure job:"), std::string::npos) << run.output;
  const std::string job = qz::test::ReadHostFile(file);
  ASSERT_FALSE(job.empty());
  // Nothing of the job, its pass phrase or its PJL header goes out in clear.
  for (const std::string& clear : {passphrase, std::string("DATA SECURITY"), std::string("@PJL"),
                                   std::string("%!PS-Adobe"), std::string("showpage")})
    EXPECT_EQ(job.find(clear), std::string::npos) << clear;
  const std::vector<uint8_t> bytes(job.begin(), job.end());
  std::string error;
  const auto plain = qz::ReadSecureJob(bytes, passphrase, &error);
  ASSERT_TRUE(plain.has_value()) << error;
  EXPECT_EQ(plain->dataKeyMode, 2u) << "the data is keyed by the pass phrase";
  const std::string header(plain->header.begin(), plain->header.end());
  const std::string data(plain->data.begin(), plain->data.end());
  EXPECT_EQ(header.rfind(std::string(kUel) + "@PJL JOB NAME=\"QZ sample document\"", 0), 0u) << header;
  EXPECT_NE(header.find("@PJL ENTER LANGUAGE = POSTSCRIPT \n"), std::string::npos) << header;
  EXPECT_EQ(header.find("DATA SECURITY"), std::string::npos) << "the filter takes the line out";
  EXPECT_EQ(data.rfind("%!PS-Adobe-3.0\n", 0), 0u);
  EXPECT_EQ(Count(data, "%%Page:"), 2u);
  EXPECT_FALSE(qz::ReadSecureJob(bytes, "Ab3$kL9y").has_value()) << "another pass phrase opens nothing";
  // Records dropped, repeated, moved or cut off: every record deciphers, the job they
  // make is not whole. A longer job has records enough to move.
  {
    const std::string longFile = root_.path() + "/jobs/secure-long.prn";
    const Result longRun = QzPrint({"--secure", passphrase, "--pages", "12", "--output", longFile}, root_.path());
    ASSERT_EQ(longRun.status, 0) << longRun.output;
    const std::string job = qz::test::ReadHostFile(longFile);
    const auto whole = qz::ReadSecureJob(std::vector<uint8_t>(job.begin(), job.end()), passphrase, &error);
    ASSERT_TRUE(whole.has_value()) << error;
    const std::string data(whole->data.begin(), whole->data.end());
    const auto& records = whole->records;
    ASSERT_GE(records.size(), 4u);
    auto span = [&](size_t i) { return job.substr(records[i].offset, records[i].length); };
    auto holds = [&](size_t i, const std::string& text) {
      return data.substr(records[i].plainOffset, records[i].plainLength).find(text) != std::string::npos;
    };
    size_t secondPage = 0;
    while (secondPage < records.size() && !holds(secondPage, "%%Page: 2 2")) ++secondPage;
    ASSERT_LT(secondPage, records.size() - 1);
    const size_t last = records.size() - 1;
    const size_t start = records[0].offset, end = records[last].offset + records[last].length;
    const std::string before = job.substr(0, start);
    std::string all;
    for (size_t i = 0; i <= last; ++i) all += span(i);
    const struct {
      const char* what;
      std::string tampered;
      const char* why;
    } tamperings[] = {
        {"the record of a page dropped",
         before + all.substr(0, records[secondPage].offset - start) +
             job.substr(records[secondPage + 1].offset, end - records[secondPage + 1].offset),
         qz::kJobRecordOutOfPlace},
        {"the record of a page repeated",
         before + all.substr(0, records[secondPage + 1].offset - start) + span(secondPage) +
             job.substr(records[secondPage + 1].offset),
         qz::kJobRecordOutOfPlace},
        {"the last record moved first", before + span(last) + all.substr(0, records[last].offset - start),
         qz::kJobRecordOutOfPlace},
        {"two records swapped", job.substr(0, records[1].offset) + span(2) + span(1) + job.substr(records[3].offset),
         qz::kJobRecordOutOfPlace},
        {"cut after a record", job.substr(0, records[last].offset), qz::kJobAltered},
        {"the last record repeated", job + span(last), qz::kJobRecordOutOfPlace},
    };
    for (const auto& t : tamperings) {
      std::string why;
      EXPECT_FALSE(qz::ReadSecureJob(std::vector<uint8_t>(t.tampered.begin(), t.tampered.end()), passphrase, &why))
          << t.what;
      EXPECT_EQ(why, t.why) << t.what;
  }
  std::string flipped = job;
  flipped[records[1].offset + 40] ^= 1;
  std::string why;
  EXPECT_FALSE(qz::ReadSecureJob(std::vector<uint8_t>(flipped.begin(), flipped.end()), passphrase, &why));
  EXPECT_EQ(why, qz::kJobNotOpened);
  }
  // The device's view of the job renders.
  const gs::Result r = gs::Run(header + data, gs::Options{});
  EXPECT_TRUE(r.Clean()) << r.Describe();
  EXPECT_EQ(r.pages, 2);
  // A pass phrase against the policy is refused with the policy, before printing.
  for (const char* bad : {"short1!", "abcdefgh", "abcdefg1", "Qumbera1!", "aaab1!cd", "ab 1!cde"}) {
    const Result refused = QzPrint({"--secure", bad}, root_.path());
    EXPECT_EQ(refused.status, 2) << bad;
    EXPECT_EQ(refused.output.find("Printed"), std::string::npos) << bad;
  }
  EXPECT_NE(QzPrint({"--secure", "abcdefgh"}, root_.path()).output.find("qzprint: a pass phrase is 8 ASCII letters"),
            std::string::npos);
}

// Jobs under the same pass phrase cannot be spliced: the PJL header of one job before
// the data of another is refused (they name different jobs), and so is every record
// of one job put at the same place in the other. qzdecrypt says so and writes nothing.
// A job name longer than a line's room is cut at a character's boundary on every road:
// twenty-two characters of three bytes keep nineteen in the DSC title (their escapes
// take 228 of its 240 characters) and seventeen in the job name's setup line (within
// 255), and the PJL name keeps them all. A secure job of that name deciphers: its
// header and its data name one job.
TEST_F(MainJob, ALongJobNameIsCutAtACharactersBoundary) {
  const std::string name = "第三四半期の売上報告書と来期の計画案について";
  auto escaped = [&name](size_t characters) {
    std::string out;
    for (size_t i = 0; i < characters * 3; ++i) {
      char octal[8];
      std::snprintf(octal, sizeof octal, "\\%03o", unsigned(static_cast<unsigned char>(name[i])));
      out += octal;
    }
    return out;
  };
  const std::string file = root_.path() + "/jobs/long.prn", secure = root_.path() + "/jobs/long-secure.prn";
  ASSERT_EQ(QzPrint({"--job-name", name, "--pages", "1", "--output", file}, root_.path()).status, 0);
  const std::string job = qz::test::ReadHostFile(file);
  EXPECT_NE(job.find("@PJL JOB NAME=\"" + name + "\"\r\n"), std::string::npos) << job.substr(0, 200);
  EXPECT_NE(job.find("\n%%Title: (" + escaped(19) + ")\n"), std::string::npos) << job.substr(0, 900);
  EXPECT_NE(job.find("statusdict /jobname (" + escaped(17) + ") put end\n"), std::string::npos);
  gs::Options options;
  options.device = gs::Device::Null;
  EXPECT_TRUE(gs::Run(job, options).Clean());
  const std::string phrase = root_.path() + "/jobs/phrase.txt", plain = root_.path() + "/jobs/long-plain.ps";
  std::ofstream(phrase) << "Ab3$kL9z\n";
  ASSERT_EQ(QzPrint({"--job-name", name, "--secure", "Ab3$kL9z", "--pages", "1", "--output", secure}, root_.path())
                .status,
            0);
  const Result decrypted =
      qz::test::RunProgram({QZ_QZDECRYPT, secure, plain}, root_.path() + "/qzdecrypt.log", phrase);
  EXPECT_EQ(decrypted.status, 0) << decrypted.output;
}

TEST_F(MainJob, ASecureJobSplicedFromAnotherIsRefused) {
  const std::string passphrase = "Ab3$kL9z";
  std::string jobs[2];
  std::vector<qz::SecureJob> read(2);
  const char* names[] = {"Alpha report", "Beta (draft) \xC3\xA9t\xC3\xA9"};
  for (int i = 0; i < 2; ++i) {
    const std::string file = root_.path() + "/jobs/job" + std::to_string(i) + ".prn";
    const Result run =
        QzPrint({"--secure", passphrase, "--job-name", names[i], "--pages", "6", "--output", file}, root_.path());
    ASSERT_EQ(run.status, 0) << run.output;
    jobs[i] = qz::test::ReadHostFile(file);
    std::string error;
    auto job = qz::ReadSecureJob(std::vector<uint8_t>(jobs[i].begin(), jobs[i].end()), passphrase, &error);
    ASSERT_TRUE(job.has_value()) << names[i] << ": " << error;
    read[i] = *job;
  }
  const std::string& a = jobs[0];
  const std::string& b = jobs[1];
  auto headerEnd = [](const std::string& job) {
    return 64 + size_t(zrkt::test::PeerReadHeader(std::vector<uint8_t>(job.begin(), job.begin() + 64)).paddedLength);
  };
  struct Splice {
    std::string what, bytes;
    const char* why;
  };
  std::vector<Splice> splices = {
      {"the header of A before the data of B", a.substr(0, headerEnd(a)) + b.substr(headerEnd(b)), qz::kJobMixedHeader},
  };
  const size_t common = std::min(read[0].records.size(), read[1].records.size());
  ASSERT_GE(common, 2u);
  for (size_t k = 0; k < common; ++k) {
    const auto &from = read[0].records[k], &into = read[1].records[k];
    splices.push_back({"record " + std::to_string(k) + " of A in B",
                       b.substr(0, into.offset) + a.substr(from.offset, from.length) + b.substr(into.offset + into.length),
                       qz::kJobRecordOutOfPlace});
  }
  for (const Splice& s : splices) {
    std::string why;
    EXPECT_FALSE(qz::ReadSecureJob(std::vector<uint8_t>(s.bytes.begin(), s.bytes.end()), passphrase, &why)) << s.what;
    EXPECT_EQ(why, s.why) << s.what;
  }
  const std::string spliced = root_.path() + "/jobs/spliced.prn", plainFile = root_.path() + "/jobs/plain.ps";
  const std::string phrase = root_.path() + "/jobs/phrase.txt";
  std::ofstream(phrase) << passphrase << "\n";
  for (const Splice& s : {splices[0], splices[1]}) {
    std::ofstream(spliced, std::ios::binary | std::ios::trunc) << s.bytes;
    const Result decrypted =
        qz::test::RunProgram({QZ_QZDECRYPT, spliced, plainFile}, root_.path() + "/qzdecrypt.log", phrase);
    EXPECT_EQ(decrypted.status, 1) << s.what;
    EXPECT_NE(decrypted.output.find(s.why), std::string::npos) << s.what << "\n" << decrypted.output;
    EXPECT_NE(::access(plainFile.c_str(), F_OK), 0) << s.what << ": nothing is written";
  }
}

// A secure job cut anywhere is refused, whatever pass phrase is given: cut after its
// header's document, its data document alone, cut after any stream record or inside
// one. qzdecrypt says so and writes nothing; the whole job deciphers, into a file
// that is the user's alone.
TEST_F(MainJob, ASecureJobCutAnywhereIsRefused) {
  const std::string passphrase = "Ab3$kL9z", file = root_.path() + "/jobs/secure.prn";
  const Result run = QzPrint({"--secure", passphrase, "--pages", "3", "--output", file}, root_.path());
  ASSERT_EQ(run.status, 0) << run.output;
  const std::string job = qz::test::ReadHostFile(file);
  std::string error;
  const auto whole = qz::ReadSecureJob(std::vector<uint8_t>(job.begin(), job.end()), passphrase, &error);
  ASSERT_TRUE(whole.has_value()) << error;
  ASSERT_GE(whole->records.size(), 2u);
  // Where the header's document ends: its header gives its length.
  const auto fields = zrkt::test::PeerReadHeader(std::vector<uint8_t>(job.begin(), job.begin() + 64));
  const size_t dataDoc = 64 + size_t(fields.paddedLength), firstRecord = whole->records[0].offset;
  ASSERT_LT(dataDoc, firstRecord);
  struct Cut {
    std::string what, bytes;
  };
  std::vector<Cut> cuts = {
      {"cut after the header's document", job.substr(0, dataDoc)},
      {"the data document alone", job.substr(dataDoc, firstRecord - dataDoc)},
      {"cut inside the header's document", job.substr(0, dataDoc / 2)},
      {"cut inside the data document", job.substr(0, (dataDoc + firstRecord) / 2)},
      {"cut one byte short", job.substr(0, job.size() - 1)},
  };
  const size_t last = whole->records.size() - 1;
  for (size_t i : {size_t(1), last / 2, last}) {
    const auto& r = whole->records[i];
    cuts.push_back({"cut before record " + std::to_string(i), job.substr(0, r.offset)});
    cuts.push_back({"cut inside record " + std::to_string(i), job.substr(0, r.offset + r.length / 2)});
  }
  const std::string cutFile = root_.path() + "/jobs/cut.prn", plainFile = root_.path() + "/jobs/plain.ps";
  const std::string rightPhrase = root_.path() + "/jobs/right.txt", wrongPhrase = root_.path() + "/jobs/wrong.txt";
  std::ofstream(rightPhrase) << passphrase << "\n";
  std::ofstream(wrongPhrase) << "Zz9#wrong1\n";
  for (const Cut& cut : cuts) {
    std::string why;
    EXPECT_FALSE(qz::ReadSecureJob(std::vector<uint8_t>(cut.bytes.begin(), cut.bytes.end()), passphrase, &why))
        << cut.what;
  }
  // qzdecrypt refuses a cut job with either pass phrase and writes nothing.
  for (const Cut& cut : {cuts[0], cuts[1], cuts.back()}) {
    std::ofstream(cutFile, std::ios::binary | std::ios::trunc) << cut.bytes;
    for (const std::string& phrase : {rightPhrase, wrongPhrase}) {
      const Result decrypted =
          qz::test::RunProgram({QZ_QZDECRYPT, cutFile, plainFile}, root_.path() + "/qzdecrypt.log", phrase);
      EXPECT_EQ(decrypted.status, 1) << cut.what << "\n" << decrypted.output;
      EXPECT_EQ(decrypted.output.find("Deciphered"), std::string::npos) << cut.what;
      EXPECT_NE(::access(plainFile.c_str(), F_OK), 0) << cut.what << ": nothing is written";
    }
  }
  const Result decrypted =
      qz::test::RunProgram({QZ_QZDECRYPT, file, plainFile}, root_.path() + "/qzdecrypt.log", rightPhrase);
  ASSERT_EQ(decrypted.status, 0) << decrypted.output;
  struct stat st {};
  ASSERT_EQ(::stat(plainFile.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the plain job is the user's alone";
  // The plain job never takes the job's place, whatever name or link leads to it.
  const std::string sameByLink = root_.path() + "/jobs/link.prn", sameByName = root_.path() + "/jobs/hard.prn";
  ASSERT_EQ(::symlink(file.c_str(), sameByLink.c_str()), 0);
  ASSERT_EQ(::link(file.c_str(), sameByName.c_str()), 0);
  for (const std::string& out : {file, sameByLink, sameByName}) {
    const Result refused =
        qz::test::RunProgram({QZ_QZDECRYPT, file, out}, root_.path() + "/qzdecrypt.log", rightPhrase);
    EXPECT_EQ(refused.status, 2) << out << "\n" << refused.output;
    EXPECT_NE(refused.output.find("is the job file"), std::string::npos) << refused.output;
  }
  EXPECT_EQ(qz::test::ReadHostFile(file), job);
}

// A job that does not fit on the output's file system leaves the earlier job file as
// it was, and qzprint names the cause; the job is copied there from the machine root's
// file system, beside the file, and nothing of it stays.
TEST_F(MainJob, AFullDiskKeepsTheEarlierJobFileAndNamesTheCause) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: a small file system is mounted";
  const std::string small = root_.path() + "/small", file = small + "/report.prn";
  ASSERT_EQ(::mkdir(small.c_str(), 0700), 0);
  if (::mount("qztest", small.c_str(), "tmpfs", 0, "size=16k") != 0)
    GTEST_SKIP() << "a tmpfs cannot be mounted here: " << std::strerror(errno);
  std::ofstream(file) << "the earlier job";
  const Result run = QzPrint({"--pages", "2", "--no-render", "--output", file}, root_.path());
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("There is not enough space on the disk."), std::string::npos) << run.output;
  EXPECT_EQ(qz::test::ReadHostFile(file), "the earlier job");
  size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(small)) entries += e.path() != file;
  EXPECT_EQ(entries, 0u);
  ::umount2(small.c_str(), MNT_DETACH);
}

// A job that fits on the output's disk while its pictures do not (two of four would):
// the job stands (exit 0), no picture of it stays beside it, and one line says why in
// the system's words for a full disk.
TEST_F(MainJob, PicturesThatDoNotFitLeaveNoneAndTheJobStands) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: a small file system is mounted";
  ASSERT_TRUE(qz::test::Installed({"gs"})) << "the pages are rendered";
  // The sizes of the job and its pictures, printed where there is room.
  const std::string roomy = root_.path() + "/roomy/week.prn";
  std::filesystem::create_directories(root_.path() + "/roomy");
  const std::vector<std::string> options = {QZ_QZPRINT, "--root", root_.path(), "--pages", "4", "--job-name", "Week"};
  auto print = [&](const std::string& file) {
    std::vector<std::string> all = options;
    all.insert(all.end(), {"--output", file});
    return qz::test::RunProgram(all, root_.path() + "/p.log");
  };
  const Result measured = print(roomy);
  ASSERT_EQ(measured.status, 0) << measured.output;
  const std::vector<std::string> pictures = qz::test::ListedPictures(measured.output);
  ASSERT_EQ(pictures.size(), 4u) << measured.output;
  auto pages = [](uintmax_t bytes) { return (bytes + 4095) / 4096 * 4096; };
  uintmax_t room = pages(std::filesystem::file_size(roomy)) + 8192;  // the folders' marks
  for (size_t n = 0; n < 2; ++n) room += pages(std::filesystem::file_size(pictures[n]));
  if (std::filesystem::file_size(pictures[2]) <= 8192) GTEST_SKIP() << "a picture takes too little room to tell";

  const std::string small = root_.path() + "/small", file = small + "/week.prn";
  ASSERT_EQ(::mkdir(small.c_str(), 0700), 0);
  if (::mount("qztest", small.c_str(), "tmpfs", 0, ("size=" + std::to_string(room)).c_str()) != 0)
    GTEST_SKIP() << "a tmpfs cannot be mounted here: " << std::strerror(errno);
  const Result run = print(file);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(qz::test::ListedPictures(run.output).empty()) << run.output;
  EXPECT_NE(run.output.find("No pictures of the pages: "), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("There is not enough space on the disk."), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("No space left on device"), std::string::npos) << run.output;
  EXPECT_EQ(gs::Run(qz::test::ReadHostFile(file)).pages, 4) << "the job is whole";
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::recursive_directory_iterator(small))
    if (e.path() != file) left.push_back(e.path().string());
  EXPECT_TRUE(left.empty()) << left.front() << " is left";
  ::umount2(small.c_str(), MNT_DETACH);
}

// A machine root on a full disk at a job's start: the job cannot be numbered, and the
// line names the cause and the database once, with the error's number once.
TEST_F(MainJob, AFullRootAtAJobsStartNamesTheCauseOnce) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: a small file system is mounted";
  const std::string small = root_.path() + "/small", root = small + "/root";
  ASSERT_EQ(::mkdir(small.c_str(), 0700), 0);
  if (::mount("qztest", small.c_str(), "tmpfs", 0, "size=8m") != 0)
    GTEST_SKIP() << "a tmpfs cannot be mounted here: " << std::strerror(errno);
  // The runs' log lies beside the small file system.
  auto run = [&](const std::vector<std::string>& args) {
    std::vector<std::string> all = {QZ_QZPRINT, "--root", root, "--no-render"};
    all.insert(all.end(), args.begin(), args.end());
    return qz::test::RunProgram(all, root_.path() + "/full.log");
  };
  const Result installed = run({"--list-bins"});
  ASSERT_EQ(installed.status, 0) << installed.output;
  {
    // The rest of the disk is filled.
    std::ofstream filler(small + "/filler", std::ios::binary);
    const std::string block(1 << 16, 'x');
    while (filler.write(block.data(), std::streamsize(block.size()))) {
    }
  }
  const Result full = run({"--pages", "1"});
  EXPECT_EQ(full.status, 1) << full.output;
  EXPECT_NE(full.output.find("There is not enough space on the disk. (error 112)"), std::string::npos) << full.output;
  EXPECT_EQ(full.output.find("(error 112) (error 112)"), std::string::npos) << full.output;
  ::umount2(small.c_str(), MNT_DETACH);
}

// A disk out of inodes is a full disk: whichever file the job then cannot make (a folder
// of the root, the journal of a 2-up job, the watermark list, the spool file), the
// line says there is no room, as for a disk out of blocks.
TEST_F(MainJob, ADiskOutOfInodesIsNamedAsAFullDisk) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: a small file system is mounted";
  const std::string small = root_.path() + "/small", root = small + "/root";
  ASSERT_EQ(::mkdir(small.c_str(), 0700), 0);
  if (::mount("qztest", small.c_str(), "tmpfs", 0, "size=64m,nr_inodes=1000") != 0)
    GTEST_SKIP() << "a tmpfs cannot be mounted here: " << std::strerror(errno);
  auto run = [&](const std::vector<std::string>& args) {
    std::vector<std::string> all = {QZ_QZPRINT, "--root", root, "--no-render"};
    all.insert(all.end(), args.begin(), args.end());
    return qz::test::RunProgram(all, root_.path() + "/inodes.log");
  };
  ASSERT_EQ(run({"--pages", "1"}).status, 0);
  // Every inode but `left` taken by empty files; the user's folder made anew each time.
  auto leave = [&](int left) {
    std::filesystem::remove_all(small + "/fill");
    std::filesystem::remove_all(root + "/c/Documents and Settings");
    ASSERT_EQ(::mkdir((small + "/fill").c_str(), 0700), 0);
    struct statvfs vfs {};
    ASSERT_EQ(::statvfs(small.c_str(), &vfs), 0);
    for (long i = 0; i + left < long(vfs.f_favail); ++i)
      ASSERT_GE(::close(::open((small + "/fill/" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT, 0600)), 0);
  };
  for (int left = 0; left <= 6; ++left)
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--nup", "2", "--pages", "2"}, {"--watermark", "Inodes", "--pages", "1"}}) {
      SCOPED_TRACE(std::to_string(left) + " inodes left, " + args[0]);
      leave(left);
      const Result r = run(args);
      if (r.status == 0) continue;  // room enough for this job
      EXPECT_EQ(r.status, 1) << r.output;
      EXPECT_NE(r.output.find("There is not enough space on the disk."), std::string::npos) << r.output;
      EXPECT_EQ(r.output.find("(error 63)"), std::string::npos) << r.output;
      EXPECT_EQ(r.output.find("(error 2)"), std::string::npos) << r.output;
    }
  ::umount2(small.c_str(), MNT_DETACH);
}

// A machine without FreeType: the job still prints (its text calls fail), qzprint names
// the library and why, and nothing aborts. FreeType is hidden from qzprint alone: an
// empty file over the library, in a mount namespace of qzprint's own.
TEST_F(MainJob, WithoutFreeTypeTheTextFailsAndTheLibraryIsNamed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: FreeType is hidden in a mount namespace";
  void* freetype = dlopen(QZ_FREETYPE_LIBRARY, RTLD_LAZY | RTLD_LOCAL);
  ASSERT_NE(freetype, nullptr) << dlerror();
  struct link_map* map = nullptr;
  ASSERT_EQ(dlinfo(freetype, RTLD_DI_LINKMAP, &map), 0);
  char real[PATH_MAX];
  ASSERT_NE(::realpath(map->l_name, real), nullptr) << map->l_name;
  const std::string library = real;
  dlclose(freetype);
  const std::string log = root_.path() + "/hidden.log";
  const std::vector<std::string> apart = {"/usr/bin/unshare", "--mount", "--propagation", "private"};
  std::vector<std::string> probe = apart;
  probe.insert(probe.end(), {"/bin/sh", "-c", "mount --bind /dev/null \"$0\"", library});
  if (const Result r = qz::test::RunProgram(probe, log); r.status != 0)
    GTEST_SKIP() << "no mount namespace of its own can be made here: " << r.output;

  const std::string file = root_.path() + "/jobs/without-freetype.prn";
  std::filesystem::create_directories(root_.path() + "/jobs");
  std::vector<std::string> all = apart;
  // glibc loses the name of a library file it finds too short (a block made on its
  // error path, out of the project's reach): the leak check is off for this run alone.
  all.insert(all.end(), {"/bin/sh", "-c",
                         "mount --bind /dev/null \"$0\" && ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" exec \"$@\"",
                         library, QZ_QZPRINT,
                         "--root", root_.path(), "--no-render", "--pages", "4", "--output", file});
  const Result run = qz::test::RunProgram(all, log);
  // The job is printed as it came out, and the run fails: the text page has no text.
  ASSERT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("drawing calls of the sample failed: FreeType cannot be loaded: "), std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find(QZ_FREETYPE_LIBRARY ": file too short"), std::string::npos)
      << "the file it could not load is named, and why\n" << run.output;
  const std::string job = qz::test::ReadHostFile(file);
  EXPECT_EQ(Count(job, "%%Page:"), 4u);
  const gs::Result r = gs::Run(job, gs::Options{});
  EXPECT_TRUE(r.Clean()) << r.Describe();
  EXPECT_EQ(r.pages, 4);
  // The same job with FreeType there has none of it.
  const Result whole = QzPrint({"--pages", "4", "--output", file}, root_.path());
  ASSERT_EQ(whole.status, 0) << whole.output;
  EXPECT_EQ(whole.output.find("cannot be loaded"), std::string::npos) << whole.output;
}

// The entries under `folder` (links aside) that give the group or others any right.
std::vector<std::string> OpenToOthers(const std::string& folder) {
  std::vector<std::string> open;
  struct stat st {};
  if (::lstat(folder.c_str(), &st) == 0 && (st.st_mode & 077)) open.push_back(folder);
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
    if (::lstat(e.path().c_str(), &st) == 0 && !S_ISLNK(st.st_mode) && (st.st_mode & 077))
      open.push_back(e.path().string());
  return open;
}

// The machine's root is the user's alone: a new root and all it holds are owner-only
// after a job, and so is the job; a root an earlier version left open to others is
// made so; a root that another user owns or may change, or that lies in such a
// folder, is refused with words and nothing is made in it.
TEST_F(MainJob, TheRootIsTheUsersAloneAndAnotherUsersRootIsRefused) {
  namespace fs = std::filesystem;
  const std::string log = root_.path() + "/root-test.log";
  auto print = [&](const std::string& root, std::vector<std::string> args) {
    std::vector<std::string> all = {QZ_QZPRINT, "--root", root, "--no-render", "--pages", "1"};
    all.insert(all.end(), args.begin(), args.end());
    return qz::test::RunProgram(all, log);
  };
  const std::string fresh = root_.path() + "/fresh", job = root_.path() + "/jobs/report.prn";
  fs::create_directories(root_.path() + "/jobs");
  Result run = print(fresh, {"--output", job});
  ASSERT_EQ(run.status, 0) << run.output;
  run = print(fresh, {});  // and the printer's port file
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(OpenToOthers(fresh), std::vector<std::string>{});
  struct stat st {};
  ASSERT_EQ(::stat(job.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the delivered job is the user's alone";

  // A root an earlier version made (known by its registry, without the mark a root's
  // making now leaves) and left open: its layout is made owner-only, and what the user
  // keeps there besides keeps its modes.
  const std::string earlier = root_.path() + "/earlier";
  run = print(earlier, {});
  ASSERT_EQ(run.status, 0) << run.output;
  ASSERT_EQ(::unlink((earlier + "/.qzdriver-root").c_str()), 0);
  fs::create_directories(earlier + "/c/Letters");
  std::ofstream(earlier + "/c/Letters/letter.txt") << "the user's letter";
  for (const char* path : {"", "/c", "/c/TEMP", "/registry", "/c/Letters"}) ::chmod((earlier + path).c_str(), 0755);
  for (const char* path : {"/registry/registry.db", "/c/Letters/letter.txt"}) ::chmod((earlier + path).c_str(), 0644);
  run = print(earlier, {});
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(OpenToOthers(earlier), (std::vector<std::string>{earlier + "/c/Letters", earlier + "/c/Letters/letter.txt"}));

  // A folder that holds anything and is no machine root is refused, and nothing in it
  // changes: not its modes, not a tool's setuid bit.
  const std::string documents = root_.path() + "/documents";
  fs::create_directories(documents + "/shared");
  std::ofstream(documents + "/letter.txt") << "a letter";
  std::ofstream(documents + "/tool") << "#!/bin/sh\n";
  const std::pair<std::string, mode_t> kept[] = {
      {documents, 0755}, {documents + "/shared", 0755}, {documents + "/letter.txt", 0644}, {documents + "/tool", 04755}};
  for (const auto& [path, mode] : kept) ::chmod(path.c_str(), mode);
  run = print(documents, {});
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("is not a machine root"), std::string::npos) << run.output;
  for (const auto& [path, mode] : kept) {
    struct stat now {};
    ASSERT_EQ(::stat(path.c_str(), &now), 0) << path;
    EXPECT_EQ(now.st_mode & 07777, mode) << path;
  }
  EXPECT_FALSE(fs::exists(documents + "/c"));
  EXPECT_FALSE(fs::exists(documents + "/registry"));

  const bool privileged = ::geteuid() == 0;
  const uid_t other = 65534;
  const struct Refused {
    const char* what;
    std::string root;
    const char* holder;  // the folder made first, "" for the root itself
    mode_t mode;
    bool anotherOwner;
    const char* words;
  } refused[] = {
      {"a root that everyone may change", root_.path() + "/open", "", 0777, false, "may be changed by other users"},
      {"a root that the group may change", root_.path() + "/group", "", 0770, false, "may be changed by other users"},
      {"another user's root", root_.path() + "/theirs", "", 0700, true, "belongs to another user"},
      {"a root in another user's folder", root_.path() + "/their-folder/root", "their-folder", 0755, true,
       "belongs to another user"},
      {"a root in a folder everyone may change", root_.path() + "/shared/root", "shared", 0777, false,
       "may be changed by other users"},
  };
  for (const Refused& r : refused) {
    if (r.anotherOwner && !privileged) continue;  // only root gives a folder to another user
    const std::string made = *r.holder ? root_.path() + "/" + r.holder : r.root;
    ASSERT_EQ(::mkdir(made.c_str(), 0700), 0) << r.what;
    ASSERT_EQ(::chmod(made.c_str(), r.mode), 0) << r.what;
    if (r.anotherOwner) ASSERT_EQ(::chown(made.c_str(), other, other), 0) << r.what;
    run = print(r.root, {});
    EXPECT_EQ(run.status, 1) << r.what << "\n" << run.output;
    EXPECT_NE(run.output.find("qzprint: the "), std::string::npos) << r.what << "\n" << run.output;
    EXPECT_NE(run.output.find(r.words), std::string::npos) << r.what << "\n" << run.output;
    EXPECT_NE(run.output.find("print on a root of your own"), std::string::npos) << r.what << "\n" << run.output;
    EXPECT_FALSE(fs::exists(r.root + "/registry")) << r.what << ": nothing is made there";
    EXPECT_FALSE(fs::exists(r.root + "/c")) << r.what << ": nothing is made there";
  }
}

// Without HOME the root is the user's own data folder that the password database
// names; where that home folder does not exist, a folder named for the user alone
// (/tmp/qzdriver-<uid>), never a folder every user shares.
TEST_F(MainJob, WithoutHomeTheRootIsTheUsersOwn) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: qzprint runs as another user (nobody)";
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr || std::filesystem::exists(nobody->pw_dir))
    GTEST_SKIP() << "needs a user \"nobody\" whose home folder does not exist";
  const std::string expected = "/tmp/qzdriver-" + std::to_string(nobody->pw_uid);
  const bool sharedBefore = std::filesystem::exists("/tmp/qzdriver"), ownBefore = std::filesystem::exists(expected);
  const std::string log = root_.path() + "/nobody.log";
  const int logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(logFd, 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(logFd, 1);
    ::dup2(logFd, 2);
    for (const char* name : {"HOME", "XDG_DATA_HOME", "QZ_SYSTEM_ROOT"}) ::unsetenv(name);
    if (::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) _exit(98);
    // A build in a folder only its owner may enter cannot be run by another user.
    if (::access(QZ_QZPRINT, X_OK) != 0) _exit(97);
    ::execl(QZ_QZPRINT, QZ_QZPRINT, "--no-render", "--pages", "1", static_cast<char*>(nullptr));
    _exit(99);
  }
  ::close(logFd);
  int status = 0;
  ::waitpid(pid, &status, 0);
  const std::string output = qz::test::ReadHostFile(log);
  struct stat st {};
  const bool made = ::lstat(expected.c_str(), &st) == 0;
  if (!sharedBefore) std::filesystem::remove_all("/tmp/qzdriver");  // an earlier version's shared root
  if (!ownBefore) std::filesystem::remove_all(expected);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 97)
    GTEST_SKIP() << "the user \"nobody\" cannot reach " << QZ_QZPRINT << " (a folder on its way is closed to others)";
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  EXPECT_NE(output.find("Job file: " + expected + "/"), std::string::npos) << output;
  ASSERT_TRUE(made) << output;
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_uid, nobody->pw_uid);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

// A plain job asks nothing of the machine's other processes: qzprint, traced with
// every process it starts, opens no /proc entry of a process not its own and lists no
// /proc.
TEST_F(MainJob, APlainJobReadsNoOtherProcess) {
  ASSERT_TRUE(qz::test::Installed({"strace"}));
  const std::string strace = qz::test::Which("strace"), trace = root_.path() + "/trace.txt";
  if (const Result probe = qz::test::RunProgram({strace, "-f", "-o", trace, "/bin/true"}, root_.path() + "/probe.log");
      probe.status != 0)
    GTEST_SKIP() << "strace cannot trace a process here: " << probe.output;
  ASSERT_EQ(QzPrint({"--pages", "1"}, root_.path()).status, 0);  // a warm root
  // The leak checker cannot run under a tracer.
  const char* asan = std::getenv("ASAN_OPTIONS");
  ::setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":detect_leaks=0").c_str(), 1);
  const Result run = qz::test::RunProgram({strace, "-f", "-qq", "-e", "trace=open,openat,openat2", "-o", trace,
                                           QZ_QZPRINT, "--root", root_.path(), "--no-render", "--pages", "1"},
                                          root_.path() + "/traced.log");
  ASSERT_EQ(run.status, 0) << run.output;
  std::istringstream lines(qz::test::ReadHostFile(trace));
  std::set<std::string> traced;
  std::vector<std::pair<std::string, std::string>> opened;  // by which process, what
  for (std::string line; std::getline(lines, line);) {
    const std::string pid = line.substr(0, line.find(' '));
    traced.insert(pid);
    const size_t at = line.find("\"/proc");
    if (at != std::string::npos) opened.emplace_back(pid, line.substr(at + 1, line.find('"', at + 1) - at - 1));
  }
  ASSERT_GT(traced.size(), 0u);
  for (const auto& [pid, path] : opened) {
    SCOPED_TRACE(pid + " opened " + path);
    EXPECT_NE(path, "/proc") << "every process is listed";
    EXPECT_NE(path, "/proc/") << "every process is listed";
    const std::string entry = path.substr(6, path.find('/', 6) == std::string::npos ? std::string::npos
                                                                                     : path.find('/', 6) - 6);
    if (!entry.empty() && entry.find_first_not_of("0123456789") == std::string::npos)
      EXPECT_TRUE(traced.count(entry)) << "another process's entry is read";
  }
}

// An install killed between registering the printer and raising its initialise event
// leaves a printer without its data (its settings, the spool hook's name): the next
// job finds it so, initialises it, and its secure job goes out enciphered.
TEST_F(MainJob, APrinterLeftWithoutItsInitialiseEventIsInitialisedByTheNextJob) {
  ASSERT_EQ(QzPrint({"--pages", "1"}, root_.path()).status, 0);
  qz::PrinterSetup setup = qz::DefaultPrinterSetup();
  setup.portName = u"FILE:" + qz::WindowsPath(root_.path() + "/output/qzprint.prn");
  ASSERT_TRUE(qz::RemovePrinter(setup.printerName));
  ASSERT_TRUE(qz::RegisterPrinter(setup));
  ASSERT_FALSE(qz::PrinterInitialized(setup.printerName));

  const std::string passphrase = "Ab3$kL9z", file = root_.path() + "/jobs/after-repair.prn";
  const Result run = QzPrint({"--secure", passphrase, "--pages", "1", "--output", file}, root_.path());
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("was not completely installed: initialised again"), std::string::npos) << run.output;
  qz::ResetSpoolerCache();
  EXPECT_TRUE(qz::PrinterInitialized(setup.printerName));
  const std::string job = qz::test::ReadHostFile(file);
  for (const std::string& clear : {passphrase, std::string("DATA SECURITY"), std::string("%!PS-Adobe")})
    EXPECT_EQ(job.find(clear), std::string::npos) << clear;
  std::string error;
  EXPECT_TRUE(qz::ReadSecureJob(std::vector<uint8_t>(job.begin(), job.end()), passphrase, &error).has_value())
      << error;
  // A whole printer is left as it is.
  const Result again = QzPrint({"--pages", "1"}, root_.path());
  EXPECT_EQ(again.status, 0) << again.output;
  EXPECT_EQ(again.output.find("initialised again"), std::string::npos) << again.output;
}

}  // namespace

// With the printer's own settings a face of a printer font's widths comes out in that
// font; with --no-printer-fonts it is downloaded. The table's faces come out in the
// printer's fonts either way.
TEST_F(MainJob, TheTextPageShowsItsLinesWhereTheDocumentPutThemInTheFontsExpected) {
  for (const bool printerFonts : {true, false}) {
    SCOPED_TRACE(printerFonts ? "the printer's settings" : "--no-printer-fonts");
    const std::string file = root_.path() + "/jobs/text.prn";
    std::vector<std::string> args = {"--pages", "4", "--output", file};
    if (!printerFonts) args.push_back("--no-printer-fonts");
    const Result run = QzPrint(args, root_.path());
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output.find("Note:"), std::string::npos) << "every call carried out\n" << run.output;
    const std::string job = qz::test::ReadHostFile(file);
    gs::Options options;
    options.device = gs::Device::Text;
    options.extraArgs = {"-dTextFormat=0"};
    const gs::Result r = gs::Run(job, options);
    ASSERT_TRUE(r.Clean()) << r.Describe();
    // The fourth page's runs: where each starts (points from the paper's top-left
    // corner, on the baseline) and its font.
    size_t page = 0;
    for (int i = 0; i < 4 && page != std::string::npos; ++i) page = r.text.find("<page>", page + (i ? 1 : 0));
    ASSERT_NE(page, std::string::npos) << r.text.substr(0, 300);
    const std::string text = r.text.substr(page, r.text.find("</page>", page) - page);
    std::map<std::pair<int, int>, std::string> runs;
    const std::regex span("<span bbox=\"(-?[0-9]+) (-?[0-9]+) [^\"]*\" font=\"([^\"]*)\"");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), span); it != std::sregex_iterator(); ++it)
      runs.emplace(std::make_pair(std::stoi((*it)[1]), std::stoi((*it)[2])), (*it)[3]);
    size_t count = 0;
    const qz::TextPageLine* lines = qz::TextPageLines(&count);
    ASSERT_GT(count, 0u);
    // The device origin lies at the printable area's corner, the same for every line.
    const auto first = runs.begin();
    ASSERT_NE(first, runs.end()) << text.substr(0, 500);
    int dx = 0, dy = 0;
    for (const auto& [at, font] : runs)
      if (std::abs(at.second - lines[0].y - 12) <= 12 && std::abs(at.first - lines[0].x - 12) <= 12) {
        dx = at.first - lines[0].x, dy = at.second - lines[0].y;
        break;
      }
    for (size_t i = 0; i < count; ++i) {
      const qz::TextPageLine& l = lines[i];
      const auto found = runs.find({l.x + dx, l.y + dy});
      ASSERT_NE(found, runs.end()) << "line " << i << " at " << l.x + dx << "," << l.y + dy << "\n" << text.substr(0, 3000);
      if (l.face == u"Arial")
        EXPECT_EQ(found->second, "Helvetica") << "line " << i << ": the printer's font stands in";
      else if (l.face == u"Liberation Serif" && printerFonts)
        EXPECT_EQ(found->second, "Times-Roman") << "line " << i << ": the printer's font of its widths";
      else
        EXPECT_EQ(found->second.rfind(l.face == u"Liberation Serif" ? "Liberation" : "DejaVu", 0), 0u)
            << "line " << i << ": the downloaded face, " << found->second;
    }
  }
}
// The sample's lines in the faces the printer's font table names (the first page's
// heading in Helvetica and its line in Times New Roman, the text page's Arial lines)
// come back as text; every font the job downloads is listed once among its supplied
// resources and shown with on some page.
TEST_F(MainJob, CoreFaceLinesReadBackAsTextAndEveryDownloadedFontIsUsed) {
  const std::string file = root_.path() + "/jobs/faces.prn";
  const Result run = QzPrint({"--pages", "5", "--output", file}, root_.path());
  ASSERT_EQ(run.status, 0) << run.output;
  const std::string job = qz::test::ReadHostFile(file);
  gs::Options options;
  options.device = gs::Device::Text;
  const gs::Result r = gs::Run(job, options);
  ASSERT_TRUE(r.Clean()) << r.Describe();
  std::vector<std::string> expected = {"QZ sample document, page 1", "Printed through GDI on a printer device context.",
                                       "QZ sample document, page 5"};
  size_t count = 0;
  const qz::TextPageLine* lines = qz::TextPageLines(&count);
  for (size_t i = 0; i < count; ++i)
    if (lines[i].face == u"Arial" && lines[i].text.find(u'\u20AC') == std::u16string::npos)
      expected.push_back(qz::Narrow(lines[i].text));
  for (const std::string& line : expected) EXPECT_NE(r.text.find(line), std::string::npos) << line << "\n" << r.text;

  // The supplied fonts: each listed once, each selected.
  const size_t list = job.rfind("\n%%DocumentSuppliedResources:");
  ASSERT_NE(list, std::string::npos);
  std::vector<std::string> fonts;
  std::istringstream in(job.substr(list + 1));
  std::string line;
  for (bool first = true; std::getline(in, line); first = false) {
    if (!first && line.rfind("%%+", 0) != 0) break;
    const size_t font = line.find("font ");
    if (font != std::string::npos) fonts.push_back(line.substr(font + 5, line.find_last_not_of("\r ") - font - 4));
  }
  ASSERT_FALSE(fonts.empty()) << "the text page downloads DejaVu Sans";
  std::set<std::string> distinct(fonts.begin(), fonts.end());
  EXPECT_EQ(distinct.size(), fonts.size());
  for (std::string name : fonts) {
    // A composite font's sub-fonts (its name, "_" and three digits) are shown through it.
    const size_t n = name.size();
    if (n > 4 && name[n - 4] == '_' && name.find_first_not_of("0123456789", n - 3) == std::string::npos &&
        distinct.count(name.substr(0, n - 4)))
      name.resize(n - 4);
    EXPECT_NE(job.find("/" + name + " MF"), std::string::npos) << name << " is never shown with";
  }
}

namespace {

// The pixels of a PNG picture, row by row (cairo's ARGB32); none for a file that is no PNG.
std::vector<uint32_t> PngPixels(const std::string& png) {
  std::vector<uint32_t> all;
  cairo_surface_t* s = cairo_image_surface_create_from_png(png.c_str());
  if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
    cairo_surface_flush(s);
    const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s),
              stride = cairo_image_surface_get_stride(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint32_t px;
        std::memcpy(&px, data + size_t(y) * size_t(stride) + size_t(x) * 4, 4);
        all.push_back(px);
      }
  }
  cairo_surface_destroy(s);
  return all;
}

class MainJobWatermark : public qz::test::MachineTest {};

// The user's list as the profile calls read it.
std::u16string ListItem(int n) {
  WCHAR value[300] = {};
  const std::u16string key = u"Item" + qz::Widen(std::to_string(n));
  GetPrivateProfileStringW(u"QUMBERA q-LAMBRA340-460 QZ-PSL3", key.c_str(), u"", value, 300,
                           u"C:\\Documents and Settings\\User\\My Documents\\QZWATER.INI");
  return value;
}

// A watermark's turned text as Ghostscript's text device gives it: it comes out line
// by line, each character struck more than once where the face has no bold; compared
// without blanks and repeats.
std::string Squeezed(const std::string& in) {
  std::string out;
  for (char c : in)
    if (c != ' ' && c != '\n' && c != '\r' && (out.empty() || out.back() != c)) out += c;
  return out;
}

TEST_F(MainJobWatermark, TheWatermarkJoinsTheListAndThePreviewRenders) {
  const std::string file = root_.path() + "/jobs/marked.prn", preview = root_.path() + "/preview.png";
  const std::string text = "Draft (v2) \\ final";
  const Result run = QzPrint({"--watermark", text, "--watermark-angle", "-45", "--watermark-size", "48",
                              "--watermark-first-page-only", "--watermark-preview", preview, "--pages", "2",
                              "--output", file},
                             root_.path());
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("is item 1 of the list"), std::string::npos) << run.output;
  EXPECT_EQ(ListItem(1), u"0,0,160,160,160,3150,700,0,0,48,Arial," + qz::Widen(text));
  const std::string png = qz::test::ReadHostFile(preview);
  ASSERT_GT(png.size(), 100u);
  EXPECT_EQ(png.substr(1, 3), "PNG");
  // The UI DLL's end-of-page event draws it on the first page only.
  const std::string job = qz::test::ReadHostFile(file);
  gs::Options options;
  options.device = gs::Device::Null;
  const gs::Result r = gs::Run(job, options);
  EXPECT_TRUE(r.Clean()) << r.Describe();
  EXPECT_EQ(r.pages, 2);
  options.device = gs::Device::Text;
  const gs::Result t = gs::Run(job, options);
  ASSERT_TRUE(t.Clean()) << t.Describe();
  EXPECT_EQ(Count(Squeezed(t.text), Squeezed(text)), 1u) << t.text;
  // A second watermark takes the number after the last.
  ASSERT_EQ(QzPrint({"--watermark", "SECOND", "--pages", "1", "--output", file}, root_.path()).status, 0);
  EXPECT_EQ(ListItem(2).substr(ListItem(2).size() - 6), u"SECOND");
  EXPECT_EQ(ListItem(1).substr(ListItem(1).size() - text.size()), qz::Widen(text));
  // A text that ends in a blank is saved as typed, and prints.
  const Result blank = QzPrint({"--watermark", "DRAFT ", "--pages", "1", "--output", file}, root_.path());
  ASSERT_EQ(blank.status, 0) << blank.output;
  EXPECT_EQ(ListItem(3).substr(ListItem(3).size() - 7), u",DRAFT ");
  options.device = gs::Device::Null;
  EXPECT_TRUE(gs::Run(qz::test::ReadHostFile(file), options).Clean());
  // Bad options are refused before anything prints.
  for (const std::vector<std::string>& bad : {std::vector<std::string>{"--watermark", ""},
                                             {"--watermark", "X", "--watermark-angle", "91"},
                                             {"--watermark", "X", "--watermark-size", "0"},
                                             {"--watermark-preview", preview}})
    EXPECT_EQ(QzPrint(bad, root_.path()).status, 2) << bad.back();
}

// A watermark is one line, as the Layout page's text box takes it: a line break typed
// in the text is dropped there as in the box, the list and the job's mark agree, and
// the pages carry the text said. A text of line breaks alone is refused.
TEST_F(MainJobWatermark, AWatermarkIsOneLineAsTheLayoutPageTakesIt) {
  const std::string file = root_.path() + "/jobs/lines.prn";
  for (const char* typed : {"DRAFT\nCOPY", "DRAFT\r\nCOPY\n"}) {
    // Turned down the page, the text device reads its letters in order.
    const Result run =
        QzPrint({"--watermark", typed, "--watermark-angle", "-45", "--pages", "1", "--output", file}, root_.path());
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("Watermark \"DRAFTCOPY\" is item 1 of the list"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("not in the watermark list"), std::string::npos) << run.output;
    EXPECT_EQ(ListItem(1).substr(ListItem(1).size() - 10), u",DRAFTCOPY");
    gs::Options options;
    options.device = gs::Device::Text;
    const gs::Result t = gs::Run(qz::test::ReadHostFile(file), options);
    ASSERT_TRUE(t.Clean()) << t.Describe();
    EXPECT_EQ(Count(Squeezed(t.text), Squeezed("DRAFTCOPY")), 1u) << t.text;
  }
  const Result breaks = QzPrint({"--watermark", "\n\r\n"}, root_.path());
  EXPECT_EQ(breaks.status, 2);
  EXPECT_NE(breaks.output.find("a text of line breaks alone: the watermark is one line"), std::string::npos)
      << breaks.output;
}

// The pictures qzprint renders show what the page prints: the watermark on a turned
// page and on every layout, as on a portrait one (its pattern is finer than a dot of
// the pictures). Each first picture with the watermark against the same without it.
TEST_F(MainJobWatermark, ThePicturesShowTheWatermarkOnEveryLayout) {
  ASSERT_TRUE(qz::test::Installed({"gs"})) << "the pages are rendered";
  const std::vector<std::vector<std::string>> layouts = {
      {}, {"--orientation", "landscape"}, {"--nup", "2"}, {"--nup", "6"}, {"--booklet"}};
  for (const std::vector<std::string>& layout : layouts) {
    const std::string name = layout.empty() ? "portrait" : layout.front().substr(2) + (layout.size() > 1 ? layout[1] : "");
    SCOPED_TRACE(name);
    std::vector<uint32_t> first[2];
    for (int marked = 0; marked < 2; ++marked) {
      std::vector<std::string> args = {QZ_QZPRINT, "--root", root_.path(), "--pages", "2",
                                       "--output", root_.path() + "/" + name + std::to_string(marked) + ".prn"};
      args.insert(args.end(), layout.begin(), layout.end());
      if (marked) args.insert(args.end(), {"--watermark", "DRAFT"});
      const Result run = qz::test::RunProgram(args, root_.path() + "/qzprint.log");
      ASSERT_EQ(run.status, 0) << run.output;
      const std::vector<std::string> listed = qz::test::ListedPictures(run.output);
      ASSERT_FALSE(listed.empty()) << run.output;
      first[marked] = PngPixels(listed.front());
    }
    ASSERT_EQ(first[0].size(), first[1].size());
    ASSERT_FALSE(first[0].empty());
    size_t differ = 0;
    for (size_t i = 0; i < first[0].size(); ++i) differ += first[0][i] != first[1][i] ? 1 : 0;
    EXPECT_GT(differ, 500u) << "the watermark changes the picture";
  }
}

// The watermark goes whole into every layout's cell: on the first sheet of a job in
// each layout, the cell's watermark (its grey, which the sample's pages do not hold) is
// the 1-up page's, turned and scaled: its ink on a grid over its box is the same, in
// scripts drawn as characters and in those shaped with their marks (a clip cut to the
// letters' box took the marks above and below it). The texts are short enough that
// no page's edge cuts them.
TEST_F(MainJobWatermark, EachLayoutsCellHoldsThePagesWatermarkWhole) {
  ASSERT_TRUE(qz::test::Installed({"gs"})) << "the pages are rendered";
  const std::string texts[] = {
      "DRAFT",
      "\u0633\u0650\u0631\u0651\u0650\u064A\u0651\u064C \u0644\u0650\u0644\u0652\u063A\u064E\u0627\u064A\u064E"
      "\u0629\u0650",                                             // Arabic, vowelled
      "a\u0301\u0302\u0303\u0304\u0306 DRAFT",                      // a letter with five marks stacked
      "\u091C\u093C\u0930\u0942\u0930\u0940",                      // Devanagari, its dotted letter decomposed
      "\u0E25\u0E31\u0E1A\u0E17\u0E35\u0E48\u0E2A\u0E38\u0E14",  // Thai, marks above and below
      "\u793E\u5916\u79D8",                                      // CJK
  };
  const std::vector<std::vector<std::string>> layouts = {
      {}, {"--nup", "2"}, {"--nup", "4"}, {"--booklet"}, {"--orientation", "landscape"}};
  constexpr int kWatermarkGrey = 161, kGrid = 24;
  gs::Options options;
  options.device = gs::Device::Gray;
  options.resolution = 150;
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    std::vector<bool> page;  // the 1-up page's watermark
    for (const std::vector<std::string>& layout : layouts) {
      const std::string name = layout.empty() ? "1-up" : layout.front().substr(2) + (layout.size() > 1 ? "-" + layout[1] : "");
      SCOPED_TRACE(name);
      const std::string file = root_.path() + "/jobs/" + name + ".prn";
      std::vector<std::string> args = {"--watermark", text, "--pages", "1", "--output", file};
      args.insert(args.end(), layout.begin(), layout.end());
      const Result run = QzPrint(args, root_.path());
      ASSERT_EQ(run.status, 0) << run.output;
      const gs::Result r = gs::Run(qz::test::ReadHostFile(file), options);
      ASSERT_TRUE(r.Clean()) << r.Describe();
      ASSERT_FALSE(r.rasters.empty());
      const gs::Raster& sheet = r.rasters[0];
      const auto ink = [&](int x, int y) { return std::abs(sheet.Gray(x, y) - kWatermarkGrey) <= 2; };
      if (layout.empty()) {
        page = shaped_peer::InkGrid(sheet.width, sheet.height, ink, kGrid, kGrid);
        ASSERT_FALSE(page.empty()) << "the 1-up page has its watermark";
        continue;
      }
      // The sheet's cells: two halves, or four quarters, or the sheet; each cell that
      // holds a watermark, in each quarter turn, against the page's.
      const int across = layout.back() == "4" ? 2 : 1, down = layout.front() == "--orientation" ? 1 : 2;
      const int cw = sheet.width / across, ch = sheet.height / down;
      int cells = 0;
      for (int cell = 0; cell < across * down; ++cell) {
        const int cx = cell % across * cw, cy = cell / across * ch;
        double best = 0;
        for (int turn = 0; turn < 4; ++turn) {
          const bool sideways = turn % 2 == 1;
          const std::vector<bool> grid = shaped_peer::InkGrid(
              sideways ? ch : cw, sideways ? cw : ch,
              [&](int x, int y) {
                switch (turn) {
                  case 0: return ink(cx + x, cy + y);
                  case 1: return ink(cx + cw - 1 - y, cy + x);
                  case 2: return ink(cx + cw - 1 - x, cy + ch - 1 - y);
                  default: return ink(cx + y, cy + ch - 1 - x);
                }
              },
              kGrid, kGrid);
          if (grid.empty()) break;
          best = std::max(best, shaped_peer::Likeness(grid, page));
        }
        if (best == 0) continue;
        ++cells;
        // Whole, 0.89 to 0.99 (the marks' thin strokes fall on the grid otherwise at
        // another scale and turn); cut to the letters' box, 0.40 to 0.75.
        EXPECT_GT(best, 0.85) << "cell " << cell;
      }
      EXPECT_GT(cells, 0) << "a cell holds the watermark";
    }
  }
}

// The dark pixels of a preview (PNG) or of a page rendered, as one string.
std::string PreviewInk(const std::string& png) {
  std::string ink;
  for (const uint32_t px : PngPixels(png)) {
    const int grey = (int((px >> 16) & 0xFF) + int((px >> 8) & 0xFF) + int(px & 0xFF)) / 3;
    ink += grey < 224 ? '#' : '.';
  }
  return ink;
}

// The grey of every pixel of a job's pages rendered.
std::string PageGrey(const std::string& job) {
  gs::Options o;
  o.device = gs::Device::Gray;
  o.resolution = 50;
  const gs::Result r = gs::Run(job, o);
  EXPECT_TRUE(r.Clean()) << r.Describe();
  std::string grey;
  for (const gs::Raster& page : r.rasters)
    for (int y = 0; y < page.height; ++y)
      for (int x = 0; x < page.width; ++x) grey += char(page.Gray(x, y));
  return grey;
}

std::string PageInk(const std::string& job) {
  std::string ink = PageGrey(job);
  for (char& c : ink) c = (unsigned char)c < 224 ? '#' : '.';
  return ink;
}

long Differing(const std::string& a, const std::string& b) {
  long n = 0;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) n += a[i] != b[i];
  return n + long(std::max(a.size(), b.size()) - std::min(a.size(), b.size()));
}

// A watermark in a script the watermark's face (Arial, Liberation Sans here) lacks
// prints its letters, from a face of the machine that holds them, on the page and in
// the preview: Japanese and Arabic. Each is set beside a watermark of its first letter
// repeated as often: boxes for the letters would print the two alike, letters do not.
TEST_F(MainJobWatermark, AWatermarkInAnotherScriptPrintsItsLetters) {
  const struct {
    std::string text, same;  // the text, and its first letter as many times
  } rows[] = {{"\u793E\u5916\u79D8", "\u793E\u793E\u793E"},
              {"\u0645\u0633\u0648\u062F\u0629", "\u0645\u0645\u0645\u0645\u0645"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    std::map<std::string, std::pair<std::string, std::string>> inks;  // text: preview, page
    for (const std::string& text : {row.text, row.same}) {
      const std::string file = root_.path() + "/jobs/marked.prn", preview = root_.path() + "/preview.png";
      const Result run = QzPrint({"--watermark", text, "--watermark-angle", "0", "--watermark-size", "96",
                                  "--watermark-preview", preview, "--pages", "1", "--output", file},
                                 root_.path());
      ASSERT_EQ(run.status, 0) << run.output;
      // Arabic is joined and put in order: no note names it.
      EXPECT_EQ(run.output.find("Note: the watermark's"), std::string::npos) << run.output;
      const std::string job = qz::test::ReadHostFile(file);
      inks[text] = {PreviewInk(preview), PageInk(job)};
    }
    const auto& [preview, page] = inks[row.text];
    const auto& [previewSame, pageSame] = inks[row.same];
    ASSERT_FALSE(preview.empty()) << "the preview reads back";
    EXPECT_GT(std::count(preview.begin(), preview.end(), '#'), 100);
    EXPECT_GT(Differing(preview, previewSame), 100) << "the preview's letters are the text's own";
    EXPECT_GT(Differing(page, pageSame), 50) << "the page's letters are the text's own";
  }
}

// Vietnamese typed with combining tone marks (as its keyboard types them) prints on the
// page and in the preview as the same words typed precomposed do, with no note.
TEST_F(MainJobWatermark, AWatermarkTypedWithCombiningMarksPrintsAsTypedWhole) {
  const std::string file = root_.path() + "/jobs/marked.prn", preview = root_.path() + "/preview.png";
  const auto print = [&](const std::string& text) {
    const Result run = QzPrint({"--watermark", text, "--watermark-angle", "0", "--watermark-size", "96",
                                "--watermark-preview", preview, "--pages", "1", "--output", file},
                               root_.path());
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output.find("Note: the watermark's"), std::string::npos) << run.output;
    return std::make_pair(PreviewInk(preview), PageInk(qz::test::ReadHostFile(file)));
  };
  const struct {
    std::string typed, whole;
  } rows[] = {{"Ba\u0309n nha\u0301p", "B\u1EA3n nh\u00E1p"},
              {"Ta\u0300i lie\u0302\u0323u ma\u0302\u0323t", "T\u00E0i li\u1EC7u m\u1EADt"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.typed);
    const auto typed = print(row.typed), whole = print(row.whole);
    ASSERT_GT(std::count(whole.first.begin(), whole.first.end(), '#'), 100);
    EXPECT_EQ(Differing(typed.first, whole.first), 0) << "the preview";
    EXPECT_EQ(Differing(typed.second, whole.second), 0) << "the page";
  }
}

// A right-to-left watermark prints as it reads: on the page and in the preview, the
// typed text comes out as the same text given already in visual order (held so by a
// left-to-right override) does, and not as its typed order held so. Arabic letters
// join; Latin and numbers beside Hebrew stay left to right. A script no face holds is
// named in one line; these are not.
TEST_F(MainJobWatermark, ARightToLeftWatermarkPrintsAsItReads) {
  const std::string file = root_.path() + "/jobs/marked.prn", preview = root_.path() + "/preview.png";
  const auto print = [&](const std::string& text, std::string* output) {
    const Result run = QzPrint({"--watermark", text, "--watermark-angle", "0", "--watermark-size", "96",
                                "--watermark-preview", preview, "--pages", "1", "--output", file},
                               root_.path());
    EXPECT_EQ(run.status, 0) << run.output;
    if (output) *output = run.output;
    // The page's watermark is a light grey over the sample's darker figures.
    return std::make_pair(PreviewInk(preview), PageGrey(qz::test::ReadHostFile(file)));
  };
  const std::string lro = "\u202D", pdf = "\u202C";
  const struct {
    std::string typed, visual;
  } rows[] = {
      {"\u05E9\u05DC\u05D5\u05DD", "\u05DD\u05D5\u05DC\u05E9"},
      {"\u0633\u0644\u0627\u0645", "\uFEE1\uFEFC\uFEB3"},
      {"Draft \u05E9\u05DC\u05D5\u05DD 2026", "Draft 2026 \u05DD\u05D5\u05DC\u05E9"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.typed);
    std::string output;
    const auto typed = print(row.typed, &output);
    EXPECT_EQ(output.find("Note: the watermark's"), std::string::npos) << output;
    const auto visual = print(lro + row.visual + pdf, nullptr);
    const auto asTyped = print(lro + row.typed + pdf, nullptr);
    ASSERT_GT(std::count(typed.first.begin(), typed.first.end(), '#'), 100);
    EXPECT_EQ(Differing(typed.first, visual.first), 0) << "the preview";
    EXPECT_EQ(Differing(typed.second, visual.second), 0) << "the page";
    EXPECT_GT(Differing(typed.first, asTyped.first), 100) << "the preview";
    EXPECT_GT(Differing(typed.second, asTyped.second), 20) << "the page";
  }
  // Scripts the faces shape print with no note, the preview as HarfBuzz's own viewer
  // draws the text in the face; letters no face holds are named.
  const struct {
    std::string text, face;
  } shaped[] = {{"\u0928\u092E\u0938\u094D\u0924\u0947", "Lohit Devanagari"},
                {"\u0BA4\u0BC8\u0BB5\u0BC6\u0B95\u0BCB", "Lohit Tamil"},
                {"\u05E9\u05C1\u05B8\u05DC\u05D5\u05B9\u05DD", ""}};
  for (const auto& row : shaped) {
    SCOPED_TRACE(row.text);
    std::string output;
    print(row.text, &output);
    EXPECT_EQ(output.find("Note: the watermark's"), std::string::npos) << output;
    if (row.face.empty()) continue;
    // The watermark's grey, inside the preview's black frame.
    const std::vector<uint32_t> pixels = PngPixels(preview);
    const int width = 612, height = int(pixels.size()) / width;
    ASSERT_EQ(pixels.size(), size_t(width * height));
    const std::vector<bool> drawn = shaped_peer::InkGrid(width, height, [&](int x, int y) {
      const uint32_t px = pixels[size_t(y * width + x)];
      const int grey = (int((px >> 16) & 0xFF) + int((px >> 8) & 0xFF) + int(px & 0xFF)) / 3;
      return x > 4 && y > 4 && x < width - 5 && y < height - 5 && grey < 224;
    });
    const std::string file = shaped_peer::FaceFile(row.face);
    const std::vector<bool> peer = shaped_peer::PeerInk(file, row.text, true),
                            typedOrder = shaped_peer::PeerInk(file, row.text, false);
    ASSERT_FALSE(peer.empty() || typedOrder.empty()) << shaped_peer::kPeerTools;
    const double like = shaped_peer::Likeness(drawn, peer);
    EXPECT_GT(like, 0.8);
    EXPECT_GT(like, shaped_peer::Likeness(drawn, typedOrder) + 0.3);
  }
  // Only the letters no face holds are named: the Urdu word's heh goal, not the four
  // letters DejaVu Sans draws joined beside it.
  const struct {
    std::string text, charset, note;
  } boxed[] = {
      {"\u072B\u0720\u0721\u0710", ":charset=0710",
       "Note: the watermark's letters \u072B (U+072B), \u0720 (U+0720), \u0721 (U+0721) and \u0710 (U+0710) print as "
       "the missing-glyph box: no face of this machine holds them"},
      {"\u0645\u0633\u0648\u062F\u06C1", ":charset=06C1",
       "Note: the watermark's letter \u06C1 (U+06C1) prints as the missing-glyph box: no face of this machine holds it"},
  };
  for (const auto& row : boxed) {
    if (!qz::test::RunProgram({"fc-list", row.charset, "family"}, root_.path() + "/fc.log").output.empty()) continue;
    std::string output;
    print(row.text, &output);
    EXPECT_NE(output.find(row.note), std::string::npos) << output;
  }
}

// A watermark job opens HarfBuzz only for a text with a letter that shapes (a mark, a
// joining letter), as the loader's own account of the files it opens shows: not for
// German with its dash and umlaut, nor Cyrillic, Greek, ideographs or unpointed Hebrew.
TEST_F(MainJobWatermark, OnlyAWatermarkThatShapesLoadsHarfBuzz) {
  const struct {
    std::string text;
    bool loads;
  } rows[] = {
      {"VERTRAULICH \u2013 Pr\u00FCfung", false},
      {"\u0427\u0435\u0440\u043D\u043E\u0432\u0438\u043A \u03A0\u03C1\u03CC\u03C7\u03B5\u03B9\u03C1\u03BF "
       "\u8349\u7A3F \u05D8\u05D9\u05D5\u05D8\u05D4",
       false},
      {"\u0645\u0633\u0648\u062F\u0629", true},
      {"Ba\u0309n nha\u0301p", true},
  };
  for (const auto& row : rows) {
    const auto run = qz::test::RunProgram({"/usr/bin/env", "LD_DEBUG=files", QZ_QZPRINT, "--root", root_.path(),
                                           "--no-render", "--watermark", row.text, "--pages", "1", "--output",
                                           root_.path() + "/shaping.prn"},
                                          root_.path() + "/shaping.log");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output.find("file=libharfbuzz") != std::string::npos, row.loads) << row.text;
  }
}

// Job after job with one watermark, on every road that takes one, uses the item the
// list holds already: the user's list (here 99 items) never fills with copies of it.
// Another watermark (the same text at another angle) is another item; once the list
// holds the most it can, a new one takes the place of the item a job added longest ago,
// and the user's own items stay. A list of the user's items alone is named full, in
// words that say what to do, with its file as the user finds it.
TEST_F(MainJobWatermark, TheSameWatermarkJobAfterJobIsOneItem) {
  const std::string file = root_.path() + "/jobs/marked.prn";
  const std::vector<std::string> draft = {"--watermark", "DRAFT", "--pages", "1", "--output", file};
  ASSERT_EQ(QzPrint(draft, root_.path()).status, 0);
  const std::u16string item = ListItem(1);
  ASSERT_EQ(item.substr(item.size() - 6), u",DRAFT");
  for (int n = 2; n <= 99; ++n)
    ASSERT_TRUE(WritePrivateProfileStringW(u"QUMBERA q-LAMBRA340-460 QZ-PSL3", (u"Item" + qz::Widen(std::to_string(n))).c_str(),
                                           (u"0,0,160,160,160,0,700,0,0,72,Arial,Mark " + qz::Widen(std::to_string(n))).c_str(),
                                           u"C:\\Documents and Settings\\User\\My Documents\\QZWATER.INI"));
  const std::vector<std::vector<std::string>> roads = {
      draft,
      draft,
      {"--watermark", "DRAFT", "--watermark-first-page-only", "--pages", "2", "--output", file},
      {"--watermark", "DRAFT", "--nup", "2", "--pages", "2", "--output", file},
      {"--watermark", "DRAFT", "--preferences-png", root_.path() + "/sheet"},
  };
  for (const std::vector<std::string>& road : roads) {
    const Result run = QzPrint(road, root_.path());
    EXPECT_EQ(run.status, 0) << run.output;
    if (road[2] != "--preferences-png") EXPECT_NE(run.output.find("is item 1 of the list"), std::string::npos) << run.output;
  }
  EXPECT_EQ(ListItem(1), item);
  EXPECT_EQ(ListItem(100), u"") << "the list holds DRAFT once";
  const Result turned = QzPrint({"--watermark", "DRAFT", "--watermark-angle", "30", "--pages", "1", "--output", file},
                                root_.path());
  EXPECT_EQ(turned.status, 0) << turned.output;
  EXPECT_NE(turned.output.find("is item 100 of the list"), std::string::npos) << turned.output;
  const Result final = QzPrint({"--watermark", "FINAL", "--pages", "1", "--output", file}, root_.path());
  EXPECT_EQ(final.status, 0) << final.output;
  EXPECT_NE(final.output.find("is item 1 of the list"), std::string::npos) << final.output;
  for (int n = 2; n <= 99; ++n) EXPECT_EQ(ListItem(n).substr(ListItem(n).rfind(u',') + 1), u"Mark " + qz::Widen(std::to_string(n)));
  // The user makes the jobs' two items their own on the sheet's editor (here: writes them).
  for (int n : {1, 100})
    ASSERT_TRUE(WritePrivateProfileStringW(u"QUMBERA q-LAMBRA340-460 QZ-PSL3", (u"Item" + qz::Widen(std::to_string(n))).c_str(),
                                           (u"0,0,160,160,160,0,700,0,0,72,Arial,Mine " + qz::Widen(std::to_string(n))).c_str(),
                                           u"C:\\Documents and Settings\\User\\My Documents\\QZWATER.INI"));
  const Result full = QzPrint({"--watermark", "LATER", "--pages", "1", "--output", file}, root_.path());
  EXPECT_EQ(full.status, 1) << full.output;
  EXPECT_NE(full.output.find("are all the user's own: delete one on the Layout page"), std::string::npos) << full.output;
  EXPECT_NE(full.output.find(root_.path()), std::string::npos) << full.output;
  EXPECT_EQ(full.output.find("C:\\"), std::string::npos) << full.output;
  EXPECT_EQ(QzPrint({"--watermark", "Mark 7", "--watermark-angle", "0", "--pages", "1", "--output", file}, root_.path()).status, 0)
      << "a listed watermark still prints with a full list";
}

// A list grown past what a profile may hold (a sparse file of 10 GB here) is judged by
// its size before it is read: the job fails at once naming the file and its size, and
// the list is left as it was.
TEST_F(MainJobWatermark, AListLargerThanAProfileMayBeIsNamedWithItsSize) {
  const std::string file = root_.path() + "/jobs/marked.prn";
  ASSERT_EQ(QzPrint({"--watermark", "DRAFT", "--pages", "1", "--output", file}, root_.path()).status, 0);
  const std::string list = root_.path() + "/c/Documents and Settings/User/My Documents/QZWATER.INI";
  ASSERT_EQ(::truncate(list.c_str(), off_t(10) << 30), 0);
  const Result run = QzPrint({"--watermark", "LATER", "--pages", "1", "--output", file}, root_.path());
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("the watermark list " + list + ": it holds 10240 MiB, more than the 1 MiB a watermark list "
                            "may hold"),
            std::string::npos)
      << run.output;
  struct stat st {};
  ASSERT_EQ(::stat(list.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, off_t(10) << 30);
}

// A list of single-byte text that, turned into UTF-16 with room for the new watermark,
// would be larger than a profile may be is refused before the run writes anything (the
// preview, the job), and stays byte for byte as it was; a watermark it holds still
// prints. A list that is a link to no file (a pipe, a device, what the kernel makes up
// as it is read) is named as what it is, and the link stays, nothing written either.
TEST_F(MainJobWatermark, AListThatRefusesTheChangeStaysAsItWasAndNothingIsWritten) {
  const std::string jobs = root_.path() + "/jobs", file = jobs + "/marked.prn", preview = jobs + "/preview.png";
  const std::string list = root_.path() + "/c/Documents and Settings/User/My Documents/QZWATER.INI";
  ASSERT_EQ(QzPrint({"--watermark", "MARK3", "--pages", "1", "--output", file}, root_.path()).status, 0);
  const std::string head = "[QUMBERA q-LAMBRA340-460 QZ-PSL3]\r\nItem1=" + qz::Narrow(ListItem(1)) + "\r\n";
  std::filesystem::remove(file);
  const std::vector<std::string> added = {"--watermark", "NEW",  "--watermark-preview", preview,
                                          "--pages",     "1",    "--output",            file};
  for (size_t size : {size_t(530000), size_t(1048000)}) {
    SCOPED_TRACE(size);
    std::string ansi = head;
    while (ansi.size() + 100 < size) ansi += ";" + std::string(97, 'x') + "\r\n";
    ansi += ";" + std::string(size - ansi.size() - 3, 'y') + "\r\n";
    std::ofstream(list, std::ios::binary | std::ios::trunc) << ansi;
    const Result refused = QzPrint(added, root_.path());
    EXPECT_EQ(refused.status, 1) << refused.output;
    EXPECT_NE(refused.output.find("the watermark list " + list + ": it holds " + qz::SizeWords(size) +
                                  " of single-byte text, which the list keeps as UTF-16"),
              std::string::npos)
        << refused.output;
    EXPECT_TRUE(qz::test::ReadHostFile(list) == ansi) << "the list changed";
    EXPECT_FALSE(std::filesystem::exists(preview));
    EXPECT_FALSE(std::filesystem::exists(file));
    const Result held = QzPrint({"--watermark", "MARK3", "--pages", "1", "--output", file}, root_.path());
    EXPECT_EQ(held.status, 0) << held.output;
    std::filesystem::remove(file);
  }
  const std::string fifo = jobs + "/list.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::pair<std::string, std::string> links[] = {{fifo, "a pipe"},
                                                       {"/dev/null", "a device"},
                                                       {"/dev/zero", "a device"},
                                                       {"/proc/self/status", "what the kernel makes up as it is read"}};
  for (const auto& [target, kind] : links) {
    SCOPED_TRACE(target);
    std::filesystem::remove(list);
    std::filesystem::create_symlink(target, list);
    const Result refused = QzPrint(added, root_.path());
    EXPECT_EQ(refused.status, 1) << refused.output;
    EXPECT_NE(refused.output.find(list + " is " + kind + ", not a file: it is not read"), std::string::npos)
        << refused.output;
    EXPECT_EQ(std::filesystem::read_symlink(list), target) << "the link stays";
    EXPECT_FALSE(std::filesystem::exists(preview));
    EXPECT_FALSE(std::filesystem::exists(file));
  }
}

}  // namespace
