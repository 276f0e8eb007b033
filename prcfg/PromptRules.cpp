/*
 * Holds the checks and text conversions for job times, document numbers, pass phrases, tab page
 * lists and shift values, without touching a window. The functions keep no state between calls;
 * beyond their arguments they depend only on the clock, the time zone and the locale. Parsers
 * replace or skip unusable input instead of reporting an error, and the formatters write text that
 * the matching parsers read back.
 */
#include "PromptRules.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace prcfg {

bool IsPrivateJobText(const char* text) { return text && std::strstr(text, "PRINTMODE=PRIVATE") != nullptr; }

LocalMoment CurrentLocalMoment() {
  SYSTEMTIME st;
  GetLocalTime(&st);
  return {st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond};
}

std::string PjlTimeStamp(const LocalMoment& moment) {
  // The daylight-saving flag of the current moment, as the stamp has always taken it.
  time_t now = time(nullptr);
  tm current{};
  localtime_r(&now, &current);
  tm t{};
  // The tm structure counts years from 1900 and months from 0, so March 2024 is stored as 124 and
  // 2.
  t.tm_year = moment.year - 1900;
  t.tm_mon = moment.month - 1;
  t.tm_mday = moment.day;
  t.tm_hour = moment.hour;
  t.tm_min = moment.minute;
  t.tm_sec = moment.second;
  t.tm_isdst = current.tm_isdst;
  // mktime reads the fields as local time and returns -1 for a moment it cannot represent, which
  // gives "T-1".
  long long value = static_cast<long long>(mktime(&t));
  char text[32];
  std::snprintf(text, sizeof text, "T%lld", value);
  return text;
}

// The day of the week stays 0; the date formatting works it out from the date itself.
SYSTEMTIME ToSystemTime(const LocalMoment& m) {
  SYSTEMTIME st{};
  st.wYear = WORD(m.year);
  st.wMonth = WORD(m.month);
  st.wDay = WORD(m.day);
  st.wHour = WORD(m.hour);
  st.wMinute = WORD(m.minute);
  st.wSecond = WORD(m.second);
  return st;
}

std::string DisplayText(const LocalMoment& moment) {
  SYSTEMTIME st = ToSystemTime(moment);
  // Zeroed so that a failed format call leaves an empty part in the result.
  char date[256] = {}, time[256] = {};
  GetDateFormatA(LOCALE_USER_DEFAULT, 0, &st, nullptr, date, sizeof date);
  GetTimeFormatA(LOCALE_USER_DEFAULT, TIME_NOSECONDS, &st, nullptr, time, sizeof time);
  return std::string(date) + " " + time;
}

std::string CompactText(const LocalMoment& moment) {
  char text[64];
  // 5 March 2024, 14:07 becomes "20240305 1407".
  std::snprintf(text, sizeof text, "%04d%02d%02d %02d%02d", moment.year, moment.month, moment.day, moment.hour,
                moment.minute);
  return text;
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

LocalMoment AddOneMonth(LocalMoment moment) {
  static const int kLength[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (++moment.month > 12) {
    moment.month = 1;
    ++moment.year;
  }
  // Every month has 28 days, so only later days need fitting: 31 January 2024 becomes 29 February,
  // and 31 December becomes 31 January of the next year.
  if (moment.day <= 28) return moment;
  int length = kLength[moment.month - 1];
  if (moment.month == 2 && IsLeapYear(moment.year)) length = 29;
  moment.day = std::min(moment.day, length);
  return moment;
}

bool HasElapsed(const LocalMoment& chosen, const LocalMoment& now) {
  // Dates are packed as year, month, day, so that 20240305 sorts before 20240401 as a plain
  // number.
  long chosenDate = chosen.year * 10000L + chosen.month * 100L + chosen.day;
  long today = now.year * 10000L + now.month * 100L + now.day;
  if (chosenDate != today) return chosenDate < today;
  // Seconds are ignored, and the current minute itself does not count as elapsed.
  return chosen.hour * 100 + chosen.minute < now.hour * 100 + now.minute;
}

std::string RemoveSecondsField(std::string picture) {
  // The colon form is tried first, then the point form; "HH:mm:ss" becomes "HH:mm", and a picture
  // with neither comes back unchanged.
  size_t at = picture.find(":ss");
  if (at == std::string::npos) at = picture.find(".ss");
  if (at == std::string::npos) return picture;
  picture.erase(at, 3);
  return picture;
}

bool IsValidDin(const std::string& text) {
  return text.size() == 5 && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Keeps the leading digits only: "12a45" gives "12", and a text starting with a letter gives an
// empty string.
std::string CutAtNonDigit(const std::string& text) {
  size_t n = 0;
  while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
  return text.substr(0, n);
}

UINT CheckPassphrasePolicy(const std::string& passphrase, const std::string& confirmation) {
  // Length is tested before equality, so a confirmation of the wrong length gets the policy
  // message even when the two texts also differ. 0 means accepted.
  if (confirmation.size() != 8) return kPolicyMessage;
  if (confirmation != passphrase) return kMismatchMessage;
  const std::string& text = confirmation;
  if (text.find_first_of("!@#$%^&*,.?-_") == std::string::npos) return kPolicyMessage;
  if (text.find_first_of("1234567890") == std::string::npos) return kPolicyMessage;
  std::string upper = text;
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  for (const char* name : {"QUMBERA", "KWX", "KWOB"})
    if (upper.find(name) != std::string::npos) return kPolicyMessage;
  // Three equal characters in a row are refused. The comparison uses the upper-case copy, so "aAa"
  // is refused too, while "aab" passes.
  for (size_t i = 2; i < upper.size(); ++i)
    if (upper[i] == upper[i - 1] && upper[i] == upper[i - 2]) return kPolicyMessage;
  return 0;
}

int LeadingInt(const std::string& text) {
  const char* p = text.c_str();
  while (*p == ' ' || *p == '\t') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  long long value = 0;
  while (*p >= '0' && *p <= '9') {
    value = value * 10 + (*p++ - '0');
    // Clamping after each digit keeps the next multiplication within range, however many digits
    // follow.
    if (value > 2147483647LL) value = 2147483647LL;
  }
  return int(negative ? -value : value);
}

std::vector<TabEntry> ParseTabPageList(const std::string& text) {
  std::vector<TabEntry> entries;
  size_t start = 0;
  // The <= lets a text ending in a comma run once more with an empty item, which is skipped like
  // other empty items: "3,,5I" gives page 3 and an insert before page 5.
  while (start <= text.size() && entries.size() < kMaxTabEntries) {
    size_t comma = text.find(',', start);
    std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!item.empty()) {
      TabEntry e;
      if (item.find('I') != std::string::npos) {
        e.insertBefore = true;
        e.page = LeadingInt(item.substr(0, item.size() - 1));
      } else {
        e.insertBefore = false;
        e.page = LeadingInt(item);
      }
      entries.push_back(e);
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return entries;
}

std::string FormatTabPageList(const std::vector<TabEntry>& entries) {
  std::string out;
  for (const TabEntry& e : entries) {
    // Page 0, which LeadingInt also gives for an item without a number, is left out. The comma
    // depends on what was already written, so pages 0, 3 and 5 give "3,5".
    if (e.page == 0) continue;
    if (!out.empty()) out += ',';
    out += std::to_string(e.page);
    if (e.insertBefore) out += 'I';
  }
  return out;
}

float DefaultShift(int unit) { return unit == kShiftInches ? kDefaultShiftIn : kDefaultShiftMm; }

bool ShiftTooLarge(float value, int unit) {
  // The inch limit lies just above 1.19 because 1.19 held as a float is slightly larger than 1.19
  // and must still pass.
  return unit == kShiftInches ? double(value) > 1.1900001 : double(value) > 30.0;
}

float ConvertShift(float value, int fromUnit) {
  if (fromUnit == kShiftMillimetres) {
    // The largest shift is mapped directly, since 30 times 0.039 would give only 1.17.
    if (value == 30.0f) return 1.19f;
    return float(double(value) * 0.039);
  }
  double mm = double(value) * 25.641026;
  // The cap matters at the top of the range: 1.19 in works out at about 30.51 mm and is brought
  // back to 30.
  return float(mm > 30.0 ? 30.0 : mm);
}

ShiftSetting ParseShiftText(const std::string& text) {
  ShiftSetting s;
  if (text.empty()) return s;
  char* end = nullptr;
  double value = std::strtod(text.c_str(), &end);
  bool hasNumber = end != text.c_str();
  // What follows the number decides the unit: "0.5in" is inches, and a rest without "in" counts as
  // millimetres.
  std::string rest = end ? std::string(end) : std::string();
  s.unit = rest.find("in") != std::string::npos ? kShiftInches : kShiftMillimetres;
  s.value = float(value);
  // A missing number, a negative one or one over the unit's limit is replaced by the default of
  // the unit just found, so the unit must be settled first.
  if (!hasNumber || value < 0.0 || ShiftTooLarge(s.value, s.unit)) s.value = DefaultShift(s.unit);
  return s;
}

std::string FormatShiftText(float value, int unit) {
  double mm = unit == kShiftInches ? std::min(double(value) * 25.641026, 30.0) : double(value);
  // Millimetres to the three decimals they are shown with, so that 0.507 in is 13 mm.
  mm = std::round(mm * 1000.0) / 1000.0;
  char text[96];
  // Writes the value in its own unit, then the same shift in thousandths of a millimetre: 0.507
  // inches gives "0.507in,13000.000".
  std::snprintf(text, sizeof text, "%0.3f%s,%0.3f", double(value), unit == kShiftInches ? "in" : "mm", mm * 1000.0);
  return text;
}

std::string ShowDecimal(float value, char separator) {
  char text[64];
  std::snprintf(text, sizeof text, "%0.3f", double(value));
  std::string s = text;
  std::replace(s.begin(), s.end(), '.', separator);
  return s;
}

// Undoes ShowDecimal's replacement: with a comma as separator, "13,500" becomes "13.500".
std::string ToPointDecimal(const std::string& text, char separator) {
  std::string s = text;
  std::replace(s.begin(), s.end(), separator, '.');
  return s;
}

char UserDecimalSeparator() {
  char text[8] = {};
  // Falls back to a point when the locale gives no separator; of a longer one only the first
  // character is used.
  if (GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, text, sizeof text) <= 0 || !text[0]) return '.';
  return text[0];
}

}  // namespace prcfg
