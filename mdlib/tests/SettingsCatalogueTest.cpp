// The settings catalogue: block layouts, dictionaries, schema and setting locations
// checked against each other.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "CatalogueIds.h"
#include "mdlib/Settings.h"

namespace {

struct LaidOutField {
  DWORD offset;
  WORD type;
  WORD size;
};

// Lays a dictionary out by its own rule: fields in order, WORD and character fields
// on 2-byte boundaries, all others on 4.
std::map<std::string, LaidOutField> LayOut(const FieldDictionaryEntry* dict, DWORD* end, int* count) {
  std::map<std::string, LaidOutField> fields;
  DWORD pos = 0;
  int n = 0;
  for (; dict->wType != 0; ++dict, ++n) {
    const bool twoByte = dict->wType == FT_WORD || dict->wType == FT_WSTRING260 ||
                         dict->wType == FT_WCHAR_ARRAY || dict->wType == FT_FONTNAME ||
                         dict->wType == FT_APPNAME;
    const DWORD align = twoByte ? 2 : 4;
    pos = (pos + align - 1) / align * align;
    EXPECT_TRUE(fields.emplace(dict->szName, LaidOutField{pos, dict->wType, dict->wSize}).second)
        << "duplicate field " << dict->szName;
    pos += dict->wSize;
  }
  EXPECT_EQ(dict->wSize, 0);
  EXPECT_EQ(dict->szName[0], '\0');
  *end = pos;
  *count = n;
  return fields;
}

struct Catalogue {
  std::map<std::string, LaidOutField> doc, prn, ses;
  DWORD docEnd = 0, prnEnd = 0, sesEnd = 0;
  int docCount = 0, prnCount = 0, sesCount = 0;
  Catalogue() {
    doc = LayOut(g_DocumentFieldDictionary, &docEnd, &docCount);
    prn = LayOut(g_PrinterFieldDictionary, &prnEnd, &prnCount);
    ses = LayOut(g_SessionFieldDictionary, &sesEnd, &sesCount);
  }
  const std::map<std::string, LaidOutField>& Block(int block) const {
    return block == SB_Printer ? prn : block == SB_Session ? ses : doc;
  }
};

const Catalogue& Cat() {
  static const Catalogue c;
  return c;
}

TEST(SettingsCatalogue, EveryBlockEndsWhereItsDictionaryEnds) {
  EXPECT_EQ(Cat().docCount, 305);
  EXPECT_EQ(Cat().prnCount, 263);
  EXPECT_EQ(Cat().sesCount, 580);
  EXPECT_EQ(Cat().docEnd, 3168u);
  EXPECT_EQ(Cat().prnEnd, 2212u);
  EXPECT_EQ(Cat().sesEnd, 2520u);
  EXPECT_EQ(Cat().docEnd, sizeof(DocumentSettingsBlock));
  EXPECT_EQ(Cat().prnEnd, sizeof(PrinterSettingsBlock));
  EXPECT_EQ(Cat().sesEnd, sizeof(SessionSettingsBlock));
  EXPECT_EQ(kSettingsBufferSize, 7900u);
  EXPECT_STREQ(g_DocumentFieldDictionary[0].szName, "dmDeviceName");
  EXPECT_STREQ(g_DocumentFieldDictionary[304].szName, "szPassphrase4");
  EXPECT_STREQ(g_PrinterFieldDictionary[262].szName, "szPassword32");
  EXPECT_STREQ(g_SessionFieldDictionary[579].szName, "PostscriptSettings");
}

// The dictionaries' laid-out offsets agree with the packed block structs, field by field
// where the struct names the field.
TEST(SettingsCatalogue, DictionaryOffsetsMatchBlockStructs) {
  struct Row { int block; const char* name; size_t offset; };
  const Row rows[] = {
      {SB_Document, "dmDeviceName", offsetof(DocumentSettingsBlock, dmDeviceName)},
      {SB_Document, "dmLogPixels", offsetof(DocumentSettingsBlock, dmLogPixels)},
      {SB_Document, "iVersion", offsetof(DocumentSettingsBlock, iVersion)},
      {SB_Document, "szPortName", offsetof(DocumentSettingsBlock, szPortName)},
      {SB_Document, "iOffsetSS", offsetof(DocumentSettingsBlock, iOffsetSS)},
      {SB_Document, "wRotation", offsetof(DocumentSettingsBlock, wRotation)},
      {SB_Document, "iPaperDest", offsetof(DocumentSettingsBlock, iPaperDest)},
      {SB_Document, "coloradj", offsetof(DocumentSettingsBlock, coloradj)},
      {SB_Document, "szUID", offsetof(DocumentSettingsBlock, szUID)},
      {SB_Document, "szPassphrase", offsetof(DocumentSettingsBlock, szPassphrase)},
      {SB_Printer, "DevHTInfo", offsetof(PrinterSettingsBlock, DevHTInfo)},
      {SB_Printer, "iScreenFrequency", offsetof(PrinterSettingsBlock, iScreenFrequency)},
      {SB_Printer, "szPassword", offsetof(PrinterSettingsBlock, szPassword)},
      {SB_Session, "szAppName", offsetof(SessionSettingsBlock, szAppName)},
      {SB_Session, "iAppVerH", offsetof(SessionSettingsBlock, iAppVerH)},
      {SB_Session, "szFontName", offsetof(SessionSettingsBlock, szFontName)},
      {SB_Session, "hPrinter", offsetof(SessionSettingsBlock, hPrinter)},
      {SB_Session, "PostscriptSettings", offsetof(SessionSettingsBlock, PostscriptSettings)},
  };
  for (const Row& r : rows) {
    auto it = Cat().Block(r.block).find(r.name);
    ASSERT_NE(it, Cat().Block(r.block).end()) << r.name;
    EXPECT_EQ(it->second.offset, r.offset) << r.name;
  }
  // Multi-slice character fields: the slices cover the struct's array exactly.
  EXPECT_EQ(Cat().doc.at("szPassphrase4").offset + 4, 3168u);
  EXPECT_EQ(sizeof(DocumentSettingsBlock::szPassphrase), 20u);
  EXPECT_EQ(Cat().prn.at("szPassword").offset, 2080u);
  EXPECT_EQ(sizeof(PrinterSettingsBlock::szPassword), 132u);
  EXPECT_EQ(Cat().prn.at("szUserId32").offset + 4, Cat().prn.at("szPassword").offset);
}

// Every setting id resolves to its field's block and offset; first and last fields of
// each block, and the locations other code quotes, by value.
TEST(SettingLocations, MatchTheirFields) {
  int n = 0;
  for (const CatalogueIdRow& row : kCatalogueIds) {
    const SettingLocation loc = GetSettingLocation(row.id);
    ASSERT_NE(loc, 0) << row.id;
    EXPECT_EQ(LocationBlock(loc), row.block) << row.id;
    auto it = Cat().Block(row.block).find(row.name);
    ASSERT_NE(it, Cat().Block(row.block).end()) << row.name;
    EXPECT_EQ(LocationOffset(loc), it->second.offset) << row.name;
    ++n;
  }
  EXPECT_EQ(n, 123);

  struct Quoted { int id; int block; DWORD offset; SettingLocation loc; };
  const Quoted quoted[] = {
      {1001, SB_Document, 556, 0x822C},   // iOrientation, first private setting
      {1015, SB_Document, 612, 0x8264},   // iResolution
      {1021, SB_Document, 636, 0x827C},   // wRotation (2 bytes, then padding)
      {1022, SB_Document, 640, 0x8280},   // iPaperDest
      {1034, SB_Document, 708, 0x82C4},   // szMacro
      {1124, SB_Document, 1844, 0x8734},  // fPSLev3, last document id
      {2001, SB_Printer, 0, 0x4000},      // iDuplexUnit, first printer field
      {2006, SB_Printer, 532, 0x4214},    // DevHTInfo
      {2065, SB_Printer, 1236, 0x44D4},   // fJobControl, last printer id
      {3000, SB_Session, 0, 0xC000},      // iPrinterClass, first session field
      {3106, SB_Session, 308, 0xC134},    // iJobFinishType
      {3113, SB_Session, 348, 0xC15C},    // hPrinter, after 3114-3116
      {3204, SB_Session, 368, 0xC170},    // fOverlayAsForm, last session id
  };
  for (const Quoted& q : quoted) {
    EXPECT_EQ(GetSettingLocation(q.id), q.loc) << q.id;
    EXPECT_EQ(LocationBlock(q.loc), q.block);
    EXPECT_EQ(LocationOffset(q.loc), q.offset);
  }
  // Last fields of the blocks, which no id names.
  EXPECT_EQ(Cat().doc.at("szPassphrase4").offset, 3164u);
  EXPECT_EQ(Cat().prn.at("szPassword32").offset, 2208u);
  EXPECT_EQ(Cat().ses.at("PostscriptSettings").offset, 2516u);
  // The printer-block locations the core's model record names.
  EXPECT_EQ(MakeSettingLocation(SB_Printer, Cat().prn.at("iType1ThresholdMode").offset), 0x44E8);
  EXPECT_EQ(MakeSettingLocation(SB_Printer, Cat().prn.at("iType1Threshold").offset), 0x44EC);
}

TEST(SettingLocations, IdsOutsideTheCatalogueAnswerZero) {
  for (int id : {0, -1, 1000, 1038, 1099, 1104, 1105, 1125, 2000, 2004, 2007, 2050, 2066, 2999,
                 3005, 3009, 3014, 3020, 3026, 3049, 3058, 3100, 3117, 3199, 3205, 100000}) {
    EXPECT_EQ(GetSettingLocation(id), 0) << id;
  }
}

TEST(SettingLocations, ResolveAgainstBlockOffsets) {
  // Block 0 and block 2 with the same offset reach the same byte.
  EXPECT_EQ(ResolveSettingOffset(0x0100, 3168, 5380), ResolveSettingOffset(0x8100, 3168, 5380));
  // An add-on document block of 100 bytes moves printer and session locations only.
  const DWORD ps = 3168 + 100, ss = ps + 2212;
  EXPECT_EQ(ResolveSettingOffset(GetSettingLocation(SID_iDuplexUnit), ps, ss), 3268u);
  EXPECT_EQ(ResolveSettingOffset(GetSettingLocation(SID_iPrinterClass), ps, ss), 5480u);
  EXPECT_EQ(ResolveSettingOffset(GetSettingLocation(SID_iOrientation), ps, ss), 556u);
}

TEST(SettingsSchema, RowsFollowTheCatalogue) {
  size_t n = 0;
  while (g_SettingsSchema[n].pszName != nullptr) {
    const SettingsSchemaRow& row = g_SettingsSchema[n];
    const bool printer = (row.dwType & SK_PrinterBlock) != 0;
    const auto& block = printer ? Cat().prn : Cat().doc;
    auto it = block.find(row.pszName);
    ASSERT_NE(it, block.end()) << row.pszName;
    EXPECT_EQ(row.dwOffset, it->second.offset) << row.pszName;
    // The schema kind agrees with the dictionary type.
    const DWORD kind = row.dwType & 0xFF;
    const WORD t = it->second.type;
    const DWORD expected = t == FT_WORD ? SK_WORD : t == FT_BOOL ? SK_BOOL : t == FT_WSTRING260 ? SK_WSTRING260
                          : t == FT_COLORADJUSTMENT ? SK_COLORADJUSTMENT : t == FT_DEVHTINFO ? SK_DEVHTINFO
                          : SK_INT32;
    EXPECT_EQ(kind, expected) << row.pszName;
    ++n;
  }
  EXPECT_EQ(n, kSettingsSchemaRows);
  EXPECT_STREQ(g_SettingsSchema[0].pszName, "iDuplexUnit");
  EXPECT_EQ(g_SettingsSchema[0].dwType, 0x800Au);
  EXPECT_STREQ(g_SettingsSchema[263].pszName, "iOrientation");
  EXPECT_STREQ(g_SettingsSchema[524].pszName, "iPrinterIndex");
  EXPECT_EQ(g_SettingsSchema[524].dwOffset, 528u);
}

TEST(SettingsFields, BoundedTextStopsAtFieldEnd) {
  DocumentSettingsBlock doc{};
  std::memset(doc.szPassphrase, 'x', sizeof doc.szPassphrase);  // no NUL anywhere
  EXPECT_EQ(BoundedTextLength(doc.szPassphrase), 20u);
  doc.szPassphrase[3] = 0;
  EXPECT_EQ(BoundedTextLength(doc.szPassphrase), 3u);
  PrinterSettingsBlock prn{};
  for (auto& ch : prn.szPassword) ch = u'p';
  EXPECT_EQ(BoundedTextLength(prn.szPassword), 66u);
}

}  // namespace
