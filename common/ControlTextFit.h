// Whether a dialog control's text fits the control, measured with the control's own
// font as the control draws it.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace qz {

struct ControlTextFit {
  int room = 0, height = 0;  // the width and height the control gives its text
  int width = 0, depth = 0;  // what the text needs, wrapped as the control wraps it
  int oneLine = 0;           // its width on a single line
  bool Fits() const { return width <= room && depth <= height; }
};

// A static text or a button's text: a check box or radio button draws its mark (13
// pixels and a gap of 4) before the text, a group box its frame 6 pixels either side
// of its one-line title, a push button its frame. Nothing for an empty text, another
// class, an owner-drawn button or a static control that shows no text.
std::optional<ControlTextFit> MeasureControlText(HWND control, const std::u16string& text);

}  // namespace qz
