// The legacy 3-D look: standard controls of a dialog subclassed and painted in light-grey
// 3-D style, for old shells and the common-controls property sheet. Every entry point does
// nothing while the module's legacy-look flag is off.
#pragma once

#include <windows.h>

namespace uicore {

// Window property on every subclassed window: its previous window procedure.
inline constexpr const WCHAR* kLegacyProcProperty = u"QZ4JKT";

// The twelve colours of the look, in their fixed order.
inline constexpr int kLegacyColourCount = 12;
struct LegacyLookState {
  COLORREF colours[kLegacyColourCount] = {};
  HBRUSH hbrHighlight = nullptr, hbrFace = nullptr, hbrShadow = nullptr;
  HBRUSH hbrBackground = nullptr, hbrBackground2 = nullptr;
  HBITMAP hbmGlyphs = nullptr;  // the check glyphs, in the colours of the set
  BOOL fBuilt = FALSE;
};
enum LegacyColour {
  kLegacyHighlight, kLegacyFace, kLegacyShadow, kLegacyText, kLegacyWindow, kLegacyWindowText,
  kLegacyGrayText, kLegacyFrame, kLegacyBlack, kLegacyLightGrey, kLegacyDarkGrey, kLegacyWhite
};
const LegacyLookState& LegacyLook();

// The check glyphs: bitmap resource kLegacyGlyphBitmapId of the core's module, a 4-bit DIB of
// kLegacyGlyphColumns x kLegacyGlyphRows cells of kLegacyGlyphWidth x kLegacyGlyphHeight pixels.
// Rows: check box (y 0), radio button (y 13), indeterminate box (y 26); columns: normal,
// checked, pushed, pushed and checked, disabled and checked.
inline constexpr UINT kLegacyGlyphBitmapId = 26567;
inline constexpr int kLegacyGlyphWidth = 14, kLegacyGlyphHeight = 13;
inline constexpr int kLegacyGlyphColumns = 5, kLegacyGlyphRows = 3;
// A device bitmap of the glyphs with palette entries 10 and 11 set to the window-frame colour
// and white; NULL for any other format, or for bytes too short for what the header says.
HBITMAP GlyphBitmapFromDib(const BYTE* dib, size_t size, COLORREF frame);
HBITMAP LoadGlyphBitmap(HMODULE hModule, COLORREF frame);

// Builds colours, brushes and the glyph bitmap; nothing when the colours are unchanged; on failure the old set stays.
BOOL LegacyLookColours(HMODULE hModule);
void LegacyLookFree();
void LegacyLookReset();

// At WM_SYSCOLORCHANGE of a window in the look: the colours renewed and the window repainted.
void LegacyLookColoursChanged(HWND hwnd);

void LegacyLookApply(HWND hwnd, BOOL fSelf);
void LegacyLookSubclass(HWND child);
BOOL LegacyLookRelease(HWND hwnd);

LRESULT CALLBACK LegacyDialogProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK LegacyEditProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK LegacyListBoxProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK LegacyComboBoxProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK LegacyStaticProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK LegacyButtonProc(HWND, UINT, WPARAM, LPARAM);

// The per-thread creation hook that gives message boxes and common dialogs the look: at
// most kLegacyHookSlots threads at a time, use-counted per thread. Install answers FALSE
// when every slot is taken.
inline constexpr int kLegacyHookSlots = 16;
BOOL LegacyHookInstall(HMODULE hModule);
void LegacyHookRemove();
LRESULT CALLBACK LegacyCbtHookProc(int code, WPARAM wParam, LPARAM lParam);

// LegacyLookNotify (slot 12) is declared with the page runtime's slots.

}  // namespace uicore
