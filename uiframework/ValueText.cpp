/*
 * Runs two kinds of page item: a text that follows the first option whose condition holds, and a
 * radio group whose buttons have consecutive control ids. FillValueTextTypes puts their handlers
 * into the control type table, through which they are called. The first Init call prepares the
 * texts already in the controls; later Init and Update calls evaluate conditions against the
 * working and committed settings. A radio group's value is the index of its option, kept in the
 * working settings at the item's lLocation, and storing one marks the sheet as changed.
 */
#include "ValueText.h"

#include <string>

#include "ControlFramework.h"
#include "OptionList.h"
#include "ServiceBridge.h"
#include "SettingsVars.h"

namespace uicore {

namespace {

const ItemOption* OptionsOf(const ItemRecord* item) { return static_cast<const ItemOption*>(item->pOptions); }
// Without an option array the count is 0 whatever the record says, so loops over the options never
// index a null pointer.
DWORD OptionCount(const ItemRecord* item) { return OptionsOf(item) != nullptr ? item->dwOptionCount : 0; }

bool OptionHolds(const ItemOption& option, SheetState* state) {
  return EvaluateCondition(state->pServices, state->pClient, option.pCondition, WorkingBlock(state),
                           CommittedBlock(state)) != FALSE;
}

// An item condition holds only when it is given and evaluates true.
bool ItemConditionHolds(const ConditionScript* condition, SheetState* state) {
  // Wraps the condition in a temporary option so that both kinds are evaluated in the same way. A
  // missing item condition counts as false here and is not evaluated.
  return condition != nullptr && OptionHolds(ItemOption{0, condition}, state);
}

std::u16string WindowText(HWND hwnd) {
  const int n = GetWindowTextLengthW(hwnd);
  if (n <= 0) return {};
  std::u16string text(size_t(n) + 1, u'\0');
  const int got = GetWindowTextW(hwnd, text.data(), n + 1);
  // The reported length may be larger than the real one, so the string is cut to what was actually
  // copied, which also drops the terminator's place.
  text.resize(size_t(got > 0 ? got : 0));
  return text;
}

void ShowOptionText(HWND hwndPage, const ItemRecord* item, SheetState* state) {
  ApplyItemConditions(hwndPage, item, state);
  HWND control = GetDlgItem(hwndPage, int(item->dwControlId));
  if (control == nullptr) return;
  const ItemOption* options = OptionsOf(item);
  const DWORD count = OptionCount(item);
  for (DWORD i = 0; i < count; ++i) {
    // Options are tried in order and the first that holds wins, so when conditions overlap, their
    // order matters.
    if (!OptionHolds(options[i], state)) continue;
    LPCWSTR text = LoadItemText(state, state->hIconModule, state->hResourceModule, DWORD(options[i].lValue), 0);
    const std::u16string wanted = text != nullptr ? text : u"";
    // The text is set only when it differs, which spares the control a needless repaint on each
    // update.
    if (WindowText(control) != wanted) SetWindowTextW(control, wanted.c_str());
    RemovePropW(control, kNoDefaultTextProp);
    return;
  }
  // A static that never had a text of its own is emptied again; any other keeps its text.
  if (GetPropW(control, kNoDefaultTextProp) != nullptr) SetWindowTextW(control, u"");
}

}  // namespace

void ValueTextShow(HWND hwndPage, const ItemRecord* item, SheetState* state, BOOL fFirst) {
  if (!fFirst) {
    ShowOptionText(hwndPage, item, state);
    return;
  }
  HWND control = GetDlgItem(hwndPage, int(item->dwControlId));
  if (control == nullptr) return;
  // Runs before the length test below, so that the test sees the text the control ends up with.
  ResolveHashText(control, state);
  // Marks a control that starts out empty but has options; ShowOptionText reads the mark when no
  // option holds.
  if (GetWindowTextLengthW(control) == 0 && OptionCount(item) > 0)
    SetPropW(control, kNoDefaultTextProp, reinterpret_cast<HANDLE>(1));
}

void ValueTextUpdate(HWND hwndPage, const ItemRecord* item, SheetState* state) {
  // With no condition and no option, nothing about the item can change after the first call.
  if (item->pDisableCondition == nullptr && item->pHideCondition == nullptr && OptionCount(item) == 0) return;
  ShowOptionText(hwndPage, item, state);
}

void ValueTextDestroy(HWND hwndPage, const ItemRecord* item, SheetState*) {
  // Window properties should be removed before their window is destroyed.
  if (HWND control = GetDlgItem(hwndPage, int(item->dwControlId))) RemovePropW(control, kNoDefaultTextProp);
}

// ---------------------------------------------------------------- radio groups

void CheckGroupButton(HWND hwndPage, DWORD firstId, DWORD lastId, DWORD idCheck) {
  // An idCheck of 0 lies outside the group, so every button is cleared and none is checked.
  CheckRadioButton(hwndPage, int(firstId), int(lastId), int(idCheck));
  HWND focus = GetFocus();
  // Focus follows the check mark only when it is already on another button of this group; focus
  // anywhere else on the page is not taken away.
  if (focus == nullptr || idCheck == 0 || GetParent(focus) != hwndPage) return;
  const DWORD focusId = DWORD(GetDlgCtrlID(focus));
  if (focusId < firstId || focusId > lastId || focusId == idCheck) return;
  if (HWND checked = GetDlgItem(hwndPage, int(idCheck))) SetFocus(checked);
}

namespace {

// Reads the window's own style bit. IsWindowVisible would also depend on the parents, and would
// call every button hidden while its page is not shown.
bool Visible(HWND hwnd) { return (GetWindowLongW(hwnd, GWL_STYLE) & WS_VISIBLE) != 0; }

// One group seen as a range of ids: value j belongs to button first + j. With first 200 and count
// 3, value 1 is button 201 and Last() is 202.
struct RadioGroup {
  HWND page;
  const ItemRecord* item;
  SheetState* state;
  DWORD first;
  DWORD count;

  // Needs a count of at least 1; RadioGroupUpdate and RadioGroupClick both leave before using it
  // on an empty group.
  DWORD Last() const { return first + count - 1; }
  HWND Button(DWORD j) const { return GetDlgItem(page, int(first + j)); }
  // Where the group's events come from: its first button, else the page.
  HWND EventWindow() const {
    HWND button = Button(0);
    return button != nullptr ? button : page;
  }
  void Event(DWORD kind) const {
    SendControlEvent(EventWindow(), state, item->dwControlId, 0, item->lEventId, kind, item, 0);
  }
  bool InGroup(LONG value) const { return value >= 0 && DWORD(value) < count; }
  // A value outside the group, such as -1, becomes id 0 and clears all the buttons.
  void Check(LONG value) const { CheckGroupButton(page, first, Last(), InGroup(value) ? first + DWORD(value) : 0); }
  bool IsChecked(LONG value) const {
    HWND button = InGroup(value) ? Button(DWORD(value)) : nullptr;
    return button != nullptr && SendMessageW(button, BM_GETCHECK, 0, 0) == BST_CHECKED;
  }
  void Store(LONG value) const {
    SetWorkingInt(state, item->lLocation, value);
    state->dwFlags |= kSheetChanged;
  }
  // Forces a value, checking its button and storing it when it differs from the setting.
  void Force(LONG value) const {
    // When the setting already has the value, at most the check mark is corrected, and the sheet
    // is not marked as changed.
    if (value == GetWorkingInt(state, item->lLocation)) {
      if (!IsChecked(value)) Check(value);
      return;
    }
    Check(value);
    Store(value);
  }
};

RadioGroup GroupOf(HWND hwndPage, const ItemRecord* item, SheetState* state) {
  return {hwndPage, item, state, item->dwControlId, OptionCount(item)};
}

}  // namespace

// Brings the buttons in line with the settings in a fixed order: hidden, read-only, disabled, then
// the conditions of the single options. The hidden and read-only cases return early, so no
// replacement value is chosen for them.
void RadioGroupUpdate(HWND hwndPage, const ItemRecord* item, SheetState* state) {
  const RadioGroup group = GroupOf(hwndPage, item, state);
  if (group.count == 0) return;
  const LONG setting = GetWorkingInt(state, item->lLocation);

  // Hidden: the hidden value is forced and every button goes.
  if (ItemConditionHolds(item->pHideCondition, state)) {
    // kLeaveValue keeps the setting while the group is hidden.
    if (item->lHiddenValue != kLeaveValue && item->lHiddenValue != setting) group.Force(item->lHiddenValue);
    bool allVisible = true;
    for (DWORD j = 0; j < group.count; ++j) {
      HWND button = group.Button(j);
      if (button == nullptr) continue;
      if (Visible(button)) {
        ShowItemWindow(button, SW_HIDE, state);
      } else {
        // A button that is already hidden shows that the group was hidden by an earlier pass, so
        // the event is not sent again.
        allVisible = false;
      }
    }
    if (allVisible) group.Event(kEventHidden);
    return;
  }
  bool allHidden = true;
  for (DWORD j = 0; j < group.count; ++j) {
    HWND button = group.Button(j);
    if (button == nullptr) continue;
    if (!Visible(button)) {
      ShowItemWindow(button, SW_SHOWNORMAL, state);
    } else {
      allHidden = false;
    }
  }
  // Sent only when no button was visible before, that is, when the whole group comes back.
  if (allHidden) group.Event(kEventShown);

  // Read-only: the setting's button is checked and the group stays disabled.
  if (IsReadOnlyControl(state, item->dwControlId)) {
    // The setting is shown as it stands, even if its option's condition no longer holds, because
    // this case returns before the options are tested.
    group.Check(setting);
    for (DWORD j = 0; j < group.count; ++j)
      if (HWND button = group.Button(j)) EnableWindow(button, FALSE);
    group.Event(kEventDisabled);
    return;
  }

  bool disabled = false;
  bool checkNone = false;
  if (ItemConditionHolds(item->pDisableCondition, state)) {
    disabled = true;
    const LONG forced = item->lDisabledValue;
    if (forced == kCheckNoButton) {
      // Clears the check marks without storing anything, so the setting survives and can be shown
      // again once the group is enabled.
      group.Check(-1);
      checkNone = true;
    } else if (forced != kLeaveValue) {
      group.Force(forced);
    }
    bool changed = false;
    for (DWORD j = 0; j < group.count; ++j) {
      HWND button = group.Button(j);
      // Only buttons that really change state count, so a group that is already disabled sends no
      // event.
      if (button != nullptr && IsWindowEnabled(button)) {
        EnableWindow(button, FALSE);
        changed = true;
      }
    }
    if (changed) group.Event(kEventDisabled);
  } else {
    bool changed = false;
    for (DWORD j = 0; j < group.count; ++j) {
      HWND button = group.Button(j);
      if (button != nullptr && !IsWindowEnabled(button)) {
        EnableWindow(button, TRUE);
        changed = true;
      }
    }
    if (changed) group.Event(kEventEnabled);
  }

  // Each button is offered while its option's condition holds.
  const ItemOption* options = OptionsOf(item);
  // Read again because Force may have stored a new value since the first read.
  const LONG current = GetWorkingInt(state, item->lLocation);
  // target is the current setting if its option still holds, and fallback is the first option that
  // holds. With three options of which only option 1 holds and a setting of 2, target stays -1 and
  // fallback becomes 1.
  LONG target = -1;
  LONG fallback = -1;
  for (DWORD j = 0; j < group.count; ++j) {
    const bool holds = OptionHolds(options[j], state);
    if (HWND button = group.Button(j)) EnableWindow(button, holds && !disabled);
    if (!holds) continue;
    if (LONG(j) == current) target = LONG(j);
    if (fallback < 0) fallback = LONG(j);
  }
  // A disabled group that checks no button keeps it so.
  if (checkNone) return;
  if (target >= 0) {
    // The setting is still allowed, so it is checked but not stored, and the sheet is not marked
    // as changed.
    group.Check(target);
    return;
  }
  if (fallback < 0) {
    // No option holds: all check marks go, but the setting keeps its value.
    group.Check(-1);
    return;
  }
  LONG value = fallback;
  LONG hooked = -1;
  // The hook may name a better replacement than the first option that holds. It is accepted only
  // if it lies in the group and its button is enabled, so a disabled group always takes the
  // fallback.
  if (QueryOptionHook(state->pServices, state->pClient, WorkingBlock(state), item->lLocation, &hooked) &&
      group.InGroup(hooked)) {
    HWND button = group.Button(DWORD(hooked));
    if (button != nullptr && IsWindowEnabled(button)) value = hooked;
  }
  // Reached only when the current setting's option does not hold, so the new value must be stored
  // as well as shown.
  group.Store(value);
  group.Check(value);
}

LONG_PTR RadioGroupClick(HWND hwndPage, const ItemRecord* item, SheetState* state, DWORD code, DWORD ctrlId,
                         LONG_PTR defResult) {
  const RadioGroup group = GroupOf(hwndPage, item, state);
  // The test against first comes before the subtraction, which is unsigned and would otherwise
  // wrap round for smaller ids.
  if (code != BN_CLICKED || ctrlId < group.first || ctrlId - group.first >= group.count) return defResult;
  const LONG value = LONG(ctrlId - group.first);
  // A click on the button that is already the setting changes nothing and hands back the caller's
  // default result.
  if (value == GetWorkingInt(state, item->lLocation)) return defResult;
  group.Store(value);
  group.Check(value);
  return 1;
}

int RadioGroupCommand(HWND hwndPage, const ItemRecord* item, SheetState* state, DWORD ctrlId, DWORD code) {
  // An item with an event id announces the click as kEventValueChanging, and nothing is stored
  // here. A reply of 0 ends the command with 0; any other marks the sheet as changed. Without an
  // event id the click is stored directly.
  if (item->lEventId > 0) {
    HWND button = GetDlgItem(hwndPage, int(ctrlId));
    if (SendControlEvent(button != nullptr ? button : hwndPage, state, ctrlId, LONG_PTR(code), item->lEventId,
                         kEventValueChanging, item, LONG_PTR(ctrlId)) == 0)
      return 0;
    state->dwFlags |= kSheetChanged;
    return 1;
  }
  return int(RadioGroupClick(hwndPage, item, state, code, ctrlId, 0));
}

namespace {

HWND PageOf(HWND hwndCtl) {
  HWND parent = GetParent(hwndCtl);
  return parent != nullptr ? parent : hwndCtl;
}

struct ValueTextSlots {
  static void WINAPI Init(HWND hwndPage, const ItemRecord* item, SheetState* state, BOOL fFirst) {
    ValueTextShow(hwndPage, item, state, fFirst);
  }
  static void WINAPI Update(HWND hwndPage, const ItemRecord* item, SheetState* state) {
    ValueTextUpdate(hwndPage, item, state);
  }
  static void WINAPI Destroy(HWND hwndPage, const ItemRecord* item, SheetState* state) {
    ValueTextDestroy(hwndPage, item, state);
  }
  static void Set(ControlTypeDescriptor* type) {
    // Slot constants count from 1 and the array from 0, hence the subtraction.
    type->pfnSlot[kSlotInitItem - 1] = qz::ProcOf(Init);
    type->pfnSlot[kSlotUpdateItem - 1] = qz::ProcOf(Update);
    type->pfnSlot[kSlotDestroyItem - 1] = qz::ProcOf(Destroy);
  }
};

struct RadioSlots {
  static void WINAPI Init(HWND hwndPage, const ItemRecord* item, SheetState* state, BOOL fFirst) {
    if (!fFirst) {
      RadioGroupUpdate(hwndPage, item, state);
      return;
    }
    // The first call prepares the button texts alone; conditions and check marks are left to later
    // calls.
    for (DWORD j = 0; j < OptionCount(item); ++j)
      if (HWND button = GetDlgItem(hwndPage, int(item->dwControlId + j))) ResolveHashText(button, state);
  }
  static void WINAPI Update(HWND hwndPage, const ItemRecord* item, SheetState* state) {
    RadioGroupUpdate(hwndPage, item, state);
  }
  static int WINAPI Command(HWND hwndPage, const ItemRecord* item, SheetState* state, DWORD ctrlId, DWORD code, LONG) {
    return RadioGroupCommand(hwndPage, item, state, ctrlId, code);
  }
  static BOOL WINAPI Match(const ItemRecord* item, DWORD ctrlId) {
    // Claims every button of the group for this item, not just the first. The order of the two
    // tests keeps the unsigned subtraction from wrapping.
    return ctrlId >= item->dwControlId && ctrlId - item->dwControlId < OptionCount(item);
  }
  static LPCWSTR WINAPI Tooltip(HWND, const ItemRecord* item, SheetState* state, DWORD ctrlId, POINT*) {
    // Tooltip texts run parallel to the buttons: with dwTextId 500, the second button uses text
    // 501. Ids outside 1 to 0xFFFE give no tooltip, and neither does an empty text.
    const DWORD id = item->dwTextId + (ctrlId - item->dwControlId);
    if (id < 1 || id > 0xFFFE) return nullptr;
    LPCWSTR text = LoadItemText(state, state->hIconModule, state->hResourceModule, id, 2);
    return text != nullptr && text[0] != 0 ? text : nullptr;
  }
  static LONG_PTR WINAPI Click(HWND hwndCtl, const ItemRecord* item, SheetState* state, LONG_PTR value,
                               LONG_PTR data, LONG_PTR defResult) {
    // The slot receives the control, so the page is found as its parent; value is taken as the
    // notification code and data as the clicked button's id.
    return RadioGroupClick(PageOf(hwndCtl), item, state, DWORD(value), DWORD(data), defResult);
  }
  static void Set(ControlTypeDescriptor* type) {
    type->pfnSlot[kSlotInitItem - 1] = qz::ProcOf(Init);
    type->pfnSlot[kSlotUpdateItem - 1] = qz::ProcOf(Update);
    type->pfnSlot[kSlotOnCommand - 1] = qz::ProcOf(Command);
    type->pfnSlot[kSlotMatchControlId - 1] = qz::ProcOf(Match);
    type->pfnSlot[kSlotGetTooltipText - 1] = qz::ProcOf(Tooltip);
    // No subtraction here: the index is one past that of the first event slot, which makes it the
    // handler for the second event kind.
    type->pfnSlot[kSlotOnEvent1] = qz::ProcOf(Click);  // event kind 2
  }
};

}  // namespace

void FillValueTextTypes(ControlTypeDescriptor* types, size_t count) {
  // A table too short for the radio group is left untouched. This one test covers all three
  // entries as long as neither text type has a higher index than kTypeRadioGroup.
  if (count <= kTypeRadioGroup) return;
  ValueTextSlots::Set(&types[kTypeValueText]);
  ValueTextSlots::Set(&types[kTypeValueTextAlt]);
  RadioSlots::Set(&types[kTypeRadioGroup]);
}

}  // namespace uicore
