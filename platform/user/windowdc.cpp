// Window DCs and looking at windows. A window paints into a raster surface of its
// client area's size; a rendering composes the surfaces of a window and its visible
// children.
#include "../gdi/Raster.h"
#include "User.h"

namespace qz::user {

HDC WindowDc(HWND h) {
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
  // Children in reverse z-order: the top one last.
  std::vector<HWND> kids = w->children;
  for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
    auto c = Lookup<Window>(*it, HandleKind::Window);
    if (!c || !(c->style & WS_VISIBLE)) continue;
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
