// The common controls driven by messages and injected input, image lists, and the
// raster DC's text layout, hatch brushes, transparent blits and DIB sections.
#include <commctrl.h>
#include <gtest/gtest.h>
#include <qz/user.h>
#include <windows.h>
#include <wingdi.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Drives the common controls with messages and injected keys and clicks, then checks their state,
// the notifications their parent received and some painted pixels. Each fixture test gets a fresh
// host window whose procedure records scroll messages and notifications in the global g_seen, and
// a test can make it refuse a change by setting a flag there. The painting tests draw into memory
// DCs and read single pixels back. The last tests cover date and time formats and the date picker.
struct Seen {
  std::vector<std::pair<UINT, WPARAM>> scrolls;  // message, wParam
  std::vector<UINT> notes;                        // WM_NOTIFY codes
  bool refuse = false;                            // answer the next refusable notification with TRUE
  int lastDelta = 0;
  UINT lastNewState = 0;
};
// Global because the window procedure is a plain function with no access to the fixture. SetUp
// resets it, so nothing is carried from one test to the next.
Seen g_seen;

// Plays the parent of the controls under test. Scroll messages and notifications are recorded and
// answered here; everything else gets the default handling.
LRESULT CALLBACK Host(HWND h, UINT m, WPARAM w, LPARAM l) {
  switch (m) {
    case WM_HSCROLL:
    case WM_VSCROLL: g_seen.scrolls.emplace_back(m, w); return 0;
    case WM_NOTIFY: {
      // The notification structures begin with an NMHDR, so the code can be read first and the
      // pointer then cast to the type that belongs to it.
      auto* nm = reinterpret_cast<NMHDR*>(l);
      g_seen.notes.push_back(nm->code);
      if (nm->code == UDN_DELTAPOS) g_seen.lastDelta = reinterpret_cast<NMUPDOWN*>(l)->iDelta;
      if (nm->code == LVN_ITEMCHANGED) g_seen.lastNewState = reinterpret_cast<NMLISTVIEW*>(l)->uNewState;
      // These notifications ask for permission, and TRUE forbids the change. The flag is not
      // cleared here, so it holds until the test sets it back.
      if (nm->code == UDN_DELTAPOS || nm->code == TVN_SELCHANGINGW || nm->code == TCN_SELCHANGING ||
          nm->code == TVN_ITEMEXPANDINGW)
        return g_seen.refuse ? TRUE : FALSE;
      return 0;
    }
  }
  return DefWindowProcW(h, m, w, l);
}

class CommonControls : public ::testing::Test {
 protected:
  void SetUp() override {
    g_seen = Seen();
    InitCommonControls();
    WNDCLASSW wc{};
    wc.lpfnWndProc = Host;
    wc.lpszClassName = u"QzControlHost";
    wc.hbrBackground = GetSysColorBrush(COLOR_3DFACE);
    // The class outlives a single test, so registering it again fails in later ones. The result is
    // ignored because the existing class serves just as well.
    RegisterClassW(&wc);
    host_ = CreateWindowExW(0, u"QzControlHost", u"", WS_POPUP | WS_VISIBLE, 0, 0, 400, 300, nullptr, nullptr,
                            nullptr, nullptr);
  }
  // Destroying the host also destroys the child controls, so most tests do not clean up their
  // windows.
  void TearDown() override { DestroyWindow(host_); }
  // For a child window the menu parameter carries the control's id, hence the cast.
  HWND Make(const char16_t* cls, DWORD style, int x, int y, int w, int h, int id) {
    return CreateWindowExW(0, cls, u"", WS_CHILD | WS_VISIBLE | style, x, y, w, h, host_, (HMENU)(ULONG_PTR)id,
                           nullptr, nullptr);
  }
  HWND host_ = nullptr;
};

TEST_F(CommonControls, TrackbarMovesByKeysAndClicksAndReportsToItsParent) {
  HWND t = Make(TRACKBAR_CLASSW, TBS_AUTOTICKS, 10, 10, 200, 30, 1);
  ASSERT_NE(t, nullptr);
  // The low word is the minimum and the high word the maximum, here 0 to 40. Setting the position
  // to 50 below must therefore give 40.
  SendMessageW(t, TBM_SETRANGE, TRUE, MAKELONG(0, 40));
  SendMessageW(t, TBM_SETPAGESIZE, 0, 10);
  SendMessageW(t, TBM_SETPOS, TRUE, 50);
  EXPECT_EQ(SendMessageW(t, TBM_GETPOS, 0, 0), 40);
  SendMessageW(t, TBM_SETPOS, TRUE, 20);
  SetFocus(t);
  qz::user::PressKey(VK_RIGHT);
  EXPECT_EQ(SendMessageW(t, TBM_GETPOS, 0, 0), 21);
  qz::user::PressKey(VK_HOME);
  EXPECT_EQ(SendMessageW(t, TBM_GETPOS, 0, 0), 0);
  RECT thumb;
  SendMessageW(t, TBM_GETTHUMBRECT, 0, (LPARAM)&thumb);
  // A click in the channel moves by one page and not to the point clicked, so the position goes
  // from 0 to 10.
  qz::user::ClickWindow(t, thumb.right + 20, (thumb.top + thumb.bottom) / 2);  // the channel right of the thumb
  EXPECT_EQ(SendMessageW(t, TBM_GETPOS, 0, 0), 10);
  // Each user action reports its own code followed by TB_ENDTRACK. The two TBM_SETPOS calls do not
  // appear, since a position set by the program is not reported to the parent.
  std::vector<std::pair<UINT, WPARAM>> want{{WM_HSCROLL, TB_LINEDOWN}, {WM_HSCROLL, TB_ENDTRACK},
                                            {WM_HSCROLL, TB_TOP},      {WM_HSCROLL, TB_ENDTRACK},
                                            {WM_HSCROLL, TB_PAGEDOWN}, {WM_HSCROLL, TB_ENDTRACK}};
  EXPECT_EQ(g_seen.scrolls, want);
}

TEST_F(CommonControls, UpDownSpinsItsBuddyAndAsksItsParent) {
  HWND edit = Make(u"Edit", WS_BORDER, 10, 10, 60, 20, 2);
  HWND ud = Make(UPDOWN_CLASSW, UDS_SETBUDDYINT | UDS_ALIGNRIGHT | UDS_ARROWKEYS, 0, 0, 16, 20, 3);
  ASSERT_NE(ud, nullptr);
  SendMessageW(ud, UDM_SETBUDDY, (WPARAM)edit, 0);
  // The low word is the upper limit and the high word the lower one, so the range is 0 to 10 and
  // the upper arrow counts up.
  SendMessageW(ud, UDM_SETRANGE, 0, MAKELONG(10, 0));
  SendMessageW(ud, UDM_SETPOS, 0, MAKELONG(5, 0));
  WCHAR text[16];
  GetWindowTextW(edit, text, 16);
  EXPECT_EQ(std::u16string(text), u"5");
  // The arrows sit against the buddy's right edge.
  RECT re, ru;
  GetWindowRect(edit, &re);
  GetWindowRect(ud, &ru);
  // The arrows overlap the edit's right edge by 2 pixels.
  EXPECT_EQ(ru.left, re.right - 2);
  qz::user::ClickWindow(ud, 8, 2);  // the upper arrow
  EXPECT_EQ(LOWORD(SendMessageW(ud, UDM_GETPOS, 0, 0)), 6);
  EXPECT_EQ(g_seen.lastDelta, 1);
  GetWindowTextW(edit, text, 16);
  EXPECT_EQ(std::u16string(text), u"6");
  // The control is 20 pixels high, so y = 18 hits the lower arrow. With the parent refusing
  // UDN_DELTAPOS the position has to stay at 6.
  g_seen.refuse = true;
  qz::user::ClickWindow(ud, 8, 18);
  EXPECT_EQ(LOWORD(SendMessageW(ud, UDM_GETPOS, 0, 0)), 6);
  g_seen.refuse = false;
  // Arrow keys in the buddy spin; typed text is read back.
  SetFocus(edit);
  qz::user::PressKey(VK_DOWN);
  EXPECT_EQ(LOWORD(SendMessageW(ud, UDM_GETPOS, 0, 0)), 5);
  SetWindowTextW(edit, u"9");
  // UDM_GETPOS returns the position in the low word and an error flag in the high word. Comparing
  // the whole value with MAKELONG(9, 0) also proves that the typed text was accepted.
  EXPECT_EQ(SendMessageW(ud, UDM_GETPOS, 0, 0), MAKELONG(9, 0));
  SetWindowTextW(edit, u"x");
  EXPECT_EQ(HIWORD(SendMessageW(ud, UDM_GETPOS, 0, 0)), 1);  // not a number
  std::vector<std::pair<UINT, WPARAM>> pos;
  for (auto& s : g_seen.scrolls) pos.push_back(s);
  ASSERT_GE(pos.size(), 2u);
  // Only the first message is compared in full: the click on the upper arrow, which moved the
  // position from 5 to 6.
  EXPECT_EQ(pos[0], std::make_pair(UINT(WM_VSCROLL), WPARAM(MAKEWPARAM(SB_THUMBPOSITION, 6))));
}

TEST_F(CommonControls, RefusedCharactersAreHeardAsBeeps) {
  HWND digits = Make(u"Edit", ES_NUMBER, 10, 10, 60, 20, 5);
  HWND fixed = Make(u"Edit", ES_READONLY, 10, 40, 60, 20, 6);
  qz::user::ClearBeeps();
  SetFocus(digits);
  // The edit takes digits only, so "x" is dropped with a beep and "42" remains.
  qz::user::TypeText(u"4x2");
  MessageBeep(MB_ICONHAND);
  SetFocus(fixed);
  qz::user::TypeText(u"a");
  WCHAR text[16];
  GetWindowTextW(digits, text, 16);
  EXPECT_EQ(std::u16string(text), u"42");
  // The list is in order: the refused "x", the explicit MessageBeep, then the character typed into
  // the read-only edit. Refusals are recorded as beeps of type 0.
  EXPECT_EQ(qz::user::Beeps(), (std::vector<UINT>{0, MB_ICONHAND, 0}));
  qz::user::ClearBeeps();
  EXPECT_TRUE(qz::user::Beeps().empty());
}

TEST_F(CommonControls, ProgressBarKeepsItsRangeAndWraps) {
  HWND p = Make(PROGRESS_CLASSW, 0, 10, 10, 100, 16, 4);
  SendMessageW(p, PBM_SETRANGE32, 0, 30);
  SendMessageW(p, PBM_SETSTEP, 10, 0);
  // PBM_SETPOS returns the previous position, which is 0 for a new bar.
  EXPECT_EQ(SendMessageW(p, PBM_SETPOS, 25, 0), 0);
  SendMessageW(p, PBM_STEPIT, 0, 0);
  // Stepping wraps where setting does not: 25 + 10 = 35 passes the limit of 30 and leaves 5, while
  // setting 99 below stops at 30.
  EXPECT_EQ(SendMessageW(p, PBM_GETPOS, 0, 0), 5);
  SendMessageW(p, PBM_SETPOS, 99, 0);
  EXPECT_EQ(SendMessageW(p, PBM_GETPOS, 0, 0), 30);
  qz::user::Picture pic = qz::user::RenderWindow(p);
  // The bar is full at this point, so a pixel in its middle has to show the fill colour.
  EXPECT_EQ(pic.At(50, 8), GetSysColor(COLOR_HIGHLIGHT));
}

TEST_F(CommonControls, TabStripChangesOnClicksUnlessRefusedAndShowsTheSelectedTab) {
  HWND tab = Make(WC_TABCONTROLW, 0, 10, 10, 300, 150, 5);
  for (const char16_t* t : {u"Setup", u"Paper", u"Layout"}) {
    TCITEMW item{TCIF_TEXT, 0, 0, const_cast<LPWSTR>(t)};
    // Inserting at the current item count appends the tab.
    SendMessageW(tab, TCM_INSERTITEMW, WPARAM(TabCtrl_GetItemCount(tab)), (LPARAM)&item);
  }
  EXPECT_EQ(TabCtrl_GetCurSel(tab), 0);
  RECT second;
  ASSERT_TRUE(SendMessageW(tab, TCM_GETITEMRECT, 1, (LPARAM)&second));
  qz::user::ClickWindow(tab, second.left + 3, (second.top + second.bottom) / 2);
  EXPECT_EQ(TabCtrl_GetCurSel(tab), 1);
  // The parent is asked, then told, and the click is reported last. The exact comparison also
  // shows that inserting the tabs sent no notifications.
  std::vector<UINT> want{TCN_SELCHANGING, TCN_SELCHANGE, NM_CLICK};
  EXPECT_EQ(g_seen.notes, want);
  g_seen.refuse = true;
  RECT third;
  SendMessageW(tab, TCM_GETITEMRECT, 2, (LPARAM)&third);
  // The host still refuses, so the click on the third tab leaves the second one selected.
  qz::user::ClickWindow(tab, third.left + 3, (third.top + third.bottom) / 2);
  EXPECT_EQ(TabCtrl_GetCurSel(tab), 1);
  WCHAR buf[16];
  TCITEMW get{TCIF_TEXT, 0, 0, buf, 16};
  SendMessageW(tab, TCM_GETITEMW, 2, (LPARAM)&get);
  EXPECT_EQ(std::u16string(buf), u"Layout");
  RECT area{0, 0, 300, 150};
  SendMessageW(tab, TCM_ADJUSTRECT, FALSE, (LPARAM)&area);
  // The display area must start at or below the lower edge of the tabs, so that a page placed in
  // it does not cover them.
  EXPECT_GT(area.top, second.bottom - 1);
  // The selected tab joins the panel's face; the others are shaded.
  qz::user::Picture pic = qz::user::RenderWindow(tab);
  EXPECT_EQ(pic.At(second.left + 2, second.top + 3), GetSysColor(COLOR_BTNFACE));
  EXPECT_EQ(pic.At(third.right - 3, third.top + 3), GetSysColor(COLOR_3DLIGHT));
}

// Makes a row of 16 by 16 images, each an 8 by 8 square of `fill` in the middle of a `key`
// background. Pixels 4 to 11 are filled and the border can be masked away. The caller owns the
// bitmap.
HBITMAP Strip(int images, COLORREF fill, COLORREF key) {
  HBITMAP bm = CreateBitmap(16 * images, 16, 1, 32, nullptr);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, bm);
  RECT all{0, 0, 16 * images, 16};
  HBRUSH k = CreateSolidBrush(key);
  FillRect(dc, &all, k);
  DeleteObject(k);
  HBRUSH f = CreateSolidBrush(fill);
  for (int i = 0; i < images; ++i) {
    RECT r{16 * i + 4, 4, 16 * i + 12, 12};
    FillRect(dc, &r, f);
  }
  DeleteObject(f);
  // The bitmap must leave the DC before the DC is deleted and before the caller selects it
  // elsewhere.
  SelectObject(dc, old);
  DeleteDC(dc);
  return bm;
}

TEST_F(CommonControls, ListViewReportsSelectionAndPaintsRowsWithImages) {
  HWND lv = Make(WC_LISTVIEWW, LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS, 10, 10, 300, 150, 6);
  SendMessageW(lv, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
  HIMAGELIST il = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 2, 0);
  HBITMAP strip = Strip(2, RGB(200, 0, 0), RGB(255, 0, 255));
  // The strip is 32 pixels wide and the list's images are 16, so one call adds two images and
  // returns the index of the first.
  EXPECT_EQ(ImageList_AddMasked(il, strip, RGB(255, 0, 255)), 0);
  EXPECT_EQ(ImageList_GetImageCount(il), 2);
  // The image list keeps its own copy of the pixels, so the strip is no longer needed.
  DeleteObject(strip);
  SendMessageW(lv, LVM_SETIMAGELIST, LVSIL_SMALL, (LPARAM)il);
  LVCOLUMNW col{LVCF_TEXT | LVCF_WIDTH, 0, 120, const_cast<LPWSTR>(u"Name")};
  SendMessageW(lv, LVM_INSERTCOLUMNW, 0, (LPARAM)&col);
  col.pszText = const_cast<LPWSTR>(u"Size");
  SendMessageW(lv, LVM_INSERTCOLUMNW, 1, (LPARAM)&col);
  // Item i gets image i % 2 and a size text of "1" followed by i zeros. Item 2 therefore reads
  // "100", and LVM_GETITEMTEXTW returns its length of 3.
  for (int i = 0; i < 3; ++i) {
    std::u16string name = u"item" + std::u16string(1, char16_t(u'0' + i));
    LVITEMW item{LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM, i, 0, 0, 0, name.data(), 0, i % 2, 100 + i};
    EXPECT_EQ(SendMessageW(lv, LVM_INSERTITEMW, 0, (LPARAM)&item), i);
    LVITEMW sub{};
    sub.iSubItem = 1;
    std::u16string size = u"1" + std::u16string(size_t(i), u'0');
    sub.pszText = size.data();
    SendMessageW(lv, LVM_SETITEMTEXTW, WPARAM(i), (LPARAM)&sub);
  }
  WCHAR buf[16];
  LVITEMW get{};
  get.iSubItem = 1;
  get.pszText = buf;
  get.cchTextMax = 16;
  EXPECT_EQ(SendMessageW(lv, LVM_GETITEMTEXTW, 2, (LPARAM)&get), 3);
  EXPECT_EQ(std::u16string(buf), u"100");
  RECT row;
  SendMessageW(lv, LVM_GETITEMRECT, 1, (LPARAM)&row);
  // x = 60 falls into the first column, which is 120 pixels wide, and y is the middle of row 1.
  qz::user::ClickWindow(lv, 60, (row.top + row.bottom) / 2);
  EXPECT_EQ(SendMessageW(lv, LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED), 1);
  EXPECT_EQ(SendMessageW(lv, LVM_GETSELECTEDCOUNT, 0, 0), 1);
  EXPECT_TRUE(g_seen.lastNewState & LVIS_SELECTED);
  qz::user::PressKey(VK_DOWN);
  EXPECT_EQ(SendMessageW(lv, LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED), 2);
  qz::user::Picture pic = qz::user::RenderWindow(lv);
  SendMessageW(lv, LVM_GETITEMRECT, 2, (LPARAM)&row);
  // x = 200 is beyond the first column, so the highlight colour there shows that
  // LVS_EX_FULLROWSELECT is honoured.
  EXPECT_EQ(pic.At(200, (row.top + row.bottom) / 2), GetSysColor(COLOR_HIGHLIGHT));  // the whole row
  SendMessageW(lv, LVM_GETITEMRECT, 0, (LPARAM)&row);
  // The image starts 2 pixels into the row and is centred vertically. Adding 8 both ways lands
  // inside its red square, and adding 1 below lands on the keyed border, where the window's
  // background must show through.
  EXPECT_EQ(pic.At(row.left + 2 + 8, row.top + (row.bottom - row.top - 16) / 2 + 8), RGB(200, 0, 0));  // its image
  EXPECT_EQ(pic.At(row.left + 2 + 1, row.top + (row.bottom - row.top - 16) / 2 + 1), GetSysColor(COLOR_WINDOW));
  SendMessageW(lv, LVM_DELETEITEM, 0, 0);
  EXPECT_EQ(SendMessageW(lv, LVM_GETITEMCOUNT, 0, 0), 2);
  DestroyWindow(lv);
  ImageList_Destroy(il);
}

TEST_F(CommonControls, TreeViewExpandsAndSelectsWithItsNotifications) {
  HWND tv = Make(WC_TREEVIEWW, TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT, 10, 10, 200, 200, 7);
  TVINSERTSTRUCTW ins{};
  ins.hParent = TVI_ROOT;
  ins.hInsertAfter = TVI_LAST;
  ins.item.mask = TVIF_TEXT | TVIF_PARAM;
  ins.item.pszText = const_cast<LPWSTR>(u"Printers");
  ins.item.lParam = 1;
  HTREEITEM root = (HTREEITEM)SendMessageW(tv, TVM_INSERTITEMW, 0, (LPARAM)&ins);
  ASSERT_NE(root, nullptr);
  ins.hParent = root;
  ins.item.pszText = const_cast<LPWSTR>(u"Beta");
  HTREEITEM beta = (HTREEITEM)SendMessageW(tv, TVM_INSERTITEMW, 0, (LPARAM)&ins);
  // Beta was inserted first, so Alpha coming before it in the checks below proves that TVI_SORT
  // placed it by its text.
  ins.hInsertAfter = TVI_SORT;
  ins.item.pszText = const_cast<LPWSTR>(u"Alpha");
  HTREEITEM alpha = (HTREEITEM)SendMessageW(tv, TVM_INSERTITEMW, 0, (LPARAM)&ins);
  EXPECT_EQ(TreeView_GetChild(tv, root), alpha);
  EXPECT_EQ(TreeView_GetNextSibling(tv, alpha), beta);
  EXPECT_EQ(SendMessageW(tv, TVM_GETCOUNT, 0, 0), 3);
  // Expanding asks first; a refusal keeps the item closed.
  g_seen.refuse = true;
  EXPECT_FALSE(SendMessageW(tv, TVM_EXPAND, TVE_EXPAND, (LPARAM)root));
  g_seen.refuse = false;
  EXPECT_TRUE(SendMessageW(tv, TVM_EXPAND, TVE_EXPAND, (LPARAM)root));
  TVITEMW state{TVIF_STATE | TVIF_HANDLE, root, 0, TVIS_EXPANDED};
  SendMessageW(tv, TVM_GETITEMW, 0, (LPARAM)&state);
  EXPECT_TRUE(state.state & TVIS_EXPANDED);
  // A click on the second row selects Alpha; the keyboard moves on to Beta.
  RECT r{};
  // TVM_GETITEMRECT expects the item's handle in the first bytes of the rectangle it is to fill,
  // so the handle is copied in before each call.
  std::memcpy(&r, &alpha, sizeof alpha);
  ASSERT_TRUE(SendMessageW(tv, TVM_GETITEMRECT, TRUE, (LPARAM)&r));
  // The text rectangle follows the icon and fits the text.
  RECT row{}, text = r;
  std::memcpy(&row, &alpha, sizeof alpha);
  ASSERT_TRUE(SendMessageW(tv, TVM_GETITEMRECT, FALSE, (LPARAM)&row));
  EXPECT_EQ(row.top, text.top);
  EXPECT_GT(text.right - text.left, 4);
  HIMAGELIST images = ImageList_Create(16, 16, ILC_MASK, 1, 1);
  SendMessageW(tv, TVM_SETIMAGELIST, TVSIL_NORMAL, (LPARAM)images);
  RECT withIcon{};
  std::memcpy(&withIcon, &alpha, sizeof alpha);
  ASSERT_TRUE(SendMessageW(tv, TVM_GETITEMRECT, TRUE, (LPARAM)&withIcon));
  // With an image list set, the text moves right by the icon's 16 pixels and a gap of 3, and its
  // width stays the same.
  EXPECT_EQ(withIcon.left, text.left + 16 + 3);
  EXPECT_EQ(withIcon.right - withIcon.left, text.right - text.left);
  SendMessageW(tv, TVM_SETIMAGELIST, TVSIL_NORMAL, 0);
  ImageList_Destroy(images);
  // Expanding the root has already sent notifications; they are cleared so that the exact
  // comparison below covers the click alone.
  g_seen.notes.clear();
  qz::user::ClickWindow(tv, r.left + 5, (r.top + r.bottom) / 2);
  EXPECT_EQ(TreeView_GetSelection(tv), alpha);
  EXPECT_EQ(g_seen.notes, (std::vector<UINT>{TVN_SELCHANGINGW, TVN_SELCHANGEDW, NM_CLICK}));
  qz::user::PressKey(VK_DOWN);
  EXPECT_EQ(TreeView_GetSelection(tv), beta);
  g_seen.refuse = true;
  EXPECT_FALSE(TreeView_SelectItem(tv, root));
  EXPECT_EQ(TreeView_GetSelection(tv), beta);
  g_seen.refuse = false;
  // A made-up handle has to be rejected without being followed as a pointer.
  EXPECT_FALSE(SendMessageW(tv, TVM_SELECTITEM, TVGN_CARET, (LPARAM)(ULONG_PTR)0x4444));  // not an item
  // Deleting the root takes its children along. Beta was the selected item, so no selection may
  // remain.
  SendMessageW(tv, TVM_DELETEITEM, 0, (LPARAM)root);
  EXPECT_EQ(SendMessageW(tv, TVM_GETCOUNT, 0, 0), 0);
  EXPECT_EQ(TreeView_GetSelection(tv), nullptr);
}

TEST(RasterPainting, DrawTextLaysOutLinesAndAlignment) {
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bm = CreateCompatibleBitmap(dc, 200, 100);
  HGDIOBJ old = SelectObject(dc, bm);
  SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  TEXTMETRICW tm;
  GetTextMetricsW(dc, &tm);
  // At a width of 60 the four words cannot fit on one line. DT_CALCRECT measures without drawing
  // and writes the size into the rectangle, whose bottom equals the returned height because its
  // top is 0.
  RECT calc{0, 0, 60, 0};
  int height = DrawTextW(dc, u"one two three four", -1, &calc, DT_CALCRECT | DT_WORDBREAK);
  EXPECT_GE(height, 2 * tm.tmHeight);
  EXPECT_EQ(calc.bottom, height);
  EXPECT_LE(calc.right, 60);
  RECT single{0, 0, 1000, 0};
  // "&S" marks a shortcut letter: the ampersand is not drawn and must not be measured, so the
  // width below has to equal that of "Save".
  EXPECT_EQ(DrawTextW(dc, u"&Save", -1, &single, DT_CALCRECT | DT_SINGLELINE), tm.tmHeight);
  RECT plain{0, 0, 1000, 0};
  DrawTextW(dc, u"Save", -1, &plain, DT_CALCRECT | DT_SINGLELINE);
  EXPECT_EQ(single.right, plain.right);  // the prefix takes no room
  // Centred text leaves ink around the middle and none at the edges.
  RECT all{0, 0, 200, 100};
  FillRect(dc, &all, (HBRUSH)GetStockObject(WHITE_BRUSH));
  SetBkMode(dc, TRANSPARENT);
  DrawTextW(dc, u"MMMM", -1, &all, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  int middle = 0, edge = 0;
  // Counts pixels that are not white in the 20 rows around the vertical centre. Those with x from
  // 71 to 129 count as the middle, the rest as the edge, where centred text may leave nothing.
  for (int y = 40; y < 60; ++y)
    for (int x = 0; x < 200; ++x)
      if (GetPixel(dc, x, y) != RGB(255, 255, 255)) (x > 70 && x < 130 ? middle : edge)++;
  EXPECT_GT(middle, 10);
  EXPECT_EQ(edge, 0);
  SelectObject(dc, old);
  DeleteObject(bm);
  DeleteDC(dc);
}

TEST(RasterPainting, HatchBrushesTransparentBlitsAndDibSections) {
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bm = CreateCompatibleBitmap(dc, 32, 32);
  HGDIOBJ old = SelectObject(dc, bm);
  // A hatch brush draws its lines in its own colour, and in the default opaque mode the gaps take
  // the DC's background colour. Both are set so that they can be told apart.
  SetBkColor(dc, RGB(255, 255, 255));
  HBRUSH hatch = CreateHatchBrush(HS_CROSS, RGB(0, 0, 255));
  RECT all{0, 0, 32, 32};
  FillRect(dc, &all, hatch);
  DeleteObject(hatch);
  int blue = 0, white = 0;
  for (int x = 0; x < 8; ++x) {
    COLORREF c = GetPixel(dc, x, 1);
    blue += c == RGB(0, 0, 255);
    white += c == RGB(255, 255, 255);
  }
  EXPECT_EQ(blue, 1);  // one vertical line of the cross in each 8 pixels of a row
  EXPECT_EQ(white, 7);

  // A bottom-up 32-bit DIB section: the caller's first row is the picture's last.
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = 4;
  // A positive height makes the section bottom-up; a negative one would make it top-down.
  bi.bmiHeader.biHeight = 3;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP section = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(section, nullptr);
  ASSERT_NE(bits, nullptr);
  auto* px = static_cast<uint32_t*>(bits);
  // The section is 4 by 3 pixels. In memory a pixel is 0xRRGGBB, so this value is green, while
  // RGB() puts red in the low byte; 0xFF0000 below therefore compares equal to RGB(255, 0, 0).
  for (int i = 0; i < 12; ++i) px[i] = 0x00FF00;
  px[0] = 0xFF0000;  // bottom-left, red
  HDC mem = CreateCompatibleDC(nullptr);
  HGDIOBJ oldSection = SelectObject(mem, section);
  // Memory index 0 is the left end of the last row, hence y = 2.
  EXPECT_EQ(GetPixel(mem, 0, 2), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(mem, 0, 0), RGB(0, 255, 0));
  RECT top{0, 0, 4, 1};
  HBRUSH black = CreateSolidBrush(RGB(0, 0, 0));
  FillRect(mem, &top, black);
  DeleteObject(black);
  // Index 8 is the start of the third row in memory (2 * 4), which is the top row of the picture.
  // Drawing through the DC has to show up in the caller's own pointer.
  EXPECT_EQ(px[8] & 0xFFFFFF, 0u);  // the top row is the last in memory
  EXPECT_EQ(px[4] & 0xFFFFFF, 0x00FF00u);
  // Transparent blits leave the keyed colour's pixels alone.
  FillRect(dc, &all, (HBRUSH)GetStockObject(WHITE_BRUSH));
  EXPECT_TRUE(TransparentBlt(dc, 10, 10, 4, 3, mem, 0, 0, 4, 3, RGB(0, 255, 0)));
  // The three checks go down the first column of the copy: the black top row is copied, the green
  // middle row is keyed out and leaves white, and the red corner at the bottom is copied.
  EXPECT_EQ(GetPixel(dc, 10, 10), RGB(0, 0, 0));
  EXPECT_EQ(GetPixel(dc, 10, 11), RGB(255, 255, 255));
  EXPECT_EQ(GetPixel(dc, 10, 12), RGB(255, 0, 0));
  EXPECT_EQ(SetPixel(dc, 1, 1, RGB(1, 2, 3)), RGB(1, 2, 3));
  EXPECT_EQ(GetPixel(dc, 1, 1), RGB(1, 2, 3));
  // 7 bits per pixel is not a valid depth. The failed call must also set the caller's pointer to
  // null and not leave the earlier section's address in it.
  bi.bmiHeader.biBitCount = 7;
  EXPECT_EQ(CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
  EXPECT_EQ(bits, nullptr);
  // The old objects go back into both DCs first, because a bitmap cannot be deleted properly while
  // it is selected.
  SelectObject(mem, oldSection);
  DeleteDC(mem);
  DeleteObject(section);
  SelectObject(dc, old);
  DeleteObject(bm);
  DeleteDC(dc);
}

}  // namespace

namespace {

// Leaves the day of the week and the milliseconds at 0, so a test that formats a weekday has to
// set it itself.
SYSTEMTIME Moment(int y, int mo, int d, int h, int mi, int s) {
  SYSTEMTIME st{};
  st.wYear = WORD(y), st.wMonth = WORD(mo), st.wDay = WORD(d), st.wHour = WORD(h), st.wMinute = WORD(mi);
  st.wSecond = WORD(s);
  return st;
}

// Returns the window's text, up to 127 characters; the zeroed buffer gives an empty string if
// nothing is copied.
std::u16string Text(HWND h) {
  WCHAR text[128] = {};
  GetWindowTextW(h, text, 128);
  return text;
}

TEST(LocaleFormats, DatesAndTimesInPictures) {
  SYSTEMTIME st = Moment(2030, 6, 1, 15, 7, 9);
  // 1 June 2030 is a Saturday, which is 6 when Sunday counts as 0.
  st.wDayOfWeek = 6;
  WCHAR out[64];
  // A null picture asks for the locale's own format, otherwise the picture decides. The flags
  // still act on a picture: TIME_NOSECONDS drops the seconds with the separator before them, and
  // TIME_FORCE24HOURFORMAT turns "h" into 15 and removes the AM/PM mark.
  struct Case {
    bool date;
    DWORD flags;
    const char16_t* picture;
    const char16_t* expected;
  } cases[] = {
      {true, 0, nullptr, u"6/1/2030"},
      {true, 0, u"dd.MM.yy", u"01.06.30"},
      {true, 0, u"ddd, MMM d yyyy", u"Sat, Jun 1 2030"},
      {true, 0, u"'day' d", u"day 1"},
      {false, 0, nullptr, u"3:07:09 PM"},
      {false, TIME_NOSECONDS, nullptr, u"3:07 PM"},
      {false, 0, u"HH:mm", u"15:07"},
      {false, TIME_NOSECONDS, u"H.mm.ss", u"15.07"},
      {false, TIME_FORCE24HOURFORMAT, u"h:mm tt", u"15:07"},
  };
  for (const Case& c : cases) {
    int n = c.date ? GetDateFormatW(LOCALE_USER_DEFAULT, c.flags, &st, c.picture, out, 64)
                   : GetTimeFormatW(LOCALE_USER_DEFAULT, c.flags, &st, c.picture, out, 64);
    EXPECT_GT(n, 0);
    EXPECT_EQ(std::u16string(out), c.expected);
  }
  char narrow[4];
  // "6/1/2030" needs 9 characters with its NUL, so a buffer of 4 must make the call fail.
  EXPECT_EQ(GetDateFormatA(LOCALE_USER_DEFAULT, 0, &st, nullptr, narrow, 4), 0);  // too small
  // 30 February does not exist, and the formatter has to refuse it instead of moving on to March.
  SYSTEMTIME bad = Moment(2030, 2, 30, 0, 0, 0);
  EXPECT_EQ(GetDateFormatW(LOCALE_USER_DEFAULT, 0, &bad, nullptr, out, 64), 0);
}

TEST_F(CommonControls, DatePickerKeepsItsValueInItsRange) {
  HWND date = Make(DATETIMEPICK_CLASSW, DTS_SHORTDATEFORMAT, 10, 10, 120, 20, 1);
  HWND time = Make(DATETIMEPICK_CLASSW, DTS_TIMEFORMAT, 10, 40, 120, 20, 2);
  ASSERT_NE(date, nullptr);
  ASSERT_NE(time, nullptr);
  // The minimum carries a time of 10:00, yet 8:00 on the same day is accepted below, because the
  // range is compared by whole days.
  SYSTEMTIME range[2] = {Moment(2030, 1, 31, 10, 0, 0), Moment(2030, 2, 28, 23, 59, 0)};
  EXPECT_TRUE(DateTime_SetRange(date, GDTR_MIN | GDTR_MAX, range));
  // The picker's first value is not set by the test, so the check asks only that it was moved into
  // the range and does not expect a fixed day.
  SYSTEMTIME got{};
  EXPECT_EQ(DateTime_GetSystemtime(date, &got), DWORD(GDT_VALID));
  EXPECT_TRUE(got.wYear == 2030 && got.wMonth <= 2);  // moved into the range
  SYSTEMTIME inside = Moment(2030, 1, 31, 8, 0, 0);     // the first day counts whole
  EXPECT_TRUE(DateTime_SetSystemtime(date, GDT_VALID, &inside));
  SYSTEMTIME outside = Moment(2030, 3, 1, 8, 0, 0);
  // 1 March lies past the maximum. The call fails and the picker keeps 31 January, as the next
  // checks show.
  EXPECT_FALSE(DateTime_SetSystemtime(date, GDT_VALID, &outside));
  EXPECT_EQ(DateTime_GetSystemtime(date, &got), DWORD(GDT_VALID));
  EXPECT_EQ(got.wMonth, 1);
  EXPECT_EQ(Text(date), u"1/31/2030");
  SYSTEMTIME limits[2]{};
  // The return value tells which limits are set; both are, and the stored maximum is read back.
  EXPECT_EQ(DateTime_GetRange(date, limits), DWORD(GDTR_MIN | GDTR_MAX));
  EXPECT_EQ(limits[1].wDay, 28);

  SYSTEMTIME at = Moment(2030, 6, 1, 15, 7, 9);
  EXPECT_TRUE(DateTime_SetSystemtime(time, GDT_VALID, &at));
  EXPECT_EQ(Text(time), u"3:07:09 PM");
  EXPECT_TRUE(DateTime_SetFormat(time, u"HH:mm"));
  EXPECT_EQ(Text(time), u"15:07");
  // A null format drops the custom picture and goes back to the one chosen by the control's style.
  EXPECT_TRUE(DateTime_SetFormat(time, nullptr));
  EXPECT_EQ(Text(time), u"3:07:09 PM");
  EXPECT_FALSE(DateTime_SetSystemtime(time, GDT_NONE, nullptr));  // no DTS_SHOWNONE
}

}  // namespace
