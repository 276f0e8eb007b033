// Property sheets: pages activated and applied through the PSN_ notifications, the
// frame's PSM_ messages, OK, Cancel and Apply pressed by a responder, and the common
// property-sheet host with a sheet function that adds its pages through the callback.
#include <commctrl.h>
#include <compstui.h>
#include <gtest/gtest.h>
#include <qz/user.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A page template: an edit and a check box.
std::vector<BYTE> PageTemplate(const std::u16string& title) {
  // The bytes follow the DLGTEMPLATE layout that a page with PSP_DLGINDIRECT reads straight from
  // memory, so field order and widths here must match that structure exactly.
  std::vector<BYTE> b;
  // Words go in low byte first and double words low word first, as Windows lays them out in
  // memory.
  auto word = [&](WORD w) { b.insert(b.end(), {BYTE(w), BYTE(w >> 8)}); };
  auto dword = [&](DWORD d) { word(WORD(d)), word(WORD(d >> 16)); };
  // The closing zero is written even for an empty string, so str(u"") yields one zero word, which
  // the template reads as no text.
  auto str = [&](const std::u16string& s) {
    for (char16_t c : s) word(c);
    word(0);
  };
  // The word 2 after the two style fields is the control count; it must equal the number of item
  // calls below. The rest are x, y, width and height in dialog units.
  dword(WS_CHILD | WS_CAPTION | DS_SETFONT), dword(0), word(2), word(0), word(0), word(160), word(80);
  // Two zero words mean no menu and the default dialog class. The point size and font name after
  // the title are read only because the style has DS_SETFONT; drop one without the other and the
  // items are misread.
  word(0), word(0), str(title), word(8), str(u"MS Shell Dlg");
  // Each control record must start on a 4-byte boundary. With the title "General" the header ends
  // at byte 66, so two zero bytes are added and the first control starts at 68.
  auto item = [&](DWORD style, WORD id, WORD atom, short x, short y, short cx, short cy, const std::u16string& text) {
    while (b.size() % 4) b.push_back(0);
    dword(style | WS_CHILD | WS_VISIBLE), dword(0), word(WORD(x)), word(WORD(y)), word(WORD(cx)), word(WORD(cy));
    // 0xFFFF says that the class is given as an atom instead of a name: 0x81 is an edit, 0x80 a
    // button. The last word is the size of the creation data, none here.
    word(id), word(0xFFFF), word(atom), str(text), word(0);
  };
  item(WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 100, 0x81, 7, 7, 100, 12, u"");
  item(BS_AUTOCHECKBOX | WS_TABSTOP, 101, 0x80, 7, 25, 100, 10, u"Option");
  return b;
}

// What one page was told, and how it is to answer. Tests change the answers while the sheet is
// running, and PageProc reads them at each notification.
struct PageLog {
  std::vector<int> codes;  // PSN_ codes, as negative numbers
  std::vector<LPARAM> applyParams;
  // A nonzero onKill refuses to leave the page; onApply is handed back as the result of PSN_APPLY.
  LRESULT onKill = FALSE, onApply = PSNRET_NOERROR;
  // Null until the page's dialog is created, which is how a test sees that a page was never shown.
  // It is not cleared when the window goes, so the old handle can still be checked afterwards.
  HWND window = nullptr;
};
// Indexed by the lParam given to the page, so pages using PageProc must carry 0 or 1.
PageLog g_pages[2];

// Serves both pages: the page's index travels in the PROPSHEETPAGE, is kept in DWLP_USER and picks
// the log for later messages.
INT_PTR CALLBACK PageProc(HWND h, UINT m, WPARAM, LPARAM l) {
  if (m == WM_INITDIALOG) {
    auto* psp = reinterpret_cast<PROPSHEETPAGEW*>(l);
    SetWindowLongPtrW(h, DWLP_USER, psp->lParam);
    g_pages[psp->lParam].window = h;
    return TRUE;
  }
  PageLog& log = g_pages[GetWindowLongPtrW(h, DWLP_USER)];
  if (m == WM_COMMAND) {
    // Any command from a control counts as a change, typing in the edit as well as ticking the
    // box. The page's parent is the sheet, which enables Apply in response.
    PropSheet_Changed(GetParent(h), h);
    return TRUE;
  }
  if (m != WM_NOTIFY) return FALSE;
  auto* nm = reinterpret_cast<PSHNOTIFY*>(l);
  log.codes.push_back(int(nm->hdr.code));
  LRESULT answer = 0;
  if (nm->hdr.code == PSN_KILLACTIVE) answer = log.onKill;
  if (nm->hdr.code == PSN_APPLY) {
    // For PSN_APPLY this is TRUE when OK was pressed and FALSE for Apply.
    log.applyParams.push_back(nm->lParam);
    answer = log.onApply;
  }
  // A dialog procedure's return value only says that the message was handled; the answer itself
  // goes through DWLP_MSGRESULT. Codes without a setting answer 0, which accepts the activation or
  // lets Cancel go on.
  SetWindowLongPtrW(h, DWLP_MSGRESULT, answer);
  return TRUE;
}

class PropertySheets : public ::testing::Test {
 protected:
  void SetUp() override {
    // The logs are global, so codes and refusals from an earlier test would otherwise leak into
    // this one.
    for (auto& p : g_pages) p = PageLog();
    InitCommonControls();
    qz::user::ClearPropertySheetHostCalls();
  }
  // Responders capture locals of the test by reference and must not outlive it.
  void TearDown() override { qz::user::SetDialogResponder(nullptr); }
  // The page is given a pointer into `t`, so the vector has to outlive the call; the fixture's own
  // templates last for the whole test.
  HPROPSHEETPAGE Page(int index, const std::vector<BYTE>& t) {
    PROPSHEETPAGEW psp{};
    psp.dwSize = sizeof psp;
    psp.dwFlags = PSP_DLGINDIRECT;
    psp.pResource = reinterpret_cast<LPCDLGTEMPLATE>(t.data());
    psp.pfnDlgProc = PageProc;
    psp.lParam = index;
    return CreatePropertySheetPageW(&psp);
  }
  std::vector<BYTE> first_ = PageTemplate(u"General"), second_ = PageTemplate(u"Details");
};

// The PSN_ codes are unsigned values made from negative numbers; the casts match the one PageProc
// uses when logging.
constexpr int kSet = int(PSN_SETACTIVE), kKill = int(PSN_KILLACTIVE), kApply = int(PSN_APPLY),
              kReset = int(PSN_RESET), kQuery = int(PSN_QUERYCANCEL);

// Clicks just inside the tab's left edge, halfway down, using the rectangle the tab control
// reports in its own coordinates. Going through a click, instead of setting the selection, lets
// the current page refuse to be left.
void ClickTab(HWND sheet, int index) {
  HWND tab = PropSheet_GetTabControl(sheet);
  RECT r;
  SendMessageW(tab, TCM_GETITEMRECT, WPARAM(index), (LPARAM)&r);
  qz::user::ClickWindow(tab, r.left + 4, (r.top + r.bottom) / 2);
}

TEST_F(PropertySheets, PagesChangeApplyAndCloseWithOk) {
  HPROPSHEETPAGE pages[2] = {Page(0, first_), Page(1, second_)};
  PROPSHEETHEADERW h{};
  h.dwSize = sizeof h;
  h.dwFlags = PSH_PROPTITLE;
  h.pszCaption = u"Printer";
  h.nPages = 2;
  h.phpage = pages;
  // Without this flag, a responder that was never called would skip every check inside it
  // unnoticed.
  bool ran = false;
  qz::user::SetDialogResponder([&](HWND sheet) {
    ran = true;
    WCHAR title[64];
    GetWindowTextW(sheet, title, 64);
    EXPECT_EQ(std::u16string(title), u"Printer Properties");
    HWND page = PropSheet_GetCurrentPageHwnd(sheet);
    ASSERT_EQ(page, g_pages[0].window);
    EXPECT_TRUE(IsWindowVisible(page));
    EXPECT_EQ(g_pages[1].window, nullptr);  // made when first shown
    HWND apply = GetDlgItem(sheet, 0x3021);
    EXPECT_FALSE(IsWindowEnabled(apply));
    qz::user::ClickWindow(GetDlgItem(page, 101));  // the page says it changed
    EXPECT_TRUE(IsWindowEnabled(apply));
    ClickTab(sheet, 1);
    EXPECT_EQ(PropSheet_GetCurrentPageHwnd(sheet), g_pages[1].window);
    EXPECT_FALSE(IsWindowVisible(g_pages[0].window));
    // The page area is inside the tab strip's display area.
    RECT pr, tr;
    GetWindowRect(g_pages[1].window, &pr);
    GetWindowRect(PropSheet_GetTabControl(sheet), &tr);
    EXPECT_GT(pr.top, tr.top);
    EXPECT_LE(pr.bottom, tr.bottom);
    qz::user::ClickWindow(apply);
    EXPECT_FALSE(IsWindowEnabled(apply));
    qz::user::ClickWindow(GetDlgItem(sheet, IDOK));
  });
  EXPECT_GT(PropertySheetW(&h), 0);
  EXPECT_TRUE(ran);
  // Page 0 is activated, left by the tab click, then applied twice, by Apply and by OK. Page 1 was
  // current both times, so each press first asks it with PSN_KILLACTIVE; after Apply it is
  // activated again because the sheet stays open.
  EXPECT_EQ(g_pages[0].codes, (std::vector<int>{kSet, kKill, kApply, kApply}));
  EXPECT_EQ(g_pages[1].codes, (std::vector<int>{kSet, kKill, kApply, kSet, kKill, kApply}));
  EXPECT_EQ(g_pages[0].applyParams, (std::vector<LPARAM>{FALSE, TRUE}));
  EXPECT_FALSE(IsWindow(g_pages[0].window));
}

// A process with no screen walks a sheet as a person would and its windows make no
// pixels and paint nothing; a picture taken afterwards paints what it shows, the same
// picture, pixel for pixel, as one of the sheet walked where windows paint as they need.
TEST_F(PropertySheets, ASheetNobodyPicturesPaintsNothingUntilItsPicture) {
  struct Walked {
    qz::user::Picture picture;
    qz::user::WindowPaintCounts walk, pictured;
  };
  // Runs the same sheet in either painting mode. The counters run on across walks, so only
  // differences are kept: one for the walk itself, one for taking the picture.
  auto walk = [&](bool onlyForPictures) {
    for (auto& p : g_pages) p = PageLog();
    qz::user::PaintOnlyForPictures(onlyForPictures);
    HPROPSHEETPAGE pages[2] = {Page(0, first_), Page(1, second_)};
    PROPSHEETHEADERW h{};
    h.dwSize = sizeof h;
    h.dwFlags = PSH_PROPTITLE;
    h.pszCaption = u"Printer";
    h.nPages = 2;
    h.phpage = pages;
    Walked out;
    const qz::user::WindowPaintCounts before = qz::user::WindowPaints();
    qz::user::SetDialogResponder([&](HWND sheet) {
      HWND page = PropSheet_GetCurrentPageHwnd(sheet);
      // The ticked box, typed text and focus give the picture state that came from the walk, not
      // just the sheet's first look.
      qz::user::ClickWindow(GetDlgItem(page, 101));
      SetFocus(GetDlgItem(page, 100));
      qz::user::TypeText(u"Draft");
      ClickTab(sheet, 1);
      ClickTab(sheet, 0);
      // Delivers paints still waiting, so they count towards the walk and not the picture.
      qz::user::PumpMessages();
      const qz::user::WindowPaintCounts walked = qz::user::WindowPaints();
      out.walk = {walked.paints - before.paints, walked.surfaces - before.surfaces};
      out.picture = qz::user::RenderWholeWindow(sheet);
      const qz::user::WindowPaintCounts pictured = qz::user::WindowPaints();
      out.pictured = {pictured.paints - walked.paints, pictured.surfaces - walked.surfaces};
      qz::user::ClickWindow(GetDlgItem(sheet, IDCANCEL));
    });
    PropertySheetW(&h);
    // Puts ordinary painting back, so the setting does not carry over into later tests.
    qz::user::PaintOnlyForPictures(false);
    return out;
  };
  const Walked unseen = walk(true), seen = walk(false);
  EXPECT_EQ(unseen.walk.paints, 0u);
  EXPECT_EQ(unseen.walk.surfaces, 0u);
  EXPECT_GT(seen.walk.paints, 0u);  // the same walk paints where windows paint as they need
  EXPECT_GT(unseen.pictured.paints, 0u);
  // Stops here on an empty picture, since two empty ones would compare equal below.
  ASSERT_GT(unseen.picture.width, 0);
  EXPECT_EQ(unseen.picture.width, seen.picture.width);
  EXPECT_EQ(unseen.picture.height, seen.picture.height);
  EXPECT_TRUE(unseen.picture.pixels == seen.picture.pixels);
}

TEST_F(PropertySheets, RefusalsKeepThePageAndCancelResetsThePagesMade) {
  PROPSHEETPAGEW psp[2] = {};
  for (int i = 0; i < 2; ++i) {
    psp[i].dwSize = sizeof(PROPSHEETPAGEW);
    // PSP_USETITLE makes the tab show pszTitle in place of the template's caption, so "Two" is
    // expected and not "Details".
    psp[i].dwFlags = PSP_DLGINDIRECT | PSP_USETITLE;
    psp[i].pResource = reinterpret_cast<LPCDLGTEMPLATE>((i ? second_ : first_).data());
    psp[i].pszTitle = i ? u"Two" : u"One";
    psp[i].pfnDlgProc = PageProc;
    psp[i].lParam = i;
  }
  PROPSHEETHEADERW h{};
  h.dwSize = sizeof h;
  h.dwFlags = PSH_PROPSHEETPAGE | PSH_NOAPPLYNOW;
  h.pszCaption = u"Sheet";
  h.nPages = 2;
  h.ppsp = psp;
  qz::user::SetDialogResponder([&](HWND sheet) {
    EXPECT_EQ(GetDlgItem(sheet, 0x3021), nullptr);
    HWND tab = PropSheet_GetTabControl(sheet);
    WCHAR text[16];
    TCITEMW item{TCIF_TEXT, 0, 0, text, 16};
    SendMessageW(tab, TCM_GETITEMW, 1, (LPARAM)&item);
    EXPECT_EQ(std::u16string(text), u"Two");
    g_pages[0].onKill = TRUE;  // the page's values are not valid: it stays
    ClickTab(sheet, 1);
    EXPECT_EQ(TabCtrl_GetCurSel(tab), 0);
    EXPECT_EQ(PropSheet_GetCurrentPageHwnd(sheet), g_pages[0].window);
    qz::user::ClickWindow(GetDlgItem(sheet, IDOK));  // OK asks the page too
    EXPECT_TRUE(IsWindowVisible(sheet));
    g_pages[0].onKill = FALSE;
    // Left to the default answer: Cancel.
  });
  EXPECT_EQ(PropertySheetW(&h), 0);
  // The two PSN_KILLACTIVE are the refused tab click and the refused OK; no PSN_APPLY follows, as
  // OK stops at the refusal. Cancel then asks and resets.
  EXPECT_EQ(g_pages[0].codes, (std::vector<int>{kSet, kKill, kKill, kQuery, kReset}));
  // Page 1 was never created, so Cancel has nothing to reset there.
  EXPECT_TRUE(g_pages[1].codes.empty());
}

TEST_F(PropertySheets, AnInvalidPageIsShownInsteadOfClosing) {
  HPROPSHEETPAGE pages[2] = {Page(0, first_), Page(1, second_)};
  PROPSHEETHEADERW h{};
  h.dwSize = sizeof h;
  h.pszCaption = u"Sheet";
  h.nPages = 2;
  h.nStartPage = 1;
  h.phpage = pages;
  qz::user::SetDialogResponder([&](HWND sheet) {
    EXPECT_EQ(PropSheet_GetCurrentPageHwnd(sheet), g_pages[1].window);
    // Moves off page 1, which now exists, so that the page refusing the apply is not the one on
    // show and the sheet has to switch to it.
    ClickTab(sheet, 0);
    g_pages[1].onApply = PSNRET_INVALID;
    qz::user::ClickWindow(GetDlgItem(sheet, IDOK));
    EXPECT_TRUE(IsWindowVisible(sheet));
    EXPECT_EQ(PropSheet_GetCurrentPageHwnd(sheet), g_pages[1].window);
    g_pages[1].onApply = PSNRET_NOERROR;
    PropSheet_PressButton(sheet, PSBTN_OK);  // posted: the modal loop delivers it
  });
  EXPECT_GT(PropertySheetW(&h), 0);
  // OK reached page 1 twice, once answered with PSNRET_INVALID and once accepted.
  EXPECT_EQ(g_pages[1].applyParams, (std::vector<LPARAM>{TRUE, TRUE}));
}

// A sheet function as a printer driver's UI module writes it.
struct Driver {
  HPROPSHEETPAGE pages[2];
  LONG_PTR firstHandle = 0;
  ULONG_PTR result = 0;
  // The host handle and callback are saved during INIT so that the responder can call the host
  // later, while the sheet is open.
  HANDLE host = nullptr;
  PFNCOMPROPSHEET callback = nullptr;
};
// SheetFunction finds its driver here, so this must be set before the host is called; its lParam
// is left free for the check against lParamInit.
Driver* g_driver = nullptr;

// The host calls this once per stage, told apart by Reason; a positive answer goes on and a
// negative one reports failure.
LONG CALLBACK SheetFunction(PPROPSHEETUI_INFO info, LPARAM l) {
  switch (info->Reason) {
    case PROPSHEETUI_REASON_INIT: {
      EXPECT_EQ(info->lParamInit, l);
      // The host answers with a handle for the added page, or zero on failure. The second page's
      // handle names the start page below, which is why the sheet opens on tab 1.
      LONG_PTR a = info->pfnComPropSheet(info->hComPropSheet, CPSFUNC_ADD_HPROPSHEETPAGE,
                                         (LPARAM)g_driver->pages[0], 0);
      LONG_PTR b = info->pfnComPropSheet(info->hComPropSheet, CPSFUNC_ADD_HPROPSHEETPAGE,
                                         (LPARAM)g_driver->pages[1], 0);
      if (!a || !b) return -1;
      info->pfnComPropSheet(info->hComPropSheet, CPSFUNC_SET_HSTARTPAGE, b, 0);
      EXPECT_EQ(info->pfnComPropSheet(info->hComPropSheet, CPSFUNC_GET_PAGECOUNT, 0, 0), 2);
      g_driver->firstHandle = a;
      g_driver->host = info->hComPropSheet;
      g_driver->callback = info->pfnComPropSheet;
      return 1;
    }
    case PROPSHEETUI_REASON_GET_INFO_HEADER: {
      auto* h = reinterpret_cast<PPROPSHEETUI_INFO_HEADER>(l);
      h->Flags = PSUIHDRF_NOAPPLYNOW | PSUIHDRF_PROPTITLE;
      h->pTitle = const_cast<LPWSTR>(u"Office Printer");
      return 1;
    }
    case PROPSHEETUI_REASON_SET_RESULT:
      // Passes the reported result on to the host, which hands it to the caller of
      // CommonPropertySheetUIW.
      info->Result = reinterpret_cast<PSETRESULT_INFO>(l)->Result;
      g_driver->result = info->Result;
      return 1;
    case PROPSHEETUI_REASON_DESTROY: return 1;
  }
  return -1;
}

TEST_F(PropertySheets, TheHostCollectsTheDriversPagesAndReportsTheResult) {
  Driver driver{{Page(0, first_), Page(1, second_)}};
  g_driver = &driver;
  qz::user::SetDialogResponder([&](HWND sheet) {
    WCHAR title[64];
    GetWindowTextW(sheet, title, 64);
    EXPECT_EQ(std::u16string(title), u"Office Printer Properties");
    EXPECT_EQ(TabCtrl_GetCurSel(PropSheet_GetTabControl(sheet)), 1);  // the start page the driver chose
    EXPECT_EQ(GetDlgItem(sheet, 0x3021), nullptr);
    // A page reports the sheet's result through the host, as the driver's pages do.
    EXPECT_EQ(driver.callback(driver.host, CPSFUNC_SET_RESULT, 0, CPSUI_OK), 1);
    qz::user::ClickWindow(GetDlgItem(sheet, IDOK));
  });
  // A value the host would not report, so a result left unwritten shows up.
  DWORD result = 99;
  EXPECT_EQ(CommonPropertySheetUIW(nullptr, SheetFunction, 42, &result), 1);
  EXPECT_EQ(result, DWORD(CPSUI_OK));
  std::vector<std::pair<bool, UINT>> order;
  for (auto& c : qz::user::PropertySheetHostCalls()) order.emplace_back(c.callback, c.code);
  // Nested calls are listed before the call they were made from: the four callbacks made during
  // INIT come ahead of INIT, and the sheet function's SET_RESULT ahead of the callback that caused
  // it.
  std::vector<std::pair<bool, UINT>> want{{true, CPSFUNC_ADD_HPROPSHEETPAGE}, {true, CPSFUNC_ADD_HPROPSHEETPAGE},
                                          {true, CPSFUNC_SET_HSTARTPAGE},     {true, CPSFUNC_GET_PAGECOUNT},
                                          {false, PROPSHEETUI_REASON_INIT},   {false, PROPSHEETUI_REASON_GET_INFO_HEADER},
                                          {false, PROPSHEETUI_REASON_SET_RESULT}, {true, CPSFUNC_SET_RESULT},
                                          {false, PROPSHEETUI_REASON_DESTROY}};
  EXPECT_EQ(order, want);
  EXPECT_EQ(driver.result, ULONG_PTR(CPSUI_OK));

  // Cancelled by the default answer; a driver with no pages fails the call.
  qz::user::SetDialogResponder(nullptr);
  // The first sheet used up its page handles, so the second run needs new ones.
  driver.pages[0] = Page(0, first_);
  driver.pages[1] = Page(1, second_);
  EXPECT_EQ(CommonPropertySheetUIW(nullptr, SheetFunction, 0, &result), 1);
  EXPECT_EQ(result, DWORD(CPSUI_CANCEL));
  // This function agrees to each stage but adds no page, so the failure comes from the empty sheet
  // and not from its answers.
  EXPECT_LT(CommonPropertySheetUIW(nullptr, [](PPROPSHEETUI_INFO i, LPARAM) -> LONG {
              return i->Reason == PROPSHEETUI_REASON_INIT || i->Reason == PROPSHEETUI_REASON_GET_INFO_HEADER ? 1 : 0;
            }, 0, &result), 0);
  // `driver` is a local, so the global pointer must not be left aimed at it.
  g_driver = nullptr;
}

}  // namespace

// A title given as text belongs to the page once it is made: the caller may free its own.
TEST_F(PropertySheets, PageKeepsItsOwnCopyOfTheTitle) {
  std::u16string* text = new std::u16string(u"Finishing");
  PROPSHEETPAGEW psp{};
  psp.dwSize = sizeof psp;
  psp.dwFlags = PSP_DLGINDIRECT | PSP_USETITLE;
  psp.pResource = reinterpret_cast<LPCDLGTEMPLATE>(first_.data());
  psp.pfnDlgProc = PageProc;
  psp.pszTitle = text->c_str();
  HPROPSHEETPAGE pages[1] = {CreatePropertySheetPageW(&psp)};
  ASSERT_NE(pages[0], nullptr);
  // Overwriting before freeing means a page that kept the caller's pointer would not find the old
  // title still lying in memory.
  text->assign(u"XXXXXXXXX");
  delete text;
  PROPSHEETHEADERW h{};
  h.dwSize = sizeof h;
  h.pszCaption = u"Printer";
  h.nPages = 1;
  h.phpage = pages;
  std::u16string tab;
  qz::user::SetDialogResponder([&](HWND sheet) {
    WCHAR buffer[64] = {};
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = buffer;
    item.cchTextMax = 64;
    SendMessageW(PropSheet_GetTabControl(sheet), TCM_GETITEMW, 0, LPARAM(&item));
    tab = buffer;
    qz::user::ClickWindow(GetDlgItem(sheet, IDCANCEL));
  });
  PropertySheetW(&h);
  // `tab` stays empty if the responder never runs, so this also fails in that case.
  EXPECT_EQ(tab, u"Finishing");
}
