// Services of the headless window manager that have no Windows counterpart: the
// virtual clock that timers run on, injected input, and looking at windows.
#pragma once

#include <winuser.h>

#include <string>

namespace qz::user {

// The virtual clock, in milliseconds. It moves only when a test (or a modal loop
// with nothing else to do) advances it; timers fall due against it.
DWORD Now();
// Moves the clock forward; due timers are posted as WM_TIMER on their threads' queues
// (one per timer, however many periods passed, as Windows coalesces them).
void AdvanceClock(DWORD milliseconds);

// Injected input: the cursor and the key state move as a person's input would move them.
void InjectMouseMove(int x, int y);
void InjectKey(int virtualKey, bool down);

// Paints the window and its visible children afresh and writes the picture to a PNG
// file (a host path). FALSE when the window or the file fails.
bool RenderWindowToPng(HWND hwnd, const std::string& hostPath);
// The colour of a pixel of a window's last rendering, in its client coordinates,
// children included; CLR_INVALID outside.
COLORREF RenderedPixel(HWND hwnd, int x, int y);

}  // namespace qz::user
