// The hyperlink window: a text drawn in link colours that opens a web address or document
// when clicked (or when the space bar is pressed on it), tracks the pointer to show a
// hover look, and tells its parent of a click with NM_CLICK. Control type 46 configures
// the link from its item's options and opens the target when the link reports a click.
// On the old shell links are inert and disabled.
#pragma once

#include <windows.h>
#include <wingdi.h>
#include <winuser.h>

#include "ControlTypes.h"
#include "HtmlArgs.h"

namespace uicore {

struct SheetState;

inline constexpr WCHAR kHyperlinkSuffix[] = u"_Hyperlink";
inline constexpr WCHAR kHyperlinkProperty[] = u"QZ_HL_HY";
inline constexpr DWORD kTypeHyperlink = 46;

// Window style bits (low word).
enum HyperlinkStyle : DWORD {
  HLS_DEFPUSHBUTTON = 0x0001,  // answers WM_GETDLGCODE as the default push button
  HLS_NOFOCUS = 0x0002,        // never takes the focus, draws no focus rectangle
};

inline constexpr UINT_PTR kHyperlinkHoverTimer = 100;
inline constexpr UINT kHyperlinkHoverMs = 100;
inline constexpr LONG kLinkColorNormal = 9, kLinkColorVisited = 112, kLinkColorHover = 113;
inline constexpr LONG kHtmlColorKeywords = 140, kSystemColorKeywords = 28;
inline constexpr LONG kLinkColorCount = kHtmlColorKeywords + kSystemColorKeywords;

// When the text is underlined; any other value: never.
enum HyperlinkUnderline : LONG {
  kUnderlineAlways = 1,
  kUnderlineWhileHovering = 2,  // while the pointer is over the enabled link
  kUnderlineUnlessHovering = 3, // while it is not (or the link is disabled)
};

// The target when an item names none.
inline constexpr WCHAR kDefaultHyperlinkTarget[] = u"https://www.example.com/";

struct HyperlinkState {
  DWORD nStyle;
  SharedString strText;
  SharedString strTarget;
  LONG iColorNormal, iColorVisited, iColorHover;
  BOOL fHoverColor;  // the hover colour is used while hovering
  LONG nUnderline;
  BOOL fHover, fVisited, fFocus, fPressed;
  HWND hwnd;
  RECT rcClient;
  HFONT hfontUnderline, hfontNormal;
  UINT_PTR idTimer;
  HCURSOR hcurHover, hcurPressed;
};

enum HyperlinkColorRole { kLinkRoleNormal, kLinkRoleVisited, kLinkRoleHover };
// The colour of an index: the HTML colour keywords (0 to 139) and the system colour
// keywords (140 to 167) in alphabetical order; any other index gives the role's default.
COLORREF HyperlinkColor(LONG index, HyperlinkColorRole role);

// The link's configuration as type 46 reads it: "normal,visited,hover,hoverColor,underline;".
struct HyperlinkConfig {
  LONG iColorNormal = kLinkColorNormal, iColorVisited = kLinkColorVisited, iColorHover = kLinkColorHover;
  BOOL fHoverColor = FALSE;
  LONG nUnderline = kUnderlineWhileHovering;
};
HyperlinkConfig ParseHyperlinkConfig(LPCWSTR text);

// Whether a target may be opened: a web address (http or https) of printable characters
// without blanks or quotes, or the full path of an existing HTML, PDF or text document
// without quotes. Anything else (programs, scripts, other schemes) is refused.
BOOL IsOpenableTarget(LPCWSTR target);

// The link's state, NULL for a window of another class.
HyperlinkState* GetHyperlinkState(HWND hwnd);
// Sets colours, hover colour, underline mode and target (NULL: the default target).
void ConfigureHyperlink(HWND hwnd, const HyperlinkConfig& config, LPCWSTR target);
// Opens the link's target: with the shell, else with the command that opens ".htm"
// documents. TRUE when it was started; the link then shows as visited.
BOOL OpenHyperlinkTarget(HWND hwnd);

LRESULT CALLBACK HyperlinkWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
BOOL WINAPI RegisterHyperlinkClass(HMODULE module, LPCWSTR prefix);
BOOL WINAPI UnregisterHyperlinkClass(HMODULE module, LPCWSTR prefix);

// The slots of type 46.
void WINAPI HyperlinkInitItem(HWND hwndPage, const ItemRecord* item, SheetState* state, BOOL fFirst);
void WINAPI HyperlinkUpdateItem(HWND hwndPage, const ItemRecord* item, SheetState* state);
int WINAPI HyperlinkOnNotify(HWND hwndPage, const ItemRecord* item, SheetState* state, NMHDR* header);
void FillHyperlinkType(ControlTypeDescriptor* type);

}  // namespace uicore
