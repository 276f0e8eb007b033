// Setting accessors against the settings catalogue and the model's value maps.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "CoreTestSupport.h"
#include "SettingAccessors.h"

namespace {

using coretest::CoreTest;
using coretest::Model;
using coretest::Prn;
using coretest::Ses;
using coretest::TestInstance;
using coretest::TestPdev;

// Checks that setting readers, writers and raw location lookups agree on where a setting lives and
// what its stored number means. A setting id is resolved through the instance's location service
// to a block and an offset, the block start comes from the instance, and a reader then passes the
// stored number through the model's value map if there is one. Writers take the same route but
// skip the map. The tests plant numbers straight into the settings buffer, so a reader is judged
// without help from its writer, and they swap parts of the instance to see lookups refused.
class SettingAccessors : public CoreTest {
 protected:
  TestInstance instance_;
};

TEST_F(SettingAccessors, MappedReadersFollowTheModelMaps) {
  TestPdev pdev(instance_.get());
  struct Case {
    size_t offset;
    INT32 stored;
    INT32 (*reader)(PsPdev*);
    INT32 expected;
  } cases[] = {
      {offsetof(DocumentSettingsBlock, iResolution), 0, PsGetResolution, 1200},
      {offsetof(DocumentSettingsBlock, iResolution), 1, PsGetResolution, 600},
      {offsetof(DocumentSettingsBlock, iResolution), 2, PsGetResolution, 300},
      {offsetof(DocumentSettingsBlock, iMultiImage), 0, PsGetMultiImage, 1},
      {offsetof(DocumentSettingsBlock, iMultiImage), 7, PsGetMultiImage, 6},
      {offsetof(DocumentSettingsBlock, iMultiImage), 10, PsGetMultiImage, 16},
      {offsetof(DocumentSettingsBlock, iOutputDestination), 1, PsGetOutputDestination, 2},
      {offsetof(DocumentSettingsBlock, iOutputDestination), 2, PsGetOutputDestination, 0},
      {offsetof(DocumentSettingsBlock, iColourAtDriver), 1, PsGetColourAtDriver, 0},
      {offsetof(DocumentSettingsBlock, iColourAtDriver), 0, PsGetColourAtDriver, 1},
      {offsetof(DocumentSettingsBlock, wRotation), 3, PsGetRotation, 270},
      {offsetof(DocumentSettingsBlock, fOutputProtocol), 3, PsGetOutputProtocol, 3},
      // Raw values outside a map come back as stored.
      {offsetof(DocumentSettingsBlock, iResolution), 3, PsGetResolution, 3},
      {offsetof(DocumentSettingsBlock, iResolution), 1000, PsGetResolution, 1000},
      {offsetof(DocumentSettingsBlock, iMultiImage), -2, PsGetMultiImage, -2},
      // Settings without a map.
      {offsetof(DocumentSettingsBlock, iOrientation), 1, PsGetOrientation, 1},
      {offsetof(DocumentSettingsBlock, fDSC), 2, PsGetDSC, 2},
      {offsetof(DocumentSettingsBlock, iContrast), -40, PsGetContrast, -40},
      {offsetof(DocumentSettingsBlock, fPSLev3), 1, PsGetPSLev3, 1},
      {Prn(offsetof(PrinterSettingsBlock, iPrinterMemory)), 64, PsGetPrinterMemory, 64},
      {Prn(offsetof(PrinterSettingsBlock, iCtrlD)), 3, PsGetCtrlD, 3},
      {Prn(offsetof(PrinterSettingsBlock, fJobControl)), 1, PsGetJobControl, 1},
      {Prn(offsetof(PrinterSettingsBlock, iScreenAngle)), 450, PsGetScreenAngle, 450},
  };
  // All cases share one buffer, and each store replaces the number the previous case left in that
  // field. Stored 7 for iMultiImage must read as 6 through the map, while -2 lies outside the map
  // and must read as -2.
  for (const Case& c : cases) {
    pdev.Set<INT32>(c.offset, c.stored);
    EXPECT_EQ(c.reader(pdev.get()), c.expected) << "offset " << c.offset << " stored " << c.stored;
  }
  // The cache remembers which settings have maps.
  EXPECT_EQ(GetSettingMapCacheCell(SID_iResolution), 1);
  // The cells depend on what was asked before: 1 means a map was found and 0 means none was, and
  // both follow from the readers run in the loop above. Calling a reader for iCopies earlier in
  // this test would upset the -1 expected below.
  EXPECT_EQ(GetSettingMapCacheCell(SID_iOrientation), 0);
  EXPECT_EQ(GetSettingMapCacheCell(SID_iCtrlD), 0);
  EXPECT_EQ(GetSettingMapCacheCell(SID_iCopies), -1);       // no mapping reader asked yet
  EXPECT_EQ(GetSettingMapCacheCell(SID_iJobFinishType), -2);  // session settings have no cell
}

TEST_F(SettingAccessors, ReadersAgreeWithTheCatalogueForEveryMappedSetting) {
  // Each reader reads the field its setting id names: store a distinct value at every
  // field and read it back through the reader.
  TestPdev pdev(instance_.get());
  struct Row {
    int32_t id;
    INT32 (*reader)(PsPdev*);
  };
// PS_MAPPING_READERS applies ROW to its list of stem and id pairs, so a reader added to that list
// is tested here without editing this test.
#define ROW(stem, id) {id, PsGet##stem},
  const Row rows[] = {PS_MAPPING_READERS(ROW)};
#undef ROW
  for (const Row& r : rows) {
    // A setting with a value map may translate the number, so only unmapped settings can be
    // expected to return exactly what was stored.
    if (HasSettingValueMap(instance_.get(), r.id)) continue;
    const DWORD location = GetSettingLocation(r.id);
    ASSERT_NE(location, 0u) << r.id;
    // The id range picks the block: below 2000 is the document block at offset 0, 2000 to 2999 the
    // printer block, and 3000 upwards the session block.
    const size_t base = r.id < 2000 ? 0 : r.id < 3000 ? kPrinterBlockOffset : kSessionBlockOffset;
    // The low 14 bits of a location are the offset inside its block; the bits above them tag the
    // block and must be masked off. Adding the id makes each number unique, so id 2001 stores 7001
    // and a reader looking at another row's field returns the wrong number.
    pdev.Set<INT32>(base + (location & 0x3FFF), 5000 + r.id);
    EXPECT_EQ(r.reader(pdev.get()), 5000 + r.id) << r.id;
  }
}

TEST_F(SettingAccessors, WritersStoreWithoutMapping) {
  TestPdev pdev(instance_.get());
  PsSetUsePrinterFonts(pdev.get(), 1);
  EXPECT_EQ(PsGetUsePrinterFonts(pdev.get()), 1);
  PsSetMacroFileSize(pdev.get(), 12345);
  EXPECT_EQ(PsGetMacroFileSizeRaw(pdev.get()), 12345);
  PsSetOverlayAsForm(pdev.get(), 1);
  EXPECT_EQ(pdev.Get<INT32>(Ses(offsetof(SessionSettingsBlock, fOverlayAsForm))), 1);
  PsSetSoftFontID(pdev.get(), 7);
  PsSetSoftFontChar(pdev.get(), 65);
  EXPECT_EQ(pdev.Get<INT32>(Ses(offsetof(SessionSettingsBlock, iSoftFontID))), 7);
  EXPECT_EQ(pdev.Get<INT32>(Ses(offsetof(SessionSettingsBlock, iSoftFontChar))), 65);

  EXPECT_TRUE(PsSetFontName(pdev.get(), "Helvetica-Bold"));
  EXPECT_STREQ(reinterpret_cast<const char*>(pdev.settings() + Ses(offsetof(SessionSettingsBlock, szFontName))),
               "Helvetica-Bold");
  // 79 characters and the terminator take 80 bytes, the longest name accepted.
  EXPECT_TRUE(PsSetFontName(pdev.get(), std::string(79, 'F').c_str()));
  EXPECT_FALSE(PsSetFontName(pdev.get(), std::string(80, 'G').c_str()));  // no room for the terminator
  // The first byte is still F, so the refused name was turned down before any of it was copied.
  EXPECT_EQ(pdev.Get<char>(Ses(offsetof(SessionSettingsBlock, szFontName))), 'F');  // unchanged

  // Buffer writers work on any settings buffer, with the buffer's own block offsets.
  std::vector<BYTE> other(kSettingsBufferSize);
  TestInstance::FillDefaults(other.data());
  SetJobPageNumber(instance_.get(), other.data(), 4);
  SetCopyNumber(instance_.get(), other.data(), 2);
  SetJobPrinterHandle(instance_.get(), other.data(), 0x1234);
  INT32 v;
  // The buffer is plain bytes, so the field is copied out rather than read through a cast pointer.
  std::memcpy(&v, other.data() + Ses(offsetof(SessionSettingsBlock, iJobPageNumber)), 4);
  EXPECT_EQ(v, 4);
  std::memcpy(&v, other.data() + Ses(offsetof(SessionSettingsBlock, iCopyNumber)), 4);
  EXPECT_EQ(v, 2);
  std::memcpy(&v, other.data() + Ses(offsetof(SessionSettingsBlock, hPrinter)), 4);
  EXPECT_EQ(v, 0x1234);
  INT32* finish = GetJobFinishTypePtr(instance_.get(), other.data());
  // The returned pointer refers into the caller's buffer, so it is valid only as long as that
  // buffer is.
  ASSERT_EQ(reinterpret_cast<BYTE*>(finish), other.data() + Ses(offsetof(SessionSettingsBlock, iJobFinishType)));

  EXPECT_EQ(PsGetDevHTInfoPtr(pdev.get()), pdev.settings() + Prn(offsetof(PrinterSettingsBlock, DevHTInfo)));
  EXPECT_EQ(PsGetColorAdjustmentPtr(pdev.get()), pdev.settings() + offsetof(DocumentSettingsBlock, coloradj));
}

TEST_F(SettingAccessors, DownloadingFontForAnyBuffer) {
  std::vector<BYTE> buffer(kSettingsBufferSize);
  TestInstance::FillDefaults(buffer.data());
  EXPECT_EQ(PsGetDownloadingFontFor(instance_.get(), buffer.data()), 0);
  const INT32 one = 1;
  std::memcpy(buffer.data() + offsetof(DocumentSettingsBlock, fDownloadingFont), &one, 4);
  EXPECT_EQ(PsGetDownloadingFontFor(instance_.get(), buffer.data()), 1);
  // A null buffer is answered with 0, the same as a setting that is off.
  EXPECT_EQ(PsGetDownloadingFontFor(instance_.get(), nullptr), 0);
}

// A location answer that points past its block, and one for an unknown id.
SettingLocation WINAPI BrokenLocations(int32_t id) {
  // 0x3FFC is the highest offset divisible by four that fits in the 14 offset bits.
  if (id == SID_fUsePrinterFonts) return 0x4000 | 0x3FFC;  // printer block offset past the block
  if (id == SID_iCopyNumber) return 0;                      // unknown
  return GetSettingLocation(id);
}

TEST_F(SettingAccessors, UnknownIdsAndFieldsOutsideTheirBlockAreRefused) {
  TestPdev pdev(instance_.get());
  instance_->pfnGetSettingLocation = BrokenLocations;
  // The whole buffer is compared afterwards, so a write landing in some other field is noticed
  // too.
  std::vector<BYTE> before(pdev.settings(), pdev.settings() + kSettingsBufferSize);
  PsSetUsePrinterFonts(pdev.get(), 1);
  SetCopyNumber(instance_.get(), pdev.settings(), 9);
  EXPECT_EQ(std::vector<BYTE>(pdev.settings(), pdev.settings() + kSettingsBufferSize), before);
  EXPECT_EQ(PsGetUsePrinterFonts(pdev.get()), 0);

  // The blocks start where the instance says: a damaged offset word inside the buffer
  // moves nothing.
  instance_->pfnGetSettingLocation = GetSettingLocation;
  pdev.Set<INT32>(offsetof(DocumentSettingsBlock, iOffsetPS), 100000);
  pdev.Set<INT32>(offsetof(DocumentSettingsBlock, iOffsetSS), 100000);
  // Prn uses the fixed block offset, not the damaged word, so the 3 lands in the real iCtrlD
  // field.
  pdev.Set<INT32>(Prn(offsetof(PrinterSettingsBlock, iCtrlD)), 3);
  EXPECT_EQ(PsGetCtrlD(pdev.get()), 3);
  pdev.Set<INT32>(offsetof(DocumentSettingsBlock, iOffsetPS), kPrinterBlockOffset);
  pdev.Set<INT32>(offsetof(DocumentSettingsBlock, iOffsetSS), kSessionBlockOffset);

  // An instance whose own block offsets are out of order reaches no setting.
  instance_->dwOffsetSS = instance_->dwSettingsSize + 4;
  EXPECT_EQ(PsGetCtrlD(pdev.get()), 0);
  EXPECT_EQ(ReadSettingAt(instance_.get(), pdev.settings(), 0x4000 | offsetof(PrinterSettingsBlock, iCtrlD)), 0);
  instance_->dwOffsetSS = kSessionBlockOffset;
  // The stored 3 was there all along, so the zeros above came from the refusal and not from lost
  // data.
  EXPECT_EQ(PsGetCtrlD(pdev.get()), 3);

  // Without a location service nothing is read or written.
  instance_->pfnGetSettingLocation = nullptr;
  EXPECT_EQ(PsGetCtrlD(pdev.get()), 0);
}

TEST_F(SettingAccessors, ReadSettingAtTakesBlockOffsetsFromTheInstance) {
  std::vector<BYTE> buffer(kSettingsBufferSize);
  TestInstance::FillDefaults(buffer.data());
  const INT32 v = 150;
  std::memcpy(buffer.data() + Prn(offsetof(PrinterSettingsBlock, iType1Threshold)), &v, 4);
  // 0x44EC is the printer tag 0x4000 plus offset 0x4EC, which is where iType1Threshold must sit in
  // its block.
  EXPECT_EQ(ReadSettingAt(instance_.get(), buffer.data(), 0x44EC), 150);
  // A location without tag bits refers to the document block, so the bare field offset works as a
  // location.
  EXPECT_EQ(ReadSettingAt(instance_.get(), buffer.data(), offsetof(DocumentSettingsBlock, iOffsetPS)),
            static_cast<INT32>(kPrinterBlockOffset));
  EXPECT_EQ(ReadSettingAt(instance_.get(), buffer.data(), 0xFFFF), 0);  // past the end
  EXPECT_EQ(ReadSettingAt(instance_.get(), nullptr, 0x44EC), 0);
}

TEST_F(SettingAccessors, ModelWithoutValueMapsReturnsStoredValues) {
  // The record is copied so that removing its maps leaves the shared model untouched for other
  // tests.
  CoreModelRecord record = *Model()->pCoreModelRecord;
  record.pValueMaps = nullptr;
  // The item holds a pointer to the record, so the override is given the address of a pointer.
  // Both locals stay in scope until the last lookup.
  const CoreModelRecord* holder = &record;
  instance_.OverrideItem(MI_CoreModelRecord, &holder);
  EXPECT_EQ(HasSettingValueMap(instance_.get(), SID_iResolution), 0);
  // With the model's map in place a stored 1 reads as 600; without it the 1 comes back unchanged.
  EXPECT_EQ(MapSettingValue(instance_.get(), SID_iResolution, 1), 1);
  std::vector<BYTE> buffer(kSettingsBufferSize);
  TestInstance::FillDefaults(buffer.data());
  const INT32 two = 2;
  std::memcpy(buffer.data() + offsetof(DocumentSettingsBlock, fDownloadingFont), &two, 4);
  EXPECT_EQ(PsGetDownloadingFontFor(instance_.get(), buffer.data()), 2);
}

TEST(SettingValueMaps, MapLookupStopsAtTheEndOfEachMap) {
  TestInstance instance;
  EXPECT_EQ(HasSettingValueMap(instance.get(), SID_iBPP), 1);
  EXPECT_EQ(MapSettingValue(instance.get(), SID_iBPP, 3), 8);
  // Index 3 is the last entry of this map. Index 4 meets the end mark, which must not be returned
  // as a value, so the raw 4 comes back.
  EXPECT_EQ(MapSettingValue(instance.get(), SID_iBPP, 4), 4);  // at the -1 end
  EXPECT_EQ(MapSettingValue(instance.get(), SID_iColour, 1), 3);
  EXPECT_EQ(MapSettingValue(instance.get(), SID_iCopies, 5), 5);  // no map
  // Without an instance there is no model to ask, so the raw number is returned, not 0.
  EXPECT_EQ(MapSettingValue(nullptr, SID_iBPP, 3), 3);
}

}  // namespace
