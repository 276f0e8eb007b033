// Device fonts: the printer fonts of the shipped resource module against the metric
// files they were made from, the table built from records and the font database, the
// engine's queries, and records and glyph sets that do not check out.
#include <qz/engine.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "CoreSeams.h"
#include "CoreTestSupport.h"
#include "DeviceFonts.h"
#include "PsFuncTable.h"
#include "TempRoot.h"

using namespace coretest;

namespace {

// The copy through memcpy lets the offset be unaligned, and the value is taken in the host's byte
// order. Nothing checks the bounds, so the caller must know that four bytes lie at that offset.
DWORD U32(const BYTE* p, size_t at) {
  DWORD v;
  std::memcpy(&v, p + at, 4);
  return v;
}

// The name offset counts from the start of the record, and the text is read up to its terminating
// zero. A face without a record gives an empty string, so FaceNamed passes over it instead of
// reading through null.
std::string RecordName(PsPdev* pdev, ULONG face) {
  const BYTE* r = DeviceFontRecordOf(pdev, face);
  return r ? reinterpret_cast<const char*>(r + U32(r, DFR_NameOffset)) : "";
}

// Faces count from 1, which leaves 0 free to mean that no font has the name. With duplicate names
// the lowest face wins.
ULONG FaceNamed(PsPdev* pdev, const std::string& name) {
  for (ULONG f = 1; f <= pdev->fonts.cDeviceFonts; ++f)
    if (RecordName(pdev, f) == name) return f;
  return 0;
}

// Widths, font box and kerning pairs of a metric file.
struct AfmFacts {
  // Keyed by glyph name, in units of a thousandth of an em, so tests scale by the font transform
  // before comparing.
  std::map<std::string, int> widths;
  // The key is ordered: (A, T) is a different pair from (T, A).
  std::map<std::pair<std::string, std::string>, int> kerns;
  // Both stay 0 when the file lacks the key or cannot be opened.
  int bboxTop = 0, capHeight = 0;
};
// Each line is sorted by its first word, and lines with other keys are ignored. A file that cannot
// be opened gives empty maps, so a later at() throws rather than comparing against a made-up zero.
AfmFacts ReadAfm(const std::string& path) {
  AfmFacts f;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream l(line);
    std::string key;
    l >> key;
    if (key == "C") {
      size_t wx = line.find("WX "), n = line.find("; N ");
      if (wx == std::string::npos || n == std::string::npos) continue;
      // The name starts after the four characters of "; N " and runs to the next blank. In "C 65 ;
      // WX 722 ; N A ; B" the mark is found at 14, the name starts at 18 and the blank is at 19,
      // so the length is 19 - 14 - 4 = 1.
      std::string name = line.substr(n + 4, line.find(' ', n + 4) - n - 4);
      // stoi stops at the blank after the digits, so the rest of the line does no harm.
      f.widths[name] = std::stoi(line.substr(wx + 3));
    } else if (key == "KPX") {
      std::string a, b;
      int v;
      l >> a >> b >> v;
      f.kerns[{a, b}] = v;
    } else if (key == "FontBBox") {
      int x0, y0, x1;
      // The box is given as left, bottom, right, top; the first three are read just to reach the
      // fourth.
      l >> x0 >> y0 >> x1 >> f.bboxTop;
    } else if (key == "CapHeight") {
      l >> f.capHeight;
    }
  }
  return f;
}

// Searches the runs one after another and takes the handle at the character's distance from the
// start of its run. The end of a run is computed as int, so a run that reaches 0xFFFF does not
// wrap. A character outside all runs gives HGLYPH_INVALID.
HGLYPH GlyphOf(const FD_GLYPHSET* set, WCHAR c) {
  for (ULONG r = 0; r < set->cRuns; ++r) {
    const WCRUN& run = set->awcrun[r];
    if (c >= run.wcLow && c < run.wcLow + run.cGlyphs) return run.phg[c - run.wcLow];
  }
  return HGLYPH_INVALID;
}

class DeviceFonts : public CoreTest {
 protected:
  // The font state is freed through the PDEV, so it goes before the PDEV is reset, and the module
  // is unloaded after the PDEV built from it is gone. Both checks are needed because some tests
  // make a PDEV of their own and never call Build.
  void TearDown() override {
    if (pdev_) FreeFontState(pdev_->get());
    pdev_.reset();
    if (module_) FreeLibrary(module_);
    ReleaseSharedDeviceTables();
    CoreTest::TearDown();
  }
  // Loads the module, hangs it on the instance, and only then makes the PDEV, its device tables
  // and its fonts, since the later steps work from the earlier ones. A null name builds without
  // font resources. The fixture keeps the PDEV, so the returned pointer is good until TearDown.
  PsPdev* Build(const char16_t* module) {
    module_ = module ? LoadLibraryW(module) : nullptr;
    if (module) {
      // An ASSERT cannot stand here, because it returns without a value and this function returns
      // a pointer.
      EXPECT_NE(module_, nullptr);
    }
    instance_.get()->hFontResource = module_;
    pdev_ = std::make_unique<TestPdev>(instance_.get());
    PsPdev* pdev = pdev_->get();
    LoadDeviceTables(pdev);
    // The face count comes back as the return value and is stored here for loops over the faces,
    // such as the one in FaceNamed.
    pdev->fonts.cDeviceFonts = BuildDeviceFontTable(pdev);
    return pdev;
  }
  qz::test::TempRoot root_;
  // Declared before pdev_, so members are destroyed in the order that lets the instance outlive
  // the PDEV made from it.
  TestInstance instance_;
  std::unique_ptr<TestPdev> pdev_;
  HMODULE module_ = nullptr;
};

}  // namespace

TEST_F(DeviceFonts, PrinterFontsAnswerForTheirMetricFiles) {
  PsPdev* pdev = Build(u"QZ2PS3X.DLL");
  ASSERT_EQ(pdev->fonts.cDeviceFonts, 35u);
  EXPECT_EQ(pdev->fonts.cResidentFonts, 35u);
  const ULONG times = FaceNamed(pdev, "Times-Roman");
  ASSERT_NE(times, 0u);
  for (const char* name : {"Helvetica-Bold", "Courier", "Symbol", "ZapfDingbats", "Helvetica-Narrow-BoldOblique"})
    EXPECT_NE(FaceNamed(pdev, name), 0u) << name;
  // This test needs the Nimbus Roman metric file installed on the machine; its numbers are the
  // expected values for Times-Roman below.
  const AfmFacts afm = ReadAfm("/usr/share/fonts/type1/urw-base35/NimbusRoman-Regular.afm");

  // Starts at a value the query would not leave by chance, so the check for 0 proves that the
  // query wrote it.
  ULONG_PTR id = 99;
  const IFIMETRICS* ifi = PsQueryFont(reinterpret_cast<DHPDEV>(pdev), 0, times, &id);
  ASSERT_NE(ifi, nullptr);
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(ifi->fwdUnitsPerEm, 1000);
  EXPECT_EQ(ifi->jWinCharSet, ANSI_CHARSET);
  EXPECT_EQ(ifi->rclFontBox.top, afm.bboxTop);
  EXPECT_EQ(ifi->fwdCapHeight, afm.capHeight);

  auto* set = static_cast<FD_GLYPHSET*>(PsQueryFontTree(reinterpret_cast<DHPDEV>(pdev), 0, times, QFT_GLYPHSET, &id));
  ASSERT_NE(set, nullptr);
  // Later queries take glyph handles, not characters, and the two need not be equal, so the
  // handles are looked up in the set the driver itself returned.
  const HGLYPH a = GlyphOf(set, u'A'), t = GlyphOf(set, u'T'), e = GlyphOf(set, u'\u00E9');
  ASSERT_NE(a, HGLYPH_INVALID);
  ASSERT_NE(e, HGLYPH_INVALID);

  // Advance widths at 50 pixels per em, against the metric file.
  qz::engine::Font font = qz::engine::Font::Device(times, XFORML{0.05f, 0, 0, 0.05f, 0, 0});
  HGLYPH glyphs[3] = {a, t, e};
  USHORT widths[3] = {};
  ASSERT_TRUE(PsQueryAdvanceWidths(reinterpret_cast<DHPDEV>(pdev), font.get(), QAW_GETWIDTHS, glyphs, widths, 3));
  const int expected[3] = {afm.widths.at("A"), afm.widths.at("T"), afm.widths.at("eacute")};
  // Widths come back in sixteenths of a pixel. A width of 722 units is 36.1 pixels at this size;
  // rounded to 36 it is returned as 576, and 576 / 16 lies within half a pixel of 36.1.
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(widths[i] / 16.0, expected[i] * 0.05, 0.5) << i;  // whole pixels

  // Kerning pairs: A T as the metric file gives it.
  auto* kerns = static_cast<const FD_KERNINGPAIR*>(
      PsQueryFontTree(reinterpret_cast<DHPDEV>(pdev), 0, times, QFT_KERNPAIRS, &id));
  ASSERT_NE(kerns, nullptr);
  bool found = false;
  // The list has no count: it ends at the entry whose two characters are both zero. The loop runs
  // on after a match, so a second A T pair would have to carry the same value.
  for (const FD_KERNINGPAIR* k = kerns; k->wcFirst || k->wcSecond; ++k)
    if (k->wcFirst == u'A' && k->wcSecond == u'T') {
      found = true;
      EXPECT_EQ(k->fwdKern, afm.kerns.at({"A", "T"}));
    }
  EXPECT_TRUE(found);

  // Maximum extents.
  EXPECT_EQ(PsQueryFontData(reinterpret_cast<DHPDEV>(pdev), font.get(), QFD_MAXEXTENTS, 0, nullptr, nullptr, 0), 124);
  FD_DEVICEMETRICS dm{};
  // The call above without a buffer tells the size needed; this one fills the structure and
  // returns the same number.
  ASSERT_EQ(PsQueryFontData(reinterpret_cast<DHPDEV>(pdev), font.get(), QFD_MAXEXTENTS, 0, nullptr, &dm, sizeof dm),
            124);
  // cxMax is in whole pixels, while the ascender below is in sixteenths and has to be divided by
  // 16 first.
  EXPECT_NEAR(dm.cxMax, ifi->fwdMaxCharInc * 0.05, 1);
  EXPECT_NEAR(dm.fxMaxAscender / 16.0, afm.bboxTop * 0.05, 1);
  EXPECT_FLOAT_EQ(dm.pteBase.x, 1.0f);
  // Device y grows downwards, so for upright text the side vector, which points up from the
  // baseline, has a negative y.
  EXPECT_FLOAT_EQ(dm.pteSide.y, -1.0f);
  GLYPHDATA gd{};
  // Without a bitmap buffer the call returns 0 as the bitmap size, yet still fills in the glyph
  // data.
  EXPECT_EQ(PsQueryFontData(reinterpret_cast<DHPDEV>(pdev), font.get(), QFD_GLYPHANDBITMAP, a, &gd, nullptr, 0), 0);
  EXPECT_NEAR(gd.fxD / 16.0, afm.widths.at("A") * 0.05, 0.5);

  // Extended text metrics and the face name.
  SURFOBJ so{};
  // Font management calls get a surface instead of a PDEV and reach the PDEV through this field;
  // the rest of the surface stays zero.
  so.dhpdev = reinterpret_cast<DHPDEV>(pdev);
  EXTTEXTMETRIC etm{};
  ASSERT_EQ(PsFontManagement(&so, font.get(), GETEXTENDEDTEXTMETRICS, 0, nullptr, sizeof etm, &etm), 1u);
  // The structure consists of 26 fields of two bytes each, hence 52.
  EXPECT_EQ(etm.etmSize, 52);
  // Unlike the widths above, this value stays in font units and is not scaled by the font's
  // transform.
  EXPECT_EQ(etm.etmCapHeight, afm.capHeight);
  char face[64];
  ASSERT_EQ(PsFontManagement(&so, font.get(), GETFACENAME, 0, nullptr, sizeof face, face), 1u);
  EXPECT_STREQ(face, "Times-Roman");
}

TEST_F(DeviceFonts, FaceNumbersOutsideTheTableFailEveryQuery) {
  PsPdev* pdev = Build(u"QZ2PS3X.DLL");
  auto dh = reinterpret_cast<DHPDEV>(pdev);
  // The module gives 35 fonts, so these are the number below the first face, the one just past the
  // last, and the largest value, which would wrap to 0 if one were added to it.
  for (ULONG face : {0u, 36u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(face);
    ULONG_PTR id;
    // Cleared before the call, so an error left over from earlier work cannot satisfy the check
    // that follows.
    SetLastError(0);
    EXPECT_EQ(PsQueryFont(dh, 0, face, &id), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(PsQueryFontTree(dh, 0, face, QFT_GLYPHSET, &id), nullptr);
    qz::engine::Font font = qz::engine::Font::Device(face, XFORML{1, 0, 0, 1, 0, 0});
    HGLYPH g = 0x41;
    USHORT w;
    EXPECT_FALSE(PsQueryAdvanceWidths(dh, font.get(), QAW_GETWIDTHS, &g, &w, 1));
    // The failure value differs from query to query: null for the font and its trees, FALSE for
    // widths, -1 for font data, and 0 for the font management modes, except for mode 518 below.
    EXPECT_EQ(PsQueryFontData(dh, font.get(), QFD_MAXEXTENTS, 0, nullptr, nullptr, 0), -1);
    SURFOBJ so{};
    so.dhpdev = dh;
    EXTTEXTMETRIC etm;
    EXPECT_EQ(PsFontManagement(&so, font.get(), GETEXTENDEDTEXTMETRICS, 0, nullptr, sizeof etm, &etm), 0u);
    char name[64];
    SetLastError(0);
    EXPECT_EQ(PsFontManagement(&so, font.get(), GETFACENAME, 0, nullptr, sizeof name, name), 0u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    SetLastError(0);
    EXPECT_EQ(PsFontManagement(&so, font.get(), DOWNLOADFACE, 0, nullptr, 0, nullptr), 0u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    // Mode 518 takes the face number from its input buffer. It reports a bad face with all bits
    // set, because its 0 already means that the output buffer is too small.
    DWORD in = face;
    WCHAR out[100];
    EXPECT_EQ(PsFontManagement(&so, font.get(), 518, 4, &in, sizeof out, out), 0xFFFFFFFFu);
  }
}

TEST_F(DeviceFonts, FaceNameOfModeFiveEighteenNeedsRoomForItAndItsEnd) {
  PsPdev* pdev = Build(u"QZ2PS3X.DLL");
  const ULONG face = FaceNamed(pdev, "Helvetica-Bold");
  ASSERT_NE(face, 0u);
  qz::engine::Font font = qz::engine::Font::Device(face, XFORML{1, 0, 0, 1, 0, 0});
  SURFOBJ so{};
  so.dhpdev = reinterpret_cast<DHPDEV>(pdev);
  DWORD in = face;
  WCHAR out[64];
  // The answer is in bytes and includes the terminating zero, so a name of 14 characters needs 14
  // * 2 + 2 = 30.
  const ULONG bytes = PsFontManagement(&so, font.get(), 518, 4, &in, sizeof out, out);
  ASSERT_NE(bytes, 0u);
  ASSERT_NE(bytes, 0xFFFFFFFFu);
  std::u16string name(out);
  EXPECT_EQ(bytes, name.size() * 2 + 2);
  EXPECT_EQ(name.find(u' '), std::u16string::npos);  // made safe: blanks became underscores
  SetLastError(0);
  // One byte too few is refused outright with 0 and an error code; the name is not cut to fit.
  EXPECT_EQ(PsFontManagement(&so, font.get(), 518, 4, &in, bytes - 1, out), 0u);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  // DOWNLOADFACE: a short glyph list is refused; a device font needs nothing.
  BYTE list[1028] = {};
  SetLastError(0);
  // The same zeroed list is refused with a length of 1000 and accepted with its full 1028 bytes,
  // so here the length alone decides.
  EXPECT_EQ(PsFontManagement(&so, font.get(), DOWNLOADFACE, 1000, list, 0, nullptr), 0u);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(PsFontManagement(&so, font.get(), DOWNLOADFACE, sizeof list, list, 0, nullptr), 1u);
  // An unknown mode gives all bits set, which keeps it apart from the 0 of a known mode that
  // failed.
  EXPECT_EQ(PsFontManagement(&so, font.get(), 999, 0, nullptr, 0, nullptr), 0xFFFFFFFFu);
}

TEST_F(DeviceFonts, RecordsFromTestResources) {
  PsPdev* pdev = Build(qz::test::TestModulePath(u"QzCoreDevFonts.DLL").c_str());
  // The pair counts twice, the broken record not at all, then the SJIS and class-2 fonts.
  ASSERT_EQ(pdev->fonts.cDeviceFonts, 4u);
  EXPECT_EQ(RecordName(pdev, 1), "Pair-One");
  EXPECT_EQ(RecordName(pdev, 2), "Pair-Two");
  EXPECT_EQ(RecordName(pdev, 3), "Gothic-SJIS");
  // A Shift-JIS font without the glyph set in the module falls back to the default set.
  ULONG_PTR id;
  auto* set = static_cast<FD_GLYPHSET*>(PsQueryFontTree(reinterpret_cast<DHPDEV>(pdev), 0, 3, QFT_GLYPHSET, &id));
  ASSERT_NE(set, nullptr);
  // In the default set the handle of A is its character code.
  EXPECT_EQ(GlyphOf(set, u'A'), 0x41u);
  EXPECT_EQ(set->flAccel, 0u);
  EXPECT_EQ(PsQueryFontTree(reinterpret_cast<DHPDEV>(pdev), 0, 1, QFT_KERNPAIRS, &id), nullptr);  // none
  // An unknown kind of tree is answered with null, just like a font that has no kerning pairs.
  EXPECT_EQ(PsQueryFontTree(reinterpret_cast<DHPDEV>(pdev), 0, 1, 7, &id), nullptr);
}

TEST_F(DeviceFonts, ClassesTheHostAllows) {
  // The hook is a plain function pointer, so the lambda cannot capture; a static variable is how
  // the test hands it the answer.
  static DWORD allowed = 0;
  instance_.get()->pfnJobQueryHook = [](DriverInstance*, void*, void*, void*, LONG kind, void* answer) -> LONG {
    // Returning 0 tells the driver that the host has no answer for this kind of query.
    if (kind != 25) return 0;
    *static_cast<DWORD*>(answer) = allowed;
    return 1;
  };
  // Must be set before Build, which consults the hook while it makes the font table. Without a
  // hook the same module gives four fonts; with this mask one remains.
  allowed = 0x2;  // class 2 only
  PsPdev* pdev = Build(qz::test::TestModulePath(u"QzCoreDevFonts.DLL").c_str());
  ASSERT_EQ(pdev->fonts.cDeviceFonts, 1u);
  EXPECT_EQ(RecordName(pdev, 1), "Other-Class");
}

// ---------------------------------------------------------------- records that do not check out
class DeviceFontRecords : public CoreTest {};

namespace {

// The path starts at QZ_SOURCE_DIR, or at the current directory when that is unset. A file that
// cannot be opened gives an empty vector, not an error, so callers should check the size.
std::vector<BYTE> ReadBin(const std::string& name) {
  const char* source = std::getenv("QZ_SOURCE_DIR");
  std::string path = std::string(source ? source : ".") + "/core/PSL2CORE/SRC/tests/modules/devfonts/" + name;
  std::ifstream in(path, std::ios::binary);
  return std::vector<BYTE>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

TEST_F(DeviceFontRecords, CorruptedOffsetsAreRefusedWithoutReadingPastTheRecord) {
  const std::vector<BYTE> good = ReadBin("class2.bin");
  ASSERT_GT(good.size(), 316u);
  auto check = [](const std::vector<BYTE>& bytes) {
    // A block of exactly the record's size, so that a read past it is caught.
    std::unique_ptr<BYTE[]> block(new BYTE[bytes.size() + 1]);
    if (!bytes.empty()) std::memcpy(block.get(), bytes.data(), bytes.size());
    return CheckDeviceFontRecord(block.get(), bytes.size());
  };
  EXPECT_TRUE(check(good));
  // Fields inside the metrics are addressed from the start of the record, so the cases below add
  // this offset to the field's place in IFIMETRICS.
  const DWORD size = DWORD(good.size()), ifi = U32(good.data(), DFR_IfiOffset);
  struct Case {
    const char* what;
    size_t at;
    // Overwrites the four bytes at that offset. The overflow cases aim at 32-bit arithmetic: a
    // width count of 0xFFFFFFFF times two bytes wraps to 0xFFFFFFFE, which acts as -2, so the end
    // of the table would seem to lie before its start and inside the record.
    DWORD value;
  } cases[] = {
      {"name past the end", DFR_NameOffset, size},
      {"kerning pairs past the end", DFR_KernCount, size},
      {"kerning pairs overflowing", DFR_KernCount, 0x80000000},
      {"width table past the end", DFR_WidthOffset, size - 2},
      {"width count overflowing", DFR_WidthCount, 0xFFFFFFFF},
      {"metrics past the end", DFR_IfiOffset, size - 100},
      {"metrics misaligned", DFR_IfiOffset, ifi + 2},
      {"metrics larger than the record", DWORD(ifi + offsetof(IFIMETRICS, cjThis)), size},
      {"face name outside the metrics", DWORD(ifi + offsetof(IFIMETRICS, dpwszFaceName)), size},
      {"face name odd", DWORD(ifi + offsetof(IFIMETRICS, dpwszFaceName)), 185},
      {"family name outside", DWORD(ifi + offsetof(IFIMETRICS, dpwszFamilyName)), 0xFFFFFF00},
      {"charsets outside", DWORD(ifi + offsetof(IFIMETRICS, dpCharSets)), 0x10000},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case leaves exactly one field changed, so a refusal can be traced to
    // that field.
    std::vector<BYTE> bad = good;
    std::memcpy(bad.data() + c.at, &c.value, 4);
    EXPECT_FALSE(check(bad)) << c.what;
  }
  // The name must end inside the record.
  std::vector<BYTE> unterminated = good;
  const DWORD name = U32(good.data(), DFR_NameOffset);
  // The record now ends three bytes after the name starts, and all three are filled with x, so no
  // terminating zero is left before the end.
  unterminated.resize(name + 3);
  std::memset(unterminated.data() + name, 'x', 3);
  EXPECT_FALSE(check(unterminated));
  // Short records.
  for (size_t n : {size_t(0), size_t(55), size_t(200)}) {
    // The min keeps the iterator range valid for records shorter than n.
    std::vector<BYTE> cut(good.begin(), good.begin() + std::min(n, good.size()));
    EXPECT_FALSE(check(cut)) << n;
  }
}

TEST_F(DeviceFontRecords, PackedGlyphSetsAreCheckedBeforeConversion) {
  // Two runs: 'A'-'C' and 'x'.
  std::vector<BYTE> g(16 + 16 + 16);
  auto put = [&](size_t at, DWORD v) { std::memcpy(g.data() + at, &v, 4); };
  // The header is 16 bytes: the total size at 0, the number of glyphs at 8 and the number of runs
  // at 12. Runs of eight bytes follow, then the handles.
  put(0, DWORD(g.size())), put(4, 4), put(8, 4), put(12, 2);
  // The low half of a run's first word is its first character and the high half its length, so
  // 0x41 with 3 covers A to C.
  put(16, 0x41 | (3 << 16)), put(24, 0x78 | (1 << 16));
  // Handles are stored in run order without gaps. B is the second character of the first run and
  // gets 0x8261; x comes after those three and gets 0x8299.
  put(32, 0x8260), put(36, 0x8261), put(40, 0x8262), put(44, 0x8299);
  FD_GLYPHSET* set = ConvertPackedGlyphSet(g.data(), g.size());
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->cRuns, 2u);
  EXPECT_EQ(GlyphOf(set, u'B'), 0x8261u);
  EXPECT_EQ(GlyphOf(set, u'x'), 0x8299u);
  // The converted set is a heap block of its own that the caller must free.
  DrvHeapFree(set);
  struct Case {
    const char* what;
    size_t at;
    // With five runs the run table alone would end at 16 + 5 * 8 = 56, past the 48 bytes there
    // are. 0x40000000 runs of eight bytes wrap to 0 in 32 bits and would look as if they fit.
    DWORD value;
  } cases[] = {
      {"runs past the end", 12, 5},
      {"runs overflowing", 12, 0x40000000},
      {"glyphs past the end", 16, 0x41 | (4 << 16)},
      {"count not the sum", 8, 5},
  };
  for (const Case& c : cases) {
    std::vector<BYTE> bad = g;
    std::memcpy(bad.data() + c.at, &c.value, 4);
    // The heap block has exactly the size of the data, so a memory checker can notice a read past
    // the end.
    std::unique_ptr<BYTE[]> block(new BYTE[bad.size()]);
    std::memcpy(block.get(), bad.data(), bad.size());
    EXPECT_EQ(ConvertPackedGlyphSet(block.get(), bad.size()), nullptr) << c.what;
  }
  // One byte less than the header.
  EXPECT_EQ(ConvertPackedGlyphSet(g.data(), 15), nullptr);
}

// The result is rounded up, so 1 and 1 give 2. For 46341 twice the sum of squares is 4294976562,
// more than 32 bits hold, and the root just above 65536 becomes 65537. Results too large for a
// LONG stop at 2147483647.
TEST_F(DeviceFontRecords, IntHypotIsTheSmallestCoveringInteger) {
  struct Case {
    LONG x, y, a;
  } cases[] = {{3, 4, 5},         {0, -7, 7},         {-9, 0, 9},        {1, 1, 2},
               {46341, 46341, 65537}, {2147483647, 2147483647, 2147483647}, {-2147483647 - 1, 0, 2147483647}};
  for (const Case& c : cases) EXPECT_EQ(IntHypot(c.x, c.y), c.a) << c.x << "," << c.y;
}

// ---------------------------------------------------------------- the font database
namespace {

// Builds a font database in memory: a 20-byte header with the offset of the first entry at 12 and
// the mark FONT at 16, then entries chained by offset. An entry starts with the offset of the next
// one and its record size, and its record follows the entry header.
struct Database {
  std::vector<BYTE> bytes = std::vector<BYTE>(20, 0);
  // Offset of the newest entry, whose link the next Add fills in. Entries start at 20 or later, so
  // 0 can mean that there is none yet.
  DWORD last = 0;
  Database() { std::memcpy(bytes.data() + 16, "FONT", 4); }
  // Takes the record by value because the kind is written into it. A size field of 0 means the
  // record's true size; another value is stored as given, to make an entry that lies about its
  // length.
  void Add(std::vector<BYTE> record, DWORD kind = 1, DWORD sizeField = 0) {
    while (bytes.size() % 4) bytes.push_back(0);
    const DWORD at = DWORD(bytes.size());
    // The first entry is linked from the header, later ones from their predecessor. The new
    // entry's own link stays 0, which ends the chain.
    if (last) std::memcpy(bytes.data() + last, &at, 4);
    else std::memcpy(bytes.data() + 12, &at, 4);
    last = at;
    bytes.resize(at + kFontDatabaseEntryHeader, 0);
    const DWORD size = sizeField ? sizeField : DWORD(record.size());
    std::memcpy(bytes.data() + at + 4, &size, 4);
    std::memcpy(record.data() + DFR_Kind, &kind, 4);
    bytes.insert(bytes.end(), record.begin(), record.end());
  }
  // The PDEV gets a copy from the driver's heap, so the same Database can be changed or dropped
  // afterwards.
  void Into(PsPdev* pdev) const {
    pdev->fonts.pFontDatabase = static_cast<BYTE*>(DrvHeapAlloc(bytes.size()));
    std::memcpy(pdev->fonts.pFontDatabase, bytes.data(), bytes.size());
    pdev->fonts.cbFontDatabase = DWORD(bytes.size());
  }
};

}  // namespace

TEST_F(DeviceFonts, SoftFontsFollowTheResidentOnes) {
  const std::vector<BYTE> record = ReadBin("class2.bin");
  struct Case {
    const char* what;
    std::function<void(Database&)> build;
    // How many fonts the walk should list. An entry of another kind or with a bad size ends the
    // walk, so in the second case the valid third entry is lost as well; a record that fails its
    // own check is merely skipped and the walk goes on.
    DWORD soft;
  } cases[] = {
      {"two entries", [&](Database& d) { d.Add(record), d.Add(record); }, 2},
      {"second of kind 2", [&](Database& d) { d.Add(record), d.Add(record, 2), d.Add(record); }, 1},
      {"size past the end", [&](Database& d) { d.Add(record), d.Add(record, 1, 100000); }, 1},
      {"size 0", [&](Database& d) { d.Add(record, 1, 0xFFFFFFFF), d.Add(record); }, 0},
      {"broken record passed over", [&](Database& d) { d.Add(ReadBin("broken.bin")), d.Add(record); }, 1},
      {"no FONT mark", [&](Database& d) { d.Add(record), d.bytes[16] = 'X'; }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Database d;
    c.build(d);
    // Without a resource module there are no resident fonts, so the soft fonts begin at face 1.
    instance_.get()->hFontResource = nullptr;
    TestPdev pdev(instance_.get());
    d.Into(pdev.get());
    EXPECT_EQ(BuildDeviceFontTable(pdev.get()), c.soft);
    EXPECT_EQ(pdev->fonts.cSoftFonts, c.soft);
    for (DWORD f = 1; f <= c.soft; ++f) {
      EXPECT_EQ(pdev->fonts.ppDeviceFonts[f]->dwFlags, kDeviceFontSoftFont);
      EXPECT_EQ(U32(pdev->fonts.ppDeviceFonts[f]->pRecord, DFR_Class), 0u);  // cleared
    }
    // Each case has its own PDEV, and its font state must be freed before that PDEV goes out of
    // scope.
    FreeFontState(pdev.get());
  }
  // An entry that points back at itself ends the walk.
  Database loop;
  loop.Add(record);
  // The entry's link now holds its own offset. A walk that followed it would never finish; the
  // font is expected to be listed once.
  std::memcpy(loop.bytes.data() + loop.last, &loop.last, 4);
  TestPdev pdev(instance_.get());
  loop.Into(pdev.get());
  EXPECT_EQ(BuildDeviceFontTable(pdev.get()), 1u);
  FreeFontState(pdev.get());
}

namespace {

// The host's job query: kind 4 answers the pages per sheet in its second word.
DWORD g_hostNup = 0;
// Returns 1 even when the number is 0, so an answer of zero pages stays distinct from no answer at
// all. The number is a global because the hook is a plain function pointer, and it keeps its value
// between tests, so each test sets it first.
LONG AnswerNup(DriverInstance*, void*, void*, void*, LONG kind, void* answer) {
  if (kind != 4) return 0;
  static_cast<DWORD*>(answer)[1] = g_hostNup;
  return 1;
}

}  // namespace

TEST_F(DeviceFonts, TheHostLaysOutUnlessItAnswersTheQuery) {
  g_hostNup = 0;
  instance_.get()->pfnJobQueryHook = AnswerNup;
  TestPdev pdev(instance_.get());
  QueryHostFlag(pdev.get());
  // The hook did answer, though with 0, and that is enough to clear the flag.
  EXPECT_EQ(pdev->fHostImposition, 0u);
  instance_.get()->pfnJobQueryHook = nullptr;
  QueryHostFlag(pdev.get());
  EXPECT_EQ(pdev->fHostImposition, 1u);  // no answer: the host lays out
}

TEST_F(DeviceFonts, TheJobFinishingCheckFollowsTheHostsPagesPerSheet) {
  g_hostNup = 0;
  instance_.get()->pfnJobQueryHook = AnswerNup;
  TestPdev pdev(instance_.get());
  BYTE record[80] = {};
  // The upper two bits are set here and expected to be gone afterwards: 0xC3 becomes 0x03, with
  // the lower six bits untouched.
  record[78] = 0xC3;
  record[53] = 2;
  // A value other than 0, so that the check below shows the call has written it.
  DWORD download = 7;
  EXPECT_EQ(ValidateJobFinishingSettings(instance_.get(), pdev->pSettings, record, &download), 0);
  EXPECT_EQ(download, 0u);
  EXPECT_EQ(record[78], 0x03);
  EXPECT_EQ(record[51], 1);
  EXPECT_EQ(record[53], 0);
  // With one page per sheet the same call returns 1 and leaves bit 0x40 of byte 78 standing.
  g_hostNup = 1;
  record[78] = 0x40;
  EXPECT_EQ(ValidateJobFinishingSettings(instance_.get(), pdev->pSettings, record, &download), 1);
  EXPECT_EQ(record[78], 0x40);
  instance_.get()->pfnJobQueryHook = nullptr;
}
