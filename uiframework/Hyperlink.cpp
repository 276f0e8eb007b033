/*
 * Implements a link control as a window class, together with the page-side functions that drive it
 * as a control type. Each window keeps its state block in a window property from WM_NCCREATE to
 * WM_DESTROY, and the window procedure looks it up for each message. On initialisation the page
 * reads a configuration text and a target from the item's options and stores them in that state;
 * painting then picks font and colour from it. A mouse click travels as NM_CLICK to the parent and
 * comes back through the notify slot, while the space key opens the target directly. Both ways end
 * in one function that checks the target, starts a program and marks the link visited. When the
 * module's new-shell flag is off, the link is disabled and ignores input.
 */
#include "Hyperlink.h"

#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "ControlFramework.h"
#include "CoreWindowClass.h"
#include "ModuleState.h"
#include "PrivateHeap.h"
#include "SettingsVars.h"
#include "ThemeContext.h"

namespace uicore {

namespace {

// ---------------------------------------------------------------- colours

struct NamedColor {
  // Used by the compile-time checks on order and default positions; drawing looks colours up by
  // position.
  std::string_view name;
  COLORREF rgb;
};
// Turns the 0xRRGGBB notation into a COLORREF, which holds red in the lowest byte: 0xF0F8FF
// becomes 0x00FFF8F0.
constexpr COLORREF Hex(uint32_t v) { return RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF); }

// The HTML colour keywords in alphabetical order.
constexpr std::array<NamedColor, kHtmlColorKeywords> kHtmlColors = {{
    {"aliceblue", Hex(0xF0F8FF)}, {"antiquewhite", Hex(0xFAEBD7)}, {"aqua", Hex(0x00FFFF)},
    {"aquamarine", Hex(0x7FFFD4)}, {"azure", Hex(0xF0FFFF)}, {"beige", Hex(0xF5F5DC)},
    {"bisque", Hex(0xFFE4C4)}, {"black", Hex(0x000000)}, {"blanchedalmond", Hex(0xFFEBCD)},
    {"blue", Hex(0x0000FF)}, {"blueviolet", Hex(0x8A2BE2)}, {"brown", Hex(0xA52A2A)},
    {"burlywood", Hex(0xDEB887)}, {"cadetblue", Hex(0x5F9EA0)}, {"chartreuse", Hex(0x7FFF00)},
    {"chocolate", Hex(0xD2691E)}, {"coral", Hex(0xFF7F50)}, {"cornflowerblue", Hex(0x6495ED)},
    {"cornsilk", Hex(0xFFF8DC)}, {"crimson", Hex(0xDC143C)}, {"cyan", Hex(0x00FFFF)},
    {"darkblue", Hex(0x00008B)}, {"darkcyan", Hex(0x008B8B)}, {"darkgoldenrod", Hex(0xB8860B)},
    {"darkgray", Hex(0xA9A9A9)}, {"darkgreen", Hex(0x006400)}, {"darkkhaki", Hex(0xBDB76B)},
    {"darkmagenta", Hex(0x8B008B)}, {"darkolivegreen", Hex(0x556B2F)}, {"darkorange", Hex(0xFF8C00)},
    {"darkorchid", Hex(0x9932CC)}, {"darkred", Hex(0x8B0000)}, {"darksalmon", Hex(0xE9967A)},
    {"darkseagreen", Hex(0x8FBC8F)}, {"darkslateblue", Hex(0x483D8B)}, {"darkslategray", Hex(0x2F4F4F)},
    {"darkturquoise", Hex(0x00CED1)}, {"darkviolet", Hex(0x9400D3)}, {"deeppink", Hex(0xFF1493)},
    {"deepskyblue", Hex(0x00BFFF)}, {"dimgray", Hex(0x696969)}, {"dodgerblue", Hex(0x1E90FF)},
    {"firebrick", Hex(0xB22222)}, {"floralwhite", Hex(0xFFFAF0)}, {"forestgreen", Hex(0x228B22)},
    {"fuchsia", Hex(0xFF00FF)}, {"gainsboro", Hex(0xDCDCDC)}, {"ghostwhite", Hex(0xF8F8FF)},
    {"gold", Hex(0xFFD700)}, {"goldenrod", Hex(0xDAA520)}, {"gray", Hex(0x808080)},
    {"green", Hex(0x008000)}, {"greenyellow", Hex(0xADFF2F)}, {"honeydew", Hex(0xF0FFF0)},
    {"hotpink", Hex(0xFF69B4)}, {"indianred", Hex(0xCD5C5C)}, {"indigo", Hex(0x4B0082)},
    {"ivory", Hex(0xFFFFF0)}, {"khaki", Hex(0xF0E68C)}, {"lavender", Hex(0xE6E6FA)},
    {"lavenderblush", Hex(0xFFF0F5)}, {"lawngreen", Hex(0x7CFC00)}, {"lemonchiffon", Hex(0xFFFACD)},
    {"lightblue", Hex(0xADD8E6)}, {"lightcoral", Hex(0xF08080)}, {"lightcyan", Hex(0xE0FFFF)},
    {"lightgoldenrodyellow", Hex(0xFAFAD2)}, {"lightgray", Hex(0xD3D3D3)}, {"lightgreen", Hex(0x90EE90)},
    {"lightpink", Hex(0xFFB6C1)}, {"lightsalmon", Hex(0xFFA07A)}, {"lightseagreen", Hex(0x20B2AA)},
    {"lightskyblue", Hex(0x87CEFA)}, {"lightslategray", Hex(0x778899)}, {"lightsteelblue", Hex(0xB0C4DE)},
    {"lightyellow", Hex(0xFFFFE0)}, {"lime", Hex(0x00FF00)}, {"limegreen", Hex(0x32CD32)},
    {"linen", Hex(0xFAF0E6)}, {"magenta", Hex(0xFF00FF)}, {"maroon", Hex(0x800000)},
    {"mediumaquamarine", Hex(0x66CDAA)}, {"mediumblue", Hex(0x0000CD)}, {"mediumorchid", Hex(0xBA55D3)},
    {"mediumpurple", Hex(0x9370DB)}, {"mediumseagreen", Hex(0x3CB371)}, {"mediumslateblue", Hex(0x7B68EE)},
    {"mediumspringgreen", Hex(0x00FA9A)}, {"mediumturquoise", Hex(0x48D1CC)}, {"mediumvioletred", Hex(0xC71585)},
    {"midnightblue", Hex(0x191970)}, {"mintcream", Hex(0xF5FFFA)}, {"mistyrose", Hex(0xFFE4E1)},
    {"moccasin", Hex(0xFFE4B5)}, {"navajowhite", Hex(0xFFDEAD)}, {"navy", Hex(0x000080)},
    {"oldlace", Hex(0xFDF5E6)}, {"olive", Hex(0x808000)}, {"olivedrab", Hex(0x6B8E23)},
    {"orange", Hex(0xFFA500)}, {"orangered", Hex(0xFF4500)}, {"orchid", Hex(0xDA70D6)},
    {"palegoldenrod", Hex(0xEEE8AA)}, {"palegreen", Hex(0x98FB98)}, {"paleturquoise", Hex(0xAFEEEE)},
    {"palevioletred", Hex(0xDB7093)}, {"papayawhip", Hex(0xFFEFD5)}, {"peachpuff", Hex(0xFFDAB9)},
    {"peru", Hex(0xCD853F)}, {"pink", Hex(0xFFC0CB)}, {"plum", Hex(0xDDA0DD)},
    {"powderblue", Hex(0xB0E0E6)}, {"purple", Hex(0x800080)}, {"red", Hex(0xFF0000)},
    {"rosybrown", Hex(0xBC8F8F)}, {"royalblue", Hex(0x4169E1)}, {"saddlebrown", Hex(0x8B4513)},
    {"salmon", Hex(0xFA8072)}, {"sandybrown", Hex(0xF4A460)}, {"seagreen", Hex(0x2E8B57)},
    {"seashell", Hex(0xFFF5EE)}, {"sienna", Hex(0xA0522D)}, {"silver", Hex(0xC0C0C0)},
    {"skyblue", Hex(0x87CEEB)}, {"slateblue", Hex(0x6A5ACD)}, {"slategray", Hex(0x708090)},
    {"snow", Hex(0xFFFAFA)}, {"springgreen", Hex(0x00FF7F)}, {"steelblue", Hex(0x4682B4)},
    {"tan", Hex(0xD2B48C)}, {"teal", Hex(0x008080)}, {"thistle", Hex(0xD8BFD8)},
    {"tomato", Hex(0xFF6347)}, {"turquoise", Hex(0x40E0D0)}, {"violet", Hex(0xEE82EE)},
    {"wheat", Hex(0xF5DEB3)}, {"white", Hex(0xFFFFFF)}, {"whitesmoke", Hex(0xF5F5F5)},
    {"yellow", Hex(0xFFFF00)}, {"yellowgreen", Hex(0x9ACD32)},
}};

// The system colour keywords in alphabetical order, with the system colour each follows.
struct SystemColor {
  std::string_view name;
  // A COLOR_ index for GetSysColor, not a colour value, so the colour is fetched when it is
  // needed.
  int index;
};
// An entry's position plus kHtmlColorKeywords is its colour number, so inserting or moving an
// entry changes the meaning of the numbers that follow it.
constexpr std::array<SystemColor, kSystemColorKeywords> kSystemColors = {{
    {"ActiveBorder", COLOR_ACTIVEBORDER}, {"ActiveCaption", COLOR_ACTIVECAPTION},
    {"AppWorkspace", COLOR_APPWORKSPACE}, {"Background", COLOR_BACKGROUND},
    {"ButtonFace", COLOR_BTNFACE}, {"ButtonHighlight", COLOR_BTNHIGHLIGHT},
    {"ButtonShadow", COLOR_BTNSHADOW}, {"ButtonText", COLOR_BTNTEXT},
    {"CaptionText", COLOR_CAPTIONTEXT}, {"GrayText", COLOR_GRAYTEXT},
    {"Highlight", COLOR_HIGHLIGHT}, {"HighlightText", COLOR_HIGHLIGHTTEXT},
    {"InactiveBorder", COLOR_INACTIVEBORDER}, {"InactiveCaption", COLOR_INACTIVECAPTION},
    {"InactiveCaptionText", COLOR_INACTIVECAPTIONTEXT}, {"InfoBackground", COLOR_INFOBK},
    {"InfoText", COLOR_INFOTEXT}, {"Menu", COLOR_MENU},
    {"MenuText", COLOR_MENUTEXT}, {"Scrollbar", COLOR_SCROLLBAR},
    {"ThreeDDarkShadow", COLOR_3DDKSHADOW}, {"ThreeDFace", COLOR_3DFACE},
    {"ThreeDHighlight", COLOR_3DHIGHLIGHT}, {"ThreeDLightShadow", COLOR_3DLIGHT},
    {"ThreeDShadow", COLOR_3DSHADOW}, {"Window", COLOR_WINDOW},
    {"WindowFrame", COLOR_WINDOWFRAME}, {"WindowText", COLOR_WINDOWTEXT},
}};

// Compares neighbours with a strict less-than, so a duplicate name fails as well as a misplaced
// one. The comparison is by character code, in which upper case sorts before lower case.
template <typename Table>
constexpr bool Sorted(const Table& t) {
  for (size_t i = 1; i < t.size(); ++i)
    if (!(t[i - 1].name < t[i].name)) return false;
  return true;
}
// A colour's number is its place in these tables, so an entry out of order stops the build.
static_assert(Sorted(kHtmlColors) && Sorted(kSystemColors));
// Ties the default colour constants to the entries they stand for; adding a keyword before "blue"
// without adjusting them breaks the build.
static_assert(kHtmlColors[kLinkColorNormal].name == "blue" && kHtmlColors[kLinkColorVisited].name == "purple" &&
              kHtmlColors[kLinkColorHover].name == "red");

// ---------------------------------------------------------------- state

HyperlinkState* StateOf(HWND hwnd) { return static_cast<HyperlinkState*>(GetPropW(hwnd, kHyperlinkProperty)); }

// Read anew on each call. The window procedure, the update slot and the dialog code answer all
// depend on it.
bool NewShell() { return ModuleState().fNewShell != FALSE; }

// Tells whether entering or leaving the link changes its appearance. SetHover uses it to avoid a
// repaint when the picture would be the same.
bool LookFollowsHover(const HyperlinkState* s) {
  return s->fHoverColor || s->nUnderline == kUnderlineWhileHovering || s->nUnderline == kUnderlineUnlessHovering;
}

// A disabled link counts as not hovered: "while hovering" then gives no underline and "unless
// hovering" gives one. An unknown mode number, which the configuration text can supply, means no
// underline.
bool Underlined(const HyperlinkState* s, bool enabled) {
  switch (s->nUnderline) {
    case kUnderlineAlways: return true;
    case kUnderlineWhileHovering: return s->fHover && enabled;
    case kUnderlineUnlessHovering: return !s->fHover || !enabled;
    default: return false;
  }
}

void Repaint(HWND hwnd) { InvalidateRect(hwnd, nullptr, TRUE); }

// Resets both handles to null, so it can run again on the same state, as it does on each font
// change and once more at destruction.
void FreeFonts(HyperlinkState* s) {
  for (HFONT* f : {&s->hfontNormal, &s->hfontUnderline}) {
    if (*f != nullptr) DeleteObject(*f);
    *f = nullptr;
  }
}

// Copies of a font, one plain and one underlined.
void TakeFont(HyperlinkState* s, HFONT font) {
  // The old copies go first, so a null or unreadable font leaves both handles null; Paint then
  // draws with the font already in the device context.
  FreeFonts(s);
  if (font == nullptr) return;
  LOGFONTW lf{};
  if (GetObjectW(font, sizeof lf, &lf) == 0) return;
  // Cleared explicitly because the source font may itself be underlined, which would make the two
  // copies look alike.
  lf.lfUnderline = FALSE;
  s->hfontNormal = CreateFontIndirectW(&lf);
  lf.lfUnderline = TRUE;
  s->hfontUnderline = CreateFontIndirectW(&lf);
}

// Allocates the state from the private heap, fills in the defaults and attaches it to the window.
// Returns null on failure, with nothing left behind.
HyperlinkState* CreateState(HWND hwnd) {
  void* block = PrivateAlloc(sizeof(HyperlinkState));
  if (block == nullptr) return nullptr;
  // Placement new runs the constructors of the string members inside the raw block. For that
  // reason the destructor has to be called by hand before the block is freed.
  auto* s = new (block) HyperlinkState{};
  s->hwnd = hwnd;
  s->iColorNormal = kLinkColorNormal;
  s->iColorVisited = kLinkColorVisited;
  s->iColorHover = kLinkColorHover;
  s->nUnderline = kUnderlineWhileHovering;
  s->strTarget = kDefaultHyperlinkTarget;
  // Without the property no later message could find the block, so it is undone here and
  // WM_NCCREATE fails.
  if (!SetPropW(hwnd, kHyperlinkProperty, s)) {
    s->~HyperlinkState();
    PrivateFree(block);
    return nullptr;
  }
  return s;
}

// Releases what the state owns: timer, fonts, cursors, strings and finally the block.
void DestroyState(HWND hwnd, HyperlinkState* s) {
  if (s->idTimer != 0) KillTimer(hwnd, s->idTimer);
  FreeFonts(s);
  DestroyClassCursors(&s->hcurHover, &s->hcurPressed);
  // The property goes before the block is freed. Messages that arrive after WM_DESTROY then find
  // no state and go to the default procedure instead of reading freed memory.
  RemovePropW(hwnd, kHyperlinkProperty);
  s->~HyperlinkState();
  PrivateFree(s);
}

bool Inside(const HyperlinkState* s, POINT p) { return PtInRect(&s->rcClient, p) != FALSE; }

// Does nothing when the value is unchanged, so a stream of mouse moves causes one repaint at most
// on entering.
void SetHover(HWND hwnd, HyperlinkState* s, BOOL hover) {
  if (s->fHover == hover) return;
  s->fHover = hover;
  if (LookFollowsHover(s)) Repaint(hwnd);
}

// While the button is down the capture also delivers moves from outside the link, so the position
// has to be tested. Without a press, a move arrives because the pointer is over the window, and
// the first one starts the hover and its timer.
void OnMouseMove(HWND hwnd, HyperlinkState* s, POINT p) {
  if (s->fPressed) {
    SetHover(hwnd, s, Inside(s, p) ? TRUE : FALSE);
    // Back over the link after a tick ended the hover: the ticks watch it again, or the
    // hover look would stay after the release.
    if (s->fHover && s->idTimer == 0) s->idTimer = SetTimer(hwnd, kHyperlinkHoverTimer, kHyperlinkHoverMs, nullptr);
    return;
  }
  if (s->fHover) return;
  SetHover(hwnd, s, TRUE);
  s->idTimer = SetTimer(hwnd, kHyperlinkHoverTimer, kHyperlinkHoverMs, nullptr);
}

// Ends the hover by polling: each tick compares the pointer with the client rectangle and, once it
// is outside, stops the timer and clears the hover. While it is inside, the timer keeps running.
void OnTimer(HWND hwnd, HyperlinkState* s) {
  const DWORD pos = GetMessagePos();
  // The position packs two signed 16-bit screen coordinates. The SHORT casts keep negative values,
  // found on monitors left of or above the primary one: 0xFFF6 reads as -10, not 65526.
  POINT p{SHORT(LOWORD(pos)), SHORT(HIWORD(pos))};
  ScreenToClient(hwnd, &p);
  if (Inside(s, p)) return;
  KillTimer(hwnd, kHyperlinkHoverTimer);
  // Zero means that no timer runs; OnMouseMove relies on it to decide whether to start one again
  // during a press.
  s->idTimer = 0;
  SetHover(hwnd, s, FALSE);
}

void OnButtonDown(HWND hwnd, HyperlinkState* s) {
  SetCursor(s->hcurPressed);
  // The capture makes the release reach this window even if the pointer has left it, so fPressed
  // is cleared in OnButtonUp.
  SetCapture(hwnd);
  if (GetFocus() != hwnd && (s->nStyle & HLS_NOFOCUS) == 0) SetFocus(hwnd);
  s->fPressed = TRUE;
}

// A click needs a press and a release on the link; dragging off before letting go cancels it. The
// parent gets NM_CLICK, and HyperlinkOnNotify does the opening.
void OnButtonUp(HWND hwnd, HyperlinkState* s, POINT p) {
  SetCursor(s->hcurHover);
  if (!s->fPressed) return;
  ReleaseCapture();
  s->fPressed = FALSE;
  if (!Inside(s, p)) return;
  NMHDR click{};
  click.hwndFrom = hwnd;
  click.idFrom = UINT_PTR(GetDlgCtrlID(hwnd));
  click.code = UINT(NM_CLICK);
  // Sent synchronously, and the state is not touched afterwards, since the handler may open the
  // target and the window may be gone on return.
  SendMessageW(GetParent(hwnd), WM_NOTIFY, click.idFrom, reinterpret_cast<LPARAM>(&click));
}

// Draws background, text and focus rectangle in one pass. Disabled takes precedence over hover,
// hover over visited, and visited over normal.
void Paint(HWND hwnd, HyperlinkState* s) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  RECT rc = s->rcClient;
  // Fills the whole client area, either with the page's theme or with the button face colour. This
  // is needed because WM_ERASEBKGND does no erasing.
  if (!(IsPageThemed(hwnd) && DrawPageThemeBackground(hwnd, dc, &rc)))
    FillRect(dc, &rc, GetSysColorBrush(COLOR_BTNFACE));
  const bool enabled = IsWindowEnabled(hwnd) != FALSE;
  HFONT font = Underlined(s, enabled) ? s->hfontUnderline : s->hfontNormal;
  HGDIOBJ oldFont = font != nullptr ? SelectObject(dc, font) : nullptr;
  const int oldMode = SetBkMode(dc, TRANSPARENT);
  const UINT format = DT_CENTER | DT_VCENTER | DT_SINGLELINE;
  std::u16string text = s->strText.c_str();
  // The disabled look is embossed: a highlight copy one pixel right and down, then the
  // shadow-coloured text on top from the shared DrawTextW call below.
  if (!enabled) {
    RECT shifted = rc;
    OffsetRect(&shifted, 1, 1);
    SetTextColor(dc, GetSysColor(COLOR_BTNHIGHLIGHT));
    DrawTextW(dc, text.c_str(), int(text.size()), &shifted, format);
    SetTextColor(dc, GetSysColor(COLOR_BTNSHADOW));
  } else if (s->fHover && s->fHoverColor) {
    SetTextColor(dc, HyperlinkColor(s->iColorHover, kLinkRoleHover));
  } else if (s->fVisited) {
    SetTextColor(dc, HyperlinkColor(s->iColorVisited, kLinkRoleVisited));
  } else {
    SetTextColor(dc, HyperlinkColor(s->iColorNormal, kLinkRoleNormal));
  }
  DrawTextW(dc, text.c_str(), int(text.size()), &rc, format);
  if (s->fFocus) DrawFocusRect(dc, &s->rcClient);
  SetBkMode(dc, oldMode);
  // The original font goes back into the device context before painting ends, so that the link's
  // own font is not left selected when it is deleted later.
  if (oldFont != nullptr) SelectObject(dc, oldFont);
  EndPaint(hwnd, &ps);
}

LRESULT OnCreate(HWND hwnd, HyperlinkState* s, const CREATESTRUCTW* cs) {
  // The style is copied once at creation; later changes to the window's style do not reach the
  // focus and default-button tests.
  s->nStyle = DWORD(cs->style);
  WCHAR text[1024] = {};
  // The default procedure has already stored the title during WM_NCCREATE. At most 1023 characters
  // are taken here, while WM_SETTEXT takes the text at full length.
  GetWindowTextW(hwnd, text, int(std::size(text)));
  s->strText = text;
  GetClientRect(hwnd, &s->rcClient);
  HWND parent = GetParent(hwnd);
  // The link starts with the parent's font; a WM_SETFONT that follows replaces these copies.
  TakeFont(s, parent != nullptr ? reinterpret_cast<HFONT>(SendMessageW(parent, WM_GETFONT, 0, 0)) : nullptr);
  LoadClassCursors(&s->hcurHover, &s->hcurPressed);
  return 0;
}

bool IsHexDigit(char16_t c) {
  return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char16_t a = text[i], b = prefix[i];
    if (a >= u'A' && a <= u'Z') a = char16_t(a - u'A' + u'a');
    if (a != b) return false;
  }
  return true;
}

bool EndsWithNoCase(std::u16string_view text, std::u16string_view suffix) {
  return text.size() >= suffix.size() && StartsWithNoCase(text.substr(text.size() - suffix.size()), suffix);
}

// The command line the ".htm" class opens documents with, cut before its "%1"; empty when
// the registry does not give one.
std::u16string HtmCommand() {
  // Reads the default value of a key under HKEY_CLASSES_ROOT. A missing key, a type other than
  // REG_SZ or a size outside the limits gives an empty string.
  auto value = [](const std::u16string& key) {
    std::u16string out;
    HKEY h = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return out;
    DWORD type = 0, cb = 0;
    if (RegQueryValueExW(h, nullptr, nullptr, &type, nullptr, &cb) == ERROR_SUCCESS && type == REG_SZ &&
        cb >= sizeof(WCHAR) && cb <= 0x10000) {
      // One extra zero character ends the string even when the stored value has no terminator.
      std::vector<WCHAR> buf(cb / sizeof(WCHAR) + 1, 0);
      if (RegQueryValueExW(h, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &cb) == ERROR_SUCCESS)
        out = buf.data();
    }
    RegCloseKey(h);
    return out;
  };
  const std::u16string fileType = value(u".htm");
  if (fileType.empty()) return {};
  std::u16string command = value(fileType + u"\\shell\\open\\command");
  // The quoted placeholder is looked for first, so that its opening quote is cut too: "app.exe"
  // "%1" leaves "app.exe" and a blank. Anything behind the placeholder is dropped, and a command
  // without one is used whole.
  size_t cut = command.find(u"\"%1\"");
  if (cut == std::u16string::npos) cut = command.find(u"%1");
  if (cut != std::u16string::npos) command.resize(cut);
  return command;
}

// Runs the ".htm" command with the target; above 32 when it started.
UINT OpenWithHtmCommand(const std::u16string& target) {
  std::u16string line = HtmCommand();
  if (line.empty()) return 0;
  // A target with a blank stays one argument.
  line += target.find(u' ') == std::u16string::npos ? u" " + target : u" \"" + target + u"\"";
  BOOL lossy = FALSE;
  // This first call measures the ANSI length, terminator included, and reports whether a character
  // had to be replaced.
  const int n = WideCharToMultiByte(CP_ACP, 0, line.c_str(), -1, nullptr, 0, nullptr, &lossy);
  if (n <= 0 || lossy) return 0;  // a line the code page cannot carry would name something else
  std::vector<char> ansi(size_t(n), 0);
  WideCharToMultiByte(CP_ACP, 0, line.c_str(), -1, ansi.data(), n, nullptr, nullptr);
  return WinExec(ansi.data(), SW_SHOW);
}

// An installed hook takes over the lookup completely; otherwise the string comes from the sheet's
// resource module. Callers allow for a null result.
LPCWSTR ItemText(SheetState* state, const ItemRecord* item, DWORD id) {
  if (RuntimeHooks().pfnLoadItemText != nullptr) return RuntimeHooks().pfnLoadItemText(state, item, id);
  return GetSheetStringBuf(state, state->hResourceModule, id, 0);
}

}  // namespace

// ---------------------------------------------------------------- colours and configuration

COLORREF HyperlinkColor(LONG index, HyperlinkColorRole role) {
  // Numbers from 0 count through the HTML keywords and then on into the system colours, so
  // kHtmlColorKeywords itself is ActiveBorder. A negative or too large number falls through to the
  // fixed colour of the role.
  if (index >= 0 && index < kHtmlColorKeywords) return kHtmlColors[size_t(index)].rgb;
  if (index >= kHtmlColorKeywords && index < kLinkColorCount)
    return GetSysColor(kSystemColors[size_t(index - kHtmlColorKeywords)].index);
  switch (role) {
    case kLinkRoleVisited: return RGB(128, 0, 128);
    case kLinkRoleHover: return RGB(255, 0, 0);
    default: return RGB(0, 0, 255);
  }
}

// Reads up to five comma-separated numbers in the order of the fields array; a semicolon or the
// end of the text stops it. Fields not given keep their defaults. For "5,-1,,1" the normal colour
// is 5, the visited colour -1, the hover colour stays at its default, the hover flag is 1 and the
// underline mode stays at its default.
HyperlinkConfig ParseHyperlinkConfig(LPCWSTR text) {
  HyperlinkConfig config;
  if (text == nullptr) return config;
  LONG* fields[] = {&config.iColorNormal, &config.iColorVisited, &config.iColorHover, &config.fHoverColor,
                    &config.nUnderline};
  const char16_t* p = text;
  for (LONG* field : fields) {
    while (*p == u' ') ++p;
    if (*p == 0 || *p == u';') break;
    const bool negative = *p == u'-';
    if (negative) ++p;
    int64_t value = 0;
    bool digits = false;
    // Capping at 2147483648 after each digit keeps the next multiplication far from overflow,
    // however long the number. The cap lies one above the positive limit so that the negative
    // limit can still be reached.
    for (; *p >= u'0' && *p <= u'9'; ++p, digits = true)
      value = std::min<int64_t>(value * 10 + (*p - u'0'), int64_t(INT32_MAX) + 1);
    // A field without digits, such as "-" or "abc", leaves the default alone. "3000000000" becomes
    // 2147483647 and "-3000000000" becomes -2147483648; text after the digits is skipped up to the
    // next separator.
    if (digits) *field = LONG(std::clamp<int64_t>(negative ? -value : value, INT32_MIN, INT32_MAX));
    while (*p != 0 && *p != u',' && *p != u';') ++p;
    if (*p != u',') break;
    ++p;
  }
  return config;
}

// Accepts two kinds of target: an http or https address, or the full path of an existing document
// file. Null, empty, relative, other-scheme and over-long texts give FALSE.
BOOL IsOpenableTarget(LPCWSTR target) {
  if (target == nullptr || *target == 0) return FALSE;
  const std::u16string_view t(target);
  if (t.size() > 2048) return FALSE;
  if (StartsWithNoCase(t, u"http://") || StartsWithNoCase(t, u"https://")) {
    const size_t host = t.find(u"//") + 2;
    if (host >= t.size() || t[host] == u'/') return FALSE;
    // The whole address must be printable ASCII without blanks, quotes or backslashes. A percent
    // sign needs two hex digits behind it: "%20" passes, "%2" at the end does not.
    for (size_t i = 0; i < t.size(); ++i) {
      const char16_t c = t[i];
      if (c <= u' ' || c >= 0x7F || c == u'"' || c == u'\\') return FALSE;
      if (c == u'%' && !(i + 2 < t.size() && IsHexDigit(t[i + 1]) && IsHexDigit(t[i + 2]))) return FALSE;
    }
    return TRUE;
  }
  // A document: a full path ("X:\" or "\\server\") of an existing HTML, PDF or text file.
  const bool drive = t.size() > 3 && ((t[0] >= u'A' && t[0] <= u'Z') || (t[0] >= u'a' && t[0] <= u'z')) &&
                     t[1] == u':' && t[2] == u'\\';
  const bool unc = t.size() > 2 && t[0] == u'\\' && t[1] == u'\\';
  if (!drive && !unc) return FALSE;
  // Quotes are refused here, which matters later: OpenWithHtmCommand puts a path with blanks
  // between quotes, and a quote inside it would end the argument early.
  for (char16_t c : t)
    if (c < u' ' || c == u'"' || c == u'%' || c == u'*' || c == u'?' || c == u'<' || c == u'>' || c == u'|')
      return FALSE;
  // The search starts at index 2 to pass over the drive's own colon at index 1.
  if (t.find(u':', 2) != std::u16string_view::npos) return FALSE;  // no alternate streams
  bool document = false;
  for (std::u16string_view ext : {u".htm", u".html", u".pdf", u".txt"}) document = document || EndsWithNoCase(t, ext);
  if (!document) return FALSE;
  // The file must exist at the moment of the call, and a directory whose name ends in ".htm" is
  // refused.
  const DWORD attributes = GetFileAttributesW(target);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Null for a null window, for one without the property, and for a link already past WM_DESTROY.
HyperlinkState* GetHyperlinkState(HWND hwnd) { return hwnd != nullptr ? StateOf(hwnd) : nullptr; }

// Takes the numbers unchecked, because HyperlinkColor and Underlined handle those out of range.
// The target is not checked here either but on opening. The visited mark stays as it was.
void ConfigureHyperlink(HWND hwnd, const HyperlinkConfig& config, LPCWSTR target) {
  HyperlinkState* s = GetHyperlinkState(hwnd);
  if (s == nullptr) return;
  s->iColorNormal = config.iColorNormal;
  s->iColorVisited = config.iColorVisited;
  s->iColorHover = config.iColorHover;
  s->fHoverColor = config.fHoverColor;
  s->nUnderline = config.nUnderline;
  s->strTarget = target != nullptr && *target != 0 ? target : kDefaultHyperlinkTarget;
  Repaint(hwnd);
}

// Opens the stored target and returns TRUE once a program was started. The visited mark and its
// colour are set on success alone.
BOOL OpenHyperlinkTarget(HWND hwnd) {
  HyperlinkState* s = GetHyperlinkState(hwnd);
  if (s == nullptr) return FALSE;
  // A copy, because the state and its string can disappear with the window while the program
  // starts.
  const std::u16string target = s->strTarget.c_str();
  if (!IsOpenableTarget(target.c_str())) return FALSE;
  INT_PTR result = reinterpret_cast<INT_PTR>(ShellExecuteW(hwnd, u"open", target.c_str(), nullptr, nullptr, SW_SHOW));
  // ShellExecuteW reports success by a value above 32. Anything else leads to a second try with
  // the command registered for ".htm" files.
  if (result <= 32) result = INT_PTR(OpenWithHtmCommand(target));
  if (result <= 32) return FALSE;
  s = GetHyperlinkState(hwnd);  // the window may have gone while the program started
  if (s == nullptr) return TRUE;
  s->fVisited = TRUE;
  Repaint(hwnd);
  return TRUE;
}

// ---------------------------------------------------------------- the window class

LRESULT CALLBACK HyperlinkWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // The state has to exist before the default procedure completes WM_NCCREATE; returning FALSE
  // cancels the creation of the window.
  if (msg == WM_NCCREATE && StateOf(hwnd) == nullptr && CreateState(hwnd) == nullptr) return FALSE;
  HyperlinkState* s = StateOf(hwnd);
  // Messages before WM_NCCREATE and after WM_DESTROY arrive without a state and must not reach the
  // code below.
  if (s == nullptr) return msg == WM_GETDLGCODE ? 0 : DefWindowProcW(hwnd, msg, wParam, lParam);
  const bool newShell = NewShell();
  // Unpacked for each message, but meaningful for the mouse messages alone. The signed casts
  // matter during capture, when positions left of or above the link are negative.
  const POINT point{SHORT(LOWORD(DWORD(lParam))), SHORT(HIWORD(DWORD(lParam)))};
  switch (msg) {
    case WM_CREATE: return OnCreate(hwnd, s, reinterpret_cast<const CREATESTRUCTW*>(lParam));
    case WM_SETTEXT: {
      const std::u16string text = lParam != 0 ? reinterpret_cast<LPCWSTR>(lParam) : u"";
      // Setting the same text again causes no repaint.
      if (text != s->strText.c_str()) {
        s->strText = text.c_str();
        Repaint(hwnd);
      }
      return TRUE;
    }
    case WM_SETFONT:
      TakeFont(s, reinterpret_cast<HFONT>(wParam));
      if (LOWORD(lParam) != 0) Repaint(hwnd);
      return 0;
    case WM_SIZE: GetClientRect(hwnd, &s->rcClient); return 0;
    case WM_ENABLE: Repaint(hwnd); return 0;
    // Claims the background as erased, since Paint covers the whole client area; erasing first
    // would make the link flicker.
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: Paint(hwnd, s); return 0;
    case WM_GETDLGCODE:
      if (!newShell) return DLGC_STATIC;
      // DLGC_WANTCHARS makes the dialog manager pass characters on, which the space key handling
      // in WM_CHAR depends on.
      return DLGC_BUTTON | DLGC_WANTCHARS | ((s->nStyle & HLS_DEFPUSHBUTTON) ? DLGC_DEFPUSHBUTTON : 0);
    case WM_DESTROY: DestroyState(hwnd, s); return 0;
    default: break;
  }
  if (newShell) {
    switch (msg) {
      case WM_SETFOCUS:
      case WM_KILLFOCUS:
        // With HLS_NOFOCUS, fFocus stays unset and no focus rectangle is drawn.
        if ((s->nStyle & HLS_NOFOCUS) == 0) {
          s->fFocus = msg == WM_SETFOCUS;
          Repaint(hwnd);
        }
        return 0;
      // Returning TRUE ends the cursor processing, so the class cursor does not replace the one
      // set here.
      case WM_SETCURSOR: SetCursor(s->hcurHover); return TRUE;
      case WM_CHAR:
        // Calls the opening function directly, without sending NM_CLICK to the page.
        if (wParam == u' ') OpenHyperlinkTarget(hwnd);
        return 0;
      case WM_MOUSEMOVE: OnMouseMove(hwnd, s, point); return 0;
      case WM_LBUTTONDOWN: OnButtonDown(hwnd, s); return 0;
      case WM_LBUTTONUP: OnButtonUp(hwnd, s, point); return 0;
      case WM_TIMER:
        if (wParam == kHyperlinkHoverTimer) OnTimer(hwnd, s);
        return 0;
      default: break;
    }
  } else {
    switch (msg) {
      // These messages are swallowed, so the link shows no hover and accepts neither focus
      // handling, clicks nor keys.
      case WM_SETFOCUS: case WM_KILLFOCUS: case WM_SETCURSOR: case WM_CHAR: case WM_MOUSEMOVE:
      case WM_LBUTTONDOWN: case WM_LBUTTONUP: case WM_TIMER:
        return 0;
      default: break;
    }
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

BOOL WINAPI RegisterHyperlinkClass(HMODULE module, LPCWSTR prefix) {
  return RegisterCoreWindowClass(module, prefix, kHyperlinkSuffix, HyperlinkWndProc,
                                 reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1));
}

BOOL WINAPI UnregisterHyperlinkClass(HMODULE module, LPCWSTR prefix) {
  return UnregisterCoreWindowClass(module, prefix, kHyperlinkSuffix);
}

// ---------------------------------------------------------------- control type 46

void WINAPI HyperlinkInitItem(HWND hwndPage, const ItemRecord* item, SheetState* state, BOOL fFirst) {
  if (!fFirst) {
    HyperlinkUpdateItem(hwndPage, item, state);
    return;
  }
  HWND link = GetDlgItem(hwndPage, int(item->dwControlId));
  if (link == nullptr) return;
  ResolveHashText(link, state);
  const auto* options = static_cast<const ItemOption*>(item->pOptions);
  if (options == nullptr || item->dwOptionCount == 0) {
    // Without options the link gets the default look, and the null target selects the default one.
    ConfigureHyperlink(link, HyperlinkConfig{}, nullptr);
    return;
  }
  // Copied before the target is loaded, so the configuration does not depend on the returned
  // buffer surviving a second ItemText call.
  const std::u16string config = [&] {
    LPCWSTR text = ItemText(state, item, DWORD(options[0].lValue));
    return std::u16string(text != nullptr ? text : u"");
  }();
  std::u16string target;
  if (item->dwOptionCount > 1) {
    LPCWSTR text = ItemText(state, item, DWORD(options[1].lValue));
    if (text != nullptr) target = text;
  }
  // A missing or unloadable target string arrives here empty, and ConfigureHyperlink replaces it
  // with the default.
  ConfigureHyperlink(link, ParseHyperlinkConfig(config.c_str()), target.c_str());
}

// With the new-shell flag set, the item's conditions decide the control's state. Otherwise the
// link is disabled whatever they say, in line with the window procedure ignoring input.
void WINAPI HyperlinkUpdateItem(HWND hwndPage, const ItemRecord* item, SheetState* state) {
  if (NewShell()) {
    ApplyItemConditions(hwndPage, item, state);
    return;
  }
  if (HWND link = GetDlgItem(hwndPage, int(item->dwControlId))) EnableWindow(link, FALSE);
}

// Receives the NM_CLICK that OnButtonUp sends. A page passes notifications from several controls,
// so the sender must be this item's own window. The result is 0 even when opening fails.
int WINAPI HyperlinkOnNotify(HWND hwndPage, const ItemRecord* item, SheetState*, NMHDR* header) {
  if (header == nullptr || header->code != UINT(NM_CLICK)) return 0;
  HWND link = GetDlgItem(hwndPage, int(item->dwControlId));
  if (link == nullptr || header->hwndFrom != link) return 0;
  OpenHyperlinkTarget(link);
  return 0;
}

void FillHyperlinkType(ControlTypeDescriptor* type) {
  // Slot numbers count from 1 and the array from 0, so slot 1 goes to pfnSlot[0]. Slots not named
  // below keep what the caller put in them.
  auto set = [&](int slot, FARPROC fn) { type->pfnSlot[slot - 1] = fn; };
  set(kSlotInitItem, qz::ProcOf(HyperlinkInitItem));
  set(kSlotUpdateItem, qz::ProcOf(HyperlinkUpdateItem));
  set(kSlotOnNotify, qz::ProcOf(HyperlinkOnNotify));
  set(kSlotRegisterWindowClass, qz::ProcOf(RegisterHyperlinkClass));
  set(kSlotUnregisterWindowClass, qz::ProcOf(UnregisterHyperlinkClass));
}

}  // namespace uicore
