// Dates and times in the locale's pictures, and short path names.
#include <qz/platform.h>

#include <sys/stat.h>

#include <cstring>
#include <string>

namespace {

// Turns a SYSTEMTIME into text by expanding a picture such as "h:mm tt", and answers short path
// name queries with the path it was given. The date and time calls check the fields first, take
// the caller's picture or the user locale's, expand it into a string and copy that out under the
// usual size-query convention. Their ANSI forms widen the picture, run the wide call into a local
// buffer and narrow the result. Day and month names come from the English tables here, while the
// default pictures and the AM/PM markers come from GetLocaleInfoW.
const char16_t* const kDays[] = {u"Sunday", u"Monday", u"Tuesday", u"Wednesday", u"Thursday", u"Friday",
                                 u"Saturday"};
const char16_t* const kMonths[] = {u"January", u"February", u"March",     u"April",   u"May",      u"June",
                                   u"July",    u"August",   u"September", u"October", u"November", u"December"};

// The width is a minimum and nothing is cut off: 5 at width 2 gives "05", 12 at width 1 gives
// "12".
std::u16string Number(int value, size_t width) {
  std::u16string digits = qz::Widen(std::to_string(value));
  while (digits.size() < width) digits.insert(digits.begin(), u'0');
  return digits;
}

// A failed lookup gives an empty string, which as a picture expands to empty text.
std::u16string LocaleText(DWORD type) {
  WCHAR text[128];
  return GetLocaleInfoW(LOCALE_USER_DEFAULT, type, text, 128) > 0 ? std::u16string(text) : std::u16string();
}

// The month is checked before it indexes kLength, and Expand relies on that check for kMonths too.
// The day of the week is not checked, which is why Expand reduces it modulo 7.
bool ValidDate(const SYSTEMTIME& st) {
  static const int kLength[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return st.wYear >= 1601 && st.wYear <= 30827 && st.wMonth >= 1 && st.wMonth <= 12 && st.wDay >= 1 &&
         st.wDay <= kLength[st.wMonth - 1];
}

bool ValidTime(const SYSTEMTIME& st) { return st.wHour < 24 && st.wMinute < 60 && st.wSecond < 60; }

// Expands a picture. Letters that are not of the picture's kind (date or time) are
// copied as they stand; text in single quotes is literal ('' is a quote).
std::u16string Expand(const std::u16string& picture, const SYSTEMTIME& st, bool date, DWORD timeFlags) {
  std::u16string out;
  size_t i = 0;
  while (i < picture.size()) {
    char16_t c = picture[i];
    // Quoted text is copied without its quotes: 'o''clock' comes out as o'clock. A quote that is
    // never closed runs to the end of the picture.
    if (c == u'\'') {
      ++i;
      while (i < picture.size()) {
        if (picture[i] == u'\'') {
          if (i + 1 < picture.size() && picture[i + 1] == u'\'') {
            out += u'\'';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        out += picture[i++];
      }
      continue;
    }
    // The length of a run of one letter picks the form: for 7 March, d gives 7, dd gives 07, MMM
    // gives Mar and MMMM gives March.
    size_t run = 1;
    while (i + run < picture.size() && picture[i + run] == c) ++run;
    if (date && (c == u'd' || c == u'M' || c == u'y' || c == u'g')) {
      if (c == u'd') {
        if (run <= 2) out += Number(st.wDay, run);
        else if (run == 3) out += std::u16string(kDays[st.wDayOfWeek % 7]).substr(0, 3);
        else out += kDays[st.wDayOfWeek % 7];
      } else if (c == u'M') {
        if (run <= 2) out += Number(st.wMonth, run);
        else if (run == 3) out += std::u16string(kMonths[st.wMonth - 1]).substr(0, 3);
        else out += kMonths[st.wMonth - 1];
      } else if (c == u'y') {
        // For 2005, y gives 5 and yy gives 05; three or more letters give 2005.
        if (run <= 2) out += Number(st.wYear % 100, run);
        else out += Number(st.wYear, 4);
      } else {
        out += u"A.D.";
      }
    } else if (!date && (c == u'h' || c == u'H' || c == u'm' || c == u's' || c == u't')) {
      bool force24 = (timeFlags & TIME_FORCE24HOURFORMAT) != 0;
      if (c == u'h' || c == u'H') {
        int hour = st.wHour;
        // On the 12-hour clock 0 and 12 both show as 12, and 13 shows as 1. H, or the force-24
        // flag, keeps the hour as it is.
        if (c == u'h' && !force24) hour = hour % 12 == 0 ? 12 : hour % 12;
        out += Number(hour, run >= 2 ? 2 : 1);
      } else if (c == u'm') {
        // TrimTimePicture takes out only the first run of a field, so this test keeps any later
        // run from printing.
        if (!(timeFlags & TIME_NOMINUTESORSECONDS)) out += Number(st.wMinute, run >= 2 ? 2 : 1);
      } else if (c == u's') {
        if (!(timeFlags & (TIME_NOSECONDS | TIME_NOMINUTESORSECONDS))) out += Number(st.wSecond, run >= 2 ? 2 : 1);
      } else if (!(timeFlags & TIME_NOTIMEMARKER) && !force24) {
        std::u16string marker = LocaleText(st.wHour < 12 ? LOCALE_S1159 : LOCALE_S2359);
        out += run == 1 ? marker.substr(0, 1) : marker;
      } else {
        while (!out.empty() && out.back() == u' ') out.pop_back();  // the marker's space goes with it
      }
    } else {
      out.append(run, c);
    }
    i += run;
  }
  return out;
}

// The time picture without the parts the flags leave out: a dropped field takes the
// separator before it along.
std::u16string TrimTimePicture(std::u16string picture, DWORD flags) {
  // With "h:mm:ss tt", dropping s finds the run at 5 to 7, steps back over the colon at 4 and
  // stops at the m, leaving "h:mm tt"; dropping m then leaves "h tt". Stopping at a space or
  // another field's letter keeps the neighbours whole.
  auto drop = [&](char16_t field) {
    size_t at = picture.find(field);
    if (at == std::u16string::npos) return;
    size_t end = at;
    while (end < picture.size() && picture[end] == field) ++end;
    size_t start = at;
    while (start > 0 && picture[start - 1] != u'h' && picture[start - 1] != u'H' && picture[start - 1] != u'm' &&
           picture[start - 1] != u's' && picture[start - 1] != u't' && picture[start - 1] != u' ')
      --start;
    picture.erase(start, end - start);
  };
  if (flags & (TIME_NOSECONDS | TIME_NOMINUTESORSECONDS)) drop(u's');
  if (flags & TIME_NOMINUTESORSECONDS) drop(u'm');
  return picture;
}

// The count includes the terminating NUL, so "5/7" needs 4. A size of 0 is a query and is answered
// before the buffer is looked at, so the buffer may then be null.
int CopyResult(const std::u16string& text, LPWSTR out, int cch) {
  int need = int(text.size() + 1);
  if (cch == 0) return need;
  if (!out || cch < need) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(out, text.c_str(), size_t(need) * sizeof(WCHAR));
  return need;
}

// A failed wide call returns 0 here without another call, so the last error it set stands.
// Otherwise the size is worked out afresh, since the narrow text may need a different count.
int NarrowResult(int wideResult, const WCHAR* wide, LPSTR out, int cch) {
  if (wideResult <= 0) return 0;
  return WideCharToMultiByte(CP_ACP, 0, wide, -1, out, cch, nullptr, nullptr);
}

// Null and "" both come back empty, so callers test the original pointer to tell them apart. The
// converted length counts the NUL, which the last resize removes.
std::u16string WidePicture(LPCSTR format) {
  std::u16string wide;
  if (!format) return wide;
  int n = MultiByteToWideChar(CP_ACP, 0, format, -1, nullptr, 0);
  if (n <= 0) return wide;
  wide.resize(size_t(n));
  MultiByteToWideChar(CP_ACP, 0, format, -1, wide.data(), n);
  wide.resize(size_t(n - 1));
  return wide;
}

}  // namespace

QZAPI int GetDateFormatW(LCID, DWORD flags, const SYSTEMTIME* date, LPCWSTR format, LPWSTR out, int cch) {
  // A caller's own picture and a flag choosing a locale picture exclude each other.
  if (cch < 0 || (format && (flags & (DATE_SHORTDATE | DATE_LONGDATE)))) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  SYSTEMTIME st;
  if (date) st = *date;
  else GetLocalTime(&st);
  if (!ValidDate(st)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::u16string picture = format ? std::u16string(format)
                                  : LocaleText((flags & DATE_LONGDATE) ? LOCALE_SLONGDATE : LOCALE_SSHORTDATE);
  return CopyResult(Expand(picture, st, true, 0), out, cch);
}

QZAPI int GetDateFormatA(LCID locale, DWORD flags, const SYSTEMTIME* date, LPCSTR format, LPSTR out, int cch) {
  std::u16string picture = WidePicture(format);
  WCHAR wide[512];
  // Null is passed on as null so that the locale's picture is used. The expanded text must fit 512
  // characters with its NUL, whatever the caller's buffer holds.
  int n = GetDateFormatW(locale, flags, date, format ? picture.c_str() : nullptr, wide, 512);
  return NarrowResult(n, wide, out, cch);
}

QZAPI int GetTimeFormatW(LCID, DWORD flags, const SYSTEMTIME* time, LPCWSTR format, LPWSTR out, int cch) {
  if (cch < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  SYSTEMTIME st;
  if (time) st = *time;
  else GetLocalTime(&st);
  // Only the time fields are checked; expanding a time picture reads no date field.
  if (!ValidTime(st)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::u16string picture = format ? std::u16string(format) : LocaleText(LOCALE_STIMEFORMAT);
  return CopyResult(Expand(TrimTimePicture(picture, flags), st, false, flags), out, cch);
}

QZAPI int GetTimeFormatA(LCID locale, DWORD flags, const SYSTEMTIME* time, LPCSTR format, LPSTR out, int cch) {
  std::u16string picture = WidePicture(format);
  WCHAR wide[512];
  int n = GetTimeFormatW(locale, flags, time, format ? picture.c_str() : nullptr, wide, 512);
  return NarrowResult(n, wide, out, cch);
}

QZAPI DWORD GetShortPathNameW(LPCWSTR longPath, LPWSTR shortPath, DWORD cch) {
  if (!longPath) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (GetFileAttributesW(longPath) == INVALID_FILE_ATTRIBUTES) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  DWORD length = DWORD(lstrlenW(longPath));
  // A short buffer returns the size with the NUL, success the length without it: for a 4-character
  // path, a size of 4 returns 5 and a size of 5 copies and returns 4.
  if (!shortPath || cch <= length) return length + 1;
  // The two buffers may be the same or overlap, which memmove allows.
  std::memmove(shortPath, longPath, (length + 1) * sizeof(WCHAR));
  return length;
}

QZAPI DWORD GetShortPathNameA(LPCSTR longPath, LPSTR shortPath, DWORD cch) {
  if (!longPath) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // The wide form serves only to look the file up; the caller's own bytes are measured and copied,
  // so lengths here are in bytes.
  std::u16string wide = WidePicture(longPath);
  if (GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  DWORD length = DWORD(std::strlen(longPath));
  if (!shortPath || cch <= length) return length + 1;
  std::memmove(shortPath, longPath, length + 1);
  return length;
}
