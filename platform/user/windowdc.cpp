// Window DCs. A window paints into a raster DC over its own surface.
#include "User.h"

namespace qz::user {

HDC WindowDc(HWND) { return nullptr; }
void ReleaseWindowDc(HWND, HDC) {}

}  // namespace qz::user

QZAPI HDC GetDC(HWND h) { return qz::user::WindowDc(h); }
QZAPI HDC GetWindowDC(HWND h) { return qz::user::WindowDc(h); }
QZAPI int ReleaseDC(HWND h, HDC dc) {
  qz::user::ReleaseWindowDc(h, dc);
  return 1;
}
