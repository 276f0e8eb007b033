// The date and time picker: one SYSTEMTIME shown in a locale picture, kept within an
// optional range. A date picker compares dates only; a time picker whole moments.
// A custom picture is read as a time picture by a time picker, else as a date picture.
#include <commctrl.h>

#include <cstring>
#include <string>

#include "Controls.h"

namespace qz::user {
namespace {

struct DatePickState : ControlState {
  // Keeps the last accepted moment while none is set; none alone decides whether it is shown and
  // returned.
  SYSTEMTIME value{};
  bool none = false;
  DWORD rangeFlags = 0;
  SYSTEMTIME range[2]{};
  std::u16string format;  // empty: the style's default picture
};

// DTS_TIMEFORMAT consists of more than one bit and includes DTS_UPDOWN, so all of it must match. A
// test for nonzero would take a date picker with up-down arrows for a time picker.
bool IsTimePicker(HWND h) { return (StyleOf(h) & DTS_TIMEFORMAT) == DTS_TIMEFORMAT; }

// Packs the fields into one number that sorts by time. 15 March 2024 is 20240315, and with
// 14:05:09 it is 20240315140509, which needs 64 bits. Milliseconds are left out, so moments within
// a second are equal.
long long Key(const SYSTEMTIME& st, bool withTime) {
  long long date = (long long)st.wYear * 10000 + st.wMonth * 100 + st.wDay;
  if (!withTime) return date;
  return date * 1000000 + st.wHour * 10000 + st.wMinute * 100 + st.wSecond;
}

// Tests each field by itself, so a day up to 31 passes in any month. The bounds also keep every
// field within its digits in Key.
bool Plausible(const SYSTEMTIME& st) {
  return st.wYear >= 1601 && st.wYear <= 9999 && st.wMonth >= 1 && st.wMonth <= 12 && st.wDay >= 1 &&
         st.wDay <= 31 && st.wHour < 24 && st.wMinute < 60 && st.wSecond < 60;
}

// Both limits are inclusive, and one whose flag is clear is ignored. With a maximum of 10 March
// 08:00, a date picker accepts 10 March 23:00 and a time picker refuses it.
bool InRange(const DatePickState& s, const SYSTEMTIME& st, bool withTime) {
  if ((s.rangeFlags & GDTR_MIN) && Key(st, withTime) < Key(s.range[0], withTime)) return false;
  if ((s.rangeFlags & GDTR_MAX) && Key(st, withTime) > Key(s.range[1], withTime)) return false;
  return true;
}

std::u16string Shown(HWND h, const DatePickState& s) {
  if (s.none) return u"";
  // Zeroed, so a formatting call that fails leaves an empty text.
  WCHAR text[256] = {};
  const WCHAR* picture = s.format.empty() ? nullptr : s.format.c_str();
  if (IsTimePicker(h)) {
    GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &s.value, picture, text, 256);
  } else {
    // GetDateFormatW doesn't accept the long or short date flag together with a custom picture, so
    // flags is 0 when there is one.
    DWORD flags = picture ? 0 : (StyleOf(h) & DTS_LONGDATEFORMAT) ? DATE_LONGDATE : DATE_SHORTDATE;
    GetDateFormatW(LOCALE_USER_DEFAULT, flags, &s.value, picture, text, 256);
  }
  return text;
}

LRESULT CALLBACK DatePickProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_NCCREATE) {
    auto s = EnsureState<DatePickState>(h);
    // A new picker starts at the current local time, so value is valid before the first message
    // that reads it.
    if (s) GetLocalTime(&s->value);
  }
  auto s = StateOf<DatePickState>(h);
  if (!s) return DefWindowProcW(h, m, w, l);
  LRESULT fontResult;
  if (HandleFontMessage(h, m, w, l, &fontResult)) return fontResult;
  switch (m) {
    case DTM_GETSYSTEMTIME: {
      auto* st = reinterpret_cast<SYSTEMTIME*>(l);
      if (!st) return GDT_ERROR;
      // The caller's structure is left untouched when no date is chosen.
      if (s->none) return GDT_NONE;
      *st = s->value;
      return GDT_VALID;
    }
    case DTM_SETSYSTEMTIME: {
      if (w == GDT_NONE) {
        // The empty state is allowed only for pickers with DTS_SHOWNONE.
        if (!(StyleOf(h) & DTS_SHOWNONE)) return FALSE;
        s->none = true;
      } else {
        auto* st = reinterpret_cast<const SYSTEMTIME*>(l);
        // The order matters: the pointer is tested before it is read, and the fields before they
        // are compared with the range. A refused value changes nothing.
        if (w != GDT_VALID || !st || !Plausible(*st) || !InRange(*s, *st, IsTimePicker(h))) return FALSE;
        s->value = *st;
        s->none = false;
      }
      InvalidateRect(h, nullptr, TRUE);
      return TRUE;
    }
    case DTM_GETRANGE: {
      auto* range = reinterpret_cast<SYSTEMTIME*>(l);
      if (range) {
        // A limit that isn't set comes back as all zeros; the returned flags say which ones count.
        std::memset(range, 0, 2 * sizeof(SYSTEMTIME));
        if (s->rangeFlags & GDTR_MIN) range[0] = s->range[0];
        if (s->rangeFlags & GDTR_MAX) range[1] = s->range[1];
      }
      return s->rangeFlags;
    }
    case DTM_SETRANGE: {
      auto* range = reinterpret_cast<const SYSTEMTIME*>(l);
      DWORD flags = DWORD(w) & (GDTR_MIN | GDTR_MAX);
      // All checks come before the first assignment, so a refused call keeps the old range whole.
      // With no flags, the pointer isn't needed and both limits are lifted.
      if (flags && !range) return FALSE;
      if ((flags & GDTR_MIN) && !Plausible(range[0])) return FALSE;
      if ((flags & GDTR_MAX) && !Plausible(range[1])) return FALSE;
      s->rangeFlags = flags;
      if (flags & GDTR_MIN) s->range[0] = range[0];
      if (flags & GDTR_MAX) s->range[1] = range[1];
      // The value moves into the new range, keeping its time of day.
      bool withTime = IsTimePicker(h);
      // A time picker takes the limit entirely, a date picker just its date. If the minimum is 10
      // March 00:00, a value of 5 March 14:30 becomes 10 March 14:30. The weekday is copied too,
      // so it fits the new date.
      auto take = [&](const SYSTEMTIME& limit) {
        if (withTime) {
          s->value = limit;
          return;
        }
        s->value.wYear = limit.wYear;
        s->value.wMonth = limit.wMonth;
        s->value.wDay = limit.wDay;
        s->value.wDayOfWeek = limit.wDayOfWeek;
      };
      if ((flags & GDTR_MIN) && Key(s->value, withTime) < Key(s->range[0], withTime)) take(s->range[0]);
      if ((flags & GDTR_MAX) && Key(s->value, withTime) > Key(s->range[1], withTime)) take(s->range[1]);
      InvalidateRect(h, nullptr, TRUE);
      return TRUE;
    }
    case DTM_SETFORMATW:
    case DTM_SETFORMATA: {
      // Null returns to the style's default picture. A narrow picture is converted first, because
      // the state holds UTF-16.
      if (!l) {
        s->format.clear();
      } else if (m == DTM_SETFORMATW) {
        s->format = reinterpret_cast<LPCWSTR>(l);
      } else {
        const char* narrow = reinterpret_cast<const char*>(l);
        WCHAR wide[256] = {};
        MultiByteToWideChar(CP_ACP, 0, narrow, -1, wide, 256);
        wide[255] = 0;
        s->format = wide;
      }
      InvalidateRect(h, nullptr, TRUE);
      return TRUE;
    }
    // Measured on the same string WM_GETTEXT copies, so a buffer of this length plus one holds it
    // all.
    case WM_GETTEXTLENGTH: return LRESULT(Shown(h, *s).size());
    case WM_GETTEXT: {
      std::u16string text = Shown(h, *s);
      auto* out = reinterpret_cast<LPWSTR>(l);
      if (!out || w == 0) return 0;
      // wParam counts the terminator: with room for 5, the text 10:30 is cut to 10:3. The test for
      // 0 above keeps the subtraction from wrapping around.
      size_t n = text.size() < size_t(w) - 1 ? text.size() : size_t(w) - 1;
      std::memcpy(out, text.data(), n * sizeof(WCHAR));
      out[n] = 0;
      return LRESULT(n);
    }
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: {
      PaintScope p(h);
      if (!p.dc()) return 0;
      RECT r = p.client();
      bool enabled = IsWindowEnabled(h);
      FillSolid(p.dc(), r, GetSysColor(enabled ? COLOR_WINDOW : COLOR_BTNFACE));
      FrameSolid(p.dc(), r, GetSysColor(COLOR_BTNSHADOW));
      RECT text = r;
      InflateRect(&text, -3, 0);
      // The button is a square at the right edge, as wide as the control is high, and the label
      // gives up that width.
      int button = (r.bottom - r.top);
      text.right -= button;
      DrawLabel(p.dc(), Shown(h, *s), text, DT_LEFT | DT_VCENTER | DT_SINGLELINE, enabled);
      RECT drop{r.right - button, r.top + 1, r.right - 1, r.bottom - 1};
      FillSolid(p.dc(), drop, GetSysColor(COLOR_BTNFACE));
      int cx = (drop.left + drop.right) / 2, cy = (drop.top + drop.bottom) / 2;
      COLORREF arrow = GetSysColor(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT);
      if (IsTimePicker(h)) {
        // A time picker shows two small triangles, 1, 3 and 5 pixels wide from tip to base,
        // pointing up and down. A date picker shows one pointing down, narrowing from 7 pixels to
        // 1.
        for (int i = 0; i < 3; ++i) DrawLine(p.dc(), cx - i, cy - 2 - (2 - i), cx + i + 1, cy - 2 - (2 - i), arrow);
        for (int i = 0; i < 3; ++i) DrawLine(p.dc(), cx - i, cy + 2 + (2 - i), cx + i + 1, cy + 2 + (2 - i), arrow);
      } else {
        for (int i = 0; i < 4; ++i) DrawLine(p.dc(), cx - 3 + i, cy - 1 + i, cx + 4 - i, cy - 1 + i, arrow);
      }
      return 0;
    }
    case WM_GETDLGCODE: return DLGC_WANTARROWS;
    default: break;
  }
  return DefWindowProcW(h, m, w, l);
}

}  // namespace

void RegisterDateTimeClass() { RegisterSystemClass(u"SysDateTimePick32", DatePickProc, 0, CS_GLOBALCLASS); }

}  // namespace qz::user
