// Conditional pictures and icons, text fields and file-name fields on real controls of a
// page that routes their commands to the framework, with the UI DLL's table behind the
// sheet; the file dialogs answered by the platform's common-dialog responder.
#include <commdlg.h>
#include <qz/platform.h>
#include <qz/user.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "CoreWindowClass.h"
#include "FuncTable.h"
#include "ImageStrip.h"
#include "LegacyLook.h"
#include "PictureTypes.h"
#include "RoutedTypeSheet.h"
#include "TextFields.h"
#include "mdlib/ConditionScript.h"

namespace uicore::test {
namespace {

constexpr DWORD kCtl = 500;
constexpr LONG kValue = Ss(4);
constexpr LONG kSwitch = Ss(8);
constexpr LONG kText = Ss(64);
const INT32 kWhenOne[] = {kSwitch, 1, OpEq, OpEnd};
const auto* const kIfOne = reinterpret_cast<const ConditionScript*>(kWhenOne);

class TextTypesTest : public RoutedTypeSheet {
 protected:
  void SetUp() override {
    RoutedTypeSheet::SetUp();
    icons_ = LoadLibraryW(qz::test::TestModulePath(u"QzPictureIcons.so").c_str());
    ASSERT_NE(icons_, nullptr);
    state_->hResourceModule = icons_;
  }
  void TearDown() override {
    qz::user::SetCommonDialogResponder(nullptr);
    RoutedTypeSheet::TearDown();
    if (icons_ != nullptr) FreeLibrary(icons_);
  }
  std::u16string Setting(LONG location = kText) {
    std::u16string text;
    const BYTE* at = GetWorkingPtr(state_, location);
    for (char16_t c; std::memcpy(&c, at, 2), c != 0; at += 2) text += c;
    return text;
  }
  void SetSetting(const std::u16string& text, LONG location = kText, BYTE* block = nullptr) {
    BYTE* at = block != nullptr ? block + ResolveSettingLocation(location, state_) : GetWorkingPtr(state_, location);
    std::memcpy(at, text.c_str(), 2 * (text.size() + 1));
  }
  // The pixels a static shows for an icon of the test module (or `from`).
  std::vector<uint32_t> IconPicture(DWORD id, HMODULE from = nullptr) {
    HWND reference = Child(u"Static", 9999, u"", WS_VISIBLE | SS_ICON, 200, 200, 32, 32);
    SendMessageW(reference, STM_SETICON,
                 reinterpret_cast<WPARAM>(LoadIconW(from ? from : icons_, MAKEINTRESOURCEW(id))), 0);
    std::vector<uint32_t> pixels = qz::user::RenderWindow(reference).pixels;
    DestroyWindow(reference);
    return pixels;
  }
  HMODULE icons_ = nullptr;
};

// ---------------------------------------------------------------- pictures and icons

TEST_F(TextTypesTest, ConditionalIconsShowTheFirstHoldingOptionOrTheDefault) {
  HWND icon = Child(u"Static", kCtl, u"", WS_VISIBLE | SS_ICON, 10, 10, 32, 32);
  const ItemOption options[] = {{700, nullptr}, {701, kIfOne}};
  ItemRecord item = Item(kTypeConditionalIcon, kCtl, kValue);
  item.dwOptionCount = 2;
  item.pOptions = options;
  InitItem(page_, &item, state_, TRUE);
  EXPECT_EQ(GetPropW(icon, kDefaultPictureProp), reinterpret_cast<HANDLE>(700));
  InitItem(page_, &item, state_, FALSE);
  EXPECT_EQ(GetWorkingInt(state_, kValue), -1);
  EXPECT_EQ(qz::user::RenderWindow(icon).pixels, IconPicture(700));
  SetWorkingInt(state_, kSwitch, 1);
  UpdateItem(page_, &item, state_);
  EXPECT_EQ(GetWorkingInt(state_, kValue), 1);
  EXPECT_EQ(qz::user::RenderWindow(icon).pixels, IconPicture(701));
  EXPECT_NE(IconPicture(700), IconPicture(701));

  // A click on the icon counts as a change; destroying the item takes its default away.
  EXPECT_EQ(OnItemCommand(page_, &item, state_, kCtl, STN_CLICKED, 0), 1);
  EXPECT_EQ(OnItemCommand(page_, &item, state_, kCtl + 1, STN_CLICKED, 0), 0);
  DestroyItem(page_, &item, state_);
  EXPECT_EQ(GetPropW(icon, kDefaultPictureProp), nullptr);
}

// Ids from 64000 on name the sheet modules' icon 32000 lower, else the common
// property-sheet library's icon of the id itself.
TEST_F(TextTypesTest, LargeIconIdsFallBackToTheCommonPropertySheetLibrary) {
  const std::string system = qz::HostPath(qz::SystemDirectory());
  std::filesystem::create_directories(system);
  std::filesystem::copy_file(qz::test::TestModuleDir() + "/QzFakeCompstui.so", system + "/COMPSTUI.so",
                             std::filesystem::copy_options::overwrite_existing);
  HMODULE common = LoadLibraryW(qz::test::TestModulePath(u"QzFakeCompstui.so").c_str());
  ASSERT_NE(common, nullptr);
  HWND icon = Child(u"Static", kCtl, u"", WS_VISIBLE | SS_ICON, 10, 10, 32, 32);
  for (DWORD id : {64005u, 64006u}) {
    const ItemOption options[] = {{LONG(id), kConditionAlways}};
    ItemRecord item = Item(kTypeConditionalIcon, kCtl);
    item.dwOptionCount = 1;
    item.pOptions = options;
    InitItem(page_, &item, state_, TRUE);
    InitItem(page_, &item, state_, FALSE);
    // 64005: the test module's 32005; 64006: only the library has it.
    EXPECT_EQ(qz::user::RenderWindow(icon).pixels, id == 64005 ? IconPicture(32005) : IconPicture(64006, common))
        << id;
  }
  EXPECT_NE(IconPicture(32005), IconPicture(64006, common));
  EXPECT_EQ(LoadItemIcon(state_, 64007), nullptr);
  EXPECT_EQ(LoadItemIcon(state_, 702), nullptr);
  FreeLibrary(common);
}

TEST_F(TextTypesTest, ConditionalPicturesSetTheImageBackgroundOrHideIt) {
  ASSERT_TRUE(RegisterImageStripClass(nullptr, u"CONFIG"));
  HWND strip = Child(u"CONFIG_Image", kCtl, u"", WS_VISIBLE, 10, 10, 60, 40);
  ASSERT_NE(strip, nullptr);
  auto backgroundColour = [&]() -> COLORREF {
    const ImageStripState* s = WindowState<ImageStripState>(strip);
    if (s == nullptr || s->hbmBackground == nullptr) return CLR_INVALID;
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, s->hbmBackground);
    const COLORREF c = GetPixel(dc, 1, 1);
    SelectObject(dc, old);
    DeleteDC(dc);
    return c;
  };
  const ItemOption options[] = {{900, nullptr}, {901, kIfOne}};
  ItemRecord item = Item(kTypeConditionalPicture, kCtl, kValue);
  item.dwOptionCount = 2;
  item.pOptions = options;
  InitItem(page_, &item, state_, TRUE);
  UpdateItem(page_, &item, state_);
  EXPECT_EQ(backgroundColour(), RGB(255, 0, 0));  // the pressed picture: red
  EXPECT_EQ(GetWorkingInt(state_, kValue), -1);
  SetWorkingInt(state_, kSwitch, 1);
  UpdateItem(page_, &item, state_);
  EXPECT_EQ(backgroundColour(), RGB(0, 0, 255));  // the focus picture: blue
  EXPECT_EQ(GetWorkingInt(state_, kValue), 1);
  DestroyItem(page_, &item, state_);

  // Without a default nothing applies: the window goes.
  const ItemOption conditional[] = {{901, kIfOne}};
  item.dwOptionCount = 1;
  item.pOptions = conditional;
  InitItem(page_, &item, state_, TRUE);
  SetWorkingInt(state_, kSwitch, 0);
  UpdateItem(page_, &item, state_);
  EXPECT_FALSE(IsWindowVisible(strip));
  DestroyWindow(strip);
  EXPECT_TRUE(UnregisterImageStripClass(nullptr, u"CONFIG"));
}

// ---------------------------------------------------------------- text fields

TEST_F(TextTypesTest, TextFieldCapacitiesComeFromTheOptionOrTheSizeAndStayInsideTheBlock) {
  ASSERT_TRUE(AddTextOverride(state_, 800, u"12;"));
  ASSERT_TRUE(AddTextOverride(state_, 801, u"300;"));
  const ItemOption twelve[] = {{800, nullptr}};
  const ItemOption many[] = {{801, nullptr}};
  struct Case {
    DWORD type, size;
    const ItemOption* options;
    LONG location;
    DWORD expected;
  } cases[] = {
      {kTypeTextField, 10, twelve, kText, 13},   {kTypeTextField, 10, nullptr, kText, 20},
      {kTypeFileField, 1, nullptr, kText, 260},  {kTypeFileField, 100, nullptr, kText, 200},
      {kTypeFileField, 1, twelve, kText, 13},    {kTypeFileField, 100, many, kText, 200},
      {kTypeTextField, 10, nullptr, kNoLocation, 0},
      // A description that promises more than the block holds gets what it holds.
      {kTypeFileField, 1, nullptr, LONG(kSettingsBufferSize - 8), 4},
  };
  for (const Case& c : cases) {
    ItemRecord item = Item(c.type, kCtl, c.location);
    item.dwSize = c.size;
    item.dwOptionCount = c.options != nullptr ? 1 : 0;
    item.pOptions = c.options;
    EXPECT_EQ(TextFieldCapacity(state_, &item), c.expected) << "case " << (&c - cases);
  }
}

// The edit shows the setting (selecting from the last backslash) and what is typed goes
// back into the setting, cut to the capacity.
TEST_F(TextTypesTest, TextFieldsShowAndStoreTheString) {
  HWND edit = Child(u"Edit", kCtl, u"", WS_VISIBLE | ES_AUTOHSCROLL, 10, 10, 200, 20);
  ItemRecord item = Item(kTypeTextField, kCtl, kText);
  item.dwSize = 8;  // 16 characters
  Route({item});
  SetSetting(u"C:\\dir\\file.txt");
  InitItem(page_, &item, state_, TRUE);
  EXPECT_EQ(TextOf(edit), u"");
  UpdateItem(page_, &item, state_);
  EXPECT_EQ(TextOf(edit), u"C:\\dir\\file.txt");
  DWORD from = 0, to = 0;
  SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&from), reinterpret_cast<LPARAM>(&to));
  EXPECT_EQ(from, 6u);
  EXPECT_EQ(to, 15u);
  EXPECT_EQ(state_->dwFlags & kSheetUpdating, 0u);

  // A text of the same length but different is rewritten.
  SetWindowTextW(edit, u"C:\\dir\\file.doc");
  UpdateItem(page_, &item, state_);
  EXPECT_EQ(TextOf(edit), u"C:\\dir\\file.txt");

  // Typing stores the text, at most 15 characters.
  SetFocus(edit);
  SendMessageW(edit, EM_SETSEL, 0, -1);
  qz::user::TypeText(u"Quarterly report 2027");
  qz::user::PumpMessages();
  EXPECT_EQ(Setting(), u"Quarterly repor");
  // The refresh after the change committed the block, so nothing needs an update.
  EXPECT_FALSE(NeedsUpdate(&item, state_));
  SetSetting(u"Other");
  EXPECT_TRUE(NeedsUpdate(&item, state_));

  // Text the type writes itself, and an unmodified edit, change nothing.
  SetSetting(u"Kept");
  SendMessageW(edit, EM_SETMODIFY, FALSE, 0);
  EXPECT_EQ(OnItemCommand(page_, &item, state_, kCtl, EN_UPDATE, 0), 0);
  SendMessageW(edit, EM_SETMODIFY, TRUE, 0);
  EXPECT_EQ(OnItemCommand(page_, &item, state_, kCtl, EN_CHANGE, 0), 0);
  state_->dwFlags |= kSheetUpdating;
  EXPECT_EQ(OnItemCommand(page_, &item, state_, kCtl, EN_UPDATE, 0), 0);
  state_->dwFlags &= ~kSheetUpdating;
  EXPECT_EQ(Setting(), u"Kept");
  // An emptied edit empties the setting.
  SetWindowTextW(edit, u"");
  SendMessageW(edit, EM_SETMODIFY, TRUE, 0);
  EXPECT_EQ(OnItemCommand(page_, &item, state_, kCtl, EN_UPDATE, 0), 1);
  EXPECT_EQ(Setting(), u"");
}

// Defaults copy the whole default string, or empty the field for an empty default; the
// core never copies a single word over the text.
TEST_F(TextTypesTest, DefaultsRestoreTheWholeText) {
  std::vector<BYTE> defaults(kSettingsBufferSize, 0);
  SetSetting(u"Default", kText, defaults.data());
  for (DWORD type : {kTypeTextField, kTypeFileField}) {
    SCOPED_TRACE(type);
    ItemRecord item = Item(type, kCtl, kText);
    item.dwSize = 8;
    item.fResettable = TRUE;
    EXPECT_FALSE(ResetItem(page_, &item, state_, TRUE, defaults.data()));
    for (LPCWSTR current : {u"Detail", u"Other text"}) {
      SetSetting(current);
      EXPECT_TRUE(ResetItem(page_, &item, state_, FALSE, defaults.data()));
      EXPECT_EQ(Setting(), u"Default");
      const BYTE* rest = GetWorkingPtr(state_, kText) + 16;
      EXPECT_EQ(std::count(rest, rest + 16, 0), 16);  // cleared over the capacity
    }
    EXPECT_FALSE(ResetItem(page_, &item, state_, FALSE, defaults.data()));
    std::vector<BYTE> empty(kSettingsBufferSize, 0);
    EXPECT_TRUE(ResetItem(page_, &item, state_, FALSE, empty.data()));
    EXPECT_EQ(Setting(), u"");
    EXPECT_FALSE(ResetItem(page_, &item, state_, FALSE, empty.data()));
    item.fResettable = FALSE;
    EXPECT_FALSE(ResetItem(page_, &item, state_, FALSE, defaults.data()));
  }
}

// ---------------------------------------------------------------- file-name fields

class FileFieldTest : public TextTypesTest {
 protected:
  void SetUp() override {
    TextTypesTest::SetUp();
    ASSERT_TRUE(AddTextOverride(state_, 810, u"40;"));
    ASSERT_TRUE(AddTextOverride(state_, 811, u"1,4321,Save the list as"));
    ASSERT_TRUE(AddTextOverride(state_, 812, u"TXT|"));
    ASSERT_TRUE(AddTextOverride(state_, 813, u"Text files|*.txt|All files|*.*|"));
    edit_ = Child(u"Edit", kCtl, u"", WS_VISIBLE | ES_AUTOHSCROLL, 10, 10, 200, 20);
    button_ = Child(u"Button", kCtl + 1, u"Browse...", WS_VISIBLE | BS_PUSHBUTTON, 220, 10, 60, 20);
    item_ = Item(kTypeFileField, kCtl, kText);
    item_.dwSize = 100;
    item_.dwOptionCount = 4;
    item_.pOptions = options_;
    Route({item_});
    qz::user::SetCommonDialogResponder([this](qz::user::CommonDialog kind, void* record) {
      auto* ofn = static_cast<OPENFILENAMEW*>(record);
      asked_.push_back(kind);
      seen_ = *ofn;
      start_ = ofn->lpstrFile;
      filter_.clear();
      for (LPCWSTR p = ofn->lpstrFilter; p != nullptr && *p != 0; p += std::char_traits<char16_t>::length(p) + 1)
        filter_.push_back(p);
      title_ = ofn->lpstrTitle != nullptr ? ofn->lpstrTitle : u"";
      defExt_ = ofn->lpstrDefExt != nullptr ? ofn->lpstrDefExt : u"(none)";
      helpDuring_ = CommonDialogHelpContext();
      if (answer_.empty()) return false;
      std::memcpy(ofn->lpstrFile, answer_.c_str(), 2 * (answer_.size() + 1));
      return true;
    });
  }

  const ItemOption options_[4] = {{810, nullptr}, {811, nullptr}, {812, nullptr}, {813, nullptr}};
  HWND edit_ = nullptr, button_ = nullptr;
  ItemRecord item_{};
  std::vector<qz::user::CommonDialog> asked_;
  OPENFILENAMEW seen_{};
  std::u16string start_, title_, defExt_, answer_;
  std::vector<std::u16string> filter_;
  DWORD helpDuring_ = 0;
};

TEST_F(FileFieldTest, TheBrowseButtonOpensTheDialogAndStoresTheChosenFile) {
  SetSetting(u"C:\\old.txt");
  UpdateItem(page_, &item_, state_);
  EXPECT_EQ(TextOf(edit_), u"C:\\old.txt");
  answer_ = u"C:\\lists\\new.txt";
  qz::user::ClickWindow(button_);
  qz::user::PumpMessages();
  ASSERT_EQ(asked_.size(), 1u);
  EXPECT_EQ(asked_[0], qz::user::CommonDialog::Save);
  EXPECT_EQ(start_, u"C:\\old.txt");
  EXPECT_EQ(filter_, (std::vector<std::u16string>{u"Text files", u"*.txt", u"All files", u"*.*"}));
  EXPECT_EQ(title_, u"Save the list as");
  EXPECT_EQ(defExt_, u"TXT");
  EXPECT_EQ(seen_.Flags, DWORD(0x816));
  EXPECT_EQ(seen_.nMaxFile, 41u);  // the capacity: 40 characters and the zero
  EXPECT_EQ(seen_.nFilterIndex, 1u);
  EXPECT_EQ(seen_.hwndOwner, frame_);  // the page is a child: its parent owns the dialog
  EXPECT_EQ(helpDuring_, 4321u);
  EXPECT_EQ(CommonDialogHelpContext(), 0u);
  EXPECT_EQ(TextOf(edit_), u"C:\\lists\\new.txt");
  EXPECT_EQ(Setting(), u"C:\\lists\\new.txt");

  // Cancelled: nothing changes. Another mode opens the Open dialog.
  answer_.clear();
  EXPECT_EQ(OnItemCommand(page_, &item_, state_, kCtl + 1, BN_CLICKED, 0), 0);
  ASSERT_TRUE(SetTextOverride(state_, 811, u"2,0,Open a list"));
  answer_ = u"C:\\in.txt";
  EXPECT_EQ(OnItemCommand(page_, &item_, state_, kCtl + 1, BN_CLICKED, 0), 1);
  EXPECT_EQ(asked_.back(), qz::user::CommonDialog::Open);
  EXPECT_EQ(Setting(), u"C:\\in.txt");

  // On the old shell an empty field starts the dialog at "*." and the extension.
  ModuleState().fNewShell = FALSE;
  SetWindowTextW(edit_, u"");
  answer_.clear();
  OnItemCommand(page_, &item_, state_, kCtl + 1, BN_CLICKED, 0);
  ModuleState().fNewShell = TRUE;
  EXPECT_EQ(start_, u"*.txt");

  // Typed text is stored as for a text field; fewer than four options open no dialog.
  SendMessageW(edit_, EM_SETMODIFY, TRUE, 0);
  SetWindowTextW(edit_, u"C:\\typed.txt");
  SendMessageW(edit_, EM_SETMODIFY, TRUE, 0);
  EXPECT_EQ(OnItemCommand(page_, &item_, state_, kCtl, EN_UPDATE, 0), 1);
  EXPECT_EQ(Setting(), u"C:\\typed.txt");
  item_.dwOptionCount = 3;
  const size_t dialogs = asked_.size();
  EXPECT_EQ(OnItemCommand(page_, &item_, state_, kCtl + 1, BN_CLICKED, 0), 0);
  EXPECT_EQ(asked_.size(), dialogs);
}

// The edit and its button hide, show, grey and wake together; the events are sent at
// every update.
TEST_F(FileFieldTest, TheEditAndItsButtonFollowTheConditionsTogether) {
  static const INT32 kWhenTwo[] = {kSwitch, 2, OpEq, OpEnd};
  item_.lEventId = 3;
  item_.pDisableCondition = kIfOne;
  item_.pHideCondition = reinterpret_cast<const ConditionScript*>(kWhenTwo);
  answer_.clear();
  UpdateItem(page_, &item_, state_);
  EXPECT_EQ(EventKinds(), (std::vector<DWORD>{kEventShown, kEventEnabled, kEventMayAct}));
  SetWorkingInt(state_, kSwitch, 1);
  events_.clear();
  UpdateItem(page_, &item_, state_);
  EXPECT_EQ(EventKinds(), (std::vector<DWORD>{kEventShown, kEventDisabled, kEventMayAct}));
  EXPECT_FALSE(IsWindowEnabled(edit_));
  EXPECT_FALSE(IsWindowEnabled(button_));
  SetWorkingInt(state_, kSwitch, 2);
  UpdateItem(page_, &item_, state_);
  EXPECT_FALSE(IsWindowVisible(edit_));
  EXPECT_FALSE(IsWindowVisible(button_));
  SetWorkingInt(state_, kSwitch, 0);
  UpdateItem(page_, &item_, state_);
  for (HWND h : {edit_, button_}) {
    EXPECT_TRUE(IsWindowVisible(h));
    EXPECT_TRUE(IsWindowEnabled(h));
  }
  MakeReadOnly(page_, &item_, state_);
  EXPECT_FALSE(IsWindowEnabled(edit_));
  EXPECT_FALSE(IsWindowEnabled(button_));

  // With an event id the commands of both controls go to the client as kind 2.
  events_.clear();
  EXPECT_EQ(OnItemCommand(page_, &item_, state_, kCtl + 1, BN_CLICKED, 0), 0);
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0].dwKind, DWORD(kEventValueChanging));
  EXPECT_EQ(events_[0].hwndControl, button_);
  EXPECT_TRUE(MatchControlId(&item_, state_, kCtl + 1));
  EXPECT_FALSE(MatchControlId(&item_, state_, kCtl + 2));
}

// The hook lent for the UI DLL's own file dialogs: choosing a file type makes its
// pattern's extension the default one.
TEST_F(TextTypesTest, TheFileDialogHookFollowsTheChosenFileType) {
  auto hook = qz::ProcAs<LPOFNHOOKPROC>(CoreFuncTable()->pfn[14]);
  ASSERT_NE(hook, nullptr);
  HWND dialog = Child(u"Static", 7000, u"", WS_VISIBLE, 0, 0, 300, 200);
  HWND combo = CreateWindowExW(0, u"ComboBox", u"", WS_CHILD | WS_VISIBLE | CBS_DROPDOWNLIST, 0, 0, 100, 80, dialog,
                               reinterpret_cast<HMENU>(ULONG_PTR(kFileTypeComboId)), nullptr, nullptr);
  for (LPCWSTR entry : {u"Text files", u"All files", u"Short"})
    SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(entry));
  static const WCHAR kFilter[] = u"Text files\0*.txt\0All files\0*.*\0Short\0*\0";
  OPENFILENAMEW ofn{};
  ofn.lpstrFilter = kFilter;
  ofn.lpstrDefExt = u"xyz";
  EXPECT_EQ(hook(dialog, WM_INITDIALOG, 0, reinterpret_cast<LPARAM>(&ofn)), 1u);
  auto choose = [&](int index) {
    SendMessageW(combo, CB_SETCURSEL, WPARAM(index), 0);
    return hook(dialog, WM_COMMAND, MAKEWPARAM(kFileTypeComboId, CBN_SELCHANGE), reinterpret_cast<LPARAM>(combo));
  };
  EXPECT_EQ(choose(0), 0u);
  ASSERT_NE(ofn.lpstrDefExt, nullptr);
  EXPECT_EQ(std::u16string(ofn.lpstrDefExt), u"txt");
  EXPECT_EQ(choose(1), 0u);
  EXPECT_EQ(ofn.lpstrDefExt, nullptr);
  ofn.lpstrDefExt = u"xyz";
  choose(2);  // a pattern too short for an extension
  EXPECT_EQ(ofn.lpstrDefExt, nullptr);
  // Other controls and codes are left alone.
  ofn.lpstrDefExt = u"xyz";
  SendMessageW(combo, CB_SETCURSEL, 0, 0);
  EXPECT_EQ(hook(dialog, WM_COMMAND, MAKEWPARAM(kFileTypeComboId, CBN_DROPDOWN), LPARAM(combo)), 0u);
  EXPECT_EQ(hook(dialog, WM_COMMAND, MAKEWPARAM(1137, CBN_SELCHANGE), LPARAM(combo)), 0u);
  EXPECT_EQ(std::u16string(ofn.lpstrDefExt), u"xyz");
  EXPECT_EQ(hook(dialog, WM_DESTROY, 0, 0), 0u);
  EXPECT_EQ(GetPropW(dialog, kFileDialogProp), nullptr);
  DestroyWindow(dialog);
}

// With the legacy look the file dialog is dressed in it as it opens; without, it is left alone.
TEST_F(FileFieldTest, TheFileDialogGetsTheLegacyLookWhileTheFlagIsOn) {
  std::vector<bool> dressed;
  qz::user::SetCommonDialogResponder([&](qz::user::CommonDialog, void*) {
    HWND box = FindWindowExW(nullptr, nullptr, u"#32770", u"Save As");
    dressed.push_back(box != nullptr &&
                      GetWindowLongPtrW(box, GWLP_WNDPROC) == reinterpret_cast<LONG_PTR>(LegacyDialogProc));
    return false;
  });
  qz::user::ClickWindow(button_);
  qz::user::PumpMessages();
  ModuleState().fLegacyLook = TRUE;
  qz::user::ClickWindow(button_);
  qz::user::PumpMessages();
  ModuleState().fLegacyLook = FALSE;
  EXPECT_EQ(dressed, (std::vector<bool>{false, true}));
}

}  // namespace
}  // namespace uicore::test
