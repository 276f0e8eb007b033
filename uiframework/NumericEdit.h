// Numeric edits and decimal text. A spinner turns its buddy edit into a numeric edit by
// replacing the edit's window procedure: free typing (filtered characters, clamping after
// keys) or masked digit entry (the text is always a number of the range; typed digits
// overwrite what follows the caret). Both hand the navigation keys to the spinner.
//
// Values are integers with 0 to 3 implied decimal places, shown with the user's decimal
// separator ("sDecimal" of the profile's "Intl" section, "." by default), read afresh
// every time a text is formatted, parsed or filtered.
#pragma once

#include <windows.h>
#include <winuser.h>

namespace uicore {

inline constexpr WCHAR kEditSubclassMessage[] = u"QZ4JKTEDITSUBCLASS";
inline constexpr WCHAR kEditControlProp[] = u"EditControl";

// Codes of the registered message, in wParam.
enum NumericEditCode : WPARAM {
  NES_VALIDATE = 1102,
  NES_ATTACH = 1113,  // lParam: the spinner's SpinnerState
  NES_DETACH = 1120,
};

inline constexpr int kDecimalSeparatorChars = 10;  // with the terminating zero
inline constexpr int kDecimalTextChars = 32;        // enough for any formatted value

// The user's decimal separator, into a buffer of kDecimalSeparatorChars.
void GetDecimalSeparator(WCHAR* separator);

// The text of a value with implied decimals: with 1 to 3 decimals the integer part, the
// separator and the zero-padded fraction (and a minus sign for a negative signed value);
// otherwise the plain integer. The buffer holds kDecimalTextChars; the length is returned.
int FormatDecimalSigned(LONG value, WCHAR* buffer, int decimals);
int FormatDecimalUnsigned(DWORD value, WCHAR* buffer, int decimals);
// The value of a text: digits, one separator, further fraction digits ignored, a second
// separator makes the text 0; anything else ends the number. The signed form takes a
// leading minus sign and answers 2147483647 (or -2147483647) when the digits overflow.
LONG ParseDecimalSigned(LPCWSTR text, int decimals);
DWORD ParseDecimalUnsigned(LPCWSTR text, int decimals);

// Writes a numeric field's value. With a masked spinner buddy (the signed form also
// without a spinner) or fForce: the edit's text is replaced when it differs, keeping the
// selection, and the spinner takes the value; otherwise the spinner takes the value and
// writes the text itself.
void SetFieldTextSigned(HWND edit, HWND spinner, LONG value, int decimals, BOOL fForce);
void SetFieldTextUnsigned(HWND edit, HWND spinner, DWORD value, int decimals, BOOL fForce);

LRESULT CALLBACK NumericEditProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK MaskedEditProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

}  // namespace uicore
