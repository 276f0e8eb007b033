// The paper preview window class in a stand-in sheet: its layout and labels, what it
// paints and what its clicks tell the parent.
#include "PaperPreview.h"

#include "ControlTypes.h"
#include "SheetFixture.h"

namespace {

using namespace uicore;
using test::kThemedBackground;

constexpr COLORREF kGridColour = RGB(192, 192, 192), kBlack = RGB(0, 0, 0), kWhite = RGB(255, 255, 255);

PaperPreviewState Portrait(INT32 layout, INT32 w = 2480, INT32 h = 3508) {
  PaperPreviewState s = InitialPaperPreviewState(0);
  s.fLandscape = FALSE;
  s.nLayout = layout;
  s.cxPaper = w;
  s.cyPaper = h;
  s.cxPrintable = w - 100;
  s.cyPrintable = h - 100;
  return s;
}

int Width(const RECT& r) { return r.right - r.left; }
int Height(const RECT& r) { return r.bottom - r.top; }

TEST(PaperPreviewLabels, LengthsAreShownInMillimetresOrInches) {
  struct Case {
    LONG length, resolution;
    BOOL inches, edge;
    const char16_t* sep;
    const char16_t* text;
  } cases[] = {
      {2550, 300, TRUE, FALSE, u".", u"8.5\""},
      {2475, 300, TRUE, FALSE, u".", u"8.25\""},
      {3000, 300, TRUE, FALSE, u".", u"10\""},
      {2550, 300, TRUE, FALSE, u",", u"8,5\""},
      {2480, 300, FALSE, TRUE, u".", u"210 mm"},   // edge to edge: whole millimetres
      {2480, 300, FALSE, FALSE, u".", u"209.9 mm"},
      {2362, 300, FALSE, TRUE, u".", u"200 mm"},   // 199.9 rounds up
      {2550, 300, TRUE, FALSE, u"0123456789", u"80123456785\""},  // at most 9 characters
      {2550, 0, TRUE, FALSE, u".", u""},          // no resolution, no label
  };
  for (const Case& c : cases)
    EXPECT_EQ(FormatPaperDimension(c.length, c.resolution, c.inches, c.edge, c.sep), c.text) << c.length;
}

class PaperPreviewTest : public test::SheetFixture {
 protected:
  void SetUp() override {
    SheetFixture::SetUp();
    ASSERT_TRUE(RegisterBuiltInClasses(nullptr, u"QZTEST"));
  }
  void TearDown() override {
    if (preview_) DestroyWindow(preview_);
    SheetFixture::TearDown();
  }
  void Make(DWORD style) {
    preview_ = CreateWindowExW(0, u"QZTEST_Paper", u"", WS_CHILD | WS_VISIBLE | style, 20, 10, 200, 150, page_,
                               reinterpret_cast<HMENU>(55), nullptr, nullptr);
    ASSERT_NE(preview_, nullptr);
  }
  const PaperPreviewState& State() { return *reinterpret_cast<PaperPreviewState*>(GetWindowLongPtrW(preview_, 0)); }
  PaperPreviewLayout Layout() { return ComputePaperPreviewLayout(State(), 200, 150); }
  void View(INT32 layout, BOOL landscape, BOOL separators = TRUE, BOOL edge = FALSE) {
    PaperPreviewOptions o{};
    o.fEdgeToEdge = edge;
    o.fLandscape = landscape;
    o.fSeparatorLines = separators;
    o.nLayout = layout;
    o.nUnitMode = 2;
    o.nResolution = 300;
    o.cxReference = 2600;
    o.cyReference = 4250;
    EXPECT_EQ(SendMessageW(preview_, UIM_SETPAPERVIEW, TRUE, reinterpret_cast<LPARAM>(&o)), 0);
  }
  LRESULT Paper(INT32 w, INT32 h, BOOL envelope = FALSE) {
    PaperPreviewGeometry g{w, h, w - 100, h - 100, 50, 50, envelope, 1};
    return SendMessageW(preview_, UIM_SETPREVIEW, TRUE, reinterpret_cast<LPARAM>(&g));
  }
  COLORREF Pixel(int x, int y) { return qz::user::RenderWindow(preview_).At(x, y); }

  HWND preview_ = nullptr;
};

TEST_F(PaperPreviewTest, NupLayoutsKeepTheCellsInTheDocumentsOrientation) {
  // 4-up of a portrait A4 page: portrait sheet, 2 x 2 grid.
  PaperPreviewLayout four = ComputePaperPreviewLayout(Portrait(2), 200, 150);
  EXPECT_FALSE(four.fRotated);
  EXPECT_EQ(four.nColumns, 2);
  EXPECT_EQ(four.nRows, 2);
  EXPECT_LT(Width(four.rcSheet), Height(four.rcSheet));
  // 2-up of a portrait document: the sheet turns to landscape with one dividing line.
  PaperPreviewLayout two = ComputePaperPreviewLayout(Portrait(1), 200, 150);
  EXPECT_TRUE(two.fRotated);
  EXPECT_EQ(two.nColumns, 2);
  EXPECT_EQ(two.nRows, 0);
  EXPECT_GT(Width(two.rcSheet), Height(two.rcSheet));
  EXPECT_LT(two.cxCell, two.cyCell);  // each cell stays portrait
  // Without the grid nothing turns.
  PaperPreviewState plain = Portrait(1);
  plain.fGrid = FALSE;
  PaperPreviewLayout none = ComputePaperPreviewLayout(plain, 200, 150);
  EXPECT_FALSE(none.fRotated);
  EXPECT_EQ(none.nColumns, 0);
  EXPECT_EQ(none.nRows, 0);
  // A smaller sheet is drawn smaller, centred (the reference fixes the scale).
  PaperPreviewLayout a4 = ComputePaperPreviewLayout(Portrait(0), 200, 150);
  PaperPreviewLayout a5 = ComputePaperPreviewLayout(Portrait(0, 1748, 2480), 200, 150);
  EXPECT_LT(Width(a5.rcSheet), Width(a4.rcSheet));
  EXPECT_LT(Height(a5.rcSheet), Height(a4.rcSheet));
  EXPECT_NEAR((a5.rcSheet.left + a5.rcSheet.right) / 2, (a4.rcSheet.left + a4.rcSheet.right) / 2, 1);
  EXPECT_EQ((a4.rcSheet.left + a4.rcSheet.right) / 2, 100 - 10);  // room for the dimension lines
  // The margin: a tenth of the sheet, at least 4 pixels; 1 pixel edge to edge.
  EXPECT_EQ(a4.rcMargin.left - a4.rcSheet.left, std::max(4, Width(a4.rcSheet) / 10));
  PaperPreviewState edge = Portrait(0);
  edge.fEdgeToEdge = TRUE;
  PaperPreviewLayout e = ComputePaperPreviewLayout(edge, 200, 150);
  EXPECT_EQ(e.rcMargin.left - e.rcSheet.left, 1);
  EXPECT_EQ(e.rcSheet.right - e.rcMargin.right, 2);
}

TEST_F(PaperPreviewTest, PaintsTheSheetGridAndDimensionLines) {
  Make(PPS_SUNKEN);
  View(2, FALSE);
  Paper(2480, 3508);
  const PaperPreviewLayout l = Layout();
  const RECT& s = l.rcSheet;
  const COLORREF face = GetSysColor(COLOR_BTNFACE);
  EXPECT_EQ(Pixel(0, 0), GetSysColor(COLOR_BTNSHADOW));  // sunken edge
  EXPECT_EQ(Pixel(199, 149), GetSysColor(COLOR_BTNHIGHLIGHT));
  EXPECT_EQ(Pixel(5, 75), face);
  EXPECT_EQ(Pixel(s.left, s.top + 5), kBlack);              // outline
  EXPECT_EQ(Pixel(s.left + 2, s.bottom - 3), kWhite);       // paper
  // The 2 x 2 grid, solid with separator lines.
  const int gx = s.left + l.cxCell, gy = s.top + l.cyCell;
  EXPECT_EQ(Pixel(gx, (gy + s.bottom) / 2 + 3), kGridColour);
  EXPECT_EQ(Pixel((s.left + gx) / 2 + 1, gy), kGridColour);
  // Dimension lines: right of the sheet and above it, with arrowheads.
  EXPECT_EQ(Pixel(s.right + 4, (l.rcMargin.top + l.rcMargin.bottom) / 2), kBlack);
  EXPECT_EQ(Pixel((l.rcMargin.left + l.rcMargin.right) / 2, s.top - 4), kBlack);
  EXPECT_EQ(Pixel(l.rcMargin.left + 3, s.top - 5), kBlack);
  // Labels left dark pixels above the sheet.
  qz::user::Picture pic = qz::user::RenderWindow(preview_);
  int dark = 0;
  for (int y = 0; y < s.top - 10; ++y)
    for (int x = s.left; x < s.right; ++x)
      if (pic.At(x, y) == kBlack) ++dark;
  EXPECT_GT(dark, 5);

  // A sheet too narrow for arrowheads keeps its line without them.
  Paper(300, 3508);
  const PaperPreviewLayout n = Layout();
  ASSERT_LT(Width(n.rcMargin), 12);
  EXPECT_NE(Pixel(n.rcMargin.left + 3, n.rcSheet.top - 5), kBlack);

  // On a themed sheet the background is the parent's.
  InstallThemeLibrary();
  {
    SheetInfoLock info(info_);
    DestroyThemeContext(info.get());
  }
  EXPECT_EQ(Pixel(0, 0), kThemedBackground);
  EXPECT_EQ(Pixel(5, 75), kThemedBackground);
}

TEST_F(PaperPreviewTest, ClicksOnTheSheetTellTheParent) {
  Make(0);
  View(0, FALSE);
  Paper(2480, 3508);
  const RECT s = Layout().rcSheet;
  qz::user::ClickWindow(preview_, (s.left + s.right) / 2, (s.top + s.bottom) / 2);
  qz::user::PumpMessages();
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].msg, UINT(WM_COMMAND));
  EXPECT_EQ(sent_[0].code, UINT(kPreviewClick));
  EXPECT_EQ(sent_[0].id, 55u);
  EXPECT_EQ(sent_[0].from, preview_);
  EXPECT_EQ(GetFocus(), preview_);
  sent_.clear();
  qz::user::ClickWindow(preview_, 3, 3);  // outside the sheet
  qz::user::PumpMessages();
  EXPECT_TRUE(sent_.empty());
  // Ctrl held.
  SendMessageW(preview_, WM_LBUTTONDOWN, MK_LBUTTON | MK_CONTROL, MAKELPARAM(s.left + 5, s.top + 5));
  SendMessageW(preview_, WM_LBUTTONUP, MK_CONTROL, MAKELPARAM(s.left + 5, s.top + 5));
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].code, UINT(kPreviewCtrlClick));
  // Over the sheet the hover cursor shows.
  POINT over{(s.left + s.right) / 2, (s.top + s.bottom) / 2};
  ClientToScreen(preview_, &over);
  qz::user::InjectMouseMove(over.x, over.y);
  EXPECT_EQ(SendMessageW(preview_, WM_SETCURSOR, reinterpret_cast<WPARAM>(preview_), HTCLIENT), TRUE);
  EXPECT_EQ(GetCursor(), State().hcurHover);
  // Messages without a record, and unknown ones.
  EXPECT_EQ(SendMessageW(preview_, UIM_SETPREVIEW, TRUE, 0), 1);
  EXPECT_EQ(SendMessageW(preview_, UIM_SETPAPERVIEW, TRUE, 0), 1);
  EXPECT_EQ(SendMessageW(preview_, 1026, 0, 0), 1);
}

TEST_F(PaperPreviewTest, StaticPreviewsShowAFixedSheetAndIgnoreClicks) {
  Make(PPS_STATIC);
  EXPECT_FALSE(State().fInteractive);
  EXPECT_EQ(Paper(1000, 1000), 0);  // refused
  View(0, FALSE);
  EXPECT_EQ(State().cxPaper, 2580);
  EXPECT_EQ(State().cyPaper, 4150);
  EXPECT_EQ(State().cxReference, 2380);
  EXPECT_EQ(State().cyReference, 3650);
  Paper(1000, 1000);
  EXPECT_EQ(State().cxPaper, 2580);
  View(0, TRUE);  // landscape: the same sheet turned
  EXPECT_EQ(State().cxPaper, 4150);
  EXPECT_EQ(State().cyPrintable, 2436);
  const RECT s = Layout().rcSheet;
  qz::user::ClickWindow(preview_, (s.left + s.right) / 2, (s.top + s.bottom) / 2);
  qz::user::PumpMessages();
  EXPECT_TRUE(sent_.empty());
}

TEST_F(PaperPreviewTest, TheLocaleChoosesTheUnitWhenAsked) {
  PaperPreviewState s = InitialPaperPreviewState(0);
  struct Case {
    INT32 mode, unitClass;
    const char16_t* measure;  // WIN.INI [Intl] iMeasure, or none
    BOOL inches;
  } cases[] = {
      {1, 0, nullptr, FALSE}, {2, 0, nullptr, TRUE},  {3, 1, nullptr, FALSE}, {3, 2, nullptr, TRUE},
      {3, 0, u"0", FALSE},    {0, 0, u"0", FALSE},    {0, 0, u"1", TRUE},     {7, 0, nullptr, TRUE},
  };
  for (const Case& c : cases) {
    WritePrivateProfileStringW(u"Intl", u"iMeasure", c.measure, nullptr);
    s.nUnitMode = c.mode;
    s.nUnitClass = c.unitClass;
    EXPECT_EQ(PreviewUsesInches(s), c.inches) << c.mode << " " << c.unitClass;
  }
}

}  // namespace
