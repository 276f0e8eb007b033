// Printing preferences and printer properties through the real entries: the common
// property-sheet host calls DrvDocumentPropertySheets or DrvDevicePropertySheets, the
// session binds the real UI core, which puts its pages on the sheet; a responder
// presses OK or Cancel. The instance is given a model whose page table names two of the
// language module's pages without items, so that the session's own work shows alone.
#include <commctrl.h>
#include <compstui.h>
#include <qz/user.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "UiFixture.h"
#include "UiSession.h"
#include "mdlib/ControlEvent.h"
#include "mdlib/SettingsBlocks.h"
#include "mdlib/SheetTables.h"

namespace {

// The instance's control-event slot, recorded.
struct EventSeen {
  void* context = nullptr;
  DriverInstance* instance = nullptr;
  BYTE* settings = nullptr;
};
EventSeen g_eventSeen;
LONG WINAPI RecordControlEvent(void* context, ControlEvent*, DriverInstance* instance, BYTE* settings) {
  g_eventSeen = {context, instance, settings};
  return 5;
}

constexpr LONG kScaleLocation = LONG(offsetof(DocumentSettingsBlock, iScale));
constexpr LONG kJobTimeoutLocation = LONG(0x4000 | offsetof(PrinterSettingsBlock, iJobTimeout));

std::u16string Text(HWND hwnd) {
  WCHAR buffer[256] = {};
  GetWindowTextW(hwnd, buffer, 256);
  return buffer;
}

class Sessions : public InstalledPrinter {
 protected:
  void SetUp() override {
    InstalledPrinter::SetUp();
    if (HasFatalFailure()) return;
    inst_ = Instance();
    ASSERT_NE(inst_, nullptr);
    ASSERT_NE(inst_->pUiFuncTable, nullptr) << "the UI core is bound";
    shipped_ = inst_->pDescriptor;
    model_ = *shipped_;
    for (DWORD id : {2000u, 2500u}) {
      PageRecord r{};
      r.descriptor.dwTemplateId = id;
      r.descriptor.lHelpContext = -1;
      r.descriptor.lOpenCounter = kNoLocation;
      pages_.push_back(r);
    }
    table_.dwPageCount = DWORD(pages_.size());
    table_.pPages = pages_.data();
    model_.pPageTable = reinterpret_cast<const ModelCountedList*>(&table_);
    inst_->pDescriptor = &model_;
    qz::user::ClearPropertySheetHostCalls();
  }
  void TearDown() override {
    qz::user::SetDialogResponder(nullptr);
    if (inst_ != nullptr) inst_->pDescriptor = shipped_;
    InstalledPrinter::TearDown();
  }

  // The UI core's own slot 16: a working value of the sheet set as a page would.
  void SetWorking(HWND sheet, LONG location, LONG value) {
    auto set = qz::ProcAs<LONG_PTR(WINAPI*)(HWND, LONG_PTR, LONG_PTR, LONG_PTR)>(inst_->pUiFuncTable->pfn[16]);
    ASSERT_NE(set, nullptr);
    set(PropSheet_GetCurrentPageHwnd(sheet), location, value, 0);
    PropSheet_Changed(sheet, PropSheet_GetCurrentPageHwnd(sheet));
  }
  LONG Stored(LONG location) {
    std::vector<BYTE> s = Settings(inst_);
    const DWORD offset = (location & 0x4000) ? inst_->dwOffsetPS + (location & 0x3FFF) : DWORD(location);
    LONG v = 0;
    std::memcpy(&v, s.data() + offset, 4);
    return v;
  }

  DriverInstance* inst_ = nullptr;
  const ModelDescriptor* shipped_ = nullptr;
  ModelDescriptor model_{};
  PageTable table_{};
  std::vector<PageRecord> pages_;
};

// Printing preferences: OK hands the changed settings back in the caller's DEVMODE;
// Cancel leaves the caller's buffer as it was.
TEST_F(Sessions, PreferencesReturnTheChosenSettingsOnOkOnly) {
  const DWORD size = inst_->dwOffsetPS;
  std::vector<BYTE> in(size), out(size, 0xEE);
  // Through the platform's DocumentProperties the shipped module answers without a prompt.
  ASSERT_EQ(DocumentPropertiesW(nullptr, nullptr, const_cast<LPWSTR>(kPrinter),
                                reinterpret_cast<DEVMODEW*>(in.data()), nullptr, DM_OUT_BUFFER),
            1);
  auto* dmIn = reinterpret_cast<DEVMODEW*>(in.data());
  dmIn->dmCopies = 3;
  dmIn->dmFields |= DM_COPIES;

  DOCUMENTPROPERTYHEADER h{sizeof h, 0, nullptr, const_cast<LPWSTR>(kPrinter), dmIn,
                           reinterpret_cast<DEVMODEW*>(out.data()), size,
                           DM_IN_PROMPT | DM_IN_BUFFER | DM_OUT_BUFFER};
  std::u16string caption;
  int tabs = 0;
  bool paperPage = false;
  LONG copiesSeen = 0;
  qz::user::SetDialogResponder([&](HWND sheet) {
    caption = Text(sheet);
    tabs = int(SendMessageW(PropSheet_GetTabControl(sheet), TCM_GETITEMCOUNT, 0, 0));
    paperPage = GetDlgItem(PropSheet_GetCurrentPageHwnd(sheet), 2002) != nullptr;
    auto get = qz::ProcAs<LONG_PTR(WINAPI*)(HWND, LONG_PTR, LONG_PTR)>(inst_->pUiFuncTable->pfn[15]);
    copiesSeen = LONG(get(PropSheet_GetCurrentPageHwnd(sheet), offsetof(DEVMODEW, dmCopies), 0) & 0xFFFF);
    SetWorking(sheet, kScaleLocation, 61);
    qz::user::ClickWindow(GetDlgItem(sheet, IDOK));
  });
  DWORD result = 99;
  ASSERT_EQ(CommonPropertySheetUIW(nullptr, DrvDocumentPropertySheets, reinterpret_cast<LPARAM>(&h), &result), 1);
  EXPECT_EQ(result, DWORD(CPSUI_OK));
  EXPECT_EQ(caption, u"Office Printer Properties");
  EXPECT_EQ(tabs, 2);
  EXPECT_TRUE(paperPage) << "the first page is the model's paper page";
  size_t added = 0;
  for (const auto& c : qz::user::PropertySheetHostCalls()) added += c.callback && c.code == CPSFUNC_ADD_HPROPSHEETPAGE;
  EXPECT_EQ(added, 2u);
  EXPECT_EQ(copiesSeen, 3) << "the caller's DEVMODE reaches the pages";
  const auto* dm = reinterpret_cast<const DocumentSettingsBlock*>(out.data());
  EXPECT_EQ(dm->iScale, 61);
  EXPECT_EQ(reinterpret_cast<const DEVMODEW*>(out.data())->dmScale, 61) << "public fields follow the private ones";
  EXPECT_EQ(reinterpret_cast<const DEVMODEW*>(out.data())->dmCopies, 3);

  // Cancel: nothing comes back, whatever the pages changed.
  std::vector<BYTE> untouched(size, 0xEE);
  out = untouched;
  qz::user::SetDialogResponder([&](HWND sheet) {
    SetWorking(sheet, kScaleLocation, 62);
    qz::user::ClickWindow(GetDlgItem(sheet, IDCANCEL));
  });
  ASSERT_EQ(CommonPropertySheetUIW(nullptr, DrvDocumentPropertySheets, reinterpret_cast<LPARAM>(&h), &result), 1);
  EXPECT_EQ(result, DWORD(CPSUI_CANCEL));
  EXPECT_EQ(out, untouched);
  EXPECT_EQ(Stored(kScaleLocation), reinterpret_cast<const DocumentSettingsBlock*>(
                                        inst_->pDefaultSettings)->iScale) << "preferences store nothing";
}

// Printer properties keep the chosen printer settings with the printer; a read-only
// sheet tells the UI core so.
TEST_F(Sessions, PrinterPropertiesStoreWithThePrinter) {
  PRINTER_DEFAULTSW all{nullptr, nullptr, PRINTER_ALL_ACCESS};
  HANDLE printer = nullptr;
  ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(kPrinter), &printer, &all));
  const LONG before = Stored(kJobTimeoutLocation);
  DEVICEPROPERTYHEADER h{sizeof h, 0, printer, const_cast<LPWSTR>(kPrinter)};
  qz::user::SetDialogResponder([&](HWND sheet) {
    SetWorking(sheet, kJobTimeoutLocation, before + 17);
    qz::user::ClickWindow(GetDlgItem(sheet, IDOK));
  });
  DWORD result = 99;
  ASSERT_EQ(CommonPropertySheetUIW(nullptr, DrvDevicePropertySheets, reinterpret_cast<LPARAM>(&h), &result), 1);
  EXPECT_EQ(Stored(kJobTimeoutLocation), before + 17);

  // Cancel stores nothing.
  qz::user::SetDialogResponder([&](HWND sheet) {
    SetWorking(sheet, kJobTimeoutLocation, before + 40);
    qz::user::ClickWindow(GetDlgItem(sheet, IDCANCEL));
  });
  ASSERT_EQ(CommonPropertySheetUIW(nullptr, DrvDevicePropertySheets, reinterpret_cast<LPARAM>(&h), &result), 1);
  EXPECT_EQ(Stored(kJobTimeoutLocation), before + 17);

  // A read-only sheet: the session the pages work for says so.
  h.Flags = PDH_READONLY;
  UiSession seen{};
  LONG sinkAnswer = 0;
  const PFN_HandleControlEvent handler = inst_->pfnHandleControlEvent;
  inst_->pfnHandleControlEvent = RecordControlEvent;
  BYTE block[4] = {};
  qz::user::SetDialogResponder([&](HWND sheet) {
    auto context = qz::ProcAs<LONG_PTR(WINAPI*)(HWND)>(inst_->pUiFuncTable->pfn[19]);
    auto* s = reinterpret_cast<UiSession*>(context(sheet));
    if (s == nullptr) return;
    seen = *s;
    // A control event the UI core delivers reaches the instance's handler.
    ControlEvent event{};
    event.pSettings = block;
    auto deliver = qz::ProcAs<LONG(WINAPI*)(UiSession*, void*, ControlEvent*)>(inst_->pUiServiceTable->pfn[56]);
    sinkAnswer = deliver(s, s, &event);
    qz::user::ClickWindow(GetDlgItem(sheet, IDCANCEL));
  });
  ASSERT_EQ(CommonPropertySheetUIW(nullptr, DrvDevicePropertySheets, reinterpret_cast<LPARAM>(&h), &result), 1);
  EXPECT_EQ(seen.dwMagic, kUiSessionMagic);
  EXPECT_TRUE(seen.fReadOnly);
  EXPECT_TRUE(seen.fDeviceSheet);
  EXPECT_FALSE(seen.fDocumentSheet);
  EXPECT_EQ(std::u16string(seen.szSheetCaption), kPrinter);
  EXPECT_EQ(std::u16string(seen.szAboutCaption), std::u16string(u"About: ") + kPrinter);
  EXPECT_EQ(seen.pInstance, inst_);
  EXPECT_EQ(seen.pfnEndHook, &CloseUiSession);
  EXPECT_EQ(seen.lDecoration, 1);
  EXPECT_EQ(seen.uCodePage, 1200u) << "the language module's translation";
  EXPECT_EQ(sinkAnswer, 5);
  EXPECT_EQ(g_eventSeen.instance, inst_);
  EXPECT_EQ(g_eventSeen.settings, block);
  inst_->pfnHandleControlEvent = handler;
  ClosePrinter(printer);
}

// One string of a module file's version block, through the platform's version functions.
std::u16string VersionString(const std::u16string& file, const char16_t* name) {
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &handle);
  if (size == 0) return u"(none)";
  std::vector<BYTE> block(size);
  void* value = nullptr;
  UINT chars = 0;
  if (!GetFileVersionInfoW(file.c_str(), 0, size, block.data()) ||
      !VerQueryValueW(block.data(), (std::u16string(u"\\StringFileInfo\\040904b0\\") + name).c_str(), &value, &chars) ||
      value == nullptr)
    return u"(none)";
  return static_cast<const char16_t*>(value);
}

// Every module of the package installed beside the UI DLL carries its version block:
// the build's version (the watermark add-on its own) and a description naming it.
TEST_F(Sessions, EveryModuleCarriesItsVersionBlock) {
  // The whole package as the installer places it, the player program too.
  ASSERT_FALSE(qz::InstallDriverFiles(qz::test::OutputDir()).empty());

  const struct {
    const char16_t* file;
    const char16_t* version;
    const char16_t* description;
  } modules[] = {
      {u"QZ2PS3K.DLL", u"4.1.2.31", u"QUMBERA : Printer Driver"},
      {u"QZ2PS3U.DLL", u"4.1.2.31", u"QUMBERA : User Mode Printer Driver"},
      {u"QZ2PS3C.DLL", u"4.1.2.31", u"QUMBERA : UI Core DLL"},
      {u"QZ2PS3P.DLL", u"4.1.2.31", u"QUMBERA : PS Core DLL"},
      {u"QZ2PS3J.DLL", u"4.1.2.31", u"QUMBERA : Job Finishing DLL"},
      {u"QZ2PS3S.DLL", u"4.1.2.31", u"QUMBERA : Spool Hook"},
      {u"QZ2PS3L.DLL", u"4.1.2.31", u"QUMBERA : Language Resource"},
      {u"QZ2PS3X.DLL", u"4.1.2.31", u"QUMBERA : Font Resource"},
      {u"QZ2PS3WU.DLL", u"2.0.0.7", u"QUMBERA : Watermark Addon"},
      {u"QZ2PS3WK.DLL", u"2.0.0.7", u"QUMBERA : Watermark Addon"},
      {u"ZRKTdll.DLL", u"4.1.2.31", u"QUMBERA : Secure Document Kit"},
      {u"QZ2PrCfg.DLL", u"4.1.2.31", u"QUMBERA : Job Option Prompts"},
      {u"QZ2Cfg.DLL", u"4.1.2.31", u"QUMBERA : Device Configuration"},
      {u"QZ2PS3Q.EXE", u"4.1.2.31", u"QUMBERA : Job Finishing Player"},
  };
  for (const auto& m : modules) {
    const std::u16string file = qz::PrinterDriverFolder() + u"\\" + m.file;
    EXPECT_EQ(VersionString(file, u"ProductVersion"), m.version) << qz::Narrow(m.file);
    EXPECT_EQ(VersionString(file, u"FileVersion"), m.version) << qz::Narrow(m.file);
    EXPECT_EQ(VersionString(file, u"FileDescription"), m.description) << qz::Narrow(m.file);
  }

  // The About box, opened from a page as a user does, lists every module of the model
  // with its role and the build's version; none is missing.
  const DWORD size = inst_->dwOffsetPS;
  std::vector<BYTE> out(size);
  DOCUMENTPROPERTYHEADER h{sizeof h, 0, nullptr, const_cast<LPWSTR>(kPrinter), nullptr,
                           reinterpret_cast<DEVMODEW*>(out.data()), size, DM_IN_PROMPT | DM_OUT_BUFFER};
  constexpr int kAboutList = 752;
  constexpr WPARAM kAboutButton = 302;
  std::vector<std::u16string> lines;
  qz::user::SetDialogResponder([&](HWND dialog) {
    if (HWND list = GetDlgItem(dialog, kAboutList)) {
      const LRESULT n = SendMessageW(list, LB_GETCOUNT, 0, 0);
      for (LRESULT i = 0; i < n; ++i) {
        WCHAR line[256] = {};
        SendMessageW(list, LB_GETTEXT, WPARAM(i), LPARAM(line));
        lines.push_back(line);
      }
      qz::user::ClickWindow(GetDlgItem(dialog, IDOK));
      return;
    }
    SendMessageW(PropSheet_GetCurrentPageHwnd(dialog), WM_COMMAND, MAKEWPARAM(kAboutButton, BN_CLICKED), 0);
    qz::user::ClickWindow(GetDlgItem(dialog, IDCANCEL));
  });
  DWORD result = 99;
  ASSERT_EQ(CommonPropertySheetUIW(nullptr, DrvDocumentPropertySheets, reinterpret_cast<LPARAM>(&h), &result), 1);
  EXPECT_EQ(lines, (std::vector<std::u16string>{
                       u"Language Resource\t4.1.2.31", u"Font Resource\t4.1.2.31", u"UI Core DLL\t4.1.2.31",
                       u"PS Core DLL\t4.1.2.31", u"Job Finishing DLL\t4.1.2.31", u"\t4.1.2.31",
                       u"User Mode Printer Driver\t4.1.2.31", u"Watermark Addon\t2.0.0.7"}));
}

// The reasons beside INIT, and the answers without a sheet.
TEST_F(Sessions, OtherReasonsAndDirectCalls) {
  DOCUMENTPROPERTYHEADER h{sizeof h, 0, nullptr, const_cast<LPWSTR>(kPrinter), nullptr, nullptr, 0, 0};
  PROPSHEETUI_INFO info{sizeof info, 0x100, 0, PROPSHEETUI_REASON_GET_INFO_HEADER, nullptr, nullptr,
                        reinterpret_cast<LPARAM>(&h), 0, 0};
  PROPSHEETUI_INFO_HEADER ih{sizeof ih};
  EXPECT_EQ(DrvDocumentPropertySheets(&info, reinterpret_cast<LPARAM>(&ih)), 1);
  EXPECT_EQ(ih.Flags, PSUIHDRF_NOAPPLYNOW | PSUIHDRF_PROPTITLE);
  EXPECT_EQ(std::u16string(ih.pTitle), kPrinter);
  EXPECT_EQ(ih.IconID, ULONG_PTR(64082));
  SETRESULT_INFO sr{sizeof sr, 0, nullptr, CPSUI_OK};
  info.Reason = PROPSHEETUI_REASON_SET_RESULT;
  EXPECT_EQ(DrvDocumentPropertySheets(&info, reinterpret_cast<LPARAM>(&sr)), 1);
  EXPECT_EQ(info.Result, ULONG_PTR(CPSUI_OK));
  info.Reason = PROPSHEETUI_REASON_DESTROY;
  EXPECT_EQ(DrvDocumentPropertySheets(&info, 0), 1);
  info.Reason = PROPSHEETUI_REASON_GET_ICON;
  EXPECT_EQ(DrvDocumentPropertySheets(&info, 0), -1);
  DEVICEPROPERTYHEADER dh{sizeof dh, 0, nullptr, const_cast<LPWSTR>(kPrinter)};
  info.lParamInit = reinterpret_cast<LPARAM>(&dh);
  EXPECT_EQ(DrvDevicePropertySheets(&info, 0), -1);
  EXPECT_EQ(DrvDevicePropertySheets(nullptr, reinterpret_cast<LPARAM>(&dh)), -1);

  // Direct calls: the size, then the settings without a page.
  EXPECT_EQ(DrvDocumentPropertySheets(nullptr, reinterpret_cast<LPARAM>(&h)), LONG(inst_->dwOffsetPS));
  EXPECT_EQ(h.cbOut, inst_->dwOffsetPS);
  std::vector<BYTE> out(inst_->dwOffsetPS);
  h.pdmOut = reinterpret_cast<DEVMODEW*>(out.data());
  h.fMode = DM_OUT_BUFFER | DM_IN_PROMPT;  // no prompt without a sheet
  qz::user::SetDialogResponder([](HWND) { ADD_FAILURE() << "no sheet without the host"; });
  EXPECT_EQ(DrvDocumentPropertySheets(nullptr, reinterpret_cast<LPARAM>(&h)), 1);
  EXPECT_EQ(reinterpret_cast<const DEVMODEW*>(out.data())->dmSize, 220);
}

// A damaged copy of a page table: a page whose template is missing, an item whose
// control is not on its template and items whose settings lie outside their blocks are
// left out with their pages, each with a debug line; the sound page still shows.
TEST_F(Sessions, DamagedPagesAreLeftOutWithADebugLine) {
  const ItemRecord paperSize{5, 2002, 0, 0, 0, 0, nullptr, nullptr, nullptr, kLeaveValue, nullptr, kLeaveValue, 0, 0,
                             LONG(offsetof(DocumentSettingsBlock, iPaperSize)) | 0x8000};
  ItemRecord notOnTemplate = paperSize;
  notOnTemplate.dwControlId = 9999;
  ItemRecord pastTheDocument = paperSize;
  pastTheDocument.lLocation = 0x8000 | 0x3FF0;
  ItemRecord longText = paperSize;  // a text field running past the printer block
  longText.dwTypeId = 8;
  longText.dwSize = 400;
  longText.lLocation = LONG(0x4000 | offsetof(PrinterSettingsBlock, szPassword));
  const ItemRecord* items[] = {&paperSize, &paperSize, &notOnTemplate, &pastTheDocument, &longText};
  const DWORD templates[] = {2000, 4242, 2000, 2000, 2000};
  pages_.clear();
  for (size_t i = 0; i < std::size(templates); ++i) {
    PageRecord r{};
    r.descriptor.dwTemplateId = templates[i];
    r.descriptor.lHelpContext = -1;
    r.descriptor.lOpenCounter = kNoLocation;
    r.descriptor.dwItemCount = 1;
    r.descriptor.pItems = items[i];
    pages_.push_back(r);
  }
  table_.dwPageCount = DWORD(pages_.size());
  table_.pPages = pages_.data();
  qz::ClearDebugLines();
  const DWORD size = inst_->dwOffsetPS;
  std::vector<BYTE> out(size);
  DOCUMENTPROPERTYHEADER h{sizeof h, 0, nullptr, const_cast<LPWSTR>(kPrinter), nullptr,
                           reinterpret_cast<DEVMODEW*>(out.data()), size, DM_IN_PROMPT | DM_OUT_BUFFER};
  int tabs = 0;
  qz::user::SetDialogResponder([&](HWND sheet) {
    tabs = int(SendMessageW(PropSheet_GetTabControl(sheet), TCM_GETITEMCOUNT, 0, 0));
    qz::user::ClickWindow(GetDlgItem(sheet, IDOK));
  });
  DWORD result = 99;
  ASSERT_EQ(CommonPropertySheetUIW(nullptr, DrvDocumentPropertySheets, reinterpret_cast<LPARAM>(&h), &result), 1);
  EXPECT_EQ(result, DWORD(CPSUI_OK));
  EXPECT_EQ(tabs, 1) << "only the sound page is built";
  std::string lines;
  for (const std::u16string& l : qz::DebugLines()) lines += qz::Narrow(l);
  for (const char* expected : {"page 4242: its template is missing", "(control 9999): the control is not on the template",
                               "its setting lies outside its block, location 49136"})
    EXPECT_NE(lines.find(expected), std::string::npos) << expected << "\n" << lines;
  const size_t first = lines.find("outside its block");
  EXPECT_NE(lines.find("outside its block", first + 1), std::string::npos) << "the long text field too\n" << lines;
}

}  // namespace
