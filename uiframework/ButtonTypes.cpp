/*
 * Supplies the handlers for check boxes, option texts, clickable texts and owner buttons on a
 * settings page. FillButtonTypes enters them in the table of control types, and they are called
 * with the page, the item's record and the sheet's state. An item's value lives in the sheet's
 * working block at its lLocation; handlers that change it also set the sheet's changed flag. A
 * positive event id sends the item's clicks out as events, otherwise they are handled here. Apart
 * from a window property marking texts that began empty, the handlers keep nothing of their own
 * between calls.
 */
#include "ButtonTypes.h"

#include <string>

#include "BitmapButton.h"
#include "ControlFramework.h"
#include "OptionListBitmaps.h"
#include "ServiceBridge.h"
#include "SettingsVars.h"
#include "ValueText.h"

namespace uicore {
namespace {

// Null when the template has no such control; callers either return then or fall back to the page
// through EventWindow.
HWND ControlOf(HWND hwndPage, const ItemRecord* item) { return GetDlgItem(hwndPage, int(item->dwControlId)); }

LONG_PTR Event(HWND hwnd, const ItemRecord* item, SheetState* state, DWORD kind, LONG_PTR value = 0,
               LONG_PTR data = 0) {
  return SendControlEvent(hwnd, state, item->dwControlId, value, item->lEventId, kind, item, data);
}

// The control, or the page when the control is missing, as the events' window.
HWND EventWindow(HWND hwndPage, const ItemRecord* item) {
  HWND control = ControlOf(hwndPage, item);
  return control != nullptr ? control : hwndPage;
}

void MarkChanged(SheetState* state) { state->dwFlags |= kSheetChanged; }

bool HasOptions(const ItemRecord* item) { return item->dwOptionCount > 0 && item->pOptions != nullptr; }
// Valid only after HasOptions or StandsForValue has shown that the pointer and the count are set.
const ItemOption* OptionsOf(const ItemRecord* item) { return static_cast<const ItemOption*>(item->pOptions); }

bool Evaluate(const ConditionScript* condition, SheetState* state) {
  return EvaluateCondition(state->pServices, state->pClient, condition, WorkingBlock(state),
                           CommittedBlock(state)) != FALSE;
}

// A string of a module (or the sheet's override of it); empty when there is none.
std::u16string SheetText(SheetState* state, HMODULE module, DWORD stringId) {
  // The call with id 0 obtains the buffer, and the second call loads the string into it, which is
  // then read through the pointer already held. The result is a copy, so it does not change when
  // the buffer is used for the next string.
  const WCHAR* text = GetSheetStringBuf(state, module, 0, 0);
  if (text == nullptr) return {};
  if (stringId != 0) GetSheetStringBuf(state, module, stringId, 0);
  return text;
}

std::u16string WindowText(HWND hwnd) {
  const int n = GetWindowTextLengthW(hwnd);
  // One character more than the length, for the terminator. The reported length may exceed the
  // real one, so the string is cut at the first null afterwards; a failed read leaves zeros and
  // gives an empty string.
  std::u16string text(size_t(n > 0 ? n : 0) + 1, u'\0');
  GetWindowTextW(hwnd, text.data(), int(text.size()));
  text.resize(std::char_traits<char16_t>::length(text.c_str()));
  return text;
}

// Whether an item's update must look at its conditions and options again.
bool HasDependencies(const ItemRecord* item) {
  // Options alone do not count: an item with options but none of these three pointers is not shown
  // again by Labelled's Update.
  return item->pVariables != nullptr || item->pDisableCondition != nullptr || item->pHideCondition != nullptr;
}

// ---------------------------------------------------------------- check box

// A check-box item with one option is a radio button of a choice whose buttons are not
// neighbours in the template: it is checked while the setting holds the option's value,
// and checking it stores that value.
bool StandsForValue(const ItemRecord* item) { return item->dwOptionCount == 1 && item->pOptions != nullptr; }

LONG_PTR CheckBoxChanged(HWND hwndCtl, const ItemRecord* item, SheetState* state, LONG_PTR, LONG_PTR,
                         LONG_PTR defResult) {
  const bool checked = SendMessageW(hwndCtl, BM_GETCHECK, 0, 0) == BST_CHECKED;
  // When a choice moves to another button, the one losing its mark must store nothing, or it could
  // overwrite the value of the button that was checked.
  if (StandsForValue(item) && !checked) return defResult;
  const LONG value = StandsForValue(item) ? OptionsOf(item)[0].lValue : checked ? 1 : 0;
  // An equal value returns the caller's default and leaves the sheet unmarked. With an option
  // value of 3, checking the button while the setting is 1 stores 3 and returns 1; doing so while
  // it is already 3 changes nothing.
  if (value == GetWorkingInt(state, item->lLocation)) return defResult;
  SetWorkingInt(state, item->lLocation, value);
  MarkChanged(state);
  return 1;
}

struct CheckBox {
  static void WINAPI Init(HWND hwndPage, const ItemRecord* item, SheetState* state, BOOL fFirst) {
    HWND control = ControlOf(hwndPage, item);
    if (control == nullptr) return;
    // The first pass only resolves the caption. The check mark is set in a later pass, with fFirst
    // FALSE, or by Update.
    if (fFirst) return ResolveHashText(control, state);
    // Must come before the enabled test below, as the conditions may change the control's enabled
    // state.
    ApplyItemConditions(hwndPage, item, state);
    const LONG setting = GetWorkingInt(state, item->lLocation);
    // A plain check box shows any positive setting as checked, and 0 or a negative one as
    // unchecked, though CheckBoxChanged itself stores just 1 or 0.
    const bool want = StandsForValue(item) ? setting == OptionsOf(item)[0].lValue : setting > 0;
    // Leaves the control alone when it already shows the setting, which avoids a needless disable
    // and enable round.
    if ((IsDlgButtonChecked(hwndPage, int(item->dwControlId)) == BST_CHECKED) == want) return;
    // A disabled button takes no check mark, so it is woken for the change.
    const bool disabled = IsWindowEnabled(control) == FALSE;
    if (disabled) EnableWindow(control, TRUE);
    CheckDlgButton(hwndPage, int(item->dwControlId), want ? BST_CHECKED : BST_UNCHECKED);
    if (disabled) EnableWindow(control, FALSE);
  }
  static void WINAPI Update(HWND hwndPage, const ItemRecord* item, SheetState* state) {
    Init(hwndPage, item, state, FALSE);
  }
  static int WINAPI Command(HWND hwndPage, const ItemRecord* item, SheetState* state, DWORD ctrlId, DWORD code,
                            LONG) {
    if (ctrlId != item->dwControlId || code != BN_CLICKED) return 0;
    HWND control = ControlOf(hwndPage, item);
    if (control == nullptr) return 0;
    DWORD id = ctrlId;
    // With no event id the change is stored directly, and the default of 0 reports that nothing
    // changed.
    if (item->lEventId <= 0) return int(CheckBoxChanged(control, item, state, 0, reinterpret_cast<LONG_PTR>(&id), 0));
    // The address passed is that of a local variable, so the receiver may use it only during the
    // call.
    const LONG_PTR answer = Event(control, item, state, kEventValueChanging, 0, reinterpret_cast<LONG_PTR>(&id));
    if (answer != 0) MarkChanged(state);
    return int(answer);
  }
  static LONG_PTR WINAPI Event2(HWND hwndCtl, const ItemRecord* item, SheetState* state, LONG_PTR value,
                                LONG_PTR data, LONG_PTR defResult) {
    return CheckBoxChanged(hwndCtl, item, state, value, data, defResult);
  }
  static void Fill(ControlTypeDescriptor* type) {
    // Slots are numbered from 1 and the array from 0, hence the subtraction; slot 20 is element
    // 19.
    type->pfnSlot[kSlotInitItem - 1] = qz::ProcOf(Init);
    type->pfnSlot[kSlotUpdateItem - 1] = qz::ProcOf(Update);
    type->pfnSlot[kSlotOnCommand - 1] = qz::ProcOf(Command);
    type->pfnSlot[kSlotOnEvent1 + 1 - 1] = qz::ProcOf(Event2);  // slot 20: kind 2
  }
};

// ---------------------------------------------------------------- option texts and the owner button

// The click counter: a click (code 0) counts one more in the setting.
LONG_PTR CountClick(const ItemRecord* item, SheetState* state, DWORD code, LONG_PTR defResult) {
  // Code 0 is BN_CLICKED; other notifications leave the count alone and return the default. A
  // setting of 4 becomes 5.
  if (code != 0) return defResult;
  SetWorkingInt(state, item->lLocation, GetWorkingInt(state, item->lLocation) + 1);
  MarkChanged(state);
  return 1;
}

void ShowOptionText(HWND hwndPage, const ItemRecord* item, SheetState* state) {
  HWND control = ControlOf(hwndPage, item);
  if (control == nullptr) return;
  ApplyItemConditions(hwndPage, item, state);
  const ItemOption* options = HasOptions(item) ? OptionsOf(item) : nullptr;
  for (DWORD i = 0; options != nullptr && i < item->dwOptionCount; ++i) {
    // The first option whose condition holds wins, so the order of the options is their priority.
    // An option without a condition is passed over here, whereas ShowOwnerButton hands it to
    // Evaluate.
    if (options[i].pCondition == nullptr || !Evaluate(options[i].pCondition, state)) continue;
    const std::u16string text = SheetText(state, state->hResourceModule, DWORD(options[i].lValue));
    // Setting the same text again would only repaint the control, so it is compared first.
    if (WindowText(control) != text) SetWindowTextW(control, text.c_str());
    // The mark goes once an option's text has been shown; from then on a pass in which no option
    // applies leaves the control's text standing.
    RemovePropW(control, kNoDefaultTextProp);
    return;
  }
  // Reached when no option applied. Only a control still carrying the mark from its first Init is
  // emptied; one with a text from the template keeps it.
  if (GetPropW(control, kNoDefaultTextProp) != nullptr && GetWindowTextLengthW(control) > 0)
    SetWindowTextW(control, u"");
}

// The owner button shows the pictures of the first option that applies, named by the
// option's text in the UI DLL's module; with an event id the client draws it.
void ShowOwnerButton(HWND hwndPage, const ItemRecord* item, SheetState* state) {
  HWND control = ControlOf(hwndPage, item);
  if (control == nullptr) return;
  ApplyItemConditions(hwndPage, item, state);
  // With an event id no bitmaps are loaded here; the client is told through the event and the
  // options are not looked at.
  if (item->lEventId > 0) {
    Event(control, item, state, kEventAction);
    return;
  }
  const ItemOption* options = HasOptions(item) ? OptionsOf(item) : nullptr;
  for (DWORD i = 0; options != nullptr && i < item->dwOptionCount; ++i) {
    if (!Evaluate(options[i].pCondition, state)) continue;
    const std::u16string text = SheetText(state, state->hIconModule, DWORD(options[i].lValue));
    // The text is the list of bitmap ids that the button parses in LoadButtonBitmaps. It must be
    // sent and not posted, because the string is local and ends with this pass. If no option
    // applies, the button keeps the bitmaps it has.
    SendMessageW(control, OBM_LOADBITMAPS, reinterpret_cast<WPARAM>(state->hIconModule),
                 reinterpret_cast<LPARAM>(text.c_str()));
    return;
  }
}

template <DWORD kType>
struct Labelled {
  // Known at compile time for each type, so the four types share one set of handlers and differ
  // only where this is tested.
  static constexpr bool kButton = kType == kTypeOwnerButton;
  static void Show(HWND hwndPage, const ItemRecord* item, SheetState* state) {
    if (kButton) ShowOwnerButton(hwndPage, item, state);
    else ShowOptionText(hwndPage, item, state);
  }
  static void WINAPI Init(HWND hwndPage, const ItemRecord* item, SheetState* state, BOOL fFirst) {
    if (!fFirst) return Show(hwndPage, item, state);
    HWND control = ControlOf(hwndPage, item);
    // Sent before the null check, so the client hears of the item even when its control is
    // missing; the page stands in as the window then.
    Event(EventWindow(hwndPage, item), item, state, kEventInitialised);
    if (control == nullptr) return;
    ResolveHashText(control, state);
    // Tested last, after the client's event and ResolveHashText have had their chance to set a
    // text, so the mark means that the control really began empty.
    if (!kButton && HasOptions(item) && GetWindowTextLengthW(control) == 0)
      SetPropW(control, kNoDefaultTextProp, reinterpret_cast<HANDLE>(1));
  }
  static void WINAPI Update(HWND hwndPage, const ItemRecord* item, SheetState* state) {
    // The owner button sends this event before its pictures are refreshed, the text types after
    // their text is, so a client's change to a text is not overwritten in the same update.
    if (kButton) Event(EventWindow(hwndPage, item), item, state, kEventMayAct);
    if (HasDependencies(item)) Show(hwndPage, item, state);
    if (!kButton) Event(EventWindow(hwndPage, item), item, state, kEventMayAct);
  }
  static int WINAPI Command(HWND hwndPage, const ItemRecord* item, SheetState* state, DWORD ctrlId, DWORD code,
                            LONG) {
    // Without an event id the click is counted directly. The answer is 1 even for a code that
    // CountClick ignores.
    if (item->lEventId <= 0) {
      CountClick(item, state, code, 0);
      return 1;
    }
    DWORD id = ctrlId;
    // The notification code travels as the event's value, which is where Click expects to find it.
    const LONG_PTR answer =
        Event(EventWindow(hwndPage, item), item, state, kEventValueChanging, LONG_PTR(code),
              reinterpret_cast<LONG_PTR>(&id));
    if (answer != 0) MarkChanged(state);
    return int(answer);
  }
  static void WINAPI Apply(HWND hwndPage, const ItemRecord* item, SheetState* state) {
    Event(EventWindow(hwndPage, item), item, state, kEventApply);
  }
  static BOOL WINAPI Reset(HWND hwndPage, const ItemRecord* item, SheetState* state, BOOL fQuery, const BYTE*) {
    // The event is sent only for the query call, which answers TRUE; the other call does nothing
    // and answers FALSE.
    if (!fQuery) return FALSE;
    Event(EventWindow(hwndPage, item), item, state, kEventReset);
    return TRUE;
  }
  static void WINAPI Destroy(HWND hwndPage, const ItemRecord* item, SheetState* state) {
    Event(EventWindow(hwndPage, item), item, state, kEventDestroyed);
  }
  static LRESULT WINAPI Measure(HWND hwndPage, const ItemRecord* item, SheetState* state, DWORD ctrlId,
                                MEASUREITEMSTRUCT* measure) {
    // The working block goes along explicitly here and in Draw, and the id in the value is the one
    // from the message, not the item's.
    return LRESULT(SendControlEventEx(EventWindow(hwndPage, item), state, item->dwControlId, LONG_PTR(ctrlId),
                                      item->lEventId, kEventMeasureEntry, item,
                                      reinterpret_cast<LONG_PTR>(measure), WorkingBlock(state)));
  }
  // The client may draw the button; otherwise the core's owner-drawn list painter does, for
  // a button that carries a strip of its own (without one it draws nothing).
  static LRESULT WINAPI Draw(HWND hwndPage, const ItemRecord* item, SheetState* state, DWORD ctrlId,
                             DRAWITEMSTRUCT* draw) {
    const LONG_PTR answer =
        SendControlEventEx(EventWindow(hwndPage, item), state, item->dwControlId, LONG_PTR(ctrlId), item->lEventId,
                           kEventDrawEntry, item, reinterpret_cast<LONG_PTR>(draw), WorkingBlock(state));
    // A non-zero answer means the client has drawn, so the core's painter must not draw over it.
    if (answer != 0) return LRESULT(answer);
    return OptionListDrawItem(hwndPage, item, state, draw);
  }
  static LONG_PTR WINAPI Click(HWND, const ItemRecord* item, SheetState* state, LONG_PTR value, LONG_PTR,
                               LONG_PTR defResult) {
    // Adapts the event's value back to a notification code, so a click arriving as an event is
    // counted like one that Command handles itself.
    return CountClick(item, state, DWORD(value), defResult);
  }
  static void Fill(ControlTypeDescriptor* type) {
    auto set = [&](int slot, FARPROC fn) { type->pfnSlot[slot - 1] = fn; };
    set(kSlotInitItem, qz::ProcOf(Init));
    set(kSlotUpdateItem, qz::ProcOf(Update));
    set(kSlotOnCommand, qz::ProcOf(Command));
    set(kSlotApplyItem, qz::ProcOf(Apply));
    set(kSlotResetItem, qz::ProcOf(Reset));
    set(kSlotDestroyItem, qz::ProcOf(Destroy));
    if (kButton) {
      set(kSlotOnMeasureItem, qz::ProcOf(Measure));
      set(kSlotOnDrawItem, qz::ProcOf(Draw));
    }
    // The two option-text types get no click handler in this slot; their Command still counts
    // clicks when they have no event id.
    if (kType == kTypeClickText || kButton) set(kSlotOnEvent1 + 1, qz::ProcOf(Click));
  }
};

}  // namespace

void FillButtonTypes(ControlTypeDescriptor* types, size_t count) {
  // A table too short for the owner button is left wholly untouched. This one test covers the
  // other entries only while none of their indices is higher than kTypeOwnerButton.
  if (count <= kTypeOwnerButton) return;
  CheckBox::Fill(&types[kTypeCheckBox]);
  Labelled<kTypeOptionText>::Fill(&types[kTypeOptionText]);
  Labelled<kTypeOptionText2>::Fill(&types[kTypeOptionText2]);
  Labelled<kTypeClickText>::Fill(&types[kTypeClickText]);
  Labelled<kTypeOwnerButton>::Fill(&types[kTypeOwnerButton]);
}

}  // namespace uicore
