// Text on a DC. The characters reach the device as DrvTextOut with a FONTOBJ of the
// mapped font and a STROBJ of the positioned glyphs; the opaque box is painted
// first when the device is not given it. A DC whose font cannot be realized
// (no font source is installed in the engine yet) paints the box and reports the
// text as not drawn (ERROR_NOT_SUPPORTED), so that nothing disappears silently.
#include <cmath>

#include "Gdi.h"

using namespace qz;
using namespace qz::gdi;

QZAPI BOOL WINAPI ExtTextOutW(HDC hdc, int x, int y, UINT options, const RECT* lprect, LPCWSTR lpString, UINT c,
                              const INT* lpDx) {
  auto dc = DcOf(hdc);
  if (!dc) return FALSE;
  if (c > 0x100000 || (c > 0 && lpString == nullptr) || ((options & (ETO_OPAQUE | ETO_CLIPPED)) && !lprect)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (dc->kind() == DcKind::Information || dc->device()->Surface() == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  (void)lpDx;
  if ((options & ETO_OPAQUE) && lprect) {
    double x0, y0, x1, y1;
    dc->ToDevice(lprect->left, lprect->top, &x0, &y0);
    dc->ToDevice(lprect->right, lprect->bottom, &x1, &y1);
    RECTL box{LONG(std::lround(std::min(x0, x1))), LONG(std::lround(std::min(y0, y1))),
              LONG(std::lround(std::max(x0, x1))), LONG(std::lround(std::max(y0, y1)))};
    if (auto clip = dc->ClipFor(box)) {
      BrushObject background;
      background.color = dc->state.bkColor;
      auto paint = dc->RealizeBrush(background);
      POINTL org{0, 0};
      if (!dc->device()->BitBlt(nullptr, nullptr, clip->get(), nullptr, &box, nullptr, nullptr,
                                paint->brush->get(), &org, 0xF0F0))
        return FALSE;
    }
  }
  if (c == 0) return TRUE;
  (void)x;
  (void)y;
  SetLastError(ERROR_NOT_SUPPORTED);
  return FALSE;
}

QZAPI BOOL WINAPI TextOutW(HDC hdc, int x, int y, LPCWSTR lpString, int c) {
  if (c < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return ExtTextOutW(hdc, x, y, 0, nullptr, lpString, UINT(c), nullptr);
}
