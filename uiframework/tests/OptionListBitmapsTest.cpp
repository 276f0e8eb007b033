// Owner-drawn option lists with images (types 26 and 27) on real owner-drawn list and combo
// boxes whose page routes its drawing messages to the control types, with the image strip
// in a resource-only module and the texts as sheet strings.
#include "OptionListBitmaps.h"

#include <string>
#include <vector>

#include "OptionList.h"
#include "TypeSheetFixture.h"
#include "mdlib/ConditionScript.h"

namespace uicore::test {
namespace {

constexpr DWORD kCtl = 210;
constexpr LONG kValue = Ss(4);
constexpr LONG kSwitch = Ss(8);
// A postfix script that holds while the switch setting differs from 1. With the setting at 0 its
// entry is therefore present.
const INT32 kUnlessOne[] = {kSwitch, 1, OpEq, OpNot, OpEnd};

// The colours of the strip's cells in image order, 0 to 2.
constexpr COLORREF kRed = RGB(255, 0, 0), kBlue = RGB(0, 0, 255), kYellow = RGB(255, 255, 0);
constexpr LONG kCell = 8, kStripHeight = 6;

// Puts an owner-drawn list or combo box on a page whose window procedure passes drawing, measuring
// and colour messages to the item. The control then draws through the same handlers as in a
// dialog, and the tests check the rendered pixels.
class BitmapListTest : public TypeSheet {
 protected:
  void SetUp() override {
    TypeSheet::SetUp();
    // Must be set before the page's procedure is replaced, since PageProc reads it for the first
    // message it gets.
    current_ = this;
    strips_ = LoadLibraryW(qz::test::TestModulePath(u"QzOptionBitmaps.so").c_str());
    ASSERT_NE(strips_, nullptr);
    state_->hIconModule = strips_;
    // The number before the comma is the entry's image index. Texts 700 and 701 serve as tooltips.
    for (const auto& [id, text] : std::vector<std::pair<LONG, LPCWSTR>>{
             {401, u"0,Red"}, {402, u"1,Blue"}, {403, u"2,Yellow sun"}, {700, u"Pick a colour"},
             {701, u"The blue one"}})
      ASSERT_TRUE(AddTextOverride(state_, id, text));
    oldPageProc_ = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(page_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&BitmapListTest::PageProc)));
  }
  void TearDown() override {
    // The shell flag belongs to the module rather than to the fixture, so it would carry over into
    // the next test.
    ModuleState().fNewShell = FALSE;
    if (control_ != nullptr) {
      // The item goes before its window because its strip is looked up through the window. A test
      // may have destroyed the item already, so this call can also meet a control without a strip.
      DestroyItem(page_, &item_, state_);
      DestroyWindow(control_);
    }
    // The old procedure has to be back before current_ is cleared, because PageProc uses that
    // pointer without checking it.
    SetWindowLongPtrW(page_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(oldPageProc_));
    TypeSheet::TearDown();
    FreeLibrary(strips_);
    current_ = nullptr;
  }
  // The item with the strip description as its first option.
  void MakeItem(DWORD type, LPCWSTR spec, DWORD style) {
    // The first call in a test finds no text 400 to replace and adds it; later calls, as in the
    // loop over the layouts, replace it.
    ASSERT_TRUE(SetTextOverride(state_, 400, spec) || AddTextOverride(state_, 400, spec));
    const bool combo = type == kTypeBitmapCombo;
    control_ = Child(combo ? u"ComboBox" : u"ListBox", kCtl, u"", WS_VISIBLE | style, 0, 0, 160, combo ? 150 : 200);
    item_ = Item(type, kCtl, kValue);
    item_.dwOptionCount = 4;
    item_.pOptions = options_;
    item_.dwTextId = 700;
  }
  qz::user::Picture Render() const { return qz::user::RenderWindow(control_); }
  RECT EntryRect(int i) const {
    RECT r{};
    SendMessageW(control_, LB_GETITEMRECT, WPARAM(i), reinterpret_cast<LPARAM>(&r));
    return r;
  }
  // Needs a loaded strip: GetListBitmaps answers null before the first successful update and after
  // the item is destroyed.
  LONG LineHeight() const { return GetListBitmaps(control_)->cyLine; }
  // The average width of a four-character sample in the page's device context, rounded down. The
  // expected column widths are built from it.
  LONG CharWidth() const {
    HDC dc = GetDC(page_);
    SIZE size{};
    GetTextExtentPoint32W(dc, u"My^@", 4, &size);
    ReleaseDC(page_, dc);
    return size.cx / 4;
  }
  // A missing brush gives CLR_INVALID rather than 0, which would read as black.
  static COLORREF BrushColour(HBRUSH brush) {
    LOGBRUSH lb{};
    return brush != nullptr && GetObjectW(brush, sizeof lb, &lb) != 0 ? lb.lbColor : CLR_INVALID;
  }

  static LRESULT CALLBACK PageProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    BitmapListTest* self = current_;
    switch (m) {
      case WM_DRAWITEM:
        return OnDrawItem(h, &self->item_, self->state_, DWORD(w), reinterpret_cast<DRAWITEMSTRUCT*>(l));
      case WM_MEASUREITEM:
        return OnMeasureItem(h, &self->item_, self->state_, DWORD(w), reinterpret_cast<MEASUREITEMSTRUCT*>(l));
      case WM_CTLCOLOREDIT:
      case WM_CTLCOLORLISTBOX:
      case WM_CTLCOLORSTATIC:
        // A null brush means that the item does not answer, and the message goes on to the old
        // procedure.
        if (HBRUSH b = OnCtlColor(h, &self->item_, self->state_, reinterpret_cast<HDC>(w), m))
          return reinterpret_cast<LRESULT>(b);
        break;
    }
    return CallWindowProcW(self->oldPageProc_, h, m, w, l);
  }

  // Option 400 carries the strip description, so the entries begin at the second option. The last
  // entry depends on the switch setting.
  ItemOption options_[4] = {{400, nullptr}, {401, nullptr}, {402, nullptr}, {403, kUnlessOne}};
  HMODULE strips_ = nullptr;
  HWND control_ = nullptr;
  ItemRecord item_{};
  WNDPROC oldPageProc_ = nullptr;
  // A window procedure has no object of its own, so the running fixture is reached through this
  // pointer.
  static inline BitmapListTest* current_ = nullptr;
};

TEST_F(BitmapListTest, ListEntriesShowTheirImageAboveTheirTextAndKeepTheirImageIndex) {
  MakeItem(kTypeBitmapList, u"120,8,0,1,10;1", LBS_OWNERDRAWFIXED | LBS_HASSTRINGS | LBS_NOTIFY);
  SetWorkingInt(state_, kValue, 1);
  UpdateItem(page_, &item_, state_);
  // The strip description is no entry; the texts lose their image index, the data keeps it.
  ASSERT_EQ(SendMessageW(control_, LB_GETCOUNT, 0, 0), 3);
  // For these entries both words of the data equal the image index from the text.
  const std::vector<std::pair<std::u16string, DWORD>> expected = {
      {u"Red", MAKELONG(0, 0)}, {u"Blue", MAKELONG(1, 1)}, {u"Yellow sun", MAKELONG(2, 2)}};
  for (int i = 0; i < 3; ++i) {
    WCHAR text[64] = {};
    SendMessageW(control_, LB_GETTEXT, WPARAM(i), reinterpret_cast<LPARAM>(text));
    EXPECT_EQ(std::u16string(text), expected[size_t(i)].first);
    EXPECT_EQ(DWORD(SendMessageW(control_, LB_GETITEMDATA, WPARAM(i), 0)), expected[size_t(i)].second);
  }
  EXPECT_EQ(SendMessageW(control_, LB_GETCURSEL, 0, 0), 1);
  ASSERT_NE(GetListBitmaps(control_), nullptr);
  EXPECT_GT(LineHeight(), 0);
  // Old shell: strip height + one text line + 14.
  EXPECT_EQ(SendMessageW(control_, LB_GETITEMHEIGHT, 0, 0), kStripHeight + LineHeight() + 14);

  // Each entry shows its cell centred at its top; the blue cell's transparent column shows
  // the selected entry's highlight.
  const qz::user::Picture picture = Render();
  const COLORREF cells[] = {kRed, kBlue, kYellow};
  for (int i = 0; i < 3; ++i) {
    const RECT r = EntryRect(i);
    // The cell is 8 pixels wide and centred, so 4 pixels in from its left edge lies well inside
    // it.
    const int left = (r.right - r.left - kCell) / 2;
    EXPECT_EQ(picture.At(left + 4, r.top + 4), cells[i]) << i;
  }
  const RECT selected = EntryRect(1);
  // The sample is taken in the cell's first column. Drawing the strip without transparency would
  // show the strip's own pixel here instead of the highlight.
  EXPECT_EQ(picture.At((selected.right - selected.left - kCell) / 2, selected.top + 4), GetSysColor(COLOR_HIGHLIGHT));
  // The text is drawn in the band under the image, on the entry's background.
  const RECT first = EntryRect(0);
  bool inked = false;
  // Searches the text band for a pixel that is not the window colour. Entry 0 is used because it
  // is not selected; the highlight of entry 1 would count as ink.
  for (int y = first.bottom - LineHeight() - 4; y < first.bottom - 2 && !inked; ++y)
    for (int x = first.left + 4; x < first.right - 4 && !inked; ++x)
      inked = picture.At(x, y) != GetSysColor(COLOR_WINDOW);
  EXPECT_TRUE(inked);

  // With per-entry tooltips the entry under the mouse picks the text: the item's text id + its position.
  POINT mouse{(selected.left + selected.right) / 2, (selected.top + selected.bottom) / 2};
  // The tooltip lookup takes the mouse position in screen coordinates.
  ClientToScreen(control_, &mouse);
  // The mouse is over position 1, so the text is 700 + 1 = 701. Without a mouse position the
  // item's own text 700 is used.
  LPCWSTR tip = GetTooltipText(page_, &item_, state_, kCtl, &mouse);
  ASSERT_NE(tip, nullptr);
  EXPECT_EQ(std::u16string(tip), u"The blue one");
  tip = GetTooltipText(page_, &item_, state_, kCtl, nullptr);
  ASSERT_NE(tip, nullptr);
  EXPECT_EQ(std::u16string(tip), u"Pick a colour");

  // A condition that fails removes its entry; the image indexes of the others stay.
  SetWorkingInt(state_, kSwitch, 1);
  UpdateItem(page_, &item_, state_);
  EXPECT_EQ(SendMessageW(control_, LB_GETCOUNT, 0, 0), 2);
  EXPECT_EQ(DWORD(SendMessageW(control_, LB_GETITEMDATA, 1, 0)), DWORD(MAKELONG(1, 1)));

  // The background brush follows the style's face bit; the item's destruction frees the strip.
  EXPECT_EQ(BrushColour(OnCtlColor(page_, &item_, state_, nullptr, WM_CTLCOLORLISTBOX)), GetSysColor(COLOR_WINDOW));
  DestroyItem(page_, &item_, state_);
  EXPECT_EQ(GetListBitmaps(control_), nullptr);
  // The brush goes away together with the strip, so the page's default colours apply again.
  EXPECT_EQ(OnCtlColor(page_, &item_, state_, nullptr, WM_CTLCOLORLISTBOX), nullptr);
}

TEST_F(BitmapListTest, EntryHeightsAndColumnWidthsFollowLayoutAndShell) {
  struct Case {
    LPCWSTR spec;
    BOOL newShell;
    int layout;
  } cases[] = {
      {u"120,8,0,1,10;0", FALSE, 0},
      {u"120,8,1,2,10;0", FALSE, 1},
      {u"120,8,0,1,10;0", TRUE, 0},
      {u"120,8,2,1,3;0", TRUE, 2},
      {u"120,8,3,2,3;0", FALSE, 3},
  };
  for (const Case& c : cases) {
    // The trace number holds the layout in its tens and the shell in its units: 21 is layout 2 in
    // the new shell.
    SCOPED_TRACE(c.layout * 10 + c.newShell);
    // Set before the update, because the heights are measured with the shell flag of that moment.
    ModuleState().fNewShell = c.newShell;
    MakeItem(kTypeBitmapList, c.spec, LBS_OWNERDRAWFIXED | LBS_HASSTRINGS | LBS_MULTICOLUMN);
    UpdateItem(page_, &item_, state_);
    const StripSpec spec = ParseStripSpec(c.spec);
    const LONG padding = c.newShell ? 4 : 8, extra = c.newShell ? 10 : 14;
    const LONG textHeight = LineHeight() * LONG(spec.cLines);
    // Layouts 0 and 1 stack the image on the text, so the heights add up. Layouts 2 and 3 put them
    // side by side, so the taller one counts, with 2 extra pixels for the text. With two lines of
    // 13 pixels in the old shell, layout 3 gives 8 + max(6, 28) = 36.
    LONG height = c.layout <= 1 ? kStripHeight + textHeight + extra : padding + std::max(kStripHeight, textHeight + 2);
    // Layout 1 also reserves the height of a horizontal scroll bar.
    if (c.layout == 1) height += GetSystemMetrics(SM_CYHSCROLL);
    EXPECT_EQ(SendMessageW(control_, LB_GETITEMHEIGHT, 0, 0), height);
    if (c.layout <= 1) {
      const RECT r = EntryRect(0);
      // A column is never narrower than one image cell, even if the text width asked for is
      // smaller.
      EXPECT_EQ(r.right - r.left, std::max(kCell, padding + CharWidth() * LONG(spec.cchWidth)));
    }
    DestroyItem(page_, &item_, state_);
    DestroyWindow(control_);
    // Cleared so that TearDown does not destroy the last control a second time.
    control_ = nullptr;
  }
}

TEST_F(BitmapListTest, ComboSelectionFieldShowsTheImageBesideTheTextOnTheFaceColour) {
  ModuleState().fNewShell = TRUE;
  // Style 18 is 16 + 2: layout 2, with the image beside the text, plus the bit that selects the
  // face colour. The first list test uses style 0 and gets the window colour.
  MakeItem(kTypeBitmapCombo, u"120,8,18,2,10;0", CBS_DROPDOWNLIST | CBS_OWNERDRAWFIXED | CBS_HASSTRINGS);
  SetWorkingInt(state_, kValue, 2);
  UpdateItem(page_, &item_, state_);
  const LONG height = 4 + std::max(kStripHeight, 2 * LineHeight() + 2);
  EXPECT_EQ(SendMessageW(control_, CB_GETITEMHEIGHT, 0, 0), height);
  // Index -1 asks for the selection field, which has to be as tall as the entries to hold the
  // image and two text lines.
  EXPECT_EQ(SendMessageW(control_, CB_GETITEMHEIGHT, WPARAM(-1), 0), height);
  EXPECT_EQ(SendMessageW(control_, CB_GETCURSEL, 0, 0), 2);
  EXPECT_EQ(BrushColour(OnCtlColor(page_, &item_, state_, nullptr, WM_CTLCOLOREDIT)), GetSysColor(COLOR_BTNFACE));
  EXPECT_EQ(BrushColour(OnCtlColor(page_, &item_, state_, nullptr, WM_CTLCOLORSTATIC)), GetSysColor(COLOR_BTNFACE));

  // The field (inside a one-pixel frame) shows the yellow cell 2 pixels from its left edge,
  // centred vertically, on the face colour the page answers.
  RECT client;
  GetClientRect(control_, &client);
  const qz::user::Picture picture = Render();
  const int fieldTop = 1, fieldBottom = client.bottom - 1;
  const int imageTop = fieldTop + (fieldBottom - fieldTop - kStripHeight) / 2;
  // One pixel of frame, two of margin and four into the cell; the next check samples the margin
  // itself.
  EXPECT_EQ(picture.At(1 + 2 + 4, imageTop + 3), kYellow);
  EXPECT_EQ(picture.At(1 + 1, imageTop + 3), GetSysColor(COLOR_BTNFACE));
  // A combo box has no per-entry tooltips.
  LPCWSTR tip = GetTooltipText(page_, &item_, state_, kCtl, nullptr);
  ASSERT_NE(tip, nullptr);
  EXPECT_EQ(std::u16string(tip), u"Pick a colour");
}

TEST_F(BitmapListTest, AStripThatDoesNotLoadLeavesPlainEntriesAndNoDrawing) {
  MakeItem(kTypeBitmapList, u"999,8,0,1,10;0", LBS_OWNERDRAWFIXED | LBS_HASSTRINGS);
  // The module has no bitmap 999. The entries are still filled in, but no strip is attached to the
  // control.
  UpdateItem(page_, &item_, state_);
  EXPECT_EQ(GetListBitmaps(control_), nullptr);
  EXPECT_EQ(SendMessageW(control_, LB_GETCOUNT, 0, 0), 3);
  DRAWITEMSTRUCT draw{ODT_LISTBOX, kCtl, 0, ODA_DRAWENTIRE, 0, control_, nullptr, {0, 0, 10, 10}, 0};
  // The result 0 tells the caller that nothing was drawn. The structure carries a null device
  // context, which does not matter on this path.
  EXPECT_EQ(OptionListDrawItem(page_, &item_, state_, &draw), 0);
  EXPECT_EQ(OnCtlColor(page_, &item_, state_, nullptr, WM_CTLCOLORLISTBOX), nullptr);
  // The strip description's numbers.
  const StripSpec spec = ParseStripSpec(u"120,40,18,2,12;1");
  // Before the semicolon stand the bitmap id, cell width, style, number of text lines and text
  // width in characters; after it stands the switch for tooltips per entry.
  EXPECT_EQ(spec.dwBitmapId, 120u);
  EXPECT_EQ(spec.cxCell, 40);
  EXPECT_EQ(spec.dwStyle, 18u);
  EXPECT_EQ(spec.cLines, 2u);
  EXPECT_EQ(spec.cchWidth, 12u);
  EXPECT_TRUE(spec.fEntryTooltips);
}

}  // namespace
}  // namespace uicore::test
