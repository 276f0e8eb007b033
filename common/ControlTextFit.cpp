/*
 * Measures text with DrawTextW in calculate-only mode, so nothing is painted. The class and style
 * first decide the room beside the control's mark or frame and whether lines wrap; the text is
 * then measured in the control's font, once that way and once on a single line.
 */
#include "ControlTextFit.h"

#include <qz/platform.h>
#include <wingdi.h>
#include <winuser.h>

#include <algorithm>

namespace qz {

std::optional<ControlTextFit> MeasureControlText(HWND control, const std::u16string& text) {
  if (text.empty()) return std::nullopt;
  WCHAR cls[64] = {};
  GetClassNameW(control, cls, 64);
  const LONG style = LONG(GetWindowLongW(control, GWL_STYLE));
  RECT r;
  GetClientRect(control, &r);
  ControlTextFit fit;
  fit.room = r.right;
  bool wrap = false, oneLine = false;
  if (EqualsNoCase(cls, u"Static")) {
    const LONG kind = style & SS_TYPEMASK;
    if (kind != SS_LEFT && kind != SS_CENTER && kind != SS_RIGHT && kind != SS_LEFTNOWORDWRAP) return std::nullopt;
    wrap = kind != SS_LEFTNOWORDWRAP;
  } else if (EqualsNoCase(cls, u"Button")) {
    const LONG kind = style & BS_TYPEMASK;
    if (kind == BS_OWNERDRAW) return std::nullopt;
    if (kind == BS_GROUPBOX) fit.room -= 12, oneLine = true;
    else if (kind == BS_PUSHBUTTON || kind == BS_DEFPUSHBUTTON) fit.room -= 4;
    else fit.room -= 17;
    wrap = (style & BS_MULTILINE) != 0;
  } else {
    return std::nullopt;
  }
  HDC dc = GetDC(control);
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(control, WM_GETFONT, 0, 0)));
  // The rectangle needs a positive width, but fit.room keeps its real value: a check box 10 wide
  // has room 10 - 17 = -7, is measured at width 1 and cannot fit.
  RECT calc{0, 0, std::max(fit.room, 1), 0};
  DrawTextW(dc, text.c_str(), int(text.size()), &calc, DT_CALCRECT | (wrap ? DT_WORDBREAK : DT_SINGLELINE));
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  RECT line{0, 0, 0, 0};
  DrawTextW(dc, text.c_str(), int(text.size()), &line, DT_CALCRECT | DT_SINGLELINE);
  SelectObject(dc, old);
  ReleaseDC(control, dc);
  fit.width = calc.right;
  fit.depth = calc.bottom;
  fit.oneLine = line.right;
  // A group box's client area also spans the controls it frames, so its title gets one line's
  // height.
  fit.height = oneLine ? tm.tmHeight : r.bottom;
  return fit;
}

}  // namespace qz
