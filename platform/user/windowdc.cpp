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
  LONG width = std::max<LONG>(1, w->client.right - w->client.left);
  LONG height = std::max<LONG>(1, w->client.bottom - w->client.top);
  if (!w->pixels || w->pixels->width() != width || w->pixels->height() != height) {
    w->pixels = std::make_shared<gdi::RasterSurface>(width, height, GetSysColor(COLOR_3DFACE));
    CountSurface();
  }
  return gdi::CreateRasterDc(w->pixels);
}

// A DC over the whole window, frame and caption included; for a window without a frame
// it is the client area's DC.
HDC WholeWindowDc(HWND h) {
  auto w = WindowOf(h);
  if (!w) return nullptr;
  if (!HasFrame(*w)) return WindowDc(h);
  LONG width = std::max<LONG>(1, w->rect.right - w->rect.left);
  LONG height = std::max<LONG>(1, w->rect.bottom - w->rect.top);
  if (!w->framePixels || w->framePixels->width() != width || w->framePixels->height() != height) {
    w->framePixels = std::make_shared<gdi::RasterSurface>(width, height, GetSysColor(COLOR_3DFACE));
    CountSurface();
  }
  return gdi::CreateRasterDc(w->framePixels);
}

void ReleaseWindowDc(HWND, HDC dc) {
  if (dc) DeleteDC(dc);
}

void SendPendingNcPaint(HWND h) {
  auto w = Lookup<Window>(h, HandleKind::Window);
  if (!w || !w->needsNcPaint || !PaintsNow()) return;
  w->needsNcPaint = false;
  if (HasFrame(*w) && IsWindowVisible(h)) SendMessageW(h, WM_NCPAINT, 1, 0);
}

// The plain frame: an outline in the window-frame colour, the border colour inside it and
// the caption bar with the title and, with a system menu, a close box at the right.
void PaintDefaultFrame(HWND h) {
  auto w = WindowOf(h);
  if (!w || !HasFrame(*w)) return;
  CountPaint();
  HDC dc = WholeWindowDc(h);
  if (!dc) return;
  const LONG width = w->rect.right - w->rect.left, height = w->rect.bottom - w->rect.top;
  const bool active = w->ncActive;
  RECT all{0, 0, width, height};
  FillRect(dc, &all, GetSysColorBrush(active ? COLOR_ACTIVEBORDER : COLOR_INACTIVEBORDER));
  FrameRect(dc, &all, GetSysColorBrush(COLOR_WINDOWFRAME));
  const RECT in = FrameInsets(w->style, w->exStyle);
  if ((w->style & WS_CAPTION) == WS_CAPTION) {
    RECT bar{in.left, in.left, width - in.right, std::max<LONG>(in.left, w->client.top)};
    FillRect(dc, &bar, GetSysColorBrush(active ? COLOR_ACTIVECAPTION : COLOR_INACTIVECAPTION));
    LOGFONTW lf{};
    lf.lfHeight = -12;
    lf.lfWeight = FW_BOLD;
    lf.lfPitchAndFamily = VARIABLE_PITCH | FF_SWISS;
    HFONT font = CreateFontIndirectW(&lf);
    HGDIOBJ old = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(active ? COLOR_CAPTIONTEXT : COLOR_INACTIVECAPTIONTEXT));
    const LONG box = bar.bottom - bar.top;
    RECT text = bar;
    text.left += 6;
    if (w->style & WS_SYSMENU) text.right -= box;
    DrawTextW(dc, w->text.c_str(), int(w->text.size()), &text,
              DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
    if (w->style & WS_SYSMENU) {
      RECT x{bar.right - box + 3, bar.top + 3, bar.right - 3, bar.bottom - 3};
      DrawTextW(dc, u"x", 1, &x, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    }
    SelectObject(dc, old);
    DeleteObject(font);
  }
  ReleaseWindowDc(h, dc);
}

namespace {

// Composes a window at (x, y), its top-left corner: the frame, the client area over it,
// then the visible children.
void Compose(HWND h, gdi::RasterSurface& target, LONG x, LONG y, bool withFrame = true) {
  auto w = Lookup<Window>(h, HandleKind::Window);
  if (!w) return;
  if (withFrame && HasFrame(*w) && w->framePixels) target.Compose(*w->framePixels, x, y);
  x += w->client.left;
  y += w->client.top;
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

void PaintTree(HWND h, bool frames) {
  const PicturePainting picture;  // the windows paint for it, whatever else they do
  RedrawWindow(h, nullptr, nullptr,
               RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW | (frames ? RDW_FRAME : 0));
  // A window that never asked for a DC still shows its background (and its frame).
  std::vector<HWND> stack{h};
  while (!stack.empty()) {
    HWND cur = stack.back();
    stack.pop_back();
    auto w = Lookup<Window>(cur, HandleKind::Window);
    if (!w) continue;
    LONG width = std::max<LONG>(1, w->client.right - w->client.left);
    LONG height = std::max<LONG>(1, w->client.bottom - w->client.top);
    if (!w->pixels || w->pixels->width() != width || w->pixels->height() != height)
      ReleaseWindowDc(cur, WindowDc(cur));
    if (HasFrame(*w) && (cur != h || frames)) {
      LONG ww = w->rect.right - w->rect.left, wh = w->rect.bottom - w->rect.top;
      if (!w->framePixels || w->framePixels->width() != ww || w->framePixels->height() != wh)
        ReleaseWindowDc(cur, WholeWindowDc(cur));
    }
    for (HWND c : w->children) stack.push_back(c);
  }
}

// The client area of a window (whole = false) or the whole window, painted afresh.
std::shared_ptr<gdi::RasterSurface> Render(HWND h, bool whole = false) {
  auto w = WindowOf(h);
  if (!w) return nullptr;
  PaintTree(h, whole);
  if (!IsWindow(h)) return nullptr;
  LONG width = whole ? w->rect.right - w->rect.left : w->client.right - w->client.left;
  LONG height = whole ? w->rect.bottom - w->rect.top : w->client.bottom - w->client.top;
  auto out = std::make_shared<gdi::RasterSurface>(std::max<LONG>(1, width), std::max<LONG>(1, height));
  if (whole) Compose(h, *out, 0, 0);
  else Compose(h, *out, -w->client.left, -w->client.top, false);  // the client area alone
  return out;
}

Picture PictureOf(const std::shared_ptr<gdi::RasterSurface>& s) {
  Picture p;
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

}  // namespace

Picture RenderWindow(HWND h) { return PictureOf(Render(h)); }

Picture RenderWholeWindow(HWND h) { return PictureOf(Render(h, true)); }

// The whole window as it would be seen on a screen: frame and caption included.
bool RenderWindowFramedToPng(HWND h, const std::string& path) {
  auto s = Render(h, true);
  return s && s->WritePng(path);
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
QZAPI HDC GetWindowDC(HWND h) { return h ? qz::user::WholeWindowDc(h) : qz::user::WindowDc(h); }
QZAPI int ReleaseDC(HWND h, HDC dc) {
  qz::user::ReleaseWindowDc(h, dc);
  return 1;
}
