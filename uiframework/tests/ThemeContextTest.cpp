// The sheet's theme context and right-to-left layout: the function-table slots that expose
// them, pages of a real property sheet prepared for right-to-left reading, template
// controls adjusted one by one, message boxes, and scroll bars and trackbars whose
// positions run from right to left.
#include "ThemeContext.h"

#include <commctrl.h>
#include <prsht.h>

#include <string>
#include <vector>

#include "FuncTable.h"
#include "SheetFixture.h"
#include "UiSession.h"
#include "mdlib/UiServices.h"

UiServiceTable* WINAPI GetUiServiceTable();  // the UI DLL's table

namespace {

using namespace uicore;
using test::kThemedBackground;

typedef BOOL(WINAPI* PFN_HwndQuery)(HWND);
typedef BOOL(WINAPI* PFN_DrawBackground)(HWND, HDC, const RECT*);

class ThemeContextTest : public test::SheetFixture {
 protected:
  void SetUp() override {
    SheetFixture::SetUp();
    saved_ = ModuleState();
    control_ = CreateWindowExW(0, u"Static", u"", WS_CHILD | WS_VISIBLE, 10, 10, 40, 20, page_, nullptr, nullptr,
                               nullptr);
  }
  void TearDown() override {
    ModuleState().fNewShell = saved_.fNewShell;
    ModuleState().fOsClassKnown = saved_.fOsClassKnown;
    ModuleState().osClass = saved_.osClass;
    SheetFixture::TearDown();
  }
  static void SetSystem(BOOL newShell, DWORD osClass) {
    ModuleState().fNewShell = newShell;
    ModuleState().fOsClassKnown = TRUE;
    ModuleState().osClass = osClass;
  }
  static FARPROC Slot(int n) { return CoreFuncTable()->pfn[n]; }

  HWND control_ = nullptr;
  CoreModuleState saved_;
};

TEST_F(ThemeContextTest, ThemeSlotsAnswerThroughTheGrandparentsSheet) {
  auto isThemed = qz::ProcAs<PFN_HwndQuery>(Slot(47));
  auto draw = qz::ProcAs<PFN_DrawBackground>(Slot(48));
  ASSERT_NE(isThemed, nullptr);
  ASSERT_NE(draw, nullptr);
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bm = CreateBitmap(8, 8, 1, 32, nullptr);
  SelectObject(dc, bm);
  RECT r{0, 0, 8, 8};

  // Before anyone asked there is no context, so nothing is drawn.
  EXPECT_FALSE(draw(control_, dc, &r));
  // Without the theme library the context is made but no theme is open.
  EXPECT_FALSE(isThemed(control_));
  {
    SheetInfoLock info(info_);
    EXPECT_NE(info->pThemeContext, nullptr);
  }
  EXPECT_FALSE(draw(control_, dc, &r));
  // A window whose grandparent carries no record (the page itself) has no theme.
  EXPECT_FALSE(isThemed(page_));

  // A new sheet on a machine with visual styles.
  {
    SheetInfoLock info(info_);
    DestroyThemeContext(info.get());
  }
  InstallThemeLibrary();
  EXPECT_TRUE(isThemed(control_));
  EXPECT_TRUE(draw(control_, dc, &r));
  EXPECT_EQ(GetPixel(dc, 3, 3), kThemedBackground);
  EXPECT_EQ(SetPageWindowTheme(control_, u"", u""), S_OK);
  EXPECT_EQ(SetPageWindowTheme(page_, u"", u""), E_FAIL);
  DeleteDC(dc);
  DeleteObject(bm);
}

TEST_F(ThemeContextTest, LayoutExistsOnlyForRightToLeftSheetsOnTheNewShell) {
  const UiServiceTable* services = GetUiServiceTable();
  auto has = qz::ProcAs<PFN_HwndQuery>(Slot(50));
  auto supported = qz::ProcAs<PFN_HwndQuery>(Slot(51));
  ASSERT_NE(has, nullptr);
  ASSERT_NE(supported, nullptr);
  struct Case {
    BOOL newShell;
    UINT codePage;
    LONG decoration;
    DWORD osClass;
    bool layout, mirror;
  } cases[] = {
      {TRUE, 1255, 1, kOsWindowsXP, true, true},      // Hebrew on XP: mirrored
      {TRUE, 1256, 1, kOsWindows98, true, true},      // Arabic on 98
      {TRUE, 1255, 1, kOsWindowsNT4, true, false},    // NT 4: flipped one by one
      {TRUE, 1256, 1, kOsWindowsServer2003, true, false},
      {TRUE, 1252, 1, kOsWindowsXP, false, false},    // a left-to-right language
      {TRUE, 1255, 0, kOsWindowsXP, false, false},    // the client wants no decoration
      {FALSE, 1255, 1, kOsOldShell, false, false},    // the old shell
  };
  for (const Case& c : cases) {
    SetSystem(c.newShell, c.osClass);
    UiSession session{};
    session.uCodePage = c.codePage;
    session.lDecoration = c.decoration;
    session.cReportedPages = 3;
    RtlLayout* layout = CreateRtlLayout(services, &session);
    SetLayout(layout);
    EXPECT_EQ(layout != nullptr, c.layout) << c.codePage << " " << c.osClass;
    if (layout != nullptr) {
      EXPECT_EQ(layout->nExpectedPages, 3);
      EXPECT_EQ(layout->dwOsClass, c.osClass);
    }
    // Any window of the sheet finds the layout through its ancestors.
    EXPECT_EQ(has(control_) != FALSE, c.layout);
    EXPECT_EQ(supported(control_) != FALSE, c.mirror);
    EXPECT_EQ(has(frame_) != FALSE, c.layout);
    SetLayout(nullptr);
    DestroyRtlLayout(layout);
  }
  // A window outside any sheet.
  HWND lone = CreateWindowExW(0, u"Static", u"", WS_POPUP, 0, 0, 5, 5, nullptr, nullptr, nullptr, nullptr);
  EXPECT_FALSE(has(lone));
  EXPECT_FALSE(supported(lone));
  DestroyWindow(lone);
}

// ---------------------------------------------------------------- pages of a real sheet
std::vector<BYTE> PageTemplate() {
  std::vector<BYTE> b;
  auto word = [&](WORD w) { b.insert(b.end(), {BYTE(w), BYTE(w >> 8)}); };
  auto dword = [&](DWORD d) { word(WORD(d)), word(WORD(d >> 16)); };
  dword(WS_CHILD | WS_CAPTION | DS_SETFONT), dword(0), word(0), word(0), word(0), word(160), word(80);
  word(0), word(0), word(u'P'), word(0), word(8);
  for (char16_t c : std::u16string(u"MS Shell Dlg")) word(c);
  word(0);
  return b;
}

RtlLayout g_pageLayout;
std::vector<HWND> g_preparedPages;

INT_PTR CALLBACK RtlPageProc(HWND h, UINT m, WPARAM, LPARAM) {
  if (m == WM_INITDIALOG) {
    PrepareRtlPage(&g_pageLayout, h);
    g_preparedPages.push_back(h);
    return TRUE;
  }
  return FALSE;
}

DWORD ExStyle(HWND h) { return DWORD(GetWindowLongW(h, GWL_EXSTYLE)); }

struct SheetStyles {
  DWORD frame = 0, tab = 0, page = 0;
  std::vector<DWORD> buttons;  // OK and the (at most) three windows after it
};

SheetStyles RunSheet(BOOL mirror, LONG expectedPages) {
  g_pageLayout = RtlLayout{mirror, expectedPages, nullptr, mirror ? DWORD(kOsWindowsXP) : DWORD(kOsWindowsNT4)};
  g_preparedPages.clear();
  const std::vector<BYTE> t = PageTemplate();
  HPROPSHEETPAGE pages[2];
  for (HPROPSHEETPAGE& page : pages) {
    PROPSHEETPAGEW psp{};
    psp.dwSize = sizeof psp;
    psp.dwFlags = PSP_DLGINDIRECT;
    psp.pResource = reinterpret_cast<LPCDLGTEMPLATE>(t.data());
    psp.pfnDlgProc = RtlPageProc;
    page = CreatePropertySheetPageW(&psp);
  }
  PROPSHEETHEADERW h{};
  h.dwSize = sizeof h;
  h.pszCaption = u"Printer";
  h.nPages = 2;
  h.phpage = pages;
  SheetStyles styles;
  qz::user::SetDialogResponder([&](HWND sheet) {
    styles.frame = ExStyle(sheet);
    styles.tab = ExStyle(PropSheet_GetTabControl(sheet));
    styles.page = ExStyle(PropSheet_GetCurrentPageHwnd(sheet));
    HWND w = GetDlgItem(sheet, IDOK);
    for (int i = 0; i < 4 && w; ++i, w = GetWindow(w, GW_HWNDNEXT)) styles.buttons.push_back(ExStyle(w));
  });
  PropertySheetW(&h);
  qz::user::SetDialogResponder(nullptr);
  return styles;
}

TEST_F(ThemeContextTest, PagesOfARealSheetAreMirroredOrReadRightToLeft) {
  // A mirroring system: the whole sheet is laid out from the right.
  SheetStyles s = RunSheet(TRUE, 2);
  ASSERT_EQ(g_preparedPages.size(), 1u);
  EXPECT_TRUE(s.frame & WS_EX_LAYOUTRTL);
  EXPECT_TRUE(s.tab & WS_EX_LAYOUTRTL);
  EXPECT_TRUE(s.page & WS_EX_LAYOUTRTL);
  ASSERT_GE(s.buttons.size(), 3u);  // OK, Cancel, Apply (and Help when there is one)
  for (DWORD b : s.buttons) EXPECT_TRUE(b & WS_EX_LAYOUTRTL);

  // Without mirroring: right-aligned reading order instead.
  s = RunSheet(FALSE, 2);
  EXPECT_EQ(s.frame & (WS_EX_RIGHT | WS_EX_RTLREADING | WS_EX_LAYOUTRTL), DWORD(WS_EX_RIGHT | WS_EX_RTLREADING));
  EXPECT_EQ(s.tab & (WS_EX_RTLREADING | WS_EX_LAYOUTRTL), DWORD(WS_EX_RTLREADING));
  EXPECT_EQ(s.page & (WS_EX_RTLREADING | WS_EX_LAYOUTRTL), DWORD(WS_EX_RTLREADING));
  for (DWORD b : s.buttons) EXPECT_TRUE(b & WS_EX_RTLREADING);

  // One page fewer than reported (a page failed): the frame and its buttons stay
  // left to right, the page still reads right to left.
  s = RunSheet(TRUE, 3);
  EXPECT_FALSE(s.frame & WS_EX_LAYOUTRTL);
  EXPECT_FALSE(s.tab & WS_EX_LAYOUTRTL);
  for (DWORD b : s.buttons) EXPECT_FALSE(b & WS_EX_LAYOUTRTL);
  EXPECT_TRUE(s.page & WS_EX_LAYOUTRTL);
}

TEST_F(ThemeContextTest, DialogsAndMessageBoxesReadRightToLeft) {
  HWND dlg = CreateWindowExW(0, u"Static", u"", WS_POPUP, 0, 0, 5, 5, nullptr, nullptr, nullptr, nullptr);
  RtlLayout mirror{TRUE, 1, nullptr, kOsWindowsXP}, flat{FALSE, 1, nullptr, kOsWindowsNT4};
  PrepareRtlDialog(&mirror, dlg);
  EXPECT_TRUE(ExStyle(dlg) & WS_EX_LAYOUTRTL);
  SetWindowLongW(dlg, GWL_EXSTYLE, 0);
  PrepareRtlDialog(&flat, dlg);
  EXPECT_EQ(ExStyle(dlg), DWORD(WS_EX_RIGHT | WS_EX_RTLREADING));
  DestroyWindow(dlg);

  UINT seen = 0;
  qz::SetMessageBoxResponder([&](std::u16string_view, std::u16string_view, UINT type) {
    seen = type;
    return IDOK;
  });
  const struct {
    DWORD os;
    UINT added;
  } boxes[] = {{kOsWindows95, MB_RTLREADING | MB_RIGHT}, {kOsWindowsNT4, MB_RTLREADING | MB_RIGHT},
               {kOsWindowsXP, MB_RTLREADING}, {kOsWindowsServer2003, MB_RTLREADING}};
  for (const auto& b : boxes) {
    RtlLayout layout{FALSE, 1, nullptr, b.os};
    EXPECT_EQ(RtlMessageBox(&layout, nullptr, u"Text", u"Caption", MB_OKCANCEL), IDOK);
    EXPECT_EQ(seen, MB_OKCANCEL | b.added) << b.os;
  }
  qz::SetMessageBoxResponder(nullptr);
}

TEST_F(ThemeContextTest, TemplateControlsAreAdjustedByTheirItemsType) {
  EXPECT_EQ(FlipControlX(200, 10, 50), 140);
  struct Case {
    DWORD type;
    DWORD id;  // the control's id; the item's is 100
    DWORD style, exStyle;
    DWORD wantStyle, wantExStyle;
    BOOL adjusted;
  } cases[] = {
      {0, 100, SS_LEFT, 0, SS_RIGHT, WS_EX_RTLREADING, TRUE},
      {30, 100, SS_RIGHT, 0, SS_LEFT, WS_EX_RTLREADING, TRUE},
      {43, 100, SS_CENTER, 0, SS_CENTER, WS_EX_RTLREADING, TRUE},
      {3, 100, 0, 0, BS_LEFTTEXT | BS_RIGHT, WS_EX_RTLREADING, TRUE},  // neither side: right
      {4, 100, BS_LEFT | BS_LEFTTEXT, 0, BS_RIGHT, WS_EX_RTLREADING, TRUE},
      {7, 100, BS_CENTER, 0, BS_CENTER | BS_LEFTTEXT, WS_EX_RTLREADING, TRUE},
      {19, 100, 0, 0, BS_LEFTTEXT, WS_EX_RTLREADING, TRUE},  // neither side: stays
      {25, 100, BS_RIGHT, 0, BS_LEFT | BS_LEFTTEXT, WS_EX_RTLREADING, TRUE},
      {5, 100, 0, WS_EX_RIGHT, 0, WS_EX_LEFTSCROLLBAR | WS_EX_RTLREADING, TRUE},
      {42, 100, 0, 0, 0, WS_EX_RIGHT | WS_EX_LEFTSCROLLBAR | WS_EX_RTLREADING, TRUE},
      {8, 100, 0, 0, ES_RIGHT, WS_EX_LEFTSCROLLBAR | WS_EX_RTLREADING, TRUE},
      {9, 100, ES_RIGHT, 0, 0, WS_EX_LEFTSCROLLBAR | WS_EX_RTLREADING, TRUE},
      {31, 102, UDS_ALIGNRIGHT, 0, UDS_ALIGNLEFT, WS_EX_RTLREADING, TRUE},  // the up-down control
      {33, 102, 0, 0, UDS_ALIGNLEFT, WS_EX_RTLREADING, TRUE},
      {9, 101, ES_RIGHT, 0, ES_RIGHT, WS_EX_RTLREADING, TRUE},  // another id of the item
      {10, 100, 0, 0, ES_RIGHT, WS_EX_RTLREADING, TRUE},
      {10, 101, 0, 0, 0, WS_EX_RTLREADING, TRUE},
      {22, 101, SS_LEFT, 0, SS_RIGHT, WS_EX_RTLREADING, TRUE},
      {40, 100, SS_LEFT, 0, SS_LEFT, WS_EX_RTLREADING, TRUE},
      {35, 100, 0x1234, 0, 0x1234, WS_EX_RTLREADING, TRUE},
      {12, 100, 0x1234, 0, 0x1234, 0, FALSE},  // other types are left alone
  };
  for (const Case& c : cases) {
    ItemRecord items[2]{};
    items[0].dwTypeId = c.type;
    items[0].dwControlId = 100;
    items[1].dwTypeId = 0;
    items[1].dwControlId = 200;
    RtlItemCursor cursor{items, 2};
    DWORD style = c.style, ex = c.exStyle;
    if (c.id != 100) {  // the item's own control comes first
      DWORD s = 0, e = 0;
      AdjustControlForRtl(&cursor, 100, &s, &e);
    }
    EXPECT_EQ(AdjustControlForRtl(&cursor, c.id, &style, &ex), c.adjusted) << c.type << " " << c.id;
    EXPECT_EQ(style, c.wantStyle) << c.type << " " << c.id;
    EXPECT_EQ(ex, c.wantExStyle) << c.type << " " << c.id;
  }
}

TEST_F(ThemeContextTest, TheCursorFollowsThePagesItemsThroughTheTemplate) {
  ItemRecord items[3]{};
  items[0] = ItemRecord{};
  items[0].dwTypeId = 12;  // left alone
  items[0].dwControlId = 10;
  items[1].dwTypeId = 0;
  items[1].dwControlId = 20;
  items[2].dwTypeId = 10;
  items[2].dwControlId = 30;
  RtlItemCursor cursor{items, 3};
  DWORD style = SS_LEFT, ex = 0;
  // The first control is searched for among all items.
  EXPECT_TRUE(AdjustControlForRtl(&cursor, 20, &style, &ex));
  EXPECT_EQ(cursor.iCurrent, 1);
  EXPECT_EQ(style, DWORD(SS_RIGHT));
  // A label (id 0xFFFF) is flipped without moving the cursor.
  style = SS_RIGHT, ex = 0;
  EXPECT_TRUE(AdjustControlForRtl(&cursor, 0xFFFF, &style, &ex));
  EXPECT_EQ(style, DWORD(SS_LEFT));
  EXPECT_EQ(ex, DWORD(WS_EX_RTLREADING));
  EXPECT_EQ(cursor.iCurrent, 1);
  // The next item is taken when its id comes; an unknown id keeps the current item.
  style = 0, ex = 0;
  AdjustControlForRtl(&cursor, 30, &style, &ex);
  EXPECT_EQ(cursor.iCurrent, 2);
  EXPECT_EQ(style, DWORD(ES_RIGHT));
  AdjustControlForRtl(&cursor, 77, &style, &ex);
  EXPECT_EQ(cursor.iCurrent, 2);
  // A first control without an item is left as it is.
  RtlItemCursor fresh{items, 3};
  style = SS_LEFT, ex = 0;
  EXPECT_FALSE(AdjustControlForRtl(&fresh, 99, &style, &ex));
  EXPECT_EQ(style, DWORD(SS_LEFT));
  EXPECT_EQ(ex, 0u);
}

TEST_F(ThemeContextTest, ScrollBarsAndTrackbarsRunFromRightToLeftWithoutMirroring) {
  InitCommonControls();
  RtlLayout flat{FALSE, 1, nullptr, kOsWindowsNT4}, mirror{TRUE, 1, nullptr, kOsWindowsXP};
  HWND bar = CreateWindowExW(0, u"ScrollBar", u"", WS_CHILD | WS_VISIBLE | SBS_HORZ, 0, 0, 200, 16, page_, nullptr,
                             nullptr, nullptr);
  HWND vertical = CreateWindowExW(0, u"ScrollBar", u"", WS_CHILD | SBS_VERT, 0, 20, 16, 100, page_, nullptr,
                                  nullptr, nullptr);
  HWND track = CreateWindowExW(0, TRACKBAR_CLASSW, u"", WS_CHILD | WS_VISIBLE, 0, 40, 200, 30, page_, nullptr,
                               nullptr, nullptr);
  EXPECT_FALSE(SubclassScrollBarRtl(&mirror, bar));  // a mirrored sheet needs none
  EXPECT_FALSE(SubclassScrollBarRtl(&flat, vertical));
  ASSERT_TRUE(SubclassScrollBarRtl(&flat, bar));
  EXPECT_NE(GetPropW(bar, kOldScrollProcProperty), nullptr);

  SendMessageW(bar, SBM_SETRANGE, 0, 100);
  SendMessageW(bar, SBM_SETPOS, 30, TRUE);
  EXPECT_EQ(SendMessageW(bar, SBM_GETPOS, 0, 0), 30);
  // The real bar has its thumb at 70.
  SCROLLINFO real{sizeof real, SIF_POS};
  auto oldProc = reinterpret_cast<WNDPROC>(GetPropW(bar, kOldScrollProcProperty));
  CallWindowProcW(oldProc, bar, SBM_GETSCROLLINFO, 0, reinterpret_cast<LPARAM>(&real));
  EXPECT_EQ(real.nPos, 70);
  // Scroll information: the position mirrored in the range it brings, or the bar's.
  SCROLLINFO si{sizeof si, SIF_RANGE | SIF_POS, 0, 50, 0, 10, 0};
  SendMessageW(bar, SBM_SETSCROLLINFO, TRUE, reinterpret_cast<LPARAM>(&si));
  CallWindowProcW(oldProc, bar, SBM_GETSCROLLINFO, 0, reinterpret_cast<LPARAM>(&real));
  EXPECT_EQ(real.nPos, 40);
  SCROLLINFO back{sizeof back, SIF_POS | SIF_RANGE};
  SendMessageW(bar, SBM_GETSCROLLINFO, 0, reinterpret_cast<LPARAM>(&back));
  EXPECT_EQ(back.nPos, 10);
  SCROLLINFO posOnly{sizeof posOnly, SIF_POS, 0, 0, 0, 5, 0};
  SendMessageW(bar, SBM_SETSCROLLINFO, TRUE, reinterpret_cast<LPARAM>(&posOnly));
  EXPECT_EQ(SendMessageW(bar, SBM_GETPOS, 0, 0), 5);
  CallWindowProcW(oldProc, bar, SBM_GETSCROLLINFO, 0, reinterpret_cast<LPARAM>(&real));
  EXPECT_EQ(real.nPos, 45);

  EXPECT_TRUE(UnsubclassRtl(bar));
  EXPECT_EQ(GetPropW(bar, kOldScrollProcProperty), nullptr);
  EXPECT_EQ(SendMessageW(bar, SBM_GETPOS, 0, 0), 45);
  EXPECT_FALSE(UnsubclassRtl(bar));

  SendMessageW(track, TBM_SETRANGE, FALSE, MAKELPARAM(10, 20));
  ASSERT_TRUE(SubclassTrackbarRtl(&flat, track));
  SendMessageW(track, TBM_SETPOS, TRUE, 12);
  EXPECT_EQ(SendMessageW(track, TBM_GETPOS, 0, 0), 12);
  auto oldTrack = reinterpret_cast<WNDPROC>(GetPropW(track, kOldScrollProcProperty));
  EXPECT_EQ(CallWindowProcW(oldTrack, track, TBM_GETPOS, 0, 0), 18);
  UnsubclassRtl(track);
}

}  // namespace
