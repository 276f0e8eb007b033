// The job-settings control handlers on an installed printer: the events reach the
// instance's control-event slot as the UI core delivers them, the controls are the
// language module's page templates made into real windows, the prompts come from the
// real prompts DLL in the printer-driver folder, the watermarks from the real add-on.
#include <commctrl.h>
#include <commdlg.h>
#include <compstui.h>
#include <qz/platform.h>
#include <qz/user.h>

#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "InstanceFixture.h"
#include "JobControls.h"
#include "ShellSupport.h"
#include "SheetState.h"
#include "UiSession.h"
#include "UiFixture.h"
#include "mdlib/SheetTables.h"

namespace {

std::function<void(ControlEvent*)> g_defaultProcessing;

// The UI core's default processing as the test has it store the control's setting.
LONG_PTR WINAPI TestDefaultProcessing(ControlEvent* e) {
  if (g_defaultProcessing) g_defaultProcessing(e);
  return TRUE;
}

INT_PTR CALLBACK PlainPage(HWND, UINT msg, WPARAM, LPARAM) { return msg == WM_INITDIALOG; }

const ItemRecord kAnyItem{};

std::u16string Text(HWND hwnd) {
  WCHAR buffer[512] = {};
  GetWindowTextW(hwnd, buffer, 512);
  return buffer;
}

class JobControls : public InstanceFixture {
 protected:
  void SetUp() override {
    InstanceFixture::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(inst_->pfnHandleControlEvent, &HandleControlEvent) << "the UI side installs the handlers";
    table_.pfn[13] = qz::ProcOf(TestDefaultProcessing);
    frame_ = CreateWindowExW(0, u"Static", u"", WS_POPUP | WS_VISIBLE, 0, 0, 600, 500, nullptr, nullptr, nullptr,
                             nullptr);
  }
  void TearDown() override {
    g_defaultProcessing = nullptr;
    SetPrintProfileServices(nullptr);
    SetJobControlServices(nullptr);
    qz::user::SetDialogResponder(nullptr);
    qz::user::SetCommonDialogResponder(nullptr);
    if (frame_) DestroyWindow(frame_);
    InstanceFixture::TearDown();
  }

  void InstallPrCfg() {
    namespace fs = std::filesystem;
    fs::copy_file(fs::path(qz::test::OutputDir()) / "QZ2PrCfg.so",
                  fs::path(qz::HostPath(qz::PrinterDriverFolder())) / "QZ2PrCfg.so",
                  fs::copy_options::overwrite_existing);
  }
  HWND Page(WORD templateId) {
    HWND page = CreateDialogParamW(inst_->hLanguage, MAKEINTRESOURCEW(templateId), frame_, PlainPage, 0);
    EXPECT_NE(page, nullptr);
    return page;
  }
  // An event of a control of the page, or of the page itself (control id 0).
  LONG Send(HWND page, LONG eventId, int controlId, DWORD kind, LONG_PTR value, LONG_PTR* result = nullptr) {
    ControlEvent e{};
    e.lEventId = eventId;
    e.hwndControl = controlId ? GetDlgItem(page, controlId) : page;
    e.dwControlId = DWORD(controlId);
    e.dwKind = kind;
    e.lValue = value;
    e.pSettings = settings_.data();
    e.pItem = controlId ? &kAnyItem : nullptr;
    const LONG answer = inst_->pfnHandleControlEvent(nullptr, &e, inst_, settings_.data());
    if (result) *result = e.lResult;
    return answer;
  }
  HWND frame_ = nullptr;
};

// Typed department codes, document numbers, insert-page lists and communities: a text
// that breaks the rule shows its message, is emptied, cut or replaced, and the sheet is
// not marked changed; a good one is kept.
TEST_F(JobControls, TypedTextsAreChecked) {
  HWND page = Page(2000);
  HWND edit = GetDlgItem(page, 2028);
  struct Case {
    LONG eventId;
    const char16_t* typed;
    const char* message;  // nullptr: accepted
    const char16_t* fieldAfter;
    LONG_PTR result;
  };
  const Case cases[] = {
      {11020, u"12a", "Error|Invalid Code", u"", 0},
      {11020, u"4711", nullptr, u"4711", 1},
      {11020, u"", nullptr, u"", 1},
      {11033, u"1234A", "Error|DIN not valid", u"", 0},
      {11033, u"12345", nullptr, u"12345", 1},
      {12021, u"1,5,12", nullptr, u"1,5,12", 1},
      {12021, u"4-7,9", "Error|Only Page Numbers seperated by ',' are allowed\nAny other character is not allowed",
       u"4", 0},
      {1204, u"pub lic", "Error|Invalid Community Name", u"vortex", 0},
      {1204, u"private", nullptr, u"private", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(qz::Narrow(c.typed));
    messages_.clear();
    SetWindowTextW(edit, c.typed);
    LONG_PTR result = 99;
    EXPECT_EQ(Send(page, c.eventId, 2028, kEventValueChanging, 0x400, &result), 0);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(Text(edit), std::u16string(c.fieldAfter));
    if (c.message) {
      ASSERT_EQ(messages_.size(), 1u);
      EXPECT_EQ(messages_[0], c.message);
    } else {
      EXPECT_TRUE(messages_.empty());
    }
  }
  // What the settings kept of the last accepted texts.
  EXPECT_EQ(ReadWideField(QZ_FIELD(Ds(), szDIN)), u"12345");
  EXPECT_EQ(ReadByteField(QZ_FIELD(Ds(), szTempDIN)), "12345");
  EXPECT_EQ(ReadWideField(QZ_FIELD(Ds(), szInsertPgNum)), u"4");
  EXPECT_EQ(ReadWideField(QZ_FIELD(Ps(), szCommunityName)), u"vortex");
  SetWindowTextW(edit, u"0815");
  Send(page, 11020, 2028, kEventValueChanging, 0x400);
  EXPECT_EQ(Ds()->iAccessCode, 815);
  EXPECT_EQ(ReadByteField(QZ_FIELD(Ds(), szTempAccCode)), "0815");
  SetWindowTextW(edit, u"x");
  Send(page, 11020, 2028, kEventValueChanging, 0x400);
  EXPECT_EQ(Ds()->iAccessCode, 0);
  EXPECT_EQ(ReadWideField(QZ_FIELD(Ds(), szAccessCode)), u"");
}

// The fallback community is a setting of the machine.
TEST_F(JobControls, DefaultCommunityIsAMachineSetting) {
  EXPECT_EQ(GetDefaultCommunity(), u"vortex");
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Qumbera\\SNMP\\DeviceServices", 0, nullptr, 0,
                            KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  auto set = [&](const char16_t* v) {
    RegSetValueExW(key, u"DefaultCommunity", 0, REG_SZ, reinterpret_cast<const BYTE*>(v),
                   DWORD((std::char_traits<char16_t>::length(v) + 1) * 2));
  };
  set(u"site7");
  EXPECT_EQ(GetDefaultCommunity(), u"site7");
  HWND page = Page(2000);
  Send(page, 1203, 300, kEventReset, 0);
  EXPECT_EQ(ReadWideField(QZ_FIELD(Ps(), szCommunityName)), u"site7") << "the Defaults button";
  set(u"two words");
  EXPECT_EQ(GetDefaultCommunity(), u"vortex") << "a value the device could not take is ignored";
  set(u"");
  EXPECT_EQ(GetDefaultCommunity(), u"vortex");
  RegCloseKey(key);
}

// Margins become 600-dpi creep and gutter; switching units converts both margins.
TEST_F(JobControls, MarginsAndUnits) {
  HWND page = Page(2000);
  struct Case {
    LONG eventId;
    INT32 DocumentSettingsBlock::*field;
    INT32 value;
    INT32 DocumentSettingsBlock::*out;
    INT32 expected;
  };
  const Case cases[] = {
      {1100, &DocumentSettingsBlock::fOuterMarginMM, 25400, &DocumentSettingsBlock::iCreep, 600},
      {1100, &DocumentSettingsBlock::fOuterMarginMM, 10000, &DocumentSettingsBlock::iCreep, 236},
      {1102, &DocumentSettingsBlock::fOuterMarginIn, 1000, &DocumentSettingsBlock::iCreep, 600},
      {1101, &DocumentSettingsBlock::fCenterMarginMM, 12700, &DocumentSettingsBlock::iGutter, 300},
      {1103, &DocumentSettingsBlock::fCenterMarginIn, 250, &DocumentSettingsBlock::iGutter, 150},
  };
  for (const Case& c : cases) {
    Ds()->*c.field = c.value;
    Send(page, c.eventId, 3010, kEventValueChanging, 0x400);
    EXPECT_EQ(Ds()->*c.out, c.expected) << c.eventId << " " << c.value;
  }
  // Units: inches to mm and back. The unit list needs the page's controls, which a
  // page outside a sheet has not: the unexpected error, nothing converted.
  Ds()->fCenterMarginIn = 1000;
  Ds()->fOuterMarginIn = 500;
  Ds()->iPrevMUnits = 0;
  Ds()->iMeasurementUnits = 1;
  LONG_PTR result = 0;
  Send(page, 30058, 3017, kEventValueChanging, 1, &result);
  EXPECT_EQ(Ds()->fCenterMarginMM, 12700);
  ASSERT_GE(messages_.size(), 1u);
  EXPECT_EQ(messages_.back(), "Error|An unexpected error has occured.");
}

// Paper sizes against the tray's paper, the other feed direction, the paper that
// allows no finishing and the tray's own paper when a tray is picked.
TEST_F(JobControls, PaperSizeAndTrayRules) {
  HWND page = Page(2000);
  DocumentSettingsBlock* ds = Ds();
  PrinterSettingsBlock* ps = Ps();
  ps->iComboBoxUpperCassette = 6;  // paper 4
  ps->iComboBoxLowerCassette = 19;  // paper 20
  ds->iPaperTypeOrSrc = 0;
  ds->iMultiImage = 0;

  // A size the upper cassette does not hold: the tray goes to automatic.
  ds->iPaperSource = 1;
  ds->iPaperSize = 7;
  LONG_PTR result = 0;
  Send(page, 1109, 2002, kEventValueChanging, 1, &result);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(ds->iPaperSource, 0);
  EXPECT_EQ(ds->iPrevPaperSource, 1);

  // The same sheet in the other feed direction matches, and takes the rules of
  // sizes 15 to 19.
  ds->iPaperSource = 1;
  ds->iPrevPaperSource = 9;
  ds->iPaperSize = 15;
  ds->iScale = 50;
  ds->iSaddleStitch = 1;
  Send(page, 1109, 2002, kEventValueChanging, 1);
  EXPECT_EQ(ds->iPaperSource, 1);
  EXPECT_EQ(ds->iPrevPaperSource, 9);
  EXPECT_EQ(ds->iDuplex, 2);
  EXPECT_EQ(ds->iJFOption, 7);
  EXPECT_EQ(ds->iPrnOrder, 1);
  EXPECT_EQ(ds->iScale, 100);

  // Choosing by paper type: the first tray of that type is checked; a mismatch drops the type.
  ds->iPaperTypeOrSrc = 1;
  ps->iComboBoxUCPaperType = 3;
  ds->iPaperType = 3;
  ds->iPaperSize = 9;
  Send(page, 1109, 2002, kEventValueChanging, 1);
  EXPECT_EQ(ds->iPaperType, 0);
  EXPECT_EQ(ds->iPrevPaperSource, 1);

  // Paper 22 turns the booklet off with duplex, covers, inserts and interleaves.
  ds->iPaperTypeOrSrc = 0;
  ds->iPaperSource = 0;
  ds->iPaperSize = 22;
  ds->iLayoutType = 1;
  ds->iDuplex = 2;
  ds->iFrontCover = ds->iBackCover = ds->iInsertPg = ds->iInterleave = 1;
  ds->iMultiImage = 3;
  Send(page, 1109, 2002, kEventValueChanging, 1);
  for (INT32 v : {ds->iLayoutType, ds->iDuplex, ds->iFrontCover, ds->iBackCover, ds->iInsertPg, ds->iInterleave,
                  ds->iJFOption, ds->iMultiImage, ds->iPrnOrder})
    EXPECT_EQ(v, 0);

  // Picking a tray takes its paper unless the chosen one matches; automatic takes
  // the country's default.
  ds->iPaperSize = 9;
  ds->iPaperSource = 2;
  Send(page, 1130, 2007, kEventValueChanging, 1, &result);
  EXPECT_EQ(ds->iPaperSize, 20);
  EXPECT_EQ(ds->iPrevPaperSource, 2);
  ds->iPaperSize = 15;
  ds->iPaperSource = 1;
  Send(page, 1130, 2007, kEventValueChanging, 1);
  EXPECT_EQ(ds->iPaperSize, 15);
  ds->iPaperSource = 0;
  Send(page, 1130, 2007, kEventValueChanging, 1);
  EXPECT_EQ(ds->iPaperSize, 0) << "country 1";

  // The second side follows the print options and the duplex.
  ds->iDuplex = 0;
  ds->iFrontCoverPrnOpt = ds->iBackCoverPrnOpt = ds->iInterleavePrnOpt = ds->iInsertPgPrnOpt = 1;
  Send(page, 12006, 2014, kEventValueChanging, 1, &result);
  EXPECT_EQ(ds->iSecDuplex, 0);
  EXPECT_EQ(result, 1);
  ds->iInsertPgPrnOpt = 2;
  Send(page, 12009, 2026, kEventValueChanging, 1);
  EXPECT_EQ(ds->iSecDuplex, 1);
}

// The layout radio buttons after the default processing stored the new layout.
TEST_F(JobControls, LayoutTypeSetsTheFinishing) {
  HWND page = Page(2000);
  DocumentSettingsBlock* ds = Ds();
  INT32 chosen = 0;
  g_defaultProcessing = [&](ControlEvent*) { DsOf(settings_.data())->iLayoutType = chosen; };
  ds->iLayoutType = 0;
  ds->iPaperSize = 4;
  ds->iSaddleStitch = 1;
  ds->iMultiImage = 2;
  ds->iStaple = ds->iHolePunch = 1;
  chosen = 1;
  LONG_PTR result = 0;
  Send(page, 11130, 3002, kEventValueChanging, 0, &result);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(ds->iMultiImage, 0);
  EXPECT_EQ(ds->iJFOption, 2);
  EXPECT_EQ(ds->iDuplex, 2);
  EXPECT_EQ(ds->iPrnOrder, 1);
  EXPECT_EQ(ds->iStaple + ds->iHolePunch, 0);
  // Back to normal pages from the booklet: duplex off as well.
  chosen = 0;
  Send(page, 11130, 3001, kEventValueChanging, 0);
  EXPECT_EQ(ds->iDuplex, 0);
  EXPECT_EQ(ds->iJFOption, 0);
  EXPECT_EQ(ds->iPrnOrder, 0);
  // N-up: one page per sheet becomes two, left to right.
  chosen = 2;
  ds->fLeftToRight = 0;
  Send(page, 11130, 3003, kEventValueChanging, 0);
  EXPECT_EQ(ds->iMultiImage, 1);
  EXPECT_EQ(ds->fLeftToRight, 1);
  EXPECT_EQ(ds->iJFOption, 1);
  g_defaultProcessing = nullptr;
  // Pages per sheet and saddle stitch.
  ds->iMultiImage = 5;
  Send(page, 30055, 3022, kEventValueChanging, 1);
  EXPECT_EQ(ds->fLeftToRight, 0);
  ds->iLayoutType = 1;
  ds->iSaddleStitch = 0;
  Send(page, 12034, 3019, kEventValueChanging, 0);
  EXPECT_EQ(ds->iPrnOrder, 0);
}

// Without the prompts DLL the prompts fall back; with it, a cancelled pass phrase
// puts the previous job type back, and the schedule is stamped with the current time.
TEST_F(JobControls, JobTypePrompts) {
  HWND page = Page(2000);
  DocumentSettingsBlock* ds = Ds();
  INT32 chosen = 2;
  g_defaultProcessing = [&](ControlEvent*) { DsOf(settings_.data())->iJobType = chosen; };
  ds->iJobType = 0;
  ds->iEncryptONOFF = 1;
  LONG_PTR result = 0;
  Send(page, 11010, 2002, kEventValueChanging, 1, &result);
  EXPECT_EQ(ds->iJobType, 0) << "no prompts DLL: no pass phrase";
  EXPECT_EQ(result, -1);
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0], "Error|An unexpected error has occured.");

  // The proof-print folder without the prompts DLL falls back to no folder.
  messages_.clear();
  ds->iVettamoFolder = 2;
  Send(page, 1104, 2002, kEventValueChanging, 1, &result);
  EXPECT_EQ(ds->iVettamoFolder, 0);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(messages_.size(), 1u);

  InstallPrCfg();
  int prompts = 0;
  qz::user::SetDialogResponder([&](HWND dialog) {
    ++prompts;
    PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
  });
  ds->iJobType = 0;
  Send(page, 11010, 2002, kEventValueChanging, 1);
  EXPECT_EQ(prompts, 1);
  EXPECT_EQ(ds->iJobType, 0) << "the pass phrase was cancelled";

  // Scheduled: the document number goes, the time is stamped and shown.
  WriteWideField(QZ_FIELD(ds, szDIN), u"123");
  chosen = 1;
  Send(page, 11010, 2002, kEventValueChanging, 1);
  EXPECT_EQ(ds->iJobType, 1);
  EXPECT_EQ(ReadWideField(QZ_FIELD(ds, szDIN)), u"");
  const std::string stamp = ReadByteField(QZ_FIELD(ds, szScheduleTime));
  EXPECT_FALSE(stamp.empty());
  const std::u16string shown = ReadWideField(QZ_FIELD(ds, szScheduleDate));
  EXPECT_NE(shown.find(u' '), std::u16string::npos) << "date, blank, time";
  EXPECT_EQ(Text(GetDlgItem(page, 2006)), shown) << "control cid + 4";
  // Any other job type empties the schedule.
  chosen = 0;
  Send(page, 11010, 2002, kEventValueChanging, 1);
  EXPECT_EQ(ReadWideField(QZ_FIELD(ds, szScheduleDate)), u"");
  EXPECT_EQ(ReadByteField(QZ_FIELD(ds, szScheduleTime)), "");

  // The scheduled-time button: the prompt cancelled changes nothing.
  WriteWideField(QZ_FIELD(ds, szScheduleDate), u"kept");
  prompts = 0;
  Send(page, 31175, 2003, kEventValueChanging, 0, &result);
  EXPECT_EQ(prompts, 1);
  EXPECT_EQ(ReadWideField(QZ_FIELD(ds, szScheduleDate)), u"kept");
}

// The SNMP ID file must end in ".id" exactly; a cancelled choice at apply time falls
// back to version 1.
TEST_F(JobControls, SnmpIdFile) {
  HWND page = Page(2000);
  PrinterSettingsBlock* ps = Ps();
  std::u16string chosen;
  qz::user::SetCommonDialogResponder([&](qz::user::CommonDialog, void* record) {
    if (chosen.empty()) return false;
    auto* ofn = static_cast<OPENFILENAMEW*>(record);
    std::memcpy(ofn->lpstrFile, chosen.c_str(), (chosen.size() + 1) * 2);
    return true;
  });
  for (const char16_t* name : {u"C:\\keys\\device.ID", u"C:\\keys.d\\device", u"C:\\keys\\device.idx"}) {
    messages_.clear();
    chosen = name;
    Send(page, 1200, 300, kEventValueChanging, 0);
    ASSERT_EQ(messages_.size(), 1u) << qz::Narrow(name);
    EXPECT_EQ(messages_[0], "Error|ID File is Invalid");
    EXPECT_EQ(ReadWideField(QZ_FIELD(ps, szIDFileName)), u"");
  }
  // Apply with version 3 and no file: asked for one; cancelled: back to version 1.
  messages_.clear();
  chosen.clear();
  ps->iSNMPVersion = 1;
  LONG_PTR result = 0;
  Send(page, 1200, 300, kEventApply, 0, &result);
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0], "Error|Please select ID File");
  EXPECT_EQ(ps->iSNMPVersion, 0);
  EXPECT_EQ(result, -1);
  // Version 1 forgets the v3 credentials; version 3 takes the default community.
  WriteWideField(QZ_FIELD(ps, szUserId), u"admin");
  WriteWideField(QZ_FIELD(ps, szPassword), u"secret");
  Send(page, 1202, 300, kEventValueChanging, 1);
  EXPECT_EQ(ReadWideField(QZ_FIELD(ps, szUserId)), u"");
  EXPECT_EQ(ReadWideField(QZ_FIELD(ps, szPassword)), u"");
  WriteWideField(QZ_FIELD(ps, szCommunityName), u"mine");
  ps->iSNMPVersion = 1;
  Send(page, 1202, 300, kEventValueChanging, 1);
  EXPECT_EQ(ReadWideField(QZ_FIELD(ps, szCommunityName)), u"vortex");
}

// The overlay manager's Close buttons: the dialog flag follows the dialog; the load
// mode's Close ends the dialog as OK.
TEST_F(JobControls, OverlayManagerCloseButtons) {
  HWND dialog = Page(2500);
  DocumentSettingsBlock* ds = Ds();
  LONG_PTR result = 0;
  Send(dialog, 2608, 2507, kEventInitialised, 0, &result);
  EXPECT_EQ(ds->fOverlayDialogFlag, 1);
  EXPECT_EQ(result, -1);
  Send(dialog, 2608, 2507, kEventValueChanging, 0, &result);
  EXPECT_EQ(result, 1);
  MSG msg{};
  bool okPosted = false;
  while (PeekMessageW(&msg, dialog, WM_COMMAND, WM_COMMAND, PM_REMOVE))
    okPosted = okPosted || (msg.message == WM_COMMAND && LOWORD(msg.wParam) == IDOK);
  EXPECT_TRUE(okPosted);
  Send(dialog, 2607, 2506, kEventValueChanging, 0, &result);
  EXPECT_FALSE(PeekMessageW(&msg, dialog, WM_COMMAND, WM_COMMAND, PM_REMOVE)) << "create mode's Close closes nothing";
  Send(dialog, 2607, 2506, kEventDestroyed, 0);
  EXPECT_EQ(ds->fOverlayDialogFlag, 0);
}

}  // namespace

// ---------------------------------------------------------------- the Layout page in a sheet
namespace {

constexpr WORD kLayoutTemplate = 3000;

// The Layout page as a model would describe it: the page reports its own events, the
// watermark and overlay-file controls sit at the positions the handlers look them up by.
class LayoutSheet : public JobControls {
 protected:
  void SetUp() override {
    JobControls::SetUp();
    if (HasFatalFailure()) return;
    inst_->pUiFuncTable = core_;  // the UI core's own default processing
    const DWORD ids[] = {3001, 3002, 3003, 3006, 3008, 3010, 3012, 3017, 3018, 3019, 3022, 3023, 3014, 3015,
                         3016, 3021, 3025, 3026, 3027, 3028, 3029, 3032, 3033, 3034, 3035, 3036, 3037, 3038,
                         3039, 3040, 3041, 3042, 3044, 3045, 3046, 3047, 3048};
    const std::pair<size_t, LONG> events[] = {{16, 801}, {17, 805}, {18, 806}, {19, 807},
                                               {20, 803}, {21, 802}, {32, 1007}};
    for (DWORD id : ids) {
      ItemRecord item{};
      item.dwControlId = id;
      item.lLocation = kNoLocation;
      item.lDisabledValue = kLeaveValue;
      item.lHiddenValue = kLeaveValue;
      items_.push_back(item);
    }
    for (auto [position, eventId] : events) items_[position].lEventId = eventId;
    ASSERT_EQ(items_[34].dwControlId, 3046u);
    PageRecord page{};
    page.descriptor.dwTemplateId = kLayoutTemplate;
    page.descriptor.lHelpContext = -1;
    page.descriptor.lOpenCounter = kNoLocation;
    page.descriptor.lEventId = 11110;
    page.descriptor.dwItemCount = DWORD(items_.size());
    page.descriptor.pItems = items_.data();
    pages_.push_back(page);
    shipped_ = inst_->pDescriptor;
    model_ = *shipped_;
    table_.dwPageCount = 1;
    table_.pPages = pages_.data();
    model_.pPageTable = reinterpret_cast<const ModelCountedList*>(&table_);
    inst_->pDescriptor = &model_;
  }
  void TearDown() override {
    if (inst_ != nullptr && shipped_ != nullptr) inst_->pDescriptor = shipped_;
    JobControls::TearDown();
  }

  // The core's working block of the page's sheet.
  static BYTE* WorkingOf(HWND page) {
    for (HWND h = page; h != nullptr; h = GetParent(h))
      if (HANDLE state = GetPropW(h, uicore::kSheetStateProp)) {
        auto* s = static_cast<uicore::SheetState*>(GlobalLock(state));
        GlobalUnlock(state);
        return uicore::WorkingBlock(s);
      }
    return nullptr;
  }
  // An event of the page's item at a position, delivered as the UI core delivers it.
  LONG_PTR Deliver(HWND sheet, HWND page, size_t position, DWORD kind, LONG_PTR value) {
    ControlEvent e{};
    e.lEventId = items_[position].lEventId;
    e.hwndControl = GetDlgItem(page, int(items_[position].dwControlId));
    e.dwControlId = items_[position].dwControlId;
    e.dwKind = kind;
    e.lValue = value;
    e.pSettings = WorkingOf(page);
    e.pItem = &items_[position];
    auto context = qz::ProcAs<LONG_PTR(WINAPI*)(HWND)>(inst_->pUiFuncTable->pfn[19]);
    auto* session = reinterpret_cast<UiSession*>(context(sheet));
    auto deliver = qz::ProcAs<LONG(WINAPI*)(UiSession*, void*, ControlEvent*)>(inst_->pUiServiceTable->pfn[56]);
    deliver(session, session, &e);
    return e.lResult;
  }
  // Printing preferences opened on settings the test prepared; the responder works the
  // page; the chosen settings come back.
  std::vector<BYTE> RunSheet(const std::function<void(DocumentSettingsBlock*)>& prepare,
                             const std::function<void(HWND sheet, HWND page)>& work) {
    const DWORD size = inst_->dwOffsetPS;
    std::vector<BYTE> in(size), out(size);
    EXPECT_EQ(DocumentPropertiesW(nullptr, nullptr, const_cast<LPWSTR>(kPrinter),
                                  reinterpret_cast<DEVMODEW*>(in.data()), nullptr, DM_OUT_BUFFER),
              1);
    prepare(reinterpret_cast<DocumentSettingsBlock*>(in.data()));
    DOCUMENTPROPERTYHEADER h{sizeof h, 0, nullptr, const_cast<LPWSTR>(kPrinter),
                             reinterpret_cast<DEVMODEW*>(in.data()), reinterpret_cast<DEVMODEW*>(out.data()), size,
                             DM_IN_PROMPT | DM_IN_BUFFER | DM_OUT_BUFFER};
    qz::user::SetDialogResponder([&](HWND sheet) {
      qz::user::SetDialogResponder(nullptr);
      work(sheet, PropSheet_GetCurrentPageHwnd(sheet));
      qz::user::ClickWindow(GetDlgItem(sheet, IDOK));
    });
    DWORD result = 0;
    EXPECT_EQ(CommonPropertySheetUIW(nullptr, DrvDocumentPropertySheets, reinterpret_cast<LPARAM>(&h), &result), 1);
    EXPECT_EQ(result, DWORD(CPSUI_OK));
    return out;
  }

  const ModelDescriptor* shipped_ = nullptr;
  ModelDescriptor model_{};
  PageTable table_{};
  std::vector<PageRecord> pages_;
  std::vector<ItemRecord> items_;
};

bool Enabled(HWND page, int id) { return IsWindowEnabled(GetDlgItem(page, id)) != FALSE; }

// A document that comes with an overlay file shows it at once; the button unloads it
// and loads another; the page's Defaults turn the overlay off and the watermark
// controls until a watermark is chosen again.
TEST_F(LayoutSheet, OverlayFileButton) {
  const std::u16string loaded = u"C:\\forms\\letterhead.eps";
  const std::u16string chosen = u"C:\\forms\\invoice.eps";
  std::u16string labelAtOpen, fieldAtOpen, labelUnloaded, labelLoaded, fieldLoaded, filter, title, fieldReset;
  bool readOnly = false;
  bool watermarkControls[5] = {};
  bool addEnabled = false;
  qz::user::SetCommonDialogResponder([&](qz::user::CommonDialog kind, void* record) {
    auto* ofn = static_cast<OPENFILENAMEW*>(record);
    filter.assign(ofn->lpstrFilter, 60);
    title = ofn->lpstrTitle;
    std::memcpy(ofn->lpstrFile, chosen.c_str(), (chosen.size() + 1) * 2);
    return kind == qz::user::CommonDialog::Open;
  });
  std::vector<BYTE> out = RunSheet(
      [&](DocumentSettingsBlock* ds) {
        ds->iMacroID = 1;
        WriteWideField(QZ_FIELD(ds, szMacro), loaded);
      },
      [&](HWND sheet, HWND page) {
        labelAtOpen = Text(GetDlgItem(page, 3044));
        fieldAtOpen = Text(GetDlgItem(page, 3046));
        readOnly = (GetWindowLongW(GetDlgItem(page, 3046), GWL_STYLE) & ES_READONLY) != 0;
        Deliver(sheet, page, 32, kEventValueChanging, 0);  // unload
        labelUnloaded = Text(GetDlgItem(page, 3044));
        Deliver(sheet, page, 32, kEventValueChanging, 0);  // load another
        labelLoaded = Text(GetDlgItem(page, 3044));
        fieldLoaded = Text(GetDlgItem(page, 3046));
        Deliver(sheet, page, 32, kEventReset, 0);
        fieldReset = Text(GetDlgItem(page, 3046));
        int i = 0;
        for (int id : {3026, 3028, 3029, 3031, 3032}) watermarkControls[i++] = Enabled(page, id);
        addEnabled = Enabled(page, 3027);
      });
  EXPECT_EQ(labelAtOpen, u"Cancel Load Overla&y");
  EXPECT_EQ(fieldAtOpen, loaded);
  EXPECT_TRUE(readOnly);
  EXPECT_EQ(labelUnloaded, u"Load Overla&y ...");
  EXPECT_EQ(labelLoaded, u"Cancel Load Overla&y");
  EXPECT_EQ(fieldLoaded, chosen);
  EXPECT_EQ(title, u"Load Page Overlay File");
  EXPECT_EQ(std::u16string(filter.c_str()), u"Overlay Files (*.EPS)");
  EXPECT_EQ(std::u16string(filter.c_str() + 22), u"*.EPS");
  EXPECT_EQ(fieldReset, u"");
  for (bool enabled : watermarkControls) EXPECT_FALSE(enabled);
  EXPECT_TRUE(addEnabled);
  const auto* ds = reinterpret_cast<const DocumentSettingsBlock*>(out.data());
  EXPECT_EQ(ds->iMacroID, 0) << "the Defaults turned the overlay off";
  EXPECT_EQ(ReadWideField(QZ_FIELD(ds, szMacro)), u"");
  EXPECT_EQ(ds->fMacroQuery, 1);
  EXPECT_EQ(ds->iOverlay1stPageOnly, 0);
}

// The watermark list comes from the add-on and follows its block; a deleted
// watermark's entry goes, and the selection falls back to "(None)" when it is gone.
TEST_F(LayoutSheet, WatermarkListFollowsTheAddOn) {
  LONG_PTR countBefore = 0, countAfter = 0, selectionAfter = -1;
  std::u16string first;
  INT32 listAfterChoice = 0;
  answer_ = IDYES;
  std::vector<BYTE> out = RunSheet(
      [&](DocumentSettingsBlock*) {},
      [&](HWND sheet, HWND page) {
        HWND list = GetDlgItem(page, 3025);
        const AddOnFuncTable* t = FindAddOnFuncTable(inst_, kWatermarkAddOnId);
        ASSERT_NE(t, nullptr);
        qz::ProcAs<int(WINAPI*)(DriverInstance*, void*, BYTE*)>(t->pfnAddPages)(inst_, nullptr, WorkingOf(page));
        EXPECT_EQ(Deliver(sheet, page, 16, kEventMayAct, 0), 1);
        Deliver(sheet, page, 16, kEventAction, 0);
        countBefore = SendMessageW(list, CB_GETCOUNT, 0, 0);
        WCHAR text[128] = {};
        SendMessageW(list, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(text));
        first = text;
        // With "(None)" chosen a style button clears the first-page setting.
        SendMessageW(GetDlgItem(page, 3032), BM_SETCHECK, BST_CHECKED, 0);
        Deliver(sheet, page, 21, kEventValueChanging, 0);
        EXPECT_EQ(SsOf(inst_, WorkingOf(page))->FirstPageOnly, 1);
        SendMessageW(GetDlgItem(page, 3029), BM_SETCHECK, BST_CHECKED, 0);
        Deliver(sheet, page, 20, kEventValueChanging, 1);
        EXPECT_EQ(SendMessageW(GetDlgItem(page, 3029), BM_GETCHECK, 0, 0), BST_UNCHECKED);
        // The last watermark chosen, then deleted.
        SendMessageW(list, CB_SETCURSEL, WPARAM(countBefore - 1), 0);
        Deliver(sheet, page, 16, kEventValueChanging, 1);
        listAfterChoice = SsOf(inst_, WorkingOf(page))->WatermarksList;
        Deliver(sheet, page, 19, kEventValueChanging, 0);
        countAfter = SendMessageW(list, CB_GETCOUNT, 0, 0);
        selectionAfter = SendMessageW(list, CB_GETCURSEL, 0, 0);
      });
  ASSERT_GT(countBefore, 2) << "the shipped watermarks";
  EXPECT_EQ(first, u"(None)");
  EXPECT_EQ(listAfterChoice, INT32(countBefore - 1));
  EXPECT_EQ(countAfter, countBefore - 1);
  EXPECT_EQ(selectionAfter, 0);
  ASSERT_EQ(messages_.size(), 1u) << "the add-on asked before deleting";
  BYTE* block = GetAddOnDsBlock(out.data(), inst_, kWatermarkAddOnId);
  ASSERT_NE(block, nullptr);
  const auto* wm = reinterpret_cast<const WatermarkDevmodeBlock*>(block);
  EXPECT_EQ(wm->iSelectedItem, 0);
  EXPECT_EQ(wm->bFirstPageOnly, 0);
}

}  // namespace

namespace {

// The Setup, Paper and SNMP pages' creation, each on the Setup template with its
// page-list field at the position the handler makes read-only.
class PageCreation : public LayoutSheet {
 protected:
  void SetUp() override {
    LayoutSheet::SetUp();
    if (HasFatalFailure()) return;
    pages_.clear();
    const std::pair<LONG, size_t> kinds[] = {{7202, 26}, {7080, 32}, {1201, 7}};
    for (auto [eventId, position] : kinds) {
      std::vector<ItemRecord>& items = pageItems_.emplace_back();
      for (DWORD id = 2000; id <= 2033; ++id) {
        if (id == 2028) continue;
        ItemRecord item{};
        item.dwControlId = id;
        item.lLocation = kNoLocation;
        item.lDisabledValue = kLeaveValue;
        item.lHiddenValue = kLeaveValue;
        items.push_back(item);
      }
      ItemRecord field = items[0];
      field.dwControlId = 2028;
      items.insert(items.begin() + std::ptrdiff_t(position), field);
      PageRecord page{};
      page.descriptor.dwTemplateId = 2000;
      page.descriptor.lHelpContext = -1;
      page.descriptor.lOpenCounter = kNoLocation;
      page.descriptor.lEventId = eventId;
      page.descriptor.dwItemCount = DWORD(items.size());
      page.descriptor.pItems = items.data();
      pages_.push_back(page);
    }
    table_.dwPageCount = DWORD(pages_.size());
    table_.pPages = pages_.data();
  }
  std::deque<std::vector<ItemRecord>> pageItems_;
};

TEST_F(PageCreation, PagesPrepareTheirFieldsWhenCreated) {
  ASSERT_TRUE(WritePrivateProfileStringW(u"QUMBERAPROFILE", u"Item2", u"C:\\profiles\\draft.qzp", u"QZWATER.INI"));
  bool readOnly[3] = {};
  std::u16string profile, tabPages, community;
  INT32 paperSize = -5, staple = -5, prevSource = -5, source = -6;
  RunSheet(
      [&](DocumentSettingsBlock* ds) {
        ds->iProfileIndex = 2;
        ds->iStaple = 1;
        ds->iUseTabPagesCheckBox = 1;
        std::memcpy(ds->szFileName, "2,4,9", 6);
        ds->iPaperSize = -1;
        ds->iPrevPaperSource = 7;
      },
      [&](HWND sheet, HWND) {
        for (int i = 0; i < 3; ++i) {
          PropSheet_SetCurSel(sheet, nullptr, i);
          HWND page = PropSheet_GetCurrentPageHwnd(sheet);
          readOnly[i] = (GetWindowLongW(GetDlgItem(page, 2028), GWL_STYLE) & ES_READONLY) != 0;
          BYTE* working = WorkingOf(page);
          if (i == 0) {
            profile = ReadWideField(QZ_FIELD(SsOf(inst_, working), szCurrentProfileName));
            staple = DsOf(working)->iStaple;
          } else if (i == 1) {
            tabPages = ReadWideField(QZ_FIELD(SsOf(inst_, working), szTabPages));
            paperSize = DsOf(working)->iPaperSize;
            prevSource = DsOf(working)->iPrevPaperSource;
            source = DsOf(working)->iPaperSource;
          } else {
            community = ReadWideField(QZ_FIELD(PsOf(inst_, working), szCommunityName));
          }
        }
      });
  for (bool r : readOnly) EXPECT_TRUE(r);
  EXPECT_EQ(profile, u"C:\\profiles\\draft.qzp");
  EXPECT_EQ(staple, 0) << "no finisher installed";
  EXPECT_EQ(tabPages, u"2,4,9");
  EXPECT_EQ(paperSize, 0) << "the country's default";
  EXPECT_EQ(prevSource, source) << "the tray is remembered";
  EXPECT_EQ(community, u"vortex");
}

}  // namespace

namespace {

// The tab printing and inserter prompts of the Paper page: run from the prompts DLL
// only when asked for, and the settings they leave behind.
TEST_F(JobControls, TabAndInserterPrompts) {
  HWND page = Page(2000);
  DocumentSettingsBlock* ds = Ds();
  HWND box = GetDlgItem(page, 2029), field = GetDlgItem(page, 2030);
  // The box cleared: the tab pages and the image shift are forgotten.
  SetWindowTextW(field, u"1,2");
  WriteWideField(QZ_FIELD(Ss(), szTabPages), u"1,2");
  WriteByteField(QZ_FIELD(ds, szCustomTab), "3,4");
  ds->iTabPaperType = 2;
  LONG_PTR result = 0;
  Send(page, 12023, 2029, kEventValueChanging, 0, &result);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(Text(field), u"");
  EXPECT_EQ(ReadWideField(QZ_FIELD(Ss(), szTabPages)), u"");
  EXPECT_EQ(ReadByteField(QZ_FIELD(ds, szCustomTab)), "");
  EXPECT_EQ(ds->iTabPaperType, 0);
  // The box set without the prompts DLL: the unexpected error.
  SendMessageW(box, BM_SETCHECK, BST_CHECKED, 0);
  Send(page, 12023, 2029, kEventValueChanging, 0);
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0], "Error|An unexpected error has occured.");

  InstallPrCfg();
  std::vector<std::u16string> prompts;
  qz::user::SetDialogResponder([&](HWND dialog) {
    prompts.push_back(Text(dialog));
    PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
  });
  // The Edit button asks where the tab sheets go; cancelled, the list it was given
  // comes back and is kept for display and, single-byte, with the job.
  SetWindowTextW(field, u"5,7");
  std::memset(ds->szFileName, 'x', sizeof ds->szFileName);
  ds->iUseTabPagesCheckBox = 1;
  Send(page, 12022, 2031, kEventValueChanging, 0, &result);
  EXPECT_EQ(prompts.size(), 1u);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(Text(field), u"5,7");
  EXPECT_EQ(ReadWideField(QZ_FIELD(Ss(), szTabPages)), u"5,7");
  EXPECT_EQ(ReadByteField(ds->szFileName, 512), "5,7");
  // Tab pages off: szFileName names a print-to-file job's output and stays.
  const std::u16string output = u"C:\\out\\job.prn";
  std::memset(ds->szFileName, 0, sizeof ds->szFileName);
  std::memcpy(ds->szFileName, output.c_str(), (output.size() + 1) * sizeof(WCHAR));
  ds->iUseTabPagesCheckBox = 0;
  Send(page, 12022, 2031, kEventValueChanging, 0, &result);
  EXPECT_EQ(ReadWideField(QZ_FIELD(Ss(), szTabPages)), u"5,7");
  EXPECT_EQ(std::u16string(ds->szFileName), output);

  // A new tab paper asks for the tab stock; the paper turns to tab settings.
  prompts.clear();
  ds->iPaperSize = 20;
  ds->iTabPaperSize = 0;
  ds->iLayoutType = 1;
  ds->iDuplex = 2;
  Send(page, 1109, 2002, kEventValueChanging, 1, &result);
  EXPECT_EQ(prompts.size(), 1u);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(ds->iTabPaperSize, 20);
  EXPECT_EQ(ds->iPaperTypeOrSrc, 1);
  EXPECT_EQ(ds->iPaperType, 10);
  EXPECT_EQ(ds->iLayoutType, 0);
  EXPECT_EQ(ds->iDuplex, 0);

  // Only the inserter asks for the inserter's paper.
  prompts.clear();
  HWND source = GetDlgItem(page, 2013);
  SendMessageW(source, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"Upper Cassette"));
  SendMessageW(source, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"Inserter"));
  SendMessageW(source, CB_SETCURSEL, 0, 0);
  Send(page, 1095, 2013, kEventValueChanging, 1);
  EXPECT_TRUE(prompts.empty());
  SendMessageW(source, CB_SETCURSEL, 1, 0);
  ds->iInserterUnitPaperSelected = 6;
  Send(page, 1095, 2013, kEventValueChanging, 1);
  EXPECT_EQ(prompts.size(), 1u);
  EXPECT_EQ(ds->iInserterUnitPaperSelected, 6) << "cancelled: the paper stays";
}

// The Options page's lists carry the finisher, punch and pedestal into the printer
// block; copies sorting and rotation follow their controls.
TEST_F(JobControls, SmallRules) {
  HWND page = Page(2000);
  PrinterSettingsBlock* ps = Ps();
  DocumentSettingsBlock* ds = Ds();
  ps->iInserter = 1;
  ps->szFinisher = 0;
  Send(page, 15355, 2002, kEventValueChanging, 1);
  EXPECT_EQ(ps->iInserter, 0);
  EXPECT_EQ(ps->boIsSaddleStitch, 0);
  ps->szFinisher = 2;
  Send(page, 15355, 2002, kEventValueChanging, 1);
  EXPECT_EQ(ps->boIsSaddleStitch, 1);
  ps->szPunchUnit = 3;
  Send(page, 15356, 2002, kEventValueChanging, 1);
  EXPECT_EQ(ps->HoleUnit, 3);
  ps->szPedestal = 2;
  Send(page, 15354, 2002, kEventValueChanging, 1);
  EXPECT_EQ(ps->iPedestalType, 2);
  for (auto [sort, collate] : {std::pair{0, 1}, {1, 0}, {2, 1}}) {
    ds->iCopiesSort = sort;
    Send(page, 11037, 2004, kEventValueChanging, 0);
    EXPECT_EQ(ds->iCollate, collate) << sort;
  }
  ds->iTempRot = 1;
  Send(page, 11113, 2011, kEventValueChanging, 0);
  EXPECT_EQ(ds->wRotation, 2);
  ds->iProfileIndex = 4;
  Send(page, 11036, 2002, kEventReset, 0);
  EXPECT_EQ(ds->iProfileIndex, 0) << "the settings no longer match a profile";
  // An event without a handler is left alone, and no event at all answers 0.
  EXPECT_EQ(Send(page, 4242, 2002, kEventValueChanging, 1), 0);
  EXPECT_EQ(HandleJobControlEvent(nullptr, nullptr, inst_, settings_.data()), 0);
}

}  // namespace

namespace {

// With the prompts DLL in place: the SNMP page hands its parameters over when it
// closes, the encryption box asks for the pass phrase, and the scheduled time chosen
// in the prompt is kept and shown.
TEST_F(JobControls, PromptsThatAnswer) {
  InstallPrCfg();
  HWND page = Page(2000);
  HANDLE printer = nullptr;
  ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(kPrinter), &printer, nullptr));
  Ss()->hPrinter = HandleToUlong(printer);
  Ps()->iSNMPVersion = 0;
  WriteWideField(QZ_FIELD(Ps(), szCommunityName), u"");
  LONG_PTR result = 0;
  Send(page, 1201, 0, kEventDestroyed, 0, &result);
  EXPECT_EQ(result, 0);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Qumbera\\SNMP\\SNMPPDParams\\Office Printer", 0, KEY_READ,
                          &key),
            ERROR_SUCCESS);
  DWORD version = 0, type = 0, size = sizeof version;
  EXPECT_EQ(RegQueryValueExW(key, u"Version", nullptr, &type, reinterpret_cast<LPBYTE>(&version), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(version, 1u);
  RegCloseKey(key);
  ClosePrinter(printer);

  int prompts = 0;
  qz::user::SetDialogResponder([&](HWND dialog) {
    ++prompts;
    PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
  });
  Ds()->iJobType = 2;
  Ds()->iEncryptONOFF = 1;
  SendMessageW(GetDlgItem(page, 2011), BM_SETCHECK, BST_CHECKED, 0);
  Send(page, 1045, 2011, kEventValueChanging, 0, &result);
  EXPECT_EQ(prompts, 1);
  EXPECT_EQ(Ds()->iEncryptONOFF, 0) << "the pass phrase was cancelled";
  EXPECT_EQ(result, -1);

  qz::user::SetDialogResponder([&](HWND dialog) { PostMessageW(dialog, WM_COMMAND, IDOK, 0); });
  Send(page, 31175, 2009, kEventValueChanging, 0, &result);
  EXPECT_EQ(result, 1);
  const std::u16string shown = ReadWideField(QZ_FIELD(Ds(), szScheduleDate));
  EXPECT_FALSE(shown.empty());
  EXPECT_EQ(Text(GetDlgItem(page, 2008)), shown) << "control cid - 1";
  EXPECT_FALSE(ReadByteField(QZ_FIELD(Ds(), szScheduleTime)).empty());
}

}  // namespace

namespace {

// Stand-ins for the profile files: the dialogs answer the test's path, a profile is a
// file ending in ".qzp", the import sets the copies.
std::u16string g_profilePath;
BOOL ProfileDialog(WCHAR* path, DWORD capacity, WCHAR*) {
  if (g_profilePath.empty() || g_profilePath.size() >= capacity) return FALSE;
  std::memcpy(path, g_profilePath.c_str(), (g_profilePath.size() + 1) * 2);
  return TRUE;
}
BOOL ProfileOwner(WCHAR* path) { return std::u16string(path).ends_with(u".qzp"); }
void ProfileImport(const WCHAR*, BYTE* settings) { DsOf(settings)->iCopies = 7; }
BOOL ProfileExport(BYTE*, WCHAR* path, WCHAR* title) { return ProfileDialog(path, 256, title); }
const PrintProfileServices kProfiles = {ProfileDialog, ProfileOwner, ProfileImport, ProfileExport};

std::u16string ListedProfile(int n) {
  WCHAR key[16], value[256] = {};
  wsprintfW(key, u"Item%d", n);
  GetPrivateProfileStringW(u"QUMBERAPROFILE", key, u"", value, 256, u"QZWATER.INI");
  return value;
}

// A profile already listed keeps its number; a new one takes the first free key. Opening
// a profile imports it and shows its path; a file that is no profile changes nothing.
TEST_F(JobControls, ProfileButtonsKeepTheProfileList) {
  HWND page = Page(2000);
  DocumentSettingsBlock* ds = Ds();
  // Without the profile module the buttons do nothing.
  g_profilePath = u"C:\\profiles\\office.qzp";
  LONG_PTR result = 0;
  EXPECT_EQ(Send(page, 11031, 2005, kEventValueChanging, 0, &result), 0);
  EXPECT_EQ(ListedProfile(1), u"");

  SetPrintProfileServices(&kProfiles);
  WritePrivateProfileStringW(u"QUMBERAPROFILE", u"Item1", u"C:\\profiles\\draft.qzp", u"QZWATER.INI");
  WritePrivateProfileStringW(u"QUMBERAPROFILE", u"Item2", u"C:\\profiles\\office.qzp", u"QZWATER.INI");
  EXPECT_EQ(Send(page, 11031, 2005, kEventValueChanging, 0, &result), 1);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(ds->iProfileIndex, 2);
  EXPECT_EQ(Text(GetDlgItem(page, 2003)), g_profilePath) << "control cid - 2";

  g_profilePath = u"C:\\profiles\\Office.qzp";  // names differ by case: a new profile
  ds->iJobType = 0;
  ds->iCopies = 1;
  EXPECT_EQ(Send(page, 11030, 2005, kEventValueChanging, 0, &result), 1);
  EXPECT_EQ(ds->iCopies, 7) << "imported";
  EXPECT_EQ(ds->iProfileIndex, 3);
  EXPECT_EQ(ListedProfile(3), g_profilePath);
  EXPECT_EQ(ReadWideField(QZ_FIELD(Ss(), szCurrentProfileName)), g_profilePath);
  EXPECT_EQ(Text(GetDlgItem(page, 2004)), g_profilePath) << "control cid - 1";

  g_profilePath = u"C:\\profiles\\notes.txt";
  ds->iCopies = 1;
  EXPECT_EQ(Send(page, 11030, 2005, kEventValueChanging, 0), 0);
  EXPECT_EQ(ds->iCopies, 1);
  EXPECT_EQ(ds->iProfileIndex, 3);
  EXPECT_EQ(ListedProfile(4), u"");
}

}  // namespace

namespace {

// What the services behind the other buttons were handed.
struct ServiceCall {
  LONG eventId;
  DriverInstance* instance;
  BYTE* settings;
  int mode;  // the installed-options query's
};
std::vector<ServiceCall> g_serviceCalls;
LONG RecordService(ControlEvent* e, DriverInstance* i, BYTE* s) {
  g_serviceCalls.push_back({e->lEventId, i, s, 0});
  return 5;
}
LONG RecordFontSubstitution(ControlEvent* e, InstanceSettingsPair* pair) {
  g_serviceCalls.push_back({e->lEventId, pair->pInstance, pair->pSettings, 0});
  return 6;
}
BOOL RecordQuery(HWND, DriverInstance* i, BYTE* s, int mode) {
  g_serviceCalls.push_back({0, i, s, mode});
  return TRUE;
}
const JobControlServices kServices = {RecordService, RecordService, RecordService, RecordFontSubstitution,
                                      RecordQuery};

// The colour, header and font-substitution buttons reach their services, most without
// the default processing; the Options page asks for the installed options when the
// printer's settings go to the prompts DLL.
TEST_F(JobControls, OtherServicesAreReached) {
  HWND page = Page(2000);
  int defaults = 0;
  g_defaultProcessing = [&](ControlEvent*) { ++defaults; };
  g_serviceCalls.clear();
  EXPECT_EQ(Send(page, 17, 2002, kEventValueChanging, 0), 0) << "nothing installed";
  SetJobControlServices(&kServices);
  const std::pair<LONG, LONG> answers[] = {{17, 5}, {18, 6}, {33, 6}, {34, 6}, {12001, 5}};
  for (auto [eventId, answer] : answers) EXPECT_EQ(Send(page, eventId, 2002, kEventAction, 0), answer) << eventId;
  EXPECT_EQ(defaults, 0) << "these buttons do their own processing";
  EXPECT_EQ(Send(page, 11115, 2002, kEventValueChanging, 0), 5);
  EXPECT_EQ(defaults, 1);
  ASSERT_EQ(g_serviceCalls.size(), 6u);
  for (const ServiceCall& c : g_serviceCalls) {
    EXPECT_EQ(c.instance, inst_);
    EXPECT_EQ(c.settings, settings_.data());
  }

  g_serviceCalls.clear();
  InstallPrCfg();
  HANDLE printer = nullptr;
  ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(kPrinter), &printer, nullptr));
  Ss()->hPrinter = HandleToUlong(printer);
  HWND box = GetDlgItem(page, 2011);
  SendMessageW(box, BM_SETCHECK, BST_CHECKED, 0);
  LONG_PTR result = 0;
  Send(page, 1110, 2011, kEventValueChanging, 0, &result);
  EXPECT_EQ(Ps()->iDynamicUpdate, 1);
  EXPECT_EQ(result, -1);
  SendMessageW(box, BM_SETCHECK, BST_UNCHECKED, 0);
  Send(page, 1110, 2011, kEventValueChanging, 0);
  EXPECT_EQ(Ps()->iDynamicUpdate, 0);
  Send(page, 21020, 2031, kEventValueChanging, 0);
  ASSERT_EQ(g_serviceCalls.size(), 2u);
  EXPECT_EQ(g_serviceCalls[0].mode, 2);
  EXPECT_EQ(g_serviceCalls[1].mode, 2);
  ClosePrinter(printer);
}

// The owners given to the dialog windows (message boxes) made while the hook listens.
std::vector<HWND> g_boxOwners;
LRESULT CALLBACK RecordBoxOwners(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_CREATEWND) {
    const CREATESTRUCTW* cs = reinterpret_cast<CBT_CREATEWNDW*>(lParam)->lpcs;
    if (reinterpret_cast<ULONG_PTR>(cs->lpszClass) > 0xFFFF && std::u16string(cs->lpszClass) == u"#32770")
      g_boxOwners.push_back(cs->hwndParent);
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

// The font-manager button starts the program from the system folder, else from the
// Windows folder, by its full path; a program of that name in the current folder is
// never started. Without one a message box owned by the page says it is not installed.
// A click answers 1; other events are not acted on.
TEST_F(JobControls, FontManagerStartsOnlyFromTheSystemFolders) {
  namespace fs = std::filesystem;
  HWND page = Page(4000);
  HWND button = GetDlgItem(page, 4019);
  ASSERT_NE(button, nullptr);
  const std::string recorder = qz::test::TestModuleDir() + "/QzArgsRecorder";
  const std::string inSystem = qz::HostPath(qz::SystemDirectory()) + "/AgfaFmgr.exe";
  const std::string inWindows = qz::HostPath(qz::WindowsDirectory()) + "/AgfaFmgr.exe";
  const fs::path elsewhere = fs::path(root_.path()) / "work";
  fs::create_directories(elsewhere);
  fs::copy_file(recorder, elsewhere / "AgfaFmgr.exe");
  const fs::path before = fs::current_path();
  fs::current_path(elsewhere);

  // While a hook listens, message boxes are windows whose owner can be seen.
  g_boxOwners.clear();
  HHOOK hook = SetWindowsHookExW(WH_CBT, RecordBoxOwners, nullptr, GetCurrentThreadId());
  EXPECT_EQ(Send(page, 22221, 4019, kEventAction, 0), 0);
  EXPECT_TRUE(messages_.empty());
  EXPECT_EQ(Send(page, 22221, 4019, kEventValueChanging, 0), 1);
  EXPECT_EQ(messages_, std::vector<std::string>{"Error|AGFA Font Manager not installed"});
  EXPECT_EQ(g_boxOwners, std::vector<HWND>{page});
  EXPECT_EQ(qz::test::RecordedProgram(300), "") << "the current folder's program ran";
  fs::current_path(before);

  messages_.clear();
  for (const std::string& placed : {inWindows, inSystem}) {
    SCOPED_TRACE(placed);
    fs::create_directories(fs::path(placed).parent_path());
    fs::copy_file(recorder, placed, fs::copy_options::overwrite_existing);
    fs::permissions(placed, fs::perms::owner_all, fs::perm_options::add);
    EXPECT_EQ(Send(page, 22221, 4019, kEventValueChanging, 0), 1);
    EXPECT_EQ(qz::test::RecordedProgram(), placed);
  }
  EXPECT_TRUE(messages_.empty());
  UnhookWindowsHookEx(hook);
}

}  // namespace

// Texts longer than their field are cut to what fits, whole characters only.
TEST(JobControlTexts, LongTextsAreCutNotDropped) {
  const std::u16string longName(70, u'c');
  EXPECT_EQ(NarrowText(longName, CP_OEMCP, 64), std::string(63, 'c'));
  EXPECT_EQ(NarrowText(u"short", CP_OEMCP, 64), "short");
  EXPECT_EQ(NarrowText(u"ab", CP_OEMCP, 2), "a");
  EXPECT_EQ(NarrowText(u"ab", CP_OEMCP, 1), "");
}
