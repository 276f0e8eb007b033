/*
 * Binds an integer setting to an edit with a spinner and optional up-down, and shows a paper range
 * on two controls. NumericFieldUpdate chooses the value to show, sets the visible and enabled
 * state and hands the value to NumericFieldShow. Typing returns through NumericFieldCommand,
 * up-down steps through NumericFieldNotify, and accepted values end in Store, which marks the
 * sheet changed. Scaled fields keep dots in the setting but display units in text and spinner, so
 * values are converted both ways. Items with a positive event id send their changes to the client
 * instead of storing them directly.
 */
#include "NumericField.h"

#include <algorithm>
#include <string>

#include "ControlFramework.h"
#include "NumericEdit.h"
#include "ServiceBridge.h"
#include "SettingsVars.h"
#include "Spinner.h"

namespace uicore {

namespace {

// Queries go against the working settings block, not the committed one, so units, resolution and
// limits can follow choices that are not yet applied.
LONG Layout(SheetState* state, int slot) { return QueryLayout(state->pServices, state->pClient, slot, WorkingBlock(state)); }
// Display units in ten inches: 1000 hundredths of an inch or 2540 tenths of a millimetre. That is
// why both conversions pair this factor with ten times the resolution.
LONG UnitsFactor(SheetState* state) { return Layout(state, kGetPaperUnits) != 0 ? 1000 : 2540; }

}  // namespace

// MulDiv keeps a 64-bit product and rounds to the nearest unit. At 600 dots per inch, 5100 dots
// give 5100 * 1000 / 6000 = 850 hundredths of an inch, or 2159 tenths of a millimetre.
LONG ToDisplayUnits(SheetState* state, LONG dots) {
  return MulDiv(dots, UnitsFactor(state), Layout(state, kGetResolution) * 10);
}

// The inverse only up to rounding: at 600 dots per inch 850 hundredths give 5100 dots, but 5101
// dots are also displayed as 850, so a round trip can move a setting by some dots.
LONG FromDisplayUnits(SheetState* state, LONG value) {
  return MulDiv(value, Layout(state, kGetResolution) * 10, UnitsFactor(state));
}

namespace {

// A closed range in dots; both ends are allowed values.
struct Limits {
  LONG nMin, nMax;
};
Limits PaperLimits(SheetState* state, BOOL fWidth) {
  if (fWidth) return {Layout(state, kGetMinPaperWidth), Layout(state, kGetMaxPaperWidth)};
  return {Layout(state, kGetMinPaperHeight), Layout(state, kGetMaxPaperHeight)};
}

}  // namespace

LONG ClampPaperDimension(SheetState* state, LONG value, BOOL fFromDisplay, BOOL fWidth) {
  // Both directions clamp in dots, so the value is compared with the model's exact limits and not
  // with limits rounded to display units.
  if (fFromDisplay) value = FromDisplayUnits(state, value);
  const Limits l = PaperLimits(state, fWidth);
  value = std::min(std::max(value, l.nMin), l.nMax);
  return fFromDisplay ? value : ToDisplayUnits(state, value);
}

namespace {

// What the field's spinner says, with the defaults of a field without one.
struct SpinnerInfo {
  HWND hwnd = nullptr;
  LONG nMin = 1, nMax = 100;
  int nDecimals = 0;
  LONG nFlags = 0;
  bool fMasked = false;
  bool fShown = false;
};
SpinnerInfo SpinnerOf(HWND hwndPage, const ItemRecord* item) {
  SpinnerInfo s;
  s.hwnd = GetDlgItem(hwndPage, int(item->dwControlId + 1));
  // Without a spinner the defaults stand: an unsigned range of 1 to 100, no decimals, not masked
  // and not shown.
  if (s.hwnd == nullptr) return s;
  s.nMin = LONG(SendMessageW(s.hwnd, SPM_GETMIN, 0, 0));
  s.nMax = LONG(SendMessageW(s.hwnd, SPM_GETMAX, 0, 0));
  s.nDecimals = int(SendMessageW(s.hwnd, SPM_GETDECIMALS, 0, 0));
  s.nFlags = LONG(SendMessageW(s.hwnd, SPM_GETFLAGS, 0, 0));
  s.fMasked = SendMessageW(s.hwnd, SPM_GETMASKED, 0, 0) != 0;
  s.fShown = SendMessageW(s.hwnd, SPM_GETSHOWN, 0, 0) != 0;
  return s;
}

HWND PageOf(HWND control) { return GetParent(control); }
HWND EditOf(HWND hwndPage, const ItemRecord* item) { return GetDlgItem(hwndPage, int(item->dwControlId)); }
HWND UpDownOf(const SpinnerInfo& s) {
  return s.hwnd != nullptr ? reinterpret_cast<HWND>(SendMessageW(s.hwnd, SPM_GETUPDOWN, 0, 0)) : nullptr;
}

// A missing condition does not hold, so an item without a hide or disable condition is neither
// hidden nor disabled by it.
bool Holds(const ConditionScript* condition, SheetState* state) {
  return condition != nullptr &&
         EvaluateCondition(state->pServices, state->pClient, condition, WorkingBlock(state), CommittedBlock(state));
}

// A negative minimum selects the signed text form. ParseText has to decide by the same test,
// because the unsigned parser ends the number at a minus sign.
void WriteText(HWND edit, const SpinnerInfo& s, LONG value, BOOL fForce) {
  if (s.nMin < 0) SetFieldTextSigned(edit, s.hwnd, value, s.nDecimals, fForce);
  else SetFieldTextUnsigned(edit, s.hwnd, DWORD(value), s.nDecimals, fForce);
}

LONG ParseText(HWND edit, const SpinnerInfo& s, int maxChars) {
  WCHAR text[64] = {};
  GetWindowTextW(edit, text, std::min(maxChars + 1, 64));
  return s.nMin < 0 ? ParseDecimalSigned(text, s.nDecimals) : LONG(ParseDecimalUnsigned(text, s.nDecimals));
}

// Outside the range the result is the minimum, not the nearest limit: with 1 to 100, a value of
// 150 gives 1. Typed and stepped values are clamped to the nearest limit instead.
LONG ClampToRange(const SpinnerInfo& s, LONG value) { return value < s.nMin || value > s.nMax ? s.nMin : value; }

void Store(SheetState* state, const ItemRecord* item, LONG value) {
  SetWorkingInt(state, item->lLocation, value);
  state->dwFlags |= kSheetChanged;
}

// Hiding takes all parts away, but showing brings back only one companion of the edit: the up-down
// if there is one, otherwise the spinner.
void ShowParts(HWND edit, HWND spinner, HWND upDown, SheetState* state, int cmd) {
  ShowItemWindow(edit, cmd, state);
  if (cmd == SW_HIDE) {
    if (spinner != nullptr) ShowItemWindow(spinner, SW_HIDE, state);
    if (upDown != nullptr) ShowItemWindow(upDown, SW_HIDE, state);
  } else if (upDown != nullptr) {
    ShowItemWindow(upDown, cmd, state);
  } else if (spinner != nullptr) {
    ShowItemWindow(spinner, cmd, state);
  }
}

void EnableParts(HWND edit, HWND spinner, HWND upDown, BOOL enable) {
  for (HWND h : {edit, spinner, upDown})
    if (h != nullptr) EnableWindow(h, enable);
}

LONG_PTR Event(HWND edit, const ItemRecord* item, SheetState* state, DWORD kind, LONG_PTR value = 0,
               LONG_PTR data = 0) {
  return SendControlEvent(edit, state, item->dwControlId, value, item->lEventId, kind, item, data);
}

// A hidden or disabled value written into the text (not into the setting).
void WriteForcedValue(HWND edit, const ItemRecord* item, SheetState* state, const SpinnerInfo& s, LONG forced,
                      BOOL fScaled) {
  const LONG setting = GetWorkingInt(state, item->lLocation);
  // kLeaveValue turns into the setting itself and so ends at the comparison below. A forced value
  // is in the setting's own units and needs the same scaling as the setting.
  if (forced == kLeaveValue) forced = setting;
  if (forced == setting) return;
  const LONG shown = ClampToRange(s, fScaled ? ToDisplayUnits(state, forced) : forced);
  WriteText(edit, s, shown, TRUE);
}

}  // namespace

// The order matters: the spinner's range is brought up to date first, then the value to show is
// chosen, then hide, read-only and disable states are applied, and the display comes last. A field
// whose hide condition holds returns before the display step.
void NumericFieldUpdate(HWND hwndPage, const ItemRecord* item, SheetState* state, BOOL fScaled, BOOL fWidth) {
  HWND edit = EditOf(hwndPage, item);
  if (edit == nullptr) return;
  SpinnerInfo s = SpinnerOf(hwndPage, item);
  const LONG setting = GetWorkingInt(state, item->lLocation);
  if (fScaled && s.hwnd != nullptr) {
    const LONG value = ClampPaperDimension(state, setting, FALSE, fWidth);
    SendMessageW(s.hwnd, SPM_SETVALUEANDRANGE, WPARAM(value), 0);
    const Limits l = PaperLimits(state, fWidth);
    const LONG nMin = ToDisplayUnits(state, l.nMin), nMax = ToDisplayUnits(state, l.nMax);
    SendMessageW(s.hwnd, SPM_SETRANGE, WPARAM(nMin), LPARAM(nMax));
    // s still holds the limits read before this update, so a difference means that units,
    // resolution or range have changed. The text must be rewritten before it is read back below:
    // after a switch from inches to millimetres an old 850 would otherwise count as 85.0 mm
    // instead of 215.9 mm.
    if (nMin != s.nMin || nMax != s.nMax) {
      s.nMin = nMin;
      s.nMax = nMax;
      WriteText(edit, s, value, FALSE);
      SendMessageW(s.hwnd, SPM_SETVALUE, WPARAM(value), !s.fMasked);
    }
  }
  LONG show = ClampToRange(s, fScaled ? ToDisplayUnits(state, setting) : setting);
  // Once the field has been shown, its non-empty text wins over the setting, so an update caused
  // elsewhere does not discard what the user is typing.
  if (s.fShown && GetWindowTextLengthW(edit) > 0) show = ParseText(edit, s, 31);

  // While this flag is set, NumericFieldCommand does not store EN_CHANGE for items without an
  // event and NumericFieldNotify ignores steps. Both exits below have to clear it.
  state->dwFlags |= kSheetUpdating;
  HWND upDown = UpDownOf(s);
  // The style bit tells whether the edit itself was hidden. IsWindowVisible would also answer no
  // when only the page is hidden.
  const bool visible = (GetWindowLongW(edit, GWL_STYLE) & WS_VISIBLE) != 0;
  if (Holds(item->pHideCondition, state)) {
    // The forced value and the event belong to the change from visible to hidden; a field that is
    // already hidden is left alone.
    if (visible) {
      WriteForcedValue(edit, item, state, s, item->lHiddenValue, fScaled);
      Event(edit, item, state, kEventHidden);
      ShowParts(edit, s.hwnd, upDown, state, SW_HIDE);
    }
    state->dwFlags &= ~kSheetUpdating;
    return;
  }
  if (!visible) {
    Event(edit, item, state, kEventShown);
    ShowParts(edit, s.hwnd, upDown, state, SW_SHOWNORMAL);
  }

  const bool enabled = IsWindowEnabled(edit) != FALSE;
  // Read-only comes before the disable condition and writes no forced value. The parts are
  // disabled on each update, but the event is sent only when the edit was enabled.
  if (IsReadOnlyControl(state, item->dwControlId)) {
    if (enabled) Event(edit, item, state, kEventDisabled);
    EnableParts(edit, s.hwnd, upDown, FALSE);
  } else if (Holds(item->pDisableCondition, state)) {
    if (enabled) {
      WriteForcedValue(edit, item, state, s, item->lDisabledValue, fScaled);
      Event(edit, item, state, kEventDisabled);
      EnableParts(edit, s.hwnd, upDown, FALSE);
    }
  } else if (!enabled) {
    Event(edit, item, state, kEventEnabled);
    EnableParts(edit, s.hwnd, upDown, TRUE);
  }

  bool placed = false;
  // The property carries the value to whoever displays it. An update that finds one in place keeps
  // it and does not remove it later. A stored 0 looks like a missing property, but the reader gets
  // 0 in both cases.
  if (s.hwnd != nullptr && GetPropW(s.hwnd, MAKEINTATOM(kShowValueAtom)) == nullptr) {
    SetPropW(s.hwnd, MAKEINTATOM(kShowValueAtom), reinterpret_cast<HANDLE>(LONG_PTR(show)));
    placed = true;
  }
  // A client that answers the first event with nonzero does the display through the second, with
  // the property still in place; otherwise the field displays itself.
  if (item->lEventId > 0 && Event(edit, item, state, kEventMayAct) != 0) Event(edit, item, state, kEventAction);
  else NumericFieldShow(edit, item, state, fScaled, fWidth);
  if (placed) RemovePropW(s.hwnd, MAKEINTATOM(kShowValueAtom));
  state->dwFlags &= ~kSheetUpdating;
}

// Takes its value from the spinner's property, so it belongs inside an update: without the
// property the value is 0, raised to the minimum if that is higher. A field without a spinner
// shows nothing here.
void NumericFieldShow(HWND edit, const ItemRecord* item, SheetState* state, BOOL fScaled, BOOL fWidth) {
  const SpinnerInfo s = SpinnerOf(PageOf(edit), item);
  if (s.hwnd == nullptr) return;
  LONG value = LONG(reinterpret_cast<LONG_PTR>(GetPropW(s.hwnd, MAKEINTATOM(kShowValueAtom))));
  value = std::min(std::max(value, s.nMin), s.nMax);
  WriteText(edit, s, value, FALSE);
  if (s.nFlags != 0) SendMessageW(edit, EM_SETSEL, 0, -1);
  // From now on NumericFieldUpdate reads the text back instead of the setting, until the mark is
  // cleared.
  SendMessageW(s.hwnd, SPM_SETSHOWN, 1, 0);
  SendMessageW(s.hwnd, SPM_SETVALUE, WPARAM(value), !s.fMasked);
  if (fScaled) {
    // The setting follows the rounded value on display: at 600 dots per inch a setting of 5101
    // dots is shown as 8.50 inches and becomes 5100, which also marks the sheet as changed.
    const LONG dots = ClampPaperDimension(state, value, TRUE, fWidth);
    if (dots != GetWorkingInt(state, item->lLocation)) Store(state, item, dots);
  }
}

int NumericFieldCommand(HWND hwndPage, const ItemRecord* item, SheetState* state, DWORD ctrlId, DWORD code,
                        BOOL fScaled, BOOL fWidth) {
  if (ctrlId != item->dwControlId) return 0;
  HWND edit = EditOf(hwndPage, item);
  // The selection is posted, not sent, so that it takes effect after the edit has finished its own
  // handling of the focus change.
  if (code == EN_SETFOCUS && edit != nullptr) {
    const SpinnerInfo s = SpinnerOf(hwndPage, item);
    if (s.fMasked || s.nFlags != 0) PostMessageW(edit, EM_SETSEL, 0, -1);
    else PostMessageW(edit, EM_SETSEL, 0, 0);
  }
  LONG_PTR answer = 0;
  const bool updating = (state->dwFlags & kSheetUpdating) != 0;
  if (code == EN_CHANGE && !updating && item->lEventId <= 0) {
    return int(NumericFieldApplyText(edit, item, state, code, fScaled, fWidth, 0));
  }
  // Items with an event pass each notification code to the client, even during an update; a
  // nonzero answer counts as a change of the sheet. Other items answer 0 here.
  if (item->lEventId > 0) answer = Event(edit, item, state, kEventValueChanging, LONG_PTR(code), 0);
  if (answer == 0) return 0;
  state->dwFlags |= kSheetChanged;
  return 1;
}

// Answers 1 when a new value was stored and defResult when nothing changed. The value is limited
// before the comparison, so with a setting of 100 and a maximum of 100, typing 150 stores nothing.
LONG_PTR NumericFieldApplyText(HWND edit, const ItemRecord* item, SheetState* state, DWORD code, BOOL fScaled,
                               BOOL fWidth, LONG_PTR defResult) {
  if (code != EN_CHANGE || edit == nullptr) return defResult;
  const SpinnerInfo s = SpinnerOf(PageOf(edit), item);
  const LONG value = ParseText(edit, s, 31);
  const LONG setting = GetWorkingInt(state, item->lLocation);
  if (fScaled) {
    const LONG dots = ClampPaperDimension(state, value, TRUE, fWidth);
    if (dots == setting) return defResult;
    const LONG display = ToDisplayUnits(state, dots);
    if (s.hwnd != nullptr) {
      if (s.fMasked || s.nFlags != 0) {
        SendMessageW(s.hwnd, SPM_SETVALUE, WPARAM(display), FALSE);
      } else {
        SendMessageW(s.hwnd, SPM_SETVALUE, WPARAM(display), TRUE);
        SendMessageW(edit, EM_SETSEL, 0, -1);
      }
    }
    Store(state, item, dots);
    return 1;
  }
  const LONG clamped = std::min(std::max(value, s.nMin), s.nMax);
  if (clamped == setting) return defResult;
  if (s.hwnd != nullptr) SendMessageW(s.hwnd, SPM_SETVALUE, WPARAM(clamped), !s.fMasked && s.nFlags == 0);
  Store(state, item, clamped);
  return 1;
}

int NumericFieldNotify(HWND hwndPage, const ItemRecord* item, SheetState* state, NMHDR* header, BOOL fScaled,
                       BOOL fWidth) {
  // Only steps of the up-down, control id n + 2, are handled. UDN_DELTAPOS arrives before the
  // position changes, so the new value has to be worked out from the delta.
  if (header == nullptr || header->code != UDN_DELTAPOS || header->idFrom != item->dwControlId + 2 ||
      (state->dwFlags & kSheetUpdating) != 0)
    return 0;
  HWND edit = EditOf(hwndPage, item);
  if (item->lEventId > 0) {
    if (Event(edit, item, state, kEventValueChanging, LONG_PTR(LONG(UDN_DELTAPOS)),
              reinterpret_cast<LONG_PTR>(header)) == 0)
      return 0;
    state->dwFlags |= kSheetChanged;
    return 1;
  }
  return int(NumericFieldDelta(edit != nullptr ? edit : hwndPage, item, state,
                               reinterpret_cast<const NMUPDOWN*>(header), fScaled, fWidth, 0));
}

LONG_PTR NumericFieldDelta(HWND hwndCtl, const ItemRecord* item, SheetState* state, const NMUPDOWN* delta,
                           BOOL fScaled, BOOL fWidth, LONG_PTR defResult) {
  if (delta == nullptr) return defResult;
  // Callers pass the edit or, when it is missing, the page itself; the control id tells which one
  // it is.
  HWND page = GetDlgCtrlID(hwndCtl) == int(item->dwControlId) ? PageOf(hwndCtl) : hwndCtl;
  const SpinnerInfo s = SpinnerOf(page, item);
  const LONG setting = GetWorkingInt(state, item->lLocation);
  LONG stored = 0, display = 0;
  if (fScaled) {
    // The step counts in display units, not dots. In inches at 600 dots per inch, 5100 dots are
    // 850; a delta of 1 makes 851, which is stored as 5106 dots.
    stored = ClampPaperDimension(state, ToDisplayUnits(state, setting) + delta->iDelta, TRUE, fWidth);
    display = ToDisplayUnits(state, stored);
  } else {
    stored = display = std::min(std::max(setting + delta->iDelta, s.nMin), s.nMax);
  }
  if (stored == setting) return defResult;
  // Posted because the up-down is still inside its notification; the spinner takes the value after
  // that has returned.
  if (s.hwnd != nullptr) PostMessageW(s.hwnd, SPM_SETVALUE, WPARAM(display), TRUE);
  Store(state, item, stored);
  return 1;
}

// ---------------------------------------------------------------- the paper range

namespace {

// Goes through tenths of a millimetre and so rounds twice. 5100 dots at 600 per inch give 2159 and
// then 850, but 3 dots give 0 where ToDisplayUnits gives 1, so the two are not interchangeable.
LONG RangeUnits(SheetState* state, LONG dots) {
  const LONG resolution = Layout(state, kGetResolution);
  const LONG tenthsMm = MulDiv(dots, 254, resolution);
  return Layout(state, kGetPaperUnits) != 0 ? MulDiv(tenthsMm, 10000, 25400) : tenthsMm;
}

// The two numbers, the window before the first and the windows after each.
std::vector<HWND> RangeWindows(HWND first, HWND second) {
  std::vector<HWND> windows;
  // Neighbours are found by window order, so the labels must stand directly beside the numbers in
  // the dialog. Missing windows are dropped, and so are repeats, such as a second number that
  // directly follows the first.
  for (HWND h : {first, second, first ? GetWindow(first, GW_HWNDPREV) : nullptr,
                 first ? GetWindow(first, GW_HWNDNEXT) : nullptr, second ? GetWindow(second, GW_HWNDNEXT) : nullptr})
    if (h != nullptr && std::find(windows.begin(), windows.end(), h) == windows.end()) windows.push_back(h);
  return windows;
}

void EnableControlPair(HWND hwndPage, const ItemRecord* item, BOOL enable) {
  for (HWND h : RangeWindows(GetDlgItem(hwndPage, int(item->dwControlId)),
                             GetDlgItem(hwndPage, int(item->dwControlId + 1))))
    EnableWindow(h, enable);
}

}  // namespace

void PaperRangeUpdate(HWND hwndPage, const ItemRecord* item, SheetState* state, BOOL fWidth) {
  HWND first = GetDlgItem(hwndPage, int(item->dwControlId));
  HWND second = GetDlgItem(hwndPage, int(item->dwControlId + 1));
  const Limits l = PaperLimits(state, fWidth);
  const LONG numbers[2] = {RangeUnits(state, l.nMin), RangeUnits(state, l.nMax)};
  for (int i = 0; i < 2; ++i) {
    const int id = int(item->dwControlId) + i;
    BOOL ok = FALSE;
    const UINT shown = GetDlgItemInt(hwndPage, id, &ok, FALSE);
    // Written only when the number differs or the text is not a number, which spares the controls
    // a needless repaint.
    if (!ok || shown != UINT(numbers[i])) SetDlgItemInt(hwndPage, id, UINT(numbers[i]), FALSE);
  }
  if (first == nullptr) return;
  const std::vector<HWND> windows = RangeWindows(first, second);
  const bool visible = (GetWindowLongW(first, GWL_STYLE) & WS_VISIBLE) != 0;
  if (Holds(item->pHideCondition, state)) {
    for (HWND h : windows) ShowItemWindow(h, SW_HIDE, state);
  } else if (!visible) {
    for (HWND h : windows) ShowItemWindow(h, SW_SHOWNORMAL, state);
  }
  const BOOL enable = !(IsReadOnlyControl(state, item->dwControlId) || Holds(item->pDisableCondition, state));
  // The first control stands for the whole group: the windows are switched only when its state
  // differs from the wanted one.
  if ((IsWindowEnabled(first) != FALSE) != (enable != FALSE))
    for (HWND h : windows) EnableWindow(h, enable);
}

// ---------------------------------------------------------------- the descriptor slots

namespace {

template <bool kScaled, bool kWidth>
struct Field {
  // Clearing the mark makes the next update show the setting again instead of the text. A spinner
  // with nonzero flags keeps its mark and therefore its text.
  static void ClearShown(HWND hwndPage, const ItemRecord* item) {
    HWND spinner = GetDlgItem(hwndPage, int(item->dwControlId + 1));
    if (spinner != nullptr && SendMessageW(spinner, SPM_GETFLAGS, 0, 0) == 0) SendMessageW(spinner, SPM_SETSHOWN, 0, 0);
  }
  static void WINAPI Init(HWND hwndPage, const ItemRecord* item, SheetState* state, BOOL fFirst) {
    ClearShown(hwndPage, item);
    // The first call only clears the mark; the controls get their value with a later update.
    if (!fFirst) NumericFieldUpdate(hwndPage, item, state, kScaled, kWidth);
  }
  static void WINAPI Update(HWND hwndPage, const ItemRecord* item, SheetState* state) { Init(hwndPage, item, state, FALSE); }
  static int WINAPI Command(HWND hwndPage, const ItemRecord* item, SheetState* state, DWORD ctrlId, DWORD code, LONG) {
    return NumericFieldCommand(hwndPage, item, state, ctrlId, code, kScaled, kWidth);
  }
  static BOOL WINAPI Match(const ItemRecord* item, DWORD ctrlId) {
    return ctrlId == item->dwControlId || ctrlId == item->dwControlId + 1;
  }
  static BOOL WINAPI Reset(HWND hwndPage, const ItemRecord* item, SheetState*, BOOL fQuery, const BYTE*) {
    // The query clears the mark whatever the spinner's flags are, so the following update shows
    // the reset setting. The second call has nothing left to do.
    if (!fQuery) return FALSE;
    if (HWND spinner = GetDlgItem(hwndPage, int(item->dwControlId + 1))) SendMessageW(spinner, SPM_SETSHOWN, 0, 0);
    return TRUE;
  }
  static int WINAPI Notify(HWND hwndPage, const ItemRecord* item, SheetState* state, NMHDR* header) {
    return NumericFieldNotify(hwndPage, item, state, header, kScaled, kWidth);
  }
  static void WINAPI ReadOnly(HWND hwndPage, const ItemRecord* item, SheetState*) {
    for (DWORD id : {item->dwControlId, item->dwControlId + 1})
      if (HWND h = GetDlgItem(hwndPage, int(id))) EnableWindow(h, FALSE);
  }
  static LONG_PTR WINAPI Event1(HWND hwndCtl, const ItemRecord* item, SheetState* state, LONG_PTR defResult) {
    NumericFieldShow(hwndCtl, item, state, kScaled, kWidth);
    return defResult;
  }
  static LONG_PTR WINAPI Event2(HWND hwndCtl, const ItemRecord* item, SheetState* state, LONG_PTR value, LONG_PTR data,
                                LONG_PTR defResult) {
    // The value is either UDN_DELTAPOS, with the notification in data, or an edit notification
    // code. Both sides are cut to 32 bits because the code is an unsigned value that would widen
    // differently from a negative LONG.
    if (LONG(value) == LONG(UDN_DELTAPOS))
      return NumericFieldDelta(hwndCtl, item, state, reinterpret_cast<const NMUPDOWN*>(data), kScaled, kWidth,
                               defResult);
    return NumericFieldApplyText(hwndCtl, item, state, DWORD(value), kScaled, kWidth, defResult);
  }
  static void Fill(ControlTypeDescriptor* type) {
    // Slot constants count from 1, the array from 0.
    auto set = [&](int slot, FARPROC fn) { type->pfnSlot[slot - 1] = fn; };
    set(kSlotInitItem, qz::ProcOf(Init));
    set(kSlotUpdateItem, qz::ProcOf(Update));
    set(kSlotOnCommand, qz::ProcOf(Command));
    set(kSlotMatchControlId, qz::ProcOf(Match));
    set(kSlotResetItem, qz::ProcOf(Reset));
    set(kSlotOnNotify, qz::ProcOf(Notify));
    set(kSlotMakeReadOnly, qz::ProcOf(ReadOnly));
    set(kSlotOnEvent1, qz::ProcOf(Event1));
    set(kSlotOnEvent1 + 1, qz::ProcOf(Event2));
  }
};

template <bool kWidth>
struct Range {
  static void WINAPI Update(HWND hwndPage, const ItemRecord* item, SheetState* state) {
    PaperRangeUpdate(hwndPage, item, state, kWidth);
  }
  static void WINAPI Init(HWND hwndPage, const ItemRecord* item, SheetState* state, BOOL fFirst) {
    if (!fFirst) Update(hwndPage, item, state);
  }
  static void WINAPI ReadOnly(HWND hwndPage, const ItemRecord* item, SheetState*) {
    EnableControlPair(hwndPage, item, FALSE);
  }
  static void Fill(ControlTypeDescriptor* type) {
    type->pfnSlot[kSlotInitItem - 1] = qz::ProcOf(Init);
    type->pfnSlot[kSlotUpdateItem - 1] = qz::ProcOf(Update);
    type->pfnSlot[kSlotMakeReadOnly - 1] = qz::ProcOf(ReadOnly);
  }
};

}  // namespace

void FillNumericFieldTypes(ControlTypeDescriptor* types, size_t count) {
  // kTypePaperWidthField is the highest type filled here, so a table that does not reach it is
  // left untouched.
  if (count <= kTypePaperWidthField) return;
  Field<false, false>::Fill(&types[kTypeNumericField]);
  Field<true, false>::Fill(&types[kTypePaperHeightField]);
  Field<true, true>::Fill(&types[kTypePaperWidthField]);
  Range<false>::Fill(&types[kTypePaperHeightRange]);
  Range<true>::Fill(&types[kTypePaperWidthRange]);
}

}  // namespace uicore
