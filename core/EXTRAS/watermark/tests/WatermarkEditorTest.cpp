// The watermark editor through real windows and messages: the Edit and Add dialogs the
// Layout page opens, and the add-on's own "Watermarks" page in a sheet of the UI core,
// reached through the UI DLL's service table and the UI core's function table as the
// driver reaches them. What they change is read back from the real list file.
#include <commctrl.h>
#include <commdlg.h>
#include <prsht.h>
#include <qz/platform.h>
#include <qz/user.h>
#include <winspool.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "FuncTable.h"
#include "ModuleState.h"
#include "PrivateHeap.h"
#include "SheetBuilder.h"
#include "SheetState.h"
#include "TempRoot.h"
#include "TestInstance.h"
#include "TrackedHandles.h"
#include "UiSession.h"
#include "Watermark.h"
#include "WatermarkPage.h"

// Declared outside the unnamed namespace so that it has external linkage; inside it, the name
// would mean a separate function with no definition.
UiServiceTable* WINAPI GetUiServiceTable();

namespace {

// Reads at most 255 characters. The buffer starts zeroed, so a control without text gives an empty
// string.
std::u16string Text(HWND hwnd, int id) {
  WCHAR buf[256] = {};
  GetDlgItemTextW(hwnd, id, buf, 256);
  return buf;
}

// CB_GETLBTEXT carries no buffer size, so an entry must fit in 255 characters and its terminator.
std::u16string ComboEntry(HWND hwnd, int index) {
  WCHAR buf[256] = {};
  SendDlgItemMessageW(hwnd, WC_List, CB_GETLBTEXT, WPARAM(index), reinterpret_cast<LPARAM>(buf));
  return buf;
}

// Tells the dialog that a bar moved, without moving the bar itself: the low word is the scroll
// code, the high word the thumb position, which counts only for the thumb codes. The dialog has
// handled it when this returns, so its texts can be read at once.
void Scroll(HWND dialog, int bar, int code, int thumb = 0) {
  SendMessageW(dialog, WM_HSCROLL, MAKEWPARAM(code, thumb), reinterpret_cast<LPARAM>(GetDlgItem(dialog, bar)));
}

// Delivers the notification straight to the dialog, so it arrives even when the control is hidden.
// The id goes in the low word and the notification code in the high word.
void Command(HWND dialog, int id, int code = BN_CLICKED) {
  SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, code), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

// Looks for the call as a substring of the debug lines. SetUp clears those at its end, so a match
// comes from the running test.
bool SawHelp(const std::u16string& file, int command, int context) {
  const std::u16string line = u"WinHelp: " + file + u" command " + qz::Widen(std::to_string(command)) + u" data " +
                              qz::Widen(std::to_string(context));
  for (const auto& l : qz::DebugLines())
    if (l.find(line) != std::u16string::npos) return true;
  return false;
}

// The "WATERMRK" property as the window is finally destroyed.
bool g_propAtNcDestroy = true;
// The procedure the dialog had before WatchDestroy took its place. There is one slot, so only one
// dialog can be watched at a time.
WNDPROC g_dialogProc = nullptr;
LRESULT CALLBACK WatchDestroy(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // Sampled before the message is passed on, so it shows what the dialog had already cleaned up by
  // the time of its last message. A property removed only during WM_NCDESTROY would still count as
  // present.
  if (msg == WM_NCDESTROY) g_propAtNcDestroy = GetPropW(hwnd, kEditorProp) != nullptr;
  return CallWindowProcW(g_dialogProc, hwnd, msg, wParam, lParam);
}

// Builds a driver instance, its settings and a UI session by hand, and offers two ways to the
// watermark block: Block and SetSelected go through a sheet's state and need LayoutPage first,
// while SessionBlock goes to the settings buffer directly. Items are read back from the list file
// by number, starting at 1.
class WatermarkEditor : public qz::test::MachineTest {
 protected:
  void SetUp() override {
    uicore::CreatePrivateHeap();
    uicore::CreateTrackedHandleLock();
    uicore::ModuleState().fNewShell = TRUE;
    ForgetPreparedListFile();
    language_ = LoadLibraryW(u"QZ2PS3L.DLL");
    // A failure here skips the test body but not TearDown, which therefore has to cope with a null
    // module and no instance.
    ASSERT_NE(language_, nullptr);
    hand_ = std::make_unique<mdtest::HandInstance>(g_ModelTable.pEntries[0].pDescriptor, language_);
    inst()->pUiServiceTable = GetUiServiceTable();
    inst()->pUiFuncTable = uicore::CoreFuncTable();
    settings_ = hand_->Settings();
    path_ = WatermarkListPath(inst());
    ASSERT_FALSE(path_.empty());
    session_.pInstance = inst();
    session_.hLanguage = language_;
    session_.hDriverModule = language_;
    // Working settings and defaults are the same buffer here, so what a page commits to the
    // session can be read through SessionBlock.
    session_.pWorking = settings_.data();
    session_.pDefaults = settings_.data();
    session_.cbSettings = inst()->dwSettingsSize;
    session_.cbDevmode = inst()->dwOffsetPS;
    session_.dwOffsetSS = inst()->dwOffsetSS;
    session_.fDocumentSheet = TRUE;
    session_.pszSheetCaption = caption_;
    // Done last, so that nothing logged during the setup can satisfy SawHelp.
    qz::ClearDebugLines();
  }
  void TearDown() override {
    // The responders capture locals of the test body by reference, and those are gone by now; a
    // call from the cleanup below must not reach them.
    qz::user::SetDialogResponder(nullptr);
    qz::SetMessageBoxResponder(nullptr);
    if (frame_ != nullptr) {
      // The order matters: first the property, so that nothing run by the window's destruction
      // finds the state, then the window, and the state itself last.
      RemovePropW(frame_, uicore::kSheetStateProp);
      DestroyWindow(frame_);
      uicore::FreeSheetState(state_);
    }
    uicore::ReleaseTrackedHandles();
    uicore::DestroyPrivateHeap();
    // The instance was built with the language module's handle, so it goes before the module is
    // freed.
    hand_.reset();
    if (language_ != nullptr) FreeLibrary(language_);
    ForgetPreparedListFile();
  }
  DriverInstance* inst() { return hand_->get(); }

  // A sheet frame carrying the sheet state over the settings, and a page inside it: the
  // Layout page the dialogs are opened from.
  HWND LayoutPage() {
    state_ = uicore::NewSheetState(GetUiServiceTable(), &session_, inst()->dwSettingsSize, settings_.data());
    {
      // The inner scope ends the lock before the state is attached to the frame; the later helpers
      // each take their own.
      uicore::SheetLock s(state_);
      s->hResourceModule = language_;
    }
    frame_ = CreateWindowExW(0, u"Static", u"Sheet", WS_POPUP | WS_VISIBLE, 0, 0, 600, 500, nullptr, nullptr, nullptr,
                             nullptr);
    // The state hangs on the frame alone. The page returned below is a plain child window, so code
    // given the page has to reach the state through its parent.
    SetPropW(frame_, uicore::kSheetStateProp, state_);
    return CreateWindowExW(0, u"Static", u"", WS_CHILD | WS_VISIBLE, 0, 0, 500, 400, frame_, nullptr, nullptr, nullptr);
  }
  // The DEVMODE block in the sheet's working settings.
  WatermarkDevmodeBlock Block() {
    // Returns a copy made under the lock, so the caller can keep it after the lock is gone. A
    // later change needs a new call.
    uicore::SheetLock s(state_);
    return *FindWatermarkBlock(uicore::WorkingBlock(s.get()), inst()->dwSettingsSize, inst());
  }
  void SetSelected(int n) {
    uicore::SheetLock s(state_);
    // The lookup returns a pointer to const, but the block lies in the sheet's own writable
    // settings.
    auto* b = const_cast<WatermarkDevmodeBlock*>(
        FindWatermarkBlock(uicore::WorkingBlock(s.get()), inst()->dwSettingsSize, inst()));
    b->iSelectedItem = n;
    // Inches, which the edit test counts on when it formats the stored offset with metric FALSE.
    b->bMetricUnits = 0;
  }
  // Points into settings_ itself and is not a copy, so it shows later commits. It serves the page
  // tests, which never create the state that Block needs.
  WatermarkDevmodeBlock* SessionBlock() {
    return const_cast<WatermarkDevmodeBlock*>(FindWatermarkBlock(settings_.data(), inst()->dwSettingsSize, inst()));
  }
  WatermarkItem Item(int n) {
    WatermarkItem item{};
    // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
    // After a failed load the test goes on with whatever the item holds, zeros to begin with.
    EXPECT_TRUE(LoadWatermarkItemFrom(n, &item, inst(), path_)) << "item " << n;
    return item;
  }
  int Count() { return CountWatermarkItems(inst(), path_); }
  // Writes items 1 to count with the texts W1, W2 and so on, replacing those numbers. Higher
  // numbers already in the file are not removed.
  void WriteItems(int count) {
    for (int n = 1; n <= count; ++n) {
      WatermarkItem item{};
      const std::u16string text = u"W" + qz::Widen(std::to_string(n));
      lstrcpynW(item.szText, text.c_str(), 100);
      lstrcpyW(item.szFace, u"Arial");
      item.iSize = 50;
      // Offsets are in hundredths of a base unit, 300 units to the inch, so 30000 is 1.00 inch or
      // 25.4 mm. Only the first item lies off centre.
      item.iX = n == 1 ? 30000 : 0;
      // A failure ends this helper only; the calling test carries on.
      ASSERT_TRUE(SaveWatermarkItem(n, item, inst(), settings_.data()));
    }
  }
  // Packs the operation (0 edits, 1 adds) into the low word and the item into the high word, so
  // editing item 2 is 0x00020000. Editing item 0 packs to 0, the command that does nothing. The
  // call returns once the dialog has closed, so a responder has to be set beforehand to drive it
  // and close it.
  int Run(HWND owner, int operation, int item) {
    return WatermarkCommand(owner, inst(), settings_.data(), kWatermarkAddOnId, MAKELONG(operation, item));
  }

  HMODULE language_ = nullptr;
  std::unique_ptr<mdtest::HandInstance> hand_;
  // The session holds raw pointers into this buffer, so it must not be resized after SetUp.
  std::vector<BYTE> settings_;
  std::u16string path_;
  UiSession session_{};
  // Made by LayoutPage together with frame_, and freed in TearDown only when frame_ is set.
  HGLOBAL state_ = nullptr;
  HWND frame_ = nullptr;
  WCHAR caption_[16] = u"Printer";
};

// Changes angle, gray, position, size and text in one visit to the dialog, then checks the stored
// item and that the visit counted as a single change. Later visits check that nothing is saved
// without an accepted change.
TEST_F(WatermarkEditor, EditDialogChangesTheSelectedWatermarkInTheListFile) {
  SeedWatermarkList(inst(), settings_.data());
  HWND page = LayoutPage();
  SetSelected(2);
  // Filled while the dialog is open and checked after it has closed. The flags start at the
  // opposite of what is expected, so a responder that never runs fails the test.
  struct {
    std::u16string caption, text, size, angle, angleAfter, x;
    BOOL grayVisible = FALSE, colorVisible = TRUE, previewInked = FALSE;
  } seen;
  qz::user::SetDialogResponder([&](HWND dialog) {
    // Subclasses the dialog while it is alive, so that WatchDestroy can look at the property when
    // the window goes.
    g_dialogProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(dialog, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(WatchDestroy)));
    WCHAR caption[64] = {};
    GetWindowTextW(dialog, caption, 64);
    seen.caption = caption;
    seen.text = Text(dialog, WC_Text);
    seen.size = Text(dialog, WC_SizeValue);
    seen.angle = Text(dialog, WC_AngleValue);
    seen.grayVisible = IsWindowVisible(GetDlgItem(dialog, WC_GrayBar));
    seen.colorVisible = IsWindowVisible(GetDlgItem(dialog, WC_Color));
    // The preview's page is white around its centre, where the watermark puts ink.
    HWND preview = GetDlgItem(dialog, WC_Preview);
    const qz::user::Picture picture = qz::user::RenderWindow(preview);
    int gray = 0, white = 0;
    // Scans the middle fifth of the height and the middle half of the width. In a picture 100 wide
    // and 200 high that is rows 80 to 119 and columns 25 to 74, 2000 pixels.
    for (int y = picture.height * 2 / 5; y < picture.height * 3 / 5; ++y)
      for (int x = picture.width / 4; x < picture.width * 3 / 4; ++x) {
        const COLORREF c = picture.At(x, y);
        if (c == RGB(255, 255, 255)) ++white;
        else if (GetRValue(c) == GetGValue(c) && GetGValue(c) == GetBValue(c)) ++gray;
      }
    // More than 20 gray pixels rule out a few strays, and white in the majority rules out a
    // preview that is simply filled with gray.
    seen.previewInked = gray > 20 && white > gray;

    // One line step is one degree: the text goes from +54° to +55°, and the file then holds 550,
    // tenths of a degree.
    Scroll(dialog, WC_AngleBar, SB_LINERIGHT);
    seen.angleAfter = Text(dialog, WC_AngleValue);
    Scroll(dialog, WC_GrayBar, SB_THUMBPOSITION, 40);
    Scroll(dialog, WC_XBar, SB_TOP);
    // A page step adds 10 to the size, from 100 to 110.
    Scroll(dialog, WC_SizeBar, SB_PAGERIGHT);
    seen.x = Text(dialog, WC_XValue);
    // The comma and the space are deliberate test data: the text must come back from the list file
    // whole.
    SetDlgItemTextW(dialog, WC_Text, u"SECRET, INTERNAL");
    qz::user::ClickWindow(GetDlgItem(dialog, IDOK));
  });
  // Set to true first, so that only WatchDestroy can have made it false.
  g_propAtNcDestroy = true;
  EXPECT_EQ(Run(page, 0, 2), 1);
  EXPECT_EQ(seen.caption, u"Edit Watermark");
  EXPECT_EQ(seen.text, u"CONFIDENTIAL");
  EXPECT_EQ(seen.size, u"100");
  EXPECT_EQ(seen.angle, u"+54°");
  EXPECT_EQ(seen.angleAfter, u"+55°");
  EXPECT_TRUE(seen.grayVisible) << "the shipped mode edits a gray level";
  EXPECT_FALSE(seen.colorVisible);
  EXPECT_TRUE(seen.previewInked);
  EXPECT_FALSE(g_propAtNcDestroy) << "the property goes before the window";

  const WatermarkItem item = Item(2);
  EXPECT_EQ(std::u16string(item.szText), u"SECRET, INTERNAL");
  EXPECT_EQ(item.iAngle, 550);
  EXPECT_EQ(item.iRed, 40);
  EXPECT_EQ(item.iGreen, 40);
  EXPECT_EQ(item.iBlue, 40);
  EXPECT_EQ(item.iSize, 110);
  EXPECT_GT(item.iX, 0) << "SB_TOP puts the watermark at the right half-width";
  EXPECT_EQ(seen.x, FormatPosition(item.iX, FALSE, u'.'));
  EXPECT_EQ(Block().dwChangeCount, 1);
  EXPECT_EQ(Count(), 6);
  EXPECT_EQ(std::u16string(Item(3).szText), u"DRAFT") << "the other watermarks stay";

  // Cancel and an unchanged OK save nothing.
  qz::user::SetDialogResponder([&](HWND dialog) {
    // Makes a real change before Cancel, so that the unchanged 550 below shows the change was
    // dropped and not merely absent.
    Scroll(dialog, WC_AngleBar, SB_BOTTOM);
    qz::user::ClickWindow(GetDlgItem(dialog, IDCANCEL));
  });
  EXPECT_EQ(Run(page, 0, 2), 0);
  qz::user::SetDialogResponder([&](HWND dialog) { qz::user::ClickWindow(GetDlgItem(dialog, IDOK)); });
  EXPECT_EQ(Run(page, 0, 2), 0);
  EXPECT_EQ(Item(2).iAngle, 550);
  EXPECT_EQ(Block().dwChangeCount, 1);
  // Edit needs an item number.
  EXPECT_EQ(Run(page, 0, 0), 0);
}

// Adds to the six seeded watermarks, then tries two additions that must leave the list alone: one
// without text and one to a full list.
TEST_F(WatermarkEditor, AddDialogStartsFromTheDefaultsAndAppendsTheWatermark) {
  SeedWatermarkList(inst(), settings_.data());
  HWND page = LayoutPage();
  std::u16string caption, text, size;
  bool dragged = false, released = false;
  qz::user::SetDialogResponder([&](HWND dialog) {
    WCHAR buf[64] = {};
    GetWindowTextW(dialog, buf, 64);
    caption = buf;
    text = Text(dialog, WC_Text);
    size = Text(dialog, WC_SizeValue);
    SetDlgItemTextW(dialog, WC_Text, u"PROOF");
    // Dragged right of the page's centre, then centred again on the y axis only by a
    // second drag.
    HWND preview = GetDlgItem(dialog, WC_Preview);
    RECT r{};
    GetClientRect(preview, &r);
    const int cx = r.right / 2, cy = r.bottom / 2;
    // One drag at constant height. In a preview 160 wide the button goes down at x 100 and the
    // pointer moves to 120, so the watermark moves right and its y offset stays 0.
    SendMessageW(preview, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(cx + r.right / 8, cy));
    SendMessageW(preview, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(cx + r.right / 4, cy));
    // The capture is sampled between the messages: the preview must hold it during the drag and
    // give it up when the button is released.
    dragged = GetCapture() == preview;
    SendMessageW(preview, WM_LBUTTONUP, 0, MAKELPARAM(cx + r.right / 4, cy));
    released = GetCapture() == nullptr;
    qz::user::ClickWindow(GetDlgItem(dialog, IDOK));
  });
  EXPECT_EQ(Run(page, 1, 0), 1);
  EXPECT_EQ(caption, u"Add Watermark");
  EXPECT_EQ(text, u"");
  EXPECT_EQ(size, u"72");
  // Six seeded and one added. ASSERT, since the checks below are about item 7.
  ASSERT_EQ(Count(), 7);
  const WatermarkItem item = Item(7);
  EXPECT_EQ(std::u16string(item.szText), u"PROOF");
  EXPECT_EQ(std::u16string(item.szFace), u"Arial");
  EXPECT_EQ(item.iSize, 72);
  EXPECT_TRUE(dragged);
  EXPECT_TRUE(released);
  EXPECT_GT(item.iX, 0) << "dragged to the right";
  EXPECT_EQ(item.iY, 0);
  EXPECT_EQ(item.iX % 100, 0) << "offsets are whole base units times 100";
  EXPECT_EQ(Block().iSelectedItem, 7);
  EXPECT_EQ(Block().dwChangeCount, 1);

  // An empty text is no change: nothing is added.
  qz::user::SetDialogResponder([&](HWND dialog) {
    // The size does change here, so it is the empty text alone that keeps the watermark from being
    // added.
    Scroll(dialog, WC_SizeBar, SB_LINERIGHT);
    qz::user::ClickWindow(GetDlgItem(dialog, IDOK));
  });
  EXPECT_EQ(Run(page, 1, 0), 0);
  EXPECT_EQ(Count(), 7);

  // A full list: the dialog says so and stays; nothing is saved, selected or counted.
  WriteItems(100);
  std::u16string told;
  qz::SetMessageBoxResponder([&](std::u16string_view text, std::u16string_view, UINT) {
    told = text;
    return IDOK;
  });
  qz::user::SetDialogResponder([&](HWND dialog) {
    SetDlgItemTextW(dialog, WC_Text, u"ONE TOO MANY");
    // The refused OK leaves the dialog open, so the Cancel after it is what ends it and lets Run
    // return.
    qz::user::ClickWindow(GetDlgItem(dialog, IDOK));
    qz::user::ClickWindow(GetDlgItem(dialog, IDCANCEL));
  });
  EXPECT_EQ(Run(page, 1, 0), 0);
  qz::SetMessageBoxResponder(nullptr);
  EXPECT_NE(told.find(u"list is full"), std::u16string::npos);
  EXPECT_EQ(Count(), 100);
  // Still 7, the selection left by the successful addition above.
  EXPECT_EQ(Block().iSelectedItem, 7);
  EXPECT_EQ(Block().dwChangeCount, 1);
}

// The colour and font choosers: what the person picks becomes the watermark's, and the
// chooser's custom colours are kept in the list file.
TEST_F(WatermarkEditor, ColourAndFontChoosersChangeTheWatermark) {
  SeedWatermarkList(inst(), settings_.data());
  HWND page = LayoutPage();
  SetSelected(3);
  COLORREF offered = 0;
  LOGFONTW fontOffered{};
  INT sizeMax = 0;
  std::u16string sizeShown;
  // Stands in for both choosers: it notes what the editor offered before overwriting the record,
  // and returns true as if the person had accepted. For other dialogs it returns false.
  qz::user::SetCommonDialogResponder([&](qz::user::CommonDialog kind, void* record) {
    if (kind == qz::user::CommonDialog::Color) {
      auto* cc = static_cast<CHOOSECOLORW*>(record);
      offered = cc->rgbResult;
      cc->rgbResult = RGB(10, 20, 30);
      cc->lpCustColors[3] = RGB(1, 2, 3);
      return true;
    }
    if (kind == qz::user::CommonDialog::Font) {
      auto* cf = static_cast<CHOOSEFONTW*>(record);
      fontOffered = *cf->lpLogFont;
      sizeMax = cf->nSizeMax;
      lstrcpyW(cf->lpLogFont->lfFaceName, u"Courier New");
      cf->lpLogFont->lfWeight = 700;
      // A negative height is the character height without internal leading, so 64 * 72 / 96 gives
      // the points.
      cf->lpLogFont->lfHeight = -64;  // 48 points at 96 per inch
      return true;
    }
    return false;
  });
  qz::user::SetDialogResponder([&](HWND dialog) {
    // Sent as commands because the colour button is hidden when the editor works with gray levels,
    // as the edit test shows.
    Command(dialog, WC_Color);
    Command(dialog, WC_Fonts);
    sizeShown = Text(dialog, WC_SizeValue);
    qz::user::ClickWindow(GetDlgItem(dialog, IDOK));
  });
  EXPECT_EQ(Run(page, 0, 3), 1);
  qz::user::SetCommonDialogResponder(nullptr);
  EXPECT_EQ(offered, RGB(192, 192, 192)) << "the watermark's colour is preselected";
  EXPECT_EQ(std::u16string(fontOffered.lfFaceName), u"Courier New");
  EXPECT_EQ(sizeMax, 300);
  EXPECT_EQ(sizeShown, u"48");
  const WatermarkItem item = Item(3);
  EXPECT_EQ(item.iRed, 10);
  EXPECT_EQ(item.iGreen, 20);
  EXPECT_EQ(item.iBlue, 30);
  EXPECT_EQ(item.iWeight, 700);
  EXPECT_EQ(item.iSize, 48);
  EXPECT_EQ(LoadCustomColor(3, inst()), RGB(1, 2, 3));
  // The neighbouring slot stays black, so the colour was stored under its own index.
  EXPECT_EQ(LoadCustomColor(4, inst()), RGB(0, 0, 0));
}

TEST_F(WatermarkEditor, HelpComesFromTheHelpFileBesideTheAddOnModule) {
  HWND page = LayoutPage();
  WCHAR exe[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  std::u16string dir(exe);
  // Keeps the trailing backslash, so that a file name can be appended directly. Without a
  // backslash npos + 1 wraps to 0 and the directory is empty.
  dir = dir.substr(0, dir.find_last_of(u'\\') + 1);
  qz::user::SetDialogResponder([&](HWND dialog) {
    // F1 goes to the dialog and not to a control, so the focus decides which help context is
    // opened.
    SetFocus(GetDlgItem(dialog, WC_SizeBar));
    SendMessageW(dialog, WM_KEYDOWN, 0x70, 0);  // F1
    Command(dialog, kHelpButton);
    EndDialog(dialog, 0);
  });
  Run(page, 1, 0);
  EXPECT_TRUE(SawHelp(dir + u"QZ2PS.HLP", HELP_CONTEXT, 19010)) << "F1 on the size bar";
  EXPECT_TRUE(SawHelp(dir + u"QZ2PS.HLP", HELP_CONTEXT, 19200)) << "the Help button";
  // The table's entry for the Help button differs from what pressing it opens, which is 19200, the
  // dialogs' own context.
  EXPECT_EQ(HelpContextOf(HelpTableOf(kEditTemplate), kHelpButton), 19035u);
  EXPECT_EQ(HelpContextOf(HelpTableOf(kPageTemplate), 4242), 19000u) << "the page's own for an unlisted control";
  EXPECT_EQ(HelpContextOf(HelpTableOf(kAddTemplate), WC_List), 19200u) << "the dialogs have no list";
}

// The cases pin down that digits are cut and not rounded: 899 is about 0.03 inch but shows 0.02,
// and 118 is nearly 0.1 mm but shows 0.0. Millimetres get one decimal, inches two.
TEST_F(WatermarkEditor, PositionsShowInTheChosenUnitWithTheLocaleSeparator) {
  struct Case {
    INT32 value;
    BOOL metric;
    WCHAR separator;
    const char16_t* shown;
  } cases[] = {
      {30000, TRUE, u'.', u"25.4"}, {30000, FALSE, u'.', u"1.00"},  {-15000, FALSE, u',', u"-0,50"},
      {118, TRUE, u'.', u"0.0"},    {3000, TRUE, u'.', u"2.5"},     {-30000, TRUE, u'.', u"-25.4"},
      {0, FALSE, u'.', u"0.00"},    {899, FALSE, u'.', u"0.02"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FormatPosition(c.value, c.metric, c.separator), std::u16string(c.shown)) << c.value;
}

// The add-on's own page in a sheet of the UI core, as the add-on adds it in mode 0.
class WatermarkPageSheet : public WatermarkEditor {
 protected:
  // Shows the sheet with only the watermark page and runs `body` on it.
  void WithPage(const std::function<void(HWND sheet, HWND page)>& body) {
    session_.pExtraPageList = nullptr;
    session_.cExtraPages = 0;
    // Static, so that a pointer to the list kept by the session stays valid after this helper
    // returns; the record is set anew on each call.
    static AddOnPageList pages{1, nullptr};
    pages.pPages = WatermarkPageRecord();
    ASSERT_TRUE(UiAddAddOnPages(inst(), &session_, &pages, language_, language_, WatermarkPageProc));
    // The body runs while the sheet is up, and the call below returns only when the sheet closes,
    // so each body has to end by clicking OK or Cancel.
    qz::user::SetDialogResponder([&](HWND sheet) { body(sheet, PropSheet_GetCurrentPageHwnd(sheet)); });
    uicore::BuildPropertySheet(GetUiServiceTable(), &session_);
  }
};

// Deletes the last watermark and then one in the middle. From W1 to W6 the first leaves W1 to W5;
// deleting number 2 then moves W5 into its place, and the numbers stay without a gap.
TEST_F(WatermarkPageSheet, DeleteMovesTheLastWatermarkIntoTheHole) {
  WriteItems(6);
  SessionBlock()->iSelectedItem = 6;
  std::vector<std::u16string> entries;
  // Answers Yes to the question whether to delete.
  qz::SetMessageBoxResponder([](std::u16string_view, std::u16string_view, UINT) { return IDYES; });
  WithPage([&](HWND sheet, HWND page) {
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(SendDlgItemMessageW(page, WC_List, CB_GETCOUNT, 0, 0), 7);
    EXPECT_EQ(ComboEntry(page, 0), u"(None)");
    EXPECT_EQ(Text(page, WC_Text), u"W6");
    qz::user::ClickWindow(GetDlgItem(page, WC_Delete));  // the last: the one before is selected
    EXPECT_EQ(SendDlgItemMessageW(page, WC_List, CB_GETCURSEL, 0, 0), 5);
    SendDlgItemMessageW(page, WC_List, CB_SETCURSEL, 2, 0);
    // CB_SETCURSEL does not notify the parent, so the selection change is announced by hand;
    // without it the editor would go on showing the old watermark.
    Command(page, WC_List, CBN_SELCHANGE);
    EXPECT_EQ(Text(page, WC_Text), u"W2");
    qz::user::ClickWindow(GetDlgItem(page, WC_Delete));
    for (int i = 0; i < int(SendDlgItemMessageW(page, WC_List, CB_GETCOUNT, 0, 0)); ++i)
      entries.push_back(ComboEntry(page, i));
    EXPECT_EQ(Text(page, WC_Text), u"W5") << "the editor shows the watermark now in second place";
    qz::user::ClickWindow(GetDlgItem(sheet, IDOK));
  });
  EXPECT_EQ(entries, (std::vector<std::u16string>{u"(None)", u"W1", u"W5", u"W3", u"W4"}));
  ASSERT_EQ(Count(), 4);
  EXPECT_EQ(std::u16string(Item(2).szText), u"W5");
  EXPECT_EQ(std::u16string(Item(4).szText), u"W4");
  // The selection is the watermark's number, which equals its list index because "(None)" takes
  // index 0.
  EXPECT_EQ(SessionBlock()->iSelectedItem, 2);
}

TEST_F(WatermarkPageSheet, AddingTheHundredAndFirstWatermarkIsRefused) {
  WriteItems(100);
  int before = 0, after = 0;
  std::vector<std::u16string> told;
  WithPage([&](HWND sheet, HWND page) {
    SetDlgItemTextW(page, WC_Text, u"ONE TOO MANY");
    // 101 entries: the hundred watermarks and "(None)".
    before = int(SendDlgItemMessageW(page, WC_List, CB_GETCOUNT, 0, 0));
    qz::SetMessageBoxResponder([&](std::u16string_view text, std::u16string_view, UINT) {
      told.emplace_back(text);
      return IDOK;
    });
    qz::user::ClickWindow(GetDlgItem(page, WC_Add));
    after = int(SendDlgItemMessageW(page, WC_List, CB_GETCOUNT, 0, 0));
    // The typed text is still unsaved, so if closing the sheet asks about it, the answer is No.
    qz::SetMessageBoxResponder([](std::u16string_view, std::u16string_view, UINT) { return IDNO; });
    qz::user::ClickWindow(GetDlgItem(sheet, IDCANCEL));
  });
  EXPECT_EQ(before, 101);
  EXPECT_EQ(after, 101);
  EXPECT_EQ(Count(), 100);
  // ASSERT guards the access to the first message, which must be the refusal and not a later
  // question.
  ASSERT_FALSE(told.empty());
  EXPECT_NE(told[0].find(u"list is full"), std::u16string::npos);
}

// Two watermarks, the first selected, drawn filled and opaque, positions in inches.
class TwoWatermarkSheet : public WatermarkPageSheet {
 protected:
  // The base setup comes first, since writing the items needs the instance and the settings. The
  // block is set before a sheet is shown, so the page starts from these values.
  void SetUp() override {
    WatermarkPageSheet::SetUp();
    WriteItems(2);
    SessionBlock()->iSelectedItem = 1;
    SessionBlock()->bOutline = 0;
    SessionBlock()->bTransparent = 0;
    SessionBlock()->bMetricUnits = 0;
  }
};

// The same offset is read in both units, 1.00 and 25.4, so switching changes only the display; OK
// then stores the unit and the outline choice.
TEST_F(TwoWatermarkSheet, UnitsSwitchAndOutlineExcludesTransparent) {
  struct {
    std::u16string inches, mm;
    BOOL transparentEnabled = TRUE;
  } seen;
  WithPage([&](HWND sheet, HWND page) {
    seen.inches = Text(page, WC_XValue);
    qz::user::ClickWindow(GetDlgItem(page, WC_Millimetres));
    seen.mm = Text(page, WC_XValue);
    qz::user::ClickWindow(GetDlgItem(page, WC_Outline));
    seen.transparentEnabled = IsWindowEnabled(GetDlgItem(page, WC_Transparent));
    qz::user::ClickWindow(GetDlgItem(sheet, IDOK));
  });
  EXPECT_EQ(seen.inches, u"1.00");
  EXPECT_EQ(seen.mm, u"25.4");
  EXPECT_FALSE(seen.transparentEnabled) << "outline and transparent exclude each other";
  EXPECT_EQ(SessionBlock()->bMetricUnits, 1);
  EXPECT_EQ(SessionBlock()->bOutline, 1);
}

TEST_F(TwoWatermarkSheet, LeavingWithUnsavedChangesAsks) {
  struct {
    std::u16string question, caption;
    // Start at -1, which is neither TRUE nor FALSE, so a result that was never read cannot pass.
    LONG_PTR keep = -1, leave = -1;
  } seen;
  WithPage([&](HWND sheet, HWND page) {
    SetDlgItemTextW(page, WC_Text, u"W1 CHANGED");
    // Leaving the page asks; Cancel keeps it.
    qz::SetMessageBoxResponder([&](std::u16string_view text, std::u16string_view caption, UINT) {
      seen.question = std::u16string(text);
      seen.caption = std::u16string(caption);
      return IDCANCEL;
    });
    NMHDR kill{sheet, 0, UINT(PSN_KILLACTIVE)};
    SendMessageW(page, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&kill));
    // The page procedure's answer to a notification is left in DWLP_MSGRESULT: TRUE refuses to let
    // the page go, FALSE allows it. It is read straight after each send, before another message
    // can replace it.
    seen.keep = GetWindowLongPtrW(page, DWLP_MSGRESULT);
    // Yes saves the change under the selected number and lets the page go.
    qz::SetMessageBoxResponder([](std::u16string_view, std::u16string_view, UINT) { return IDYES; });
    SendMessageW(page, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&kill));
    seen.leave = GetWindowLongPtrW(page, DWLP_MSGRESULT);
    qz::user::ClickWindow(GetDlgItem(sheet, IDOK));
  });
  EXPECT_EQ(seen.caption, u" Save changes? ");
  // The question names the watermark by its stored text, W1, not by the text just typed.
  EXPECT_EQ(seen.question, u" Do you want to save the changes made to \n W1");
  EXPECT_EQ(seen.keep, TRUE) << "Cancel keeps the page";
  EXPECT_EQ(seen.leave, FALSE);
  EXPECT_EQ(std::u16string(Item(1).szText), u"W1 CHANGED");
}

// A page outside a live sheet commits through the session at Apply: the settings are
// handed to the caller's buffer and the common sheet hears the result.
std::vector<std::pair<UINT, LPARAM>> g_sheetCalls;
// A plain function, as the session takes a function pointer without context, so the calls go to a
// global. The two arguments are packed into one number: a 0 and b 1 are recorded as 1.
LONG_PTR WINAPI RecordSheetCall(HANDLE, UINT function, LPARAM a, LPARAM b) {
  g_sheetCalls.push_back({function, a * 10 + b});
  return 1;
}

TEST_F(WatermarkPageSheet, ApplyOutsideALiveSheetHandsTheSettingsToTheCaller) {
  WriteItems(2);
  SessionBlock()->iSelectedItem = 0;
  // As large as the session's cbDevmode, which comes from the same offset.
  std::vector<BYTE> out(inst()->dwOffsetPS, 0);
  session_.pdmOut = reinterpret_cast<DEVMODEW*>(out.data());
  session_.wMode = DM_COPY;
  g_sheetCalls.clear();
  WithPage([&](HWND sheet, HWND page) {
    // Set only once the sheet is up, so it affects the Apply below and not the building of the
    // sheet.
    session_.pfnComPropSheet = RecordSheetCall;  // as a common sheet's session has it
    SendDlgItemMessageW(page, WC_List, CB_SETCURSEL, 2, 0);
    Command(page, WC_List, CBN_SELCHANGE);
    NMHDR apply{sheet, 0, UINT(PSN_APPLY)};
    // Sent to the page alone, so the settings are handed over by the page's own handling and not
    // by the sheet's OK.
    SendMessageW(page, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&apply));
    EXPECT_EQ(GetWindowLongPtrW(page, DWLP_MSGRESULT), PSNRET_NOERROR);
    qz::user::ClickWindow(GetDlgItem(sheet, IDCANCEL));
  });
  // The block lies at the same offset in both buffers, so its place in the settings finds it in
  // the output; the bounds are checked before the copy.
  const size_t offset = reinterpret_cast<BYTE*>(SessionBlock()) - settings_.data();
  ASSERT_LE(offset + sizeof(WatermarkDevmodeBlock), out.size());
  WatermarkDevmodeBlock copied{};
  std::memcpy(&copied, out.data() + offset, sizeof copied);
  EXPECT_EQ(copied.iSelectedItem, 2) << "the selection reached the caller's DEVMODE";
  ASSERT_FALSE(g_sheetCalls.empty());
  EXPECT_EQ(g_sheetCalls[0], (std::pair<UINT, LPARAM>{9, 1}));
}

// Nothing here seeds the list itself, so the six items must come from WatermarkAddPages, which
// seeds them even though it adds no page.
TEST_F(WatermarkEditor, TheModeSwitchDecidesBetweenThePageAndTheCommands) {
  // Shipped mode 1: no page of its own, the list seeded.
  EXPECT_EQ(WatermarkAddPages(inst(), &session_, settings_.data()), 0);
  EXPECT_EQ(session_.cExtraPages, 0);
  EXPECT_EQ(Count(), 6);
  // Another module id or a zero command does nothing.
  EXPECT_EQ(WatermarkCommand(nullptr, inst(), settings_.data(), 1234, MAKELONG(1, 0)), 0);
  EXPECT_EQ(WatermarkCommand(nullptr, inst(), settings_.data(), kWatermarkAddOnId, 0), 0);
}

// Pins counts, ids and order, since the items are found by position: a control inserted before
// index 16 of the page or index 26 of the edit dialog shifts them and fails here. Index 26 is the
// last of the 27.
TEST_F(WatermarkEditor, ThePageRecordAndTheDialogDescriptors) {
  const PageRecord* page = WatermarkPageRecord();
  EXPECT_EQ(page->descriptor.dwTemplateId, 19000u);
  EXPECT_EQ(page->descriptor.dwItemCount, 33u);
  EXPECT_EQ(page->descriptor.lIconId, 19000);
  EXPECT_EQ(page->descriptor.dwFlags, 3u);
  EXPECT_EQ(page->descriptor.pItems[16].dwControlId, 19022u);
  EXPECT_EQ(page->descriptor.pItems[16].dwTextId, 19017u);
  const PageDescriptor* edit = WatermarkDialogDescriptor(kEditTemplate);
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(edit->dwItemCount, 27u);
  EXPECT_EQ(edit->pItems[0].dwControlId, 19002u);
  EXPECT_EQ(edit->pItems[26].dwControlId, 306u);
  EXPECT_EQ(edit->pItems[26].dwHelpContext, 19035u);
}

}  // namespace
