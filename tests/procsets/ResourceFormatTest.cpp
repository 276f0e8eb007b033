// Every PostScript resource the core and language modules ship is well-formed:
// a 16-bit length, the text with CR LF line ends, a NUL.
#include <qz/exports.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "PsResources.h"
#include "TempRoot.h"

namespace {

class PsResourceFormat : public qz::test::MachineTest {
 protected:
  qz::test::PsResourceModules modules_;
};

std::set<int> Walk(HMODULE module) {
  std::set<int> ids;
  const QzResourceEntry* table = qz::ModuleResources(module);
  EXPECT_NE(table, nullptr);
  if (!table) return ids;
  for (const QzResourceEntry* e = table; e->data; ++e) {
    if (e->typeName || e->typeId != 259) continue;
    EXPECT_EQ(e->nameName, nullptr) << "PostScript resources have numeric ids";
    std::string raw(reinterpret_cast<const char*>(e->data), e->size);
    EXPECT_EQ(qz::test::CheckPsResource(raw), "") << "resource " << e->nameId;
    EXPECT_LE(raw.size(), 65535u + 3u) << "resource " << e->nameId;
    ids.insert(int(e->nameId));
  }
  return ids;
}

TEST_F(PsResourceFormat, EveryCoreAndLanguageResourceIsWellFormed) {
  ASSERT_NE(modules_.core(), nullptr);
  ASSERT_NE(modules_.language(), nullptr);
  std::set<int> core = Walk(modules_.core());
  std::set<int> expected = {1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 13, 21, 22};
  for (int id = 50; id <= 63; ++id) expected.insert(id);
  EXPECT_EQ(core, expected);
  std::set<int> language = Walk(modules_.language());
  EXPECT_TRUE(language.count(6)) << "error handler";
  EXPECT_TRUE(language.count(20)) << "header page";
}

TEST_F(PsResourceFormat, LayoutCheckRefusesDamagedResources) {
  using qz::test::CheckPsResource;
  EXPECT_EQ(CheckPsResource(std::string("\x02\x00\r\n\0", 5)), "");
  EXPECT_NE(CheckPsResource(std::string("\x00\x00", 2)), "");                // shorter than 3 bytes
  EXPECT_NE(CheckPsResource(std::string("\x05\x00\r\n\0", 5)), "");         // length too long
  EXPECT_NE(CheckPsResource(std::string("\x01\x00\r\n\0", 5)), "");         // length too short
  EXPECT_NE(CheckPsResource(std::string("\x02\x00\r\nX", 5)), "");          // no NUL
  EXPECT_NE(CheckPsResource(std::string("\x03\x00x\n\n\0", 6)), "");        // bare LF
}

TEST_F(PsResourceFormat, NamesAndMarkersAreTheOnesTheJobUses) {
  struct Case {
    int id;
    const char* text;
  } cases[] = {
      {1, "%%BeginResource: procset QJX_PS_97 "},
      {1, "userdict /QJX_PS_97 100 dict put"},
      {2, "%%BeginResource: procset QJX_EPS_97 "},
      {3, "%%BeginResource: procset QJX_WinNT_Utils "},
      {3, "QJX_PS_97 begin"},
      {22, "QJX_EPS_97 begin"},
      {4, "%%BeginResource: procset QJX_WinNT_Pattern "},
      {5, "%%BeginResource: procset QJX_WinNT_BW_Images "},
      {5, "(%% EOD _CreateSubFile Kestvaldi Ltd 2006)"},
      {8, "%%BeginResource: procset WinNT_Hatch_Patterns "},
      {10, "%%BeginResource: procset PSNT_Type42 "},
      {13, "(%% EOD_Marker_qjx_nt_ps_1997)"},  // a format: gives one percent sign
      {13, "/forms_procs"},
      {6, "/ErrHandler"},
  };
  for (const auto& c : cases)
    EXPECT_NE(modules_.Text(c.id).find(c.text), std::string::npos) << "resource " << c.id << ": " << c.text;
  for (int id = 50; id <= 63; ++id) EXPECT_NE(modules_.Text(id).find("/_QjxSpot"), std::string::npos) << id;
  // Resources 1 and 2 leave their dictionary open: the job closes it.
  for (int id : {1, 2}) EXPECT_EQ(modules_.Text(id).find("%%EndResource"), std::string::npos) << id;
}

// The build strips the procedure sets of what the printer does not need: no line is
// only a comment or empty, none is indented, no code line ends in a comment; the
// document-structuring comments stay. The texts used as printf formats (halftone 9,
// composite font 11, forms 13) go as their sources are.
TEST_F(PsResourceFormat, ProcedureSetsAreStrippedButFormatsGoWhole) {
  std::vector<int> stripped = {1, 2, 3, 4, 5, 7, 8, 10, 21, 22, 6, 20};
  for (int id = 50; id <= 63; ++id) stripped.push_back(id);
  for (int id : stripped) {
    const std::string text = modules_.Text(id);
    ASSERT_FALSE(text.empty()) << id;
    size_t at = 0;
    int line = 0;
    while (at < text.size()) {
      size_t end = text.find("\r\n", at);
      if (end == std::string::npos) end = text.size();
      const std::string l = text.substr(at, end - at);
      ++line;
      EXPECT_FALSE(l.empty()) << "resource " << id << " line " << line << " is empty";
      if (!l.empty()) {
        EXPECT_NE(l[0], ' ') << "resource " << id << " line " << line << ": " << l;
        EXPECT_NE(l[0], '\t') << "resource " << id << " line " << line << ": " << l;
        if (l[0] == '%') {
          EXPECT_TRUE(l.rfind("%%", 0) == 0 || l.rfind("%!", 0) == 0) << "resource " << id << ": " << l;
        }
        // A percent sign after code is inside a string.
        const size_t percent = l.find('%');
        if (percent != std::string::npos && percent > 0) {
          EXPECT_NE(l.find_first_of("()"), std::string::npos) << "resource " << id << ": " << l;
        }
      }
      at = end + 2;
    }
  }
  EXPECT_EQ(modules_.Text(1).rfind("%%BeginResource: procset QJX_PS_97 1.0 0\r\n", 0), 0u);

  const char* source = std::getenv("QZ_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  const std::string dir = std::string(source) + "/core/PSL2CORE/SRC/procsets/";
  for (const auto& [id, file] : std::vector<std::pair<int, const char*>>{
           {9, "halftone.ps"}, {11, "composite.ps"}, {13, "forms.ps"}}) {
    std::string want;
    for (char c : qz::test::ReadHostFile(dir + file)) {
      if (c == '\n') want += '\r';
      want += c;
    }
    EXPECT_EQ(modules_.Text(id), want) << "resource " << id << " (" << file << ")";
  }
}

}  // namespace
