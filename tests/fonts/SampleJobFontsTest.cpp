// The sample document's fonts through qzprint on one machine root: a job prints the
// same fonts whatever was printed on the root before it. The plain sample's page of
// text asks for Arial, which the system answers with Liberation Sans in every style,
// and leaves the machine's Fonts folder as it was; a partial Arial family an earlier
// sample left there (Liberation Sans's regular alone, renamed) is taken away, and the
// user's own faces are kept.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "DriverFaces.h"
#include "QzPrintRun.h"
#include "TempRoot.h"

namespace {

using qz::test::QzPrint;

// The fonts a job's DSC comments name (needed, supplied or included).
std::set<std::string> DscFonts(const std::string& job) {
  std::set<std::string> fonts;
  const std::regex line("(?:^|\n)%%(?:\\+|[A-Za-z]+:)[^\n]*?\\bfont ([^ \r\n]+)");
  for (auto it = std::sregex_iterator(job.begin(), job.end(), line); it != std::sregex_iterator(); ++it)
    fonts.insert((*it)[1]);
  return fonts;
}

// What the earlier sample wrote: the file with a name table of Windows records naming
// `family` appended on a 4-byte boundary, the directory's entry pointing at it.
std::string EarlierSampleCopy(const std::string& file, const std::u16string& family) {
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto be16 = [&](size_t at) { return unsigned(uint8_t(bytes[at])) << 8 | uint8_t(bytes[at + 1]); };
  auto put16 = [](std::string& s, unsigned v) { s += char(v >> 8), s += char(v & 0xFF); };
  std::string name, strings;
  put16(name, 0), put16(name, 4), put16(name, 6 + 4 * 12);
  const std::u16string names[4] = {family, u"Regular", family, family};
  const unsigned ids[4] = {1, 2, 4, 6};
  for (int i = 0; i < 4; ++i) {
    for (unsigned v : {3u, 1u, 0x409u, ids[i], unsigned(names[i].size() * 2), unsigned(strings.size())}) put16(name, v);
    for (char16_t c : names[i]) put16(strings, c);
  }
  name += strings;
  const size_t nameSize = name.size();
  while (name.size() % 4) name += '\0';
  const size_t aligned = (bytes.size() + 3) & ~size_t(3);
  for (unsigned i = 0; i < be16(4); ++i) {
    const size_t entry = 12 + size_t(i) * 16;
    if (bytes.compare(entry, 4, "name") != 0) continue;
    uint32_t sum = 0;
    for (size_t k = 0; k < name.size(); k += 4)
      sum += uint32_t(uint8_t(name[k])) << 24 | uint32_t(uint8_t(name[k + 1])) << 16 |
             uint32_t(uint8_t(name[k + 2])) << 8 | uint8_t(name[k + 3]);
    for (auto [at, v] : {std::pair<size_t, uint32_t>{entry + 4, sum}, {entry + 8, uint32_t(aligned)},
                         {entry + 12, uint32_t(nameSize)}})
      for (int b = 0; b < 4; ++b) bytes[at + b] = char(v >> (24 - 8 * b));
  }
  bytes.resize(aligned, '\0');
  return bytes + name;
}

class SampleJobFonts : public qz::test::MachineTest {
 protected:
  std::string Print(const std::vector<std::string>& options) {
    const std::string file = root_.path() + "/jobs/job" + std::to_string(++jobs_) + ".prn";
    std::vector<std::string> args = options;
    args.insert(args.end(), {"--output", file});
    const qz::test::QzPrintResult run = QzPrint(args, root_.path());
    EXPECT_EQ(run.status, 0) << run.output;
    return qz::test::ReadHostFile(file);
  }
  std::string FontsFolder() const { return root_.path() + "/c/WINDOWS/Fonts"; }
  // The Fonts folder's files.
  std::set<std::string> FontFiles() const {
    std::set<std::string> files;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(FontsFolder(), ec)) files.insert(e.path().filename());
    return files;
  }
  int jobs_ = 0;
};

}  // namespace

// A 4-up finishing job (its page numbers in bold), the plain sample, and the same 4-up
// job again: the finishing job prints the same fonts both times, Helvetica-Bold among
// them, and the plain job's text page leaves the Fonts folder as it found it, its
// Arial in the printer's Helvetica all the same.
TEST_F(SampleJobFonts, TheSameJobPrintsTheSameFontsWhateverRanBefore) {
  const std::vector<std::string> finishing = {"--nup", "4", "--pages", "4", "--marked-pages"};
  const std::string first = Print(finishing);
  ASSERT_FALSE(first.empty());
  const std::set<std::string> before = FontFiles();
  const std::string plain = Print({});
  ASSERT_FALSE(plain.empty());
  EXPECT_EQ(FontFiles(), before) << "the text page leaves no face behind";
  EXPECT_TRUE(DscFonts(plain).count("Helvetica")) << "the page's Arial in the printer's Helvetica";
  const std::string again = Print(finishing);
  ASSERT_FALSE(again.empty());
  EXPECT_TRUE(DscFonts(first).count("Helvetica-Bold")) << "the bold page numbers";
  EXPECT_EQ(DscFonts(again), DscFonts(first));
}

// A root where an earlier sample left its Arial (Liberation Sans's regular alone under
// that name): the plain sample takes that copy away, so later jobs take Arial's bold
// from the system again; a file of other bytes under the name (the user's own Arial)
// is kept.
TEST_F(SampleJobFonts, TheEarlierSamplesPartialArialIsTakenAwayAndTheUsersOwnKept) {
  // The file the system answers Liberation Sans with (fonts-liberation's or
  // fonts-liberation2's, whichever fontconfig prefers).
  const auto face = qz::test::DriverFaceFile(u"Liberation Sans");
  ASSERT_TRUE(face) << "the setup script's fonts";
  const std::string liberation = face->path;
  const std::vector<std::string> finishing = {"--nup", "4", "--pages", "4", "--marked-pages"};
  const std::string clean = Print(finishing);
  std::filesystem::create_directories(FontsFolder());
  const std::string arial = FontsFolder() + "/arial.ttf";
  std::ofstream(arial, std::ios::binary) << EarlierSampleCopy(liberation, u"Arial");
  const std::string partial = Print(finishing);
  EXPECT_NE(DscFonts(partial), DscFonts(clean)) << "the partial family is what the earlier sample left";
  Print({});
  EXPECT_FALSE(std::filesystem::exists(arial)) << "the earlier sample's copy is gone";
  EXPECT_EQ(DscFonts(Print(finishing)), DscFonts(clean));
  // A copy an earlier sample made of another version of the face (before the
  // package was upgraded) is the sample's all the same.
  std::string older = qz::test::ReadHostFile(liberation);
  ASSERT_GT(older.size(), 100u);
  older[older.size() / 2] = char(older[older.size() / 2] ^ 0x55);
  const std::string olderFile = root_.path() + "/older.ttf";
  std::ofstream(olderFile, std::ios::binary) << older;
  std::ofstream(arial, std::ios::binary) << EarlierSampleCopy(olderFile, u"Arial");
  Print({});
  EXPECT_FALSE(std::filesystem::exists(arial)) << "the copy of the older face is gone";
  // The user's own Arial: another file, kept as it is.
  std::filesystem::copy_file(liberation, arial);
  Print({});
  EXPECT_TRUE(std::filesystem::exists(arial)) << "the user's face is kept";
}
