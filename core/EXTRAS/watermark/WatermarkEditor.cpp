// The watermark editor: the add-on's own "Watermarks" page and the modal "Edit
// Watermark" and "Add Watermark" dialogs share one procedure, one record and one set of
// control handlers. They edit one watermark of the list file, choose the selected one and
// the three switches of the DEVMODE block, and show a live preview in which the
// watermark can be dragged.
#include <commdlg.h>
#include <prsht.h>
#include <qz/platform.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "UiSession.h"
#include "WatermarkPage.h"

// Everything here works on one editor record: InitEditor builds it and hangs it on the window and
// on the preview control, FillEditor loads a watermark into it, the command, scroll and drag
// handlers edit it, and SaveEditor writes it back under a watermark number. That number is also
// the combo box index on the page, with 0 for "(None)", so code that adds, replaces or deletes
// entries has to keep the list and the file in step. The modified flag decides which buttons work
// and whether leaving asks about saving. Selection, switches and units skip the record and go
// straight into the DEVMODE block.
INT_PTR CommitEditor(HWND hwnd, WatermarkEditorRecord* record, WPARAM wParam, LPARAM lParam);

namespace {

// Window property that leads PreviewProc from the preview control to the record; OnDestroy removes
// it before the record goes away.
constexpr WCHAR kPreviewOwnerProp[] = u"WATERMRK_PV";
constexpr int kMaxComboEntries = kMaxWatermarkItems + 1;  // "(None)" and 100 watermarks
// 8.5 by 11 inches at 300 units an inch. PaperSize returns this pair whenever the real paper can't
// be asked for.
constexpr int kLetterWidth = 2550, kLetterHeight = 3300;  // base units, when the model has no paper

// The dialogs' parameter record: one word, then the descriptor the UI core runs.
struct DialogParam {
  // InitEditor reads the driver instance from this first word and gives up when it is zero, so the
  // word must stay at the start of the struct.
  LONG_PTR lParam;
  PageDescriptor descriptor;
};

int Setting(const DriverInstance* instance, UINT id, int fallback) {
  return ReadSettingNumber(WatermarkLanguage(instance), id, fallback);
}

// "r,g,b" of a language string; false when it is missing or not three numbers.
bool ReadColor(const DriverInstance* instance, UINT id, COLORREF* color) {
  const std::u16string s = LoadLanguageString(WatermarkLanguage(instance), id);
  int c[3] = {};
  size_t at = 0;
  for (int i = 0; i < 3; ++i) {
    const size_t end = i < 2 ? s.find(u',', at) : s.size();
    // A part must have one to three digits. The third part runs to the end of the string, so
    // "255,0,128" passes while "255,0", "255,,0", "255, 0,128" and "1,2,3,4" fail.
    if (end == std::u16string::npos || end == at || end - at > 3) return false;
    int v = 0;
    for (size_t k = at; k < end; ++k) {
      if (s[k] < u'0' || s[k] > u'9') return false;
      v = v * 10 + (s[k] - u'0');
    }
    if (v > 255) return false;
    c[i] = v;
    at = end + 1;
  }
  *color = RGB(c[0], c[1], c[2]);
  // The caller's colour is written only after all three parts have passed, so a false result
  // leaves it untouched.
  return true;
}

DriverInstance* Instance(WatermarkEditorRecord* r) { return EditorInstance(r); }

// May be null, and callers check for that; through the optional argument it also hands out the
// settings the block was found in.
WatermarkDevmodeBlock* Block(WatermarkEditorRecord* r, BYTE** settings = nullptr) { return FindOwnBlocks(settings, r); }

BYTE* Settings(WatermarkEditorRecord* r) {
  BYTE* settings = nullptr;
  FindOwnBlocks(&settings, r);
  return settings;
}

void SetSelected(WatermarkEditorRecord* r, int n) {
  if (WatermarkDevmodeBlock* b = Block(r)) b->iSelectedItem = n;
}
// Without a DEVMODE block the answer is 0, the same as "(None)".
int Selected(WatermarkEditorRecord* r) {
  const WatermarkDevmodeBlock* b = Block(r);
  return b != nullptr ? b->iSelectedItem : 0;
}

// Mode 0 is the page in the property sheet. The dialogs have mode 1 and must stay away from the
// combo box and the switches that this guards.
bool IsPage(const WatermarkEditorRecord* r) { return r->iMode == 0; }

// ---------------------------------------------------------------- paper and positions
SIZE PaperSize(WatermarkEditorRecord* r) {
  DriverInstance* instance = Instance(r);
  BYTE* settings = Settings(r);
  SIZE size{kLetterWidth, kLetterHeight};
  // The fallback is returned when the service table or the settings are absent, so the dialogs
  // still have a sheet to lay out.
  if (instance == nullptr || instance->pUiServiceTable == nullptr || settings == nullptr) return size;
  auto query = [&](int slot) -> LONG {
    auto fn = reinterpret_cast<LONG(WINAPI*)(DriverInstance*, BYTE*)>(
        reinterpret_cast<void (*)()>(instance->pUiServiceTable->pfn[slot]));
    return fn != nullptr ? fn(instance, settings) : 0;
  };
  // The paper of the settings, turned by the orientation (slots 41 and 42).
  const LONG width = query(41), height = query(42);
  // Both sides have to be positive, otherwise the fallback is kept whole. Callers rely on this:
  // the size becomes a divisor in the preview and a window extent for GDI.
  if (width > 0 && height > 0) size = SIZE{width, height};
  return size;
}

WCHAR DecimalSeparator() {
  WCHAR buf[8] = {};
  // The user's regional setting, of which the first character is used; a point stands in when the
  // setting is empty.
  GetProfileStringW(u"Intl", u"sDecimal", u".", buf, 8);
  return buf[0] != 0 ? buf[0] : u'.';
}

// The record keeps angles as 0 to 3600 tenths of a degree, the controls show -180 to 180. 2700
// becomes (2700 - 3600) / 10 = -90, and AngleTenths turns -90 back into 2700. Tenths are dropped
// on the way: 455 shows as 45.
int AngleDegrees(INT32 tenths) { return (tenths > 1800 ? tenths - 3600 : tenths) / 10; }
INT32 AngleTenths(int degrees) { return degrees < 0 ? degrees * 10 + 3600 : degrees * 10; }

// ---------------------------------------------------------------- controls
void SetScroll(HWND hwnd, int id, int low, int high, int pos) {
  HWND bar = GetDlgItem(hwnd, id);
  SetScrollRange(bar, SB_CTL, low, high, FALSE);
  // The range is set without a redraw because this call repaints the bar. Clamping keeps the thumb
  // at an end when the value lies outside, for example after a change to smaller paper.
  SetScrollPos(bar, SB_CTL, std::clamp(pos, low, high), TRUE);
}

void SetText(HWND hwnd, int id, const std::u16string& text) { SetDlgItemTextW(hwnd, id, text.c_str()); }
std::u16string Number(int v) { return qz::Widen(std::to_string(v)); }

void ShowPosition(HWND hwnd, WatermarkEditorRecord* r) {
  const WatermarkDevmodeBlock* b = Block(r);
  const BOOL metric = b != nullptr && b->bMetricUnits != 0;
  const WCHAR separator = DecimalSeparator();
  SetText(hwnd, WC_XValue, FormatPosition(r->iX, metric, separator));
  // The flip changes the displayed sign alone. In the record Y always grows downwards, as it does
  // in the preview and on the bar.
  SetText(hwnd, WC_YValue, FormatPosition(r->fFlipY ? -r->iY : r->iY, metric, separator));
}

void ShowValues(HWND hwnd, WatermarkEditorRecord* r) {
  SetText(hwnd, WC_SizeValue, Number(r->iSize));
  const int angle = AngleDegrees(r->iAngle);
  SetText(hwnd, WC_AngleValue,
          (angle > 0 ? u"+" : u"") + Number(angle) + LoadLanguageString(WatermarkLanguage(Instance(r)), WES_DegreeSign));
  // In grey mode the three colour parts are equal, so red can stand for the grey level.
  SetText(hwnd, WC_GrayValue, Number(r->iRed));
  ShowPosition(hwnd, r);
}

void SetPositionBars(HWND hwnd, WatermarkEditorRecord* r) {
  const SIZE paper = PaperSize(r);
  // Positions are hundredths of a base unit measured from the paper's centre, while the bars count
  // whole base units. Letter width gives -1275 to 1275, which fits the 16 bits a scroll message
  // has for the thumb; 127500 would not.
  SetScroll(hwnd, WC_XBar, -paper.cx / 2, paper.cx / 2, r->iX / 100);
  SetScroll(hwnd, WC_YBar, -paper.cy / 2, paper.cy / 2, r->iY / 100);
}

int ComboCount(HWND hwnd) { return int(SendDlgItemMessageW(hwnd, WC_List, CB_GETCOUNT, 0, 0)); }
int ComboSelection(HWND hwnd) { return int(SendDlgItemMessageW(hwnd, WC_List, CB_GETCURSEL, 0, 0)); }
std::u16string ComboText(HWND hwnd, int index) {
  WCHAR buf[kWatermarkTextChars + 1] = {};
  const LRESULT n = SendDlgItemMessageW(hwnd, WC_List, CB_GETLBTEXTLEN, WPARAM(index), 0);
  // CB_GETLBTEXT takes no buffer size, so the length is checked first. An invalid index returns a
  // negative length and ends here as well, with an empty string.
  if (n < 0 || n > kWatermarkTextChars) return {};
  SendDlgItemMessageW(hwnd, WC_List, CB_GETLBTEXT, WPARAM(index), reinterpret_cast<LPARAM>(buf));
  return buf;
}
void ReplaceComboText(HWND hwnd, int index, const WCHAR* text) {
  // Deleting the current entry leaves the combo box without a selection, so a caller that needs
  // one has to set it again. Inserting at the same index keeps entry and watermark number paired.
  SendDlgItemMessageW(hwnd, WC_List, CB_DELETESTRING, WPARAM(index), 0);
  SendDlgItemMessageW(hwnd, WC_List, CB_INSERTSTRING, WPARAM(index), reinterpret_cast<LPARAM>(text));
}

void EnableListButtons(HWND hwnd, WatermarkEditorRecord* r) {
  if (!IsPage(r)) return;
  // Index 0 is "(None)" and -1 is no selection; neither can be updated or deleted.
  const bool selected = ComboSelection(hwnd) > 0;
  EnableWindow(GetDlgItem(hwnd, WC_Add), r->fModified);
  EnableWindow(GetDlgItem(hwnd, WC_Update), r->fModified && selected);
  EnableWindow(GetDlgItem(hwnd, WC_Delete), selected);
}

void RedrawPreview(HWND hwnd) { InvalidateRect(GetDlgItem(hwnd, WC_Preview), nullptr, FALSE); }

void ShowSwitches(HWND hwnd, WatermarkEditorRecord* r) {
  const WatermarkDevmodeBlock* b = Block(r);
  if (b == nullptr) return;
  if (IsPage(r)) {
    CheckDlgButton(hwnd, WC_Outline, b->bOutline ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(hwnd, WC_FirstPage, b->bFirstPageOnly ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(hwnd, WC_Transparent, b->bTransparent ? BST_CHECKED : BST_UNCHECKED);
    // Outline and transparent exclude each other: checking one greys out the other until it is
    // cleared again.
    EnableWindow(GetDlgItem(hwnd, WC_Transparent), !b->bOutline);
    EnableWindow(GetDlgItem(hwnd, WC_Outline), !b->bTransparent);
  }
  // This clears every button with an id from the first to the last and then checks one, so the ids
  // of the two unit buttons must enclose no other control.
  CheckRadioButton(hwnd, WC_Inches, WC_Millimetres, b->bMetricUnits ? WC_Millimetres : WC_Inches);
}

// Everything the controls show, from the record and the DEVMODE block.
void ShowEditor(HWND hwnd, WatermarkEditorRecord* r) {
  SendDlgItemMessageW(hwnd, WC_Text, EM_LIMITTEXT, kWatermarkTextLimit, 0);
  SetDlgItemTextW(hwnd, WC_Text, r->szText);
  SetScroll(hwnd, WC_AngleBar, -90, 90, AngleDegrees(r->iAngle));
  SetScroll(hwnd, WC_SizeBar, kMinWatermarkSize, kMaxWatermarkSize, r->iSize);
  SetScroll(hwnd, WC_GrayBar, 0, 255, r->iRed);
  SetPositionBars(hwnd, r);
  ShowSwitches(hwnd, r);
  // The grey bar with its number and the colour button take turns: one of the two ways to choose a
  // colour is visible, depending on the language setting read in InitEditor.
  const int grayShow = r->fGrayScale ? SW_SHOW : SW_HIDE, colorShow = r->fGrayScale ? SW_HIDE : SW_SHOW;
  ShowWindow(GetDlgItem(hwnd, WC_GrayBar), grayShow);
  ShowWindow(GetDlgItem(hwnd, WC_GrayValue), grayShow);
  ShowWindow(GetDlgItem(hwnd, WC_Color), colorShow);
  ShowValues(hwnd, r);
  EnableListButtons(hwnd, r);
  RedrawPreview(hwnd);
}

void FillEditor(HWND hwnd, WatermarkEditorRecord* r) {
  DriverInstance* instance = Instance(r);
  if (IsPage(r)) {
    WatermarkFillList(GetDlgItem(hwnd, WC_List), instance);
    const int entries = ComboCount(hwnd);
    // The stored selection can point past the end if the list has become shorter. It is pulled
    // back to the last entry, or to 0 when the list is empty.
    const int selected = std::clamp(Selected(r), 0, std::max(0, entries - 1));
    SendDlgItemMessageW(hwnd, WC_List, CB_SETCURSEL, WPARAM(selected), 0);
    LoadEditorItem(selected, r, instance);
  } else {
    // The edit dialog opens the selected watermark. The add dialog asks for number 0 and so starts
    // from whatever LoadEditorItem yields for it, down to the built-in defaults.
    LoadEditorItem(r->iDialogKind == 0 ? Selected(r) : 0, r, instance);
  }
  ShowEditor(hwnd, r);
}

BOOL SaveEditor(int n, WatermarkEditorRecord* r) {
  const BOOL ok = SaveWatermarkItem(n, ItemOfEditor(*r), Instance(r), Settings(r));
  r->fModified = FALSE;
  return ok;
}

// After a change by a command, a scroll or a drag.
void AfterChange(HWND hwnd, WatermarkEditorRecord* r) {
  RedrawPreview(hwnd);
  NotifySheetChanged(hwnd, TRUE);
  // A watermark without text doesn't count as a change, so it is neither offered for adding nor
  // asked about on leaving. The flag has to be cleared before the buttons are set from it.
  if (r->szText[0] == 0) r->fModified = FALSE;
  EnableListButtons(hwnd, r);
}

// Owner for the common dialogs. A page is a child window, so its parent, the sheet, is the window
// to block.
HWND SheetOwner(HWND hwnd, const WatermarkEditorRecord* r) { return IsPage(r) ? GetParent(hwnd) : hwnd; }

// ---------------------------------------------------------------- preview
struct PreviewLayout {
  RECT control;  // client rectangle of the preview
  RECT page;     // the paper's rectangle inside it
  SIZE paper;    // base units
};

PreviewLayout LayoutPreview(HWND preview, WatermarkEditorRecord* r) {
  PreviewLayout l{};
  GetClientRect(preview, &l.control);
  l.paper = PaperSize(r);
  const int w = l.control.right - l.control.left, h = l.control.bottom - l.control.top;
  // The page may take up nine tenths of the control. Width is tried first and height takes over
  // when the result is too tall. For Letter in a 200 by 200 control, width 180 would need height
  // 233, so the height becomes 180, the width 139, and the page starts at 30, 10.
  const int availW = w * 9 / 10, availH = h * 9 / 10;
  int pw = availW, ph = l.paper.cx > 0 ? MulDiv(availW, l.paper.cy, l.paper.cx) : availH;
  if (ph > availH) {
    ph = availH;
    pw = l.paper.cy > 0 ? MulDiv(availH, l.paper.cx, l.paper.cy) : availW;
  }
  l.page.left = (w - pw) / 2;
  l.page.top = (h - ph) / 2;
  l.page.right = l.page.left + pw;
  l.page.bottom = l.page.top + ph;
  return l;
}

void FillRectColor(HDC dc, const RECT& rect, COLORREF color) {
  HBRUSH brush = CreateSolidBrush(color);
  FillRect(dc, &rect, brush);
  DeleteObject(brush);
}

void OutlineRect(HDC dc, const RECT& rect, COLORREF color) {
  HBRUSH brush = CreateSolidBrush(color);
  FrameRect(dc, &rect, brush);
  DeleteObject(brush);
}

void DrawPreview(HWND preview, HDC target, WatermarkEditorRecord* r) {
  const PreviewLayout l = LayoutPreview(preview, r);
  const int w = l.control.right, h = l.control.bottom;
  if (w <= 0 || h <= 0) return;
  HDC dc = CreateCompatibleDC(target);
  // The bitmap is made from the target because a new memory DC holds a monochrome one, and a
  // bitmap made from that would have no colours. Drawing off screen and copying once avoids
  // flicker.
  HBITMAP bitmap = CreateCompatibleBitmap(target, w, h);
  HGDIOBJ oldBitmap = SelectObject(dc, bitmap);

  // Background: the sheet's visual style, else the page colour or the button face.
  if (!(UiIsAddOnThemeActive(r, preview) && UiDrawAddOnThemeBackground(r, preview, dc, &l.control))) {
    FillRectColor(dc, l.control, r->fPageColor && r->iFrameStyle != 0 ? r->crPage : GetSysColor(COLOR_BTNFACE));
    if (r->iFrameStyle == 3) OutlineRect(dc, l.control, RGB(0, 0, 0));
  }
  // A one-pixel edge around the control: frame style 2 raised, the others sunken.
  if (r->iFrameStyle != 0) {
    const bool raised = r->iFrameStyle == 2;
    const COLORREF topLeft = GetSysColor(raised ? COLOR_BTNHIGHLIGHT : COLOR_BTNSHADOW);
    const COLORREF bottomRight = GetSysColor(raised ? COLOR_BTNSHADOW : COLOR_BTNHIGHLIGHT);
    FillRectColor(dc, RECT{0, 0, w, 1}, topLeft);
    FillRectColor(dc, RECT{0, 0, 1, h}, topLeft);
    FillRectColor(dc, RECT{0, h - 1, w, h}, bottomRight);
    FillRectColor(dc, RECT{w - 1, 0, w, h}, bottomRight);
  }
  FillRectColor(dc, l.page, RGB(255, 255, 255));
  // White on white hides the outline when the language sets no frame colour.
  OutlineRect(dc, l.page, r->fFrameColor ? r->crFrame : RGB(255, 255, 255));
  if (r->fThirdColor) {
    // The third colour appears as a small square in the page's top left corner, an eighth of the
    // shorter side: 17 pixels for a page of 139 by 180.
    const int side = std::min(l.page.right - l.page.left, l.page.bottom - l.page.top) / 8;
    FillRectColor(dc, RECT{l.page.left + 2, l.page.top + 2, l.page.left + 2 + side, l.page.top + 2 + side},
                  r->crThird);
  }

  // The watermark, in base units mapped onto the page, clipped to it.
  const int inset = r->fFrameColor ? 1 : 0;
  HRGN clip = CreateRectRgn(l.page.left + inset, l.page.top + inset, l.page.right - inset, l.page.bottom - inset);
  // The DC takes a copy of the region, so the handle can be deleted right away. Regions are in
  // device pixels, which is why the clip is set independently of the mapping that follows.
  SelectClipRgn(dc, clip);
  DeleteObject(clip);
  const int saved = SaveDC(dc);
  SetMapMode(dc, MM_ANISOTROPIC);
  // One logical unit is now one base unit of the paper, so DrawWatermark gets the paper's own size
  // and needs to know nothing about the preview's pixels.
  SetWindowExtEx(dc, l.paper.cx, l.paper.cy, nullptr);
  SetViewportExtEx(dc, l.page.right - l.page.left, l.page.bottom - l.page.top, nullptr);
  SetViewportOrgEx(dc, l.page.left, l.page.top, nullptr);
  WatermarkDevmodeBlock block = kDefaultWatermarkDevmodeBlock;
  // Without a DEVMODE block the default switches are used, so the preview still draws.
  if (const WatermarkDevmodeBlock* b = Block(r)) block = *b;
  WatermarkDrawParams params;
  BuildDrawParams(ItemOfEditor(*r), block, kModelBaseResolution, &params);
  DrawWatermark(dc, l.paper.cx, l.paper.cy, kModelBaseResolution, kModelBaseResolution, params, false, nullptr, 10);
  // The mapping has to be undone before the copy below; otherwise its source rectangle would be
  // taken in paper units instead of pixels.
  RestoreDC(dc, saved);
  SelectClipRgn(dc, nullptr);

  BitBlt(target, 0, 0, w, h, dc, 0, 0, SRCCOPY);
  // A bitmap can't be deleted while it is selected into a DC, so the old one goes back first.
  SelectObject(dc, oldBitmap);
  DeleteObject(bitmap);
  DeleteDC(dc);
}

void UpdatePositionControls(HWND hwnd, WatermarkEditorRecord* r) {
  SetPositionBars(hwnd, r);
  ShowPosition(hwnd, r);
}

// Moves the watermark's centre to a point of the preview.
void DragTo(HWND preview, WatermarkEditorRecord* r, POINT pt) {
  const PreviewLayout l = LayoutPreview(preview, r);
  const int pw = l.page.right - l.page.left, ph = l.page.bottom - l.page.top;
  if (pw <= 0 || ph <= 0) return;
  const int cx = (l.page.left + l.page.right) / 2, cy = (l.page.top + l.page.bottom) / 2;
  // Distance from the page's centre, scaled to the paper and then to hundredths. On a 139 pixel
  // wide Letter page, 35 pixels right of the centre give 35 × 2550 / 139 = 642 base units, stored
  // as 64200 and shown as 2.14 inches.
  const INT32 x = MulDiv(pt.x - cx, l.paper.cx, pw) * 100, y = MulDiv(pt.y - cy, l.paper.cy, ph) * 100;
  const INT32 halfX = l.paper.cx / 2 * 100, halfY = l.paper.cy / 2 * 100;
  // With the mouse captured the pointer can leave the page. The clamp then holds the watermark's
  // centre at the edge of the paper.
  r->iX = std::clamp(x, -halfX, halfX);
  r->iY = std::clamp(y, -halfY, halfY);
  r->fModified = TRUE;
  HWND hwnd = GetParent(preview);
  UpdatePositionControls(hwnd, r);
  AfterChange(hwnd, r);
}

LRESULT CALLBACK PreviewProc(HWND preview, UINT msg, WPARAM wParam, LPARAM lParam) {
  // The property must be there before this procedure is installed, since without a record the old
  // procedure is unknown and the message gets default handling.
  auto* r = static_cast<WatermarkEditorRecord*>(GetPropW(preview, kPreviewOwnerProp));
  if (r == nullptr) return DefWindowProcW(preview, msg, wParam, lParam);
  const WNDPROC previous = r->pfnPreviewProc;
  auto inPage = [&](POINT pt) {
    const PreviewLayout l = LayoutPreview(preview, r);
    return PtInRect(&l.page, pt) != FALSE;
  };
  // Signed coordinates, because a captured drag reports negative ones left of or above the
  // control. The value has meaning for the mouse messages only.
  const POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(preview, &ps);
      DrawPreview(preview, dc, r);
      EndPaint(preview, &ps);
      return 0;
    }
    // Claims the background as erased. DrawPreview covers the whole control, and erasing first
    // would flicker.
    case WM_ERASEBKGND: return 1;
    case WM_SETCURSOR:
      if (r->fDragEnabled && r->hHoverCursor != nullptr) {
        // This message carries no coordinates in lParam, so the cursor position is asked for and
        // converted.
        POINT cursor{};
        GetCursorPos(&cursor);
        ScreenToClient(preview, &cursor);
        if (inPage(cursor)) {
          SetCursor(r->fDragging ? r->hDragCursor : r->hHoverCursor);
          return TRUE;
        }
      }
      break;
    case WM_LBUTTONDOWN:
      if (r->fDragEnabled && inPage(pt)) {
        SetCapture(preview);
        r->fDragging = TRUE;
        DragTo(preview, r, pt);
        return 0;
      }
      break;
    case WM_MOUSEMOVE:
      if (r->fDragging && GetCapture() == preview) {
        if (r->hDragCursor != nullptr) SetCursor(r->hDragCursor);
        DragTo(preview, r, pt);
        return 0;
      }
      if (r->fDragEnabled && r->hHoverCursor != nullptr && inPage(pt)) SetCursor(r->hHoverCursor);
      break;
    case WM_LBUTTONUP:
    case WM_CAPTURECHANGED:
      if (r->fDragging) {
        // The flag goes first because ReleaseCapture sends WM_CAPTURECHANGED back into this
        // procedure, which then finds no drag to end. If another window took the capture, there is
        // nothing to release.
        r->fDragging = FALSE;
        if (msg == WM_LBUTTONUP && GetCapture() == preview) ReleaseCapture();
        return 0;
      }
      break;
    case WM_NCDESTROY:
      RemovePropW(preview, kPreviewOwnerProp);
      // Covers a preview destroyed on its own. The old procedure was read into a local at the top,
      // so the last message still reaches it.
      SetWindowLongPtrW(preview, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous));
      break;
    default: break;
  }
  return CallWindowProcW(previous, preview, msg, wParam, lParam);
}

// ---------------------------------------------------------------- scroll bars
void OnScroll(HWND hwnd, WatermarkEditorRecord* r, WPARAM wParam, LPARAM lParam) {
  HWND bar = reinterpret_cast<HWND>(lParam);
  // A message from a window's own scroll bar has no control handle; just the bar controls are
  // served here.
  if (bar == nullptr) return;
  const int id = GetDlgCtrlID(bar);
  const int code = LOWORD(wParam);
  const int thumb = SHORT(HIWORD(wParam));
  const WatermarkDevmodeBlock* b = Block(r);
  const SIZE paper = PaperSize(r);
  // Each bar: its value, line and page steps, the values for SB_TOP and SB_BOTTOM, its
  // range and how a thumb position becomes a value.
  struct Bar {
    INT32 value, line, page, top, bottom, low, high, thumbScale;
  } s{};
  switch (id) {
    case WC_XBar:
    case WC_YBar: {
      const INT32 half = (id == WC_XBar ? paper.cx : paper.cy) / 2 * 100;
      // One click moves 300 hundredths, which is 0.01 inch, or 118 in metric mode, close to 0.1 mm
      // because 118 × 254 / 30000 is 0.999 tenths.
      const INT32 line = b != nullptr && b->bMetricUnits ? 118 : 300;
      s = {id == WC_XBar ? r->iX : r->iY, line, 5000 + line, half, -half, -half, half, 100};
      break;
    }
    case WC_SizeBar:
      s = {r->iSize, 1, 10, kMaxWatermarkSize, kMinWatermarkSize, kMinWatermarkSize, kMaxWatermarkSize, 1};
      break;
    case WC_AngleBar: s = {AngleDegrees(r->iAngle), 1, 11, -90, 90, -90, 90, 1}; break;
    case WC_GrayBar: s = {r->iRed, 1, 10, 255, 0, 0, 255, 1}; break;
    default: return;
  }
  INT32 v = s.value;
  switch (code) {
    case SB_LINELEFT: v -= s.line; break;
    case SB_LINERIGHT: v += s.line; break;
    case SB_PAGELEFT: v -= s.page; break;
    case SB_PAGERIGHT: v += s.page; break;
    case SB_THUMBPOSITION:
    // The message gives the thumb as a bar position. For the position bars 825 becomes 82500, or
    // 2.75 inches; the other bars count in the value's own unit.
    case SB_THUMBTRACK: v = thumb * s.thumbScale; break;
    case SB_TOP: v = s.top; break;
    case SB_BOTTOM: v = s.bottom; break;
    default: return;
  }
  v = std::clamp(v, s.low, s.high);
  // Pushing against an end, or a thumb message without movement, leaves the record unmodified.
  if (v == s.value) return;
  switch (id) {
    case WC_XBar: r->iX = v; break;
    case WC_YBar: r->iY = v; break;
    case WC_SizeBar: r->iSize = v; break;
    case WC_AngleBar: r->iAngle = AngleTenths(v); break;
    case WC_GrayBar: r->iRed = r->iGreen = r->iBlue = v; break;
  }
  // A bar control doesn't move its thumb by itself, so without this call it would jump back after
  // the drag.
  SetScrollPos(bar, SB_CTL, id == WC_XBar || id == WC_YBar ? v / 100 : v, TRUE);
  r->fModified = TRUE;
  ShowValues(hwnd, r);
  AfterChange(hwnd, r);
}

// ---------------------------------------------------------------- commands
bool AskYesNo(HWND hwnd, const std::u16string& text, UINT captionId, WatermarkEditorRecord* r) {
  const std::u16string caption = LoadLanguageString(WatermarkLanguage(Instance(r)), captionId);
  return MessageBoxW(hwnd, text.c_str(), caption.c_str(), MB_YESNO) == IDYES;
}

void DeleteFromPage(HWND hwnd, WatermarkEditorRecord* r) {
  const int count = ComboCount(hwnd), sel = ComboSelection(hwnd);
  // The first entry is "(None)", so fewer than two entries means that there is nothing to delete.
  if (count < 2 || sel <= 0) return;
  if (!AskYesNo(hwnd, ComboText(hwnd, sel), WSI_DeleteCaption, r)) return;
  DriverInstance* instance = Instance(r);
  BYTE* settings = Settings(r);
  const std::u16string path = WatermarkListPath(instance);
  const int last = count - 1;
  int next;
  if (sel != last) {
    // The last watermark fills the hole.
    const std::u16string lastText = ComboText(hwnd, last);
    ReplaceComboText(hwnd, sel, lastText.c_str());
    // Numbers must stay without gaps. With five watermarks and number 2 deleted, 5 is copied to 2
    // and then key 5 is removed, leaving 1 to 4. The copy has to come before the removal.
    CopyWatermarkItem(last, sel, instance, settings, path);
    DeleteWatermarkKey(last, instance, path, settings);
    SendDlgItemMessageW(hwnd, WC_List, CB_DELETESTRING, WPARAM(last), 0);
    next = sel;
  } else {
    DeleteWatermarkKey(sel, instance, path, settings);
    SendDlgItemMessageW(hwnd, WC_List, CB_DELETESTRING, WPARAM(sel), 0);
    // When the last one goes, the entry before it is selected; after the only watermark that is 0,
    // "(None)".
    next = sel - 1;
  }
  SendDlgItemMessageW(hwnd, WC_List, CB_SETCURSEL, WPARAM(next), 0);
  LoadEditorItem(next, r, instance);
  SetSelected(r, next);
  ShowEditor(hwnd, r);
  EnableWindow(GetDlgItem(hwnd, WC_Delete), next > 0);
}

void UpdateOnPage(HWND hwnd, WatermarkEditorRecord* r) {
  const int count = ComboCount(hwnd), sel = ComboSelection(hwnd);
  if (count < 2 || sel <= 0) return;
  if (!AskYesNo(hwnd, ComboText(hwnd, sel), WES_UpdateCaption, r)) return;
  if (r->szText[0] == 0) return;
  ReplaceComboText(hwnd, sel, r->szText);
  // Replacing the entry dropped the selection, and EnableListButtons later reads it to decide
  // about the buttons.
  SendDlgItemMessageW(hwnd, WC_List, CB_SETCURSEL, WPARAM(sel), 0);
  SaveEditor(sel, r);
}

// A full list takes no more watermarks: the person is told so.
void SayListIsFull(HWND hwnd, WatermarkEditorRecord* r) {
  const HMODULE language = WatermarkLanguage(Instance(r));
  MessageBoxW(hwnd, LoadLanguageString(language, WES_ListFull).c_str(),
              LoadLanguageString(language, WES_SaveCaption).c_str(), MB_OK | MB_ICONINFORMATION);
}

void AddOnPage(HWND hwnd, WatermarkEditorRecord* r) {
  const int count = ComboCount(hwnd);
  if (r->szText[0] == 0) return;
  // The count includes "(None)", so 101 entries mean a full list of 100 watermarks.
  if (count >= kMaxComboEntries) {
    SayListIsFull(hwnd, r);
    return;
  }
  // The returned index becomes the watermark's number in the file, which holds as long as the
  // combo box appends entries instead of sorting them.
  const int index = int(SendDlgItemMessageW(hwnd, WC_List, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(r->szText)));
  SendDlgItemMessageW(hwnd, WC_List, CB_SETCURSEL, WPARAM(index), 0);
  SaveEditor(index, r);
  SetSelected(r, index);
}

void ChooseEditorColor(HWND hwnd, WatermarkEditorRecord* r) {
  DriverInstance* instance = Instance(r);
  COLORREF custom[16];
  for (int i = 0; i < 16; ++i) custom[i] = LoadCustomColor(i, instance);
  CHOOSECOLORW cc{};
  cc.lStructSize = sizeof cc;
  cc.hwndOwner = SheetOwner(hwnd, r);
  cc.rgbResult = RGB(r->iRed, r->iGreen, r->iBlue);
  cc.lpCustColors = custom;
  cc.Flags = CC_RGBINIT | CC_FULLOPEN;
  // Cancel leaves here, so custom colours mixed in the dialog are stored after OK only, even if
  // the chosen colour is the same as before.
  if (!ChooseColorW(&cc)) return;
  if (cc.rgbResult != COLORREF(RGB(r->iRed, r->iGreen, r->iBlue))) {
    r->iRed = GetRValue(cc.rgbResult);
    r->iGreen = GetGValue(cc.rgbResult);
    r->iBlue = GetBValue(cc.rgbResult);
    r->fModified = TRUE;
  }
  BYTE* settings = Settings(r);
  for (int i = 0; i < 16; ++i) SaveCustomColor(custom[i], i, instance, settings);
}

// A DC of this printer through the graphics DLL, for the font chooser's printer fonts.
HDC PrinterDC(WatermarkEditorRecord* r) {
  // Null when the session or its printer name is absent. Otherwise the caller owns the DC and
  // deletes it.
  UiSession* session = UiGetAddOnClientContext(r);
  if (session == nullptr || session->pszPrinterName == nullptr) return nullptr;
  return CreateDCW(u"QZ2PS3K", session->pszPrinterName, nullptr, nullptr);
}

void ChooseEditorFont(HWND hwnd, WatermarkEditorRecord* r) {
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  LOGFONTW lf{};
  // Negative asks for character height instead of cell height. 72 points on a 96 dpi screen give
  // -96.
  lf.lfHeight = -MulDiv(r->iSize, dpi, 72);
  lf.lfWeight = r->iWeight;
  lf.lfItalic = BYTE(r->iItalic ? 1 : 0);
  lf.lfCharSet = BYTE(r->iCharset);
  lstrcpynW(lf.lfFaceName, r->szFace, LF_FACESIZE);
  HDC printer = PrinterDC(r);
  CHOOSEFONTW cf{};
  cf.lStructSize = sizeof cf;
  cf.hwndOwner = SheetOwner(hwnd, r);
  cf.hDC = printer;
  cf.lpLogFont = &lf;
  cf.iPointSize = r->iSize * 10;
  cf.Flags = CF_BOTH | CF_TTONLY | CF_INITTOLOGFONTSTRUCT | CF_LIMITSIZE;
  cf.nSizeMin = kMinWatermarkSize;
  cf.nSizeMax = kMaxWatermarkSize;
  const BOOL chosen = ChooseFontW(&cf);
  // Deleted before the result is looked at, so that cancelling frees it too.
  if (printer != nullptr) DeleteDC(printer);
  if (!chosen) return;
  // The dialog reports tenths of a point: 480 is size 48.
  const INT32 size = std::clamp(INT32(cf.iPointSize / 10), INT32(kMinWatermarkSize), INT32(kMaxWatermarkSize));
  // OK without a real change must not mark the watermark as modified. Italic is compared as yes or
  // no because the stored number and the font's flag can differ in value.
  const bool changed = size != r->iSize || lf.lfWeight != r->iWeight || (lf.lfItalic != 0) != (r->iItalic != 0) ||
                       lf.lfCharSet != r->iCharset ||
                       std::u16string_view(lf.lfFaceName) != std::u16string_view(r->szFace);
  if (!changed) return;
  lstrcpynW(r->szFace, lf.lfFaceName, int(std::size(r->szFace)));
  r->iSize = size;
  r->iWeight = lf.lfWeight;
  r->iItalic = lf.lfItalic ? 1 : 0;
  r->iCharset = lf.lfCharSet;
  r->fModified = TRUE;
  SetScroll(hwnd, WC_SizeBar, kMinWatermarkSize, kMaxWatermarkSize, r->iSize);
  SetText(hwnd, WC_SizeValue, Number(r->iSize));
}

void EndEditorDialog(HWND hwnd, WatermarkEditorRecord* r) {
  if (!r->fModified) {
    EndDialog(hwnd, 0);
    return;
  }
  int n = Selected(r);
  if (r->iDialogKind != 0) {
    // The next free number. With 100 watermarks it would be 101, which is refused before the
    // change count, the file or the selection is touched.
    n = CountWatermarkItems(Instance(r), WatermarkListPath(Instance(r))) + 1;
    if (n > kMaxWatermarkItems) {
      // Nothing is saved, selected or counted; the dialog stays for Cancel.
      SayListIsFull(hwnd, r);
      return;
    }
  }
  WatermarkDevmodeBlock* b = Block(r);
  if (b != nullptr) ++b->dwChangeCount;
  SaveEditor(n, r);
  if (r->iDialogKind != 0) SetSelected(r, n);
  // Result 1 tells RunWatermarkDialog's caller that something was saved; OK without changes ends
  // with 0, like Cancel.
  EndDialog(hwnd, 1);
}

INT_PTR OnCommand(HWND hwnd, WatermarkEditorRecord* r, WPARAM wParam, LPARAM) {
  const int id = LOWORD(wParam), code = HIWORD(wParam);
  WatermarkDevmodeBlock* b = Block(r);
  // Saving clears the flag inside the handler. The earlier state is kept so that AfterChange still
  // runs after an update or an add and disables those buttons again.
  const BOOL wasModified = r->fModified;
  switch (id) {
    case WC_Delete: if (IsPage(r)) DeleteFromPage(hwnd, r); return TRUE;
    case WC_Update: if (IsPage(r)) UpdateOnPage(hwnd, r); break;
    case WC_Add: if (IsPage(r)) AddOnPage(hwnd, r); break;
    case WC_Outline:
    case WC_FirstPage:
    case WC_Transparent: {
      if (b == nullptr || !IsPage(r)) return TRUE;
      const INT32 checked = IsDlgButtonChecked(hwnd, id) == BST_CHECKED ? 1 : 0;
      if (id == WC_Outline) b->bOutline = checked;
      if (id == WC_FirstPage) b->bFirstPageOnly = checked;
      if (id == WC_Transparent) b->bTransparent = checked;
      EnableWindow(GetDlgItem(hwnd, WC_Transparent), !b->bOutline);
      EnableWindow(GetDlgItem(hwnd, WC_Outline), !b->bTransparent);
      RedrawPreview(hwnd);
      NotifySheetChanged(hwnd, TRUE);
      return TRUE;
    }
    case WC_Inches:
    case WC_Millimetres:
      // The unit affects display and line steps, not the stored position, so the watermark isn't
      // marked as modified.
      if (b != nullptr) b->bMetricUnits = id == WC_Millimetres ? 1 : 0;
      ShowPosition(hwnd, r);
      return TRUE;
    case WC_Color: ChooseEditorColor(hwnd, r); break;
    case WC_Fonts: ChooseEditorFont(hwnd, r); break;
    case WC_Center:
      if (r->iX != 0 || r->iY != 0) {
        r->iX = r->iY = 0;
        r->fModified = TRUE;
        UpdatePositionControls(hwnd, r);
      }
      break;
    case WC_List:
      if (code != CBN_SELCHANGE || !IsPage(r)) return TRUE;
      {
        // No selection, reported as -1, counts as "(None)".
        const int sel = std::max(0, ComboSelection(hwnd));
        LoadEditorItem(sel, r, Instance(r));
        SetSelected(r, sel);
        ShowEditor(hwnd, r);
        EnableWindow(GetDlgItem(hwnd, WC_Delete), sel > 0);
        RedrawPreview(hwnd);
      }
      // Returns without AfterChange, since showing another watermark is not an edit of it.
      return TRUE;
    case WC_Text:
      if (code != EN_CHANGE) return TRUE;
      {
        WCHAR text[kWatermarkTextChars + 1] = {};
        GetDlgItemTextW(hwnd, WC_Text, text, kWatermarkTextChars + 1);
        // This notification also comes when ShowEditor fills the field. The text then equals the
        // record's, and the comparison keeps a freshly loaded watermark unmodified.
        if (std::u16string_view(text) != std::u16string_view(r->szText)) {
          lstrcpynW(r->szText, text, kWatermarkTextChars + 1);
          r->fModified = TRUE;
        }
      }
      break;
    case IDOK:
      // On the page the sheet's own buttons decide, so OK and Cancel are swallowed there.
      if (!IsPage(r)) EndEditorDialog(hwnd, r);
      return TRUE;
    case IDCANCEL:
      if (!IsPage(r)) EndDialog(hwnd, 0);
      return TRUE;
    case kHelpButton: {
      const PageDescriptor* d = UiGetAddOnTemplate(r);
      if (d != nullptr) ShowWatermarkHelp(Instance(r), hwnd, HELP_CONTEXT, DWORD(d->lHelpContext));
      return TRUE;
    }
    default: return FALSE;
  }
  if (r->fModified || wasModified) AfterChange(hwnd, r);
  return TRUE;
}

// ---------------------------------------------------------------- the other handlers
INT_PTR Nothing(HWND, WatermarkEditorRecord*, WPARAM, LPARAM) { return 0; }
INT_PTR Repaint(HWND hwnd, WatermarkEditorRecord*, WPARAM, LPARAM) {
  RedrawPreview(hwnd);
  return 0;
}
INT_PTR Reload(HWND hwnd, WatermarkEditorRecord* r, WPARAM, LPARAM) {
  FillEditor(hwnd, r);
  return 0;
}
INT_PTR ResetPage(HWND, WatermarkEditorRecord*, WPARAM, LPARAM) { return 1; }
// The record goes with the window, before its children hear WM_DESTROY: the preview is
// given back its own procedure first.
INT_PTR OnDestroy(HWND hwnd, WatermarkEditorRecord* r, WPARAM, LPARAM) {
  HWND preview = GetDlgItem(hwnd, WC_Preview);
  if (preview != nullptr && r->pfnPreviewProc != nullptr) {
    SetWindowLongPtrW(preview, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(r->pfnPreviewProc));
    RemovePropW(preview, kPreviewOwnerProp);
    // Null marks the preview as released, so a second call would leave it alone.
    r->pfnPreviewProc = nullptr;
  }
  if (r->hHoverCursor != nullptr) DestroyCursor(r->hHoverCursor);
  if (r->hDragCursor != nullptr) DestroyCursor(r->hDragCursor);
  r->hHoverCursor = r->hDragCursor = nullptr;
  return 0;
}

// Leaving the page or cancelling the sheet with unsaved changes: FALSE keeps the page.
INT_PTR AskToSave(HWND hwnd, WatermarkEditorRecord* r, WPARAM, LPARAM) {
  if (!r->fModified) return TRUE;
  const HMODULE language = WatermarkLanguage(Instance(r));
  // The dialogs have no list, so they are treated like "(None)" on the page: the text is offered
  // as a new watermark.
  const int sel = IsPage(r) ? ComboSelection(hwnd) : 0;
  const std::u16string text = sel > 0 ? LoadLanguageString(language, WES_SaveChanges) + ComboText(hwnd, sel)
                                      : LoadLanguageString(language, WES_SaveNew) + r->szText;
  const std::u16string caption = LoadLanguageString(language, WES_SaveCaption);
  const int answer = MessageBoxW(hwnd, text.c_str(), caption.c_str(), MB_YESNOCANCEL);
  // Yes and No both let the page go; No simply leaves the file as it is.
  if (answer == IDCANCEL) return FALSE;
  if (answer == IDYES) {
    if (sel > 0) {
      ReplaceComboText(hwnd, sel, r->szText);
      SendDlgItemMessageW(hwnd, WC_List, CB_SETCURSEL, WPARAM(sel), 0);
      SaveEditor(sel, r);
    } else {
      // On the page the entry count is itself the next number, because "(None)" occupies index 0:
      // with two watermarks there are three entries and the new one gets 3, the index it is also
      // appended at.
      const int n = IsPage(r) ? ComboCount(hwnd) : CountWatermarkItems(Instance(r), WatermarkListPath(Instance(r))) + 1;
      if (n > kMaxWatermarkItems) {
        SayListIsFull(hwnd, r);
      } else {
        if (IsPage(r)) {
          SendDlgItemMessageW(hwnd, WC_List, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(r->szText));
          SendDlgItemMessageW(hwnd, WC_List, CB_SETCURSEL, WPARAM(n), 0);
        }
        SaveEditor(n, r);
        SetSelected(r, n);
      }
    }
  }
  return TRUE;
}

// Page and dialogs share this table, so handlers that touch the list or the switches test IsPage
// themselves. Scroll messages are not in it; WatermarkPageProc takes them out first.
const EditorHandlerEntry kHandlers[] = {
    {HK_DrawItem, Nothing}, {HK_MeasureItem, Nothing}, {HK_Command, OnCommand},
    {HK_Paint, Repaint},    {HK_SetActive, Reload},    {HK_KillActive, AskToSave},
    {HK_Apply, CommitEditor}, {HK_Reset, ResetPage},   {HK_Destroy, OnDestroy},
};

INT_PTR InitEditor(HWND hwnd, WPARAM, LPARAM lParam) {
  // A property sheet creates its pages as child windows, while the dialogs are not children. This
  // decides how lParam is read: a page gets its PROPSHEETPAGE, a dialog its parameter record, and
  // both lead to a word holding the instance.
  const bool page = (GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_CHILD) != 0;
  DriverInstance** word = nullptr;
  if (page) {
    const auto* psp = reinterpret_cast<const PROPSHEETPAGEW*>(lParam);
    if (psp != nullptr) word = reinterpret_cast<DriverInstance**>(psp->lParam);
  } else {
    word = reinterpret_cast<DriverInstance**>(lParam);
  }
  DriverInstance* instance = word != nullptr ? *word : nullptr;
  if (instance == nullptr) return FALSE;
  // The larger of the two sizes, so the block can hold the record even if the struct outgrows the
  // constant.
  const DWORD cb = std::max<DWORD>(kEditorDataSize, sizeof(WatermarkEditorRecord));
  void* data = page ? UiCreateAddOnPage(instance, hwnd, cb, kPageTemplate, nullptr)
                    : UiCreateAddOnDialog(instance, hwnd, cb, 0, nullptr);
  if (data == nullptr) return FALSE;
  auto* r = static_cast<WatermarkEditorRecord*>(data);
  // Set before any control is filled, because filling sends messages back to this window and their
  // handlers look the record up here.
  SetPropW(hwnd, kEditorProp, data);
  r->iMode = page ? 0 : 1;
  if (!page) {
    const PageDescriptor* d = UiGetAddOnTemplate(data);
    // Kind 1 adds a new watermark, kind 0 edits the selected one; the template the dialog was made
    // from tells them apart.
    r->iDialogKind = d != nullptr && TemplateIdOf(*d) == kAddTemplate ? 1 : 0;
  }
  r->fDragEnabled = Setting(instance, WSI_PreviewDrag, 0) == 1;
  r->fGrayScale = Setting(instance, WSI_GrayScale, 0) == 1;
  r->iFrameStyle = Setting(instance, WSI_PageFrame, 0);
  r->fPageColor = ReadColor(instance, WES_PageColor, &r->crPage);
  r->fFrameColor = ReadColor(instance, WES_FrameColor, &r->crFrame);
  r->fThirdColor = ReadColor(instance, WES_ThirdColor, &r->crThird);
  r->iPreviewOption = Setting(instance, WES_PreviewOption, 0);
  r->fFlipY = Setting(instance, WES_YSign, 0) == 1;
  if (r->fDragEnabled) {
    r->hHoverCursor = LoadCursorW(WatermarkLanguage(instance), MAKEINTRESOURCEW(kHoverCursor));
    r->hDragCursor = LoadCursorW(WatermarkLanguage(instance), MAKEINTRESOURCEW(kDragCursor));
  }
  if (HWND preview = GetDlgItem(hwnd, WC_Preview)) {
    // The property comes before the new procedure, which needs it to find the record.
    // SetWindowLongPtrW returns the old procedure, kept for forwarding messages and for OnDestroy.
    SetPropW(preview, kPreviewOwnerProp, data);
    r->pfnPreviewProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(preview, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(PreviewProc)));
  }
  const std::u16string path = WatermarkListPath(instance);
  lstrcpynW(r->szListPath, path.c_str(), int(std::size(r->szListPath)));
  // A page is filled later by its activation handler, which reloads the list every time the page
  // is shown.
  if (!page) FillEditor(hwnd, r);
  return TRUE;
}

}  // namespace

// ---------------------------------------------------------------- public
std::u16string FormatPosition(INT32 value, BOOL metric, WCHAR separator) {
  // mm: value × 254 / (300 × 100) with one decimal; inches: value / 300 with two.
  const long long scaled = metric ? (long long)value * 254 / 30000 : (long long)value / 300;
  const int decimals = metric ? 1 : 2;
  const long long unit = metric ? 10 : 100;
  const long long magnitude = scaled < 0 ? -scaled : scaled;
  std::string digits = std::to_string(magnitude % unit);
  // Restores leading zeros: -1500 in inches is -5 hundredths, the digit 5 is padded to 05 and the
  // result is -0.05. The sign is added separately because the whole part, 0, can't carry it.
  digits.insert(0, size_t(decimals) - std::min<size_t>(digits.size(), size_t(decimals)), '0');
  std::u16string out = scaled < 0 ? u"-" : u"";
  out += qz::Widen(std::to_string(magnitude / unit));
  out += separator;
  out += qz::Widen(digits);
  return out;
}

WatermarkItem ItemOfEditor(const WatermarkEditorRecord& r) {
  WatermarkItem item{};
  // Copies by the item's array sizes, while LoadEditorItem copies back by the record's, so the
  // text and face arrays must have equal sizes in both structs.
  std::memcpy(item.szText, r.szText, sizeof item.szText);
  std::memcpy(item.szFace, r.szFace, sizeof item.szFace);
  item.iSize = r.iSize;
  item.iCharset = r.iCharset;
  item.iItalic = r.iItalic;
  item.iWeight = r.iWeight;
  item.iRed = r.iRed;
  item.iGreen = r.iGreen;
  item.iBlue = r.iBlue;
  item.iAngle = r.iAngle;
  item.iX = r.iX;
  item.iY = r.iY;
  return item;
}

void LoadEditorItem(int n, WatermarkEditorRecord* r, const DriverInstance* instance) {
  WatermarkItem item{};
  // Three sources in turn: the list file, the default value of the language strings, and fixed
  // values with 72 points, no text and black.
  bool loaded = LoadWatermarkItem(n, &item, instance) != 0;
  if (!loaded) {
    const std::u16string fallback = LoadLanguageString(WatermarkLanguage(instance), WSI_DefaultValue);
    loaded = !fallback.empty() && ParseWatermarkValue(fallback, &item);
  }
  if (!loaded) {
    // Starts over, so that nothing from a failed parse stays behind.
    item = WatermarkItem{};
    item.iCharset = DEFAULT_CHARSET;
    item.iSize = 72;
    std::u16string face = LoadLanguageString(WatermarkLanguage(instance), WSI_DefaultFace);
    if (face.empty()) face = u"Arial";
    lstrcpynW(item.szFace, face.c_str(), int(std::size(item.szFace)));
  }
  if (ReadSettingNumber(WatermarkLanguage(instance), WSI_GrayScale, 0) == 1) {
    // The weights add up to 256, so the shift by 8 keeps the result within 0 to 255: white stays
    // 255, pure red becomes 255 × 74 / 256 = 73.
    const INT32 gray = (item.iRed * 74 + item.iGreen * 155 + item.iBlue * 27) >> 8;
    item.iRed = item.iGreen = item.iBlue = gray;
  }
  std::memcpy(r->szText, item.szText, sizeof r->szText);
  std::memcpy(r->szFace, item.szFace, sizeof r->szFace);
  r->iSize = item.iSize;
  r->iCharset = item.iCharset;
  r->iItalic = item.iItalic;
  r->iWeight = item.iWeight;
  r->iRed = item.iRed;
  r->iGreen = item.iGreen;
  r->iBlue = item.iBlue;
  r->iAngle = item.iAngle;
  r->iX = item.iX;
  r->iY = item.iY;
  // The record now equals its source, so edits made before the load no longer count.
  r->fModified = FALSE;
}

extern "C" INT_PTR CALLBACK WatermarkPageProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_HSCROLL || msg == WM_VSCROLL) {
    // The property is missing until InitEditor has set it; a scroll message before that is
    // ignored.
    if (auto* r = static_cast<WatermarkEditorRecord*>(GetPropW(hwnd, kEditorProp))) OnScroll(hwnd, r, wParam, lParam);
    return TRUE;
  }
  return DispatchEditorMessage(hwnd, msg, wParam, lParam, kHandlers, std::size(kHandlers), InitEditor);
}

int RunWatermarkDialog(HWND owner, DriverInstance* instance, DWORD templateId) {
  const PageDescriptor* descriptor = WatermarkDialogDescriptor(templateId);
  if (descriptor == nullptr || instance == nullptr) return 0;
  // A local is enough because the dialog is modal: the call below returns after the window has
  // closed.
  DialogParam param{0, *descriptor};
  const INT_PTR result =
      UiAddOnDialogBox(instance, WatermarkLanguage(instance), templateId, owner, WatermarkPageProc, &param);
  // Failure to open the dialog counts as nothing saved.
  return result == 1 ? 1 : 0;
}
