#include "PicturePage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

namespace qz {
namespace {

// A top-down DIB in memory: the header, its colour table and the rows.
class Dib {
 public:
  Dib(LONG width, LONG height, WORD bits, const std::vector<RGBQUAD>& colours = {})
      : width_(width), height_(height), bits_(bits), stride_((size_t(width) * bits + 31) / 32 * 4) {
    info_.resize(sizeof(BITMAPINFOHEADER) + colours.size() * sizeof(RGBQUAD));
    auto* h = reinterpret_cast<BITMAPINFOHEADER*>(info_.data());
    h->biSize = sizeof(BITMAPINFOHEADER);
    h->biWidth = width;
    h->biHeight = -height;
    h->biPlanes = 1;
    h->biBitCount = bits;
    h->biCompression = BI_RGB;
    h->biClrUsed = DWORD(colours.size());
    if (!colours.empty()) std::memcpy(info_.data() + sizeof(BITMAPINFOHEADER), colours.data(), colours.size() * sizeof(RGBQUAD));
    rows_.assign(stride_ * size_t(height), 0);
  }
  // An index for 1, 4 and 8 bits; else the colour as 0x00RRGGBB.
  void Fill(const std::function<ULONG(LONG, LONG)>& pixel) {
    for (LONG y = 0; y < height_; ++y) {
      BYTE* row = rows_.data() + size_t(y) * stride_;
      for (LONG x = 0; x < width_; ++x) {
        const ULONG v = pixel(x, y);
        switch (bits_) {
          case 1: if (v & 1) row[x / 8] |= BYTE(0x80 >> (x % 8)); break;
          case 4: row[x / 2] |= BYTE((x % 2) ? (v & 15) : ((v & 15) << 4)); break;
          case 8: row[x] = BYTE(v); break;
          default:
            row[3 * x] = BYTE(v);            // blue
            row[3 * x + 1] = BYTE(v >> 8);   // green
            row[3 * x + 2] = BYTE(v >> 16);  // red
        }
      }
    }
  }
  BOOL Draw(HDC dc, LONG x, LONG y, LONG w, LONG h, DWORD rop) const {
    return StretchDIBits(dc, x, y, w, h, 0, 0, width_, height_, rows_.data(),
                         reinterpret_cast<const BITMAPINFO*>(info_.data()), DIB_RGB_COLORS, rop) != 0;
  }
  BOOL DrawOneToOne(HDC dc, LONG x, LONG y, DWORD rop) const { return Draw(dc, x, y, width_, height_, rop); }

 private:
  LONG width_, height_;
  WORD bits_;
  size_t stride_;
  std::vector<BYTE> info_;
  std::vector<BYTE> rows_;
};

RGBQUAD Quad(int r, int g, int b) { return RGBQUAD{BYTE(b), BYTE(g), BYTE(r), 0}; }
ULONG Rgb(int r, int g, int b) { return (ULONG(r & 255) << 16) | (ULONG(g & 255) << 8) | ULONG(b & 255); }

}  // namespace

namespace picture {

ULONG Photo(LONG x, LONG y) {
  const double hill = 130 + 25 * std::sin(x / 30.0) + 10 * std::sin(x / 7.0);
  if (y > hill) return Rgb(40 + int(y / 4), 120 + int((x * y) % 40), 40);
  const double dx = x - 200, dy = y - 50;
  if (dx * dx + dy * dy < 900) return Rgb(250, 210, 60);
  return Rgb(90 + y / 2, 150 + y / 3, 235);
}
ULONG GreyIndex(LONG x, LONG y) { return ULONG((x + (y / 16) * 20) % 256); }
ULONG PaletteIndex(LONG x, LONG y) { return ULONG((x / 8 + (y / 8) * 4) % 16); }
ULONG PaletteColour(int i) { return Rgb((i * 53) % 256, (i * 97 + 40) % 256, (255 - i * 16) % 256); }
bool InRing(LONG x, LONG y, LONG side) {
  const double dx = x - side / 2.0, dy = y - side / 2.0, r = std::sqrt(dx * dx + dy * dy);
  return r < side * 0.45 && r > side * 0.33;
}
ULONG Checker(LONG x, LONG y) { return ((x + y) % 2) ? Rgb(200, 30, 30) : Rgb(30, 30, 200); }
bool InStar(LONG x, LONG y, LONG side) {
  const double dx = x - side / 2.0, dy = y - side / 2.0;
  const double a = std::atan2(dy, dx), r = std::sqrt(dx * dx + dy * dy);
  return r < side * (0.25 + 0.2 * std::cos(5 * a));
}

}  // namespace picture

int DrawPicturePage(HDC dc) {
  int failed = 0;
  auto check = [&failed](BOOL ok) {
    if (!ok) ++failed;
  };
  // The page's grid: 20 cells across and 18 down fit the page it is printed on.
  const LONG g = std::min(GetDeviceCaps(dc, HORZRES) / 20, GetDeviceCaps(dc, VERTRES) / 18);

  // A photograph-like colour image: a sky, a sun and hills, stretched to 7 x 5 cells.
  Dib photo(picture::kPhotoWidth, picture::kPhotoHeight, 24);
  photo.Fill(picture::Photo);
  check(photo.Draw(dc, g, g, 7 * g, 5 * g, SRCCOPY));

  // An 8-bit grey ramp and a 4-bit palette image.
  std::vector<RGBQUAD> greys(256), sixteen(16);
  for (int i = 0; i < 256; ++i) greys[size_t(i)] = Quad(i, i, i);
  for (int i = 0; i < 16; ++i) {
    const ULONG c = picture::PaletteColour(i);
    sixteen[size_t(i)] = Quad(int(c >> 16), int((c >> 8) & 255), int(c & 255));
  }
  Dib grey(256, 64, 8, greys);
  grey.Fill(picture::GreyIndex);
  check(grey.Draw(dc, 9 * g, g, 5 * g, 2 * g, SRCCOPY));
  Dib palette(64, 32, 4, sixteen);
  palette.Fill(picture::PaletteIndex);
  check(palette.Draw(dc, 9 * g, 4 * g, 5 * g, 2 * g, SRCCOPY));

  // A one-bit mask drawn transparently (SRCAND) over a yellow field: its black ring
  // shows, its white inside lets the yellow through.
  HBRUSH yellow = CreateSolidBrush(RGB(0xF0, 0xD0, 0x30));
  HGDIOBJ oldBrush = SelectObject(dc, yellow);
  check(PatBlt(dc, 15 * g, g, 4 * g, 4 * g, PATCOPY));
  const LONG side = 3 * g;
  Dib ring(side, side, 1, {Quad(0, 0, 0), Quad(255, 255, 255)});
  ring.Fill([side](LONG x, LONG y) { return ULONG(!picture::InRing(x, y, side)); });
  check(ring.DrawOneToOne(dc, 15 * g + g / 2, g + g / 2, SRCAND));

  // A small image scaled up, and the photograph clipped to a band.
  Dib checker(8, 8, 24);
  checker.Fill(picture::Checker);
  check(checker.Draw(dc, g, 7 * g, 4 * g, 4 * g, SRCCOPY));
  const int saved = SaveDC(dc);
  IntersectClipRect(dc, 6 * g, 8 * g, 13 * g, 10 * g);
  check(photo.Draw(dc, 6 * g, 7 * g, 7 * g, 5 * g, SRCCOPY));
  RestoreDC(dc, saved);

  // Black, white and brush blits: a black square, a blue one with a white band, a
  // red one painted with the brush.
  check(PatBlt(dc, 14 * g, 7 * g, 2 * g, 2 * g, BLACKNESS));
  HBRUSH blue = CreateSolidBrush(RGB(0x20, 0x50, 0xA0));
  SelectObject(dc, blue);
  check(PatBlt(dc, 17 * g, 7 * g, 2 * g, 2 * g, PATCOPY));
  check(PatBlt(dc, 17 * g, 7 * g + g * 3 / 4, 2 * g, g / 2, WHITENESS));
  HBRUSH red = CreateSolidBrush(RGB(0xD0, 0x20, 0x20));
  SelectObject(dc, red);
  check(PatBlt(dc, 14 * g, 10 * g, 2 * g, 2 * g, PATCOPY));

  // A mask-and-paint pair: the mask (black where the star goes) with SRCAND, then the
  // star on black with SRCPAINT.
  const LONG star = 2 * g;
  auto inStar = [star](LONG x, LONG y) { return picture::InStar(x, y, star); };
  Dib starMask(star, star, 1, {Quad(0, 0, 0), Quad(255, 255, 255)});
  starMask.Fill([&](LONG x, LONG y) { return ULONG(!inStar(x, y)); });
  Dib starImage(star, star, 24);
  starImage.Fill([&](LONG x, LONG y) { return inStar(x, y) ? picture::kStarColour : 0; });
  check(starMask.DrawOneToOne(dc, 17 * g, 10 * g, SRCAND));
  check(starImage.DrawOneToOne(dc, 17 * g, 10 * g, SRCPAINT));

  // A rectangle gradient and a triangle gradient.
  TRIVERTEX rect[2] = {{g, 14 * g, 0x2000, 0x4000, 0xC000, 0}, {9 * g, 17 * g, 0xF000, 0xE000, 0x2000, 0}};
  GRADIENT_RECT rectMesh{0, 1};
  check(GradientFill(dc, rect, 2, &rectMesh, 1, GRADIENT_FILL_RECT_H));
  TRIVERTEX tri[3] = {{11 * g, 17 * g, 0xFF00, 0, 0, 0}, {19 * g, 17 * g, 0, 0xFF00, 0, 0},
                      {15 * g, 13 * g, 0, 0, 0xFF00, 0}};
  GRADIENT_TRIANGLE triMesh{0, 1, 2};
  check(GradientFill(dc, tri, 3, &triMesh, 1, GRADIENT_FILL_TRIANGLE));

  SelectObject(dc, oldBrush);
  DeleteObject(yellow);
  DeleteObject(blue);
  DeleteObject(red);
  return failed;
}

}  // namespace qz
