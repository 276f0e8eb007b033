/*
 * Binds a scroll bar or trackbar on a page to an integer in the sheet's working settings.
 * FillScrollTypes enters the functions of Slots in the type descriptors. A refresh goes from the
 * setting to the bar to the value text: conditions first, then range, position and text. User
 * input arrives in Command and either goes out as an event or enters ScrollStep, which clamps and
 * stores the new value before moving the bar. The numbers parsed from the bar's window text stay
 * in a window property until Destroy frees them.
 */
#include "ScrollTypes.h"

#include <commctrl.h>

#include <algorithm>

#include "ControlFramework.h"
#include "FuncTable.h"
#include "NumericEdit.h"
#include "ServiceBridge.h"
#include "SettingsVars.h"
#include "SheetInfo.h"
#include "ThemeContext.h"

namespace uicore {

// Parsing cannot fail: fields fill from the left and those the text does not reach stay 0.
// "5,-12,x7;9" gives 5, -12 and 7; the 9 after the semicolon is ignored.
void ParseScrollBarParams(LPCWSTR text, ScrollBarParams* params) {
  *params = {};
  if (text == nullptr) return;
  LPCWSTR p = text;
  LPCWSTR const end = text + std::char_traits<char16_t>::length(text);
  for (int field = 0; field < kScrollParamCount && p < end; ++field) {
    bool negative = false;
    // A sign counts only as the first character of its field. In " -5" the space comes first, so
    // the minus is skipped like any other character and the value is 5.
    if (*p == u'-' || *p == u'+') negative = *p++ == u'-';
    LONG value = 0;
    // The sum is formed in 64 bits and held at 0x7FFFFFFF, so a long run of digits cannot
    // overflow, nor can its negation.
    for (; p < end && *p != u',' && *p != u';'; ++p)
      if (*p >= u'0' && *p <= u'9') value = LONG(std::min<long long>(value * 10LL + (*p - u'0'), 0x7FFFFFFF));
    params->values[field] = negative ? -value : value;
    if (p >= end || *p != u',') break;
    ++p;
  }
}

ScrollLayout ScrollLayoutOf(DWORD typeId, const ScrollBarParams& params) {
  const LONG* v = params.values;
  ScrollLayout l{};
  l.nMin = v[0];
  l.nMax = v[1];
  l.nPage = v[2];
  const bool trackbar = typeId == kTypeTrackbar || typeId == kTypeTrackbarText;
  // A trackbar has its tick frequency as the fourth number, which moves the ids, decimals and
  // suffix up by one. From "10,400,10,5010,0,0,0,0,37" a scroll bar takes 5010 as its first id, 0
  // decimals from v[7] and suffix 37 from v[8]; a trackbar reads on to v[9], the last number.
  const int first = trackbar ? 4 : 3;
  if (trackbar) l.nTickFrequency = v[3];
  for (int i = 0; i < 4; ++i) l.ids[i] = v[first + i];
  l.nDecimals = v[first + 4];
  l.chSuffix = v[first + 5] != 0 ? WCHAR(v[first + 5]) : u'%';
  return l;
}

std::u16string FormatScrollValue(LONG value, LONG decimals, WCHAR suffix) {
  // A negative value keeps its sign in front of the whole number, fraction included.
  WCHAR text[kDecimalTextChars] = {};
  // Decimals outside 1 to 3 count as 0, which shows the value as a whole number.
  const int n = FormatDecimalSigned(value, text, decimals >= 1 && decimals <= 3 ? int(decimals) : 0);
  std::u16string out(text, size_t(n));
  out += suffix;
  return out;
}

namespace {

bool IsTrackbar(const ItemRecord* item) {
  return item->dwTypeId == kTypeTrackbar || item->dwTypeId == kTypeTrackbarText;
}
bool HasCompanions(const ItemRecord* item) {
  return item->dwTypeId == kTypeScrollBarText || item->dwTypeId == kTypeTrackbarText;
}

const RtlLayout* LayoutOf(HWND hwnd) {
  SheetInfoLock info = SheetInfoLock::FromWindow(hwnd);
  return info ? info->pRtlLayout : nullptr;
}

// The bar's numbers, read from its text and applied to the bar on first use.
const ScrollBarParams* ParamsOf(HWND bar, const ItemRecord* item) {
  if (bar == nullptr) return nullptr;
  // The property also marks the range as applied, so a later change of the window text has no
  // effect.
  if (auto* kept = static_cast<const ScrollBarParams*>(GetPropW(bar, kScrollParamsProp))) return kept;
  auto* params = static_cast<ScrollBarParams*>(LocalAlloc(LPTR, sizeof(ScrollBarParams)));
  if (params == nullptr) return nullptr;
  WCHAR text[kScrollParamTextChars + 1] = {};
  GetWindowTextW(bar, text, kScrollParamTextChars + 1);
  ParseScrollBarParams(text, params);
  // From here the property holds the only lasting pointer to the block. If it cannot be set, the
  // block is freed and the next call starts again from the text.
  if (!SetPropW(bar, kScrollParamsProp, params)) {
    LocalFree(params);
    return nullptr;
  }
  const ScrollLayout l = ScrollLayoutOf(item->dwTypeId, *params);
  if (IsTrackbar(item)) {
    SendMessageW(bar, TBM_SETRANGE, TRUE, MAKELONG(WORD(l.nMin), WORD(l.nMax)));
    SendMessageW(bar, TBM_SETPAGESIZE, 0, l.nPage);
    if (l.nTickFrequency != 0) SendMessageW(bar, TBM_SETTICFREQ, WPARAM(l.nTickFrequency), 0);
  } else {
    // The range is set without a redraw because MoveBar repaints. The page size is not given to a
    // scroll bar; ScrollStep applies it.
    SetScrollRange(bar, SB_CTL, int(l.nMin), int(l.nMax), FALSE);
  }
  return params;
}

// Without kept numbers the layout has no companion ids, so the helpers below touch the bar alone.
ScrollLayout LayoutFor(HWND bar, const ItemRecord* item) {
  const ScrollBarParams* params = ParamsOf(bar, item);
  return params != nullptr ? ScrollLayoutOf(item->dwTypeId, *params) : ScrollLayout{0, 0, 0, 0, {}, 0, u'%'};
}

HWND BarOf(HWND hwndPage, const ItemRecord* item) { return GetDlgItem(hwndPage, int(item->dwControlId)); }

// Companions are looked up as siblings of the bar; id 0 and ids without a control are passed over.
// fn is a plain function pointer, so a callback cannot capture and gets its values through arg and
// state.
void ForEachCompanion(HWND bar, const ScrollLayout& l, void (*fn)(HWND, int, SheetState*), int arg,
                      SheetState* state) {
  HWND page = GetParent(bar);
  for (LONG id : l.ids)
    if (id != 0)
      if (HWND h = GetDlgItem(page, int(id))) fn(h, arg, state);
}

void ShowWithCompanions(HWND bar, const ScrollLayout& l, int cmd, SheetState* state) {
  ShowItemWindow(bar, cmd, state);
  ForEachCompanion(bar, l, [](HWND h, int c, SheetState* s) { ShowItemWindow(h, c, s); }, cmd, state);
}

void EnableWithCompanions(HWND bar, const ScrollLayout& l, BOOL enable) {
  EnableWindow(bar, enable);
  ForEachCompanion(bar, l, [](HWND h, int e, SheetState*) { EnableWindow(h, e); }, enable, nullptr);
}

void MoveBar(HWND bar, const ItemRecord* item, LONG value) {
  if (IsTrackbar(item)) SendMessageW(bar, TBM_SETPOS, TRUE, value);
  else SetScrollPos(bar, SB_CTL, int(value), TRUE);
}

LONG BarPosition(HWND bar, const ItemRecord* item) {
  return IsTrackbar(item) ? LONG(SendMessageW(bar, TBM_GETPOS, 0, 0)) : LONG(GetScrollPos(bar, SB_CTL));
}

// The value comes from the bar, not the setting, so this must run after MoveBar. Position 400 with
// 0 decimals and suffix 37 reads "400%".
void WriteValueText(HWND bar, const ItemRecord* item) {
  const ScrollLayout l = LayoutFor(bar, item);
  if (l.ids[0] == 0) return;
  HWND text = GetDlgItem(GetParent(bar), int(l.ids[0]));
  if (text == nullptr) return;
  SetWindowTextW(text, FormatScrollValue(BarPosition(bar, item), l.nDecimals, l.chSuffix).c_str());
}

// EvaluateCondition takes a null condition as holding, which here would hide and disable items
// that have none. The null test prevents that; a condition of -1 still goes through and holds.
bool Holds(const ConditionScript* condition, SheetState* state) {
  return condition != nullptr &&
         EvaluateCondition(state->pServices, state->pClient, condition, WorkingBlock(state), CommittedBlock(state));
}

// Stores a forced value when the item has one that differs; TRUE when it was stored.
bool Force(const ItemRecord* item, LONG forced, SheetState* state) {
  if (item->lLocation == kNoLocation || forced == kLeaveValue) return false;
  if (GetWorkingPtr(state, item->lLocation) == nullptr || GetWorkingInt(state, item->lLocation) == forced)
    return false;
  SetWorkingInt(state, item->lLocation, forced);
  state->dwFlags |= kSheetChanged;
  return true;
}

// The conditions of a bar with companions: they go, come, grey and wake with it; no
// events are sent.
void CompanionConditions(HWND bar, const ItemRecord* item, SheetState* state) {
  const ScrollLayout l = LayoutFor(bar, item);
  // The bar's own style bit is read because IsWindowVisible is also false while a parent is
  // hidden, which would make a shown bar look hidden already.
  const bool visible = (GetWindowLongW(bar, GWL_STYLE) & WS_VISIBLE) != 0;
  if (DefSlotReturnZero2(reinterpret_cast<LONG_PTR>(state), LONG_PTR(item->dwControlId))) {
    ShowWithCompanions(bar, l, SW_HIDE, state);
  } else if (Holds(item->pHideCondition, state)) {
    // The hidden value is stored only on the step from visible to hidden, and the disabled value
    // below only on the step from enabled to disabled, so repeated refreshes do not force them
    // again. If both steps fall in one pass, the disabled value is stored last.
    if (visible) {
      Force(item, item->lHiddenValue, state);
      ShowWithCompanions(bar, l, SW_HIDE, state);
    }
  } else if (!visible) {
    ShowWithCompanions(bar, l, SW_SHOWNORMAL, state);
  }

  const bool enabled = IsWindowEnabled(bar) != FALSE;
  if (IsReadOnlyControl(state, item->dwControlId)) {
    EnableWithCompanions(bar, l, FALSE);
  } else if (Holds(item->pDisableCondition, state)) {
    if (enabled) {
      // The move has to come before the disabling, for the same reason that Refresh wakes a bar.
      if (Force(item, item->lDisabledValue, state)) MoveBar(bar, item, item->lDisabledValue);
      EnableWithCompanions(bar, l, FALSE);
    }
  } else if (!enabled) {
    EnableWithCompanions(bar, l, TRUE);
  }
}

LONG_PTR Event(HWND hwnd, const ItemRecord* item, SheetState* state, DWORD kind, LONG_PTR value = 0,
               LONG_PTR data = 0) {
  return SendControlEvent(hwnd, state, item->dwControlId, value, item->lEventId, kind, item, data);
}

// The client may place the bar itself (kind 7, then kind 1); otherwise the bar takes the
// setting.
void UpdateFromSetting(HWND bar, const ItemRecord* item, SheetState* state) {
  if (Event(bar, item, state, kEventMayAct) != 0) Event(bar, item, state, kEventAction);
  else MoveBar(bar, item, GetWorkingInt(state, item->lLocation));
}

void Refresh(HWND hwndPage, const ItemRecord* item, SheetState* state) {
  HWND bar = BarOf(hwndPage, item);
  if (bar == nullptr) return;
  // Conditions run first because they may store a forced value, which the move below then shows.
  if (HasCompanions(item)) CompanionConditions(bar, item, state);
  else ApplyItemConditions(hwndPage, item, state);
  // For types 11 and 39 this call applies the range on the first refresh. It must precede the
  // move, since a position outside the current range would be cut to fit it.
  ParamsOf(bar, item);
  // A disabled scroll bar takes no position, so it is woken for the move.
  const bool wake = !IsTrackbar(item) && IsWindowEnabled(bar) == FALSE;
  if (wake) EnableWindow(bar, TRUE);
  UpdateFromSetting(bar, item, state);
  if (wake) EnableWindow(bar, FALSE);
  if (HasCompanions(item)) WriteValueText(bar, item);
}

// Turns a scroll code into a new setting; returns 1 when one was stored, otherwise defResult.
// Trackbars share the switch because their TB_ codes have the same numbers as the SB_ codes.
LONG_PTR ScrollStep(HWND bar, const ItemRecord* item, SheetState* state, DWORD code, const LONG* thumb,
                    LONG_PTR defResult) {
  if (bar == nullptr) return defResult;
  const ScrollLayout l = LayoutFor(bar, item);
  const LONG stored = GetWorkingInt(state, item->lLocation);
  const RtlLayout* rtl = LayoutOf(bar);
  const DWORD vertical = IsTrackbar(item) ? TBS_VERT : SBS_VERT;
  // Only a horizontal bar under a right-to-left layout without mirroring runs backwards; its line
  // and page steps change sign.
  const bool reversed =
      rtl != nullptr && !rtl->fMirror && (DWORD(GetWindowLongW(bar, GWL_STYLE)) & vertical) == 0;
  const LONG sign = reversed ? -1 : 1;
  long long value = stored;
  switch (code) {
    case SB_LINEUP: value -= sign; break;
    case SB_LINEDOWN: value += sign; break;
    case SB_PAGEUP: value -= sign * (long long)l.nPage; break;
    case SB_PAGEDOWN: value += sign * (long long)l.nPage; break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK: {
      const long long at = thumb != nullptr ? *thumb : stored;
      // In a range of 10 to 400, a reversed thumb at 100 stands for 10 + 400 - 100 = 310.
      value = reversed ? (long long)l.nMin + l.nMax - at : at;
      break;
    }
    case SB_TOP: value = l.nMin; break;
    case SB_BOTTOM: value = l.nMax; break;
    default: break;
  }
  // The bounds are sorted because std::clamp needs the lower one first. Codes that move nothing
  // pass here too, so a stored 500 under a maximum of 400 becomes 400 even on SB_ENDSCROLL.
  value = std::clamp<long long>(value, std::min(l.nMin, l.nMax), std::max(l.nMin, l.nMax));
  if (value == stored) {
    if (IsTrackbar(item) && reversed && (code == SB_TOP || code == SB_BOTTOM)) MoveBar(bar, item, LONG(value));
    return defResult;
  }
  SetWorkingInt(state, item->lLocation, LONG(value));
  state->dwFlags |= kSheetChanged;
  MoveBar(bar, item, LONG(value));
  if (HasCompanions(item)) WriteValueText(bar, item);
  return 1;
}

struct Slots {
  static void WINAPI Init(HWND hwndPage, const ItemRecord* item, SheetState* state, BOOL fFirst) {
    // The first call only installs the right-to-left subclass; conditions, range and position wait
    // for Update or a later Init.
    if (!fFirst) return Refresh(hwndPage, item, state);
    HWND bar = BarOf(hwndPage, item);
    if (const RtlLayout* rtl = LayoutOf(hwndPage)) {
      if (IsTrackbar(item)) SubclassTrackbarRtl(rtl, bar);
      else SubclassScrollBarRtl(rtl, bar);
    }
  }
  static void WINAPI Update(HWND hwndPage, const ItemRecord* item, SheetState* state) {
    Refresh(hwndPage, item, state);
  }
  static int WINAPI Command(HWND hwndPage, const ItemRecord* item, SheetState* state, DWORD ctrlId, DWORD code,
                            LONG extra) {
    if (ctrlId != item->dwControlId) return 0;
    HWND bar = BarOf(hwndPage, item);
    if (bar == nullptr) return 0;
    LONG thumb = extra;
    // With an event id the value is not stepped here: the code and the thumb's address go out in
    // the form Event2 takes. The address is that of a local, so it is valid only during the call.
    if (item->lEventId > 0) {
      const LONG_PTR answer = Event(bar, item, state, kEventValueChanging, LONG_PTR(code),
                                    reinterpret_cast<LONG_PTR>(&thumb));
      if (answer != 0) state->dwFlags |= kSheetChanged;
      return int(answer);
    }
    return int(ScrollStep(bar, item, state, code, &thumb, 0));
  }
  static void WINAPI Destroy(HWND hwndPage, const ItemRecord* item, SheetState*) {
    HWND bar = BarOf(hwndPage, item);
    if (bar == nullptr) return;
    // The property is removed before the block is freed, so ParamsOf cannot find a dead pointer
    // and a second Destroy frees nothing.
    if (HLOCAL params = RemovePropW(bar, kScrollParamsProp)) LocalFree(params);
    if (LayoutOf(hwndPage) != nullptr) UnsubclassRtl(bar);
  }
  static void WINAPI ReadOnly(HWND hwndPage, const ItemRecord* item, SheetState*) {
    if (HWND bar = BarOf(hwndPage, item)) EnableWithCompanions(bar, LayoutFor(bar, item), FALSE);
  }
  static LONG_PTR WINAPI Event1(HWND hwndCtl, const ItemRecord* item, SheetState* state, LONG_PTR defResult) {
    MoveBar(hwndCtl, item, GetWorkingInt(state, item->lLocation));
    return defResult;
  }
  static LONG_PTR WINAPI Event2(HWND hwndCtl, const ItemRecord* item, SheetState* state, LONG_PTR value,
                                LONG_PTR data, LONG_PTR defResult) {
    return ScrollStep(hwndCtl, item, state, DWORD(value), reinterpret_cast<const LONG*>(data), defResult);
  }
  // Reports success without registering anything; the trackbar class belongs to the common
  // controls library.
  static BOOL WINAPI NoClass(HMODULE, LPCWSTR) { return TRUE; }

  static void Fill(ControlTypeDescriptor* type) {
    // Slot numbers start at 1 and the array at 0, so slot 1 is pfnSlot[0].
    auto set = [&](int slot, FARPROC fn) { type->pfnSlot[slot - 1] = fn; };
    set(kSlotInitItem, qz::ProcOf(Init));
    set(kSlotUpdateItem, qz::ProcOf(Update));
    set(kSlotOnCommand, qz::ProcOf(Command));
    set(kSlotDestroyItem, qz::ProcOf(Destroy));
    // The choice rests on the entry's own dwTypeId, which must therefore be set before
    // FillScrollTypes runs.
    if (type->dwTypeId == LONG(kTypeScrollBarText) || type->dwTypeId == LONG(kTypeTrackbarText))
      set(kSlotMakeReadOnly, qz::ProcOf(ReadOnly));
    if (type->dwTypeId == LONG(kTypeTrackbar)) {
      set(kSlotRegisterWindowClass, qz::ProcOf(NoClass));
      set(kSlotUnregisterWindowClass, qz::ProcOf(NoClass));
    }
    set(kSlotOnEvent1, qz::ProcOf(Event1));
    set(kSlotOnEvent1 + 1, qz::ProcOf(Event2));
  }
};

}  // namespace

void FillScrollTypes(ControlTypeDescriptor* types, size_t count) {
  // The array is indexed by type id, so the highest, 40, must lie inside it: a count of 40 fills
  // nothing, 41 fills all four types.
  if (count <= kTypeTrackbarText) return;
  for (DWORD type : {kTypeScrollBar, kTypeScrollBarText, kTypeTrackbar, kTypeTrackbarText})
    Slots::Fill(&types[type]);
}

}  // namespace uicore
