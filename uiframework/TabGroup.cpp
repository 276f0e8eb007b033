/*
 * Keeps a tab control, the system's or the core's own, in step with an item's options, a stored
 * setting and groups of controls on the page. Refresh leads to Synchronise, which adds and removes
 * tabs as the options' conditions change and selects the stored one. A user's choice arrives
 * through TabGroupOnCommand or TabGroupOnNotify, depending on the kind of control, and by default
 * both end in TabGroupOnEvent2, which switches the groups and stores the tab. Each tab carries its
 * option's index as its value, and that index, not the tab's position, is what the setting holds.
 */
#include "TabGroup.h"

#include <commctrl.h>

#include <vector>

#include "ControlFramework.h"
#include "DialogTemplates.h"
#include "ServiceBridge.h"
#include "SettingsVars.h"
#include "TabControl.h"
#include "ThemeContext.h"

namespace uicore {
namespace {

// If the class name cannot be read the answer is false, and the control is then addressed with the
// TCXM_ messages.
bool IsSystemTab(HWND control) {
  WCHAR name[64] = {};
  return GetClassNameW(control, name, 64) > 0 && lstrcmpiW(name, kSystemTabClass) == 0;
}

bool Holds(const ConditionScript* condition, SheetState* state) {
  return EvaluateCondition(state->pServices, state->pClient, condition, WorkingBlock(state), CommittedBlock(state)) !=
         FALSE;
}

const ItemOption* Options(const ItemRecord* item) { return static_cast<const ItemOption*>(item->pOptions); }
// The number of tab options (every option after the size option).
LONG TabOptionCount(const ItemRecord* item) {
  // Option 0 holds the tab size, so an item with 3 options has 2 tabs, and tab option 0 is option
  // 1 of the record.
  return item->pOptions == nullptr || item->dwOptionCount < 2 ? 0 : LONG(item->dwOptionCount - 1);
}
const ItemOption& TabOption(const ItemRecord* item, LONG tab) { return Options(item)[tab + 1]; }

std::u16string OptionText(SheetState* state, const ItemRecord* item, const ItemOption& option) {
  LPCWSTR text = RuntimeHooks().pfnLoadItemText != nullptr
                     ? RuntimeHooks().pfnLoadItemText(state, item, DWORD(option.lValue))
                     : GetSheetStringBuf(state, state->hResourceModule, DWORD(option.lValue), 0);
  // The text is copied at once, so callers do not depend on how long the loader's pointer stays
  // valid. A missing text becomes an empty string.
  return text != nullptr ? std::u16string(text) : std::u16string();
}

LONG StoredTab(SheetState* state, const ItemRecord* item) {
  // An item without a location has nothing stored and counts as having tab option 0 selected.
  return item->lLocation == kNoLocation ? 0 : GetWorkingInt(state, item->lLocation);
}
// Stores the selected tab when it differs; TRUE when it did (the sheet changed).
bool StoreTab(SheetState* state, const ItemRecord* item, LONG tab) {
  if (item->lLocation == kNoLocation || GetWorkingInt(state, item->lLocation) == tab) return false;
  SetWorkingInt(state, item->lLocation, tab);
  state->dwFlags |= kSheetChanged;
  return true;
}

// ---------------------------------------------------------------- the two tab controls
int TabCount(HWND control, bool system) {
  const LRESULT n = SendMessageW(control, system ? UINT(TCM_GETITEMCOUNT) : UINT(TCXM_GETCOUNT), 0, 0);
  return n < 0 ? 0 : int(n);
}
int CurrentTab(HWND control, bool system) {
  return int(SendMessageW(control, system ? UINT(TCM_GETCURSEL) : UINT(TCXM_GETCURSEL), 0, 0));
}
// The item value of a tab; FALSE when it cannot be read.
bool TabValue(HWND control, bool system, int index, LONG* value) {
  if (!system) {
    // The range is tested here because TCXM_GETITEMDATA answers -1 for a bad index, which is also
    // the value of a tab that has not been given one yet.
    if (index < 0 || index >= TabCount(control, false)) return false;
    *value = LONG(SendMessageW(control, TCXM_GETITEMDATA, WPARAM(index), 0));
    return true;
  }
  TCITEMW tab{};
  tab.mask = TCIF_PARAM;
  if (!SendMessageW(control, TCM_GETITEMW, WPARAM(index), reinterpret_cast<LPARAM>(&tab))) return false;
  *value = LONG(tab.lParam);
  return true;
}
// The tab of tab option i: *found is its index when it exists, else the place to insert it.
int FindTab(HWND control, bool system, LONG option, bool* found) {
  // Relies on the tabs standing in ascending order of value, which inserting at the returned place
  // preserves. With tabs of values 0, 2 and 3, option 1 is not found and belongs at index 1, while
  // option 5 belongs at the end, index 3.
  const int n = TabCount(control, system);
  for (int t = 0; t < n; ++t) {
    LONG value = -1;
    if (!TabValue(control, system, t, &value)) continue;
    if (value == option) {
      *found = true;
      return t;
    }
    if (value > option) {
      *found = false;
      return t;
    }
  }
  *found = false;
  return n;
}
void InsertTab(HWND control, bool system, int at, LONG value, const std::u16string& label) {
  if (system) {
    TCITEMW tab{};
    tab.mask = TCIF_TEXT | TCIF_PARAM;
    tab.pszText = const_cast<WCHAR*>(label.c_str());
    tab.lParam = value;
    SendMessageW(control, TCM_INSERTITEMW, WPARAM(at), reinterpret_cast<LPARAM>(&tab));
    return;
  }
  const LRESULT index = SendMessageW(control, TCXM_INSERTTAB, WPARAM(at), reinterpret_cast<LPARAM>(label.c_str()));
  // The core's own control takes a label only, so the value follows in a second message, addressed
  // by the index the insertion answered. Without it the tab would keep -1 and FindTab could not
  // match it to its option.
  if (index >= 0) SendMessageW(control, TCXM_SETITEMDATA, WPARAM(index), LPARAM(value));
}

// ---------------------------------------------------------------- groups
// Marks the selected tab's group shown and every other tab's group hidden, then brings the
// page's groups up to date.
void SwitchGroups(HWND page, SheetState* state, const ItemRecord* item, LONG selected) {
  // Goes through the options and not the tabs, so that the group of an option whose tab has been
  // removed is hidden as well. Group numbers in labels start at 1 and the group functions count
  // from 0: "3,Display" refers to group index 2.
  const LONG n = TabOptionCount(item);
  for (LONG i = 0; i < n; ++i) {
    const TabLabel parsed = ParseTabLabel(OptionText(state, item, TabOption(item, i)).c_str());
    if (parsed.lGroup > 0) SetGroupSelected(page, state, DWORD(parsed.lGroup - 1), i == selected);
  }
  ShowSelectedGroups(page, state);
}

void Synchronise(HWND control, const ItemRecord* item, SheetState* state) {
  if (control == nullptr) return;
  HWND page = GetParent(control);
  const bool system = IsSystemTab(control);
  // Taken before the loop adds tabs, because the selection step below needs to know whether the
  // control was filled only now.
  const bool wasEmpty = TabCount(control, system) == 0;
  const LONG stored = StoredTab(state, item);
  bool changedTabs = false;
  const LONG n = TabOptionCount(item);
  for (LONG i = 0; i < n; ++i) {
    const ItemOption& option = TabOption(item, i);
    bool found = false;
    const int at = FindTab(control, system, i, &found);
    const bool wanted = Holds(option.pCondition, state);
    if (wanted && !found) {
      InsertTab(control, system, at, i, ParseTabLabel(OptionText(state, item, option).c_str()).label);
      changedTabs = true;
    } else if (!wanted && found) {
      SendMessageW(control, system ? UINT(TCM_DELETEITEM) : UINT(TCXM_DELETETAB), WPARAM(at), 0);
      changedTabs = true;
    }
  }
  bool found = false;
  // The stored option may have no tab at the moment. With options 0 to 3, a setting of 2 and
  // option 2's condition false, the tabs are 0, 1 and 3; toSelect becomes -1, the first tab is
  // picked and 0 is stored.
  int toSelect = FindTab(control, system, stored, &found);
  if (!found) toSelect = -1;
  if (system && wasEmpty) InvalidateRect(control, nullptr, TRUE);

  // A freshly filled control is synchronised even when it already selects the wanted tab
  // (the system control selects its first tab by itself), so that its group is shown.
  const int current = CurrentTab(control, system);
  if ((current == -1 || current != toSelect || wasEmpty) && TabCount(control, system) > 0) {
    const int pick = toSelect >= 0 ? toSelect : 0;
    // Neither control reports a selection made by message, so the groups and the setting have to
    // be brought up to date here and not in TabGroupOnEvent2.
    SendMessageW(control, system ? UINT(TCM_SETCURSEL) : UINT(TCXM_SETCURSEL), WPARAM(pick), 0);
    LONG value = 0;
    if (!TabValue(control, system, pick, &value)) value = 0;
    value = LONG(LOWORD(DWORD(value)));
    SwitchGroups(page, state, item, value);
    StoreTab(state, item, value);
  }
  if (system && changedTabs) RepaintGroupControls(page, state, FALSE);
}

void Refresh(HWND hwndPage, const ItemRecord* item, SheetState* state) {
  ApplyItemConditions(hwndPage, item, state);
  HWND control = GetDlgItem(hwndPage, int(item->dwControlId));
  // The item's handler is asked first. A nonzero answer means it gets kEventAction in place of the
  // direct call to Synchronise.
  if (SendControlEvent(control, state, item->dwControlId, 0, item->lEventId, kEventMayAct, item, 0) != 0)
    SendControlEvent(control, state, item->dwControlId, 0, item->lEventId, kEventAction, item, 0);
  else
    Synchronise(control, item, state);
}

LRESULT CALLBACK SystemTabSubclass(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto previous = reinterpret_cast<WNDPROC>(GetPropW(hwnd, kOldTabProcProp));
  // Posted and not sent, so the page handles it after the painting done by the previous procedure
  // below.
  if (msg == WM_PAINT) PostMessageW(GetParent(hwnd), kTabPaintedMessage, 0, 0);
  return previous != nullptr ? CallWindowProcW(previous, hwnd, msg, wParam, lParam)
                             : DefWindowProcW(hwnd, msg, wParam, lParam);
}

void FirstInit(HWND hwndPage, const ItemRecord* item, SheetState* state) {
  HWND control = GetDlgItem(hwndPage, int(item->dwControlId));
  if (control == nullptr) return;
  const bool system = IsSystemTab(control);
  if (!system) {
    LONG w = 0, h = 0;
    if (item->pOptions != nullptr && item->dwOptionCount > 0 &&
        ParseTabSize(OptionText(state, item, Options(item)[0]).c_str(), &w, &h)) {
      // The size is in dialog units: "50,14" with base units of 8 by 16 gives 50 * 8 / 4 = 100 by
      // 14 * 16 / 8 = 28 pixels. A text that does not parse leaves the control's default size.
      const LONG units = GetDialogBaseUnits();
      SendMessageW(control, TCXM_SETTABWIDTH, WPARAM(w * LOWORD(DWORD(units)) / 4), 0);
      SendMessageW(control, TCXM_SETTABHEIGHT, WPARAM(h * HIWORD(DWORD(units)) / 8), 0);
    }
  } else if (GetPropW(control, kOldTabProcProp) == nullptr) {
    // The property test above keeps this from running twice on one control. A second pass would
    // store SystemTabSubclass as its own previous procedure, and each message would then call
    // itself without end.
    const LONG_PTR previous = SetWindowLongPtrW(control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(SystemTabSubclass));
    SetPropW(control, kOldTabProcProp, reinterpret_cast<HANDLE>(previous));
  }
  const LONG n = TabOptionCount(item);
  for (LONG i = 0; i < n; ++i) {
    const TabLabel parsed = ParseTabLabel(OptionText(state, item, TabOption(item, i)).c_str());
    // Groups are attached for all the options, whether or not their conditions hold, as a tab may
    // appear later. The tabs themselves are not added here but by Synchronise.
    if (parsed.lGroup > 0) SetGroupAttached(hwndPage, state, DWORD(parsed.lGroup - 1), TRUE);
  }
  if (!IsWindowVisible(hwndPage)) SetPageWindowTheme(control, u"", u"");
}

}  // namespace

TabLabel ParseTabLabel(LPCWSTR text) {
  TabLabel out{0, text != nullptr ? std::u16string(text) : std::u16string()};
  if (text == nullptr) return out;
  LONG group = 0;
  int digits = 0;
  while (digits < 4 && text[digits] >= u'0' && text[digits] <= u'9') group = group * 10 + (text[digits++] - u'0');
  // One to three digits and a comma are a group prefix. "12,Sound" gives group 12 and the label
  // "Sound". "1234,Sound" reads four digits, fails this test and stays whole with group 0, as does
  // "2024", which has no comma.
  if (digits >= 1 && digits <= 3 && text[digits] == u',') {
    out.lGroup = group;
    out.label.erase(0, size_t(digits) + 1);
  }
  return out;
}

// Accepts two numbers separated by a comma, with nothing after them or a semicolon and free text:
// "42,12;note" passes and "42,12 " does not. A number stops after six digits, which keeps it
// within a LONG; a seventh digit then fails the comma or end test. The outputs may be written even
// when the answer is FALSE.
BOOL ParseTabSize(LPCWSTR text, LONG* width, LONG* height) {
  if (text == nullptr) return FALSE;
  auto number = [&](LONG* out) {
    LONG value = 0;
    int digits = 0;
    while (*text >= u'0' && *text <= u'9' && digits < 6) value = value * 10 + (*text++ - u'0'), ++digits;
    *out = value;
    return digits > 0;
  };
  if (!number(width) || *text++ != u',' || !number(height)) return FALSE;
  return *text == 0 || *text == u';';
}

void WINAPI TabGroupInitItem(HWND hwndPage, const ItemRecord* item, SheetState* state, BOOL fFirst) {
  if (fFirst) FirstInit(hwndPage, item, state);
  else Refresh(hwndPage, item, state);
}

void WINAPI TabGroupUpdateItem(HWND hwndPage, const ItemRecord* item, SheetState* state) {
  Refresh(hwndPage, item, state);
}

int WINAPI TabGroupOnCommand(HWND hwndPage, const ItemRecord* item, SheetState* state, DWORD ctrlId, DWORD code,
                             LONG) {
  if (ctrlId != item->dwControlId) return 0;
  HWND control = GetDlgItem(hwndPage, int(ctrlId));
  // The system control is left out because its changes come through TabGroupOnNotify, which in
  // turn ignores the core's own control.
  if (control == nullptr || IsSystemTab(control)) return 0;
  if (item->lEventId > 0) {
    // An item with an event leaves the decision to its handler. The answer goes back to the
    // caller, and a nonzero one marks the sheet as changed.
    const LONG_PTR answer = SendControlEvent(control, state, ctrlId, LONG_PTR(code), item->lEventId,
                                             kEventValueChanging, item, reinterpret_cast<LONG_PTR>(&ctrlId));
    if (answer != 0) state->dwFlags |= kSheetChanged;
    return int(answer);
  }
  return int(TabGroupOnEvent2(control, item, state, LONG_PTR(code), 0, 0));
}

void WINAPI TabGroupApplyItem(HWND hwndPage, const ItemRecord* item, SheetState* state) {
  HWND control = GetDlgItem(hwndPage, int(item->dwControlId));
  SendControlEvent(control, state, item->dwControlId, 0, item->lEventId, kEventApply, item, 0);
}

BOOL WINAPI TabGroupResetItem(HWND hwndPage, const ItemRecord* item, SheetState* state, BOOL fQuery, const BYTE*) {
  if (!fQuery || item->lEventId <= 0) return FALSE;
  HWND control = GetDlgItem(hwndPage, int(item->dwControlId));
  SendControlEvent(control, state, item->dwControlId, 0, item->lEventId, kEventReset, item, 0);
  return TRUE;
}

void WINAPI TabGroupDestroyItem(HWND hwndPage, const ItemRecord* item, SheetState* state) {
  HWND control = GetDlgItem(hwndPage, int(item->dwControlId));
  if (control != nullptr && IsSystemTab(control)) {
    HANDLE previous = GetPropW(control, kOldTabProcProp);
    // The procedure goes back before the property is removed; without the property
    // SystemTabSubclass would fall back to DefWindowProcW.
    if (previous != nullptr) SetWindowLongPtrW(control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous));
    RemovePropW(control, kOldTabProcProp);
  }
  SendControlEvent(control, state, item->dwControlId, 0, item->lEventId, kEventDestroyed, item, 0);
}

int WINAPI TabGroupOnNotify(HWND hwndPage, const ItemRecord* item, SheetState* state, NMHDR* header) {
  if (header == nullptr) return 0;
  HWND control = GetDlgItem(hwndPage, int(item->dwControlId));
  if (control == nullptr || !IsSystemTab(control)) return 0;
  if (item->lEventId > 0) {
    // The code is unsigned in NMHDR, while the tab notifications are negative numbers. Going
    // through LONG keeps the sign when it widens to LONG_PTR, and TabGroupOnEvent2 narrows it back
    // the same way.
    const LONG_PTR answer = SendControlEvent(control, state, item->dwControlId, LONG_PTR(LONG(header->code)),
                                             item->lEventId, kEventValueChanging, item,
                                             reinterpret_cast<LONG_PTR>(header));
    if (answer != 0) state->dwFlags |= kSheetChanged;
    return int(answer);
  }
  return int(TabGroupOnEvent2(control, item, state, LONG_PTR(LONG(header->code)), 0, 0));
}

LONG_PTR WINAPI TabGroupOnEvent1(HWND hwndCtl, const ItemRecord* item, SheetState* state, LONG_PTR defResult) {
  Synchronise(hwndCtl, item, state);
  return defResult;
}

LONG_PTR WINAPI TabGroupOnEvent2(HWND hwndCtl, const ItemRecord* item, SheetState* state, LONG_PTR value, LONG_PTR,
                                 LONG_PTR defResult) {
  if (hwndCtl == nullptr) return defResult;
  HWND page = GetParent(hwndCtl);
  const bool system = IsSystemTab(hwndCtl);
  const LONG code = LONG(value);
  const bool counts = system ? code == LONG(TCN_SELCHANGE) : code == LONG(TCXN_SELCHANGE);
  const int current = CurrentTab(hwndCtl, system);
  LONG tab = -1;
  // The value read from the tab must be a real option index before it can switch groups. Other
  // codes, such as TCXN_SELCHANGING, do not count and fall through to defResult, which is 0 from
  // both callers above, so by default a change is not vetoed.
  if (counts && current != -1 && TabValue(hwndCtl, system, current, &tab) && tab >= 0 &&
      tab < TabOptionCount(item)) {
    SwitchGroups(page, state, item, tab);
    // Answers 1 only when the setting took a new value. Choosing the stored tab again, or an item
    // without a location, still switches the groups but gives defResult.
    if (StoreTab(state, item, tab)) return 1;
    return defResult;
  }
  if (system) RepaintGroupControls(page, state, TRUE);
  return defResult;
}

void FillTabGroupType(ControlTypeDescriptor* type) {
  // Slot numbers start at 1 and the array at 0, so slot 14 is stored in pfnSlot[13].
  auto set = [&](int slot, FARPROC fn) { type->pfnSlot[slot - 1] = fn; };
  set(kSlotInitItem, qz::ProcOf(TabGroupInitItem));
  set(kSlotUpdateItem, qz::ProcOf(TabGroupUpdateItem));
  set(kSlotOnCommand, qz::ProcOf(TabGroupOnCommand));
  set(kSlotApplyItem, qz::ProcOf(TabGroupApplyItem));
  set(kSlotResetItem, qz::ProcOf(TabGroupResetItem));
  set(kSlotDestroyItem, qz::ProcOf(TabGroupDestroyItem));
  set(kSlotOnNotify, qz::ProcOf(TabGroupOnNotify));
  set(kSlotRegisterWindowClass, qz::ProcOf(RegisterTabControlClass));
  set(kSlotUnregisterWindowClass, qz::ProcOf(UnregisterTabControlClass));
  set(kSlotOnEvent1, qz::ProcOf(TabGroupOnEvent1));
  set(kSlotOnEvent1 + 1, qz::ProcOf(TabGroupOnEvent2));
}

}  // namespace uicore
