// The colour-adjustment and header-download buttons on an installed printer: the
// halftone dialogs come from a test library placed where the system keeps HTUI.DLL,
// the header job goes through the real spooler and driver and is rendered by
// Ghostscript.
#include <qz/platform.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ButtonFixture.h"
#include "GhostscriptRun.h"
#include "modules/HalftoneUiRecord.h"
#include "mdlib/ModelData.h"
#include "mdlib/SettingsBlocks.h"

namespace {

namespace fs = std::filesystem;

// At file scope because a function-table slot holds a plain function pointer with no context; the
// test that counts sets it to 0 first.
int g_defaultProcessingCalls = 0;
LONG_PTR WINAPI CountDefaultProcessing(ControlEvent*) {
  ++g_defaultProcessingCalls;
  return TRUE;
}

// The base fixture supplies inst_ and settings_. The helpers work from these members at each call,
// so they stay usable after a test has replaced the instance and its settings.
class ColourHeader : public PrinterWithButtons {
 protected:
  // The halftone library where the system keeps it.
  HalftoneUiRecord* PlaceHalftoneUi() {
    // Placed as HTUI.so on the host, the library is found below under the module name HTUI.DLL.
    const std::string to = qz::HostPath(qz::SystemDirectory()) + "/HTUI.so";
    fs::create_directories(fs::path(to).parent_path());
    // Overwriting lets the helper run when a copy is already in place.
    fs::copy_file(qz::test::TestModuleDir() + "/QzHalftoneUi.so", to, fs::copy_options::overwrite_existing);
    // Binding comes first: GetModuleHandleW finds only a module that is already loaded, and it
    // adds no reference of its own. The instance that bound the library keeps it loaded.
    EXPECT_TRUE(BindHalftoneUi(inst_));
    HMODULE htui = GetModuleHandleW(u"HTUI.DLL");
    EXPECT_NE(htui, nullptr);
    // The record lives inside the library, so its address comes from an export. The dialogs report
    // into it and take their answer from it.
    auto recordOf = qz::ProcAs<HalftoneUiRecord*(WINAPI*)()>(GetProcAddress(htui, "HalftoneUiRecordOf"));
    if (recordOf == nullptr) return nullptr;
    // It is cleared before it is handed out, so call counts start at 0 whatever ran earlier. The
    // pointer is good only while the library stays loaded.
    HalftoneUiRecord* r = recordOf();
    *r = HalftoneUiRecord{};
    return r;
  }
  // The document's colour-adjustment button, through the job-settings handlers.
  LONG ColourAdjust(DWORD kind, LONG_PTR* result) { return Send(1000, kind, nullptr, result); }
  DocumentSettingsBlock* Ds() { return DsOf(settings_.data()); }
  PrinterSettingsBlock* Ps() { return PsOf(inst_, settings_.data()); }
};

// Runs first in this program: the library is not placed yet.
TEST_F(ColourHeader, WithoutTheHalftoneLibraryNothingChanges) {
  // The whole buffer is kept, so a change to any byte of the settings shows, not only one in the
  // adjustment fields.
  const std::vector<BYTE> before = settings_;
  LONG_PTR result = 0;
  EXPECT_EQ(ColourAdjust(kEventValueChanging, &result), 0);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(Send(12001, kEventValueChanging, nullptr, &result), 0);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(settings_, before);
}

// The library stays while an instance that used it lives and goes with the last one;
// the next click loads it again.
TEST_F(ColourHeader, TheLastInstanceThatUsedTheLibraryReleasesIt) {
  // Binding makes the printer's instance the first user of the library.
  ASSERT_NE(PlaceHalftoneUi(), nullptr);
  DriverInstance* other = CreateDriverInstanceForDriver(g_ModelTable.pEntries[0].szModelName);
  ASSERT_NE(other, nullptr);
  std::vector<BYTE> otherSettings = Settings(other);
  // Built by hand, because Send works on inst_ and settings_ and this click must come from the
  // other instance.
  ControlEvent click{};
  click.dwKind = kEventValueChanging;
  click.pSettings = otherSettings.data();
  EXPECT_EQ(ColorAdjustCommand(&click, other, otherSettings.data()), 0);
  ReleaseDriverInstance(other);
  EXPECT_NE(GetModuleHandleW(u"HTUI.DLL"), nullptr) << "the printer's instance still uses it";
  // This releases inst_ as well, so the pointer is fetched again below before it is used.
  ReleaseAllDriverInstances();
  EXPECT_EQ(GetModuleHandleW(u"HTUI.DLL"), nullptr) << "released with the last instance";

  inst_ = Instance();
  ASSERT_NE(inst_, nullptr);
  settings_ = Settings(inst_);
  LONG_PTR result = 0;
  EXPECT_EQ(ColourAdjust(kEventValueChanging, &result), 0);
  EXPECT_NE(GetModuleHandleW(u"HTUI.DLL"), nullptr) << "a later click loads it again";
  ReleaseAllDriverInstances();
  EXPECT_EQ(GetModuleHandleW(u"HTUI.DLL"), nullptr);
}

TEST_F(ColourHeader, PatternSizeFollowsTheSmallerResolution) {
  // The pairs test both the choice of the smaller value and the edges: 1200x600 counts as 600 and
  // gives 7, 399x1200 counts as 399 and gives 5, while 180 still gives 5 and 179 drops to 3.
  const struct {
    INT32 x, y;
    DWORD size;
  } cases[] = {{600, 600, 7},    {1200, 600, 7},  {2400, 2400, 15}, {1800, 2400, 13}, {1200, 1200, 11},
               {900, 900, 9},    {399, 1200, 5},  {180, 180, 5},    {179, 600, 3},    {72, 72, 3}};
  for (const auto& c : cases) EXPECT_EQ(HalftonePatternSize(c.x, c.y), c.size) << c.x << "x" << c.y;
}

TEST_F(ColourHeader, DocumentColourAdjustmentIsChangedInPlace) {
  HalftoneUiRecord* htui = PlaceHalftoneUi();
  ASSERT_NE(htui, nullptr);
  COLORADJUSTMENT start{};
  // The settings block is copied out with memcpy to get a COLORADJUSTMENT that can be compared
  // byte by byte later.
  std::memcpy(&start, Ds()->coloradj, sizeof start);
  LONG_PTR result = 0;
  for (DWORD kind : {kEventAction, kEventApply, kEventDestroyed}) EXPECT_EQ(ColourAdjust(kind, &result), 0);
  EXPECT_EQ(htui->colourCalls, 0) << "only a click opens the dialog";

  Ds()->dmColor = DMCOLOR_MONOCHROME;
  htui->answer = 0;  // cancelled
  EXPECT_EQ(ColourAdjust(kEventValueChanging, &result), 0);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(htui->colourCalls, 1);
  EXPECT_EQ(htui->title, std::u16string(inst_->pszModelName));
  EXPECT_FALSE(htui->defaultDib);
  EXPECT_TRUE(htui->monochromeOnly);
  EXPECT_TRUE(htui->updatePermission);
  // The dialog was given the document's own values, and after the cancel the document still holds
  // them.
  EXPECT_EQ(std::memcmp(&htui->adjustment, &start, sizeof start), 0);
  EXPECT_EQ(std::memcmp(Ds()->coloradj, &start, sizeof start), 0);

  Ds()->dmColor = DMCOLOR_COLOR;
  htui->answer = 1;
  // The library's dialog puts this contrast into the adjustment it is given; finding 37 in the
  // settings shows that an accepted dialog is written back.
  htui->newContrast = 37;
  EXPECT_EQ(ColourAdjust(kEventValueChanging, &result), 0);
  EXPECT_EQ(result, 1);
  EXPECT_FALSE(htui->monochromeOnly) << "a colour document gets the colour dialog";
  COLORADJUSTMENT now{};
  std::memcpy(&now, Ds()->coloradj, sizeof now);
  EXPECT_EQ(now.caContrast, 37);

  // The quality-halftoning button reaches the same dialog after the default processing;
  // the colour-adjustment button without it.
  result = 0;
  htui->answer = 0;
  // A copy is changed, so the table the instance normally uses stays as it is.
  UiFuncTable table = *inst_->pUiFuncTable;
  table.pfn[13] = qz::ProcOf(CountDefaultProcessing);
  UiFuncTable* core = inst_->pUiFuncTable;
  inst_->pUiFuncTable = &table;
  g_defaultProcessingCalls = 0;
  Send(11115, kEventValueChanging, nullptr);
  EXPECT_EQ(g_defaultProcessingCalls, 1);
  // Two clicks above opened the dialog twice, so this is the third call. The next click makes it
  // four while the default-processing count stays at 1.
  EXPECT_EQ(htui->colourCalls, 3);
  ColourAdjust(kEventValueChanging, &result);
  EXPECT_EQ(g_defaultProcessingCalls, 1);
  EXPECT_EQ(htui->colourCalls, 4);
  // The table is a local, so the instance must get its own back before the test returns.
  inst_->pUiFuncTable = core;
}

TEST_F(ColourHeader, DeviceAdjustmentGetsTheModelDefaultsAndThePrinterBlock) {
  HalftoneUiRecord* htui = PlaceHalftoneUi();
  ASSERT_NE(htui, nullptr);
  // A model of the test's with three resolutions.
  ModelDescriptor model = *inst_->pDescriptor;
  const ResolutionOption resolutions[] = {{300, 300, nullptr, ""}, {1200, 600, nullptr, ""}, {2400, 2400, nullptr, ""}};
  model.pResolutionTable = resolutions;
  model.dwResolutionCount = 3;
  PrinterSettingsBlock defaults = *inst_->pDescriptor->pDefaultPrinterBlock;
  DEVHTINFO info{};
  // Distinct values show where each field came from: 0x11 marks the model's defaults and 0x22 the
  // printer's block. The pattern size 1 must not reach the dialog, which gets a computed one.
  info.HTFlags = 0x11;
  info.HTPatternSize = 1;
  info.DevPelsDPI = 99;
  std::memcpy(defaults.DevHTInfo, &info, sizeof info);
  model.pDefaultPrinterBlock = &defaults;
  const ModelDescriptor* shipped = inst_->pDescriptor;
  inst_->pDescriptor = &model;

  DEVHTINFO mine{};
  mine.HTFlags = 0x22;
  std::memcpy(Ps()->DevHTInfo, &mine, sizeof mine);
  LONG_PTR result = 0;
  Send(12001, kEventAction, nullptr, &result);
  EXPECT_EQ(htui->deviceCalls, 0);

  // Index 1 is 1200x600; the smaller value, 600, gives the pattern size 7 expected below.
  Ds()->iResolution = 1;
  Ds()->dmColor = DMCOLOR_MONOCHROME;
  // A negative answer counts as a cancel, like 0: the result stays 0 and the printer's block keeps
  // 0x22.
  htui->answer = -1;
  EXPECT_EQ(Send(12001, kEventValueChanging, nullptr, &result), 0);
  EXPECT_EQ(result, 0);
  ASSERT_EQ(htui->deviceCalls, 1);
  EXPECT_EQ(htui->title, std::u16string(inst_->pszModelName));
  EXPECT_EQ(htui->deviceFlags, 0u);
  EXPECT_EQ(htui->xdpi, 1200u);
  EXPECT_EQ(htui->ydpi, 600u);
  EXPECT_EQ(htui->defaults.HTFlags, 0x11u);
  EXPECT_EQ(htui->defaults.DevPelsDPI, 99u);
  EXPECT_EQ(htui->defaults.HTPatternSize, 7u);
  EXPECT_EQ(htui->adjusted.HTFlags, 0x22u);
  EXPECT_EQ(reinterpret_cast<DEVHTINFO*>(Ps()->DevHTInfo)->HTFlags, 0x22u) << "cancelled";

  // Index 2 is 2400x2400, which gives pattern size 15, and a colour document sets the colour flag.
  Ds()->iResolution = 2;
  Ds()->dmColor = DMCOLOR_COLOR;
  htui->answer = 1;
  htui->newHTFlags = 0x33;
  EXPECT_EQ(Send(12001, kEventValueChanging, nullptr, &result), 0);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(htui->deviceFlags, DWORD(DEVHTADJF_COLOR_DEVICE));
  EXPECT_EQ(htui->defaults.HTPatternSize, 15u);
  DEVHTINFO after{};
  std::memcpy(&after, Ps()->DevHTInfo, sizeof after);
  EXPECT_EQ(after.HTFlags, 0x33u);
  EXPECT_EQ(reinterpret_cast<const DEVHTINFO*>(defaults.DevHTInfo)->HTPatternSize, 1u) << "the model's own is kept";

  // A selection beyond the model's options takes the last one.
  Ds()->iResolution = 7;
  Send(12001, kEventValueChanging, nullptr, &result);
  EXPECT_EQ(htui->xdpi, 2400u);
  // The model, its resolutions and its defaults are locals, so the instance goes back to the
  // shipped descriptor.
  inst_->pDescriptor = shipped;
}

TEST_F(ColourHeader, HeaderDownloadPrintsTheHeaderJob) {
  const std::string driverFolder = qz::HostPath(qz::PrinterDriverFolder());
  // The job runs through the installed modules, so those not yet in the driver folder are copied
  // there.
  for (const char* m : {"QZ2PS3K.so", "QZ2PS3P.so", "QZ2PS3S.so", "QZ2PS3J.so"})
    if (!fs::exists(driverFolder + "/" + m)) fs::copy_file(qz::test::OutputDir() + "/" + m, driverFolder + "/" + m);
  const std::string port = qz::PortOutputPath(u"UITEST:");
  LONG_PTR result = 0;
  // The answer is 1 for either event kind; only the result tells whether a header was printed.
  EXPECT_EQ(Send(17, kEventAction, nullptr, &result), 1);
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(qz::test::ReadHostFile(port).empty()) << "only a click prints";

  EXPECT_EQ(Send(17, kEventValueChanging, nullptr, &result), 1);
  EXPECT_EQ(result, 1);
  const std::string job = qz::test::ReadHostFile(port);
  ASSERT_FALSE(job.empty());
  qz::test::gs::Options o;
  // The text device turns the page into text that can be searched for the header's message.
  o.device = qz::test::gs::Device::Text;
  const qz::test::gs::Result r = qz::test::gs::Run(job, o);
  EXPECT_EQ(r.exitStatus, 0) << r.Describe();
  EXPECT_TRUE(r.errors.empty()) << r.Describe();
  EXPECT_EQ(r.pages, 1) << r.Describe();
  EXPECT_NE(r.text.find("PostScript Header downloaded."), std::string::npos) << r.text;

  // A printer that is not there: nothing is printed, the result stays.
  fs::remove(port);
  // The handler takes the printer from the device name in the settings, so changing that name is
  // enough to make the job fail.
  WriteWideField(QZ_FIELD(Ds(), dmDeviceName), u"No Such Printer");
  result = 0;
  EXPECT_EQ(Send(17, kEventValueChanging, nullptr, &result), 1);
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(fs::exists(port));
}

}  // namespace
