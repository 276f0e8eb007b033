// The legacy 3-D look's frame and caption: a dressed dialog paints its own non-client
// area in the look's face, shadow and highlight colours, with the caption band and the
// system's caption bitmaps.
#include "LegacyFrame.h"

#include <wingdi.h>

#include <algorithm>
#include <string>

#include "LegacyLook.h"

namespace uicore {

namespace {

COLORREF Colour(LegacyColour which, int sysColour) {
  const LegacyLookState& look = LegacyLook();
  return look.fBuilt ? look.colours[which] : GetSysColor(sysColour);
}

void Fill(HDC dc, int left, int top, int right, int bottom, COLORREF c) {
  if (right <= left || bottom <= top) return;
  RECT r{left, top, right, bottom};
  HBRUSH brush = CreateSolidBrush(c);
  FillRect(dc, &r, brush);
  DeleteObject(brush);
}

// The window's size, for drawing in its whole-window DC.
SIZE WindowSize(HWND hwnd) {
  RECT r{};
  GetWindowRect(hwnd, &r);
  return SIZE{r.right - r.left, r.bottom - r.top};
}

// Draws a system bitmap (or its left half), stretched to the given height (0: its own); its
// width on the window.
int DrawSystemBitmap(HDC dc, WORD id, bool leftHalf, int x, int y, int height) {
  HBITMAP bm = LoadBitmapW(nullptr, MAKEINTRESOURCEW(id));
  if (bm == nullptr) return 0;
  BITMAP info{};
  int width = 0;
  if (GetObjectW(bm, sizeof info, &info) != 0 && info.bmWidth > 0 && info.bmHeight > 0) {
    width = leftHalf ? info.bmWidth / 2 : info.bmWidth;
    HDC mem = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(mem, bm);
    StretchBlt(dc, x, y, width, height > 0 ? height : info.bmHeight, mem, 0, 0, width, info.bmHeight, SRCCOPY);
    SelectObject(mem, old);
    DeleteDC(mem);
  }
  DeleteObject(bm);
  return width;
}

}  // namespace

int LegacyFrameWidth(DWORD style, DWORD exStyle) {
  if ((exStyle & WS_EX_DLGMODALFRAME) || (style & DS_MODALFRAME) || (style & WS_DLGFRAME))
    return GetSystemMetrics(SM_CXDLGFRAME) + GetSystemMetrics(SM_CXBORDER);
  if (style & WS_THICKFRAME) return GetSystemMetrics(SM_CXFRAME);
  if (style & WS_BORDER) return GetSystemMetrics(SM_CXBORDER);
  return 0;
}

BOOL LegacyFramePaint(HWND hwnd) {
  if (hwnd == nullptr || IsIconic(hwnd)) return FALSE;
  const DWORD style = DWORD(GetWindowLongPtrW(hwnd, GWL_STYLE));
  const DWORD exStyle = DWORD(GetWindowLongPtrW(hwnd, GWL_EXSTYLE));
  const int n = LegacyFrameWidth(style, exStyle);
  const bool caption = (style & WS_CAPTION) == WS_CAPTION;
  if (n > 0) {
    HDC dc = GetWindowDC(hwnd);
    if (dc == nullptr) return FALSE;
    const SIZE s = WindowSize(hwnd);
    const int w = s.cx, h = s.cy;
    const COLORREF face = Colour(kLegacyFace, COLOR_BTNFACE);
    const COLORREF shadow = Colour(kLegacyShadow, COLOR_BTNSHADOW);
    const COLORREF highlight = Colour(kLegacyHighlight, COLOR_BTNHIGHLIGHT);
    // The outer line: face-coloured left and top, black right and bottom.
    Fill(dc, 0, 0, w, 1, face);
    Fill(dc, 0, 0, 1, h, face);
    Fill(dc, w - 1, 0, w, h, RGB(0, 0, 0));
    Fill(dc, 0, h - 1, w, h, RGB(0, 0, 0));
    if (n > 1) {
      // Inside it: highlight left and top, shadow right and bottom.
      Fill(dc, 1, 1, w - 2, 2, highlight);
      Fill(dc, 1, 1, 2, h - 2, highlight);
      Fill(dc, w - 2, 1, w - 1, h - 1, shadow);
      Fill(dc, 1, h - 2, w - 1, h - 1, shadow);
    }
    if (n > 2) {
      // The rest of the frame in the face colour.
      Fill(dc, 2, 2, w - 2, n, face);
      Fill(dc, 2, h - n, w - 2, h - 2, face);
      Fill(dc, 2, n, n, h - n, face);
      Fill(dc, w - n, n, w - 2, h - n, face);
      if (caption) {
        // A shadow line under the caption band.
        const int y = n + GetSystemMetrics(SM_CYCAPTION) - GetSystemMetrics(SM_CYBORDER);
        Fill(dc, n, y, w - n, y + 1, shadow);
      }
    }
    ReleaseDC(hwnd, dc);
  }
  if (caption) LegacyCaptionPaint(hwnd, GetActiveWindow() == hwnd);
  return TRUE;
}

void LegacyCaptionPaint(HWND hwnd, BOOL fActive) {
  if (hwnd == nullptr) return;
  const DWORD style = DWORD(GetWindowLongPtrW(hwnd, GWL_STYLE));
  if ((style & WS_CAPTION) != WS_CAPTION) return;
  const DWORD exStyle = DWORD(GetWindowLongPtrW(hwnd, GWL_EXSTYLE));
  HDC dc = GetWindowDC(hwnd);
  if (dc == nullptr) return;
  const int n = LegacyFrameWidth(style, exStyle);
  const SIZE s = WindowSize(hwnd);
  RECT band{n, n, s.cx - n, n + GetSystemMetrics(SM_CYCAPTION) - GetSystemMetrics(SM_CYBORDER)};
  const int height = band.bottom - band.top;
  if (band.right <= band.left || height <= 0) {
    ReleaseDC(hwnd, dc);
    return;
  }
  const COLORREF shadow = Colour(kLegacyShadow, COLOR_BTNSHADOW);
  const COLORREF highlight = Colour(kLegacyHighlight, COLOR_BTNHIGHLIGHT);
  Fill(dc, band.left, band.top, band.right, band.bottom,
       GetSysColor(fActive ? COLOR_ACTIVECAPTION : COLOR_INACTIVECAPTION));
  // A shadow line on the left, highlight lines at the bottom and the right.
  Fill(dc, band.left, band.top, band.left + 1, band.bottom, shadow);
  Fill(dc, band.left, band.bottom - 1, band.right, band.bottom, highlight);
  Fill(dc, band.right - 1, band.top, band.right, band.bottom, highlight);
  RECT text{band.left + 1, band.top, band.right - 1, band.bottom - 1};
  if (style & WS_SYSMENU) {
    // The system-menu box at the left, then a black separator.
    const int width = DrawSystemBitmap(dc, OBM_CLOSE, true, text.left, band.top, height);
    text.left += width;
    Fill(dc, text.left, band.top, text.left + 1, band.bottom, RGB(0, 0, 0));
    text.left += 1;
  }
  if (style & WS_MAXIMIZEBOX) {
    const WORD id = IsZoomed(hwnd) ? WORD(OBM_RESTORE) : WORD(OBM_ZOOM);
    const int width = GetSystemMetrics(SM_CXSIZE);
    text.right -= width;
    DrawSystemBitmap(dc, id, false, text.right, band.top, 0);
  }
  if (style & WS_MINIMIZEBOX) {
    const int width = GetSystemMetrics(SM_CXSIZE);
    text.right -= width;
    DrawSystemBitmap(dc, OBM_REDUCE, false, text.right, band.top, 0);
  }
  // The title, centred.
  const int length = GetWindowTextLengthW(hwnd);
  std::u16string title(size_t(std::max(length, 0)) + 1, u'\0');
  const int got = GetWindowTextW(hwnd, title.data(), length + 1);
  title.resize(size_t(std::max(got, 0)));
  if (!title.empty() && text.right > text.left) {
    HGDIOBJ oldFont = SelectObject(dc, GetStockObject(SYSTEM_FONT));
    const int oldMode = SetBkMode(dc, TRANSPARENT);
    const COLORREF oldColour = SetTextColor(dc, GetSysColor(fActive ? COLOR_CAPTIONTEXT : COLOR_INACTIVECAPTIONTEXT));
    DrawTextW(dc, title.c_str(), int(title.size()), &text, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    SetTextColor(dc, oldColour);
    SetBkMode(dc, oldMode);
    SelectObject(dc, oldFont);
  }
  ReleaseDC(hwnd, dc);
}

}  // namespace uicore
