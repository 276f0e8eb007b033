// Menus, the system menu and a person's choice routed to the window; CBT hooks on
// windows, dialogs and message boxes; the caret and grey text.
#include <gtest/gtest.h>
#include <qz/platform.h>
#include <qz/user.h>
#include <windows.h>
#include <wingdi.h>

#include <commdlg.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Drives menu, hook, caret and drawing calls and checks their return values, the messages they
// send and the pixels they leave. Window and hook procedures are not handed a test's locals, so
// they report through globals: CommandProc fills this list of message and wParam pairs, and
// LoggingCbt fills g_cbt. CommandWindow empties the list and the hook test resets its log and
// counter first, so earlier entries do not count. Later indexes and counts depend on the order of
// the steps before them.
std::vector<std::pair<UINT, WPARAM>> g_commands;

// Records the message and still passes it on, so the default handling of SC_CLOSE can end the
// window.
LRESULT CALLBACK CommandProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_SYSCOMMAND || msg == WM_COMMAND) g_commands.emplace_back(msg, wParam);
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

HWND CommandWindow() {
  WNDCLASSW wc{};
  wc.lpfnWndProc = CommandProc;
  wc.lpszClassName = u"QzMenuTestWindow";
  RegisterClassW(&wc);
  g_commands.clear();
  return CreateWindowExW(0, u"QzMenuTestWindow", u"Menus", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr,
                         nullptr, nullptr);
}

// The zeroed buffer makes an item without text come back as an empty string; longer texts are cut
// to 63 characters.
std::u16string ItemText(HMENU menu, UINT which, UINT flags) {
  WCHAR text[64] = {};
  GetMenuStringW(menu, which, text, 64, flags);
  return text;
}

TEST(Menus, ItemsKeepTheirStateAndAreFoundInSubmenus) {
  HMENU bar = CreateMenu();
  HMENU popup = CreatePopupMenu();
  ASSERT_TRUE(AppendMenuW(popup, MF_STRING | MF_CHECKED, 301, u"Help H&ints"));
  ASSERT_TRUE(AppendMenuW(popup, MF_STRING, 303, u"Third"));
  ASSERT_TRUE(InsertMenuW(popup, 303, MF_BYCOMMAND | MF_STRING, 302, u"&Messages"));  // before 303
  ASSERT_TRUE(AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(popup), u"&Options"));
  // The separator takes position 0 and pushes the popup to position 1, which the lookups by
  // position below rely on.
  ASSERT_TRUE(InsertMenuW(bar, 0, MF_BYPOSITION | MF_SEPARATOR, 0, nullptr));

  EXPECT_EQ(GetMenuItemCount(bar), 2);
  EXPECT_EQ(GetMenuItemCount(popup), 3);
  EXPECT_EQ(GetMenuItemID(popup, 1), 302u);
  EXPECT_EQ(GetMenuItemID(bar, 1), UINT(-1));  // a popup has no id
  EXPECT_EQ(GetSubMenu(bar, 1), popup);
  EXPECT_EQ(ItemText(bar, 302, MF_BYCOMMAND), u"&Messages");
  EXPECT_EQ(GetMenuState(bar, 0, MF_BYPOSITION) & MF_SEPARATOR, UINT(MF_SEPARATOR));
  // A popup's state carries its item count in the high byte.
  EXPECT_EQ(GetMenuState(bar, 1, MF_BYPOSITION), (3u << 8) | MF_POPUP);

  // Check and enable answer the previous state; by command they reach into the submenu.
  EXPECT_EQ(CheckMenuItem(bar, 301, MF_BYCOMMAND | MF_UNCHECKED), DWORD(MF_CHECKED));
  EXPECT_EQ(CheckMenuItem(bar, 302, MF_BYCOMMAND | MF_CHECKED), DWORD(MF_UNCHECKED));
  EXPECT_EQ(EnableMenuItem(bar, 303, MF_BYCOMMAND | MF_GRAYED), MF_ENABLED);
  // Position 2 is item 303, greyed through the bar one line earlier, so its previous state is
  // MF_GRAYED.
  EXPECT_EQ(EnableMenuItem(popup, 2, MF_BYPOSITION | MF_ENABLED), MF_GRAYED);
  EXPECT_EQ(GetMenuState(popup, 301, MF_BYCOMMAND), UINT(MF_UNCHECKED));
  EXPECT_EQ(GetMenuState(popup, 1, MF_BYPOSITION), UINT(MF_CHECKED));
  // Items that are not there.
  EXPECT_EQ(CheckMenuItem(bar, 999, MF_CHECKED), DWORD(-1));
  EXPECT_EQ(EnableMenuItem(bar, 999, MF_GRAYED), -1);
  EXPECT_EQ(GetMenuState(bar, 7, MF_BYPOSITION), UINT(-1));
  // The popup holds positions 0 to 2, so 3 is the first one past its end.
  EXPECT_EQ(GetMenuItemID(popup, 3), UINT(-1));
  EXPECT_FALSE(AppendMenuW(bar, MF_POPUP, 12345, u"not a menu"));

  // Destroying the bar destroys its submenus.
  ASSERT_TRUE(DestroyMenu(bar));
  EXPECT_FALSE(IsMenu(bar));
  EXPECT_FALSE(IsMenu(popup));
  EXPECT_EQ(GetMenuItemCount(popup), -1);
  EXPECT_FALSE(DestroyMenu(bar));
}

// Templates as the resource compiler writes them: the plain format and the extended one.
TEST(Menus, TemplatesLoadAndBadTemplatesAreRefused) {
  // Two zero header words, then the items. An ordinary item is flags, id and zero-terminated text;
  // a popup has no id word, and its children follow its text.
  std::vector<WORD> plain = {0, 0};
  auto add = [&](std::vector<WORD>& t, std::u16string_view s) {
    for (char16_t c : s) t.push_back(WORD(c));
    t.push_back(0);
  };
  plain.insert(plain.end(), {MF_POPUP});
  add(plain, u"&File");
  plain.insert(plain.end(), {MF_CHECKED, 301});
  add(plain, u"Help H&ints");
  plain.insert(plain.end(), {0, 0});
  add(plain, u"");  // separator
  // MF_END marks the last item of its own level: here it closes the popup, and on item 40 it
  // closes the bar.
  plain.insert(plain.end(), {MF_END | MF_GRAYED, 302});
  add(plain, u"&Messages");
  plain.insert(plain.end(), {MF_END, 40});
  add(plain, u"E&xit");
  HMENU menu = LoadMenuIndirectW(plain.data());
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(GetMenuItemCount(menu), 2);
  HMENU file = GetSubMenu(menu, 0);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(GetMenuItemCount(file), 3);
  EXPECT_EQ(GetMenuState(file, 301, MF_BYCOMMAND), UINT(MF_CHECKED));
  EXPECT_EQ(GetMenuState(file, 1, MF_BYPOSITION), UINT(MF_SEPARATOR));
  EXPECT_EQ(GetMenuState(file, 302, MF_BYCOMMAND), UINT(MF_GRAYED));
  EXPECT_EQ(ItemText(menu, 40, MF_BYCOMMAND), u"E&xit");
  DestroyMenu(menu);

  // Extended: type, state, id, flags (0x80 last, 0x01 popup), text, DWORD-aligned.
  std::vector<BYTE> ex = {1, 0, 4, 0, 0, 0, 0, 0};
  // Appends the low byte first: 301 is 0x12D and becomes 2D 01 00 00.
  auto dword = [&](DWORD v) {
    for (int i = 0; i < 4; ++i) ex.push_back(BYTE(v >> (8 * i)));
  };
  // Pads after the text so that the next item starts on a multiple of four. The first item runs
  // from offset 8 through 14 bytes of fields and 8 of text to 30, and two zeros bring it to 32.
  auto text = [&](std::u16string_view s) {
    for (char16_t c : s) ex.push_back(BYTE(c)), ex.push_back(BYTE(c >> 8));
    ex.push_back(0), ex.push_back(0);
    while (ex.size() % 4 != 0) ex.push_back(0);
  };
  dword(0), dword(MF_CHECKED), dword(301), ex.push_back(0), ex.push_back(0), text(u"One");
  dword(0), dword(0), dword(302), ex.push_back(0x80), ex.push_back(0), text(u"Two");
  menu = LoadMenuIndirectW(ex.data());
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(GetMenuItemCount(menu), 2);
  EXPECT_EQ(GetMenuState(menu, 301, MF_BYCOMMAND), UINT(MF_CHECKED));
  EXPECT_EQ(ItemText(menu, 302, MF_BYCOMMAND), u"Two");
  DestroyMenu(menu);

  // An unknown version, and a resource name that is not there.
  std::vector<WORD> bad = {7, 0, MF_END, 1, 0};
  EXPECT_EQ(LoadMenuIndirectW(bad.data()), nullptr);
  EXPECT_EQ(LoadMenuW(nullptr, MAKEINTRESOURCEW(31999)), nullptr);
}

TEST(Menus, SystemMenuAndMenuBarRouteAPersonsChoice) {
  HWND w = CommandWindow();
  ASSERT_NE(w, nullptr);
  HMENU system = GetSystemMenu(w, FALSE);
  ASSERT_NE(system, nullptr);
  EXPECT_EQ(GetSystemMenu(w, FALSE), system);  // the window keeps its copy
  EXPECT_NE(GetMenuState(system, SC_CLOSE, MF_BYCOMMAND), UINT(-1));
  HMENU extra = CreatePopupMenu();
  AppendMenuW(extra, MF_STRING, 301, u"Tips");
  AppendMenuW(extra, MF_STRING | MF_GRAYED, 303, u"Third");
  AppendMenuW(system, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(system, MF_POPUP, reinterpret_cast<UINT_PTR>(extra), u"Popup");

  HMENU bar = CreateMenu();
  AppendMenuW(bar, MF_STRING, 40, u"&Go");
  ASSERT_TRUE(SetMenu(w, bar));
  EXPECT_EQ(GetMenu(w), bar);

  // Item 301 hangs below the system menu and so arrives as WM_SYSCOMMAND; item 40 is in the menu
  // bar and arrives as WM_COMMAND.
  EXPECT_TRUE(qz::user::ChooseMenuItem(w, 301));
  EXPECT_TRUE(qz::user::ChooseMenuItem(w, 40));
  EXPECT_FALSE(qz::user::ChooseMenuItem(w, 303));  // greyed
  EXPECT_FALSE(qz::user::ChooseMenuItem(w, 77));
  // Two entries for four choices: the greyed and the unknown item sent no command.
  ASSERT_EQ(g_commands.size(), 2u);
  EXPECT_EQ(g_commands[0], std::make_pair(UINT(WM_SYSCOMMAND), WPARAM(301)));
  EXPECT_EQ(g_commands[1], std::make_pair(UINT(WM_COMMAND), WPARAM(40)));

  // Reverting drops the copy; a child window has no menu bar.
  EXPECT_EQ(GetSystemMenu(w, TRUE), nullptr);
  EXPECT_FALSE(IsMenu(system));
  EXPECT_FALSE(IsMenu(extra));
  HWND child = CreateWindowExW(0, u"Static", u"", WS_CHILD, 0, 0, 5, 5, w, nullptr, nullptr, nullptr);
  EXPECT_FALSE(SetMenu(child, bar));

  // Close from the system menu ends the window, and the menus go with it.
  GetSystemMenu(w, FALSE);
  EXPECT_TRUE(qz::user::ChooseMenuItem(w, SC_CLOSE));
  EXPECT_FALSE(IsWindow(w));
  // The bar was attached with SetMenu, so the window destroys it; the test must not destroy it
  // again.
  EXPECT_FALSE(IsMenu(bar));
}

// ------------------------------------------------------------ hooks

struct CbtLog {
  std::vector<std::pair<int, std::u16string>> events;  // code, class of the window
  // LoggingCbt needs its own handle to call the next hook.
  HHOOK hook = nullptr;
  // Makes LoggingCbt answer 1 to the creation of a Static window, which refuses it.
  bool refuseStatics = false;
};
CbtLog g_cbt;
int g_secondHookCalls = 0;

LRESULT CALLBACK LoggingCbt(int code, WPARAM wParam, LPARAM lParam) {
  WCHAR cls[32] = {};
  if (code == HCBT_CREATEWND) {
    auto* cbt = reinterpret_cast<CBT_CREATEWNDW*>(lParam);
    LPCWSTR name = cbt->lpcs->lpszClass;
    // A class may be given as an atom, a small number in place of a pointer, and must not be read
    // as text. At most 31 characters of two bytes are copied, which leaves the terminator in
    // place.
    if (reinterpret_cast<ULONG_PTR>(name) > 0xFFFF) std::memcpy(cls, name, std::min<size_t>(31, std::char_traits<char16_t>::length(name)) * 2);
    g_cbt.events.emplace_back(code, cls);
    // Returns after logging, so a refused window is still in the log, but the older hook does not
    // hear of it.
    if (g_cbt.refuseStatics && std::u16string(cls) == u"Static") return 1;
  } else {
    g_cbt.events.emplace_back(code, u"");
  }
  return CallNextHookEx(g_cbt.hook, code, wParam, lParam);
}

// Installed first and so called last; it ends the chain, and its 0 allows the action.
LRESULT CALLBACK CountingCbt(int, WPARAM, LPARAM) {
  ++g_secondHookCalls;
  return 0;
}

// An empty cls matches every class. Events other than creation are logged without a class, so they
// can be counted only that way.
int Count(int code, std::u16string_view cls) {
  int n = 0;
  for (auto& [c, name] : g_cbt.events) n += c == code && (cls.empty() || name == cls);
  return n;
}

TEST(Hooks, CbtHearsWindowsDialogsAndMessageBoxesAndMayRefuse) {
  g_cbt = CbtLog{};
  g_secondHookCalls = 0;
  // The hook installed last is called first, so LoggingCbt has to come second to be the one that
  // passes calls on.
  HHOOK older = SetWindowsHookExW(WH_CBT, CountingCbt, nullptr, GetCurrentThreadId());
  g_cbt.hook = SetWindowsHookExW(WH_CBT, LoggingCbt, nullptr, GetCurrentThreadId());
  ASSERT_NE(older, nullptr);
  ASSERT_NE(g_cbt.hook, nullptr);

  HWND w = CreateWindowExW(0, u"Static", u"x", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(Count(HCBT_CREATEWND, u"Static"), 1);
  EXPECT_EQ(g_secondHookCalls, 1);  // the newest hook passed the call on
  DestroyWindow(w);
  EXPECT_EQ(Count(HCBT_DESTROYWND, u""), 1);

  // A refused window is never made.
  g_cbt.refuseStatics = true;
  EXPECT_EQ(CreateWindowExW(0, u"Static", u"x", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr), nullptr);
  g_cbt.refuseStatics = false;

  // A message box is a dialog window while the hooks listen: the dialog, then its controls.
  g_cbt.events.clear();
  std::vector<std::u16string> seenCaption;
  // Answers in place of a person while the box is open, so finding the window by class and caption
  // here shows that it really exists at that moment.
  qz::SetMessageBoxResponder([&](std::u16string_view, std::u16string_view caption, UINT) {
    HWND box = FindWindowExW(nullptr, nullptr, u"#32770", std::u16string(caption).c_str());
    if (box != nullptr) seenCaption.emplace_back(caption);
    return IDNO;
  });
  EXPECT_EQ(MessageBoxW(nullptr, u"Continue?", u"Driver", MB_YESNO), IDNO);
  // The responder refers to the local seenCaption, so it is removed before that goes out of scope.
  qz::SetMessageBoxResponder(nullptr);
  ASSERT_GE(g_cbt.events.size(), 4u);
  EXPECT_EQ(g_cbt.events[0].second, u"#32770");
  EXPECT_EQ(Count(HCBT_CREATEWND, u"Button"), 2);
  EXPECT_EQ(seenCaption, std::vector<std::u16string>{u"Driver"});
  EXPECT_EQ(FindWindowExW(nullptr, nullptr, u"#32770", u"Driver"), nullptr);  // gone afterwards

  // A common dialog likewise.
  g_cbt.events.clear();
  WCHAR file[MAX_PATH] = {};
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.lpstrFile = file;
  ofn.nMaxFile = MAX_PATH;
  // Nobody picks a file, so the call returns FALSE, yet the dialog window must have been announced
  // to the hooks.
  EXPECT_FALSE(GetOpenFileNameW(&ofn));
  EXPECT_EQ(Count(HCBT_CREATEWND, u"#32770"), 1);

  EXPECT_TRUE(UnhookWindowsHookEx(g_cbt.hook));
  EXPECT_FALSE(UnhookWindowsHookEx(g_cbt.hook));
  EXPECT_TRUE(UnhookWindowsHookEx(older));
  // With both hooks removed, creating another window must leave the log empty.
  g_cbt.events.clear();
  w = CreateWindowExW(0, u"Static", u"x", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  EXPECT_TRUE(g_cbt.events.empty());
  DestroyWindow(w);
  EXPECT_EQ(SetWindowsHookExW(99, CountingCbt, nullptr, 0), nullptr);
}

TEST(Caret, ShowAndHideCountAndBelongToTheirWindow) {
  HWND w = CreateWindowExW(0, u"Static", u"x", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  HWND other = CreateWindowExW(0, u"Static", u"y", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  EXPECT_FALSE(HideCaret(w));  // no caret yet
  ASSERT_TRUE(CreateCaret(w, nullptr, 1, 12));
  // The caret belongs to w, so another window cannot show it.
  EXPECT_FALSE(ShowCaret(other));
  EXPECT_TRUE(ShowCaret(w));   // a new caret starts hidden once
  EXPECT_FALSE(ShowCaret(w));  // already shown
  EXPECT_TRUE(HideCaret(w));
  EXPECT_TRUE(SetCaretPos(3, 4));
  POINT p{};
  EXPECT_TRUE(GetCaretPos(&p));
  EXPECT_EQ(p.x, 3);
  EXPECT_EQ(p.y, 4);
  EXPECT_TRUE(DestroyCaret());
  EXPECT_FALSE(DestroyCaret());
  DestroyWindow(w);
  DestroyWindow(other);
}

// Fills with the text colour it finds in the DC, which makes the colour chosen by GrayStringW
// visible as pixels. It draws at 0,0 and leaves the placing to the caller.
BOOL CALLBACK DrawBlock(HDC dc, LPARAM, int) {
  RECT r{0, 0, 4, 4};
  HBRUSH b = CreateSolidBrush(GetTextColor(dc));
  FillRect(dc, &r, b);
  DeleteObject(b);
  return TRUE;
}

TEST(GrayString, DrawsInTheGreyTextColourAtItsPlace) {
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, 20, 20);
  HGDIOBJ old = SelectObject(dc, bitmap);
  RECT all{0, 0, 20, 20};
  FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  SetTextColor(dc, RGB(1, 2, 3));
  ASSERT_TRUE(GrayStringW(dc, nullptr, DrawBlock, 0, 0, 10, 10, 4, 4));
  // The 4 by 4 block placed at 10,10 covers 10 to 13 both ways, so 11,11 lies inside it.
  EXPECT_EQ(GetPixel(dc, 11, 11), GetSysColor(COLOR_GRAYTEXT));
  EXPECT_EQ(GetPixel(dc, 1, 1), RGB(255, 255, 255));  // drawn at its place, not the origin
  // The grey is set only for the drawing; the caller's text colour is back afterwards.
  EXPECT_EQ(GetTextColor(dc), RGB(1, 2, 3));
  // Without a callback the LPARAM is taken as the string itself, and the zero count and size are
  // left for the call to work out.
  EXPECT_TRUE(GrayStringW(dc, nullptr, nullptr, reinterpret_cast<LPARAM>(u"Hi"), 0, 0, 0, 0, 0));
  // The bitmap must be selected out of the DC before it is deleted.
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
  ReleaseDC(nullptr, screen);
}

}  // namespace
