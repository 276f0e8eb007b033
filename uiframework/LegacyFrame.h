// The legacy 3-D look's frame and caption, painted into a dressed dialog's non-client area.
#pragma once

#include <windows.h>

namespace uicore {

// The frame's width for the window's styles: a dialog frame, a sizing frame, a thin border
// or none.
int LegacyFrameWidth(DWORD style, DWORD exStyle);
// Paints the frame (and the caption of a window with one); FALSE for an iconic window,
// which is left to its own procedure.
BOOL LegacyFramePaint(HWND hwnd);
// Paints the caption band in the active or inactive colours; nothing without WS_CAPTION.
void LegacyCaptionPaint(HWND hwnd, BOOL fActive);

}  // namespace uicore
