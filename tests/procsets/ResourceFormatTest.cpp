// Every PostScript resource the core and language modules ship is well-formed:
// a 16-bit length, the text with CR LF line ends, a NUL.
#include <qz/exports.h>

#include <gtest/gtest.h>

#include <set>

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

}  // namespace
