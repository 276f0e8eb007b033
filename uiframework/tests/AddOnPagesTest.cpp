// Add-on pages and dialogs on real sheets and dialogs served by the UI DLL's service table:
// the add-on's procedure hears every message, its header reaches the sheet through the
// function table's slots, and a dialog runs modally from a live page.
#include <commctrl.h>
#include <prsht.h>
#include <qz/user.h>

#include <filesystem>

#include "AddOnPages.h"
#include "FuncTable.h"
#include "Help.h"
#include "PageRuntime.h"
#include "SheetBuilder.h"
#include "SheetSession.h"
#include "ThemeContext.h"

namespace {

using namespace sheettest;

// The table stores its entries without types, so each typedef here supplies a signature for Slot
// below. Some serve several entries: PFN_CreateAddOn fits slots 31 and 32, PFN_HwndQuery fits 52,
// 54 and 55, and PFN_DataQuery fits 34, 35 and 40, whose LONG_PTR result is compared with 0 or
// cast to the pointer type the slot returns.
typedef void*(WINAPI* PFN_CreateAddOn)(const UiServiceTable*, HWND, DWORD, DWORD, HMODULE);
typedef LONG_PTR(WINAPI* PFN_DataQuery)(void*);
typedef BOOL(WINAPI* PFN_Enable)(void*, HWND, BOOL);
typedef INT_PTR(WINAPI* PFN_DialogBox)(LONG_PTR, HMODULE, DWORD, HWND, DLGPROC, const AddOnDialogParam*);
typedef BYTE*(WINAPI* PFN_Block)(void*);
typedef BOOL(WINAPI* PFN_HwndQuery)(HWND);
typedef BOOL(WINAPI* PFN_DrawBackground)(HWND, HDC, const RECT*);

// Reads entry n of the function table and casts it to Fn. The compiler cannot check that Fn
// matches the entry, so a wrong pair of type and number still builds and only goes wrong at the
// call.
template <typename Fn>
Fn Slot(int n) {
  return qz::ProcAs<Fn>(CoreFuncTable()->pfn[n]);
}

// What the add-on's procedure saw.
struct AddOnLog {
  // Kept in order of arrival with repeats. Both procedures append before they look at the message,
  // so an empty vector proves that the procedure was not called at all.
  std::vector<UINT> messages;
  DriverInstance* initWord = nullptr;     // the DriverInstance behind WM_INITDIALOG's word
  bool hostAtDestroy = false;             // the host record was still there at WM_DESTROY
  void* data = nullptr;                   // the data area made at WM_INITDIALOG
  HWND window = nullptr;
  INT_PTR endWith = 0;                    // dialogs: ended at WM_INITDIALOG with this (0: left open)
};
// A dialog procedure gets no context argument, so the two procedures reach the running test's log
// through this pointer. They use it without a null check: it must be set before an add-on window
// opens and stay set until the last one has had its WM_DESTROY.
AddOnLog* g_log = nullptr;

INT_PTR CALLBACK AddOnPage(HWND hwnd, UINT msg, WPARAM, LPARAM lParam) {
  g_log->messages.push_back(msg);
  if (msg == WM_INITDIALOG) {
    const auto* psp = reinterpret_cast<const PROPSHEETPAGEW*>(lParam);
    // The page's lParam is the address of a word that holds the DriverInstance pointer, not the
    // pointer itself, hence the extra dereference.
    g_log->initWord = *reinterpret_cast<DriverInstance**>(psp->lParam);
    g_log->window = hwnd;
    // Slot 31 returns the 64-byte data area, not the header that goes with it; HeaderOfAddOnData
    // leads from one to the other. The call has to wait until the page carries its host record,
    // because without one no header is made. The null last argument leaves the choice of resource
    // module to the core.
    g_log->data = Slot<PFN_CreateAddOn>(31)(GetUiServiceTable(), hwnd, 64, 5003, nullptr);
    return 1;
  }
  // The property is read while WM_DESTROY is being handled because afterwards the window is gone.
  // It shows that an add-on can still reach its host during its own clean-up.
  if (msg == WM_DESTROY) g_log->hostAtDestroy = GetPropW(hwnd, kAddOnPageProp) != nullptr;
  return 0;
}

INT_PTR CALLBACK AddOnDialog(HWND hwnd, UINT msg, WPARAM, LPARAM lParam) {
  g_log->messages.push_back(msg);
  if (msg == WM_INITDIALOG) {
    // A dialog gets the address of the DriverInstance word directly in lParam, with no
    // PROPSHEETPAGEW around it as for a page.
    g_log->initWord = *reinterpret_cast<DriverInstance**>(lParam);
    g_log->window = hwnd;
    g_log->data = Slot<PFN_CreateAddOn>(32)(GetUiServiceTable(), hwnd, 16, 5006, nullptr);
    if (g_log->endWith != 0) EndDialog(hwnd, g_log->endWith);
    return 1;
  }
  if (msg == WM_DESTROY) g_log->hostAtDestroy = GetPropW(hwnd, kAddOnDialogProp) != nullptr;
  return 0;
}

constexpr LONG kTipType = 3202;  // a control type whose tooltip text is its own
// Answers for control 120 only. For any other id, such as the second item 121 in the tooltip test,
// null means that there is no text.
LPCWSTR WINAPI TipText(HWND, const ItemRecord*, SheetState*, DWORD ctrlId, POINT*) {
  return ctrlId == 120 ? u"Staple the set" : nullptr;
}

bool Saw(const AddOnLog& log, UINT msg) {
  return std::find(log.messages.begin(), log.messages.end(), msg) != log.messages.end();
}

class AddOnPages : public SheetSession {
 protected:
  void SetUp() override {
    SheetSession::SetUp();
    // Has to come before the class is registered: the class prefix is derived from this module,
    // and TearDown derives it again in the same way to unregister the same class.
    ModuleState().hModule = pages_;
    g_log = &log_;
    session_.pszSheetCaption = caption_;
    session_.pszPrinterName = caption_;
    ASSERT_TRUE(RegisterTooltipClass(pages_, GetClassPrefix(ModuleState().hModule)));
  }
  void TearDown() override {
    // The responders capture locals of the test body by reference, and those are gone by now, so
    // the responder is removed before anything else is taken down.
    qz::user::SetDialogResponder(nullptr);
    UnregisterTooltipClass(pages_, GetClassPrefix(ModuleState().hModule));
    g_log = nullptr;
    SheetSession::TearDown();
  }
  // Puts one ordinary page in front, so that the add-on page gets index 1, the one the responders
  // select. The page table points into the vector, which must therefore not be changed while a
  // sheet uses it.
  void UseClientPage() {
    clientPages_ = {TestPage(5000, 0)};
    pageTable_.dwPageCount = 1;
    pageTable_.pPages = clientPages_.data();
  }
  // A frame with the sheet state and an empty page of template 5004 inside it.
  HWND LiveSheetPage(HWND* frame) {
    // The sheet state is made first because the page is created with its handle. The lock sits in
    // a block of its own so that it is released before the page comes into being.
    hState_ = NewSheetState(Services(), &session_, kSettingsBufferSize, client_.data());
    {
      SheetLock s(hState_);
      s->hResourceModule = pages_;
    }
    HWND page = MakeEmptyPage(pages_, 5004, hState_, frame);
    // The property ties the frame to the sheet state, making the page inside it part of a live
    // sheet. A window with no such frame gets 0 from slot 39, as the lonely window in the dialog
    // test shows.
    SetPropW(*frame, kSheetStateProp, hState_);
    return page;
  }
  // Takes things down in reverse order: the property goes first, then the windows, and the state
  // last, so no window is left holding the handle of a freed state.
  void EndLiveSheet(HWND frame) {
    RemovePropW(frame, kSheetStateProp);
    DestroyWindow(frame);
    FreeSheetState(hState_);
  }

  AddOnLog log_;
  // The core works with the addresses of these records, not with copies: slot 40 hands back a
  // pointer to the descriptor inside addOnPages_. Neither vector may grow or be reassigned while
  // its sheet is open.
  std::vector<PageRecord> clientPages_, addOnPages_;
  HGLOBAL hState_ = nullptr;
  WCHAR caption_[16] = u"Printer";
};

TEST_F(AddOnPages, PageRunsTheAddOnProcedureAndItsHeaderReachesTheSheet) {
  UseClientPage();
  addOnPages_ = {TestPage(5003, 0)};
  AddOnPageList list{1, addOnPages_.data()};
  ASSERT_TRUE(AddAddOnPages(Services(), &session_, &list, FALSE, pages_, pages_, AddOnPage, nullptr, 0, 0));

  HWND frame = nullptr, page = nullptr;
  BYTE* sheetWorking = nullptr;
  // Filled while the sheet is open and checked after BuildPropertySheet has returned, because
  // slots 35 and 36 answer differently once the sheet is gone.
  struct {
    BOOL live = FALSE;
    UiSession* client = nullptr;
    const PageDescriptor* descriptor = nullptr;
    BYTE* working = nullptr;
    LONG fontPoints = 0;
    std::u16string face;
    HWND frame = nullptr, host = nullptr;
    HMODULE resources = nullptr;
  } seen;
  qz::user::SetDialogResponder([&](HWND sheet) {
    frame = sheet;
    // Selecting the page comes first, since the lines below need what AddOnPage records at
    // WM_INITDIALOG: the window and the data area.
    PropSheet_SetCurSel(sheet, nullptr, 1);
    page = PropSheet_GetCurrentPageHwnd(sheet);
    ASSERT_EQ(page, log_.window);
    EXPECT_NE(GetDlgItem(page, 120), nullptr) << "the template's controls were made by the core";
    EXPECT_NE(GetPropW(page, kAddOnPageProp), nullptr);
    // A private message with no meaning to the core; finding it in the log shows that forwarding
    // is not limited to a known set of messages.
    SendMessageW(page, WM_USER + 7, 0, 0);
    {
      SheetLock s(sheet);
      ASSERT_TRUE(s);
      sheetWorking = WorkingBlock(s.get());
    }
    void* data = log_.data;
    seen.live = Slot<PFN_DataQuery>(35)(data) != 0;
    seen.client = reinterpret_cast<UiSession*>(Slot<PFN_DataQuery>(34)(data));
    seen.descriptor = reinterpret_cast<const PageDescriptor*>(Slot<PFN_DataQuery>(40)(data));
    seen.working = Slot<PFN_Block>(36)(data);
    AddOnHeader* header = HeaderOfAddOnData(data);
    ASSERT_NE(header, nullptr);
    seen.fontPoints = header->state.lFontPointSize;
    seen.face = header->state.szFontFace;
    seen.frame = header->state.hwndFrame;
    seen.host = header->state.hwndCurrentPage;
    seen.resources = header->state.hResourceModule;
    // Closing the sheet is what lets BuildPropertySheet return, so this has to be the responder's
    // last step.
    qz::user::ClickWindow(GetDlgItem(sheet, IDOK));
  });
  BuildPropertySheet(Services(), &session_);

  ASSERT_NE(log_.data, nullptr);
  EXPECT_EQ(log_.initWord, &inst_) << "WM_INITDIALOG's page lParam points at the DriverInstance word";
  EXPECT_TRUE(Saw(log_, WM_USER + 7)) << "every other message goes to the add-on";
  EXPECT_TRUE(seen.live);
  EXPECT_EQ(seen.client, &session_);
  EXPECT_EQ(seen.descriptor, &addOnPages_[0].descriptor) << "the descriptor, not the template id";
  EXPECT_EQ(seen.working, sheetWorking);
  EXPECT_EQ(seen.fontPoints, 8);
  EXPECT_EQ(seen.face, u"MS Shell Dlg");
  EXPECT_EQ(seen.frame, frame);
  EXPECT_EQ(seen.host, page);
  EXPECT_EQ(seen.resources, pages_) << "the session's resource module when no instance is given";

  // The data area is zeroed, and both state blocks of the header are its DriverInstance word.
  const BYTE* data = static_cast<const BYTE*>(log_.data);
  EXPECT_TRUE(std::all_of(data, data + 64, [](BYTE b) { return b == 0; }));
  AddOnHeader* header = HeaderOfAddOnData(log_.data);
  auto original = Slot<BYTE* (WINAPI*)(SheetState*)>(43);
  auto working = Slot<BYTE* (WINAPI*)(SheetState*)>(44);
  EXPECT_EQ(original(&header->state), reinterpret_cast<BYTE*>(&header->pDriver));
  EXPECT_EQ(working(&header->state), reinterpret_cast<BYTE*>(&header->pDriver));
  // The word directly in front of the data area holds the DriverInstance pointer too, so an add-on
  // can get it from its data pointer alone. With 8-byte pointers it is read at data - 8.
  EXPECT_EQ(*reinterpret_cast<DriverInstance**>(static_cast<BYTE*>(log_.data) - sizeof(void*)), &inst_);

  // The sheet is gone: the add-on heard WM_DESTROY while its host was still there, and the
  // header outlives the sheet but no longer reports it live.
  EXPECT_TRUE(Saw(log_, WM_DESTROY));
  EXPECT_TRUE(log_.hostAtDestroy);
  EXPECT_FALSE(IsWindow(page));
  EXPECT_FALSE(Slot<PFN_DataQuery>(35)(log_.data));
  EXPECT_EQ(Slot<PFN_Block>(36)(log_.data), nullptr);
  EXPECT_EQ(reinterpret_cast<UiSession*>(Slot<PFN_DataQuery>(34)(log_.data)), &session_);
  // The add-on owns the header and must release it itself, as closing the sheet does not. This
  // comes last because log_.data is not valid afterwards.
  Slot<void(WINAPI*)(void*)>(33)(log_.data);
}

TEST_F(AddOnPages, PageWithoutAnAddOnProcedureGetsNoControlsAndAnswersNothing) {
  addOnPages_ = {TestPage(5003, 0)};
  // Only the four fields below are filled in; the rest stay zero, and that is what makes this a
  // page without an add-on procedure.
  PageInstance pi{};
  pi.pDescriptor = &addOnPages_[0].descriptor;
  pi.hResourceModule = pages_;
  pi.pClient = &session_;
  pi.pServices = Services();
  PROPSHEETPAGEW psp{};
  psp.dwSize = sizeof psp;
  psp.lParam = reinterpret_cast<LPARAM>(&pi);
  HWND frame = nullptr;
  HWND page = MakeEmptyPage(pages_, 5005, nullptr, &frame);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(AddOnPageProc(page, WM_INITDIALOG, 0, reinterpret_cast<LPARAM>(&psp)), 0);
  EXPECT_EQ(GetWindow(page, GW_CHILD), nullptr);
  EXPECT_EQ(GetPropW(page, kAddOnPageProp), nullptr);
  // An add-on's procedure finds the DriverInstance word behind this lParam. With no procedure to
  // call, the field must still hold the PageInstance it came with.
  EXPECT_EQ(psp.lParam, reinterpret_cast<LPARAM>(&pi));
  EXPECT_EQ(AddOnPageProc(page, WM_COMMAND, 1, 0), 0);
  // Without a host record the page cannot make a header either.
  EXPECT_EQ(CreateAddOnPage(Services(), page, 8, 5003, nullptr), nullptr);
  DestroyWindow(frame);
}

TEST_F(AddOnPages, DialogRunsModallyFromALivePage) {
  HWND frame = nullptr;
  HWND page = LiveSheetPage(&frame);
  ASSERT_NE(page, nullptr);
  AddOnDialogParam param{};
  param.lParam = 5;
  param.descriptor.dwTemplateId = 5006;
  param.descriptor.lHelpContext = -1;
  param.descriptor.lOpenCounter = kNoLocation;

  BOOL live = FALSE;
  BYTE* working = nullptr;
  BYTE* sheetWorking = nullptr;
  {
    SheetLock s(hState_);
    sheetWorking = WorkingBlock(s.get());
  }
  const PageDescriptor* descriptor = nullptr;
  qz::user::SetDialogResponder([&](HWND dialog) {
    ASSERT_EQ(dialog, log_.window);
    EXPECT_NE(GetDlgItem(dialog, 140), nullptr);
    EXPECT_NE(GetPropW(dialog, kAddOnDialogProp), nullptr);
    live = Slot<PFN_DataQuery>(35)(log_.data) != 0;
    working = Slot<PFN_Block>(36)(log_.data);
    descriptor = reinterpret_cast<const PageDescriptor*>(Slot<PFN_DataQuery>(40)(log_.data));
    // 9 is neither IDOK (1) nor IDCANCEL (2), so seeing it as the result of slot 39 proves that
    // the value passed to EndDialog came through unchanged.
    EndDialog(dialog, 9);
  });
  const INT_PTR result = Slot<PFN_DialogBox>(39)(0, pages_, 5006, page, AddOnDialog, &param);
  EXPECT_EQ(result, 9);
  EXPECT_EQ(log_.initWord, &inst_);
  EXPECT_TRUE(live);
  // Equal addresses mean that the dialog's header leads to the sheet's own working block and not
  // to a copy, so what an add-on writes there lands in the live settings.
  EXPECT_EQ(working, sheetWorking);
  EXPECT_EQ(descriptor, &param.descriptor);
  EXPECT_TRUE(Saw(log_, WM_DESTROY));
  EXPECT_TRUE(log_.hostAtDestroy);
  ASSERT_NE(log_.data, nullptr);
  EXPECT_EQ(reinterpret_cast<UiSession*>(Slot<PFN_DataQuery>(34)(log_.data)), &session_);
  AddOnHeader* header = HeaderOfAddOnData(log_.data);
  EXPECT_EQ(header->pDriver, &inst_);
  EXPECT_EQ(header->state.lFontPointSize, 8);
  Slot<void(WINAPI*)(void*)>(33)(log_.data);

  // An owner outside any sheet runs no dialog.
  qz::user::SetDialogResponder(nullptr);
  // Empties the log so that messages from the first dialog cannot hide a call in the two cases
  // below. It also drops the data pointer, so the header has to be destroyed before this.
  log_ = {};
  HWND lonely = CreateWindowExW(0, u"Static", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(Slot<PFN_DialogBox>(39)(0, pages_, 5006, lonely, AddOnDialog, &param), 0);
  EXPECT_TRUE(log_.messages.empty());
  // Nor does a dialog without a parameter record get its procedure called.
  EXPECT_EQ(Slot<PFN_DialogBox>(39)(0, pages_, 5006, page, AddOnDialog, nullptr), IDCANCEL);
  EXPECT_TRUE(log_.messages.empty());
  DestroyWindow(lonely);
  EndLiveSheet(frame);
}

// The header of an add-on page has a tooltip window of its own, owned by the page: it shows
// the text of the add-on page's item under a resting cursor, slot 37 hides it, slot 38
// enables it and names the window whose items it explains (none while disabled), and slot
// 33 destroys it with the header.
TEST_F(AddOnPages, HeaderHasATooltipOfItsOwn) {
  ControlTypeDescriptor type{};
  type.dwTypeId = kTipType;
  // Slot ids count from 1 and the array from 0, hence the subtraction. The type is registered
  // before the sheet is built, so that it is known when the page's items are used.
  type.pfnSlot[kSlotGetTooltipText - 1] = qz::ProcOf(TipText);
  ASSERT_TRUE(RegisterControlType(&type, 0, 0));
  UseClientPage();
  addOnPages_ = {TestPage(5003, 0)};
  // The descriptor points into this vector, which therefore has to outlive the sheet.
  std::vector<ItemRecord> items = {Item(kTipType, 120), Item(kTipType, 121)};
  addOnPages_[0].descriptor.dwItemCount = DWORD(items.size());
  addOnPages_[0].descriptor.pItems = items.data();
  AddOnPageList list{1, addOnPages_.data()};
  ASSERT_TRUE(AddAddOnPages(Services(), &session_, &list, FALSE, pages_, pages_, AddOnPage, nullptr, 0, 0));

  // Moves the test clock on by one timer period and then pumps messages, since the tooltip acts
  // only when its timer message is delivered. After a mouse move two ticks are needed: one notes
  // the new position and the next finds the cursor still there.
  auto tick = [] {
    qz::user::AdvanceClock(kTooltipTimerMs);
    qz::user::PumpMessages();
  };
  HWND tooltip = nullptr, sheetTooltip = nullptr, owner = nullptr, page = nullptr, sheetFrame = nullptr;
  std::u16string className;
  bool font = false;
  std::vector<bool> visible;
  std::u16string text;
  BOOL enabledAfter = FALSE;
  qz::user::SetDialogResponder([&](HWND sheet) {
    sheetFrame = sheet;
    PropSheet_SetCurSel(sheet, nullptr, 1);
    page = PropSheet_GetCurrentPageHwnd(sheet);
    AddOnHeader* header = HeaderOfAddOnData(log_.data);
    ASSERT_NE(header, nullptr);
    tooltip = header->state.hwndTooltip;
    ASSERT_NE(tooltip, nullptr);
    {
      SheetLock s(sheet);
      sheetTooltip = s->hwndTooltip;
    }
    owner = GetWindow(tooltip, GW_OWNER);
    WCHAR name[64] = {};
    GetClassNameW(tooltip, name, 64);
    className = name;
    font = header->state.hTooltipFont != nullptr;

    RECT r{};
    GetWindowRect(GetDlgItem(page, 120), &r);
    qz::user::InjectMouseMove((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    tick();
    tick();  // rested for a tick
    visible.push_back(IsWindowVisible(tooltip) != FALSE);
    // Copied into a string while the header still exists. A null pointer becomes the empty text,
    // because a string cannot be built from null.
    text = header->state.pszLastTooltip != nullptr ? header->state.pszLastTooltip : u"";
    Slot<void(WINAPI*)(void*)>(37)(log_.data);
    visible.push_back(IsWindowVisible(tooltip) != FALSE);
    Slot<PFN_Enable>(38)(log_.data, nullptr, FALSE);
    tick();
    visible.push_back(IsWindowVisible(tooltip) != FALSE);  // no window named: nothing to explain
    // The cursor has not moved since the first showing, so naming the page again and waiting a
    // single tick is enough to bring the tooltip back.
    Slot<PFN_Enable>(38)(log_.data, page, TRUE);
    enabledAfter = IsWindowEnabled(tooltip);
    tick();
    visible.push_back(IsWindowVisible(tooltip) != FALSE);
    qz::user::ClickWindow(GetDlgItem(sheet, IDOK));
  });
  BuildPropertySheet(Services(), &session_);

  EXPECT_NE(tooltip, sheetTooltip) << "the sheet keeps its own";
  EXPECT_EQ(owner, sheetFrame) << "a popup given a child window is owned by its top-level window";
  EXPECT_EQ(className, std::u16string(GetClassPrefix(ModuleState().hModule)) + kTooltipClassSuffix);
  EXPECT_TRUE(font) << "the tooltip font follows the add-on template's dialog font";
  // In order: shown after two ticks at rest, hidden by slot 37, still hidden a tick after slot 38
  // disabled it, and shown again once slot 38 named the page.
  EXPECT_EQ(visible, (std::vector<bool>{true, false, false, true}));
  EXPECT_EQ(text, u"Staple the set");
  EXPECT_TRUE(enabledAfter);
  Slot<void(WINAPI*)(void*)>(33)(log_.data);
  EXPECT_FALSE(IsWindow(tooltip));
}

TEST_F(AddOnPages, SlotsAnswerNothingWithoutAHeader) {
  BYTE foreign[64] = {};
  // The second pointer has 48 zero bytes of the array in front of it, so a search for a header
  // there reads zeros and stays inside the array for up to 48 bytes.
  for (void* data : {static_cast<void*>(nullptr), static_cast<void*>(foreign + 48)}) {
    EXPECT_EQ(GetAddOnClientContext(data), nullptr);
    EXPECT_FALSE(IsAddOnPageLive(data));
    EXPECT_EQ(GetAddOnWorkingBlock(data), nullptr);
    EXPECT_FALSE(EnableAddOnPage(data, nullptr, TRUE));
    EXPECT_EQ(GetAddOnTemplate(data), nullptr);
    HideAddOnPage(data);
    // The array lies on the stack, so destroying has to recognise that no header belongs to the
    // pointer and must not try to free it.
    DestroyAddOnPage(data);
  }
  EXPECT_EQ(GetStateOriginalBlock(nullptr), nullptr);
  EXPECT_EQ(GetStateWorkingBlock(nullptr), nullptr);
  // A dialog window without a host record makes no header.
  HWND w = CreateWindowExW(0, u"Static", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(CreateAddOnDialog(Services(), w, 8, 5006, nullptr), nullptr);
  DestroyWindow(w);
  // A sheet state's own blocks: committed, then working.
  HGLOBAL h = NewSheetState(Services(), &session_, 32, nullptr);
  {
    SheetLock s(h);
    EXPECT_EQ(GetStateOriginalBlock(s.get()), CommittedBlock(s.get()));
    EXPECT_EQ(GetStateWorkingBlock(s.get()), WorkingBlock(s.get()));
  }
  FreeSheetState(h);
}

TEST_F(AddOnPages, ControlsOfAnAddOnDialogAskItsOwnThemeAndLayout) {
  // Code page 1255 is Windows Hebrew. Both session fields are set before LiveSheetPage makes the
  // sheet state from the session.
  session_.uCodePage = 1255;
  session_.lDecoration = 1;
  HWND frame = nullptr;
  HWND page = LiveSheetPage(&frame);
  AddOnDialogParam param{};
  param.descriptor.dwTemplateId = 5006;
  struct {
    // Four of the five start as the opposite of what is expected below, so a responder that never
    // ran would fail the test. The value expected for mirrored depends on the system.
    BOOL themed = TRUE, drawn = TRUE, decorated = FALSE, mirrored = FALSE, pageThemed = TRUE;
  } seen;
  qz::user::SetDialogResponder([&](HWND dialog) {
    HWND control = GetDlgItem(dialog, 140);
    seen.themed = Slot<PFN_HwndQuery>(52)(control);
    HDC dc = GetDC(control);
    RECT r{0, 0, 4, 4};
    seen.drawn = Slot<PFN_DrawBackground>(53)(control, dc, &r);
    ReleaseDC(control, dc);
    seen.decorated = Slot<PFN_HwndQuery>(54)(control);
    seen.mirrored = Slot<PFN_HwndQuery>(55)(control);
    seen.pageThemed = Slot<PFN_HwndQuery>(52)(dialog);  // the dialog itself is no control of an add-on
    EndDialog(dialog, 1);
  });
  Slot<PFN_DialogBox>(39)(0, pages_, 5006, page, AddOnDialog, &param);
  EXPECT_FALSE(seen.themed) << "no visual-style library on this machine";
  EXPECT_FALSE(seen.drawn);
  EXPECT_TRUE(seen.decorated) << "a Hebrew sheet that asks for decoration reads right to left";
  EXPECT_EQ(seen.mirrored, OsMirrorsWindows(GetOsClass()));
  EXPECT_FALSE(seen.pageThemed);
  // Each run makes a new header and overwrites log_.data, so the first header is destroyed here,
  // before the second dialog opens.
  Slot<void(WINAPI*)(void*)>(33)(log_.data);

  // With the theme library installed, the add-on dialog's controls are themed.
  const std::string system = qz::HostPath(qz::SystemDirectory());
  std::filesystem::create_directories(system);
  // Installed only now because the first half depends on the library being absent. The second
  // dialog runs in the same process and on the same page, so the themed answers it gets show that
  // the earlier failure to find the library is not final.
  std::filesystem::copy_file(qz::test::TestModuleDir() + "/QzFakeUxTheme.so", system + "/UxTheme.so",
                             std::filesystem::copy_options::overwrite_existing);
  qz::user::SetDialogResponder([&](HWND dialog) {
    HWND control = GetDlgItem(dialog, 140);
    seen.themed = Slot<PFN_HwndQuery>(52)(control);
    HDC dc = GetDC(control);
    RECT r{0, 0, 4, 4};
    seen.drawn = Slot<PFN_DrawBackground>(53)(control, dc, &r);
    ReleaseDC(control, dc);
    EndDialog(dialog, 1);
  });
  Slot<PFN_DialogBox>(39)(0, pages_, 5006, page, AddOnDialog, &param);
  EXPECT_TRUE(seen.themed);
  EXPECT_TRUE(seen.drawn);
  Slot<void(WINAPI*)(void*)>(33)(log_.data);
  EndLiveSheet(frame);
}

}  // namespace
