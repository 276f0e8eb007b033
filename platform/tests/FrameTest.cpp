// Frames and captions: the non-client area a window's styles give it, the client area
// and the coordinates inside it, dialogs sized by their client area, WM_NCPAINT and
// WM_NCACTIVATE as the frame needs them, the default frame's pixels, clicks on the frame
// and the system's caption bitmaps.
#include <gtest/gtest.h>
#include <qz/user.h>
#include <windows.h>
#include <wingdi.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Creates real windows through the Win32 calls and checks their frames three ways: by rectangles
// and mapped points, by the messages their procedures receive, and by pixels of rendered pictures.
// Windows of the logging class append the messages Logged picks to g_messages, and Count tallies
// them per window; the red-frame class paints in fixed colours so that pictures show where the
// frame ends. Make records each handle so that TearDown can destroy it. The log is shared by the
// whole process: SetUp empties it, and tests empty it again once their windows exist, so that
// creation messages do not enter the counts.
std::vector<std::pair<HWND, UINT>> g_messages;

bool Logged(UINT m) {
  return m == WM_NCPAINT || m == WM_NCACTIVATE || m == WM_NCLBUTTONDOWN || m == WM_LBUTTONDOWN ||
         m == WM_NCLBUTTONUP || m == WM_LBUTTONUP;
}

// Both hold the latest button-down message, so a second click overwrites the first. For
// WM_NCLBUTTONDOWN they are a screen point and a hit-test code; for WM_LBUTTONDOWN, a client point
// and key-state flags.
LPARAM g_lastMouse = 0;
WPARAM g_lastHit = 0;

// Records before handing on, so a message that DefWindowProcW sends while handling this one comes
// later in the log. The default processing still runs, which is what draws the frame in the pixel
// tests.
LRESULT CALLBACK LoggingProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (Logged(m)) g_messages.emplace_back(h, m);
  if (m == WM_NCLBUTTONDOWN || m == WM_LBUTTONDOWN) g_lastMouse = l, g_lastHit = w;
  return DefWindowProcW(h, m, w, l);
}

// Paints its frame red through the whole-window DC; its class brush paints the client area green.
LRESULT CALLBACK RedFrameProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_NCPAINT) {
    HDC dc = GetWindowDC(h);
    RECT r;
    GetWindowRect(h, &r);
    // GetWindowRect answers in screen coordinates, while a window DC has its origin at the
    // window's own top left corner, so the rectangle is moved to start at 0,0.
    OffsetRect(&r, -r.left, -r.top);
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    FillRect(dc, &r, red);
    DeleteObject(red);
    ReleaseDC(h, dc);
    // Returning without DefWindowProcW keeps the default frame from being drawn over the red.
    return 0;
  }
  return DefWindowProcW(h, m, w, l);
}

class FrameTest : public ::testing::Test {
 protected:
  // Runs once, before the suite's first test, since a class name can be registered just once. The
  // same structure serves both classes, with procedure, name and brush replaced between the calls.
  // The green brush belongs to its class after registration and must not be deleted here.
  static void SetUpTestSuite() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = LoggingProc;
    wc.lpszClassName = u"QzFrameLogging";
    wc.hbrBackground = GetSysColorBrush(COLOR_WINDOW);
    RegisterClassW(&wc);
    wc.lpfnWndProc = RedFrameProc;
    wc.lpszClassName = u"QzRedFrame";
    wc.hbrBackground = CreateSolidBrush(RGB(0, 160, 0));
    RegisterClassW(&wc);
  }
  void SetUp() override { g_messages.clear(); }
  void TearDown() override {
    // Destroying a parent destroys its children too. Parents stand before their children in the
    // list, so a child's handle is already dead when its turn comes, and IsWindow skips it, as it
    // does a null handle from a failed creation.
    for (HWND h : windows_)
      if (IsWindow(h)) DestroyWindow(h);
  }
  HWND Make(DWORD exStyle, DWORD style, int x, int y, int cx, int cy, HWND parent = nullptr,
            const char16_t* cls = u"QzFrameLogging") {
    HWND h = CreateWindowExW(exStyle, cls, u"Title", style, x, y, cx, cy, parent, nullptr, nullptr, nullptr);
    windows_.push_back(h);
    return h;
  }
  int Count(HWND h, UINT m) const {
    int n = 0;
    // The comparison adds 1 or 0, so the message must match both in window and in kind.
    for (auto& e : g_messages) n += e.first == h && e.second == m;
    return n;
  }
  std::vector<HWND> windows_;
};

const int kCaption = GetSystemMetrics(SM_CYCAPTION);
// The horizontal thickness is used for the top and bottom as well, so the expectations rely on
// frames being equally thick in both directions.
const int kDlgFrame = GetSystemMetrics(SM_CXDLGFRAME);
const int kThick = GetSystemMetrics(SM_CXFRAME);
const int kBorder = GetSystemMetrics(SM_CXBORDER);

TEST_F(FrameTest, StylesGiveFramesAndCaptionsAroundTheClientArea) {
  // frame is the thickness on each side, caption the extra height at the top. With a frame of 3
  // and a caption of 20, say, the 200 by 120 window at 100,50 has a client area of 194 by 94
  // starting at 103,73.
  struct Case {
    const char* name;
    DWORD exStyle, style;
    int frame, caption;
  } cases[] = {
      {"plain popup", 0, WS_POPUP, 0, 0},
      {"border", 0, WS_POPUP | WS_BORDER, kBorder, 0},
      {"dialog frame", 0, WS_POPUP | WS_DLGFRAME, kDlgFrame, 0},
      {"modal frame", WS_EX_DLGMODALFRAME, WS_POPUP, kDlgFrame, 0},
      {"caption", 0, WS_POPUP | WS_CAPTION | WS_SYSMENU, kDlgFrame, kCaption},
      {"sizing frame", 0, WS_POPUP | WS_THICKFRAME, kThick, 0},
      {"overlapped window", 0, WS_OVERLAPPEDWINDOW, kThick, kCaption},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HWND h = Make(c.exStyle, c.style, 100, 50, 200, 120);
    ASSERT_NE(h, nullptr);
    RECT window, client;
    ASSERT_TRUE(GetWindowRect(h, &window));
    ASSERT_TRUE(GetClientRect(h, &client));
    EXPECT_EQ(window.left, 100);
    EXPECT_EQ(window.top, 50);
    EXPECT_EQ(window.right, 300);
    EXPECT_EQ(window.bottom, 170);
    EXPECT_EQ(client.right, 200 - 2 * c.frame);
    EXPECT_EQ(client.bottom, 120 - 2 * c.frame - c.caption);
    POINT origin{0, 0};
    ClientToScreen(h, &origin);
    EXPECT_EQ(origin.x, 100 + c.frame);
    EXPECT_EQ(origin.y, 50 + c.frame + c.caption);
    // The client area on the screen, adjusted, is the window rectangle again.
    RECT adjusted{origin.x, origin.y, origin.x + client.right, origin.y + client.bottom};
    ASSERT_TRUE(AdjustWindowRectEx(&adjusted, c.style, FALSE, c.exStyle));
    EXPECT_TRUE(EqualRect(&adjusted, &window));
    // Hit tests: the client area, the caption, the frame and outside.
    auto hit = [&](int x, int y) { return SendMessageW(h, WM_NCHITTEST, 0, MAKELPARAM(x, y)); };
    EXPECT_EQ(hit(origin.x + 5, origin.y + 5), HTCLIENT);
    if (c.caption) EXPECT_EQ(hit(150, 50 + c.frame + 2), HTCAPTION);
    // The point lies in the window's leftmost column, about halfway down. Sizing frames are
    // expected to answer HTBORDER here as well, not a sizing code.
    if (c.frame) EXPECT_EQ(hit(100, 120), HTBORDER);
    if (c.frame) EXPECT_EQ(hit(99, 120), HTNOWHERE);
  }
}

TEST_F(FrameTest, ChildrenAndPointsMapThroughTheParentsClientArea) {
  HWND top = Make(0, WS_POPUP | WS_CAPTION, 100, 50, 200, 150);
  HWND child = Make(0, WS_CHILD | WS_BORDER | WS_VISIBLE, 10, 20, 50, 30, top);
  ASSERT_NE(child, nullptr);
  const int ox = 100 + kDlgFrame, oy = 50 + kDlgFrame + kCaption;  // the parent's client origin
  RECT r;
  GetWindowRect(child, &r);
  EXPECT_EQ(r.left, ox + 10);
  EXPECT_EQ(r.top, oy + 20);
  EXPECT_EQ(r.right, ox + 60);
  GetClientRect(child, &r);
  EXPECT_EQ(r.right, 50 - 2 * kBorder);
  EXPECT_EQ(r.bottom, 30 - 2 * kBorder);
  POINT p{0, 0};
  MapWindowPoints(child, top, &p, 1);
  // The child's client origin lies inside its border, so the border adds to the child's position
  // of 10,20.
  EXPECT_EQ(p.x, 10 + kBorder);
  EXPECT_EQ(p.y, 20 + kBorder);
  POINT s{ox + 15, oy + 25};
  ScreenToClient(child, &s);
  // The point is 15 right of the parent's client origin and the child's window starts at 10, so it
  // is 5 into the window and one border less into the client area.
  EXPECT_EQ(s.x, 5 - kBorder);
  EXPECT_EQ(s.y, 5 - kBorder);
  EXPECT_EQ(ChildWindowFromPoint(top, POINT{15, 25}), child);

  // Resizing asks for the client area again.
  SetWindowPos(top, nullptr, 0, 0, 300, 100, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  GetClientRect(top, &r);
  EXPECT_EQ(r.right, 300 - 2 * kDlgFrame);
  EXPECT_EQ(r.bottom, 100 - 2 * kDlgFrame - kCaption);
}

// A dialog template with no controls.
std::vector<BYTE> Template(DWORD style, DWORD exStyle, short cx, short cy) {
  // The zeroed words after the header supply the three empty fields with room to spare. The styles
  // used here do not include DS_SETFONT, so no font data has to follow.
  std::vector<BYTE> t(sizeof(DLGTEMPLATE) + 6 * sizeof(WORD), 0);
  DLGTEMPLATE head{style, exStyle, 0, 10, 10, cx, cy};
  std::memcpy(t.data(), &head, sizeof head);  // menu, class and title follow as empty
  return t;
}

TEST_F(FrameTest, DialogTemplatesGiveTheClientAreasSize) {
  struct Case {
    DWORD style, exStyle;
  } cases[] = {
      {WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, 0},
      {WS_POPUP | WS_THICKFRAME, 0},
      {WS_POPUP | WS_BORDER, 0},
      {WS_POPUP, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    std::vector<BYTE> t = Template(c.style, c.exStyle, 120, 60);
    HWND d = CreateDialogIndirectParamW(nullptr, reinterpret_cast<LPCDLGTEMPLATEW>(t.data()), nullptr, nullptr, 0);
    ASSERT_NE(d, nullptr);
    // The dialog is not created by Make, so it is added by hand for TearDown to destroy.
    windows_.push_back(d);
    RECT units{0, 0, 120, 60};
    // Template sizes are in dialog units. The dialog converts them to pixels itself, so the
    // expected size follows its font.
    MapDialogRect(d, &units);
    RECT client, window;
    GetClientRect(d, &client);
    GetWindowRect(d, &window);
    EXPECT_EQ(client.right, units.right);
    EXPECT_EQ(client.bottom, units.bottom);
    RECT expected = client;
    // The styles are read back from the dialog, as creation may change those in the template. Just
    // the sizes are compared, because the adjusted rectangle grows outwards from a client area at
    // 0,0 and is not at the dialog's screen position.
    AdjustWindowRectEx(&expected, DWORD(GetWindowLongW(d, GWL_STYLE)), FALSE, DWORD(GetWindowLongW(d, GWL_EXSTYLE)));
    EXPECT_EQ(window.right - window.left, expected.right - expected.left);
    EXPECT_EQ(window.bottom - window.top, expected.bottom - expected.top);
  }
}

TEST_F(FrameTest, FramesArePaintedWhenShownSizedRetitledOrRedrawn) {
  HWND framed = Make(0, WS_POPUP | WS_CAPTION, 0, 0, 100, 80);
  HWND plain = Make(0, WS_POPUP, 200, 0, 100, 80);
  ShowWindow(framed, SW_SHOWNA);
  ShowWindow(plain, SW_SHOWNA);
  qz::user::PumpMessages();
  EXPECT_EQ(Count(framed, WM_NCPAINT), 1);
  EXPECT_EQ(Count(plain, WM_NCPAINT), 0);  // nothing to paint
  g_messages.clear();
  // A new size repaints the frame within the call, with no pumping. From the clear above, the
  // running count goes 1 for the resize, 1 still after the move, 2 for the title, 3 once the
  // invalidated frame is pumped and 4 for RDW_UPDATENOW.
  SetWindowPos(framed, nullptr, 0, 0, 120, 90, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  EXPECT_EQ(Count(framed, WM_NCPAINT), 1);
  SetWindowPos(framed, nullptr, 10, 10, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);  // a move alone
  EXPECT_EQ(Count(framed, WM_NCPAINT), 1);
  SetWindowTextW(framed, u"Renamed");
  EXPECT_EQ(Count(framed, WM_NCPAINT), 2);
  RedrawWindow(framed, nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME);
  EXPECT_EQ(Count(framed, WM_NCPAINT), 2);  // pending until painted
  qz::user::PumpMessages();
  EXPECT_EQ(Count(framed, WM_NCPAINT), 3);
  RedrawWindow(framed, nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME | RDW_UPDATENOW);
  EXPECT_EQ(Count(framed, WM_NCPAINT), 4);
  // A hidden window's frame waits for it to be shown.
  ShowWindow(framed, SW_HIDE);
  g_messages.clear();
  SetWindowTextW(framed, u"Hidden");
  qz::user::PumpMessages();
  EXPECT_EQ(Count(framed, WM_NCPAINT), 0);
}

TEST_F(FrameTest, ActivationIsHeardAsWmNcActivate) {
  HWND a = Make(0, WS_POPUP | WS_CAPTION | WS_VISIBLE, 0, 0, 100, 80);
  HWND b = Make(0, WS_POPUP | WS_CAPTION | WS_VISIBLE, 200, 0, 100, 80);
  // Creation activates b last, so the change to a gives each window one message: b loses the
  // active state and a gains it.
  g_messages.clear();
  SetActiveWindow(a);
  EXPECT_EQ(Count(b, WM_NCACTIVATE), 1);
  EXPECT_EQ(Count(a, WM_NCACTIVATE), 1);
  EXPECT_EQ(GetActiveWindow(), a);
}

TEST_F(FrameTest, TheDefaultFrameShowsTheActiveStateAndTheClientAreaLiesInside) {
  HWND a = Make(0, WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE, 0, 0, 160, 100);
  HWND b = Make(0, WS_POPUP | WS_CAPTION | WS_VISIBLE, 200, 0, 160, 100);
  SetActiveWindow(a);
  qz::user::Picture pa = qz::user::RenderWholeWindow(a);
  qz::user::Picture pb = qz::user::RenderWholeWindow(b);
  ASSERT_EQ(pa.width, 160);
  ASSERT_EQ(pa.height, 100);
  EXPECT_EQ(pa.At(0, 0), GetSysColor(COLOR_WINDOWFRAME));
  EXPECT_EQ(pa.At(159, 99), GetSysColor(COLOR_WINDOWFRAME));
  // One pixel inside the outline and well below the caption, so this is the left frame itself.
  EXPECT_EQ(pa.At(1, 50), GetSysColor(COLOR_ACTIVEBORDER));
  const int band = kDlgFrame + 2;  // a row of the caption band
  EXPECT_EQ(pa.At(kDlgFrame + 1, band), GetSysColor(COLOR_ACTIVECAPTION));
  EXPECT_EQ(pb.At(kDlgFrame + 1, band), GetSysColor(COLOR_INACTIVECAPTION));
  // The client area's own paint lies inside the frame.
  EXPECT_EQ(pa.At(kDlgFrame + 1, kDlgFrame + kCaption + 1), GetSysColor(COLOR_WINDOW));
  // The client picture alone has the client area's size.
  qz::user::Picture client = qz::user::RenderWindow(a);
  EXPECT_EQ(client.width, 160 - 2 * kDlgFrame);
  EXPECT_EQ(client.height, 100 - 2 * kDlgFrame - kCaption);
  EXPECT_EQ(client.At(0, 0), GetSysColor(COLOR_WINDOW));
  // Activation repaints the caption in the other colours.
  SetActiveWindow(b);
  EXPECT_EQ(qz::user::RenderWholeWindow(a).At(kDlgFrame + 1, band), GetSysColor(COLOR_INACTIVECAPTION));
  EXPECT_EQ(qz::user::RenderWholeWindow(b).At(kDlgFrame + 1, band), GetSysColor(COLOR_ACTIVECAPTION));
}

TEST_F(FrameTest, GetWindowDcPaintsTheWholeWindowAndTheClientAreaCoversIt) {
  HWND h = Make(0, WS_POPUP | WS_THICKFRAME | WS_VISIBLE, 0, 0, 60, 40, nullptr, u"QzRedFrame");
  qz::user::Picture whole = qz::user::RenderWholeWindow(h);
  EXPECT_EQ(whole.At(0, 0), RGB(255, 0, 0));
  EXPECT_EQ(whole.At(kThick - 1, 20), RGB(255, 0, 0));
  EXPECT_EQ(whole.At(kThick, 20), RGB(0, 160, 0));
  // The last client pixel. With a thickness of 4, columns 0 to 3 are red, 4 to 55 green and 56 to
  // 59 red.
  EXPECT_EQ(whole.At(59 - kThick, 39 - kThick), RGB(0, 160, 0));
  EXPECT_EQ(whole.At(60 - kThick, 20), RGB(255, 0, 0));
  // A child with a border: its frame lies in its parent's client area.
  HWND child = Make(0, WS_CHILD | WS_BORDER | WS_VISIBLE, 10, 10, 20, 10, h, u"QzRedFrame");
  ASSERT_NE(child, nullptr);
  qz::user::Picture client = qz::user::RenderWindow(h);
  EXPECT_EQ(client.At(10, 10), RGB(255, 0, 0));
  // The child covers 10 to 29 across and 10 to 19 down in the parent's client area. One pixel in
  // is already its client area, which holds for a border one pixel wide.
  EXPECT_EQ(client.At(11, 11), RGB(0, 160, 0));
  EXPECT_EQ(client.At(29, 19), RGB(255, 0, 0));
}

TEST_F(FrameTest, ClicksOnTheFrameAreNonClientMessages) {
  HWND h = Make(0, WS_POPUP | WS_CAPTION | WS_VISIBLE, 100, 100, 200, 100);
  SetActiveWindow(h);
  g_messages.clear();
  // InjectClick takes a screen point, here three rows into the caption, whereas ClickWindow below
  // takes a client point.
  qz::user::InjectClick(150, 100 + kDlgFrame + 3);
  EXPECT_EQ(Count(h, WM_NCLBUTTONDOWN), 1);
  EXPECT_EQ(Count(h, WM_LBUTTONDOWN), 0);
  EXPECT_EQ(g_lastHit, WPARAM(HTCAPTION));
  EXPECT_EQ(GET_X_LPARAM(g_lastMouse), 150);  // on the screen
  qz::user::ClickWindow(h, 5, 6);
  EXPECT_EQ(Count(h, WM_LBUTTONDOWN), 1);
  EXPECT_EQ(GET_X_LPARAM(g_lastMouse), 5);  // in the client area
  EXPECT_EQ(GET_Y_LPARAM(g_lastMouse), 6);
}

TEST(SystemBitmaps, CaptionBoxesAreDrawnAtTheirMetrics) {
  const int cx = GetSystemMetrics(SM_CXSIZE), cy = GetSystemMetrics(SM_CYSIZE);
  struct Case {
    WORD id;
    int width;
  } cases[] = {{OBM_CLOSE, 2 * cx}, {OBM_ZOOM, cx}, {OBM_REDUCE, cx}, {OBM_RESTORE, cx}};
  HDC dc = CreateCompatibleDC(nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    HBITMAP bm = LoadBitmapW(nullptr, MAKEINTRESOURCEW(c.id));
    ASSERT_NE(bm, nullptr);
    BITMAP info{};
    ASSERT_NE(GetObjectW(bm, sizeof info, &info), 0);
    EXPECT_EQ(info.bmWidth, c.width);
    EXPECT_EQ(info.bmHeight, cy);
    HGDIOBJ old = SelectObject(dc, bm);
    EXPECT_EQ(GetPixel(dc, 0, 0), GetSysColor(COLOR_BTNHIGHLIGHT));
    EXPECT_EQ(GetPixel(dc, c.width - 1, cy - 1), GetSysColor(COLOR_BTNSHADOW));
    // Black marks in the middle column: above the middle for zoom, below for reduce.
    int above = 0, below = 0;
    // The first and last rows are left out because they belong to the box's edges. With a height
    // of 18, rows 1 to 8 count as above and 9 to 16 as below.
    for (int y = 1; y < cy - 1; ++y)
      if (GetPixel(dc, cx / 2, y) == RGB(0, 0, 0)) (y < cy / 2 ? above : below)++;
    if (c.id == OBM_ZOOM) EXPECT_TRUE(above > 0 && below == 0) << above << " " << below;
    if (c.id == OBM_REDUCE) EXPECT_TRUE(below > 0 && above == 0) << above << " " << below;
    if (c.id == OBM_RESTORE) EXPECT_TRUE(above > 0 && below > 0);
    // A bitmap cannot be deleted while it is selected into a DC, so the old one goes back first.
    SelectObject(dc, old);
    DeleteObject(bm);
  }
  DeleteDC(dc);
  // An identifier with no system bitmap gives null.
  EXPECT_EQ(LoadBitmapW(nullptr, MAKEINTRESOURCEW(32000)), nullptr);
}

}  // namespace
