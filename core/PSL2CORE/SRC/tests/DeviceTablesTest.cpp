// Device tables: checking resources, merging by feature mask, the shared cache across
// PDEVs, and device-font glyph sets.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "CoreTestSupport.h"
#include "DeviceTables.h"
#include "qz/platform.h"
#include "TempRoot.h"

namespace {

using coretest::CoreTest;
using coretest::TestInstance;
using coretest::TestPdev;
using Bytes = std::vector<BYTE>;

// The template argument fixes how many bytes are written, so callers name it instead of letting a
// literal's type decide. The offset may be unaligned, and it is not checked against the size.
template <typename T>
void Put(Bytes& b, size_t off, T v) {
  std::memcpy(b.data() + off, &v, sizeof v);
}
// The counterpart of Put, working on a bare pointer so that it reads merged tables as well as
// vectors. The caller must know that the field lies inside the table.
template <typename T>
T Get(const BYTE* b, size_t off) {
  T v;
  std::memcpy(&v, b + off, sizeof v);
  return v;
}

// A merge source: one feature (bit), codes as consecutive indices, one class per code.
Bytes MakeSource(int bit, const std::vector<std::pair<WORD, WORD>>& codeRuns, BYTE cls, DWORD kind = 0) {
  DWORD codes = 0;
  for (auto [first, last] : codeRuns) codes += last - first + 1u;
  const DWORD ranges = static_cast<DWORD>(codeRuns.size());
  // The table is laid out as a 56-byte header, six bytes per range, one class byte per code,
  // padding to a multiple of four, and one 24-byte feature entry.
  const DWORD classOffset = 56 + 6 * ranges;
  // For the single range 0x20 to 0x7E the classes start at 62 and take 95 bytes; 157 is rounded up
  // to 160, and the whole table has 184 bytes.
  const DWORD featureOffset = (classOffset + codes + 3) & ~3u;
  Bytes t(featureOffset + 24, 0);
  // Built in 64 bits because features above bit 31 go into the high half of the mask, which is
  // stored as a separate field.
  const ULONGLONG mask = 1ull << bit;
  Put<DWORD>(t, DTF_Kind, kind);
  Put<DWORD>(t, DTF_Size, static_cast<DWORD>(t.size()));
  Put<WORD>(t, DTF_FeatureCount, 1);
  Put<DWORD>(t, DTF_MaskLow, static_cast<DWORD>(mask));
  Put<DWORD>(t, DTF_MaskHigh, static_cast<DWORD>(mask >> 32));
  Put<WORD>(t, DTF_RangeCount, static_cast<WORD>(ranges));
  Put<DWORD>(t, DTF_RangeOffset, 56);
  Put<WORD>(t, DTF_CodeCount, static_cast<WORD>(codes));
  Put<DWORD>(t, DTF_ClassOffset, classOffset);
  Put<DWORD>(t, DTF_FeatureOffset, featureOffset);
  // The index runs on from one range to the next: 0x20 to 0x2F starts at 0, and a following 0x40
  // to 0x4F starts at 16. Tests that need a gap or an overlap patch this start index later.
  DWORD index = 0, k = 0;
  for (auto [first, last] : codeRuns) {
    Put<WORD>(t, 56 + 6 * k, first);
    Put<WORD>(t, 56 + 6 * k + 2, last);
    Put<WORD>(t, 56 + 6 * k + 4, static_cast<WORD>(index));
    index += last - first + 1u;
    ++k;
  }
  std::memset(t.data() + classOffset, cls, codes);
  std::memcpy(t.data() + featureOffset, "feature", 7);
  // Makes the name end in the bit number, so a test can tell from which source a feature entry was
  // copied. It reads as a digit for bits 0 to 9.
  t[featureOffset + 7] = static_cast<BYTE>('0' + bit);
  // The feature entry repeats the mask of the header, so a test that changes one has to change the
  // other too.
  Put<DWORD>(t, featureOffset + 16, static_cast<DWORD>(mask));
  Put<DWORD>(t, featureOffset + 20, static_cast<DWORD>(mask >> 32));
  return t;
}

// Gives the pair its exact types, and spares the EXPECT macros a braced pair, whose comma they
// would take for the end of an argument.
std::pair<BYTE, ULONGLONG> Code(BYTE cls, ULONGLONG mask) { return {cls, mask}; }

// What a merged table says about each code: class and mask.
std::map<WORD, std::pair<BYTE, ULONGLONG>> CodesOf(const BYTE* table) {
  // A table that fails to parse is reported, and the view's zero code count is not relied on for
  // anything else.
  DeviceTableView v;
  EXPECT_TRUE(ViewDeviceTable(table, &v));
  std::map<WORD, std::pair<BYTE, ULONGLONG>> out;
  for (DWORD i = 0; i < v.cCodes; ++i) {
    // Entries in the merged form take 16 bytes: the mask in two halves at 0 and 4, the code at 8
    // and its class at 10.
    const BYTE* e = table + v.dwCodeEntryOffset + 16 * i;
    out[Get<WORD>(e, 8)] = {e[10], Get<DWORD>(e, 0) | (ULONGLONG(Get<DWORD>(e, 4)) << 32)};
  }
  // Looking up an absent code with [] inserts class 0 and mask 0, so a comparison fails rather
  // than crashes; absence itself has to be tested with count().
  return out;
}

class DeviceTables : public CoreTest {
 protected:
  // Merged tables are shared across PDEVs and outlive them, so they are released here; otherwise
  // the counts in the next test would start too high.
  void TearDown() override {
    ReleaseSharedDeviceTables();
    CoreTest::TearDown();
  }
  TestInstance instance_;
};

TEST_F(DeviceTables, AnIndexCountsThroughTheRangesToItsCode) {
  // One range in byte form, low byte first: first code 0x20, last code 0x7E, start index 0.
  const BYTE ranges[] = {0x20, 0, 0x7E, 0, 0, 0};
  EXPECT_EQ(DeviceTableIndexToCode(0, ranges, 1), 0x20);
  // 0x20 + 94 is 0x7E, the last code of the range; the next index belongs to no range and gives
  // -1.
  EXPECT_EQ(DeviceTableIndexToCode(94, ranges, 1), 0x7E);
  EXPECT_EQ(DeviceTableIndexToCode(95, ranges, 1), -1);
}

TEST_F(DeviceTables, TheUnionOfTwoTablesJoinsAdjacentRanges) {
  const Bytes a = MakeSource(0, {{0x20, 0x7E}}, 1);
  const Bytes b = MakeSource(1, {{0x7F, 0xFF}}, 1);
  DeviceTableView va, vb;
  ASSERT_TRUE(ParseDeviceTable(a.data(), a.size(), &va));
  ASSERT_TRUE(ParseDeviceTable(b.data(), b.size(), &vb));
  BYTE out[6 * 4] = {};
  // Two counts are packed into the result: ranges in the low half, codes in the high half.
  const DWORD counts = UnionCodeRanges(va, vb, out);
  EXPECT_EQ(counts & 0xFFFF, 1u);  // adjacent runs become one range
  EXPECT_EQ(counts >> 16, 0xFFu - 0x20 + 1);
  EXPECT_EQ(Get<WORD>(out, 0), 0x20);
  EXPECT_EQ(Get<WORD>(out, 2), 0xFF);
  // The third word of a range is its start index, counted anew for the union, so the first range
  // begins at 0.
  EXPECT_EQ(Get<WORD>(out, 4), 0);
  // Code 65535 never enters a range.
  const Bytes top = MakeSource(2, {{0xFFFE, 0xFFFF}}, 1);
  DeviceTableView vt;
  ASSERT_TRUE(ParseDeviceTable(top.data(), top.size(), &vt));
  // Without an output buffer the call just counts, which lets a caller find the size first. Of
  // 0xFFFE and 0xFFFF the first alone remains: one range with one code.
  EXPECT_EQ(UnionCodeRanges(vt, vt, nullptr), 1u | (1u << 16));
}

TEST_F(DeviceTables, MergingKeepsTheFirstClassOfACode) {
  const Bytes a = MakeSource(0, {{0x41, 0x43}}, 1);
  const Bytes same = MakeSource(1, {{0x42, 0x44}}, 1);
  const Bytes other = MakeSource(1, {{0x42, 0x44}}, 2);

  BYTE* m = MergeDeviceTables(a.data(), same.data());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(DeviceTableMask(m), 0x3u);
  EXPECT_EQ(Get<DWORD>(m, DTF_Kind), kDeviceTableKindMerged);
  EXPECT_EQ(Get<WORD>(m, DTF_Version), 256);
  auto codes = CodesOf(m);
  // Codes 0x41 to 0x43 and 0x42 to 0x44 overlap in two places, so three and three make four.
  EXPECT_EQ(codes.size(), 4u);
  EXPECT_EQ(codes[0x41], Code(1, 0x1));
  EXPECT_EQ(codes[0x42], Code(1, 0x3));  // both features
  EXPECT_EQ(codes[0x44], Code(1, 0x2));
  // Feature entries: bit 1 first, then bit 0, each copied from its source.
  const BYTE* features = m + Get<DWORD>(m, DTF_FeatureOffset);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(features), 8), "feature1");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(features + 24), 8), "feature0");
  DrvHeapFree(m);

  m = MergeDeviceTables(a.data(), other.data());
  ASSERT_NE(m, nullptr);
  codes = CodesOf(m);
  EXPECT_EQ(codes[0x42], Code(1, 0x1));  // the first source's class and bit only
  EXPECT_EQ(codes[0x44], Code(2, 0x2));
  // A merged table merges again with a further source.
  const Bytes c = MakeSource(2, {{0x43, 0x45}}, 1);
  // The result of a merge has another layout than a plain source, one mask per code instead of one
  // for the table, and must still be accepted as input.
  BYTE* m2 = MergeDeviceTables(m, c.data());
  ASSERT_NE(m2, nullptr);
  codes = CodesOf(m2);
  EXPECT_EQ(DeviceTableMask(m2), 0x7u);
  // Table a gave this code bit 0. The second table had it in class 2, so bit 1 was not added; the
  // third has it in class 1 again and adds bit 2, which makes 0x5.
  EXPECT_EQ(codes[0x43], Code(1, 0x5));
  EXPECT_EQ(codes[0x44], Code(2, 0x2));  // class 2 kept, bit 2 not added
  EXPECT_EQ(codes[0x45], Code(1, 0x4));
  DrvHeapFree(m);
  DrvHeapFree(m2);
}

TEST_F(DeviceTables, MergesBeyond65535BytesAreRefused) {
  const Bytes a = MakeSource(0, {{0, 2999}}, 1);
  const Bytes b = MakeSource(1, {{3000, 5999}}, 1);
  EXPECT_EQ(MergeDeviceTables(a.data(), b.data()), nullptr);  // 56 + 6 + 6000 x 16 + 48 bytes
  const Bytes small = MakeSource(1, {{3000, 3999}}, 1);
  // 0 to 2999 and 3000 to 3999 join into one range, so the size is 56 + 6 + 64000 + 48 = 64110
  // bytes and stays below the limit.
  BYTE* m = MergeDeviceTables(a.data(), small.data());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(Get<DWORD>(m, DTF_Size), 56u + 6 + 4000 * 16 + 2 * 24);
  DrvHeapFree(m);
}

TEST_F(DeviceTables, MalformedTablesAreRejected) {
  const Bytes good = MakeSource(0, {{0x20, 0x7E}}, 1);
  DeviceTableView v;
  ASSERT_TRUE(ParseDeviceTable(good.data(), good.size(), &v));
  // 0x7E - 0x20 + 1 codes.
  EXPECT_EQ(v.cIndices, 95u);
  struct Case {
    const char* name;
    size_t offset;
    // Most values move a part just past the end of the table. The wrapping offset is chosen for
    // 32-bit sums: 0xFFFFFFFA plus the six bytes of a range gives 0, which would pass a plain
    // comparison with the size.
    DWORD value;
    // Counts and range fields are two bytes wide; writing four would also change the field behind
    // them and blur what the case tests.
    int width;
  } cases[] = {
      {"size field differs", DTF_Size, static_cast<DWORD>(good.size() + 1), 4},
      {"ranges past the end", DTF_RangeOffset, static_cast<DWORD>(good.size() - 3), 4},
      {"range offset wraps", DTF_RangeOffset, 0xFFFFFFFA, 4},
      {"too many ranges", DTF_RangeCount, 0xFFFF, 2},
      {"features past the end", DTF_FeatureOffset, static_cast<DWORD>(good.size() - 20), 4},
      {"too many features", DTF_FeatureCount, 60, 2},
      {"class bytes past the end", DTF_ClassOffset, static_cast<DWORD>(good.size() - 10), 4},
      {"first above last", 56 + 2, 0x10, 2},
      {"merged form without room for codes", DTF_ClassOffset, 0, 4},
  };
  for (const Case& c : cases) {
    Bytes bad = good;
    if (c.width == 4) Put<DWORD>(bad, c.offset, c.value);
    else Put<WORD>(bad, c.offset, static_cast<WORD>(c.value));
    EXPECT_FALSE(ParseDeviceTable(bad.data(), bad.size(), &v)) << c.name;
  }
  // Two ranges that share indices.
  Bytes overlap = MakeSource(0, {{0x20, 0x2F}, {0x40, 0x4F}}, 1);
  // The first range uses indices 0 to 15, so a start at 8 makes both ranges claim 8 to 15.
  Put<WORD>(overlap, 56 + 6 + 4, 8);
  EXPECT_FALSE(ParseDeviceTable(overlap.data(), overlap.size(), &v));
  // A gap in the indices ends the table's codes there: only the class bytes before it
  // are needed.
  Bytes gap = MakeSource(0, {{0x20, 0x2F}, {0x40, 0x4F}}, 1);
  // A start at 20 leaves 16 to 19 without a code, so the usable indices end at 16.
  Put<WORD>(gap, 56 + 6 + 4, 20);
  ASSERT_TRUE(ParseDeviceTable(gap.data(), gap.size(), &v));
  EXPECT_EQ(v.cIndices, 16u);
  // 40 bytes do not even hold the 56-byte header.
  EXPECT_FALSE(ParseDeviceTable(good.data(), 40, &v));
  EXPECT_FALSE(ParseDeviceTable(nullptr, 100, &v));
}

class DeviceTablesFromResources : public DeviceTables {
 protected:
  void SetUp() override {
    DeviceTables::SetUp();
    module_ = LoadLibraryW(qz::test::TestModulePath(u"QzCoreDevTables.DLL").c_str());
    // A fatal failure in SetUp keeps the test body from running without its module.
    ASSERT_NE(module_, nullptr);
    instance_->hFontResource = module_;
  }
  // The PDEVs are local to the test bodies, so they are gone before the module is unloaded here.
  void TearDown() override {
    if (module_) FreeLibrary(module_);
    DeviceTables::TearDown();
  }
  qz::test::TempRoot root_;
  HMODULE module_ = nullptr;
};

TEST_F(DeviceTablesFromResources, TheModelsTablesBuildTheMainTable) {
  TestPdev pdev(instance_.get());
  ASSERT_TRUE(LoadDeviceTables(pdev.get()));
  EXPECT_EQ(pdev->tables.cDeviceTables, 8u);  // seven resources and the merged main table
  ASSERT_NE(pdev->tables.pMainDeviceTable, nullptr);
  EXPECT_EQ(DeviceTableMask(pdev->tables.pMainDeviceTable), kMainDeviceTableMask);
  EXPECT_EQ(Get<WORD>(pdev->tables.pMainDeviceTable, DTF_FeatureCount), 7);
  // The feature entries are a pointer into the main table, not a copy, and so live exactly as long
  // as that table.
  EXPECT_EQ(pdev->tables.pMainFeatureEntries, pdev->tables.pMainDeviceTable + Get<DWORD>(pdev->tables.pMainDeviceTable, DTF_FeatureOffset));
  auto codes = CodesOf(pdev->tables.pMainDeviceTable);
  EXPECT_EQ(codes[0x41], Code(1, 0x1));
  EXPECT_EQ(codes[0x152], Code(1, 0xC));  // Windows ANSI and Latin Extended-A
  EXPECT_EQ(codes[0x3A9], Code(2, 0x10));
  EXPECT_EQ(codes[0x2701], Code(3, 0x40));
  // Asked with count() because [] would add the missing code to the map.
  EXPECT_EQ(codes.count(0x7F), 0u);
  // A request equal to a resource's own mask is the resource itself.
  EXPECT_EQ(FindDeviceTable(pdev.get(), 0x2, 0), pdev->tables.ppDeviceTables[1]);
  EXPECT_EQ(FindDeviceTable(pdev.get(), 0, 0), nullptr);
  EXPECT_EQ(FindDeviceTable(pdev.get(), 0x80, 0), nullptr);  // no such feature
  // No resource has exactly this mask, so the table is merged on demand and added to the PDEV's
  // list; the repeated request below finds it there.
  const BYTE* text = FindDeviceTable(pdev.get(), 0x0F, 0);  // the text fonts' mask
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(DeviceTableMask(text), 0x0Fu);
  EXPECT_EQ(FindDeviceTable(pdev.get(), 0x0F, 0), text);  // listed now
  // The main table and the one for 0x0F.
  EXPECT_EQ(GetSharedDeviceTableCount(), 2u);
}

TEST_F(DeviceTablesFromResources, TheShippedResourceModuleCoversTheMainMask) {
  HMODULE shipped = LoadLibraryW(u"QZ2PS3X.DLL");
  ASSERT_NE(shipped, nullptr);
  instance_->hFontResource = shipped;
  {
    // The inner block ends the PDEV before the module that its tables were loaded from is
    // unloaded.
    TestPdev pdev(instance_.get());
    ASSERT_TRUE(LoadDeviceTables(pdev.get()));
    EXPECT_EQ(DeviceTableMask(pdev->tables.pMainDeviceTable), kMainDeviceTableMask);
    for (DWORD mask : {0x0Fu, 0x30u, 0x40u}) EXPECT_NE(FindDeviceTable(pdev.get(), mask, 0), nullptr) << mask;
  }
  FreeLibrary(shipped);
}

TEST_F(DeviceTablesFromResources, PdevsShareMergedTablesUntilTheLastGoes) {
  // The test keeps the PDEV count by hand: one raise for each PDEV and a matching lower, which
  // returns how many are left.
  RaisePdevCount();
  TestPdev first(instance_.get());
  ASSERT_TRUE(LoadDeviceTables(first.get()));
  EXPECT_EQ(GetSharedDeviceTableCount(), 1u);

  RaisePdevCount();
  TestPdev second(instance_.get());
  ASSERT_TRUE(LoadDeviceTables(second.get()));
  EXPECT_EQ(second->tables.pMainDeviceTable, first->tables.pMainDeviceTable);  // shared, not merged again
  EXPECT_EQ(GetSharedDeviceTableCount(), 1u);
  // The cache is appended to, never searched: each PDEV merges its own 0x30.
  const BYTE* a = FindDeviceTable(first.get(), 0x30, 0);
  const BYTE* b = FindDeviceTable(second.get(), 0x30, 0);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a, b);
  // The shared main table plus one 0x30 table for each of the two PDEVs.
  EXPECT_EQ(GetSharedDeviceTableCount(), 3u);

  EXPECT_EQ(LowerPdevCount(), 1);
  EXPECT_EQ(GetSharedDeviceTableCount(), 3u);  // one PDEV is still alive
  FreePdevDeviceTableList(first.get());
  // Lowering the count to zero is what empties the cache; the PDEV objects themselves still exist
  // at this point.
  EXPECT_EQ(LowerPdevCount(), 0);
  EXPECT_EQ(GetSharedDeviceTableCount(), 0u);
  // The shared tables named in this list are already freed, so releasing the list must not touch
  // them. The first PDEV's list above was released while they still existed, and both orders have
  // to work.
  FreePdevDeviceTableList(second.get());

  RaisePdevCount();
  TestPdev third(instance_.get());
  ASSERT_TRUE(LoadDeviceTables(third.get()));  // merges again
  EXPECT_EQ(GetSharedDeviceTableCount(), 1u);
  EXPECT_EQ(LowerPdevCount(), 0);
}

TEST_F(DeviceTablesFromResources, BadResourcesAreSkippedAndAMissingFeatureFails) {
  HMODULE bad = LoadLibraryW(qz::test::TestModulePath(u"QzCoreBadTables.DLL").c_str());
  ASSERT_NE(bad, nullptr);
  instance_->hFontResource = bad;
  {
    TestPdev pdev(instance_.get());
    EXPECT_FALSE(LoadDeviceTables(pdev.get()));  // features 0, 1 and 5 only
    EXPECT_EQ(pdev->tables.cDeviceTables, 3u);
    EXPECT_EQ(pdev->tables.pMainDeviceTable, nullptr);
    // Although the main table cannot be made, smaller requests still work as long as their
    // features were loaded. The merged 0x3 table enters the shared cache.
    EXPECT_NE(FindDeviceTable(pdev.get(), 0x3, 0), nullptr);
  }
  // With no module there are no resources to load, so what the next PDEV lists can come from the
  // cache alone.
  instance_->hFontResource = nullptr;
  {
    TestPdev pdev(instance_.get());
    EXPECT_FALSE(LoadDeviceTables(pdev.get()));
    EXPECT_EQ(pdev->tables.cDeviceTables, 1u);  // only the shared 0x3 table
  }
  FreeLibrary(bad);
}

TEST_F(DeviceTables, RequestsThatSourcesCannotCoverExactly) {
  Bytes wide = MakeSource(0, {{0x20, 0x30}}, 1);
  // Both the header and the feature entry get the wider mask, so the table stays consistent in
  // itself.
  Put<DWORD>(wide, DTF_MaskLow, 0x7);  // one source with three features
  Put<DWORD>(wide, Get<DWORD>(wide.data(), DTF_FeatureOffset) + 16, 0x7);
  const Bytes noMerge = MakeSource(3, {{0x20, 0x30}}, 1, kDeviceTableKindNoMerge);
  TestPdev pdev(instance_.get());
  // The PDEV lists the caller's pointer, as the checks below show, so the vectors have to outlive
  // it; they are declared first for that reason.
  ASSERT_TRUE(AddPdevDeviceTable(pdev.get(), wide.data()));
  ASSERT_TRUE(AddPdevDeviceTable(pdev.get(), noMerge.data()));
  // The wide source brings features 0 to 2 as a unit, so a merge for 0x3 would end up with 0x7.
  EXPECT_EQ(FindDeviceTable(pdev.get(), 0x3, 0), nullptr);  // would cover more than asked
  EXPECT_EQ(FindDeviceTable(pdev.get(), 0x7, 0), wide.data());
  EXPECT_EQ(FindDeviceTable(pdev.get(), 0x8, 0), noMerge.data());  // listed as it stands
  EXPECT_EQ(FindDeviceTable(pdev.get(), 0xF, 0), nullptr);         // never merged
  // All requests were met from the list or refused, so no merge has reached the cache.
  EXPECT_EQ(GetSharedDeviceTableCount(), 0u);
}

// A DeviceFontRecord of `size` bytes with a width table.
Bytes MakeFontRecord(DWORD flags, DWORD widthOffset, const std::vector<WORD>& widths, size_t size = 0) {
  // A size of 0 means just large enough for the widths; a given size can cut the record off before
  // its width table.
  Bytes r(size ? size : widthOffset + 2 * widths.size(), 0);
  Put<DWORD>(r, kDeviceFontFlagsOffset, flags);
  Put<DWORD>(r, kDeviceFontWidthTableOffset, widthOffset);
  Put<DWORD>(r, kDeviceFontWidthCountOffset, static_cast<DWORD>(widths.size()));
  // Stops where a width would end past the record, although the count field above still names them
  // all. With an offset of 5000 in a record of 100 bytes nothing is written.
  for (size_t i = 0; i < widths.size() && widthOffset + 2 * i + 2 <= r.size(); ++i)
    Put<WORD>(r, widthOffset + 2 * i, widths[i]);
  return r;
}

struct GlyphRun {
  WCHAR low;
  USHORT count;
  std::vector<HGLYPH> handles;
  // Compares the start, the count and the handles, so whole lists of runs can be checked in one
  // expectation.
  bool operator==(const GlyphRun&) const = default;
};
// Copies the runs and their handles out of the glyph set, so the result does not depend on how
// long the set lives.
std::vector<GlyphRun> RunsOf(const FD_GLYPHSET* set) {
  std::vector<GlyphRun> out;
  const WCRUN* runs = set->awcrun;
  for (ULONG i = 0; i < set->cRuns; ++i)
    out.push_back({runs[i].wcLow, runs[i].cGlyphs, std::vector<HGLYPH>(runs[i].phg, runs[i].phg + runs[i].cGlyphs)});
  return out;
}

TEST_F(DeviceTables, GlyphSetsOfDeviceFonts) {
  // Ranges 0x20-0x23 (indices 0-3) and 0x41-0x42 (indices 4-5).
  const Bytes table = MakeSource(0, {{0x20, 0x23}, {0x41, 0x42}}, 1);
  // The widths are indexed like the codes of the table. Index 1 has width 0, so code 0x21 is left
  // out and the first range splits into 0x20 and 0x22 to 0x23.
  const Bytes widths = MakeFontRecord(0, 60, {500, 0, 600, 600, 700, 700});
  const Bytes every = MakeFontRecord(kDeviceFontEveryCode, 60, {});
  const Bytes outside = MakeFontRecord(0, 5000, {500, 500}, 100);   // width table past the record
  Bytes longCount = MakeFontRecord(0, 60, {500, 500, 500});
  Put<DWORD>(longCount, kDeviceFontWidthCountOffset, 1000000);  // more than the record holds
  // For a font without a device table: 256 widths indexed by code, all 0 except for 0x41 and 0x42.
  Bytes plain = MakeFontRecord(0, 60, std::vector<WORD>(256, 0));
  Put<WORD>(plain, 60 + 2 * 0x41, 1);
  Put<WORD>(plain, 60 + 2 * 0x42, 1);

  DeviceFontEntry entries[6] = {
      {widths.data(), 0, nullptr, 0, 0, table.data(), static_cast<DWORD>(widths.size())},
      {every.data(), 0, nullptr, 0, 0, table.data(), static_cast<DWORD>(every.size())},
      {outside.data(), 0, nullptr, 0, 0, table.data(), static_cast<DWORD>(outside.size())},
      {longCount.data(), 0, nullptr, 0, 0, table.data(), static_cast<DWORD>(longCount.size())},
      {plain.data(), 0, nullptr, 0, 0, nullptr, static_cast<DWORD>(plain.size())},
      {outside.data(), 0, nullptr, 0, 0, table.data(), static_cast<DWORD>(outside.size())},
  };
  // Faces count from 1, so slot 0 stays empty and face n is entries[n - 1].
  DeviceFontEntry* list[7] = {nullptr, &entries[0], &entries[1], &entries[2], &entries[3], &entries[4], &entries[5]};
  TestPdev pdev(instance_.get());
  pdev->fonts.ppDeviceFonts = list;
  pdev->fonts.cDeviceFonts = 6;

  FD_GLYPHSET* set = BuildDeviceFontGlyphSet(pdev.get(), 1);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->cGlyphsSupported, 5u);
  // The handles are indices into the device table, not codes: 0x22 has handle 2 and 0x41 has
  // handle 4.
  EXPECT_EQ(RunsOf(set), (std::vector<GlyphRun>{{0x20, 1, {0}}, {0x22, 2, {2, 3}}, {0x41, 2, {4, 5}}}));
  // The set's own size field covers the header and the three runs. The entry's size below adds the
  // five handles stored with them.
  EXPECT_EQ(set->cjThis, GlyphSetHeaderBytes(3));
  EXPECT_EQ(entries[0].dwGlyphSetState, 1u);
  EXPECT_EQ(entries[0].cjGlyphSet, GlyphSetHeaderBytes(3) + 5 * sizeof(HGLYPH));
  // A second request returns the set kept in the entry instead of building another.
  EXPECT_EQ(BuildDeviceFontGlyphSet(pdev.get(), 1), set);  // kept

  FD_GLYPHSET* all = BuildDeviceFontGlyphSet(pdev.get(), 2);
  EXPECT_EQ(RunsOf(all), (std::vector<GlyphRun>{{0x20, 4, {0, 1, 2, 3}}, {0x41, 2, {4, 5}}}));
  FD_GLYPHSET* none = BuildDeviceFontGlyphSet(pdev.get(), 3);
  // A width table outside the record gives a valid but empty set, which callers can tell from the
  // null of a bad face number.
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->cGlyphsSupported, 0u);
  EXPECT_EQ(none->cRuns, 0u);
  FD_GLYPHSET* bounded = BuildDeviceFontGlyphSet(pdev.get(), 4);
  // The claimed million widths is bounded by the record's size, which has room for three.
  EXPECT_EQ(bounded->cGlyphsSupported, 3u);
  FD_GLYPHSET* byCode = BuildDeviceFontGlyphSet(pdev.get(), 5);  // no device table: codes 0-255
  // Without a device table the handles are the codes themselves.
  EXPECT_EQ(RunsOf(byCode), (std::vector<GlyphRun>{{0x41, 2, {0x41, 0x42}}}));
  // Faces up to the soft-font count take every code.
  pdev->fonts.cSoftFonts = 6;
  FD_GLYPHSET* soft = BuildDeviceFontGlyphSet(pdev.get(), 6);
  // This record has the same unusable width table as face 3, which got no glyphs; as a soft font
  // it gets all six codes without a look at the widths.
  EXPECT_EQ(soft->cGlyphsSupported, 6u);
  EXPECT_EQ(BuildDeviceFontGlyphSet(pdev.get(), 7), nullptr);
  EXPECT_EQ(BuildDeviceFontGlyphSet(pdev.get(), 0), nullptr);
  // The entries own the sets, and since they sit on the stack here, the test frees the sets
  // itself.
  for (auto& e : entries) DrvHeapFree(e.pGlyphSet);
  // The list is a local array, so the PDEV must let go of it before it is torn down.
  pdev->fonts.ppDeviceFonts = nullptr;
}

}  // namespace
