// The hyperlink window and control type 46 through real windows, messages, injected input
// and the virtual clock; targets open through the platform's shell with a test program
// registered as the opening command, which writes down its arguments.
#include "Hyperlink.h"

#include <commctrl.h>
#include <shellapi.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "ShellSupport.h"
#include "TypeSheetFixture.h"

namespace {

using namespace uicore;

// The option texts that the pages would load, by id. Tests change an entry before they call
// InitItem, which is when the link's settings are taken from it.
std::map<DWORD, std::u16string> g_texts;
// Stands in for the loader behind pfnLoadItemText. An unknown id gives an empty string, not null,
// and a known one gives a pointer into g_texts, so it holds only until that entry is next
// assigned.
LPCWSTR WINAPI Text(SheetState*, const ItemRecord*, DWORD id) {
  auto it = g_texts.find(id);
  return it == g_texts.end() ? u"" : it->second.c_str();
}

// The page's WM_NOTIFY codes from the link; the fixture's page is a static, which the
// pointer would otherwise pass through.
std::vector<UINT> g_clicks;
// The page's procedure from before SetUp put RecordingPage in front of it. RecordingPage passes
// everything but the hit test on to it, so it must be set before the page gets its next message.
WNDPROC g_pageProc = nullptr;
LRESULT CALLBACK RecordingPage(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_NOTIFY) g_clicks.push_back(reinterpret_cast<const NMHDR*>(l)->code);
  if (m == WM_NCHITTEST) return HTCLIENT;  // a page, not a static the pointer passes through
  return CallWindowProcW(g_pageProc, h, m, w, l);
}

constexpr DWORD kLinkId = 46;
// The colours that the indexes 9, 112 and 113 of the usual configuration text resolve to: normal,
// visited and hover. The tests find out which state was painted by counting pixels of exactly
// these values.
constexpr COLORREF kBlue = RGB(0, 0, 255), kPurple = RGB(128, 0, 128), kRed = RGB(255, 0, 0);

class HyperlinkTest : public test::TypeSheet {
 protected:
  void SetUp() override {
    TypeSheet::SetUp();
    // The module state outlives a single test, so the shell flag is kept here and put back in
    // TearDown; several tests switch it midway.
    newShell_ = ModuleState().fNewShell;
    ModuleState().fNewShell = TRUE;
    ASSERT_TRUE(RegisterHyperlinkClass(nullptr, u"QZTEST"));
    g_clicks.clear();
    // Needs page_, which the base SetUp creates. Clicks that the link reports to its parent arrive
    // in g_clicks from here on.
    g_pageProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(page_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(RecordingPage)));
    RuntimeHooks().pfnLoadItemText = Text;
    g_texts = {{700, u"9,112,113,0,2;"}, {701, u"https://printer.test/help"}};
    recorder_ = qz::WindowsPath(qz::test::TestModuleDir() + "/QzArgsRecorder");
    LOGFONTW lf{};
    GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof lf, &lf);
    // A negative height asks for a character height of 20 pixels. Large bold letters leave plenty
    // of pixels in the exact text colour, which the counts above 20 and the underline check depend
    // on.
    lf.lfHeight = -20;
    lf.lfWeight = FW_BOLD;
    font_ = CreateFontIndirectW(&lf);
  }
  // The order matters: the link goes before the page and before its class is unregistered, as a
  // class with a living window cannot be removed, and the font is deleted once no window uses it.
  void TearDown() override {
    if (link_ != nullptr) DestroyWindow(link_);
    TypeSheet::TearDown();
    UnregisterHyperlinkClass(nullptr, u"QZTEST");
    DeleteObject(font_);
    ModuleState().fNewShell = newShell_;
  }
  // Creates the link at (20, 20) on the page, 160 by 30 pixels; PointerOver and the drag tests
  // rely on that place and size. For a child window the menu argument carries the control id.
  // link_ is overwritten, so a test that wants a second link destroys the first one before calling
  // this again.
  void Make(DWORD style = 0, LPCWSTR text = u"Help") {
    link_ = CreateWindowExW(0, u"QZTEST_Hyperlink", text, WS_CHILD | WS_VISIBLE | WS_TABSTOP | style, 20, 20, 160,
                            30, page_, reinterpret_cast<HMENU>(ULONG_PTR(kLinkId)), nullptr, nullptr);
    ASSERT_NE(link_, nullptr);
    SendMessageW(link_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
  }
  HyperlinkState* State() { return GetHyperlinkState(link_); }
  // The link's pixels of a colour, and the longest horizontal run of them (an underline).
  struct Look {
    int pixels = 0, longestRun = 0;
  };
  // Draws the window into a picture and compares each pixel for equality. The run restarts at
  // every row and at every other colour: a row with two matching pixels, a gap and three more adds
  // 5 to pixels and gives a longest run of 3.
  Look LookOf(COLORREF color) {
    const qz::user::Picture p = qz::user::RenderWindow(link_);
    Look look;
    for (int y = 0; y < p.height; ++y) {
      int run = 0;
      for (int x = 0; x < p.width; ++x) {
        run = p.At(x, y) == color ? run + 1 : 0;
        look.pixels += run > 0;
        look.longestRun = std::max(look.longestRun, run);
      }
    }
    return look;
  }
  // A horizontal stroke within one letter of the 20-pixel font stays well under 30 pixels, while a
  // line under the whole word is longer, so the run length tells an underline from the text
  // itself.
  bool Underlined(COLORREF color) { return LookOf(color).longestRun > 30; }
  // The pointer moves onto the link (or off it, onto the page) as a person would move it.
  void PointerOver(bool over) {
    POINT p = over ? POINT{40, 15} : POINT{5, 5};
    HWND target = over ? link_ : page_;
    POINT screen = p;
    ClientToScreen(target, &screen);
    qz::user::InjectMouseMove(screen.x, screen.y);
    PostMessageW(target, WM_MOUSEMOVE, 0, MAKELPARAM(p.x, p.y));
    qz::user::PumpMessages();
  }
  static void SetClass(const std::u16string& key, const std::u16string& value) {
    qz::test::SetClassesRootDefault(key, value);
  }
  // The arguments the opening program was started with (after its name); empty when none
  // was started.
  static std::vector<std::string> Started(int waitMs = 5000) { return qz::test::RecordedArguments(waitMs); }
  // The options are static because the record only points at them. Option 0 names the
  // configuration text 700 and option 1 the target 701; a count of 1 hides the target.
  ItemRecord LinkItem(DWORD options = 2) {
    static const ItemOption kOptions[] = {{700, nullptr}, {701, nullptr}};
    ItemRecord item = Item(kTypeHyperlink, kLinkId);
    item.dwOptionCount = options;
    item.pOptions = kOptions;
    return item;
  }
  NMHDR Click() { return NMHDR{link_, kLinkId, UINT(NM_CLICK)}; }

  BOOL newShell_ = FALSE;
  HFONT font_ = nullptr;
  HWND link_ = nullptr;
  std::u16string recorder_;
};

// Indexes 0 to 139 are colour keywords and 140 to 167 system colours. Anything outside, such as
// 168 or -1, falls back to the role's own default: blue, purple or red. Both edges of each range
// are checked, since a keyword added or lost in the table would shift all the later indexes.
TEST(HyperlinkColors, KeywordsInAlphabeticalOrderThenSystemColoursThenTheRolesDefaults) {
  struct Case {
    LONG index;
    HyperlinkColorRole role;
    COLORREF rgb;
  } cases[] = {
      {0, kLinkRoleNormal, RGB(0xF0, 0xF8, 0xFF)},    // aliceblue
      {9, kLinkRoleHover, RGB(0, 0, 0xFF)},           // blue
      {67, kLinkRoleNormal, RGB(0xD3, 0xD3, 0xD3)},   // lightgray
      {112, kLinkRoleNormal, RGB(0x80, 0, 0x80)},     // purple
      {113, kLinkRoleNormal, RGB(0xFF, 0, 0)},        // red
      {139, kLinkRoleNormal, RGB(0x9A, 0xCD, 0x32)},  // yellowgreen
      {140, kLinkRoleNormal, GetSysColor(COLOR_ACTIVEBORDER)},
      {145, kLinkRoleNormal, GetSysColor(COLOR_BTNHIGHLIGHT)},
      {159, kLinkRoleNormal, GetSysColor(COLOR_SCROLLBAR)},
      {167, kLinkRoleNormal, GetSysColor(COLOR_WINDOWTEXT)},
      {200, kLinkRoleNormal, kBlue},
      {200, kLinkRoleVisited, kPurple},
      {168, kLinkRoleHover, kRed},
      {-1, kLinkRoleHover, kRed},
  };
  for (const Case& c : cases) EXPECT_EQ(HyperlinkColor(c.index, c.role), c.rgb) << c.index << " " << int(c.role);
}

// Each field falls back on its own. In the last case "x" is no number and keeps 9, "-4" is taken
// as it is, the empty field keeps 113, "1" turns the hover colour on, and the overlong number
// stops at the largest LONG instead of wrapping. Whatever follows the semicolon is ignored, as the
// "9,9" case shows.
TEST(HyperlinkConfigText, FieldsAreReadUpToTheSemicolonAndMissingOnesKeepTheirDefaults) {
  struct Case {
    const char16_t* text;
    LONG normal, visited, hover;
    BOOL hoverColor;
    LONG underline;
  } cases[] = {
      {u"9,112,113,0,2;", 9, 112, 113, FALSE, 2},
      {u"140, 7, 20, 1, 1;", 140, 7, 20, TRUE, 1},
      {u"5,6;", 5, 6, 113, FALSE, 2},
      {u"1,2,3,1,3;9,9", 1, 2, 3, TRUE, 3},
      {u"", 9, 112, 113, FALSE, 2},
      {u"x,-4,,1,99999999999;", 9, -4, 113, TRUE, 2147483647},
  };
  for (const auto& c : cases) {
    const HyperlinkConfig config = ParseHyperlinkConfig(c.text);
    const std::u16string text(c.text);
    SCOPED_TRACE(std::string(text.begin(), text.end()));
    EXPECT_EQ(config.iColorNormal, c.normal);
    EXPECT_EQ(config.iColorVisited, c.visited);
    EXPECT_EQ(config.iColorHover, c.hover);
    EXPECT_EQ(config.fHoverColor, c.hoverColor);
    EXPECT_EQ(config.nUnderline, c.underline);
  }
}

TEST_F(HyperlinkTest, OnlyWebAddressesAndExistingDocumentsMayBeOpened) {
  std::filesystem::create_directories(qz::HostPath(u"C:\\docs"));
  for (const char* name : {"guide.htm", "manual.PDF", "tool.exe", "run.bat"})
    std::ofstream(qz::HostPath(u"C:\\docs") + "/" + name) << "x";
  struct Case {
    const char16_t* target;
    bool allowed;
  } cases[] = {
      {u"https://printer.test/help?a=1&b=%20", true},
      {u"HTTP://printer.test/", true},
      {u"C:\\docs\\guide.htm", true},
      {u"C:\\docs\\manual.PDF", true},
      {u"C:\\docs\\missing.htm", false},
      {u"C:\\docs\\tool.exe", false},
      {u"C:\\docs\\run.bat", false},
      {u"C:\\docs", false},
      {u"docs\\guide.htm", false},
      {u"file:///C:/docs/guide.htm", false},
      {u"javascript:alert(1)", false},
      {u"https://printer.test/a b", false},
      {u"https://printer.test/\" --flag", false},
      {u"https://printer.test/%zz", false},
      {u"https:///path", false},
      {u"https://", false},
      {u"", false},
  };
  for (const Case& c : cases) {
    const std::u16string t(c.target);
    EXPECT_EQ(IsOpenableTarget(c.target) != FALSE, c.allowed) << std::string(t.begin(), t.end());
  }
  EXPECT_FALSE(IsOpenableTarget(nullptr));
}

TEST_F(HyperlinkTest, TheWindowKeepsItsTextAndAnswersAsAButtonOrAStatic) {
  Make(HLS_DEFPUSHBUTTON);
  ASSERT_NE(State(), nullptr);
  EXPECT_EQ(std::u16string(State()->strText.c_str()), u"Help");
  // The low word of a window style belongs to the window class; the WS_ bits added by Make are in
  // the high word and are masked off.
  EXPECT_EQ(State()->nStyle & 0xFFFF, DWORD(HLS_DEFPUSHBUTTON));
  EXPECT_EQ(std::u16string(State()->strTarget.c_str()), kDefaultHyperlinkTarget);
  EXPECT_EQ(SendMessageW(link_, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(u"Online help")), TRUE);
  EXPECT_EQ(std::u16string(State()->strText.c_str()), u"Online help");
  // Answering 1 tells the system that the background is dealt with, so it does not erase the
  // window itself before painting.
  EXPECT_EQ(SendMessageW(link_, WM_ERASEBKGND, 0, 0), 1);

  // 0x2090 is DLGC_BUTTON, DLGC_WANTCHARS and DLGC_DEFPUSHBUTTON together. On the old shell the
  // answer is DLGC_STATIC, 0x100, and without the default-button style the 0x10 bit drops out,
  // leaving 0x2080.
  EXPECT_EQ(SendMessageW(link_, WM_GETDLGCODE, 0, 0), 0x2090);
  ModuleState().fNewShell = FALSE;
  EXPECT_EQ(SendMessageW(link_, WM_GETDLGCODE, 0, 0), 0x100);
  ModuleState().fNewShell = TRUE;
  DestroyWindow(link_);
  Make();
  EXPECT_EQ(SendMessageW(link_, WM_GETDLGCODE, 0, 0), 0x2080);
  // A window of the class that lost its state answers 0.
  HyperlinkState* s = State();
  // The state hangs on the window as a property. It is put back below so that the DestroyWindow in
  // TearDown finds it again.
  RemovePropW(link_, kHyperlinkProperty);
  EXPECT_EQ(SendMessageW(link_, WM_GETDLGCODE, 0, 0), 0);
  SetPropW(link_, kHyperlinkProperty, s);
}

TEST_F(HyperlinkTest, ColoursFollowVisitedHoverAndTheEnabledState) {
  Make();
  EXPECT_GT(LookOf(kBlue).pixels, 20);
  EXPECT_EQ(LookOf(kPurple).pixels, 0);
  EXPECT_EQ(qz::user::RenderWindow(link_).At(1, 1), GetSysColor(COLOR_BTNFACE));

  // The hover colour only with its flag; visited comes after the hover colour.
  HyperlinkConfig config;
  config.fHoverColor = TRUE;
  config.nUnderline = 0;
  ConfigureHyperlink(link_, config, nullptr);
  PointerOver(true);
  EXPECT_GT(LookOf(kRed).pixels, 20);
  EXPECT_EQ(LookOf(kBlue).pixels, 0);
  // Set directly, without opening anything. Red must still win while the pointer is over the link;
  // purple shows only once the hover has ended.
  State()->fVisited = TRUE;
  EXPECT_GT(LookOf(kRed).pixels, 20);
  PointerOver(false);
  // The clock is virtual: advancing it makes the hover timer due, and pumping delivers the tick.
  // Both steps are needed, in this order, before the change can be seen.
  qz::user::AdvanceClock(kHyperlinkHoverMs);
  qz::user::PumpMessages();
  EXPECT_GT(LookOf(kPurple).pixels, 20);

  // Disabled: embossed in the system's highlight and shadow colours, never underlined.
  config.nUnderline = kUnderlineUnlessHovering;
  ConfigureHyperlink(link_, config, nullptr);
  EXPECT_TRUE(Underlined(kPurple));
  EnableWindow(link_, FALSE);
  EXPECT_EQ(LookOf(kPurple).pixels, 0);
  EXPECT_GT(LookOf(GetSysColor(COLOR_BTNSHADOW)).pixels, 20);
  EXPECT_GT(LookOf(GetSysColor(COLOR_BTNHIGHLIGHT)).pixels, 20);
  EXPECT_TRUE(Underlined(GetSysColor(COLOR_BTNSHADOW))) << "mode 3 underlines a disabled link";
}

TEST_F(HyperlinkTest, UnderlineFollowsThePointerAndLeavesWithinOneTimerTick) {
  Make();
  EXPECT_FALSE(Underlined(kBlue)) << "mode 2 by default";
  PointerOver(true);
  EXPECT_TRUE(State()->fHover);
  EXPECT_TRUE(Underlined(kBlue));

  // The pointer rests on the link: the tick keeps the hover; off it, the next tick ends it.
  qz::user::AdvanceClock(kHyperlinkHoverMs);
  qz::user::PumpMessages();
  EXPECT_TRUE(Underlined(kBlue));
  PointerOver(false);
  EXPECT_TRUE(State()->fHover) << "the link hears no move off it";
  qz::user::AdvanceClock(kHyperlinkHoverMs);
  qz::user::PumpMessages();
  EXPECT_FALSE(State()->fHover);
  EXPECT_FALSE(Underlined(kBlue));
  // The timer is gone: nothing changes later.
  PointerOver(true);
  PointerOver(false);
  EXPECT_TRUE(State()->fHover);

  // Always, inverse and never.
  for (auto [mode, over, underlined] : {std::tuple{1, false, true}, std::tuple{3, false, true},
                                        std::tuple{3, true, false}, std::tuple{0, true, false}}) {
    HyperlinkConfig config;
    config.nUnderline = mode;
    ConfigureHyperlink(link_, config, nullptr);
    State()->fHover = over;
    EXPECT_EQ(Underlined(kBlue), underlined) << mode << over;
  }
}

TEST_F(HyperlinkTest, AClickInsideTellsTheParentAndTakesTheFocus) {
  Make();
  HWND other = Child(u"Button", 7, u"Other", WS_VISIBLE | WS_TABSTOP, 200, 20, 60, 20);
  // The focus starts on another control, so that the link having it afterwards can only come from
  // the click.
  SetFocus(other);
  qz::user::ClickWindow(link_);
  EXPECT_EQ(g_clicks, std::vector<UINT>{UINT(NM_CLICK)});
  EXPECT_EQ(GetFocus(), link_);
  EXPECT_TRUE(State()->fFocus);
  EXPECT_FALSE(State()->fPressed);
  EXPECT_EQ(GetCapture(), nullptr);

  // Pressed inside and released outside: no click.
  g_clicks.clear();
  SendMessageW(link_, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 10));
  EXPECT_EQ(GetCapture(), link_);
  // x = 400 is far outside the 160-pixel link. While the link holds the capture it does get moves
  // from outside, so the hover ends at once here, without waiting for a tick.
  SendMessageW(link_, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(400, 10));
  EXPECT_FALSE(State()->fHover);
  SendMessageW(link_, WM_LBUTTONUP, 0, MAKELPARAM(400, 10));
  EXPECT_TRUE(g_clicks.empty());
  EXPECT_EQ(GetCapture(), nullptr);

  // Pressed, dragged off until a tick ends the hover, back on and released: a click, and
  // the hover still ends when the pointer leaves afterwards.
  HyperlinkConfig config;
  config.nUnderline = kUnderlineWhileHovering;
  ConfigureHyperlink(link_, config, nullptr);
  PointerOver(true);
  SendMessageW(link_, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 10));
  // This move goes to the page, not to the link, so only the tick ends the hover. The press must
  // survive that, or the release after coming back would not count as a click.
  PointerOver(false);
  qz::user::AdvanceClock(kHyperlinkHoverMs);
  qz::user::PumpMessages();
  EXPECT_FALSE(State()->fHover);
  PointerOver(true);
  SendMessageW(link_, WM_LBUTTONUP, 0, MAKELPARAM(10, 10));
  EXPECT_EQ(g_clicks, std::vector<UINT>{UINT(NM_CLICK)});
  EXPECT_TRUE(Underlined(kBlue));
  PointerOver(false);
  qz::user::AdvanceClock(kHyperlinkHoverMs);
  qz::user::PumpMessages();
  EXPECT_FALSE(Underlined(kBlue));
  g_clicks.clear();

  // A link that never takes the focus still clicks.
  DestroyWindow(link_);
  Make(HLS_NOFOCUS);
  SetFocus(other);
  qz::user::ClickWindow(link_);
  EXPECT_EQ(g_clicks, std::vector<UINT>{UINT(NM_CLICK)});
  EXPECT_EQ(GetFocus(), other);
  // Even when the message is sent to it directly, a link with HLS_NOFOCUS must not mark itself as
  // focused.
  SendMessageW(link_, WM_SETFOCUS, 0, 0);
  EXPECT_FALSE(State()->fFocus);
}

TEST_F(HyperlinkTest, TypeConfiguresTheLinkAndOpensItsTargetWithTheShell) {
  // The shell puts the target in place of %1, so the recorder should see "-shell" and then the
  // address. The marker tells this route from the ".htm" command, which the next test marks with
  // "-nohome".
  SetClass(u"https\\shell\\open\\command", u"\"" + recorder_ + u"\" -shell \"%1\"");
  // "#720" is a reference to a text, not a caption: InitItem replaces it with the override
  // registered for 720.
  Make(0, u"#720");
  static const WCHAR kCaption[] = u"Printer help";
  ASSERT_TRUE(AddTextOverride(state_, 720, kCaption));
  g_texts[700] = u"140,1,2,1,1;";
  ItemRecord item = LinkItem();
  InitItem(page_, &item, state_, TRUE);
  EXPECT_EQ(std::u16string(State()->strText.c_str()), kCaption) << "the text is translated";
  EXPECT_EQ(State()->iColorNormal, 140);
  EXPECT_EQ(State()->iColorVisited, 1);
  EXPECT_EQ(State()->iColorHover, 2);
  EXPECT_TRUE(State()->fHoverColor);
  EXPECT_EQ(State()->nUnderline, 1);
  EXPECT_EQ(std::u16string(State()->strTarget.c_str()), u"https://printer.test/help");

  NMHDR click = Click();
  // The notification is handed over by hand, because the fixture's page only records what it gets
  // and does not pass it to the item's type.
  EXPECT_EQ(OnItemNotify(page_, &item, state_, &click), 0);
  EXPECT_EQ(Started(), (std::vector<std::string>{"-shell", "https://printer.test/help"}));
  EXPECT_TRUE(State()->fVisited);

  // A space typed on the link opens it as well; other notification codes do not.
  State()->fVisited = FALSE;
  SendMessageW(link_, WM_CHAR, u'x', 0);
  NMHDR other{link_, kLinkId, UINT(NM_RETURN)};
  OnItemNotify(page_, &item, state_, &other);
  EXPECT_TRUE(Started(300).empty());
  // Nothing calls OnItemNotify after this: the link itself opens its target on a space.
  SendMessageW(link_, WM_CHAR, u' ', 0);
  EXPECT_EQ(Started(), (std::vector<std::string>{"-shell", "https://printer.test/help"}));
  EXPECT_TRUE(State()->fVisited);

  // Without a target option the link opens the built-in address.
  ItemRecord colours = LinkItem(1);
  InitItem(page_, &colours, state_, TRUE);
  EXPECT_EQ(std::u16string(State()->strTarget.c_str()), kDefaultHyperlinkTarget);
}

TEST_F(HyperlinkTest, WhatTheShellCannotOpenGoesToTheHtmCommandAndRefusedTargetsToNothing) {
  // No class for the scheme: the ".htm" command line, cut before its "%1", takes the target.
  SetClass(u".htm", u"htmlfile");
  // The command is cut before its "%1" and the target added there, so "-tail" must not turn up
  // among the recorded arguments.
  SetClass(u"htmlfile\\shell\\open\\command", u"\"" + recorder_ + u"\" -nohome \"%1\" -tail");
  Make();
  ItemRecord item = LinkItem();
  InitItem(page_, &item, state_, TRUE);
  NMHDR click = Click();
  OnItemNotify(page_, &item, state_, &click);
  EXPECT_EQ(Started(), (std::vector<std::string>{"-nohome", "https://printer.test/help"}));
  EXPECT_TRUE(State()->fVisited);

  // A document with a blank in its path stays one argument.
  std::filesystem::create_directories(qz::HostPath(u"C:\\My docs"));
  std::ofstream(qz::HostPath(u"C:\\My docs\\guide.txt")) << "x";
  g_texts[701] = u"C:\\My docs\\guide.txt";
  InitItem(page_, &item, state_, TRUE);
  OnItemNotify(page_, &item, state_, &click);
  EXPECT_EQ(Started(), (std::vector<std::string>{"-nohome", "C:\\My docs\\guide.txt"}));

  // A program is never started, whatever the item names.
  std::ofstream(qz::HostPath(u"C:\\My docs\\setup.exe")) << "x";
  // The first target exists but is a program; the second would close its quotes and slip in an
  // extra argument. The ".htm" command is still registered, so a refusal must also keep them from
  // that route.
  for (const char16_t* target : {u"C:\\My docs\\setup.exe", u"https://printer.test/\" -evil"}) {
    g_texts[701] = target;
    InitItem(page_, &item, state_, TRUE);
    State()->fVisited = FALSE;
    OnItemNotify(page_, &item, state_, &click);
    EXPECT_TRUE(Started(300).empty());
    EXPECT_FALSE(State()->fVisited);
  }

  // Without the ".htm" command the link stays unvisited.
  RegDeleteKeyW(HKEY_CLASSES_ROOT, u"htmlfile\\shell\\open\\command");
  g_texts[701] = u"https://printer.test/help";
  InitItem(page_, &item, state_, TRUE);
  EXPECT_FALSE(OpenHyperlinkTarget(link_));
  EXPECT_FALSE(State()->fVisited);
}

TEST_F(HyperlinkTest, OnTheOldShellTheLinkIsDisabledAndIgnoresThePointer) {
  ModuleState().fNewShell = FALSE;
  Make();
  ItemRecord item = LinkItem();
  InitItem(page_, &item, state_, TRUE);
  UpdateItem(page_, &item, state_);
  EXPECT_FALSE(IsWindowEnabled(link_));
  // Sent messages reach a disabled window too, unlike real mouse input, so these check that the
  // link's own procedure ignores them on the old shell.
  SendMessageW(link_, WM_MOUSEMOVE, 0, MAKELPARAM(10, 10));
  SendMessageW(link_, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 10));
  SendMessageW(link_, WM_LBUTTONUP, 0, MAKELPARAM(10, 10));
  SendMessageW(link_, WM_SETFOCUS, 0, 0);
  EXPECT_FALSE(State()->fHover);
  EXPECT_FALSE(State()->fPressed);
  EXPECT_FALSE(State()->fFocus);
  EXPECT_TRUE(g_clicks.empty());

  // On the new shell the item's conditions govern it instead.
  ModuleState().fNewShell = TRUE;
  // The condition is in postfix order: the value of state 4, the constant 1, then the comparison.
  // It is true, and the link disabled, once SetWorkingInt has stored 1 there.
  const INT32 disabled[] = {test::Ss(4), 1, OpEq, OpEnd};
  item.pDisableCondition = disabled;
  // Enabled by hand, because the old-shell update above left it disabled; the next update must
  // then leave it enabled while the condition is false.
  EnableWindow(link_, TRUE);
  UpdateItem(page_, &item, state_);
  EXPECT_TRUE(IsWindowEnabled(link_));
  SetWorkingInt(state_, test::Ss(4), 1);
  UpdateItem(page_, &item, state_);
  EXPECT_FALSE(IsWindowEnabled(link_));
}

}  // namespace
