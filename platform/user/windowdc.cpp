// Window DCs and looking at windows. A window paints into a raster surface of its
// client area's size; a rendering composes the surfaces of a window and its visible
// children.
#include "../gdi/Raster.h"
#include "User.h"

#include <wingdi.h>

namespace qz::user {

HDC WindowDc(HWND h) {
  if (h == nullptr) {
    // The screen: a display DC of the screen's size (what is drawn on it is not kept).
    static auto* screen = new std::shared_ptr<gdi::RasterSurface>(std::make_shared<gdi::RasterSurface>(
        GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), RGB(255, 255, 255)));
    return gdi::CreateRasterDc(*screen);
  }
  auto w = WindowOf(h);
  if (!w) return nullptr;
  LONG width = std::max<LONG>(1, w->rect.right - w->rect.left);
  LONG height = std::max<LONG>(1, w->rect.bottom - w->rect.top);
  if (!w->pixels || w->pixels->width() != width || w->pixels->height() != height)
    w->pixels = std::make_shared<gdi::RasterSurface>(width, height, GetSysColor(COLOR_3DFACE));
  return gdi::CreateRasterDc(w->pixels);
}

void ReleaseWindowDc(HWND, HDC dc) {
  if (dc) DeleteDC(dc);
}

namespace {

void Compose(HWND h, gdi::RasterSurface& target, LONG x, LONG y) {
  auto w = Lookup<Window>(h, HandleKind::Window);
  if (!w) return;
  if (w->pixels) target.Compose(*w->pixels, x, y);
  // Children in reverse z-order: the top one last. Transparent children (group boxes)
  // paint only their outlines, which here means beneath their siblings.
  std::vector<HWND> kids = w->children;
  for (int pass = 0; pass < 2; ++pass)
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
      auto c = Lookup<Window>(*it, HandleKind::Window);
      if (!c || !(c->style & WS_VISIBLE)) continue;
      if (((c->exStyle & WS_EX_TRANSPARENT) != 0) != (pass == 0)) continue;
      Compose(*it, target, x + c->rect.left, y + c->rect.top);
    }
}

void PaintTree(HWND h) {
  RedrawWindow(h, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  // A window that never asked for a DC still shows its background.
  std::vector<HWND> stack{h};
  while (!stack.empty()) {
    HWND cur = stack.back();
    stack.pop_back();
    auto w = Lookup<Window>(cur, HandleKind::Window);
    if (!w) continue;
    if (!w->pixels) ReleaseWindowDc(cur, WindowDc(cur));
    for (HWND c : w->children) stack.push_back(c);
  }
}

std::shared_ptr<gdi::RasterSurface> Render(HWND h) {
  auto w = WindowOf(h);
  if (!w) return nullptr;
  PaintTree(h);
  auto out = std::make_shared<gdi::RasterSurface>(std::max<LONG>(1, w->rect.right - w->rect.left),
                                                  std::max<LONG>(1, w->rect.bottom - w->rect.top));
  Compose(h, *out, 0, 0);
  return out;
}

}  // namespace

Picture RenderWindow(HWND h) {
  Picture p;
  auto s = Render(h);
  if (!s) return p;
  p.width = s->width();
  p.height = s->height();
  p.pixels.resize(size_t(p.width) * size_t(p.height));
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      COLORREF c = s->Pixel(x, y);
      p.pixels[size_t(y) * size_t(p.width) + size_t(x)] = (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c);
    }
  return p;
}

// A frame and a title bar around the client area, in the system colours.
bool RenderWindowFramedToPng(HWND h, const std::string& path) {
  auto client = Render(h);
  if (!client) return false;
  DWORD style = DWORD(GetWindowLongW(h, GWL_STYLE));
  if ((style & WS_CHILD) || (style & WS_CAPTION) != WS_CAPTION) return client->WritePng(path);
  const int border = 3, caption = GetSystemMetrics(SM_CYCAPTION);
  auto framed = std::make_shared<gdi::RasterSurface>(client->width() + 2 * border,
                                                     client->height() + caption + 2 * border,
                                                     GetSysColor(COLOR_ACTIVEBORDER));
  framed->Compose(*client, border, border + caption);
  HDC dc = gdi::CreateRasterDc(framed);
  RECT bar{border, border, framed->width() - border, border + caption};
  HBRUSH b = CreateSolidBrush(GetSysColor(COLOR_ACTIVECAPTION));
  FillRect(dc, &bar, b);
  DeleteObject(b);
  RECT outline{0, 0, framed->width(), framed->height()};
  HBRUSH edge = CreateSolidBrush(GetSysColor(COLOR_WINDOWFRAME));
  FrameRect(dc, &outline, edge);
  DeleteObject(edge);
  LOGFONTW lf{};
  lf.lfHeight = -12;
  lf.lfWeight = FW_BOLD;
  lf.lfPitchAndFamily = VARIABLE_PITCH | FF_SWISS;
  HFONT font = CreateFontIndirectW(&lf);
  HGDIOBJ old = SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor(COLOR_CAPTIONTEXT));
  auto w = WindowOf(h);
  std::u16string title = w ? w->text : std::u16string();
  RECT text = bar;
  text.left += 6;
  text.right -= caption;
  DrawTextW(dc, title.c_str(), int(title.size()), &text, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX |
                                                           DT_END_ELLIPSIS);
  if (style & WS_SYSMENU) {
    RECT x{bar.right - caption + 3, bar.top + 3, bar.right - 3, bar.bottom - 3};
    DrawTextW(dc, u"x", 1, &x, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  }
  SelectObject(dc, old);
  DeleteObject(font);
  DeleteDC(dc);
  return framed->WritePng(path);
}

bool RenderWindowToPng(HWND h, const std::string& path) {
  auto s = Render(h);
  return s && s->WritePng(path);
}

COLORREF RenderedPixel(HWND h, int x, int y) {
  auto s = Render(h);
  return s ? s->Pixel(x, y) : CLR_INVALID;
}

}  // namespace qz::user

QZAPI HDC GetDC(HWND h) { return qz::user::WindowDc(h); }
QZAPI HDC GetWindowDC(HWND h) { return qz::user::WindowDc(h); }
QZAPI int ReleaseDC(HWND h, HDC dc) {
  qz::user::ReleaseWindowDc(h, dc);
  return 1;
}
