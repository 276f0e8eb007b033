// The page-layout preview window and the three preview control types: the "_Page" class
// driven through real messages and painted, and types 12, 13 and 23 fed from a working
// block read by the UI DLL's own service table.
#include <string>
#include <vector>

#include "ImageStrip.h"
#include "PagePreview.h"
#include "SheetFixture.h"
#include "TypeSheetFixture.h"
#include "mdlib/ConditionScript.h"
#include "mdlib/SettingIds.h"

namespace uicore::test {
namespace {

constexpr COLORREF kGrey = RGB(128, 128, 128), kWhite = RGB(255, 255, 255), kBlack = RGB(0, 0, 0);

TEST(PagePreviewGeometry, PageBoxKeepsTheSheetsProportionsInThreeQuartersOfTheClient) {
  struct Case {
    int w, h;
    BOOL landscape;
    RECT box;
  } cases[] = {
      {200, 160, FALSE, {52, 20, 148, 140}},  // 96 x 120: limited by the height
      {200, 160, TRUE, {40, 32, 160, 128}},   // 120 x 96
      {80, 400, FALSE, {10, 162, 70, 237}},   // 60 x 75: limited by the width
  };
  for (const Case& c : cases) {
    const RECT r = PagePreviewBox(c.w, c.h, c.landscape);
    EXPECT_EQ(r.left, c.box.left);
    EXPECT_EQ(r.top, c.box.top);
    EXPECT_EQ(r.right, c.box.right);
    EXPECT_EQ(r.bottom, c.box.bottom);
  }
}

TEST(PagePreviewGeometry, TheGlyphIsMirroredBeforeItIsTurned) {
  const RECT box{0, 0, 120, 140};  // portrait, upright: 100 x 130 inside the margins
  const auto upright = PreviewGlyphPolygon(box, FALSE, FALSE, 0, 100);
  EXPECT_EQ(upright[0].x, 10);
  EXPECT_EQ(upright[0].y, 5);
  EXPECT_EQ(upright[8].x, 10 + 100 / 5);  // the stem's foot
  EXPECT_EQ(upright[8].y, 135);
  // Mirrored and turned half round: the stem on the left, the bars at the bottom.
  const auto turned = PreviewGlyphPolygon(box, FALSE, TRUE, 2, 100);
  EXPECT_EQ(turned[0].x, 10);
  EXPECT_EQ(turned[0].y, 135);
  EXPECT_EQ(turned[2].x, 110);
  EXPECT_EQ(turned[2].y, 135 - 130 / 5);
  // A quarter turn counter-clockwise: the stem along the bottom; clockwise: along the top.
  const RECT wide{0, 0, 140, 120};
  const auto ccw = PreviewGlyphPolygon(wide, FALSE, FALSE, 1, 100);  // 110 x 120 inside
  EXPECT_EQ(ccw[9].x, 15 + 110);  // (0, h) lands at the bottom right
  EXPECT_EQ(ccw[9].y, 120);
  EXPECT_EQ(ccw[8].y, 120 - 120 / 5);
  const auto cw = PreviewGlyphPolygon(wide, FALSE, FALSE, 3, 100);
  EXPECT_EQ(cw[9].x, 15);
  EXPECT_EQ(cw[9].y, 0);
  EXPECT_EQ(cw[8].y, 120 / 5);
  // Half the scale: half as wide and high around the centre.
  const auto half = PreviewGlyphPolygon(box, FALSE, FALSE, 0, 50);
  EXPECT_EQ(half[0].x, 60 - 25);
  EXPECT_EQ(half[0].y, 70 - 32);
  EXPECT_EQ(half[1].x - half[0].x, 50);
  EXPECT_EQ(half[9].y - half[0].y, 65);
  // No scale overflows.
  const auto huge = PreviewGlyphPolygon(box, TRUE, FALSE, 0, 0x7FFFFFFF);
  EXPECT_LT(huge[0].x, huge[1].x);
}

class PagePreviewWindow : public SheetFixture {
 protected:
  void SetUp() override {
    SheetFixture::SetUp();
    ASSERT_TRUE(RegisterBuiltInClasses(nullptr, u"QZTEST"));
    preview_ = CreateWindowExW(0, u"QZTEST_Page", u"", WS_CHILD | WS_VISIBLE, 10, 10, 200, 160, page_,
                               reinterpret_cast<HMENU>(60), nullptr, nullptr);
    ASSERT_NE(preview_, nullptr);
  }
  void TearDown() override {
    if (preview_) DestroyWindow(preview_);
    UnregisterBuiltInClasses(nullptr, u"QZTEST");
    SheetFixture::TearDown();
  }
  LRESULT Set(PagePreviewValues v) { return SendMessageW(preview_, UIM_SETPREVIEW, 1, reinterpret_cast<LPARAM>(&v)); }
  const PagePreviewState& State() { return *WindowState<PagePreviewState>(preview_); }

  HWND preview_ = nullptr;
};

TEST_F(PagePreviewWindow, KeepsItsValuesAndRuntimeBits) {
  EXPECT_EQ(State().values.nScale, 100);
  EXPECT_EQ(SendMessageW(preview_, UIM_SETPREVIEW, 1, 0), 1);
  EXPECT_EQ(Set({1, 1, 0, 1, 75, 3}), 0);
  EXPECT_EQ(State().values.nRotation, 3);
  EXPECT_EQ(State().values.nScale, 75);
  EXPECT_EQ(SendMessageW(preview_, WM_USER + 7, 0, 0), 1);
  EXPECT_EQ(SendMessageW(preview_, 0x7FFF, 0, 0), 1);
  EnableWindow(preview_, FALSE);
  EXPECT_EQ(State().fRuntime & kPageDisabled, kPageDisabled);
  EnableWindow(preview_, TRUE);
  SendMessageW(preview_, WM_SETREDRAW, TRUE, 0);
  EXPECT_EQ(State().fRuntime & (kPageDisabled | kPageRedraw), kPageRedraw);
  ShowWindow(preview_, SW_HIDE);
  EXPECT_EQ(State().fRuntime & kPageHidden, kPageHidden);
  EXPECT_EQ(SendMessageW(preview_, WM_ERASEBKGND, 0, 0), 1);
}

TEST_F(PagePreviewWindow, PaintsThePageAndTheLetterWhereTheContentLands) {
  // Client 200 x 160: the page is (52, 20)-(148, 140); the upright F fills (62, 25)-(138, 135)
  // with its stem 15 pixels wide and its top bar 22 pixels high.
  struct Probe {
    int x, y;
    COLORREF colour;
  };
  struct Case {
    const char* name;
    PagePreviewValues values;
    std::vector<Probe> probes;
  } cases[] = {
      {"upright", {0, 0, 0, 0, 100, 0},
       {{52, 80, kBlack}, {65, 120, kGrey}, {130, 120, kWhite}, {130, 30, kGrey}, {90, 80, kGrey}, {120, 80, kWhite}}},
      {"mirrored, half turn", {0, 1, 0, 0, 100, 2},
       {{65, 60, kGrey}, {130, 130, kGrey}, {130, 30, kWhite}, {135, 60, kWhite}}},
      {"quarter turn", {0, 0, 0, 0, 100, 1}, {{100, 125, kGrey}, {60, 50, kGrey}, {120, 50, kWhite}}},
      {"half scale", {0, 0, 0, 0, 50, 0}, {{84, 100, kGrey}, {65, 120, kWhite}, {79, 100, kWhite}}},
      {"negative", {0, 0, 1, 0, 100, 0}, {{65, 120, kWhite}, {130, 120, kGrey}}},
      {"inset", {0, 0, 0, 0, 200, 0}, {{53, 60, kWhite}, {56, 60, kGrey}}},
      {"edge to edge", {0, 0, 0, 1, 200, 0}, {{53, 60, kGrey}, {56, 60, kGrey}}},
      {"landscape", {1, 0, 0, 0, 100, 0}, {{41, 80, kWhite}, {40, 80, kBlack}, {48, 80, kGrey}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Set(c.values);
    const qz::user::Picture pic = qz::user::RenderWindow(preview_);
    EXPECT_EQ(pic.At(5, 5), GetSysColor(COLOR_BTNFACE));
    for (const Probe& p : c.probes) EXPECT_EQ(pic.At(p.x, p.y), p.colour) << p.x << "," << p.y;
  }
}

TEST_F(PagePreviewWindow, AMirroringSheetShowsMirroringTheOtherWayRound) {
  RtlLayout layout{};
  layout.fMirror = TRUE;
  SetLayout(&layout);
  Set({0, 0, 0, 0, 100, 0});
  qz::user::Picture pic = qz::user::RenderWindow(preview_);
  EXPECT_EQ(pic.At(65, 120), kWhite);  // the stem is on the right
  EXPECT_EQ(pic.At(135, 120), kGrey);
  Set({0, 1, 0, 0, 100, 0});
  pic = qz::user::RenderWindow(preview_);
  EXPECT_EQ(pic.At(65, 120), kGrey);
  SetLayout(nullptr);
}

// ---------------------------------------------------------------- the bindings

constexpr LONG kSwitch = Ss(8), kValue = Ss(12), kOther = Ss(16);
const INT32 kWhileOff[] = {kSwitch, 0, OpEq, OpEnd};
const INT32 kWhileOtherOff[] = {kOther, 0, OpEq, OpEnd};
const INT32 kNever[] = {0, OpEnd};
const INT32 kAlways[] = {1, OpEnd};

class PreviewBinding : public TypeSheet {
 protected:
  void SetUp() override {
    TypeSheet::SetUp();
    ASSERT_TRUE(RegisterBuiltInClasses(nullptr, u"QZTEST"));
    model_.pOrientationMap = kOrientations;
  }
  void TearDown() override {
    if (bitmaps_ != nullptr) FreeLibrary(bitmaps_);
    TypeSheet::TearDown();
    UnregisterBuiltInClasses(nullptr, u"QZTEST");
  }
  void SetSetting(int32_t id, LONG value) { SetWorkingInt(state_, LONG(GetSettingLocation(id)), value); }
  // The page answers UIM_QUERYPAPER with the grid the test gives, and records tooltip
  // notifications, answering with the test's string id.
  void SubclassPage() {
    SetPropW(page_, u"QZTEST_SELF", reinterpret_cast<HANDLE>(this));
    oldProc_ = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(page_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&PreviewBinding::PageProc)));
  }
  static LRESULT CALLBACK PageProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<PreviewBinding*>(GetPropW(hwnd, u"QZTEST_SELF"));
    if (msg == UIM_QUERYPAPER) {
      self->queriedLayout_ = LONG(wParam);
      auto* grid = reinterpret_cast<INT32*>(lParam);
      if (self->grid_[0] != -1) {
        grid[0] = self->grid_[0];
        grid[1] = self->grid_[1];
      }
      return 0;
    }
    if (msg == WM_NOTIFY) {
      auto* n = reinterpret_cast<ImageStripNotify*>(lParam);
      if (n->hdr.code == ISN_TOOLTIP) {
        self->tipKey_ = n->key;
        self->tipGroup_ = n->group;
        n->x = self->tipAnswer_;
      }
      return 0;
    }
    return CallWindowProcW(self->oldProc_, hwnd, msg, wParam, lParam);
  }

  static constexpr ValueMapPair kOrientations[] = {{1, 0}, {2, 1}, {0, kValueMapEnd}};
  WNDPROC oldProc_ = nullptr;
  INT32 grid_[2] = {-1, -1};
  LONG queriedLayout_ = -1;
  INT32 tipKey_ = 0, tipGroup_ = 0, tipAnswer_ = 0;
  HMODULE bitmaps_ = nullptr;
};

TEST_F(PreviewBinding, PageLayoutPreviewFollowsTheSettings) {
  HWND preview = Child(u"QZTEST_Page", 300, u"", WS_VISIBLE, 0, 0, 200, 160);
  ASSERT_NE(preview, nullptr);
  ItemRecord item = Item(kTypePagePreview, 300);
  SetSetting(SID_iOrientation, 1);  // landscape
  SetSetting(SID_fMirror, 1);
  SetSetting(SID_fEdge2Edge, 1);
  SetSetting(SID_iScale, 80);
  SetSetting(SID_wRotation, 3);
  const auto* s = WindowState<PagePreviewState>(preview);
  InitItem(page_, &item, state_, TRUE);  // the first call leaves the window alone
  EXPECT_EQ(s->values.nScale, 100);
  EXPECT_EQ(s->values.fLandscape, 0);
  InitItem(page_, &item, state_, FALSE);
  EXPECT_EQ(s->values.fLandscape, 1);
  EXPECT_EQ(s->values.fMirror, 1);
  EXPECT_EQ(s->values.fNegative, 0);
  EXPECT_EQ(s->values.fEdgeToEdge, 1);
  EXPECT_EQ(s->values.nScale, 80);
  EXPECT_EQ(s->values.nRotation, 3);
  // Portrait again, and hidden by its condition.
  SetSetting(SID_iOrientation, 0);
  item.pHideCondition = kAlways;
  UpdateItem(page_, &item, state_);
  EXPECT_EQ(s->values.fLandscape, 0);
  EXPECT_FALSE(IsWindowVisible(preview));
}

class PaperBinding : public PreviewBinding {
 protected:
  void SetUp() override {
    PreviewBinding::SetUp();
    model_.dwResolution = 300;
    model_.maxCustomSize = {3600, 5400};
    model_.dwPaperCount = 3;
    model_.pPaperTable = papers_;
    SubclassPage();
    preview_ = Child(u"QZTEST_Paper", 310, u"", WS_VISIBLE, 0, 0, 200, 150);
    ASSERT_NE(preview_, nullptr);
  }
  const PaperPreviewState& Preview() { return *WindowState<PaperPreviewState>(preview_); }
  LONG PaperSize() { return GetWorkingInt(state_, LONG(GetSettingLocation(SID_iPaperSize))); }

  static constexpr PaperGeometry kA4Portrait{2480, 3508, 2280, 3308, 100, 120};
  static constexpr PaperGeometry kA4Landscape{3508, 2480, 3308, 2280, 120, 100};
  static constexpr PaperGeometry kEnvelope{1248, 2598, 1048, 2398, 100, 100};
  PaperRecord papers_[3] = {
      {9, 0, &kA4Portrait, &kA4Landscape, 0, PUC_Metric, 0, nullptr, {}},
      {20, 0, &kEnvelope, &kEnvelope, 1, PUC_Inch, 0, kWhileOff, {}},  // offered while the switch is 0
      {11, 0, &kA4Portrait, &kA4Landscape, 0, PUC_Metric, 0, kNever, {}},
  };
  HWND preview_ = nullptr;
};

TEST_F(PaperBinding, FeedsGeometryAndAsksThePageForTheGrid) {
  ItemRecord item = Item(kTypePaperBinding, 310);
  SetSetting(SID_iPaperSize, 0);
  SetSetting(SID_iMultiImage, 2);
  SetSetting(SID_fMultiSeparatorLines, 1);
  InitItem(page_, &item, state_, FALSE);
  const PaperPreviewState& p = Preview();
  EXPECT_EQ(p.cxPaper, 2480);
  EXPECT_EQ(p.cyPaper, 3508);
  EXPECT_EQ(p.cxPrintable, 2280);
  EXPECT_EQ(p.cyPrintable, 3508 - 120 - (3508 - 3308 - 120));
  EXPECT_EQ(p.xMargin, 100);
  EXPECT_EQ(p.yMargin, 120);
  EXPECT_EQ(p.nUnitClass, PUC_Metric);
  EXPECT_FALSE(p.fLandscape);
  EXPECT_TRUE(p.fSeparatorLines);
  EXPECT_EQ(p.nResolution, 300);
  // Without an answer the pages-per-sheet code stands.
  EXPECT_EQ(queriedLayout_, 2);
  EXPECT_EQ(p.nLayout, 2);
  EXPECT_EQ(p.nGridColumns, -1);
  // The page's grid replaces the code; landscape envelopes come from the landscape side.
  grid_[0] = 3;
  grid_[1] = 2;
  SetSetting(SID_iPaperSize, 1);
  SetSetting(SID_iOrientation, 1);
  UpdateItem(page_, &item, state_);
  EXPECT_EQ(p.nLayout, -1);
  EXPECT_EQ(p.nGridColumns, 3);
  EXPECT_EQ(p.nGridRows, 2);
  EXPECT_TRUE(p.fLandscape);
  EXPECT_TRUE(p.fEnvelope);
  EXPECT_EQ(p.nUnitClass, PUC_Inch);
}

TEST_F(PaperBinding, ClicksStepToTheNextAllowedPaperOrOrientation) {
  ItemRecord item = Item(kTypePaperBinding, 310);
  SetSetting(SID_iPaperSize, 0);
  SetWorkingInt(state_, kSwitch, 0);
  EXPECT_EQ(OnItemCommand(page_, &item, state_, 311, kPreviewClick, 0), 0);  // not its control
  EXPECT_EQ(OnItemCommand(page_, &item, state_, 310, kPreviewClick, 0), 1);
  EXPECT_EQ(PaperSize(), 1);
  EXPECT_NE(state_->dwFlags & kSheetChanged, 0u);
  // Paper 2 is never offered: the step wraps round to paper 0.
  EXPECT_EQ(OnItemCommand(page_, &item, state_, 310, kPreviewClick, 0), 1);
  EXPECT_EQ(PaperSize(), 0);
  // Only the current paper is allowed: nothing changes.
  SetWorkingInt(state_, kSwitch, 1);
  state_->dwFlags = 0;
  EXPECT_EQ(OnItemCommand(page_, &item, state_, 310, kPreviewClick, 0), 0);
  EXPECT_EQ(PaperSize(), 0);
  EXPECT_EQ(state_->dwFlags & kSheetChanged, 0u);
  // Nothing allowed at all (a value outside the table): nothing is stored.
  SetSetting(SID_iPaperSize, 2);
  papers_[0].pScript = kNever;
  EXPECT_EQ(OnItemCommand(page_, &item, state_, 310, kPreviewClick, 0), 0);
  EXPECT_EQ(PaperSize(), 2);
  // Ctrl+click turns the orientation; without orientations it does nothing.
  SetSetting(SID_iOrientation, 1);
  EXPECT_EQ(OnItemCommand(page_, &item, state_, 310, kPreviewCtrlClick, 0), 1);
  EXPECT_EQ(GetWorkingInt(state_, LONG(GetSettingLocation(SID_iOrientation))), 0);
  model_.pOrientationMap = nullptr;
  EXPECT_EQ(OnItemCommand(page_, &item, state_, 310, kPreviewCtrlClick, 0), 0);
}

class ImageBinding : public PreviewBinding {
 protected:
  void SetUp() override {
    PreviewBinding::SetUp();
    bitmaps_ = LoadLibraryW(qz::test::TestModulePath(u"QzButtonBitmaps.DLL").c_str());
    ASSERT_NE(bitmaps_, nullptr);
    state_->hResourceModule = bitmaps_;
    // Group 0 (the setting at kValue): keys 1 and 2 of strip group 1, key 2 enabled only
    // while the other switch is 0. Group 1 (no setting, shown while the switch is 0):
    // key 5 of strip group 2.
    for (const auto& [id, text] : std::initializer_list<std::pair<LONG, LPCWSTR>>{
             {701, u"1,1,0,0,102,0;"}, {702, u"2, 1, 10, 0, 103, 0;"}, {703, u"5,2,20,0,102,1;"},
             {710, u"Paper"}, {711, u"Staple"}})
      ASSERT_TRUE(AddTextOverride(state_, id, text));
    SubclassPage();
    // Without a background picture the images are hit anywhere in the client area.
    strip_ = Child(u"QZTEST_Image", 320, u"", WS_VISIBLE, 10, 10, 100, 60);
    ASSERT_NE(strip_, nullptr);
    item_ = Item(kTypeImageBinding, 320);
    item_.dwTextId = 710;
    item_.dwOptionCount = 2;
    item_.pOptions = groups_;
  }
  std::vector<INT32> Pairs(UINT msg) {
    std::vector<INT32> out(32);
    out.resize(size_t(SendMessageW(strip_, msg, out.size(), reinterpret_cast<LPARAM>(out.data()))));
    return out;
  }
  // A screen point over the entry (key, group), found by the strip's own hit test.
  POINT PointOver(INT32 key, INT32 group) {
    for (int y = 0; y < 60; ++y)
      for (int x = 0; x < 100; ++x) {
        POINT pt{x, y};
        ClientToScreen(strip_, &pt);
        POINT probe = pt;
        if (SendMessageW(strip_, IMSM_HITTEST, 0, reinterpret_cast<LPARAM>(&probe)) == ((group << 16) | key))
          return pt;
      }
    ADD_FAILURE() << "no point over " << key << "," << group;
    return {};
  }

  static constexpr ItemOption kImages0[] = {{701, nullptr}, {702, nullptr}};
  static constexpr ItemOption kImages1[] = {{703, nullptr}};
  static constexpr ItemOption kEnables[] = {{0, nullptr}, {0, nullptr}, {0, kWhileOtherOff}};
  static constexpr LONG kVars0[] = {kOther, -1};
  static constexpr LONG kVars1[] = {kSwitch, -1};
  ImageGroup groups_[2] = {
      {2, kImages0, kValue, nullptr, kVars0, 3, kEnables, nullptr, {}},
      {1, kImages1, kNoLocation, kWhileOff, nullptr, 0, nullptr, kVars1, {}},
  };
  ItemRecord item_{};
  HWND strip_ = nullptr;
};

TEST(ImageTexts, AreReadAsDecimalFields) {
  const ImageText t = ParseImageText(u"12, 3,40,5,1201,1;");
  EXPECT_EQ(t.key, 12);
  EXPECT_EQ(t.group, 3);
  EXPECT_EQ(t.x, 40);
  EXPECT_EQ(t.y, 5);
  EXPECT_EQ(t.idBitmap, 1201u);
  EXPECT_EQ(t.fThreeFrames, 1);
  const ImageText empty = ParseImageText(u"");
  EXPECT_EQ(empty.key, 0);
  EXPECT_EQ(empty.idBitmap, 0u);
}

TEST_F(ImageBinding, StripFollowsTheGroupsConditionsAndSettings) {
  SetWorkingInt(state_, kValue, 2);
  InitItem(page_, &item_, state_, FALSE);
  EXPECT_EQ(Pairs(IMSM_GETITEMS), (std::vector<INT32>{1, 1, 2, 1, 5, 2}));
  EXPECT_EQ(Pairs(IMSM_GETSELITEMS), (std::vector<INT32>{2, 1, 5, 2}));

  // Group 1's condition fails: its image leaves the strip; the setting's image stays.
  SetWorkingInt(state_, kSwitch, 1);
  UpdateItem(page_, &item_, state_);
  EXPECT_EQ(Pairs(IMSM_GETITEMS), (std::vector<INT32>{1, 1, 2, 1}));
  EXPECT_EQ(Pairs(IMSM_GETSELITEMS), (std::vector<INT32>{2, 1}));

  // Key 2 is disabled: a setting of 2 selects nothing and the group is cleared.
  SetWorkingInt(state_, kOther, 1);
  UpdateItem(page_, &item_, state_);
  EXPECT_TRUE(Pairs(IMSM_GETSELITEMS).empty());
  // A disabled image does not take clicks; an enabled one does.
  auto click = [&](int x, int y) {
    SendMessageW(strip_, WM_LBUTTONDOWN, 0, MAKELPARAM(x, y));
    SendMessageW(strip_, WM_LBUTTONUP, 0, MAKELPARAM(x, y));
  };
  click(12, 3);
  EXPECT_TRUE(Pairs(IMSM_GETSELITEMS).empty());
  click(2, 3);
  EXPECT_EQ(Pairs(IMSM_GETSELITEMS), (std::vector<INT32>{1, 1}));

  // The selection reaches the setting through ISN_SELECTED from the item's own control.
  NMHDR header{strip_, 320, ISN_SELECTED};
  state_->dwFlags = 0;
  NMHDR other{strip_, 321, ISN_SELECTED};
  EXPECT_EQ(OnItemNotify(page_, &item_, state_, &other), 0);
  EXPECT_EQ(GetWorkingInt(state_, kValue), 2);
  EXPECT_EQ(OnItemNotify(page_, &item_, state_, &header), 1);
  EXPECT_EQ(GetWorkingInt(state_, kValue), 1);
  EXPECT_NE(state_->dwFlags & kSheetChanged, 0u);
  // Once they agree nothing more is stored.
  state_->dwFlags = 0;
  EXPECT_EQ(OnItemNotify(page_, &item_, state_, &header), 1);
  EXPECT_EQ(state_->dwFlags & kSheetChanged, 0u);
}

TEST_F(ImageBinding, TheWindowTextNamesTheBackgroundPicture) {
  SetWindowTextW(strip_, u"101");
  InitItem(page_, &item_, state_, FALSE);
  const auto* s = WindowState<ImageStripState>(strip_);
  EXPECT_NE(s->hbmBackground, nullptr);
  EXPECT_EQ(s->rcBackground.right, 8);
  EXPECT_EQ(s->rcBackground.bottom, 6);
}

TEST_F(ImageBinding, NeedsAnUpdateWhenAnyVariableListChanged) {
  CommitWorking(state_);
  EXPECT_FALSE(NeedsUpdate(&item_, state_));
  for (LONG location : {kOther, kSwitch}) {
    SetWorkingInt(state_, location, 9);
    EXPECT_TRUE(NeedsUpdate(&item_, state_)) << location;
    RevertWorking(state_);
  }
  static constexpr LONG kItemVars[] = {kValue, -1};
  item_.pVariables = kItemVars;
  SetWorkingInt(state_, kValue, 4);
  EXPECT_TRUE(NeedsUpdate(&item_, state_));
}

TEST_F(ImageBinding, TooltipAsksThePageAboutTheImageUnderThePointer) {
  InitItem(page_, &item_, state_, FALSE);
  POINT over = PointOver(5, 2);
  tipAnswer_ = 711;
  LPCWSTR text = GetTooltipText(page_, &item_, state_, 320, &over);
  EXPECT_EQ(tipKey_, 5);
  EXPECT_EQ(tipGroup_, 2);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::u16string(text), u"Staple");
  // No answer: the item's own text.
  tipAnswer_ = 0;
  text = GetTooltipText(page_, &item_, state_, 320, &over);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::u16string(text), u"Paper");
  // Off every image the page hears -1, -1.
  POINT off{1, 1};
  ClientToScreen(page_, &off);
  GetTooltipText(page_, &item_, state_, 320, &off);
  EXPECT_EQ(tipKey_, -1);
  EXPECT_EQ(tipGroup_, -1);
}

}  // namespace
}  // namespace uicore::test
