// The page-overlay manager through the real property sheet: printing preferences come
// up through the common property-sheet host and the real UI core, the model's overlay
// dialog opens as a conditional dialog of the sheet (the test's model lets a session
// counter open it), and its events travel the UI core's way to the instance's
// control-event slot. The overlay list lives in the printer data of an installed
// printer; the overlay files on the stand-in machine's disk.
#include <commctrl.h>
#include <commdlg.h>
#include <compstui.h>
#include <qz/user.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "GhostscriptRun.h"
#include "MacroCreateName.h"
#include "OverlayManager.h"
#include "QLambra340Overlay.h"
#include "UiFixture.h"
#include "UiSession.h"
#include "mdlib/ControlEvent.h"
#include "mdlib/Settings.h"
#include "mdlib/SettingsBlocks.h"
#include "mdlib/SheetTables.h"

namespace {

namespace fs = std::filesystem;

constexpr INT32 kOverlayButton = MakeSettingLocation(SB_Session, offsetof(SessionSettingsBlock, OverlayButton));
constexpr INT32 kDeleteAllCounter =
    MakeSettingLocation(SB_Session, offsetof(SessionSettingsBlock, MacroDeleteAllButton));
constexpr INT32 kDeleteFromLocal = MakeSettingLocation(SB_Session, offsetof(SessionSettingsBlock, iMDeleteFromLocal));
constexpr INT32 kDeleteFromMemory =
    MakeSettingLocation(SB_Session, offsetof(SessionSettingsBlock, iMDeleteFromMemory));
// The test model opens the overlay dialog once after each change of the Setup page's
// overlay counter.
const ConditionScript kOverlayButtonClicked[] = {OpUseB,  kOverlayButton, OpUseA, kOverlayButton, kOverlayButton,
                                                 OpUseB,  OpStore,        kOverlayButton, OpUseA, OpNe,
                                                 OpEnd};

// Events the overlay manager left to the job-settings handler.
std::vector<LONG> g_passedOn;
BYTE* g_working = nullptr;
LONG WINAPI ControlEventHook(void* context, ControlEvent* event, DriverInstance* instance, BYTE* settings) {
  if (event != nullptr && event->lEventId == 362 && event->dwKind == kEventInitialised) g_working = settings;
  BOOL taken = FALSE;
  const int answer = HandleMacroControlEvent(context, event, instance, settings, &taken);
  if (!taken && event != nullptr) g_passedOn.push_back(event->lEventId);
  return answer;
}

std::u16string Text(HWND hwnd) {
  WCHAR buffer[600] = {};
  GetWindowTextW(hwnd, buffer, 600);
  return buffer;
}

std::vector<std::u16string> ListEntries(HWND list) {
  std::vector<std::u16string> entries;
  const LRESULT n = SendMessageW(list, LB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < n; ++i) {
    std::u16string s(size_t(SendMessageW(list, LB_GETTEXTLEN, WPARAM(i), 0)) + 1, u'\0');
    SendMessageW(list, LB_GETTEXT, WPARAM(i), reinterpret_cast<LPARAM>(s.data()));
    s.resize(std::char_traits<char16_t>::length(s.c_str()));
    entries.push_back(s);
  }
  return entries;
}

struct Overlay {
  std::u16string path;
  DWORD id;
  DWORD dest;
  std::u16string title;
};

class OverlayManager : public InstalledPrinter {
 protected:
  void SetUp() override {
    InstalledPrinter::SetUp();
    if (HasFatalFailure()) return;
    inst_ = Instance();
    ASSERT_NE(inst_, nullptr);
    ASSERT_NE(inst_->pUiFuncTable, nullptr) << "the UI core is bound";
    shipped_ = inst_->pDescriptor;
    model_ = *shipped_;
    page_.descriptor.dwTemplateId = 2000;
    page_.descriptor.lHelpContext = -1;
    page_.descriptor.lOpenCounter = kNoLocation;
    table_ = {1, &page_};
    model_.pPageTable = reinterpret_cast<const ModelCountedList*>(&table_);
    dialogs_[0] = qlambra340::kOverlayDialogs[0];
    dialogs_[0].pCondition = kOverlayButtonClicked;
    dialogs_[1] = qlambra340::kOverlayDialogs[1];
    extra_ = {2, dialogs_, 0, nullptr};
    model_.pExtraItemTable = reinterpret_cast<const ModelCountedList*>(&extra_);
    overlay_ = *shipped_->pOverlayDescriptor;
    model_.pOverlayDescriptor = &overlay_;
    inst_->pDescriptor = &model_;
    handler_ = inst_->pfnHandleControlEvent;
    inst_->pfnHandleControlEvent = ControlEventHook;
    g_passedOn.clear();
    g_working = nullptr;
    folder_ = u"C:\\Overlays\\";
    fs::create_directories(qz::HostPath(folder_));
    // The printing side of the driver, for the command jobs.
    const std::string driverFolder = qz::HostPath(qz::PrinterDriverFolder());
    for (const char* m : {"QZ2PS3K.so", "QZ2PS3P.so", "QZ2PS3S.so", "QZ2PS3J.so"})
      if (!fs::exists(driverFolder + "/" + m)) fs::copy_file(qz::test::OutputDir() + "/" + m, driverFolder + "/" + m);
  }
  void TearDown() override {
    qz::user::SetDialogResponder(nullptr);
    qz::user::SetCommonDialogResponder(nullptr);
    qz::SetMessageBoxResponder(nullptr);
    if (inst_ != nullptr) {
      inst_->pDescriptor = shipped_;
      inst_->pfnHandleControlEvent = handler_;
    }
    InstalledPrinter::TearDown();
  }

  std::u16string MakeFile(const std::u16string& name, const std::string& content = "%!PS-Adobe-3.0 EPSF-3.0\n") {
    const std::u16string path = folder_ + name;
    std::ofstream(qz::HostPath(path), std::ios::binary) << content;
    return path;
  }
  static bool Exists(const std::u16string& path) { return fs::exists(qz::HostPath(path)); }

  void StoreList(const std::vector<Overlay>& overlays) {
    MacroDataList list{};
    for (const Overlay& o : overlays)
      ASSERT_NE(AddOverlayRecord(&list, o.path.c_str(), o.title.c_str(), o.id, o.dest), nullptr);
    OpenedPrinter printer(kPrinter, PRINTER_ALL_ACCESS);
    ASSERT_TRUE(SaveMacroData(printer.get(), &list));
    FreeMacroDataList(&list);
  }
  std::vector<Overlay> StoredList() {
    MacroDataList list{};
    OpenedPrinter printer(kPrinter, PRINTER_ALL_ACCESS);
    LoadMacroData(printer.get(), &list);
    std::vector<Overlay> out;
    WalkMacroData(
        &list,
        [](MacroDataList*, MacroDataRecord* r, WCHAR* path, WCHAR* title, void* context) {
          static_cast<std::vector<Overlay>*>(context)->push_back({path, r->dwId, r->dwDest, title});
          return int(kWalkNext);
        },
        &out);
    FreeMacroDataList(&list);
    return out;
  }

  // The document's settings as an application would hand them in.
  std::vector<BYTE> Devmode() {
    std::vector<BYTE> dm(inst_->dwOffsetPS);
    EXPECT_EQ(DocumentPropertiesW(nullptr, nullptr, const_cast<LPWSTR>(kPrinter),
                                  reinterpret_cast<DEVMODEW*>(dm.data()), nullptr, DM_OUT_BUFFER),
              1);
    return dm;
  }
  static DocumentSettingsBlock* Doc(std::vector<BYTE>& dm) { return reinterpret_cast<DocumentSettingsBlock*>(dm.data()); }
  static void SetMacro(std::vector<BYTE>& dm, const std::u16string& path) {
    std::memset(Doc(dm)->szMacro, 0, sizeof Doc(dm)->szMacro);
    std::memcpy(Doc(dm)->szMacro, path.data(), path.size() * 2);
  }

  // Printing preferences with the overlay dialog opened from the page; inDialog runs
  // in the dialog, which then closes with OK (or Cancel), then the sheet with OK. The
  // settings the sheet hands back.
  std::vector<BYTE> RunDialog(std::vector<BYTE> in, const std::function<void(HWND)>& inDialog, bool ok = true) {
    std::vector<BYTE> out(in.size());
    DOCUMENTPROPERTYHEADER h{sizeof h, 0, nullptr, const_cast<LPWSTR>(kPrinter),
                             reinterpret_cast<DEVMODEW*>(in.data()), reinterpret_cast<DEVMODEW*>(out.data()),
                             DWORD(out.size()), DM_IN_PROMPT | DM_IN_BUFFER | DM_OUT_BUFFER};
    std::deque<std::function<void(HWND)>> steps;
    steps.push_back([&](HWND sheet) {
      HWND page = PropSheet_GetCurrentPageHwnd(sheet);
      auto set = qz::ProcAs<LONG_PTR(WINAPI*)(HWND, LONG_PTR, LONG_PTR, LONG_PTR)>(inst_->pUiFuncTable->pfn[16]);
      auto show = qz::ProcAs<LONG_PTR(WINAPI*)(HWND)>(inst_->pUiFuncTable->pfn[20]);
      set(page, kOverlayButton, 1, 0);
      show(page);
      qz::user::ClickWindow(GetDlgItem(sheet, IDOK));
    });
    steps.push_back([&](HWND dialog) {
      dialog_ = dialog;
      inDialog(dialog);
      if (ok && IsWindow(dialog)) SendMessageW(dialog, WM_COMMAND, IDOK, 0);
    });
    qz::user::SetDialogResponder([&](HWND dialog) {
      if (!nested_.empty()) {
        auto step = nested_.front();
        nested_.pop_front();
        step(dialog);
        return;
      }
      if (steps.empty()) return;
      auto step = steps.front();
      steps.pop_front();
      step(dialog);
    });
    DWORD result = 0;
    if (readOnlyPrinterSheet_) {
      // Printer properties of a user who may not change them.
      OpenedPrinter printer(kPrinter, PRINTER_ALL_ACCESS);
      DEVICEPROPERTYHEADER dh{sizeof dh, PDH_READONLY, printer.get(), const_cast<LPWSTR>(kPrinter)};
      EXPECT_EQ(CommonPropertySheetUIW(nullptr, DrvDevicePropertySheets, reinterpret_cast<LPARAM>(&dh), &result), 1);
    } else {
      EXPECT_EQ(CommonPropertySheetUIW(nullptr, DrvDocumentPropertySheets, reinterpret_cast<LPARAM>(&h), &result), 1);
    }
    EXPECT_TRUE(steps.empty()) << "the overlay dialog opened";
    return out;
  }

  // A control event of a dialog item delivered as the UI core delivers it.
  LONG_PTR Deliver(HWND dialog, DWORD ctrlId, LONG eventId, DWORD kind, LONG_PTR value = 0,
                   const ItemRecord* item = nullptr) {
    auto context = qz::ProcAs<LONG_PTR(WINAPI*)(HWND)>(inst_->pUiFuncTable->pfn[19]);
    auto* session = reinterpret_cast<UiSession*>(context(dialog));
    EXPECT_NE(session, nullptr);
    if (session == nullptr) return 0;
    ControlEvent event{};
    event.lEventId = eventId;
    event.hwndControl = GetDlgItem(dialog, int(ctrlId));
    event.dwControlId = ctrlId;
    event.dwKind = kind;
    event.lValue = value;
    event.pSettings = g_working;
    event.pItem = item;
    auto deliver = qz::ProcAs<LONG(WINAPI*)(UiSession*, void*, ControlEvent*)>(inst_->pUiServiceTable->pfn[56]);
    deliver(session, session, &event);
    return event.lResult;
  }
  // A click on a button of the dialog, as a person makes it.
  static void Click(HWND dialog, int id) {
    HWND button = GetDlgItem(dialog, id);
    ASSERT_TRUE(IsWindowVisible(button) && IsWindowEnabled(button)) << id;
    qz::user::ClickWindow(button);
    qz::user::PumpMessages();
  }
  // A selection in the overlay list, as the list box reports it.
  void Select(HWND dialog, int index) {
    HWND list = GetDlgItem(dialog, 2502);
    SendMessageW(list, LB_SETCURSEL, WPARAM(index), 0);
    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(2502, LBN_SELCHANGE), reinterpret_cast<LPARAM>(list));
  }
  OverlayDialogData* Data() { return GetOverlayDialogData(dialog_); }

  DriverInstance* inst_ = nullptr;
  const ModelDescriptor* shipped_ = nullptr;
  ModelDescriptor model_{};
  PageRecord page_{};
  PageTable table_{};
  ConditionalDialog dialogs_[2]{};
  ExtraItemTable extra_{};
  OverlayDescriptor overlay_{};
  PFN_HandleControlEvent handler_ = nullptr;
  std::u16string folder_;
  HWND dialog_ = nullptr;
  bool readOnlyPrinterSheet_ = false;  // RunDialog opens read-only printer properties
  std::deque<std::function<void(HWND)>> nested_;  // dialogs opened from the overlay dialog
};

// Without an overlay descriptor, or for ids that are not the descriptor's, no event is
// taken; each of the descriptor's ids is.
TEST_F(OverlayManager, TakesOnlyTheDescriptorsEvents) {
  struct Case {
    LONG id;
    bool taken;
  } cases[] = {{362, true}, {353, true}, {354, true}, {356, true}, {357, true}, {358, true}, {360, true},
               {359, true}, {355, true}, {2607, false}, {2608, false}, {11010, false}, {1, false}};
  std::vector<BYTE> settings = Settings(inst_);
  for (const Case& c : cases) {
    ControlEvent event{};
    event.lEventId = c.id;
    event.dwKind = kEventMayAct;
    event.pSettings = settings.data();
    BOOL taken = FALSE;
    HandleMacroControlEvent(nullptr, &event, inst_, settings.data(), &taken);
    EXPECT_EQ(taken != FALSE, c.taken) << c.id;
  }
  model_.pOverlayDescriptor = nullptr;
  for (const Case& c : cases) {
    ControlEvent event{};
    event.lEventId = c.id;
    BOOL taken = FALSE;
    EXPECT_EQ(HandleMacroControlEvent(nullptr, &event, inst_, settings.data(), &taken), 0);
    EXPECT_FALSE(taken) << c.id;
  }
  // The shipped model's manager dialog never opens; the delete-all dialog, next in the
  // model's conditional dialogs, waits for its counter.
  const auto* extra = reinterpret_cast<const ExtraItemTable*>(shipped_->pExtraItemTable);
  ASSERT_EQ(extra->dwDialogCount, 7u);
  EXPECT_EQ(extra->pDialogs[0].descriptor.dwTemplateId, 2500u);
  EXPECT_EQ(extra->pDialogs[1].descriptor.dwTemplateId, 6500u);
  EXPECT_EQ(EvaluateScript(inst_, extra->pDialogs[0].pCondition, settings.data(), settings.data(), 0), 0);
}

// Opening the dialog lists the printer's overlays and selects the document's; a
// selection in the list becomes the document's overlay.
TEST_F(OverlayManager, ListsOverlaysAndTakesTheSelection) {
  const std::u16string logo = MakeFile(u"Logo.eps"), form = MakeFile(u"Form.v2.eps");
  StoreList({{logo, 1, 0, u"(Logo)"}, {form, 4, 1, u"(Form)"}});
  std::vector<BYTE> in = Devmode();
  SetMacro(in, form);
  std::vector<std::u16string> entries;
  int selected = -1;
  std::u16string status, creation, createButton;
  LONG count = 0;
  BOOL enableQuery = TRUE;
  std::vector<BYTE> out = RunDialog(in, [&](HWND dialog) {
    HWND list = GetDlgItem(dialog, 2502);
    entries = ListEntries(list);
    selected = int(SendMessageW(list, LB_GETCURSEL, 0, 0));
    status = Text(GetDlgItem(dialog, 2511));
    creation = Text(GetDlgItem(dialog, 2513));
    createButton = Text(GetDlgItem(dialog, 2504));
    ASSERT_NE(g_working, nullptr);
    const auto* ss = reinterpret_cast<const SessionSettingsBlock*>(g_working + inst_->dwOffsetSS);
    count = ss->iMNumOfOverlays;
    enableQuery = ss->fEnableMacroQuery;
    EXPECT_EQ(reinterpret_cast<const DocumentSettingsBlock*>(g_working)->iMacroID, 4);
    Select(dialog, 1);
    EXPECT_EQ(Text(GetDlgItem(dialog, 2511)), logo);
    EXPECT_EQ(ss->fEnableMacroQuery, 1) << "an overlay of this computer";
  });
  EXPECT_EQ(entries, (std::vector<std::u16string>{u"No Overlay", u"Logo\t" + logo, u"Form.v2\t" + form}));
  EXPECT_EQ(selected, 2);
  EXPECT_EQ(status, form);
  EXPECT_EQ(creation, u"Not creating a new page overlay file");
  EXPECT_EQ(createButton, u"Cr&eate Overlay...");
  EXPECT_EQ(count, 2);
  EXPECT_EQ(enableQuery, 0) << "the overlay lives in the printer";
  EXPECT_EQ(std::u16string(Doc(out)->szMacro), logo);
  EXPECT_EQ(Doc(out)->iMacroID, 1);
  EXPECT_EQ(Doc(out)->iMacroDest, 0);
  for (LONG id : g_passedOn) EXPECT_TRUE(id == 2607 || id == 2608) << id << ": only the Close buttons pass on";

  // A document overlay that is not in the list: "No Overlay" and nothing selected.
  SetMacro(in, folder_ + u"Gone.eps");
  Doc(in)->iMacroID = 9;
  out = RunDialog(in, [&](HWND dialog) {
    selected = int(SendMessageW(GetDlgItem(dialog, 2502), LB_GETCURSEL, 0, 0));
  });
  EXPECT_EQ(selected, 0);
  EXPECT_EQ(Doc(out)->szMacro[0], 0);
  EXPECT_EQ(Doc(out)->iMacroID, 0);

  // An entry without a TAB reads back as an empty path.
  out = RunDialog(in, [&](HWND dialog) {
    HWND list = GetDlgItem(dialog, 2502);
    SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"no tab here"));
    Select(dialog, 3);
    EXPECT_EQ(Text(GetDlgItem(dialog, 2511)), u"");
  });
  EXPECT_EQ(Doc(out)->szMacro[0], 0);
  EXPECT_EQ(Doc(out)->iMacroID, 0);
}

// "MacroCreateName" at the start: a file that exists joins the list; one that does not
// is a pending capture, shown in create mode and written back at the end.
TEST_F(OverlayManager, ReconcilesTheCaptureFileAtStart) {
  const std::u16string logo = MakeFile(u"Logo.eps");
  StoreList({{logo, 1, 0, u"(Logo)"}});
  const std::u16string made = MakeFile(u"Made.eps");
  ASSERT_EQ(qz::WriteMacroCreateName(kPrinter, made), ERROR_SUCCESS);
  std::vector<BYTE> in = Devmode();
  RunDialog(in, [&](HWND dialog) {
    EXPECT_EQ(ListEntries(GetDlgItem(dialog, 2502)).size(), 3u);
    EXPECT_EQ(reinterpret_cast<const DocumentSettingsBlock*>(g_working)->iMacroMode, 0);
  });
  const std::vector<Overlay> stored = StoredList();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[1].path, made);
  EXPECT_EQ(stored[1].id, 2u);
  EXPECT_EQ(stored[1].dest, 0u);
  EXPECT_EQ(qz::ReadMacroCreateName(kPrinter), u"");

  // A capture still to be made, in create mode.
  const std::u16string next = folder_ + u"Next.eps";
  ASSERT_EQ(qz::WriteMacroCreateName(kPrinter, next), ERROR_SUCCESS);
  Doc(in)->iJobType = 4;
  std::vector<BYTE> out = RunDialog(in, [&](HWND dialog) {
    EXPECT_EQ(reinterpret_cast<const DocumentSettingsBlock*>(g_working)->iMacroMode, 1);
    EXPECT_EQ(Text(GetDlgItem(dialog, 2513)), u"Ready to create Page Overlay to file:\n" + next);
    EXPECT_EQ(Text(GetDlgItem(dialog, 2504)), u"Cancel Cr&eate Overlay");
  });
  EXPECT_EQ(qz::ReadMacroCreateName(kPrinter), next) << "written back at the end";
  EXPECT_EQ(Doc(out)->iMacroMode, 0);
  EXPECT_FALSE(Exists(next));
}


// Load: the chosen file joins the list at its end as a file of this computer, keeps an
// id it had, and becomes the document's overlay; the list is stored at once.
TEST_F(OverlayManager, LoadAddsTheChosenFileAndSelectsIt) {
  const std::u16string logo = MakeFile(u"Logo.eps"), form = MakeFile(u"Form.eps");
  StoreList({{form, 4, 1, u"(Form)"}, {logo, 1, 0, u"(Logo)"}});
  const std::u16string fresh = MakeFile(u"Fresh.eps");
  std::vector<std::u16string> chosen = {fresh, form};
  std::u16string title, filter;
  DWORD flags = 0;
  qz::user::SetCommonDialogResponder([&](qz::user::CommonDialog kind, void* record) {
    if (kind != qz::user::CommonDialog::Open || chosen.empty()) return false;
    auto* ofn = static_cast<OPENFILENAMEW*>(record);
    title = ofn->lpstrTitle;
    filter.assign(ofn->lpstrFilter, ofn->lpstrFilter + 48);
    flags = ofn->Flags;
    const std::u16string path = chosen.front();
    chosen.erase(chosen.begin());
    std::memcpy(ofn->lpstrFile, path.c_str(), (path.size() + 1) * 2);
    return true;
  });
  std::vector<BYTE> out = RunDialog(Devmode(), [&](HWND dialog) {
    Click(dialog, 2503);
    EXPECT_EQ(int(SendMessageW(GetDlgItem(dialog, 2502), LB_GETCURSEL, 0, 0)), 3);
    EXPECT_EQ(Text(GetDlgItem(dialog, 2511)), fresh);
    EXPECT_EQ(std::u16string(Data()->szFolder), folder_);
    Click(dialog, 2503);  // the printer's Form again
  });
  EXPECT_EQ(title, u"Load Page Overlay File");
  EXPECT_EQ(filter, std::u16string(u"Overlay Files (*.EPS)\0*.eps\0All files (*.*)\0*.*\0\0", 48));
  EXPECT_EQ(flags, DWORD(0x1804));
  const std::vector<Overlay> stored = StoredList();
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[0].path, logo);
  EXPECT_EQ(stored[1].path, fresh);
  EXPECT_EQ(stored[1].id, 2u) << "the first free id";
  EXPECT_EQ(stored[1].title, u"Fresh.eps") << "this printer class reads no title: the file name";
  EXPECT_EQ(stored[2].path, form) << "moved to the end";
  EXPECT_EQ(stored[2].id, 4u) << "its id kept";
  EXPECT_EQ(stored[2].dest, 0u) << "a file of this computer again";
  EXPECT_EQ(std::u16string(Doc(out)->szMacro), form);
  EXPECT_EQ(Doc(out)->iMacroID, 4);

  // A failing dialog (not a cancel) says so with the descriptor's texts.
  std::u16string box;
  qz::SetMessageBoxResponder([&](std::u16string_view text, std::u16string_view caption, UINT) {
    box = std::u16string(text) + u"|" + std::u16string(caption);
    return IDOK;
  });
  qz::user::SetCommonDialogResponder([](qz::user::CommonDialog, void* record) {
    auto* ofn = static_cast<OPENFILENAMEW*>(record);
    std::fill_n(ofn->lpstrFile, ofn->nMaxFile, u'x');  // a name longer than the buffer
    return true;
  });
  RunDialog(Devmode(), [&](HWND dialog) { Click(dialog, 2503); });
  EXPECT_EQ(box, u"Common Dialog Load File Failure|Failed to load new Page Overlay");
  EXPECT_EQ(StoredList().size(), 3u);
}

// Create: the save dialog names the capture file; a second click cancels it; a
// cancelled save dialog leaves nothing pending.
TEST_F(OverlayManager, CreateNamesAndCancelsTheCaptureFile) {
  const std::u16string next = folder_ + u"Next.eps";
  bool answer = true;
  std::u16string defExt, title;
  DWORD flags = 0;
  qz::user::SetCommonDialogResponder([&](qz::user::CommonDialog kind, void* record) {
    if (kind != qz::user::CommonDialog::Save || !answer) return false;
    auto* ofn = static_cast<OPENFILENAMEW*>(record);
    defExt = ofn->lpstrDefExt;
    title = ofn->lpstrTitle;
    flags = ofn->Flags;
    std::memcpy(ofn->lpstrFile, next.c_str(), (next.size() + 1) * 2);
    return true;
  });
  std::vector<BYTE> in = Devmode();
  Doc(in)->iJobType = 4;
  RunDialog(in, [&](HWND dialog) {
    const auto* ds = reinterpret_cast<const DocumentSettingsBlock*>(g_working);
    Click(dialog, 2504);
    EXPECT_EQ(ds->iMacroMode, 1);
    EXPECT_EQ(Text(GetDlgItem(dialog, 2513)), u"Ready to create Page Overlay to file:\n" + next);
    EXPECT_EQ(Text(GetDlgItem(dialog, 2504)), u"Cancel Cr&eate Overlay");
  });
  EXPECT_EQ(defExt, u"EPS");
  EXPECT_EQ(title, u"Create Page Overlay");
  EXPECT_EQ(flags, DWORD(0x806));
  EXPECT_EQ(qz::ReadMacroCreateName(kPrinter), next);

  // The pending capture is cancelled by a second click.
  RunDialog(in, [&](HWND dialog) {
    const auto* ds = reinterpret_cast<const DocumentSettingsBlock*>(g_working);
    EXPECT_EQ(ds->iMacroMode, 1);
    Click(dialog, 2504);
    EXPECT_EQ(ds->iMacroMode, 0);
    EXPECT_EQ(Text(GetDlgItem(dialog, 2513)), u"Not creating a new page overlay file");
    EXPECT_EQ(Text(GetDlgItem(dialog, 2504)), u"Cr&eate Overlay...");
  });
  EXPECT_EQ(qz::ReadMacroCreateName(kPrinter), u"");

  // A cancelled save dialog.
  answer = false;
  RunDialog(in, [&](HWND dialog) {
    Click(dialog, 2504);
    EXPECT_EQ(reinterpret_cast<const DocumentSettingsBlock*>(g_working)->iMacroMode, 0);
    EXPECT_EQ(Text(GetDlgItem(dialog, 2504)), u"Cr&eate Overlay...");
  });
  EXPECT_EQ(qz::ReadMacroCreateName(kPrinter), u"");
}

// Delete of an overlay of this computer: the question's answers and the flag that
// leaves out Cancel decide what goes; the entry above becomes the selection.
TEST_F(OverlayManager, DeleteAsksAndRemoves) {
  struct Case {
    bool yesNoOnly;
    int answer;
    bool recordKept, fileKept;
    UINT type;
  } cases[] = {{true, IDNO, true, true, MB_YESNO},
               {true, IDYES, false, false, MB_YESNO},
               {false, IDNO, false, true, MB_YESNOCANCEL},
               {false, IDCANCEL, true, true, MB_YESNOCANCEL}};
  for (const Case& c : cases) {
    const std::u16string logo = MakeFile(u"Logo.eps"), form = MakeFile(u"Form.eps");
    StoreList({{logo, 1, 0, u""}, {form, 2, 0, u""}});
    overlay_.dwFlags = c.yesNoOnly ? 7 : 3;
    std::u16string asked;
    UINT type = 0;
    qz::SetMessageBoxResponder([&](std::u16string_view text, std::u16string_view caption, UINT t) {
      asked = std::u16string(caption) + u"|" + std::u16string(text);
      type = t;
      return c.answer;
    });
    std::vector<BYTE> in = Devmode();
    SetMacro(in, form);
    int selected = -1;
    std::vector<BYTE> out = RunDialog(in, [&](HWND dialog) {
      Click(dialog, 2505);
      selected = int(SendMessageW(GetDlgItem(dialog, 2502), LB_GETCURSEL, 0, 0));
    });
    EXPECT_EQ(asked, u"Delete Page Overlay |" + form);
    EXPECT_EQ(type & 0xF, c.type);
    EXPECT_EQ(StoredList().size(), c.recordKept ? 2u : 1u) << c.answer;
    EXPECT_EQ(Exists(form), c.fileKept) << c.answer;
    EXPECT_EQ(selected, c.recordKept ? 2 : 1) << "the entry above";
    EXPECT_EQ(std::u16string(Doc(out)->szMacro), c.recordKept ? form : logo);
  }
  // Deleting the first overlay selects "No Overlay".
  qz::SetMessageBoxResponder([](std::u16string_view, std::u16string_view, UINT) { return IDYES; });
  std::vector<BYTE> in = Devmode();
  SetMacro(in, folder_ + u"Logo.eps");
  std::vector<BYTE> out = RunDialog(in, [&](HWND dialog) {
    Click(dialog, 2505);
    EXPECT_EQ(int(SendMessageW(GetDlgItem(dialog, 2502), LB_GETCURSEL, 0, 0)), 0);
    EXPECT_EQ(ListEntries(GetDlgItem(dialog, 2502)).size(), 2u);
  });
  EXPECT_EQ(Doc(out)->szMacro[0], 0);
  EXPECT_EQ(Doc(out)->iMacroID, 0);
  EXPECT_EQ(StoredList().size(), 1u);
}

// A capture stored while the dialog is open (by a job of this or another process) is
// kept when the dialog then changes the list: every change reads the stored list
// again under its lock.
TEST_F(OverlayManager, ChangesKeepACaptureMadeWhileTheDialogIsOpen) {
  qz::SetMessageBoxResponder([](std::u16string_view, std::u16string_view, UINT) { return IDYES; });
  const std::u16string fresh = MakeFile(u"Fresh.eps");
  qz::user::SetCommonDialogResponder([&](qz::user::CommonDialog kind, void* record) {
    if (kind != qz::user::CommonDialog::Open) return false;
    std::memcpy(static_cast<OPENFILENAMEW*>(record)->lpstrFile, fresh.c_str(), (fresh.size() + 1) * 2);
    return true;
  });
  const struct {
    const char* what;
    int button;
    std::vector<std::u16string> kept;  // file names, in the stored order
  } cases[] = {
      {"load", 2503, {u"Logo.eps", u"Form.eps", u"Captured.eps", u"Fresh.eps"}},
      {"delete", 2505, {u"Logo.eps", u"Captured.eps"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::u16string logo = MakeFile(u"Logo.eps"), form = MakeFile(u"Form.eps");
    const std::u16string captured = MakeFile(u"Captured.eps");
    StoreList({{logo, 1, 0, u""}, {form, 2, 0, u""}});
    std::vector<BYTE> in = Devmode();
    SetMacro(in, form);
    RunDialog(in, [&](HWND dialog) {
      std::vector<Overlay> now = StoredList();
      now.push_back({captured, 3, 0, u""});
      StoreList(now);
      Click(dialog, c.button);
    });
    std::vector<std::u16string> names;
    for (const Overlay& o : StoredList()) names.push_back(o.path.substr(folder_.size()));
    EXPECT_EQ(names, c.kept);
  }
}

// Overlays in the printer: deleting one prints a command job and keeps the overlay as
// a file; delete all removes the local files of the checked targets and prints one
// job for the printer's memory. Every job is one empty page Ghostscript renders.
TEST_F(OverlayManager, PrinterCommandsPrintOnePageJobs) {
  const std::string port = qz::PortOutputPath(u"UITEST:");
  const std::u16string logo = MakeFile(u"Logo.eps"), form = MakeFile(u"Form.eps"), stamp = MakeFile(u"Stamp.eps");
  StoreList({{logo, 1, 0, u""}, {form, 2, 1, u""}, {stamp, 3, 1, u""}});
  std::vector<std::u16string> asked;  // the job's own end may report more
  qz::SetMessageBoxResponder([&](std::u16string_view text, std::u16string_view caption, UINT) {
    asked.push_back(std::u16string(caption) + u"|" + std::u16string(text));
    return IDYES;
  });
  std::vector<BYTE> in = Devmode();
  SetMacro(in, form);
  std::vector<BYTE> out = RunDialog(in, [&](HWND dialog) {
    Click(dialog, 2505);
    EXPECT_EQ(reinterpret_cast<const DocumentSettingsBlock*>(g_working)->iMacroMode, 0) << "back after the job";
  });
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked[0], u"Delete Page Overlay from Printer memory|" + form);
  std::vector<Overlay> stored = StoredList();
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[1].dest, 0u) << "kept as a file of this computer";
  EXPECT_EQ(Doc(out)->iMacroDest, 0);
  std::string job = qz::test::ReadHostFile(port);
  ASSERT_FALSE(job.empty()) << "a command job was printed";
  EXPECT_NE(job.find("Downloading"), std::string::npos);
  qz::test::gs::Result r = qz::test::gs::Run(job);
  EXPECT_TRUE(r.Clean()) << r.Describe();
  EXPECT_EQ(r.pages, 1);

  // Delete all with both targets checked: Logo and Form (a file of this computer since
  // its deletion from the printer) go with their files; Stamp leaves the printer's
  // memory and stays as a file; one job for the printer's memory.
  fs::remove(port);
  auto set = qz::ProcAs<LONG_PTR(WINAPI*)(HWND, LONG_PTR, LONG_PTR, LONG_PTR)>(inst_->pUiFuncTable->pfn[16]);
  auto show = qz::ProcAs<LONG_PTR(WINAPI*)(HWND)>(inst_->pUiFuncTable->pfn[20]);
  bool deleteAllShown = false;
  out = RunDialog(in, [&](HWND dialog) {
    nested_.push_back([&](HWND confirm) {
      deleteAllShown = GetDlgItem(confirm, 6503) != nullptr;
      set(confirm, kDeleteFromLocal, 1, 0);
      set(confirm, kDeleteFromMemory, 1, 0);
      SendMessageW(confirm, WM_COMMAND, IDOK, 0);
    });
    set(dialog, kDeleteAllCounter, 1, 0);
    show(dialog);
    EXPECT_EQ(ListEntries(GetDlgItem(dialog, 2502)).size(), 2u);
  });
  EXPECT_TRUE(deleteAllShown);
  stored = StoredList();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].path, stamp);
  EXPECT_EQ(stored[0].dest, 0u);
  EXPECT_FALSE(Exists(logo));
  EXPECT_FALSE(Exists(form));
  EXPECT_TRUE(Exists(stamp));
  job = qz::test::ReadHostFile(port);
  r = qz::test::gs::Run(job);
  EXPECT_TRUE(r.Clean()) << r.Describe();
  EXPECT_EQ(r.pages, 1) << "one job for the printer's memory";
}

// A read-only sheet (printer properties the user may not change): the command buttons
// are taken away whenever the UI core enables them, Delete does nothing, and nothing
// is written at the end.
TEST_F(OverlayManager, ReadOnlySheetChangesNothing) {
  const std::u16string logo = MakeFile(u"Logo.eps");
  StoreList({{logo, 1, 0, u""}});
  ASSERT_EQ(qz::WriteMacroCreateName(kPrinter, folder_ + u"Next.eps"), ERROR_SUCCESS);
  std::vector<BYTE> in = Devmode();
  SetMacro(in, logo);
  qz::SetMessageBoxResponder([](std::u16string_view, std::u16string_view, UINT) {
    ADD_FAILURE() << "no question on a read-only sheet";
    return IDYES;
  });
  readOnlyPrinterSheet_ = true;
  RunDialog(in, [&](HWND dialog) {
    ASSERT_NE(Data(), nullptr);
    EXPECT_TRUE(Data()->fReadOnly) << "the session is read-only";
    Select(dialog, 1);
    EXPECT_EQ(Text(GetDlgItem(dialog, 2511)), logo);
    for (auto [ctrl, id] : {std::pair{2503, 356}, {2504, 357}, {2505, 358}}) {
      EnableWindow(GetDlgItem(dialog, ctrl), TRUE);
      Deliver(dialog, DWORD(ctrl), id, kEventEnabled);
      EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog, ctrl))) << ctrl;
    }
    EnableWindow(GetDlgItem(dialog, 2509), TRUE);
    Deliver(dialog, 2509, 359, kEventEnabled);
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dialog, 2509))) << "Delete All is taken away only by its gate";
    Deliver(dialog, 2505, 358, kEventValueChanging, BN_CLICKED);
  });
  EXPECT_EQ(StoredList().size(), 1u);
  EXPECT_TRUE(Exists(logo));
  EXPECT_EQ(qz::ReadMacroCreateName(kPrinter), folder_ + u"Next.eps") << "nothing written at the end";
}


// A model's download dialog: closed with OK it asks, then downloads the selected
// overlay to the destination chosen in it with one command job.
TEST_F(OverlayManager, DownloadDialogSendsTheOverlayToThePrinter) {
  const std::string port = qz::PortOutputPath(u"UITEST:");
  const std::u16string form = MakeFile(u"Form.eps");
  StoreList({{form, 2, 0, u""}});
  int answer = IDNO;
  std::vector<std::u16string> asked;
  qz::SetMessageBoxResponder([&](std::u16string_view text, std::u16string_view caption, UINT) {
    asked.push_back(std::u16string(caption) + u"|" + std::u16string(text));
    return answer;
  });
  std::vector<BYTE> in = Devmode();
  SetMacro(in, form);
  auto download = [&](HWND dialog) {
    Deliver(dialog, 2502, 360, kEventInitialised);  // the download dialog's start
    *Data()->pCurrent->piMacroDest = 1;              // chosen in it: the printer's memory
    EXPECT_EQ(Deliver(dialog, 2502, 360, kEventDestroyed, 1), 1);
  };
  RunDialog(in, download);
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked[0], u"Download Page Overlay?|" + form);
  EXPECT_EQ(StoredList()[0].dest, 0u) << "declined";
  EXPECT_TRUE(qz::test::ReadHostFile(port).empty());

  answer = IDYES;
  std::vector<BYTE> out = RunDialog(in, download);
  EXPECT_EQ(StoredList()[0].dest, 1u);
  EXPECT_EQ(Doc(out)->iMacroDest, 1);
  EXPECT_EQ(Doc(out)->iMacroMode, 0);
  const qz::test::gs::Result r = qz::test::gs::Run(qz::test::ReadHostFile(port));
  EXPECT_TRUE(r.Clean()) << r.Describe();
  EXPECT_EQ(r.pages, 1);
}

// The two counter buttons a model may add: a click counts at the item's location in
// the session block; a gate that does not hold takes the button away.
TEST_F(OverlayManager, CounterButtonsCountAndFollowTheirGates) {
  const ConditionScript never[] = {1, 0, OpEq, OpEnd};
  OverlayGates gates{{nullptr, nullptr, nullptr, never}};
  model_.pOverlayGates = &gates;
  overlay_.dwCounterEventIds[0] = 401;  // word 30: gate 3
  overlay_.dwCounterEventIds[1] = 402;  // word 31: gate 2
  ItemRecord counter{};
  counter.lLocation = MakeSettingLocation(SB_Session, offsetof(SessionSettingsBlock, MacroLoadButton));
  RunDialog(Devmode(), [&](HWND dialog) {
    const auto* ss = reinterpret_cast<const SessionSettingsBlock*>(g_working + inst_->dwOffsetSS);
    const INT32 before = ss->MacroLoadButton;
    EXPECT_EQ(Deliver(dialog, 2509, 402, kEventValueChanging, BN_CLICKED, &counter), 1);
    EXPECT_EQ(Deliver(dialog, 2509, 401, kEventValueChanging, BN_CLICKED, &counter), 1);
    EXPECT_EQ(ss->MacroLoadButton, before + 2);
    HWND button = GetDlgItem(dialog, 2509);
    EnableWindow(button, TRUE);
    Deliver(dialog, 2509, 402, kEventEnabled);
    EXPECT_TRUE(IsWindowEnabled(button));
    Deliver(dialog, 2509, 401, kEventEnabled);
    EXPECT_FALSE(IsWindowEnabled(button));
  });
}

}  // namespace
