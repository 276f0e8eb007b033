// The model's property sheets end to end: Printing Preferences opened as an application
// opens it (DocumentPropertiesW with DM_IN_PROMPT) and Printer Properties opened on a
// printer handle, driven as a person drives them (the platform's dialog responder, clicks
// and keys); the settings the sheet hands back are printed with, and Ghostscript shows
// what came out.
#include <gtest/gtest.h>

#include <commctrl.h>
#include <commdlg.h>
#include <prsht.h>
#include <qz/platform.h>
#include <qz/user.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>
#include <winspool.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "GhostscriptRun.h"
#include "Install.h"
#include "QzPrintRun.h"
#include "SampleJob.h"
#include "SampleJournal.h"
#include "SheetPictures.h"
#include "TempRoot.h"
#include "Watermark.h"
#include "mdlib/SettingsBlocks.h"

namespace gs = qz::test::gs;

namespace {

constexpr char16_t kPrinter[] = u"Sheet Printer";

std::u16string Text(HWND h) {
  WCHAR buffer[512] = {};
  GetWindowTextW(h, buffer, 512);
  return buffer;
}
std::u16string Selected(HWND combo) {
  const LRESULT i = SendMessageW(combo, CB_GETCURSEL, 0, 0);
  if (i < 0) return {};
  WCHAR buffer[256] = {};
  SendMessageW(combo, CB_GETLBTEXT, WPARAM(i), reinterpret_cast<LPARAM>(buffer));
  return buffer;
}

// A person picking an entry of a drop-down list with the keyboard.
bool Pick(HWND combo, const std::u16string& entry) {
  if (combo == nullptr) return false;
  SetFocus(combo);
  qz::user::PressKey(VK_HOME);
  qz::user::PumpMessages();
  const LRESULT count = SendMessageW(combo, CB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    if (Selected(combo) == entry) return true;
    qz::user::PressKey(VK_DOWN);
    qz::user::PumpMessages();
  }
  return Selected(combo) == entry;
}
void Click(HWND h) {
  ASSERT_NE(h, nullptr);
  qz::user::ClickWindow(h);
  qz::user::PumpMessages();
}
void Type(HWND edit, const std::u16string& text) {
  SetFocus(edit);
  qz::user::TypeText(text);
  qz::user::PumpMessages();
}

// The sheet's page with a tab title, made current.
HWND ShowPage(HWND sheet, const std::u16string& title) {
  const std::vector<std::u16string> titles = qz::TabTitles(sheet);
  for (size_t i = 0; i < titles.size(); ++i) {
    std::u16string t = titles[i];
    std::erase(t, u'&');
    if (t != title) continue;
    PropSheet_SetCurSel(sheet, nullptr, int(i));
    qz::user::PumpMessages();
    return PropSheet_GetCurrentPageHwnd(sheet);
  }
  return nullptr;
}
bool IsSheet(HWND dialog) { return PropSheet_GetTabControl(dialog) != nullptr; }

class Sheets : public qz::test::MachineTest {
 protected:
  void SetUp() override {
    // The journal player runs as a child process; its leaks are its own tests' business.
    const char* asan = std::getenv("ASAN_OPTIONS");
    ::setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":detect_leaks=0").c_str(), 1);
    port_ = root_.path() + "/output/sheet.prn";
    std::filesystem::create_directories(root_.path() + "/output");
    ASSERT_TRUE(qz::InstallFilePrinter(kPrinter, port_)) << GetLastError();
    // The program launcher the driver starts its job monitor with, as qzprint places it.
    ASSERT_TRUE(qz::InstallSystemProgram(QZ_LAUNCHER_DEFAULT, u"rundll32")) << GetLastError();
  }
  void TearDown() override { qz::user::SetDialogResponder(nullptr); }

  // Printing Preferences as an application opens them; the DEVMODE handed back, empty
  // when the sheet was cancelled.
  std::vector<BYTE> Preferences(const std::function<void(HWND)>& person, const std::vector<BYTE>& in = {}) {
    const LONG size = DocumentPropertiesW(nullptr, nullptr, const_cast<LPWSTR>(kPrinter), nullptr, nullptr, 0);
    EXPECT_GT(size, LONG(sizeof(DocumentSettingsBlock)));
    std::vector<BYTE> out(size_t(std::max<LONG>(size, 0)));
    std::vector<BYTE> input = in;
    qz::user::SetDialogResponder(person);
    const LONG answer = DocumentPropertiesW(
        nullptr, nullptr, const_cast<LPWSTR>(kPrinter), reinterpret_cast<DEVMODEW*>(out.data()),
        input.empty() ? nullptr : reinterpret_cast<DEVMODEW*>(input.data()),
        DM_IN_PROMPT | DM_OUT_BUFFER | (input.empty() ? 0 : DM_IN_BUFFER));
    qz::user::SetDialogResponder(nullptr);
    if (answer != IDOK) out.clear();
    return out;
  }
  // Printer Properties on a handle opened with `access`; TRUE when OK was pressed.
  BOOL Properties(ACCESS_MASK access, const std::function<void(HWND)>& person) {
    HANDLE h = nullptr;
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, access};
    EXPECT_TRUE(OpenPrinterW(const_cast<LPWSTR>(kPrinter), &h, &defaults));
    qz::user::SetDialogResponder(person);
    const BOOL ok = PrinterProperties(nullptr, h);
    qz::user::SetDialogResponder(nullptr);
    ClosePrinter(h);
    return ok;
  }
  qz::JobOptions Job(const std::string& name) {
    qz::JobOptions o;
    o.printerName = kPrinter;
    o.outputFile = root_.path() + "/jobs/" + name + ".prn";
    o.pages = 4;
    std::filesystem::create_directories(root_.path() + "/jobs");
    return o;
  }

  std::string port_;
};

// Landscape and long-edge duplex on the Setup page, four pages per sheet on the Layout
// page, OK: the DEVMODE says so; printed with it, the job asks for duplex in its setup
// and the journal player lays the pages out four to a side.
TEST_F(Sheets, SetupAndLayoutChoicesReachTheJob) {
  bool shown = false;
  const std::vector<BYTE> dm = Preferences([&](HWND sheet) {
    shown = true;
    HWND setup = ShowPage(sheet, u"Setup");
    ASSERT_NE(setup, nullptr);
    EXPECT_TRUE(Pick(GetDlgItem(setup, 1013), u"Landscape"));
    EXPECT_TRUE(Pick(GetDlgItem(setup, 1016), u"Long Edge"));
    HWND layout = ShowPage(sheet, u"Layout");
    ASSERT_NE(layout, nullptr);
    Click(GetDlgItem(layout, 3003));  // multiple pages per sheet
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(layout, 3022)));
    EXPECT_TRUE(Pick(GetDlgItem(layout, 3022), u"4 Left to Right"));
    Click(GetDlgItem(sheet, IDOK));
  });
  ASSERT_TRUE(shown);
  ASSERT_FALSE(dm.empty()) << "OK hands the settings back";
  const auto* ds = reinterpret_cast<const DocumentSettingsBlock*>(dm.data());
  EXPECT_EQ(ds->dmOrientation, DMORIENT_LANDSCAPE);
  EXPECT_EQ(ds->dmDuplex, DMDUP_VERTICAL);
  EXPECT_EQ(ds->iLayoutType, 2);
  EXPECT_EQ(ds->iMultiImage, 3) << "four pages, left to right";
  EXPECT_EQ(ds->iJFOption, 1) << "the journal player lays the pages out";

  const qz::JobOptions job = Job("nup");
  const qz::JobResult r = qz::PrintMarkedPages(job, dm, false, 120);
  ASSERT_TRUE(r.error.empty()) << r.error;
  const std::string bytes = qz::test::ReadHostFile(r.outputFile);
  EXPECT_NE(bytes.find("/Duplex true"), std::string::npos) << "the duplex request is in the job's setup";
  gs::Options options;
  options.device = gs::Device::Rgb;
  options.resolution = 12;
  const gs::Result g = gs::Run(bytes, options);
  EXPECT_TRUE(g.Clean()) << g.Describe();
  ASSERT_EQ(g.rasters.size(), 1u) << "four pages on one side";
  const gs::Raster& side = g.rasters[0];
  std::multiset<int> marks;
  for (double y : {0.25, 0.75})
    for (double x : {0.25, 0.75}) {
      const int px = int(x * side.width), py = int(y * side.height);
      marks.insert(player::SampleMarkFromColour(side.At(px, py, 0), side.At(px, py, 1), side.At(px, py, 2)));
    }
  EXPECT_EQ(marks, (std::multiset<int>{1, 2, 3, 4}));
}

// The sort buttons show the collation the application's DEVMODE asks for, and OK after
// another change hands it back: Group Copies is the one that does not collate.
TEST_F(Sheets, SortButtonsShowAndKeepTheJobsCollation) {
  for (const short collate : {DMCOLLATE_FALSE, DMCOLLATE_TRUE}) {
    SCOPED_TRACE(collate);
    std::vector<BYTE> in(size_t(DocumentPropertiesW(nullptr, nullptr, const_cast<LPWSTR>(kPrinter), nullptr, nullptr, 0)));
    ASSERT_EQ(DocumentPropertiesW(nullptr, nullptr, const_cast<LPWSTR>(kPrinter),
                                  reinterpret_cast<DEVMODEW*>(in.data()), nullptr, DM_OUT_BUFFER),
              IDOK);
    auto* dm = reinterpret_cast<DEVMODEW*>(in.data());
    dm->dmCopies = 3;
    dm->dmCollate = collate;
    dm->dmFields |= DM_COPIES | DM_COLLATE;
    const std::vector<BYTE> out = Preferences(
        [&](HWND sheet) {
          HWND setup = ShowPage(sheet, u"Setup");
          ASSERT_NE(setup, nullptr);
          EXPECT_EQ(IsDlgButtonChecked(setup, 1022), collate ? BST_CHECKED : BST_UNCHECKED) << "Sort Copies";
          EXPECT_EQ(IsDlgButtonChecked(setup, 1023), collate ? BST_UNCHECKED : BST_CHECKED) << "Group Copies";
          EXPECT_TRUE(Pick(GetDlgItem(setup, 1013), u"Landscape"));
          Click(GetDlgItem(sheet, IDOK));
        },
        in);
    ASSERT_FALSE(out.empty());
    const auto* ds = reinterpret_cast<const DocumentSettingsBlock*>(out.data());
    EXPECT_EQ(ds->dmCollate, collate);
    EXPECT_EQ(ds->iCollate, collate);
    EXPECT_EQ(ds->dmCopies, 3);
  }
}

// A watermark added from the Layout page's Add button: the list file holds it, the
// page's list shows it selected, and a job printed with the DEVMODE the sheet handed
// back shows its text.
TEST_F(Sheets, WatermarkAddedOnTheLayoutPagePrints) {
  const std::u16string mark = u"SHEETMARK";
  std::u16string listed;
  bool added = false;
  const std::vector<BYTE> dm = Preferences([&](HWND dialog) {
    if (!IsSheet(dialog)) {  // the add-on's Add dialog
      HWND text = GetDlgItem(dialog, 19002);
      ASSERT_NE(text, nullptr);
      Type(text, mark);
      added = true;
      Click(GetDlgItem(dialog, IDOK));
      return;
    }
    HWND layout = ShowPage(dialog, u"Layout");
    ASSERT_NE(layout, nullptr);
    Click(GetDlgItem(layout, 3027));
    listed = Selected(GetDlgItem(layout, 3025));
    Click(GetDlgItem(dialog, IDOK));
  });
  ASSERT_TRUE(added) << "Add opened the add-on's dialog";
  ASSERT_FALSE(dm.empty());
  EXPECT_EQ(listed, mark) << "the Layout page's list shows the new watermark";

  // The list file in the user's documents folder holds it.
  HMODULE language = LoadLibraryW((qz::PrinterDriverFolder() + u"\\QZ2PS3L.DLL").c_str());
  ASSERT_NE(language, nullptr);
  WCHAR path[MAX_PATH] = {};
  ASSERT_GT(WatermarkGetListPath(language, path, MAX_PATH), 0);
  FreeLibrary(language);
  const std::string list = qz::test::ReadHostFile(qz::HostPath(path));
  const std::string wide(reinterpret_cast<const char*>(mark.data()), mark.size() * 2);
  EXPECT_TRUE(list.find(qz::Narrow(mark)) != std::string::npos || list.find(wide) != std::string::npos) << list;

  const qz::JobResult r = qz::PrintMarkedPages(Job("watermark"), dm, false, 0);
  ASSERT_TRUE(r.error.empty()) << r.error;
  gs::Options options;
  options.device = gs::Device::Text;
  const gs::Result g = gs::Run(qz::test::ReadHostFile(r.outputFile), options);
  EXPECT_TRUE(g.Clean()) << g.Describe();
  EXPECT_NE(g.text.find(qz::Narrow(mark)), std::string::npos) << g.text;
}

// The SNMP page: an administrator's v3 user name and password are kept with the
// printer, the password never in clear; an ordinary user sees the page read-only.
TEST_F(Sheets, SnmpPageKeepsTheUserForAdministratorsOnly) {
  const std::u16string user = u"operator7", password = u"Pw-Secret.91";
  EXPECT_TRUE(Properties(PRINTER_ALL_ACCESS, [&](HWND sheet) {
    HWND snmp = ShowPage(sheet, u"SNMP");
    ASSERT_NE(snmp, nullptr);
    Click(GetDlgItem(snmp, 8002));  // version 3
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(snmp, 8010)));
    Type(GetDlgItem(snmp, 8010), user);
    Type(GetDlgItem(snmp, 8012), password);
    Click(GetDlgItem(sheet, IDOK));
  }));
  // Opened again, the page shows what was kept.
  std::u16string seenUser, seenPassword;
  bool readOnly = false;
  Properties(PRINTER_ALL_ACCESS, [&](HWND sheet) {
    HWND snmp = ShowPage(sheet, u"SNMP");
    ASSERT_NE(snmp, nullptr);
    seenUser = Text(GetDlgItem(snmp, 8010));
    seenPassword = Text(GetDlgItem(snmp, 8012));
    Click(GetDlgItem(sheet, IDCANCEL));
  });
  EXPECT_EQ(seenUser, user);
  EXPECT_EQ(seenPassword, password);
  // The machine's stores never hold the password in clear.
  const std::string clearWide(reinterpret_cast<const char*>(password.data()), password.size() * 2);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root_.path())) {
    if (!entry.is_regular_file()) continue;
    const std::string bytes = qz::test::ReadHostFile(entry.path().string());
    EXPECT_EQ(bytes.find(clearWide), std::string::npos) << entry.path();
    EXPECT_EQ(bytes.find(qz::Narrow(password)), std::string::npos) << entry.path();
  }
  // An ordinary user: the page is read-only, and nothing typed is kept.
  Properties(PRINTER_ACCESS_USE, [&](HWND sheet) {
    HWND snmp = ShowPage(sheet, u"SNMP");
    ASSERT_NE(snmp, nullptr);
    readOnly = !IsWindowEnabled(GetDlgItem(snmp, 8010)) && !IsWindowEnabled(GetDlgItem(snmp, 8001));
    Type(GetDlgItem(snmp, 8010), u"intruder");
    Click(GetDlgItem(sheet, IDOK));
  });
  EXPECT_TRUE(readOnly);
  Properties(PRINTER_ALL_ACCESS, [&](HWND sheet) {
    seenUser = Text(GetDlgItem(ShowPage(sheet, u"SNMP"), 8010));
    Click(GetDlgItem(sheet, IDCANCEL));
  });
  EXPECT_EQ(seenUser, user);
}

// The Device page shows the halftone frequency and angle, kept in tenths, in lines per
// inch and degrees; a value changed there is kept in tenths. An ordinary user's page is
// read-only down to its unit list and Restore Defaults.
TEST_F(Sheets, DevicePageShowsHalftoneInItsUnits) {
  EXPECT_TRUE(Properties(PRINTER_ALL_ACCESS, [&](HWND sheet) {
    HWND device = ShowPage(sheet, u"Device");
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(Text(GetDlgItem(device, 7003)), u"75.0");
    EXPECT_EQ(Text(GetDlgItem(device, 7006)), u"15.0");
    EXPECT_EQ(Selected(GetDlgItem(device, 7009)), u"Inches");
    Click(GetDlgItem(device, 7001));
    ASSERT_TRUE(IsWindowEnabled(GetDlgItem(device, 7003)));
    // One step up on the spinner: a whole line per inch.
    SetFocus(GetDlgItem(device, 7003));
    qz::user::PressKey(VK_UP);
    qz::user::PumpMessages();
    EXPECT_EQ(Text(GetDlgItem(device, 7003)), u"76.0");
    Click(GetDlgItem(sheet, IDOK));
  }));
  std::u16string frequency;
  bool readOnly = false;
  Properties(PRINTER_ACCESS_USE, [&](HWND sheet) {
    HWND device = ShowPage(sheet, u"Device");
    ASSERT_NE(device, nullptr);
    frequency = Text(GetDlgItem(device, 7003));
    readOnly = !IsWindowEnabled(GetDlgItem(device, 7009)) && !IsWindowEnabled(GetDlgItem(device, 300)) &&
               !IsWindowEnabled(GetDlgItem(device, 7003));
    Click(GetDlgItem(sheet, IDCANCEL));
  });
  EXPECT_EQ(frequency, u"76.0");
  EXPECT_TRUE(readOnly);
}

// Restore Defaults on each page brings back the model's defaults.
TEST_F(Sheets, RestoreDefaultsGivesTheModelsDefaults) {
  const std::vector<BYTE> defaults = Preferences([](HWND sheet) { Click(GetDlgItem(sheet, IDOK)); });
  ASSERT_FALSE(defaults.empty());
  const std::vector<BYTE> dm = Preferences([&](HWND sheet) {
    HWND setup = ShowPage(sheet, u"Setup");
    EXPECT_TRUE(Pick(GetDlgItem(setup, 1013), u"Landscape"));
    EXPECT_TRUE(Pick(GetDlgItem(setup, 1016), u"Short Edge"));
    Click(GetDlgItem(setup, 300));
    EXPECT_EQ(Selected(GetDlgItem(setup, 1013)), u"Portrait");
    HWND layout = ShowPage(sheet, u"Layout");
    Click(GetDlgItem(layout, 3003));
    EXPECT_TRUE(Pick(GetDlgItem(layout, 3022), u"9"));
    Click(GetDlgItem(layout, 300));
    EXPECT_EQ(SendMessageW(GetDlgItem(layout, 3001), BM_GETCHECK, 0, 0), BST_CHECKED) << "standard layout";
    HWND quality = ShowPage(sheet, u"Quality");
    Click(GetDlgItem(quality, 5004));  // mirror
    Click(GetDlgItem(quality, 300));
    Click(GetDlgItem(sheet, IDOK));
  });
  ASSERT_FALSE(dm.empty());
  const auto* a = reinterpret_cast<const DocumentSettingsBlock*>(dm.data());
  const auto* b = reinterpret_cast<const DocumentSettingsBlock*>(defaults.data());
  EXPECT_EQ(a->dmOrientation, b->dmOrientation);
  EXPECT_EQ(a->dmDuplex, b->dmDuplex);
  EXPECT_EQ(a->iLayoutType, b->iLayoutType);
  EXPECT_EQ(a->iMultiImage, b->iMultiImage);
  EXPECT_EQ(a->fMirror, b->fMirror);
}

// The Layout page's Load Overlay button: the file the person picks is the document's
// overlay in the DEVMODE handed back, shown in the page's field; a second click unloads it.
TEST_F(Sheets, LoadOverlayPicksTheDocumentsOverlayFile) {
  const std::string file = root_.path() + "/c/forms/letterhead.eps";
  std::filesystem::create_directories(root_.path() + "/c/forms");
  { std::ofstream(file) << "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\n"; }
  const std::u16string windowsPath = u"C:\\forms\\letterhead.eps";
  qz::user::SetCommonDialogResponder([&](qz::user::CommonDialog kind, void* record) {
    if (kind != qz::user::CommonDialog::Open) return false;
    auto* ofn = static_cast<OPENFILENAMEW*>(record);
    lstrcpynW(ofn->lpstrFile, windowsPath.c_str(), int(ofn->nMaxFile));
    return true;
  });
  std::u16string shown, label;
  std::vector<BYTE> dm = Preferences([&](HWND sheet) {
    HWND layout = ShowPage(sheet, u"Layout");
    ASSERT_NE(layout, nullptr);
    Click(GetDlgItem(layout, 3044));
    shown = Text(GetDlgItem(layout, 3046));
    label = Text(GetDlgItem(layout, 3044));
    Click(GetDlgItem(sheet, IDOK));
  });
  qz::user::SetCommonDialogResponder(nullptr);
  ASSERT_FALSE(dm.empty());
  EXPECT_EQ(shown, windowsPath);
  EXPECT_EQ(label, u"Cancel Load Overla&y");
  const auto* ds = reinterpret_cast<const DocumentSettingsBlock*>(dm.data());
  EXPECT_EQ(ds->iMacroID, 1);
  EXPECT_EQ(std::u16string(ds->szMacro), windowsPath);

  // Opened with that DEVMODE, the page shows the file; the button unloads it.
  dm = Preferences(
      [&](HWND sheet) {
        HWND layout = ShowPage(sheet, u"Layout");
        shown = Text(GetDlgItem(layout, 3046));
        Click(GetDlgItem(layout, 3044));
        label = Text(GetDlgItem(layout, 3044));
        Click(GetDlgItem(sheet, IDOK));
      },
      dm);
  ASSERT_FALSE(dm.empty());
  EXPECT_EQ(shown, windowsPath);
  EXPECT_EQ(label, u"Load Overla&y ...");
  EXPECT_EQ(reinterpret_cast<const DocumentSettingsBlock*>(dm.data())->iMacroID, 0);
}

// The Quality page's PostScript Settings button opens its dialog once per click; the
// bitmap compression box there reaches the DEVMODE handed back.
TEST_F(Sheets, PostScriptSettingsOpenFromTheQualityPage) {
  const std::vector<BYTE> before = Preferences([](HWND sheet) { Click(GetDlgItem(sheet, IDOK)); });
  ASSERT_FALSE(before.empty());
  int opened = 0;
  const std::vector<BYTE> dm = Preferences([&](HWND dialog) {
    if (!IsSheet(dialog)) {
      ++opened;
      ASSERT_NE(GetDlgItem(dialog, 7503), nullptr);
      Click(GetDlgItem(dialog, 7503));
      Click(GetDlgItem(dialog, IDOK));
      return;
    }
    HWND quality = ShowPage(dialog, u"Quality");
    ASSERT_NE(quality, nullptr);
    Click(GetDlgItem(quality, 5018));
    Click(GetDlgItem(quality, 5004));  // another change opens nothing more
    Click(GetDlgItem(dialog, IDOK));
  });
  EXPECT_EQ(opened, 1);
  ASSERT_FALSE(dm.empty());
  EXPECT_NE(reinterpret_cast<const DocumentSettingsBlock*>(dm.data())->fCompressBitmaps,
            reinterpret_cast<const DocumentSettingsBlock*>(before.data())->fCompressBitmaps);
}

// The pictures and the listing of the real sheet: every page, its controls of the UI
// core's own classes, and the working settings' values; a setting handed in through
// the DEVMODE shows in both.
TEST_F(Sheets, PicturesAndListingShowTheWorkingSettings) {
  std::string error;
  const std::string plain = root_.path() + "/pictures/plain";
  const auto pages = qz::WriteSheetPictures(kPrinter, qz::SheetKind::Preferences, plain, nullptr, &error);
  ASSERT_EQ(pages.size(), 5u) << error;
  const std::vector<std::string> titles = {"Setup", "Paper", "Layout", "Fonts", "Quality"};
  for (size_t i = 0; i < pages.size(); ++i) {
    EXPECT_EQ(pages[i].title, titles[i]);
    EXPECT_TRUE(std::filesystem::exists(pages[i].picture)) << pages[i].picture;
  }
  auto find = [](const std::vector<qz::SheetPageState>& p, size_t page, int id) {
    for (const auto& c : p[page].controls)
      if (c.id == id) return c;
    return qz::SheetControlState{};
  };
  EXPECT_EQ(find(pages, 0, 1013).value, "Portrait");
  EXPECT_EQ(find(pages, 0, 1021).className, "QZ2PS3C_4_1_2_31_Spinner") << "the core's own spinner";
  EXPECT_EQ(find(pages, 2, 3004).className, "QZ2PS3C_4_1_2_31_Page") << "the core's own preview";

  std::vector<BYTE> in(size_t(DocumentPropertiesW(nullptr, nullptr, const_cast<LPWSTR>(kPrinter), nullptr, nullptr, 0)));
  ASSERT_EQ(DocumentPropertiesW(nullptr, nullptr, const_cast<LPWSTR>(kPrinter), reinterpret_cast<DEVMODEW*>(in.data()),
                                nullptr, DM_OUT_BUFFER),
            IDOK);
  auto* dm = reinterpret_cast<DEVMODEW*>(in.data());
  dm->dmOrientation = DMORIENT_LANDSCAPE;
  dm->dmFields |= DM_ORIENTATION;
  const std::string turned = root_.path() + "/pictures/turned";
  const auto landscape = qz::WriteSheetPictures(kPrinter, qz::SheetKind::Preferences, turned, dm, &error);
  ASSERT_EQ(landscape.size(), 5u) << error;
  EXPECT_EQ(find(landscape, 0, 1013).value, "Landscape");
  EXPECT_NE(qz::test::ReadHostFile(landscape[0].picture), qz::test::ReadHostFile(pages[0].picture));
  const std::string listing = qz::test::ReadHostFile(turned + "/preferences.txt");
  EXPECT_NE(listing.find("[Setup]"), std::string::npos);
  EXPECT_NE(listing.find("= Landscape"), std::string::npos);

  const auto device = qz::WriteSheetPictures(kPrinter, qz::SheetKind::Properties, root_.path() + "/pictures/device",
                                             nullptr, &error);
  ASSERT_EQ(device.size(), 3u) << error;
  EXPECT_EQ(device[2].title, "SNMP");
}

// A list's value as the sheet shows it when it opens again with the DEVMODE handed back.
const qz::SheetControlState* Shown(const std::vector<qz::SheetPageState>& pages, const std::string& title, int id) {
  for (const auto& p : pages)
    if (p.title == title)
      for (const auto& c : p.controls)
        if (c.id == id) return &c;
  return nullptr;
}

// A change the DEVMODE handed back holds is no note: each paper with its size in
// brackets, as the list offers it or in another case (the list finds either), is kept
// and said nowhere. A change it does not hold is said, quoting what the sheet shows
// whole: the download format is the printer's, which the DEVMODE does not hold.
TEST_F(Sheets, ANoteSaysAChangeNotKeptInTheSheetsOwnWords) {
  std::string error;
  const auto plain = qz::WriteSheetPictures(kPrinter, qz::SheetKind::Preferences, root_.path() + "/notes/plain",
                                            nullptr, &error);
  const qz::SheetControlState* list = Shown(plain, "Paper", 2002);
  ASSERT_NE(list, nullptr) << error;
  std::vector<std::string> papers;
  for (const std::string& paper : list->choices)
    if (paper.find(" (") != std::string::npos) papers.push_back(paper);
  ASSERT_GE(papers.size(), 10u);
  papers.push_back("a3 (297 X 420 MM)");
  int n = 0;
  for (const std::string& paper : papers) {
    SCOPED_TRACE(paper);
    const std::vector<qz::SheetChange> changes = {{"Paper", 2002, paper, 2}};
    std::vector<BYTE> devmode;
    std::vector<std::string> notes;
    const auto pages = qz::WriteSheetPictures(kPrinter, qz::SheetKind::Preferences,
                                              root_.path() + "/notes/" + std::to_string(++n), nullptr, &changes,
                                              &devmode, &error, &notes);
    const qz::SheetControlState* shown = Shown(pages, "Paper", 2002);
    ASSERT_NE(shown, nullptr) << error;
    EXPECT_TRUE(qz::EqualsNoCase(qz::Widen(shown->value), qz::Widen(paper))) << shown->value;
    EXPECT_TRUE(notes.empty()) << notes.front();
  }
  const std::vector<qz::SheetChange> changes = {{"Fonts", 4001, "Bitmap (Type 3)", 2}};
  std::vector<BYTE> devmode;
  std::vector<std::string> notes;
  ASSERT_FALSE(qz::WriteSheetPictures(kPrinter, qz::SheetKind::Preferences, root_.path() + "/notes/format", nullptr,
                                      &changes, &devmode, &error, &notes)
                   .empty())
      << error;
  EXPECT_EQ(notes, std::vector<std::string>{"line 2: control 4001 shows \"Adobe (Type 1)\" in the DEVMODE handed "
                                            "back, not \"Bitmap (Type 3)\": the sheet's rules changed it on OK"});
}

// The model's rule ties a paper source to the paper it holds: a drawer chosen after a
// paper it does not hold takes its own, and the refusal names the rule. Auto Select,
// which the list already shows, changes nothing; the Bypass Feeder takes any paper.
// Every source the list offers against three papers.
TEST_F(Sheets, APaperSourceTakesThePaperItHolds) {
  std::string error;
  const auto plain = qz::WriteSheetPictures(kPrinter, qz::SheetKind::Preferences, root_.path() + "/sources/plain",
                                            nullptr, &error);
  const qz::SheetControlState* sources = Shown(plain, "Paper", 2007);
  ASSERT_NE(sources, nullptr) << error;
  ASSERT_EQ(sources->value, "Auto Select");
  ASSERT_EQ(sources->choices, (std::vector<std::string>{"Auto Select", "Upper Drawer", "Lower Drawer",
                                                        "1st Pedestal", "2nd Pedestal", "Bypass Feeder"}));
  // The drawers and pedestals hold Letter, as the printer is installed.
  const std::string letter = "Letter (8\u00bd x 11 in)";
  int n = 0;
  for (const std::string& source : sources->choices)
    for (const std::string& paper : {std::string("A3 (297 x 420 mm)"), std::string("A4 (210 x 297 mm)"), letter}) {
      SCOPED_TRACE(source + " " + paper);
      const bool kept = source == "Auto Select" || source == "Bypass Feeder" || paper == letter;
      const std::vector<qz::SheetChange> changes = {{"Paper", 2002, paper, 2}, {"Paper", 2007, source, 3}};
      std::vector<BYTE> devmode;
      error.clear();
      const auto pages = qz::WriteSheetPictures(kPrinter, qz::SheetKind::Preferences,
                                                root_.path() + "/sources/" + std::to_string(++n), nullptr, &changes,
                                                &devmode, &error);
      EXPECT_EQ(pages.empty(), !kept) << error;
      if (kept) {
        EXPECT_EQ(Shown(pages, "Paper", 2002)->value, paper);
        EXPECT_EQ(Shown(pages, "Paper", 2007)->value, source);
      } else {
        EXPECT_EQ(error, "line 2: control 2002 does not keep \"" + paper + "\": another change made it \"" + letter +
                             "\": a paper source chosen after the paper takes the paper it holds (Auto Select the "
                             "country's own paper, a drawer the paper set for it on the printer's Options page); only "
                             "the Bypass Feeder takes any paper; the sheet was cancelled");
      }
    }
  // From the paper's side: a paper the drawer does not hold makes the source Auto Select.
  const std::vector<qz::SheetChange> changes = {{"Paper", 2007, "Upper Drawer", 2},
                                                {"Paper", 2002, "A3 (297 x 420 mm)", 3}};
  std::vector<BYTE> devmode;
  error.clear();
  EXPECT_TRUE(qz::WriteSheetPictures(kPrinter, qz::SheetKind::Preferences, root_.path() + "/sources/drawer", nullptr,
                                     &changes, &devmode, &error)
                  .empty());
  EXPECT_EQ(error, "line 2: control 2007 does not keep \"Upper Drawer\": another change made it \"Auto Select\": a "
                   "paper chosen after the paper source that the source does not hold makes the source Auto Select; "
                   "only the Bypass Feeder takes any paper; the sheet was cancelled");
}

// qzprint's road to the same pictures.
TEST(SheetPicturesCommand, PreferencesAndProperties) {
  qz::test::TempRoot root;
  for (const char* option : {"--preferences-png", "--properties-png"}) {
    const std::string folder = root.path() + "/" + (option + 2);
    const auto run = qz::test::QzPrint({option, folder}, root.path());
    ASSERT_EQ(run.status, 0) << run.output;
    const bool prefs = std::string(option) == "--preferences-png";
    const std::string listing = qz::test::ReadHostFile(folder + (prefs ? "/preferences.txt" : "/properties.txt"));
    for (const char* page : prefs ? std::vector<const char*>{"Setup", "Paper", "Layout", "Fonts", "Quality"}
                                  : std::vector<const char*>{"Options", "Device", "SNMP"}) {
      EXPECT_NE(listing.find(std::string("[") + page + "]"), std::string::npos) << page << "\n" << listing;
      EXPECT_TRUE(std::filesystem::exists(folder + "/" + page + ".png")) << page;
    }
    EXPECT_EQ(run.output.find("Printed"), std::string::npos) << "nothing is printed";
  }
}

// The line of a listing that shows control `id`.
std::string ListedControl(const std::string& listing, const std::string& id) {
  const size_t at = listing.find("  " + id + "  ");
  return at == std::string::npos ? std::string() : listing.substr(at, listing.find('\n', at) - at);
}

// Printer Properties whose settings the printer cannot keep (a full disk, a registry
// database that cannot be written) end with the cause and the database named and exit
// 1; the printer keeps what it had, and the sheet shows it again.
TEST(SheetPicturesCommand, PropertiesThePrinterCannotKeepAreNamed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: a small file system and a read-only file are mounted";
  qz::test::TempRoot root;
  const std::string base = root.path(), registry = base + "/registry", database = registry + "/registry.db";
  auto run = qz::test::QzPrint({"--properties-png", base + "/before"}, base);
  ASSERT_EQ(run.status, 0) << run.output;
  const std::string before = ListedControl(qz::test::ReadHostFile(base + "/before/properties.txt"), "6003");
  ASSERT_FALSE(before.empty());
  ASSERT_EQ(before.find("Saddle Stitch Finisher"), std::string::npos) << before;
  const std::string changes = base + "/options.txt";
  std::ofstream(changes) << "[Options]\n6003=Saddle Stitch Finisher\n";
  struct Case {
    const char* what;
    std::function<std::string()> spoil;  // keeps the database from being written; why it could not
    std::string mount;                   // what is unmounted afterwards
    std::string words;
  };
  const std::string filler = registry + "/filler";
  const std::vector<Case> cases = {
      {"a full disk",
       [&] {
         // The registry's files on a small file system of their own, filled to the last byte.
         const std::string saved = base + "/saved";
         std::filesystem::copy(registry, saved);
         if (::mount("qztest", registry.c_str(), "tmpfs", 0, "size=256k,mode=0700") != 0)
           return std::string("a tmpfs cannot be mounted here: ") + std::strerror(errno);
         std::filesystem::copy(saved, registry, std::filesystem::copy_options::overwrite_existing);
         // The database is opened there once (a first opener checks it) before the disk fills.
         if (const auto opened = qz::test::QzPrint({"--list-bins"}, base); opened.status != 0)
           return "the root does not work on a small file system: " + opened.output;
         const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
         const char block[1024] = {};
         while (fd >= 0 && ::write(fd, block, sizeof block) > 0) {
         }
         ::close(fd);
         return std::string();
       },
       registry, "There is not enough space on the disk. (error 112)"},
      {"a read-only database",
       [&] {
         if (::mount(database.c_str(), database.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
             ::mount(nullptr, database.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
           return std::string("a read-only bind mount cannot be made here: ") + std::strerror(errno);
         return std::string();
       },
       database, "The configuration registry key could not be written. (error 1013): " + database},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (const std::string why = c.spoil(); !why.empty()) GTEST_SKIP() << why;
    run = qz::test::QzPrint({"--properties-png", base + "/set", "--properties-set", changes}, base);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_EQ(run.output.find("Changes taken"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("qzprint: --properties-set " + changes + ": the printer did not keep the changes: " +
                              c.words),
              std::string::npos)
        << run.output;
    // The printer shows (and its next job takes) what it had.
    std::filesystem::remove(filler);
    run = qz::test::QzPrint({"--properties-png", base + "/after"}, base);
    ::umount2(c.mount.c_str(), MNT_DETACH);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(ListedControl(qz::test::ReadHostFile(base + "/after/properties.txt"), "6003"), before);
  }
}

// A dialog the sheet opens that refuses the answers it was given (a pass phrase that
// breaks the policy) shows again; it is not answered again: the sheet ends, cancelled,
// with the refusal named and exit 1, and a pass phrase it takes is kept.
TEST(SheetPicturesCommand, ARefusedAnswerEndsTheSheet) {
  qz::test::TempRoot root;
  const std::string base = root.path();
  struct Case {
    const char* phrase;
    int status;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"abc", 1, ": line 5: \"Passphrase\" refused the answers; the sheet was cancelled"},
      {"Ab3$kL9z", 0, "Changes taken: the DEVMODE is "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phrase);
    const std::string changes = base + "/secure.txt";
    std::ofstream(changes) << "[Setup]\n1001=Private Print\n1039=1\n[Passphrase]\n4113=" << c.phrase << "\n4114="
                           << c.phrase << "\n1=click\n";
    const auto run = qz::test::QzPrint({"--preferences-png", base + "/pictures", "--preferences-set", changes}, base);
    EXPECT_EQ(run.status, c.status) << run.output;
    EXPECT_NE(run.output.find(c.line), std::string::npos) << run.output;
    EXPECT_LT(qz::test::Count(run.output, "Pass phrase does not meet the security policy"), 2u) << "answered once";
  }
}

// qzprint's sheets show the job options' settings, take a person's changes from a file
// and hand back the DEVMODE, which prints: the paper type chosen by its button reaches
// the job's PostScript; the inserter, offered once the Printer Properties say one is
// installed, asks for its paper and the answers come back in the DEVMODE.
TEST(SheetPicturesCommand, ChangesOnTheSheetPrint) {
  qz::test::TempRoot root;
  const std::string base = root.path();
  auto write = [&](const std::string& name, const std::string& text) {
    std::ofstream(base + "/" + name, std::ios::binary) << text;
    return base + "/" + name;
  };
  // The job options reach the pictures.
  auto run = qz::test::QzPrint({"--preferences-png", base + "/a3", "--paper", "a3", "--copies", "3"}, base);
  ASSERT_EQ(run.status, 0) << run.output;
  std::string listing = qz::test::ReadHostFile(base + "/a3/preferences.txt");
  EXPECT_NE(listing.find("2002  ComboBox  \"A3 (297 x 420 mm)\""), std::string::npos) << listing;
  EXPECT_NE(listing.find("1020  Edit  \"3\""), std::string::npos) << listing;
  EXPECT_NE(listing.find("2006  Button  \"Paper &Source\"  = 1"), std::string::npos) << "the printer's choice shows";

  // A changes file larger than any is refused in words, not cut.
  const std::string huge = write("huge.txt", "[Paper]\n" + std::string(size_t(1) << 20, ';'));
  run = qz::test::QzPrint({"--preferences-png", base + "/huge", "--preferences-set", huge}, base);
  EXPECT_EQ(run.status, 2) << run.output;
  EXPECT_NE(run.output.find(huge + " holds 1,048,584 bytes, more than a changes file can be (1 MiB)"), std::string::npos)
      << run.output;

  // No inserter installed: the cover list does not offer it.
  const std::string cover = write("cover.txt", "[Paper]\n2011=1\n2013=Inserter\n");
  run = qz::test::QzPrint({"--preferences-png", base + "/none", "--preferences-set", cover}, base);
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.output.find("offers no \"Inserter\""), std::string::npos) << run.output;

  // The administrator installs a finisher with its inserter.
  run = qz::test::QzPrint({"--properties-png", base + "/options", "--properties-set",
                           write("options.txt", "[Options]\n6003=Saddle Stitch Finisher\n6007=1\n")},
                          base);
  ASSERT_EQ(run.status, 0) << run.output;

  const std::string changes = write("changes.txt",
                                    "[Paper]\n2004=1\n2005=Transparency\n2011=1\n2013=Inserter\n"
                                    "[Inserter Unit Paper Size]\n4098=A3\n1008=1\n");
  run = qz::test::QzPrint({"--preferences-png", base + "/set", "--preferences-set", changes}, base);
  ASSERT_EQ(run.status, 0) << run.output;
  listing = qz::test::ReadHostFile(base + "/set/preferences.txt");
  EXPECT_NE(listing.find("2007  ComboBox  \"Auto Select\"  = Auto Select (disabled)"), std::string::npos) << listing;
  EXPECT_NE(listing.find("[Inserter Unit Paper Size]"), std::string::npos) << "the prompt ran from the sheet";
  EXPECT_NE(listing.find("4099  Static  \"A3 (297 x 420 mm)\""), std::string::npos) << listing;
  // Every text of the pages and of the prompt they opened shows whole.
  EXPECT_EQ(listing.find("(text cut)"), std::string::npos) << listing;
  const std::string properties = qz::test::ReadHostFile(base + "/options/properties.txt");
  EXPECT_EQ(properties.find("(text cut)"), std::string::npos) << properties;
  const std::string bytes = qz::test::ReadHostFile(base + "/set/preferences.devmode");
  ASSERT_GE(bytes.size(), sizeof(DocumentSettingsBlock));
  DocumentSettingsBlock dm;
  std::memcpy(&dm, bytes.data(), sizeof dm);
  EXPECT_EQ(dm.iPaperTypeOrSrc, 1);
  EXPECT_EQ(dm.iPaperType, 1) << "Transparency";
  EXPECT_EQ(dm.iFrontCover, 1);
  EXPECT_EQ(dm.iFrontCoverSrc, 7) << "the inserter";
  EXPECT_EQ(dm.iInserterUnitPaperSelected, 6) << "A3";
  EXPECT_EQ(dm.bInsertInverted, 1);

  // Printed with that DEVMODE: the job asks for the paper type, not a tray.
  const std::string job = base + "/typed.prn";
  run = qz::test::QzPrint({"--devmode", base + "/set/preferences.devmode", "--output", job, "--pages", "1"}, base);
  ASSERT_EQ(run.status, 0) << run.output;
  const std::string ps = qz::test::ReadHostFile(job);
  EXPECT_NE(ps.find("/MediaType (Transparency)"), std::string::npos);
  EXPECT_EQ(ps.find("/MediaPosition"), std::string::npos) << "no tray is named";
  const gs::Result g = gs::Run(ps);
  EXPECT_TRUE(g.Clean()) << g.Describe();
  EXPECT_EQ(g.pages, 2) << "the front cover, then the page";

  // A DEVMODE file that is not one is refused, and goes without the options it replaces.
  run = qz::test::QzPrint({"--devmode", write("short.devmode", std::string(100, 'x'))}, base);
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.output.find("is not a DEVMODE"), std::string::npos) << run.output;
  run = qz::test::QzPrint({"--devmode", base + "/set/preferences.devmode", "--paper", "a4"}, base);
  EXPECT_EQ(run.status, 2);

  // A DEVMODE's print to file is a user's output as --output is, judged when the job is
  // written: the root's files and the DEVMODE itself are refused
  // and left as they were; a file that may be written is the "Job file:".
  // (The root's link to the player's module is tried on a copy of the build's files,
  // in the platform's tests.)
  struct Named {
    std::u16string name;  // szFileName
    std::string file;     // the host file that keeps its bytes, or the file written
    bool written;
    bool booklet = false;  // delivered by the journal player, in a process of its own
  };
  const std::string devmode = base + "/to-file.devmode";
  auto windows = [](const std::string& host) {
    std::u16string name = u"Z:" + qz::Widen(host);
    for (char16_t& c : name)
      if (c == u'/') c = u'\\';
    return name;
  };
  const Named named[] = {
      {windows(base + "/registry/registry.db"), base + "/registry/registry.db", false},
      {windows(base + "/install.lock"), base + "/install.lock", false},
      {windows(base + "/security/machine.key"), base + "/security/machine.key", false},
      {u"c:\\windows\\WIN.INI", base + "/c/WINDOWS/WIN.INI", false},
      {windows(devmode), devmode, false},
      // The command's inputs are handed to the player with its journal.
      {windows(devmode), devmode, false, true},
      {windows(base + "/Typed.prn"), base + "/Typed.prn", true},
  };
  for (const Named& n : named) {
    SCOPED_TRACE(qz::Narrow(n.name) + (n.booklet ? " (a booklet)" : ""));
    std::string bytes = qz::test::ReadHostFile(base + "/set/preferences.devmode");
    ASSERT_GE(bytes.size(), sizeof(DocumentSettingsBlock));
    DocumentSettingsBlock settings;
    std::memcpy(&settings, bytes.data(), sizeof settings);
    settings.iOutputDestination = 2;
    if (n.booklet) {
      settings.iJFOption = 2;
      settings.iLayoutType = 1;
    }
    std::memset(settings.szFileName, 0, sizeof settings.szFileName);
    std::memcpy(settings.szFileName, n.name.data(), n.name.size() * sizeof(WCHAR));
    std::memcpy(bytes.data(), &settings, sizeof settings);
    write("to-file.devmode", bytes);
    if (::access(n.file.c_str(), F_OK) != 0 && !n.written) write(n.file.substr(base.size() + 1), "kept");
    const std::string before = qz::test::ReadHostFile(n.file);
    run = qz::test::QzPrint({"--devmode", devmode, "--pages", "1", "--no-render"}, base);
    if (n.written) {
      ASSERT_EQ(run.status, 0) << run.output;
      EXPECT_NE(run.output.find("Job file: " + n.file), std::string::npos) << run.output;
      EXPECT_NE(qz::test::ReadHostFile(n.file).find("%!PS"), std::string::npos);
      EXPECT_EQ(qz::test::ReadHostFile(base + "/typed.prn"), ps) << "another letter case is another file";
    } else {
      EXPECT_NE(run.status, 0) << run.output;
      EXPECT_EQ(qz::test::ReadHostFile(n.file), before);
      EXPECT_EQ(run.output.find("Printed"), std::string::npos) << run.output;
    }
  }
}

}  // namespace
