// Services of the headless window manager that have no Windows counterpart: the
// virtual clock that timers run on, injected input, and looking at windows.
#pragma once

#include <wingdi.h>
#include <winuser.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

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

// Where windows paint. By default they paint as a screen would show them: WM_PAINT
// comes when the queue is empty, frames as they change. A process with no screen (a job
// walking a sheet nobody sees) has them paint only for a picture: what needs painting
// stays marked, no window makes pixels or draws, and a picture (RenderWindow and the
// PNG calls below) paints everything it shows first, as it does either way.
void PaintOnlyForPictures(bool onlyForPictures);
// What windows of this process painted, counted for tests: BeginPaint calls and frames
// painted, and the pixels made for windows (their client areas and whole windows).
struct WindowPaintCounts {
  unsigned long paints = 0;
  unsigned long surfaces = 0;
};
WindowPaintCounts WindowPaints();

// Paints the window and its visible children afresh and writes the picture to a PNG
// file (a host path). FALSE when the window or the file fails.
bool RenderWindowToPng(HWND hwnd, const std::string& hostPath);
// The colour of a pixel of a window's last rendering, in its client coordinates,
// children included; CLR_INVALID outside.
COLORREF RenderedPixel(HWND hwnd, int x, int y);

// Input as a person gives it: the cursor and key state move, and the messages are
// posted to the window under the cursor (or the one with the capture) and to the
// focus window; PumpMessages delivers them.
// A click of the left (or right) button at a point of the screen.
void InjectClick(int x, int y, bool right = false);
// A click at a point of a window's client area; by default its middle.
void ClickWindow(HWND hwnd, int x = -1, int y = -1);
// A key pressed and released at the focus window (WM_KEYDOWN, WM_CHAR, WM_KEYUP).
void PressKey(int virtualKey);
// Characters typed at the focus window.
void TypeText(const std::u16string& text);
// The sounds MessageBeep was asked for (their types), in order, since the last clear.
std::vector<UINT> Beeps();
void ClearBeeps();
// Handles every message queued for this thread (dialogs' messages through the dialog
// manager) and paints what needs painting; the number of messages handled.
int PumpMessages();

// Modal loops (DialogBox*, PropertySheetW and the dialogs built on them) call the
// responder once with the dialog, after it is shown; it may click, type, or end the
// dialog. A dialog that is still open afterwards hears Cancel, as when Escape is
// pressed, and ends with IDCANCEL if it ignores that. Nothing ever waits.
using DialogResponder = std::function<void(HWND dialog)>;
void SetDialogResponder(DialogResponder responder);  // nullptr: no responder

// A rendering of a window and its visible children, painted afresh.
struct Picture {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;  // 0x00RRGGBB, rows top-down
  // CLR_INVALID outside.
  COLORREF At(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return CLR_INVALID;
    uint32_t c = pixels[size_t(y) * size_t(width) + size_t(x)];
    return RGB((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF);
  }
};
Picture RenderWindow(HWND hwnd);  // empty for a handle that is not a window
// The whole window, its frame and caption included (painted afresh through WM_NCPAINT);
// the same as RenderWindow for a window without a frame.
Picture RenderWholeWindow(HWND hwnd);

// The common dialogs (commdlg.h) ask this responder with their record: it fills in
// the answer (the file name, the colour, the font) and returns TRUE, or FALSE as if
// the person cancelled. Without a responder every common dialog is cancelled.
enum class CommonDialog { Open, Save, Color, Font };
using CommonDialogResponder = std::function<bool(CommonDialog kind, void* record)>;
void SetCommonDialogResponder(CommonDialogResponder responder);
// A person pressing the Help button of the common dialog the responder is answering on
// this thread: when the record asks for the button (OFN_SHOWHELP, CC_SHOWHELP,
// CF_SHOWHELP), the registered HELPMSGSTRINGW message goes to the record's owner with the
// dialog's window (NULL while no window stands for it) and the record, and the answer is
// true. False outside a common dialog or when it has no Help button.
bool PressCommonDialogHelp();

// What the common property-sheet host (CommonPropertySheetUIW) was asked: each call
// of the sheet's function (reason) and each callback the sheet made (function with
// its two parameters and the answer), in order.
struct PropertySheetHostCall {
  bool callback;     // true: a pfnComPropSheet call; false: a reason sent to the sheet function
  UINT code;         // the CPSFUNC_ function or the PROPSHEETUI_REASON_
  LPARAM lParam1, lParam2;
  LONG_PTR result;
};
std::vector<PropertySheetHostCall> PropertySheetHostCalls();
void ClearPropertySheetHostCalls();

// Renders the whole window, title bar and frame included, as a person would see it on a
// screen.
bool RenderWindowFramedToPng(HWND hwnd, const std::string& hostPath);

// A person choosing an item of a window's menus: the item is looked up in the window's
// system menu, then in its menu bar (submenus included); an enabled item is chosen as
// Windows does (WM_INITMENU, then WM_SYSCOMMAND for a system-menu item or WM_COMMAND
// for a menu-bar item). FALSE when no enabled item has the id.
bool ChooseMenuItem(HWND hwnd, UINT id);

}  // namespace qz::user
