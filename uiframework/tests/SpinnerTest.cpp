// The spinner window class and its numeric-edit buddies driven through real windows,
// clicks, keys and the virtual clock; the decimal text they share; and control type 21
// on a sheet served by the UI DLL's service table.
#include "Spinner.h"

#include <commctrl.h>

#include <string>
#include <vector>

#include "ModuleState.h"
#include "NumericEdit.h"
#include "SheetFixture.h"
#include "TypeSheetFixture.h"

namespace {

using namespace uicore;

// Texts longer than 63 characters would come back cut, as the buffer also holds the terminator.
std::u16string Text(HWND hwnd) {
  WCHAR text[64] = {};
  GetWindowTextW(hwnd, text, 64);
  return text;
}
// Returns start and end of the selection; equal values mean a bare caret at that position.
std::pair<DWORD, DWORD> Sel(HWND edit) {
  DWORD a = 0, b = 0;
  SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&a), reinterpret_cast<LPARAM>(&b));
  return {a, b};
}
std::u16string Fmt(LONG v, int decimals) {
  WCHAR buf[kDecimalTextChars];
  FormatDecimalSigned(v, buf, decimals);
  return buf;
}

// ---------------------------------------------------------------- decimal text

class DecimalText : public qz::test::MachineTest {};

TEST_F(DecimalText, FormatsAndParsesWithTheUsersSeparator) {
  WCHAR buf[kDecimalTextChars];
  // A value counts units of the last decimal place, so 1234 with 2 decimals reads 12.34. Zeros are
  // filled in on both sides of the separator (-5 with 1 gives -0.5), and a count of 4 yields no
  // fraction at all.
  struct F {
    LONG value;
    int decimals;
    const char16_t* text;
  } formats[] = {{1234, 2, u"12.34"}, {-5, 1, u"-0.5"},   {-1500, 3, u"-1.500"}, {7, 0, u"7"},
                 {-7, 4, u"-7"},      {0, 3, u"0.000"},  {2147483647, 1, u"214748364.7"},
                 {LONG(0x80000000), 2, u"-21474836.48"}};
  for (const F& f : formats) {
    // The return value is the length of the text without its terminator.
    EXPECT_EQ(FormatDecimalSigned(f.value, buf, f.decimals), int(std::char_traits<char16_t>::length(f.text)));
    EXPECT_EQ(std::u16string(buf), f.text);
  }
  FormatDecimalUnsigned(0xFFFFFFFF, buf, 2);
  EXPECT_EQ(std::u16string(buf), u"42949672.95");
  FormatDecimalUnsigned(0xFFFFFFFF, buf, 0);
  EXPECT_EQ(std::u16string(buf), u"4294967295");

  // Surplus decimals are cut, not rounded (3.567 gives 356), and missing ones are filled (12abc
  // stops at 12 and gives 1200). A second separator makes the whole result 0. Overflow saturates
  // at 2147483647 on either side of zero.
  struct P {
    const char16_t* text;
    int decimals;
    LONG value;
  } parses[] = {{u"3.5", 2, 350},           {u"3.567", 2, 356},         {u"3.5.1", 2, 0},
                {u"12abc", 2, 1200},        {u"-0.5", 1, -5},           {u"", 2, 0},
                {u"999999999999", 0, 2147483647}, {u"-999999999999", 0, -2147483647},
                {u"42.9", 0, 42},           {u".25", 2, 25},            {u"1 2", 0, 1}};
  for (const P& p : parses) EXPECT_EQ(ParseDecimalSigned(p.text, p.decimals), p.value) << int(p.value);
  EXPECT_EQ(ParseDecimalUnsigned(u"-3", 0), 0u) << "no sign in the unsigned form";
  EXPECT_EQ(ParseDecimalUnsigned(u"4294967295", 0), 0xFFFFFFFFu);

  // A new separator is followed at once; it may be longer than one character.
  ASSERT_TRUE(WritePrivateProfileStringW(u"Intl", u"sDecimal", u",", nullptr));
  EXPECT_EQ(Fmt(1234, 2), u"12,34");
  EXPECT_EQ(ParseDecimalSigned(u"3,5", 2), 350);
  EXPECT_EQ(ParseDecimalSigned(u"3.5", 2), 300) << "the old separator ends the number";
  ASSERT_TRUE(WritePrivateProfileStringW(u"Intl", u"sDecimal", u"::", nullptr));
  EXPECT_EQ(Fmt(-1500, 3), u"-1::500");
  EXPECT_EQ(ParseDecimalSigned(u"1::5", 3), 1500);
  // Half of a two-character separator ends the number like any foreign character, leaving 1 and
  // thus 1000.
  EXPECT_EQ(ParseDecimalSigned(u"1:5", 3), 1000);
}

// ---------------------------------------------------------------- the spinner

TEST(SpinnerParams, AreReadFromTheWindowText) {
  // Text order is min, max, step, decimals, flags, buddy, then the up-down id after a semicolon.
  // The maximum of 100 is a default for empty text only: "3" alone gives a maximum of 0. A step of
  // 0 becomes 1, and stray characters inside a number are skipped, so "-1x0" is -10.
  struct Case {
    const char16_t* text;
    INT32 nMin, nMax, nStep, nDecimals, nFlags;
    DWORD idBuddy;
    INT32 idUpDown;
  } cases[] = {
      {u"2,34,1,0,0,3506", 2, 34, 1, 0, 0, 3506, 0},
      {u"0,12700,10,3,0,3006", 0, 12700, 10, 3, 0, 3006, 0},
      {u"", 0, 100, 1, 0, 0, 0, 0},
      {u"-50,250,1,1,0,0", -50, 250, 1, 1, 0, 0, 0},
      {u"5,10,0,0,1,7;8", 5, 10, 1, 0, 1, 7, 8},
      {u"-1x0,2 0", -10, 20, 1, 0, 0, 0, 0},
      {u"3", 3, 0, 1, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const SpinnerParams p = ParseSpinnerParams(c.text);
    SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
    EXPECT_EQ(p.nMin, c.nMin);
    EXPECT_EQ(p.nMax, c.nMax);
    EXPECT_EQ(p.nStep, c.nStep);
    EXPECT_EQ(p.nDecimals, c.nDecimals);
    EXPECT_EQ(p.nFlags, c.nFlags);
    EXPECT_EQ(p.idBuddy, c.idBuddy);
    EXPECT_EQ(p.idUpDown, c.idUpDown);
  }
  // Three digits for 250, one place for the sign because the minimum is negative, and one for the
  // separator make 5.
  EXPECT_EQ(SpinnerBuddyTextLimit(-50, 250, 1), 5);
  EXPECT_EQ(SpinnerBuddyTextLimit(0, 100, 0), 3);
  EXPECT_EQ(SpinnerBuddyTextLimit(0, 12700, 3), 6);
  EXPECT_EQ(SpinnerBuddyTextLimit(-2000000000, 5, 0), 11);
}

class SpinnerTest : public test::SheetFixture {
 protected:
  // Beeps are cleared last, so that a test sees just the ones its own input causes.
  void SetUp() override {
    SheetFixture::SetUp();
    ASSERT_TRUE(RegisterSpinnerClass(nullptr, u"QZTEST"));
    qz::user::ClearBeeps();
  }
  // The spinner goes before the edit it has subclassed, and the class is unregistered last because
  // Windows refuses that while a window of the class exists.
  void TearDown() override {
    if (spin_ != nullptr) DestroyWindow(spin_);
    if (edit_ != nullptr) DestroyWindow(edit_);
    SheetFixture::TearDown();
    UnregisterSpinnerClass(nullptr, u"QZTEST");
  }
  // An edit 3506 at (10, 10) and a spinner 3507 right of it, 16 x 40.
  void Make(LPCWSTR params, DWORD style = 0, bool withEdit = true) {
    // The edit has to exist first: the spinner looks up its buddy by the id in its window text
    // while it is being created.
    if (withEdit)
      edit_ = CreateWindowExW(0, u"Edit", u"", WS_CHILD | WS_VISIBLE | WS_BORDER, 10, 10, 60, 20, page_,
                              reinterpret_cast<HMENU>(3506), nullptr, nullptr);
    spin_ = CreateWindowExW(0, u"QZTEST_Spinner", params, WS_CHILD | WS_VISIBLE | style, 70, 10, 16, 40, page_,
                            reinterpret_cast<HMENU>(3507), nullptr, nullptr);
    ASSERT_NE(spin_, nullptr);
  }
  LRESULT Spin(UINT msg, WPARAM w = 0, LPARAM l = 0) { return SendMessageW(spin_, msg, w, l); }
  LONG Value() { return LONG(Spin(SPM_GETVALUE)); }
  // The spinner is 40 pixels high, so y = 5 lies in the upper half and y = 35 in the lower.
  void Press(bool upper) {
    SendMessageW(spin_, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(8, upper ? 5 : 35));
    qz::user::PumpMessages();
  }
  void Release() {
    SendMessageW(spin_, WM_LBUTTONUP, 0, MAKELPARAM(8, 5));
    qz::user::PumpMessages();
  }
  // Moving the virtual clock is not enough by itself; pumping delivers the timer messages that
  // have become due.
  void Tick(DWORD ms) {
    qz::user::AdvanceClock(ms);
    qz::user::PumpMessages();
  }
  COLORREF Pixel(int x, int y) { return qz::user::RenderWindow(spin_).At(x, y); }

  HWND edit_ = nullptr, spin_ = nullptr;
};

TEST_F(SpinnerTest, CreationBindsTheBuddyAndStepsWriteItsText) {
  Make(u"2,34,1,0,0,3506");
  EXPECT_EQ(Spin(SPM_GETRANGE), MAKELONG(2, 34));
  EXPECT_EQ(Spin(SPM_GETMIN), 2);
  EXPECT_EQ(Spin(SPM_GETMAX), 34);
  EXPECT_EQ(Spin(SPM_GETSTEP), 1);
  EXPECT_EQ(Spin(SPM_GETDECIMALS), 0);
  EXPECT_EQ(Spin(SPM_GETMASKED), FALSE);
  EXPECT_EQ(Spin(SPM_GETUPDOWN), 0);
  // The edit carries the spinner's state as a window property, which is how the edit procedure
  // finds its range and its spinner.
  auto* state = static_cast<SpinnerState*>(GetPropW(edit_, kEditControlProp));
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->hwndBuddy, edit_);
  EXPECT_EQ(state->hwndSelf, spin_);
  EXPECT_EQ(GetWindowLongPtrW(edit_, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(NumericEditProc));
  // Two characters are enough for the largest value, 34.
  EXPECT_EQ(SendMessageW(edit_, EM_GETLIMITTEXT, 0, 0), 2);
  // Later window texts change nothing.
  SetWindowTextW(spin_, u"0,5,1,0,0,0");
  EXPECT_EQ(Spin(SPM_GETMAX), 34);

  Spin(SPM_SETVALUE, 10, TRUE);
  EXPECT_EQ(Text(edit_), u"10");
  Press(true);
  Release();
  EXPECT_EQ(Value(), 11);
  EXPECT_EQ(Text(edit_), u"11");
  EXPECT_EQ(GetFocus(), edit_) << "a click gives the buddy the focus";
  // The buddy hands the arrow keys to the spinner.
  qz::user::PressKey(VK_DOWN);
  qz::user::PressKey(VK_DOWN);
  // Two presses of the down arrow take 11 to 9.
  EXPECT_EQ(Value(), 9);
  EXPECT_EQ(Text(edit_), u"9");
  // A value outside the range is not written.
  Spin(SPM_SETRANGE, 20, 30);
  EXPECT_EQ(Value(), 20) << "clamped into the new range";
  // Equal bounds count as an invalid range, so the minimum must lie below the maximum for clamping
  // on SPM_SETVALUE.
  Spin(SPM_SETRANGE, 5, 5);
  Spin(SPM_SETVALUE, 99, TRUE);
  EXPECT_EQ(Value(), 99) << "an invalid range does not clamp";
  // The 9 dates from the arrow keys: the earlier clamp to 20 changed the value but did not rewrite
  // the text either.
  EXPECT_EQ(Text(edit_), u"9") << "a value outside the range is not written";
  Press(false);
  Release();
  EXPECT_EQ(Value(), 5) << "a click clamps even so";

  DestroyWindow(spin_);
  // Cleared so that TearDown does not destroy the window a second time.
  spin_ = nullptr;
  EXPECT_EQ(GetPropW(edit_, kEditControlProp), nullptr);
  // Destroying the spinner takes its procedure off the edit again, so the edit can outlive it.
  EXPECT_NE(GetWindowLongPtrW(edit_, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(NumericEditProc));
  SetWindowTextW(edit_, u"abc");
  EXPECT_EQ(Text(edit_), u"abc") << "the plain edit again";
}

TEST_F(SpinnerTest, DecimalsValueAndRangeAndTheMirroredUpDown) {
  // Created before the spinner, whose parameters name it as 3508 after the semicolon.
  HWND ud = CreateWindowExW(0, UPDOWN_CLASSW, u"", WS_CHILD | WS_VISIBLE, 90, 10, 16, 20, page_,
                            reinterpret_cast<HMENU>(3508), nullptr, nullptr);
  Make(u"0,12700,10,3,0,3506;3508");
  EXPECT_EQ(Spin(SPM_GETUPDOWN), reinterpret_cast<LRESULT>(ud));
  EXPECT_EQ(SendMessageW(ud, UDM_GETBUDDY, 0, 0), reinterpret_cast<LRESULT>(edit_));
  // UDM_GETRANGE returns the maximum in the low word, the reverse of the SPM_GETRANGE order.
  EXPECT_EQ(SendMessageW(ud, UDM_GETRANGE, 0, 0), MAKELONG(12700, 0));
  UDACCEL accel{};
  EXPECT_EQ(SendMessageW(ud, UDM_GETACCEL, 1, reinterpret_cast<LPARAM>(&accel)), 1);
  EXPECT_EQ(accel.nInc, 10u);
  EXPECT_EQ(SendMessageW(edit_, EM_GETLIMITTEXT, 0, 0), 6);

  Spin(SPM_SETVALUE, 8500, TRUE);
  EXPECT_EQ(Text(edit_), u"8.500");
  EXPECT_EQ(LOWORD(SendMessageW(ud, UDM_GETPOS, 0, 0)), 8500);
  Spin(SPM_SETSTEP, 250);
  SendMessageW(ud, UDM_GETACCEL, 1, reinterpret_cast<LPARAM>(&accel));
  EXPECT_EQ(accel.nInc, 250u);
  // Sent to the spinner itself, not the buddy: 8500 plus the new step of 250 is 8750.
  Spin(WM_KEYDOWN, VK_UP);
  EXPECT_EQ(Text(edit_), u"8.750");
  // Only the presentation changes: 8750 stays the value and now reads 87.50.
  Spin(SPM_SETDECIMALS, 2, TRUE);
  EXPECT_EQ(Text(edit_), u"87.50");

  // Signed halves in SPM_SETVALUEANDRANGE; lParam 0 keeps the range.
  Spin(SPM_SETVALUEANDRANGE, WPARAM(-30), MAKELONG(WORD(-20), 40));
  EXPECT_EQ(Spin(SPM_GETMIN), -20);
  // The requested -30 is clamped to the new minimum that arrives in the same message.
  EXPECT_EQ(Value(), -20);
  // Two digits, a sign and a separator.
  EXPECT_EQ(SendMessageW(edit_, EM_GETLIMITTEXT, 0, 0), 4);
  Spin(SPM_SETVALUEANDRANGE, 99, 0);
  EXPECT_EQ(Value(), 40);
  EXPECT_EQ(Spin(SPM_SETFLAGS, 3), 0);
  EXPECT_EQ(Spin(SPM_GETFLAGS), 3);
  Spin(SPM_SETSHOWN, 1);
  EXPECT_EQ(Spin(SPM_GETSHOWN), TRUE);
  // An unknown message is answered with 0.
  EXPECT_EQ(Spin(WM_USER + 900), 0);
}

TEST_F(SpinnerTest, HoldingAHalfRepeatsFasterAndPausesOutsideIt) {
  Make(u"0,100,1,0,0,3506");
  // The press itself makes the first step; the timer only adds the repeats.
  Press(true);
  EXPECT_EQ(Value(), 1);
  EXPECT_EQ(GetCapture(), spin_);
  // Ticks at 200, 190, ... 20, 10, 10 ms.
  Tick(199);
  EXPECT_EQ(Value(), 1);
  Tick(1);
  EXPECT_EQ(Value(), 2);
  Tick(189);
  EXPECT_EQ(Value(), 2);
  Tick(1);
  EXPECT_EQ(Value(), 3);
  // Eighteen intervals, from 180 down to 10, bring the value from 3 to 21.
  for (int interval = 180; interval >= 10; interval -= 10) Tick(DWORD(interval));
  EXPECT_EQ(Value(), 21);
  Tick(10);
  Tick(10);
  EXPECT_EQ(Value(), 23) << "10 ms on";

  // Outside the pressed half: no steps, and the interval is 200 ms again.
  SendMessageW(spin_, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(8, 35));
  // The 10 ms timer still running expires here without a step and goes back to 200 ms, so the next
  // wait has to be 200 as well.
  Tick(10);
  Tick(200);
  EXPECT_EQ(Value(), 23);
  SendMessageW(spin_, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(8, 5));
  // Coming back into the half does not step at once; the full slow interval has to pass first.
  Tick(199);
  EXPECT_EQ(Value(), 23);
  Tick(1);
  EXPECT_EQ(Value(), 24);

  // At the top the up arrow turns the highlight colour and ticks change nothing.
  Spin(SPM_SETVALUE, 99, TRUE);
  const COLORREF text = GetSysColor(COLOR_BTNTEXT), light = GetSysColor(COLOR_BTNHIGHLIGHT);
  Release();
  // The arrow is sampled at y = 10 while the value is 99 and can still rise, as the reference for
  // the colour change below.
  EXPECT_EQ(Pixel(8, 10), text) << "the up arrow at a quarter of the height";
  Press(true);
  EXPECT_EQ(Value(), 100);
  EXPECT_EQ(Text(edit_), u"100");
  // The button is still held, so these ticks would go past 100 if the upper limit did not stop
  // them.
  for (int i = 0; i < 5; ++i) Tick(200);
  EXPECT_EQ(Value(), 100);
  EXPECT_EQ(Pixel(8, 10), light);
  EXPECT_EQ(Pixel(8, 30), text) << "the down arrow can still move";

  // Letting go ends the capture and the timer.
  Release();
  EXPECT_NE(GetCapture(), spin_);
  Spin(SPM_SETVALUE, 50, TRUE);
  // Far longer than the slowest interval, so a timer left running would show up as a changed
  // value.
  Tick(1000);
  EXPECT_EQ(Value(), 50);
  // A timer that finds the capture gone stops itself.
  Press(false);
  // Takes the capture away without a button-up message, so the spinner can notice it only when its
  // timer next fires. The value stays at 49, the result of the press.
  ReleaseCapture();
  Tick(200);
  EXPECT_EQ(Value(), 49);
  Tick(200);
  EXPECT_EQ(Value(), 49);
}

TEST_F(SpinnerTest, WithoutABuddyItStepsAndWritesNothing) {
  // Buddy id 0 and no edit: the value lives in the spinner alone.
  Make(u"0,100,1,0,0,0", 0, false);
  Press(true);
  Release();
  qz::user::ClickWindow(spin_, 8, 5);
  EXPECT_EQ(Value(), 2);
  EXPECT_EQ(Pixel(8, 10), GetSysColor(COLOR_BTNTEXT));
  EnableWindow(spin_, FALSE);
  EXPECT_EQ(Pixel(8, 10), GetSysColor(COLOR_BTNHIGHLIGHT)) << "embossed";
  EXPECT_EQ(Pixel(8, 8), GetSysColor(COLOR_BTNTEXT)) << "the outline's tip";
}

TEST_F(SpinnerTest, TheLegacyLookRingsTheSpinnerInItsParent) {
  Make(u"0,100,1,0,0,0", 0, false);
  // The page is rendered instead of the spinner, because the ring lies outside the spinner's own
  // window.
  const qz::user::Picture plain = qz::user::RenderWindow(page_);
  EXPECT_EQ(plain.At(69, 30), GetSysColor(COLOR_BTNFACE)) << "no ring without the look";
  ModuleState().fLegacyLook = TRUE;
  const qz::user::Picture p = qz::user::RenderWindow(page_);
  // Reset right after rendering, since the module state is shared and the look would otherwise
  // carry over into other tests.
  ModuleState().fLegacyLook = FALSE;
  // The spinner lies at (70, 10), 16 x 40: the outer ring runs one pixel outside it.
  EXPECT_EQ(p.At(78, 9), RGB(128, 128, 128)) << "top";
  EXPECT_EQ(p.At(69, 30), RGB(128, 128, 128)) << "left";
  // 70 + 16 = 86 is the first column past the window, as 10 + 40 = 50 is the first row below it.
  EXPECT_EQ(p.At(86, 30), RGB(255, 255, 255)) << "right";
  EXPECT_EQ(p.At(78, 50), RGB(255, 255, 255)) << "bottom";
}

// ---------------------------------------------------------------- the numeric edits

TEST_F(SpinnerTest, FreeTypingFiltersCharactersAndClampsAfterKeys) {
  // With one decimal the range 0 to 1000 reads as 0.0 to 100.0.
  Make(u"0,1000,1,1,0,3506");
  SetFocus(edit_);
  // Of the six characters three survive before the digit 5 completes 12.5; the rejected ones each
  // add a beep.
  qz::user::TypeText(u"1a2-.5\x16");
  EXPECT_EQ(Text(edit_), u"12.5");
  EXPECT_EQ(qz::user::Beeps(), (std::vector<UINT>{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}))
      << "a letter, the minus sign outside a signed range and Ctrl+V";
  // A key checks the text: 150.0 is clamped to 100.0 and selected whole.
  SetWindowTextW(edit_, u"150");
  // Shift produces no character, so it triggers the check after a key without editing the text.
  qz::user::PressKey(VK_SHIFT);
  EXPECT_EQ(Text(edit_), u"100.0");
  EXPECT_EQ(Value(), 1000);
  EXPECT_EQ(Sel(edit_), std::make_pair(DWORD(0), DWORD(5)));
  // Caret keys do not check.
  SetWindowTextW(edit_, u"200");
  qz::user::PressKey(VK_LEFT);
  EXPECT_EQ(Text(edit_), u"200");
  // A paste from the menu passes, then is clamped.
  HWND source = CreateWindowExW(0, u"Edit", u"777", WS_CHILD, 0, 0, 10, 10, page_, nullptr, nullptr, nullptr);
  SendMessageW(source, EM_SETSEL, 0, -1);
  SendMessageW(source, WM_COPY, 0, 0);
  SetWindowTextW(edit_, u"");
  SendMessageW(edit_, WM_PASTE, 0, 0);
  // 777 stands for 7770 with one decimal, above the maximum of 1000.
  EXPECT_EQ(Text(edit_), u"100.0");
  // With a flags word the text is left as typed.
  Spin(SPM_SETFLAGS, 1);
  SetWindowTextW(edit_, u"250");
  qz::user::PressKey(VK_SHIFT);
  EXPECT_EQ(Text(edit_), u"250");
}

TEST_F(SpinnerTest, FreeTypingTogglesTheSignInASignedRange) {
  Make(u"-10,10,1,0,0,3506");
  SetFocus(edit_);
  SetWindowTextW(edit_, u"5");
  SendMessageW(edit_, EM_SETSEL, 1, 1);
  qz::user::TypeText(u"-");
  EXPECT_EQ(Text(edit_), u"-5");
  // The sign goes in front of the text, so the caret moves from 1 to 2 to keep its place among the
  // digits; removing the sign moves it back.
  EXPECT_EQ(Sel(edit_), std::make_pair(DWORD(2), DWORD(2))) << "the caret stays after the 5";
  qz::user::TypeText(u"-");
  EXPECT_EQ(Text(edit_), u"5");
  EXPECT_EQ(Sel(edit_), std::make_pair(DWORD(1), DWORD(1)));
  EXPECT_TRUE(qz::user::Beeps().empty());
  // Without a valid range nothing is filtered.
  Spin(SPM_SETVALUEANDRANGE, 0, MAKELONG(50, 20));
  qz::user::TypeText(u"x");
  EXPECT_EQ(Text(edit_), u"5x");
}

TEST_F(SpinnerTest, MaskedEntryKeepsTheTextANumberOfTheRange) {
  // SPS_MASKED selects a different edit procedure, one that repairs the text on each change
  // instead of after a key.
  Make(u"50,400,1,0,0,3506", SPS_MASKED);
  EXPECT_EQ(GetWindowLongPtrW(edit_, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(MaskedEditProc));
  EXPECT_EQ(Spin(SPM_GETMASKED), TRUE);
  auto* state = static_cast<SpinnerState*>(GetPropW(edit_, kEditControlProp));
  SetFocus(edit_);
  // A text below the range is replaced by the minimum, selected, and the next digit replaces it.
  SetWindowTextW(edit_, u"7");
  EXPECT_EQ(Text(edit_), u"50");
  EXPECT_TRUE(state->fReplacePending);
  EXPECT_EQ(Sel(edit_), std::make_pair(DWORD(0), DWORD(2)));
  qz::user::TypeText(u"3");
  // 3 and 30 both lie below the minimum of 50, so zeros are added until 300 falls inside the
  // range. The added zeros are selected to let the next digit take their place.
  EXPECT_EQ(Text(edit_), u"300");
  EXPECT_EQ(Sel(edit_), std::make_pair(DWORD(1), DWORD(3))) << "\"00\" selected";
  EXPECT_FALSE(state->fReplacePending);
  // The next digit overtypes the selection: 3 then 5 gives 35, raised to 350.
  qz::user::TypeText(u"5");
  EXPECT_EQ(Text(edit_), u"350");
  SetWindowTextW(edit_, u"9999");
  EXPECT_EQ(Text(edit_), u"400");
  // The maximum put in by the repair is replaced as a whole, too: 7 is below 50 and one zero is
  // enough, giving 70.
  qz::user::TypeText(u"7");
  EXPECT_EQ(Text(edit_), u"70");
  // Letters and control characters beep with the default sound.
  qz::user::TypeText(u"q-");
  EXPECT_EQ(Text(edit_), u"70");
  EXPECT_EQ(qz::user::Beeps(), (std::vector<UINT>{0}));
  // Deleting everything leaves the minimum, selected for replacement.
  SendMessageW(edit_, EM_SETSEL, 0, -1);
  qz::user::PressKey(VK_DELETE);
  EXPECT_EQ(Text(edit_), u"50");
  EXPECT_TRUE(state->fReplacePending);
  // Moving the caret shows that the user wants to edit within the text, so the next digit no
  // longer replaces all of it.
  qz::user::PressKey(VK_HOME);
  EXPECT_FALSE(state->fReplacePending);
}

TEST_F(SpinnerTest, MaskedEntryStepsOverTheSeparatorAndTogglesTheSign) {
  Make(u"-500,500,1,2,0,3506", SPS_MASKED);
  auto* state = static_cast<SpinnerState*>(GetPropW(edit_, kEditControlProp));
  SetFocus(edit_);
  SetWindowTextW(edit_, u"1.25");
  // Cleared by hand, so that the next key edits at the caret instead of replacing the whole text.
  state->fReplacePending = FALSE;
  SendMessageW(edit_, EM_SETSEL, 1, 1);
  qz::user::TypeText(u".");
  EXPECT_EQ(Text(edit_), u"1.25");
  EXPECT_EQ(Sel(edit_).first, 2u) << "the caret stepped over the separator";
  // A digit is inserted and what follows it selected, so that the next one overtypes it.
  qz::user::TypeText(u"9");
  // The 9 lands before 25; only two decimals fit, so 1.925 loses its last digit.
  EXPECT_EQ(Text(edit_), u"1.92");
  EXPECT_EQ(Sel(edit_), std::make_pair(DWORD(3), DWORD(4)));
  qz::user::TypeText(u"7");
  // The selected 2 is overtyped by the 7.
  EXPECT_EQ(Text(edit_), u"1.97");
  // Backspace right after the separator only moves the caret.
  SendMessageW(edit_, EM_SETSEL, 2, 2);
  qz::user::TypeText(u"\b");
  EXPECT_EQ(Text(edit_), u"1.97");
  EXPECT_EQ(Sel(edit_).first, 1u);
  qz::user::TypeText(u"-");
  EXPECT_EQ(Text(edit_), u"-1.97");
  // A leading zero is ignored while text follows.
  SendMessageW(edit_, EM_SETSEL, 1, 1);
  qz::user::TypeText(u"0");
  EXPECT_EQ(Text(edit_), u"-1.97");
  // Out of range after the edit: the maximum replaces it.
  SetWindowTextW(edit_, u"600");
  EXPECT_EQ(Text(edit_), u"5.00");
}

TEST_F(SpinnerTest, ControlMessagesAttachAndDetachAnyEdit) {
  edit_ = CreateWindowExW(0, u"Edit", u"", WS_CHILD | WS_VISIBLE, 0, 0, 40, 20, page_, reinterpret_cast<HMENU>(9),
                          nullptr, nullptr);
  // Zeroed, so there is no spinner window behind this state. It lives on the stack, so the edit
  // must be detached before the test ends.
  SpinnerState state{};
  // Registering the same string yields the same message number everywhere, so the edit procedure
  // recognises the control messages sent below.
  state.uEditMessage = RegisterWindowMessageW(kEditSubclassMessage);
  state.nMin = 0;
  state.nMax = 10;
  state.fRangeValid = TRUE;
  // Must be read before the next line replaces it, as the numeric procedure needs the edit's own
  // one to pass messages on to.
  state.pfnBuddyProc = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(edit_, GWLP_WNDPROC));
  SetWindowLongPtrW(edit_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(NumericEditProc));
  SendMessageW(edit_, state.uEditMessage, NES_ATTACH, reinterpret_cast<LPARAM>(&state));
  EXPECT_EQ(GetPropW(edit_, kEditControlProp), &state);
  // Without a spinner window a forced value is only stored.
  state.nValue = 7;
  SetWindowTextW(edit_, u"");
  // The empty text counts as 0, which takes the place of the stored 7.
  SendMessageW(edit_, state.uEditMessage, NES_VALIDATE, 0);
  EXPECT_EQ(state.nValue, 0);
  SendMessageW(edit_, state.uEditMessage, NES_DETACH, 0);
  EXPECT_EQ(GetPropW(edit_, kEditControlProp), nullptr);
  SetWindowTextW(edit_, u"x1");
  EXPECT_EQ(Text(edit_), u"x1");
  DestroyWindow(edit_);  // the edit's own procedure still cleans up
  edit_ = nullptr;
}

// ---------------------------------------------------------------- field texts

TEST_F(SpinnerTest, FieldTextsGoThroughTheSpinnerUnlessMaskedOrForced) {
  Make(u"-100,100,1,1,0,3506");
  SetWindowTextW(edit_, u"1.0");
  SendMessageW(edit_, EM_SETSEL, 1, 2);
  // Not forced, so the value goes to the spinner, which stores -55 and writes the text itself.
  SetFieldTextSigned(edit_, spin_, -55, 1, FALSE);
  EXPECT_EQ(Text(edit_), u"-5.5") << "written by the spinner";
  EXPECT_EQ(Value(), -55);
  SetWindowTextW(edit_, u"1.0");
  SendMessageW(edit_, EM_SETSEL, 1, 2);
  // Forced: the text is written while the selection survives, and the spinner's value still
  // follows.
  SetFieldTextSigned(edit_, spin_, 25, 1, TRUE);
  EXPECT_EQ(Text(edit_), u"2.5");
  EXPECT_EQ(Sel(edit_), std::make_pair(DWORD(1), DWORD(2))) << "the selection is kept";
  EXPECT_EQ(Value(), 25);
  SetFieldTextUnsigned(edit_, nullptr, 70, 1, FALSE);
  EXPECT_EQ(Text(edit_), u"2.5") << "no spinner, not forced: nothing";
  // The signed form differs from the unsigned one here: without a spinner it writes the text even
  // when not forced.
  SetFieldTextSigned(edit_, nullptr, -70, 1, FALSE);
  EXPECT_EQ(Text(edit_), u"-7.0");
}

// ---------------------------------------------------------------- type 21

class SpinnerType : public test::TypeSheet {
 protected:
  void SetUp() override {
    TypeSheet::SetUp();
    ASSERT_TRUE(RegisterBuiltInClasses(nullptr, u"QZTEST"));
  }
  // The base class cleans up first, because a window class cannot be unregistered while windows of
  // it remain.
  void TearDown() override {
    TypeSheet::TearDown();
    UnregisterBuiltInClasses(nullptr, u"QZTEST");
  }
};

TEST_F(SpinnerType, BindsTheSpinnerToTheSetting) {
  // No buddy is named, so the spinner's own window text carries the number.
  HWND spin = Child(u"QZTEST_Spinner", 60, u"0,50,1,0,0,0");
  ASSERT_NE(spin, nullptr);
  // Ties control 60 to setting 40; the calls below move the value between the two.
  const ItemRecord item = Item(kTypeSpinner, 60, test::Ss(40));
  SetWorkingInt(state_, test::Ss(40), 17);
  InitItem(page_, &item, state_, TRUE);
  EXPECT_EQ(SendMessageW(spin, SPM_GETVALUE, 0, 0), 0) << "nothing on the first call";
  // FALSE marks a later call, and only then does the setting reach the control.
  InitItem(page_, &item, state_, FALSE);
  EXPECT_EQ(SendMessageW(spin, SPM_GETVALUE, 0, 0), 17);
  EXPECT_EQ(Text(spin), u"17");

  SetWindowTextW(spin, u"23");
  // Cleared so that kSheetChanged, if found afterwards, must come from the command.
  state_->dwFlags = 0;
  EXPECT_EQ(OnItemCommand(page_, &item, state_, 61, 0, 0), 0) << "another control";
  EXPECT_EQ(OnItemCommand(page_, &item, state_, 60, 0, 0), 1);
  EXPECT_EQ(GetWorkingInt(state_, test::Ss(40)), 23);
  EXPECT_NE(state_->dwFlags & kSheetChanged, 0u);
  // The control still reads 23, which equals the stored setting, so there is nothing to report.
  EXPECT_EQ(OnItemCommand(page_, &item, state_, 60, 0, 0), 0) << "unchanged";
  SetWindowTextW(spin, u"x");
  EXPECT_EQ(OnItemCommand(page_, &item, state_, 60, 0, 0), 0) << "not a number";

  // Operands come before the operator: setting 40 is compared with 23, which holds because the
  // accepted command stored 23.
  const INT32 hide[] = {test::Ss(40), 23, OpEq, OpEnd};
  // A copy, as the original item is const and has to gain a hide condition.
  ItemRecord hidden = item;
  hidden.pHideCondition = hide;
  UpdateItem(page_, &hidden, state_);
  EXPECT_FALSE(IsWindowVisible(spin));
}

}  // namespace
