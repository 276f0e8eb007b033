// The legacy 3-D look on a stand-in page: real standard controls subclassed through the
// function table's notify slot, painted through real paint messages and released again.
#include "LegacyLook.h"

#include <qz/platform.h>

#include <condition_variable>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "FuncTable.h"
#include "Help.h"
#include "ModuleState.h"
#include "PageRuntime.h"
#include "SheetFixture.h"

namespace {

using namespace uicore;

using NotifySlot = LONG_PTR(WINAPI*)(HWND, LONG_PTR, LONG_PTR);

class LegacyLookTest : public test::SheetFixture {
 protected:
  void SetUp() override {
    SheetFixture::SetUp();
    // The glyphs come from the core module's own resources.
    core_ = LoadLibraryExW(qz::test::DeliverablePath(u"QZ2PS3C.so").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(core_, nullptr);
    savedModule_ = ModuleState().hModule;
    ModuleState().hModule = core_;
    ASSERT_TRUE(LegacyLookColours(core_));
  }
  void TearDown() override {
    ModuleState().fLegacyLook = FALSE;
    ModuleState().hModule = savedModule_;
    LegacyLookFree();
    LegacyLookReset();
    if (core_ != nullptr) FreeLibrary(core_);
    SheetFixture::TearDown();
  }
  HMODULE core_ = nullptr, savedModule_ = nullptr;
  HWND Child(LPCWSTR cls, LPCWSTR text, DWORD style, int x, int y, int w, int h, int id) {
    return CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, page_,
                           reinterpret_cast<HMENU>(static_cast<LONG_PTR>(id)), nullptr, nullptr);
  }
  LONG_PTR Notify(HWND hwnd, LONG_PTR code) {
    return qz::ProcAs<NotifySlot>(CoreFuncTable()->pfn[12])(hwnd, code, 0);
  }
  static LONG_PTR Proc(HWND hwnd) { return GetWindowLongPtrW(hwnd, GWLP_WNDPROC); }
  static LONG_PTR P(WNDPROC p) { return reinterpret_cast<LONG_PTR>(p); }
};

TEST_F(LegacyLookTest, TheNotifySlotSubclassesStandardControlsByClassAndReleasesThem) {
  struct Case {
    LPCWSTR cls;
    DWORD style;
    WNDPROC legacy;  // nullptr: left alone
  } cases[] = {{u"Edit", WS_BORDER, LegacyEditProc},        {u"BUTTON", BS_PUSHBUTTON, LegacyButtonProc},
               {u"ListBox", 0, LegacyListBoxProc},           {u"Static", SS_LEFT, LegacyStaticProc},
               {u"ComboBox", CBS_DROPDOWNLIST, LegacyComboBoxProc}, {u"ScrollBar", 0, nullptr}};
  std::vector<std::pair<HWND, LONG_PTR>> made;
  int id = 100;
  for (const Case& c : cases) {
    HWND h = Child(c.cls, u"x", c.style, 10, 10 + 30 * (id - 100), 80, 20, id);
    ASSERT_NE(h, nullptr) << std::string(c.cls, c.cls + 4);
    made.emplace_back(h, Proc(h));
    ++id;
  }

  // With the look off the slot does nothing.
  EXPECT_EQ(Notify(page_, WM_INITDIALOG), 0);
  for (auto& [h, proc] : made) EXPECT_EQ(Proc(h), proc);

  ModuleState().fLegacyLook = TRUE;
  EXPECT_EQ(Notify(page_, WM_INITDIALOG), 0);
  for (size_t i = 0; i < made.size(); ++i) {
    const auto& [h, proc] = made[i];
    if (cases[i].legacy == nullptr) {
      EXPECT_EQ(Proc(h), proc) << i;
      EXPECT_EQ(GetPropW(h, kLegacyProcProperty), nullptr) << i;
    } else {
      EXPECT_EQ(Proc(h), P(cases[i].legacy)) << i;
      EXPECT_EQ(reinterpret_cast<LONG_PTR>(GetPropW(h, kLegacyProcProperty)), proc) << i;
    }
  }
  // The page is a child window: it keeps its own procedure.
  EXPECT_EQ(GetPropW(page_, kLegacyProcProperty), nullptr);
  // Messages still reach the control's own procedure.
  SetWindowTextW(made[0].first, u"typed");
  WCHAR text[16] = {};
  GetWindowTextW(made[0].first, text, 16);
  EXPECT_EQ(std::u16string(text), u"typed");

  // A second subclassing of an already subclassed control changes nothing.
  LegacyLookSubclass(made[0].first);
  EXPECT_EQ(reinterpret_cast<LONG_PTR>(GetPropW(made[0].first, kLegacyProcProperty)), made[0].second);

  EXPECT_EQ(Notify(page_, WM_DESTROY), 0);
  for (auto& [h, proc] : made) {
    EXPECT_EQ(Proc(h), proc);
    EXPECT_EQ(GetPropW(h, kLegacyProcProperty), nullptr);
  }
}

TEST_F(LegacyLookTest, ATopLevelDialogGetsItsOwnProcedureUntilItIsReleased) {
  ModuleState().fLegacyLook = TRUE;
  HWND dlg = CreateWindowExW(WS_EX_DLGMODALFRAME, u"QzTestPage", u"Box", WS_POPUP | WS_CAPTION | WS_VISIBLE, 0, 0,
                             200, 100, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(dlg, nullptr);
  HWND edit = CreateWindowExW(0, u"Edit", u"", WS_CHILD | WS_VISIBLE, 10, 10, 50, 20, dlg, nullptr, nullptr, nullptr);
  const LONG_PTR dlgProc = Proc(dlg), editProc = Proc(edit);
  Notify(dlg, WM_INITDIALOG);
  EXPECT_EQ(Proc(dlg), P(LegacyDialogProc));
  EXPECT_EQ(Proc(edit), P(LegacyEditProc));
  EXPECT_EQ(SendMessageW(dlg, WM_NCACTIVATE, TRUE, 0), TRUE);
  // Applying again is refused by the property; release answers whether the window itself went back.
  LegacyLookApply(dlg, TRUE);
  EXPECT_EQ(reinterpret_cast<LONG_PTR>(GetPropW(dlg, kLegacyProcProperty)), dlgProc);
  // WM_DESTROY of a top-level window is left to its own procedure.
  Notify(dlg, WM_DESTROY);
  EXPECT_EQ(Proc(dlg), P(LegacyDialogProc));
  EXPECT_TRUE(LegacyLookRelease(dlg));
  EXPECT_EQ(Proc(dlg), dlgProc);
  EXPECT_EQ(Proc(edit), editProc);
  EXPECT_FALSE(LegacyLookRelease(dlg)) << "nothing left to release";
  // Destroying a dialog still in the look releases it on the way out.
  Notify(dlg, WM_INITDIALOG);
  DestroyWindow(dlg);
  EXPECT_FALSE(IsWindow(edit));
}

TEST_F(LegacyLookTest, FramedControlsAreRingedInTheirParent) {
  HWND edit = Child(u"Edit", u"", 0, 20, 20, 60, 20, 3506);
  HWND list = Child(u"ListBox", u"", WS_VSCROLL, 120, 20, 60, 60, 3507);
  ASSERT_NE(edit, nullptr);
  ASSERT_NE(list, nullptr);
  const qz::user::Picture plain = qz::user::RenderWindow(page_);
  ModuleState().fLegacyLook = TRUE;
  Notify(page_, WM_INITDIALOG);
  const qz::user::Picture p = qz::user::RenderWindow(page_);
  EXPECT_NE(plain.At(19, 30), RGB(128, 128, 128));
  // The inner ring lies on the control's own rectangle, which the control paints over; the
  // outer ring shows one pixel outside it.
  struct Px {
    int x, y;
    COLORREF want;
    const char* what;
  } px[] = {{50, 19, RGB(128, 128, 128), "outer top"},   {19, 30, RGB(128, 128, 128), "outer left"},
            {80, 30, RGB(255, 255, 255), "outer right"}, {50, 40, RGB(255, 255, 255), "outer bottom"},
            {119, 50, RGB(128, 128, 128), "list outer left"}, {180, 50, RGB(255, 255, 255), "list outer right"}};
  for (const Px& q : px) EXPECT_EQ(p.At(q.x, q.y), q.want) << q.what;
  // The edit's caret is shown again after the rings are drawn, and one hidden before stays hidden.
  ASSERT_TRUE(CreateCaret(edit, nullptr, 1, 12));
  ASSERT_TRUE(ShowCaret(edit));  // a caret is made hidden
  qz::user::RenderWindow(page_);
  EXPECT_FALSE(ShowCaret(edit)) << "the caret was left hidden";
  EXPECT_TRUE(HideCaret(edit));
  qz::user::RenderWindow(page_);
  EXPECT_TRUE(ShowCaret(edit));
  EXPECT_FALSE(ShowCaret(edit)) << "the caret was left hidden";
  DestroyCaret();
  // Hiding a control fills its ring area with the dialog background.
  HDC dc = GetDC(page_);
  ASSERT_EQ(GetPixel(dc, 19, 30), RGB(128, 128, 128));
  ShowWindow(edit, SW_HIDE);
  EXPECT_EQ(GetPixel(dc, 19, 30), RGB(192, 192, 192));
  EXPECT_EQ(GetPixel(dc, 80, 30), RGB(192, 192, 192));
  ReleaseDC(page_, dc);
  Notify(page_, WM_DESTROY);
}

// A control with a vertical scroll bar, and a drop-down list, gets a window-frame line in its
// parent just left of the scroll bar (or button) that runs down inside its border; other
// controls get none. Read from the page's own surface, where the rings are drawn.
TEST_F(LegacyLookTest, ScrollBarsAndDropDownListsAreSetOffByASeparator) {
  const int bar = GetSystemMetrics(SM_CXVSCROLL);
  ASSERT_GT(bar, 2);
  struct Case {
    const char* what;
    LPCWSTR cls;
    DWORD style;
    int inset;  // the separator's distance left of the window's right edge; 0: none
  } cases[] = {
      {"list with scroll bar and border", u"ListBox", WS_VSCROLL | WS_BORDER, bar + 2},
      {"list with scroll bar", u"ListBox", WS_VSCROLL, bar + 1},
      {"drop-down list", u"ComboBox", CBS_DROPDOWNLIST, bar + 1},
      {"drop-down list with scroll bar", u"ComboBox", CBS_DROPDOWNLIST | WS_VSCROLL, bar + 1},
      {"drop-down combo with scroll bar", u"ComboBox", CBS_DROPDOWN | WS_VSCROLL, bar + 1},
      {"drop-down combo", u"ComboBox", CBS_DROPDOWN, 0},
      {"list", u"ListBox", WS_BORDER, 0},
      {"edit", u"Edit", WS_BORDER, 0},
  };
  std::vector<HWND> made;
  int id = 200;
  for (const Case& c : cases) {
    made.push_back(Child(c.cls, u"", c.style, 20 + 120 * ((id - 200) % 3), 20 + 90 * ((id - 200) / 3), 90, 60, id));
    ASSERT_NE(made.back(), nullptr) << c.what;
    ++id;
  }
  ModuleState().fLegacyLook = TRUE;
  Notify(page_, WM_INITDIALOG);
  qz::user::RenderWindow(page_);
  HDC dc = GetDC(page_);
  const COLORREF frame = LegacyLook().colours[kLegacyFrame];
  for (size_t i = 0; i < made.size(); ++i) {
    const Case& c = cases[i];
    RECT r;
    GetWindowRect(made[i], &r);
    MapWindowPoints(nullptr, page_, reinterpret_cast<POINT*>(&r), 2);
    int lines = 0, at = -1;
    for (int x = r.left + 1; x < r.right - 1; ++x) {
      bool whole = true;
      for (int y = r.top + 1; y < r.bottom - 1 && whole; ++y) whole = GetPixel(dc, x, y) == frame;
      if (whole) {
        ++lines;
        at = x;
      }
    }
    if (c.inset == 0) {
      EXPECT_EQ(lines, 0) << c.what;
    } else {
      EXPECT_EQ(lines, 1) << c.what;
      EXPECT_EQ(at, r.right - c.inset) << c.what;
      // The ring's bottom keeps its own colour under the line.
      EXPECT_EQ(GetPixel(dc, at, r.bottom - 1), RGB(192, 192, 192)) << c.what;
    }
  }
  ReleaseDC(page_, dc);
  Notify(page_, WM_DESTROY);
}

TEST_F(LegacyLookTest, StaticsAndPushButtonsArePaintedByTheLook) {
  HWND left = Child(u"Static", u"MMMM", SS_LEFT, 10, 10, 80, 20, 1);
  HWND centre = Child(u"Static", u"MMMM", SS_CENTER, 10, 40, 80, 20, 2);
  HWND push = Child(u"Button", u"OK", BS_PUSHBUTTON, 10, 70, 80, 24, 3);
  const qz::user::Picture centrePlain = qz::user::RenderWindow(centre);
  ModuleState().fLegacyLook = TRUE;
  Notify(page_, WM_INITDIALOG);

  // A centred static stays the system's drawing.
  EXPECT_EQ(qz::user::RenderWindow(centre).pixels, centrePlain.pixels);

  // A disabled text static draws its text in the grey-text colour.
  auto count = [](const qz::user::Picture& pic, COLORREF c) {
    int n = 0;
    for (int y = 0; y < pic.height; ++y)
      for (int x = 0; x < pic.width; ++x) n += pic.At(x, y) == c;
    return n;
  };
  const COLORREF grey = LegacyLook().colours[kLegacyGrayText];
  EnableWindow(left, FALSE);
  EXPECT_GT(count(qz::user::RenderWindow(left), grey), 0);

  // A push button: frame outline, a two-pixel raised bevel, and a shadow edge while pushed.
  const COLORREF hi = LegacyLook().colours[kLegacyHighlight], sh = LegacyLook().colours[kLegacyShadow];
  qz::user::Picture b = qz::user::RenderWindow(push);
  EXPECT_EQ(b.At(40, 0), LegacyLook().colours[kLegacyFrame]);
  EXPECT_EQ(b.At(40, 1), hi);
  EXPECT_EQ(b.At(40, 2), hi);
  EXPECT_EQ(b.At(78, 12), sh);
  SendMessageW(push, BM_SETSTATE, TRUE, 0);
  b = qz::user::RenderWindow(push);
  EXPECT_EQ(b.At(40, 1), sh);
  EXPECT_NE(b.At(40, 2), hi);
  Notify(page_, WM_DESTROY);
}

// The outline's four corner pixels take the brush the button's DC carries, for plain and
// default buttons, raised and pushed alike; the rest of the outline keeps the frame colour.
TEST_F(LegacyLookTest, PushButtonCornersTakeTheDcsBrush) {
  HWND plain = Child(u"Button", u"OK", BS_PUSHBUTTON, 10, 70, 80, 24, 3);
  HWND def = Child(u"Button", u"Go", BS_DEFPUSHBUTTON, 100, 70, 60, 20, 4);
  ModuleState().fLegacyLook = TRUE;
  Notify(page_, WM_INITDIALOG);
  // The colour of the brush a fresh DC of the button holds.
  HDC dc = GetDC(plain);
  LOGBRUSH lb = {};
  ASSERT_EQ(GetObjectW(GetCurrentObject(dc, OBJ_BRUSH), sizeof lb, &lb), int(sizeof lb));
  ReleaseDC(plain, dc);
  const COLORREF frame = LegacyLook().colours[kLegacyFrame];
  ASSERT_NE(lb.lbColor, frame);
  for (const bool pushed : {false, true}) {
    for (const auto& [button, w, h] : {std::tuple{plain, 80, 24}, std::tuple{def, 60, 20}}) {
      SendMessageW(button, BM_SETSTATE, pushed, 0);
      const qz::user::Picture p = qz::user::RenderWindow(button);
      const std::string what = std::string(button == def ? "default" : "plain") + (pushed ? ", pushed" : "");
      for (const POINT c : {POINT{0, 0}, POINT{w - 1, 0}, POINT{0, h - 1}, POINT{w - 1, h - 1}})
        EXPECT_EQ(p.At(c.x, c.y), lb.lbColor) << what << " corner " << c.x << "," << c.y;
      for (const POINT c : {POINT{1, 0}, POINT{0, 1}, POINT{w / 2, h - 1}, POINT{w - 1, h / 2}})
        EXPECT_EQ(p.At(c.x, c.y), frame) << what << " outline " << c.x << "," << c.y;
    }
  }
  // The default button's second outline keeps its corners.
  const qz::user::Picture p = qz::user::RenderWindow(def);
  EXPECT_EQ(p.At(1, 1), frame);
  EXPECT_EQ(p.At(58, 18), frame);
  Notify(page_, WM_DESTROY);
}

// The glyph cell a button shows, read at a few telling pixels of a rendering: the sunken
// well's outer and inner edges, its inside, a pixel of the check mark and of the radio dot.
struct GlyphProbe {
  COLORREF outer, inner, inside, mark;
};
GlyphProbe ProbeSquare(const qz::user::Picture& p, int gx, int gy) {
  return {p.At(gx, gy), p.At(gx + 1, gy + 1), p.At(gx + 2, gy + 2), p.At(gx + 3, gy + 5)};
}
GlyphProbe ProbeRound(const qz::user::Picture& p, int gx, int gy) {
  return {p.At(gx + 4, gy), p.At(gx + 4, gy + 1), p.At(gx + 4, gy + 2), p.At(gx + 5, gy + 4)};
}

TEST_F(LegacyLookTest, CheckBoxesAndRadioButtonsShowTheirGlyphCell) {
  const COLORREF white = RGB(255, 255, 255), light = RGB(192, 192, 192), dark = RGB(128, 128, 128),
                 black = RGB(0, 0, 0), frame = LegacyLook().colours[kLegacyFrame];
  ASSERT_NE(frame, black) << "the window-frame colour shows that palette entry 10 was replaced";
  struct Case {
    const char* what;
    DWORD style;
    UINT check;
    bool pushed, enabled;
    GlyphProbe want;
  } cases[] = {
      {"unchecked", BS_CHECKBOX, BST_UNCHECKED, false, true, {dark, frame, white, white}},
      {"checked", BS_AUTOCHECKBOX, BST_CHECKED, false, true, {dark, frame, white, black}},
      {"pushed", BS_CHECKBOX, BST_UNCHECKED, true, true, {dark, frame, light, light}},
      {"pushed checked", BS_CHECKBOX, BST_CHECKED, true, true, {dark, frame, light, black}},
      {"disabled", BS_CHECKBOX, BST_UNCHECKED, false, false, {dark, frame, light, light}},
      {"disabled checked", BS_CHECKBOX, BST_CHECKED, false, false, {dark, frame, light, dark}},
      {"disabled pushed checked", BS_CHECKBOX, BST_CHECKED, true, false, {dark, frame, light, dark}},
      {"indeterminate", BS_AUTO3STATE, BST_INDETERMINATE, false, true, {dark, frame, white, dark}},
      {"three-state checked", BS_3STATE, BST_CHECKED, false, true, {dark, frame, white, black}},
      {"pushed indeterminate", BS_3STATE, BST_INDETERMINATE, true, true, {dark, frame, light, dark}},
      {"radio", BS_RADIOBUTTON, BST_UNCHECKED, false, true, {dark, frame, white, white}},
      {"radio checked", BS_AUTORADIOBUTTON, BST_CHECKED, false, true, {dark, frame, white, black}},
      {"radio pushed checked", BS_RADIOBUTTON, BST_CHECKED, true, true, {dark, frame, light, black}},
      {"radio disabled checked", BS_RADIOBUTTON, BST_CHECKED, false, false, {dark, frame, light, dark}},
  };
  ModuleState().fLegacyLook = TRUE;
  for (const Case& c : cases) {
    for (const bool leftText : {false, true}) {
      HWND b = Child(u"Button", u"Word", c.style | (leftText ? BS_LEFTTEXT : 0), 10, 10, 100, 20, 10);
      ASSERT_NE(b, nullptr);
      LegacyLookSubclass(b);
      SendMessageW(b, BM_SETCHECK, c.check, 0);
      SendMessageW(b, BM_SETSTATE, c.pushed, 0);
      EnableWindow(b, c.enabled);
      const qz::user::Picture p = qz::user::RenderWindow(b);
      // Vertically centred; at the left, or at the right with BS_LEFTTEXT.
      const int gx = leftText ? 100 - kLegacyGlyphWidth : 0, gy = (20 - kLegacyGlyphHeight) / 2;
      const bool radio = (c.style & BS_TYPEMASK) == BS_RADIOBUTTON || (c.style & BS_TYPEMASK) == BS_AUTORADIOBUTTON;
      const GlyphProbe got = radio ? ProbeRound(p, gx, gy) : ProbeSquare(p, gx, gy);
      const std::string what = std::string(c.what) + (leftText ? " (left text)" : "");
      EXPECT_EQ(got.outer, c.want.outer) << what;
      EXPECT_EQ(got.inner, c.want.inner) << what;
      EXPECT_EQ(got.inside, c.want.inside) << what;
      EXPECT_EQ(got.mark, c.want.mark) << what;
      // The text: 4 pixels past the glyph, in the text colour or grey when disabled.
      const COLORREF ink = c.enabled ? LegacyLook().colours[kLegacyText] : LegacyLook().colours[kLegacyGrayText];
      int first = -1, last = -1;
      for (int x = leftText ? 0 : kLegacyGlyphWidth; x < (leftText ? gx : 100); ++x)
        for (int y = 0; y < 20; ++y)
          if (p.At(x, y) == ink) {
            if (first < 0) first = x;
            last = x;
          }
      ASSERT_GE(first, 0) << what;
      if (leftText) {
        EXPECT_LE(first, 2) << what;
        EXPECT_LT(last, gx - 4) << what;
      } else {
        EXPECT_GE(first, kLegacyGlyphWidth + 4) << what;
        EXPECT_LE(first, kLegacyGlyphWidth + 6) << what;
      }
      DestroyWindow(b);
    }
  }
}

TEST_F(LegacyLookTest, CheckStateAndFocusRepaintOnlyWhatChanged) {
  ModuleState().fLegacyLook = TRUE;
  HWND box = Child(u"Button", u"Word", BS_AUTOCHECKBOX | WS_TABSTOP, 10, 10, 100, 20, 11);
  HWND other = Child(u"Button", u"Other", BS_PUSHBUTTON | WS_TABSTOP, 10, 40, 80, 24, 12);
  Notify(page_, WM_INITDIALOG);
  qz::user::PumpMessages();
  HDC dc = GetDC(box);
  const int gy = (20 - kLegacyGlyphHeight) / 2;
  const COLORREF marker = RGB(255, 0, 0);
  auto mark = [&] {
    HBRUSH red = CreateSolidBrush(marker);
    RECT text{kLegacyGlyphWidth, 0, 100, 20};
    FillRect(dc, &text, red);
    DeleteObject(red);
  };
  auto columnDiffers = [&](int x, COLORREF from) {
    for (int y = 0; y < 20; ++y)
      if (GetPixel(dc, x, y) != from) return true;
    return false;
  };

  // BM_SETCHECK repaints the glyph at once and leaves the text alone.
  mark();
  SendMessageW(box, BM_SETCHECK, BST_CHECKED, 0);
  EXPECT_FALSE(GetUpdateRect(box, nullptr, FALSE));
  EXPECT_EQ(GetPixel(dc, 3, gy + 5), RGB(0, 0, 0));
  EXPECT_EQ(GetPixel(dc, 50, 0), marker);

  // BM_SETSTATE: the pushed glyph, text untouched.
  SendMessageW(box, BM_SETSTATE, TRUE, 0);
  EXPECT_FALSE(GetUpdateRect(box, nullptr, FALSE));
  EXPECT_EQ(GetPixel(dc, 2, gy + 2), RGB(192, 192, 192));
  EXPECT_EQ(GetPixel(dc, 50, 0), marker);
  SendMessageW(box, BM_SETSTATE, FALSE, 0);
  EXPECT_EQ(GetPixel(dc, 2, gy + 2), RGB(255, 255, 255));

  // Focus: the text part is repainted with a focus rectangle just left of the text.
  SetFocus(box);
  EXPECT_FALSE(GetUpdateRect(box, nullptr, FALSE));
  EXPECT_NE(GetPixel(dc, 50, 0), marker);
  const COLORREF back = GetPixel(dc, kLegacyGlyphWidth + 1, 0);
  EXPECT_TRUE(columnDiffers(kLegacyGlyphWidth + 3, back)) << "focus rectangle";
  SetFocus(other);
  EXPECT_FALSE(columnDiffers(kLegacyGlyphWidth + 3, back)) << "focus rectangle gone";

  // Disabling repaints both: grey mark and grey text.
  EnableWindow(box, FALSE);
  EXPECT_EQ(GetPixel(dc, 3, gy + 5), RGB(128, 128, 128));
  ReleaseDC(box, dc);
  Notify(page_, WM_DESTROY);
}

TEST_F(LegacyLookTest, AnAutomaticRadioButtonLetsGoOfItsPushedStateWithTheFocus) {
  ModuleState().fLegacyLook = TRUE;
  HWND radio = Child(u"Button", u"One", BS_AUTORADIOBUTTON | WS_TABSTOP, 10, 10, 100, 20, 13);
  HWND other = Child(u"Button", u"Other", BS_PUSHBUTTON | WS_TABSTOP, 10, 70, 80, 24, 15);
  Notify(page_, WM_INITDIALOG);
  qz::user::PumpMessages();
  SetFocus(radio);
  SendMessageW(radio, BM_SETSTATE, TRUE, 0);
  HDC dc = GetDC(radio);
  const int gy = (20 - kLegacyGlyphHeight) / 2;
  EXPECT_EQ(GetPixel(dc, 4, gy + 2), RGB(192, 192, 192));
  SetFocus(other);
  EXPECT_EQ(SendMessageW(radio, BM_GETSTATE, 0, 0) & BST_PUSHED, 0);
  // The glyph is repainted at once, without a paint message.
  EXPECT_FALSE(GetUpdateRect(radio, nullptr, FALSE));
  EXPECT_EQ(GetPixel(dc, 4, gy + 2), RGB(255, 255, 255));
  ReleaseDC(radio, dc);
  Notify(page_, WM_DESTROY);
}

TEST_F(LegacyLookTest, GroupBoxesAreEtchedBelowHalfTheirTextHeight) {
  ModuleState().fLegacyLook = TRUE;
  HWND group = Child(u"Button", u"Group", BS_GROUPBOX, 20, 100, 160, 80, 16);
  Notify(page_, WM_INITDIALOG);
  SIZE line = {}, text = {};
  HDC dc = GetDC(group);
  HGDIOBJ old = nullptr;
  if (HFONT font = reinterpret_cast<HFONT>(SendMessageW(group, WM_GETFONT, 0, 0))) old = SelectObject(dc, font);
  GetTextExtentPoint32W(dc, u"My\u00A6^,", 5, &line);
  GetTextExtentPoint32W(dc, u"Group", 5, &text);
  if (old != nullptr) SelectObject(dc, old);
  ReleaseDC(group, dc);
  ASSERT_GT(line.cy, 2);
  const int top = line.cy / 2;
  const qz::user::Picture p = qz::user::RenderWindow(group);
  const COLORREF grey = RGB(128, 128, 128), white = RGB(255, 255, 255);
  struct Px {
    int x, y;
    COLORREF want;
    const char* what;
  } px[] = {{120, top, grey, "top"},          {120, top + 1, white, "top, light"},
            {0, 40, grey, "left"},            {1, 40, white, "left, light"},
            {158, 40, grey, "right"},         {159, 40, white, "right, light"},
            {80, 78, grey, "bottom"},         {80, 79, white, "bottom, light"},
            {2, top, grey, "top, before the text"}};
  for (const Px& q : px) EXPECT_EQ(p.At(q.x, q.y), q.want) << q.what;
  // The text covers the line from 4 pixels in.
  for (int x = 4; x < 4 + text.cx; ++x) EXPECT_NE(p.At(x, top), grey) << x;
  // The inside is left to what lies behind the box.
  Notify(page_, WM_DESTROY);
}

// System colours changed for the test, and put back whatever happens.
class ChangedColours {
 public:
  ChangedColours(std::initializer_list<std::pair<INT, COLORREF>> colours) {
    for (const auto& [id, value] : colours) {
      ids_.push_back(id);
      old_.push_back(GetSysColor(id));
      new_.push_back(value);
    }
    SetSysColors(int(ids_.size()), ids_.data(), new_.data());
  }
  ~ChangedColours() { SetSysColors(int(ids_.size()), ids_.data(), old_.data()); }

 private:
  std::vector<INT> ids_;
  std::vector<COLORREF> old_, new_;
};

TEST_F(LegacyLookTest, APageRepaintsInChangedSystemColours) {
  ModuleState().fLegacyLook = TRUE;
  HWND push = Child(u"Button", u"OK", BS_PUSHBUTTON, 10, 70, 80, 24, 3);
  HWND box = Child(u"Button", u"Word", BS_AUTOCHECKBOX, 10, 10, 100, 20, 4);
  Notify(page_, WM_INITDIALOG);
  qz::user::PumpMessages();
  const HBRUSH face = LegacyLook().hbrFace;
  const HBITMAP glyphs = LegacyLook().hbmGlyphs;
  ASSERT_NE(glyphs, nullptr);
  // Unchanged colours: the brushes and glyphs stay, nothing is made anew.
  PageDialogProc(page_, WM_SYSCOLORCHANGE, 0, 0);
  EXPECT_EQ(LegacyLook().hbrFace, face);
  EXPECT_EQ(LegacyLook().hbmGlyphs, glyphs);
  qz::user::PumpMessages();

  const COLORREF newFace = RGB(200, 180, 160), newFrame = RGB(10, 20, 30);
  ChangedColours changed{{COLOR_BTNFACE, newFace}, {COLOR_WINDOWFRAME, newFrame}};
  // Repainted before the page hears of the change: still the look's old colours.
  qz::user::PumpMessages();
  HDC before = GetDC(push);
  EXPECT_EQ(GetPixel(before, 5, 12), LegacyLook().colours[kLegacyFace]);
  ReleaseDC(push, before);
  PageDialogProc(page_, WM_SYSCOLORCHANGE, 0, 0);
  EXPECT_EQ(LegacyLook().colours[kLegacyFace], newFace);
  EXPECT_NE(LegacyLook().hbrFace, nullptr);
  EXPECT_TRUE(GetUpdateRect(push, nullptr, FALSE)) << "the page and its controls are to be repainted";
  qz::user::PumpMessages();
  // What the window shows now, read from its own surface: the button's face and outline,
  // the glyph's inner edge in the new window-frame colour.
  HDC dc = GetDC(push);
  EXPECT_EQ(GetPixel(dc, 5, 12), newFace);
  EXPECT_EQ(GetPixel(dc, 40, 0), newFrame);
  ReleaseDC(push, dc);
  dc = GetDC(box);
  EXPECT_EQ(GetPixel(dc, 1, (20 - kLegacyGlyphHeight) / 2 + 1), newFrame);
  ReleaseDC(box, dc);
  Notify(page_, WM_DESTROY);
}

// The glyph bitmap is read only in its own format: a 4-bit, uncompressed 70 x 39 DIB with all
// its bytes; two palette entries take the window-frame colour and white.
TEST_F(LegacyLookTest, TheGlyphBitmapIsReadOnlyInItsOwnFormat) {
  HRSRC found = FindResourceW(core_, MAKEINTRESOURCEW(kLegacyGlyphBitmapId), MAKEINTRESOURCEW(2));
  ASSERT_NE(found, nullptr);
  const auto* bytes = static_cast<const BYTE*>(LockResource(LoadResource(core_, found)));
  ASSERT_NE(bytes, nullptr);
  const std::vector<BYTE> good(bytes, bytes + SizeofResource(core_, found));
  // The pixel at (x, y) of the bitmap made from the bytes; CLR_INVALID when they are refused.
  auto pixel = [](const std::vector<BYTE>& dib, int x, int y) {
    HBITMAP b = GlyphBitmapFromDib(dib.data(), dib.size(), RGB(1, 2, 3));
    if (b == nullptr) return COLORREF(CLR_INVALID);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, b);
    const COLORREF c = GetPixel(dc, x, y);
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(b);
    return c;
  };
  auto with = [&](size_t offset, auto value) {
    std::vector<BYTE> d = good;
    std::memcpy(d.data() + offset, &value, sizeof value);
    return d;
  };
  EXPECT_EQ(pixel(good, 0, 0), RGB(128, 128, 128));
  EXPECT_EQ(pixel(good, 1, 1), RGB(1, 2, 3)) << "palette entry 10: the window-frame colour";
  EXPECT_EQ(pixel(good, 2, 2), RGB(255, 255, 255)) << "palette entry 11: white";
  // Rows stored top-down are read as such: the top row is then the file's last.
  EXPECT_EQ(pixel(with(8, LONG(-39)), 0, 0), RGB(255, 255, 255));
  struct Bad {
    const char* what;
    std::vector<BYTE> dib;
  } bad[] = {
      {"8 bits a pixel", with(14, WORD(8))},
      {"71 wide", with(4, LONG(71))},
      {"40 high", with(8, LONG(40))},
      {"two planes", with(12, WORD(2))},
      {"run-length compressed", with(16, DWORD(2))},
      {"two colours used", with(32, DWORD(2))},
      {"a header longer than the bytes", with(0, DWORD(5000))},
      {"a header too short", with(0, DWORD(12))},
      {"cut short by a byte", std::vector<BYTE>(good.begin(), good.end() - 1)},
      {"only part of the header", std::vector<BYTE>(good.begin(), good.begin() + 20)},
  };
  for (const Bad& b : bad) EXPECT_EQ(pixel(b.dib, 0, 0), COLORREF(CLR_INVALID)) << b.what;
  EXPECT_EQ(GlyphBitmapFromDib(nullptr, 100, 0), nullptr);
  // Changed colours with a module that lacks the bitmap: the old set stays whole.
  const HBRUSH face = LegacyLook().hbrFace;
  const HBITMAP glyphs = LegacyLook().hbmGlyphs;
  const COLORREF faceColour = LegacyLook().colours[kLegacyFace];
  ChangedColours changed{{COLOR_BTNFACE, RGB(201, 181, 161)}};
  EXPECT_FALSE(LegacyLookColours(nullptr));
  EXPECT_EQ(LegacyLook().hbrFace, face);
  EXPECT_EQ(LegacyLook().hbmGlyphs, glyphs);
  EXPECT_EQ(LegacyLook().colours[kLegacyFace], faceColour);
  EXPECT_TRUE(LegacyLookColours(core_));
  EXPECT_EQ(LegacyLook().colours[kLegacyFace], RGB(201, 181, 161));
}

TEST_F(LegacyLookTest, UnchangedColoursKeepTheirBrushes) {
  const HBRUSH face = LegacyLook().hbrFace, back = LegacyLook().hbrBackground;
  ASSERT_NE(face, nullptr);
  EXPECT_TRUE(LegacyLookColours(core_));
  EXPECT_EQ(LegacyLook().hbrFace, face);
  EXPECT_EQ(LegacyLook().hbrBackground, back);
  LegacyLookFree();
  EXPECT_EQ(LegacyLook().hbrFace, nullptr);
  EXPECT_TRUE(LegacyLookColours(core_));
  EXPECT_NE(LegacyLook().hbrFace, nullptr);
  // The grey-text colour is never the face colour nor black.
  EXPECT_NE(LegacyLook().colours[kLegacyGrayText], LegacyLook().colours[kLegacyFace]);
  EXPECT_NE(LegacyLook().colours[kLegacyGrayText], RGB(0, 0, 0));
}

}  // namespace

namespace {

using namespace uicore;

// A message box shown while the thread's hook is in gets the look on its window and its
// controls; once the hook is removed the next box stays as it is.
TEST_F(LegacyLookTest, TheCreationHookDressesMessageBoxesUntilRemoved) {
  ModuleState().fLegacyLook = TRUE;
  ASSERT_TRUE(LegacyHookInstall(nullptr));
  ASSERT_TRUE(LegacyHookInstall(nullptr));  // use-counted
  LegacyHookRemove();
  struct Seen {
    bool dialog = false;
    int buttons = 0, legacyButtons = 0;
    LRESULT ncActivate = 0;
  };
  std::vector<Seen> seen;
  qz::SetMessageBoxResponder([&](std::u16string_view, std::u16string_view caption, UINT) {
    Seen s;
    HWND box = FindWindowExW(nullptr, nullptr, u"#32770", std::u16string(caption).c_str());
    if (box != nullptr) {
      s.dialog = Proc(box) == P(LegacyDialogProc) && GetPropW(box, kLegacyProcProperty) != nullptr;
      for (HWND c = GetWindow(box, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
        WCHAR cls[16] = {};
        GetClassNameW(c, cls, 16);
        if (std::u16string(cls) != u"Button") continue;
        ++s.buttons;
        s.legacyButtons += Proc(c) == P(LegacyButtonProc);
      }
      s.ncActivate = SendMessageW(box, WM_NCACTIVATE, FALSE, 0);
    }
    seen.push_back(s);
    return IDYES;
  });
  EXPECT_EQ(MessageBoxW(nullptr, u"Go on?", u"Legacy", MB_YESNO), IDYES);
  LegacyHookRemove();
  EXPECT_EQ(MessageBoxW(nullptr, u"Go on?", u"Legacy", MB_YESNO), IDYES);
  qz::SetMessageBoxResponder(nullptr);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(seen[0].dialog);
  EXPECT_EQ(seen[0].buttons, 2);
  EXPECT_EQ(seen[0].legacyButtons, 2);
  EXPECT_EQ(seen[0].ncActivate, TRUE);
  EXPECT_FALSE(seen[1].dialog);  // no hook, no window at all
}

// The sheet's message boxes get the look while the flag is on, through a hook that is gone
// once the box is closed.
TEST_F(LegacyLookTest, TheSheetsMessageBoxesAreDressedWhileTheLookIsOn) {
  std::vector<bool> dressed;
  qz::SetMessageBoxResponder([&](std::u16string_view, std::u16string_view caption, UINT) {
    HWND box = FindWindowExW(nullptr, nullptr, u"#32770", std::u16string(caption).c_str());
    dressed.push_back(box != nullptr && Proc(box) == P(LegacyDialogProc));
    return IDOK;
  });
  EXPECT_EQ(SheetMessageBoxCore(frame_, u"Text", u"Sheet box", MB_OK), IDOK);
  ModuleState().fLegacyLook = TRUE;
  EXPECT_EQ(SheetMessageBoxCore(frame_, u"Text", u"Sheet box", MB_OK), IDOK);
  EXPECT_EQ(MessageBoxW(frame_, u"Text", u"Sheet box", MB_OK), IDOK);  // the hook went with the box
  qz::SetMessageBoxResponder(nullptr);
  EXPECT_EQ(dressed, (std::vector<bool>{false, true, false}));
}

// Sixteen threads may hold a hook at once; a seventeenth gets none until one lets go.
TEST_F(LegacyLookTest, SixteenThreadsHoldHooksAndTheSeventeenthGetsNone) {
  std::mutex m;
  std::condition_variable cv;
  int installed = 0, succeeded = 0;
  bool release = false;
  std::vector<std::thread> threads;
  for (int i = 0; i < kLegacyHookSlots; ++i)
    threads.emplace_back([&] {
      const BOOL ok = LegacyHookInstall(nullptr);
      std::unique_lock<std::mutex> lock(m);
      ++installed;
      succeeded += ok ? 1 : 0;
      cv.notify_all();
      cv.wait(lock, [&] { return release; });
      lock.unlock();
      if (ok) LegacyHookRemove();
    });
  {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return installed == kLegacyHookSlots; });
  }
  EXPECT_EQ(succeeded, kLegacyHookSlots);
  EXPECT_FALSE(LegacyHookInstall(nullptr));
  {
    std::lock_guard<std::mutex> lock(m);
    release = true;
  }
  cv.notify_all();
  for (auto& t : threads) t.join();
  EXPECT_TRUE(LegacyHookInstall(nullptr));
  LegacyHookRemove();
}

}  // namespace
