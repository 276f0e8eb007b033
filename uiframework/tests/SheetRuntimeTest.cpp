// The property-sheet builder and the page runtime on real property sheets: pages handed to
// the platform's common property-sheet host or shown in the core's own sheet, the sheet
// state they share, apply, defaults, read-only sheets and conditional dialogs.
#include <commctrl.h>
#include <compstui.h>
#include <qz/user.h>

#include "DialogTemplates.h"
#include "FuncTable.h"
#include "PageRuntime.h"
#include "SheetBuilder.h"
#include "SheetInfo.h"
#include "SheetSession.h"
#include "TextFields.h"

namespace {

using namespace sheettest;

constexpr LONG kValueType = 3101;  // a control that writes its code as the value
// A byte offset in the client buffer as well: the tests read the applied value back with memcpy at
// client_.data() + 40, and set its default at the same offset in defaults_.
constexpr LONG kDocValue = 40;     // inside the DEVMODE block
// Offset 60 of the session block, so outside the DEVMODE part. Its default is therefore written at
// kSessionBlockOffset + 60, not at the location number itself.
constexpr LONG kSessionValue = Ss(60);

// Adds one to the working value at the item's location instead of storing a fixed one, so the
// value counts the clicks that got through: from 0, one click gives 1 and a second gives 2. Tests
// that trace 1, 2, 3 rely on this.
int WINAPI WriteOnCommand(HWND, const ItemRecord* item, SheetState* state, DWORD, DWORD, LONG) {
  SetWorkingInt(state, item->lLocation, GetWorkingInt(state, item->lLocation) + 1);
  return 1;
}
std::vector<DWORD> g_readOnly;
// Logs the control id and disables the control itself, so a test can check both that the slot was
// called for an item and that the window ended up disabled.
void WINAPI RecordReadOnly(HWND page, const ItemRecord* item, SheetState*) {
  g_readOnly.push_back(item->dwControlId);
  EnableWindow(GetDlgItem(page, int(item->dwControlId)), FALSE);
}
int g_changed = 0;
// The procedure the watched frame had before WatchFrame. There is one variable, so one frame can
// be watched at a time.
WNDPROC g_frameProc = nullptr;
// Only counts PSM_CHANGED; every message, that one included, still goes on to the frame's former
// procedure, or the sheet would stop working while it is watched.
LRESULT CALLBACK CountChanged(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == PSM_CHANGED) ++g_changed;
  return CallWindowProcW(g_frameProc, hwnd, msg, wParam, lParam);
}
// Resets the count and subclasses the frame. Call it once per sheet, from the dialog responder,
// when the frame exists: a second call on the same frame would save CountChanged as its own
// predecessor and the forwarding would never end.
void WatchFrame(HWND frame) {
  g_changed = 0;
  g_frameProc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(frame, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(CountChanged)));
}

struct PageProbe {
  std::u16string tabs;  // the tab texts joined by "|"
  int current = -1;
};
// Reads the tab control through messages, so it reports what the sheet shows and not what the page
// table says. For two pages it may give "Layout|Own caption" with current 0.
PageProbe Probe(HWND sheet) {
  PageProbe p;
  HWND tab = PropSheet_GetTabControl(sheet);
  const int n = int(SendMessageW(tab, TCM_GETITEMCOUNT, 0, 0));
  for (int i = 0; i < n; ++i) {
    WCHAR buffer[64] = {};
    TCITEMW item{};
    // TCM_GETITEMW fills only what the mask asks for, and for text the caller must supply the
    // buffer and its size beforehand.
    item.mask = TCIF_TEXT;
    item.pszText = buffer;
    item.cchTextMax = 64;
    SendMessageW(tab, TCM_GETITEMW, WPARAM(i), LPARAM(&item));
    if (i) p.tabs += u"|";
    p.tabs += buffer;
  }
  p.current = int(SendMessageW(tab, TCM_GETCURSEL, 0, 0));
  return p;
}

// Fixture for tests that follow one pattern: fill a page table, set a dialog responder that acts
// on the sheet while it is open, then build. The build call returns once the responder has closed
// the sheet, so values captured by reference can be checked right after it.
class Sheets : public SheetSession {
 protected:
  void SetUp() override {
    SheetSession::SetUp();
    ModuleState().hModule = pages_;
    g_readOnly.clear();
    ControlTypeDescriptor d{};
    d.dwTypeId = kValueType;
    // The slot constants count from one and the array from zero, hence the minus one here and
    // wherever else a slot is filled.
    d.pfnSlot[kSlotOnCommand - 1] = qz::ProcOf(WriteOnCommand);
    d.pfnSlot[kSlotMakeReadOnly - 1] = qz::ProcOf(RecordReadOnly);
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs without its control
    // type.
    ASSERT_TRUE(RegisterControlType(&d, 0, 0));
    qz::user::ClearPropertySheetHostCalls();
    session_.pszSheetCaption = caption_;
  }
  void TearDown() override {
    // The responder usually captures locals of the test body by reference. They are gone by now,
    // so it must be dropped before anything else can open a window.
    qz::user::SetDialogResponder(nullptr);
    SheetSession::TearDown();
  }
  // Forwards to TestPage with the last two arguments swapped: here the start condition comes
  // before the flags.
  PageRecord Record(DWORD templateId, DWORD number, const ConditionScript* start = nullptr, DWORD flags = 0) {
    return TestPage(templateId, number, flags, start);
  }
  // Stores a pointer into the vector, not a copy. The vector must outlive the build and must not
  // be resized after this call; changes to its elements are seen by the next build without calling
  // this again.
  void UsePages(std::vector<PageRecord>& pages) {
    pageTable_.dwPageCount = DWORD(pages.size());
    pageTable_.pPages = pages.data();
  }
  // The session as the common property-sheet host calls it.
  static LONG CALLBACK SheetFunction(PPROPSHEETUI_INFO info, LPARAM) {
    if (info->Reason == PROPSHEETUI_REASON_INIT) {
      // With the host's handle and callback in the session, the build adds its pages to the common
      // sheet through that callback. Tests that leave these two fields alone get the core's own
      // sheet.
      self_->session_.hComPropSheet = info->hComPropSheet;
      self_->session_.pfnComPropSheet = info->pfnComPropSheet;
      // The host receives 1 whatever the build returns, so the build's own result is kept in
      // built_ for the test to check.
      self_->built_ = BuildPropertySheet(GetUiServiceTable(), &self_->session_);
      return 1;
    }
    if (info->Reason == PROPSHEETUI_REASON_GET_INFO_HEADER) return 1;
    return 1;
  }
  // Collects the first parameter of each logged callback call with this function code, in the
  // order of the log. For an added page that parameter is the page handle, which lets a test
  // compare handles and positions.
  std::vector<LONG_PTR> HostCalls(UINT function) {
    std::vector<LONG_PTR> out;
    for (const auto& c : qz::user::PropertySheetHostCalls())
      if (c.callback && c.code == function) out.push_back(c.lParam1);
    return out;
  }

  // SheetFunction is static and reaches the fixture only through this pointer, so a test must set
  // it before it calls CommonPropertySheetUIW.
  static inline Sheets* self_ = nullptr;
  // A member and not a local, because the session holds a pointer to this buffer for as long as
  // sheets are built from it.
  WCHAR caption_[32] = u"Office Printer";
  BOOL built_ = FALSE;
};

// Returns TRUE for WM_INITDIALOG, which lets the dialog manager set the initial focus, and FALSE
// for the rest, which leaves them to default handling.
INT_PTR CALLBACK AddOnOwnProc(HWND, UINT msg, WPARAM, LPARAM) { return msg == WM_INITDIALOG; }

TEST_F(Sheets, PagesAreFilteredBySheetKindAndFlags) {
  PageDescriptor d{};
  // A condition that is just the constant 0, so it fails whatever the settings hold. The last row
  // uses it to show that a page its flags would admit is still left out.
  const INT32 never[] = {0, OpEnd};
  // Rows that differ in one column show what that column decides. With the extra filter on, flags
  // 0 go from TRUE to FALSE while flags 0x20 go from FALSE to TRUE. Flags 1 pass on a device sheet
  // and fail on a document sheet, where flags 3 pass.
  struct Case {
    DWORD flags;
    BOOL device, document, extraFilter, deviceFilter, clientPage;
    const ConditionScript* condition;
    BOOL included;
  } cases[] = {
      {0, 0, 1, 0, 0, 1, nullptr, TRUE},
      {0x40, 0, 1, 0, 0, 1, nullptr, FALSE},  // not for client pages
      {0x40, 0, 1, 0, 0, 0, nullptr, TRUE},
      {1, 1, 0, 0, 0, 1, nullptr, TRUE},
      {1, 0, 1, 0, 0, 1, nullptr, FALSE},
      {2, 0, 1, 0, 0, 1, nullptr, TRUE},
      {3, 0, 1, 0, 0, 1, nullptr, TRUE},
      {4, 0, 1, 0, 0, 1, nullptr, FALSE},
      {9, 0, 0, 0, 0, 1, nullptr, TRUE},
      {0x10, 0, 1, 0, 1, 1, nullptr, FALSE},  // only when the device filter is off
      {0x10, 0, 1, 0, 0, 1, nullptr, TRUE},
      {0x20, 0, 1, 0, 0, 1, nullptr, FALSE},  // only with the extra filter
      {0x20, 0, 1, 1, 0, 1, nullptr, TRUE},
      {0, 0, 1, 1, 0, 1, nullptr, FALSE},
      {0, 0, 1, 0, 0, 1, never, FALSE},
  };
  for (const Case& c : cases) {
    d.dwFlags = c.flags;
    session_.fDeviceSheet = c.device;
    session_.fDocumentSheet = c.document;
    session_.lExtraFilter = c.extraFilter;
    session_.fDeviceSheetFilter = c.deviceFilter;
    // The flags are printed in decimal, so a failure in a 0x40 row says 64. Several rows share the
    // same flags, and the other arguments tell them apart.
    EXPECT_EQ(IsPageIncluded(Services(), &session_, &d, c.clientPage, c.condition), c.included) << c.flags;
  }
}

TEST_F(Sheets, CommonSheetGetsThePagesInIdOrderWithItsStartPage) {
  self_ = this;
  const INT32 always[] = {1, OpEnd};
  // The table order differs from the expected tab order. The numbers 5, 2, 0, 0 give the ids 1005,
  // 1002, 1000 and 1001, so the pages appear as 5004, 5005, 5003, 5000. Page 5003 carries the
  // start condition and lands at index 2.
  std::vector<PageRecord> pages = {Record(5000, 5), Record(5003, 2, always), Record(5004, 0), Record(5005, 0),
                                   Record(5001, 0, nullptr, 1)};  // a device-sheet page is left out
  UsePages(pages);
  std::vector<PageRecord> addOn = {Record(5000, 0)};
  AddOnPageList list{1, addOn.data()};
  ASSERT_TRUE(AddAddOnPages(Services(), &session_, &list, FALSE, pages_, pages_, AddOnOwnProc, nullptr, 0, 0));
  ASSERT_EQ(session_.cExtraPages, 1);

  PageProbe probe;
  qz::user::SetDialogResponder([&](HWND sheet) {
    probe = Probe(sheet);
    // Closing the sheet here is what lets the call below return.
    qz::user::ClickWindow(GetDlgItem(sheet, IDCANCEL));
  });
  DWORD result = 0;
  EXPECT_EQ(CommonPropertySheetUIW(nullptr, SheetFunction, 0, &result), 1);
  EXPECT_TRUE(built_);
  // Ids 1000 and 1001 (numbered 0), 1002, 1005, then the add-on page 2002.
  EXPECT_EQ(probe.tabs, u"Paper Size|Own caption|Layout|Finishing|Finishing");
  EXPECT_EQ(probe.current, 2);
  const std::vector<LONG_PTR> adds = HostCalls(CPSFUNC_ADD_HPROPSHEETPAGE);
  ASSERT_EQ(adds.size(), 5u);
  // The start page is set by handle, and the handle is the one returned for the third page added,
  // the same page the probe finds selected at index 2.
  EXPECT_EQ(HostCalls(CPSFUNC_SET_HSTARTPAGE), std::vector<LONG_PTR>{adds[2]});
  EXPECT_EQ(session_.cReportedPages, 5);
  // The add-on page's instance keeps the handle of its page. It is the last one added, after the
  // four pages of the table, hence adds[4].
  EXPECT_EQ(reinterpret_cast<PageInstance*>(session_.pExtraPageList)[0].hPage,
            reinterpret_cast<HPROPSHEETPAGE>(adds[4]));

  // No start condition holds: no start page is set. No page at all: a placeholder and FALSE.
  qz::user::ClearPropertySheetHostCalls();
  // Element 1 is the only page with a start condition. The page table points into this vector, so
  // the change takes effect in the next build.
  pages[1].pStartCondition = nullptr;
  // List and count are cleared together. If the add-on page stayed, the run with an empty page
  // table further down would still have a page to show.
  session_.pExtraPageList = nullptr;
  session_.cExtraPages = 0;
  CommonPropertySheetUIW(nullptr, SheetFunction, 0, &result);
  EXPECT_TRUE(HostCalls(CPSFUNC_SET_HSTARTPAGE).empty());
  qz::user::ClearPropertySheetHostCalls();
  pageTable_.dwPageCount = 0;
  CommonPropertySheetUIW(nullptr, SheetFunction, 0, &result);
  EXPECT_FALSE(built_);
  // The placeholder is handed to the host like a page, yet it does not count as one: the reported
  // number stays 0.
  EXPECT_EQ(HostCalls(CPSFUNC_ADD_HPROPSHEETPAGE).size(), 1u);
  EXPECT_EQ(session_.cReportedPages, 0);
}

TEST_F(Sheets, AddOnListsGrowAndNeedAContext) {
  std::vector<PageRecord> a = {Record(5000, 0), Record(5003, 1)}, b = {Record(5004, 7)};
  AddOnPageList first{2, a.data()}, second{1, b.data()};
  // Without a session or without a list the call fails and adds nothing, so the count checked
  // below is 3 from the two good calls alone.
  EXPECT_FALSE(AddAddOnPages(Services(), nullptr, &first, FALSE, pages_, pages_, AddOnOwnProc, nullptr, 0, 0));
  EXPECT_FALSE(AddAddOnPages(Services(), &session_, nullptr, FALSE, pages_, pages_, AddOnOwnProc, nullptr, 0, 0));
  ASSERT_TRUE(AddAddOnPages(Services(), &session_, &first, FALSE, pages_, pages_, AddOnOwnProc, nullptr, 11, 12));
  // The second call appends: entries 0 and 1 stay those of the first list and entry 2 is the new
  // page, carrying the numbering flag and pointers of its own call.
  ASSERT_TRUE(AddAddOnPages(Services(), &session_, &second, TRUE, pages_, pages_, AddOnOwnProc, nullptr, 21, 22));
  ASSERT_EQ(session_.cExtraPages, 3);
  const auto* list = static_cast<const PageInstance*>(session_.pExtraPageList);
  EXPECT_EQ(list[0].pDescriptor, &a[0].descriptor);
  // 11, 12, 21 and 22 are not addresses. They are only compared and must not be dereferenced,
  // which is why this test never builds a sheet from the list.
  EXPECT_EQ(list[1].pSettings, reinterpret_cast<BYTE*>(11));
  EXPECT_EQ(list[2].pDescriptor, &b[0].descriptor);
  EXPECT_TRUE(list[2].fClientNumbering);
  EXPECT_EQ(list[2].pDefaults, reinterpret_cast<BYTE*>(22));
  EXPECT_EQ(list[2].pfnAddOnProc, AddOnOwnProc);
  // Through the function table, as the UI DLL reaches it.
  EXPECT_EQ(CoreFuncTable()->pfn[9], qz::ProcOf(AddAddOnPages));
  EXPECT_EQ(CoreFuncTable()->pfn[10], qz::ProcOf(BuildPropertySheet));
  EXPECT_FALSE(BuildPropertySheet(Services(), nullptr));
}

// The core's own sheet: a change, the frame told of it, OK applies to the client.
TEST_F(Sheets, OwnSheetAppliesTheWorkingBlockToTheClient) {
  // One value on each side of the border between the DEVMODE block and the session block; only the
  // first is clicked.
  std::vector<ItemRecord> items = {Item(kValueType, 120, kDocValue), Item(kValueType, 121, kSessionValue)};
  std::vector<PageRecord> pages = {Record(5003, 0), Record(5005, 0)};
  pages[0].descriptor.dwItemCount = DWORD(items.size());
  pages[0].descriptor.pItems = items.data();
  UsePages(pages);
  HWND frame = nullptr;
  LONG during = -1;
  qz::user::SetDialogResponder([&](HWND sheet) {
    frame = sheet;
    WCHAR title[64] = {};
    GetWindowTextW(sheet, title, 64);
    EXPECT_EQ(std::u16string(title), u"Office Printer");
    EXPECT_EQ(Probe(sheet).tabs, u"Layout|Own caption");
    EXPECT_EQ(GetDlgItem(sheet, 0x3021), nullptr) << "no Apply button";
    HWND page = PropSheet_GetCurrentPageHwnd(sheet);
    ASSERT_NE(GetPropW(sheet, kSheetStateProp), nullptr);
    ASSERT_NE(GetDlgItem(page, 120), nullptr) << "the page's controls were made by the core";
    qz::user::ClickWindow(GetDlgItem(page, 120));
    SheetLock s(sheet);
    // Between the click and OK the new value exists only in the working block: 1 there, still 0 in
    // the client's settings.
    during = GetWorkingInt(s.get(), kDocValue);
    EXPECT_EQ(GetClientInt(s.get(), kDocValue), 0) << "not applied yet";
    qz::user::ClickWindow(GetDlgItem(sheet, IDOK));
  });
  // TRUE means the sheet was accepted. The same build closed with Cancel returns FALSE further
  // down.
  EXPECT_TRUE(BuildPropertySheet(Services(), &session_));
  EXPECT_EQ(during, 1);
  LONG applied = 0;
  std::memcpy(&applied, client_.data() + kDocValue, 4);
  EXPECT_EQ(applied, 1);
  EXPECT_EQ(session_.lAccepted, 1);
  EXPECT_EQ(session_.cReportedPages, 2);
  EXPECT_EQ(session_.lUpdateNesting, 1) << "the sheet entered an update and the session has no end hook";
  EXPECT_FALSE(IsWindow(frame));

  // Cancelled: the client keeps its settings.
  session_.lAccepted = 0;
  qz::user::SetDialogResponder([&](HWND sheet) {
    qz::user::ClickWindow(GetDlgItem(PropSheet_GetCurrentPageHwnd(sheet), 120));
    qz::user::ClickWindow(GetDlgItem(sheet, IDCANCEL));
  });
  EXPECT_FALSE(BuildPropertySheet(Services(), &session_));
  std::memcpy(&applied, client_.data() + kDocValue, 4);
  EXPECT_EQ(applied, 1);
  // Reset to 0 before this run, so a 0 here shows that Cancel did not report an acceptance; the 1
  // of the first run cannot hide it.
  EXPECT_EQ(session_.lAccepted, 0);
}

TEST_F(Sheets, ReadOnlySheetAsksForEditableItemsAndKeepsAboutAndHelp) {
  session_.fReadOnly = TRUE;
  // The fourth argument is the event id. Control 120 has one and can be asked about; 121 shares
  // its location but has none, so it becomes read-only without a question.
  std::vector<ItemRecord> items = {Item(kValueType, 120, kDocValue, 5), Item(kValueType, 121, kDocValue),
                                   Item(kValueType, 302), Item(kValueType, 306)};
  std::vector<PageRecord> pages = {Record(5003, 0)};
  pages[0].descriptor.dwItemCount = DWORD(items.size());
  pages[0].descriptor.pItems = items.data();
  UsePages(pages);
  g_sinkAnswers = true;
  g_sinkAnswer = 1;  // the item with an event id stays editable
  qz::user::SetDialogResponder([&](HWND sheet) {
    HWND page = PropSheet_GetCurrentPageHwnd(sheet);
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(page, 120)));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page, 121)));
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(page, 302)));
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(page, 306)));
    SheetLock s(sheet);
    EXPECT_TRUE(IsReadOnlyControl(s.get(), 121));
    EXPECT_FALSE(IsReadOnlyControl(s.get(), 120));
    qz::user::ClickWindow(GetDlgItem(sheet, IDCANCEL));
  });
  BuildPropertySheet(Services(), &session_);
  // Only 121 reaches the read-only slot: 120 was kept by the sink's answer, and 302 and 306 are
  // left alone although they have the same control type.
  EXPECT_EQ(g_readOnly, std::vector<DWORD>{121});
  int asked = 0;
  for (const ControlEvent& e : events_)
    if (e.dwKind == kEventKeepEditable) {
      ++asked;
      EXPECT_EQ(e.dwControlId, 120u);
    }
  // One question for four items. The controls without an event id raise none, and 120 is asked
  // about once, not once per message or refresh.
  EXPECT_EQ(asked, 1);
}

// Defaults: a document sheet tells the frame of a change only in the DEVMODE block.
TEST_F(Sheets, DefaultsRestoreResettableValuesAndTellTheFrameOfDevmodeChanges) {
  ItemRecord doc = Item(kValueType, 120, kDocValue), session = Item(kValueType, 121, kSessionValue);
  // Marks both items as ones the Defaults button may restore.
  doc.fResettable = session.fResettable = TRUE;
  std::vector<ItemRecord> items = {doc, session};
  std::vector<PageRecord> pages = {Record(5003, 0)};
  pages[0].descriptor.dwItemCount = DWORD(items.size());
  pages[0].descriptor.pItems = items.data();
  UsePages(pages);
  const LONG seven = 7;
  // Only the session value gets a default that differs from its current 0. The DEVMODE default
  // stays as it was until the second run of the loop.
  std::memcpy(defaults_.data() + kSessionBlockOffset + 60, &seven, 4);
  struct Run {
    bool sessionOnly;
    LONG doc, session;
    int changed;
  };
  std::vector<Run> runs;
  // The first run restores 7 in the session block alone and the frame hears nothing. The second
  // also has 7 as the DEVMODE default, and the frame is told once. Both runs end with Cancel, so
  // the second starts again from the client's unchanged values.
  for (bool sessionOnly : {true, false}) {
    if (!sessionOnly) std::memcpy(defaults_.data() + kDocValue, &seven, 4);
    qz::user::SetDialogResponder([&](HWND sheet) {
      HWND page = PropSheet_GetCurrentPageHwnd(sheet);
      // Watching starts after the sheet is up, so only changes caused by the Defaults button,
      // control 300, are counted.
      WatchFrame(sheet);
      qz::user::ClickWindow(GetDlgItem(page, 300));
      SheetLock s(sheet);
      runs.push_back({sessionOnly, GetWorkingInt(s.get(), kDocValue), GetWorkingInt(s.get(), kSessionValue),
                      g_changed});
      qz::user::ClickWindow(GetDlgItem(sheet, IDCANCEL));
    });
    BuildPropertySheet(Services(), &session_);
  }
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].session, 7);
  EXPECT_EQ(runs[0].doc, 0);
  EXPECT_EQ(runs[0].changed, 0) << "a change in the session block alone";
  EXPECT_EQ(runs[1].doc, 7);
  EXPECT_EQ(runs[1].changed, 1);
}

// List C answered with OK refuses the apply and keeps the page; with the sheet's messages
// turned off the apply goes through.
TEST_F(Sheets, ApplyMessageAnsweredOkKeepsThePage) {
  std::vector<ItemRecord> items = {Item(kValueType, 120, kDocValue)};
  std::vector<PageRecord> pages = {Record(5003, 0)};
  pages[0].descriptor.dwItemCount = 1;
  pages[0].descriptor.pItems = items.data();
  UsePages(pages);
  const INT32 always[] = {1, OpEnd};
  // The condition is the constant 1, so the message is due at each apply. 101 is the caption and
  // 102 the text, which gives "Finishing: Layout" in the check below.
  SheetMessage message{always, 101, 102, MB_OK};
  SheetMessageList listC{1, &message};
  model_.pMessageListC = reinterpret_cast<const ModelCountedList*>(&listC);
  std::vector<std::u16string> shown;
  qz::SetMessageBoxResponder([&](std::u16string_view text, std::u16string_view caption, UINT) {
    shown.push_back(std::u16string(caption) + u": " + std::u16string(text));
    return IDOK;
  });
  bool stayed = false;
  qz::user::SetDialogResponder([&](HWND sheet) {
    qz::user::ClickWindow(GetDlgItem(PropSheet_GetCurrentPageHwnd(sheet), 120));
    qz::user::ClickWindow(GetDlgItem(sheet, IDOK));
    // Visibility is tested too, because a sheet that has ended may be hidden before its window is
    // destroyed.
    stayed = IsWindow(sheet) && IsWindowVisible(sheet);
    // The refused OK leaves the sheet open, so it has to be cancelled for the build to return, and
    // that is why the result is FALSE.
    qz::user::ClickWindow(GetDlgItem(sheet, IDCANCEL));
  });
  EXPECT_FALSE(BuildPropertySheet(Services(), &session_));
  EXPECT_TRUE(stayed);
  EXPECT_EQ(shown, std::vector<std::u16string>{u"Finishing: Layout"});
  EXPECT_EQ(session_.lAccepted, 0);

  qz::user::SetDialogResponder([&](HWND sheet) {
    { SheetInfoLock::FromWindow(sheet)->dwPopupFlags = 0; }
    qz::user::ClickWindow(GetDlgItem(PropSheet_GetCurrentPageHwnd(sheet), 120));
    qz::user::ClickWindow(GetDlgItem(sheet, IDOK));
  });
  EXPECT_TRUE(BuildPropertySheet(Services(), &session_));
  EXPECT_EQ(session_.lAccepted, 1);
  // Still the one message of the first run: with the popup flags at 0 the second apply went
  // through without showing it.
  EXPECT_EQ(shown.size(), 1u);
  // The responder captures a local vector by reference and TearDown clears only the dialog
  // responder, so it must be removed here.
  qz::SetMessageBoxResponder(nullptr);
}

// OK and Cancel reach a page's own items only on a one-page sheet, which relays them.
TEST_F(Sheets, OkOnAPageIsRelayedOnlyOnASinglePageSheet) {
  std::vector<PageRecord> pages = {Record(5003, 0)};
  UsePages(pages);
  bool open = false;
  qz::user::SetDialogResponder([&](HWND sheet) {
    // Sent to the page and not to the sheet's own OK button, to see whether the page passes it on.
    SendMessageW(PropSheet_GetCurrentPageHwnd(sheet), WM_COMMAND, IDOK, 0);
    open = IsWindow(sheet) && IsWindowVisible(sheet);
    // On the one-page layout the relayed OK has already closed the sheet. On the normal sheet
    // nothing happened, so Cancel must end it.
    if (open) qz::user::ClickWindow(GetDlgItem(sheet, IDCANCEL));
  });
  EXPECT_FALSE(BuildPropertySheet(Services(), &session_));
  EXPECT_TRUE(open);
  // The same responder runs again; this flag alone turns the result from FALSE to TRUE.
  pageTable_.fSinglePage = TRUE;
  EXPECT_TRUE(BuildPropertySheet(Services(), &session_));
  EXPECT_FALSE(open);
}

// A change opens the conditional dialog whose condition holds; Cancel in it brings back
// the working block of its last accepted Apply.
TEST_F(Sheets, ConditionalDialogCancelRestoresItsRestorePoint) {
  const LONG kTrigger = Ss(64);
  std::vector<ItemRecord> items = {Item(kValueType, 130, kTrigger)};
  std::vector<ItemRecord> dialogItems = {Item(kValueType, 140, kTrigger)};
  std::vector<PageRecord> pages = {Record(5004, 0)};
  pages[0].descriptor.dwItemCount = 1;
  pages[0].descriptor.pItems = items.data();
  UsePages(pages);
  // Conditions are written operands first: the value at kTrigger, the constant 1, then the
  // comparison. It holds after exactly one click, since the next one makes the value 2.
  const INT32 once[] = {kTrigger, 1, OpEq, OpEnd};
  ConditionalDialog dialog{};
  dialog.pCondition = once;
  dialog.descriptor.dwTemplateId = 5006;
  dialog.descriptor.dwFlags = kPageConditionalDialog;
  // No open counter is kept for this dialog.
  dialog.descriptor.lOpenCounter = kNoLocation;
  dialog.descriptor.dwItemCount = 1;
  dialog.descriptor.pItems = dialogItems.data();
  extra_ = {1, &dialog, 0, nullptr};
  HWND sheetWindow = nullptr;
  std::u16string dialogCaption;
  LONG inDialogAfterCancel = -1, afterDialog = -1;
  // One responder serves both windows. The first call is for the sheet; the click in it opens the
  // dialog, which calls the responder again before that click returns. sheetWindow being set tells
  // the two apart.
  qz::user::SetDialogResponder([&](HWND window) {
    if (sheetWindow == nullptr) {
      sheetWindow = window;
      qz::user::ClickWindow(GetDlgItem(PropSheet_GetCurrentPageHwnd(window), 130));  // 1: the dialog opens
      SheetLock s(window);
      // Runs after the dialog has ended, because the click above does not return before that.
      afterDialog = GetWorkingInt(s.get(), kTrigger);
      qz::user::ClickWindow(GetDlgItem(window, IDCANCEL));
      return;
    }
    dialogCaption = WindowText(window);
    { SheetInfoLock::FromWindow(sheetWindow)->dwPopupFlags = 0; }
    qz::user::ClickWindow(GetDlgItem(window, 140));  // 2
    qz::user::ClickWindow(GetDlgItem(window, 304));  // Apply keeps 2
    qz::user::ClickWindow(GetDlgItem(window, 140));  // 3
    // The value goes 1 on opening, 2 and applied, then 3. Cancel brings back the applied 2, not
    // the 1 the dialog opened with.
    qz::user::ClickWindow(GetDlgItem(window, IDCANCEL));
    SheetLock s(sheetWindow);
    inDialogAfterCancel = GetWorkingInt(s.get(), kTrigger);
  });
  BuildPropertySheet(Services(), &session_);
  EXPECT_EQ(dialogCaption, u"Finishing");  // "#101" resolved
  EXPECT_EQ(inDialogAfterCancel, 2);
  EXPECT_EQ(afterDialog, 2);
}

// The Help button of a file dialog that a conditional dialog's file field opens reaches the
// conditional dialog, its owner, which shows help on the field's help context.
TEST_F(Sheets, ConditionalDialogAnswersItsFileDialogsHelpButton) {
  const LONG kTrigger = Ss(64);
  std::vector<ItemRecord> items = {Item(kValueType, 130, kTrigger)};
  // Four text ids that the field takes its settings from. The test supplies their texts as
  // overrides before it opens the file dialog.
  const ItemOption options[4] = {{810, nullptr}, {811, nullptr}, {812, nullptr}, {813, nullptr}};
  ItemRecord field = Item(kTypeFileField, 150, Ss(100));
  field.dwSize = 40;
  field.dwOptionCount = 4;
  field.pOptions = options;
  std::vector<PageRecord> pages = {Record(5004, 0)};
  pages[0].descriptor.dwItemCount = 1;
  pages[0].descriptor.pItems = items.data();
  UsePages(pages);
  const INT32 once[] = {kTrigger, 1, OpEq, OpEnd};
  ConditionalDialog dialog{};
  dialog.pCondition = once;
  dialog.descriptor.dwTemplateId = 5007;
  dialog.descriptor.dwFlags = kPageConditionalDialog;
  dialog.descriptor.lOpenCounter = kNoLocation;
  dialog.descriptor.dwItemCount = 1;
  dialog.descriptor.pItems = &field;
  extra_ = {1, &dialog, 0, nullptr};
  ModuleState().uHelpMessage = RegisterWindowMessageW(u"commdlg_help");  // as the module's start does
  HWND owner = nullptr, dialogWindow = nullptr, sheetWindow = nullptr;
  std::vector<std::u16string> help;
  qz::user::SetCommonDialogResponder([&](qz::user::CommonDialog, void* record) {
    owner = static_cast<OPENFILENAMEW*>(record)->hwndOwner;
    // Earlier debug output is dropped, so the lines collected next come from this press of the
    // Help button alone.
    qz::ClearDebugLines();
    EXPECT_TRUE(qz::user::PressCommonDialogHelp());
    for (const auto& line : qz::DebugLines())
      if (line.rfind(u"WinHelp: ", 0) == 0) help.push_back(line);
    return false;
  });
  qz::user::SetDialogResponder([&](HWND window) {
    if (sheetWindow == nullptr) {
      sheetWindow = window;
      qz::user::ClickWindow(GetDlgItem(PropSheet_GetCurrentPageHwnd(window), 130));  // the dialog opens
      qz::user::ClickWindow(GetDlgItem(window, IDCANCEL));
      return;
    }
    dialogWindow = window;
    {
      SheetLock s(sheetWindow);
      // The overrides must be in the sheet state before control 151 is clicked, and the lock's own
      // block releases it before that click starts more work on the sheet.
      ASSERT_TRUE(AddTextOverride(s.get(), 810, u"30;"));
      // The 4322 in this text is the help context that the WinHelp line is expected to carry at
      // the end.
      ASSERT_TRUE(AddTextOverride(s.get(), 811, u"2,4322,Open a list"));
      ASSERT_TRUE(AddTextOverride(s.get(), 812, u"TXT|"));
      ASSERT_TRUE(AddTextOverride(s.get(), 813, u"Text files|*.txt|"));
    }
    // Opens the file dialog for field 150, which runs the common dialog responder above before the
    // click returns.
    qz::user::ClickWindow(GetDlgItem(window, 151));
    qz::user::ClickWindow(GetDlgItem(window, IDCANCEL));
  });
  BuildPropertySheet(Services(), &session_);
  qz::user::SetCommonDialogResponder(nullptr);
  // Shared module state, so it is set back once the sheet is gone.
  ModuleState().uHelpMessage = 0;
  ASSERT_NE(dialogWindow, nullptr);
  EXPECT_EQ(owner, dialogWindow) << "a dialog that is no child window owns the file dialog itself";
  ASSERT_EQ(help.size(), 1u);
  EXPECT_NE(help[0].find(u"SHEET.HLP command 1 data 4322"), std::u16string::npos) << qz::Narrow(help[0]);
}

// The deliverable itself: a control type registered and the sheet built through its
// function table, as the UI DLL reaches the core.
TEST_F(Sheets, TheCoreModuleShowsTheSheetThroughItsFunctionTable) {
  HMODULE core = LoadLibraryW(qz::test::DeliverablePath(u"QZ2PS3C.so").c_str());
  ASSERT_NE(core, nullptr);
  auto get = qz::ProcAs<PFN_GetUIFuncTable>(GetProcAddress(core, "GetUIFuncTable"));
  ASSERT_NE(get, nullptr);
  UiFuncTable* table = get();
  ControlTypeDescriptor d{};
  d.dwTypeId = kValueType;
  d.pfnSlot[kSlotOnCommand - 1] = qz::ProcOf(WriteOnCommand);
  // The type is registered through the loaded module's table, as SetUp's registration was made by
  // calling the core function directly. Entry 41 registers and entry 42, used at the end, takes
  // the same arguments to unregister.
  auto reg = qz::ProcAs<LONG_PTR(WINAPI*)(const ControlTypeDescriptor*, LONG_PTR, LONG_PTR)>(table->pfn[41]);
  ASSERT_TRUE(reg(&d, 0, 0));
  std::vector<ItemRecord> items = {Item(kValueType, 120, kDocValue)};
  std::vector<PageRecord> pages = {Record(5003, 0)};
  pages[0].descriptor.dwItemCount = 1;
  pages[0].descriptor.pItems = items.data();
  UsePages(pages);
  qz::user::SetDialogResponder([&](HWND sheet) {
    HWND page = PropSheet_GetCurrentPageHwnd(sheet);
    // Entry 11 writes two values for a control, the second being its window, and returns the
    // number of controls. The page has one item, so an array of two is enough.
    auto controls = qz::ProcAs<LONG_PTR(WINAPI*)(HWND, LONG_PTR*)>(table->pfn[11]);
    LONG_PTR pairs[2] = {};
    EXPECT_EQ(controls(page, pairs), 1);
    EXPECT_EQ(pairs[1], reinterpret_cast<LONG_PTR>(GetDlgItem(page, 120)));
    qz::user::ClickWindow(GetDlgItem(page, 120));
    qz::user::ClickWindow(GetDlgItem(sheet, IDOK));
  });
  // Entry 10 is BuildPropertySheet, the same position the add-on list test checks in the core's
  // table.
  auto build = qz::ProcAs<LONG_PTR(WINAPI*)(const UiServiceTable*, UiSession*)>(table->pfn[10]);
  EXPECT_TRUE(build(Services(), &session_));
  LONG applied = 0;
  std::memcpy(&applied, client_.data() + kDocValue, 4);
  EXPECT_EQ(applied, 1);
  // Must come before FreeLibrary, because the function pointer leads into the module's code, which
  // may be gone afterwards.
  auto unreg = qz::ProcAs<LONG_PTR(WINAPI*)(const ControlTypeDescriptor*, LONG_PTR, LONG_PTR)>(table->pfn[42]);
  EXPECT_TRUE(unreg(&d, 0, 0));
  EXPECT_TRUE(FreeLibrary(core));
}

// Defaults that change nothing tell the frame nothing; the focus goes to the Defaults
// button only when it was lost.
TEST_F(Sheets, DefaultsThatChangeNothingKeepTheFocus) {
  std::vector<ItemRecord> items = {Item(kValueType, 120, kDocValue)};
  std::vector<PageRecord> pages = {Record(5003, 0)};
  pages[0].descriptor.dwItemCount = 1;
  pages[0].descriptor.pItems = items.data();
  UsePages(pages);
  HWND focusAfter = nullptr, lostAfter = nullptr, edit = nullptr, defaults = nullptr;
  // Starts at -1 so that a responder that never ran cannot pass for a count of 0.
  int changed = -1;
  qz::user::SetDialogResponder([&](HWND sheet) {
    HWND page = PropSheet_GetCurrentPageHwnd(sheet);
    edit = GetDlgItem(page, 121);
    defaults = GetDlgItem(page, 300);
    WatchFrame(sheet);
    SetFocus(edit);
    // Sent as a command instead of a click, since clicking a button would move the focus to it and
    // hide what the Defaults handling does with the focus.
    SendMessageW(page, WM_COMMAND, 300, 0);
    focusAfter = GetFocus();
    EnableWindow(edit, FALSE);  // the focus window is disabled: the button takes the focus
    SendMessageW(page, WM_COMMAND, 300, 0);
    // Same command as before, but the edit control can no longer hold the focus, so this time it
    // moves to button 300.
    lostAfter = GetFocus();
    changed = g_changed;
    qz::user::ClickWindow(GetDlgItem(sheet, IDCANCEL));
  });
  BuildPropertySheet(Services(), &session_);
  EXPECT_EQ(changed, 0);
  EXPECT_EQ(focusAfter, edit);
  EXPECT_EQ(lostAfter, defaults);
}

// A right-to-left sheet: its pages (and, once every page is there, the frame) read right
// to left; leaving a page whose list-B message is answered with OK is refused.
TEST_F(Sheets, RightToLeftPagesAndRefusedPageChanges) {
  // 1255 is the Windows code page for Hebrew, a right-to-left script.
  session_.uCodePage = 1255;
  session_.lDecoration = 1;
  std::vector<PageRecord> pages = {Record(5003, 0), Record(5005, 0)};
  UsePages(pages);
  const INT32 always[] = {1, OpEnd};
  SheetMessage message{always, 101, 102, MB_OKCANCEL};
  SheetMessageList listB{1, &message};
  model_.pMessageListB = reinterpret_cast<const ModelCountedList*>(&listB);
  qz::SetMessageBoxResponder([](std::u16string_view, std::u16string_view, UINT) { return IDOK; });
  // The checks accept either bit on the page; for the frame WS_EX_RIGHT counts as well.
  constexpr DWORD kRtl = WS_EX_LAYOUTRTL | WS_EX_RTLREADING;
  DWORD pageStyle = 0, frameStyle = 0;
  int selected = -1, selectedWithoutMessage = -1;
  qz::user::SetDialogResponder([&](HWND sheet) {
    HWND page = PropSheet_GetCurrentPageHwnd(sheet);
    pageStyle = DWORD(GetWindowLongW(page, GWL_EXSTYLE));
    frameStyle = DWORD(GetWindowLongW(sheet, GWL_EXSTYLE));
    // The message's condition holds and the responder answers OK, so the change is refused and tab
    // 0 stays selected.
    SendMessageW(sheet, PSM_SETCURSEL, 1, 0);
    selected = int(SendMessageW(PropSheet_GetTabControl(sheet), TCM_GETCURSEL, 0, 0));
    // The list is taken away while the sheet is open and the same request now succeeds, which
    // shows that the list is read at each page change and that the message alone held the page.
    model_.pMessageListB = nullptr;
    SendMessageW(sheet, PSM_SETCURSEL, 1, 0);
    selectedWithoutMessage = int(SendMessageW(PropSheet_GetTabControl(sheet), TCM_GETCURSEL, 0, 0));
    qz::user::ClickWindow(GetDlgItem(sheet, IDCANCEL));
  });
  BuildPropertySheet(Services(), &session_);
  qz::SetMessageBoxResponder(nullptr);
  EXPECT_EQ(selectedWithoutMessage, 1);
  EXPECT_NE(pageStyle & kRtl, 0u);
  EXPECT_NE(frameStyle & (kRtl | WS_EX_RIGHT), 0u);
  EXPECT_EQ(selected, 0) << "the first page kept the sheet";
}

std::vector<std::pair<LPARAM, BOOL>> g_endCalls;
// Stands in for the session's end hook and notes each call in order: the settings pointer and
// whether the call ends the session.
SHORT WINAPI RecordEnd(UiSession*, LPARAM settings, BOOL fEnd) {
  g_endCalls.emplace_back(settings, fEnd);
  return 1;
}

// On the common sheet with an end hook, apply hands the changed settings over, sets the
// sheet's result, and the last page ends the session.
TEST_F(Sheets, CommonSheetEndsTheSessionAfterApply) {
  self_ = this;
  g_endCalls.clear();
  session_.pfnEndHook = RecordEnd;
  std::vector<ItemRecord> items = {Item(kValueType, 120, kDocValue)};
  std::vector<PageRecord> pages = {Record(5003, 0)};
  pages[0].descriptor.dwItemCount = 1;
  pages[0].descriptor.pItems = items.data();
  UsePages(pages);
  LONG nesting = -1;
  qz::user::SetDialogResponder([&](HWND sheet) {
    // Read while the sheet is open, when the build has entered one update. With an end hook set,
    // the count is back at 0 after the sheet closes; on the own sheet without a hook it stays at
    // 1.
    nesting = session_.lUpdateNesting;
    qz::user::ClickWindow(GetDlgItem(PropSheet_GetCurrentPageHwnd(sheet), 120));
    qz::user::ClickWindow(GetDlgItem(sheet, IDOK));
  });
  DWORD result = 0;
  EXPECT_EQ(CommonPropertySheetUIW(nullptr, SheetFunction, 0, &result), 1);
  EXPECT_EQ(nesting, 1);
  EXPECT_EQ(session_.lUpdateNesting, 0);
  const LPARAM buffer = reinterpret_cast<LPARAM>(client_.data());
  // First the apply hands over the changed settings with FALSE, then the last page closes the
  // session with TRUE. Both calls carry the client's own buffer.
  EXPECT_EQ(g_endCalls, (std::vector<std::pair<LPARAM, BOOL>>{{buffer, FALSE}, {buffer, TRUE}}));
  EXPECT_EQ(HostCalls(CPSFUNC_SET_RESULT).size(), 1u);
  EXPECT_EQ(session_.lAccepted, 1);
  LONG applied = 0;
  std::memcpy(&applied, client_.data() + kDocValue, 4);
  EXPECT_EQ(applied, 1);

  // Nothing changed: apply hands nothing over, the session still ends with the sheet.
  g_endCalls.clear();
  // Without this the CPSFUNC_SET_RESULT call of the first run would still be in the log and the
  // check for none would fail.
  qz::user::ClearPropertySheetHostCalls();
  qz::user::SetDialogResponder([&](HWND sheet) { qz::user::ClickWindow(GetDlgItem(sheet, IDOK)); });
  CommonPropertySheetUIW(nullptr, SheetFunction, 0, &result);
  EXPECT_EQ(g_endCalls, (std::vector<std::pair<LPARAM, BOOL>>{{buffer, TRUE}}));
  EXPECT_TRUE(HostCalls(CPSFUNC_SET_RESULT).empty());
}

// A conditional dialog with an event id asks the UI DLL before OK or Cancel ends it.
TEST_F(Sheets, ConditionalDialogAsksBeforeItEnds) {
  const LONG kTrigger = Ss(64);
  std::vector<ItemRecord> items = {Item(kValueType, 130, kTrigger)};
  std::vector<PageRecord> pages = {Record(5004, 0)};
  pages[0].descriptor.dwItemCount = 1;
  pages[0].descriptor.pItems = items.data();
  UsePages(pages);
  const INT32 once[] = {kTrigger, 1, OpEq, OpEnd};
  ConditionalDialog dialog{};
  dialog.pCondition = once;
  dialog.descriptor.dwTemplateId = 5006;
  dialog.descriptor.dwFlags = kPageConditionalDialog;
  dialog.descriptor.lEventId = 9;
  // This dialog does keep an open counter, in the session block; it reads 1 while the dialog is
  // shown.
  dialog.descriptor.lOpenCounter = Ss(72);
  extra_ = {1, &dialog, 0, nullptr};
  g_sinkAnswers = true;
  HWND sheetWindow = nullptr;
  bool stayed = false, ended = false;
  LONG openWhileShown = -1;
  qz::user::SetDialogResponder([&](HWND window) {
    if (sheetWindow == nullptr) {
      sheetWindow = window;
      qz::user::ClickWindow(GetDlgItem(PropSheet_GetCurrentPageHwnd(window), 130));
      qz::user::ClickWindow(GetDlgItem(window, IDCANCEL));
      return;
    }
    {
      // The lock lives in its own block, so it is released before the Cancel clicks below.
      SheetLock s(sheetWindow);
      openWhileShown = GetWorkingInt(s.get(), Ss(72));
    }
    // The sink's answer decides: with 0 the Cancel is refused and the dialog stays, with 2 the
    // same click ends it.
    g_sinkAnswer = 0;
    qz::user::ClickWindow(GetDlgItem(window, IDCANCEL));
    stayed = IsWindow(window) != FALSE;
    g_sinkAnswer = 2;
    qz::user::ClickWindow(GetDlgItem(window, IDCANCEL));
    // A modal dialog that has ended can be hidden first and destroyed only when its loop unwinds,
    // so either state counts as ended.
    ended = IsWindow(window) == FALSE || !IsWindowVisible(window);
  });
  BuildPropertySheet(Services(), &session_);
  EXPECT_TRUE(stayed);
  EXPECT_TRUE(ended);
  EXPECT_EQ(openWhileShown, 1);
  std::vector<std::pair<DWORD, LONG_PTR>> dialogEvents;
  for (const ControlEvent& e : events_)
    if (e.lEventId == 9) dialogEvents.emplace_back(e.dwKind, e.lValue);
  // The 2 in these events is IDCANCEL, the button pressed, not the sink's answer: the first
  // kEventMayAct has it too, while the answer was 0. Two clicks give two questions, but only the
  // accepted one leads to kEventDestroyed.
  const std::vector<std::pair<DWORD, LONG_PTR>> want = {
      {kEventInitialised, 0}, {kEventMayAct, 2}, {kEventMayAct, 2}, {kEventDestroyed, 2}};
  EXPECT_EQ(dialogEvents, want);
}

// Returns a stock brush, which is easy to recognise in the answer and needs no deletion.
HBRUSH WINAPI ItemBrush(HWND, const ItemRecord*, SheetState*, HDC, UINT) {
  return static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH));
}

// Colour messages go to the item that owns the control; a scroll bar's stays unanswered.
TEST_F(Sheets, ColourMessagesReachTheOwningItem) {
  constexpr LONG kColourType = 3102;
  ControlTypeDescriptor d{};
  d.dwTypeId = kColourType;
  // The colour slot is the only one filled, so the item can affect nothing but colour messages.
  d.pfnSlot[kSlotOnCtlColor - 1] = qz::ProcOf(ItemBrush);
  ASSERT_TRUE(RegisterControlType(&d, 0, 0));
  std::vector<ItemRecord> items = {Item(kColourType, 120)};
  std::vector<PageRecord> pages = {Record(5003, 0)};
  pages[0].descriptor.dwItemCount = 1;
  pages[0].descriptor.pItems = items.data();
  UsePages(pages);
  // The start values differ from the results expected of each message, but the brush comparison at
  // the end is what decides.
  LRESULT owned = 0, scroll = 1, other = 1;
  qz::user::SetDialogResponder([&](HWND sheet) {
    HWND page = PropSheet_GetCurrentPageHwnd(sheet);
    HDC dc = GetDC(page);
    owned = SendMessageW(page, WM_CTLCOLORSTATIC, WPARAM(dc), LPARAM(GetDlgItem(page, 120)));
    // The same owned control as above, so only the kind of message can explain a different answer.
    scroll = SendMessageW(page, WM_CTLCOLORSCROLLBAR, WPARAM(dc), LPARAM(GetDlgItem(page, 120)));
    // Control 121 is on the page but in no item, so there is no slot to ask.
    other = SendMessageW(page, WM_CTLCOLORSTATIC, WPARAM(dc), LPARAM(GetDlgItem(page, 121)));
    ReleaseDC(page, dc);
    qz::user::ClickWindow(GetDlgItem(sheet, IDCANCEL));
  });
  BuildPropertySheet(Services(), &session_);
  // Unanswered, the dialog manager gives its own brush.
  const LRESULT gray = reinterpret_cast<LRESULT>(GetStockObject(GRAY_BRUSH));
  EXPECT_EQ(owned, gray);
  EXPECT_NE(scroll, gray);
  EXPECT_NE(other, gray);
}

}  // namespace
