/*
 * Fills list boxes and combo boxes with the choices of a setting and keeps selection and setting
 * in step. An entry's data holds the option's position in the low word, which is the value the
 * setting stores, and an image index in the high word. OptionListUpdate applies the item's
 * conditions and runs OptionListFill, which takes entries from an ini section or from the item's
 * options and then settles the selection. The user's choice returns through OptionListCommand and
 * OptionListSelChange. With a positive event id the client can add entries, take over the fill or
 * handle the notifications.
 */
#include "OptionList.h"

#include <wingdi.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "ControlFramework.h"
#include "ModuleState.h"
#include "OptionListBitmaps.h"
#include "ServiceBridge.h"
#include "SettingsVars.h"

namespace uicore {

namespace {

// The sheet's string buffer is divided into areas of kItemTextArea characters. LoadItemText puts
// its result into area 3 + slot and uses this area as workspace.
constexpr DWORD kScratchArea = 6;
constexpr UINT kCbSetDroppedWidth = 0x0160;

// max counts the terminating zero, so at most max - 1 characters are copied and longer text is
// cut. The source may lack a terminator if max keeps the loop inside it.
void CopyInto(WCHAR* dest, LPCWSTR source, size_t max) {
  size_t n = 0;
  while (n + 1 < max && source[n] != 0) {
    dest[n] = source[n];
    ++n;
  }
  dest[n] = 0;
}

// The resource module's string of an id into buf (empty when there is none).
void LoadResourceText(SheetState* state, HMODULE resourceModule, DWORD stringId, DWORD offset) {
  state->pStringBuf[offset] = 0;
  if (resourceModule != nullptr) GetSheetStringBuf(state, resourceModule, stringId, offset);
}

// The value of the decimal digits at text (none: 0); *end after them.
DWORD DigitsAt(LPCWSTR text, LPCWSTR* end) {
  DWORD value = 0;
  while (*text >= u'0' && *text <= u'9') {
    value = std::min<DWORD>(value * 10 + DWORD(*text - u'0'), 0x7FFFFFFF);
    ++text;
  }
  *end = text;
  return value;
}

}  // namespace

// An override of the id wins. Otherwise the icon module's string is plain text, a number naming a
// string of the resource module, or a label, a comma and such a number; without an icon string the
// id itself is looked up in the resource module. The result lies in the shared buffer and lasts
// until the same slot is loaded again.
LPCWSTR LoadItemText(SheetState* state, HMODULE iconModule, HMODULE resourceModule, DWORD stringId, int slot) {
  if (state == nullptr || slot < 0 || slot >= kItemTextSlots) return nullptr;
  // Makes the buffer when needed; the load of id 0 leaves the area empty.
  const DWORD offset = DWORD(3 + slot) * kItemTextArea;
  const DWORD scratch = kScratchArea * kItemTextArea;
  if (GetSheetStringBuf(state, iconModule, 0, offset) == nullptr) return nullptr;
  WCHAR* out = state->pStringBuf + offset;
  WCHAR* work = state->pStringBuf + scratch;

  if (const SheetOverride* o = FindSheetOverride(state, kOverrideText, LONG(stringId))) {
    const auto* text = static_cast<const WCHAR*>(o->data);
    // The size is in bytes and need not include a terminator: 10 bytes are 5 characters, so a
    // limit of 6 copies them all and leaves room for the zero.
    CopyInto(out, text, std::min<size_t>(kItemTextArea, o->size / sizeof(WCHAR) + 1));
    return out;
  }
  if (iconModule == nullptr) {
    LoadResourceText(state, resourceModule, stringId, offset);
    return out;
  }
  if (stringId != 0 && stringId <= 0xFFFF && StringBlockExists(iconModule, stringId) &&
      LoadStringW(iconModule, stringId, work, int(kItemTextArea)) > 0) {
    // A comma followed by a nonzero number: the label up to the comma and the referenced text.
    for (const WCHAR* comma = work; *comma != 0; ++comma) {
      if (*comma != u',') continue;
      LPCWSTR end = nullptr;
      const DWORD ref = DigitsAt(comma + 1, &end);
      // A comma without a number directly behind it is ordinary text, as in "A, B", and the search
      // goes on.
      if (ref == 0) continue;
      // The label, with its comma, has to be copied before the next load, because that load
      // overwrites the same work area. "Tray,12" becomes "Tray," followed by string 12.
      std::u16string joined(work, size_t(comma - work) + 1);
      LoadResourceText(state, resourceModule, ref, scratch);
      joined += work;
      CopyInto(out, joined.c_str(), kItemTextArea);
      return out;
    }
    LPCWSTR end = nullptr;
    // A nonzero number at the start makes the string a reference, and whatever follows the digits
    // is ignored. Text without leading digits gives 0 and is used as it stands.
    const DWORD ref = DigitsAt(work, &end);
    if (ref != 0) {
      LoadResourceText(state, resourceModule, ref, offset);
      return out;
    }
    CopyInto(out, work, kItemTextArea);
    return out;
  }
  LoadResourceText(state, resourceModule, stringId, offset);
  return out;
}

OptionListKind OptionListKindOf(DWORD typeId) {
  return {typeId == kTypeOptionCombo || typeId == kTypeIniCombo || typeId == kTypeBitmapCombo,
          typeId == kTypeIniList || typeId == kTypeIniCombo, IsBitmapOptionType(typeId)};
}

namespace {

// The list's messages for a list box or a combo box.
struct ListControl {
  HWND hwnd;
  bool fCombo;

  LRESULT Count() const { return SendMessageW(hwnd, fCombo ? CB_GETCOUNT : LB_GETCOUNT, 0, 0); }
  DWORD Data(LRESULT i) const {
    return DWORD(SendMessageW(hwnd, fCombo ? CB_GETITEMDATA : LB_GETITEMDATA, WPARAM(i), 0));
  }
  void SetData(LRESULT i, DWORD data) const {
    SendMessageW(hwnd, fCombo ? CB_SETITEMDATA : LB_SETITEMDATA, WPARAM(i), LPARAM(data));
  }
  // Inserting at an index bypasses the control's own sorting, so the caller decides the order,
  // usually with PlaceOf. Data is set only after a successful insertion, since an error is a
  // negative index.
  LRESULT Insert(LRESULT at, LPCWSTR text, DWORD data) const {
    const LRESULT i =
        SendMessageW(hwnd, fCombo ? CB_INSERTSTRING : LB_INSERTSTRING, WPARAM(at), reinterpret_cast<LPARAM>(text));
    if (i >= 0) SetData(i, data);
    return i;
  }
  void Delete(LRESULT i) const { SendMessageW(hwnd, fCombo ? CB_DELETESTRING : LB_DELETESTRING, WPARAM(i), 0); }
  LRESULT Selection() const { return SendMessageW(hwnd, fCombo ? CB_GETCURSEL : LB_GETCURSEL, 0, 0); }
  void Select(LRESULT i) const { SendMessageW(hwnd, fCombo ? CB_SETCURSEL : LB_SETCURSEL, WPARAM(i), 0); }
  std::u16string Text(LRESULT i) const {
    const LRESULT n = SendMessageW(hwnd, fCombo ? CB_GETLBTEXTLEN : LB_GETTEXTLEN, WPARAM(i), 0);
    if (n <= 0) return {};
    // The reported length can be larger than the real one, so the buffer is sized by it and the
    // string is then cut at the terminator.
    std::u16string text(size_t(n) + 1, u'\0');
    SendMessageW(hwnd, fCombo ? CB_GETLBTEXT : LB_GETTEXT, WPARAM(i), reinterpret_cast<LPARAM>(text.data()));
    text.resize(std::char_traits<char16_t>::length(text.c_str()));
    return text;
  }
  // The entry whose position (low word) is `position`, or -1.
  LRESULT Find(DWORD position) const {
    const LRESULT n = Count();
    for (LRESULT i = 0; i < n; ++i)
      if (LOWORD(Data(i)) == position) return i;
    return -1;
  }
  // Where an entry of `position` goes to keep the entries ordered by position.
  LRESULT PlaceOf(DWORD position) const {
    const LRESULT n = Count();
    LRESULT i = 0;
    while (i < n && LOWORD(Data(i)) < position) ++i;
    return i;
  }
};

ListControl ControlOf(HWND hwndPage, const ItemRecord* item) {
  return {GetDlgItem(hwndPage, int(item->dwControlId)), OptionListKindOf(item->dwTypeId).fCombo};
}

LONG_PTR Event(HWND hwnd, const ItemRecord* item, SheetState* state, DWORD kind, LONG_PTR value = 0,
               LONG_PTR data = 0) {
  return SendControlEvent(hwnd, state, item->dwControlId, value, item->lEventId, kind, item, data);
}

// On the old shell the control's pending messages run before each change of its entries.
void DispatchPending(HWND hwnd) {
  if (ModuleState().fNewShell) return;
  MSG msg;
  while (PeekMessageW(&msg, hwnd, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

const ItemOption* OptionsOf(const ItemRecord* item) { return static_cast<const ItemOption*>(item->pOptions); }

bool FillFromIni(const ListControl& list, const ItemRecord* item, SheetState* state) {
  if (item->dwOptionCount < 2 || OptionsOf(item) == nullptr) return false;
  const ItemOption* options = OptionsOf(item);
  const WCHAR* pathText = GetSheetStringBuf(state, state->hIconModule, DWORD(options[0].lValue), 0);
  if (pathText == nullptr) return false;
  // Path and section are copied, so the loop below does not depend on the shared string buffer.
  const std::u16string path(pathText);
  const WCHAR* sectionText = GetSheetStringBuf(state, state->hIconModule, DWORD(options[1].lValue), kItemTextArea);
  if (sectionText == nullptr) return false;
  const std::u16string section(sectionText);
  if (path.empty() || section.empty()) return false;
  const auto* pathW = path.c_str();
  const auto* sectionW = section.c_str();
  // The position lives in the entry data's low word below the client-entry mark.
  const UINT count = std::min<UINT>(GetPrivateProfileIntW(sectionW, u"NumberOfItems", 0, pathW), kClientEntryMark);
  bool changed = false;
  // This fill only adds: entries already present keep their text and are not removed. An empty
  // item is skipped but its number stays used, so with Item0 and Item2 filled and Item1 empty the
  // entries carry 0 and 2.
  for (UINT i = 0; i < count; ++i) {
    std::u16string key = u"Item";
    for (char c : std::to_string(i)) key += char16_t(c);
    WCHAR text[kMaxIniItemChars + 1] = {};
    GetPrivateProfileStringW(sectionW, key.c_str(), u"", text, kMaxIniItemChars + 1, pathW);
    if (text[0] == 0 || list.Find(i) >= 0) continue;
    DispatchPending(list.hwnd);
    if (list.Insert(list.PlaceOf(i), text, i) >= 0) changed = true;
  }
  return changed;
}

bool FillFromOptions(const ListControl& list, const ItemRecord* item, SheetState* state) {
  // A bitmap list's value options follow its strip description.
  const DWORD first = OptionListKindOf(item->dwTypeId).fBitmap ? 1 : 0;
  const ItemOption* options = OptionsOf(item);
  const DWORD all = options != nullptr ? item->dwOptionCount : 0;
  // The count stops at the mark so that no option's position can contain it.
  const DWORD count = all > first ? std::min<DWORD>(all - first, kClientEntryMark) : 0;
  if (options != nullptr) options += first;
  bool changed = false;
  // The list is adjusted rather than rebuilt. If option 1 of 0, 1 and 2 stops holding, its entry
  // goes and the others keep positions 0 and 2; when it holds again, PlaceOf puts it back between
  // them.
  for (DWORD i = 0; i < count; ++i) {
    const bool holds = EvaluateCondition(state->pServices, state->pClient, options[i].pCondition,
                                         WorkingBlock(state), CommittedBlock(state)) != FALSE;
    const LRESULT at = list.Find(i);
    if (holds && at < 0) {
      LPCWSTR text = LoadItemText(state, state->hIconModule, state->hResourceModule, DWORD(options[i].lValue), 0);
      WORD image = 0;
      // The text of a bitmap list's option also carries its image index, which is split off here
      // and kept in the entry data's high word.
      if (first != 0) text = SplitImageIndex(text, &image);
      DispatchPending(list.hwnd);
      if (list.Insert(list.PlaceOf(i), text != nullptr ? text : u"", MAKELONG(i, image)) >= 0) changed = true;
    } else if (!holds && at >= 0) {
      DispatchPending(list.hwnd);
      list.Delete(at);
      changed = true;
    }
  }
  if (item->lEventId <= 0) return changed;

  // Entries the client adds after the options.
  const LONG total = QueryFeatureValue(state->pServices, state->pClient, WorkingBlock(state), item->lLocation,
                                       LONG(count));
  // Has to be found after the options are settled, because their insertions and deletions shift
  // the index of the first client entry.
  const LRESULT firstClient = list.PlaceOf(count);
  const LONG last = std::min<LONG>(total, LONG(kClientEntryMark));
  for (LONG k = LONG(count); k < last; ++k) {
    struct {
      LPCWSTR pszText;
      LONG lImage;
    } entry = {nullptr, 0};
    SendListEntryEvent(list.hwnd, item, state, k, reinterpret_cast<LONG_PTR>(&entry));
    if (entry.pszText == nullptr) continue;
    // The mark records that the client still names this entry. The loop after this one removes the
    // mark again and deletes the client entries that did not get it.
    const DWORD data = MAKELONG(WORD(k) | kClientEntryMark, WORD(entry.lImage));
    const std::u16string wanted(entry.pszText);
    const LRESULT n = list.Count();
    // Entries are matched by text, so one that stays keeps its place and only gets new data. Two
    // equal texts share one entry, which ends with the later position.
    LRESULT match = -1;
    for (LRESULT i = firstClient; i < n && match < 0; ++i)
      if (list.Text(i) == wanted) match = i;
    if (match >= 0) {
      list.SetData(match, data);
    } else {
      DispatchPending(list.hwnd);
      if (list.Insert(n, entry.pszText, data) >= 0) changed = true;
    }
  }
  // Runs from the end so that a deletion does not shift the entries still to be visited.
  for (LRESULT i = list.Count() - 1; i >= firstClient; --i) {
    const DWORD data = list.Data(i);
    if ((data & kClientEntryMark) != 0) {
      list.SetData(i, data & ~kClientEntryMark);
    } else {
      DispatchPending(list.hwnd);
      list.Delete(i);
      changed = true;
    }
  }
  return changed;
}

void Store(SheetState* state, const ItemRecord* item, LONG value) {
  SetWorkingInt(state, item->lLocation, value);
  state->dwFlags |= kSheetChanged;
}

}  // namespace

// Answers 1 when entries or the selection changed, else 0. The setting may change here as well,
// when its entry is no longer in the list.
int OptionListFill(HWND hwndPage, const ItemRecord* item, SheetState* state) {
  const ListControl list = ControlOf(hwndPage, item);
  if (list.hwnd == nullptr) return 0;
  // The strip is set up once per control; later fills find the bitmaps already attached.
  if (OptionListKindOf(item->dwTypeId).fBitmap && GetListBitmaps(list.hwnd) == nullptr)
    SetUpListBitmaps(hwndPage, list.hwnd, item, state);
  const bool changed =
      OptionListKindOf(item->dwTypeId).fIni ? FillFromIni(list, item, state) : FillFromOptions(list, item, state);

  const LONG setting = GetWorkingInt(state, item->lLocation);
  const LRESULT n = list.Count();
  LRESULT target = -1;
  for (LRESULT i = 0; i < n && target < 0; ++i)
    if (LONG(LOWORD(list.Data(i))) == setting) target = i;
  // A selection that already fits is left alone, so a routine update does not disturb the list.
  if (target >= 0 && list.Selection() == target) return changed ? 1 : 0;
  // An empty list selects nothing and stores nothing.
  if (n == 0) return changed ? 1 : 0;
  // The setting has no entry, perhaps because its condition stopped holding. The client may name a
  // replacement position; if it names none or one that is not listed, the first entry is taken.
  if (target < 0) {
    LONG replacement = -1;
    if (QueryOptionHook(state->pServices, state->pClient, WorkingBlock(state), item->lLocation, &replacement)) {
      for (LRESULT i = n - 1; i >= 0 && target < 0; --i)
        if (LONG(LOWORD(list.Data(i))) == replacement) target = i;
    }
    if (target < 0) target = 0;
  }
  list.Select(target);
  const LONG chosen = LONG(LOWORD(list.Data(target)));
  // Selecting by message sends no selection-change notification, so the setting must be stored
  // here. With setting 1 gone and no replacement, entry 0 is selected and 0 is stored.
  if (chosen != setting) Store(state, item, chosen);
  return 1;
}

void OptionListUpdate(HWND hwndPage, const ItemRecord* item, SheetState* state) {
  ApplyItemConditions(hwndPage, item, state);
  const ListControl list = ControlOf(hwndPage, item);
  if (list.hwnd == nullptr) return;
  // Drawing is held back while entries come and go, which avoids flicker. It has to be turned on
  // again before the function returns.
  SendMessageW(list.hwnd, WM_SETREDRAW, FALSE, 0);
  int changed = 0;
  // A client that takes the fill over answers event 7; otherwise the list fills itself.
  if (item->lEventId > 0 && Event(list.hwnd, item, state, kEventMayAct) != 0)
    Event(list.hwnd, item, state, kEventAction);
  else
    changed = OptionListFill(hwndPage, item, state);

  // The widest entry decides how far the list scrolls or the drop-down opens.
  const bool bitmaps = OptionListKindOf(item->dwTypeId).fBitmap;
  if (HDC dc = bitmaps ? nullptr : GetDC(list.hwnd)) {
    // Text is measured in the control's own font. A null answer means the system font, which a new
    // device context already has.
    const auto font = reinterpret_cast<HFONT>(SendMessageW(list.hwnd, WM_GETFONT, 0, 0));
    HGDIOBJ old = font != nullptr ? SelectObject(dc, font) : nullptr;
    LONG widest = 0;
    const LRESULT n = list.Count();
    for (LRESULT i = 0; i < n; ++i) {
      const std::u16string text = list.Text(i);
      SIZE size{};
      if (GetTextExtentPoint32W(dc, text.c_str(), int(text.size()), &size))
        widest = std::max(widest, size.cx);
    }
    // The context must get its former font back before it is released.
    if (old != nullptr) SelectObject(dc, old);
    ReleaseDC(list.hwnd, dc);
    RECT client{};
    GetClientRect(list.hwnd, &client);
    // The extent is set only when a text is wider than the client area: with 100 pixels of room, a
    // text of 120 sets 124, while one of 100 sets nothing.
    if (widest + 4 > client.right - client.left + 4)
      SendMessageW(list.hwnd, list.fCombo ? kCbSetDroppedWidth : LB_SETHORIZONTALEXTENT, WPARAM(widest + 4), 0);
  }

  SendMessageW(list.hwnd, WM_SETREDRAW, TRUE, 0);
  if (changed == 0) return;
  // Turning drawing on again does not repaint what changed in between, so the list is invalidated.
  InvalidateRect(list.hwnd, nullptr, TRUE);
  // A bitmap list box brings its selected entry into view.
  if (bitmaps && !list.fCombo) {
    const LRESULT sel = list.Selection();
    if (sel < 0) return;
    // A multi-column list box runs its entries sideways and therefore scrolls horizontally.
    const UINT scroll = (GetWindowLongW(list.hwnd, GWL_STYLE) & LBS_MULTICOLUMN) != 0 ? WM_HSCROLL : WM_VSCROLL;
    SendMessageW(list.hwnd, scroll, SB_PAGEDOWN, 0);
    SendMessageW(list.hwnd, scroll, SB_PAGEUP, 0);
    // Selecting an entry scrolls it into view. Visiting both neighbours first brings them into
    // view too, and the real selection comes last so that it is the one that stays.
    if (sel > 0) list.Select(sel - 1);
    if (sel + 1 < list.Count()) list.Select(sel + 1);
    list.Select(sel);
  }
}

// Stores the position of the selected entry and answers 1. No selection, or one equal to the
// setting, gives defResult, so choosing the same entry again does not mark the sheet as changed.
LONG_PTR OptionListSelChange(HWND hwndCtl, const ItemRecord* item, SheetState* state, DWORD code, LONG_PTR defResult) {
  if (code != LBN_SELCHANGE) return defResult;  // CBN_SELCHANGE has the same code
  const ListControl list{hwndCtl, OptionListKindOf(item->dwTypeId).fCombo};
  const LRESULT sel = list.Selection();
  if (sel < 0) return defResult;
  const LONG chosen = LONG(LOWORD(list.Data(sel)));
  if (chosen == GetWorkingInt(state, item->lLocation)) return defResult;
  Store(state, item, chosen);
  return 1;
}

int OptionListCommand(HWND hwndPage, const ItemRecord* item, SheetState* state, DWORD ctrlId, DWORD code) {
  if (ctrlId != item->dwControlId) return 0;
  HWND control = GetDlgItem(hwndPage, int(ctrlId));
  if (control == nullptr) return 0;
  // With an event, the client receives each notification code, not just selection changes, and a
  // nonzero answer marks the sheet as changed. The setting itself is not written here in that
  // case.
  if (item->lEventId > 0) {
    if (Event(control, item, state, kEventValueChanging, LONG_PTR(code)) == 0) return 0;
    state->dwFlags |= kSheetChanged;
    return 1;
  }
  return int(OptionListSelChange(control, item, state, code, 0));
}

BOOL OptionListReset(HWND hwndPage, const ItemRecord* item, SheetState* state, BOOL fQuery) {
  const ListControl list = ControlOf(hwndPage, item);
  // The query answers whether the reset may go ahead: without an event it may, with one only if
  // the client answers 0. The second call just selects the entry of the current setting and stores
  // nothing; if that entry is missing, the selection stays.
  if (fQuery) {
    if (item->lEventId <= 0) return TRUE;
    return Event(list.hwnd != nullptr ? list.hwnd : hwndPage, item, state, kEventReset) == 0;
  }
  if (list.hwnd != nullptr) {
    const LRESULT at = list.Find(DWORD(GetWorkingInt(state, item->lLocation)) & 0xFFFF);
    if (at >= 0) list.Select(at);
  }
  return FALSE;
}

namespace {

struct Slots {
  static void WINAPI Init(HWND hwndPage, const ItemRecord* item, SheetState* state, BOOL fFirst) {
    // The first call does nothing; the list is filled by a later one.
    if (!fFirst) OptionListUpdate(hwndPage, item, state);
  }
  static void WINAPI Update(HWND hwndPage, const ItemRecord* item, SheetState* state) {
    OptionListUpdate(hwndPage, item, state);
  }
  static int WINAPI Command(HWND hwndPage, const ItemRecord* item, SheetState* state, DWORD ctrlId, DWORD code, LONG) {
    return OptionListCommand(hwndPage, item, state, ctrlId, code);
  }
  static void WINAPI Apply(HWND hwndPage, const ItemRecord* item, SheetState* state) {
    HWND control = GetDlgItem(hwndPage, int(item->dwControlId));
    Event(control != nullptr ? control : hwndPage, item, state, kEventApply);
  }
  static BOOL WINAPI Reset(HWND hwndPage, const ItemRecord* item, SheetState* state, BOOL fQuery, const BYTE*) {
    return OptionListReset(hwndPage, item, state, fQuery);
  }
  static void WINAPI Destroy(HWND hwndPage, const ItemRecord* item, SheetState* state) {
    HWND control = GetDlgItem(hwndPage, int(item->dwControlId));
    // The client hears of the end first, while the list's bitmaps still exist; they are freed
    // afterwards.
    Event(control != nullptr ? control : hwndPage, item, state, kEventDestroyed);
    if (OptionListKindOf(item->dwTypeId).fBitmap) FreeListBitmaps(control);
  }
  // Types 5 and 6: the item's text; a dropped-down combo box shows none.
  static LPCWSTR WINAPI Tooltip(HWND hwndPage, const ItemRecord* item, SheetState* state, DWORD, POINT*) {
    HWND control = GetDlgItem(hwndPage, int(item->dwControlId));
    if (OptionListKindOf(item->dwTypeId).fCombo && control != nullptr &&
        SendMessageW(control, CB_GETDROPPEDSTATE, 0, 0) != 0)
      return nullptr;
    if (item->dwTextId < 1 || item->dwTextId > 0xFFFE) return nullptr;
    // Slot 2 keeps the tooltip apart from slot 0, where FillFromOptions loads its option texts.
    // The pointer handed out leads into the shared buffer, so it must be used before that slot is
    // loaded again.
    LPCWSTR text = LoadItemText(state, state->hIconModule, state->hResourceModule, item->dwTextId, 2);
    return text != nullptr && text[0] != 0 ? text : nullptr;
  }
  static LONG_PTR WINAPI Fill(HWND hwndCtl, const ItemRecord* item, SheetState* state, LONG_PTR defResult) {
    // The event arrives with the control's window, but the fill looks the control up by id on its
    // page, so the parent is passed on.
    HWND page = GetParent(hwndCtl);
    return page != nullptr && OptionListFill(page, item, state) != 0 ? 1 : defResult;
  }
  static LONG_PTR WINAPI SelChange(HWND hwndCtl, const ItemRecord* item, SheetState* state, LONG_PTR value, LONG_PTR,
                                   LONG_PTR defResult) {
    return OptionListSelChange(hwndCtl, item, state, DWORD(value), defResult);
  }
  static void Set(ControlTypeDescriptor* type, bool tooltip) {
    auto set = [&](int slot, FARPROC fn) { type->pfnSlot[slot - 1] = fn; };
    set(kSlotInitItem, qz::ProcOf(Init));
    set(kSlotUpdateItem, qz::ProcOf(Update));
    set(kSlotOnCommand, qz::ProcOf(Command));
    set(kSlotApplyItem, qz::ProcOf(Apply));
    set(kSlotResetItem, qz::ProcOf(Reset));
    set(kSlotDestroyItem, qz::ProcOf(Destroy));
    // The ini types are registered without this slot and so keep whatever the table already has
    // there.
    if (tooltip) set(kSlotGetTooltipText, qz::ProcOf(Tooltip));
    set(kSlotOnEvent1, qz::ProcOf(Fill));
    set(kSlotOnEvent1 + 1, qz::ProcOf(SelChange));
  }
};

}  // namespace

void FillOptionListTypes(ControlTypeDescriptor* types, size_t count) {
  // A table that does not reach kTypeIniCombo is left untouched.
  if (count <= kTypeIniCombo) return;
  Slots::Set(&types[kTypeOptionCombo], true);
  Slots::Set(&types[kTypeOptionList], true);
  Slots::Set(&types[kTypeIniList], false);
  Slots::Set(&types[kTypeIniCombo], false);
  Slots::Set(&types[kTypeBitmapList], true);
  Slots::Set(&types[kTypeBitmapCombo], true);
  // Runs after the common slots are set, so for the bitmap types a slot that is filled in both
  // places keeps the bitmap version.
  FillBitmapListSlots(&types[kTypeBitmapList]);
  FillBitmapListSlots(&types[kTypeBitmapCombo]);
}

}  // namespace uicore
