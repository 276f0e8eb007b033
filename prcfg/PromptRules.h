// The rules behind the job-option prompts, apart from their dialogs: the PJL time
// stamp and the display text of a moment, the schedule's month limit, the document
// number and pass-phrase checks, the inserter's paper table, the tab page list and
// the image shift.
#pragma once

#include <windows.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace prcfg {

// ------------------------------------------------------------ job text

// True when the text asks for a private job ("PRINTMODE=PRIVATE", case-sensitive).
bool IsPrivateJobText(const char* text);

// ------------------------------------------------------------ moments

// A local date and time, to the second.
struct LocalMoment {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};
LocalMoment CurrentLocalMoment();  // the platform's local time
SYSTEMTIME ToSystemTime(const LocalMoment& moment);

// "T" and the mktime value of the moment, with the daylight-saving flag that
// localtime gives for the current moment.
std::string PjlTimeStamp(const LocalMoment& moment);
// The user's short date, a space, and the time without seconds.
std::string DisplayText(const LocalMoment& moment);
// "%04d%02d%02d %02d%02d".
std::string CompactText(const LocalMoment& moment);

bool IsLeapYear(int year);
// One month later; a day past 28 is clamped to the new month's length.
LocalMoment AddOneMonth(LocalMoment moment);
// True when the chosen minute lies before the current one.
bool HasElapsed(const LocalMoment& chosen, const LocalMoment& now);
// A time picture without its seconds field (":ss", else ".ss").
std::string RemoveSecondsField(std::string picture);

// ------------------------------------------------------------ document number, pass phrase

// Exactly five digits 0-9.
bool IsValidDin(const std::string& text);
// The edit's text cut at its first non-digit.
std::string CutAtNonDigit(const std::string& text);

// The pass-phrase policy: 0 when both texts meet it, else the string id of the first
// failing rule's message.
inline constexpr UINT kPolicyMessage = 12026;
inline constexpr UINT kMismatchMessage = 12029;
UINT CheckPassphrasePolicy(const std::string& passphrase, const std::string& confirmation);

// ------------------------------------------------------------ inserter paper

struct InserterPaperSize {
  int sizeCode;
  UINT shortName;
  UINT longName;
};
inline constexpr InserterPaperSize kInserterPaperSizes[9] = {
    {0, 5027, 5016}, {1, 5028, 5017}, {2, 5029, 5018}, {4, 5030, 5020}, {5, 5031, 5021},
    {6, 5032, 5022}, {8, 5033, 5024}, {9, 5034, 5025}, {10, 5035, 5026},
};

// ------------------------------------------------------------ tab pages and image shift

inline constexpr size_t kMaxTabEntries = 80;

struct TabEntry {
  int page = 0;               // 0: empty
  bool insertBefore = true;   // false: Use For
};

// "3I,5,7I" -> entries (at most 80).
std::vector<TabEntry> ParseTabPageList(const std::string& text);
// Entries -> "3I,5,7I" (empty entries left out).
std::string FormatTabPageList(const std::vector<TabEntry>& entries);

// The C library's reading of a decimal number at the start of a text (sign allowed).
int LeadingInt(const std::string& text);

enum ShiftUnit { kShiftMillimetres = 0, kShiftInches = 1 };
inline constexpr float kDefaultShiftMm = 13.0f;
inline constexpr float kDefaultShiftIn = 0.507f;
float DefaultShift(int unit);
// True when the value lies above the unit's range.
bool ShiftTooLarge(float value, int unit);
// The value in the other unit.
float ConvertShift(float value, int fromUnit);

// Read from a TabShiftText: the unit is inches when the text holds "in" after the
// number; a value outside the unit's range, or no number, gives the default.
struct ShiftSetting {
  float value = kDefaultShiftMm;
  int unit = kShiftMillimetres;
};
ShiftSetting ParseShiftText(const std::string& text);
// "13.000mm,13000.000": the value, its unit, and the shift in micrometres.
std::string FormatShiftText(float value, int unit);
// "%0.3f" with the decimal separator in place of the point, and back.
std::string ShowDecimal(float value, char separator);
std::string ToPointDecimal(const std::string& text, char separator);
// The user's decimal separator (the first character of the locale's).
char UserDecimalSeparator();

}  // namespace prcfg
