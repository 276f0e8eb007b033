// The legacy 3-D look on a stand-in page: real standard controls subclassed through the
// function table's notify slot, painted through real paint messages and released again.
#include "LegacyLook.h"

#include <qz/platform.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FuncTable.h"
#include "ModuleState.h"
#include "SheetFixture.h"

namespace {

using namespace uicore;

using NotifySlot = LONG_PTR(WINAPI*)(HWND, LONG_PTR, LONG_PTR);

class LegacyLookTest : public test::SheetFixture {
 protected:
  void SetUp() override {
    SheetFixture::SetUp();
    ASSERT_TRUE(LegacyLookColours(nullptr));
  }
  void TearDown() override {
    ModuleState().fLegacyLook = FALSE;
    LegacyLookFree();
    LegacyLookReset();
    SheetFixture::TearDown();
  }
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
  // Hiding a control fills its ring area with the dialog background.
  HDC dc = GetDC(page_);
  ASSERT_EQ(GetPixel(dc, 19, 30), RGB(128, 128, 128));
  ShowWindow(edit, SW_HIDE);
  EXPECT_EQ(GetPixel(dc, 19, 30), RGB(192, 192, 192));
  EXPECT_EQ(GetPixel(dc, 80, 30), RGB(192, 192, 192));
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

TEST_F(LegacyLookTest, UnchangedColoursKeepTheirBrushes) {
  const HBRUSH face = LegacyLook().hbrFace, back = LegacyLook().hbrBackground;
  ASSERT_NE(face, nullptr);
  EXPECT_TRUE(LegacyLookColours(nullptr));
  EXPECT_EQ(LegacyLook().hbrFace, face);
  EXPECT_EQ(LegacyLook().hbrBackground, back);
  LegacyLookFree();
  EXPECT_EQ(LegacyLook().hbrFace, nullptr);
  EXPECT_TRUE(LegacyLookColours(nullptr));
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
