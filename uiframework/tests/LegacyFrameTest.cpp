// The legacy look's frame and caption on real top-level windows: dressed through the
// function table's notify slot, painted through WM_NCPAINT and WM_NCACTIVATE, looked at
// with the whole window rendered.
#include "LegacyFrame.h"

#include <qz/platform.h>

#include <string>
#include <vector>

#include "FuncTable.h"
#include "LegacyLook.h"
#include "ModuleState.h"
#include "SheetFixture.h"

namespace {

using namespace uicore;

using NotifySlot = LONG_PTR(WINAPI*)(HWND, LONG_PTR, LONG_PTR);

// What reached the window's own procedure.
int g_ncPaints = 0, g_ncActivates = 0;

LRESULT CALLBACK HostProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_NCPAINT) ++g_ncPaints;
  if (m == WM_NCACTIVATE) ++g_ncActivates;
  return DefWindowProcW(h, m, w, l);
}

class LegacyFrameTest : public test::SheetFixture {
 protected:
  void SetUp() override {
    SheetFixture::SetUp();
    // The frame needs no more of the look's colours than the system's face, highlight and
    // shadow, which it reads itself while the look's set is not built.
    WNDCLASSW wc{};
    wc.lpfnWndProc = HostProc;
    wc.lpszClassName = u"QzLegacyFrameHost";
    wc.hbrBackground = GetSysColorBrush(COLOR_WINDOW);
    RegisterClassW(&wc);
    ModuleState().fLegacyLook = TRUE;
    g_ncPaints = g_ncActivates = 0;
  }
  void TearDown() override {
    for (HWND h : made_)
      if (IsWindow(h)) DestroyWindow(h);
    ModuleState().fLegacyLook = FALSE;
    SheetFixture::TearDown();
  }
  // A top-level window in the look, shown and active.
  HWND Dressed(DWORD exStyle, DWORD style, const char16_t* title = u"Box", int cx = 200, int cy = 100) {
    HWND h = CreateWindowExW(exStyle, u"QzLegacyFrameHost", title, style | WS_VISIBLE, 10, 10, cx, cy, nullptr,
                             nullptr, nullptr, nullptr);
    made_.push_back(h);
    qz::ProcAs<NotifySlot>(CoreFuncTable()->pfn[12])(h, WM_INITDIALOG, 0);
    SetActiveWindow(h);
    g_ncPaints = g_ncActivates = 0;  // from here on the look paints
    return h;
  }
  static COLORREF C(int sysColour) { return GetSysColor(sysColour); }
  std::vector<HWND> made_;
};

constexpr COLORREF kBlack = RGB(0, 0, 0);

TEST_F(LegacyFrameTest, FramesAreDrawnInTheLooksLinesForEachKindOfFrame) {
  const int dlg = GetSystemMetrics(SM_CXDLGFRAME) + GetSystemMetrics(SM_CXBORDER);
  EXPECT_EQ(LegacyFrameWidth(WS_POPUP | WS_CAPTION, 0), dlg);
  EXPECT_EQ(LegacyFrameWidth(WS_POPUP | DS_MODALFRAME, 0), dlg);
  EXPECT_EQ(LegacyFrameWidth(WS_POPUP, WS_EX_DLGMODALFRAME), dlg);
  EXPECT_EQ(LegacyFrameWidth(WS_POPUP | WS_THICKFRAME, 0), GetSystemMetrics(SM_CXFRAME));
  EXPECT_EQ(LegacyFrameWidth(WS_POPUP | WS_BORDER, 0), GetSystemMetrics(SM_CXBORDER));
  EXPECT_EQ(LegacyFrameWidth(WS_POPUP, 0), 0);

  struct Px {
    int x, y;
    COLORREF want;
  };
  const COLORREF face = C(COLOR_BTNFACE), hi = C(COLOR_BTNHIGHLIGHT), sh = C(COLOR_BTNSHADOW);
  struct Case {
    const char* name;
    DWORD exStyle, style;
    std::vector<Px> px;  // in a 200 x 100 window
  } cases[] = {
      {"dialog frame",
       WS_EX_DLGMODALFRAME,
       WS_POPUP | WS_CAPTION,
       {{0, 50, face}, {50, 0, face}, {199, 50, kBlack}, {50, 99, kBlack}, {1, 50, hi}, {50, 1, hi},
        {198, 50, sh}, {50, 98, sh}, {2, 50, face}, {50, 2, face}, {197, 50, face}, {50, 97, face}}},
      {"sizing frame",
       0,
       WS_POPUP | WS_THICKFRAME,
       {{0, 50, face}, {199, 50, kBlack}, {1, 50, hi}, {198, 50, sh}, {2, 50, face}, {197, 50, face},
        {50, 2, face}, {50, 97, face}}},
      {"border", 0, WS_POPUP | WS_BORDER, {{0, 50, face}, {50, 0, face}, {199, 50, kBlack}, {50, 99, kBlack}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HWND h = Dressed(c.exStyle, c.style);
    ASSERT_EQ(GetWindowLongPtrW(h, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(LegacyDialogProc));
    const qz::user::Picture p = qz::user::RenderWholeWindow(h);
    ASSERT_EQ(p.width, 200);
    for (const Px& q : c.px) EXPECT_EQ(p.At(q.x, q.y), q.want) << q.x << "," << q.y;
    // The client area is the window's own.
    RECT client;
    GetClientRect(h, &client);
    POINT o{0, 0};
    ClientToScreen(h, &o);
    EXPECT_EQ(p.At(o.x - 10 + client.right / 2, o.y - 10 + client.bottom / 2), GetSysColor(COLOR_WINDOW));
    // The look painted the frame: WM_NCPAINT did not reach the window's own procedure.
    EXPECT_EQ(g_ncPaints, 0);
  }
}

TEST_F(LegacyFrameTest, TheCaptionShowsTheActiveStateTheSystemBoxAndTheSizeBoxes) {
  const int n = GetSystemMetrics(SM_CXDLGFRAME) + GetSystemMetrics(SM_CXBORDER);
  const int band = GetSystemMetrics(SM_CYCAPTION) - GetSystemMetrics(SM_CYBORDER);
  const int box = GetSystemMetrics(SM_CXSIZE);
  HWND plain = Dressed(WS_EX_DLGMODALFRAME, WS_POPUP | WS_CAPTION, u"");
  HWND sys = Dressed(WS_EX_DLGMODALFRAME, WS_POPUP | WS_CAPTION | WS_SYSMENU, u"");
  HWND sized = Dressed(0, WS_POPUP | WS_CAPTION | WS_MINIMIZEBOX | WS_MAXIMIZEBOX, u"");
  const int right = 200 - n - 1;  // the band's highlight line on the right
  auto blackIn = [](const qz::user::Picture& p, int left, int top, int right, int bottom) {
    int count = 0;
    for (int y = top; y < bottom; ++y)
      for (int x = left; x < right; ++x) count += p.At(x, y) == kBlack;
    return count;
  };

  // `sized` is active, the others are not.
  qz::user::Picture p = qz::user::RenderWholeWindow(sized);
  EXPECT_EQ(p.At(100, n + 5), GetSysColor(COLOR_ACTIVECAPTION));
  EXPECT_EQ(p.At(n, n + 5), C(COLOR_BTNSHADOW)) << "shadow on the left";
  EXPECT_EQ(p.At(100, n + band - 1), C(COLOR_BTNHIGHLIGHT)) << "highlight at the bottom";
  EXPECT_EQ(p.At(right, n + 5), C(COLOR_BTNHIGHLIGHT)) << "highlight on the right";
  // The zoom box at the right with its triangle up, the reduce box left of it pointing down.
  const int zoom = right - box, reduce = zoom - box;
  int up = 0, down = 0;
  for (int y = n; y < n + band / 2; ++y) up += p.At(zoom + box / 2, y) == kBlack;
  for (int y = n + band / 2 + 1; y < n + band; ++y) down += p.At(reduce + box / 2, y) == kBlack;
  EXPECT_GT(up, 0);
  EXPECT_GT(down, 0);
  EXPECT_EQ(blackIn(p, n + 1, n, n + 1 + box + 1, n + band), 0) << "no system box";
  // Zoomed, the restore box shows both triangles.
  SetWindowLongPtrW(sized, GWL_STYLE, GetWindowLongPtrW(sized, GWL_STYLE) | WS_MAXIMIZE);
  p = qz::user::RenderWholeWindow(sized);
  int restoreBelow = 0;
  for (int y = n + band / 2 + 1; y < n + band; ++y) restoreBelow += p.At(zoom + box / 2, y) == kBlack;
  EXPECT_GT(restoreBelow, 0);

  p = qz::user::RenderWholeWindow(sys);
  EXPECT_EQ(p.At(100, n + 5), GetSysColor(COLOR_INACTIVECAPTION));
  // The system box's left half at the left, then the black separator.
  EXPECT_EQ(p.At(n + 1, n), GetSysColor(COLOR_BTNHIGHLIGHT));
  EXPECT_GT(blackIn(p, n + 1, n, n + 1 + box, n + band - 1), 0);
  EXPECT_EQ(p.At(n + 1 + box, n + 5), kBlack);
  EXPECT_EQ(p.At(n + 2 + box, n + 5), GetSysColor(COLOR_INACTIVECAPTION));
  EXPECT_EQ(blackIn(qz::user::RenderWholeWindow(plain), n + 1, n, n + 2 + box, n + band), 0);

  // Activation repaints the caption through WM_NCACTIVATE, which the look keeps to itself.
  g_ncActivates = 0;
  SetActiveWindow(sys);
  EXPECT_EQ(g_ncActivates, 0);
  EXPECT_EQ(SendMessageW(sys, WM_NCACTIVATE, TRUE, 0), TRUE);
  HDC dc = GetWindowDC(sys);
  EXPECT_EQ(GetPixel(dc, 100, n + 5), GetSysColor(COLOR_ACTIVECAPTION));
  EXPECT_EQ(SendMessageW(sys, WM_NCACTIVATE, FALSE, 0), TRUE);
  EXPECT_EQ(GetPixel(dc, 100, n + 5), GetSysColor(COLOR_INACTIVECAPTION));
  ReleaseDC(sys, dc);
  EXPECT_EQ(g_ncActivates, 0);
}

TEST_F(LegacyFrameTest, TheCaptionTextIsCentredInTheCaptionTextColour) {
  const int n = GetSystemMetrics(SM_CXDLGFRAME) + GetSystemMetrics(SM_CXBORDER);
  const int band = GetSystemMetrics(SM_CYCAPTION) - GetSystemMetrics(SM_CYBORDER);
  HWND h = Dressed(WS_EX_DLGMODALFRAME, WS_POPUP | WS_CAPTION, u"MMMM");
  const qz::user::Picture p = qz::user::RenderWholeWindow(h);
  const COLORREF ink = GetSysColor(COLOR_CAPTIONTEXT);
  int left = 1000, right = -1;
  for (int y = n; y < n + band; ++y)
    for (int x = 0; x < p.width; ++x)
      if (p.At(x, y) == ink) left = std::min(left, x), right = std::max(right, x);
  ASSERT_GE(right, left) << "the title is drawn";
  const int middle = (left + right) / 2;
  EXPECT_NEAR(middle, 100, 3);
}

TEST_F(LegacyFrameTest, IconicWindowsAndReleasedWindowsAreLeftToTheirOwnProcedure) {
  HWND h = Dressed(WS_EX_DLGMODALFRAME, WS_POPUP | WS_CAPTION);
  EXPECT_EQ(SendMessageW(h, WM_NCPAINT, 1, 0), 0);
  EXPECT_EQ(g_ncPaints, 0);
  EXPECT_FALSE(LegacyFramePaint(nullptr));
  SetWindowLongPtrW(h, GWL_STYLE, GetWindowLongPtrW(h, GWL_STYLE) | WS_MINIMIZE);
  EXPECT_FALSE(LegacyFramePaint(h));
  SendMessageW(h, WM_NCPAINT, 1, 0);
  EXPECT_EQ(g_ncPaints, 1) << "passed on";
  SetWindowLongPtrW(h, GWL_STYLE, GetWindowLongPtrW(h, GWL_STYLE) & ~WS_MINIMIZE);
  // Released, the window paints the system's own frame again.
  EXPECT_TRUE(LegacyLookRelease(h));
  const qz::user::Picture p = qz::user::RenderWholeWindow(h);
  EXPECT_EQ(p.At(0, 0), GetSysColor(COLOR_WINDOWFRAME));
  EXPECT_EQ(g_ncPaints, 2);
}

}  // namespace
