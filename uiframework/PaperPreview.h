// The paper preview: the core's window class that draws a sheet of paper to scale against
// a reference (largest) size, with dotted margin lines, an envelope flap, the N-up cell
// grid and dimension lines labelled in millimetres or inches. A click on the sheet is told
// to the parent with WM_COMMAND. All lengths handed to the class are printer dots at the
// resolution UIM_SETPAPERVIEW gives.
#pragma once

#include <windows.h>
#include <wingdi.h>
#include <winuser.h>

#include <string>

namespace uicore {

inline constexpr WCHAR kPaperPreviewSuffix[] = u"_Paper";

// Window style bits (low word); 0x0002, 0x0004 and 0x0008 as for the image strip.
enum PaperPreviewStyle : DWORD {
  PPS_NOFOCUS = 0x0002,
  PPS_RAISED = 0x0004,  // wins over sunken here
  PPS_SUNKEN = 0x0008,
  PPS_NODIMENSIONS = 0x0020,
  PPS_STATIC = 0x0040,
  PPS_NOMARGINS = 0x0080,
  PPS_FULLPAGE = 0x0100,
  PPS_NOGRID = 0x0200,
};

enum PaperPreviewMessage : UINT {
  UIM_SETPREVIEW = 1024,
  UIM_SETPAPERVIEW = 1025,
};

enum : WORD { kPreviewClick = 1, kPreviewCtrlClick = 2 };

struct PaperPreviewGeometry {
  INT32 cxPaper, cyPaper, cxPrintable, cyPrintable, xMargin, yMargin, fEnvelope, nUnitClass;
};
static_assert(sizeof(PaperPreviewGeometry) == 32);

struct PaperPreviewOptions {
  INT32 fEdgeToEdge;       // 0
  INT32 fLandscape;        // 1
  INT32 reserved2, reserved3;
  INT32 fSeparatorLines;   // 4
  INT32 reserved5, reserved6, reserved7;
  INT32 nLayout;           // 8: pages-per-sheet code
  INT32 nUnitMode;         // 9
  INT32 nResolution;       // 10
  INT32 cxReference;       // 11
  INT32 cyReference;       // 12
  INT32 nGridColumns;      // 13
  INT32 nGridRows;         // 14
};
static_assert(sizeof(PaperPreviewOptions) == 60);

struct PaperPreviewState {
  DWORD nStyle;
  DWORD fRuntime;  // 0x1 disabled, 0x2 hidden, 0x4 captured, 0x8 redraw
  HCURSOR hcurHover, hcurPressed;
  BOOL fEdgeToEdge, fLandscape, fDimensions, fInteractive, fSeparatorLines, fMarginLines, fFullPage, fGrid;
  INT32 nLayout, nUnitMode, nResolution;
  INT32 cxReference, cyReference;
  INT32 nGridColumns, nGridRows;
  INT32 cxPaper, cyPaper, cxPrintable, cyPrintable, xMargin, yMargin;
  BOOL fEnvelope;
  INT32 nUnitClass;
};

// The state WM_CREATE gives a window of this style.
PaperPreviewState InitialPaperPreviewState(DWORD style);

// Where the sheet lies in a client area of W x H.
struct PaperPreviewLayout {
  RECT rcSheet;
  RECT rcMargin;
  int cxCell, cyCell;  // scaled
  int nColumns, nRows;
  BOOL fRotated;
};
PaperPreviewLayout ComputePaperPreviewLayout(const PaperPreviewState& s, int width, int height);

// A length in dots as the label shows it; empty for a resolution that is not positive.
// fInches chooses the unit; sDecimal is the separator (at most 9 characters are used).
std::u16string FormatPaperDimension(LONG length, LONG resolution, BOOL fInches, BOOL fEdgeToEdge,
                                    const std::u16string& sDecimal);
// The unit the labels use: TRUE for inches.
BOOL PreviewUsesInches(const PaperPreviewState& s);

BOOL WINAPI RegisterPaperPreviewClass(HMODULE module, LPCWSTR prefix);
BOOL WINAPI UnregisterPaperPreviewClass(HMODULE module, LPCWSTR prefix);
LRESULT CALLBACK PaperPreviewWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

}  // namespace uicore
