/*
 * Converts between integers and decimal text with up to three fixed decimals, and supplies two
 * subclass procedures that tie an edit control to a spinner. Values are held scaled, so 12.05 with
 * two decimals is 1205. A registered message attaches the spinner's record to the edit as a window
 * property; until then, and after it is removed, messages go to the edit's class procedure.
 * NumericEditProc filters characters and corrects the text after the fact, while MaskedEditProc
 * works out the new text itself for each typed character and keeps it in range. Both pass the
 * paging and up/down keys to the spinner.
 */
#include "NumericEdit.h"

#include <algorithm>
#include <string>

#include "Spinner.h"

namespace uicore {

namespace {

// Indexed by the number of decimals, so a caller must first check that it lies in 1 to 3.
constexpr LONG kPowers[] = {1, 10, 100, 1000};

std::u16string Separator() {
  // The setting is asked for on each call, so a changed separator takes effect without restarting.
  WCHAR sep[kDecimalSeparatorChars] = {};
  GetDecimalSeparator(sep);
  return std::u16string(sep);
}
// Matches a single character of the separator, as typed keys arrive one by one; Parse, in
// contrast, needs the whole separator string.
bool InSeparator(const std::u16string& sep, WCHAR c) { return c != 0 && sep.find(c) != std::u16string::npos; }
bool IsDigit(WCHAR c) { return c >= u'0' && c <= u'9'; }

int Append(WCHAR* buffer, int at, const std::u16string& text) {
  // Text that does not fit is cut silently, with one place kept for the terminator; the result is
  // the length actually written.
  for (WCHAR c : text)
    if (at < kDecimalTextChars - 1) buffer[at++] = c;
  buffer[at] = 0;
  return at;
}

int Format(bool negative, unsigned long long magnitude, WCHAR* buffer, int decimals) {
  std::u16string text;
  if (negative) text += u'-';
  auto digits = [](unsigned long long v) {
    std::u16string d;
    do {
      d.insert(d.begin(), WCHAR(u'0' + v % 10));
      v /= 10;
    } while (v != 0);
    return d;
  };
  // Quotient and remainder give the two sides of the separator, and the fraction is padded on the
  // left: 1205 with 2 decimals is 12 and 5, hence "12.05", and 7 with 3 decimals is "0.007". Any
  // other count of decimals is treated as none.
  if (decimals >= 1 && decimals <= 3) {
    const unsigned long long power = unsigned(kPowers[decimals]);
    text += digits(magnitude / power);
    text += Separator();
    std::u16string fraction = digits(magnitude % power);
    text += std::u16string(size_t(decimals) - fraction.size(), u'0') + fraction;
  } else {
    text += digits(magnitude);
  }
  return Append(buffer, 0, text);
}

// The common scan; `overflowed` tells the signed form that the arithmetic went negative.
uint32_t Parse(LPCWSTR text, int decimals, bool allowSign, bool* negative) {
  *negative = false;
  if (text == nullptr) return 0;
  const std::u16string sep = Separator();
  const WCHAR* p = text;
  if (allowSign && *p == u'-') {
    *negative = true;
    ++p;
  }
  const int wanted = decimals >= 1 && decimals <= 3 ? decimals : 0;
  uint32_t integer = 0, fraction = 0;
  int fractionDigits = 0;
  bool inFraction = false;
  // Reading stops at the first character that is neither digit nor separator, so "12abc" gives 12
  // and text with no leading digit gives 0. Surplus fraction digits are cut, not rounded: "1.239"
  // with two decimals gives 123.
  while (*p != 0) {
    if (!sep.empty() && std::u16string_view(p).starts_with(sep)) {
      if (inFraction) return 0;  // a second separator: not a number
      inFraction = true;
      p += sep.size();
      continue;
    }
    if (!IsDigit(*p)) break;
    const uint32_t digit = uint32_t(*p - u'0');
    if (!inFraction) {
      integer = integer * 10u + digit;
    } else if (fractionDigits < wanted) {
      fraction = fraction * 10u + digit;
      ++fractionDigits;
    }
    ++p;
  }
  if (wanted == 0) return integer;
  // Missing fraction digits count as zeros: "1.5" with two decimals has fraction 5, raised to 50,
  // and gives 1 * 100 + 50 = 150.
  for (; fractionDigits < wanted; ++fractionDigits) fraction *= 10u;
  return integer * uint32_t(kPowers[wanted]) + fraction;
}

}  // namespace

void GetDecimalSeparator(WCHAR* separator) {
  GetProfileStringW(u"Intl", u"sDecimal", u".", separator, kDecimalSeparatorChars);
}

int FormatDecimalSigned(LONG value, WCHAR* buffer, int decimals) {
  // Widened first, because -2147483648 has no positive counterpart in a LONG.
  const long long v = value;
  return Format(v < 0, static_cast<unsigned long long>(v < 0 ? -v : v), buffer, decimals);
}

int FormatDecimalUnsigned(DWORD value, WCHAR* buffer, int decimals) { return Format(false, value, buffer, decimals); }

LONG ParseDecimalSigned(LPCWSTR text, int decimals) {
  bool negative = false;
  const auto value = static_cast<int32_t>(Parse(text, decimals, true, &negative));
  // A magnitude from 2147483648 to 4294967295 turns negative in the cast and is answered with the
  // limit: "3000000000" gives 2147483647. The lowest result is -2147483647, so callers can negate
  // a result without overflow.
  if (value < 0) return negative ? -2147483647 : 2147483647;
  return negative ? -value : value;
}

DWORD ParseDecimalUnsigned(LPCWSTR text, int decimals) {
  // A minus sign is not accepted here and ends the scan at once, so "-5" gives 0.
  bool negative = false;
  return Parse(text, decimals, false, &negative);
}

namespace {

std::u16string WindowText(HWND hwnd, int maxChars) {
  // One place more than maxChars, for the terminator GetWindowTextW writes. The text is then
  // shortened to what was copied and cut at the first line break.
  std::u16string text(size_t(maxChars) + 1, u'\0');
  const int n = GetWindowTextW(hwnd, text.data(), maxChars + 1);
  text.resize(size_t(std::max(0, n)));
  const size_t eol = text.find_first_of(u"\r\n");
  if (eol != std::u16string::npos) text.resize(eol);
  return text;
}

void ReplaceKeepingSelection(HWND edit, const WCHAR* text) {
  // Unchanged text is not set again, which spares the edit a repaint and its change notifications.
  // Otherwise the selection is read first, since setting the text resets it.
  if (WindowText(edit, 255) == text) return;
  DWORD start = 0, end = 0;
  SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  SetWindowTextW(edit, text);
  SendMessageW(edit, EM_SETSEL, start, LPARAM(end));
}

}  // namespace

void SetFieldTextSigned(HWND edit, HWND spinner, LONG value, int decimals, BOOL fForce) {
  // With no spinner the edit is treated as masked and its text is written here, unlike in the
  // unsigned form, which then writes only when forced.
  const bool masked = spinner == nullptr || SendMessageW(spinner, SPM_GETMASKED, 0, 0) != 0;
  if (masked || fForce) {
    WCHAR text[kDecimalTextChars];
    FormatDecimalSigned(value, text, decimals);
    ReplaceKeepingSelection(edit, text);
    if (spinner != nullptr) SendMessageW(spinner, SPM_SETVALUE, WPARAM(value), FALSE);
  } else {
    SendMessageW(spinner, SPM_SETVALUE, WPARAM(value), TRUE);
  }
}

void SetFieldTextUnsigned(HWND edit, HWND spinner, DWORD value, int decimals, BOOL fForce) {
  // Without a spinner and without fForce nothing happens at all.
  const bool masked = spinner != nullptr && SendMessageW(spinner, SPM_GETMASKED, 0, 0) != 0;
  if (masked || fForce) {
    WCHAR text[kDecimalTextChars];
    FormatDecimalUnsigned(value, text, decimals);
    ReplaceKeepingSelection(edit, text);
    if (spinner != nullptr) SendMessageW(spinner, SPM_SETVALUE, WPARAM(value), FALSE);
  } else if (spinner != nullptr) {
    SendMessageW(spinner, SPM_SETVALUE, WPARAM(value), TRUE);
  }
}

// ---------------------------------------------------------------- the two procedures

namespace {

SpinnerState* Attached(HWND hwnd) { return static_cast<SpinnerState*>(GetPropW(hwnd, kEditControlProp)); }

// Once the spinner's record is gone the edit's own class procedure answers, so that the
// edit still frees what it holds when it is destroyed.
LRESULT CallBuddy(HWND hwnd, SpinnerState* s, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (s != nullptr && s->pfnBuddyProc != nullptr) return CallWindowProcW(s->pfnBuddyProc, hwnd, msg, wParam, lParam);
  WCHAR cls[64] = {};
  WNDCLASSW wc{};
  // The class procedure is looked up by name. Comparing it with the two procedures here prevents
  // endless recursion if one of them is the class's own; DefWindowProcW is the last resort.
  if (GetClassNameW(hwnd, cls, 64) > 0 && GetClassInfoW(nullptr, cls, &wc) && wc.lpfnWndProc != NumericEditProc &&
      wc.lpfnWndProc != MaskedEditProc)
    return CallWindowProcW(wc.lpfnWndProc, hwnd, msg, wParam, lParam);
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// The registered message before and after attaching; FALSE when msg is not it.
bool HandleControlMessage(HWND hwnd, SpinnerState* s, UINT msg, WPARAM wParam, LPARAM lParam) {
  // Before attaching there is no record to hold the id, but registering the same string again
  // returns the same number.
  const UINT registered = s != nullptr ? s->uEditMessage : RegisterWindowMessageW(kEditSubclassMessage);
  if (msg != registered) return false;
  // The property borrows the record: removing it frees nothing. The message counts as handled even
  // if its arguments change nothing.
  if (wParam == NES_ATTACH && lParam != 0) SetPropW(hwnd, kEditControlProp, reinterpret_cast<HANDLE>(lParam));
  else if (wParam == NES_DETACH) RemovePropW(hwnd, kEditControlProp);
  return true;
}

bool IsSpinnerKey(WPARAM key) { return key == VK_PRIOR || key == VK_NEXT || key == VK_UP || key == VK_DOWN; }
bool IsCaretKey(WPARAM key) { return key == VK_END || key == VK_HOME || key == VK_LEFT || key == VK_RIGHT; }

void Selection(HWND hwnd, DWORD* start, DWORD* end) {
  SendMessageW(hwnd, EM_GETSEL, reinterpret_cast<WPARAM>(start), reinterpret_cast<LPARAM>(end));
}

void SetText(HWND hwnd, LONG value, int decimals) {
  WCHAR text[kDecimalTextChars];
  FormatDecimalSigned(value, text, decimals);
  SetWindowTextW(hwnd, text);
}

// The minus key: the text's sign flips and the selection follows the sign that came or went.
void ToggleSign(HWND hwnd, SpinnerState* s) {
  const std::u16string text = WindowText(hwnd, 63);
  const LONG value = ParseDecimalSigned(text.c_str(), s->nDecimals);
  DWORD start = 0, end = 0;
  Selection(hwnd, &start, &end);
  // The text is rebuilt from the parsed value, and the caret moves with the sign: "-12" with the
  // caret at 2 becomes "12" with the caret at 1.
  SetText(hwnd, -value, s->nDecimals);
  const bool wasNegative = !text.empty() && text[0] == u'-';
  if (wasNegative) {
    start = start > 0 ? start - 1 : 0;
    end = end > 0 ? end - 1 : 0;
  } else {
    ++start;
    ++end;
  }
  SendMessageW(hwnd, EM_SETSEL, start, LPARAM(end));
}

void SelectAll(HWND hwnd) { SendMessageW(hwnd, EM_SETSEL, 0, -1); }

void ClampEditText(HWND hwnd, SpinnerState* s) {
  const std::u16string text = WindowText(hwnd, 39);
  LONG value = ParseDecimalSigned(text.c_str(), s->nDecimals);
  // Empty text counts as 0 and is passed on; text within the range is left untouched so that
  // typing is not disturbed. With a range of 0 to 50, "75" becomes 50.
  bool force = text.empty();
  if (!force && s->fRangeValid && (value < s->nMin || value > s->nMax)) {
    value = std::clamp(value, LONG(s->nMin), LONG(s->nMax));
    force = true;
  }
  if (!force) return;
  // A live spinner is given the value; if its window is gone, only the record is updated.
  if (s->hwndSelf != nullptr && IsWindow(s->hwndSelf)) SendMessageW(s->hwndSelf, SPM_SETVALUE, WPARAM(value), TRUE);
  else s->nValue = value;
  SelectAll(hwnd);
}

void Validate(HWND hwnd, SpinnerState* s) { SendMessageW(hwnd, s->uEditMessage, NES_VALIDATE, 0); }

}  // namespace

LRESULT CALLBACK NumericEditProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  SpinnerState* s = Attached(hwnd);
  if (HandleControlMessage(hwnd, s, msg, wParam, lParam)) {
    // The message may just have attached or detached the record, so the property is read again.
    // The text is corrected only if there is no spinner window or its SPM_GETFLAGS answer is 0.
    s = Attached(hwnd);
    if (s != nullptr && wParam == NES_VALIDATE &&
        (s->hwndSelf == nullptr || SendMessageW(s->hwndSelf, SPM_GETFLAGS, 0, 0) == 0))
      ClampEditText(hwnd, s);
    return 0;
  }
  if (s == nullptr) return CallBuddy(hwnd, nullptr, msg, wParam, lParam);
  switch (msg) {
    case WM_KEYDOWN:
    case WM_KEYUP: {
      // These keys never reach the edit; the spinner gets both the press and the release.
      if (IsSpinnerKey(wParam)) return SendMessageW(s->hwndSelf, msg, wParam, lParam), 0;
      const LRESULT r = CallBuddy(hwnd, s, msg, wParam, lParam);
      // Runs after the edit has handled the key, so it sees the new text. Caret keys leave the
      // text alone and skip this, because a correction would select everything.
      if (!IsCaretKey(wParam)) Validate(hwnd, s);
      return r;
    }
    case WM_CHAR: {
      // Without a valid range no character is filtered.
      if (!s->fRangeValid) break;
      const WCHAR c = WCHAR(wParam);
      if (c == u'-') {
        if (s->nMin < 0) {
          ToggleSign(hwnd, s);
          return 0;
        }
      } else if (IsDigit(c) || c == VK_BACK || (s->nDecimals >= 1 && InSeparator(Separator(), c))) {
        break;
      }
      MessageBeep(0xFFFFFFFF);
      return 0;
    }
    case WM_CUT:
    case WM_PASTE: {
      // Pasted text bypasses the WM_CHAR filter, so it is checked as soon as the edit has taken
      // it.
      const LRESULT r = CallBuddy(hwnd, s, msg, wParam, lParam);
      Validate(hwnd, s);
      return r;
    }
    case WM_CANCELMODE: {
      const LRESULT r = CallBuddy(hwnd, s, msg, wParam, lParam);
      SendMessageW(s->hwndSelf, WM_CANCELMODE, 0, 0);
      return r;
    }
    case WM_DESTROY:
      // The property has to go before the window does; the local pointer still leads to the
      // previous procedure for this last message.
      RemovePropW(hwnd, kEditControlProp);
      return CallBuddy(hwnd, s, msg, wParam, lParam);
    default: break;
  }
  return CallBuddy(hwnd, s, msg, wParam, lParam);
}

// ---------------------------------------------------------------- masked entry

namespace {

bool SignedRange(const SpinnerState* s) { return s->nMin < 0; }

LONG ParseFor(const SpinnerState* s, LPCWSTR text) {
  // A sign is read only if the range reaches below zero; otherwise a minus ends the scan and the
  // text counts as 0.
  return SignedRange(s) ? ParseDecimalSigned(text, s->nDecimals) : LONG(ParseDecimalUnsigned(text, s->nDecimals));
}

std::u16string TextOf(LONG value, int decimals) {
  WCHAR text[kDecimalTextChars];
  FormatDecimalSigned(value, text, decimals);
  return text;
}

void Replace(HWND hwnd, SpinnerState* s, LONG value) {
  SetText(hwnd, value, s->nDecimals);
  SelectAll(hwnd);
  // Marks the selected text as provisional: the next digit starts a new number instead of being
  // inserted.
  s->fReplacePending = TRUE;
}

void FixMaskedText(HWND hwnd, SpinnerState* s) {
  if (!s->fRangeValid) return;
  const std::u16string text = WindowText(hwnd, 63);
  // Nothing usable is left, so the value nearest zero is put in: 0, or the upper limit for a
  // wholly negative range, such as -3 for -10 to -3. Empty text with a lower limit above zero goes
  // on, parses as 0 and becomes that limit.
  if ((text.empty() && s->nMin <= 0) || text == u"-") {
    Replace(hwnd, s, s->nMax < 0 ? s->nMax : 0);
    return;
  }
  const LONG value = ParseFor(s, text.c_str());
  if (value < s->nMin) Replace(hwnd, s, s->nMin);
  else if (value > s->nMax) Replace(hwnd, s, s->nMax);
}

// The smallest value of the range that starts with the digit: the digit times 10 until it
// reaches the lower limit.
LONG RaiseToLower(long long value, LONG lower) {
  // Zero times 10 would never reach the limit, so it is answered directly. Digit 3 with lower
  // limit 100 goes 3, 30, 300.
  if (value <= 0) return lower;
  while (value < lower) value *= 10;
  return LONG(value);
}

void MaskedInsertChar(HWND hwnd, SpinnerState* s, WCHAR c) {
  const std::u16string text = WindowText(hwnd, 63);
  DWORD start = 0, end = 0;
  Selection(hwnd, &start, &end);
  // WindowText may return less than the edit holds, so the selection is cut to the copied text
  // before it is used as an index.
  start = std::min<DWORD>(start, DWORD(text.size()));
  end = std::clamp<DWORD>(end, start, DWORD(text.size()));
  // Nothing may be inserted in front of the minus sign.
  if (end < text.size() && text[end] == u'-') return;
  const std::u16string typed = text.substr(0, start) + c;
  LONG value = ParseFor(s, (typed + text.substr(end)).c_str());
  bool raised = false;
  if (s->fRangeValid && value < s->nMin) {
    // Too small a result is rebuilt from the text up to the new character. In a range of 100 to
    // 500, typing 3 over a fully selected "250" gives 3, raised to 300.
    value = RaiseToLower(ParseFor(s, typed.c_str()), s->nMin);
    raised = true;
  }
  // Too large a result falls back to the lower limit, not the upper: with 0 to 50, adding 5 to "7"
  // gives 75 and so 0.
  if (s->fRangeValid && value > s->nMax) value = s->nMin;
  SetText(hwnd, value, s->nDecimals);
  // Everything after the typed character is selected, so the next digit overwrites the filled-in
  // zeros: after 300 above, "00" is selected.
  if (!s->fReplacePending) SendMessageW(hwnd, EM_SETSEL, (raised ? start : end) + 1, -1);
}

void MoveCaret(HWND hwnd, WPARAM key) {
  // Sent to the edit's own procedure, where a caret key also clears fReplacePending.
  SendMessageW(hwnd, WM_KEYDOWN, key, 0);
  SendMessageW(hwnd, WM_KEYUP, key, 0);
}

void MaskedChar(HWND hwnd, SpinnerState* s, WPARAM wParam, LPARAM lParam) {
  const WCHAR c = WCHAR(wParam);
  const std::u16string sep = Separator();
  const std::u16string text = WindowText(hwnd, 63);
  DWORD start = 0, end = 0;
  Selection(hwnd, &start, &end);
  if (InSeparator(sep, c)) {
    if (s->nDecimals <= 0) return;
    // If the separator already follows, the caret steps over it; a second one would make the whole
    // text parse as 0.
    if (end < text.size() && InSeparator(sep, text[end])) MoveCaret(hwnd, VK_RIGHT);
    else MaskedInsertChar(hwnd, s, c);
    return;
  }
  if (c == VK_BACK) {
    // Backspace next to a separator only moves the caret, so integer and fraction digits do not
    // run together. After a deletion FixMaskedText restores a valid value.
    s->fReplacePending = FALSE;
    if (start != end) CallBuddy(hwnd, s, WM_CHAR, wParam, lParam);
    else if (start == 0) return;
    else if (s->nDecimals > 0 && start <= text.size() && InSeparator(sep, text[start - 1])) MoveCaret(hwnd, VK_LEFT);
    else CallBuddy(hwnd, s, WM_CHAR, wParam, lParam);
    FixMaskedText(hwnd, s);
    return;
  }
  if (c == u'-') {
    if (s->nMin < 0) ToggleSign(hwnd, s);
    return;
  }
  if (IsDigit(c)) {
    const LONG lower = s->nMin < 0 ? 0 : s->nMin;
    const bool bothNegative = s->nMin < 0 && s->nMax < 0;
    const LONG upper = bothNegative ? -s->nMax : s->nMax;
    if (c == u'0') {
      // The pending flag stays set after a zero, so a following digit still starts the number
      // afresh.
      if (s->fReplacePending) {
        SetText(hwnd, bothNegative ? -lower : lower, s->nDecimals);
        SendMessageW(hwnd, EM_SETSEL, s->nMin > 10 ? 1 : 0, -1);
        return;
      }
      const DWORD firstDigit = !text.empty() && text[0] == u'-' ? 1 : 0;
      // A zero in front of other digits is ignored; it is accepted where nothing would follow it.
      if (start == firstDigit && end < text.size()) return;
      MaskedInsertChar(hwnd, s, c);
      return;
    }
    if (s->fReplacePending) {
      // The first digit of a new number: with a range of 20 to 150, 7 becomes 70 with its "0"
      // selected, and a following 3 makes 73. If the range ended at 60, 70 would be too large and
      // 20 would be used.
      LONG value = RaiseToLower(c - u'0', lower);
      if (value > upper) value = lower;
      if (bothNegative) value = -value;
      SetText(hwnd, value, s->nDecimals);
      SendMessageW(hwnd, EM_SETSEL, value < 0 ? 2 : 1, -1);
      // Cleared after SetText, which can set the flag again through WM_SETTEXT; the next digit
      // must extend this number.
      s->fReplacePending = FALSE;
      return;
    }
    MaskedInsertChar(hwnd, s, c);
    return;
  }
  MessageBeep(0);
}

}  // namespace

LRESULT CALLBACK MaskedEditProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  SpinnerState* s = Attached(hwnd);
  // NES_VALIDATE has no further effect here, as the text is checked while it is being edited.
  if (HandleControlMessage(hwnd, s, msg, wParam, lParam)) return 0;
  if (s == nullptr) return CallBuddy(hwnd, nullptr, msg, wParam, lParam);
  switch (msg) {
    case WM_SETTEXT: {
      if (!s->fRangeValid || lParam == 0) break;
      std::u16string text(reinterpret_cast<LPCWSTR>(lParam));
      if (text.size() > 63) text.resize(63);
      const LONG value = ParseFor(s, text.c_str());
      // Applies to text set from outside and to this code's own SetText. Text in range passes as
      // it is; with 0 to 50, "75" is replaced by "50", selected and marked for replacement. The
      // replacement goes straight to the previous procedure, so this case is not entered again.
      if (value >= s->nMin && value <= s->nMax) break;
      const std::u16string replacement = TextOf(value < s->nMin ? s->nMin : s->nMax, s->nDecimals);
      const LRESULT r = CallBuddy(hwnd, s, msg, wParam, reinterpret_cast<LPARAM>(replacement.c_str()));
      SelectAll(hwnd);
      s->fReplacePending = TRUE;
      return r;
    }
    case WM_KEYDOWN: {
      if (IsSpinnerKey(wParam)) return SendMessageW(s->hwndSelf, msg, wParam, lParam), 0;
      if (IsCaretKey(wParam)) {
        // Moving the caret means the user wants to edit the number, so the next digit is inserted.
        s->fReplacePending = FALSE;
        return CallBuddy(hwnd, s, msg, wParam, lParam);
      }
      const LRESULT r = CallBuddy(hwnd, s, msg, wParam, lParam);
      // Catches changes that come without a character, such as the Delete key.
      FixMaskedText(hwnd, s);
      return r;
    }
    case WM_KEYUP:
      if (IsSpinnerKey(wParam)) return SendMessageW(s->hwndSelf, msg, wParam, lParam), 0;
      break;
    case WM_LBUTTONDOWN:
      // The click that brings the focus is not passed on, so it does not place the caret or undo a
      // selection made on gaining focus.
      if (GetFocus() != hwnd) {
        SetFocus(hwnd);
        return 0;
      }
      break;
    case WM_CHAR: MaskedChar(hwnd, s, wParam, lParam); return 0;
    case WM_DESTROY:
      RemovePropW(hwnd, kEditControlProp);
      return CallBuddy(hwnd, s, msg, wParam, lParam);
    default: break;
  }
  return CallBuddy(hwnd, s, msg, wParam, lParam);
}

}  // namespace uicore
