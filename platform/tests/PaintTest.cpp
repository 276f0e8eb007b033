// Windows painted into raster surfaces: WM_ERASEBKGND with the class brush, GDI
// drawing through BeginPaint, text, children composed over parents, and PNG output.
#include <gtest/gtest.h>
#include <qz/user.h>
#include <wingdi.h>

#include <cstdio>
#include <string>

namespace {

LRESULT CALLBACK PaintingProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_PAINT) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(h, &ps);
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    RECT box{10, 10, 30, 20};
    FillRect(dc, &box, red);
    DeleteObject(red);
    HPEN pen = CreatePen(PS_SOLID, 1, RGB(0, 0, 255));
    HGDIOBJ old = SelectObject(dc, pen);
    MoveToEx(dc, 0, 40, nullptr);
    LineTo(dc, 50, 40);
    SelectObject(dc, old);
    DeleteObject(pen);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(0, 0, 0));
    TextOutW(dc, 60, 5, u"Hello", 5);
    EndPaint(h, &ps);
    return 0;
  }
  return DefWindowProcW(h, m, w, l);
}

TEST(PaintTest, WindowsPaintIntoRasterSurfacesAndRenderToPng) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = PaintingProc;
  wc.lpszClassName = u"QzPainting";
  wc.hbrBackground = GetSysColorBrush(COLOR_WINDOW);
  ASSERT_NE(RegisterClassW(&wc), 0);
  HWND top = CreateWindowExW(0, u"QzPainting", u"", WS_POPUP | WS_VISIBLE, 0, 0, 200, 100, nullptr, nullptr,
                             nullptr, nullptr);
  WNDCLASSW plain{};
  plain.lpfnWndProc = DefWindowProcW;
  plain.lpszClassName = u"QzPlainGreen";
  plain.hbrBackground = CreateSolidBrush(RGB(0, 160, 0));
  ASSERT_NE(RegisterClassW(&plain), 0);
  CreateWindowExW(0, u"QzPlainGreen", u"", WS_CHILD | WS_VISIBLE, 150, 50, 20, 20, top, nullptr, nullptr, nullptr);
  HWND hidden = CreateWindowExW(0, u"QzPlainGreen", u"", WS_CHILD, 100, 80, 10, 10, top, nullptr, nullptr, nullptr);
  ASSERT_NE(hidden, nullptr);

  struct Probe {
    int x, y;
    COLORREF color;
  } probes[] = {
      {15, 15, RGB(255, 0, 0)},   // the filled box
      {5, 5, RGB(255, 255, 255)},  // the class brush's erase
      {25, 40, RGB(0, 0, 255)},   // the line
      {160, 60, RGB(0, 160, 0)},  // a visible child over its parent
      {105, 85, RGB(255, 255, 255)},  // a hidden child is not drawn
  };
  for (const Probe& p : probes) EXPECT_EQ(qz::user::RenderedPixel(top, p.x, p.y), p.color) << p.x << "," << p.y;
  // The text left dark pixels in its box.
  int dark = 0;
  for (int y = 6; y < 22; y += 2)
    for (int x = 61; x < 100; x += 3)
      if ((qz::user::RenderedPixel(top, x, y) & 0xFF) < 0x80) ++dark;
  EXPECT_GT(dark, 3);

  std::string png = ::testing::TempDir() + "qz_paint_test.png";
  ASSERT_TRUE(qz::user::RenderWindowToPng(top, png));
  FILE* f = std::fopen(png.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  unsigned char sig[8] = {};
  EXPECT_EQ(std::fread(sig, 1, 8, f), 8u);
  std::fclose(f);
  std::remove(png.c_str());
  EXPECT_EQ(sig[1], 'P');
  EXPECT_FALSE(qz::user::RenderWindowToPng((HWND)(ULONG_PTR)0x4321, png));
  DestroyWindow(top);
}

}  // namespace

namespace {

// Cosmetic lines cover their first point and stop short of their last, as GDI's do;
// a polyline's inner points are drawn once, a closed figure draws every point.
TEST(PaintTest, CosmeticLinesLeaveOutTheirLastPoint) {
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateCompatibleBitmap(dc, 40, 40);
  HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
  HPEN pen = CreatePen(PS_SOLID, 1, RGB(255, 255, 255));
  HGDIOBJ oldPen = SelectObject(dc, pen);
  auto lit = [&](int x, int y) { return GetPixel(dc, x, y) == RGB(255, 255, 255); };
  struct Case {
    POINT from, to, first, beforeLast, last;
  } cases[] = {
      {{2, 2}, {12, 2}, {2, 2}, {11, 2}, {12, 2}},      // left to right
      {{12, 5}, {2, 5}, {12, 5}, {3, 5}, {2, 5}},       // right to left
      {{20, 2}, {20, 12}, {20, 2}, {20, 11}, {20, 12}},  // down
      {{24, 12}, {24, 2}, {24, 12}, {24, 3}, {24, 2}},   // up
      {{2, 20}, {12, 30}, {2, 20}, {11, 29}, {12, 30}},  // diagonal
  };
  for (const Case& c : cases) {
    MoveToEx(dc, c.from.x, c.from.y, nullptr);
    LineTo(dc, c.to.x, c.to.y);
    EXPECT_TRUE(lit(c.first.x, c.first.y)) << c.from.x << "," << c.from.y;
    EXPECT_TRUE(lit(c.beforeLast.x, c.beforeLast.y)) << c.from.x << "," << c.from.y;
    EXPECT_FALSE(lit(c.last.x, c.last.y)) << c.from.x << "," << c.from.y;
  }
  // A one-pixel line is its first point alone.
  MoveToEx(dc, 30, 30, nullptr);
  LineTo(dc, 31, 30);
  EXPECT_TRUE(lit(30, 30));
  EXPECT_FALSE(lit(31, 30));
  // A polyline draws its corners; only its end is left out.
  const POINT corner[] = {{30, 2}, {36, 2}, {36, 8}};
  Polyline(dc, corner, 3);
  EXPECT_TRUE(lit(36, 2));
  EXPECT_TRUE(lit(36, 7));
  EXPECT_FALSE(lit(36, 8));
  // A closed figure: every point.
  const POINT box[] = {{30, 12}, {36, 12}, {36, 18}, {30, 18}};
  Polygon(dc, box, 4);
  EXPECT_TRUE(lit(36, 18));
  EXPECT_TRUE(lit(30, 18));
  SelectObject(dc, oldPen);
  SelectObject(dc, oldBitmap);
  DeleteObject(pen);
  DeleteObject(bitmap);
  DeleteDC(dc);
}

TEST(PaintTest, MemoryDcsPaintIntoTheirBitmapsAndBlitBetweenThem) {
  HDC a = CreateCompatibleDC(nullptr);
  HDC b = CreateCompatibleDC(nullptr);
  HBITMAP bmA = CreateCompatibleBitmap(a, 40, 30);
  HBITMAP bmB = CreateCompatibleBitmap(b, 40, 30);
  HGDIOBJ oldA = SelectObject(a, bmA);
  HGDIOBJ oldB = SelectObject(b, bmB);
  ASSERT_NE(oldA, HGDI_ERROR);
  HBRUSH teal = CreateSolidBrush(RGB(0, 128, 128));
  RECT r{5, 5, 15, 10};
  FillRect(a, &r, teal);
  EXPECT_EQ(GetPixel(a, 6, 6), RGB(0, 128, 128));
  EXPECT_EQ(GetPixel(a, 20, 20), RGB(0, 0, 0));  // a new bitmap is black
  EXPECT_EQ(GetPixel(a, 50, 5), CLR_INVALID);
  EXPECT_TRUE(BitBlt(b, 20, 15, 10, 5, a, 5, 5, SRCCOPY));
  EXPECT_EQ(GetPixel(b, 21, 16), RGB(0, 128, 128));
  EXPECT_EQ(GetPixel(b, 19, 16), RGB(0, 0, 0));
  // A monochrome bitmap is not a raster surface here.
  HBITMAP mono = CreateBitmap(8, 8, 1, 1, nullptr);
  EXPECT_EQ(SelectObject(a, mono), nullptr);
  SelectObject(a, oldA);
  SelectObject(b, oldB);
  DeleteObject(teal);
  DeleteObject(mono);
  DeleteDC(a);
  DeleteDC(b);
  DeleteObject(bmA);
  DeleteObject(bmB);
}

}  // namespace
