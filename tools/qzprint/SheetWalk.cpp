#include "SheetWalk.h"

#include <commctrl.h>
#include <prsht.h>
#include <qz/platform.h>
#include <qz/user.h>
#include <qz/userfile.h>
#include <winspool.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <memory>
#include <filesystem>
#include <fstream>
#include <optional>
#include <utility>
#include <vector>

#include "ControlTextFit.h"
#include "MadeFiles.h"
#include "Install.h"
#include "SampleJob.h"
#include "JobDevmode.h"
#include "ShownText.h"
#include "UserOutput.h"
#include "mdlib/SettingsBlocks.h"

namespace qz {
namespace sheet {

std::u16string WindowText(HWND hwnd) {
  const int n = GetWindowTextLengthW(hwnd);
  std::u16string text(size_t(std::max(n, 0)) + 1, u'\0');
  text.resize(size_t(std::max(GetWindowTextW(hwnd, text.data(), n + 1), 0)));
  return text;
}

std::u16string ClassOf(HWND hwnd) {
  WCHAR name[128] = {};
  GetClassNameW(hwnd, name, 128);
  return name;
}

bool SameClass(const std::u16string& a, const char16_t* b) {
  const std::u16string other = b;
  return a.size() == other.size() &&
         std::equal(a.begin(), a.end(), other.begin(), [](char16_t x, char16_t y) {
           auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
           return lower(x) == lower(y);
         });
}

// Whether a button's style makes it hold a check: a check box or a radio button.
bool HoldsACheck(LONG style) {
  const LONG kind = style & 0x0F;
  return kind == BS_CHECKBOX || kind == BS_AUTOCHECKBOX || kind == BS_RADIOBUTTON || kind == BS_AUTORADIOBUTTON ||
         kind == BS_3STATE || kind == BS_AUTO3STATE;
}

std::string ListText(HWND hwnd, bool combo) {
  const LRESULT sel = SendMessageW(hwnd, combo ? CB_GETCURSEL : LB_GETCURSEL, 0, 0);
  if (sel < 0) return "(none)";
  const LRESULT len = SendMessageW(hwnd, combo ? CB_GETLBTEXTLEN : LB_GETTEXTLEN, WPARAM(sel), 0);
  if (len < 0) return "(none)";
  std::u16string text(size_t(len) + 1, u'\0');
  SendMessageW(hwnd, combo ? CB_GETLBTEXT : LB_GETTEXT, WPARAM(sel), reinterpret_cast<LPARAM>(text.data()));
  text.resize(size_t(len));
  return Narrow(text);
}

// The entry of a list that a value names, as the list offers it: the list finds an
// entry without regard to case ("a4 (210 x 297 mm)" chooses "A4 (210 x 297 mm)"). The
// value itself when the list offers none.
std::string OfferedEntry(const std::vector<std::string>& choices, const std::string& value) {
  if (std::find(choices.begin(), choices.end(), value) != choices.end()) return value;
  const std::u16string wide = Widen(value);
  for (const std::string& c : choices)
    if (EqualsNoCase(Widen(c), wide)) return c;
  return value;
}

// Every entry a list offers, in its order.
std::vector<std::string> ListChoices(HWND hwnd, bool combo) {
  std::vector<std::string> choices;
  const LRESULT count = SendMessageW(hwnd, combo ? CB_GETCOUNT : LB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    const LRESULT len = SendMessageW(hwnd, combo ? CB_GETLBTEXTLEN : LB_GETTEXTLEN, WPARAM(i), 0);
    if (len < 0) continue;
    std::u16string text(size_t(len) + 1, u'\0');
    SendMessageW(hwnd, combo ? CB_GETLBTEXT : LB_GETTEXT, WPARAM(i), reinterpret_cast<LPARAM>(text.data()));
    text.resize(size_t(len));
    choices.push_back(Narrow(text));
  }
  return choices;
}

// Choices as a listing and a refusal name them: each quoted, with commas between.
std::string ChoicesText(const std::vector<std::string>& choices) {
  std::string out;
  for (const std::string& c : choices) out += (out.empty() ? "" : ", ") + Quoted(c);
  return out.empty() ? "nothing" : out;
}

// A page title as a file name: its mnemonic marks dropped, characters a file name should
// not hold replaced.
std::string FileNameOf(const std::u16string& title, size_t index) {
  std::string name;
  for (char c : Narrow(title)) {
    if (c == '&') continue;
    name += (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') ? c : '_';
  }
  if (name.empty()) name = "page" + std::to_string(index + 1);
  return name;
}

std::u16string Untitled(std::u16string title) {
  std::erase(title, u'&');  // a mnemonic mark is not part of the title
  return title;
}

// Whether a control's text is wider (or, wrapped, taller) than the control shows it
// with its font.
bool TextCut(HWND control, const std::u16string& text) {
  const std::optional<ControlTextFit> fit = MeasureControlText(control, text);
  return fit && !fit->Fits();
}

namespace {

// The Setup page's duplex list; the Paper page's paper and paper source lists.
constexpr int kDuplexControl = 1016, kPaperControl = 2002, kPaperSourceControl = 2007;


bool SelectListViewItem(HWND view, const std::u16string& text) {
  const LRESULT count = SendMessageW(view, LVM_GETITEMCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    WCHAR buffer[256] = {};
    LVITEMW item{};
    item.iSubItem = 0;
    item.pszText = buffer;
    item.cchTextMax = 256;
    SendMessageW(view, LVM_GETITEMTEXTW, WPARAM(i), reinterpret_cast<LPARAM>(&item));
    if (text != buffer) continue;
    LVITEMW state{};
    state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    state.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageW(view, LVM_SETITEMSTATE, WPARAM(i), reinterpret_cast<LPARAM>(&state));
    return true;
  }
  return false;
}

// The UI core's spinner that a numeric field is the buddy of (its window text names
// the buddy's id last: "min,max,step,decimals,flags,buddy"); null when it has none.
HWND SpinnerOf(HWND edit) {
  const std::string id = std::to_string(GetDlgCtrlID(edit));
  for (HWND c = GetWindow(GetParent(edit), GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
    const std::u16string cls = ClassOf(c);
    if (cls.size() < 8 || cls.compare(cls.size() - 8, 8, u"_Spinner") != 0) continue;
    std::string text = Narrow(WindowText(c));
    text = text.substr(0, text.find(';'));
    if (text.substr(text.rfind(',') + 1) == id) return c;
  }
  return nullptr;
}

// The spinner's answers: its range (signed halves) and its decimals.
constexpr UINT kSpinnerGetRange = WM_USER + 1, kSpinnerGetDecimals = WM_USER + 5;

// A number as the spinner holds it (scaled by its decimals); false when the text is
// not a number with at most that many decimals.
bool SpinnerNumber(const std::string& text, int decimals, long* value) {
  size_t i = text.size() > 0 && text[0] == '-' ? 1 : 0;
  long whole = 0, fraction = 0;
  int digits = 0, fractionDigits = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 9; ++i, ++digits)
    whole = whole * 10 + (text[i] - '0');
  if (i < text.size() && text[i] == '.' && decimals > 0)
    for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9' && fractionDigits < decimals; ++i, ++fractionDigits)
      fraction = fraction * 10 + (text[i] - '0');
  if (digits == 0 || i != text.size()) return false;
  for (int d = fractionDigits; d < decimals; ++d) fraction *= 10;
  long scale = 1;
  for (int d = 0; d < decimals; ++d) scale *= 10;
  *value = (whole * scale + fraction) * (text[0] == '-' ? -1 : 1);
  return true;
}

std::string SpinnerText(long value, int decimals) {
  if (decimals <= 0) return std::to_string(value);
  long scale = 1;
  for (int d = 0; d < decimals; ++d) scale *= 10;
  std::string fraction = std::to_string(std::labs(value) % scale);
  fraction.insert(0, size_t(decimals) - fraction.size(), '0');
  return (value < 0 ? "-" : "") + std::to_string(std::labs(value) / scale) + "." + fraction;
}

// Makes one change on a control of a page or dialog as a person would: a click, a
// choice in a list, text typed into a field.
bool MakeChange(HWND parent, HWND control, const SheetChange& change, std::string* error) {
  const std::u16string cls = ClassOf(control);
  const std::u16string value = Widen(change.value);
  const int id = change.id;
  auto fail = [&](const std::string& why) {
    // A cause met on the way (a dialog the change opened refused its answers) is the one named.
    if (error->empty()) *error = "line " + std::to_string(change.line) + ": control " + std::to_string(id) + " " + why;
    return false;
  };
  if (!IsWindowVisible(control) || !IsWindowEnabled(control)) return fail("is not enabled");
  // A control's text ends at its first NUL: a value with one inside is not what the
  // control would hold, whatever its first part matches.
  if (change.value.find('\0') != std::string::npos)
    return fail("cannot hold " + Quoted(change.value) + ": it has a NUL character inside");
  const LONG style = LONG(GetWindowLongW(control, GWL_STYLE));
  if (SameClass(cls, u"Button")) {
    const LONG kind = style & 0x0F;
    const bool box = kind == BS_CHECKBOX || kind == BS_AUTOCHECKBOX || kind == BS_3STATE || kind == BS_AUTO3STATE;
    const bool radio = kind == BS_RADIOBUTTON || kind == BS_AUTORADIOBUTTON;
    if (change.value == "click" && !box && !radio) {
      qz::user::ClickWindow(control);
      qz::user::PumpMessages();
      return true;
    }
    if ((!box && !radio) || (change.value != "0" && change.value != "1"))
      return fail(box || radio ? "takes 0 or 1" : "is a push button: give \"click\"");
    const bool want = change.value == "1";
    const bool now = SendMessageW(control, BM_GETCHECK, 0, 0) == BST_CHECKED;
    if (want == now) return true;
    if (radio && !want) return fail("is a radio button: choose another one of its group instead");
    qz::user::ClickWindow(control);
    qz::user::PumpMessages();
    if ((SendMessageW(control, BM_GETCHECK, 0, 0) == BST_CHECKED) != want) return fail("did not take the change");
    return true;
  }
  if (SameClass(cls, u"ComboBox") || SameClass(cls, u"ListBox")) {
    const bool combo = SameClass(cls, u"ComboBox");
    const LRESULT index = SendMessageW(control, combo ? CB_FINDSTRINGEXACT : LB_FINDSTRINGEXACT, WPARAM(-1),
                                       reinterpret_cast<LPARAM>(value.c_str()));
    if (index < 0)
      return fail("offers no " + Quoted(change.value) + ": it offers " + ChoicesText(ListChoices(control, combo)));
    // A choice the list already shows changes nothing: the page hears no new choice.
    if (SendMessageW(control, combo ? CB_GETCURSEL : LB_GETCURSEL, 0, 0) == index) return true;
    SendMessageW(control, combo ? CB_SETCURSEL : LB_SETCURSEL, WPARAM(index), 0);
    SendMessageW(parent, WM_COMMAND, MAKEWPARAM(id, combo ? CBN_SELCHANGE : LBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(control));
    qz::user::PumpMessages();
    return true;
  }
  if (SameClass(cls, u"Edit")) {
    if (style & ES_READONLY) return fail("is read-only");
    // What a person could not type is refused, not cut or changed on the quiet: the
    // field's length, a spinner's whole numbers and range.
    const LRESULT limit = SendMessageW(control, EM_GETLIMITTEXT, 0, 0);
    if (limit > 0 && value.size() > size_t(limit))
      return fail("holds at most " + std::to_string(limit) + " characters, not " + Quoted(change.value));
    HWND spinner = SpinnerOf(control);
    if (spinner != nullptr) {
      const LRESULT range = SendMessageW(spinner, kSpinnerGetRange, 0, 0);
      const long lower = SHORT(LOWORD(range)), upper = SHORT(HIWORD(range));
      const int decimals = int(std::clamp<LRESULT>(SendMessageW(spinner, kSpinnerGetDecimals, 0, 0), 0, 4));
      long number = 0;
      if (lower < upper && (!SpinnerNumber(change.value, decimals, &number) || number < lower || number > upper))
        return fail("takes a number from " + SpinnerText(lower, decimals) + " to " + SpinnerText(upper, decimals) +
                    ", not " + Quoted(change.value));
    }
    SetFocus(control);
    SetWindowTextW(control, value.c_str());
    SendMessageW(parent, WM_COMMAND, MAKEWPARAM(id, EN_KILLFOCUS), reinterpret_cast<LPARAM>(control));
    qz::user::PumpMessages();
    // A text field whose page refused the text (and said so) shows another.
    if (spinner == nullptr) {
      const std::u16string now = WindowText(control);
      if (now != value)
        return fail("does not take " + Quoted(change.value) +
                    (now.empty() ? std::string(": it was emptied") : ": it shows " + Quoted(Narrow(now))));
    }
    return true;
  }
  if (SameClass(cls, u"SysListView32")) {
    if (!SelectListViewItem(control, value)) return fail("shows no " + Quoted(change.value));
    qz::user::PumpMessages();
    return true;
  }
  return fail("of class " + Narrow(cls) + " cannot be changed here");
}

// The change `i` made on a page (`page`) or dialog that has its control; false with
// walk->error.
bool MakeChangeOn(HWND parent, HWND control, size_t i, bool page, Walk* walk) {
  walk->made[i] = true;
  // The model ties a paper source to its paper: whether this change of one changed the
  // other is kept, to be named when a change of the other before it was not kept.
  const int id = (*walk->changes)[i].id;
  const int tie = id == kPaperSourceControl ? kPaperControl : id == kPaperControl ? kPaperSourceControl : 0;
  HWND tied = page && tie != 0 ? GetDlgItem(parent, tie) : nullptr;
  const std::string tiedBefore = tied != nullptr ? ListText(tied, true) : std::string();
  if (!MakeChange(parent, control, (*walk->changes)[i], &walk->error)) return false;
  if (page) walk->onPages.emplace_back(control, i);
  if (tied != nullptr && ListText(tied, true) != tiedBefore) walk->tiesTaken.push_back(i);
  return true;
}

// The changes of a dialog's section made on it; false with walk->error.
bool MakeChanges(HWND parent, const std::u16string& title, Walk* walk) {
  if (walk->changes == nullptr) return true;
  for (size_t i = 0; i < walk->changes->size(); ++i) {
    const SheetChange& c = (*walk->changes)[i];
    if (walk->made[i] || c.section.empty() || Untitled(Widen(c.section)) != title) continue;
    HWND control = GetDlgItem(parent, c.id);
    if (control == nullptr) {
      walk->error = "line " + std::to_string(c.line) + ": " + Quoted(c.section) + " has no control " +
                    std::to_string(c.id);
      return false;
    }
    if (!MakeChangeOn(parent, control, i, false, walk)) return false;
  }
  return true;
}

// The changes of the sheet's pages, in the order the file lists them, as a person makes
// them one after another: each on the page its title names, or (named by its control
// alone) on the first page that has the control. A later change may undo an earlier
// one (the book format chooses short-edge duplex: a one-sided booklet lists Duplex None
// after it). Changes under a dialog's title wait for their dialog. False with
// walk->error.
bool MakePageChanges(HWND sheet, const std::vector<std::u16string>& titles, Walk* walk) {
  auto show = [&](size_t page) {
    PropSheet_SetCurSel(sheet, nullptr, int(page));
    qz::user::PumpMessages();
    return PropSheet_GetCurrentPageHwnd(sheet);
  };
  for (size_t i = 0; walk->changes != nullptr && i < walk->changes->size(); ++i) {
    const SheetChange& c = (*walk->changes)[i];
    if (walk->made[i]) continue;
    for (size_t p = 0; p < titles.size(); ++p) {
      const bool named = !c.section.empty() && Untitled(Widen(c.section)) == Untitled(titles[p]);
      if (!named && !c.section.empty()) continue;
      HWND page = show(p);
      HWND control = page != nullptr ? GetDlgItem(page, c.id) : nullptr;
      if (control == nullptr && named) {
        walk->error = "line " + std::to_string(c.line) + ": " + Quoted(c.section) + " has no control " +
                      std::to_string(c.id);
        return false;
      }
      if (control == nullptr) continue;  // another page may have it
      if (!MakeChangeOn(page, control, i, true, walk) || !walk->error.empty()) return false;
      break;
    }
  }
  return true;
}

// The model's rule that ties a paper source to its paper, as a refusal names it: from
// the source's side, and from the paper's.
constexpr char kSourceTakesItsPaper[] =
    "a paper source chosen after the paper takes the paper it holds (Auto Select the country's own paper, a drawer "
    "the paper set for it on the printer's Options page); only the Bypass Feeder takes any paper";
constexpr char kPaperLeavesItsSource[] =
    "a paper chosen after the paper source that the source does not hold makes the source Auto Select; only the "
    "Bypass Feeder takes any paper";

// What a change made on a page shows when all are made: another change may have undone
// it (the book format clears the back cover), and the sheet takes nothing on the quiet.
// Empty when it still shows what was asked (a list's entry as the list offers it), or
// when only the moment of the change told (a push button's click, a numeric field the
// page may write its own way). `tieTaken`: a change of a paper or its source made after
// it changed it by the rule that ties them, which the words then name.
std::string UndoneChange(HWND control, const SheetChange& change, bool tieTaken = false) {
  const std::u16string cls = ClassOf(control);
  std::string now, asked = change.value;
  if (SameClass(cls, u"Button")) {
    if (!HoldsACheck(LONG(GetWindowLongW(control, GWL_STYLE)))) return {};
    now = SendMessageW(control, BM_GETCHECK, 0, 0) == BST_CHECKED ? "1" : "0";
  } else if (SameClass(cls, u"ComboBox") || SameClass(cls, u"ListBox")) {
    const bool combo = SameClass(cls, u"ComboBox");
    now = ListText(control, combo);
    asked = OfferedEntry(ListChoices(control, combo), change.value);
  } else if (SameClass(cls, u"Edit") && SpinnerOf(control) == nullptr) {
    now = Narrow(WindowText(control));
  } else {
    return {};
  }
  if (now == asked) return {};
  return "line " + std::to_string(change.line) + ": control " + std::to_string(change.id) + " does not keep " +
         Quoted(change.value) + ": another change made it " + Quoted(now) +
         (IsWindowEnabled(control) ? "" : " and disabled it") +
         (!tieTaken                       ? ""
          : change.id == kPaperControl    ? ": " + std::string(kSourceTakesItsPaper)
          : change.id == kPaperSourceControl ? ": " + std::string(kPaperLeavesItsSource)
                                          : "");
}

// Whether a push button of the same page was clicked after the change: the click acts
// on what the change chose (a list's item edited or deleted), so what the control shows
// after it is the click's work, not a change undone.
bool ActedOnLater(const Walk& walk, HWND control, size_t index) {
  for (const auto& [later, at] : walk.onPages)
    if (at > index && GetParent(later) == GetParent(control) && (*walk.changes)[at].value == "click" &&
        SameClass(ClassOf(later), u"Button") && !HoldsACheck(LONG(GetWindowLongW(later, GWL_STYLE))))
      return true;
  return false;
}


// A dialog the sheet opened: its changes are made, it is drawn and listed, and it ends
// with OK when the changes named it (else it hears Cancel).
void AnswerDialog(HWND dialog, Walk* walk) {
  const std::u16string title = WindowText(dialog);
  const size_t before = walk->error.size();
  const SheetChange* named = nullptr;
  if (walk->changes != nullptr)
    for (const SheetChange& c : *walk->changes)
      if (named == nullptr && !c.section.empty() && Untitled(Widen(c.section)) == Untitled(title)) named = &c;
  if (named == nullptr) {
    // A message the sheet shows (a refusal, say) is kept to be named with what it refused.
    walk->message.clear();
    for (HWND c = GetWindow(dialog, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT))
      if (SameClass(ClassOf(c), u"Static") && IsWindowVisible(c))
        if (const std::string text = Narrow(WindowText(c)); !text.empty())
          walk->message += (walk->message.empty() ? "" : " ") + text;
  } else if (std::find(walk->answered.begin(), walk->answered.end(), Untitled(title)) != walk->answered.end()) {
    // The dialog came back after its answers: they were refused. It is not answered
    // again (it hears Cancel), and the sheet ends with the refusal.
    if (walk->error.empty())
      walk->error = "line " + std::to_string(named->line) + ": " + Quoted(named->section) + " refused the answers" +
                    (walk->message.empty() ? "" : ": " + Shown(walk->message));
    return;
  } else {
    walk->answered.push_back(Untitled(title));
  }
  if (!MakeChanges(dialog, Untitled(title), walk) || walk->error.size() != before) return;
  if (walk->picture) walk->picture(dialog, dialog, title, walk->pages.size());
  if (named) {
    if (HWND ok = GetDlgItem(dialog, IDOK)) {
      qz::user::ClickWindow(ok);
      qz::user::PumpMessages();
    }
  }
}

void WalkSheet(HWND sheet, Walk* walk) {
  walk->shown = true;
  const std::vector<std::u16string> titles = TabTitles(sheet);
  walk->titles = titles;
  // Every file the run writes is judged before the first is written: the pages'
  // pictures, the dialogs' the changes name, the listing and the DEVMODE. A file of the
  // user's at any of those names refuses the run, and nothing is written.
  std::vector<std::string> files = walk->files;
  for (size_t i = 0; i < titles.size(); ++i) files.push_back(FileNameOf(titles[i], i) + ".png");
  for (const std::string& file : files)
    if (walk->error.empty() && walk->refusal) walk->error = walk->refusal(file);
  bool ok = walk->error.empty() && MakePageChanges(sheet, titles, walk) && walk->error.empty();
  // Each page shown again, as it shows the others' changes: what its own changes left.
  for (size_t i = 0; ok && !walk->onPages.empty() && i < titles.size(); ++i) {
    PropSheet_SetCurSel(sheet, nullptr, int(i));
    qz::user::PumpMessages();
    HWND page = PropSheet_GetCurrentPageHwnd(sheet);
    for (const auto& [control, index] : walk->onPages)
      if (ok && GetParent(control) == page && !ActedOnLater(*walk, control, index)) {
        const size_t made = index;
        const SheetChange& change = (*walk->changes)[made];
        const bool tieTaken = std::any_of(walk->tiesTaken.begin(), walk->tiesTaken.end(), [&](size_t at) {
          return at > made && (*walk->changes)[at].id != change.id;
        });
        walk->error = UndoneChange(control, change, tieTaken);
        ok = walk->error.empty();
      }
  }
  if (ok && walk->changes != nullptr)
    for (size_t i = 0; i < walk->changes->size(); ++i)
      if (!walk->made[i] && walk->error.empty()) {
        const SheetChange& c = (*walk->changes)[i];
        walk->error = "line " + std::to_string(c.line) + ": " +
                      (c.section.empty() ? "no page has control " + std::to_string(c.id)
                                         : "no page or dialog " + Quoted(c.section) + " was shown");
        ok = false;
      }
  const size_t dialogs = walk->pages.size();
  for (size_t i = 0; ok && walk->picture && walk->drawPages && i < titles.size(); ++i) {
    PropSheet_SetCurSel(sheet, nullptr, int(i));
    qz::user::PumpMessages();
    HWND page = PropSheet_GetCurrentPageHwnd(sheet);
    walk->picture(sheet, page, titles[i], i);
  }
  // The pages first in the listing, then the dialogs they opened.
  std::rotate(walk->pages.begin(), walk->pages.begin() + std::ptrdiff_t(dialogs), walk->pages.end());
  // Without a file of changes nothing the pictures did is kept; with one (even one that
  // changes nothing) the sheet ends with OK, and what it shows is what it hands back.
  const bool accept = ok && walk->error.empty() && walk->changes != nullptr;
  if (HWND button = GetDlgItem(sheet, accept ? IDOK : IDCANCEL)) qz::user::ClickWindow(button);
  qz::user::PumpMessages();
}

}  // namespace

std::vector<std::string> UnkeptChanges(const std::vector<SheetChange>& changes,
                                       const std::vector<SheetPageState>& pages, const std::vector<BYTE>& devmode) {
  std::vector<std::string> notes;
  for (const SheetChange& c : changes) {
    const SheetControlState* shown = nullptr;
    for (const SheetPageState& p : pages) {
      if (!c.section.empty() && Untitled(Widen(c.section)) != Widen(p.title)) continue;
      for (const SheetControlState& s : p.controls)
        if (s.id == c.id && shown == nullptr) shown = &s;
    }
    // Lists and boxes only: a field or a button says nothing of what was kept.
    if (shown == nullptr || !(shown->className == "ComboBox" || shown->className == "ListBox" ||
                              (shown->className == "Button" && !shown->value.empty())))
      continue;
    // The value as the control holds it, against the asked one as the list offers it
    // (a paper's name with its size, "A4 (210 x 297 mm)") or in the form cut before
    // its words in brackets ("A4"): either is kept.
    const std::string& now = shown->held;
    if (now.empty() || now == "(none)" || now == OfferedEntry(shown->choices, c.value) ||
        now.substr(0, now.find(" (")) == c.value)
      continue;
    const auto* dm = reinterpret_cast<const DEVMODEW*>(devmode.data());
    const std::string asked = "the sheet's " + Quoted(c.value);
    std::string why = shown->id == kDuplexControl
                          ? LayoutDuplexNote(DevmodeIsBooklet(devmode), DevmodePosterPercent(devmode) != 0,
                                             c.value == "Long Edge" ? DMDUP_VERTICAL : dm->dmDuplex, asked)
                          : std::string();
    if (why.empty())
      why = "line " + std::to_string(c.line) + ": control " + std::to_string(c.id) + " shows " + Quoted(now) +
            " in the DEVMODE handed back, not " + Quoted(c.value) + ": the sheet's rules changed it on OK";
    if (std::find(notes.begin(), notes.end(), why) == notes.end()) notes.push_back(why);
  }
  return notes;
}

bool RunSheet(const std::u16string& printer, SheetKind kind, const DEVMODEW* input, Walk& walk,
              std::vector<BYTE>* out, std::string* error) {
  const std::vector<SheetChange>* changes = walk.changes;
  walk.made.assign(changes ? changes->size() : 0, false);
  qz::user::SetDialogResponder([&walk](HWND dialog) {
    if (!walk.shown) WalkSheet(dialog, &walk);
    else AnswerDialog(dialog, &walk);
  });
  bool opened = false;
  LONG answer = -1;
  DWORD storeError = ERROR_SUCCESS;  // why an accepted Printer Properties sheet kept nothing
  out->clear();
  std::vector<BYTE> in;
  if (kind == SheetKind::Preferences) {
    const LONG size = DocumentPropertiesW(nullptr, nullptr, const_cast<LPWSTR>(printer.c_str()), nullptr, nullptr, 0);
    if (size > 0) {
      out->assign(static_cast<size_t>(size), 0);
      DWORD mode = DM_IN_PROMPT | DM_OUT_BUFFER;
      if (input != nullptr) {
        const BYTE* p = reinterpret_cast<const BYTE*>(input);
        in.assign(p, p + input->dmSize + input->dmDriverExtra);
        mode |= DM_IN_BUFFER;
      }
      answer = DocumentPropertiesW(nullptr, nullptr, const_cast<LPWSTR>(printer.c_str()),
                                   reinterpret_cast<DEVMODEW*>(out->data()),
                                   in.empty() ? nullptr : reinterpret_cast<DEVMODEW*>(in.data()), mode);
      opened = answer > 0;
    }
  } else {
    HANDLE h = nullptr;
    // An administrator sees the sheet as one who may change it; anyone else gets the
    // printer's use, and a read-only sheet.
    PRINTER_DEFAULTSW all{nullptr, nullptr, PRINTER_ALL_ACCESS}, use{nullptr, nullptr, PRINTER_ACCESS_USE};
    if (OpenPrinterW(const_cast<LPWSTR>(printer.c_str()), &h, &all) ||
        OpenPrinterW(const_cast<LPWSTR>(printer.c_str()), &h, &use)) {
      answer = PrinterProperties(nullptr, h) ? IDOK : IDCANCEL;
      if (answer != IDOK) storeError = GetLastError();
      opened = true;
      ClosePrinter(h);
    }
  }
  qz::user::SetDialogResponder(nullptr);
  if (!opened || !walk.shown) {
    if (error) *error = "the printer's sheet could not be opened (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  if (!walk.error.empty()) {
    if (error) *error = walk.error + (changes == nullptr ? "" : "; the sheet was cancelled");
    return false;
  }
  if (changes != nullptr && answer != IDOK && storeError != ERROR_SUCCESS) {
    if (error) *error = "the printer did not keep the changes: " + ErrorWords(storeError);
    return false;
  }
  if (changes != nullptr && answer != IDOK) {
    if (error) *error = "the sheet did not take the changes (it ended with Cancel)";
    return false;
  }
  if (changes == nullptr || kind != SheetKind::Preferences) {
    out->clear();
    return true;
  }
  auto* dm = reinterpret_cast<DEVMODEW*>(out->data());
  if (out->size() >= sizeof(DEVMODEW) && dm->dmSize == 0) {
    // A sheet that changed nothing of what it was given copies nothing back: its OK
    // hands back the DEVMODE it started from (the printer's when it was given none).
    if (in.empty() || in.size() > out->size())
      DocumentPropertiesW(nullptr, nullptr, const_cast<LPWSTR>(printer.c_str()), dm, nullptr, DM_OUT_BUFFER);
    else
      std::memcpy(out->data(), in.data(), in.size());
  }
  const size_t size = out->size() >= sizeof(DEVMODEW) ? size_t(dm->dmSize) + dm->dmDriverExtra : 0;
  if (size == 0 || size > out->size()) {
    if (error) *error = "the sheet handed back no DEVMODE";
    return false;
  }
  out->resize(size);
  // Settings the sheet took one by one that cannot print together are refused here,
  // before a DEVMODE is handed on.
  if (const std::string covers = CoverSidesProblem(*out); !covers.empty()) {
    if (error) *error = "the " + covers + "; no DEVMODE was written";
    return false;
  }
  return true;
}

}  // namespace sheet

bool ChooseOnSheet(const std::u16string& printer, const std::vector<BYTE>& input,
                   const std::vector<SheetChange>& changes, std::vector<BYTE>* devmode, std::string* error) {
  sheet::Walk walk;
  walk.changes = &changes;
  const DEVMODEW* start = input.size() >= sizeof(DEVMODEW) ? reinterpret_cast<const DEVMODEW*>(input.data()) : nullptr;
  return sheet::RunSheet(printer, SheetKind::Preferences, start, walk, devmode, error);
}

}  // namespace qz
