// The spinner: the core's own spin button. A narrow window with an upper (step up) and a
// lower (step down) half that owns an integer value with a range, a step and a number of
// implied decimals. It shows no number itself: it writes the value into its buddy edit
// (which it turns into a numeric edit) and can drive a standard up-down control as a
// mirror. Its parameters come from its window text at creation:
// "min,max,step,decimals,flags,buddy id[;up-down id]". Control type 21 binds a spinner
// directly to a setting.
#pragma once

#include <windows.h>
#include <wingdi.h>
#include <winuser.h>

#include "ControlTypes.h"

namespace uicore {

inline constexpr WCHAR kSpinnerSuffix[] = u"_Spinner";
inline constexpr DWORD kTypeSpinner = 21;

enum SpinnerStyle : DWORD {
  SPS_MASKED = 0x0002,  // the buddy gets the masked digit entry, else free typing
};

enum SpinnerMessage : UINT {
  SPM_SETVALUEANDRANGE = 1024,  // wParam value; lParam MAKELONG(min, max) (signed halves) or 0
  SPM_GETRANGE = 1025,
  SPM_GETVALUE = 1026,
  SPM_SETVALUE = 1028,  // wParam value; lParam nonzero: rewrite the buddy's text
  SPM_GETDECIMALS = 1029,
  SPM_GETFLAGS = 1030,
  SPM_SETFLAGS = 1031,
  SPM_GETSHOWN = 1032,
  SPM_SETSHOWN = 1033,
  SPM_SETDECIMALS = 1034,  // wParam decimals; lParam nonzero: rewrite the buddy's text
  SPM_GETMASKED = 1035,
  SPM_GETUPDOWN = 1036,
  SPM_GETSTEP = 1037,
  SPM_SETSTEP = 1038,
  SPM_SETRANGE = 1039,  // wParam min, lParam max
  SPM_GETMIN = 1040,
  SPM_GETMAX = 1041,
};

// Run-time bits.
enum SpinnerRuntime : DWORD {
  kSpinDisabled = 0x01,
  kSpinHidden = 0x02,
  kSpinOutside = 0x04,    // the pointer left the pressed half
  kSpinUpPressed = 0x08,
  kSpinDownPressed = 0x10,
};

inline constexpr int kSpinFirstRepeatMs = 200, kSpinRepeatStepMs = 10, kSpinFastestRepeatMs = 10;

typedef LRESULT(CALLBACK* PFN_WndProc)(HWND, UINT, WPARAM, LPARAM);

// One per spinner, shared with its buddy edit (the edit's "EditControl" property).
struct SpinnerState {
  HWND hwndBuddy;
  HWND hwndSelf;
  UINT uEditMessage;  // "QZ4JKTEDITSUBCLASS"
  INT32 nRepeatMs;
  DWORD fRuntime;  // SpinnerRuntime
  INT32 nMin, nMax;
  INT32 nDecimals;
  INT32 nValue;  // in units of 10^-nDecimals
  INT32 nStep;
  INT32 idUpDown;
  INT32 nFlags;  // nonzero: the bound field selects its whole text; free typing does not clamp
  BOOL fTimer;
  BOOL fRangeValid;  // nMin < nMax
  BOOL fShown;       // kept for the bound numeric field
  BOOL fMasked;
  BOOL fReplacePending;  // the masked buddy's
  WNDPROC pfnBuddyProc;
};

// The parameters a spinner's window text gives.
struct SpinnerParams {
  INT32 nMin = 0, nMax = 100, nStep = 1, nDecimals = 0, nFlags = 0;
  DWORD idBuddy = 0;
  INT32 idUpDown = 0;
};
SpinnerParams ParseSpinnerParams(LPCWSTR text);

// The buddy's text limit for a range and decimals.
int SpinnerBuddyTextLimit(INT32 nMin, INT32 nMax, INT32 nDecimals);

LRESULT CALLBACK SpinnerWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Descriptor slots 14 and 15 of type 21: the class "<prefix>_Spinner".
BOOL WINAPI RegisterSpinnerClass(HMODULE module, LPCWSTR prefix);
BOOL WINAPI UnregisterSpinnerClass(HMODULE module, LPCWSTR prefix);

// Type 21.
void WINAPI SpinnerInitItem(HWND hwndPage, const ItemRecord* item, SheetState* state, BOOL fFirst);
void WINAPI SpinnerUpdateItem(HWND hwndPage, const ItemRecord* item, SheetState* state);
int WINAPI SpinnerOnCommand(HWND hwndPage, const ItemRecord* item, SheetState* state, DWORD ctrlId, DWORD code,
                            LONG extra);
void FillSpinnerType(ControlTypeDescriptor* type);

}  // namespace uicore
