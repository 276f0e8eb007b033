// DEVMODE rules: defaults, merge, validation and the translations both ways, on
// the built-in model through a hand-filled instance with an injected evaluator.
#include <gtest/gtest.h>

#include <qz/platform.h>

#include <cstring>
#include <string>
#include <vector>

#include "TempRoot.h"
#include "TestInstance.h"
#include "mdlib/DevmodeRules.h"

namespace {

using mdtest::HandInstance;

// The length is capped at n characters, so a field filled to its end without a terminator can
// still be compared. The default of 32 also suits the device names: "QUMBERA q-LAMBRA340-460
// QZ-PSL3" has 31 characters and fills such a field exactly with its terminator.
std::u16string Name(const WCHAR* field, size_t n = CCHFORMNAME) {
  return std::u16string(field, BoundedTextLengthW(field, n));
}

// Each test starts with country 1 and with the paper names library loaded, whose handle it passes
// to HandInstance. The country must be set before an instance is built, because the default paper
// depends on it.
class DevmodeRules : public qz::test::MachineTest {
 protected:
  void SetUp() override {
    qz::SetLocaleCountry(1);
    names_ = LoadLibraryW(qz::test::TestModulePath(u"QzPaperNames.DLL").c_str());
    // A fatal check, since a test body without the names library would fail later in ways that
    // hide the cause.
    ASSERT_NE(names_, nullptr);
  }
  void TearDown() override {
    FreeLibrary(names_);
    // The defaults test ends with country 44, so the country is put back here for tests outside
    // this fixture as well.
    qz::SetLocaleCountry(1);
  }
  HMODULE names_ = nullptr;
};

// A typed view of the buffer's own bytes, not a copy: writes through it are what the rules under
// test read. It is valid only as long as the vector keeps its storage.
DocumentSettingsBlock* Doc(std::vector<BYTE>& s) { return DocumentBlock(s.data()); }

// A public-only DEVMODE from an application.
DEVMODEW PublicDevmode(DWORD fields) {
  // Zero initialisation leaves dmDriverExtra at 0, so the structure claims no private data. Values
  // that a case marks in fields but does not fill arrive as 0.
  DEVMODEW dm{};
  dm.dmSpecVersion = DM_SPECVERSION;
  dm.dmSize = sizeof(DEVMODEW);
  dm.dmFields = fields;
  return dm;
}

TEST_F(DevmodeRules, DefaultsFollowTheModelTheLocaleAndTheAddOns) {
  HandInstance inst(g_ModelTable.pEntries[0].pDescriptor, names_);
  // Settings() hands out a separate buffer, so a test may damage it and ask for another one with
  // the defaults intact.
  auto s = inst.Settings();
  DocumentSettingsBlock* d = Doc(s);
  EXPECT_EQ(d->dmPaperSize, DMPAPER_LETTER);
  // The watermark block of 28 bytes follows the document block of 3168. dmDriverExtra counts what
  // lies beyond the public 220 bytes, so 3168 + 28 - 220 = 2976.
  EXPECT_EQ(d->dmDriverExtra, 3168 + 28 - 220);
  EXPECT_EQ(d->iPublicDevmodeSize, 3196);
  // The printer block starts right where the document part ends, at 3196. The session block starts
  // at 5408, which leaves 2212 bytes for the printer block.
  EXPECT_EQ(d->iOffsetPS, 3196);
  EXPECT_EQ(d->iOffsetSS, 5408);
  EXPECT_EQ(Name(d->szDeviceName), u"QUMBERA q-LAMBRA340-460 QZ-PSL3");
  EXPECT_EQ(Name(d->dmDeviceName), u"QUMBERA q-LAMBRA340-460 QZ-PSL3");
  EXPECT_EQ(SessionBlock(inst.get(), s.data())->iWinVersion, static_cast<INT32>(OSV_WinXP));
  EXPECT_EQ(SessionBlock(inst.get(), s.data())->iPrinterClass, 4);
  EXPECT_EQ(PrinterBlock(inst.get(), s.data())->iWaitTimeout, 300);
  // The default buffer gets the tab paper, units and watermark defaults.
  EXPECT_EQ(d->iTabPaperType, 2);
  EXPECT_EQ(d->iMeasurementUnits, 1);
  const WatermarkDevmodeBlock* w = FindWatermarkDocBlock(s.data(), inst.get());
  ASSERT_NE(w, nullptr);
  // The offset ties the block to the sizes above: it begins at 3168, directly behind the document
  // block, and its 28 bytes end at 3196.
  EXPECT_EQ(reinterpret_cast<const BYTE*>(w) - s.data(), 3168);
  EXPECT_EQ(w->bTransparent, 1);
  EXPECT_EQ(w->bMetricUnits, 1);
  EXPECT_EQ(d->iPaperSize, 0);
  EXPECT_EQ(d->iCopies, 1);
  EXPECT_EQ(d->iResolution, 1);

  qz::SetLocaleCountry(49);
  // A second instance is needed because the first one got its defaults under country 1. Changing
  // the country afterwards is meant to show in newly built defaults: A4 and paper index 1 instead
  // of Letter and index 0.
  HandInstance metric(g_ModelTable.pEntries[0].pDescriptor, names_);
  EXPECT_EQ(DocumentBlock(metric->pDefaultSettings)->dmPaperSize, DMPAPER_A4);
  EXPECT_EQ(DocumentBlock(metric->pDefaultSettings)->iPaperSize, 1);
  // These are Windows country codes for places that use Letter. A country outside the Letter
  // group, such as 44 below, gets metric paper.
  for (int country : {1, 2, 55, 501}) {
    qz::SetLocaleCountry(country);
    EXPECT_FALSE(UsesMetricPaper()) << country;
  }
  qz::SetLocaleCountry(44);
  EXPECT_TRUE(UsesMetricPaper());
}

// One merge case: the fields of an application's DEVMODE and what the settings hold after.
struct MergeCase {
  const char* name;
  DWORD fields;
  void (*fill)(DEVMODEW&);
  // May be null. It runs on the fresh settings before the merge, to set up a state the defaults do
  // not have. The other two callbacks are called unconditionally and must be set.
  void (*prepare)(DriverInstance*, std::vector<BYTE>&);
  void (*check)(DriverInstance*, std::vector<BYTE>&);
};

// A refused value has to leave the settings' own value standing, while scale and copies are
// clamped instead: scale 5 becomes 10, 500 becomes 400. Cases are independent, since each gets
// fresh settings, so their order does not matter. The lambdas capture nothing, as they must
// convert to plain function pointers.
const MergeCase kMergeCases[] = {
    {"orientation taken", DM_ORIENTATION, [](DEVMODEW& dm) { dm.dmOrientation = 2; }, nullptr,
     [](DriverInstance* i, std::vector<BYTE>& s) {
       EXPECT_EQ(Doc(s)->dmOrientation, 2);
       // The merge is checked on the public fields; the private index is checked after this
       // translation. Public orientation counts from 1 and the private index from 0, so 2 becomes
       // 1.
       UpdatePrivateDevmode(i, s.data());
       EXPECT_EQ(Doc(s)->iOrientation, 1);
     }},
    {"orientation refused", DM_ORIENTATION, [](DEVMODEW& dm) { dm.dmOrientation = 3; }, nullptr,
     [](DriverInstance*, std::vector<BYTE>& s) { EXPECT_EQ(Doc(s)->dmOrientation, 1); }},
    {"paper by id", DM_PAPERSIZE, [](DEVMODEW& dm) { dm.dmPaperSize = DMPAPER_A4; }, nullptr,
     [](DriverInstance* i, std::vector<BYTE>& s) {
       EXPECT_EQ(Doc(s)->dmPaperSize, DMPAPER_A4);
       // An id alone brings the matching form name and size with it, so the three ways of naming a
       // paper agree after the merge.
       EXPECT_EQ(Name(Doc(s)->dmFormName), u"A4 (210 x 297 mm)");
       // The model's A4 measures 2101 x 2969 tenths of a millimetre, not the nominal 2100 x 2970.
       // The size case below asks for the nominal figures and must still find it, so sizes cannot
       // be compared for strict equality with these values.
       EXPECT_EQ(Doc(s)->dmPaperWidth, 2101);
       EXPECT_EQ(Doc(s)->dmPaperLength, 2969);
       UpdatePrivateDevmode(i, s.data());
       EXPECT_EQ(Doc(s)->iPaperSize, 1);
     }},
    {"paper by form name", DM_FORMNAME,
     [](DEVMODEW& dm) { std::memcpy(dm.dmFormName, u"A4 (210 x 297 mm)", 18 * sizeof(WCHAR)); }, nullptr,
     [](DriverInstance*, std::vector<BYTE>& s) { EXPECT_EQ(Doc(s)->dmPaperSize, DMPAPER_A4); }},
    {"paper by size, the first of equal papers", DM_PAPERWIDTH | DM_PAPERLENGTH,
     [](DEVMODEW& dm) {
       dm.dmPaperWidth = 2100;
       dm.dmPaperLength = 2970;
     },
     nullptr,
     [](DriverInstance* i, std::vector<BYTE>& s) {
       EXPECT_EQ(Doc(s)->dmPaperSize, DMPAPER_A4);
       UpdatePrivateDevmode(i, s.data());
       // Index 1 is the A4 entry that the merge by id also selects, so both requests end on the
       // same table row.
       EXPECT_EQ(Doc(s)->iPaperSize, 1);
     }},
    {"bin that no bin has keeps the settings' bin", DM_DEFAULTSOURCE, [](DEVMODEW& dm) { dm.dmDefaultSource = 15; },
     nullptr,
     [](DriverInstance*, std::vector<BYTE>& s) {
       // 7 is the bin in the default settings; the unknown bin 15 must not replace it.
       EXPECT_EQ(Doc(s)->dmDefaultSource, 7);
       EXPECT_TRUE(Doc(s)->dmFields & DM_DEFAULTSOURCE);  // the settings' own flag stays
     }},
    {"bin the script offers", DM_DEFAULTSOURCE, [](DEVMODEW& dm) { dm.dmDefaultSource = 257; }, nullptr,
     [](DriverInstance* i, std::vector<BYTE>& s) {
       EXPECT_EQ(Doc(s)->dmDefaultSource, 257);
       UpdatePrivateDevmode(i, s.data());
       // A public bin number is an id, not a position: 257 lies at index 3 of the bin table.
       EXPECT_EQ(Doc(s)->iPaperSource, 3);
     }},
    {"bin the script refuses (first pedestal without pedestal 1)", DM_DEFAULTSOURCE,
     [](DEVMODEW& dm) { dm.dmDefaultSource = 257; },
     [](DriverInstance* i, std::vector<BYTE>& s) { PrinterBlock(i, s.data())->szPedestal = 1; },
     [](DriverInstance*, std::vector<BYTE>& s) { EXPECT_EQ(Doc(s)->dmDefaultSource, 7); }},
    {"bin refused and the settings' bin not offered either", DM_DEFAULTSOURCE,
     [](DEVMODEW& dm) { dm.dmDefaultSource = 260; },
     [](DriverInstance*, std::vector<BYTE>& s) { Doc(s)->dmDefaultSource = 15; },
     [](DriverInstance*, std::vector<BYTE>& s) { EXPECT_EQ(Doc(s)->dmDefaultSource, 0); }},
    {"copies over the limit are clamped without the flag", DM_COPIES, [](DEVMODEW& dm) { dm.dmCopies = 12000; },
     [](DriverInstance*, std::vector<BYTE>& s) { Doc(s)->dmFields &= ~DM_COPIES; },
     [](DriverInstance*, std::vector<BYTE>& s) {
       // The prepare step cleared DM_COPIES, so the flag shows what the merge did. 12000 is cut to
       // the limit of 9999 and the flag stays off; the next case takes 12 unchanged and turns it
       // on.
       EXPECT_EQ(Doc(s)->dmCopies, 9999);
       EXPECT_FALSE(Doc(s)->dmFields & DM_COPIES);
     }},
    {"copies within the limit", DM_COPIES, [](DEVMODEW& dm) { dm.dmCopies = 12; },
     [](DriverInstance*, std::vector<BYTE>& s) { Doc(s)->dmFields &= ~DM_COPIES; },
     [](DriverInstance*, std::vector<BYTE>& s) {
       EXPECT_EQ(Doc(s)->dmCopies, 12);
       EXPECT_TRUE(Doc(s)->dmFields & DM_COPIES);
     }},
    {"collate", DM_COLLATE, [](DEVMODEW& dm) { dm.dmCollate = 1; }, nullptr,
     [](DriverInstance* i, std::vector<BYTE>& s) {
       EXPECT_EQ(Doc(s)->dmCollate, 1);
       UpdatePrivateDevmode(i, s.data());
       EXPECT_EQ(Doc(s)->iCollate, 1);
     }},
    {"duplex taken", DM_DUPLEX, [](DEVMODEW& dm) { dm.dmDuplex = DMDUP_VERTICAL; }, nullptr,
     [](DriverInstance* i, std::vector<BYTE>& s) {
       EXPECT_EQ(Doc(s)->dmDuplex, DMDUP_VERTICAL);
       UpdatePrivateDevmode(i, s.data());
       // The private duplex index also counts from 0: DMDUP_VERTICAL is 2 and becomes 1.
       EXPECT_EQ(Doc(s)->iDuplex, 1);
     }},
    {"duplex refused", DM_DUPLEX, [](DEVMODEW& dm) { dm.dmDuplex = 9; }, nullptr,
     [](DriverInstance*, std::vector<BYTE>& s) { EXPECT_EQ(Doc(s)->dmDuplex, DMDUP_SIMPLEX); }},
    {"resolution and print quality", DM_YRESOLUTION,
     [](DEVMODEW& dm) {
       dm.dmYResolution = 600;
       dm.dmPrintQuality = 300;
     },
     [](DriverInstance*, std::vector<BYTE>& s) {
       // Starting values that neither the request nor the defaults would suggest, so a field the
       // merge leaves alone can be told from one it writes.
       Doc(s)->dmYResolution = 1;
       Doc(s)->dmPrintQuality = 2;
     },
     [](DriverInstance*, std::vector<BYTE>& s) {
       // DM_YRESOLUTION makes the merge look at both resolution fields, but each is judged by
       // itself: 600 is accepted for dmYResolution while the 300 in dmPrintQuality is dropped.
       // DM_PRINTQUALITY without it has no effect, as the next case shows.
       EXPECT_EQ(Doc(s)->dmYResolution, 600);
       EXPECT_EQ(Doc(s)->dmPrintQuality, 2);  // 300 is not in the map
     }},
    {"print quality alone merges nothing", DM_PRINTQUALITY, [](DEVMODEW& dm) { dm.dmPrintQuality = 600; },
     [](DriverInstance*, std::vector<BYTE>& s) { Doc(s)->dmPrintQuality = 2; },
     [](DriverInstance*, std::vector<BYTE>& s) { EXPECT_EQ(Doc(s)->dmPrintQuality, 2); }},
    {"scale clamped low", DM_SCALE, [](DEVMODEW& dm) { dm.dmScale = 5; }, nullptr,
     [](DriverInstance*, std::vector<BYTE>& s) { EXPECT_EQ(Doc(s)->dmScale, 10); }},
    {"scale clamped high", DM_SCALE, [](DEVMODEW& dm) { dm.dmScale = 500; }, nullptr,
     [](DriverInstance*, std::vector<BYTE>& s) { EXPECT_EQ(Doc(s)->dmScale, 400); }},
    {"scale ignored when the settings do not mark it", DM_SCALE, [](DEVMODEW& dm) { dm.dmScale = 500; },
     [](DriverInstance*, std::vector<BYTE>& s) { Doc(s)->dmFields &= ~DM_SCALE; },
     [](DriverInstance*, std::vector<BYTE>& s) { EXPECT_EQ(Doc(s)->dmScale, 100); }},
    {"TrueType option", DM_TTOPTION, [](DEVMODEW& dm) { dm.dmTTOption = DMTT_BITMAP; }, nullptr,
     [](DriverInstance*, std::vector<BYTE>& s) { EXPECT_EQ(Doc(s)->dmTTOption, DMTT_BITMAP); }},
    {"colour outside the map refused", DM_COLOR, [](DEVMODEW& dm) { dm.dmColor = 7; }, nullptr,
     [](DriverInstance*, std::vector<BYTE>& s) { EXPECT_EQ(Doc(s)->dmColor, 1); }},
};

// Runs every row through the same steps: fresh settings, prepare, an application's DEVMODE with
// just the row's fields marked, merge, check. One instance serves all rows, so a row must change
// its settings buffer and not the instance.
TEST_F(DevmodeRules, MergeTable) {
  HandInstance inst(g_ModelTable.pEntries[0].pDescriptor, names_);
  for (const MergeCase& c : kMergeCases) {
    // Names the row in a failure message, since all rows fail at the same source lines.
    SCOPED_TRACE(c.name);
    auto s = inst.Settings();
    if (c.prepare) c.prepare(inst.get(), s);
    DEVMODEW dm = PublicDevmode(c.fields);
    c.fill(dm);
    MergeDevmode(inst.get(), s.data(), &dm, sizeof(dm));
    c.check(inst.get(), s);
    // Whatever came in, the private header is the instance's.
    EXPECT_EQ(Doc(s)->iOffsetPS, static_cast<INT32>(inst->dwOffsetPS));
  }
}

TEST_F(DevmodeRules, FormNamesCompareExactlyAndTheDefaultIndexIsTheFirstPaper) {
  HandInstance inst(g_ModelTable.pEntries[0].pDescriptor, names_);
  auto s = inst.Settings();
  DocumentSettingsBlock* d = Doc(s);
  d->iPaperSize = 5;
  // With the id and size bits cleared, the form name is the one remaining way to find the paper.
  // The starting index 5 proves that the failed search writes index 0 and does not leave the old
  // value.
  d->dmFields = (d->dmFields & ~(DM_PAPERSIZE | DM_PAPERLENGTH | DM_PAPERWIDTH)) | DM_FORMNAME;
  // Differs from the model's name only in letter case. The 18 characters copied are the 17 of the
  // text and its terminator.
  std::memcpy(d->dmFormName, u"a4 (210 x 297 MM)", 18 * sizeof(WCHAR));
  UpdatePrivateDevmode(inst.get(), s.data());
  EXPECT_EQ(d->iPaperSize, 0);
  // A form name that fills its field without a terminator matches nothing and is not overread.
  for (auto& ch : d->dmFormName) ch = u'A';
  d->iPaperSize = 3;
  UpdatePrivateDevmode(inst.get(), s.data());
  EXPECT_EQ(d->iPaperSize, 0);
}

TEST_F(DevmodeRules, OwnAndOlderLayoutsKeepTheirPrivateSettings) {
  HandInstance inst(g_ModelTable.pEntries[0].pDescriptor, names_);
  auto mine = inst.Settings();
  DocumentSettingsBlock* m = Doc(mine);
  m->iMultiImage = 4;
  m->dmCollate = 1;
  m->iNumberOfAddOns = 99;                       // header fields are restamped
  for (auto& ch : m->szDeviceName) ch = u'Z';
  for (auto& ch : m->szFileName) ch = u'f';      // unterminated path fields
  for (auto& ch : m->szMacro) ch = u'm';
  m->dmFields |= DM_COLLATE;
  // 220 + 2976 = 3196 bytes, the full document part. The merges below pass this as the number of
  // bytes that arrived.
  const DWORD size = m->dmSize + m->dmDriverExtra;

  auto s = inst.Settings();
  MergeDevmode(inst.get(), s.data(), reinterpret_cast<DEVMODEW*>(mine.data()), size);
  EXPECT_EQ(Doc(s)->iMultiImage, 4);
  EXPECT_EQ(Doc(s)->dmCollate, 1);
  EXPECT_EQ(Doc(s)->iNumberOfAddOns, DocumentBlock(inst->pDefaultSettings)->iNumberOfAddOns);
  EXPECT_EQ(Name(Doc(s)->szDeviceName), u"QUMBERA q-LAMBRA340-460 QZ-PSL3");
  // The last of the 260 characters is overwritten with a terminator and the one before it
  // survives, so an overlong path loses a single character and later string reads stop inside the
  // field.
  EXPECT_EQ(Doc(s)->szFileName[259], 0);
  EXPECT_EQ(Doc(s)->szMacro[259], 0);
  EXPECT_EQ(Doc(s)->szFileName[258], u'f');

  // The same DEVMODE with one byte missing is a foreign one: nothing private is taken.
  auto t = inst.Settings();
  // 3195 bytes arrive while the header still claims 3196. iMultiImage therefore keeps its default
  // 0 and does not become 4.
  MergeDevmode(inst.get(), t.data(), reinterpret_cast<DEVMODEW*>(mine.data()), size - 1);
  EXPECT_EQ(Doc(t)->iMultiImage, 0);

  // The older layout: 0x30A, dmSize 100, 120 bytes more private data.
  auto old = inst.Settings();
  DocumentSettingsBlock* o = Doc(old);
  o->dmSpecVersion = 0x30A;
  o->dmSize = 100;
  // The 120 bytes taken from dmSize are added here, so 100 + 3096 gives the same 3196 bytes as 220
  // + 2976. The private fields stay at their offsets and can be written through the current
  // structure.
  o->dmDriverExtra = static_cast<WORD>(m->dmDriverExtra + 120);
  o->iMultiImage = 2;
  o->dmFields |= DM_FORMNAME | DM_ORIENTATION | DM_PAPERSIZE;
  o->dmOrientation = 2;
  o->dmPaperSize = DMPAPER_LETTER;
  // The public part of 100 bytes ends before dmFormName, which starts at byte 102. The name says
  // A4 and the id says Letter, so the result shows which of them was believed.
  std::memcpy(o->dmFormName, u"A4 (210 x 297 mm)", 18 * sizeof(WCHAR));
  auto u = inst.Settings();
  MergeDevmode(inst.get(), u.data(), reinterpret_cast<DEVMODEW*>(old.data()), size);
  EXPECT_EQ(Doc(u)->iMultiImage, 2);
  EXPECT_EQ(Doc(u)->dmOrientation, 2);
  EXPECT_EQ(Doc(u)->dmSize, sizeof(DEVMODEW));  // the settings keep this driver's layout
  EXPECT_EQ(Doc(u)->dmPaperSize, DMPAPER_LETTER);  // its form name bit is not one of its fields
}

TEST_F(DevmodeRules, ValidationAndPublicUpdate) {
  HandInstance inst(g_ModelTable.pEntries[0].pDescriptor, names_);
  auto s = inst.Settings();
  DocumentSettingsBlock* d = Doc(s);
  d->dmScale = 5;
  d->dmFields &= ~DM_SCALE;
  d->dmOrientation = 7;
  d->dmDefaultSource = 15;
  d->dmCopies = 0;
  d->dmColor = 3;
  // Repairs the public fields in place, with no incoming DEVMODE to merge. Out-of-range numbers go
  // to the nearest limit, as scale 5 to 10 and copies 0 to 1, and unknown choices go back to a
  // value the model offers.
  MapPublicDevmodeFields(inst.get(), s.data());
  EXPECT_EQ(d->dmScale, 10);  // always, whatever dmFields says
  EXPECT_EQ(d->dmOrientation, 1);
  EXPECT_EQ(d->dmDefaultSource, 7);
  EXPECT_EQ(d->dmCopies, 1);
  EXPECT_EQ(d->dmColor, 1);

  auto p = inst.Settings();
  DocumentSettingsBlock* q = Doc(p);
  q->iOrientation = 2;
  q->iScale = 500;
  q->iCopies = 0;
  q->iTTOption = 0;
  PrinterBlock(inst.get(), p.data())->fUsePrinterFonts = FALSE;
  UpdatePublicDevmode(inst.get(), p.data());
  EXPECT_EQ(q->dmOrientation, 1);  // the model's map has no value 2
  // Public orientation cannot express private value 2, so the rotation is carried in this separate
  // flag. Code that reads dmOrientation alone sees portrait.
  EXPECT_EQ(q->fRotatedLandscape, 1);
  EXPECT_EQ(q->dmScale, 400);
  EXPECT_EQ(q->dmCopies, 1);
  // TrueType option 0 gives DMTT_DOWNLOAD here with printer fonts switched off in the printer
  // block, so this result depends on more than the document block.
  EXPECT_EQ(q->dmTTOption, DMTT_DOWNLOAD);
  q->dmFields &= ~DM_SCALE;
  q->iScale = 5;
  UpdatePublicDevmode(inst.get(), p.data());
  // In this direction the scale is written only while dmFields marks it. With DM_SCALE cleared,
  // the private 5 is ignored and the earlier 400 stays.
  EXPECT_EQ(q->dmScale, 400);

  q->dmCopies = 12000;
  UpdatePrivateDevmode(inst.get(), p.data());
  EXPECT_EQ(q->iCopies, 9999);
  // dmOrientation is 1 after the update above, so the private index becomes 0 and the earlier
  // private value 2 is lost on the way back.
  EXPECT_EQ(q->iOrientation, 0);
  q->fRotatedLandscape = 1;
  q->dmOrientation = 2;
  MapPublicOrientation(inst.get(), p.data());
  // The rotation flag turns public landscape into private 2; the merge case without the flag got 1
  // from the same dmOrientation.
  EXPECT_EQ(q->iOrientation, 2);
}

// FixupCustomPaperSize works on the settings alone, without an instance, and the steps here share
// one buffer. Each step sets the fields it depends on, and what an earlier step wrote stays in
// place otherwise.
TEST_F(DevmodeRules, BookletPapersSetTheFinishing) {
  HandInstance inst(g_ModelTable.pEntries[0].pDescriptor, names_);
  auto s = inst.Settings();
  DocumentSettingsBlock* d = Doc(s);
  d->dmPaperSize = 258;
  d->iMultiImage = 0;
  FixupCustomPaperSize(s.data());
  // The booklet paper id 258 selects finishing option 7 and forces short-edge duplex in both
  // forms, public 3 and private 2. With iMultiImage at 2 the same paper gives option 8 below.
  EXPECT_EQ(d->iJFOption, 7);
  EXPECT_EQ(d->dmDuplex, 3);
  EXPECT_EQ(d->iDuplex, 2);
  d->iMultiImage = 2;
  FixupCustomPaperSize(s.data());
  EXPECT_EQ(d->iJFOption, 8);
  EXPECT_EQ(d->iMultiPaperInd, 6);
  EXPECT_EQ(d->iUseTargetSize, 1);
  d->dmPaperSize = 9;
  d->iJFOption = 7;
  FixupCustomPaperSize(s.data());
  // Option 7 belongs to the booklet papers, so it must not survive a change to an ordinary paper
  // such as A4, id 9.
  EXPECT_EQ(d->iJFOption, 0);
  // A booklet on the page's own paper keeps short-edge duplex when printed on both
  // sides, asked through either the private or the public field; one side stays one.
  const struct {
    INT32 iDuplex;
    WORD dmDuplex;
    INT32 wantI;
    WORD wantDm;
  } booklets[] = {{1, DMDUP_VERTICAL, 2, DMDUP_HORIZONTAL},
                  {0, DMDUP_VERTICAL, 2, DMDUP_HORIZONTAL},
                  {2, DMDUP_HORIZONTAL, 2, DMDUP_HORIZONTAL},
                  {0, DMDUP_SIMPLEX, 0, DMDUP_SIMPLEX}};
  // In the second row the private index says one-sided and the public field says two-sided: the
  // public request wins and both fields end on short-edge duplex, 2 and DMDUP_HORIZONTAL.
  for (const auto& b : booklets) {
    d->iJFOption = 2;
    d->iDuplex = b.iDuplex;
    d->dmDuplex = b.dmDuplex;
    FixupCustomPaperSize(s.data());
    EXPECT_EQ(d->iDuplex, b.wantI) << b.iDuplex << " " << b.dmDuplex;
    EXPECT_EQ(d->dmDuplex, b.wantDm) << b.iDuplex << " " << b.dmDuplex;
  }
  // N-up keeps the flip it asks for.
  d->iJFOption = 1;
  d->iDuplex = 1;
  d->dmDuplex = DMDUP_VERTICAL;
  FixupCustomPaperSize(s.data());
  // Option 1 leaves long-edge duplex alone, while option 2 turned the same pair of values into 2.
  EXPECT_EQ(d->iDuplex, 1);
}

TEST_F(DevmodeRules, BinLimitsRulesAndTheBinWalk) {
  // Declared before the instance, which is given the descriptor's address, so that it is destroyed
  // after it.
  mdtest::SyntheticModel model;
  // A postfix script: 1 and 0 are compared for equality, which is false, so the rule that carries
  // it does not apply.
  static const ConditionScript kFalse[] = {1, 0, OpEq, OpEnd};
  const CopiesRule rules[] = {{30, kFalse}, {0x8000, nullptr}};
  HandInstance inst(&model.descriptor, names_);
  auto s = inst.Settings();
  DocumentSettingsBlock* d = Doc(s);
  d->dmDefaultSource = 2;
  EXPECT_EQ(GetMaxCopies(inst.get(), s.data()), 50);
  d->dmCopies = 80;
  UpdatePrivateDevmode(inst.get(), s.data());
  EXPECT_EQ(d->dmDefaultSource, 2);
  // The copy limit depends on the bin: 80 copies are cut to the 50 that bin 2 allows.
  EXPECT_EQ(d->iCopies, 50);
  // Legal is not taken by the lower drawer: the source moves to the first bin that takes it.
  d->dmPaperSize = DMPAPER_LEGAL;
  UpdatePrivateDevmode(inst.get(), s.data());
  EXPECT_EQ(d->dmDefaultSource, 7);
  // The paper check must come before the copy limit. Once Legal has moved the source to bin 7, the
  // limit of bin 2 no longer holds and all 80 copies pass.
  EXPECT_EQ(d->iCopies, 80);

  // The bypass feeder is in no group: the source becomes the first bin that takes the paper.
  d->dmDefaultSource = 4;
  d->dmPaperSize = DMPAPER_LETTER;
  WORD source = 4;
  INT32 flag = 1;
  // The source is passed by address and corrected in place, while the flag reports on the paper.
  // Starting the flag at 1 shows that the call clears it.
  TranslatePaperSize(inst.get(), s.data(), s.data(), TM_CheckPublic, &source, DMPAPER_LETTER, &flag);
  EXPECT_EQ(source, 7);
  EXPECT_EQ(flag, 0);  // the paper itself is offered

  model.descriptor.pMaxCopiesRules = rules;
  // The limit is neither the 30 of the rule whose condition fails nor the plain number 0x8000 of
  // the rule without a condition, but the lowest usable count, 1.
  EXPECT_EQ(GetCopiesRuleLimit(inst.get(), s.data()), 1);
}

// Hostile DEVMODEs: too short, foreign, claiming more than arrived, with unterminated
// names. Under the sanitizers none may be read past what arrived, and the settings
// keep indexes inside their tables.
TEST_F(DevmodeRules, HostileDevmodes) {
  HandInstance inst(g_ModelTable.pEntries[0].pDescriptor, names_);
  auto valid = inst.Settings();
  struct Hostile {
    const char* name;
    // The number of bytes that really arrive, whatever the header claims. The make function may
    // write no further than this.
    DWORD bytes;
    void (*make)(BYTE*);
  };
  const Hostile cases[] = {
      {"ten bytes", 10, [](BYTE*) {}},
      {"fields cut off", 75, [](BYTE* p) { std::memset(p, 0xFF, 75); }},
      {"dmSize claims more than arrived", 120,
       [](BYTE* p) {
         // dmFormName starts at byte 102, so with 120 bytes only its first 9 characters arrive,
         // although dmSize and dmFields promise all of it.
         auto* dm = reinterpret_cast<DEVMODEW*>(p);
         dm->dmSize = 220;
         dm->dmDriverExtra = 0xFFFF;
         dm->dmFields = 0xFFFFFFFF;
         dm->dmCopies = 5;
         dm->dmPaperSize = 9;
       }},
      {"huge driver extra", 220,
       [](BYTE* p) {
         auto* dm = reinterpret_cast<DEVMODEW*>(p);
         dm->dmSpecVersion = 0x401;
         dm->dmSize = 220;
         // The header claims 220 + 65535 = 65755 bytes while 220 arrive, so the private size must
         // not be believed.
         dm->dmDriverExtra = 0xFFFF;
         dm->dmFields = 0xFFFFFFFF;
         // Fills the name to its last character, leaving no terminator for a search to stop at.
         for (auto& ch : dm->dmFormName) ch = u'X';
         dm->dmPaperSize = 0;
         dm->dmPaperWidth = 0x7FFF;
         dm->dmPaperLength = 0x8000;
       }},
      {"foreign large dmSize", 220,
       [](BYTE* p) {
         auto* dm = reinterpret_cast<DEVMODEW*>(p);
         dm->dmSize = 0xFFFF;
         dm->dmFields = DM_PAPERSIZE | DM_ORIENTATION;
         dm->dmPaperSize = 0xFFFF;
         dm->dmOrientation = 2;
       }},
  };
  for (const Hostile& h : cases) {
    SCOPED_TRACE(h.name);
    // Exactly the bytes that arrived, on the heap, so that any overread is caught.
    std::vector<BYTE> bytes(h.bytes, 0);
    h.make(bytes.data());
    auto s = valid;
    MergeDevmode(inst.get(), s.data(), reinterpret_cast<const DEVMODEW*>(bytes.data()), h.bytes);
    // Both translations run after the merge, so a bad value that slipped into the public fields
    // would be used as a table index here and show up.
    UpdatePrivateDevmode(inst.get(), s.data());
    UpdatePublicDevmode(inst.get(), s.data());
    EXPECT_GE(Doc(s)->iPaperSize, 0);
    EXPECT_LT(Doc(s)->iPaperSize, 23);
    EXPECT_GE(Doc(s)->iPaperSource, 0);
    EXPECT_LT(Doc(s)->iPaperSource, 9);
    // The last character must be a terminator even when the incoming name had none.
    EXPECT_EQ(Doc(s)->dmFormName[31], 0);
    EXPECT_EQ(Doc(s)->iOffsetSS, static_cast<INT32>(inst->dwOffsetSS));
  }
  // A DEVMODE whose size claims more than arrived counts only what lies in the bytes given.
  std::vector<BYTE> shortOne(90, 0);
  auto* dm = reinterpret_cast<DEVMODEW*>(shortOne.data());
  dm->dmSize = 220;
  dm->dmFields = DM_ORIENTATION | DM_COPIES | DM_COLOR;
  dm->dmOrientation = 2;
  dm->dmCopies = 3;
  auto s = valid;
  // Cleared so that the copies are newly marked by the merge and not already flagged in the
  // defaults.
  Doc(s)->dmFields &= ~DM_COPIES;
  // dmColor at byte 92 is marked too but lies beyond the 88 bytes given, so the promise in
  // dmFields does not count.
  MergeDevmode(inst.get(), s.data(), dm, 88);  // dmCopies (86..87) arrived, dmDefaultSource did not
  EXPECT_EQ(Doc(s)->dmOrientation, 2);
  EXPECT_EQ(Doc(s)->dmCopies, 3);
  // The size comes from the header's claim, 220 + 0, not from the 88 bytes passed above. With the
  // extra at 0xFFFF the claim would be 65755, and it is capped at dwOffsetPS, the end of the
  // document part.
  EXPECT_EQ(AssumedDevmodeSize(inst.get(), dm), 220u);
  dm->dmDriverExtra = 0xFFFF;
  EXPECT_EQ(AssumedDevmodeSize(inst.get(), dm), inst->dwOffsetPS);
}

}  // namespace
