// The printer fonts of the shipped resource module, asked of Ghostscript by name: each
// resolves without substitution, and its advance widths are those of the record.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "DeviceFonts.h"
#include "GhostscriptRun.h"

namespace {

DWORD U32(const BYTE* p, size_t at) {
  DWORD v;
  std::memcpy(&v, p + at, 4);
  return v;
}

struct PrinterFont {
  std::string name;
  std::vector<std::pair<int, int>> widths;  // character code in StandardEncoding, width
};

}  // namespace

TEST(PrinterFonts, GhostscriptKnowsEveryNameWithTheRecordsWidths) {
  HMODULE module = LoadLibraryW(u"QZ2PS3X.DLL");
  ASSERT_NE(module, nullptr);
  HANDLE h = module;
  std::vector<PrinterFont> fonts;
  for (int id = 1;; ++id) {
    ULONG size = 0;
    const auto* r = static_cast<const BYTE*>(EngFindResource(h, id, kDeviceFontResourceType, &size));
    if (r == nullptr) break;
    ASSERT_TRUE(CheckDeviceFontRecord(r, size)) << id;
    PrinterFont f{reinterpret_cast<const char*>(r + U32(r, DFR_NameOffset)), {}};
    const DWORD count = U32(r, DFR_WidthCount);
    const BYTE* widths = r + U32(r, DFR_WidthOffset);
    auto width = [&](DWORD i) {
      WORD w;
      std::memcpy(&w, widths + 2 * i, 2);
      return int(w);
    };
    if (count == 256) {
      // Symbol fonts: by their own codes.
      for (int c : {0x41, 0x61, 0x70}) f.widths.emplace_back(c, width(DWORD(c)));
    } else {
      // Text fonts: index i of the merged table is code 0x20 + i up to 0x7E.
      for (int c : {0x41, 0x57, 0x69, 0x6D}) f.widths.emplace_back(c, width(DWORD(c - 0x20)));
    }
    fonts.push_back(f);
  }
  FreeLibrary(module);
  ASSERT_EQ(fonts.size(), 35u);

  // Each font at 1000 units: the width of each code, printed as "name code width".
  std::ostringstream job;
  job << "%!PS\n";
  for (const auto& f : fonts) {
    job << "/" << f.name << " findfont 1000 scalefont setfont\n";
    for (auto [code, w] : f.widths)
      job << "(" << f.name << " " << code << " ) print (\\" << std::oct << code << std::dec
          << ") stringwidth pop round cvi == flush\n";
  }
  qz::test::gs::Result result = qz::test::gs::Run(job.str());
  ASSERT_TRUE(result.Clean()) << result.Describe();
  EXPECT_EQ(result.output.find("Substituting"), std::string::npos) << result.output;
  for (const auto& f : fonts)
    for (auto [code, w] : f.widths) {
      std::string line = f.name + " " + std::to_string(code) + " " + std::to_string(w);
      EXPECT_NE(result.output.find(line), std::string::npos) << line;
    }
}
