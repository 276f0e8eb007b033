// The owner-drawn bitmap button on a headless window: driven by real messages and
// injected input, looked at through its rendered pixels and what its parent hears.
#include "BitmapButton.h"
#include "ControlTypes.h"

#include <gtest/gtest.h>
#include <qz/platform.h>
#include <qz/user.h>

#include <string>
#include <vector>

#include "TempRoot.h"

namespace {

using namespace uicore;

constexpr WCHAR kPrefix[] = u"CONFIG";
// Has to equal kPrefix followed by _OwnerButton, the name under which the class gets registered.
constexpr WCHAR kClass[] = u"CONFIG_OwnerButton";
constexpr int kId = 77;

// What the parent window has received. drawAnswer is what it returns for WM_DRAWITEM: 0 leaves the
// drawing to the button, nonzero claims it.
struct Heard {
  // Copies of the structures; the device context inside each one is valid only during its message,
  // so later checks read just the plain values.
  std::vector<DRAWITEMSTRUCT> draws;
  std::vector<std::pair<WPARAM, LPARAM>> commands;
  LRESULT drawAnswer = 0;
};
// Global because the window procedure has no pointer to the fixture; SetUp starts each test with a
// fresh one.
Heard g_heard;

LRESULT CALLBACK ParentProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_DRAWITEM: {
      const auto* dis = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      g_heard.draws.push_back(*dis);
      if (g_heard.drawAnswer) {
        HBRUSH green = CreateSolidBrush(RGB(0, 160, 0));
        // Covers the whole item in green, so a pixel the button painted afterwards would stand
        // out.
        FillRect(dis->hDC, &dis->rcItem, green);
        DeleteObject(green);
      }
      return g_heard.drawAnswer;
    }
    case WM_COMMAND: g_heard.commands.emplace_back(wParam, lParam); return 0;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

class BitmapButtonTest : public qz::test::MachineTest {
 protected:
  void SetUp() override {
    g_heard = Heard{};
    pictures_ = LoadLibraryW(qz::test::TestModulePath(u"QzButtonBitmaps.DLL").c_str());
    ASSERT_NE(pictures_, nullptr);
    ASSERT_TRUE(RegisterOwnerButtonClass(nullptr, kPrefix));
    WNDCLASSW wc{};
    wc.lpfnWndProc = ParentProc;
    wc.lpszClassName = u"TestButtonParent";
    // A system colour is passed as a class brush by its index plus one, so that index 0 is not
    // taken for no brush.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
    ASSERT_NE(RegisterClassW(&wc), 0);
    parent_ = CreateWindowExW(0, u"TestButtonParent", u"", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 200, 150, nullptr,
                              nullptr, nullptr, nullptr);
    ASSERT_NE(parent_, nullptr);
  }
  void TearDown() override {
    // Destroying the parent also destroys its buttons, which has to happen before both classes can
    // be unregistered.
    if (parent_) DestroyWindow(parent_);
    UnregisterClassW(u"TestButtonParent", nullptr);
    EXPECT_TRUE(UnregisterOwnerButtonClass(nullptr, kPrefix));
    if (pictures_) FreeLibrary(pictures_);
  }
  // Creates a 40 by 30 button and sends it the text with the ids of its normal, pressed and focus
  // bitmaps. A null text skips the loading, leaving a button without pictures.
  HWND Button(DWORD style = 0, const char16_t* bitmaps = u"101,102,103") {
    HWND b = CreateWindowExW(0, kClass, u"", WS_CHILD | WS_VISIBLE | style, 10, 10, 40, 30, parent_,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(kId)), nullptr, nullptr);
    // Not an ASSERT, because that works only in functions returning void; the next line therefore
    // tests the handle again.
    EXPECT_NE(b, nullptr);
    if (b && bitmaps) SendMessageW(b, OBM_LOADBITMAPS, reinterpret_cast<WPARAM>(pictures_), reinterpret_cast<LPARAM>(bitmaps));
    qz::user::PumpMessages();
    // Drops the draws caused by creation, so a test sees only its own. Commands are kept, and
    // tests that create several buttons have to clear or count them.
    g_heard.draws.clear();
    return b;
  }
  static COLORREF Face() { return GetSysColor(COLOR_BTNFACE); }
  static COLORREF Shadow() { return GetSysColor(COLOR_BTNSHADOW); }

  HMODULE pictures_ = nullptr;
  HWND parent_ = nullptr;
};

TEST_F(BitmapButtonTest, TheClassIsRegisteredOnceAndGoesAgain) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  ASSERT_TRUE(GetClassInfoExW(nullptr, kClass, &wc));
  EXPECT_EQ(wc.style, UINT(CS_HREDRAW | CS_VREDRAW | CS_GLOBALCLASS));
  EXPECT_EQ(wc.lpfnWndProc, &OwnerButtonWndProc);
  EXPECT_EQ(wc.hbrBackground, reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1)));
  EXPECT_TRUE(RegisterOwnerButtonClass(nullptr, kPrefix));  // an existing class is accepted
  // Registration is not counted: one call removes the class although it was registered twice.
  EXPECT_TRUE(UnregisterOwnerButtonClass(nullptr, kPrefix));
  EXPECT_FALSE(GetClassInfoExW(nullptr, kClass, &wc));
  // Removing a class that is already gone still succeeds.
  EXPECT_TRUE(UnregisterOwnerButtonClass(nullptr, kPrefix));
  // The button below and the check in TearDown both need the class back.
  ASSERT_TRUE(RegisterOwnerButtonClass(nullptr, kPrefix));

  HWND b = Button();
  // The window's extra bytes hold a pointer to its state. The pointer stays the same when the
  // window is resized, so the checks below can read the new size through it.
  const auto* state = reinterpret_cast<const OwnerButtonState*>(GetWindowLongPtrW(b, 0));
  ASSERT_NE(state, nullptr);
  // Pins the size of the structure, so adding or widening a field shows up here.
  EXPECT_EQ(state->cbSize, 56);
  EXPECT_EQ(state->rcClient.right, 40);
  EXPECT_EQ(state->rcClient.bottom, 30);
  // The close command is swallowed.
  SendMessageW(b, WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_TRUE(IsWindow(b));
  SetWindowPos(b, nullptr, 0, 0, 60, 20, SWP_NOMOVE | SWP_NOZORDER);
  EXPECT_EQ(state->rcClient.right, 60);
  EXPECT_EQ(state->rcClient.bottom, 20);
}

TEST_F(BitmapButtonTest, ItDrawsItsBitmapWithAFrameUnlessTheParentDraws) {
  HWND b = Button();
  // Rendering sends the parent a WM_DRAWITEM first. The parent answers 0 here, so the button draws
  // itself.
  qz::user::Picture p = qz::user::RenderWindow(b);
  ASSERT_EQ(p.width, 40);
  ASSERT_FALSE(g_heard.draws.empty());
  const DRAWITEMSTRUCT& dis = g_heard.draws.back();
  EXPECT_EQ(dis.CtlType, UINT(ODT_BUTTON));
  EXPECT_EQ(dis.CtlID, UINT(kId));
  EXPECT_EQ(dis.itemID, 0u);
  EXPECT_EQ(dis.itemAction, UINT(ODA_DRAWENTIRE));
  EXPECT_EQ(dis.itemState, 0u);
  EXPECT_EQ(dis.hwndItem, b);
  EXPECT_EQ(dis.rcItem.right, 40);
  EXPECT_EQ(dis.rcItem.bottom, 30);
  // The normal bitmap at the top left, its frame just outside it.
  EXPECT_EQ(p.At(1, 1), RGB(0, 0, 0));
  // The picture is dark on the left half and light on the right half.
  EXPECT_EQ(p.At(6, 4), RGB(255, 255, 255));
  // The bitmap is 8 by 6 pixels, covering columns 0 to 7 and rows 0 to 5, so column 8 and row 6
  // belong to the frame.
  EXPECT_EQ(p.At(8, 2), Face());
  EXPECT_EQ(p.At(3, 6), Face());
  // A default button's frame is the shadow.
  SendMessageW(b, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
  p = qz::user::RenderWindow(b);
  EXPECT_EQ(p.At(8, 2), Shadow());
  EXPECT_EQ(p.At(1, 1), RGB(0, 0, 0));

  // A parent that draws the button leaves it nothing to draw.
  g_heard.drawAnswer = TRUE;
  p = qz::user::RenderWindow(b);
  // The points cover the bitmap, the frame and the last pixel of the 40 by 30 area; all green
  // means that the button added nothing after its parent.
  for (POINT pt : {POINT{1, 1}, POINT{6, 4}, POINT{8, 2}, POINT{39, 29}}) EXPECT_EQ(p.At(pt.x, pt.y), RGB(0, 160, 0));
}

TEST_F(BitmapButtonTest, ADisabledButtonShowsItsBitmapInShadowAndFace) {
  HWND b = Button();
  EnableWindow(b, FALSE);
  qz::user::Picture p = qz::user::RenderWindow(b);
  ASSERT_FALSE(g_heard.draws.empty());
  EXPECT_EQ(g_heard.draws.back().itemState, UINT(ODS_DISABLED));
  EXPECT_EQ(p.At(1, 1), Shadow());  // dark parts
  EXPECT_EQ(p.At(6, 4), Face());    // light parts
  EXPECT_EQ(p.At(8, 2), Shadow());  // the frame of a button that is not the default
  // The frame colours swap when disabled: a default button has a shadow frame while enabled and a
  // face frame while disabled, and for other buttons it is the reverse.
  SendMessageW(b, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
  EXPECT_EQ(qz::user::RenderWindow(b).At(8, 2), Face());

  // The monochrome copy: dark pixels 0, light ones 1.
  HBITMAP colour = LoadBitmapW(pictures_, MAKEINTRESOURCEW(101));
  HDC memory = CreateCompatibleDC(nullptr);
  HBITMAP mono = MakeMonochromeBitmap(memory, colour);
  ASSERT_NE(mono, nullptr);
  BITMAP info{};
  ASSERT_NE(GetObjectW(mono, sizeof info, &info), 0);
  EXPECT_EQ(info.bmBitsPixel, 1);
  EXPECT_EQ(info.bmWidth, 8);
  struct {
    BITMAPINFOHEADER header;
    // A one-bit image has a colour table of two entries, which GetDIBits writes right behind the
    // header.
    RGBQUAD colours[2];
  } dib{};
  dib.header.biSize = sizeof dib.header;
  dib.header.biWidth = 8;
  // A negative height asks for the rows from top to bottom.
  dib.header.biHeight = -6;
  dib.header.biPlanes = 1;
  dib.header.biBitCount = 1;
  // Eight one-bit pixels need one byte, but each row is padded to four.
  BYTE rows[6][4] = {};
  ASSERT_EQ(GetDIBits(memory, mono, 0, 6, rows, reinterpret_cast<BITMAPINFO*>(&dib), DIB_RGB_COLORS), 6);
  // The leftmost pixel is the highest bit, so 0x0F means four dark pixels followed by four light
  // ones.
  for (auto& row : rows) EXPECT_EQ(row[0], 0x0F);
  // The device context goes first, since a bitmap still selected into one cannot be deleted.
  DeleteDC(memory);
  DeleteObject(mono);
  DeleteObject(colour);
}

// Walks through a click, a drag out and back, a release outside and the loss of focus. At each
// stage the reported item state, the button's flags and the bitmap shown have to agree.
TEST_F(BitmapButtonTest, AClickTakesTheFocusDrawsPushedAndNotifies) {
  HWND b = Button();
  qz::user::ClickWindow(b, 5, 5);
  qz::user::PumpMessages();
  EXPECT_EQ(GetFocus(), b);
  EXPECT_EQ(SendMessageW(b, BM_GETSTATE, 0, 0), LRESULT(BST_FOCUS));
  ASSERT_EQ(g_heard.commands.size(), 1u);
  EXPECT_EQ(g_heard.commands[0].first, MAKEWPARAM(kId, BN_CLICKED));
  EXPECT_EQ(g_heard.commands[0].second, reinterpret_cast<LPARAM>(b));
  // Pressed, drawn pushed and focused; released, drawn with the focus.
  std::vector<std::pair<UINT, UINT>> actions;
  // Complete redraws are skipped because they follow from painting; what counts here are the draws
  // for a changed state.
  for (const DRAWITEMSTRUCT& d : g_heard.draws)
    if (d.itemAction != ODA_DRAWENTIRE) actions.emplace_back(d.itemAction, d.itemState);
  ASSERT_GE(actions.size(), 2u);
  // Only the last two are compared, as taking the focus may have caused a draw before them.
  EXPECT_EQ(actions[actions.size() - 2], std::make_pair(UINT(ODA_SELECT), UINT(ODS_SELECTED | ODS_FOCUS)));
  EXPECT_EQ(actions.back(), std::make_pair(UINT(ODA_SELECT), UINT(ODS_FOCUS)));
  EXPECT_EQ(qz::user::RenderWindow(b).At(2, 2), RGB(0, 0, 255));  // the focus bitmap

  // Pressed: the pressed bitmap.
  SendMessageW(b, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
  EXPECT_EQ(qz::user::RenderWindow(b).At(2, 2), RGB(255, 0, 0));
  EXPECT_EQ(SendMessageW(b, BM_GETSTATE, 0, 0), LRESULT(BST_PUSHED | BST_FOCUS));
  // The capture lets the button receive the moves and the release that happen outside its area.
  EXPECT_EQ(GetCapture(), b);
  // Dragged out: drawn released; let go outside: no click.
  SendMessageW(b, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(100, 5));
  EXPECT_EQ(g_heard.draws.back().itemState, UINT(ODS_FOCUS));
  EXPECT_EQ(qz::user::RenderWindow(b).At(2, 2), RGB(0, 0, 255));
  // Coming back inside with the button still held presses it again.
  SendMessageW(b, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(5, 5));
  EXPECT_EQ(g_heard.draws.back().itemState, UINT(ODS_SELECTED | ODS_FOCUS));
  SendMessageW(b, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(5, 100));
  SendMessageW(b, WM_LBUTTONUP, 0, MAKELPARAM(5, 100));
  // The count is still 1 from the click at the start, so the release outside sent nothing.
  EXPECT_EQ(g_heard.commands.size(), 1u);
  EXPECT_EQ(GetCapture(), nullptr);
  EXPECT_EQ(SendMessageW(b, BM_GETSTATE, 0, 0), LRESULT(BST_FOCUS));
  EXPECT_EQ(qz::user::RenderWindow(b).At(2, 2), RGB(0, 0, 255));

  // Losing the focus draws the focus change.
  SetFocus(parent_);
  EXPECT_EQ(g_heard.draws.back().itemAction, UINT(ODA_FOCUS));
  EXPECT_EQ(g_heard.draws.back().itemState, 0u);
  EXPECT_EQ(qz::user::RenderWindow(b).At(2, 2), RGB(0, 0, 0));

  // BM_SETSTATE sets the pressed flag only.
  SendMessageW(b, BM_SETSTATE, TRUE, 0);
  // The focus went to the parent above, so the pushed flag stands alone.
  EXPECT_EQ(SendMessageW(b, BM_GETSTATE, 0, 0), LRESULT(BST_PUSHED));
  SendMessageW(b, BM_SETSTATE, FALSE, 0);
  EXPECT_EQ(SendMessageW(b, BM_GETSTATE, 0, 0), 0);
}

TEST_F(BitmapButtonTest, StylesDecideFocusDialogCodeAndTheSpaceKey) {
  struct Case {
    DWORD style;
    LRESULT code;
  } cases[] = {
      {0, DLGC_UNDEFPUSHBUTTON},
      {OBS_DEFAULT, DLGC_DEFPUSHBUTTON},
      {OBS_NOFOCUS, DLGC_STATIC},
      {OBS_DEFAULT | OBS_NOFOCUS, DLGC_DEFPUSHBUTTON},
      {OBS_SPACECLICKS, DLGC_UNDEFPUSHBUTTON | DLGC_WANTCHARS},
      {OBS_NOFOCUS | OBS_SPACECLICKS, DLGC_STATIC | DLGC_WANTCHARS},
  };
  // OBS_DEFAULT decides first, even together with OBS_NOFOCUS; without it OBS_NOFOCUS gives
  // DLGC_STATIC. OBS_SPACECLICKS adds DLGC_WANTCHARS in either case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    HWND b = Button(c.style);
    EXPECT_EQ(SendMessageW(b, WM_GETDLGCODE, 0, 0), c.code);
    DestroyWindow(b);
  }

  // A button that never takes the focus still clicks.
  HWND still = Button(OBS_NOFOCUS);
  // The parent holds the focus beforehand, so the check after the click shows that it did not
  // move.
  SetFocus(parent_);
  qz::user::ClickWindow(still);
  qz::user::PumpMessages();
  EXPECT_EQ(GetFocus(), parent_);
  EXPECT_EQ(g_heard.commands.size(), 1u);
  // Even a focus message sent directly must not set the focus flag of this style.
  SendMessageW(still, WM_SETFOCUS, 0, 0);
  EXPECT_EQ(SendMessageW(still, BM_GETSTATE, 0, 0), 0);

  // The space key clicks a focused button of style 0x80 only.
  g_heard.commands.clear();
  HWND plain = Button();
  SetFocus(plain);
  qz::user::PressKey(VK_SPACE);
  qz::user::PumpMessages();
  EXPECT_TRUE(g_heard.commands.empty());
  HWND spacer = Button(OBS_SPACECLICKS);
  SetFocus(spacer);
  // Drops the draw caused by gaining the focus, so the first two entries are the key going down
  // and coming up.
  g_heard.draws.clear();
  qz::user::PressKey(VK_SPACE);
  qz::user::PumpMessages();
  ASSERT_EQ(g_heard.commands.size(), 1u);
  EXPECT_EQ(g_heard.commands[0].second, reinterpret_cast<LPARAM>(spacer));
  ASSERT_GE(g_heard.draws.size(), 2u);
  EXPECT_EQ(g_heard.draws[0].itemState, UINT(ODS_SELECTED | ODS_FOCUS));
  EXPECT_EQ(g_heard.draws[1].itemState, UINT(ODS_FOCUS));

  // BM_SETSTYLE: 1 makes the default button; any other value clears that, and 0x40 or
  // 0x80 add their bit.
  struct Change {
    DWORD before;
    WPARAM value;
    DWORD after;
  } changes[] = {
      {0, 1, OBS_DEFAULT},
      {OBS_DEFAULT, 0, 0},
      {OBS_DEFAULT, OBS_NOFOCUS, OBS_NOFOCUS},
      {0, OBS_SPACECLICKS, OBS_SPACECLICKS},
      {OBS_NOFOCUS, 2, OBS_NOFOCUS},
  };
  // The rows show that 1 sets the default bit, that 0 and 0x40 clear it, and that an unknown value
  // such as 2 leaves OBS_NOFOCUS alone.
  for (const Change& c : changes) {
    SCOPED_TRACE(c.value);
    HWND b = Button(c.before);
    SendMessageW(b, BM_SETSTYLE, c.value, TRUE);
    // The low half holds the button's own style bits; the mask removes general window styles such
    // as WS_CHILD.
    EXPECT_EQ(DWORD(GetWindowLongW(b, GWL_STYLE)) & 0xFFFF, c.after);
    DestroyWindow(b);
  }
}

TEST_F(BitmapButtonTest, BitmapIdsAreReadFromTheText) {
  struct Case {
    const char16_t* text;
    // Only the first id is checked here, since it selects the normal bitmap; blanks around an id
    // are skipped.
    COLORREF normal;  // at (1, 1); CLR_INVALID: nothing of ours is drawn there
  } cases[] = {
      {u"101,102,103", RGB(0, 0, 0)},
      {u" 101 , 102", RGB(0, 0, 0)},
      {u"", CLR_INVALID},
      {nullptr, CLR_INVALID},
      {u"102", RGB(255, 0, 0)},
      {u"x101,102,103", CLR_INVALID},
      {u"70000,102,103", CLR_INVALID},
      {u",101", CLR_INVALID},
  };
  // In the failing rows a later id never moves up: ,101 has an empty first field, so no normal
  // bitmap is loaded. 70000 exceeds the 16-bit range of resource ids, and cutting it down to 4464
  // would name another resource.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)) : "NULL");
    // Created without bitmaps, so whatever is found afterwards comes from this row's text.
    HWND b = Button(0, nullptr);
    SendMessageW(b, OBM_LOADBITMAPS, reinterpret_cast<WPARAM>(pictures_), reinterpret_cast<LPARAM>(c.text));
    const auto* s = reinterpret_cast<const OwnerButtonState*>(GetWindowLongPtrW(b, 0));
    if (c.normal == CLR_INVALID) {
      EXPECT_EQ(s->hbmNormal, nullptr);
    } else {
      ASSERT_NE(s->hbmNormal, nullptr);
      EXPECT_EQ(qz::user::RenderWindow(b).At(1, 1), c.normal);
    }
    DestroyWindow(b);
  }
}

// Control type 25 registers the class through its window-class slots: the core does so
// while it is loaded, under its own class prefix.
TEST(OwnerButtonType, TheCoreRegistersTheClassWhileItIsLoaded) {
  qz::test::TempRoot root;
  // The table is indexed by type id, which the next line confirms.
  const ControlTypeDescriptor& type = BuiltInControlTypes()[25];
  EXPECT_EQ(type.dwTypeId, 25);
  EXPECT_EQ(type.Slot(kSlotRegisterWindowClass), qz::ProcOf(RegisterOwnerButtonClass));
  EXPECT_EQ(type.Slot(kSlotUnregisterWindowClass), qz::ProcOf(UnregisterOwnerButtonClass));

  HMODULE core = LoadLibraryW(qz::test::DeliverablePath(u"QZ2PS3C.DLL").c_str());
  ASSERT_NE(core, nullptr);
  WCHAR prefix[256] = {};
  // String 1000 of the core holds its class prefix. It is read from the module so that the test
  // does not repeat the name.
  ASSERT_GT(LoadStringW(core, 1000, prefix, 256), 0);
  const std::u16string name = std::u16string(prefix) + u"_OwnerButton";
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  EXPECT_TRUE(GetClassInfoExW(core, name.c_str(), &wc));
  // The class belongs to the core module itself, not to the test program.
  EXPECT_EQ(wc.hInstance, core);
  EXPECT_TRUE(FreeLibrary(core));
  // The class must be gone once the core is unloaded. The lookup passes null because the module
  // handle is no longer valid, and a class registered with CS_GLOBALCLASS would still be found
  // that way.
  EXPECT_FALSE(GetClassInfoExW(nullptr, name.c_str(), &wc));
}

}  // namespace
