// The compiled-in model: item lookups, the default blocks, the module table, papers,
// bins and the value-map search.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "mdlib/AddOn.h"
#include "mdlib/JobFinishingModel.h"
#include "mdlib/ModelData.h"
#include "mdlib/Settings.h"
#include "mdlib/SheetTables.h"

namespace {

// Pins down the contents of the compiled-in model, so that a changed table shows up as a failed
// expectation. The item tests start at the first descriptor of g_ModelTable, fetch an address by
// item id through GetModelItem and follow it into papers, bins, modules, scripts and value maps.
// Where two tables must agree, such as public and private default settings, they are checked
// against each other. The sheets namespace reads the descriptor's page and dialog tables directly
// and checks item positions and storage locations. The test that edits a module table does so on a
// copy, leaving the shared data unchanged.
const ModelDescriptor* Model() { return g_ModelTable.pEntries[0].pDescriptor; }

// T must be the type stored at the item's address. For an item that holds a pointer, T is itself a
// pointer type and the caller gets the stored pointer. The expectation records a null address but
// does not stop the test, so the id must be a mapped one.
template <typename T>
const T& Item(DWORD id) {
  const void* p = GetModelItem(Model(), id);
  EXPECT_NE(p, nullptr) << id;
  return *static_cast<const T*>(p);
}

// A null string becomes an empty one, so table entries without a name can be compared like the
// others. Null and empty therefore count as equal here.
std::u16string W(const WCHAR* s) { return s ? std::u16string(s) : std::u16string(); }

TEST(ModelTable, FindsTheModelByExactName) {
  ASSERT_EQ(g_ModelTable.dwModelCount, 1u);
  EXPECT_EQ(FindModelIndex(u"QUMBERA q-LAMBRA340-460 QZ-PSL3"), 0);
  EXPECT_EQ(FindModelIndex(u"QUMBERA Q-LAMBRA340-460 QZ-PSL3"), -1);  // case differs
  // The whole name has to match: a proper prefix fails, and so does the full name with one
  // trailing space in the next check.
  EXPECT_EQ(FindModelIndex(u"QUMBERA q-LAMBRA340-460"), -1);          // prefix
  EXPECT_EQ(FindModelIndex(u"QUMBERA q-LAMBRA340-460 QZ-PSL3 "), -1);
  EXPECT_EQ(FindModelIndex(u""), -1);
  EXPECT_EQ(FindModelIndex(nullptr), -1);
  EXPECT_EQ(W(g_szUnknownFormName), u"Unknown");
}

TEST(ModelItems, LookupByIdAndUnmappedIds) {
  // The ids cover gaps between mapped items as well as values far past them, up to the largest
  // DWORD, which would be -1 if it were ever treated as signed.
  for (DWORD id : {6u, 7u, 69u, 88u, 1000u, 0xFFFFFFFFu}) EXPECT_EQ(GetModelItem(Model(), id), nullptr) << id;
  EXPECT_EQ(GetModelItem(nullptr, 0), nullptr);
  // The version item lies at the very start of the descriptor, so its address equals the
  // descriptor's own.
  EXPECT_EQ(GetModelItem(Model(), MI_ModelDataVersion), static_cast<const void*>(Model()));

  const auto& maxSize = Item<SizePair>(MI_MaxCustomSize);
  EXPECT_EQ(maxSize.cx, 2550);
  EXPECT_EQ(maxSize.cy, 4500);
  const auto& minSize = Item<SizePair>(MI_MinCustomSize);
  EXPECT_EQ(minSize.cx, 900);
  EXPECT_EQ(minSize.cy, 1500);
  EXPECT_EQ(Item<WORD>(MI_LandscapeAngle), 90);
  EXPECT_EQ(Item<WORD>(MI_TrueTypeCaps), 6);

  struct U32 { DWORD id; DWORD value; };
  // The sizes and offsets depend on each other. The printer block follows the 3168-byte devmode
  // and takes 2212 bytes, which puts the session block at 3168 + 2212 = 5380. The paper record
  // size is compared with sizeof, so it follows the struct when a field is added.
  const U32 values[] = {
      {MI_ModelDataVersion, 1}, {MI_DriverVersion, 0x40C}, {MI_DevmodeSize, 3168},
      {MI_SessionBlockOffset, 5380}, {MI_SettingsBufferSize, 7900}, {MI_ModuleCount, 35},
      {MI_Item37, 3086}, {MI_Resolution, 300}, {MI_PaperCount, 23}, {MI_BinCount, 9},
      {MI_ResolutionCount, 1}, {MI_Item47, 0}, {MI_OutputFormatCount, 2}, {MI_PrinterClass, 4},
      {MI_Item61, 1}, {MI_InstanceFlag, 1}, {MI_PaperRecordSize, sizeof(PaperRecord)}, {MI_Item65, 300},
      {MI_Item68, 34}, {MI_NupCount, 11}, {MI_PersonalityCount, 1}, {MI_HtmlControlData, 0},
      {MI_OptionalCoreArgument, 0}, {MI_Item87, 0},
  };
  for (const U32& v : values) EXPECT_EQ(Item<DWORD>(v.id), v.value) << v.id;
  EXPECT_EQ(Item<INT32>(MI_Item57), -1);
  EXPECT_EQ(Item<INT32>(MI_Item58), -1);

  // Pointer items are read through one more dereference.
  EXPECT_EQ(Item<const SettingsSchemaRow*>(MI_SettingsSchema), g_SettingsSchema);
  // The pointers themselves are compared: the item has to refer to this very table, and an equal
  // copy elsewhere would fail.
  EXPECT_EQ(Item<const FieldDictionaryEntry*>(MI_FieldDictionary), g_DocumentFieldDictionary);
  EXPECT_EQ(Item<const ConditionScript*>(MI_DevmodeRuleScript), nullptr);
  EXPECT_EQ(Item<ValueOrScript>(MI_ColorCapability).dwValue, 1u);
  EXPECT_EQ(W(Item<const PersonalityRecord*>(MI_Personalities)->szName), u"PS");
  const auto* formats = Item<const OutputFormat*>(MI_OutputFormats);
  EXPECT_STREQ(formats[0].pszName, "RAW");
  EXPECT_STREQ(formats[1].pszName, "EPS");
  const auto* nup = Item<const NupOption*>(MI_NupTable);
  // Page counts repeat, with 2 at two positions and 4 at four, so a page count alone does not
  // identify an option. The position in the table does.
  const INT32 pages[] = {1, 2, 2, 4, 4, 4, 4, 6, 8, 9, 16};
  for (int i = 0; i < 11; ++i) EXPECT_EQ(nup[i].iPagesPerSheet, pages[i]);
  const auto* overlay = Item<const OverlayDescriptor*>(MI_OverlayDescriptor);
  ASSERT_NE(overlay, nullptr);
  EXPECT_EQ(overlay->dwStringIds[10], 372u);
  EXPECT_EQ(overlay->dwStringIds[11], 6546u);
  EXPECT_EQ(overlay->dwFlags, 7u);
}

TEST(ModelItems, RecordModeAndJobEventsUseTheAlwaysTrueScript) {
  // The item holds a pointer to an array of script pointers, hence the two levels. Slot 0 is the
  // script that the event sequences below have to share.
  const auto* records = Item<const ConditionScript* const*>(MI_ScriptRecords);
  ASSERT_NE(records, nullptr);
  ASSERT_NE(records[0], nullptr);
  // The script is the constant 1 followed by the end mark, so it evaluates to true without reading
  // a setting.
  EXPECT_EQ(records[0][0], 1);
  EXPECT_EQ(records[0][1], OpEnd);
  for (DWORD id : {MI_JobStartCommands, MI_JobEndCommands, MI_SheetStartCommands, MI_SheetEndCommands, MI_SpareEventCommands}) {
    const CommandSequence* seq = Item<const CommandSequence*>(id);
    ASSERT_NE(seq, nullptr);
    // The opcode is asserted first because the cast of pOperand two lines down is valid only for a
    // CMD_If.
    ASSERT_EQ(seq[0].dwOpcode, CMD_If) << id;
    const auto* guard = static_cast<const GuardedSequence*>(seq[0].pOperand);
    // Identity is checked, not content: each event's guard has to point at the shared script in
    // slot 0.
    EXPECT_EQ(guard->pScript, records[0]) << id;
    EXPECT_EQ(seq[1].dwOpcode, CMD_End) << id;
  }
}

TEST(DefaultSettings, GivenAndChosenValues) {
  const DocumentSettingsBlock& d = *Item<const DocumentSettingsBlock*>(MI_DefaultDevmode);
  EXPECT_EQ(d.dmSpecVersion, 0x401);
  EXPECT_EQ(d.dmFields, 0xFF13u);
  EXPECT_EQ(d.dmSize, 220);
  // dmSize covers the 220 public bytes and dmDriverExtra the rest, 2948. Their sum must equal
  // MI_DevmodeSize, which is also the offset of the printer block below.
  EXPECT_EQ(d.dmSize + d.dmDriverExtra, 3168);
  EXPECT_EQ(d.dmDefaultSource, 7);
  EXPECT_EQ(d.dmPrintQuality, 600);
  EXPECT_EQ(d.dmYResolution, 600);
  EXPECT_EQ(d.dmTTOption, 4);
  EXPECT_EQ(d.iVersion, 1);
  EXPECT_EQ(std::u16string(d.szPortName), u"LPT1:");
  EXPECT_EQ(d.iNumberOfAddOns, 1);
  EXPECT_EQ(d.iOffsetPS, 3168);
  EXPECT_EQ(d.iOffsetSS, 5380);
  EXPECT_EQ(d.iScale, 100);
  EXPECT_EQ(d.iCopies, 1);
  // Values the first jobs rely on.
  EXPECT_EQ(d.fSendHeader, 1);
  EXPECT_EQ(d.iPJLCommand, 1);
  EXPECT_EQ(d.fLZW, 0);
  EXPECT_EQ(d.ControlD, 0);
  EXPECT_EQ(d.iOutputDestination, 0);
  EXPECT_EQ(d.iMacroMode, 0);
  EXPECT_EQ(d.iResolution, 1);
  const PrinterSettingsBlock& p = *Item<const PrinterSettingsBlock*>(MI_DefaultPrinterBlock);
  // Frequency and angle are kept here at ten times the core record's defaults: 750 against 75, and
  // 150 against 15.
  EXPECT_EQ(p.iScreenFrequency, 750);
  EXPECT_EQ(p.iScreenAngle, 150);
  EXPECT_EQ(p.iSpotFunction, 0);
  EXPECT_EQ(p.fJobControl, 0);
  // The setting is an index into the printer memory table. The cast turns a negative index into a
  // huge number, so one comparison covers both ends of the range.
  EXPECT_LT(static_cast<DWORD>(p.iPrinterMemory), kCorePrinterMemoryEntries);

  // The private fields agree with the public ones through the model's maps.
  struct Pair { DWORD item; INT32 pub; INT32 priv; };
  // Each row names a map and the two default values it has to connect. Changing one default
  // without its partner, for instance dmYResolution 600 without iResolution 1, fails here.
  const Pair pairs[] = {
      {MI_OrientationMap, d.dmOrientation, d.iOrientation}, {MI_DuplexMap, d.dmDuplex, d.iDuplex},
      {MI_CollateMap, d.dmCollate, d.iCollate},             {MI_ColorMap, d.dmColor, d.iColour},
      {MI_TrueTypeMap, d.dmTTOption, d.iTTOption},          {MI_ResolutionMap, d.dmYResolution, d.iResolution},
  };
  for (const Pair& pr : pairs) {
    // Starting at -1 shows whether the search wrote the flag at all. The flag matters because the
    // fallback 0 can also be a genuine private value, so a right answer alone would not prove that
    // the key was found.
    INT32 nf = -1;
    EXPECT_EQ(SearchValueMap(Item<const ValueMap*>(pr.item), 0, pr.pub, TM_PublicToPrivate, &nf), pr.priv)
        << pr.item;
    EXPECT_EQ(nf, 0);
  }
  INT32 nf = -1;
  // The media type map ends with kWideValueMapEnd, so it needs the wide search. The narrow one
  // would take 0x8000 for the end.
  EXPECT_EQ(SearchWideValueMap(Item<const ValueMap*>(MI_MediaTypeMap), 0, d.dmMediaType, TM_PublicToPrivate, &nf),
            d.iMediaType);
  const BinOption* bins = Item<const BinOption*>(MI_BinTable);
  // The private paper source is a row number in the bin table, not a bin value. Public source 7
  // stands in row 0, so reordering the bins changes what a stored iPaperSource selects.
  EXPECT_EQ(bins[d.iPaperSource].dwBinValue, static_cast<DWORD>(d.dmDefaultSource));
}

TEST(ModuleTable, NamesIdsAndAddOnPairs) {
  const ModuleTableEntry* t = Item<const ModuleTableEntry*>(MI_ModuleTable);
  struct Row { int entry; const char16_t* name; DWORD id; INT32 role; };
  // The module id of entry 0 is not an id of its own: 31 is the index at which the add-on pairs
  // begin. Both members of a pair carry the same id, 6969 for entries 31 and 32 and 5151 for 33
  // and 34.
  const Row rows[] = {
      {0, nullptr, 31, 760},
      {1, u"QZ2PS3L.DLL", 1, 764},
      {2, u"QZ2PS3X.DLL", 2, 765},
      {3, u"QZ2PS3C.DLL", 3, 762},
      {4, nullptr, 4, 763},
      {5, u"QZ2PS3P.DLL", 5, 761},
      {6, u"QZ2PS.HLP", 0, -1},
      {7, nullptr, 0, -1},
      {8, u"QZ2PS3J.DLL", 8, 768},
      {13, u"QZ2PS3Q.EXE", 13, 771},
      {14, u"QZ2PS3S.DLL", 14, 770},
      {26, nullptr, 0, -1},
      {30, nullptr, 0, -1},
      {31, u"QZ2PS3WK.DLL", 6969, 716},
      {32, u"QZ2PS3WU.DLL", 6969, 716},
      {33, u"QZ2PS3ZK.DLL", 5151, 717},
      {34, u"QZ2PS3ZU.DLL", 5151, 717},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(W(t[r.entry].pszFileName), W(r.name)) << r.entry;
    EXPECT_EQ(t[r.entry].dwModuleId, r.id) << r.entry;
    EXPECT_EQ(t[r.entry].dwRoleStringId, r.role) << r.entry;
  }
  // The rows above contain twelve names. Counting the names in the whole table proves that no
  // entry left out of the list has one.
  int named = 0;
  for (int i = 0; i < 35; ++i) named += t[i].pszFileName != nullptr;
  EXPECT_EQ(named, 12);
  // The job-finishing descriptor of the model, typed as the recorder reads it.
  ASSERT_NE(t[8].pModuleData, nullptr);
  // The module data is an array of descriptor pointers and the first belongs to this model.
  // Because pModuleData is untyped, the tag and size checks below confirm that the cast reached
  // the right structure.
  const auto* jf = static_cast<const JfModelDescriptor* const*>(t[8].pModuleData)[0];
  ASSERT_NE(jf, nullptr);
  EXPECT_EQ(jf->dwTag, kJfModelDescriptorTag);
  EXPECT_EQ(jf->dwSize, kJfModelDescriptorSize);
  EXPECT_EQ(jf->pNupTable[9].wColumns, 4);
  EXPECT_NE(t[31].pGate, nullptr);
  // Both halves of a pair share one gate, so the graphics and the UI member are governed by the
  // same condition.
  EXPECT_EQ(t[31].pGate, t[32].pGate);

  // Entry 7 empty: two add-ons, graphics member first in each pair.
  ASSERT_EQ(GetAddOnCount(Model()), 2);
  // Pairs run from entry 31 to the end of the 35-entry table, which gives (35 - 31) / 2 = 2
  // add-ons. Index n maps to entries 31 + 2n and 32 + 2n, and an index outside 0 to 1 is refused.
  AddOnEntries e{};
  ASSERT_TRUE(GetAddOnEntries(Model(), 0, &e));
  EXPECT_EQ(e.iGraphicsEntry, 31);
  EXPECT_EQ(e.iUiEntry, 32);
  ASSERT_TRUE(GetAddOnEntries(Model(), 1, &e));
  EXPECT_EQ(e.iGraphicsEntry, 33);
  EXPECT_EQ(e.iUiEntry, 34);
  EXPECT_FALSE(GetAddOnEntries(Model(), 2, &e));
  EXPECT_FALSE(GetAddOnEntries(Model(), -1, &e));
}

TEST(ModuleTable, SingleAddOnInEntrySevenComesFirst) {
  // A model copy whose entry 7 names an add-on of its own.
  ModelDescriptor copy = *Model();
  // The entries are copied so that the edits below stay out of the compiled-in table. The model
  // copy points into this vector, so later changes to it are seen at once, and the vector must
  // neither be resized nor destroyed while the copy is in use.
  std::vector<ModuleTableEntry> table(Model()->pModuleTable, Model()->pModuleTable + 35);
  table[7] = {u"SINGLE.DLL", nullptr, 77, -1, nullptr};
  copy.pModuleTable = table.data();
  // One add-on from entry 7 plus the two pairs.
  ASSERT_EQ(GetAddOnCount(&copy), 3);
  AddOnEntries e{};
  ASSERT_TRUE(GetAddOnEntries(&copy, 0, &e));
  // A single add-on serves as both members, so both indices name entry 7. The pairs move up by
  // one, which is why index 2 below yields entry 33.
  EXPECT_EQ(e.iGraphicsEntry, 7);
  EXPECT_EQ(e.iUiEntry, 7);
  ASSERT_TRUE(GetAddOnEntries(&copy, 2, &e));
  EXPECT_EQ(e.iGraphicsEntry, 33);
  // A first add-on entry beyond the table gives no pairs.
  table[7] = {nullptr, nullptr, 0, -1, nullptr};
  // With entry 7 empty again, the start index 40 is the only source of add-ons, and it lies past
  // the 35 entries.
  table[0].dwModuleId = 40;
  EXPECT_EQ(GetAddOnCount(&copy), 0);
}

TEST(Papers, TableOrderAndGeometry) {
  const PaperRecord* papers = Item<const PaperRecord*>(MI_PaperTable);
  // The order is part of the contract: position 1 has to be A4 and position 22 the postcard for
  // the checks below. The user-defined paper id must not appear among the fixed papers.
  const DWORD ids[] = {1, 9, 5, 6, 17, 14, 8, 11, 12, 13, 261, 41, 262, 266, 267, 257, 258, 259, 268, 269, 264, 265, 263};
  for (int i = 0; i < 23; ++i) {
    EXPECT_EQ(papers[i].dwPaperId, ids[i]) << i;
    EXPECT_EQ(papers[i].pScript, nullptr) << i;
    EXPECT_NE(papers[i].dwPaperId, kUserDefinedPaperId);
  }
  const PaperRecord& a4 = papers[1];
  EXPECT_EQ(a4.dwNameId, 7086u);
  EXPECT_EQ(a4.bUnitClass, PUC_Metric);
  const PaperGeometry& g = *a4.pPortrait;
  EXPECT_EQ(g.iWidth, 2481);
  EXPECT_EQ(g.iHeight, 3507);
  // Right and bottom margins are not stored. They are what remains of the sheet after the
  // printable area and the left or top offset.
  EXPECT_EQ(g.iWidth - g.iPrintableWidth - g.iLeft, 75);   // right margin
  EXPECT_EQ(g.iHeight - g.iPrintableHeight - g.iTop, 57);  // bottom margin
  EXPECT_EQ(a4.pLandscape->iPrintableWidth, 3397);
  EXPECT_EQ(papers[22].bFlag, 1);  // the postcard
  EXPECT_EQ(papers[22].pLandscape->iWidth, 1748);
  EXPECT_EQ(papers[0].bUnitClass, PUC_Inch);
}

TEST(Bins, ValuesAndTheirConditions) {
  const BinOption* bins = Item<const BinOption*>(MI_BinTable);
  const DWORD values[] = {7, 1, 2, 257, 258, 259, 11, 260, 4};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(bins[i].dwBinValue, values[i]);
  // The pedestal bins test szPedestal (printer block 1332), the external feeder iExtLCF.
  EXPECT_EQ(bins[3].pScript[0], 0x4534);
  EXPECT_EQ(bins[3].pScript[2], OpNe);
  EXPECT_EQ(bins[5].pScript[1], 0);
  // 0x4538 is the neighbouring setting in the same block, at offset 1336.
  EXPECT_EQ(bins[6].pScript[0], 0x4538);
  EXPECT_EQ(bins[0].pScript, nullptr);
  // Every bin accepts every paper, in bin-table order.
  const DWORD* group = Item<const DWORD*>(MI_BinPaperTable);
  // A group here is three words: bin value, kAnyPaper, group end. A bin with a list of papers
  // would be longer and would break this fixed step of 3.
  for (int i = 0; i < 9; ++i, group += 3) {
    EXPECT_EQ(group[0], values[i]);
    EXPECT_EQ(group[1], kAnyPaper);
    EXPECT_EQ(group[2], kBinGroupEnd);
  }
  EXPECT_EQ(group[0], kBinTableEnd);
  const ResolutionOption& res = Item<const ResolutionOption*>(MI_ResolutionTable)[0];
  // The device resolution is 600 while MI_Resolution is 300, so the two must not be used for each
  // other.
  EXPECT_EQ(res.iX, 600);
  EXPECT_EQ(res.iY, 600);
}

TEST(ValueMaps, SearchInEveryMode) {
  const ValueMap* duplex = Item<const ValueMap*>(MI_DuplexMap);  // {1,0} {2,1} {3,2}
  struct Case { INT32 fallback, key, mode, answer, notFound; };
  // An unknown public key makes the search convert the fallback as if it were the key: 9 is
  // missing, fallback 1 is found and gives 0, and the flag still says not found. Going from
  // private to public, the fallback already counts as a public value and is returned as given.
  const Case cases[] = {
      {1, 2, TM_PublicToPrivate, 1, 0},  // public 2 -> private 1
      {1, 9, TM_PublicToPrivate, 0, 1},  // unknown key: the fallback, converted (1 -> 0)
      {5, 9, TM_PublicToPrivate, 5, 1},  // fallback not in the map stays
      {1, 2, TM_PrivateToPublic, 3, 0},  // private 2 -> public 3
      {1, 7, TM_PrivateToPublic, 1, 1},  // not found: the fallback unconverted
      {1, 3, TM_CheckPublic, 3, 0},      // offered public value stays
      {1, 0, TM_CheckPublic, 1, 1},      // not offered: the fallback
  };
  for (const Case& c : cases) {
    INT32 nf = -1;
    EXPECT_EQ(SearchValueMap(duplex, c.fallback, c.key, c.mode, &nf), c.answer) << c.key << " mode " << c.mode;
    EXPECT_EQ(nf, c.notFound) << c.key << " mode " << c.mode;
  }
  // The resolution map: 600 dpi is private value 1, and back.
  const ValueMap* res = Item<const ValueMap*>(MI_ResolutionMap);
  // The not-found flag is optional, so null may be passed when the caller does not need it.
  EXPECT_EQ(SearchValueMap(res, 600, 600, TM_PublicToPrivate, nullptr), 1);
  EXPECT_EQ(SearchValueMap(res, 600, 1, TM_PrivateToPublic, nullptr), 600);
  // The end mark stops the scan; in a wide map 0x8000 is an ordinary value.
  const ValueMap wide[] = {{5, 0x8000}, {kWideValueMapEnd, kWideValueMapEnd}};
  INT32 nf = -1;
  EXPECT_EQ(SearchWideValueMap(wide, 0, 0x8000, TM_PrivateToPublic, &nf), 5);
  EXPECT_EQ(nf, 0);
  EXPECT_EQ(SearchValueMap(wide, 0, 0x8000, TM_PrivateToPublic, &nf), 0);  // narrow search stops there
  EXPECT_EQ(nf, 1);
  // A missing map acts like an empty one: the fallback comes back and the flag is set.
  EXPECT_EQ(SearchValueMap(nullptr, 4, 1, TM_PublicToPrivate, &nf), 4);
  EXPECT_EQ(nf, 1);
  // The bin copies limit, searched by its first column.
  EXPECT_EQ(SearchValueMap(Item<const ValueMap*>(MI_BinCopiesLimit), 1, 260, TM_PublicToPrivate, &nf), 9999);
  const CopiesRule* rules = Item<const CopiesRule*>(MI_MaxCopiesRules);
  // The rule list carries no count; a row whose iMaxCopies is 0x8000 ends it.
  int n = 0;
  while (rules[n].iMaxCopies != 0x8000) EXPECT_EQ(rules[n++].iMaxCopies, 9999);
  EXPECT_EQ(n, 7);
}

TEST(CoreModelRecord, FieldsTheCoreReads) {
  const CoreModelRecord& r = *Item<const CoreModelRecord*>(MI_CoreModelRecord);
  EXPECT_EQ(r.dwVersion, 0x408u);
  EXPECT_EQ(r.dwDefaultScreenAngle, 15u);
  EXPECT_EQ(r.dwDefaultScreenFrequency, 75u);
  EXPECT_EQ(r.dwPSVersion, 0x2013u);
  EXPECT_EQ(r.dwModelFlags, 0xC08u);
  // The expected location is built from a known setting: 1256 - 664 puts it 592 bytes further on.
  // Adding to the packed location keeps the block bits as long as the offset stays below 16384.
  EXPECT_EQ(r.dwType1ThresholdModeLocation, GetSettingLocation(SID_iDownloadFontFmt) + 1256u - 664u);
  EXPECT_EQ(r.iFontSizeLimitKB, 2048);
  // 34816 is 34 times 1024, so index 34 stands for 34 times 1048576 in the table's own unit.
  EXPECT_EQ(r.pPrinterMemoryTable[34] / 1024, 34816);
  // Value maps: raw iResolution 1 is 600 dpi, wRotation 3 is 270 degrees.
  auto mapped = [&](INT32 id, INT32 raw) {
    for (const SettingValueMap* m = r.pValueMaps; m->iSettingId != -1; ++m) {
      if (m->iSettingId != id) continue;
      for (INT32 i = 0; m->pValues[i] != -1; ++i)
        if (i == raw) return m->pValues[i];
    }
    return -999;
  };
  EXPECT_EQ(mapped(SID_iResolution, 1), 600);
  EXPECT_EQ(mapped(SID_wRotation, 3), 270);
  // Position 10 gives 16 pages, in step with the last row of the N-up table.
  EXPECT_EQ(mapped(SID_iMultiImage, 10), 16);
  EXPECT_EQ(mapped(SID_fOutputProtocol, 4), -999);  // past the map
  // Font substitution pairs: 17, ended by an empty string.
  std::vector<std::u16string> names;
  // The strings lie back to back, so each step skips the string just stored plus its terminator:
  // "Arial" moves p by 6. Even positions hold the font to replace and odd ones its substitute,
  // which makes 17 pairs 34 names.
  for (const WCHAR* p = r.pFontSubstitutes; *p; p += names.back().size() + 1) names.emplace_back(p);
  ASSERT_EQ(names.size(), 34u);
  EXPECT_EQ(names[0], u"Arial");
  EXPECT_EQ(names[1], u"Helvetica");
  EXPECT_EQ(names[33], u"Palatino");
  EXPECT_EQ(W(r.pType42ExcludedFonts), u"Wingdings");
  // "Wingdings" has 9 characters and its terminator sits at index 9. The zero at index 10 is the
  // empty string that ends the list.
  EXPECT_EQ(r.pType42ExcludedFonts[10], 0);
  int grids = 0;
  while (r.pNupGrid[grids].iPagesPerSheet > 0) ++grids;
  EXPECT_EQ(grids, 10);
}

TEST(AddOnRecords, WatermarkBlockDefaults) {
  EXPECT_EQ(kDefaultWatermarkDevmodeBlock.bTransparent, 1);
  EXPECT_EQ(kDefaultWatermarkDevmodeBlock.iSelectedItem, 0);
}

}  // namespace

// ---------------------------------------------------------------- property sheets
namespace sheets {

// Finds the first page with the given template id, or null when the model has no page table or no
// such page. The id is extracted with TemplateIdOf instead of being read from dwTemplateId
// directly. Callers assert the result before using it.
const PageRecord* PageOf(WORD templateId) {
  const auto* table = reinterpret_cast<const PageTable*>(Model()->pPageTable);
  for (DWORD i = 0; table != nullptr && i < table->dwPageCount; ++i)
    if (TemplateIdOf(table->pPages[i].descriptor) == templateId) return &table->pPages[i];
  return nullptr;
}

// The pages in the language module's order, each with its own events and kind.
TEST(ModelPages, EightPagesOnTheLanguageModulesTemplates) {
  const auto* table = reinterpret_cast<const PageTable*>(Model()->pPageTable);
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->dwPageCount, 8u);
  struct Expect {
    WORD templateId;
    LONG event;
    PageKind kind;
  };
  const Expect pages[] = {{1000, 7202, kPageDocumentSheet}, {2000, 7080, kPageDocumentSheet},
                          {3000, 11110, kPageDocumentSheet}, {4000, 0, kPageDocumentSheet},
                          {5000, 0, kPageDocumentSheet},     {6000, 15353, kPageDeviceSheet},
                          {7000, 0, kPageDeviceSheet},       {8000, 1201, kPageDeviceSheet}};
  for (DWORD i = 0; i < 8; ++i) {
    const PageDescriptor& d = table->pPages[i].descriptor;
    EXPECT_EQ(TemplateIdOf(d), pages[i].templateId) << i;
    EXPECT_EQ(d.lEventId, pages[i].event) << i;
    EXPECT_EQ(PageKindOf(d.dwFlags), pages[i].kind) << i;
    ASSERT_NE(d.pItems, nullptr) << i;
    for (DWORD k = 0; k < d.dwItemCount; ++k) {
      const ItemRecord& item = d.pItems[k];
      EXPECT_LT(item.dwTypeId, 48u) << d.dwTemplateId << " item " << k;
      if (item.lLocation != kNoLocation) {
        // Every value, and every text field's whole string, lies inside its block.
        const DWORD block = DWORD(item.lLocation) >> 14, offset = DWORD(item.lLocation) & 0x3FFF;
        // A block other than these three gets size 0, so a 4-byte value placed there fails the
        // range check.
        const DWORD size = block == SB_Document  ? sizeof(DocumentSettingsBlock)
                           : block == SB_Printer ? sizeof(PrinterSettingsBlock)
                           : block == SB_Session ? sizeof(SessionSettingsBlock)
                                                 : 0;
        // Type 8 is a text field whose dwSize counts units of 4 bytes, so a dwSize of 16 reserves
        // 64 bytes. Other types are checked as one 4-byte value.
        const DWORD bytes = item.dwTypeId == 8 ? 4 * item.dwSize : 4;
        EXPECT_LE(offset + bytes, size) << d.dwTemplateId << " item " << k;
        // A text field of size 0 would need no bytes and could pass the range check at the block's
        // very end, so it is ruled out separately.
        if (item.dwTypeId == 8) EXPECT_GT(item.dwSize, 0u) << d.dwTemplateId << " item " << k;
      }
    }
  }
  // The Setup page's overlay button stays hidden: the overlay manager cannot be reached.
  const PageRecord* setup = PageOf(1000);
  ASSERT_NE(setup, nullptr);
  EXPECT_EQ(setup->descriptor.pItems[1].dwControlId, 1038u);
  EXPECT_EQ(setup->descriptor.pItems[1].dwTypeId, 24u);
  const ConditionScript alwaysHidden[] = {1, 1, OpEq, OpEnd};
  // The condition is 1 == 1 in operand-first order. The comparison includes OpEnd, so a longer
  // script that merely begins this way does not match.
  EXPECT_TRUE(std::equal(std::begin(alwaysHidden), std::end(alwaysHidden), setup->descriptor.pItems[1].pHideCondition));
}

// The UI DLL's handlers find controls by their item's position in a page's list.
TEST(ModelPages, HandlersFindTheirControlsByPosition) {
  struct Looked {
    WORD templateId;
    DWORD position;
    DWORD controlId;
  };
  // Adding, removing or moving an item shifts every later position, and the handlers would then
  // address the wrong control. Control ids do not reveal the position: on page 3000, position 17
  // holds control 3026.
  const Looked looked[] = {
      {1000, 26, 1026},                                                      // current profile field
      {2000, 32, 2030},                                                      // tab pages field
      {3000, 17, 3026}, {3000, 18, 3027}, {3000, 19, 3028}, {3000, 20, 3029},  // watermark controls
      {3000, 21, 3032}, {3000, 32, 3044}, {3000, 34, 3046},                  // first page, overlay file
      {8000, 7, 8007},                                                       // SNMP ID file field
  };
  for (const Looked& l : looked) {
    const PageRecord* page = PageOf(l.templateId);
    ASSERT_NE(page, nullptr) << l.templateId;
    // The position is checked against the item count before it is used as an index.
    ASSERT_LT(l.position, page->descriptor.dwItemCount) << l.templateId;
    EXPECT_EQ(page->descriptor.pItems[l.position].dwControlId, l.controlId)
        << "page " << l.templateId << " position " << l.position;
  }
}

// Seven conditional dialogs; the PostScript settings dialog carries the bitmap
// compression box.
TEST(ModelPages, ConditionalDialogsAndMessages) {
  const auto* extra = reinterpret_cast<const ExtraItemTable*>(Model()->pExtraItemTable);
  ASSERT_NE(extra, nullptr);
  ASSERT_EQ(extra->dwDialogCount, 7u);
  // The order matters below, where index 2 is taken as the PostScript settings dialog, template
  // 7500.
  const WORD templates[] = {2500, 6500, 7500, 5500, 3500, 1500, 4500};
  for (DWORD i = 0; i < 7; ++i) {
    EXPECT_EQ(TemplateIdOf(extra->pDialogs[i].descriptor), templates[i]);
    EXPECT_EQ(PageKindOf(extra->pDialogs[i].descriptor.dwFlags), kPageConditionalDialog);
    EXPECT_NE(extra->pDialogs[i].pCondition, nullptr) << "a dialog without a condition never opens";
  }
  const PageDescriptor& ps = extra->pDialogs[2].descriptor;
  // This box is looked up by control id, so unlike the positions above it may move within the
  // dialog. The end pointer means it is missing and must not be dereferenced.
  const ItemRecord* compress = std::find_if(ps.pItems, ps.pItems + ps.dwItemCount,
                                            [](const ItemRecord& r) { return r.dwControlId == 7503; });
  ASSERT_NE(compress, ps.pItems + ps.dwItemCount);
  EXPECT_EQ(compress->dwTypeId, 7u);
  EXPECT_EQ(compress->lLocation, LONG(GetSettingLocation(1110))) << "fCompressBitmaps";
  const auto* a = reinterpret_cast<const SheetMessageList*>(Model()->pMessageListA);
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->dwCount, 1u);
  EXPECT_NE(a->pEntries[0].pCondition, nullptr);
}

}  // namespace sheets
