/*
 * Two kinds of page control keep an edit and a string in the working settings block in step. An
 * update first applies the hide and disable conditions, then copies the setting into the edit; an
 * edit notification or a finished file dialog copies the text back and marks the sheet changed.
 * Both directions take their length from TextFieldCapacity, so neither reads or writes past the
 * block. The kSheetUpdating flag separates them: while the code itself fills an edit, the
 * notifications this causes are ignored. The file dialog's help context is a global that holds a
 * value only while the dialog runs.
 */
#include "TextFields.h"

#include <algorithm>
#include <cstring>

#include "ControlFramework.h"
#include "LegacyLook.h"
#include "ModuleState.h"
#include "OptionList.h"
#include "ServiceBridge.h"
#include "SettingsVars.h"

namespace uicore {

namespace {

// Set just before the modal dialog opens and cleared right after it returns, so the value
// describes one dialog at a time.
DWORD g_helpContext = 0;  // of the open file dialog

const ItemOption* OptionsOf(const ItemRecord* item) {
  return item->dwOptionCount > 0 ? static_cast<const ItemOption*>(item->pOptions) : nullptr;
}

// Where the item's string starts in a block; kNoOffset without a location.
constexpr DWORD kNoOffset = 0xFFFFFFFF;
DWORD FieldOffset(SheetState* state, const ItemRecord* item) {
  return item->lLocation == kNoLocation ? kNoOffset : ResolveSettingLocation(item->lLocation, state);
}

// The string of a field of `capacity` characters (read up to its first zero).
std::u16string ReadField(const BYTE* block, DWORD offset, DWORD capacity) {
  std::u16string text;
  if (block == nullptr || offset == kNoOffset) return text;
  for (DWORD i = 0; i < capacity; ++i) {
    char16_t c;
    // memcpy rather than a char16_t pointer, because nothing here guarantees that the offset is
    // even.
    std::memcpy(&c, block + offset + 2 * size_t(i), sizeof c);
    if (c == 0) break;
    text += c;
  }
  return text;
}

// The field cleared over its capacity and the text (cut to capacity - 1) copied in.
void WriteField(BYTE* block, DWORD offset, DWORD capacity, const std::u16string& text) {
  // Clearing the whole field first leaves no tail of a longer old string behind, and the last
  // character stays zero. With capacity 4, "abcdef" is stored as "abc" and a zero. The block
  // itself must not be null.
  if (capacity == 0 || offset == kNoOffset) return;
  std::memset(block + offset, 0, 2 * size_t(capacity));
  std::memcpy(block + offset, text.data(), 2 * std::min<size_t>(text.size(), capacity - 1));
}

std::u16string EditText(HWND edit, DWORD capacity) {
  if (edit == nullptr || capacity == 0) return {};
  std::u16string text(capacity, u'\0');
  // The capacity counts the terminating zero, so at most capacity - 1 characters arrive; the
  // resize then drops the unused zeros, which would otherwise make comparisons with ReadField
  // fail.
  GetWindowTextW(edit, text.data(), int(capacity));
  text.resize(std::char_traits<char16_t>::length(text.c_str()));
  return text;
}

void SelectAfter(HWND edit, const std::u16string& text, size_t from) {
  SendMessageW(edit, EM_SETSEL, WPARAM(from), LPARAM(text.size()));
}

LONG_PTR Event(HWND hwnd, const ItemRecord* item, SheetState* state, DWORD kind, LONG_PTR value = 0) {
  return SendControlEvent(hwnd, state, item->dwControlId, value, item->lEventId, kind, item, 0);
}

// A missing condition does not hold, so an item without conditions is shown and enabled.
bool Holds(const ConditionScript* condition, SheetState* state) {
  return condition != nullptr &&
         EvaluateCondition(state->pServices, state->pClient, condition, WorkingBlock(state), CommittedBlock(state));
}

bool Updating(SheetState* state) { return (state->dwFlags & kSheetUpdating) != 0; }
bool Modified(HWND edit) { return SendMessageW(edit, EM_GETMODIFY, 0, 0) != 0; }

void LimitText(HWND edit, DWORD capacity) {
  if (capacity > 0) SendMessageW(edit, EM_LIMITTEXT, WPARAM(capacity - 1), 0);
}

// The edit's text copied into the setting when it differs: 1, else defResult.
LONG_PTR ApplyText(HWND edit, const ItemRecord* item, SheetState* state, LONG_PTR defResult) {
  const DWORD capacity = TextFieldCapacity(state, item);
  const std::u16string text = EditText(edit, capacity);
  // The modify flag is cleared even when nothing gets stored, so the same typing is not handled
  // again at the next EN_UPDATE.
  SendMessageW(edit, EM_SETMODIFY, FALSE, 0);
  const DWORD offset = FieldOffset(state, item);
  // Equal text returns defResult without setting kSheetChanged, so typing a character and deleting
  // it before this runs does not count as a change. Capacity 0, as for an item without a location,
  // must leave here because there is nowhere to write.
  if (capacity == 0 || text == ReadField(WorkingBlock(state), offset, capacity)) return defResult;
  WriteField(WorkingBlock(state), offset, capacity, text);
  state->dwFlags |= kSheetChanged;
  return 1;
}

// ---------------------------------------------------------------- type 8

// The edit shows the setting. A text field selects from the last backslash on; a file
// field rewrites an empty edit even when the setting is empty too.
void ShowSetting(HWND edit, const ItemRecord* item, SheetState* state, bool fFile) {
  if (edit == nullptr) return;
  // SetWindowTextW makes the edit send EN_UPDATE before it returns. With this flag set the command
  // handlers ignore it; without it, showing a setting could be taken for user input.
  state->dwFlags |= kSheetUpdating;
  const DWORD capacity = TextFieldCapacity(state, item);
  LimitText(edit, capacity);
  const std::u16string setting = ReadField(WorkingBlock(state), FieldOffset(state, item), capacity);
  const std::u16string text = EditText(edit, capacity);
  // Unchanged text is left alone, so a repeated update does not move the user's caret or
  // selection.
  if (capacity > 0 && (text != setting || (fFile && text.empty()))) {
    SetWindowTextW(edit, setting.c_str());
    const size_t slash = setting.rfind(u'\\');
    // For "C:\dir\a.txt" the last backslash is at 6, so "\a.txt" is selected, backslash included.
    // Without a backslash the selection is empty and the caret stands at the end.
    if (!fFile) SelectAfter(edit, setting, slash == std::u16string::npos ? setting.size() : slash);
  }
  state->dwFlags &= ~kSheetUpdating;
}

LONG_PTR TextFieldApplyText(HWND edit, const ItemRecord* item, SheetState* state, DWORD code, LONG_PTR defResult) {
  if (Updating(state) || code != EN_UPDATE || edit == nullptr || DWORD(GetDlgCtrlID(edit)) != item->dwControlId ||
      !Modified(edit))
    return defResult;
  return ApplyText(edit, item, state, defResult);
}

// ---------------------------------------------------------------- type 10

void ShowPair(HWND edit, HWND button, int cmd, SheetState* state) {
  ShowItemWindow(edit, cmd, state);
  if (button != nullptr) ShowItemWindow(button, cmd, state);
}

void EnablePair(HWND edit, HWND button, BOOL enable) {
  EnableWindow(edit, enable);
  if (button != nullptr) EnableWindow(button, enable);
}

// Events go out on every pass, but the windows are switched only when their state differs. The
// button n + 1 follows the edit n, whose state decides for both.
void FileFieldConditions(HWND hwndPage, const ItemRecord* item, SheetState* state) {
  HWND edit = GetDlgItem(hwndPage, int(item->dwControlId));
  HWND button = GetDlgItem(hwndPage, int(item->dwControlId + 1));
  if (edit == nullptr) return;
  // The style bit is the edit's own state. IsWindowVisible would also be false while the page is
  // hidden, and the edit would then look hidden when it is not.
  const bool visible = (GetWindowLongW(edit, GWL_STYLE) & WS_VISIBLE) != 0;
  if (Holds(item->pHideCondition, state)) {
    Event(edit, item, state, kEventHidden);
    if (visible) {
      // This limit lasts only while the field is out of use: ShowSetting puts the limit of the
      // real capacity back.
      SendMessageW(edit, EM_LIMITTEXT, kHiddenFieldLimit, 0);
      ShowPair(edit, button, SW_HIDE, state);
    }
  } else {
    Event(edit, item, state, kEventShown);
    if (!visible) ShowPair(edit, button, SW_SHOWNORMAL, state);
  }
  const bool enabled = IsWindowEnabled(edit) != FALSE;
  // Read-only is tested before the disable condition and wins over it, so a condition that stops
  // holding cannot enable a read-only field again.
  if (IsReadOnlyControl(state, item->dwControlId)) {
    Event(edit, item, state, kEventDisabled);
    EnablePair(edit, button, FALSE);
  } else if (Holds(item->pDisableCondition, state)) {
    Event(edit, item, state, kEventDisabled);
    if (enabled) {
      SendMessageW(edit, EM_LIMITTEXT, kHiddenFieldLimit, 0);
      EnablePair(edit, button, FALSE);
    }
  } else {
    Event(edit, item, state, kEventEnabled);
    if (!enabled) EnablePair(edit, button, TRUE);
  }
}

// A command of the edit or its button, hwndCtl being the control that sent it.
LONG_PTR FileFieldCommand(HWND hwndCtl, const ItemRecord* item, SheetState* state, DWORD code, LONG_PTR defResult) {
  if (Updating(state) || hwndCtl == nullptr) return defResult;
  const DWORD id = DWORD(GetDlgCtrlID(hwndCtl));
  HWND page = GetParent(hwndCtl);
  HWND edit = GetDlgItem(page, int(item->dwControlId));
  if (edit == nullptr) return defResult;
  // The browse button. A chosen path is applied here directly, because EN_UPDATE is acted on only
  // when the edit's modify flag is set. A cancelled dialog changes nothing.
  if (id == item->dwControlId + 1) {
    if (!BrowseForFile(page, edit, item, state)) return defResult;
    return ApplyText(edit, item, state, defResult);
  }
  if (id == item->dwControlId && code == EN_UPDATE && Modified(edit)) return ApplyText(edit, item, state, defResult);
  return defResult;
}

// ---------------------------------------------------------------- both

// Defaults: the default string replaces a different current one; an empty default empties it.
BOOL ResetText(const ItemRecord* item, SheetState* state, const BYTE* defaults) {
  if (item->lLocation == kNoLocation || !item->fResettable) return FALSE;
  if (defaults == nullptr) defaults = GetDefaultSettingsBuffer(state->pServices, state->pClient);
  const DWORD capacity = TextFieldCapacity(state, item);
  if (defaults == nullptr || capacity == 0) return FALSE;
  const DWORD offset = FieldOffset(state, item);
  const std::u16string wanted = ReadField(defaults, offset, capacity);
  const std::u16string current = ReadField(WorkingBlock(state), offset, capacity);
  if (wanted == current) return FALSE;
  WriteField(WorkingBlock(state), offset, capacity, wanted);
  return TRUE;
}

// The handlers of both types, chosen by kFile: false is the plain edit of type 8, true the edit
// and button of type 10. All members are static, so the state lives in the item, the sheet and the
// windows.
template <bool kFile>
struct Field {
  static void Show(HWND edit, const ItemRecord* item, SheetState* state) { ShowSetting(edit, item, state, kFile); }
  static void WINAPI Update(HWND hwndPage, const ItemRecord* item, SheetState* state) {
    // Conditions come first, since hiding or disabling a file field changes its text limit, which
    // Show then sets back. If the item's event handler answers that it may act, the action event
    // takes the place of Show.
    if (kFile) FileFieldConditions(hwndPage, item, state);
    else ApplyItemConditions(hwndPage, item, state);
    HWND edit = GetDlgItem(hwndPage, int(item->dwControlId));
    if (edit == nullptr) return;
    if (Event(edit, item, state, kEventMayAct) != 0) Event(edit, item, state, kEventAction);
    else Show(edit, item, state);
  }
  static void WINAPI Init(HWND hwndPage, const ItemRecord* item, SheetState* state, BOOL fFirst) {
    if (!fFirst) Update(hwndPage, item, state);
  }
  static LONG_PTR Apply(HWND hwndCtl, const ItemRecord* item, SheetState* state, DWORD code, LONG_PTR defResult) {
    return kFile ? FileFieldCommand(hwndCtl, item, state, code, defResult)
                 : TextFieldApplyText(hwndCtl, item, state, code, defResult);
  }
  static int WINAPI Command(HWND hwndPage, const ItemRecord* item, SheetState* state, DWORD ctrlId, DWORD code, LONG) {
    HWND control = GetDlgItem(hwndPage, int(ctrlId));
    if (control == nullptr) return 0;
    // Without an event id the change is applied directly. Otherwise the event receives the
    // notification code as its value, the form in which Event2 reads it, and a nonzero answer
    // marks the sheet changed.
    if (item->lEventId <= 0) return int(Apply(control, item, state, code, 0));
    const LONG_PTR answer = Event(control, item, state, kEventValueChanging, LONG_PTR(code));
    if (answer != 0) state->dwFlags |= kSheetChanged;
    return int(answer);
  }
  static BOOL WINAPI Match(const ItemRecord* item, DWORD ctrlId) {
    return ctrlId == item->dwControlId || ctrlId == item->dwControlId + 1;
  }
  static BOOL WINAPI Reset(HWND, const ItemRecord* item, SheetState* state, BOOL fQuery, const BYTE* defaults) {
    // A query is always answered FALSE, and nothing is modified by it.
    return fQuery ? FALSE : ResetText(item, state, defaults);
  }
  static BOOL WINAPI NeedsUpdate(const ItemRecord* item, SheetState* state) {
    if (VariablesChanged(item, state)) return TRUE;
    const DWORD capacity = TextFieldCapacity(state, item), offset = FieldOffset(state, item);
    // The strings are compared up to their first zero, so differing bytes behind the terminator do
    // not cause an update.
    return ReadField(CommittedBlock(state), offset, capacity) != ReadField(WorkingBlock(state), offset, capacity);
  }
  static void WINAPI ReadOnly(HWND hwndPage, const ItemRecord* item, SheetState*) {
    for (DWORD id : {item->dwControlId, item->dwControlId + 1})
      if (HWND h = GetDlgItem(hwndPage, int(id))) EnableWindow(h, FALSE);
  }
  static LONG_PTR WINAPI Event1(HWND hwndCtl, const ItemRecord* item, SheetState* state, LONG_PTR defResult) {
    // The sender may be the browse button, so the edit is looked up again through the parent by
    // the item's own id.
    Show(GetDlgItem(GetParent(hwndCtl), int(item->dwControlId)), item, state);
    return defResult;
  }
  static LONG_PTR WINAPI Event2(HWND hwndCtl, const ItemRecord* item, SheetState* state, LONG_PTR value, LONG_PTR,
                                LONG_PTR defResult) {
    return Apply(hwndCtl, item, state, DWORD(value), defResult);
  }
  static void Fill(ControlTypeDescriptor* type) {
    // Slot numbers start at 1 and the array at 0, hence the subtraction.
    auto set = [&](int slot, FARPROC fn) { type->pfnSlot[slot - 1] = fn; };
    set(kSlotInitItem, qz::ProcOf(Init));
    set(kSlotUpdateItem, qz::ProcOf(Update));
    set(kSlotOnCommand, qz::ProcOf(Command));
    set(kSlotResetItem, qz::ProcOf(Reset));
    if (kFile) {
      set(kSlotMatchControlId, qz::ProcOf(Match));
      set(kSlotMakeReadOnly, qz::ProcOf(ReadOnly));
    } else {
      set(kSlotNeedsUpdate, qz::ProcOf(NeedsUpdate));
    }
    set(kSlotOnEvent1, qz::ProcOf(Event1));
    set(kSlotOnEvent1 + 1, qz::ProcOf(Event2));
  }
};

// The leading number of the first option's text in the UI DLL's module; FALSE without one.
bool FirstOptionNumber(SheetState* state, const ItemRecord* item, DWORD* number) {
  const ItemOption* options = OptionsOf(item);
  if (options == nullptr) return false;
  const WCHAR* text = GetSheetStringBuf(state, state->hIconModule, 0, 0);
  if (text == nullptr) return false;
  GetSheetStringBuf(state, state->hIconModule, DWORD(options[0].lValue), 0);
  LPCWSTR p = text;
  *number = DWORD(ParseDecimal(&p, u';'));
  return true;
}

}  // namespace

DWORD TextFieldCapacity(SheetState* state, const ItemRecord* item) {
  const DWORD offset = FieldOffset(state, item);
  // This test also keeps the subtraction at the end from wrapping below zero.
  if (offset == kNoOffset || offset >= state->cbSettings) return 0;
  DWORD number = 0;
  const bool hasNumber = FirstOptionNumber(state, item, &number);
  DWORD capacity;
  if (item->dwTypeId == kTypeFileField) {
    // Size 0 or 1 means a full path of 260 characters. Otherwise size 100 gives 200, and an option
    // number of 63 lowers that to 64, the extra one being the terminating zero. For a file field
    // the option can only shrink the capacity; for a text field it replaces the size.
    capacity = item->dwSize < 2 ? DWORD(kMaxPathChars) : 2 * item->dwSize;
    if (hasNumber) capacity = std::min(capacity, number + 1);
  } else {
    capacity = hasNumber ? number + 1 : 2 * item->dwSize;
  }
  // A page description that promises more than the block holds gets what the block holds.
  return std::min(capacity, (state->cbSettings - offset) / 2);
}

void SplitFilterText(std::u16string* text) {
  if (text->empty()) return;
  // The text names its own separator, so it has to end with one: "txt|" becomes "txt", while "txt"
  // would lose both its t characters and begin with a zero.
  const char16_t last = text->back();
  std::replace(text->begin(), text->end(), last, u'\0');
}

DWORD CommonDialogHelpContext() { return g_helpContext; }

BOOL BrowseForFile(HWND hwndPage, HWND edit, const ItemRecord* item, SheetState* state) {
  const ItemOption* options = OptionsOf(item);
  if (options == nullptr || item->dwOptionCount < kFileFieldOptions || edit == nullptr) return FALSE;
  auto text = [&](DWORD option, int slot) {
    LPCWSTR t = LoadItemText(state, state->hIconModule, state->hResourceModule, DWORD(options[option].lValue), slot);
    // Each text is copied at once, so loading the next string cannot disturb it.
    return std::u16string(t != nullptr ? t : u"");
  };
  const std::u16string dialog = text(1, 0);
  std::u16string extension = text(2, 1), filter = text(3, 2);
  SplitFilterText(&extension);
  SplitFilterText(&filter);
  LPCWSTR p = dialog.c_str();
  // The dialog text has the form "mode,help context,title": "1,20,Export" opens a Save dialog with
  // help context 20 and the title "Export". Any mode other than 1 opens the Open dialog.
  const LONG mode = ParseDecimal(&p, u',');
  const DWORD helpContext = DWORD(ParseDecimal(&p, u','));
  const std::u16string title = p;

  WCHAR file[kMaxPathChars] = {};
  GetWindowTextW(edit, file, kBrowseStartChars + 1);
  const LPCWSTR defExt = extension.c_str()[0] != 0 ? extension.c_str() : nullptr;
  // An empty edit starts the dialog with a pattern such as "*.txt", the extension in lower case (A
  // to Z only). The loop stops at 259 characters, so the zeroed buffer keeps its terminator.
  if (!ModuleState().fNewShell && file[0] == 0 && defExt != nullptr) {
    std::u16string pattern = u"*.";
    for (LPCWSTR c = defExt; *c != 0 && pattern.size() + 1 < size_t(kMaxPathChars); ++c)
      pattern += (*c >= u'A' && *c <= u'Z') ? char16_t(*c - u'A' + u'a') : *c;
    std::copy(pattern.begin(), pattern.end(), file);
  }

  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  // A page that is a child window cannot serve as owner, so its parent is used.
  ofn.hwndOwner = (GetWindowLongW(hwndPage, GWL_STYLE) & WS_CHILD) != 0 ? GetParent(hwndPage) : hwndPage;
  ofn.lpstrFilter = filter.c_str()[0] != 0 ? filter.c_str() : nullptr;
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = file;
  // The dialog gets no more room than the setting has. A longer path makes it fail instead of
  // being cut short when it is stored.
  ofn.nMaxFile = std::min<DWORD>(TextFieldCapacity(state, item), kMaxPathChars);
  ofn.lpstrTitle = title.empty() ? nullptr : title.c_str();
  ofn.lpstrDefExt = defExt;
  ofn.Flags = kBrowseFlags;

  g_helpContext = helpContext;
  // With the legacy look the dialog is dressed in it as it is created.
  const bool legacyHook = ModuleState().fLegacyLook && LegacyHookInstall(ModuleState().hModule);
  const BOOL chosen = mode == 1 ? GetSaveFileNameW(&ofn) : GetOpenFileNameW(&ofn);
  if (legacyHook) LegacyHookRemove();
  g_helpContext = 0;
  if (!chosen) return FALSE;
  const std::u16string path(file);
  SetWindowTextW(edit, path.c_str());
  const size_t slash = path.rfind(u'\\');
  // Here the selection starts behind the backslash: "C:\dir\a.txt" selects "a.txt". A path without
  // a backslash is selected whole.
  SelectAfter(edit, path, slash == std::u16string::npos ? 0 : slash + 1);
  return chosen;
}

UINT_PTR CALLBACK FileDialogHookProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_INITDIALOG:
      // Only this message carries the OPENFILENAMEW pointer, so it is kept as a window property
      // for the later messages and removed on WM_DESTROY. The structure remains the caller's.
      SetPropW(hwnd, kFileDialogProp, reinterpret_cast<HANDLE>(lParam));
      return 1;
    case WM_DESTROY:
      RemovePropW(hwnd, kFileDialogProp);
      return 0;
    case WM_COMMAND: {
      if (LOWORD(wParam) != kFileTypeComboId || HIWORD(wParam) != CBN_SELCHANGE) return 0;
      auto* ofn = static_cast<OPENFILENAMEW*>(GetPropW(hwnd, kFileDialogProp));
      if (ofn == nullptr || ofn->lpstrDefExt == nullptr || ofn->lpstrFilter == nullptr) return 0;
      HWND combo = lParam != 0 ? reinterpret_cast<HWND>(lParam) : GetDlgItem(hwnd, kFileTypeComboId);
      const LRESULT selected = SendMessageW(combo, CB_GETCURSEL, 0, 0);
      if (selected < 0) return 0;
      // Past `selected` description and pattern pairs; a list that ends first leaves the extension.
      LPCWSTR at = ofn->lpstrFilter;
      // The filter alternates descriptions and patterns. In "Text", "*.txt", "All", "*.*",
      // selection 1 skips three strings and lands on "*.*". An empty string marks the end of the
      // list and must stop the walk.
      for (LRESULT skip = 2 * selected + 1; skip > 0; --skip) {
        if (*at == 0) return 0;
        at += std::char_traits<char16_t>::length(at) + 1;
      }
      if (*at == 0) return 0;
      const size_t length = std::char_traits<char16_t>::length(at);
      // Skipping "*." turns "*.txt" into "txt", while "*.*" gives no default extension. The
      // pointer leads into the filter text itself, so that text has to outlive the dialog.
      ofn->lpstrDefExt = length > 2 && at[2] != u'*' ? at + 2 : nullptr;
      return 0;
    }
    default:
      return 0;
  }
}

void FillTextFieldTypes(ControlTypeDescriptor* types, size_t count) {
  // Both types are filled or neither: the table must reach index 10, so it needs at least 11
  // entries.
  if (count <= kTypeFileField) return;
  Field<false>::Fill(&types[kTypeTextField]);
  Field<true>::Fill(&types[kTypeFileField]);
}

}  // namespace uicore
